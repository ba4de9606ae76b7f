// The behaviour merge on the demo oval with planned routine results: which
// speed and lateral result wins, the guards, the corridor and its clamp, and
// the lateral clearance by place.
#include "tests/game/AIBFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives the merge by hand: a test places cars, takes the picture, adds nodes whose results are
// set beforehand, calls AIBRunBehaviours and reads the speed, lateral, weights, flags and bounds
// it leaves in the AIState. Lateral targets are offsets from the car's line, while carLateral, the
// slots and the bounds are absolute, so a test adds lineLateral before it compares them. Speeds
// are written in mph and multiplied by kMph. Loops that place cars call Reset before the next
// round places car 0 again.
constexpr float kMph = 89.3889f;
constexpr double kStraight = 200000.0;  // on the front straight, past the start

class AIBArbitrate : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        PlanAll();
    }
    // One car on line 2 at a lateral, 180 mph unless told.
    AIBState *One(double lateral = -0.5, float mph = 180.0f)
    {
        // Kept in mCar as well, since tests also need the car's own flags, track node and Vars
        // beside the returned state.
        mCar = Car(0, 2, kStraight, lateral, mph);
        Picture();
        return &mCar->aiState;
    }
    CarRecord *mCar = nullptr;
};

TEST_F(AIBArbitrate, NoNodeFollowsTheLineWithTheWeightOfItsSide)
{
    struct Case {
        double lateral;
        float weight;
    };
    // The line lies near -0.5, so the first car is about 0.2 above it and the second about 0.1
    // below. With no node the target is the line itself, offset 0, and only the weight tells the
    // sides apart.
    for (const Case c : {Case{-0.3, 0.1f}, Case{-0.6, 0.05f}}) {
        AIBState *s = One(c.lateral, 150.0f);
        ASSERT_GT(std::fabs(Vars(mCar).carLateral - Vars(mCar).lineLateral), 0.05f);
        AIBRunBehaviours(s);
        EXPECT_EQ(s->lateralTarget, 0.0f);
        EXPECT_FLOAT_EQ(s->lateralWeight, c.weight) << c.lateral;
        EXPECT_EQ(s->flags & 0x2u, 0u) << "no speed target";
        EXPECT_EQ(s->speedTarget, 0.0f);
        Reset();
    }
}

TEST_F(AIBArbitrate, SpeedGoesToTheHeaviestResultAtOrBelowTheCarsSpeed)
{
    struct Case {
        const char *what;
        float speeds[3], weights[3];
        uint32_t flag;
        float target, weight;
    };
    // The car does 180 mph, so 190 is dropped whatever its weight: in the last case 175 wins with
    // 0.1 against 0.9. When nothing is left, flag 0x2 stays clear and target and weight are 0.
    const Case cases[] = {
        {"equal weights: the first offered", {170, 160, 0}, {0.5f, 0.5f, 0}, 0x2, 170, 0.5f},
        {"the heaviest", {170, 160, 150}, {0.2f, 0.7f, 0.4f}, 0x2, 160, 0.7f},
        {"above the car's speed: ignored", {190, 0, 0}, {0.9f, 0, 0}, 0, 0, 0},
        {"above ignored, below taken", {190, 175, 0}, {0.9f, 0.1f, 0}, 0x2, 175, 0.1f},
    };
    for (const Case &c : cases) {
        AIBState *s = One(-0.45, 180.0f);
        // The first entry leads both in the order added and in priority (0.9, 0.8, 0.7), which is
        // what settles the tie of equal weights. A speed of 0 marks an unused place and adds no
        // node.
        for (int i = 0; i < 3; i++)
            if (c.speeds[i] > 0) Plan(s, BT_GAP_KEEP, BN_MASK_SPEED, 0.9f - 0.1f * float(i), 0, 0, c.speeds[i] * kMph, c.weights[i]);
        AIBRunBehaviours(s);
        EXPECT_EQ(s->flags & 0x2u, c.flag) << c.what;
        EXPECT_FLOAT_EQ(s->speedTarget, c.target * kMph) << c.what;
        EXPECT_FLOAT_EQ(s->speedWeight, c.weight) << c.what;
        Reset();
    }
}

