/*
 * Does colour arithmetic in two forms: ARGB words, worked on byte by byte, and records of signed
 * 16-bit components that leave headroom for sums and scaling. QKColourUnpack and QKColourPack
 * convert between the two, and the hue conversions work on records. The gamma table is shared
 * state: QKColourSetGamma must fill it before QKColourApplyGamma, since a table still at zero
 * turns red, green and blue to 0.
 */
#include "engine/QK3D/QKColour.h"

#include <cmath>

static uint8_t sGamma[256];

static const float kInv255 = 0.003921569f;

// Components must already be in 0..255. Nothing is masked, so a green of 256 would set the lowest
// bit of red.
uint32_t QKColourMake(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return a << 24 | r << 16 | g << 8 | b;
}

static int16_t Clamp16(int32_t v) { return int16_t(v > 32767 ? 32767 : v); }

void QKColourClamp16(ColourRecord *record, int32_t r, int32_t g, int32_t b, int32_t a)
{
    record->red = Clamp16(r);
    record->green = Clamp16(g);
    record->blue = Clamp16(b);
    record->alpha = Clamp16(a);
}

uint32_t QKColourRed(uint32_t argb) { return (argb >> 16) & 0xff; }
uint32_t QKColourGreen(uint32_t argb) { return (argb >> 8) & 0xff; }
uint32_t QKColourBlue(uint32_t argb) { return argb & 0xff; }
uint32_t QKColourAlpha(uint32_t argb) { return argb >> 24; }

void QKColourUnpack(uint32_t argb, ColourRecord *record)
{
    record->red = int16_t(QKColourRed(argb));
    record->green = int16_t(QKColourGreen(argb));
    record->blue = int16_t(QKColourBlue(argb));
    record->alpha = int16_t(QKColourAlpha(argb));
}

static uint32_t Clamp255(int32_t v) { return uint32_t(v > 255 ? 255 : v); }

uint32_t QKColourPack(const ColourRecord *record)
{
    return QKColourMake(Clamp255(record->red), Clamp255(record->green), Clamp255(record->blue),
                        Clamp255(record->alpha));
}

uint32_t QKColourScale(uint32_t argb, int32_t f)
{
    // f counts in 256ths: a component of 200 with f = 128 gives 200 x 128 / 256 = 100.
    uint32_t uf = uint32_t(f);
    return QKColourMake(QKColourRed(argb) * uf / 256, QKColourGreen(argb) * uf / 256,
                        QKColourBlue(argb) * uf / 256, QKColourAlpha(argb));
}

void QKColourScaleF(ColourRecord *record, float f)
{
    record->red = int16_t(std::lrintf(float(record->red) * f));
    record->green = int16_t(std::lrintf(float(record->green) * f));
    record->blue = int16_t(std::lrintf(float(record->blue) * f));
}

uint32_t QKColourAdd(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Summing each byte apart keeps a carry out of its neighbour: 200 + 100 stops at 255.
        // Alpha is added too.
        uint32_t sum = ((a >> shift) & 0xff) + ((b >> shift) & 0xff);
        out |= (sum > 255 ? 255 : sum) << shift;
    }
    return out;
}

uint32_t QKColourModulate(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    // The divisor is 256, so 255 x 255 gives 254. Alpha is multiplied as well.
    for (int shift = 0; shift < 32; shift += 8) out |= (((a >> shift) & 0xff) * ((b >> shift) & 0xff) / 256) << shift;
    return out;
}

void QKColourToHSV(const ColourRecord *record, float *h, float *s, float *v)
{
    enum { R, G, B };
    int32_t c[3] = {record->red, record->green, record->blue};
    int maxC, minC, midC;
    // Strict comparisons in a fixed order: equal components fall to the later branches.
    if (c[R] > c[G]) {
        if (c[R] > c[B]) {
            maxC = R;
            if (c[G] > c[B]) { midC = G; minC = B; } else { midC = B; minC = G; }
        } else {
            maxC = B; minC = G; midC = R;
        }
    } else {
        if (c[G] > c[B]) {
            maxC = G;
            if (c[R] > c[B]) { midC = R; minC = B; } else { midC = B; minC = R; }
        } else {
            maxC = B; minC = R; midC = G;
        }
    }
    float mx = float(c[maxC]), mn = float(c[minC]), md = float(c[midC]);
    *v = mx * kInv255;
    // Black and greys have no hue, and leaving here avoids dividing by a zero mx or mx - mn.
    if (c[maxC] == 0 || c[maxC] == c[minC]) {
        *h = 0.0f;
        *s = 0.0f;
        return;
    }
    *s = (mx - mn) / mx;
    // x is how far the middle component has climbed from minimum to maximum, scaled to a sixth of
    // the circle. For 255, 128, 0 it is (1 - 127 / 255) / 6, about 0.084. The smallest component
    // then tells on which side of the maximum's own hue the colour lies.
    float x = (1.0f - (mx - md) / (mx - mn)) / 6.0f;
    const float third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
    if (maxC == R) *h = minC == B ? x : 1.0f - x;
    else if (maxC == G) *h = minC == B ? third - x : third + x;
    else *h = minC == R ? twoThirds - x : twoThirds + x;
    // A red maximum with a green minimum tied to blue comes out as 1 - 0; hue
    // stays in [0, 1).
    if (*h >= 1.0f) *h -= 1.0f;
}

void QKColourFromHSV(ColourRecord *record, float h, float s, float v)
{
    int32_t r, g, b;
    if (s == 0.0f) {
        r = g = b = int32_t(v * 255.0f);
    } else {
        // i is the sixth of the circle and f the position within it. h = 0.5 with s = v = 1 gives
        // i = 3, f = 0, p = 0 and q = 1, which is cyan: 0, 255, 255.
        int32_t i = int32_t(h * 6.0f);
        float f = h * 6.0f - float(i);
        float p = (1.0f - s) * v;
        float q = (1.0f - s * f) * v;
        float t = (1.0f - (1.0f - f) * s) * v;
        // A hue of exactly 1 is red again, as is 0.
        i %= 6;
        if (i < 0) i += 6;
        float rf, gf, bf;
        switch (i) {
        case 0: rf = v; gf = t; bf = p; break;
        case 1: rf = q; gf = v; bf = p; break;
        case 2: rf = p; gf = v; bf = t; break;
        case 3: rf = p; gf = q; bf = v; break;
        case 4: rf = t; gf = p; bf = v; break;
        default: rf = v; gf = p; bf = q; break;
        }
        r = int32_t(rf * 255.0f);
        g = int32_t(gf * 255.0f);
        b = int32_t(bf * 255.0f);
    }
    QKColourClamp16(record, r, g, b, 255);
}

void QKColourSetGamma(float numerator, float denominator)
{
    // The denominator must not be zero, nor the exponent negative, which would make entry 0
    // infinite. An exponent of 0.5 brightens: entry 64 becomes 127.
    float e = numerator / denominator;
    for (int i = 0; i < 256; i++) sGamma[i] = uint8_t(255.0f * std::pow(float(i) * kInv255, e));
}

uint32_t QKColourApplyGamma(uint32_t argb)
{
    return QKColourMake(sGamma[QKColourRed(argb)], sGamma[QKColourGreen(argb)], sGamma[QKColourBlue(argb)],
                        QKColourAlpha(argb));
}
