/*
 * Directs a session as one game object, which other code reaches through gRaceControl.
 * RaceControlSessionStart sets flags, state and countdown for the new session; RaceControlUpdate
 * then works through them in a set order: lights, countdowns, race end, procedure hand-out,
 * incidents, pits and running order. Steps mostly talk to each other through bits of rc->flags,
 * which one step raises and a later one, in this tick or the next, consumes. RaceControlSetState
 * makes the larger changes between racing, caution, rolling start and grid. Save, load and record
 * check walk the same byte layout and must change together.
 */
#include "game/race/RaceControl.h"
#include "game/ai/AIVars.h"

#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/ai/AIBConvoy.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/race/LapTimes.h"
#include "game/race/Marshals.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/frontend/FrontEndPages.h"
#include "game/view/Views.h"
#include "game/race/RunningOrder.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackSignals.h"

#include <cstdio>
#include <cstring>

// The entries are matched to the fields of QKGameObjectClass by position, so a callback put in the
// wrong place would be called for another job.
QKGameObjectClass gRaceControlClass = {
    0,
    QKCLASS_UNREGISTERED,
    RaceControlUpdate,
    RaceControlDraw,
    RaceControlCreate,
    RaceControlDestroy,
    RaceControlSave,
    RaceControlLoad,
    RaceControlClassInit,
    nullptr,
    RACE_CONTROL_PERIOD,
    "RaceControl",
    RACE_CONTROL_SAVE_FIXED,
};

// Points into the live object's data between create or load and destroy, and is null otherwise.
// The queries test it and answer 0 or no object.
RaceControlData *gRaceControl = nullptr;
RaceCountdown gRaceRestartCountdown = {};
// The procedure state that HandOut gives the cars. It has to be set together with RC_HAND_OUT,
// which is what makes the next update pass it on.
int32_t gRaceFieldState = -1;
// The bits of rc->flags that survive into the next session. They count only while RC_CARRIED_VALID
// is set.
uint32_t gRaceCarriedFlags = 0;
int32_t gRaceGridLapOffset = -1;
float gRaceGridFraction = -1.0f;
uint32_t gRaceRunning = 0;
// RaceEnd compares this with gFieldCount to see that every human is done, and gRaceEndedCount with
// the running order's count to see that every car is.
int32_t gRaceHumanFinishers = 0;
int32_t gRaceEndedCount = 0;
uint32_t gRaceStopStamped = 0;
uint32_t gCautionCarCount = 0;

static const char *const kStateNames[4] = {"Undefined", "Racing", "Caution", "Rolling Start"};

// Only states 0 to 3 have a name; others give an empty string, never null.
const char *RaceControlStateName(uint32_t state) { return state < 4 ? kStateNames[state] : ""; }

static RaceControlData *Data(QKGameObject *object) { return reinterpret_cast<RaceControlData *>(object->data); }

static uint32_t Options() { return gRaceOptions[0]; }

// Every car of a driver slot, in slot order.
template <typename F> static void ForEachEntrant(F f)
{
    // Slots without a car or without a record are skipped, so f can use r without a null test. The
    // order is that of the slots, not of the race.
    for (int32_t slot = 0; slot < int32_t(GAMECONTROL_SLOTS); slot++) {
        QKObjectHandle car = DriverSlotCar(slot);
        if (CarRecord *r = car != QK_NO_OBJECT ? CarGetRecord(car) : nullptr) f(car, r);
    }
}

// Clears the carried bits on the first use only. Later calls before the next session start keep
// what was already added, so several callers can each add a bit.
static void CarriedInit(RaceControlData *rc)
{
    if (rc->flags & RC_CARRIED_VALID) return;
    gRaceCarriedFlags = 0;
    rc->flags |= RC_CARRIED_VALID;
}

static void AllLampsOff()
{
    for (int32_t i = 0; i < 3; i++) TrackSignalSet(0, i, 0);
    TrackSignalSet(1, 2, 0);
    TrackSignalSet(1, 0, 0);
    TrackSignalSet(2, 2, 0);
    TrackSignalSet(2, 0, 0);
}

// A single view takes the camera mode of the player's profile; split views use mode 20.
static uint32_t PlayerViewMode() { return SplitViewCount() == 1 ? gCameraModeOfProfile : 20; }

// ---- queries

uint32_t RaceControlGetState() { return gRaceControl ? gRaceControl->state : 0; }
// Without a race control this answers 0, the same as during an incident.
uint32_t RaceControlTrackClear() { return gRaceControl && !(gRaceControl->flags & RC_INCIDENT) ? 1 : 0; }
uint32_t RaceControlPitsClosed() { return gRaceControl && (gRaceControl->flags & RC_PITS_CLOSED) ? 1 : 0; }

// The option bit makes the pits read as closed without touching RC_PITS_CLOSED, so the lamps still
// follow the real state.
uint32_t RaceControlPitsClosedOrForced()
{
    if (Options() & 0x2000000) return 1;
    return RaceControlPitsClosed();
}

// Changes the flag but no lamps. Where gSessionFlags has 0x100, PitLights works the flag out again
// each update, so a value set here lasts only until then.
void RaceControlSetPitsClosed(uint32_t closed)
{
    if (!gRaceControl) return;
    if (closed) gRaceControl->flags |= RC_PITS_CLOSED;
    else gRaceControl->flags &= ~RC_PITS_CLOSED;
}

uint32_t RaceControlFieldFormed() { return gRaceControl && !(gRaceControl->flags & RC_FORMING) ? 1 : 0; }
QKObjectHandle RaceControlGetLeader() { return gRaceControl ? gRaceControl->leaderCar : QK_NO_OBJECT; }

// Only asks for the classification; RaceEnd carries it out in an update while RC_RACE_RUNNING is
// set.
void RaceControlCheckAllFinished(QKObjectHandle car)
{
    if (!gRaceControl || !gRaceRunning || !(CarGetFlags(car) & 0x2)) return;
    if (RaceAllFinished()) gRaceControl->flags |= RC_CLASSIFY;
}

// A car without a record gives a value that equals no procedure state, so callers can compare
// without a separate test.
static uint32_t ProcedureState(QKObjectHandle car)
{
    const CarRecord *r = CarGetRecord(car);
    return r ? r->aiState.mode : 0xffffffffu;
}

