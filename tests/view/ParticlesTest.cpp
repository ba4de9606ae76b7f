// Particles and gravel on the recording device with the demo "GlobTex":
// lives, the spark cap and splits, contacts that free shards and sparks,
// the full pool recycling its oldest, refused kinds and save records, and
// the stones' bounces, landings and resting pool.
#include "game/view/Particles.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKGameObject.h"
#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QKFrame.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "game/view/Glow.h"
#include "platform/crt/crt_rand.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Steps the particle and gravel pools by calling their classes' update routines directly and
// checks the lists after a step. SetUp registers both classes in a fresh world, but a test makes
// the pool it needs with MakeParticles or MakeGravel. Spawning and walking go through global
// functions that take no object, so that pool has to exist first. One test also swaps the global
// sprite routine to catch what is drawn, and puts it back with the camera and option globals
// before it ends.
class ParticlesTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        world = QKWorld{};
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        globTex = QKTexFileOpen("GlobTex");
        ASSERT_GE(globTex, 0);
        savedGlobTex = gGlobTexLibrary;
        gGlobTexLibrary = globTex;
        QKGameObjectClassRegister(&gParticlesClass);
        QKGameObjectClassRegister(&gGravelClass);
        // Some kinds take part of their starting life from the random generator; a fixed seed
        // makes the run repeatable.
        CrtSrand(11);
    }
    void TearDown() override
    {
        // Objects go before their classes are unregistered. A pointer is null when the test made
        // no such pool, or destroyed it and cleared the pointer.
        if (particles) QKGameObjectDestroy(particles);
        if (gravel) QKGameObjectDestroy(gravel);
        QKGameObjectClassUnregister(&gGravelClass);
        QKGameObjectClassUnregister(&gParticlesClass);
        gGlobTexLibrary = savedGlobTex;
        StartedEngine::TearDown();
    }
    void MakeParticles(uint32_t capacity)
    {
        const ParticlesCreateRecord r = {capacity, globTex, 0};
        particles = ParticlesCreateObject(&r);
        ASSERT_NE(particles, nullptr);
    }
    void MakeGravel()
    {
        const GravelCreateRecord r = {globTex, 8};
        gravel = GravelCreateObject(&r);
        ASSERT_NE(gravel, nullptr);
    }
    void Update() { gParticlesClass.update(particles); }
    static Particle *At(uint32_t kind, int32_t y)
    {
        const QKIVector p = {0, y, 0, 0};
        return ParticleSpawn(kind, &p);
    }
    static uint32_t Alive(int kind = -1)
    {
        // Adds the condition's 0 or 1 for a particle; a negative kind counts them whatever their
        // kind.
        uint32_t n = 0;
        for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) n += kind < 0 || p->kind == kind;
        return n;
    }
    static uint32_t Stones(uint32_t pool)
    {
        uint32_t n = 0;
        for (GravelParticle *g = GravelFirst(pool); g; g = GravelNext(pool, g)) n++;
        return n;
    }
    QKWorld world{};
    int32_t globTex = -1, savedGlobTex = -1;
    QKGameObject *particles = nullptr, *gravel = nullptr;
};

TEST_F(ParticlesTest, AParticleOfLifeLMovesLTimesAndGoesAtUpdateLPlusOne)
{
    MakeParticles(16);
    for (uint8_t life : {1, 2, 5}) {
        SCOPED_TRACE(int(life));
        Particle *p = At(1, 0);
        ASSERT_NE(p, nullptr);
        p->life = p->initialLife = life;
        p->vx = 100;
        int32_t x = 0, v = 100;
        for (uint32_t u = 0; u < life; u++) {
            Update();
            ASSERT_EQ(Alive(), 1u) << "update " << u + 1;
            // The move uses the speed from before the damping, doubled: 100 gives x = 200 and
            // leaves 80, then 80 gives 360 and leaves 64. The speed is rounded at each step, so
            // the order here has to match.
            x += 2 * v;
            v = int32_t(lrintf(float(v) * 0.8f));
            EXPECT_EQ(ParticleFirst()->x, x);
        }
        // The last move left the life at 0 with the particle still in the list; the update that
        // finds 0 frees it.
        Update();
        EXPECT_EQ(Alive(), 0u);
    }
}

