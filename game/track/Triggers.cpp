/*
 * Turns the track's gate records, each a pair of end points and a width factor, into upright
 * planes with a centre and a radius, and tests points against them. The section handler checks the
 * data and builds the gates; TriggersPlaceStartLine then finds where gate 0 lies along the lap and
 * sets the crossing tolerance from the node spacing. It must run after the gates are built, since
 * the build resets both values. The two point tests only read the gates and the tolerance.
 */
#include "game/track/Triggers.h"

#include "engine/QKDebug.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackData.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const char *const gTriggerNames[TRIGGERS_GATES] = {"Start", "Split 1", "Split 2", "S.C. Lights Off",
                                                   "Rolling Start"};

Trigger gTriggers[TRIGGERS_GATES];
const uint8_t *gTriggersSection = nullptr;
float gTriggerTolerance = 50000.0f;
float gStartLineOffset = 0.0f;

namespace {

constexpr float kFirstTolerance = 50000.0f;

// Copies the bytes out, so the address needs no particular alignment.
template <typename T>
T Read(const uint8_t *at)
{
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

} // namespace

bool TriggersSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < TRIGGERS_HEADER_SIZE) {
        std::snprintf(why, whySize, "%u bytes, too short for its %u-byte header", bytes, TRIGGERS_HEADER_SIZE);
        return false;
    }
    const int32_t count = Read<int32_t>(section);
    const uint32_t records = Read<uint32_t>(section + 4);
    if (count < 1 || count > int32_t(TRIGGERS_GATES)) {
        std::snprintf(why, whySize, "the gate count %d is outside 1..%u", count, TRIGGERS_GATES);
        return false;
    }
    // The sum is taken in 64 bits because an offset near the 32-bit limit would otherwise wrap
    // round and seem to fit. The count is already known to be positive, so its cast cannot turn a
    // negative number into a huge one.
    if (records % 4 || uint64_t(records) + uint64_t(count) * TRIGGERS_RECORD_SIZE > bytes) {
        std::snprintf(why, whySize, "the gate records (offset %u, %d of %u bytes) do not fit the %u bytes from the section to the end of the file",
                      records, count, TRIGGERS_RECORD_SIZE, bytes);
        return false;
    }
    return true;
}

int32_t TriggersSectionHandler(uint8_t *section, uint32_t bytes)
{
    if (!section) {
        // Only the pointer is cleared; the gates keep their old values, and TriggersPlaceStartLine
        // goes by the pointer.
        gTriggersSection = nullptr;
        return 0;
    }
    char why[160];
    if (!TriggersSectionCheck(section, bytes, why, sizeof why)) {
        QKFatalError("Triggers: %s: the section is damaged: %s.", gTrackDataName, why);
        return 0;
    }
    TriggersBuild(section);
    return 0;
}

void TriggersBuild(const uint8_t *section)
{
    // The section must already have passed TriggersSectionCheck, as the count and offset are used
    // here without another test.
    gTriggersSection = section;
    gStartLineOffset = 0.0f;
    gTriggerTolerance = kFirstTolerance;
    const int32_t count = Read<int32_t>(section);
    const uint8_t *records = section + Read<uint32_t>(section + 4);
    for (uint32_t i = 0; i < TRIGGERS_GATES; i++) {
        Trigger &t = gTriggers[i];
        if (int32_t(i) >= count) {
            // A gate this track does not define must not keep the last track's.
            t = Trigger{};
            continue;
        }
        const uint8_t *r = records + i * TRIGGERS_RECORD_SIZE;
        int32_t a[3], b[3];
        for (int k = 0; k < 3; k++) {
            a[k] = Read<int32_t>(r + 4 * k);
            b[k] = Read<int32_t>(r + 12 + 4 * k);
        }
        const float factor = Read<float>(r + 28);
        // Subtracted as integers and only then made float: 100000001 and 100000005 differ by 4,
        // but rounded to float first they would differ by 8.
        QKVector d = {float(b[0] - int64_t(a[0])), float(b[1] - int64_t(a[1])), float(b[2] - int64_t(a[2])), 0.0f};
        // Taken before d is normalised, since the width is lost afterwards.
        const float length = QKVectorLength(&d);
        QKVectorNormalise(&d);
        // Half the width, scaled by the record's factor: ends 200000 apart with a factor of 1.5
        // give a radius of 150000.
        t.radius = length * factor * 0.5f;
        // The gate's direction turned a quarter in the x-z plane: (1, 0, 0) gives (0, 0, -1).
        // Swapping the two end points flips the normal, and with it the side that counts as past.
        t.normal = QKVector{d.z, 0.0f, -d.x, 0.0f};
        // Summed in 64 bits: two far-out end points must not wrap.
        t.centre = QKVector{float((int64_t(a[0]) + b[0]) >> 1), float((int64_t(a[1]) + b[1]) >> 1),
                            float((int64_t(a[2]) + b[2]) >> 1), 0.0f};
        // Stored so that TriggerIsPast needs just one dot product per point.
        t.planeOffset = QKVectorDot(&t.centre, &t.normal);
    }
}

void TriggersPlaceStartLine()
{
    if (!gTriggersSection) {
        // This track has no gates (its data lacks the section, which the
        // loader has reported): the lap counts from node 0, not from the
        // last track's start gate.
        gStartLineOffset = 0.0f;
        if (gTrackAI) gTriggerTolerance = gTrackAI->sets[0].spacing;
        return;
    }
    TrackPosition position = {0, 0, 0.0f, 0};
    // Set for this one search and put back at once, so that later searches run without it.
    gFindFullCircle = 1;
    TrackAIFindNode(&position, &gTriggers[TRIGGER_START].centre);
    gFindFullCircle = 0;
    if (gFindFraction < 0.0f) {
        // The lap would be counted from nowhere; keep it counted from node 0.
        QKFatalError("Triggers: %s: the centre of gate 0 \"%s\" lies on no node of the lap.", gTrackDataName,
                     gTriggerNames[TRIGGER_START]);
        gStartLineOffset = 0.0f;
    } else {
        gStartLineOffset = gFindFraction;
    }
    // Replaces the starting tolerance with the node spacing of set 0; without track AI data the
    // value from the build stays.
    if (gTrackAI) gTriggerTolerance = gTrackAI->sets[0].spacing;
}

int32_t TriggerIsPast(const QKVector *point, uint32_t n)
{
    if (n >= TRIGGERS_GATES) return 0;
    // The plane has no edges here, so a point far to the side counts as well. With normal (0, 0,
    // -1) and the centre at z 1000 the offset is -1000; a point at z 1500 gives -1500 and is past,
    // while one exactly on the plane is not.
    return QKVectorDot(point, &gTriggers[n].normal) < gTriggers[n].planeOffset ? 1 : 0;
}

int32_t TriggerIsCrossing(const QKVector *point, uint32_t n)
{
    if (n >= TRIGGERS_GATES) return 0;
    const Trigger &t = gTriggers[n];
    QKVector v;
    QKVectorSub(point, &t.centre, &v);
    // Signed distance from the gate's plane, measured along its normal.
    const float s = QKVectorDot(&v, &t.normal);
    if (std::fabs(s) > gTriggerTolerance) return 0;
    // Removing the part along the normal leaves the offset within the plane, height included, so
    // the gate acts as a disc. With a radius of 150000, a point 100000 from the centre in the
    // plane is crossing, and one exactly on the rim is not.
    const QKVector w = {v.x - t.normal.x * s, v.y - t.normal.y * s, v.z - t.normal.z * s, 0.0f};
    return QKVectorLength(&w) < t.radius ? 1 : 0;
}
