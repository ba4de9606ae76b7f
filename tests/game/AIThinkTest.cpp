// The per-car think: slow cars think every eighth pass, the speed limiter's
// limits, a car on its roof or out of fuel waits, asks for the pits, parks
// or retires, a player's car is handed to the AI and back, a player passing
// under caution is black-flagged, and the spotter calls cars on both sides.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIModes.h"
#include "game/ai/AIThink.h"
#include "game/race/RaceControl.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

constexpr float kMph = 89.3889f;

class AIThinkTest : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        gRaceOptions[0] = 0;
        gCautionCarCount = 0;
        AICarHoldClear();
        gSpotterMode = 0;
    }
    void TearDown() override
    {
        gRaceOptions[0] = 3;
        gCautionCarCount = 0;
        AIBFixture::TearDown();
    }
    // A racing car in mode 0 with its mode's nodes.
    CarRecord *Racing(int32_t slot, double distance, double lateral, float mph)
    {
        CarRecord *r = Car(slot, 0, distance, lateral, mph);
        r->aiState.mode = 255;
        AIBSetMode(&r->aiState, 0);
        return r;
    }
    static void Roof(CarRecord *r) { r->body->current->matrix.m[1][1] = -1.0f; }
};

TEST_F(AIThinkTest, ACarBelowTenMphWithIndexThreeThinksWhenTheCounterIsFiveThirteen)
{
    QKGameObjectClassRegister(&gAIBUpdateClass);
    QKGameObject *update = QKGameObjectCreate(&gAIBUpdateClass, 0);
    ASSERT_NE(update, nullptr);
    Car(0, 0, 300000.0, -0.2, 150.0f);
    Car(1, 0, 400000.0, -0.2, 150.0f);
    Car(2, 0, 500000.0, -0.2, 150.0f);
    CarRecord *r = Racing(3, 600000.0, -0.2, 5.0f);
    Picture();
    std::vector<uint32_t> thought;
    for (uint32_t counter = 0; counter < 24; counter++) {
        reinterpret_cast<AIBUpdateData *>(update->data)->thinks = counter;
        r->aiState.changeBudget = 1.0f;
        AIBThink(&r->aiState);
        if (r->aiState.changeBudget > 1.0f) thought.push_back(counter);
    }
    EXPECT_EQ(thought, (std::vector<uint32_t>{5, 13, 21}));
    // At 10 mph it thinks every pass.
    r->forwardSpeed = r->speed = 10.5f * kMph;
    r->aiState.changeBudget = 1.0f;
    AIBThink(&r->aiState);
    EXPECT_FLOAT_EQ(r->aiState.changeBudget, 1.02f);
    QKGameObjectDestroy(update);
    QKGameObjectClassUnregister(&gAIBUpdateClass);
}

TEST_F(AIThinkTest, TheSpeedLimiterLimits)
{
    struct Case {
        const char *what;
        int8_t damage;
        uint8_t mode;
        float fraction, mph;
    };
    const Case cases[] = {
        {"undamaged, racing: no limit", 0, 0, 0.2f, 0.0f},
        // In the pit lane, where damage does not send it to the crawl line.
        {"damage level 1", 1, 6, 0.2f, 120.0f},
        {"damage level 2", 2, 6, 0.2f, 120.0f},
        {"damage level 3", 3, 6, 0.2f, 50.0f},
        // On the crawl line with the common yield node waiting: 100 mph.
        {"damage level 2 on the way in", 2, 0, 0.2f, 100.0f},
        {"finished at half a lap", 0, 3, 0.5f, 255.0f},
        {"finished at three quarters", 0, 3, 0.75f, 160.0f},
        {"finished past three quarters", 0, 3, 0.9f, 160.0f},
        {"finished and damaged", 3, 3, 0.5f, 50.0f},
    };
    for (const Case &c : cases) {
        CarRecord *r = Racing(0, 300000.0, -0.2, 150.0f);
        Picture();
        r->damageLevel = c.damage;
        r->aiState.mode = c.mode;
        r->lapFraction = c.fraction;
        r->aiState.placement = 1.0f;
        AIBThink(&r->aiState);
        EXPECT_NEAR(AIBThinkLimitMph(&r->aiState), c.mph, 1e-3f) << c.what;
        const BehaviourNode *n = r->aiState.slots[2];
        ASSERT_NE(n, nullptr);
        EXPECT_EQ((n->flags & BN_ACTIVE) != 0, c.mph > 0.0f) << c.what;
        if (c.mph > 0.0f) {
            EXPECT_NEAR(std::bit_cast<float>(n->params[0]), c.mph * kMph, c.mph * 0.01f) << c.what;
        }
        Reset();
    }
    // Taken to the crawl line by its pit mode, undamaged: with the yield
    // waiting the limit is 100 mph; once the yield has a lateral of its own
    // the candidate is the car's own speed, so the limiter holds it at what
    // it runs.
    for (const bool lateral : {false, true}) {
        CarRecord *r = Racing(0, 300000.0, -0.2, 150.0f);
        Picture();
        AIBSetMode(&r->aiState, 2);
        ASSERT_EQ(r->aiState.line, 8);
        BehaviourNode *y = r->aiState.slots[AIB_SLOT_COMMON_YIELD];
        ASSERT_NE(y, nullptr);
        if (lateral) y->flags |= BN_LATERAL_VALID;
        AIBThink(&r->aiState);
        EXPECT_NEAR(AIBThinkLimitMph(&r->aiState), lateral ? 150.0f : 100.0f, 0.01f) << lateral;
        const BehaviourNode *n = r->aiState.slots[AIB_SLOT_SPEED_LIMIT];
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(n->flags & BN_ACTIVE) << lateral;
        EXPECT_NEAR(std::bit_cast<float>(n->params[0]), (lateral ? 150.0f : 100.0f) * kMph, 1.0f) << lateral;
        Reset();
    }
}

