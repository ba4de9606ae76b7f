// Mesh-tree instances: the build, the walks, the visibility pass, the bake,
// the device passes, finds and hooks.
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"

#include <cstring>
#include <vector>

// ---- the draw-list table

static uint8_t sDrawLists[QK_MESHTREE_DRAW_ROWS][QK_MESHTREE_DRAW_ROW];

// Byte 0 of a row counts the mesh indices that follow it. The visibility pass fills the rows
// before its walk and sets that count back to 0 afterwards.
const uint8_t *QKMeshTreeDrawListRow(uint32_t index)
{
    return index < QK_MESHTREE_DRAW_ROWS ? sDrawLists[index] : nullptr;
}
uint8_t *QKMeshTreeDrawListRowForWrite(uint32_t index)
{
    return index < QK_MESHTREE_DRAW_ROWS ? sDrawLists[index] : nullptr;
}
// Wipes whole rows, whereas the visibility pass resets only the count byte and leaves old mesh
// bytes behind it.
void QKMeshTreeClearDrawLists() { std::memset(sDrawLists, 0, sizeof sDrawLists); }

// ---- data

static uint32_t Options(const Model *model) { return model->flags & QK_MODEL_RENDER_OPTIONS; }

// Null means a null instance or one without node data, so callers also use it to detect that
// Create failed to allocate.
MeshTreeInstanceData *QKMeshTreeInstanceData(const ModelInstance *instance)
{
    if (!instance || instance->data == QK_MEMORY_NONE) return nullptr;
    return static_cast<MeshTreeInstanceData *>(QKMemoryGetPointer(instance->data));
}

// The nodes lie directly behind the data header in the same allocation, which is why Create sizes
// both together and Destroy frees one handle.
static InstanceNode *NodesOf(MeshTreeInstanceData *data)
{
    return reinterpret_cast<InstanceNode *>(reinterpret_cast<uint8_t *>(data) + sizeof(MeshTreeInstanceData));
}

// The index is the node's pre-order position in the tree, the numbering the octree results and the
// draw-list rows also use.
InstanceNode *QKMeshTreeInstanceNodeAt(const ModelInstance *instance, uint32_t index)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    return data && index < data->nodeCount ? NodesOf(data) + index : nullptr;
}

// The flag alone is not enough: the image must also have been accepted, since the build follows
// its references without checking them.
static bool Ready(const Model *model)
{
    return (model->flags & QK_MODEL_READY) && QKMeshTreeUsable(const_cast<Model *>(model));
}

// ---- the build

namespace {
// Lays a tree's nodes out in a slot array that must hold as many entries as QKMeshTreeCountNodes
// reports, because Chain takes slots without a bounds check.
struct Build {
    InstanceNode *slots;
    // Next free slot. It starts at 1 because the caller gives slot 0 to the root.
    uint32_t next;
    bool listed;
    uint32_t options;

    MeshTreeNodeRoutine CameraVariant() const { return listed ? QKMeshTreeNodeDrawListedCamera : QKMeshTreeNodeDrawCamera; }