// Cars outside the formation queue are never cautioned. While racing, a queued car counts only if
// its procedure is still in state 1; under caution or in a rolling start each queued car counts.
uint32_t RaceControlCarCautioned(QKObjectHandle car)
{
    if (!gRaceControl || !AIBFormationIsInQueue(car)) return 0;
    uint32_t s = gRaceControl->state;
    if (s == RACE_STATE_RACING) return ProcedureState(car) == 1 ? 1 : 0;
    return s == RACE_STATE_CAUTION || s == RACE_STATE_ROLLING_START ? 1 : 0;
}

// Cars with 0x400000, which the race debrief sets when it hands a human car to the AI, are left
// out.
void RaceControlCheckFormationPasses()
{
    ForEachEntrant([](QKObjectHandle car, CarRecord *r) {
        if ((r->flags & CAR_HUMAN) && !(r->flags & 0x400000) && !AIBFormationMayAdvance(car))
            RaceProcedureBlackFlag(&r->procedure, 3);
    });
}

// Only records the wish. FastForward starts it under caution and ends it once the flag is gone.
void RaceControlSetFastForward(uint32_t on)
{
    if (!gRaceControl) return;
    if (on) gRaceControl->flags |= RC_FAST_FORWARD;
    else gRaceControl->flags &= ~RC_FAST_FORWARD;
}

void RaceControlGetStartInfo(int32_t *lapOffset, float *fraction)
{
    *lapOffset = gRaceGridLapOffset;
    *fraction = gRaceGridFraction;
}

void RaceControlClearStartFlags(QKGameObject *object) { Data(object)->flags &= ~(RC_END_WAIT | RC_HAND_OUT | RC_RACE_RUNNING); }

static void ClearFinishers()
{
    gRaceHumanFinishers = 0;
    gRaceEndedCount = 0;
    gRaceStopStamped = 0;
}

void RaceControlSetRaceRunning(QKGameObject *object, uint32_t on)
{
    if (on) {
        Data(object)->flags |= RC_RACE_RUNNING;
        gRaceRunning = 1;
        ClearFinishers();
    } else {
        gRaceRunning = 0;
    }
}

// ---- restart countdown

int16_t RaceControlRestartSeconds() { return gRaceRestartCountdown.secondsShown; }

// The countdown has no type field; its callback tells which kind is running.
uint32_t RaceControlRollingRestartArmed()
{
    return gRaceRestartCountdown.callback == RaceControlRollingRestartTick ? 1 : 0;
}

// Overwrites a countdown that is already running. Each update takes 40 ms off, and the 9 is what
// shows until the first tick works out the seconds.
static void Arm(void (*callback)(RaceCountdown *))
{
    gRaceRestartCountdown = RaceCountdown{65535, 9, float(RACE_CONTROL_RESTART_MS), 40.0f, callback};
}

void RaceControlArmRestart() { Arm(RaceControlRestartTick); }

void RaceControlArmRollingRestart()
{
    Arm(RaceControlRollingRestartTick);
    if (gMenuMode == 5) gMenuMode = 0;
    // Tests the state as it is now: the countdown just armed sets the rolling start only when it
    // runs out. Mode 6 and other states leave the views alone.
    if (gGameMode != 6 && RaceControlGetState() == RACE_STATE_ROLLING_START) {
        SplitViewsSetMode(PlayerViewMode());
        gViewedDriver = gPlayerDriver;
    }
}

// Called on each step by RunRestartCountdown, which has already taken the step off. At the end the
// seconds must be set to 0 by hand, since the formula there still gives 1 for 0 ms left.
void RaceControlRestartTick(RaceCountdown *countdown)
{
    if (countdown->remainingMs <= 0.0f) {
        RaceControlSetState(RACE_STATE_RACING);
        countdown->secondsShown = 0;
    }
    for (uint32_t i = 0; i < SplitViewCount() && i < 4; i++) gSplitViewCountdown[i] = countdown->secondsShown;
}

void RaceControlRollingRestartTick(RaceCountdown *countdown)
{
    if (countdown->remainingMs <= 0.0f) {
        RaceControlSetState(RACE_STATE_ROLLING_START);
        if (gMasterclassRestartHook) gMasterclassRestartHook();
        countdown->secondsShown = 0;
    }
    for (uint32_t i = 0; i < SplitViewCount() && i < 4; i++) {
        // Only views whose car is in procedure state 5 or 10 show the seconds. A view without a
        // target gets 0xffffffff, which matches neither.
        uint32_t s = gSplitViewTargets[i] != QK_NO_OBJECT ? ProcedureState(gSplitViewTargets[i]) : 0xffffffffu;
        gSplitViewCountdown[i] = s == 5 || s == 10 ? countdown->secondsShown : int16_t(0);
    }
}

// ---- states

void RaceControlSetState(uint32_t state)
{
    // The new state is stored before the work for it, and the old one is kept so that entering
    // caution can be told from repeating it. Without a race control the call does nothing.
    RaceControlData *rc = gRaceControl;
    if (!rc) return;
    uint32_t old = rc->state;
    rc->state = uint8_t(state);
    bool preRace = gCurrentSession == int32_t(SESSION_PRE_RACE);
    switch (state) {
    case RACE_STATE_RACING:
        rc->flags &= ~RC_FORMING;
        RaceFlagRaise(RACE_FLAG_GREEN, RACE_FLAG_ALL_CARS, 5000);
        // Green in pre-race ends that session: a countdown of 0 makes the next update call
        // EndSession unless RC_RACE_RUNNING is set. RC_KEEP_STATE preserves the state across the
        // change, and the carried RC_HAND_OUT has the field state handed out again there.
        if (preRace) {
            rc->flags |= RC_HAND_OUT;
            gRaceFieldState = 0;
            CarriedInit(rc);
            gRaceCarriedFlags |= RC_HAND_OUT;
            rc->flags |= RC_KEEP_STATE | RC_COUNTDOWN;
            rc->startCountdown = 0;
        }
        break;
    case RACE_STATE_CAUTION:
        rc->flags |= RC_FORMING | RC_INCIDENT | RC_HAND_OUT;
        gRaceFieldState = 5;
        // A second call during a caution must neither empty the formation already built nor count
        // another caution.
        if (old != state) {
            AIBFormationClear();
            AIBMarkCautionCars();
            RaceRulesGetStats()[RACE_STAT_CAUTIONS]++;
        }
        // A restart that was counting down is dropped, or it would turn the race green in the
        // middle of the new caution.
        RaceCountdownClear(&gRaceRestartCountdown);
        // The bit goes into the options and into each entrant's procedure. From then on FindLeader
        // no longer accepts a car in state 10.
        gRaceOptions[0] |= 0x8000000;
        ForEachEntrant([](QKObjectHandle, CarRecord *r) {
            if (r->flags & CAR_RACE_ENTRANT) r->procedure.flags |= 0x8000000;
        });
        break;
    case RACE_STATE_ROLLING_START:
        rc->flags = (rc->flags & ~RC_FORMING) | RC_ORDER;
        gCautionCarCount = 0;
        if (preRace) {
            rc->flags |= RC_KEEP_STATE | RC_COUNTDOWN;
            rc->startCountdown = 0;
        }
        gRaceFieldState = 1;
        rc->flags |= RC_HAND_OUT;
        CarriedInit(rc);
        gRaceCarriedFlags |= RC_HAND_OUT;
        break;
    case RACE_STATE_GRID:
        rc->flags = (rc->flags & ~RC_FORMING) | RC_HAND_OUT | RC_ORDER;
        gRaceFieldState = 10;
        CameraMakeCurrent(0, RunningOrderGetCar(0), 15);
        break;
    default: break;
    }
}

