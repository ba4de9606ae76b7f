/*
 * Keeps the active race flags in one linked list, each entry a flag type, the car it applies to
 * and a remaining time, drawn from a fixed pool. Raising a flag refreshes a matching entry or
 * pushes a new one. Entries leave by an explicit clear or by running out in the tick, and both
 * post an event. Class init must run first, since it creates the pool and the event type the rest
 * relies on. Save writes the list out, the record check vets saved data against the pool and the
 * live list, and load rebuilds the list.
 */
#include "game/race/RaceFlags.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"

#include <cstdio>
#include <cstring>

QKGameObjectClass gRaceFlagsClass = {
    0,
    QKCLASS_UNREGISTERED,
    RaceFlagsTick,
    nullptr,
    RaceFlagsCreate,
    RaceFlagsDestroy,
    RaceFlagsSave,
    RaceFlagsLoad,
    RaceFlagsClassInit,
    RaceFlagsClassShutdown,
    RACE_FLAGS_PERIOD,
    "Race Flags",
    RACE_FLAGS_SAVE_HEADER,
};

// Negative while no event type is registered, which turns RaceFlagPost into a no-op.
int32_t gRaceFlagEventType = -1;
QKPool gRaceFlagPool = {};

// Head of the list, newest flag first, because Push inserts at the front.
static RaceFlag *sFlags = nullptr;
static QKGameObject *sObject = nullptr;

static bool Concerns(const RaceFlag *f, int32_t car) { return f->car == RACE_FLAG_ALL_CARS || f->car == car; }

// Matches the car exactly, unlike Concerns: a lookup for one car does not return the flag that
// covers all cars.
static RaceFlag *Find(uint32_t type, int32_t car)
{
    for (RaceFlag *f = sFlags; f; f = f->next)
        if (f->type == type && f->car == car) return f;
    return nullptr;
}

static bool ValidCar(int32_t car) { return car >= -1 && car < int32_t(RACE_FLAG_CARS); }

static RaceFlag *Push(uint32_t type, int32_t car, int32_t ms)
{
    RaceFlag *f = static_cast<RaceFlag *>(QKPoolAlloc(&gRaceFlagPool));
    if (!f) return nullptr;
    f->type = type;
    f->car = car;
    f->remainingMs = ms;
    f->next = sFlags;
    sFlags = f;
    return f;
}

// Walks the links rather than the entries, so the head needs no special case. The entry is only
// detached; returning it to the pool is left to the caller.
static void Unlink(RaceFlag *gone)
{
    for (RaceFlag **link = &sFlags; *link; link = &(*link)->next)
        if (*link == gone) {
            *link = gone->next;
            return;
        }
}

void RaceFlagPost(uint32_t raised, uint32_t type, int32_t car)
{
    if (gRaceFlagEventType < 0) return;
    RaceFlagEvent e = {{uint32_t(gRaceFlagEventType)}, raised, type, uint32_t(car)};
    QKEventDispatch(&e.header);
}

// Speaks only in a race session, and only for a flag that covers all cars or the player's own. The
// car is compared with gPlayerDriver, so flags carry driver slots, not object handles.
static void SayRaised(uint32_t type, int32_t car)
{
    if (gCurrentSession != SESSION_RACE) return;
    QKObjectHandle player = DriverSlotCar(gPlayerDriver);
    if (player == QK_NO_OBJECT) return;
    if (car != RACE_FLAG_ALL_CARS && car != gPlayerDriver) return;
    switch (type) {
    case RACE_FLAG_GREEN: SpeechSay(207, 0); break;
    case RACE_FLAG_YELLOW:
        if (CarGetDamageLevel(player) != 3) SpeechSay(208, 0);
        break;
    case RACE_FLAG_TYPE2: SpeechSay(209, 0); break;
    case RACE_FLAG_WHITE: SpeechSay(210, 0); break;
    case RACE_FLAG_BLACK: SpeechSay(211, 0); break;
    default: break;
    }
}

RaceFlag *RaceFlagRaise(uint32_t type, int32_t car, int32_t ms)
{
    if (type >= RACE_FLAG_TYPES || !ValidCar(car)) {
        QKDebugPrint("RaceFlags: Flag type %u for car %d refused.", type, car);
        return nullptr;
    }
    // Raising a flag that is already up just replaces its time, even with a shorter one, with no
    // second event or speech. This keeps one entry per type and car.
    if (RaceFlag *f = Find(type, car)) {
        f->remainingMs = ms;
        return f;
    }
    SayRaised(type, car);
    RaceFlag *f = Push(type, car, ms);
    if (f) RaceFlagPost(1, type, car);
    return f;
}

