/*
 * Works out, tick by tick, which track node a car is at, how far it has raced, and whether it has
 * to be reset or has finished. CarTrackPositionUpdate runs the node search first and then the lap
 * progress, which reads the globals that search leaves behind, so nothing may search for another
 * car in between. The resulting raceDistance, in laps, feeds both the check for driving backwards
 * and CarProgressWatch, which looks for a car standing still and then for the finish. The pit cue
 * and the lapping flag keep their own small state on the car, so that a cue is spoken once and a
 * flag needs a steady run of ticks.
 */
#include "game/cars/CarProgress.h"

#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarRecordStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/SafetyCars.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackAI.h"

#include <algorithm>
#include <cmath>

static bool AIDriven(const CarRecord *car) { return !(car->flags & CAR_HUMAN) || (car->flags & CAR_AI_DRIVEN); }
// The index test keeps a car without a slot from matching a negative gViewedDriver.
static bool IsViewed(const CarRecord *car) { return car->index >= 0 && car->index == gViewedDriver; }
static const AIVarsRecord *AIVarsOfSlot(int32_t slot)
{
    return slot >= 0 && slot < int32_t(AIVARS_SLOTS) ? &gAIVars[slot] : nullptr;
}

// ---- track position

void CarUpdateTrackPosition(CarRecord *car, const QKVector *p)
{
    // Result 2 is a lost search. The distance is the sum of the three axis moves, so 4000 + 3000 +
    // 2000 = 9000 still waits. The early return leaves the result at 2, which also makes
    // CarTrackPositionUpdate skip the lap progress.
    if (car->trackSearchResult == 2) {
        const float moved = std::fabs(p->x - car->lostPosition[0]) + std::fabs(p->y - car->lostPosition[1]) +
                            std::fabs(p->z - car->lostPosition[2]);
        if (moved < 10000.0f) return;
    }
    // The search starts from the car's last place and works on a copy; node, set and fraction are
    // written back whatever the result.
    TrackPosition position = {car->trackNode, car->route, car->trackFraction, car->trackWord4};
    const int32_t before = car->route;
    const int32_t result = TrackAIFindNode(&position, p);
    car->trackSearchResult = uint32_t(result);
    car->trackNode = position.node;
    car->route = position.set;
    car->trackFraction = position.fraction;
    if (result == 0) {
        if (const TrackAINode *node = TrackAIGetNode(position.node, position.set)) {
            QKVector centre;
            TrackAINodeCentre(node, &centre);
            car->nodeCentre[0] = centre.x, car->nodeCentre[1] = centre.y, car->nodeCentre[2] = centre.z;
        }
        if (IsViewed(car)) CarPitEntryCue(car);
        // The lateral offset is held only when the car passes from one node set to another. A
        // negative earlier set means there was none to leave.
        if (before >= 0 && before != position.set) AIBHoldLateralOffset(&car->aiState);
        car->trackPosAlong = gFindAlong;
    } else if (result == 1) {
        car->trackPosAlong = 0.0f;
    } else {
        car->lostPosition[0] = p->x, car->lostPosition[1] = p->y, car->lostPosition[2] = p->z;
    }
}

