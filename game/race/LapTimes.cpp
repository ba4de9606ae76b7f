/*
 * Times a car over the three lines of a lap and derives lap counts, bests, gaps, speeds and texts
 * from that. LapTimesUpdate compares the car's side of each line with the side bits kept from the
 * update before, advances the timer, then hands a split crossing to LineCrossed and a start
 * crossing to StartLineCrossed. The queries read the record these two fill in. The recent-lap
 * history and the callback pool are shared by the cars, not kept per record. LapCallbacksInit must
 * run before callbacks are registered or added, because it builds the free list and empties the
 * registry.
 */
#include "game/race/LapTimes.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/track/Triggers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The initialiser is positional, so the slots must stay in the order of QKGameObjectClass.
QKGameObjectClass gLapTimesClass = {
    0,
    QKCLASS_UNREGISTERED,
    LapTimesUpdate,
    nullptr,
    LapTimesCreate,
    LapTimesDestroy,
    LapTimesSave,
    LapTimesLoad,
    LapTimesClassInit,
    nullptr,
    LAPTIMES_PERIOD,
    "LapTimes",
    LAPTIMES_SAVE_FIXED,
};

// Newest lap first. 0 means the slot is still empty, while LAPTIMES_NONE is a lap that took place
// without a time; the speed functions depend on this difference.
uint16_t gLastLapTimes[LAPTIMES_LAST_LAPS] = {};
// Subtracted from the world time when a lap starts, so lapStart counts from this stamp.
uint32_t gLapStampBase = 0;
LapTimesCarryRecord LapTimesCarry = {};
LapCallback *gLapCallbackGlobal = nullptr;

// Set only while an object is being created or loaded, to hand LapTimesCreate more than its one
// integer argument.
static const LapTimesCreateArgs *sPendingArgs = nullptr;

// Differences beyond this read as laps (32511 + n).
constexpr int32_t kDifferenceLimit = 32510;
constexpr uint16_t kSideBits = LAPTIMES_SIDE0 | LAPTIMES_SIDE1 | LAPTIMES_SIDE2;

LapTimeRecord *LapTimesRecord(QKGameObject *object) { return reinterpret_cast<LapTimeRecord *>(object->data); }

// Relies on the three side flags being adjacent bits: k = 0, 1, 2 gives 0x10, 0x20, 0x40.
static uint16_t SideBit(uint32_t k) { return uint16_t(LAPTIMES_SIDE0 << k); }

static QKVector CarPoint(QKObjectHandle car)
{
    QKVector p;
    CarGetBodyPosition(car, &p);
    return p;
}

// Callers test the result against 1, the set on which a car's laps are untimed.
static int32_t CarRoute(QKObjectHandle car)
{
    TrackPosition position;
    float along;
    CarGetTrackPosition(car, &position, &along);
    return position.set;
}

static uint16_t SidesAt(const QKVector &p)
{
    uint16_t bits = 0;
    for (uint32_t k = 0; k < LAPTIMES_LINES; k++)
        if (TriggerIsPast(&p, k)) bits |= SideBit(k);
    return bits;
}

// Each delta goes to LAPTIMES_NO_DIFFERENCE rather than 0, because 0 is a real result: a time
// equal to the best.
static void ClearTimes(LapTimeRecord *r)
{
    for (uint32_t k = 0; k < LAPTIMES_LINES; k++) {
        r->best[k] = LAPTIMES_NONE;
        r->split[k] = LAPTIMES_NONE;
        r->delta[k] = LAPTIMES_NO_DIFFERENCE;
    }
    r->lastLap = LAPTIMES_NONE;
    r->previousLap = LAPTIMES_NONE;
}

static void ShiftLastLaps(uint16_t newest)
{
    // Copies from the oldest slot down, so each value is moved before it is overwritten; the entry
    // in the last slot drops out.
    for (uint32_t i = LAPTIMES_LAST_LAPS - 1; i > 0; i--) gLastLapTimes[i] = gLastLapTimes[i - 1];
    gLastLapTimes[0] = newest;
}

// ---- class slots -------------------------------------------------------------

QKGameObject *LapTimesCreateFor(const LapTimesCreateArgs *args)
{
    // The pointer is valid only during the create call. Clearing it afterwards makes a later
    // create without arguments fall back to kNone instead of reading the caller's old arguments.
    sPendingArgs = args;
    QKGameObject *o = QKGameObjectCreate(&gLapTimesClass, 0);
    sPendingArgs = nullptr;
    if (o)
        if (CarRecord *car = CarGetRecord(args->car)) car->lapTimes = o;
    return o;
}