TEST_F(ParticlesTest, KindRowsAtSpawn)
{
    MakeParticles(16);
    // Two different life limits mean a random starting life: 32 possible values for 69 to 100 and
    // 44 to 75, 16 for 235 to 250. The other kinds start at a fixed life.
    const struct {
        uint32_t kind;
        int lifeLow, lifeHigh;
        uint8_t frame, flags;
    } rows[] = {{0, 69, 100, 0, 4}, {1, 100, 100, 0, 0}, {2, 100, 100, 0, 0}, {3, 235, 250, 4, 4},
                {4, 44, 75, 0, 0},  {5, 50, 50, 0, 0},   {6, 2, 2, 12, 0}};
    for (const auto &r : rows) {
        Particle *p = At(r.kind, 0);
        ASSERT_NE(p, nullptr) << r.kind;
        EXPECT_GE(p->life, r.lifeLow) << r.kind;
        EXPECT_LE(p->life, r.lifeHigh) << r.kind;
        EXPECT_EQ(p->initialLife, p->life);
        EXPECT_EQ(p->frame, r.frame) << r.kind;
        EXPECT_EQ(p->flags, r.flags) << r.kind;
        EXPECT_EQ(p->ny, 127);
    }
    EXPECT_EQ(At(2, 0)->colour, 0u) << "the dark puff is black, alpha 0";
    EXPECT_EQ(At(4, 0)->colour, 0xffffffffu);
    for (uint32_t kind : {7u, 255u, 100000u}) EXPECT_EQ(At(kind, 0), nullptr) << kind;
}

TEST_F(ParticlesTest, ThirtyTwoSparksAtMostAndASplitAt31GetsOneChild)
{
    MakeParticles(64);
    // With the splitter these make 32 sparks in a pool of 64. The pool is only half full, so the
    // refusal below comes from the spark cap; a full pool would recycle its oldest instead.
    for (int i = 0; i < 31; i++) ASSERT_NE(At(4, 0), nullptr);
    Particle *splitter = At(4, -100);  // below its plane: bounces at the next update
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(At(4, 0), nullptr) << "a 33rd spark is refused";
    EXPECT_EQ(gParticleSparks, 32u);
    // The oldest goes at the next update (the splitter bounces once, with
    // no children to give), leaving 31 when the splitter asks for three.
    Particle *last = nullptr;
    // The list runs newest first, so the walk ends on the oldest spark, which is not the splitter.
    for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) last = p;
    last->life = 0;
    Update();
    ASSERT_EQ(gParticleSparks, 31u);
    ASSERT_EQ(splitter->contacts, 1);
    // frame holds the number of children to give at the next bounce. With 31 sparks alive one of
    // the three fits under the cap and two are refused, yet frame still drops to 0, so none is
    // owed later.
    splitter->frame = 3;
    Update();
    EXPECT_EQ(splitter->contacts, 2);
    EXPECT_EQ(Alive(4), 32u) << "31 + one child";
    EXPECT_EQ(splitter->frame, 0) << "refused children still count";
}

TEST_F(ParticlesTest, ShardsGoAtTheirSecondContactSparksAtTheirThird)
{
    MakeParticles(16);
    for (const auto &c : {std::pair<uint32_t, uint32_t>{5, 2}, {4, 3}}) {
        SCOPED_TRACE(c.first);
        Particle *p = At(c.first, -100000);  // deep under its plane at every update
        ASSERT_NE(p, nullptr);
        // A life long enough that the particle goes by its contacts and not by its age.
        p->life = p->initialLife = 200;
        // Covers the contacts that are survived, one for a shard and two for a spark; the update
        // after the loop makes the one that frees.
        for (uint32_t u = 1; u < c.second; u++) {
            Update();
            ASSERT_EQ(Alive(), 1u) << "bounced at contact " << u;
            EXPECT_EQ(ParticleFirst()->contacts, u);
        }
        Update();
        EXPECT_EQ(Alive(), 0u);
        // The count has to fall when a spark is freed, or dead sparks would go on using up the cap
        // of 32.
        EXPECT_EQ(gParticleSparks, 0u);
    }
}

TEST_F(ParticlesTest, AFullPoolFreesItsOldestEvenABrightOne)
{
    MakeParticles(4);
    std::vector<Particle *> made;
    for (int i = 0; i < 4; i++) made.push_back(At(1, i));
    // A full pool does not refuse: it gives up its oldest particle, the one at y = 0, to make
    // room.
    Particle *fifth = At(1, 4);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(Alive(), 4u);
    std::vector<int32_t> ys;
    for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) ys.push_back(p->y);
    EXPECT_EQ(ys, (std::vector<int32_t>{4, 3, 2, 1})) << "newest first; the first one went";
}