TEST_F(AIBArbitrate, LateralGoesByScoreWeightAndFartherOutButDefendOnlyFirst)
{
    struct Node {
        uint8_t type;
        float priority, target, weight;
    };
    struct Case {
        const char *what;
        std::vector<Node> nodes;
        float target;
        // Collects the bit of each type that held the lead on the way, not just the last: overtake
        // 0x800, lane choice 0x1000, draft hold 0x2000, defend 0x4000. An overtake displaced by a
        // lane choice therefore gives 0x1800, while an offer that never led leaves no bit.
        uint32_t winnerBits;
    };
    // The car runs 0.05 above its line; targets are offsets from the line.
    const Case cases[] = {
        {"defend first is taken", {{BT_DEFEND, 0.9f, 0.1f, 0.3f}, {BT_LANE_CHOICE, 0.5f, 0.05f, 0.2f}}, 0.1f, 0x4000},
        {"a later defend never", {{BT_LANE_CHOICE, 0.9f, 0.05f, 0.1f}, {BT_DEFEND, 0.5f, 0.2f, 0.9f}}, 0.05f, 0x1000},
        {"higher score wins", {{BT_OVERTAKE, 0.9f, 0.05f, 0.2f}, {BT_LANE_CHOICE, 0.8f, -0.05f, 0.5f}}, -0.05f, 0x1800},
        {"a weight above all seen wins", {{BT_OVERTAKE, 0.9f, 0.05f, 0.5f}, {BT_DRAFT_HOLD, 0.1f, -0.05f, 0.6f}}, -0.05f, 0x2800},
        {"farther out on the same side wins", {{BT_OVERTAKE, 0.9f, 0.1f, 0.5f}, {BT_LANE_CHOICE, 0.1f, 0.2f, 0.3f}}, 0.2f, 0x1800},
        {"not after a draft hold", {{BT_DRAFT_HOLD, 0.9f, 0.1f, 0.5f}, {BT_LANE_CHOICE, 0.1f, 0.2f, 0.3f}}, 0.1f, 0x2000},
    };
    for (const Case &c : cases) {
        AIBState *s = One(-0.45, 150.0f);
        const float off = Vars(mCar).carLateral - Vars(mCar).lineLateral;
        // The cases rest on the car being above its line, so that is checked before any node is
        // planned.
        ASSERT_GT(off, 0.0f);
        for (const Node &n : c.nodes) Plan(s, n.type, BN_MASK_LATERAL, n.priority, n.target, n.weight);
        AIBRunBehaviours(s);
        EXPECT_FLOAT_EQ(s->lateralTarget, c.target) << c.what;
        EXPECT_EQ(s->flags & 0x7800u, c.winnerBits) << c.what;
        Reset();
    }
}

TEST_F(AIBArbitrate, TheChangeBudgetLimitsAJumpAndTheThinkGivesItBack)
{
    // The node asks for 0.5, but the target can leave 0 only by the budget, 0.2. The budget still
    // reads 0.2 after the jump, so a limited change does not use it up and the next think can go
    // on from there.
    AIBState *s = One(-0.45, 150.0f);
    s->changeBudget = 0.2f;
    Plan(s, BT_OVERTAKE, BN_MASK_LATERAL, 0.9f, 0.5f, 0.5f);
    AIBRunBehaviours(s);
    EXPECT_FLOAT_EQ(s->lateralTarget, 0.2f);
    EXPECT_FLOAT_EQ(s->changeBudget, 0.2f);
    // Each think gives 0.02 back first: 0.22 more, then the rest (0.08).
    AIBThink(s);
    EXPECT_FLOAT_EQ(s->lateralTarget, 0.42f);
    EXPECT_FLOAT_EQ(s->changeBudget, 0.2f);
    AIBThink(s);
    EXPECT_FLOAT_EQ(s->lateralTarget, 0.5f);
    EXPECT_FLOAT_EQ(s->changeBudget, 0.2f);
    // Up to 2.0 at most.
    s->changeBudget = 1.99f;
    // The target already stands at 0.5 and needs no further change, so the budget is only
    // refilled: 1.99 + 0.02 = 2.01, held to 2.0.
    AIBThink(s);
    EXPECT_FLOAT_EQ(s->changeBudget, 2.0f);
}

