#include "game/view/HudStubs.h"

#include "engine/QKSysWindow.h"
#include "game/view/HudPanels.h"
#include "game/shell/ShellStubs.h"

#include <cstring>

// ---- views and split screen stand-in
namespace {
View gStubViews[VIEW_STUB_COUNT];
View *gCurrentCameraView = nullptr;
uint32_t gOverlayLayouts = 0;

void InitView(View *v, int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    *v = {};
    v->used = true;
    v->x = x, v->y = y, v->width = width, v->height = height;
    v->car = QK_NO_OBJECT;
    HudPanelSetInit(&v->hud, index);
}
}  // namespace

void ViewStubReset()
{
    for (int32_t i = 0; i < int32_t(VIEW_STUB_COUNT); i++) gStubViews[i] = {};
    InitView(&gStubViews[0], 0, 0, 0, int32_t(gQKScreenWidth ? gQKScreenWidth : 640),
             int32_t(gQKScreenHeight ? gQKScreenHeight : 480));
    gCurrentCameraView = nullptr;
    gOverlayLayouts = 0;
}

View *ViewGet(int32_t index)
{
    if (index < 0 || index >= int32_t(VIEW_STUB_COUNT)) return nullptr;
    View *v = &gStubViews[index];
    if (!v->used) InitView(v, index, 0, 0, 640, 480);
    return v;
}

HudPanelSet *ViewHudPanels(View *view)
{
    return &view->hud;
}

void ViewGetRect(const View *view, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    *x = view->x, *y = view->y, *width = view->width, *height = view->height;
}

void ViewSetTargetCar(View *view, QKObjectHandle car)
{
    view->car = car;
}

int32_t ViewGetMargin(const View *view, int32_t edge)
{
    const int32_t sw = int32_t(gQKScreenWidth ? gQKScreenWidth : 640);
    const int32_t sh = int32_t(gQKScreenHeight ? gQKScreenHeight : 480);
    switch (edge) {
    case 0: return view->x;
    case 1: return sw - (view->x + view->width);
    case 2: return view->y;
    default: return sh - (view->y + view->height);
    }
}

const char *ViewGetName(const View *view)
{
    return view->name;
}

void ViewSetName(View *view, const char *name)
{
    std::strncpy(view->name, name ? name : "", sizeof view->name - 1);
    view->name[sizeof view->name - 1] = 0;
}

View *ViewCreate(uint32_t flags, uint32_t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    for (int32_t i = 1; i < int32_t(VIEW_STUB_COUNT); i++)
        if (!gStubViews[i].used) {
            InitView(&gStubViews[i], i, x, y, width, height);
            gStubViews[i].flags = flags;
            return &gStubViews[i];
        }
    return nullptr;
}

void ViewFree(View *view)
{
    if (view && view != &gStubViews[0]) *view = {};
}

void ViewAttachCamera(View *view, QKObjectHandle car, uint32_t mode)
{
    view->car = car;
    view->cameraMode = mode;
}

uint32_t ViewStubLiveCount()
{
    uint32_t n = 0;
    for (const View &v : gStubViews) n += v.used && v.flags ? 1 : 0;
    return n;
}

// ---- camera stand-in
void HudSetCurrentView(View *view)
{
    gCurrentCameraView = view;
}

QKObjectHandle HudViewTargetCar()
{
    return gCurrentCameraView ? gCurrentCameraView->car : QK_NO_OBJECT;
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

HudCarValues *HudStubCar(QKObjectHandle car)
{
    for (uint32_t i = 0; i < gScriptedCount; i++)
        if (gScripted[i].handle == car) return &gScripted[i].values;
    return nullptr;
}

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
    return v && part >= 1 && part <= 8 ? v->partDamage[part] : 0.0f;
}

View *CarGetView(QKObjectHandle car)
{
    for (View &v : gStubViews)
        if (v.used && !v.flags && v.car == car) return &v;
    return ViewGet(0);
}

// ---- front end stand-in
uint32_t gGameOptionsHud = 1;
uint32_t gInRaceMenuOpen = 0;

// ---- race stand-in
int32_t gRaceRulesCondition = 0;

int32_t RaceFlagsList(int32_t, int32_t *)
{
    return 0;
}

void RaceFlagsNull(int32_t, int32_t, int32_t) {}


// ---- in-race overlay stand-in
void HudOverlayLayout()
{
    gOverlayLayouts++;
}

uint32_t HudOverlayLayoutCount()
{
    return gOverlayLayouts;
}
