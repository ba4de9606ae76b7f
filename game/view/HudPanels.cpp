/*
 * Turns a numbered layout into the instruments shown on one view, then runs them.
 * HudPanelsApplyLayout walks the id list of each slot, finds every id in gHudPanelTypes, works out
 * pixel positions and calls the create callbacks; HudPanelsUpdate and HudPanelsDraw later go
 * through the same placed list for the viewed car. A set must pass through HudPanelSetInit first,
 * because applying a layout begins by destroying the panels the set already counts. The panels
 * draw from the shared, reference-counted "GlobTex" set, so HudPanelsInit has to run before
 * anything is drawn. The replay command, the inset view and the overlay anchors are file-wide
 * state, not part of a set.
 */
#include "game/view/HudPanels.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKSoundInstance.h"
#include "game/shell/Language.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackMap.h"
#include "game/track/TrackStubs.h"
#include "game/view/Hud.h"
#include "game/view/HudStubs.h"
#include "game/view/Instruments.h"

#include <algorithm>

HudOverlayAnchor gHudOverlayAnchors[HUD_OVERLAY_ANCHORS] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
uint32_t gHudReplayCollapsed = 0;
// A button number posted here is consumed by the next HudPanelDrawReplayControls; 0 means none.
uint32_t gHudReplayCommand = 0;

namespace {

int32_t gGlobTex = -1;
uint32_t gGlobTexRefs = 0;
uint32_t gReplayHighlight = 0;
uint32_t gReplayHighlightEnd = 0;
View *gInsetView = nullptr;

void Empty() {}
void EmptyCreate(int32_t, int32_t) {}
void EmptyUpdate(QKObjectHandle, QKGameObject *, CarRecord *) {}
void EmptyDraw(int32_t, int32_t, QKObjectHandle, QKGameObject *, CarRecord *, uint32_t) {}

void TrackMapUpdate(QKObjectHandle car, QKGameObject *, CarRecord *)
{
    TrackMapPanelUpdate(car);
}

// Grey unless the acting bit is set in flags2; then red while bit 0x80 of time is clear and grey
// while it is set, so it flashes with 128 units of each.
uint32_t AssistColour(uint32_t flags2, uint32_t acting, uint32_t time)
{
    return (flags2 & acting) && !(time & 0x80u) ? 0xFFFF4040u : 0xFF808080u;
}

// Shared by both assist panels. spX and absX move the right-hand text of each line to suit the
// font: 36 and 32 with font 3, 28 and 26 with font 1. The font style is global, so it is put back
// at the end.
void DrawAssists(int32_t x, int32_t y, QKObjectHandle car, uint32_t time, int32_t font, int32_t spX, int32_t absX)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    RenderList *list = &gRenderLists[16];
    QKFontSetStyle(1, 2, 1.0f, 0);
    if (v->flags & 0x8u) HudText("ST", x, y, 0x40400000u, font, 0, list);
    if (v->flags & 0x4u) HudText("SP", x + spX, y, AssistColour(v->flags2, 0x200u, time), font, 0, list);
    if (v->tractionControl > 0.0f) HudText("TC", x, y + 20, AssistColour(v->flags2, 0x80u, time), font, 0, list);
    if (v->flags & 0x800000u) HudText("ABS", x + absX, y + 20, AssistColour(v->flags2, 0x100u, time), font, 0, list);
    QKFontSetStyle(0, 2, 1.0f, 0);
}

void HudPanelDrawAssists(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t time)
{
    DrawAssists(x, y, car, time, 3, 36, 32);
}

void HudPanelDrawAssistsSmall(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t time)
{
    DrawAssists(x, y, car, time, 1, 28, 26);
}

void HudPanelDrawRaceFlags(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    int32_t flags[8];
    // The clamp keeps the loop inside the eight-entry array whatever count comes back. Icons run
    // leftwards in steps of 32: x + 72, x + 40, x + 8 and so on.
    const int32_t n = std::clamp(RaceFlagsList(v->index, flags), 0, 8);
    for (int32_t i = 0; i < n; i++) RaceFlagsNull(flags[i], x + 72 - 32 * i, y);
}

