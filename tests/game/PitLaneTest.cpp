// The pit lane on the AI's own nodes, on the demo oval's markers and grid
// positions: the lane limit is the pit-lane speed node of the car's pit
// mode, the box is the target of its target-stop node, and the service (or
// the pace car's park-up) waits for that node to report arrival.
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"

#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/PitLane.h"
#include "game/race/RaceProcedure.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace {

class PitLaneTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        mTexas.Install();
        mTexas.InstallGridPositions();
        AIBInit();
        AIBLoadTuning();  // no file: the default approach values
        gRaceOptions[0] = 0x60;
        gServiceSlot = -1;
        std::memset(gPitPlans, 0, sizeof gPitPlans);
    }
    void TearDown() override
    {
        for (CarRecord *r : mCars) AIBReset(&r->aiState);
        AIBFreeTuning();
        gRaceOptions[0] = 3;
        gServiceSlot = -1;
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    // A computer car of team 20 + slot in pit box `box` at node on route.
    CarRecord *Car(int32_t slot, int32_t node, int32_t route, int8_t box)
    {
        const QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->handle = h;
        r->teamIndex = uint8_t(20 + slot);
        r->flags |= CAR_RACE_ENTRANT;
        r->pitBox = box;
        r->aiState.car = h;
        r->aiState.mode = AIB_NO_MODE;
        RaceProcedureInit(&r->procedure, h);
        r->procedure.flags |= RP_ACTIVE;
        At(r, node, route);
        mCars.push_back(r);
        return r;
    }
    static void At(CarRecord *r, int32_t node, int32_t route)
    {
        r->trackNode = node;
        r->route = route;
        r->lapFraction = float(node) / float(gTrackNodeCount);
    }
    static void Force(CarRecord *r, uint32_t state)
    {
        r->procedure.flags |= RP_FORCE;
        RaceProcedureSetState(&r->procedure, state);
    }
    static uint8_t StopFlags(const CarRecord *r)
    {
        const BehaviourNode *n = r->aiState.slots[AIB_SLOT_PIT_BOX];
        return n ? uint8_t(n->params[0]) : 0;
    }
    static void Report(CarRecord *r, uint8_t bit) { r->aiState.slots[AIB_SLOT_PIT_BOX]->params[0] |= bit; }
    TexasTrack mTexas;
    std::vector<CarRecord *> mCars;
};

TEST_F(PitLaneTest, TheLaneLimitIsThePitModesOwnSpeedNode)
{
    CarRecord *r = Car(1, 243, 1, 3);
    Force(r, RP_STATE_RACING);
    RaceProcedureSetSpeedLimit(&r->procedure, 65.0f, 1.0f);
    EXPECT_EQ(r->aiState.slots[AIB_SLOT_PIT_SPEED], nullptr) << "racing, the car has no lane limit to set";

    Force(r, RP_STATE_BOX_APPROACH);
    BehaviourNode *n = r->aiState.slots[AIB_SLOT_PIT_SPEED];
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, BT_FIXED_SPEED);
    EXPECT_EQ(n->flags & BN_ACTIVE, 0u) << "resting until race management sets it";
    struct Row {
        float mph, weight, unitsPerTick;
    };
    const Row rows[] = {{65.0f, 1.0f, 5810.278f}, {100.0f, 1.0f, 8938.889f}, {80.0f, 0.6f, 7151.111f}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.mph << " mph");
        RaceProcedureSetSpeedLimit(&r->procedure, row.mph, row.weight);
        ASSERT_NE(n->flags & BN_ACTIVE, 0u);
        // What the node gives the merge.
        gBehaviourRoutines[BT_FIXED_SPEED](n, &r->aiState);
        EXPECT_NE(n->flags & BN_SPEED_VALID, 0u);
        EXPECT_NEAR(n->speedTarget, row.unitsPerTick, 0.01f);
        EXPECT_EQ(n->speedWeight, row.weight);
    }
    RaceProcedureClearSpeedLimit(&r->procedure);
    EXPECT_EQ(n->flags & BN_ACTIVE, 0u);

    // In the lane the box approach holds 65 mph at full weight.
    RaceProcedureUpdate(&r->procedure);
    ASSERT_NE(r->procedure.flags & RP_ZONE_LANE, 0u);
    EXPECT_NE(n->flags & BN_ACTIVE, 0u);
    EXPECT_NEAR(std::bit_cast<float>(n->params[0]), 5810.278f, 0.01f);
    EXPECT_EQ(std::bit_cast<float>(n->params[1]), 1.0f);
}

