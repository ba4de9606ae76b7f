/*
 * Turns one mesh per call into 2D items and render states on a render list. A draw first settles
 * visibility, shading mode, room and target list, then takes a vertex block from a frame arena,
 * brings the positions to view space and walks the groups. Groups wholly inside go out as they
 * are, less back-facing triangles where the group has facing per triangle; crossing groups are
 * split into dropped, kept and clipped primitives, and clipping appends new vertices behind the
 * block. Groups only mark the vertices they use; a last pass projects and fills them, because
 * clipping needs view-space coordinates until then. The steps share file-level state, so one draw
 * must finish before another starts.
 */
#include "engine/QK3D/QKMeshDraw.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKMeshEmit.h"
#include "engine/QK3D/QKMeshPass.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"

#include <bit>
#include <cstring>
#include <vector>

// The mesh's own positions come first and the points made by clipping follow them. When w goes
// from 0 to 1, x and y have changed from view space to screen; z stays the view depth throughout.
QKVector gQKMeshViewPositions[QK_MESH_VIEW_POSITIONS];
// Nonzero makes clipping interpolate all four bytes of the specular word. At 0 only the top byte
// is interpolated and the other three become 0 in new vertices.
uint32_t gQKClipLerpSpecular = 0;

namespace {

enum : uint32_t {
    // Stands for "not classified yet"; Outcode replaces it on first use.
    kUnknownOutcode = 0xffffffffu,
    kMaxItemVertices = 0xffffu,  // item vertex counts and indices are 16 bits
    kMaxItemIndices = 0xffffu,
    // Cutting a convex polygon by one plane adds at most one corner: a triangle that loses one
    // corner becomes a quad. So three corners plus one per plane is the limit.
    kPolygonMax = 3 + QK_CLIP_PLANE_MAX,
    // The second pass's vertices are reached by one constant byte offset from the first pass's,
    // which holds only while both strides are equal in two-pass modes.
    kSecondStride = 32,
};

// Views nearer than this (0.1 mm) are projected as if at it: clipping at the
// eye plane makes points at depth 0.
const float kNearestDepth = 1.0f;

struct ModeChoice {
    MeshEmitter emit;
    // Each queues the render states of its pass on a list. The second also returns the item behind
    // which the second-pass copies are linked; it is null in one-pass modes.
    MeshPassSetup first, second;
    uint32_t stride, passes;
    // textured tells clipping to interpolate u and v. secondVaries tells it that the second pass's
    // diffuse differs between vertices, so that it must be interpolated and not just copied.
    bool textured, secondVaries;
    uint32_t colourShift;
};

// One vertex of a polygon being clipped: its number in the mesh's block,
// its position and outcode.
struct PolygonVertex {
    // Only the mesh's own vertices have a record to look a position up in, so each corner carries
    // its position number along.
    uint32_t vertex, position, outcode;
};

// What one draw carries between the functions below. Draw resets the whole of it first, so nothing
// is left over from the previous mesh.
struct DrawState {
    Mesh *mesh;
    ModeChoice mode;
    uint8_t *records;
    uint32_t recordSize;
    // Start of the first pass's vertices. Vertices made by clipping are taken from the same arena
    // and must land directly behind the block, because Vertex finds them by number from here.
    uint8_t *block;
    QKRenderArena arena;
    uint32_t vertexTotal;  // vertices from the block start, new ones included
    RenderList *list;
    // When set, each item picks a depth bucket of its own and brings its own pass states;
    // otherwise the items all go to list under one set of states.
    bool perGroup;
    RenderItem *insertAfter;
    // The bucket of the last item queued with per-group sorting; null while there is none.
    RenderList *lastBucket;
    // Next free place in gQKMeshViewPositions for a point made by clipping. It starts at
    // positionCount and returns there after each flush.
    uint32_t nextPosition;
    uint32_t perTriangle, perLine;  // most new positions one listed primitive makes
    // Set when an arena or a 16-bit range runs out. The loops over groups and primitives stop on
    // it; items queued before that stay queued.
    bool starved;
    // The item being filled by clipping, and the depths it references.
    float zSum;
    uint32_t zCount;
};

DrawState D;

// Primitives waiting to be clipped, as vertex numbers. They gather across groups unless sorting is
// per group.
uint16_t sClipTriangles[QK_MESH_CLIP_TRIANGLES][3];
// Only the first two numbers of an entry are used; the third is there so that FlushList can take
// both tables through one type.
uint16_t sClipLines[QK_MESH_CLIP_LINES][3];  // 6-byte entries
uint32_t sTriangleCount, sLineCount;

// Index scratch for the item being built, and the current group's primitives that need no
// clipping. NewItem copies indices into the arena, so these can be cleared right after it.
std::vector<uint16_t> sIndices, sKeptTriangles, sKeptLines;
float sKeptTriangleZ, sKeptLineZ;
// One result per sub-bound: 0 outside, 1 inside, 2 crossing.
std::vector<uint8_t> sSubBoundResults;
std::vector<QKVector> sSkinNormals;

// Vertices the emitter has filled in this draw: their number holds the
// draw's generation.
uint32_t sEmitted[0x10000];
// Comparing against a number that changes with each draw saves clearing the 65536 entries every
// time.
uint32_t sGeneration;

}  // namespace

// ------------------------------------------------------------ buffers

static void Starve(const char *what)
{
    if (!D.starved)
        QKDebugPrint("QKMeshDraw: the frame's %s is full; the rest of mesh %p (%u positions, %u vertices) is not drawn.",
                     what, static_cast<void *>(D.mesh), D.mesh->positionCount, D.mesh->vertexCount);
    D.starved = true;
}

static void *Take(QKRenderArena arena, size_t bytes)
{
    // Tests the room itself, so a full arena gives null and the allocator is not called.
    if (QKRenderArenaLeft(arena) < bytes) return nullptr;
    switch (arena) {
    case QKRENDER_ARENA_VERTICES1: return QKRenderAllocVertices(bytes);
    case QKRENDER_ARENA_VERTICES4: return QKRenderAllocVertices4(bytes);
    case QKRENDER_ARENA_VERTICES5: return QKRenderAllocVertices5(bytes);
    case QKRENDER_ARENA_INDICES: return QKRenderAllocIndices(bytes);
    default: return nullptr;
    }
}

static const char *ArenaName(QKRenderArena arena)
{
    return arena == QKRENDER_ARENA_VERTICES5 ? "vertex buffer 5" : "vertex buffer 1";
}

// ------------------------------------------------------------ vertices

static MeshVertexOut *Vertex(uint32_t i)
{
    return reinterpret_cast<MeshVertexOut *>(D.block + size_t(i) * D.mode.stride);
}

