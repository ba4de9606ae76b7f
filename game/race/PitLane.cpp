/*
 * Takes a car through a pit stop: a request is filed, acted on near the lane entrance, and carried
 * out by a step function that follows the car through approach, lane, box and exit.
 * RaceProcedureRequestPit marks a request as NOW or LATE, RaceProcedurePitDecision turns it into
 * RaceProcedureEnterPit, and RaceProcedurePitLaneStep then dispatches on the zone and the AI mode.
 * They share the procedure's flags, requestKind and serviceTime, plus the per-car entry in
 * gPitPlans that says what work is done. The zone bits are written by the lane step and read by
 * the decision, and a plan has to be settled before the crew is created from it.
 */
#include "game/race/PitLane.h"

#include "game/ai/AIBPitStop.h"

#include "engine/QKMath.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceStubs.h"
#include "game/frontend/SetupPage.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"

#include <cmath>
#include <cstring>

// ---- pit plans

PitPlanEntry PitPlanGet(int32_t slot)
{
    // A slot outside 0 to 39 yields an all-zero entry, which reads as a plan with no services.
    PitPlanEntry e = {};
    if (slot < 0 || slot >= 40) return e;
    // An entry takes 16 bytes: two single bytes at 0 and 1, then three four-byte values at 4, 8
    // and 12. The values are copied with memcpy because the table is a plain byte array with no
    // promised alignment.
    const uint8_t *p = &gPitPlans[16 * slot];
    e.plan = p[0];
    e.allowed = p[1];
    std::memcpy(&e.keptFuel, p + 4, 4);
    std::memcpy(&e.fuel, p + 8, 4);
    std::memcpy(&e.wingTrim, p + 12, 4);
    return e;
}

// Writes the layout PitPlanGet reads. Bytes 2 and 3 of the entry keep their old content, and a
// slot outside the table is dropped silently.
void PitPlanPut(int32_t slot, const PitPlanEntry &e)
{
    if (slot < 0 || slot >= 40) return;
    uint8_t *p = &gPitPlans[16 * slot];
    p[0] = e.plan;
    p[1] = e.allowed;
    std::memcpy(p + 4, &e.keptFuel, 4);
    std::memcpy(p + 8, &e.fuel, 4);
    std::memcpy(p + 12, &e.wingTrim, 4);
}

// ---- helpers

static uint16_t Marker(uint32_t m) { return gTrackAI ? gTrackAI->markers[m] : uint16_t(0); }
static bool InRange(const CarRecord *car, uint32_t range)
{
    return RaceNodeInRange(RaceMarkerRange(range), car->trackNode) != 0;
}
static bool Between(const CarRecord *car, uint32_t from, uint32_t to)
{
    return RaceNodeInRange(RaceNodeRange{Marker(from), Marker(to)}, car->trackNode) != 0;
}
static bool HumanDrivenByAI(const CarRecord *car) { return (car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN); }
static bool Replaying() { return (gReplayState & REPLAY_PLAYBACK) != 0; }
static float Mph(float unitsPerTick) { return unitsPerTick / PIT_UNITS_PER_MPH; }
static bool OnPitRoute(const CarRecord *car) { return car->route == 1; }
static bool PitsClosed() { return RaceControlPitsClosed() != 0; }
static bool OnCrawlLine(const CarRecord *car) { return car->aiState.line == TRACKAI_CRAWL_LINE; }

// A car without AI variables reads as 0, the same value as a car with no offset.
static float Lateral(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v ? v->carLateral : 0.0f;
}

// Distance forward round the lap, so a point behind the car comes out as most of a lap and not as
// a negative number. From 0.9 to 0.1 the difference is -0.8, which wraps to 0.2 of the track
// length.
static float LapDistanceTo(const CarRecord *car, float fraction)
{
    float d = fraction - car->lapFraction;
    if (d < 0.0f) d += 1.0f;
    return d * gTrackLength;
}

// The velocity along the pit-lane node's direction.
static float VelocityAlongLane(const CarRecord *car)
{
    const TrackAINode *node = TrackAIGetNode(car->trackNode, 1);
    const TrackAINode *next = TrackAIGetNode(TrackAIWrapNode(car->trackNode, 1), 1);
    // Without two nodes to give a direction, or without a body, the car's own forward speed stands
    // in. That value no longer tells whether the car moves with or against the lane.
    if (!node || !next || !car->body) return car->forwardSpeed;
    QKVector a, b;
    TrackAINodeCentre(node, &a);
    TrackAINodeCentre(next, &b);
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float len = std::sqrt(dx * dx + dz * dz);
    // Two nodes on the same spot have no direction, and the division below would be by zero.
    if (len <= 0.0f) return car->forwardSpeed;
    // Dot product with the unit direction in the ground plane: positive along the lane, negative
    // against it, whichever way the car faces. RaceProcedureDriveIn depends on that sign.
    return (car->body->velocity.x * dx + car->body->velocity.z * dz) / len;
}

// ---- requests

void RaceProcedureRequestWindow(const RaceProcedure *procedure, bool crawl, RaceNodeRange *window)
{
    // The window starts where the marker range starts and covers between half and the full range,
    // depending on speed: the faster the car, the earlier a request counts as too late. A missing
    // car is taken as standing still and gets the longest window.
    const CarRecord *car = RaceProcedureCar(procedure);
    const RaceNodeRange r = RaceMarkerRange(crawl ? 15 : 8);
    int32_t length = int32_t(r.end) - int32_t(r.start);
    // A range that crosses node 0 has its end below its start, so the node count is added to get
    // the true length.
    if (length < 0) length += gTrackNodeCount;
    const float f = 1.0f - QKInverseLerpClamped(7151.111f, 16090.0f, car ? car->speed : 0.0f);
    const int32_t half = length / 2;
    // With a length of 40 nodes, half is 20. A car at 16090 or faster has f = 0 and gets 20 nodes,
    // one at 7151.111 or slower has f = 1 and gets 40, and one midway gets 30.
    const int32_t span = half + int32_t(float(half) * f);
    window->start = r.start;
    window->end = uint16_t(TrackAIWrapNode(r.start, span));
}

static bool InRequestWindow(const RaceProcedure *procedure, const CarRecord *car, bool crawl)
{
    RaceNodeRange w;
    RaceProcedureRequestWindow(procedure, crawl, &w);
    return RaceNodeInRange(w, car->trackNode) != 0;
}

// Files a request and returns 1, or returns 0 if it is refused. When one is already waiting, the
// numeric order of the kinds is their priority: a lower kind is refused, an equal or higher one
// replaces it. Reordering the enum would change which request wins.
uint32_t RaceProcedureRequestPit(RaceProcedure *procedure, uint8_t kind, uint32_t value)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || kind >= PIT_REQUEST_KINDS) return 0;
    // A car already in a pit mode gets no NOW or LATE flag, since there is no entrance left to
    // wait for. It just takes on the kind, provided it has none yet.
    if (AIBIsInPitMode(&car->aiState)) {
        if (procedure->requestKind != PIT_REQUEST_NONE) return 0;
    } else if (!(procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE))) {
        bool late;
        // Closed pits put off the request of an undamaged car unless it is a fuel stop. The rest
        // are late only when the car is still on route 0 and outside its request window.
        if (PitsClosed() && !RaceProcedureDamaged(car) && kind != PIT_REQUEST_FUEL_STOP) {
            late = true;
        } else {
            late = car->route == 0 && !InRequestWindow(procedure, car, OnCrawlLine(car));
        }
        // The conditional covers the whole right-hand side, so exactly one of the two flags is
        // added. A car that is just giving up the lane gets LATE even inside the window.
        procedure->flags |= late || (procedure->flags & RP_LEAVE_LANE) ? RP_REQUEST_LATE : RP_REQUEST_NOW;
    } else if (kind < procedure->requestKind) {
        return 0;
    }
    procedure->requestKind = kind;
    // The value belongs to timed stops alone. Other kinds leave the stored one untouched.
    if (kind == PIT_REQUEST_TIMED) procedure->requestValue = value;
    return 1;
}

