// The decision block: the free-to-race threshold, the factors against their
// cases, the fuel window (short of the finish, past it, no laps in a tank),
// the pit request and its phrases, the pit questions and the saved record's
// check.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIDecision.h"
#include "game/race/LapTimes.h"
#include "game/race/RunningOrder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Shared setup for the decision tests: it pins the globals that fuel and pit planning read, then
// lets each test place cars and call the decision functions directly. Results are read from the
// car's decision block, from its procedure request and from counts of stubbed speech calls. Each
// call to AIStateComputeFactors counts as one think, so the tests repeat it to see what carries
// over from one think to the next.
class AIDecisionTest : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        mSavedFuelPerLap = gFuelPerLap;
        // With this scale, fuel divided by a million is the laps left in the tank, which keeps the
        // windows below easy to work out by hand.
        gFuelPerLap = 1000000.0f;  // a lap a million fuel units
        gRaceOptions[0] = 0x80;
        gRaceLaps = 10;
        gSessionFlags = 0;
        // No car is viewed by default; a test that expects phrases for the viewed car must set
        // this itself.
        gViewedDriver = -1;
    }
    void TearDown() override
    {
        // These globals outlive the test, so each is put back before the base fixture is torn
        // down. Fuel per lap returns to its saved value, the options and lap count to fixed ones.
        gFuelPerLap = mSavedFuelPerLap;
        gRaceOptions[0] = 3;
        gRaceLaps = -1;
        AIBFixture::TearDown();
    }
    // A lone car with fuel for f laps in a tank of t laps, d laps into the race.
    CarRecord *Fuelled(float f, float t, float d)
    {
        // The car goes into slot 0, which is why tests that call this more than once reset the
        // fixture in between.
        CarRecord *r = Car(0, 0, 300000.0, -0.3, 150.0f);
        r->fuel = int32_t(f * 1000000.0f);
        r->fuelCapacity = int32_t(t * 1000000.0f);
        r->raceDistance = d;
        Picture();
        return r;
    }
    float mSavedFuelPerLap = 0.0f;
};

TEST_F(AIDecisionTest, TheThresholdTest)
{
    struct Case {
        float f1, f3, f4;
        uint32_t free;
    };
    // The rows fit a limit of 0.9 - 0.4 x f3 on f1, with the limit itself counting as free: f3 =
    // 0.5 gives 0.7, so 0.7 passes and 0.69 does not. The last two rows show f4 overruling this:
    // at 1 it refuses even f1 = 1, while a negative f4 does not.
    const Case cases[] = {
        {0.5f, 1.0f, 0.0f, 1}, {0.49f, 1.0f, 0.0f, 0}, {0.9f, 0.0f, 0.0f, 1}, {0.89f, 0.0f, 0.0f, 0},
        {0.7f, 0.5f, 0.0f, 1}, {0.69f, 0.5f, 0.0f, 0}, {1.0f, 1.0f, 1.0f, 0}, {1.0f, 1.0f, -0.5f, 1},
    };
    for (const Case &c : cases) {
        AIDecisionBlock b{};
        // The case names count from one and the array from zero, so f1, f3 and f4 are factors 0, 2
        // and 3.
        b.factors[0] = c.f1, b.factors[2] = c.f3, b.factors[3] = c.f4;
        EXPECT_EQ(AIStateThresholdTest(&b), c.free) << c.f1 << " " << c.f3 << " " << c.f4;
    }
}