void HudPanelDrawBlinkText(int32_t x, int32_t y, QKObjectHandle, QKGameObject *, CarRecord *, uint32_t)
{
    // Bit 0x200 of the clock gives 512 ms hidden, then 512 ms shown.
    if (!(gSystemWorld.clock.current & 0x200u)) return;
    QKFontSetStyle(1, 2, 1.0f, 0);
    HudText(LanguageText(473), x + 54, y, 0xFFDCDCDCu, 1, QKFONT_ALIGN_RIGHT);
    QKFontSetStyle(0, 2, 1.0f, 0);
}

// The slot number is checked before it indexes gDriverSlots, so -1 (nobody viewed) gives
// QK_NO_OBJECT, which callers must test for.
QKObjectHandle ViewedCar()
{
    if (gViewedDriver < 0 || gViewedDriver >= int32_t(GAMECONTROL_SLOTS)) return QK_NO_OBJECT;
    return gDriverSlots[gViewedDriver].carObject;
}

// The camera follows the car viewed at the moment of creation; a later change of viewed car does
// not move it until the panel is created again.
void HudPanelCreateInset(int32_t x, int32_t y)
{
    gInsetView = ViewCreate(VIEW_FLAGS_INSET, nullptr, VIEW_BUCKETS, x, y, 300, 100);
    if (gInsetView) ViewAttachCamera(gInsetView, ViewedCar(), 11);
}

void HudPanelDestroyInset()
{
    if (gInsetView) {
        // The camera goes first, while the view that holds it still exists.
        ViewDestroyCamera(gInsetView);
        ViewFree(gInsetView);
    }
    gInsetView = nullptr;
}

// The car comes from the current view, so HudSetCurrentView must have run before this;
// HudPanelsApplyLayout does that ahead of its create calls. Car index 2 fills record 2, while
// index 5 fills record 0 with car -1. The overlay is laid out again because its anchor has moved.
void HudPanelCreateOverlayAnchor(int32_t x, int32_t y)
{
    const HudCarValues *target = HudStubCar(HudViewTargetCar());
    // Only the four anchor records exist: a car without a slot (-1) or
    // beyond them uses record 0.
    HudOverlayAnchor *anchor = &gHudOverlayAnchors[0];
    if (target && target->index >= 0 && target->index < int32_t(HUD_OVERLAY_ANCHORS)) {
        anchor = &gHudOverlayAnchors[target->index];
        anchor->car = target->index;
    } else {
        anchor->car = -1;
    }
    anchor->x = x, anchor->y = y;
    HudOverlayLayout();
}

void ReplayPiece(int32_t x, int32_t y, int32_t u, int32_t v, int32_t w, int32_t h)
{
    HudSprite(gGlobTex, 24, x, y, u, v, w, h, 0xFFFFFFFFu, &gRenderLists[11]);
}

// The 8 x 8 symbol sits in the middle of a 16 x 16 surround, hence the offset of 4. The lit button
// takes its surround from v 27 instead of 10 and shifts one pixel right and down, as if pressed.
void HudDrawReplayButton(int32_t x, int32_t y, uint32_t k, int32_t u, int32_t v)
{
    const bool lit = k == gReplayHighlight;
    const int32_t d = lit ? 1 : 0;
    ReplayPiece(x + d, y + d, u, v, 8, 8);
    ReplayPiece(x - 4 + d, y - 4 + d, 0, lit ? 27 : 10, 16, 16);
}

