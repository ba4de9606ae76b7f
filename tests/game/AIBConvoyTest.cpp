// Formation follow and the pit-lane chains on cars placed on the demo oval:
// the gap law behind the car ahead, a car that has passed the car it follows,
// the cap of a car not yet queued, the rolling-start head's ramp, the chains'
// links, the box order of a long approach chain, a cycle of links, the
// player's passing check and the chain record.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBFormation.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/track/TrackAI.h"

#include <gtest/gtest.h>

namespace {

constexpr float kMph = 89.3889f;
constexpr double kStraight = 600000.0;

class AIBConvoy : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        mRace = RaceControlData{};
        mRace.state = RACE_STATE_CAUTION;
        gRaceControl = &mRace;
        AIBFormationReset();
        AIBFollowChainReset();
    }
    void TearDown() override
    {
        gRaceControl = nullptr;
        AIBFormationReset();
        AIBFollowChainReset();
        AIBFixture::TearDown();
    }
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
    // The follow node as the modes install it, in the follow slot.
    static BehaviourNode *Follow(CarRecord *car, uint8_t mode, float capMph, float gap, float limit)
    {
        car->aiState.mode = mode;
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, BT_FORMATION_FOLLOW, 2, 0.4f);
        n->params[0] = uint32_t(QK_NO_OBJECT);
        n->params[1] = F(capMph), n->params[2] = F(gap), n->params[3] = F(limit);
        car->aiState.slots[AIB_SLOT_FOLLOW] = n;
        return n;
    }
    // a at the head, b behind it, with their formation progress.
    static void Queue(CarRecord *a, CarRecord *b, float progressA, float progressB)
    {
        AIBFormationInsertBehind(a->handle, QK_NO_OBJECT);
        AIBFormationInsertBehind(b->handle, a->handle);
        a->procedure.formationDistance = progressA, b->procedure.formationDistance = progressB;
    }
    static void Run(BehaviourNode *n, CarRecord *car)
    {
        n->speedTarget = n->speedWeight = n->placement = 0.0f;
        gBehaviourRoutines[BT_FORMATION_FOLLOW](n, &car->aiState);
    }
    RaceControlData mRace;
};

TEST_F(AIBConvoy, AQueuedCarClosesOnTheGapBehindTheCarAhead)
{
    // Car 1 follows car 0, D ahead. Gap 2.5 L, limit 5 L with L = 48000;
    // s = v x 0.00015981533; the gap becomes gap x (0.25 + 0.75 s); e = (D -
    // gap) x 0.008938889, less 0.5 x InverseLerpClamped(1, 2, s) x e, at least
    // -1787.778; target = e + the ahead car's speed.
    struct Case {
        double D;
        float mph;
        float target;  // mph
        bool inPlace;
    };
    const Case cases[] = {
        // 100 mph: s = 1.4286, gap 120000 x 1.3214 = 158571; e = 2158.1 x
        // (1 - 0.5 x 0.4286) = 1695.6 units (18.97 mph).
        {400000.0, 100.0f, 100.0f + 18.969f, false},
        // Inside the limit: in place behind a car in place ahead of it.
        {200000.0, 100.0f, 100.0f + 3.2551f, true},
        {60000.0, 100.0f, 100.0f - 7.7449f, true},
        // 50 mph: s = 0.7143, gap 120000 x 0.7857 = 94286; e unhalved.
        {424000.0, 50.0f, 50.0f + 32.971f, false},
    };
    for (const Case &c : cases) {
        CarRecord *a = Car(0, 6, kStraight + c.D, 0.0, c.mph);
        CarRecord *b = Car(1, 6, kStraight, 0.0, c.mph);
        Picture();
        Queue(a, b, 2.0f, 1.5f);
        BehaviourNode *n = Follow(b, 1, 100.0f, 120000.0f, 240000.0f);
        Run(n, b);
        ASSERT_TRUE(n->flags & BN_SPEED_VALID) << c.D;
        EXPECT_NEAR(n->speedTarget / kMph, c.target, 0.05f) << c.D;
        // Second in the queue: 0.5 + 0.25 x (1 + 1) x 0.05.
        EXPECT_FLOAT_EQ(n->speedWeight, 0.525f) << c.D;
        EXPECT_EQ(QKObjectHandle(n->params[0]), a->handle) << c.D;
        EXPECT_EQ((b->aiState.flags & AIBF_IN_PLACE) != 0, false) << "the car ahead is queued and not in place";
        // With the car ahead in place and ahead in the queue, this one is too.
        a->aiState.flags |= AIBF_IN_PLACE;
        Run(n, b);
        EXPECT_EQ((b->aiState.flags & AIBF_IN_PLACE) != 0, c.inPlace) << c.D;
        AIBFormationReset();
        Reset();
    }
}

