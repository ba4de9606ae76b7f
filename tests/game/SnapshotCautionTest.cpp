// A caution on "Tracks\Texas" with real cars: three scripted demo cars (the
// player's among them) lap under race control, the race flags and their
// race procedures; a yellow brings "Caution" and three marshals on their
// demo figures stand on the banked road by the scene. A snapshot of the
// whole world taken in the caution, restored into an emptied world, brings
// the caution, the flags, the procedures and the marshals back, and the
// world runs on as the one that never stopped.
#include "game/cars/CarOps.h"
#include "game/cars/CarState.h"
#include "game/race/Marshals.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "tests/game/PitCrewFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCars = 3;

class SnapshotCaution : public PitFiguresTexasWorld {
protected:
    SnapshotCaution() : PitFiguresTexasWorld(false, true) {}
    void SetUp() override
    {
        PitFiguresTexasWorld::SetUp();
        if (HasFatalFailure()) return;
        QKGameObjectClassRegister(&gRaceControlClass);
        gRaceOptions[0] = 0x20 | 0x40;  // the race procedure runs
    }
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gRaceControlClass);
        PitFiguresTexasWorld::TearDown();
    }

    // The race world: race control racing, the flags, three cars on grid
    // spots 0 to 2 (slot 0 the player's), their procedures on.
    void Build()
    {
        mRaceControl = QKGameObjectCreate(&gRaceControlClass, 0);
        ASSERT_NE(mRaceControl, nullptr);
        mFlags = QKGameObjectCreate(&gRaceFlagsClass, 0);
        ASSERT_NE(mFlags, nullptr);
        RaceControlSessionStart(mRaceControl, SESSION_RACE);
        for (uint32_t i = 0; i < kCars; i++) {
            CarRecord *car = Grid(i, i == 0 ? CONTROLLER_LOCAL_PLAYER : CONTROLLER_AI, int32_t(i));
            ASSERT_NE(car, nullptr);
            if (i == 0) car->flags |= CAR_HUMAN;
            car->fuel = car->fuelCapacity;
            car->procedure.flags |= RP_ACTIVE;  // as game control makes it for a driver slot
            mNode[i] = car->trackNode;
        }
    }

    // One 40 ms update: race control, each car's procedure, the flags, the
    // marshals' figures, then two 20 ms car ticks under the scripted driver.
    void Step()
    {
        RaceControlUpdate(mRaceControl);
        for (QKGameObject *o : mCars) RaceProcedureUpdate(&Car(o)->procedure);
        if (++mStep % 5 == 0) RaceFlagsTick(mFlags);
        PitCrewFigures::Update();
        for (int sub = 0; sub < 2; sub++) {
            std::vector<uint32_t> words;
            for (uint32_t i = 0; i < kCars; i++)
                words.push_back(mWrecked && i == 2 ? kNeutral | 31u << 15 : TexasDrive(Car(mCars[i]), &mNode[i]));
            Tick(words);
        }
    }
    // The cars, in driver-slot order, as the driver slots name them.
    void Adopt()
    {
        mCars.clear();
        for (uint32_t slot = 0; slot < GAMECONTROL_SLOTS; slot++) {
            QKGameObject *o = gDriverSlots[slot].carObject != QK_NO_OBJECT
                                  ? QKGameObjectGetRecord(gDriverSlots[slot].carObject & 0xffffu)
                                  : nullptr;
            if (o && o->objectClass == &gCarClass && o->handle == gDriverSlots[slot].carObject) mCars.push_back(o);
        }
    }

    // Everything a step leaves that the caution keeps: the cars' bodies and
    // records, their procedure states, the race state, the flags shown and
    // the marshals' frames and poses.
    uint64_t Checksum() const
    {
        uint64_t h = RaceControlGetState();
        auto mix = [&h](uint64_t v) { h = h * 1000003u ^ v; };
        for (QKGameObject *o : mCars) {
            const CarRecord *car = Car(o);
            mix(QKDynamicsChecksum(car->body));
            mix(CarChecksum(car));
            mix(RaceProcedureState(&car->procedure));
            mix(RaceFlagsMask(car->index));
        }
        mix(gMarshalCount);
        for (const MarshalSlot &s : gMarshalSlots) {
            if (!(s.flags & MARSHAL_IN_USE)) continue;
            uint32_t words[16];
            std::memcpy(words, &s.frame->local, sizeof words);
            for (uint32_t w : words) mix(w);
            QKGameObject *figure = AnimObjectFromHandle(s.animation);
            float phase = figure ? AnimObjectGetPhase(figure) : -1.0f;
            uint32_t bits;
            std::memcpy(&bits, &phase, 4);
            mix(bits);
        }
        return h;
    }

    // The crash: car 2's engine blows on the lap (damage level 3) and it
    // brakes to a stop, which race control turns into the yellow and
    // "Caution" with cautions on; three marshals stand on the road of the
    // banked first turn.
    void Crash()
    {
        gRaceOptions[0] |= 0x1000000;
        Car(mCars[2])->flags2 |= CAR2_ENGINE_BLOWN;
        ASSERT_EQ(CarUpdateDamageLevel(mCars[2]->handle), 3);
        mWrecked = true;
        const uint8_t kinds[3] = {1, 3, 4};
        for (uint32_t i = 0; i < 3; i++) {
            const QKMatrix m = LapMatrix(kTurn + 40000.0 * i, 0.2 * double(i));
            ASSERT_EQ(MarshalsAdd(kinds[i], MARSHAL_ON_GROUND | MARSHAL_PLAYING, &m, 0.3f), int8_t(i));
        }
    }

    // Takes a snapshot in the caution, runs on `updates` updates, empties the
    // world, restores the snapshot and runs the same updates again: the
    // caution, the procedures, the flags and the marshals come back, and
    // every update matches.
    void SnapshotRunsOn(int updates)
    {
        ASSERT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_CAUTION));
        ASSERT_EQ(gMarshalCount, 3u);
        std::vector<uint32_t> states;
        for (uint32_t i = 0; i < mCars.size(); i++) {
            states.push_back(RaceProcedureState(&Car(mCars[i])->procedure));
            if (i < kCars) {
                EXPECT_EQ(states[i], uint32_t(RP_STATE_CAUTION_HELD)) << "car " << i << " held by the caution";
            }
        }
        // The figures come before race control in the world, and so in the
        // stream: race control's record hands them their flags on a restore.
        bool raceControlSeen = false, figureAfter = false;
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next) {
            raceControlSeen = raceControlSeen || o == mRaceControl;
            for (const MarshalSlot &slot : gMarshalSlots)
                if (raceControlSeen && (slot.flags & MARSHAL_IN_USE) && AnimObjectFromHandle(slot.animation) == o)
                    figureAfter = true;
        }
        EXPECT_FALSE(figureAfter) << "a marshal's figure after race control";
        const uint32_t snapshot = QKGameObjectSnapshot(0);
        ASSERT_NE(snapshot, QK_MEMORY_NONE);
        const uint32_t at = gQKCurrentTime, step = mStep;
        int32_t nodes[kCars];
        std::memcpy(nodes, mNode, sizeof nodes);
        std::vector<uint64_t> straight;
        for (int i = 0; i < updates; i++) {
            Step();
            straight.push_back(Checksum());
        }

        // Everything goes; the snapshot brings the caution back.
        QKGameObjectDestroyAll();
        mCars.clear();
        EXPECT_EQ(gRaceControl, nullptr);
        gQKCurrentTime = at;
        mStep = step;
        std::memcpy(mNode, nodes, sizeof nodes);
        ASSERT_EQ(QKGameObjectRestoreFromHandle(snapshot, 0), 0);
        QKMemoryFree(snapshot);
        mDynamics = gDynamicsWorld = gQKDynamicsObject;
        mRaceControl = mFlags = nullptr;
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next) {
            if (o->objectClass == &gRaceControlClass) mRaceControl = o;
            if (o->objectClass == &gRaceFlagsClass) mFlags = o;
        }
        ASSERT_TRUE(mRaceControl && mFlags && mDynamics);
        Adopt();
        ASSERT_EQ(mCars.size(), states.size()) << "every car is back in its driver slot";
        for (uint32_t i = 0; i < mCars.size(); i++) {
            const CarRecord *car = Car(mCars[i]);
            EXPECT_EQ(RaceProcedureState(&car->procedure), states[i]) << "car " << i;
            if (i < kCars) {
                EXPECT_NE(RaceFlagsMask(car->index) & (1u << RACE_FLAG_YELLOW), 0u) << "car " << i << " sees the yellow";
            }
        }
        EXPECT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_CAUTION));
        EXPECT_EQ(gMarshalCount, 3u);
        for (uint8_t id = 0; id < 3; id++) {
            EXPECT_NE(AnimObjectFromHandle(gMarshalSlots[id].animation), nullptr) << "marshal " << int(id) << "'s figure";
            EXPECT_EQ(gMarshalSlots[id].flagInstance != nullptr, id == 0) << "marshal " << int(id) << "'s flag";
        }
        ASSERT_NE(gMarshalSlots[0].flagFrame, nullptr);
        EXPECT_NE(gMarshalSlots[0].flagFrame->parent, gQKRootFrame) << "the flag is in the figure's hand again";

        std::vector<uint64_t> resumed;
        for (int i = 0; i < updates; i++) {
            Step();
            resumed.push_back(Checksum());
        }
        size_t parted = 0;
        while (parted < straight.size() && straight[parted] == resumed[parted]) parted++;
        EXPECT_EQ(parted, straight.size()) << "the first update at which the runs part";
        EXPECT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_CAUTION)) << "the wreck is still on the track";
        EXPECT_NE(straight.front(), straight.back());
    }

    // Lap distance well into the first turn, where the road is banked.
    static constexpr double kTurn = 4200000.0;

    QKGameObject *mRaceControl = nullptr, *mFlags = nullptr;
    int32_t mNode[kCars] = {};
    uint32_t mStep = 0;
    bool mWrecked = false;
};

