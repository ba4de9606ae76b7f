/*
 * Moves a car through its race procedure: racing, caution, rolling restart, pit visits, penalties
 * and retirement. The state is the mode in the car's AI state, and RaceProcedureSetState rewrites
 * or refuses each wish by race state, flags and pit mode before storing it. RaceProcedureUpdate
 * ticks the hold countdown, runs the step of the current state or of the pit lane, and then takes
 * the pit decision. Cars affect each other through the flags in their procedures, such as RP_HELD,
 * RP_LET_BY and RP_AT_RESTART_MARK. Save, check and load carry a procedure in a fixed byte record.
 */
#include "game/race/RaceProcedure.h"
#include "game/cars/DriverFigure.h"

#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/ai/AIBConvoy.h"
#include "game/ai/AILines.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/PitLane.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include <cmath>
#include <cstring>

// ---- helpers

CarRecord *RaceProcedureCar(const RaceProcedure *procedure)
{
    return procedure ? CarGetRecord(procedure->car) : nullptr;
}

// The state has no field of its own; it is read from the AI mode. Without a car the answer is
// RP_STATE_NONE.
uint32_t RaceProcedureState(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    return car ? uint32_t(car->aiState.mode) : uint32_t(RP_STATE_NONE);
}

uint32_t RaceOptions() { return gRaceOptions[0]; }

// The team index doubles as the vehicle's role: 0 is the pace car, 1 to 3 are the incident
// vehicles.
bool RaceProcedureIsPaceCar(const CarRecord *car) { return car && car->teamIndex == 0; }

// Null when the service slot has no car or holds one of another team. Callers take null as running
// without a pace car.
CarRecord *RaceProcedurePaceCar()
{
    CarRecord *car = CarGetRecord(DriverSlotCar(gServiceSlot));
    return RaceProcedureIsPaceCar(car) ? car : nullptr;
}

bool RaceProcedureRaceEnded(const CarRecord *car) { return car && (car->flags & CAR_RACE_ENDED); }
bool RaceProcedureDamaged(const CarRecord *car) { return car && car->damageLevel != 0; }

// The car must not be null here, unlike in the neighbouring tests. Exactly 2.0 laps of fuel isn't
// low yet.
bool RaceProcedureLowFuel(const CarRecord *car)
{
    int32_t fuel = 0;
    float laps = 0.0f;
    CarGetFuel(car->handle, &fuel, &laps);
    return laps < 2.0f;
}

bool RaceProcedurePlayerDrives(const CarRecord *car)
{
    return car && (car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN);
}

// Takes a car that has already been looked up; there is no null test.
static bool IsIncidentVehicle(const CarRecord *car) { return car->teamIndex >= 1 && car->teamIndex <= 3; }
static bool HumanDrivenByAI(const CarRecord *car)
{
    return (car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN);
}

// Every car of the driver slots, in slot order.
template <typename F> static void ForEachCar(F f)
{
    // Empty slots and handles that no longer resolve are skipped, so the callback can use its car
    // without a test.
    for (const DriverSlot &slot : gDriverSlots) {
        if (slot.index == -1) continue;
        if (CarRecord *car = CarGetRecord(slot.carObject)) f(car);
    }
}

template <typename F> static void ForEachEntrant(F f)
{
    ForEachCar([&f](CarRecord *car) {
        if (car->flags & CAR_RACE_ENTRANT) f(car);
    });
}

// The range is half open, and a start above the end wraps over the start of the lap. With 950 to
// 20, nodes 960 and 5 are inside, while 20 and 500 are outside. Equal ends make an empty range,
// and a negative node is in none.
uint32_t RaceNodeInRange(RaceNodeRange range, int32_t node)
{
    if (node < 0) return 0;
    if (range.start <= range.end) return node >= range.start && node < range.end ? 1 : 0;
    return node >= range.start || node < range.end ? 1 : 0;
}

RaceNodeRange RaceMarkerRange(uint32_t range)
{
    // Starts as 0 to 0, which RaceNodeInRange takes as empty.
    TrackAIRange r = {0, 0};
    TrackAIGetMarkerRange(range, &r);
    return RaceNodeRange{r.start, r.end};
}

static bool InMarkerRange(const CarRecord *car, uint32_t range)
{
    return RaceNodeInRange(RaceMarkerRange(range), car->trackNode) != 0;
}

static QKGameObject *LapTimesOf(const CarRecord *car) { return car->lapTimes; }

// ---- countdowns

void RaceCountdownArm(RaceCountdown *countdown, void (*callback)(RaceCountdown *), float seconds, uint16_t driver,
                      float stepMs)
{
    countdown->driver = driver;
    // One more than the whole seconds: 10.0 seconds gives 11 here, and a first tick of 100 ms
    // leaves 9.9 seconds and shows 10.
    countdown->secondsShown = int16_t(int32_t(seconds) + 1);
    countdown->callback = callback;
    countdown->remainingMs = seconds * 1000.0f;
    countdown->stepMs = stepMs;
}

void RaceCountdownClear(RaceCountdown *countdown)
{
    // The views are touched only while a number of at least 1 is up, so a callback that has
    // already set secondsShown to 0 isn't followed by a second reset. Driver 65535 stands for no
    // single car and clears up to four split views.
    if (countdown->callback && countdown->secondsShown >= 1) {
        const QKObjectHandle car = DriverSlotCar(int32_t(countdown->driver));
        if (countdown->driver == 65535 || car == QK_NO_OBJECT) {
            for (uint32_t v = 0; v < SplitViewCount() && v < 4; v++) gSplitViewCountdown[v] = 0;
        } else {
            ViewSetCountdown(car, 0);
        }
    }
    *countdown = RaceCountdown{65535, -1, -1.0f, -1.0f, nullptr};
}

