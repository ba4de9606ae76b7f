// The view pool, the per-frame drawing of the views and the split screen.
#include "game/view/Views.h"
#include "game/race/RunningOrder.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "game/cars/Car.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/ViewStubs.h"

#include <cmath>
#include <cstring>

// A fixed pool: a slot is taken while VIEW_IN_USE is set, and the slot order is also the order in
// which views are rendered.
View gViews[VIEW_COUNT];
SplitScreenState gSplitScreen;
uint32_t gSplitScreenChosenLayout = 0;

static const float kViewFov = float(M_PI_2);
// Set in the first data byte of a view's owned object while that view renders, and cleared for the
// others.
static const uint32_t kDrawBit = 0x80;

// Render switch bit -> gGameOptions entry.
static const struct {
    // The two numberings differ, for example bit 3 goes to entry 4 and bit 4 to entry 3, so
    // entries can't be derived from bits.
    uint32_t bit;
    uint32_t entry;
} kSwitches[] = {{0, 0},  {1, 1},  {2, 2},  {3, 4},  {4, 3},   {5, 6},   {6, 10},  {7, 14},
                 {8, 5},  {10, 7}, {11, 8}, {12, 9}, {13, 13}, {14, 12}, {15, 17}, {16, 16}};

// Turns a handle into its object, or null when the object is gone. The low 16 bits pick the
// record; comparing the whole handle rejects a stale one whose record now holds another object.
static QKGameObject *Live(QKObjectHandle handle)
{
    if (handle == QK_NO_OBJECT) return nullptr;
    QKGameObject *object = QKGameObjectGetRecord(handle & 0xffffu);
    return object && object->objectClass && object->handle == handle ? object : nullptr;
}

// True when all the given bits are set, not just one of them.
static bool Has(const View *view, uint32_t bits) { return (view->flags & bits) == bits; }

// Resets a slot without releasing anything, so the sorter, listener and owned object must be freed
// first or they are lost.
static void Clear(View *view)
{
    std::memset(static_cast<void *>(view), 0, sizeof *view);
    view->camera = QK_NO_OBJECT;
    view->owned = QK_NO_OBJECT;
    view->car = QK_NO_OBJECT;
    // Multiplies the detail distance, so the zero left by memset would shrink it to nothing.
    view->detailScale = 1.0f;
    QKMatrixIdentity(&view->cameraMatrix);
    HudPanelSetInit(&view->hud, ViewIndex(view));
}

// ---- views

void ViewsInit()
{
    for (View &v : gViews) Clear(&v);
    gSplitScreen = SplitScreenState{};
}

void ViewsShutdown()
{
    // The split views go first, so that their table keeps no pointers to freed slots. For the
    // rest, the camera is destroyed before ViewFree, which wipes the camera handle without
    // destroying the camera.
    SplitScreenFree();
    for (View &v : gViews)
        if (v.flags & VIEW_IN_USE) {
            ViewDestroyCamera(&v);
            ViewFree(&v);
        }
}

int32_t ViewIndex(const View *view)
{
    return view >= gViews && view < gViews + VIEW_COUNT ? int32_t(view - gViews) : -1;
}

View *ViewGet(int32_t n) { return n >= 0 && n < int32_t(VIEW_COUNT) ? &gViews[n] : nullptr; }

QKGameObject *ViewCameraObject(const View *view) { return view ? Live(view->camera) : nullptr; }