TEST_F(AIBConvoy, ACarThatHasPassedTheCarItFollowsGetsNineTenthsOfItsSpeed)
{
    // Queued: judged by formation progress. Ahead of car 0 on the road and
    // in progress, car 1 gets 0.9 x car 0's 90 mph until it drops back.
    CarRecord *a = Car(0, 6, kStraight, 0.0, 90.0f);
    CarRecord *b = Car(1, 6, kStraight + 30000.0, 0.0, 110.0f);
    Picture();
    Queue(a, b, 1.5f, 1.52f);
    BehaviourNode *n = Follow(b, 1, 100.0f, 120000.0f, 240000.0f);
    Run(n, b);
    ASSERT_TRUE(n->flags & BN_SPEED_VALID);
    EXPECT_NEAR(n->speedTarget / kMph, 81.0f, 0.01f);
    // Dropped back in progress: the gap law again, which measures the gap
    // forward round the lap and so asks for the ceiling, 255 mph.
    b->procedure.formationDistance = 1.49f;
    Run(n, b);
    EXPECT_NEAR(n->speedTarget / kMph, 255.0f, 0.01f);

    // In the pit-lane chain: judged on the road, within 2 gap limits ahead.
    AIBFormationReset();
    Reset();
    CarRecord *x = Car(0, 6, kStraight, 0.0, 40.0f);
    CarRecord *y = Car(1, 6, kStraight + 100000.0, 0.0, 45.0f);
    Picture();
    BehaviourNode *fx = Follow(x, 7, -1.0f, 120000.0f, 240000.0f);
    BehaviourNode *fy = Follow(y, 7, -1.0f, 120000.0f, 240000.0f);
    x->aiState.flags |= AIBF_FOLLOW_CHAIN_IN;
    fx->params[0] = uint32_t(QK_NO_OBJECT);
    y->aiState.flags |= uint32_t(AIBF_FOLLOW_CHAIN_IN) | AIBF_FOLLOW_CHAIN_WANTED;
    fy->params[0] = uint32_t(x->handle);  // y's link says it follows x, but it is 100000 ahead
    Run(fy, y);
    // Passed by more than its length: y leaves and joins again, at the front.
    EXPECT_EQ(AIBChainLink(&y->aiState), QK_NO_OBJECT);
    EXPECT_EQ(AIBChainLink(&x->aiState), y->handle);
    EXPECT_FALSE(fy->flags & BN_SPEED_VALID) << "no car to follow and no cap: nothing";
    Run(fx, x);
    ASSERT_TRUE(fx->flags & BN_SPEED_VALID);
    // x 100000 behind y: the gap law. One car queued ahead in mode 7 widens
    // the gap by 1 + 0.5 x 0.05; at 40 mph it becomes 123000 x 0.6786 =
    // 83464, e = 16536 x 0.008938889 = 147.8 (1.654 mph) above y's 45 mph.
    EXPECT_NEAR(fx->speedTarget / kMph, 46.654f, 0.01f);
}

TEST_F(AIBConvoy, ACarNotYetQueuedRunsAtNineTenthsOfItsCapOrGetsNothing)
{
    CarRecord *car = Car(0, 6, kStraight, 0.0, 120.0f);
    Picture();
    struct Case {
        uint8_t mode;
        float cap;
        bool valid;
        float mph;
    };
    for (const Case c : {Case{5, 100.0f, true, 90.0f}, Case{1, 120.0f, true, 108.0f}, Case{5, -1.0f, false, 0.0f}}) {
        BehaviourNode *n = Follow(car, c.mode, c.cap, 120000.0f, 240000.0f);
        Run(n, car);
        EXPECT_EQ((n->flags & BN_SPEED_VALID) != 0, c.valid) << int(c.mode) << " " << c.cap;
        if (c.valid) {
            EXPECT_NEAR(n->speedTarget / kMph, c.mph, 0.01f);
            EXPECT_FLOAT_EQ(n->speedWeight, 0.5f);
        }
        AIBRemoveBehaviour(&car->aiState, n);
    }
}

