// Placing demo cars on "Tracks\Texas": the start spot of each session kind,
// Reset Car (nothing above 13 mph; below it back on the crawl line at a free
// node, the pit box for a damaged, dry or finished car), line placement past
// taken nodes and its end on a full field, the reset that waits for a human
// car near it, the rolling-start grid, the tow pose and the carried path.
#include "game/cars/CarDrivetrain.h"
#include "game/ai/AILines.h"
#include "game/cars/CarModelStubs.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "tests/game/CarTexasWorld.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kReset = 0x8000000u;

class CarPlaceTest : public CarTexasWorld {
protected:
    // A matrix on the lap at node n and lateral t, facing along the lap,
    // its wheels on the road.
    QKMatrix OnLap(int32_t n, double t)
    {
        // A little way into the node, so the node search finds it.
        const double spacing = DemoOvalGet().nodeSpacing;
        return LapMatrix((double(n) + 0.3) * spacing, t);
    }
    // A node on the back straight, far from the pit lane.
    static int32_t BackStraight() { return DemoOvalGet().nodeCount / 2; }
    static void ExpectOnCrawlLine(const CarRecord *car, int32_t n)
    {
        const DemoOvalVec p = DemoOvalGet().LinePoint(8, n);
        const QKVector &at = car->body->current->position;
        EXPECT_NEAR(at.x, p.x, 2.0) << "on the crawl line at node " << n;
        EXPECT_NEAR(at.z, p.z, 2.0) << "on the crawl line at node " << n;
        EXPECT_GT(at.y, p.y + 3000.0) << "dropped from above the road";
    }
};

TEST_F(CarPlaceTest, EachSessionKindPutsTheCarAtItsSpot)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 5);
    ASSERT_NE(car, nullptr);
    const DemoOval &o = DemoOvalGet();
    // Grid slot 5: the third row, on the right, 110 m per row and 30 m
    // between the two of a row, behind the start line.
    const DemoOvalVec grid = DemoOval::At(o.Sample(o.gates[0].distance - 80000.0 - 2 * 110000.0 - 30000.0), 0.45);
    QKMatrix spot = *GridPositionFind(GRID_START, 5);
    EXPECT_NEAR(spot.m[3][0], grid.x, 1.0);
    EXPECT_NEAR(spot.m[3][2], grid.z, 1.0);
    CarRaiseToRideHeight(car, &spot);
    EXPECT_FLOAT_EQ(car->body->current->position.x, spot.m[3][0]);
    EXPECT_FLOAT_EQ(car->body->current->position.y, spot.m[3][1]);
    EXPECT_FLOAT_EQ(car->body->current->position.z, spot.m[3][2]);
    EXPECT_GT(car->body->current->position.y, grid.y + 1000.0) << "raised to its ride height";
    EXPECT_EQ(car->route, 0);
    EXPECT_NE(car->trackNode, -1) << "its track position found";
    EXPECT_EQ(RaceProcedureState(&car->procedure), RP_STATE_RACING);
    EXPECT_EQ(car->body->velocity.x, 0.0f);

    struct Case {
        int32_t session;
        uint32_t team;
        int32_t kind, number;   // the spot expected
    };
    const Case cases[] = {
        {SESSION_RACE, 7, GRID_START, 5},     {SESSION_PRACTICE, 7, GRID_PIT_BOX, 5},
        {SESSION_QUALIFY, 7, GRID_PIT_BOX, 5}, {SESSION_RACE, 0, GRID_PIT_BOX, -1},
        {SESSION_RACE, 2, GRID_PIT_SIDE, 5},  {SESSION_RACE, 3, GRID_PIT_SIDE, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "session " << c.session << ", team " << c.team);
        car->teamIndex = uint8_t(c.team);
        car->pitBox = int8_t(c.team == 0 ? -1 : 5);  // the service car's box is numbered -1
        CarPlaceForSessionType(car->handle, uint32_t(c.session));
        QKMatrix m = *GridPositionFind(c.kind, c.number);
        CarRaiseToRideHeight(car, &m);
        EXPECT_FLOAT_EQ(car->body->current->position.x, m.m[3][0]);
        EXPECT_FLOAT_EQ(car->body->current->position.y, m.m[3][1]);
        EXPECT_FLOAT_EQ(car->body->current->position.z, m.m[3][2]);
        if (c.kind == GRID_PIT_BOX) {
            EXPECT_NE(car->procedure.flags & RP_PLACED_IN_BOX, 0u);
        }
        if (c.kind == GRID_PIT_SIDE) {
            EXPECT_NE(car->aiState.flags & 0x400u, 0u);
        }
    }
    car->teamIndex = 7;
    car->pitBox = 5;

    // A spot the track lacks (it has 8 service spots) leaves the car.
    const QKVector before = car->body->current->position;
    car->pitBox = 30;
    CarPlaceForSession(car, CAR_PLACE_SERVICE);
    EXPECT_EQ(car->body->current->position.x, before.x);
    EXPECT_EQ(car->body->current->position.z, before.z);
    // The matrix given.
    const QKMatrix at = OnLap(BackStraight(), 0.0);
    CarPlaceForSession(car, CAR_PLACE_MATRIX, &at);
    EXPECT_NEAR(car->body->current->position.x, at.m[3][0], 1e-3);

    // A car lost off the track and put back where it was lost is found
    // there at once, without waiting to move 1 m.
    car->trackSearchResult = 2;
    car->trackNode = -1;
    for (uint32_t k = 0; k < 3; k++) car->lostPosition[k] = at.m[3][k];
    CarPlaceAt(car, &at, 1);
    EXPECT_EQ(car->trackSearchResult, 0u);
    EXPECT_EQ(car->trackNode, BackStraight());
}

