// The model manager: a fixed array of Model records, each one resident piece
// of model data with the ModelType that knows how to use it and the texture
// set its texture ids name. Loads are queued and read in the per-frame
// update; arrived data is prepared through the type's routines, the textures
// it names are referenced and the type is told as each becomes resident.
// The manager knows no data format: everything format-specific is a slot of
// the ModelType.
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct Model;
struct ModelInstance;
struct TextureInfo;

// The routine table of one model kind, slots in this order; static data of
// the module that defines the kind. Only typeShutdown and bakeLighting may
// be null; every other slot a caller can reach holds a routine, empty where
// the kind has nothing to do. A kind with more slots (the mesh tree's
// collision-polygon routines) puts this table first in its own.
struct ModelType {
    void (*typeInit)();                                                   // 0: by QK3DModelTypeRegister
    void (*typeShutdown)();                                               // 1: by QK3DModelShutdown
    void (*reserved2)();                                                  // 2: never called
    void (*reserved3)();                                                  // 3: never called
    void (*prepare)(Model *model);                                        // 4: data arrived
    void (*release)(Model *model);                                        // 5: undoes prepare
    void (*dataMoved)(Model *model, void *newData);                       // 6: handle's data moved
    void (*textureReady)(Model *model, TextureInfo *info);                // 7: a texture became resident
    void (*listTextures)(Model *model, uint32_t **ids, int32_t *count);   // 8: ids belong to the data
    void (*createInstance)(ModelInstance *instance);                      // 9
    void (*destroyInstance)(ModelInstance *instance);                     // 10
    void (*restoreInstance)(ModelInstance *instance);                     // 11: after a device reset
    void (*releaseInstance)(ModelInstance *instance);                     // 12: before a device reset
    void (*drawInstance)(ModelInstance *instance, RenderList *list);      // 13
    void *(*findTaggedBlock)(Model *model, uint32_t tag);                 // 14
    void (*bakeLighting)(ModelInstance *instance);                        // 15
    void (*setMeshFlags)(Model *model, uint32_t flags);                   // 16
    void (*restoreModel)(Model *model);                                   // 17: after a device reset
    void (*releaseModel)(Model *model);                                   // 18: before a device reset
    QKMemoryHandle (*duplicate)(Model *model);                            // 19: a copy of the data
};

// Model flags.
enum : uint16_t {
    QK_MODEL_READY = 0x0001,          // prepared and usable
    QK_MODEL_UNPREPARED = 0x0002,     // not prepared yet
    QK_MODEL_TEXTURES = 0x0004,       // prepared, some textures not resident yet
    QK_MODEL_GROUP = 0x0010,          // shares the handle of its group read
    QK_MODEL_TEXTURE_USER = 0x0020,   // marked by QK3DModelMarkTextureUsers
    QK_MODEL_QUEUED = 0x0040,         // queued for loading
    QK_MODEL_CALLER_HANDLE = 0x0080,  // the handle belongs to the caller
    QK_MODEL_RENDER_OPTIONS = 0xff00, // set by the game; 0x4000 the mesh tree's other instance draw
};

struct Model {
    Model *next;                 // on the list the record is on; null at the tail
    Model **back;                // the pointer that points at this record
    Model *sub;                  // first sub-model (chained through this field)
    ModelType *type;
    void *data;                  // handle data + offset
    QKMemoryHandle handle;
    QKFileDescriptor descriptor; // 0 for models made from a handle
    uint32_t offset;             // data offset in the handle; a queued ranged read's size until it starts
    int32_t fileOffset;          // -1 for models made from a handle
    uint8_t library;             // texture set slot of the data's texture ids
    uint32_t texturesWaiting;    // textures not yet resident since preparation
    uint16_t flags;
    uint16_t instances;          // live ModelInstances of this model
};

// One list: head, and the address of the last record's next field (or of the
// head when empty).
struct ModelList {
    Model *head;
    Model **tail;
};

// Queues one read for several models: values[0] is the byte size of the
// read (its model is the group's head at data offset 0), values[1..] are the
// data offsets of sub-models; models[] receives every entry's Model.
enum : uint32_t { QK_MODEL_GROUP_MAX = 16 };
struct ModelGroupRecord {
    uint32_t count;
    uint32_t values[QK_MODEL_GROUP_MAX];
    Model *models[QK_MODEL_GROUP_MAX];
};

enum : uint32_t {
    QK_MODEL_TYPES = 16,
    QK_MODEL_READS_PER_FRAME = 4,
    QK_MODEL_TAG_COLLISION = 0xFACCFACE,
};

extern ModelList gQKModelsFree, gQKModelsQueued, gQKModelsLoading, gQKModelsActive;

// Game-facing.
Model *QK3DModelLoad(QKFileDescriptor descriptor, int32_t fileOffset, void *data, uint8_t library, ModelType *type);
Model *QK3DModelCreate(QKMemoryHandle handle, uint32_t offset, uint8_t library, ModelType *type);
// The copy's handle is the manager's: freeing the copy frees it.
Model *QK3DModelDuplicate(Model *model);
void QK3DModelFree(Model *model);
void QK3DModelRelease(Model *model);
void QK3DModelSetFlags(Model *model, uint16_t bits);
void QK3DModelSetResident(Model *model, uint32_t resident);
uint32_t QK3DModelsPending();
// Calls the table's type init, then stores it in the registry; a full
// registry is a fatal error.
void QK3DModelTypeRegister(ModelType *type);

// Engine-facing.
int32_t QK3DModelInit(uint32_t count);
void QK3DModelShutdown();
void QK3DModelUpdate();
void QK3DModelsRestoreDevice();
void QK3DModelsReleaseDevice();
void QK3DModelsTextureReady(int32_t library, TextureInfo *info);
void QK3DModelsEvictAll(int32_t library);
void QK3DModelTextureDone(Model *model);
void QK3DFrameBegin();
void QK3DModelFinishLoad(Model *model, ModelList *list);
void QK3DModelDropTextures(Model *model);

// Without caller in the game.
uint32_t QK3DModelIndex(const Model *model);
// Whether an address (one read from saved data) is a model record, in use or
// not.
bool QK3DModelIsRecord(const void *address);
Model *QK3DModelCreateSub(Model *parent, uint32_t offset);
void QK3DModelLoadGroup(QKFileDescriptor descriptor, int32_t fileOffset, void *data, ModelGroupRecord *group,
                        ModelType *type);
void QK3DModelMarkTextureUsers(ModelList *list, uint8_t library, uint32_t id);
void QK3DModelListTextureReady(ModelList *list, int32_t library, TextureInfo *info);
void QK3DModelUnlink(Model *model);
void QK3DModelAppend(ModelList *list, Model *model);
// Unchains a sub-model from its parent; it is then on no list.
void QK3DModelDetachSub(Model *parent, Model *sub);
