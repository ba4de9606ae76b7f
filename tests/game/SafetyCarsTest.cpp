// Incident vehicles on the demo oval "Tracks\Texas": the access points its
// four service-spot pairs give, the choice of the incident car, the three
// vehicles' legs over 40 ms ticks with arrivals faked, the tow and the way
// home, the questions the AI asks (approach speed, track blocked, ranges),
// and the snapshot record and sequence summary with their refusals. The
// vehicles are stand-in cars made in free driver slots.
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"
#include "tests/game/ServiceLegArrival.h"

#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarDrivetrain.h"
#include "game/race/RaceRules.h"
#include "game/race/SafetyCars.h"
#include "game/track/GridPositions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kWreckSlot = 3;
constexpr int32_t kWreckNode = 120;

class SafetyCarsTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        sSelf = this;
        mTexas.Install();
        mTexas.InstallGridPositions();  // builds the access points
        gRaceOptions[0] = 0x40000 | 0x20 | 0x40;
        ClearMarshals();
        mSaved = gSafetyCarsCarMaker;
        gSafetyCarsCarMaker = {Create, Destroy};
        sRefuse = false;
        sNextHandle = 0x20000;
        for (int32_t s = 0; s < 3; s++) AddCar(s);
        wreck = CarGetRecord(AddCar(kWreckSlot));
        Put(wreck, kWreckNode, 0.5f);
        wreck->damageLevel = 3;
        wreck->flags |= CAR_RACE_ENTRANT;
    }
    void TearDown() override
    {
        SafetyCarsReset();
        gSafetyCarsCarMaker = mSaved;
        gRaceOptions[0] = 3;
        gQKCurrentTime = 0;
        std::memset(gRaceFlagTimes, 0, sizeof gRaceFlagTimes);
        mTexas.Remove();
        SafetyCarsTrackInit();
        RaceFixture::TearDown();
    }
    static void Put(CarRecord *car, int32_t node, float lateral)
    {
        car->route = 0;
        car->trackNode = int16_t(node);
        car->trackFraction = 0.0f;
        car->lapFraction = (float(node)) / 256.0f;
        if (AIVarsRecord *v = AIVarsOf(car)) v->carLateral = lateral;
    }
    // A vehicle's car in the next free slot from 10 on, as game control
    // makes one; -1 when the test refuses.
    static int32_t Create(uint32_t team)
    {
        if (sRefuse) return -1;
        for (int32_t slot = 10; slot < 40; slot++) {
            if (gDriverSlots[slot].carObject != QK_NO_OBJECT) continue;
            const QKObjectHandle h = sNextHandle++;
            EXPECT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
            CarRecord *r = CarGetRecord(h);
            r->index = slot;
            r->teamIndex = uint8_t(team);
            r->handle = h;
            r->aiState.car = h;
            RaceProcedureInit(&r->procedure, h);
            r->procedure.flags |= RP_ACTIVE;
            gDriverSlots[slot] = {slot, h, 0, -1};
            // At its service spot's node (the stand-in has no body to place).
            const SafetyCarAccess &a = gSafetyCarAccess[gSafetyCars.accessPoint];
            Put(r, a.node, 1.2f);
            return slot;
        }
        return -1;
    }
    static void Destroy(int32_t slot)
    {
        CarRecord *car = CarGetRecord(gDriverSlots[slot].carObject);
        gDriverSlots[slot] = {-1, QK_NO_OBJECT, 0, -1};
        if (car && gIncidentActive) SafetyCarsVehicleGone(car);
        sSelf->mDestroyed++;
    }
    CarRecord *Vehicle(uint32_t k) { return CarGetRecord(gSafetyCars.vehicles[k].car); }
    // One 40 ms tick: race management, then each live vehicle's step.
    void Tick()
    {
        gQKCurrentTime += 40;
        SafetyCarsUpdate();
        for (uint32_t k = 0; k < 3; k++)
            if (CarRecord *v = Vehicle(k)) SafetyCarsVehicleUpdate(&v->procedure);
    }
    // Ticks with every vehicle driving straight out of the exit.
    void RunOut(int32_t ticks)
    {
        for (int32_t t = 0; t < ticks; t++) {
            Tick();
            for (uint32_t k = 0; k < 3; k++)
                if (CarRecord *v = Vehicle(k); v && gSafetyCars.vehicles[k].state == SCV_LEAVING) Put(v, 80, 1.2f);
        }
    }
    TexasTrack mTexas;
    SafetyCarsCarMaker mSaved{};
    CarRecord *wreck = nullptr;
    uint32_t mDestroyed = 0;
    static SafetyCarsTest *sSelf;
    static bool sRefuse;
    static QKObjectHandle sNextHandle;
};
SafetyCarsTest *SafetyCarsTest::sSelf = nullptr;
bool SafetyCarsTest::sRefuse = false;
QKObjectHandle SafetyCarsTest::sNextHandle = 0x20000;

