// The race procedure and the pit lane on the demo oval's markers, with
// stand-in cars placed by node: the state a request becomes, the request
// windows, the pit zones, the service time of each request kind, the reset
// mask, the snapshot record and its check, the black flag, the exit hold,
// the pit-lane speed cut and the speeding penalty.
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"

#include "game/ai/AIBFormation.h"
#include "game/ai/AIStubs.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/PitLane.h"
#include "game/race/RaceProcedure.h"
#include "game/track/TrackAI.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Fixture that puts the race globals into a known state around each test and builds cars whose
// procedure can be driven directly. A test places a car with Car() or At(), forces its AI state
// with Mode(), calls one or more RaceProcedure functions, then reads back the mode, flags,
// countdown and request fields. The cars share gRaceControl, gRaceOptions, gServiceSlot and the
// pit plans, so a test that changes one of these affects the cars it places afterwards too.
class RaceProcedureTest : public RaceFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes up first and the track markers are installed on top of it;
        // TearDown undoes them in the opposite order.
        RaceFixture::SetUp();
        mTexas.Install();
        gRaceOptions[0] = 0x60;
        // -1 means no pace car. A test makes one by giving a car team 0 and storing its slot here,
        // and both parts are set together wherever a pace car is needed.
        gServiceSlot = -1;
        gCautionCarCount = 0;
        // Plans live in a global table, so one left by an earlier test would otherwise still be
        // there when a later test services a car in the same slot.
        std::memset(gPitPlans, 0, sizeof gPitPlans);
    }
    void TearDown() override
    {
        gRaceOptions[0] = 3;
        gServiceSlot = -1;
        gSessionFlags = 0;
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    // A computer car (team 20 + slot) at node on route, its procedure live.
    CarRecord *Car(int32_t slot, int32_t node = 100, int32_t route = 0)
    {
        const QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->handle = h;
        // Low team numbers are special to the procedure: 0 goes with the pace car and 2 is treated
        // as an incident vehicle. Starting at 20 keeps an ordinary test car clear of both.
        r->teamIndex = uint8_t(20 + slot);
        r->flags |= CAR_RACE_ENTRANT;
        r->pitBox = -1;
        r->aiState.car = h;
        r->aiState.mode = 0;
        RaceProcedureInit(&r->procedure, h);
        // This has to follow RaceProcedureInit, which sets up the record. Without RP_ACTIVE,
        // RaceProcedureSetState leaves the mode as it is, so state changes would silently do
        // nothing.
        r->procedure.flags |= RP_ACTIVE;
        At(r, node, route);
        return r;
    }
    // Moves a car without simulating it. The lap fraction is derived from the node so that code
    // comparing positions by either value sees the same place; setting trackNode alone would leave
    // the two disagreeing.
    static void At(CarRecord *r, int32_t node, int32_t route)
    {
        r->trackNode = node;
        r->route = route;
        r->lapFraction = float(node) / float(gTrackNodeCount);
    }
    // Writes the mode directly, bypassing RaceProcedureSetState and its remapping, so a test can
    // begin in a state that a request would not give it.
    static void Mode(CarRecord *r, uint8_t mode) { r->aiState.mode = mode; }
    TexasTrack mTexas;
};

TEST_F(RaceProcedureTest, NodeRangesWrapPastTheLastNode)
{
    // The start is included and the end is not. With start above end the range runs through the
    // last node and on from 0, so 550 and 10 are inside while 300 and 20 are outside.
    const RaceNodeRange wrap = {500, 20};
    EXPECT_EQ(RaceNodeInRange(wrap, 550), 1u);
    EXPECT_EQ(RaceNodeInRange(wrap, 10), 1u);
    EXPECT_EQ(RaceNodeInRange(wrap, 300), 0u);
    EXPECT_EQ(RaceNodeInRange(wrap, 20), 0u);
    EXPECT_EQ(RaceNodeInRange(wrap, 500), 1u);
    EXPECT_EQ(RaceNodeInRange(RaceNodeRange{10, 20}, 19), 1u);
    EXPECT_EQ(RaceNodeInRange(RaceNodeRange{10, 20}, 20), 0u);
    // A negative node counts as outside, not as a position before the start line.
    EXPECT_EQ(RaceNodeInRange(RaceNodeRange{10, 20}, -1), 0u);
}

TEST_F(RaceProcedureTest, TheDemoOvalsRangesRunInLapOrder)
{
    // Each marker range is short of half a lap: its markers come in lap
    // order, so no range wraps the wrong way round.
    for (uint32_t range = 1; range <= 16; range++) {
        const RaceNodeRange r = RaceMarkerRange(range);
        int32_t length = int32_t(r.end) - int32_t(r.start);
        // A range that crosses the start line has its end below its start. Running from 500 to 20
        // gives -480, and adding the node count turns that into the true forward length.
        if (length < 0) length += gTrackNodeCount;
        EXPECT_GT(length, 0) << "range " << range;
        EXPECT_LT(length, gTrackNodeCount / 2 + 1) << "range " << range;
    }
    // The pit's markers in the order a car meets them.
    const uint16_t *m = gTrackAI->markers;
    const int order[] = {TRACKAI_PIT_REQUEST_LATE_START, TRACKAI_PIT_APPROACH, TRACKAI_PIT_REQUEST_LATE_END,
                         TRACKAI_PIT_ENTRY, TRACKAI_PIT_PLAYER_ENTRY, TRACKAI_PIT_EXIT, TRACKAI_PIT_PLAYER_EXIT,
                         TRACKAI_PIT_DEPART};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; i++) {
        // Marker positions wrap at 256 and the pit stretch crosses the start line. Shifting by 128
        // moves the wrap to the far side of the lap: 250 becomes 122 and 5 becomes 133, so plain
        // less-than gives driving order.
        const int32_t a = (m[order[i - 1]] + 128) % 256, b = (m[order[i]] + 128) % 256;
        EXPECT_LT(a, b) << "marker " << order[i];
    }
}

