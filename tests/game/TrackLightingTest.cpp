// The lighting textures' colour functions (the light term's widths, the
// track and garage sets) and the track's lights made from light blocks: the
// kinds, the skipped and refused records, the octree and a restore.
#include "game/track/TrackLights.h"
#include "game/track/VertexLighting.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/ProceduralTexel.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/DataGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Checks the lighting by setting the globals it reads, calling it and comparing colours, floats
// and counts with worked values. The colour functions are called directly on a unit normal with no
// engine started; only the last test builds real textures. The track tests write raw records into
// engine memory, have lights made from them and then ask which lights are selected around a point.
// One fixture puts the lighting globals back, the other starts an engine with a fresh world and
// takes down objects, block and engine in that order.
const float kDegree = 3.14159265f / 180.0f;

// A unit normal the given degrees away from straight up, tilted towards +x.
QKVector FromUp(float degrees)
{
    return QKVector{std::sin(degrees * kDegree), std::cos(degrees * kDegree), 0.0f, 0.0f};
}

const QKVector kDown = {0.0f, -1.0f, 0.0f, 0.0f};  // a light shining straight down
const QKVector kUp = {0.0f, 1.0f, 0.0f, 0.0f};

// The expected values fit a raised cosine that reaches zero at (1 - p) x 90 degrees. At 40 degrees
// with p 0.5 the edge is 45, so the factor is (1 + cos(180 x 40/45)) / 2 = 0.030, and red 250
// gives 7.5, rounded to 8. With p 0.2 the edge moves out to 72 degrees, which is why 60 is still
// lit there.
TEST(VertexLightingTerm, TheWidthSetsHowFarFromTheLightANormalIsLit)
{
    const ColourRecord k = {100, 200, 250, 255};  // blue, green, red, alpha
    struct Case {
        float degrees, p;
        uint32_t rgb;
    } cases[] = {
        {0.0f, 0.5f, 0xfac864},  {40.0f, 0.5f, 0x080603}, {45.0f, 0.5f, 0x000000}, {60.0f, 0.5f, 0x000000},
        {60.0f, 0.2f, 0x110d07}, {72.0f, 0.2f, 0x000000}, {80.0f, 0.2f, 0x000000}, {180.0f, 0.0f, 0x000000},
    };
    for (const Case &c : cases) {
        const QKVector n = FromUp(c.degrees);
        // The mask drops alpha, so this table fixes only the three colour channels.
        EXPECT_EQ(VertexLightingTerm(&kDown, &n, c.p, &k) & 0xffffffu, c.rgb) << c.degrees << " degrees, p " << c.p;
    }
    // A normal facing away is black, not merely dark.
    const QKVector away = kDown;
    // Compared without a mask: the whole word is 0, alpha included, whereas a fully lit normal
    // returns alpha 0xff.
    EXPECT_EQ(VertexLightingTerm(&kDown, &away, 0.5f, &k), 0u);
    // A cosine rounded past 1 still gives the full colour.
    const QKVector up = {0.0f, 1.0000001f, 0.0f, 0.0f};
    // The light and normal give a cosine just above 1, where an arc cosine would be NaN.
    EXPECT_EQ(VertexLightingTerm(&kDown, &up, 0.5f, &k), 0xfffac864u);
}

class VertexLightingSets : public testing::Test {
protected:
    void SetUp() override
    {
        // Copies the globals before a test overwrites them, since they outlive the fixture and
        // later tests in the process would see the changes.
        std::memcpy(savedDirs, gGarageLightDirs, sizeof savedDirs);
        savedSun = gSunDirection;
        savedSunColour = gSkySunColourBlock;
        savedAmbient = gQKAmbientColour;
    }
    void TearDown() override
    {
        std::memcpy(gGarageLightDirs, savedDirs, sizeof savedDirs);
        gSunDirection = savedSun;
        gSkySunColourBlock = savedSunColour;
        gQKAmbientColour = savedAmbient;
        gVertexLightingSet = 0;
    }
    static uint32_t At(uint32_t set, uint32_t texture, const QKVector &n)
    {
        // Looks the function up by set and texture number, so a test reaches either set without
        // touching gVertexLightingSet or building a texture.
        return VertexLightingFunctionOf(set, texture)(&n);
    }
    QKVector savedDirs[VERTEX_LIGHTING_GARAGE_LIGHTS];
    QKVector savedSun;
    ColourRecord savedSunColour;
    uint32_t savedAmbient = 0;
};