TEST_F(AIBArbitrate, APlayersCarKeepsItsLateralAndGetsNoSpeed)
{
    AIBState *s = One(-0.3, 150.0f);
    Plan(s, BT_OVERTAKE, BN_MASK_LATERAL | BN_MASK_SPEED, 0.9f, -0.2f, 0.9f, 100 * kMph, 0.9f);
    // This bit is all that sets the car apart from those of the other tests. The run clears it
    // again, as the 0x12 check below shows, so it must be set anew before each run.
    s->flags |= 0x10;
    AIBRunBehaviours(s);
    // The target is the car's present offset from its line, about 0.2 here, and not the planned
    // -0.2 despite its weight of 0.9.
    EXPECT_FLOAT_EQ(s->lateralTarget, Vars(mCar).carLateral - Vars(mCar).lineLateral);
    EXPECT_EQ(s->flags & 0x12u, 0u);
    EXPECT_NE(s->flags & 0x1u, 0u);
}

TEST_F(AIBArbitrate, CollisionFreeCarsAreCappedAt184Mph)
{
    struct Case {
        float offer;       // mph, 0 none
        bool waiting;
        float target, lateralWeight;
    };
    // The cap is 184 x 89.3889 = 16447.555. It stands in as the target when nothing is offered,
    // cuts an offer of 190 and leaves 170 alone; a waiting car gets 0 instead. A lateralWeight of
    // -1 means that the case checks the speed weight, which the cap must leave at the offered 0.6.
    for (const Case c : {Case{0, false, 16447.555f, 0.1f}, Case{0, true, 0.0f, 0.1f}, Case{190, false, 16447.555f, -1},
                         Case{170, false, 170 * kMph, -1}}) {
        // At 200 mph the offer of 190 is below the car's speed. A slower car would have it ignored
        // before the cap could be seen to act.
        AIBState *s = One(-0.45, 200.0f);
        mCar->flags2 |= 0x100000;
        if (c.offer > 0) Plan(s, BT_GAP_KEEP, BN_MASK_SPEED, 0.5f, 0, 0, c.offer * kMph, 0.6f);
        if (c.waiting) s->flags |= 0x4;
        AIBRunBehaviours(s);
        EXPECT_NE(s->flags & 0x2u, 0u);
        EXPECT_FLOAT_EQ(s->speedTarget, c.target) << c.offer;
        if (c.lateralWeight >= 0) {
            EXPECT_FLOAT_EQ(s->lateralWeight, c.lateralWeight);
        } else {
            EXPECT_FLOAT_EQ(s->speedWeight, 0.6f);
        }
        Reset();
    }
}

TEST_F(AIBArbitrate, TheInsideGuardSlowsAFastCarNearTheLowEdge)
{
    // Q = k0 x half width x 0.8 - 1 = (2 / 150000) x 9000 x 0.8 - 1 = -0.904.
    AIBState *s = One(-0.95, 185.0f);
    AIBRunBehaviours(s);
    // 20 mph below the line's reference speed.
    const float line = AIRefLineSpeed(mCar, 2) * 16090.0f;
    EXPECT_NE(s->flags & 0x2u, 0u);
    EXPECT_NEAR(s->speedTarget, line - 20.0f * kMph, 1.0f);
    // The weight grows with the distance beyond Q. At about -0.95 the car is 0.046 past it, which
    // is 0.046 x 75000 = 3450 units, and 3450 x 4.1666666e-5 gives about 0.144.
    const float f = 150000.0f * (-0.904f - Vars(mCar).carLateral) * 0.5f * 4.1666666e-5f;
    EXPECT_NEAR(s->speedWeight, f, 0.01f);
    // Below 100 mph: no guard.
    Reset();
    s = One(-0.95, 90.0f);
    AIBRunBehaviours(s);
    EXPECT_EQ(s->flags & 0x2u, 0u);
}

