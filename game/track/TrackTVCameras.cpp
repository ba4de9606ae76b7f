/*
 * Checks and installs the track section of TV cameras and their ball-shaped zones, and chooses the
 * camera for a car or a point. The handler installs the section and then lists the camera groups
 * in use; TVCameraChoose turns the caller's selector into a group mask with that list, and
 * searches the zones with it. The camera and zone pointers lead into the caller's section, which
 * must stay in memory while installed. The zone search indexes cameras without a test of its own
 * and relies on the section check having passed.
 */
#include "game/track/TrackTVCameras.h"

#include "game/track/TrackData.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const uint8_t *gTVCameras = nullptr;
// Only the first gTVCameraGroupCount entries are meaningful.
uint8_t gTVCameraGroups[TVCAMERA_GROUPS];
uint32_t gTVCameraGroupCount = 0;

static const TVCamera *sCameras = nullptr;
static const TVCameraZone *sZones = nullptr;
static int32_t sCameraCount = 0, sZoneCount = 0;

static uint32_t U32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// countAt and offsetAt are byte positions in the header, which the caller must already know to be
// present.
static bool Fits(const uint8_t *section, uint32_t bytes, uint32_t countAt, uint32_t offsetAt, uint32_t size,
                 const char *what, char *why, size_t whySize)
{
    const int32_t count = int32_t(U32(section, countAt));
    const uint32_t offset = U32(section, offsetAt);
    if (count < 0) {
        std::snprintf(why, whySize, "the number of %s is %d", what, count);
        return false;
    }
    return TrackDataArrayFits(bytes, TVCAMERAS_HEADER, uint32_t(count), offset, size, 4, what, why, whySize);
}

bool TVCamerasSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < TVCAMERAS_HEADER) {
        std::snprintf(why, whySize, "%u bytes, its header needs %u", bytes, TVCAMERAS_HEADER);
        return false;
    }
    // Both arrays must be known to lie inside the section before the loop below reads any zone.
    if (!Fits(section, bytes, 4, 16, sizeof(TVCamera), "cameras", why, whySize) ||
        !Fits(section, bytes, 8, 20, sizeof(TVCameraZone), "zones", why, whySize))
        return false;
    const uint32_t cameras = U32(section, 4), zones = U32(section, 8);
    const uint8_t *zone = section + U32(section, 20);
    for (uint32_t i = 0; i < zones; i++) {
        TVCameraZone z;
        std::memcpy(&z, zone + sizeof z * i, sizeof z);
        // DeepestZone uses this number directly as an index into the cameras.
        if (z.camera >= cameras) {
            std::snprintf(why, whySize, "zone %u names camera %u of %u", i, z.camera, cameras);
            return false;
        }
        // The radius is a divisor in DeepestZone. Written as a negated comparison, the test
        // refuses NaN along with zero and negative values.
        if (!(z.radius > 0.0f) || !std::isfinite(z.radius)) {
            std::snprintf(why, whySize, "zone %u has the radius %g", i, double(z.radius));
            return false;
        }
    }
    return true;
}

void TVCamerasSetSection(uint8_t *section, uint32_t bytes)
{
    char why[160];
    if (!section || !TVCamerasSectionCheck(section, bytes, why, sizeof why)) {
        gTVCameras = nullptr;
        sCameras = nullptr;
        sZones = nullptr;
        sCameraCount = sZoneCount = 0;
        return;
    }
    gTVCameras = section;
    sCameraCount = int32_t(U32(section, 4));
    sZoneCount = int32_t(U32(section, 8));
    sCameras = reinterpret_cast<const TVCamera *>(section + U32(section, 16));
    sZones = reinterpret_cast<const TVCameraZone *>(section + U32(section, 20));
}

void TVCamerasRebuildGroups()
{
    // Each group in use is listed once: cameras with the group bits 0x5 and 0x4 give the list 0, 2
    // and a count of 2.
    gTVCameraGroupCount = 0;
    for (uint32_t g = 0; g < TVCAMERA_GROUPS; g++)
        for (int32_t i = 0; i < sCameraCount; i++)
            if (sCameras[i].groups & (1u << g)) {
                gTVCameraGroups[gTVCameraGroupCount++] = uint8_t(g);
                break;
            }
}

