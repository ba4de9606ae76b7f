// Race flags: the signals shown to the drivers. A flag of a type is raised
// for one car (its driver slot) or for all cars (-1), for a time or until
// cleared; every raise and clear is announced on the event hub as a
// "Race Flag" event. One "Race Flags" object in the game world runs the
// timed flags out and carries the list in snapshots.
#pragma once

#include "engine/QKEvent.h"
#include "engine/QKGameObject.h"
#include "engine/QKPool.h"

#include <cstdint>

enum RaceFlagType : uint32_t {
    RACE_FLAG_GREEN = 0,
    RACE_FLAG_YELLOW = 1,
    RACE_FLAG_TYPE2 = 2,
    RACE_FLAG_WHITE = 3,
    RACE_FLAG_CHEQUERED = 4,
    RACE_FLAG_TYPE5 = 5,
    RACE_FLAG_BLACK = 6,
    RACE_FLAG_OUT = 7,
};

enum : uint32_t {
    RACE_FLAG_TYPES = 8,
    RACE_FLAG_CARS = 40,                  // driver slots 0..39, and -1 all cars
    // One entry per type and car, so a raise can never find the pool empty.
    RACE_FLAGS_POOL = RACE_FLAG_TYPES * (RACE_FLAG_CARS + 1),
    RACE_FLAGS_PERIOD = 100,
    RACE_FLAGS_SAVE_HEADER = 4,
    RACE_FLAGS_SAVE_ENTRY = 8,
};

constexpr int32_t RACE_FLAG_ALL_CARS = -1;
constexpr int32_t RACE_FLAG_UNTIL_CLEARED = -1;

struct RaceFlag {
    QKPoolLink poolLink;
    RaceFlag *next;                       // next active entry, newest first
    uint32_t type;                        // RaceFlagType
    int32_t car;                          // driver slot, -1 all cars
    int32_t remainingMs;                  // -1 until cleared
};

// The "Race Flag" event record.
struct RaceFlagEvent {
    QKEventRecord header;
    uint32_t raised;                      // 1 raised, 0 cleared or run out
    uint32_t flagType;
    uint32_t car;                         // 0xffffffff all cars
};

extern QKGameObjectClass gRaceFlagsClass;
extern int32_t gRaceFlagEventType;        // -1 while not registered
extern QKPool gRaceFlagPool;

// Types above 7 and cars outside -1..39 raise nothing (null).
RaceFlag *RaceFlagRaise(uint32_t type, int32_t car, int32_t ms);
void RaceFlagClear(uint32_t type, int32_t car);
// The active entries that concern the car (its own and the all-car ones),
// newest first; at most capacity are written, the count written is returned.
uint32_t RaceFlagsList(int32_t car, const RaceFlag **out, uint32_t capacity);
uint32_t RaceFlagsMask(int32_t car);
// The race-flag icon hook; draws nothing.
void RaceFlagsNull(uint32_t a, uint32_t b);
// Posts an event without touching the list.
void RaceFlagPost(uint32_t raised, uint32_t type, int32_t car);
// The newest entry of the list, null when none.
const RaceFlag *RaceFlagsFirst();
// The object remembered by create or load, null when none.
QKGameObject *RaceFlagsObject();

void RaceFlagsTick(QKGameObject *object);
void RaceFlagsCreate(QKGameObject *object, uint32_t argument);
void RaceFlagsDestroy(QKGameObject *object);
uint32_t RaceFlagsSave(QKGameObject *object, uint8_t *out);
void RaceFlagsLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
// The stream check of a saved record: the count against the record's size
// and the pool's free entries (all records of the stream together), types
// 0..7, cars -1..39, each (type, car) once and not already active.
int32_t RaceFlagsCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
void RaceFlagsClassInit();
void RaceFlagsClassShutdown();
