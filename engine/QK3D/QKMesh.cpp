// Mesh images, their preparation and lighting, and the mesh model type.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QKEngineStubs.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <unordered_map>

// Builds, checks, lights and draws mesh images: one relocatable block whose header holds byte
// offsets to its sections, with 0 for an absent one. Pointers that belong to the running program
// stay outside the image, in a side table keyed by the mesh address. A model's data is checked
// first, then prepared into device data. An image that fails is marked refused, and the prepare,
// draw, restore and release paths leave it alone. Lit instances need a light set selected for the
// object before their colours are baked or drawn. Device data is dropped before it is rebuilt.
float gQKMeshAlpha = 0.5f;
float gQKMeshReflectScale = 1.0f;
float gQKMeshChromeLevel = 0.7f;
uint32_t gQKMeshAlphaRef = 128;
// The camera position in the axes of the object being drawn, written by SetEyePoint before each
// mesh or node is drawn.
QKVector gQKEyePoint;
int32_t gQKNodeVisibility;
uint16_t gQKNodeOutcode;
// This level, the colour and alpha after it and the chrome byte are derived values:
// QKMeshDeriveAlpha recomputes them together, so a change to gQKMeshAlpha alone does not reach
// them.
uint32_t gQKMeshReflectLevel;
uint32_t gQKMeshReflectColour;
uint32_t gQKMeshReflectAlpha;
uint32_t gQKMeshChromeByte;

// ---- side table

namespace {
// What the program knows about a mesh but cannot store in its image. A record exists only while
// one of its fields differs from the default, so having no record means no routine, no device data
// and not refused.
struct MeshRuntime {
    SurfaceRoutine routine = nullptr;
    MeshDeviceData *device = nullptr;
    bool refused = false;  // a model image the check refused: its slots do nothing
};
}  // namespace

// Keyed by address, so a record must go when its mesh does, or a later mesh at the same address
// would inherit it.
static std::unordered_map<const Mesh *, MeshRuntime> sRuntime;

// The returned pointer lasts until this mesh's record is erased; adding records for other meshes
// does not move it.
static MeshRuntime *Runtime(const Mesh *mesh)
{
    auto it = sRuntime.find(mesh);
    return it == sRuntime.end() ? nullptr : &it->second;
}

// Keeps the table to meshes that have something to remember. The refused mark counts, so clearing
// the routine or the device pointer does not lose it.
static void DropIfEmpty(const Mesh *mesh)
{
    MeshRuntime *r = Runtime(mesh);
    if (r && !r->routine && !r->device && !r->refused) sRuntime.erase(mesh);
}

SurfaceRoutine QKMeshGetSurfaceRoutine(const Mesh *mesh)
{
    MeshRuntime *r = Runtime(mesh);
    return r ? r->routine : nullptr;
}

void QKMeshSetSurfaceRoutine(const Mesh *mesh, SurfaceRoutine routine)
{
    // The subscript makes a record if there is none, even for a null routine; the call below takes
    // it out again when nothing else is set.
    sRuntime[mesh].routine = routine;
    DropIfEmpty(mesh);
}

MeshDeviceData *QKMeshGetDeviceData(const Mesh *mesh)
{
    MeshRuntime *r = Runtime(mesh);
    return r ? r->device : nullptr;
}

void QKMeshSetDeviceData(const Mesh *mesh, MeshDeviceData *data)
{
    sRuntime[mesh].device = data;
    DropIfEmpty(mesh);
}

// Erases the record only. Device data it points to is not freed here, so QKMeshDropDevice has to
// come first.
void QKMeshForget(const Mesh *mesh) { sRuntime.erase(mesh); }

// ---- layout

static uint32_t Round16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

// Vertex records come in two sizes read through the same struct: 4 bytes for the two indices, or
// 12 with u and v. On an untextured mesh u and v would already lie in the next record.
static uint32_t RecordSizeOf(uint32_t flags) { return (flags & QK_MESH_TEXTURED) ? 12u : 4u; }

// The stride of the vertex records, which QKMeshVertex multiplies by; the entries of the index
// section are 2 bytes wide whatever this returns.
uint32_t QKMeshIndexSize(const Mesh *mesh) { return RecordSizeOf(mesh->flags); }

namespace {
// Where each requested section goes, in image order.
struct Layout {
    // The whole image in bytes, or 0 when it would be too large.
    uint32_t size;
    uint32_t subBounds, positions, normals, faceNormals, vertices, indices, colours, lit, groups, facings, bump,
        skin;
};
}  // namespace

// The single source of the image layout, shared by the size query and by creation so that the two
// cannot disagree. Sections follow the header in a fixed order, each padded to a multiple of 16
// bytes.
static Layout LayOut(uint32_t flags, uint32_t parts, uint32_t sb, uint32_t p, uint32_t n, uint32_t fn, uint32_t v,
                     uint32_t ix, uint32_t c, uint32_t lr, uint32_t g, uint32_t fc, uint32_t morph)
{
    Layout l{};
    uint64_t at = QK_MESH_HEADER;
    // Takes the next free place for a section if its part bit is set. The byte count includes the
    // lead, and the stored offset points past it: 10 face normals take 11 * 16 = 176 bytes, and
    // their offset is 16 beyond the start, leaving room for entry -1.
    auto place = [&](uint32_t bit, uint64_t bytes, uint32_t *field, uint32_t lead) {
        // A part that was not requested keeps offset 0, which the accessors turn into a null
        // pointer.
        if (!(parts & bit)) return;
        *field = uint32_t(at + lead);
        at += Round16(bytes);
    };
    // Morph frames have no offset field in the header, so their place is thrown away. They must
    // stay the first section, because QKMeshMorphFrame computes their address from the header size
    // alone.
    uint32_t unused = 0;
    // Each frame holds all positions and then all normals. With 3 of each and 2 frames this is 6 *
    // 2 * 16 + 4 = 196 bytes, padded to 208.
    place(QK_MESH_PART_MORPH, (uint64_t(p) + n) * morph * 16 + 4, &unused, 0);
    place(QK_MESH_PART_SUB_BOUNDS, uint64_t(sb) * 48, &l.subBounds, 0);
    place(QK_MESH_PART_POSITIONS, uint64_t(p) * 16, &l.positions, 0);
    place(QK_MESH_PART_NORMALS, uint64_t(n) * 16, &l.normals, 0);
    place(QK_MESH_PART_FACE_NORMALS, (uint64_t(fn) + 1) * 16, &l.faceNormals, 16);
    place(QK_MESH_PART_VERTICES, uint64_t(v) * RecordSizeOf(flags), &l.vertices, 0);
    place(QK_MESH_PART_INDICES, uint64_t(ix) * 2, &l.indices, 0);
    place(QK_MESH_PART_COLOURS, uint64_t(c) * 4, &l.colours, 0);
    place(QK_MESH_PART_LIT, uint64_t(lr) * 8, &l.lit, 0);
    place(QK_MESH_PART_GROUPS, uint64_t(g) * 12, &l.groups, 0);
    place(QK_MESH_PART_FACINGS, (uint64_t(fc) + 1) * 8, &l.facings, 8);
    // One 32-byte record more than there are vertices; the first 4 bytes of the block hold the
    // bump texture's id, which QKMeshPrepare reads.
    if (flags & QK_MESH_BUMP) place(QK_MESH_PART_BUMP, (uint64_t(v) + 1) * 32, &l.bump, 0);
    // Two offsets of 4 bytes each, then 32 bytes for each vertex and 48 for each position.
    if (flags & QK_MESH_SKINNED) place(QK_MESH_PART_SKIN, 8 + uint64_t(v) * 32 + uint64_t(p) * 48, &l.skin, 0);
    // The total is kept in 64 bits and narrowed only after the comparison; 0 tells QKMeshCreate to
    // refuse.
    l.size = at > 0xfffffff0u ? 0 : uint32_t(at);
    return l;
}