// Takes the first free slot. The view starts without an owned object, and without a camera unless
// one is passed in.
View *ViewCreate(uint32_t flags, QKGameObject *camera, uint32_t buckets, int32_t x, int32_t y, int32_t width,
                 int32_t height)
{
    View *view = nullptr;
    for (View &v : gViews)
        if (!(v.flags & VIEW_IN_USE)) {
            view = &v;
            break;
        }
    if (!view) {
        QKFatalError("Views: Run out of free Views (%u in the pool).", unsigned(VIEW_COUNT));
        return nullptr;
    }
    Clear(view);
    // The listener bit is left out here and set by ViewSetListener once a listener has really been
    // obtained, which keeps flag and pointer in step.
    view->flags = (flags & ~VIEW_LISTENER) | VIEW_IN_USE;
    view->camera = camera ? camera->handle : QK_NO_OBJECT;
    const uint32_t modeWord = (flags & VIEW_CLEAR) ? 3u : 2u;
    view->viewport = ViewportItem{{nullptr, gQK3DViewportItemType}, modeWord, x, y, width, height};
    view->viewportFov = kViewFov;
    view->sorter = QKDepthSortCreate(int32_t(buckets), 0.0f, 2e7f);
    QKRenderClearBucketSet(&view->buckets);
    // Written after the clear so that the clear can't undo it.
    view->buckets.header.type = gRenderBucketSetType;
    if (flags & VIEW_LISTENER) ViewSetListener(view, 1);
    return view;
}

// Releases what the view holds except its camera, which the caller destroys with ViewDestroyCamera
// if it should go too.
void ViewFree(View *view)
{
    if (!view) return;
    if (QKGameObject *owned = Live(view->owned)) QKGameObjectDestroy(owned);
    view->flags &= ~VIEW_NAMED;
    ViewSetListener(view, 0);
    if (view->sorter) QKDepthSortFree(view->sorter);
    Clear(view);
}

void ViewDestroyCamera(View *view)
{
    if (!view) return;
    QKGameObject *camera = Live(view->camera);
    // Forgotten before the destruction, so that code run by it finds no view still pointing at
    // this camera.
    view->camera = QK_NO_OBJECT;
    if (camera) QKGameObjectDestroy(camera);
}

// Drops the handle from the views that use this camera without destroying it.
void ViewsForgetCamera(QKGameObject *camera)
{
    if (!camera) return;
    for (View &v : gViews)
        if ((v.flags & VIEW_IN_USE) && v.camera == camera->handle) v.camera = QK_NO_OBJECT;
}

// The camera functions take no view and act on the current camera, so this has to come before
// them. A view without a live camera changes nothing, and the previous camera stays current.
static void MakeCurrent(const View *view)
{
    QKGameObject *camera = ViewCameraObject(view);
    if (!camera) return;
    CameraSetCurrent(camera);
    gQKCameraObject = camera;
}

// Creates a camera on the target if the view has none. A view that already has a live one keeps it
// and its target; then just the mode can change, and -1 leaves that alone too.
void ViewAttachCamera(View *view, QKObjectHandle target, int32_t mode)
{
    if (!view) return;
    if (!ViewCameraObject(view)) {
        view->car = target;
        // Without the camera class (console tools, the HUD's own tests) the
        // view just remembers the car it shows.
        QKGameObject *camera =
            gCameraClass.classId != QKCLASS_UNREGISTERED ? QKGameObjectCreate(&gCameraClass, target) : nullptr;
        view->camera = camera ? camera->handle : QK_NO_OBJECT;
    }
    MakeCurrent(view);
    if (mode != -1) CameraSetMode(uint32_t(mode));
}

void ViewSetCamera(View *view, QKObjectHandle target, int32_t mode)
{
    if (!view || !ViewCameraObject(view)) return;
    MakeCurrent(view);
    if (target != QK_NO_OBJECT) CameraSetTargetCar(target);
    if (mode != -1) CameraSetMode(uint32_t(mode));
    // A reset is requested just when a target or a mode was given.
    if (target != QK_NO_OBJECT || mode != -1) CameraRequestReset();
}

// Distance from the view to a screen edge: 0 left, 1 right, 2 top, 3 bottom. On a 640-wide screen,
// a view at x 320 and 320 wide has a right margin of 0.
int32_t ViewGetMargin(const View *view, int32_t edge)
{
    const ViewportItem &r = view->viewport;
    switch (edge) {
    case 0: return r.x;
    case 1: return int32_t(gQKScreenWidth) - r.width - r.x;
    case 2: return r.y;
    case 3: return int32_t(gQKScreenHeight) - r.height - r.y;
    default: return 0;
    }
}

void ViewGetRect(const View *view, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    *x = view->viewport.x, *y = view->viewport.y, *width = view->viewport.width, *height = view->viewport.height;
}

