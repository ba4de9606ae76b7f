/*
 * Draws flat textured marks in the world in two ways, chosen by the slot an object holds. Objects
 * in the ordinary slots keep lasting marks in a mesh, whose marks, polygons and corners are handed
 * out from three rings that give up their oldest entries when full. The object in the quad slot
 * keeps nothing between frames: quads are written into one shared dynamic vertex buffer between
 * DecalBeginDraw and DecalEndDraw, which must be called in that order. The slot table decides
 * whether an object is live, so one refused at creation holds no slot and the other routines pass
 * it by.
 */
#include "game/view/Decals.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RaceBytes.h"
#include "platform/d3d8/d3d8.h"

#include <cstring>

QKGameObject *gDecals[DECAL_SLOTS] = {};

namespace {

enum : uint32_t {
    OPTION_TYRE_MARKS = 12,  // the drawing view's tyre-mark switch
};

// The quad decal's class data.
struct DecalQuads {
    // The copy that goes into snapshots; the limit while drawing is sQuadCapacity.
    uint16_t capacity;
    uint32_t textureSet, textureId, blendMode, colour;
};

// The one quad buffer of the program.
IDirect3DVertexBuffer8 *sQuadBuffer = nullptr;
int32_t sQuadCapacity = -1;  // -1 until a quad decal was created
// Both are set only between a successful DecalBeginDraw and DecalEndDraw; their difference is the
// number of bytes written.
uint8_t *sLockStart = nullptr, *sWrite = nullptr;
// Tells a buffer given up by DecalDeviceLost from one that was never made, so that a restore
// rebuilds only the former.
bool sQuadLost = false;
uint32_t sQuadsWritten = 0;

// Carries the record through QKGameObjectCreate to DecalCreate, whose parameters have no place for
// it.
const DecalCreateRecord *sPendingCreate = nullptr;

bool IsQuadDecal(const QKGameObject *decal)
{
    return decal && decal == gDecals[DECAL_QUAD_SLOT];
}

DecalQuads *Quads(QKGameObject *decal) { return reinterpret_cast<DecalQuads *>(decal->data); }

void CreateQuadBuffer()
{
    // Cleared first so that each early return leaves a null buffer, which DecalBeginDraw tests
    // for.
    sQuadBuffer = nullptr;
    if (!gQKDevice) return;  // no device yet: made when it appears
    IDirect3DVertexBuffer8 *vb = nullptr;
    // A default-pool buffer does not survive a device reset and has to be released before one,
    // hence DecalDeviceLost and DecalDeviceRestore.
    const HRESULT hr = gQKDevice->CreateVertexBuffer(uint32_t(sQuadCapacity) * DECAL_QUAD_BYTES, D3DUSAGE_DYNAMIC,
                                                     DECAL_VERTEX_FORMAT, D3DPOOL_DEFAULT, &vb);
    if (FAILED(hr) || !vb) {
        QKFatalError("QKPrim: Failed to allocate a dynamic vertex buffer1");
        return;
    }
    sQuadBuffer = vb;
}

void ReleaseQuadBuffer()
{
    if (sQuadBuffer) sQuadBuffer->Release();
    sQuadBuffer = nullptr;
    // The write pointers lead into the released buffer's memory, so they go with it.
    sLockStart = sWrite = nullptr;
}

// Ring test: room for n consecutive entries of a ring of capacity c with
// head h and tail t.
bool Room(uint32_t c, uint32_t h, uint32_t t, uint32_t n)
{
    // Equal head and tail mean an empty ring, so the head may never catch up with the tail. The
    // unsigned t - h may wrap, but adding c brings it back: c = 8, h = 6, t = 3 gives 5.
    const uint32_t free = h < t ? t - h - 1 : t - h + c;
    if (free < n) return false;
    // The n entries must be consecutive. If they reach the end exactly the head returns to 0, and
    // if they do not fit they start at 0, so the tail must lie beyond the new head. With c = 8, h
    // = 7, t = 0, n = 1 one entry is free, yet taking it would make the ring look empty, so it is
    // refused.
    const uint32_t end = c - h;
    if (end > n) return true;
    if (end == n) return t > 0;
    return t > n;
}

// Hands out n consecutive entries; returns the first.
uint16_t Take(uint32_t c, uint16_t *h, uint32_t n)
{
    // Call only after Room has agreed. Entries too few for the block are skipped: c = 8, h = 6, n
    // = 4 returns 0 and leaves the head at 4.
    if (c - *h < n) {
        *h = uint16_t(n);
        return 0;
    }
    const uint16_t first = *h;
    *h = uint16_t(*h + n == c ? 0 : *h + n);
    return first;
}

DecalMark *Marks(DecalMarks *d) { return static_cast<DecalMark *>(QKMemoryGetPointer(d->marks)); }
Mesh *MarkMesh(DecalMarks *d) { return static_cast<Mesh *>(QKMemoryGetPointer(d->mesh)); }
DecalCorner *Corners(Mesh *m) { return reinterpret_cast<DecalCorner *>(QKMeshGetVertices(m)); }
DecalPolygon *Polygons(Mesh *m) { return reinterpret_cast<DecalPolygon *>(QKMeshGroups(m)); }

// The result is always false; it only reports, and callers do their own return.
bool Refuse(const char *field, uint32_t value)
{
    QKDebugPrint("Decal: creation refused: %s %u is out of range or in use.", field, value);
    return false;
}

bool CreateMarks(QKGameObject *object, const DecalCreateRecord &r)
{
    DecalMarks *d = reinterpret_cast<DecalMarks *>(object->data);
    std::memset(d, 0, sizeof *d);
    // FreeMarks recognises memory that was never obtained by QK_MEMORY_NONE, so both handles need
    // it before the first allocation can fail.
    d->mesh = d->marks = QK_MEMORY_NONE;
    const uint32_t c = r.capacity;
    // DecalDraw reads the list bits back from the mesh to choose where its cull states go. Each
    // mark owns four corners and one polygon, so a capacity of 100 asks for 400 positions, 400
    // corners and 100 polygons.
    d->mesh = QKMeshCreate(QK_MESH_TEXTURED | (r.blendMode == 4 ? QK_MESH_LIST_BITS : QK_MESH_LIST_LATER),
                           QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_COLOURS |
                               QK_MESH_PART_GROUPS | QK_MESH_PART_FACE_NORMALS | QK_MESH_PART_FACINGS,
                           0, 4 * c, 0, 0, 4 * c, 0, DECAL_COLOURS, 0, c, 0, 0);
    d->marks = QKMemoryAlloc(c * sizeof(DecalMark), QK_MEMORY_ZERO);
    if (d->mesh == QK_MEMORY_NONE || d->marks == QK_MEMORY_NONE) return false;
    Mesh *m = MarkMesh(d);
    m->library = r.textureSet;
    m->textureId = int32_t(r.textureId);
    m->blendMode = r.blendMode;
    d->markCapacity = d->polygonCapacity = uint16_t(c);
    // Corner indices are 16 bits wide, so four times the capacity has to stay within 65535.
    d->cornerCapacity = uint16_t(4 * c);
    d->colour = r.colour;
    DecalMark *marks = Marks(d);
    for (uint32_t i = 0; i < c; i++) marks[i] = DecalMark{DECAL_FREE, 0, 0};
    QKVector *positions = QKMeshPositions(m);
    DecalCorner *corners = Corners(m);
    const uint16_t alpha = uint16_t(r.colour >> 24 < DECAL_COLOURS ? r.colour >> 24 : DECAL_COLOURS - 1);
    for (uint32_t i = 0; i < 4 * c; i++) {
        positions[i] = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
        // Corner i refers to position i for good; DecalAddMark relies on this and fills both
        // arrays at the same index.
        corners[i] = DecalCorner{uint16_t(i), alpha, 0.0f, 0.0f};
    }
    uint32_t *colours = QKMeshColours(m);
    // The palette holds one colour at rising alpha, so a corner's colour index is its alpha: for
    // 0x80102030 entry 64 is 0x40102030. The shift leaves room for 256 entries at most.
    for (uint32_t i = 0; i < DECAL_COLOURS; i++) colours[i] = (r.colour & 0xffffffu) | i << 24;
    DecalPolygon *polygons = Polygons(m);
    // The polygon flags are set here once; DecalAddMark later fills in only first and count.
    for (uint32_t i = 0; i < c; i++) polygons[i] = DecalPolygon{DECAL_POLYGON_FLAGS, 0xffff, 0xffff, 0, 0, 0};
    Model *model = QK3DModelCreate(d->mesh, 0, uint8_t(r.textureSet), &QKMeshType);
    d->instance = model ? QK3DInstanceCreate(gQKRootFrame, model) : nullptr;
    return d->instance != nullptr;
}

void FreeMarks(DecalMarks *d)
{
    if (d->instance) {
        // The model is read out before its instance is destroyed. Teardown runs from the instance
        // to the model to the mesh memory the model was built on, and each step copes with a
        // half-made decal.
        Model *model = d->instance->model;
        QK3DInstanceDestroy(d->instance);
        if (model) QK3DModelFree(model);
    }
    d->instance = nullptr;
    if (d->marks != QK_MEMORY_NONE) QKMemoryFree(d->marks);
    if (d->mesh != QK_MEMORY_NONE) QKMemoryFree(d->mesh);
    d->marks = d->mesh = QK_MEMORY_NONE;
}

void CreateFrom(QKGameObject *object, const DecalCreateRecord &r)
{
    // Checked here as well as in DecalCreateObject because DecalLoad comes straight from snapshot
    // data.
    if (r.slot >= DECAL_SLOTS || gDecals[r.slot]) {
        Refuse("slot", r.slot);
        return;
    }
    if (r.capacity == 0 || r.capacity > DECAL_MAX_CAPACITY) {
        Refuse("capacity", r.capacity);
        return;
    }
    // The slot is taken before anything is built, so DecalDestroy can find the object and free its
    // parts even if CreateMarks fails.
    gDecals[r.slot] = object;
    if (r.slot == DECAL_QUAD_SLOT) {
        DecalQuads *q = Quads(object);
        *q = DecalQuads{uint16_t(r.capacity), r.textureSet, r.textureId, r.blendMode, r.colour};
        ReleaseQuadBuffer();
        // CreateQuadBuffer sizes the buffer from this value, so it must be set first.
        sQuadCapacity = int32_t(r.capacity);
        sQuadLost = false;
        CreateQuadBuffer();
        return;
    }
    if (!CreateMarks(object, r)) QKFatalError("Decal: no memory for a decal of %u marks.", r.capacity);
}

void DecalCreate(QKGameObject *object, uint32_t)
{
    // A create without a record (or a refused one) leaves an object that
    // holds no slot and does nothing.
    std::memset(object->data, 0, sizeof object->data);
    if (!sPendingCreate) {
        Refuse("slot", DECAL_SLOTS);
        return;
    }
    const DecalCreateRecord r = *sPendingCreate;
    // Cleared before building, so one record serves one object.
    sPendingCreate = nullptr;
    CreateFrom(object, r);
}

int32_t SlotOf(const QKGameObject *object)
{
    // A null object would match an empty slot, so callers must rule out null first.
    for (uint32_t i = 0; i < DECAL_SLOTS; i++)
        if (gDecals[i] == object) return int32_t(i);
    return -1;
}

void DecalDestroy(QKGameObject *object)
{
    const int32_t slot = SlotOf(object);
    if (slot < 0) return;  // refused at creation: nothing was made
    if (slot == int32_t(DECAL_QUAD_SLOT)) {
        ReleaseQuadBuffer();
        // Keeps a later device restore from rebuilding a buffer that no decal owns any more.
        sQuadLost = false;
    } else {
        FreeMarks(reinterpret_cast<DecalMarks *>(object->data));
    }
    gDecals[slot] = nullptr;
}

void PutWord(uint8_t *out, uint32_t i, uint32_t v) { RacePutU32(out + 4 * i, v); }
uint32_t GetWord(const uint8_t *in, uint32_t i) { return RaceGetU32(in + 4 * i); }

// Saves only what is needed to create the decal again, not its marks. An object without a slot
// writes zeros, and the capacity of 0 keeps it from being built on load.
uint32_t DecalSave(QKGameObject *object, uint8_t *out)
{
    const int32_t slot = SlotOf(object);
    DecalCreateRecord r{};
    if (slot == int32_t(DECAL_QUAD_SLOT)) {
        const DecalQuads *q = Quads(object);
        r = DecalCreateRecord{q->textureSet, q->textureId, q->blendMode, q->colour, q->capacity, uint32_t(slot)};
    } else if (slot >= 0) {
        DecalMarks *d = reinterpret_cast<DecalMarks *>(object->data);
        const Mesh *m = MarkMesh(d);
        r = DecalCreateRecord{m->library, uint32_t(m->textureId), m->blendMode, d->colour, d->markCapacity,
                              uint32_t(slot)};
    }
    const uint32_t words[6] = {r.textureSet, r.textureId, r.blendMode, r.colour, r.capacity, r.slot};
    for (uint32_t i = 0; i < 6; i++) PutWord(out, i, words[i]);
    return DECAL_RECORD_BYTES;
}

void DecalLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    // The word order must match DecalSave.
    const DecalCreateRecord r = {GetWord(in, 0), GetWord(in, 1), GetWord(in, 2),
                                 GetWord(in, 3), GetWord(in, 4), GetWord(in, 5)};
    // If the load is refused below, the object is left blank and without a slot, which
    // DecalDestroy accepts.
    std::memset(object->data, 0, sizeof object->data);
    // A snapshot names a texture of an open set; the marks are drawn with it.
    if (r.textureId >= QKTexFileGetCount(int32_t(r.textureSet))) {
        Refuse("texture", r.textureId);
        return;
    }
    CreateFrom(object, r);
}

