// The front-end class, its shared resources and the menu item widgets.
#include "game/frontend/FrontEnd.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKInput.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarTick.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/HudStubs.h"

#include <algorithm>

// Drives the front-end object and the widgets of a menu page. Class init takes the shared textures
// and subscribes to the highlight event; shutdown undoes both. FrontEndBuildItems makes one widget
// per menu item; its page and index words lead ItemOf back to the item, and its handler's return
// value carries it from opening through active to finished. When the highlight moves, the old
// arrows and previews are closed and new ones are hung on the new item. The logo's measured size
// gives the gLogoBox edges by which the card screens place themselves.
uint32_t gGameOptions[GAME_OPTION_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 4, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 3, 0, 0};

static void FrontEndCreate(QKGameObject *, uint32_t) {}

QKGameObjectClass gFrontEndClass = {
    FRONTEND_CLASS_FLAGS, QKCLASS_UNREGISTERED, FrontEndUpdate, FrontEndDraw, FrontEndCreate, FrontEndDestroy,
    nullptr,              nullptr,              FrontEndClassInit, FrontEndClassShutdown, FRONTEND_PERIOD,
    "FrontEnd",           0,
};

Model *gFrontEndLogoModel = nullptr;
FrameNode *gFrontEndLogoFrame = nullptr;
ModelInstance *gFrontEndLogoInstance = nullptr;
Model *gFrontEndFlagModel = nullptr;
FrameNode *gFrontEndFlagFrame = nullptr;
ModelInstance *gFrontEndFlagInstance = nullptr;
// Set by class init once the shared textures are taken, and tested at shutdown, so it also records
// whether there is anything to release.
int32_t gFrontEndIconSheet = -1;

float gLogoModelHeight = 0.0f, gLogoTitleDistance = 0.0f, gLogoTitleScale = 0.0f, gLogoBoxHeight = 0.0f,
      gLogoCentreDistance = 0.0f, gLogoScale = 0.0f, gLogoBoxWidth = 0.0f, gLogoBoxTop = 0.0f, gLogoBoxBottom = 0.0f,
      gLogoBoxLeft = 0.0f, gLogoBoxRight = 0.0f;

// A negative answer means no room for a profile file; zero or more counts as room. Called through
// a pointer, so another source can be put in its place.
int32_t (*gFrontEndFreeDiskKB)() = PlayerFreeDiskKB;

