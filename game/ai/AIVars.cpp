/*
 * Measures the active cars for the AI and keeps the results in gAIVars, one record per driver
 * slot. An update first sorts the running order and rebuilds the obstacle zones if the object's
 * flag byte asks for it, then takes the active cars in turn, own fields first, distances to the
 * others second. The zones therefore see the laterals and node sets of the update before, while
 * speeds and lap fractions are read live. Queries work on the zone list as the last rebuild or
 * load left it. Save, check and load share one byte layout and must change together.
 */
#include "game/ai/AIVars.h"
#include "game/race/RunningOrder.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBArbitrate.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AILines.h"
#include "game/cars/Car.h"
#include "game/race/RaceStubs.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

AIVarsRecord gAIVars[AIVARS_SLOTS];
ObstacleZone gObstacleZones[OBSTACLE_ZONES_MAX];
uint32_t gObstacleZoneCount = 0;

// Set by create and load, cleared by destroy; a borrowed pointer, not owned here.
static QKGameObject *sObject = nullptr;

// Speeds are in units per tick, 89.38889 to 1 mph: 255 * 89.38889 = 22794.166 and 40 * 89.38889 =
// 3575.5554.
static const float kNoNodeSpeedLimit = 22794.166f;  // 255 mph
static const float kSlowObstacle = 3575.5554f;      // 40 mph
static const float kCloseAlong = 310000.0f;
static const float kZoneReach = 500000.0f;
static const uint32_t kFlags2NoThink = 0x80000000u;

static uint8_t &FlagByte(QKGameObject *o) { return o->data[0]; }

QKGameObject *AIVarsObject() { return sObject; }

// Bits are only added, and AIVarsUpdate does not clear them, so a sort or rebuild asked for here
// repeats at each update. Without an object the request is dropped.
void AIVarsSetFlags(uint8_t bits)
{
    if (sObject) FlagByte(sObject) |= bits;
}

uint8_t AIVarsGetFlags() { return sObject ? FlagByte(sObject) : 0; }

AIVarsRecord *AIVarsOf(const CarRecord *car)
{
    return car && car->index >= 0 && car->index < int32_t(AIVARS_SLOTS) ? &gAIVars[car->index] : nullptr;
}

// The car of an active-list entry, with its slot; null for a slot without one.
static CarRecord *ActiveCar(int32_t i, int32_t *slot)
{
    *slot = gActiveSlots[i];
    if (*slot < 0 || *slot >= int32_t(AIVARS_SLOTS)) return nullptr;
    return CarGetRecord(gDriverSlots[*slot].carObject);
}

static int32_t ActiveCount()
{
    // Kept within 0..40 because the callers index arrays of AIVARS_SLOTS entries with it.
    return gActiveCount < int32_t(AIVARS_SLOTS) ? (gActiveCount > 0 ? gActiveCount : 0) : int32_t(AIVARS_SLOTS);
}

// The car's length along the bounds' x: the body's, or twice its half width
// for a car without a body.
static float CarExtent(const CarRecord *car)
{
    if (!car->body) return 2.0f * car->halfExtent[0];
    const Bound &b = car->body->pointBound;
    // With the centre between both ends this is the full length: centre 10 and half extent 100
    // give 90 + 110 = 200.
    return std::fabs(b.centre.x - b.halfExtents.x) + (b.centre.x + b.halfExtents.x);
}

