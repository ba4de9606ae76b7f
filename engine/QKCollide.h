// Collision queries: where does a moving point first cross a collision
// polygon? Polygons are records of the collision cache; which of them a query
// sees is decided by the game's collect hooks, which fill node lists.
//
// A node list is a sequence of tagged 32-bit words, by their low two bits:
//   0  a polygon of the current node: the cache record's index above the tag
//   1  a world node: the following polygons are in world space
//   2  a model instance's world matrix (a handle from QKCollideMatrixWord),
//      used only to turn normals to world space
//   3  an object reached through a registered CollisionHandler: bits 2-3
//      select the handler, the other bits are the game's; the next word is
//      the instance word (for bodies, the owner handle)
// A node word is followed by the polygon words that belong to it.
//
// Points reach a node's frame through the transform table: slot 0 takes a
// world point into the node's frame at the start of the time window, slot 1
// at its end, slot 2 back to world; slot 3 gives the slab depth of a
// surface's polygons. World nodes set slots 0-2 to the identity; a handler's
// prepare routine sets slots 0 and 1 (slot 2 is then not available).
//
// All query state is global; queries do not nest.
#pragma once

#include "engine/QKCollideCache.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct BodyContact;
struct RigidBody;

#define QKCOLLIDE_MAX_HANDLERS 4u
#define QKCOLLIDE_SCRATCH_WORDS 4096u
#define QKCOLLIDE_MAX_MATRICES 1024u
// How far behind a face a body point may start and still hit it.
#define QKCOLLIDE_BEHIND 1000.0f
#define QKCOLLIDE_NO_FRACTION 2.0f
#define QKCOLLIDE_DEFAULT_SLAB 500.0f

#define QKCOLLIDE_TAG_POLYGON 0u
#define QKCOLLIDE_TAG_WORLD 1u
#define QKCOLLIDE_TAG_MATRIX 2u
#define QKCOLLIDE_TAG_HANDLER 3u
#define QKCOLLIDE_TAG_MASK 3u

// QKCollideGetHit flags.
#define QKHIT_TAG 0x1u
#define QKHIT_POINT 0x2u
#define QKHIT_NORMAL 0x4u

struct CollisionHandler {
    uint32_t index;  // written by QKCollideRegisterHandler
    uint32_t tag;    // 3
    uint32_t (*prepare)(uint32_t instance);  // sets slots 0 and 1; non-zero when the object moves
    void (*toWorld)(uint32_t instance, const QKVector *direction, QKVector *out);
    void (*velocity)(BodyContact *contact);  // the object's velocity at the contact point
};

typedef void (*QKCollidePointTransform)(const QKVector *in, QKVector *out);

struct CollisionTransforms {
    QKCollidePointTransform toNodeStart;  // 0
    QKCollidePointTransform toNodeEnd;    // 1
    QKCollidePointTransform toWorld;      // 2
    float (*slabDepth)(uint32_t surface); // 3
};

// What QKCollideGetHit fills.
struct CollisionHitInfo {
    uint32_t tag;      // QKHIT_TAG: handler tag of the node hit (0 world, 3 handler)
    uint32_t handle;   // QKHIT_TAG and tag 3: the instance handle
    uint32_t surface;  // always: the polygon's surface byte
    uint32_t spare;
    QKVector point;   // QKHIT_POINT: last intersection point
    QKVector normal;  // QKHIT_NORMAL: world normal, w as QKCollideNormalToWorld
};

extern CollisionTransforms gQKCollideTransform;

// Query state, as the last query left it.
extern uint32_t gQKCollideNodeWord;
extern uint32_t gQKCollideInstanceWord;
extern uint32_t gQKCollideHandlerTag;       // 0 world, else the handler's tag
extern QKObjectHandle gQKCollideInstance;   // QK_NO_OBJECT for world nodes
extern uint32_t gQKCollideNodeTag;          // low two bits of the last node word selected
extern uint32_t gQKCollidePrepareResult;
extern QKVector gQKCollideLastPoint;
extern uint32_t gQKCollideLastHitTag;
extern QKObjectHandle gQKCollideLastHitHandle;
// When set, sweeps walk this list instead of asking the collect hook.
extern const uint32_t *gQKCollidePresetList;
extern uint32_t gQKCollidePresetCount;
// Read by the game's collect hooks.
extern uint32_t gQKCollideFlags;
// Body-sweep hits below this fraction are refused (0 outside a step).
extern float gQKCollideSmallestFraction;
// The game's standard hit record.
extern BodyContact gQKCollideHit;

