/*
 * Keeps two arrays of car handles, one sorted by lap fraction and one by a selectable comparison,
 * and writes the outcome into the car records as neighbour links and race positions. A successful
 * add, or a removal that leaves other cars, ends in RunningOrderSort, the step that refreshes
 * those records; a reset, mode change or load leaves them alone until the next sort. The lists
 * also travel as a byte record, and RunningOrderCheckRecord has to pass it before
 * RunningOrderLoad, which is given no size. A separate part places and draws the follow marker
 * between its init and shutdown.
 */
#include "game/race/RunningOrder.h"

#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/race/Qualify.h"
#include "game/race/RaceStubs.h"
#include "game/track/TriangleBatch.h"

#include <cstdio>
#include <cstring>

typedef bool (*Comparison)(QKObjectHandle a, QKObjectHandle b);

// The first count entries are the cars, in order and without gaps; the array's size is the upper
// limit.
struct CarList {
    QKObjectHandle cars[RUNNING_ORDER_CARS];
    uint32_t count;
};

static CarList sTrack = {};
static CarList sRace = {};
// sMode and sRaceComparison can disagree: an unknown mode is stored in sMode while the earlier
// comparison stays in force.
static uint32_t sMode = RUNNING_ORDER_BY_DISTANCE;
static Comparison sRaceComparison = RunningOrderCompareDistance;

static FrameNode *sMarkerFrame = nullptr;
static TriangleBatch *sMarkerTriangles = nullptr;

// ---- lists

static int32_t Find(const CarList &list, QKObjectHandle car)
{
    for (uint32_t i = 0; i < list.count; i++)
        if (list.cars[i] == car) return int32_t(i);
    return -1;
}

static void Append(CarList &list, QKObjectHandle car)
{
    if (list.count < RUNNING_ORDER_CARS) list.cars[list.count++] = car;
}

// Needs an index below count, so the list cannot be empty here. Taking index 1 from A B C D shifts
// the tail to A C D and blanks the vacated fourth slot.
static void Take(CarList &list, int32_t at)
{
    for (uint32_t i = uint32_t(at); i + 1 < list.count; i++) list.cars[i] = list.cars[i + 1];
    list.cars[--list.count] = QK_NO_OBJECT;
}

static void Clear(CarList &list)
{
    for (QKObjectHandle &c : list.cars) c = QK_NO_OBJECT;
    list.count = 0;
}

void RunningOrderAdd(QKObjectHandle car, uint32_t ranked)
{
    // Null, duplicate and full are refused before either list changes, so a car cannot end up in
    // the race order without being in the track order.
    if (car == QK_NO_OBJECT || Find(sTrack, car) >= 0 || sTrack.count >= RUNNING_ORDER_CARS) return;
    Append(sTrack, car);
    if (ranked) Append(sRace, car);
    else if (CarRecord *r = CarGetRecord(car)) r->racePosition = -1;
    RunningOrderSort();
}

void RunningOrderRemove(QKObjectHandle car)
{
    int32_t at = Find(sTrack, car);
    if (at < 0) return;
    // Read before Take lowers the count.
    bool alone = sTrack.count == 1;
    Take(sTrack, at);
    int32_t ranked = Find(sRace, car);
    if (ranked >= 0) Take(sRace, ranked);
    if (!alone) RunningOrderSort();
}

QKObjectHandle RunningOrderGetCar(int32_t position)
{
    return position >= 0 && uint32_t(position) < sRace.count ? sRace.cars[position] : QK_NO_OBJECT;
}

uint32_t RunningOrderCount() { return sRace.count; }

QKObjectHandle RunningOrderGetTrackCar(int32_t index)
{
    return index >= 0 && uint32_t(index) < sTrack.count ? sTrack.cars[index] : QK_NO_OBJECT;
}

uint32_t RunningOrderTrackCount() { return sTrack.count; }

static void SelectComparison(uint32_t mode)
{
    if (mode == RUNNING_ORDER_BY_DISTANCE) sRaceComparison = RunningOrderCompareDistance;
    else if (mode == RUNNING_ORDER_BY_BEST_LAP) sRaceComparison = RunningOrderCompareBestLap;
}

void RunningOrderSetMode(uint32_t mode)
{
    sMode = mode;
    SelectComparison(mode);
}

uint32_t RunningOrderGetMode() { return sMode; }

// Empties both lists but keeps the mode, the comparison and whatever the car records already hold.
void RunningOrderReset()
{
    Clear(sTrack);
    Clear(sRace);
}

// ---- comparisons

static uint32_t Flags3(QKObjectHandle car)
{
    const CarRecord *r = CarGetRecord(car);
    return r ? r->flags3 : 0;
}

static float Field(QKObjectHandle car, float CarRecord::*field)
{
    const CarRecord *r = CarGetRecord(car);
    return r ? r->*field : 0.0f;
}

