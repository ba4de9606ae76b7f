/*
 * Lays out and draws a string as a row of glyph meshes taken from one font model. QKFont3DPrepare
 * checks and relocates the meshes inside the loaded image and computes their bounds;
 * QKFontSetText3D reads those bounds to place each glyph and stores the result as one block in the
 * instance. QKFont3DDraw walks that block, moving the instance's frame along x for each glyph and
 * tinting the mesh only while it is drawn, because all instances of the model share the meshes.
 * QKFont3DType hands these routines to the model layer.
 */
#include "engine/QK3D/QKFont3D.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ------------------------------------------------------------------ the image

static uint8_t *Image(const Model *model) { return static_cast<uint8_t *>(model->data); }

// Bytes from the model's offset to the end of its memory block. An offset past the end gives 0
// instead of wrapping round to a huge size, and 0 fails every header test in this module.
static uint32_t ImageSize(const Model *model)
{
    if (!model->data || model->handle == QK_MEMORY_NONE) return 0;
    const uint32_t size = QKMemoryGetSize(model->handle);
    return model->offset <= size ? size - model->offset : 0;
}

static uint32_t Word(const uint8_t *image, uint32_t at)
{
    uint32_t w;
    // Copying avoids any demand on alignment or type. There is no range check here: callers
    // compare ImageSize with the header first.
    std::memcpy(&w, image + at, 4);
    return w;
}

static void SetWord(uint8_t *image, uint32_t at, uint32_t w) { std::memcpy(image + at, &w, 4); }

static const char *FileName(const Model *model)
{
    return model->descriptor ? QKFileGetName(model->descriptor) : "3D font";
}

// A refused file keeps no glyph: nothing reads an unchecked mesh.
static void Refuse(Model *model, const char *field, uint32_t which, uint32_t value)
{
    QKDebugPrint("QKFont: \"%s\" is damaged: %s %u (%u); the font has no glyphs.", FileName(model), field, which,
                 value);
    // An image shorter than the header has no whole table to clear; QKFont3DGlyphMesh refuses such
    // an image by the same test.
    if (ImageSize(model) < QKFONT3D_HEADER) return;
    for (uint32_t c = 0; c < QKFONT3D_CODES; c++) SetWord(Image(model), QKFONT3D_TABLE + 4 * c, 0);
}

// Works in passes: collect and test the offsets, relocate or check each mesh, test the extents,
// and only then mark the image and compute bounds. Any failure goes through Refuse, which empties
// the whole table, so a font is kept complete or not at all.
void QKFont3DPrepare(Model *model)
{
    uint8_t *image = Image(model);
    const uint32_t size = ImageSize(model);
    if (size < QKFONT3D_HEADER) {
        QKDebugPrint("QKFont: \"%s\" is damaged: its %u bytes hold no glyph table of %u bytes.", FileName(model), size,
                     uint32_t(QKFONT3D_HEADER));
        return;
    }
    const uint32_t flags = Word(image, QKFONT3D_FLAGS);
    std::vector<uint32_t> meshes;
    for (uint32_t c = 0; c < QKFONT3D_CODES; c++) {
        const uint32_t at = Word(image, QKFONT3D_TABLE + 4 * c);
        // Offset 0 means the character has no glyph. The sum in the next test is 64-bit because an
        // offset near 0xffffffff would wrap in 32 bits and pass.
        if (!at) continue;
        if (at < QKFONT3D_HEADER || at % 4 || uint64_t(at) + QK_MESH_HEADER > size)
            return Refuse(model, "glyph mesh offset of character", c, at);
        meshes.push_back(at);
    }
    // Codes may share a mesh; it is relocated once.
    std::sort(meshes.begin(), meshes.end());
    meshes.erase(std::unique(meshes.begin(), meshes.end()), meshes.end());
    // Sorted order lets neighbours stand for all pairs. Headers must be clear of each other before
    // the next loop starts to work on the meshes.
    for (size_t i = 1; i < meshes.size(); i++)
        if (meshes[i] - meshes[i - 1] < QK_MESH_HEADER)
            return Refuse(model, "overlapping glyph mesh at offset", meshes[i], meshes[i - 1]);
    const bool relocated = (flags & QKFONT3D_RELOCATED) != 0;
    for (uint32_t at : meshes) {
        // An image already marked is only checked, since its offsets must not be relocated twice.
        // 0u - at is minus the mesh's offset in wrapping 32-bit arithmetic: 0xfffffc00 for a mesh
        // at 0x400.
        Mesh *mesh = reinterpret_cast<Mesh *>(image + at);
        const bool ok = relocated ? QKMeshCheck(mesh, size - at, FileName(model))
                                  : QKMeshRelocateChecked(mesh, size - at, 0u - at, FileName(model));
        if (!ok) return Refuse(model, "glyph mesh at offset", at, 0);
    }
    // Drawing writes into a glyph's colours and facing records: no glyph may
    // reach into the next one.
    for (size_t i = 0; i + 1 < meshes.size(); i++)
        if (meshes[i] + QKMeshExtent(reinterpret_cast<Mesh *>(image + meshes[i])) > meshes[i + 1])
            return Refuse(model, "overlapping glyph mesh at offset", meshes[i], meshes[i + 1]);
    // Marked only once every mesh has passed. After a refusal halfway the flag stays clear
    // although some meshes are relocated, but the emptied table keeps a second call from finding
    // them.
    SetWord(image, QKFONT3D_FLAGS, flags | QKFONT3D_RELOCATED);
    for (uint32_t at : meshes) {
        Mesh *mesh = reinterpret_cast<Mesh *>(image + at);
        mesh->library = model->library;
        // QKFontSetText3D takes glyph widths and heights from these bounds, so text can be laid
        // out only after this has run.
        QKMeshComputeBound(mesh, QK_BOUND_SPHERE | QK_BOUND_BOX);
    }
}