static MeshVertexOut *SecondOf(MeshVertexOut *v)
{
    // In a one-pass draw the offset is 0 and this would be v itself, so callers check for two
    // passes first.
    return reinterpret_cast<MeshVertexOut *>(reinterpret_cast<uint8_t *>(v) + gQKMeshEmit.secondOffset);
}

static MeshVertexRecord *Record(uint32_t i)
{
    return reinterpret_cast<MeshVertexRecord *>(D.records + size_t(i) * D.recordSize);
}

// Until a vertex is projected, y holds the mark and x the position number, both as raw bits and
// not as coordinates.
static bool Marked(const MeshVertexOut *v) { return std::bit_cast<uint32_t>(v->y) == QK_MESH_VERTEX_MARK; }

static void Mark(MeshVertexOut *v, uint32_t position)
{
    v->x = std::bit_cast<float>(position);
    v->y = std::bit_cast<float>(uint32_t(QK_MESH_VERTEX_MARK));
}

static void MarkVertex(uint32_t i)
{
    MeshVertexOut *v = Vertex(i);
    // Primitives share vertices, so a vertex may be asked for many times; the first request is
    // enough.
    if (!Marked(v)) Mark(v, Record(i)->position);
}

static void Emit(uint32_t i)
{
    D.mode.emit(D.mesh, Record(i), Vertex(i));
    sEmitted[i] = sGeneration;
}

static uint32_t PositionOf(uint32_t i) { return Record(i)->position; }

static float DepthOf(uint32_t position) { return gQKMeshViewPositions[position].z; }

// ------------------------------------------------------------ projection

static void ProjectPosition(QKVector *p)
{
    // A position may serve many vertices but is projected once. With a projection distance of 500
    // and z 1000, k is 0.5 and view x 10 lands at fCentreX - 5. This overwrites view-space x and
    // y, so nothing may clip with the position afterwards.
    if (p->w != 0.0f) return;
    const float z = p->z > kNearestDepth ? p->z : kNearestDepth;
    const float k = gQKProjectionDistance / z;
    p->x = gCurrentViewport->fCentreX - k * p->x;
    p->y = gCurrentViewport->fCentreY - k * gQKPixelAspect * p->y;
    p->w = 1.0f;
}

// Triangles crossing only the far plane are drawn unclipped: their depth is
// held at 1.0.
static void ProjectVertex(MeshVertexOut *v, uint32_t position)
{
    QKVector *p = &gQKMeshViewPositions[position];
    ProjectPosition(p);
    const float z = p->z > kNearestDepth ? p->z : kNearestDepth;
    v->x = p->x;
    v->y = p->y;
    v->rhw = gQK2DDepth.r / z;
    // Equals q - p / z + bias. With q and p both 1 and no bias, z 4 gives 0.75 and z 100 gives
    // 0.99.
    const float depth = (z * gQK2DDepth.q - gQK2DDepth.p) / z + gQK2DDepth.bias;
    v->z = depth > 1.0f ? 1.0f : depth;
}

static void CopyScreen(MeshVertexOut *v)
{
    // The second pass takes over the finished screen values, so both passes lie on the same pixels
    // at the same depth.
    if (D.mode.passes != 2) return;
    MeshVertexOut *copy = SecondOf(v);
    copy->x = v->x;
    copy->y = v->y;
    copy->z = v->z;
    copy->rhw = v->rhw;
}

// ------------------------------------------------------------ outcodes

static void ForgetOutcode(uint32_t position)
{
    QKClipCacheEntry &e = gQKClipCache[position];
    // The entry and its record point at each other. The record is released only while it still
    // names this entry as owner, so one that has gone to another entry is left alone.
    if (e.record && e.record->owner == &e) e.record->owner = nullptr;
    e.record = nullptr;
    e.outcode = kUnknownOutcode;
}

static uint32_t Outcode(uint32_t position)
{
    QKClipCacheEntry &e = gQKClipCache[position];
    // Classification waits until a primitive asks for it, so positions that no crossing group uses
    // cost nothing.
    if (e.outcode == kUnknownOutcode) QK3DClassifyPoint(&gQKMeshViewPositions[position], &e);
    return e.outcode;
}

// ------------------------------------------------------------ items

static bool RoomForIndices(size_t count)
{
    // Index bytes and item are tested together before either is taken, so a refused item leaves
    // both arenas as they were.
    return QKRenderArenaLeft(QKRENDER_ARENA_INDICES) >= count * 2 && QKMeshRoomForItem(sizeof(Item2D));
}

static Item2D *NewItem(uint16_t flags, uint8_t *vertices, uint32_t vertexCount, const std::vector<uint16_t> *indices)
{
    // Null or empty indices give an item that draws its vertices in sequence.
    const size_t count = indices ? indices->size() : 0;
    if (!RoomForIndices(count)) {
        Starve(count ? "index buffer" : "item arena");
        return nullptr;
    }
    uint16_t *copy = nullptr;
    if (count) {
        copy = static_cast<uint16_t *>(Take(QKRENDER_ARENA_INDICES, count * 2));
        std::memcpy(copy, indices->data(), count * 2);
    }
    Item2D *item = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    std::memset(static_cast<void *>(item), 0, sizeof *item);
    item->header.type = gQK2DItemType;
    item->vertices = reinterpret_cast<Vertex2D *>(vertices);
    item->indices = copy;
    item->flags = flags;
    // Callers keep both counts within 65535; a larger one would be cut by the cast without notice.
    item->vertexCount = uint16_t(vertexCount);
    item->indexCount = uint16_t(count);
    return item;
}

// Pushes an item where the mesh goes (with per-group sorting, the bucket of
// its average depth between its passes' states), its cull state above it and
// its second-pass copy after the second pass's states.
static void QueueItem(Item2D *item, float zSum, uint32_t zCount)
{
    RenderList *list = D.list;
    RenderItem *insertAfter = D.insertAfter;
    if (D.perGroup) {
        // The average is per reference: a depth sum of 600 over 3 references picks the bucket for
        // 200.
        list = QKDepthSortBucketFor(zCount ? zSum / float(zCount) : 0.0f);
        if (!list) return;
        // What is pushed later is applied earlier, so the steps run backwards: second-pass states,
        // item, first-pass states, cull. The list then reads cull, first-pass states, item,
        // second-pass states, copy.
        if (D.mode.passes == 2) insertAfter = D.mode.second(D.mesh, list);
        QKRenderPush(&item->header, list);
        D.mode.first(D.mesh, list);
        D.lastBucket = list;
    } else {
        QKRenderPush(&item->header, list);
    }
    if (!(D.mesh->flags & QK_MESH_NO_CULL_STATE) && QKMeshRoomForItem(sizeof(RenderStateItem)))
        QKSysQueueRenderState(QKRS_CULL, 0, list);
    if (D.mode.passes != 2 || !insertAfter) return;
    if (!QKMeshRoomForItem(sizeof(Item2D))) {
        Starve("item arena");
        return;
    }
    Item2D *copy = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    *copy = *item;
    // The copy shares indices and counts with the item; only its vertices move to the second
    // pass's block.
    copy->vertices = reinterpret_cast<Vertex2D *>(reinterpret_cast<uint8_t *>(item->vertices) + gQKMeshEmit.secondOffset);
    // Linking directly behind insertAfter puts each copy ahead of earlier ones, the same reversed
    // order the first pass's items have on the list.
    copy->header.next = insertAfter->next;
    insertAfter->next = &copy->header;
}

