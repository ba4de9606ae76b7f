// Entering an AI mode: the behaviour list each mode builds (types, masks,
// priorities, cache slots, active or not, key parameters) and the line it
// chooses, for field cars, the pace car, service vehicles and a player's car;
// the count of cars in mode 1 over entries, resets and releases; the line
// blends the common step starts.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIModes.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RaceControl.h"
#include "tests/engine/CollideTestModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr float kMph = 89.3889f;

class AIModesTest : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        mSavedOption = gGameOptions[27];
        gServiceSlot = -1;
        gFeatureEvent = 0;
        gCautionCarCount = 0;
        gRaceOptions[0] = 0;
        AICarHoldClear();
    }
    void TearDown() override
    {
        gGameOptions[27] = mSavedOption;
        gServiceSlot = -1;
        gFeatureEvent = 0;
        gCautionCarCount = 0;
        gRaceOptions[0] = 3;
        AIBFixture::TearDown();
    }
    // The list as "type/mask/priority/slot/on|off", best first.
    static std::string List(const AIBState *s)
    {
        std::string out;
        for (const BehaviourNode *n = s->head; n; n = n->next) {
            int slot = 0;
            for (int k = 1; k <= 10; k++)
                if (s->slots[k] == n) slot = k;
            char b[64];
            std::snprintf(b, sizeof b, "%s%d/%d/%g/%s%s/%s", out.empty() ? "" : " ", n->type, n->mask,
                          double(n->priority), slot ? "s" : "-", slot ? std::to_string(slot).c_str() : "",
                          (n->flags & BN_ACTIVE) ? "on" : "off");
            out += b;
        }
        return out;
    }
    static float P(const BehaviourNode *n, int k) { return std::bit_cast<float>(n->params[k]); }
    // A car of the team in slot 0, fresh (mode 255, no line), on racing line 2.
    CarRecord *Fresh(uint32_t team, bool player = false)
    {
        CarRecord *r = Car(0, 2, 300000.0, -0.3, 150.0f);
        r->teamIndex = uint8_t(team);
        if (player) r->flags |= CAR_HUMAN;
        r->aiState.mode = 255;
        r->aiState.line = 255;
        r->aiState.defaultLine = 2;
        Picture();
        return r;
    }
    uint32_t mSavedOption = 1;
};

