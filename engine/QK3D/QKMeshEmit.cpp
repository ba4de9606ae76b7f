/*
 * Fills the colour, fog and texture-coordinate words of one output vertex per call, for one
 * shading mode per emitter. The colour comes from the mesh's prelit colours, from QKMeshLitColour
 * (lights, baked colours and the lit record's own colour), or, in the purely reflective mode, from
 * a constant. Two-pass emitters finish the first vertex, copy it gQKMeshEmit.secondOffset bytes
 * further on and then change the copy; dual emitters write a second coordinate set into the same
 * vertex. The emitters read the shared gQKMeshEmit context and the view positions, so both must be
 * set for the draw before the first call.
 */
#include "engine/QK3D/QKMeshEmit.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKRenderCommand.h"

#include <cmath>
#include <cstring>

// The defaults mean no baked colours, no extra scaling and the record's own normals. A
// secondOffset of 0 makes a vertex its own second-pass copy, so it must be set before a two-pass
// emitter runs.
MeshEmitContext gQKMeshEmit = {nullptr, 0, 8, 0, nullptr};
MeshVertexHook gQKMeshVertexHook = nullptr;

// ---- building blocks

static uint32_t Channel(uint32_t argb, uint32_t shift) { return (argb >> shift) & 0xffu; }

// Clamps to one byte, since a larger value would spill into the neighbouring channel when shifted
// into place: -5 gives 0 and 300 gives 255.
static uint32_t Limit(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); }

static void Fog(const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->specular = gQKFogFactor(gQKMeshViewPositions[record->position].z);
}

// In the prelit modes the record's second word picks a finished colour, so neither lights nor
// baked colours are consulted.
static uint32_t Prelit(Mesh *mesh, const MeshVertexRecord *record) { return QKMeshColours(mesh)[record->second]; }

// Alpha comes from the record's colour m, except where an unlit white record returns its baked
// colour whole.
uint32_t QKMeshLitColour(Mesh *mesh, uint32_t lit, const QKVector *normal, uint32_t colourShift)
{
    const MeshLitRecord &record = QKMeshLitRecords(mesh)[lit];
    const uint32_t m = record.colour;
    const uint32_t *baked = gQKMeshEmit.baked;
    const uint32_t s = gQKMeshEmit.modulateShift;
    static const uint32_t kShifts[3] = {16, 8, 0};  // red, green, blue
    // With no lights the result is baked times m, or black with m's alpha when nothing is baked. A
    // baked channel of 200 under an m channel of 128 gives 25600 >> 8 = 100. White is returned
    // early because the product would lose a level: 255 * 255 >> 8 is 254.
    if (gQKLightCount == 0) {
        if (!baked) return m & 0xff000000u;
        const uint32_t b = baked[lit];
        if (m == 0xffffffffu) return b;
        uint32_t out = m & 0xff000000u;
        for (uint32_t k : kShifts) out |= ((Channel(b, k) * Channel(m, k)) >> 8) << k;
        return out;
    }
    ColourRecord sum = {0, 0, 0, 0};
    gQKLightRoutines.shadeVertex(&QKMeshPositions(mesh)[record.position],
                                 normal ? normal : &QKMeshNormals(mesh)[record.normal], &sum);
    const int32_t sums[3] = {sum.red, sum.green, sum.blue};
    uint32_t out = m & 0xff000000u;
    for (int i = 0; i < 3; i++) {
        const uint32_t k = kShifts[i];
        int32_t v = sums[i];
        // Baked light is raised by s before it joins the light sum, and the next line scales the
        // total down. With s = 1, a sum of 60 and a baked 100 make 260: a white record gives 260
        // >> 1 = 130, while an m channel of 128 with colourShift 9 gives 33280 >> 9 = 65.
        if (baked) v += int32_t(Channel(baked[lit], k) << s);
        v = m == 0xffffffffu ? v >> s : (int32_t(Channel(m, k)) * v) >> colourShift;
        out |= Limit(v) << k;
    }
    return out;
}

static uint32_t Lit(Mesh *mesh, const MeshVertexRecord *record)
{
    return QKMeshLitColour(mesh, record->second, nullptr, gQKMeshEmit.colourShift);
}

// The eye's reflection about the lit record's normal, in object axes.
static QKVector Reflection(Mesh *mesh, uint32_t lit)
{
    const MeshLitRecord &record = QKMeshLitRecords(mesh)[lit];
    const QKVector &p = QKMeshPositions(mesh)[record.position];
    const QKVector &n = QKMeshNormals(mesh)[record.normal];
    QKVector d = {gQKEyePoint.x - p.x, gQKEyePoint.y - p.y, gQKEyePoint.z - p.z, 0.0f};
    // Taken before d changes, because the three subtractions need the same factor. The mirror is
    // exact for a unit normal: d = (1, 0, 2) about (0, 0, 1) has twice = 4 and becomes (1, 0, -2).
    const float twice = 2.0f * (d.x * n.x + d.y * n.y + d.z * n.z);
    d.x -= twice * n.x;
    d.y -= twice * n.y;
    d.z -= twice * n.z;
    return d;
}

// An eye exactly on the vertex reflects nothing: the map's centre.
static void MapCoords(const QKVector &d, float *u, float *v)
{
    // Scaling to length 0.493 keeps both coordinates within 0.007 to 0.993, just inside the map's
    // edge. For d = (3, 0, 4) the length is 5, k is 0.0986 and u is about 0.204, with v at 0.5.
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float k = length > 0.0f ? 0.493f / length : 0.0f;
    *u = 0.5f - d.x * k;
    *v = 0.5f + d.y * k;
}

void QKMeshEnvTexCoords(Mesh *mesh, uint32_t lit, float *u, float *v)
{
    QKVector d = Reflection(mesh, lit);
    QKMatrixRotateVector(&gQKObjectMatrix, &d);
    MapCoords(d, u, v);
}