TEST_F(RaceProcedureTest, ARequestedStateMapsByRaceStateEndAndFuel)
{
    // One case: the requested state, the conditions on the car and the race, the state it is in
    // already, and the state it should end up in. Where conditions compete the rows fix the
    // priority: a dry tank gives 2 even under caution, and caution gives 5 even for a car whose
    // race has ended.
    struct Row {
        uint32_t request;
        bool ended, dry, pace;
        uint8_t raceState, current;
        uint32_t extraFlags;
        uint32_t expect;
    };
    const Row rows[] = {
        {0, true, false, false, RACE_STATE_RACING, 0, 0, 3},
        {0, false, false, false, RACE_STATE_CAUTION, 0, 0, 5},
        {0, true, false, false, RACE_STATE_CAUTION, 0, 0, 5},
        {3, false, false, false, RACE_STATE_RACING, 0, 0, 3},
        {0, false, false, false, RACE_STATE_ROLLING_START, 0, 0, 1},
        {0, false, true, false, RACE_STATE_RACING, 0, 0, 2},
        {5, false, true, false, RACE_STATE_CAUTION, 0, 0, 2},
        {0, false, false, true, RACE_STATE_RACING, 10, 0, 5},
        {10, false, false, false, RACE_STATE_GRID, 7, 0, 7},              // in the pit lane: kept
        {10, false, false, false, RACE_STATE_GRID, 7, RP_FORCE, 10},      // unless forced
        {1, false, false, false, RACE_STATE_CAUTION, 5, 0, 5},            // 1 refused while held
        {1, false, false, false, RACE_STATE_ROLLING_START, 5, 0, 1},      // until the rolling start
        {1, false, false, false, RACE_STATE_CAUTION, 0, RP_REQUEST_NOW, 0},
        {5, false, false, false, RACE_STATE_CAUTION, 5, 0, 5},
        {10, false, false, false, RACE_STATE_GRID, 0, 0, 10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "request " << row.request << " current " << int(row.current));
        // Drops the previous row's car so that slot 1 can be filled again with fresh flags.
        CarStubClear();
        CarRecord *r = Car(1);
        if (row.pace) {
            r->teamIndex = 0;
            gServiceSlot = 1;
        }
        if (row.ended) r->flags |= CAR_RACE_ENDED;
        // This car flag is the out-of-fuel condition that turns a request into state 2.
        if (row.dry) r->flags |= 0x10000000;
        gRaceControl->state = row.raceState;
        Mode(r, row.current);
        r->procedure.flags |= row.extraFlags;
        RaceProcedureSetState(&r->procedure, row.request);
        EXPECT_EQ(r->aiState.mode, row.expect);
        // RP_FORCE applies to a single request. If it stayed set, a later ordinary request could
        // pull a car out of the pit lane state it should keep.
        EXPECT_EQ(r->procedure.flags & RP_FORCE, 0u) << "the force is used up";
        // Without this, the car in slot 1 of the following rows would still match the pace car's
        // slot.
        gServiceSlot = -1;
    }
    // Without the active flag nothing changes; an incident vehicle takes
    // only 9 and 11 to 14.
    CarStubClear();
    CarRecord *r = Car(2);
    // Clears RP_ACTIVE, which Car() had set, so the request for 10 must leave the mode at 0.
    r->procedure.flags = 0;
    RaceProcedureSetState(&r->procedure, 10);
    EXPECT_EQ(r->aiState.mode, 0u);
    r->procedure.flags = RP_ACTIVE;
    r->teamIndex = 2;
    RaceProcedureSetState(&r->procedure, 0);
    EXPECT_EQ(r->aiState.mode, 0u);
    RaceProcedureSetState(&r->procedure, 12);
    EXPECT_EQ(r->aiState.mode, 12u);
}

TEST_F(RaceProcedureTest, AHeldRequestInThePitLaneOnlyClearsTheHoldCountdown)
{
    CarRecord *r = Car(1, 250, 1);
    Mode(r, 7);
    // Armed for 3 seconds in 40 ms steps, the same hold a human gets on leaving the lane. The car
    // is in state 7, so the request for 5 must not move it but must still cancel this countdown.
    RaceCountdownArm(&r->procedure.holdCountdown, RaceProcedureExitHoldTick, 3.0f, 1, 40.0f);
    RaceProcedureSetState(&r->procedure, 5);
    EXPECT_EQ(r->aiState.mode, 7u);
    EXPECT_EQ(r->procedure.holdCountdown.callback, nullptr);
    // -1 marks a countdown that is not running; the callback is cleared with it, so nothing can
    // fire later.
    EXPECT_EQ(r->procedure.holdCountdown.remainingMs, -1.0f);
}

