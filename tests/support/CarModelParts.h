// A car model of parts with ids alone (no nodes, no collision shapes) for the
// part states and the saved model state, where only the records decide.
#pragma once

#include "game/cars/CarModelInstance.h"

#include <cstdint>
#include <initializer_list>

struct CarModelParts {
    CarModelRecord model{};
    CarModelInstance instance{};
    // Part p of the list takes the p-th id; every part attached, undamaged.
    CarModelParts(std::initializer_list<int32_t> ids, int32_t carIndex)
    {
        for (int32_t &p : model.partOfId) p = -1;
        for (int32_t id : ids) {
            const uint32_t p = model.partCount++;
            model.parts[p].id = id;
            if (id > 0 && model.partOfId[id] < 0) model.partOfId[id] = int32_t(p);
        }
        instance.model = &model;
        instance.carIndex = carIndex;
        for (CarModelPartState &s : instance.parts) s.state = CAR_PART_ATTACHED;
    }
};
