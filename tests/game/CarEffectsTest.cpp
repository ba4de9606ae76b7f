// Skid marks into a recording decal ring, and the wheel effects, smoke and
// loop volumes into recording particles, on the tick fixture's car with a
// hand-made wheel work record: wheel 0 on flat ground at the origin, rolling
// along +z, its lateral axis +x.
#include "game/cars/CarEffects.h"
#include "tests/game/ParticlePoolFixture.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarSuspension.h"
#include "game/view/Decals.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/CarTickFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The marks the car hands to the two rings' decals, kept in order; a
// removed one stays listed, not live.
struct MarkPiece {
    uint32_t ring;
    QKVector corners[4];
    uint32_t style;  // which style's texture coordinates it took
    uint32_t colour;
    bool live;
};
// An id handed out by RecordMark is an index into this list, so pieces are marked dead and not
// erased; erasing one would shift the ids after it.
std::vector<MarkPiece> sPieces;
QKGameObject sRingObjects[2];

// Stands in for the decal ring's add hook. The ring is told by the object's address, and the style
// is worked out from where uv points inside gSkidMarkTexCoords: 24 floats past the start is style
// 3. So uv must point into that table; a copy of the coordinates would give a meaningless style.
int32_t RecordMark(QKGameObject *decal, const QKVector corners[4], const float uv[8], uint32_t colour)
{
    const uint32_t ring = decal == &sRingObjects[1] ? 1 : 0;
    MarkPiece p{ring, {corners[0], corners[1], corners[2], corners[3]},
                uint32_t((uv - &gSkidMarkTexCoords[0][0]) / 8), colour, true};
    sPieces.push_back(p);
    return int32_t(sPieces.size() - 1);
}
// An id outside the list, such as a negative one, is ignored. The decal object is not checked,
// since ids run through both rings together.
void RecordRemove(QKGameObject *, int32_t id)
{
    if (id >= 0 && id < int32_t(sPieces.size())) sPieces[size_t(id)].live = false;
}
uint32_t DecalStubLive(uint32_t ring)
{
    uint32_t n = 0;
    for (const MarkPiece &p : sPieces) n += p.ring == ring && p.live;
    return n;
}
// Finds the nth live piece of a ring, counted from 0 in the order laid. The count falls only on a
// match, because the tests before it short-circuit. Past the last one it gives null. The pointer
// goes into a vector, so use it before another mark is recorded.
const MarkPiece *DecalStubLiveAt(uint32_t ring, uint32_t n)
{
    for (const MarkPiece &p : sPieces)
        if (p.ring == ring && p.live && n-- == 0) return &p;
    return nullptr;
}

constexpr float kSkid = 3.0e10f;  // above the mark and smoke thresholds

