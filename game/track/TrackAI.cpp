/*
 * Turns a track's loaded AI section into node and line arrays and answers geometric questions
 * about them: where a point lies along and across the track, how a line runs and bends, and how
 * shaded or lit a place is. Data enters through the section handler, which checks it and then
 * installs it in place; installation also fills in line directions, headings, laterals and
 * curvature, so the block must stay writable and alive until the handler is called with null. Two
 * overlapping node sets share one lap of indices, but a set may cover just a part of it. The
 * searches pass results through the gFind values, so those must be read before the next search.
 */
#include "game/track/TrackAI.h"
#include "game/track/Sky.h"

#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "game/track/TrackData.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"
#include "game/track/Triggers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static bool SightBlockedByCollision(const QKIVector *from, const QKIVector *to)
{
    return QKCollideSweepPoint(from, to) != nullptr;
}
// TrackAIBuildLateralFlags asks through this pointer whether the sun is hidden, so assigning
// another function changes what counts as an obstacle without touching the sampling.
TrackAISightBlocked gTrackAISightBlocked = SightBlockedByCollision;

// Indexed by line number; the section check quotes these in its messages, so the order has to
// follow the section's line table.
const char *const gTrackAILineNames[TRACKAI_LINES] = {
    "Racing Line 0", "Racing Line 1", "Racing Line 2", "Racing Line 3", "High Line",  "Low Line",
    "Centre Line",   "Pit Line",      "Crawl Line",    "Service Line",  "ParkUp Line",
};

// Indexed by marker number, the same numbers that the pair table in TrackAIGetMarkerRange uses.
const char *const gTrackAIMarkerNames[TRACKAI_MARKERS] = {
    "Pit Lane Start",       "Pit Lane End",        "Pit Entry",          "Pit Exit",
    "Pit Approach",         "Pit Depart",          "Pit Player Entry",   "Pit Player Exit",
    "Pit Wait Start",       "Pit Wait End",        "Crawl Pit Approach", "Crawl Pit Req End",
    "Pit Caution Approach", "Pit Line Blend End",  "Pit Speed Blend Start", "Pit Request Late Start",
    "Pit Request Late End", "Rolling Start Accel", "Safety ParkUp Start", "Safety ParkUp End",
};

const TrackAISection *gTrackAI = nullptr;
int32_t gTrackNodeCount = 0;
float gTrackLength = 0.0f;
float gTrackHalfLength = 0.0f;
float gTrackInvLength = 0.0f;
// Built from set 1's spacing but the node count of the whole lap, so it is not the inverse of the
// length of set 1's own range.
float gPitInvLength = 0.0f;
// Lap fraction of the last successful TrackAIFindNode, counted from node 0 and not from the start
// line; -1 when that search failed.
float gFindFraction = -1.0f;
// Distance past the node's plane along its forward direction. TrackAINodeContains writes it before
// its last test, so it means something only after that returned 1.
float gFindAlong = 0.0f;
float gFindDistSq = 0.0f;
// Multiplies a node's half width to give the search radius. The searches set it themselves, and it
// keeps the value of whichever ran last.
float gFindRadiusScale = 15.0f;
// Nonzero lets the walks of TrackAIFindNode cover the whole lap instead of 21 indices.
int32_t gFindFullCircle = 0;
float gTrackAIWidthFactor = 0.0f;

