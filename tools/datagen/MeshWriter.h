// Writer of mesh images, the geometry every model file carries, and the demo
// meshes the tree and glyph writers build on. The image is laid out as
//   0 u32 magic 0xb1a3be54, 4 u32 1, 8 u32 flags (low four bits the shading
//   mode: 1 textured, 2 lit), 12 u32 texture set slot, 16 48-byte bound
//   (left zero unless asked for: then sphere and box around the positions,
//   centre x, y, z, 0, half extents x, y, z, 1, u32 kinds 3 (| 4 when the
//   centre is the origin), f32 radius, 8 bytes 0, and the mesh flag 0x20
//   that makes it valid), 64 i32
//   texture id, 68 u32 blend mode, 72..108 the counts of sub-bounds,
//   positions, normals, face normals, vertex records, indices, colours, lit
//   records, groups and facing records, 112..148 their section offsets,
//   152 0, 156 f32 alpha, 160 0, 164 bump 0, 168 skin 0, 172 u8 procedural
//   slot, 173..191 zero;
//   then the sections in this order, each rounded up to 16 bytes: positions
//   and normals (x, y, z, w f32), face normals (a leading (0, 1, 0, 0), the
//   offset naming the entry after it), vertex records (u16 position, u16
//   colour or lit-record index, f32 u, f32 v when textured), u16 indices,
//   u32 ARGB colours, lit records (u16 position, u16 normal, u32 colour),
//   groups (u16 flags, i16 sub-bound, i16 first facing, u16 0, u16 count,
//   u16 first), facing records (a leading {-1, 0, 0}, then i16 face normal,
//   i16 0, f32 plane distance).
// A skinned mesh (skin records given) gets the flag 0x200000 and, after the
// facing records, its skin block at header 168: u32 offset of the position
// records, u32 offset of the normal records, then the normal records (per
// vertex record 32 bytes: the normal in bone A's axes x, y, z, 0, in bone B's
// axes x, y, z, 0), then the position records (per position 48 bytes: i32
// bone A, i32 bone B (-1 none), f32 x, y, z in bone A's axes, 0, f32 weight
// A, f32 x, y, z in bone B's axes, 0, f32 weight B).
// A bump-mapped mesh (a bump texture given) gets the flag 0x10 and, after
// the skin block, its bump block at header 164: i32 bump texture id, u32 0,
// f32 texture-coordinate scale u and v, 16 bytes 0, then per vertex record
// 32 bytes: tangent x, y, z, 0, binormal x, y, z, 0.
// A mesh with morph frames gets the flag 0x10000, the frame count as the
// header's last word (188) and the frames from 192 on, each its positions
// then its normals, the block rounded up to 16 bytes past its count word.
// Absent sections (count 0 and not asked for) have offset 0; every section
// offset, an absent one's too, is from the image's start plus the base given,
// so that relocating by -base gives the image's own form.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <vector>

struct MeshWriterVector {
    float x, y, z, w;
};

struct MeshWriterVertex {
    uint16_t position;
    uint16_t second;
    float u, v;
};

struct MeshWriterLit {
    uint16_t position;
    uint16_t normal;
    uint32_t colour;
};

struct MeshWriterGroup {
    uint16_t flags;
    int16_t subBound;
    int16_t firstFacing;
    uint16_t count;
    uint16_t first;
};

struct MeshWriterSkin {
    int32_t boneA, boneB;  // -1: none
    float a[3];            // the position in bone A's axes
    float weightA;
    float b[3];
    float weightB;
};

struct MeshWriterFacing {
    int16_t faceNormal;
    float distance;
};

// Part bits name the sections written even when empty.
enum : uint32_t {
    MESHWRITER_POSITIONS = 0x0002,
    MESHWRITER_NORMALS = 0x0004,
    MESHWRITER_VERTICES = 0x0008,
    MESHWRITER_INDICES = 0x0010,
    MESHWRITER_COLOURS = 0x0020,
    MESHWRITER_LIT = 0x0040,
    MESHWRITER_GROUPS = 0x0080,
    MESHWRITER_FACE_NORMALS = 0x0100,
    MESHWRITER_FACINGS = 0x0200,
};

