// The per-part view set-up over a known engine clip record, and the view box
// of the corner rays.
#include "game/track/Scenery.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKFrame.h"
#include "game/view/Camera.h"

#include <gtest/gtest.h>

namespace {

// Checks how a near and a far factor become clip planes, skip masks and a clip range, and what box
// encloses the view between them. The fixture fills the engine's clip record with values that can
// be told apart, so a test can see which slots SceneryUpdateView changed in its own copy and that
// the engine's record was left alone. The box test works on the camera globals instead and needs
// no fixture.
class SceneryView : public testing::Test {
protected:
    void SetUp() override
    {
        savedSet = gQKClipPlanes;
        savedScale = gViewClipScale;
        gViewClipScale = 1500000.0f;
        // Six planes with marked distances, far plane (0, 0, -1, -7).
        for (int i = 0; i < QK_CLIP_PLANE_MAX; i++)
            gQKClipPlanes.planes[i] = QKClipPlane{0.5f, 0.5f, 0.5f, float(100 + i), 0.25f, 0.25f, 0.25f, 1.0f};
        // Overwrites the marker the loop has just put in this slot, so it must come after it. The
        // tests read the slot as planes[5] and know it by the -7.
        gQKClipPlanes.planes[QK_CLIP_PLANE_FAR] = QKClipPlane{0.0f, 0.0f, -1.0f, -7.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        gQKClipPlanes.count = 6;
        gQKClipPlanes.skipMask = 0;
        gQKClipPlanes.opaqueSkipMask = 0x01;
        gQKClipPlanes.sortedSkipMask = 0xe0;
        gQKCurrentClipPlanes = &gQKClipPlanes;
    }
    void TearDown() override
    {
        gQKClipPlanes = savedSet;
        // SceneryUpdateView leaves this pointer on the scenery's own set, so it is turned back to
        // the engine's.
        gQKCurrentClipPlanes = &gQKClipPlanes;
        gViewClipScale = savedScale;
        QK3DSetClipRange(0.0f, 0.0f);
    }
    ClipPlaneSet savedSet;
    float savedScale = 0.0f;
};

// One row of the table: the two factors handed in, then what the installed set and the clip range
// must hold.
struct ViewCase {
    float n, f;
    int32_t count;
    float plane5d;        // the far slot (or the near plane put in its place)
    uint32_t opaque, sorted;
    float clipFar;
    int32_t nearSlot;     // -1: no near plane
    float nearD;
};

TEST_F(SceneryView, FactorsSetTheCountTheFarSlotTheMasksAndTheRange)
{
    // Distances are the factor times 1500000, so 1.5 gives 2250000; a far factor of 0 gives 5.0e7
    // and only 5 planes. The near plane takes the first slot after the rest: 5 without a far
    // plane, 6 with one. Each added plane sets its bit in the opaque mask (0x01 + 0x20 + 0x40 =
    // 0x61). In the sorted mask the far plane keeps bit 5 and the near plane clears its own: 0xe0
    // - 0x40 = 0xa0.
    const ViewCase cases[] = {
        {0.0f, 0.0f, 5, -50000000.0f, 0x01, 0xc0, 5.0e7f, -1, 0.0f},
        {1.0f, 0.0f, 6, 1500000.0f, 0x21, 0xc0, 5.0e7f, 5, 1500000.0f},
        {0.0f, 1.5f, 6, -2250000.0f, 0x21, 0xe0, 2250000.0f, -1, 0.0f},
        {-0.5f, 1.0f, 7, -1500000.0f, 0x61, 0xa0, 1500000.0f, 6, -750000.0f},
    };
    for (const ViewCase &c : cases) {
        SetUp();
        SceneryUpdateView(c.n, c.f);
        const ClipPlaneSet *s = gQKCurrentClipPlanes;
        SCOPED_TRACE(testing::Message() << "near " << c.n << " far " << c.f);
        ASSERT_NE(s, &gQKClipPlanes) << "a copy is installed";
        EXPECT_EQ(s, SceneryViewPlanes());
        EXPECT_EQ(s->count, c.count);
        // The far distance is stored negated because the plane's normal points down -z; a near
        // plane in this slot keeps its sign.
        EXPECT_FLOAT_EQ(s->planes[5].d, c.plane5d);
        EXPECT_EQ(s->opaqueSkipMask, c.opaque);
        EXPECT_EQ(s->sortedSkipMask, c.sorted);
        EXPECT_FLOAT_EQ(QK3DClipFar(), c.clipFar);
        if (c.nearSlot >= 0) {
            const QKClipPlane &p = s->planes[c.nearSlot];
            EXPECT_EQ(p.nx, 0.0f);
            EXPECT_EQ(p.ny, 0.0f);
            EXPECT_EQ(p.nz, 1.0f);
            EXPECT_FLOAT_EQ(p.d, c.nearD);
            EXPECT_EQ(p.enabled, 0.0f) << "no guard plane";
            EXPECT_FLOAT_EQ(QK3DClipNear(), c.nearD);
        }
        // The untouched planes are the engine's.
        EXPECT_FLOAT_EQ(s->planes[1].d, 101.0f);
        EXPECT_EQ(s->planes[1].enabled, 1.0f);
        // The engine's own record is left as it was.
        EXPECT_EQ(gQKClipPlanes.count, 6);
        EXPECT_FLOAT_EQ(gQKClipPlanes.planes[5].d, -7.0f);
        EXPECT_EQ(gQKClipPlanes.opaqueSkipMask, 0x01u);
    }
}

TEST_F(SceneryView, ASecondSetUpStartsFromTheEnginesRecordAgain)
{
    // This first call gives 7 planes and the near plane's bit in slot 6. Building the second set
    // on top of it, and not on the engine's record, would leave that bit behind.
    SceneryUpdateView(1.0f, 1.0f);
    SceneryUpdateView(0.0f, 0.0f);
    const ClipPlaneSet *s = gQKCurrentClipPlanes;
    EXPECT_EQ(s->count, 5);
    EXPECT_EQ(s->opaqueSkipMask, 0x01u) << "no bit of the earlier near plane stays";
    EXPECT_EQ(s->sortedSkipMask, 0xc0u);
}

TEST(SceneryViewBox, TheCornerRaysBetweenNearAndFar)
{
    const float savedScale = gViewClipScale;
    const float savedDistance = gQKProjectionDistance;
    Viewport *savedViewport = gCurrentViewport;
    const QKMatrix savedCamera = gQKCameraMatrix;
    Viewport v = {};
    v.fHalfWidth = 320.0f;
    v.fHalfHeight = 240.0f;
    gCurrentViewport = &v;
    gQKProjectionDistance = 320.0f;  // 90 degrees across
    gViewClipScale = 1000.0f;
    // With no rotation the box is the view box moved by the camera's position, 10, 20, 30.
    QKMatrixIdentity(&gQKCameraMatrix);
    gQKCameraMatrix.m[3][0] = 10.0f;
    gQKCameraMatrix.m[3][1] = 20.0f;
    gQKCameraMatrix.m[3][2] = 30.0f;

    QKIBox box;
    SceneryViewBox(&box, 1.0f, 2.0f);
    // From 1000 to 2000 ahead: x spans +-2000, y +-1500 at the far end.
    EXPECT_EQ(box.min.x, 10 - 2000);
    // At 2000 ahead the half width is 2000 x 320 / 320 = 2000 and the half height 2000 x 240 / 320
    // = 1500. The near corners lie inside these, so the far end alone sets x and y.
    EXPECT_EQ(box.max.x, 10 + 2000);
    EXPECT_EQ(box.min.y, 20 - 1500);
    EXPECT_EQ(box.max.y, 20 + 1500);
    EXPECT_EQ(box.min.z, 30 + 1000);
    EXPECT_EQ(box.max.z, 30 + 2000);
    SceneryViewBox(&box, 0.0f, 0.0f);
    EXPECT_EQ(box.min.z, 30) << "a near factor 0 starts at the eye";
    // A far factor of 0 reaches 1e8 here. Floats are 8 apart at that size and the camera adds up
    // to 30, hence the tolerance of 64.
    EXPECT_NEAR(box.max.z, 100000000, 64);
    EXPECT_NEAR(box.max.x, 100000000, 64);

    gViewClipScale = savedScale;
    gQKProjectionDistance = savedDistance;
    // The viewport is a local, so the global must not keep pointing at it.
    gCurrentViewport = savedViewport;
    gQKCameraMatrix = savedCamera;
}

}  // namespace