// Fills the fields that need no other car. A car without a node gets neutral values instead of
// lookups: laterals 0, a 255 mph limit and twice its half width as footprint.
static void RefreshCar(CarRecord *car, AIVarsRecord *v)
{
    v->position = TrackPosition{car->trackNode, car->route, car->trackFraction, car->trackWord4};
    const TrackAINode *node = v->position.node >= 0 ? TrackAIGetNode(v->position.node, v->position.set) : nullptr;
    float k = 0.0f;
    if (node) {
        v->lineLateral = AIBGetLineLateral(&car->aiState, &v->position);
        QKVector body;
        CarGetBodyPosition(car->handle, &body);
        v->carLateral = TrackAILateralOf(v->position.node, v->position.set, &body);
        const TrackAILateral *l = car->aiState.line < TRACKAI_LINES ? TrackAIGetLateral(car->aiState.line, v->position.node)
                                                                     : nullptr;
        // A line without a lateral entry at this node gets 255, the same limit as a car without a
        // node.
        v->speedLimit = float(l ? l->speed : 255) * 89.38889f;
        k = node->value;
        v->footprint = AIBCarFootprint(car);
    } else {
        v->lineLateral = v->carLateral = 0.0f;
        v->speedLimit = kNoNodeSpeedLimit;
        v->footprint = 2.0f * car->halfExtent[0];
    }
    // The fields above are refreshed even for a car with this flag, since ObstacleKind reads its
    // position and laterals; those below keep their last values.
    if (car->flags2 & kFlags2NoThink) return;
    v->clearance = AIBLateralClearance(v->position.node, v->position.set);
    const TrackAILinePoint *p = node && car->aiState.line < TRACKAI_LINES
                                    ? TrackAIGetLinePoint(car->aiState.line, v->position.node)
                                    : nullptr;
    v->lineSpeedFactor = TrackInfoEdgeFactor(p ? p->curvature : 0.0f, k);
    v->sectionSpeed = node ? AIDriverSectionSpeed(car) : 0.0f;
    v->sectionSpeedFactor = TrackInfoEdgeFactor(v->sectionSpeed, k);
}

