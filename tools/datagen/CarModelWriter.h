// The demo car models: "Cars\Racer\m1\Racer.mtm" and "Cars\Pace\m1\Pace.mtm"
// (mesh trees of the tree writer) with their texture sets "Cars\Racer" and
// "Cars\Pace". Each tree has a root with the LOD bodies "body_lod0" to
// "body_lod3" of falling detail; below every body the wheel carriers
// "brakes_fl" .. "brakes_rr", each holding its wheel and the wheel's blurred,
// dirt and blurred-dirt layers; LOD bodies 0 and 1 also hold the suspension
// and steering links, lights, instruments and driver mounts (and the sirens
// of the service car); LOD body 1 alone holds "collision_vertices" (12
// points, two morph frames: intact and broken), "collision_polys", "shadow"
// and the hard points. The race car's breakables ("breakable_wing_f_m8",
// "breakable_wing_r_m6", "breakable_nose_m12", each with its "cv_" node of
// collision points) sit below LOD bodies 0 to 2; the wings' meshes collide.
// Lengths in 0.1 mm, body space: x across, y up, z forward.
#pragma once

#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/TextureSetWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct CarModelWheelDescription {
    float carrier[3];  // translation of "brakes_xx" in its body
    float offset[3];   // translation of the wheel in its carrier
    float radius;      // the wheel mesh reaches exactly radius along y and z
    float half;        // and half its width along x
};

// A box mesh at its node: a breakable part or a link.
struct CarModelBoxDescription {
    std::string node;
    float at[3];        // the node's translation in its body
    float half[3];      // half extents of its box mesh, centred on the node
    float angleZ = 0.0f;  // a turn of the node about its z axis
};

struct CarModelDescription {
    std::string name;            // root node
    float bodyCentre[3], bodyHalf[3];
    CarModelWheelDescription wheels[4];    // fl, fr, rl, rr
    std::vector<CarModelBoxDescription> links;       // LOD bodies 0 and 1
    std::vector<CarModelBoxDescription> breakables;  // LOD bodies 0 to 2, "breakable_..."
    std::vector<MeshWriterVector> cvPoints;          // one "cv_" point per breakable, in its node
    MeshWriterVector collisionVertices[2][12];       // morph frames 0 (intact) and 1 (broken)
    float collisionPolyCentre[3], collisionPolyHalf[3];
    bool sirens = false;
    // Texture ids of the car's set: the body (livery), the wings and nose
    // (trim), tyres, lights.
    int32_t bodyTexture = 0, trimTexture = 0, tyreTexture = 0, lightTexture = 0;
    std::vector<TextureSetImage> textures;
};

CarModelDescription CarModelDemoRacer();
CarModelDescription CarModelDemoPace();
MeshTreeWriterTree CarModelTree(const CarModelDescription &car);
// The race car cut down for fuzz seeds: LOD body 1 alone with box wheels,
// one link, the front wing and the collision nodes.
MeshTreeWriterTree CarModelSmallTree();
// "Cars\<folder>\m1\<file>.mtm" and the set "Cars\<folder>".
bool CarModelWrite(const std::string &root, const std::string &folder, const std::string &file,
                   const CarModelDescription &car);
bool CarModelWriteDemo(const std::string &root);