TEST_F(AIBConvoy, TheRollingStartHeadRampsFromItsProcedureSpeedTowards240)
{
    // r = (lap fraction - the ramp's start) / (1 - start), held to 0..1; the
    // head's speed is Lerp(100 mph, 240 mph, r) with nothing ahead.
    mRace.state = RACE_STATE_ROLLING_START;
    const float start = TrackAINodeFraction(gTrackAI->markers[17]);
    ASSERT_GT(start, 0.0f);
    ASSERT_LT(start, 1.0f);
    const float half = start + 0.5f * (1.0f - start);
    struct Case {
        float fraction;
        float mph;
    };
    for (const Case c : {Case{start * 0.5f, 100.0f}, Case{half, 170.0f}, Case{0.99999f, 240.0f}}) {
        CarRecord *car = Car(0, 6, double(c.fraction) * double(gTrackLength), 0.0, 100.0f);
        Picture();
        car->lapFraction = c.fraction;
        AIBFormationInsertBehind(car->handle, QK_NO_OBJECT);
        car->procedure.flags |= RP_AT_RESTART_MARK;
        BehaviourNode *n = Follow(car, 1, 100.0f, 120000.0f, 240000.0f);
        Run(n, car);
        ASSERT_TRUE(n->flags & BN_SPEED_VALID) << c.fraction;
        EXPECT_NEAR(n->speedTarget / kMph, c.mph, 0.3f) << c.fraction;
        // The head without a car to follow but prescribed: weight 0.5 + 0.25 x 0.05.
        EXPECT_FLOAT_EQ(n->speedWeight, 0.5125f);
        // Outside the rolling start the prescribed head gives nothing.
        mRace.state = RACE_STATE_CAUTION;
        Run(n, car);
        EXPECT_FALSE(n->flags & BN_SPEED_VALID) << c.fraction;
        mRace.state = RACE_STATE_ROLLING_START;
        AIBFormationReset();
        Reset();
    }
}

TEST_F(AIBConvoy, CarsJoinTheApproachChainAndLeaveIt)
{
    // Three cars in mode 7, joined rear to front order c, a, b: each links
    // to the nearest member ahead, the head is the rearmost member.
    CarRecord *a = Car(0, 6, kStraight + 200000.0, 0.0, 60.0f);
    CarRecord *b = Car(1, 6, kStraight + 400000.0, 0.0, 60.0f);
    CarRecord *c = Car(2, 6, kStraight, 0.0, 60.0f);
    Picture();
    BehaviourNode *n[3];
    CarRecord *cars[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        n[i] = Follow(cars[i], 7, -1.0f, 120000.0f, 240000.0f);
        cars[i]->aiState.flags |= AIBF_FOLLOW_CHAIN_WANTED;
    }
    Run(n[0], a);
    EXPECT_EQ(AIBFollowChainHead(), a->handle);
    Run(n[1], b);  // ahead of a: b at the front, a now follows b
    EXPECT_EQ(AIBChainLink(&b->aiState), QK_NO_OBJECT);
    EXPECT_EQ(AIBChainLink(&a->aiState), b->handle);
    EXPECT_EQ(AIBFollowChainHead(), a->handle);
    Run(n[2], c);  // behind a: the new head
    EXPECT_EQ(AIBChainLink(&c->aiState), a->handle);
    EXPECT_EQ(AIBFollowChainHead(), c->handle);
    EXPECT_EQ(AIBFollowChainCount(), 3u);
    // a leaves: c takes a's link.
    AIBFollowChainLeave(&a->aiState);
    EXPECT_EQ(AIBChainLink(&c->aiState), b->handle);
    EXPECT_EQ(AIBChainLink(&a->aiState), QK_NO_OBJECT);
    EXPECT_FALSE(a->aiState.flags & AIBF_FOLLOW_CHAIN_IN);
    EXPECT_EQ(AIBFollowChainCount(), 2u);
    // The head leaves: the head becomes the car it followed.
    AIBFollowChainLeave(&c->aiState);
    EXPECT_EQ(AIBFollowChainHead(), b->handle);
    EXPECT_EQ(AIBFollowChainCount(), 1u);
}

