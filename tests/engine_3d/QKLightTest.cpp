// Light selection for an object: distance attenuation and the far-distance
// conversion, switched-off lights, the primary-light selection flag,
// occlusion samples against a scripted collision sweep, the 64-entry limits
// of the lists and the set, lights leaving the light octree when destroyed,
// and per-vertex shading of a directional light.
#include "engine/QK3D/QKLight.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QKCollide.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"

#include "tests/engine_3d/FrameAt.h"

#include "tests/engine_3d/ScriptedSight.h"

#include <gtest/gtest.h>

#include <vector>

namespace {


// Checks which lights a selection picks for one object and with what strength, kind and direction.
// Each test places lights on frames around an object at the origin, calls Select, and then reads
// the result from the global set gQKLightSet and its count gQKLightCount. Memory, octree, frames
// and lights are started in that order and shut down in reverse. Collision sweeps are scripted, so
// a test decides how many occlusion samples are blocked. The selection settings are globals, so
// they are put back to known values before each test.
class LightTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        QKOctreeInit();
        QKFrameInit(256);
        QKLightInit(100);
        gQKLightingMode = 0;
        gQKLightFarDistance = 0.0f;
        gQKLightSelectMode = 0;
        gQKLightWantBrightness = 0;
        gQKLightMask = 0xffffffffu;
        gQKModulateScale = 0;
        // No sweep is blocked at the start, and taking the count here discards whatever an earlier
        // test left in it.
        BlockNextSweeps(0);
        TakeSweepCount();
        object = At(0.0f, 0.0f, 0.0f);
        bound = {};
        bound.flags = QK_BOUND_SPHERE | QK_BOUND_CENTRED;
        bound.radius = 1000.0f;
    }
    void TearDown() override
    {
        // These two settings outlive the fixture, so they are cleared for whatever runs next in
        // the same process.
        gQKLightingMode = 0;
        gQKLightFarDistance = 0.0f;
        RestoreCollisionSight();
        QKLightShutdown();
        QKFrameShutdown();
        QKOctreeShutdown();
        QKMemoryShutdown();
    }

    static FrameNode *At(float x, float y, float z) { return FrameAt(x, y, z); }
    void Select(uint32_t flags) { QKLightSelectForObject(&bound, object, flags); }
    // Null means the light is not in the current set. The pointer leads into the global set, so it
    // describes the latest selection only.
    static const LightSetEntry *EntryOf(const Light *light)
    {
        for (uint32_t i = 0; i < gQKLightCount; i++)
            if (gQKLightSet[i].light == light) return &gQKLightSet[i];
        return nullptr;
    }

    FrameNode *object = nullptr;
    Bound bound = {};
};

TEST_F(LightTest, PointLightBeyondTheFarDistanceBecomesDirectionalAndFallsOff)
{
    Light *light = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(30000.0f, 0.0f, 0.0f));
    ASSERT_NE(light, nullptr);
    // The light is 30000 away. A far distance of 20000 or 29999 is exceeded, so the entry turns
    // directional (kind 0); 40000 is not, so it stays a point light (kind 1). The strength is 0.5
    // for all three, so it does not depend on how large the far distance is. Zero switches off
    // both the conversion and the falloff.
    struct Case {
        float far;
        float intensity;
        uint32_t kind;
    } cases[] = {{20000.0f, 0.5f, 0}, {29999.0f, 0.5f, 0}, {0.0f, 1.0f, 1}, {40000.0f, 0.5f, 1}};
    for (const Case &c : cases) {
        gQKLightFarDistance = c.far;
        Select(0x1);
        ASSERT_EQ(gQKLightCount, 1u) << c.far;
        const LightSetEntry &e = gQKLightSet[0];
        EXPECT_EQ(e.light, light);
        EXPECT_NEAR(e.intensity, c.intensity, 1e-6f) << c.far;
        EXPECT_EQ(e.kind, c.kind) << c.far;
        if (c.kind == 0) {
            // From the light towards the object.
            EXPECT_NEAR(e.direction.x, -1.0f, 1e-6f);
            // The third row of the entry's matrix carries the same direction as the direction
            // field: from x = 30000 back to the origin is -x.
            EXPECT_NEAR(e.matrix.m[2][0], -1.0f, 1e-6f);
        }
    }
    // Beyond the range bound the light does not reach the object at all.
    light->frame->local.m[3][0] = 60000.0f;
    // The new position was written straight into the local matrix, so the frame has to be told.
    // The far distance is 0 again, a setting under which the light at 30000 was still selected, so
    // here the range alone drops it.
    QKFrameInvalidate(light->frame);
    gQKLightFarDistance = 0.0f;
    Select(0x1);
    EXPECT_EQ(gQKLightCount, 0u);
}

