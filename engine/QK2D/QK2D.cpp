/*
 * Turns sprites, rectangles and lines into screen-space vertices and queues them as items on
 * render lists; while a software surface is set, sprites are written to it as 16-bit pixels
 * instead. A draw works out its corners, takes vertices and an item from the frame's regions,
 * clips the item to gQK2DClipRect and pushes it. The renderer later hands it to QK2DRenderItem
 * through the type registered at start-up. Clip rectangle, current colour, surface and depth
 * mapping are globals read at the moment of the draw, so they must be set before it, and
 * QK2DUpdateDepth must follow a change to the mapping's inputs.
 */
#include "engine/QK2D/QK2D.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"

#include <cmath>
#include <cstring>

// Stamped into each item by NewItem, so nothing may be drawn before QK2DInitItemType has replaced
// the -1.
int8_t gQK2DItemType = -1;
// The trailing p, q and r are derived values and stay zero until QK2DUpdateDepth computes them.
QK2DDepthMapping gQK2DDepth = {10000.0f, 5.0e7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
// The alpha byte is 0, so unless a colour is set, a gradient edge under alpha blending fades out
// to transparent white.
uint32_t gQK2DColour = 0xffffffu;
QK2DSurfaceTarget gQK2DSurface = {nullptr, 0, 0, 0, 0};
QK2DClipRectangle gQK2DClipRect = {0.0f, 0.0f, 0.0f, 0.0f};

namespace {

int8_t sSecondType = -1;

// Chosen to fall outside the default depth range: 1000 gives z of about -9 and 1.0e8 about 1.0001,
// which Clamp01 turns into 0 and 1, the very front and the very back. Lines at 30000 lie between,
// at about 0.67.
const float kRectDepth = 1000.0f;
const float kRectFarDepth = 1.0e8f;
const float kLineDepth = 30000.0f;
// The fog factor travels in the top byte of the specular colour; 0xff there leaves the vertex
// unfogged.
const uint32_t kNoFog = 0xff000000u;
const uint32_t kSpriteShaderMode = 4;
const uint32_t kJitterRows = 13;
const uint32_t kMaxVertices = 0xffff;  // an item's count is 16 bits

// ------------------------------------------------------------ allocation

// Vertices and items come from the frame's regions. While there are none
// (no device, or its buffers released around a reset) nothing can be
// drawn, which is not an error; a region that runs out is the arena's
// fatal error.
bool RegionExists(QKRenderArena arena) { return QKRenderArenaUsed(arena) + QKRenderArenaLeft(arena) != 0; }

// On null the callers give up their draw quietly, before any item exists.
Vertex2D *NewVertices(uint32_t count)
{
    if (!RegionExists(QKRENDER_ARENA_VERTICES1)) return nullptr;
    return static_cast<Vertex2D *>(QKRenderAllocVertices(size_t(count) * sizeof(Vertex2D)));
}

// Clearing the item matters: rectangles and lines never set the texture, shader mode or indices
// and rely on their being zero. The vertex count is cut to 16 bits, so callers must keep within
// kMaxVertices.
Item2D *NewItem(uint16_t flags, Vertex2D *vertices, uint32_t vertexCount, uint32_t blendMode)
{
    if (!RegionExists(QKRENDER_ARENA_ITEMS)) return nullptr;
    Item2D *item = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    if (!item) return nullptr;
    std::memset(item, 0, sizeof *item);
    item->header.type = gQK2DItemType;
    item->vertices = vertices;
    item->flags = flags;
    item->vertexCount = uint16_t(vertexCount);
    item->blendMode = uint8_t(blendMode);
    return item;
}

// With no list the item is simply left in the frame's region, undrawn. An item that is not to be
// clipped is still marked as clipped: the flag says that the clipping question is settled, not
// that anything was cut.
void Push(Item2D *item, RenderList *list, bool clip)
{
    if (!list) return;
    if (!clip)
        QK2DMarkClipped(item);
    else if (!QK2DClipItem(item))
        return;
    QKRenderPush(&item->header, list);
}

// ------------------------------------------------------------ depth

float DepthZ(float d) { return gQK2DDepth.q - gQK2DDepth.p / d + gQK2DDepth.bias; }
// With the default mapping r is 1.0e8, so depth 10000 gives 10000 and depth 20000 gives 5000.
float DepthRhw(float d) { return gQK2DDepth.r / d; }
float Clamp01(float z) { return z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z; }

// ------------------------------------------------------------ sprites

// Where a sprite's texture window lies and how large its picture is.
struct SpriteGeometry {
    float uL, vT, uR, vB;
    float width, height;   // on the screen, scaled
    uint32_t colour;
    float imageU, imageV;  // texture coordinates to fractions of the image
};

// The sprite's picture in pixels (the source rectangle or the whole image)
// and its size on the screen; false when it is placed at no usable depth.
bool ScreenSize(const Sprite *s, const TextureInfo &info, float *pw, float *ph, float *width, float *height)
{
    const bool source = s->flags & QK2D_SPRITE_SOURCE;
    *pw = float(source ? s->sourceWidth : int32_t(info.imageWidth));
    *ph = float(source ? s->sourceHeight : int32_t(info.imageHeight));
    *width = *pw;
    *height = *ph;
    // Written as a negated comparison so that a NaN depth is refused along with zero and negative
    // ones, before the division by depth below.
    if (s->flags & QK2D_SPRITE_DEPTH && !(s->depth > 0.0f)) return false;
    if (s->flags & QK2D_SPRITE_SCALE) {
        *width *= s->scaleX;
        *height *= s->scaleY;
        // Depth shrinks the picture only together with the scale flag; a placed but unscaled
        // sprite keeps its pixel size. At a depth of twice the projection distance k is 0.5.
        if (s->flags & QK2D_SPRITE_DEPTH) {
            const float k = gQKProjectionDistance / s->depth;
            *width *= k;
            *height *= k;
        }
    }
    return true;
}

// False when nothing is to be drawn: the texture is not resident, the
// sprite is scaled below a pixel, or it is placed at no usable depth.
bool SpriteSetUp(const Sprite *s, SpriteGeometry *g)
{
    TextureInfo info;
    QKTexFileGetInfo(s->library, int32_t(s->textureId), &info);
    // The zero checks protect the divisions by image and texture size further down.
    if (!info.resident || !info.textureWidth || !info.textureHeight || !info.imageWidth || !info.imageHeight)
        return false;
    float pw, ph;
    if (!ScreenSize(s, info, &pw, &ph, &g->width, &g->height)) return false;
    // The negated test also drops negative and NaN sizes. Unscaled sprites skip it.
    if ((s->flags & QK2D_SPRITE_SCALE) && !(g->width >= 1.0f && g->height >= 1.0f)) return false;

    // A 100-pixel image in a 128-texel texture steps by 1/128. An image wider than its texture,
    // say 300 in 256, steps by 1/300, so that its whole width spans the texture.
    const float iw = float(info.imageWidth), tw = float(info.textureWidth);
    // The image lies in the top-left corner of its power-of-two texture, so
    // a texel is one texture row high whatever the image's width.
    const float du = 1.0f / (iw > tw ? iw : tw), dv = 1.0f / float(info.textureHeight);
    const float x0 = (s->flags & QK2D_SPRITE_SOURCE) ? float(s->sourceX) : 0.0f;
    const float y0 = (s->flags & QK2D_SPRITE_SOURCE) ? float(s->sourceY) : 0.0f;
    // The window starts at the centre of the first texel, half a texel in, and uR and vB are first
    // put at the centre of the last one.
    g->uL = (x0 + 0.5f) * du;
    g->vT = (y0 + 0.5f) * dv;
    g->uR = g->uL + (pw - 1.0f) * du;
    g->vB = g->vT + (ph - 1.0f) * dv;
    // The far edge then moves on by half a screen pixel's worth of texels. For 64 texels from 0
    // the right edge is at texel 64 unscaled, but at 63.75 when drawn at twice the size.
    if (s->flags & QK2D_SPRITE_SCALE) {
        g->uR += 0.5f * du / s->scaleX;
        g->vB += 0.5f * dv / s->scaleY;
    } else {
        g->uR += 0.5f * du;
        g->vB += 0.5f * dv;
    }
    if (s->flags & QK2D_SPRITE_TURN) {
        g->vT -= dv;
        g->vB -= dv;
    }
    // White leaves the texture's own colours unchanged when the two are multiplied.
    g->colour = (s->flags & QK2D_SPRITE_COLOUR) ? s->colour : 0xffffffffu;
    // With a 100-pixel image in a 128-texel texture, u of 50/128 times 1.28 gives 0.5, the middle
    // of the image.
    g->imageU = tw / iw;
    g->imageV = float(info.textureHeight) / float(info.imageHeight);
    return true;
}

// Texels written straight into the software target, replacing what was
// there; rotation, gradients and depth play no part.
void SpriteSoftware(const Sprite *s, const SpriteGeometry &g)
{
    const QK2DSurfaceTarget &t = gQK2DSurface;
    int32_t x = int32_t(s->x), y = int32_t(s->y);
    int32_t w = int32_t(g.width), h = int32_t(g.height);
    if (s->flags & QK2D_SPRITE_CENTRED) {
        x -= w / 2;
        y -= h / 2;
    }
    // A sprite that starts exactly at the right or bottom edge passes this test, but the trimming
    // below leaves it no columns or rows.
    if (x > t.width || y > t.height || x + w < 1 || y + h < 1) return;
    if (w <= 0 || h <= 0) return;
    // The steps come from the full size, before trimming, so a sprite cut by the surface's edge
    // keeps its scale.
    float du = (g.uR - g.uL) / float(w), dv = (g.vB - g.vT) / float(h);
    float u0 = g.uL, v = g.vT;
    // The hidden part is skipped in the texture too: at x -10 and width 64, u0 moves on 10 steps
    // and 54 columns remain from x 0.
    if (x < 0) {
        u0 += float(-x) * du;
        w += x;
        x = 0;
    }
    if (y < 0) {
        v += float(-y) * dv;
        h += y;
        y = 0;
    }
    if (x + w > t.width) w = t.width - x;
    if (y + h > t.height) h = t.height - y;
    for (int32_t row = 0; row < h; row++) {
        v += dv;
        // The pitch counts 16-bit pixels, not bytes, since it is added to a uint16_t pointer.
        uint16_t *out = t.pixels + size_t(y + row) * size_t(t.pitch) + x;
        float u = u0;
        for (int32_t col = 0; col < w; col++, u += du) {
            // The window is in the texture's coordinates, the texels are
            // looked up by fractions of the image.
            uint32_t c = QKTexFileSample(s->library, int32_t(s->textureId), u * g.imageU, v * g.imageV);
            if (s->flags & QK2D_SPRITE_COLOUR) c = QKColourModulate(c, g.colour);
            // A target without alpha gets the colour scaled down by its own alpha, as the alpha
            // itself cannot be stored. The pixel already there is not blended in.
            out[col] = t.alphaFormat ? QKTextureTo16Bit(c)
                                     : QKTextureToOpaque16(QKColourScale(c, int32_t(QKColourAlpha(c))));
        }
    }
}

// n must be from 1 to 31, as a shift by 32 is undefined.
uint32_t Rotl(uint32_t v, uint32_t n) { return (v << n) | (v >> (32 - n)); }

// The quad as a strip of rows whose widths and offsets wobble by a seeded
// generator; v steps evenly down the rows.
void SpriteJitter(const Sprite *s, const Vertex2D p[4], Vertex2D *out)
{
    // Zero jitter gives back the plain quad. At 0.5 the height shrinks to 0.75 of itself, a row
    // can grow up to 37.5 % wider and can shift sideways by up to 1.25 % of the width.
    const float a = s->jitter, a2 = a * a, a4 = a2 * a2;
    const float w = p[1].x - p[0].x, cx = (p[0].x + p[1].x) * 0.5f;
    const float spacing = (p[2].y - p[0].y) * (1.0f - a2) / 12.0f;
    const float cy = (p[0].y + p[2].y) * 0.5f;
    // The wobble depends only on the sprite's seed: the same seed repeats the same shape, and a
    // new one must be given for it to move.
    uint32_t seed = Rotl(s->jitterSeed + 0x83fba153u, 7) ^ 0x2fba752eu;
    for (uint32_t row = 0; row < kJitterRows; row++) {
        Vertex2D &left = out[2 * row], &right = out[2 * row + 1];
        if (row == 0) {
            left = p[0];
            right = p[1];
        } else if (row == kJitterRows - 1) {
            // Corners run round the quad, so the left end of the last row is corner 3 and the
            // right end corner 2.
            left = p[3];
            right = p[2];
        } else {
            // Rows between take depth and colours from corner 0, u from corners 0 and 1, and v by
            // twelfths, so row 3 is a quarter of the way down.
            left = right = p[0];
            right.u = p[1].u;
            left.v = right.v = p[0].v + (p[3].v - p[0].v) * float(row) / 12.0f;
        }
        uint32_t t = seed ^ Rotl(seed + 0x83fba153u, 7);
        seed = t ^ Rotl(t + 0x39ba5d28u, 12);
        // The factor is 2 to the power -31, which brings the signed random word into -1 to 1.
        const float r1 = float(int32_t(t)) * 4.656612873077393e-10f;
        const float r2 = float(int32_t(seed)) * 4.656612873077393e-10f;
        const float half = (w + 6.0f * a4 * w * std::fabs(r2)) * 0.5f;
        // Cubing r1 keeps the sign but makes most shifts small, with a rare large one.
        const float shift = 0.2f * a4 * w * r1 * r1 * r1;
        left.x = cx - half + shift;
        right.x = cx + half + shift;
        left.y = right.y = cy + (float(row) - 6.0f) * spacing;
    }
}

// Corners 0 to 3 are the texture's top left, top right, bottom right and bottom left. Turns and
// flips move the positions while the texture coordinates stay put, so later code can rely on this
// order.
void SpriteCorners(const Sprite *s, const SpriteGeometry &g, Vertex2D p[4])
{
    const uint32_t f = s->flags;
    float X = s->x, Y = s->y, W = g.width, H = g.height;
    float x[4], y[4];
    if (f & QK2D_SPRITE_ROTATE) {
        // The added quarter turn makes angle 0 come out upright: the sine is 1, the cosine 0, and
        // only Kc and Kd remain. Growing angles turn the sprite clockwise on the screen.
        const float theta = s->angle + 1.5707964f;
        const float sn = std::sin(theta), cs = std::cos(theta);
        const float hw = W * 0.5f, hh = H * 0.5f;
        const float Ka = cs * hw, Kb = cs * hh, Kc = sn * hw, Kd = sn * hh;
        float cx, cy;
        if (f & QK2D_SPRITE_CENTRED) {
            cx = X;
            cy = Y;
        } else if (f & QK2D_SPRITE_PIVOT) {
            // The pivot is a fraction of the picture that is to lie on X, Y: 0, 0 is the top left
            // corner, as without a pivot, and 0.5, 0.5 makes both factors 0 and acts as centred.
            const float px = 1.0f - 2.0f * s->pivotX, py = 1.0f - 2.0f * s->pivotY;
            cx = X + px * Kc + py * Kb;
            cy = Y + py * Kd - px * Ka;
        } else {
            // The centre is placed so that corner 0 stays on X, Y at any angle; the sprite swings
            // about its top left corner.
            cx = X + Kc + Kb;
            cy = Y + Kd - Ka;
        }
        x[0] = cx - Kc - Kb, y[0] = cy - Kd + Ka;
        x[1] = cx + Kc - Kb, y[1] = cy - Kd - Ka;
        x[2] = cx + Kc + Kb, y[2] = cy + Kd - Ka;
        x[3] = cx - Kc + Kb, y[3] = cy + Kd + Ka;
    } else {
        const bool turn = f & QK2D_SPRITE_TURN, flip = f & QK2D_SPRITE_FLIP;
        if (f & QK2D_SPRITE_CENTRED) {
            // A quarter turn swaps width and height on the screen, so the halves swap as well.
            X -= (turn ? H : W) * 0.5f;
            Y -= (turn ? W : H) * 0.5f;
        }
        if (!turn && !flip) {          // upright
            x[0] = X, y[0] = Y, x[1] = X + W, y[1] = Y, x[2] = X + W, y[2] = Y + H, x[3] = X, y[3] = Y + H;
        } else if (!turn) {            // half turn
            x[0] = X + W, y[0] = Y + H, x[1] = X, y[1] = Y + H, x[2] = X, y[2] = Y, x[3] = X + W, y[3] = Y;
        } else if (!flip) {            // quarter turn clockwise
            x[0] = X + H, y[0] = Y, x[1] = X + H, y[1] = Y + W, x[2] = X, y[2] = Y + W, x[3] = X, y[3] = Y;
        } else {                       // quarter turn counter-clockwise
            x[0] = X, y[0] = Y + W, x[1] = X, y[1] = Y, x[2] = X + H, y[2] = Y, x[3] = X + H, y[3] = Y + W;
        }
    }
    const float u[4] = {g.uL, g.uR, g.uR, g.uL}, v[4] = {g.vT, g.vT, g.vB, g.vB};

    const bool placed = f & QK2D_SPRITE_DEPTH;
    // Without a depth of its own a sprite lies at twice the near depth, which the default mapping
    // puts at z of about 0.5, in front of the lines.
    const float d = placed ? s->depth : 2.0f * gQK2DDepth.nearDepth;
    float z = DepthZ(d);
    if (z > 1.0f) z = 1.0f;
    const float rhw = DepthRhw(d);
    // Only a placed sprite takes the scene's fog for its depth.
    const uint32_t specular = placed ? gQKFogFactor(d) : kNoFog;
    for (int i = 0; i < 4; i++) p[i] = {x[i], y[i], z, rhw, g.colour, specular, u[i], v[i]};

    // Gradients: two corners each take the current 2D colour; which two
    // follows the edge and the orientation.
    const bool both = (f & QK2D_SPRITE_TURN) && (f & QK2D_SPRITE_FLIP);
    // Each gradient colours a corner and the next one round, wrapping from 3 to 0. Upright, 0 and
    // 2 mean the top and bottom edges, 3 and 1 the left and right. With turn and flip together
    // corners 1 and 2 lie at the top, so the pairs move round by one to stay on the same screen
    // edges.
    int first = 0, second = 2;
    if (!(f & QK2D_SPRITE_SIDE_GRADIENT)) {
        if (both) first = 1, second = 3;
    } else if (!both) {
        first = 3, second = 1;
    }
    if (f & QK2D_SPRITE_GRADIENT1) p[first].diffuse = p[(first + 1) & 3].diffuse = gQK2DColour;
    if (f & QK2D_SPRITE_GRADIENT2) p[second].diffuse = p[(second + 1) & 3].diffuse = gQK2DColour;
}

// ------------------------------------------------------------ clipping

const float *Bound(int edge)
{
    switch (edge) {
    case 0: return &gQK2DClipRect.left;
    case 1: return &gQK2DClipRect.top;
    case 2: return &gQK2DClipRect.right;
    default: return &gQK2DClipRect.bottom;
    }
}

// Edges are numbered left, top, right, bottom, so the odd ones bound y. Edge i is bit 1 << i of an
// outcode.
float Coordinate(const Vertex2D &v, int edge) { return (edge & 1) ? v.y : v.x; }

bool Inside(const Vertex2D &v, int edge)
{
    float c = Coordinate(v, edge), b = *Bound(edge);
    // A point on the bound counts as inside, in agreement with the strict comparisons in Outcode.
    // If the two differed, a corner could carry a code and yet never be cut.
    return edge < 2 ? c >= b : c <= b;
}

uint32_t Outcode(const Vertex2D &v)
{
    uint32_t code = 0;
    if (v.x < gQK2DClipRect.left) code |= 1;
    if (v.y < gQK2DClipRect.top) code |= 2;
    if (v.x > gQK2DClipRect.right) code |= 4;
    if (v.y > gQK2DClipRect.bottom) code |= 8;
    return code;
}

// Works on one byte and returns it in its place. The half rounds to nearest, so midway between 0
// and 255 is 128, and the clamp keeps a carry out of the neighbouring byte.
uint32_t LerpByte(uint32_t a, uint32_t b, uint32_t shift, float t)
{
    float fa = float((a >> shift) & 0xff), fb = float((b >> shift) & 0xff);
    float c = fa + (fb - fa) * t + 0.5f;
    return uint32_t(c < 0.0f ? 0.0f : c > 255.0f ? 255.0f : c) << shift;
}

// The point where the edge cuts the segment from inside to outside; always
// measured from the inside end, so two triangles sharing the segment get
// the same point.
Vertex2D Cut(const Vertex2D &in, const Vertex2D &out, int edge)
{
    const float b = *Bound(edge);
    // The divisor cannot be zero, as the two ends lie on different sides of the edge.
    const float t = (b - Coordinate(in, edge)) / (Coordinate(out, edge) - Coordinate(in, edge));
    Vertex2D r;
    r.x = in.x + (out.x - in.x) * t;
    r.y = in.y + (out.y - in.y) * t;
    // The cut coordinate is set to the bound itself, so that rounding cannot leave the new corner
    // just outside.
    if (edge & 1)
        r.y = b;
    else
        r.x = b;
    // Straight interpolation of u and v is exact when both ends have the same rhw, which holds for
    // the sprites, rectangles and lines built here.
    r.z = in.z + (out.z - in.z) * t;
    r.rhw = in.rhw + (out.rhw - in.rhw) * t;
    r.u = in.u + (out.u - in.u) * t;
    r.v = in.v + (out.v - in.v) * t;
    r.diffuse = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) r.diffuse |= LerpByte(in.diffuse, out.diffuse, shift, t);
    // Only the fog byte is carried over; the specular colour bytes become zero.
    r.specular = LerpByte(in.specular, out.specular, 24, t);
    return r;
}

const uint32_t kPolygonMax = 8;  // a triangle cut by four edges has at most 7 corners

// Cuts the triangle against every edge in the code, left, top, right,
// bottom; the number of corners left.
uint32_t ClipTriangle(const Vertex2D &a, const Vertex2D &b, const Vertex2D &c, uint32_t code, Vertex2D *poly)
{
    // Each pass reads poly, writes the kept corners to scratch and copies them back for the next
    // edge. One corner beyond the right edge turns a triangle into 4 corners, and two beyond leave
    // 3.
    Vertex2D scratch[kPolygonMax];
    poly[0] = a, poly[1] = b, poly[2] = c;
    uint32_t n = 3;
    for (int edge = 0; edge < 4 && n >= 3; edge++) {
        if (!(code & (1u << edge))) continue;
        uint32_t m = 0;
        for (uint32_t i = 0; i < n; i++) {
            // The previous corner wraps round, so the closing side is tested too. A crossing is
            // stored before the current corner, which keeps the winding.
            const Vertex2D &cur = poly[i], &prev = poly[(i + n - 1) % n];
            bool curIn = Inside(cur, edge), prevIn = Inside(prev, edge);
            if (curIn != prevIn && m < kPolygonMax) scratch[m++] = curIn ? Cut(cur, prev, edge) : Cut(prev, cur, edge);
            if (curIn && m < kPolygonMax) scratch[m++] = cur;
        }
        std::memcpy(poly, scratch, m * sizeof(Vertex2D));
        n = m;
    }
    return n;
}

// Emits a polygon as a fan of triangles from its first corner, appended to
// the vertices emitted so far (the vertex cursor hands out contiguous
// space); false when the frame's buffer refused.
bool EmitPolygon(const Vertex2D *poly, uint32_t n, Vertex2D **first, uint32_t *emitted)
{
    // A polygon of n corners makes n - 2 triangles: 4 corners give 6 vertices, the greatest case
    // of 7 gives 15.
    uint32_t count = 3 * (n - 2);
    if (*emitted + count > kMaxVertices) return true;  // the rest does not fit one item
    Vertex2D *out = NewVertices(count);
    if (!out) return false;
    // Only the first polygon sets the start; the later ones follow on directly in memory and are
    // covered by the one pointer and count.
    if (!*first) *first = out;
    for (uint32_t k = 1; k + 1 < n; k++) {
        *out++ = poly[0];
        *out++ = poly[k];
        *out++ = poly[k + 1];
    }
    *emitted += count;
    return true;
}

void EmptyHandler(RenderItem *) {}

}  // namespace

