// The "Road Map" section of the track data: roads between junctions, each
// with lanes that are polylines of points with distances along them; lane
// evaluation on a Hermite curve through the points, and index lookups. The
// section is used in place; its offsets stay offsets and are resolved
// against the installed section.
#pragma once

#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    ROADMAP_HEADER = 52,
    ROADMAP_JUNCTION_KINDS = 4,
    ROADMAP_LANE_REVERSED = 0x02,   // runs against the road's direction
};

struct RoadMapRoad {
    uint16_t unused;
    uint16_t laneCount;
    uint32_t lanes;   // offset of laneCount RoadMapLane
    uint32_t start;   // offset of the junction at its start, 0 none
    uint32_t end;     // and at its end
};
static_assert(sizeof(RoadMapRoad) == 16, "a road record is 16 bytes");

struct RoadMapLane {
    uint32_t link;    // cleared at installation
    uint8_t flags;
    uint8_t unused;
    uint16_t pointCount;
    float length;     // in units of 10000
    uint32_t unused2;
    uint32_t points;  // offset of pointCount RoadMapPoint
};
static_assert(sizeof(RoadMapLane) == 20, "a lane record is 20 bytes");

struct RoadMapPoint {
    float x, y, z;
    float unused;
    float value;
    float distance;   // from the lane's first point, in units of 10000
};
static_assert(sizeof(RoadMapPoint) == 24, "a lane point is 24 bytes");

// Followed by roadCount u32 road offsets.
struct RoadMapJunction {
    uint32_t link;    // cleared at installation
    uint8_t unused;
    uint8_t kind;     // 0 to 3
    uint8_t roadCount;
    uint8_t unused2;
    uint32_t unused3[6];
};
static_assert(sizeof(RoadMapJunction) == 32, "a junction record is 32 bytes before its roads");

// The installed section, null after unload.
extern const uint8_t *gRoadMap;

// Checks the section and clears its link words; null uninstalls.
int32_t RoadMapSectionHandler(uint8_t *section, uint32_t bytes);
// Every count and nested offset inside the section, junction kinds 0 to 3,
// junction roads among the roads, lanes of 2 or more points with rising
// distances.
bool RoadMapSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
// Installs a section without clearing link words (it is checked first).
void RoadMapSetSection(uint8_t *section, uint32_t bytes);

int32_t RoadMapRoadCount();
int32_t RoadMapJunctionCount();
// Records by index (null outside), and indices of records (-1 when the
// record is not in the section's arrays).
const RoadMapRoad *RoadMapRoadAt(int32_t i);
int32_t RoadMapRoadIndex(const RoadMapRoad *road);
const RoadMapJunction *RoadMapJunctionAt(int32_t i);
int32_t RoadMapJunctionIndex(const RoadMapJunction *junction);
const RoadMapLane *RoadMapLaneAt(const RoadMapRoad *road, int32_t i);
int32_t RoadMapLaneIndex(const RoadMapRoad *road, const RoadMapLane *lane);
const RoadMapPoint *RoadMapPointAtIndex(const RoadMapLane *lane, int32_t i);
int32_t RoadMapPointIndex(const RoadMapLane *lane, const RoadMapPoint *point);
// The n-th road of a junction, or null.
const RoadMapRoad *RoadMapJunctionRoad(const RoadMapJunction *junction, int32_t n);

// The point P0 with P0 distance <= d < the next one's, searched from the
// hint (the first point when the hint is not one of the lane's); the first
// point before the lane, the second-to-last beyond it.
const RoadMapPoint *RoadMapFindPoint(const RoadMapLane *lane, const RoadMapPoint *hint, float d);
// P0's value, d measured from the far end on a reversed lane.
float RoadMapValueAt(const RoadMapLane *lane, const RoadMapPoint *hint, float d);
// The point at distance d rounded to integers and the direction there
// (scaled on a two-point lane, else normalised); returns P0.
const RoadMapPoint *RoadMapPointAt(const RoadMapLane *lane, QKIVector *out, float d, QKVector *direction,
                                   const RoadMapPoint *hint);

// The junction a lane leads to and the one it comes from.
const RoadMapJunction *RoadMapRoadEnd(const RoadMapRoad *road, const RoadMapLane *lane);
const RoadMapJunction *RoadMapRoadStart(const RoadMapRoad *road, const RoadMapLane *lane);
// Indices of the road's lanes that leave the junction, at most capacity.
int32_t RoadMapLanesFrom(const RoadMapJunction *junction, const RoadMapRoad *road, int32_t *out, int32_t capacity);
// The roads a car may take from road a through the junction towards road
// b; the route table holds none, and a road not at the junction gives 0.
int32_t RoadMapRoutes(const RoadMapJunction *junction, const RoadMapRoad *a, const RoadMapRoad *b,
                      const RoadMapRoad **out, int32_t capacity);
