/*
 * Runs the check of a saved car part on arbitrary bytes and then proves that what it accepts can
 * be used. The indices must be in range, and the body state after the fixed part must load into a
 * real body and save back at the same length.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKDynamics.h"
#include "game/cars/CarPart.h"

#include <cstring>
#include <vector>

int FuzzCarPartRecord(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        started = true;
        FuzzEngineRoot();
        QKDynamicsInit(4);
    }
    if (size > (1u << 16)) return 0;
    const std::vector<uint8_t> in(data, data + size);
    char why[96];
    const uint32_t length = uint32_t(size);
    const int32_t checked = CarPartCheckRecord(in.data(), length, 0, why, sizeof why);
    // With the count already at the limit, a record must be refused whatever it holds. The first
    // result is kept apart in checked, so this call doesn't disturb it.
    if (CarPartCheckRecord(in.data(), length, CAR_PART_LIMIT, why, sizeof why) == 0)
        FuzzFail("a sixth saved part was taken");
    if (checked != 0) return 0;
    if (length < CAR_PART_SAVE_FIXED) FuzzFail("a record shorter than its fixed part was taken");
    const uint32_t n = length - CAR_PART_SAVE_FIXED;
    // Low byte first and signed: 0x27 0x00 gives 39, the last index allowed, while 0xff 0xff gives
    // -1 and fails.
    const int16_t car = int16_t(in[0] | in[1] << 8);
    if (car < 0 || car >= 40) FuzzFail("a car index outside 0 to 39 was taken");
    if (int8_t(in[2]) < 0 || in[2] >= 12) FuzzFail("a part index outside 0 to 11 was taken");
    // The body state the check measured is one a body loads whole.
    RigidBody *body = QKDynamicsCreateBody(nullptr);
    if (QKDynamicsLoadBody(body, in.data() + 12, n) != n) FuzzFail("an accepted record's body state did not load whole");
    std::vector<uint8_t> out(QKDYNAMICS_RECORD_MAX);
    if (QKDynamicsSaveBody(body, out.data()) != n) FuzzFail("a loaded body state saved to another length");
    QKDynamicsDestroyBody(body);
    return 0;
}
