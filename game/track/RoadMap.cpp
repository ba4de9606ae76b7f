/*
 * Checks a road map section in memory, then answers queries straight from its bytes: roads,
 * junctions, lanes, and positions interpolated along a lane. RoadMapSectionCheck walks the whole
 * graph once, and RoadMapSetSection publishes the section and its counts in the file's statics
 * only if that passes. The accessors turn stored offsets into pointers without checking them
 * again, so they depend on that order. Every record pointer handed out points into the section,
 * which is kept by address and has to stay in place until another section or null is set.
 */
#include "game/track/RoadMap.h"

#include "game/track/TrackData.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

const uint8_t *gRoadMap = nullptr;

// Copies of the header's counts and table offsets for the published section. The counts are zero
// whenever gRoadMap is null, so loops over them need no test of their own.
static int32_t sRoadCount = 0, sJunctionCount = 0;
static uint32_t sRoadOffsets = 0, sJunctionOffsets = 0;

// Copies the word out instead of casting, so the address needs no alignment. The 64-bit position
// keeps index arithmetic such as 4ull * i from wrapping.
static uint32_t U32(const uint8_t *p, uint64_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The section being checked.
struct Checked {
    // Base of every offset in the section: offsets count bytes from here, not from the record that
    // holds them.
    const uint8_t *s;
    uint32_t bytes;
    uint32_t roadOffsets, junctionOffsets;
    int32_t roads, junctions;
    char *why;
    size_t whySize;
};

// Accepts a byte range that starts after the header, on a multiple of 4, and ends within the
// section. The sum is made in 64 bits: offset 0xFFFFFFFC with size 8 would wrap to 4 in 32 bits
// and pass. The alignment matters because the accessors later cast these offsets to record
// pointers. On failure the reason is written to c.why.
static bool Inside(const Checked &c, uint32_t offset, uint64_t size, const char *what)
{
    if (offset >= ROADMAP_HEADER && offset % 4 == 0 && uint64_t(offset) + size <= c.bytes) return true;
    std::snprintf(c.why, c.whySize, "%s at offset %u does not fit in its %u bytes", what, offset, c.bytes);
    return false;
}

// An offset counts as a junction only if it equals an entry of the junction table, so a reference
// into the middle of a record is refused even when it lies inside the section. The table itself
// must have been bounds-checked before this is called.
static bool IsJunction(const Checked &c, uint32_t offset)
{
    for (int32_t i = 0; i < c.junctions; i++)
        if (U32(c.s, c.junctionOffsets + 4ull * uint32_t(i)) == offset) return true;
    return false;
}

static bool IsRoad(const Checked &c, uint32_t offset)
{
    for (int32_t i = 0; i < c.roads; i++)
        if (U32(c.s, c.roadOffsets + 4ull * uint32_t(i)) == offset) return true;
    return false;
}

static bool CheckLane(const Checked &c, int32_t road, int32_t index, const RoadMapLane &lane)
{
    // Two points are the minimum because FindIndex picks a segment and its callers read the point
    // after it.
    if (lane.pointCount < 2) {
        std::snprintf(c.why, c.whySize, "lane %d of road %d has %u points, 2 are needed", index, road,
                      lane.pointCount);
        return false;
    }
    char what[64];
    std::snprintf(what, sizeof what, "the points of lane %d of road %d", index, road);
    if (!Inside(c, lane.points, uint64_t(lane.pointCount) * sizeof(RoadMapPoint), what)) return false;
    float previous = 0.0f;
    for (uint32_t k = 0; k < lane.pointCount; k++) {
        RoadMapPoint p;
        std::memcpy(&p, c.s + lane.points + sizeof p * k, sizeof p);
        // Distances must be finite and strictly rising: RoadMapPointAt divides by the difference
        // of neighbours, and FindIndex relies on the order. The first point may have any finite
        // distance. Distances 0, 10, 10 fail at point 2.
        if (!std::isfinite(p.distance) || (k > 0 && !(p.distance > previous))) {
            std::snprintf(c.why, c.whySize, "point %u of lane %d of road %d has the distance %g, not above %g", k,
                          index, road, double(p.distance), double(previous));
            return false;
        }
        previous = p.distance;
    }
    return true;
}

bool RoadMapSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < ROADMAP_HEADER) {
        std::snprintf(why, whySize, "%u bytes, its header needs %u", bytes, ROADMAP_HEADER);
        return false;
    }
    Checked c = {section, bytes, U32(section, 44), U32(section, 48), 0, 0, why, whySize};
    std::memcpy(&c.roads, section, 4);
    std::memcpy(&c.junctions, section + 4, 4);
    if (c.roads < 0 || c.junctions < 0) {
        std::snprintf(why, whySize, "%d roads and %d junctions", c.roads, c.junctions);
        return false;
    }
    // Both offset tables are checked before either is read, since the junction loop looks up roads
    // and the road loop looks up junctions.
    if (!TrackDataArrayFits(bytes, ROADMAP_HEADER, uint32_t(c.roads), c.roadOffsets, 4, 4, "road offsets", why,
                            whySize) ||
        !TrackDataArrayFits(bytes, ROADMAP_HEADER, uint32_t(c.junctions), c.junctionOffsets, 4, 4,
                            "junction offsets", why, whySize))
        return false;
    char what[64];
    for (int32_t j = 0; j < c.junctions; j++) {
        const uint32_t at = U32(section, c.junctionOffsets + 4ull * uint32_t(j));
        std::snprintf(what, sizeof what, "junction %d", j);
        // Checked in two steps: the fixed record must fit before its roadCount can be read, then
        // the record together with the road offsets that follow it directly.
        if (!Inside(c, at, sizeof(RoadMapJunction), what)) return false;
        RoadMapJunction junction;
        std::memcpy(&junction, section + at, sizeof junction);
        if (junction.kind >= ROADMAP_JUNCTION_KINDS) {
            std::snprintf(why, whySize, "junction %d is of kind %u, not 0 to 3", j, junction.kind);
            return false;
        }
        std::snprintf(what, sizeof what, "junction %d with %u roads", j, junction.roadCount);
        if (!Inside(c, at, sizeof(RoadMapJunction) + 4ull * junction.roadCount, what)) return false;
        for (uint32_t k = 0; k < junction.roadCount; k++)
            if (!IsRoad(c, U32(section, at + sizeof(RoadMapJunction) + 4ull * k))) {
                std::snprintf(why, whySize, "road %u of junction %d is not one of the %d roads", k, j, c.roads);
                return false;
            }
    }
    for (int32_t r = 0; r < c.roads; r++) {
        const uint32_t at = U32(section, c.roadOffsets + 4ull * uint32_t(r));
        std::snprintf(what, sizeof what, "road %d", r);
        if (!Inside(c, at, sizeof(RoadMapRoad), what)) return false;
        RoadMapRoad road;
        std::memcpy(&road, section + at, sizeof road);
        // Offset 0 marks an end with no junction and is allowed; JunctionAt turns it into null.
        for (uint32_t end : {road.start, road.end})
            if (end != 0 && !IsJunction(c, end)) {
                std::snprintf(why, whySize, "road %d ends at offset %u, which is not one of the %d junctions", r,
                              end, c.junctions);
                return false;
            }
        // With no lanes the lanes offset is never followed, so its value is left unchecked.
        if (road.laneCount == 0) continue;
        std::snprintf(what, sizeof what, "the %u lanes of road %d", road.laneCount, r);
        if (!Inside(c, road.lanes, uint64_t(road.laneCount) * sizeof(RoadMapLane), what)) return false;
        for (uint32_t l = 0; l < road.laneCount; l++) {
            RoadMapLane lane;
            std::memcpy(&lane, section + road.lanes + sizeof lane * l, sizeof lane);
            if (!CheckLane(c, r, int32_t(l), lane)) return false;
        }
    }
    return true;
}