TEST_F(PitLaneTest, TheStopWaitsForTheTargetNodeToReportTheBoxReached)
{
    CarRecord *r = Car(1, 241, 1, 3);
    Force(r, RP_STATE_BOX_APPROACH);
    EXPECT_EQ(StopFlags(r), 0u) << "no target before the lane";
    EXPECT_EQ(AIBPitTargetDone(&r->aiState), 1u);
    RaceProcedureUpdate(&r->procedure);
    ASSERT_NE(r->procedure.flags & RP_ZONE_LANE, 0u);
    // Entering the lane fills the node with the box and wakes it.
    const BehaviourNode *n = r->aiState.slots[AIB_SLOT_PIT_BOX];
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->flags & BN_ACTIVE, 0u);
    EXPECT_EQ(StopFlags(r), STOP_APPROACH | STOP_CURVE);
    const float box = AIBPitTargetFraction(&r->aiState);
    EXPECT_GT(box, r->lapFraction) << "the box lies ahead in the lane";
    EXPECT_EQ(AIBPitTargetDone(&r->aiState), 0u);

    // Rolling up to it, and the curve into it begun: still no service.
    for (int i = 0; i < 5; i++) RaceProcedureUpdate(&r->procedure);
    Report(r, STOP_STARTED);
    EXPECT_EQ(AIBPitTargetDone(&r->aiState), 1u);
    EXPECT_EQ(AIBPitTargetReached(&r->aiState), 0u);
    RaceProcedureUpdate(&r->procedure);
    EXPECT_EQ(r->aiState.mode, RP_STATE_BOX_APPROACH);

    // Arrived: serviced, standing at its box.
    Report(r, STOP_COMPLETE);
    RaceProcedureUpdate(&r->procedure);
    EXPECT_EQ(r->aiState.mode, RP_STATE_PARKED);
    const QKMatrix *m = GridPositionFind(GRID_PIT_BOX, 3);
    ASSERT_NE(m, nullptr);
    QKVector p;
    CarGetBodyPosition(r->handle, &p);
    EXPECT_NEAR(p.x, m->m[3][0], 1.0f);
    EXPECT_NEAR(p.z, m->m[3][2], 1.0f);
}

TEST_F(PitLaneTest, ThePaceCarsBoxIsNumberedMinusOne)
{
    CarRecord *pace = Car(2, 241, 1, -1);
    pace->teamIndex = 0;
    gServiceSlot = 2;
    CarRecord *other = Car(3, 241, 1, 3);
    for (CarRecord *r : {pace, other}) {
        Force(r, RP_STATE_BOX_APPROACH);
        RaceProcedureUpdate(&r->procedure);
        EXPECT_EQ(StopFlags(r), STOP_APPROACH | STOP_CURVE) << "car " << r->index;
    }
    EXPECT_NE(AIBPitTargetFraction(&pace->aiState), AIBPitTargetFraction(&other->aiState));
    // The pace car brakes over half as far again (50 m and 75 m).
    EXPECT_EQ(pace->aiState.slots[AIB_SLOT_PIT_BOX]->params[0] >> 24, 75u);
    EXPECT_EQ(other->aiState.slots[AIB_SLOT_PIT_BOX]->params[0] >> 24, 50u);

    // A car with no box of its own gets no target.
    CarRecord *none = Car(4, 241, 1, -1);
    Force(none, RP_STATE_BOX_APPROACH);
    RaceProcedureUpdate(&none->procedure);
    EXPECT_EQ(StopFlags(none), 0u);
}

TEST_F(PitLaneTest, ThePaceCarParksUpOnlyOnceItsSpotIsReached)
{
    CarRecord *pace = Car(2, 100, 0, -1);
    pace->teamIndex = 0;
    gServiceSlot = 2;
    Force(pace, RP_STATE_PARK_UP);
    ASSERT_EQ(pace->aiState.mode, RP_STATE_PARK_UP);
    ASSERT_EQ(StopFlags(pace), STOP_APPROACH | STOP_CURVE) << "the park-up leg";
    // Its curve will end at its spot (grid position 3/-1), facing along it.
    const QKMatrix *spot = GridPositionFind(GRID_AI, -1);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(pace->carriedPath[2].x, spot->m[3][0]);
    EXPECT_EQ(pace->carriedPath[2].z, spot->m[3][2]);
    EXPECT_EQ(pace->carriedPath[3].x, spot->m[2][0]);
    EXPECT_EQ(pace->carriedPath[3].z, spot->m[2][2]);
    for (int i = 0; i < 5; i++) RaceProcedureUpdate(&pace->procedure);
    EXPECT_EQ(pace->flags & 0x40000u, 0u) << "on its way to the spot";

    // Turning in: the caution's hold no longer takes it back.
    Report(pace, STOP_STARTED);
    RaceProcedureSetState(&pace->procedure, RP_STATE_CAUTION_HELD);
    EXPECT_EQ(pace->aiState.mode, RP_STATE_PARK_UP);
    RaceProcedureUpdate(&pace->procedure);
    EXPECT_EQ(pace->flags & 0x40000u, 0u);

    // At the spot: its reset is asked for.
    Report(pace, STOP_COMPLETE);
    RaceProcedureUpdate(&pace->procedure);
    EXPECT_NE(pace->flags & 0x40000u, 0u);

    // Before it turns in, the hold still takes it.
    CarRecord *again = Car(3, 100, 0, -1);
    again->teamIndex = 0;
    gServiceSlot = 3;
    Force(again, RP_STATE_PARK_UP);
    RaceProcedureSetState(&again->procedure, RP_STATE_CAUTION_HELD);
    EXPECT_EQ(again->aiState.mode, RP_STATE_CAUTION_HELD);
}

}  // namespace

