// Triangle batches: the mesh's vertex, index and colour tables after adds,
// the draw count, a cleared batch drawing nothing, adds past the capacity
// dropped, a capacity too large for 16-bit vertex numbers refused.
#include "game/track/TriangleBatch.h"

#include "engine/QK3D/QKRenderList.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TriangleBatchTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
    }
    // A test of refused capacities can end with no batch, hence the check. The batch is freed
    // while the engine is still up.
    void TearDown() override
    {
        if (batch) TriangleBatchFree(batch);
        batch = nullptr;
        StartedEngine::TearDown();
    }
    static QKVector P(float x, float y) { return QKVector{x, y, 1000.0f, 1.0f}; }
    // Triangle t has the corners (t, 0), (t, 1) and (t + 1, 0), so each stored position can be
    // traced to its triangle. The plain colours are 0xff100000, 0xff200000 and 0xff300000; the
    // shaded ones carry the corner in the upper digit of the last byte and the triangle in the
    // lower, as 0xff000031 for the third corner of triangle 1.
    void AddThree(bool shaded)
    {
        for (int t = 0; t < 3; t++) {
            const QKVector a = P(float(t), 0.0f), b = P(float(t), 1.0f), c = P(float(t) + 1.0f, 0.0f);
            if (shaded)
                TriangleBatchAddShaded(batch, &a, &b, &c, 0xff000010u + uint32_t(t), 0xff000020u + uint32_t(t),
                                       0xff000030u + uint32_t(t));
            else
                TriangleBatchAdd(batch, &a, &b, &c, 0xff000000u | 0x100000u * uint32_t(t + 1));
        }
    }
    // Whether the draw queued anything into the first 2D list.
    bool Queued()
    {
        QKEngineFrameBegin();
        TriangleBatchDraw(batch);
        // The list is read before the frame is ended, while it still shows what the draw has
        // queued.
        const bool any = gRenderLists[8] != nullptr;
        QKEngineFrameEndNoPresent();
        return any;
    }
    TriangleBatch *batch = nullptr;
};

TEST_F(TriangleBatchTest, OneColourPerTriangle)
{
    batch = TriangleBatchCreate(4, nullptr, 0);
    ASSERT_NE(batch, nullptr);
    // The tables are sized by the capacity, not by the adds: four triangles give twelve positions,
    // vertices and indices, and one colour each. The group's count is what follows the adds, three
    // per triangle.
    Mesh *m = TriangleBatchMesh(batch);
    EXPECT_EQ(m->positionCount, 12u);
    EXPECT_EQ(m->vertexCount, 12u);
    EXPECT_EQ(m->indexCount, 12u);
    EXPECT_EQ(m->colourCount, 4u);
    EXPECT_EQ(m->blendMode, 0u);
    EXPECT_EQ(QKMeshGroups(m)->count, 0u);
    EXPECT_FALSE(Queued()) << "a cleared batch draws nothing";
    AddThree(false);
    EXPECT_EQ(batch->count, 3u);
    EXPECT_EQ(QKMeshGroups(m)->count, 9u) << "nine vertices drawn";
    EXPECT_EQ(QKMeshGroups(m)->flags & 7u, 4u) << "a triangle list";
    std::vector<uint32_t> positions, colourNumbers, indices;
    // The loop covers all twelve vertices although only nine are in use. The numbering of the
    // fourth triangle is already there before it is added.
    for (uint32_t k = 0; k < 12; k++) {
        positions.push_back(QKMeshVertex(m, k)->position);
        colourNumbers.push_back(QKMeshVertex(m, k)->second);
        indices.push_back(QKMeshIndices(m)[k]);
    }
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(indices, positions);
    EXPECT_EQ(colourNumbers, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    const uint32_t *c = QKMeshColours(m);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{0xff100000u, 0xff200000u, 0xff300000u}));
    // Position 5 is the third corner of triangle 1, so its x is 1 + 1 = 2.
    const QKVector &p = QKMeshPositions(m)[5];
    EXPECT_EQ(p.x, 2.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 1000.0f);
    EXPECT_TRUE(Queued());
    TriangleBatchClear(batch);
    EXPECT_EQ(QKMeshGroups(m)->count, 0u);
    EXPECT_FALSE(Queued());
}

TEST_F(TriangleBatchTest, ShadedCornersAndTheBlendFlag)
{
    // Flag 1 gives each corner its own colour, so three triangles have nine colours instead of
    // three. Flag 2 shows up as blend mode 2.
    batch = TriangleBatchCreate(3, nullptr, 1 | 2);
    ASSERT_NE(batch, nullptr);
    Mesh *m = TriangleBatchMesh(batch);
    EXPECT_EQ(m->colourCount, 9u);
    EXPECT_EQ(m->blendMode, 2u);
    AddThree(true);
    std::vector<uint32_t> colourNumbers;
    for (uint32_t k = 0; k < 9; k++) colourNumbers.push_back(QKMeshVertex(m, k)->second);
    EXPECT_EQ(colourNumbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const uint32_t *c = QKMeshColours(m);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 9),
              (std::vector<uint32_t>{0xff000010u, 0xff000020u, 0xff000030u, 0xff000011u, 0xff000021u, 0xff000031u,
                                     0xff000012u, 0xff000022u, 0xff000032u}));
    // A fourth add is past the capacity and dropped.
    const QKVector a = P(9.0f, 9.0f);
    TriangleBatchAddShaded(batch, &a, &a, &a, 1u, 2u, 3u);
    EXPECT_EQ(batch->count, 3u);
    EXPECT_EQ(QKMeshGroups(m)->count, 9u);
    // The dropped add must not touch the tables either: its colours would have been numbers 9 to
    // 11 of a table of nine, and the last valid one still holds the third triangle's value.
    EXPECT_EQ(c[8], 0xff000032u);
}

TEST_F(TriangleBatchTest, CapacitiesPastSixteenBitVertexNumbersAreRefused)
{
    // 21846 triangles need 65538 vertices, numbered up to 65537, which 16 bits cannot hold. 21845
    // need 65535, and their highest number, 65534, fits.
    EXPECT_EQ(TriangleBatchCreate(21846, nullptr, 0), nullptr);
    EXPECT_EQ(TriangleBatchCreate(0, nullptr, 0), nullptr);
    batch = TriangleBatchCreate(21845, nullptr, 1);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(QKMeshVertex(TriangleBatchMesh(batch), 65534)->position, 65534u);
}

}  // namespace
