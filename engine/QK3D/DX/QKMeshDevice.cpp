/*
 * Turns meshes into Direct3D 8 vertex and index buffers plus a list of draw calls, and picks the
 * routine that draws each surface. A tree build is bracketed: the begin call counts the tree's
 * vertices and makes a block of shared vertex buffers, meshes built meanwhile append to them while
 * they stay locked, and the end call unlocks them. The block and write positions are file-level
 * state, so one tree can be built at a time. Outside a tree build, or with sharing off, a mesh
 * gets its own vertex buffer. A mesh whose buffers fail is left without device data.
 */
#include "engine/QK3D/DX/QKMeshDevice.h"

#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/DX/QKShaderSkin.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKSysDevice.h"

#include <cstring>

namespace {

struct FormatInfo {
    uint32_t code;
    uint32_t stride;
};
// Each stride must equal the bytes WriteVertices puts out. The position takes 12, a colour 4, a
// normal 12, u and v 8 and the two tangent vectors 24, so the lit format is 12 + 12 + 4 + 8 = 36
// and the bump format 12 + 12 + 4 + 4 + 8 + 24 = 64.
constexpr FormatInfo kFormats[QK_MESH_FORMATS] = {
    {QK_MESH_FORMAT_OVERLAY, 16}, {QK_MESH_FORMAT_PRELIT, 24}, {QK_MESH_FORMAT_LIT, 36},
    {QK_MESH_FORMAT_LIT_COLOURED, 40}, {QK_MESH_FORMAT_BUMP, 64}};

// Buffers of one vertex format in order of creation. The fills count vertices, not bytes, and
// during a build only the last used slot can still be locked.
struct SharedFormat {
    IDirect3DVertexBuffer8 *slots[QK_MESH_SHARED_SLOTS];
    uint32_t fill[QK_MESH_SHARED_SLOTS];
    uint32_t used;
};
struct SharedVertexBuffers {
    SharedFormat formats[QK_MESH_FORMATS];
    // Set when a mesh of the tree wants a vertex program. It leads to software processing only if
    // the hardware has no vertex shaders.
    uint32_t software;
};

QKMemoryHandle sCurrent = QK_MEMORY_NONE;
bool sBuilding = false;  // between a tree's begin and end: buffers locked
// Vertices of the whole tree in all formats together, used as the size of each new shared buffer.
uint32_t sTotal = 0;
// Start and next free vertex of the locked buffer of each format. Null means that no buffer of the
// format is locked, which both the reserve and the end call rely on.
uint8_t *sBase[QK_MESH_FORMATS];
uint8_t *sWrite[QK_MESH_FORMATS];
uint32_t sCapacity[QK_MESH_FORMATS];  // vertices the current buffer holds

// Null unless a tree is being built or a block has been selected for drawing.
SharedVertexBuffers *Current()
{
    return sCurrent == QK_MEMORY_NONE ? nullptr : static_cast<SharedVertexBuffers *>(QKMemoryGetPointer(sCurrent));
}

// Lit coloured meshes of blend mode 2 may take shader 9's vertex program.
bool WantsShader9(const Mesh *mesh, uint32_t options)
{
    return mesh->blendMode == 2 && (options & QK_MESH_DRAW_SHADER9) && gQKVertexShaders[9] && gQKHWVertexShaders;
}
// Unlike the shader 9 test this does not ask for hardware vertex shaders, so a bump mesh can end
// up in a buffer for software processing.
bool WantsBumpShader(const Mesh *mesh)
{
    return (mesh->flags & QK_MESH_BUMP) && gQKShaderPath && !(mesh->flags & QK_MESH_BUMP_FADE);
}

void PutFloats(uint8_t *&out, const float *values, uint32_t n)
{
    std::memcpy(out, values, n * sizeof(float));
    out += n * sizeof(float);
}
void PutWord(uint8_t *&out, uint32_t value)
{
    std::memcpy(out, &value, 4);
    out += 4;
}
void PutPosition(uint8_t *&out, const QKVector &p)
{
    // Only positions are scaled; normals and tangents go out unscaled through PutVector and
    // PutFloats.
    const float v[3] = {p.x * 0.0001f, p.y * 0.0001f, p.z * 0.0001f};
    PutFloats(out, v, 3);
}
void PutVector(uint8_t *&out, const QKVector &p)
{
    const float v[3] = {p.x, p.y, p.z};
    PutFloats(out, v, 3);
}

// The order matters: Build compares with PRELIT and LIT to tell the unlit builders from the lit
// ones.
enum Builder { OVERLAY_UNTEXTURED, OVERLAY_TEXTURED, PRELIT, LIT, LIT_COLOURED, BUMP };

uint32_t FormatOf(Builder b)
{
    switch (b) {
    case OVERLAY_UNTEXTURED: return QK_MESH_FORMAT_OVERLAY;
    case OVERLAY_TEXTURED:
    case PRELIT: return QK_MESH_FORMAT_PRELIT;
    case LIT: return QK_MESH_FORMAT_LIT;
    case LIT_COLOURED: return QK_MESH_FORMAT_LIT_COLOURED;
    default: return QK_MESH_FORMAT_BUMP;
    }
}

// One output vertex per vertex record, in record order.
void WriteVertices(Mesh *mesh, Builder b, const uint32_t *baked, uint8_t *out)
{
    const QKVector *positions = QKMeshPositions(mesh);
    const QKVector *normals = QKMeshNormals(mesh);
    const uint32_t *colours = QKMeshColours(mesh);
    const MeshLitRecord *lit = QKMeshLitRecords(mesh);
    const bool textured = mesh->flags & QK_MESH_TEXTURED;
    const float *tangents = nullptr;
    // The tangent data starts 32 bytes into the bump block, so the BUMP builder may only be chosen
    // for a mesh that has one.
    if (b == BUMP) tangents = reinterpret_cast<const float *>(QKMeshBumpBlock(mesh) + 32);
    for (uint32_t i = 0; i < mesh->vertexCount; i++) {
        const MeshVertexRecord *r = QKMeshVertex(mesh, i);
        // An untextured mesh still writes zeros here, because the stride of its format includes u
        // and v.
        const float uv[2] = {textured ? r->u : 0.0f, textured ? r->v : 0.0f};
        PutPosition(out, positions[r->position]);
        switch (b) {
        case OVERLAY_UNTEXTURED: PutWord(out, 0xff000000u); break;
        case OVERLAY_TEXTURED:
            PutWord(out, 0xff000000u);
            PutFloats(out, uv, 2);
            break;
        case PRELIT: {
            uint32_t c = colours[r->second];
            // Without a texture the colour channels are doubled and alpha is kept, so 0x40 becomes
            // 0x80. Masking the top bit of each channel first keeps the shift from carrying into
            // the next one.
            if (mesh->textureId == -1) c = ((c & 0x7f7f7fu) << 1) | (c & 0xff000000u);
            PutWord(out, c);
            PutFloats(out, uv, 2);
            break;
        }
        default: {
            // For lit meshes the second index names a lit record, not a colour. The baked colours
            // use the same index, so there must be one for each lit record.
            const MeshLitRecord &l = lit[r->second];
            PutVector(out, normals[l.normal]);
            const uint32_t material = l.colour;
            if (b == LIT) {
                PutWord(out, material);
            } else if (b == LIT_COLOURED) {
                // The modulated colour comes first and the plain material second; the bump format
                // below has them the other way round.
                PutWord(out, baked ? QKMeshModulate(material, baked[r->second]) : material);
                PutWord(out, material);
            } else {
                PutWord(out, material);
                const uint32_t bc = baked ? baked[r->second] : 0;
                // The colour is modulated but the alpha is the baked one unchanged, not the
                // product that QKMeshModulate returns.
                PutWord(out, baked ? ((QKMeshModulate(material, bc) & 0x00ffffffu) | (bc & 0xff000000u)) : material);
            }
            PutFloats(out, uv, 2);
            if (b == BUMP) {
                // Each vertex has eight floats in the bump block, two vectors padded to four; the
                // padding is not copied.
                const float *t = tangents + size_t(i) * 8;
                PutFloats(out, t, 3);
                PutFloats(out, t + 4, 3);
            }
        }
        }
    }
}

// Builds one mesh's device data with the builder given.
void Build(Mesh *mesh, Builder b, const uint32_t *baked, uint32_t options)
{
    const uint32_t format = FormatOf(b);
    const uint32_t stride = uint32_t(QKMeshFormatStride(format));
    // The flag is set before the buffers are made because it decides their usage and the vertex
    // program below. The failure path clears it again.
    if (b == LIT_COLOURED && WantsShader9(mesh, options)) mesh->flags |= QK_MESH_MATERIAL_SET1;
    if (b == BUMP && WantsBumpShader(mesh)) mesh->flags |= QK_MESH_MATERIAL_SET1;

    const uint32_t groups = mesh->groupCount ? mesh->groupCount : 1;
    // The record's own size covers one draw call, so four groups add room for three more. A mesh
    // without groups counts as one to keep the subtraction from wrapping.
    const uint32_t bytes = uint32_t(sizeof(MeshDeviceData) + (groups - 1) * sizeof(MeshDrawCall));
    MeshDeviceData *d = static_cast<MeshDeviceData *>(QKMemoryAllocPointer(bytes, QK_MEMORY_ZERO));
    d->drawCalls = d->calls;
    d->format = format;
    d->stride = stride;
    // Direct3D 8 selects a fixed-function vertex format and a vertex program through the same
    // value, so the format code serves until a program replaces it.
    d->vertexProgram = format;
    d->prelit = (b <= PRELIT || ((b == LIT_COLOURED || b == BUMP) && baked)) ? 1 : 0;
    if (b == LIT_COLOURED && (mesh->flags & QK_MESH_MATERIAL_SET1)) d->vertexProgram = gQKVertexShaders[9];

    IDirect3DDevice8 *device = gQKDevice;
    const bool software = (mesh->flags & QK_MESH_MATERIAL_SET1) && !gQKHWVertexShaders;
    const DWORD usage = D3DUSAGE_WRITEONLY | (software ? DWORD(D3DUSAGE_SOFTWAREPROCESSING) : DWORD(0));
    bool ok = device != nullptr;
    if (ok && sBuilding && QKMeshSharedBuffersOn()) {
        uint8_t *at = QKMeshReserveShared(format, mesh->vertexCount);
        const int32_t k = QKMeshFormatIndex(format);
        if (at) {
            // The indices count from the mesh's own first vertex, so its place in the shared
            // buffer is kept apart. With a stride of 36, a start 3600 bytes into the buffer gives
            // base vertex 100.
            d->baseVertex = uint32_t((at - sBase[k]) / stride);
            d->vertexBuffer = QKMeshSharedBuffer(format);
            WriteVertices(mesh, b, baked, at);
            // Reserving does not move the write position; it moves here, once the vertices are
            // written. Without this the next mesh of the format would overwrite them.
            sWrite[k] = at + size_t(mesh->vertexCount) * stride;
        } else {
            ok = false;  // no buffer could take the vertices: the mesh stays software drawn
        }
    } else if (ok) {
        d->ownBuffer = 1;
        // The bump layout is not described by a vertex format code, so its buffer is created with
        // none.
        const DWORD fvf = format == QK_MESH_FORMAT_BUMP ? 0 : format;
        if (FAILED(device->CreateVertexBuffer(mesh->vertexCount * stride, usage, fvf, D3DPOOL_DEFAULT,
                                              &d->vertexBuffer)))
            d->vertexBuffer = nullptr;
        uint8_t *at = nullptr;
        if (!d->vertexBuffer || FAILED(d->vertexBuffer->Lock(0, 0, &at, 0))) {
            ok = false;
        } else {
            WriteVertices(mesh, b, baked, at);
            d->vertexBuffer->Unlock();
        }
    }
    if (ok) {
        const uint32_t indexCount = QKMeshDeviceIndexCount(mesh);
        const DWORD indexUsage = D3DUSAGE_WRITEONLY | ((b >= LIT && software) ? DWORD(D3DUSAGE_SOFTWAREPROCESSING) : DWORD(0));
        // At least one index is asked for, so a mesh without indices does not request a buffer of
        // zero bytes.
        if (FAILED(device->CreateIndexBuffer((indexCount ? indexCount : 1) * 2, indexUsage, D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &d->indexBuffer)))
            d->indexBuffer = nullptr;
        uint8_t *at = nullptr;
        // A buffer that cannot be locked would draw nothing: the mesh keeps
        // the software draw instead of passing for drawn.
        if (!d->indexBuffer || FAILED(d->indexBuffer->Lock(0, 0, &at, 0))) {
            ok = false;
        } else {
            d->drawCallCount = QKMeshBuildDrawCalls(mesh, d->calls, reinterpret_cast<uint16_t *>(at));
            d->indexBuffer->Unlock();
        }
    }
    // Only a vertex buffer the mesh owns is released here; a shared one belongs to the tree's
    // block and holds other meshes. The device flag stays unset, so QKMeshFreeDevice will find
    // nothing to do.
    if (!ok) {
        if (d->ownBuffer && d->vertexBuffer) d->vertexBuffer->Release();
        if (d->indexBuffer) d->indexBuffer->Release();
        QKMemoryFreePointer(d);
        mesh->flags &= ~QK_MESH_MATERIAL_SET1;
        return;
    }
    QKMeshSetDeviceData(mesh, d);
    mesh->flags |= QK_MESH_DEVICE;
    QKMeshChooseSurfaceRoutine(mesh, options);
}

}  // namespace