void DecalDraw(QKGameObject *object, uint32_t)
{
    // The quad decal is left out because its quads are drawn through DecalBeginDraw and
    // DecalEndDraw instead.
    if (IsQuadDecal(object) || SlotOf(object) < 0 || !gGameOptions[OPTION_TYRE_MARKS]) return;
    DecalMarks *d = reinterpret_cast<DecalMarks *>(object->data);
    if (!d->instance) return;
    const Mesh *m = MarkMesh(d);
    // The states go to the list the mesh lands in.
    RenderList *list = &gRenderLists[(m->flags & QK_MESH_LIST_BITS) == QK_MESH_LIST_LATER ? QK_MESH_LATER_LIST
                                                                                          : QK_MESH_OPAQUE_LIST];
    // The two cull states bracket the mesh, so the three calls must stay in this order.
    QKSysQueueRenderState(QKRS_CULL, 1, list);
    QK3DInstanceDraw(d->instance, &gRenderLists[QK_MESH_OPAQUE_LIST]);
    QKSysQueueRenderState(QKRS_CULL, 0, list);
}

bool Resident(int32_t set, int32_t id)
{
    TextureInfo info{};
    // The id is checked against the set's count before the lookup, so negative and too large ids
    // count as not resident.
    return id >= 0 && uint32_t(id) < QKTexFileGetCount(set) && QKTexFileGetInfo(set, id, &info) && info.resident;
}

}  // namespace

