/*
 * Loads a numbered sky box with its text settings, derives the ambient, sun, fog and shadow
 * colours, and draws the box around the camera with a glow at the sun. Class initialisation opens
 * the texture set, SkyLoad needs it for the mesh, and the object needs the mesh for its instance,
 * so they run in that order. Creating or restoring the object acquires the two lights and then
 * computes the colours, either from the settings or by sampling the sky textures. gSkySettings
 * carries the flags, ambient colour, lights and instance between these steps.
 */
#include "game/track/Sky.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/track/VertexLighting.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kDefaultElevation = 0.34906587f;  // 20 degrees
constexpr float kDefaultFogStart = 10000000.0f;
constexpr float kDefaultFogEnd = 100000000.0f;
// The elevation at which a side face ends: its texture row, 1 - tan(e) / 2, reaches 0 there and
// the top face takes over.
constexpr float kTopFaceElevation = 1.1071488f;   // atan 2
constexpr float kStartHours[SKY_PERIODS] = {6.0f, 7.0f, 9.0f, 15.0f, 16.0f, 17.0f, 18.0f, 20.0f};
}  // namespace

SkySettings gSkySettings = {};
float gSkyAmbientGiven[3] = {};
float gSkyAmbientBrightness = 1.0f;
float gSkySunGiven[3] = {};
float gSkySunColour[3] = {};
float gSkySunBrightness = 1.0f;
float gSkySunElevation = kDefaultElevation;
float gSkyFogTriple[3] = {128.0f, 128.0f, 128.0f};
float gSkyFogBrightness = 1.0f;
uint32_t gSkyFogColour = 0xff808080u;
float gSkyFogStart = kDefaultFogStart, gSkyFogEnd = kDefaultFogEnd;

// The way the light travels, from the sun into the scene; SkyDraw goes against it to find the sun.
QKVector gSunDirection = {0.0f, -1.0f, 0.0f, 0.0f};
uint32_t gSkySunPacked = 0xff000000u;
ColourRecord gSkySunColourBlock = {};
int16_t gSkyShadowColour[3] = {};
Light *gSkySunLight = nullptr;
Light *gSkyAmbientLight = nullptr;
uint32_t gSkyLightCount = 0;

int32_t gSkyNumber = -1;
Model *gSkyModel = nullptr;
int32_t gSkyTextures = -1;
QKGameObject *gSkyObject = nullptr;

int32_t gSkyPeriod = 4;
float gSkyHour = 0.0f;
const char *const gSkyPeriodNames[SKY_PERIODS] = {"Dawn", "Morning",   "Noon",       "Afternoon",
                                                  "Evening", "Dusk", "EarlyNight", "LateNight"};

static FrameNode *sSkyFrame = nullptr;
static FrameNode *sSunFrame = nullptr;
static const SkyCreateRecord *sPendingCreate = nullptr;

// ---- small helpers

static uint8_t Channel(float c)
{
    if (!(c > 0.0f)) return 0;  // NaN too
    if (c >= 255.0f) return 255;
    return uint8_t(c);
}

uint32_t SkyPackColour(const float colour[3])
{
    return 0xff000000u | uint32_t(Channel(colour[0])) << 16 | uint32_t(Channel(colour[1])) << 8 | Channel(colour[2]);
}

static int32_t Truncated(float c)
{
    // Range and NaN are dealt with before the cast, because a float outside the int range has no
    // defined conversion. 2147483520 is the largest float below 2^31.
    if (!(c == c)) return 0;
    if (c >= 2147483520.0f) return INT32_MAX;
    if (c <= -2147483520.0f) return INT32_MIN;
    return int32_t(c);
}

static int16_t Short(float v)
{
    const int32_t t = Truncated(v);
    return int16_t(t < -32768 ? -32768 : t > 32767 ? 32767 : t);
}

// Stores negative three quarters of each channel: 100 becomes -75.
void SkySetShadowColour(float r, float g, float b)
{
    gSkyShadowColour[0] = Short(r * -0.75f);
    gSkyShadowColour[1] = Short(g * -0.75f);
    gSkyShadowColour[2] = Short(b * -0.75f);
}