TEST_F(SafetyCarsTest, TheFourServicePairsGiveFourAccessPointsWithTheirStretches)
{
    ASSERT_EQ(gSafetyCarAccessCount, 4u);
    // Two pairs in the banked turns, one on the back straight, one in the
    // last turns.
    const int32_t nodes[4] = {46, 95, 112, 205};
    for (uint32_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        const SafetyCarAccess &a = gSafetyCarAccess[n];
        EXPECT_EQ(a.pair, int32_t(n));
        EXPECT_EQ(a.node, nodes[n]);
        EXPECT_EQ(a.length, 15) << "150 m of 94297.5-unit nodes";
        EXPECT_EQ(a.exitStart, nodes[n] - 2);
        EXPECT_EQ(a.entryStart, nodes[n] - 15);
        EXPECT_EQ(SafetyCarsAccessNode(int32_t(n)), int32_t(2 * n));
        // Clear of the pit lane (nodes 238 round to 18).
        EXPECT_GT(a.entryStart, 18);
        EXPECT_LT(a.exitStart + a.length, 238);
    }

    // Which access point serves a car: the nearest exit behind it, not one
    // whose exit (extended by 30 nodes) it stands in.
    struct Case {
        int32_t node;
        uint32_t which;
        int32_t expected;
    };
    const Case cases[] = {
        {120, 1, 0},  // 53 ends access 0's exit; 108 + 30 covers node 120 for access 1
        {140, 1, 1},  // 108 + 30 = 138 is passed
        {60, 1, 3},   // 60 is inside 38..83, served from the last one round the lap
        {10, 1, 3},   // past the lap's end: 218 to 10
        {60, 0, 1},   // entry stretches: forward to 80
        {200, 0, 0},  // forward to 190 is behind: round to 25
    };
    for (const Case &c : cases) {
        Put(wreck, c.node, 0.0f);
        EXPECT_EQ(SafetyCarsNearestAccess(wreck->handle, c.which), c.expected) << c.node << " " << c.which;
    }
}

// A stretch is 150 m of nodes, held to one node at least and to one short
// of the whole lap, however long or short the track's nodes are.
TEST_F(SafetyCarsTest, AStretchIsAtLeastOneNodeAndShortOfTheLap)
{
    TrackAINodeSet *set = const_cast<TrackAINodeSet *>(&gTrackAI->sets[0]);
    const float spacing = set->spacing;
    const int32_t lap = gTrackNodeCount;
    ASSERT_GT(lap, 2);
    const struct {
        float spacing;
        int32_t length;
    } cases[] = {
        {3.0e6f, 1},                                  // half a node: one
        {1.5e6f, 1},                                  // exactly one
        {1500000.0f / (float(lap) - 1.5f), lap - 2},  // two short of the lap
        {1500000.0f / (float(lap) - 0.5f), lap - 1},  // past all but one node
        {1000.0f, lap - 1},                           // more than the lap
    };
    for (const auto &c : cases) {
        set->spacing = c.spacing;
        SafetyCarsTrackInit();
        ASSERT_GT(gSafetyCarAccessCount, 0u) << c.spacing;
        for (uint32_t n = 0; n < gSafetyCarAccessCount; n++) {
            const SafetyCarAccess &a = gSafetyCarAccess[n];
            EXPECT_EQ(a.length, c.length) << c.spacing;
            EXPECT_EQ(a.entryStart, (a.node - c.length + lap) % lap) << c.spacing;
        }
    }
    set->spacing = spacing;
    SafetyCarsTrackInit();
    EXPECT_EQ(gSafetyCarAccess[0].length, 15);
}

TEST_F(SafetyCarsTest, WithoutServiceSpotsNoIncidentStarts)
{
    GridPositionsSectionHandler(nullptr, 0);
    EXPECT_EQ(gSafetyCarAccessCount, 0u);
    SafetyCarsStartIncident();
    EXPECT_EQ(SafetyCarsIsActive(), 0u);
    mTexas.InstallGridPositions();
    SafetyCarsStartIncident();
    EXPECT_EQ(SafetyCarsIsActive(), 1u);
    EXPECT_EQ(SafetyCarsGetIncidentCar(), wreck->handle);
    EXPECT_EQ(gSafetyCars.accessPoint, 0);
    EXPECT_EQ(SafetyCarsGetIncidentNode(), -1) << "65535 until the car is taken away";
}