TEST_F(RaceProcedureTest, RequestWindowsLateClosedAndLowerKinds)
{
    // Range 8 runs from node 206 for 28 nodes: at 180 mph the first half
    // counts, at 80 mph all of it.
    struct Row {
        int32_t node;
        float speed;
        uint32_t expect;
    };
    // With 28 nodes from 206 the full window ends at 234 and the first half at 220. At the higher
    // speed 219 is still in time and 221 is late; at the lower speed 221 and 233 are in time and
    // 235 is late.
    const Row rows[] = {
        {206, 16090.0f, RP_REQUEST_NOW}, {219, 16090.0f, RP_REQUEST_NOW}, {221, 16090.0f, RP_REQUEST_LATE},
        {221, 7151.111f, RP_REQUEST_NOW}, {233, 7151.111f, RP_REQUEST_NOW}, {235, 7151.111f, RP_REQUEST_LATE},
        {100, 7151.111f, RP_REQUEST_LATE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "node " << row.node << " speed " << row.speed);
        CarStubClear();
        CarRecord *r = Car(1, row.node);
        r->speed = row.speed;
        // A late request is still accepted and returns 1. Only the flag tells whether it counts
        // now or waits.
        EXPECT_EQ(RaceProcedureRequestPit(&r->procedure, PIT_REQUEST_SERVICE, 0), 1u);
        EXPECT_EQ(r->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE), row.expect);
        EXPECT_EQ(r->procedure.requestKind, PIT_REQUEST_SERVICE);
    }
    // Closed pits make an undamaged car's service late, but not a fuel stop.
    CarStubClear();
    gRaceControl->flags |= RC_PITS_CLOSED;
    // Node 206 is the first node of the window, which is in time at both speeds tried above, so
    // the closed pits are what makes this request late.
    CarRecord *a = Car(1, 206);
    RaceProcedureRequestPit(&a->procedure, PIT_REQUEST_SERVICE, 0);
    EXPECT_EQ(a->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE), uint32_t(RP_REQUEST_LATE));
    CarRecord *b = Car(2, 206);
    RaceProcedureRequestPit(&b->procedure, PIT_REQUEST_FUEL_STOP, 0);
    EXPECT_EQ(b->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE), uint32_t(RP_REQUEST_NOW));
    gRaceControl->flags &= ~RC_PITS_CLOSED;
    // An accepted request refuses a lower kind and takes a higher one; kind
    // 4 keeps its seconds.
    EXPECT_EQ(RaceProcedureRequestPit(&b->procedure, PIT_REQUEST_NONE, 0), 0u);
    EXPECT_EQ(b->procedure.requestKind, PIT_REQUEST_FUEL_STOP);
    float seconds = 2.5f;
    uint32_t bits;
    // requestValue is a plain 32-bit word that carries the float's bit pattern, so the seconds are
    // copied bit for bit. A numeric conversion would turn 2.5 into 2.
    std::memcpy(&bits, &seconds, 4);
    EXPECT_EQ(RaceProcedureRequestPit(&b->procedure, PIT_REQUEST_TIMED, bits), 1u);
    EXPECT_EQ(b->procedure.requestValue, bits);
    EXPECT_EQ(RaceProcedureRequestPit(&b->procedure, 7, 0), 0u) << "no kind above 6";
    // In the pit lane a request is taken only while there is none.
    CarRecord *c = Car(3, 250, 1);
    Mode(c, 6);
    c->procedure.requestKind = PIT_REQUEST_NONE;
    EXPECT_EQ(RaceProcedureRequestPit(&c->procedure, PIT_REQUEST_SERVICE, 0), 1u);
    // The request windows concern cars still on the track. A car already in the lane gets neither
    // flag.
    EXPECT_EQ(c->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE), 0u);
    EXPECT_EQ(RaceProcedureRequestPit(&c->procedure, PIT_REQUEST_RETIRE, 0), 0u);
}

TEST_F(RaceProcedureTest, PitZonesByMarkerRange)
{
    struct Row {
        int32_t node, route;
        uint32_t flags;
        uint32_t expect;
    };
    // The lane zone crosses the start line, so nodes 245 and 5 both belong to it. Route decides as
    // well: node 245 on route 0 is the track alongside and has no zone. RP_TAKEN_IN removes the
    // exit zone at node 16 on route 0 but leaves the lane zone in place.
    const Row rows[] = {
        {228, 0, 0, RP_ZONE_APPROACH}, {239, 0, 0, RP_ZONE_APPROACH}, {245, 1, 0, RP_ZONE_LANE},
        {5, 1, 0, RP_ZONE_LANE},       {16, 1, 0, RP_ZONE_EXIT},      {20, 0, 0, RP_ZONE_EXIT},
        {100, 0, 0, 0},                {245, 0, 0, 0},                // on the lap beside the lane
        {16, 0, RP_TAKEN_IN, 0},       {245, 1, RP_TAKEN_IN, RP_ZONE_LANE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "node " << row.node << " route " << row.route);
        CarStubClear();
        CarRecord *r = Car(1, row.node, row.route);
        r->procedure.flags |= row.flags;
        EXPECT_EQ(RaceProcedurePitZone(&r->procedure), row.expect);
    }
    // The player's own car counts from "Pit Player Entry" (242).
    CarStubClear();
    // One node short of the player's entry marker, so even on the pit route the car is in no zone
    // yet.
    CarRecord *p = Car(0, 241, 1);
    p->flags |= CAR_HUMAN;
    EXPECT_EQ(RaceProcedurePitZone(&p->procedure), 0u);
    At(p, 243, 1);
    EXPECT_EQ(RaceProcedurePitZone(&p->procedure), uint32_t(RP_ZONE_LANE));
}

