// The race procedure: every car's record of where it stands in the race's
// order of events (racing, following the field under caution, held, on the
// grid, in the pit lane, in its box, finished, out), and the per-update
// dispatch that moves it from one such state to the next as race control
// changes the race state and the car passes the track's markers. The state
// is the car's AI mode byte, so setting it installs the AI behaviours that
// steer, limit and hold the car. Also the pace car (the car of team 0), the
// per-car countdown and the black flag. The pit lane's half lives in
// PitLane.h.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;
struct LapCallback;

// A countdown: the driver it is shown to (65535 all), the whole seconds
// shown, the milliseconds left, the step per tick and the routine run every
// tick (none: idle).
struct RaceCountdown {
    uint16_t driver;
    int16_t secondsShown;
    float remainingMs;
    float stepMs;
    void (*callback)(RaceCountdown *countdown);
};

struct RaceProcedure {
    QKObjectHandle car;
    uint32_t flags;               // RP_*
    float serviceTime;            // seconds of service left; -1 none
    float pitEntrySpeed;          // mph at the pit entry, at least 65
    uint32_t savedWord;           // kept and saved, read by the AI only
    uint8_t requestKind;          // PitRequestKind
    uint8_t savedCameraMode;      // 255 none
    int16_t restartLap;           // -1 none
    uint32_t requestValue;        // kind 4: the stop's seconds (f32 bits)
    QKObjectHandle pitCrewObject;
    QKObjectHandle pitCameraObject;
    int32_t savedHudLayout;
    int8_t lastLapSeen;
    uint8_t menuFlags;            // RP_MENU_*
    int16_t formationLaps;
    float formationDistance;
    RaceCountdown holdCountdown;
};

// Procedure flag word. The AI reads some of its bits under the names of
// what they make it do; those are noted here.
enum RaceProcedureFlag : uint32_t {
    RP_ACTIVE = 0x1,
    RP_REQUEST_NOW = 0x2,
    RP_REQUEST_LATE = 0x4,
    RP_ZONE_LANE = 0x8,  // the AI: in the pit lane (pit modes, lanes, chains)
    RP_ZONE_APPROACH = 0x10,
    RP_ZONE_EXIT = 0x20,
    RP_ZONES = 0x38,
    RP_LEAVE_LANE = 0x40,
    // From the restart mark to the line the car runs at the procedure's
    // speed: the AI's "prescribed speed" (the head's ramp; the head stops
    // following a car ahead that has it).
    RP_AT_RESTART_MARK = 0x80,
    RP_LET_BY = 0x100,
    RP_FORCE = 0x200,
    RP_PIT_OBJECTS = 0x400,
    RP_DRIVER_REQUEST = 0x800,
    RP_PITS_CLOSED = 0x1000,
    RP_PLACED_IN_BOX = 0x2000,
    RP_ENTERED_LANE = 0x4000,
    RP_MENU_OPEN = 0x8000,
    RP_NO_MENU = 0x20000,
    RP_HUD_SAVED = 0x40000,
    RP_PLAN_PENDING = 0x80000,
    RP_PENALTY_PENDING = 0x100000,
    RP_TAKEN_IN = 0x200000,
    RP_PIT_ZONE_NOT_GREEN = 0x400000,
    RP_IN_BOX = 0x800000,
    RP_SELF_REQUEST = 0x1000000,
    // The pace car holds a car behind it: the AI counts the pace car as
    // leading a formation of its own.
    RP_HOLDING = 0x2000000,
    // Held by the pace car: the AI follows the pace car and, like the
    // formation's head, never moves up past it.
    RP_HELD = 0x4000000,
    RP_CAUTION_ENTRANT = 0x8000000,
    RP_RESET_INTO_LANE = 0x10000000,
    RP_RESET_KEEP = 0x18368401,
};

// menuFlags.
enum : uint8_t {
    RP_MENU_RADIO_OPEN = 0x1,
    RP_MENU_RADIO_CLOSED = 0x4,
    RP_MENU_ANSWER_PENDING = 0x8,
    RP_MENU_ANSWER_YES = 0x10,
    RP_MENU_OFFER = 0x20,
};

// PitRequestKind.
enum : uint8_t {
    PIT_REQUEST_NONE = 0,
    PIT_REQUEST_FUEL_STOP = 1,
    PIT_REQUEST_SERVICE = 2,
    PIT_REQUEST_PENALTY = 3,
    PIT_REQUEST_TIMED = 4,
    PIT_REQUEST_DRIVE_THROUGH = 5,
    PIT_REQUEST_RETIRE = 6,
    PIT_REQUEST_KINDS = 7,
};