namespace {

enum : uint32_t { kExtraLeft, kExtraRight, kExtraDriver, kExtraTrack, kExtraCount };
enum : uint32_t { kCaptionDriver = 42, kCaptionTrack = 43, kTextAlwaysGrey = 17, kTextNewProfile = 75 };
enum : uint32_t { kProfileMenu = 27, kMasterclassPage = 18, kFirstLessonText = 178, kDrawDetailMax = 2 };

// The same five ids as in kGlobTexRelease, in another order. An id added to one list must be added
// to the other, or its use is never released or is released without having been taken.
constexpr int32_t kGlobTex[] = {41, 32, 18, 42, 43};
constexpr int32_t kGlobTexRelease[] = {32, 18, 42, 43, 41};
constexpr const char *kDetailSetting = "OVX.detail";

// The arrows and previews of the highlighted item, null where it has none. CloseExtras asks them
// to close and forgets them, so a pointer here is to a widget not yet told to close by it.
Widget *sExtras[kExtraCount];
MenuItem *sHighlighted = nullptr;
int32_t sProfileMenuRoom = -1;       // the page-27 arrangement: -1 not set, 0 no room, 1 room
// Each file stays open as long as its model is held; FreeModel closes it after the model has gone.
QKFileDescriptor sLogoFile = 0, sFlagFile = 0;

uint32_t Now() { return gSystemWorld.clock.time; }

// Finds the item from the words that FrontEndBuildItems stored in the widget. Null when either is
// out of range.
MenuItem *ItemOf(const Widget *w)
{
    const uint32_t page = w->user[ITEM_WORD_PAGE], index = w->user[ITEM_WORD_INDEX];
    if (page >= MENU_PAGE_COUNT || index >= MENU_PAGE_ITEMS) return nullptr;
    return &gMenuPages[page].items[index];
}

// An item whose maximum is 0 has no second value to step to, so it gets no arrows.
bool HasArrows(const MenuItem *item)
{
    return (item->type == MIT_OPTION || item->type == MIT_CHOICE) && item->maximum > 0;
}

bool Focused(const Widget *w) { return (w->focusFlags & QKWIDGET_HIGHLIGHTED) != 0; }

Widget *AllocWidget()
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("FrontEnd: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    return w;
}

// The page-27 new-profile link is skipped while there is no room for a
// profile file; the links change only when the answer does.
void ArrangeProfileMenu()
{
    const MenuPage &page = gMenuPages[kProfileMenu];
    // Items 0, 1 and 2 are the entry above, the new-profile link and the entry below. With no
    // room, 0 and 2 are linked to each other past 1, and 1 stops being focusable.
    Widget *first = page.items[0].widget, *link = page.items[1].widget, *third = page.items[2].widget;
    if (!first || !link || !third) return;
    const int32_t room = gFrontEndFreeDiskKB() >= 0 ? 1 : 0;
    if (room != sProfileMenuRoom) {
        sProfileMenuRoom = room;
        if (room) {
            link->focusFlags |= QKWIDGET_FOCUSABLE;
            first->links[QKWIDGET_DOWN] = link;
            third->links[QKWIDGET_UP] = link;
        } else {
            link->focusFlags &= ~uint32_t(QKWIDGET_FOCUSABLE);
            first->links[QKWIDGET_DOWN] = third;
            third->links[QKWIDGET_UP] = first;
        }
    }
    // Outside the change test on purpose: the focus is moved off the link on each call, however it
    // got there.
    if (!room && Focused(link)) QKWidgetsSetFocus(third);
}

void CloseExtras()
{
    for (Widget *&w : sExtras) {
        if (w) QKWidgetsClose(w);
        w = nullptr;
    }
    sHighlighted = nullptr;
}

Widget *Child(Widget *parent, int32_t x, int32_t y, int32_t width, int32_t height)
{
    Widget *w = AllocWidget();
    w->x = x, w->y = y, w->width = width, w->height = height;
    QKWidgetsLink(w, parent);
    return w;
}

// Measured from the item's own position: the left arrow at -16 is 12 wide, which leaves a gap of 4
// before the item.
Widget *Arrow(Widget *item, int32_t x)
{
    Widget *w = Child(item, x, 0, 12, FRONTEND_ITEM_HEIGHT);
    w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_PARENT;
    w->activate = FrontEndArrowActivate;
    w->handler = FrontEndStaticHandler;
    w->draw = FrontEndArrowDraw;
    return w;
}

Widget *Preview(Widget *item, WidgetHandler handler, WidgetDraw draw)
{
    Widget *w = Child(item, 0, 0, 0, 0);
    w->flags &= ~uint32_t(QKWIDGET_ANCHOR_MASK);
    w->focusFlags |= QKWIDGET_FOCUSABLE;
    // The preview can take the focus, so it gets an action that does nothing.
    w->activate = FrontEndNoAction;
    w->handler = handler;
    w->draw = draw;
    w->user[ITEM_WORD_APPEAR] = Now();
    w->user[ITEM_WORD_CLOSING] = 0;
    w->user[ITEM_WORD_PREVIEW] = 65535;
    return w;
}

uint32_t MedalColour(const MenuItem *item)
{
    // Unsigned subtraction: a text below 178 wraps to a huge number and fails the same test as one
    // above 185. Text 180 is lesson 2, bit 4.
    const uint32_t lesson = item->text - kFirstLessonText;
    if (lesson >= 8) return 0;
    const uint32_t bit = 1u << lesson;
    // Tested from the highest set down, so a lesson found in several sets shows the colour of the
    // highest.
    if (gMasterclassMedals[2] & bit) return 0xFFFFAC00u;
    if (gMasterclassMedals[1] & bit) return 0xFFBCBCBCu;
    if (gMasterclassMedals[0] & bit) return 0xFF9D4623u;
    return 0;
}

void DrawMedal(const MenuItem *item, float x, float y)
{
    const uint32_t colour = MedalColour(item);
    // Nothing is drawn for a lesson without a medal. The sprite takes a 16 by 16 piece of texture
    // 18, one of those class init holds, and sits 17 to the left of the item.
    if (!colour || gGlobTexLibrary < 0) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
    s.library = gGlobTexLibrary;
    s.textureId = 18;
    s.list = &gRenderLists[FRONTEND_MEDAL_LIST];
    s.x = x - 17.0f;
    s.y = y;
    s.colour = colour;
    s.blendMode = 2;
    s.sourceX = 76, s.sourceY = 111, s.sourceWidth = 16, s.sourceHeight = 16;
    QK2DDrawSprite(&s);
}

uint32_t WithAlpha(uint32_t rgb, uint32_t alpha) { return alpha << 24 | (rgb & 0xFFFFFFu); }

// Fails until the model's mesh tree can be used, which may be some time after the load was asked
// for. The two sizes are written only on success, so callers set them beforehand.
bool LogoLoaded(float *width, float *height)
{
    if (!gFrontEndLogoModel || !QKMeshTreeUsable(gFrontEndLogoModel)) return false;
    MeshTreeNode *root = QKMeshTreeRoot(QKMeshTreeHeaderOf(gFrontEndLogoModel));
    if (!root) return false;
    Bound b;
    QKMeshTreeGetBound(root, &b);
    *width = 2.0f * b.halfExtents.x;
    *height = 2.0f * b.halfExtents.y;
    return true;
}

// The order matters: the instance was made from the frame and the model, so it goes first, and the
// file closes after the model that was loaded from it. Each handle is tested and then cleared, so
// calling this again, or after a load that stopped half way, does nothing more.
void FreeModel(Model *&model, FrameNode *&frame, ModelInstance *&instance, QKFileDescriptor &file)
{
    if (instance) QK3DInstanceDestroy(instance);
    if (frame) QKFrameDestroy(frame);
    if (model) QK3DModelFree(model);
    if (file) QKFileClose(file);
    instance = nullptr, frame = nullptr, model = nullptr, file = 0;
}

void LoadModel(const char *name, uint16_t flags, Model *&model, FrameNode *&frame, ModelInstance *&instance,
               QKFileDescriptor &file)
{
    // Loading twice first drops the earlier model, so no handle is overwritten while in use.
    FreeModel(model, frame, instance, file);
    // Without the season's textures or a started model manager (programs
    // that run the season alone) there is no scene to load.
    const bool modelsStarted = gQKModelsFree.head || gQKModelsActive.head || gQKModelsQueued.head ||
                               gQKModelsLoading.head;
    if (gSeasonTextures < 0 || !modelsStarted) return;
    file = QKFileOpen(name);
    if (!file) return;
    if (!QKFileExists(file)) {
        QKDebugPrint("FrontEnd: \"%s\" is missing; the menu scene goes without it.", name);
        QKFileClose(file);
        file = 0;
        return;
    }
    model = QK3DModelLoad(file, 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
    // The file is left open here; the next FreeModel closes it.
    if (!model) return;
    if (flags) QK3DModelSetFlags(model, flags);
    frame = QKFrameCreate(nullptr);
    instance = frame ? QK3DInstanceCreate(frame, model) : nullptr;
}

} // namespace

// ------------------------------------------------------------- class

void FrontEndUpdate(QKGameObject *)
{
    // Input is polled before anything below reads it, whether or not the world is paused.
    QKInputPoll();
    if (gMasterclassActive) MasterclassPromptInput();
    // From here on the work is for a paused world alone: it lets each active driver still change
    // the camera view.
    if (!gActiveWorld || !gActiveWorld->clock.paused) return;
    for (int32_t i = 0; i < gActiveCount && i < int32_t(GAMECONTROL_SLOTS); i++) {
        const int32_t slot = gActiveSlots[i];
        if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) continue;
        CarRecord *car = CarGetRecord(gDriverSlots[slot].carObject);
        if (!car || !(car->flags & 0x2u)) continue;
        QKGameObject *camera = CarGetViewCamera(car);
        CameraRecord *record = camera ? CameraGetRecord(camera) : nullptr;
        if (!record) continue;
        // CameraSetMode takes no camera and so acts on the current one; this car's camera has to
        // be made current first.
        CameraSetCurrent(camera);
        const uint32_t mode = record->mode;
        const uint32_t chosen = CarControlChooseView(car, gDriverSlots[slot].inputIndex, mode);
        if (chosen != mode) CameraSetMode(chosen);
    }
}

