/*
 * Turns lights and moving sparks into 2D sprites and triangle strips, sorted into render lists by
 * camera depth. A streak takes its two points to view space, cuts them at the near distance,
 * projects them, asks the caller's routine for a colour, and becomes either one sprite or an
 * eight-vertex strip. A glow becomes one to three sprites made from a single record that is
 * altered between draws. Streaks need their texture resident, so the init functions take hold of
 * the textures that the shutdown functions release.
 */
#include "game/view/Glow.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKRenderList.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"

#include <algorithm>
#include <cmath>

void (*gGlowSpriteRecorder)(const GlowSpriteCall &call) = nullptr;
void (*gFxSpriteRoutine)(const Sprite *sprite) = QK2DDrawSprite;

namespace {

enum : uint32_t {
    STANDARD_GLOW = 1,
    STANDARD_STREAK = 2,
};

// Points are row vectors with the translation in the matrix's fourth row; the w of the input is
// ignored and taken as 1.
QKVector Transform(const QKMatrix &m, const QKVector &p)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f};
}

void DepthOf(float z, Vertex2D *v)
{
    // The bias can push the depth past the far end, so it is held to 1. The division needs a z
    // other than 0, which the near cut in FxStreakDraw provides.
    v->z = std::min(gQK2DDepth.q - gQK2DDepth.p / z + gQK2DDepth.bias, 1.0f);
    v->rhw = gQK2DDepth.r / z;
}

}  // namespace

void FxStreakDraw(const QKVector *pa, const QKVector *pb, float parameter, uint32_t textureId, uint32_t blendMode,
                  FxStreakColour colourOf)
{
    if (gGlobTexLibrary < 0 || !colourOf) return;
    QKVector a, b;
    QKCameraToView(pa, &a);
    // B goes through gCameraPreviousInverse while A uses the current view, so a difference between
    // the two views also lengthens the streak.
    b = Transform(gCameraPreviousInverse, *pb);
    if (a.z > 2.0f * gViewDetailScale) return;
    const float nearZ = gCameraNearDistance;
    if (a.z < nearZ && b.z < nearZ) return;
    if (a.z < nearZ || b.z < nearZ) {
        // The near point moves along the segment to the near distance and
        // takes A's place.
        QKVector &in = a.z < nearZ ? b : a, &out = a.z < nearZ ? a : b;
        // One end is nearer than nearZ and the other is not, so the divisor cannot be 0. With
        // nearZ 100, in.z 300 and out.z 50, t is 0.8.
        const float t = (nearZ - in.z) / (out.z - in.z);
        const QKVector cut = {in.x + (out.x - in.x) * t, in.y + (out.y - in.y) * t, nearZ, 1.0f};
        // Copied before the assignment below, because in may refer to a, which is about to be
        // overwritten.
        const QKVector far = in;
        a = cut, b = far;
    }
    // Projection works in place, so the view depths are kept here for sorting, fog and vertex
    // depth.
    const float za = a.z, zb = b.z;
    QKCameraProject(&a);
    QKCameraProject(&b);
    const float dx = b.x - a.x, dy = b.y - a.y, L = std::fabs(dx) + std::fabs(dy);
    TextureInfo info{};
    if (!QKTexFileGetInfo(gGlobTexLibrary, int32_t(textureId), &info) || !info.resident) return;
    // P is the size on screen of 1000 units at B's depth. It sets the streak's width and the
    // stretch: P 10 and L 30 give a stretch of 4.
    const float P = gQKProjectionDistance * 1000.0f / zb;
    const uint32_t colour = colourOf((P + L) / P, parameter);
    RenderList *list = QKDepthSortBucketFor(za);
    if (!list) return;
    // Under a pixel the direction is meaningless and the division by the length below could fail,
    // so a plain sprite stands in.
    if (L < 1.0f) {
        Sprite s{};
        s.flags = 0x6B;
        s.library = gGlobTexLibrary;
        s.textureId = textureId;
        s.list = list;
        s.x = a.x, s.y = a.y, s.depth = za;
        s.colour = colour;
        s.blendMode = blendMode;
        const float w = info.imageWidth ? float(info.imageWidth) : 1.0f;
        // Scales the image to 1000 units across: a width of 64 gives 15.625.
        s.scaleX = s.scaleY = 1000.0f / w;
        gFxSpriteRoutine(&s);
        return;
    }
    // e points along the streak and q across it, both P / 2 long. With dx 6, dy 8 and P 20, k is
    // 1, e is (6, 8) and q is (8, -6). The ends reach e beyond A and B.
    const float k = 0.5f * P / std::sqrt(dx * dx + dy * dy);
    const float ex = dx * k, ey = dy * k, qx = ey, qy = -ex;
    const float xy[8][2] = {{a.x - ex + qx, a.y - ey + qy}, {a.x - ex - qx, a.y - ey - qy}, {a.x + qx, a.y + qy},
                            {a.x - qx, a.y - qy},           {b.x + qx, b.y + qy},           {b.x - qx, b.y - qy},
                            {b.x + ex + qx, b.y + ey + qy}, {b.x + ex - qx, b.y + ey - qy}};
    // The end caps take the outer halves of the texture; the middle part holds u at 0.5, so only
    // the centre column is stretched.
    static const float kUv[8][2] = {{0, 0}, {0, 1}, {0.5f, 0}, {0.5f, 1}, {0.5f, 0}, {0.5f, 1}, {1, 0}, {1, 1}};
    Item2D *item = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    Vertex2D *v = static_cast<Vertex2D *>(QKRenderAllocVertices(8 * sizeof(Vertex2D)));
    if (!item || !v) return;
    const uint32_t fog = gQKFogFactor ? gQKFogFactor(za) : 0xff000000u;
    for (uint32_t i = 0; i < 8; i++) {
        v[i].x = xy[i][0], v[i].y = xy[i][1];
        DepthOf(i < 4 ? za : zb, &v[i]);
        v[i].diffuse = colour;
        v[i].specular = fog;
        v[i].u = kUv[i][0], v[i].v = kUv[i][1];
    }
    item->header.type = gQK2DItemType;
    item->vertices = v;
    item->indices = nullptr;
    item->flags = QK2D_TRIANGLESTRIP | QK2D_TEXTURED;
    item->textureId = uint16_t(textureId);
    item->vertexCount = 8;
    item->indexCount = 0;
    item->blendMode = uint8_t(blendMode);
    item->shaderMode = 4;
    item->textureSet = uint8_t(gGlobTexLibrary);
    if (QK2DClipItem(item)) QKRenderPush(&item->header, list);
}