TEST_F(LightTest, SwitchedOffLightsNeverEnterAndLoseTheirIntensity)
{
    Light *on = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(1000.0f, 0.0f, 0.0f));
    Light *off = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(2000.0f, 0.0f, 0.0f));
    Light *offSun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0.0f, 0.0f, 0.0f));
    // Setting flags replaces the old ones, so leaving out QK_LIGHT_ON switches the light off.
    QKLightSetFlags(off, QK_LIGHT_ACTIVE);
    QKLightSetFlags(offSun, QK_LIGHT_DIRECTIONAL_CLASS);
    // A stale strength is planted so that the zeros checked below must have been written by the
    // selection itself.
    off->intensity = offSun->intensity = 0.75f;
    Select(0xff);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].light, on);
    EXPECT_EQ(off->intensity, 0.0f);
    EXPECT_EQ(offSun->intensity, 0.0f);
    EXPECT_FALSE(QKLightInSet(off));
}

TEST_F(LightTest, NewLightsHaveNoIntensityUntilSelected)
{
    Light *fixed = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(1000.0f, 0.0f, 0.0f));
    EXPECT_EQ(fixed->intensity, 0.0f);
    // For a fixed light the selection does not compute a strength. It is still the 0 of a new
    // light, so the light is dropped.
    QKLightSetFlags(fixed, 9u | QK_LIGHT_FIXED);
    Select(0x1);
    EXPECT_EQ(gQKLightCount, 0u);
    // Mode 4 does not compute one either, even with the fixed flag gone. Back in mode 0 the same
    // light gets 1.0 and enters the set.
    gQKLightingMode = 4;
    QKLightSetFlags(fixed, 9u);
    Select(0x1);
    EXPECT_EQ(gQKLightCount, 0u);
    gQKLightingMode = 0;
    Select(0x1);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(fixed->intensity, 1.0f);
}

TEST_F(LightTest, SelectionFlagsChooseTheNonPositionalLights)
{
    Light *primary = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0));
    QKLightSetFlags(primary, 13u | QK_LIGHT_PRIMARY);
    Light *sun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0));
    Light *sky = QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, At(0, 0, 0));
    // This light stays out of every row below, because none of them carries 0x1, the bit that
    // brings in positional lights.
    QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(500.0f, 0, 0));
    EXPECT_EQ(QKLightGetPrimary(), primary);
    EXPECT_EQ(QKLightGetMain(), sky);
    // Of the flags, 0x20 asks for the primary light, 0x4 for other directional lights and 0x40 for
    // ambient ones. The set order is fixed: ambient, directional, primary.
    struct Case {
        uint32_t flags;
        std::vector<const Light *> lights;  // in set order
    } cases[] = {
        {0x20, {primary}},
        {0x44, {sky, sun}},
        {0x64, {sky, sun, primary}},
    };
    for (const Case &c : cases) {
        Select(c.flags);
        ASSERT_EQ(gQKLightCount, c.lights.size()) << c.flags;
        for (uint32_t i = 0; i < gQKLightCount; i++) EXPECT_EQ(gQKLightSet[i].light, c.lights[i]) << c.flags;
    }
    // The ambient entry keeps full strength; the sun shines along its z axis.
    Select(0x44);
    EXPECT_EQ(gQKLightSet[0].kind, QK_LIGHT_AMBIENT);
    EXPECT_EQ(gQKLightSet[0].intensity, 1.0f);
    EXPECT_EQ(gQKLightSet[1].direction.z, 1.0f);
}

TEST_F(LightTest, OcclusionSamplesScaleOrDropTheLight)
{
    Light *light = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(5000.0f, 0.0f, 0.0f));
    // Mode 1 takes nine samples worth a ninth each: with 3 blocked, 6 x 0.111 leaves about 0.667.
    // Mode 2 takes a single sample, so the light is kept whole or dropped. A strength of 0 keeps
    // the light out of the set.
    struct Case {
        uint32_t mode, blocked, sweeps;
        float intensity;  // 0: dropped
    } cases[] = {
        {1, 9, 9, 0.0f},
        {1, 3, 9, 6.0f * 0.11111111f},
        {1, 0, 9, 9.0f * 0.11111111f},
        {2, 1, 1, 0.0f},
        {2, 0, 1, 1.0f},
    };
    for (const Case &c : cases) {
        gQKLightingMode = c.mode;
        // Cleared for each row, so the 5 expected afterwards must come from this selection.
        gQKCollideFlags = 0;
        BlockNextSweeps(c.blocked);
        Select(0x1);
        EXPECT_EQ(TakeSweepCount(), c.sweeps) << c.mode << " " << c.blocked;
        EXPECT_EQ(gQKCollideFlags, 5u);
        EXPECT_NEAR(light->intensity, c.intensity, 1e-6f);
        if (c.intensity == 0.0f) {
            EXPECT_EQ(gQKLightCount, 0u) << c.mode << " " << c.blocked;
        } else {
            ASSERT_EQ(gQKLightCount, 1u);
            EXPECT_NEAR(gQKLightSet[0].intensity, c.intensity, 1e-6f);
        }
    }
    // A light whose intensity the game fixes is not tested.
    QKLightSetFlags(light, 9u | QK_LIGHT_FIXED);
    light->intensity = 0.25f;
    gQKLightingMode = 1;
    Select(0x1);
    EXPECT_EQ(TakeSweepCount(), 0u);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].intensity, 0.25f);
}