TEST_F(RaceProcedureTest, ServiceTimeByRequestKind)
{
    // One stop: the kind asked for, extra flags, the service time it should give, and the kind
    // left afterwards, since servicing can rewrite the kind. A drive-through becomes a penalty
    // stop once the car has been placed in the box.
    struct Row {
        uint8_t kind;
        uint32_t flags;
        float seconds;
        uint8_t kindAfter;
    };
    float timed = 2.5f;
    uint32_t timedBits;
    std::memcpy(&timedBits, &timed, 4);
    const Row rows[] = {
        {PIT_REQUEST_PENALTY, 0, 0.5f, PIT_REQUEST_PENALTY},
        {PIT_REQUEST_DRIVE_THROUGH, 0, 0.5f, PIT_REQUEST_DRIVE_THROUGH},
        {PIT_REQUEST_DRIVE_THROUGH, RP_PLACED_IN_BOX, 0.5f, PIT_REQUEST_PENALTY},
        {PIT_REQUEST_TIMED, 0, 2.5f, PIT_REQUEST_TIMED},
        {PIT_REQUEST_RETIRE, 0, -1.0f, PIT_REQUEST_RETIRE},
        // Kind 0 of an entrant is a fuel stop: the crew's time for the fuel
        // (2 s) and the jack (1 s).
        {PIT_REQUEST_NONE, 0, 3.0f, PIT_REQUEST_FUEL_STOP},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << int(row.kind));
        CarStubClear();
        CarRecord *r = Car(1, 250, 1);
        Mode(r, 7);
        r->fuel = r->fuelCapacity = 0;
        r->procedure.requestKind = row.kind;
        // Set for all rows, so the timed row must use it while the 0.5 and -1 rows show that the
        // other kinds ignore it.
        r->procedure.requestValue = timedBits;
        r->procedure.flags |= row.flags;
        RaceProcedureServiceCar(&r->procedure);
        EXPECT_EQ(r->aiState.mode, 9u);
        // Both bits must be set, so the masked value is compared with the whole mask; a test for
        // non-zero would pass with only one of them.
        EXPECT_EQ(r->procedure.flags & 0x800008u, 0x800008u);
        EXPECT_EQ(r->procedure.requestKind, row.kindAfter);
        EXPECT_EQ(r->procedure.serviceTime, row.seconds);
        // Retiring ends the car's race at the moment of service. There is no time to count down,
        // hence the -1, and the reason for the end is recorded as 7.
        if (row.kind == PIT_REQUEST_RETIRE) {
            EXPECT_NE(r->flags & CAR_RACE_ENDED, 0u);
            EXPECT_EQ(r->endReason, 7u);
        }
    }
    // A human car's service stop takes no time of its own; the pace car none.
    CarStubClear();
    CarRecord *h = Car(0, 250, 1);
    h->flags |= CAR_HUMAN;
    Mode(h, 7);
    h->procedure.requestKind = PIT_REQUEST_SERVICE;
    RaceProcedureServiceCar(&h->procedure);
    EXPECT_EQ(h->procedure.serviceTime, 0.0f);
    CarRecord *pace = Car(2, 250, 1);
    pace->teamIndex = 0;
    gServiceSlot = 2;
    Mode(pace, 7);
    RaceProcedureServiceCar(&pace->procedure);
    // -1 is also what the reset and a finished stop leave in serviceTime, so no countdown is
    // running, whereas the human's 0.0 is a stop with no time of its own.
    EXPECT_EQ(pace->procedure.serviceTime, -1.0f);
}

TEST_F(RaceProcedureTest, AHalfSecondStopTakesThirteenUpdates)
{
    CarRecord *r = Car(1, 250, 1);
    Mode(r, 7);
    r->procedure.requestKind = PIT_REQUEST_PENALTY;
    r->procedure.flags |= RP_ZONE_LANE;
    RaceProcedureServiceCar(&r->procedure);
    ASSERT_EQ(r->procedure.serviceTime, 0.5f);
    int updates = 0;
    // The limit of 100 keeps a stop that never finishes from hanging the test; the count check
    // below then fails instead.
    while (r->aiState.mode == 9 && updates < 100) {
        RaceProcedureUpdate(&r->procedure);
        updates++;
    }
    // With 40 ms steps, 12 updates cover 0.48 s and the 13th reaches 0.52 s, the first to pass
    // half a second.
    EXPECT_EQ(updates, 13);
    EXPECT_EQ(r->aiState.mode, 8u);
    EXPECT_EQ(r->procedure.serviceTime, -1.0f);
    EXPECT_EQ(r->procedure.flags & RP_IN_BOX, 0u);
}

