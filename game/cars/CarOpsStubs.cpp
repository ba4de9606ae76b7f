// Stand-ins for modules not built yet, one section per module.
#include "game/cars/CarOpsStubs.h"

#include "game/cars/Car.h"

#include <cstring>


// ---- AI drivers stand-in

// ---- car collision body stand-in
namespace {
struct PartsEntry {
    const CarRecord *car;
    CarModelPartsStub parts;
};
PartsEntry sParts[40];
uint32_t sPartsCount = 0;
}  // namespace

CarModelPartsStub *CarModelPartsOf(const CarRecord *car)
{
    for (uint32_t i = 0; i < sPartsCount; i++)
        if (sParts[i].car == car) return &sParts[i].parts;
    return nullptr;
}

CarModelPartsStub *CarModelPartsStubGive(const CarRecord *car)
{
    CarModelPartsStub *p = CarModelPartsOf(car);
    if (!p) {
        if (sPartsCount == 40) return nullptr;
        sParts[sPartsCount].car = car;
        p = &sParts[sPartsCount++].parts;
    }
    *p = CarModelPartsStub{};
    for (uint32_t k = 1; k < CAR_MODEL_PARTS; k++) {
        p->present[k] = 1;
        p->partObject[k] = QK_NO_OBJECT;
    }
    return p;
}

void CarModelPartsStubClear() { sPartsCount = 0; }

float CarModelGetPartDamage(const CarRecord *car, uint32_t part)
{
    const CarModelPartsStub *p = CarModelPartsOf(car);
    return p && part < CAR_MODEL_PARTS && p->present[part] ? p->damage[part] : 0.0f;
}

uint32_t CarModelIsPartDamaged(const CarRecord *car, uint32_t part) { return CarModelGetPartDamage(car, part) > 0.0f; }

uint32_t CarModelIsPartAttached(const CarRecord *car, uint32_t part)
{
    const CarModelPartsStub *p = CarModelPartsOf(car);
    return p && part < CAR_MODEL_PARTS && p->present[part] && !p->detached[part];
}

void CarModelRepairPart(CarRecord *car, uint32_t part)
{
    CarModelPartsStub *p = CarModelPartsOf(car);
    if (!p || part >= CAR_MODEL_PARTS) return;
    p->damage[part] = 0.0f;
    p->detached[part] = p->loose[part] = 0;
}

void CarModelRepairAll(CarRecord *car)
{
    for (uint32_t k = 1; k < CAR_MODEL_PARTS; k++) CarModelRepairPart(car, k);
}

// ---- front end stand-in
uint32_t gFrontEndInputLock = 0;