// ------------------------------------------------------------ clipping

// A new vertex where the edge from a (inside the plane) to b (outside)
// meets it; the same edge gives the same point from either triangle.
static bool NewVertex(const PolygonVertex &a, const PolygonVertex &b, uint32_t plane, PolygonVertex *out)
{
    const bool two = D.mode.passes == 2;
    // The limits are tested before anything is taken, so a refusal leaves no half-made vertex or
    // position behind.
    if (D.vertexTotal >= kMaxItemVertices || D.nextPosition >= QK_MESH_VIEW_POSITIONS ||
        QKRenderArenaLeft(D.arena) < D.mode.stride ||
        (two && QKRenderArenaLeft(QKRENDER_ARENA_VERTICES4) < kSecondStride)) {
        Starve(D.vertexTotal >= kMaxItemVertices ? "16-bit vertex range" : ArenaName(D.arena));
        return false;
    }
    const float da = QK3DGetPlaneDistance(a.position, plane, &gQKMeshViewPositions[a.position]);
    const float db = QK3DGetPlaneDistance(b.position, plane, &gQKMeshViewPositions[b.position]);
    // t is the share of a in the result. Distances of 3 for a and -1 for b give -1 / (-1 - 3) =
    // 0.25, a quarter of the way from b to a.
    const float t = db / (db - da);
    const uint32_t k = D.nextPosition++;
    const QKVector &pa = gQKMeshViewPositions[a.position], &pb = gQKMeshViewPositions[b.position];
    QKVector &p = gQKMeshViewPositions[k];
    // w 0 says the point is still in view space, which ProjectPosition relies on.
    p = QKVector{pb.x + (pa.x - pb.x) * t, pb.y + (pa.y - pb.y) * t, pb.z + (pa.z - pb.z) * t, 0.0f};
    ForgetOutcode(k);
    QKClipCacheEntry &entry = gQKClipCache[k];
    // The point lies on the plane, yet rounding can classify it as just outside. Clearing the bit
    // makes it count as inside for the plane that made it.
    entry.outcode = QK3DClassifyPoint(&p, &entry) & ~(1u << plane);

    MeshVertexOut *v = static_cast<MeshVertexOut *>(Take(D.arena, D.mode.stride));
    const MeshVertexOut *va = Vertex(a.vertex), *vb = Vertex(b.vertex);
    // Interpolates a packed colour byte by byte: 200 at a and 100 at b with t 0.25 give 125. Bytes
    // outside the mask come out as 0.
    auto lerp = [t](uint32_t ca, uint32_t cb, uint32_t mask) {
        uint32_t out = 0;
        for (uint32_t shift = 0; shift < 32; shift += 8) {
            if (!((mask >> shift) & 0xffu)) continue;
            const int32_t ia = int32_t((ca >> shift) & 0xffu), ib = int32_t((cb >> shift) & 0xffu);
            out |= uint32_t(ib + int32_t(float(ia - ib) * t)) << shift;
        }
        return out;
    };
    auto lerpf = [t](float fa, float fb) { return fb + (fa - fb) * t; };
    std::memset(static_cast<void *>(v), 0, D.mode.stride);
    // Stores the position number in x, where ProjectNew finds it; a new vertex has no record to
    // read it from.
    Mark(v, k);
    v->diffuse = lerp(va->diffuse, vb->diffuse, 0xffffffffu);
    v->specular = lerp(va->specular, vb->specular, gQKClipLerpSpecular ? 0xffffffffu : 0xff000000u);
    if (D.mode.textured) {
        v->u = lerpf(va->u, vb->u);
        v->v = lerpf(va->v, vb->v);
        if (D.mode.stride == 40) {
            v->u2 = lerpf(va->u2, vb->u2);
            v->v2 = lerpf(va->v2, vb->v2);
        }
    }
    if (two) {
        // Taken in step with the first-pass vertex, so that the constant offset in SecondOf holds
        // for new vertices too.
        MeshVertexOut *copy = static_cast<MeshVertexOut *>(Take(QKRENDER_ARENA_VERTICES4, kSecondStride));
        const MeshVertexOut *ca = SecondOf(const_cast<MeshVertexOut *>(va)), *cb = SecondOf(const_cast<MeshVertexOut *>(vb));
        std::memset(static_cast<void *>(copy), 0, kSecondStride);
        copy->specular = ca->specular;
        copy->diffuse = D.mode.secondVaries ? lerp(ca->diffuse, cb->diffuse, 0xffffffffu) : ca->diffuse;
        copy->u = lerpf(ca->u, cb->u);
        copy->v = lerpf(ca->v, cb->v);
    }
    *out = PolygonVertex{D.vertexTotal++, k, entry.outcode};
    return true;
}

static void EmitForClipping(uint32_t i)
{
    // Interpolation reads the corners' colours and texture coordinates, so corners of clipped
    // primitives are filled here, ahead of the final pass. The generation keeps a shared corner
    // from being filled twice.
    if (Marked(Vertex(i)) && sEmitted[i] != sGeneration) Emit(i);
}

static PolygonVertex Original(uint32_t i)
{
    const uint32_t position = PositionOf(i);
    return PolygonVertex{i, position, Outcode(position)};
}

static void Reference(const PolygonVertex &v, std::vector<uint16_t> *indices)
{
    indices->push_back(uint16_t(v.vertex));
    // Depth is added once per reference, so a corner shared by several triangles weighs more in
    // the item's average.
    D.zSum += DepthOf(v.position);
    D.zCount++;
}

