// 2D drawing: sprites cut from the textures of the texture sets, filled
// rectangles and lines. Each call builds pre-transformed vertices in the
// frame's vertex buffer, wraps them in an Item2D render item, clips it
// against the screen and pushes it on the caller's render list; the item is
// drawn when the list is flushed at frame end. Sprites can instead be
// written in software into a 16-bit surface (text into a writable texture).
//
// The module also owns the 2D depth mapping that gives 2D items their depth
// value, and its per-frame step runs the texture streamer.
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMath.h"
#include "engine/QKSettings.h"

#include <cstdint>

// The pre-transformed vertex of every 2D item (format 0x1c4). Only the alpha
// byte of the specular colour is used: it is the fog factor (0xff no fog).
struct Vertex2D {
    float x, y;      // screen pixels
    float z;         // depth-buffer value 0..1
    float rhw;
    uint32_t diffuse;
    uint32_t specular;
    float u, v;
};
static_assert(sizeof(Vertex2D) == 32, "Vertex2D is the 32-byte pre-transformed vertex");

// Item2D flags: bits 0-2 are the primitive type.
enum : uint16_t {
    QK2D_LINELIST = 2,
    QK2D_LINESTRIP = 3,
    QK2D_TRIANGLELIST = 4,
    QK2D_TRIANGLESTRIP = 5,
    QK2D_TRIANGLEFAN = 6,
    QK2D_PRIMITIVE_MASK = 0x7,
    QK2D_INDEXED = 0x8,
    QK2D_TEXTURED = 0x10,
    QK2D_NO_DEVICE_CLIPPING = 0x20,
    QK2D_KEEP_STATES = 0x40,      // the current texture, shader and blend states stay
    QK2D_CLIPPED = 0x80,
};

struct Item2D {
    RenderItem header;
    Vertex2D *vertices;           // in the frame's vertex buffer
    uint16_t *indices;            // indexed items only
    uint16_t flags;
    uint16_t textureId;
    uint16_t vertexCount;
    uint16_t indexCount;
    uint8_t blendMode;
    uint8_t shaderMode;           // textured items (4 for sprites)
    uint8_t textureSet;           // TextureLibrary slot
};

// The type id of Item2D, for modules that build their own; -1 while the
// module is down.
extern int8_t gQK2DItemType;

// Sprite flags.
enum : uint32_t {
    QK2D_SPRITE_COLOUR = 0x1,       // use the colour; otherwise white
    QK2D_SPRITE_SCALE = 0x2,
    QK2D_SPRITE_ROTATE = 0x4,
    QK2D_SPRITE_BLEND = 0x8,        // use the blend mode; otherwise 0
    QK2D_SPRITE_SOURCE = 0x10,      // draw only the source rectangle
    QK2D_SPRITE_CENTRED = 0x20,
    QK2D_SPRITE_DEPTH = 0x40,       // placed at a depth: scaled by it, z, rhw and fog from it
    QK2D_SPRITE_NO_CLIP = 0x80,
    QK2D_SPRITE_JITTER = 0x200,
    QK2D_SPRITE_PIVOT = 0x400,
    QK2D_SPRITE_TURN = 0x800,       // orientation bits, with QK2D_SPRITE_FLIP
    QK2D_SPRITE_FLIP = 0x1000,
    QK2D_SPRITE_GRADIENT1 = 0x2000, // the first edge takes the current 2D colour
    QK2D_SPRITE_GRADIENT2 = 0x4000, // the second edge
    QK2D_SPRITE_SIDE_GRADIENT = 0x8000,
};

// What the caller describes; the calls copy what they need, so a descriptor
// may be reused at once.
struct Sprite {
    uint32_t flags;
    int32_t library;              // TextureLibrary slot
    uint32_t textureId;
    RenderList *list;
    float x, y;
    float depth;                  // with QK2D_SPRITE_DEPTH
    uint32_t colour;
    uint32_t blendMode;
    int32_t sourceX, sourceY, sourceWidth, sourceHeight;  // texels
    float scaleX, scaleY;
    float angle;                  // radians, clockwise on the screen
    float jitter;                 // amount
    uint32_t jitterSeed;
    float pivotX, pivotY;         // fractions 0..1 of the sprite
};