// Repeating a call with the same state does nothing. The listener matters for more than sound:
// ViewsRender skips views without VIEW_LISTENER, so switching it off also hides the view and its
// HUD.
void ViewSetListener(View *view, uint32_t on)
{
    if (!view) return;
    if (on && !view->listener) {
        view->listener = QKSoundAddListener();
        if (view->listener) view->flags |= VIEW_LISTENER;
    } else if (!on && view->listener) {
        QKSoundRemoveListener(view->listener);
        view->listener = nullptr;
        view->flags &= ~VIEW_LISTENER;
    }
}

void ViewSetName(View *view, const char *text)
{
    if (!view) return;
    if (!text || !text[0]) {
        // The old text stays in the buffer, but ViewGetName returns an empty string while the flag
        // is off.
        view->flags &= ~VIEW_NAMED;
        return;
    }
    std::strncpy(view->name, text, VIEW_NAME_SIZE - 1);
    // strncpy writes no terminator when the text fills the space.
    view->name[VIEW_NAME_SIZE - 1] = 0;
    view->flags |= VIEW_NAMED;
}

const char *ViewGetName(const View *view) { return view && (view->flags & VIEW_NAMED) ? view->name : ""; }

// Finds the view that owns the object. Free slots are searched as well, so QK_NO_OBJECT matches
// the first slot that owns nothing. When none matches, the index is set to VIEW_COUNT.
View *ViewFindByHandle(QKObjectHandle handle, int32_t *index)
{
    for (int32_t i = 0; i < int32_t(VIEW_COUNT); i++)
        if (gViews[i].owned == handle) {
            if (index) *index = i;
            return &gViews[i];
        }
    if (index) *index = int32_t(VIEW_COUNT);
    return nullptr;
}

void ViewSetRect(View *view, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!view) return;
    ViewportItem &r = view->viewport;
    // An unchanged rectangle must not raise the flag, which makes RenderView lay the HUD out
    // again.
    if (r.x == x && r.y == y && r.width == width && r.height == height) return;
    r.x = x, r.y = y, r.width = width, r.height = height;
    view->flags |= VIEW_RECT_CHANGED;
}

void ViewSetTargetCar(View *view, QKObjectHandle car)
{
    if (!view) return;
    // Kept on the view as well, for when there is no camera; ViewTargetCar prefers the camera's
    // own target.
    view->car = car;
    if (ViewCameraObject(view)) {
        MakeCurrent(view);
        CameraSetTargetCar(car);
    }
}

QKObjectHandle ViewTargetCar(const View *view)
{
    if (!view) return QK_NO_OBJECT;
    const CameraRecord *record = CameraGetRecord(ViewCameraObject(view));
    return record ? record->target : view->car;
}

HudPanelSet *ViewHudPanels(View *view) { return view ? &view->hud : nullptr; }

void HudPanelsApplyLayout(View *view, int32_t layout)
{
    if (view) HudPanelsApplyLayout(&view->hud, layout);
}

void ViewsReapplyHudLayout()
{
    for (View &v : gViews)
        if (Has(&v, VIEW_IN_USE | VIEW_HUD)) {
            // Read before the -1 call, which may replace it.
            const int32_t layout = v.hud.layout;
            HudPanelsApplyLayout(&v.hud, -1);
            HudPanelsApplyLayout(&v.hud, layout);
        }
}

// Updates the panels; they are drawn in ViewsRender. Each view's camera is made current first, so
// the update runs with that camera.
void ViewsDrawHud()
{
    for (View &v : gViews)
        if (Has(&v, VIEW_IN_USE | VIEW_HUD | VIEW_LISTENER)) {
            MakeCurrent(&v);
            HudPanelsUpdate(&v.hud);
        }
}

// ---- the frame

static void SetDrawBit(QKObjectHandle owned, bool on)
{
    QKGameObject *object = Live(owned);
    if (!object) return;
    if (on)
        object->data[0] |= uint8_t(kDrawBit);
    else
        object->data[0] &= uint8_t(~kDrawBit);
}

