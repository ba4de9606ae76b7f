/*
 * Cuts the view to a prepared camera set-up around the pit box when a crew animation starts.
 * PitCamerasLoad fills gPitCameraData from the file through PitCamerasParse. PitCamerasPostShot
 * then takes a row of the shot table, finds its record, has PitCamerasMakeShot place it in the
 * world and offers the result to the director. Until the records are loaded, and again after
 * PitCamerasFree, posting a shot returns 0.
 */
#include "game/view/PitCameras.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/CarTick.h"
#include "game/race/PitCrew.h"
#include "game/view/Camera.h"

const char kPitCamFile[] = "\\misc\\pitcam.dat";
std::vector<PitCamRecord> gPitCameraData;

// Callers pick a shot by its row number, so the order of the rows must hold. Several rows may
// share a record, as rows 7 and 8 share record 6. The highest record named is 28, which is why the
// file needs at least 29.
const PitCameraShot gPitCameraShots[PIT_CAMERA_SHOTS] = {
    {0, 0, 0, 1.0f},   {0, 4, 0, 1.0f},   {0, 1, 1, 1.0f},   {0, 2, 2, 1.0f},   {0, 5, 3, 1.0f},
    {0, 6, 4, 1.0f},   {0, 8, 5, 1.0f},   {1, 0, 6, 1.0f},   {1, 4, 6, 1.0f},   {1, 1, 7, 1.0f},
    {1, 2, 8, 1.0f},   {1, 10, 9, 1.0f},  {1, 11, 9, 1.0f},  {1, 13, 10, 1.0f}, {1, 14, 11, 1.0f},
    {1, 15, 12, 1.0f}, {1, 16, 13, 1.0f}, {1, 17, 14, 1.0f}, {2, 18, 15, 1.0f}, {2, 19, 15, 1.0f},
    {2, 22, 15, 1.0f}, {2, 20, 16, 1.0f}, {2, 24, 17, 1.0f}, {2, 26, 17, 1.0f}, {2, 25, 18, 1.0f},
    {2, 19, 19, 1.0f}, {3, 18, 20, 1.0f}, {3, 22, 20, 1.0f}, {3, 29, 20, 1.0f}, {3, 20, 21, 1.0f},
    {3, 30, 22, 1.0f}, {4, 34, 23, 0.3f}, {4, 35, 24, 0.3f}, {4, 36, 25, 0.3f}, {5, 37, 26, 0.5f},
    {5, 38, 26, 0.5f}, {7, 32, 27, 1.0f}, {7, 33, 27, 0.1f}, {8, 41, 28, 0.2f},
};

