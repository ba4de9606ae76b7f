// Mesh-tree instances on the started engine (recording device): the node
// tree an instance builds (frames and routines), the deferred build, the
// walks through recording node routines, the visibility pass's draw lists,
// the bake and the device passes.
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKMeshTreeInstance.h"

#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKSysDevice.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/OctreeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the recording routines saw, in call order.
std::vector<std::string> sCalls;
std::vector<void *> sParameters;
std::vector<const Mesh *> sMeshesDrawn;
std::vector<const uint32_t *> sColoursDrawn;
std::vector<uint32_t> sSelectModes;
std::vector<uint32_t> sSelections;

void RecordNode(InstanceNode *node, void *parameter, RenderList *)
{
    sCalls.push_back(node->source->name);
    sParameters.push_back(parameter);
    sSelectModes.push_back(gQKLightSelectMode);
}

void RecordMesh(Mesh *mesh, RenderList *)
{
    sMeshesDrawn.push_back(mesh);
    sColoursDrawn.push_back(gQKMeshTreeColours);
}

void RecordSelection(const Bound *, FrameNode *, uint32_t flags) { sSelections.push_back(flags); }

// Software draws seen, each with whether it got baked colours.
std::vector<std::string> sSoftwareDraws;
void CountedSoftwareDraw(Mesh *mesh, RenderList *list)
{
    sSoftwareDraws.push_back(gQKMeshTreeColours ? "colours 1" : "colours 0");
    QKMeshDrawSurface(mesh, list);
}
void WrapNodes(MeshTreeNode *node)
{
    for (; node; node = QKMeshTreeNodeSibling(node)) {
        for (uint32_t k = 0; k < uint32_t(node->meshCount); k++) {
            Mesh *mesh = QKMeshTreeGetMesh(node, k);
            if (QKMeshGetSurfaceRoutine(mesh) == QKMeshDrawSurface) QKMeshSetSurfaceRoutine(mesh, CountedSoftwareDraw);
        }
        WrapNodes(QKMeshTreeNodeChild(node));
    }
}
// Counts the draws of the meshes the build left to the software draw.
void WrapSoftwareDraws(Model *model)
{
    sSoftwareDraws.clear();
    WrapNodes(QKMeshTreeRoot(QKMeshTreeHeaderOf(model)));
}

MeshTreeWriterNode Node(const char *name, uint32_t flags, float z, std::vector<MeshTreeWriterNode> children = {})
{
    MeshTreeWriterNode n;
    n.name = name;
    n.flags = flags;
    n.local[14] = z;
    n.meshes.push_back(MeshWriterDemoBox(true));
    n.children = std::move(children);
    return n;
}

// root; "hidden" (no draw routine) over "under_hidden"; the instance node
// "inst" over "in_inst" over "deep"; "plain". Everything 5 m ahead of the
// camera.
MeshTreeWriterTree ShapeTree()
{
    MeshTreeWriterTree t;
    t.root = Node("root", 0, 50000.0f,
                  {Node("hidden", 0x8, 0.0f, {Node("under_hidden", 0, 0.0f)}),
                   Node("inst", 0x1, 0.0f, {Node("in_inst", 0, 0.0f, {Node("deep", 0, 0.0f)})}),
                   Node("plain", 0, 0.0f)});
    return t;
}

class MeshTreeInstanceTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        // The walk is tested on the software draw; the device passes ask for
        // device data themselves.
        gQKRenderer = 1;
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        sCalls.clear();
        sParameters.clear();
        sMeshesDrawn.clear();
        sColoursDrawn.clear();
        sSelectModes.clear();
        sSelections.clear();
        mLights = gQKLightRoutines;
        mFrame = QKFrameCreate(gQKRootFrame);
        CameraItem camera = {};
        camera.fieldOfView = 1.2f;
        QKMatrixIdentity(&camera.matrix);
        camera.farDepth = 5.0e7f;
        camera.w = 1.0f;
        QKCameraApply(&camera);
    }
    void TearDown() override
    {
        for (ModelInstance *i : mInstances) QK3DInstanceDestroy(i);
        for (Model *m : mModels) QK3DModelFree(m);
        QKEngineStubRecording(false);
        gQKLightRoutines = mLights;
        gQKLightSelectMode = 0;
        gQKRenderer = 0;
        StartedEngine::TearDown();
    }
    QKMemoryHandle Hold(const std::vector<uint8_t> &bytes, uint32_t memoryFlags = 0)
    {
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), memoryFlags);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        return h;
    }
    Model *Load(const std::vector<uint8_t> &bytes, uint16_t modelFlags = 0)
    {
        QKMemoryHandle h = Hold(bytes, QK_MEMORY_ARRIVING);
        Model *m = QK3DModelCreate(h, 0, 0, &QKMeshTreeType.base);
        m->flags |= modelFlags;
        QKMemoryClearFlags(h, QK_MEMORY_ARRIVING);
        QK3DModelUpdate();
        mModels.push_back(m);
        EXPECT_TRUE(m->flags & QK_MODEL_READY);
        return m;
    }
    ModelInstance *Instance(Model *m, FrameNode *frame)
    {
        ModelInstance *i = QK3DInstanceCreate(frame, m);
        mInstances.push_back(i);
        return i;
    }
    InstanceNode *Find(ModelInstance *i, const char *name)
    {
        InstanceNode *n = QKMeshTreeFindInstanceNode(i, name, 0);
        EXPECT_NE(n, nullptr) << name;
        return n;
    }
    void HookAll(ModelInstance *i)
    {
        for (uint32_t k = 0; InstanceNode *n = QKMeshTreeInstanceNodeAt(i, k); k++)
            if (n->draw) QKMeshTreeSetNodeHook(n, RecordNode);
    }
    void Draw(ModelInstance *i)
    {
        RenderList list = nullptr;
        QK3DInstanceDraw(i, &list);
    }

    FrameNode *mFrame = nullptr;
    LightRoutineTable mLights{};
    std::vector<Model *> mModels;
    std::vector<ModelInstance *> mInstances;
};

TEST_F(MeshTreeInstanceTest, TheBuildGivesFramesAndRoutinesByTheNodesPlace)
{
    typedef MeshTreeNodeRoutine R;
    const R draw = QKMeshTreeNodeDraw, camera = QKMeshTreeNodeDrawCamera;
    struct Row {
        const char *name;
        bool frame;
        R routine;
        uint32_t flags;
    };
    // Ordinary: frames except inside the instance node; "hidden" keeps its
    // frame but has no routine.
    const Row ordinary[] = {{"root", true, draw, 0},         {"hidden", true, nullptr, 0},
                            {"under_hidden", true, draw, 0}, {"inst", false, draw, 1},
                            {"in_inst", false, camera, 0},   {"deep", false, camera, 0},
                            {"plain", true, draw, 0}};
    // No frames at all (model flag 0x4000, or no instance frame): every node
    // but the instance node draws in camera space, "hidden" included.
    const Row frameless[] = {{"root", false, camera, 0},       {"hidden", false, camera, 0},
                             {"under_hidden", false, camera, 0}, {"inst", false, draw, 1},
                             {"in_inst", false, camera, 0},    {"deep", false, camera, 0},
                             {"plain", false, camera, 0}};
    const struct {
        const char *what;
        uint16_t modelFlags;
        bool instanceFrame;
        const Row *rows;
        MeshTreeInstanceRoutine walk;
    } cases[] = {{"ordinary", 0, true, ordinary, QKMeshTreeDrawOrdinary},
                 {"model flag 0x4000", 0x4000, true, frameless, QKMeshTreeDrawAlternative},
                 {"no instance frame", 0, false, frameless, QKMeshTreeDrawOrdinary}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Model *m = Load(MeshTreeWriteImage(ShapeTree()), c.modelFlags);
        ModelInstance *i = Instance(m, c.instanceFrame ? mFrame : nullptr);
        MeshTreeInstanceData *data = QKMeshTreeInstanceData(i);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->nodeCount, 7u);
        EXPECT_EQ(data->draw, c.walk);
        EXPECT_EQ(data->start, data->root);
        EXPECT_EQ(data->parameter, nullptr);
        for (uint32_t k = 0; k < 7; k++) {
            const Row &r = c.rows[k];
            SCOPED_TRACE(r.name);
            InstanceNode *n = QKMeshTreeInstanceNodeAt(i, k);
            ASSERT_NE(n, nullptr);
            EXPECT_STREQ(n->source->name, r.name);
            EXPECT_EQ(n->index, k);
            EXPECT_EQ(n->lightingMode, 103u);
            EXPECT_EQ(n->frame != nullptr, r.frame);
            EXPECT_EQ(n->draw, r.routine);
            // The lighting choice adds its device-light and shader-light bits.
            EXPECT_EQ(n->flags & ~0x60u, r.flags);
            EXPECT_NE(n->preDraw, nullptr);
            if (n->frame) {
                FrameNode *expected = n->parent ? n->parent->frame : mFrame;
                EXPECT_EQ(n->frame->parent, expected);
                EXPECT_EQ(std::memcmp(&n->frame->local, &n->source->local, sizeof(QKMatrix)), 0);
            }
        }
        EXPECT_EQ(QKMeshTreeFindNodeBelow(Find(i, "inst"), "deep", 0), Find(i, "deep"));
        EXPECT_EQ(QKMeshTreeFindNodeBelow(Find(i, "plain"), "plain", 0), nullptr);
    }
}

