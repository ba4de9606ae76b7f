// The player's own car on "Tracks\Texas", a real car with its body, model
// and race procedure, pits for tyres and fuel: entering its box approach
// hands it to the AI, whose box-entry curve carries it into pit box 3; the
// pit crew's figures on their demo models jack it up, change the wheels and
// fill the tank, let it down and release it, and it drives out of its box.
// A snapshot of the whole world taken mid-stop, restored into an emptied
// world, keeps the wheels the crew has off hidden and runs the rest of the
// stop as the run that never stopped.
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIDriver.h"
#include "game/cars/CarState.h"
#include "game/race/PitCrew.h"
#include "game/race/PitLane.h"
#include "game/race/RaceProcedure.h"
#include "game/view/AnimObject.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "game/cars/CarModelInstance.h"
#include "tests/game/PitCrewFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int32_t kBox = 3;

// What the stop showed, times in ms from the moment the car stopped in its
// box (negative while it was still carried in).
struct BoxStop {
    bool humanCarried = false;   // the AI's curve carried the car while it was the player's (CarFlags 2)
    int32_t stoppedAt = -1;      // game time the procedure stopped the car (state 9)
    int32_t firstStart[PIT_CREW_MEMBERS];
    float highest = 0.0f;        // the lift along the box's up axis
    uint32_t wheelsSeenOff = 0;
    int32_t serviceDoneAt = -1, releasedAt = -1, leftAt = -1;
    float leftBy = 0.0f;         // how far the car is from its box at the end
    float arrivalEstimate[PIT_CREW_MEMBERS];  // ms of carry left by the car's rate when the member began
    uint32_t wheelsHiddenWhileOff = 0, wheelsShownWhileOn = 0xf;
    int32_t fuelWhenFuelled = -1;  // in the update the fueller reports
    bool heldMirrored = false;     // on the jack, the body's axes were ever a mirror image
    float heldSpin = 0.0f;         // the largest spin the body had on the jack after its first update there
    bool wasHeld = false;
    float tyresAtRelease[4] = {};
    std::vector<uint64_t> trace; // per step from the snapshot on
};

const char *const kWheelNodes[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};

// The draw hook of the car's wheel w on its first body; null when hidden.
MeshTreeNodeRoutine WheelHook(const CarRecord *car, uint32_t w)
{
    const InstanceNode *n = QKMeshTreeFindNodeBelow(car->model.lods[0].body, kWheelNodes[w], 0);
    return n ? n->draw : nullptr;
}

class PitBoxStop : public PitFiguresTexasWorld {
protected:
    PitBoxStop() : PitFiguresTexasWorld(true, false) {}
    void SetUp() override
    {
        PitFiguresTexasWorld::SetUp();
        // Pits and the procedure on (0x20, 0x40), the crew (0x800).
        gRaceOptions[0] = 0x20 | 0x40 | 0x800;
    }

    // The car of driver slot slot 20 m short of its box along it, rolling in
    // at 10 mph, asking for a service; the player's with a quarter of a tank
    // and warm tyres.
    CarRecord *InTheLane(uint32_t slot, uint32_t controller)
    {
        CarRecord *car = Grid(slot, controller, kBox);
        if (!car) return nullptr;
        if (controller == CONTROLLER_LOCAL_PLAYER) {
            car->flags |= CAR_HUMAN;
            car->fuel = car->fuelCapacity / 4;
            for (uint32_t w = 0; w < 4; w++) car->tyreTemperature[w][0] = 90.0f;
        }
        AIBCarInit(&car->aiState, car->handle);
        AIStateInitBlock(&car->aiState.decision, car->handle);
        mBox = *GridPositionFind(GRID_PIT_BOX, kBox);
        QKMatrix start;
        if (!CarSpotPose(car, GRID_PIT_BOX, kBox, &start)) return nullptr;
        for (int k = 0; k < 3; k++) start.m[3][k] -= 200000.0f * mBox.m[2][k];
        CarPlaceAt(car, &start, 0);
        for (int k = 0; k < 3; k++) (&car->body->velocity.x)[k] = 10.0f * kMph * mBox.m[2][k];
        Tick({kNeutral});
        car->procedure.requestKind = PIT_REQUEST_SERVICE;
        // Active as game control makes it for a driver slot; a stop asked for.
        car->procedure.flags |= RP_ACTIVE | RP_REQUEST_NOW;
        return car;
    }
    // The player's car in the lane, its plan tyres and a full tank, handed
    // to its box approach.
    CarRecord *PlayerInTheLane()
    {
        CarRecord *car = InTheLane(0, CONTROLLER_LOCAL_PLAYER);
        if (!car) return nullptr;
        PitPlanEntry plan = PitPlanGet(car->index);
        plan.plan = PIT_PLAN_TYRES | PIT_PLAN_FUEL;
        plan.fuel = 1.0f;
        PitPlanPut(car->index, plan);
        car->procedure.flags |= RP_DRIVER_REQUEST;
        RaceProcedureEnterPit(&car->procedure);
        return car;
    }