// Draws one view and moves the result from the shared render lists into the view's own buckets.
// The caller has made sure that the view has a live camera.
static void RenderView(View &v, float keptDetail)
{
    QKGameObject *camera = ViewCameraObject(&v);
    CameraRecord *record = CameraGetRecord(camera);
    SetDrawBit(v.owned, true);
    MakeCurrent(&v);
    // Computed from the caller's saved factor, not the current one, so that scales don't pile up:
    // two views at 0.3 both get 0.3, not 0.3 and then 0.09.
    gQKDetailDistanceFactor = keptDetail * v.detailScale;
    // The camera may live in a world of its own, so that world is selected for the camera step;
    // the active world comes back before the object passes.
    QKGameObjectSelectWorld(record && record->world ? record->world : gActiveWorld);
    QKGameObjectDrawCamera();
    // Kept per view, since the next view overwrites the global matrix.
    v.cameraMatrix = gQKCameraMatrix;
    MainSetClipPreset(0);
    if (v.listener) {
        const QKVector *velocity =
            reinterpret_cast<const QKVector *>(QKGameObjectSend(camera->handle, MSG_GET_VELOCITY));
        // Used when the camera answers the velocity message with null.
        const QKVector still = {0.0f, 0.0f, 0.0f, 0.0f};
        QKSoundSetListener(v.listener, &gQKCameraMatrix, velocity ? velocity : &still);
    }
    QK3DSetViewport(v.viewport.x, v.viewport.y, v.viewport.width, v.viewport.height);
    QKDepthSortSelect(v.sorter);
    if (v.sorter) QKRenderPush(&v.sorter->header, &gRenderLists[4]);
    // Overwrites the global options with this view's switches. The stored value is the masked bit,
    // so bit 3 gives 8, not 1; test for nonzero.
    for (const auto &s : kSwitches) gGameOptions[s.entry] = v.flags & (1u << s.bit);
    if ((v.flags & VIEW_CLEAR) && gQKDevice) QKSysClearViewport(1, 1, 0);
    // Handled at draw time, so several rectangle changes between frames cost one HUD layout.
    if (v.flags & VIEW_RECT_CHANGED) {
        if (v.flags & VIEW_HUD) HudPanelsReapply(&v.hud);
        v.flags &= ~VIEW_RECT_CHANGED;
    }
    QKGameObjectSelectWorld(gActiveWorld);
    for (uint32_t pass = 0; pass < 3; pass++) QKGameObjectDrawPass(pass);
    // VIEW_FRONTEND_HOOK: the front end's per-view hook does nothing.
    v.viewport.header.type = gQK3DViewportItemType;
    if (gQK3DViewportItemType >= 0) QKRenderPush(&v.viewport.header, &gRenderLists[4]);
    QKCameraQueue(&gRenderLists[4]);
    QKRenderClearBucketSet(&v.buckets);
    v.buckets.header.type = gRenderBucketSetType;
    // Takes the lists over and leaves them empty for the next view. This has to come after the
    // last push into them, or that item would end up in another view.
    for (uint32_t l = 3; l <= 6; l++) {
        v.buckets.lists[l] = gRenderLists[l];
        gRenderLists[l] = nullptr;
    }
    SetDrawBit(v.owned, false);
}