// Takes off the fixed stepMs at each call, so the real length depends on calling it at that rate.
// The callback runs before the clear and therefore still sees the driver and a remaining time of
// zero or less on the last tick.
void RaceCountdownTick(RaceCountdown *countdown)
{
    countdown->remainingMs -= countdown->stepMs;
    countdown->secondsShown = int16_t(int32_t(countdown->remainingMs * 0.001f + 1.0f));
    if (countdown->callback) countdown->callback(countdown);
    if (countdown->remainingMs <= 0.0f) RaceCountdownClear(countdown);
}

// Acts only on the last tick, when it passes the driver's car to the masterclass hook if one is
// set.
void RaceProcedureHoldTick(RaceCountdown *countdown)
{
    if (countdown->remainingMs > 0.0f) return;
    if (gMasterclassHoldHook) gMasterclassHoldHook(DriverSlotCar(int32_t(countdown->driver)));
}

// Shows the seconds on each tick, and on the last one sends the car back out through
// RaceProcedureRejoin. Setting secondsShown to 0 first makes the view call below remove the
// number.
void RaceProcedureExitHoldTick(RaceCountdown *countdown)
{
    const QKObjectHandle handle = DriverSlotCar(int32_t(countdown->driver));
    CarRecord *car = CarGetRecord(handle);
    if (countdown->remainingMs <= 0.0f) {
        if (car) RaceProcedureRejoin(&car->procedure);
        countdown->secondsShown = 0;
    }
    if (car) ViewSetCountdown(handle, countdown->secondsShown);
}

static const void *Pointer(void (*f)(RaceCountdown *)) { return reinterpret_cast<const void *>(f); }

void RaceProcedureClassInit()
{
    // The two countdown callbacks of this file are registered by address; a new callback kept in a
    // saved countdown would belong here as well.
    QKGameObjectAddSavePointer(Pointer(RaceProcedureExitHoldTick));
    QKGameObjectAddSavePointer(Pointer(RaceProcedureHoldTick));
}

// ---- pit objects and menus

static void DestroyPitObjects(RaceProcedure *procedure)
{
    if (procedure->pitCrewObject != QK_NO_OBJECT) PitCrewDestroy(procedure->pitCrewObject);
    if (procedure->pitCameraObject != QK_NO_OBJECT) DirectorDestroy(procedure->pitCameraObject);
    // Resetting both handles makes a repeated call harmless; release, reset and the update all
    // come through here.
    procedure->pitCrewObject = procedure->pitCameraObject = QK_NO_OBJECT;
}

uint32_t RaceProcedureMenuOpen(const RaceProcedure *procedure) { return procedure->flags & RP_MENU_OPEN ? 1 : 0; }

void RaceProcedureCloseMenu(RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (car) PitMenuClose(car->index);
    procedure->flags &= ~RP_MENU_OPEN;
}

// Leaves RP_MENU_RADIO_CLOSED set, which lasts until RaceProcedureRadioRearm or a change to the
// held caution state takes it away. A non-zero mark also records the yes answer, the same bit
// RaceProcedureRadioAnswer sets.
void RaceProcedureCloseRadio(RaceProcedure *procedure, uint32_t mark)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (car) PitRadioMenuClose(car->index);
    procedure->menuFlags = uint8_t((procedure->menuFlags & ~RP_MENU_RADIO_OPEN) | RP_MENU_RADIO_CLOSED);
    if (mark) procedure->menuFlags |= RP_MENU_ANSWER_YES;
}

RaceProcedure *RaceProcedureRadioAnswer(int32_t slot)
{
    CarRecord *car = CarGetRecord(DriverSlotCar(slot));
    if (!car) return nullptr;
    car->procedure.menuFlags |= RP_MENU_ANSWER_YES;
    return &car->procedure;
}

void RaceProcedureRadioRearm(int32_t slot)
{
    CarRecord *car = CarGetRecord(DriverSlotCar(slot));
    if (!car || !(car->procedure.menuFlags & RP_MENU_RADIO_CLOSED)) return;
    // The stretch runs from the pit exit to 20 nodes before the pit approach, wrapping over the
    // lap start if need be. Inside it the closed mark stays; it is dropped only once the car is in
    // the rest of the lap, around the pits.
    const RaceNodeRange stretch = {gTrackAI ? gTrackAI->markers[TRACKAI_PIT_EXIT] : uint16_t(0),
                                   uint16_t(TrackAIWrapNode(gTrackAI ? gTrackAI->markers[TRACKAI_PIT_APPROACH] : 0, -20))};
    if (!RaceNodeInRange(stretch, car->trackNode)) car->procedure.menuFlags &= ~RP_MENU_RADIO_CLOSED;
}

void RaceProcedureCloseMenus()
{
    ForEachCar([](CarRecord *car) {
        if (!CarIsHumanDriven(car)) return;
        RaceProcedureCloseMenu(&car->procedure);
        RaceProcedureCloseRadio(&car->procedure, 0);
    });
}

// Has the form of a lap callback; the node isn't used, only the car whose two pit bars are lifted.
void RaceProcedureUnlock(LapCallback *, QKObjectHandle car)
{
    if (CarRecord *r = CarGetRecord(car)) r->procedure.flags &= ~uint32_t(RP_PIT_ZONE_NOT_GREEN | RP_PITS_CLOSED);
}

void RaceProcedureMarkEntrants()
{
    ForEachEntrant([](CarRecord *car) { car->procedure.flags |= RP_CAUTION_ENTRANT; });
}

