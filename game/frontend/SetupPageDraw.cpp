// Drawing of the car set-up page: a small kit of sprite panels cut from
// "GlobTex" texture 42, shadowed text, bar frames, value bars and angle
// markers (shared with the pit menu), the page's draw hooks and the
// wrapping of the groups' descriptions.
#include "game/frontend/SetupPage.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKSysWindow.h"
#include "game/cars/CarData.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"

#include <cstdio>
#include <cstring>

// Draws the set-up page by queueing sprites, lines, rectangles and text whenever a widget's draw
// hook runs. The hooks ask QKWidgetsGetPosition where to draw, tiles read gPlayerSetup and cells
// read gSetupEditCopy, and shared helpers turn a setting into a bar fraction, an angle or a text.
// Panel pieces go to render list 9 and the rest to list 10, and the hooks queue text before the
// box it stands on. Highlighted buttons, tiles and cells also write gFrontEndHelpText, so drawing
// has an effect beyond the picture. SetupWrapItemNames must run before the editor can show a
// group's description.
const char *gSetupItemNames[SETUP_GROUPS] = {};
// Set together with gSetupItemNames: the count is what tells a reader where a group's run of
// strings ends.
uint32_t gSetupItemLines[SETUP_GROUPS] = {};

namespace {

// Colours carry alpha in the top byte, so the shadow is black at about half strength (0x80 of
// 0xFF).
const uint32_t kBlack = 0xFF000000u, kShadow = 0x80000000u, kWhite = 0xFFFFFFFFu;
const uint32_t kTileLit = 0xC891BCE7u, kTileDim = 0xC8919599u;
const int32_t kGlobTexPanels = 42;
// Has to fit the editor's right-hand panel, which is 229 wide; 220 leaves about 4 pixels free on
// each side of centred text.
const int32_t kWrapWidth = 220;

// The descriptions are wrapped in copies of their language texts.
char sItemText[SETUP_GROUPS][1024];

// A source rectangle in the panel texture, in texels.
struct Piece { int32_t x, y, w, h; };

RenderList *List(uint32_t n) { return &gRenderLists[n]; }

// w and h are the wanted size on screen; the scale is that size over the source size, so a piece 1
// wide drawn 106 wide gets scaleX 106. The scale is meant for callers that pass kStretch, and the
// others pass the piece's own size. Callers that pass colour 0 leave QK2D_SPRITE_COLOUR out of the
// flags.
void DrawPiece(const Piece &p, float x, float y, uint32_t flags, uint32_t colour, float w, float h, RenderList *list)
{
    if (gGlobTexLibrary < 0) return;   // the front end's textures are not taken
    Sprite s = {};
    s.flags = flags;
    s.library = gGlobTexLibrary;
    s.textureId = uint32_t(kGlobTexPanels);
    s.list = list;
    s.x = x, s.y = y;
    s.colour = colour;
    s.blendMode = 2;
    s.sourceX = p.x, s.sourceY = p.y, s.sourceWidth = p.w, s.sourceHeight = p.h;
    // A piece of zero width or height keeps scale 1 instead of dividing by zero.
    s.scaleX = p.w ? w / float(p.w) : 1.0f;
    s.scaleY = p.h ? h / float(p.h) : 1.0f;
    QK2DDrawSprite(&s);
}

// Sprite flags: 24 a source piece, 25 with colour; 26 and 27 stretched.
const uint32_t kPiece = QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
const uint32_t kStretch = kPiece | QK2D_SPRITE_SCALE;

void Line(uint32_t colour, float x0, float y0, float x1, float y1, RenderList *list)
{
    Line2D l = {};
    l.flags = QK2D_LINE_SINGLE | QK2D_LINE_BLEND;
    l.list = list;
    l.colour = colour;
    l.blendMode = 2;
    l.start = {x0, y0, 0.0f, 1.0f};
    l.end = {x1, y1, 0.0f, 1.0f};
    QK2DDrawLine(&l);
}

void Fill(uint32_t colour, float x, float y, float w, float h, RenderList *list)
{
    // An empty bar queues nothing: SetupDrawBox with fraction 0 comes through here with a width of
    // 0.
    if (w <= 0.0f || h <= 0.0f) return;
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND;
    r.list = list;
    r.x = x, r.y = y, r.width = w, r.height = h;
    r.colour = colour;
    r.blendMode = 2;
    QK2DDrawRect(&r);
}

// The look of one button: tints of the shared plate at rest and highlighted, the icon with its
// tint at rest, the icon's offset inside the 20 x 16 plate, and the help text's id.
struct ButtonLook {
    uint32_t plate, plateLit;
    Piece icon;
    uint32_t iconColour;
    int32_t dx, dy;
    uint32_t help;
};
// Indexed by the button's SETUP_WORD_INDEX, so the order here must match the order in which the
// buttons are numbered.
const ButtonLook kButtons[SETUP_BUTTONS] = {
    {0xFF3AA254u, 0xFF34DA82u, {15, 51, 17, 13}, 0xFF48B860u, 1, 1, 157},
    {0xFFC82528u, 0xFFFC2F32u, {33, 0, 18, 14}, 0xFFEE3437u, 1, 1, 158},
    {0xFF115397u, 0xFF1A7DE4u, {52, 0, 12, 13}, 0xFF269BFFu, 4, 2, 160},
    {0xFF3AA254u, 0xFF34DA82u, {0, 26, 14, 12}, 0xFF48B860u, 3, 2, 161},
    {0xFF115397u, 0xFF1A7DE4u, {0, 52, 12, 13}, 0xFF269BFFu, 4, 2, 765},
};
// Indexed by group; groups 5 and 6 share one icon, which their tiles repeat at each wheel's
// marker.
const Piece kGroupIcons[SETUP_GROUPS] = {{42, 23, 9, 9},  {53, 23, 11, 13}, {58, 37, 6, 18}, {42, 15, 22, 7},
                                         {45, 43, 12, 21}, {59, 55, 5, 9},  {59, 55, 5, 9},  {10, 17, 18, 7}};

// Turns a missing text into an empty string, so results can go straight to the font calls and to a
// "%s" format.
const char *Text(uint32_t id)
{
    const char *t = LanguageText(id);
    return t ? t : "";
}

// The wing angle in whole degrees; "-0" shows as "0".
void WingText(char *out, size_t size, float angle)
{
    std::snprintf(out, size, "%.0f\xB0", double(angle));
    // Rounding keeps the sign: an angle of -0.3 prints as "-0" and is rewritten here.
    if (std::strcmp(out, "-0\xB0") == 0) std::snprintf(out, size, "0\xB0");
}

// Wing 0 is the front and any other number the rear. The result depends on the scales of the
// current track, so the same setting can show another angle elsewhere.
float WingAngle(const CarSetup &s, uint32_t wing)
{
    return wing == 0 ? s.v[32] * gWingFrontScale + float(gWingFrontOffset)
                     : s.v[33] * gWingRearScale + float(gWingRearOffset);
}

// A bar: its frame in shadow and black, filled 7 high in the colour.
void Bar(uint32_t colour, int32_t x, int32_t y, int32_t length, float fill)
{
    SetupDrawBarFrame(kShadow, x + 1, y + 1, length);
    SetupDrawBarFrame(kBlack, x, y, length);
    // fill is in pixels, not a fraction as in SetupDrawBox. Callers scale by length - 3 to stay
    // inside the frame: 29 for a bar of 32, 61 for one of 64.
    if (fill > 0.0f) Fill(colour, float(x + 1), float(y + 1), fill, 7.0f, List(10));
}

float Clamp01(float f) { return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f; }

// The fraction a wheel cell's bar shows.
float WheelFraction(const CarSetup &s, int32_t group, uint32_t w, uint32_t second)
{
    // Each wheel owns eight consecutive values, so wheel 2 starts at v[16] and the four wheels
    // take v[0] to v[31]; the wings follow at 32 and 33 and the gears from 36.
    const uint32_t b = 8 * w;
    switch (group) {
    // Pressures from 20 to 50 PSI span the bar: 35 gives (35 - 20) / 30 = 0.5, and values outside
    // the range show an empty or a full bar.
    case 0: return Clamp01((s.v[b + 4] - 20.0f) / 30.0f);
    case 1: return Clamp01(s.v[b]);
    case 2: return Clamp01(s.v[b + (second ? 3 : 2)]);
    // The value is in metres, as ValueText's millimetres show, and 0.1 fills the bar: 0.035 gives
    // 0.35.
    default: return Clamp01(s.v[b + 1] * 10.0f);
    }
}

// c means a wheel in groups 0 to 3, 5 and 6, a gear in group 4 and a wing in group 7. b is of use
// to the wheel groups only.
void ValueText(char *out, size_t size, const CarSetup &s, int32_t group, uint32_t c)
{
    const uint32_t b = 8 * c;
    // Must come before the switch: groups 4 to 6 hand gSetupCarData to the car data functions, and
    // it is null when the car has no loaded data.
    if (!SetupGroupAvailable(group)) {
        std::snprintf(out, size, "-");
        return;
    }
    switch (group) {
    case 0: std::snprintf(out, size, "%.0f PSI", double(s.v[b + 4])); break;
    case 1: std::snprintf(out, size, "%.0f%%", double(s.v[b] * 100.0f)); break;
    case 2: std::snprintf(out, size, "%.0f%% / %.0f%%", double(s.v[b + 2] * 100.0f), double(s.v[b + 3] * 100.0f)); break;
    case 3:
        // Language 0 shows inches at 40 to the metre, the others millimetres: 0.035 reads "1.4
        // in." or "35 mm".
        if (gLanguage == 0) std::snprintf(out, size, "%.1f in.", double(s.v[b + 1] * 40.0f));
        else std::snprintf(out, size, "%.0f mm", double(s.v[b + 1] * 1000.0f));
        break;
    case 4:
        // The car data call numbers the gears two higher than the cells: cell 0, labelled 1, asks
        // for gear index 2 with the setting v[36]. SetupTileDraw uses the same shift, and the two
        // must agree.
        std::snprintf(out, size, "%.0f %s", double(CarDataGearTopSpeed(gSetupCarData, c + 2, s.v[36 + c])), Text(404));
        break;
    case 5: std::snprintf(out, size, "%.1f\xB0", double(CarDataAxleSetupValue(gSetupCarData, c, s.v[b + 5]))); break;
    case 6: std::snprintf(out, size, "%.1f\xB0", double(CarDataSetupValue(gSetupCarData, s.v[b + 6]))); break;
    default: WingText(out, size, WingAngle(s, c)); break;
    }
}

// A closing widget is still drawn, so it stays visible until it leaves that state.
bool Shown(const Widget *w) { return w->state == QKWIDGET_ACTIVE || w->state == QKWIDGET_CLOSING; }

} // namespace