// Puts wheel 0 into a known state and points the global decal objects and mark hooks at the
// recorders above. Tests then move the wheel with Move, run it with Tick or call the effects
// directly, and count what was recorded.
class CarEffectsTest : public CarTickTest {
protected:
    void SetUp() override
    {
        CarTickTest::SetUp();
        car->flags = CAR_RACE_ENTRANT;
        car->flags2 = 0;
        car->skidMarks[0] = CarSkidMarkFresh(gQKCurrentTime);
        for (float &v : car->loopSoundVolume) v = 0.0f;
        sPieces.clear();
        // The globals are saved before they are replaced, so that TearDown can put them back for
        // tests outside this fixture.
        savedDecals[0] = gDecals[0], savedDecals[1] = gDecals[1];
        gDecals[0] = &sRingObjects[0], gDecals[1] = &sRingObjects[1];
        savedAdd = gCarMarkAdd, savedRemove = gCarMarkRemove;
        gCarMarkAdd = RecordMark, gCarMarkRemove = RecordRemove;
        ParticleStubClear();
        GravelStubClear();
        // A fixed seed makes the random parts of the particles the same on each run.
        CrtSrand(7);
        CarWheelWork &w = gCarWheelWork[0];
        w = CarWheelWork{};
        w.lateral = {1.0f, 0.0f, 0.0f, 0.0f};
        w.rolling = {0.0f, 0.0f, 1.0f, 0.0f};
        w.frame[0] = w.lateral;
        w.frame[1] = {0.0f, 1.0f, 0.0f, 0.0f};
        w.frame[2] = w.rolling;
        Move(0.0f, {0.0f, 0.0f, 1000.0f, 0.0f});
        gQKCurrentTime = 100000;
    }
    void TearDown() override
    {
        gDecals[0] = savedDecals[0], gDecals[1] = savedDecals[1];
        gCarMarkAdd = savedAdd, gCarMarkRemove = savedRemove;
        CarTickTest::TearDown();
    }
    QKGameObject *savedDecals[2] = {};
    int32_t (*savedAdd)(QKGameObject *, const QKVector[4], const float[8], uint32_t) = nullptr;
    void (*savedRemove)(QKGameObject *, int32_t) = nullptr;
    // Wheel 0's contact at z along the road, moving with velocity v.
    static void Move(float z, QKVector v)
    {
        CarWheelWork &w = gCarWheelWork[0];
        w.contactPoint = {0.0f, 0.0f, z, 1.0f};
        w.contactVelocity = v;
        // The wheel's axes lie along world x and z, so the local velocity is the world one with
        // its vertical part dropped. Another wheel frame would need a real projection here.
        w.localVelocity = {v.x, 0.0f, v.z, 0.0f};
    }
    // One tick of wheel 0: its effects (when skidding) and the mark's end.
    void Tick(float intensity)
    {
        // Zero intensity leaves out the effects, so the mark gets no new contact and the call
        // below closes it. While skidding, that same call must leave the mark open.
        if (intensity > 0.0f) CarWheelEffects(car, 0, intensity);
        CarSkidMarkEnd(&car->skidMarks[0]);
        gQKCurrentTime += 20;
    }
    // Makes the car count as drawn 50 ms ago, within the 100 ms limit. Tick moves the clock on by
    // 20, so the effects of the next three ticks still see it as drawn, at 50, 70 and 90 ms; a
    // fourth would not.
    void Drawn() { car->flags2 |= CAR2_DRAWN, car->lightTime = gQKCurrentTime - 50; }
    uint32_t Particles(uint8_t type)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < ParticleStubCount(); i++) n += ParticleStubAt(i)->kind == type;
        return n;
    }
};

TEST_F(CarEffectsTest, ASkidOfOneTickLeavesOnlyAClosingPiece)
{
    Tick(kSkid);
    EXPECT_EQ(DecalStubLive(0) + DecalStubLive(1), 0u) << "a new mark draws nothing yet";
    Tick(0.0f);
    ASSERT_EQ(DecalStubLive(0), 1u);
    EXPECT_EQ(DecalStubLive(1), 0u);
    EXPECT_EQ(DecalStubLiveAt(0, 0)->style, uint32_t(CAR_MARK_END_AFTER_START));
    Tick(0.0f);
    EXPECT_EQ(DecalStubLive(0), 1u) << "closed once";
}

// Ring 0 holds the committed pieces and ring 1 the provisional one, which is replaced as the wheel
// moves on. Positions are in units of 10000 to the metre, so 6000 is the first step past half a
// metre, and 12000 lies 0.6 m beyond that commit.
TEST_F(CarEffectsTest, AMarkStaysProvisionalUntilHalfAMetreThenCommits)
{
    struct Step {
        float z;
        uint32_t committed, provisional;
        uint32_t style;  // of the newest piece
    };
    // 0.2 m a tick: provisional at 0.2 and 0.4 m, committed at 0.6 m.
    const Step steps[] = {{0.0f, 0, 0, 0},
                          {2000.0f, 0, 1, CAR_MARK_START},
                          {4000.0f, 0, 1, CAR_MARK_START},
                          {6000.0f, 1, 0, CAR_MARK_START},
                          {8000.0f, 1, 1, CAR_MARK_BODY},
                          {12000.0f, 2, 0, CAR_MARK_BODY},
                          {12500.0f, 2, 0, CAR_MARK_BODY}};  // under 0.1 m: nothing
    for (const Step &s : steps) {
        SCOPED_TRACE(s.z);
        Move(s.z, {0.0f, 0.0f, 1000.0f, 0.0f});
        Tick(kSkid);
        EXPECT_EQ(DecalStubLive(0), s.committed);
        EXPECT_EQ(DecalStubLive(1), s.provisional);
        // The first step has no piece in either ring, so neither branch runs and its style of 0 is
        // not compared.
        if (s.provisional) {
            const MarkPiece *p = DecalStubLiveAt(1, 0);
            EXPECT_EQ(p->style, s.style);
            EXPECT_EQ(p->colour, 128u);
            EXPECT_EQ(p->corners[0].z, s.z < 7000.0f ? 0.0f : 6000.0f) << "from the last commit";
            EXPECT_EQ(p->corners[1].z, s.z) << "to the wheel";
        } else if (s.committed) {
            EXPECT_EQ(DecalStubLiveAt(0, s.committed - 1)->style, s.style);
        }
    }
    Tick(0.0f);
    EXPECT_EQ(DecalStubLiveAt(0, DecalStubLive(0) - 1)->style, uint32_t(CAR_MARK_END));
}