// The demo oval's pit lane lies where the pit rules look for it, beyond the
// track's low-lateral edge. From "Pit Line Blend End" through "Pit Entry" the
// pit and crawl lines lie on the lane's node set, beyond lap lateral -1.1,
// where the lap's nodes hold no car: so over the 60 m before the point 30 m
// short of "Pit Entry" a car on them is on the lane's route (or beyond
// lateral -1 on the lap). Over the turn-in stretch the pit modes' lap slots
// (1 and 5) bound only from above, so nothing holds a car on the track. The
// boxes of a 20-car field lie beyond lateral -1.2 of their lap nodes, in the
// lane where it has its full width.
TEST_F(PitLaneTest, TheDemoPitLaneLiesBeyondTheLowLateralEdge)
{
    const uint16_t *markers = gTrackAI->markers;
    const int32_t blendEnd = markers[TRACKAI_PIT_LINE_BLEND_END], entry = markers[TRACKAI_PIT_ENTRY];
    const int32_t approach = markers[TRACKAI_PIT_APPROACH], first = markers[TRACKAI_PIT_LANE_START];
    ASSERT_EQ(approach, 206);
    ASSERT_EQ(blendEnd, 229);
    ASSERT_EQ(entry, 240);
    const double spacing = gTrackLength / double(gTrackNodeCount);
    EXPECT_LT(blendEnd * spacing, entry * spacing - 900000.0) << "the blend ends before the stretch the entry checks";

    for (uint32_t line : {uint32_t(TRACKAI_PIT_LINE), uint32_t(TRACKAI_CRAWL_LINE)}) {
        for (int32_t n = blendEnd; n != entry + 1; n++) {
            // A quarter of the way on from the node.
            const TrackPosition on = {n, 0, 0.25f, 0};
            QKVector at = {};
            TrackAILinePointAt(&on, line, 0.0f, &at);
            TrackPosition found = {n, 0, 0.0f, 0};
            ASSERT_EQ(TrackAIFindNode(&found, &at), 0) << "line " << line << " node " << n;
            EXPECT_EQ(found.set, 1) << "line " << line << " node " << n;
            EXPECT_LT(TrackAILateralOf(n, 0, &at), -1.1f) << "line " << line << " node " << n;
            EXPECT_LT(std::fabs(TrackAILateralOf(n, 1, &at)), 1.0f) << "line " << line << " node " << n;
        }
    }
    // Turning in: 5 nodes before "Pit Approach" to 5 after it.
    for (int32_t n = approach - 5; n < approach + 5; n++) {
        float lower = 0.0f, upper = 0.0f;
        const uint32_t from = TrackAILateralLimits(TrackAIGetNode(n, 0), 0x22, &lower, &upper);
        EXPECT_EQ(from & 0x5555u, 0u) << "node " << n << " lower " << lower;
        EXPECT_FLOAT_EQ(upper, 0.95f);
    }

    for (int32_t box = 0; box < 20; box++) {
        const QKMatrix *m = GridPositionFind(1, box);
        ASSERT_NE(m, nullptr) << box;
        const QKVector at = {m->m[3][0], m->m[3][1], m->m[3][2], 1.0f};
        TrackPosition found = {-1, 0, 0.0f, 0};
        ASSERT_EQ(TrackAIFindNode(&found, &at), 0) << box;
        EXPECT_EQ(found.set, 1) << box;
        EXPECT_NEAR(TrackAILateralOf(found.node, 1, &at), -0.6f, 0.01f) << box;
        EXPECT_LT(TrackAILateralOf(found.node, 0, &at), -1.2f) << box;
        // Behind the pit wall, where the lane has its full width.
        const int32_t fromStart = (found.node - first + gTrackNodeCount) % gTrackNodeCount;
        EXPECT_LE(fromStart, 36) << box;
    }
}