void CarUpdateLapProgress(CarRecord *car)
{
    // gFindFraction comes from the latest node search. A negative value leaves the distances as
    // they were.
    if (gFindFraction < 0.0f || !gTrackAI) return;
    const float old = car->raceDistance;
    float f = TrackAIFromLapFraction(gFindFraction);
    // One node spacing as a fraction of the lap: with a spacing of 10000 on a track 4000000 long,
    // w is 0.0025.
    const float w = gTrackInvLength * gTrackAI->sets[0].spacing;
    const uint32_t line = car->lapTimes ? uint32_t(LapTimesGetLine(car->lapTimes)) : uint32_t(LAPTIMES_LINE_UNKNOWN);
    // Just short of the line with the lap counted, or just past it with the
    // lap not counted yet, the fraction waits for the lap counter.
    if (line != 2 && line != LAPTIMES_LINE_UNKNOWN && f > 1.0f - w) f = 0.0f;
    if (line != 0 && f < w) f = 1.0f;
    const uint16_t lapFlags = car->lapTimes ? LapTimesGetFlags(car->lapTimes) : 0;
    const bool queued = AIBFormationIsInQueue(car->handle) != 0;
    // A queued car counts its own formation laps. A fraction still near the lap's end is zeroed
    // with the count, so that 0.98 gives a formation distance of 1.0 and not 1.98.
    if (queued && (lapFlags & LAPTIMES_CROSSED_START)) {
        if (f > 0.1f) f = 0.0f;
        car->procedure.formationLaps = int16_t(car->procedure.formationLaps + 1);
    }
    car->lapFraction = f;
    const float lap = car->lapTimes ? float(LapTimesGetLap(car->lapTimes)) : 0.0f;
    car->raceDistance = lap + f;
    // A drop of more than half a lap is taken as a jump, not as driving backwards. The maximum
    // follows it down, so no gap is left for the reverse check.
    if (old - car->raceDistance > 0.5f) car->maxRaceDistance = car->raceDistance;
    // countedDistance freezes once the car's race has ended, while raceDistance goes on.
    if (!(car->flags & CAR_RACE_ENDED)) car->countedDistance = car->raceDistance;
    if (queued) car->procedure.formationDistance = float(car->procedure.formationLaps) + f;
}

void CarTrackPositionUpdate(CarRecord *car)
{
    CarUpdateTrackPosition(car, &car->body->current->position);
    if (car->trackSearchResult != 0 || !car->lapTimes) return;
    CarUpdateLapProgress(car);
    // While timing runs, the maximum can only rise here. Without timing it is pulled down to the
    // current distance, so the gap tested below is zero and the reverse count restarts.
    if ((LapTimesGetFlags(car->lapTimes) & LAPTIMES_TIMING) || car->maxRaceDistance <= car->raceDistance)
        car->maxRaceDistance = std::max(car->maxRaceDistance, car->raceDistance);
    else
        car->maxRaceDistance = car->raceDistance;
    if (car->maxRaceDistance - car->raceDistance > 0.0001f) {
        // The wreck the incident vehicles come for may creep backwards as
        // it settles: it waits for them, not for a reset.
        const bool wreck = SafetyCarsIsActive() && SafetyCarsGetIncidentCar() == car->handle;
        // A car driven by a human may go backwards: its maximum just follows, and no reset is
        // asked for.
        if (!AIDriven(car)) {
            car->maxRaceDistance = car->raceDistance;
        } else if (!wreck && car->reverseTicks < 255 && ++car->reverseTicks == 255) {
            // Reached only on the tick the count goes from 254 to 255. The count then stays at
            // 255, so one spell of reversing asks for one reset, until a tick without a gap clears
            // it.
            car->flags |= CAR_RESET_REQUESTED;
            car->flags3 |= CAR3_RESET_AT_ONCE;
        }
    } else {
        car->reverseTicks = 0;
    }
}

// ---- no progress and the finish

static void NoProgressWatch(CarRecord *car)
{
    // Bit 0x80 must be set and bits 0x2000 and 0x200000 clear; otherwise the mark is left
    // untouched.
    if ((car->flags & 0x202080u) != 0x80u) return;
    const uint32_t ai = car->aiState.flags;
    // A markDistance of -1 means no mark has been set. An unwatched car falls through to the end,
    // where it gets a fresh mark each tick.
    const bool watched = car->markDistance != -1.0f && !(ai & (0x200000u | 0x4u)) && !(car->aiState.flags2 & 0x2u);
    // Both distances are in laps and are scaled to track units. On a track 4000000 long, moving
    // from 2.500 to 2.503 is 12000, which still counts as standing still.
    if (watched && std::fabs(car->raceDistance * gTrackLength - car->markDistance * gTrackLength) <= 15000.0f) {
        const uint32_t patience = ((ai & 0x80000000u) || gCurrentSession == SESSION_FRONTEND) ? 5000u : 3000u;
        if (gQKCurrentTime - car->markTime > patience) {
            if (car->teamIndex >= 1 && car->teamIndex <= 3 && (gRaceOptions[0] & 0x40000u)) {
                SafetyCarsVehicleDone(car->handle);
            } else {
                // The mark is not renewed here, so the request is repeated every tick until the
                // car moves away or is no longer watched.
                car->flags |= CAR_RESET_REQUESTED;
                car->flags3 |= CAR3_RESET_AT_ONCE;
                if ((car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN)) car->aiState.flags |= 0x200u;
            }
        }
        return;
    }
    car->markTime = gQKCurrentTime;
    car->markDistance = car->raceDistance;
}