TEST_F(VertexLightingSets, TheGarageSumsItsLightsAndKeepsRedAbove255UntilPacked)
{
    // One light shining down, seven shining up.
    for (QKVector &d : gGarageLightDirs) d = kUp;
    // The seven lights shining up are more than 150 degrees from the normals used below and add
    // nothing, so each expected colour comes from this one light alone.
    gGarageLightDirs[3] = kDown;
    // 3 degrees off with p 0.9 gives three quarters of colour A: red 320 x
    // 0.75 = 240, not 255 x 0.75.
    EXPECT_EQ(At(1, 0, FromUp(3.0f)) & 0xffffffu, 0xf0bfbfu);
    // 27 degrees off with p 0.4 gives half of colour B.
    EXPECT_EQ(At(1, 2, FromUp(27.0f)) & 0xffffffu, 0x504040u);
    // At 0 degrees the factor is 1, so the red of 320 arrives whole and has to be clamped to 255
    // to fit its byte.
    EXPECT_EQ(At(1, 3, FromUp(0.0f)) & 0xffffffu, 0xffffffu) << "320 clamps when packed";
    EXPECT_EQ(At(1, 1, FromUp(0.0f)), 0u);
    // Two lights add, saturating.
    gGarageLightDirs[4] = kDown;
    // Each light gives the half colour 0x504040 from above, and the sum doubles every channel: 80
    // + 80 = 160 = 0xa0 and 64 + 64 = 128 = 0x80.
    EXPECT_EQ(At(1, 2, FromUp(27.0f)) & 0xffffffu, 0xa08080u);
    // A normal facing away from every light is black in every texture.
    for (QKVector &d : gGarageLightDirs) d = kDown;
    for (uint32_t t = 0; t < VERTEX_LIGHTING_TEXTURES; t++) EXPECT_EQ(At(1, t, kDown) & 0xffffffu, 0u) << t;
}

TEST_F(VertexLightingSets, DownwardNormalsGetNoSkyAndNoAmbientShare)
{
    gSunDirection = kUp;  // from below, lighting the downward normals
    gSkySunColourBlock = ColourRecord{40, 80, 120, 255};
    // Each channel is 128. Straight up that gives 128 x 255 / 256 = 127.5, cut to 127 = 0x7f; at
    // 45 degrees it gives 128 x 180 / 256 = 90 = 0x5a.
    gQKAmbientColour = 0xff808080u;
    // The sun block is stored blue, green, red, alpha, so 40, 80, 120, 255 packs to ff 78 50 28.
    const uint32_t sun = 0xff785028u;
    EXPECT_EQ(At(0, 0, kDown) & 0xffffffu, 0u);
    EXPECT_EQ(At(0, 1, kDown), sun);
    EXPECT_EQ(At(0, 2, kDown), sun) << "no ambient share";
    EXPECT_EQ(At(0, 3, kDown), sun);
    // Straight up: no sun; the whole ambient colour scaled by 255/256.
    EXPECT_EQ(At(0, 2, kUp) & 0xffffffu, 0x7f7f7fu);
    // 45 degrees up: n = 255 x sin(45 degrees) = 180.
    EXPECT_EQ(At(0, 2, FromUp(45.0f)) & 0xffffffu, 0x5a5a5au);
}

TEST(VertexLightingInit, TheGarageDirectionsFollowTheRunsSeed)
{
    // The seed must be set before the init call, which takes its directions from the generator.
    // The expected components equal each draw modulo 4096, less 2048: 41 gives -2007, 18467 gives
    // 2083 - 2048 = 35, and 6334 gives 2238 - 2048 = 190.
    CrtSrand(1);
    VertexLightingInit();
    // The first three draws of seed 1 are 41, 18467 and 6334.
    const float x = -2007.0f, y = 35.0f, z = 190.0f, len = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(gGarageLightDirs[0].x, x / len, 1e-6f);
    EXPECT_NEAR(gGarageLightDirs[0].y, y / len, 1e-6f);
    EXPECT_NEAR(gGarageLightDirs[0].z, z / len, 1e-6f);
    for (const QKVector &d : gGarageLightDirs) {
        EXPECT_EQ(d.w, 1.0f);
        EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
    }
}

// ---- on a started engine