uint32_t QKMeshSharedBuffersOn() { return gQKNoSharedVertexBuffers ? 0 : 1; }

int32_t QKMeshFormatIndex(uint32_t format)
{
    for (int32_t i = 0; i < int32_t(QK_MESH_FORMATS); i++)
        if (kFormats[i].code == format) return i;
    return -1;
}

int32_t QKMeshFormatStride(uint32_t format)
{
    const int32_t i = QKMeshFormatIndex(format);
    return i < 0 ? -1 : int32_t(kFormats[i].stride);
}

// Multiplies two colours channel by channel. For red, green and blue 0x80 stands for one, so 0x40
// times 0x80 gives 0x40 and 0x60 times 0x80 gives 0x60. Alpha is divided by 256 instead, so 0xff
// times 0xff gives 0xfe.
uint32_t QKMeshModulate(uint32_t c, uint32_t b)
{
    const uint32_t alpha = ((c >> 8) & 0xff0000u) * (b >> 24);
    const uint32_t red = ((c >> 7) & 0x1fe00u) * ((b >> 16) & 0xffu);
    const uint32_t green = ((c >> 7) & 0x1feu) * ((b >> 8) & 0xffu);
    const uint32_t blue = ((c & 0xffu) * (b & 0xffu)) >> 7;
    // Each product leaves its fraction in the bits of the next lower channel, so every mask clears
    // that channel before its own value is merged in.
    uint32_t result = alpha & 0xff00ffffu;
    result = (result | red) & 0xffff00ffu;
    result = (result | green) & 0xffffff00u;
    return result | blue;
}