namespace {

// Divides headings into half turns, so they run from -1 to 1.
constexpr float kPi = 3.14159265f;
constexpr uint32_t kSearchWidth = 21;   // the first index and 20 more

// The arrays of the installed section, resolved from its checked offsets.
TrackAINode *sNodes[TRACKAI_SETS];
// Not const, because installation writes directions, headings and curvature into the section's own
// memory.
TrackAILinePoint *sPoints[TRACKAI_LINES];
TrackAILateral *sLaterals[TRACKAI_LINES];
// Null when the section's node-light offset is 0, meaning the track has none.
const TrackAINodeLights *sNodeLights = nullptr;

// The two node lights and their frames.
Light sNodeLight[2];
// Created by TrackAIInit and destroyed by TrackAIShutdown; each light just points at its frame.
FrameNode *sNodeLightFrame[2];

// Copies the bytes out, so the address needs no particular alignment.
template <typename T>
T Read(const uint8_t *at)
{
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

QKVector Vec(const float *f) { return QKVector{f[0], f[1], f[2], 0.0f}; }

// Brings an index into 0..count-1. The remainder keeps the sign of n in C++, so with 100 nodes -1
// stays -1 and needs the added count to become 99. The 64-bit parameter lets callers add an offset
// without overflow. With no nodes, n comes back unchanged.
int32_t Wrap(int64_t n)
{
    const int64_t c = gTrackNodeCount;
    if (c <= 0) return int32_t(n);
    n %= c;
    return int32_t(n < 0 ? n + c : n);
}

// A whole number of nodes from a float, reduced to one lap: distances far
// ahead or behind wrap like any other index, and no conversion overflows.
int32_t WholeNodes(float x)
{
    if (!std::isfinite(x) || gTrackNodeCount <= 0) return 0;
    const double t = std::trunc(double(x));
    // Keeps the sign: with 100 nodes, -130.7 becomes -130 and then -30. Callers that need an index
    // pass the sum through Wrap.
    return int32_t(std::fmod(t, double(gTrackNodeCount)));
}

// Nodes of a set's range, and element of node n (-1 outside).
int32_t SetElement(int32_t first, int32_t last, int32_t count, int32_t n)
{
    if (n < 0 || n >= count) return -1;
    // A range may run over the end of the lap. With 100 nodes, first 90 and last 10, node 95 is
    // element 5, node 3 is element 13 and node 50 is outside.
    if (first <= last) return (n < first || n > last) ? -1 : n - first;
    if (n < first && n > last) return -1;
    return n >= first ? n - first : n + count - first;
}

// Both ends are included: 90 to 10 on 100 nodes is 21 elements.
int32_t SetSize(int32_t first, int32_t last, int32_t count)
{
    return first <= last ? last - first + 1 : count - first + last + 1;
}

// Gives the position across a node: -1 at the node's own position, which is one edge, 0 at the
// centre and 1 at the far edge. A point 7.5 along the lateral of a node 10 wide gives 7.5 / 5 - 1
// = 0.5. Beyond the edges the value simply goes on. The section check refuses widths that are not
// above 0, so the division is defined.
float Lateral(const TrackAINode *node, const QKVector *p)
{
    const QKVector l = Vec(node->lateral);
    const QKVector d = {p->x - node->position[0], p->y - node->position[1], p->z - node->position[2], 0.0f};
    return QKVectorDot(&l, &d) / (node->width * 0.5f) - 1.0f;
}

// Declared apart from its definition to carry the attribute that lets the compiler check the
// arguments against the format. It returns false so that a check can report and refuse in one
// statement.
bool Fail(char *why, size_t whySize, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool Fail(char *why, size_t whySize, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, whySize, format, args);
    va_end(args);
    return false;
}

// The sum is taken in 64 bits, so a huge offset cannot wrap round and seem to fit. The multiple of
// 4 matters because the arrays are used where they lie, and an offset inside the header is
// refused.
bool ArrayFits(uint32_t offset, uint64_t elements, uint32_t size, uint32_t bytes)
{
    return offset % 4 == 0 && offset >= TRACKAI_HEADER_SIZE && uint64_t(offset) + elements * size <= bytes;
}

} // namespace

// ---- installation

bool TrackAISectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    // The header can be copied only once it is known to be there in full.
    if (bytes < TRACKAI_HEADER_SIZE)
        return Fail(why, whySize, "%u bytes, too short for its %u-byte header", bytes, TRACKAI_HEADER_SIZE);
    TrackAISection h;
    std::memcpy(&h, section, sizeof h);
    const int32_t count = h.sets[0].count;
    // Every range, marker and array size below is measured against this count, taken from set 0,
    // so it is settled first.
    if (count < 1 || count > int32_t(TRACKAI_MAX_NODES))
        return Fail(why, whySize, "the node count %d is outside 1..%u", count, TRACKAI_MAX_NODES);
    for (uint32_t s = 0; s < TRACKAI_SETS; s++) {
        const TrackAINodeSet &set = h.sets[s];
        // Written as a negated comparison so that a NaN fails too. The spacing later divides
        // distances.
        if (!(set.spacing > 0.0f) || !std::isfinite(set.spacing))
            return Fail(why, whySize, "the node spacing of set %u (%g) is not above 0", s, double(set.spacing));
        if (set.first < 0 || set.first >= count || set.last < 0 || set.last >= count)
            return Fail(why, whySize, "the range of set %u (first %d, last %d) is outside the %d nodes", s,
                        set.first, set.last, count);
        const int32_t size = SetSize(set.first, set.last, count);
        if (!ArrayFits(set.nodes, uint64_t(size), sizeof(TrackAINode), bytes))
            return Fail(why, whySize, "the node array of set %u (offset %u, %d nodes) does not fit the %u bytes from the section to the end of the file",
                        s, set.nodes, size, bytes);
        // The array is known to fit by now, so each width can be read. Widths are divisors in
        // every lateral calculation, hence zero, negative and non-finite ones are refused.
        for (int32_t e = 0; e < size; e++) {
            const float width = Read<float>(section + set.nodes + uint32_t(e) * sizeof(TrackAINode) + 28);
            if (!(width > 0.0f) || !std::isfinite(width))
                return Fail(why, whySize, "the width of node %d of set %u (%g) is not above 0",
                            (set.first + e) % count, s, double(width));
        }
    }
    for (uint32_t m = 0; m < TRACKAI_MARKERS; m++)
        if (h.markers[m] >= count)
            return Fail(why, whySize, "marker %u \"%s\" (%u) is outside the %d nodes", m, gTrackAIMarkerNames[m],
                        h.markers[m], count);
    // Lines have one point and one lateral for each node of the lap, whatever range the sets
    // cover.
    for (uint32_t l = 0; l < TRACKAI_LINES; l++) {
        if (!ArrayFits(h.lines[l].points, uint64_t(count), sizeof(TrackAILinePoint), bytes))
            return Fail(why, whySize, "the point array of line %u \"%s\" (offset %u) does not fit the %u bytes from the section to the end of the file",
                        l, gTrackAILineNames[l], h.lines[l].points, bytes);
        if (!ArrayFits(h.lines[l].laterals, uint64_t(count), sizeof(TrackAILateral), bytes))
            return Fail(why, whySize,
                        "the lateral array of line %u \"%s\" (offset %u) does not fit the %u bytes from the section to the end of the file", l,
                        gTrackAILineNames[l], h.lines[l].laterals, bytes);
    }
    // An offset of 0 is allowed and means no node lights; any other must fit like the rest.
    if (h.nodeLights && !ArrayFits(h.nodeLights, uint64_t(count), sizeof(TrackAINodeLights), bytes))
        return Fail(why, whySize, "the node-light array (offset %u) does not fit the %u bytes from the section to the end of the file", h.nodeLights,
                    bytes);
    return true;
}

// Called with a section to install it and with null before its block goes away. It returns 0 in
// every case, so the result does not tell a refused section from an installed one.
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes)
{
    if (!section) {
        // The block is about to be freed: nothing may read it any more. The
        // lengths and the start line stay until the next install.
        gTrackAI = nullptr;
        std::memset(sNodes, 0, sizeof sNodes);
        std::memset(sPoints, 0, sizeof sPoints);
        std::memset(sLaterals, 0, sizeof sLaterals);
        sNodeLights = nullptr;
        return 0;
    }
    char why[200];
    // TrackAIInstall follows the offsets without testing them, so it may run only after this check
    // has passed.
    if (!TrackAISectionCheck(section, bytes, why, sizeof why)) {
        QKFatalError("TrackAI: %s: the section is damaged: %s.", gTrackDataName, why);
        return 0;
    }
    TrackAIInstall(section);
    return 0;
}