void ViewsRender()
{
    // Each view scales the factor from this value, and it is put back at the end of the frame.
    const float kept = gQKDetailDistanceFactor;
    const QKWorld *active = gActiveWorld ? gActiveWorld : gQKCurrentWorld;
    MaterialsAnimateByTime(active ? active->clock.current : gQKCurrentTime);
    SplitScreenDrawDividers();
    // RenderView clears just its own object's bit when it is done, so the others are cleared up
    // front; otherwise an object left marked would count as drawable in an earlier view.
    for (View &v : gViews)
        if (Has(&v, VIEW_IN_USE | VIEW_LISTENER)) SetDrawBit(v.owned, false);
    MainSetClipPreset(0);
    for (View &v : gViews)
        if (Has(&v, VIEW_IN_USE | VIEW_LISTENER) && ViewCameraObject(&v)) RenderView(v, kept);
    // A separate loop, because each RenderView empties list 4 and would carry off buckets pushed
    // before it. Views are pushed in reverse slot order.
    for (int32_t i = int32_t(VIEW_COUNT) - 1; i >= 0; i--) {
        View &v = gViews[i];
        if ((v.flags & VIEW_IN_USE) && ViewCameraObject(&v) && gRenderBucketSetType >= 0)
            QKRenderPush(&v.buckets.header, &gRenderLists[4]);
    }
    // The whole screen again, now and where the queued 2D lists flush.
    QK3DSetViewport(0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
    // Taken from the render allocator instead of the stack because the queued item is read after
    // this function returns.
    if (gQK3DViewportItemType >= 0 && gQKDevice) {
        ViewportItem *whole = static_cast<ViewportItem *>(QKRenderAllocItem(sizeof(ViewportItem)));
        *whole = ViewportItem{{nullptr, gQK3DViewportItemType}, 0, 0, 0, int32_t(gQKScreenWidth),
                              int32_t(gQKScreenHeight)};
        QKRenderPush(&whole->header, &gRenderLists[7]);
    }
    // Runs after the views are drawn. No camera is required here, so a listening view without one
    // still gets its HUD.
    for (View &v : gViews)
        if (Has(&v, VIEW_IN_USE | VIEW_HUD | VIEW_LISTENER)) {
            MakeCurrent(&v);
            HudPanelsDraw(&v.hud, gQKCurrentTime);
        }
    gQKDetailDistanceFactor = kept;
}

// ---- split screen

uint32_t SplitScreenGetRect(uint32_t n, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    const int32_t W = int32_t(gQKScreenWidth), H = int32_t(gQKScreenHeight);
    int32_t r[4];
    switch (gSplitScreen.mode) {
    case SPLIT_SCREEN_FULL:
        if (n != 0) return 0;
        r[0] = 0, r[1] = 0, r[2] = W, r[3] = H;
        break;
    case SPLIT_SCREEN_STACKED:
        if (n > 1) return 0;
        r[0] = 0, r[1] = n ? H >> 1 : 0, r[2] = W, r[3] = H >> 1;
        break;
    case SPLIT_SCREEN_SIDE_BY_SIDE:
        if (n > 1) return 0;
        r[0] = n ? W >> 1 : 0, r[1] = 0, r[2] = W >> 1, r[3] = H;
        break;
    case SPLIT_SCREEN_QUARTERS_TV:
    case SPLIT_SCREEN_QUARTERS:
        if (n > 3) return 0;
        // Bit 0 of n picks the column and n >= 2 the row: on 640 by 480, view 3 is at 320, 240 and
        // measures 320 by 240.
        r[0] = (n & 1) ? W >> 1 : 0, r[1] = n >= 2 ? H >> 1 : 0, r[2] = W >> 1, r[3] = H >> 1;
        break;
    default: return 0;
    }
    *x = r[0], *y = r[1], *width = r[2], *height = r[3];
    return 1;
}

static bool Quarters()
{
    return gSplitScreen.mode == SPLIT_SCREEN_QUARTERS_TV || gSplitScreen.mode == SPLIT_SCREEN_QUARTERS;
}

View *SplitScreenView(uint32_t i) { return i < gSplitScreen.count ? gSplitScreen.views[i] : nullptr; }

void SplitScreenFree()
{
    // The camera goes first because ViewFree wipes its handle.
    for (uint32_t i = 0; i < gSplitScreen.count; i++) {
        ViewDestroyCamera(gSplitScreen.views[i]);
        ViewFree(gSplitScreen.views[i]);
        gSplitScreen.views[i] = nullptr;
    }
    gSplitScreen.count = 0;
}

// Throws the old views away and builds those of the new mode, with cameras but no target cars;
// SplitScreenTargetCars assigns those.
void SplitScreenSetMode(uint32_t mode)
{
    SplitScreenFree();
    // Set before the loop, since SplitScreenGetRect and Quarters read it from here.
    gSplitScreen.mode = mode;
    gSplitScreen.bandTop = 0.0f;
    gSplitScreen.bandHeight = float(gQKScreenHeight);
    int32_t x, y, w, h;
    for (uint32_t i = 0; i < SPLIT_SCREEN_MAX_VIEWS && SplitScreenGetRect(i, &x, &y, &w, &h); i++) {
        uint32_t flags = VIEW_FLAGS_SPLIT;
        if (Quarters())
            flags = (mode == SPLIT_SCREEN_QUARTERS_TV && i == 3) ? VIEW_FLAGS_QUARTER_TV : VIEW_FLAGS_QUARTER;
        // Created silent; the listeners are added at the end, once the cameras are attached.
        View *view = ViewCreate(flags & ~VIEW_LISTENER, nullptr, VIEW_BUCKETS, x, y, w, h);
        // count covers just the views that were created, so stopping early leaves a consistent,
        // smaller set.
        if (!view) break;
        if (Quarters()) view->detailScale = 0.3f;
        gSplitScreen.views[gSplitScreen.count++] = view;
    }
    SplitScreenAttachCameras();
    SplitScreenSetListeners(1);
}

void SplitScreenAttachCameras()
{
    for (uint32_t i = 0; i < gSplitScreen.count; i++) ViewAttachCamera(gSplitScreen.views[i], QK_NO_OBJECT, -1);
}

// The bounds test lets callers pass a view index or a player slot without checking it.
static QKObjectHandle SlotCar(int32_t slot)
{
    return slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS) ? gDriverSlots[slot].carObject : QK_NO_OBJECT;
}