// ------------------------------------------------------------ interface

void QK2DUpdateDepth()
{
    // Solved so that DepthZ gives bias at the near depth and w at the far one. The defaults yield
    // q of about 1.0002 and p of about 10002. Near and far must differ, or the range is zero.
    QK2DDepthMapping &m = gQK2DDepth;
    const float range = m.farDepth - m.nearDepth;
    m.q = m.farDepth / range * (m.w - m.bias);
    m.p = m.nearDepth * m.farDepth / range * (m.w - m.bias);
    m.r = m.nearDepth * 10000.0f;
}

void QK2DSetClipToGuardBand()
{
    // Copies the present bounds, so it has to be called again after the guard band changes.
    gQK2DClipRect = {gQKGuardBandLeft, gQKGuardBandTop, gQKGuardBandRight, gQKGuardBandBottom};
}

void QK2DSetColour(uint32_t argb) { gQK2DColour = argb; }
uint32_t QK2DGetColour() { return gQK2DColour; }

void QK2DSetSurface(uint16_t *pixels, int32_t pitch, int32_t width, int32_t height, uint32_t alphaFormat)
{
    // Null pixels end software drawing, and sprites go back to the render lists.
    if (!pixels) {
        gQK2DSurface = {nullptr, 0, 0, 0, 0};
        return;
    }
    // The pointer is kept, not the pixels, so the memory must outlive every sprite drawn until the
    // surface is changed. The pitch is in pixels.
    gQK2DSurface = {pixels, pitch, width, height, alphaFormat ? 1u : 0u};
}