// Keeps pointers into the section instead of copying it. The order inside matters: pointers, start
// line, lengths, directions, curvature, and last the cars, whose search needs the nodes.
void TrackAIInstall(uint8_t *section)
{
    gTrackAI = reinterpret_cast<const TrackAISection *>(section);
    gTrackNodeCount = gTrackAI->sets[0].count;
    for (uint32_t s = 0; s < TRACKAI_SETS; s++)
        sNodes[s] = reinterpret_cast<TrackAINode *>(section + gTrackAI->sets[s].nodes);
    for (uint32_t l = 0; l < TRACKAI_LINES; l++) {
        sPoints[l] = reinterpret_cast<TrackAILinePoint *>(section + gTrackAI->lines[l].points);
        sLaterals[l] = reinterpret_cast<TrackAILateral *>(section + gTrackAI->lines[l].laterals);
    }
    sNodeLights =
        gTrackAI->nodeLights ? reinterpret_cast<const TrackAINodeLights *>(section + gTrackAI->nodeLights) : nullptr;

    // Runs with the arrays resolved but before the lengths and line directions below are worked
    // out, so it must not depend on those.
    TriggersPlaceStartLine();

    const float spacing = gTrackAI->sets[0].spacing;
    gTrackLength = spacing * float(gTrackNodeCount);
    gTrackHalfLength = 0.5f * gTrackLength;
    gTrackInvLength = 1.0f / gTrackLength;
    gPitInvLength = 1.0f / (gTrackAI->sets[1].spacing * float(gTrackNodeCount));

    // Each point gets the unit direction to the next one, the last pointing back to the first. The
    // heading is 0 towards +z and 0.5 towards +x.
    for (int32_t n = 0; n < gTrackNodeCount; n++)
        for (uint32_t l = 0; l < TRACKAI_LINES; l++) {
            TrackAILinePoint &p = sPoints[l][n];
            const TrackAILinePoint &next = sPoints[l][Wrap(int64_t(n) + 1)];
            QKVector d = {next.position[0] - p.position[0], next.position[1] - p.position[1],
                          next.position[2] - p.position[2], 0.0f};
            QKVectorNormalise(&d);
            p.direction[0] = d.x;
            p.direction[1] = d.y;
            p.direction[2] = d.z;
            p.heading = std::atan2(d.x, d.z) / kPi;
            const QKVector at = Vec(p.position);
            const TrackAINode *lap = TrackAIGetNode(n, 0), *pit = TrackAIGetNode(n, 1);
            // Where a set has no node at this index, the lateral keeps the value it was loaded
            // with.
            if (lap) sLaterals[l][n].lap = Lateral(lap, &at);
            if (pit) sLaterals[l][n].pit = Lateral(pit, &at);
        }
    // A separate pass, because curvature compares headings well ahead of and behind a point, and
    // all of them must be filled in before the first is read.
    for (int32_t n = 0; n < gTrackNodeCount; n++)
        for (uint32_t l = 0; l < TRACKAI_LINES; l++) sPoints[l][n].curvature = TrackAILineCurvature(n, l);

    // Every registered car finds its node on the new track.
    for (int32_t i = 0; i < gActiveCount && i < int32_t(GAMECONTROL_SLOTS); i++) {
        const int32_t slot = gActiveSlots[i];
        if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) continue;
        const QKObjectHandle car = gDriverSlots[slot].carObject;
        CarRecord *record = CarGetRecord(car);
        if (!record) continue;
        QKVector body;
        CarGetBodyPosition(car, &body);
        // Node -1 makes TrackAIFindNode search the whole track, since a node kept from an earlier
        // track means nothing here. If no node contains the car, -1 is what gets stored in its
        // record.
        TrackPosition p = {-1, -1, 0.0f, record->trackWord4};
        TrackAIFindNode(&p, &body);
        record->trackNode = p.node;
        record->route = p.set;
        record->trackFraction = p.fraction;
    }
}

void TrackAIInit()
{
    for (uint32_t j = 0; j < 2; j++) {
        sNodeLight[j] = Light{};
        sNodeLightFrame[j] = QKFrameCreate(gQKRootFrame);
        sNodeLight[j].frame = sNodeLightFrame[j];
    }
}

// Clears the pointers as well, so a second call does nothing more and no light is left pointing at
// a destroyed frame.
void TrackAIShutdown()
{
    for (uint32_t j = 0; j < 2; j++) {
        if (sNodeLightFrame[j]) QKFrameDestroy(sNodeLightFrame[j]);
        sNodeLightFrame[j] = nullptr;
        sNodeLight[j] = Light{};
    }
}

// Samples sunlight at eight places across every node and stores it in the node's shade values,
// which TrackAISunShadeAt blends. It uses gSunDirection and the collision world as they are at the
// call, so it has to run again if either changes.
void TrackAIBuildLateralFlags()
{
    if (!gTrackAI) return;
    gQKCollideFlags = 5;
    // gSunDirection points away from the sun, so the negative factor sends the sweep towards it.
    const QKVector sweep = {gSunDirection.x * -3000000.0f, gSunDirection.y * -3000000.0f,
                            gSunDirection.z * -3000000.0f, 0.0f};
    for (uint32_t s = 0; s < TRACKAI_SETS; s++)
        for (int32_t n = 0; n < gTrackNodeCount; n++) {
            TrackAINode *node = const_cast<TrackAINode *>(TrackAIGetNode(n, int32_t(s)));
            if (!node) continue;
            const float hw = node->width * 0.5f;
            const QKVector half = {node->lateral[0] * hw, node->lateral[1] * hw, node->lateral[2] * hw, 0.0f};
            // Starts half a width outside the near edge, at lateral -2, and 5000 units up. Seven
            // steps of 4/7 of a half width then end at lateral 2, so the samples reach half a
            // width past both edges.
            QKVector p = {node->position[0] - half.x, node->position[1] - half.y + 5000.0f,
                          node->position[2] - half.z, 0.0f};
            const QKVector step = {half.x * 0.5714286f, half.y * 0.5714286f, half.z * 0.5714286f, 0.0f};
            for (uint32_t k = 0; k < 8; k++) {
                const QKIVector a = {int32_t(std::lrint(p.x)), int32_t(std::lrint(p.y)), int32_t(std::lrint(p.z)), 0};
                const QKIVector b = {int32_t(std::lrint(p.x + sweep.x)), int32_t(std::lrint(p.y + sweep.y)),
                                     int32_t(std::lrint(p.z + sweep.z)), 0};
                // TrackAISunShadeAt divides by 255, so a blocked sample counts as about 0.125 and
                // an open one as 1.
                node->shade[k] = gTrackAISightBlocked(&a, &b) ? 32 : 255;
                p.x += step.x;
                p.y += step.y;
                p.z += step.z;
            }
        }
    // Sets all the bits instead of restoring the value found on entry.
    gQKCollideFlags = 0xffffffffu;
}