void RoadMapSetSection(uint8_t *section, uint32_t bytes)
{
    char why[160];
    if (!section || !RoadMapSectionCheck(section, bytes, why, sizeof why)) {
        // Table offsets may keep old values here, because the null pointer and zero counts stop
        // the accessors before they are used.
        gRoadMap = nullptr;
        sRoadCount = sJunctionCount = 0;
        return;
    }
    gRoadMap = section;
    std::memcpy(&sRoadCount, section, 4);
    std::memcpy(&sJunctionCount, section + 4, 4);
    sRoadOffsets = U32(section, 44);
    sJunctionOffsets = U32(section, 48);
}

// Publishes the section, then clears the first word of each lane and junction record in place. The
// writes come after the check because they follow offsets taken from the data. A refused or null
// section also returns 0 and leaves no road map set.
int32_t RoadMapSectionHandler(uint8_t *section, uint32_t bytes)
{
    RoadMapSetSection(section, bytes);
    if (!gRoadMap) return 0;
    const uint32_t zero = 0;
    for (int32_t r = 0; r < sRoadCount; r++) {
        const RoadMapRoad *road = RoadMapRoadAt(r);
        for (uint32_t l = 0; l < road->laneCount; l++)
            std::memcpy(section + road->lanes + sizeof(RoadMapLane) * l, &zero, 4);
    }
    for (int32_t j = 0; j < sJunctionCount; j++)
        std::memcpy(section + U32(section, sJunctionOffsets + 4ull * uint32_t(j)), &zero, 4);
    return 0;
}