// The front-end's own frame runs first and the HUD overlay next; the text panel, subtitles and
// lesson prompts follow, each only while its own state asks for it.
void FrontEndDraw(QKGameObject *, uint32_t renderTime)
{
    FrontEndRunFrame(renderTime);
    HudOverlayDraw(renderTime);
    if (gTextPanelPending) FrontEndDrawTextPanel();
    if (gSequenceSampleCount > 0) FrontEndDrawSubtitles();
    if (gMasterclassActive) MasterclassDrawPrompts();
}

void FrontEndDestroy(QKGameObject *) { FrontEndClosePage(); }

void FrontEndDrawViewOverlay() {}

void FrontEndClassInit()
{
    HudOverlayLayout();
    FrontEndLayoutPrompts(gQKScreenWidth);
    if (gGlobTexLibrary >= 0) {
        TextureInfo info;
        for (int32_t id : kGlobTex) QKTexFileUseTexture(gGlobTexLibrary, id, &info);
        gFrontEndIconSheet = 32;
    }
    // The event is tested the same way at shutdown, so subscribing and unsubscribing stay paired.
    if (gQKWidgetsHighlightEvent >= 0) QKEventSubscribe(gQKWidgetsHighlightEvent, FrontEndHighlightMoved);
    gLocalPlayerSlot[0] = -1;
    MenuSetLayoutForLanguage(gLanguage);
    gFrontEndPageLayoutWidth[1] = gFrontEndPageLayoutWidth[7] = gMenuItemWidth;
    // A value the option cannot show is a stale or foreign setting: the
    // page keeps its own.
    uint32_t detail = 0;
    if (QKSettingsGetDword(kDetailSetting, &detail) && detail <= kDrawDetailMax)
        gMenuPages[22].items[3].value = int32_t(detail);
}