    // One sibling chain from the tree node, its first node in the given slot.
    void Chain(MeshTreeNode *source, InstanceNode *at, InstanceNode *parent, FrameNode *parentFrame, bool inside)
    {
        // Siblings are handled by the loop and children by recursion, so the stack grows with the
        // tree's depth and not with its width. A sibling takes its slot only after the child's
        // whole subtree, which gives pre-order: a root with children A and B, where A has child
        // A1, fills slots 0 root, 1 A, 2 A1, 3 B.
        for (;;) {
            at->parent = parent;
            at->child = at->sibling = nullptr;
            at->source = source;
            at->frame = nullptr;
            at->lightingMode = QK_INSTANCE_NODE_LIGHTING;
            at->index = uint32_t(at - slots);
            at->flags = 0;
            at->colours = nullptr;
            if (listed)
                at->draw = QKMeshTreeNodeDrawListed;
            else
                at->draw = (source->flags & QK_MESHTREE_NODE_NO_DRAW) ? nullptr : QKMeshTreeNodeDraw;
            QKMeshNodeChooseSetup(at, options);
            bool childrenInside = inside;
            // A node gets its own frame only outside instance subtrees, with a framed parent and
            // without the alternative option. The frame starts from a copy of the tree node's
            // local matrix, so moving it leaves the shared tree untouched.
            if (!inside && !(source->flags & QK_MESHTREE_NODE_INSTANCE) && parentFrame &&
                !(options & QK_MESHTREE_ALTERNATIVE)) {
                at->frame = QKFrameCreate(parentFrame);
                at->frame->local = source->local;
                QKFrameInvalidate(at->frame);
            } else if (source->flags & QK_MESHTREE_NODE_INSTANCE) {
                // Keeps its routine, which without a frame draws with the view.
                at->flags |= QK_INSTANCE_NODE_INSTANCE;
                // Passed down the recursion, this keeps every descendant of an instance node
                // frameless. The node's own siblings still see the old value.
                childrenInside = true;
            } else {
                at->draw = CameraVariant();
            }
            // A frameless node hands a null parent frame to its children, so nothing below it gets
            // a frame either.
            if (MeshTreeNode *child = QKMeshTreeNodeChild(source)) {
                InstanceNode *c = &slots[next++];
                at->child = c;
                Chain(child, c, at, at->frame, childrenInside);
            }
            MeshTreeNode *sibling = QKMeshTreeNodeSibling(source);
            if (!sibling) return;
            InstanceNode *s = &slots[next++];
            at->sibling = s;
            at = s;
            source = sibling;
        }
    }
};
}  // namespace

// Builds without checking for existing data, so callers must make sure there is none. On a failed
// allocation the handle stays QK_MEMORY_NONE and a later draw tries again.
static void Create(ModelInstance *instance)
{
    Model *model = instance->model;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    MeshTreeNode *root = QKMeshTreeRoot(tree);
    const uint32_t count = QKMeshTreeCountNodes(root);
    instance->data = QKMemoryAlloc(uint32_t(sizeof(MeshTreeInstanceData) + count * sizeof(InstanceNode)), QK_MEMORY_ZERO);
    if (instance->data == QK_MEMORY_NONE) return;
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    const uint32_t options = Options(model);
    InstanceNode *nodes = NodesOf(data);
    // The root stays fixed, while the start can be moved by QKMeshTreeSetInstanceSource.
    data->root = data->start = nodes;
    data->parameter = nullptr;
    data->parameterTag = 0;
    data->nodeCount = count;
    data->draw = (options & QK_MESHTREE_ALTERNATIVE) ? QKMeshTreeDrawAlternative : QKMeshTreeDrawOrdinary;
    data->colourStore = QK_MEMORY_NONE;
    // A tree with a visibility octree gets the listed routines, which go with the draw lists
    // filled by VisibilityPass.
    Build b{nodes, 1, tree->octree != 0, options};
    b.Chain(root, nodes, nullptr, instance->frame, false);
}

// Calling it again on a built instance does nothing, so hooks and parameters set on the nodes
// survive.
void QKMeshTreeInstanceCreate(ModelInstance *instance)
{
    if (Ready(instance->model) && instance->data == QK_MEMORY_NONE) Create(instance);
}

// The tag tells whether the parameter is this store's handle. Only then is it cleared; one set
// through QKMeshTreeSetInstanceParam stays.
static void FreeColourStore(MeshTreeInstanceData *data)
{
    if (data->colourStore != QK_MEMORY_NONE) QKMemoryFree(data->colourStore);
    data->colourStore = QK_MEMORY_NONE;
    if (data->parameterTag == QK_MESHTREE_PARAM_COLOURS) {
        data->parameter = nullptr;
        data->parameterTag = 0;
    }
}

