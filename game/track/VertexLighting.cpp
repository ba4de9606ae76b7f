/*
 * Turns a surface normal into a packed light colour for the four procedural textures that
 * VertexLightingInstall has the engine build. One small function per set and texture combines sky
 * samples, an ambient share and the falloff of VertexLightingTerm, which sun and garage lights
 * share. VertexLightingInit must fill the garage directions before the garage set is installed,
 * and a change of gVertexLightingSet shows only after the next install.
 */
#include "game/track/VertexLighting.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKLight.h"
#include "game/track/Sky.h"
#include "platform/crt/crt_rand.h"

#include <cmath>

uint32_t gVertexLightingSet = 0;
QKVector gGarageLightDirs[VERTEX_LIGHTING_GARAGE_LIGHTS];

namespace {

const float kHalfPi = 1.5707964f;
const float kTwoOverPi = 0.63661975f;

// The red above 255 survives the scaling and clamps only when packed.
const ColourRecord kGarageA = {255, 255, 320, 255};
const ColourRecord kGarageB = {128, 128, 160, 255};

// acos of a cosine that rounding may have pushed past 1.
float ArcCos(float c) { return std::acos(c > 1.0f ? 1.0f : c < -1.0f ? -1.0f : c); }

uint32_t Sky(const QKVector *n)
{
    if (n->y <= 0.0f) return 0;
    float azimuth, elevation;
    SkyDirectionAngles(n, &azimuth, &elevation);
    return SkySampleColour(azimuth, elevation, 0.0f);
}

uint32_t Sun(const QKVector *n, float p) { return VertexLightingTerm(&gSunDirection, n, p, &gSkySunColourBlock); }

uint32_t Garage(const QKVector *n, float p, const ColourRecord &k)
{
    uint32_t sum = 0;
    for (const QKVector &l : gGarageLightDirs) sum = QKColourAdd(sum, VertexLightingTerm(&l, n, p, &k));
    return sum;
}

uint32_t Track0(const QKVector *n) { return Sky(n); }
uint32_t Track1(const QKVector *n) { return Sun(n, 0.5f); }
uint32_t Track2(const QKVector *n)
{
    uint32_t c = Sun(n, 0.2f);
    if (n->y > 0.0f) {
        // The sine undoes the arc cosine, so the share is 255 times n->y. At n->y = 0.5 the angle
        // is 60 degrees, the bracket 1/3, the sine 0.5 and the share 127.
        int32_t share = int32_t(255.0f * std::sin((1.0f - ArcCos(n->y) * kTwoOverPi) * kHalfPi));
        if (share > 255) share = 255;
        c = QKColourAdd(c, QKColourScale(gQKAmbientColour, share));
    }
    return c;
}
uint32_t Track3(const QKVector *n) { return QKColourAdd(QKColourScale(Sky(n), 64), Sun(n, 0.5f)); }

uint32_t Garage0(const QKVector *n) { return Garage(n, 0.9f, kGarageA); }
uint32_t Garage1(const QKVector *) { return 0; }
uint32_t Garage2(const QKVector *n) { return Garage(n, 0.4f, kGarageB); }
uint32_t Garage3(const QKVector *n) { return Garage(n, 0.8f, kGarageA); }

const VertexLightingFunction kSets[2][VERTEX_LIGHTING_TEXTURES] = {{Track0, Track1, Track2, Track3},
                                                                   {Garage0, Garage1, Garage2, Garage3}};
const int32_t kSizes[VERTEX_LIGHTING_TEXTURES] = {64, 32, 32, 64};

}  // namespace

uint32_t VertexLightingTerm(const QKVector *l, const QKVector *n, float p, const ColourRecord *k)
{
    const float d = -(l->x * n->x + l->y * n->y + l->z * n->z);
    if (d <= 0.0f) return 0;
    // a falls evenly with the angle, from 1 facing the light to 0 at 90 degrees; p cuts off the
    // low part and stretches the rest to 0..1. With p = 0.5 at 22.5 degrees, a is 0.75, b is 0.5
    // and the squared sine 0.5, half the colour.
    const float a = 1.0f - ArcCos(d) * kTwoOverPi;
    float b = (a - p) / (1.0f - p);
    b = b < 0.0f ? 0.0f : b > 1.0f ? 1.0f : b;
    const float s = std::sin(b * kHalfPi);
    ColourRecord c = *k;
    QKColourScaleF(&c, s * s);
    return QKColourPack(&c);
}

VertexLightingFunction VertexLightingFunctionOf(uint32_t set, uint32_t texture)
{
    return texture < VERTEX_LIGHTING_TEXTURES ? kSets[set != 0][texture] : nullptr;
}

void VertexLightingInit()
{
    for (QKVector &d : gGarageLightDirs) {
        // Each component lies in -2048..2047 before normalising, and the draws run x, y, z for one
        // light after another, so an earlier use of CrtRand changes the directions.
        d.x = float((CrtRand() & 4095) - 2048);
        d.y = float((CrtRand() & 4095) - 2048);
        d.z = float((CrtRand() & 4095) - 2048);
        d.w = 1.0f;
        QKVectorNormalise(&d);
    }
}

void VertexLightingStub() {}
void VertexLightingShutdown() {}

void VertexLightingInstall()
{
    for (uint32_t t = 0; t < VERTEX_LIGHTING_TEXTURES; t++)
        QK3DMakeProceduralTexture(t, kSizes[t], VertexLightingFunctionOf(gVertexLightingSet, t));
}
