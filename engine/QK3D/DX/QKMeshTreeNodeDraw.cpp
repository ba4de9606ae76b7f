// Node draw routines of mesh-tree instances.
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMesh.h"

// Draws one tree instance node along a shared path: choose its camera-space matrix, test its
// bound, run its set-up routine, then call the surface routines of its meshes. Results reach the
// mesh code through globals rather than arguments, so nodes have to be drawn one at a time. The
// public routines differ in the matrix, the test, the colour table and whether all meshes or only
// listed ones are drawn.
InstanceNode *gQKMeshTreeLastNode;
void *gQKMeshTreeParameter;
const uint32_t *gQKMeshTreeColours;

namespace {
enum class Matrix { Chain, Inherit, View };
enum class Test { Cull, NoCull };
}  // namespace

static const QKMatrix *ViewMatrix() { return QKFrameGetChain(gQKRootFrame); }

// The matrix, the test and the set-up; false when the node is not drawn.
static bool Begin(InstanceNode *node, Matrix matrix, Test test, RenderList *list)
{
    const MeshTreeNode *source = node->source;
    if (source->meshCount <= 0) return false;
    // The matrix is stored before the test, so a culled node still leaves it in gQKObjectToView.
    // Inherit without a frame matches neither branch and keeps what an earlier draw stored there.
    if (matrix == Matrix::View || (matrix == Matrix::Chain && !node->frame))
        gQKObjectToView = ViewMatrix();
    else if (node->frame)
        gQKObjectToView = QKFrameGetChain(node->frame);
    if (test == Test::Cull) {
        uint16_t outcode = 0;
        gQKNodeVisibility = QKBoundInFrustum(&source->bound, &outcode);
        gQKNodeOutcode = outcode;
        if (!gQKNodeVisibility) return false;
    } else {
        gQKNodeVisibility = 1;
        gQKNodeOutcode = 0;
    }
    // Set-up comes after the test, so a culled node skips it.
    if (node->preDraw) node->preDraw(node, list);
    return true;
}

static void DrawMesh(const MeshTreeNode *source, uint32_t i, uint32_t *const *colours, RenderList *list)
{
    Mesh *mesh = QKMeshTreeGetMesh(source, i);
    if (!mesh) return;
    SurfaceRoutine routine = QKMeshGetSurfaceRoutine(mesh);
    if (!routine) return;
    gQKMeshTreeColours = colours ? colours[i] : nullptr;
    routine(mesh, list);
    gQKMeshTreeColours = nullptr;
}

static void DrawAll(InstanceNode *node, uint32_t *const *colours, RenderList *list)
{
    const MeshTreeNode *source = node->source;
    // The cast relies on Begin having refused counts of zero or less: -1 would become 4294967295
    // rounds.
    for (uint32_t i = 0; i < uint32_t(source->meshCount); i++) DrawMesh(source, i, colours, list);
}

static void Plain(InstanceNode *node, Matrix matrix, Test test, RenderList *list)
{
    if (Begin(node, matrix, test, list)) DrawAll(node, node->colours, list);
}

void QKMeshTreeNodeDraw(InstanceNode *node, void *, RenderList *list) { Plain(node, Matrix::Chain, Test::Cull, list); }

void QKMeshTreeNodeDrawNoCull(InstanceNode *node, void *, RenderList *list)
{
    gQKMeshTreeLastNode = node;
    Plain(node, Matrix::Chain, Test::NoCull, list);
}

void QKMeshTreeNodeDrawInherit(InstanceNode *node, void *, RenderList *list)
{
    gQKMeshTreeLastNode = node;
    Plain(node, Matrix::Inherit, Test::Cull, list);
}

void QKMeshTreeNodeDrawCamera(InstanceNode *node, void *, RenderList *list)
{
    gQKMeshTreeLastNode = node;
    Plain(node, Matrix::View, Test::Cull, list);
}

void QKMeshTreeNodeDrawParams(InstanceNode *node, void *parameter, RenderList *list)
{
    gQKMeshTreeLastNode = node;
    // A null parameter draws without baked colours; node->colours is not consulted.
    if (Begin(node, Matrix::Chain, Test::Cull, list)) DrawAll(node, static_cast<uint32_t *const *>(parameter), list);
}

static void Listed(InstanceNode *node, Matrix matrix, RenderList *list)
{
    MeshTreeNode *source = node->source;
    if (!(source->flags & QK_MESHTREE_NODE_MARKED)) return;
    // The mark goes before the test and the row is emptied after it, so a culled node carries
    // nothing into the next pass.
    source->flags &= ~QK_MESHTREE_NODE_MARKED;
    gQKMeshTreeLastNode = node;
    uint8_t *row = QKMeshTreeDrawListRowForWrite(node->index);
    // The row holds a count, then mesh indices: {2, 0, 5} draws meshes 0 and 5.
    if (Begin(node, matrix, Test::Cull, list) && row)
        for (uint32_t k = 0; k < row[0]; k++) DrawMesh(source, row[1 + k], node->colours, list);
    if (row) row[0] = 0;
}

void QKMeshTreeNodeDrawListed(InstanceNode *node, void *, RenderList *list) { Listed(node, Matrix::Chain, list); }
void QKMeshTreeNodeDrawListedInherit(InstanceNode *node, void *, RenderList *list)
{
    Listed(node, Matrix::Inherit, list);
}
void QKMeshTreeNodeDrawListedCamera(InstanceNode *node, void *, RenderList *list) { Listed(node, Matrix::View, list); }

int32_t QKMeshTreeLastNodeHasMeshes()
{
    // The node is recorded before its test, so a culled one counts too. QKMeshTreeNodeDraw does
    // not record its node.
    return gQKMeshTreeLastNode && gQKMeshTreeLastNode->source->meshCount > 0 ? 0 : -1;
}