void LapTimesCreate(QKGameObject *object, uint32_t)
{
    static const LapTimesCreateArgs kNone = {QK_NO_OBJECT, 0, 0, 0};
    const LapTimesCreateArgs &a = sPendingArgs ? *sPendingArgs : kNone;
    LapTimeRecord *r = LapTimesRecord(object);
    std::memset(r, 0, sizeof *r);
    r->car = a.car;
    // Only the low byte becomes flags. LAPTIMES_RESTORE_CARRY lies above it, so the option never
    // ends up in the record.
    r->flags = uint16_t(a.options & 0xff);
    // As if the last split line had just been passed, so the first start-line crossing is accepted
    // as the end of a lap.
    r->line = 2;
    r->lapTimer = 0;
    // The counter starts below zero so that crossings before the first lap use it up. With mode 1
    // and extraLaps 2 it starts at -3; the crossings then give -2, -1 and 0, and timing begins at
    // -1.
    switch (a.mode) {
    case 1:
    case 2: r->lap = int16_t(-1 - int32_t(a.extraLaps)); break;
    case 4: r->lap = 0; break;
    default: r->lap = -1; break;
    }
    ClearTimes(r);
    // Start from the sides the car is really on, since the first update finds crossings by
    // comparing with these bits.
    r->flags = uint16_t((r->flags & ~kSideBits) | SidesAt(CarPoint(a.car)));
    if (CarRoute(a.car) == 1) r->flags |= LAPTIMES_UNTIMED;
    // Comes after ClearTimes, which would wipe the restored values. Flags, line, laps led and
    // callbacks are not part of the carry.
    if (a.options & LAPTIMES_RESTORE_CARRY) {
        const LapTimesCarryRecord &c = LapTimesCarry;
        std::memcpy(r->best, c.best, sizeof r->best);
        std::memcpy(r->split, c.split, sizeof r->split);
        std::memcpy(r->delta, c.delta, sizeof r->delta);
        r->lastLap = c.lastLap;
        r->previousLap = c.previousLap;
        r->lapTimer = c.lapTimer;
        r->lap = c.lap;
    }
}

static void FreeList(LapCallback **list);

void LapTimesDestroy(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    // The nodes belong to the shared pool and would be lost to it if the record went away with its
    // list still filled.
    FreeList(&r->callbacks);
    // The car must not keep reading a record that is gone.
    if (CarRecord *car = CarGetRecord(r->car))
        if (car->lapTimes == object) car->lapTimes = nullptr;
}

// ---- crossings -----------------------------------------------------------------

static void SayVerdict(const LapTimeRecord *r, int32_t d)
{
    // The best is still missing here when the lap just finished had no time, so there is nothing
    // to judge.
    if (r->best[0] == LAPTIMES_NONE) return;
    if (r->split[0] <= r->best[0]) SpeechSay(224, 0);
    else if (d < 3) SpeechSay(225, 0);
    else if (d < 5) SpeechSay(226, 0);
    else if (d < 7) SpeechSay(227, 0);
}

static void SayLap(const LapTimeRecord *r, int32_t d)
{
    switch (gCurrentSession) {
    case SESSION_PRACTICE: SayVerdict(r, d); break;
    case SESSION_QUALIFY: {
        int32_t left = gRaceLaps - r->lap;
        if (left == 1) SpeechSay(248, 0);
        else if (left >= 2) {
            // The number must be in its slot before SpeechSay is called for the line that uses it.
            gSpeechContext[SPEECH_SLOT_NUMBER] = int32_t(left);
            SpeechSay(247, 0);
        }
        break;
    }
    case SESSION_RACE:
        // Integer division: in a race of 11 laps this is spoken when the counter reaches 5.
        if (r->lap == gRaceLaps / 2) SpeechSay(229, 0);
        // Leaves out the early laps and the end of the race: with 10 laps, a verdict can come at
        // counts 3 to 8.
        if (r->lap >= 3 && r->lap < gRaceLaps - 1 && !(r->flags & LAPTIMES_UNTIMED) && RaceControlGetState() == 1)
            SayVerdict(r, d);
        break;
    default: break;
    }
}

// A new best lap of a human car in qualifying or the race may beat the
// player's record of the track.
static void UpdateProfileRecord(const LapTimeRecord *r, uint32_t t)
{
    if (!(CarGetFlags(r->car) & 2)) return;
    if (gCurrentSession != SESSION_QUALIFY && gCurrentSession != SESSION_RACE) return;
    // trackId indexes the profile arrays below, so it must be in range first.
    if (!gCurrentTrackRecord || gCurrentTrackRecord->trackId >= PROFILE_MAX_TRACKS) return;
    uint32_t track = gCurrentTrackRecord->trackId;
    // The profile keeps milliseconds and t is in hundredths. An equal time does not replace the
    // record.
    if (t * 10 >= gProfile.bestLaps[track]) return;
    gProfile.bestLaps[track] = t * 10;
    // Both names live in the profile: copy through a buffer of their size.
    char name[PROFILE_NAME_SIZE];
    std::memcpy(name, gProfile.record.name, sizeof name);
    name[sizeof name - 1] = 0;
    std::memcpy(gProfile.bestLapNames[track], name, sizeof name);
}