TEST_F(AIDecisionTest, FactorsOfALoneLeaderAndOfAFollower)
{
    mTeam.strength = 0.5f, mTeam.teamValue = 0.6f, mTeam.gapKeeping = 0.3f, mTeam.defence = 0.2f;
    CarRecord *r = Fuelled(20.0f, 20.0f, 2.0f);
    AIDecisionBlock &b = r->aiState.decision;
    AIStateInitBlock(&b, r->handle);
    EXPECT_FLOAT_EQ(b.factors[3], 1.0f) << "alongside at initialisation";
    EXPECT_EQ(b.flags, 5);
    CarSetRacePosition(r->handle, 0);
    RunningOrderSort();
    AIStateComputeFactors(&b);
    // One ranked car: m = 1, a = D7 (0.6), plus the leader's race share
    // (2 of 10 laps, x D7 x 0.2).
    EXPECT_FLOAT_EQ(b.factors[4], 0.6f + 0.2f * 0.2f * 0.6f);
    EXPECT_FLOAT_EQ(b.factors[3], 0.0f) << "no car alongside";
    EXPECT_FLOAT_EQ(b.factors[0], 0.0f) << "no car ahead: no pace freedom";
    // Aggression and composure take the standing of the think before (0).
    EXPECT_FLOAT_EQ(b.factors[1], 0.2f);
    EXPECT_FLOAT_EQ(b.factors[2], 0.3f);
    AIStateComputeFactors(&b);
    // The standing left by the first call, 0.6 + 0.024 = 0.624. The second call feeds it into the
    // two factors below, giving 0.4496 and 0.4248, so neither reaches its cap of 1.
    const float f5 = 0.6f + 0.2f * 0.2f * 0.6f;
    EXPECT_FLOAT_EQ(b.factors[1], std::fmin(1.0f, 0.2f + f5 * 0.4f));
    EXPECT_FLOAT_EQ(b.factors[2], std::fmin(1.0f, 0.5f * f5 * 0.4f + 0.3f));
}

TEST_F(AIDecisionTest, ACarOnTheEdgeGetsPaceFreedomOneInThePitLaneNone)
{
    CarRecord *ahead = Car(1, 0, 700000.0, -0.3, 150.0f);
    CarRecord *r = Car(0, 0, 300000.0, -0.3, 150.0f);
    Picture();
    ASSERT_EQ(CarFindAheadOnRoute(r->handle), ahead->handle);
    // A car alongside the one ahead also takes the pace freedom away, so this is cleared to leave
    // the lateral as the one thing under test.
    ahead->aiState.decision.factors[3] = 0.0f;
    // The values are written straight into the AI picture and Picture is not called again, so they
    // stand for every think that follows.
    gAIVars[0].carLateral = 1.0f;
    gAIVars[0].lineSpeedFactor = 0.0f;
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_GT(r->aiState.decision.factors[0], 0.0f) << "|lateral| = 1.0 still counts";
    gAIVars[0].carLateral = 1.01f;
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_EQ(r->aiState.decision.factors[0], 0.0f);
    // Back on the road, so that the zero expected next can come only from the car ahead.
    gAIVars[0].carLateral = 0.0f;
    ahead->aiState.decision.factors[3] = 1.0f;
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_EQ(r->aiState.decision.factors[0], 0.0f) << "the car ahead has a car alongside";
    ahead->aiState.decision.factors[3] = 0.0f;
    gAIVars[0].position.set = 1;
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_EQ(r->aiState.decision.factors[0], 0.0f) << "the pit lane";
}

TEST_F(AIDecisionTest, TheFuelWindow)
{
    struct Case {
        const char *what;
        float fuel, tank, distance;
        int32_t laps;
        float start, end;
    };
    // While the fuel runs out before the finish, the window ends at distance + fuel and starts at
    // the race laps less as many full tanks as bring the start to or before that end. In the first
    // row one tank gives 10 - 6 = 4, past the end at 3, so two are taken: 10 - 12 = -2. A negative
    // start means the window is already open. In the last two rows the fuel outlasts the race, and
    // the window starts where it runs out: 7.5 + 3 = 10.5.
    const Case cases[] = {
        {"a stop short of the finish", 3.0f, 6.0f, 0.0f, 10, -2.0f, 3.0f},
        {"one more tank from half way", 3.0f, 6.0f, 5.0f, 10, 4.0f, 8.0f},
        {"two more tanks", 2.0f, 4.0f, 0.0f, 11, -1.0f, 2.0f},
        {"half a lap more than needed", 3.0f, 6.0f, 7.5f, 10, 10.5f, 13.5f},
        {"past the race's end", 3.0f, 6.0f, 12.0f, 10, 15.0f, 18.0f},
    };
    for (const Case &c : cases) {
        gRaceLaps = c.laps;
        CarRecord *r = Fuelled(c.fuel, c.tank, c.distance);
        float s = 0.0f, e = 0.0f;
        ASSERT_TRUE(AIStateFuelWindow(r->handle, &s, &e)) << c.what;
        EXPECT_NEAR(s, c.start, 1e-4f) << c.what;
        EXPECT_NEAR(e, c.end, 1e-4f) << c.what;
        Reset();
    }
    // A tank that lasts no laps plans no window (and opens none).
    CarRecord *r = Fuelled(0.0f, 0.0f, 1.0f);
    float s = 0.0f, e = 0.0f;
    EXPECT_FALSE(AIStateFuelWindow(r->handle, &s, &e));
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_EQ(r->aiState.decision.flags & 0x2, 0) << "no window opens";
    EXPECT_EQ(r->procedure.requestKind, 0);
}