TEST_F(LightTest, ListsAndTheSetHoldSixtyFourLights)
{
    std::vector<Light *> lights;
    for (int i = 0; i < 65; i++) lights.push_back(QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(100.0f * i, 0, 0)));
    // The 65th positional light is refused by the full active list.
    Select(0x1);
    ASSERT_EQ(gQKLightCount, 64u);
    EXPECT_EQ(EntryOf(lights[64]), nullptr);
    // Setting flag 1 again links no light twice.
    QKLightSetFlags(lights[3], 9u);
    Select(0x1);
    EXPECT_EQ(gQKLightCount, 64u);
    EXPECT_NE(EntryOf(lights[0]), nullptr);
    // With one more candidate the set still stops at 64: the first of the
    // active list, processed last, is left out.
    QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0));
    // Flags 0x5 ask for directional and positional lights: 1 + 64 = 65 candidates for 64 places.
    Select(0x5);
    EXPECT_EQ(gQKLightCount, 64u);
    EXPECT_EQ(EntryOf(lights[0]), nullptr);
    EXPECT_NE(EntryOf(lights[1]), nullptr);
}

TEST_F(LightTest, DestroyedLightsLeaveTheLightOctree)
{
    Bound world = {};
    world.flags = QK_BOUND_SPHERE | QK_BOUND_BOX;
    // The sphere has to enclose the box: its corner lies at sqrt(3) x 1.0e6, about 1.73e6, within
    // the radius of 1.8e6.
    world.halfExtents = {1.0e6f, 1.0e6f, 1.0e6f, 0.0f};
    world.radius = 1.8e6f;
    Light *a = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(2000.0f, 0, 0));
    Light *b = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(-2000.0f, 0, 0));
    QKLightSetFlags(a, QK_LIGHT_ON | QK_LIGHT_INDEXED);
    QKLightSetFlags(b, QK_LIGHT_ON | QK_LIGHT_INDEXED);
    // The first round selects the indexed lights with no octree built and the second through the
    // octree; both must find the same two.
    for (int withOctree = 0; withOctree < 2; withOctree++) {
        if (withOctree) QKLightBuildOctree(&world);
        ASSERT_EQ(QKLightOctree() != nullptr, withOctree == 1);
        Select(0x2);
        EXPECT_EQ(gQKLightCount, 2u);
    }
    QKLightDestroy(a);
    Select(0x2);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].light, b);
    // A light taking the freed record is not indexed until it asks to be.
    Light *c = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, At(2000.0f, 0, 0));
    // The new light gets the same address as the destroyed one, so an octree entry left behind for
    // a would bring c into the set below.
    EXPECT_EQ(c, a);
    QKLightSetFlags(c, QK_LIGHT_ON);
    Select(0x2);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].light, b);
    QKLightFreeOctree();
}

TEST_F(LightTest, ShadedVerticesFaceTheDirectionalLight)
{
    FrameNode *frame = At(0, 0, 0);
    QKVector down = {0.0f, -1.0f, 0.0f, 0.0f};
    QKFrameSetDirection(frame, &down);
    Light *sun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xff804020u, frame);
    (void)sun;
    Select(0x4);
    ASSERT_EQ(gQKLightCount, 1u);
    // The strength is the normal's cosine with the direction back to the light, cut off at 0. For
    // the tilted normal it is 0.6: 128 x 0.6 = 76.8 gives 77, 64 x 0.6 = 38.4 gives 38 and 32 x
    // 0.6 = 19.2 gives 19.
    struct Case {
        QKVector normal;
        int16_t red, green, blue;
    } cases[] = {
        {{0.0f, 1.0f, 0.0f, 0.0f}, 0x80, 0x40, 0x20},
        {{0.0f, 0.6f, 0.8f, 0.0f}, 77, 38, 19},
        {{0.0f, -1.0f, 0.0f, 0.0f}, 0, 0, 0},
        {{1.0f, 0.0f, 0.0f, 0.0f}, 0, 0, 0},
    };
    const QKVector point = {0.0f, 0.0f, 0.0f, 1.0f};
    for (const Case &c : cases) {
        // Starting from 9 shows that the routine overwrites the record: added light would leave 9
        // where 0 is expected.
        ColourRecord acc = {9, 9, 9, 9};
        gQKLightRoutines.shadeVertex(&point, &c.normal, &acc);
        EXPECT_EQ(acc.red, c.red);
        EXPECT_EQ(acc.green, c.green);
        EXPECT_EQ(acc.blue, c.blue);
    }
}

}  // namespace
