// The "Track AI" section of the track data: the lap and the pit lane as
// chains of nodes (cross-sections of the road), eleven driving lines, twenty
// marker nodes, optional node lights and per-node shade samples, and every
// geometric question the game asks about them: which node a point lies on,
// where a lateral coordinate lies, how far round the lap a node is, the pit
// and rolling-start node ranges and the usable width of a node.
//
// A lateral coordinate t crosses a node: -1 its position (one edge), +1 the
// other edge, 0 its centre. A lap fraction is (node + fraction) / node count
// from node 0; a start-line fraction is the same from the start line.
//
// The section is used in place. Its offsets stay as the file has them; the
// install checks them against the section and keeps the resolved arrays in
// the module. No operation allocates.
#pragma once

#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TRACKAI_HEADER_SIZE = 184,
    TRACKAI_MARKERS = 20,
    TRACKAI_LINES = 11,
    TRACKAI_SETS = 2,
    TRACKAI_RANGES = 17,
    TRACKAI_MAX_NODES = 32767,
};

// Lines, by index.
enum TrackAILineId : uint32_t {
    TRACKAI_RACING_LINE_0,
    TRACKAI_RACING_LINE_1,
    TRACKAI_RACING_LINE_2,
    TRACKAI_RACING_LINE_3,
    TRACKAI_HIGH_LINE,
    TRACKAI_LOW_LINE,
    TRACKAI_CENTRE_LINE,
    TRACKAI_PIT_LINE,
    TRACKAI_CRAWL_LINE,
    TRACKAI_SERVICE_LINE,
    TRACKAI_PARKUP_LINE,
};

// Markers, by index; each holds a node index.
enum TrackAIMarker : uint32_t {
    TRACKAI_PIT_LANE_START,
    TRACKAI_PIT_LANE_END,
    TRACKAI_PIT_ENTRY,
    TRACKAI_PIT_EXIT,
    TRACKAI_PIT_APPROACH,
    TRACKAI_PIT_DEPART,
    TRACKAI_PIT_PLAYER_ENTRY,
    TRACKAI_PIT_PLAYER_EXIT,
    TRACKAI_PIT_WAIT_START,
    TRACKAI_PIT_WAIT_END,
    TRACKAI_CRAWL_PIT_APPROACH,
    TRACKAI_CRAWL_PIT_REQ_END,
    TRACKAI_PIT_CAUTION_APPROACH,
    TRACKAI_PIT_LINE_BLEND_END,
    TRACKAI_PIT_SPEED_BLEND_START,
    TRACKAI_PIT_REQUEST_LATE_START,
    TRACKAI_PIT_REQUEST_LATE_END,
    TRACKAI_ROLLING_START_ACCEL,
    TRACKAI_SAFETY_PARKUP_START,
    TRACKAI_SAFETY_PARKUP_END,
};

extern const char *const gTrackAILineNames[TRACKAI_LINES];
extern const char *const gTrackAIMarkerNames[TRACKAI_MARKERS];

// A position on the track, kept per car or object.
struct TrackPosition {
    int32_t node;      // -1 unknown
    int32_t set;       // 0 lap, 1 pit lane
    float fraction;    // along the node, 0 to 0.999
    uint32_t word4;    // carried along, never interpreted here
};

struct TrackAINodeSet {
    uint8_t flags;     // bit 0: scored search (points far across a node)
    uint8_t unused;
    int16_t count;     // node count of the track; read from set 0 only
    int16_t first, last;
    float spacing;     // length of one node along the track
    uint32_t nodes;    // offset of the node array
};
static_assert(sizeof(TrackAINodeSet) == 16, "node set header");

struct TrackAILine {
    uint32_t points;   // offset: one TrackAILinePoint per lap node
    uint32_t laterals; // offset: one TrackAILateral per lap node
};

struct TrackAISection {
    uint32_t unused[3];
    uint32_t aiWord;                    // 0: the AI drivers do not drive
    uint16_t markers[TRACKAI_MARKERS];
    uint32_t limitMask;                 // bit k: limit k defined; bit 16 + k: it is an upper limit
    TrackAINodeSet sets[TRACKAI_SETS];
    TrackAILine lines[TRACKAI_LINES];
    uint32_t nodeLights;                // offset, 0 when the track has none
};
static_assert(sizeof(TrackAISection) == TRACKAI_HEADER_SIZE, "Track AI header");

struct TrackAINode {
    float position[3];   // the point at lateral -1
    float value;         // second input of the edge factor
    float lateral[3];    // unit vector from lateral -1 towards +1
    float width;         // between lateral -1 and +1
    float forward[3];
    float aiValue44;     // the AI drivers'
    float limits[8];     // lateral coordinates, see TrackAILateralLimits
    float narrowing;
    float aiValue84;     // the AI drivers'
    uint8_t shade[8];    // across the node: 255 lit, 32 in shadow
};
static_assert(sizeof(TrackAINode) == 96, "TrackAINode is the section's 96-byte node");

struct TrackAILinePoint {
    float position[3];
    float heading;       // atan2(direction x, direction z) / pi; computed at install
    float direction[3];  // towards the next point; computed at install
    float curvature;     // computed at install
};
static_assert(sizeof(TrackAILinePoint) == 32, "line point");