// Drops the waiting flags but keeps requestKind. A car already on its way in is also told to leave
// the lane, which RaceProcedurePitDecision carries out. The three excluded modes are those where
// the car is driving through, standing in its box or pulling out of it.
void RaceProcedureCancelRequest(RaceProcedure *procedure)
{
    procedure->flags &= ~(RP_REQUEST_NOW | RP_REQUEST_LATE);
    const CarRecord *car = RaceProcedureCar(procedure);
    const uint32_t s = car ? car->aiState.mode : 0;
    if (car && AIBIsInPitMode(&car->aiState) && s != RP_STATE_DRIVE_THROUGH && s != RP_STATE_LEAVE_BOX &&
        s != RP_STATE_PARKED)
        procedure->flags |= RP_LEAVE_LANE;
}

// ---- speed limit, HUD

void RaceProcedureSetSpeedLimit(RaceProcedure *procedure, float mph, float weight)
{
    CarRecord *car = RaceProcedureCar(procedure);
    // The two factors give about 89.39 speed units per mph, so a limit of 65 is passed on as about
    // 5810.
    if (car) AIBSetPitSpeedLimit(&car->aiState, mph * 1.609e7f * 5.5555556e-6f, weight);
}

void RaceProcedureClearSpeedLimit(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (car) AIBClearPitSpeedLimit(&car->aiState);
}

void RaceProcedureSaveHud(RaceProcedure *procedure)
{
    // The layout is saved on the first call only. Lane entry and box service can both get here,
    // and a second save would store the -1 written below as the layout to go back to.
    if (!(procedure->flags & RP_HUD_SAVED)) {
        procedure->savedHudLayout = gHudLayout;
        procedure->flags |= RP_HUD_SAVED;
    }
    // A car that was taken in keeps its display, so RP_TAKEN_IN has to be set before this is
    // called.
    if (!Replaying() && !(procedure->flags & RP_TAKEN_IN)) gHudLayout = -1;
}

void RaceProcedureRestoreHud(RaceProcedure *procedure)
{
    // Playback leaves both the layout and RP_HUD_SAVED alone, matching RaceProcedureSaveHud, which
    // does not blank the display during playback.
    if (Replaying()) return;
    if (procedure->flags & RP_HUD_SAVED) {
        gHudLayout = procedure->savedHudLayout;
        procedure->flags &= ~RP_HUD_SAVED;
    } else {
        // With nothing saved, the display goes to layout 0 so that it cannot stay at -1.
        gHudLayout = 0;
    }
}

// ---- zones

uint32_t RaceProcedurePitZone(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !gTrackAI) return 0;
    const bool player = RaceProcedurePlayerDrives(car);
    // A human car pulling out of its box gets a different end marker and a different exit range
    // from other cars, so its exit zone can end elsewhere.
    const bool humanLeaving = (car->flags & CAR_HUMAN) && car->aiState.mode == RP_STATE_LEAVE_BOX;
    const bool outer = player ? Between(car, TRACKAI_PIT_PLAYER_ENTRY, TRACKAI_PIT_PLAYER_EXIT)
                              : Between(car, TRACKAI_PIT_APPROACH,
                                        humanLeaving ? TRACKAI_PIT_PLAYER_EXIT : TRACKAI_PIT_DEPART);
    if (!outer) return 0;
    if (InRange(car, 6)) return RP_ZONE_APPROACH;
    const bool takenIn = procedure->flags & RP_TAKEN_IN;
    // A car that was taken in counts only while on the pit route. Its approach zone is decided
    // before this test.
    if (takenIn && !OnPitRoute(car)) return 0;
    const uint32_t exitRange = humanLeaving ? (takenIn ? 14 : 10) : 7;
    if (InRange(car, exitRange)) return RP_ZONE_EXIT;
    // The lane is recognised by route and not by position. A taken-in car must also be inside
    // range 1.
    if (OnPitRoute(car) && (!takenIn || InRange(car, 1))) return RP_ZONE_LANE;
    return 0;
}

// ---- driving in, radio offer

void RaceProcedureDriveIn(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !OnPitRoute(car) || !gTrackAI) return;
    const bool fit = !RaceProcedureDamaged(car) && !RaceProcedureLowFuel(car);
    const float along = VelocityAlongLane(car);
    if (InRange(car, 13)) {
        if (along <= 0.0f) return;
        // Moving along the lane with a negative forward speed means the car is going in backwards.
        // It skips this branch and is treated as a wrong-way entry below.
        if (car->forwardSpeed >= 0.0f) {
            const bool closed = PitsClosed() || (RaceOptions() & 0x2000000);
            // Closed pits cost a fit car a drive-through. A damaged car, or one low on fuel, still
            // gets its service.
            const uint8_t kind = closed && fit ? PIT_REQUEST_DRIVE_THROUGH : PIT_REQUEST_SERVICE;
            // An earlier request is kept as it is while the pits are open, and the flag just
            // records that the driver has acted on it. Otherwise the flag is set only if the new
            // request is accepted.
            if (!PitsClosed() && (procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE)))
                procedure->flags |= RP_DRIVER_REQUEST;
            else if (RaceProcedureRequestPit(procedure, kind, 0))
                procedure->flags |= RP_DRIVER_REQUEST;
            return;
        }
    } else if (!(InRange(car, 14) && along < 0.0f) && !Between(car, TRACKAI_PIT_PLAYER_ENTRY, TRACKAI_PIT_EXIT)) {
        return;
    }
    // A wrong-way entry: the car is put back into the lane.
    if (gGameMode != 1 && gGameMode != 2) {
        // Retirement outranks the drive-through, so a car already due to retire is not let back
        // out.
        if (procedure->requestKind != PIT_REQUEST_RETIRE) procedure->requestKind = PIT_REQUEST_DRIVE_THROUGH;
        if ((RaceOptions() & 0x2000) && (car->damageLevel == 2 || car->damageLevel == 3)) {
            car->flags |= 0x10000000;
            procedure->requestKind = PIT_REQUEST_RETIRE;
            AIBCarRetire(&car->aiState);
        }
        // Set before the HUD call, which stores the layout but does not blank it for a taken-in
        // car.
        procedure->flags |= RP_TAKEN_IN;
    }
    if (!Replaying()) RaceProcedureSaveHud(procedure);
    CarReset(car);
}

