// Six scripted cars over five laps of the demo oval "Tracks\Texas", timed
// by its real gates: laps, splits, bests and deltas of steady cars, laps
// led, the white flag as the leader starts the last lap, the chequered
// flags, and a lap through the pit lane waived with the one after it.
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"

#include "engine/QKFrame.h"
#include "game/track/TrackAI.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kCars = 6;
constexpr int kPitCar = 5;

class LapTimesTexasTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        mTexas.Install();
        gRaceLaps = 5;
        gCurrentSession = SESSION_RACE;
        gGameMode = 3;
        gPlayerDriver = -1;
    }
    void TearDown() override
    {
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    // The car's point at a distance driven from the lap's node 0.
    static QKVector At(double d, bool pit)
    {
        const DemoOval &o = DemoOvalGet();
        if (!pit) {
            DemoOvalVec p = DemoOval::At(o.Sample(d), 0.0);
            return QKVector{float(p.x), float(p.y), float(p.z), 0.0f};
        }
        double lapD = std::fmod(d, o.lapLength);
        if (lapD < 0.0) lapD += o.lapLength;
        int32_t n = int32_t(std::floor(lapD / o.nodeSpacing));
        double f = lapD / o.nodeSpacing - n;
        DemoOvalSample s = o.PitNode(n);
        return QKVector{float(s.centre.x + s.forward.x * f * o.nodeSpacing), float(s.centre.y),
                        float(s.centre.z + s.forward.z * f * o.nodeSpacing), 0.0f};
    }
    TexasTrack mTexas;
};