int32_t RoadMapRoadCount() { return sRoadCount; }
int32_t RoadMapJunctionCount() { return sJunctionCount; }

const RoadMapRoad *RoadMapRoadAt(int32_t i)
{
    if (!gRoadMap || i < 0 || i >= sRoadCount) return nullptr;
    return reinterpret_cast<const RoadMapRoad *>(gRoadMap + U32(gRoadMap, sRoadOffsets + 4ull * uint32_t(i)));
}

// Compares addresses, so only a pointer obtained from the current section is found; a copy of the
// record gives -1, as does null.
int32_t RoadMapRoadIndex(const RoadMapRoad *road)
{
    for (int32_t i = 0; i < sRoadCount; i++)
        if (RoadMapRoadAt(i) == road) return i;
    return -1;
}

const RoadMapJunction *RoadMapJunctionAt(int32_t i)
{
    if (!gRoadMap || i < 0 || i >= sJunctionCount) return nullptr;
    return reinterpret_cast<const RoadMapJunction *>(gRoadMap +
                                                     U32(gRoadMap, sJunctionOffsets + 4ull * uint32_t(i)));
}

int32_t RoadMapJunctionIndex(const RoadMapJunction *junction)
{
    for (int32_t i = 0; i < sJunctionCount; i++)
        if (RoadMapJunctionAt(i) == junction) return i;
    return -1;
}

const RoadMapLane *RoadMapLaneAt(const RoadMapRoad *road, int32_t i)
{
    // Lanes lie in one contiguous array, unlike roads and junctions, which are reached through a
    // table of offsets.
    if (!gRoadMap || !road || i < 0 || i >= road->laneCount) return nullptr;
    return reinterpret_cast<const RoadMapLane *>(gRoadMap + road->lanes) + i;
}

int32_t RoadMapLaneIndex(const RoadMapRoad *road, const RoadMapLane *lane)
{
    for (int32_t i = 0; road && i < road->laneCount; i++)
        if (RoadMapLaneAt(road, i) == lane) return i;
    return -1;
}

static const RoadMapPoint *Points(const RoadMapLane *lane)
{
    return reinterpret_cast<const RoadMapPoint *>(gRoadMap + lane->points);
}

const RoadMapPoint *RoadMapPointAtIndex(const RoadMapLane *lane, int32_t i)
{
    if (!gRoadMap || !lane || i < 0 || i >= lane->pointCount) return nullptr;
    return Points(lane) + i;
}

int32_t RoadMapPointIndex(const RoadMapLane *lane, const RoadMapPoint *point)
{
    for (int32_t i = 0; gRoadMap && lane && i < lane->pointCount; i++)
        if (Points(lane) + i == point) return i;
    return -1;
}