// An incident vehicle is made with the grid position count for its spot,
// which no service spot carries: it is left where it is, quietly, until its
// launch names its spot. A service spot the track lacks is named in the log.
TEST_F(CarPlaceTest, AnIncidentVehicleWaitsForItsSpotAndASpotTheTrackLacksIsNamed)
{
    gCurrentSession = SESSION_RACE;
    testing::internal::CaptureStderr();
    QKGameObject *o = Create(3, 2, CONTROLLER_AI);
    const std::string made = testing::internal::GetCapturedStderr();
    ASSERT_NE(o, nullptr);
    CarRecord *car = CarGetRecord(o->handle);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->pitBox, int8_t(gGridPositionCount));
    EXPECT_EQ(made.find("has no spot"), std::string::npos) << made;

    // The service spots the track has, and one it lacks: the demo section
    // with service spot 3 numbered 9 instead.
    const uint8_t *demo = gGridPositions;
    ASSERT_NE(demo, nullptr);
    int32_t count;
    std::memcpy(&count, demo, 4);
    std::vector<uint8_t> lacking(demo, demo + GRID_KINDS_AT + 4 * count);
    for (int32_t i = 0; i < count; i++) {
        int16_t pair[2];
        std::memcpy(pair, &lacking[GRID_KINDS_AT + 4 * i], 4);
        if (pair[0] == GRID_PIT_SIDE && pair[1] == 3) pair[1] = 9;
        std::memcpy(&lacking[GRID_KINDS_AT + 4 * i], pair, 4);
    }
    struct Case {
        bool lacking;
        int8_t spot;
        bool placed, named;
    };
    const Case cases[] = {
        {false, 3, true, false},   // a launch names its spot
        {false, 7, true, false},   // the last service spot
        {true, 3, false, true},    // the track lacks it
        {true, 22, false, false},  // not given one yet
        {true, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "spot " << int(c.spot) << (c.lacking ? ", lacking 3" : ""));
        GridPositionsSectionHandler(c.lacking ? lacking.data() : const_cast<uint8_t *>(demo), uint32_t(lacking.size()));
        QKMatrix away = OnLap(BackStraight(), 0.0);
        CarPlaceAt(car, &away, 0);
        const QKVector before = car->body->current->position;
        car->pitBox = c.spot;
        testing::internal::CaptureStderr();
        CarPlaceForSession(car, CAR_PLACE_SERVICE);
        const std::string said = testing::internal::GetCapturedStderr();
        const QKVector &at = car->body->current->position;
        if (c.placed) {
            QKMatrix m = *GridPositionFind(GRID_PIT_SIDE, c.spot);
            CarRaiseToRideHeight(car, &m);
            EXPECT_FLOAT_EQ(at.x, m.m[3][0]);
            EXPECT_FLOAT_EQ(at.z, m.m[3][2]);
        } else {
            EXPECT_EQ(at.x, before.x);
            EXPECT_EQ(at.z, before.z);
        }
        const std::string line = "CarPlaceForSession: car 3 has no spot of kind 2";
        EXPECT_EQ(said.find(line) != std::string::npos, c.named) << said;
    }
    GridPositionsSectionHandler(const_cast<uint8_t *>(demo), uint32_t(lacking.size()));
}