    // One 40 ms update of the race world as the game runs it: the car's
    // procedure, its AI and the control word it gives, the crew's figures
    // and the crew, then two 20 ms car ticks.
    void Step(CarRecord *car)
    {
        RaceProcedureUpdate(&car->procedure);
        AIVarsUpdate(nullptr);
        AIBThink(&car->aiState);
        const uint32_t word = AIDriverGetControls(car);
        PitCrewFigures::Update();
        Tick({word});
        Tick({word});
    }

    static uint64_t Checksum(const CarRecord *car)
    {
        uint32_t crew = 0;
        if (const PitCrewData *d = gPitCrew ? PitCrewGet(gPitCrew->handle) : nullptr) {
            crew = d->state * 31u + d->finished;
            uint32_t jack;
            std::memcpy(&jack, &d->jack, 4);
            crew = crew * 131u + jack;
        }
        return uint64_t(QKDynamicsChecksum(car->body) * 31u + CarChecksum(car)) << 32 | crew;
    }

    // Runs the stop until the car is 20 m out of its box (or 40 s pass);
    // with snapshot set a snapshot is taken saveAtMs after the car stopped.
    BoxStop Run(CarRecord *car, uint32_t saveAtMs, uint32_t *snapshot, int32_t stoppedAt = -1)
    {
        BoxStop run;
        run.stoppedAt = stoppedAt;
        for (int32_t &t : run.firstStart) t = INT32_MIN;
        for (float &e : run.arrivalEstimate) e = -1.0f;
        float phases[PIT_CREW_MEMBERS] = {};
        std::vector<int32_t> moved(PIT_CREW_MEMBERS, -1);
        for (int step = 0; step < 40000 / 40; step++) {
            if (snapshot && *snapshot == QK_MEMORY_NONE && run.stoppedAt >= 0 &&
                int32_t(gQKCurrentTime) - run.stoppedAt >= int32_t(saveAtMs)) {
                *snapshot = QKGameObjectSnapshot(0);
                mSnapshotTime = gQKCurrentTime;
            }
            Step(car);
            Observe(car, &run, phases, moved);
            if (!snapshot || *snapshot != QK_MEMORY_NONE) run.trace.push_back(Checksum(car));
            if (run.leftAt >= 0) break;
        }
        for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
            if (moved[m] >= 0 && run.stoppedAt >= 0) run.firstStart[m] = moved[m] - run.stoppedAt;
        return run;
    }