// Procedure states (the car's AI mode).
enum : uint32_t {
    RP_STATE_RACING = 0,
    RP_STATE_CAUTION_FOLLOW = 1,
    RP_STATE_OUT = 2,
    RP_STATE_FINISHED = 3,
    RP_STATE_FIELD = 4,
    RP_STATE_CAUTION_HELD = 5,
    RP_STATE_DRIVE_THROUGH = 6,
    RP_STATE_BOX_APPROACH = 7,
    RP_STATE_LEAVE_BOX = 8,
    RP_STATE_PARKED = 9,
    RP_STATE_GRID = 10,
    RP_STATE_PARK_UP = 15,
    RP_STATE_NONE = 255,
};

enum : uint32_t {
    RACE_PROCEDURE_SAVE_BYTES = 44,
    RP_TRACK_WALK_LIMIT = 40,   // cars a track-order walk visits at most
};

// Node range {start, end}: [start, end), wrapping past the last node when
// start > end.
struct RaceNodeRange {
    uint16_t start, end;
};

void RaceProcedureInit(RaceProcedure *procedure, QKObjectHandle car);
void RaceProcedureRelease(RaceProcedure *procedure);
void RaceProcedureReset(RaceProcedure *procedure);
void RaceProcedureSetState(RaceProcedure *procedure, uint32_t state);
void RaceProcedureUpdate(RaceProcedure *procedure);
// The 44-byte snapshot record.
uint32_t RaceProcedureSave(const RaceProcedure *procedure, uint8_t *out);
uint32_t RaceProcedureLoad(RaceProcedure *procedure, const uint8_t *in);
// Null when the 44 bytes make a sound record, else the field that is not:
// a request kind above 6, a handle that names no object.
const char *RaceProcedureCheck(const uint8_t *in);
void RaceProcedureClearTimer(RaceProcedure *procedure);
uint32_t RaceNodeInRange(RaceNodeRange range, int32_t node);
// The marker range (TrackAIGetMarkerRange) as a node range.
RaceNodeRange RaceMarkerRange(uint32_t range);
uint32_t RaceProcedureCarStopped(const RaceProcedure *procedure);
int32_t RaceProcedureCurrentLap(const RaceProcedure *procedure);
float RaceProcedureTrackDistance(const RaceProcedure *procedure, float lapFraction);
uint32_t RaceProcedureCountQueued(const RaceProcedure *procedure);
void RaceProcedureBlackFlag(RaceProcedure *procedure, uint32_t laps);
void RaceProcedureRejoin(RaceProcedure *procedure);
void RaceCountdownArm(RaceCountdown *countdown, void (*callback)(RaceCountdown *), float seconds, uint16_t driver,
                      float stepMs);
void RaceCountdownClear(RaceCountdown *countdown);
void RaceCountdownTick(RaceCountdown *countdown);
void RaceProcedureHoldTick(RaceCountdown *countdown);
void RaceProcedureExitHoldTick(RaceCountdown *countdown);
uint32_t RaceProcedureMenuOpen(const RaceProcedure *procedure);
void RaceProcedureCloseMenu(RaceProcedure *procedure);
void RaceProcedureCloseRadio(RaceProcedure *procedure, uint32_t mark);
RaceProcedure *RaceProcedureRadioAnswer(int32_t slot);
void RaceProcedureRadioRearm(int32_t slot);
void RaceProcedureCloseMenus();
void RaceProcedureUnlock(LapCallback *node, QKObjectHandle car);
void RaceProcedureMarkEntrants();
uint32_t RaceAllFinished();
int32_t RaceProcedureMenuSlot(int32_t slot);
uint32_t RaceProcedureAllowed(QKObjectHandle car, uint32_t cameraMode);
// Registers the countdown routines as savable pointers.
void RaceProcedureClassInit();

// Helpers the pit lane shares.
CarRecord *RaceProcedureCar(const RaceProcedure *procedure);
uint32_t RaceProcedureState(const RaceProcedure *procedure);
bool RaceProcedureIsPaceCar(const CarRecord *car);
CarRecord *RaceProcedurePaceCar();
bool RaceProcedureRaceEnded(const CarRecord *car);
bool RaceProcedureDamaged(const CarRecord *car);
bool RaceProcedureLowFuel(const CarRecord *car);
// The car is driven by its player (a human car the AI does not drive).
bool RaceProcedurePlayerDrives(const CarRecord *car);
uint32_t RaceOptions();