TEST_F(ParticlesTest, AFlashLivesThreeUpdates)
{
    MakeParticles(4);
    Particle *p = At(6, 0);
    ASSERT_NE(p, nullptr);
    std::vector<int> lives = {p->life};
    for (int u = 0; u < 2; u++) {
        Update();
        lives.push_back(ParticleFirst()->life);
    }
    EXPECT_EQ(lives, (std::vector<int>{2, 1, 0})) << "drawn at alpha 255, 127 and 0";
    Update();
    EXPECT_EQ(Alive(), 0u);
}

std::vector<Sprite> sSprites;
// Stands in for the sprite routine. It copies the sprite, as the pointer need not stay valid after
// the call.
void Keep(const Sprite *s) { sSprites.push_back(*s); }

TEST_F(ParticlesTest, AFlashIsDrawnAtAlpha255Then127Then0AndSmokeGrowsAsItFades)
{
    MakeParticles(8);
    const QKMatrix identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    QKFrameSetCameraMatrix(&identity);
    const float near = gCameraNearDistance, detail = gViewDetailScale;
    gCameraNearDistance = 1000.0f;
    gViewDetailScale = 1500000.0f;
    gGameOptions[13] = 1;
    DepthSorter *sorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
    QKDepthSortSelect(sorter);
    gFxSpriteRoutine = Keep;
    Particle *flash = At(6, 0);
    // The spawn put it at z = 0, nearer than the near distance of 1000, where it would not be
    // drawn.
    flash->z = 50000;
    std::vector<uint32_t> alphas;
    for (int u = 0; u < 3; u++) {
        sSprites.clear();
        gParticlesClass.draw(particles, particles->due - 40);
        ASSERT_EQ(sSprites.size(), 1u) << u;
        // The draw comes before the update, so the lives seen are 2, 1 and 0 out of 2: 255, then
        // half of it cut down to 127, then 0. The last is still handed over as a sprite, only
        // fully transparent.
        alphas.push_back(sSprites[0].colour >> 24);
        EXPECT_EQ(sSprites[0].colour & 0xffffffu, 0x969614u);
        EXPECT_EQ(sSprites[0].blendMode, 3u);
        EXPECT_EQ(sSprites[0].flags, 0x7Fu);
        EXPECT_EQ(sSprites[0].sourceX, 0) << "cell 12: column 0, row 3";
        // Cells are 32 texels high and four to a row: 12 = 3 x 4 + 0, and 3 x 32 = 96.
        EXPECT_EQ(sSprites[0].sourceY, 96);
        EXPECT_FLOAT_EQ(sSprites[0].scaleX, 3000.0f / 16.0f);
        Update();
    }
    EXPECT_EQ(alphas, (std::vector<uint32_t>{255, 127, 0}));
    // Smoke: life 100 - rand mod 32, size (1 - L / 100) x 8500 + 1500, alpha
    // round(200 L / 100); lifted along its normal by its size.
    Particle *smoke = At(0, 0);
    // The third update freed the flash, so the one sprite caught below is the smoke's.
    smoke->z = 50000;
    // Half of 100: size 0.5 x 8500 + 1500 = 5750, alpha 200 x 0.5 = 100.
    smoke->life = 50;
    sSprites.clear();
    gParticlesClass.draw(particles, particles->due - 40);
    ASSERT_EQ(sSprites.size(), 1u);
    EXPECT_EQ(sSprites[0].colour >> 24, 100u);
    EXPECT_FLOAT_EQ(sSprites[0].scaleX, 5750.0f / 16.0f);
    // Behind the near distance nothing is drawn.
    smoke->z = 500;
    sSprites.clear();
    gParticlesClass.draw(particles, particles->due - 40);
    EXPECT_TRUE(sSprites.empty());
    // These globals outlive the test and would change the ones after it. The sorter is deselected
    // before it is freed, so that no freed sorter stays selected.
    gFxSpriteRoutine = QK2DDrawSprite;
    QKDepthSortSelect(nullptr);
    QKDepthSortFree(sorter);
    gGameOptions[13] = 0;
    gCameraNearDistance = near, gViewDetailScale = detail;
}