void QKMeshTreeInstanceDestroy(ModelInstance *instance)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    InstanceNode *nodes = NodesOf(data);
    // In pre-order every descendant has a higher index than its ancestor, so counting down
    // destroys child frames before their parents.
    for (uint32_t i = data->nodeCount; i-- > 0;)
        if (nodes[i].frame) QKFrameDestroy(nodes[i].frame);
    FreeColourStore(data);
    QKMemoryFree(instance->data);
    instance->data = QK_MEMORY_NONE;
}

// ---- the walks

static void Call(InstanceNode *node, RenderList *list)
{
    // The routine may be null, in which case the node itself draws nothing but the walk still goes
    // on to its children.
    if (node->draw) node->draw(node, gQKMeshTreeParameter, list);
}

// A node chain with every descendant, in pre-order.
static void DrawChain(InstanceNode *node, RenderList *list)
{
    for (; node; node = node->sibling) {
        Call(node, list);
        if (node->child) DrawChain(node->child, list);
    }
}

// Light select modes 1 and 2 hold for the first node only; the rest of the walk runs in mode 4.
// QKMeshTreeInstanceDraw puts the caller's mode back.
static void AfterFirstNode()
{
    if (gQKLightSelectMode == 1 || gQKLightSelectMode == 2) gQKLightSelectMode = 4;
}

// Shared by all instances, like the draw lists, so one visibility pass must finish before another
// begins.
static uint16_t sResults[QK_MESHTREE_DRAW_ROWS * QK_MESHTREE_DRAW_ROW];

// Queries the octree with the view frustum, sorts the hits into one draw list per node, walks all
// nodes and then empties the lists. It works from the root and ignores the instance's start node.
static void VisibilityPass(MeshTreeInstanceData *data, MeshTreeHeader *tree, RenderList *list)
{
    InstanceNode *root = data->root;
    const MeshTreeNode *treeRoot = root->source;
    const QKMatrix *world = QKFrameGetWorld(root->frame ? root->frame : gQKRootFrame);
    ViewVolume *volume = QK3DBuildFrustum(world, treeRoot->rangeNear, treeRoot->rangeFar);
    const uint32_t n = QKOctreePackedQueryFrustum(QKMeshTreeOctree(tree), volume, sResults,
                                                  uint32_t(sizeof sResults / sizeof sResults[0]));
    // Rows the walk must leave empty, whatever routine their nodes have.
    bool touched[QK_MESHTREE_DRAW_ROWS] = {};
    for (uint32_t i = 0; i < n; i++) {
        // A result packs the node index in the high byte and the mesh index in the low byte:
        // 0x0305 is mesh 5 of node 3.
        const uint32_t nodeIndex = sResults[i] >> 8, mesh = sResults[i] & 0xff;
        MeshTreeNode *node = nodeIndex < data->nodeCount ? NodesOf(data)[nodeIndex].source : nullptr;
        uint8_t *row = QKMeshTreeDrawListRowForWrite(nodeIndex);
        // A row holds one mesh less than its size because byte 0 is the count. A hit on a full row
        // or an unknown node is reported and skipped, and the others still draw.
        if (!node || !row || row[0] == QK_MESHTREE_DRAW_ROW - 1) {
            QKDebugPrint("QKMeshTree: visibility result 0x%04x dropped (node %u, mesh %u): past the draw lists.",
                         unsigned(sResults[i]), nodeIndex, mesh);
            continue;
        }
        // With a count of 2, the mesh goes into byte 3 and the count becomes 3.
        row[1 + row[0]++] = uint8_t(mesh);
        // The mark sits on the tree node, which all instances of the model share, so it has to be
        // removed again before this pass returns.
        node->flags |= QK_MESHTREE_NODE_MARKED;
        touched[nodeIndex] = true;
    }
    Call(root, list);
    AfterFirstNode();
    DrawChain(root->child, list);
    DrawChain(root->sibling, list);
    // Touched indices were checked against the node count above, so the slot access stays in
    // range. Left-over counts would add these meshes to the next instance's lists.
    for (uint32_t i = 0; i < QK_MESHTREE_DRAW_ROWS; i++)
        if (touched[i]) {
            sDrawLists[i][0] = 0;
            NodesOf(data)[i].source->flags &= ~QK_MESHTREE_NODE_MARKED;
        }
}

