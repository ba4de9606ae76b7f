// The scripted demo car, placed on its grid slot for the race on the demo
// oval "Tracks\Texas", drives flat out through its gears and round the banks for five
// laps that its lap counter counts and its lap times time; braked to a stop
// on the back straight, Reset Car puts it back on the crawl line and it
// drives on. Twice in this process and once in a child process, every lap
// ends with the same body state and the same lap times.
#include "game/race/LapTimes.h"
#include "game/shell/Session.h"
#include "tests/game/CarTexasWorld.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kBrake = 12u << 15;   // short of locking a wheel, so it steers
constexpr uint32_t kResetCar = 0x8000000u;

// Braking, steered at lateral -0.3 of the lap 30 m ahead: off the crawl
// line, which runs at 0.8.
uint32_t BrakeOffTheLine(const CarRecord *car)
{
    const DemoOval &o = DemoOvalGet();
    const int32_t ahead = int32_t(300000.0 / o.nodeSpacing) + 1;
    const DemoOvalVec t = DemoOval::At(o.Node(std::max(car->trackNode, 0) + ahead), -0.3);
    const QKVector &p = car->body->current->position;
    const QKMatrix &m = car->body->current->matrix;
    const float dx = float(t.x) - p.x, dz = float(t.z) - p.z;
    const float across = dx * m.m[0][0] + dz * m.m[0][2], along = dx * m.m[2][0] + dz * m.m[2][2];
    ControlWord word = kBrake | (uint32_t(car->gear) << 20);
    CarControlPackSteer(&word, std::atan2(across, along) * 2.0f);
    return word;
}

// The body's checksum folded with the car's own running state: speeds,
// engine, wheels, fuel and its place on the lap.
uint32_t CarChecksum(const CarRecord *car)
{
    uint32_t h = QKDynamicsChecksum(car->body);
    auto fold = [&h](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        h = h * 31u + u;
    };
    for (float v : {car->speed, car->forwardSpeed, car->engineSpeed, car->clutch, car->lapFraction, car->raceDistance,
                    car->maxRaceDistance, car->trackFraction})
        fold(v);
    for (uint32_t w = 0; w < 4; w++) fold(car->wheelSpin[w]), fold(car->wheelHeight[w]), fold(car->wheelSlip[w]);
    return h * 31u + uint32_t(car->fuel) * 7u + uint32_t(car->gear) + uint32_t(car->trackNode) * 131u;
}

struct LapsRun {
    std::vector<uint32_t> lapTimes;    // hundredths, as the lap counter's object reports them
    std::vector<uint32_t> checksums;   // of the car and its body, at each lap counted
    int32_t topGear = 0, laps = 0, lapsAfterReset = 0;
    float worstLateral = 0.0f, stoppedLateral = 0.0f, resetLateral = 0.0f, resetSpeed = 0.0f;
    int32_t resetNode = -1, stoppedNode = -1;
    bool reset = false;
};

class CarTexasLapsTest : public CarTexasWorld {
public:
    LapsRun Run()
    {
        LapsRun r;
        gQKCurrentTime = 1000;
        gCurrentSession = SESSION_RACE;
        if (!mDynamics) gDynamicsWorld = mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        CarRecord *car = Grid(0, CONTROLLER_LOCAL_PLAYER, 0);
        if (!car) return r;
        car->fuel = car->fuelCapacity;   // enough for six laps flat out
        int32_t node = car->trackNode;
        for (uint32_t i = 0; i < 50; i++) Tick({kNeutral});
        int16_t lap = LapTimesGetLap(car->lapTimes);
        const int32_t count = DemoOvalGet().nodeCount;
        // Five laps flat out.
        for (uint32_t i = 0; i < 12000 && r.laps < 5; i++) {
            Tick({TexasDrive(car, &node)});
            r.topGear = std::max(r.topGear, int32_t(car->gear));
            if (car->trackNode >= 0) r.worstLateral = std::max(r.worstLateral, std::fabs(Lateral(car)));
            if (LapTimesGetLap(car->lapTimes) != lap) {
                lap = LapTimesGetLap(car->lapTimes);
                if (lap >= 1) {
                    r.laps++;
                    r.lapTimes.push_back(LapTimesRecord(car->lapTimes)->lastLap);
                    r.checksums.push_back(CarChecksum(car));
                }
            }
        }
        // On to the back straight, then braked to a stop.
        for (uint32_t i = 0; i < 3000 && !(car->trackNode > count * 42 / 100 && car->trackNode < count / 2); i++)
            Tick({TexasDrive(car, &node)});
        for (uint32_t i = 0; i < 3000 && car->speed > 0.2f * kMph; i++)
            Tick({BrakeOffTheLine(car)});
        r.stoppedNode = car->trackNode;
        r.stoppedLateral = Lateral(car);
        Tick({kNeutral | kResetCar});
        r.resetNode = car->trackNode;
        r.resetLateral = Lateral(car);
        r.reset = true;
        // Settled, it drives on round another lap.
        for (uint32_t i = 0; i < 25; i++) Tick({kNeutral});
        const int16_t before = LapTimesGetLap(car->lapTimes);
        for (uint32_t i = 0; i < 4000 && LapTimesGetLap(car->lapTimes) == before; i++) {
            Tick({TexasDrive(car, &node)});
            r.resetSpeed = std::max(r.resetSpeed, car->speed);
        }
        r.lapsAfterReset = LapTimesGetLap(car->lapTimes) - before;
        r.checksums.push_back(CarChecksum(car));
        QKGameObjectDestroyAll();
        mCars.clear();
        mDynamics = gDynamicsWorld = nullptr;
        return r;
    }
};

