/*
 * Keeps a single queue of cars in formation order and decides which car joins, at what place, and
 * which one leaves. AIBFormationUpdate drives it for one car at a time: an eligible car outside
 * the queue gets a place behind a queued one, and a queued car is then tested for leaving. All
 * state is in sQ, where entries and index must mirror each other. The hold masks outlast a car's
 * stay in the queue, so that it can rejoin behind the right cars. Save and load carry this state
 * as bytes, and a load leaves sQ alone until the whole record has passed.
 */
#include "game/ai/AIBFormation.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kModule = "AIBFormation";
// A car with this flag is neither eligible nor reported as queued.
constexpr uint32_t kNoPhysics = 0x200000;
constexpr uint32_t kEntrant = 0x80000;
constexpr uint32_t kInPlace = 0x10000;  // AIBState flag word: within the gap limit
// A walk along the track-order ring visits at most every car once; a broken
// ring (a restored cycle that misses the car) must still end.
constexpr uint32_t kRingLinks = 40;

// entries maps a position to a car, and index maps a car's slot to its position, or -1. hold has
// one bit per car slot, naming the cars that the owner of the mask must line up behind. pitNote is
// a side result of the latest eligibility test.
struct Queue {
    QKObjectHandle entries[AIB_FORMATION_CARS];
    int32_t index[AIB_FORMATION_CARS];
    uint32_t count;
    uint32_t hold[AIB_FORMATION_CARS][2];
    uint32_t pitNote;
};
// Empty from the start, before any reset: no car is queued.
constexpr Queue EmptyQueue()
{
    Queue q{};
    for (uint32_t i = 0; i < AIB_FORMATION_CARS; i++) q.entries[i] = QK_NO_OBJECT, q.index[i] = -1;
    return q;
}
Queue sQ = EmptyQueue();
char sLoadError[96];

// Hands the condition back after reporting it, so a caller can back out or carry on with a
// fallback.
bool Check(bool condition, int line)
{
    if (!condition) QKAssert(0, "Assertion Failure. File %s, Line %d.", kModule, line);
    return condition;
}

// The car's index when it is a car of index 0..39, else -1.
int32_t Slot(const CarRecord *r)
{
    return r && r->index >= 0 && r->index < int32_t(AIB_FORMATION_CARS) ? r->index : -1;
}
int32_t Slot(QKObjectHandle car) { return car == QK_NO_OBJECT ? -1 : Slot(CarGetRecord(car)); }

bool IsPace(const CarRecord *r) { return r && r->teamIndex == 0; }

// Slot 37 is bit 5 of word 1. A slot of -1 is in no mask.
bool InMask(const uint32_t mask[2], int32_t slot) { return slot >= 0 && (mask[slot >> 5] >> (slot & 31)) & 1u; }

// How far car is behind other along the lap (from car's AI picture).
float Behind(const CarRecord *car, int32_t otherSlot)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v && otherSlot >= 0 ? v->distance[otherSlot] : 0.0f;
}

float Progress(const CarRecord *r) { return r ? r->procedure.formationDistance : 0.0f; }

int16_t Lap(const CarRecord *r) { return r->lapTimes ? LapTimesGetLap(r->lapTimes) : 0; }

}  // namespace

// Looks up no car records, unlike AIBFormationClear, so it does not depend on the queued handles
// still being valid.
void AIBFormationReset()
{
    sQ = EmptyQueue();
}

uint32_t AIBFormationIsInQueue(QKObjectHandle car)
{
    const CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    const int32_t slot = Slot(r);
    // A car with kNoPhysics counts as not queued even while index still holds its position, which
    // AIBFormationGetIndex goes on reporting.
    if (slot < 0 || (r->flags & kNoPhysics) || sQ.index[slot] == -1) return 0;
    return Check(sQ.index[slot] >= 0 && uint32_t(sQ.index[slot]) < sQ.count, 353) ? 1 : 0;
}

