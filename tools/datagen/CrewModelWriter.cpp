/*
 * Builds small box models as node trees and writes one file for each entry of the demo table.
 * CrewModelWriteDemo chooses by the entry's animation count: a nonzero count gives
 * CrewModelFigure's body, shoulder and hand with that many tracks, zero gives CrewModelProp's
 * single box. Both size their boxes through Box.
 */
#include "tools/datagen/CrewModelWriter.h"

#include <cmath>

#include "tools/datagen/DataGen.h"

const CrewModelDemo kCrewModelDemos[12] = {
    {"flagmar", 2}, {"firemar", 2}, {"flagg", 0},  {"flagy", 0},  {"flagc", 0}, {"pitman", 34},
    {"fuelman", 5}, {"pitmars", 1}, {"hose", 2},   {"airgun", 0}, {"board", 0}, {"jackgun", 0},
};

namespace {

MeshTreeWriterNode Box(const char *name, float sx, float sy, float sz, float x, float y, float z)
{
    MeshTreeWriterNode n;
    n.name = name;
    MeshWriterImage m = MeshWriterDemoBox(false, 0);
    for (MeshWriterVector &p : m.positions) p.x *= sx, p.y *= sy, p.z *= sz;
    n.meshes.push_back(std::move(m));
    n.local[12] = x, n.local[13] = y, n.local[14] = z;
    return n;
}

}  // namespace

MeshTreeWriterTree CrewModelFigure(uint32_t animations)
{
    // 0.1 mm units: a body 1.8 m tall standing on the origin, the arm at
    // shoulder height reaching 0.6 m forward (+z).
    MeshTreeWriterTree t;
    t.textureIds = {0};
    t.root = Box("body", 0.3f, 0.9f, 0.2f, 0.0f, 9000.0f, 0.0f);
    MeshTreeWriterNode shoulder;
    shoulder.name = "shoulder";
    shoulder.flags = 0x4;
    shoulder.local[13] = 6000.0f;  // 1.5 m above the ground, from the body's centre
    for (uint32_t k = 0; k < animations; k++) {
        // A quaternion takes half the angle: k = 2 turns 90 degrees, so half is 45 degrees and the
        // middle key is about (0, 0.707, 0, 0.707). The modulus makes k = 6 repeat the 30 degrees
        // of k = 0.
        const float half = 0.5f * float(k % 6 + 1) * 0.5235988f;  // half the turn
        MeshTreeWriterTrack track;
        track.rotation = {{0.0f, 0, 0, 0, 1}, {0.5f, 0, std::sin(half), 0, std::cos(half)}, {1.0f, 0, 0, 0, 1}};
        shoulder.tracks.push_back(track);
    }
    MeshTreeWriterNode hand = Box("hand", 0.05f, 0.05f, 0.3f, 0.0f, 0.0f, 3000.0f);
    MeshTreeWriterNode guide;
    guide.name = "propguide";
    guide.local[14] = 3000.0f;
    // Nodes are attached from the tip upwards because push_back copies them; guide sits 3000
    // beyond the hand's centre, 6000 from the shoulder.
    hand.children.push_back(guide);
    shoulder.children.push_back(hand);
    t.root.children.push_back(shoulder);
    return t;
}

MeshTreeWriterTree CrewModelProp(const char *name)
{
    MeshTreeWriterTree t;
    t.textureIds = {0};
    t.root = Box(name, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f, 0.0f);
    return t;
}

bool CrewModelWriteDemo(const std::string &root)
{
    for (const CrewModelDemo &d : kCrewModelDemos) {
        const MeshTreeWriterTree tree = d.animations ? CrewModelFigure(d.animations) : CrewModelProp(d.name);
        // The first failed write ends the loop; files already written stay.
        if (!DataGenWriteFile(root, std::string("Season/2002/m1/") + d.name + ".mtm", MeshTreeWriteImage(tree)))
            return false;
    }
    return true;
}