void HudPanelDrawReplayControls(int32_t x, int32_t y, QKObjectHandle, QKGameObject *, CarRecord *, uint32_t)
{
    if (gHudReplayCollapsed) {
        ReplayPiece(x + 6, y + 7, 13, 0, 12, 9);
        // A command posted while collapsed is dropped, so it does not light a button when the
        // panel opens again.
        gHudReplayCommand = 0;
        gReplayHighlight = 0;
        return;
    }
    // The panel takes a posted command and lights it for one 25 ms window
    // of the system world's clock.
    if (gHudReplayCommand) {
        gReplayHighlight = gHudReplayCommand;
        gReplayHighlightEnd = gSystemWorld.clock.time + 25;
        gHudReplayCommand = 0;
    } else if (gReplayHighlight && int32_t(gSystemWorld.clock.current - gReplayHighlightEnd) > 0) {
        // The signed difference keeps this test right when the unsigned clock wraps past zero.
        gReplayHighlight = 0;
    }
    // Columns are the command number, the x and y offset in the panel, and the texture u and v.
    // Command 0 is the larger 25 x 16 piece; it has no lit form, since 0 also stands for no
    // highlight.
    static const int32_t kButtons[12][5] = {
        {3, 56, 8, 16, 112},  {4, 135, 8, 0, 96},  {1, 105, 8, 8, 96}, {2, 86, 8, 0, 112},
        {11, 116, 42, 16, 72}, {0, 66, 38, 0, 44}, {10, 166, 19, 0, 72}, {9, 166, 35, 8, 72},
        {6, 150, 35, 0, 64},  {5, 182, 35, 8, 64}, {8, 19, 31, 8, 80},  {7, 36, 31, 0, 80},
    };
    for (const auto &b : kButtons) {
        if (b[0] == 0)
            ReplayPiece(x + b[1], y + b[2], b[3], b[4], 25, 16);
        else
            HudDrawReplayButton(x + b[1], y + b[2], uint32_t(b[0]), b[3], b[4]);
    }
    // The background comes as two 100-pixel halves stored one above the other in the texture. It
    // is pushed after the buttons because a list draws its last entry first.
    ReplayPiece(x, y, 28, 64, 100, 64);
    ReplayPiece(x + 100, y, 28, 0, 100, 64);
}

}  // namespace

// Columns are id, reserved, create, destroy, update, draw, width and height. Ids are not indexes
// (id 11 sits at index 7), so look them up with FindType. A null callback is skipped; id 11 has no
// draw because it just records an anchor. Id 0 cannot be used, as it ends the slot lists.
HudPanelType gHudPanelTypes[HUD_PANEL_TYPES] = {
    {1, 0, nullptr, nullptr, TrackMapUpdate, EmptyDraw, 128, 128},
    {2, 0, nullptr, nullptr, nullptr, EmptyDraw, 128, 128},
    {3, 0, nullptr, nullptr, nullptr, EmptyDraw, 128, 128},
    {4, 0, nullptr, nullptr, nullptr, EmptyDraw, 128, 128},
    {16, 0, nullptr, nullptr, nullptr, EmptyDraw, 128, 128},
    {17, 0, EmptyCreate, Empty, EmptyUpdate, HudPanelDrawAssists, 70, 44},
    {22, 0, EmptyCreate, Empty, EmptyUpdate, HudPanelDrawAssistsSmall, 70, 40},
    {11, 0, HudPanelCreateOverlayAnchor, Empty, EmptyUpdate, nullptr, 128, 64},
    {12, 0, nullptr, nullptr, nullptr, HudPanelDrawRaceFlags, 200, 96},
    {10, 0, nullptr, nullptr, nullptr, HudPanelDrawBlinkText, 64, 64},
    {13, 0, nullptr, nullptr, nullptr, HudPanelDrawDash, 127, 86},
    {14, 0, nullptr, nullptr, nullptr, HudPanelDrawTyres, 44, 85},
    {19, 0, HudPanelCreateInset, HudPanelDestroyInset, EmptyUpdate, EmptyDraw, 300, 100},
    {15, 0, nullptr, nullptr, nullptr, EmptyDraw, 150, 128},
    {20, 0, nullptr, nullptr, nullptr, HudPanelDrawGauge, 116, 54},
    {21, 0, nullptr, nullptr, nullptr, HudPanelDrawGauge, 116, 54},
    {23, 0, nullptr, nullptr, nullptr, HudPanelDrawReplayControls, 300, 64},
    {24, 0, nullptr, nullptr, nullptr, HudPanelDrawBadge, 70, 34},
};

