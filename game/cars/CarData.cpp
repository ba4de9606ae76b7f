/*
 * Reads car data files of version 12 or 13 into a fixed pool of reference-counted records, and
 * turns set-up settings into the numbers a car runs on. A load checks the bytes in file units,
 * converts them once to internal units, attaches the model and then marks the slot as taken.
 * Car-list entries that name the same folder and file share one record. Blocks 0 and 1 hold the
 * two ends of each adjustable range and block 2 the default, so a setting is a position between
 * the ends. CarApplySetup interpolates with it and writes the results into the car.
 */
#include "game/cars/CarData.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarDrivetrain.h"
#include "game/frontend/SetupPage.h"
#include "game/shell/Season.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// A slot with references at 0 is free, even though its old names and data may still be there.
static CarDataRecord sRecords[CAR_DATA_RECORDS];
static bool sModelsEnabled = true;

enum : uint32_t {
    V12_HEADER_WORDS = 49,
    V12_BLOCK_AT = 0x0e0, V12_BLOCK_BYTES = CAR_DATA_V12_VALUES * 4,
    V13_BLOCK_AT = 0x100,
    MIN_GEARS = 2, MAX_GEARS = 8,
    // Block values this module reads.
    V_SPRING = 1, V_ARB_SCALE = 2, V_RIDE = 3, V_BUMP = 4, V_REBOUND = 5, V_WING = 7, V_CAMBER = 10, V_TOE = 11,
    REAR = 12, V_POSITION = 28, V_MASS = 32, V_MEAN_WING = 37, V_BRAKE = 38, V_GEAR_COUNT = 39, V_RATIO = 40,
    V_FINAL_DRIVE = 50, V_REV_LIMIT = 72, V_GEAR_FACTOR = 76,
};

// One rpm is 0.10472 radians a second; this is a fiftieth of that, so a tick lasts 1/50 second.
static const float kRpmToRadiansPerTick = 0.0020943952f;
static const float kDegreesToRadians = 6.2831855f * 0.0027777778f;

// ------------------------------------------------------------------ reading

namespace {

struct Reader {
    const char *name;
    char *error;
    size_t errorSize;

    // Returns false so that a check can report and leave in one statement. A null or empty error
    // buffer drops the text but still fails the check.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char what[192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(what, sizeof(what), format, args);
        va_end(args);
        if (error && errorSize) std::snprintf(error, errorSize, "CarData: \"%s\": %s.", name, what);
        return false;
    }
};

}  // namespace

// Version 12 stores the scaled values in internal units; this brings them to
// file units so that one conversion serves both versions.
static void UpgradeBlock(float *v)
{
    // Two passes, axle 0 for the front values and 12 for the rear. The factors undo those in
    // CarDataConvert: an internal spring rate of 2 becomes 5000 here, and 5000 * 0.0001 * 4 gives
    // 2 again.
    for (uint32_t axle = 0; axle <= REAR; axle += REAR) {
        v[axle + V_SPRING] = v[axle + V_SPRING] * 0.25f * 10000.0f;
        v[axle + V_RIDE] = v[axle + V_RIDE] * 0.0001f;
        v[axle + V_ARB_SCALE] = v[axle + V_ARB_SCALE] * 0.25f;
    }
    for (uint32_t k = V_POSITION; k < V_POSITION + 3; k++) v[k] = v[k] * 0.0001f;
    v[V_BRAKE] = v[V_BRAKE] * 2.5e-5f;
}

// Sets value k and its rear twin.
static void SetAxles(float *v, uint32_t k, float value) { v[k] = v[k + REAR] = value; }

