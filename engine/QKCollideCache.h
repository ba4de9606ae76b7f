// The collision cache: 2048 prepared collision polygons kept in one list
// ordered by use. A model type that needs one of its polygons as a record
// takes the least recently used record (whose previous owner is told to
// forget it through its type's slot 23), fills it from the polygon's corners
// and keeps it until the cache takes it back. A record is both the cache
// entry and the prepared face the collision queries test: plane, integer box,
// dominant axis and an outline inflated in the face's plane.
#pragma once

#include "engine/QK3D/QKModel.h"
#include "engine/QKMath.h"

#include <cstdint>

#define QKCOLLIDE_CACHE_RECORDS 2048u
// How far the outline and the box reach past the face's corners.
#define QKCOLLIDE_INFLATION 1400.0f
#define QKCOLLIDE_NO_SURFACE 0xffu

// Record flags.
#define QKPOLYGON_ALPHA_TEST 0x01u  // points pass where the texture is transparent

struct CollisionCacheRecord {
    Model *owner;                         // none = free
    uint32_t ownerIndex;                  // the owner's polygon id
    float normal[3];                      // unit, in the owner's model space
    float distance;                       // normal . p = distance on the face
    QKIBox box;                           // inflated polygon and its slab; empty for a degenerate face
    uint8_t vertexCount;
    uint8_t surface;  // texture index in its library, QKCOLLIDE_NO_SURFACE none; the material id
    uint8_t library;
    uint8_t axis;     // dominant axis of the normal: 0 x, 1 y, 2 z
    uint8_t flip;     // 0: u = first remaining axis, v = second; 1: swapped
    uint8_t flags;    // QKPOLYGON_*
    float bounds[4];  // min u, min v, max u, max v of the inflated outline
    float outline[4][2];
    uint32_t collisionMask;  // 1 when filled
};

// The mesh tree's table: the 20 routines of every model kind, then the
// collision-polygon slots. Collection slots write at most capacity records.
struct CollisionModelType {
    ModelType base;
    uint32_t (*collectBox)(Model *model, const QKIBox *box, uint32_t ignored, CollisionCacheRecord **out,
                           uint32_t capacity);                                                  // 20
    uint32_t (*collectSegment)(Model *model, const QKIVector *start, const QKIVector *end,
                               CollisionCacheRecord **out, uint32_t capacity);                  // 21
    CollisionCacheRecord *(*polygon)(Model *model, uint32_t id);                                // 22
    void (*releasePolygon)(Model *model, uint32_t id);                                          // 23
    void (*cornerPositions)(Model *model, uint32_t id, const QKVector *out[3]);                 // 24
    void (*cornerTexCoords)(Model *model, uint32_t id, const float *out[3]);                    // 25: u, v
};

extern CollisionCacheRecord gQKCollideCache[QKCOLLIDE_CACHE_RECORDS];
// Non-zero: records filled from now on are alpha-tested.
extern uint32_t gQKCollideAlphaTest;

// All records linked in table order (the first at the head), owners
// forgotten without telling them; nothing taken out of recycling.
void QKCollideCacheInit();
// Makes the record the most recently used.
void QKCollideCacheTouch(CollisionCacheRecord *record);
// A record's version changes whenever the record is filled, taken for
// another polygon or released, and whenever a model links one of its
// polygons to it or breaks the link (QKCollideCacheChanged): a record a
// model looked up earlier still serves it while its version is the same.
extern uint32_t gQKCollideCacheVersion[QKCOLLIDE_CACHE_RECORDS];
inline uint32_t QKCollideCacheVersion(const CollisionCacheRecord *record)
{
    return gQKCollideCacheVersion[record - gQKCollideCache];
}
void QKCollideCacheChanged(const CollisionCacheRecord *record);
// The least recently used record, its previous owner told through slot 23
// and cleared; it becomes the most recently used. The caller fills it and
// sets surface, library, owner and owner index.
CollisionCacheRecord *QKCollideCacheTake();
// Prepares the face from count corners (3 or 4). Without a normal the plane
// comes from the first three corners. A face whose corners are collinear or
// coincide gets an empty box, so no query ever tests it.
void QKCollideCacheFill(CollisionCacheRecord *record, uint32_t count, const QKVector *const *vertices,
                        const QKVector *normal, float distance);
// Every record the model owns is released through slot 23 and becomes one of
// the next to be recycled.
void QKCollideCacheRelease(Model *model);

// Without caller in the game: a record never recycled, and the release rule
// for the main list from a given record on.
CollisionCacheRecord *QKCollideCacheTakeFixed();
void QKCollideCacheReleaseFrom(CollisionCacheRecord *first, Model *model);

// The list ends, for tests: the most and the least recently used record.
CollisionCacheRecord *QKCollideCacheHead();
CollisionCacheRecord *QKCollideCacheTail();
uint32_t QKCollideCacheIndex(const CollisionCacheRecord *record);
