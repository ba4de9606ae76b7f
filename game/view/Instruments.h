// The tyre and damage panel: four tyre-temperature bars over a diagram of
// the car's parts coloured by their damage, and a strip of two assist
// lights. The set-up pages reuse the bars and the frame.
#pragma once
#include "engine/QKGameObject.h"
#include "engine/QK3D/QKRenderList.h"
#include <cstdint>

struct CarRecord;

enum : uint32_t {
    INSTRUMENT_TEXTURE = 17,      // of "GlobTex"
    INSTRUMENT_FRAME_ROWS = 13,
};
// {u, v, w, h, dx, dy}: a source rectangle in the HUD texture and its
// offset inside the panel.
extern const int32_t kInstrumentFramePieces[INSTRUMENT_FRAME_ROWS][6];
extern const int32_t kInstrumentTyreBars[4][2];

void InstrumentsInit();
void InstrumentsShutdown();
uint32_t InstrumentTempColour(float t);
// alpha: a 31-bit fraction.
void InstrumentDrawTempBar(int32_t x, int32_t y, int32_t w, int32_t h, const float *temps, uint32_t alpha,
                           RenderList *list);
void InstrumentDrawFrame(int32_t x, int32_t y, uint32_t colour, RenderList *list);
// car: -1 for the frame alone.
void InstrumentDrawTyrePanel(int32_t x, int32_t y, uint32_t colour, RenderList *list, QKObjectHandle car);
// Kind 14.
void HudPanelDrawTyres(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *object, CarRecord *record,
                       uint32_t time);
void HudDrawDamagePanel(int32_t x, int32_t y, QKObjectHandle car);
void HudDrawAssistLights(int32_t x, int32_t y, QKObjectHandle car);