// ---------------------------------------------------------------- kit

void SetupDrawTextShadowed(const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align)
{
    // The text is queued before its shadow, the reverse of the line-drawn pieces, which queue
    // their shadow first.
    QKFontDrawText(text, x, y, colour, 0, List(10), align);
    QKFontDrawText(text, x + 1, y + 1, kShadow, 0, List(10), align);
}

// Draws the piece at its own size in black, with a shadow one pixel down and right. The rectangle
// is x, y, width, height as plain integers because Piece is private to this source.
void SetupDrawIcon(const int32_t rect[4], int32_t x, int32_t y)
{
    const Piece p = {rect[0], rect[1], rect[2], rect[3]};
    DrawPiece(p, float(x), float(y), kPiece | QK2D_SPRITE_COLOUR, kBlack, float(p.w), float(p.h), List(10));
    DrawPiece(p, float(x + 1), float(y + 1), kPiece | QK2D_SPRITE_COLOUR, kShadow, float(p.w), float(p.h), List(10));
}

// An outline with its horizontals 7 pixels apart. They start one pixel in from the left side,
// which leaves the corner open: at x 10 and length 64 the sides stand at 10 and 73 and the
// horizontals run from 11 to 73.
void SetupDrawBarFrame(uint32_t colour, int32_t x, int32_t y, int32_t length)
{
    const float l = float(x + 1), r = float(x + length - 1);
    Line(colour, l, float(y), r, float(y), List(10));
    Line(colour, l, float(y + 7), r, float(y + 7), List(10));
    Line(colour, float(x), float(y + 1), float(x), float(y + 7), List(10));
    Line(colour, float(x + length - 1), float(y + 1), float(x + length - 1), float(y + 7), List(10));
}