// Sutherland-Hodgman against each plane the outcodes name, then a fan.
static void ClipTriangle(const uint16_t *tri)
{
    PolygonVertex poly[2][kPolygonMax + 1];
    uint32_t n = 3, which = 0;
    uint32_t planes = 0;
    for (uint32_t k = 0; k < 3; k++) {
        EmitForClipping(tri[k]);
        poly[0][k] = Original(tri[k]);
        // A point between the corners can be outside a plane only if some corner is, so the union
        // of the outcodes names every plane worth cutting by.
        planes |= poly[0][k].outcode;
    }
    planes &= ~gQKCurrentClipPlanes->skipMask;
    const uint32_t count = uint32_t(gQKCurrentClipPlanes->count);
    for (uint32_t plane = 0; plane < count; plane++) {
        const uint32_t bit = 1u << plane;
        if (!(planes & bit)) continue;
        const PolygonVertex *in = poly[which];
        PolygonVertex *out = poly[which ^ 1];
        uint32_t m = 0;
        for (uint32_t k = 0; k < n; k++) {
            const PolygonVertex &cur = in[k], &next = in[(k + 1) % n];
            const bool curIn = !(cur.outcode & bit), nextIn = !(next.outcode & bit);
            if (curIn) out[m++] = cur;
            // An edge that changes sides adds a point, with the inside end passed first. If only A
            // of A, B, C is outside, the output is the point on AB, B, C and the point on CA.
            if (curIn != nextIn && m <= kPolygonMax) {
                if (!NewVertex(curIn ? cur : next, curIn ? next : cur, plane, &out[m])) return;
                m++;
            }
        }
        which ^= 1;
        n = m;
        // The polygon is wholly outside this plane, so nothing is drawn.
        if (n < 3) return;
    }
    const PolygonVertex *p = poly[which];
    // The result is convex, so a fan from corner 0 covers it: five corners give 0 1 2, 0 2 3 and 0
    // 3 4.
    for (uint32_t k = 1; k + 1 < n; k++) {
        Reference(p[0], &sIndices);
        Reference(p[k], &sIndices);
        Reference(p[k + 1], &sIndices);
    }
}

static void ClipLine(const uint16_t *line)
{
    EmitForClipping(line[0]);
    EmitForClipping(line[1]);
    PolygonVertex a = Original(line[0]), b = Original(line[1]);
    const uint32_t planes = (a.outcode | b.outcode) & ~gQKCurrentClipPlanes->skipMask;
    const uint32_t count = uint32_t(gQKCurrentClipPlanes->count);
    for (uint32_t plane = 0; plane < count; plane++) {
        const uint32_t bit = 1u << plane;
        if (!(planes & bit)) continue;
        const bool aIn = !(a.outcode & bit), bIn = !(b.outcode & bit);
        if (aIn && bIn) continue;
        // Classify drops lines with both ends outside one plane, but a cut by an earlier plane can
        // still bring this about by moving one end along the line.
        if (!aIn && !bIn) return;
        // The outside end is replaced in place. This works because NewVertex writes its result
        // only after its last read of both ends.
        if (aIn ? !NewVertex(a, b, plane, &b) : !NewVertex(b, a, plane, &a)) return;
    }
    Reference(a, &sIndices);
    Reference(b, &sIndices);
}

// The new vertices made since `from` are projected, with their second-pass
// copies.
static void ProjectNew(uint32_t from)
{
    for (uint32_t i = from; i < D.vertexTotal; i++) {
        MeshVertexOut *v = Vertex(i);
        ProjectVertex(v, std::bit_cast<uint32_t>(v->x));
        CopyScreen(v);
    }
}

static void FlushList(uint32_t count, const uint16_t (*list)[3], bool lines)
{
    if (!count) return;
    sIndices.clear();
    D.zSum = 0.0f;
    D.zCount = 0;
    const uint32_t from = D.vertexTotal;
    for (uint32_t i = 0; i < count && !D.starved; i++) {
        // One triangle yields at most kPolygonMax - 2 fan triangles. Testing for that many indices
        // beforehand keeps the item's index count within 16 bits.
        if (sIndices.size() + 3 * (kPolygonMax - 2) > kMaxItemIndices) break;
        lines ? ClipLine(list[i]) : ClipTriangle(list[i]);
    }
    Item2D *item = nullptr;
    if (!sIndices.empty())
        item = NewItem(lines ? 0x6a : 0x6c, D.block, D.vertexTotal, &sIndices);
    // Projection destroys view-space x and y, so it follows the clipping of the whole list. Only
    // the new positions are projected; the mesh's own must stay in view space for later batches.
    ProjectNew(from);
    if (item) QueueItem(item, D.zSum, D.zCount);
}

// The positions clipping made are projected by the flush and needed no
// longer: the next batch reuses their places.
static void FlushClipLists()
{
    FlushList(sTriangleCount, sClipTriangles, false);
    FlushList(sLineCount, sClipLines, true);
    sTriangleCount = sLineCount = 0;
    // Triangles and lines draw new positions from the same range, so it is given back only after
    // both lists are done.
    D.nextPosition = D.mesh->positionCount;
}

static bool BatchFull(bool line)
{
    // Reserves the worst case for each waiting primitive and the one about to join. With 16000
    // positions of 16384 and 12 per triangle, 32 triangles fit and the next one forces a flush.
    const uint64_t positions = uint64_t(D.mesh->positionCount) + uint64_t(sTriangleCount + !line) * D.perTriangle +
                               uint64_t(sLineCount + line) * D.perLine;
    return positions > QK_MESH_VIEW_POSITIONS ||
           (line ? sLineCount >= QK_MESH_CLIP_LINES : sTriangleCount >= QK_MESH_CLIP_TRIANGLES);
}

// ------------------------------------------------------------ groups

static bool BackFacing(int32_t record)
{
    // record may be -1, the dummy in front of the table. A mesh without facing records counts as
    // front-facing.
    const MeshFacingRecord *f = QKMeshFacings(D.mesh);
    return f && f[record].backFacing != 0;
}

static float SumDepth(const uint16_t *indices, size_t n)
{
    float sum = 0.0f;
    for (size_t i = 0; i < n; i++) sum += DepthOf(PositionOf(indices[i]));
    return sum;
}

static void QueueKept(std::vector<uint16_t> *kept, float *zSum, bool lines)
{
    if (kept->empty()) return;
    // Kept primitives use only the mesh's own vertices, so vertexCount is enough here. In the
    // flags, 0x6a holds the line list type and 0x6c the triangle list type, both with the indexed
    // bit.
    Item2D *item = NewItem(lines ? 0x6a : 0x6c, D.block, D.mesh->vertexCount, kept);
    if (item) QueueItem(item, *zSum, uint32_t(kept->size()));
    kept->clear();
    *zSum = 0.0f;
}

