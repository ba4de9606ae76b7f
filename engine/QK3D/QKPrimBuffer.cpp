/*
 * Owns the dynamic Direct3D 8 buffers and the item arena, and turns pointers into locked memory
 * back into draw calls. QKPrimInit records the sizes and creates the buffers; a frame then runs
 * QKPrimLockAll, writes through the arenas it hands out, QKPrimUnlockAll, and finally QKPrimDraw
 * or QKPrimDrawIndexed. The regions saved by the lock outlive the unlock, because draws subtract
 * their base addresses to find offsets. The viewport helpers share nothing with the buffers.
 */
#include "engine/QK3D/QKPrimBuffer.h"

#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

// One locked region: its base and exclusive end for the frame.
struct PrimRegion {
    uint8_t *base;
    uint8_t *end;
};

struct PrimBufferSet {
    IDirect3DVertexBuffer8 *vertices1;
    IDirect3DIndexBuffer8 *indices;
    IDirect3DVertexBuffer8 *vertices4;
    IDirect3DVertexBuffer8 *vertices5;
    // Byte sizes kept from QKPrimInit so that the buffers can be made again after a device reset.
    // Buffer 5 has a constant size and the item arena reports its own, so neither is stored.
    uint32_t size1, size2, size4;
    QKMemoryHandle items;
    PrimRegion region1, regionIndices, region4, region5;
};

static PrimBufferSet sPrim = {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, QK_MEMORY_NONE, {}, {}, {}, {}};
static Viewport sScreenViewport;
Viewport *gCurrentViewport = &sScreenViewport;

// ------------------------------------------------------------------ viewport

void QKRenderSetViewportRect(Viewport *v, int32_t x, int32_t y, int32_t width, int32_t height)
{
    v->width = width;
    v->height = height;
    // The integer halves drop an odd pixel and the float ones keep it: width 641 gives halfWidth
    // 320 and fHalfWidth 320.5.
    v->halfWidth = width >> 1;
    v->halfHeight = height >> 1;
    v->left = x;
    v->top = y;
    v->right = x + width - 1;
    v->bottom = y + height - 1;
    v->centreX = x + (width >> 1);
    v->centreY = y + (height >> 1);
    v->fWidth = float(width);
    v->fHeight = float(height);
    v->fHalfWidth = float(width) * 0.5f;
    v->fHalfHeight = float(height) * 0.5f;
    v->fLeft = float(x);
    v->fTop = float(y);
    // For x 0 and width 640, right is 639 and fRight about 639.99, so truncating the float edge
    // still lands on the last column.
    v->fRight = float(x + width) - 0.01f;
    v->fBottom = float(y + height) - 0.01f;
    v->fCentreX = float(x) + float(width) * 0.5f;
    v->fCentreY = float(y) + float(height) * 0.5f;
}

void QKRenderResetViewport()
{
    QKRenderSetViewportRect(&sScreenViewport, 0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
    gCurrentViewport = &sScreenViewport;
}

void QKRenderNop() {}

// ------------------------------------------------------------------- buffers

static IDirect3DVertexBuffer8 *CreateVertexBuffer(IDirect3DDevice8 *device, uint32_t size, uint32_t format,
                                                  const char *name)
{
    IDirect3DVertexBuffer8 *buffer = nullptr;
    // Dynamic, not write-only: drawing code may read back what it wrote.
    if (!device || FAILED(device->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC, format, D3DPOOL_DEFAULT, &buffer))) {
        QKFatalError("QKPrim: Failed to allocate a dynamic %s", name);
        return nullptr;
    }
    return buffer;
}

void QKPrimCreateBuffers()
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    sPrim.vertices1 = CreateVertexBuffer(device, sPrim.size1, QKPRIM_TL_FORMAT, "vertex buffer1");
    if (!device || FAILED(device->CreateIndexBuffer(sPrim.size2, D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                                    &sPrim.indices))) {
        sPrim.indices = nullptr;
        QKFatalError("QKPrim: Failed to allocate a dynamic index buffer");
    }
    sPrim.vertices4 = CreateVertexBuffer(device, sPrim.size4, QKPRIM_TL_FORMAT, "vertex buffer4");
    sPrim.vertices5 = CreateVertexBuffer(device, QKPRIM_BUFFER5_SIZE, QKPRIM_TL2_FORMAT, "vertex buffer5");
}