// Gives 0 by 0 for a texture that is not resident or an unusable depth. Unlike SpriteSetUp it does
// not refuse sizes below one pixel, so a sprite may have a size here and still not be drawn.
void QK2DSpriteSize(const Sprite *sprite, float *width, float *height)
{
    *width = *height = 0.0f;
    TextureInfo info;
    QKTexFileGetInfo(sprite->library, int32_t(sprite->textureId), &info);
    float pw, ph, w, h;
    if (!info.resident || !ScreenSize(sprite, info, &pw, &ph, &w, &h)) return;
    *width = w;
    *height = h;
}

void QK2DDrawSprite(const Sprite *sprite)
{
    SpriteGeometry g;
    if (!SpriteSetUp(sprite, &g)) return;
    // Only sprites look at the surface; rectangles and lines go to their lists even while one is
    // set.
    if (gQK2DSurface.pixels) {
        SpriteSoftware(sprite, g);
        return;
    }
    Vertex2D p[4];
    SpriteCorners(sprite, g, p);
    const uint32_t blend = (sprite->flags & QK2D_SPRITE_BLEND) ? sprite->blendMode : 0;
    Item2D *item;
    if (sprite->flags & QK2D_SPRITE_JITTER) {
        Vertex2D *v = NewVertices(2 * kJitterRows);
        if (!v) return;
        SpriteJitter(sprite, p, v);
        item = NewItem(QK2D_TEXTURED | QK2D_TRIANGLESTRIP, v, 2 * kJitterRows, blend);
    } else {
        Vertex2D *v = NewVertices(4);
        if (!v) return;
        // The fan runs top left, bottom left, bottom right, top right, the same way round as the
        // rectangles.
        v[0] = p[0], v[1] = p[3], v[2] = p[2], v[3] = p[1];
        item = NewItem(QK2D_TEXTURED | QK2D_TRIANGLEFAN, v, 4, blend);
    }
    if (!item) return;
    item->textureId = uint16_t(sprite->textureId);
    item->textureSet = uint8_t(sprite->library);
    item->shaderMode = kSpriteShaderMode;
    Push(item, sprite->list, !(sprite->flags & QK2D_SPRITE_NO_CLIP));
}