TEST_F(CarPlaceTest, ResetCarWorksBelowThirteenMphAndPutsTheCarOnTheCrawlLine)
{
    CarRecord *car = Grid(0, CONTROLLER_LOCAL_PLAYER, 0);
    ASSERT_NE(car, nullptr);
    const int32_t n = BackStraight();
    const QKMatrix m = OnLap(n, -0.5);
    CarPlaceAt(car, &m, 1);
    ASSERT_EQ(car->trackNode, n);
    const float *z = car->body->current->matrix.m[2];
    struct Case {
        float mph;
        bool resets;
    };
    for (const Case c : {Case{20.0f, false}, Case{13.1f, false}, Case{12.9f, true}, Case{0.0f, true}}) {
        SCOPED_TRACE(c.mph);
        CarPlaceAt(car, &m, 1);
        const QKVector v = {z[0] * c.mph * kMph, 0.0f, z[2] * c.mph * kMph, 0.0f};
        CarSetVelocity(car, &v);
        EXPECT_TRUE(CarResetTriggers(car, kReset));
        if (!c.resets) {
            EXPECT_FLOAT_EQ(car->body->current->position.x, m.m[3][0]) << "left alone";
            continue;
        }
        ExpectOnCrawlLine(car, n);
        EXPECT_EQ(car->trackNode, n);
        EXPECT_EQ(car->body->velocity.x, 0.0f) << "placed standing";
        EXPECT_EQ(car->body->velocity.z, 0.0f) << "placed standing";
        EXPECT_EQ(car->markTime, gQKCurrentTime);
        EXPECT_NE(car->flags & CAR_VISIBLE, 0u);
    }
    // Held on the grid, the button does nothing.
    gCarsHeld = 1;
    CarPlaceAt(car, &m, 1);
    CarResetTriggers(car, kReset);
    EXPECT_FLOAT_EQ(car->body->current->position.x, m.m[3][0]);
    gCarsHeld = 0;

    // A damaged, dry or finished car goes to its pit box.
    auto pitBox = [&] {
        QKMatrix box = *GridPositionFind(GRID_PIT_BOX, car->pitBox);
        CarRaiseToRideHeight(car, &box);
        return box;
    };
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        CarPlaceAt(car, &m, 1);
        if (k == 0) car->damageLevel = 2;
        if (k == 1) car->fuel = 0;
        if (k == 2) car->flags |= CAR_RACE_ENDED;
        CarResetTriggers(car, kReset);
        const QKMatrix box = pitBox();
        EXPECT_FLOAT_EQ(car->body->current->position.x, box.m[3][0]);
        EXPECT_FLOAT_EQ(car->body->current->position.z, box.m[3][2]);
        car->damageLevel = 0, car->fuel = 1000000, car->flags &= ~CAR_RACE_ENDED;
    }

    // A damaged player's car that the AI has been taking to the pits is put
    // into the pit lane instead, rolling at the pit line's speed (55 mph).
    gCurrentSession = SESSION_RACE;
    CarPlaceAt(car, &m, 1);
    car->damageLevel = 2;
    car->aiState.flags |= 0x200u;
    car->procedure.flags |= RP_ACTIVE;   // a race's procedure
    CarResetTriggers(car, kReset);
    EXPECT_EQ(car->route, 1) << "on the pit lane's nodes";
    EXPECT_NEAR(car->speed, 55.0f * kMph, 1.0f);
    EXPECT_EQ(RaceProcedureState(&car->procedure), RP_STATE_BOX_APPROACH);
    EXPECT_NE(car->procedure.flags & RP_RESET_INTO_LANE, 0u);
    const DemoOvalVec p = DemoOvalGet().LinePoint(7, car->trackNode);
    EXPECT_NEAR(car->body->current->position.x, p.x, 2.0);
    EXPECT_NEAR(car->body->current->position.z, p.z, 2.0);
    gCurrentSession = SESSION_INIT;
    car->damageLevel = 0;
}