// ---- nodes and points

const TrackAINode *TrackAIGetNode(int32_t n, int32_t set)
{
    // Null also means that the set does not reach node n, which is normal for a set covering part
    // of the lap, so callers have to test for it.
    if (!gTrackAI || set < 0 || set >= int32_t(TRACKAI_SETS)) return nullptr;
    const TrackAINodeSet &s = gTrackAI->sets[set];
    const int32_t e = SetElement(s.first, s.last, gTrackNodeCount, n);
    return e < 0 ? nullptr : &sNodes[set][e];
}

const TrackAILinePoint *TrackAIGetLinePoint(uint32_t line, int32_t n)
{
    if (!gTrackAI || line >= TRACKAI_LINES || n < 0 || n >= gTrackNodeCount) return nullptr;
    return &sPoints[line][n];
}

const TrackAILateral *TrackAIGetLateral(uint32_t line, int32_t n)
{
    if (!gTrackAI || line >= TRACKAI_LINES || n < 0 || n >= gTrackNodeCount) return nullptr;
    return &sLaterals[line][n];
}

const TrackAINodeLights *TrackAIGetNodeLights(int32_t n)
{
    if (!sNodeLights || n < 0 || n >= gTrackNodeCount) return nullptr;
    return &sNodeLights[n];
}

// The inverse of Lateral: t runs from -1 at the node's position to 1 at the far edge. With width
// 10 and t 0.5 the point lies 7.5 along the lateral. The output is left untouched when the set
// lacks the node, so callers should set it beforehand or know the node exists.
void TrackAINodePoint(int32_t n, int32_t set, float t, QKVector *out)
{
    const TrackAINode *node = TrackAIGetNode(n, set);
    if (!node) return;
    const float k = node->width * (t + 1.0f) * 0.5f;
    *out = QKVector{node->position[0] + node->lateral[0] * k, node->position[1] + node->lateral[1] * k,
                    node->position[2] + node->lateral[2] * k, 0.0f};
}

// Moves on from the point across the node in a straight line along its forward direction, without
// bending towards the next node.
void TrackAIPoint(int32_t n, int32_t set, float fraction, float t, QKVector *out)
{
    const TrackAINode *node = TrackAIGetNode(n, set);
    if (!node) return;
    TrackAINodePoint(n, set, t, out);
    const float k = gTrackAI->sets[0].spacing * fraction;
    out->x += node->forward[0] * k;
    out->y += node->forward[1] * k;
    out->z += node->forward[2] * k;
}

int32_t TrackAIPointAtDistance(int32_t set, QKVector *out, float lapFraction, float t)
{
    if (!gTrackAI) return 0;
    const float count = float(gTrackNodeCount);
    float p = lapFraction * count;
    // Takes off one lap at most, so fractions from 0 up to but not including 2 work. With 200
    // nodes, 1.2505 gives 250.1, then 50.1: node 50, a tenth of the way on. Negative values and
    // NaN fail the next test and return 0. The fraction counts from node 0.
    if (p >= count) p -= count;
    if (!(p >= 0.0f && p < count)) return 0;
    const int32_t node = int32_t(p);
    if (!TrackAIGetNode(node, set)) return 0;
    TrackAIPoint(node, set, p - float(node), t, out);
    return 1;
}

void TrackAINodeCentre(const TrackAINode *node, QKVector *out)
{
    const float k = node->width * 0.5f;
    *out = QKVector{node->position[0] + node->lateral[0] * k, node->position[1] + node->lateral[1] * k,
                    node->position[2] + node->lateral[2] * k, 0.0f};
}

// The far edge, lateral 1. The fourth component is 1 here, where the other point functions write
// 0.
void TrackAINodeEnd(const TrackAINode *node, QKVector *out)
{
    const float k = node->width;
    *out = QKVector{node->position[0] + node->lateral[0] * k, node->position[1] + node->lateral[1] * k,
                    node->position[2] + node->lateral[2] * k, 1.0f};
}

// A missing node gives 0, the same as a point on the centre, so test the node first if the
// difference matters.
float TrackAILateralOf(int32_t n, int32_t set, const QKVector *point)
{
    const TrackAINode *node = TrackAIGetNode(n, set);
    return node ? Lateral(node, point) : 0.0f;
}

// Takes the point at lateral t on a and measures it across b, so it accounts for both where the
// nodes lie and how wide they are.
float TrackAILateralBetween(const TrackAINode *a, const TrackAINode *b, float t)
{
    const float k = a->width * (t + 1.0f) * 0.5f;
    const QKVector p = {a->position[0] + a->lateral[0] * k, a->position[1] + a->lateral[1] * k,
                        a->position[2] + a->lateral[2] * k, 0.0f};
    return Lateral(b, &p);
}

// Converts an offset from the centre, not a place: where the two nodes lie plays no part. With
// parallel laterals, 0.5 on a node 10 wide is 2.5 units, which is 1.0 on a node 5 wide. The value
// stays as it was if either node is missing.
void TrackAIConvertLateral(int32_t a, int32_t b, int32_t setA, int32_t setB, float *t)
{
    const TrackAINode *na = TrackAIGetNode(a, setA), *nb = TrackAIGetNode(b, setB);
    if (!na || !nb) return;
    const float k = na->width * *t * 0.5f;
    const QKVector v = {na->lateral[0] * k, na->lateral[1] * k, na->lateral[2] * k, 0.0f};
    const QKVector lb = Vec(nb->lateral);
    *t = QKVectorDot(&lb, &v) / (nb->width * 0.5f);
}