void QK2DDrawRect(const Rect2D *rect)
{
    const uint32_t f = rect->flags;
    const float W = rect->width, H = rect->height;
    float x[4], y[4];
    // There is no added quarter turn here and the angle runs the other way from a sprite's:
    // growing angles turn a rectangle counter-clockwise. Uncentred, it swings about its top left
    // corner.
    if (f & QK2D_RECT_ROTATE) {
        const float sn = std::sin(rect->angle), cs = std::cos(rect->angle);
        const float Ka = sn * W * 0.5f, Kb = sn * H * 0.5f, Kc = cs * W * 0.5f, Kd = cs * H * 0.5f;
        float cx = rect->x, cy = rect->y;
        if (!(f & QK2D_RECT_CENTRED)) {
            cx = rect->x + Kc + Kb;
            cy = rect->y + Kd - Ka;
        }
        x[0] = cx - Kc - Kb, y[0] = cy - Kd + Ka;
        x[1] = cx + Kc - Kb, y[1] = cy - Kd - Ka;
        x[2] = cx + Kc + Kb, y[2] = cy + Kd - Ka;
        x[3] = cx - Kc + Kb, y[3] = cy + Kd + Ka;
    } else {
        float X = rect->x, Y = rect->y;
        if (f & QK2D_RECT_CENTRED) {
            X -= W * 0.5f;
            Y -= H * 0.5f;
        }
        x[0] = X, y[0] = Y, x[1] = X + W, y[1] = Y, x[2] = X + W, y[2] = Y + H, x[3] = X, y[3] = Y + H;
    }
    const float d = (f & QK2D_RECT_FAR) ? kRectFarDepth : kRectDepth;
    const float z = Clamp01(DepthZ(d)), rhw = DepthRhw(d);
    // The gradient runs from left to right: corners 1 and 2, the right edge before any rotation,
    // take the second colour.
    const uint32_t right = (f & QK2D_RECT_GRADIENT) ? rect->colour2 : rect->colour;
    const uint32_t colour[4] = {rect->colour, right, right, rect->colour};
    Vertex2D *v = NewVertices(4);
    if (!v) return;
    const int order[4] = {0, 3, 2, 1};
    for (int i = 0; i < 4; i++) {
        int k = order[i];
        v[i] = {x[k], y[k], z, rhw, colour[k], kNoFog, 0.0f, 0.0f};
    }
    Item2D *item = NewItem(QK2D_TRIANGLEFAN, v, 4, (f & QK2D_RECT_BLEND) ? rect->blendMode : 0);
    if (item) Push(item, rect->list, true);
}

