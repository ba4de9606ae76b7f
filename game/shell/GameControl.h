// Game control: the 40 driver slots that link a driver (a local player, the
// AI, the replay) to a car. Every 40 ms the "GameControl" object fills each
// active slot's control word from its controller and derives the
// edge-masked word the car latches; game control also creates and destroys
// the cars of the slots and keeps their car data and textures loaded by
// reference count.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;
struct CarSetup;
struct SeasonTeamRecord;

enum : uint32_t {
    GAMECONTROL_SLOTS = 40,
    GAMECONTROL_GRID_SLOTS = 40,
    GAMECONTROL_START_RECORD_BYTES = 48,
    GAMECONTROL_NEUTRAL_WORD = 0x200000,   // gear field 2, everything else 0
    // Bits 25 and 27 to 31 reach the car only in the tick they rise in.
    GAMECONTROL_HELD_BITS = 0x5ffffff,
    GAMECONTROL_LABEL_BYTES = 16,
};

// One driver. The first four fields are the ones most modules read.
struct DriverSlot {
    int32_t index = -1;            // its own number 0..39; -1 free
    QKObjectHandle carObject = QK_NO_OBJECT;   // the slot's "Car" object
    uint32_t pressedWord = GAMECONTROL_NEUTRAL_WORD;   // this tick's word, edge-masked: what the car reads
    int32_t inputIndex = -1;       // input set of the local player who drives it, -1 none
    uint32_t controlWord = GAMECONTROL_NEUTRAL_WORD;   // this tick's word
    uint32_t controller = 0;       // ControllerType
    uint8_t startRecord[GAMECONTROL_START_RECORD_BYTES] = {};
    const SeasonTeamRecord *team = nullptr;
};

extern DriverSlot gDriverSlots[GAMECONTROL_SLOTS];
// Slots of every registered car, in registration order.
extern int32_t gActiveSlots[GAMECONTROL_SLOTS];
extern int32_t gActiveCount;
// Slots of the race field (team index 5 to 20, local players included).
extern int32_t gFieldSlots[GAMECONTROL_SLOTS];
extern uint32_t gFieldCount;
extern uint32_t gSlotCount;        // occupied slots
extern int32_t gServiceSlot;       // the team-0 service car, -1 none
extern int32_t gIncidentSlot;      // the team-2 incident car, -1 none
extern int32_t gPlayerDriver;      // the first local player's slot, -1 none
// The grid table: driver slot by grid slot, -1 empty.
extern int32_t gGridTable[GAMECONTROL_GRID_SLOTS];
// The pause menu's driver slot and input set.
extern int32_t gPauseMenuDriver;
extern int32_t gPauseMenuInput;
extern QKGameObject *gGameControlObject;
extern QKGameObjectClass gGameControlClass;

// Car resources held by reference count: one entry per active slot, taken
// when the first reference is.
struct CarResourceEntry {
    int32_t carData;               // car-list index
    int32_t livery;                // season texture ids, -1 none
    int32_t helmet;
};
extern uint32_t gCarResourceRefs;
extern CarResourceEntry gCarResourceTable[GAMECONTROL_SLOTS];
extern uint32_t gCarResourceCount;

// ---- slots and cars. Each create answers the slot, or -1 when the car is
// refused (no free slot, a team, team record or car data id past the
// season's tables); the refusal is printed naming the field.
int32_t GameControlCreatePlayerCar(uint32_t controller, const uint8_t *startRecord, const CarSetup *setup,
                                   uint32_t teamNumber, const char *driverName, const char *teamName,
                                   int32_t creationValue);
int32_t GameControlCreateCar(uint32_t teamIndex);
void GameControlDestroyCar(int32_t slot);
void GameControlDestroyAllCars();
// Called by the car's create and destroy.
void GameControlRegisterCar(int32_t slot, uint32_t teamIndex, QKObjectHandle car, uint32_t controller);
void GameControlUnregisterCar(int32_t slot);
void GameControlChooseController(int32_t slot);
void GameControlAssignControllers();
// Loads the car data of the start record's byte 2 and the slot team's
// textures (a car restored from a snapshot); false when refused.
bool GameControlLoadDriverCar(int32_t slot, const uint8_t *startRecord);
bool GameControlLoadCarEntry(const CarResourceEntry *entry);
void GameControlFreeCarEntry(const CarResourceEntry *entry);
void GameControlFillCarEntry(const SeasonTeamRecord *team, int32_t carData, CarResourceEntry *entry);
void GameControlSetupDriverRecord(SeasonTeamRecord *team, const uint8_t *startRecord, uint32_t teamNumber,
                                  const char *driverName, const char *teamName);
// The names a player's team record stands for when it is not a season team.
const char *GameControlDriverName(int32_t slot);
// Sets a player's own driver name of a slot (a restored car's); "" clears it.
void GameControlSetDriverName(int32_t slot, const char *name);
void GameControlAcquireCarResources();
void GameControlReleaseCarResources();

// ---- the words
// The word the car latches: word with bits 25 and 27 to 31 kept only where
// they were clear in the previous word.
uint32_t GameControlPressedWord(uint32_t word, uint32_t previous);
void GameControlUpdate(QKGameObject *object);
// The label over a human-driven car's view ("S3", "AUTODRIVE", "MP" or
// empty) by the view's countdown value.
void GameControlCarLabel(const CarRecord *car, int32_t countdown, char label[GAMECONTROL_LABEL_BYTES]);

// ---- requests and small operations
void GameControlRequestSeek(uint32_t time);
uint32_t GameControlForcePitCamera();

// ---- slots by number (free slots and numbers outside 0..39 answer none)
QKObjectHandle DriverSlotCar(int32_t slot);
CarRecord *GameControlSlotCar(int32_t slot);
QKObjectHandle GameControlSlotHandle(int32_t slot);
uint8_t *GameControlStartRecord(int32_t slot);
int32_t GameControlSlotInput(int32_t slot);          // -1 none
uint32_t GameControlSlotController(int32_t slot);    // 0 none
uint32_t *GameControlSlotPressedWord(int32_t slot);  // null outside 0..39
const SeasonTeamRecord *GameControlSlotTeamRecord(int32_t slot);
void DriverSlotSetController(int32_t slot, uint32_t type);

// ---- life cycle
// Frees every slot and empties the lists (the class init's and the
// object's destroy's part).
void GameControlClearSlots();
void GameControlClassInit();
void GameControlShutdown();
