// The demo oval's geometry writer against the oval's description and the
// layouts: "0_N.pgl" byte by byte ({0 u32, 4 u32 count, then 60-byte records:
// 0 u8 kind, 1 u8 flags, 4 u32 colour, 8 3 x i32 position, 20 4 x f32
// direction, 36 f32 inner range, 40 f32 outer range, 44 and 48 f32 cone
// angles, 52 and 56 run-time words 0}); the road part lies on the lap's
// surface with its surface ids as texture ids and collides; the walls collide
// only where they are not drawn; the sky boxes name their base texture first.
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackGeometryWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
float F32At(const std::vector<uint8_t> &b, size_t at)
{
    const uint32_t u = U32At(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

TEST(TrackGeometryWriter, TheLightRecordsFollowTheirLayout)
{
    const std::vector<uint8_t> b = TrackGeometryLights();
    ASSERT_GE(b.size(), 8u);
    const uint32_t n = U32At(b, 4);
    ASSERT_EQ(b.size(), 8u + 60u * n);
    EXPECT_EQ(U32At(b, 0), 0u);
    uint32_t created = 0;
    for (uint32_t i = 0; i < n; i++) {
        const size_t r = 8 + 60 * size_t(i);
        if (!(b[r + 1] & 0x02)) continue;
        created++;
        EXPECT_EQ(b[r], 3u) << "takes the shadow colour";
        EXPECT_EQ(U32At(b, r + 4) >> 24, 0xffu);
        EXPECT_GT(int32_t(U32At(b, r + 12)), 200000) << "high on its tower";
        EXPECT_FLOAT_EQ(F32At(b, r + 24), -1.0f);
        EXPECT_LT(F32At(b, r + 36), F32At(b, r + 40));
        EXPECT_EQ(U32At(b, r + 52), 0u);
        EXPECT_EQ(U32At(b, r + 56), 0u);
    }
    EXPECT_EQ(created, 4u) << "one on each light tower";
    EXPECT_EQ(n, created + 1) << "and one the loader skips";
}

TEST(TrackGeometryWriter, TheRoadLiesOnTheLapAndCollidesWithItsSurfaceIds)
{
    const DemoOval &o = DemoOvalGet();
    const MeshTreeWriterTree n = TrackGeometryPart("N");
    EXPECT_TRUE(n.root.meshes.empty());
    // The walls that collide sit in a node that is not drawn; the ground in
    // nodes by surface, each cut along the lap into meshes of a stretch.
    ASSERT_EQ(n.root.children.size(), 11u);
    EXPECT_EQ(n.root.children[0].flags, 0x8u);
    EXPECT_EQ(n.root.children[0].meshes[0].textureId, DEMO_SURFACE_WALL);
    EXPECT_TRUE(n.root.children[0].meshes[0].flags & 0x40);
    // Road, inner apron, verge, infield; outer apron, pit lane, forecourt,
    // grass beside the ramps, the outfield and the outfield behind the pits.
    const int32_t surfaces[10] = {DEMO_SURFACE_ROAD,  DEMO_SURFACE_APRON,    DEMO_SURFACE_GRASS, DEMO_SURFACE_GRASS,
                                  DEMO_SURFACE_APRON, DEMO_SURFACE_PIT_LANE, DEMO_SURFACE_PIT_BOX,
                                  DEMO_SURFACE_GRASS, DEMO_SURFACE_GRASS,    DEMO_SURFACE_GRASS};
    for (size_t c = 1; c < 11; c++) {
        const MeshTreeWriterNode &node = n.root.children[c];
        EXPECT_EQ(node.flags, 0u) << node.name;
        ASSERT_FALSE(node.meshes.empty()) << node.name;
        EXPECT_LE(node.meshes.size(), 255u) << node.name << ": mesh indices of a node's draw row are bytes";
        for (const MeshWriterImage &m : node.meshes) {
            EXPECT_EQ(m.textureId, surfaces[c - 1]) << node.name;
            EXPECT_EQ(m.flags, 0x41u) << node.name << ": prelit, textured, colliding";
            // A whole mesh is drawn or dropped against a part's far plane:
            // none spans more than 300 m, so the near part ends near its range.
            float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
            for (const MeshWriterVector &p : m.positions) {
                lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
                lo[1] = std::min(lo[1], p.z), hi[1] = std::max(hi[1], p.z);
            }
            EXPECT_LT(hi[0] - lo[0], 3000000.0f) << node.name;
            EXPECT_LT(hi[1] - lo[1], 3000000.0f) << node.name;
        }
    }
    EXPECT_EQ(n.root.children[1].meshes.size(), 128u) << "the road round the lap";
    // The pit lane lies outside the front straight (heading +z, lateral -1
    // at +x): beyond the outer edge (75000 across the banking, a little less
    // out) and the outer apron's 40000.
    const MeshTreeWriterNode &pit = n.root.children[6];
    ASSERT_EQ(pit.name, "N_pit");
    for (const MeshWriterImage &m : pit.meshes)
        for (const MeshWriterVector &p : m.positions) {
            if (std::fabs(p.z) < 1700000.0f) {
                ASSERT_GT(p.x, 114000.0f) << p.z;
            }
        }
    const MeshWriterImage &road = n.root.children[1].meshes[0];
    // The first quad of the road spans lateral -1 to -0.5 at distance 0.
    const DemoOvalSample s = o.Sample(0.0);
    const DemoOvalVec a = DemoOval::At(s, -1.0), b = DemoOval::At(s, -0.5);
    EXPECT_NEAR(road.positions[0].x, a.x, 1.0);
    EXPECT_NEAR(road.positions[0].y, a.y, 1.0);
    EXPECT_NEAR(road.positions[1].x, b.x, 1.0);
    EXPECT_NEAR(road.positions[1].z, b.z, 1.0);
    // Every road triangle faces up.
    for (const MeshWriterImage &m : n.root.children[1].meshes)
        for (const MeshWriterVector &f : m.faceNormals) ASSERT_GT(f.y, 0.85f);
    EXPECT_FALSE(TrackGeometryPart("W").root.meshes[0].flags & 0x40) << "the drawn walls do not collide";
    EXPECT_FALSE(TrackGeometryPart("M").root.meshes[0].flags & 0x40);
    EXPECT_TRUE(TrackGeometryPart("S").root.meshes[0].flags & 0x40);
    EXPECT_FALSE(MeshTreeWriteImage(n).empty()) << "its octree fits";
}

TEST(TrackGeometryWriter, TheInstancePartHoldsTheObjectsAndTheSignals)
{
    const DemoOval &o = DemoOvalGet();
    const MeshTreeWriterTree i = TrackGeometryPart("I");
    uint32_t levels = 0, placements = 0, signals = 0;
    // Every object and signal is a group whose run of instance nodes are its
    // levels; only the first level holds the block and the placements.
    for (const MeshTreeWriterNode &group : i.root.children) {
        EXPECT_FALSE(group.flags & 0x1) << group.name;
        ASSERT_FALSE(group.children.empty()) << group.name;
        EXPECT_TRUE(group.children[0].instanceBlock) << group.name;
        for (size_t k = 0; k < group.children.size(); k++) {
            const MeshTreeWriterNode &n = group.children[k];
            EXPECT_TRUE(n.flags & 0x1) << n.name;
            if (k) {
                EXPECT_TRUE(n.children.empty()) << n.name;
            }
        }
        if (group.children[0].name.rfind("Sig_", 0) == 0) {
            signals++;
            ASSERT_EQ(group.children[0].children.size(), 1u);
        } else {
            levels += uint32_t(group.children.size());
            placements += uint32_t(group.children[0].children.size());
        }
    }
    uint32_t wantLevels = 0;
    for (uint32_t k = 0; k < o.objectCount; k++) wantLevels += o.objects[k].levels;
    EXPECT_EQ(levels, wantLevels);
    EXPECT_EQ(placements, o.placementCount);
    EXPECT_EQ(signals, uint32_t(DEMO_OVAL_SIGNALS));
    // A placement is named by its number and stands on the ground of the lap
    // at its distance.
    const DemoOvalPlacement &p = o.placements[0];
    const MeshTreeWriterNode &tree = i.root.children[0].children[0].children[0];
    EXPECT_EQ(tree.name, "0");
    EXPECT_NEAR(tree.local[13], TrackGeometryGroundHeight(p.distance, p.lateral) + p.height, 1.0);
    EXPECT_FALSE(MeshTreeWriteImage(i).empty());
}

TEST(TrackGeometryWriter, TheCrowdPairsNearAndFarModels)
{
    const MeshTreeWriterTree c = TrackGeometryPart("C");
    ASSERT_EQ(c.root.children.size(), 1u);
    const std::vector<MeshTreeWriterNode> &e = c.root.children[0].children.at(0).children;
    ASSERT_EQ(e.size(), 4u);
    const char *names[] = {"Crowd_H_0", "Crowd_L_0", "Crowd_H_1", "Crowd_L_1"};
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(e[k].name, names[k]);
        ASSERT_EQ(e[k].meshes.size(), 1u);
        EXPECT_EQ(e[k].meshes[0].textureId, DEMO_TEX_CROWD);
    }
}

TEST(TrackGeometryWriter, EachSkyBoxNamesItsBaseTextureFirst)
{
    const DemoOval &o = DemoOvalGet();
    EXPECT_EQ(o.skies[0].number, uint32_t(o.skyFlags));
    EXPECT_EQ(o.skies[1].number, uint32_t(o.skyFlags | 1));
    for (const DemoOvalSky &sky : o.skies) {
        const MeshTreeWriterTree t = TrackGeometrySkyBox(sky.number);
        ASSERT_EQ(t.textureIds.size(), 5u);
        EXPECT_EQ(t.textureIds[0], sky.baseTexture);
        EXPECT_EQ(t.root.meshes.size(), 5u);
    }
}

}  // namespace