// Records the running timer at line k. The difference is taken against the old best before that is
// replaced, so a new best shows as negative: best 4520 and t 4500 give a delta of -20 and a new
// best of 4500.
static void LineCrossed(LapTimeRecord *r, uint32_t k)
{
    uint16_t t = r->lapTimer;
    int32_t d = 0;
    r->split[k] = t;
    if (r->best[k] == LAPTIMES_NONE) {
        r->best[k] = t;
        r->delta[k] = 0;
    } else {
        d = int32_t(t) - int32_t(r->best[k]);
        if (t < r->best[k]) {
            r->best[k] = t;
            if (k == 0) UpdateProfileRecord(r, t);
        }
        // Held to the limit because larger values would be read as laps or as no difference.
        r->delta[k] = int16_t(d < -kDifferenceLimit ? -kDifferenceLimit : d > kDifferenceLimit ? kDifferenceLimit : d);
    }
    // The difference at the next line dates from the lap before; clear it so that it is not taken
    // for the current lap's.
    r->delta[(k + 1) % LAPTIMES_LINES] = LAPTIMES_NO_DIFFERENCE;
    // Runs after the counter has gone up, so SayLap sees the number of laps completed.
    if (k == 0 && CarGetIndex(r->car) == gPlayerDriver && (gSessionFlags & 0x400)) SayLap(r, d);
}

static void StartLineCrossed(LapTimeRecord *r)
{
    r->flags |= LAPTIMES_CROSSED_START;
    int32_t slot = CarGetIndex(r->car);
    bool black = (RaceFlagsMask(slot) & (1u << RACE_FLAG_BLACK)) != 0;
    if (r->line == 2 || r->line == LAPTIMES_LINE_UNKNOWN) {
        if (CarRoute(r->car) == 1) {
            r->flags |= LAPTIMES_UNTIMED;
            r->lapTimer = LAPTIMES_NONE;
        } else {
            r->flags &= ~LAPTIMES_UNTIMED;
        }
        // Must precede the count below: a black-flagged car crosses the line without gaining a
        // lap, although a running time is still recorded.
        if (black) r->flags |= LAPTIMES_NO_COUNT;
        if (r->flags & LAPTIMES_SKIP_NEXT) {
            r->flags &= ~LAPTIMES_SKIP_NEXT;
        } else {
            if (!(r->flags & LAPTIMES_NO_COUNT)) r->lap++;
            // The first crossing after a start finds timing off, so it only starts the clock and
            // records no lap.
            if (r->flags & LAPTIMES_TIMING) {
                LineCrossed(r, 0);
                if (CarGetRacePosition(r->car) == 0) r->lapsLed++;
                // The counter holds completed laps, so in a race of 10 the flag is raised when it
                // reaches 9 and the last lap begins. A gRaceLaps of -1 raises none.
                if (gRaceLaps != -1 && r->lap == gRaceLaps - 1)
                    RaceFlagRaise(RACE_FLAG_WHITE, RACE_FLAG_ALL_CARS, 5000);
                // Callbacks run before the history moves on: split[0] and lapTimer hold the
                // finished lap, while lastLap is still the one before it.
                LapCallbacksRun(&r->callbacks, r->car);
                ShiftLastLaps(r->lapTimer);
                r->previousLap = r->lastLap;
                r->lastLap = r->lapTimer;
            }
        }
    }
    r->line = 0;
    // Laps still to be used up before timing starts: no clock runs, and the set-up below is
    // skipped.
    if (r->lap < -1) {
        r->lapTimer = LAPTIMES_NONE;
        r->flags &= ~LAPTIMES_REVERSED;
        if (gGameMode == 3 && !black) r->flags &= ~LAPTIMES_NO_COUNT;
        return;
    }
    if (r->lap == -1 && slot == gViewedDriver && gCurrentSession == SESSION_QUALIFY && !(r->flags & LAPTIMES_UNTIMED))
        SpeechSay(246, 0);
    // In this mode an untimed car that has completed a lap gets no clock, and its next crossing
    // will not count.
    if (gGameMode == 2 && r->lap >= 1 && (r->flags & LAPTIMES_UNTIMED)) {
        r->flags &= ~LAPTIMES_TIMING;
        r->flags |= LAPTIMES_NO_COUNT;
    } else {
        r->flags &= ~LAPTIMES_NO_COUNT;
        r->flags |= LAPTIMES_TIMING;
    }
    // The moment of this crossing, in milliseconds. LapTimesGetLineTime adds the splits to it to
    // place the other lines in time.
    r->lapStart = gQKCurrentTime - gLapStampBase;
    r->lapTimer = 0;
    r->flags &= ~LAPTIMES_REVERSED;
}

