/*
 * Checks that sweeps sample a polygon's texture where they cross it and pass through when the
 * alpha there is 128 or less. A fake texture device answers each sample with one alpha and logs
 * the coordinates. The test loads a texture set through that device, fills one record before and
 * one after turning the alpha switch on, and sweeps the same segment against each by way of the
 * preset list.
 */
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamics.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/engine_2d/TexSetFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A device whose textures all have one alpha everywhere, remembering where
// they were sampled.
uint32_t sAlpha;
std::vector<std::pair<float, float>> sSamples;

int Create(TextureEntry *, const uint8_t *, uint32_t, TextureInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->resident = 1;
    return 1;
}
void Free(TextureEntry *) {}
void Info(TextureEntry *, TextureInfo *) {}
uint32_t Sample(TextureEntry *, float u, float v)
{
    sSamples.push_back({u, v});
    // Alpha goes in the top byte over white, so an sAlpha of 128 gives 0x80ffffff.
    return sAlpha << 24 | 0x00ffffffu;
}
const QKTexFileTextureRoutines kDevice = {Create, Free, Info, nullptr, nullptr, nullptr, Sample, nullptr, nullptr};

class QKCollideAlphaTest : public TexSetRoot {
protected:
    void SetUp() override
    {
        TexSetRoot::SetUp();
        QKTexFileSetTextureRoutines(&kDevice);
        QKCollideReset();
        sSamples.clear();
    }
    void TearDown() override
    {
        // The preset list points at arrays local to the test, so it must be dropped here.
        gQKCollideAlphaTest = 0;
        gQKCollidePresetList = nullptr;
        gQKCollidePresetCount = 0;
        QKCollideCacheInit();
        QKTexFileSetTextureRoutines(nullptr);
        TexSetRoot::TearDown();
    }
};

TEST_F(QKCollideAlphaTest, AlphaOf128OrLessIsAHole)
{
    WriteSet("Standard", Flats(2));
    int32_t set = QKTexFileOpen("Standard");
    ASSERT_GE(set, 0);
    TextureInfo info;
    QKTexFileUseTexture(set, 1, &info);
    // The bound of 100 makes a load that never finishes fail the residency check below instead of
    // hanging.
    for (int i = 0; i < 100 && QKTexFileBusy(); i++) QKTexFileUpdate();
    QKTexFileUpdate();
    QKTexFileGetInfo(set, 1, &info);
    ASSERT_EQ(info.resident, 1u);

    // Texture coordinates (0,0), (1,0), (0,1) at the corners; the point
    // (0, 0, 0) lies a quarter of the way along both edges from the first.
    CollideTestModel model;
    // Surface and library together name the texture to sample: entry 1 of the set just opened.
    model.surface = 1;
    model.library = uint8_t(set);
    uint32_t id = model.Add({-10000, 0, -10000, 1}, {30000, 0, -10000, 1}, {-10000, 0, 30000, 1});
    CollisionCacheRecord *plain = model.Polygon(id);
    // The switch takes effect when a record is filled, so the record made above stays untested
    // even though the sweeps run with it on.
    gQKCollideAlphaTest = 1;
    uint32_t id2 = model.Add({-10000, 0, -10000, 1}, {30000, 0, -10000, 1}, {-10000, 0, 30000, 1});
    CollisionCacheRecord *tested = model.Polygon(id2);
    ASSERT_EQ(tested->flags & QKPOLYGON_ALPHA_TEST, QKPOLYGON_ALPHA_TEST);

    QKIVector start = {0, 500, 0, 0}, end = {0, -500, 0, 0};
    const uint32_t plainList[2] = {QKCOLLIDE_TAG_WORLD, QKCollidePolygonWord(plain)};
    const uint32_t testedList[2] = {QKCOLLIDE_TAG_WORLD, QKCollidePolygonWord(tested)};
    struct Case {
        const uint32_t *list;
        uint32_t alpha;
        bool hit;
    } cases[] = {
        {testedList, 128, false}, {testedList, 129, true}, {testedList, 0, false},
        {testedList, 255, true},  {plainList, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << (c.list == plainList ? ", not tested" : ""));
        sAlpha = c.alpha;
        sSamples.clear();
        gQKCollidePresetList = c.list;
        gQKCollidePresetCount = 2;
        BodyContact hit{};
        EXPECT_EQ(QKCollideSweepPoint(&start, &end) != nullptr, c.hit);
        EXPECT_EQ(QKCollideSweepBox(&start, &end, &hit) != nullptr, c.hit);
        if (c.list == plainList) {
            EXPECT_TRUE(sSamples.empty());
            continue;
        }
        // One sample from each of the two sweeps, taken even when the alpha turns out to be a
        // hole.
        ASSERT_EQ(sSamples.size(), 2u);
        // The outline is inflated past the corners, so the coordinates are
        // close to, not exactly, those of the face.
        EXPECT_NEAR(sSamples[0].first, 0.25f, 0.05f);
        EXPECT_NEAR(sSamples[0].second, 0.25f, 0.05f);
    }
    QKTexFileReleaseTexture(set, 1);
    QKTexFileClose(set);
}

}  // namespace