static void Keep(std::vector<uint16_t> *kept, float *zSum, bool lines, const uint16_t *v, uint32_t n)
{
    // 65535 indices hold 21845 triangles; a group with more is split over several items.
    if (kept->size() + n > kMaxItemIndices) QueueKept(kept, zSum, lines);
    for (uint32_t k = 0; k < n; k++) {
        kept->push_back(v[k]);
        *zSum += DepthOf(PositionOf(v[k]));
        MarkVertex(v[k]);
    }
}

static void Classify(const uint16_t *v, uint32_t n)
{
    const bool line = n == 2;
    uint32_t all = 0xffffffffu, any = 0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t o = Outcode(PositionOf(v[k]));
        all &= o;
        any |= o;
    }
    // A bit set in every corner means the whole primitive is outside one plane: outcodes 1, 3 and
    // 1 share bit 0. Outcodes 1 and 2 share none, so that primitive may still cross the view.
    if (all) return;
    // Planes in opaqueSkipMask need no clipping, so a primitive that crosses only those is kept
    // whole.
    if (!(any & ~gQKCurrentClipPlanes->opaqueSkipMask)) {
        if (line)
            Keep(&sKeptLines, &sKeptLineZ, true, v, 2);
        else
            Keep(&sKeptTriangles, &sKeptTriangleZ, false, v, 3);
        return;
    }
    // The flush comes before the entry is stored, so that a table slot and enough positions for
    // its clipping are free.
    if (BatchFull(line)) FlushClipLists();
    uint16_t *entry = line ? sClipLines[sLineCount++] : sClipTriangles[sTriangleCount++];
    for (uint32_t k = 0; k < n; k++) {
        entry[k] = v[k];
        MarkVertex(v[k]);
    }
}

// The strip with its back-facing triangles turned into degenerate ones;
// false when no front-facing triangle is left.
static bool StripRule(const uint16_t *src, uint32_t n, int32_t facing, std::vector<uint16_t> *out)
{
    out->clear();
    if (n < 3) return false;
    out->push_back(src[0]);
    out->push_back(src[1]);
    // pending counts coming triangles that are already degenerate in the source and so take no
    // facing record. Equal first and second indices make one such triangle, equal second and third
    // make two.
    uint32_t pending = src[0] == src[1] ? 1 : src[1] == src[2] ? 2 : 0;
    uint32_t run = 0;
    bool front = false;
    auto overwrite = [out](uint16_t a, uint16_t b, uint16_t c) {
        const size_t s = out->size();
        (*out)[s - 3] = a;
        (*out)[s - 2] = b;
        (*out)[s - 1] = c;
    };
    for (uint32_t i = 2; i < n; i++) {
        const uint16_t v = src[i], p = src[i - 1];
        if (!pending) {
            if (!BackFacing(facing++)) {
                out->push_back(v);
                run = 0;
                front = true;
            } else if (run < 2) {
                // Repeating the previous index gives two degenerate triangles in place of the
                // back-facing one: with a b c d and only the first triangle back-facing, the
                // output is a b b c d, which still draws b c d.
                out->push_back(p);
                out->push_back(v);
                run++;
            } else {
                // From the third back-facing triangle of a run on, the last three indices are
                // rewritten, so a long run stops growing. The strip a b c d e, all back-facing,
                // ends as a b b d d e.
                overwrite(p, p, v);
            }
        } else {
            if (run < 2)
                out->push_back(v);
            else if (pending == 1)
                overwrite(p, p, v);
            else
                overwrite(v, v, v);
            pending--;
        }
        // A repeated index makes the next two triangles degenerate, as each of them contains both
        // copies.
        if (i + 1 < n && src[i + 1] == v) pending = 2;
    }
    return front;
}

static void DrawInside(const MeshGroup &g)
{
    const uint16_t flags = uint16_t(g.flags | 0xe0);
    if (!(g.flags & QK_MESH_GROUP_INDEXED)) {
        if (!g.count) return;
        float zSum = 0.0f;
        for (uint32_t i = g.first; i < uint32_t(g.first) + g.count; i++) {
            MarkVertex(i);
            zSum += DepthOf(PositionOf(i));
        }
        // The item starts at the group's first vertex and needs no indices, so a facing per
        // triangle is not applied to groups without indices.
        Item2D *item = NewItem(flags, reinterpret_cast<uint8_t *>(Vertex(g.first)), g.count, nullptr);
        if (item) QueueItem(item, zSum, g.count);
        return;
    }
    const uint16_t *src = QKMeshIndices(D.mesh) + g.first;
    const uint32_t type = g.flags & QK_MESH_PRIM_MASK;
    // Facing is not computed for skinned meshes, so their records say nothing about this draw.
    const bool perTriangle = (g.flags & QK_MESH_GROUP_PER_TRIANGLE) != 0 && !(D.mesh->flags & QK_MESH_SKINNED);
    sIndices.clear();
    if (perTriangle && type == QK_MESH_PRIM_TRIANGLE_LIST) {
        // Triangle n uses record firstFacing + n: with firstFacing 4 and nine indices, records 4,
        // 5 and 6 are read.
        for (uint32_t t = 0; t + 3 <= g.count; t += 3)
            if (!BackFacing(g.firstFacing + int32_t(t / 3))) sIndices.insert(sIndices.end(), src + t, src + t + 3);
    } else if (perTriangle && type == QK_MESH_PRIM_TRIANGLE_STRIP) {
        if (!StripRule(src, g.count, g.firstFacing, &sIndices)) return;
        // The rewritten strip can be longer than its source: two back-facing triangles and a
        // front-facing one turn three indices into five.
        if (sIndices.size() > kMaxItemIndices) {
            Starve("16-bit index range");
            return;
        }
    } else {
        sIndices.assign(src, src + g.count);
    }
    if (sIndices.empty()) return;
    for (uint16_t i : sIndices) MarkVertex(i);
    const float zSum = SumDepth(sIndices.data(), sIndices.size());
    const uint32_t refs = uint32_t(sIndices.size());
    Item2D *item = NewItem(flags, D.block, D.mesh->vertexCount, &sIndices);
    if (item) QueueItem(item, zSum, refs);
}