// ---- session start and change

// The grid reference of a start placement: from the start node of range 16
// back by the field's length, in whole laps and nodes.
static void PlaceGridStart(RaceControlData *rc)
{
    TrackAIRange range = {0, 0};
    TrackAIGetMarkerRange(16, &range);
    const float lap = gTrackLength;
    const int32_t nodes = gTrackNodeCount;
    // Each car, plus one extra, adds 2000 * 9832.777 * 0.05 = 983277.7 units. For 33 cars that is
    // about 33.43 million.
    const float d = float(RunningOrderCount() + 1) * 2000.0f * 9832.777f * 0.05f;
    const float l = nodes > 0 ? float(range.start) / float(nodes) * lap : 0.0f;
    gRaceGridLapOffset = -1;
    // With a lap of 40 million, 1000 nodes and the start at node 100, l is 4 million. The field
    // reaches 29.43 million behind the line, less than a whole lap, so the offset is -2; a field
    // that fits within l stays at -1.
    if (d > l && lap > 0.0f) gRaceGridLapOffset = -2 - int32_t((d - l) / lap);
    if (nodes > 0 && lap > 0.0f) {
        float part = d - float(int32_t(d / lap)) * lap;
        int32_t back = int32_t(part / (lap / float(nodes)));
        // The remainder of a negative number is negative in C++, so the count is added and the
        // remainder taken again. In the same example back is 835, and 100 - 835 wraps to node 265,
        // a fraction of 0.265.
        int32_t n = ((int32_t(range.start) - back) % nodes + nodes) % nodes;
        gRaceGridFraction = float(n) / float(nodes);
    }
    // If state 10 is still waiting to be handed out, the cars do not carry it yet, so all are
    // marked instead of only those already in it.
    bool all = (rc->flags & RC_HAND_OUT) && gRaceFieldState == 10;
    ForEachEntrant([all](QKObjectHandle, CarRecord *r) {
        if (all || r->aiState.mode == 10) r->flags2 |= 0x200000;
    });
    // The placement runs once per request; RC_RESORT makes the next HandOut sort the order and
    // update the formation.
    rc->flags = (rc->flags & ~RC_GRID_START) | RC_RESORT;
}

void RaceControlSessionStart(QKGameObject *object, int32_t session)
{
    RaceControlData *rc = Data(object);
    rc->leaderCar = QK_NO_OBJECT;
    rc->carWord = QK_NO_OBJECT;
    rc->cameraCycleTicks = 0;
    // RC_KEEP_STATE has to be read before the next step masks the flags, since the carried bits do
    // not include it.
    if (!(rc->flags & RC_KEEP_STATE)) rc->state = RACE_STATE_RACING;
    // Keeps only the carried bits. RC_CARRIED_VALID is not among them, so it drops out and a carry
    // lasts for one session change.
    if (rc->flags & RC_CARRIED_VALID) rc->flags &= gRaceCarriedFlags;
    else rc->flags = 0;
    // A carried RC_COUNTDOWN keeps the ticks it had, which is how the wait set by RaceEnd reaches
    // the debrief.
    if (!(rc->flags & RC_COUNTDOWN)) rc->startCountdown = 12;
    AllLampsOff();
    const bool laps = gRaceLaps != -1;
    const bool gridStart = Options() & 0x4;
    bool resetIncidents = false;
    switch (session) {
    case SESSION_PRACTICE:
        rc->flags |= 0x104;
        if (laps) rc->flags |= RC_RACE_RUNNING;
        resetIncidents = true;
        break;
    case SESSION_PRE_QUALIFY:
        rc->flags |= RC_HAND_OUT;
        gRaceFieldState = 9;
        resetIncidents = true;
        break;
    case SESSION_QUALIFY:
        rc->flags |= 0x104;
        if (CarRecord *player = CarGetRecord(DriverSlotCar(gPlayerDriver))) RaceProcedureClearTimer(&player->procedure);
        if (laps) rc->flags |= RC_RACE_RUNNING;
        break;
    case SESSION_QUALIFY_DEBRIEF: rc->flags |= RC_RACE_RUNNING; break;
    case SESSION_PRE_RACE:
        if (!gridStart) {
            rc->flags |= RC_PRE_RACE_WAIT | RC_HAND_OUT | RC_COUNTDOWN;
            gRaceFieldState = 4;
            rc->startCountdown = 1;
            SplitViewsSetMode(PlayerViewMode());
            SplitViewsSetMode(20);
        } else {
            // Sets the grid state and its flags first; RC_GRID_START added after it makes the end
            // of this function place the start.
            RaceControlSetState(RACE_STATE_GRID);
            rc->flags |= RC_MARKER;
            if (!gMasterclassActive && !(gSequenceFlags & 0x2)) rc->flags |= RC_GRID_START;
        }
        resetIncidents = true;
        break;
    case SESSION_RACE:
        rc->flags |= 0x10002004;
        if (laps) rc->flags |= RC_RACE_RUNNING;
        if (!gridStart) {
            rc->flags |= RC_HAND_OUT;
            gRaceFieldState = 0;
        }
        break;
    case SESSION_RACE_DEBRIEF:
        rc->flags |= 0x10000044;
        SplitViewsSetMode(7);
        ForEachEntrant([](QKObjectHandle, CarRecord *r) {
            // Human cars are driven by the AI during the debrief, and 0x400000 marks them as
            // handed over.
            if (!(r->flags & CAR_HUMAN)) return;
            DriverSlotSetController(r->index, CONTROLLER_AI);
            r->flags |= 0x400000;
        });
        break;
    default: break;
    }
    rc->flags |= RC_LIGHTS;
    RaceCountdownClear(&gRaceRestartCountdown);
    // The rolling pre-race starts with 1, so it waits 105 ticks. This must come before
    // startCountdownInitial is taken, from which UpdateLights measures the time passed.
    if (rc->flags & RC_PRE_RACE_WAIT) rc->startCountdown += 104;
    if (rc->flags & RC_RACE_RUNNING) {
        // The debrief keeps the finisher counts of the race, because RaceEnd still compares them
        // there.
        if (session != int32_t(SESSION_RACE_DEBRIEF)) ClearFinishers();
        gRaceRunning = 1;
    } else {
        gRaceRunning = 0;
    }
    if (rc->flags & RC_ORDER)
        RunningOrderSetMode(rc->flags & RC_BY_BEST_LAP ? RUNNING_ORDER_BY_BEST_LAP : RUNNING_ORDER_BY_DISTANCE);
    rc->startCountdownInitial = rc->startCountdown;
    if (resetIncidents) {
        SafetyCarsReset();
        RaceRulesClearStats();
    }
    AISupportResetNearList();
    // Moves bit 28 of the flags to bit 1 and bit 2 to bit 0. The race's 0x10002004 gives 3,
    // practice's 0x104 gives 1.
    AIVarsSetFlags(uint8_t(((rc->flags >> 27) & 2) | ((rc->flags >> 2) & 1)));
    // Has to stay last: PlaceGridStart reads the RC_HAND_OUT and gRaceFieldState settled above.
    if (rc->flags & RC_GRID_START) PlaceGridStart(rc);
}

