/*
 * Runs pieces of model data through a life cycle on four linked lists over one fixed record array:
 * free, queued, loading and active. QK3DModelLoad and QK3DModelLoadGroup put a record on the
 * queued list, QK3DModelUpdate starts the reads and, once the data is in, QK3DModelFinishLoad
 * prepares the head with its sub-models; models made from a handle skip the queue. The flag bits
 * say which list a live model is on, so bits and lists must change together. QK3DModelInit must
 * run before any type is registered, because it clears the type table.
 */
#include "engine/QK3D/QKModel.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"

#include <cstring>

// Sub-models in use are on none of these lists; they are reached through their head's sub chain.
ModelList gQKModelsFree, gQKModelsQueued, gQKModelsLoading, gQKModelsActive;

static QKMemoryHandle sRecordHandle = QK_MEMORY_NONE;
static Model *sRecords = nullptr;
static uint32_t sRecordCount = 0;
static ModelType *sTypes[QK_MODEL_TYPES];

// ------------------------------------------------------------------ lists

static void ListClear(ModelList *list)
{
    list->head = nullptr;
    // An empty list's tail is the address of its own head, so the first append writes the head
    // without a special case.
    list->tail = &list->head;
}

void QK3DModelAppend(ModelList *list, Model *model)
{
    model->next = nullptr;
    model->back = list->tail;
    *list->tail = model;
    list->tail = &model->next;
}

// The list passed must be the one the record is on: when the record is the last, it is that list's
// tail that moves back. Because back points at the pointer to this record, a head needs no case of
// its own.
static void Unlink(ModelList *list, Model *model)
{
    *model->back = model->next;
    if (model->next)
        model->next->back = model->back;
    else
        list->tail = model->back;
    model->next = nullptr;
    model->back = nullptr;
}

// Which of the three lists of live models a head is on.
static ModelList *ListOf(const Model *model)
{
    // The order matches the life cycle: StartRead clears the queued bit and Prepare sets the ready
    // bit, so a model with neither is loading.
    if (model->flags & (QK_MODEL_READY | QK_MODEL_TEXTURES)) return &gQKModelsActive;
    if (model->flags & QK_MODEL_QUEUED) return &gQKModelsQueued;
    return &gQKModelsLoading;
}

void QK3DModelUnlink(Model *model) { Unlink(ListOf(model), model); }

static void Move(ModelList *from, ModelList *to, Model *model)
{
    Unlink(from, model);
    QK3DModelAppend(to, model);
}

// Resets only part of the record; the callers fill in type, flags, library, offset and descriptor.
static Model *TakeFree()
{
    Model *model = gQKModelsFree.head;
    if (!model) {
        QKFatalError("QK3DModel: Run out of free Models (%u).", sRecordCount);
        return nullptr;
    }
    Unlink(&gQKModelsFree, model);
    model->sub = nullptr;
    model->data = nullptr;
    model->handle = QK_MEMORY_NONE;
    model->texturesWaiting = 0;
    model->instances = 0;
    return model;
}

// Sub-models hang off their head's sub chain, in the order they were added.
static void ChainSub(Model *parent, Model *sub)
{
    Model **at = &parent->sub;
    while (*at) at = &(*at)->sub;
    *at = sub;
    sub->sub = nullptr;
}

void QK3DModelDetachSub(Model *parent, Model *sub)
{
    for (Model **at = &parent->sub; *at; at = &(*at)->sub) {
        if (*at == sub) {
            *at = sub->sub;
            sub->sub = nullptr;
            return;
        }
    }
}

// Puts every sub-model of the head back on the free list.
static void FreeSubs(Model *head)
{
    // Subs are on no list, so they are appended to the free list without an unlink. Their handle
    // is forgotten, not freed, since it is the head's to give back.
    Model *sub = head->sub;
    head->sub = nullptr;
    while (sub) {
        Model *next = sub->sub;
        sub->sub = nullptr;
        sub->flags = 0;
        sub->handle = QK_MEMORY_NONE;
        QK3DModelAppend(&gQKModelsFree, sub);
        sub = next;
    }
}

static uint8_t *HandleData(QKMemoryHandle handle) { return static_cast<uint8_t *>(QKMemoryGetPointer(handle)); }