uint32_t QKMeshImageSize(uint32_t flags, uint32_t parts, uint32_t subBounds, uint32_t positions, uint32_t normals,
                         uint32_t faceNormals, uint32_t vertices, uint32_t indices, uint32_t colours,
                         uint32_t litRecords, uint32_t groups, uint32_t facings, uint32_t morphFrames)
{
    return LayOut(flags, parts, subBounds, positions, normals, faceNormals, vertices, indices, colours, litRecords,
                  groups, facings, morphFrames)
        .size;
}

// Turns an image offset into a pointer, null for 0. It casts const away and does not check the
// range, so the offset must come from QKMeshCreate or from an image that passed QKMeshCheck.
template <typename T> static T *At(const Mesh *mesh, uint32_t offset)
{
    if (!offset) return nullptr;
    return reinterpret_cast<T *>(const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(mesh)) + offset);
}

// Allocates a zeroed image and fills in the counts, the offsets and the dummy entries. The morph
// argument only reserves room: the caller sets morphFrameCount, as QKMeshDuplicate does. Returns
// QK_MEMORY_NONE when the size or the allocation fails.
QKMemoryHandle QKMeshCreate(uint32_t flags, uint32_t parts, uint32_t sb, uint32_t p, uint32_t n, uint32_t fn,
                            uint32_t v, uint32_t ix, uint32_t c, uint32_t lr, uint32_t g, uint32_t fc, uint32_t morph)
{
    const Layout l = LayOut(flags, parts, sb, p, n, fn, v, ix, c, lr, g, fc, morph);
    if (!l.size) {
        QKFatalError("QKMesh: Mesh too large.");
        return QK_MEMORY_NONE;
    }
    QKMemoryHandle h = QKMemoryAlloc(l.size, QK_MEMORY_ZERO);
    if (h == QK_MEMORY_NONE) return h;
    Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
    // The allocator may hand out the address of an earlier mesh, whose routine, device pointer or
    // refused mark must not pass to this one.
    QKMeshForget(m);
    m->magic = QK_MESH_MAGIC;
    m->one = 1;
    m->flags = flags;
    m->subBoundCount = sb;
    m->positionCount = p;
    m->normalCount = n;
    m->faceNormalCount = fn;
    m->vertexCount = v;
    m->indexCount = ix;
    m->colourCount = c;
    m->litCount = lr;
    m->groupCount = g;
    m->facingCount = fc;
    m->subBounds = l.subBounds;
    m->positions = l.positions;
    m->normals = l.normals;
    m->faceNormals = l.faceNormals;
    m->vertices = l.vertices;
    m->indices = l.indices;
    m->colours = l.colours;
    m->litRecords = l.lit;
    m->groups = l.groups;
    m->facings = l.facings;
    m->bump = l.bump;
    m->skin = l.skin;
    // Entry -1 lies in the lead bytes reserved by LayOut. Facing records may name it instead of a
    // real face normal.
    if (m->faceNormals) At<QKVector>(m, m->faceNormals)[-1] = QKVector{0.0f, 1.0f, 0.0f, 0.0f};
    // The matching dummy for groups whose firstFacing is -1; QKMeshCheck accepts that index only
    // when the section exists.
    if (m->facings) At<MeshFacingRecord>(m, m->facings)[-1] = MeshFacingRecord{-1, 0, 0.0f};
    if (m->skin) {
        // The head's offsets count from the start of the image, not of the block. With the block
        // at 1024 and 10 vertices, the vertex weights start at 1032 and the position weights at
        // 1352.
        uint32_t *head = At<uint32_t>(m, m->skin);
        head[0] = m->skin + 8 + v * 32;  // position-weight records
        head[1] = m->skin + 8;           // vertex-weight records
    }
    return h;
}

// ---- accessors

Bound *QKMeshSubBounds(Mesh *mesh) { return At<Bound>(mesh, mesh->subBounds); }
// These accessors recompute the pointer from the mesh address at each call and return null for an
// absent section. A pointer kept from one goes stale if the image moves or is relocated.
QKVector *QKMeshPositions(Mesh *mesh) { return At<QKVector>(mesh, mesh->positions); }
QKVector *QKMeshNormals(Mesh *mesh) { return At<QKVector>(mesh, mesh->normals); }
// Entry -1 is valid too: it is the dummy written by QKMeshCreate.
QKVector *QKMeshFaceNormals(Mesh *mesh) { return At<QKVector>(mesh, mesh->faceNormals); }
uint8_t *QKMeshGetVertices(Mesh *mesh) { return At<uint8_t>(mesh, mesh->vertices); }
uint16_t *QKMeshIndices(Mesh *mesh) { return At<uint16_t>(mesh, mesh->indices); }
uint32_t *QKMeshColours(Mesh *mesh) { return At<uint32_t>(mesh, mesh->colours); }
MeshLitRecord *QKMeshLitRecords(Mesh *mesh) { return At<MeshLitRecord>(mesh, mesh->litRecords); }
MeshGroup *QKMeshGroups(Mesh *mesh) { return At<MeshGroup>(mesh, mesh->groups); }
MeshFacingRecord *QKMeshFacings(Mesh *mesh) { return At<MeshFacingRecord>(mesh, mesh->facings); }
uint8_t *QKMeshBumpBlock(Mesh *mesh) { return At<uint8_t>(mesh, mesh->bump); }
uint8_t *QKMeshSkinBlock(Mesh *mesh) { return At<uint8_t>(mesh, mesh->skin); }

// The stride depends on the textured flag, so records must be reached through here and not by
// indexing an array of MeshVertexRecord. The index is not checked.
MeshVertexRecord *QKMeshVertex(Mesh *mesh, uint32_t i)
{
    return reinterpret_cast<MeshVertexRecord *>(QKMeshGetVertices(mesh) + size_t(i) * QKMeshIndexSize(mesh));
}

// Frame n starts n * (positions + normals) * 16 bytes after the header. With 3 positions and 2
// normals, frame 2 starts 160 bytes in, and its normals 48 bytes later.
QKVector *QKMeshMorphFrame(Mesh *mesh, uint32_t n)
{
    return At<QKVector>(mesh, uint32_t(QK_MESH_HEADER + uint64_t(n) * (mesh->positionCount + mesh->normalCount) * 16));
}

// ---- duplicate and relocate