// A computer car reset in the pit lane goes back to its box. On its way
// in it is served there as it would have been; on its way out, served
// already, it only leaves again: no second service, no time in the box, its
// tank as it was.
TEST_F(CarPlaceTest, ResetInThePitLaneServesACarOnItsWayInButNotOnItsWayOut)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 3);
    ASSERT_NE(car, nullptr);
    gCurrentSession = SESSION_RACE;
    const DemoOval &o = DemoOvalGet();
    // On the lane's pit line beside the boxes, facing along the lane.
    const int32_t n = 250;
    const QKMatrix m = FacingMatrix(o.PitNode(n), o.LinePoint(7, n));
    QKMatrix box = *GridPositionFind(GRID_PIT_BOX, 3);
    CarRaiseToRideHeight(car, &box);
    struct Case {
        const char *name;
        uint32_t state;
        bool served;  // a service is timed in the box
    };
    const Case cases[] = {
        {"arriving at its box", RP_STATE_BOX_APPROACH, true},
        {"leaving its box", RP_STATE_LEAVE_BOX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CarPlaceAt(car, &m, 1);
        ASSERT_EQ(car->route, 1) << "on the lane's nodes";
        car->fuel = car->fuelCapacity / 4;
        const int32_t fuel = car->fuel;
        car->procedure.flags |= RP_ACTIVE;
        car->procedure.requestKind = PIT_REQUEST_FUEL_STOP;
        car->procedure.flags |= RP_FORCE;
        RaceProcedureSetState(&car->procedure, c.state);
        ASSERT_EQ(RaceProcedureState(&car->procedure), c.state);
        CarReset(car);
        EXPECT_FLOAT_EQ(car->body->current->position.x, box.m[3][0]) << "in its box";
        EXPECT_FLOAT_EQ(car->body->current->position.z, box.m[3][2]) << "in its box";
        EXPECT_EQ(RaceProcedureState(&car->procedure), uint32_t(RP_STATE_PARKED));
        if (c.served) {
            EXPECT_GT(car->procedure.serviceTime, 0.0f) << "a stop of some seconds";
            EXPECT_NE(car->procedure.requestKind, PIT_REQUEST_NONE);
        } else {
            EXPECT_LE(car->procedure.serviceTime, 0.0f) << "no time in the box";
            EXPECT_EQ(car->procedure.requestKind, PIT_REQUEST_NONE) << "nothing to serve";
        }
        EXPECT_EQ(car->fuel, fuel);
    }
    gCurrentSession = SESSION_INIT;
}

TEST_F(CarPlaceTest, LinePlacementSkipsTakenNodesTwoAtATimeAndEndsOnAFullField)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(Grid(1, CONTROLLER_AI, 1), nullptr);
    ASSERT_NE(Grid(2, CONTROLLER_AI, 2), nullptr);
    const int32_t n = BackStraight();
    const QKMatrix m = OnLap(n, 0.0);
    struct Case {
        const char *name;
        int32_t other1, set1, other2, set2;
        float gap;        // across the road to car 1
        int32_t step;
        int32_t expect;   // nodes past n
    };
    const Case cases[] = {
        {"free", -1, 0, -1, 0, 0.0f, 2, 0},
        {"one node behind is taken", n - 1, 0, -1, 0, 0.0f, 2, 2},
        {"two cars in a row", n + 1, 0, n + 3, 0, 0.0f, 2, 6},
        {"two nodes ahead is free", n + 2, 0, -1, 0, 100000.0f, 2, 0},
        {"the pit lane beside, 4 m across", n, 1, -1, 0, 39999.0f, 2, 2},
        {"the pit lane beside, further", n, 1, -1, 0, 40000.0f, 2, 0},
        {"a step of 0 tries once", n, 0, -1, 0, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gAIVars[1].position = {c.other1, c.set1, 0.0f, 0};
        gAIVars[2].position = {c.other2, c.set2, 0.0f, 0};
        gAIVars[0].separation[1] = c.gap;
        CarPlaceAt(car, &m, 1);
        ASSERT_EQ(car->trackNode, n);
        CarPlaceOnLine(car, CAR_LINE_TRACK, c.step, false);
        ExpectOnCrawlLine(car, n + c.expect);
    }
    // Every other node taken all round the lap: the placement gives up on
    // its first node instead of going round for ever.
    gAIVars[1].position = {-1, 0, 0.0f, 0};
    gAIVars[2].position = {-1, 0, 0.0f, 0};
    CarPlaceAt(car, &m, 1);
    gAIVars[1].position = {n, 0, 0.0f, 0};
    CarPlaceOnLine(car, CAR_LINE_TRACK, DemoOvalGet().nodeCount, false);
    ExpectOnCrawlLine(car, n);
}

