#include "game/cars/CarRecordStubs.h"

#include "engine/QKDebug.h"
#include "game/cars/Car.h"
#include "game/shell/Main.h"
#include "game/shell/Session.h"
#include "game/view/Views.h"

#include <cstring>

// ---- session manager stand-in
int32_t gRaceLapsDriven = 0;

// ---- main stand-in
int32_t gCarTextures = -1;

// ---- grid positions stand-in
int32_t gGridPositionCount = 0;

// ---- car render stand-in
const QKMatrix *gSkidMarkMatrix[4];

// ---- session manager stand-in: the rigid-body world
QKGameObject *gDynamicsWorld = nullptr;

// ---- cameras stand-in
uint32_t gSplitScreenViews = 0;
uint32_t gSplitScreenLocked = 0;
uint32_t gCameraModeOfProfile = 0;
CameraView gCarViewMain = {QK_NO_OBJECT, 0};
CameraView gCarViewSplit[4] = {{QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}};
void CameraSetTarget(CameraView *view, QKObjectHandle car, uint32_t mode)
{
    view->target = car;
    view->mode = mode;
    // The real view that shows the car: its camera follows the car in the
    // mode the view has (race control and the player set the modes). The
    // garage's scene keeps its own camera.
    if (gCurrentSession == SESSION_GARAGE) return;
    View *shown = view == &gCarViewMain ? gMainView : SplitScreenView(uint32_t(view - gCarViewSplit));
    if (shown) ViewSetCamera(shown, car, -1);
}

// ---- car tick stand-in
uint32_t gCarsHeld = 0;


// ---- car path playback stand-in
uint32_t gCarRenderFixed = 0;
float gCarRenderFixedFraction = 0.0f;