void FrontEndClassShutdown()
{
    FrontEndFreeLogos();
    if (gQKWidgetsHighlightEvent >= 0) QKEventUnsubscribe(gQKWidgetsHighlightEvent, FrontEndHighlightMoved);
    // The icon sheet index shows that class init took the textures, so a run that never had the
    // library releases nothing.
    if (gGlobTexLibrary >= 0 && gFrontEndIconSheet >= 0)
        for (int32_t id : kGlobTexRelease) QKTexFileReleaseTexture(gGlobTexLibrary, id);
    gFrontEndIconSheet = -1;
    if (gFrontEndSeasonLogoTexture >= 0 && gSeasonTextures >= 0)
        QKTexFileReleaseTexture(gSeasonTextures, gFrontEndSeasonLogoTexture);
    gFrontEndSeasonLogoTexture = -1;
    QKSettingsSetDword(kDetailSetting, uint32_t(gMenuPages[22].items[3].value));
}

// ------------------------------------------------------------- items

MenuItem *FrontEndWidgetItem(const Widget *widget)
{
    // The handler is checked before the words are read, because other widgets use them
    // differently: a key widget keeps its key number in user[0].
    return widget && widget->handler == FrontEndItemUpdate ? ItemOf(widget) : nullptr;
}

Widget *FrontEndExtra(uint32_t n) { return n < kExtraCount ? sExtras[n] : nullptr; }
void FrontEndCloseExtras() { CloseExtras(); }
MenuItem *FrontEndHighlightedItem() { return sHighlighted; }

void FrontEndBuildItems(int32_t focus)
{
    MenuPage *page = gCurrentMenuPage;
    const int32_t id = MenuPageId(page);
    if (!page || id < 0) return;
    const int32_t n = std::clamp(page->count, 0, int32_t(MENU_PAGE_ITEMS));
    const uint32_t now = Now();
    // New widgets have the plain ring of links, so the page-27 arrangement must be worked out
    // afresh.
    sProfileMenuRoom = -1;
    for (int32_t i = 0; i < n; i++) {
        Widget *w = AllocWidget();
        w->x = gMenuColumnX;
        // Items are 19 apart below a 27 high gap: the fourth, i = 3, is at gMenuTop + 84.
        w->y = gMenuTop + 27 + 19 * i;
        w->width = FRONTEND_ITEM_WIDTH;
        w->height = FRONTEND_ITEM_HEIGHT;
        // The handler takes the click itself, in the active state only.
        w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT | QKWIDGET_NO_CLICK;
        w->handler = FrontEndItemUpdate;
        w->draw = FrontEndItemDraw;
        w->activate = FrontEndItemActivate;
        w->user[ITEM_WORD_PAGE] = uint32_t(id);
        w->user[ITEM_WORD_INDEX] = uint32_t(i);
        // The items appear one after another: the first one stagger from now, the second two, and
        // so on.
        w->user[ITEM_WORD_APPEAR] = now + FRONTEND_ITEM_STAGGER * uint32_t(i + 1);
        w->user[ITEM_WORD_CLOSING] = 0;
        QKWidgetsLink(w, nullptr);
        w->focusFlags |= QKWIDGET_FOCUSABLE;
        page->items[i].widget = w;
    }
    // Links the items in a ring: of four, item 0 goes up to 3 and item 3 goes down to 0. Adding n
    // before the remainder keeps the index from going negative. A single item gets no links.
    if (n > 1)
        for (int32_t i = 0; i < n; i++) {
            Widget *w = page->items[i].widget;
            w->links[QKWIDGET_UP] = page->items[(i + n - 1) % n].widget;
            w->links[QKWIDGET_DOWN] = page->items[(i + 1) % n].widget;
        }
    // A focus index outside the page falls back to the first item, so -1 can stand for no
    // preference.
    if (n >= 1) QKWidgetsFocus(page->items[focus >= 0 && focus < n ? focus : 0].widget);
}

