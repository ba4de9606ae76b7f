/*
 * Builds and refills a mesh of loose triangles and queues it for drawing as one instance. Creation
 * lays out the vertex and index tables once; after that an add writes only positions and colours
 * and raises the count, and a clear sets the count back to 0. Drawing does not clear, so the user
 * must do so before filling in a new set. The batch record lives in memory owned by its own
 * handle, and TriangleBatchFree releases it together with the mesh, model and instance.
 */
#include "game/track/TriangleBatch.h"

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"

#include <cstring>

Mesh *TriangleBatchMesh(const TriangleBatch *batch)
{
    return batch ? static_cast<Mesh *>(QKMemoryGetPointer(batch->mesh)) : nullptr;
}

// The shading mode is not stored but read from the mesh: a shaded batch of 10 triangles has 30
// colours for 30 vertices, a flat one only 10. As the capacity is at least 1, the two cannot be
// confused.
static bool Shaded(const Mesh *m) { return m->colourCount == m->vertexCount; }

TriangleBatch *TriangleBatchCreate(uint32_t capacity, FrameNode *parent, uint32_t flags)
{
    // At the limit 3 x 21845 = 65535, the largest value the 16-bit indices and group count can
    // hold.
    if (capacity == 0 || capacity > TRIANGLEBATCH_MAX) {
        QKDebugPrint("TriangleBatch: a batch of %u triangles is refused; it holds 1 to %u.", capacity,
                     uint32_t(TRIANGLEBATCH_MAX));
        return nullptr;
    }
    // Zeroed memory gives a count of 0 to begin with.
    const QKMemoryHandle self = QKMemoryAlloc(sizeof(TriangleBatch), QK_MEMORY_ZERO);
    if (self == QK_MEMORY_NONE) return nullptr;
    TriangleBatch *batch = static_cast<TriangleBatch *>(QKMemoryGetPointer(self));
    batch->self = self;
    batch->capacity = capacity;
    const uint32_t vertices = 3 * capacity;
    const uint32_t colours = (flags & TRIANGLEBATCH_SHADED) ? vertices : capacity;
    batch->mesh = QKMeshCreate(0,
                               QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_INDICES |
                                   QK_MESH_PART_COLOURS | QK_MESH_PART_GROUPS | QK_MESH_PART_FACE_NORMALS |
                                   QK_MESH_PART_FACINGS,
                               0, vertices, 0, 0, vertices, vertices, colours, 0, 1, 0, 0);
    if (batch->mesh == QK_MEMORY_NONE) {
        QKMemoryFree(self);
        return nullptr;
    }
    Mesh *m = TriangleBatchMesh(batch);
    m->textureId = -1;
    m->blendMode = (flags & TRIANGLEBATCH_BLEND) ? 2 : 0;
    uint16_t *indices = QKMeshIndices(m);
    for (uint32_t k = 0; k < vertices; k++) {
        MeshVertexRecord *v = QKMeshVertex(m, k);
        v->position = uint16_t(k);
        // Vertex 7 takes colour 7 when shaded, and colour 7 / 3 = 2, that of the third triangle,
        // when flat.
        v->second = uint16_t((flags & TRIANGLEBATCH_SHADED) ? k : k / 3);
        indices[k] = uint16_t(k);
        QKMeshPositions(m)[k] = QKVector{0.0f, 0.0f, 0.0f, 1.0f};
    }
    MeshGroup *g = QKMeshGroups(m);
    // Facing record -1, the leading dummy: never culled as back-facing.
    *g = MeshGroup{uint16_t(QK_MESH_PRIM_TRIANGLE_LIST | QK_MESH_GROUP_INDEXED), -1, -1, 0, 0, 0};
    batch->model = QK3DModelCreate(batch->mesh, 0, 0xff, &QKMeshType);
    // If the model or instance cannot be made, the batch is still returned: adds work as usual and
    // TriangleBatchDraw does nothing.
    batch->instance = batch->model ? QK3DInstanceCreate(parent ? parent : gQKRootFrame, batch->model) : nullptr;
    return batch;
}

void TriangleBatchFree(TriangleBatch *batch)
{
    if (!batch) return;
    // Users go before what they use: instance, model, mesh. The record comes last, since the
    // handles are read from it.
    if (batch->instance) QK3DInstanceDestroy(batch->instance);
    if (batch->model) QK3DModelFree(batch->model);
    QKMemoryFree(batch->mesh);
    QKMemoryFree(batch->self);
}

static void SetCount(TriangleBatch *batch, uint32_t count)
{
    // The batch's count and the group's vertex count must change together, as one limits adds and
    // the other what is drawn.
    batch->count = count;
    QKMeshGroups(TriangleBatchMesh(batch))->count = uint16_t(3 * count);
}

void TriangleBatchClear(TriangleBatch *batch)
{
    if (batch) SetCount(batch, 0);
}

static void Put(TriangleBatch *batch, const QKVector *a, const QKVector *b, const QKVector *c, const uint32_t argb[3])
{
    if (batch->count >= batch->capacity) return;
    Mesh *m = TriangleBatchMesh(batch);
    // With two triangles already in, the third fills vertices 6, 7 and 8 and, in a flat batch,
    // colour 2.
    const uint32_t first = 3 * batch->count;
    const QKVector *corners[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; k++) {
        QKMeshPositions(m)[first + k] = *corners[k];
        if (Shaded(m)) QKMeshColours(m)[first + k] = argb[k];
    }
    // A flat batch takes the first corner's colour and ignores the other two, also when filled
    // through TriangleBatchAddShaded.
    if (!Shaded(m)) QKMeshColours(m)[batch->count] = argb[0];
    SetCount(batch, batch->count + 1);
}

void TriangleBatchAdd(TriangleBatch *batch, const QKVector *a, const QKVector *b, const QKVector *c, uint32_t argb)
{
    const uint32_t colours[3] = {argb, argb, argb};
    if (batch) Put(batch, a, b, c, colours);
}

void TriangleBatchAddShaded(TriangleBatch *batch, const QKVector *a, const QKVector *b, const QKVector *c,
                            uint32_t argbA, uint32_t argbB, uint32_t argbC)
{
    const uint32_t colours[3] = {argbA, argbB, argbC};
    if (batch) Put(batch, a, b, c, colours);
}

void TriangleBatchDraw(TriangleBatch *batch)
{
    if (batch && batch->instance && batch->count) QK3DInstanceDraw(batch->instance, &gRenderLists[TRIANGLEBATCH_LIST]);
}

void TriangleBatchInit() {}
void TriangleBatchShutdown() {}
