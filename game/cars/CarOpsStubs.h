// Stand-ins for the modules the car operations and the car control call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (with the matching section of
// CarOpsStubs.cpp).
#pragma once

#include "engine/QKGameObject.h"
#include "game/shell/GameControl.h"

#include <cstdint>

struct CarRecord;

// ---- car collision body stand-in: what the operations ask of the model's
// parts 1 to 8 (the wheels 1-4, the wings 7 and 8).
enum : uint32_t { CAR_MODEL_PARTS = 9 };
struct CarModelPartsStub {
    uint8_t present[CAR_MODEL_PARTS];    // the model has the part
    uint8_t detached[CAR_MODEL_PARTS];   // broken off the car
    uint8_t loose[CAR_MODEL_PARTS];      // off the car and still a car-part object
    float damage[CAR_MODEL_PARTS];
    QKObjectHandle partObject[CAR_MODEL_PARTS];
};
// The parts of the car's model, null when the car has none (the default).
CarModelPartsStub *CarModelPartsOf(const CarRecord *car);
// Test set-up: gives the car a model whose parts 1 to 8 are all present.
CarModelPartsStub *CarModelPartsStubGive(const CarRecord *car);
void CarModelPartsStubClear();
float CarModelGetPartDamage(const CarRecord *car, uint32_t part);   // 0 none
uint32_t CarModelIsPartDamaged(const CarRecord *car, uint32_t part);
uint32_t CarModelIsPartAttached(const CarRecord *car, uint32_t part);
void CarModelRepairPart(CarRecord *car, uint32_t part);
void CarModelRepairAll(CarRecord *car);

// ---- front end stand-in: the input lock the menu dispatcher holds while it
// serves a page (the page on screen is gCurrentMenuPage of the menu pages).
#include "game/frontend/MenuPages.h"
extern uint32_t gFrontEndInputLock;