static void DrawCrossing(const MeshGroup &g)
{
    const bool indexed = (g.flags & QK_MESH_GROUP_INDEXED) != 0;
    const uint16_t *indices = indexed ? QKMeshIndices(D.mesh) + g.first : nullptr;
    auto at = [&](uint32_t k) { return indexed ? indices[k] : uint16_t(g.first + k); };
    const uint32_t type = g.flags & QK_MESH_PRIM_MASK;
    const bool perTriangle = indexed && (g.flags & QK_MESH_GROUP_PER_TRIANGLE) != 0 &&
                             !(D.mesh->flags & QK_MESH_SKINNED);
    int32_t facing = g.firstFacing;
    const uint32_t n = g.count;
    sKeptTriangles.clear();
    sKeptLines.clear();
    sKeptTriangleZ = sKeptLineZ = 0.0f;
    if (type == QK_MESH_PRIM_TRIANGLE_LIST || type == QK_MESH_PRIM_TRIANGLE_STRIP ||
        type == QK_MESH_PRIM_TRIANGLE_FAN) {
        const uint32_t triangles = type == QK_MESH_PRIM_TRIANGLE_LIST ? n / 3 : n >= 2 ? n - 2 : 0;
        for (uint32_t t = 0; t < triangles && !D.starved; t++) {
            uint16_t v[3];
            bool consumes = perTriangle;
            if (type == QK_MESH_PRIM_TRIANGLE_LIST) {
                v[0] = at(3 * t), v[1] = at(3 * t + 1), v[2] = at(3 * t + 2);
            } else if (type == QK_MESH_PRIM_TRIANGLE_STRIP) {
                v[0] = at(t), v[1] = at(t + 1), v[2] = at(t + 2);
                // Degenerate joins take no facing record, as in the strip rule.
                consumes = perTriangle && v[0] != v[1] && v[1] != v[2];
                // Every second triangle of a strip is wound the other way, and the swap evens that
                // out. It comes after the join test above, which compares neighbours in strip
                // order.
                if (t & 1) std::swap(v[0], v[1]);
            } else {
                v[0] = at(0), v[1] = at(t + 1), v[2] = at(t + 2);
                consumes = false;
            }
            // The record number advances before any triangle is skipped, so that later triangles
            // keep reading their own records.
            const bool back = consumes && BackFacing(facing++);
            const bool degenerate = v[0] == v[1] || v[1] == v[2] || v[0] == v[2];
            if (degenerate && (t == 0 || (indexed && type == QK_MESH_PRIM_TRIANGLE_STRIP))) continue;
            if (back) continue;
            Classify(v, 3);
        }
    } else if (type == QK_MESH_PRIM_LINE_LIST || type == QK_MESH_PRIM_LINE_STRIP) {
        const bool strip = type == QK_MESH_PRIM_LINE_STRIP;
        const uint32_t lines = strip ? (n >= 1 ? n - 1 : 0) : n / 2;
        for (uint32_t l = 0; l < lines && !D.starved; l++) {
            const uint16_t v[2] = {at(strip ? l : 2 * l), at(strip ? l + 1 : 2 * l + 1)};
            Classify(v, 2);
        }
    }
    // Kept primitives go out with their group, while those on the clip lists may wait for later
    // groups.
    QueueKept(&sKeptTriangles, &sKeptTriangleZ, false);
    QueueKept(&sKeptLines, &sKeptLineZ, true);
}

// ------------------------------------------------------------ selection

static bool Choose(Mesh *mesh, bool skinned, ModeChoice *c)
{
    uint32_t mode = mesh->flags & QK_MESH_SHADING_MODE;
    // Lit and reflective without a texture is drawn as plain lit. The flag is cleared in the mesh
    // itself, so the change outlasts this draw.
    if (mode == 6) {
        mesh->flags &= ~QK_MESH_REFLECTIVE;
        mode = 2;
    }
    *c = ModeChoice{nullptr, QKMeshPassTextured, nullptr, QKPRIM_TL_STRIDE, 1, true, false, 8 + gQKModulateScale};
    const bool chrome = (mesh->flags & QK_MESH_CHROME) != 0;
    switch (mode) {
    case 0:
        c->emit = QKMeshEmitPrelit;
        c->first = QKMeshPassUntextured;
        c->textured = false;
        break;
    case 1: c->emit = QKMeshEmitPrelitTextured; break;
    case 2:
        c->emit = QKMeshEmitLit;
        c->first = QKMeshPassUntextured;
        c->textured = false;
        c->colourShift = 8;
        break;
    case 3: c->emit = skinned ? QKMeshEmitLitTexturedSkinned : QKMeshEmitLitTextured; break;
    case 4:
        c->emit = QKMeshEmitReflective;
        c->first = QKMeshPassReflective;
        c->colourShift = 8;
        break;
    case 7:
    case 15:
        // Opaque meshes can get both layers in one pass with the wider vertices; blended ones, or
        // a gQKFalloffModeVariant of 0, take two passes. Mode 15 is handled like 7, so its detail
        // bit has no effect.
        if (mesh->blendMode <= 1 && gQKFalloffModeVariant != 0) {
            c->emit = chrome ? QKMeshEmitChromeDual : QKMeshEmitReflectDual;
            c->first = chrome ? QKMeshPassChromeDual : QKMeshPassReflectDual;
            c->stride = QKPRIM_TL2_STRIDE;
        } else {
            c->emit = chrome ? QKMeshEmitChromeTwoPass : QKMeshEmitReflectTwoPass;
            c->second = QKMeshPassReflectSecond;
            c->passes = 2;
            c->secondVaries = chrome;
        }
        break;
    case 9:
        c->emit = QKMeshEmitDetailTwoPass;
        c->second = QKMeshPassDetailSecond;
        c->passes = 2;
        break;
    case 11:
        if (gQKLayerModeVariant != 0) {
            c->emit = QKMeshEmitLitDetailDual;
            c->first = QKMeshPassLitDetailDual;
            c->stride = QKPRIM_TL2_STRIDE;
        } else {
            c->emit = QKMeshEmitLitDetailTwoPass;
            c->second = QKMeshPassDetailSecond;
            c->passes = 2;
        }
        break;
    // Flag combinations without a case above, such as 5 or 8, are not drawn.
    default: return false;
    }
    return true;
}

static bool HaveSorter()
{
    const DepthSorter *s = QKDepthSortCurrent();
    return s && s->count > 0;
}

