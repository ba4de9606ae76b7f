/*
 * Treats arbitrary bytes as a 3D font, prepares it, and then sets, colours and draws text that
 * uses its glyphs. Each glyph mesh the font hands out must lie wholly inside the block. The model
 * and its instance are filled in by hand, and the frame, depth settings and draw buffers are kept
 * from the first run. At the end the instance, the meshes and the font block are let go in that
 * order, and the handle count must match the start.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont3D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"

#include <cstring>
#include <vector>

int FuzzFont3D(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    static FrameNode *frame = nullptr;
    static std::vector<uint8_t> vertices(1 << 18), indices(1 << 16), items(1 << 18);
    if (!frame) {
        QKFrameInit(8);
        frame = QKFrameCreate(nullptr);
        frame->local.m[3][2] = 100000.0f;
        // The matrix was written directly, so the frame has to be told that its derived state is
        // out of date.
        QKFrameInvalidate(frame);
        gQK2DDepth = {10000.0f, 5.0e7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        QK2DUpdateDepth();
    }
    if (size > (1u << 24)) return 0;
    FuzzIgnoreFatal ignore;
    // Taken after the first-run setup and before the font block is allocated, so only what this
    // run allocates is measured.
    const uint32_t blocks = QKMemoryGetUsedCount();
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(size), 0);
    if (h == QK_MEMORY_NONE) return 0;
    std::memcpy(QKMemoryGetPointer(h), data, size);
    Model model{};
    model.type = &QKFont3DType;
    model.handle = h;
    // The handle and the pointer name the same block, which must outlive both the model and its
    // instance.
    model.data = QKMemoryGetPointer(h);
    model.fileOffset = -1;
    QKFont3DType.prepare(&model);
    model.flags = QK_MODEL_READY;
    const uint8_t *start = static_cast<const uint8_t *>(model.data);
    for (uint32_t code = 0; code < 256; code++)
        if (const Mesh *m = QKFont3DGlyphMesh(&model, code)) {
            const uint8_t *at = reinterpret_cast<const uint8_t *>(m);
            // The extent is added so that the end of the mesh is tested as well as its start; a
            // mesh ending exactly at size passes.
            if (at < start + 1032 || at + QKMeshExtent(m) > start + size) FuzzFail("a glyph mesh reaches outside its file");
        }
    ModelInstance instance{};
    instance.model = &model;
    instance.frame = frame;
    instance.data = QK_MEMORY_NONE;
    // Every code once, in two strings of 128, then a long one.
    char text[129];
    for (uint32_t half = 0; half < 2; half++) {
        // Code 0 would end the string, so it is replaced by 1. The first string holds 1, 1, 2 and
        // so on to 127, the second 128 to 255.
        for (uint32_t i = 0; i < 128; i++) text[i] = char(half * 128 + i == 0 ? 1 : half * 128 + i);
        text[128] = 0;
        const Font3DText *t = QKFontSetText3D(&instance, text);
        if (t->count > 128) FuzzFail("a text keeps more than 128 glyphs");
        QKFontSetText3DColour(&instance, 0x12345678u, 0x80ffffffu);
        // The arenas are set again for each string, so each draw starts with whole buffers, and
        // they are detached after it.
        QKRenderSetArena(QKRENDER_ARENA_VERTICES1, vertices.data(), vertices.size());
        QKRenderSetArena(QKRENDER_ARENA_INDICES, indices.data(), indices.size());
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, items.data(), items.size());
        RenderList list = nullptr;
        QKFont3DType.drawInstance(&instance, &list);
        for (QKRenderArena a : {QKRENDER_ARENA_VERTICES1, QKRENDER_ARENA_INDICES, QKRENDER_ARENA_ITEMS})
            QKRenderSetArena(a, nullptr, 0);
    }
    QKFont3DType.destroyInstance(&instance);
    // The meshes lie inside the font block, so they must be looked up and forgotten before the
    // block is freed.
    for (uint32_t code = 0; code < 256; code++)
        if (const Mesh *m = QKFont3DGlyphMesh(&model, code)) QKMeshForget(m);
    QKMemoryFree(h);
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a 3D font left memory handles behind");
    return 0;
}