// A finished car takes the finish line, which on the demo oval holds no
// speed of its own: on its slow-down lap it runs no faster than its racing
// line allows at the node (never flat out past what it raced at), and from
// three quarters of the lap on at 160 mph.
TEST_F(AIThinkTest, AFinishedCarOnALineWithoutSpeedRunsNoFasterThanItsRacingLine)
{
    struct Case {
        float fraction;
        bool racingLine;  // capped by the racing line's speed, else 160 mph
    };
    for (const Case &c : {Case{0.05f, true}, Case{0.5f, true}, Case{0.75f, false}, Case{0.9f, false}}) {
        CarRecord *r = Racing(0, 300000.0, -0.2, 150.0f);
        Picture();
        const uint8_t racing = r->aiState.line;
        AIBSetMode(&r->aiState, 3);
        ASSERT_EQ(r->aiState.line, 6) << c.fraction;
        const AIVarsRecord *v = AIVarsOf(r);
        ASSERT_NE(v, nullptr);
        const TrackAILateral *own = TrackAIGetLateral(6, v->position.node);
        const TrackAILateral *line = TrackAIGetLateral(racing, v->position.node);
        ASSERT_NE(own, nullptr);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(own->speed, 255u) << "the finish line holds no speed here";
        ASSERT_LT(line->speed, 255u);
        r->lapFraction = c.fraction;
        r->aiState.placement = 1.0f;
        AIBThink(&r->aiState);
        const float limit = AIBThinkLimitMph(&r->aiState);
        if (c.racingLine) {
            EXPECT_LE(limit, float(line->speed)) << c.fraction;
            EXPECT_GE(limit, 0.85f * float(line->speed)) << c.fraction;
        } else {
            EXPECT_NEAR(limit, 160.0f, 1e-3f) << c.fraction;
        }
        const BehaviourNode *n = r->aiState.slots[AIB_SLOT_SPEED_LIMIT];
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(n->flags & BN_ACTIVE) << c.fraction;
        EXPECT_NEAR(std::bit_cast<float>(n->params[0]), limit * kMph, limit * 0.01f) << c.fraction;
        Reset();
    }
}

TEST_F(AIThinkTest, OnItsRoofACarWaitsThenParks)
{
    struct Case {
        uint32_t options;
        uint32_t thinks;
    };
    for (const Case &c : {Case{0u, 25u}, Case{0x2u, 75u}}) {
        gRaceOptions[0] = c.options;
        CarRecord *r = Racing(0, 300000.0, -0.2, 0.5f);
        Picture();
        Roof(r);
        r->body->asleep = 1;
        AIBThink(&r->aiState);
        ASSERT_NE(r->aiState.flags & 0x4u, 0u) << c.options;
        EXPECT_EQ(r->aiState.waitCounter, c.thinks * 40u - 40u) << "1000 or 3000 ms, counting from this think";
        EXPECT_EQ(r->procedure.requestKind, 2) << "a service stop";
        EXPECT_EQ(r->aiState.line, 8) << "blending to the pit entry";
        for (uint32_t i = 1; i < c.thinks - 1; i++) AIBThink(&r->aiState);
        EXPECT_EQ(r->aiState.mode, 0) << "still waiting";
        AIBThink(&r->aiState);
        EXPECT_EQ(r->aiState.mode, 9) << "parked at the end of the wait";
        EXPECT_NE(r->flags & 0x40000u, 0u) << "handled";
        const uint16_t counter = r->aiState.waitCounter;
        AIBThink(&r->aiState);
        EXPECT_EQ(r->aiState.waitCounter, counter);
        Reset();
        AICarHoldClear();
    }
}