TEST_F(MeshTreeInstanceTest, DestroyingFreesTheFramesAndTheData)
{
    const uint32_t before = QKFrameLiveCount();
    Model *m = Load(MeshTreeWriteImage(ShapeTree()));
    ModelInstance *i = QK3DInstanceCreate(mFrame, m);
    EXPECT_EQ(QKFrameLiveCount(), before + 4);  // root, hidden, under_hidden, plain
    // The bake rebuilds the meshes' device data: count from after it.
    QK3DInstanceBakeLighting(i);
    const uint32_t handles = QKMemoryGetUsedCount();
    QK3DInstanceDestroy(i);
    EXPECT_EQ(QKFrameLiveCount(), before);
    EXPECT_EQ(QKMemoryGetUsedCount(), handles - 2);  // the data and the bake's store
    EXPECT_EQ(i->data, QK_MEMORY_NONE);
}

TEST_F(MeshTreeInstanceTest, AnInstanceOfALoadingModelBuildsOnItsFirstReadyDraw)
{
    QKMemoryHandle h = Hold(MeshTreeWriteImage(ShapeTree()), QK_MEMORY_ARRIVING);
    Model *m = QK3DModelCreate(h, 0, 0, &QKMeshTreeType.base);
    mModels.push_back(m);
    ModelInstance *i = Instance(m, mFrame);
    EXPECT_EQ(i->data, QK_MEMORY_NONE);
    Draw(i);  // still loading: nothing
    EXPECT_EQ(i->data, QK_MEMORY_NONE);
    QKMemoryClearFlags(h, QK_MEMORY_ARRIVING);
    QK3DModelUpdate();
    ASSERT_TRUE(m->flags & QK_MODEL_READY);
    EXPECT_EQ(i->data, QK_MEMORY_NONE);
    Draw(i);
    ASSERT_NE(QKMeshTreeInstanceData(i), nullptr);
    EXPECT_EQ(QKMeshTreeInstanceData(i)->nodeCount, 7u);
    // Every node with a routine draws its box: all but "hidden".
    WrapSoftwareDraws(m);
    Draw(i);
    EXPECT_EQ(std::count(sSoftwareDraws.begin(), sSoftwareDraws.end(), std::string("colours 0")), 6);
    EXPECT_EQ(gQKNodeVisibility, -1);
}