void LapTimesUpdate(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    // LAPTIMES_CROSSED_START therefore lasts from the crossing to the next update. It is cleared
    // even when the object is switched off.
    r->flags &= ~LAPTIMES_CROSSED_START;
    // While off, the side bits stand still too. LapTimesUpdateSides brings them up to date with
    // the car's position.
    if (r->flags & LAPTIMES_OFF) return;

    const QKVector p = CarPoint(r->car);
    int32_t crossed = -1;
    for (uint32_t k = 0; k < LAPTIMES_LINES; k++) {
        bool past = TriggerIsPast(&p, k) != 0;
        bool wasPast = (r->flags & SideBit(k)) != 0;
        // A forward crossing is a side bit going from set to clear: despite the name of the test,
        // a set bit is the side before the line. TriggerIsCrossing must agree as well, so a change
        // of side elsewhere on the track does not count.
        if (wasPast && !past && TriggerIsCrossing(&p, k)) crossed = int32_t(k);
        if (k == 0 && r->line == 0 && past && !wasPast && TriggerIsCrossing(&p, 0)) {
            // Back over the start line: the lap gained is lost again.
            r->line = 2;
            // Example: at lap 3 the car rolls back and the counter drops to 2; driving forward
            // again restores 3. With timing off, that second crossing records no lap time.
            r->lap--;
            r->flags &= ~LAPTIMES_TIMING;
            r->flags |= LAPTIMES_REVERSED;
        }
        r->flags = uint16_t(past ? r->flags | SideBit(k) : r->flags & ~SideBit(k));
    }
    // The skip waits for a crossing while the car is before the line; found
    // past it, the skip is dropped. The crossing itself leaves the car past
    // the line too: dropped then, the skip would never happen, and a car
    // placed in its box before the line would gain a lap driving out.
    if ((r->flags & LAPTIMES_SKIP_NEXT) && !(r->flags & LAPTIMES_SIDE0) && crossed != 0)
        r->flags &= ~LAPTIMES_SKIP_NEXT;
    // An untimed lap keeps its timer at none, so the step below does not advance it.
    if (r->flags & LAPTIMES_UNTIMED) r->lapTimer = LAPTIMES_NONE;
    if ((r->flags & LAPTIMES_TIMING) && r->lapTimer != LAPTIMES_NONE) {
        // Two hundredths per update, added before the crossing is handled, so a recorded time
        // includes the present update.
        uint32_t t = uint32_t(r->lapTimer) + 2;
        r->lapTimer = uint16_t(t);
        // A lap that reaches 60000 hundredths, ten minutes, is given up; the timer then becomes
        // none below. This also keeps it well clear of the 16-bit limit and the none value.
        if (t >= 60000) r->flags &= ~LAPTIMES_TIMING;
    }
    if (r->lap < -1) r->flags &= ~LAPTIMES_TIMING;
    if (!(r->flags & LAPTIMES_TIMING)) r->lapTimer = LAPTIMES_NONE;

    if (crossed == 1 || crossed == 2) {
        if (r->line == uint32_t(crossed - 1)) {
            if (r->flags & LAPTIMES_TIMING) LineCrossed(r, uint32_t(crossed));
            r->line = uint8_t(crossed);
        }
    } else if (crossed == 0) {
        StartLineCrossed(r);
    }
}

// ---- queries -------------------------------------------------------------------

uint8_t LapTimesGetLine(QKGameObject *object) { return LapTimesRecord(object)->line; }
int16_t LapTimesGetLap(QKGameObject *object) { return LapTimesRecord(object)->lap; }
void LapTimesSetLap(QKGameObject *object, int16_t lap) { LapTimesRecord(object)->lap = lap; }
uint16_t LapTimesGetFlags(QKGameObject *object) { return LapTimesRecord(object)->flags; }

uint32_t LapTimesGetStatus(QKGameObject *object)
{
    const LapTimeRecord *r = LapTimesRecord(object);
    // Untimed wins over the lap counter, so 2 can be returned before the first lap as well.
    if (r->flags & LAPTIMES_UNTIMED) return 2;
    return r->lap >= 0 ? 1 : 0;
}

uint32_t LapTimesIsUntimed(QKGameObject *object) { return (LapTimesRecord(object)->flags & LAPTIMES_UNTIMED) ? 1 : 0; }

// Gives the moment the car last passed a line, on the same clock as lapStart. -1 means the line or
// the car's place is unknown, LAPTIMES_NO_DIFFERENCE that a needed split is missing.
int32_t LapTimesGetLineTime(QKGameObject *object, uint32_t line)
{
    const LapTimeRecord *r = LapTimesRecord(object);
    if (line >= LAPTIMES_LINES || r->line >= LAPTIMES_LINES) return -1;
    int32_t start = int32_t(r->lapStart);
    if (line == 0) return start;
    if (r->split[line] == LAPTIMES_NONE) return LAPTIMES_NO_DIFFERENCE;
    // The car has already passed this line in the present lap, so its split counts from lapStart.
    if (r->line == 2 || (r->line == 1 && line == 1)) return start + int32_t(r->split[line]) * 10;
    if (r->split[0] == LAPTIMES_NONE) return LAPTIMES_NO_DIFFERENCE;
    // The split is from the lap before, whose full time is split[0], so the line was passed before
    // lapStart. With start 100000, split 6000 and full lap 9000 the result is 100000 - 30000 =
    // 70000.
    return start + (int32_t(r->split[line]) - int32_t(r->split[0])) * 10;
}

