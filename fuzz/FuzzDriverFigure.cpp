/*
 * Relocates arbitrary bytes as a mesh tree, reads the bone tracks from it and samples each one.
 * Accepted tracks must have key times that never fall, and a refused figure must leave the table
 * empty.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK3D/QKMeshTree.h"
#include "game/cars/DriverFigure.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

int FuzzDriverBones(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size < 4 || size > (1u << 22)) return 0;
    FuzzIgnoreFatal ignore;
    // Rounds up to whole words, with zeros after the input: 5 bytes take 2 words, the last 3 bytes
    // zero. The readers are still given the true size.
    std::vector<uint32_t> words((size + 3) / 4);
    std::memcpy(words.data(), data, size);
    if (!QKMeshTreeRelocateChecked(words.data(), uint32_t(size), "figure.mtm")) return 0;
    DriverBoneTable table;
    if (!DriverReadBoneTracks(words.data(), uint32_t(size), "figure.mtm", &table)) {
        if (!table.nodes.empty()) std::abort();  // a refused figure keeps no tracks
        return 0;
    }
    QKMatrix local;
    QKMatrixIdentity(&local);
    for (const std::vector<DriverTrack> &node : table.nodes)
        for (const DriverTrack &track : node) {
            for (size_t k = 1; k < track.rotation.size(); k++)
                if (!(track.rotation[k - 1].time <= track.rotation[k].time)) std::abort();
            // The times run from before zero to far beyond any ordinary clip, so sampling outside
            // the keys is exercised as well.
            for (float t : {-1.0f, 0.0f, 0.5f, 1.04f, 1e9f}) {
                QKQuaternion q;
                QKVector p;
                DriverSampleBoneTrack(&track, t, &local, &q, &p);
            }
        }
    return 0;
}