// The test for zero matters: an empty field with no finishers would otherwise compare equal and
// count as finished.
uint32_t RaceAllFinished() { return gFieldCount != 0 && int32_t(gFieldCount) == gRaceHumanFinishers ? 1 : 0; }

int32_t RaceProcedureMenuSlot(int32_t slot)
{
    // The menus are kept per local player (0..3): the slot's input set, the
    // first player's for the player's own slot.
    const CarRecord *car = CarGetRecord(DriverSlotCar(slot));
    if (!car || !CarIsHumanDriven(car)) return -1;
    const int32_t input = GameControlSlotInput(slot);
    if (input >= 0 && input < 4) return input;
    return slot == gPlayerDriver ? 0 : -1;
}

// Refuses a single combination: camera mode 7 asked for while mode 19 is current, for a car in its
// box whose race has ended. A handle without a car is refused too.
uint32_t RaceProcedureAllowed(QKObjectHandle handle, uint32_t cameraMode)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!car) return 0;
    const bool blocked = RaceProcedureRaceEnded(car) && (car->procedure.flags & RP_IN_BOX) && cameraMode == 7 &&
                         gCurrentCameraMode == 19;
    return blocked ? 0 : 1;
}

// ---- life cycle

void RaceProcedureInit(RaceProcedure *procedure, QKObjectHandle car)
{
    *procedure = RaceProcedure{};
    procedure->car = car;
    // Without RP_ACTIVE RaceProcedureSetState returns at once, so that bit must be set before the
    // first state change can take effect.
    procedure->flags = 0;
    procedure->lastLapSeen = -1;
    const int32_t s = gCurrentSession;
    // Practice, qualifying and the masterclass start with a service request kind; other sessions
    // start with none.
    procedure->requestKind = s == int32_t(SESSION_PRACTICE) || s == int32_t(SESSION_QUALIFY) || gMasterclassActive
                                 ? PIT_REQUEST_SERVICE
                                 : PIT_REQUEST_NONE;
    procedure->savedCameraMode = 255;
    procedure->restartLap = -1;
    procedure->savedHudLayout = 0;
    procedure->serviceTime = -1.0f;
    procedure->pitEntrySpeed = 65.0f;
    procedure->pitCrewObject = procedure->pitCameraObject = QK_NO_OBJECT;
    procedure->holdCountdown = RaceCountdown{65535, -1, -1.0f, -1.0f, nullptr};
    const CarRecord *r = CarGetRecord(car);
    // The index test keeps the write inside the 40 driver slots. Entries are 16 apart with the
    // value at offset 4, so slot 2 is written at 36.
    if (r && (r->flags & CAR_HUMAN) && r->index >= 0 && r->index < 40) {
        const float half = 0.5f;
        std::memcpy(&gPitPlans[16 * r->index + 4], &half, 4);
    }
}

void RaceProcedureRelease(RaceProcedure *procedure)
{
    if (procedure->flags & RP_MENU_OPEN) RaceProcedureCloseMenu(procedure);
    if (procedure->menuFlags & RP_MENU_RADIO_OPEN) RaceProcedureCloseRadio(procedure, 0);
    DestroyPitObjects(procedure);
}

// Clears RP_HELD on every car because the pace car keeps only the fact that it is holding, not
// whom.
static void ReleaseHeld(RaceProcedure *pace)
{
    ForEachCar([](CarRecord *car) { car->procedure.flags &= ~RP_HELD; });
    pace->flags &= ~RP_HOLDING;
}

void RaceProcedureReset(RaceProcedure *procedure)
{
    // Must come before the mask below, which may drop RP_HOLDING; the held cars would then keep
    // RP_HELD with nobody left to release them.
    if (procedure->flags & RP_HOLDING) ForEachCar([](CarRecord *car) { car->procedure.flags &= ~RP_HELD; });
    procedure->flags &= RP_RESET_KEEP;
    procedure->serviceTime = -1.0f;
    procedure->menuFlags &= 0x5;
    // The last lap seen is forgotten only if the closed mark didn't survive the mask above.
    if (!(procedure->menuFlags & RP_MENU_RADIO_CLOSED)) procedure->lastLapSeen = -1;
    RaceCountdownClear(&procedure->holdCountdown);
    DestroyPitObjects(procedure);
}

// Sets 0, which is distinct from the -1 that init and reset store.
void RaceProcedureClearTimer(RaceProcedure *procedure) { procedure->serviceTime = 0.0f; }

// Narrower than RaceProcedureDamaged: damage level 1 counts as damaged but not as stopped.
uint32_t RaceProcedureCarStopped(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    return car && (car->damageLevel == 2 || car->damageLevel == 3) ? 1 : 0;
}

int32_t RaceProcedureCurrentLap(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return 0;
    const int32_t lap = car->lapTimes ? LapTimesGetLap(car->lapTimes) : 0;
    const CarRecord *pace = RaceProcedurePaceCar();
    if ((RaceOptions() & 0x8) && pace && pace != car && car->lapFraction > pace->lapFraction) return lap + 2;
    return lap + 1;
}

float RaceProcedureTrackDistance(const RaceProcedure *procedure, float lapFraction)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return 0.0f;
    // The distance is always measured forwards: from 0.9 to 0.1 the difference is -0.8, which
    // becomes 0.2 of the track length.
    float d = lapFraction - car->lapFraction;
    if (d < 0.0f) d += 1.0f;
    return d * gTrackLength;
}