QKObjectHandle AIBFormationGetHead() { return sQ.count ? sQ.entries[0] : QK_NO_OBJECT; }
QKObjectHandle AIBFormationGetTail() { return sQ.count ? sQ.entries[sQ.count - 1] : QK_NO_OBJECT; }
uint32_t AIBFormationGetCount() { return sQ.count; }
uint32_t AIBFormationPitNote() { return sQ.pitNote; }

int32_t AIBFormationGetIndex(QKObjectHandle car)
{
    const int32_t slot = Slot(car);
    return slot < 0 ? -1 : sQ.index[slot];
}

// The queued car's position, or -1 after the assertion of line when it is
// not queued.
static int32_t QueuedPosition(QKObjectHandle car, int line)
{
    const int32_t p = AIBFormationGetIndex(car);
    return Check(p >= 0 && uint32_t(p) < sQ.count, line) ? p : -1;
}

QKObjectHandle AIBFormationCarAhead(QKObjectHandle car)
{
    const int32_t p = QueuedPosition(car, 544);
    if (p < 0) return QK_NO_OBJECT;
    if (p == 0) {
        const CarRecord *pace = RaceProcedurePaceCar();
        // The head follows the pace car, which only a forced test can accept. The call also
        // overwrites pitNote.
        return pace && AIBFormationCarEligible(pace->handle, 1, 5363.333f) ? pace->handle : QK_NO_OBJECT;
    }
    const QKObjectHandle ahead = sQ.entries[p - 1];
    Check(ahead != QK_NO_OBJECT, 548);
    return ahead;
}

QKObjectHandle AIBFormationCarBehind(QKObjectHandle car)
{
    const int32_t p = QueuedPosition(car, 582);
    if (p < 0 || uint32_t(p) + 1 >= sQ.count) return QK_NO_OBJECT;
    const QKObjectHandle behind = sQ.entries[p + 1];
    Check(behind != QK_NO_OBJECT, 584);
    return behind;
}

// The refusals come first; after them enough speed, mode 10 or the pre-race option admits the car.
// force skips just the candidate flag and the pace car's exclusion. Each call resets pitNote, so a
// caller that wants it must read it before the next call.
uint32_t AIBFormationCarEligible(QKObjectHandle car, uint32_t force, float minimumSpeed)
{
    sQ.pitNote = 0;
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    if (!r) return 0;
    const AIBState &s = r->aiState;
    if (!force && !(s.formationFlags & AIBFF_CANDIDATE)) return 0;
    if (r->flags & kNoPhysics) return 0;
    // Damage keeps out only cars without the human flag.
    if (!(r->flags & CAR_HUMAN) && CarGetDamageLevel(car) != 0) return 0;
    const AIVarsRecord *v = AIVarsOf(r);
    if (r->route != 0) {
        TrackAIRange range;
        TrackAIGetMarkerRange(6, &range);
        // A car off route 0 is refused in any case. Being within marker range 6 is merely noted,
        // for the leave step to pick up.
        if (v && RaceNodeInRange(&range, v->position.node)) sQ.pitNote = 1;
        return 0;
    }
    if (!force && IsPace(r)) return 0;
    if (s.mode == 8) return 0;
    if (s.mode == 7 && v) {
        // Two limits stop a car near the edge from switching back and forth: at -0.9 one already
        // in formation stays, while one outside is refused until it is back at -0.8.
        const float edge = (s.formationFlags & AIBFF_IN_FORMATION) ? -1.1f : -0.8f;
        if (v->carLateral < edge) return 0;
    }
    if (r->forwardSpeed >= minimumSpeed) return 1;
    if (s.mode == 10) return 1;
    return (gRaceOptions[0] & 0x4) && gCurrentSession == SESSION_PRE_RACE ? 1 : 0;
}