// Null covers a missing model, one not yet ready and a character without a glyph, so callers need
// one test. The result points into the image and lives no longer than it.
Mesh *QKFont3DGlyphMesh(Model *model, uint32_t code)
{
    if (!model || code >= QKFONT3D_CODES || !(model->flags & QK_MODEL_READY) || ImageSize(model) < QKFONT3D_HEADER)
        return nullptr;
    const uint32_t at = Word(Image(model), QKFONT3D_TABLE + 4 * code);
    return at ? reinterpret_cast<Mesh *>(Image(model) + at) : nullptr;
}

// ------------------------------------------------------------------ layout

// Truncated, and held where the layout's sums cannot overflow (a mesh from a
// file may carry any float).
static int32_t Trunc(float v)
{
    const float limit = 16777216.0f;
    // NaN is the one value unequal to itself. It and floats beyond the int range have no defined
    // conversion to int32_t, so both are dealt with before the cast.
    if (v != v) return 0;
    return v < -limit ? -16777216 : v > limit ? 16777216 : int32_t(v);
}

// The glyph records follow the Font3DText header directly in the same block.
Font3DGlyph *QKFont3DGlyphs(Font3DText *text) { return reinterpret_cast<Font3DGlyph *>(text + 1); }

Font3DText *QKFontGetText3D(ModelInstance *instance)
{
    if (!instance || instance->data == QK_MEMORY_NONE) return nullptr;
    return static_cast<Font3DText *>(QKMemoryGetPointer(instance->data));
}