// The car's penalty lap callback goes with its black flag; a car that never
// had one (a black flag raised without a penalty) has nothing to remove.
static void DropPenaltyCallback(int32_t car)
{
    QKGameObject *lapTimes = CarGetLapTimes(DriverSlotCar(car));
    if (!lapTimes) return;
    if (LapCallback *node = LapCallbacksFind(lapTimes, uint8_t(gPenaltyCallbackId)))
        LapCallbacksRemove(LapTimesGetCallbacks(lapTimes), node);
}

void RaceFlagClear(uint32_t type, int32_t car)
{
    RaceFlag *f = Find(type, car);
    if (!f) return;
    // Posted while the flag is still listed, so listeners that query the list still see it. Flags
    // that run out in the tick are already gone when their event is sent.
    RaceFlagPost(0, type, car);
    // The event's listeners may have changed the list.
    f = Find(type, car);
    if (f) {
        Unlink(f);
        QKPoolFree(&gRaceFlagPool, f);
    }
    if (type == RACE_FLAG_BLACK && car != RACE_FLAG_ALL_CARS) DropPenaltyCallback(car);
}

// Stops without notice once capacity is reached. The pointers lead into the pool, so they hold
// only until the flag is cleared or runs out.
uint32_t RaceFlagsList(int32_t car, const RaceFlag **out, uint32_t capacity)
{
    uint32_t n = 0;
    for (const RaceFlag *f = sFlags; f && n < capacity; f = f->next)
        if (Concerns(f, car)) out[n++] = f;
    return n;
}

// One bit per type. With type 3 up for all cars and type 5 for car 7, car 7 gets 0x28 and car 8
// gets 0x08.
uint32_t RaceFlagsMask(int32_t car)
{
    uint32_t mask = 0;
    for (const RaceFlag *f = sFlags; f; f = f->next)
        if (Concerns(f, car)) mask |= 1u << f->type;
    return mask;
}

void RaceFlagsNull(uint32_t, uint32_t) {}

const RaceFlag *RaceFlagsFirst() { return sFlags; }
QKGameObject *RaceFlagsObject() { return sObject; }

void RaceFlagsTick(QKGameObject *)
{
    struct Gone {
        uint32_t type;
        int32_t car;
    };
    // Sized to the whole pool, as every flag could run out in the same tick.
    Gone gone[RACE_FLAGS_POOL];
    uint32_t count = 0;
    RaceFlag **link = &sFlags;
    while (RaceFlag *f = *link) {
        if (f->remainingMs != RACE_FLAG_UNTIL_CLEARED) {
            f->remainingMs -= int32_t(RACE_FLAGS_PERIOD);
            // Zero still counts as active: a flag raised for exactly two periods goes to one
            // period, then 0, and leaves on the third tick.
            if (f->remainingMs < 0) {
                *link = f->next;
                gone[count++] = {f->type, f->car};
                QKPoolFree(&gRaceFlagPool, f);
                continue;
            }
        }
        link = &f->next;
    }
    // Events wait until the walk is over, because a listener that raises or clears flags would
    // change the list under the link pointer. Type and car were copied since the entries are
    // already freed.
    for (uint32_t i = 0; i < count; i++) RaceFlagPost(0, gone[i].type, gone[i].car);
}

static void FreeAll()
{
    while (RaceFlag *f = sFlags) {
        sFlags = f->next;
        QKPoolFree(&gRaceFlagPool, f);
    }
}

void RaceFlagsCreate(QKGameObject *object, uint32_t) { sObject = object; }

// Empties the list without posting events. The pool itself stays until class shutdown.
void RaceFlagsDestroy(QKGameObject *)
{
    sObject = nullptr;
    FreeAll();
}