uint32_t QKMeshDeviceIndexCount(Mesh *mesh)
{
    const MeshGroup *groups = QKMeshGroups(mesh);
    uint32_t n = 0;
    for (uint32_t g = 0; g < mesh->groupCount; g++) n += groups[g].count;
    return n;
}

// Copies the indices of all groups one after another and describes each group as a draw call. The
// output needs room for QKMeshDeviceIndexCount indices and one call per group.
uint32_t QKMeshBuildDrawCalls(Mesh *mesh, MeshDrawCall *calls, uint16_t *out)
{
    const MeshGroup *groups = QKMeshGroups(mesh);
    const uint16_t *indices = QKMeshIndices(mesh);
    uint32_t written = 0;
    for (uint32_t g = 0; g < mesh->groupCount; g++) {
        const MeshGroup &group = groups[g];
        const uint32_t type = group.flags & QK_MESH_PRIM_MASK;
        const uint32_t n = group.count;
        uint16_t *dst = out + written;
        // A group that is not indexed draws its vertex records in order.
        for (uint32_t i = 0; i < n; i++)
            dst[i] = (group.flags & QK_MESH_GROUP_INDEXED) && indices ? indices[group.first + i]
                                                                      : uint16_t(group.first + i);
        // Swapping the last two corners turns the winding of each triangle round, so 0, 1, 2
        // becomes 0, 2, 1. Strips keep their order, and leftover indices short of a triangle are
        // not touched.
        if (type == QK_MESH_PRIM_TRIANGLE_LIST)
            for (uint32_t i = 0; i + 2 < n; i += 3) {
                const uint16_t t = dst[i + 1];
                dst[i + 1] = dst[i + 2];
                dst[i + 2] = t;
            }
        // Indices are unsigned: the range holds for indices from 32768 on.
        uint32_t lo = 0xffff, hi = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (dst[i] < lo) lo = dst[i];
            if (dst[i] > hi) hi = dst[i];
        }
        // The range is measured on the copied indices, so 5, 9, 7 gives a minimum of 5 and a span
        // of 5. An empty group gets zeros instead of the search's starting values.
        MeshDrawCall &c = calls[g];
        c.start = written;
        c.minIndex = n ? lo : 0;
        c.span = n ? hi - lo + 1 : 0;
        if (type == QK_MESH_PRIM_TRIANGLE_STRIP) {
            // Types 5 and 4 are Direct3D's triangle strip and triangle list. A strip of n indices
            // makes n - 2 triangles, with short ones counted as none.
            c.type = 5;
            c.count = n >= 2 ? n - 2 : 0;
        } else {
            c.type = 4;
            c.count = n / 3;
        }
        written += n;
    }
    return mesh->groupCount;
}