TEST_F(AIDecisionTest, TheWindowOpensThenAsksForAFuelStopAndTheViewedCarHearsIt)
{
    gRaceLaps = 30;
    gSessionFlags = 0x500;
    // One tank would give 30 - 20 = 10, later than the fuel lasts, so two are counted: 30 - 40 =
    // -10.
    CarRecord *r = Fuelled(6.0f, 20.0f, 0.0f);  // window [6 - 16, 6]: open at once
    gViewedDriver = r->index;
    AIDecisionBlock &b = r->aiState.decision;
    AIStateComputeFactors(&b);
    EXPECT_FLOAT_EQ(b.pitWindowStart, -10.0f);
    EXPECT_FLOAT_EQ(b.pitWindowEnd, 6.0f);
    EXPECT_EQ(b.flags & 0x3, 0x2) << "computed once, and open";
    EXPECT_EQ(RaceStubCount("SpeechSay 230"), 1u);
    EXPECT_EQ(r->procedure.requestKind, 0) << "more than two laps before its end";
    AIStateComputeFactors(&b);
    EXPECT_EQ(RaceStubCount("SpeechSay 230"), 1u) << "once per opening";
    // The window's end stays at 6 although the fuel is unchanged, because bit 0x1 is clear and the
    // window is not made again. That leaves 1.99 laps, just inside the two that trigger the
    // request.
    r->raceDistance = 4.01f;
    AIStateComputeFactors(&b);
    EXPECT_EQ(r->procedure.requestKind, 1) << "a fuel stop";
    EXPECT_EQ(RaceStubCount("SpeechSay 239"), 1u);
    EXPECT_NE(b.flags & 0x8, 0);
    // A lap completion asks for the window again.
    AIStateInit();
    // Cleared first, so that finding the bit set afterwards proves the lap callback did it.
    b.flags &= ~0x1;
    LapCallbacksRun(&gLapCallbackGlobal, r->handle);
    EXPECT_NE(b.flags & 0x1, 0);
}

TEST_F(AIDecisionTest, ThePlayerHearsOfLowFuelAtEachNewWindowWhileUnderTwoLaps)
{
    gSessionFlags = 0x400;
    gPlayerDriver = 0;
    CarRecord *r = Fuelled(1.5f, 6.0f, 2.0f);
    r->flags |= CAR_HUMAN;
    AIDecisionBlock &b = r->aiState.decision;
    AIStateComputeFactors(&b);
    EXPECT_EQ(RaceStubCount("SpeechSay 194"), 1u);
    AIStateComputeFactors(&b);
    EXPECT_EQ(RaceStubCount("SpeechSay 194"), 1u) << "the window is not made again until a lap is done";
    // Stands in for a completed lap, which sets this same bit.
    b.flags |= 0x1;
    AIStateComputeFactors(&b);
    EXPECT_EQ(RaceStubCount("SpeechSay 194"), 2u);
    EXPECT_EQ(r->procedure.requestKind, 0) << "a player's car asks for nothing itself";
    // Exactly two laps, the boundary: the warning needs strictly less.
    r->fuel = 2000000;
    b.flags |= 0x1;
    AIStateComputeFactors(&b);
    EXPECT_EQ(RaceStubCount("SpeechSay 194"), 2u) << "two laps of fuel are not low";
}