static uint32_t LocalPlayers()
{
    uint32_t n = 0;
    for (int32_t slot : gLocalPlayerSlot) n += slot >= 0;
    return n;
}

static void PlayerFinished(const CarRecord *car)
{
    if (!(car->flags & CAR_HUMAN) || car->index != gPlayerDriver || gCurrentSession != SESSION_RACE) return;
    RewardsCheck();
    const bool playback = (gReplayState & REPLAY_PLAYBACK) != 0;
    // A replay shows a finish that was already counted, so it adds neither a finished race nor a
    // win.
    if (!playback) gProfile.record.racesFinished++;
    if (LocalPlayers() == 1) {
        // racePosition counts from 0, so the leader's place is 1. That leaves 0 in bestFinish free
        // to mean no finish yet.
        const uint32_t place = uint32_t(std::max<int16_t>(car->racePosition, 0)) + 1u;
        if (gProfile.record.bestFinish == 0 || place < gProfile.record.bestFinish)
            gProfile.record.bestFinish = uint8_t(std::min(place, 255u));
        if (!playback && car->racePosition == 0) gProfile.record.wins++;
    }
    gFrontEndProfileFlags |= FRONTEND_PROFILE_STATS_CHANGED;
}

// A car ends in one of two ways: by driving all the laps, or, once the leader has finished, at its
// next lap. A negative gRaceLaps switches both off.
static void Finish(CarRecord *car)
{
    if (!(car->flags & CAR_RACE_ENTRANT) || !gRaceRunning || (car->flags & CAR_RACE_ENDED) || gRaceLaps < 0 ||
        !car->lapTimes)
        return;
    const int16_t lap = LapTimesGetLap(car->lapTimes);
    if (lap >= gRaceLaps) {
        CarStopByRaceControl(car);
        PlayerFinished(car);
        return;
    }
    if (!gRaceStopStamped) return;
    // The leader has finished: a lapped car ends on its next lap.
    if (!(car->flags & CAR_NO_MORE_LAPS)) {
        // The first tick after the leader's finish only notes the lap. A car on lap 7 then ends
        // when its count reaches 8, or earlier if it crosses the start with flag bit 0x40 showing.
        car->lapAtLeaderFinish = lap;
        car->flags |= CAR_NO_MORE_LAPS;
        return;
    }
    const bool waved = (LapTimesGetFlags(car->lapTimes) & LAPTIMES_CROSSED_START) &&
                       car->index >= 0 && (RaceFlagsMask(car->index) & 0x40u);
    if (lap > car->lapAtLeaderFinish || waved) {
        car->flags |= CAR_STOPPED_BY_RACE_CONTROL;
        CarEndRace(car->handle, CAR_END_FINISHED);
        PlayerFinished(car);
    }
}

void CarProgressWatch(CarRecord *car)
{
    NoProgressWatch(car);
    Finish(car);
}

// ---- the line, the pit cue and the lapping flag

float CarCrossLineSpeed(const CarRecord *car)
{
    const int32_t set = car->route == 1 ? 1 : 0;
    const TrackAILinePoint *lp = TrackAIGetLinePoint(car->aiState.line, car->trackNode);
    const TrackAINode *node = TrackAIGetNode(car->trackNode, set);
    if (!lp || !node || !car->body) return 0.0f;
    // The line's direction turned a quarter in the horizontal plane: direction (0, 0, 1) gives the
    // normal (-1, 0, 0), so moving towards -x is a positive speed.
    float ax = -lp->direction[2], az = lp->direction[0];
    const float len = std::sqrt(ax * ax + az * az);
    const float bank = std::cos(node->value);
    // A vertical line has no horizontal normal; a bank of 90 degrees no
    // speed across.
    if (!(len > 0.0f) || bank == 0.0f) return 0.0f;
    ax /= len, az /= len;
    const QKVector &v = car->body->velocity;
    // Dividing by the cosine turns horizontal speed into speed along the banked surface; at 60
    // degrees it doubles.
    return (v.x * ax + v.z * az) / bank;
}