QKMemoryHandle QKMeshDuplicate(const Mesh *source)
{
    // The accessors take a non-const mesh; the source is only read.
    Mesh *s = const_cast<Mesh *>(source);
    // The copy has no device data of its own, and with this flag set QKMeshDropDevice would try to
    // free some. The other flags carry over.
    const uint32_t flags = s->flags & ~QK_MESH_DEVICE;
    const uint32_t frames = (s->flags & QK_MESH_MORPH) ? s->morphFrameCount : 0;
    QKMemoryHandle h = QKMeshCreate(flags, QK_MESH_PART_ALL, s->subBoundCount, s->positionCount, s->normalCount,
                                    s->faceNormalCount, s->vertexCount, s->indexCount, s->colourCount, s->litCount,
                                    s->groupCount, s->facingCount, frames);
    if (h == QK_MEMORY_NONE) return h;
    Mesh *d = static_cast<Mesh *>(QKMemoryGetPointer(h));
    // Skips sections that either side lacks. The source may have been made with fewer parts, while
    // the copy asks for all of them.
    auto copy = [](void *to, const void *from, size_t bytes) {
        if (to && from && bytes) std::memcpy(to, from, bytes);
    };
    copy(QKMeshSubBounds(d), QKMeshSubBounds(s), size_t(s->subBoundCount) * 48);
    copy(QKMeshPositions(d), QKMeshPositions(s), size_t(s->positionCount) * 16);
    copy(QKMeshNormals(d), QKMeshNormals(s), size_t(s->normalCount) * 16);
    copy(QKMeshFaceNormals(d), QKMeshFaceNormals(s), size_t(s->faceNormalCount) * 16);
    // Coordinates that are already fitted are copied as they are, and the fitted flag came over
    // with the flags, so QKMeshFitTexCoords does not scale them a second time.
    copy(QKMeshGetVertices(d), QKMeshGetVertices(s), size_t(s->vertexCount) * QKMeshIndexSize(s));
    copy(QKMeshIndices(d), QKMeshIndices(s), size_t(s->indexCount) * 2);
    copy(QKMeshColours(d), QKMeshColours(s), size_t(s->colourCount) * 4);
    copy(QKMeshLitRecords(d), QKMeshLitRecords(s), size_t(s->litCount) * 8);
    copy(QKMeshGroups(d), QKMeshGroups(s), size_t(s->groupCount) * 12);
    copy(QKMeshFacings(d), QKMeshFacings(s), size_t(s->facingCount) * 8);
    d->bound = s->bound;
    copy(QKMeshBumpBlock(d), QKMeshBumpBlock(s), (size_t(s->vertexCount) + 1) * 32);
    // The count has to be set by hand, since QKMeshCreate only reserved the room.
    if (frames) {
        d->morphFrameCount = frames;
        copy(QKMeshMorphFrame(d, 0), QKMeshMorphFrame(s, 0),
             size_t(frames) * (s->positionCount + s->normalCount) * 16);
    }
    // The skin records, not the head: the copy's head points into the copy.
    if ((s->flags & QK_MESH_SKINNED) && s->skin && d->skin) {
        // Each side is addressed through its own head, because the source's records need not lie
        // where LayOut would put them.
        const uint32_t *sh = At<uint32_t>(s, s->skin), *dh = At<uint32_t>(d, d->skin);
        copy(At<uint8_t>(d, dh[1]), At<uint8_t>(s, sh[1]), size_t(s->vertexCount) * 32);
        copy(At<uint8_t>(d, dh[0]), At<uint8_t>(s, sh[0]), size_t(s->positionCount) * 48);
    }
    d->library = s->library;
    d->textureId = s->textureId;
    d->blendMode = s->blendMode;
    d->alpha = s->alpha;
    d->kept = s->kept;
    d->proceduralSlot = s->proceduralSlot;
    return h;
}

// Shifts the offsets by delta modulo 2^32, so 0xffffff00 moves them down by 256. It changes only
// the offsets, never the data they point to.
void QKMeshRelocate(Mesh *mesh, uint32_t delta)
{
    // The ten section offsets are walked as an array starting at subBounds, so they must stay
    // adjacent and in one run in Mesh. They are shifted whatever their value, unlike the bump and
    // skin offsets below, which stay put at 0.
    uint32_t *fields = &mesh->subBounds;
    for (int i = 0; i < 10; i++) fields[i] += delta;
    if (mesh->bump) mesh->bump += delta;
    // A skinned flag without a skin block (offset 0) has nothing to move.
    if ((mesh->flags & QK_MESH_SKINNED) && mesh->skin) {
        // Moved first, because the head can be found only through the relocated offset.
        mesh->skin += delta;
        uint32_t *head = At<uint32_t>(mesh, mesh->skin);
        head[0] += delta;
        head[1] += delta;
    }
}

void QKMeshUnrelocate(Mesh *mesh, uint32_t delta)
{
    // The head is where the relocation found it: at the present offset.
    if ((mesh->flags & QK_MESH_SKINNED) && mesh->skin) {
        uint32_t *head = At<uint32_t>(mesh, mesh->skin);
        head[0] -= delta;
        head[1] -= delta;
        mesh->skin -= delta;
    }
    // The same ten adjacent fields as in QKMeshRelocate; a field added to one loop must be added
    // to the other.
    uint32_t *fields = &mesh->subBounds;
    for (int i = 0; i < 10; i++) fields[i] -= delta;
    if (mesh->bump) mesh->bump -= delta;
}

// ---- the check

static bool Refuse(const char *fileName, const char *field, uint64_t value)
{
    QKDebugPrint("QKMesh: \"%s\": bad mesh image: %s (%llu).", fileName ? fileName : "?", field,
                 (unsigned long long)value);
    // The fixed false lets a caller report and fail in a single return statement.
    return false;
}

namespace {
// Bounds checks against one image. Table does no checking of its own, so a section must pass
// Section before its contents are read through it.
struct Checker {
    const Mesh *m;
    uint32_t size;
    const char *file;

    // A section of count records of recordSize bytes (lead bytes of dummy
    // before the offset) lies past the header and inside the image.
    bool Section(uint32_t offset, uint64_t count, uint32_t recordSize, uint32_t lead, uint32_t align,
                 const char *field) const
    {
        // Offset 0 is fine for an empty section, but a count without a section is refused.
        if (!offset) return count == 0 || Refuse(file, field, count);
        if (offset % align) return Refuse(file, field, offset);
        // The lead bytes must lie past the header too, or entry -1 would read header fields.
        if (uint64_t(offset) < uint64_t(QK_MESH_HEADER) + lead) return Refuse(file, field, offset);
        // Worked out in 64 bits, so a huge count cannot wrap round to a small end. Ending exactly
        // at the image size is allowed.
        if (uint64_t(offset) + count * recordSize > size) return Refuse(file, field, offset);
        return true;
    }
    template <typename T> const T *Table(uint32_t offset) const
    {
        return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(m) + offset);
    }
};
}  // namespace

// Leftover elements make no triangle: a list of 7 gives 2, and a strip or fan of 5 gives 3. Other
// primitive kinds count as 0.
static uint32_t GroupTriangles(const MeshGroup &g)
{
    switch (g.flags & QK_MESH_PRIM_MASK) {
    case QK_MESH_PRIM_TRIANGLE_LIST: return g.count / 3u;
    case QK_MESH_PRIM_TRIANGLE_STRIP:
    case QK_MESH_PRIM_TRIANGLE_FAN: return g.count >= 2 ? g.count - 2u : 0u;
    default: return 0;
    }
}