TEST_F(MeshTreeInstanceTest, TheWalkVisitsEveryNodeInPreOrderOrOnlyTheStartNodesSubtree)
{
    Model *m = Load(MeshTreeWriteImage(ShapeTree()));
    ModelInstance *i = Instance(m, mFrame);
    HookAll(i);
    int block = 0;
    QKMeshTreeSetInstanceParam(i, &block);
    Draw(i);
    // "hidden" has no routine; its child is still visited.
    EXPECT_EQ(sCalls, (std::vector<std::string>{"root", "under_hidden", "inst", "in_inst", "deep", "plain"}));
    for (void *p : sParameters) EXPECT_EQ(p, &block);

    // A light selection kept for the whole instance (mode 1 or 2) turns
    // into mode 4 after the first node; the draw puts it back.
    sCalls.clear();
    sSelectModes.clear();
    gQKLightSelectMode = 2;
    Draw(i);
    EXPECT_EQ(sSelectModes, (std::vector<uint32_t>{2, 4, 4, 4, 4, 4}));
    EXPECT_EQ(gQKLightSelectMode, 2u);
    gQKLightSelectMode = 0;

    sCalls.clear();
    QKMeshTreeSetInstanceSource(i, Find(i, "inst"));
    Draw(i);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"inst", "in_inst", "deep"}));

    // The instance moved to another frame: the root's frame follows it.
    FrameNode *other = QKFrameCreate(gQKRootFrame);
    i->frame = other;
    Draw(i);
    EXPECT_EQ(Find(i, "root")->frame->parent, other);

    // A hook that draws the node as usual: the root's box, drawn once.
    sCalls.clear();
    QKMeshTreeSetInstanceSource(i, Find(i, "root"));
    InstanceNode *root = Find(i, "root");
    QKMeshTreeSetNodeHook(root, QKMeshTreeNodeDraw);
    QKMeshTreeSetMeshParam(root->source, 0, RecordMesh);
    Draw(i);
    EXPECT_EQ(sMeshesDrawn.size(), 1u);
    EXPECT_EQ(sCalls.size(), 5u);
}

TEST_F(MeshTreeInstanceTest, ANodeDrawsWithItsFramesChainAndIsCulledOutsideTheView)
{
    Model *m = Load(MeshTreeWriteImage(ShapeTree()));
    ModelInstance *i = Instance(m, mFrame);
    InstanceNode *plain = Find(i, "plain");
    QKMeshTreeSetMeshParam(plain->source, 0, RecordMesh);
    RenderList list = nullptr;
    QKMeshTreeNodeDraw(plain, nullptr, &list);
    EXPECT_EQ(gQKObjectToView, QKFrameGetChain(plain->frame));
    EXPECT_EQ(gQKNodeVisibility, 1);
    EXPECT_EQ(sMeshesDrawn.size(), 1u);
    // Turned away behind the camera: tested out, not drawn; without the
    // test it is drawn all the same.
    mFrame->local.m[3][2] = -200000.0f;
    QKFrameInvalidate(mFrame);
    QKMeshTreeNodeDraw(plain, nullptr, &list);
    EXPECT_EQ(gQKNodeVisibility, 0);
    EXPECT_EQ(sMeshesDrawn.size(), 1u);
    QKMeshTreeNodeDrawNoCull(plain, nullptr, &list);
    EXPECT_EQ(sMeshesDrawn.size(), 2u);
    EXPECT_EQ(gQKMeshTreeLastNode, plain);
    // Camera space: the view matrix, whatever the frame says.
    QKMeshTreeNodeDrawCamera(plain, nullptr, &list);
    EXPECT_EQ(gQKObjectToView, QKFrameGetChain(gQKRootFrame));

    // Without a frame: the plain routine takes the view, the inheriting one
    // keeps the matrix already current.
    mFrame->local.m[3][2] = 0.0f;
    QKFrameInvalidate(mFrame);
    InstanceNode *inInst = Find(i, "in_inst");
    ASSERT_EQ(inInst->frame, nullptr);
    const QKMatrix *current = QKFrameGetChain(plain->frame);
    gQKObjectToView = current;
    QKMeshTreeNodeDrawInherit(inInst, nullptr, &list);
    EXPECT_EQ(gQKObjectToView, current);
    QKMeshTreeNodeDraw(inInst, nullptr, &list);
    EXPECT_EQ(gQKObjectToView, QKFrameGetChain(gQKRootFrame));

    // The set-up selects the node's lights with its lighting mode; the
    // parameter routine hands each mesh its own colours.
    gQKLightRoutines.selectForObject = RecordSelection;
    sMeshesDrawn.clear();
    sColoursDrawn.clear();
    uint32_t colours[4] = {};
    uint32_t *perMesh[1] = {colours};
    QKMeshTreeNodeDrawParams(plain, perMesh, &list);
    EXPECT_EQ(sSelections, (std::vector<uint32_t>{103}));
    ASSERT_EQ(sColoursDrawn.size(), 1u);
    EXPECT_EQ(sColoursDrawn.back(), colours);
    EXPECT_EQ(gQKMeshTreeColours, nullptr);
    EXPECT_EQ(QKMeshTreeLastNodeHasMeshes(), 0);
}

