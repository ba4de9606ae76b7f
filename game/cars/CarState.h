// The car state record: what one car writes into a world snapshot (replay
// seek points, saved sessions) and how the class load rebuilds the car from
// it. Little-endian, offsets from the start of the car's block; the bytes no
// field takes are written as zero, so save, restore, save gives the same
// bytes.
//
// Layout: the fixed part (0..623), for a human car its team block at 624
// (four u16 words of the season team record, then five strings, each ended
// and padded to 4 bytes), eight unused bytes, the two control settings, then
// from the next 16-aligned offset four 104-byte wheel blocks, the rigid
// body's, the model instance's, the AI's and the race procedure's states as
// their modules write them, the slot's latched control word, the checksum
// (written, never read back) and the pit crew's swap state word.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;

enum : uint32_t {
    CAR_STATE_FIXED_BYTES = 624,
    CAR_STATE_TEAM_AT = 624,
    CAR_STATE_WHEEL_BYTES = 104,
    CAR_STATE_STRINGS = 5,
    // Room of each team string, terminator included.
    CAR_STATE_STRING_ROOM = 32,
    // The shortest record: no team block, the wheels at 640, then the
    // shortest nested states and the three trailing words.
    CAR_STATE_BYTES = 640 + 4 * CAR_STATE_WHEEL_BYTES,
};

// Class save: returns the bytes written.
uint32_t CarSaveState(QKGameObject *object, uint8_t *out);
// Class load: the object is new; size bytes at in, which the stream check
// (CarCheckState) has accepted.
void CarRestoreState(QKGameObject *object, const uint8_t *in, uint32_t size);
// The stream check of one car state record, run before any object is made:
// 0, or -1 with why naming the field.
int32_t CarCheckState(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
// What the check needs of a car-list index's car data.
struct CarStateCarFacts {
    int32_t gears;     // gear count, reverse and neutral included
    uint32_t parts;    // parts of its model
};
// The same check with the car data's facts given (false: no car data
// loaded), for checking records without loading car data.
int32_t CarCheckStateWith(const uint8_t *in, uint32_t size, bool (*facts)(uint32_t listIndex, CarStateCarFacts *out),
                          char *why, uint32_t whySize);
// A wrapping 32-bit sum over the car's controls, drivetrain, AI and race
// procedure; written into the record, never compared.
uint32_t CarChecksum(const CarRecord *car);
