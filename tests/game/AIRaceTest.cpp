// A 20-car race of computer cars on "Tracks\Texas" in AI mode 0, gridded
// slowest first, over 10 laps, driven by the kinematic stand-in of the car
// tick: no car leaves the road or is taken off it, each keeps to its line,
// and each car whose fuel does not reach the finish asks for a fuel stop
// inside its window. The stand-in burns fuel by distance (a tank lasts six
// laps) and a stop asked for is served at once, as the pit lane would.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIDecision.h"
#include "game/ai/AIModes.h"
#include "game/cars/CarAero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr float kLap = 1000000.0f;  // fuel units a lap

struct Stop {
    float distance = -1.0f, start = 0.0f, end = 0.0f;
};

class AIRaceTest : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        mSavedFuelPerLap = gFuelPerLap;
        gFuelPerLap = kLap;
        gRaceLaps = 10;
        gRaceOptions[0] = 0x80;  // fuel is used
        gSessionFlags = 0;
        gGameOptions[27] = 1;
    }
    void TearDown() override
    {
        gFuelPerLap = mSavedFuelPerLap;
        gRaceLaps = -1;
        gRaceOptions[0] = 3;
        AIBFixture::TearDown();
    }
    float mSavedFuelPerLap = 0.0f;
};

TEST_F(AIRaceTest, TwentyCarsGriddedSlowestFirstRunTenLaps)
{
    const DemoOval &o = DemoOvalGet();
    const std::vector<TrackDataGridSpot> spots = TrackDataGridSpots(o);
    std::vector<SeasonTeamRecord> teams(20);
    std::vector<int32_t> laps(20);
    std::vector<float> fuelAtStart(20);
    std::vector<Stop> stops(20);
    for (int32_t c = 0; c < 20; c++) {
        const TrackDataGridSpot &spot = spots[size_t(c)];
        ASSERT_EQ(spot.kind, 0) << "grid spots first";
        CarRecord *r = Car(c, 0, spot.distance, spot.lateral, 0.0f);
        teams[size_t(c)].strength = 0.25f + 0.75f * float(c) / 19.0f;  // the slowest at the front
        gDriverSlots[c].team = &teams[size_t(c)];
        r->gridSlot = int8_t(c);
        r->fuelCapacity = int32_t(6.0f * kLap);
        // Tanks of five and a half to six laps; a few cars start with enough.
        r->fuel = c % 7 == 3 ? r->fuelCapacity : int32_t((5.5f + 0.025f * float(c)) * kLap);
        fuelAtStart[size_t(c)] = float(r->fuel) / kLap;
        AIBCarInit(&r->aiState, r->handle);
        ASSERT_EQ(r->aiState.mode, 0);
        laps[size_t(c)] = r->lapFraction > 0.5f ? -1 : 0;
        r->raceDistance = float(laps[size_t(c)]) + r->lapFraction;
    }
    // Skill picks the racing line: the slowest on line 3, the fastest on 0.
    EXPECT_EQ(CarGetRecord(gDriverSlots[0].carObject)->aiState.defaultLine, 3);
    EXPECT_EQ(CarGetRecord(gDriverSlots[19].carObject)->aiState.defaultLine, 0);

    float worst = 0.0f, worstStraight = 0.0f, widest = 0.0f;
    std::vector<double> offSum(20, 0.0), samples(20, 0.0);
    uint32_t finished = 0, step = 0;
    std::vector<float> last(20);
    for (; step < 12000 && finished < 20; step++) {
        RunningOrderSort();
        for (int32_t c = 0; c < 20; c++) {
            CarRecord *r = CarGetRecord(gDriverSlots[c].carObject);
            r->airFactor = CarAirFactor(r);
            last[size_t(c)] = r->lapFraction;
        }
        Step();
        finished = 0;
        for (int32_t c = 0; c < 20; c++) {
            CarRecord *r = CarGetRecord(gDriverSlots[c].carObject);
            const size_t k = size_t(c);
            if (last[k] > 0.9f && r->lapFraction < 0.1f) {
                laps[k]++;
                r->aiState.decision.flags |= 0x1;  // the lap callback's work
            }
            const float before = r->raceDistance;
            r->raceDistance = float(laps[k]) + r->lapFraction;
            // Fuel burnt by distance.
            if (before > -1.0f && r->raceDistance > before)
                r->fuel = std::max(0, r->fuel - int32_t((r->raceDistance - before) * kLap));
            if (r->procedure.requestKind == 1 && stops[k].distance < 0.0f) {
                stops[k] = Stop{r->raceDistance, r->aiState.decision.pitWindowStart, r->aiState.decision.pitWindowEnd};
                r->fuel = r->fuelCapacity;  // served
                r->procedure.requestKind = 0;
                r->procedure.flags &= ~0x6u;
            }
            if (laps[k] >= 10) {
                finished++;
                continue;
            }
            ASSERT_EQ(r->flags & 0x40000u, 0u) << "car " << c << " taken off the road at step " << step;
            ASSERT_EQ(r->aiState.flags & 0x4u, 0u) << "car " << c << " waits at step " << step;
            ASSERT_EQ(r->damageLevel, 0);
            if (laps[k] < 1) continue;
            const AIVarsRecord &v = gAIVars[c];
            const float off = std::fabs(v.carLateral - v.lineLateral);
            worst = std::fmax(worst, off);
            offSum[k] += off;
            samples[k] += 1.0;
            widest = std::fmax(widest, std::fabs(v.carLateral));
            if (o.Sample(r->trackNode * o.nodeSpacing).bank < 0.1) worstStraight = std::fmax(worstStraight, off);
        }
    }
    std::printf("race: %u of 20 finished in %.1f s; worst off the line %.3f (straights %.3f), widest %.3f\n",
                finished, double(step) * 0.04, worst, worstStraight, widest);
    EXPECT_EQ(finished, 20u);
    EXPECT_LT(widest, 1.0f) << "on the road";
    // In traffic a car leaves its line to defend against the faster cars
    // behind, and comes back.
    EXPECT_LT(worstStraight, 1.0f);
    EXPECT_LT(worst, 1.25f);

    for (size_t c = 0; c < 20; c++) {
        const bool short_ = fuelAtStart[c] < 10.0f;
        const CarRecord *r = CarGetRecord(gDriverSlots[c].carObject);
        std::printf("car %zu (line %d): fuel %.3f laps, stop at %.3f in [%.3f, %.3f]; off its line %.3f on average\n", c,
                    r->aiState.defaultLine, fuelAtStart[c], stops[c].distance, stops[c].start, stops[c].end,
                    offSum[c] / std::fmax(1.0, samples[c]));
        if (!short_) continue;
        ASSERT_GE(stops[c].distance, 0.0f) << "car " << c << " asked for no stop";
        EXPECT_GE(stops[c].distance, stops[c].start) << c;
        EXPECT_LE(stops[c].distance, stops[c].end) << c;
        EXPECT_LT(stops[c].distance, fuelAtStart[c]) << c << ": before its fuel runs out";
    }
}

}  // namespace