// Chooses a builder from the mesh's flags and shading mode. The surface routine is cleared first
// so that the end can tell whether a builder installed one, and fall back to the default if not.
void QKMeshBuildDevice(Mesh *mesh, const uint32_t *colours, uint32_t options)
{
    QKMeshSetSurfaceRoutine(mesh, nullptr);
    const uint32_t flags = mesh->flags;
    if (flags & QK_MESH_NO_SURFACE) return;
    if (gQKRenderer != 1) {
        if (flags & QK_MESH_OVERLAY) {
            Build(mesh, (flags & QK_MESH_TEXTURED) ? OVERLAY_TEXTURED : OVERLAY_UNTEXTURED, nullptr, options);
        } else if (flags & QK_MESH_SKINNED) {
            // On VS0 when it exists and takes the mesh, else the software skin.
            QKShaderBuildSkinned(mesh);
            if (!QKMeshGetSurfaceRoutine(mesh)) QKMeshSetSurfaceRoutine(mesh, QKMeshDrawSkinnedSurface);
        } else if ((flags & QK_MESH_LIST_BITS) && !(flags & QK_MESH_NO_CULL_STATE)) {
            // Tangents come from the bump block: without one the mesh is built lit.
            const bool bump = (flags & QK_MESH_BUMP) && QKMeshBumpBlock(mesh);
            const bool coloured = colours && (options & QK_MESH_DRAW_COLOURED);
            switch (flags & QK_MESH_SHADING_MODE) {
            case 1: Build(mesh, PRELIT, nullptr, options); break;
            case 3:
                // Colours passed without the coloured option build nothing in this mode, so the
                // mesh is left to the default routine. Mode 7 builds it as plain lit instead.
                if (!colours || coloured) Build(mesh, bump ? BUMP : (colours ? LIT_COLOURED : LIT), colours, options);
                break;
            // A bump mesh gets the colours even without the coloured option; a plain lit one gets
            // none.
            case 7: Build(mesh, bump ? BUMP : (coloured ? LIT_COLOURED : LIT), coloured || bump ? colours : nullptr,
                          options);
                break;
            default: break;
            }
        }
    }
    if (!(mesh->flags & QK_MESH_NO_SURFACE) && !QKMeshGetSurfaceRoutine(mesh))
        QKMeshSetSurfaceRoutine(mesh, QKMeshDrawSurface);
}