// Keeps the offer, the waiting answer and the radio menu in step with the car's place on the lap.
// The radio is open between the pit exit and 20 nodes before the approach marker, and the answer
// is taken from 2 nodes before that marker to 20 after it.
void RaceProcedureRadioOffer(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !gTrackAI) return;
    // There is nothing to offer when a request is already waiting, when the entrant flag for the
    // caution is set, or when the pits are closed to a car with neither damage nor low fuel.
    const bool none = (procedure->flags & RP_CAUTION_ENTRANT) ||
                      (PitsClosed() && !RaceProcedureDamaged(car) && !RaceProcedureLowFuel(car)) ||
                      (procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE));
    bool open = false;
    if (none) {
        procedure->menuFlags &= ~RP_MENU_OFFER;
    } else {
        procedure->menuFlags |= RP_MENU_OFFER | RP_MENU_ANSWER_PENDING;
        const RaceNodeRange stretch = {Marker(TRACKAI_PIT_EXIT),
                                       uint16_t(TrackAIWrapNode(Marker(TRACKAI_PIT_APPROACH), -20))};
        open = gCurrentSession == int32_t(SESSION_RACE) && !RaceProcedureRaceEnded(car) && car->damageLevel < 2 &&
               (car->flags & CAR_AI_DRIVEN) && RaceNodeInRange(stretch, car->trackNode);
    }
    const RaceNodeRange answer = {uint16_t(TrackAIWrapNode(Marker(TRACKAI_PIT_APPROACH), -2)),
                                  uint16_t(TrackAIWrapNode(Marker(TRACKAI_PIT_APPROACH), 20))};
    if ((procedure->menuFlags & RP_MENU_ANSWER_PENDING) && RaceNodeInRange(answer, car->trackNode)) {
        uint32_t bytes = procedure->menuFlags & RP_MENU_ANSWER_YES ? 1u : 0u;
        // The answer goes through the replay stream: recording writes four bytes and playback
        // reads four at the same point, replacing the local answer. Changing the condition around
        // this on one side would shift everything read after it.
        if (gReplayState & REPLAY_RECORDING) ReplayWrite(&bytes, 4);
        else if (Replaying()) ReplayRead(&bytes, 4);
        // A replayed answer is a yes or a no, nothing else.
        if (bytes & 1u) RaceProcedureRequestPit(procedure, PIT_REQUEST_SERVICE, 0);
        procedure->menuFlags &= ~(RP_MENU_ANSWER_PENDING | RP_MENU_ANSWER_YES);
    }
    const int32_t lap = car->lapTimes ? LapTimesGetLap(car->lapTimes) : 0;
    // Both sides are narrowed to eight bits, so high laps still compare equal: lap 200 is stored
    // as -56 and also compared as -56. A new lap lifts RP_MENU_RADIO_CLOSED, which otherwise keeps
    // a closed radio from opening again.
    if (int8_t(lap) != procedure->lastLapSeen) {
        procedure->menuFlags &= ~(RP_MENU_OFFER | RP_MENU_RADIO_CLOSED);
        procedure->lastLapSeen = int8_t(lap);
    }
    // An open radio is closed as soon as one of the conditions for it fails, such as the car
    // passing the end of the stretch or taking damage.
    if ((procedure->menuFlags & RP_MENU_RADIO_OPEN) && !open) {
        RaceProcedureCloseRadio(procedure, 0);
    } else if (open && !(procedure->menuFlags & (RP_MENU_RADIO_OPEN | RP_MENU_RADIO_CLOSED))) {
        procedure->flags &= ~(RP_REQUEST_NOW | RP_REQUEST_LATE);
        procedure->menuFlags &= ~RP_MENU_ANSWER_YES;
        procedure->menuFlags |= RP_MENU_RADIO_OPEN;
        PitRadioMenuCreate(car->index);
    }
}

// ---- pit decision and entry

void RaceProcedureEnterPit(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return;
    AIBState *ai = &car->aiState;
    // A car still out on the track is eased onto the pit line over the distance to the blend end.
    // One already in the lane, or brought there by its driver, is switched over directly.
    if (car->route == 0 && !InRange(car, 1) && !(procedure->flags & RP_DRIVER_REQUEST)) {
        const float d = LapDistanceTo(car, TrackAINodeFraction(Marker(TRACKAI_PIT_LINE_BLEND_END)));
        if (OnCrawlLine(car) || d <= 0.0f) AIBSetLine(ai, TRACKAI_PIT_LINE, 0);
        else AIBSetLineOverDistance(ai, TRACKAI_PIT_LINE, d);
        const float mph = Mph(car->forwardSpeed);
        // Approach starts its slowing from this speed, so it is kept at 65 mph or more.
        procedure->pitEntrySpeed = mph > 65.0f ? mph : 65.0f;
    } else if (ai->line != TRACKAI_PIT_LINE) {
        AIBSetLine(ai, TRACKAI_PIT_LINE, 0);
    }
    // While racing, a black flag turns a fuel stop or service into a penalty stop, which does no
    // work on the car. The swap is skipped when RP_PITS_CLOSED is set.
    if (RaceControlGetState() == RACE_STATE_RACING && (RaceFlagsMask(car->index) & (1u << RACE_FLAG_BLACK)) &&
        !(procedure->flags & RP_PITS_CLOSED) &&
        (procedure->requestKind == PIT_REQUEST_FUEL_STOP || procedure->requestKind == PIT_REQUEST_SERVICE))
        procedure->requestKind = PIT_REQUEST_PENALTY;
    if (RaceProcedurePlayerDrives(car) && car->forwardSpeed > PIT_SPEED_65_MPH && (gSessionFlags & 0x100) &&
        (RaceOptions() & 0x200000)) {
        procedure->flags |= RP_PENALTY_PENDING;
        if (gMasterclassPenaltyHook) gMasterclassPenaltyHook(car->handle);
    }
    // RP_FORCE is raised ahead of the state changes in this code. Keep the pair together when
    // adding another.
    procedure->flags |= RP_FORCE;
    // A taken-in car goes straight to leaving the box, so it gets no service on its way through.
    if (procedure->flags & RP_TAKEN_IN) {
        if (car->flags & CAR_HUMAN) PitCrewRestoreParts(car->handle);
        RaceProcedureSetState(procedure, RP_STATE_LEAVE_BOX);
    } else {
        RaceProcedureSetState(procedure, RP_STATE_BOX_APPROACH);
    }
    procedure->flags &= ~(RP_REQUEST_NOW | RP_SELF_REQUEST);
    procedure->flags |= RP_ENTERED_LANE;
}

static void RestoreCamera(RaceProcedure *procedure, const CarRecord *car)
{
    if (!(RaceOptions() & 0x100000) || car->index != gViewedDriver) return;
    uint32_t mode = procedure->savedCameraMode;
    if (Replaying()) mode = 7;
    else if (mode == 255) mode = gCameraModeOfProfile;
    CameraMakeCurrent(ViewOfCar(car->handle), car->handle, mode);
}