uint32_t SkyGetHazeColour() { return SKY_HAZE_COLOUR; }

void SkyDefaultColour(float out[3])
{
    out[0] = 255.0f;
    out[1] = 128.0f;
    out[2] = 128.0f;
}

// The exponent is 1/1.4, which keeps 0 and 255 and lifts the middle: 128 becomes about 156. A
// negative x gives NaN.
float SkyGammaComponent(float x) { return 255.0f * std::pow(x / 255.0f, 0.7142857f); }

uint32_t SkySunGlowColour(float k)
{
    // Without a sky object the result is 0, alpha included. With one, k 0.5 gives 127, 64, 64 at
    // full alpha.
    if (!gSkyObject) return 0;
    const auto part = [](float v) { return uint32_t(v >= 255.0f ? 255 : Truncated(v) < 0 ? 0 : Truncated(v)); };
    return 0xff000000u | part(255.0f * k) << 16 | part(128.0f * k) << 8 | part(128.0f * k);
}

void SkyGetSunParams(float out[3])
{
    for (int i = 0; i < 3; i++) out[i] = gSkySettings.ambient[i];
}

static void Normalise(QKVector *v)
{
    const float l = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (l > 0.0f) {
        v->x /= l;
        v->y /= l;
        v->z /= l;
    }
    v->w = 0.0f;
}

void SkyDirectionAngles(const QKVector *d, float *azimuth, float *elevation)
{
    *azimuth = std::atan2(d->x, -d->z);
    // Rounding can leave y of a unit vector just past 1, where asin would give NaN.
    const float y = d->y > 1.0f ? 1.0f : d->y < -1.0f ? -1.0f : d->y;
    *elevation = std::asin(y);
}

void SkyDirection(QKVector *out, float a, float e)
{
    *out = QKVector{std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e), 0.0f};
    Normalise(out);
}

void SkySunDirectionOf(QKVector *out)
{
    // The result points away from the sun, so y is negative for a sun above the horizon. Azimuth 0
    // and elevation 20 degrees give about (0, -0.34, 0.94).
    const float a = gSunAzimuth + kPi, e = gSkySunElevation;
    *out = QKVector{std::sin(a) * std::cos(e), -std::sin(e), -std::cos(a) * std::cos(e), 0.0f};
    Normalise(out);
}

// ---- time of day

int32_t SkyPeriodOfHour(float h)
{
    // A period includes its first hour and excludes its last, so 7.0 is already period 1. Hours
    // from 20 on, hours before 6 and NaN fall through to 7.
    for (int32_t i = 0; i < int32_t(SKY_PERIODS) - 1; i++)
        if (kStartHours[i] <= h && h < kStartHours[i + 1]) return i;
    return 7;
}

float SkyPeriodMidHour(int32_t i)
{
    // The last period runs over midnight, so a day is added before halving: (20 + 6 + 24) / 2 is
    // 25, which wraps to 1. An index out of range gets the same hour.
    if (i < 0 || i >= int32_t(SKY_PERIODS) - 1) {
        float m = (kStartHours[7] + kStartHours[0] + 24.0f) * 0.5f;
        return m >= 24.0f ? m - 24.0f : m;
    }
    return (kStartHours[i] + kStartHours[i + 1]) * 0.5f;
}

float SkyTimeFraction(float h)
{
    // The fraction is 0 at noon and runs against the clock: 6 gives 0.25, midnight 0.5, and 18
    // gives -0.25, which wraps to 0.75.
    float f = (24.0f - h) / 24.0f - 0.5f;
    return f < 0.0f ? f + 1.0f : f;
}

void SkySetHour(float h)
{
    gSkyHour = h;
    gSkyPeriod = SkyPeriodOfHour(h);
    // Without a sky object only the hour and period are recorded; CreateFrom can work out the
    // fraction from the period later.
    if (!gSkyObject) return;
    gSkySettings.timeFraction = SkyTimeFraction(h);
    SkyComputeColours(&gSkySettings);
}