struct MeshWriterImage {
    uint32_t flags = 0;
    uint32_t parts = 0;
    // Every section present, as a copy of a mesh is laid out: a 16-byte
    // empty morph block at 192, then the sub-bounds (none) and the rest.
    bool allSections = false;
    uint32_t library = 0;
    int32_t textureId = -1;
    uint32_t blendMode = 0;
    float alpha = 1.0f;
    // The bound around the positions is written and marked valid, so the
    // engine can drop the whole mesh outside the view or past a far plane.
    bool bound = false;
    std::vector<MeshWriterVector> positions, normals, faceNormals;
    std::vector<MeshWriterVertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<uint32_t> colours;
    std::vector<MeshWriterLit> lit;
    std::vector<MeshWriterGroup> groups;
    std::vector<MeshWriterFacing> facings;
    // Each frame: positions then normals, as many as the mesh has.
    std::vector<std::vector<MeshWriterVector>> morphFrames;
    // Per position its bones; per vertex record two normals (bone A, bone B).
    std::vector<MeshWriterSkin> skins;
    std::vector<MeshWriterVector> skinNormals;
    // Bump mapping: the bump texture (-1 none), its coordinate scale, and a
    // tangent and binormal per vertex record.
    int32_t bumpTexture = -1;
    float bumpScale[2] = {1.0f, 1.0f};
    std::vector<MeshWriterVector> tangents, binormals;
};

// Appends the image to out; its section offsets count from base.
void MeshWriterBuild(const MeshWriterImage &image, uint32_t base, DataGenBuffer *out);

// The demo meshes, in 0.1 mm units, textured with a "GlobTex" texture id:
// prelit (shading mode 1: one colour per vertex) or lit (mode 3: one lit
// record per vertex, normals). One indexed triangle list each, one facing
// record and face normal per triangle, facing outwards.
enum : int32_t { MESHWRITER_DEMO_TEXTURE = 10 };  // a checker of "GlobTex"
MeshWriterImage MeshWriterDemoBox(bool lit, int32_t textureId = MESHWRITER_DEMO_TEXTURE);
MeshWriterImage MeshWriterDemoSphere(bool lit, int32_t textureId = MESHWRITER_DEMO_TEXTURE);
// A wheel: a cylinder about the x axis with its two caps, reaching exactly
// radius along y and z and half along x (the demo wheel: 3300 and 1900).
MeshWriterImage MeshWriterDemoWheel(bool lit, int32_t textureId = MESHWRITER_DEMO_TEXTURE);
MeshWriterImage MeshWriterWheel(bool lit, int32_t textureId, float radius, float half);
// A square of ground on y = 0 facing up.
MeshWriterImage MeshWriterDemoGround(bool lit, int32_t textureId = MESHWRITER_DEMO_TEXTURE);
// The demo arm: a lit square tube 2000 across from x = 0 to 20000 in four
// segments, closed at both ends, skinned to bone 1 up to the elbow at x = 10000, to bone 2
// beyond it, and half to each at the elbow; bone 2's axes start at the
// elbow. Positions are in the arm's rest pose (both bones unturned).
enum : int32_t { MESHWRITER_ARM_UPPER = 1, MESHWRITER_ARM_LOWER = 2 };
MeshWriterImage MeshWriterDemoArm(int32_t textureId = MESHWRITER_DEMO_TEXTURE);
// The reflective bump-mapped box: the lit demo box (shading mode 7) with the
// "Standard" set's bump texture 4 over its flat white texture 2, scale 4,
// each face's tangent and binormal along its u and v.
enum : int32_t { MESHWRITER_BUMP_BOX_TEXTURE = 2, MESHWRITER_BUMP_BOX_BUMP = 4 };
MeshWriterImage MeshWriterDemoBumpBox();
