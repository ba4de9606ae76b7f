/*
 * Draws the tyre, damage and assist-light readouts from a car's values. Temperatures become
 * gradient bars, while damage values choose one of three HUD colours for pieces cut from a single
 * texture. HudPanelDrawTyres joins the damage panel and the lights into one HUD panel.
 * InstrumentsInit must come before drawing, as it takes the reference on that texture.
 */
#include "game/view/Instruments.h"

#include "engine/QK3D/QKFont.h"
#include "engine/QKGameObject.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Columns are texture u, v, width and height, then the x and y offset in the panel. Rows 5 and 6
// are the same piece, so one of them at most is drawn; the last row is the 44 x 73 frame.
const int32_t kInstrumentFramePieces[INSTRUMENT_FRAME_ROWS][6] = {
    {46, 14, 18, 4, 13, 67}, {50, 35, 5, 7, 13, 14},  {50, 45, 5, 7, 25, 14},  {63, 33, 6, 7, 11, 55},
    {75, 33, 6, 7, 27, 55},  {96, 75, 31, 7, 6, 1},   {96, 75, 31, 7, 6, 1},   {67, 18, 12, 12, 8, 25},
    {67, 2, 12, 12, 23, 25}, {47, 26, 11, 5, 16, 32}, {47, 2, 16, 9, 14, 39},  {66, 43, 13, 13, 17, 50},
    {83, 1, 44, 73, 0, 0},
};
const int32_t kInstrumentTyreBars[4][2] = {{1, 11}, {36, 11}, {1, 54}, {36, 54}};

namespace {

const uint32_t kBrokenGears = 0x2000u | 0x4000u | 0x8000u | 0x10000u | 0x20000u | 0x40000u;

uint32_t Channel(float fraction)
{
    return uint32_t(std::lround(255.0f * std::clamp(fraction, 0.0f, 1.0f)));
}

void DrawPiece(int32_t x, int32_t y, uint32_t row, uint32_t colour, RenderList *list)
{
    const int32_t *p = kInstrumentFramePieces[row];
    HudSprite(HudGlobTex(), HUD_TEXTURE, x + p[4], y + p[5], p[0], p[1], p[2], p[3], colour, list);
}

void DrawBars(int32_t x, int32_t y, const HudCarValues &car, bool wearAsAlpha, RenderList *list)
{
    for (int32_t i = 0; i < 4; i++)
        InstrumentDrawTempBar(x + kInstrumentTyreBars[i][0], y + kInstrumentTyreBars[i][1], 7, 13, car.tyreTemp[i],
                              wearAsAlpha ? car.tyreWear[i] : 0x7FFFFFFFu, list);
}

// The exact comparisons are deliberate: just a true 0 or 1 gets an end colour, and anything else
// is translucent.
uint32_t ValueColour(float value)
{
    if (value == 0.0f) return gHudBackground;
    if (value == 1.0f) return gHudOpaque;
    return gHudTranslucent;
}

}  // namespace

void InstrumentsInit()
{
    HudGlobTexAcquire(INSTRUMENT_TEXTURE);
}

void InstrumentsShutdown()
{
    HudGlobTexRelease(INSTRUMENT_TEXTURE);
}

// Blends blue at 20 degrees, green at 50, yellow at 80, red at 130 and white at 200, and holds the
// end colours beyond. At 35, g is 128 and blue 127, giving 0xFF00807F. NaN is replaced first
// because it would fail each comparison and reach the last blend.
uint32_t InstrumentTempColour(float t)
{
    if (std::isnan(t)) t = 0.0f;
    if (t < 50.0f) {
        const uint32_t g = Channel((t - 20.0f) / 30.0f);
        return 0xFF000000u + g * 0x100u + (255u - g);
    }
    if (t < 80.0f) return 0xFF00FF00u + Channel((t - 50.0f) / 30.0f) * 0x10000u;
    if (t < 130.0f) return 0xFFFF0000u + (255u - Channel((t - 80.0f) / 50.0f)) * 0x100u;
    return 0xFFFF0000u + Channel((t - 130.0f) / 70.0f) * 0x101u;
}

