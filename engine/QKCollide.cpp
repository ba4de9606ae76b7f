/*
 * Tests moving points and whole rigid bodies against lists of collision polygons and reports where
 * they cross a face. A list is a row of tagged words: a node word selects a coordinate frame, and
 * the polygon words after it are tested in that frame, so word order matters. QKCollideSelectNode
 * puts the node's transforms and identity into globals, which the sweeps read to move their
 * segments into the frame and to describe a hit. The public sweeps share these globals and static
 * scratch buffers, so one sweep must finish before another starts. QKCollideReset empties the
 * handler table, so handlers are registered after it.
 */
#include "engine/QKCollide.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"

#include <bit>
#include <cmath>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Fills the transform slots until a node sets them. The point is copied first so that the output
// has a value even if the error call returns.
static void TransformNotAssigned(const QKVector *in, QKVector *out)
{
    *out = *in;
    QKFatalError("QKCollide: Transform mode not assigned.");
}

float QKCollideDefaultSlabDepth(uint32_t) { return QKCOLLIDE_DEFAULT_SLAB; }

void QKCollideCopyPoint(const QKVector *in, QKVector *out) { *out = *in; }

// The hooks start with these empty routines, so callers need no null test and a sweep without a
// collector walks an empty list.
static uint32_t CollectNothing(const QKIVector *, const QKIVector *, uint32_t *, uint32_t) { return 0; }
static uint32_t CollectBoxNothing(const QKIBox *, uint32_t, uint32_t *, uint32_t) { return 0; }
static void NoDefaultMaterial(int32_t) {}

CollisionTransforms gQKCollideTransform = {TransformNotAssigned, TransformNotAssigned, TransformNotAssigned,
                                           QKCollideDefaultSlabDepth};

uint32_t gQKCollideNodeWord = 0;
uint32_t gQKCollideInstanceWord = 0;
uint32_t gQKCollideHandlerTag = 0;
QKObjectHandle gQKCollideInstance = QK_NO_OBJECT;
uint32_t gQKCollideNodeTag = 0;
uint32_t gQKCollidePrepareResult = 0;
QKVector gQKCollideLastPoint = {0.0f, 0.0f, 0.0f, 1.0f};
uint32_t gQKCollideLastHitTag = 0;
QKObjectHandle gQKCollideLastHitHandle = QK_NO_OBJECT;
// While this is set, the point and segment sweeps walk it and do not call the collect hook.
// QKCollideBody takes its list from its caller and ignores it.
const uint32_t *gQKCollidePresetList = nullptr;
uint32_t gQKCollidePresetCount = 0;
uint32_t gQKCollideFlags = 0;
// The body sweep rejects crossings earlier in the step than this fraction; the point and segment
// sweeps do not look at it.
float gQKCollideSmallestFraction = 0.0f;
BodyContact gQKCollideHit;

uint32_t (*QKCollideCollectHook)(const QKIVector *, const QKIVector *, uint32_t *, uint32_t) = CollectNothing;
uint32_t (*QKCollideCollectBoxHook)(const QKIBox *, uint32_t, uint32_t *, uint32_t) = CollectBoxNothing;
void (*QKDynamicsDefaultMaterialHook)(int32_t) = NoDefaultMaterial;

static CollisionHandler *sHandlers[QKCOLLIDE_MAX_HANDLERS];
static uint32_t sHandlerCount;
// Slot i appears in node words as handle i + 1, which leaves handle 0 to mean no matrix.
static const QKMatrix *sMatrices[QKCOLLIDE_MAX_MATRICES];
// Holds the collected list while a sweep walks it; a second collection overwrites the words in
// place.
static uint32_t sScratch[QKCOLLIDE_SCRATCH_WORDS];

// ---- set-up

void QKCollideReset()
{
    for (CollisionHandler *&h : sHandlers) h = nullptr;
    sHandlerCount = 0;
    for (const QKMatrix *&m : sMatrices) m = nullptr;
    QKCollideCacheInit();
}

void QKCollideShutdown() {}

void QKCollideRegisterHandler(CollisionHandler *handler)
{
    if (sHandlerCount >= QKCOLLIDE_MAX_HANDLERS) {
        QKFatalError("QKCollide: Too many collision handlers.");
        return;
    }
    // The index is the registration order and is what node words refer to, so handlers must be
    // registered in an order that agrees with the words in use.
    handler->index = sHandlerCount;
    sHandlers[sHandlerCount++] = handler;
}

// Two bits above the tag hold the index, so handlers 0 to 3 can be named: index 2 is stored as 2
// << 2, or 8, plus the tag. An unregistered slot gives null, which callers test for.
static CollisionHandler *HandlerOfWord(uint32_t word) { return sHandlers[(word >> 2) & 3]; }

// ---- node-list words

uint32_t QKCollidePolygonWord(const CollisionCacheRecord *record)
{
    return QKCollideCacheIndex(record) << 2 | QKCOLLIDE_TAG_POLYGON;
}