void QKMeshFreeDevice(Mesh *mesh)
{
    // A mesh without device data is left alone, so freeing twice does no harm.
    if (!(mesh->flags & QK_MESH_DEVICE)) return;
    MeshDeviceData *d = QKMeshGetDeviceData(mesh);
    QKMeshSetSurfaceRoutine(mesh, nullptr);
    QKShaderFreeSkinBlock(mesh);
    if (d) {
        // A shared vertex buffer is not touched, not even to look at it: QKMeshTreeReleaseDevice
        // has already released it when it comes here.
        if (d->ownBuffer && d->vertexBuffer) d->vertexBuffer->Release();
        if (d->indexBuffer) d->indexBuffer->Release();
        QKMemoryFreePointer(d);
    }
    QKMeshSetDeviceData(mesh, nullptr);
    mesh->flags &= ~QK_MESH_DEVICE;
}

// Rewrites only u and v in the vertices already on the device, for both own and shared buffers.
// The vertex count and format must be those the mesh was built with.
void QKMeshUpdateDeviceTexCoords(Mesh *mesh)
{
    MeshDeviceData *d = QKMeshGetDeviceData(mesh);
    if (!(mesh->flags & QK_MESH_DEVICE) || !d || !d->vertexBuffer || !(mesh->flags & QK_MESH_TEXTURED)) return;
    // u and v follow the position, normal and colours of each format.
    uint32_t offset = 0;
    switch (d->format) {
    // A textured overlay is built in this format too, so it is also updated. The offset is 12
    // bytes of position and 4 of colour.
    case QK_MESH_FORMAT_PRELIT: offset = 16; break;
    case QK_MESH_FORMAT_LIT: offset = 28; break;
    case QK_MESH_FORMAT_LIT_COLOURED:
    case QK_MESH_FORMAT_BUMP: offset = 32; break;
    default: return;
    }
    uint8_t *at = nullptr;
    // Only this mesh's part of the buffer is locked. The returned pointer is already at its first
    // vertex, so the loop does not add the base vertex again.
    if (FAILED(d->vertexBuffer->Lock(d->baseVertex * d->stride, mesh->vertexCount * d->stride, &at, 0))) return;
    for (uint32_t i = 0; i < mesh->vertexCount; i++) {
        const MeshVertexRecord *r = QKMeshVertex(mesh, i);
        const float uv[2] = {r->u, r->v};
        std::memcpy(at + size_t(i) * d->stride + offset, uv, sizeof uv);
    }
    d->vertexBuffer->Unlock();
}