static bool FourthTVView(uint32_t i) { return gSplitScreen.mode == SPLIT_SCREEN_QUARTERS_TV && i == 3; }

void SplitScreenTargetCars()
{
    for (uint32_t i = 0; i < gSplitScreen.count; i++) {
        QKObjectHandle car = SlotCar(int32_t(i));
        int32_t mode = gSplitScreen.mode == SPLIT_SCREEN_FULL ? int32_t(gMenuOptions[63]) : int32_t(CAMERA_MODE_CHASE3);
        // The fourth TV quarter belongs to no player: it follows the first car of the running
        // order.
        if (FourthTVView(i)) {
            car = QKObjectHandle(RunningOrderGetCar(0));
            mode = CAMERA_MODE_TV;
        }
        ViewSetCamera(gSplitScreen.views[i], car, mode);
    }
}

// Squeezes the views into a horizontal band of the screen, changing y and height but leaving x and
// width alone. The dividers read the stored band.
void SplitScreenSetViewport(float top, float height)
{
    gSplitScreen.bandTop = top;
    gSplitScreen.bandHeight = height;
    const int32_t t = int32_t(top), h = int32_t(height);
    // Split views that have no listener aren't drawn, so the band applies to the main view
    // instead.
    if (gSplitScreen.count == 0 || !gSplitScreen.views[0]->listener) {
        if (gMainView) ViewSetRect(gMainView, gMainView->viewport.x, t, gMainView->viewport.width, h);
        return;
    }
    for (uint32_t i = 0; i < gSplitScreen.count; i++) {
        View *v = gSplitScreen.views[i];
        int32_t y = t, vh = h;
        if (gSplitScreen.count > 1 && (gSplitScreen.mode == SPLIT_SCREEN_STACKED || Quarters())) {
            const bool lower = gSplitScreen.mode == SPLIT_SCREEN_STACKED ? i == 1 : i >= 2;
            y = lower ? t + h / 2 : t;
            // The lower half takes the odd row, so no gap is left: top 60 and height 361 give 180
            // rows from 60 and 181 rows from 240.
            vh = lower ? h - h / 2 : h / 2;
        }
        ViewSetRect(v, v->viewport.x, y, v->viewport.width, vh);
    }
}

void SplitScreenResetRects()
{
    int32_t x, y, w, h;
    for (uint32_t i = 0; i < gSplitScreen.count; i++)
        if (SplitScreenGetRect(i, &x, &y, &w, &h)) ViewSetRect(gSplitScreen.views[i], x, y, w, h);
}