// The AI distance from a to b (forward along the lap), the gap when the
// slots fall outside the table.
static float AIDistance(const CarRecord *a, const CarRecord *b)
{
    const AIVarsRecord *v = AIVarsOf(a);
    // The result for a missing record or a slot outside the table is 0, which the limits in this
    // file read as very close.
    if (!v || b->index < 0 || b->index >= int32_t(AIVARS_SLOTS)) return 0.0f;
    return v->distance[b->index];
}

// Walks up the road through prevCar and counts cars on their way to their boxes. The walk ends at
// a car with a smaller lap fraction, one too far away, or one already in the pit lane. The step
// limit and the test against the car's own handle stop it from circling a closed chain.
uint32_t RaceProcedureCountQueued(const RaceProcedure *procedure)
{
    const CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return 0;
    uint32_t count = 0;
    QKObjectHandle h = car->prevCar;
    for (uint32_t step = 0; step < RP_TRACK_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle; step++) {
        const CarRecord *other = CarGetRecord(h);
        if (!other || other->lapFraction < car->lapFraction || AIDistance(car, other) > 2500000.0f) break;
        if (other->aiState.mode == RP_STATE_BOX_APPROACH) {
            if (other->procedure.flags & RP_ZONE_LANE) break;
            count++;
        }
        h = other->prevCar;
    }
    return count;
}

// ---- black flag and rejoin

static void RaiseBlackFlag(CarRecord *car, uint32_t laps)
{
    RaceFlagRaise(RACE_FLAG_BLACK, car->index, RACE_FLAG_UNTIL_CLEARED);
    // A car without lap timing cannot count the laps: the flag alone.
    if (QKGameObject *lapTimes = LapTimesOf(car)) {
        // The lap count sits above the low byte: 2 laps are stored as 512. If no callback node is
        // given, the flag is still up but no laps are counted.
        if (LapCallback *node = LapCallbacksAdd(LapTimesGetCallbacks(lapTimes), uint8_t(gPenaltyCallbackId)))
            node->argument = laps * 256;
    }
    SpeechSay(221, 0);
    if (gMasterclassPenaltyHook) gMasterclassPenaltyHook(car->handle);
}

// RaceFlagsList also returns all-car flags, so the car number is compared as well; a black flag
// for everyone doesn't count. Twice the number of types is enough room, since a type can appear
// once for the car and once for all cars.
static bool ShowsBlackFlag(const CarRecord *car)
{
    const RaceFlag *list[RACE_FLAG_TYPES * 2];
    const uint32_t n = RaceFlagsList(car->index, list, RACE_FLAG_TYPES * 2);
    for (uint32_t i = 0; i < n; i++)
        if (list[i]->type == RACE_FLAG_BLACK && list[i]->car == car->index) return true;
    return false;
}

// Penalties don't add up: while the car's own black flag is shown, a further one is ignored and
// the first lap count stands.
void RaceProcedureBlackFlag(RaceProcedure *procedure, uint32_t laps)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || ShowsBlackFlag(car)) return;
    RaiseBlackFlag(car, laps);
}

void RaceProcedureRejoin(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car) return;
    AIBSetLineOverDistance(&car->aiState, TRACKAI_LOW_LINE, 300000.0f);
    // The car is normally still in pit mode, where RaceProcedureSetState refuses changes; the
    // force flag lets this one through.
    procedure->flags |= RP_FORCE;
    RaceProcedureSetState(procedure, RP_STATE_RACING);
    // A penalty that was put off is raised only now, with 2 laps, so its laps count from the
    // return to the track. The pending mark goes even if a black flag is already up.
    if (procedure->flags & RP_PENALTY_PENDING) {
        if (!ShowsBlackFlag(car)) RaiseBlackFlag(car, 2);
        procedure->flags &= ~RP_PENALTY_PENDING;
    }
}

// ---- setting a state