TEST_F(AIModesTest, EachModeBuildsItsListAndChoosesItsLine)
{
    struct Case {
        const char *what;
        uint8_t mode;
        uint32_t team;
        bool player, pace, option;
        int32_t gridSlot;
        uint32_t special;
        const char *list;
        uint8_t line;
    };
    const Case cases[] = {
        {"racing, both extras", 0, 21, false, false, true, 0, 0,
         "4/3/0.9/s6/on 3/1/0.6/s7/on 1/1/0.6/-/on 0/2/0.5/s2/off 11/3/0.4/s10/off 2/2/0.35/s1/on 9/1/0.3/-/on "
         "10/2/0.2/-/on",
         2},
        {"racing", 0, 21, false, false, false, 0, 0,
         "4/3/0.9/s6/on 1/1/0.6/-/on 0/2/0.5/s2/off 11/3/0.4/s10/off 9/1/0.3/-/on 10/2/0.2/-/on", 2},
        {"racing, a player's car", 0, 21, true, false, false, 0, 0,
         "4/3/0.9/s6/on 1/1/0.6/-/on 0/2/0.5/s2/off 11/3/0.4/s10/off 5/2/0.4/s5/off 9/1/0.3/-/on 10/2/0.2/-/on", 2},
        {"racing, the pace car", 0, 0, false, true, false, 0, 0, "4/3/0.9/s6/on 1/1/0.6/-/on 0/2/0.5/s2/off 9/1/0.3/-/on",
         2},
        {"racing, a service car", 0, 2, false, false, false, 0, 0,
         "4/3/0.9/s6/on 1/1/0.6/-/on 0/2/0.5/s2/off 9/1/0.3/-/on 10/2/0.2/-/on", 2},
        {"to the pit lane", 2, 21, false, false, false, 0, 0, "4/3/0.9/s6/on 0/2/0.5/s2/off 11/3/0.4/s10/off", 8},
        {"finished", 3, 21, false, false, false, 0, 0, "4/3/0.9/s6/on 0/2/0.5/s2/off 11/3/0.4/s10/off", 6},
        {"pull over", 4, 21, false, false, true, 0, 0, "", 5},
        {"pace car's formation", 5, 0, false, true, false, 0, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 12/2/0.4/-/on 11/2/0.4/s9/off", 255},
        {"pit lane", 6, 21, false, false, false, 0, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 11/3/0.4/s10/off 0/2/0.3/s3/off 10/2/0.2/-/on", 255},
        {"queued in the pit lane", 7, 21, false, false, false, 0, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 11/3/0.4/s10/on 8/3/0.3/s4/off 0/2/0.3/s3/off 10/2/0.2/-/on",
         255},
        {"pit box", 8, 21, false, false, false, 0, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 11/3/0.4/s10/off 8/3/0.3/s4/on 0/2/0.3/s3/off 10/2/0.2/-/on", 7},
        {"parked", 9, 21, false, false, true, 0, 0, "", 2},
        {"grid, odd slot", 10, 21, false, false, false, 3, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 12/2/0.4/-/on 11/3/0.4/s10/off", 4},
        {"grid, even slot", 10, 21, false, false, false, 2, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 12/2/0.4/-/on 11/3/0.4/s10/off", 5},
        {"grid, special event slot 4", 10, 21, false, false, false, 4, 1,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 12/2/0.4/-/on 11/3/0.4/s10/off", 6},
        {"grid, the pace car", 10, 0, false, true, false, 3, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 5/2/0.4/s5/on 12/2/0.4/-/on", 6},
        {"service vehicle's first leg", 11, 1, false, false, false, 0, 0,
         "4/3/0.9/s6/on 0/2/0.5/s2/off 11/3/0.4/s9/on", 9},
        {"above 15", 16, 21, false, false, true, 0, 0, "", 255},
    };
    for (const Case &c : cases) {
        gGameOptions[27] = c.option ? 1 : 0;
        gFeatureEvent = c.special;
        CarRecord *r = Fresh(c.team, c.player);
        r->gridSlot = int8_t(c.gridSlot);
        gServiceSlot = c.pace ? 0 : -1;
        AIBSetMode(&r->aiState, c.mode);
        EXPECT_EQ(List(&r->aiState), c.list) << c.what;
        EXPECT_EQ(r->aiState.line, c.line) << c.what;
        EXPECT_EQ(r->aiState.mode, c.mode) << c.what;
        EXPECT_EQ(r->aiState.flags & 0x100u, 0u) << c.what << ": the line-chosen mark is cleared";
        Reset();
    }
}

TEST_F(AIModesTest, KeyParametersOfTheNodes)
{
    gGameOptions[27] = 0;
    CarRecord *r = Fresh(21);
    AIBState *s = &r->aiState;
    AIBSetMode(s, 0);
    const BehaviourNode *y = s->slots[10];
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->params[0] & 0xFF, 0x10u);
    EXPECT_FLOAT_EQ(P(y, 1), 2600000.0f);
    EXPECT_FLOAT_EQ(P(y, 2), 1787.78f);

    AIBSetMode(s, 7);
    y = s->slots[10];
    EXPECT_EQ(y->params[0] & 0xFF, 0x30u);
    EXPECT_FLOAT_EQ(P(y, 1), 700000.0f);
    const BehaviourNode *f = s->slots[5];
    EXPECT_FLOAT_EQ(P(f, 1), -1.0f);
    EXPECT_FLOAT_EQ(P(f, 2), 2.5f * 48000.0f);
    EXPECT_FLOAT_EQ(P(f, 3), 5.0f * 48000.0f);
    const BehaviourNode *limit = s->slots[3];
    EXPECT_FLOAT_EQ(P(limit, 0), 4469.44f) << "50 mph";
    EXPECT_FLOAT_EQ(P(limit, 1), 0.1f);

    // The grid's follow node: 100, half a car length to two and a half off
    // line 5; on line 5 two and a half to five.
    r->gridSlot = 3;
    AIBSetMode(s, 10);
    f = s->slots[5];
    EXPECT_FLOAT_EQ(P(f, 1), 100.0f);
    EXPECT_FLOAT_EQ(P(f, 2), 0.5f * 48000.0f);
    EXPECT_FLOAT_EQ(P(f, 3), 2.5f * 48000.0f);
    EXPECT_EQ(s->formationFlags & 0x13u, 0x11u) << "candidate, and bit 1 for the grid";
    r->gridSlot = 2;
    r->procedure.restartLap = 3;  // a caution lap mark: the default line
    AIBSetMode(s, 10);
    EXPECT_EQ(s->line, 2);
    f = s->slots[5];
    EXPECT_FLOAT_EQ(P(f, 1), 120.0f);
    EXPECT_FLOAT_EQ(P(f, 2), 2.5f * 48000.0f);
    EXPECT_FLOAT_EQ(P(f, 3), 5.5f * 48000.0f);
    // Coming out of the box into formation: bit 2, not bit 1.
    s->mode = 8;
    s->formationFlags = 0;
    AIBSetMode(s, 5);
    EXPECT_EQ(s->formationFlags & 0x13u, 0x12u);
}

TEST_F(AIModesTest, TheCountOfCarsInModeOneFollowsTheCarsInIt)
{
    CarRecord *a = Fresh(21);
    AIBState *s = &a->aiState;
    AIBSetMode(s, 1);
    EXPECT_EQ(gCautionCarCount, 1u);
    AIBSetMode(s, 1);
    EXPECT_EQ(gCautionCarCount, 1u) << "re-entering mode 1 counts the car once";
    AIBReset(s);
    EXPECT_EQ(s->mode, 1);
    EXPECT_EQ(gCautionCarCount, 1u) << "a reset re-entering mode 1";
    AIBSetMode(s, 0);
    EXPECT_EQ(gCautionCarCount, 0u);
    AIBSetMode(s, 0);
    EXPECT_EQ(gCautionCarCount, 0u);
    AIBSetMode(s, 1);
    AIBCarRelease(s);
    EXPECT_EQ(gCautionCarCount, 0u) << "a release";
    // Suspended by the race option.
    gRaceOptions[0] = 0x8000000;
    AIBSetMode(s, 1);
    EXPECT_EQ(gCautionCarCount, 0u);
}

TEST_F(AIModesTest, TheCommonStepBlendsToTheDefaultLine)
{
    const float lap = gTrackLength;
    struct Case {
        const char *what;
        uint8_t from, line;
        float distance;
    };
    const Case cases[] = {
        {"from pit exit", 6, 2, 500000.0f},
        {"out of the caution from the high line", 1, 4, 1500000.0f},
        {"out of the caution from another line", 1, 5, 3000000.0f},
    };
    for (const Case &c : cases) {
        CarRecord *r = Fresh(21);
        AIBState *s = &r->aiState;
        s->mode = c.from;
        s->line = c.line;
        s->defaultLine = 0;
        AIBSetMode(s, 0);
        EXPECT_EQ(s->line, 0) << c.what;
        EXPECT_EQ(s->previousLine, c.line) << c.what;
        ASSERT_NE(s->flags & 0x80u, 0u) << c.what << ": a window blend";
        float span = s->blendEnd - s->blendStart;
        if (span < 0.0f) span += 1.0f;
        // The straight at 300000 is flat: no doubling.
        EXPECT_NEAR(span * lap, c.distance, 2000.0f) << c.what;
        Reset();
    }
    // From a fresh car: at once.
    CarRecord *r = Fresh(21);
    AIBSetMode(&r->aiState, 0);
    EXPECT_EQ(r->aiState.flags & 0xC0u, 0u);
    EXPECT_EQ(r->aiState.line, 2);
    // Leaving the box under caution keeps the pit line.
    gRaceControl->state = RACE_STATE_CAUTION;
    AIBSetMode(&r->aiState, 8);
    AIBSetMode(&r->aiState, 0);
    EXPECT_EQ(r->aiState.line, 7);
    gRaceControl->state = RACE_STATE_RACING;
}

TEST_F(AIModesTest, RetireAndFinishAskForARetireStopAndPitModesAreSix7And8OrParkedInTheLane)
{
    CarRecord *r = Fresh(21);
    AIBSetMode(&r->aiState, 2);
    EXPECT_EQ(r->procedure.requestKind, 6);
    for (uint8_t m = 0; m <= 15; m++) {
        r->aiState.mode = m;
        r->procedure.flags &= ~0x8u;
        EXPECT_EQ(AIBIsInPitMode(&r->aiState), m >= 6 && m <= 8 ? 1u : 0u) << int(m);
        r->procedure.flags |= 0x8u;
        EXPECT_EQ(AIBIsInPitMode(&r->aiState), m >= 6 && m <= 9 ? 1u : 0u) << int(m);
    }
    // Parked in the lane: the think keeps it still there.
    r->aiState.mode = 0;
    AIBSetMode(&r->aiState, 9);
    EXPECT_NE(r->aiState.flags & 0x20000u, 0u);
    EXPECT_EQ(AICarHoldOf(r)->holdByte, 7);
}

TEST_F(AIModesTest, ServiceLegsToTheirSpotsAndNoLegWithoutOne)
{
    struct Case {
        uint8_t mode;
        uint32_t bytes;
        uint8_t line;
    };
    // Far from the crawl line, mode 13 keeps its line and yields instead.
    const Case cases[] = {{13, 0x64140A01u, 255}, {15, 0x960A0A41u, 10}};
    for (const Case &c : cases) {
        CarRecord *r = Fresh(2);
        AIBSetMode(&r->aiState, c.mode);
        const BehaviourNode *leg = r->aiState.slots[4];
        ASSERT_NE(leg, nullptr) << int(c.mode);
        EXPECT_EQ(leg->type, BT_TARGET_STOP);
        EXPECT_EQ(leg->params[0], c.bytes) << int(c.mode);
        const float f = P(leg, 1);
        EXPECT_TRUE(f >= 0.0f && f <= 1.0f) << f;
        EXPECT_EQ(r->aiState.line, c.line) << int(c.mode);
        Reset();
    }
    // Without the spots (no grid section): no leg, no fault, a line in the
    // log saying why.
    GridPositionsSectionHandler(nullptr, 0);
    for (const Case &c : cases) {
        CarRecord *r = Fresh(2);
        testing::internal::CaptureStderr();
        AIBSetMode(&r->aiState, c.mode);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->aiState.slots[4], nullptr) << int(c.mode);
        EXPECT_NE(said.find("AI mode " + std::to_string(c.mode) + ": no grid position"), std::string::npos) << said;
        Reset();
    }
    // No incident car: mode 12 installs no leg either.
    gIncidentActive = 0;
    CarRecord *r = Fresh(1);
    testing::internal::CaptureStderr();
    AIBSetMode(&r->aiState, 12);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("AI mode 12: no track position of the incident car"), std::string::npos) << said;
    EXPECT_EQ(r->aiState.slots[4], nullptr);
    EXPECT_NE(r->aiState.slots[9], nullptr);
    EXPECT_EQ(r->aiState.line, 5) << "no incident car counts as stopped, and with no vehicle out to the "
                                     "side the track counts as blocked: the low line";
}

// The parking placement of a vehicle's leg to the wreck faces the way the
// lap runs where it parks (turned by at most 0.314 rad), wherever round the
// oval the wreck stands: before, it took the axes of the lap's second node,
// so on the far side of the oval the vehicles parked facing back down the
// lap and drove away from the access point they were sent home to.
TEST_F(AIModesTest, AVehicleParksFacingTheWayOfTheLapWhereverTheWreckStands)
{
    for (const double at : {0.1, 0.35, 0.6, 0.85}) {
        for (const uint32_t team : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "wreck at " << at << " of the lap, team " << team);
            CarRecord *wreck = Car(1, 0, at * double(gTrackLength), 0.0, 0.0f);
            wreck->damageLevel = 3;
            gIncidentActive = 1;
            gIncidentCar = wreck->handle;
            CarRecord *r = Fresh(team);
            AIBSetMode(&r->aiState, 12);
            const AICarHold *hold = AICarHoldOf(r);
            ASSERT_NE(hold, nullptr);
            ASSERT_TRUE(hold->hasTarget) << "a parking placement";
            const QKMatrix &m = hold->targetPlacement;
            // The lap node nearest the placement.
            const TrackAINode *nearest = nullptr;
            float best = INFINITY;
            for (int32_t i = 0; i < gTrackNodeCount; i++) {
                const TrackAINode *n = TrackAIGetNode(i, 0);
                if (!n) continue;
                const float dx = n->position[0] - m.m[3][0], dz = n->position[2] - m.m[3][2];
                if (dx * dx + dz * dz < best) best = dx * dx + dz * dz, nearest = n;
            }
            ASSERT_NE(nearest, nullptr);
            const float fl = std::hypot(m.m[2][0], m.m[2][2]), nl = std::hypot(nearest->forward[0], nearest->forward[2]);
            ASSERT_GT(fl * nl, 0.0f);
            const float cosine = (m.m[2][0] * nearest->forward[0] + m.m[2][2] * nearest->forward[2]) / (fl * nl);
            // 0.314 rad at most, and a little more against the nearest
            // node's axes in the turns.
            EXPECT_GE(cosine, 0.9f);
            Reset();
            gIncidentActive = 0;
            gIncidentCar = QK_NO_OBJECT;
        }
    }
}

// The parking spot of a service vehicle's leg to the incident: the point at
// the leg dropped onto the road below it; a sweep that finds no road (none
// there, or further below than it reaches) keeps the point, and a car that
// passes through things is not dropped. Each is raised by the ride height.
CollideTestModel *sFloor = nullptr;

uint32_t CollectFloor(const QKIVector *start, const QKIVector *end, uint32_t *buffer, uint32_t capacity)
{
    if (!sFloor || !(gQKCollideFlags & 1u)) return 0;
    const QKVector a = {float(start->x), float(start->y), float(start->z), 1.0f};
    const QKVector b = {float(end->x), float(end->y), float(end->z), 1.0f};
    QKIBox box;
    QKCollideSegmentBox(&a, &b, &box);
    return sFloor->NodeList(&box, buffer, capacity);
}

TEST_F(AIModesTest, TheParkingSpotIsDroppedOntoTheRoadAndASweepThatMissesKeepsThePoint)
{
    struct Case {
        const char *what;
        float below;  // the floor under the leg's point; 0: no floor
        bool ghost;
        float drop;   // how far the spot comes down
    };
    const Case cases[] = {
        {"a road 3000 below", 3000.0f, false, 3000.0f},
        {"a road 50 above", -50.0f, false, -50.0f},
        {"no road", 0.0f, false, 0.0f},
        {"a road further below than the sweep reaches", 150000.0f, false, 0.0f},
        {"a car passing through things", 3000.0f, true, 0.0f},
    };
    QKCollideCacheInit();
    const auto savedCollect = QKCollideCollectHook;
    QKCollideCollectHook = CollectFloor;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CarRecord *wreck = Car(1, 2, 900000.0, 0.2, 0.0f);
        CarRecord *r = Fresh(1);
        r->setup.v[1] = 0.6f;  // a ride height of its own
        if (c.ghost) r->flags2 |= CAR2_GHOST;
        gIncidentActive = 1;
        gIncidentCar = wreck->handle;
        Picture();
        // The leg first, to find its point; then again over the floor.
        AIBSetMode(&r->aiState, 12);
        const BehaviourNode *leg = r->aiState.slots[AIB_SLOT_PIT_BOX];
        ASSERT_NE(leg, nullptr);
        ASSERT_EQ(leg->params[0] & 0x40u, 0x40u) << "a leg that parks";
        QKVector p{};
        TrackAIPointAtDistance(0, &p, TrackAIToLapFraction(P(leg, 1)), P(leg, 2));
        CollideTestModel floor;
        if (c.below != 0.0f) {
            const float y = p.y - c.below, e = 200000.0f;
            const QKVector a = {p.x - e, y, p.z - e, 1.0f}, b = {p.x + e, y, p.z - e, 1.0f};
            const QKVector d = {p.x - e, y, p.z + e, 1.0f}, f = {p.x + e, y, p.z + e, 1.0f};
            // Fronts up: (c2 - c0) x (c1 - c0) points to +y.
            floor.Add(a, b, d);
            floor.Add(b, f, d);
            sFloor = &floor;
        }
        AICarHoldClear();
        AIBSetMode(&r->aiState, 0);
        AIBSetMode(&r->aiState, 12);
        sFloor = nullptr;
        const AICarHold *hold = AICarHoldOf(r);
        ASSERT_NE(hold, nullptr);
        ASSERT_EQ(hold->hasTarget, 1);
        QKMatrix raised{};
        raised.m[1][1] = 1.0f;
        CarRaiseToRideHeight(r, &raised);
        const float ride = raised.m[3][1];
        EXPECT_GT(ride, 1000.0f);
        const float *at = hold->targetPlacement.m[3];
        // A hit point comes from the sweep's whole-unit ends.
        EXPECT_NEAR(at[0], p.x, 1.0f);
        EXPECT_NEAR(at[2], p.z, 1.0f);
        EXPECT_NEAR(at[1], p.y - c.drop + ride, 2.0f);
        EXPECT_EQ(at[3], 1.0f);
        QKCollideCacheInit();
        Reset();
    }
    QKCollideCollectHook = savedCollect;
    QKCollideCacheInit();
}

}  // namespace