static uint32_t BestLap(QKObjectHandle car)
{
    // A car without a lap timer counts as having no best lap, which puts it behind the cars that
    // have one.
    QKGameObject *times = CarGetLapTimes(car);
    return times ? LapTimesGetBestLine(times, 0) : RUNNING_ORDER_NO_BEST_LAP;
}

bool RunningOrderCompareTrack(QKObjectHandle a, QKObjectHandle b)
{
    return Field(b, &CarRecord::lapFraction) < Field(a, &CarRecord::lapFraction);
}

bool RunningOrderCompareDistance(QKObjectHandle a, QKObjectHandle b)
{
    // A frozen car in front holds its place, however far the car behind it has gone.
    if (Flags3(a) & 0x1) return false;
    const uint32_t OUT = 0x40000000;
    bool aOut = CarGetFlags(a) & OUT, bOut = CarGetFlags(b) & OUT;
    // A car with the flag drops behind one without it regardless of distance, and two flagged cars
    // keep their order. Between unflagged cars, a at 500 and b at 700 gives true, so b moves
    // ahead.
    if (aOut) return !bOut;
    if (bOut) return false;
    return Field(a, &CarRecord::countedDistance) < Field(b, &CarRecord::countedDistance);
}

bool RunningOrderCompareBestLap(QKObjectHandle a, QKObjectHandle b)
{
    uint32_t ta = BestLap(a), tb = BestLap(b);
    // b is tested first: when neither car has a lap the answer must be false, or the two would
    // swap on each sort. With laps of 52000 for a and 51000 for b, b moves ahead.
    if (tb == RUNNING_ORDER_NO_BEST_LAP) return false;
    if (ta == RUNNING_ORDER_NO_BEST_LAP) return true;
    return tb < ta;
}

// ---- sorting

// Insertion sort: an entry that must come before its predecessor moves
// toward the front until it need not. With skipFrozen, a pair whose earlier
// entry is frozen (stopped by race control) is not tested on the forward
// walk.
static void InsertionSort(CarList &list, Comparison before, bool skipFrozen)
{
    // Fractions 0.5, 0.2, 0.4 become 0.2, 0.5, 0.4 and then 0.2, 0.4, 0.5. A list already in order
    // costs one comparison per entry.
    for (uint32_t i = 1; i < list.count; i++) {
        // Looks at the direct predecessor alone. Further along the walk it is the distance
        // comparison that stops at a frozen car; the best-lap comparison does not test the flag.
        if (skipFrozen && (Flags3(list.cars[i - 1]) & 0x1)) continue;
        for (uint32_t j = i; j > 0 && before(list.cars[j - 1], list.cars[j]); j--) {
            QKObjectHandle t = list.cars[j - 1];
            list.cars[j - 1] = list.cars[j];
            list.cars[j] = t;
        }
    }
}

static void SetNeighbours(QKObjectHandle car, QKObjectHandle prev, QKObjectHandle next)
{
    if (CarRecord *r = CarGetRecord(car)) {
        r->prevCar = prev;
        r->nextCar = next;
    }
}

void RunningOrderSort()
{
    InsertionSort(sTrack, RunningOrderCompareTrack, false);
    // The links wrap round the lap. With A, B, C at fractions 0.1, 0.5, 0.9, B gets C as prevCar
    // and A as nextCar, while A gets B and C. Adding n before subtracting 1 keeps the unsigned
    // index from wrapping below zero.
    const uint32_t n = sTrack.count;
    // The modulo would make a lone car its own neighbour.
    if (n == 1) SetNeighbours(sTrack.cars[0], QK_NO_OBJECT, QK_NO_OBJECT);
    else
        for (uint32_t i = 0; i < n; i++)
            SetNeighbours(sTrack.cars[i], sTrack.cars[(i + 1) % n], sTrack.cars[(i + n - 1) % n]);
    InsertionSort(sRace, sRaceComparison, true);
    // Positions count from 0. Unranked cars are not visited here, which is why RunningOrderAdd
    // gives them -1 itself.
    for (uint32_t i = 0; i < sRace.count; i++)
        if (CarRecord *r = CarGetRecord(sRace.cars[i])) r->racePosition = int16_t(i);
}

// ---- save and load

uint32_t RunningOrderSave(uint8_t *out)
{
    // The caller provides the room. With 3 track cars and 2 ranked ones the handles fill bytes 8
    // to 27, the mode is at 28 and the formation record starts at 32.
    uint8_t *p = out;
    RacePutU32(p, sTrack.count);
    RacePutU32(p + 4, sRace.count);
    p += 8;
    for (uint32_t i = 0; i < sTrack.count; i++, p += 4) RacePutU32(p, sTrack.cars[i]);
    for (uint32_t i = 0; i < sRace.count; i++, p += 4) RacePutU32(p, sRace.cars[i]);
    RacePutU32(p, sMode);
    p += 4;
    p += AIBFormationSave(p);
    return uint32_t(p - out);
}

