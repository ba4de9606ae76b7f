#include "game/track/TrackStubs.h"

#include "engine/QK3D/QKCamera.h"

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- incident vehicles stand-in

// ---- camera stand-in
void QKCameraRotateToView(const QKVector *direction, QKVector *out)
{
    const float (*m)[4] = gQKObjectToView->m;
    // Copied first so that out may be the same vector as direction. The matrix's fourth row is not
    // used, so only its rotation applies and w becomes 0.
    const QKVector d = *direction;
    out->x = d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0];
    out->y = d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1];
    out->z = d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2];
    out->w = 0.0f;
}

// ---- mesh-tree stand-in
// ---- car operations stand-in
namespace {
struct CarStub {
    QKObjectHandle handle;
    QKVector body;
    CarRecord record;
};
CarStub sCars[GAMECONTROL_SLOTS];
uint32_t sCarCount = 0;
} // namespace

// A live "Car" object's record, else a registered test car's.
CarRecord *CarGetRecord(QKObjectHandle car)
{
    if (CarRecord *r = CarFromHandle(car)) return r;
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].handle == car) return &sCars[i].record;
    return nullptr;
}

void CarGetBodyPosition(QKObjectHandle car, QKVector *out)
{
    const CarRecord *r = CarGetRecord(car);
    for (uint32_t i = 0; i < sCarCount; i++)
        if (&sCars[i].record == r) {
            *out = sCars[i].body;
            return;
        }
    if (r && r->body) {
        *out = r->body->current->position;
        return;
    }
    *out = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
}

bool CarStubAdd(QKObjectHandle car, const QKVector &position)
{
    if (sCarCount == GAMECONTROL_SLOTS) return false;
    CarStub &stub = sCars[sCarCount++];
    // The slot may still hold a car from before CarStubClear, so it is wiped before the fields
    // below are set.
    std::memset(static_cast<void *>(&stub.record), 0, sizeof stub.record);
    stub.handle = car;
    stub.record.handle = car;
    stub.body = position;
    stub.record.trackNode = -1;
    stub.record.route = -1;
    // As a car with no slot yet, of a field team, not placed in the race.
    stub.record.index = -1;
    stub.record.teamIndex = 21;
    stub.record.racePosition = -1;
    stub.record.raceDistance = -1.0f;
    stub.record.aiState.car = car;
    return true;
}

// Only the count is reset; old records stay in memory until their slots are filled again.
void CarStubClear() { sCarCount = 0; }

void CarStubSetBodyPosition(QKObjectHandle car, const QKVector &position)
{
    // Does not stop at the first match, so duplicates of a handle all move together, while
    // CarGetRecord finds only the first.
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].handle == car) sCars[i].body = position;
}

// ---- call recording
std::vector<std::string> &TrackStubLog()
{
    // Built on the first call, so recording works even from another file's static initialiser.
    static std::vector<std::string> sLog;
    return sLog;
}

void TrackStubRecord(const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Lines longer than 255 characters are cut.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TrackStubLog().push_back(line);
}

// ---- views stand-in
uint32_t gViewReflectionPass = 0;

void CarStubSetTrackPosition(QKObjectHandle car, const TrackPosition *position)
{
    // Gives up only when the car is unknown and the table is full, so the lookup below always
    // finds a record.
    if (!CarGetRecord(car) && !CarStubAdd(car, QKVector{0.0f, 0.0f, 0.0f, 1.0f})) return;
    CarRecord *r = CarGetRecord(car);
    r->trackNode = position->node;
    r->route = position->set;
    r->trackFraction = position->fraction;
    r->trackWord4 = position->word4;
}