void SkySetPeriod(int32_t i)
{
    gSkyPeriod = i;
    SkySetHour(SkyPeriodMidHour(i));
}

// ---- the settings file

static void SetDefaults()
{
    // Everything a file can set is reset first, so a key missing from this file does not keep the
    // value of the previous sky.
    for (int i = 0; i < 3; i++) gSkyAmbientGiven[i] = gSkySunGiven[i] = 0.0f, gSkyFogTriple[i] = 128.0f;
    gSkySettings.flags = 0;
    gSkyAmbientBrightness = gSkySunBrightness = gSkyFogBrightness = 1.0f;
    gSkySunElevation = kDefaultElevation;
    gSkyFogStart = kDefaultFogStart;
    gSkyFogEnd = kDefaultFogEnd;
}

// Reads up to count numbers from the rest of the line; returns how many.
static int ReadValues(const char *p, const char *end, float *out, int count)
{
    int n = 0;
    while (n < count) {
        while (p < end && (*p == ' ' || *p == '\t')) p++;
        if (p >= end) break;
        char *stop = nullptr;
        // strtof skips line breaks by itself, so on a short line it can pick up a number from the
        // next one; the test of stop against end rejects that.
        const float v = std::strtof(p, &stop);
        // Infinities and NaNs count as unreadable: they would reach the
        // sun's direction and the light colours.
        if (stop == p || stop > end || !std::isfinite(v)) break;
        out[n++] = v;
        p = stop;
    }
    return n;
}

void SkyParseSettings(const char *bytes, uint32_t size)
{
    SetDefaults();
    // The reader works on its own copy with a terminator after the last byte,
    // so a file without a final newline keeps its last character.
    std::vector<char> text(bytes, bytes + size);
    text.push_back(0);
    const char *p = text.data(), *end = text.data() + size;
    // Single characters are skipped here, not whole lines, so a key behind other marks still
    // counts: "# Fog_End 5" sets the fog end.
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (p < end && !isLetter(*p)) p++;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd) lineEnd = end;
        char key[SKY_KEY_MAX + 1];
        size_t k = 0;
        const char *v = p;
        while (v < lineEnd && static_cast<unsigned char>(*v) > ' ' && *v != 127) {
            // Characters past the limit are dropped but still stepped over, so the values are read
            // from behind the whole key.
            if (k < SKY_KEY_MAX) key[k++] = *v;
            v++;
        }
        key[k] = 0;
        float values[3] = {};
        // A short triple overwrites the components it has but leaves the flag clear. "Sun_Colour
        // 200 100" therefore stores two numbers, and the sun colour is still sampled from the sky.
        const auto triple = [&](float *into, uint32_t flag) {
            const int n = ReadValues(v, lineEnd, values, 3);
            for (int i = 0; i < n; i++) into[i] = values[i];
            if (n == 3) gSkySettings.flags |= flag;
        };
        const auto single = [&](float *into, float scale) {
            if (ReadValues(v, lineEnd, values, 1) == 1) *into = values[0] * scale;
        };
        // Sun_Azimuth is read and dropped; the direction comes from gSunAzimuth. Elevation turns
        // from degrees to radians, and fog distances are multiplied by 10000, so Fog_End 5 stores
        // 50000. An unknown key is ignored.
        if (!std::strcmp(key, "Ambient_Colour")) triple(gSkyAmbientGiven, SKY_AMBIENT_GIVEN);
        else if (!std::strcmp(key, "Ambient_Brightness")) single(&gSkyAmbientBrightness, 1.0f);
        else if (!std::strcmp(key, "Sun_Colour")) triple(gSkySunGiven, SKY_SUN_GIVEN);
        else if (!std::strcmp(key, "Sun_Brightness")) single(&gSkySunBrightness, 1.0f);
        else if (!std::strcmp(key, "Sun_Azimuth")) { float unused = 0.0f; single(&unused, 1.0f); }
        else if (!std::strcmp(key, "Sun_Elevation")) single(&gSkySunElevation, kTwoPi / 360.0f);
        else if (!std::strcmp(key, "Fog_Colour")) triple(gSkyFogTriple, SKY_FOG_ON);
        else if (!std::strcmp(key, "Fog_Brightness")) single(&gSkyFogBrightness, 1.0f);
        else if (!std::strcmp(key, "Fog_Start")) single(&gSkyFogStart, 10000.0f);
        else if (!std::strcmp(key, "Fog_End")) single(&gSkyFogEnd, 10000.0f);
        p = lineEnd < end ? lineEnd + 1 : end;
        while (p < end && !isLetter(*p)) p++;
    }
    // A fog that ends where it starts would divide by zero in the fog factor.
    if (!(gSkyFogEnd > gSkyFogStart)) {
        QKDebugPrint("Sky: Fog_End %g is not past Fog_Start %g; the default range is kept.", double(gSkyFogEnd),
                     double(gSkyFogStart));
        // Both ends go back together, even if the file gave just one. Fog_Start 20000 alone
        // becomes 200000000, past the default end of 100000000, and is dropped.
        gSkyFogStart = kDefaultFogStart;
        gSkyFogEnd = kDefaultFogEnd;
    }
    float fog[3];
    for (int i = 0; i < 3; i++) fog[i] = gSkyFogTriple[i] * gSkyFogBrightness;
    gSkyFogColour = SkyPackColour(fog);
}