CollisionCacheRecord *QKCollidePolygonOfWord(uint32_t word)
{
    uint32_t index = word >> 2;
    return index < QKCOLLIDE_CACHE_RECORDS ? &gQKCollideCache[index] : nullptr;
}

uint32_t QKCollideMatrixWord(const QKMatrix *matrix)
{
    // The first free slot is only noted while the search goes on, because the matrix may already
    // sit in a later slot after an earlier one was forgotten. With slot 0 free and the matrix in
    // slot 3, the answer is handle 4, and no duplicate is made.
    uint32_t free = QKCOLLIDE_MAX_MATRICES;
    for (uint32_t i = 0; i < QKCOLLIDE_MAX_MATRICES; i++) {
        if (sMatrices[i] == matrix) return (i + 1) << 2 | QKCOLLIDE_TAG_MATRIX;
        if (!sMatrices[i] && free == QKCOLLIDE_MAX_MATRICES) free = i;
    }
    if (free == QKCOLLIDE_MAX_MATRICES) {
        QKFatalError("QKCollide: Too many node matrices.");
        // This word carries handle 0, which QKCollideMatrixOfWord turns into null.
        return QKCOLLIDE_TAG_MATRIX;
    }
    sMatrices[free] = matrix;
    return (free + 1) << 2 | QKCOLLIDE_TAG_MATRIX;
}

const QKMatrix *QKCollideMatrixOfWord(uint32_t word)
{
    uint32_t handle = word >> 2;
    return handle >= 1 && handle <= QKCOLLIDE_MAX_MATRICES ? sMatrices[handle - 1] : nullptr;
}

void QKCollideForgetMatrix(const QKMatrix *matrix)
{
    // Words made earlier for this matrix now give null, but once the slot is reused they name the
    // new matrix. Lists that hold such words must not be used after that.
    for (const QKMatrix *&m : sMatrices)
        if (m == matrix) m = nullptr;
}

// ---- nodes

uint32_t QKCollideSelectNode(const uint32_t **cursor)
{
    // On return the cursor rests on the node's last word, so the caller steps once more to pass
    // the node, whether it takes one word or two.
    uint32_t word = **cursor;
    gQKCollidePrepareResult = 0;
    gQKCollideInstance = QK_NO_OBJECT;
    QKDynamicsDefaultMaterialHook(-1);
    gQKCollideNodeTag = word & QKCOLLIDE_TAG_MASK;
    if (gQKCollideNodeTag == QKCOLLIDE_TAG_WORLD) {
        gQKCollideNodeWord = word;
        gQKCollideHandlerTag = 0;
        // World polygons need no transform. SlotsAreIdentity recognises a world node by this very
        // function pointer, so another copying routine here would send the body sweep down its
        // slower path and skip its mask tests.
        gQKCollideTransform.toNodeStart = QKCollideCopyPoint;
        gQKCollideTransform.toNodeEnd = QKCollideCopyPoint;
        gQKCollideTransform.toWorld = QKCollideCopyPoint;
    } else if (gQKCollideNodeTag == QKCOLLIDE_TAG_HANDLER) {
        // Keeps a handler that does not set toWorld from silently using the previous node's; a
        // call then ends in the fatal error.
        gQKCollideTransform.toWorld = TransformNotAssigned;
        gQKCollideNodeWord = word;
        gQKCollideInstanceWord = *++*cursor;
        CollisionHandler *handler = HandlerOfWord(word);
        // The cursor is already on the instance word, so a node with no handler can still be
        // stepped over correctly.
        if (!handler) return 0;
        gQKCollideInstance = gQKCollideInstanceWord;
        gQKCollideHandlerTag = handler->tag;
        // A nonzero result marks the node as moving: hits on its polygons get QKCONTACT_MOVING,
        // and QKCollideBody later asks the handler for their velocity.
        gQKCollidePrepareResult = handler->prepare(gQKCollideInstanceWord);
    }
    return 1;
}

// A walk over a node list. A handler node needs its instance word: one at
// the very end of the list ends the walk.
struct ListWalk {
    const uint32_t *word;
    const uint32_t *end;

    bool Done() const { return word >= end; }
    bool AtNode() const { return (*word & QKCOLLIDE_TAG_MASK) != QKCOLLIDE_TAG_POLYGON; }
    // Selects the node at the cursor and steps past it; false when its
    // polygons are to be skipped.
    bool Select()
    {
        if ((*word & QKCOLLIDE_TAG_MASK) == QKCOLLIDE_TAG_HANDLER && word + 1 >= end) {
            word = end;
            return false;
        }
        uint32_t usable = QKCollideSelectNode(&word);
        word++;
        return usable != 0;
    }
    void SkipPolygons()
    {
        while (!Done() && !AtNode()) word++;
    }
};

// One iteration runs at a time. It keeps pointers into the caller's list, so the list must stay in
// place until the end, and selecting another node between two steps replaces the frame of the
// current polygons.
static ListWalk sIter;
static uint32_t sIterNodeChanged;