TEST_F(CarPlaceTest, ARequestedResetWaitsNearAHumanCarForAtMostFiveSeconds)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    CarRecord *human = Grid(1, CONTROLLER_LOCAL_PLAYER, 1);
    ASSERT_TRUE(car && human);
    const int32_t n = BackStraight();
    const QKMatrix m = OnLap(n, 0.0);
    struct Case {
        float humanFraction;
        uint32_t resetAtOnce;
        uint32_t waits;   // ticks before the reset goes ahead
    };
    // 250 ticks of 20 ms: 5000 ms.
    const Case cases[] = {{0.1f, 0, 250}, {-1.0f, 0, 0}, {0.1f, CAR3_RESET_AT_ONCE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.humanFraction << " " << c.resetAtOnce);
        CarPlaceAt(car, &m, 1);
        car->lapFraction = 0.2f;
        human->lapFraction = c.humanFraction < 0.0f ? 0.5f : c.humanFraction;
        car->flags |= CAR_RESET_REQUESTED;
        car->flags3 |= c.resetAtOnce;
        uint32_t ticks = 0;
        while ((car->flags & CAR_RESET_REQUESTED) && ticks < 400) {
            CarResetTriggers(car, 0);
            if (car->flags & CAR_RESET_REQUESTED) ticks++;
        }
        EXPECT_EQ(ticks, c.waits);
        ExpectOnCrawlLine(car, n);
    }
    // An incident vehicle releases its vehicle instead, and the tick ends.
    static int32_t released;
    released = -1;
    const SafetyCarsCarMaker maker = gSafetyCarsCarMaker;
    gSafetyCarsCarMaker.destroy = [](int32_t slot) { released = slot; };
    car->teamIndex = 2;
    car->flags |= CAR_RESET_REQUESTED;
    car->flags3 |= CAR3_RESET_AT_ONCE;
    EXPECT_FALSE(CarResetTriggers(car, 0));
    gSafetyCarsCarMaker = maker;
    EXPECT_EQ(released, car->index) << "its car and driver slot go";
}

TEST_F(CarPlaceTest, TheRollingStartLinesTheFieldUpBehindTheStart)
{
    const float length = gTrackLength;
    struct Case {
        int32_t gridSlot;
        uint32_t masterclass, shortBase;
        float distance;   // behind the start fraction, length units
    };
    // Rows 5 car lengths apart two abreast, 8 three abreast; the second of
    // a pair half a length back; the front row 100 m (60 m) behind.
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    const float spacing = car->halfExtent[2] * 2.0f;
    const Case cases[] = {
        {0, 0, 0, 1000000.0f},
        {1, 0, 0, 1000000.0f + spacing * 0.5f},
        {5, 0, 0, 1000000.0f + 2 * 5.0f * spacing + spacing * 0.5f},
        {5, 0, 1, 600000.0f + 2 * 5.0f * spacing + spacing * 0.5f},
        {5, 1, 0, 1000000.0f + 1 * 8.0f * spacing + 2 * spacing * 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gridSlot);
        gMasterclassActive = c.masterclass;
        gRaceOptions[0] = c.shortBase ? 0x10000000u : 0u;
        gRaceGridLapOffset = 3;
        gRaceGridFraction = 0.5f;
        car->gridSlot = int8_t(c.gridSlot);
        car->flags2 |= CAR2_ROLLING_PLACEMENT;
        car->procedure.formationLaps = 4;
        CarRollingPlacement(car);
        EXPECT_EQ(car->flags2 & CAR2_ROLLING_PLACEMENT, 0u);
        EXPECT_NEAR(car->lapFraction, 0.5f - c.distance / length, 0.0002f);
        EXPECT_EQ(LapTimesGetLap(car->lapTimes), 3);
        EXPECT_EQ(car->procedure.formationLaps, 4) << "no wrap";
        EXPECT_NEAR(car->speed, 100.0f * kMph, 1.0f) << "rolling at 100 mph";
    }
    gMasterclassActive = 0;
    gRaceOptions[0] = 0;
    // From a start just past the line the grid reaches back over it: the
    // fraction wraps to the end of the lap, a lap and a formation lap less.
    gRaceGridFraction = 0.01f;
    car->gridSlot = 0;
    car->procedure.formationLaps = 4;
    CarRollingPlacement(car);
    EXPECT_NEAR(car->lapFraction, 1.01f - 1000000.0f / length, 0.002f);
    EXPECT_EQ(LapTimesGetLap(car->lapTimes), 2);
    EXPECT_EQ(car->procedure.formationLaps, 3);
}