// Compares laterals in half widths of each set's own node, not plain distances, so a wide node can
// win over one whose centre is closer. A tie goes to set 0; -1 means neither set has the node.
int32_t TrackAINearerSet(int32_t n, const QKVector *point)
{
    gFindRadiusScale = 15.0f;
    int32_t best = -1;
    float bestU = 0.0f;
    for (int32_t s = 0; s < int32_t(TRACKAI_SETS); s++) {
        const TrackAINode *node = TrackAIGetNode(n, s);
        if (!node) continue;
        const float u = std::fabs(Lateral(node, point));
        if (best < 0 || u < bestU) {
            best = s;
            bestU = u;
        }
    }
    return best;
}

// ---- lap positions

int32_t TrackAIWrapNode(int32_t n, int32_t delta) { return Wrap(int64_t(n) + delta); }

// Measured from the start line. Node 10 of 100 with an offset of 0.25 gives -0.15, which becomes
// 0.85. The single correction is enough while the offset lies between 0 and 1.
float TrackAINodeFraction(int32_t n)
{
    float f = float(n) / float(gTrackNodeCount) - gStartLineOffset;
    return f < 0.0f ? f + 1.0f : f;
}

// Shifts a fraction counted from node 0 to one counted from the start line; TrackAIToLapFraction
// undoes it.
float TrackAIFromLapFraction(float f)
{
    f -= gStartLineOffset;
    return f < 0.0f ? f + 1.0f : f;
}

float TrackAIToLapFraction(float f)
{
    f += gStartLineOffset;
    return f >= 1.0f ? f - 1.0f : f;
}

void TrackAIGetMarkerRange(uint32_t range, TrackAIRange *out)
{
    if (!gTrackAI || range >= TRACKAI_RANGES) return;
    const uint16_t *m = gTrackAI->markers;
    // Marker numbers for the start and end of each range. In rows 11, 13, 14 and 16 the 0 only
    // fills the place of an end that the switch computes.
    static const uint8_t kPairs[TRACKAI_RANGES][2] = {
        {0, 1}, {2, 3}, {4, 5},   {6, 7},   {8, 9}, {10, 11}, {4, 2}, {3, 5}, {4, 16},
        {15, 16}, {3, 7}, {17, 0}, {18, 19}, {6, 0}, {0, 3},  {10, 11}, {0, 4},
    };
    uint16_t start = m[kPairs[range][0]], end = m[kPairs[range][1]];
    switch (range) {
    // Ends at the node of the start line instead of at a marker.
    case 11: end = uint16_t(WholeNodes(float(gTrackNodeCount) * gStartLineOffset)); break;
    case 13: end = uint16_t(Wrap(int64_t(m[6]) + 5)); break;
    case 14: start = uint16_t(Wrap(int64_t(m[3]) - 20)); break;
    case 16: {
        // Starts before marker 4 by half the way from marker 5 round to marker 4, but by at least
        // 5 nodes. With 100 nodes, marker 4 at 30 and marker 5 at 90, the gap is -60 + 100 = 40,
        // so the range starts 20 earlier, at node 10.
        int32_t g = int32_t(m[4]) - int32_t(m[5]);
        if (g < 0) g += gTrackNodeCount;
        int32_t h = g / 2;
        if (h < 5) h = 5;
        start = uint16_t(Wrap(int64_t(m[4]) - h));
        break;
    }
    default: break;
    }
    out->start = start;
    out->end = end;
}

namespace {

// Progress of n through (a, b), unclamped. A range that starts where it
// ends has no length: 0.
float Progress(uint32_t range, int32_t n, bool inverse)
{
    // An unknown range leaves both ends at 0, which the equality test below turns into a progress
    // of 0.
    TrackAIRange r = {0, 0};
    TrackAIGetMarkerRange(range, &r);
    const int32_t a = r.start, b = r.end, count = gTrackNodeCount;
    if (a == b) return 0.0f;
    if (a < b) return float(n - a) / float(b - a);
    const float length = float(b + count - a);
    // Matters when the range runs over the end of the lap. From 90 to 10 on 100 nodes the length
    // is 20, and node 95 gives 0.25 either way. Node 50, outside the range, gives 3 normally and
    // -2 when inverse, which the callers clamp to 1 and 0.
    const bool before = inverse ? n < b : n < a;
    return before ? float(n + count - a) / length : float(n - a) / length;
}

} // namespace

float TrackAIRangeProgress(uint32_t range, int32_t n)
{
    const float p = Progress(range, n, false);
    return p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
}

// Differs from TrackAIRangeProgress only for ranges that run over the end of the lap: nodes well
// outside such a range count as not yet started instead of finished.
float TrackAIRangeProgressInv(uint32_t range, int32_t n)
{
    const float p = Progress(range, n, true);
    return p >= 1.0f ? 1.0f : p <= 0.0f ? 0.0f : p;
}

// ---- searching

int32_t TrackAINodeContains(int32_t n, int32_t set, const QKVector *p)
{
    const TrackAINode *a = TrackAIGetNode(n, set);
    if (!a) return 0;
    QKVector ca;
    TrackAINodeCentre(a, &ca);
    // A height window around the node's centre, reaching further down than up, so that a stretch
    // of track far above or below is not matched.
    if (ca.y - 80000.0f > p->y || p->y > ca.y + 50000.0f) return 0;
    // The slice ends at the next node's plane, so the last node of a set that does not go right
    // round contains nothing.
    const TrackAINode *b = TrackAIGetNode(Wrap(int64_t(n) + 1), set);
    if (!b) return 0;
    QKVector cb;
    TrackAINodeCentre(b, &cb);
    // Both plane tests ignore height and accept a point exactly on a plane, so such a point can
    // belong to two neighbouring nodes.
    if ((p->x - cb.x) * b->forward[0] + (p->z - cb.z) * b->forward[2] > 0.0f) return 0;
    const float along = (p->x - ca.x) * a->forward[0] + (p->z - ca.z) * a->forward[2];
    if (along < 0.0f) return 0;
    gFindAlong = along;
    const float dx = p->x - ca.x, dy = p->y - ca.y, dz = p->z - ca.z;
    // Unlike the plane tests, the distance to the centre does include height.
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float r = a->width * gFindRadiusScale * 0.5f;
    if (d2 > r * r) return 0;
    gFindDistSq = d2;
    return 1;
}

