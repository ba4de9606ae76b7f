/*
 * Draws a car's instrument panels from sprites, rectangles and text. The three drawing primitives
 * either hand a call record to gHudDrawHook or fill in a request for the 2D and font modules,
 * using the HUD's render list when none is given. Because that list draws the last pushed item
 * first, lit parts are pushed before their translucent ghosts, and backgrounds come last. Panels
 * read the car's values, and pass the fuel fraction to the fuel bar through a shared variable that
 * must be set first. Blink origins are shared too, so blinking carries on from frame to frame
 * whichever panel draws it.
 */
#include "game/view/Hud.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "game/race/RaceControl.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The entries carry the translucent alpha 0x4C; the opaque form is made from them in
// HudSetColourScheme.
const uint32_t kHudColourTable[HUD_COLOUR_SCHEMES] = {0x4C0CFF0Cu, 0x4C0CC8FFu, 0x4CFF800Cu, 0x4CFFFF0Cu,
                                                      0x4CFF3C0Cu};
uint32_t gHudBackground = 0xBE303030u;
uint32_t gHudTranslucent = 0x4C0CFF0Cu;
uint32_t gHudOpaque = 0xFF0CFF0Cu;
void (*gHudDrawHook)(const HudDrawCall &call) = nullptr;

namespace {

const uint32_t kBlendMode = 2;
const int32_t kTextFont = 6;

// Rev lights {u, v, w, h, dx, dy}, from the lowest revs up.
const int32_t kRevLights[6][6] = {{3, 69, 11, 9, 3, 47},   {4, 116, 9, 10, 9, 38}, {3, 99, 9, 11, 13, 28},
                                  {47, 59, 13, 10, 18, 21}, {3, 84, 12, 10, 29, 15}, {18, 71, 21, 7, 40, 14}};

// Blink phase origins in render time.
uint32_t gRevBlinkOrigin = 0;
uint32_t gFuelBlinkOrigin = 0;
float gLastFuelLaps = 0.0f;
// HudDrawFuelBar reads its level here, as it is given no car; a panel stores the fraction before
// calling it.
float gLastFuelFraction = 0.0f;

// Half periods since the origin, keeping the origin within a period of now.
int32_t BlinkHalves(uint32_t *origin, int32_t period)
{
    // The signed difference turns negative when the origin lies ahead of render time, for example
    // after the clock restarts; the origin then goes back to 0.
    int32_t t = int32_t(gQKRenderTime - *origin);
    if (t < 0) *origin = 0, t = 0;
    const int32_t m = t / std::max(period / 2, 1);
    // Whole periods are added, so the parity that callers test is unchanged. With period 200 and
    // 450 ms elapsed, m is 4 and the origin moves on by 400, leaving 50, which is again an even
    // half.
    if (m > 1) *origin += uint32_t(m / 2) * uint32_t(period);
    return m;
}

uint32_t SpriteFlags()
{
    return QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE | QK2D_SPRITE_NO_CLIP;
}

}  // namespace

void HudSprite(int32_t library, uint32_t texture, int32_t x, int32_t y, int32_t u, int32_t v, int32_t w, int32_t h,
               uint32_t colour, RenderList *list)
{
    // The hook comes before the library test, so it also sees sprites that would not be drawn for
    // want of a library.
    if (gHudDrawHook) {
        HudDrawCall c = {HudDrawCall::SPRITE, library, texture, float(x), float(y), float(w), float(h), u, v,
                         colour, 0, SpriteFlags(), 0, {}};
        gHudDrawHook(c);
        return;
    }
    if (library < 0) return;
    Sprite s = {};
    s.flags = SpriteFlags();
    s.library = library;
    s.textureId = texture;
    s.list = list ? list : &gRenderLists[HUD_RENDER_LIST];
    s.x = float(x), s.y = float(y);
    s.colour = colour;
    s.blendMode = kBlendMode;
    s.sourceX = u, s.sourceY = v, s.sourceWidth = w, s.sourceHeight = h;
    s.scaleX = s.scaleY = 1.0f;
    QK2DDrawSprite(&s);
}