TEST_F(ParticlesTest, SaveKeepsTheCreationWordsAndBadRecordsAreRefused)
{
    MakeParticles(384);
    At(1, 0);
    uint8_t saved[12];
    ASSERT_EQ(gParticlesClass.save(particles, saved), 12u);
    // Capacity, set and texture as little-endian words: 384 is 0x180, hence 0x80, 1.
    const uint8_t expected[12] = {0x80, 1, 0, 0, uint8_t(globTex), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(saved, saved + 12), std::vector<uint8_t>(expected, expected + 12));
    QKGameObjectDestroy(particles);
    particles = nullptr;
    // A capacity must not be 0 and has to fit in 16 bits: 65535 works, 65536 does not. A set of -1
    // and a texture past the set's end are refused too.
    const struct {
        uint32_t capacity;
        int32_t set;
        uint32_t texture;
        bool works;
    } cases[] = {{384, globTex, 0, true}, {0, globTex, 0, false}, {65536, globTex, 0, false},
                 {16, -1, 0, false},      {16, globTex, 100000, false}, {65535, globTex, 0, true}};
    for (const auto &c : cases) {
        uint8_t r[12];
        const uint32_t w[3] = {c.capacity, uint32_t(c.set), c.texture};
        for (int i = 0; i < 3; i++)
            for (int b = 0; b < 4; b++) r[4 * i + b] = uint8_t(w[i] >> (8 * b));
        QKGameObject *o = QKGameObjectAllocate(&gParticlesClass, 0);
        ASSERT_NE(o, nullptr);
        gParticlesClass.load(o, r, 12);
        // A load reports nothing here, so the spawn is the probe: it gives null when the record
        // was refused and there is no pool to spawn into.
        EXPECT_EQ(At(1, 0) != nullptr, c.works) << c.capacity << " " << c.set << " " << c.texture;
        EXPECT_EQ(Alive(), c.works ? 1u : 0u) << "a restored pool starts empty";
        QKGameObjectDestroy(o);
    }
}

TEST_F(ParticlesTest, StonesBounceLandAndRest)
{
    MakeGravel();
    const QKIVector at = {0, -10, 0, 0};
    // A fast stone under its plane bounces up with 180/256 of its speed.
    GravelParticle *fast = GravelSpawn(0, &at);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->kind, 0x80);
    EXPECT_EQ(fast->probe, 50);
    GravelSetVelocity(fast, 0, -1000, 0);
    gGravelClass.update(gravel);
    ASSERT_EQ(Stones(0), 1u);
    EXPECT_EQ(fast->kind, 0);
    // Gravity takes 78 in the step, so -1000 becomes -1078. The bounce turns the sign and keeps
    // 180/256: 1078 x 180 = 194040, and shifted right by 8 that is 757.
    EXPECT_EQ(fast->vy, ((1078 * 180) >> 8)) << "fell by one gravity step, then bounced";
    // A slow one that lands with no ground under it disappears.
    GravelParticle *slow = GravelSpawn(0, &at);
    // It starts with no vertical speed and gains only one gravity step, too little to bounce, so
    // it counts as landed. Without ground it is freed and not moved to the resting pool.
    GravelSetVelocity(slow, 10, 0, 10);
    gGravelClass.update(gravel);
    EXPECT_EQ(Stones(0), 1u) << "only the bouncing one is left";
    EXPECT_EQ(Stones(1), 0u);
    // Resting stones: the 197th pushes out the oldest.
    for (int i = 0; i < 197; i++) {
        // x numbers the stones in spawn order, so the oldest one left tells how many were pushed
        // out.
        const QKIVector p = {i, 0, 0, 0};
        ASSERT_NE(GravelSpawn(1, &p), nullptr);
    }
    EXPECT_EQ(Stones(1), 196u);
    GravelParticle *last = nullptr;
    // This list is newest first as well: the walk ends on the oldest stone, number 1 once number 0
    // has gone.
    for (GravelParticle *g = GravelFirst(1); g; g = GravelNext(1, g)) last = g;
    EXPECT_EQ(last->x, 1) << "the first went";
    const int32_t x = GravelFirst(1)->x;
    gGravelClass.update(gravel);
    gGravelClass.update(gravel);
    EXPECT_EQ(GravelFirst(1)->x, x) << "a resting stone never moves";
    EXPECT_EQ(GravelFirst(1)->kind, 1);
    // Pool 0 holds the flying stones and pool 1 the resting ones; 2 names no pool and gives null.
    EXPECT_EQ(GravelSpawn(2, &at), nullptr);
}

}  // namespace