// Negative when a is ahead of b. More than one lap apart gives whole laps, otherwise the
// difference in hundredths at a line both cars have passed.
int16_t LapTimesGetGap(QKObjectHandle a, QKObjectHandle b)
{
    float d = CarGetRaceDistance(a) - CarGetRaceDistance(b);
    if (std::fabs(d) > 1.0f) {
        float n = std::trunc(std::fabs(d));
        // 32511 + 254 = 32765 is the largest lap gap handed out, which stays below the 32767 that
        // means no difference.
        if (n > 254.0f) return LAPTIMES_NO_DIFFERENCE;
        int32_t g = LAPTIMES_LAP_GAP + int32_t(n);
        return int16_t(d > 0.0f ? -g : g);
    }
    QKGameObject *la = CarGetLapTimes(a);
    QKGameObject *lb = CarGetLapTimes(b);
    if (!la || !lb) return 0;
    // Take the line last passed by the car behind: the one ahead has been there too. If a passed
    // it at 70000 and b at 71500, the gap is -150, so a leads by 1.50 s.
    uint32_t line = d > 0.0f ? LapTimesGetLine(lb) : LapTimesGetLine(la);
    if (line >= LAPTIMES_LINES) return LAPTIMES_NO_DIFFERENCE;
    int32_t ta = LapTimesGetLineTime(la, line);
    int32_t tb = LapTimesGetLineTime(lb, line);
    if (ta < 0 || tb < 0 || ta == LAPTIMES_NO_DIFFERENCE || tb == LAPTIMES_NO_DIFFERENCE)
        return LAPTIMES_NO_DIFFERENCE;
    int32_t gap = (ta - tb) / 10;
    if (gap < -kDifferenceLimit || gap > kDifferenceLimit) return LAPTIMES_NO_DIFFERENCE;
    return int16_t(gap);
}

uint32_t LapTimesGetBestLine(QKGameObject *object, uint32_t line)
{
    // A stored none times ten and the fallback are the same value, 655350, which
    // LapTimesFormatTime shows as dashes.
    return line < LAPTIMES_LINES ? uint32_t(LapTimesRecord(object)->best[line]) * 10 : LAPTIMES_NONE * 10u;
}

uint32_t LapTimesGetSplit(QKGameObject *object, uint32_t line)
{
    return line < LAPTIMES_LINES ? uint32_t(LapTimesRecord(object)->split[line]) * 10 : LAPTIMES_NONE * 10u;
}

void LapTimesSetBestLap(QKGameObject *object, uint32_t ms)
{
    uint32_t t = ms / 10;
    LapTimesRecord(object)->best[0] = uint16_t(t < LAPTIMES_NONE ? t : LAPTIMES_NONE - 1);
}

uint8_t LapTimesGetLapsLed(int32_t slot)
{
    QKGameObject *o = CarGetLapTimes(DriverSlotCar(slot));
    return o ? LapTimesRecord(o)->lapsLed : 0;
}

LapCallback **LapTimesGetCallbacks(QKGameObject *object) { return &LapTimesRecord(object)->callbacks; }
void LapTimesDisable(QKGameObject *object) { LapTimesRecord(object)->flags |= LAPTIMES_OFF; }
void LapTimesEnable(QKGameObject *object) { LapTimesRecord(object)->flags &= ~LAPTIMES_OFF; }
void LapTimesSkipNextLine(QKGameObject *object) { LapTimesRecord(object)->flags |= LAPTIMES_SKIP_NEXT; }

// Clears the bests along with the running lap but keeps the lap counter and the line.
// LAPTIMES_UNTIMED holds the timer at none until a start crossing that ends a lap off route 1
// clears it.
void LapTimesRestartLap(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    r->lapStart = 0;
    ClearTimes(r);
    r->flags = uint16_t((r->flags & ~kSideBits) | SidesAt(CarPoint(r->car)) | LAPTIMES_UNTIMED);
}

uint16_t LapTimesUpdateSides(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    r->flags = uint16_t((r->flags & ~kSideBits) | SidesAt(CarPoint(r->car)));
    // Can only set the flag; clearing it is left to StartLineCrossed.
    if (CarRoute(r->car) == 1) r->flags |= LAPTIMES_UNTIMED;
    return r->flags;
}

// A node of the car's set, or of the lap when the set has none of that index.
static const TrackAINode *WalkNode(int32_t n, int32_t set)
{
    const TrackAINode *node = TrackAIGetNode(n, set);
    return node ? node : TrackAIGetNode(n, 0);
}

// Works out which line the car passed last by walking the track nodes forward from the car until
// one lies beyond a line. If the next line ahead is 1, the last one passed was 0; if it is the
// start line, it was 2. Without a result the line stays LAPTIMES_LINE_UNKNOWN and the side bits
// stay clear.
uint8_t LapTimesLocateCar(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    TrackPosition position;
    float along;
    CarGetTrackPosition(r->car, &position, &along);
    r->flags &= ~kSideBits;
    r->line = LAPTIMES_LINE_UNKNOWN;
    const TrackAINode *node = position.node < 0 ? nullptr : WalkNode(position.node, position.set);
    if (!node) return r->line;
    QKVector c;
    TrackAINodeCentre(node, &c);
    uint16_t sides = SidesAt(c);
    const int32_t first = position.node;
    int32_t n = first;
    // The step limit ends the walk even if the wrapped nodes never lead back to the first one.
    for (int32_t step = 0; step <= gTrackNodeCount; step++) {
        n = TrackAIWrapNode(n, 1);
        if (n < 0 || n == first) return r->line;
        node = WalkNode(n, position.set);
        if (!node) return r->line;
        TrackAINodeCentre(node, &c);
        uint16_t next = 0;
        int32_t crossed = -1;
        for (uint32_t k = 0; k < LAPTIMES_LINES; k++) {
            bool past = TriggerIsPast(&c, k) != 0;
            if (!(sides & SideBit(k))) {
                if (past) next |= SideBit(k);
            } else if (past) {
                next |= SideBit(k);
            } else if (TriggerIsCrossing(&c, k)) {
                if (crossed < 0) crossed = int32_t(k);
            }
        }
        if (crossed >= 0) {
            r->line = uint8_t(crossed == 0 ? 2 : crossed - 1);
            // These are the sides at the last node before the crossing, not at the car's own
            // position.
            r->flags |= sides;
            return r->line;
        }
        sides = next;
    }
    return r->line;
}