const RoadMapRoad *RoadMapJunctionRoad(const RoadMapJunction *junction, int32_t n)
{
    // The junction must be the record inside the section, not a copy, because its road offsets are
    // read from the bytes just behind it.
    if (!gRoadMap || !junction || n < 0 || n >= junction->roadCount) return nullptr;
    const uint8_t *roads = reinterpret_cast<const uint8_t *>(junction) + sizeof(RoadMapJunction);
    return reinterpret_cast<const RoadMapRoad *>(gRoadMap + U32(roads, 4ull * uint32_t(n)));
}

// Finds the segment holding d, walking from the hint so that small steps along a lane cost little;
// a null or foreign hint starts at 0. The result stays within 0 to n - 2, so the next point
// exists. With distances 0, 10, 25, 40, d = 27 gives 2 and d = 10 gives 1, while d = 50 also gives
// 2 and d = -5 gives 0.
static int32_t FindIndex(const RoadMapLane *lane, const RoadMapPoint *hint, float d)
{
    const RoadMapPoint *p = Points(lane);
    const int32_t n = lane->pointCount;
    int32_t h = RoadMapPointIndex(lane, hint);
    if (h < 0) h = 0;
    if (h > n - 2) h = n - 2;
    while (h < n - 2 && p[h + 1].distance <= d) h++;
    while (h > 0 && p[h].distance > d) h--;
    return h;
}

const RoadMapPoint *RoadMapFindPoint(const RoadMapLane *lane, const RoadMapPoint *hint, float d)
{
    if (!gRoadMap || !lane) return nullptr;
    return Points(lane) + FindIndex(lane, hint, d);
}

float RoadMapValueAt(const RoadMapLane *lane, const RoadMapPoint *hint, float d)
{
    if (!gRoadMap || !lane) return 0.0f;
    // Points are stored in one direction only, so a reversed lane measures d from the far end:
    // length 40 and d = 10 looks up 30. The value is that of the segment's first stored point,
    // without interpolation.
    if (lane->flags & ROADMAP_LANE_REVERSED) d = lane->length - d;
    return RoadMapFindPoint(lane, hint, d)->value;
}

