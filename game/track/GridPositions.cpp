/*
 * Looks up fixed spots of the track and builds car matrices standing on the road. The section
 * handler checks the raw section and keeps a pointer into it, so lookups read those bytes in place
 * and the section must outlive them. Placing a car turns a lap fraction into a point, finds the
 * track node there, builds the axes from it and, without a hint, drops the position onto the
 * collision surface. The hint is shared state that serves one placement.
 */
#include "game/track/GridPositions.h"
#include "game/race/SafetyCars.h"

#include "engine/QKCollide.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamics.h"
#include "engine/QKEngineStubs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const uint8_t *gGridPositions = nullptr;
const TrackPosition *gGridHint = nullptr;

static int32_t sSpotCount = 0;
static int32_t sGlobTex = -1;

static int32_t Count(const uint8_t *section)
{
    int32_t n;
    std::memcpy(&n, section, sizeof n);
    return n;
}

bool GridPositionsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < 4) {
        std::snprintf(why, whySize, "%u bytes leave no room for the spot count", bytes);
        return false;
    }
    const int32_t count = Count(section);
    if (count < 0 || count > int32_t(GRID_MAX_SPOTS)) {
        std::snprintf(why, whySize, "the spot count %d is outside 0..%u", count, GRID_MAX_SPOTS);
        return false;
    }
    // Even a count of 0 needs 7312 bytes. The matrices end at 16 + 114 * 64 = 7312, where this
    // table begins, so the one test covers them too.
    const uint64_t end = uint64_t(GRID_KINDS_AT) + 4u * uint64_t(count);
    if (end > bytes) {
        std::snprintf(why, whySize, "the kind table of %d spots ends at %llu, past the section's %u bytes", count,
                      static_cast<unsigned long long>(end), bytes);
        return false;
    }
    return true;
}

int32_t GridPositionsSectionHandler(uint8_t *section, uint32_t bytes)
{
    char why[160];
    const bool good = section && GridPositionsSectionCheck(section, bytes, why, sizeof why);
    // A null or refused section also uninstalls the one before it, and the count drops to 0 with
    // it.
    gGridPositions = good ? section : nullptr;
    sSpotCount = good ? Count(section) : 0;
    SafetyCarsTrackInit();
    return 0;
}

// Scans in section order, so the first of two equal pairs wins. The result points into the
// installed section.
const QKMatrix *GridPositionFind(int32_t kind, int32_t number)
{
    if (!gGridPositions) return nullptr;
    for (int32_t i = 0; i < sSpotCount; i++) {
        int16_t pair[2];
        // Entry i of the table belongs to matrix i: spot 3 has its pair at 7312 + 12 = 7324 and
        // its matrix at 16 + 192 = 208.
        std::memcpy(pair, gGridPositions + GRID_KINDS_AT + 4 * i, sizeof pair);
        if (pair[0] == kind && pair[1] == number)
            return reinterpret_cast<const QKMatrix *>(gGridPositions + GRID_MATRICES_AT + 64 * i);
    }
    return nullptr;
}

int32_t GridPositionNumbers(int32_t kind)
{
    static const int32_t kNumbers[5] = {34, 34, 8, 4, 34};
    return kind < 0 || kind > 4 ? 0 : kNumbers[kind];
}

int32_t GridPositionLowestNumber(int32_t kind)
{
    for (int32_t n = 0; n < GridPositionNumbers(kind); n++)
        if (GridPositionFind(kind, n)) return n;
    return -1;
}

// Only the pointer is kept, so the hint must live until the next placement has read it.
void GridPositionSetHint(const TrackPosition *hint) { gGridHint = hint; }

static void SetRow(QKMatrix *m, int row, const QKVector &v, float w)
{
    m->m[row][0] = v.x;
    m->m[row][1] = v.y;
    m->m[row][2] = v.z;
    m->m[row][3] = w;
}