TEST_F(SafetyCarsTest, TheCandidateScoreFavoursACarNearAnEdge)
{
    struct Case {
        float lateral, low, score;
    };
    const Case cases[] = {
        {0.0f, -0.95f, 6.0f},     // a = 1: v = a
        {0.2f, -0.95f, 5.0f},     // a = 0.8
        {-0.2f, -0.9f, 4.5f},     // a = 1.2: v = 0.8 - 0.1
        {-0.25f, -2.0f, 7.25f},   // v = 1.75, capped at 1.25
        {0.5f, -0.95f, 31.0f},    // b = 1.5: 20 x 1.5 + 1
        {-0.9f, -0.95f, 39.0f},   // a = 1.9
    };
    for (const Case &c : cases) EXPECT_FLOAT_EQ(SafetyCarsScore(c.lateral, c.low), c.score) << c.lateral;

    // The highest scoring eligible car is chosen; the others are not cars
    // an incident is about.
    CarRecord *cars[3];
    for (int32_t i = 0; i < 3; i++) {
        cars[i] = CarGetRecord(DriverSlotCar(i));
        cars[i]->flags |= CAR_RACE_ENTRANT;
        cars[i]->damageLevel = 2;
        Put(cars[i], 120 + i, 0.9f - 0.1f * float(i));
    }
    Put(wreck, 120, 0.0f);  // 6
    struct Pick {
        const char *what;
        void (*spoil)(CarRecord *);
    };
    const Pick spoils[] = {
        {"human", [](CarRecord *c) { c->flags |= CAR_HUMAN; }},
        {"out of fuel", [](CarRecord *c) { c->flags |= 0x10000000u; }},
        {"in the pit lane", [](CarRecord *c) { c->route = 1; }},
        {"off the track", [](CarRecord *c) { AIVarsOf(c)->carLateral = -1.0f; }},
        {"lightly damaged", [](CarRecord *c) { c->damageLevel = 1; }},
    };
    SafetyCarsStartIncident();
    EXPECT_EQ(SafetyCarsGetIncidentCar(), cars[0]->handle) << "lateral 0.9 scores 39";
    for (const Pick &p : spoils) {
        SafetyCarsReset();
        CarRecord saved = *cars[0];
        p.spoil(cars[0]);
        SafetyCarsStartIncident();
        EXPECT_EQ(SafetyCarsGetIncidentCar(), cars[1]->handle) << p.what;
        *cars[0] = saved;
    }
}

TEST_F(SafetyCarsTest, TheVehiclesGoOutWaitTowAndComeHome)
{
    gRaceOptions[0] |= 0x20000;  // marshals
    SafetyCarsStartIncident();
    ASSERT_EQ(SafetyCarsIsActive(), 1u);
    const SafetyCarAccess &a = gSafetyCarAccess[0];
    int32_t launched[3] = {-1, -1, -1};
    int32_t left[3] = {-1, -1, -1};
    int32_t onScene = -1, marshalsPlaced = -1;
    for (int32_t t = 1; t <= 2000 && SafetyCarsIsActive(); t++) {
        Tick();
        const int32_t sceneTicks = gSafetyCars.flags & SC_ON_SCENE ? int32_t(gSafetyCars.ticks) : -1;
        if (onScene < 0 && sceneTicks >= 0) onScene = t;
        for (uint32_t k = 0; k < 3; k++) {
            CarRecord *v = Vehicle(k);
            if (!v) continue;
            const uint32_t s = gSafetyCars.vehicles[k].state;
            if (launched[k] < 0) {
                launched[k] = int32_t(gSafetyCars.ticks);
                EXPECT_EQ(s, uint32_t(SCV_LEAVING));
                EXPECT_EQ(RaceProcedureState(&v->procedure), 11u);
                EXPECT_EQ(CarStubCollides(v), 0u) << "vehicles pass through other cars";
                EXPECT_EQ(v->pitBox, k == 1 ? 1 : 0);
            }
            // The fake AI: out of the exit next tick, on line 4 at the
            // scene two ticks on, arrived there a tick later.
            if (s == SCV_LEAVING) Put(v, a.exitStart + 16, 1.2f);
            else if (s == SCV_TO_SCENE) v->aiState.line = 4;
            else if (s == SCV_APPROACH) {
                Put(v, kWreckNode - 3 + int32_t(k), 0.8f);
                ServiceLegArrive(v->handle);
            } else if (s == SCV_PAST_SCENE) {
                Put(v, kWreckNode + 25, 0.8f);  // past range 4's end at +22
            } else if (s == SCV_RETURNING) {
                if (left[k] < 0) left[k] = sceneTicks;
                // Home once all have left: vehicle 1 home with the wreck
                // sends the others back at once.
                if (sceneTicks >= 800) ServiceLegArrive(v->handle);
            } else if (s == SCV_DONE) {
                EXPECT_NE(v->flags & CAR_RESET_REQUESTED, 0u);
                SafetyCarsReleaseVehicle(v->handle);  // the reset of a vehicle
            }
        }
        if (marshalsPlaced < 0 && gMarshalCount == 3) {
            marshalsPlaced = t;
            for (uint8_t id : gSafetyCars.marshals) {
                ASSERT_LT(id, 8) << "three slots taken";
                EXPECT_EQ(gMarshalSlots[id].kind, 4) << "the track is not blocked at lateral 0.5";
                EXPECT_EQ(gMarshalSlots[id].flags & 6, 6) << "on the ground and playing";
            }
        }
        if (gSafetyCars.vehicles[1].state == SCV_RETURNING && gIncidentCar != QK_NO_OBJECT) {
            EXPECT_NE(wreck->flags2 & CAR2_TOWED, 0u);
            EXPECT_EQ(SafetyCarsGetIncidentNode(), kWreckNode);
        }
    }
    EXPECT_EQ(launched[0], 1) << "at once";
    EXPECT_EQ(launched[1], 125);
    EXPECT_EQ(launched[2], 250);
    EXPECT_GT(onScene, 0);
    EXPECT_EQ(left[1], 501) << "vehicle 1 leaves once past 500 ticks on the scene";
    EXPECT_EQ(left[2], 626);
    EXPECT_EQ(left[0], 751);
    EXPECT_GT(marshalsPlaced, 0);
    EXPECT_EQ(gMarshalCount, 0u) << "once the wait is over, all gone";
    for (uint8_t id : gSafetyCars.marshals) EXPECT_EQ(id, 255);
    EXPECT_EQ(mDestroyed, 3u);
    EXPECT_EQ(SafetyCarsIsActive(), 0u) << "all went home";
    EXPECT_NE(wreck->flags & CAR_RESET_REQUESTED, 0u) << "the towed car goes back on the track";
}