// The handle goes with the model unless the caller owns it; a group's
// shared handle goes with the group's head only.
static void FreeOwnedHandle(Model *model, uint16_t flags)
{
    // After a group read every member holds the same handle, and StartRead has set the head's
    // offset to 0. A sub at offset 1024 therefore leaves the handle alone, while the head frees
    // it.
    bool owned = !(flags & QK_MODEL_CALLER_HANDLE) && (!(flags & QK_MODEL_GROUP) || model->offset == 0);
    if (owned && model->handle != QK_MEMORY_NONE) QKMemoryFree(model->handle);
    model->handle = QK_MEMORY_NONE;
}

// ----------------------------------------------------------- preparation

static void TextureIds(Model *model, uint32_t **ids, int32_t *count)
{
    *ids = nullptr;
    *count = 0;
    model->type->listTextures(model, ids, count);
    // A negative count or a missing id table becomes 0, so the callers' loops simply do nothing.
    if (*count < 0 || !*ids) *count = 0;
}

static void Prepare(Model *model)
{
    model->type->prepare(model);
    uint32_t *ids;
    int32_t count;
    TextureIds(model, &ids, &count);
    // The count is set before the loop below, because a type that answers textureReady with
    // QK3DModelTextureDone counts it down. With three textures it starts at 3, and the textures
    // bit goes with the third call.
    model->texturesWaiting = uint32_t(count);
    model->flags &= uint16_t(~(QK_MODEL_QUEUED | QK_MODEL_UNPREPARED));
    model->flags |= QK_MODEL_READY;
    if (count) model->flags |= QK_MODEL_TEXTURES;
    for (int32_t i = 0; i < count; i++) {
        TextureInfo info = {};
        QKTexFileUseTexture(model->library, int32_t(ids[i]), &info);
        // Textures that are already resident are reported at once; the others come later through
        // QK3DModelsTextureReady.
        if (info.resident) model->type->textureReady(model, &info);
    }
}

void QK3DModelFinishLoad(Model *model, ModelList *list)
{
    Move(list, &gQKModelsActive, model);
    // A group has one read, so the arrival of the head's data is the arrival for every sub-model
    // too.
    for (Model *m = model; m; m = m->sub) Prepare(m);
}

// Gives back the references that Prepare took, one release for each listed id. The ids belong to
// the model's data, so this has to run before the type's release and before the handle is freed.
void QK3DModelDropTextures(Model *model)
{
    uint32_t *ids;
    int32_t count;
    TextureIds(model, &ids, &count);
    for (int32_t i = 0; i < count; i++) QKTexFileReleaseTexture(model->library, int32_t(ids[i]));
    model->type->release(model);
}

void QK3DModelTextureDone(Model *model)
{
    // The check keeps the unsigned count from wrapping below 0.
    if (model->texturesWaiting) model->texturesWaiting--;
    if (!model->texturesWaiting) model->flags &= uint16_t(~QK_MODEL_TEXTURES);
}

// ------------------------------------------------------------- game-facing

Model *QK3DModelLoad(QKFileDescriptor descriptor, int32_t fileOffset, void *data, uint8_t library, ModelType *type)
{
    Model *model = TakeFree();
    if (!model) return nullptr;
    model->type = type;
    model->data = data;
    model->descriptor = descriptor;
    model->offset = 0;
    model->fileOffset = fileOffset;
    model->library = library;
    // With offset 0, StartRead loads the whole file by its descriptor and then replaces the data
    // pointer given here.
    model->flags = QK_MODEL_QUEUED | QK_MODEL_UNPREPARED;
    QK3DModelAppend(&gQKModelsQueued, model);
    return model;
}

static Model *CreateFromHandle(QKMemoryHandle handle, uint32_t offset, uint8_t library, ModelType *type,
                               uint16_t flags)
{
    Model *model = TakeFree();
    if (!model) return nullptr;
    model->type = type;
    model->handle = handle;
    model->data = HandleData(handle) + offset;
    model->descriptor = 0;
    model->offset = offset;
    model->fileOffset = -1;
    model->library = library;
    model->flags = flags;
    QK3DModelAppend(&gQKModelsLoading, model);
    // Data that is already in memory is prepared here, so the model comes back ready; otherwise
    // QK3DModelUpdate finishes it. The append above comes first because QK3DModelFinishLoad
    // unlinks the model from that list.
    if (!(QKMemoryGetFlags(handle) & QK_MEMORY_ARRIVING)) QK3DModelFinishLoad(model, &gQKModelsLoading);
    return model;
}