void RaceControlSessionChange(QKGameObject *, int32_t from, int32_t to)
{
    if (gRaceRunning) gRaceRunning = 0;
    if (!(Options() & 0x40000) || !gIncidentActive) return;
    // An active incident lives on from pre-race into the race or its debrief, and from the race
    // into the debrief. All other changes reset the safety cars.
    bool keep = (from == int32_t(SESSION_PRE_RACE) && (to == int32_t(SESSION_RACE) || to == int32_t(SESSION_RACE_DEBRIEF))) ||
                (from == int32_t(SESSION_RACE) && to == int32_t(SESSION_RACE_DEBRIEF));
    if (!keep) SafetyCarsReset();
}

// ---- classification

void RaceControlClassify()
{
    // Finishes the race on paper: it finds how many laps the first running car still has to go and
    // credits that number to each entrant that has not ended. With 200 laps and that car on 197, n
    // is 3, and a car on 190 is given 193.
    if (gGameOptions[20] == 0) return;
    const uint32_t count = RunningOrderCount();
    int32_t n;
    if (CarGetFlags(RunningOrderGetCar(0)) & 0x20000000) {
        n = 1;
    } else {
        QKObjectHandle running = QK_NO_OBJECT;
        for (uint32_t i = 0; i < count && running == QK_NO_OBJECT; i++) {
            QKObjectHandle car = RunningOrderGetCar(int32_t(i));
            if (car != QK_NO_OBJECT && !(CarGetFlags(car) & 0x20)) running = car;
        }
        // With no car running there is nothing to measure by, and all results stay as they are.
        if (running == QK_NO_OBJECT) return;
        QKGameObject *times = CarGetLapTimes(running);
        n = gRaceLaps - (times ? LapTimesGetLap(times) : 0);
        // A car already past the race distance would give a negative number and take laps away
        // from the others.
        if (n < 0) n = 0;
    }
    const SeasonTrackRecord *event = gCurrentTrackRecord;
    ForEachEntrant([n, event](QKObjectHandle car, CarRecord *r) {
        if (!(r->flags & CAR_RACE_ENTRANT) || (r->flags & CAR_RACE_ENDED)) return;
        // With this option a car at damage level 2 or more is ended with reason 6 and gets no laps
        // credited.
        if ((Options() & 0x2000) && r->damageLevel >= 2) {
            CarEndRace(car, 6);
            return;
        }
        QKGameObject *times = r->lapTimes;
        int32_t lap = (times ? LapTimesGetLap(times) : 0) + n;
        if (times) LapTimesSetLap(times, int16_t(lap));
        // The distance has to follow the new lap count, or the two would disagree when the order
        // is sorted at the end.
        r->raceDistance = float(lap) + r->lapFraction;
        // A car credited with laps but without a best lap gets one made from the pole speed less a
        // random part of 5. Length over speed is in hours, so a lap of 2.5 at 220 becomes 2.5 *
        // 3600000 / 220 = 40909 ms.
        if (n != 0 && times && LapTimesGetBestLine(times, 0) == RUNNING_ORDER_NO_BEST_LAP && event) {
            float speed = event->poleSpeed - 5.0f * QKRandomUnit();
            if (speed > 0.0f) LapTimesSetBestLap(times, uint32_t(event->lapLength * 3600000.0f / speed));
        }
        CarStopByRaceControl(r);
    });
    RunningOrderSort();
}

// ---- update

static void UpdateLights(RaceControlData *rc)
{
    // Time since the countdown began, in seconds at 40 ms a tick; -1 means no countdown. The 105
    // ticks of a rolling pre-race show red for the first 100, which is 4 seconds, and yellow for
    // the remaining 5.
    float e = -1.0f;
    if (rc->flags & RC_COUNTDOWN) e = float(int64_t(rc->startCountdownInitial) - rc->startCountdown) * 40.0f * 0.001f;
    // The pre-race countdown runs in "Racing" and must show red, then
    // yellow, until it runs out.
    const bool preRaceCountdown =
        gCurrentSession == int32_t(SESSION_PRE_RACE) && (rc->flags & RC_COUNTDOWN) && rc->startCountdown > 0;
    if (rc->state == RACE_STATE_RACING && !preRaceCountdown) {
        TrackSignalSet(0, 0, 0);
        TrackSignalSet(0, 1, 0);
        TrackSignalSet(0, 2, 1);
    } else if ((Options() & 0x4) || e == -1.0f || e >= 4.0f) {
        TrackSignalSet(0, 0, 0);
        // Half a second on and half a second off.
        TrackSignalSet(0, 1, (gQKCurrentTime / 500) & 1);
        TrackSignalSet(0, 2, 0);
    } else {
        TrackSignalSet(0, 0, 1);
        TrackSignalSet(0, 1, 0);
        TrackSignalSet(0, 2, 0);
    }
}

