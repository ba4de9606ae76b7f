// Stand-ins for the modules the car operations and the car control call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (with the matching section of
// CarOpsStubs.cpp).
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;
// ---- game control stand-in: the parts of a driver slot the cars read.
extern int32_t gServiceSlot;     // slot of the team-0 service car, -1 none
// The slot's input set, -1 for a car no local player drives (the default).
int32_t GameControlSlotInput(int32_t slot);
void GameControlStubSetSlotInput(int32_t slot, int32_t input);
// The slot's controller (ControllerType), 0 for none (the default).
uint32_t GameControlSlotController(int32_t slot);
void GameControlStubSetSlotController(int32_t slot, uint32_t controller);
// The slot's edge-masked control word; null outside 0..39.
uint32_t *GameControlSlotPressedWord(int32_t slot);
// The grid table: driver slot by grid slot, -1 empty.
enum : uint32_t { GAMECONTROL_GRID_SLOTS = 40 };
extern int32_t gGridTable[GAMECONTROL_GRID_SLOTS];
void GameControlStubClearSlots();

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