void SetupDrawBox(uint32_t colour, int32_t x, int32_t y, int32_t length, float fraction)
{
    SetupDrawBarFrame(kShadow, x + 1, y + 1, length);
    SetupDrawBarFrame(kBlack, x, y, length);
    // The full width is length - 3, so a box of 64 at fraction 0.5 is filled 30.5 pixels. The
    // fraction is not clamped here; callers must keep it between 0 and 1.
    Fill(colour, float(x + 1), float(y + 1), float(length - 3) * fraction, 7.0f, List(10));
}

void SetupDrawMarker(uint32_t base, uint32_t line, int32_t x, int32_t y, float offset)
{
    // The set-up page passes setting x 24, so 0.5 gives d = 0 and an upright line, while 1.0 gives
    // d = 12: the top end moves 12 pixels right and the bottom end 12 left.
    const float d = offset - 12.0f, fx = float(x), fy = float(y);
    RenderList *list = List(10);
    Line(kShadow, fx - 2.0f, fy + 1.0f, fx + 5.0f, fy + 1.0f, list);
    Line(kShadow, fx - 1.0f, fy + 2.0f, fx + 4.0f, fy + 2.0f, list);
    // The leaning line's shadow: the same two ends as the last line below, each moved one pixel
    // right and down. Change both together.
    Line(kShadow, fx + d + 1.0f, fy - 22.0f, fx - d + 1.0f, fy + 24.0f, list);
    Line(base, fx - 3.0f, fy, fx + 4.0f, fy, list);
    Line(base, fx - 2.0f, fy - 1.0f, fx + 3.0f, fy - 1.0f, list);
    Line(base, fx - 2.0f, fy + 1.0f, fx + 3.0f, fy + 1.0f, list);
    Line(line, fx + d, fy - 23.0f, fx - d, fy + 23.0f, list);
}