// Goes from the outside in: image size and alignment, then each section's range, then overlaps,
// and last the indices inside the sections. The later loops read through offsets that the earlier
// steps have proved, so the order must be kept. The first failure is printed and ends the check.
bool QKMeshCheck(const Mesh *m, uint32_t size, const char *file)
{
    // Has to come before any header field is read.
    if (!m || size < QK_MESH_HEADER) return Refuse(file, "image size", size);
    if (reinterpret_cast<uintptr_t>(m) % 4) return Refuse(file, "image alignment", reinterpret_cast<uintptr_t>(m) % 4);
    // Device data belongs to a running program, never to an image.
    if (m->flags & QK_MESH_DEVICE) return Refuse(file, "flags", m->flags);
    const Checker c{m, size, file};
    const uint32_t rs = RecordSizeOf(m->flags);
    // The two sections with a lead argument, face normals and facing records, hold a dummy before
    // their offset.
    if (!c.Section(m->subBounds, m->subBoundCount, 48, 0, 4, "sub-bounds") ||
        !c.Section(m->positions, m->positionCount, 16, 0, 4, "positions") ||
        !c.Section(m->normals, m->normalCount, 16, 0, 4, "normals") ||
        !c.Section(m->faceNormals, m->faceNormalCount, 16, 16, 4, "face normals") ||
        !c.Section(m->vertices, m->vertexCount, rs, 0, 4, "vertex records") ||
        !c.Section(m->indices, m->indexCount, 2, 0, 2, "indices") ||
        !c.Section(m->colours, m->colourCount, 4, 0, 4, "colours") ||
        !c.Section(m->litRecords, m->litCount, 8, 0, 4, "lit records") ||
        !c.Section(m->groups, m->groupCount, 12, 0, 4, "groups") ||
        !c.Section(m->facings, m->facingCount, 8, 8, 4, "facing records"))
        return false;
    if ((m->flags & QK_MESH_BUMP) && !m->bump) return Refuse(file, "bump block", 0);
    // Checked even when the flag is clear, since QKMeshBumpBlock and QKMeshDuplicate go by the
    // offset.
    if (m->bump && !c.Section(m->bump, uint64_t(m->vertexCount) + 1, 32, 0, 4, "bump block")) return false;
    if (m->flags & QK_MESH_MORPH) {
        const uint64_t bytes = uint64_t(m->morphFrameCount) * (uint64_t(m->positionCount) + m->normalCount) * 16;
        if (QK_MESH_HEADER + bytes > size) return Refuse(file, "morph frame count", m->morphFrameCount);
    }
    if (m->flags & QK_MESH_SKINNED) {
        if (!m->skin) return Refuse(file, "skin block", 0);
        // The block mixes record sizes, so its length is passed as a count of single bytes.
        if (!c.Section(m->skin, 8 + uint64_t(m->vertexCount) * 32 + uint64_t(m->positionCount) * 48, 1, 0, 4,
                       "skin block"))
            return false;
        // The head's offsets come from the image as well and are checked on their own; the block's
        // range says nothing about where they point.
        const uint32_t *head = c.Table<uint32_t>(m->skin);
        if (!c.Section(head[0], m->positionCount, 48, 0, 4, "skin position weights") ||
            !c.Section(head[1], m->vertexCount, 32, 0, 4, "skin vertex weights"))
            return false;
        for (uint32_t i = 0; i < m->positionCount; i++) {
            const uint8_t *w = c.Table<uint8_t>(head[0]) + size_t(i) * 48;
            // Copied out byte by byte, so the read does not depend on the type or alignment of the
            // weight record.
            int32_t b0, b1;
            std::memcpy(&b0, w, 4);
            std::memcpy(&b1, w + 4, 4);
            // The first bone must exist, while the second may be -1.
            if (b0 < 0 || b0 >= int32_t(QK_MESH_BONES) || (b1 != -1 && (b1 < 0 || b1 >= int32_t(QK_MESH_BONES))))
                return Refuse(file, "skin bone of position", i);
        }
    }
    // Drawing writes into some sections (face-normal scratch, facing
    // records, morphed positions): no section may lie over another.
    {
        struct Extent {
            uint64_t start, end;
            const char *field;
        } extents[13];
        // The array has room for the ten tables plus the bump block, the skin block and the morph
        // frames, 13 in all. A further section needs a larger array.
        size_t n = 0;
        const auto add = [&](uint32_t offset, uint64_t bytes, uint32_t lead, const char *field) {
            // Absent and empty sections are left out. The start is moved back over the lead, so
            // the dummy entry is protected as well.
            if (offset && bytes) extents[n++] = {uint64_t(offset) - lead, uint64_t(offset) + bytes, field};
        };
        add(m->subBounds, uint64_t(m->subBoundCount) * 48, 0, "sub-bounds");
        add(m->positions, uint64_t(m->positionCount) * 16, 0, "positions");
        add(m->normals, uint64_t(m->normalCount) * 16, 0, "normals");
        add(m->faceNormals, uint64_t(m->faceNormalCount) * 16, 16, "face normals");
        add(m->vertices, uint64_t(m->vertexCount) * rs, 0, "vertex records");
        add(m->indices, uint64_t(m->indexCount) * 2, 0, "indices");
        add(m->colours, uint64_t(m->colourCount) * 4, 0, "colours");
        add(m->litRecords, uint64_t(m->litCount) * 8, 0, "lit records");
        add(m->groups, uint64_t(m->groupCount) * 12, 0, "groups");
        add(m->facings, uint64_t(m->facingCount) * 8, 8, "facing records");
        add(m->bump, (uint64_t(m->vertexCount) + 1) * 32, 0, "bump block");
        if (m->flags & QK_MESH_SKINNED)
            add(m->skin, 8 + uint64_t(m->vertexCount) * 32 + uint64_t(m->positionCount) * 48, 0, "skin block");
        if (m->flags & QK_MESH_MORPH)
            add(QK_MESH_HEADER, uint64_t(m->morphFrameCount) * (uint64_t(m->positionCount) + m->normalCount) * 16, 0,
                "morph frames");
        // Ranges are half open, so sections that touch are accepted: 100 to 164 and 164 to 200 do
        // not overlap, whereas 100 to 165 and 164 to 200 do.
        for (size_t i = 0; i < n; i++)
            for (size_t j = i + 1; j < n; j++)
                if (extents[i].start < extents[j].end && extents[j].start < extents[i].end) {
                    QKDebugPrint("QKMesh: \"%s\": bad mesh image: the %s overlap the %s.", file ? file : "?",
                                 extents[j].field, extents[i].field);
                    return false;
                }
    }
    const bool lit = (m->flags & QK_MESH_LIT) != 0;
    // The second index of a vertex record names a lit record on a lit mesh and a colour otherwise,
    // so its limit changes with the flag.
    const uint32_t secondLimit = lit ? m->litCount : m->colourCount;
    for (uint32_t i = 0; i < m->vertexCount; i++) {
        const MeshVertexRecord *r = c.Table<MeshVertexRecord>(m->vertices + i * rs);
        if (r->position >= m->positionCount) return Refuse(file, "position index of vertex record", i);
        if (r->second >= secondLimit)
            return Refuse(file, lit ? "lit-record index of vertex record" : "colour index of vertex record", i);
    }
    for (uint32_t i = 0; i < m->litCount; i++) {
        const MeshLitRecord *r = c.Table<MeshLitRecord>(m->litRecords) + i;
        if (r->position >= m->positionCount) return Refuse(file, "position index of lit record", i);
        if (r->normal >= m->normalCount) return Refuse(file, "normal index of lit record", i);
    }
    for (uint32_t i = 0; i < m->indexCount; i++)
        if (c.Table<uint16_t>(m->indices)[i] >= m->vertexCount) return Refuse(file, "index", i);
    // Index -1 names the leading dummy, which exists only with its section.
    const int32_t facingFloor = m->facings ? -1 : 0;
    const int32_t faceNormalFloor = m->faceNormals ? -1 : 0;
    for (uint32_t i = 0; i < m->facingCount; i++) {
        // A facing record may name face normal -1 only if the face-normal section, and with it the
        // dummy, is there.
        const int32_t fn = c.Table<MeshFacingRecord>(m->facings)[i].faceNormal;
        if (fn < faceNormalFloor || fn >= int32_t(m->faceNormalCount)) return Refuse(file, "face normal of facing record", i);
    }
    for (uint32_t i = 0; i < m->groupCount; i++) {
        const MeshGroup &g = c.Table<MeshGroup>(m->groups)[i];
        // An indexed group counts entries of the index section; the others run straight over the
        // vertex records.
        const uint32_t limit = (g.flags & QK_MESH_GROUP_INDEXED) ? m->indexCount : m->vertexCount;
        if (uint32_t(g.first) + g.count > limit) return Refuse(file, "range of group", i);
        // Sub-bound -1 is accepted as well as any real one.
        if (g.subBound < -1 || g.subBound >= int32_t(m->subBoundCount)) return Refuse(file, "sub-bound of group", i);
        // A per-triangle group needs a facing record for each triangle, the others just one. A
        // list of 9 with firstFacing 4 uses records 4 to 6, so facingCount must be at least 7.
        // With firstFacing -1 a single record means the dummy.
        const int32_t records = (g.flags & QK_MESH_GROUP_PER_TRIANGLE) ? int32_t(GroupTriangles(g)) : 1;
        if (g.firstFacing < facingFloor || int64_t(g.firstFacing) + records > int64_t(m->facingCount) + (records ? 0 : 1))
            return Refuse(file, "facing record of group", i);
    }
    return true;
}

