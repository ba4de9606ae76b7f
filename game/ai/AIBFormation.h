// The formation queue: under a caution and a rolling start the cars run
// single file behind the pace car. One global queue of car handles, head
// first, with each car's position by car index and, per car, the set of cars
// it must stay behind (its hold mask).
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint32_t {
    AIB_FORMATION_CARS = 40,
    AIB_FORMATION_SAVE_FIXED = 484,  // + 4 per queued car
    // Formation flag byte of AIBState.
    AIBFF_CLAIM_HEAD = 0x01,
    AIBFF_FROM_PIT_BOX = 0x02,
    AIBFF_TO_BACK = 0x04,
    AIBFF_LEFT_AT_PIT_EXIT = 0x08,
    AIBFF_IN_FORMATION = 0x20,
};

void AIBFormationReset();
// 0 for a car with CarFlags 0x200000 (no physics) whatever its index says.
uint32_t AIBFormationIsInQueue(QKObjectHandle car);
QKObjectHandle AIBFormationGetHead();
QKObjectHandle AIBFormationGetTail();
// The queue position, -1 when not queued (no flag test).
int32_t AIBFormationGetIndex(QKObjectHandle car);
uint32_t AIBFormationGetCount();
// The entry before the car; for the head, the pace car while it runs at
// 60 mph or more (or may run in the formation regardless), else -1.
QKObjectHandle AIBFormationCarAhead(QKObjectHandle car);
// -1 for the tail.
QKObjectHandle AIBFormationCarBehind(QKObjectHandle car);
uint32_t AIBFormationCarEligible(QKObjectHandle car, uint32_t force, float minimumSpeed);
// 0 when a car that must stay ahead of this one is within 500000 units
// behind it, else 1.
uint32_t AIBFormationMayAdvance(QKObjectHandle car);
// The car's join, leave and reorder step, once per think.
void AIBFormationUpdate(QKObjectHandle car);
// follow -1: at the head. A car outside car indices 0..39, one already
// queued, or a 41st car writes nothing.
void AIBFormationInsertBehind(QKObjectHandle car, QKObjectHandle follow);
void AIBFormationRemove(QKObjectHandle car);
// Position -1 writes the index only.
void AIBFormationSetEntry(QKObjectHandle car, int32_t position);
void AIBFormationHoldBehind(QKObjectHandle car, QKObjectHandle other);
void AIBFormationClearHoldMask(QKObjectHandle car);
// Bit k of word 0 stands for car index k, bit k of word 1 for 32 + k.
void AIBFormationGetHoldMask(QKObjectHandle car, uint32_t mask[2]);
// Empties the queue from the tail, then the hold mask of every car of the
// track-order ring from the running order's first car.
void AIBFormationClear();
// 1 when the last eligibility test found the car in the pit lane inside
// marker range 6.
uint32_t AIBFormationPitNote();

// Save record: u32 count, count handles, 40 x i32 index, 40 x 2 x u32 masks.
uint32_t AIBFormationSave(uint8_t *out);
// Null when size bytes at in begin with a sound record (its length in
// *bytes), else the name of the first field that is not.
const char *AIBFormationCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes);
// As the running order's check calls it: the length in *bytes, 0; or -1 with
// the reason in why.
int32_t AIBFormationCheck(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize);
// Loads a record of exactly length bytes; a record whose handles do not map
// to restored cars of the index they are filed under, or that is not sound,
// is refused: 0, the queue as it was. Otherwise the bytes read.
uint32_t AIBFormationLoad(const uint8_t *in, uint32_t length);
// The reason the last load was refused ("" after one taken).
const char *AIBFormationLoadError();