void LapTimesSetStartStamp(uint32_t worldTime) { gLapStampBase = worldTime; }

void LapTimesResetLastLaps()
{
    for (uint16_t &t : gLastLapTimes) t = 0;
}

// Counts a lap without a time: the history and lastLap receive none, the bests are untouched and
// no callbacks run.
void LapTimesWaiveLap(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    ShiftLastLaps(LAPTIMES_NONE);
    r->previousLap = r->lastLap;
    r->lastLap = LAPTIMES_NONE;
    r->lap++;
}

void LapTimesWaiveRemainingLaps(QKGameObject *object)
{
    LapTimeRecord *r = LapTimesRecord(object);
    while (r->lap < gRaceLaps && r->lap < INT16_MAX) LapTimesWaiveLap(object);
}

// The counterpart of LAPTIMES_RESTORE_CARRY in LapTimesCreate: a field added here must be copied
// back there too.
void LapTimesSaveCarry(QKGameObject *object)
{
    const LapTimeRecord *r = LapTimesRecord(object);
    LapTimesCarryRecord &c = LapTimesCarry;
    std::memcpy(c.best, r->best, sizeof c.best);
    std::memcpy(c.split, r->split, sizeof c.split);
    std::memcpy(c.delta, r->delta, sizeof c.delta);
    c.lastLap = r->lastLap;
    c.previousLap = r->previousLap;
    c.lapTimer = r->lapTimer;
    c.lap = r->lap;
}

// ---- speeds --------------------------------------------------------------------

static double LapMiles() { return gCurrentTrackRecord ? double(gCurrentTrackRecord->lapLength) : 0.0; }

// Returns hundredths of a second: 2.5 miles at 200 mph give 2.5 * 360000 / 200 = 4500, or 45.00 s.
uint32_t LapTimesSpeedToTime(float speed)
{
    // Written as a negation so that a NaN speed is caught here as well.
    if (!(speed > 0.0f)) return LAPTIMES_NONE;
    float mph = gSpeedInMiles ? speed : speed * 0.6213751f;
    double t = std::trunc(LapMiles() * 360000.0 / double(mph));
    // Converting a double too large for uint32_t is undefined in C++, so very low speeds are
    // capped first.
    return t >= 4294967295.0 ? 0xffffffffu : uint32_t(t);
}

double LapTimesTimeToSpeed(uint32_t hundredths)
{
    if (hundredths == 0 || hundredths >= LAPTIMES_NONE) return 0.0;
    double mph = LapMiles() * 360000.0 / double(hundredths);
    return gSpeedInMiles ? mph : mph * 1.609334;
}

// Averages the speeds of the newest four laps, and only once a fifth, older one is in the history.
// One lap without a time among the four makes the result 0.
double LapTimesAverageSpeed()
{
    if (gQualifySpeedCheat) return 299.999;
    if (gLastLapTimes[4] == 0) return 0.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < 4; i++) {
        double s = LapTimesTimeToSpeed(gLastLapTimes[i]);
        if (s == 0.0) return 0.0;
        sum += s;
    }
    return sum / 4.0;
}

double LapTimesLapSpeed(uint32_t kind)
{
    if (gQualifySpeedCheat) return 299.999;
    QKGameObject *o = CarGetLapTimes(DriverSlotCar(gPlayerDriver));
    if (!o) return 0.0;
    const LapTimeRecord *r = LapTimesRecord(o);
    uint32_t t = 0;
    // The oldest of up to three laps in the history is passed over. With two laps, kind 1 is the
    // newer one; with three or more it is the one before the newest, and kind 2 is the newest.
    if (kind == 1) t = gLastLapTimes[2] ? r->previousLap : gLastLapTimes[1] ? r->lastLap : 0;
    else if (kind == 2) t = gLastLapTimes[2] ? r->lastLap : 0;
    return LapTimesTimeToSpeed(t);
}

// ---- texts ---------------------------------------------------------------------

uint32_t LapTimesFormatTime(uint32_t ms, char *buffer, size_t size)
{
    if (ms == LAPTIMES_NONE * 10u) {
        std::snprintf(buffer, size, "-:--.--");
        return 0;
    }
    // Example: 83450 ms gives 1 minute and 23.45 seconds, written as 1:23.45.
    std::snprintf(buffer, size, "%u:%05.2f", ms / 60000, double(ms % 60000) * 0.001);
    return 1;
}