// Each list has one entry more than the editable ids, leaving room for the 0 that ends it.
uint32_t gHudEditableIds[HUD_SLOTS][HUD_EDITABLE_IDS + 1] = {};

namespace {

uint32_t kList11[] = {11, 0};
uint32_t kList14[] = {14, 0};
uint32_t kList24and13[] = {24, 13, 0};
uint32_t kList24and20[] = {24, 20, 0};
uint32_t kList10[] = {10, 0};
uint32_t kList23[] = {23, 0};
uint32_t kEmptyLists[4][1] = {{0}, {0}, {0}, {0}};

}  // namespace

HudLayout gHudLayouts[HUD_LAYOUTS] = {};

namespace {

void SetLists()
{
    for (uint32_t s = 0; s < HUD_SLOTS; s++) gHudLayouts[0].slots[s].ids = gHudEditableIds[s];
    // Layouts 1 to 3 share their lists and differ in slot 7 alone, where layout 3 places panel 20
    // instead of 13. Changing a shared list changes each layout that points to it.
    for (int32_t n = 1; n <= 3; n++) {
        gHudLayouts[n].slots[0].ids = kList11;
        gHudLayouts[n].slots[2].ids = kList14;
        gHudLayouts[n].slots[7].ids = n == 3 ? kList24and20 : kList24and13;
    }
    HudLayout &demo = gHudLayouts[4];
    demo.slots[0].ids = kEmptyLists[0];
    demo.slots[1].ids = kList10;
    demo.slots[2].ids = kList23;
    demo.slots[3].ids = kEmptyLists[1];
    demo.slots[7].ids = kEmptyLists[2];
    gHudLayouts[5].slots[0].ids = kList11;
    gHudLayouts[6].slots[0].ids = kEmptyLists[3];
}

void RecountLayouts()
{
    SetLists();
    for (HudLayout &layout : gHudLayouts)
        for (uint32_t s = 0; s < HUD_SLOTS; s++) {
            // The counts are cached here, so a list edited later needs its count refreshed before
            // the layout is applied.
            HudLayoutSlot &slot = layout.slots[s];
            slot.count = 0;
            // Layout 0's lists keep their end mark.
            const uint32_t limit = &layout == &gHudLayouts[0] ? HUD_EDITABLE_IDS : UINT32_MAX;
            if (slot.ids)
                while (slot.count < limit && slot.ids[slot.count]) slot.count++;
            // Slots 0 to 3 are rows and 4 to 7 are columns; odd slots are on the right.
            // HudPanelsApplyLayout tests the steps just for being non-zero, not for their sign.
            if (s < 4)
                slot.xStep = s % 2 == 0 ? 1 : -1, slot.yStep = 0;
            else
                slot.xStep = 0, slot.yStep = s < 6 ? 1 : -1;
        }
}

// The layouts are usable from the start; HudPanelsInit recounts them again.
const bool kLayoutsCounted = (RecountLayouts(), true);

int32_t FindType(uint32_t id)
{
    for (uint32_t i = 0; i < HUD_PANEL_TYPES; i++)
        if (gHudPanelTypes[i].id == id) return int32_t(i);
    return -1;
}

// The stored index is a shortcut checked against the id; if the table has been rearranged, the
// index is looked up again and saved. Null means the id is no longer in the table.
const HudPanelType *PlacedType(HudPlacedPanel *p)
{
    if (p->type >= HUD_PANEL_TYPES || gHudPanelTypes[p->type].id != p->id) {
        const int32_t found = FindType(p->id);
        if (found < 0) return nullptr;
        p->type = uint32_t(found);
    }
    return &gHudPanelTypes[p->type];
}

}  // namespace

int32_t HudGlobTex()
{
    return gGlobTex;
}