static void RunRestartCountdown()
{
    RaceCountdown &c = gRaceRestartCountdown;
    if (!c.callback) return;
    c.remainingMs -= c.stepMs;
    // Adding 1 before the cut rounds part seconds up: 8960 ms shows 9 and 40 ms shows 1.
    c.secondsShown = int16_t(int32_t(c.remainingMs * 0.001f + 1.0f));
    // The callback runs on every tick, also on the one that reaches 0, and only after that is the
    // countdown cleared. Clearing it earlier would lose the callback before it could change the
    // state.
    c.callback(&c);
    if (c.remainingMs <= 0.0f) RaceCountdownClear(&c);
}

// Only asks for the next session and stops the current run; the tick in progress goes on until its
// caller returns.
static void EndSession()
{
    gPendingSessionRequest = 1;
    gQKRunAbort = 1;
}

static bool HumanEndedBy(uint32_t reason)
{
    bool found = false;
    ForEachEntrant([&found, reason](QKObjectHandle, CarRecord *r) {
        if ((r->flags & CAR_HUMAN) && (r->flags & CAR_RACE_ENDED) && r->endReason == reason) found = true;
    });
    return found;
}

// Counts the end wait down; a fresh accept press cuts it while more than
// 25 ticks remain.
static void CountEndWait(RaceControlData *rc)
{
    // Zero stands both for a wait not begun and for one that is over; RC_END_WAIT tells them
    // apart.
    if (rc->endWaitTicks == 0) return;
    if (rc->endWaitTicks > 25 && InputAcceptPressed()) rc->endWaitTicks = 0;
    else rc->endWaitTicks--;
}

static void StartEndWait(RaceControlData *rc)
{
    // The flag makes repeated calls harmless, so the wait is not started afresh on each tick.
    if (rc->flags & RC_END_WAIT) return;
    rc->endWaitTicks = RACE_CONTROL_END_WAIT;
    rc->flags |= RC_END_WAIT;
}

static void RaceEnd(RaceControlData *rc)
{
    const int32_t session = gCurrentSession;
    // Holds once every human has finished. The count is compared in 64 bits so that signed and
    // unsigned values do not mix, and an empty field never counts as finished.
    if ((session == int32_t(SESSION_RACE) || session == int32_t(SESSION_MASTERCLASS)) && gFieldCount != 0 &&
        int64_t(gRaceHumanFinishers) == int64_t(gFieldCount)) {
        if (gFastForward) {
            // Fast forward has to end first. FastForward sees the cleared flag later in this
            // update, and the end wait can begin on a following tick.
            rc->flags &= ~RC_FAST_FORWARD;
        } else {
            if (!(rc->flags & RC_END_WAIT)) {
                if (gMasterclassActive) CameraMakeCurrent(-1, QK_NO_OBJECT, 7);
                else if (gGameOptions[21] <= 1) SplitViewsSetMode(7);
                StartEndWait(rc);
                // Drops accept presses made while still racing, which could otherwise cut the new
                // wait short.
                InputDropPresses();
            }
            CountEndWait(rc);
            if (rc->endWaitTicks == 0 && gFrontEndHold == 0) {
                if (gMasterclassActive) {
                    if (gMasterclassEndHook) gMasterclassEndHook();
                } else {
                    if (!HumanEndedBy(1)) RaceControlClassify();
                    // The countdown is carried into the next session, where it runs on while the
                    // results page is up and then triggers the classification.
                    rc->flags |= RC_COUNTDOWN;
                    rc->startCountdown = RACE_CONTROL_CLASSIFY_WAIT;
                    if (gGameMode != 6) FrontEndGotoPage(42, 0);
                    CarriedInit(rc);
                    gRaceCarriedFlags |= RC_COUNTDOWN;
                    if (!gSeasonMode) rc->flags |= RC_RESULTS_FINAL;
                    EndSession();
                }
            }
        }
    }
    // Turns an expired countdown into a classification request, which is handled just below in the
    // same call.
    if ((rc->flags & RC_COUNTDOWN) && rc->startCountdown == 0) rc->flags = (rc->flags & ~RC_COUNTDOWN) | RC_CLASSIFY;
    if (rc->flags & RC_CLASSIFY) {
        // Humans still in the race are ended with reason 7 first, so the classification that
        // follows skips them and credits only the others. If every car has ended already, just the
        // request is cleared.
        if (gRaceEndedCount != int32_t(RunningOrderCount())) {
            ForEachEntrant([](QKObjectHandle car, CarRecord *r) {
                if ((r->flags & CAR_HUMAN) && !(r->flags & CAR_RACE_ENDED)) CarEndRace(car, 7);
            });
            RaceControlClassify();
        }
        rc->flags &= ~RC_CLASSIFY;
    }
    if (gRaceEndedCount == int32_t(RunningOrderCount())) {
        if (session == int32_t(SESSION_QUALIFY)) {
            if (!(rc->flags & RC_END_WAIT)) {
                SplitViewsSetMode(7);
                StartEndWait(rc);
            }
            // Remembered before the tick, so the front end is asked for page 15 only on the tick
            // that brings the wait to 0 and not on each one after it.
            bool wasWaiting = rc->endWaitTicks != 0;
            CountEndWait(rc);
            if (wasWaiting && rc->endWaitTicks == 0 && gFrontEndRequest == 0) {
                gFrontEndRequest = 1;
                gFrontEndRequestPage = 15;
            }
        } else if (gMenuPageId == 42 && gRaceResultsFinal == 0) {
            // In a championship the results are final only once every car's
            // race has ended.
            rc->flags |= RC_RESULTS_FINAL;
        }
    }
}

static void HandOut(RaceControlData *rc)
{
    const int32_t state = gRaceFieldState;
    ForEachEntrant([state](QKObjectHandle, CarRecord *r) {
        // Cars with team index 0 do not get states 0 and 1, nor 4 unless the options have 0x4;
        // they keep the state they are in.
        if (r->teamIndex == 0 && (state == 0 || state == 1 || (state == 4 && !(Options() & 0x4)))) return;
        RaceProcedureSetState(&r->procedure, uint32_t(state));
    });
    if (rc->flags & RC_RESORT) {
        RunningOrderSort();
        for (uint32_t i = 0; i < RunningOrderCount(); i++) AIBFormationUpdate(RunningOrderGetCar(int32_t(i)));
        rc->flags &= ~RC_RESORT;
    }
    // Makes the hand-out happen once. A state set later in the same tick raises the flag again and
    // is passed on in the next update.
    rc->flags &= ~RC_HAND_OUT;
}