// Returns the widget's next state. Opening lasts until the item's appear time plus
// gMenuAppearDelay, active takes clicks and left or right presses, and closing ends
// FRONTEND_ITEM_CLOSE after its start time was noted.
uint32_t FrontEndItemUpdate(Widget *w, uint32_t hovered, uint32_t, uint32_t presses)
{
    const uint32_t now = Now();
    switch (w->state) {
    case QKWIDGET_OPENING:
        return now >= w->user[ITEM_WORD_APPEAR] + gMenuAppearDelay ? QKWIDGET_ACTIVE : QKWIDGET_OPENING;
    case QKWIDGET_ACTIVE: {
        if (w->user[ITEM_WORD_PAGE] == kProfileMenu) ArrangeProfileMenu();
        if (hovered && (presses & QKWIDGETS_BUTTON1)) {
            FrontEndItemActivate(w);
            // The action may have closed this very widget. Returning its state as it now stands
            // keeps the close; returning active would undo it.
            if (w->state != QKWIDGET_ACTIVE) return w->state;
        }
        const MenuItem *item = ItemOf(w);
        if (item && Focused(w) && HasArrows(item)) {
            QKWidgetsSyncInput();
            // The keys work through the arrow widgets' own action, so a key press and a click on
            // an arrow change the value in the same way.
            if (QKInputWasPressed(gQKCtlMenuLeft) && sExtras[kExtraLeft]) FrontEndArrowActivate(sExtras[kExtraLeft]);
            QKWidgetsSyncInput();
            if (QKInputWasPressed(gQKCtlMenuRight) && sExtras[kExtraRight])
                FrontEndArrowActivate(sExtras[kExtraRight]);
        }
        return QKWIDGET_ACTIVE;
    }
    case QKWIDGET_CLOSING:
        // Bit 0 marks that the start time is noted, so later updates do not move it. The unsigned
        // difference below stays right when the clock wraps.
        if (!(w->user[ITEM_WORD_CLOSING] & 1u)) {
            w->user[ITEM_WORD_CLOSING] |= 1u;
            w->user[ITEM_WORD_CLOSE_START] = now;
        }
        return now - w->user[ITEM_WORD_CLOSE_START] >= FRONTEND_ITEM_CLOSE ? QKWIDGET_FINISHED : QKWIDGET_CLOSING;
    default: return QKWIDGET_FINISHED;
    }
}

// Returns 0 while nothing is to be drawn. From the appear time the bar grows for 100 ms with the
// text invisible, then the text fades in over the next 100: at 50 ms half the bar and alpha 0, at
// 150 ms the whole bar and alpha 127. On closing the bar shrinks and alpha stays 255.
uint32_t FrontEndItemLook(const Widget *w, uint32_t now, float *bar, uint32_t *alpha)
{
    *bar = gMenuBarWidth;
    *alpha = 255;
    if (w->state == QKWIDGET_OPENING) {
        const uint32_t appear = w->user[ITEM_WORD_APPEAR];
        // The signed difference still tells before from after when the clock has wrapped.
        if (int32_t(now - appear) < 0) return 0;
        const float t = float(now - appear) / 100.0f;
        if (t <= 1.0f) {
            *bar = gMenuBarWidth * std::max(t, 0.0f);
            *alpha = 0;
        } else if (t <= 2.0f) {
            *alpha = uint32_t((t - 1.0f) * 255.0f);
        }
    } else if (w->state == QKWIDGET_CLOSING) {
        // If the handler has not yet noted the start, now stands in for it and the bar is drawn at
        // full width.
        const uint32_t start = (w->user[ITEM_WORD_CLOSING] & 1u) ? w->user[ITEM_WORD_CLOSE_START] : now;
        *bar = gMenuBarWidth * std::clamp(1.0f - float(now - start) / float(FRONTEND_ITEM_CLOSE), 0.0f, 1.0f);
    }
    return 1;
}