void SetupDrawValueBar(uint32_t colour, int32_t x, int32_t y, float angle, float size, float limit)
{
    // 0.0125 is 1/80, so at size 80 a degree is one pixel of rise. A negative angle slopes below
    // the base line, and limit does not apply to it.
    float rise = angle * size * 0.0125f, run = size - 5.0f;
    if (rise > limit) {
        // Shortens the run in the same proportion as the rise, so a limited profile keeps its
        // slope. With size 40, limit 31 and angle 70 the rise is 35 and the run 35; both become
        // 31. The run must be scaled before rise is overwritten.
        run = run * limit / rise;
        rise = limit;
    }
    const float fx = float(x), fy = float(y);
    RenderList *list = List(10);
    Line(kShadow, fx + 1.0f, fy + 1.0f, fx + size + 1.0f, fy + 1.0f, list);
    Line(kShadow, fx + 3.0f, fy + 2.0f, fx + size - 1.0f, fy + 2.0f, list);
    Line(kShadow, fx + 1.0f, fy + 1.0f, fx + run + 1.0f, fy - rise + 1.0f, list);
    Line(colour, fx, fy, fx + run, fy - rise, list);
    Line(kBlack, fx, fy, fx + size, fy, list);
    Line(kBlack, fx + 2.0f, fy + 1.0f, fx + size - 2.0f, fy + 1.0f, list);
}

// Draws a border only: four 3 x 3 corners and four edges 2 thick, stretched over the gap between
// them. The inside stays open, and w and h must exceed 6 for the edges to have any length.
void SetupDrawPanel(int32_t x, int32_t y, int32_t w, int32_t h)
{
    RenderList *list = List(9);
    const float X = float(x), Y = float(y), W = float(w), H = float(h);
    DrawPiece({0, 0, 3, 3}, X, Y, kPiece, 0, 3, 3, list);
    DrawPiece({4, 0, 3, 3}, X + W - 3, Y, kPiece, 0, 3, 3, list);
    DrawPiece({0, 4, 3, 3}, X, Y + H - 3, kPiece, 0, 3, 3, list);
    DrawPiece({4, 4, 3, 3}, X + W - 3, Y + H - 3, kPiece, 0, 3, 3, list);
    DrawPiece({3, 0, 1, 2}, X + 3, Y, kStretch, 0, W - 6, 2, list);
    DrawPiece({3, 5, 1, 2}, X + 3, Y + H - 2, kStretch, 0, W - 6, 2, list);
    DrawPiece({0, 3, 2, 1}, X, Y + 3, kStretch, 0, 2, H - 6, list);
    DrawPiece({5, 3, 2, 1}, X + W - 2, Y + 3, kStretch, 0, 2, H - 6, list);
}