void QK2DDrawLine(const Line2D *line)
{
    const uint32_t mode = line->flags & QK2D_LINE_MODE_MASK;
    uint32_t count;
    if (mode == QK2D_LINE_SINGLE)
        count = 2;
    else if (mode == QK2D_LINE_LIST || mode == QK2D_LINE_STRIP)
        count = line->points && line->pointCount > 0 ? uint32_t(line->pointCount) : 0;
    else
        return;  // builds no vertices
    // A line with too many points is dropped whole, as its count would not fit the item's 16 bits.
    if (count == 0 || count > kMaxVertices) return;
    Vertex2D *v = NewVertices(count);
    if (!v) return;
    const float z = Clamp01(DepthZ(kLineDepth)), rhw = DepthRhw(kLineDepth);
    // Fractional points are scaled by the screen size, so x 0.5 on a screen 640 wide becomes 320.
    const float sx = (line->flags & QK2D_LINE_FRACTIONS) ? float(gQKScreenWidth) : 1.0f;
    const float sy = (line->flags & QK2D_LINE_FRACTIONS) ? float(gQKScreenHeight) : 1.0f;
    for (uint32_t i = 0; i < count; i++) {
        const QKVector &p = mode == QK2D_LINE_SINGLE ? (i == 0 ? line->start : line->end) : line->points[i];
        v[i] = {p.x * sx, p.y * sy, z, rhw, line->colour, kNoFog, 0.0f, 0.0f};
    }
    // Five points make four joined lines as a strip but two separate ones as a list, where the odd
    // point is left over.
    const uint16_t type = mode == QK2D_LINE_STRIP ? QK2D_LINESTRIP : QK2D_LINELIST;
    Item2D *item = NewItem(type, v, count, (line->flags & QK2D_LINE_BLEND) ? line->blendMode : 0);
    if (item) Push(item, line->list, true);
}