void CarPitEntryCue(CarRecord *car)
{
    const AIVarsRecord *ai = AIVarsOfSlot(car->index);
    if (!ai || !gTrackAI || ai->position.node < 0) {
        car->flags3 &= ~CAR3_PIT_CUE_SPOKEN;
        return;
    }
    const bool pitSet = ai->position.set == 1;
    // The cue concerns a car on set 1, or one on set 0 with a lateral below -1.35. Leaving that
    // area clears the spoken mark, so the next approach can speak again.
    if (!((ai->position.set == 0 && ai->carLateral < -1.35f) || pitSet)) {
        car->flags3 &= ~CAR3_PIT_CUE_SPOKEN;
        return;
    }
    // On set 1 the car must also be near the pit line. The lateral difference is scaled by half
    // the node width: a width of 120000 and a difference of 0.5 give 30000, which passes. The
    // negated comparison also turns away a result that is not a number.
    if (!(car->flags3 & CAR3_PIT_CUE_SPOKEN) && pitSet) {
        const TrackAINode *node = TrackAIGetNode(car->trackNode, 1);
        const TrackAILateral *pitLine = TrackAIGetLateral(TRACKAI_PIT_LINE, car->trackNode);
        const QKVector &p = car->body->current->position;
        if (!node || !pitLine ||
            !(node->width * 0.5f * (TrackAILateralOf(car->trackNode, 1, &p) - pitLine->pit) < 40000.0f)) {
            car->flags3 &= ~CAR3_PIT_CUE_SPOKEN;
            return;
        }
    }
    const int32_t entry = gTrackAI->markers[TRACKAI_PIT_ENTRY];
    const float spacing = gTrackAI->sets[0].spacing;
    // The cue's stretch runs from 2000000 to 200000 before the pit entry. With a spacing of 10000
    // that is 200 to 20 nodes back, wrapped where it passes node 0.
    const TrackAIRange range = {uint16_t(TrackAIWrapNode(entry, -int32_t(2000000.0f / spacing))),
                                uint16_t(TrackAIWrapNode(entry, -int32_t(200000.0f / spacing)))};
    if (RaceNodeInRange(&range, ai->position.node)) {
        if (!(car->flags3 & CAR3_PIT_CUE_SPOKEN)) {
            SpeechSay(234, 0);
            car->flags3 |= CAR3_PIT_CUE_SPOKEN;
        }
    } else {
        car->flags3 &= ~CAR3_PIT_CUE_SPOKEN;
    }
}

void CarLappingFlag(CarRecord *car)
{
    const CarRecord *behind = CarGetRecord(car->nextCar);
    const AIVarsRecord *b = behind ? AIVarsOfSlot(behind->index) : nullptr;
    // The null and index tests come first because the later terms use them as pointers and
    // subscripts. Being faster matters only to start the count: once lappingTicks is above 0, the
    // car behind may slow down without ending it.
    const bool close = behind && behind != car && b && car->index >= 0 &&
                       RaceProcedureState(&car->procedure) == RP_STATE_RACING &&
                       RaceProcedureState(&behind->procedure) == RP_STATE_RACING &&
                       !AIBFormationIsInQueue(car->handle) && behind->racePosition < car->racePosition &&
                       b->distance[car->index] < 150000.0f && std::fabs(b->separation[car->index]) < 4000.0f &&
                       (car->lappingTicks > 0 || behind->speed > car->speed);
    if (!close) {
        car->lappingTicks = 0;
        return;
    }
    if (car->lappingTicks < 50) car->lappingTicks++;
    // The count stops at 50, so the flag is raised on the 50th close tick and again on every one
    // after it.
    if (car->lappingTicks == 50) RaceFlagRaise(RACE_FLAG_TYPE5, car->index, 2000);
}