void LapTimesFormatLapGap(int16_t gap, char *buffer, size_t size)
{
    int32_t v = gap;
    char sign = v < 0 ? '-' : '+';
    // Undoes the coding of LapTimesGetGap: -32513 becomes a minus sign and 2 laps.
    int32_t laps = (v < 0 ? -v : v) - LAPTIMES_LAP_GAP;
    std::snprintf(buffer, size, "%c%d %s", sign, laps, LanguageText(laps == 1 ? 386 : 469));
}

// Returns what was written: 0 for dashes, 1 for a time, 2 for laps. A difference of -150 is
// written as -01.50.
uint32_t LapTimesFormatSplit(int16_t difference, char *buffer, size_t size)
{
    int32_t v = difference;
    if (v == LAPTIMES_NO_DIFFERENCE) {
        std::snprintf(buffer, size, "-:-.-");
        return 0;
    }
    if (v >= -kDifferenceLimit && v <= kDifferenceLimit) {
        std::snprintf(buffer, size, "%c%05.2f", v < 0 ? '-' : '+', double(v < 0 ? -v : v) * 0.01);
        return 1;
    }
    LapTimesFormatLapGap(difference, buffer, size);
    return 2;
}

// ---- lap callbacks -------------------------------------------------------------

static LapCallback sNodes[LAP_CALLBACK_NODES];
static LapCallback *sFreeNodes = nullptr;
static uint32_t sFreeCount = 0;
static LapCallbackFunction sRegistry[LAP_CALLBACK_IDS];
static uint32_t sRegistered = 0;

// Rebuilds the pool without visiting any car's list, so no record may still hold nodes at this
// point.
void LapCallbacksInit()
{
    sRegistered = 0;
    gLapCallbackGlobal = nullptr;
    sFreeNodes = nullptr;
    // Linked from the last to the first, so that node 0 is handed out first.
    for (uint32_t i = LAP_CALLBACK_NODES; i-- > 0;) {
        sNodes[i] = {LAP_CALLBACK_FREE, 0, sFreeNodes};
        sFreeNodes = &sNodes[i];
    }
    sFreeCount = LAP_CALLBACK_NODES;
}

uint8_t LapCallbacksRegister(LapCallbackFunction callback)
{
    if (sRegistered >= LAP_CALLBACK_IDS) {
        QKFatalError("LapCallbacks: The registry of %u lap callbacks is full.", uint32_t(LAP_CALLBACK_IDS));
        return LAP_CALLBACK_FREE;
    }
    // The id is the position in the registry. Snapshots store ids, so callbacks must be registered
    // in the same order when a snapshot is loaded as when it was saved.
    sRegistry[sRegistered] = callback;
    return uint8_t(sRegistered++);
}

uint32_t LapCallbacksRegistered() { return sRegistered; }
uint32_t LapCallbacksFreeCount() { return sFreeCount; }

// Takes a node from the free list and puts it at the head of the given list, so the callback added
// last runs first.
LapCallback *LapCallbacksAdd(LapCallback **list, uint8_t id)
{
    LapCallback *n = sFreeNodes;
    if (!n) {
        QKFatalError("LapCallbacks: The pool of %u lap-callback nodes is empty.", uint32_t(LAP_CALLBACK_NODES));
        return nullptr;
    }
    sFreeNodes = n->next;
    sFreeCount--;
    n->id = id;
    n->argument = 0;
    n->next = *list;
    *list = n;
    return n;
}

// Does not unlink the node: callers must take it out of its list first, because next is reused
// here for the free list.
static void FreeNode(LapCallback *n)
{
    n->id = LAP_CALLBACK_FREE;
    n->argument = 0;
    n->next = sFreeNodes;
    sFreeNodes = n;
    sFreeCount++;
}

void LapCallbacksRemove(LapCallback **list, LapCallback *node)
{
    for (LapCallback **link = list; *link; link = &(*link)->next)
        if (*link == node) {
            *link = node->next;
            FreeNode(node);
            return;
        }
}

static void FreeList(LapCallback **list)
{
    while (LapCallback *n = *list) {
        *list = n->next;
        FreeNode(n);
    }
}

LapCallback *LapCallbacksFind(QKGameObject *object, uint8_t id)
{
    for (LapCallback *n = LapTimesRecord(object)->callbacks; n; n = n->next)
        if (n->id == id) return n;
    return nullptr;
}

static void RunList(LapCallback *n, QKObjectHandle car)
{
    while (n) {
        // Read first: the callback may remove its own node.
        LapCallback *next = n->next;
        // A free node has id 255, which is never below the registered count of at most ten. A
        // callback that removes other nodes could still break the walk, as next has already been
        // read.
        if (n->id < sRegistered) sRegistry[n->id](n, car);
        n = next;
    }
}

void LapCallbacksRun(LapCallback **list, QKObjectHandle car)
{
    RunList(*list, car);
    RunList(gLapCallbackGlobal, car);
}

void LapCallbacksReleaseAll() { FreeList(&gLapCallbackGlobal); }

// ---- snapshots -----------------------------------------------------------------


