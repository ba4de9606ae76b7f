// The scripted demo car lapping "Tracks\Texas", its front wing broken off in
// lap 1, snapshotted during lap 2 and restored into an emptied world: it
// drives laps 3 to 5 bit for bit as the run that never stopped, with the
// same lap times, and again when restored a second time. A wing knocked off
// just before the snapshot comes back still in the air.
#include "game/cars/CarContact.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarPart.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarState.h"
#include "game/race/LapTimes.h"
#include "game/shell/Session.h"
#include "tests/game/CarTexasWorld.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Laps {
    std::vector<uint32_t> times;      // hundredths, by lap counted
    std::vector<uint32_t> checksums;  // the body's and the car's, at each lap counted
    std::vector<uint64_t> ticks;      // from the snapshot on: the car's body and the loose part's, each tick
};

class CarStateTexasTest : public CarTexasWorld {
protected:
    static constexpr uint32_t kLeading = 2048;

    static uint32_t Checksum(const CarRecord *car)
    {
        return QKDynamicsChecksum(car->body) * 31u + CarChecksum(car) * 7u + uint32_t(car->fuel) +
               uint32_t(car->trackNode) * 131u;
    }

    // Drives until lap `until` is counted; a snapshot is taken (once) 400
    // ticks into lap 2 when asked.
    void Drive(CarRecord *car, int32_t *node, int16_t until, Laps *laps, uint32_t *snapshot, int32_t *snapNode)
    {
        int16_t lap = LapTimesGetLap(car->lapTimes);
        uint32_t ticksInLap = 0;
        for (uint32_t i = 0; i < 12000 && lap < until; i++) {
            if (mBreakAt >= 0 && lap == 2 && ticksInLap == uint32_t(mBreakAt)) CarBreakPart(car, CAR_PART_WING_F);
            if (snapshot && *snapshot == QK_MEMORY_NONE && lap == 2 && ticksInLap >= 400 &&
                (!mQuietWheels || NoPendingWheelLoads(car))) {
                // As a saved session keeps it: behind 2048 bytes of its own.
                *snapshot = QKGameObjectSnapshot(kLeading);
                *snapNode = *node;
                mLooseAtSnapshot = CarModelPartIsLoose(car->model.parts[WingOrdinal(car)]);
            }
            Tick({TexasDrive(car, node)});
            if (!snapshot || *snapshot != QK_MEMORY_NONE) laps->ticks.push_back(TickChecksum(car));
            ticksInLap++;
            if (LapTimesGetLap(car->lapTimes) != lap) {
                lap = LapTimesGetLap(car->lapTimes);
                ticksInLap = 0;
                if (lap >= 1) {
                    laps->times.push_back(LapTimesRecord(car->lapTimes)->lastLap);
                    laps->checksums.push_back(Checksum(car));
                }
            }
        }
    }

    static uint64_t TickChecksum(const CarRecord *car)
    {
        uint32_t part = 0;
        for (QKGameObject *q = QKGameObjectGetFirst(); q; q = q->next)
            if (q->objectClass == &gCarPartClass && CarPartRecordOf(q)->body)
                part = part * 31u + QKDynamicsChecksum(CarPartRecordOf(q)->body);
        return uint64_t(QKDynamicsChecksum(car->body)) << 32 | part;
    }
    // The first tick at which two runs part, -1 when they never do.
    static int64_t FirstDifference(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b)
    {
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            if (a[i] != b[i]) return int64_t(i);
        return -1;
    }

    // A wheel's own collision point that touched something in the last step
    // leaves a load for the next tick, which a car's saved record does not
    // carry (it restores as 0).
    static bool NoPendingWheelLoads(const CarRecord *car)
    {
        for (float load : car->wheelExtraLoad)
            if (load != 0.0f) return false;
        return true;
    }

    static int32_t WingOrdinal(const CarRecord *car)
    {
        for (uint32_t p = 0; p < car->model.model->partCount; p++)
            if (car->model.model->parts[p].id == CAR_PART_WING_F) return int32_t(p);
        return -1;
    }

    // Everything goes; the snapshot brings the world back in lap 2 and the
    // car drives on to lap `until`.
    Laps Resume(uint32_t snapshot, int32_t node, int16_t until)
    {
        Laps laps;
        QKGameObjectDestroyAll();
        mCars.clear();
        EXPECT_EQ(QKGameObjectRestoreFromHandle(snapshot, kLeading), 0);
        mDynamics = gDynamicsWorld = gQKDynamicsObject;
        QKGameObject *o = QKGameObjectGetRecord(gDriverSlots[0].carObject & 0xffffu);
        if (!mDynamics || !o || o->objectClass != &gCarClass) {
            ADD_FAILURE() << "no car or no dynamics after the restore";
            return laps;
        }
        CarRecord *car = Car(o);
        if (mDeforms) {
            // As the car's creation would have set it again.
            car->model.flags |= CAR_MODEL_DEFORMATION_ON;
            CarModelUpdateCollisionShape(&car->model, car);
        }
        EXPECT_NE(car->lapTimes, nullptr) << "its lap times found it again";
        if (!car->lapTimes) return laps;
        EXPECT_EQ(LapTimesGetLap(car->lapTimes), 2);
        EXPECT_EQ(CarModelIsPartIntact(&car->model, CAR_PART_WING_F), 0u) << "the wing stays off";
        mCars.push_back(o);
        mBreakAt = -1;
        Drive(car, &node, until, &laps, nullptr, nullptr);
        return laps;
    }

