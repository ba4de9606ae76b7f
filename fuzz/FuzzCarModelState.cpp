#include "fuzz/FuzzTargets.h"

#include "game/cars/Car.h"
#include "game/cars/CarModelCollision.h"
#include "tests/support/CarModelParts.h"

#include <cstring>

// A wheel, a wing and a part without an id, with no nodes or body to reach.
struct ThreeParts : CarModelParts {
    ThreeParts() : CarModelParts({CAR_PART_WHEEL_RL, CAR_PART_WING_F, 0}, 5)
    {
        instance.flags = CAR_MODEL_DEFORMATION_ON;
        instance.parts[1] = {0.5f, CAR_PART_BROKEN_OFF, {}};
    }
};

int FuzzCarModelState(const uint8_t *data, size_t size)
{
    static CarRecord car;  // no body: the wheel's stub point has nowhere to go
    ThreeParts t;
    const ThreeParts before;
    const uint32_t length = size > CAR_MODEL_SAVE_MAX ? CAR_MODEL_SAVE_MAX : uint32_t(size);
    uint8_t in[CAR_MODEL_SAVE_MAX] = {};
    std::memcpy(in, data, length);
    const uint32_t read = CarModelRestore(&t.instance, &car, in, length);
    if (read == 0) {
        if (std::memcmp(t.instance.parts, before.instance.parts, sizeof t.instance.parts) != 0 ||
            t.instance.carIndex != before.instance.carIndex)
            FuzzFail("a refused record changed the instance");
        return 0;
    }
    if (read > length || read < CAR_MODEL_SAVE_FIXED || (read - CAR_MODEL_SAVE_FIXED) % CAR_MODEL_SAVE_PART)
        FuzzFail("an accepted record was read past its length or not in whole pairs");
    for (uint32_t p = 0; p < 3; p++) {
        const CarModelPartState &s = t.instance.parts[p];
        if (!(s.damage >= 0.0f && s.damage <= 1.0f)) FuzzFail("a damage outside 0..1 was taken");
        if (s.state != CAR_PART_ATTACHED && s.state != CAR_PART_BROKEN_OFF)
            FuzzFail("a handle was taken outside a restore");
    }
    // Saved again: the same mask, and the same pair for every part the
    // record named with damage above 0.
    uint8_t out[CAR_MODEL_SAVE_MAX];
    const uint32_t written = CarModelSave(&t.instance, out);
    if (written > read || std::memcmp(out, in, 4) != 0) FuzzFail("an accepted record saved back differently");
    return 0;
}