// The declared record size has to cover the six words that DecalSave writes, 24 bytes.
QKGameObjectClass gDecalClass = {
    QKGOF_DRAW_TIMED | QKGOF_DRAW_PASS1,
    QKCLASS_UNREGISTERED,
    nullptr,
    DecalDraw,
    DecalCreate,
    DecalDestroy,
    DecalSave,
    DecalLoad,
    nullptr,
    nullptr,
    20,
    "Decal",
    DECAL_RECORD_BYTES,
};

QKGameObject *DecalCreateObject(const DecalCreateRecord *record)
{
    if (!record) return nullptr;
    // Testing before the create means a refused request yields null and no object, whereas a
    // refusal inside DecalCreate leaves an idle object behind.
    if (record->slot >= DECAL_SLOTS || gDecals[record->slot]) return Refuse("slot", record->slot), nullptr;
    if (record->capacity == 0 || record->capacity > DECAL_MAX_CAPACITY)
        return Refuse("capacity", record->capacity), nullptr;
    sPendingCreate = record;
    QKGameObject *object = QKGameObjectCreate(&gDecalClass, 0);
    // The record belongs to the caller, so the pointer must not outlive this call.
    sPendingCreate = nullptr;
    return object;
}

// The common gate for the mark routines: null, the quad decal and objects without a slot all give
// null.
DecalMarks *DecalGetMarks(QKGameObject *decal)
{
    if (!decal || IsQuadDecal(decal) || SlotOf(decal) < 0) return nullptr;
    return reinterpret_cast<DecalMarks *>(decal->data);
}