TEST_F(LapTimesTexasTest, FiveLapsOfSixCars)
{
    const DemoOval &o = DemoOvalGet();
    const double lap = o.lapLength, gate = o.gates[0].distance;
    QKObjectHandle car[kCars];
    QKGameObject *timing[kCars];
    double d[kCars], step[kCars];
    for (int i = 0; i < kCars; i++) {
        d[i] = -150000.0 * (i + 1);
        step[i] = 17878.0 - 250.0 * i;
        car[i] = AddCar(i);
        CarStubSetBodyPosition(car[i], At(d[i], false));
        timing[i] = Time(car[i], 2);
    }
    // The pit car drives through the lane around its third lap's end.
    auto inPit = [&](int i) {
        return i == kPitCar && d[i] >= 3 * lap - 18 * o.nodeSpacing && d[i] <= 3 * lap + 18 * o.nodeSpacing;
    };
    double finishedAt[kCars] = {};
    int finished = 0;
    auto Score = [&](int i) { return finishedAt[i] != 0.0 ? finishedAt[i] : d[i]; };
    int whiteAtLeaderLap = -99;
    uint32_t waivedStatus = 0;
    for (int tick = 0; tick < 20000; tick++) {
        bool running = false;
        for (int i = 0; i < kCars; i++) {
            if (CarGetFlags(car[i]) & 0x20) continue;
            running = true;
            d[i] += step[i];
            CarGetRecord(car[i])->route = inPit(i) ? 1 : 0;
            CarStubSetBodyPosition(car[i], At(d[i], inPit(i)));
        }
        if (!running) break;
        int order[kCars];
        for (int i = 0; i < kCars; i++) order[i] = i;
        // Finished cars keep their places in the order they finished.
        std::sort(order, order + kCars, [&](int a, int b) { return Score(a) > Score(b); });
        for (int p = 0; p < kCars; p++) {
            CarGetRecord(car[order[p]])->racePosition = int16_t(p);
            CarGetRecord(car[order[p]])->raceDistance = float((d[order[p]] - gate) / lap);
        }
        gQKCurrentTime += 20;
        size_t events = Events().size();
        for (int i = 0; i < kCars; i++) {
            if (CarGetFlags(car[i]) & 0x20) continue;
            LapTimesUpdate(timing[i]);
            if (LapTimesGetLap(timing[i]) == 5) {  // the car's finish
                CarEndRace(car[i], 1);
                finishedAt[i] = 1e12 - ++finished;
            }
        }
        for (size_t e = events; e < Events().size(); e++)
            if (Events()[e] == (RaceEventSeen{1, RACE_FLAG_WHITE, -1}) && whiteAtLeaderLap == -99)
                whiteAtLeaderLap = LapTimesGetLap(timing[0]);
        if (inPit(kPitCar) && LapTimesGetLap(timing[kPitCar]) == 3) waivedStatus = LapTimesGetStatus(timing[kPitCar]);
        if (tick % 5 == 4) RaceFlagsTick(flagsObject);
    }
    for (int i = 0; i < kCars; i++) {
        const LapTimeRecord *r = LapTimesRecord(timing[i]);
        EXPECT_EQ(r->lap, 5) << i;
        EXPECT_EQ(CarGetEndReason(car[i]), 1) << i;
        EXPECT_EQ(RaceFlagsMask(i) & 0x10, 0x10u) << "chequered for car " << i;
        // A steady car: a lap of L / step ticks, 2 hundredths each.
        const double ticks = lap / step[i];
        const double split1 = (lap * 0.5 - gate) / step[i], split2 = (lap * 0.75 - gate) / step[i];
        if (i == kPitCar) {
            EXPECT_EQ(r->previousLap, 0xffff) << "the lap after the pit lane is waived too";
            EXPECT_NEAR(r->lastLap, 2.0 * ticks, 2.01);
            continue;
        }
        EXPECT_NEAR(r->lastLap, 2.0 * ticks, 2.01) << i;
        EXPECT_NEAR(r->previousLap, 2.0 * ticks, 2.01) << i;
        EXPECT_NEAR(r->best[0], 2.0 * ticks, 2.01) << i;
        EXPECT_LE(r->best[0], r->lastLap) << i;
        EXPECT_NEAR(r->best[1], 2.0 * split1, 2.01) << i;
        EXPECT_NEAR(r->best[2], 2.0 * split2, 2.01) << i;
        EXPECT_NEAR(r->split[2], 2.0 * split2, 2.01) << i;
        EXPECT_LE(std::abs(r->delta[0]), 2) << i;
        EXPECT_LE(std::abs(r->delta[2]), 2) << i;
        EXPECT_EQ(r->delta[1], 32767) << i;
    }
    EXPECT_EQ(LapTimesGetLapsLed(0), 5) << "the fastest car led every lap";
    for (int i = 1; i < kCars; i++) EXPECT_EQ(LapTimesGetLapsLed(i), 0) << i;
    EXPECT_EQ(whiteAtLeaderLap, 4) << "white as the leader starts lap 5";
    EXPECT_EQ(waivedStatus, 2u);
    uint32_t chequered = 0;
    for (const RaceEventSeen &e : Events()) chequered += e.raised && e.type == RACE_FLAG_CHEQUERED;
    EXPECT_EQ(chequered, 6u);
    // The last six laps: the pit car's waived laps are among the earlier
    // finishers' last laps.
    bool waived = false;
    for (int i = 0; i < 6; i++) waived |= gLastLapTimes[i] == 0xffff;
    EXPECT_FALSE(waived) << "the pit car's fifth lap and five others came after its waived laps";
}

TEST_F(LapTimesTexasTest, LocatingACarFindsItsSectorByWalkingTheTrack)
{
    // Start at 0.5 nodes, split 1 at node 128, split 2 at node 192.
    const struct {
        int32_t node;
        uint8_t line;
    } rows[] = {{100, 0}, {150, 1}, {200, 2}, {250, 2}, {10, 0}};
    QKObjectHandle car = AddCar(1);
    QKGameObject *o = Time(car);
    for (const auto &row : rows) {
        CarGetRecord(car)->trackNode = row.node;
        EXPECT_EQ(LapTimesLocateCar(o), row.line) << row.node;
        EXPECT_EQ(LapTimesGetLine(o), row.line) << row.node;
        // The side bits are those of the node before the crossing found:
        // before the line ahead.
        EXPECT_NE(LapTimesGetFlags(o) & (0x10 << ((row.line + 1) % 3)), 0) << row.node;
    }
    CarGetRecord(car)->trackNode = -1;
    EXPECT_EQ(LapTimesLocateCar(o), 255);
    EXPECT_EQ(LapTimesGetFlags(o) & 0x70, 0);
}

} // namespace