TEST_F(AIBConvoy, TheBoxOrderIsRedealtOnlyAboveTenCars)
{
    // Cars join rear first: the head walks from the rearmost forward. With
    // 11 members the boxes are dealt highest first from the head.
    std::vector<CarRecord *> cars;
    for (int i = 0; i < 11; i++) {
        CarRecord *car = Car(i, 6, kStraight + 60000.0 * (10 - i), 0.0, 60.0f);
        car->pitBox = int8_t(10 - i);  // the front car has box 10
        cars.push_back(car);
    }
    Picture();
    for (int i = 0; i < 11; i++) {
        BehaviourNode *f = Follow(cars[i], 7, -1.0f, 120000.0f, 240000.0f);
        cars[i]->aiState.flags |= AIBF_FOLLOW_CHAIN_WANTED;
        Run(f, cars[i]);  // the front car first, then each behind it
        if (i < 10) {
            EXPECT_EQ(cars[i]->pitBox, 10 - i) << "at most 10 members: unchanged";
        }
    }
    ASSERT_EQ(AIBFollowChainCount(), 11u);
    ASSERT_EQ(AIBFollowChainHead(), cars[10]->handle);
    // From the head (the rearmost, cars[10]) forward: 10, 9, ... 0.
    for (int i = 0; i < 11; i++) EXPECT_EQ(cars[i]->pitBox, i) << i;
}

TEST_F(AIBConvoy, AChainWalkThroughACycleOfLinksEnds)
{
    // A restored snapshot may link members in a ring; the re-sort walks at
    // most 40 links and ends.
    std::vector<CarRecord *> cars;
    for (int i = 0; i < 12; i++) cars.push_back(Car(i, 6, kStraight + 60000.0 * i, 0.0, 60.0f));
    Picture();
    for (int i = 0; i < 12; i++) {
        Follow(cars[i], 7, -1.0f, 120000.0f, 240000.0f);
        cars[i]->aiState.flags |= AIBF_FOLLOW_CHAIN_IN;
        AIBState *s = &cars[i]->aiState;
        s->slots[AIB_SLOT_FOLLOW]->params[0] = uint32_t(cars[(i + 1) % 11]->handle);  // 0..10 in a ring
    }
    uint8_t record[8];
    RacePutU32(record, uint32_t(cars[0]->handle));
    RacePutU32(record + 4, 10);
    ASSERT_EQ(AIBRoutinesLoad(record), 8u);
    // Car 11 joins: the count becomes 11, the re-sort walks the ring.
    cars[11]->aiState.flags = AIBF_FOLLOW_CHAIN_WANTED;
    BehaviourNode *f = cars[11]->aiState.slots[AIB_SLOT_FOLLOW];
    Run(f, cars[11]);
    EXPECT_EQ(AIBFollowChainCount(), 11u);
}

TEST_F(AIBConvoy, APlayerWhoPassesTheCarHeFollowsLiftsAndIsBlackFlagged)
{
    gRaceOptions[0] |= 0x200000;
    CarRecord *a = Car(0, 6, kStraight, 0.0, 80.7f);
    CarRecord *p = Car(1, 6, kStraight - 100000.0, 0.0, 100.0f);
    p->flags |= CAR_HUMAN;
    p->speedCap = 255;
    Picture();
    Queue(a, p, 2.0f, 1.9f);
    BehaviourNode *n = Follow(p, 5, 100.0f, 120000.0f, 240000.0f);
    Run(n, p);
    EXPECT_TRUE(p->aiState.flags2 & AIBF2_NEAR_FOLLOWED) << "within 200000 behind";
    EXPECT_EQ(p->throttleCutTicks, 0);
    // Now 300000 ahead of the car he follows.
    Reset();
    a = Car(0, 6, kStraight, 0.0, 80.7f);
    CarRecord *q = Car(1, 6, kStraight + 300000.0, 0.0, 100.0f);
    q->flags |= CAR_HUMAN;
    q->speedCap = 255;
    Picture();
    AIBFormationReset();
    Queue(a, q, 0.0f, 0.0f);
    BehaviourNode *m = Follow(q, 5, 100.0f, 120000.0f, 240000.0f);
    m->params[0] = uint32_t(a->handle);  // following a at the last think
    q->aiState.flags2 |= AIBF2_NEAR_FOLLOWED;
    Run(m, q);
    EXPECT_EQ(q->throttleCutTicks, 25);
    EXPECT_EQ(q->speedCap, 80) << "a's speed in mph, truncated";
    EXPECT_FALSE(q->aiState.flags2 & AIBF2_NEAR_FOLLOWED);
    EXPECT_NE(RaceFlagsMask(q->index) & (1u << RACE_FLAG_BLACK), 0u) << "black-flagged";
    gRaceOptions[0] &= ~0x200000u;
}