void SetupDrawTitledPanel(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h)
{
    SetupDrawPanel(x, y, w, h);
    RenderList *list = List(9);
    // The coloured box sits 2 pixels inside the border on each side, clear of the border's edges.
    // Its corners are 8 wide, so w must exceed 20 to leave room for the stretched middle.
    const float X = float(x + 2), Y = float(y + 2), W = float(w - 4), H = float(h - 4);
    const uint32_t piece = kPiece | QK2D_SPRITE_COLOUR, stretch = kStretch | QK2D_SPRITE_COLOUR;
    DrawPiece({0, 8, 8, 8}, X, Y, piece, colour, 8, 8, list);
    DrawPiece({35, 42, 8, 8}, X + W - 8, Y, piece, colour, 8, 8, list);
    DrawPiece({33, 16, 8, 8}, X + W - 8, Y + H - 8, piece, colour, 8, 8, list);
    DrawPiece({41, 33, 8, 8}, X, Y + H - 8, piece, colour, 8, 8, list);
    DrawPiece({8, 8, 1, 8}, X + 8, Y, stretch, colour, W - 16, 8, list);
    DrawPiece({32, 16, 1, 8}, X + 8, Y + H - 8, stretch, colour, W - 16, 8, list);
    // A title box 20 high leaves H = 16, which the two 8-pixel rows already fill; the middle row
    // would have no height. A box 80 high has H = 76 and a middle of 60.
    if (H > 16.0f) {
        DrawPiece({0, 16, 8, 1}, X, Y + 8, stretch, colour, 8, H - 16, list);
        DrawPiece({33, 15, 8, 1}, X + W - 8, Y + 8, stretch, colour, 8, H - 16, list);
        DrawPiece({8, 16, 1, 1}, X + 8, Y + 8, stretch, colour, W - 16, H - 16, list);
    }
}

void SetupDrawButton(uint32_t button, uint32_t highlighted, int32_t x, int32_t y)
{
    // Guards the table: an index past the last button draws nothing and leaves the help text
    // alone.
    if (button >= SETUP_BUTTONS) return;
    const ButtonLook &b = kButtons[button];
    const uint32_t colour = highlighted ? kWhite : b.iconColour;
    DrawPiece(b.icon, float(x + b.dx), float(y + b.dy), kPiece | QK2D_SPRITE_COLOUR, colour, float(b.icon.w),
              float(b.icon.h), List(10));
    DrawPiece({12, 0, 20, 16}, float(x), float(y), kPiece | QK2D_SPRITE_COLOUR, highlighted ? b.plateLit : b.plate, 20,
              16, List(10));
    // Button 4's help depends on the current slot: 765 in slot 1, 766 in slot 0 or the spare
    // set-up. The others take theirs from the table.
    if (highlighted) gFrontEndHelpText = button == 4 ? (gSetupSlot == 1 ? 765 : 766) : b.help;
}

// Fills each line greedily, overwriting the space at a break with a terminator, so the text keeps
// its length and needs a writable buffer. With limit 5 and one unit a character, "aa bb cc" fits
// up to "aa bb", is too wide at "cc", and becomes "aa bb" and "cc": one break, 2 lines. An empty
// text answers 1.
uint32_t SetupWrapText(char *text, int32_t limit, int32_t (*measure)(const char *line))
{
    uint32_t breaks = 0;
    char *start = text, *lastFit = nullptr;
    for (char *p = text;; p++) {
        // Widths are tested only at the end of a word, the one place where a line may be cut.
        if (*p != ' ' && *p != 0) continue;
        const char end = *p;
        // Runs again after a cut at an earlier space, because the word that is left starts a new
        // line and may itself be too wide.
        for (;;) {
            *p = 0;
            // The terminator is in place just for this call and the character is put back at once,
            // so the scan can go on.
            const int32_t width = measure(start);
            *p = end;
            if (width <= limit) {
                if (end == ' ') lastFit = p;
                break;
            }
            // Too wide: end the line at the last space that fits; a word
            // wider than the line has none, and ends its own line.
            char *cut = lastFit ? lastFit : (end == ' ' ? p : nullptr);
            // The text's last word is too wide and has no space to cut at, so it stays as one
            // overlong line.
            if (!cut) break;
            *cut = 0;
            breaks++;
            start = cut + 1;
            lastFit = nullptr;
            // The cut fell on this very space, so the new line starts after it and there is
            // nothing to measure yet.
            if (cut == p) break;
        }
        // Tests the saved character, not *p: a cut at this space has just put a 0 there, and *p
        // would end the scan in the middle of the text.
        if (end == 0) break;
    }
    return breaks + 1;
}