// ---- sampling

uint32_t SkySampleColour(float a, float e, float)
{
    if (!gSkyModel || gSkyTextures < 0) return 0;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(gSkyModel);
    if (!tree || !QKMeshTreeUsable(gSkyModel) || tree->textureCount == 0) return 0;
    // The faces are taken as consecutive texture ids from the tree's first one: the sides at
    // offsets 2, 4, 3 and 0, the top at 1.
    const int32_t base = int32_t(QKMeshTreeTextureIds(tree)[0]);
    // The azimuth is made relative to the first side face, whose centre lies at a quarter turn
    // less gSunAzimuth. Two passes of the loop correct an angle up to two turns out.
    float r = a - (kPi * 0.5f - gSunAzimuth);
    for (int i = 0; i < 2; i++) {
        if (r < 0.0f) r += kTwoPi;
        else if (r > kTwoPi) r -= kTwoPi;
    }
    int k;
    // Picks the side whose centre is within 45 degrees and leaves r as the offset from that
    // centre, so tan(r) stays within -1 to 1. An r of 100 degrees gives side 1 and 10 degrees, u
    // about 0.59.
    if (r <= kPi * 0.25f) k = 0;
    else if (r <= kPi * 0.75f) k = 1, r -= kPi * 0.5f;
    else if (r <= kPi * 1.25f) k = 2, r -= kPi;
    else if (r <= kPi * 1.75f) k = 3, r -= kPi * 1.5f;
    else k = 0, r -= kTwoPi;
    float u, v;
    int32_t id;
    if (e <= kTopFaceElevation) {
        static const int32_t kSides[4] = {2, 4, 3, 0};
        id = base + kSides[k];
        u = std::tan(r) * 0.5f + 0.5f;
        v = 1.0f - std::tan(e) * 0.5f;
    } else {
        id = base + 1;
        // w falls from 0.5 at the rim of the top face to 0 at the zenith and turns negative past
        // 90 degrees, which carries on into the opposite half. The switch rotates the pair in
        // quarter turns, one per side.
        const float q = std::tan(r) * 0.5f + 0.5f, w = std::tan(kPi * 0.5f - e);
        switch (k) {
        case 0: u = q, v = w + 0.5f; break;
        case 1: u = w + 0.5f, v = 1.0f - q; break;
        case 2: u = 1.0f - q, v = 0.5f - w; break;
        default: u = 0.5f - w, v = q; break;
        }
    }
    // The id is computed from face offsets, so it is checked against the texture count before
    // sampling.
    if (id < 0 || uint32_t(id) >= QKTexFileGetCount(gSkyTextures)) return 0;
    return QKTexFileSample(gSkyTextures, id, u, v);
}