void QKCollideIterBegin(const uint32_t *list, uint32_t count)
{
    sIter = {list, list + count};
    sIterNodeChanged = 0;
}

CollisionCacheRecord *QKCollideIterNext()
{
    // Tells the caller that the next polygon lies in a different frame and that its segment must
    // be transformed again. Several nodes in a row raise it once, and the last of them is the one
    // selected.
    sIterNodeChanged = 0;
    while (!sIter.Done()) {
        if (sIter.AtNode()) {
            sIterNodeChanged = 1;
            if (!sIter.Select()) sIter.SkipPolygons();
            continue;
        }
        // A word whose index lies outside the cache gives null and is passed over.
        CollisionCacheRecord *polygon = QKCollidePolygonOfWord(*sIter.word++);
        if (polygon) return polygon;
    }
    return nullptr;
}

uint32_t QKCollideIterNodeChanged() { return sIterNodeChanged; }

// The list a sweep walks: the preset one, or what the collect hook gives.
static ListWalk SweepList(const QKIVector *first, const QKIVector *second)
{
    if (gQKCollidePresetList) return {gQKCollidePresetList, gQKCollidePresetList + gQKCollidePresetCount};
    uint32_t count = QKCollideCollectHook(first, second, sScratch, QKCOLLIDE_SCRATCH_WORDS);
    // The hook's count is not relied on to stay within the buffer; a larger one would send the
    // walk past its end.
    if (count > QKCOLLIDE_SCRATCH_WORDS) count = QKCOLLIDE_SCRATCH_WORDS;
    return {sScratch, sScratch + count};
}

uint32_t QKCollideCollectBox(const QKIBox *box, uint32_t *buffer, uint32_t capacity)
{
    uint32_t count = QKCollideCollectBoxHook(box, 0, buffer, capacity);
    return count < capacity ? count : capacity;
}

// ---- geometry

// std::fmin and std::fmax (a NaN gives the other value) without the library
// calls: every sweep of every point takes its box from here.
static float Smaller(float x, float y) { return x < y || y != y ? x : y; }
static float Larger(float x, float y) { return x > y || y != y ? x : y; }

void QKCollideSegmentBox(const QKVector *a, const QKVector *b, QKIBox *out)
{
    // The casts cut towards zero, so 1.9 becomes 1 and -1.9 becomes -1. The box is an integer
    // approximation used just to discard polygons before the exact plane test.
    out->min = {int32_t(Smaller(a->x, b->x)), int32_t(Smaller(a->y, b->y)), int32_t(Smaller(a->z, b->z)), 0};
    out->max = {int32_t(Larger(a->x, b->x)), int32_t(Larger(a->y, b->y)), int32_t(Larger(a->z, b->z)), 0};
}

// QKIBoxOverlap where a sweep tests every polygon of a list.
static bool BoxesOverlap(const QKIBox &a, const QKIBox &b)
{
    // The comparisons are strict, so boxes that merely touch do not overlap: for 0..5 and 5..9, 5
    // > 5 fails. SweepCandidates::Meeting must keep the same rule.
    return a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y && a.min.z < b.max.z &&
           a.max.z > b.min.z;
}

static float PlaneDistance(const CollisionCacheRecord *p, const QKVector *a)
{
    // Positive on the side the normal points to, zero on the plane and negative behind it; the
    // sweeps tell entering from leaving by this sign.
    return a->x * p->normal[0] + a->y * p->normal[1] + a->z * p->normal[2] - p->distance;
}

static QKVector ToFloat(const QKIVector *v) { return {float(v->x), float(v->y), float(v->z), 1.0f}; }

// a + t (b - a)
static QKVector Along(const QKVector &a, const QKVector &b, float t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), 1.0f};
}