TEST_F(AIThinkTest, OutOfFuelACarWaitsAsksForServiceOrRetires)
{
    CarRecord *r = Racing(0, 300000.0, -0.2, 0.5f);
    Picture();
    r->fuel = 0;
    AIBThink(&r->aiState);
    EXPECT_NE(r->aiState.flags & 0x4u, 0u);
    EXPECT_EQ(r->procedure.requestKind, 2);
    Reset();

    gRaceOptions[0] = 0x4000000;
    r = Racing(0, 300000.0, -0.2, 0.5f);
    Picture();
    r->fuel = 0;
    AIBThink(&r->aiState);
    EXPECT_EQ(r->procedure.requestKind, 6) << "retire";
    for (uint32_t i = 0; i < 75; i++) AIBThink(&r->aiState);
    EXPECT_NE(r->flags & 0x10000000u, 0u) << "retired";
    EXPECT_NE(r->flags & CAR_RACE_ENDED, 0u);
    EXPECT_EQ(r->endReason, 3) << "out of fuel";
    Reset();

    // With fuel use held (hold byte bit 0x1) it does not count as empty.
    gRaceOptions[0] = 0;
    r = Racing(0, 300000.0, -0.2, 0.5f);
    Picture();
    r->fuel = 0;
    AICarHoldOf(r)->holdByte = 1;
    AIBThink(&r->aiState);
    EXPECT_EQ(r->aiState.flags & 0x4u, 0u);
}

TEST_F(AIThinkTest, AutoDriveHandsAPlayersCarToTheAIAndBack)
{
    CarRecord *r = Racing(0, 300000.0, -0.2, 150.0f);
    r->flags |= CAR_HUMAN;
    r->gear = 4, r->requestedGear = 2;
    gDriverSlots[0].controller = 1;
    r->aiState.mode = 10;
    r->aiState.lateralTarget = 0.3f;
    AIBCheckAutoDrive(&r->aiState);
    EXPECT_NE(r->flags & CAR_AI_DRIVEN, 0u);
    EXPECT_EQ(gDriverSlots[0].controller, 4u);
    EXPECT_EQ(r->requestedGear, 4);
    EXPECT_EQ(r->aiState.lateralTarget, 0.0f);
    // Racing again: back to its player, with the realism flag under option 0x2.
    gRaceOptions[0] = 0x2;
    gGameMode = 3;
    r->aiState.mode = 0;
    AIBCheckAutoDrive(&r->aiState);
    EXPECT_EQ(r->flags & CAR_AI_DRIVEN, 0u);
    EXPECT_NE(r->flags & 0x20000u, 0u);
    EXPECT_NE(gDriverSlots[0].controller, 4u);
    // Pit modes hand over only with option 0x20.
    r->aiState.mode = 7;
    AIBCheckAutoDrive(&r->aiState);
    EXPECT_EQ(r->flags & CAR_AI_DRIVEN, 0u);
    gRaceOptions[0] = 0x20;
    AIBCheckAutoDrive(&r->aiState);
    EXPECT_NE(r->flags & CAR_AI_DRIVEN, 0u);
}

TEST_F(AIThinkTest, APlayerPassingUnderCautionIsBlackFlaggedForTwoLapsWhenItEnds)
{
    gRaceOptions[0] = 0x200000;
    CarRecord *ai = Racing(1, 600000.0, -0.2, 100.0f);
    ai->gridSlot = 0;
    CarSetFlags(ai->handle, 0x80000), AIBFormationInsertBehind(ai->handle, AIBFormationGetTail());
    CarRecord *r = Racing(0, 300000.0, -0.2, 100.0f);
    r->flags |= CAR_HUMAN;
    r->gridSlot = 5;
    Picture();
    r->aiState.mode = 1;
    r->procedure.restartLap = -1;  // the caution ends on this lap (no lap timing yet: lap -1)
    AIBThink(&r->aiState);
    EXPECT_EQ(r->aiState.mode, 0);
    bool black = false;
    for (const RaceEventSeen &e : Events()) black = black || (e.raised && e.type == 6 && e.car == 0);
    EXPECT_TRUE(black);
    EXPECT_EQ(RaceControlGetState(), 1u);
}

TEST_F(AIThinkTest, TwoCarsBesideTheViewedCarOneOnEachSideGiveSpotterThree)
{
    CarRecord *r = Racing(0, 1000000.0, 0.0, 150.0f);
    Racing(1, 1000000.0 - 20000.0, 0.6, 151.0f);   // behind, on the left
    Racing(2, 1000000.0 + 10000.0, -0.6, 149.0f);  // ahead, on the right
    Picture();
    gViewedDriver = 0;
    AIBThink(&r->aiState);
    EXPECT_EQ(gSpotterMode, 3u);
    // Out of mode 0 the spotter is quiet.
    r->aiState.mode = 5;
    AIBThink(&r->aiState);
    EXPECT_EQ(gSpotterMode, 0u);
    gViewedDriver = -1;
}

}  // namespace