TEST_F(MeshTreeInstanceTest, ANodeWithAReflectiveMeshSetsUpWithTheAlphaVariant)
{
    std::vector<uint8_t> image = MeshTreeWriteImage(ShapeTree());
    Model *m = Load(image);
    ModelInstance *before = Instance(m, mFrame);
    EXPECT_EQ(Find(before, "plain")->preDraw, QKMeshNodeSetup);
    QKMeshTreeGetMesh(Find(before, "plain")->source, 0)->flags |= QK_MESH_REFLECTIVE;
    ModelInstance *after = Instance(m, mFrame);
    EXPECT_EQ(Find(after, "plain")->preDraw, QKMeshNodeSetupAlpha);
    EXPECT_EQ(Find(after, "root")->preDraw, QKMeshNodeSetup);
}

TEST_F(MeshTreeInstanceTest, AShaderBuiltTreeEndsItsWalkWithTheBoneWalkAndSelectsItsSharedBuffers)
{
    std::vector<uint8_t> image = MeshTreeWriteImage(ShapeTree());
    image[8] |= 0x8;
    Model *m = Load(image);
    ModelInstance *i = Instance(m, mFrame);
    QKMeshTreeSetDeviceHandle(QKMeshTreeHeaderOf(m), 5);
    // The root as a bone node: the bone walk records its frame as owner of
    // bone 0.
    InstanceNode *root = Find(i, "root");
    const uint32_t flags = root->source->flags;
    root->source->flags |= 0x4;
    FrameNode *const owner = gQKBoneOwners[0];
    FrameNode marker = {};
    gQKBoneOwners[0] = &marker;
    Draw(i);
    EXPECT_EQ(gQKBoneOwners[0], root->frame);
    // The alternative walk has no end-of-tree step.
    QKMeshTreeSetInstanceDraw(i, QKMeshTreeDrawAlternative);
    gQKBoneOwners[0] = &marker;
    Draw(i);
    EXPECT_EQ(gQKBoneOwners[0], &marker);
    gQKBoneOwners[0] = owner;
    root->source->flags = flags;
    QKMeshTreeSetDeviceHandle(QKMeshTreeHeaderOf(m), QK_MEMORY_NONE);
}

// A tree with a visibility octree: root and 71 children 5 m ahead, "n3" and
// "n71" with boxes in the octree's view, "n5" with its octree cell behind the
// camera, "n2" listed 256 times over, "n4" in view.
class MeshTreeVisibilityTest : public MeshTreeInstanceTest {
protected:
    std::vector<uint8_t> ListedTree()
    {
        MeshTreeWriterTree t;
        t.root = Node("root", 0, 50000.0f);
        t.root.meshes.clear();
        for (int k = 1; k <= 71; k++) t.root.children.push_back(Node(("n" + std::to_string(k)).c_str(), 0, 0.0f));
        std::vector<uint8_t> image = MeshTreeWriteImage(t);
        std::vector<OctreeWriterItem> items;
        const auto add = [&](uint32_t node, uint32_t mesh, int32_t z) {
            items.push_back({uint16_t(node << 8 | mesh), {-1000, -1000, z - 1000}, {1000, 1000, z + 1000}});
        };
        add(3, 0, 0);
        add(4, 0, 0);
        add(71, 0, 0);
        add(5, 0, -200000);
        for (uint32_t k = 0; k < 256; k++) add(2, k, 0);
        const int32_t centre[3] = {0, 0, 0};
        DataGenBuffer octree;
        EXPECT_TRUE(OctreeWriterBuild(centre, 1 << 22, 1 << 15, items, &octree));
        while (image.size() % 16) image.push_back(0);
        const uint32_t at = uint32_t(image.size());
        image.insert(image.end(), octree.bytes.begin(), octree.bytes.end());
        std::memcpy(image.data() + 36, &at, 4);
        return image;
    }
};