// Looks back along the track for a car that has to come past first. A queued car waits for one
// with a lower queue position but less progress; a car outside waits for those in its hold mask
// within 500000 behind it.
uint32_t AIBFormationMayAdvance(QKObjectHandle car)
{
    const CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    const int32_t slot = Slot(r);
    if (slot < 0) return 1;
    const bool queued = AIBFormationIsInQueue(car) != 0;
    const int32_t own = sQ.index[slot];
    // The head and a held car also wait for a pace car up to 500000 behind. Other queued cars have
    // no distance limit, since a car they must follow may be far back.
    const bool watchAll = queued && (own == 0 || (r->procedure.flags & RP_HELD));
    QKObjectHandle b = CarGetNextCar(car);
    for (uint32_t links = 0; b != QK_NO_OBJECT && b != car && links < kRingLinks; links++, b = CarGetNextCar(b)) {
        const CarRecord *o = CarGetRecord(b);
        if (!o) break;
        const bool far = Behind(o, slot) > 500000.0f;
        if (queued) {
            if (AIBFormationIsInQueue(b) && AIBFormationGetIndex(b) < own && Progress(o) < Progress(r)) return 0;
            if (watchAll) {
                if (far) return 1;
                if (IsPace(o)) return 0;
            }
        } else {
            if (far) return 1;
            if (InMask(sQ.hold[slot], Slot(o))) return 0;
        }
    }
    return 1;
}

// Writes both directions of the mapping but leaves count to the caller. A negative position clears
// only index, so the entry itself has to be cleared separately.
void AIBFormationSetEntry(QKObjectHandle car, int32_t position)
{
    const CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    Check(!IsPace(r), 112);
    Check(r && (r->flags & kEntrant), 113);
    if (position >= 0 && position < int32_t(AIB_FORMATION_CARS)) sQ.entries[position] = car;
    if (const int32_t slot = Slot(r); slot >= 0) sQ.index[slot] = position < 0 ? -1 : position;
}

void AIBFormationInsertBehind(QKObjectHandle car, QKObjectHandle follow)
{
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    const int32_t slot = Slot(r);
    // A car that already has a position is left where it is, so no car can be in the queue twice.
    if (slot < 0 || sQ.index[slot] != -1) return;
    uint32_t position = 0;
    if (follow == QK_NO_OBJECT) {
        Check(sQ.count == 0, 193);
    } else {
        const int32_t f = AIBFormationGetIndex(follow);
        if (Check(f >= 0 && uint32_t(f) < sQ.count, 199)) position = uint32_t(f) + 1;
    }
    if (!Check(sQ.count < AIB_FORMATION_CARS, 203)) return;
    // Runs from the tail forwards, so each entry is moved before its old place is overwritten.
    for (uint32_t i = sQ.count; i > position; i--) {
        const QKObjectHandle moved = sQ.entries[i - 1];
        Check(moved != QK_NO_OBJECT, 207);
        AIBFormationSetEntry(moved, int32_t(i));
    }
    AIBFormationSetEntry(car, int32_t(position));
    sQ.count++;

    RaceProcedure &p = r->procedure;
    const CarRecord *head = CarGetRecord(sQ.entries[0]);
    // The head sets the measure: its progress comes from its own lap count, and the others are
    // placed relative to it.
    if (position == 0 || !head) {
        p.formationLaps = Lap(r);
        p.formationDistance = float(p.formationLaps) + r->lapFraction;
        return;
    }
    int16_t lap = head->procedure.formationLaps;
    float progress = float(lap) + r->lapFraction;
    // A car behind the head must not show more progress than the head. With the head at 5.10 and
    // this car at fraction 0.95, 5.95 is too much and becomes 4.95.
    if (progress > head->procedure.formationDistance) {
        // The exception is a car with a better race position that is also further round the lap,
        // with both in mode 1 and the head one lap short of restartLap.
        const bool keepsLap = !(r->aiState.formationFlags & AIBFF_CLAIM_HEAD) && r->lapFraction > head->lapFraction &&
                              r->aiState.mode == 1 && head->aiState.mode == 1 &&
                              r->racePosition < head->racePosition &&
                              Lap(head) + 1 == head->procedure.restartLap;
        if (!keepsLap) lap = int16_t(lap - 1), progress -= 1.0f;
    }
    p.formationLaps = lap;
    p.formationDistance = progress;
}