// ---- shared buffers

static void CountMeshes(MeshTreeNode *node, uint32_t options, SharedVertexBuffers *block)
{
    for (int32_t k = 0; k < node->meshCount; k++) {
        Mesh *m = QKMeshTreeGetMesh(node, uint32_t(k));
        if (!m) continue;
        sTotal += m->vertexCount;
        if (WantsShader9(m, options) || WantsBumpShader(m)) block->software = 1;
    }
}

// Adds the vertices of a node, its siblings and everything below them to the total passed in.
// Nodes of 100, 50 and 30 vertices starting from 0 give 180. A block must be current, since the
// software flag is written to it.
uint32_t QKMeshTreeCountVertices(MeshTreeNode *node, uint32_t total, uint32_t options)
{
    // Iterative over the siblings, recursive over the children.
    for (; node; node = QKMeshTreeNodeSibling(node)) {
        sTotal = total;
        CountMeshes(node, options, Current());
        total = sTotal;
        if (MeshTreeNode *child = QKMeshTreeNodeChild(node)) total = QKMeshTreeCountVertices(child, total, options);
    }
    return total;
}

void QKMeshTreeBeginDevice(MeshTreeHeader *tree, uint32_t options)
{
    // The block has to be current before the count, which stores its software flag there.
    sCurrent = QKMemoryAlloc(sizeof(SharedVertexBuffers), QK_MEMORY_ZERO);
    std::memset(QKMemoryGetPointer(sCurrent), 0, sizeof(SharedVertexBuffers));
    Current()->software = 0;
    sTotal = 0;
    if (MeshTreeNode *root = QKMeshTreeRoot(tree)) sTotal = QKMeshTreeCountVertices(root, 0, options);
    for (uint32_t i = 0; i < QK_MESH_FORMATS; i++) sBase[i] = sWrite[i] = nullptr;
    QKMeshTreeSetDeviceHandle(tree, sCurrent);
    sBuilding = true;
}