// Rebuilds the lists without sorting, so neighbours and race positions need a RunningOrderSort
// afterwards. Handles are remapped to the current objects, and two that map to the same car are
// kept once.
uint32_t RunningOrderLoad(const uint8_t *in)
{
    const uint8_t *p = in;
    uint32_t t = RaceGetU32(p), r = RaceGetU32(p + 4);
    p += 8;
    RunningOrderReset();
    // A saved car that did not come back is left out of the lists.
    for (uint32_t i = 0; i < t; i++, p += 4)
        if (QKObjectHandle car = QKGameObjectRemapHandle(RaceGetU32(p)); car != QK_NO_OBJECT && Find(sTrack, car) < 0)
            Append(sTrack, car);
    for (uint32_t i = 0; i < r; i++, p += 4)
        if (QKObjectHandle car = QKGameObjectRemapHandle(RaceGetU32(p)); car != QK_NO_OBJECT && Find(sRace, car) < 0)
            Append(sRace, car);
    sMode = RaceGetU32(p);
    SelectComparison(sMode);
    p += 4;
    // The check has bounded the count; a queue naming cars that did not come
    // back is dropped whole.
    const uint32_t formation = AIB_FORMATION_SAVE_FIXED + 4 * RaceGetU32(p);
    if (AIBFormationLoad(p, formation) != formation) AIBFormationReset();
    // The length comes from the record's own count, so the reader passes the formation part even
    // when the queue was dropped.
    p += formation;
    return uint32_t(p - in);
}