TEST_F(SafetyCarsTest, AVehicleWaitsWhileTheOneBeforeIsInTheExit)
{
    SafetyCarsStartIncident();
    for (int32_t t = 1; t <= 200; t++) {
        Tick();
        if (CarRecord *v = Vehicle(0)) Put(v, gSafetyCarAccess[0].exitStart + 4, 1.2f);  // in its first 5 nodes
    }
    EXPECT_EQ(Vehicle(1), nullptr) << "held at the spot";
    Put(Vehicle(0), gSafetyCarAccess[0].exitStart + 5, 1.2f);
    gSafetyCars.vehicles[0].state = SCV_LEAVING;
    SafetyCarsUpdate();
    EXPECT_NE(Vehicle(1), nullptr);
}

TEST_F(SafetyCarsTest, WhenTheWreckIsGoneTheVehiclesTurnBack)
{
    SafetyCarsStartIncident();
    RunOut(130);
    for (uint32_t k = 0; k < 2; k++) {
        ASSERT_GE(gSafetyCars.vehicles[k].state, uint32_t(SCV_TO_SCENE));
        ASSERT_LE(gSafetyCars.vehicles[k].state, uint32_t(SCV_APPROACH));
    }
    // Still rolling, or standing: the work goes on.
    wreck->forwardSpeed = 900.0f;
    Tick();
    wreck->forwardSpeed = 0.0f;
    Tick();
    EXPECT_EQ(gIncidentCar, wreck->handle);
    // Parked where it stands on the track (the AI parks a car that has
    // stood still through its wait): still the wreck they come for.
    wreck->route = 0;
    wreck->aiState.mode = 9;
    Tick();
    EXPECT_EQ(gIncidentCar, wreck->handle);
    EXPECT_EQ(wreck->flags & CAR_RESET_REQUESTED, 0u);
    EXPECT_EQ(gSafetyCars.vehicles[0].state <= uint32_t(SCV_APPROACH), true);
    // Parked in its box: it asks for a reset, and the vehicles turn back.
    wreck->route = 1;
    Tick();
    EXPECT_NE(wreck->flags & CAR_RESET_REQUESTED, 0u);
    EXPECT_EQ(gIncidentCar, QK_NO_OBJECT);
    EXPECT_EQ(gSafetyCars.vehicles[0].state, uint32_t(SCV_RETURNING));
    EXPECT_EQ(gSafetyCars.vehicles[1].state, uint32_t(SCV_RETURNING));
    EXPECT_EQ(RaceProcedureState(&Vehicle(0)->procedure), 13u);
    // One not launched yet is sent straight back once it is.
    SafetyCarsSetVehicleState(2, SCV_APPROACH);
    EXPECT_EQ(gSafetyCars.vehicles[2].state, uint32_t(SCV_RETURNING));
}