// Fills in the values a version-12 image takes from here rather than from its file. It has to run
// after the blocks are copied, because it writes into them.
static void Version12Defaults(CarDataFile *image)
{
    std::memcpy(image->lodDistances, kCarModelLodDistances, sizeof(image->lodDistances));
    std::memset(image->words59, 0, sizeof(image->words59));
    float *b0 = image->blocks[0].v, *b1 = image->blocks[1].v, *b2 = image->blocks[2].v;

    b0[0] = b0[1] = 0.0f;
    SetAxles(b0, 7, -3.0f), SetAxles(b0, 9, -0.1f), SetAxles(b0, 10, -10.0f), SetAxles(b0, 11, -10.0f);
    b0[37] = 0.0f;
    for (uint32_t k = 76; k <= 85; k++) b0[k] = 0.0f;
    b0[86] = -3.0f, b0[87] = 0.0f, b0[88] = 0.0f;

    SetAxles(b1, 7, 1.0f), SetAxles(b1, 9, 0.1f), SetAxles(b1, 10, 10.0f), SetAxles(b1, 11, 10.0f);
    b1[37] = 1.0f;
    for (uint32_t k = 76; k <= 87; k++) b1[k] = 1.0f;
    b1[88] = 5.0f;

    // Defaults lie inside the ranges set above: toe 0 between -10 and 10 gives setting 0.5, and
    // front wing 0 between 1 and -3 gives 0.25.
    for (uint32_t k : {7u, 9u, 10u, 11u}) SetAxles(b2, k, 0.0f);
    b2[37] = 0.3f;
    // Indexed by gear, reverse first, then neutral, then first gear. Reverse is 0.5 here, above
    // the 0.01 limit, so CarDataConvert leaves these factors alone.
    static const float kGearFactors[10] = {0.5f, 1.0f, 0.6f, 0.7f, 0.8f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
    std::memcpy(b2 + 76, kGearFactors, sizeof(kGearFactors));
    b2[86] = 0.0f, b2[87] = 0.5f, b2[88] = 1.8f;
}

// Values the car code divides by or indexes with, checked in file units.
static bool CheckValues(Reader *r, const CarDataFile &image)
{
    if (image.liveryCount > CAR_DATA_LIVERIES)
        return r->Fail("livery count %u is over %u", image.liveryCount, CAR_DATA_LIVERIES);
    for (uint32_t i = 0; i < CAR_MODEL_LOD_COUNT; i++) {
        const float d = image.lodDistances[i];
        // Written as a negated comparison so that NaN fails too; the checks below use the same
        // form.
        if (!(d > 0.0f) || !std::isfinite(d)) return r->Fail("LOD distance %u (%g) is not above 0", i, double(d));
        if (i && !(d > image.lodDistances[i - 1]))
            return r->Fail("LOD distance %u (%g) is not above the one before it (%g)", i, double(d),
                           double(image.lodDistances[i - 1]));
    }
    const float *b2 = image.blocks[2].v;
    if (!(b2[V_GEAR_COUNT] >= float(MIN_GEARS) && b2[V_GEAR_COUNT] <= float(MAX_GEARS)))
        return r->Fail("gear count (block 2 value 39) %g is outside %u to %u", double(b2[V_GEAR_COUNT]), MIN_GEARS,
                       MAX_GEARS);
    // Block 0's spring rates are 0 in every upgraded version-12 file: the
    // setting-0 end of the range may be 0, the others must carry the car.
    for (uint32_t b = 0; b < 3; b++)
        for (uint32_t k : {uint32_t(V_SPRING), uint32_t(V_SPRING + REAR)}) {
            const float rate = image.blocks[b].v[k];
            if (b == 0 ? !(rate >= 0.0f) : !(rate > 0.0f))
                return r->Fail("spring rate (block %u value %u) %g is not %s 0", b, k, double(rate),
                               b == 0 ? "0 or above" : "above");
        }
    // CarDataGearTopSpeed divides by this.
    if (!(b2[V_FINAL_DRIVE] > 0.0f))
        return r->Fail("final drive (block 2 value 50) %g is not above 0", double(b2[V_FINAL_DRIVE]));
    // RimSpeed multiplies by the rev limit and CarDataGearSettingForSpeed divides by the result,
    // so 0 would break that division.
    if (!(b2[V_REV_LIMIT] > 0.0f))
        return r->Fail("rev limit (block 2 value 72) %g is not above 0", double(b2[V_REV_LIMIT]));
    return true;
}

// Leaves the image in file units and in version-13 form whichever version came in; the caller
// still has to run CarDataConvert. When this returns false the image may be untouched or partly
// valid and must not be used.
bool CarDataReadFile(const uint8_t *bytes, uint32_t size, const char *name, CarDataFile *image, char *error,
                     size_t errorSize)
{
    Reader r{name, error, errorSize};
    if (size < 8) return r.Fail("the file of %u bytes ends before the version word", size);
    uint32_t version;
    std::memcpy(&version, bytes + 4, 4);
    if (version != 12 && version != 13) return r.Fail("version %u is not 12 or 13", version);
    const uint32_t needed = version == 13 ? CAR_DATA_FILE_BYTES : CAR_DATA_V12_BYTES;
    // Checked before any block is copied, so the copies below stay inside the input. A longer file
    // is accepted and its tail ignored.
    if (size < needed) return r.Fail("version %u needs %u bytes, the file holds %u", version, needed, size);

    std::memset(image, 0, sizeof(*image));
    if (version == 13) {
        std::memcpy(image, bytes, CAR_DATA_FILE_BYTES);
    } else {
        std::memcpy(image, bytes, V12_HEADER_WORDS * 4);
        for (uint32_t b = 0; b < 3; b++) {
            std::memcpy(image->blocks[b].v, bytes + V12_BLOCK_AT + b * V12_BLOCK_BYTES, V12_BLOCK_BYTES);
            UpgradeBlock(image->blocks[b].v);
        }
        Version12Defaults(image);
        image->version = 13;
    }
    return CheckValues(&r, *image);
}

// Scales in place, so it must run exactly once per image; a second run would multiply ride heights
// by 10000 again. A file ride height of 0.05 becomes 500, which is 10000 units to the metre.
void CarDataConvert(CarDataFile *image)
{
    for (SetupBlock &block : image->blocks) {
        float *v = block.v;
        for (uint32_t axle = 0; axle <= REAR; axle += REAR) {
            v[axle + V_SPRING] = v[axle + V_SPRING] * 0.0001f * 4.0f;
            v[axle + V_RIDE] = v[axle + V_RIDE] * 10000.0f;
            v[axle + V_ARB_SCALE] = v[axle + V_ARB_SCALE] * 4.0f;
        }
        for (uint32_t k = V_POSITION; k < V_POSITION + 3; k++) v[k] = v[k] * 10000.0f;
        v[V_BRAKE] = v[V_BRAKE] * 40000.0f;
    }
    // Reverse gets half the factor of first gear when the file gives none.
    if (image->blocks[2].v[V_GEAR_FACTOR] < 0.01f)
        for (SetupBlock &block : image->blocks) block.v[V_GEAR_FACTOR] = block.v[V_GEAR_FACTOR + 2] * 0.5f;
}

// ------------------------------------------------------------------ the pool

static bool EntryNames(uint32_t carListIndex, const char **folder, const char **file)
{
    const SeasonCarEntry *entry = SeasonCar(carListIndex);
    if (!entry) return false;
    *folder = SeasonText(entry->folder);
    *file = SeasonText(entry->file);
    return true;
}

// Compares names rather than car-list indices, which is what lets two entries share a record. The
// reference test comes first because a released slot keeps its old names.
static CarDataRecord *FindLoaded(const char *folder, const char *file)
{
    for (CarDataRecord &record : sRecords)
        if (record.references && std::strcmp(record.folder, folder) == 0 && std::strcmp(record.file, file) == 0)
            return &record;
    return nullptr;
}

// Takes no reference, so the result is good only while some other holder keeps the record loaded.
CarDataRecord *CarDataFind(uint32_t carListIndex)
{
    const char *folder, *file;
    if (!EntryNames(carListIndex, &folder, &file)) return nullptr;
    return FindLoaded(folder, file);
}

// Each non-null result counts as one reference and needs one CarDataRelease. Until references is
// set near the end, a failed load leaves the slot free for the next attempt.
CarDataRecord *CarDataLoad(uint32_t carListIndex)
{
    const char *folder, *file;
    if (!EntryNames(carListIndex, &folder, &file)) {
        QKDebugPrint("CarData: car-list entry %u does not exist.\n", carListIndex);
        return nullptr;
    }
    if (CarDataRecord *shared = FindLoaded(folder, file)) {
        shared->references++;
        return shared;
    }
    CarDataRecord *record = nullptr;
    for (CarDataRecord &r : sRecords)
        if (!r.references) {
            record = &r;
            break;
        }
    if (!record) return nullptr;

    // A name cut short when stored would no longer match in FindLoaded, and the same car would
    // then be loaded twice.
    for (const char *name : {folder, file})
        if (std::strlen(name) >= CAR_DATA_NAME_BYTES) {
            QKFatalError("CarData: car-list entry %u: the car %s name \"%.40s...\" is longer than %u characters.",
                         carListIndex, name == folder ? "folder" : "file", name, CAR_DATA_NAME_BYTES - 1);
            return nullptr;
        }
    char path[QK_FILE_NAME_SIZE];
    std::snprintf(path, sizeof(path), "Cars\\%s\\%s.bcd", folder, file);

    QKMemoryHandle handle = QKFileLoad(QKFileOpenOnce(path));
    if (handle == QK_MEMORY_NONE) return nullptr;
    QKFileWaitLoaded(handle);
    CarDataFile image;
    char error[256];
    const bool good = CarDataReadFile(static_cast<const uint8_t *>(QKMemoryGetPointer(handle)),
                                      QKMemoryGetSize(handle), path, &image, error, sizeof(error));
    // Freed before the result is tested so that both outcomes release it; the image and the error
    // text are copies by now.
    QKMemoryFree(handle);
    if (!good) {
        QKFatalError("%s", error);
        return nullptr;
    }

    CarDataConvert(&image);
    record->data = image;
    CarDataFile &d = record->data;
    // The record counts as taken only once its model is sound too.
    if (sModelsEnabled) {
        const float ride = std::max(d.blocks[1].v[V_RIDE], d.blocks[1].v[V_RIDE + REAR]);
        if (!CarModelLoad(&record->model, folder, file, ride, d.liveryCount, d.liveryIds, d.trimIds)) return nullptr;
        // Points into the pooled record, not the local image, so the distances stay valid after
        // this function returns.
        record->model.lodDistances = d.lodDistances;
        // -1 means the car has no writable texture; other negative numbers are refused below.
        if (d.writableTexture != -1) {
            const uint32_t textures = QKTexFileGetCount(record->model.textures);
            if (d.writableTexture < 0 || uint32_t(d.writableTexture) >= textures) {
                QKFatalError("CarData: \"%s\": the writable texture (word 48) %d is not in the car's set of %u "
                             "textures.", path, d.writableTexture, textures);
                // The record has no reference yet, so CarDataRelease would ignore it; the model
                // has to be released here.
                CarModelRelease(&record->model);
                return nullptr;
            }
            CarModelSetWritableTexture(&record->model, d.writableTexture);
        }
    }
    std::snprintf(record->folder, sizeof(record->folder), "%s", folder);
    std::snprintf(record->file, sizeof(record->file), "%s", file);
    // From here on FindLoaded can see the record, so its data, model and names must already be
    // complete.
    record->references = 1;
    // RimSpeed multiplies by this radius, so it shifts the gear speeds of these entries. It
    // follows the model load so that it replaces any radius set there.
    if (carListIndex >= 6 && carListIndex <= 9) record->model.rearWheelRadius = 3557.0f;
    QKDebugPrint("CarData: \"%s\" loaded%s.\n", path, sModelsEnabled ? " with its model" : "");
    return record;
}

uint32_t CarDataReferencesHeld()
{
    uint32_t n = 0;
    for (const CarDataRecord &record : sRecords) n += record.references;
    return n;
}

// A null or already free record is ignored, which keeps the count from going below 0. The last
// release gives up the model; the slot can then be reused.
void CarDataRelease(CarDataRecord *record)
{
    if (!record || !record->references) return;
    if (--record->references == 0 && sModelsEnabled) CarModelRelease(&record->model);
}

uint32_t CarDataRecordsInUse()
{
    uint32_t n = 0;
    for (const CarDataRecord &record : sRecords) n += record.references ? 1 : 0;
    return n;
}

void CarDataEnableModels() { sModelsEnabled = true; }
void CarDataShutdown() {}

// ------------------------------------------------------------------ set-ups

// Wheels 0 and 1 take the front values k, wheels 2 and 3 the rear k + 12.
static uint32_t AxleOffset(uint32_t wheel) { return wheel >= 2 ? uint32_t(REAR) : 0u; }

// The inverse of Lerp: where x lies between a and b, with a reversed range allowed. Equal ends
// give 0.5 instead of a division by 0. Nothing is clamped, so an x outside the range gives a
// result outside 0 to 1.
float CarDataInv(float a, float b, float x) { return a == b ? 0.5f : (x - a) / (b - a); }

static float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// 1 / x, and 0 for a ratio of 0 (neutral).
static float Reciprocal(float x) { return x != 0.0f ? 1.0f / x : 0.0f; }

// The reciprocal ratio of gear g at setting t: it moves linearly with t.
static float InverseRatio(const CarDataRecord *record, uint32_t gear, float t)
{
    if (gear > 9) return 0.0f;
    // Setting 0 is block 1 and setting 1 is block 0, the reverse of the springs and dampers. With
    // ratios 2 and 4, setting 0.5 gives 0.5 + (0.25 - 0.5) * 0.5 = 0.375, a ratio of 2.67 rather
    // than 3.
    const float r1 = Reciprocal(record->data.blocks[1].v[V_RATIO + gear]);
    const float r0 = Reciprocal(record->data.blocks[0].v[V_RATIO + gear]);
    return r1 + (r0 - r1) * t;
}

// Length units per tick at the rev limit per unit of reciprocal overall ratio.
static float RimSpeed(const CarDataRecord *record)
{
    // For 10000 rpm and a radius of 3557: 20.944 radians a tick * 3557 is about 74498 units a
    // tick.
    return record->data.blocks[2].v[V_REV_LIMIT] * kRpmToRadiansPerTick * record->model.rearWheelRadius;
}

float CarDataGearRatio(const CarDataRecord *record, uint32_t gear, float t)
{
    return Reciprocal(InverseRatio(record, gear, t));
}

float CarDataGearTopSpeed(const CarDataRecord *record, uint32_t gear, float t)
{
    const float finalDrive = record->data.blocks[2].v[V_FINAL_DRIVE];
    // 180000 is the ticks in an hour and the last factor is 1 / 1.609e7, the units in a mile. At
    // 74498 units a tick, ratio 1 and final drive 4 give about 208 mph.
    return InverseRatio(record, gear, t) / finalDrive * RimSpeed(record) * 180000.0f * 6.2150406e-8f;
}

float CarDataGearSettingForSpeed(const CarDataRecord *record, uint32_t gear, float mph)
{
    if (gear > 9) return 0.0f;
    const float b1 = record->data.blocks[1].v[V_RATIO + gear], b0 = record->data.blocks[0].v[V_RATIO + gear];
    if (b1 == 0.0f || b0 == 0.0f) return 0.0f;
    // Runs CarDataGearTopSpeed backwards to the reciprocal ratio this speed needs; 5.5555556e-6 is
    // 1 / 180000. The setting returned is not held to 0 to 1, so a speed out of the gear's reach
    // shows as a value beyond either end.
    const float x = mph * 1.609e7f * 5.5555556e-6f / RimSpeed(record) * record->data.blocks[2].v[V_FINAL_DRIVE];
    return CarDataInv(1.0f / b1, 1.0f / b0, x);
}

// Front toe in degrees; the rear value is not consulted.
float CarDataSetupValue(const CarDataRecord *record, float t)
{
    return Lerp(record->data.blocks[0].v[V_TOE], record->data.blocks[1].v[V_TOE], t);
}

float CarDataAxleSetupValue(const CarDataRecord *record, uint32_t wheel, float t)
{
    const uint32_t k = V_CAMBER + AxleOffset(wheel);
    return Lerp(record->data.blocks[0].v[k], record->data.blocks[1].v[k], t);
}

// Finds the settings that make CarApplySetup reproduce block 2. The layout is eight values per
// wheel, then two wings at 32 and 33, then ten gears from 34.
void CarDataDefaultSetup(const CarDataRecord *record, CarSetup *setup)
{
    const float *b0 = record->data.blocks[0].v, *b1 = record->data.blocks[1].v, *b2 = record->data.blocks[2].v;
    float *s = setup->v;
    for (uint32_t w = 0; w < 4; w++) {
        const uint32_t o = AxleOffset(w);
        auto inv = [&](uint32_t k) { return CarDataInv(b0[k + o], b1[k + o], b2[k + o]); };
        s[8 * w + 0] = inv(V_SPRING);
        // Ride height is stored as a length in file units, not as a position in a range;
        // CarApplySetup multiplies it back by 10000.
        s[8 * w + 1] = b2[V_RIDE + o] * 0.0001f;
        s[8 * w + 2] = inv(V_BUMP);
        s[8 * w + 3] = inv(V_REBOUND);
        s[8 * w + 4] = 30.0f;
        s[8 * w + 5] = inv(V_CAMBER);
        s[8 * w + 6] = inv(V_TOE);
        s[8 * w + 7] = 1.0f;
    }
    // Wings run from block 1 at setting 0 to block 0 at setting 1.
    s[32] = CarDataInv(b1[V_WING], b0[V_WING], b2[V_WING]);
    s[33] = CarDataInv(b1[V_WING + REAR], b0[V_WING + REAR], b2[V_WING + REAR]);
    for (uint32_t g = 0; g < 10; g++) {
        const float r0 = b0[V_RATIO + g], r1 = b1[V_RATIO + g], r2 = b2[V_RATIO + g];
        // Uses reciprocals because InverseRatio interpolates those. A ratio of 0 in any block, as
        // for neutral, gives setting 0 and avoids the division.
        s[34 + g] = r0 == 0.0f || r1 == 0.0f || r2 == 0.0f ? 0.0f : CarDataInv(1.0f / r1, 1.0f / r0, 1.0f / r2);
    }
}

// Reads the car's springRate and wheelMaxRide, so both must be set for this wheel before the call.
float CarSuspensionRest(const CarRecord *car, uint32_t w, float rideHeight)
{
    // The rest length: what the car's weight share compresses the spring by,
    // plus the set ride height, no longer than the suspension allows.
    const float weight = car->carData->data.blocks[2].v[V_MASS] * 9.81f * 4.0f;
    const QKVector &mount = car->wheelMount[w];
    // w ^ 2 is the wheel on the other axle and w ^ 1 the one across the same axle. The shares
    // follow the lever rule about the origin: with this mount at z 1.5 and the other at -1, the
    // share is 1 / 2.5 = 0.4, so the farther axle carries less.
    const float axleShare = CarDataInv(car->wheelMount[w ^ 2].z, mount.z, 0.0f);
    const float sideShare = CarDataInv(car->wheelMount[w ^ 1].x, mount.x, 0.0f);
    // The rate carries the same factor of 4 as the weight, so it cancels. A load of 1500 N on
    // 100000 N/m becomes 6000 / 40 = 150 units, or 0.015 m.
    const float rate = car->springRate[w];
    // A spring of no stiffness gives way to the full travel.
    const float deflection = rate > 0.0f ? weight * axleShare * sideShare / rate : INFINITY;
    // This also turns the infinite deflection of a zero rate into the full travel.
    return std::min(car->wheelMaxRide[w], deflection + rideHeight);
}

// With copy the car keeps its own set-up, the default if none is given. Without copy it points at
// the caller's object, which must then outlive its use by the car; a null set-up re-applies the
// one stored in the car.
void CarApplySetup(CarRecord *car, CarSetup *setup, bool copy)
{
    const CarDataRecord *record = car->carData;
    if (!record) return;
    // Works on the caller's object and comes before the copy, so the car's copy receives the
    // clamped ratios.
    if (setup && (car->flags & CAR_RACE_ENTRANT)) SetupClampGearRatios(record, setup);
    if (copy) {
        if (setup) car->setup = *setup;
        else CarDataDefaultSetup(record, &car->setup);
        car->activeSetup = &car->setup;
    } else {
        car->activeSetup = setup ? setup : &car->setup;
    }
    const float *s = car->activeSetup->v;
    const float *b0 = record->data.blocks[0].v, *b1 = record->data.blocks[1].v;

    for (uint32_t w = 0; w < 4; w++) {
        const uint32_t o = AxleOffset(w);
        auto lerp = [&](uint32_t k, float t) { return Lerp(b0[k + o], b1[k + o], t); };
        car->springRate[w] = lerp(V_SPRING, s[8 * w + 0]);
        car->bumpDamping[w] = lerp(V_BUMP, s[8 * w + 2]);
        car->reboundDamping[w] = lerp(V_REBOUND, s[8 * w + 3]);
        car->tyrePressure[w] = s[8 * w + 4];
        car->wheelToe[w] = lerp(V_TOE, s[8 * w + 6]) * kDegreesToRadians;
        car->wheelCamber[w] = lerp(V_CAMBER, s[8 * w + 5]) * kDegreesToRadians;
    }
    CarSetWings(car, s[32], s[33]);

    for (uint32_t w = 0; w < 4; w++) {
        // Must precede the call below, which limits its result to this value and also needs the
        // spring rate from the loop above.
        car->wheelMaxRide[w] = b1[V_RIDE + AxleOffset(w)];
        car->wheelProbeLength[w] = CarSuspensionRest(car, w, s[8 * w + 1] * 10000.0f);
    }
    // Replaces the loop's result for wheel 1, the one wheel the jacker acts on. Each step adds
    // 12.5 units, so a jacker of 4 raises the ride height by 50 units, or 5 mm, still within
    // wheelMaxRide.
    car->wheelProbeLength[1] = CarSuspensionRest(car, 1, s[9] * 10000.0f + float(car->jacker) * 12.5f);
    // The gear number stays the same; the call comes last, when activeSetup already points at the
    // new gear settings.
    CarSetGear(car, car->gear);
}
