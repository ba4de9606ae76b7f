// Decals: textured marks that lie on the track. The tyre-mark decals keep
// their marks in one engine mesh whose positions, corners and polygons are
// used as rings; the quad decal (slot 2) writes the car shadows of a frame
// into one shared dynamic vertex buffer and draws them with one call.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct Mesh;
struct ModelInstance;

enum : uint32_t {
    DECAL_SLOTS = 8,
    DECAL_QUAD_SLOT = 2,
    DECAL_MAX_CAPACITY = 16383,  // 4 corners a mark, indexed by u16
    DECAL_VERTEX_BYTES = 24,
    DECAL_QUAD_BYTES = 6 * DECAL_VERTEX_BYTES,
    DECAL_VERTEX_FORMAT = 0x142,  // position, diffuse, one texture pair
    DECAL_FREE = 0xffff,
    DECAL_POLYGON_FLAGS = 0x56,
    DECAL_COLOURS = 255,
    DECAL_RECORD_BYTES = 24,
};

// The argument of creation, six words in this order.
struct DecalCreateRecord {
    uint32_t textureSet;  // a texture-set slot
    uint32_t textureId;
    uint32_t blendMode;
    uint32_t colour;      // ARGB
    uint32_t capacity;    // marks, or quads for the quad decal
    uint32_t slot;        // 0 to 7
};

struct DecalCorner {
    uint16_t position;  // fixed to the corner's own index
    uint16_t colour;    // index into the colour table: the alpha
    float u, v;
};
struct DecalPolygon {
    uint16_t flags;
    uint16_t unusedA, unusedB;  // 0xFFFF
    uint16_t zero;
    uint16_t count;             // corners; 0 not drawn
    uint16_t first;             // first corner
};
struct DecalMark {
    uint16_t firstCorner;  // DECAL_FREE when the mark is free
    uint16_t firstPolygon;
    uint16_t polygonCount;
};
static_assert(sizeof(DecalCorner) == 12 && sizeof(DecalPolygon) == 12 && sizeof(DecalMark) == 6,
              "decal records");

// A tyre-mark decal's class data. A head names the next entry handed out,
// a tail the oldest entry in use; head equal to tail means empty.
struct DecalMarks {
    QKMemoryHandle mesh;
    QKMemoryHandle marks;
    ModelInstance *instance;
    uint16_t markCapacity;
    uint16_t cornerCapacity;
    uint16_t cornerHead, cornerTail;
    uint16_t polygonCapacity;
    uint16_t polygonHead, polygonTail;
    uint16_t markHead, markTail;
    uint32_t colour;  // as created, for the save record
};

extern QKGameObjectClass gDecalClass;
extern QKGameObject *gDecals[DECAL_SLOTS];

// Creates a "Decal" object from the record (a create that is refused
// leaves no object).
QKGameObject *DecalCreateObject(const DecalCreateRecord *record);

// Adds a mark of four world-space corners, uv the (u, v) of corners 0 to 3,
// the colour index 0 to 254. The mark id, or -1 when nothing was added.
int32_t DecalAddMark(QKGameObject *decal, const QKVector corners[4], const float uv[8], uint32_t colourIndex);
// Frees a mark; -1, a free mark or an id past the capacity does nothing.
void DecalRemoveMark(QKGameObject *decal, int32_t id);
// Pixel rectangle x0, y0, x1, y1 of a texture's image to the eight floats
// the marks and quads take; y1 not below y0 turns it by a quarter.
void DecalTexRectToUv(int32_t textureSet, int32_t textureId, const int32_t rect[4], float uv[8]);

// One begin, any number of emits, one end per frame. Quads past the
// buffer's capacity are dropped.
bool DecalBeginDraw(QKGameObject *quadDecal);
void DecalEmitQuad(QKGameObject *quadDecal, const QKVector corners[4], const float uv[8], uint8_t alpha);
void DecalEndDraw();

// The release and re-create callbacks around a device reset.
void DecalDeviceLost();
void DecalDeviceRestore();

// Inspection.
DecalMarks *DecalGetMarks(QKGameObject *decal);  // null for the quad decal
Mesh *DecalGetMesh(QKGameObject *decal);
const DecalMark *DecalGetMark(QKGameObject *decal, int32_t id);
uint32_t DecalQuadsWritten();   // since the last begin
bool DecalQuadBufferExists();