// Decides for a car whether to act on a waiting request, hold it, or give up the lane. The first
// half deals with NOW and LATE and returns; the part after it runs only while RP_LEAVE_LANE is
// set.
void RaceProcedurePitDecision(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !gTrackAI) return;
    const bool pace = RaceProcedureIsPaceCar(car);
    const uint32_t state = car->aiState.mode;
    if (PitsClosed() && (procedure->flags & RP_REQUEST_NOW)) {
        // These cars keep their request when the pits close: damaged or finished ones, a fuel stop
        // that is really needed, the pace car leading the field, and a driver already on the pit
        // route.
        const bool keep = RaceProcedureDamaged(car) || RaceProcedureRaceEnded(car) ||
                          (procedure->requestKind == PIT_REQUEST_FUEL_STOP && RaceProcedureLowFuel(car)) ||
                          (pace && (state == RP_STATE_GRID || state == RP_STATE_CAUTION_FOLLOW)) ||
                          ((procedure->flags & RP_DRIVER_REQUEST) && OnPitRoute(car));
        if (!keep) procedure->flags = (procedure->flags & ~RP_REQUEST_NOW) | RP_REQUEST_LATE | RP_PITS_CLOSED;
    }
    if (!(procedure->flags & RP_LEAVE_LANE)) {
        const TrackAILateral *node = TrackAIGetLateral(car->aiState.line, car->trackNode);
        // On the crawl line a car counts as crawling only at 110% or more of the node's speed, for
        // example 55 mph where the node gives 50. It then uses the crawl markers for its window
        // and entrance.
        const bool crawl = OnCrawlLine(car) && node && Mph(car->speed) >= 1.1f * float(node->speed);
        if (procedure->flags & RP_REQUEST_LATE) {
            // A late request waits while the car is past its window but still inside the range.
            // After that it becomes NOW, even in the same call that the closed pits made it LATE,
            // so computer cars are held out by the test at the entrance below.
            const bool inside = InRange(car, crawl ? 15 : 2) && !InRequestWindow(procedure, car, crawl);
            if (!inside || (procedure->flags & (RP_DRIVER_REQUEST | RP_SELF_REQUEST)))
                procedure->flags = (procedure->flags & ~RP_REQUEST_LATE) | RP_REQUEST_NOW;
        }
        if (procedure->flags & RP_REQUEST_NOW) {
            bool turn = false;
            if (procedure->flags & RP_SELF_REQUEST) {
                turn = true;
            } else if (procedure->flags & RP_DRIVER_REQUEST) {
                turn = OnPitRoute(car) && InRange(car, 13);
            } else if (!(car->flags & CAR_HUMAN) || HumanDrivenByAI(car)) {
                // The turn-in window runs from 5 nodes before the marker to 5 after it: with the
                // marker at node 100, that is 95 to 105. A human car not driven by the AI gets no
                // turn from this branch.
                const uint16_t from = uint16_t(
                    TrackAIWrapNode(Marker(crawl ? TRACKAI_CRAWL_PIT_APPROACH : TRACKAI_PIT_APPROACH), -5));
                const RaceNodeRange window = {from, uint16_t(TrackAIWrapNode(from, 10))};
                if (RaceNodeInRange(window, car->trackNode)) {
                    // The pace car leading the field to its start or restart is the one car
                    // the closed pits let in: it keeps its stop as the closing found it.
                    const bool leading = pace && (state == RP_STATE_GRID || state == RP_STATE_CAUTION_FOLLOW);
                    const bool mustStop = RaceProcedureDamaged(car) || RaceProcedureRaceEnded(car) ||
                                          RaceProcedureLowFuel(car) || (car->procedure.flags & RP_HELD) || leading;
                    // The request stays NOW here, so the car is tested again on later calls. The
                    // flag records that the closed pits kept it out.
                    if (!(car->flags & CAR_HUMAN) && PitsClosed() && !mustStop) procedure->flags |= RP_PITS_CLOSED;
                    else turn = true;
                }
            }
            if (turn) RaceProcedureEnterPit(procedure);
            // The driver's flag holds for one decision only. RaceProcedureDriveIn sets it again
            // while the car is still going in.
            procedure->flags &= ~RP_DRIVER_REQUEST;
        }
        return;
    }
    // In the lane with its pit target already done, the car has nothing to abandon. The early
    // return leaves RP_LEAVE_LANE set.
    if (AIBPitTargetDone(&car->aiState) && (procedure->flags & RP_ZONE_LANE)) return;
    const RaceNodeRange lateToEntry = {Marker(TRACKAI_PIT_REQUEST_LATE_END), Marker(TRACKAI_PIT_ENTRY)};
    // Off the lane, and not on the pit route between the late end and the entry, the car can still
    // go back to racing. Otherwise it is too far in and has to drive through.
    if (!(procedure->flags & RP_ZONE_LANE) && !(OnPitRoute(car) && RaceNodeInRange(lateToEntry, car->trackNode))) {
        procedure->flags |= RP_FORCE;
        RaceProcedureSetState(procedure, RP_STATE_RACING);
        const bool damaged = RaceProcedureDamaged(car);
        if (RaceProcedurePlayerDrives(car)) {
            AIBSetLineOverDistance(&car->aiState, uint8_t(damaged ? TRACKAI_CRAWL_LINE : TRACKAI_LOW_LINE),
                                   100000.0f);
        } else if (pace) {
            AIBSetLineOverDistance(&car->aiState, TRACKAI_LOW_LINE, 100000.0f);
        } else {
            const uint8_t kind = procedure->requestKind;
            // Cleared before the request is filed again, because RaceProcedureRequestPit would
            // make a new one LATE while this flag is set.
            procedure->flags &= ~RP_LEAVE_LANE;
            RaceProcedureRequestPit(procedure, kind, procedure->requestValue);
            if (damaged) AIBSetLineOverDistance(&car->aiState, TRACKAI_CRAWL_LINE, 100000.0f);
        }
        RaceProcedureCloseMenu(procedure);
        // The camera has to be restored first, since it reads the saved mode that the next line
        // resets.
        RestoreCamera(procedure, car);
        procedure->savedCameraMode = 255;
        if (!Replaying()) RaceProcedureRestoreHud(procedure);
    } else if (!AIBPitTargetDone(&car->aiState)) {
        procedure->flags |= RP_FORCE;
        RaceProcedureSetState(procedure, RP_STATE_DRIVE_THROUGH);
    }
    procedure->flags &= ~(RP_LEAVE_LANE | RP_SELF_REQUEST);
}

// ---- approach

