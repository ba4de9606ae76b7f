// Glow sprites and spark streaks on the recording device, the camera at the
// origin looking along +z: the glow's depth limit and placement, its core
// and streak, the spark colour by brightness and stretch, and the streak's
// near cut, its one-pixel sprite and nothing for a streak wholly behind.
#include "game/view/Glow.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QKFrame.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/TexturesResident.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<Sprite> sSprites;
void Keep(const Sprite *s) { sSprites.push_back(*s); }

class GlowTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        savedStandard = gStandardLibrary, savedGlobTex = gGlobTexLibrary;
        gStandardLibrary = QKTexFileOpen("Standard");
        gGlobTexLibrary = QKTexFileOpen("GlobTex");
        ASSERT_GE(gStandardLibrary, 0);
        ASSERT_GE(gGlobTexLibrary, 0);
        TextureInfo info;
        QKTexFileUseTexture(gGlobTexLibrary, 6, &info);
        ASSERT_TRUE(WaitTexturesResident({{gGlobTexLibrary, 6}}));
        const QKMatrix identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        QKFrameSetCameraMatrix(&identity);
        savedPrevious = gCameraPreviousInverse;
        gCameraPreviousInverse = identity;
        savedNear = gCameraNearDistance, savedDetail = gViewDetailScale;
        gCameraNearDistance = 1000.0f;
        gViewDetailScale = 1500000.0f;
        sorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
        QKDepthSortSelect(sorter);
        sSprites.clear();
        gFxSpriteRoutine = Keep;
        QKEngineFrameBegin();
    }
    void TearDown() override
    {
        if (up) QKEngineFrameEndNoPresent();
        gFxSpriteRoutine = QK2DDrawSprite;
        QKDepthSortSelect(nullptr);
        if (sorter) QKDepthSortFree(sorter);
        if (gGlobTexLibrary >= 0) QKTexFileReleaseTexture(gGlobTexLibrary, 6);
        gStandardLibrary = savedStandard, gGlobTexLibrary = savedGlobTex;
        gCameraPreviousInverse = savedPrevious;
        gCameraNearDistance = savedNear, gViewDetailScale = savedDetail;
        StartedEngine::TearDown();
    }
    // 2D items pushed into the depth buckets.
    uint32_t Items() const
    {
        uint32_t n = 0;
        for (int32_t i = 0; i < 1024; i++)
            for (RenderItem *item = QKDepthSortBuckets(sorter)[i]; item; item = item->next) n++;
        return n;
    }
    DepthSorter *sorter = nullptr;
    int32_t savedStandard = -1, savedGlobTex = -1;
    QKMatrix savedPrevious{};
    float savedNear = 0.0f, savedDetail = 0.0f;
};

TEST_F(GlowTest, AGlowIsDrawn5000InFrontOfItsLightButNeverNearer1000)
{
    const struct {
        float z;
        uint32_t sprites;
        float depth;
    } cases[] = {{999.0f, 0, 0.0f}, {1000.0f, 1, 1000.0f}, {3000.0f, 1, 1000.0f}, {20000.0f, 1, 15000.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.z);
        sSprites.clear();
        const QKVector at = {0.0f, 0.0f, c.z, 1.0f};
        GlowSpriteDraw(0x00ff8040u, &at, 30.0f, 0);
        ASSERT_EQ(sSprites.size(), c.sprites);
        if (!c.sprites) continue;
        const Sprite &s = sSprites[0];
        EXPECT_EQ(s.depth, c.depth);
        EXPECT_EQ(s.flags, 0x6Bu);
        EXPECT_EQ(s.textureId, 1u);
        EXPECT_EQ(s.blendMode, 3u);
        EXPECT_EQ(s.colour, 0xff7f4020u) << "half the colour, opaque";
        EXPECT_EQ(s.scaleX, 30.0f);
        EXPECT_EQ(s.list, QKDepthSortBucketFor(c.z - 5000.0f));
    }
}