// Adapts the font's measuring to the callback of SetupWrapText, which needs the width alone.
static int32_t MeasureFont0(const char *line)
{
    int32_t w = 0, h = 0;
    QKFontMeasureText(line, &w, &h, 0);
    return w;
}

void SetupWrapItemNames()
{
    for (uint32_t g = 0; g < SETUP_GROUPS; g++) {
        // Copies the language text afresh each time, so the function can be called again, for
        // instance after a change of language, without wrapping a text already cut. Texts longer
        // than 1023 bytes are shortened.
        std::snprintf(sItemText[g], sizeof sItemText[g], "%s", Text(474 + g));
        gSetupItemNames[g] = sItemText[g];
        gSetupItemLines[g] = SetupWrapText(sItemText[g], kWrapWidth, MeasureFont0);
    }
}

// ---------------------------------------------------------------- hooks

int32_t SetupButtonStripWidth()
{
    // Tested first, so a lesson has the strip for two buttons (2 x 20 + 4) with or without an open
    // editor. Otherwise it is four buttons wide in the editor and five over the tiles.
    if (gMasterclassSetupLessonOn) return 44;
    return gSetupEditPart >= 0 ? 84 : 104;
}

void SetupPageDraw(Widget *widget, uint32_t, float, RenderList *)
{
    // Placed anew on each draw, so the page follows the screen size: 448 is the editor's width,
    // and a screen 640 wide gives x = 96. This has to precede QKWidgetsGetPosition, or the strip
    // would use the old place.
    widget->x = (int32_t(gQKScreenWidth) - 448) / 2;
    widget->y = gMenuBottom - 200;
    int32_t x, y;
    QKWidgetsGetPosition(widget, &x, &y);
    SetupDrawPanel(x, y - 20, SetupButtonStripWidth(), 20);
}

void SetupButtonDraw(Widget *widget, uint32_t, float, RenderList *)
{
    const uint32_t button = widget->user[SETUP_WORD_INDEX];
    // The fifth button is hidden while an editor is open, matching the strip's narrowing from 104
    // to 84.
    if (button == 4 && gSetupEditPart >= 0) return;
    int32_t x, y;
    QKWidgetsGetPosition(widget, &x, &y);
    SetupDrawButton(button, (widget->focusFlags & QKWIDGET_HIGHLIGHTED) != 0, x, y);
}