TEST_F(MeshTreeVisibilityTest, ListedNodesDrawTheirRowsAndEveryRowEndsEmpty)
{
    Model *m = Load(ListedTree());
    ModelInstance *i = Instance(m, mFrame);
    ASSERT_NE(QKMeshTreeInstanceData(i), nullptr);
    EXPECT_EQ(Find(i, "n3")->draw, QKMeshTreeNodeDrawListed);
    for (const char *name : {"n2", "n3", "n5", "n71"}) QKMeshTreeSetMeshParam(Find(i, name)->source, 0, RecordMesh);
    // "n4" is hooked by the game: it does not empty its row itself.
    InstanceNode *n4 = Find(i, "n4");
    QKMeshTreeSetNodeHook(n4, RecordNode);
    const auto meshOf = [&](const char *name) { return QKMeshTreeGetMesh(Find(i, name)->source, 0); };

    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        sMeshesDrawn.clear();
        Draw(i);
        // n2's first listed mesh exists and draws; the other 254 of its row
        // name meshes it lacks, the 256th is dropped; n71 lies past the
        // draw lists; n5's cell is behind the camera.
        EXPECT_EQ(sMeshesDrawn, (std::vector<const Mesh *>{meshOf("n2"), meshOf("n3")}));
        for (uint32_t row = 0; row < 70; row++) EXPECT_EQ(QKMeshTreeDrawListRow(row)[0], 0u) << row;
        for (uint32_t k = 0; k < 72; k++)
            EXPECT_EQ(QKMeshTreeInstanceNodeAt(i, k)->source->flags & 0x80000000u, 0u) << k;
    }
    EXPECT_EQ(sCalls, (std::vector<std::string>{"n4", "n4", "n4"}));

    // Turned away: the octree gives nothing in view, and nothing is drawn.
    sMeshesDrawn.clear();
    mFrame->local.m[3][2] = -400000.0f;
    QKFrameInvalidate(mFrame);
    Draw(i);
    EXPECT_TRUE(sMeshesDrawn.empty());
    for (uint32_t row = 0; row < 70; row++) EXPECT_EQ(QKMeshTreeDrawListRow(row)[0], 0u) << row;
}

TEST_F(MeshTreeVisibilityTest, AListedRoutineOfAnUnmarkedNodeDrawsNothingAndLeavesItsRow)
{
    Model *m = Load(ListedTree());
    ModelInstance *i = Instance(m, mFrame);
    InstanceNode *n3 = Find(i, "n3");
    QKMeshTreeSetMeshParam(n3->source, 0, RecordMesh);
    uint8_t *row = QKMeshTreeDrawListRowForWrite(3);
    row[0] = 1;
    row[1] = 0;
    RenderList list = nullptr;
    QKMeshTreeNodeDrawListed(n3, nullptr, &list);
    EXPECT_TRUE(sMeshesDrawn.empty());
    EXPECT_EQ(row[0], 1u);
    n3->source->flags |= 0x80000000u;
    QKMeshTreeNodeDrawListed(n3, nullptr, &list);
    EXPECT_EQ(sMeshesDrawn.size(), 1u);
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(n3->source->flags & 0x80000000u, 0u);
}