// Tests every node of both sets and takes the one whose centre is nearest among those containing
// the point. It fills in node and set but not the fraction; on failure the position is untouched.
int32_t TrackAIFindNodeGlobal(TrackPosition *position, const QKVector *point)
{
    if (!gTrackAI) return 0;
    gFindRadiusScale = 15.0f;
    int32_t bestNode = -1, bestSet = -1;
    float bestD2 = 0.0f, bestAlong = 0.0f;
    for (int32_t s = 0; s < int32_t(TRACKAI_SETS); s++)
        for (int32_t n = 0; n < gTrackNodeCount; n++) {
            if (!TrackAINodeContains(n, s, point)) continue;
            if (bestNode < 0 || gFindDistSq < bestD2) {
                bestNode = n;
                bestSet = s;
                bestD2 = gFindDistSq;
                bestAlong = gFindAlong;
            }
        }
    if (bestNode < 0) return 0;
    position->node = bestNode;
    position->set = bestSet;
    // Later candidates have overwritten the shared value, so the winner's is put back for
    // TrackAIFindNode to read.
    gFindAlong = bestAlong;
    return 1;
}

namespace {

// The fallback of a search: a node that contains the point although the point lies too far to the
// side to be accepted at once.
struct Held {
    bool valid;
    int32_t node, set;
    float along, score;
};

// One walk through set s from start: start, start + 1, start - 1, ... It
// ends, untested, on reaching h again, after 21 indices unless the whole lap
// is searched, or once a candidate is held. True when a node is accepted.
bool Walk(int32_t s, int32_t start, int32_t h, int32_t ownSet, const QKVector *p, Held &held, int32_t *node,
          float *along)
{
    // Without this flag a set offers no fallback; its nodes count only when the point is within
    // their width.
    const bool scored = (gTrackAI->sets[s].flags & 1) != 0;
    // Every index of the lap comes round within two laps of offsets.
    const int64_t limit = gFindFullCircle ? 2 * int64_t(gTrackNodeCount) + 1 : int64_t(kSearchWidth);
    for (int64_t k = 0; k < limit; k++) {
        // Gives 0, 1, -1, 2, -2 and so on, so 21 steps reach 10 nodes either side of the start.
        const int64_t offset = (k & 1) ? (k + 1) / 2 : -(k / 2);
        const int32_t i = Wrap(int64_t(start) + offset);
        if (k > 0 && i == h) break;
        if (!TrackAINodeContains(i, s, p)) continue;
        const float u = std::fabs(TrackAILateralOf(i, s, p));
        // Accepts a point up to a tenth of a half width beyond either edge.
        if (u < 1.1f) {
            *node = i;
            *along = gFindAlong;
            return true;
        }
        if (!scored) continue;
        // A fallback found in the car's own set is not replaced by one from the other set, which
        // can then win only by containing the point within its width.
        if (!(held.valid && s != ownSet)) {
            const float score = u * gFindDistSq;
            if (!held.valid || score < held.score) held = Held{true, i, s, gFindAlong, score};
        }
        if (held.valid) break;
    }
    return false;
}

} // namespace

// Returns 0 when found, 1 with no track and 2 when no node contains the point. The position is
// written only on 0, so after a failure the caller still has its old one. A known position is
// searched from its node outwards, own set first; an unknown one goes through the global search.
int32_t TrackAIFindNode(TrackPosition *position, const QKVector *point)
{
    gFindFraction = -1.0f;
    if (!gTrackAI || gTrackNodeCount <= 0) return 1;
    int32_t node = -1, set = -1;
    float along = 0.0f;
    const bool known = position->node >= 0 && position->node < gTrackNodeCount && position->set >= 0 &&
                       position->set < int32_t(TRACKAI_SETS);
    if (!known) {
        // An unknown node, or one this track does not have.
        TrackPosition found = *position;
        if (!TrackAIFindNodeGlobal(&found, point)) return 2;
        node = found.node;
        set = found.set;
        along = gFindAlong;
    } else {
        // Relies on there being exactly two sets, numbered 0 and 1.
        const int32_t h = position->node, own = position->set, other = 1 - own;
        Held held = {false, 0, 0, 0.0f, 0.0f};
        gFindRadiusScale = 15.0f;
        bool accepted = Walk(own, h, h, own, point, held, &node, &along);
        if (!accepted) {
            // A flagged other set gets a smaller radius, so a point has to be closer to be matched
            // to it.
            gFindRadiusScale = (gTrackAI->sets[other].flags & 1) ? 10.0f : 15.0f;
            // Starts at the fallback node if the first walk left one, but still ends on coming
            // back to the old node.
            accepted = Walk(other, held.valid ? held.node : h, h, own, point, held, &node, &along);
            if (accepted) set = other;
        } else {
            set = own;
        }
        if (!accepted) {
            if (!held.valid) return 2;
            node = held.node;
            set = held.set;
            along = held.along;
        }
    }
    float fraction = along / gTrackAI->sets[set].spacing;
    // Keeps the fraction below 1, so that node plus fraction still truncates to this node. It
    // cannot be negative, since a containing node has the point on or past its plane.
    if (fraction > 0.999f) fraction = 0.999f;
    position->node = node;
    position->set = set;
    position->fraction = fraction;
    gFindFraction = (float(node) + fraction) / float(gTrackNodeCount);
    return 0;
}

// ---- lines