// The half width blends 1900 and 500 by the cosine between the path and the rolling direction. At
// 45 degrees that is 1343.5 + 146.4, about 1490, so the edges lie some 2980 apart. With no
// velocity there is no path to measure, and the full rolling width is expected.
TEST_F(CarEffectsTest, AMarkIs1900EachSideAcrossItsPathRolling500SlidingSidewaysAndSafeAtABurnout)
{
    struct Case {
        const char *name;
        QKVector velocity;
        float half;
    };
    const Case cases[] = {
        {"rolling straight", {0.0f, 0.0f, 1000.0f, 0.0f}, 1900.0f},
        {"sliding sideways", {1000.0f, 0.0f, 0.0f, 0.0f}, 500.0f},
        {"at 45 degrees", {1000.0f, 0.0f, 1000.0f, 0.0f}, 1900.0f * 0.70710677f + 500.0f * 0.29289323f},
        {"a burnout on the spot", {0.0f, 0.0f, 0.0f, 0.0f}, 1900.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh track for each case keeps the edges of the case before out of the measurement.
        car->skidMarks[0] = CarSkidMarkFresh(gQKCurrentTime);
        Move(0.0f, c.velocity);
        CarWheelEffects(car, 0, kSkid);
        const SkidMarkTrack &m = car->skidMarks[0];
        const float dx = m.currentRight.x - m.currentLeft.x, dz = m.currentRight.z - m.currentLeft.z;
        EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 2.0f * c.half, 0.5f);
        EXPECT_EQ(m.currentRight.y, 400.0f) << "above the road";
        EXPECT_TRUE(std::isfinite(m.currentRight.x) && std::isfinite(m.currentLeft.z));
        gQKCurrentTime += 1000;
    }
}

TEST_F(CarEffectsTest, TyreSmokeNeedsTheRoadNowAndAnEffectSurfaceBefore)
{
    Drawn();
    car->wheelSurface[0] = 1;
    Tick(kSkid);
    EXPECT_EQ(Particles(0), 0u) << "from plain ground: no smoke at first";
    // Bit 0x01 remembers that the wheel was last on an effect surface. The first tick sets it
    // without smoking, and the second finds it set and smokes.
    EXPECT_NE(car->wheelFlags[0] & 0x01, 0u);
    Tick(kSkid);
    ASSERT_EQ(Particles(0), 1u);
    // The car still counts as drawn here, at 90 ms, so it is the lower intensity that stops the
    // smoke.
    Tick(2.0e10f);
    EXPECT_EQ(Particles(0), 1u) << "too little slip";
    // From the grass straight onto the road it smokes at once; the right
    // wheels mirror their smoke.
    ParticleStubClear();
    Drawn();
    // Each wheel reads its own work record, so wheel 1 needs a filled one before its effects run.
    gCarWheelWork[1] = gCarWheelWork[0];
    car->wheelSurface[1] = 2;
    CarWheelEffects(car, 1, kSkid);
    car->wheelSurface[1] = 1;
    CarWheelEffects(car, 1, kSkid);
    ASSERT_EQ(Particles(0), 1u);
    // The newest particle is looked at because the earlier call on grass may have added others.
    EXPECT_NE(ParticleStubAt(ParticleStubCount() - 1)->flags & 0x80, 0u);
    car->wheelSurface[1] = 0;
    CarWheelEffects(car, 1, kSkid);
    EXPECT_EQ(car->wheelFlags[1] & 0x01, 0u) << "plain ground is no effect surface";
}