TEST_F(RaceProcedureTest, TheResetKeepsItsMaskAndTheSnapshotRecordRoundTrips)
{
    CarRecord *r = Car(1);
    RaceProcedure &p = r->procedure;
    // Starting from all ones makes the result equal to the mask itself: the bits still set in
    // 0x18368401 are the ones a reset keeps. menuFlags works the same way, with 0x5 surviving.
    p.flags = 0xffffffffu;
    p.menuFlags = 0xff;
    p.lastLapSeen = 4;
    p.serviceTime = 3.0f;
    RaceCountdownArm(&p.holdCountdown, RaceProcedureExitHoldTick, 3.0f, 1, 40.0f);
    RaceProcedureReset(&p);
    EXPECT_EQ(p.flags, 0x18368401u);
    EXPECT_EQ(p.menuFlags, 0x5u);
    EXPECT_EQ(p.lastLapSeen, 4) << "kept while the radio stays closed";
    EXPECT_EQ(p.serviceTime, -1.0f);
    EXPECT_EQ(p.holdCountdown.callback, nullptr);
    // With only this bit set the reset forgets the last lap seen, whereas it kept it above when
    // the menu bits were all set.
    p.menuFlags = 0x1;
    RaceProcedureReset(&p);
    EXPECT_EQ(p.lastLapSeen, -1);

    RaceProcedure a = {};
    // The no-object handle must be accepted by the check. The bad handles further down are refused
    // because they are neither this value nor an entry in the object table.
    a.car = QK_NO_OBJECT;
    a.flags = 0x12345678u;
    a.serviceTime = 1.25f;
    a.pitEntrySpeed = 77.5f;
    a.savedWord = 0xdeadbeefu;
    a.requestKind = 4;
    a.savedCameraMode = 19;
    a.restartLap = -1;
    a.requestValue = 0x40200000u;
    a.pitCrewObject = a.pitCameraObject = QK_NO_OBJECT;
    a.lastLapSeen = -3;
    a.menuFlags = 0x3d;
    a.formationLaps = -2;
    a.formationDistance = -1.5f;
    uint8_t first[RACE_PROCEDURE_SAVE_BYTES + 4];
    // The fill pattern lets the byte after the record show whether the save wrote too far.
    std::memset(first, 0xaa, sizeof first);
    EXPECT_EQ(RaceProcedureSave(&a, first), 44u);
    EXPECT_EQ(first[44], 0xaa) << "44 bytes, no more";
    EXPECT_EQ(first[20], 4u);
    EXPECT_EQ(first[21], 19u);
    EXPECT_EQ(first[37], 0x3cu) << "the radio menu's bit is not saved";
    // lastLapSeen is stored in a single byte: -3 becomes 0xfd.
    EXPECT_EQ(first[36], 0xfdu);
    uint32_t word;
    std::memcpy(&word, first + 4, 4);
    EXPECT_EQ(word, 0x12345678u);
    std::memcpy(&word, first + 16, 4);
    EXPECT_EQ(word, 0xdeadbeefu);
    RaceProcedure b = {};
    EXPECT_EQ(RaceProcedureLoad(&b, first), 44u);
    // Left unfilled on purpose of the comparison below: a byte that the save skipped, padding
    // included, would hold unrelated contents here and 0xaa in the first buffer, and could then
    // show up as a difference.
    uint8_t second[RACE_PROCEDURE_SAVE_BYTES];
    RaceProcedureSave(&b, second);
    EXPECT_EQ(std::memcmp(first, second, 44), 0);

    // Refused: a kind above 6, a handle outside the object table.
    struct Bad {
        // One damaged field: its byte offset in the saved record, the value to put there, and the
        // name RaceProcedureCheck must return for it.
        size_t at;
        uint32_t value;
        const char *field;
    };
    const Bad bad[] = {{20, 7, "requestKind"}, {20, 255, "requestKind"}, {0, 0x0000ffffu, "car"},
                       {28, 0x0001ff00u, "pitCrewObject"}, {32, 0x00ffffffu, "pitCameraObject"}};
    for (const Bad &e : bad) {
        uint8_t bytes[44];
        std::memcpy(bytes, first, 44);
        // The kind is one byte, with the camera mode right after it at offset 21. Writing four
        // bytes here would damage that neighbour too.
        if (e.at == 20) bytes[20] = uint8_t(e.value);
        else std::memcpy(bytes + e.at, &e.value, 4);
        ASSERT_NE(RaceProcedureCheck(bytes), nullptr) << e.field;
        EXPECT_STREQ(RaceProcedureCheck(bytes), e.field);
        RaceProcedure c = b;
        EXPECT_EQ(RaceProcedureLoad(&c, bytes), 0u);
        EXPECT_EQ(c.flags, b.flags) << "a refused record changes nothing";
    }
}

// Counts the penalty callbacks in the car's lap callback list by walking its links; each match
// adds 1. The car must have lapTimes, since the list hangs from it.
static uint32_t PenaltyCallbacks(const CarRecord *r)
{
    uint32_t n = 0;
    for (LapCallback *c = *LapTimesGetCallbacks(r->lapTimes); c; c = c->next) n += c->id == gPenaltyCallbackId;
    return n;
}

TEST_F(RaceProcedureTest, TheBlackFlagIsRaisedOnceAndACarWithoutLapTimesGetsNoCallback)
{
    CarRecord *r = Car(1);
    r->lapTimes = Time(r->handle);
    RaceProcedureBlackFlag(&r->procedure, 3);
    EXPECT_NE(RaceFlagsMask(1) & (1u << RACE_FLAG_BLACK), 0u);
    ASSERT_EQ(PenaltyCallbacks(r), 1u);
    // The laps to serve are held above the low byte of the argument, so 3 laps are 768.
    EXPECT_EQ((*LapTimesGetCallbacks(r->lapTimes))->argument, 3u * 256u);
    RaceProcedureBlackFlag(&r->procedure, 3);
    EXPECT_EQ(PenaltyCallbacks(r), 1u) << "not raised twice";
    EXPECT_EQ(RaceStubCount("SpeechSay 221"), 1u);

    CarRecord *bare = Car(2);
    // The flag must still go up, and the call must cope with having no list to add the callback
    // to.
    bare->lapTimes = nullptr;
    RaceProcedureBlackFlag(&bare->procedure, 2);
    EXPECT_NE(RaceFlagsMask(2) & (1u << RACE_FLAG_BLACK), 0u);
}