static QKVector Minus(const RoadMapPoint &a, const RoadMapPoint &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// normalise(v) x length; (1, 0, 0) x length for a zero vector.
static QKVector Scaled(QKVector v, float length)
{
    QKVectorNormalise(&v);
    return {v.x * length, v.y * length, v.z * length, 0.0f};
}

// Gives the position and travel direction at d, and returns the segment's first stored point,
// which can serve as the hint of the next call. On null, out and direction are left untouched. A d
// beyond the ends is not clamped: t leaves 0..1 and the end segment is extrapolated.
const RoadMapPoint *RoadMapPointAt(const RoadMapLane *lane, QKIVector *out, float d, QKVector *direction,
                                   const RoadMapPoint *hint)
{
    if (!gRoadMap || !lane) return nullptr;
    const bool reversed = lane->flags & ROADMAP_LANE_REVERSED;
    if (reversed) d = lane->length - d;
    const RoadMapPoint *p = Points(lane);
    const int32_t n = lane->pointCount, i = FindIndex(lane, hint, d);
    const RoadMapPoint &p0 = p[i], &p1 = p[i + 1];
    const float l = p1.distance - p0.distance, t = (d - p0.distance) / l;
    const QKVector chord = Minus(p1, p0);
    QKVector at, dir;
    // A two-point lane is a straight line. Its direction is the chord over l * 10000, the scale
    // between distance and position units, and is not normalised afterwards.
    if (n == 2) {
        const float k = 1.0f / (l * 10000.0f);
        dir = {chord.x * k, chord.y * k, chord.z * k, 0.0f};
        at = {p0.x + chord.x * t, p0.y + chord.y * t, p0.z + chord.z * t, 1.0f};
    } else {
        // Cubic Hermite tangents: an inner point takes the direction between its two neighbours,
        // scaled to the segment's length in position units, so adjoining segments share a
        // direction there. The lane's end points lack a neighbour and use the chord.
        const QKVector m0 = i == 0 ? chord : Scaled(Minus(p1, p[i - 1]), l * 10000.0f);
        const QKVector m1 = i + 1 == n - 1 ? chord : Scaled(Minus(p[i + 2], p0), l * 10000.0f);
        const float t2 = t * t, t3 = t2 * t;
        // Hermite weights; at t = 0 only h00 is 1 and at t = 1 only h01, so the curve passes
        // through both points. At t = 0.5 they are h00 = h01 = 0.5, h10 = 0.125 and h11 = -0.125.
        // The d weights below are their derivatives by t and give the direction.
        const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f, h10 = t3 - 2.0f * t2 + t, h11 = t3 - t2,
                    h01 = -2.0f * t3 + 3.0f * t2;
        const float d00 = 6.0f * t2 - 6.0f * t, d10 = 3.0f * t2 - 4.0f * t + 1.0f, d11 = 3.0f * t2 - 2.0f * t,
                    d01 = -6.0f * t2 + 6.0f * t;
        at = {h00 * p0.x + h10 * m0.x + h11 * m1.x + h01 * p1.x, h00 * p0.y + h10 * m0.y + h11 * m1.y + h01 * p1.y,
              h00 * p0.z + h10 * m0.z + h11 * m1.z + h01 * p1.z, 1.0f};
        dir = {d00 * p0.x + d10 * m0.x + d11 * m1.x + d01 * p1.x, d00 * p0.y + d10 * m0.y + d11 * m1.y + d01 * p1.y,
               d00 * p0.z + d10 * m0.z + d11 * m1.z + d01 * p1.z, 0.0f};
    }
    // The curve was followed in stored order, so a reversed lane needs the opposite direction; the
    // position is the same either way.
    if (reversed) dir = {-dir.x, -dir.y, -dir.z, 0.0f};
    if (n != 2) QKVectorNormalise(&dir);
    *direction = dir;
    *out = {int32_t(std::lrint(at.x)), int32_t(std::lrint(at.y)), int32_t(std::lrint(at.z)), 0};
    return &p0;
}

static const RoadMapJunction *JunctionAt(uint32_t offset)
{
    return offset ? reinterpret_cast<const RoadMapJunction *>(gRoadMap + offset) : nullptr;
}

const RoadMapJunction *RoadMapRoadEnd(const RoadMapRoad *road, const RoadMapLane *lane)
{
    if (!gRoadMap || !road || !lane) return nullptr;
    // The end is meant in the lane's direction of travel, so a reversed lane arrives at the road's
    // stored start. Null when no junction is there.
    return JunctionAt(lane->flags & ROADMAP_LANE_REVERSED ? road->start : road->end);
}

const RoadMapJunction *RoadMapRoadStart(const RoadMapRoad *road, const RoadMapLane *lane)
{
    if (!gRoadMap || !road || !lane) return nullptr;
    return JunctionAt(lane->flags & ROADMAP_LANE_REVERSED ? road->end : road->start);
}

// Lists the lanes that lead away from the junction, up to capacity. At the road's start those are
// the forward lanes; any other junction is treated as the end and gets the reversed ones. A null
// junction matches a start whose offset is 0.
int32_t RoadMapLanesFrom(const RoadMapJunction *junction, const RoadMapRoad *road, int32_t *out, int32_t capacity)
{
    if (!gRoadMap || !road) return 0;
    const bool atStart = JunctionAt(road->start) == junction;
    int32_t count = 0;
    for (int32_t i = 0; i < road->laneCount && count < capacity; i++) {
        const bool reversed = RoadMapLaneAt(road, i)->flags & ROADMAP_LANE_REVERSED;
        if (reversed != atStart) out[count++] = i;
    }
    return count;
}

// The route table of every junction kind holds no routes, so a road at the
// junction or not, nothing is written.
int32_t RoadMapRoutes(const RoadMapJunction *, const RoadMapRoad *, const RoadMapRoad *, const RoadMapRoad **,
                      int32_t)
{
    return 0;
}