TEST_F(CarPlaceTest, ATowedCarHangsAMetreBelowTheRideFrameSwingingTenDegrees)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    CarRecord *vehicle = Grid(1, CONTROLLER_AI, 1);
    ASSERT_TRUE(car && vehicle);
    gIncidentSlot = 1;
    FrameNode *ride = QKFrameCreate(nullptr);
    QKMatrixIdentity(&ride->local);
    ride->local.m[3][0] = 1000.0f, ride->local.m[3][1] = 50000.0f, ride->local.m[3][2] = 2000.0f;
    QKFrameInvalidate(ride);
    SafetyCarsSetContext(ride);
    vehicle->speed = 30.0f * kMph;   // past 20 mph: the full swing
    struct Case {
        uint32_t time;
        float upY;       // the swung up axis before the 10 degree nose-up
    };
    // The swing's period is 4000 ms: none at 0 and 2000, its full 10
    // degrees at 1000.
    for (const Case c : {Case{4000, 1.0f}, Case{5000, 0.98480775f}, Case{6000, 1.0f}}) {
        SCOPED_TRACE(c.time);
        gQKCurrentTime = c.time;
        CarTowPose(car);
        QKMatrix m;
        std::memcpy(&m, car->carriedPath, sizeof m);
        EXPECT_NEAR(m.m[3][1], 50000.0f - 10000.0f * c.upY, 3.0f) << "a metre below along the swung up axis";
        // The nose rises by 10 degrees: level, forward climbs at sin 10.
        if (c.upY == 1.0f) {
            EXPECT_NEAR(m.m[2][1], 0.17364818f, 1e-5f);
        }
        for (uint32_t r = 0; r < 3; r++)
            EXPECT_NEAR(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2], 1.0f, 1e-5f);
        EXPECT_EQ(car->carriedFlags & 5u, 5u);
    }
    // Pointing straight up the ride frame has no level heading: the pose
    // stays as it was.
    QKVector before[4];
    std::memcpy(before, car->carriedPath, sizeof before);
    ride->local.m[2][0] = 0.0f, ride->local.m[2][1] = 1.0f, ride->local.m[2][2] = 0.0f;
    QKFrameInvalidate(ride);
    CarTowPose(car);
    EXPECT_EQ(std::memcmp(before, car->carriedPath, sizeof before), 0);
    SafetyCarsSetContext(nullptr);
    gIncidentSlot = -1;
    QKFrameDestroy(ride);
}

TEST_F(CarPlaceTest, ACarriedCarFollowsItsHermitePathOnTheRoadAtAnyHeightOfThePath)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    // On the back straight, in the road's own frame: from R to R + 4 m
    // across and 8 m along, heading along the road at both ends with
    // tangents of 120000: half way it is 2 m across and 4 m along, heading
    // 45 degrees across.
    const QKMatrix road = OnLap(BackStraight(), 0.0);
    // The road's height below a point (it is banked across).
    auto roadY = [](const QKVector &p) {
        QKMatrix m;
        QKMatrixIdentity(&m);
        m.m[3][0] = p.x, m.m[3][1] = p.y + 5000.0f, m.m[3][2] = p.z;
        GridPositionPlaceAt(&m);
        return m.m[3][1];
    };
    // across and along the road from the lap point, up above the road there.
    auto inRoad = [&](float across, float along, float up, float w) {
        QKVector v;
        for (uint32_t k = 0; k < 3; k++)
            (&v.x)[k] = across * road.m[0][k] + along * road.m[2][k] + (w != 0.0f ? road.m[3][k] : 0.0f);
        v.w = w;
        if (w != 0.0f) v.y = roadY(v) + up;
        return v;
    };
    // All four wheels on level ground.
    for (uint32_t w = 0; w < 4; w++) {
        car->wheelFlags[w] |= CAR_WHEEL_GROUND;
        car->wheelNormal[w] = {0.0f, 1.0f, 0.0f, 0.0f};
    }
    QKMatrix lift;
    QKMatrixIdentity(&lift);
    CarRaiseToRideHeight(car, &lift);
    const float rideHeight = lift.m[3][1];
    ASSERT_GT(rideHeight, 1000.0f);
    struct Case {
        float blend, across, along, forwardAcross, forwardAlong;
    };
    const float d = 0.70710677f;
    // The path's ends on the road, at the ride height (as the box-entry
    // curve is laid, from the body's own position) and well above it: the
    // target is on the road below, lifted by the ride height, whichever the
    // path.
    for (const float pathUp : {0.0f, rideHeight, 20000.0f}) {
        car->carriedPath[0] = inRoad(0.0f, 0.0f, pathUp, 1.0f);
        car->carriedPath[1] = inRoad(0.0f, 120000.0f, 0.0f, 0.0f);
        car->carriedPath[2] = inRoad(40000.0f, 80000.0f, pathUp, 1.0f);
        car->carriedPath[3] = inRoad(0.0f, 120000.0f, 0.0f, 0.0f);
        car->carriedFlags = CAR_CARRIED | CAR_CARRIED_STAYS;
        for (const Case c : {Case{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, Case{0.5f, 20000.0f, 40000.0f, d, d},
                             Case{1.0f, 40000.0f, 80000.0f, 0.0f, 1.0f}}) {
            SCOPED_TRACE(testing::Message() << "path " << pathUp << " up, blend " << c.blend);
            car->carriedBlend = c.blend;
            car->carriedNormal = {};
            car->body->velocity = {100.0f, 0.0f, 0.0f, 0.0f};
            CarPlaceCarried(car, true);
            const QKMatrix &t = car->body->target;
            const QKVector expect = inRoad(c.across, c.along, 0.0f, 1.0f);
            EXPECT_NEAR(t.m[3][0], expect.x, 1.0f);
            EXPECT_NEAR(t.m[3][1], expect.y + rideHeight, 5.0f) << "on the road at its ride height";
            EXPECT_NEAR(t.m[3][2], expect.z, 1.0f);
            const QKVector forward = inRoad(c.forwardAcross, c.forwardAlong, 0.0f, 0.0f);
            EXPECT_NEAR(t.m[2][0], forward.x, 1e-5f);
            EXPECT_NEAR(t.m[2][2], forward.z, 1e-5f);
            EXPECT_NEAR(t.m[1][1], 1.0f, 1e-6f) << "up the wheels' ground normal";
            EXPECT_EQ(car->body->targetWeight, 1.0f) << "kinematic";
            EXPECT_EQ(car->body->velocity.x, c.blend == 1.0f ? 0.0f : 100.0f) << "stopped at the end";
        }
    }
    // A path that does not move gives no forward axis: the last pose stays.
    const QKMatrix kept = car->body->target;
    for (QKVector &v : car->carriedPath) v = inRoad(5000.0f, 5000.0f, 0.0f, 1.0f);
    car->carriedPath[1] = car->carriedPath[3] = {};
    car->carriedBlend = 0.5f;
    CarPlaceCarried(car, true);
    EXPECT_EQ(car->body->target.m[2][0], kept.m[2][0]);
    EXPECT_EQ(car->body->target.m[0][0], kept.m[0][0]);
}