// ---- colours and lights

static void Channels(uint32_t argb, float out[3])
{
    out[0] = float((argb >> 16) & 0xff);
    out[1] = float((argb >> 8) & 0xff);
    out[2] = float(argb & 0xff);
}

void SkyComputeColours(SkySettings *p)
{
    // The base colours outlive the call. With a null p nothing is sampled, so a colour the
    // settings do not give keeps the base from the last call that set it.
    static float sAmbientBase[3] = {}, sSunBase[3] = {};
    if (gSkySettings.flags & SKY_AMBIENT_GIVEN) {
        for (int i = 0; i < 3; i++) sAmbientBase[i] = gSkyAmbientGiven[i];
    } else if (p) {
        float sum[3] = {};
        for (int j = 0; j < 3; j++) {
            // The rings lie at 30, 45 and 60 degrees, all below the top face, which starts near
            // 63. With 24 azimuths each they make the 72 samples averaged below.
            const float e = kPi / 6.0f + float(j) * kPi / 12.0f;
            for (int i = 0; i < 24; i++) {
                float c[3];
                Channels(SkySampleColour(float(i) * kPi / 12.0f, e, 0.0f), c);
                for (int n = 0; n < 3; n++) sum[n] += c[n];
            }
        }
        for (int n = 0; n < 3; n++) sAmbientBase[n] = sum[n] / 72.0f;
    }
    // Brightness multiplies the kept base, not the previous result, so repeated calls do not
    // compound it.
    for (int i = 0; i < 3; i++) gSkySettings.ambient[i] = sAmbientBase[i] * gSkyAmbientBrightness;

    if (gSkySettings.flags & SKY_SUN_GIVEN) {
        for (int i = 0; i < 3; i++) sSunBase[i] = gSkySunGiven[i];
    } else if (p) {
        // The sample lies a quarter turn above the sun's elevation. With elevation 20 degrees that
        // is 110, past the zenith on the top face; with gSunAzimuth 0 it lands at u 0.5, v about
        // 0.86.
        Channels(SkySampleColour(-kPi * 0.5f, gSkySunElevation + kPi * 0.5f, 0.0f), sSunBase);
    }
    for (int i = 0; i < 3; i++) gSkySunColour[i] = sSunBase[i] * gSkySunBrightness;

    if (p) {
        SkyApplySettings(p);
        VertexLightingInstall();
    }
}

static bool PodiumDark()
{
    // Needs a sun brightness of exactly 0 in this session; both lights then get a plain grey of
    // 100 instead of the computed colours.
    return std::strcmp(SessionName(gCurrentSession), "Podium") == 0 && gSkySunBrightness == 0.0f;
}

void SkyApplySettings(SkySettings *p)
{
    SkySunDirectionOf(&gSunDirection);
    const bool dark = PodiumDark();
    if (p->sunLight) {
        if (sSunFrame) {
            QKVector d = gSunDirection;
            QKFrameSetDirection(sSunFrame, &d);
            QKFrameInvalidate(sSunFrame);
        }
        if (dark)
            QKLightSetColour(p->sunLight, 100, 100, 100);
        else
            QKLightSetColour(p->sunLight, Channel(gSkySunColour[0]), Channel(gSkySunColour[1]),
                             Channel(gSkySunColour[2]));
        // Taken from the light after its colour is set, so it includes the grey of the dark case.
        // gSkySunPacked follows gSkySunColour in both cases.
        gSkySunColourBlock = p->sunLight->colour;
    }
    gSkySunPacked = SkyPackColour(gSkySunColour);
    if (p->ambientLight) {
        if (dark)
            QKLightSetColour(p->ambientLight, 100, 100, 100);
        else
            QKLightSetColour(p->ambientLight, Channel(p->ambient[0]), Channel(p->ambient[1]),
                             Channel(p->ambient[2]));
    }
    // Each channel is cut to a whole number before scaling and again after it: 101.9 becomes 101,
    // then -75.75, stored as -75.
    SkySetShadowColour(float(Truncated(p->ambient[0])), float(Truncated(p->ambient[1])),
                       float(Truncated(p->ambient[2])));
}