// The count rises even when the open fails, so each acquire still pairs with one release. A failed
// open is not tried again until the count has gone back to 0.
void HudGlobTexAcquire(uint32_t id)
{
    if (gGlobTexRefs++ == 0) gGlobTex = QKTexFileOpen("GlobTex");
    TextureInfo info = {};
    if (gGlobTex >= 0) QKTexFileUseTexture(gGlobTex, int32_t(id), &info);
}

void HudGlobTexRelease(uint32_t id)
{
    if (gGlobTexRefs == 0) return;
    // The texture must be given back before the last reference closes its set.
    if (gGlobTex >= 0) QKTexFileReleaseTexture(gGlobTex, int32_t(id));
    if (--gGlobTexRefs == 0) {
        if (gGlobTex >= 0) QKTexFileClose(gGlobTex);
        gGlobTex = -1;
    }
}

void HudPanelsInit()
{
    HudGlobTexAcquire(9);
    HudGlobTexAcquire(24);
    RecountLayouts();
}

void HudPanelsShutdown()
{
    HudGlobTexRelease(24);
    HudGlobTexRelease(9);
}

void HudPanelSetInit(HudPanelSet *set, int32_t view)
{
    *set = {};
    set->layout = -1;
    set->view = int16_t(view);
}

int32_t HudPanelsGetLayout(const HudPanelSet *set)
{
    return set->layout;
}

void HudPanelsApplyLayout(HudPanelSet *set, int32_t n)
{
    // Layout 0 is applied again even when already current, because its lists can have been edited
    // since.
    if (n == set->layout && n != 0) return;
    set->layout = n;
    // The old panels are destroyed before the count is cleared, since the count is what finds
    // them.
    for (uint32_t i = 0; i < set->count; i++)
        if (const HudPanelType *t = PlacedType(&set->panels[i]); t && t->destroy) t->destroy();
    set->count = 0;
    if (n < 0 || n >= int32_t(HUD_LAYOUTS)) return;
    View *view = ViewGet(set->view);
    if (!view) return;
    HudSetCurrentView(view);
    // A view margin of 20 or less becomes 20; a wider one becomes 12.
    for (int32_t e = 0; e < 4; e++) set->margin[e] = ViewGetMargin(view, e) <= 20 ? 20 : 12;
    int32_t viewX = 0, viewY = 0, W = 0, H = 0;
    ViewGetRect(view, &viewX, &viewY, &W, &H);
    const HudLayout &layout = gHudLayouts[n];
    // A holds each slot's height and B the width of each row. Later slots are positioned from the
    // sizes of earlier ones.
    int32_t A[HUD_SLOTS] = {}, B[HUD_SLOTS] = {};
    bool full = false;
    for (uint32_t s = 0; s < HUD_SLOTS; s++) {
        const HudLayoutSlot &slot = layout.slots[s];
        const uint32_t start = set->count;
        int32_t runX = 0, runY = 0, first = 0;
        bool enlarge = false, inset = false;
        for (uint32_t i = 0; slot.ids && i < slot.count && !full; i++) {
            const uint32_t id = slot.ids[i];
            const int32_t type = FindType(id);
            if (type < 0) continue;
            if (set->count == HUD_SET_PANELS) {
                QKDebugPrint("HUD layout %d: only %u panels fit a view\n", n, uint32_t(HUD_SET_PANELS));
                full = true;
                break;
            }
            // Id 4 directly followed by id 3 forms a pair: 4 reserves 70 x 64 more pixels, and 3
            // is laid over it at that offset, taking no space itself. In slot 0, panel 4 takes 128
            // + 10 + 70 = 208 pixels of width.
            if (id == 4 && i + 1 < slot.count && slot.ids[i + 1] == 3)
                enlarge = true, inset = false;
            else if (id == 3 && enlarge)
                inset = true, enlarge = false;
            else
                enlarge = inset = false;
            HudPlacedPanel &p = set->panels[set->count];
            p = {id, uint32_t(type), runX, runY};
            const HudPanelType &t = gHudPanelTypes[type];
            int32_t w = int32_t(t.width) + (slot.xStep ? 10 : 0), h = int32_t(t.height) + 10;
            if (enlarge) w += 70, h += 64;
            if (inset) {
                if (set->count > 0) p.x = set->panels[set->count - 1].x + 70, p.y = set->panels[set->count - 1].y + 64;
                w = h = 0;
            }
            // Right-hand columns line up on their right edge, so each panel moves left by its own
            // width.
            if (s >= 4 && s % 2 == 1) p.x -= w;
            // Bottom rows line up on their lower edge. Panel 14 is 85 high, h is 95, and 10 - 95
            // lifts it by exactly 85.
            if (s == 2 || s == 3) p.y += 10 - h;
            if (first == 0) first = h;
            if (slot.xStep) runX += w, B[s] += w, A[s] = std::max(A[s], h);
            if (slot.yStep) runY += h, A[s] += h;
            set->count++;
        }
        // The gap after the last panel is not part of the slot.
        if (slot.xStep && B[s] > 0) B[s] -= 10;
        if (slot.yStep && A[s] > 0) A[s] -= 10;
        const int32_t left = set->margin[0], right = set->margin[1], top = set->margin[2], bottom = set->margin[3];
        int32_t x0 = s % 2 == 0 ? left : W - right - ((s == 1 || s == 3) ? B[s] : 0);
        int32_t y0 = 0;
        // Columns start clear of the row in their corner, so this relies on slots 0 to 3 being
        // measured first. For layout 1 on a 640 x 480 view with margins of 20, slot 7 is 34 + 10 +
        // 86 = 130 high and starts at 480 - 20 - 130 = 330.
        switch (s) {
        case 0: case 1: y0 = top; break;
        case 2: case 3: y0 = H - bottom; break;
        case 4: y0 = top + A[0]; break;
        case 5: y0 = top + A[1]; break;
        case 6: y0 = H - bottom - A[2] - first; break;
        default: y0 = H - bottom - A[3] - A[7]; break;
        }
        x0 += viewX, y0 += viewY;
        for (uint32_t i = start; i < set->count; i++) {
            HudPlacedPanel &p = set->panels[i];
            p.x += x0, p.y += y0;
            // Create runs once the position is final, because it receives screen pixels.
            if (gHudPanelTypes[p.type].create) gHudPanelTypes[p.type].create(p.x, p.y);
        }
    }
}

