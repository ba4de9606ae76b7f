#include "fuzz/FuzzTargets.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "game/track/Instances.h"
#include "game/track/TrackGeometry.h"
#include "tools/datagen/TrackGeometryWriter.h"

#include <cstring>
#include <vector>

namespace {

// The demo oval's instance part, built once as the set the section reaches.
bool BuildDemoSet()
{
    static bool tried = false, built = false;
    if (tried) return built;
    tried = true;
    QKFrameInit(256);
    QKOctreeInit();
    QKCollideCacheInit();
    QK3DModelInit(16);
    QK3DInstanceInit(16);
    QK3DModelTypeRegister(&QKMeshTreeType.base);
    const std::vector<uint8_t> image = MeshTreeWriteImage(TrackGeometryPart("I"));
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(image.size()), 0);
    if (h == QK_MEMORY_NONE) return false;
    std::memcpy(QKMemoryGetPointer(h), image.data(), image.size());
    gTrackInstanceSetI.handle = h;
    gTrackInstanceSetI.textures = -1;
    InstancesBuildNamed(&gTrackInstanceSetI, &QKMeshTreeType.base, "0_I.mtm");
    built = InstancesBuilt(&gTrackInstanceSetI);
    return built;
}

// Every node's near and far words, to compare.
std::vector<float> Ranges()
{
    std::vector<float> out;
    if (!gTrackInstanceSetI.model) return out;
    const MeshTreeHeader *tree = QKMeshTreeHeaderOf(gTrackInstanceSetI.model);
    for (uint32_t i = 0; MeshTreeNode *n = QKMeshTreeNodeAt(tree, i); i++) {
        out.push_back(n->rangeNear);
        out.push_back(n->rangeFar);
    }
    return out;
}

}  // namespace

int FuzzInstancesSection(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 20)) return 0;
    FuzzIgnoreFatal ignore;
    if (!BuildDemoSet()) FuzzFail("the demo instance set did not build");
    // The handler works in place on the track data's bytes: a copy of the
    // input's exact size, so a read past it is a sanitizer report.
    std::vector<uint8_t> section(data, data + size);
    char why[160];
    const std::vector<float> before = Ranges();
    const bool accepted = InstancesSectionCheck(section.data(), uint32_t(size), why, sizeof why);
    const int32_t result = InstancesSectionHandler(section.data(), uint32_t(size));
    if (accepted != (result == 0)) FuzzFail("the handler and the check disagree");
    if (!accepted && Ranges() != before) FuzzFail("a refused section changed the set");
    if (std::memcmp(section.data(), data, size) != 0) FuzzFail("the section's bytes were written");
    // The set still draws from a sound octree and gathers within capacity.
    uint32_t words[8];
    const QKIBox box = {{-3000000, -100000, -3000000, 0}, {3000000, 400000, 3000000, 0}};
    if (InstancesGatherBox(&gTrackInstanceSetI, &box, words, 8) > 8) FuzzFail("a gather wrote past its capacity");
    return 0;
}