// Collect hooks, set by the game (the defaults find nothing). They write at
// most capacity words and return how many; a larger count is cut to capacity.
extern uint32_t (*QKCollideCollectHook)(const QKIVector *start, const QKIVector *end, uint32_t *buffer,
                                        uint32_t capacity);
extern uint32_t (*QKCollideCollectBoxHook)(const QKIBox *box, uint32_t zero, uint32_t *buffer, uint32_t capacity);
// The box hook's list for a body's swept box, its count cut to capacity.
uint32_t QKCollideCollectBox(const QKIBox *box, uint32_t *buffer, uint32_t capacity);
// Sets the default material; called for every node selected. Does nothing
// until the game installs its own.
extern void (*QKDynamicsDefaultMaterialHook)(int32_t material);

float QKCollideDefaultSlabDepth(uint32_t surface);
// The identity transform (slots 0-2 of a world node).
void QKCollideCopyPoint(const QKVector *in, QKVector *out);

// Forgets every handler and every matrix handle and starts the cache again.
void QKCollideReset();
void QKCollideShutdown();
// Stores the handler at the next index (0..3) and writes that index into
// it; a fifth is a fatal error.
void QKCollideRegisterHandler(CollisionHandler *handler);

// Node-list words for a cache record and a matrix, and back. The matrix
// stays known until QKCollideForgetMatrix or QKCollideReset; a word that
// names no record or matrix gives null.
uint32_t QKCollidePolygonWord(const CollisionCacheRecord *record);
CollisionCacheRecord *QKCollidePolygonOfWord(uint32_t word);
uint32_t QKCollideMatrixWord(const QKMatrix *matrix);
const QKMatrix *QKCollideMatrixOfWord(uint32_t word);
void QKCollideForgetMatrix(const QKMatrix *matrix);

// Selects the node word at *cursor; for tag 3 *cursor moves on to the
// instance word. Returns 0 when the node names no registered handler: its
// polygons are to be skipped.
uint32_t QKCollideSelectNode(const uint32_t **cursor);

// Walks a list, selecting nodes on the way, returning its polygons in order.
void QKCollideIterBegin(const uint32_t *list, uint32_t count);
CollisionCacheRecord *QKCollideIterNext();
// 1 when the last QKCollideIterNext selected a node before its polygon.
uint32_t QKCollideIterNodeChanged();

// The first polygon the segment crosses in list order (not the nearest),
// or null.
CollisionCacheRecord *QKCollideSweepPoint(const QKIVector *first, const QKIVector *second);
// The nearest polygon the segment crosses, recorded in hit, or null.
CollisionCacheRecord *QKCollideSweepBox(const QKIVector *start, const QKIVector *end, BodyContact *hit);
void QKCollideGetHit(uint32_t flags, CollisionHitInfo *out);
// Sweeps the body's points from the current to the next pose and fills their
// contacts; 1 when any contact is active.
uint32_t QKCollideBody(RigidBody *body, const uint32_t *list, uint32_t count);

// World normal of a polygon hit under the node words (node word, instance
// word): tag 1 gives w = plane distance, tags 2 and 3 w = 1; tag 0 leaves out.
void QKCollideNormalToWorld(const CollisionCacheRecord *polygon, QKVector *out, const uint32_t *nodeWords);
// The polygon's corners through slot 2, 16 bytes each.
void QKCollideVerticesToWorld(const CollisionCacheRecord *polygon, QKVector *out);
// (u, v) on the polygon's two remaining axes, in its inflated outline.
uint32_t QKCollidePointInPolygon(const CollisionCacheRecord *polygon, float u, float v);
// Per axis the smaller and larger coordinate, truncated toward zero.
void QKCollideSegmentBox(const QKVector *a, const QKVector *b, QKIBox *out);