    void Observe(CarRecord *car, BoxStop *run, float *phases, std::vector<int32_t> &moved)
    {
        const int32_t now = int32_t(gQKCurrentTime);
        if ((car->carriedFlags & CAR_CARRIED) && !(car->carriedFlags & CAR_CARRIED_MATRIX) && (car->flags & CAR_HUMAN))
            run->humanCarried = true;
        if (run->stoppedAt < 0 && RaceProcedureState(&car->procedure) == RP_STATE_PARKED) run->stoppedAt = now;
        for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
            QKGameObject *o = AnimObjectFromHandle(gPitCrewMembers[m].object);
            if (!o) continue;
            if (moved[m] < 0 && AnimObjectGetPhase(o) != phases[m]) {
                moved[m] = now - 40;
                if ((car->carriedFlags & CAR_CARRIED) && car->carriedRate > 0.0f)
                    run->arrivalEstimate[m] = (1.0f - car->carriedBlend) / car->carriedRate * 20.0f;
            }
            phases[m] = AnimObjectGetPhase(o);
        }
        const PitCrewData *d = gPitCrew ? PitCrewGet(gPitCrew->handle) : nullptr;
        if (d) {
            if (run->fuelWhenFuelled < 0 && (d->state & PIT_CREW_FUELLED)) run->fuelWhenFuelled = car->fuel;
            run->wheelsSeenOff |= d->state >> 17 & 0xf;
            for (uint32_t w = 0; w < 4; w++) {
                const bool off = d->state & (PIT_CREW_WHEEL_OFF << w);
                if (off && !WheelHook(car, w)) run->wheelsHiddenWhileOff |= 1u << w;
                if (!off && WheelHook(car, w) != CarModelWheelRoutine(w)) run->wheelsShownWhileOn &= ~(1u << w);
            }
            if (run->serviceDoneAt < 0 && (d->state & PIT_CREW_SERVICE_DONE)) run->serviceDoneAt = now - run->stoppedAt;
            if (run->releasedAt < 0 && (d->state & PIT_CREW_RELEASED)) {
                run->releasedAt = now - run->stoppedAt;
                for (uint32_t w = 0; w < 4; w++) run->tyresAtRelease[w] = car->tyreTemperature[w][0];
            }
            QKMatrix raised = mBox;
            CarRaiseToRideHeight(car, &raised);
            const QKVector &p = car->body->current->position;
            const float lift = (p.x - raised.m[3][0]) * raised.m[1][0] + (p.y - raised.m[3][1]) * raised.m[1][1] +
                   (p.z - raised.m[3][2]) * raised.m[1][2];
            if (d->state & (PIT_CREW_CAR_UP | PIT_CREW_JACK_LOWERING)) run->highest = std::fmax(run->highest, lift);
            const bool held = car->carriedFlags & CAR_CARRIED_MATRIX;
            if (held) {
                const QKMatrix &a = car->body->current->matrix;
                const float det = a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
                                  a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
                                  a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
                if (det < 0.0f) run->heldMirrored = true;
                const QKVector &w = car->body->angularVelocity;
                if (run->wasHeld) run->heldSpin = std::fmax(run->heldSpin, std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z));
            }
            run->wasHeld = held;
        }
        if (run->stoppedAt >= 0 && RaceProcedureState(&car->procedure) == RP_STATE_LEAVE_BOX) {
            const QKVector &p = car->body->current->position;
            run->leftBy = std::hypot(p.x - mBox.m[3][0], p.z - mBox.m[3][2]);
            if (run->leftBy > 200000.0f && run->leftAt < 0) run->leftAt = now - run->stoppedAt;
        }
    }

    QKMatrix mBox{};
    uint32_t mSnapshotTime = 0;
};

