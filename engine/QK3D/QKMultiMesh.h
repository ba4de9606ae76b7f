// Multi-meshes: a flat set of meshes in one data block with their common
// bound, collision items for the collision meshes (mesh flag QK_MESH_COLLISION) split into groups with one
// packed octree each, an octree over the meshes' bounds, and a
// self-contained serialised form that can be written to a file.
//
// The block, little-endian, offsets from its start:
//   0 u32 marker 0x80178E54, 4 u32 0, 8 u32 flags (QK_MULTIMESH_*),
//   12 48-byte Bound of all meshes, 60 two u32 set together by
//   QKMultiMeshSetValues, 68 u32 offset of the name (NUL-terminated, copied
//   into the block), 72 u32 mesh count, 76 u32 offset of the mesh table,
//   80 u32 texture count, 84 u32 offset of the texture-id list, 88 u32 group
//   count, 92 u32 offset of the group records, 96 u32 mesh octree, 100..131
//   zero; at 136 the mesh table.
// A 32-bit word cannot hold an address here, so the words hold offsets in
// both forms; only the mesh table, whose entries are 64 bits wide, changes
// with the form: addresses in pointer form (flag 0x4), offsets from the
// block start in offset form. An octree word names a memory handle plus one
// while the block's handle flag is set, else the offset of a packed octree
// inside the block; 0 is none.
//   Group record (12 bytes): u32 item count, u32 offset of the items, u32
//   octree.
//   Collision item (12 bytes): u32 cached polygon record (0 until made), u32
//   primitive-group index within the mesh, u16 mesh index (bits 0-14, bit 15
//   reversed winding), u16 triangle index within the primitive group.
//   Polygon ids are (group index << 16) | item index.
// A built block points at the caller's meshes and carries neither form's
// flag; a serialised copy (from QKMultiMeshSerialise) holds its own copies,
// its octrees inline, and is the only kind that can change form: in offset
// form its meshes' section offsets count from the block start.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct Mesh;
struct ModelInstance;

enum : uint32_t {
    QK_MULTIMESH_MARKER = 0x80178E54u,
    QK_MULTIMESH_MAX_MESHES = 3072,
    QK_MULTIMESH_HEADER = 132,
    QK_MULTIMESH_TABLE = 136,         // the mesh table, 8 bytes an entry
    QK_MULTIMESH_ITEM = 12,
    QK_MULTIMESH_GROUP = 12,
    QK_MULTIMESH_GROUP_TRIANGLES = 50000,
    QK_MULTIMESH_ITEM_REVERSED = 0x8000,
    QK_MULTIMESH_ITEM_MESH = 0x7fff,

    // Block flags.
    QK_MULTIMESH_LIT = 0x1,
    QK_MULTIMESH_ALPHA = 0x2,
    QK_MULTIMESH_POINTERS = 0x4,
    QK_MULTIMESH_GROUP_HANDLES = 0x8,
    QK_MULTIMESH_MESH_HANDLE = 0x20,
    QK_MULTIMESH_DEVICE = 0x40,
};

struct MultiMeshHeader {
    uint32_t marker;
    uint32_t zero;
    uint32_t flags;
    Bound bound;
    uint32_t values[2];
    uint32_t name;
    uint32_t meshCount;
    uint32_t meshTable;
    uint32_t textureCount;
    uint32_t textures;
    uint32_t groupCount;
    uint32_t groups;
    uint32_t meshOctree;
    uint32_t reserved[8];
};
static_assert(sizeof(MultiMeshHeader) == QK_MULTIMESH_HEADER, "the block header is 132 bytes");

struct MultiMeshGroup {
    uint32_t count;
    uint32_t items;
    uint32_t octree;
};

struct MultiMeshItem {
    uint32_t record;
    uint32_t primGroup;
    uint16_t mesh;
    uint16_t triangle;
};
static_assert(sizeof(MultiMeshItem) == QK_MULTIMESH_ITEM, "collision items are 12 bytes");

// The leaf sizes of the group octrees and of the mesh octree; the group
// octrees are built only for a block whose radius is more than 4 of their
// leaves.
extern int32_t gQKMultiMeshLeafSize;      // 4096
extern int32_t gQKMultiMeshMeshLeafSize;  // 65536

extern ModelType QKMultiMeshType;

// A block over the n meshes (kept by the caller), with the name copied in;
// more than 3072 meshes is a fatal assertion (QK_MEMORY_NONE past it).
QKMemoryHandle QKMultiMeshBuild(uint32_t n, Mesh *const *meshes, const char *name);
// Frees the octree handles the block owns, releases its meshes' device data
// and frees the block.
void QKMultiMeshFree(QKMemoryHandle block);
// Sum of the meshes' triangle counts.
uint32_t QKMultiMeshCount(const MultiMeshHeader *block);

// ---- access to a block in pointer form
Mesh *QKMultiMeshGetMesh(const MultiMeshHeader *block, uint32_t i);
const char *QKMultiMeshName(const MultiMeshHeader *block);
uint32_t *QKMultiMeshTextures(MultiMeshHeader *block);
MultiMeshGroup *QKMultiMeshGroups(MultiMeshHeader *block);
MultiMeshItem *QKMultiMeshGroupItems(MultiMeshHeader *block, const MultiMeshGroup *group);
// A packed octree, or null for none.
const void *QKMultiMeshOctree(const MultiMeshHeader *block, uint32_t word, bool handle);
void QKMultiMeshSetValues(MultiMeshHeader *block, uint32_t a, uint32_t b);

// Slot 5 on a block: frees the octree handles and clears their flags,
// releases every mesh's device data.
void QKMultiMeshReleaseData(MultiMeshHeader *block);
// Slot 8: drops every -1 from the texture list first.
void QKMultiMeshListTextures(Model *model, uint32_t **ids, int32_t *count);
void QKMultiMeshBakeLighting(ModelInstance *instance);

// A new handle holding the block, its name, tables, items, both octrees and
// a copy of every mesh, in pointer form at its own address.
QKMemoryHandle QKMultiMeshSerialise(const MultiMeshHeader *block);
// The serialised copy turned into offset form, written whole, then freed.
// Returns QKFileWrite's answer.
int QKMultiMeshWrite(const MultiMeshHeader *block, QKFileDescriptor file);
// Between the forms of a serialised copy of size bytes; false (nothing
// changed) for a block whose meshes do not lie inside it. A block already in
// the form asked for is left as it is.
bool QKMultiMeshToOffsets(MultiMeshHeader *block, uint32_t size);
bool QKMultiMeshToPointers(MultiMeshHeader *block, uint32_t size);

// ---- every mesh at once; the model forms act only on a prepared model
void QKMultiMeshCopyMorphFrame(MultiMeshHeader *block, uint32_t frame);
void QKMultiMeshBlendMorph(MultiMeshHeader *block, uint32_t wrap, float t);
uint32_t QKMultiMeshMorphFrameCount(const MultiMeshHeader *block);
void QKMultiMeshRestoreDevice(MultiMeshHeader *block, uint32_t options);
void QKMultiMeshReleaseDevice(MultiMeshHeader *block);
void QKMultiMeshModelCopyMorphFrame(Model *model, uint32_t frame);
void QKMultiMeshModelBlendMorph(Model *model, uint32_t wrap, float t);
