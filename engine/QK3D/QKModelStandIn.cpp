/*
 * Keeps a fixed table of model-type pointers that fills from its last slot downward; clearing it
 * only nulls the slots and runs no type's shutdown routine.
 */
#include "engine/QK3D/QKModelStandIn.h"

static ModelType *sTypes[QK3D_MODEL_TYPES];

void QK3DModelTypeRegister(ModelType *type)
{
    if (type->typeInit) type->typeInit();
    for (int32_t i = QK3D_MODEL_TYPES - 1; i >= 0; i--)
        if (!sTypes[i]) {
            sTypes[i] = type;
            return;
        }
}

uint32_t QKModelStandInRegistered(const ModelType *type)
{
    uint32_t n = 0;
    for (const ModelType *t : sTypes) n += t == type;
    return n;
}

void QKModelStandInClear()
{
    for (ModelType *&t : sTypes) t = nullptr;
}