void QK2DMarkClipped(Item2D *item) { item->flags |= QK2D_CLIPPED; }

// Returns 1 when the item is to be drawn, perhaps with new vertices, and 0 when it is to be
// dropped. It may take vertices from the frame's region, so it must run in the same frame as the
// draw.
int QK2DClipItem(Item2D *item)
{
    // A device that clips such vertices itself gets the item untouched.
    if (QKRenderStateGetCaps() & QKSYS_CAPS_CLIP_TL_VERTICES) {
        QK2DMarkClipped(item);
        return 1;
    }
    const Vertex2D *v = item->vertices;
    const uint32_t n = v ? item->vertexCount : 0;
    // A bit left in all means that every vertex is beyond that one edge, so nothing can show. With
    // no vertices all keeps its starting 0xf, and the empty item is dropped by the same test.
    uint32_t all = 0xf, any = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t code = Outcode(v[i]);
        all &= code;
        any |= code;
    }
    if (all) return 0;
    QK2DMarkClipped(item);
    if (!any) return 1;

    const uint32_t type = item->flags & QK2D_PRIMITIVE_MASK;
    // Only triangles are cut. A line item that crosses the rectangle is dropped whole.
    if (type != QK2D_TRIANGLELIST && type != QK2D_TRIANGLESTRIP && type != QK2D_TRIANGLEFAN) return 0;
    const bool indexed = (item->flags & QK2D_INDEXED) && item->indices;
    const uint32_t corners = indexed ? item->indexCount : n;
    const uint32_t triangles = type == QK2D_TRIANGLELIST ? corners / 3 : corners >= 3 ? corners - 2 : 0;

    // The surviving triangles are gathered into one new list. A quad cut by the right edge becomes
    // 9 vertices: the triangle with one corner outside gives 6, the one with two outside gives 3.
    Vertex2D *first = nullptr;
    uint32_t emitted = 0;
    for (uint32_t t = 0; t < triangles; t++) {
        uint32_t k[3];
        if (type == QK2D_TRIANGLELIST) {
            k[0] = 3 * t, k[1] = 3 * t + 1, k[2] = 3 * t + 2;
        } else if (type == QK2D_TRIANGLEFAN) {
            k[0] = 0, k[1] = t + 1, k[2] = t + 2;
        } else if (t & 1) {
            // Odd strip triangles face the other way round; as list
            // triangles they keep the facing the strip gave them.
            k[0] = t + 1, k[1] = t, k[2] = t + 2;
        } else {
            k[0] = t, k[1] = t + 1, k[2] = t + 2;
        }
        if (indexed)
            for (uint32_t &i : k) i = item->indices[i];
        // A triangle whose index points past the vertices is skipped, not read.
        if (k[0] >= n || k[1] >= n || k[2] >= n) continue;
        const Vertex2D &a = v[k[0]], &b = v[k[1]], &c = v[k[2]];
        const uint32_t ca = Outcode(a), cb = Outcode(b), cc = Outcode(c);
        // All three corners are beyond a common edge. A triangle outside but with no edge in
        // common goes on to ClipTriangle, which leaves fewer than 3 corners.
        if (ca & cb & cc) continue;
        Vertex2D poly[kPolygonMax];
        uint32_t corners2;
        if (!(ca | cb | cc)) {
            poly[0] = a, poly[1] = b, poly[2] = c;
            corners2 = 3;
        } else {
            corners2 = ClipTriangle(a, b, c, ca | cb | cc, poly);
        }
        if (corners2 < 3) continue;
        if (!EmitPolygon(poly, corners2, &first, &emitted)) return 0;
    }
    if (!emitted) return 0;
    // The item is switched over only now, as the loop still reads the old vertices and indices.
    // They are left as they were; the other flags, such as those for texture and states, are kept.
    item->vertices = first;
    item->vertexCount = uint16_t(emitted);
    item->indices = nullptr;
    item->indexCount = 0;
    item->flags = uint16_t((item->flags & ~(QK2D_PRIMITIVE_MASK | QK2D_INDEXED)) | QK2D_TRIANGLELIST);
    return 1;
}