void TrackAILinePointAt(const TrackPosition *position, uint32_t line, float distance, QKVector *out)
{
    if (!gTrackAI || line >= TRACKAI_LINES || position->node < 0 || position->node >= gTrackNodeCount) return;
    const float spacing = gTrackAI->sets[0].spacing;
    // Distance in nodes from the position's own node. With spacing 500, fraction 0.5 and distance
    // 1200 it is 1450 / 500 = 2.9: two nodes on and 0.9 of the way to the next.
    const float x = (spacing * position->fraction + distance) / spacing;
    const int32_t k = WholeNodes(x);
    // Taken from x and not from k, because k has already been reduced to one lap.
    const float f = std::isfinite(x) ? float(double(x) - std::trunc(double(x))) : 0.0f;
    const int32_t m = Wrap(int64_t(position->node) + k);
    const TrackAILinePoint &a = sPoints[line][m], &b = sPoints[line][Wrap(int64_t(m) + 1)];
    *out = QKVector{a.position[0] + (b.position[0] - a.position[0]) * f,
                    a.position[1] + (b.position[1] - a.position[1]) * f,
                    a.position[2] + (b.position[2] - a.position[2]) * f, 0.0f};
}

// Interpolates the line between n and the node after it, then measures that point across node n
// alone. 0 is returned for a missing node as well as for a line on the centre.
float TrackAILineLateral(int32_t n, int32_t set, uint32_t line, float f)
{
    if (n == -1 || line >= TRACKAI_LINES) return 0.0f;
    const TrackAINode *node = TrackAIGetNode(n, set);
    if (!node) return 0.0f;
    const TrackAILinePoint &a = sPoints[line][n], &b = sPoints[line][n + 1 == gTrackNodeCount ? 0 : n + 1];
    const QKVector p = {a.position[0] + (b.position[0] - a.position[0]) * f,
                        a.position[1] + (b.position[1] - a.position[1]) * f,
                        a.position[2] + (b.position[2] - a.position[2]) * f, 0.0f};
    return Lateral(node, &p);
}

// Length along the line from a to b, the shorter way round by node count and negative when that is
// backwards. With 100 nodes, 95 to 5 is -90, corrected to 10 segments forwards.
float TrackAILineDistance(int32_t a, int32_t b, uint32_t line)
{
    if (!gTrackAI || line >= TRACKAI_LINES) return 0.0f;
    const int32_t count = gTrackNodeCount;
    a = Wrap(a);
    b = Wrap(b);
    int32_t d = b - a;
    if (d > count / 2) d -= count;
    else if (d < -(count / 2)) d += count;
    const TrackAILinePoint *p = sPoints[line];
    auto segment = [&](int32_t i) {
        const TrackAILinePoint &u = p[i], &v = p[Wrap(int64_t(i) + 1)];
        const QKVector s = {v.position[0] - u.position[0], v.position[1] - u.position[1],
                            v.position[2] - u.position[2], 0.0f};
        return QKVectorLength(&s);
    };
    float sum = 0.0f;
    if (d >= 0)
        for (int32_t k = 0; k < d; k++) sum += segment(Wrap(int64_t(a) + k));
    else
        for (int32_t k = 1; k <= -d; k++) sum -= segment(Wrap(int64_t(a) - k));
    return sum;
}

// Projects a length f along the line's direction at n onto the node's forward direction. The
// result shrinks as the line cuts across the track.
float TrackAILineForwardComponent(int32_t n, int32_t set, uint32_t line, float f)
{
    const TrackAINode *node = TrackAIGetNode(n, set);
    if (!node || line >= TRACKAI_LINES) return 0.0f;
    const TrackAILinePoint &p = sPoints[line][n];
    return node->forward[0] * (f * p.direction[0]) + node->forward[1] * (f * p.direction[1]) +
           node->forward[2] * (f * p.direction[2]);
}

float TrackAILineCurvature(int32_t n, uint32_t line)
{
    if (!gTrackAI || line >= TRACKAI_LINES) return 0.0f;
    // The headings compared lie this many nodes ahead and behind, 100000 units each way; with
    // spacing 500 that is 200 nodes.
    const int32_t k = WholeNodes(100000.0f / gTrackAI->sets[0].spacing);
    const float a = sPoints[line][Wrap(int64_t(n) + k)].heading;
    const float b = sPoints[line][Wrap(int64_t(n) - k)].heading;
    // Heading behind minus heading ahead, brought back into one turn. Behind 0.9 and ahead -0.9
    // give 1.8, corrected to -0.2, so the result is -0.4. It lies within -2 to 2.
    float d = b - a;
    if (d > 1.0f) d -= 2.0f;
    else if (d < -1.0f) d += 2.0f;
    return 2.0f * d;
}

float TrackAILineCurvatureAhead(int32_t n, int32_t set, uint32_t line, float distance)
{
    if (!gTrackAI || line >= TRACKAI_LINES) return 0.0f;
    // Uses the curvature stored at installation for the node that far ahead, and gives 0 if the
    // set does not reach that node.
    const int32_t m = Wrap(int64_t(n) + WholeNodes(distance / gTrackAI->sets[0].spacing));
    const TrackAINode *node = TrackAIGetNode(m, set);
    if (!node) return 0.0f;
    return TrackInfoEdgeFactor(sPoints[line][m].curvature, node->value);
}

// ---- widths, shade and lights

uint32_t TrackAILateralLimits(const TrackAINode *node, uint32_t mask, float *lower, float *upper)
{
    // These wide values come back unchanged when no limit applies, so the caller can clamp with
    // them in any case.
    float lo = -100000.0f, hi = 100000.0f;
    uint32_t flags = 0;
    bool lowerTaken = false;
    // The low eight bits say which limits the track defines; bits 16 to 23 say which of those are
    // upper bounds. The others are lower bounds, and the tightest of each kind wins.
    const uint32_t defined = gTrackAI ? gTrackAI->limitMask : 0;
    for (uint32_t k = 0; k < 8; k++) {
        if (!(mask & defined & (1u << k))) continue;
        const float v = node->limits[k];
        if (defined & (1u << (16 + k))) {
            if (v < hi) hi = v;
        } else {
            if (v > lo) lo = v;
            lowerTaken = true;
        }
        flags |= 1u << k;
    }
    // Either of these two mask bits asks for a lower bound no further out than the near edge, and
    // both are reported when it takes effect.
    if ((mask & 0x500u) && (!lowerTaken || lo < -1.0f)) {
        lo = -1.0f;
        flags |= 0x500u;
    }
    // Pulls the upper bound in when limit 1 was used. A narrowing of 1.5 with a factor of 1 takes
    // off 0.5 * 0.4 = 0.2; the clamp holds the cut to 0.4 times the factor.
    if (gTrackAIWidthFactor > 0.0f && (flags & 2u)) {
        float x = node->narrowing - 1.0f;
        x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
        hi -= x * gTrackAIWidthFactor * 0.4f;
    }
    *lower = lo;
    *upper = hi;
    return flags;
}

