// Stand-ins for the modules the track code calls that are not built yet:
// the section handlers of the other track modules, the engine's mesh fog
// range and mesh switch, the views' reflection pass and line drawer, the
// instance sets, game control's driver slots and the car operations by handle. Each section
// keeps its module's names and contract and goes when the module lands (the
// matching section of TrackStubs.cpp goes with it).
#pragma once

#include "game/view/Glow.h"

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/shell/GameControl.h"
#include "game/track/TrackAI.h"

#include <cstdint>
#include <string>
#include <vector>

struct Model;
struct ModelInstance;
struct ModelType;

// ---- the global sound bank "Sound\GlobSnd": game/shell/Main.h
#include "game/shell/Main.h"

// ---- incident vehicles stand-in
// SafetyCarsTrackInit: game/race/SafetyCars.h

// ---- camera stand-in: a direction into view space by the rotation alone of
// gQKObjectToView.
void QKCameraRotateToView(const QKVector *direction, QKVector *out);


// ---- car records by handle: a live "Car" object's record, else one of the
// stand-in records tests register (the car operations read both), and the
// body position the stand-in records are given.
// Null for a handle that names no car.
CarRecord *CarGetRecord(QKObjectHandle car);
void CarGetBodyPosition(QKObjectHandle car, QKVector *out);
// Test set-up: a car of handle car whose body stands at position; false when
// the stand-in's table is full.
bool CarStubAdd(QKObjectHandle car, const QKVector &position);
void CarStubClear();
void CarStubSetBodyPosition(QKObjectHandle car, const QKVector &position);
// Test set-up: the car's track position (the car is added when missing).
void CarStubSetTrackPosition(QKObjectHandle car, const TrackPosition *position);


// ---- views stand-in: nonzero while a reflection pass is drawn.
extern uint32_t gViewReflectionPass;

// ---- call recording of the stand-ins above that the track geometry uses
void TrackStubRecord(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> &TrackStubLog();
