// Race control: the one "RaceControl" object of a racing session (Practice
// to Race Debrief), every 40 ms in the game world. It owns the race state
// (racing, caution, rolling start, the pre-race grid), the start countdown
// and the start lights, the restart countdown after a caution, the pit
// lights, the decision that a caution starts or ends, the procedure state
// it hands to the whole field, the end of the race (the finishers, the
// classification of the field, the results page) and the TV view's target.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct RaceCountdown;

enum RaceState : uint8_t {
    RACE_STATE_UNDEFINED = 0,
    RACE_STATE_RACING = 1,
    RACE_STATE_CAUTION = 2,
    RACE_STATE_ROLLING_START = 3,
    RACE_STATE_GRID = 4,
    RACE_STATES = 5,
};

// The race-control flag word.
enum : uint32_t {
    RC_COUNTDOWN = 0x1,
    RC_RESULTS_FINAL = 0x2,     // one-shot: the results page may be left
    RC_ORDER = 0x4,
    RC_PRE_RACE_WAIT = 0x8,
    RC_LIGHTS = 0x10,
    RC_RACE_RUNNING = 0x40,
    RC_BY_BEST_LAP = 0x100,
    RC_FAST_FORWARD = 0x1000,
    RC_MARKER = 0x2000,
    RC_HAND_OUT = 0x4000,
    RC_INCIDENT = 0x10000,
    RC_PITS_CLOSED = 0x40000,
    RC_FORMING = 0x80000,
    RC_END_WAIT = 0x200000,
    RC_KEEP_STATE = 0x400000,
    RC_CLASSIFY = 0x800000,
    RC_CARRIED_VALID = 0x1000000,
    RC_REPLAY_RESTART = 0x2000000,
    RC_GRID_ACCEPTED = 0x4000000,
    RC_GRID_START = 0x8000000,
    RC_RACE_SESSION = 0x10000000,
    RC_RESORT = 0x20000000,
};

enum : uint32_t {
    RACE_CONTROL_PERIOD = 40,
    RACE_CONTROL_SAVE_FIXED = 40,        // up to the running order's record
    RACE_CONTROL_END_WAIT = 125,         // ticks
    RACE_CONTROL_RESTART_MS = 8000,
    RACE_CONTROL_CLASSIFY_WAIT = 1125,   // ticks: 45 s
};

struct RaceControlData {
    uint8_t state;                // RaceState
    uint8_t cameraCycleTicks;
    uint8_t endWaitTicks;
    uint32_t flags;
    int32_t startCountdown;       // 40 ms ticks
    int32_t startCountdownInitial;
    QKObjectHandle leaderCar;
    QKObjectHandle carWord;       // the further car word of the record
};
static_assert(sizeof(RaceControlData) <= QKGAMEOBJECT_DATA_SIZE, "race control fits a game object");

extern QKGameObjectClass gRaceControlClass;
extern RaceControlData *gRaceControl;          // null while no object exists
extern RaceCountdown gRaceRestartCountdown;
extern int32_t gRaceFieldState;                // -1 at start
extern uint32_t gRaceCarriedFlags;
extern int32_t gRaceGridLapOffset;
extern float gRaceGridFraction;
extern uint32_t gRaceRunning;
extern int32_t gRaceHumanFinishers;
extern int32_t gRaceEndedCount;
extern uint32_t gRaceStopStamped;
extern uint32_t gCautionCarCount;

// The display name of a state: "Undefined", "Racing", "Caution", "Rolling
// Start"; the grid (4) and other values have none (empty text).
const char *RaceControlStateName(uint32_t state);

// Class slots.
void RaceControlUpdate(QKGameObject *object);
void RaceControlDraw(QKGameObject *object, uint32_t renderTime);
void RaceControlCreate(QKGameObject *object, uint32_t argument);
void RaceControlDestroy(QKGameObject *object);
uint32_t RaceControlSave(QKGameObject *object, uint8_t *out);
void RaceControlLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
void RaceControlClassInit();
// The stream check of a saved record: state 0..4, the restart callback
// none or one of the two restart ticks, the running order's record, the
// records after it whole. 0, or -1 with why naming the field.
int32_t RaceControlCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);

void RaceControlSessionStart(QKGameObject *object, int32_t session);
void RaceControlSessionChange(QKGameObject *object, int32_t from, int32_t to);
void RaceControlSetState(uint32_t state);
uint32_t RaceControlGetState();
uint32_t RaceControlTrackClear();
void RaceControlArmRestart();
void RaceControlArmRollingRestart();
uint32_t RaceControlRollingRestartArmed();
int16_t RaceControlRestartSeconds();
uint32_t RaceControlPitsClosed();
uint32_t RaceControlPitsClosedOrForced();
void RaceControlSetPitsClosed(uint32_t closed);
uint32_t RaceControlFieldFormed();
QKObjectHandle RaceControlGetLeader();
void RaceControlCheckAllFinished(QKObjectHandle car);
uint32_t RaceControlCarCautioned(QKObjectHandle car);
void RaceControlCheckFormationPasses();
void RaceControlSetFastForward(uint32_t on);
void RaceControlGetStartInfo(int32_t *lapOffset, float *fraction);
void RaceControlClearStartFlags(QKGameObject *object);
void RaceControlSetRaceRunning(QKGameObject *object, uint32_t on);
// The classification of the field at the end of a race.
void RaceControlClassify();
// The restart countdown's ticks.
void RaceControlRestartTick(RaceCountdown *countdown);
void RaceControlRollingRestartTick(RaceCountdown *countdown);
