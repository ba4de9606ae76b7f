// BigText: the fade, hold and growth over its time, its end, and what its
// bitmap kind draws at sample points.
#include "engine/QK3D/QKFont.h"
#include "engine/QKGameObject.h"
#include "game/view/BigText.h"
#include "tests/game/HudFixture.h"

#include <cstring>

namespace {

// Checks text that fades in, holds, fades out and may grow while it is shown. The fade and scale
// functions are tested first on bare numbers; a fixture then creates real objects, draws them
// through the class's draw entry and compares the caught HUD calls. Elapsed time counts from the
// value gQKCurrentTime has at creation, so the object tests set it first. Drawing is also handed
// its time, while update reads the global and decides whether the object ends.
struct FadeCase {
    const char *name;
    uint32_t elapsed;
    float hold, total;
    float alpha;
};

TEST(BigTextFade, AlphaOverTheHoldAndTheFade)
{
    // Alpha climbs over the first 100 ms, stays 1 up to the hold, then falls to 0 at the total: at
    // 2500 it is (3000 - 2500) / (3000 - 2000) = 0.5. A hold of 0 skips the fade-in; a hold equal
    // to the total leaves no fade-out, so alpha steps from 1 to 0.
    const FadeCase cases[] = {
        {"start", 0, 2000, 3000, 0.0f},
        {"half way into the fade-in", 50, 2000, 3000, 0.5f},
        {"full at 100 ms", 100, 2000, 3000, 1.0f},
        {"held", 1999, 2000, 3000, 1.0f},
        {"half at 2500", 2500, 2000, 3000, 0.5f},
        {"gone at 3000", 3000, 2000, 3000, 0.0f},
        {"past the end", 9000, 2000, 3000, 0.0f},
        {"total 0 is full", 50000, 2000, 0, 1.0f},
        {"hold 0 starts full", 0, 0, 1000, 1.0f},
        {"hold 0 fades over the total", 250, 0, 1000, 0.75f},
        {"hold equal to total: held", 999, 1000, 1000, 1.0f},
        {"hold equal to total: gone at its end", 1000, 1000, 1000, 0.0f},
    };
    for (const FadeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(BigTextAlpha(BigTextGetFractions(c.elapsed, c.hold, c.total)), c.alpha);
    }
    // A total of 0 gives no span to divide by, so the time fraction stays 0 however late it is.
    EXPECT_FLOAT_EQ(BigTextGetFractions(50000, 2000, 0).time, 0.0f);
}

TEST(BigTextFade, GrowthOverTheTotalTime)
{
    EXPECT_FLOAT_EQ(BigTextScale(BIGTEXT_GROW_MORE, 0.0f), 6.0f);
    EXPECT_FLOAT_EQ(BigTextScale(BIGTEXT_GROW_MORE, 0.5f), 8.0f);
    // With both growth flags set the larger growth wins: 6 + 4 x 1.0 = 10.
    EXPECT_FLOAT_EQ(BigTextScale(BIGTEXT_GROW_MORE | BIGTEXT_GROW, 1.0f), 10.0f);
    EXPECT_FLOAT_EQ(BigTextScale(BIGTEXT_GROW, 0.5f), 4.5f);
    EXPECT_FLOAT_EQ(BigTextScale(0, 0.7f), 5.0f);
}

class BigTextObject : public HudFixture {
protected:
    void SetUp() override
    {
        HudFixture::SetUp();
        QKGameObjectInit();
        std::memset(&mWorld, 0, sizeof mWorld);
        QKGameObjectResetWorld(&mWorld);
        QKGameObjectSelectWorld(&mWorld);
        QKGameObjectClassRegister(&gBigTextClass);
        sScale.clear();
        gHudDrawHook = [](const HudDrawCall &c) {
            Catch(c);
            // Read inside the hook, because the draw puts the scale back to 1 before it returns.
            sScale.push_back(gQKFontStyle.scale);
        };
    }
    void TearDown() override
    {
        // Objects go first, while their class is still registered and the object system is up.
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gBigTextClass);
        QKGameObjectShutdown();
        QKFontSetStyle(0, 2, 1.0f, 0);
        HudFixture::TearDown();
    }
    // Draws the object at now; the text drawn (none: empty calls).
    void DrawAt(QKGameObject *o, uint32_t now)
    {
        gQKCurrentTime = now;
        Calls().clear();
        sScale.clear();
        gBigTextClass.draw(o, now);
    }
    // Static, so that the hook, which captures nothing, can reach it.
    static inline std::vector<float> sScale;
    QKWorld mWorld;
};