void RaceProcedureSetState(RaceProcedure *procedure, uint32_t state)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || !(procedure->flags & RP_ACTIVE)) return;
    const bool forced = procedure->flags & RP_FORCE;
    // Force holds for one call. It is taken off before the refusals below, so a refused call can't
    // leave it behind for a later one.
    procedure->flags &= ~RP_FORCE;
    const uint32_t opts = RaceOptions();
    // Pit objects need all three option bits and are kept for the player's own car only.
    const bool objects = (opts & 0x20) && (opts & 0x40) && (opts & 0x800) && car->index == gPlayerDriver;
    procedure->flags = objects ? procedure->flags | RP_PIT_OBJECTS : procedure->flags & ~RP_PIT_OBJECTS;
    const bool pace = RaceProcedureIsPaceCar(car);
    const uint32_t raceState = RaceControlGetState();
    // Order matters: a finished car is turned to the finished state first, but under caution it
    // still becomes held like the others, and the retire request further down depends on that. The
    // pace car never gets the racing state; it is always held instead.
    if (state == RP_STATE_RACING && RaceProcedureRaceEnded(car)) state = RP_STATE_FINISHED;
    if (state == RP_STATE_RACING || state == RP_STATE_FINISHED) {
        if (pace || raceState == RACE_STATE_CAUTION) state = RP_STATE_CAUTION_HELD;
        else if (raceState == RACE_STATE_ROLLING_START) state = RP_STATE_CAUTION_FOLLOW;
    }
    // Either of the two flag bits is enough. The test comes after the rewriting above, so it
    // judges the state that would really be set.
    if ((car->flags & 0x50000000u) && (state == 0 || state == 1 || state == 3 || state == 5)) state = RP_STATE_OUT;
    AIBState *ai = &car->aiState;
    if (gMasterclassActive && (ai->flags & AIBF_WAIT_TIMER)) {
        AIBCheckAutoDrive(ai);
        return;
    }
    const bool incident = IsIncidentVehicle(car);
    // Incident vehicles can only be parked or put in states 11 to 14; other requests are dropped
    // without effect.
    if (incident && !(state == RP_STATE_PARKED || (state >= 11 && state <= 14))) return;
    const uint32_t current = ai->mode;
    // A car held under the caution keeps its place until the rolling start
    // is called; from then on it follows to the restart (refused then too,
    // no caution behind a pace car would ever end).
    const bool held = current == RP_STATE_CAUTION_HELD && raceState != RACE_STATE_ROLLING_START;
    if (state == RP_STATE_CAUTION_FOLLOW &&
        (held || RaceProcedureDamaged(car) || (procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE))))
        return;
    bool force = forced;
    // A pace car parked in the pits is sent out instead, with force, because the pit mode test
    // below would refuse it. A car that is already held returns here, so repeated calls don't
    // reset its last lap seen, though RP_CAUTION_ENTRANT has gone by then.
    if (state == RP_STATE_CAUTION_HELD) {
        procedure->flags &= ~RP_CAUTION_ENTRANT;
        if (pace && current == RP_STATE_PARKED && AIBIsInPitMode(ai)) {
            state = RP_STATE_LEAVE_BOX;
            force = true;
        } else if (current == RP_STATE_CAUTION_HELD || (pace && current == RP_STATE_PARK_UP && AIBPitTargetDone(ai))) {
            return;
        }
    }
    if (state == RP_STATE_PARKED) ai->flags |= AIBF_LINE_CHOSEN;
    // In pit mode a change is refused unless forced, yet the request leaves traces. A caution ends
    // the hold countdown of an ordinary car. A pace car at least 1.0 off centre that is still
    // heading for its box turns its stop into a drive-through; nearer the centre, its request is
    // cancelled.
    if (!incident && AIBIsInPitMode(ai) && !force) {
        if (!pace) {
            if (state == RP_STATE_CAUTION_HELD) {
                RaceCountdownClear(&procedure->holdCountdown);
                if (HumanDrivenByAI(car) && !RaceProcedureRaceEnded(car)) ViewSetCountdown(car->handle, -1);
            }
        } else {
            const AIVarsRecord *v = AIVarsOf(car);
            if (v && std::fabs(v->carLateral) >= 1.0f) {
                if (current == RP_STATE_BOX_APPROACH && !AIBPitTargetDone(ai))
                    procedure->requestKind = PIT_REQUEST_DRIVE_THROUGH;
            } else {
                RaceProcedureCancelRequest(procedure);
            }
        }
        return;
    }
    // The pace car is about to change state, so cars it was holding are let go first.
    if (pace) ReleaseHeld(procedure);
    const uint32_t old = current;
    AIBSetMode(ai, uint8_t(state));
    procedure->flags &= ~RP_AT_RESTART_MARK;
    procedure->menuFlags &= ~RP_MENU_ANSWER_YES;
    if (state == RP_STATE_RACING) ai->blendLength = 250;
    if (state == RP_STATE_CAUTION_HELD) {
        procedure->flags &= ~RP_CAUTION_ENTRANT;
        procedure->lastLapSeen = -1;
        procedure->menuFlags &= ~RP_MENU_RADIO_CLOSED;
        // A car coming out of its box has just lost RP_CAUTION_ENTRANT. It takes the mark from the
        // leader, so one that joins after the field was marked is treated like the rest.
        if (old == RP_STATE_LEAVE_BOX) {
            const CarRecord *leader = CarGetRecord(RaceControlGetLeader());
            if (leader) procedure->flags |= leader->procedure.flags & RP_CAUTION_ENTRANT;
        }
        // A car whose race is over doesn't stay in the caution queue; it asks to retire to the
        // pits.
        if (RaceProcedureRaceEnded(car)) RaceProcedureRequestPit(procedure, PIT_REQUEST_RETIRE, 0);
    }
    AIBCheckAutoDrive(ai);
    if (incident) CarSetSirens(car->handle, true);
}

// ---- the pace car

static void SetRestartLaps()
{
    ForEachEntrant([](CarRecord *car) { car->procedure.restartLap = int16_t(RaceProcedureCurrentLap(&car->procedure)); });
}

// Does nothing but wait until the field is formed, the track is clear and no incident is active.
// Under caution it then parks up in marker range 12; on the grid it asks for the pits in range 16,
// provided the formation has a head.
static void PaceCarStep(RaceProcedure *procedure, CarRecord *car)
{
    if (!RaceControlFieldFormed() || !RaceControlTrackClear() || gIncidentActive) return;
    if (car->lapTimes && LapTimesGetLap(car->lapTimes) < -1) return;
    const uint32_t raceState = RaceControlGetState();
    if (raceState == RACE_STATE_CAUTION && car->aiState.mode != RP_STATE_PARK_UP && InMarkerRange(car, 12)) {
        RaceProcedureSetState(procedure, RP_STATE_PARK_UP);
        SpeechSay(233, 0);
    }
    if (raceState == RACE_STATE_GRID && !(procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE)) &&
        car->aiState.mode != RP_STATE_BOX_APPROACH && InMarkerRange(car, 16) &&
        AIBFormationGetHead() != QK_NO_OBJECT) {
        RaceProcedureRequestPit(procedure, PIT_REQUEST_SERVICE, 0);
        // With option bit 0x10000000 the arming is left to GridHumanStep, which works only when
        // that bit is set.
        if (!(RaceOptions() & 0x10000000)) RaceControlArmRollingRestart();
        SetRestartLaps();
        RaceControlSetFastForward(0);
    }
    // The sirens run only on route 0 and stop as soon as a pit request or the pit approach begins.
    const bool on = car->route == 0 && !(procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE | RP_ZONE_APPROACH));
    CarSetSirens(car->handle, on);
}