// The run in a child process, its lap times and checksums written back.
LapsRun InChild(CarTexasLapsTest *test, LapsRun (CarTexasLapsTest::*run)())
{
    LapsRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const LapsRun c = (test->*run)();
        const uint32_t n[2] = {uint32_t(c.lapTimes.size()), uint32_t(c.checksums.size())};
        bool ok = write(fds[1], n, sizeof n) == sizeof n;
        ok = ok && write(fds[1], c.lapTimes.data(), n[0] * 4) == ssize_t(n[0] * 4);
        ok = ok && write(fds[1], c.checksums.data(), n[1] * 4) == ssize_t(n[1] * 4);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    uint32_t n[2] = {0, 0};
    if (read(fds[0], n, sizeof n) == sizeof n && n[0] < 100 && n[1] < 100) {
        r.lapTimes.resize(n[0]);
        r.checksums.resize(n[1]);
        if (read(fds[0], r.lapTimes.data(), n[0] * 4) != ssize_t(n[0] * 4)) r.lapTimes.clear();
        if (read(fds[0], r.checksums.data(), n[1] * 4) != ssize_t(n[1] * 4)) r.checksums.clear();
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

TEST_F(CarTexasLapsTest, FiveCountedLapsAResetBackOnTheCrawlLineAndTheSameRunEveryTime)
{
    const LapsRun first = Run();
    ASSERT_EQ(first.laps, 5) << "five laps, counted at the start line";
    for (uint32_t t : first.lapTimes) {
        std::printf("lap %u.%02u s\n", t / 100, t % 100);
        EXPECT_GT(t, 2500u) << "1.5 miles take more than 25 s";
        EXPECT_LT(t, 5000u) << "and less than 50 s";
    }
    EXPECT_EQ(first.topGear, 7) << "through every gear";
    EXPECT_LT(first.worstLateral, 1.0f) << "on the road, round the banks";

    ASSERT_TRUE(first.reset);
    std::printf("stopped at node %d, lateral %.2f; reset to node %d, lateral %.2f\n", first.stoppedNode,
                double(first.stoppedLateral), first.resetNode, double(first.resetLateral));
    // No other car: the node it stood on (the crawl line's point of a node
    // may lie just short of the node's cross-section).
    EXPECT_LE(std::abs(first.resetNode - first.stoppedNode), 1);
    // The crawl line runs at lateral 0.8 of the lap outside the pit lane.
    EXPECT_NEAR(first.resetLateral, 0.8f, 0.05f);
    EXPECT_GT(std::fabs(first.stoppedLateral - 0.8f), 0.2f) << "it stopped off that line";
    EXPECT_EQ(first.lapsAfterReset, 1) << "and drove on round the lap";
    EXPECT_GT(first.resetSpeed, 120.0f * kMph);

    const LapsRun second = Run();
    EXPECT_EQ(second.lapTimes, first.lapTimes);
    EXPECT_EQ(second.checksums, first.checksums) << "bit for bit at every lap";
    const LapsRun child = InChild(this, &CarTexasLapsTest::Run);
    EXPECT_EQ(child.lapTimes, first.lapTimes) << "in another process";
    EXPECT_EQ(child.checksums, first.checksums) << "in another process";
}

}  // namespace