static void DetectIncident(RaceControlData *rc)
{
    bool incident = false;
    ForEachEntrant([&incident](QKObjectHandle, CarRecord *r) {
        // Counts cars with route 0 and damage level 2 or 3; higher levels do not hold up the race.
        if (r->route == 0 && (r->damageLevel == 2 || r->damageLevel == 3)) incident = true;
    });
    bool was = rc->flags & RC_INCIDENT;
    if (incident) rc->flags |= RC_INCIDENT;
    else rc->flags &= ~RC_INCIDENT;
    // RC_INCIDENT is already up to date here, also when a service slot is active. The rest acts
    // only on a change, so a lasting incident does not raise a new caution each tick.
    if (gServiceSlot != -1 || incident == was) return;
    if (incident) {
        if (Options() & 0x1000000) {
            RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
            RaceControlSetState(RACE_STATE_CAUTION);
        }
        return;
    }
    bool waiting = false;
    ForEachEntrant([&waiting](QKObjectHandle, CarRecord *r) { waiting = waiting || r->aiState.mode == 5; });
    // When the track clears and cars wait in state 5, the option allows a timed restart; otherwise
    // racing resumes at once.
    if ((Options() & 0x10) && waiting) RaceControlArmRestart();
    else RaceControlSetState(RACE_STATE_RACING);
}

static void CheckForming(RaceControlData *rc)
{
    if (rc->state != RACE_STATE_CAUTION || !(rc->flags & RC_FORMING)) return;
    uint32_t inFormation = 0, inPlace = 0, queued = 0;
    // Walks the queue from its head. The bound on queued ends the walk even if the links ever
    // formed a ring.
    for (QKObjectHandle car = AIBFormationGetHead(); car != QK_NO_OBJECT && queued < GAMECONTROL_SLOTS;
         car = AIBFormationCarBehind(car), queued++) {
        const CarRecord *r = CarGetRecord(car);
        const uint32_t word = r ? r->aiState.flags : 0;
        if (!(word & AIBF_CAUTION_MARK)) continue;
        inFormation++;
        if (word & AIBF_IN_PLACE) inPlace++;
    }
    // Forming ends when each marked car is in place: 10 queued with 8 marked needs those 8. A
    // queue without marked cars passes as well, while an empty queue keeps the field forming.
    if (queued && inFormation == inPlace) rc->flags &= ~RC_FORMING;
}

static void PitLights(RaceControlData *rc)
{
    if (!(gSessionFlags & 0x100)) return;
    bool forming = rc->flags & RC_FORMING;
    // Closed while the field forms under caution, and in a rolling start until the first car's
    // race distance reaches 0.
    bool closed = (rc->state == RACE_STATE_CAUTION && forming) ||
                  (rc->state == RACE_STATE_ROLLING_START &&
                   (CarGetRaceDistance(RunningOrderGetCar(0)) < 0.0f || forming));
    bool wasClosed = rc->flags & RC_PITS_CLOSED;
    // Acts only when the answer differs from the flag, so lamps and speech change once per closing
    // or opening.
    if (closed && !wasClosed) {
        rc->flags |= RC_PITS_CLOSED;
        TrackSignalSet(1, 2, 0);
        TrackSignalSet(1, 0, 1);
        SpeechSay(193, 0);
    } else if (!closed && wasClosed) {
        rc->flags &= ~RC_PITS_CLOSED;
        TrackSignalSet(1, 2, 1);
        TrackSignalSet(1, 0, 0);
        // With the pits forced closed by this option the lamps still change, but speech 192 is
        // left out.
        if (!(Options() & 0x2000000)) SpeechSay(192, 0);
        ForEachEntrant([](QKObjectHandle, CarRecord *r) {
            if ((r->flags & CAR_HUMAN) && (r->flags & 0x400000)) RaceProcedureRadioRearm(r->index);
        });
    }
}

// The first car in running order whose procedure is in state 0, 1 or 5, or in 10 as long as no
// caution has set 0x8000000. Cars in other states are passed over even if they are ahead.
static QKObjectHandle FindLeader()
{
    for (uint32_t i = 0; i < RunningOrderCount(); i++) {
        QKObjectHandle car = RunningOrderGetCar(int32_t(i));
        uint32_t s = ProcedureState(car);
        if (s == 0 || s == 5 || s == 1 || (s == 10 && !(Options() & 0x8000000))) return car;
    }
    return QK_NO_OBJECT;
}

static bool GridStartAccepted(RaceControlData *rc)
{
    // The input is asked last, so it is not read at all unless a grid start is waiting to be
    // accepted.
    if (rc->state != RACE_STATE_GRID || (gSequenceFlags & 0x2) || (rc->flags & RC_GRID_ACCEPTED) ||
        !InputAcceptPressed())
        return false;
    TrackAIRange range = {0, 0};
    TrackAIGetMarkerRange(16, &range);
    // Starts from the first node of range 16, or with this option from five nodes before its end.
    int32_t node = range.start;
    if (Options() & 0x10000000) node = TrackAIWrapNode(range.end, -5);
    gRaceGridFraction = gTrackNodeCount > 0 ? float(node) / float(gTrackNodeCount) : 0.0f;
    gRaceGridLapOffset = -1;
    bool all = (rc->flags & RC_HAND_OUT) && gRaceFieldState == 10;
    ForEachEntrant([all](QKObjectHandle, CarRecord *r) {
        if (all || r->aiState.mode == 10) r->flags2 |= 0x200000;
    });
    SplitViewsSetMode(PlayerViewMode());
    gViewedDriver = gPlayerDriver;
    if (gMenuMode == 5) gMenuMode = 0;
    // RC_GRID_ACCEPTED lets this succeed only once. The caller returns right after it, so
    // RC_REPLAY_RESTART is dealt with in the next update.
    rc->flags |= RC_GRID_ACCEPTED | RC_REPLAY_RESTART;
    SplitScreenApplyHudLayout(gGameOptions[21] > 1 ? 3 : 2);
    return true;
}

static void FastForward(RaceControlData *rc)
{
    // Starts only under caution but ends whenever the flag is gone, whatever the state is by then.
    // Cars with a body are ghosts for exactly that time, and ending it also stops the current run.
    if (rc->state == RACE_STATE_CAUTION && (rc->flags & RC_FAST_FORWARD) && gFastForward == 0) {
        ForEachEntrant([](QKObjectHandle, CarRecord *r) {
            if (r->body) CarSetGhost(r, true);
        });
        gFastForward = 1;
    } else if (!(rc->flags & RC_FAST_FORWARD) && gFastForward == 1) {
        ForEachEntrant([](QKObjectHandle, CarRecord *r) {
            if (r->body) CarSetGhost(r, false);
        });
        gFastForward = 0;
        gQKRunAbort = 1;
    }
}