TEST_F(CarEffectsTest, DustGrowsWithTheDrivenWheelsSpeedAndFadesForTheOthers)
{
    Drawn();
    car->wheelSurface[0] = 2;
    struct Case {
        float speed;
        bool driven;
        uint32_t size, alpha;
    };
    // The alpha column only tells whether dust is expected at all; the strength is checked through
    // the size and the life. An undriven wheel at 3000 gets the size that a driven one has at
    // 1500.
    const Case cases[] = {{900.0f, true, 0, 0}, {1500.0f, true, 0, 15}, {2000.0f, true, 1, 31},
                          {3000.0f, true, 2, 47},  {9000.0f, true, 2, 47}, {3000.0f, false, 0, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        ParticleStubClear();
        car->wheelFlags[0] = c.driven ? 0x08 : 0x00;
        Move(0.0f, {0.0f, 0.0f, c.speed, 0.0f});
        CarWheelEffects(car, 0, 1.0f);
        if (!c.alpha) {
            EXPECT_EQ(Particles(3), 0u) << "slower than 1000 throws no dust";
            continue;
        }
        ASSERT_EQ(Particles(3), 1u);
        // The dust's life of 235 to 250 updates, cut to (size + 1) / 16.
        const Particle *p = ParticleStubAt(0);
        EXPECT_EQ(p->frame & 0x0f, c.size);
        // Whole-number division gives a life of 14 to 15 for size 0, 29 to 31 for size 1 and 44 to
        // 46 for size 2.
        EXPECT_GE(p->life, (c.size + 1) * 235 / 16);
        EXPECT_LE(p->life, (c.size + 1) * 250 / 16);
        EXPECT_EQ(p->initialLife, p->life);
        EXPECT_EQ(p->vz, int16_t(c.speed * 0.5f));
    }
}

TEST_F(CarEffectsTest, AnUndrawnCarWithoutNodeLightsThrowsNoSmokeOrDustYetRearSmokeAndGravel)
{
    car->flags2 = CAR2_ENGINE_BLOWN;
    // The wheel starts as one already on an effect surface and driven, so smoke and dust are held
    // back by the missing drawn flag and not by these conditions.
    car->wheelFlags[0] = 0x01 | 0x08;
    car->wheelSpin[0] = 0.5f;
    car->wheelRadius[0] = 3000.0f;
    // The road (tyre smoke), grass at speed (dust), gravel flung by the
    // spinning wheel.
    for (uint32_t i = 0; i < 60; i++) {
        car->wheelSurface[0] = uint8_t(1 + i % 3);
        // Gravel gets a standing contact, so the slip there comes from the wheel's spin alone;
        // road and grass are passed at 3000.
        Move(0.0f, {0.0f, 0.0f, i % 3 == 2 ? 0.0f : 3000.0f, 0.0f});
        CarWheelEffects(car, 0, kSkid);
        CarEmitEngineSmoke(car);
    }
    CarEmitRearSmoke(car, true, 1.0f);
    EXPECT_EQ(Particles(0) + Particles(1) + Particles(3), 0u) << "no tyre smoke, engine smoke or dust";
    EXPECT_EQ(car->engineSmokeTicks, 60) << "the engine smoke still counts";
    EXPECT_EQ(Particles(2), 1u);
    EXPECT_EQ(Particles(6), 1u) << "the second puff";
    EXPECT_GT(GravelStubCount(), 0u);
    for (uint32_t i = 0; i < GravelStubCount(); i++) {
        const GravelParticle *g = GravelStubAt(i);
        EXPECT_EQ(g->ny, 127) << "the ground plane";
        EXPECT_LE(g->size, 2);
    }
    // Drawn within the last 100 ms it smokes again; drawn 100 ms ago not.
    car->lightTime = gQKCurrentTime - 99;
    car->flags2 |= CAR2_DRAWN;
    // The smoke is at tick 60 of its 250, so it has not faded out, and the age of the last drawing
    // alone decides between 99 and 100 ms.
    CarEmitEngineSmoke(car);
    EXPECT_EQ(Particles(1), 1u);
    car->lightTime = gQKCurrentTime - 100;
    CarEmitEngineSmoke(car);
    EXPECT_EQ(Particles(1), 1u);
}

TEST_F(CarEffectsTest, EngineSmokeFadesFromFullToNoneOver250Ticks)
{
    Drawn();
    car->speed = 20000.0f;  // alpha x k exactly
    car->body->velocity = {100.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 260; i++) {
        car->lightTime = gQKCurrentTime;
        CarEmitEngineSmoke(car);
    }
    // Each tick up to 250 adds one puff to an empty store, so below a puff's index is its tick.
    // The strength falls by one a tick to 50, then by 25 over the next 100 ticks.
    ASSERT_EQ(Particles(1), 251u) << "ticks 0 to 250";
    const struct {
        uint32_t tick, alpha;
    } expected[] = {{0, 100}, {25, 75}, {50, 50}, {150, 25}, {250, 2}};  // of a puff's 100 updates
    for (const auto &e : expected) EXPECT_EQ(ParticleStubAt(e.tick)->life, e.alpha) << e.tick;
    const Particle *p = ParticleStubAt(0);
    EXPECT_EQ(p->vx, 100) << "twice the body's velocity, halved";
    EXPECT_EQ(p->vy, 1500) << "rising";
    EXPECT_EQ(p->ny, 127);
}

TEST_F(CarEffectsTest, LoopVolumesAddSkidsAndRollsBySurface)
{
    struct Case {
        uint32_t flags;
        uint8_t surface;
        float intensity;
        uint32_t volume;
        float amount;
    };
    // Slots 0 to 2 take skids on road, gravel and grass, and slots 3 to 5 rolling on the same
    // three. An intensity of 1.0e9 is a skid for a human's car but still rolling for another,
    // which is just past its skid threshold at 3.2e9.
    const Case cases[] = {
        {CAR_HUMAN, 1, 1.0e9f, 0, 1.0f},   {CAR_HUMAN, 2, 1.0e9f, 2, 0.5f},    {CAR_HUMAN, 3, 1.0e9f, 1, 1.0f},
        {CAR_HUMAN, 1, 1.0e7f, 3, 0.44444445f}, {CAR_HUMAN, 3, 1.0e7f, 4, 0.44444445f},
        {CAR_HUMAN, 2, 1.0e7f, 5, 0.44444445f}, {0, 1, 1.0e9f, 3, 0.44444445f}, {0, 1, 2.5e10f, 0, 1.0f}, {0, 1, 3.2e9f, 0, 0.0029796783f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.intensity);
        // Volumes add up over calls, so they must be cleared between cases.
        for (float &v : car->loopSoundVolume) v = 0.0f;
        car->flags = c.flags;
        car->wheelSurface[0] = c.surface;
        car->wheelSpin[0] = -10.0f;
        CarWheelEffects(car, 0, c.intensity);
        for (uint32_t k = 0; k < 6; k++)
            EXPECT_NEAR(car->loopSoundVolume[k], k == c.volume ? c.amount : 0.0f, 1e-4f) << k;
    }
}

TEST_F(CarEffectsTest, TyresGatherDirtOffTheRoadAndLoseItOnIt)
{
    car->wheelSpin[0] = 100.0f;
    car->wheelSurface[0] = 2;
    CarWheelEffects(car, 0, 1.0f);
    EXPECT_NEAR(car->tyreDirt[0], 0.33561219f, 1e-6f);
    // With the call above this makes six gains of about 0.336, a sum near 2.01, so exactly 1 shows
    // the cap. The road ticks after it must likewise stop at 0.
    for (uint32_t i = 0; i < 5; i++) CarWheelEffects(car, 0, 1.0f);
    EXPECT_EQ(car->tyreDirt[0], 1.0f);
    car->wheelSurface[0] = 1;
    for (uint32_t i = 0; i < 4; i++) CarWheelEffects(car, 0, 1.0f);
    EXPECT_EQ(car->tyreDirt[0], 0.0f);
}

}  // namespace