TEST_F(SafetyCarsTest, AFullCarPoolLaunchesNoneAndTheIncidentEnds)
{
    sRefuse = true;
    SafetyCarsStartIncident();
    ASSERT_EQ(SafetyCarsIsActive(), 1u);
    int32_t t = 0;
    while (t < 1000 && SafetyCarsIsActive()) t++, Tick();
    EXPECT_EQ(SafetyCarsIsActive(), 0u);
    // Vehicles 0 and 1 count as on the scene once gone, which restarts the
    // clock: vehicle 2's turn comes 250 ticks after that, at 125 + 250.
    EXPECT_EQ(t, 375);
    EXPECT_EQ(gSafetyCars.aliveCount, 0u);
}

TEST_F(SafetyCarsTest, ApproachSpeedsBlendFromTheYellowOverThreeSeconds)
{
    SafetyCarsStartIncident();
    CarRecord *other = CarGetRecord(DriverSlotCar(0));
    gRaceFlagTimes[1] = 10000;
    struct Case {
        int32_t offset;   // nodes from the wreck
        uint32_t sinceYellow;
        uint32_t team;
        float mph;
    };
    const Case cases[] = {
        {0, 0, 21, 120.0f},   {0, 1500, 21, 90.0f}, {0, 3000, 21, 60.0f}, {0, 9000, 21, 60.0f},
        {0, 0, 1, 60.0f},     {0, 3000, 2, 30.0f},  {0, 1500, 3, 45.0f},
        {41, 3000, 21, 90.0f},   // half way through +22..+60
        {-41, 3000, 21, 90.0f},  // half way through -60..-22: 1 - 0.5
        {-60, 3000, 21, 120.0f}, // the start of -60..-22
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.sinceYellow << " " << c.team);
        Put(other, kWreckNode + c.offset, 0.0f);
        other->teamIndex = uint8_t(c.team);
        gQKCurrentTime = 10000 + c.sinceYellow;
        float mph = -1.0f;
        ASSERT_EQ(SafetyCarsApproachSpeed(other->handle, &mph), 1u);
        EXPECT_NEAR(mph, c.mph, 0.01f);
    }
    float mph = -1.0f;
    Put(other, kWreckNode + 60, 0.0f);
    EXPECT_EQ(SafetyCarsApproachSpeed(other->handle, &mph), 0u) << "outside -60..+60";
    EXPECT_EQ(SafetyCarsApproachSpeed(wreck->handle, &mph), 0u) << "not the wreck itself";
}

TEST_F(SafetyCarsTest, TheTrackIsBlockedUnlessTheWreckLeavesRoomOnItsLowSide)
{
    SafetyCarsStartIncident();
    struct Case {
        float lateral, speed;
        uint32_t blocked;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0},     // 1.45 of room against 0.5
        {0.1f, 0.0f, 0},
        {0.0f, 0.0f, 1},     // 0.95 against 1
        {-0.5f, 0.0f, 1},
        {-0.5f, 178.778f, 0}, // still moving
    };
    for (const Case &c : cases) {
        Put(wreck, kWreckNode, c.lateral);
        wreck->forwardSpeed = c.speed;
        EXPECT_EQ(SafetyCarsTrackBlocked(), c.blocked) << c.lateral;
        EXPECT_EQ((gSafetyCars.flags & SC_BLOCKED) != 0, c.blocked == 1);
    }
    // Without the car: the vehicles' laterals; those without a car count
    // nothing.
    wreck->forwardSpeed = 0.0f;
    gIncidentCar = QK_NO_OBJECT;
    EXPECT_EQ(SafetyCarsTrackBlocked(), 1u);
    Tick();
    Put(Vehicle(0), 40, 0.3f);
    EXPECT_EQ(SafetyCarsTrackBlocked(), 0u);
    Put(Vehicle(0), 40, -0.3f);
    EXPECT_EQ(SafetyCarsTrackBlocked(), 1u);
}

TEST_F(SafetyCarsTest, RangesWrapRoundTheLapAndOnlyTheVehiclesHaveAState)
{
    SafetyCarsStartIncident();
    Put(wreck, 10, 0.0f);
    const uint16_t expected[8][2] = {{206, 70}, {221, 55}, {206, 221}, {55, 70},
                                     {221, 32}, {244, 32}, {206, 244}, {32, 70}};
    for (uint32_t kind = 0; kind < 8; kind++) {
        RaceNodeRange r;
        ASSERT_EQ(SafetyCarsIncidentRange(kind, &r), 1u);
        EXPECT_EQ(r.start, expected[kind][0]) << kind;
        EXPECT_EQ(r.end, expected[kind][1]) << kind;
    }
    CarRecord *other = CarGetRecord(DriverSlotCar(0));
    other->teamIndex = 0;
    EXPECT_EQ(SafetyCarsGetVehicleState(other->handle), -1);
    other->teamIndex = 21;
    EXPECT_EQ(SafetyCarsGetVehicleState(other->handle), -1);
    Tick();
    EXPECT_EQ(SafetyCarsGetVehicleState(Vehicle(0)->handle), int32_t(SCV_LEAVING));
    SafetyCarsReset();
    RaceNodeRange r = {7, 7};
    EXPECT_EQ(SafetyCarsIncidentRange(0, &r), 0u);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, 0);
}