// Under the rolling start a car the formation queue does not hold (one back
// from its reset, say) waits at the restart mark's stretch for no car ahead;
// only a queued one behind a car at its mark goes on.
TEST_F(RaceProcedureTest, UnderTheRollingStartOnlyAQueuedCarFollowsTheOneAheadToTheMark)
{
    gRaceControl->state = RACE_STATE_ROLLING_START;
    AIBFormationReset();
    TrackAIRange range = {0, 0};
    TrackAIGetMarkerRange(11, &range);
    // All three stand on the same node in the same state, so their place in the queue is the only
    // thing that can make the results differ.
    CarRecord *ahead = Car(1, range.start), *loose = Car(2, range.start), *queued = Car(3, range.start);
    for (CarRecord *r : {ahead, loose, queued}) Mode(r, 1);
    AIBFormationInsertBehind(ahead->handle, QK_NO_OBJECT);
    AIBFormationInsertBehind(queued->handle, ahead->handle);
    // Set by hand to stand for a car that has already reached the mark, which is what the queued
    // car looks for in the one ahead.
    ahead->procedure.flags |= RP_AT_RESTART_MARK;
    RaceProcedureUpdate(&loose->procedure);
    RaceProcedureUpdate(&queued->procedure);
    EXPECT_EQ(loose->procedure.flags & RP_AT_RESTART_MARK, 0u);
    EXPECT_EQ(queued->procedure.flags & RP_AT_RESTART_MARK, uint32_t(RP_AT_RESTART_MARK));
    // The queue is global; emptying it keeps this test's handles from being seen by later tests.
    AIBFormationReset();
}

TEST_F(RaceProcedureTest, TheCurrentLapCountsThePaceCarOnlyWhenThereIsOne)
{
    CarRecord *r = Car(1, 120);
    r->lapTimes = Time(r->handle);
    LapTimesSetLap(r->lapTimes, 3);
    gRaceOptions[0] |= 0x8;
    EXPECT_EQ(RaceProcedureCurrentLap(&r->procedure), 4) << "no pace car";
    CarRecord *pace = Car(2, 100);
    pace->teamIndex = 0;
    gServiceSlot = 2;
    // The car at node 120 is past the pace car at 100 and is counted one lap further on; when the
    // pace car moves to 130 the extra lap goes away.
    EXPECT_EQ(RaceProcedureCurrentLap(&r->procedure), 5) << "ahead of the pace car";
    At(pace, 130, 0);
    EXPECT_EQ(RaceProcedureCurrentLap(&r->procedure), 4);
}

TEST_F(RaceProcedureTest, TheWingAndTheFuelAfterAStop)
{
    // Without steps the wing stays; the trim is held inside half a step.
    EXPECT_EQ(RaceProcedureWingAfterStop(0.37f, 0.0f, 0.3f), 0.37f);
    EXPECT_EQ(RaceProcedureWingAfterStop(0.37f, -4.0f, 0.3f), 0.37f);
    // Half of 17 steps is 8.5, rounded up to 9. The trim of 0.7 is cut to 0.49, less than half a
    // step, so the result, 9.49 / 17, still rounds back to step 9.
    EXPECT_FLOAT_EQ(RaceProcedureWingAfterStop(0.5f, 17.0f, 0.7f), (9.0f + 0.49f) / 17.0f);
    EXPECT_FLOAT_EQ(RaceProcedureWingAfterStop(0.5f, 17.0f, -0.5f), (9.0f - 0.49f) / 17.0f);
    EXPECT_FLOAT_EQ(RaceProcedureWingAfterStop(0.5f, 12.0f, 0.2f), (6.0f + 0.2f) / 12.0f);

    CarRecord *r = Car(1, 250, 1);
    Mode(r, 7);
    r->procedure.requestKind = PIT_REQUEST_SERVICE;
    r->procedure.flags |= RP_ZONE_LANE;
    r->fuel = 500;
    r->fuelCapacity = 0;  // a tank of nothing
    PitPlanPut(1, PitPlanEntry{PIT_PLAN_FUEL, 0x1e, 0.0f, 0.8f, 0.0f});
    RaceProcedureServiceCar(&r->procedure);
    // Uses up the service time, so the very next update finishes the stop and applies the new fuel
    // load.
    r->procedure.serviceTime = 0.0f;
    RaceProcedureUpdate(&r->procedure);
    EXPECT_EQ(r->aiState.mode, 8u);
    // The 500 on board must not survive, since the tank can hold nothing.
    EXPECT_EQ(r->fuel, 0);
}

TEST_F(RaceProcedureTest, LeavingThePitLaneAHumanIsHeldThreeSecondsAComputerRejoins)
{
    CarRecord *c = Car(1, 20, 1);
    Mode(c, 8);
    // The flag says the car was in the exit zone, while node 30 on route 0 lies beyond it. The
    // next update therefore sees the car leave the zone.
    c->procedure.flags |= RP_ZONE_EXIT;
    At(c, 30, 0);
    RaceProcedureUpdate(&c->procedure);
    EXPECT_EQ(c->aiState.mode, 0u) << "a computer car rejoins at once";

    CarRecord *h = Car(0, 20, 1);
    h->flags |= CAR_HUMAN;
    Mode(h, 8);
    h->procedure.flags |= RP_ZONE_EXIT;
    At(h, 30, 0);
    // This update only arms the hold and leaves the mode at 8. The 75 updates counted below come
    // after it: 3000 ms in steps of 40 ms.
    RaceProcedureUpdate(&h->procedure);
    EXPECT_EQ(h->aiState.mode, 8u);
    ASSERT_EQ(h->procedure.holdCountdown.callback, RaceProcedureExitHoldTick);
    EXPECT_EQ(h->procedure.holdCountdown.remainingMs, 3000.0f);
    EXPECT_EQ(h->procedure.holdCountdown.stepMs, 40.0f);
    int updates = 0;
    while (h->aiState.mode == 8 && updates < 200) {
        RaceProcedureUpdate(&h->procedure);
        updates++;
    }
    EXPECT_EQ(updates, 75);
    EXPECT_EQ(h->aiState.mode, 0u);
}