void AIVarsUpdate(QKGameObject *object)
{
    const uint8_t flags = object ? FlagByte(object) : 0;
    if (flags & AIVARS_SORT_RUNNING_ORDER) RunningOrderSort();
    if (flags & AIVARS_BUILD_ZONES) ObstacleZonesRebuild();
    // The active cars once, in active-list order, with their extents.
    CarRecord *cars[AIVARS_SLOTS];
    int32_t slots[AIVARS_SLOTS];
    float extent[AIVARS_SLOTS];
    int32_t n = 0;
    const int32_t count = ActiveCount();
    // Gathered before any pair is measured, because a pair needs the extents of both cars and the
    // second may come later in the list.
    for (int32_t i = 0; i < count; i++) {
        int32_t slot;
        if (CarRecord *car = ActiveCar(i, &slot)) cars[n] = car, slots[n] = slot, extent[n] = CarExtent(car), n++;
    }
    const float wordEleven = AIBTuningFloat(11 * 4);
    for (int32_t i = 0; i < n; i++) {
        CarRecord *car = cars[i];
        const int32_t c = slots[i];
        AIVarsRecord *v = &gAIVars[c];
        RefreshCar(car, v);
        // A car with this flag measures nothing itself, so its row of distances keeps its earlier
        // values; the other cars still measure to it.
        if (car->flags2 & kFlags2NoThink) continue;
        for (int32_t k = 0; k < n; k++) {
            const int32_t j = slots[k];
            if (j == c) continue;
            // The forward distance depends on the direction, so each car of a pair computes its
            // own. Gap and separation are the same both ways and go into both records at once.
            v->distance[j] = CarDistanceTo(car, cars[k]);
            if (c >= j) continue;
            // Each pair once, by the lower slot, the shorter way round.
            float d = v->distance[j];
            // On a lap of 1000, a car 900 ahead is only 100 behind, so d becomes 100.
            if (d > gTrackHalfLength) d = gTrackLength - d;
            float gap = d;
            // Cars this close may be side by side, where the distance along the lap is near 0
            // whatever the room between them; the body positions give the real distance.
            if (!(extent[i] + extent[k] + wordEleven <= d)) {
                QKVector a, b;
                CarGetBodyPosition(car->handle, &a);
                CarGetBodyPosition(cars[k]->handle, &b);
                const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
                gap = std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            v->gap[j] = gAIVars[j].gap[c] = gap;
            // Pairs farther apart along the lap get 0, so a separation of 0 alone does not mean
            // that two cars are in line.
            const float s = d < kCloseAlong ? CarTrackGap(car->handle, cars[k]->handle) : 0.0f;
            v->separation[j] = gAIVars[j].separation[c] = s;
        }
    }
    AIBUpdateCountTick();
}

// ------------------------------------------------------------------ obstacle zones

static float Wrap(float f)
{
    // Corrects by one lap at most, so f must lie between -1 and 2.
    if (f > 1.0f) return f - 1.0f;
    if (f < 0.0f) return f + 1.0f;
    return f;
}

// Wrapped into [0, 1): a value of exactly 1 also comes back to 0.
static float WrapHalfOpen(float f)
{
    // Adding 1 to a tiny negative value can round to exactly 1, which AIVarsCheck refuses as a
    // fraction; the second step turns it into 0.
    f = Wrap(f);
    return f >= 1.0f ? f - 1.0f : f;
}

// Both ends count as inside. A zone from 0.95 to 0.05 crosses the start line: 0.97 and 0.02 are in
// it, 0.5 is not.
static bool Contains(const ObstacleZone &z, float p)
{
    return z.start <= z.end ? p >= z.start && p <= z.end : p >= z.start || p <= z.end;
}

// Closes the holes left by zones with count 0 and keeps the order of the rest, so an index or
// reference held across the call may then mean another zone.
static void RemoveEmpty()
{
    uint32_t out = 0;
    for (uint32_t i = 0; i < gObstacleZoneCount; i++)
        if (gObstacleZones[i].count) gObstacleZones[out++] = gObstacleZones[i];
    gObstacleZoneCount = out;
}

void ObstacleZonesReset() { gObstacleZoneCount = 0; }

// Compares zone zi with the zones of its kind listed before it and folds a match into zi: the
// counts add up and the absorbed zone is emptied for RemoveEmpty. The indices may shift, so a
// caller must not go on using zi.
void ObstacleZoneMerge(uint32_t zi)
{
    ObstacleZone &z = gObstacleZones[zi];
    for (uint32_t oi = 0; oi < zi; oi++) {
        ObstacleZone &o = gObstacleZones[oi];
        if (o.kind != z.kind || o.count == 0) continue;
        // An end below its start lies past the line, so a lap is added to compare on a straight
        // scale: 0.95 to 0.05 becomes 0.95 to 1.05.
        const float eZ = z.end < z.start ? z.end + 1.0f : z.end;
        const float eO = o.end < z.start ? o.end + 1.0f : o.end;
        bool merge = false;
        if (o.start <= z.start && z.start <= eO) {
            z.start = o.start;
            merge = true;
        } else if (z.start <= o.start && o.start <= eZ) {
            merge = true;
        }
        if (!merge) continue;
        z.end = WrapHalfOpen(eZ > eO ? eZ : eO);
        z.count = uint8_t(z.count + o.count);
        o.count = 0;
    }
    RemoveEmpty();
}

// The kind of obstacle the car is, 0 none.
static uint8_t ObstacleKind(const CarRecord *car, const AIVarsRecord *v)
{
    if (!(car->flags & CAR_RACE_ENTRANT)) return 0;
    // A thinking car counts only below 40 mph, one that does not think at whatever speed it has.
    if (car->speed >= kSlowObstacle && !(car->flags2 & kFlags2NoThink)) return 0;
    if (car->flags2 & 0x20) return 0;
    if (car->procedure.flags & RP_ZONE_LANE) return 0;
    if (v->position.set == 0) return std::fabs(v->carLateral) < 1.0f ? uint8_t(OBSTACLE_KIND_LAP) : uint8_t(0);
    if (v->position.node < 0) return 0;
    const TrackAINode *node = TrackAIGetNode(v->position.node, v->position.set);
    if (!node) return 0;
    // Laterals are fractions of the node's width, so the offset from the AI line is scaled to
    // length units first: 0.2 apart at a width of 200000 is 40000, which counts.
    return std::fabs((v->carLateral - v->lineLateral) * node->width) < 50000.0f ? uint8_t(OBSTACLE_KIND_PIT) : uint8_t(0);
}

// Groups the slow cars into zones, drops the groups of one, then trims what remains into the final
// windows. Trimming has to wait for the end of the grouping, which works with the full reach of
// 500000 on both sides of a car.
void ObstacleZonesRebuild()
{
    gObstacleZoneCount = 0;
    const float reach = kZoneReach * gTrackInvLength;
    const int32_t count = ActiveCount();
    for (int32_t i = 0; i < count; i++) {
        int32_t slot;
        CarRecord *car = ActiveCar(i, &slot);
        if (!car) continue;
        const uint8_t kind = ObstacleKind(car, &gAIVars[slot]);
        if (!kind) continue;
        const float p = car->lapFraction;
        bool found = false;
        for (uint32_t zi = 0; zi < gObstacleZoneCount; zi++) {
            ObstacleZone &z = gObstacleZones[zi];
            if (z.kind != kind || !Contains(z, p)) continue;
            z.count++;
            // Compared round the circle from the zone's start, so that a car
            // past the line in a zone across it widens the zone instead of
            // moving its start to behind the car's own reach.
            const bool wraps = z.end < z.start, low = wraps && p < z.start;
            // With a zone from 0.98 to 0.03, a reach of 0.02 and a car at 0.02, pu is 1.02 and
            // endu 1.03; b is 1.04, so the end moves to 0.04 and the start stays.
            const float pu = low ? p + 1.0f : p, endu = wraps ? z.end + 1.0f : z.end;
            const float a = pu - reach, b = pu + reach;
            if (a < z.start) z.start = Wrap(a);
            if (b > endu) z.end = Wrap(b);
            if (car->aiZoneValue > z.topValue) z.topValue = car->aiZoneValue;
            // The merge can move zones within the array, so z must not be used after it and the
            // search ends here.
            ObstacleZoneMerge(zi);
            found = true;
            break;
        }
        // Once all four zones are taken, a car that fits none of them is left out.
        if (found || gObstacleZoneCount >= OBSTACLE_ZONES_MAX) continue;
        gObstacleZones[gObstacleZoneCount++] = ObstacleZone{0.0f, Wrap(p - reach), Wrap(p + reach), 0.0f,
                                                             car->aiZoneValue, 1, kind};
    }
    // One slow car alone makes no zone; a count of 0 hands it to RemoveEmpty.
    for (uint32_t zi = 0; zi < gObstacleZoneCount; zi++)
        if (gObstacleZones[zi].count < 2) gObstacleZones[zi].count = 0;
    RemoveEmpty();
    for (uint32_t zi = 0; zi < gObstacleZoneCount; zi++) {
        ObstacleZone &z = gObstacleZones[zi];
        // Two cars weigh 0.25, three 0.5, five or more 1.
        z.weight = QKInverseLerpClamped(1.0f, 5.0f, float(z.count));
        // Taken from the start before the next line moves it. For two cars sharing a zone, at p1
        // and farther on at p2, the approach begins 3000000 units before p1, the zone 250000
        // before p1, and it ends 40000 before p2.
        z.approachStart = WrapHalfOpen(z.start - 2500000.0f * gTrackInvLength);
        z.start = WrapHalfOpen(z.start + 250000.0f * gTrackInvLength);
        z.end = WrapHalfOpen(z.end - 540000.0f * gTrackInvLength);
    }
}

// A car in pit mode that is still on node set 0 with a lateral inside -1..1 has to mind both
// kinds; one without a record gets the pit kind alone.
uint8_t ObstacleZoneKindsForCar(const CarRecord *car)
{
    if (!AIBIsInPitMode(&car->aiState)) return OBSTACLE_KIND_LAP;
    const AIVarsRecord *v = AIVarsOf(car);
    if (!v || v->position.set != 0) return OBSTACLE_KIND_PIT;
    return std::fabs(v->carLateral) < 1.0f ? OBSTACLE_KIND_LAP | OBSTACLE_KIND_PIT : OBSTACLE_KIND_PIT;
}

// Adds the whole weight of each matching zone that holds p, or whose approach window does, and
// caps the sum at 1. Nearness does not scale the strength; it shows only in the distance, which is
// 0 when no approach window applies.
float ObstacleZonesQuery(uint8_t mask, float *distance, float p)
{
    float s = 0.0f, dist = 0.0f;
    for (uint32_t zi = 0; zi < gObstacleZoneCount; zi++) {
        const ObstacleZone &z = gObstacleZones[zi];
        if (!(z.kind & mask)) continue;
        if (Contains(z, p)) {
            s += z.weight;
            continue;
        }
        // For a window from 0.95 to 0.05, p 0.97 moves b to 1.05 and t is 0.2; p 0.02 moves a to
        // -0.05 and t is 0.7.
        float a = z.approachStart, b = z.start;
        if (a > b) {  // the window wraps over the start line
            if (p >= a) b += 1.0f;
            else a -= 1.0f;
        }
        if (!(p >= a && p < b)) continue;
        float t = (p - a) / (b - a);
        if (!(t > 0.0f && t <= 1.0f)) continue;
        const float u = 1.0f - t;
        // While s is 0 no zone has counted yet, so u is taken as it is; later the smaller one
        // wins. Halfway through a window u is 0.5, reported as 1250000.
        dist = s == 0.0f ? u : (u < dist ? u : dist);
        s += z.weight;
    }
    *distance = dist * 2500000.0f;
    return s < 1.0f ? s : 1.0f;
}

// ------------------------------------------------------------------ the object

static void Put32(uint8_t *p, uint32_t v)
{
    // Low byte first whatever the host's byte order, so that Get32 reads the same value back.
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
static float GetF(const uint8_t *p) { return std::bit_cast<float>(Get32(p)); }

// The buffer at out must hold up to 21128 + 4 * 24 = 21224 bytes. The return value is the number
// written.
uint32_t AIVarsSave(QKGameObject *object, uint8_t *out)
{
    uint8_t *p = out;
    for (const AIVarsRecord &r : gAIVars) {
        uint32_t words[AIVARS_RECORD_WORDS];
        std::memcpy(words, &r, sizeof words);
        for (uint32_t w : words) Put32(p, w), p += 4;
    }
    Put32(p, object ? FlagByte(object) : 0), p += 4;
    Put32(p, gObstacleZoneCount), p += 4;
    for (uint32_t i = 0; i < gObstacleZoneCount; i++, p += OBSTACLE_ZONE_BYTES) {
        const ObstacleZone &z = gObstacleZones[i];
        const float f[5] = {z.approachStart, z.start, z.end, z.weight, z.topValue};
        for (uint32_t k = 0; k < 5; k++) Put32(p + 4 * k, std::bit_cast<uint32_t>(f[k]));
        p[20] = z.count, p[21] = z.kind, p[22] = p[23] = 0;
    }
    return uint32_t(p - out);
}

// NaN fails both comparisons and so is refused as well.
static bool Fraction(float f) { return f >= 0.0f && f < 1.0f; }

const char *AIVarsCheck(const uint8_t *in, uint32_t length)
{
    // The fixed part must be there before the zone count can be read, and the count must be within
    // its limit before the exact length is worked out from it.
    if (length < AIVARS_FIXED_BYTES) return "length (shorter than the 40 records, flags and zone count)";
    const uint32_t n = Get32(in + AIVARS_RECORDS_BYTES + 4);
    if (n > OBSTACLE_ZONES_MAX) return "obstacle zone count (above 4)";
    if (length != AIVARS_FIXED_BYTES + OBSTACLE_ZONE_BYTES * n) return "length (not 21128 + 24 per zone)";
    if (Get32(in + AIVARS_RECORDS_BYTES) > 0xFF) return "flag word (above one byte)";
    // Without a loaded track, the largest table size stands in as the node limit.
    const int32_t nodes = gTrackAI && gTrackNodeCount > 0 ? gTrackNodeCount : int32_t(TRACKAI_MAX_NODES);
    for (uint32_t r = 0; r < AIVARS_SLOTS; r++) {
        const uint8_t *p = in + r * AIVARS_RECORD_WORDS * 4;
        const int32_t node = int32_t(Get32(p)), set = int32_t(Get32(p + 4));
        if (node < -1 || node >= nodes) return "track position node";
        // A position without a node may also carry set -1; one with a node must name set 0 or 1.
        if (node >= 0 ? set != 0 && set != 1 : set < -1 || set > 1) return "track position node set";
        if (!(GetF(p + 8) >= 0.0f && GetF(p + 8) < 1.0f)) return "track position fraction";
        for (uint32_t w = 4; w < AIVARS_RECORD_WORDS; w++)
            if (!std::isfinite(GetF(p + 4 * w))) return "record float not finite";
    }
    const uint8_t *z = in + AIVARS_FIXED_BYTES;
    for (uint32_t i = 0; i < n; i++, z += OBSTACLE_ZONE_BYTES) {
        for (uint32_t k = 0; k < 5; k++)
            if (!std::isfinite(GetF(z + 4 * k))) return "zone float not finite";
        if (!Fraction(GetF(z)) || !Fraction(GetF(z + 4)) || !Fraction(GetF(z + 8))) return "zone fraction";
        if (!(GetF(z + 12) >= 0.0f && GetF(z + 12) <= 1.0f)) return "zone weight";
        if (z[21] != OBSTACLE_KIND_LAP && z[21] != OBSTACLE_KIND_PIT) return "zone kind";
    }
    return nullptr;
}

// The object must exist, since its flag byte is written; it then becomes the current one.
void AIVarsLoad(QKGameObject *object, const uint8_t *in, uint32_t length)
{
    if (const char *bad = AIVarsCheck(in, length)) {
        QKDebugPrint("AIVars record refused: %s.", bad);
        return;
    }
    const uint8_t *p = in;
    for (AIVarsRecord &r : gAIVars) {
        uint32_t words[AIVARS_RECORD_WORDS];
        for (uint32_t &w : words) w = Get32(p), p += 4;
        std::memcpy(&r, words, sizeof words);
    }
    FlagByte(object) = uint8_t(Get32(p));
    gObstacleZoneCount = Get32(p + 4);
    p += 8;
    for (uint32_t i = 0; i < gObstacleZoneCount; i++, p += OBSTACLE_ZONE_BYTES)
        gObstacleZones[i] = ObstacleZone{GetF(p), GetF(p + 4), GetF(p + 8), GetF(p + 12), GetF(p + 16), p[20], p[21]};
    sObject = object;
}

// Passes the verdict on to the object system: 0 accepts the record, -1 refuses it with the reason
// in why.
static int32_t AIVarsCheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    const char *bad = AIVarsCheck(in, size);
    if (!bad) return 0;
    std::snprintf(why, whySize, "AIVars: %s", bad);
    return -1;
}

// Starts with zeroed records and no flags. The zone list is not touched; ObstacleZonesReset
// empties that.
static void AIVarsCreate(QKGameObject *object, uint32_t)
{
    std::memset(gAIVars, 0, sizeof gAIVars);
    FlagByte(object) = 0;
    sObject = object;
}

static void AIVarsDestroy(QKGameObject *object)
{
    // If another object has taken over by now, its pointer must stay.
    if (sObject == object) sObject = nullptr;
}

static void AIVarsClassInit() { QKGameObjectSetRecordCheck(&gAIVarsClass, AIVarsCheckRecord); }
static void AIVarsClassShutdown() { QKGameObjectSetRecordCheck(&gAIVarsClass, nullptr); }

QKGameObjectClass gAIVarsClass = {
    0, QKCLASS_UNREGISTERED, AIVarsUpdate, nullptr, AIVarsCreate, AIVarsDestroy, AIVarsSave,
    AIVarsLoad, AIVarsClassInit, AIVarsClassShutdown, AIVARS_PERIOD, "AIVars", AIVARS_FIXED_BYTES,
};