namespace {

// Builds the bits from single bytes, so neither the host's byte order nor the alignment of p
// matters.
float F32(const uint8_t *p)
{
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

const char *const kFields[4] = {"eye", "second eye", "look point", "second look point"};

}  // namespace

int32_t PitCamerasParse(const uint8_t *bytes, uint32_t size, const char *file, std::vector<PitCamRecord> *out,
                        char *why, uint32_t whySize)
{
    // Emptied first and filled only at the very end, so a failure leaves no records behind, not
    // even those read before the bad one.
    out->clear();
    // 29 records take 1972 bytes. A file of 2000 has 28 bytes over and is refused, naming record
    // 29, counted from 0, as cut short.
    if (size % PITCAM_RECORD_BYTES != 0) {
        std::snprintf(why, whySize, "%s: %u bytes are not whole records of 68 (record %u is cut short)", file, size,
                      size / PITCAM_RECORD_BYTES);
        return -1;
    }
    const uint32_t n = size / PITCAM_RECORD_BYTES;
    if (n < PITCAM_RECORDS) {
        std::snprintf(why, whySize, "%s: %u records, the cameras need 29 (record %u is missing)", file, n, n);
        return -1;
    }
    std::vector<PitCamRecord> records(n);
    for (uint32_t r = 0; r < n; r++) {
        const uint8_t *p = bytes + r * PITCAM_RECORD_BYTES;
        QKVector *points[4] = {&records[r].eye, &records[r].eyeEnd, &records[r].look, &records[r].lookEnd};
        for (uint32_t f = 0; f < 4; f++) {
            float v[4];
            for (uint32_t c = 0; c < 4; c++) {
                // The fourth word of each point must be finite too, although 1 is stored in its
                // place.
                v[c] = F32(p + 16 * f + 4 * c);
                if (!std::isfinite(v[c])) {
                    std::snprintf(why, whySize, "%s: record %u: %s value %u is not a number", file, r, kFields[f], c);
                    return -1;
                }
            }
            *points[f] = {v[0], v[1], v[2], 1.0f};
        }
        records[r].moving = uint32_t(p[64]) | uint32_t(p[65]) << 8 | uint32_t(p[66]) << 16 | uint32_t(p[67]) << 24;
    }
    *out = std::move(records);
    return 0;
}

void PitCamerasLoad()
{
    PitCamerasFree();
    QKFileDescriptor file = QKFileOpen(kPitCamFile);
    if (!QKFileExists(file)) {
        QKFileClose(file);
        QKFatalError("%s is missing", kPitCamFile);
        return;
    }
    const QKMemoryHandle loaded = QKFileLoad(file);
    QKFileClose(file);
    char why[200] = "";
    const int32_t result =
        loaded != QK_MEMORY_NONE ? PitCamerasParse(static_cast<const uint8_t *>(QKMemoryGetPointer(loaded)), QKMemoryGetSize(loaded),
                                 kPitCamFile, &gPitCameraData, why, sizeof why)
               : -1;
    // The parsed records are copies, so the file's bytes can go before the result is looked at. An
    // empty reason means that the load itself failed, and the general message is used.
    if (loaded != QK_MEMORY_NONE) QKMemoryFree(loaded);
    if (result != 0) QKFatalError("%s", why[0] ? why : "\\misc\\pitcam.dat cannot be read");
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
void PitCamerasFree() { std::vector<PitCamRecord>().swap(gPitCameraData); }

uint32_t PitCrewAnimOffset(uint8_t modelKind)
{
    // A model's own animation number plus its offset gives the global id: animation 3 of kind 1 is
    // 34 + 3 = 37. An unknown kind gets 0, the same as kind 0.
    static const uint8_t kOffsets[4] = {0, 34, 39, 41};
    return modelKind < 4 ? kOffsets[modelKind] : 0;
}

uint32_t PitCamerasShotLength(uint32_t globalAnimation)
{
    if (globalAnimation >= sizeof gPitCrewDurations / sizeof gPitCrewDurations[0]) return 0;
    // To the nearest ms: the durations are whole ms that f32 cannot all hold
    // (4.62 is 4.6199999), and truncating would lose one.
    return uint32_t(std::lround(double(gPitCrewDurations[globalAnimation]) * 1000.0));
}

void PitCamerasMakeShot(const PitCamRecord &record, const QKMatrix *pitBox, float weight, uint32_t lengthMs,
                        QKObjectHandle camera, DirectorShotEvent *out)
{
    *out = {};
    auto place = [pitBox](const QKVector &p, QKVector *to) {
        QKMatrixTransformPointTo(pitBox, &p, to);
        to->w = 1.0f;
    };
    place(record.eye, &out->eyeStart);
    place(record.look, &out->lookStart);
    if (record.moving) {
        place(record.eyeEnd, &out->eyeEnd);
        place(record.lookEnd, &out->lookEnd);
    } else {
        // A still record's end points are copied as they are, in the pit box's space, so with a
        // duration of 0 these two are not world positions.
        out->eyeEnd = record.eyeEnd;
        out->lookEnd = record.lookEnd;
    }
    // Two separate times: duration is the length of the camera's move, while fallTime is the
    // length of the crew animation. The priority starts at the row's weight, with 0 as its final
    // value.
    out->duration = record.moving;
    out->priority = weight;
    out->finalPriority = 0.0f;
    out->fallTime = lengthMs;
    out->camera = camera;
}

uint32_t PitCamerasPostShot(uint32_t row, const CarRecord *car, FrameNode *pitRoot, uint32_t globalAnimation)
{
    // The test for a negative index is needed besides the comparison, because a car at -1 would
    // match a viewed driver of -1.
    if (row >= PIT_CAMERA_SHOTS || !car || !pitRoot || car->index != gViewedDriver || car->index < 0) return 0;
    const PitCameraShot &shot = gPitCameraShots[row];
    if (shot.record >= gPitCameraData.size()) return 0;
    QKGameObject *camera = CarGetViewCamera(car);
    if (!camera) return 0;
    DirectorShotEvent event;
    // The pit box's matrix is read once, here, so the shot keeps the place the box had at the cut.
    PitCamerasMakeShot(gPitCameraData[shot.record], QKFrameGetWorld(pitRoot), shot.weight,
                       PitCamerasShotLength(globalAnimation), camera->handle, &event);
    return DirectorPostShot(&event);
}