static void Approach(RaceProcedure *procedure, CarRecord *car)
{
    if (!AIBHasPitSpeedNode(&car->aiState)) return;
    const int32_t entry = Marker(TRACKAI_PIT_ENTRY);
    const float entryFraction = TrackAINodeFraction(entry);
    float eFraction = entryFraction - 300000.0f * gTrackInvLength;
    // Taking off the floor wraps a point before the start line: 0.01 - 0.05 gives -0.04, which
    // becomes 0.96.
    eFraction -= std::floor(eFraction);
    // A car still on the track route gives up the entry if it is in range 1, or if it is close and
    // not lined up. The nearer it is, the stricter this gets: under 350000 units, being more than
    // 1 off its line is enough.
    if (car->route == 0) {
        const float toE = LapDistanceTo(car, eFraction);
        if (InRange(car, 1) || (toE < 600000.0f && Lateral(car) > -1.0f) ||
            (toE < 350000.0f && std::fabs(Lateral(car) - AIVarsOf(car)->lineLateral) > 1.0f)) {
            procedure->flags |= RP_LEAVE_LANE;
        }
    }
    const float k = float(RaceProcedureCountQueued(procedure));
    // Each queued car moves the slowing forward by a fortieth of the way. With 4 queued r is 0.8,
    // so the limit begins at 0.4 of the way instead of 0.5.
    const float r = 1.0f - 0.05f * k;
    const float start = TrackAINodeFraction(Marker(TRACKAI_PIT_APPROACH));
    float span = eFraction - start;
    // A start marker before the line with the end point past it gives a negative span, which is
    // wrapped to the true share of the lap.
    if (span <= 0.0f) span += 1.0f;
    float along = car->lapFraction - start;
    if (along < 0.0f) along += 1.0f;
    const float p = along / span > 1.0f ? 1.0f : along / span;
    const float h = 0.5f * r > 0.0f ? 0.5f * r : 0.0f;
    if (p < h) return;
    const float a = QKInverseLerpClamped(h, 1.0f, p);
    // The floor of 65 makes the limit start at 130 mph or more. Entering at 180 gives high = 115,
    // so the target falls from 180 through 122.5 at the middle to 65 at the end.
    const float high = procedure->pitEntrySpeed - 65.0f > 65.0f ? procedure->pitEntrySpeed - 65.0f : 65.0f;
    const float target = (1.0f - a) * high + 65.0f;
    const float rr = r > 0.0f ? r : 0.0f;
    float weight = QKInverseLerpClamped(0.7f * rr * rr, 1.0f, p) * 0.5f + 0.5f;
    const float m = QKInverseLerpClamped(0.7f, 0.95f, p);
    if (m > 0.0f) {
        // Over the last part a car that is still too fast is held harder. From 0.95 of the way,
        // being 10 mph over the target gives 0.5 + 0.5 = 1, and the result is capped at 1 further
        // down.
        const float raised = m * 0.5f * QKInverseLerp(target, target + 10.0f, Mph(car->forwardSpeed)) + 0.5f;
        if (raised > weight) weight = raised;
    }
    if (weight > 1.0f) weight = 1.0f;
    RaceProcedureSetSpeedLimit(procedure, target, weight);
}

// ---- box

static bool BoxMatrix(const CarRecord *car, QKMatrix *out)
{
    // The pace car's box is numbered -1.
    const bool pace = RaceProcedureIsPaceCar(car);
    // For other cars a negative number means no box. It must not be passed on, as -1 would give
    // them the pace car's box.
    return (pace || car->pitBox >= 0) && CarSpotPose(car, GRID_PIT_BOX, pace ? -1 : car->pitBox, out);
}

static uint32_t CrewRequests(const CarRecord *car, uint8_t kind, uint8_t plan)
{
    // A penalty stop does no work whatever the plan says. Otherwise the plan bits are translated
    // one by one, as the crew uses a separate set of bits.
    if (kind == PIT_REQUEST_PENALTY) return PIT_REQUEST_STOP_ONLY;
    uint32_t bits = 0;
    if (plan & PIT_PLAN_TYRES) bits |= PIT_REQUEST_TYRES;
    if (plan & PIT_PLAN_REPAIR) bits |= PIT_REQUEST_REPAIR;
    if (plan & PIT_PLAN_WING) bits |= PIT_REQUEST_NOSE;
    if (plan & PIT_PLAN_FUEL) bits |= PIT_REQUEST_FUEL;
    (void)car;
    return bits;
}

// Rounds the wing to its nearest whole step, then puts the trim on as a fraction of a step. With w
// = 0.52, 10 steps and a trim of 0.2 it gives 5/10 + 0.02 = 0.52. The crew's plan and the setup
// applied in Stop both use it, so they agree.
float RaceProcedureWingAfterStop(float w, float steps, float trim)
{
    // Without steps there is no setting to move to.
    if (!(steps > 0.0f)) return w;
    // The trim stays under half a step so that the result rounds back to the same step next time.
    // At step 5 of 10, a trim of 0.49 gives 0.549, which rounds to 5, while 0.5 would give 0.55
    // and round to 6.
    if (trim >= 0.5f) trim = 0.49f;
    else if (trim <= -0.5f) trim = -0.49f;
    return std::trunc(w * steps + 0.5f) / steps + trim / steps;
}

// Runs on the way from lane entry to the box. It settles the plan and the kind of stop, creates
// the crew once the box is within 200000 units, and hands over to RaceProcedureServiceCar when the
// target is reached.
static void BoxApproach(RaceProcedure *procedure, CarRecord *car)
{
    if ((car->flags & (CAR_RACE_ENDED | CAR_NO_MORE_LAPS)) && procedure->requestKind != PIT_REQUEST_RETIRE)
        procedure->requestKind = PIT_REQUEST_RETIRE;
    if (procedure->requestKind == PIT_REQUEST_DRIVE_THROUGH) {
        procedure->flags |= RP_FORCE;
        RaceProcedureSetState(procedure, RP_STATE_DRIVE_THROUGH);
        return;
    }
    AIBState *ai = &car->aiState;
    if (AIBPitTargetReached(ai)) {
        RaceProcedureServiceCar(procedure);
        return;
    }
    if (!AIBPitTargetDone(ai)) {
        const float d = LapDistanceTo(car, AIBPitTargetFraction(ai));
        PitPlanEntry plan = PitPlanGet(car->index);
        const bool human = car->flags & CAR_HUMAN;
        // A computer car makes its plan once per visit: EnterLaneZone raises RP_PLAN_PENDING and
        // this block clears it after storing the plan.
        if (!human && (procedure->flags & RP_PLAN_PENDING) && (procedure->flags & RP_ZONE_LANE)) {
            plan.allowed = PitMenuAvailable(car->index);
            uint8_t wanted = 0;
            if (AIBNeedsFuelStop(car)) wanted |= PIT_PLAN_FUEL;
            if (AIBMayPit(car)) wanted |= PIT_PLAN_TYRES;
            if (RaceProcedureDamaged(car)) wanted |= PIT_PLAN_REPAIR;
            plan.plan = wanted & plan.allowed;
            // ComputerStopTime counts repairs for a service only, so a fuel stop that includes a
            // repair has to be raised to a service.
            if ((plan.plan & PIT_PLAN_REPAIR) && procedure->requestKind == PIT_REQUEST_FUEL_STOP)
                procedure->requestKind = PIT_REQUEST_SERVICE;
            if (!(plan.plan & PIT_PLAN_FUEL)) plan.fuel = 0.0f;
            else if ((plan.allowed & PIT_PLAN_FUEL_TWO_LAPS) && car->fuelCapacity > 0)
                plan.fuel = CarFuelFromLaps(2.0f) / float(car->fuelCapacity);
            else plan.fuel = AIBFuelToFinish(car);
            PitPlanPut(car->index, plan);
            procedure->flags &= ~RP_PLAN_PENDING;
        }
        const int32_t s = gCurrentSession;
        const bool practice = s == int32_t(SESSION_PRACTICE) || s == int32_t(SESSION_QUALIFY) ||
                              (s == int32_t(SESSION_MASTERCLASS) && (gGameMode == 1 || gGameMode == 2));
        // Outside practice, a human's choices are closed off at this distance. The plan then
        // passes through the replay stream on each step until the box is reached, so recording and
        // playback have to enter this block on the same steps.
        if (human && !practice && d < 200000.0f) {
            if (procedure->flags & RP_MENU_OPEN) RaceProcedureCloseMenu(procedure);
            uint8_t bytes[16];
            // The mask and the remainder keep the 16-byte copy inside the 640-byte table: index 41
            // gives 656, which wraps to offset 16.
            std::memcpy(bytes, &gPitPlans[16 * (car->index & 0x3f) % 640], 16);
            if (gReplayState & REPLAY_RECORDING) {
                ReplayWrite(bytes, 16);
            } else if (Replaying()) {
                ReplayRead(bytes, 16);
                // A plan read back holds only the known services and fuel
                // and trim within their ranges.
                PitPlanEntry e = {};
                PitPlanCheck(bytes, &e);
                PitPlanPut(car->index, e);
            }
            // Read again because playback may have just replaced the entry.
            plan = PitPlanGet(car->index);
        }
        // With nothing planned, a stop would be pointless and becomes a drive-through. A human
        // whose menu is still open may yet choose something, so that case waits.
        if (d < 200000.0f && car->teamIndex != 0 && plan.plan == 0 &&
            (procedure->requestKind == PIT_REQUEST_FUEL_STOP || procedure->requestKind == PIT_REQUEST_SERVICE) &&
            (!human || !(procedure->flags & RP_MENU_OPEN)))
            procedure->requestKind = PIT_REQUEST_DRIVE_THROUGH;
        if (d < 200000.0f) {
            if (procedure->requestKind == PIT_REQUEST_FUEL_STOP && !PitsClosed())
                procedure->requestKind = PIT_REQUEST_SERVICE;
            // The handle test keeps a second crew from being created on the next step. This comes
            // after the changes of kind above, because the crew's orders are fixed from the kind
            // and plan at this moment.
            if ((procedure->flags & RP_PIT_OBJECTS) && procedure->pitCrewObject == QK_NO_OBJECT &&
                procedure->requestKind != PIT_REQUEST_RETIRE) {
                PitStopPlan crew = {};
                crew.requests = CrewRequests(car, procedure->requestKind, plan.plan);
                crew.car = car->handle;
                crew.fuel = plan.fuel;
                crew.frontWing = RaceProcedureWingAfterStop(car->setup.v[32], gWingFrontScale, plan.wingTrim);
                procedure->pitCrewObject = PitCrewCreate(&crew);
                if (RaceOptions() & 0x100000) procedure->pitCameraObject = DirectorCreatePitCamera(car->handle);
            }
        }
    }
    // Once snapped, the car is parked, so the lane limit below is skipped.
    if ((gSequenceFlags & 0x2) && RaceProcedureSnapToBox(procedure)) return;
    RaceProcedureSetSpeedLimit(procedure, 65.0f, 1.0f);
}