TEST_F(PitBoxStop, ThePlayersCarIsCarriedIntoItsBoxServicedReleasedAndLeaves)
{
    CarRecord *car = PlayerInTheLane();
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(RaceProcedureState(&car->procedure), uint32_t(RP_STATE_BOX_APPROACH));
    EXPECT_TRUE(car->flags & CAR_AI_DRIVEN) << "the box approach hands the player's car to the AI";
    for (uint32_t w = 0; w < 4; w++) ASSERT_EQ(WheelHook(car, w), CarModelWheelRoutine(w)) << kWheelNodes[w];
    const BoxStop run = Run(car, 0, nullptr);
    const PitStopPlan plan = {PIT_REQUEST_TYRES | PIT_REQUEST_FUEL, car->handle, 1.0f, 0.0f};
    std::printf("stop: service done %d ms, released %d ms after the car stopped; PitStopTime %.3f s\n",
                run.serviceDoneAt, run.releasedAt, PitStopTime(&plan));
    RecordProperty("stop_ms", run.releasedAt);
    RecordProperty("PitStopTime_ms", int(std::lround(PitStopTime(&plan) * 1000.0)));

    EXPECT_TRUE(run.humanCarried) << "the player's own car rides the AI's curve into its box";
    ASSERT_GE(run.stoppedAt, 0) << "serviced in its box";
    // Members 1 and 7 begin while the car is still carried in, when the
    // carry's rate says 1300 and 1000 ms are left (seen up to four updates
    // on, as the figure's phase moves).
    // The approach slows the carry as its end nears, so the car takes
    // longer than that estimate to stop.
    EXPECT_LE(run.arrivalEstimate[1], 1300.0f);
    EXPECT_GT(run.arrivalEstimate[1], 1300.0f - 4 * 40.0f);
    EXPECT_LE(run.arrivalEstimate[7], 1000.0f);
    EXPECT_GT(run.arrivalEstimate[7], 1000.0f - 4 * 40.0f);
    EXPECT_LE(run.firstStart[1], -1300);
    EXPECT_LE(run.firstStart[7], -1000);
    EXPECT_LT(run.firstStart[1], run.firstStart[7]);
    EXPECT_GT(run.firstStart[1], -2500) << "not long before";
    for (uint32_t m : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_GE(run.firstStart[m], 0) << "member " << m << " waits for the stop";
    // The jack lifts the real car's body 1450 units; every wheel comes off
    // and is hidden on the car's own model while it is off.
    EXPECT_NEAR(run.highest, 1450.0f, 1.0f);
    // Held still at a rotation, not at the box spot's mirror image (whose
    // straightening spun the car, which pitched onto its tail when let down).
    EXPECT_FALSE(run.heldMirrored);
    EXPECT_LT(run.heldSpin, 0.001f) << "radians a tick";
    EXPECT_EQ(run.wheelsSeenOff, 0xfu);
    EXPECT_EQ(run.wheelsHiddenWhileOff, 0xfu);
    EXPECT_EQ(run.wheelsShownWhileOn, 0xfu);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(WheelHook(car, w), CarModelWheelRoutine(w)) << kWheelNodes[w];
    // The durations: the front-right changer's 10, 11, 14 and 0 from 7.3
    // percent end 6.01 s after the stop (an update per step of ten at most);
    // the jack man ends his 1.0 s pass and lets the car down in 0.5 s.
    EXPECT_GE(run.serviceDoneAt, 6010);
    EXPECT_LE(run.serviceDoneAt, 6010 + 10 * 40);
    EXPECT_GE(run.releasedAt, run.serviceDoneAt + 500);
    EXPECT_LE(run.releasedAt, run.serviceDoneAt + 1500 + 3 * 40);
    // New tyres, a full tank; released, it drives out of its box.
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(run.tyresAtRelease[w], 21.0f) << "tyre " << w;
    // Filled when the fueller reports; the engine idles on until the release.
    EXPECT_LE(run.fuelWhenFuelled, car->fuelCapacity);
    EXPECT_GT(run.fuelWhenFuelled, car->fuelCapacity - car->fuelCapacity / 10000);
    ASSERT_GE(run.leftAt, run.releasedAt) << "it leaves";
    EXPECT_LT(run.leftAt, run.releasedAt + 5000);
    EXPECT_EQ(RaceProcedureState(&car->procedure), uint32_t(RP_STATE_LEAVE_BOX));
    EXPECT_FALSE(car->carriedFlags & CAR_CARRIED) << "on its own wheels";
}

TEST_F(PitBoxStop, AWorldSnapshotMidStopKeepsTheWheelsOffAndRunsTheRestOfTheStopAsBefore)
{
    CarRecord *car = PlayerInTheLane();
    ASSERT_NE(car, nullptr);
    uint32_t snapshot = QK_MEMORY_NONE;
    // 2.5 s into the stop every changer has his old wheel off.
    const BoxStop straight = Run(car, 2500, &snapshot);
    ASSERT_NE(snapshot, QK_MEMORY_NONE);
    ASSERT_GE(straight.leftAt, 0);

    // Everything goes; the snapshot brings the world back mid-stop.
    QKGameObjectDestroyAll();
    mCars.clear();
    EXPECT_EQ(gPitCrew, nullptr);
    gQKCurrentTime = mSnapshotTime;
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snapshot, 0), 0);
    QKMemoryFree(snapshot);
    mDynamics = gDynamicsWorld = gQKDynamicsObject;
    QKGameObject *o = QKGameObjectGetRecord(gDriverSlots[0].carObject & 0xffffu);
    ASSERT_TRUE(o && o->objectClass == &gCarClass && mDynamics);
    CarRecord *back = Car(o);
    mCars.push_back(o);
    ASSERT_NE(gPitCrew, nullptr) << "the crew is back";
    const PitCrewData *d = PitCrewGet(gPitCrew->handle);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->car, back->handle) << "and works on the restored car";
    EXPECT_EQ(back->procedure.pitCrewObject, gPitCrew->handle);
    EXPECT_EQ(RaceProcedureState(&back->procedure), uint32_t(RP_STATE_PARKED));
    EXPECT_NE(d->state & PIT_CREW_CAR_UP, 0u) << "on the jack";
    EXPECT_EQ(d->state >> 17 & 0xf, 0xfu) << "all four wheels off";
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(WheelHook(back, w), nullptr) << kWheelNodes[w] << " stays hidden";
    uint32_t members = 0;
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if (AnimObjectFromHandle(gPitCrewMembers[m].object)) members |= 1u << m;
    EXPECT_EQ(members, 0x1ffu) << "the nine figures";

    const BoxStop resumed = Run(back, 0, nullptr, straight.stoppedAt);
    ASSERT_FALSE(resumed.trace.empty());
    size_t parted = 0;
    while (parted < resumed.trace.size() && parted < straight.trace.size() &&
           resumed.trace[parted] == straight.trace[parted])
        parted++;
    EXPECT_EQ(parted, straight.trace.size()) << "the first update at which the runs part";
    EXPECT_EQ(resumed.trace.size(), straight.trace.size());
    EXPECT_EQ(resumed.releasedAt, straight.releasedAt);
    EXPECT_EQ(resumed.leftAt, straight.leftAt);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(WheelHook(back, w), CarModelWheelRoutine(w)) << kWheelNodes[w];
    EXPECT_EQ(resumed.fuelWhenFuelled, straight.fuelWhenFuelled);
}