// Where the mesh goes; returns the planes clipping may skip.
static uint32_t Place(Mesh *mesh, RenderList *list, bool skinned)
{
    const ClipPlaneSet *set = gQKCurrentClipPlanes;
    D.list = list;
    D.perGroup = false;
    // View depth of the object's origin, which chooses the bucket when the mesh is sorted as a
    // whole.
    const float z = gQKObjectToView->m[3][2];
    if (skinned) {
        // Only blended skinned meshes arriving on list 3 are moved; others stay on the list they
        // came with.
        if (list != &gRenderLists[3] || mesh->blendMode < 2) return set->opaqueSkipMask;
        if (!HaveSorter() || (mesh->flags & QK_MESH_LIST_LATER)) {
            D.list = &gRenderLists[4];
        } else {
            D.list = QKDepthSortBucketFor(z);
            D.perGroup = !(mesh->flags & QK_MESH_LIST_SORTED);
        }
        return set->sortedSkipMask;
    }
    // On other lists an unskinned mesh is clipped against every plane, as no plane is skipped.
    if (list != &gRenderLists[3]) return 0;
    switch (mesh->flags & QK_MESH_LIST_BITS) {
    case QK_MESH_LIST_BITS: return set->opaqueSkipMask;
    case QK_MESH_LIST_LATER: D.list = &gRenderLists[4]; return set->sortedSkipMask;
    default:
        if (HaveSorter()) {
            D.list = QKDepthSortBucketFor(z);
            // Only a mesh with neither list bit is sorted group by group; QK_MESH_LIST_SORTED
            // alone keeps it in one bucket.
            D.perGroup = (mesh->flags & QK_MESH_LIST_BITS) == 0;
        } else {
            D.list = &gRenderLists[4];
        }
        return set->sortedSkipMask;
    }
}

// What must fit before anything is written: the positions (with room for
// one clipped triangle's), the vertex block in its buffer (and the second
// pass's in buffer 4), and indices within 16 bits.
static bool Fits(Mesh *mesh, bool crossing)
{
    // BatchFull can empty the lists but cannot shrink the mesh, so room for one clipped triangle
    // must be there from the start. A line needs half as much.
    const uint64_t positions = uint64_t(mesh->positionCount) + (crossing ? D.perTriangle : 0);
    const uint64_t bytes = uint64_t(mesh->vertexCount) * D.mode.stride;
    const char *why = nullptr;
    if (positions > QK_MESH_VIEW_POSITIONS)
        why = "its positions do not fit the 16384 view positions";
    else if (mesh->vertexCount > kMaxItemVertices)
        why = "its vertices exceed 16-bit indices";
    else if (bytes > QKRenderArenaLeft(D.arena))
        why = D.arena == QKRENDER_ARENA_VERTICES5 ? "its vertices do not fit vertex buffer 5"
                                                 : "its vertices do not fit vertex buffer 1";
    else if (D.mode.passes == 2 && uint64_t(mesh->vertexCount) * kSecondStride > QKRenderArenaLeft(QKRENDER_ARENA_VERTICES4))
        why = "its second pass does not fit vertex buffer 4";
    if (!why) return true;
    QKDebugPrint("QKMeshDraw: mesh %p (%u positions, %u vertices) is not drawn: %s.", static_cast<void *>(mesh),
                 mesh->positionCount, mesh->vertexCount, why);
    return false;
}

// The reflective mode reads lit records through the second index.
static bool ReflectiveRecordsValid(Mesh *mesh)
{
    if ((mesh->flags & QK_MESH_SHADING_MODE) != QK_MESH_REFLECTIVE) return true;
    bool ok = QKMeshLitRecords(mesh) && QKMeshNormals(mesh);
    // The emitter would index the lit records with this number, so every record is tested before
    // anything is queued.
    for (uint32_t i = 0; ok && i < mesh->vertexCount; i++) ok = Record(i)->second < mesh->litCount;
    if (!ok)
        QKDebugPrint("QKMeshDraw: reflective mesh %p is not drawn: a vertex record names no lit record.",
                     static_cast<void *>(mesh));
    return ok;
}

// ------------------------------------------------------------ the draw

static void ComputeFacing(Mesh *mesh)
{
    QKVector *normals = QKMeshFaceNormals(mesh);
    MeshFacingRecord *facings = QKMeshFacings(mesh);
    // Distance of the eye along each face normal, kept in the mesh's own w because several facing
    // records may share one normal.
    for (uint32_t i = 0; normals && i < mesh->faceNormalCount; i++)
        normals[i].w = normals[i].x * gQKEyePoint.x + normals[i].y * gQKEyePoint.y + normals[i].z * gQKEyePoint.z;
    for (uint32_t i = 0; facings && i < mesh->facingCount; i++) {
        MeshFacingRecord &f = facings[i];
        // The eye on or behind the face's plane means back-facing: with normal (0, 0, 1) and
        // distance 5, an eye at z 3 is behind and one at z 8 in front. A negative faceNormal is
        // always front-facing.
        f.backFacing = f.faceNormal >= 0 && normals && normals[f.faceNormal].w <= f.distance ? 1 : 0;
    }
}

static bool TransformSkinned(Mesh *mesh)
{
    const uint8_t *skin = QKMeshSkinBlock(mesh);
    if (!skin || !QKMeshPositions(mesh)) {
        QKDebugPrint("QKMeshDraw: skinned mesh %p has no skin block; not drawn.", static_cast<void *>(mesh));
        return false;
    }
    uint32_t head[2];
    std::memcpy(head, skin, sizeof head);
    const uint8_t *image = reinterpret_cast<const uint8_t *>(mesh);
    // Both offsets in the skin head count from the image's first byte, not from the skin block.
    const SkinRecord *skins = reinterpret_cast<const SkinRecord *>(image + head[0]);
    if (!QK3DSkinPositions(QKMeshPositions(mesh), gQKMeshViewPositions, skins, mesh->positionCount)) return false;
    gQKMeshEmit.skinnedNormals = nullptr;
    // Normals are skinned only for 12-byte records, one per vertex record. The emitter reads them
    // from sSkinNormals, which must stay unchanged until the draw ends.
    if (D.recordSize == 12 && mesh->vertexCount) {
        sSkinNormals.resize(mesh->vertexCount);
        const QKVector *pairs = reinterpret_cast<const QKVector *>(image + head[1]);
        if (!QK3DSkinNormals(sSkinNormals.data(), skins, mesh->positionCount, pairs, D.records, mesh->vertexCount))
            return false;
        gQKMeshEmit.skinnedNormals = sSkinNormals.data();
    }
    return true;
}