uint32_t LapTimesSave(QKGameObject *object, uint8_t *out)
{
    const LapTimeRecord *r = LapTimesRecord(object);
    // Clears the two bytes after the line at offset 33, which nothing below writes, so equal
    // records give equal bytes.
    std::memset(out, 0, LAPTIMES_SAVE_FIXED);
    RacePutU32(out, r->car);
    RacePutU16(out + 4, r->flags);
    RacePutU16(out + 6, r->lapTimer);
    for (uint32_t k = 0; k < LAPTIMES_LINES; k++) {
        RacePutU16(out + 8 + 2 * k, r->best[k]);
        RacePutU16(out + 14 + 2 * k, r->split[k]);
        RacePutU16(out + 20 + 2 * k, uint16_t(r->delta[k]));
    }
    RacePutU16(out + 26, uint16_t(r->lap));
    RacePutU32(out + 28, r->lapStart);
    out[32] = r->lapsLed;
    out[33] = r->line;
    uint32_t n = 0;
    uint8_t *p = out + LAPTIMES_SAVE_FIXED;
    for (const LapCallback *c = r->callbacks; c; c = c->next, n++, p += LAPTIMES_SAVE_NODE) {
        p[0] = c->id;
        p[1] = p[2] = p[3] = 0;
        RacePutU32(p + 4, c->argument);
    }
    // Written last because the count is known only after the walk. With three callbacks the record
    // takes 40 + 3 * 8 = 64 bytes.
    RacePutU32(out + 36, n);
    return LAPTIMES_SAVE_FIXED + LAPTIMES_SAVE_NODE * n;
}

void LapTimesLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    uint16_t flags = RaceGetU16(in + 4);
    // The saved handle is translated to the one the car has now. Cutting the flags to their low
    // byte keeps the carry option out.
    LapTimesCreateArgs args = {QKGameObjectRemapHandle(RaceGetU32(in)), flags & 0xffu, 0, 0};
    sPendingArgs = &args;
    LapTimesCreate(object, 0);
    sPendingArgs = nullptr;
    LapTimeRecord *r = LapTimesRecord(object);
    r->line = in[33];
    r->lapTimer = RaceGetU16(in + 6);
    // Replaces what LapTimesCreate worked out from the car's present position, so the side bits
    // are the saved ones.
    r->flags = flags;
    r->lap = int16_t(RaceGetU16(in + 26));
    r->lapStart = RaceGetU32(in + 28);
    r->lapsLed = in[32];
    for (uint32_t k = 0; k < LAPTIMES_LINES; k++) {
        r->best[k] = RaceGetU16(in + 8 + 2 * k);
        r->split[k] = RaceGetU16(in + 14 + 2 * k);
        r->delta[k] = int16_t(RaceGetU16(in + 20 + 2 * k));
    }
    if (CarRecord *car = CarGetRecord(r->car)) car->lapTimes = object;
    uint32_t n = RaceGetU32(in + 36);
    // Pushed from the last to the first: the list has its saved order.
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t *p = in + LAPTIMES_SAVE_FIXED + LAPTIMES_SAVE_NODE * i;
        if (LapCallback *c = LapCallbacksAdd(&r->callbacks, p[0])) c->argument = RaceGetU32(p + 4);
    }
}

void LapTimesClassInit() { QKGameObjectSetRecordCheck(&gLapTimesClass, LapTimesCheckRecord); }

// Checks a saved record without changing any object; 0 accepts it, -1 refuses it with the reason
// in why. The record must hold at least its 40 fixed bytes.
int32_t LapTimesCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize)
{
    // Nodes asked for by all records of one stream, from the one pool.
    static uint32_t sTaken;
    // The first record of a stream starts a new tally, so records have to be checked in order from
    // nth 0.
    if (nth == 0) sTaken = 0;
    uint8_t line = in[33];
    if (line >= LAPTIMES_LINES && line != LAPTIMES_LINE_UNKNOWN) {
        std::snprintf(why, whySize, "line %u is not 0..2 or 255", line);
        return -1;
    }
    uint32_t n = RaceGetU32(in + 36);
    // Dividing the space avoids multiplying an unchecked count, which could wrap around 32 bits.
    uint32_t room = (size - LAPTIMES_SAVE_FIXED) / LAPTIMES_SAVE_NODE;
    if (n > room) {
        std::snprintf(why, whySize, "callback count %u passes the record's %u bytes", n, size);
        return -1;
    }
    // Example: with 168 free nodes, records asking for 100 and 60 pass; a third asking for 9 is
    // refused, as only 8 are left.
    if (n > sFreeCount - sTaken) {
        std::snprintf(why, whySize, "callback count %u passes the %u free nodes", n, sFreeCount - sTaken);
        return -1;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t id = in[LAPTIMES_SAVE_FIXED + LAPTIMES_SAVE_NODE * i];
        if (id >= sRegistered) {
            std::snprintf(why, whySize, "callback %u: id %u is not registered", i, id);
            return -1;
        }
    }
    // Added only once the record has passed, so a refused one takes nothing from the tally.
    sTaken += n;
    return 0;
}