// Whether the pace car lies inside the incident's range 0.
static bool PaceInIncidentRange(const CarRecord *pace)
{
    RaceNodeRange range = {0, 0};
    return SafetyCarsIncidentRange(0, &range) && RaceNodeInRange(range, pace->trackNode);
}

static void PaceCautionStep(RaceProcedure *procedure, CarRecord *car)
{
    // Once the race is green the pace car only has to get away: it takes the crawl line and asks
    // for the pits once.
    if (RaceControlGetState() == RACE_STATE_RACING) {
        if (car->aiState.line != TRACKAI_CRAWL_LINE) AIBSetLine(&car->aiState, TRACKAI_CRAWL_LINE, 0);
        if (!(procedure->flags & (RP_REQUEST_NOW | RP_REQUEST_LATE)))
            RaceProcedureRequestPit(procedure, PIT_REQUEST_SERVICE, 0);
        return;
    }
    const QKObjectHandle leader = RaceControlGetLeader();
    bool holding = false;
    // Worked out afresh on each step, so the mark holds only while there is a car to let by.
    procedure->flags &= ~RP_LET_BY;
    QKObjectHandle h = car->nextCar;
    for (uint32_t step = 0; step < RP_TRACK_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle; step++) {
        CarRecord *other = CarGetRecord(h);
        if (!other) break;
        float d = AIDistance(other, car);
        // A gap of almost a full lap means the other car is just in front, so the short way is
        // used. On a lap of 5,000,000, a car 10,000 ahead gives 4,990,000, above the limit of
        // 4,980,000, and becomes 10,000.
        if (d > gTrackLength - 20000.0f) d = AIDistance(car, other);
        if (d > 1000000.0f) break;
        // Only the nearest queued car that isn't the leader matters. It is held while the pace car
        // is within an active incident's range, and waved past otherwise.
        if (AIBFormationIsInQueue(h) && h != leader) {
            if (gIncidentActive && PaceInIncidentRange(car)) {
                procedure->flags |= RP_HOLDING;
                other->procedure.flags |= RP_HELD;
                holding = true;
            } else {
                procedure->flags |= RP_LET_BY;
                DriverStartGesture(car, 0, 7, true);
            }
            break;
        }
        h = other->nextCar;
    }
    if (!holding) ReleaseHeld(procedure);
    if (car->route == 0 && !gIncidentActive && !(procedure->flags & RP_LET_BY) &&
        car->aiState.line != TRACKAI_CENTRE_LINE) {
        const QKObjectHandle head = AIBFormationGetHead();
        const CarRecord *headCar = CarGetRecord(head);
        if (!headCar || AIDistance(headCar, car) < 1000000.0f) car->aiState.formationFlags |= 0x4;
    }
    PaceCarStep(procedure, car);
}

// ---- held and following cars

static void HeldCarStep(RaceProcedure *procedure, CarRecord *car)
{
    // Only the head of the queue acts for the field; the other held cars just follow.
    if (AIBFormationGetHead() != car->handle) return;
    const CarRecord *pace = RaceProcedurePaceCar();
    const uint32_t paceState = pace ? pace->aiState.mode : 0;
    // The head takes over the restart when there is no pace car or it is leaving for the pits or
    // parking. Arming is a one-time step, guarded by the first test.
    if (!RaceControlRollingRestartArmed() &&
        (!pace || paceState == RP_STATE_BOX_APPROACH || paceState == RP_STATE_PARKED ||
         paceState == RP_STATE_PARK_UP) &&
        RaceControlFieldFormed() && RaceControlTrackClear() && !gIncidentActive) {
        // Done before the range test, so the field is marked even while the head is in range 2,
        // where the arming has to wait.
        if (!(procedure->flags & RP_CAUTION_ENTRANT)) RaceProcedureMarkEntrants();
        if (!InMarkerRange(car, 2)) {
            RaceControlArmRollingRestart();
            SetRestartLaps();
            RaceControlSetFastForward(0);
        }
    }
    const QKObjectHandle leader = RaceControlGetLeader();
    const CarRecord *leaderCar = CarGetRecord(leader);
    if (leaderCar && leader != car->handle && RaceControlGetState() != RACE_STATE_ROLLING_START &&
        (!pace || (pace->procedure.flags & RP_LET_BY)) && AIBFormationIsInQueue(leader) && leaderCar->index >= 0 &&
        (leaderCar->aiState.flags & AIBF_IN_PLACE))
        car->aiState.formationFlags |= 0x4;
}

// The restart mark passes down the queue from the front: each car needs the car ahead to have it
// and must itself be in marker range 11. Nothing happens again after that, until a state change
// takes the mark off.
static void CautionFollowStep(RaceProcedure *procedure, CarRecord *car)
{
    if (RaceProcedureIsPaceCar(car)) {
        procedure->flags |= RP_AT_RESTART_MARK;
        return;
    }
    if (procedure->flags & RP_AT_RESTART_MARK) return;
    const QKObjectHandle head = AIBFormationGetHead();
    bool go;
    if (head == car->handle) {
        go = RaceProcedurePaceCar() != nullptr || (RaceControlFieldFormed() && RaceControlTrackClear());
    } else {
        // The queue answers for the car ahead only of a car it holds.
        const bool queued = AIBFormationIsInQueue(car->handle) != 0;
        const CarRecord *ahead = queued ? CarGetRecord(AIBFormationCarAhead(car->handle)) : nullptr;
        go = ahead && (ahead->procedure.flags & RP_AT_RESTART_MARK);
    }
    if (!go || !InMarkerRange(car, 11)) return;
    procedure->flags |= RP_AT_RESTART_MARK;
    const uint32_t opts = RaceOptions();
    if (head == car->handle && (opts & 0x8000000) && RaceControlGetState() != RACE_STATE_RACING) {
        if (opts & 0x200000) RaceControlCheckFormationPasses();
        // The race state must change before the loop. During a rolling start RaceProcedureSetState
        // would turn the racing state back into following.
        RaceControlSetState(RACE_STATE_RACING);
        ForEachEntrant([](CarRecord *c) {
            if (c->aiState.mode == RP_STATE_CAUTION_FOLLOW) RaceProcedureSetState(&c->procedure, RP_STATE_RACING);
        });
    }
}

