// Meshes: self-contained, relocatable images of drawable geometry (positions,
// normals, vertex records, primitive groups, facing data, sub-bounds, morph
// frames, skin and bump data), the routines that create, copy, relocate,
// check, morph, light and prepare them, and the model type of stand-alone
// meshes.
//
// An image is a 192-byte header followed by 16-byte aligned sections. The
// header's section fields are 32 bits wide, so in memory they hold each
// section's byte offset from the image's first byte (0: absent), never an
// address; the accessors below resolve them. An image kept inside a container
// holds them relative to the container's own base until the container
// relocates it once. What a 32-bit field cannot hold in a 64-bit program (the
// device data that takes the vertex records' place, the surface routine) is
// kept beside the image in a side table, so images stay byte for byte what
// the format says.
//
// Every image that comes from outside is checked before use
// (QKMeshRelocateChecked, QKMeshCheck): counts and section offsets against
// its size, every index against the table it indexes. The other routines
// trust an image that QKMeshCreate made or that the check accepted.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

struct ModelInstance;
struct MeshDeviceData;

// Mesh flags (header offset 8); the low four bits are the shading mode.
enum : uint32_t {
    QK_MESH_TEXTURED = 0x1,
    QK_MESH_LIT = 0x2,
    QK_MESH_REFLECTIVE = 0x4,
    QK_MESH_DETAIL = 0x8,
    QK_MESH_SHADING_MODE = 0xf,
    QK_MESH_BUMP = 0x10,
    QK_MESH_BOUND_VALID = 0x20,
    QK_MESH_NO_SURFACE = 0x80,
    QK_MESH_LIST_SORTED = 0x100,
    QK_MESH_CHROME = 0x400,
    QK_MESH_LIST_LATER = 0x800,
    QK_MESH_LIST_BITS = 0x900,
    QK_MESH_FITTED = 0x1000,
    QK_MESH_MORPH = 0x10000,
    QK_MESH_DEVICE = 0x20000,
    QK_MESH_ALT_REFLECT = 0x40000,
    QK_MESH_OVERLAY = 0x80000,
    QK_MESH_NO_CULL_STATE = 0x100000,
    QK_MESH_SKINNED = 0x200000,
    QK_MESH_MATERIAL_SET1 = 0x1000000,
    QK_MESH_BUMP_FADE = 0x2000000,
};

// QKMeshCreate part bits.
enum : uint32_t {
    QK_MESH_PART_SUB_BOUNDS = 0x0001,
    QK_MESH_PART_POSITIONS = 0x0002,
    QK_MESH_PART_NORMALS = 0x0004,
    QK_MESH_PART_VERTICES = 0x0008,
    QK_MESH_PART_INDICES = 0x0010,
    QK_MESH_PART_COLOURS = 0x0020,
    QK_MESH_PART_LIT = 0x0040,
    QK_MESH_PART_GROUPS = 0x0080,
    QK_MESH_PART_FACE_NORMALS = 0x0100,
    QK_MESH_PART_FACINGS = 0x0200,
    QK_MESH_PART_MORPH = 0x0800,
    QK_MESH_PART_SKIN = 0x1000,
    QK_MESH_PART_BUMP = 0x2000,
    QK_MESH_PART_ALL = 0xffff,
};

// Group flags.
enum : uint16_t {
    QK_MESH_PRIM_MASK = 0x7,
    QK_MESH_PRIM_LINE_LIST = 2,
    QK_MESH_PRIM_LINE_STRIP = 3,
    QK_MESH_PRIM_TRIANGLE_LIST = 4,
    QK_MESH_PRIM_TRIANGLE_STRIP = 5,
    QK_MESH_PRIM_TRIANGLE_FAN = 6,
    QK_MESH_GROUP_INDEXED = 0x0008,
    QK_MESH_GROUP_PER_TRIANGLE = 0x1000,
};