// Relocates an image in place and keeps the result only if it passes QKMeshCheck. On failure the
// mesh is left as it was found.
bool QKMeshRelocateChecked(Mesh *mesh, uint32_t size, uint32_t delta, const char *fileName)
{
    if (!mesh || size < QK_MESH_HEADER) return Refuse(fileName, "image size", size);
    uint8_t *head = nullptr;
    if ((mesh->flags & QK_MESH_SKINNED) && mesh->skin) {
        // QKMeshRelocate writes through the skin head before anything has been checked, so the
        // place where the head will land is tested here first.
        const uint32_t at = mesh->skin + delta;
        if (at < QK_MESH_HEADER || at % 4 || uint64_t(at) + 8 > size) return Refuse(fileName, "skin block", at);
        head = reinterpret_cast<uint8_t *>(mesh) + at;
    }
    // A refused image is put back byte for byte: offsets that the
    // relocation turned to 0 cannot be told from absent ones afterwards.
    uint8_t header[QK_MESH_HEADER], headWords[8];
    std::memcpy(header, mesh, sizeof header);
    if (head) std::memcpy(headWords, head, sizeof headWords);
    QKMeshRelocate(mesh, delta);
    if (QKMeshCheck(mesh, size, fileName)) {
        // A record left by an earlier mesh at this address, including a refused mark, does not
        // apply to the new image.
        QKMeshForget(mesh);
        return true;
    }
    if (head) std::memcpy(head, headWords, sizeof headWords);
    std::memcpy(static_cast<void *>(mesh), header, sizeof header);
    return false;
}

// ---- queries

void QKMeshComputeBound(Mesh *mesh, uint32_t kinds)
{
    mesh->flags |= QK_MESH_BOUND_VALID;
    // A mesh without positions passes a count of 0 along with the null pointer. Kinds other than
    // sphere and box are masked out.
    QKBoundFromPoints(&mesh->bound, QKMeshPositions(mesh), QKMeshPositions(mesh) ? mesh->positionCount : 0,
                      kinds & (QK_BOUND_SPHERE | QK_BOUND_BOX));
}

// The furthest end of any section, or the header size for an empty mesh. Padding after the last
// section is not counted, so the result can be smaller than the allocation. Leads lie before their
// offsets and need no counting.
uint64_t QKMeshExtent(const Mesh *m)
{
    const uint64_t rs = (m->flags & QK_MESH_TEXTURED) ? 12 : 4;
    uint64_t end = QK_MESH_HEADER;
    const auto reach = [&](uint32_t offset, uint64_t bytes) {
        if (offset) end = std::max(end, offset + bytes);
    };
    reach(m->subBounds, uint64_t(m->subBoundCount) * 48);
    reach(m->positions, uint64_t(m->positionCount) * 16);
    reach(m->normals, uint64_t(m->normalCount) * 16);
    reach(m->faceNormals, uint64_t(m->faceNormalCount) * 16);
    reach(m->vertices, uint64_t(m->vertexCount) * rs);
    reach(m->indices, uint64_t(m->indexCount) * 2);
    reach(m->colours, uint64_t(m->colourCount) * 4);
    reach(m->litRecords, uint64_t(m->litCount) * 8);
    reach(m->groups, uint64_t(m->groupCount) * 12);
    reach(m->facings, uint64_t(m->facingCount) * 8);
    reach(m->bump, (uint64_t(m->vertexCount) + 1) * 32);
    if (m->flags & QK_MESH_SKINNED) reach(m->skin, 8 + uint64_t(m->vertexCount) * 32 + uint64_t(m->positionCount) * 48);
    if (m->flags & QK_MESH_MORPH)
        end = std::max(end, QK_MESH_HEADER + uint64_t(m->morphFrameCount) * (uint64_t(m->positionCount) + m->normalCount) * 16);
    return end;
}

// Tells whether the strip triangle starting at index j must have its winding swapped. Unlit meshes
// go by the usual alternation, every odd triangle. Lit ones compare the triangle's own plane with
// the normal of its first vertex. The caller must keep j + 2 inside the strip.
bool QKMeshStripTriangleReversed(Mesh *mesh, const uint16_t *ix, uint32_t j)
{
    if (!(mesh->flags & QK_MESH_LIT)) return (j % 2) == 1;
    const QKVector *p = QKMeshPositions(mesh);
    const QKVector &p0 = p[QKMeshVertex(mesh, ix[j])->position];
    const QKVector &p1 = p[QKMeshVertex(mesh, ix[j + 1])->position];
    const QKVector &p2 = p[QKMeshVertex(mesh, ix[j + 2])->position];
    const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const MeshLitRecord &lit = QKMeshLitRecords(mesh)[QKMeshVertex(mesh, ix[j])->second];
    const QKVector &nv = QKMeshNormals(mesh)[lit.normal];
    // The cross product of the two edges, dotted with the normal. Corners (0,0,0), (1,0,0),
    // (0,1,0) give (0,0,1); with a normal of (0,0,1) the result is 1, so reversed. A triangle
    // without area gives 0 and is not reversed.
    return (ay * bz - az * by) * nv.x + (az * bx - ax * bz) * nv.y + (ax * by - ay * bx) * nv.z > 0.0f;
}

uint32_t QKMeshCountTriangles(Mesh *mesh)
{
    uint32_t n = 0;
    const MeshGroup *g = QKMeshGroups(mesh);
    for (uint32_t i = 0; g && i < mesh->groupCount; i++) n += GroupTriangles(g[i]);
    return n;
}

// A mesh without morph data counts as a single frame.
uint32_t QKMeshMorphFrameCount(const Mesh *mesh) { return (mesh->flags & QK_MESH_MORPH) ? mesh->morphFrameCount : 1; }

// ---- preparation

void QKMeshDropDevice(Mesh *mesh)
{
    if (mesh->flags & QK_MESH_DEVICE) QKMeshFreeDevice(mesh);
}