Mesh *DecalGetMesh(QKGameObject *decal)
{
    DecalMarks *d = DecalGetMarks(decal);
    return d ? MarkMesh(d) : nullptr;
}

const DecalMark *DecalGetMark(QKGameObject *decal, int32_t id)
{
    DecalMarks *d = DecalGetMarks(decal);
    if (!d || id < 0 || id >= int32_t(d->markCapacity)) return nullptr;
    // The id is only range-checked; an entry not in use is returned with firstCorner equal to
    // DECAL_FREE.
    return &Marks(d)[id];
}

int32_t DecalAddMark(QKGameObject *decal, const QKVector corners[4], const float uv[8], uint32_t colourIndex)
{
    DecalMarks *d = DecalGetMarks(decal);
    if (!d) return -1;
    Mesh *m = MarkMesh(d);
    // Tested before any eviction, so a missing texture costs no existing mark.
    if (!Resident(int32_t(m->library), m->textureId)) return -1;
    while (!Room(d->markCapacity, d->markHead, d->markTail, 1)) DecalRemoveMark(decal, d->markTail);
    while (!Room(d->polygonCapacity, d->polygonHead, d->polygonTail, 1)) DecalRemoveMark(decal, d->markTail);
    while (!Room(d->cornerCapacity, d->cornerHead, d->cornerTail, 4)) DecalRemoveMark(decal, d->markTail);
    // The loops above have removed the oldest marks until all three rings have room, so these
    // calls cannot overrun the tail. As a ring never fills completely, a capacity of 8 keeps 7
    // marks, and adding another to marks 0 to 6 removes mark 0.
    const uint16_t polygon = Take(d->polygonCapacity, &d->polygonHead, 1);
    const uint16_t corner = Take(d->cornerCapacity, &d->cornerHead, 4);
    const uint16_t id = Take(d->markCapacity, &d->markHead, 1);
    DecalPolygon &p = Polygons(m)[polygon];
    p.first = corner;
    p.count = 4;
    Marks(d)[id] = DecalMark{corner, polygon, 1};
    QKVector *positions = QKMeshPositions(m);
    DecalCorner *c = Corners(m);
    const uint16_t colour = uint16_t(colourIndex < DECAL_COLOURS ? colourIndex : DECAL_COLOURS - 1);
    for (uint32_t i = 0; i < 4; i++) {
        positions[corner + i] = corners[i];
        c[corner + i].u = uv[2 * i];
        c[corner + i].v = uv[2 * i + 1];
        c[corner + i].colour = colour;
    }
    // The id is a ring position and is reused: once the mark has been evicted, the same id can
    // name a newer one.
    return id;
}