void SetupTileDraw(Widget *widget, uint32_t, float, RenderList *)
{
    if (!Shown(widget)) return;
    const int32_t g = int32_t(widget->user[SETUP_WORD_INDEX]);
    const bool lit = (widget->focusFlags & QKWIDGET_HIGHLIGHTED) != 0;
    if (lit) {
        gFrontEndHelpText = 303 + uint32_t(g);
        // The camera is set only when the highlight reaches another tile, not on each frame it
        // stays there.
        if (g != gSetupLastTile) {
            gSetupLastTile = g;
            GarageSetCamera(g);
        }
    }
    int32_t x, y;
    QKWidgetsGetPosition(widget, &x, &y);
    const uint32_t colour = lit ? kTileLit : kTileDim;
    SetupDrawTextShadowed(Text(303 + uint32_t(g)), x + 5, y + 2, kBlack, 0);
    SetupDrawTitledPanel(colour, x, y, 112, 20);
    SetupDrawTitledPanel(colour, x, y + 20, 112, 80);
    // Without a set-up the tile still shows its title and empty box.
    if (!gPlayerSetup) return;
    const CarSetup &s = *gPlayerSetup;
    const Piece &icon = kGroupIcons[g];
    const int32_t rect[4] = {icon.x, icon.y, icon.w, icon.h};
    char text[64];
    // The wheel groups' rows take the whole box, so their icon sits at the
    // title box's right end; the others keep it at the box's top left.
    if (g <= 3) SetupDrawIcon(rect, x + 112 - 6 - icon.w, y + (20 - icon.h) / 2);
    else if (g != 5 && g != 6) SetupDrawIcon(rect, x + 6, y + 26);
    // Also keeps the null gSetupCarData away from the gear speeds below.
    if (!SetupGroupAvailable(g)) {
        SetupDrawTextShadowed("-", x + 56, y + 50, kBlack, QKFONT_ALIGN_CENTRE);
        return;
    }
    switch (g) {
    case 4:
        for (uint32_t k = 0; k < 6; k++) {
            // Two columns of three gears: k = 4 lands in the second column, second row, at x + 70,
            // y + 50.
            const int32_t cx = x + 30 + int32_t(k / 3) * 40, cy = y + 30 + int32_t(k % 3) * 20;
            std::snprintf(text, sizeof text, "%u - %.0f", unsigned(k + 1),
                          double(CarDataGearTopSpeed(gSetupCarData, k + 2, s.v[36 + k])));
            SetupDrawTextShadowed(text, cx, cy, kBlack, 0);
        }
        break;
    case 5: case 6:
        // Group 5 has a value for each of four wheels, laid out two by two; group 6 shows the
        // first two in a single row.
        for (uint32_t w = 0; w < (g == 5 ? 4u : 2u); w++) {
            const int32_t cx = x + 28 + int32_t(w % 2) * 56, cy = y + 45 + int32_t(w / 2) * 30;
            SetupDrawIcon(rect, cx - 12, cy - 4);
            SetupDrawTextShadowed(Text(325 + w), cx, cy - 20, kBlack, QKFONT_ALIGN_CENTRE);
            SetupDrawMarker(kBlack, kBlack, cx, cy, s.v[8 * w + uint32_t(g)] * 24.0f);
        }
        break;
    case 7:
        for (uint32_t wing = 0; wing < 2; wing++) {
            // The heights go with the limits of 40 and 31 below. The front's base is at y + 60 and
            // may rise to y + 20, where the title box ends; the rear's is at y + 95 and stops at y
            // + 64, just under the front profile.
            const int32_t ty = y + (wing ? 75 : 40);
            SetupDrawTextShadowed(Text(323 + wing), x + 25, ty, kBlack, 0);
            // The profile stands under its label and rises into the gap.
            SetupDrawValueBar(kBlack, x + 40, ty + 20, WingAngle(s, wing), 40.0f, wing ? 31.0f : 40.0f);
            WingText(text, sizeof text, WingAngle(s, wing));
            SetupDrawTextShadowed(text, x + 80, ty, kBlack, 0);
        }
        break;
    default:
        // One wheel a row, 19 pixels high: the label on the left, its bar
        // (or the two bars of group 2, one under the other) on the right,
        // clear of the label's widest name.
        for (uint32_t w = 0; w < 4; w++) {
            // The last row starts at y + 81; with group 2 its lower bar starts at y + 91 and still
            // ends inside the box, whose edge is y + 100.
            const int32_t row = y + 24 + int32_t(w) * 19;
            SetupDrawTextShadowed(Text(325 + w), x + 6, row, kBlack, 0);
            for (uint32_t second = 0; second < (g == 2 ? 2u : 1u); second++)
                Bar(kBlack, x + 74, row + (g == 2 ? 1 : 3) + int32_t(second) * 9, 32,
                    WheelFraction(s, g, w, second) * 29.0f);
        }
        break;
    }
}

void SetupEditorDraw(Widget *widget, uint32_t, float, RenderList *)
{
    if (!Shown(widget)) return;
    const int32_t g = int32_t(widget->user[SETUP_WORD_GROUP]);
    int32_t x, y;
    QKWidgetsGetPosition(widget, &x, &y);
    SetupDrawPanel(x, y + 20, 448, 180);
    // The description's panel lies over the right part of the full-width one: 219 + 229 = 448.
    SetupDrawPanel(x + 219, y + 20, 229, 180);
    SetupDrawTextShadowed(Text(303 + uint32_t(g)), x + 5, y + 2, kBlack, 0);
    SetupDrawTitledPanel(kTileLit, x, y, 219, 20);
    if (g == 4) SetupDrawTextShadowed(Text(331), x + 110, y + 100, kBlack, QKFONT_ALIGN_CENTRE);
    // The names stay null until SetupWrapItemNames has run; the editor then shows no description.
    if (g < 0 || g >= int32_t(SETUP_GROUPS) || !gSetupItemNames[g]) return;
    const char *line = gSetupItemNames[g];
    int32_t w = 0, h = 0;
    // The height of a single letter serves as the spacing of the lines.
    QKFontMeasureText("A", &w, &h, 0);
    for (uint32_t i = 0; i < gSetupItemLines[g]; i++) {
        SetupDrawTextShadowed(line, x + 334, y + 40 + int32_t(i) * h, kBlack, QKFONT_ALIGN_CENTRE);
        // Steps over the terminator that SetupWrapText put in place of a space, to the start of
        // the next line.
        line += std::strlen(line) + 1;
    }
}