TEST_F(AIBArbitrate, TheClampMarksWhichBoundHeldTheTarget)
{
    struct Case {
        const char *what;
        float target;
        float boundLow, boundHigh;  // routine bounds (kinds 16, 32); NaN none
        uint32_t mark;
    };
    const float none = NAN;
    // Targets are offsets from a line near -0.5: 1.5 lands at 1.0, above the 0.95 edge, and -1.5
    // at -2.0, below -0.9. In the pinched case 0.8 lands at 0.3 and is held to 0.1, where both
    // bounds meet, so both marks are set.
    const Case cases[] = {
        {"above the corridor", 1.5f, none, none, 0x80000000u},
        {"below the corridor", -1.5f, none, none, 0x40000000u},
        {"pinched: lo equals hi", 0.8f, 0.1f, 0.1f, 0xC0000000u},
        {"inside", 0.0f, none, none, 0u},
    };
    for (const Case &c : cases) {
        AIBState *s = One(-0.45, 150.0f);
        // A budget of 2.0 lets the jump of 1.5 through whole, so that the corridor and not the
        // budget is what stops it.
        s->changeBudget = 2.0f;
        BehaviourNode *n = Plan(s, BT_OVERTAKE, BN_MASK_LATERAL, 0.9f, c.target, 0.3f);
        (void)n;
        if (!std::isnan(c.boundLow)) {
            // Kind 0x10 is the low bound and 0x20 the high one. The lambda captures nothing and so
            // repeats the 0.1 of the case table; the two must be changed together.
            gBehaviourRoutines[BT_LANE_CHOICE] = [](BehaviourNode *, AIBState *st) {
                AISupportBoundsAdd(&st->bounds, 0x10, 0.1f, QK_NO_OBJECT, 1);
                AISupportBoundsAdd(&st->bounds, 0x20, 0.1f, QK_NO_OBJECT, 1);
            };
            AIBAddBehaviour(s, BT_LANE_CHOICE, 0, 0.1f);
        }
        AIBRunBehaviours(s);
        const float X = Vars(mCar).lineLateral + s->lateralTarget;
        EXPECT_EQ(AISupportBoundsFlags(&s->bounds) & 0xC0000000u, c.mark) << c.what;
        EXPECT_LT(X, 0.95f) << c.what;
        EXPECT_GT(X, -0.9f) << c.what;
        if (c.mark == 0xC0000000u) {
            EXPECT_FLOAT_EQ(X, 0.1f);
        }
        if (c.mark) {
            // The node offers a weight of 0.3, so reaching 0.4 shows that a clamped target is
            // pressed harder than it was planned.
            EXPECT_GE(s->lateralWeight, 0.4f) << c.what;
        }
        // The routine table is global, so the planned routine must be back before the next case or
        // test uses this type.
        gBehaviourRoutines[BT_LANE_CHOICE] = Planned;
        Reset();
    }
}

TEST_F(AIBArbitrate, FlagsForACloseCarAheadAnIncidentAndThePitBox)
{
    // A damaged car 100 m ahead is watched, 200 m ahead it is not.
    for (const double ahead : {1000000.0, 2000000.0}) {
        CarRecord *me = Car(0, 2, kStraight, -0.45, 150.0f);
        CarRecord *other = Car(1, 2, kStraight + ahead, -0.45, 150.0f);
        other->damageLevel = 1;
        Picture();
        AIBRunBehaviours(&me->aiState);
        EXPECT_EQ(me->aiState.flags & 0x80000u, ahead < 1600000.0 ? 0x80000u : 0u) << ahead;
        // No new picture is taken: the flag has to go on the next run from the car's own
        // damageLevel. Both cars do 150 mph, so the gap is not closing either.
        other->damageLevel = 0;
        AIBRunBehaviours(&me->aiState);
        EXPECT_EQ(me->aiState.flags & 0x80000u, 0u) << "undamaged and not closing";
        Reset();
    }
    // Inside the incident's range 0 (150 nodes before it to 60 after).
    CarRecord *me = Car(0, 2, kStraight, -0.45, 150.0f);
    // The wreck is 50 nodes ahead, which puts the car well within the 150 nodes before it.
    CarRecord *wreck = Car(1, 2, kStraight + 50 * DemoOvalGet().nodeSpacing, 0.5, 0.0f);
    Picture();
    gIncidentActive = 1;
    gIncidentCar = wreck->handle;
    AIBRunBehaviours(&me->aiState);
    EXPECT_NE(me->aiState.flags & 0x40000u, 0u);
    gIncidentActive = 0;
    AIBRunBehaviours(&me->aiState);
    EXPECT_EQ(me->aiState.flags & 0x40000u, 0u);
    Reset();

    // Mode 8 by its pit box (box 0), the box node's byte with bits 2 and 8.
    const QKMatrix *box = GridPositionFind(GRID_PIT_BOX, 0);
    ASSERT_NE(box, nullptr);
    me = Car(0, 7, kStraight, -0.45, 10.0f);
    // Row 3 of the box matrix holds its position. The car is moved there after it was placed on
    // the straight, and the picture is taken only once the pose is final.
    const QKVector at{box->m[3][0] + 50000.0f, box->m[3][1], box->m[3][2] + 50000.0f, 1.0f};
    SetPose(me, *mKin[0], at);
    me->pitBox = 0;
    me->aiState.mode = 8;
    BehaviourNode *stop = AIBAddBehaviour(&me->aiState, BT_TARGET_STOP, 3, 0.3f);
    me->aiState.slots[AIB_SLOT_PIT_BOX] = stop;
    Picture();
    for (const uint32_t bits : {0x0Au, 0x08u}) {
        stop->params[0] = bits;
        AIBRunBehaviours(&me->aiState);
        // This is a bit of the state's own flags; the clamp's mark of the same value lives in the
        // bounds flags. Bit 8 without bit 2 is not enough to set it.
        EXPECT_EQ(me->aiState.flags & 0x80000000u, bits == 0x0A ? 0x80000000u : 0u) << bits;
    }
    // The offsets become 80000 in x and 50000 in z. The 130000 of the message is their sum, not
    // the straight distance, which is about 94000; the earlier pose measures 100000 in the same
    // way.
    SetPose(me, *mKin[0], QKVector{at.x + 30000.0f, at.y, at.z, 1.0f});
    stop->params[0] = 0x0A;
    AIBRunBehaviours(&me->aiState);
    EXPECT_EQ(me->aiState.flags & 0x80000000u, 0u) << "130000 away";
}