// Returns where the next n vertices of a format go, opening a new buffer when there is none or the
// current one cannot take them. The caller must write them and advance the write position before
// it reserves again.
uint8_t *QKMeshReserveShared(uint32_t format, uint32_t n)
{
    const int32_t f = QKMeshFormatIndex(format);
    SharedVertexBuffers *block = Current();
    if (f < 0 || !block || !gQKDevice) return nullptr;
    SharedFormat &s = block->formats[f];
    const uint32_t k = s.used;
    // A mesh beyond the tree's count (or one more than its buffer holds)
    // goes to a new buffer rather than past the end of this one.
    if (k == 0 || !sWrite[f] || s.fill[k - 1] + n > QK_MESH_SHARED_MAX_FILL || s.fill[k - 1] + n > sCapacity[f]) {
        // A fifth buffer has no slot: the mesh goes without device data.
        if (k >= QK_MESH_SHARED_SLOTS) return nullptr;
        if (k > 0 && sWrite[f]) s.slots[k - 1]->Unlock();
        // Cleared before the new buffer is tried. If that fails, the next call tries the same slot
        // again and the end call does not unlock the old buffer twice.
        sBase[f] = sWrite[f] = nullptr;
        const DWORD usage =
            D3DUSAGE_WRITEONLY | ((!gQKHWVertexShaders && block->software) ? DWORD(D3DUSAGE_SOFTWAREPROCESSING) : DWORD(0));
        // The count covers all formats, so one buffer per format normally holds the tree. A single
        // mesh larger than the count still gets a buffer of its own size.
        const uint32_t vertices = sTotal > n ? sTotal : n;
        IDirect3DVertexBuffer8 *buffer = nullptr;
        if (FAILED(gQKDevice->CreateVertexBuffer(vertices * kFormats[f].stride, usage, 0, D3DPOOL_DEFAULT, &buffer)))
            return nullptr;
        uint8_t *at = nullptr;
        if (FAILED(buffer->Lock(0, 0, &at, 0))) {
            buffer->Release();
            return nullptr;
        }
        s.slots[k] = buffer;
        s.fill[k] = 0;
        s.used = k + 1;
        sBase[f] = sWrite[f] = at;
        sCapacity[f] = vertices;
    }
    s.fill[s.used - 1] += n;
    return sWrite[f];
}

// Gives the buffer last opened for the format. Build asks right after reserving, because a later
// reservation may open another.
IDirect3DVertexBuffer8 *QKMeshSharedBuffer(uint32_t format)
{
    const int32_t f = QKMeshFormatIndex(format);
    SharedVertexBuffers *block = Current();
    if (f < 0 || !block || block->formats[f].used == 0) return nullptr;
    return block->formats[f].slots[block->formats[f].used - 1];
}

void QKMeshTreeEndDevice()
{
    // Earlier buffers were unlocked when they were replaced, so only the last one of each format
    // can still be locked.
    if (SharedVertexBuffers *block = Current())
        for (uint32_t f = 0; f < QK_MESH_FORMATS; f++)
            if (block->formats[f].used && sWrite[f]) block->formats[f].slots[block->formats[f].used - 1]->Unlock();
    for (uint32_t i = 0; i < QK_MESH_FORMATS; i++) sBase[i] = sWrite[i] = nullptr;
    sCurrent = QK_MEMORY_NONE;
    sBuilding = false;
}

void QKMeshTreeReleaseNodes(MeshTreeNode *node)
{
    for (; node; node = QKMeshTreeNodeSibling(node)) {
        for (int32_t k = 0; k < node->meshCount; k++)
            if (Mesh *m = QKMeshTreeGetMesh(node, uint32_t(k))) QKMeshFreeDevice(m);
        if (MeshTreeNode *child = QKMeshTreeNodeChild(node)) QKMeshTreeReleaseNodes(child);
    }
}

void QKMeshTreeReleaseDevice(MeshTreeHeader *tree)
{
    const QKMemoryHandle handle = QKMeshTreeGetDeviceHandle(tree);
    if (handle == QK_MEMORY_NONE) return;
    // Ends a build still running on this block, so its buffers are unlocked before they are
    // released. If the block was only selected for drawing, this drops the handle before its
    // memory is freed.
    if (handle == sCurrent) QKMeshTreeEndDevice();
    SharedVertexBuffers *block = static_cast<SharedVertexBuffers *>(QKMemoryGetPointer(handle));
    for (uint32_t f = 0; f < QK_MESH_FORMATS; f++)
        for (uint32_t k = 0; k < block->formats[f].used; k++) block->formats[f].slots[k]->Release();
    QKMemoryFree(handle);
    QKMeshTreeSetDeviceHandle(tree, QK_MEMORY_NONE);
    // The handle is already cleared when the meshes are freed. They release their index buffers
    // and any vertex buffers of their own.
    if (MeshTreeNode *root = QKMeshTreeRoot(tree)) QKMeshTreeReleaseNodes(root);
}

void QKMeshSelectSharedBuffers(QKMemoryHandle handle)
{
    // Drawing needs no lock; only a build in progress writes.
    if (!sBuilding) sCurrent = handle;
}