void GridPositionPlaceCar(int32_t set, int32_t line, float fraction, float lateral, QKMatrix *out)
{
    const float lap = TrackAIToLapFraction(fraction);
    QKVector p = {0.0f, 0.0f, 0.0f, 1.0f};
    // A fraction whose node the set does not hold is placed on the lap.
    if (!TrackAIPointAtDistance(set, &p, lap, lateral)) {
        set = 0;
        if (!TrackAIPointAtDistance(0, &p, lap, lateral)) return;
    }
    // With 400 nodes a lap of 0.25 falls on node 100. A lap of 1.0 would give 400, one past the
    // last node, and wraps to 0.
    float along = lap * float(gTrackNodeCount);
    if (along >= float(gTrackNodeCount)) along -= float(gTrackNodeCount);
    const int32_t madeOn = int32_t(along);

    TrackPosition record = {-1, 0, 0.0f, 0};
    const bool hinted = gGridHint != nullptr;
    if (hinted) {
        record = *gGridHint;
        gGridHint = nullptr;
    }
    if (TrackAIFindNode(&record, &p) != 0) {
        // Missed: the node the point was made on.
        record.node = madeOn;
        record.set = set;
    }
    // The found node's index names the same cross-section in both sets.
    if (record.set != set && TrackAIGetNode(record.node, set))
        TrackAIConvertLateral(record.node, record.node, set, record.set, &lateral);

    const TrackAINode *a = TrackAIGetNode(record.node, record.set);
    if (!a) return;
    // The track's own direction serves unless the driving line has a point at this node.
    QKVector f = {a->forward[0], a->forward[1], a->forward[2], 0.0f};
    if (line >= 0)
        if (const TrackAILinePoint *point = TrackAIGetLinePoint(uint32_t(line), record.node))
            f = {point->direction[0], point->direction[1], point->direction[2], 0.0f};
    const QKVector x = {a->lateral[0], a->lateral[1], a->lateral[2], 0.0f};
    QKVector u;
    QKVectorCross(&x, &f, &u);
    QKMatrixIdentity(out);
    SetRow(out, 0, x, 0.0f);
    SetRow(out, 1, u, 0.0f);
    SetRow(out, 2, f, 0.0f);
    // A driving line need not be perpendicular to the lateral axis, so the axes are squared up
    // before the position is written.
    QKDynamicsOrthonormalise(out);
    SetRow(out, 3, p, 1.0f);
    if (!hinted) GridPositionPlaceAt(out);
}

// Needs a finished up row of unit length: the sweep runs from 100000 units above the position to
// 100000 below. With no hit the position stays.
void GridPositionPlaceAt(QKMatrix *m)
{
    const float *at = m->m[3], *up = m->m[1];
    QKIVector start, end;
    int32_t p[3], u[3];
    for (int i = 0; i < 3; i++) {
        p[i] = int32_t(std::lrint(at[i]));
        u[i] = int32_t(std::lrint(up[i] * 100000.0f));
    }
    start = {p[0] + u[0], p[1] + u[1], p[2] + u[2], 0};
    end = {p[0] - u[0], p[1] - u[1], p[2] - u[2], 0};
    // The flags are global, so they are narrowed for this sweep and put back whether or not it
    // hits.
    const uint32_t mask = gQKCollideFlags;
    gQKCollideFlags = 1;
    if (QKCollideSweepBox(&start, &end, &gQKCollideHit)) {
        CollisionHitInfo hit;
        QKCollideGetHit(QKHIT_POINT, &hit);
        m->m[3][0] = hit.point.x;
        m->m[3][1] = hit.point.y;
        m->m[3][2] = hit.point.z;
        m->m[3][3] = 1.0f;
    }
    gQKCollideFlags = mask;
}

void GridPositionsLoadTexture()
{
    // A handle of 0 or more means loaded. Failures leave it negative, so a later call tries again.
    if (sGlobTex >= 0) return;
    sGlobTex = QKTexFileOpen("GlobTex");
    if (sGlobTex < 0) return;
    if (QKTexFileGetCount(sGlobTex) <= GRID_TEXTURE) {
        QKTexFileClose(sGlobTex);
        sGlobTex = -1;
        return;
    }
    TextureInfo info;
    QKTexFileUseTexture(sGlobTex, GRID_TEXTURE, &info);
}

void GridPositionsFreeTexture()
{
    if (sGlobTex < 0) return;
    QKTexFileReleaseTexture(sGlobTex, GRID_TEXTURE);
    QKTexFileClose(sGlobTex);
    sGlobTex = -1;
}