// Ends the drive early when sequence flag 0x2 is set and the car is within 1000 units of its box,
// making the stop a service. It returns 1 if it parked the car, and callers then leave the speed
// limit alone.
uint32_t RaceProcedureSnapToBox(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !(gSequenceFlags & 0x2)) return 0;
    QKMatrix m;
    if (!BoxMatrix(car, &m)) return 0;
    QKVector p;
    CarGetBodyPosition(car->handle, &p);
    const float dx = p.x - m.m[3][0], dy = p.y - m.m[3][1], dz = p.z - m.m[3][2];
    if (dx * dx + dy * dy + dz * dz > 1000.0f * 1000.0f) return 0;
    procedure->requestKind = PIT_REQUEST_SERVICE;
    RaceProcedureServiceCar(procedure);
    return 1;
}

// Works out a stop time from what the car needs, not from its stored plan. A service counts tyres
// in every case, and repairs if the car is damaged.
static float ComputerStopTime(const CarRecord *car, uint8_t kind)
{
    PitStopPlan plan = {};
    plan.car = car->handle;
    if (AIBNeedsFuelStop(car)) plan.requests |= PIT_REQUEST_FUEL;
    if (kind == PIT_REQUEST_SERVICE) {
        plan.requests |= PIT_REQUEST_TYRES;
        if (RaceProcedureDamaged(car)) plan.requests |= PIT_REQUEST_REPAIR;
    }
    plan.fuel = AIBFuelToFinish(car);
    return float(PitStopTime(&plan));
}

// Parks the car in its box and sets serviceTime, which Stop then works from: -1 holds the car, 0
// lets it go when the exit is clear, and a positive value is counted down first.
void RaceProcedureServiceCar(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return;
    QKMatrix m;
    // A box without a grid position: the car is serviced where it stands.
    if (BoxMatrix(car, &m)) CarPlaceAt(car, &m);
    procedure->flags |= RP_IN_BOX | RP_ZONE_LANE;
    if (gGameMode == 1 || gGameMode == 2) procedure->flags &= ~RP_TAKEN_IN;
    procedure->flags |= RP_FORCE;
    RaceProcedureSetState(procedure, RP_STATE_PARKED);
    if (RaceProcedureIsPaceCar(car)) {
        // Under caution the pace car is let out again while the field is not formed, the track is
        // not clear or an incident is active. Otherwise it is held in its box.
        const bool working = RaceControlGetState() == RACE_STATE_CAUTION &&
                             (!RaceControlFieldFormed() || !RaceControlTrackClear() || gIncidentActive);
        procedure->serviceTime = working ? 0.0f : -1.0f;
    } else {
        uint8_t kind = procedure->requestKind;
        if ((car->flags & 0x50000000u) || RaceProcedureRaceEnded(car)) kind = PIT_REQUEST_RETIRE;
        float t = -1.0f;
        switch (kind) {
        case PIT_REQUEST_NONE:
            // Without a request, a car that is not a race entrant keeps t = -1 and stays parked.
            // An entrant is treated as a fuel stop.
            if (!(car->flags & CAR_RACE_ENTRANT)) break;
            kind = PIT_REQUEST_FUEL_STOP;
            [[fallthrough]];
        case PIT_REQUEST_FUEL_STOP:
        case PIT_REQUEST_SERVICE:
            if (gCurrentSession == int32_t(SESSION_PRACTICE) || (gMasterclassActive && gGameMode == 1)) t = 0.0f;
            else if (procedure->pitCrewObject != QK_NO_OBJECT) t = 10.0f;
            else if (car->flags & CAR_HUMAN) t = 0.0f;
            else t = ComputerStopTime(car, kind);
            break;
        case PIT_REQUEST_PENALTY: t = 0.5f; break;
        // The request value carries the bits of a float, so they are copied over and not converted
        // as an integer.
        case PIT_REQUEST_TIMED: std::memcpy(&t, &procedure->requestValue, 4); break;
        case PIT_REQUEST_DRIVE_THROUGH:
            t = 0.5f;
            // A car placed straight into its box has no lane left to drive through, so it serves a
            // penalty stop instead.
            if (procedure->flags & RP_PLACED_IN_BOX) kind = PIT_REQUEST_PENALTY;
            break;
        case PIT_REQUEST_RETIRE:
            t = -1.0f;
            CarEndRace(car->handle, 7);
            RaceControlCheckAllFinished(car->handle);
            break;
        default: break;
        }
        procedure->serviceTime = t;
        procedure->requestKind = kind;
    }
    if (gGameMode != 1 && gGameMode != 2 && (procedure->flags & RP_MENU_OPEN)) RaceProcedureCloseMenu(procedure);
    // The menu and camera work below is for cars placed directly in the box. A car that drove in
    // had it done by EnterLaneZone.
    if (!(procedure->flags & RP_PLACED_IN_BOX)) return;
    const bool humanDriven = CarIsHumanDriven(car);
    if ((car->flags & CAR_HUMAN) && procedure->requestKind != PIT_REQUEST_RETIRE && (RaceOptions() & 0x4000)) {
        if (procedure->requestKind == PIT_REQUEST_PENALTY) {
            procedure->flags |= RP_NO_MENU;
            // Clearing the plan keeps old choices from being acted on after the penalty.
            PitPlanEntry e = PitPlanGet(car->index);
            e.plan = 0;
            PitPlanPut(car->index, e);
        } else if (!Replaying() && humanDriven) {
            PitMenuOpenForStop(car->index);
            procedure->flags |= RP_MENU_OPEN;
        }
        if (!Replaying() && humanDriven && gGameOptions[21] < 2) gMenuMode = 0;
    }
    procedure->flags &= ~RP_NO_MENU;
    if (humanDriven && (RaceOptions() & 0x100000) && !(procedure->flags & RP_TAKEN_IN)) {
        const int32_t view = ViewOfCar(car->handle);
        if (view >= 0) {
            // Mode 19 is the one switched to here, so saving it would leave no earlier mode to
            // return to.
            if (gCurrentCameraMode != 19) {
                procedure->savedCameraMode =
                    uint8_t(gGameOptions[21] < 2 ? gCameraModeOfProfile : gCurrentCameraMode);
                if (car->index == gViewedDriver) CameraMakeCurrent(view, car->handle, 19);
            }
        } else {
            procedure->savedCameraMode = uint8_t(Replaying() ? 7 : gCameraModeOfProfile);
        }
        if (!Replaying()) RaceProcedureSaveHud(procedure);
    }
}