void SplitScreenSetListeners(uint32_t on)
{
    for (uint32_t i = 0; i < gSplitScreen.count; i++) ViewSetListener(gSplitScreen.views[i], on);
}

// The permission is asked before anything is changed, so a refused car keeps its old target and
// mode.
static void PointAt(View *view, QKObjectHandle car, uint32_t mode)
{
    MakeCurrent(view);
    if (!RaceProcedureAllowed(car, mode)) return;
    CameraSetTargetCar(car);
    CameraSetMode(mode);
}

void SplitScreenSetCameraMode(uint32_t mode)
{
    uint32_t listening = 0;
    for (uint32_t i = 0; i < gSplitScreen.count; i++) listening += gSplitScreen.views[i]->listener ? 1 : 0;
    // A single listening view shows the player's own car, which need not be in slot 0. With
    // several views, view i shows slot i.
    if (gSplitScreen.count == 1 && listening == 1) {
        PointAt(gSplitScreen.views[0], SlotCar(gPlayerDriver), mode);
        return;
    }
    for (uint32_t i = 0; i < gSplitScreen.count; i++) {
        View *v = gSplitScreen.views[i];
        if (!v->listener) continue;
        PointAt(v, SlotCar(int32_t(i)), FourthTVView(i) ? uint32_t(CAMERA_MODE_TV) : mode);
    }
}

void SplitScreenShowHud(int32_t on)
{
    for (uint32_t i = 0; i < gSplitScreen.count; i++) {
        View *v = gSplitScreen.views[i];
        v->flags &= ~VIEW_HUD;
        // With chosen layout 3, the fourth view gets no HUD.
        if (on > 0 && !(i == 3 && gSplitScreenChosenLayout == 3)) v->flags |= VIEW_HUD;
    }
}

void SplitScreenApplyHudLayout(int32_t layout)
{
    // One local player races in the main view: no split view exists.
    if (gSplitScreen.count == 0 && gMainView && (gMainView->flags & VIEW_HUD))
        HudPanelsApplyLayout(&gMainView->hud, layout);
    for (uint32_t i = 0; i < gSplitScreen.count; i++)
        if (gSplitScreen.views[i]->flags & VIEW_HUD) HudPanelsApplyLayout(&gSplitScreen.views[i]->hud, layout);
}

void SplitScreenDrawDividers()
{
    // No dividers when the split views aren't being drawn; the first view's listener stands for
    // them all.
    if (gSplitScreen.count == 0 || !gSplitScreen.views[0]->listener) return;
    const bool horizontal = gSplitScreen.mode == SPLIT_SCREEN_STACKED || Quarters();
    const bool vertical = gSplitScreen.mode == SPLIT_SCREEN_SIDE_BY_SIDE || Quarters();
    Rect2D r = {};
    r.list = &gRenderLists[8];
    r.colour = 0xFF000000u;
    if (horizontal) {
        r.x = 0.0f;
        // Centres a two-pixel line on the middle of the band: top 0 and height 480 give rows 239
        // and 240.
        r.y = gSplitScreen.bandTop + std::floor(gSplitScreen.bandHeight * 0.5f) - 1.0f;
        r.width = float(gQKScreenWidth);
        r.height = 2.0f;
        QK2DDrawRect(&r);
    }
    if (vertical) {
        r.x = float(int32_t(gQKScreenWidth) / 2) - 1.0f;
        // The vertical line is limited to the band, while the horizontal one spans the full screen
        // width.
        r.y = gSplitScreen.bandTop;
        r.width = 2.0f;
        r.height = gSplitScreen.bandHeight;
        QK2DDrawRect(&r);
    }
}

// Answers from the game mode and session numbers alone; it doesn't look at whether split views
// exist at the moment.
uint32_t SplitScreenInUse()
{
    if (gGameMode == 6) return 0;
    switch (gCurrentSession) {
    case 1: case 2: case 3: case 4: case 5: case 13: case 14: case 15: case 16: return 0;
    default: return 1;
    }
}
