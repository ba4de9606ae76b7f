// Stand-ins for the modules the car record and the car class call before
// they are built. Each section keeps its module's names and contract and goes
// when the module lands (with the matching section of CarRecordStubs.cpp).
// Tests read what was asked of them through the counters each section keeps.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

#include "game/shell/Session.h"

struct CarRecord;
struct CarDataRecord;

// ---- session manager stand-in: the race options and the session
extern int32_t gRaceLapsDriven;     // laps already driven of the race (a resumed one)

// ---- main stand-in: the car texture set "GlobTex" (texture 2 the shadows,
// texture 1 the tyre marks), -1 while not open. The car sound bank
// "Sound\DefCar": game/shell/Main.h.
extern int32_t gCarTextures;
#include "game/shell/Main.h"

// ---- grid positions stand-in: how many grid positions the session has
extern int32_t gGridPositionCount;

// ---- car render stand-in: one identity matrix shared by the four per-wheel
// skid-mark matrix slots.
extern const QKMatrix *gSkidMarkMatrix[4];

// ---- incident vehicles: game/race/SafetyCars.h
#include "game/race/SafetyCars.h"

// ---- session manager stand-in: the rigid-body world the cars' bodies join
extern QKGameObject *gDynamicsWorld;   // the "QKDynamics" object, null: none

// ---- cameras stand-in: the views that follow a car
extern uint32_t gSplitScreenViews;      // 0: one main view
extern uint32_t gSplitScreenLocked;     // computer cars get no view while set
extern uint32_t gCameraModeOfProfile;
struct CameraView {
    QKObjectHandle target;
    uint32_t mode;
};
extern CameraView gCarViewMain;
extern CameraView gCarViewSplit[4];
void CameraSetTarget(CameraView *view, QKObjectHandle car, uint32_t mode);

// ---- car tick stand-in: the cars are held (no car moves) while set
extern uint32_t gCarsHeld;


// ---- car path playback stand-in: while recorded paths play, the cars are
// drawn at a fixed fraction of a tick instead of one from the render time.
extern uint32_t gCarRenderFixed;
extern float gCarRenderFixedFraction;