void DecalRemoveMark(QKGameObject *decal, int32_t id)
{
    DecalMarks *d = DecalGetMarks(decal);
    if (!d || id < 0 || id >= int32_t(d->markCapacity)) return;
    DecalMark *marks = Marks(d);
    DecalMark &mark = marks[id];
    if (mark.firstCorner == DECAL_FREE) return;
    DecalPolygon *polygons = Polygons(MarkMesh(d));
    // A polygon with no corners draws nothing, so the mark vanishes at once while its ring space
    // stays taken. The index wraps at the end of the ring.
    for (uint32_t i = 0, p = mark.firstPolygon; i < mark.polygonCount; i++, p = p + 1 == d->polygonCapacity ? 0 : p + 1)
        polygons[p].count = 0;
    mark.firstCorner = DECAL_FREE;
    if (id != d->markTail) return;  // only hidden until the tail passes it
    // Skips every mark already removed out of order: with 0 to 3 live, removing 1 only hides it,
    // and removing 0 then moves the tail to 2.
    while (d->markTail != d->markHead && marks[d->markTail].firstCorner == DECAL_FREE)
        d->markTail = uint16_t(d->markTail + 1 == d->markCapacity ? 0 : d->markTail + 1);
    if (d->markTail == d->markHead) {
        d->cornerHead = d->cornerTail = d->polygonHead = d->polygonTail = d->markHead = d->markTail = 0;
        return;
    }
    // The other two tails jump to the oldest remaining mark's entries, which also gives back any
    // entries skipped at a wrap.
    d->polygonTail = marks[d->markTail].firstPolygon;
    d->cornerTail = marks[d->markTail].firstCorner;
}