void SetupCellDraw(Widget *widget, uint32_t, float, RenderList *)
{
    // A cell needs its editor on screen as well as itself, so it disappears along with the panel
    // behind it.
    if (!gSetupEditor || !Shown(gSetupEditor) || !Shown(widget)) return;
    const int32_t g = int32_t(widget->user[SETUP_WORD_GROUP]);
    const uint32_t c = widget->user[SETUP_WORD_INDEX];
    const bool lit = (widget->focusFlags & QKWIDGET_HIGHLIGHTED) != 0, edited = widget->user[SETUP_WORD_EDITING] != 0;
    // Help texts run on by cell: 311 to 316 for the gears, 317 and 318 for the wings, from 319 for
    // the wheels. While a value is edited, 157 replaces them.
    if (lit) gFrontEndHelpText = edited ? 157 : g == 4 ? 311 + c : g == 7 ? 317 + c : 319 + c;
    // The highlight whitens the texts, but a bar turns white only while its value is being edited.
    const uint32_t text = lit ? kWhite : kBlack, bar = edited ? kWhite : kBlack;
    int32_t x, y;
    QKWidgetsGetPosition(widget, &x, &y);
    // Shows the edit copy, so a change appears here while the tiles still read the player's
    // set-up.
    const CarSetup &s = gSetupEditCopy;
    char value[64];
    ValueText(value, sizeof value, s, g, c);
    switch (g) {
    case 4: {
        char label[4];
        std::snprintf(label, sizeof label, "%u", unsigned(c + 1));
        SetupDrawTextShadowed(label, x, y + 4, text, 0);
        const float fill = SetupGroupAvailable(g) ? Clamp01(s.v[36 + c]) : 0.0f;
        SetupDrawBox(bar, x + 14, y + 6, 64, fill);
        SetupDrawTextShadowed(value, x + 86, y + 4, text, 0);
        break;
    }
    case 5: case 6: {
        // Marker positions in the 64-wide cell, mirrored about its middle at 32: 58 and 6, 59 and
        // 5, 56 and 8. Group 6 has two entries, so its cells must be 0 and 1.
        static const int32_t kShift5[4] = {58, 6, 59, 5}, kShift6[2] = {56, 8};
        SetupDrawTextShadowed(Text(325 + c), x + 32, y, text, QKFONT_ALIGN_CENTRE);
        if (SetupGroupAvailable(g))
            SetupDrawMarker(text, bar, x + (g == 5 ? kShift5[c] : kShift6[c]), y + 24,
                            s.v[8 * c + uint32_t(g)] * 24.0f);
        SetupDrawTextShadowed(value, x + 32, y + 40, text, QKFONT_ALIGN_CENTRE);
        break;
    }
    case 7: {
        SetupDrawTextShadowed(Text(323 + c), x, y, text, 0);
        // With size 80 the profile rises one pixel a degree, so 30 degrees stand 30 pixels high.
        SetupDrawValueBar(bar, x + 15, y + 34, WingAngle(s, c), 80.0f, 80.0f);
        SetupDrawTextShadowed(value, x + 100, y + 20, text, 0);
        break;
    }
    default: {
        SetupDrawTextShadowed(Text(325 + c), x + 32, y, text, QKFONT_ALIGN_CENTRE);
        for (uint32_t second = 0; second < (g == 2 ? 2u : 1u); second++) {
            // In group 2 the bar that is not selected stays black. With gSetupPairSelect 1 the
            // first bar compares true with true and takes the edit colour, while the second
            // compares false with true and goes black.
            const uint32_t colour = g == 2 && (second == 0) != (gSetupPairSelect == 1) ? kBlack : bar;
            Bar(colour, x, y + 14 + int32_t(second) * 10, 64, WheelFraction(s, g, c, second) * 61.0f);
        }
        SetupDrawTextShadowed(value, x + 32, y + 36, text, QKFONT_ALIGN_CENTRE);
        break;
    }
    }
}
