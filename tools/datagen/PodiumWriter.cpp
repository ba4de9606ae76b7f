#include "tools/datagen/PodiumWriter.h"

#include "tools/datagen/CrewModelWriter.h"
#include "tools/datagen/DataGen.h"
#include "tools/datagen/SeasonWriter.h"

// The car stands in front of the block, the grid girls at its sides, the
// dignitary beside the winner on the block's top (1 m up).
const PodiumWriterNode kPodiumWinNodes[6] = {
    {"carpos", 0.0f, 0.0f, -40000.0f},     {"pitbabea", -25000.0f, 0.0f, 0.0f}, {"pitbabeb", 25000.0f, 0.0f, 0.0f},
    {"dignitary", -8000.0f, 10000.0f, 0.0f}, {"maledriver", 4000.0f, 10000.0f, 0.0f},
    {"femaledriver", 4000.0f, 10000.0f, 0.0f},
};
// The loser's three poses stand apart, so a picture tells them apart.
const PodiumWriterNode kPodiumLoserNodes[10] = {
    {"carpos", 0.0f, 0.0f, -40000.0f},         {"pitbabea", -25000.0f, 0.0f, 0.0f},
    {"pitbabeb", 25000.0f, 0.0f, 0.0f},        {"dignitary", -8000.0f, 0.0f, 10000.0f},
    {"maledriver51", -12000.0f, 0.0f, 0.0f},   {"maledriver52", 0.0f, 0.0f, 0.0f},
    {"maledriver53", 12000.0f, 0.0f, 0.0f},    {"femaledriver51", -12000.0f, 0.0f, 0.0f},
    {"femaledriver52", 0.0f, 0.0f, 0.0f},      {"femaledriver53", 12000.0f, 0.0f, 0.0f},
};

namespace {

MeshTreeWriterNode Node(const char *name, float x, float y, float z)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.local[12] = x, n.local[13] = y, n.local[14] = z;
    return n;
}

MeshTreeWriterNode Block(const char *name, float sx, float sy, float sz, float x, float y, float z)
{
    MeshTreeWriterNode n = Node(name, x, y, z);
    MeshWriterImage m = MeshWriterDemoBox(false, int32_t(SeasonDemoPodiumTexture()));
    for (MeshWriterVector &p : m.positions) p.x *= sx, p.y *= sy, p.z *= sz;
    n.meshes.push_back(std::move(m));
    return n;
}

// The scene's models draw with the season's set, whose first texture is the
// portraits' strip (its first frame black): they take the podium's own.
void Retexture(MeshTreeWriterNode *node)
{
    for (MeshWriterImage &m : node->meshes) m.textureId = int32_t(SeasonDemoPodiumTexture());
    for (MeshTreeWriterNode &c : node->children) Retexture(&c);
}

}  // namespace

MeshTreeWriterTree PodiumWriterSet(bool win)
{
    MeshTreeWriterTree t;
    t.textureIds = {SeasonDemoPodiumTexture()};
    // A floor 12 m square with its top at height 0.
    t.root = Block("floor", 6.0f, 0.05f, 6.0f, 0.0f, -500.0f, 0.0f);
    // The win set's block the winner stands on; the loser set's low stage.
    if (win)
        t.root.children.push_back(Block("block", 1.5f, 0.5f, 1.0f, 0.0f, 5000.0f, 0.0f));
    else
        t.root.children.push_back(Block("stage", 2.0f, 0.1f, 0.6f, 0.0f, 1000.0f, 20000.0f));
    if (win)
        for (const PodiumWriterNode &n : kPodiumWinNodes) t.root.children.push_back(Node(n.name, n.x, n.y, n.z));
    else
        for (const PodiumWriterNode &n : kPodiumLoserNodes) t.root.children.push_back(Node(n.name, n.x, n.y, n.z));
    return t;
}

bool PodiumWriteDemo(const std::string &root)
{
    const struct {
        const char *name;
        uint32_t animations;  // 0: a bottle
    } models[] = {{"Bottle1", 0}, {"Bottle2", 0}, {"PodGrlL", 4}, {"PodGrlR", 4},
                  {"PodDig", 3},  {"PodDrM", 10}, {"PodDrF", 10}};
    for (const auto &m : models) {
        MeshTreeWriterTree tree = m.animations ? CrewModelFigure(m.animations) : CrewModelProp(m.name);
        tree.textureIds = {SeasonDemoPodiumTexture()};
        Retexture(&tree.root);
        if (!DataGenWriteFile(root, std::string("Season/2002/m1/") + m.name + ".mtm", MeshTreeWriteImage(tree)))
            return false;
    }
    return DataGenWriteFile(root, "Season/2002/m1/Podium.mtm", MeshTreeWriteImage(PodiumWriterSet(true))) &&
           DataGenWriteFile(root, "Season/2002/m1/Loser.mtm", MeshTreeWriteImage(PodiumWriterSet(false)));
}