// Settles which effects this mesh can have here, then builds its device data. Flags cleared on the
// way stay cleared, so a later restore does not bring the effect back. Library -1 keeps the one
// already stored.
void QKMeshPrepare(Mesh *mesh, int32_t library, uint32_t options)
{
    if (library != -1) mesh->library = uint32_t(library);
    if (mesh->flags & QK_MESH_BUMP) {
        if (mesh->textureId == -1) {
            mesh->flags &= ~(QK_MESH_BUMP | QK_MESH_REFLECTIVE);
        } else if (!QKMeshBumpBlock(mesh)) {
            // Made with the bump flag but without its block: nothing names the
            // bump texture.
            mesh->flags &= ~QK_MESH_BUMP;
        } else {
            // The block opens with the id of the bump texture, looked up in the mesh's own
            // library.
            int32_t bumpId;
            std::memcpy(&bumpId, QKMeshBumpBlock(mesh), 4);
            TextureInfo info;
            QKTexFileGetInfo(int32_t(mesh->library), bumpId, &info);
            if (!(info.flags & 16)) mesh->flags &= ~QK_MESH_BUMP;
            if (!gQKShaderPath) {
                mesh->flags &= ~(QK_MESH_BUMP | QK_MESH_REFLECTIVE);
            } else if (mesh->flags & QK_MESH_BUMP_FADE) {
                mesh->flags &= ~QK_MESH_BUMP;
                // Happens once: the bump flag has just been cleared, so preparing the mesh again
                // does not enter this block. An alpha of 0.5 becomes 0.2 and stays there.
                mesh->alpha *= 0.4f;
            }
        }
    }
    // Blend modes 0 and 1 always carry all the list bits; QKMeshSetListFlags keeps the same rule.
    if (mesh->blendMode <= 1) mesh->flags |= QK_MESH_LIST_BITS;
    QKMeshBuildDevice(mesh, nullptr, options);
}

// Replaces the device data with one built from the given colours. Unlike QKMeshRestore, it leaves
// the mesh flags as an earlier prepare set them.
void QKMeshSelectDraw(Mesh *mesh, const uint32_t *colours, uint32_t options)
{
    QKMeshDropDevice(mesh);
    QKMeshBuildDevice(mesh, colours, options);
}

void QKMeshRestore(Mesh *mesh, uint32_t options)
{
    QKMeshDropDevice(mesh);
    QKMeshPrepare(mesh, -1, options);
}

void QKMeshSetListFlags(Mesh *mesh, uint32_t value, uint32_t options)
{
    // These three values replace the list bits; any other value is just added to the flags.
    if (value == 0 || value == QK_MESH_LIST_SORTED || value == QK_MESH_LIST_LATER) {
        // For higher blend modes the bits change only if the mesh already has some. A mesh without
        // list bits stays without them.
        if (mesh->blendMode <= 1)
            mesh->flags |= QK_MESH_LIST_BITS;
        else if (mesh->flags & QK_MESH_LIST_BITS)
            mesh->flags = (mesh->flags & ~QK_MESH_LIST_BITS) | value;
    } else {
        mesh->flags |= value;
    }
    // The surface routine was chosen with the old flags, so it is picked again if device data
    // exists.
    if (mesh->flags & QK_MESH_DEVICE) QKMeshChooseSurfaceRoutine(mesh, options);
}

// Scales the texture coordinates once to the part of the texture that the image fills. The fitted
// flag guards against a second scaling, so it is set only when the work is done or there is none
// to do.
void QKMeshFitTexCoords(Mesh *mesh)
{
    if (mesh->flags & QK_MESH_FITTED) return;
    if (!(mesh->flags & QK_MESH_TEXTURED)) {
        mesh->flags |= QK_MESH_FITTED;
        return;
    }
    // Left unmarked, so the fit can still happen once the mesh has a texture.
    if (mesh->textureId == -1) return;
    // The texture's size is known once it is resident.
    TextureInfo info;
    QKTexFileGetInfo(int32_t(mesh->library), mesh->textureId, &info);
    // Also left unmarked: QKMeshModelTextureReady calls again when the texture has arrived.
    if (!info.resident || !info.textureWidth || !info.textureHeight) return;
    // An image 100 wide in a texture 128 wide gives 0.78125, so u = 1 lands on the image's edge
    // and not on the padding. A texture no wider than the image leaves u alone.
    const float su = info.textureWidth > info.imageWidth ? float(info.imageWidth) / float(info.textureWidth) : 1.0f;
    const float sv = info.textureHeight > info.imageHeight ? float(info.imageHeight) / float(info.textureHeight) : 1.0f;
    if (su != 1.0f || sv != 1.0f) {
        for (uint32_t i = 0; i < mesh->vertexCount; i++) {
            MeshVertexRecord *r = QKMeshVertex(mesh, i);
            r->u *= su;
            r->v *= sv;
        }
        // Device data built before the texture arrived holds the unfitted ones.
        QKMeshUpdateDeviceTexCoords(mesh);
    }
    mesh->flags |= QK_MESH_FITTED;
}

// ---- morph frames

static void CopyFrameVertex(Mesh *mesh, const QKVector *frame, uint32_t i)
{
    // The position and normal counts may differ, so each is tested by itself. The frame's normals
    // start right after its positions.
    if (i < mesh->positionCount) QKMeshPositions(mesh)[i] = frame[i];
    if (i < mesh->normalCount) QKMeshNormals(mesh)[i] = frame[mesh->positionCount + i];
}

bool QKMeshSetMorphFrame(Mesh *mesh, uint32_t vertex, uint32_t frame)
{
    // A mesh without morph data has nothing to set, and that counts as success; false means a
    // frame or vertex out of range.
    if (!(mesh->flags & QK_MESH_MORPH)) return true;
    if (frame >= mesh->morphFrameCount || (vertex >= mesh->positionCount && vertex >= mesh->normalCount)) return false;
    CopyFrameVertex(mesh, QKMeshMorphFrame(mesh, frame), vertex);
    return true;
}

bool QKMeshCopyMorphFrame(Mesh *mesh, uint32_t frame)
{
    if (!(mesh->flags & QK_MESH_MORPH)) return true;
    if (frame >= mesh->morphFrameCount) return false;
    const QKVector *f = QKMeshMorphFrame(mesh, frame);
    // Runs to the larger count; CopyFrameVertex skips whichever kind has run out.
    const uint32_t all = mesh->positionCount > mesh->normalCount ? mesh->positionCount : mesh->normalCount;
    for (uint32_t i = 0; i < all; i++) CopyFrameVertex(mesh, f, i);
    return true;
}

static QKVector Lerp(const QKVector &a, const QKVector &b, float f)
{
    return QKVector{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, a.w + (b.w - a.w) * f};
}

// Writes the blend at time t, in frames, over the mesh's positions and normals. The frames
// themselves are not changed, so each call starts afresh and errors do not add up.
bool QKMeshBlendMorph(Mesh *mesh, uint32_t wrap, float t)
{
    if (!(mesh->flags & QK_MESH_MORPH)) return true;
    // Written as a negation so that NaN is refused along with negative times.
    if (!(t >= 0.0f) || t >= float(mesh->morphFrameCount)) return false;
    const uint32_t n = uint32_t(t);
    if (n >= mesh->morphFrameCount) return false;
    float f = t - float(n);
    uint32_t m = n + 1;
    // Past the last frame the blend goes towards frame 0, or holds still. With 4 frames and t =
    // 3.25, wrapping gives 0.75 of frame 3 and 0.25 of frame 0; without wrap it is frame 3 alone.
    if (m == mesh->morphFrameCount) {
        m = 0;
        if (!wrap) f = 0.0f;
    }
    const QKVector *a = QKMeshMorphFrame(mesh, n), *b = QKMeshMorphFrame(mesh, m);
    QKVector *pos = QKMeshPositions(mesh), *nor = QKMeshNormals(mesh);
    const uint32_t p = mesh->positionCount;
    // At f == 0 the frame is copied exactly, and the second frame is not read.
    for (uint32_t i = 0; i < p; i++) pos[i] = f == 0.0f ? a[i] : Lerp(a[i], b[i], f);
    // Blended normals are not brought back to unit length; they can come out shorter between
    // frames.
    for (uint32_t i = 0; i < mesh->normalCount; i++) nor[i] = f == 0.0f ? a[p + i] : Lerp(a[p + i], b[p + i], f);
    return true;
}

// ---- lighting