void HudGradientRect(float x, float y, float w, float h, uint32_t left, uint32_t right, RenderList *list)
{
    // Equal colours leave out the gradient flag, which is how HudRect gets a plain fill.
    const uint32_t flags = QK2D_RECT_BLEND | (left != right ? QK2D_RECT_GRADIENT : 0u);
    if (gHudDrawHook) {
        HudDrawCall c = {HudDrawCall::RECT, -1, 0, x, y, w, h, 0, 0, left, right, flags, 0, {}};
        gHudDrawHook(c);
        return;
    }
    Rect2D r = {};
    r.flags = flags;
    r.list = list ? list : &gRenderLists[HUD_RENDER_LIST];
    r.x = x, r.y = y, r.width = w, r.height = h;
    r.colour = left, r.colour2 = right;
    r.blendMode = kBlendMode;
    QK2DDrawRect(&r);
}

void HudRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, RenderList *list)
{
    HudGradientRect(float(x), float(y), float(w), float(h), colour, colour, list);
}

void HudText(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, uint32_t align, RenderList *list)
{
    // Empty text is dropped before the hook, so a recorder does not see it.
    if (!text || !*text) return;
    if (gHudDrawHook) {
        HudDrawCall c = {HudDrawCall::TEXT, -1, 0, float(x), float(y), 0, 0, 0, 0, colour, 0, align, font, text};
        gHudDrawHook(c);
        return;
    }
    QKFontDrawText(text, x, y, colour, font, list ? list : &gRenderLists[HUD_RENDER_LIST], align);
}

void HudSetColourScheme(uint32_t n)
{
    // An unknown scheme falls back to the first rather than reading past the table.
    if (n >= HUD_COLOUR_SCHEMES) n = 0;
    gHudTranslucent = kHudColourTable[n];
    // Only the alpha changes: 0x4CFF800C becomes 0xFFFF800C.
    gHudOpaque = kHudColourTable[n] | 0xFF000000u;
}

void HudInit()
{
    HudGlobTexAcquire(HUD_TEXTURE);
    HudSetColourScheme(0);
    gHudBackground = 0xBE303030u;
    HudResetBlinks();
}

void HudShutdown()
{
    HudGlobTexRelease(HUD_TEXTURE);
}

void HudResetBlinks()
{
    // With the fraction back at 0, a fuel bar drawn before a panel stores a reading shows an empty
    // tank.
    gRevBlinkOrigin = gFuelBlinkOrigin = 0;
    gLastFuelLaps = gLastFuelFraction = 0.0f;
}

char HudGearChar(uint8_t gear)
{
    if (gear == 0) return LanguageText(723)[0];
    if (gear == 1) return LanguageText(724)[0];
    // Gear 2 shows as 1 and gear 7 as 6; the remainder keeps the result a single digit.
    return char('0' + (gear - 1) % 10);
}

void HudDrawBigReadout(int32_t x, int32_t y, float value, uint32_t label, uint32_t style)
{
    const int32_t font = style == 0 ? 3 : 4, edge = style == 0 ? 45 : 33, labelOffset = style == 0 ? 13 : 8;
    // Written as a negation so that NaN becomes 0 along with negative values.
    if (!(value > 0.0f)) value = 0.0f;
    char text[48];
    // Padded to three places, so 87 gives a leading space. The largest float prints 39 digits,
    // which the buffer holds.
    std::snprintf(text, sizeof text, "%3.0f", double(value));
    int32_t pitch = 0, height = 0;
    // The width of an 8 serves as the pitch for every digit, so narrow digits stay in line with
    // the 888 behind them.
    QKFontMeasureText("8", &pitch, &height, font);
    const int32_t n = int32_t(std::strlen(text));
    for (int32_t i = 0; i < n; i++) {
        // Walks from the last digit leftwards, each one right-aligned in its cell; skipped spaces
        // leave the ghost digits showing.
        const char one[2] = {text[n - 1 - i], 0};
        if (one[0] != ' ') HudText(one, x + edge - i * pitch, y, gHudOpaque, font, QKFONT_ALIGN_RIGHT);
    }
    HudText("888", x + edge, y, gHudTranslucent, font, QKFONT_ALIGN_RIGHT);
    HudText(LanguageText(label), x + edge + 1, y + labelOffset, gHudOpaque, kTextFont, 0);
}

