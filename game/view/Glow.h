// Glow sprites and spark streaks: a corona on a light, and a screen-space
// streak between two world points whose colour a routine of the caller's
// picks from how far the streak is stretched on screen.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct Sprite;

// A glow request: colour, camera-space point, size and flags.
struct GlowSpriteCall {
    uint32_t argb;
    QKVector point;
    float size;
    uint32_t flags;
};
enum : uint32_t {
    GLOW_CORE = 0x1,
    GLOW_STREAK = 0x2,
};

// A corona on a camera-space point, drawn 5000 units in front of it; with
// GLOW_CORE a bright core, with GLOW_STREAK a horizontal streak. Nothing
// nearer than 1000.
void GlowSpriteDraw(uint32_t argb, const QKVector *viewPoint, float size, uint32_t flags);
// When set, glow requests go to it instead of being drawn (tests that look
// at what was asked for).
extern void (*gGlowSpriteRecorder)(const GlowSpriteCall &call);
// Where the glows' and streaks' sprites go: the 2D module's QK2DDrawSprite;
// tests may record them instead.
extern void (*gFxSpriteRoutine)(const Sprite *sprite);

// The colour of a streak from its stretch (P + L) / P and the caller's
// parameter.
typedef uint32_t (*FxStreakColour)(float stretch, float parameter);

// A streak from A to B (world units) in texture textureId of "GlobTex".
void FxStreakDraw(const QKVector *a, const QKVector *b, float parameter, uint32_t textureId, uint32_t blendMode,
                  FxStreakColour colour);
// A spark: orange by its brightness, dimmer the more it stretches.
void FxSparkDraw(const QKVector *a, const QKVector *b, float brightness);
uint32_t FxSparkColour(float stretch, float brightness);

// The effects' textures of "GlobTex", held from start-up to shut-down: the
// sprites' 6 and 8, the streaks' 12.
void FxSpritesInit();
void FxSpritesShutdown();
void FxStreaksInit();
void FxStreaksShutdown();