void SkyAcquireLights()
{
    // Only the first holder creates the lights; later ones just raise the count and need a
    // matching SkyReleaseLights.
    if (gSkyLightCount++ != 0) return;
    sSunFrame = QKFrameCreate(gQKRootFrame);
    Light *sun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, sSunFrame);
    Light *ambient = QKLightCreate(QK_LIGHT_AMBIENT, 0xff000000u, gQKRootFrame);
    if (sun) {
        QKLightSetFlags(sun, (sun->flags & ~1u) | 0x222u);
        QKLightSetShadingLight(sun);
    }
    if (ambient) QKLightSetFlags(ambient, (ambient->flags & ~1u) | 0x102u);
    gSkySettings.sunLight = gSkySunLight = sun;
    gSkySettings.ambientLight = gSkyAmbientLight = ambient;
    // Replaces the white and black the lights were created with by the current colours.
    SkyApplySettings(&gSkySettings);
}

void SkyReleaseLights()
{
    if (gSkyLightCount == 0 || --gSkyLightCount != 0) return;
    QKLightDestroy(gSkySettings.ambientLight);
    QKLightDestroy(gSkySettings.sunLight);
    if (sSunFrame) QKFrameDestroy(sSunFrame);
    sSunFrame = nullptr;
    gSkySettings.sunLight = gSkySunLight = nullptr;
    gSkySettings.ambientLight = gSkyAmbientLight = nullptr;
}

// ---- loading

static void FreeModel()
{
    if (gSkyModel) QK3DModelFree(gSkyModel);
    gSkyModel = nullptr;
}

void SkyLoad(uint32_t s)
{
    // A sky number stands for an even and odd pair. With 7 loaded, a request for 6 returns at once
    // and keeps the variant already chosen.
    if (gSkyNumber >= 0 && uint32_t(gSkyNumber & ~1) == s) return;
    if (gSkyNumber >= 0) SkyUnload();
    uint32_t n = s;
    // Variant 1 takes the odd sky of the pair, 2 the even one, and other values pick at random: 6
    // becomes 7, 6, or either.
    if (gSkyVariant == 1) n |= 1u;
    else if (gSkyVariant == 2) n &= ~1u;
    else n = (n & ~1u) | uint32_t(CrtRand() & 1);
    gSkyNumber = int32_t(n);

    char name[64];
    std::snprintf(name, sizeof name, "Skys\\m1\\Sky%u.mtm", n);
    QKFileDescriptor mesh = QKFileOpen(name);
    if (mesh && QKFileExists(mesh) && gSkyTextures >= 0) {
        gSkyModel = QK3DModelLoad(mesh, 0, nullptr, uint8_t(gSkyTextures), &QKMeshTreeType.base);
        while (QK3DModelsPending() && !gQKQuit) MainFrame();
        // Usability is tested only after the wait above, which runs main frames until no model is
        // pending or the program quits.
        if (gSkyModel && !QKMeshTreeUsable(gSkyModel)) {
            QKDebugPrint("Sky: \"%s\" was refused; the sky stays invisible.", name);
            FreeModel();
        }
    } else if (gSkyTextures < 0) {
        QKDebugPrint("Sky: the texture set \"Skys\" is not open; \"%s\" is not loaded and the sky stays invisible.",
                     name);
    } else {
        QKDebugPrint("Sky: no \"%s\"; the sky stays invisible.", name);
    }
    // A loaded model keeps the descriptor, and SkyUnload closes it; without a model it has to be
    // closed here.
    if (!gSkyModel && mesh) QKFileClose(mesh);

    std::snprintf(name, sizeof name, "Skys\\P\\Sky%u.txt", n);
    QKFileDescriptor text = QKFileOpen(name);
    QKMemoryHandle h = QKFileLoad(text);
    QKFileWaitLoaded(h);
    QKFileClose(text);
    if (h != QK_MEMORY_NONE) {
        SkyParseSettings(static_cast<const char *>(QKMemoryGetPointer(h)), QKMemoryGetSize(h));
        QKMemoryFree(h);
    } else {
        // Parsing empty text still resets the settings to their defaults and packs the fog colour,
        // so a sky without a text file inherits nothing.
        SkyParseSettings("", 0);
    }
    SkySunDirectionOf(&gSunDirection);
    // The null argument leaves out sampling and the lights; CreateFrom calls again with the
    // settings to do both.
    SkyComputeColours(nullptr);
}