TEST_F(RaceProcedureTest, EnteringTooFastCutsTo60AndTheSpeedingRuleBlackFlagsOnTheWayOut)
{
    gSessionFlags |= 0x100;
    gRaceOptions[0] |= 0x200000;
    CarRecord *h = Car(0, 238, 0);
    h->flags |= CAR_HUMAN;
    h->lapTimes = Time(h->handle);
    // 89.38889 speed units make 1 mph, so this is 80.5 mph, and the 5363.333 and 5810.278 checked
    // below are 60 and 65 mph.
    h->speed = h->forwardSpeed = 80.5f * 89.38889f;
    RaceProcedureRequestPit(&h->procedure, PIT_REQUEST_PENALTY, 0);
    h->procedure.flags |= RP_DRIVER_REQUEST;
    RaceProcedureEnterPit(&h->procedure);
    EXPECT_EQ(h->aiState.mode, 7u);
    // Entering only records the offence. The black flag waits until the car rejoins.
    EXPECT_NE(h->procedure.flags & RP_PENALTY_PENDING, 0u);
    At(h, 245, 1);
    RaceProcedureUpdate(&h->procedure);
    EXPECT_NE(h->procedure.flags & RP_ZONE_LANE, 0u);
    EXPECT_NEAR(h->forwardSpeed, 5363.333f, 0.01f) << "60 mph at once";
    // In the lane the AI drives the car, held by its pit-lane speed node to
    // 65 mph at full weight.
    EXPECT_NE(h->flags & CAR_AI_DRIVEN, 0u);
    const BehaviourNode *limit = h->aiState.slots[AIB_SLOT_PIT_SPEED];
    // Stops the test here if the slot is empty, because the lines below read through the pointer.
    ASSERT_NE(limit, nullptr);
    EXPECT_NE(limit->flags & BN_ACTIVE, 0u);
    // Node parameters are raw 32-bit words, so the speed has to be read back as a float's bit
    // pattern.
    EXPECT_NEAR(std::bit_cast<float>(limit->params[0]), 5810.278f, 0.01f);
    // Out of the lane: the rejoin raises the black flag, 2 laps to serve.
    RaceProcedureRejoin(&h->procedure);
    EXPECT_NE(RaceFlagsMask(0) & (1u << RACE_FLAG_BLACK), 0u);
    ASSERT_EQ(PenaltyCallbacks(h), 1u);
    // Two laps held above the low byte: 2 * 256.
    EXPECT_EQ((*LapTimesGetCallbacks(h->lapTimes))->argument, 512u);
    EXPECT_EQ(h->procedure.flags & RP_PENALTY_PENDING, 0u);
}

TEST_F(RaceProcedureTest, AClosedPitDriveInUndamagedAndFuelledIsADriveThrough)
{
    gRaceControl->flags |= RC_PITS_CLOSED;
    CarRecord *h = Car(0, 243, 1);
    h->flags |= CAR_HUMAN;
    h->fuel = 1000000;
    h->fuelCapacity = 12672000;
    // About 34 mph, well under the 60 mph limit, so speeding plays no part in the outcome.
    h->forwardSpeed = 3000.0f;
    // At 60000 a lap the fuel on board lasts 16 full laps, so the car is not short and has no need
    // of a stop.
    CarSetFuelPerLap(60000);
    RaceProcedureDriveIn(&h->procedure);
    EXPECT_EQ(h->procedure.requestKind, PIT_REQUEST_DRIVE_THROUGH);
    EXPECT_NE(h->procedure.flags & RP_DRIVER_REQUEST, 0u);
}

TEST_F(RaceProcedureTest, ABlackFlaggedCarServesItsPenaltyInTheBox)
{
    // Under green a black-flagged car that pits for service stops 0.5 s
    // instead, and the stop clears the flag.
    gRaceControl->state = RACE_STATE_RACING;
    CarRecord *r = Car(1, 226);
    r->lapTimes = Time(r->handle);
    RaceProcedureBlackFlag(&r->procedure, 2);
    RaceProcedureRequestPit(&r->procedure, PIT_REQUEST_SERVICE, 0);
    RaceProcedureEnterPit(&r->procedure);
    // The kind changes on entering the pit, not when the request is made, so the flag must already
    // be up by then.
    EXPECT_EQ(r->procedure.requestKind, PIT_REQUEST_PENALTY);
    At(r, 250, 1);
    r->procedure.flags |= RP_ZONE_LANE;
    RaceProcedureServiceCar(&r->procedure);
    EXPECT_EQ(r->procedure.serviceTime, 0.5f);
    // Thirteen updates are what a half-second stop takes, so the loop ends just as the stop
    // completes.
    for (int i = 0; i < 13; i++) RaceProcedureUpdate(&r->procedure);
    EXPECT_EQ(r->aiState.mode, 8u);
    EXPECT_EQ(RaceFlagsMask(1) & (1u << RACE_FLAG_BLACK), 0u);
}