enum : uint32_t {
    QK_MESH_MAGIC = 0xb1a3be54u,
    QK_MESH_HEADER = 192,
    QK_MESH_BONES = 128,  // skin bone ids index the bone matrices
};

// The header, exactly as stored.
struct Mesh {
    uint32_t magic;            // 0
    uint32_t one;              // 4
    uint32_t flags;            // 8
    uint32_t library;          // 12: texture set slot of the texture ids
    Bound bound;               // 16: valid with QK_MESH_BOUND_VALID
    int32_t textureId;         // 64: -1 for none
    uint32_t blendMode;        // 68: 0 and 1 are opaque
    uint32_t subBoundCount;    // 72
    uint32_t positionCount;    // 76
    uint32_t normalCount;      // 80
    uint32_t faceNormalCount;  // 84
    uint32_t vertexCount;      // 88: vertex records
    uint32_t indexCount;       // 92
    uint32_t colourCount;      // 96
    uint32_t litCount;         // 100
    uint32_t groupCount;       // 104
    uint32_t facingCount;      // 108
    // Section offsets from the image start (0: absent).
    uint32_t subBounds;        // 112
    uint32_t positions;        // 116: current positions
    uint32_t normals;          // 120: current normals
    uint32_t faceNormals;      // 124: past the leading dummy
    uint32_t vertices;         // 128
    uint32_t indices;          // 132
    uint32_t colours;          // 136
    uint32_t litRecords;       // 140
    uint32_t groups;           // 144
    uint32_t facings;          // 148: past the leading dummy
    uint32_t surfaceWord;      // 152: 0; the routine lives in the side table
    float alpha;               // 156
    uint32_t kept;             // 160: carried, no meaning
    uint32_t bump;             // 164: bump block, 0 when absent
    uint32_t skin;             // 168: skin block, with QK_MESH_SKINNED
    uint8_t proceduralSlot;    // 172
    uint8_t reserved[15];      // 173
    uint32_t morphFrameCount;  // 188: first word of the morph block
};
static_assert(sizeof(Mesh) == 192, "the mesh header is 192 bytes");
static_assert(offsetof(Mesh, bound) == 16 && offsetof(Mesh, textureId) == 64 && offsetof(Mesh, subBoundCount) == 72 &&
                  offsetof(Mesh, subBounds) == 112 && offsetof(Mesh, surfaceWord) == 152 &&
                  offsetof(Mesh, proceduralSlot) == 172 && offsetof(Mesh, morphFrameCount) == 188,
              "mesh header offsets");

// 12 bytes when textured; untextured records are the first 4 bytes only.
struct MeshVertexRecord {
    uint16_t position;
    uint16_t second;  // colour index (unlit modes) or lit-record index (lit modes)
    float u, v;
};

struct MeshLitRecord {
    uint16_t position;
    uint16_t normal;
    uint32_t colour;  // material ARGB; 0xffffffff plain white
};
static_assert(sizeof(MeshLitRecord) == 8, "lit records are 8 bytes");

struct MeshGroup {
    uint16_t flags;        // primitive type, QK_MESH_GROUP_INDEXED, QK_MESH_GROUP_PER_TRIANGLE
    int16_t subBound;      // -1 for none
    int16_t firstFacing;   // the group's single record without QK_MESH_GROUP_PER_TRIANGLE
    uint16_t reserved;
    uint16_t count;        // indices when indexed, else vertex records
    uint16_t first;        // first index or first vertex record
};
static_assert(sizeof(MeshGroup) == 12, "groups are 12 bytes");

struct MeshFacingRecord {
    int16_t faceNormal;
    int16_t backFacing;  // computed per draw
    float distance;
};
static_assert(sizeof(MeshFacingRecord) == 8, "facing records are 8 bytes");

// The routine a mesh is drawn with (mesh, render-list head).
typedef void (*SurfaceRoutine)(Mesh *mesh, RenderList *list);