TEST_F(SnapshotCaution, MarshalsStandOnTheBankedRoadAndFireMarshalsAreTurnedAboutItsNormal)
{
    Build();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(DemoOvalGet().Sample(kTurn).bank, 0.1) << "a banked stretch";
    Crash();
    ASSERT_FALSE(HasFatalFailure());
    const double turn[3] = {0.0, 2.1991148812580974, -0.7853982};  // kinds 1, 3, 4
    for (uint8_t id = 0; id < 3; id++) {
        SCOPED_TRACE(testing::Message() << "marshal " << int(id));
        const double d = kTurn + 40000.0 * id;
        const DemoOvalSample s = DemoOvalGet().Sample(d);
        // The road's normal there: up out of the banked surface.
        double n[3] = {s.lateral.y * s.forward.z - s.lateral.z * s.forward.y,
                       s.lateral.z * s.forward.x - s.lateral.x * s.forward.z,
                       s.lateral.x * s.forward.y - s.lateral.y * s.forward.x};
        if (n[1] < 0.0)
            for (double &c : n) c = -c;
        const MarshalSlot &slot = gMarshalSlots[id];
        const QKMatrix &l = slot.frame->local;
        ASSERT_NE(AnimObjectFromHandle(slot.animation), nullptr) << "a figure of its own";
        EXPECT_EQ(slot.flagInstance != nullptr, id == 0) << "only the flag marshal carries a flag";
        // Stood on the road: the up axis is the banked road's normal (the
        // road is a mesh of flat pieces) and the feet are on the surface
        // below where it was put.
        const float *y = l.m[1];
        for (int k = 0; k < 3; k++) EXPECT_NEAR(y[k], n[k], 0.01) << "normal " << k;
        EXPECT_NEAR(std::acos(double(y[1])), s.bank, 0.01) << "tilted by the banking";
        const QKMatrix asked = LapMatrix(d, 0.2 * double(id));
        EXPECT_LT(l.m[3][1], asked.m[3][1] - 500.0f) << "down onto the road";
        // X = Y x Z then Z = X x Y stay square to the up axis; the fire
        // marshals are then turned about it: X' . X = cos a.
        for (int r : {0, 2}) {
            const float dot = l.m[r][0] * y[0] + l.m[r][1] * y[1] + l.m[r][2] * y[2];
            EXPECT_NEAR(dot, 0.0f, 1e-3f) << "axis " << r;
        }
        const float *z = asked.m[2];
        const float x0[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
        const float *x = l.m[0];
        const float dot = x[0] * x0[0] + x[1] * x0[1] + x[2] * x0[2];
        const float c = dot / std::sqrt((x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) *
                                        (x0[0] * x0[0] + x0[1] * x0[1] + x0[2] * x0[2]));
        EXPECT_NEAR(c, std::cos(turn[id]), 1e-3) << "turned about the up axis";
    }
}

TEST_F(SnapshotCaution, ASnapshotInTheCautionRestoresItAndRunsOnBitForBit)
{
    Build();
    ASSERT_FALSE(HasFatalFailure());
    // Five seconds after the start: the wreck comes to rest where it holds
    // the caution for the whole run (from six seconds, with the banking
    // eased in ahead of the first turn, the caution ended within it).
    for (int i = 0; i < 125; i++) Step();
    Crash();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 100; i++) Step();
    // This fixture steps the bodies after the cars, so a snapshot can fall
    // after a step whose wheel points left loads for the next tick; the
    // game's falls where none is pending. So the snapshot waits for that.
    auto quiet = [&] {
        for (QKGameObject *o : mCars)
            for (float load : Car(o)->wheelExtraLoad)
                if (load != 0.0f) return false;
        return true;
    };
    for (int i = 0; i < 100 && !quiet(); i++) Step();
    ASSERT_TRUE(quiet());
    SnapshotRunsOn(120);
}

}  // namespace