TEST_F(CarPlaceTest, ACarCarriedIntoItsBoxRollsOnTheRoadWithoutBouncing)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 3);
    ASSERT_NE(car, nullptr);
    QKMatrix box;
    ASSERT_TRUE(CarSpotPose(car, GRID_PIT_BOX, 3, &box));
    // 12 m short of the box along it, settled on its wheels.
    QKMatrix start = box;
    for (int k = 0; k < 3; k++) start.m[3][k] -= 120000.0f * box.m[2][k];
    CarPlaceAt(car, &start, 0);
    for (int i = 0; i < 25; i++) Tick({kNeutral});
    // The box-entry curve as the AI lays it: from the body's own position
    // and heading to the box pose, both at ride height, tangents the length
    // of the chord; 50 ticks long.
    const QKVector from = car->body->current->position;
    const float dx = box.m[3][0] - from.x, dy = box.m[3][1] - from.y, dz = box.m[3][2] - from.z;
    const float chord = std::sqrt(dx * dx + dy * dy + dz * dz);
    ASSERT_GT(chord, 100000.0f);
    const float *z = car->body->current->matrix.m[2];
    car->carriedPath[0] = from;
    car->carriedPath[1] = {z[0] * chord, z[1] * chord, z[2] * chord, 0.0f};
    car->carriedPath[2] = {box.m[3][0], box.m[3][1], box.m[3][2], 1.0f};
    car->carriedPath[3] = {box.m[2][0] * chord, box.m[2][1] * chord, box.m[2][2] * chord, 0.0f};
    car->carriedBlend = 0.0f;
    car->carriedRate = 0.02f;
    car->carriedNormal = {};
    car->carriedFlags = CAR_CARRIED | CAR_CARRIED_STAYS;
    float lastY = from.y, worstStep = 0.0f, worstOff = 0.0f;
    int airborne = 0;
    for (int i = 0; i < 60; i++) {
        Tick({kNeutral});
        const QKVector &p = car->body->current->position;
        // The road is level to within a few mm here: the body stays at the
        // height it settled at, between the two ends.
        const float t = std::min(car->carriedBlend, 1.0f);
        const float expectY = from.y + (box.m[3][1] - from.y) * t;
        worstStep = std::max(worstStep, std::fabs(p.y - lastY));
        worstOff = std::max(worstOff, std::fabs(p.y - expectY));
        lastY = p.y;
        uint32_t touching = 0;
        for (uint32_t w = 0; w < 4; w++) touching += (car->wheelFlags[w] & CAR_WHEEL_GROUND) ? 1 : 0;
        if (touching < 3) airborne++;
    }
    EXPECT_EQ(car->carriedBlend, 1.0f) << "carried to the end of the curve";
    EXPECT_LT(worstStep, 100.0f) << "the height moves smoothly from tick to tick";
    EXPECT_LT(worstOff, 200.0f) << "at the curve's own height, never a ride height above it";
    EXPECT_EQ(airborne, 0) << "ticks with fewer than three wheels on the road";
    const QKVector &p = car->body->current->position;
    EXPECT_NEAR(p.x, box.m[3][0], 50.0f);
    EXPECT_NEAR(p.z, box.m[3][2], 50.0f);
}