TEST_F(BigTextObject, BitmapTextFadesGrowsAndEndsItself)
{
    gQKCurrentTime = 10000;
    const BigTextRecord r = {BIGTEXT_VISIBLE | BIGTEXT_GROW_MORE, "GO", nullptr, 2000, 3000, 0xC8FF8000u, 0, 0, 0};
    QKGameObject *o = BigTextCreate(&r);
    ASSERT_NE(o, nullptr);
    // Copied now, since o may no longer be valid once update has ended the object.
    const QKObjectHandle handle = o->handle;

    // Elapsed 2500 of 3000 gives a scale of 6 + 4 x 5/6 = 9.33, and half of the record's alpha
    // 0xC8 is 0x64. At elapsed 0 the text is still drawn, with alpha 0.
    const struct {
        uint32_t at;
        uint32_t alpha;
        float scale;
    } samples[] = {{10000, 0x00, 6.0f}, {10100, 0xC8, 6.0f + 0.4f / 3.0f}, {11500, 0xC8, 8.0f}, {12500, 0x64, 6.0f + 10.0f / 3.0f}};
    for (const auto &s : samples) {
        SCOPED_TRACE(s.at);
        DrawAt(o, s.at);
        ASSERT_EQ(Of(HudDrawCall::TEXT).size(), 1u);
        const HudDrawCall t = Of(HudDrawCall::TEXT)[0];
        EXPECT_EQ(t.text, "GO");
        EXPECT_EQ(t.colour, s.alpha << 24 | 0xFF8000u);
        EXPECT_EQ(t.x, 320.0f);
        EXPECT_EQ(t.y, 240.0f);
        EXPECT_EQ(t.font, 1);
        EXPECT_EQ(t.flags, QKFONT_ALIGN_CENTRE | QKFONT_ALIGN_MIDDLE);
        EXPECT_NEAR(sScale[0], s.scale, 1e-4f);
        EXPECT_FLOAT_EQ(gQKFontStyle.scale, 1.0f);  // put back
    }

    gQKCurrentTime = 12999;
    gBigTextClass.update(o);
    EXPECT_EQ(QKGameObjectGetRecord(handle & 0xffffu)->handle, handle);
    gQKCurrentTime = 13000;
    gBigTextClass.update(o);
    QKGameObject *after = QKGameObjectGetRecord(handle & 0xffffu);
    // The low 16 bits of the handle pick a slot, which may now be empty, reused under another
    // handle or without a class; each counts as ended.
    EXPECT_TRUE(!after || after->handle != handle || !after->objectClass);
}

TEST_F(BigTextObject, WithoutTheVisibleFlagOrATotalTime)
{
    gQKCurrentTime = 500;
    const BigTextRecord hidden = {0, "NO", nullptr, 100, 200, 0xFFFFFFFFu, 0, 0, 0};
    // At 50 ms visible text would be half faded in, so the missing flag is what keeps the list
    // empty.
    DrawAt(BigTextCreate(&hidden), 550);
    EXPECT_TRUE(Calls().empty());

    const BigTextRecord forever = {BIGTEXT_VISIBLE, "ON", nullptr, 100, 0, 0xFFFFFFFFu, 0, 0, 0};
    QKGameObject *o = BigTextCreate(&forever);
    const QKObjectHandle handle = o->handle;
    gQKCurrentTime = 900000;
    gBigTextClass.update(o);
    EXPECT_EQ(QKGameObjectGetRecord(handle & 0xffffu)->handle, handle);
    DrawAt(o, 900000);
    ASSERT_EQ(Of(HudDrawCall::TEXT).size(), 1u);
    EXPECT_EQ(Of(HudDrawCall::TEXT)[0].colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(sScale[0], 5.0f);
}

}  // namespace