static int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The pen runs towards negative x, and each glyph's centre lies half its width on either side of a
// pen step. Half widths 10 and 6 give offsets -10 and -26 and a final pen of -32; subtracting half
// of that, -16, centres the row at 6 and -10, covering -16 to 16.
Font3DText *QKFontSetText3D(ModelInstance *instance, const char *text)
{
    Font3DGlyph glyphs[QKFONT3D_MAX_GLYPHS];
    int64_t offsets[QKFONT3D_MAX_GLYPHS];
    uint32_t codes[QKFONT3D_MAX_GLYPHS];
    uint32_t n = 0;
    int64_t pen = 0;
    int32_t height = 0;
    for (const uint8_t *p = reinterpret_cast<const uint8_t *>(text ? text : ""); *p; p++) {
        const uint32_t c = *p;
        const Mesh *mesh = QKFont3DGlyphMesh(instance->model, c);
        if (!mesh) {
            // Only a space without a mesh takes room; any other character without one is skipped
            // and leaves no gap.
            if (c == ' ') pen -= QKFONT3D_SPACE_ADVANCE;
            continue;
        }
        // Text beyond the limit is dropped, and the row is centred on what was kept. Spaces do not
        // count towards it.
        if (n == QKFONT3D_MAX_GLYPHS) break;
        const int64_t w = Trunc(mesh->bound.halfExtents.x);
        const int32_t hy = Trunc(mesh->bound.halfExtents.y);
        // The text bound is centred on the origin, so an off-centre glyph counts by its farthest
        // reach: centre -3 with half height 5 gives 8.
        const int32_t h = (mesh->bound.flags & QK_BOUND_CENTRED) ? hy : std::abs(Trunc(mesh->bound.centre.y)) + hy;
        height = std::max(height, h);
        int64_t offset = pen - w;
        // The shift goes into the pen too, so the glyphs after an 'i' move along with it.
        if (c == 'i') offset -= QKFONT3D_I_SHIFT;
        pen = offset - w;
        offsets[n] = offset;
        codes[n++] = c;
    }
    const int64_t half = pen >> 1;
    for (uint32_t i = 0; i < n; i++) glyphs[i] = {codes[i], Saturate(offsets[i] - half)};

    // The old block is replaced, so pointers from an earlier QKFontGetText3D call are stale from
    // here on.
    if (instance->data != QK_MEMORY_NONE) QKMemoryFree(instance->data);
    instance->data = QKMemoryAlloc(uint32_t(sizeof(Font3DText) + sizeof(Font3DGlyph) * n), QK_MEMORY_ZERO);
    Font3DText *out = QKFontGetText3D(instance);
    const float halfWidth = float(-half);  // pen and half are never positive
    out->bound.centre = {0.0f, 0.0f, 0.0f, 0.0f};
    out->bound.halfExtents = {halfWidth, float(height), 0.0f, 0.0f};
    out->bound.flags = QK_BOUND_SPHERE | QK_BOUND_BOX | QK_BOUND_CENTRED;
    // Half the diagonal of the flat box: half width 16 and height 12 give 20.
    out->bound.radius = std::sqrt(halfWidth * halfWidth + float(height) * float(height));
    out->count = n;
    // Each new text starts untinted, so QKFontSetText3DColour has to be called again after every
    // QKFontSetText3D.
    out->tint = 0xffffffffu;
    out->secondColour = 0;
    std::memcpy(QKFont3DGlyphs(out), glyphs, sizeof(Font3DGlyph) * n);
    return out;
}

void QKFontSetText3DColour(ModelInstance *instance, uint32_t secondColour, uint32_t tint)
{
    Font3DText *text = QKFontGetText3D(instance);
    if (!text) return;
    text->secondColour = secondColour;
    text->tint = tint;
}

// ------------------------------------------------------------------ drawing

static uint32_t Tinted(uint32_t colour, uint32_t tint)
{
    // Opaque black stays black and takes only the tint's alpha; opaque white becomes exactly the
    // tint, with no multiplication.
    if (colour == 0xff000000u) return tint & 0xff000000u;
    if (colour == 0xffffffffu) return tint;
    return QKColourModulate(colour, tint);
}

// The surface colours of a glyph: its colour table, and the material
// colours of its lit records.
static void TintSurfaces(Mesh *mesh, uint32_t tint, std::vector<uint32_t> *saved)
{
    uint32_t *colours = QKMeshColours(mesh);
    MeshLitRecord *lit = QKMeshLitRecords(mesh);
    // Colours are saved first and lit records after them; RestoreSurfaces reads the values back in
    // that same order, so the two must change together.
    saved->clear();
    for (uint32_t i = 0; colours && i < mesh->colourCount; i++) {
        saved->push_back(colours[i]);
        colours[i] = Tinted(colours[i], tint);
    }
    for (uint32_t i = 0; lit && i < mesh->litCount; i++) {
        saved->push_back(lit[i].colour);
        lit[i].colour = Tinted(lit[i].colour, tint);
    }
}

static void RestoreSurfaces(Mesh *mesh, const std::vector<uint32_t> &saved)
{
    uint32_t *colours = QKMeshColours(mesh);
    MeshLitRecord *lit = QKMeshLitRecords(mesh);
    size_t k = 0;
    for (uint32_t i = 0; colours && i < mesh->colourCount; i++) colours[i] = saved[k++];
    for (uint32_t i = 0; lit && i < mesh->litCount; i++) lit[i].colour = saved[k++];
}