static uint32_t RoundToByte(float v)
{
    // Clamped after rounding, so anything above 255 gives 255 and negatives give 0.
    const long r = lrintf(v);
    return r < 0 ? 0u : r > 255 ? 255u : uint32_t(r);
}

// Spreads one opacity over the forms the drawing code uses and sets the texture factor at once.
// With a scale of 1, a = 0.5 gives 127.5, rounded to 128 in the default mode: colour 0xff808080,
// alpha 0x80000000, factor 0x80808080. The chrome byte does not depend on a.
void QKMeshDeriveAlpha(float a)
{
    gQKMeshAlpha = a;
    const uint32_t level = RoundToByte(gQKMeshReflectScale * a * 255.0f);
    gQKMeshReflectLevel = level;
    gQKMeshChromeByte = uint32_t(lrintf(gQKMeshChromeLevel * 255.0f));
    gQKMeshReflectColour = 0xff000000u | level * 0x010101u;
    gQKMeshReflectAlpha = level << 24;
    QKRenderSetTextureFactor(level * 0x01010101u);
}

static bool InLightSet(const Light *light)
{
    // A non-null entry is not enough: it must be among the first gQKLightCount entries of the set.
    return light && light->entry && light->entry >= gQKLightSet && light->entry < gQKLightSet + gQKLightCount;
}

static int32_t RoundCoord(float v) { return int32_t(lrintf(v)); }

// Lights each lit record with the current light set and builds device data from the result. The
// set must already be selected for this object, as BakeInstance does, and out must hold litCount
// colours.
void QKMeshBakeLighting(Mesh *mesh, uint32_t *out, uint32_t options)
{
    QKMeshDropDevice(mesh);
    const bool bump = (mesh->flags & QK_MESH_BUMP) != 0;
    LightSetEntry *held = nullptr;
    float heldIntensity = 0.0f;
    // On a bump mesh the shading light is kept out of the baked colours: its intensity is set to 0
    // for the loop and put back afterwards. The loop must therefore not be left early.
    if (bump && InLightSet(gQKShadingLight)) {
        heldIntensity = QKLightPrepareShading();
        held = gQKShadingLight->entry;
        held->intensity = 0.0f;
    }
    const Light *main = gQKLightingMode == 3 ? QKLightGetMain() : nullptr;
    const QKMatrix *mainWorld = main && main->frame ? QKFrameGetWorld(main->frame) : nullptr;
    // Lowers the sums by one bit more than the modulate scale: with scale 0 a sum of 200 is stored
    // as 100, with scale 1 as 50.
    const uint32_t shift = gQKModulateScale + 1;
    const MeshLitRecord *lit = QKMeshLitRecords(mesh);
    const QKVector *pos = QKMeshPositions(mesh), *nor = QKMeshNormals(mesh);
    for (uint32_t i = 0; i < mesh->litCount; i++) {
        const MeshLitRecord &r = lit[i];
        ColourRecord sum{0, 0, 0, 0};
        gQKLightRoutines.shadeVertex(&pos[r.position], &nor[r.normal], &sum);
        int16_t alpha = 255;
        if (mainWorld) {
            const QKVector &p = pos[r.position];
            const QKIVector a{RoundCoord(p.x), RoundCoord(p.y), RoundCoord(p.z), 0};
            // A point 3000000 units back along the light's direction stands for the light itself.
            // For a light shining along (0,-1,0) it lies straight above the vertex.
            const QKIVector b{RoundCoord(float(a.x) + mainWorld->m[2][0] * -3000000.0f),
                              RoundCoord(float(a.y) + mainWorld->m[2][1] * -3000000.0f),
                              RoundCoord(float(a.z) + mainWorld->m[2][2] * -3000000.0f), 0};
            // A blocked sight line is recorded in the alpha; the colour is not darkened.
            if (!gQKLightSightFree(&a, &b)) alpha = 0;
        }
        const ColourRecord shifted{int16_t(sum.blue >> shift), int16_t(sum.green >> shift), int16_t(sum.red >> shift),
                                   alpha};
        const uint32_t packed = QKColourPack(&shifted);
        // Only bump meshes carry the sight result on. The others keep the alpha of their lit
        // record and take just the colour from the lighting.
        out[i] = bump ? packed : (r.colour & 0xff000000u) | (packed & 0x00ffffffu);
    }
    // The entry belongs to the shared light set, which other code reads after this.
    if (held) held->intensity = heldIntensity;
    QKMeshBuildDevice(mesh, out, options);
}

void QKMeshSetObjectFrame(FrameNode *frame) { gQKObjectMatrix = *QKFrameGetWorld(frame); }

// ---- the model type

static Mesh *ModelMesh(Model *model) { return static_cast<Mesh *>(model->data); }

// A mesh with no record is usable; only a refused mark rules it out. Slots test this before they
// read any mesh field.
static bool Usable(const Mesh *mesh)
{
    const MeshRuntime *r = Runtime(mesh);
    return !(r && r->refused);
}

static uint32_t Options(const Model *model) { return model->flags & QK_MODEL_RENDER_OPTIONS; }

void QKMeshTypeInit()
{
    QKMeshRegisterDrawItem();
    // Deriving the alpha also sets the texture factor, a render state, so console mode leaves it
    // out.
    if (!gQKConsoleMode) QKMeshDeriveAlpha(0.5f);
}

void QKMeshTypeShutdown() { QKMeshUnregisterDrawItem(); }

static void Empty() {}
static void EmptyMoved(Model *, void *) {}
static void EmptyFlags(Model *, uint32_t) {}
static void *NoTaggedBlock(Model *, uint32_t) { return nullptr; }

// The data is checked here, once it has arrived: a mesh from a file may be
// damaged. A refused image is never touched again by its model's slots.
void QKMeshModelPrepare(Model *model)
{
    Mesh *mesh = ModelMesh(model);
    // This wraps if the offset lies past the end of the block, but the test below rejects that
    // case before the size is used.
    const uint32_t size = QKMemoryGetSize(model->handle) - model->offset;
    if (model->offset > QKMemoryGetSize(model->handle) || !QKMeshCheck(mesh, size, "mesh model")) {
        // Stays until QKMeshModelRelease forgets the mesh.
        sRuntime[mesh].refused = true;
        return;
    }
    QKMeshPrepare(mesh, -1, Options(model));
}

void QKMeshModelRelease(Model *model)
{
    Mesh *mesh = ModelMesh(model);
    if (Usable(mesh)) QKMeshDropDevice(mesh);
    // Done for refused meshes too, since their record would otherwise outlive the memory.
    QKMeshForget(mesh);
}

// Unlike QKMeshModelRelease this keeps the side-table record, so a refused mesh stays refused and
// the model can be restored.
static void QKMeshModelReleaseDevice(Model *model)
{
    Mesh *mesh = ModelMesh(model);
    if (Usable(mesh)) QKMeshDropDevice(mesh);
}

void QKMeshModelTextureReady(Model *model, TextureInfo *)
{
    if (Usable(ModelMesh(model))) QKMeshFitTexCoords(ModelMesh(model));
    // Reported for a refused mesh as well; only the fitting is skipped.
    QK3DModelTextureDone(model);
}

// Hands out a pointer to the id inside the mesh, not a copy, so it is good only while the mesh
// stays where it is.
void QKMeshModelListTextures(Model *model, uint32_t **ids, int32_t *count)
{
    Mesh *mesh = ModelMesh(model);
    if (Usable(mesh) && (mesh->flags & QK_MESH_TEXTURED)) {
        *ids = reinterpret_cast<uint32_t *>(&mesh->textureId);
        *count = 1;
    } else {
        *ids = nullptr;
        *count = 0;
    }
}

