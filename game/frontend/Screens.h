// Full-screen pictures, the vector shapes the sequences draw over them, and
// the interface sprites of "GlobTex" texture 3.
#pragma once

#include "engine/QK2D/QK2D.h"

#include <cstdint>

// ---- pictures: screen n is textures 12 n to 12 n + 11 of the "Screens"
// library, drawn as 4 x 3 tiles of 256 texels over an 800 x 600 layout.
enum : uint32_t { SCREENS_TILES = 12, SCREENS_PICTURE_COUNT = 9, SCREENS_LIST = 19 };
void ScreensLoadPicture(int32_t library, uint32_t picture);
// Runs empty frames until the picture's textures are resident; stops with a
// message naming the texture when one of them can never arrive.
void ScreenWait(uint32_t picture);
uint32_t ScreenReady(uint32_t picture);
// frames 0 draws once into the frame in progress; otherwise each of the
// frames is begun, drawn and presented here.
void ScreensDrawPicture(uint32_t picture, uint32_t frames, uint32_t alpha);
void ScreensFreePicture(uint32_t picture);
// Called after every picture drawn, for tests that move a clock.
extern void (*gScreensDrawHook)(uint32_t picture, uint32_t alpha);
// Called with a line naming each load, draw and free with its arguments
// ("ScreensDrawPicture 3 0 255"), for traces of the start-up.
extern void (*gScreensTraceHook)(const char *line);

// ---- shape lists: {i16 shapes, u16 speed, u32 duration} then the shapes,
// each {i16 points, u8 style, u8 anchor, u32 start, points x u32}.
enum : uint32_t {
    SHAPE_LIST_HEADER = 8,
    SHAPE_HEADER = 8,
    SHAPE_SPEED_ALL = 0xffff,
    SHAPE_TEXTURE = 13,  // of "GlobTex"
    SHAPES_LIST = 19,
};
// Checks a shape list of size bytes: every shape and point inside it and no
// negative count. On failure writes why, naming the field, and answers 0.
uint32_t ShapeListCheck(const uint8_t *list, uint32_t size, char *why, uint32_t whySize);
// Draws a checked list at elapsed ms of its own clock.
void ShapeListDraw(const uint8_t *list, uint32_t elapsed);
uint32_t ShapeListDuration(const uint8_t *list);
// A shape's point count reached at t ms of the list's clock (t below the
// start: 0); the draw uses it, tests read it.
uint32_t ShapeReachedPoints(const uint8_t *shape, uint32_t t);
// The list's clock at elapsed ms of the sequence.
uint32_t ShapeListClock(const uint8_t *list, uint32_t elapsed);
// A point's screen position by the shape's anchor.
void ShapePointPosition(uint32_t point, uint32_t anchor, float *x, float *y);
void ShapesInit();
void ShapesShutdown();
// Called with every strip built (two vertices a reached point), before it
// is clipped; for headless runs and tests.
extern void (*gShapeStripHook)(const Vertex2D *vertices, uint32_t count);

// ---- interface sprites: 23 rectangles of texture 3 of "GlobTex"
enum : uint32_t { UISPRITE_COUNT = 23, UISPRITE_TEXTURE = 3 };
struct UISpriteRect {
    uint32_t x, y, width, height;
    uint32_t library;
    uint32_t texture;
};
extern UISpriteRect gUISprites[UISPRITE_COUNT];
void UISpritesSetTexture(int32_t library);
