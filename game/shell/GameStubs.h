// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands. Tests read what was asked of them from the recording.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- call recording
void GameStubRecording(bool on);
const std::vector<std::string> &GameStubLog();
void GameStubClearLog();

// ---- cars (placement, operations by handle, set-ups)
struct Car;
void CarPlaceAt(Car *car, const QKMatrix *m, uint32_t locateLap);
void CarSetVelocity(Car *car, const QKVector *velocity);
void CarClearRestCounter(Car *car);
void CarApplySetup(Car *car, const uint8_t *setup, uint32_t copy);

// ---- driver slots
// The car of driver slot 0..39, null when the slot has none; the stand-in
// hands out one fake car per slot.
Car *GameControlSlotCar(int32_t slot);
extern int32_t gPlayerDriver;

// ---- sequencer
extern uint32_t gSequenceFlags;

// ---- track geometry
extern char gTrackGeomFolder[64];
extern uint32_t gTrackGeomVariant;
extern uint32_t gTrackGeomPrepared;
void TrackGeomLoad(const char *folder, uint32_t variant);
void TrackGeomPrepare();

// ---- main loop and session
extern uint32_t gSessionFlags;
void MainStopRaceWorld();
void MainFrame();
// The game world (the active world), the system world and the camera world.
struct QKWorld;
extern QKWorld *gActiveWorld;
extern QKWorld gGameWorld;
extern QKWorld gSystemWorld;
extern QKWorld gCameraWorld;
// Models still loading; the model manager answers this once it is built.
uint32_t GameStubModelsPending();

// ---- engine snapshot stream check (until the engine provides it)
// 1 when a world snapshot stream passes the restore's checks.
int32_t QKGameObjectCheckStream(const uint8_t *stream, uint32_t length);
