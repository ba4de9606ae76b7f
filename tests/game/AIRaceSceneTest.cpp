// A race without a player on "Tracks\Texas" as a sequence's race scene builds
// it: 20 opponents, the scene's race options and 10 laps, the season's
// uncounted event, the race objects made and race control started, then the
// game world run in 20 ms steps (cars, game control, the AI's update, race
// control and the rigid bodies at their own periods) until every computer
// car has finished its 10 laps; built and run twice, the same finishing
// order and times. A field of unequal drivers gridded slowest first passes
// on its way round, on the road, on its lines and undamaged, and each car
// short of fuel for the finish asks for its stop inside its window.
#include "tests/game/AIRaceFixture.h"
#include "tests/game/AIRaceScene.h"
#include "tests/game/OvertakeCount.h"

#include "game/cars/CarDrivetrain.h"
#include "game/race/PitLane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

class AIRaceScene : public AIRaceFixture {
protected:
    void TearDown() override
    {
        mScene.Close();
        AIRaceFixture::TearDown();
    }
    void OpenScene(bool spread = false, bool fuelUsed = false)
    {
        mScene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        mDynamics = nullptr;
        if (spread) AIRaceSceneWorld::SpreadSkills(0.25f, 1.0f);
        mScene.Build(true, fuelUsed ? 0x80u : 0u);
    }
    AIRaceSceneResult Race()
    {
        const AIRaceSceneResult r = mScene.RunToFinish(10, 1800u * 1000u);
        for (size_t i = 0; i < r.order.size(); i++)
            std::printf("place %zu: slot %d in %.2f s\n", i + 1, r.order[i], r.finishMs[i] / 1000.0);
        std::printf("%d of 20 finished after %.1f s\n", r.finished, r.elapsedMs / 1000.0);
        return r;
    }
    AIRaceSceneWorld mScene;
};

TEST_F(AIRaceScene, TwentyComputerCarsFinishTheirTenLapsTheSameWayTwice)
{
    OpenScene();
    ASSERT_EQ(AIRaceSceneWorld::FieldCount(), 20);
    EXPECT_EQ(gServiceSlot, 20) << "the scene's options bring the service car";
    const AIRaceSceneResult first = Race();
    EXPECT_EQ(first.finished, 20);

    mScene.Close();
    AIRaceFixture::TearDown();
    AIRaceFixture::SetUp();
    OpenScene();
    const AIRaceSceneResult second = Race();
    EXPECT_EQ(second.order, first.order);
    EXPECT_EQ(second.finishMs, first.finishMs);
}

// Laps done by the car of driver slot slot.
int32_t LapsOf(int32_t slot)
{
    const CarRecord *car = GameControlSlotCar(slot);
    return car && car->lapTimes ? LapTimesGetLap(car->lapTimes) : 0;
}

// No other racing car within 60 m of the car along the lap: none to pass or
// to keep off.
bool InFreeAir(int32_t slot)
{
    const CarRecord *car = GameControlSlotCar(slot);
    for (int32_t k = 0; k < 20; k++) {
        const CarRecord *o = GameControlSlotCar(k);
        if (k == slot || !o || LapsOf(k) >= 10) continue;
        float gap = std::fabs(o->lapFraction - car->lapFraction);
        gap = std::fmin(gap, 1.0f - gap) * gTrackLength;
        if (gap < 600000.0f) return false;
    }
    return true;
}

// A car's first fuel stop asked for: where, its window then, the fuel left.
struct FuelStop {
    float distance = -1.0f, start = 0.0f, end = 0.0f, fuelLaps = 0.0f;
};

// What a watched race shows: every car in mode 0, on the road and
// undamaged all the way (the race stops at the first that is not), its
// distance off its line, the passes under green and the fuel stops asked for.
struct FieldWatch {
    AIRaceSceneResult result;
    OvertakeCount overtakes{20};
    std::vector<FuelStop> stops = std::vector<FuelStop>(20);
    std::vector<float> fuelAtStart = std::vector<float>(20);
    std::vector<float> offSum = std::vector<float>(20, 0.0f);
    std::vector<uint32_t> samples = std::vector<uint32_t>(20, 0);
    float worst = 0.0f, freeWorst = 0.0f, widest = 0.0f;
    float OffAverage(int32_t s) const { return offSum[size_t(s)] / float(std::max(1u, samples[size_t(s)])); }
};