void AIBFormationRemove(QKObjectHandle car)
{
    const int32_t p = AIBFormationGetIndex(car);
    const bool inRange = Check(p >= 0 && uint32_t(p) < sQ.count, 496);
    if (!Check(sQ.count > 0, 497) || !inRange) return;
    // Lowering count first makes it the index of the last old entry. Removing position 1 of 4
    // moves entries 2 and 3 forward one place and then clears entry 3.
    sQ.count--;
    sQ.index[Slot(car)] = -1;
    for (uint32_t i = uint32_t(p); i < sQ.count; i++) {
        const QKObjectHandle moved = sQ.entries[i + 1];
        Check(moved != QK_NO_OBJECT, 506);
        AIBFormationSetEntry(moved, int32_t(i));
    }
    sQ.entries[sQ.count] = QK_NO_OBJECT;
}

void AIBFormationHoldBehind(QKObjectHandle car, QKObjectHandle other)
{
    const int32_t slot = Slot(car), o = Slot(other);
    // The bit goes into the mask of the car that has to wait, at the slot of the one it waits for.
    if (slot >= 0 && o >= 0) sQ.hold[slot][o >> 5] |= 1u << (o & 31);
}

void AIBFormationClearHoldMask(QKObjectHandle car)
{
    if (const int32_t slot = Slot(car); slot >= 0) sQ.hold[slot][0] = sQ.hold[slot][1] = 0;
}

void AIBFormationGetHoldMask(QKObjectHandle car, uint32_t mask[2])
{
    const int32_t slot = Slot(car);
    mask[0] = slot >= 0 ? sQ.hold[slot][0] : 0;
    mask[1] = slot >= 0 ? sQ.hold[slot][1] : 0;
}

void AIBFormationClear()
{
    // Taking cars from the tail means that no other entry has to shift.
    while (sQ.count > 0) {
        const uint32_t before = sQ.count;
        // A car whose record is gone (freed without leaving) is dropped
        // quietly; one that does not know its place after the assertion.
        if (CarGetRecord(sQ.entries[sQ.count - 1])) AIBFormationRemove(sQ.entries[sQ.count - 1]);
        if (sQ.count == before) {
            if (const int32_t slot = Slot(sQ.entries[sQ.count - 1]); slot >= 0) sQ.index[slot] = -1;
            sQ.entries[--sQ.count] = QK_NO_OBJECT;
        }
    }
    // Removal leaves the hold masks standing, so they are cleared here in a walk round the track
    // order, whether or not a car was queued.
    const QKObjectHandle first = RunningOrderGetCar(0);
    QKObjectHandle c = first;
    for (uint32_t links = 0; c != QK_NO_OBJECT && links < kRingLinks; links++) {
        Check((CarGetFlags(c) & kEntrant) || !AIBFormationIsInQueue(c), 472);
        AIBFormationClearHoldMask(c);
        c = CarGetNextCar(c);
        if (c == first) break;
    }
}