static bool HasColours(const ModelInstance *instance)
{
    return instance->data != QK_MEMORY_NONE && instance->data != QK_MEMORY_NONE - 1;
}

// Bakes into the instance's own colour block, which is allocated the first time and reused after
// that. The selection must come first, because the baking reads the light set it leaves behind.
static void BakeInstance(ModelInstance *instance, Mesh *mesh)
{
    if (!HasColours(instance)) instance->data = QKMemoryAlloc(mesh->litCount * 4, 0);
    gQKLightRoutines.selectForObject(&mesh->bound, instance->frame, 2);
    QKMeshBakeLighting(mesh, static_cast<uint32_t *>(QKMemoryGetPointer(instance->data)), Options(instance->model));
}

void QKMeshInstanceCreate(ModelInstance *instance)
{
    Mesh *mesh = ModelMesh(instance->model);
    // An instance made before its model is ready is not lost: QKMeshInstanceDraw bakes it when it
    // finds no colours.
    if (!(instance->flags & QK_INSTANCE_BAKED) || !(instance->model->flags & QK_MODEL_READY) || !Usable(mesh) ||
        !(mesh->flags & QK_MESH_LIT))
        return;
    BakeInstance(instance, mesh);
}

// Baking on request, for instances without the baked flag too; lights that moved since the last
// time are picked up.
void QKMeshInstanceBakeLighting(ModelInstance *instance)
{
    Mesh *mesh = ModelMesh(instance->model);
    if (!(instance->model->flags & QK_MODEL_READY) || !Usable(mesh) || !(mesh->flags & QK_MESH_LIT)) return;
    BakeInstance(instance, mesh);
}

// -2 marks no colours too; only a real handle is freed.
void QKMeshInstanceDestroy(ModelInstance *instance)
{
    if (HasColours(instance)) QKMemoryFree(instance->data);
    // Clearing the handle makes a second call harmless.
    instance->data = QK_MEMORY_NONE;
}

static const uint32_t *InstanceColours(const ModelInstance *instance)
{
    return HasColours(instance) ? static_cast<const uint32_t *>(QKMemoryGetPointer(instance->data)) : nullptr;
}

void QKMeshInstanceRestore(ModelInstance *instance)
{
    Mesh *mesh = ModelMesh(instance->model);
    if (!Usable(mesh)) return;
    QKMeshDropDevice(mesh);
    // Uses the colours baked earlier, so restoring does not light the instance again. Without any,
    // a null pointer is passed.
    QKMeshBuildDevice(mesh, InstanceColours(instance), Options(instance->model));
}

void QKMeshInstanceRelease(ModelInstance *instance)
{
    Mesh *mesh = ModelMesh(instance->model);
    if (Usable(mesh)) QKMeshDropDevice(mesh);
}

// Subtracts the object's position from the camera's, then turns the difference into the object's
// axes. A camera at x = 10 and an object at x = 4 give (6,0,0) before the turn. The object
// matrix's fourth row is its translation.
static void SetEyePoint(const QKMatrix *world)
{
    QKVector eye{gQKCameraMatrix.m[3][0] - world->m[3][0], gQKCameraMatrix.m[3][1] - world->m[3][1],
                 gQKCameraMatrix.m[3][2] - world->m[3][2], 0.0f};
    QKMatrixUnrotateVector(world, &eye);
    gQKEyePoint = eye;
}

// Sets the shared matrices and the eye point, selects the lights, derives the alpha and then
// draws. The draw takes all of these from globals, so they must be set for each instance in turn.
void QKMeshInstanceDraw(ModelInstance *instance, RenderList *list)
{
    Mesh *mesh = ModelMesh(instance->model);
    if (!Usable(mesh)) return;
    gQKObjectToView = QKFrameGetChain(instance->frame);
    const QKMatrix *world = QKFrameGetWorld(instance->frame);
    gQKObjectMatrix = *world;
    SetEyePoint(world);
    const bool litInstance = (instance->flags & QK_INSTANCE_BAKED) != 0;
    if (mesh->flags & QK_MESH_LIT) {
        // Covers instances that could not be baked when they were made.
        if (litInstance && !HasColours(instance)) BakeInstance(instance, mesh);
        // Has to follow the baking, which selects lights with other flags and would leave its own
        // set in place for the draw.
        gQKLightRoutines.selectForObject(&mesh->bound, instance->frame, litInstance ? 101 : 103);
    }
    // Baked instances use the mesh's alpha as it is; the others scale it by the light brightness,
    // so 0.8 at brightness 0.5 becomes 0.4.
    if (mesh->flags & QK_MESH_REFLECTIVE) QKMeshDeriveAlpha(litInstance ? mesh->alpha : gQKLightBrightness * mesh->alpha);
    QKMeshDraw(mesh, InstanceColours(instance), list);
}

// ---- mesh-tree node set-up

void QKMeshNodeSetup(InstanceNode *node, RenderList *)
{
    // A node without a frame is placed by the root frame.
    FrameNode *frame = node->frame ? node->frame : gQKRootFrame;
    gQKLightRoutines.selectForObject(&node->source->bound, frame, node->lightingMode);
    const QKMatrix *world = QKFrameGetWorld(frame);
    gQKObjectMatrix = *world;
    SetEyePoint(world);
}

// The alpha is derived from the light brightness alone; a tree node may hold several meshes, and
// no single mesh's alpha is used.
void QKMeshNodeSetupAlpha(InstanceNode *node, RenderList *list)
{
    QKMeshNodeSetup(node, list);
    QKMeshDeriveAlpha(gQKLightBrightness);
}

// Picks the routine that runs before the node is drawn. No meshes means none, a routine from
// QKMeshChooseLightingMode wins, and otherwise the choice depends on whether any mesh is
// reflective.
void QKMeshNodeChooseSetup(InstanceNode *node, uint32_t)
{
    const MeshTreeNode *source = node->source;
    node->preDraw = nullptr;
    if (source->meshCount <= 0) return;
    if (LightingModeRoutine chosen = QKMeshChooseLightingMode(node)) {
        node->preDraw = chosen;
        return;
    }
    bool reflective = false;
    for (uint32_t i = 0; i < uint32_t(source->meshCount); i++) {
        const Mesh *m = QKMeshTreeGetMesh(source, i);
        // One reflective mesh is enough to choose the alpha set-up for the whole node. Missing
        // meshes are skipped.
        reflective = reflective || (m && (m->flags & QK_MESH_REFLECTIVE));
    }
    node->preDraw = reflective ? QKMeshNodeSetupAlpha : QKMeshNodeSetup;
}

void QKMeshModelRestore(Model *model)
{
    Mesh *mesh = ModelMesh(model);
    if (!Usable(mesh)) return;
    QKMeshDropDevice(mesh);
    QKMeshPrepare(mesh, -1, Options(model));
}

QKMemoryHandle QKMeshModelDuplicate(Model *model) { return QKMeshDuplicate(ModelMesh(model)); }

// The slots are filled by position, so the order must match ModelType. Slots a mesh has no use for
// get empty routines rather than null.
ModelType QKMeshType = {
    QKMeshTypeInit,           QKMeshTypeShutdown,        Empty,
    Empty,                    QKMeshModelPrepare,        QKMeshModelRelease,
    EmptyMoved,               QKMeshModelTextureReady,   QKMeshModelListTextures,
    QKMeshInstanceCreate,     QKMeshInstanceDestroy,     QKMeshInstanceRestore,
    QKMeshInstanceRelease,    QKMeshInstanceDraw,        NoTaggedBlock,
    QKMeshInstanceBakeLighting, EmptyFlags,              QKMeshModelRestore,
    QKMeshModelReleaseDevice, QKMeshModelDuplicate,
};