int32_t RunningOrderCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize)
{
    if (size < 8) {
        std::snprintf(why, whySize, "running order: %u bytes hold no counts", size);
        return -1;
    }
    uint32_t t = RaceGetU32(in), r = RaceGetU32(in + 4);
    // Bounding both counts first keeps the later sums small: at most 80 handles, or 332 bytes with
    // the fixed part.
    if (t > RUNNING_ORDER_CARS) {
        std::snprintf(why, whySize, "running order: track count %u is above 40", t);
        return -1;
    }
    if (r > t) {
        std::snprintf(why, whySize, "running order: race count %u is above the track count %u", r, t);
        return -1;
    }
    uint32_t fixed = RUNNING_ORDER_SAVE_FIXED + 4 * (t + r);
    if (size < fixed) {
        std::snprintf(why, whySize, "running order: %u bytes are short of the lists' %u", size, fixed);
        return -1;
    }
    // The race handles follow the track handles directly, so one loop over t + r covers both
    // lists. With t at 3, index 4 is race entry 1.
    const uint8_t *track = in + 8, *race = in + 8 + 4 * t;
    for (uint32_t i = 0; i < t + r; i++)
        if ((RaceGetU32(track + 4 * i) & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS) {
            std::snprintf(why, whySize, "running order: %s entry %u names no object", i < t ? "track" : "race",
                          i < t ? i : i - t);
            return -1;
        }
    for (uint32_t i = 0; i < t; i++)
        for (uint32_t j = 0; j < i; j++)
            if (RaceGetU32(track + 4 * i) == RaceGetU32(track + 4 * j)) {
                std::snprintf(why, whySize, "running order: track entry %u repeats entry %u", i, j);
                return -1;
            }
    // Membership in the track order is what lets the load rebuild the relation RunningOrderAdd
    // keeps between the lists.
    for (uint32_t i = 0; i < r; i++) {
        uint32_t car = RaceGetU32(race + 4 * i);
        bool held = false;
        for (uint32_t j = 0; j < t; j++) held = held || RaceGetU32(track + 4 * j) == car;
        if (!held) {
            std::snprintf(why, whySize, "running order: race entry %u is not in the track order", i);
            return -1;
        }
        for (uint32_t j = 0; j < i; j++)
            if (RaceGetU32(race + 4 * j) == car) {
                std::snprintf(why, whySize, "running order: race entry %u repeats entry %u", i, j);
                return -1;
            }
    }
    uint32_t formation = 0;
    // The formation check fills in why itself, and the length is written out only on success.
    if (AIBFormationCheck(in + fixed, size - fixed, &formation, why, whySize) != 0) return -1;
    *bytes = fixed + formation;
    return 0;
}

// ---- marker

void RunningOrderInit()
{
    // The frame comes first because the text and the triangle batch are both created on it;
    // shutdown releases them before the frame.
    sMarkerFrame = QKFrameCreate(nullptr);
    Text3DCreate(sMarkerFrame);
    sMarkerTriangles = TriangleBatchCreate(32, sMarkerFrame, TRIANGLEBATCH_SHADED | TRIANGLEBATCH_BLEND);
}

void RunningOrderShutdown()
{
    TriangleBatchFree(sMarkerTriangles);
    sMarkerTriangles = nullptr;
    Text3DDestroy();
    if (sMarkerFrame) QKFrameDestroy(sMarkerFrame);
    sMarkerFrame = nullptr;
}

FrameNode *RunningOrderMarkerFrame() { return sMarkerFrame; }
TriangleBatch *RunningOrderMarkerTriangles() { return sMarkerTriangles; }

bool RunningOrderMarkerPlace(const QKVector &p, QKVector *at)
{
    const float z = p.z;
    // Written as a negated range so that a NaN depth is refused too.
    if (!(z > 0.0f && z < 3500000.0f)) return false;
    float k, h;
    // Scaling x, y and z by one k keeps the point on the same line from the origin. Up to 100000
    // the marker sits at depth 30000, then at 0.3 of the car's depth, and beyond 400000 at 120000.
    // The pieces meet: at 100000 both give k 0.3 and a lift of 40000, and at 400000 12000 / 0.3 is
    // 40000 again.
    if (z < 100000.0f) {
        k = 0.3f * 100000.0f / z;
        h = (z + 40000.0f) * 0.2857143f + p.y;
    } else if (z <= 400000.0f) {
        k = 0.3f;
        h = p.y + 40000.0f;
    } else {
        k = 0.3f * 400000.0f / z;
        h = 12000.0f / k + p.y;
    }
    *at = QKVector{p.x * k, h * k - 3400.0f, z * k, 0.0f};
    return true;
}

void RunningOrderDraw()
{
    if (RaceControlGetState() == RACE_STATE_GRID) return;
    QKObjectHandle viewed = DriverSlotCar(gViewedDriver);
    if (viewed != QK_NO_OBJECT && RaceControlCarCautioned(viewed)) {
        const CarRecord *r = CarGetRecord(viewed);
        // The procedure flag selects the service slot's car as the one to follow; otherwise it is
        // the next car ahead in the formation queue.
        QKObjectHandle followed = r && (r->procedure.flags & 0x4000000) ? DriverSlotCar(gServiceSlot)
                                                                        : AIBFormationCarAhead(viewed);
        FrameNode *frame = followed != QK_NO_OBJECT ? CarGetRenderFrame(followed) : nullptr;
        QKVector at;
        const QKMatrix *chain = frame ? QKFrameGetChain(frame) : nullptr;
        if (chain && sMarkerFrame &&
            RunningOrderMarkerPlace(QKVector{chain->m[3][0], chain->m[3][1], chain->m[3][2], 1.0f}, &at)) {
            uint32_t colour = AIBFormationMayAdvance(viewed) ? RUNNING_ORDER_MARKER_GREEN : RUNNING_ORDER_MARKER_RED;
            sMarkerFrame->local.m[3][0] = at.x;
            sMarkerFrame->local.m[3][1] = at.y;
            sMarkerFrame->local.m[3][2] = at.z;
            QKFrameInvalidate(sMarkerFrame);
            // Two triangles 6000 wide with the tip 3000 below the base. For at.x of 0 the left one
            // runs from -11000 to -5000 with its tip at -8000.
            for (float centre : {at.x - 8000.0f, at.x + 8000.0f}) {
                const QKVector corners[3] = {{centre - 3000.0f, at.y - 3800.0f, at.z, 1.0f},
                                             {centre + 3000.0f, at.y - 3800.0f, at.z, 1.0f},
                                             {centre, at.y - 6800.0f, at.z, 1.0f}};
                TriangleBatchAddShaded(sMarkerTriangles, &corners[0], &corners[1], &corners[2], colour, colour,
                                       colour);
            }
        }
    }
    // Runs also when nothing was added, and the clear keeps this draw's triangles out of the next
    // one.
    TriangleBatchDraw(sMarkerTriangles);
    TriangleBatchClear(sMarkerTriangles);
}

// ---- lowest starter

uint8_t RunningOrderLowestStarter()
{
    bool found = false;
    int32_t bestQualify = 0;
    uint8_t team = 0;
    for (int32_t i = 0; i < int32_t(gResultsCount); i++) {
        QKObjectHandle car = RunningOrderGetCar(i);
        if (car == QK_NO_OBJECT || LapTimesGetLapsLed(CarGetIndex(car)) == 0) continue;
        int32_t q = QualifyPositionOfTeam(CarGetTeamIndex(car));
        // The found flag lets the first lap leader in, whatever its qualifying position. Positions
        // 4, 11 and 7 select the second car, and equal ones keep the car placed better in the
        // race.
        if (!found || q > bestQualify) {
            found = true;
            bestQualify = q;
            team = uint8_t(CarGetTeamIndex(car));
        }
    }
    return team;
}