// The join step: where a car that is not queued goes, and whether it stays
// in formation. Returns the car to follow (-1 the head).
static QKObjectHandle FindPlace(CarRecord *r, int32_t slot)
{
    AIBState &s = r->aiState;
    const QKObjectHandle car = r->handle;
    // Walks forward on the track to the nearest queued car, which is the natural one to follow.
    QKObjectHandle met = CarGetPrevCar(car);
    for (uint32_t links = 0; met != QK_NO_OBJECT && met != car && links < kRingLinks; links++) {
        if (AIBFormationIsInQueue(met)) break;
        met = CarGetPrevCar(met);
    }
    if (met == QK_NO_OBJECT || met == car || !AIBFormationIsInQueue(met)) {
        // With no queued car found, only the race leader keeps its formation flag and so can start
        // a queue; the others must wait for one.
        if (car != RaceControlGetLeader()) s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_IN_FORMATION);
        return QK_NO_OBJECT;
    }
    QKObjectHandle follow = met;
    // Moves the place further back until it is behind every held car. If the car met is at 2 and
    // held cars are at 4 and 6, the result is the car at 6 and the newcomer gets position 7.
    for (uint32_t i = uint32_t(AIBFormationGetIndex(met)) + 1; i < sQ.count; i++)
        if (InMask(sQ.hold[slot], Slot(sQ.entries[i]))) follow = sQ.entries[i];
    const CarRecord *f = CarGetRecord(follow);
    const bool aiDriven = !(r->flags & CAR_HUMAN) || (r->flags & 0x400000);
    // Closing in at over 1.2 times the followed car's speed puts off the join. Clearing the flag
    // is the signal, as the caller inserts only while it is set.
    if (aiDriven && f && r->speed > 1.2f * f->speed) s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_IN_FORMATION);
    if (!(s.formationFlags & AIBFF_IN_FORMATION)) return follow;
    QKObjectHandle b = CarGetNextCar(car);
    for (uint32_t links = 0; b != QK_NO_OBJECT && b != car && links < kRingLinks; links++, b = CarGetNextCar(b)) {
        const CarRecord *o = CarGetRecord(b);
        if (!o || Behind(o, slot) > 2000000.0f) break;
        // In mode 5 a car much slower than a queued one coming up within 2000000 behind stays out:
        // against one at 8000 it needs at least 5600.
        if (AIBFormationIsInQueue(b) && s.mode == 5 && 0.7f * o->speed > r->speed) {
            s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_IN_FORMATION);
            break;
        }
    }
    return follow;
}

// The leave step of a queued car.
static void MayLeave(CarRecord *r, int32_t slot)
{
    AIBState &s = r->aiState;
    const QKObjectHandle car = r->handle;
    // These limits lie below the join speeds in AIBFormationUpdate, so a car that has just joined
    // does not drop out at the first small loss of speed.
    float leave = gObstacleZoneCount > 0 ? 1787.778f : 2324.111f;
    QKObjectHandle b = CarGetNextCar(car);
    for (uint32_t links = 0; b != QK_NO_OBJECT && b != car && links < kRingLinks; links++, b = CarGetNextCar(b)) {
        if (!AIBFormationIsInQueue(b) || !AIBFormationMayAdvance(b)) continue;
        const CarRecord *o = CarGetRecord(b);
        // Only the first queued car behind that may advance counts. If it is in place, a car
        // holding it up must leave sooner: at 6000 behind, the limit rises to 3600.
        if (o && (o->aiState.flags & kInPlace) && 0.6f * o->forwardSpeed > leave) leave = 0.6f * o->forwardSpeed;
        break;
    }
    if (AIBFormationCarEligible(car, 0, leave)) return;
    // Taken at once, because it belongs to the eligibility test just made and the next such test
    // would overwrite it.
    const uint32_t pitNote = sQ.pitNote;
    if (s.formationFlags & AIBFF_CANDIDATE) {
        sQ.hold[slot][0] = sQ.hold[slot][1] = 0;
        // On its return the car must line up behind those now ahead of it, except the head:
        // leaving from position 4 it is held behind 1, 2 and 3. This has to come before the
        // removal, which erases the position.
        for (int32_t i = 1; i < sQ.index[slot] && uint32_t(i) < sQ.count; i++) AIBFormationHoldBehind(car, sQ.entries[i]);
        for (uint32_t k = 0; k < GAMECONTROL_SLOTS; k++) {
            const QKObjectHandle other = gDriverSlots[k].carObject;
            CarRecord *o = other == QK_NO_OBJECT || other == car ? nullptr : CarGetRecord(other);
            const int32_t os = Slot(o);
            if (os < 0 || !(o->flags & kEntrant) || !(o->aiState.formationFlags & AIBFF_CANDIDATE) ||
                AIBFormationIsInQueue(other))
                continue;
            // Candidates already outside the queue stop waiting for this car, so that two absent
            // cars do not wait for each other.
            sQ.hold[os][slot >> 5] &= ~(1u << (slot & 31));
        }
    }
    AIBFormationRemove(car);
    if (pitNote) s.formationFlags |= AIBFF_LEFT_AT_PIT_EXIT;
}