// Nulls the pointer as well, so a second release does nothing and QKPrimLockAll can tell that the
// buffers are gone.
template <typename T> static void ReleaseBuffer(T **buffer)
{
    if (*buffer) (*buffer)->Release();
    *buffer = nullptr;
}

void QKPrimReleaseBuffers()
{
    // The device keeps a reference to the buffers last drawn from; without
    // letting go of them the buffers would outlive the release and the
    // device could not be reset.
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (device && sPrim.vertices1) {
        device->SetStreamSource(0, nullptr, 0);
        device->SetIndices(nullptr, 0);
    }
    ReleaseBuffer(&sPrim.indices);
    ReleaseBuffer(&sPrim.vertices1);
    ReleaseBuffer(&sPrim.vertices4);
    ReleaseBuffer(&sPrim.vertices5);
    // The regions' memory went with the buffers.
    sPrim.region1 = sPrim.regionIndices = sPrim.region4 = sPrim.region5 = PrimRegion{};
    // The render list's arenas pointed into the released buffers, so they are emptied too. The
    // item arena is separate memory and stays allocated across a reset.
    QKRenderSetArena(QKRENDER_ARENA_VERTICES1, nullptr, 0);
    QKRenderSetArena(QKRENDER_ARENA_INDICES, nullptr, 0);
    QKRenderSetArena(QKRENDER_ARENA_VERTICES4, nullptr, 0);
    QKRenderSetArena(QKRENDER_ARENA_VERTICES5, nullptr, 0);
}

void QKPrimInit(uint32_t size1, uint32_t size2, uint32_t size3, uint32_t size4)
{
    // The sizes must be in place before QKPrimCreateBuffers reads them.
    sPrim.size1 = size1;
    sPrim.size2 = size2;
    sPrim.size4 = size4;
    QKPrimCreateBuffers();
    sPrim.items = QKMemoryAlloc(size3, QK_MEMORY_MARK);
    gRenderBucketSetType = QKRenderRegisterType(QKRenderFlushBucketSet);
}

void QKPrimShutdown()
{
    QKRenderUnregisterType(gRenderBucketSetType);
    gRenderBucketSetType = -1;
    if (sPrim.items != QK_MEMORY_NONE) {
        // Withdrawn before the free, so the render list is not left with a dangling arena.
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);
        QKMemoryFree(sPrim.items);
        sPrim.items = QK_MEMORY_NONE;
    }
    QKPrimReleaseBuffers();
}

template <typename T>
static void LockRegion(T *buffer, uint32_t size, PrimRegion *region, QKRenderArena arena, const char *name)
{
    uint8_t *data = nullptr;
    // Offset and size 0 lock the entire buffer. DISCARD lets the driver supply fresh memory while
    // the old contents are still being drawn, so the address can differ at each lock and pointers
    // from an earlier one must not be drawn from.
    if (!buffer || FAILED(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD))) {
        *region = PrimRegion{};
        QKRenderSetArena(arena, nullptr, 0);
        QKFatalError("QKPrim: %s lock failed", name);
        return;
    }
    region->base = data;
    region->end = data + size;
    QKRenderSetArena(arena, data, size);
}

void QKPrimLockAll()
{
    // Vertex buffer 1 stands for the whole set here and in QKPrimUnlockAll: while it is null,
    // neither touches the buffers.
    if (!sPrim.vertices1) return;
    LockRegion(sPrim.vertices1, sPrim.size1, &sPrim.region1, QKRENDER_ARENA_VERTICES1, "vertex buffer1");
    LockRegion(sPrim.indices, sPrim.size2, &sPrim.regionIndices, QKRENDER_ARENA_INDICES, "index buffer");
    if (sPrim.items != QK_MEMORY_NONE)
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, QKMemoryGetPointer(sPrim.items), QKMemoryGetSize(sPrim.items));
    LockRegion(sPrim.vertices4, sPrim.size4, &sPrim.region4, QKRENDER_ARENA_VERTICES4, "vertex buffer4");
    LockRegion(sPrim.vertices5, QKPRIM_BUFFER5_SIZE, &sPrim.region5, QKRENDER_ARENA_VERTICES5, "vertex buffer5");
}