int32_t TVCamerasSectionHandler(uint8_t *section, uint32_t bytes)
{
    TVCamerasSetSection(section, bytes);
    // At unload the group list stays as it was.
    if (gTVCameras) TVCamerasRebuildGroups();
    return 0;
}

const TVCamera *TVCameraGet(int32_t n) { return n >= 0 && n < sCameraCount ? &sCameras[n] : nullptr; }

int32_t TVCameraValue(int32_t n)
{
    const TVCamera *c = TVCameraGet(n);
    // The -1 for a missing camera is also what a camera without a path holds, so callers cannot
    // tell the two apart.
    return c ? c->path : -1;
}

uint32_t TVCameraCount() { return uint32_t(sCameraCount); }

// The deepest zone holding the point among those whose camera passes the
// mask (every zone when all), or null.
static const TVCameraZone *DeepestZone(const QKVector &p, bool all, uint32_t mask)
{
    const TVCameraZone *best = nullptr;
    float bestDepth = 0.0f;
    for (int32_t i = 0; i < sZoneCount; i++) {
        const TVCameraZone &z = sZones[i];
        if (!all && !(sCameras[z.camera].groups & mask)) continue;
        const float dx = p.x - z.centre[0], dy = p.y - z.centre[1], dz = p.z - z.centre[2];
        // Depth is relative to the zone's size: 1 at the centre, 0 on the surface, negative
        // outside. A point 50 from the centre of a zone of radius 100 has depth 0.5, and loses to
        // one 100 from the centre of a zone of radius 400, with 0.75.
        const float depth = (z.radius - std::sqrt(dx * dx + dy * dy + dz * dz)) / z.radius;
        // Starting from 0 leaves out points on the surface or outside, and on a tie the earlier
        // zone stays.
        if (depth > bestDepth) {
            bestDepth = depth;
            best = &z;
        }
    }
    return best;
}

int32_t TVCameraChoose(QKObjectHandle car, const QKVector *point, int32_t current, int32_t *selector,
                       int32_t apply)
{
    if (!gTVCameras) return current;
    bool all = true;
    uint32_t mask = 0;
    // With -1, or with no groups listed, every camera is allowed and the selector is left as it
    // is.
    if (*selector != -1 && gTVCameraGroupCount > 0) {
        // The result is below the group count and is written back, so later calls keep the same
        // group. With selector 0x80000001, a random 7 and 3 groups, (1 + 7) % 3 stores position 2.
        if (*selector < 0)
            *selector = int32_t((uint32_t(*selector & 0x7fffffff) + uint32_t(CrtRand() & 15)) % gTVCameraGroupCount);
        const uint32_t s = uint32_t(*selector);
        if (s & TVCAMERA_SELECT_GROUP) {
            // Two bits reach groups 0 to 2 only: 0x40000002 has low 2, which gives the mask 1 <<
            // 1, group 1.
            const uint32_t low = s & 3u;
            all = low == 0;
            mask = all ? 0u : 1u << (low - 1);
        } else {
            // A position kept from a track with more groups wraps.
            all = false;
            mask = 1u << gTVCameraGroups[s % gTVCameraGroupCount];
        }
    }

    TrackPosition position = {-1, 0, 0.0f, 0};
    float along = 0.0f;
    if (car != QK_NO_OBJECT) CarGetTrackPosition(car, &position, &along);
    const TVCameraZone *zone = nullptr;
    // The point is read only when no track position is known; otherwise it is ignored.
    if (position.node == -1) {
        zone = DeepestZone(*point, all, mask);
    } else {
        // Back along the centre line, 100000 at a time, down to 5000000.
        for (int32_t k = 0; k <= 50 && !zone; k++) {
            QKVector probe;
            TrackAILinePointAt(&position, 6, -100000.0f * float(k), &probe);
            zone = DeepestZone(probe, all, mask);
        }
    }
    if (!zone) return current;
    const int32_t chosen = int32_t(zone->camera);
    // An unchanged choice returns before the eye is placed, even when apply is set.
    if (chosen == current) return current;
    if (apply) {
        const float *p = sCameras[chosen].position;
        CameraPlaceAt(p[0], p[1], p[2], p[3]);
    }
    return chosen;
}

void TVCamerasStub(int32_t, int32_t, int32_t) {}