// Runs while the car is parked. It waits for the crew or the clock, then for the menu and a clear
// exit, carries out the plan in one go and sends the car off.
static void Stop(RaceProcedure *procedure, CarRecord *car)
{
    if ((car->flags & CAR_RACE_ENTRANT) && procedure->requestKind == PIT_REQUEST_NONE) procedure->serviceTime = 0.0f;
    // The exact comparison works because -1 is assigned directly. The countdown stops just below
    // zero and cannot land on it.
    if (procedure->serviceTime == -1.0f) return;
    const bool menu = procedure->flags & RP_MENU_OPEN;
    if (procedure->pitCrewObject != QK_NO_OBJECT) {
        if (PitCrewIsReleased(procedure->pitCrewObject)) procedure->serviceTime = 0.0f;
        else return;
    } else if (procedure->serviceTime > 0.0f && !menu) {
        // A penalty time of 0.5 loses 0.04 per step and passes zero on the 13th. An open menu
        // stops the clock.
        procedure->serviceTime -= 0.04f;
    }
    if (procedure->serviceTime > 0.0f || menu || !RaceProcedureBoxExitClear(procedure)) return;
    const PitPlanEntry plan = PitPlanGet(car->index);
    uint8_t p = plan.plan;
    // A taken-in car that was placed in the box gets no work done, whatever its plan holds.
    if ((procedure->flags & RP_TAKEN_IN) && (procedure->flags & RP_PLACED_IN_BOX)) p = 0;
    const uint8_t kind = procedure->requestKind;
    if (kind == PIT_REQUEST_FUEL_STOP || kind == PIT_REQUEST_SERVICE) {
        if (p & PIT_PLAN_REPAIR) CarRepairAll(car->handle);
        if (p & PIT_PLAN_TYRES)
            for (uint32_t w = 0; w < 4; w++) CarFitTyre(car->handle, w);
        if (p & PIT_PLAN_WING) {
            CarSetup setup = car->setup;
            setup.v[32] = RaceProcedureWingAfterStop(setup.v[32], gWingFrontScale, plan.wingTrim);
            CarApplySetup(car, &setup, true);
        }
        if (p & PIT_PLAN_FUEL) {
            // A tank of no size holds no fuel.
            const float f = plan.fuel >= 0.0f ? (plan.fuel <= 1.0f ? plan.fuel : 1.0f) : 0.0f;
            car->fuel = car->fuelCapacity > 0 ? int32_t(f * float(car->fuelCapacity)) : 0;
            // The AI's fuel window was taken from the tank before the fill (a
            // box past the line closes the lap first); kept, it would send the
            // car in again under the next caution.
            car->aiState.decision.flags |= AID_RECOMPUTE_WINDOW;
        }
    }
    // Serving a penalty or timed stop clears the black flag. A taken-in car does not get that
    // credit.
    if ((kind == PIT_REQUEST_PENALTY || kind == PIT_REQUEST_TIMED) && !(procedure->flags & RP_TAKEN_IN))
        RaceFlagClear(RACE_FLAG_BLACK, car->index);
    if (car->flags & CAR_HUMAN) PitCrewRestoreParts(car->handle);
    procedure->flags &= ~(RP_IN_BOX | RP_PLACED_IN_BOX);
    procedure->flags |= RP_FORCE;
    RaceProcedureSetState(procedure, RP_STATE_LEAVE_BOX);
    // Back to the holding value, so a time left over from this stop cannot release the car at a
    // later one.
    procedure->serviceTime = -1.0f;
    CarMarkProgress(car->handle);
    car->damageFlags = 0;
    // This tests p and not the stored plan, so a taken-in car whose services were dropped does not
    // open the session menu either.
    if ((car->flags & CAR_HUMAN) && !Replaying() && (p & PIT_PLAN_SESSION_MENU))
        gSessionMenuRequest = gSeasonMode ? 2 : gFeatureEvent ? 8 : 4;
}

// Looks at the cars ahead and behind for one on the pit route moving faster than 5 mph with a gap
// under 50000. A car without a box has no one to wait for and is clear.
uint32_t RaceProcedureBoxExitClear(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (!car || car->pitBox < 0) return 1;
    const AIVarsRecord *v = AIVarsOf(car);
    for (int pass = 0; pass < 2; pass++) {
        QKObjectHandle h = pass == 0 ? car->nextCar : car->prevCar;
        // The walk ends at the car itself, at the end of the chain or at the step limit, so a
        // broken chain cannot loop forever.
        for (uint32_t step = 0; step < RP_TRACK_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle; step++) {
            const CarRecord *other = CarGetRecord(h);
            if (!other || other->index < 0 || other->index >= int32_t(AIVARS_SLOTS)) break;
            const float d = v ? v->distance[other->index] : 0.0f;
            // Stopping at the first car beyond this distance relies on the neighbours being linked
            // in track order.
            if (d > 100000.0f) break;
            if (OnPitRoute(other) && other->forwardSpeed > PIT_SPEED_5_MPH && v && v->gap[other->index] < 50000.0f)
                return 0;
            h = pass == 0 ? other->nextCar : other->prevCar;
        }
    }
    return 1;
}

// ---- the pit-lane step