static void HumanCautionChecks(RaceProcedure *procedure, CarRecord *car)
{
    if (!(car->flags & CAR_HUMAN)) return;
    RaceProcedureDriveIn(procedure);
    if ((RaceOptions() & 0x10) && (RaceOptions() & 0x4000)) RaceProcedureRadioOffer(procedure);
}

static void GridHumanStep(CarRecord *car)
{
    const CarRecord *pace = RaceProcedurePaceCar();
    if (!(RaceOptions() & 0x10000000) || !pace || RaceControlRollingRestartArmed()) return;
    if (!(pace->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE)) && pace->aiState.mode != RP_STATE_BOX_APPROACH)
        return;
    if (!gTrackAI || gTrackNodeCount <= 0) return;
    const int32_t node = TrackAIWrapNode(gTrackAI->markers[TRACKAI_ROLLING_START_ACCEL], -2);
    // The arming point moves back with speed, so a faster car arms the restart earlier. The floor
    // step wraps a result below zero: 0.01 less 0.03 gives -0.02, which becomes 0.98.
    float fraction = TrackAINodeFraction(node) - car->forwardSpeed * 400.0f * gTrackInvLength;
    fraction -= std::floor(fraction);
    if (fraction < car->lapFraction) RaceControlArmRollingRestart();
}

// A computer car hit by a human one that drifts towards the pit line asks
// for a stop of its own.
static void HitCarCheck(RaceProcedure *procedure, CarRecord *car)
{
    if (RaceProcedurePlayerDrives(car) || !(car->flags2 & 0x10000000u) || !gTrackAI) return;
    const AIVarsRecord *v = AIVarsOf(car);
    if (!v || !(v->position.set == 1 || v->carLateral < -1.2f)) return;
    const RaceNodeRange stretch = {gTrackAI->markers[TRACKAI_CRAWL_PIT_APPROACH], gTrackAI->markers[TRACKAI_PIT_ENTRY]};
    if (!RaceNodeInRange(stretch, car->trackNode)) return;
    TrackPosition at = {car->trackNode, car->route, car->trackFraction, 0};
    const float toPit = std::fabs(v->carLateral - AIBLineLateralAt(TRACKAI_PIT_LINE, &at));
    const float toLine = std::fabs(v->carLateral - v->lineLateral);
    // The car must be less than half as far from the pit line as from its own line. With 1.0 to
    // its own line, 0.4 to the pit line asks for a stop and 0.6 doesn't.
    if (toPit * 2.0f >= toLine) return;
    const uint8_t kind =
        RaceProcedureDamaged(car) || RaceProcedureLowFuel(car) ? PIT_REQUEST_SERVICE : PIT_REQUEST_DRIVE_THROUGH;
    // The mark is set only if the request was accepted.
    if (RaceProcedureRequestPit(procedure, kind, 0)) procedure->flags |= RP_SELF_REQUEST;
}

// ---- the update

void RaceProcedureUpdate(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    if (!car || car->trackNode < 0) return;
    if (HumanDrivenByAI(car) && !RaceProcedureRaceEnded(car)) ViewResetFlag(car->handle);
    const uint32_t opts = RaceOptions();
    if (!(opts & 0x20) || !(opts & 0x40)) return;
    if (IsIncidentVehicle(car)) {
        SafetyCarsVehicleUpdate(procedure);
        return;
    }
    // Runs before the pit mode test, so a car whose exit hold has just ended is handled in its new
    // state within the same update.
    if (procedure->holdCountdown.callback) RaceCountdownTick(&procedure->holdCountdown);
    const bool pace = RaceProcedureIsPaceCar(car);
    if (!AIBIsInPitMode(&car->aiState)) {
        // The zone marks belong to the pit lane step; outside pit mode they would be stale, so
        // they are dropped on each update.
        procedure->flags &= ~(RP_ZONES | RP_TAKEN_IN);
        switch (car->aiState.mode) {
        case RP_STATE_RACING:
            if (car->flags & CAR_HUMAN) RaceProcedureDriveIn(procedure);
            break;
        case RP_STATE_CAUTION_FOLLOW:
            CautionFollowStep(procedure, car);
            HumanCautionChecks(procedure, car);
            break;
        case RP_STATE_CAUTION_HELD:
            if (pace) PaceCautionStep(procedure, car);
            else HeldCarStep(procedure, car);
            HumanCautionChecks(procedure, car);
            break;
        case RP_STATE_GRID:
            if (pace) PaceCarStep(procedure, car);
            else if (car->flags & CAR_HUMAN) GridHumanStep(car);
            break;
        case RP_STATE_PARK_UP:
            if (pace && AIBPitTargetReached(&car->aiState)) car->flags |= 0x40000;
            break;
        default: break;
        }
        HitCarCheck(procedure, car);
    } else {
        RaceProcedurePitLaneStep(procedure);
        // The pace car's step runs in pit mode too, which keeps its sirens up to date there.
        if (pace) PaceCarStep(procedure, car);
    }
    RaceProcedurePitDecision(procedure);
    // The mark is latched: leaving the zone or going green doesn't remove it here, while
    // RaceProcedureUnlock does.
    if ((car->flags & CAR_HUMAN) && RaceControlGetState() != RACE_STATE_RACING && gTrackAI) {
        const RaceNodeRange zone = {gTrackAI->markers[TRACKAI_PIT_APPROACH], gTrackAI->markers[TRACKAI_PIT_DEPART]};
        if (RaceNodeInRange(zone, car->trackNode) ||
            (car->aiState.line == TRACKAI_CRAWL_LINE && InMarkerRange(car, 15)))
            procedure->flags |= RP_PIT_ZONE_NOT_GREEN;
    }
    // The pit crew and camera live only while the car is in the lane zone.
    if ((procedure->flags & RP_PIT_OBJECTS) && !(procedure->flags & RP_ZONE_LANE)) DestroyPitObjects(procedure);
    // The pit menu is closed on leaving route 1 or at the end of the car's race, the radio menu
    // only at the end of the race.
    if (RaceProcedureRaceEnded(car) || car->route != 1) {
        if (procedure->flags & RP_MENU_OPEN) RaceProcedureCloseMenu(procedure);
    }
    if (RaceProcedureRaceEnded(car) && (procedure->menuFlags & RP_MENU_RADIO_OPEN)) RaceProcedureCloseRadio(procedure, 0);
}