uint32_t FxSparkColour(float stretch, float brightness)
{
    const float a = 5.0f * brightness;
    ColourRecord c{};
    // Bright sparks exceed 255 here; the clamp keeps the conversion to 16 bits defined.
    const auto channel = [](float v) { return int16_t(std::clamp(v, -32767.0f, 32767.0f)); };
    c.red = channel(255.0f * a), c.green = channel(120.0f * a), c.blue = channel(20.0f * a), c.alpha = 255;
    // Up to a stretch of 2 the colour keeps its full strength of 255; a stretch of 4 gives 127.
    const int32_t k = int32_t(255.0f / std::max(stretch / 2.0f, 1.0f));
    return QKColourScale(QKColourPack(&c), k);
}

void FxSparkDraw(const QKVector *a, const QKVector *b, float brightness)
{
    FxStreakDraw(a, b, brightness, 6, 3, FxSparkColour);
}

void GlowSpriteDraw(uint32_t argb, const QKVector *viewPoint, float size, uint32_t flags)
{
    if (gGlowSpriteRecorder) {
        gGlowSpriteRecorder(GlowSpriteCall{argb, *viewPoint, size, flags});
        return;
    }
    // The negated test also drops a NaN depth.
    if (!(viewPoint->z >= 1000.0f) || gStandardLibrary < 0) return;
    const float z = viewPoint->z - 5000.0f;
    RenderList *list = QKDepthSortBucketFor(z);
    if (!list) return;
    QKVector screen = *viewPoint;
    QKCameraProject(&screen);
    Sprite s{};
    s.flags = 0x6B;
    s.library = gStandardLibrary;
    s.textureId = STANDARD_GLOW;
    s.list = list;
    s.x = screen.x, s.y = screen.y;
    // The bucket above is picked with the unclamped z, but the sprite's depth stops at 1000: a
    // point at 3000 sorts at -2000 and is drawn with depth 1000.
    s.depth = std::max(z, 1000.0f);
    s.blendMode = 3;
    const uint32_t r = argb >> 16 & 0xff, g = argb >> 8 & 0xff, b = argb & 0xff;
    s.colour = 0xff000000u | (r >> 1) << 16 | (g >> 1) << 8 | (b >> 1);
    s.scaleX = s.scaleY = size;
    gFxSpriteRoutine(&s);
    if (flags & GLOW_CORE) {
        // The core is grey at half the brightest channel, so 0xFF8040 gives 127, and a quarter of
        // the size.
        const uint32_t grey = std::max(r, std::max(g, b)) >> 1;
        s.colour = 0xff000000u | grey << 16 | grey << 8 | grey;
        s.scaleX = s.scaleY = size / 4.0f;
        gFxSpriteRoutine(&s);
    }
    if (flags & GLOW_STREAK) {
        s.textureId = STANDARD_STREAK;
        // The streak doubles blue, capped at 255, while red and green stay halved. It comes last
        // because it also changes the record's texture.
        s.colour = 0xff000000u | (r >> 1) << 16 | (g >> 1) << 8 | std::min(b << 1, 255u);
        s.scaleX = 2.0f * size;
        s.scaleY = size / 4.0f;
        gFxSpriteRoutine(&s);
    }
}

// ---- the effects' textures

static void Use(int32_t id)
{
    TextureInfo info;
    QKTexFileUseTexture(gGlobTexLibrary, id, &info);
}

void FxSpritesInit()
{
    Use(6);
    Use(8);
}

void FxSpritesShutdown()
{
    QKTexFileReleaseTexture(gGlobTexLibrary, 8);
    QKTexFileReleaseTexture(gGlobTexLibrary, 6);
}

void FxStreaksInit() { Use(12); }

void FxStreaksShutdown() { QKTexFileReleaseTexture(gGlobTexLibrary, 12); }