// A computer car's stop on the same road: no crew (the crew serves the
// player's car), the stop lasts its PitStopTime, counted down 0.04 s an update.
TEST_F(PitBoxStop, AComputerCarsStopLastsItsPitStopTime)
{
    // The AI update's object for its think count (Step runs the thinks
    // itself): below 10 mph a computer car thinks every eighth update, as in
    // the game; without it, never again, and it rolls past its box.
    struct ThinkCount {
        ThinkCount() { QKGameObjectClassRegister(&gAIBUpdateClass), object = QKGameObjectCreate(&gAIBUpdateClass, 0); }
        ~ThinkCount()
        {
            if (object) QKGameObjectDestroy(object);
            QKGameObjectClassUnregister(&gAIBUpdateClass);
        }
        QKGameObject *object = nullptr;
    } thinks;
    ASSERT_NE(thinks.object, nullptr);
    CarRecord *car = InTheLane(1, CONTROLLER_AI);
    ASSERT_NE(car, nullptr);
    RaceProcedureEnterPit(&car->procedure);
    ASSERT_EQ(RaceProcedureState(&car->procedure), uint32_t(RP_STATE_BOX_APPROACH));
    int32_t stopped = -1, left = -1;
    float service = 0.0f;
    bool carried = false;
    for (int step = 0; step < 1000 && left < 0; step++) {
        Step(car);
        carried = carried || ((car->carriedFlags & CAR_CARRIED) && !(car->carriedFlags & CAR_CARRIED_MATRIX));
        const uint32_t state = RaceProcedureState(&car->procedure);
        if (stopped < 0 && state == RP_STATE_PARKED) stopped = int32_t(gQKCurrentTime), service = car->procedure.serviceTime;
        if (stopped >= 0 && state == RP_STATE_LEAVE_BOX) left = int32_t(gQKCurrentTime) - stopped;
    }
    EXPECT_TRUE(carried) << "carried into its box too";
    EXPECT_EQ(gPitCrew, nullptr);
    // New tyres and no fuel: 2.6 + 2.925 + 0.5 + 0.5 s; counted down by
    // 0.04 s an update, it leaves in the update that reaches 0.
    EXPECT_FLOAT_EQ(service, 6.525f);
    EXPECT_GE(left, 6525);
    EXPECT_LE(left, 6525 + 2 * 40);
}

}  // namespace