TEST_F(GlowTest, TheCoreIsGreyAndTheStreakBluer)
{
    const QKVector at = {0.0f, 0.0f, 50000.0f, 1.0f};
    GlowSpriteDraw(0x00f060c0u, &at, 40.0f, 3);
    ASSERT_EQ(sSprites.size(), 3u);
    EXPECT_EQ(sSprites[1].colour, 0xff787878u) << "half the largest channel";
    EXPECT_EQ(sSprites[1].scaleX, 10.0f);
    EXPECT_EQ(sSprites[2].textureId, 2u);
    EXPECT_EQ(sSprites[2].colour, 0xff7830ffu) << "blue doubled, at most 255";
    EXPECT_EQ(sSprites[2].scaleX, 80.0f);
    EXPECT_EQ(sSprites[2].scaleY, 10.0f);
}

TEST_F(GlowTest, SparkColourByBrightnessAndStretch)
{
    const struct {
        float stretch, brightness;
        uint32_t colour;
    } cases[] = {
        {1.0f, 0.2f, 0xfffe7713u},  // full orange, scaled by 255/256
        {2.0f, 0.2f, 0xfffe7713u},  // not dimmed up to a stretch of 2
        {4.0f, 0.2f, 0xff7e3b09u},  // k = 127
        {1.0f, 0.1f, 0xff7e3b09u},  // half the brightness
        {1.0f, 1.0f, 0xfffefe63u},  // channels clamped first
        {8.0f, 0.2f, 0xff3e1d04u},  // k = 63
    };
    for (const auto &c : cases)
        EXPECT_EQ(FxSparkColour(c.stretch, c.brightness), c.colour) << c.stretch << " " << c.brightness;
}

TEST_F(GlowTest, StreaksAreCutAtTheNearDistanceAndOnePixelIsASprite)
{
    // On one pixel: one sprite at A, the whole texture.
    const QKVector a = {0.0f, 0.0f, 50000.0f, 1.0f}, b = {1.0f, 0.0f, 50000.0f, 1.0f};
    FxSparkDraw(&a, &b, 0.2f);
    ASSERT_EQ(sSprites.size(), 1u);
    EXPECT_EQ(sSprites[0].flags, 0x6Bu);
    EXPECT_EQ(sSprites[0].textureId, 6u);
    EXPECT_EQ(sSprites[0].depth, 50000.0f);
    EXPECT_EQ(Items(), 0u);
    // Wholly behind the near distance: nothing.
    sSprites.clear();
    const QKVector behindA = {-500.0f, 0.0f, 500.0f, 1.0f}, behindB = {500.0f, 0.0f, -2000.0f, 1.0f};
    FxSparkDraw(&behindA, &behindB, 0.2f);
    EXPECT_TRUE(sSprites.empty());
    EXPECT_EQ(Items(), 0u);
    // From behind the camera to in front: one capsule starting at the near
    // distance.
    const QKVector from = {-100.0f, 0.0f, -1000.0f, 1.0f}, to = {300.0f, 0.0f, 100000.0f, 1.0f};
    FxSparkDraw(&from, &to, 0.2f);
    EXPECT_TRUE(sSprites.empty());
    ASSERT_EQ(Items(), 1u);
    RenderItem *item = QKDepthSortBucketFor(1000.0f)[0];
    ASSERT_NE(item, nullptr) << "in the bucket of the cut point's depth";
    const Item2D *streak = reinterpret_cast<const Item2D *>(item);
    EXPECT_EQ(streak->textureId, 6u);
    EXPECT_EQ(streak->blendMode, 3u);
    EXPECT_GE(streak->vertexCount, 8u);
}

// The effects hold "GlobTex" 6 and 8 (sprites) and 12 (streaks) from their
// init to their shut-down, one reference each.
TEST_F(GlowTest, TheEffectsHoldTheirTexturesFromInitToShutDown)
{
    const auto refs = [](int32_t id) { return QKTexFileGetEntry(gGlobTexLibrary, id)->references; };
    const uint16_t before[3] = {refs(6), refs(8), refs(12)};
    FxSpritesInit();
    FxStreaksInit();
    EXPECT_EQ(refs(6), before[0] + 1);
    EXPECT_EQ(refs(8), before[1] + 1);
    EXPECT_EQ(refs(12), before[2] + 1);
    FxStreaksShutdown();
    EXPECT_EQ(refs(12), before[2]);
    EXPECT_EQ(refs(8), before[1] + 1);
    FxSpritesShutdown();
    EXPECT_EQ(refs(6), before[0]);
    EXPECT_EQ(refs(8), before[1]);
}

}  // namespace