void QK2DRenderItem(RenderItem *r)
{
    Item2D *item = reinterpret_cast<Item2D *>(r);
    const uint32_t f = item->flags;
    // An item with QK2D_KEEP_STATES draws with whatever texture, shader and blend mode the
    // previous item left, so its place in the list matters.
    if (!(f & QK2D_KEEP_STATES)) {
        if (f & QK2D_TEXTURED) {
            QKRenderSetTexture(item->textureSet, item->textureId);
            QKRenderSetShaderMode(item->shaderMode);
        } else {
            QKRenderSetShaderMode(0);
        }
        QKRenderSetBlendMode(item->blendMode);
    }
    // Set for each item, even one that keeps the other states.
    QKRenderSetClipping((f & QK2D_NO_DEVICE_CLIPPING) ? 0 : 1);

    const uint32_t type = f & QK2D_PRIMITIVE_MASK;
    const bool indexed = f & QK2D_INDEXED;
    const uint32_t n = indexed ? item->indexCount : item->vertexCount;
    uint32_t primitives;
    // The 26 vertices of a jittered sprite make 24 triangles, the 4 of a plain one 2.
    switch (type) {
    case QK2D_LINELIST: primitives = n / 2; break;
    case QK2D_LINESTRIP: primitives = n >= 1 ? n - 1 : 0; break;
    case QK2D_TRIANGLELIST: primitives = n / 3; break;
    case QK2D_TRIANGLESTRIP:
    case QK2D_TRIANGLEFAN: primitives = n >= 2 ? n - 2 : 0; break;
    default: primitives = 0; break;
    }
    // By now the states are already set, so an item with nothing to draw still affects a following
    // one that keeps them.
    if (!primitives) return;
    if (indexed)
        QKPrimDrawIndexed(type, item->vertices, item->vertexCount, item->indices, primitives);
    else
        QKPrimDraw(type, item->vertices, primitives);
}

void QK2DInitItemType() { gQK2DItemType = QKRenderRegisterType(QK2DRenderItem); }

void QK2DInit(const QK2DConfig *)
{
    // The globals go back to their defaults here, so a second start does not inherit a surface or
    // colour from the first.
    gQK2DColour = 0xffffffu;
    gQK2DSurface = {nullptr, 0, 0, 0, 0};
    gQK2DDepth = {10000.0f, 5.0e7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    QK2DSetClipToGuardBand();
    QKTexFileInit();
    QKTextureInit();
    QK2DInitItemType();
    sSecondType = QKRenderRegisterType(EmptyHandler);
    // Needed after the reset above, which zeroed p, q and r; without it every item would have z
    // and rhw 0.
    QK2DUpdateDepth();
}

void QK2DShutdown()
{
    // Both types are given back and set to -1, ready for QK2DInit to register them anew.
    QKRenderUnregisterType(sSecondType);
    sSecondType = -1;
    QKRenderUnregisterType(gQK2DItemType);
    gQK2DItemType = -1;
    QKTextureFreeAll();
}

void QK2DFrameBegin() {}

void QK2DUpdate() { QKTexFileUpdate(); }