void QKPrimUnlockAll()
{
    // The regions keep their addresses after the unlock, but from then on serve just for
    // comparison and subtraction; the memory behind them must not be accessed.
    if (!sPrim.vertices1) return;
    sPrim.vertices1->Unlock();
    if (sPrim.vertices4) sPrim.vertices4->Unlock();
    if (sPrim.vertices5) sPrim.vertices5->Unlock();
    if (sPrim.indices) sPrim.indices->Unlock();
}

// ------------------------------------------------------------------- drawing

static bool Within(const void *pointer, const PrimRegion &region)
{
    // Compared as integers, since C++ does not define an order between pointers into different
    // allocations. A null base rejects everything.
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    return region.base && p >= reinterpret_cast<uintptr_t>(region.base) &&
           p < reinterpret_cast<uintptr_t>(region.end);
}

// Needs a pointer that Within accepted for the same region; one below the base would wrap to a
// huge offset.
static uint32_t Offset(const void *pointer, const PrimRegion &region)
{
    return uint32_t(reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(region.base));
}

// Points the device's stream at the buffer holding firstVertex; false, with
// nothing set, when no buffer holds it.
static bool SelectStream(IDirect3DDevice8 *device, const void *firstVertex, uint32_t *vertexNumber)
{
    IDirect3DVertexBuffer8 *buffer;
    uint32_t stride, format;
    const PrimRegion *region;
    // The region decides the vertex format as well as the buffer. The division by the stride
    // expects a whole number of vertices before the pointer: byte offset 320 is vertex 10 at 32
    // bytes each, but vertex 8 in buffer 5 at 40 bytes.
    if (Within(firstVertex, sPrim.region1)) {
        buffer = sPrim.vertices1, stride = QKPRIM_TL_STRIDE, format = QKPRIM_TL_FORMAT, region = &sPrim.region1;
    } else if (Within(firstVertex, sPrim.region4)) {
        buffer = sPrim.vertices4, stride = QKPRIM_TL_STRIDE, format = QKPRIM_TL_FORMAT, region = &sPrim.region4;
    } else if (Within(firstVertex, sPrim.region5)) {
        buffer = sPrim.vertices5, stride = QKPRIM_TL2_STRIDE, format = QKPRIM_TL2_FORMAT, region = &sPrim.region5;
    } else {
        QKAssert(0, "QKPrim: vertices drawn from outside the primitive buffers");
        return false;
    }
    *vertexNumber = Offset(firstVertex, *region) / stride;
    device->SetStreamSource(0, buffer, stride);
    QKRenderSetVertexFormat(format);
    return true;
}

void QKPrimDrawIndexed(uint32_t type, const void *firstVertex, uint32_t vertexCount, const void *firstIndex,
                       uint32_t primitiveCount)
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (!device) return;
    // Checked before SelectStream, so a bad index pointer leaves the device's stream and vertex
    // format unchanged.
    if (!Within(firstIndex, sPrim.regionIndices)) {
        QKAssert(0, "QKPrim: indices drawn from outside the index buffer");
        return;
    }
    uint32_t vertexNumber = 0;
    if (!SelectStream(device, firstVertex, &vertexNumber)) return;
    uint32_t indexNumber = Offset(firstIndex, sPrim.regionIndices) / 2;
    // Direct3D 8 takes the base vertex here, not in the draw call, and adds it to each index, so
    // index 0 means firstVertex. A firstIndex 24 bytes into the buffer starts the draw at index
    // 12.
    device->SetIndices(sPrim.indices, vertexNumber);
    device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(type), 0, vertexCount, indexNumber, primitiveCount);
}

void QKPrimDraw(uint32_t type, const void *firstVertex, uint32_t primitiveCount)
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (!device) return;
    uint32_t vertexNumber = 0;
    if (!SelectStream(device, firstVertex, &vertexNumber)) return;
    device->DrawPrimitive(D3DPRIMITIVETYPE(type), vertexNumber, primitiveCount);
}