struct TrackAILateral {
    float lap;           // lateral coordinate of the line's point on the lap node
    float pit;           // on the pit-lane node
    uint16_t speed;      // the line's speed in mph, 255 none
    uint16_t unused;
};
static_assert(sizeof(TrackAILateral) == 12, "lateral entry");

// Light entries are in units of 100 length units.
struct TrackAINodeLight {
    int16_t lateral, height, nearDistance, fadeDistance;
    uint8_t colour[8];   // a ColourRecord
};
struct TrackAINodeLights {
    TrackAINodeLight light[2];
};
static_assert(sizeof(TrackAINodeLights) == 32, "node light entry");

struct TrackAIRange {
    uint16_t start, end;
};

// ---- module state
extern const TrackAISection *gTrackAI;   // null: no section installed
extern int32_t gTrackNodeCount;
extern float gTrackLength;
extern float gTrackHalfLength;
extern float gTrackInvLength;
extern float gPitInvLength;
extern float gFindFraction;    // lap fraction of the last found position, -1 none
extern float gFindAlong;       // of the last containment test
extern float gFindDistSq;
extern float gFindRadiusScale; // 15 or 10
extern int32_t gFindFullCircle;
extern float gTrackAIWidthFactor;

// ---- installation
// Refuses a section whose counts, spacings, widths, ranges, markers or
// arrays do not fit it, saying which field is wrong.
bool TrackAISectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes);
// section must have passed TrackAISectionCheck.
void TrackAIInstall(uint8_t *section);
void TrackAIInit();
void TrackAIShutdown();
// The shade samples of every node, swept towards the sun.
void TrackAIBuildLateralFlags();

// ---- nodes and points
const TrackAINode *TrackAIGetNode(int32_t n, int32_t set);
const TrackAILinePoint *TrackAIGetLinePoint(uint32_t line, int32_t n);
const TrackAILateral *TrackAIGetLateral(uint32_t line, int32_t n);
const TrackAINodeLights *TrackAIGetNodeLights(int32_t n);   // null when none
void TrackAINodePoint(int32_t n, int32_t set, float t, QKVector *out);
void TrackAIPoint(int32_t n, int32_t set, float fraction, float t, QKVector *out);
int32_t TrackAIPointAtDistance(int32_t set, QKVector *out, float lapFraction, float t);
void TrackAINodeCentre(const TrackAINode *node, QKVector *out);
void TrackAINodeEnd(const TrackAINode *node, QKVector *out);
float TrackAILateralOf(int32_t n, int32_t set, const QKVector *point);
// The point at t on node a as a lateral coordinate of node b.
float TrackAILateralBetween(const TrackAINode *a, const TrackAINode *b, float t);
void TrackAIConvertLateral(int32_t a, int32_t b, int32_t setA, int32_t setB, float *t);
int32_t TrackAINearerSet(int32_t n, const QKVector *point);

// ---- lap positions
int32_t TrackAIWrapNode(int32_t n, int32_t delta);
float TrackAINodeFraction(int32_t n);
float TrackAIFromLapFraction(float f);
float TrackAIToLapFraction(float f);
void TrackAIGetMarkerRange(uint32_t range, TrackAIRange *out);
float TrackAIRangeProgress(uint32_t range, int32_t n);
float TrackAIRangeProgressInv(uint32_t range, int32_t n);

// ---- searching
// 0 found, 1 no track data or no nodes, 2 on no node (the record unchanged).
int32_t TrackAIFindNode(TrackPosition *position, const QKVector *point);
// 1 and the nearest containing node and its set, or 0.
int32_t TrackAIFindNodeGlobal(TrackPosition *position, const QKVector *point);
int32_t TrackAINodeContains(int32_t n, int32_t set, const QKVector *point);

// ---- lines
void TrackAILinePointAt(const TrackPosition *position, uint32_t line, float distance, QKVector *out);
float TrackAILineLateral(int32_t n, int32_t set, uint32_t line, float f);
float TrackAILineDistance(int32_t a, int32_t b, uint32_t line);
float TrackAILineForwardComponent(int32_t n, int32_t set, uint32_t line, float f);
float TrackAILineCurvature(int32_t n, uint32_t line);
float TrackAILineCurvatureAhead(int32_t n, int32_t set, uint32_t line, float distance);

// ---- widths, shade and lights
uint32_t TrackAILateralLimits(const TrackAINode *node, uint32_t mask, float *lower, float *upper);
float TrackAISetWidthFactor(float f);
int32_t TrackAISunShadeAt(const TrackPosition *position, const QKVector *p, float *value, const QKVector *q);
void TrackAISetNodeLights(const TrackAINode *node, const TrackAINodeLights *entry, const QKVector *viewer);
void TrackAINodeLightPosition(const TrackAINode *node, const TrackAINodeLight *light, QKVector *out);

// Whether anything lies on the segment between two points (the shade samples'
// sight line to the sun); the collision sweep unless a test puts in its own.
typedef bool (*TrackAISightBlocked)(const QKIVector *from, const QKIVector *to);
extern TrackAISightBlocked gTrackAISightBlocked;