TEST_F(AIBArbitrate, TheClearanceNarrowsAroundAnIncident)
{
    const int32_t n = DemoOvalGet().nodeCount;
    CarRecord *wreck = Car(1, 2, 100 * DemoOvalGet().nodeSpacing, 0.5, 0.0f);
    Picture();
    const int32_t at = wreck->trackNode;
    struct Case {
        const char *what;
        bool incident;
        int32_t node, set;
        float clearance;
    };
    // From 60 to 45 nodes before the wreck the clearance climbs from 0 to 4000, so 57 before gives
    // 4000 x 3 / 15 = 800. From 45 after it falls again: 50 after gives 4000 x 10 / 15, about
    // 2667. Set 1, the pit lane, has 4000 with or without an incident.
    const Case cases[] = {
        {"lap", false, at, 0, 8000.0f},
        {"pit lane", false, 0, 1, 4000.0f},
        {"pit lane by an incident", true, at, 1, 4000.0f},
        {"range 1", true, at, 0, 4000.0f},
        {"range 1 edge", true, (at + n - 45) % n, 0, 4000.0f},
        {"range 2 start", true, (at + n - 60) % n, 0, 0.0f},
        {"range 2, a fifth in", true, (at + n - 57) % n, 0, 800.0f},
        {"range 3 start", true, (at + 45) % n, 0, 4000.0f},
        {"range 3 past its middle", true, (at + 50) % n, 0, 4000.0f * (1.0f - 5.0f / 15.0f)},
        {"outside range 0", true, (at + 60) % n, 0, 8000.0f},
    };
    for (const Case &c : cases) {
        gIncidentActive = c.incident;
        gIncidentCar = c.incident ? wreck->handle : QK_NO_OBJECT;
        EXPECT_NEAR(AIBLateralClearance(c.node, c.set), c.clearance, 1.0f) << c.what;
    }
}