void SkyUnload()
{
    if (gSkyModel) {
        // Read before the model is freed, because the descriptor can no longer be reached through
        // it afterwards.
        QKFileDescriptor mesh = gSkyModel->descriptor;
        FreeModel();
        if (mesh) QKFileClose(mesh);
    }
    if (gSkyTextures >= 0) QKTexFileLinkEntries(gSkyTextures, 0);
    gSkyNumber = -1;
}

// ---- the "Sky" object

uint32_t SkyCreateArgument(const SkyCreateRecord *record)
{
    // The record is handed over by pointer and the argument is 0, so the record has to stay alive
    // until SkyCreate has copied it.
    sPendingCreate = record;
    return 0;
}

QKGameObject *SkyCreateObject(const SkyCreateRecord *record)
{
    QKGameObject *o = QKGameObjectCreate(&gSkyClass, SkyCreateArgument(record));
    sPendingCreate = nullptr;
    return o;
}

static void CreateFrom(QKGameObject *object, uint32_t word, float t)
{
    gSkyObject = object;
    gSkySettings.word = word;
    // Exactly -1 asks for the middle hour of the current period: period 4 gives 16.5. Any other
    // value is used as the fraction, and gSkyHour is left alone.
    if (t == -1.0f) {
        gSkyHour = SkyPeriodMidHour(gSkyPeriod);
        gSkySettings.timeFraction = SkyTimeFraction(gSkyHour);
    } else {
        gSkySettings.timeFraction = t;
    }
    sSkyFrame = QKFrameCreate(gQKRootFrame);
    gSkySettings.instance = gSkyModel && sSkyFrame ? QK3DInstanceCreate(sSkyFrame, gSkyModel) : nullptr;
    if (sSkyFrame) QKFrameRotateY(sSkyFrame, kPi - gSunAzimuth);
    // The lights have to exist before the colours are computed, since SkyComputeColours ends by
    // writing them into the lights.
    SkyAcquireLights();
    SkyComputeColours(&gSkySettings);
}

void SkyCreate(QKGameObject *object, uint32_t)
{
    const SkyCreateRecord record = sPendingCreate ? *sPendingCreate : SkyCreateRecord{0, -1.0f};
    CreateFrom(object, record.word, record.timeFraction);
}

void SkyDestroy(QKGameObject *)
{
    // The instance goes before the frame it was created on. The model stays loaded until
    // SkyUnload.
    if (gSkySettings.instance) QK3DInstanceDestroy(gSkySettings.instance);
    gSkySettings.instance = nullptr;
    if (sSkyFrame) QKFrameDestroy(sSkyFrame);
    sSkyFrame = nullptr;
    SkyReleaseLights();
    gSkyObject = nullptr;
}

static uint32_t SkySave(QKGameObject *, uint8_t *out)
{
    // These two values are enough, because CreateFrom rebuilds the frame, instance, lights and
    // colours from them on load.
    std::memcpy(out, &gSkySettings.word, 4);
    std::memcpy(out + 4, &gSkySettings.timeFraction, 4);
    return 8;
}

static void SkyLoadObject(QKGameObject *object, const uint8_t *in, uint32_t)
{
    uint32_t word;
    float t;
    std::memcpy(&word, in, 4);
    std::memcpy(&t, in + 4, 4);
    CreateFrom(object, word, t);
}

void SkyClassInit()
{
    gSkyTextures = QKTexFileOpen("Skys");
    gSkySettings.flags = 0;
    gSkyNumber = -1;
    gSkyHour = SkyPeriodMidHour(gSkyPeriod);
}