// Clearing the layout number gets past the early return for an unchanged layout; the count stays,
// so the old panels are still destroyed.
void HudPanelsReapply(HudPanelSet *set)
{
    const int32_t layout = set->layout;
    set->layout = -1;
    HudPanelsApplyLayout(set, layout);
}

void HudPanelsUpdate(HudPanelSet *set)
{
    const QKObjectHandle car = ViewedCar();
    if (car == QK_NO_OBJECT || !HudStubCar(car)) return;
    // The object and record arguments are null here and in HudPanelsDraw, so callbacks must work
    // from the car handle.
    for (uint32_t i = 0; i < set->count; i++)
        if (const HudPanelType *t = PlacedType(&set->panels[i]); t && t->update) t->update(car, nullptr, nullptr);
}

void HudPanelsDraw(HudPanelSet *set, uint32_t time)
{
    if (!gGameOptionsHud || gHideHud || gInRaceMenuOpen) return;
    const QKObjectHandle car = ViewedCar();
    if (car == QK_NO_OBJECT || !HudStubCar(car)) return;
    for (uint32_t i = 0; i < set->count; i++) {
        HudPlacedPanel &p = set->panels[i];
        if (const HudPanelType *t = PlacedType(&p); t && t->draw) t->draw(p.x, p.y, car, nullptr, nullptr, time);
    }
}

void GameSoundPlay(uint32_t n)
{
    // The instance keeps the block for its life: not the caller's stack.
    static const SoundParams kParams = {0, 3, 0, nullptr};
    QKSoundPlay(QK_NO_OBJECT, gGlobalSoundBank, n, &kParams);
}
