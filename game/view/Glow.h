// Glow sprites and spark streaks: a corona on a light, and a screen-space
// streak between two world points whose colour a routine of the caller's
// picks from how far the streak is stretched on screen.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

// The colour of a streak from its stretch (P + L) / P and the caller's
// parameter.
typedef uint32_t (*FxStreakColour)(float stretch, float parameter);

// A streak from A to B (world units) in texture textureId of "GlobTex".
void FxStreakDraw(const QKVector *a, const QKVector *b, float parameter, uint32_t textureId, uint32_t blendMode,
                  FxStreakColour colour);
// A spark: orange by its brightness, dimmer the more it stretches.
void FxSparkDraw(const QKVector *a, const QKVector *b, float brightness);
uint32_t FxSparkColour(float stretch, float brightness);