TEST_F(SafetyCarsTest, AnAbortRemovesOnlyTheMarshalsStillStanding)
{
    gRaceOptions[0] |= 0x20000;
    SafetyCarsStartIncident();
    Tick();
    CarRecord *v = Vehicle(0);
    gSafetyCars.vehicles[0].state = SCV_APPROACH;
    ServiceLegArrive(v->handle);
    SafetyCarsVehicleUpdate(&v->procedure);
    ASSERT_EQ(gMarshalCount, 3u);
    // A human car within 0.3 of a lap of every marshal keeps them standing.
    CarRecord *human = CarGetRecord(0x10000u);
    human->flags |= CAR_HUMAN;
    human->lapFraction = gMarshalSlots[gSafetyCars.marshals[1]].trackFraction;
    gSafetyCars.flags |= SC_MARSHALS;
    SafetyCarsUpdate();
    EXPECT_EQ(gMarshalCount, 3u) << "a human car is near";
    human->flags &= ~CAR_HUMAN;
    SafetyCarsUpdate();
    EXPECT_EQ(gMarshalCount, 0u);
    for (uint8_t id : gSafetyCars.marshals) EXPECT_EQ(id, 255);
    // A marshal placed since must survive the abort: ids already taken away
    // are not removed again.
    QKMatrix m = {};
    m.m[3][3] = 1.0f;
    ASSERT_EQ(MarshalsAdd(0, 0, &m, 0.5f), 0);
    SafetyCarsAbort();
    EXPECT_EQ(gMarshalCount, 1u) << "none removed twice";
    MarshalsRemove(0);
    EXPECT_EQ(SafetyCarsIsActive(), 0u);
}

TEST_F(SafetyCarsTest, EachVehicleFollowsTheOneItsLegWants)
{
    SafetyCarsStartIncident();
    RunOut(260);
    ASSERT_NE(Vehicle(2), nullptr);
    const QKObjectHandle v0 = Vehicle(0)->handle, v1 = Vehicle(1)->handle;
    struct Case {
        uint32_t vehicle;
        uint8_t mode;
        QKObjectHandle follows;
    };
    const Case cases[] = {
        {0, 13, v1}, {0, 12, QK_NO_OBJECT}, {0, 9, QK_NO_OBJECT}, {1, 11, v0}, {1, 12, v0},
        {1, 13, QK_NO_OBJECT}, {2, 13, v0}, {2, 14, v0}, {2, 12, v1}, {2, 9, v1},
    };
    for (const Case &c : cases) {
        CarRecord *v = Vehicle(c.vehicle);
        const uint8_t mode = v->aiState.mode;
        v->aiState.mode = c.mode;
        EXPECT_EQ(SafetyCarsVehicleTarget(v->handle), c.follows) << c.vehicle << " in mode " << int(c.mode);
        v->aiState.mode = mode;
    }
    EXPECT_EQ(SafetyCarsVehicleTarget(DriverSlotCar(0)), QK_NO_OBJECT) << "a racing car follows none";
}

// Vehicle 0 parked at the scene lets the tow, which followed it there, drive
// on past it to its own spot; the tow parked, the third vehicle follows
// vehicle 0. A vehicle whose followed car goes stops waiting behind it.
TEST_F(SafetyCarsTest, ArrivalsAndDeparturesLetTheFollowersDriveOn)
{
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "vehicle 0 taken away" : "vehicle 0 parks");
        if (gone) {
            TearDown();
            SetUp();
        }
        SafetyCarsStartIncident();
        RunOut(260);
        ASSERT_NE(Vehicle(2), nullptr);
        const QKObjectHandle v0 = Vehicle(0)->handle, v1 = Vehicle(1)->handle;
        CarRecord *tow = Vehicle(1), *third = Vehicle(2);
        ASSERT_EQ(tow->aiState.mode, 12);
        const BehaviourNode *f1 = tow->aiState.slots[AIB_SLOT_FOLLOW];
        const BehaviourNode *f2 = third->aiState.slots[AIB_SLOT_FOLLOW];
        ASSERT_TRUE(f1 && f1->type == BT_FOLLOW_CAR && f1->params[0] == v0);
        ASSERT_TRUE(f2 && f2->type == BT_FOLLOW_CAR && f2->params[0] == v1);
        EXPECT_EQ(f1->flags & 0x4, 0x4) << "the tow waits behind vehicle 0 on the way";
        if (gone) {
            SafetyCarsReleaseVehicle(v0);
        } else {
            SafetyCarsSetVehicleState(0, SCV_PARKED);
        }
        EXPECT_EQ(f1->flags & 0x4, 0) << "the tow drives on";
        EXPECT_EQ(f1->params[0], v0);
        EXPECT_EQ(f2->flags & 0x4, 0x4) << "the third vehicle still follows the tow";
        if (gone) continue;
        SafetyCarsSetVehicleState(1, SCV_PARKED);
        EXPECT_EQ(f2->params[0], v0) << "then it follows vehicle 0";
        EXPECT_EQ(f2->flags & 0x4, 0x4);
    }
}