void DecalTexRectToUv(int32_t textureSet, int32_t textureId, const int32_t rect[4], float uv[8])
{
    TextureInfo info{};
    if (textureSet >= 0) QKTexFileGetInfo(textureSet, textureId, &info);
    // A texture whose size is not known yet counts 1 x 1 pixels.
    const float w = info.imageWidth ? float(info.imageWidth) : 1.0f;
    const float h = info.imageHeight ? float(info.imageHeight) : 1.0f;
    // The half pixel aims at pixel centres: an edge at 64 in a 128-wide image gives 64.5 / 128 =
    // 0.5039.
    const float uA = (float(rect[0]) + 0.5f) / w, uB = (float(rect[2]) + 0.5f) / w;
    const float vA = (float(rect[1]) + 0.5f) / h, vB = (float(rect[3]) + 0.5f) / h;
    // Corners 0 to 3 go round the rectangle. A rectangle whose second v does not exceed its first
    // selects the turned order, which gives corners 0 and 2 each other's coordinates.
    const float upright[8] = {uA, vB, uB, vB, uB, vA, uA, vA};
    const float turned[8] = {uB, vA, uB, vB, uA, vB, uA, vA};
    std::memcpy(uv, vB > vA ? upright : turned, sizeof upright);
}

bool DecalBeginDraw(QKGameObject *quadDecal)
{
    // Reset even when the call fails, so DecalQuadsWritten does not report an earlier pass.
    sQuadsWritten = 0;
    if (!IsQuadDecal(quadDecal) || !sQuadBuffer) return false;
    uint8_t *data = nullptr;
    // The discard lock hands back fresh memory, so the device may still be reading the previous
    // contents.
    if (FAILED(sQuadBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD)) || !data) return false;
    const DecalQuads *q = Quads(quadDecal);
    if (!Resident(int32_t(q->textureSet), int32_t(q->textureId))) {
        // The lock must be undone here: the write pointers are still null, so DecalEndDraw would
        // not unlock it.
        sQuadBuffer->Unlock();
        return false;
    }
    sLockStart = sWrite = data;
    QK3DSetWorldMatrix(QKFrameGetWorld(gQKRootFrame));
    QKRenderSetBlendMode(q->blendMode);
    QKRenderSetShaderMode(5);
    QKRenderSetTexture(int32_t(q->textureSet), int32_t(q->textureId));
    QKRenderSetCullMode(2);
    QKRenderSetClipping(1);
    return true;
}