// Mesh globals, written by the game directly.
extern float gQKMeshAlpha;          // 0.5
extern float gQKMeshReflectScale;   // 1.0
extern float gQKMeshChromeLevel;    // 0.7
extern uint32_t gQKMeshAlphaRef;    // 128
extern QKVector gQKEyePoint;        // camera relative to the object, object axes
extern int32_t gQKNodeVisibility;   // 0 outside, 1 inside, 2 crossing
extern uint16_t gQKNodeOutcode;
// Derived by QKMeshDeriveAlpha.
extern uint32_t gQKMeshReflectLevel;   // 0..255
extern uint32_t gQKMeshReflectColour;  // opaque grey of the level
extern uint32_t gQKMeshReflectAlpha;   // the level in the alpha byte
extern uint32_t gQKMeshChromeByte;     // gQKMeshChromeLevel x 255 rounded

extern ModelType QKMeshType;

// ---- images
// A zero-filled image under a new handle; counts in this order: sub-bounds,
// positions, normals, face normals, vertex records, indices, colours, lit
// records, groups, facing records, morph frames.
QKMemoryHandle QKMeshCreate(uint32_t flags, uint32_t parts, uint32_t subBounds, uint32_t positions, uint32_t normals,
                            uint32_t faceNormals, uint32_t vertices, uint32_t indices, uint32_t colours,
                            uint32_t litRecords, uint32_t groups, uint32_t facings, uint32_t morphFrames);
// Bytes QKMeshCreate allocates for those arguments.
uint32_t QKMeshImageSize(uint32_t flags, uint32_t parts, uint32_t subBounds, uint32_t positions, uint32_t normals,
                         uint32_t faceNormals, uint32_t vertices, uint32_t indices, uint32_t colours,
                         uint32_t litRecords, uint32_t groups, uint32_t facings, uint32_t morphFrames);
// A copy under a new handle: every section, the skin block and the
// procedural slot included; no device data and no surface routine.
QKMemoryHandle QKMeshDuplicate(const Mesh *mesh);
// Adds delta to the section offsets, the bump offset when not 0, and with
// QK_MESH_SKINNED to the skin offset and both offsets of the skin head. The
// head is found at the relocated skin offset: relocation turns a container's
// form into the image's own, once. An image from outside goes through
// QKMeshRelocateChecked.
void QKMeshRelocate(Mesh *mesh, uint32_t delta);
// The exact inverse of QKMeshRelocate by the same delta.
void QKMeshUnrelocate(Mesh *mesh, uint32_t delta);
// Relocates an image of size bytes from a file, then checks it; a refused
// image is left as it was. Messages name the file and the field.
bool QKMeshRelocateChecked(Mesh *mesh, uint32_t size, uint32_t delta, const char *fileName);
// Whether the relocated image of size bytes is sound: header, counts and
// section extents, alignment, and every index against its table.
bool QKMeshCheck(const Mesh *mesh, uint32_t size, const char *fileName);
// Drops what the side table keeps for an image that goes away without its
// device data being released.
void QKMeshForget(const Mesh *mesh);

// ---- section accessors (null when absent)
Bound *QKMeshSubBounds(Mesh *mesh);
QKVector *QKMeshPositions(Mesh *mesh);
QKVector *QKMeshNormals(Mesh *mesh);
QKVector *QKMeshFaceNormals(Mesh *mesh);  // index -1 is the dummy
uint8_t *QKMeshGetVertices(Mesh *mesh);
MeshVertexRecord *QKMeshVertex(Mesh *mesh, uint32_t i);
uint16_t *QKMeshIndices(Mesh *mesh);
uint32_t *QKMeshColours(Mesh *mesh);
MeshLitRecord *QKMeshLitRecords(Mesh *mesh);
MeshGroup *QKMeshGroups(Mesh *mesh);
MeshFacingRecord *QKMeshFacings(Mesh *mesh);  // index -1 is the dummy
uint8_t *QKMeshBumpBlock(Mesh *mesh);
uint8_t *QKMeshSkinBlock(Mesh *mesh);
// Frame n of the morph block: positions, then normals.
QKVector *QKMeshMorphFrame(Mesh *mesh, uint32_t n);