static void Walk(ModelInstance *instance, RenderList *list, bool ordinary)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(instance->model);
    InstanceNode *root = data->root;
    // The instance may have been given another frame since the build. The root frame is moved
    // under the current one before anything draws, or the tree would keep following the old frame.
    if (ordinary && root->frame && instance->frame && root->frame->parent != instance->frame) {
        QKFrameDetach(root->frame);
        QKFrameAttach(root->frame, instance->frame);
    }
    // Call hands this global to each node routine, so it must be set before the first node is
    // drawn.
    gQKMeshTreeParameter = data->parameter;
    const QKMemoryHandle shared = QKMeshTreeGetDeviceHandle(tree);
    if (shared != QK_MEMORY_NONE) QKMeshSelectSharedBuffers(shared);
    if (tree->octree) {
        VisibilityPass(data, tree, list);
    } else {
        // Without an octree the walk covers the start node and its descendants but not the start
        // node's siblings.
        Call(data->start, list);
        AfterFirstNode();
        DrawChain(data->start->child, list);
    }
    if (ordinary && (tree->flags & QK_MESHTREE_SHADER_DATA)) QK3DSetupInstanceBones(instance, list);
}

void QKMeshTreeDrawOrdinary(ModelInstance *instance, RenderList *list) { Walk(instance, list, true); }
// Differs from the ordinary walk in that it neither reattaches the root frame nor sets up bones.
void QKMeshTreeDrawAlternative(ModelInstance *instance, RenderList *list) { Walk(instance, list, false); }

// Builds the node data on first use. An instance whose model is not ready is skipped and can be
// drawn later.
void QKMeshTreeInstanceDraw(ModelInstance *instance, RenderList *list)
{
    if (instance->data == QK_MEMORY_NONE) {
        if (!Ready(instance->model)) return;
        Create(instance);
    }
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    const uint32_t selectMode = gQKLightSelectMode;
    data->draw(instance, list);
    gQKLightSelectMode = selectMode;
    gQKNodeVisibility = -1;
}

// ---- lighting bake and the device passes

static std::vector<InstanceNode *> PreOrder(MeshTreeInstanceData *data)
{
    std::vector<InstanceNode *> out;
    out.reserve(data->nodeCount);
    // The build already stored the slots in pre-order, so a linear pass is enough.
    for (uint32_t i = 0; i < data->nodeCount; i++) out.push_back(NodesOf(data) + i);
    return out;
}

// A negative count is taken as 0; cast directly, it would become a huge loop bound.
static uint32_t MeshCount(const InstanceNode *node) { return uint32_t(node->source->meshCount > 0 ? node->source->meshCount : 0); }

// Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
static size_t RoundUp8(size_t n) { return (n + 7) & ~size_t(7); }

// A node's block of the colour store: one pointer per mesh, then the
// meshes' colour arrays (one u32 per lit record).
static size_t ColourBlock(const InstanceNode *node)
{
    // With 8-byte pointers, two meshes of 3 and 2 lit records need 16 bytes of pointers plus 20 of
    // colours rounded to 24, so 40. The rounding keeps the next node's pointer table aligned. The
    // bake must lay its data out the same way.
    size_t lit = 0;
    for (uint32_t i = 0; i < MeshCount(node); i++) lit += QKMeshTreeGetMesh(node->source, i)->litCount;
    return MeshCount(node) * sizeof(uint32_t *) + RoundUp8(lit * sizeof(uint32_t));
}

// Swaps only the two standard routines. Camera variants, null and hooks set by the user come back
// unchanged.
static MeshTreeNodeRoutine Inheriting(MeshTreeNodeRoutine routine, uint32_t options)
{
    const bool camera = (options & QK_MESHTREE_ALTERNATIVE) != 0;
    if (routine == QKMeshTreeNodeDraw) return camera ? QKMeshTreeNodeDrawCamera : QKMeshTreeNodeDrawInherit;
    if (routine == QKMeshTreeNodeDrawListed) return camera ? QKMeshTreeNodeDrawListedCamera : QKMeshTreeNodeDrawListedInherit;
    return routine;
}