void HudDrawRevLights(int32_t x, int32_t y, QKObjectHandle car)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    const int32_t library = HudGlobTex();
    // The factor brings the rpm limit to the unit of engineSpeed: 10000 rpm gives L about 20.94,
    // and s, a fortieth of it, about 0.52.
    const float L = v->revLimitRpm * 0.0020943952f, s = 0.025f * L, e = v->engineSpeed;
    if (e > L - s) {
        // Odd half periods show the six lights dark. Even ones fall through to the passes below,
        // where they are all lit, since the last threshold is also L - s.
        if (BlinkHalves(&gRevBlinkOrigin, 200) % 2 == 1) {
            for (const auto &r : kRevLights)
                HudSprite(library, HUD_TEXTURE, x + r[4], y + r[5], r[0], r[1], r[2], r[3], gHudTranslucent);
            return;
        }
    } else {
        // Holding the origin at now while below the limit makes a blink start with its lit half.
        gRevBlinkOrigin = gQKRenderTime;
    }
    // Lit lights first: the list draws the last pushed first.
    for (int pass = 0; pass < 2; pass++)
        for (int32_t k = 0; k < 6; k++) {
            // The thresholds rise in steps of s from 0.85 L to 0.975 L: with L 20 they are 17,
            // 17.5 and so on up to 19.5.
            const bool lit = e > L - 6.0f * s + float(k) * s;
            if (lit != (pass == 0)) continue;
            const int32_t *r = kRevLights[k];
            HudSprite(library, HUD_TEXTURE, x + r[4], y + r[5], r[0], r[1], r[2], r[3],
                      lit ? gHudOpaque : gHudTranslucent);
        }
}

void HudFuelReading(QKObjectHandle car, float *fraction, float *laps)
{
    *fraction = 1.0f, *laps = -1.0f;
    const HudCarValues *v = HudStubCar(car);
    // Without car values, or with the fuel option off, the caller gets a full tank and -1 laps.
    if (!v || !(gRaceOptions[0] & RACE_OPTION_FUEL_USED)) return;
    float units = 0.0f;
    CarGetFuel(car, &units, laps);
    // An empty capacity reads as an empty tank rather than dividing by it.
    *fraction = v->fuelCapacity > 0.0f ? units / v->fuelCapacity : 0.0f;
}

void HudDrawFuelBar(int32_t x, int32_t y, int32_t width, int32_t segments)
{
    const int32_t library = HudGlobTex();
    // The pictogram stands for the lowest share and each segment for one more. With 10 segments q
    // is 1/11, so a fraction of 0.5 lights the pictogram and segments 1 to 5.
    const float f = gLastFuelFraction, q = 1.0f / float(segments + 1);
    const bool on = (gRaceOptions[0] & RACE_OPTION_FUEL_USED) != 0;
    bool frameLit = on;
    if (on && f <= q) {
        // In the last share the pictogram blinks faster as the tank empties: the period is 1000 ms
        // at q, 550 at half of q and 100 at empty. A negative fraction counts as empty.
        const int32_t period = int32_t(100.0f + (1000.0f - 100.0f) * std::max(f, 0.0f) / q);
        frameLit = BlinkHalves(&gFuelBlinkOrigin, period) % 2 == 0;
    } else if (on) {
        gFuelBlinkOrigin = gQKRenderTime;
    }
    for (int pass = 0; pass < 2; pass++) {
        const bool litPass = pass == 0;
        // The pictogram is pushed once, in the pass that matches its state.
        if (frameLit == litPass) HudSprite(library, HUD_TEXTURE, x + 1, y + 2, 32, 60, 8, 5, litPass ? gHudOpaque : gHudTranslucent);
        for (int32_t k = 1; k <= segments && k <= 10; k++) {
            const bool lit = on && f > float(k) * q;
            if (lit == litPass) HudRect(x + 11 + 9 * (k - 1), y + 2, 7, 5, lit ? gHudOpaque : gHudTranslucent);
        }
    }
    // Pushed last so that it lies behind the segments.
    HudRect(x, y, width, 9, gHudBackground);
}

std::string HudFuelLapsText(float laps)
{
    // Held to what three digits show before the truncation to an integer.
    laps = std::clamp(laps, 0.0f, 999.0f);
    char text[16];
    // The test comes before rounding: 9.96 still prints with a decimal, as 10.0, while 12.7 is cut
    // to 12.
    if (laps >= 10.0f)
        std::snprintf(text, sizeof text, "%d", int32_t(laps));
    else
        std::snprintf(text, sizeof text, "%.1f", double(laps));
    return text;
}