void FrontEndItemDraw(Widget *w, uint32_t, float, RenderList *list)
{
    // No item shows until the curtain has reached state 3.
    if (gFrontEndCurtainState < 3) return;
    const MenuItem *item = ItemOf(w);
    if (!item) return;
    int32_t ix = 0, iy = 0;
    QKWidgetsGetPosition(w, &ix, &iy);
    const float x = float(ix), y = float(iy);
    float bar = 0.0f;
    uint32_t alpha = 0;
    if (!FrontEndItemLook(w, Now(), &bar, &alpha)) return;
    if (w->state == QKWIDGET_ACTIVE && w->user[ITEM_WORD_PAGE] == kMasterclassPage) DrawMedal(item, x, y);

    const bool focused = Focused(w);
    const uint32_t colour = WithAlpha(focused ? 0x000000u : 0xFFFFFFu, alpha);
    if (focused && item->help)
        QKFontDrawText(LanguageText(item->help + uint32_t(item->value)), gMenuColumnX, gMenuHeaderHeight - 18,
                       0xFFFFFFFFu, 0, list, 0);

    const int32_t barEnd = ix + int32_t(bar);
    // The text is cut to the bar and fades out over the 32 beyond its end, the same width as the
    // gradient tail drawn below; growing or shrinking the bar therefore uncovers or hides the text
    // with it.
    QKFontSetClip(ix, ix, barEnd, barEnd + 32, 0, 0, 0, 0);
    int32_t tx = ix + 2;
    if (item->caption) {
        const char *caption = LanguageText(item->caption);
        QKFontDrawText(caption, tx, iy - 2, WithAlpha(0x808080u, alpha), 1, list, 0);
        int32_t width = 0, height = 0;
        QKFontMeasureText(caption, &width, &height, 1);
        // The value starts 2 after the measured end of the caption.
        tx += width + 2;
    }
    char text[256];
    MenuItemValueText(item, text, sizeof text);
    const uint32_t shown = item->text + uint32_t(item->value);
    int32_t number = 0;
    uint32_t percent = 0;
    // An item shown as a number has no text id to compare, so it cannot be taken for one of the
    // two greyed texts by chance.
    const bool isText = !MenuItemNumber(item, &number, &percent);
    // Grey follows the same free-disk answer that makes the new-profile link unfocusable, so looks
    // and behaviour agree.
    const bool grey = isText && (shown == kTextAlwaysGrey || (shown == kTextNewProfile && gFrontEndFreeDiskKB() < 0));
    QKFontDrawText(text, tx, iy - 2, grey ? WithAlpha(0x808080u, alpha) : colour, 1, list, 0);
    // The clip is shared by later text, so it is cleared as soon as this item's text is drawn.
    QKFontSetClip(0, 0, 0, 0, 0, 0, 0, 0);

    // The bar follows the text because earlier draws in a list lie on top; drawn first, this
    // opaque bar would hide it.
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND;
    r.list = list;
    r.x = x;
    r.y = y;
    r.width = bar;
    r.height = float(FRONTEND_ITEM_HEIGHT);
    r.colour = focused ? 0xFFFFFFFFu : 0xFF000000u;
    r.blendMode = 2;
    QK2DDrawRect(&r);
    // Reuses the bar's record: the tail starts where the bar ends and runs from its colour to
    // fully transparent.
    r.flags = QK2D_RECT_BLEND | QK2D_RECT_GRADIENT;
    r.x = x + bar;
    r.width = 32.0f;
    r.colour2 = 0;
    QK2DDrawRect(&r);
}