static void TvView(RaceControlData *rc)
{
    if (gSplitScreen.mode != SPLIT_SCREEN_QUARTERS_TV || gGameOptions[21] >= 4) return;
    // The fourth view stays for 50 ticks on its target. After that the first human in the running
    // order is looked up on each tick, and the wait begins again only when that car changes.
    if (rc->cameraCycleTicks < 50) {
        rc->cameraCycleTicks++;
        return;
    }
    QKObjectHandle human = QK_NO_OBJECT;
    for (uint32_t i = 0; i < RunningOrderCount() && human == QK_NO_OBJECT; i++)
        if (CarGetFlags(RunningOrderGetCar(int32_t(i))) & CAR_HUMAN) human = RunningOrderGetCar(int32_t(i));
    CameraMakeCurrent(3, QK_NO_OBJECT, gSplitViewModes[3]);
    if (human != gSplitViewTargets[3]) {
        gSplitViewTargets[3] = human;
        rc->cameraCycleTicks = 0;
    }
}

void RaceControlUpdate(QKGameObject *object)
{
    RaceControlData *rc = Data(object);
    if (rc->flags & RC_LIGHTS) UpdateLights(rc);
    RunRestartCountdown();
    if (rc->flags & RC_COUNTDOWN) {
        // Tested before the count goes down, so the session ends on the tick after the one that
        // reaches 0. While the race runs, RaceEnd deals with the 0 instead.
        if (rc->startCountdown == 0 && !(rc->flags & RC_RACE_RUNNING)) {
            EndSession();
            if (gCurrentSession == int32_t(SESSION_PRE_RACE) && !(Options() & 0x4))
                RaceFlagRaise(RACE_FLAG_GREEN, RACE_FLAG_ALL_CARS, 5000);
            return;
        }
        if (rc->startCountdown != 0) rc->startCountdown--;
    }
    if (rc->flags & RC_RACE_RUNNING) RaceEnd(rc);
    if (rc->flags & RC_RESULTS_FINAL) {
        rc->flags &= ~RC_RESULTS_FINAL;
        gRaceResultsFinal = 1;
    }
    // Comes before DetectIncident, so a caution found in this tick is handed to the cars in the
    // next one.
    if (rc->flags & RC_HAND_OUT) HandOut(rc);
    DetectIncident(rc);
    if (Options() & 0x40000) {
        if (gIncidentActive) SafetyCarsUpdate();
        else if (rc->flags & RC_INCIDENT) SafetyCarsStartIncident();
    }
    CheckForming(rc);
    PitLights(rc);
    // The running order follows the field every tick; the sort is close to
    // linear while the order barely changes.
    RunningOrderSort();
    // Needs the order just sorted, or it could name a car that has been overtaken.
    rc->leaderCar = FindLeader();
    if (GridStartAccepted(rc)) return;
    FastForward(rc);
    if (rc->flags & RC_REPLAY_RESTART) {
        if (ReplayIsRecording()) ReplayReset();
        rc->flags &= ~RC_REPLAY_RESTART;
    }
    TvView(rc);
}

void RaceControlDraw(QKGameObject *object, uint32_t)
{
    if ((Data(object)->flags & RC_MARKER) && gGameMode != 6 && CameraModeOnCar()) RunningOrderDraw();
}

// ---- object and class

void RaceControlCreate(QKGameObject *object, uint32_t)
{
    RaceControlData *rc = Data(object);
    *rc = RaceControlData{};
    rc->leaderCar = QK_NO_OBJECT;
    rc->carWord = QK_NO_OBJECT;
    gRaceControl = rc;
    RaceCountdownClear(&gRaceRestartCountdown);
}

void RaceControlDestroy(QKGameObject *)
{
    gRaceControl = nullptr;
    RunningOrderReset();
}

static const void *Pointer(void (*f)(RaceCountdown *)) { return reinterpret_cast<const void *>(f); }

void RaceControlClassInit()
{
    // A function pointer means nothing in a snapshot, so the two callbacks are registered here and
    // saved by index. A new kind of countdown needs an entry here and in CallbackOf.
    QKGameObjectAddSavePointer(Pointer(RaceControlRestartTick));
    QKGameObjectAddSavePointer(Pointer(RaceControlRollingRestartTick));
    RaceProcedureClassInit();
    QKGameObjectRegisterBlock(&gFastForward, sizeof gFastForward);
    QKGameObjectRegisterBlock(&gRaceGridLapOffset, sizeof gRaceGridLapOffset);
    QKGameObjectRegisterBlock(&gRaceGridFraction, sizeof gRaceGridFraction);
    QKGameObjectRegisterBlock(gPitPlans, sizeof gPitPlans);
    QKGameObjectRegisterBlock(&gCautionCarCount, sizeof gCautionCarCount);
    QKGameObjectSetRecordCheck(&gRaceControlClass, RaceControlCheckRecord);
}

// Writes the fixed part, then the running order, the safety cars, the marshals, 8 bytes of field
// state and carried flags, and the AI routines. Each part reports its length, and the total is
// returned.
uint32_t RaceControlSave(QKGameObject *object, uint8_t *out)
{
    const RaceControlData *rc = Data(object);
    // Bytes the fixed part does not use, such as 16 to 19, are written as 0 instead of keeping old
    // memory.
    std::memset(out, 0, RACE_CONTROL_SAVE_FIXED);
    out[0] = rc->state;
    RacePutU32(out + 4, rc->flags);
    RacePutU32(out + 8, uint32_t(rc->startCountdown));
    RacePutU32(out + 12, uint32_t(rc->startCountdownInitial));
    RacePutU32(out + 20, rc->leaderCar);
    RacePutU32(out + 24, rc->carWord);
    const RaceCountdown &c = gRaceRestartCountdown;
    uint32_t remaining;
    // Copies the bits of the float, so the time left comes back exactly.
    std::memcpy(&remaining, &c.remainingMs, 4);
    RacePutU32(out + 28, remaining);
    RacePutU32(out + 32, uint32_t(c.callback ? QKGameObjectPointerToIndex(Pointer(c.callback)) : -1));
    RacePutU16(out + 36, c.driver);
    // The step is stored as whole milliseconds in 16 bits; the 40 that Arm sets fits without loss.
    RacePutU16(out + 38, uint32_t(int16_t(int32_t(c.stepMs))));
    uint8_t *p = out + RACE_CONTROL_SAVE_FIXED;
    p += RunningOrderSave(p);
    p += SafetyCarsSave(p);
    p += MarshalsSave(p);
    RacePutU32(p, uint32_t(gRaceFieldState));
    RacePutU32(p + 4, gRaceCarriedFlags);
    p += 8;
    p += AIBRoutinesSave(p);
    return uint32_t(p - out);
}