    int32_t mBreakAt = -1;  // ticks into lap 2 at which the front wing breaks off
    bool mLooseAtSnapshot = false;
    bool mDeforms = false;
    bool mQuietWheels = false;  // the snapshot waits for a tick without pending wheel loads
};

TEST_F(CarStateTexasTest, ACarRestoredDuringLapTwoDrivesOnAsTheRunThatNeverStopped)
{
    gCurrentSession = SESSION_RACE;
    CarRecord *car = Grid(0, CONTROLLER_LOCAL_PLAYER, 0);
    ASSERT_NE(car, nullptr);
    car->fuel = car->fuelCapacity;
    int32_t node = car->trackNode;
    for (uint32_t i = 0; i < 50; i++) Tick({kNeutral});

    // Lap 1, then the front wing comes off. (Without its rear wing the car
    // spins at the first turn, as it should, and the scripted lap ends.)
    Laps straight;
    Drive(car, &node, 1, &straight, nullptr, nullptr);
    ASSERT_EQ(straight.times.size(), 1u);
    const int32_t wing = WingOrdinal(car);
    ASSERT_GE(wing, 0);
    car->model.parts[wing].damage = 1.0f;
    car->model.parts[wing].state = CAR_PART_BROKEN_OFF;
    CarModelUpdateCollisionShape(&car->model, car);

    // This fixture steps the bodies after the cars, so a snapshot between
    // two ticks can fall after a step whose wheel points left loads for the
    // next tick; the game's falls between a car's tick and the next step,
    // where none is pending. So the snapshot waits for a quiet tick.
    mQuietWheels = true;
    uint32_t snapshot = QK_MEMORY_NONE;
    int32_t snapNode = -1;
    Drive(car, &node, 5, &straight, &snapshot, &snapNode);
    ASSERT_EQ(straight.times.size(), 5u);
    ASSERT_NE(snapshot, QK_MEMORY_NONE);

    const Laps resumed = Resume(snapshot, snapNode, 5);
    ASSERT_EQ(resumed.times.size(), 3u) << "laps 3, 4 and 5";
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(resumed.times[k], straight.times[k + 2]) << "lap " << k + 3;
        EXPECT_EQ(resumed.checksums[k], straight.checksums[k + 2]) << "lap " << k + 3 << ", bit for bit";
    }
    for (uint32_t t : resumed.times) {
        EXPECT_GT(t, 2500u);
        EXPECT_LT(t, 5000u);
    }
    // Back to the same snapshot a second time, as a replay seeks back: lap 3
    // again, the same.
    const Laps again = Resume(snapshot, snapNode, 3);
    ASSERT_EQ(again.times.size(), 1u);
    EXPECT_EQ(again.times[0], straight.times[2]);
    EXPECT_EQ(again.checksums[0], straight.checksums[2]);
    QKMemoryFree(snapshot);
}

TEST_F(CarStateTexasTest, AWingStillInTheAirAtTheSnapshotFliesOnAndTheCarDrivesOnAsBefore)
{
    gCurrentSession = SESSION_RACE;
    CarRecord *car = Grid(0, CONTROLLER_LOCAL_PLAYER, 0);
    ASSERT_NE(car, nullptr);
    // Deformation on, as realism sets it at the car's creation, so that a
    // part knocked off becomes an object of its own. (Realism itself also
    // wears the engine, which the scripted driver does not allow for.)
    mDeforms = true;
    car->model.flags |= CAR_MODEL_DEFORMATION_ON;
    car->fuel = car->fuelCapacity;
    int32_t node = car->trackNode;
    for (uint32_t i = 0; i < 50; i++) Tick({kNeutral});
    // The wing is knocked off 20 ticks (0.4 s) before the snapshot is due:
    // it is still a loose part of its own when the world is saved. The
    // snapshot waits for a tick whose wheels have no pending loads.
    mBreakAt = 380;
    mQuietWheels = true;
    Laps straight;
    uint32_t snapshot = QK_MEMORY_NONE;
    int32_t snapNode = -1;
    Drive(car, &node, 4, &straight, &snapshot, &snapNode);
    ASSERT_EQ(straight.times.size(), 4u);
    ASSERT_NE(snapshot, QK_MEMORY_NONE);
    ASSERT_TRUE(mLooseAtSnapshot) << "the wing in flight when saved";
    EXPECT_EQ(CarModelIsPartIntact(&car->model, CAR_PART_WING_F), 0u);

    const Laps resumed = Resume(snapshot, snapNode, 4);
    EXPECT_EQ(FirstDifference(resumed.ticks, straight.ticks), -1) << "the first tick the runs part";
    ASSERT_EQ(resumed.times.size(), 2u) << "laps 3 and 4";
    for (uint32_t k = 0; k < 2; k++) {
        EXPECT_EQ(resumed.times[k], straight.times[k + 2]) << "lap " << k + 3;
        EXPECT_EQ(resumed.checksums[k], straight.checksums[k + 2]) << "lap " << k + 3 << ", bit for bit";
    }
    QKMemoryFree(snapshot);
}

}  // namespace