uint32_t QKMeshChromeTexCoords(Mesh *mesh, uint32_t lit, float *u, float *v)
{
    QKVector d = Reflection(mesh, lit);
    // Transformed as a point, so the object's translation is added before MapCoords normalises,
    // and moving the object shifts the map even when it does not turn.
    QKMatrixTransformPoint(&gQKObjectMatrix, &d);
    MapCoords(d, u, v);
    return gQKMeshChromeByte;
}

static void TexCoords(const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->u = record->u;
    vertex->v = record->v;
}

static MeshVertexOut *SecondPass(MeshVertexOut *vertex)
{
    // The offset counts bytes, hence the step through uint8_t.
    return reinterpret_cast<MeshVertexOut *>(reinterpret_cast<uint8_t *>(vertex) + gQKMeshEmit.secondOffset);
}

// The second-pass copy is a whole 32-byte vertex.
static MeshVertexOut *CopyToSecondPass(MeshVertexOut *vertex)
{
    // Call this after diffuse, fog and coordinates are written: the copy takes what the vertex
    // holds now, position included, and later writes to one do not reach the other.
    MeshVertexOut *copy = SecondPass(vertex);
    std::memcpy(static_cast<void *>(copy), vertex, 32);
    return copy;
}

// ---- the emitters

void QKMeshEmitPrelit(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Prelit(mesh, record);
    Fog(record, vertex);
}

void QKMeshEmitPrelitTextured(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Prelit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
}

void QKMeshEmitLit(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    // Passes a fixed shift of 8 where the other lit emitters take the context's colourShift.
    vertex->diffuse = QKMeshLitColour(mesh, record->second, nullptr, 8);
    Fog(record, vertex);
}

void QKMeshEmitLitTextured(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Lit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    // The hook runs once per emitted record, so a position shared by several records is reported
    // several times.
    if (gQKMeshVertexHook) gQKMeshVertexHook(record->position);
}

void QKMeshEmitLitTexturedSkinned(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    const QKVector *normal = nullptr;
    if (gQKMeshEmit.skinnedNormals) {
        // The skinned normals run parallel to the vertex records, so the record's byte distance
        // from the first one, divided by the record size, is its index. The record must therefore
        // point into this mesh's own vertex array.
        const size_t index = size_t(reinterpret_cast<const uint8_t *>(record) - QKMeshGetVertices(mesh)) /
                             QKMeshIndexSize(mesh);
        normal = &gQKMeshEmit.skinnedNormals[index];
    }
    vertex->diffuse = QKMeshLitColour(mesh, record->second, normal, gQKMeshEmit.colourShift);
    Fog(record, vertex);
    TexCoords(record, vertex);
    if (gQKMeshVertexHook) gQKMeshVertexHook(record->position);
}

void QKMeshEmitReflective(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    // Opaque black: the lights play no part in this mode.
    vertex->diffuse = 0xff000000u;
    Fog(record, vertex);
    QKMeshEnvTexCoords(mesh, record->second, &vertex->u, &vertex->v);
}

void QKMeshEmitReflectTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Lit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    MeshVertexOut *copy = CopyToSecondPass(vertex);
    QKMeshEnvTexCoords(mesh, record->second, &copy->u, &copy->v);
    copy->diffuse = gQKMeshReflectColour;
}

void QKMeshEmitChromeTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    // Halves the four channels at once; the mask clears the bit that each channel's shift drops
    // into its neighbour, so 0xffffffff becomes 0x7f7f7f7f.
    vertex->diffuse = (Lit(mesh, record) >> 1) & 0x7f7f7f7fu;
    Fog(record, vertex);
    TexCoords(record, vertex);
    MeshVertexOut *copy = CopyToSecondPass(vertex);
    const uint32_t level = QKMeshChromeTexCoords(mesh, record->second, &copy->u, &copy->v);
    // Spreads the level over red, green and blue: 0x40 gives 0xff404040. A level above 255 would
    // carry into the next channel.
    copy->diffuse = 0xff000000u + level * 0x010101u;
}

void QKMeshEmitReflectDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    // gQKMeshReflectAlpha is OR-ed in unshifted, so it must already sit in the top byte.
    vertex->diffuse = (Lit(mesh, record) & 0x00ffffffu) | gQKMeshReflectAlpha;
    Fog(record, vertex);
    TexCoords(record, vertex);
    QKMeshEnvTexCoords(mesh, record->second, &vertex->u2, &vertex->v2);
}

void QKMeshEmitChromeDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    const uint32_t lit = Lit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    const uint32_t level = QKMeshChromeTexCoords(mesh, record->second, &vertex->u2, &vertex->v2);
    // Written last because the alpha is the level that the chrome coordinates return.
    vertex->diffuse = ((lit >> 1) & 0x007f7f7fu) | (level << 24);
}

void QKMeshEmitDetailTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Prelit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    MeshVertexOut *copy = CopyToSecondPass(vertex);
    // The copy repeats the texture 15 times as densely and keeps the prelit colour.
    copy->u *= 15.0f;
    copy->v *= 15.0f;
}

void QKMeshEmitLitDetailTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Lit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    MeshVertexOut *copy = CopyToSecondPass(vertex);
    // The second pass is plain white, so the lighting stays in the first pass alone.
    copy->diffuse = 0xffffffffu;
    copy->u *= 8.0f;
    copy->v *= 8.0f;
}

void QKMeshEmitLitDetailDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex)
{
    vertex->diffuse = Lit(mesh, record);
    Fog(record, vertex);
    TexCoords(record, vertex);
    vertex->u2 = vertex->u * 8.0f;
    vertex->v2 = vertex->v * 8.0f;
}