Model *QK3DModelCreate(QKMemoryHandle handle, uint32_t offset, uint8_t library, ModelType *type)
{
    return CreateFromHandle(handle, offset, library, type, QK_MODEL_CALLER_HANDLE | QK_MODEL_UNPREPARED);
}

// The copy's handle was made for the copy alone, so the copy owns it.
Model *QK3DModelDuplicate(Model *model)
{
    QKMemoryHandle copy = model->type->duplicate(model);
    if (copy == QK_MEMORY_NONE) {
        QKFatalError("QK3DModel: Model %u could not be duplicated.", QK3DModelIndex(model));
        return nullptr;
    }
    return CreateFromHandle(copy, 0, model->library, model->type, QK_MODEL_UNPREPARED);
}

void QK3DModelFree(Model *model)
{
    if (model->instances) {
        QKFatalError("QK3DModel: Model %u was freed with %u live instances.", QK3DModelIndex(model),
                     model->instances);
        return;
    }
    // Kept because the model's flags are cleared before FreeOwnedHandle needs the group and caller
    // bits.
    uint16_t flags = model->flags;
    if (flags & (QK_MODEL_READY | QK_MODEL_TEXTURES)) {
        // The move changes only next and back, so type, data and sub chain still serve the calls
        // below. The handle goes last, after the types have released what they built from its
        // data.
        Move(&gQKModelsActive, &gQKModelsFree, model);
        QKCollideCacheRelease(model);
        QK3DModelDropTextures(model);
        for (Model *sub = model->sub; sub; sub = sub->sub) {
            QKCollideCacheRelease(sub);
            QK3DModelDropTextures(sub);
        }
        FreeSubs(model);
        model->flags = 0;
        FreeOwnedHandle(model, flags);
        return;
    }
    // Still queued or loading: nothing was prepared.
    ModelList *list = ListOf(model);
    model->flags = 0;
    // A queued model has no handle yet, and a queued group head's offset is still a read size, so
    // ownership is only worked out for a loading one.
    if (list == &gQKModelsLoading)
        FreeOwnedHandle(model, flags);
    else
        model->handle = QK_MEMORY_NONE;
    Move(list, &gQKModelsFree, model);
    FreeSubs(model);
}

void QK3DModelRelease(Model *model) { QK3DModelFree(model); }

void QK3DModelSetFlags(Model *model, uint16_t bits) { model->flags |= bits; }

void QK3DModelSetResident(Model *model, uint32_t resident)
{
    uint32_t *ids;
    int32_t count;
    TextureIds(model, &ids, &count);
    for (int32_t i = 0; i < count; i++) QKTexFileSetResident(model->library, int32_t(ids[i]), resident);
}

uint32_t QK3DModelsPending()
{
    if (gQKModelsQueued.head || gQKModelsLoading.head) return 1;
    return QKTexFileBusy();
}

void QK3DModelTypeRegister(ModelType *type)
{
    type->typeInit();
    // Slots fill from the top: the first type gets slot 15, the next 14. QK3DModelShutdown counts
    // down as well, so types shut down in the order they were registered.
    for (int32_t i = QK_MODEL_TYPES - 1; i >= 0; i--) {
        if (!sTypes[i]) {
            sTypes[i] = type;
            return;
        }
    }
    QKFatalError("QK3DModel: All %u model types are registered.", QK_MODEL_TYPES);
}

// ------------------------------------------------------------ engine-facing