float HudLevelFill(float value, float trackWord)
{
    // The fill runs from 0 at trackWord to 1 halfway between it and 0.75. With trackWord 0.25 the
    // span is 0.25, so a value of 0.4375 gives 0.75. At trackWord 0.75 the span is 0 and the
    // division is skipped.
    const float span = (trackWord + 0.75f) / 2.0f - trackWord;
    if (span == 0.0f) return 0.0f;
    const float fill = (value - trackWord) / span;
    // A clamp lets NaN through, and the panels convert the fill to an integer, so NaN is turned
    // into 0 first.
    return std::isnan(fill) ? 0.0f : std::clamp(fill, 0.0f, 1.0f);
}

namespace {

float SpeedMph(const HudCarValues &v)
{
    // Together the factors come to about 0.011187, so a speed of 10000 reads as 112 on the
    // display.
    return v.speed * 180000.0f * 6.2150406e-8f;
}

float LevelFill(const HudCarValues &v)
{
    // With no track record the density counts as 0, which makes the bar full at a follower value
    // of 0.375.
    return HudLevelFill(v.speedFollower, gCurrentTrackRecord ? gCurrentTrackRecord->airDensity : 0.0f);
}

void DrawGear(int32_t x, int32_t y, const HudCarValues &v)
{
    const char gear[2] = {HudGearChar(v.gear), 0};
    HudText(gear, x, y, gHudOpaque, 4, QKFONT_ALIGN_RIGHT);
    HudText("8", x, y, gHudTranslucent, 4, QKFONT_ALIGN_RIGHT);
    HudText(LanguageText(725), x + 1, y + 8, gHudOpaque, kTextFont, 0);
}

void DrawMix(int32_t x, int32_t y, const HudCarValues &v, bool on)
{
    // Only the last digit is shown, so the text stays one character; with fuel use off, a ghost 8
    // takes its place.
    const char mix[2] = {char('0' + v.fuelMix % 10), 0};
    HudText(on ? mix : "8", x, y, on ? gHudOpaque : gHudTranslucent, 5, QKFONT_ALIGN_RIGHT);
}

void DrawPitLetter(int32_t x, int32_t y)
{
    // The pit letter appears only under condition 1: C when the pits are closed or forced,
    // otherwise P.
    if (gRaceRulesCondition != 1) return;
    HudText(RaceControlPitsClosedOrForced() ? "C" : "P", x, y, gHudOpaque, kTextFont, 0);
}

}  // namespace

void HudPanelDrawDash(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    HudDrawBigReadout(x + 31, y + 30, SpeedMph(*v), 721, 0);
    DrawGear(x + 83, y + 1, *v);
    HudDrawRevLights(x, y, car);
    const bool on = (gRaceOptions[0] & RACE_OPTION_FUEL_USED) != 0;
    float fraction, laps;
    HudFuelReading(car, &fraction, &laps);
    // Must come before HudDrawFuelBar, which would otherwise show the previous reading.
    gLastFuelFraction = fraction;
    gLastFuelLaps = laps;
    HudDrawFuelBar(x, y + 60, 101, 10);
    const uint32_t lapsColour = on ? gHudOpaque : gHudTranslucent;
    // The temporary string lives until the HudText call has returned, so its pointer is good for
    // the call but must not be kept in a variable.
    HudText(on ? HudFuelLapsText(laps).c_str() : "88.8", x + 52, y + 73, lapsColour, 5, QKFONT_ALIGN_RIGHT);
    HudText(LanguageText(729), x + 56, y + 74, lapsColour, kTextFont, 0);
    DrawMix(x + 97, y + 73, *v, on);
    // The bar grows upwards from a fixed bottom edge: a fill of 0.5 gives 41 pixels starting at y
    // + 43, over the full-height ghost.
    const int32_t fill = int32_t(82.0f * LevelFill(*v));
    HudRect(x + 106, y + 2 + 82 - fill, 6, fill, gHudOpaque);
    HudRect(x + 106, y + 2, 6, 82, gHudTranslucent);
    // The marker maps -8 to 8 onto 59 pixels downwards: -8 gives 0, 0 gives 29.5 rounded to 30,
    // and 8 gives 59.
    HudRect(x + 118, y + 13 + int32_t(std::lround(float(v->jacker + 8) * 0.0625f * 59.0f)), 8, 3, gHudOpaque);
    DrawPitLetter(x + 7, y + 74);
}