// One update takes the car through joining, leaving and a requested move to the back, in that
// order, so a car that has just joined is tested for leaving in the same call.
void AIBFormationUpdate(QKObjectHandle car)
{
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    const int32_t slot = Slot(r);
    if (slot < 0) return;
    AIBState &s = r->aiState;
    const float join = gObstacleZoneCount > 0 ? 3128.611f : 7151.111f;
    if (AIBFormationCarEligible(car, 0, join)) {
        s.formationFlags |= AIBFF_IN_FORMATION;
        if (!AIBFormationIsInQueue(car)) {
            const QKObjectHandle follow = FindPlace(r, slot);
            if (s.formationFlags & AIBFF_IN_FORMATION) {
                AIBFormationInsertBehind(car, follow);
                // Having left at the pit exit, the first car in the race may take the head back,
                // but only if its hold mask names nobody.
                if ((s.formationFlags & AIBFF_LEFT_AT_PIT_EXIT) && s.mode == 1 && r->racePosition == 0 &&
                    sQ.hold[slot][0] == 0 && sQ.hold[slot][1] == 0)
                    s.formationFlags |= AIBFF_CLAIM_HEAD;
                s.formationFlags = uint8_t(s.formationFlags & ~(AIBFF_FROM_PIT_BOX | AIBFF_LEFT_AT_PIT_EXIT));
                const CarRecord *head = CarGetRecord(AIBFormationGetHead());
                if ((s.formationFlags & AIBFF_CLAIM_HEAD) && head && head->racePosition > r->racePosition) {
                    // Turns the queue round instead of lifting the car out, which keeps the cyclic
                    // order: A B C with C claiming becomes B C A, then C A B. The bound ends the
                    // loop should the car never reach the front.
                    for (uint32_t turns = 0; AIBFormationGetHead() != car && turns < AIB_FORMATION_CARS; turns++) {
                        const QKObjectHandle h = AIBFormationGetHead();
                        AIBFormationRemove(h);
                        AIBFormationInsertBehind(h, AIBFormationGetTail());
                    }
                }
                s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_CLAIM_HEAD);
            }
        }
    } else if (IsPace(r) && AIBFormationCarEligible(car, 1, join)) {
        s.formationFlags |= AIBFF_IN_FORMATION;
    } else {
        // A queued car below the join speed loses the flag here yet keeps its place until the
        // leave step removes it.
        s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_IN_FORMATION);
    }
    if (AIBFormationIsInQueue(car)) {
        MayLeave(r, slot);
        if (s.formationFlags & AIBFF_TO_BACK) {
            // Asked again because the leave step may just have taken the car out. If it was alone,
            // the tail is now none and it goes in as the head.
            if (AIBFormationIsInQueue(car)) {
                AIBFormationRemove(car);
                AIBFormationInsertBehind(car, AIBFormationGetTail());
            }
            s.formationFlags = uint8_t(s.formationFlags & ~AIBFF_TO_BACK);
        }
    }
    if (AIBFormationIsInQueue(car)) {
        // Counts the updates spent in the queue, stops at 255 and starts again from 0 once the car
        // is out.
        if (r->formationCounter != 255) r->formationCounter++;
    } else {
        r->formationCounter = 0;
    }
}

// ---- save and load

uint32_t AIBFormationSave(uint8_t *out)
{
    uint8_t *p = out;
    // The layout is the count, that many entries, then index and hold for all 40 slots, so the
    // length varies: 484 bytes plus 4 for each queued car. pitNote is not saved.
    RacePutU32(p, sQ.count);
    p += 4;
    for (uint32_t i = 0; i < sQ.count; i++, p += 4) RacePutU32(p, sQ.entries[i]);
    for (int32_t v : sQ.index) RacePutU32(p, uint32_t(v)), p += 4;
    for (const auto &m : sQ.hold) RacePutU32(p, m[0]), RacePutU32(p + 4, m[1]), p += 8;
    return uint32_t(p - out);
}

