// Computer cars overtaking on "Tracks\Texas" in AI mode 0, driven by the
// kinematic stand-in of the car tick (the real car cannot yet take the first
// turn under the AI's steering): a faster car passes a slower one, and a
// field gridded slowest first, its engines as unequal as its drivers, sorts
// itself out under green.
#include "tests/game/AIBFixture.h"
#include "tests/game/OvertakeCount.h"

#include "game/ai/AIModes.h"
#include "game/cars/CarAero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

class AIOvertakeRace : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        gRaceLaps = 10;
        gGameOptions[27] = 1;  // the extra behaviours: lane choice and path follow
    }
    void TearDown() override
    {
        gRaceLaps = -1;
        gGameOptions[27] = 0;
        AIBFixture::TearDown();
    }

    // A car of the given skill at a distance along the lap, standing or at speed.
    CarRecord *Racer(int32_t slot, float skill, double distance, double lateral, float mph)
    {
        CarRecord *r = Car(slot, 0, distance, lateral, mph);
        mTeams[size_t(slot)].strength = skill;
        gDriverSlots[slot].team = &mTeams[size_t(slot)];
        r->gridSlot = int8_t(slot);
        AIBCarInit(&r->aiState, r->handle);
        mLaps[size_t(slot)] = r->lapFraction > 0.5f ? -1 : 0;
        r->raceDistance = float(mLaps[size_t(slot)]) + r->lapFraction;
        return r;
    }
    CarRecord *Of(int32_t slot) { return CarGetRecord(gDriverSlots[slot].carObject); }

    // One 40 ms step: laps counted where the lap fraction wraps.
    void Advance(int32_t cars)
    {
        RunningOrderSort();
        std::vector<float> last(static_cast<size_t>(cars), 0.0f);
        for (int32_t c = 0; c < cars; c++) {
            CarRecord *r = Of(c);
            r->airFactor = CarAirFactor(r);
            last[size_t(c)] = r->lapFraction;
        }
        Step();
        for (int32_t c = 0; c < cars; c++) {
            CarRecord *r = Of(c);
            if (last[size_t(c)] > 0.9f && r->lapFraction < 0.1f) {
                mLaps[size_t(c)]++;
                r->aiState.decision.flags |= 0x1;
            }
            r->raceDistance = float(mLaps[size_t(c)]) + r->lapFraction;
        }
    }
    // Whether the two cars' boxes overlap: close along the lap and across it.
    bool Touching(const CarRecord *a, const CarRecord *b)
    {
        const float along = std::fmin(AIBDistanceAhead(a, b), AIBDistanceAhead(b, a));
        const float across = std::fabs(Vars(a).carLateral - Vars(b).carLateral) * 75000.0f;
        return along < a->halfExtent[2] + b->halfExtent[2] && across < a->halfExtent[0] + b->halfExtent[0];
    }

    SeasonTeamRecord mTeams[40] = {};
    int32_t mLaps[40] = {};
};

TEST_F(AIOvertakeRace, AFasterCarOneSecondBehindPassesWithinTwoLaps)
{
    // The slower car (skill 0.25) at 150 mph, the faster (skill 1.0) 1 s behind it.
    const double start = 600000.0;
    CarRecord *slow = Racer(0, 0.25f, start, -0.3, 150.0f);
    CarRecord *fast = Racer(1, 1.0f, start - 150.0 * 89.3889 * 50.0, -0.3, 150.0f);
    const float fastStart = fast->raceDistance;
    bool passed = false, contact = false;
    float passedAt = -1.0f;
    uint32_t step = 0;
    for (; step < 6000 && fast->raceDistance < fastStart + 2.0f; step++) {
        Advance(2);
        contact = contact || Touching(slow, fast);
        ASSERT_LT(std::fabs(Vars(fast).carLateral), 1.0f) << "the faster car stays on the road, step " << step;
        ASSERT_LT(std::fabs(Vars(slow).carLateral), 1.0f) << "the slower car stays on the road, step " << step;
        if (!passed && fast->raceDistance > slow->raceDistance + 0.001f) {
            passed = true;
            passedAt = fast->raceDistance - fastStart;
        }
    }
    std::printf("pass: after %.3f laps (%.1f s); contact %d\n", passedAt, double(step) * 0.04, int(contact));
    EXPECT_TRUE(passed);
    EXPECT_FALSE(contact);
    EXPECT_GT(fast->raceDistance, slow->raceDistance) << "still ahead after two laps";
}

TEST_F(AIOvertakeRace, TwentyCarsGriddedSlowestFirstOvertakeOverTenLaps)
{
    const std::vector<TrackDataGridSpot> spots = TrackDataGridSpots(DemoOvalGet());
    for (int32_t c = 0; c < 20; c++) {
        const TrackDataGridSpot &spot = spots[size_t(c)];
        ASSERT_EQ(spot.kind, 0);
        const float skill = 0.25f + 0.75f * float(c) / 19.0f;
        Racer(c, skill, spot.distance, spot.lateral, 0.0f);
        // The cars differ as the drivers do: the slowest tops out 8 % below the fastest.
        mKin[size_t(c)]->power = 0.84f + 0.16f * float(c) / 19.0f;
    }
    OvertakeCount overtakes(20);
    std::vector<uint32_t> done(20, 0), touch(20, 0);
    uint32_t finished = 0, step = 0, contacts = 0;
    for (; step < 15000 && finished < 20; step++) {
        Advance(20);
        RunningOrderSort();
        finished = 0;
        for (int32_t c = 0; c < 20; c++) {
            CarRecord *r = Of(c);
            if (mLaps[size_t(c)] >= 10) {
                if (!done[size_t(c)]) done[size_t(c)] = step;
                finished++;
                continue;
            }
            ASSERT_LT(std::fabs(Vars(r).carLateral), 1.0f) << "car " << c << " off the road at step " << step;
            ASSERT_EQ(r->flags & 0x40000u, 0u) << "car " << c << " taken off the road at step " << step;
            ASSERT_EQ(r->damageLevel, 0) << "car " << c;
            for (int32_t d = c + 1; d < 20; d++)
                if (mLaps[size_t(d)] < 10 && Touching(r, Of(d))) contacts++, touch[size_t(c)]++;
        }
        // Under green: from the second lap to the finish.
        overtakes.Update(
            [&](int32_t c, int32_t d) { return (Of(c)->raceDistance - Of(d)->raceDistance) * gTrackLength; },
            [&](int32_t c, int32_t d) {
                return mLaps[size_t(c)] >= 1 && mLaps[size_t(c)] < 10 && mLaps[size_t(d)] < 10;
            });
    }
    std::printf("race: %u of 20 finished in %.1f s; %u overtakes on the laps under green; %u steps with cars touching\n",
                finished, double(step) * 0.04, overtakes.Count(), contacts);
    for (int32_t c = 0; c < 20; c++)
        std::printf("car %d line %d: finished at %.1f s, touching another car in %u steps\n", c,
                    Of(c)->aiState.defaultLine, double(done[size_t(c)]) * 0.04, touch[size_t(c)]);
    EXPECT_EQ(finished, 20u);
    EXPECT_GE(overtakes.Count(), 10u);
}

}  // namespace
