// Views: rectangles of the screen, each with its own camera, depth-sorted
// render buckets, render switches, HUD panel set and sound listener, drawn
// one after the other every frame; and the split screen, which owns one to
// four of them laid out by a mode. A static pool of 8 serves the main view,
// the split views and the HUD's inset view.
#pragma once

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/view/HudPanels.h"

#include <cstdint>

struct SoundListener;

enum : uint32_t {
    VIEW_COUNT = 8,
    VIEW_NAME_SIZE = 32,
    VIEW_BUCKETS = 1024,
    VIEW_RENDER_SWITCHES = 0x1fdffu,        // bits 0 to 16 but 9
    VIEW_FRONTEND_HOOK = 1u << 17,
    VIEW_CLEAR = 1u << 24,
    VIEW_IN_USE = 0x04000000u,
    VIEW_HUD = 0x08000000u,
    VIEW_NAMED = 0x10000000u,
    VIEW_RECT_CHANGED = 0x20000000u,
    VIEW_LISTENER = 0x80000000u,
    VIEW_FLAGS_INSET = 0x810fffffu,
    VIEW_FLAGS_SPLIT = 0x880fffffu,
    VIEW_FLAGS_QUARTER = 0x8803b5ffu,
    VIEW_FLAGS_QUARTER_TV = 0x8003b5ffu,
    SPLIT_SCREEN_MAX_VIEWS = 4,
};

struct View {
    QKMatrix cameraMatrix;       // the engine camera of the view's last frame
    uint32_t flags;
    float detailScale;           // multiplies the engine's detail distance factor
    QKObjectHandle camera;       // the view's "Camera" object, QK_NO_OBJECT none
    DepthSorter *sorter;
    ViewportItem viewport;       // mode word 3 with VIEW_CLEAR, else 2
    float viewportFov;
    RenderBucketSet buckets;
    HudPanelSet hud;             // bound to the view's index
    SoundListener *listener;
    QKObjectHandle owned;        // shown only in this view's pass; -1 none
    char name[VIEW_NAME_SIZE];
    int32_t countdown;           // seconds a race countdown shows, 0 none
    QKObjectHandle car;          // the car shown while the view has no camera
};
extern View gViews[VIEW_COUNT];

// ---- views
void ViewsInit();
void ViewsShutdown();
// The first view not in use; all 8 in use is fatal, naming the pool.
View *ViewCreate(uint32_t flags, QKGameObject *camera, uint32_t buckets, int32_t x, int32_t y, int32_t width,
                 int32_t height);
void ViewFree(View *view);
void ViewsRender();
void ViewsDrawHud();
void ViewsForgetCamera(QKGameObject *camera);
void ViewAttachCamera(View *view, QKObjectHandle target, int32_t mode);
void ViewSetCamera(View *view, QKObjectHandle target, int32_t mode);
// Destroys the view's camera object (the owner's part before ViewFree).
void ViewDestroyCamera(View *view);
View *ViewGet(int32_t n);
int32_t ViewIndex(const View *view);
// The view's camera object, null when it has none or it died.
QKGameObject *ViewCameraObject(const View *view);
int32_t ViewGetMargin(const View *view, int32_t edge);
void ViewGetRect(const View *view, int32_t *x, int32_t *y, int32_t *width, int32_t *height);
void ViewSetListener(View *view, uint32_t on);
// Keeps at most 31 characters.
void ViewSetName(View *view, const char *text);
// The name while the named flag is set, else "".
const char *ViewGetName(const View *view);
View *ViewFindByHandle(QKObjectHandle handle, int32_t *index);
void ViewSetRect(View *view, int32_t x, int32_t y, int32_t width, int32_t height);
// The car the view shows: its camera's target, or the car given to a view
// without a camera.
void ViewSetTargetCar(View *view, QKObjectHandle car);
QKObjectHandle ViewTargetCar(const View *view);
HudPanelSet *ViewHudPanels(View *view);
// Applies a HUD layout to the view's panel set; nothing for null.
void HudPanelsApplyLayout(View *view, int32_t layout);
void ViewsReapplyHudLayout();

// ---- split screen
enum SplitScreenMode : uint32_t {
    SPLIT_SCREEN_FULL = 0,
    SPLIT_SCREEN_STACKED = 1,
    SPLIT_SCREEN_SIDE_BY_SIDE = 2,
    SPLIT_SCREEN_QUARTERS_TV = 3,
    SPLIT_SCREEN_QUARTERS = 4,
};
struct SplitScreenState {
    uint32_t mode;
    uint32_t count;
    View *views[SPLIT_SCREEN_MAX_VIEWS];
    float bandTop, bandHeight;
};
extern SplitScreenState gSplitScreen;
// The split layout the front end chose (3: the fourth view has no HUD).
extern uint32_t gSplitScreenChosenLayout;

void SplitScreenSetMode(uint32_t mode);
void SplitScreenFree();
void SplitScreenAttachCameras();
void SplitScreenTargetCars();
void SplitScreenSetViewport(float top, float height);
void SplitScreenResetRects();
void SplitScreenSetListeners(uint32_t on);
void SplitScreenSetCameraMode(uint32_t mode);
void SplitScreenShowHud(int32_t on);
void SplitScreenApplyHudLayout(int32_t layout);
void SplitScreenDrawDividers();
uint32_t SplitScreenInUse();
// View n's rectangle in the current mode; 0 when the mode has no view n.
uint32_t SplitScreenGetRect(uint32_t n, int32_t *x, int32_t *y, int32_t *width, int32_t *height);
// Split view i, null when there is none.
View *SplitScreenView(uint32_t i);