// Returns null for a sound record, otherwise the name of the first bad field. bytes is written
// only on success, and input longer than the record is accepted here.
const char *AIBFormationCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes)
{
    if (size < 4) return "count";
    const uint32_t n = RaceGetU32(in);
    // Bounded before it is used, so the length sum and the claimed array below stay in range.
    if (n > AIB_FORMATION_CARS) return "count";
    if (size < AIB_FORMATION_SAVE_FIXED + 4 * n) return "length";
    const uint8_t *index = in + 4 + 4 * n;
    bool claimed[AIB_FORMATION_CARS] = {};
    uint32_t held = 0;
    for (uint32_t i = 0; i < AIB_FORMATION_CARS; i++) {
        const int32_t v = int32_t(RaceGetU32(index + 4 * i));
        if (v == -1) continue;
        if (v < 0 || uint32_t(v) >= n || claimed[v]) return "index";
        claimed[v] = true;
        held++;
    }
    // No position is claimed twice and all are below n, so n claims fill the queue without a hole.
    if (held != n) return "index";
    // This tests only the object slot in the low 16 bits; whether a car is there is settled in the
    // load.
    for (uint32_t i = 0; i < n; i++)
        if ((RaceGetU32(in + 4 + 4 * i) & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS) return "entries";
    *bytes = AIB_FORMATION_SAVE_FIXED + 4 * n;
    return nullptr;
}

int32_t AIBFormationCheck(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize)
{
    const char *field = AIBFormationCheckRecord(in, size, bytes);
    if (!field) return 0;
    const uint32_t n = size >= 4 ? RaceGetU32(in) : 0;
    if (std::strcmp(field, "count") == 0) std::snprintf(why, whySize, "formation queue: count %u is above 40", n);
    else if (std::strcmp(field, "length") == 0)
        std::snprintf(why, whySize, "formation queue: %u bytes are short of its %u", size, AIB_FORMATION_SAVE_FIXED + 4 * n);
    else std::snprintf(why, whySize, "formation queue: bad %s", field);
    return -1;
}

const char *AIBFormationLoadError() { return sLoadError; }

// The cars must be restored first, since handles are remapped and their records looked up. Returns
// length on success, or 0 with the reason left in sLoadError.
uint32_t AIBFormationLoad(const uint8_t *in, uint32_t length)
{
    uint32_t bytes = 0;
    const char *field = AIBFormationCheckRecord(in, length, &bytes);
    // The load takes exactly one record, so trailing bytes are refused as well.
    if (!field && bytes != length) field = "length";
    QKObjectHandle entries[AIB_FORMATION_CARS];
    const uint32_t n = field ? 0 : RaceGetU32(in);
    const uint8_t *index = in + 4 + 4 * n;
    for (uint32_t i = 0; i < n && !field; i++) {
        // Collected in a local array, so a bad entry further on leaves the present queue
        // untouched. Each car's own index must also point back to the entry that names it.
        entries[i] = QKGameObjectRemapHandle(RaceGetU32(in + 4 + 4 * i));
        const CarRecord *r = entries[i] == QK_NO_OBJECT ? nullptr : CarGetRecord(entries[i]);
        const int32_t slot = Slot(r);
        if (slot < 0) field = "entries";
        else if (int32_t(RaceGetU32(index + 4 * uint32_t(slot))) != int32_t(i)) field = "index";
    }
    if (field) {
        std::snprintf(sLoadError, sizeof sLoadError, "formation queue: bad %s", field);
        return 0;
    }
    sLoadError[0] = 0;
    sQ.count = n;
    for (uint32_t i = 0; i < AIB_FORMATION_CARS; i++) {
        sQ.entries[i] = i < n ? entries[i] : QK_NO_OBJECT;
        sQ.index[i] = int32_t(RaceGetU32(index + 4 * i));
    }
    const uint8_t *masks = index + 4 * AIB_FORMATION_CARS;
    for (uint32_t i = 0; i < AIB_FORMATION_CARS; i++) {
        // The masks go by car slot and not by handle, so they need no remapping.
        sQ.hold[i][0] = RaceGetU32(masks + 8 * i);
        sQ.hold[i][1] = RaceGetU32(masks + 8 * i + 4);
    }
    return length;
}
