// The demo car trees and the morph block of the mesh writer, byte by byte
// against the layouts: a mesh keeps its morph frame count in its header's
// last word (188) and its frames, each its positions then its normals, from
// 192 on, the sections following past the block rounded to 16 bytes; a
// mesh-tree node is {4 child, 8 sibling, 12 name[32], 108 mesh count,
// 112 local matrix, 176 mesh table}, the node table's offset at 24.
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/CarModelWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds meshes and whole car trees in memory, then reads the resulting bytes back at fixed
// offsets and compares them with the descriptions they came from. U32At and F32At do the reading.
// Walk flattens a written tree into a map for checks by name and a list for checks that count
// repeats. The first test covers a single mesh with and without morph frames, the second the trees
// of both demo cars, and the third checks that the texture ids in the car data fit the car model's
// texture list.
typedef std::vector<uint8_t> Bytes;

// Puts the word together low byte first, so the result does not depend on the host's byte order or
// on alignment. The at() calls throw on an offset past the end, so a bad offset stops the test
// instead of reading stray memory.
uint32_t U32At(const Bytes &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
// Copies the bits of the word into a float unchanged; a plain conversion would turn the bit
// pattern into a number of that size.
float F32At(const Bytes &b, size_t at)
{
    const uint32_t u = U32At(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The sizes are small enough to follow by hand: two positions and one normal make a frame of 3
// records, 48 bytes. Frame 0 starts at 192, frame 1 at 240 and its normal at 272. The block ends
// at 304, the normals start at 336 and the file ends at 352.
TEST(CarModelWriter, MorphFramesFollowTheHeaderAndTheSectionsFollowThem)
{
    MeshWriterImage m;
    m.parts = MESHWRITER_POSITIONS | MESHWRITER_NORMALS;
    m.positions = {{1, 2, 3, 1}, {4, 5, 6, 1}};
    m.normals = {{0, 1, 0, 0}};
    // A frame is one flat list, its positions first and its normals after them, so its length must
    // be the mesh's position count plus its normal count, here 2 + 1.
    m.morphFrames = {{{1, 2, 3, 1}, {4, 5, 6, 1}, {0, 1, 0, 0}}, {{7, 8, 9, 1}, {10, 11, 12, 1}, {1, 0, 0, 0}}};
    DataGenBuffer out;
    MeshWriterBuild(m, 0, &out);
    const Bytes &b = out.bytes;
    EXPECT_EQ(U32At(b, 8) & 0x10000u, 0x10000u) << "the morph flag";
    EXPECT_EQ(U32At(b, 188), 2u);
    EXPECT_EQ(F32At(b, 192), 1.0f);
    EXPECT_EQ(F32At(b, 192 + 3 * 16), 7.0f) << "frame 1 after frame 0's two positions and one normal";
    EXPECT_EQ(F32At(b, 192 + 5 * 16), 1.0f) << "frame 1's normal";
    // 6 records of 16 bytes and the count word: 100 bytes, 112 rounded.
    EXPECT_EQ(U32At(b, 116), 192u + 112u) << "positions";
    EXPECT_EQ(U32At(b, 120), 192u + 112u + 32u) << "normals";
    EXPECT_EQ(F32At(b, 304 + 16), 4.0f);
    EXPECT_EQ(b.size(), 192u + 112u + 32u + 16u);

    // The same mesh with only its frames taken away: the flag and the count must both go to zero,
    // and the positions move back from 304 to 192.
    MeshWriterImage plain = m;
    plain.morphFrames.clear();
    DataGenBuffer flat;
    MeshWriterBuild(plain, 0, &flat);
    EXPECT_EQ(U32At(flat.bytes, 8) & 0x10000u, 0u);
    EXPECT_EQ(U32At(flat.bytes, 188), 0u);
    EXPECT_EQ(U32At(flat.bytes, 116), 192u) << "no block without frames";
}

// Each node of a written tree by name (the first of each name), and its
// parent's name.
struct Node {
    // The two offsets count from the start of the image. A Node made by looking up a missing name
    // is all zeros with an empty parent, so a parent check on it fails rather than crashes.
    uint32_t at, meshCount, meshTable;
    std::string parent;
};
// Loops along the siblings and calls itself for the children, with offset 0 ending either chain. A
// node is recorded before its children, so order lists parents first. Names can repeat across the
// LOD bodies: insert keeps the first node of a name and ignores later ones, while order keeps
// every occurrence, so repeats have to be counted there.
void Walk(const Bytes &b, uint32_t at, const std::string &parent, std::map<std::string, Node> *out,
          std::vector<std::string> *order)
{
    for (; at; at = U32At(b, at + 8)) {
        const std::string name(reinterpret_cast<const char *>(b.data() + at + 12));
        order->push_back(name);
        out->insert({name, Node{at, U32At(b, at + 108), U32At(b, at + 176), parent}});
        Walk(b, U32At(b, at + 4), name, out, order);
    }
}

// Both cars run through the same checks, and the expectations that differ are chosen by racer: the
// sirens belong to the pace car alone, the breakable parts to the race car alone.
TEST(CarModelWriter, TheDemoTreesCarryTheCarNodes)
{
    for (bool racer : {true, false}) {
        SCOPED_TRACE(racer ? "Racer" : "Pace");
        const CarModelDescription car = racer ? CarModelDemoRacer() : CarModelDemoPace();
        const Bytes b = MeshTreeWriteImage(CarModelTree(car));
        ASSERT_GT(b.size(), 44u);
        EXPECT_EQ(U32At(b, 0), 0x80178E55u);
        std::map<std::string, Node> nodes;
        std::vector<std::string> order;
        Walk(b, U32At(b, 20), "", &nodes, &order);
        // Follows two offsets: the word at 24 leads to the table, and the table's first entry must
        // equal the root offset kept at 20.
        EXPECT_EQ(U32At(b, U32At(b, 24)), U32At(b, 20)) << "the node table starts at the root";
        for (int lod = 0; lod < 4; lod++) {
            const std::string body = "body_lod" + std::to_string(lod);
            ASSERT_TRUE(nodes.count(body)) << body;
            EXPECT_EQ(nodes[body].parent, car.name);
        }
        // Uses count because operator[] would add the name it looks for. The bodies are numbered 0
        // to 3, so a fifth one is an error.
        EXPECT_FALSE(nodes.count("body_lod4"));
        // For each wheel the chain is body_lod0, then the brakes, then the wheel, so the wheel
        // hangs from its brakes and not from the body directly. The other five stems are only
        // checked for presence, wherever they hang.
        for (const char *w : {"fl", "fr", "rl", "rr"}) {
            EXPECT_EQ(nodes[std::string("brakes_") + w].parent, "body_lod0");
            EXPECT_EQ(nodes[std::string("wheel_") + w].parent, std::string("brakes_") + w);
            for (const char *stem : {"wheel_blurred_", "wheel_dirt_", "wheel_blurred_dirt_", "suspension_top_",
                                     "suspension_bottom_"})
                EXPECT_TRUE(nodes.count(stem + std::string(w))) << stem << w;
        }
        for (const char *name :
             {"steer_rodend_fl", "steer_rodend_fr", "steering_wheel", "tail_lights_off", "tail_lights_on",
              "brake_lights_off", "brake_lights_medium", "brake_lights_on", "brake_light_glow", "tail_light_glow",
              "head_light_beam", "head_light_beam_L", "head_light_beam_R", "rev_counter_needle", "speedo_needle",
              "revlight1_off", "revlight6_on", "driverseat_null", "driverhead_null", "driver",
              "interior_facing_glass", "hard_point_1", "hard_point_2", "shadow", "collision_polys"})
            EXPECT_TRUE(nodes.count(name)) << name;
        for (const char *siren : {"siren_off", "siren_on_a", "siren_on_b", "siren_glow_null", "siren_glow_a_null",
                                  "siren_glow_b_null"})
            EXPECT_EQ(nodes.count(siren), racer ? 0u : 1u) << siren;
        // The collision vertices: 12 points in two frames, below LOD body 1.
        ASSERT_TRUE(nodes.count("collision_vertices"));
        const Node &cv = nodes["collision_vertices"];
        EXPECT_EQ(cv.parent, "body_lod1");
        ASSERT_EQ(cv.meshCount, 1u);
        // The mesh table holds offsets from the start of the image, so its first word leads
        // straight to the mesh, whose fields are then read relative to it.
        const uint32_t mesh = U32At(b, cv.meshTable);
        EXPECT_EQ(U32At(b, mesh + 76), 12u) << "position count";
        EXPECT_EQ(U32At(b, mesh + 8) & 0x10000u, 0x10000u);
        EXPECT_EQ(U32At(b, mesh + 188), 2u);
        EXPECT_EQ(F32At(b, mesh + 192 + 8), car.collisionVertices[0][0].z);
        // Frame 1 begins 12 records, 192 bytes, after frame 0, which holds only because these
        // frames carry positions and no normals. The extra 8 bytes skip x and y to reach z.
        EXPECT_EQ(F32At(b, mesh + 192 + 12 * 16 + 8), car.collisionVertices[1][0].z);
        EXPECT_NE(car.collisionVertices[0][0].z, car.collisionVertices[1][0].z) << "the broken frame differs";
        // Breakables below LOD bodies 0 to 2, their "cv_" nodes below LOD 1's.
        const std::vector<std::string> breakables = {"breakable_wing_f_m8", "breakable_wing_r_m6",
                                                     "breakable_nose_m12"};
        uint32_t seen = 0, cvNodes = 0;
        // Counts over order, since the map holds each name once: three breakables below three
        // bodies give 9, while the three "cv_" nodes occur once each. The rfind from position 0
        // matches a prefix only, so "collision_vertices" is not counted.
        for (const std::string &n : order) {
            for (const std::string &name : breakables) seen += n == name;
            cvNodes += n.rfind("cv_", 0) == 0;
        }
        EXPECT_EQ(seen, racer ? 9u : 0u);
        EXPECT_EQ(cvNodes, racer ? 3u : 0u);
        // The pace car has none of these nodes, and looking them up would give a mesh table offset
        // of 0, which points at the file header.
        if (racer) {
            EXPECT_EQ(nodes["cv_wing_f"].parent, "breakable_wing_f_m8");
            EXPECT_EQ(nodes["cv_nose"].parent, "breakable_nose_m12");
            const uint32_t wing = U32At(b, nodes["breakable_wing_f_m8"].meshTable);
            EXPECT_EQ(U32At(b, wing + 8) & 0x40u, 0x40u) << "the front wing collides";
            const uint32_t nose = U32At(b, nodes["breakable_nose_m12"].meshTable);
            EXPECT_EQ(U32At(b, nose + 8) & 0x40u, 0u);
        }
    }
}

// The ids in the car data are indices into the texture list of the model description, so the two
// descriptions must be changed together.
TEST(CarModelWriter, TheRaceCarsSetHoldsItsLiveriesTrimsAndWritableTexture)
{
    const CarDataDescription data = CarDataDemoRacer();
    const CarModelDescription car = CarModelDemoRacer();
    // Must stop the test on a mismatch, as the loop below reads two entries of each id array.
    ASSERT_EQ(data.liveryCount, 2u);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_LT(data.liveryIds[i], car.textures.size());
        EXPECT_LT(data.trimIds[i], car.textures.size());
        EXPECT_NE(data.liveryIds[i], data.trimIds[i]);
    }
    EXPECT_NE(data.liveryIds[0], data.liveryIds[1]);
    EXPECT_NE(data.trimIds[0], data.trimIds[1]);
    // The cast also catches a missing texture: -1 becomes the largest 32-bit value and fails the
    // comparison.
    EXPECT_LT(uint32_t(data.writableTexture), car.textures.size());
    EXPECT_EQ(car.bodyTexture, int32_t(data.liveryIds[0])) << "the body wears the first livery";
    EXPECT_EQ(car.trimTexture, int32_t(data.trimIds[0]));
    EXPECT_EQ(CarDataDemoPace().liveryCount, 0u);
    EXPECT_EQ(CarDataDemoPace().writableTexture, -1);
}

}  // namespace