class AIRaceSceneField : public AIRaceScene {
protected:
    // The field gridded slowest first: down the grid each driver more skilled.
    void ExpectSlowestFirst()
    {
        ASSERT_EQ(AIRaceSceneWorld::FieldCount(), 20);
        std::vector<std::pair<int32_t, float>> grid;
        for (int32_t s = 0; s < 20; s++) {
            const CarRecord *car = GameControlSlotCar(s);
            ASSERT_NE(car, nullptr);
            EXPECT_EQ(int(car->aiState.mode), 0) << s;
            grid.emplace_back(car->gridSlot, AIBDriverValue(GameControlSlotTeamRecord(s), 6));
        }
        std::sort(grid.begin(), grid.end());
        for (size_t k = 1; k < grid.size(); k++) EXPECT_LT(grid[k - 1].second, grid[k].second) << "grid slot " << k;
    }
    // The 10 laps watched after every step. A fuel stop asked for is served
    // where it is asked for (the tank filled, the request withdrawn), so the
    // race tests the asking, not the pit lane.
    FieldWatch Watch()
    {
        FieldWatch w;
        for (int32_t s = 0; s < 20; s++) w.fuelAtStart[size_t(s)] = CarFuelToLaps(float(GameControlSlotCar(s)->fuel));
        w.result = mScene.RunToFinish(10, 1800u * 1000u, [&w] {
            for (int32_t s = 0; s < 20; s++) {
                CarRecord *car = GameControlSlotCar(s);
                if (!car || LapsOf(s) >= 10) continue;
                FuelStop &stop = w.stops[size_t(s)];
                if (car->procedure.requestKind == PIT_REQUEST_FUEL_STOP && stop.distance < 0.0f) {
                    AIDecisionBlock &b = car->aiState.decision;
                    stop = FuelStop{car->raceDistance, b.pitWindowStart, b.pitWindowEnd,
                                    CarFuelToLaps(float(car->fuel))};
                    CarSetFuelFraction(car, 1.0f);
                    RaceProcedureCancelRequest(&car->procedure);
                    car->procedure.requestKind = PIT_REQUEST_NONE;
                    b.flags |= AID_RECOMPUTE_WINDOW;
                }
                // The off-road test marks the car it takes off the road.
                if (car->flags & CAR_WAIT_HANDLED) {
                    ADD_FAILURE() << "slot " << s << " taken off the road on lap " << LapsOf(s);
                    return false;
                }
                if (car->damageLevel != 0 || car->aiState.mode != 0) {
                    ADD_FAILURE() << "slot " << s << " damaged (" << int(car->damageLevel) << ") or in mode "
                                  << int(car->aiState.mode) << " on lap " << LapsOf(s);
                    return false;
                }
                if (LapsOf(s) < 1) continue;
                const AIVarsRecord &v = gAIVars[s];
                const float off = std::fabs(v.carLateral - v.lineLateral);
                w.worst = std::fmax(w.worst, off);
                if (InFreeAir(s)) w.freeWorst = std::fmax(w.freeWorst, off);
                w.widest = std::fmax(w.widest, std::fabs(v.carLateral));
                w.offSum[size_t(s)] += off;
                w.samples[size_t(s)]++;
            }
            // Under green: from the second lap on, neither car finished.
            w.overtakes.Update(
                [](int32_t a, int32_t b) {
                    return (GameControlSlotCar(a)->raceDistance - GameControlSlotCar(b)->raceDistance) * gTrackLength;
                },
                [](int32_t a, int32_t b) {
                    return RaceControlGetState() == RACE_STATE_RACING && LapsOf(a) >= 1 && LapsOf(a) < 10 &&
                           LapsOf(b) < 10;
                });
            return true;
        });
        for (size_t i = 0; i < w.result.order.size(); i++) {
            const int32_t s = w.result.order[i];
            const FuelStop &f = w.stops[size_t(s)];
            std::printf("place %zu: slot %d (grid %d, skill %.2f) in %.2f s, %u passes, %.3f off its line on average; "
                        "fuel %.2f laps, a stop asked for at %.3f in [%.3f, %.3f] with %.2f laps left\n",
                        i + 1, s, GameControlSlotCar(s)->gridSlot, AIBDriverValue(GameControlSlotTeamRecord(s), 6),
                        w.result.finishMs[i] / 1000.0, w.overtakes.Gains(s), w.OffAverage(s), w.fuelAtStart[size_t(s)],
                        f.distance, f.start, f.end, f.fuelLaps);
        }
        std::printf("%d of 20 finished after %.1f s; %u overtakes under green; off its line at worst %.3f, in free "
                    "air %.3f; widest %.3f\n",
                    w.result.finished, w.result.elapsedMs / 1000.0, w.overtakes.Count(), w.worst, w.freeWorst,
                    w.widest);
        EXPECT_EQ(w.result.finished, 20);
        EXPECT_LE(w.freeWorst, 1.0f) << "each car on its line where no other car is near";
        return w;
    }
};

// Drivers of skills 0.25 to 1 in the scene's field, the least skilled on
// the pole: the faster come through.
TEST_F(AIRaceSceneField, UnequalDriversGriddedSlowestFirstPassUnderGreenOnTheRoadAndUndamaged)
{
    OpenScene(true, false);
    ExpectSlowestFirst();
    const FieldWatch w = Watch();
    EXPECT_GE(w.overtakes.Count(), 10u);
}

// The scene's field burning fuel, the tanks filled for half the race: every
// car short of fuel for the finish asks for a fuel stop inside its window,
// before its tank runs dry.
TEST_F(AIRaceSceneField, CarsShortOfFuelAskForTheirStopsInsideTheirWindows)
{
    OpenScene(false, true);
    ExpectSlowestFirst();
    const FieldWatch w = Watch();
    uint32_t short_ = 0;
    for (int32_t s = 0; s < 20; s++) {
        if (w.fuelAtStart[size_t(s)] >= 10.0f) continue;
        short_++;
        const FuelStop &f = w.stops[size_t(s)];
        ASSERT_GE(f.distance, 0.0f) << "slot " << s << " asked for no stop";
        EXPECT_GE(f.distance, f.start) << s;
        EXPECT_LE(f.distance, f.end) << s;
        EXPECT_LT(f.distance, w.fuelAtStart[size_t(s)]) << s << ": before its fuel runs out";
        EXPECT_GT(f.fuelLaps, 0.0f) << s;
    }
    EXPECT_EQ(short_, 20u) << "tanks filled for half of the 10 laps";
}

}  // namespace