TEST_F(AIBArbitrate, TheCorridorLiesInsideItsSlotsAndNarrowsWithSpeed)
{
    struct Bounds {
        float at[2], ahead[2];
    };
    auto run = [&](float mph) {
        AIBState *s = One(-0.45, mph);
        AIBRunBehaviours(s);
        Bounds b{};
        // Checked inside each run, since a strength other than 1 would shift the bounds towards
        // the car and spoil the figures below.
        EXPECT_EQ(mTeam.strength, 1.0f);
        // Kinds 0x4 and 0x8 are the low and high bounds at the car, 0x100 and 0x200 those ahead;
        // together they make the 0x30C tested below. The laterals are copied out before Reset.
        b.at[0] = AISupportBoundsRecord(&s->bounds, 0x4)->lateral;
        b.at[1] = AISupportBoundsRecord(&s->bounds, 0x8)->lateral;
        b.ahead[0] = AISupportBoundsRecord(&s->bounds, 0x100)->lateral;
        b.ahead[1] = AISupportBoundsRecord(&s->bounds, 0x200)->lateral;
        EXPECT_EQ(AISupportBoundsFlags(&s->bounds) & 0x30Cu, 0x30Cu) << mph;
        Reset();
        return b;
    };
    // Mask 0x103: the wall slot -0.9 and the inner edge 0.95, less the car's
    // margin (clearance 8000 + half its footprint, 9000) x 2 / 150000.
    const float margin = 17000.0f * 2.0f / 150000.0f;
    mTeam.strength = 1.0f;  // no relaxing of the bounds towards the car
    const Bounds slow = run(150.0f), fast = run(230.0f);
    for (const Bounds &b : {slow, fast}) {
        // The margin is about 0.227, so the low bound is near -0.673 and the high one at most
        // about 0.723.
        EXPECT_NEAR(b.at[0], -0.9f + margin, 0.005f);
        EXPECT_LE(b.at[1], 0.95f - margin + 0.001f);
        EXPECT_LT(b.at[0], b.at[1]);
        EXPECT_LT(b.ahead[0], b.ahead[1]);
    }
    // The inner edge narrows by (1.25 - 1) x 0.4 at 230 mph, half that ahead.
    EXPECT_NEAR(slow.at[1] - fast.at[1], 0.1f, 0.005f);
    // Speed moves the inner edge alone; the wall side stays where it was.
    EXPECT_NEAR(slow.at[0], fast.at[0], 1e-4f);
    // On the straight the line lies alike at the car and ahead: the corridor
    // ahead is the slots' as well.
    EXPECT_NEAR(slow.ahead[0], slow.at[0], 0.005f);
    EXPECT_NEAR(slow.ahead[1] - fast.ahead[1], 0.05f, 0.01f);
}

TEST_F(AIBArbitrate, TheSlotMaskFieldByMode)
{
    struct Case {
        uint8_t mode, line;
        double lateral;
        uint16_t mask;
    };
    // The side slots (0xc0), the pit wall beyond the outer edge, bound a car
    // on the track (above the wall) from below (0x40).
    const Case cases[] = {
        {0, 2, -0.45, 0x143}, {13, 2, -0.45, 0x103 | 0x40}, {13, 9, -0.45, 0x43}, {5, 9, -0.45, 0x53},
        {15, 2, -0.45, 0x142}, {6, 7, -0.45, 0x62}, {11, 2, -0.45, 0},
    };
    for (const Case &c : cases) {
        AIBState *s = One(c.lateral, 150.0f);
        s->mode = c.mode;
        s->line = c.line;
        // Mode and line were changed after One took its picture, so it is taken again before the
        // run.
        Picture();
        AIBRunBehaviours(s);
        EXPECT_EQ(s->slotMask, c.mask) << int(c.mode) << " line " << int(c.line);
        if (c.mode == 11) {
            EXPECT_EQ(AISupportBoundsFlags(&s->bounds) & 0x30Cu, 0u) << "no corridor in mode 11";
        }
        Reset();
    }
}

}  // namespace

namespace {

TEST_F(AIBArbitrate, ANodeWithoutALateralScaleLeavesThePlacementWhole)
{
    // Off the wall slot at speed, on a node whose lateral-per-length is 0:
    // no measure of how far off, so no cut (not 0/0).
    AIBState *s = One(-0.95, 150.0f);
    TrackAINode *node = const_cast<TrackAINode *>(TrackAIGetNode(mCar->trackNode, mCar->route));
    ASSERT_NE(node, nullptr);
    const float scale = node->aiValue84;
    // This writes into the shared track data. Only EXPECT checks stand between here and the
    // restoring line, because a failed ASSERT would return and leave the node at 0 for later
    // tests.
    node->aiValue84 = 0.0f;
    AIBRunBehaviours(s);
    EXPECT_LT(Vars(mCar).carLateral, -0.9f);
    EXPECT_EQ(s->placement, 1.0f);
    // With its scale, far enough off the corridor (e above 25000 k): cut.
    node->aiValue84 = scale;
    Reset();
    s = One(-1.3, 150.0f);
    AIBRunBehaviours(s);
    EXPECT_LT(s->placement, 0.9f) << "off the track and off its limits at speed";
    // A NaN would already fail the comparison above, but minus infinity would pass it.
    EXPECT_TRUE(std::isfinite(s->placement));
}

}  // namespace