uint32_t RaceFlagsSave(QKGameObject *, uint8_t *out)
{
    uint32_t count = 0;
    uint8_t *p = out + RACE_FLAGS_SAVE_HEADER;
    for (const RaceFlag *f = sFlags; f; f = f->next, count++, p += RACE_FLAGS_SAVE_ENTRY) {
        RacePutU16(p, f->type);
        RacePutU16(p + 2, uint32_t(f->car));
        RacePutU32(p + 4, uint32_t(f->remainingMs));
    }
    // The count sits in front of the entries but is known only after the walk, so it is written
    // last.
    RacePutU32(out, count);
    return RACE_FLAGS_SAVE_HEADER + RACE_FLAGS_SAVE_ENTRY * count;
}

// Entries go straight to Push, without events or speech; ranges, duplicates and pool room are
// RaceFlagsCheckRecord's job. Flags already in the list stay.
void RaceFlagsLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    sObject = object;
    uint32_t count = RaceGetU32(in);
    // From the last record to the first, each pushed in front: the list
    // comes back in its saved order.
    for (uint32_t i = count; i-- > 0;) {
        const uint8_t *e = in + RACE_FLAGS_SAVE_HEADER + RACE_FLAGS_SAVE_ENTRY * i;
        // The car was saved in 16 bits, so the signed cast turns 0xFFFF back into -1.
        Push(RaceGetU16(e), int16_t(RaceGetU16(e + 2)), int32_t(RaceGetU32(e + 4)));
    }
}

int32_t RaceFlagsCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize)
{
    // Totals over all records of one stream, which load into the one list.
    static bool sTaken[RACE_FLAG_TYPES][RACE_FLAG_CARS + 1];
    static uint32_t sEntries;
    // The first record resets the totals and marks the live flags as taken, since loading adds to
    // them. Column car + 1 puts car -1 at 0 and car 39 at 40.
    if (nth == 0) {
        std::memset(sTaken, 0, sizeof sTaken);
        sEntries = 0;
        for (const RaceFlag *f = sFlags; f; f = f->next) sTaken[f->type][f->car + 1] = true;
    }
    uint32_t count = RaceGetU32(in);
    uint32_t room = (size - RACE_FLAGS_SAVE_HEADER) / RACE_FLAGS_SAVE_ENTRY;
    if (count > room) {
        std::snprintf(why, whySize, "count %u passes the record's %u bytes", count, size);
        return -1;
    }
    uint32_t free = gRaceFlagPool.elementCount - gRaceFlagPool.usedCount;
    // Checking allocates nothing, so entries accepted from earlier records are subtracted by hand:
    // with 10 free and 6 accepted, the next record may hold at most 4.
    if (count > free - sEntries) {
        std::snprintf(why, whySize, "count %u passes the %u free entries of the pool", count, free - sEntries);
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = in + RACE_FLAGS_SAVE_HEADER + RACE_FLAGS_SAVE_ENTRY * i;
        uint32_t type = RaceGetU16(e);
        int32_t car = int16_t(RaceGetU16(e + 2));
        if (type >= RACE_FLAG_TYPES) {
            std::snprintf(why, whySize, "entry %u: type %u is not 0..7", i, type);
            return -1;
        }
        if (!ValidCar(car)) {
            std::snprintf(why, whySize, "entry %u: car %d is not -1..39", i, car);
            return -1;
        }
        if (sTaken[type][car + 1]) {
            std::snprintf(why, whySize, "entry %u: type %u for car %d is there twice", i, type, car);
            return -1;
        }
        sTaken[type][car + 1] = true;
    }
    sEntries += count;
    return 0;
}

void RaceFlagsClassInit()
{
    gRaceFlagEventType = QKEventRegisterType(3, "Race Flag");
    gRaceFlagPool = {};
    gRaceFlagPool.elementSize = sizeof(RaceFlag);
    gRaceFlagPool.elementCount = RACE_FLAGS_POOL;
    gRaceFlagPool.name = "Active Race Flags";
    QKPoolCreate(&gRaceFlagPool);
    QKGameObjectSetRecordCheck(&gRaceFlagsClass, RaceFlagsCheckRecord);
    sFlags = nullptr;
    sObject = nullptr;
}

// The list head is simply dropped, since its entries go with the pool.
void RaceFlagsClassShutdown()
{
    QKEventUnregisterType(gRaceFlagEventType);
    gRaceFlagEventType = -1;
    QKGameObjectSetRecordCheck(&gRaceFlagsClass, nullptr);
    QKPoolDestroy(&gRaceFlagPool);
    sFlags = nullptr;
    sObject = nullptr;
}