static float Component(const QKVector &v, uint32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The two axes left when the polygon is projected along its axis: dropping axis 1 leaves x and z.
static const uint8_t kRemaining[3][2] = {{1, 2}, {0, 2}, {0, 1}};

static uint32_t PointInPolygon3D(const CollisionCacheRecord *p, const QKVector &point)
{
    uint32_t first = kRemaining[p->axis][0], second = kRemaining[p->axis][1];
    // The flip swaps the pair so that the point uses the same coordinate order as the record's
    // outline and bounds. With axis 1 and flip set, u is z and v is x.
    float u = Component(point, p->flip ? second : first);
    float v = Component(point, p->flip ? first : second);
    return QKCollidePointInPolygon(p, u, v);
}

// The texture's alpha where the point lies: texture coordinates along both
// crossed edges, then between them.
static uint32_t OpaqueAt(const CollisionCacheRecord *p, const uint32_t edge[2][2], const float along[2],
                         float between)
{
    // Without an owner there are no texture coordinates to look up, so the polygon counts as
    // solid; a missing corner below is treated the same way.
    if (!p->owner) return 1;
    const CollisionModelType *type = reinterpret_cast<const CollisionModelType *>(p->owner->type);
    const float *uv[3] = {nullptr, nullptr, nullptr};
    type->cornerTexCoords(p->owner, p->ownerIndex, uv);
    float tex[2][2];
    for (uint32_t k = 0; k < 2; k++) {
        const float *a = uv[edge[k][0]], *b = uv[edge[k][1]];
        if (!a || !b) return 1;
        tex[k][0] = a[0] + along[k] * (b[0] - a[0]);
        tex[k][1] = a[1] + along[k] * (b[1] - a[1]);
    }
    float tu = tex[0][0] + between * (tex[1][0] - tex[0][0]);
    float tv = tex[0][1] + between * (tex[1][1] - tex[0][1]);
    uint32_t colour = QKTexFileSample(p->library, p->surface, tu, tv);
    // Alpha is the top byte and must exceed 0x80; a texel of exactly 0x80 lets the point through.
    return (colour >> 24) > 0x80u;
}

// Draws a line through the point at constant u and finds the first two outline edges it crosses;
// the point is inside when v lies between the crossings. For the square (0,0) (4,0) (4,4) (0,4)
// and the point (1,2), the crossings are at v = 0 and v = 4, with 2 between them. Two crossings
// are enough for a convex outline.
uint32_t QKCollidePointInPolygon(const CollisionCacheRecord *p, float u, float v)
{
    if (u < p->bounds[0] || u > p->bounds[2] || v < p->bounds[1] || v > p->bounds[3]) return 0;
    uint32_t n = p->vertexCount > 4 ? 4 : p->vertexCount;
    if (n < 3) return 0;
    float cross[2], along[2];
    uint32_t edge[2][2];
    uint32_t crossings = 0;
    for (uint32_t i = 0, prev = n - 1; i < n && crossings < 2; prev = i++) {
        float ua = p->outline[prev][0], va = p->outline[prev][1];
        float ub = p->outline[i][0], vb = p->outline[i][1];
        // Each edge takes in its lower u end and leaves out its upper one, so a corner shared by
        // two edges on a path across is counted once. An edge with equal u at both ends is
        // skipped, which keeps the division below from dividing by zero.
        if (!((ua <= u && ub > u) || (ub <= u && ua > u))) continue;
        float f = (u - ua) / (ub - ua);
        cross[crossings] = va + f * (vb - va);
        along[crossings] = f;
        edge[crossings][0] = prev;
        edge[crossings][1] = i;
        crossings++;
    }
    if (crossings < 2) return 0;
    // Both crossings on the same side of v mean outside. Equal crossings also end here, so the
    // division in the last line has a nonzero divisor.
    if ((cross[0] < v) == (cross[1] < v)) return 0;
    if (!(p->flags & QKPOLYGON_ALPHA_TEST)) return 1;
    return OpaqueAt(p, edge, along, (v - cross[0]) / (cross[1] - cross[0]));
}

// ---- point and segment sweeps

// Walks the list; before the first polygon after each node, enter() puts the
// segment into the node's frame; visit(polygon) returns true to stop.
template <class Enter, class Visit>
static void EachPolygon(ListWalk walk, Enter enter, Visit visit)
{
    // Transforming waits for the first polygon, so a node with no usable polygons costs nothing.
    // It must follow Select, which sets the slots that enter uses.
    bool fresh = true;
    while (!walk.Done()) {
        if (walk.AtNode()) {
            if (!walk.Select()) walk.SkipPolygons();
            fresh = true;
            continue;
        }
        CollisionCacheRecord *p = QKCollidePolygonOfWord(*walk.word++);
        if (!p) continue;
        if (fresh) enter();
        fresh = false;
        if (visit(p)) return;
    }
}

// Returns the first polygon in list order that the segment crosses, from either side, not the
// nearest one. The first point is taken into the node's end frame and the second into its start
// frame, the reverse of QKCollideSweepBox.
CollisionCacheRecord *QKCollideSweepPoint(const QKIVector *first, const QKIVector *second)
{
    QKVector fa = ToFloat(first), fb = ToFloat(second);
    QKVector a{}, b{};
    QKIBox box{};
    CollisionCacheRecord *found = nullptr;
    auto enter = [&] {
        gQKCollideTransform.toNodeEnd(&fa, &a);
        gQKCollideTransform.toNodeStart(&fb, &b);
        QKCollideSegmentBox(&a, &b, &box);
    };
    auto visit = [&](CollisionCacheRecord *p) {
        if (!BoxesOverlap(box, p->box)) return false;
        float da = PlaneDistance(p, &a), db = PlaneDistance(p, &b);
        if (!((da <= 0.0f && 0.0f <= db) || (db <= 0.0f && 0.0f <= da))) return false;
        // An endpoint on the plane is used as it is. This also covers a segment lying in the
        // plane, where db - da would be zero. With db = 3 and da = -1, the crossing is 0.75 of the
        // way from b to a.
        QKVector i = da == 0.0f ? a : db == 0.0f ? b : Along(b, a, db / (db - da));
        // Stored in the node's frame and before the inside test, so after a miss it can hold a
        // crossing with a polygon's plane outside its outline.
        gQKCollideLastPoint = i;
        if (!PointInPolygon3D(p, i)) return false;
        found = p;
        return true;
    };
    EachPolygon(SweepList(first, second), enter, visit);
    return found;
}

CollisionCacheRecord *QKCollideSweepBox(const QKIVector *start, const QKIVector *end, BodyContact *hit)
{
    // This start value must be above 1, because a crossing exactly at the end is accepted only
    // while the fraction is greater than 1.
    hit->fraction = QKCOLLIDE_NO_FRACTION;
    QKVector fs = ToFloat(start), fe = ToFloat(end);
    QKVector a{}, b{};
    QKIBox box{};
    CollisionCacheRecord *found = nullptr;
    auto enter = [&] {
        gQKCollideTransform.toNodeStart(&fs, &b);
        gQKCollideTransform.toNodeEnd(&fe, &a);
        QKCollideSegmentBox(&a, &b, &box);
    };
    auto visit = [&](CollisionCacheRecord *p) {
        if (!BoxesOverlap(box, p->box)) return false;
        float da = PlaneDistance(p, &a), db = PlaneDistance(p, &b);
        // Accepts movement from front to back: the end is on or behind the plane and the start is
        // farther forward. The start may be behind by up to QKCOLLIDE_BEHIND, so a point that has
        // sunk in slightly is still caught.
        if (!(da <= 0.0f && db > da && db >= -QKCOLLIDE_BEHIND)) return false;
        float t;
        QKVector i;
        if (da == 0.0f) {
            if (!(hit->fraction > 1.0f)) return false;
            i = a;
            t = 1.0f;
        } else if (db == 0.0f) {
            if (!(hit->fraction > 0.0f)) return false;
            i = b;
            t = 0.0f;
        } else {
            // A start in front at 1 with an end at -3 gives 0.25. A start behind gives a negative
            // fraction, which carries the point back along the path to the face.
            t = db / (db - da);
            if (!(t < hit->fraction)) return false;
            i = Along(b, a, t);
        }
        if (!PointInPolygon3D(p, i)) return false;
        hit->fraction = t;
        hit->nodeWord = gQKCollideNodeWord;
        hit->instanceWord = gQKCollideInstanceWord;
        hit->flags = uint8_t((hit->flags & ~QKCONTACT_MOVING) | (gQKCollidePrepareResult ? QKCONTACT_MOVING : 0));
        gQKCollideLastHitTag = gQKCollideHandlerTag;
        gQKCollideLastHitHandle = gQKCollideInstance;
        found = p;
        return false;  // the nearest crossing wins: go on
    };
    EachPolygon(SweepList(start, end), enter, visit);
    if (found) {
        hit->polygon = found;
        hit->surface = found->surface;
        // Computed from the world endpoints, so the point is in world coordinates whichever node's
        // frame the hit was found in. On a miss, the polygon and surface fields keep the caller's
        // values, and the fraction shows that nothing was hit.
        gQKCollideLastPoint = Along(fs, fe, hit->fraction);
    }
    return found;
}

void QKCollideGetHit(uint32_t flags, CollisionHitInfo *out)
{
    const BodyContact &hit = gQKCollideHit;
    // Surface and normal come from gQKCollideHit, but point, tag and handle come from the globals
    // of the latest hit. They describe one hit only if the last sweep wrote into gQKCollideHit.
    // Fields that were not asked for are left untouched.
    out->surface = hit.polygon ? hit.polygon->surface : QKCOLLIDE_NO_SURFACE;
    if (flags & QKHIT_POINT) out->point = gQKCollideLastPoint;
    if ((flags & QKHIT_NORMAL) && hit.polygon) {
        const uint32_t words[2] = {hit.nodeWord, hit.instanceWord};
        QKCollideNormalToWorld(hit.polygon, &out->normal, words);
    }
    if (flags & QKHIT_TAG) {
        out->tag = gQKCollideLastHitTag;
        if (gQKCollideLastHitTag == QKCOLLIDE_TAG_HANDLER) out->handle = gQKCollideLastHitHandle;
    }
}

// ---- to world

void QKCollideNormalToWorld(const CollisionCacheRecord *p, QKVector *out, const uint32_t *nodeWords)
{
    // What w holds afterwards depends on the node: the plane distance for the world, 1 for a
    // matrix, and whatever the handler writes for a handler node. If the matrix or handler cannot
    // be found, the output is left unchanged.
    QKVector n = {p->normal[0], p->normal[1], p->normal[2], 0.0f};
    switch (nodeWords[0] & QKCOLLIDE_TAG_MASK) {
    case QKCOLLIDE_TAG_WORLD:
        *out = {n.x, n.y, n.z, p->distance};
        break;
    case QKCOLLIDE_TAG_MATRIX:
        if (const QKMatrix *m = QKCollideMatrixOfWord(nodeWords[0])) {
            QKMatrixRotateVectorTo(m, &n, out);
            out->w = 1.0f;
        }
        break;
    case QKCOLLIDE_TAG_HANDLER:
        if (CollisionHandler *h = HandlerOfWord(nodeWords[0])) h->toWorld(nodeWords[1], &n, out);
        break;
    default:
        break;
    }
}

void QKCollideVerticesToWorld(const CollisionCacheRecord *p, QKVector *out)
{
    // Uses the toWorld slot as it stands, so the polygon's node must be the one currently
    // selected. Without an owner, or for a missing corner, the matching outputs keep their old
    // values.
    if (!p->owner) return;
    const CollisionModelType *type = reinterpret_cast<const CollisionModelType *>(p->owner->type);
    const QKVector *corners[3] = {nullptr, nullptr, nullptr};
    type->cornerPositions(p->owner, p->ownerIndex, corners);
    for (uint32_t i = 0; i < 3; i++)
        if (corners[i]) gQKCollideTransform.toWorld(corners[i], &out[i]);
}

// ---- body sweep

// Each point's current and next world position, rounded, as kept by its
// latest hit.
static QKIVector sRoundedA[QKDYNAMICS_MAX_POINTS], sRoundedB[QKDYNAMICS_MAX_POINTS];

static QKIVector Rounded(const QKVector &v)
{
    return {int32_t(QKRoundNearest(v.x)), int32_t(QKRoundNearest(v.y)), int32_t(QKRoundNearest(v.z)), 0};
}

// A point with an active contact keeps it, so a repeated pass looks for hits on the remaining
// points alone.
static bool Open(const BodyContact &c) { return !(c.flags & (QKCONTACT_ACTIVE | QKCONTACT_IGNORE)); }

// The body overlaps the other body the current handler node stands for.
static bool OverlapsNodeBody(const RigidBody *body)
{
    if (gQKCollideHandlerTag != QKCOLLIDE_TAG_HANDLER) return false;
    uintptr_t reply = QKGameObjectSend(gQKCollideInstanceWord, MSG_GET_BODY);
    const RigidBody *other = reinterpret_cast<const RigidBody *>(reply);
    // No body in the reply, or an index beyond the pair counters, counts as not overlapping.
    return other && other->subIndex < QKDYNAMICS_PAIR_COUNTERS && body->pairCounters[other->subIndex];
}

// A node's polygons as one sweep tests them: their boxes by axis, so that
// each open point finds the boxes it meets in one branch-free pass, 64 at a
// time, and visits those in list order.
namespace {
struct SweepCandidates {
    std::vector<int32_t> lo[3], hi[3];
    std::vector<uint32_t> mask;
    std::vector<CollisionCacheRecord *> polygon;

    void Reserve(size_t n)
    {
        // The arrays grow and do not shrink, so later nodes reuse the storage. Entries past the
        // count returned by GatherCandidates are stale, and the vectors' sizes must not be taken
        // for that count.
        if (n <= polygon.size()) return;
        for (int a = 0; a < 3; a++) lo[a].resize(n), hi[a].resize(n);
        mask.resize(n);
        polygon.resize(n);
    }
    // Bit q - base of the answer: candidate q meets the box (and, when
    // masked, shares a bit of mask), for q in [base, end).
    uint64_t Meeting(uint32_t base, uint32_t end, const QKIBox &box, bool masked, uint32_t pointMask) const
    {
        const int32_t *lx = lo[0].data(), *ly = lo[1].data(), *lz = lo[2].data();
        const int32_t *hx = hi[0].data(), *hy = hi[1].data(), *hz = hi[2].data();
        const uint32_t *m = mask.data();
        // One bit for each candidate, so end - base must not exceed 64.
        uint64_t bits = 0;
        uint32_t q = base;
#ifdef __SSE2__
        const __m128i minX = _mm_set1_epi32(box.min.x), minY = _mm_set1_epi32(box.min.y),
                      minZ = _mm_set1_epi32(box.min.z), maxX = _mm_set1_epi32(box.max.x),
                      maxY = _mm_set1_epi32(box.max.y), maxZ = _mm_set1_epi32(box.max.z);
        const __m128i bitsOf = _mm_set1_epi32(int32_t(pointMask)), zero = _mm_setzero_si128();
        const auto load = [](const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
        for (; q + 4 <= end; q += 4) {
            __m128i meets = _mm_and_si128(_mm_cmplt_epi32(minX, load(hx + q)), _mm_cmpgt_epi32(maxX, load(lx + q)));
            meets = _mm_and_si128(meets, _mm_and_si128(_mm_cmplt_epi32(minY, load(hy + q)), _mm_cmpgt_epi32(maxY, load(ly + q))));
            meets = _mm_and_si128(meets, _mm_and_si128(_mm_cmplt_epi32(minZ, load(hz + q)), _mm_cmpgt_epi32(maxZ, load(lz + q))));
            if (masked) {
                const __m128i shared = _mm_and_si128(load(reinterpret_cast<const int32_t *>(m + q)), bitsOf);
                // Lanes that share no bit with the point's mask compare equal to zero and are
                // cleared from the result.
                meets = _mm_andnot_si128(_mm_cmpeq_epi32(shared, zero), meets);
            }
            // Gathers the four lanes' sign bits into a number. If lanes 0 and 2 of the third group
            // meet, that is 5 shifted by 8, setting bits 8 and 10.
            bits |= uint64_t(uint32_t(_mm_movemask_ps(_mm_castsi128_ps(meets)))) << (q - base);
        }
#endif
        // When masking is off, all ones make the mask term true without a branch. The loop below
        // takes the candidates left over from groups of four, or all of them without SSE2.
        const uint32_t any = masked ? 0u : ~0u;
        for (; q < end; q++) {
            const bool meets = (box.min.x < hx[q]) & (box.max.x > lx[q]) & (box.min.y < hy[q]) &
                               (box.max.y > ly[q]) & (box.min.z < hz[q]) & (box.max.z > lz[q]) &
                               (((m[q] & pointMask) | any) != 0);
            bits |= uint64_t(meets) << (q - base);
        }
        return bits;
    }
};
}  // namespace
static SweepCandidates sSweepCandidates;

static uint32_t GatherCandidates(const uint32_t *first, const uint32_t *last)
{
    // Packs the valid polygons without gaps and in list order, so the result may be shorter than
    // the word range and its indexes are not word positions.
    SweepCandidates &c = sSweepCandidates;
    c.Reserve(size_t(last - first));
    uint32_t n = 0;
    for (const uint32_t *w = first; w < last; w++)
        if (CollisionCacheRecord *p = QKCollidePolygonOfWord(*w)) {
            c.lo[0][n] = p->box.min.x, c.lo[1][n] = p->box.min.y, c.lo[2][n] = p->box.min.z;
            c.hi[0][n] = p->box.max.x, c.hi[1][n] = p->box.max.y, c.hi[2][n] = p->box.max.z;
            c.mask[n] = p->collisionMask;
            c.polygon[n++] = p;
        }
    return n;
}

// Sweeps every open point of the body against the polygons at the walk's
// cursor, up to the next node word.
static void SweepNode(RigidBody *body, ListWalk &walk, bool world)
{
    // The walk moves past these polygons before any test, so the early return also leaves it at
    // the next node.
    const uint32_t *first = walk.word;
    walk.SkipPolygons();
    const uint32_t *last = walk.word;
    if (first == last) return;
    bool overlapping = !world && OverlapsNodeBody(body);
    // One bit for each point, which limits a body to 32 points.
    uint32_t hitThisNode = 0;
    uint32_t candidates = 0;
    bool gathered = false;
    for (uint32_t k = 0; k < body->pointCount; k++) {
        BodyContact &contact = body->contacts[k];
        if (!Open(contact)) continue;
        uint32_t pointMask = body->points[k].mask;
        // World polygons are skipped for a point whose masks select nothing: point 0x01 and maskA
        // 0x04 against maskB 0x02 leave 0. Other nodes' polygons are not filtered by mask.
        if (world && !(((pointMask | body->maskA) & body->maskB) & 0xffu)) continue;
        // The gathering waits for the first point that needs it and is then shared by the rest.
        if (!gathered) {
            candidates = GatherCandidates(first, last);
            gathered = true;
        }
        const QKVector &A = body->current->points[k], &B = body->next->points[k];
        QKVector a = A, b = B, c{};
        if (!world) {
            // Start and end go through the node's own start and end frames, so what is tested is
            // movement relative to the node. A resting point is still hit by a face that moves
            // over it.
            gQKCollideTransform.toNodeStart(&A, &a);
            gQKCollideTransform.toNodeEnd(&B, &b);
        }
        QKIBox box, overlapBox{};
        QKCollideSegmentBox(&a, &b, &box);
        if (overlapping) {
            gQKCollideTransform.toNodeEnd(&body->current->position, &c);
            QKCollideSegmentBox(&a, &c, &overlapBox);
        }
        const uint32_t mask = (body->maskA | pointMask) & 0xffu;
        const auto visit = [&](CollisionCacheRecord *p) {
            float da = PlaneDistance(p, &a), db = PlaneDistance(p, &b);
            if (!(db <= 0.0f && da > db && da >= -QKCOLLIDE_BEHIND)) return;
            float t;
            QKVector i;
            if (db == 0.0f) {
                if (!(contact.fraction > 1.0f)) return;
                i = b;
                t = 1.0f;
            } else if (da == 0.0f) {
                // A crossing at the very start has fraction 0, so a positive smallest fraction
                // excludes it.
                if (!(contact.fraction > 0.0f && 0.0f >= gQKCollideSmallestFraction)) return;
                i = a;
                t = 0.0f;
            } else {
                t = da / (da - db);
                // The limit is applied to the unclamped value. With da = -1 and db = -3, t is
                // -0.5, which passes only if the smallest fraction is that low or lower; it then
                // becomes 0 and the hit point is the start itself.
                if (!(t < contact.fraction && t >= gQKCollideSmallestFraction)) return;
                if (t < 0.0f) t = 0.0f;
                i = Along(a, b, t);
            }
            if (!PointInPolygon3D(p, i)) return;
            if (overlapping && BoxesOverlap(overlapBox, p->box)) {
                // A point whose way to the body's centre crosses the face lies
                // inside the other body already; that crossing is no hit.
                float dc = PlaneDistance(p, &c);
                if (dc <= 0.0f && da > dc && dc != 0.0f && da != 0.0f && da + dc != 0.0f) {
                    QKVector j = Along(a, c, da / (da + dc));
                    if (PointInPolygon3D(p, j)) return;
                }
            }
            contact.fraction = t;
            contact.polygon = p;
            contact.nodeWord = gQKCollideNodeWord;
            contact.instanceWord = gQKCollideInstanceWord;
            bool moving = !world && gQKCollidePrepareResult;
            contact.flags = uint8_t((contact.flags & ~QKCONTACT_MOVING) | (moving ? QKCONTACT_MOVING : 0));
            contact.previousDepth = contact.depth;
            // Depth is how far the start was behind the face, scaled by 0.001: da = -5 gives
            // 0.005, and a start in front gives 0.
            contact.depth = da <= 0.0f ? -0.001f * da : 0.0f;
            contact.nodeTag = uint8_t(gQKCollideHandlerTag);
            contact.otherHandle = gQKCollideInstance;
            gQKCollideLastHitTag = gQKCollideHandlerTag;
            gQKCollideLastHitHandle = gQKCollideInstance;
            sRoundedA[k] = Rounded(A);
            sRoundedB[k] = Rounded(B);
            hitThisNode |= 1u << k;
        };
        for (uint32_t base = 0; base < candidates; base += 64) {
            const uint32_t end = candidates - base > 64 ? base + 64 : candidates;
            // Clearing the lowest set bit each time visits candidates in list order. As a nearer
            // fraction must be strictly smaller, the earlier of two equal crossings is kept.
            for (uint64_t bits = sSweepCandidates.Meeting(base, end, box, world, mask); bits; bits &= bits - 1)
                visit(sSweepCandidates.polygon[base + uint32_t(std::countr_zero(bits))]);
        }
    }
    // World point and normal are worked out after all polygons have been tested, so the cost is
    // paid once for each point's final hit rather than for every improvement.
    for (uint32_t k = 0; k < body->pointCount; k++) {
        if (!(hitThisNode & (1u << k))) continue;
        BodyContact &contact = body->contacts[k];
        QKVector ra = ToFloat(&sRoundedA[k]), rb = ToFloat(&sRoundedB[k]);
        contact.point = Along(ra, rb, contact.fraction);
        const uint32_t words[2] = {contact.nodeWord, contact.instanceWord};
        QKCollideNormalToWorld(contact.polygon, &contact.normal, words);
    }
}

static bool SlotsAreIdentity() { return gQKCollideTransform.toNodeStart == QKCollideCopyPoint; }

// Sweeps the body's private nodes first and then the given list. The nearest hit carries over
// through each contact's fraction, which the caller must have set to QKCOLLIDE_NO_FRACTION for
// open points, as it is not reset here. The result is nonzero if any contact is active, including
// those active before the call.
uint32_t QKCollideBody(RigidBody *body, const uint32_t *list, uint32_t count)
{
    if (body->privateNodes && body->privateNodeCount > 0) {
        ListWalk walk = {body->privateNodes, body->privateNodes + body->privateNodeCount};
        // Treated as world polygons, so no transform is applied. One call sweeps up to the next
        // node word, so polygons behind a second node in this list are not reached.
        if (!walk.AtNode() || walk.Select()) SweepNode(body, walk, true);
    }
    ListWalk walk = {list, list + count};
    while (!walk.Done()) {
        if (!walk.AtNode()) {
            // Polygons before the first node have no frame and are passed over.
            walk.SkipPolygons();
            continue;
        }
        if (!walk.Select()) {
            walk.SkipPolygons();
            continue;
        }
        SweepNode(body, walk, SlotsAreIdentity());
    }
    uint32_t active = 0;
    for (uint32_t k = 0; k < body->pointCount; k++) {
        BodyContact &contact = body->contacts[k];
        if (Open(contact) && contact.fraction != QKCOLLIDE_NO_FRACTION) {
            contact.flags = uint8_t((contact.flags | QKCONTACT_ACTIVE) & ~QKCONTACT_IGNORE);
            if (contact.polygon) contact.surface = contact.polygon->surface;
            if (contact.flags & QKCONTACT_MOVING) {
                if (CollisionHandler *h = HandlerOfWord(contact.nodeWord)) {
                    // By now the globals belong to the last node walked, so the contact's own
                    // instance is prepared again before its velocity is asked for.
                    h->prepare(contact.instanceWord);
                    h->velocity(&contact);
                }
            }
            if (contact.fraction < 0.0f) contact.fraction = 0.0f;
        }
        active |= contact.flags & QKCONTACT_ACTIVE;
    }
    return active;
}