TEST_F(MeshTreeInstanceTest, ABakeSwitchesToTheInheritingRoutinesAndFillsTheColourTables)
{
    const struct {
        const char *what;
        uint16_t modelFlags;
        MeshTreeNodeRoutine rootAfter, underInstAfter;
    } cases[] = {{"ordinary", 0, QKMeshTreeNodeDrawInherit, QKMeshTreeNodeDrawCamera},
                 {"model flag 0x4000", 0x4000, QKMeshTreeNodeDrawCamera, QKMeshTreeNodeDrawCamera}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Model *m = Load(MeshTreeWriteImage(ShapeTree()), c.modelFlags);
        ModelInstance *i = Instance(m, mFrame);
        MeshTreeInstanceData *data = QKMeshTreeInstanceData(i);
        int block = 0;
        QKMeshTreeSetInstanceParam(i, &block);
        gQKLightRoutines.selectForObject = RecordSelection;
        sSelections.clear();
        QK3DInstanceBakeLighting(i);
        gQKLightRoutines.selectForObject = mLights.selectForObject;
        EXPECT_EQ(sSelections, std::vector<uint32_t>(7, uint32_t(-154)));
        EXPECT_EQ(i->flags & QK_INSTANCE_BAKED, QK_INSTANCE_BAKED);
        EXPECT_EQ(data->parameterTag, 0xFFFFu);
        ASSERT_NE(data->colourStore, QK_MEMORY_NONE);
        EXPECT_EQ(data->parameter, reinterpret_cast<void *>(uintptr_t(data->colourStore)));
        EXPECT_EQ(Find(i, "root")->draw, c.rootAfter);
        EXPECT_EQ(Find(i, "in_inst")->draw, c.underInstAfter);
        EXPECT_EQ(Find(i, "hidden")->draw, c.modelFlags ? QKMeshTreeNodeDrawCamera : nullptr);
        const uint32_t lit = QKMeshTreeGetMesh(Find(i, "root")->source, 0)->litCount;
        ASSERT_GT(lit, 0u);
        // Seven nodes, one box each: a pointer and the lit records' colours.
        EXPECT_EQ(QKMemoryGetSize(data->colourStore), 7 * (8 + ((lit * 4 + 7) & ~7u)));
        for (uint32_t k = 0; k < 7; k++) {
            InstanceNode *n = QKMeshTreeInstanceNodeAt(i, k);
            EXPECT_EQ(n->lightingMode, (gQKLightMask & 0x20) ? 1u : 33u);
            ASSERT_NE(n->colours, nullptr);
            EXPECT_EQ(reinterpret_cast<uint8_t *>(n->colours[0]), reinterpret_cast<uint8_t *>(n->colours) + 8);
        }
        // A second bake replaces the first store: no handle more than before.
        const uint32_t handles = QKMemoryGetUsedCount();
        QK3DInstanceBakeLighting(i);
        EXPECT_NE(data->colourStore, QK_MEMORY_NONE);
        EXPECT_EQ(QKMemoryGetUsedCount(), handles);
        // The baked colours reach the meshes' surface routines.
        InstanceNode *plain = Find(i, "plain");
        QKMeshTreeSetMeshParam(plain->source, 0, RecordMesh);
        sColoursDrawn.clear();
        Draw(i);
        ASSERT_FALSE(sColoursDrawn.empty());
        EXPECT_EQ(sColoursDrawn.back(), plain->colours[0]);
        // Meshes drawn by the software path get their colours too.
        WrapSoftwareDraws(m);
        Draw(i);
        const std::vector<std::string> &log = sSoftwareDraws;
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("colours 1")),
                  c.modelFlags ? 6 : 5);  // all but "plain" (recorded), and "hidden" unless in camera space
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("colours 0")), 0);
        // The baked tree keeps drawing: the inheriting root with its frame.
        HookAll(i);
        Draw(i);
        EXPECT_EQ(sCalls.front(), "root");
        sCalls.clear();
    }
}

// Meshes of the tree with device data.
uint32_t DeviceMeshes(MeshTreeNode *node)
{
    uint32_t n = 0;
    for (; node; node = QKMeshTreeNodeSibling(node)) {
        for (uint32_t k = 0; k < uint32_t(node->meshCount); k++)
            n += (QKMeshTreeGetMesh(node, k)->flags & QK_MESH_DEVICE) ? 1 : 0;
        n += DeviceMeshes(QKMeshTreeNodeChild(node));
    }
    return n;
}

TEST_F(MeshTreeInstanceTest, TheDevicePassesRebuildAndReleaseEveryMeshOfTheTree)
{
    gQKRenderer = 0;
    Model *m = Load(MeshTreeWriteImage(ShapeTree()));
    ModelInstance *i = Instance(m, mFrame);
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(m);
    QK3DInstancesRestoreDevice();
    // Seven lit boxes of one format: one shared buffer, seven index buffers.
    EXPECT_EQ(DeviceMeshes(QKMeshTreeRoot(tree)), 7u);
    EXPECT_NE(QKMeshTreeGetDeviceHandle(tree), QK_MEMORY_NONE);
    // Baked colours without draw flag 0x100 build nothing: software draws.
    QK3DInstanceBakeLighting(i);
    QK3DInstancesRestoreDevice();
    EXPECT_EQ(DeviceMeshes(QKMeshTreeRoot(tree)), 0u);
    QK3DInstancesReleaseDevice();
    EXPECT_EQ(DeviceMeshes(QKMeshTreeRoot(tree)), 0u);
}

}  // namespace