int32_t QK3DModelInit(uint32_t count)
{
    sRecordCount = count;
    // A count of 0 still allocates one record, but the loop below puts none on the free list.
    sRecordHandle = QKMemoryAlloc(uint32_t(sizeof(Model)) * (count ? count : 1), QK_MEMORY_MARK | QK_MEMORY_ZERO);
    sRecords = static_cast<Model *>(QKMemoryGetPointer(sRecordHandle));
    ListClear(&gQKModelsFree);
    ListClear(&gQKModelsQueued);
    ListClear(&gQKModelsLoading);
    ListClear(&gQKModelsActive);
    for (uint32_t i = 0; i < count; i++) {
        Model *model = &sRecords[i];
        std::memset(model, 0, sizeof *model);
        model->handle = QK_MEMORY_NONE;
        QK3DModelAppend(&gQKModelsFree, model);
    }
    std::memset(sTypes, 0, sizeof sTypes);
    gQKTexFileReadyHook = QK3DModelsTextureReady;
    gQKTexFileFlushHook = QK3DModelsEvictAll;
    return 0;
}

void QK3DModelShutdown()
{
    // The type shutdowns run while the records still exist; these are freed further down.
    for (int32_t i = QK_MODEL_TYPES - 1; i >= 0; i--)
        if (sTypes[i] && sTypes[i]->typeShutdown) sTypes[i]->typeShutdown();
    std::memset(sTypes, 0, sizeof sTypes);
    // A hook is cleared only if it is still the one set by QK3DModelInit, so a replacement stays
    // in place.
    if (gQKTexFileReadyHook == QK3DModelsTextureReady) gQKTexFileReadyHook = nullptr;
    if (gQKTexFileFlushHook == QK3DModelsEvictAll) gQKTexFileFlushHook = nullptr;
    if (sRecordHandle != QK_MEMORY_NONE) QKMemoryFree(sRecordHandle);
    sRecordHandle = QK_MEMORY_NONE;
    sRecords = nullptr;
    sRecordCount = 0;
    ListClear(&gQKModelsFree);
    ListClear(&gQKModelsQueued);
    ListClear(&gQKModelsLoading);
    ListClear(&gQKModelsActive);
}

// Starts a queued read; false when no memory could be had for it.
static bool StartRead(Model *model)
{
    QKMemoryHandle handle;
    // A non-zero offset is the byte size of a ranged read, as set by QK3DModelLoadGroup.
    if (model->offset) {
        handle = QKMemoryAlloc(model->offset, 0);
        if (handle == QK_MEMORY_NONE) return false;
        QKFileRead(model->descriptor, handle, uint32_t(model->fileOffset), 0, model->offset);
    } else {
        handle = QKFileLoad(model->descriptor);
        if (handle == QK_MEMORY_NONE) return false;
    }
    // The size has served its purpose and must become 0 before the loop forms the data pointers.
    // For values 4096 and 1024, 4096 bytes are read, the head's data starts at 0 and the sub's at
    // 1024.
    model->offset = 0;
    for (Model *m = model; m; m = m->sub) {
        m->flags &= uint16_t(~QK_MODEL_QUEUED);
        m->handle = handle;
        m->data = HandleData(handle) + m->offset;
    }
    return true;
}

void QK3DModelUpdate()
{
    gQKTexFileModelsBusy = (gQKModelsQueued.head || gQKModelsLoading.head) ? 1 : 0;

    uint32_t started = 0;
    // A model whose read finds no memory stays queued for the next update and does not count as
    // started. With six queued and memory for all, four start now and two in the next update. A
    // group counts as one.
    for (Model *model = gQKModelsQueued.head; model && started < QK_MODEL_READS_PER_FRAME;) {
        Model *next = model->next;
        if (StartRead(model)) {
            Move(&gQKModelsQueued, &gQKModelsLoading, model);
            started++;
        }
        model = next;
    }

    // This also visits the reads started just above. The next pointer is saved first because
    // finishing a model moves it to the active list.
    for (Model *model = gQKModelsLoading.head; model;) {
        Model *next = model->next;
        if (!(QKMemoryGetFlags(model->handle) & QK_MEMORY_ARRIVING)) QK3DModelFinishLoad(model, &gQKModelsLoading);
        model = next;
    }

    for (Model *model = gQKModelsActive.head; model; model = model->next) {
        if (model->handle == QK_MEMORY_NONE || !(QKMemoryGetFlags(model->handle) & QK_MEMORY_MARK2)) continue;
        model->type->dataMoved(model, QKMemoryGetPointer(model->handle));
        QKMemoryClearFlags(model->handle, QK_MEMORY_MARK2);
    }
}