void FrontEndHighlightMoved(QKEventRecord *record)
{
    const auto *highlight = reinterpret_cast<const QKWidgetsHighlightRecord *>(record);
    Widget *w = highlight->widget;
    // Moving the highlight counts as activity on these two pages, so their idle time starts again.
    if (gMenuPageId == 0 || gMenuPageId == 68) QKTimerStart(&gFrontEndIdleTimer);
    // The old item's extras must go before new ones are stored, or their pointers would be
    // overwritten and they would stay on screen.
    CloseExtras();
    // Null for a widget that is no menu item, such as a key; then no item is highlighted and no
    // extras are made.
    if (MenuItem *item = FrontEndWidgetItem(w)) {
        sHighlighted = item;
        if (HasArrows(item)) {
            sExtras[kExtraLeft] = Arrow(w, -16);
            sExtras[kExtraRight] = Arrow(w, int32_t(gMenuItemWidth));
        }
        if (item->caption == kCaptionDriver)
            sExtras[kExtraDriver] = Preview(w, FrontEndDriverPreviewUpdate, FrontEndDriverPreviewDraw);
        else if (item->caption == kCaptionTrack)
            sExtras[kExtraTrack] = Preview(w, FrontEndTrackPreviewUpdate, FrontEndTrackPreviewDraw);
    }
    if (w && w->handler == FrontEndKeyUpdate) gKeyboardFocusKey = int32_t(w->user[0]);
}

void FrontEndNoAction(Widget *) {}

// For widgets with nothing to animate: active straight away, finished as soon as they are closing.
uint32_t FrontEndStaticHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    return widget->state <= QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_FINISHED;
}

// ------------------------------------------------------------- scene

void FrontEndLoadLogos()
{
    LoadModel("Season\\2002\\m1\\OVX_Logo.mtm", 512, gFrontEndLogoModel, gFrontEndLogoFrame, gFrontEndLogoInstance,
              sLogoFile);
    LoadModel("Season\\2002\\m1\\USFlag.mtm", 0, gFrontEndFlagModel, gFrontEndFlagFrame, gFrontEndFlagInstance,
              sFlagFile);
}

void FrontEndFreeLogos()
{
    FreeModel(gFrontEndFlagModel, gFrontEndFlagFrame, gFrontEndFlagInstance, sFlagFile);
    FreeModel(gFrontEndLogoModel, gFrontEndLogoFrame, gFrontEndLogoInstance, sLogoFile);
}

void FrontEndLayoutScene()
{
    const float W = float(gQKScreenWidth), H = float(gQKScreenHeight);
    float width = 0.0f, height = 0.0f;
    // Until the logo can be measured, the box keeps its last width and height, 0 at the start, and
    // only its edges are worked out again. gLogoModelHeight comes from FrontEndResizeScene, so
    // that has to have run with the model loaded.
    if (LogoLoaded(&width, &height) && gLogoModelHeight > 0.0f) {
        gLogoBoxHeight = 0.8f * (H - 40.0f);
        // The distance at which the model's height fills the box. On a 480 high screen the box is
        // 0.8 * 440 = 352; a model 176 high gives 176 / 352 * 480 = 240 and a scale of 240 / 240 =
        // 1. A model 220 wide then makes the box 440 wide.
        gLogoCentreDistance = gLogoModelHeight / gLogoBoxHeight * H;
        gLogoScale = gLogoCentreDistance / (H / 2.0f);
        gLogoBoxWidth = width * gLogoBoxHeight / gLogoModelHeight;
    }
    // Leaves 20 at the top and bottom and a tenth of the rest as margin: at 480 high the box runs
    // from 64 to 416, and with a width of 440 on a 640 screen from 100 to 540.
    gLogoBoxTop = (H - 40.0f) * 0.1f + 20.0f;
    gLogoBoxBottom = gLogoBoxTop + gLogoBoxHeight;
    gLogoBoxLeft = (W - gLogoBoxWidth) / 2.0f;
    gLogoBoxRight = gLogoBoxLeft + gLogoBoxWidth;
}

void FrontEndResizeScene()
{
    const float H = float(gQKScreenHeight);
    float width = 0.0f, height = 0.0f;
    // The height is stored before the layout below, which needs it. The title distance follows the
    // box's rule with 21 in place of the box height: a model 21 high on a 480 screen gives
    // distance 480 and scale 2.
    if (LogoLoaded(&width, &height)) {
        gLogoModelHeight = height;
        gLogoTitleDistance = H * gLogoModelHeight / 21.0f;
        gLogoTitleScale = gLogoTitleDistance / (H / 2.0f);
    }
    // Runs even without a logo, so that the edges follow a change of screen size.
    FrontEndLayoutScene();
}