void InstrumentDrawTempBar(int32_t x, int32_t y, int32_t w, int32_t h, const float *temps, uint32_t alpha,
                           RenderList *list)
{
    // alpha is a 31-bit fraction: 0x7FFFFFFF gives 255 and 0x40000000 gives 128.
    const uint32_t a = uint32_t(std::lround(double(alpha & 0x7FFFFFFFu) / 2147483648.0 * 255.0)) << 24;
    uint32_t c[3];
    for (int i = 0; i < 3; i++) c[i] = (InstrumentTempColour(temps[i]) & 0x00FFFFFFu) | a;
    const float half = float(w) / 2.0f;
    // Both halves share the middle colour, so the bar shows no seam.
    HudGradientRect(float(x), float(y), half, float(h), c[0], c[1], list);
    HudGradientRect(float(x) + half, float(y), half, float(h), c[1], c[2], list);
}

void InstrumentDrawFrame(int32_t x, int32_t y, uint32_t colour, RenderList *list)
{
    for (uint32_t row = 0; row < INSTRUMENT_FRAME_ROWS; row++)
        if (row != 5) DrawPiece(x, y, row, colour, list);
}

// Without a car the frame is still drawn, just without bars. The bars are pushed first so that
// they lie over the frame.
void InstrumentDrawTyrePanel(int32_t x, int32_t y, uint32_t colour, RenderList *list, QKObjectHandle car)
{
    if (const HudCarValues *v = HudStubCar(car)) DrawBars(x, y, *v, false, list);
    InstrumentDrawFrame(x, y, colour, list);
}

void HudDrawDamagePanel(int32_t x, int32_t y, QKObjectHandle car)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    DrawBars(x, y, *v, true, nullptr);
    const bool damage = (v->flags2 & 0x2000000u) != 0;
    const bool diagram = damage && !(gRaceOptions[0] & RACE_OPTION_NO_DAMAGE_DIAGRAM);
    // The value picks row 5 (1) or row 6 (0) for part 7; any other value draws neither.
    const uint8_t trackFlag = gCurrentTrackRecord ? gCurrentTrackRecord->unused82 : 0;
    for (uint32_t row = 0; row < INSTRUMENT_FRAME_ROWS; row++) {
        uint32_t colour;
        if (row <= 4) {
            if (!damage) continue;
            // Row 0 shows part 8, and rows 1 to 4 show the parts of the same number.
            colour = ValueColour(CarGetWheelDamage(car, row == 0 ? 8 : int32_t(row)));
        } else if (row <= 6) {
            if (!damage || trackFlag != (row == 5 ? 1 : 0)) continue;
            colour = ValueColour(CarGetWheelDamage(car, 7));
        } else if (row <= 9) {
            if (!diagram) continue;
            colour = ValueColour(v->damage[row - 7]);
        } else if (row == 10) {
            if (!diagram) continue;
            colour = (v->flags2 & 0x800u) ? gHudOpaque : gHudBackground;
        } else if (row == 11) {
            if (!diagram) continue;
            // The share of the six gear bits that are set: none gives the background colour, all
            // six give opaque, and three give 0.5, which is translucent.
            colour = ValueColour(float(std::popcount(v->flags2 & kBrokenGears)) * (1.0f / 6.0f));
        } else {
            colour = gHudBackground;
        }
        DrawPiece(x, y, row, colour, nullptr);
    }
}

void HudDrawAssistLights(int32_t x, int32_t y, QKObjectHandle car)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    const bool flash = (gQKRenderTime & 0x80u) != 0;
    // An assist that is on shows opaque; while it is acting it drops to translucent whenever the
    // flash bit is set.
    const bool tc = v->tractionControl > 0.0f && !((v->flags2 & 0x80u) && flash);
    const bool sp = (v->flags & 0x4u) && !((v->flags2 & 0x200u) && flash);
    const uint32_t align = QKFONT_ALIGN_CENTRE | QKFONT_ALIGN_MIDDLE;
    // The texts first: the list draws the last pushed first.
    HudText(LanguageText(727), x + 9, y + 5, tc ? gHudOpaque : gHudTranslucent, 6, align);
    HudText(LanguageText(728), x + 33, y + 5, sp ? gHudOpaque : gHudTranslucent, 6, align);
    HudRect(x, y, 44, 11, gHudBackground);
}

void HudPanelDrawTyres(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t)
{
    HudDrawDamagePanel(x, y, car);
    // The lights start just below the 73-pixel frame, and 74 + 11 gives the 85 pixels of height
    // listed for this panel.
    HudDrawAssistLights(x, y + 74, car);
}