static void EnterLaneZone(RaceProcedure *procedure, CarRecord *car)
{
    // The flag now tells whether the pits were closed when this car came in, replacing what the
    // decision step left there.
    if (PitsClosed()) procedure->flags |= RP_PITS_CLOSED;
    else procedure->flags &= ~RP_PITS_CLOSED;
    const bool human = car->flags & CAR_HUMAN;
    // A car reset into the lane keeps its present camera, and the flag for that is used up just
    // below.
    if (human && (RaceOptions() & 0x100000) && !(procedure->flags & RP_RESET_INTO_LANE)) {
        const int32_t view = ViewOfCar(car->handle);
        if (!Replaying()) {
            RaceProcedureSaveHud(procedure);
            procedure->savedCameraMode = uint8_t(gCurrentCameraMode);
        }
        if (car->index == gViewedDriver) CameraMakeCurrent(view, car->handle, 19);
    }
    procedure->flags &= ~RP_RESET_INTO_LANE;
    if (!human) {
        procedure->flags |= RP_PLAN_PENDING;
    } else if (car->speed > PIT_SPEED_80_MPH) {
        // The change passed is negative: at 90 mph it is 60 - 90, or -30. It applies to human cars
        // over 80 mph.
        CarCutForwardSpeed(car, PIT_SPEED_60_MPH - car->speed);
    }
    CarSetBodyCollides(car, false);
    // A drive-through gets no stop target, since it has no reason to halt at the box.
    if (car->aiState.mode == RP_STATE_BOX_APPROACH) {
        AIBSetPitStopTarget(car);
        AIBPitTargetActivate(&car->aiState);
    }
    if (car->index == gPlayerDriver && gMasterclassPitHook) gMasterclassPitHook(car->handle);
    if (gGameMode == 2 && car->lapTimes) {
        if (LapTimesGetLap(car->lapTimes) < 0) {
            LapTimesRestartLap(car->lapTimes);
            LapTimesSetLap(car->lapTimes, -3);
        }
    }
    const uint8_t kind = procedure->requestKind;
    if (!RaceProcedureRaceEnded(car) && (RaceOptions() & 0x4000) && kind != PIT_REQUEST_TIMED &&
        kind != PIT_REQUEST_RETIRE) {
        if (kind == PIT_REQUEST_DRIVE_THROUGH || kind == PIT_REQUEST_PENALTY) {
            procedure->flags |= RP_NO_MENU;
            PitPlanEntry e = PitPlanGet(car->index);
            e.plan = 0;
            PitPlanPut(car->index, e);
        } else if (human) {
            // Playback marks the menu as open without creating it, so later tests of RP_MENU_OPEN
            // take the same branches.
            if (Replaying()) procedure->flags |= RP_MENU_OPEN;
            else {
                PitMenuOpenForStop(car->index);
                procedure->flags |= RP_MENU_OPEN;
            }
            if (gGameOptions[21] < 2) gMenuMode = 0;
        }
    }
}

// Runs once when the car leaves the lane zone, in whichever direction. It gives back the camera,
// menu mode and HUD, and turns body collision on again.
static void LeaveLaneZone(RaceProcedure *procedure, CarRecord *car)
{
    if ((car->flags & CAR_HUMAN) && (RaceOptions() & 0x100000)) {
        const int32_t view = ViewOfCar(car->handle);
        if (car->index == gViewedDriver && !CameraModeOnCar()) {
            uint32_t mode = procedure->savedCameraMode;
            if (Replaying() || mode == 255) mode = Replaying() ? 7 : gCameraModeOfProfile;
            CameraMakeCurrent(view, car->handle, mode);
        }
        if (!Replaying()) {
            const int32_t s = gCurrentSession;
            gMenuMode = gMasterclassActive                                                        ? gMasterclassLesson
                        : s == int32_t(SESSION_PRACTICE) || s == int32_t(SESSION_QUALIFY) ? 3
                        : s == int32_t(SESSION_RACE)                                        ? 4
                                                                                            : gMenuMode;
            RaceProcedureRestoreHud(procedure);
        }
    }
    CarSetBodyCollides(car, true);
    procedure->savedCameraMode = 255;
}

// Compares the zone with that of the last step to find the moments of entering and leaving the
// lane, then does the work for the current zone. The new bits are stored before the handlers run,
// because code reached from here reads them.
void RaceProcedurePitLaneStep(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return;
    const uint32_t before = procedure->flags & RP_ZONES;
    const uint32_t zone = RaceProcedurePitZone(procedure);
    procedure->flags = (procedure->flags & ~RP_ZONES) | zone;
    if (zone == RP_ZONE_LANE && before != RP_ZONE_LANE) EnterLaneZone(procedure, car);
    if (before == RP_ZONE_LANE && zone != RP_ZONE_LANE) LeaveLaneZone(procedure, car);
    // Read after the entry and exit handlers, so the rest of the step works from the mode they
    // leave behind.
    const uint32_t state = car->aiState.mode;
    if (zone == 0 && (before == RP_ZONE_LANE || before == RP_ZONE_EXIT)) {
        const bool caution = RaceControlGetState() == RACE_STATE_CAUTION && (RaceOptions() & 0x10);
        const bool restartDue = RaceControlRollingRestartArmed() && RaceControlRestartSeconds() <= 4;
        // Computer cars, taken-in cars and cars leaving under a caution with no restart due rejoin
        // at once. A human car otherwise goes through the exit hold countdown. RP_TAKEN_IN is
        // cleared afterwards because this choice needs it.
        if (!(car->flags & CAR_HUMAN) || (procedure->flags & RP_TAKEN_IN) || (caution && !restartDue)) {
            RaceProcedureRejoin(procedure);
        } else {
            RaceCountdownArm(&procedure->holdCountdown, RaceProcedureExitHoldTick, 3.0f, uint16_t(car->index), 40.0f);
        }
        procedure->flags &= ~RP_TAKEN_IN;
        return;
    }
    if (zone == RP_ZONE_EXIT && state != RP_STATE_PARKED) {
        // On the way out, a caution or rolling start caps the car at 100 mph. In other race states
        // the lane limit is lifted.
        const uint32_t rs = RaceControlGetState();
        if (rs == RACE_STATE_CAUTION || rs == RACE_STATE_ROLLING_START) RaceProcedureSetSpeedLimit(procedure, 100.0f, 1.0f);
        else RaceProcedureClearSpeedLimit(procedure);
    }
    // Still in a pit mode but outside the zones while in range 1, the car has missed the lane. The
    // flag makes RaceProcedurePitDecision sort it out.
    if (zone == 0 && (state == RP_STATE_DRIVE_THROUGH || state == RP_STATE_BOX_APPROACH) && InRange(car, 1))
        procedure->flags |= RP_LEAVE_LANE;
    if (zone == RP_ZONE_APPROACH) Approach(procedure, car);
    if (zone != RP_ZONE_LANE) return;
    switch (state) {
    case RP_STATE_DRIVE_THROUGH:
        if (!RaceProcedureSnapToBox(procedure)) RaceProcedureSetSpeedLimit(procedure, 65.0f, 1.0f);
        break;
    case RP_STATE_BOX_APPROACH: BoxApproach(procedure, car); break;
    case RP_STATE_PARKED: Stop(procedure, car); break;
    // Other modes, such as leaving the box, are still held to the lane limit.
    default: RaceProcedureSetSpeedLimit(procedure, 65.0f, 1.0f); break;
    }
}