static void Draw(Mesh *mesh, const uint32_t *colours, RenderList *list, bool skinned)
{
    // 1. A fresh draw.
    gQKMeshEmit.secondOffset = 0;
    gQKCurrentClipPlanes->skipMask = 0;
    gQKMeshClipping = 0;
    D = DrawState{};
    D.mesh = mesh;
    D.records = QKMeshGetVertices(mesh);
    D.recordSize = QKMeshIndexSize(mesh);

    // 2. Visibility of the whole mesh.
    int visibility = 2;
    uint16_t outcode = 0xffff;
    if (!skinned && (mesh->flags & QK_MESH_BOUND_VALID)) {
        // With the whole node inside, no mesh below it needs a test of its own. Skinned meshes and
        // those without a valid bound stay at 2 and are handled as crossing.
        if (gQKNodeVisibility == 1) {
            visibility = 1;
            outcode = gQKNodeOutcode;
        } else {
            visibility = QKBoundInFrustum(&mesh->bound, &outcode);
            if (visibility == 0) return;
        }
    }

    // 5. The shading mode's emitter, passes and vertex size.
    if (!Choose(mesh, skinned, &D.mode)) return;
    D.arena = D.mode.stride == QKPRIM_TL2_STRIDE ? QKRENDER_ARENA_VERTICES5 : QKRENDER_ARENA_VERTICES1;
    const uint32_t planeCount = uint32_t(gQKCurrentClipPlanes->count);
    // A plane cuts a convex polygon at two edges at most and a line once. Six planes give up to 12
    // new positions per triangle and 6 per line.
    D.perTriangle = 2 * planeCount;
    D.perLine = planeCount;
    // Nothing has been queued or taken from an arena yet, so a mesh refused here leaves no trace
    // in the frame.
    if (!Fits(mesh, visibility == 2) || (mesh->vertexCount && !D.records) || !ReflectiveRecordsValid(mesh)) return;

    // 3. Classification set-up of a crossing mesh.
    const bool crossing = visibility == 2;
    if (crossing) {
        // A mesh without a tested bound still has outcode 0xffff, which makes the low 16 bits of
        // the mask 0; a skinned mesh uses 0 outright. Each exit below this point puts the mask
        // back to 0.
        gQKClassifyMask = skinned ? 0u : ~uint32_t(outcode);
        // Starting from 2 treats sub-bounds that are not tested, as on skinned meshes, as
        // crossing.
        sSubBoundResults.assign(mesh->subBoundCount, 2);
        const Bound *subBounds = QKMeshSubBounds(mesh);
        for (uint32_t i = 0; !skinned && subBounds && i < mesh->subBoundCount; i++) {
            uint16_t mask = 0;
            sSubBoundResults[i] = uint8_t(QKBoundInFrustum(&subBounds[i], &mask));
        }
        // Outcodes are cached by position number, so those of the previous mesh must go before
        // this one's positions are classified.
        for (uint32_t i = 0; i < mesh->positionCount; i++) ForgetOutcode(i);
    }
    D.nextPosition = mesh->positionCount;

    // 4. Placement.
    const uint32_t skip = Place(mesh, list, skinned);
    if (!D.list) {
        gQKClassifyMask = 0;
        return;
    }

    // 6. Second-pass states first, for the copies to follow.
    if (!D.perGroup && D.mode.passes == 2) D.insertAfter = D.mode.second(mesh, D.list);

    // 7. The vertex block(s).
    D.block = static_cast<uint8_t *>(Take(D.arena, size_t(mesh->vertexCount) * D.mode.stride));
    if (D.mode.passes == 2) {
        uint8_t *second = static_cast<uint8_t *>(Take(QKRENDER_ARENA_VERTICES4, size_t(mesh->vertexCount) * kSecondStride));
        // Emitters, clipping and the item copies all find the second pass's vertices through this
        // offset.
        gQKMeshEmit.secondOffset = second - D.block;
    }
    D.vertexTotal = mesh->vertexCount;
    // The fresh block may hold anything, so y is cleared to keep old bits from being taken for a
    // mark.
    for (uint32_t i = 0; i < mesh->vertexCount; i++) Vertex(i)->y = 0.0f;
    // When the counter wraps to 0, entries from long ago could match again, so the table is
    // cleared and counting restarts at 1.
    if (++sGeneration == 0) {
        std::memset(sEmitted, 0, sizeof sEmitted);
        sGeneration = 1;
    }
    gQKMeshEmit.baked = skinned ? nullptr : colours;
    gQKMeshEmit.modulateShift = gQKModulateScale;
    gQKMeshEmit.colourShift = D.mode.colourShift;
    gQKMeshEmit.skinnedNormals = nullptr;

    // 8. The planes clipping skips.
    gQKCurrentClipPlanes->skipMask = skip;

    // 9, 10. View space and facing.
    if (skinned) {
        if (!TransformSkinned(mesh)) {
            gQKClassifyMask = 0;
            return;
        }
    } else {
        if (QKMeshPositions(mesh)) QKCameraToViewArray(QKMeshPositions(mesh), gQKMeshViewPositions, mesh->positionCount);
        ComputeFacing(mesh);
    }

    // 11. The groups.
    sTriangleCount = sLineCount = 0;
    const MeshGroup *groups = QKMeshGroups(mesh);
    for (uint32_t gi = 0; groups && gi < mesh->groupCount && !D.starved; gi++) {
        const MeshGroup &g = groups[gi];
        if (!g.count) continue;
        // A group without per-triangle facing has one record that decides for all of it.
        if (!skinned && !(g.flags & QK_MESH_GROUP_PER_TRIANGLE) && BackFacing(g.firstFacing)) continue;
        // A mesh wholly inside needs no sub-bound results; in a crossing mesh, a group without a
        // sub-bound is treated as crossing.
        const int result = !crossing ? 1 : g.subBound < 0 ? 2 : sSubBoundResults[size_t(g.subBound)];
        if (result == 0) continue;
        if (result == 1)
            DrawInside(g);
        else
            DrawCrossing(g);
        // Clipped primitives must not mix with the next group's, or their average depth would put
        // them in the wrong bucket.
        if (D.perGroup) FlushClipLists();
    }

    // 12. What is left to clip.
    if (!D.starved) FlushClipLists();

    // 13. The vertices used: projected once per position, then filled.
    for (uint32_t i = 0; i < mesh->vertexCount; i++) {
        MeshVertexOut *v = Vertex(i);
        if (!Marked(v)) continue;
        // The mesh's own positions can be projected now, because no clipping follows.
        ProjectVertex(v, PositionOf(i));
        // A vertex filled early for clipping had no screen position then, so only that is copied
        // to its second pass. The others are filled now, after their projection.
        if (sEmitted[i] == sGeneration)
            CopyScreen(v);
        else
            D.mode.emit(mesh, Record(i), v);
    }

    // 14. The first pass's states, applied before everything queued above.
    if (!D.perGroup)
        D.mode.first(mesh, D.list);
    else if (D.lastBucket)
        D.mode.first(mesh, D.lastBucket);
    gQKClassifyMask = 0;
}

void QKMeshDraw(Mesh *mesh, const uint32_t *colours, RenderList *list) { Draw(mesh, colours, list, false); }

// Colours passed in are ignored: a skinned mesh is drawn without baked colours.
void QKMeshDrawSkinned(Mesh *mesh, const uint32_t *, RenderList *list) { Draw(mesh, nullptr, list, true); }