void QKFont3DDraw(ModelInstance *instance, RenderList *list)
{
    Font3DText *text = QKFontGetText3D(instance);
    FrameNode *frame = instance->frame;
    if (!text || !frame) return;
    // QKBoundInFrustum is given no matrix, so the object-to-view matrix of the whole string is put
    // in the global first.
    gQKObjectToView = QKFrameGetChain(frame);
    uint16_t mask = 0;
    if (!QKBoundInFrustum(&text->bound, &mask)) return;
    const uint32_t size = ImageSize(instance->model);
    if (size < QKFONT3D_HEADER) return;
    if ((Word(Image(instance->model), QKFONT3D_FLAGS) & QKFONT3D_LIT) && gQKLightRoutines.selectForObject) {
        // The layout keeps no baked colours, so a baked instance is lit as
        // any other.
        gQKLightRoutines.selectForObject(&text->bound, frame, 103);
        QKMeshSetObjectFrame(frame);
    }
    // Each glyph is placed from this saved x, not from the glyph before it: x = 50 with offsets 6
    // and -10 gives 56 and 40.
    const float savedX = frame->local.m[3][0];
    std::vector<uint32_t> saved;
    const Font3DGlyph *glyphs = QKFont3DGlyphs(text);
    for (uint32_t i = 0; i < text->count; i++) {
        Mesh *mesh = QKFont3DGlyphMesh(instance->model, glyphs[i].code);
        if (!mesh || (mesh->flags & QK_MESH_NO_SURFACE)) continue;
        frame->local.m[3][0] = savedX + float(glyphs[i].offset);
        // Without this the chain and world matrices fetched next could still be those of the
        // previous glyph.
        QKFrameInvalidate(frame);
        gQKObjectToView = QKFrameGetChain(frame);
        const QKMatrix *world = QKFrameGetWorld(frame);
        QKVector eye{gQKCameraMatrix.m[3][0] - world->m[3][0], gQKCameraMatrix.m[3][1] - world->m[3][1],
                     gQKCameraMatrix.m[3][2] - world->m[3][2], 0.0f};
        // Turns the vector from glyph to camera into the glyph's own axes, giving the eye point in
        // object space.
        QKMatrixUnrotateVector(world, &eye);
        gQKEyePoint = eye;
        mesh->kept = text->secondColour;
        TintSurfaces(mesh, text->tint, &saved);
        QKMeshDraw(mesh, nullptr, list);
        // A repeated letter uses the same mesh, so a tint left in place would be multiplied in
        // again at its next use.
        RestoreSurfaces(mesh, saved);
    }
    frame->local.m[3][0] = savedX;
    // Invalidated once more, so that nothing derived from the frame keeps the last glyph's
    // position.
    QKFrameInvalidate(frame);
}

// ------------------------------------------------------------------ the type

static void TypeNothing() {}
static void ModelNothing(Model *) {}
static void ModelMoved(Model *, void *) {}
static void ModelTextureReady(Model *, TextureInfo *) {}
static void ModelNoTextures(Model *, uint32_t **ids, int32_t *count)
{
    *ids = nullptr;
    *count = 0;
}
// What the mesh layer keeps beside each glyph goes with the data.
static void Release(Model *model)
{
    // Glyphs are found through QKFont3DGlyphMesh, so the image and the ready flag must still be in
    // place here. A mesh shared by several codes is passed to QKMeshForget once per code.
    for (uint32_t code = 0; code < QKFONT3D_CODES; code++)
        if (Mesh *m = QKFont3DGlyphMesh(model, code)) QKMeshForget(m);
}
static void InstanceNothing(ModelInstance *) {}
static void InstanceFreeText(ModelInstance *instance)
{
    if (instance->data != QK_MEMORY_NONE) QKMemoryFree(instance->data);
    // Cleared so that a second call, or a later QKFontSetText3D, does not free the block again.
    instance->data = QK_MEMORY_NONE;
}
static void *NoTaggedBlock(Model *, uint32_t) { return nullptr; }
static void ModelMeshFlags(Model *, uint32_t) {}

// The entries are positional and must follow the member order of ModelType; the empty routines
// fill places for which a 3D font has no work.
ModelType QKFont3DType = {
    TypeNothing,     TypeNothing,       TypeNothing,       TypeNothing,     QKFont3DPrepare,
    Release,         ModelMoved,        ModelTextureReady, ModelNoTextures, InstanceNothing,
    InstanceFreeText, InstanceNothing,  InstanceNothing,   QKFont3DDraw,    NoTaggedBlock,
    InstanceNothing, ModelMeshFlags,    ModelNothing,      ModelNothing,    nullptr,
};
