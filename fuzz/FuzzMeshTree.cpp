/*
 * Treats the input as a mesh tree image, prepares it in place and, if it proves usable, queries
 * its groups, nodes and collision polygons. Afterwards the tree is released and un-relocated, and
 * parts of its header must equal the input again. A refused image must still equal the input in
 * full, and in both cases the count of used memory handles must return to where it began.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKMemory.h"

#include <cstring>
#include <vector>

int FuzzMeshTree(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    static bool started = false;
    // The static flag limits this set-up to the first input; later inputs reuse it.
    if (!started) {
        started = true;
        QKOctreeInit();
        QKCollideCacheInit();
        QKMeshTreeInstallDevice();
    }
    if (size < 4 || size > (1u << 24)) return 0;
    FuzzIgnoreFatal ignore;
    // Counted after the one-time set-up and before the image is allocated, so only what this input
    // leaves behind shows at the end.
    const uint32_t blocks = QKMemoryGetUsedCount();
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(size), 0);
    if (h == QK_MEMORY_NONE) return 0;
    void *image = QKMemoryGetPointer(h);
    std::memcpy(image, data, size);
    Model model{};
    // The model is filled in by hand around the copied image, and it must have its type, data and
    // ready flag before prepare is called.
    model.type = &QKMeshTreeType.base;
    model.handle = h;
    model.data = image;
    model.fileOffset = -1;
    model.flags = QK_MODEL_READY;
    QKMeshTreeType.base.prepare(&model);
    if (QKMeshTreeUsable(&model)) {
        MeshTreeHeader *tree = QKMeshTreeHeaderOf(&model);
        QKMeshTreeFindNode(&model, "", 1000);
        // Every group's and every instance node's items as polygons.
        for (uint32_t g = 0; g < tree->groupCount; g++) {
            const uint32_t count = QKMeshTreeGroup(tree, g)->count;
            // At most 64 polygons of a group are visited, which bounds the work when a group holds
            // many more.
            for (uint32_t i = 0; i < count && i < 64; i++) QKMeshTreePolygon(&model, QKMeshTreeGroupPolygonId(g, i));
        }
        // Node numbers begin at 1, and the first null pointer from the lookup ends the walk.
        for (uint32_t n = 1; MeshTreeNode *node = QKMeshTreeNodeAt(tree, n); n++) {
            CollisionCacheRecord *out[16];
            QKMeshTreeCollectAll(&model, out, 16, node);
            Bound b;
            QKMeshTreeGetBound(node, &b);
        }
        const QKIBox box{{-100000, -100000, -100000, 0}, {100000, 100000, 100000, 0}};
        CollisionCacheRecord *out[32];
        QKMeshTreeType.collectBox(&model, &box, 0, out, 32);
        // The queries above may have cached collision records for this model, so they are released
        // while its image is still in place.
        QKCollideCacheRelease(&model);
        QKMeshTreeType.base.release(&model);
        // The image can only be compared with the input once its relocation is undone. Bytes 0 to
        // 7 and 12 to 43 are then checked, and the four bytes at 8 are left out.
        QKMeshTreeUnrelocate(image, QK_MESHTREE_GROUP_OCTREES);
        // Un-relocated, the image is the file again but for what preparing
        // writes (node bounds, mesh flags); the tree's words must match.
        if (std::memcmp(image, data, 8) != 0 || std::memcmp(static_cast<uint8_t *>(image) + 12, data + 12, 32) != 0)
            FuzzFail("a mesh tree did not un-relocate to its header");
    } else if (std::memcmp(image, data, size) != 0) {
        FuzzFail("a refused mesh tree was changed");
    }
    QKMemoryFree(h);
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a mesh tree left memory handles behind");
    return 0;
}
