/*
 * Turns world-space points, boxes and triangles into debug drawing for the current camera. Boxes
 * reduce to eight corners and then to line calls, and each line is clipped, projected and built
 * into a textured ribbon, or into a sprite when it shrinks to a point. Ribbons and silhouettes are
 * copied into the frame's arenas and pushed to the depth-sort bucket for their depth, so without
 * arena room or a resident line texture they are dropped silently. Triangles take another path:
 * they gather in one batch that must be created first and is drawn and cleared by separate calls.
 */
#include "game/view/DebugShapes.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKCollide.h"
#include "engine/QKFrame.h"
#include "game/shell/Main.h"
#include "game/track/TriangleBatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float gLineWidth = 1000.0f;
void (*gLineDrawHook)(const QKVector *a, const QKVector *b, uint32_t argb) = nullptr;
TriangleBatch *gDebugTriangles = nullptr;

namespace {

const uint32_t kBlend = 3, kShader = 2;
const uint16_t kStripFlags = QK2D_TRIANGLESTRIP | QK2D_TEXTURED;  // 0x15
const uint16_t kFanFlags = QK2D_TRIANGLEFAN | QK2D_TEXTURED;      // 0x16
const uint32_t kSpriteFlags = 0x6B;
const float kLift = 500.0f;
const uint32_t kCycle[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

// The silhouette edge table: {next a, next b, face 1, face 2, corner}; face
// 2i is the negative and 2i + 1 the positive face of axis i.
const int32_t kEdges[DEBUG_SILHOUETTE_ROWS][5] = {
    {1, 2, 2, 4, 1},    {5, 6, 0, 4, 0},    {8, 9, 2, 0, 0},    {0, 4, 1, 4, 3},    {10, 20, 1, 2, 1},
    {3, 19, 3, 4, 2},   {11, 21, 0, 3, 2},  {3, 17, 1, 3, 7},   {10, 16, 2, 5, 4},  {11, 18, 5, 0, 4},
    {7, 23, 1, 5, 5},   {7, 22, 5, 3, 6},   {4, 15, 4, 2, 0},   {2, 12, 4, 0, 2},   {1, 12, 0, 2, 4},
    {17, 19, 4, 1, 1},  {0, 15, 2, 1, 5},   {6, 13, 4, 3, 3},   {5, 13, 3, 0, 6},   {22, 23, 3, 1, 3},
    {9, 14, 5, 2, 5},   {8, 14, 0, 5, 6},   {16, 20, 5, 1, 7},  {18, 21, 3, 5, 7},
};

float NearDistance() { return QK3DGetProjectionCache()->nearDistance; }

// The depth divides here and in DepthRhw, so callers pass view depths already at or beyond the
// near distance. Only the upper end is clamped, to 1.
float DepthZ(float d) { return std::min(1.0f, gQK2DDepth.q - gQK2DDepth.p / d + gQK2DDepth.bias); }
float DepthRhw(float d) { return gQK2DDepth.r / d; }
uint32_t Fog(float d) { return gQKFogFactor ? gQKFogFactor(d) : 0xFF000000u; }

QKVector Sub(const QKVector &a, const QKVector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// The library index is tested first, so a negative one never reaches the lookup.
bool TextureReady(TextureInfo *info)
{
    return gGlobTexLibrary >= 0 && QKTexFileGetInfo(gGlobTexLibrary, DEBUG_LINE_TEXTURE, info) && info->resident;
}

// An item of count vertices copied from the frame's arenas; null when the
// frame has no room (or no arenas, outside a frame).
Item2D *NewItem(uint16_t flags, const Vertex2D *vertices, uint32_t count)
{
    // Both arenas are checked before either is drawn on, so a refused item does not use up vertex
    // space.
    if (gQK2DItemType < 0 || QKRenderArenaLeft(QKRENDER_ARENA_VERTICES1) < count * sizeof(Vertex2D) ||
        QKRenderArenaLeft(QKRENDER_ARENA_ITEMS) < sizeof(Item2D))
        return nullptr;
    Vertex2D *v = static_cast<Vertex2D *>(QKRenderAllocVertices(count * sizeof(Vertex2D)));
    Item2D *item = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    if (!v || !item) return nullptr;
    std::memcpy(v, vertices, count * sizeof(Vertex2D));
    std::memset(static_cast<void *>(item), 0, sizeof *item);
    item->header.type = gQK2DItemType;
    item->vertices = v;
    item->flags = flags;
    item->vertexCount = uint16_t(count);
    item->textureId = DEBUG_LINE_TEXTURE;
    item->blendMode = kBlend;
    item->shaderMode = kShader;
    item->textureSet = uint8_t(gGlobTexLibrary);
    return item;
}

// A null item is accepted, which lets callers pass the result of NewItem straight in. Items that
// clipping rejects are not pushed.
void Queue(Item2D *item, float depth)
{
    RenderList *bucket = QKDepthSortBucketFor(depth);
    if (item && bucket && QK2DClipItem(item)) QKRenderPush(&item->header, bucket);
}

Vertex2D At(float x, float y, float depth, uint32_t argb, float u, float v)
{
    return Vertex2D{x, y, DepthZ(depth), DepthRhw(depth), argb, Fog(depth), u, v};
}

void Edges(const QKVector corners[8], uint32_t argb)
{
    // Corner k: bit 0 the maximum x, bit 1 y, bit 2 z; the 12 pairs one bit apart.
    for (uint32_t k = 0; k < 8; k++)
        for (uint32_t bit = 1; bit < 8; bit <<= 1)
            if (!(k & bit)) LineDraw3D(&corners[k], &corners[k | bit], argb);
}

}  // namespace

uint32_t LineBuild3D(const QKVector *worldA, const QKVector *worldB, uint32_t argb, Vertex2D out[8], float *depth)
{
    QKVector a, b;
    QKCameraToView(worldA, &a);
    QKCameraToView(worldB, &b);
    const float nearZ = NearDistance();
    // Wholly behind the near distance: nothing can be projected, and depth is left unwritten.
    if (a.z < nearZ && b.z < nearZ) return 0;
    if (a.z < nearZ || b.z < nearZ) {
        // The end behind is moved along the segment to the near distance and
        // becomes A.
        if (b.z < nearZ) std::swap(a, b);
        // After the swap b is at or beyond the near distance and a is before it, so the divisor is
        // positive. With near 10, a.z -10 and b.z 30, t is 20 / 40 = 0.5.
        const float t = (nearZ - a.z) / (b.z - a.z);
        a = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, nearZ, 1.0f};
    }
    // Projection comes after the clip because it and the widths below need a depth in front of the
    // eye. The view depth is still read from z afterwards.
    QKCameraProject(&a);
    QKCameraProject(&b);
    const float d = gQKProjectionDistance;
    // Half-widths in screen units at each end: a width of 1000 at projection distance 500 and
    // depth 5000 gives 0.5 * 1000 * 500 / 5000 = 50.
    const float wa = 0.5f * gLineWidth * d / a.z, wb = 0.5f * gLineWidth * d / b.z;
    const float dx = b.x - a.x, dy = b.y - a.y;
    // Also keeps the division by length below away from zero: past this test the length is at
    // least about 0.7.
    if (std::fabs(dx) + std::fabs(dy) < 1.0f) {
        // Here u is not a texture coordinate but the larger half-width, which LineDraw3D turns
        // into the sprite's scale.
        out[0] = At(a.x, a.y, a.z, argb, std::max(wa, wb), 0.0f);
        *depth = a.z;
        return 1;
    }
    *depth = 0.5f * (a.z + b.z);
    const float length = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / length, uy = dy / length;
    // Along the ribbon e, across it q = (e.y, -e.x), each by its end's half-width.
    const float eax = ux * wa, eay = uy * wa, ebx = ux * wb, eby = uy * wb;
    // The strip runs in pairs: a cap half a width behind A, A itself, B itself, and a cap beyond
    // B. The texture's halves cover the caps while u stays at 0.5 along the body. For A (100, 50),
    // B (200, 50), wa 10 and wb 5, the first pair is (90, 40) and (90, 60), the last (205, 45) and
    // (205, 55).
    out[0] = At(a.x - eax + eay, a.y - eay - eax, a.z, argb, 0.0f, 0.0f);
    out[1] = At(a.x - eax - eay, a.y - eay + eax, a.z, argb, 0.0f, 1.0f);
    out[2] = At(a.x + eay, a.y - eax, a.z, argb, 0.5f, 0.0f);
    out[3] = At(a.x - eay, a.y + eax, a.z, argb, 0.5f, 1.0f);
    out[4] = At(b.x + eby, b.y - ebx, b.z, argb, 0.5f, 0.0f);
    out[5] = At(b.x - eby, b.y + ebx, b.z, argb, 0.5f, 1.0f);
    out[6] = At(b.x + ebx + eby, b.y + eby - ebx, b.z, argb, 1.0f, 0.0f);
    out[7] = At(b.x + ebx - eby, b.y + eby + ebx, b.z, argb, 1.0f, 1.0f);
    return 8;
}

void LineDraw3D(const QKVector *a, const QKVector *b, uint32_t argb)
{
    // The hook runs ahead of the texture test and the clip, so it also sees lines that end up
    // undrawn.
    if (gLineDrawHook) gLineDrawHook(a, b, argb);
    TextureInfo info{};
    if (!TextureReady(&info)) return;
    Vertex2D v[8];
    float depth = 0.0f;
    const uint32_t n = LineBuild3D(a, b, argb, v, &depth);
    if (n == 8) {
        Queue(NewItem(kStripFlags, v, 8), depth);
    } else if (n == 1 && info.textureWidth) {
        Sprite s{};
        s.flags = kSpriteFlags;
        s.library = gGlobTexLibrary;
        s.textureId = DEBUG_LINE_TEXTURE;
        s.list = QKDepthSortBucketFor(depth);
        s.x = v[0].x;
        s.y = v[0].y;
        s.depth = depth;
        s.colour = argb;
        s.blendMode = kBlend;
        // The scale is relative to the texture's width, tested non-zero above: a half-width of 32
        // on a 64-wide texture gives 0.5.
        s.scaleX = s.scaleY = v[0].u / float(info.textureWidth);
        if (s.list) QK2DDrawSprite(&s);
    }
}

// ---------------------------------------------------------------- boxes

void DebugBoxMinMax(const QKVector *minimum, const QKVector *maximum, uint32_t argb, const QKMatrix *matrix)
{
    QKVector c[8];
    for (uint32_t k = 0; k < 8; k++) {
        // Bits of k choose the side per axis, the numbering Edges expects: k = 5 takes maximum x,
        // minimum y and maximum z. The w of 1 lets the matrix's translation act on the corner.
        c[k] = {(k & 1) ? maximum->x : minimum->x, (k & 2) ? maximum->y : minimum->y,
                (k & 4) ? maximum->z : minimum->z, 1.0f};
        if (matrix) QKMatrixTransformPoint(matrix, &c[k]);
    }
    Edges(c, argb);
}

void DebugBoxCentre(const QKVector *centre, const QKVector *half, uint32_t argb, const QKMatrix *matrix)
{
    const QKVector lo = {centre->x - half->x, centre->y - half->y, centre->z - half->z, 1.0f};
    const QKVector hi = {centre->x + half->x, centre->y + half->y, centre->z + half->z, 1.0f};
    DebugBoxMinMax(&lo, &hi, argb, matrix);
}

void DebugBoxBound(const Bound *bound, const QKMatrix *matrix)
{
    DebugBoxCentre(&bound->centre, &bound->halfExtents, DEBUG_BOUND_COLOUR, matrix);
}

void DebugBoxInt(const int32_t minimum[3], const int32_t maximum[3], uint32_t argb, const QKMatrix *matrix)
{
    // Each bound becomes a float before the sum, so large integers cannot overflow. A range of
    // -100 to 300 gives centre 100 and half extent 200.
    const QKVector centre = {0.5f * (float(minimum[0]) + float(maximum[0])), 0.5f * (float(minimum[1]) + float(maximum[1])),
                             0.5f * (float(minimum[2]) + float(maximum[2])), 1.0f};
    const QKVector half = {0.5f * (float(maximum[0]) - float(minimum[0])), 0.5f * (float(maximum[1]) - float(minimum[1])),
                           0.5f * (float(maximum[2]) - float(minimum[2])), 0.0f};
    DebugBoxCentre(&centre, &half, argb, matrix);
}

// ---------------------------------------------------------------- triangles

void DebugDrawInit()
{
    // Repeated calls keep the existing batch. Without a root frame nothing is made, and a later
    // call can try again.
    if (!gDebugTriangles && gQKRootFrame) gDebugTriangles = TriangleBatchCreate(DEBUG_TRIANGLES, gQKRootFrame, 2);
}

void DebugDrawShutdown()
{
    if (gDebugTriangles) TriangleBatchFree(gDebugTriangles);
    // The null pointer turns the add, draw and clear calls into no-ops and lets DebugDrawInit
    // build a new batch.
    gDebugTriangles = nullptr;
}

void DebugTriangleAdd(const QKVector *p, const QKVector *q, const QKVector *r, uint32_t argb)
{
    if (!gDebugTriangles) return;
    // The winding decides the side of the lift: swapping q and r reverses the normal and moves the
    // triangle 500 units the other way.
    const QKVector rp = Sub(*r, *p), qp = Sub(*q, *p);
    QKVector n;
    QKVectorCross(&rp, &qp, &n);
    QKVectorNormalise(&n);
    const QKVector lift = {n.x * kLift, n.y * kLift, n.z * kLift, 0.0f};
    const QKVector a = {p->x + lift.x, p->y + lift.y, p->z + lift.z, 1.0f};
    const QKVector b = {q->x + lift.x, q->y + lift.y, q->z + lift.z, 1.0f};
    const QKVector c = {r->x + lift.x, r->y + lift.y, r->z + lift.z, 1.0f};
    // The count is read before this triangle is added: with 5 in the batch, 5 % 4 = 1 picks green.
    if (argb == 0) argb = kCycle[gDebugTriangles->count % 4];
    TriangleBatchAdd(gDebugTriangles, &a, &b, &c, argb);
}

void DebugTrianglesAddList(const uint32_t *list, uint32_t count, uint32_t argb)
{
    // The forced alpha means the colour is never 0, so triangles added from a list do not start
    // the colour cycle.
    const uint32_t colour = (argb & 0x00FFFFFFu) | 0x80000000u;
    // The iterator is used without a handle, so its state is shared; beginning another walk inside
    // the loop would disturb this one.
    QKCollideIterBegin(list, count);
    while (CollisionCacheRecord *polygon = QKCollideIterNext()) {
        QKVector corners[3] = {};
        QKCollideVerticesToWorld(polygon, corners);
        DebugTriangleAdd(&corners[0], &corners[1], &corners[2], colour);
    }
}

void DebugTrianglesDraw()
{
    if (gDebugTriangles) TriangleBatchDraw(gDebugTriangles);
}

void DebugTrianglesClear()
{
    if (gDebugTriangles) TriangleBatchClear(gDebugTriangles);
}

// ---------------------------------------------------------------- silhouette

uint32_t DebugBoxSilhouetteCorners(const QKMatrix *box, const QKVector *eye, uint32_t corners[DEBUG_SILHOUETTE_ROWS])
{
    bool seen[6];
    const QKVector centre = {box->m[3][0], box->m[3][1], box->m[3][2], 1.0f};
    const QKVector toEye = Sub(*eye, centre);
    for (uint32_t i = 0; i < 3; i++) {
        QKVector axis = {box->m[i][0], box->m[i][1], box->m[i][2], 0.0f};
        // The axis length is the half extent, and s is the eye's distance from the centre along
        // that axis. With a half extent of 200 and s = 500 the positive face is seen; between -200
        // and 200, or exactly on a face plane, neither face of the axis is.
        const float l = QKVectorNormalise(&axis);
        const float s = QKVectorDot(&toEye, &axis);
        seen[2 * i + 1] = s > l;
        seen[2 * i] = s < -l;
    }
    // A table row lies on the outline when exactly one of its two faces is seen.
    auto edge = [&](int32_t r) { return seen[kEdges[r][2]] != seen[kEdges[r][3]]; };
    int32_t start = -1;
    for (int32_t r = 0; r < int32_t(DEBUG_SILHOUETTE_ROWS) && start < 0; r++)
        if (seen[kEdges[r][2]] && !seen[kEdges[r][3]]) start = r;
    if (start < 0) return 0;
    uint32_t n = 0;
    corners[n++] = uint32_t(kEdges[start][4]);
    // A table walk that never comes back to its start ends after one step per row.
    for (int32_t current = start, steps = 1; steps < int32_t(DEBUG_SILHOUETTE_ROWS); steps++) {
        // Each row names two possible successors; the second is taken untested when the first is
        // off the outline. For an eye beyond only the positive x face the walk goes through rows
        // 3, 4, 10 and 7 and gives corners 3, 1, 5, 7, all with bit 0 set.
        const int32_t a = kEdges[current][0];
        current = edge(a) ? a : kEdges[current][1];
        corners[n++] = uint32_t(kEdges[current][4]);
        // The outline is closed once the start is a successor of the current row. At most 23 steps
        // follow the start, so the 24-entry array cannot overflow.
        if (kEdges[current][0] == start || kEdges[current][1] == start) break;
    }
    return n;
}

void DebugBoxSilhouette(const QKMatrix *box, uint32_t argb)
{
    TextureInfo info{};
    if (!TextureReady(&info)) return;
    const QKVector eye = {gQKCameraMatrix.m[3][0], gQKCameraMatrix.m[3][1], gQKCameraMatrix.m[3][2], 1.0f};
    uint32_t list[DEBUG_SILHOUETTE_ROWS];
    const uint32_t n = DebugBoxSilhouetteCorners(box, &eye, list);
    if (n < 3) return;
    const QKVector centre = {box->m[3][0], box->m[3][1], box->m[3][2], 1.0f};
    // The camera's right and up axes in the box's frame, for the texture.
    QKVector xr, yr;
    const float *right = gQKCameraMatrix.m[0], *up = gQKCameraMatrix.m[1];
    float xa[3], ya[3];
    for (uint32_t i = 0; i < 3; i++) {
        xa[i] = right[0] * box->m[i][0] + right[1] * box->m[i][1] + right[2] * box->m[i][2];
        ya[i] = up[0] * box->m[i][0] + up[1] * box->m[i][1] + up[2] * box->m[i][2];
    }
    xr = {xa[0], xa[1], xa[2], 0.0f};
    yr = {ya[0], ya[1], ya[2], 0.0f};
    const float xx = QKVectorDot(&xr, &xr), yy = QKVectorDot(&yr, &yr);
    Vertex2D v[DEBUG_SILHOUETTE_ROWS + 1];
    const float nearZ = NearDistance();
    // The first corner is visited again at k = n to close the fan: four corners make five
    // vertices, and the largest list of 24 fills all 25 places.
    for (uint32_t k = 0; k <= n; k++) {
        const uint32_t c = list[k % n];
        // Corner bits become signs along the box axes: corner 5 lies at +x, -y, +z from the
        // centre.
        const float sx = (c & 1) ? 1.0f : -1.0f, sy = (c & 2) ? 1.0f : -1.0f, sz = (c & 4) ? 1.0f : -1.0f;
        QKVector p = centre;
        for (uint32_t j = 0; j < 3; j++) {
            const float s = j == 0 ? sx : j == 1 ? sy : sz;
            p.x += s * box->m[j][0];
            p.y += s * box->m[j][1];
            p.z += s * box->m[j][2];
        }
        const QKVector rel = Sub(p, centre);
        const float u = 0.5f + 0.5f * (xx > 0.0f ? QKVectorDot(&rel, &xr) / xx : 0.0f);
        const float w = 0.5f + 0.5f * (yy > 0.0f ? QKVectorDot(&rel, &yr) / yy : 0.0f);
        QKVector view;
        QKCameraToView(&p, &view);
        // Unlike lines, the silhouette is not clipped at the near distance: one corner before it
        // drops the whole shape.
        if (view.z < nearZ) return;
        QKCameraProject(&view);
        v[k] = At(view.x, view.y, view.z, argb, u, w);
        v[k].specular = (Fog(view.z) & ~0xFFu) | 0x7Fu;
    }
    QKVector centreView;
    QKCameraToView(&centre, &centreView);
    // The whole fan is sorted by the depth of the box's centre, not by its corners.
    Queue(NewItem(kFanFlags, v, n + 1), centreView.z);
}

// ---------------------------------------------------------------- helpers

void DebugFreeModel(Model *model, QKMemoryHandle data)
{
    // Either argument may be absent on its own. The model goes before the memory handed in with
    // it.
    if (model) QK3DModelFree(model);
    if (data != QK_MEMORY_NONE) QKMemoryFree(data);
}

// n must be at least 2, since the unsigned subtraction wraps below that. An odd n counts as the
// even one before it: 4 or 5 with k = 3 gives 4.
uint32_t DebugStripCount(uint32_t n, uint32_t k) { return ((n >> 1) - 1) * k + 1; }
// Zero is handled apart because n - 1 would wrap; n = 5 with k = 3 gives 13.
uint32_t DebugListCount(uint32_t n, uint32_t k) { return n ? (n - 1) * k + 1 : 0; }
