// The HUD's driving instruments (dashboard, compact gauge, driver-state
// badge), the three HUD colours every panel uses, the HUD texture and the
// cubic Hermite evaluator the AI and the cars share.
#pragma once
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QK3D/QKRenderList.h"
#include <cstdint>
#include <string>

struct CarRecord;

enum : uint32_t {
    HUD_TEXTURE = 44,             // of "GlobTex"
    HUD_RENDER_LIST = 16,
    HUD_COLOUR_SCHEMES = 5,
};
extern const uint32_t kHudColourTable[HUD_COLOUR_SCHEMES];
extern uint32_t gHudBackground;   // 0xBE303030
extern uint32_t gHudTranslucent;  // the scheme colour
extern uint32_t gHudOpaque;       // the scheme colour, alpha 0xFF

void HudInit();
void HudShutdown();
void HudSetColourScheme(uint32_t n);

// Kinds 13, 20 and 21, 24.
void HudPanelDrawDash(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *object, CarRecord *record,
                      uint32_t time);
void HudPanelDrawGauge(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *object, CarRecord *record,
                       uint32_t time);
void HudPanelDrawBadge(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *object, CarRecord *record,
                       uint32_t time);

// Pieces of the dashboard, drawn at (x, y).
void HudDrawBigReadout(int32_t x, int32_t y, float value, uint32_t label, uint32_t style);
void HudDrawRevLights(int32_t x, int32_t y, QKObjectHandle car);
void HudDrawFuelBar(int32_t x, int32_t y, int32_t width, int32_t segments);
// The gear byte's character.
char HudGearChar(uint8_t gear);
// The fuel fraction and laps the fuel readouts show (laps -1 with the fuel
// option off), as HudDrawDash works them out.
void HudFuelReading(QKObjectHandle car, float *fraction, float *laps);
// The fuel laps text: "%d" from 10 laps, else "%.1f".
std::string HudFuelLapsText(float laps);
// The level bar's fill 0..1.
float HudLevelFill(float value, float trackWord);
// The phase origins of the rev-light and fuel-gauge blinks.
void HudResetBlinks();

// segment: {P0, T0, P1, T1}; out: {position, derivative}, each w = 1.
void HermiteEvaluate(const QKVector *segment, QKVector *out, float t);

// Every HUD piece goes through these; a test may catch them instead of the
// renderer (the hook set: nothing reaches the 2D layer).
struct HudDrawCall {
    enum Kind : uint8_t { SPRITE, RECT, TEXT } kind;
    int32_t library;
    uint32_t texture;
    float x, y, width, height;
    int32_t u, v;                 // source rectangle origin (width, height above)
    uint32_t colour, colour2;
    uint32_t flags;               // sprite or rectangle flags, or text alignment
    int32_t font;
    std::string text;
};
extern void (*gHudDrawHook)(const HudDrawCall &call);
// list: null for the HUD's list 16.
void HudSprite(int32_t library, uint32_t texture, int32_t x, int32_t y, int32_t u, int32_t v, int32_t w, int32_t h,
               uint32_t colour, RenderList *list = nullptr);
void HudRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, RenderList *list = nullptr);
void HudGradientRect(float x, float y, float w, float h, uint32_t left, uint32_t right, RenderList *list = nullptr);
void HudText(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, uint32_t align,
             RenderList *list = nullptr);