class TrackLighting : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        // A failure here skips the test body but not TearDown, which therefore looks at the same
        // flag before touching engine objects.
        ASSERT_TRUE(up);
        savedWorld = gQKCurrentWorld;
        world = QKWorld{};
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        // Registers the block variable so that it has an index; the save record stores that index
        // in place of an address.
        QKGameObjectAddSavePointer(&gTrackLightsBlock);
        // Gives -10, -20 and -30: negative and all different, so a test can tell the shadow colour
        // from a record's own colour and notice swapped channels.
        for (int i = 0; i < 3; i++) gSkyShadowColour[i] = int16_t(-10 * (i + 1));
    }
    void TearDown() override
    {
        if (up) {
            // Objects go before the block they were made from, and both before the base class
            // shuts the engine down. Resetting the handle keeps the next test from freeing it
            // again.
            QKGameObjectDestroyClass(&gTrackLightsClass);
            if (gTrackLightsBlock != QK_MEMORY_NONE) QKMemoryFree(gTrackLightsBlock);
            gTrackLightsBlock = QK_MEMORY_NONE;
        }
        StartedEngine::TearDown();
    }
    QKWorld world;
    QKWorld *savedWorld = nullptr;
    // The fields of one 60-byte record that tests vary. Block() adds the 16-bit padding and the
    // two run-time words when it writes the record out.
    struct Rec {
        uint8_t kind, flags;
        int32_t x, y, z;
        float dir[4];
        float inner, outer, coneInner, coneOuter;
        uint32_t colour = 0xff204060u;
    };
    // A block of the records, the count word as given (or the true count).
    void Block(const std::vector<Rec> &records, int64_t count = -1, uint32_t cut = 0)
    {
        DataGenBuffer b;
        b.U32(0);
        // A negative count means the true number of records; any other value is written as it
        // stands, so a block can claim more records than it holds.
        b.U32(count < 0 ? uint32_t(records.size()) : uint32_t(count));
        for (const Rec &r : records) {
            b.U8(r.kind);
            b.U8(r.flags);
            b.U16(0);
            b.U32(r.colour);
            b.I32(r.x);
            b.I32(r.y);
            b.I32(r.z);
            for (float f : r.dir) b.F32(f);
            for (float f : {r.inner, r.outer, r.coneInner, r.coneOuter}) b.F32(f);
            // Non-zero fillers for the two run-time words at offset 52, so that finding zeros
            // there later shows they were cleared when the lights were made.
            b.U32(0x11111111u);
            b.U32(0x22222222u);
        }
        // Trims bytes off the end. One record makes 8 + 60 = 68 bytes, so a cut of 1 leaves it
        // incomplete; an empty block cut by 5 keeps 3 bytes. The cut must not exceed the size, as
        // the subtraction is unsigned.
        const uint32_t size = uint32_t(b.bytes.size()) - cut;
        gTrackLightsBlock = QKMemoryAlloc(size, 0);
        std::memcpy(QKMemoryGetPointer(gTrackLightsBlock), b.bytes.data(), size);
    }
    // The lights selected around a point of radius r.
    std::vector<Light *> Near(float x, float y, float z, float r = 1000.0f)
    {
        // Selection refills the global light set, so the pointers are copied out before another
        // call. Ambient entries and entries without a light are left out.
        QKLightSelect(x, y, z, r, 0x2);
        std::vector<Light *> got;
        for (uint32_t i = 0; i < gQKLightCount; i++)
            if (gQKLightSet[i].light && gQKLightSet[i].kind != QK_LIGHT_AMBIENT) got.push_back(gQKLightSet[i].light);
        return got;
    }
};