// Accepts just the two registered countdown callbacks. Any other index, -1 included, gives null,
// so a record cannot lead to a call of some other saved pointer.
static void (*CallbackOf(int32_t index))(RaceCountdown *)
{
    if (index == QKGameObjectPointerToIndex(Pointer(RaceControlRestartTick))) return RaceControlRestartTick;
    if (index == QKGameObjectPointerToIndex(Pointer(RaceControlRollingRestartTick)))
        return RaceControlRollingRestartTick;
    return nullptr;
}

void RaceControlLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    RaceControlData *rc = Data(object);
    gRaceControl = rc;
    // The pit plans came with the snapshot's blocks, from a file.
    PitPlansSanitise();
    rc->state = in[0];
    // The final-results request is dropped, so loading does not set gRaceResultsFinal on the next
    // update.
    rc->flags = RaceGetU32(in + 4) & ~RC_RESULTS_FINAL;
    rc->startCountdown = int32_t(RaceGetU32(in + 8));
    rc->startCountdownInitial = int32_t(RaceGetU32(in + 12));
    // Saved handles belong to the objects of the time of saving and have to be translated to those
    // that exist now.
    rc->leaderCar = QKGameObjectRemapHandle(RaceGetU32(in + 20));
    rc->carWord = QKGameObjectRemapHandle(RaceGetU32(in + 24));
    rc->endWaitTicks = 0;
    rc->cameraCycleTicks = 0;
    RaceCountdown &c = gRaceRestartCountdown;
    RaceCountdownClear(&c);
    uint32_t remaining = RaceGetU32(in + 28);
    std::memcpy(&c.remainingMs, &remaining, 4);
    c.callback = CallbackOf(int32_t(RaceGetU32(in + 32)));
    c.driver = RaceGetU16(in + 36);
    c.stepMs = float(int16_t(RaceGetU16(in + 38)));
    // The seconds are not in the record, so they are worked out again with the formula
    // RunRestartCountdown uses.
    c.secondsShown = int16_t(int32_t(c.remainingMs * 0.001f + 1.0f));
    // Without a callback nothing is running, and leftover times are cleared.
    if (!c.callback) RaceCountdownClear(&c);
    const uint8_t *p = in + RACE_CONTROL_SAVE_FIXED;
    p += RunningOrderLoad(p);
    SafetyCarsLoad(p);  // checked with the record
    p += SAFETY_CARS_SAVE_BYTES;
    p += MarshalsRestore(p);
    gRaceFieldState = int32_t(RaceGetU32(p));
    gRaceCarriedFlags = RaceGetU32(p + 4);
    p += 8;
    AIBRoutinesLoad(p);
}

// Checks a record without changing any state: 0 if RaceControlLoad can take it, otherwise -1 with
// the reason in why.
int32_t RaceControlCheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    if (size < RACE_CONTROL_SAVE_FIXED) {
        std::snprintf(why, whySize, "race control: %u bytes are short of its 40", size);
        return -1;
    }
    if (in[0] >= RACE_STATES) {
        std::snprintf(why, whySize, "race control: state %u is not 0..4", in[0]);
        return -1;
    }
    // A countdown below 0 would count further down and never meet the tests for 0 that end a
    // session or start the classification.
    for (uint32_t at : {8u, 12u})
        if (int32_t(RaceGetU32(in + at)) < 0) {
            std::snprintf(why, whySize, "race control: the countdown at %u is below 0", at);
            return -1;
        }
    for (uint32_t at : {20u, 24u}) {
        uint32_t h = RaceGetU32(in + at);
        // The low 16 bits of a handle are the object's index and must lie in the object table;
        // QK_NO_OBJECT is let through.
        if (h != QK_NO_OBJECT && (h & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS) {
            std::snprintf(why, whySize, "race control: the car handle at %u names no object", at);
            return -1;
        }
    }
    int32_t callback = int32_t(RaceGetU32(in + 32));
    if (callback != -1 && !CallbackOf(callback)) {
        std::snprintf(why, whySize, "race control: countdown callback %d is not a restart countdown", callback);
        return -1;
    }
    float remaining;
    uint32_t bits = RaceGetU32(in + 28);
    std::memcpy(&remaining, &bits, 4);
    // Written as a negated range so that a value that is not a number, for which each comparison
    // is false, is refused too.
    if (!(remaining >= -100000.0f && remaining <= 100000.0f)) {
        std::snprintf(why, whySize, "race control: the countdown's remaining ms is not a time");
        return -1;
    }
    int32_t step = int16_t(RaceGetU16(in + 38));
    // A step of 0 or less would never bring the countdown to its end. It matters only when a
    // callback is set.
    if (callback != -1 && (step < 1 || step > 1000)) {
        std::snprintf(why, whySize, "race control: the countdown's step %d ms is not 1..1000", step);
        return -1;
    }
    uint32_t order = 0;
    // The running order varies in length, so its check also returns the size from which the later
    // parts are located.
    if (RunningOrderCheckRecord(in + RACE_CONTROL_SAVE_FIXED, size - RACE_CONTROL_SAVE_FIXED, &order, why, whySize) != 0)
        return -1;
    uint32_t need = RACE_CONTROL_SAVE_FIXED + order + SAFETY_CARS_SAVE_BYTES;
    uint32_t marshals = 0;
    // The size is tested first: size - need is unsigned and would wrap to a huge number if the
    // record were too short.
    if (size < need ||
        MarshalsCheckRecord(in + need, size - need, &marshals, why, whySize) != 0) {
        if (size < need) std::snprintf(why, whySize, "race control: %u bytes are short of the record's %u", size, need);
        return -1;
    }
    // Adds the field state with the carried flags, then the AI routines' block, which is read back
    // from the end of the total below.
    need += marshals + 8 + 8;
    if (size < need) {
        std::snprintf(why, whySize, "race control: %u bytes are short of the record's %u", size, need);
        return -1;
    }
    // Read only now that the total length is known to cover it.
    if (!SafetyCarsRecordCheck(in + RACE_CONTROL_SAVE_FIXED + order, why, whySize)) return -1;
    if (const char *bad = AIBRoutinesCheck(in + need - AIB_ROUTINES_SAVE_BYTES)) {
        std::snprintf(why, whySize, "race control: the %s is out of range", bad);
        return -1;
    }
    return 0;
}