// ---- side table
SurfaceRoutine QKMeshGetSurfaceRoutine(const Mesh *mesh);
void QKMeshSetSurfaceRoutine(const Mesh *mesh, SurfaceRoutine routine);
MeshDeviceData *QKMeshGetDeviceData(const Mesh *mesh);
void QKMeshSetDeviceData(const Mesh *mesh, MeshDeviceData *data);

// ---- queries and preparation
// kinds: QK_BOUND_SPHERE, QK_BOUND_BOX or both.
void QKMeshComputeBound(Mesh *mesh, uint32_t kinds);
uint32_t QKMeshIndexSize(const Mesh *mesh);
uint32_t QKMeshCountTriangles(Mesh *mesh);
// Whether the triangle at position j of an indexed strip (ix: the strip's
// indices) is wound the other way: for a lit mesh when its face normal in
// strip order points along its first vertex's normal, else at odd j.
bool QKMeshStripTriangleReversed(Mesh *mesh, const uint16_t *ix, uint32_t j);
// Bytes from a relocated mesh's start to the end of its last section.
uint64_t QKMeshExtent(const Mesh *mesh);
void QKMeshPrepare(Mesh *mesh, int32_t library, uint32_t options);
void QKMeshSelectDraw(Mesh *mesh, const uint32_t *colours, uint32_t options);
void QKMeshRestore(Mesh *mesh, uint32_t options);
void QKMeshDropDevice(Mesh *mesh);
void QKMeshSetListFlags(Mesh *mesh, uint32_t value, uint32_t options);
void QKMeshFitTexCoords(Mesh *mesh);

// ---- morph frames; frame and vertex numbers past the mesh's are refused
bool QKMeshSetMorphFrame(Mesh *mesh, uint32_t vertex, uint32_t frame);
bool QKMeshCopyMorphFrame(Mesh *mesh, uint32_t frame);
bool QKMeshBlendMorph(Mesh *mesh, uint32_t wrap, float t);
uint32_t QKMeshMorphFrameCount(const Mesh *mesh);

// ---- lighting
// The reflection values from the alpha a (and the texture factor).
void QKMeshDeriveAlpha(float a);
// One u32 per lit record into out, then the device data with those colours.
void QKMeshBakeLighting(Mesh *mesh, uint32_t *out, uint32_t options);
void QKMeshSetObjectFrame(FrameNode *frame);

// ---- mesh-tree node set-up: the routine an instance node runs before its
// meshes (light selection for the node's bound at its frame, the root's
// without one, with the node's lighting mode; the object matrix and eye
// point), chosen from the node's meshes: the lighting-mode routine when there
// is one, else the alpha variant when a mesh is reflective.
struct InstanceNode;
void QKMeshNodeChooseSetup(InstanceNode *node, uint32_t options);
void QKMeshNodeSetup(InstanceNode *node, RenderList *list);
void QKMeshNodeSetupAlpha(InstanceNode *node, RenderList *list);

// ---- the model type's routines
void QKMeshTypeInit();
void QKMeshTypeShutdown();
void QKMeshModelPrepare(Model *model);
void QKMeshModelRelease(Model *model);
void QKMeshModelTextureReady(Model *model, TextureInfo *info);
void QKMeshModelListTextures(Model *model, uint32_t **ids, int32_t *count);
void QKMeshInstanceCreate(ModelInstance *instance);
void QKMeshInstanceDestroy(ModelInstance *instance);
void QKMeshInstanceRestore(ModelInstance *instance);
void QKMeshInstanceRelease(ModelInstance *instance);
void QKMeshInstanceDraw(ModelInstance *instance, RenderList *list);
void QKMeshInstanceBakeLighting(ModelInstance *instance);
void QKMeshModelRestore(Model *model);
QKMemoryHandle QKMeshModelDuplicate(Model *model);