void HudPanelDrawGauge(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t)
{
    const HudCarValues *v = HudStubCar(car);
    if (!v) return;
    HudDrawBigReadout(x + 20, y + 14, SpeedMph(*v), 721, 1);
    DrawGear(x + 99, y + 14, *v);
    const bool on = (gRaceOptions[0] & RACE_OPTION_FUEL_USED) != 0;
    float fraction, laps;
    HudFuelReading(car, &fraction, &laps);
    gLastFuelFraction = fraction;
    HudDrawFuelBar(x + 16, y + 35, 100, 10);
    DrawMix(x + 11, y + 21, *v, on);
    HudRect(x + 18, y + 2, int32_t(96.0f * LevelFill(*v)), 5, gHudOpaque);
    HudRect(x + 18, y + 2, 96, 5, gHudTranslucent);
    // Here the scale is reversed and horizontal: a jacker of 8 puts the marker at the left end, 0
    // at 36 pixels and -8 at 71.
    HudRect(x + 29 + int32_t(std::lround(float(8 - v->jacker) * 0.0625f * 71.0f)), y + 47, 3, 6, gHudOpaque);
    DrawPitLetter(x + 3, y + 2);
}

void HudPanelDrawBadge(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *, CarRecord *, uint32_t)
{
    const View *view = CarGetView(car);
    // The first letter of the view's name picks the badge. With no view the name is empty and
    // matches no case, so nothing is drawn.
    const char *name = view ? ViewGetName(view) : "";
    const int32_t library = HudGlobTex();
    switch (name[0]) {
    case 'A':
        HudSprite(library, HUD_TEXTURE, x + 24 + 8, y + 2, 98, 85, 30, 30, gHudOpaque);
        HudSprite(library, HUD_TEXTURE, x + 24 + 2, y + 2, 55, 85, 42, 30, gHudOpaque);
        HudRect(x + 24, y, 46, 34, gHudBackground);
        break;
    case 'M':
        HudSprite(library, HUD_TEXTURE, x + 2, y + 13 + 2, 19, 109, 32, 17, gHudOpaque);
        HudSprite(library, HUD_TEXTURE, x + 36, y + 13 + 2, 19, 109, 32, 17, gHudOpaque);
        HudRect(x, y + 13, 70, 21, gHudBackground);
        break;
    case 'S':
        // The rest of the name after the S is the label, pushed before the frame so that it stays
        // on top.
        HudText(name + 1, x + 24 + 23, y + 17, gHudOpaque, 3, QKFONT_ALIGN_CENTRE | QKFONT_ALIGN_MIDDLE);
        HudSprite(library, HUD_TEXTURE, x + 24 + 2, y + 2, 55, 85, 42, 30, gHudOpaque);
        HudRect(x + 24, y, 46, 34, gHudBackground);
        break;
    default: break;
    }
}

// Evaluates a cubic from a segment laid out as start point, start tangent, end point, end tangent.
// out needs room for two vectors, the position and its derivative by t, and must not overlap
// segment, which is still read after out[0] is written.
void HermiteEvaluate(const QKVector *segment, QKVector *out, float t)
{
    const float t2 = t * t, t3 = t2 * t;
    // At t 0 the weights give the start point and at t 1 the end point; at 0.5 they are 0.5,
    // 0.125, 0.5 and -0.125.
    const float h[4] = {2.0f * t3 - 3.0f * t2 + 1.0f, t3 - 2.0f * t2 + t, -2.0f * t3 + 3.0f * t2, t3 - t2};
    // These are the derivatives of the weights above, so out[1] equals the start tangent at t 0
    // and the end tangent at t 1. It is not normalised.
    const float d[4] = {6.0f * t2 - 6.0f * t, 3.0f * t2 - 4.0f * t + 1.0f, -6.0f * t2 + 6.0f * t,
                        3.0f * t2 - 2.0f * t};
    const QKVector &p0 = segment[0], &t0 = segment[1], &p1 = segment[2], &t1 = segment[3];
    out[0].x = h[0] * p0.x + h[1] * t0.x + h[2] * p1.x + h[3] * t1.x;
    out[0].y = h[0] * p0.y + h[1] * t0.y + h[2] * p1.y + h[3] * t1.y;
    out[0].z = h[0] * p0.z + h[1] * t0.z + h[2] * p1.z + h[3] * t1.z;
    out[0].w = 1.0f;
    out[1].x = d[0] * p0.x + d[1] * t0.x + d[2] * p1.x + d[3] * t1.x;
    out[1].y = d[0] * p0.y + d[1] * t0.y + d[2] * p1.y + d[3] * t1.y;
    out[1].z = d[0] * p0.z + d[1] * t0.z + d[2] * p1.z + d[3] * t1.z;
    out[1].w = 1.0f;
}