TEST_F(AIDecisionTest, WithoutALapLimitNoWindowAndNoRequest)
{
    gRaceLaps = -1;
    CarRecord *r = Fuelled(0.5f, 20.0f, 3.0f);
    AIStateComputeFactors(&r->aiState.decision);
    EXPECT_FLOAT_EQ(r->aiState.decision.pitWindowStart, -1.0f);
    EXPECT_EQ(r->procedure.requestKind, 0);
    EXPECT_EQ(AIStateNeedsFuelStop(&r->aiState.decision), 1u);
    EXPECT_FLOAT_EQ(AIStateFuelFractionToFinish(&r->aiState.decision), 1.0f);
}

TEST_F(AIDecisionTest, ThePitQuestions)
{
    CarRecord *r = Fuelled(3.0f, 8.0f, 6.0f);  // 4 laps left
    // The questions take just the block, yet their answers follow the changes made to the car
    // below, so they read the live car and not a copy held in the block.
    const AIDecisionBlock &b = r->aiState.decision;
    EXPECT_EQ(AIStateCanPit(&b), 1u);
    EXPECT_EQ(AIStateIsDamaged(&b), 0u);
    r->damageLevel = 1;
    EXPECT_EQ(AIStateIsDamaged(&b), 1u);
    EXPECT_EQ(AIStateNeedsFuelStop(&b), 1u) << "4 laps left, 3 in the tank";
    // The laps left over the tank's size, 4 / 8; the 3 laps already in the tank are not taken off.
    EXPECT_FLOAT_EQ(AIStateFuelFractionToFinish(&b), 0.5f);
    r->fuel = 4000000;
    EXPECT_EQ(AIStateNeedsFuelStop(&b), 1u) << "exactly enough is not more";
    r->fuel = 4000001;
    EXPECT_EQ(AIStateNeedsFuelStop(&b), 0u);
    // Now 10 laps remain against a tank of 8, and 1.25 is capped to 1.
    r->raceDistance = 0.0f;
    EXPECT_FLOAT_EQ(AIStateFuelFractionToFinish(&b), 1.0f) << "at most a full tank";
    r->fuelCapacity = 0;
    EXPECT_FLOAT_EQ(AIStateFuelFractionToFinish(&b), 1.0f) << "no tank to divide by";
}

TEST_F(AIDecisionTest, TheRecordTravelsAndItsCheckRefusesBadFields)
{
    AIDecisionBlock b{};
    AIStateInitBlock(&b, 0x10005);
    // All four flag bits and a negative factor are set, to show that the check accepts them.
    b.factors[0] = 0.25f, b.factors[4] = -0.5f, b.pitWindowStart = 3.5f, b.pitWindowEnd = 6.5f, b.flags = 0xF;
    uint8_t rec[40];
    ASSERT_EQ(AIStateSave(&b, rec), 40u);
    EXPECT_EQ(rec[4], 0xF);
    EXPECT_EQ(AIStateCheck(rec), nullptr);
    AIDecisionBlock c{};
    EXPECT_EQ(AIStateLoad(&c, rec), 40u);
    EXPECT_EQ(c.flags, 0xF);
    EXPECT_FLOAT_EQ(c.factors[4], -0.5f);
    EXPECT_FLOAT_EQ(c.pitWindowEnd, 6.5f);
    struct Bad {
        uint32_t at, value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The flags word may hold 0 to 15, so 16 is the first value refused. 0x100 leaves the low byte
    // at a legal 0 and is caught only if the bytes above it are checked too. The other rows put a
    // NaN or an infinity of either sign into a float field.
    const Bad bad[] = {{4, 16}, {4, 0x100}, {8, std::bit_cast<uint32_t>(nan)}, {24, std::bit_cast<uint32_t>(inf)},
                       {32, std::bit_cast<uint32_t>(nan)}, {36, std::bit_cast<uint32_t>(-inf)}};
    for (const Bad &x : bad) {
        uint8_t r[40];
        // Each case spoils a fresh copy of the good record, so a refusal can come only from the
        // field at that offset.
        std::memcpy(r, rec, 40);
        // The record stores its words lowest byte first.
        for (int k = 0; k < 4; k++) r[x.at + k] = uint8_t(x.value >> (8 * k));
        EXPECT_NE(AIStateCheck(r), nullptr) << x.at;
    }
}

}  // namespace
