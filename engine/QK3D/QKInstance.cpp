/*
 * Keeps model instances as records in one fixed pool and sends their format-specific work through
 * function slots in the type of the model they point to. Creation raises the model's instance
 * count and destruction lowers it. The searches and the device passes walk the pool's used list,
 * so QK3DInstanceInit must come first and QK3DInstanceShutdown last.
 */
#include "engine/QK3D/QKInstance.h"

static QKPool sInstances = {nullptr, nullptr, nullptr, nullptr, QK_MEMORY_NONE, 0, 0, 0, nullptr};

void QK3DInstanceInit(uint32_t count)
{
    sInstances = QKPool{};
    sInstances.elementSize = uint32_t(sizeof(ModelInstance));
    sInstances.elementCount = count;
    sInstances.name = "ModelInstances";
    QKPoolCreate(&sInstances);
}

void QK3DInstanceShutdown()
{
    QKPoolDestroy(&sInstances);
}

ModelInstance *QK3DInstanceCreate(FrameNode *frame, Model *model)
{
    ModelInstance *instance = static_cast<ModelInstance *>(QKPoolAlloc(&sInstances));
    if (!instance) return nullptr;
    // The record is filled before the slot runs, so createInstance can rely on model, frame, flags
    // and an empty data handle.
    instance->model = model;
    instance->frame = frame;
    instance->flags = 0;
    instance->data = QK_MEMORY_NONE;
    model->instances++;
    model->type->createInstance(instance);
    return instance;
}

void QK3DInstanceDestroy(ModelInstance *instance)
{
    // Read first because the record goes back to the pool below; the type's slot runs while the
    // record is still intact.
    Model *model = instance->model;
    model->type->destroyInstance(instance);
    model->instances--;
    QKPoolFree(&sInstances, instance);
}

void QK3DInstanceDraw(ModelInstance *instance, RenderList *list)
{
    Model *model = instance->model;
    if (model->flags & (QK_MODEL_READY | QK_MODEL_TEXTURES)) model->type->drawInstance(instance, list);
}

void QK3DInstanceBakeLighting(ModelInstance *instance)
{
    ModelType *type = instance->model->type;
    if (!type->bakeLighting) return;
    // Set ahead of the call, so the slot already sees the instance as baked.
    instance->flags |= QK_INSTANCE_BAKED;
    type->bakeLighting(instance);
}

// Holds only while link is the first member of ModelInstance.
static ModelInstance *Live(QKPoolLink *link) { return reinterpret_cast<ModelInstance *>(link); }

uint32_t QK3DInstanceCount(const Model *model)
{
    uint32_t n = 0;
    for (QKPoolLink *l = sInstances.usedHead; l; l = l->next) n += Live(l)->model == model;
    return n;
}

ModelInstance *QK3DInstanceFind(const Model *model)
{
    for (QKPoolLink *l = sInstances.usedHead; l; l = l->next)
        if (Live(l)->model == model) return Live(l);
    return nullptr;
}

void QK3DInstancesRestoreDevice()
{
    for (QKPoolLink *l = sInstances.usedHead; l; l = l->next) Live(l)->model->type->restoreInstance(Live(l));
}

void QK3DInstancesReleaseDevice()
{
    for (QKPoolLink *l = sInstances.usedHead; l; l = l->next) Live(l)->model->type->releaseInstance(Live(l));
}