// ---- snapshot record

uint32_t RaceProcedureSave(const RaceProcedure *procedure, uint8_t *out)
{
    std::memset(out, 0, RACE_PROCEDURE_SAVE_BYTES);
    uint32_t bits;
    RacePutU32(out, procedure->car);
    RacePutU32(out + 4, procedure->flags);
    std::memcpy(&bits, &procedure->serviceTime, 4);
    RacePutU32(out + 8, bits);
    std::memcpy(&bits, &procedure->pitEntrySpeed, 4);
    RacePutU32(out + 12, bits);
    RacePutU32(out + 16, procedure->savedWord);
    out[20] = procedure->requestKind;
    out[21] = procedure->savedCameraMode;
    RacePutU16(out + 22, uint16_t(procedure->restartLap));
    RacePutU32(out + 24, procedure->requestValue);
    RacePutU32(out + 28, procedure->pitCrewObject);
    RacePutU32(out + 32, procedure->pitCameraObject);
    // A lap of -1 is stored as 255, and the signed cast on loading turns it back into -1.
    out[36] = uint8_t(procedure->lastLapSeen);
    // The open mark isn't written, so the radio menu doesn't count as open after a load.
    out[37] = uint8_t(procedure->menuFlags & ~RP_MENU_RADIO_OPEN);
    RacePutU16(out + 38, uint16_t(procedure->formationLaps));
    std::memcpy(&bits, &procedure->formationDistance, 4);
    RacePutU32(out + 40, bits);
    return RACE_PROCEDURE_SAVE_BYTES;
}

// The low 16 bits are the object index and must lie inside the object table; the no-object value
// is accepted as it is.
static bool KnownHandle(uint32_t h) { return h == QK_NO_OBJECT || (h & 0xffffu) < QKGAMEOBJECT_MAX_OBJECTS; }

// Returns the name of the first bad field, or null if the record can be loaded. The request kind
// is tested because loading copies it unchanged.
const char *RaceProcedureCheck(const uint8_t *in)
{
    if (!KnownHandle(RaceGetU32(in))) return "car";
    if (in[20] >= PIT_REQUEST_KINDS) return "requestKind";
    if (!KnownHandle(RaceGetU32(in + 28))) return "pitCrewObject";
    if (!KnownHandle(RaceGetU32(in + 32))) return "pitCameraObject";
    return nullptr;
}

uint32_t RaceProcedureLoad(RaceProcedure *procedure, const uint8_t *in)
{
    // The check comes before any write, so a refused record returns 0 and leaves the procedure as
    // it was. On success, fields that aren't in the record keep their values.
    if (RaceProcedureCheck(in)) return 0;
    uint32_t bits;
    // Object handles go through the remapping instead of being copied, here and for the two pit
    // objects below.
    procedure->car = QKGameObjectRemapHandle(RaceGetU32(in));
    procedure->flags = RaceGetU32(in + 4);
    bits = RaceGetU32(in + 8);
    std::memcpy(&procedure->serviceTime, &bits, 4);
    bits = RaceGetU32(in + 12);
    std::memcpy(&procedure->pitEntrySpeed, &bits, 4);
    procedure->savedWord = RaceGetU32(in + 16);
    procedure->requestKind = in[20];
    procedure->savedCameraMode = in[21];
    procedure->restartLap = int16_t(RaceGetU16(in + 22));
    procedure->requestValue = RaceGetU32(in + 24);
    procedure->pitCrewObject = QKGameObjectRemapHandle(RaceGetU32(in + 28));
    procedure->pitCameraObject = QKGameObjectRemapHandle(RaceGetU32(in + 32));
    procedure->lastLapSeen = int8_t(in[36]);
    procedure->menuFlags = in[37];
    procedure->formationLaps = int16_t(RaceGetU16(in + 38));
    bits = RaceGetU32(in + 40);
    std::memcpy(&procedure->formationDistance, &bits, 4);
    return RACE_PROCEDURE_SAVE_BYTES;
}
