// Colour arithmetic on ARGB words and on unclamped 16-bit colour records,
// hue/saturation/value conversion and the gamma table.
#pragma once

#include <cstdint>

// Components may exceed 255 during arithmetic; packing clamps them.
struct ColourRecord {
    int16_t blue;
    int16_t green;
    int16_t red;
    int16_t alpha;
};

uint32_t QKColourMake(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
void QKColourClamp16(ColourRecord *record, int32_t r, int32_t g, int32_t b, int32_t a);
uint32_t QKColourRed(uint32_t argb);
uint32_t QKColourGreen(uint32_t argb);
uint32_t QKColourBlue(uint32_t argb);
uint32_t QKColourAlpha(uint32_t argb);
void QKColourUnpack(uint32_t argb, ColourRecord *record);
uint32_t QKColourPack(const ColourRecord *record);
// f in 0..256; 256 leaves the colour unchanged. Alpha is kept.
uint32_t QKColourScale(uint32_t argb, int32_t f);
void QKColourScaleF(ColourRecord *record, float f);
uint32_t QKColourAdd(uint32_t a, uint32_t b);
uint32_t QKColourModulate(uint32_t a, uint32_t b);
// Hue in [0, 1): red 0, green 1/3, blue 2/3.
void QKColourToHSV(const ColourRecord *record, float *h, float *s, float *v);
void QKColourFromHSV(ColourRecord *record, float h, float s, float v);
void QKColourSetGamma(float numerator, float denominator);
uint32_t QKColourApplyGamma(uint32_t argb);