// A vehicle parks at the scene along a curve that holds it where it ends;
// sent home, vehicles 0 and 1 (the tow with the wreck) are let go of it,
// and drive their leg back.
TEST_F(SafetyCarsTest, AVehicleHeldWhereItParkedIsLetGoWhenItTurnsHome)
{
    SafetyCarsStartIncident();
    RunOut(260);
    for (uint32_t k = 0; k < 2; k++) {
        SCOPED_TRACE(testing::Message() << "vehicle " << k);
        CarRecord *v = Vehicle(k);
        ASSERT_NE(v, nullptr);
        SafetyCarsSetVehicleState(k, SCV_PARKED);
        v->carriedFlags = CAR_CARRIED | CAR_CARRIED_STAYS | CAR_CARRIED_FIRST;
        v->carriedBlend = 1.0f;
        SafetyCarsSetVehicleState(k, SCV_RETURNING);
        EXPECT_EQ(gSafetyCars.vehicles[k].state, SCV_RETURNING);
        EXPECT_EQ(RaceProcedureState(&v->procedure), 13u);
        EXPECT_EQ(v->carriedFlags & (CAR_CARRIED | CAR_CARRIED_STAYS), 0u) << "still held at the scene";
    }
    EXPECT_NE(wreck->flags2 & CAR2_TOWED, 0u) << "the tow took the wreck";
}

TEST_F(SafetyCarsTest, ACarNearTheIncidentIsOneOnTheWrecksFreeSide)
{
    SafetyCarsStartIncident();
    CarRecord *other = CarGetRecord(DriverSlotCar(0));
    struct Case {
        float wreckLateral;   // 0.5 leaves the low side free, -0.5 blocks
        int32_t offset;
        float lateral;
        uint32_t near;
    };
    const Case cases[] = {
        {0.5f, -10, 0.3f, 1},  {0.5f, -10, 0.45f, 0}, {0.5f, 59, 0.0f, 1}, {0.5f, 60, 0.0f, 0},
        {0.5f, -61, 0.0f, 0},  {-0.5f, 5, -0.3f, 1},  {-0.5f, 5, -0.45f, 0}, {-0.5f, 5, -0.7f, 0},
    };
    for (const Case &c : cases) {
        Put(wreck, kWreckNode, c.wreckLateral);
        Put(other, kWreckNode + c.offset, c.lateral);
        EXPECT_EQ(SafetyCarsCarNearIncident(other->handle), c.near)
            << c.wreckLateral << " " << c.offset << " " << c.lateral;
    }
    // The wreck itself, once its node is kept: on the pit route within 10
    // nodes of -45..+45.
    gSafetyCars.incidentNode = kWreckNode;
    const struct {
        int32_t route, offset;
        uint32_t near;
    } self[] = {{1, 54, 1}, {1, 55, 0}, {1, -55, 1}, {1, -56, 0}, {0, 0, 0}};
    for (const auto &c : self) {
        Put(wreck, kWreckNode + c.offset, 0.5f);
        wreck->route = c.route;
        EXPECT_EQ(SafetyCarsCarNearIncident(wreck->handle), c.near) << c.route << " " << c.offset;
    }
    SafetyCarsReset();
    EXPECT_EQ(SafetyCarsCarNearIncident(other->handle), 0u) << "no incident";
}

// ---- the record and the summary