// The lift's speed cap holds a player only until he has dropped back behind
// the car he passed: from anywhere behind it (near or far) his throttle is
// his own again.
TEST_F(AIBConvoy, APlayerBackBehindTheCarHePassedHasTheSpeedCapLifted)
{
    for (double back : {100000.0, 400000.0}) {
        Reset();
        CarRecord *a = Car(0, 6, kStraight, 0.0, 80.7f);
        CarRecord *p = Car(1, 6, kStraight - back, 0.0, 100.0f);
        p->flags |= CAR_HUMAN;
        p->speedCap = 80;  // set when he was last ahead of a
        Picture();
        AIBFormationReset();
        Queue(a, p, 2.0f, 1.9f);
        BehaviourNode *n = Follow(p, 5, 100.0f, 120000.0f, 240000.0f);
        n->params[0] = uint32_t(a->handle);
        Run(n, p);
        EXPECT_EQ(p->speedCap, 255) << back << " behind";
        EXPECT_EQ(p->throttleCutTicks, 0) << back << " behind";
    }
}

TEST_F(AIBConvoy, TheChainRecordKeepsHeadAndCountAndRefusesBadOnes)
{
    CarRecord *a = Car(0, 6, kStraight, 0.0, 60.0f);
    Picture();
    BehaviourNode *f = Follow(a, 7, -1.0f, 120000.0f, 240000.0f);
    a->aiState.flags |= AIBF_FOLLOW_CHAIN_WANTED;
    Run(f, a);
    uint8_t record[8];
    ASSERT_EQ(AIBRoutinesSave(record), 8u);
    EXPECT_EQ(RaceGetU32(record), uint32_t(a->handle));
    EXPECT_EQ(RaceGetU32(record + 4), 1u);
    // Loaded outside a snapshot restore, the head maps to no object.
    AIBFollowChainReset();
    RacePutU32(record + 4, 7);
    ASSERT_EQ(AIBRoutinesLoad(record), 8u);
    EXPECT_EQ(AIBFollowChainHead(), QK_NO_OBJECT);
    EXPECT_EQ(AIBFollowChainCount(), 7u);

    struct Case {
        uint32_t head, count;
        const char *field;
    };
    const Case cases[] = {{uint32_t(QK_NO_OBJECT), 41, "approach chain count"},
                          {uint32_t(QK_NO_OBJECT), 0xffffffffu, "approach chain count"},
                          {0x0001ffffu, 1, "approach chain head"}};
    for (const Case &c : cases) {
        uint8_t bad[8];
        RacePutU32(bad, c.head);
        RacePutU32(bad + 4, c.count);
        const char *why = AIBRoutinesCheck(bad);
        ASSERT_NE(why, nullptr) << c.field;
        EXPECT_STREQ(why, c.field);
        EXPECT_EQ(AIBRoutinesLoad(bad), 0u);
        EXPECT_EQ(AIBFollowChainCount(), 7u) << "a refused record changes nothing";
    }
    uint8_t forty[8];
    RacePutU32(forty, uint32_t(QK_NO_OBJECT));
    RacePutU32(forty + 4, 40);
    EXPECT_EQ(AIBRoutinesCheck(forty), nullptr);
}

}  // namespace
