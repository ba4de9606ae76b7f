// The track's sky: a sky-box mesh that follows the camera, the sun (its
// direction, colour and glow), the ambient light, the fog and the time of
// day. Settings come from "Skys\P\Sky%d.txt", the mesh from
// "Skys\m1\Sky%d.mtm"; colours a file does not give are sampled from the sky
// box's faces. The "Sky" object holds the two engine lights while a game
// world exists; the track's preparation borrows them when none does.
#pragma once

#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    SKY_AMBIENT_GIVEN = 0x1,
    SKY_SUN_GIVEN = 0x2,
    SKY_FOG_ON = 0x4,
    SKY_PERIODS = 8,
    SKY_KEY_MAX = 259,        // longest key the settings reader compares
    SKY_OPTION = 17,          // gGameOptions entry that shows the sky
    SKY_HAZE_COLOUR = 0xff606060u,
};

struct SkySettings {
    uint32_t word;            // given at creation
    ModelInstance *instance;  // the sky box, null without a sky object or mesh
    Light *sunLight;
    Light *ambientLight;
    float timeFraction;
    float ambient[3];         // resulting ambient colour
    uint32_t flags;           // SKY_AMBIENT_GIVEN, SKY_SUN_GIVEN, SKY_FOG_ON
};

// The module record and the values beside it.
extern SkySettings gSkySettings;
extern float gSkyAmbientGiven[3];    // as the file gave it (unscaled)
extern float gSkyAmbientBrightness;
extern float gSkySunGiven[3];
extern float gSkySunColour[3];       // resulting
extern float gSkySunBrightness;
extern float gSkySunElevation;       // radians
extern float gSkyFogTriple[3];
extern float gSkyFogBrightness;
extern uint32_t gSkyFogColour;       // ARGB
extern float gSkyFogStart, gSkyFogEnd;

// Derived values the rest of the game reads.
extern QKVector gSunDirection;        // unit vector, from the sun
extern uint32_t gSkySunPacked;        // ARGB
extern ColourRecord gSkySunColourBlock;
extern int16_t gSkyShadowColour[3];
// The sun and ambient lights while the light count is positive, else null.
extern Light *gSkySunLight;
extern Light *gSkyAmbientLight;
extern uint32_t gSkyLightCount;

// The sky loaded (-1 none), its mesh and the "Skys" texture set.
extern int32_t gSkyNumber;
extern Model *gSkyModel;
extern int32_t gSkyTextures;
// The sky object, null when none exists.
extern QKGameObject *gSkyObject;

// Time of day.
extern int32_t gSkyPeriod;            // 4 at start
extern float gSkyHour;
extern const char *const gSkyPeriodNames[SKY_PERIODS];

extern QKGameObjectClass gSkyClass;

struct SkyCreateRecord {
    uint32_t word;
    float timeFraction;       // -1.0: from the current period
};

void SkyLoad(uint32_t skyFlags);
void SkyUnload();
// Parses a settings file's bytes after setting the defaults; the bytes
// need no terminator.
void SkyParseSettings(const char *text, uint32_t size);
void SkyCreate(QKGameObject *object, uint32_t argument);
void SkyDestroy(QKGameObject *object);
// Passes a creation record through the object layer's 32-bit argument; the
// record stays the caller's until the create returns.
uint32_t SkyCreateArgument(const SkyCreateRecord *record);
QKGameObject *SkyCreateObject(const SkyCreateRecord *record);
void SkyClassInit();
void SkyClassShutdown();
void SkyAcquireLights();
void SkyReleaseLights();
void SkyComputeColours(SkySettings *settings);
void SkyApplySettings(SkySettings *settings);
void SkyDraw();
void SkyApplyFog();
void SkyGetSunParams(float out[3]);
uint32_t SkySampleColour(float azimuth, float elevation, float unused);
void SkyDirectionAngles(const QKVector *direction, float *azimuth, float *elevation);
void SkyDirection(QKVector *out, float azimuth, float elevation);
void SkySunDirectionOf(QKVector *out);
int32_t SkyPeriodOfHour(float hour);
float SkyPeriodMidHour(int32_t period);
float SkyTimeFraction(float hour);
void SkySetHour(float hour);
void SkySetPeriod(int32_t period);
uint32_t SkySunGlowColour(float intensity);
uint32_t SkyGetHazeColour();
void SkyDefaultColour(float out[3]);
uint32_t SkyPackColour(const float colour[3]);
float SkyGammaComponent(float x);
void SkySetShadowColour(float r, float g, float b);