TEST_F(CarPlaceTest, ACarPlacedAtASpotIsARotationFacingTheSpotAndDoesNotSpin)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 3);
    ASSERT_NE(car, nullptr);
    car->pitBox = 3;
    struct Case {
        uint32_t where;
        int32_t kind;
        bool onRoad;   // the fixture's road is under it (service spot 3 lies beyond it)
    };
    for (const Case c : {Case{CAR_PLACE_GRID, GRID_START, true}, Case{CAR_PLACE_PIT_BOX, GRID_PIT_BOX, true},
                         Case{CAR_PLACE_SERVICE, GRID_PIT_SIDE, false}}) {
        SCOPED_TRACE(c.where);
        const QKMatrix *spot = GridPositionFind(c.kind, 3);
        ASSERT_NE(spot, nullptr);
        CarPlaceForSession(car, c.where);
        const QKMatrix placed = car->body->current->matrix;
        const float(*r)[4] = placed.m;
        const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                          r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                          r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
        EXPECT_NEAR(det, 1.0f, 1e-5f) << "a rotation, not a mirror image";
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_NEAR(r[2][k], spot->m[2][k], 1e-5f) << "facing the spot's forward";
            EXPECT_NEAR(r[1][k], spot->m[1][k], 1e-5f) << "the spot's up";
        }
        // Up x forward is the car's side: for the spot's lateral row the
        // other way round.
        EXPECT_NEAR(r[0][0], r[1][1] * r[2][2] - r[1][2] * r[2][1], 1e-5f);
        EXPECT_NEAR(r[0][2], r[1][0] * r[2][1] - r[1][1] * r[2][0], 1e-5f);
        if (!c.onRoad) continue;
        // Held on the spot through the engine's straightening of the body
        // (every 8 ticks): it never turns.
        gCarsHeld = 1;
        float spin = 0.0f, side = 1.0f;
        for (int i = 0; i < 12; i++) {
            Tick({kNeutral});
            const RigidBody *b = car->body;
            const QKVector &w = b->angularVelocity;
            spin = std::max(spin, std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z));
            const float *x = b->current->matrix.m[0];
            side = std::min(side, x[0] * r[0][0] + x[1] * r[0][1] + x[2] * r[0][2]);
        }
        gCarsHeld = 0;
        EXPECT_LT(spin, 0.01f) << "rad a tick";
        EXPECT_GT(side, 0.999f) << "its side never flips";
    }
}

TEST_F(CarPlaceTest, AGhostRunsOnRailsAtItsOwnSpeedHeldBelow180Mph)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    const QKMatrix m = OnLap(BackStraight(), 0.0);
    struct Case {
        float speed, throttle, brake;
        float moved;   // along the rail this tick
    };
    const Case cases[] = {
        {5000.0f, 0.0f, 0.0f, 5000.0f},
        {5000.0f, 0.0f, 1.0f, 5000.0f - 268.16666f},
        {20000.0f, 0.0f, 0.0f, 16090.0f},   // held to 180 mph
        {-3000.0f, 0.0f, 0.0f, 0.0f},       // never backwards
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        CarPlaceAt(car, &m, 1);
        car->flags2 |= CAR2_GHOST;
        car->aiState.flags = 0;
        const TrackPosition here = {car->trackNode, car->route, car->trackFraction, 0};
        car->aiState.lateralTarget = AIBGetLineLateral(&car->aiState, &here);
        const float *z = car->body->current->matrix.m[2];
        car->body->velocity = {z[0] * c.speed, z[1] * c.speed, z[2] * c.speed, 0.0f};
        car->throttle = c.throttle;
        car->brake = c.brake;
        CarGhostDrive(car);
        EXPECT_EQ(car->body->targetWeight, 1.0f) << "kinematic";
        EXPECT_NEAR(car->forwardSpeed, std::max(c.speed, 0.0f), 1.0f);
        const QKMatrix &t = car->body->target;
        const float dx = t.m[3][0] - car->frame->local.m[3][0], dy = t.m[3][1] - car->frame->local.m[3][1],
                    dz = t.m[3][2] - car->frame->local.m[3][2];
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), c.moved, 2.0f);
    }
}

}  // namespace
