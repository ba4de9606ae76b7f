// Writer of ".mtm" mesh trees, laid out as
//   header: 0 u32 magic 0x80178E55, 4 u32 version 1, 8 u32 flags (0, or 0x8
//   for a tree with skinned meshes; the relocated bit 0x2 is never written), 12 u32 texture count, 16 u32
//   offset of the texture ids, 20 u32 offset of the root node, 24 u32
//   offset of the node table, 28 u32 collision group count, 32 u32 offset
//   of the groups, 36 u32 visibility octree 0, 40 u32 0;
//   the texture ids (u32 each) at 48;
//   per node in pre-order (node, its children's subtrees, its next sibling),
//   16-byte aligned: 180 bytes {0 u32 0, 4 u32 first child, 8 u32 next
//   sibling, 12 char[32] name, 44 u32 flags, 48 48-byte bound (zero; made at
//   load), 96 u32 block (0, or for a node of flag 0x4 with tracks its array
//   block), 100 f32 near 0, 104 f32 far 0, 108 i32 mesh
//   count, 112 16 x f32 local matrix, 176 u32 offset of the mesh table},
//   padding to 192, the mesh table (u32 mesh offsets), then the node's mesh
//   images (MeshWriter, section offsets from the tree's start), then the
//   node's block when it has one (word 96 points at it):
//     an instance node's 12 bytes {u32 offset of its switch distances (5 x
//     f32, 0 none), u32 offset of its level kinds (8 x u8), u32 offset of
//     its own collision group, 0 none}, then those records;
//     any other node's raw block bytes (a placement's light record);
//   array block of a flag-0x4 node: u32 track count, u32 0, per track 16
//   bytes {u32 offset of the rotation keys, u32 count, u32 offset of the
//   position keys, u32 count} (offset 0 for none), then the keys, 20 bytes
//   each {f32 time, four f32: a quaternion x, y, z, w or a position};
//   the node table (u32 node offsets in pre-order);
//   the collision groups (12 bytes: u32 item count, u32 offset of the items,
//   u32 offset of the group's packed octree), then per group its items
//   (16 bytes: u32 0, u32 offset of the mesh's primitive group, u16 mesh
//   index in the node, u16 triangle index, u32 node index) and its octree.
// Collision items are made for meshes with the flag 0x40, indexed triangle
// lists only; a group closes before the primitive group that would bring it
// to 50000 triangles. The items of an instance node with an own group go
// into that group (after the node's block) instead.
#pragma once

#include "tools/datagen/MeshWriter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One animation track of a bone node: keys of {time, four values}.
struct MeshTreeWriterTrack {
    std::vector<std::array<float, 5>> rotation;
    std::vector<std::array<float, 5>> position;
};

struct MeshTreeWriterNode {
    std::string name;
    uint32_t flags = 0;
    float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<MeshWriterImage> meshes;
    std::vector<MeshTreeWriterNode> children;
    float rangeNear = 0.0f, rangeFar = 0.0f;  // words 100 and 104
    // An instance node's block: switch distances, level kinds and whether
    // its collision meshes make its own group.
    bool instanceBlock = false;
    bool switchDistances = true;  // false: the block's first word is 0
    float switchDistance[5] = {};
    uint8_t levelKinds[8] = {};
    bool ownGroup = false;
    // Any other node's block bytes (multiple of 4); empty: none.
    std::vector<uint8_t> block;
    std::vector<MeshTreeWriterTrack> tracks;  // written as the array block of a flag-0x4 node
};

struct MeshTreeWriterTree {
    uint32_t flags = 0;  // 0x8: shader data, the instances walk their bones
    std::vector<uint32_t> textureIds;
    MeshTreeWriterNode root;
    bool collisionOctrees = false;  // a packed octree per collision group
    // The cube the group octrees cover and their leaf size.
    int32_t octreeCentre[3] = {0, 0, 0};
    int32_t octreeSize = 1 << 22;
    int32_t octreeLeaf = 1 << 15;
};

std::vector<uint8_t> MeshTreeWriteImage(const MeshTreeWriterTree &tree);
// The one-node layout of trees merged from loose meshes: the texture ids at
// 48, the root node at the next 16-byte boundary, a one-entry node table at
// the first boundary at least 192 bytes after the root, the root's mesh
// table at the next boundary, then the meshes back to back, each with every
// section present.
std::vector<uint8_t> MeshTreeWriteMerged(std::vector<MeshWriterImage> meshes, const char *name);

// The demo trees of "Demo\m1\": Box, Sphere, Arm, BumpBox, Car (body_lod0, body_lod1,
// wheel_fl, wheel_fr, wheel_rl, wheel_rr, driver), Figure, Prop, Ground (a 200 m square of
// 50000 collision triangles in two groups with octrees).
MeshTreeWriterTree MeshTreeDemoBox();
MeshTreeWriterTree MeshTreeDemoSphere();
MeshTreeWriterTree MeshTreeDemoCar();
MeshTreeWriterTree MeshTreeDemoGround();
// "Arm": the skin node "arm" (node flag 0x8) holding the demo arm mesh, its
// bone node "upper" (flag 0x4) and that one's bone node "lower" at the elbow
// (10000 along x); their walk indices 0, 1 and 2 are the arm's bone ids.
MeshTreeWriterTree MeshTreeDemoArm();
// "BumpBox": the reflective bump-mapped box alone, its textures those of
// the "Standard" set (2, and the bump texture 4).
MeshTreeWriterTree MeshTreeDemoBumpBox();
// An animated figure: "figure" (a body box) with the animated "shoulder" at
// (0, 20000, 0), its "hand" (a small box) at (30000, 0, 0) and the hand's
// "propguide" at (0, -3000, 0). Animation 0 turns the shoulder about y by 0,
// 90 and 180 degrees at phases 0, 0.5 and 1; animation 1 raises the arm
// about z by 0, 90 and 0 degrees at the same phases while the shoulder rises
// from 20000 to 24000 and back.
MeshTreeWriterTree MeshTreeDemoFigure();
// The figure's prop: a box of half size 2000.
MeshTreeWriterTree MeshTreeDemoProp();
bool MeshTreeWriteDemo(const std::string &root);
// The menu scene's "Season\2002\m1\OVX_Logo.mtm" and "USFlag.mtm".
MeshTreeWriterTree MeshTreeDemoLogo();
MeshTreeWriterTree MeshTreeDemoFlag();
// The garage room "Season\2002\m1\Garage.mtm": a floor, the car stands
// "body_0" (bare) and "body_1" (with a body of its own), "spare_rr", the four
// noses "nose_6_0", "nose_6_1", "nose_8_0", "nose_8_1", and two banners of
// the season set's livery texture 98 ("livery" and "banner").
enum : int32_t { MESHTREE_GARAGE_FLOOR_TEXTURE = 4, MESHTREE_GARAGE_LIVERY_TEXTURE = 98 };
MeshTreeWriterTree MeshTreeDemoGarage();
// The season intro's map and star.
MeshTreeWriterTree MeshTreeDemoMap();
MeshTreeWriterTree MeshTreeDemoStar();
bool MeshTreeWriteSeasonModels(const std::string &root);