void DecalEmitQuad(QKGameObject *quadDecal, const QKVector corners[4], const float uv[8], uint8_t alpha)
{
    if (!IsQuadDecal(quadDecal) || !sWrite) return;
    // The buffer holds capacity quads a frame; the rest are dropped.
    if (sQuadsWritten >= uint32_t(sQuadCapacity)) return;
    const DecalQuads *q = Quads(quadDecal);
    // The decal gives the colour and the caller the strength: 0xFF102030 with alpha 0x40 becomes
    // 0x40102030, or 0x40404040 in blend mode 4.
    uint32_t colour = (q->colour & 0xffffffu) | uint32_t(alpha) << 24;
    // Blend mode 4 scales what is drawn over by the inverse of the source
    // colour and ignores alpha: a black shadow would leave the road as it
    // was, so the strength goes into the colour as well.
    if (q->blendMode == 4) colour = uint32_t(alpha) * 0x01010101u;
    // Two triangles, 0-1-3 and 1-2-3, sharing the diagonal from 1 to 3.
    static const uint32_t kOrder[6] = {0, 1, 3, 1, 2, 3};
    for (uint32_t k : kOrder) {
        // Positions are written at a ten-thousandth of their size: 25000 becomes 2.5.
        const float f[3] = {corners[k].x * 0.0001f, corners[k].y * 0.0001f, corners[k].z * 0.0001f};
        // Position, colour and texture coordinates take 12 + 4 + 8 = 24 bytes; this layout must
        // agree with DECAL_VERTEX_FORMAT and DECAL_VERTEX_BYTES.
        std::memcpy(sWrite, f, 12);
        std::memcpy(sWrite + 12, &colour, 4);
        std::memcpy(sWrite + 16, &uv[2 * k], 8);
        sWrite += DECAL_VERTEX_BYTES;
    }
    sQuadsWritten++;
}

void DecalEndDraw()
{
    if (sQuadBuffer && sLockStart) {
        const uint32_t bytes = uint32_t(sWrite - sLockStart);
        // The buffer has to be unlocked before it is drawn from, and also when nothing was
        // written.
        sQuadBuffer->Unlock();
        if (bytes && gQKDevice) {
            gQKDevice->SetStreamSource(0, sQuadBuffer, DECAL_VERTEX_BYTES);
            QKRenderSetVertexFormat(DECAL_VERTEX_FORMAT);
            // A triangle is three 24-byte vertices, 72 bytes: two quads write 288 bytes and draw 4
            // triangles.
            gQKDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, bytes / 72);
        }
    }
    sLockStart = sWrite = nullptr;
    // Runs even when DecalBeginDraw failed, so the cull mode is 1 after each call.
    QKRenderSetCullMode(1);
}

uint32_t DecalQuadsWritten() { return sQuadsWritten; }
bool DecalQuadBufferExists() { return sQuadBuffer != nullptr; }

void DecalDeviceLost()
{
    // The flag is raised only if a buffer existed, and a repeated call changes nothing.
    if (sQuadBuffer && !sQuadLost) {
        ReleaseQuadBuffer();
        sQuadLost = true;
    }
}

void DecalDeviceRestore()
{
    if (!sQuadBuffer && sQuadLost) {
        // Rebuilt at the capacity remembered in sQuadCapacity; the contents need no restoring
        // because they are written anew for each drawing pass.
        CreateQuadBuffer();
        sQuadLost = false;
    }
}