TEST_F(TrackLighting, RecordsBecomeLightsByKindAndAreFoundNearTheirPlace)
{
    const Rec spot = {2, 0x02, 100000, 5000, -20000, {0.0f, -1.0f, 0.0f, 0.0f}, 1000.0f, 4000.0f, 20.0f, 35.0f};
    const Rec shade = {3, 0x03, -300000, 0, 0, {}, 2000.0f, 2500.0f, 0.0f, 0.0f};
    // Placed at the origin, where the last selection below finds nothing, so a light wrongly made
    // from it would show up there too.
    const Rec off = {1, 0x01, 0, 0, 0, {}, 1000.0f, 2000.0f, 0.0f, 0.0f};
    Block({spot, off, shade});
    ASSERT_NE(TrackLightsCreateObject(&gTrackLightsBlock), nullptr);
    ASSERT_EQ(gTrackLightCount, 2u) << "the record without 0x02 makes none";
    const Light *s = gTrackLights[0].light;
    const Light *h = gTrackLights[1].light;
    // The lights are packed without gaps while each keeps the index of its source record, so the
    // second light points at record 2.
    EXPECT_EQ(gTrackLights[0].record, 0u);
    EXPECT_EQ(gTrackLights[1].record, 2u);

    EXPECT_EQ(s->kind, QK_LIGHT_SPOT);
    EXPECT_EQ(s->colour.red, 0x20);
    EXPECT_EQ(s->colour.blue, 0x60);
    EXPECT_FLOAT_EQ(s->innerRange, 1000.0f);
    EXPECT_FLOAT_EQ(s->rangeWidth, 3000.0f) << "outer - inner";
    EXPECT_NEAR(s->coneInner, std::cos(20.0f * kDegree), 1e-6f);
    EXPECT_NEAR(s->coneOuter, std::cos(35.0f * kDegree), 1e-6f) << "inner + (outer - inner)";
    const QKMatrix *w = QKFrameGetWorld(s->frame);
    EXPECT_FLOAT_EQ(w->m[3][0], 100000.0f);
    EXPECT_FLOAT_EQ(w->m[3][1], 5000.0f);
    EXPECT_FLOAT_EQ(w->m[3][2], -20000.0f);
    // Row 2 of the world matrix carries the direction and row 3 the position.
    EXPECT_NEAR(w->m[2][1], -1.0f, 1e-6f) << "turned to the record's direction";
    // Indexed but not active: the light is to be found by place through the octree.
    EXPECT_EQ(s->flags & (QK_LIGHT_ACTIVE | QK_LIGHT_INDEXED), QK_LIGHT_INDEXED);

    EXPECT_EQ(h->kind, QK_LIGHT_POINT_UNFACED);
    EXPECT_EQ(h->colour.red, -10) << "the sky's shadow colour";
    EXPECT_EQ(h->colour.green, -20);
    EXPECT_EQ(h->colour.blue, -30);
    EXPECT_FLOAT_EQ(h->rangeWidth, 500.0f);
    // The record's own cone angles are 0, whose cosine is 1, so this value cannot have come from
    // the record.
    EXPECT_NEAR(h->coneInner, std::cos(20.0f * kDegree), 1e-6f) << "only a spot light gets a cone";

    ASSERT_NE(QKLightOctree(), nullptr);
    EXPECT_EQ(Near(100000.0f, 4000.0f, -20000.0f), std::vector<Light *>{const_cast<Light *>(s)});
    EXPECT_EQ(Near(-300000.0f, 1000.0f, 0.0f), std::vector<Light *>{const_cast<Light *>(h)});
    EXPECT_EQ(Near(0.0f, 0.0f, 0.0f), std::vector<Light *>{}) << "not global";

    // The run-time words hold no address.
    const uint8_t *block = static_cast<const uint8_t *>(QKMemoryGetPointer(gTrackLightsBlock));
    // Offset 8 skips the block header and 52 reaches the run-time words. The loop includes record
    // 1, which made no light, so its words must be zero as well.
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t words[2];
        std::memcpy(words, block + 8 + 60 * i + 52, 8);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
    }

    QKGameObjectDestroyClass(&gTrackLightsClass);
    EXPECT_EQ(gTrackLightCount, 0u);
    EXPECT_EQ(QKLightOctree(), nullptr);
    EXPECT_EQ(Near(100000.0f, 4000.0f, -20000.0f), std::vector<Light *>{});
}

