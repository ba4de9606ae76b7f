// Lap times: every car is timed over the three timing lines of a lap (the
// start/finish line and the two split lines of the track's gates). One
// "LapTimes" object per car keeps its running lap timer, the time at each
// line, the best at each line and the difference to it, the lap counter and
// the laps led. Lap callbacks run at each counted lap: a car's own list,
// then the global one.
//
// Times in a record are u16 hundredths of a second, 0xffff none; the
// queries hand out milliseconds. Differences are i16 hundredths: 32767
// none, 32511 + n a gap of n laps.
#pragma once

#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    LAPTIMES_TIMING = 0x0001,
    LAPTIMES_OFF = 0x0002,
    LAPTIMES_UNTIMED = 0x0008,
    LAPTIMES_SIDE0 = 0x0010,
    LAPTIMES_SIDE1 = 0x0020,
    LAPTIMES_SIDE2 = 0x0040,
    LAPTIMES_SKIP_NEXT = 0x0080,
    LAPTIMES_NO_COUNT = 0x0100,
    LAPTIMES_RESTORE_CARRY = 0x0200,       // a create option only
    LAPTIMES_CROSSED_START = 0x0400,
    LAPTIMES_REVERSED = 0x0800,
};

enum : uint32_t {
    LAPTIMES_LINES = 3,
    LAPTIMES_LINE_UNKNOWN = 255,
    LAPTIMES_NONE = 0xffff,
    LAPTIMES_LAST_LAPS = 6,
    LAPTIMES_PERIOD = 20,
    LAPTIMES_SAVE_FIXED = 40,              // the record and its node count
    LAPTIMES_SAVE_NODE = 8,
    LAP_CALLBACK_NODES = 168,
    LAP_CALLBACK_IDS = 10,
    LAP_CALLBACK_FREE = 255,
};

constexpr int16_t LAPTIMES_NO_DIFFERENCE = 32767;
constexpr int16_t LAPTIMES_LAP_GAP = 32511;  // + n: n laps

struct LapCallback {
    uint8_t id;                            // 255 while free
    uint32_t argument;                     // the callback's own data
    LapCallback *next;
};
typedef void (*LapCallbackFunction)(LapCallback *node, QKObjectHandle car);

struct LapTimeRecord {
    QKObjectHandle car;
    uint16_t flags;
    uint16_t lapTimer;
    uint16_t best[LAPTIMES_LINES];
    uint16_t split[LAPTIMES_LINES];
    uint16_t lastLap;
    uint16_t previousLap;
    int16_t delta[LAPTIMES_LINES];
    int16_t lap;
    uint32_t lapStart;
    uint8_t lapsLed;
    uint8_t line;
    LapCallback *callbacks;
};
static_assert(sizeof(LapTimeRecord) <= QKGAMEOBJECT_DATA_SIZE, "a lap-time record fits a game object");

struct LapTimesCreateArgs {
    QKObjectHandle car;
    uint32_t options;                      // low byte: flags; LAPTIMES_RESTORE_CARRY
    uint32_t mode;                         // start mode 0..4
    uint32_t extraLaps;
};

struct LapTimesCarryRecord {
    uint16_t best[LAPTIMES_LINES];
    uint16_t split[LAPTIMES_LINES];
    uint16_t lastLap, previousLap, lapTimer;
    int16_t delta[LAPTIMES_LINES];
    int16_t lap;
};

extern QKGameObjectClass gLapTimesClass;
extern uint16_t gLastLapTimes[LAPTIMES_LAST_LAPS];
extern uint32_t gLapStampBase;
extern LapTimesCarryRecord LapTimesCarry;
extern LapCallback *gLapCallbackGlobal;

LapTimeRecord *LapTimesRecord(QKGameObject *object);

// Creates the car's object in the current world from the arguments.
QKGameObject *LapTimesCreateFor(const LapTimesCreateArgs *args);

