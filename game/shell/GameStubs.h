// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands. Tests read what was asked of them from the recording.
#pragma once

#include "engine/QKMath.h"
#include "game/shell/ShellStubs.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- call recording
void GameStubRecording(bool on);
const std::vector<std::string> &GameStubLog();
void GameStubClearLog();

// ---- cars (placement, operations by handle, set-ups)
#include "game/cars/CarStubs.h"
void CarPlaceAt(Car *car, const QKMatrix *m, uint32_t locateLap);
void CarSetVelocity(Car *car, const QKVector *velocity);
void CarClearRestCounter(Car *car);

// ---- driver slots
// The car of driver slot 0..39, null when the slot has none; the stand-in
// hands out one fake car per slot.
Car *GameControlSlotCar(int32_t slot);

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
