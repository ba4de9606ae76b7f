// Stand-in for the model manager until it lands: the model-type table and
// its registration, which the font module needs to register its 3D-text
// type. The registry keeps the manager's contract (16 entries filled from the
// last one down, the type's init run first, a full registry storing nothing).
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct Model;
struct ModelInstance;
struct TextureInfo;

enum : uint32_t { QK3D_MODEL_TYPES = 16 };

// The routines of one model kind, in slot order. Every slot the manager may
// ask for holds a routine; only type shutdown and bake lighting may be null.
struct ModelType {
    void (*typeInit)();
    void (*typeShutdown)();
    void (*reserved2)();
    void (*reserved3)();
    void (*prepare)(Model *model);
    void (*release)(Model *model);
    void (*dataMoved)(Model *model, void *data);
    void (*textureReady)(Model *model, TextureInfo *info);
    void (*listTextures)(Model *model, uint32_t **ids, int32_t *count);
    void (*createInstance)(ModelInstance *instance);
    void (*destroyInstance)(ModelInstance *instance);
    void (*restoreInstance)(ModelInstance *instance);
    void (*releaseInstance)(ModelInstance *instance);
    void (*drawInstance)(ModelInstance *instance, RenderList *list);
    void *(*findTaggedBlock)(Model *model, uint32_t tag);
    void (*bakeLighting)(ModelInstance *instance);
    void (*setMeshFlags)(Model *model, uint32_t flags);
    void (*restoreModel)(Model *model);
    void (*releaseModel)(Model *model);
    QKMemoryHandle (*duplicate)(Model *model);
};

// One resident piece of model data; the collision cache reaches a polygon
// owner's routines through its type.
struct Model {
    Model *next;                  // on the list the record is on; null at the tail
    Model **back;                 // the pointer that points at this record
    Model *sub;                   // first sub-model (chained through this field)
    ModelType *type;
    void *data;                   // handle data + offset
    QKMemoryHandle handle;
    QKFileDescriptor descriptor;  // 0 for models made from a handle
    uint32_t offset;
    int32_t fileOffset;           // -1 for models made from a handle
    uint8_t library;              // texture set slot of the data's texture ids
    uint32_t texturesWaiting;
    uint16_t flags;
    uint16_t instances;
};

// Runs the type's init, then stores the table in the highest free entry.
void QK3DModelTypeRegister(ModelType *type);

// The stand-in's own: how many registry entries hold this table, and the
// registry emptied (what the manager's init does).
uint32_t QKModelStandInRegistered(const ModelType *type);
void QKModelStandInClear();