uint8_t LapTimesGetLine(QKGameObject *object);
int16_t LapTimesGetLap(QKGameObject *object);
void LapTimesSetLap(QKGameObject *object, int16_t lap);
uint16_t LapTimesGetFlags(QKGameObject *object);
uint32_t LapTimesGetStatus(QKGameObject *object);
uint32_t LapTimesIsUntimed(QKGameObject *object);
int32_t LapTimesGetLineTime(QKGameObject *object, uint32_t line);
int16_t LapTimesGetGap(QKObjectHandle a, QKObjectHandle b);
uint32_t LapTimesGetBestLine(QKGameObject *object, uint32_t line);
uint32_t LapTimesGetSplit(QKGameObject *object, uint32_t line);
// best[0] := ms / 10, held to 0xfffe so that a long lap stays a time.
void LapTimesSetBestLap(QKGameObject *object, uint32_t ms);
uint8_t LapTimesGetLapsLed(int32_t slot);
LapCallback **LapTimesGetCallbacks(QKGameObject *object);
void LapTimesDisable(QKGameObject *object);
void LapTimesEnable(QKGameObject *object);
void LapTimesSkipNextLine(QKGameObject *object);
void LapTimesRestartLap(QKGameObject *object);
uint16_t LapTimesUpdateSides(QKGameObject *object);
uint8_t LapTimesLocateCar(QKGameObject *object);
void LapTimesSetStartStamp(uint32_t worldTime);
void LapTimesResetLastLaps();
void LapTimesWaiveLap(QKGameObject *object);
void LapTimesWaiveRemainingLaps(QKGameObject *object);
void LapTimesSaveCarry(QKGameObject *object);

// Speeds: lap length from the current season track record.
uint32_t LapTimesSpeedToTime(float speed);   // 0 for a speed not above 0
// The display-unit speed of a lap time (1/100 s); 0 for 0 or 0xffff.
double LapTimesTimeToSpeed(uint32_t hundredths);
double LapTimesAverageSpeed();
double LapTimesLapSpeed(uint32_t kind);

// Texts; buffers of at least 32 bytes.
uint32_t LapTimesFormatTime(uint32_t ms, char *buffer, size_t size);
uint32_t LapTimesFormatSplit(int16_t difference, char *buffer, size_t size);
void LapTimesFormatLapGap(int16_t gap, char *buffer, size_t size);

// Lap callbacks.
void LapCallbacksInit();
// Fatal when all ten ids are taken.
uint8_t LapCallbacksRegister(LapCallbackFunction callback);
uint32_t LapCallbacksRegistered();
// Fatal when the pool is empty.
LapCallback *LapCallbacksAdd(LapCallback **list, uint8_t id);
// Unlinks the node when it is in the list (else nothing) and frees it.
void LapCallbacksRemove(LapCallback **list, LapCallback *node);
LapCallback *LapCallbacksFind(QKGameObject *object, uint8_t id);
void LapCallbacksRun(LapCallback **list, QKObjectHandle car);
void LapCallbacksReleaseAll();
uint32_t LapCallbacksFreeCount();

// Class slots.
void LapTimesUpdate(QKGameObject *object);
void LapTimesCreate(QKGameObject *object, uint32_t argument);
void LapTimesDestroy(QKGameObject *object);
uint32_t LapTimesSave(QKGameObject *object, uint8_t *out);
void LapTimesLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
// The stream check of a saved record: line 0..2 or 255, the node count
// against the record's size and the pool's free nodes (all records of the
// stream together), each node's id registered.
int32_t LapTimesCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
// Puts the record check in the engine's stream check.
void LapTimesClassInit();

// ---- panels (LapTimesPanels.cpp)

// Where the HUD overlay puts a panel: a text origin, a box origin, the clip
// rectangle and the render list.
struct LapTimesPanelPlace {
    int32_t x, y;
    float fx, fy;
    const QKFontRect *clip;
    RenderList *list;
};
extern LapTimesPanelPlace gLapTimesPanel;
void LapTimesDrawTime(int32_t x, int32_t y, uint32_t hundredths);
void LapTimesDrawSpeed(int32_t x, int32_t y, double speed);
void LapTimesDrawLabelledTime(int32_t x, int32_t y, const char *label, uint32_t ms);
uint32_t LapTimesDrawSpeeds(uint32_t ms);
uint32_t LapTimesDrawSplit(uint32_t ms);
void LapTimesDrawSectorTable();
void LapTimesDrawLapList();
void LapTimesDrawSectors();
void LapTimesDrawSectorLabels();
// The slide of a panel of height h, t ms after it opened, over T ms.
int32_t LapTimesSlide(int32_t h, int32_t t, int32_t slideMs);
// The times of the run rows, oldest lap first, then the running timer
// (not once the run's laps are done); at most 7. The lap counter indexes
// the six last laps only up to the oldest.
uint32_t LapTimesRunRows(const LapTimeRecord *r, uint16_t *rows);