TEST_F(RaceProcedureTest, AnUnservedSpeedingPenaltyTakesTheCarOutTwoLapsOn)
{
    CarRecord *h = Car(0, 30);
    h->flags |= CAR_HUMAN;
    h->lapTimes = Time(h->handle);
    h->procedure.flags |= RP_PENALTY_PENDING;
    RaceProcedureRejoin(&h->procedure);
    ASSERT_EQ(PenaltyCallbacks(h), 1u);
    // Running the list by hand stands for finishing a lap. The callback starts with two laps, so
    // the first run uses one and the second takes the car out.
    LapCallbacksRun(LapTimesGetCallbacks(h->lapTimes), h->handle);
    EXPECT_EQ(h->flags & CAR_RACE_ENDED, 0u) << "one lap on: still racing";
    LapCallbacksRun(LapTimesGetCallbacks(h->lapTimes), h->handle);
    EXPECT_NE(h->flags & CAR_RACE_ENDED, 0u) << "two laps on: out";
    EXPECT_NE(RaceFlagsMask(0) & (1u << RACE_FLAG_OUT), 0u);
}

TEST_F(RaceProcedureTest, TheMenuSlotIsTheLocalPlayers)
{
    CarRecord *r = Car(2);
    EXPECT_EQ(RaceProcedureMenuSlot(2), -1) << "a computer car has no menu";
    r->flags |= CAR_HUMAN;
    // A menu needs a human car, a local player as controller and an input index of 0 or more; the
    // result is that index, not the car's slot.
    gDriverSlots[2].controller = CONTROLLER_LOCAL_PLAYER;
    gDriverSlots[2].inputIndex = 1;
    EXPECT_EQ(RaceProcedureMenuSlot(2), 1);
    gDriverSlots[2].inputIndex = -1;
    EXPECT_EQ(RaceProcedureMenuSlot(2), -1);
    EXPECT_EQ(RaceProcedureMenuSlot(7), -1) << "a free slot";
    gDriverSlots[2].controller = 0;
}

} // namespace

namespace {

// Following the field under caution, a car the formation does not hold has
// no car ahead in it to wait for: it waits (no restart mark) and asks the
// queue nothing (the queue treats such a question as a fault).
TEST_F(RaceProcedureTest, AFollowingCarOutsideTheFormationWaitsWithoutAskingForTheCarAhead)
{
    AIBFormationClear();
    CarRecord *first = Car(0, 120), *second = Car(1, 110);
    Mode(first, 1);
    Mode(second, 1);
    // Neither car is in the emptied queue, so the one in front on the track must wait just like
    // the one behind it.
    RaceProcedureUpdate(&second->procedure);
    RaceProcedureUpdate(&first->procedure);
    EXPECT_EQ(second->procedure.flags & 0x80u, 0u);
    EXPECT_EQ(first->procedure.flags & 0x80u, 0u);
    EXPECT_EQ(second->aiState.mode, 1u);
}

}  // namespace

// With the pits closed (a caution forming, a rolling start before the line)
// a computer car's stop waits; the pace car leading the field on the grid
// or into the restart (states 10 and 1) is let in, or the field it leads
// could never take the green.
TEST_F(RaceProcedureTest, WithThePitsClosedOnlyThePaceCarLeadingTheFieldTurnsIn)
{
    struct Row {
        bool pace;
        uint8_t state;
        bool turns;
    } rows[] = {
        {true, 10, true},
        {true, 1, true},
        {true, 5, false},
        {false, 1, false},
        {false, 0, false},
    };
    // Consumption is global, so the old value is kept and put back at the end. The checks in the
    // loop do not stop the test on failure, so the restoring lines are still reached.
    const float savedPerLap = gFuelPerLap;
    gFuelPerLap = 1000000.0f;  // a full tank holds 12 laps: none of them is short of fuel
    int32_t slot = 1;
    for (const Row &row : rows) {
        CarRecord *r = Car(slot, 202);  // inside the turn-in stretch from 5 nodes before "Pit Approach"
        r->fuelCapacity = r->fuel = 12672000;
        if (row.pace) {
            r->teamIndex = 0;
            gServiceSlot = slot;
        }
        Mode(r, row.state);
        // Set directly in place of a call to RaceProcedureRequestPit, which would mark the request
        // late with the pits closed.
        r->procedure.flags |= RP_REQUEST_NOW;
        r->procedure.requestKind = PIT_REQUEST_SERVICE;
        RaceControlSetPitsClosed(1);
        RaceProcedurePitDecision(&r->procedure);
        if (row.turns) {
            EXPECT_EQ(r->aiState.mode, RP_STATE_BOX_APPROACH) << "pace " << row.pace << " state " << int(row.state);
            EXPECT_EQ(r->procedure.flags & RP_PITS_CLOSED, 0u);
        } else {
            EXPECT_EQ(r->aiState.mode, row.state) << "pace " << row.pace << " state " << int(row.state);
            // The refused car keeps its state and carries this flag, while a pace car that is let
            // in must not have it.
            EXPECT_NE(r->procedure.flags & RP_PITS_CLOSED, 0u) << "it met the closed pits";
        }
        gServiceSlot = -1;
        // Each row gets a slot of its own, so cars from earlier rows stay in place without being
        // reused.
        slot++;
    }
    RaceControlSetPitsClosed(0);
    gFuelPerLap = savedPerLap;
}