// Runs over the nodes twice, first to size one store for all colours, then to hand each node its
// block and light its meshes. Nodes without meshes take no space and keep their routine.
void QKMeshTreeInstanceBakeLighting(ModelInstance *instance)
{
    Model *model = instance->model;
    if (!Ready(model)) return;
    if (instance->data == QK_MEMORY_NONE) Create(instance);
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    const std::vector<InstanceNode *> nodes = PreOrder(data);
    size_t size = 0;
    for (const InstanceNode *n : nodes) size += ColourBlock(n);
    // A second bake replaces the first store (the nodes point into it).
    FreeColourStore(data);
    // A tree without any meshes still gets a small store, so a failed allocation remains the only
    // way to end up without a handle.
    data->colourStore = QKMemoryAlloc(uint32_t(size ? size : 8), QK_MEMORY_ZERO);
    if (data->colourStore == QK_MEMORY_NONE) return;
    data->parameter = reinterpret_cast<void *>(uintptr_t(data->colourStore));
    data->parameterTag = QK_MESHTREE_PARAM_COLOURS;
    uint8_t *cursor = static_cast<uint8_t *>(QKMemoryGetPointer(data->colourStore));
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    const uint32_t options = Options(model);
    QKMeshTreeReleaseDevice(tree);
    QKMeshTreeBuildBatches(tree, options);
    for (InstanceNode *node : nodes) {
        node->colours = nullptr;
        const uint32_t meshes = MeshCount(node);
        if (!meshes) continue;
        const size_t block = ColourBlock(node);
        uint32_t **table = reinterpret_cast<uint32_t **>(cursor);
        uint32_t *colours = reinterpret_cast<uint32_t *>(cursor + meshes * sizeof(uint32_t *));
        node->colours = table;
        node->lightingMode = (gQKLightMask & 0x20) ? 1 : 33;
        node->draw = Inheriting(node->draw, options);
        FrameNode *frame = node->frame ? node->frame : gQKRootFrame;
        for (uint32_t i = 0; i < meshes; i++) {
            Mesh *mesh = QKMeshTreeGetMesh(node->source, i);
            // Lights are selected for each mesh's own bound, in the node's frame or the root
            // frame, before that mesh is baked.
            gQKLightRoutines.selectForObject(&mesh->bound, frame, uint32_t(-154));
            if (mesh->litCount) {
                table[i] = colours;
                QKMeshBakeLighting(mesh, colours, options);
                // Colour arrays of one node follow each other without padding; only the end of the
                // block is rounded.
                colours += mesh->litCount;
            } else {
                table[i] = nullptr;
                QKMeshSelectDraw(mesh, nullptr, options);
            }
        }
        cursor += block;
        QKMeshNodeChooseSetup(node, options);
    }
    QKMeshTreeEndBatches(tree);
}

// Rebuilds the device side of the model's meshes, and works for an instance without node data too.
// A baked instance passes its stored colours along again, so lighting is not recomputed.
void QKMeshTreeInstanceRestore(ModelInstance *instance)
{
    Model *model = instance->model;
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    const uint32_t options = Options(model);
    QKMeshTreeReleaseDevice(tree);
    QKMeshTreeBuildBatches(tree, options);
    if (data && (instance->flags & QK_INSTANCE_BAKED)) {
        for (InstanceNode *node : PreOrder(data))
            for (uint32_t i = 0; i < MeshCount(node); i++)
                QKMeshSelectDraw(QKMeshTreeGetMesh(node->source, i), node->colours ? node->colours[i] : nullptr, options);
    } else {
        // Null links are pushed as well and dropped when popped. The child is pushed last and so
        // comes off first, which keeps the walk in pre-order.
        std::vector<MeshTreeNode *> stack{QKMeshTreeRoot(tree)};
        while (!stack.empty()) {
            MeshTreeNode *n = stack.back();
            stack.pop_back();
            if (!n) continue;
            for (uint32_t i = 0; i < uint32_t(n->meshCount > 0 ? n->meshCount : 0); i++)
                QKMeshSelectDraw(QKMeshTreeGetMesh(n, i), nullptr, options);
            stack.push_back(QKMeshTreeNodeSibling(n));
            stack.push_back(QKMeshTreeNodeChild(n));
        }
    }
    QKMeshTreeEndBatches(tree);
    if (data)
        for (InstanceNode *node : PreOrder(data)) QKMeshNodeChooseSetup(node, options);
}