void QK3DModelsRestoreDevice()
{
    for (Model *model = gQKModelsActive.head; model; model = model->next) model->type->restoreModel(model);
}

void QK3DModelsReleaseDevice()
{
    for (Model *model = gQKModelsActive.head; model; model = model->next) model->type->releaseModel(model);
}

void QK3DModelListTextureReady(ModelList *list, int32_t library, TextureInfo *info)
{
    for (Model *model = list->head; model; model = model->next) {
        if (model->library != library) continue;
        // Only the head's library was compared, as sub-models are created with the same one.
        // Members with no texture outstanding are passed over.
        for (Model *m = model; m; m = m->sub)
            if (m->flags & QK_MODEL_TEXTURES) m->type->textureReady(m, info);
    }
}

void QK3DModelsTextureReady(int32_t library, TextureInfo *info)
{
    QK3DModelListTextureReady(&gQKModelsActive, library, info);
}

void QK3DModelsEvictAll(int32_t) {}

void QK3DFrameBegin() {}

// ------------------------------------------------------- without caller

uint32_t QK3DModelIndex(const Model *model) { return uint32_t(model - sRecords); }

bool QK3DModelIsRecord(const void *address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address), first = reinterpret_cast<uintptr_t>(sRecords);
    // The remainder test rejects addresses inside a record; only the start of one counts.
    return sRecords && a >= first && a < first + sRecordCount * sizeof(Model) && (a - first) % sizeof(Model) == 0;
}

Model *QK3DModelCreateSub(Model *parent, uint32_t offset)
{
    Model *sub = TakeFree();
    if (!sub) return nullptr;
    ChainSub(parent, sub);
    sub->type = parent->type;
    sub->descriptor = parent->descriptor;
    sub->fileOffset = parent->fileOffset;
    sub->handle = parent->handle;
    sub->library = parent->library;
    sub->offset = offset;
    sub->data = HandleData(parent->handle) + offset;
    sub->flags = QK_MODEL_CALLER_HANDLE | QK_MODEL_UNPREPARED;
    sub->type->prepare(sub);
    // TakeFree set the count to 0, so a non-zero value here comes from the type's prepare.
    if (sub->texturesWaiting) sub->flags |= QK_MODEL_TEXTURES;
    return sub;
}

void QK3DModelLoadGroup(QKFileDescriptor descriptor, int32_t fileOffset, void *data, ModelGroupRecord *group,
                        ModelType *type)
{
    if (group->count == 0 || group->count > QK_MODEL_GROUP_MAX) {
        QKFatalError("QK3DModel: A group read of %u models; 1 to %u are possible.", group->count,
                     QK_MODEL_GROUP_MAX);
        return;
    }
    const uint16_t flags = QK_MODEL_GROUP | QK_MODEL_QUEUED | QK_MODEL_UNPREPARED;
    Model *head = QK3DModelLoad(descriptor, fileOffset, data, 0, type);
    group->models[0] = head;
    if (!head) return;
    // For the head this is the size of the read, not a position in the data; StartRead turns it
    // into 0.
    head->offset = group->values[0];
    head->flags = flags;
    for (uint32_t i = 1; i < group->count; i++) {
        Model *sub = TakeFree();
        group->models[i] = sub;
        if (!sub) return;
        ChainSub(head, sub);
        sub->type = type;
        sub->data = data;
        sub->descriptor = descriptor;
        sub->offset = group->values[i];
        sub->fileOffset = fileOffset;
        sub->library = 0;
        sub->flags = flags;
    }
}

static bool ListsId(Model *model, uint32_t id)
{
    uint32_t *ids;
    int32_t count;
    TextureIds(model, &ids, &count);
    for (int32_t i = 0; i < count; i++)
        if (ids[i] == id) return true;
    return false;
}

// Marks are only added, so those from an earlier call remain.
void QK3DModelMarkTextureUsers(ModelList *list, uint8_t library, uint32_t id)
{
    for (Model *model = list->head; model; model = model->next)
        for (Model *m = model; m; m = m->sub)
            if (m->library == library && ListsId(m, id)) m->flags |= QK_MODEL_TEXTURE_USER;
}