TEST_F(SafetyCarsTest, TheRecordRoundTripsAndABadOneIsRefusedByField)
{
    SafetyCarsStartIncident();
    RunOut(130);
    gSafetyCars.incidentNode = 120;
    uint8_t rec[48];
    ASSERT_EQ(SafetyCarsSave(rec), 48u);
    EXPECT_EQ(rec[0] & 0x1, 0x1);
    EXPECT_EQ(rec[2] | rec[3] << 8, 130);
    EXPECT_EQ(rec[4], 2) << "two vehicles live";
    EXPECT_EQ(rec[6] | rec[7] << 8, 120);
    uint32_t w;
    std::memcpy(&w, rec + 16, 4);
    EXPECT_EQ(w, uint32_t(wreck->handle));
    std::memcpy(&w, rec + 20, 4);
    EXPECT_EQ(w, gSafetyCars.vehicles[0].state);
    std::memcpy(&w, rec + 36, 4);
    EXPECT_EQ(w, uint32_t(SCV_LAUNCHED));
    EXPECT_EQ(rec[44], 255);
    const SafetyCarState before = gSafetyCars;
    SafetyCarsReset();
    ASSERT_EQ(SafetyCarsLoad(rec), 48u);
    uint8_t again[48];
    SafetyCarsSave(again);
    // The cars' handles go through the snapshot's remapping, which knows
    // no stand-in car: compare the rest.
    uint8_t a[48], b[48];
    std::memcpy(a, rec, 48);
    std::memcpy(b, again, 48);
    for (uint32_t at : {16u, 24u, 32u, 40u}) std::memset(a + at, 0, 4), std::memset(b + at, 0, 4);
    EXPECT_EQ(std::memcmp(a, b, 48), 0);
    EXPECT_EQ(gSafetyCars.ticks, before.ticks);
    EXPECT_EQ(gSafetyCars.vehicles[1].state, before.vehicles[1].state);

    struct Bad {
        uint32_t at;
        uint8_t value;
        const char *field;
    };
    const Bad bad[] = {
        {1, 4, "arrivedCount"}, {4, 4, "aliveCount"},     {6, 0x00, "incidentNode"},  // 256 with byte 7 set
        {12, 4, "accessPoint"}, {20, 9, "vehicle state"}, {36, 200, "vehicle state"},
        {44, 16, "marshal id"}, {5, 1, "reserved byte"},  {47, 1, "reserved byte"},
        {17, 0x02, "incidentCar"},  // object 0x203 of 512
        {25, 0x02, "vehicle car"},
    };
    for (const Bad &b : bad) {
        uint8_t copy[48];
        std::memcpy(copy, rec, 48);
        copy[b.at] = b.value;
        if (b.at == 6) copy[7] = 1;
        char why[96] = "";
        EXPECT_FALSE(SafetyCarsRecordCheck(copy, why, sizeof why)) << b.field;
        EXPECT_NE(std::strstr(why, b.field), nullptr) << why;
        EXPECT_EQ(SafetyCarsLoad(copy), 0u);
        EXPECT_EQ(gSafetyCars.ticks, 130u) << "a refused record leaves the state";
    }
}

TEST_F(SafetyCarsTest, TheSummaryRelaunchesTheVehiclesOnTheirLegs)
{
    SafetyCarsStartIncident();
    RunOut(130);
    gSafetyCars.vehicles[0].state = SCV_PARKED;
    gSafetyCars.vehicles[1].state = SCV_TO_SCENE;
    uint8_t sum[5];
    SafetyCarsSummarise(sum);
    EXPECT_EQ(sum[0] & 0x1, 0x1);
    EXPECT_EQ(sum[1], SCV_PARKED);
    EXPECT_EQ(sum[2], SCV_TO_SCENE);
    EXPECT_EQ(sum[3], SCV_LAUNCHED);
    EXPECT_EQ(sum[4], kWreckSlot);
    const uint32_t destroyed = mDestroyed;
    ASSERT_TRUE(SafetyCarsRestore(sum));
    EXPECT_EQ(mDestroyed, destroyed + 2) << "the old vehicles go";
    EXPECT_EQ(SafetyCarsGetIncidentCar(), wreck->handle);
    EXPECT_EQ(gSafetyCars.vehicles[0].state, uint32_t(SCV_PARKED));
    EXPECT_EQ(RaceProcedureState(&Vehicle(0)->procedure), 9u);
    EXPECT_EQ(gSafetyCars.vehicles[1].state, uint32_t(SCV_TO_SCENE));
    EXPECT_EQ(RaceProcedureState(&Vehicle(1)->procedure), 12u);
    EXPECT_EQ(Vehicle(2), nullptr) << "still to be launched";
    EXPECT_EQ(gSafetyCars.aliveCount, 2u);
    uint8_t again[5];
    SafetyCarsSummarise(again);
    EXPECT_EQ(std::memcmp(sum, again, 5), 0);

    const uint8_t bad[][5] = {{0x1, 9, 0, 0, 3}, {0x1, 0, 0, 0xff, 3}, {0x1, 0, 0, 0, 40}, {0x41, 0, 0, 0, 3}};
    const char *fields[] = {"vehicle state", "vehicle state", "driver slot", "flags"};
    for (uint32_t i = 0; i < 4; i++) {
        char why[96] = "";
        EXPECT_FALSE(SafetyCarsSummaryCheck(bad[i], why, sizeof why));
        EXPECT_NE(std::strstr(why, fields[i]), nullptr) << why;
        EXPECT_FALSE(SafetyCarsRestore(bad[i]));
    }
    EXPECT_EQ(gSafetyCars.aliveCount, 2u) << "a refused summary changes nothing";
}

}  // namespace
