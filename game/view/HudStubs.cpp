/*
 * Supplies the HUD with views, car values and front end and race settings. Car values live in a
 * fixed table searched by handle, which HudStubAddCar fills and the Car functions read; a handle
 * that is not in it reads as zero. The current view set by HudSetCurrentView decides which car
 * HudViewTargetCar reports, so it has to be set first.
 */
#include "game/view/HudStubs.h"

#include "engine/QKSysWindow.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/shell/Main.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Views.h"

#include <algorithm>
#include <cstring>

// ---- views for the HUD's tests, and the camera stand-in
namespace {
View *gCurrentCameraView = nullptr;
}  // namespace

void ViewStubReset()
{
    ViewsShutdown();
    ViewsInit();
    const int32_t w = int32_t(gQKScreenWidth ? gQKScreenWidth : 640);
    const int32_t h = int32_t(gQKScreenHeight ? gQKScreenHeight : 480);
    for (View &v : gViews) {
        v.viewport.width = w;
        v.viewport.height = h;
    }
    // View 0 stands for the main view, so a panel's own view takes another.
    ViewCreate(VIEW_HUD, nullptr, VIEW_BUCKETS, 0, 0, w, h);
    gCurrentCameraView = nullptr;
    gHudOverlayLayouts = 0;
}

uint32_t ViewStubLiveCount()
{
    uint32_t n = 0;
    // Counting starts at 1 because view 0 stands for the main view.
    for (uint32_t i = 1; i < VIEW_COUNT; i++) n += (gViews[i].flags & VIEW_IN_USE) ? 1 : 0;
    return n;
}

void HudSetCurrentView(View *view)
{
    gCurrentCameraView = view;
    if (QKGameObject *camera = ViewCameraObject(view)) CameraSetCurrent(camera);
}

QKObjectHandle HudViewTargetCar()
{
    return gCurrentCameraView ? ViewTargetCar(gCurrentCameraView) : QK_NO_OBJECT;
}

// ---- car record stand-in
namespace {
enum : uint32_t { SCRIPTED_CARS = 8 };
struct ScriptedCar {
    QKObjectHandle handle;
    HudCarValues values;
};
ScriptedCar gScripted[SCRIPTED_CARS];
uint32_t gScriptedCount = 0;
}  // namespace

// Searches just the first gScriptedCount entries, so entries left behind by HudStubClearCars are
// not found.
HudCarValues *HudStubCar(QKObjectHandle car)
{
    for (uint32_t i = 0; i < gScriptedCount; i++)
        if (gScripted[i].handle == car) return &gScripted[i].values;
    return nullptr;
}

// Adding a known handle zeroes its values and keeps its place. The table does not move, so the
// pointer stays usable, but after HudStubClearCars the next cars added reuse the same entries.
HudCarValues *HudStubAddCar(QKObjectHandle car)
{
    HudCarValues *v = HudStubCar(car);
    if (!v) {
        if (car == QK_NO_OBJECT || gScriptedCount == SCRIPTED_CARS) return nullptr;
        gScripted[gScriptedCount].handle = car;
        v = &gScripted[gScriptedCount++].values;
    }
    *v = {};
    return v;
}

void HudStubClearCars()
{
    gScriptedCount = 0;
}

void CarGetFuel(QKObjectHandle car, float *units, float *laps)
{
    const HudCarValues *v = HudStubCar(car);
    *units = v ? v->fuel : 0.0f;
    *laps = v ? v->fuelLaps : 0.0f;
}

float CarGetWheelDamage(QKObjectHandle car, int32_t part)
{
    const HudCarValues *v = HudStubCar(car);
    // Parts are numbered from 1, so entry 0 of the array is not read and other numbers give 0.
    return v && part >= 1 && part <= 8 ? v->partDamage[part] : 0.0f;
}

// Split screen comes first, then the main view, then a view given this car, then view 0. In split
// screen an index outside the count falls back to view 0: with two views, car 3 gets view 0.
View *CarGetView(QKObjectHandle car)
{
    const HudCarValues *values = HudStubCar(car);
    if (SplitScreenInUse() && gSplitScreen.count) {
        const int32_t index = values ? values->index : -1;
        return SplitScreenView(index >= 0 && uint32_t(index) < gSplitScreen.count ? uint32_t(index) : 0);
    }
    if (gMainView) return gMainView;
    // No views set up (the HUD's tests): the view given the car, else view 0.
    for (View &v : gViews)
        if (!(v.flags & VIEW_CLEAR) && v.car == car) return &v;
    return ViewGet(0);
}

// ---- front end stand-in
uint32_t gGameOptionsHud = 1;
uint32_t gInRaceMenuOpen = 0;

// ---- race stand-in
int32_t gRaceRulesCondition = 0;

// Reports no flags and leaves the array untouched, so the race-flag panel draws nothing.
int32_t RaceFlagsList(int32_t, int32_t *)
{
    return 0;
}

void RaceFlagsNull(int32_t, int32_t, int32_t) {}


// ---- front end stand-in for the overlay

uint32_t gFrontEndSplitScreen = 0;
int32_t gFrontEndTopLine = 0;
uint32_t gFrontEndState = 0;
int32_t gFrontEndPanelLibrary = -1;
uint32_t gFrontEndPanelTexture = 18;
uint32_t gTrackTitleFlag = 0;
int32_t gLessonReferencePosition = 0;
int32_t gAITeamList[40] = {};
uint32_t gAITeamCount = 0;