// Drops the device objects of the model's meshes, which its other instances share. The instance's
// nodes and baked colours stay, ready for a restore.
void QKMeshTreeInstanceRelease(ModelInstance *instance)
{
    Model *model = instance->model;
    if (!QKMeshTreeUsable(model)) return;
    std::vector<MeshTreeNode *> stack{QKMeshTreeRoot(QKMeshTreeHeaderOf(model))};
    while (!stack.empty()) {
        MeshTreeNode *n = stack.back();
        stack.pop_back();
        if (!n) continue;
        for (uint32_t i = 0; i < uint32_t(n->meshCount > 0 ? n->meshCount : 0); i++)
            gQKMeshTreeDevice->dropDevice(QKMeshTreeGetMesh(n, i));
        stack.push_back(QKMeshTreeNodeSibling(n));
        stack.push_back(QKMeshTreeNodeChild(n));
    }
}

// ---- finds and hooks

static bool Matches(const InstanceNode *node, const char *name)
{
    // Compares only as many characters as the given name has, so "arm" also matches a node called
    // "arm_left".
    return std::strncmp(node->source->name, name, std::strlen(name)) == 0;
}

// The n-th match in pre-order over the chain from node with all descendants.
static InstanceNode *Find(InstanceNode *node, const char *name, uint32_t *n)
{
    // The counter is shared through the pointer by all recursion levels. With n = 1 the first
    // match lowers it to 0 and the second is returned; n = 0 gives the first match.
    for (; node; node = node->sibling) {
        if (Matches(node, name) && (*n)-- == 0) return node;
        if (node->child)
            if (InstanceNode *found = Find(node->child, name, n)) return found;
    }
    return nullptr;
}

InstanceNode *QKMeshTreeFindInstanceNode(const ModelInstance *instance, const char *name, uint32_t n)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    return data && name ? Find(data->root, name, &n) : nullptr;
}

// The node itself is not tested; the search starts at its first child.
InstanceNode *QKMeshTreeFindNodeBelow(const InstanceNode *node, const char *name, uint32_t n)
{
    return node && node->child && name ? Find(node->child, name, &n) : nullptr;
}

// A null routine hides the node's own meshes but not its children. The hook lasts until the
// instance data is destroyed.
void QKMeshTreeSetNodeHook(InstanceNode *node, MeshTreeNodeRoutine routine)
{
    if (node) node->draw = routine;
}

// A node that is null or belongs to another instance is ignored, leaving the old start in place.
void QKMeshTreeSetInstanceSource(ModelInstance *instance, InstanceNode *node)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (data && node >= NodesOf(data) && node < NodesOf(data) + data->nodeCount) data->start = node;
}

void QKMeshTreeSetInstanceParam(ModelInstance *instance, void *parameter)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    data->parameter = parameter;
    // Tag 0 marks the parameter as the caller's, so freeing the colour store will not clear it.
    // The store itself is kept by its own handle.
    data->parameterTag = 0;
}

void QKMeshTreeSetInstanceDraw(ModelInstance *instance, MeshTreeInstanceRoutine routine)
{
    MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    // Null is refused because QKMeshTreeInstanceDraw calls the routine without testing it.
    if (data && routine) data->draw = routine;
}