// Zero or less switches the narrowing in TrackAILateralLimits off.
float TrackAISetWidthFactor(float f)
{
    gTrackAIWidthFactor = f;
    return f;
}

// Blends the stored shade across the node and then towards the neighbour. A return of 0 leaves the
// value at 1, full sun. The offset p - q must be taken from the node's centre for the lookup to
// match where TrackAIBuildLateralFlags took its samples.
int32_t TrackAISunShadeAt(const TrackPosition *position, const QKVector *p, float *value, const QKVector *q)
{
    *value = 1.0f;
    if (position->node == -1) return 0;
    const TrackAINode *a = TrackAIGetNode(position->node, position->set);
    if (!a) return 0;
    const QKVector v = {p->x - q->x, p->y - q->y, p->z - q->z, 0.0f};
    const QKVector fa = Vec(a->forward), la = Vec(a->lateral);
    float along = QKVectorDot(&fa, &v) / gTrackAI->sets[position->set].spacing;
    // Maps laterals -2 to 2 onto samples 0 to 7: the centre gives 3.5, halfway between samples 3
    // and 4.
    const float x = (QKVectorDot(&la, &v) / (a->width * 0.5f) + 2.0f) * 1.75f;
    // Stopping short of 7 keeps the read of sample i + 1 inside the eight; a NaN fails here too.
    if (!(x >= 0.0f && x < 7.0f)) return 0;
    const int32_t i = int32_t(x);
    const float f = x - float(i);
    *value = (float(a->shade[i]) + float(int32_t(a->shade[i + 1]) - int32_t(a->shade[i])) * f) / 255.0f;
    int32_t neighbour;
    if (along > 0.0f) {
        neighbour = Wrap(int64_t(position->node) + 1);
    } else {
        neighbour = Wrap(int64_t(position->node) - 1);
        along = -along;
    }
    if (along > 1.0f) along = 1.0f;
    const TrackAINode *b = TrackAIGetNode(neighbour, position->set);
    // At the end of a set there is no neighbour, so this node's own shade stands.
    if (!b) return 1;
    const float vb = (float(b->shade[i]) + float(int32_t(b->shade[i + 1]) - int32_t(b->shade[i])) * f) / 255.0f;
    *value = (vb - *value) * along + *value;
    return 1;
}

// Lateral and height are stored in hundreds of units. The lateral is measured from the node's near
// edge, not its centre, and the height is added straight up.
void TrackAINodeLightPosition(const TrackAINode *node, const TrackAINodeLight *light, QKVector *out)
{
    const float k = float(light->lateral) * 100.0f;
    *out = QKVector{node->position[0] + node->lateral[0] * k,
                    node->position[1] + node->lateral[1] * k + float(light->height) * 100.0f,
                    node->position[2] + node->lateral[2] * k, 0.0f};
}

// Replaces the current light set with the node's two lights, faded by distance, plus the sky's
// ambient light.
void TrackAISetNodeLights(const TrackAINode *node, const TrackAINodeLights *entry, const QKVector *viewer)
{
    const QKVector forward = Vec(node->forward);
    const QKVector rel = {viewer->x - node->position[0], viewer->y - node->position[1],
                          viewer->z - node->position[2], 0.0f};
    // How far the viewer is along the node's forward direction. Both lights are moved by the same
    // amount, so they stay level with the viewer and only the sideways and vertical distance
    // counts.
    const float a = QKVectorDot(&rel, &forward);
    gQKLightCount = 0;
    for (uint32_t j = 0; j < 2; j++) {
        const TrackAINodeLight &e = entry->light[j];
        QKVector at;
        TrackAINodeLightPosition(node, &e, &at);
        at.x += forward.x * a;
        at.y += forward.y * a;
        at.z += forward.z * a;
        QKVector d = {viewer->x - at.x, viewer->y - at.y, viewer->z - at.z, 0.0f};
        const float distance = QKVectorLength(&d);
        const float nearDistance = float(e.nearDistance) * 100.0f, fade = float(e.fadeDistance) * 100.0f;
        // Without a fade the light is simply on up to its near distance.
        float intensity = fade != 0.0f ? (nearDistance + fade - distance) / fade : (distance <= nearDistance ? 1.0f : -1.0f);
        // Beyond its reach a light is left out entirely. With near distance 1000 and fade 500, a
        // distance of 1250 gives 0.5 and anything past 1500 is negative.
        if (!(intensity >= 0.0f)) continue;
        if (intensity > 1.0f) intensity = 1.0f;
        Light *light = &sNodeLight[j];
        if (light->frame) QKFrameSetDirection(light->frame, &d);
        ColourRecord colour;
        std::memcpy(&colour, e.colour, sizeof colour);
        QKLightSetColourBlock(light, &colour);
        gQKLightSet[gQKLightCount++] = LightSetEntry{light, intensity, 0, {}, {}};
    }
    // Must come before the ambient light is added, or with both node lights out of reach the
    // ambient light would be first in the set and be chosen for shading.
    QKLightSetShadingLight(gQKLightCount ? gQKLightSet[0].light : nullptr);
    // The sky's ambient light is null while no sky lights are held, and the set then has just the
    // node lights.
    if (gSkyAmbientLight) gQKLightSet[gQKLightCount++] = LightSetEntry{gSkyAmbientLight, 1.0f, 6, {}, {}};
    QKLightCommit();
}
