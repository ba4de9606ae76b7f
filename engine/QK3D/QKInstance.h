// Model instances: one placed use of a Model, its FrameNode and the
// per-instance data its model type keeps. Every format-specific step is a
// slot of the model's type; this module dispatches, keeps the model's
// instance count and runs the device-reset passes over all instances.
#pragma once

#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKPool.h"

#include <cstdint>

enum : uint32_t { QK_INSTANCE_BAKED = 0x1 };

struct ModelInstance {
    QKPoolLink link;
    Model *model;
    FrameNode *frame;      // owned by the caller
    uint32_t flags;        // QK_INSTANCE_BAKED
    QKMemoryHandle data;   // the type's per-instance data; QK_MEMORY_NONE at creation
};

// The pool "ModelInstances" of count records; taking from a full pool is a
// fatal error naming it.
void QK3DInstanceInit(uint32_t count);
void QK3DInstanceShutdown();
ModelInstance *QK3DInstanceCreate(FrameNode *frame, Model *model);
void QK3DInstanceDestroy(ModelInstance *instance);
// Draws only while the model is prepared (possibly still waiting for textures).
void QK3DInstanceDraw(ModelInstance *instance, RenderList *list);
void QK3DInstanceBakeLighting(ModelInstance *instance);
uint32_t QK3DInstanceCount(const Model *model);
ModelInstance *QK3DInstanceFind(const Model *model);
void QK3DInstancesRestoreDevice();
void QK3DInstancesReleaseDevice();