TEST_F(TrackLighting, NoLightsNoBlockAndBadBlocksOwnNothing)
{
    // No block, an empty block, a count past the end, a block too short for
    // its count word, an unknown kind beside a good record.
    const Rec good = {1, 0x02, 0, 0, 0, {}, 1000.0f, 2000.0f, 0.0f, 0.0f};
    const Rec odd = {9, 0x02, 0, 0, 0, {}, 1000.0f, 2000.0f, 0.0f, 0.0f};
    struct Case {
        const char *what;
        std::vector<Rec> records;
        int64_t count;
        uint32_t cut;
        bool block;
        // A bad count refuses the whole block: "past the end" holds one good record but claims
        // two, and yields no lights. An unknown kind costs only its own record.
        uint32_t lights;
    } cases[] = {
        {"none", {}, -1, 0, false, 0},          {"empty", {}, -1, 0, true, 0},
        {"past the end", {good}, 2, 0, true, 0}, {"cut record", {good}, -1, 1, true, 0},
        {"no count", {}, -1, 5, true, 0},         {"unknown kind", {odd, good}, -1, 0, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An octree left from before must not survive either.
        const Bound b = {{0, 0, 0, 1}, {1000, 1000, 1000, 0}, QK_BOUND_BOX, 0.0f, {0, 0}};
        QKLightBuildOctree(&b);
        if (c.block) Block(c.records, c.count, c.cut);
        QKGameObject *o = TrackLightsCreateObject(&gTrackLightsBlock);
        // An object is returned even when there is no block or a bad one, so a null result is not
        // how a refused block is reported.
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(gTrackLightCount, c.lights);
        if (c.lights) {
            // The refused record 0 still counts in the numbering, so the surviving light names
            // record 1.
            EXPECT_EQ(gTrackLights[0].record, 1u);
        }
        QKGameObjectDestroy(o);
        EXPECT_EQ(QKLightOctree(), nullptr);
        if (gTrackLightsBlock != QK_MEMORY_NONE) QKMemoryFree(gTrackLightsBlock);
        gTrackLightsBlock = QK_MEMORY_NONE;
    }
}

TEST_F(TrackLighting, SaveAndLoadRecreateTheLightsAndAForeignIndexIsRefused)
{
    const Rec good = {1, 0x02, 50000, 0, 0, {}, 1000.0f, 2000.0f, 0.0f, 0.0f};
    Block({good, good});
    QKGameObject *o = TrackLightsCreateObject(&gTrackLightsBlock);
    uint8_t saved[8] = {};
    // Only the 4-byte index of the block variable is saved; the lights themselves are built again
    // from the block on load, so the block has to stay in memory in between.
    ASSERT_EQ(TrackLightsSave(o, saved), 4u);
    int32_t index;
    std::memcpy(&index, saved, 4);
    EXPECT_EQ(index, QKGameObjectPointerToIndex(&gTrackLightsBlock));
    QKGameObjectDestroy(o);
    ASSERT_EQ(gTrackLightCount, 0u);

    char why[160] = "";
    EXPECT_EQ(TrackLightsCheckRecord(saved, 4, 0, why, sizeof why), 0);
    TrackLightsLoad(o, saved, 4);
    EXPECT_EQ(gTrackLightCount, 2u);
    // Two identical records at one place stay two separate lights.
    EXPECT_EQ(Near(50000.0f, 0.0f, 0.0f).size(), 2u);
    TrackLightsDestroy(o);

    // A registered index that belongs to another variable, so the refusal shows that the check
    // wants the light block and not just any valid index. Static storage keeps the registered
    // address valid after the test returns.
    static int32_t sOther;
    QKGameObjectAddSavePointer(&sOther);
    const int32_t other = QKGameObjectPointerToIndex(&sOther);
    std::memcpy(saved, &other, 4);
    EXPECT_EQ(TrackLightsCheckRecord(saved, 4, 0, why, sizeof why), -1);
    EXPECT_NE(std::strstr(why, "light block"), nullptr) << why;
}

TEST_F(TrackLighting, InstallBuildsTheFourTexturesOfTheChosenSet)
{
    // Seed, init, set, install, in this order: the golden texels depend on the seeded directions,
    // and the install builds the set that is selected when it runs.
    CrtSrand(1);
    VertexLightingInit();
    gVertexLightingSet = 1;
    VertexLightingInstall();
    const int32_t sizes[4] = {64, 32, 32, 64};
    for (uint32_t t = 0; t < 4; t++) {
        ASSERT_EQ(gQKProceduralTextures[t].size, sizes[t]) << t;
        ASSERT_NE(gQKProceduralTextures[t].faces, QK_MEMORY_NONE) << t;
    }
    // Golden texels of the garage set for seed 1: the centres of faces 0, 2
    // and 3 of textures 0, 2 and 3; texture 1 is black.
    std::vector<uint32_t> got;
    // Texture by texture, three faces each, which is the order of the golden list. The texel is at
    // size / 2 and size / 3: 32 and 21 for size 64, 16 and 10 for size 32.
    for (uint32_t t : {0u, 2u, 3u})
        for (uint32_t face : {0u, 2u, 3u}) got.push_back(ProceduralTexel(t, face, uint32_t(sizes[t] / 2), uint32_t(sizes[t] / 3)));
    const std::vector<uint32_t> golden = {0xff000000u, 0xff000000u, 0xff000000u, 0xff5a4848u, 0xffebbcbcu,
                                          0xff050404u, 0xff000000u, 0xff775f5fu, 0xff000000u};
    EXPECT_EQ(got, golden);
    // Alpha is 0 here too, unlike the black golden texels, which have alpha 0xff.
    EXPECT_EQ(ProceduralTexel(1, 0, 16, 16), 0u);
    // This fixture's TearDown does not reset the set, so the test does it.
    gVertexLightingSet = 0;
}

}  // namespace