void SkyClassShutdown()
{
    if (gSkyTextures >= 0) QKTexFileClose(gSkyTextures);
    gSkyTextures = -1;
}

QKGameObjectClass gSkyClass = {
    0x28, QKCLASS_UNREGISTERED, nullptr, nullptr, SkyCreate, SkyDestroy, SkySave, SkyLoadObject,
    SkyClassInit, SkyClassShutdown, 100, "Sky", 8,
};

// ---- drawing

void SkyDraw()
{
    if (!gGameOptions[SKY_OPTION]) return;
    const QKVector eye = {gQKCameraMatrix.m[3][0], gQKCameraMatrix.m[3][1], gQKCameraMatrix.m[3][2], 0.0f};
    // Moving the frame to the eye keeps the box centred on the camera, so its walls never come
    // closer. Only the translation is written; the turn made at creation stays.
    if (sSkyFrame) {
        sSkyFrame->local.m[3][0] = eye.x;
        sSkyFrame->local.m[3][1] = eye.y;
        sSkyFrame->local.m[3][2] = eye.z;
        QKFrameInvalidate(sSkyFrame);
    }
    // In the reflection pass the box is moved but neither it nor the glow is drawn.
    if (gViewReflectionPass) return;
    // The box's opaque meshes are drawn as the walk reaches them, ahead of
    // everything queued and of the track's own opaque meshes: the states
    // are set now, around the draw. Queued, they would run at the flush,
    // too late for the box and leaving depth off for the lists after it.
    gQKLightMask = 0;
    QKRenderSetTextureWrap(1);
    QKRenderSetZWrite(0);
    QKRenderSetZTest(0);
    QKRenderSetFogMode(0);
    if (gSkySettings.instance) QK3DInstanceDraw(gSkySettings.instance, &gRenderLists[3]);
    // Depth, wrap and light mask go back to fixed values, not to what they were before. Fog stays
    // off until something such as SkyApplyFog sets it.
    QKRenderSetZWrite(1);
    QKRenderSetZTest(1);
    QKRenderSetTextureWrap(0);
    gQKLightMask = 0xffffffffu;

    // The sun's glow, unless something stands between the eye and the sun.
    const QKVector sun = {eye.x + gSunDirection.x * -3000000.0f, eye.y + gSunDirection.y * -3000000.0f,
                          eye.z + gSunDirection.z * -3000000.0f, 0.0f};
    QKVector view;
    QKCameraToView(&sun, &view);
    // A sun behind the camera or barely in front gets no glow, and the collision sweep is spared.
    if (!(view.z > 50.0f)) return;
    const QKIVector a = {int32_t(std::lrint(sun.x)), int32_t(std::lrint(sun.y)), int32_t(std::lrint(sun.z)), 0};
    const QKIVector b = {int32_t(std::lrint(eye.x)), int32_t(std::lrint(eye.y)), int32_t(std::lrint(eye.z)), 0};
    // The flags are global to the collision code, so they are saved around the sweep and put back
    // before either way out.
    const uint32_t flags = gQKCollideFlags;
    gQKCollideFlags = 7;
    const bool blocked = QKCollideSweepPoint(&a, &b) != nullptr;
    gQKCollideFlags = flags;
    if (blocked) return;
    QKVector at = {view.x, view.y, view.z, 0.0f};
    // Brings the glow to 3000 units from the eye along the same ray, so it covers the sun's place
    // on screen at a fixed size.
    Normalise(&at);
    at.x *= 3000.0f;
    at.y *= 3000.0f;
    at.z *= 3000.0f;
    GlowSpriteDraw(QKColourScale(gSkySunPacked, 128), &at, 30.0f, 0);
}

void SkyApplyFog()
{
    // The flag needs a complete Fog_Colour triple, so a file with just Fog_Start and Fog_End
    // leaves fog off.
    if (gSkySettings.flags & SKY_FOG_ON)
        QKRenderSetFog(1, gSkyFogColour, gSkyFogStart, gSkyFogEnd);
    else
        QKRenderSetFogMode(0);
}