enum : uint32_t {
    QK2D_RECT_BLEND = 0x1,
    QK2D_RECT_CENTRED = 0x2,
    QK2D_RECT_ROTATE = 0x4,         // counter-clockwise on the screen
    QK2D_RECT_FAR = 0x8,
    QK2D_RECT_GRADIENT = 0x10,      // the right edge takes the second colour
};

struct Rect2D {
    uint32_t flags;
    RenderList *list;
    float x, y;
    uint32_t unused;
    float width, height;
    float angle;
    uint32_t colour;
    uint32_t colour2;
    uint32_t blendMode;
};

enum : uint32_t {
    QK2D_LINE_MODE_MASK = 0x3,
    QK2D_LINE_SINGLE = 0,           // from the two end points
    QK2D_LINE_LIST = 1,             // the points as separate lines
    QK2D_LINE_STRIP = 2,            // the points as one strip
    QK2D_LINE_BLEND = 0x4,
    QK2D_LINE_FRACTIONS = 0x20,     // coordinates are fractions of the screen
};

struct Line2D {
    uint32_t flags;
    RenderList *list;
    uint32_t colour;
    uint32_t blendMode;
    QKVector start;
    QKVector end;
    int32_t pointCount;
    const QKVector *points;       // x and y used
};

// The 2D depth mapping: an element at depth d gets z = q - p / d + bias and
// rhw = r / d, from the near and far depths, the w and the bias.
struct QK2DDepthMapping {
    float nearDepth;              // 10000
    float farDepth;               // 5.0e7
    float w;                      // 1
    float bias;                   // 0
    float q, p, r;
};
extern QK2DDepthMapping gQK2DDepth;

// The colour gradients fade to; 0xffffff at start.
extern uint32_t gQK2DColour;

// The software target of sprites: null pixels draw through the device.
struct QK2DSurfaceTarget {
    uint16_t *pixels;
    int32_t pitch;                // in pixels
    int32_t width, height;
    uint32_t alphaFormat;         // 1 the 16-bit format with alpha, 0 the opaque one
};
extern QK2DSurfaceTarget gQK2DSurface;

// What the clipper tests against: the device's guard band, at least the
// screen, far edges inclusive.
struct QK2DClipRectangle {
    float left, top, right, bottom;
};
extern QK2DClipRectangle gQK2DClipRect;

void QK2DDrawSprite(const Sprite *sprite);
// The size on the screen; zeros when the texture is not resident.
void QK2DSpriteSize(const Sprite *sprite, float *width, float *height);
void QK2DDrawRect(const Rect2D *rect);
void QK2DDrawLine(const Line2D *line);

void QK2DSetColour(uint32_t argb);
uint32_t QK2DGetColour();
// Null pixels go back to drawing through the device.
void QK2DSetSurface(uint16_t *pixels, int32_t pitch, int32_t width, int32_t height, uint32_t alphaFormat);

// Clips an item built by any module: 0 drop it, 1 push it. Triangles that
// cross an edge are cut into new ones in the frame's vertex buffer; lines
// that cross one are dropped. Nothing is cut when the device clips
// pre-transformed vertices itself.
int QK2DClipItem(Item2D *item);
void QK2DMarkClipped(Item2D *item);
// The render-item handler of Item2D.
void QK2DRenderItem(RenderItem *item);

// Recomputes q, p and r from the mapping's four inputs.
void QK2DUpdateDepth();
// The clip rectangle from the device layer's guard band; after the device
// is made and after every reset.
void QK2DSetClipToGuardBand();

void QK2DInitItemType();
// Starts the texture sets and the device textures, then the item types
// and the depth mapping. Nothing of the configuration block is read.
void QK2DInit(const QK2DConfig *config);
void QK2DShutdown();
void QK2DFrameBegin();
// After the present: the texture streamer's pump.
void QK2DUpdate();
