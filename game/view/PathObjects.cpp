/*
 * Moves up to 16 objects along the track's camera paths and keeps eight camera flashes going in
 * the crowd, both stepped every 40 ms and drawn between steps by a fraction from 0 to 1.
 * PathObjectsSection checks the track data and holds a pointer into it, while the class's Create
 * readies the path-object model; both build the entries, so either may come first. An update only
 * advances times, and the pose is worked out from the path at draw time. Path objects stand idle
 * until Create has prepared the model, whereas the flashes depend on the crowd model and the
 * density.
 */
#include "game/view/PathObjects.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "game/track/Instances.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackStubs.h"
#include "game/view/Bezier.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Entry i belongs to record i of the section. A null frame marks an entry with nothing to show, as
// for a record without the object flag or one naming a path or node that does not exist.
PathObjectEntry gPathObjects[PATH_OBJECTS];
CrowdFlash gCrowdFlashes[CROWD_FLASHES];
float gCrowdDensity = 0.0f;

namespace {

const uint32_t kPeriod = 40;
const uint32_t kDrawList = 3;
const float kDensityFloor = 0.49f;
// Life is in seconds: an update of 40 ms takes 0.04 from it, so a flash lasts about five updates.
const float kFlashLife = 0.2f;
const float kFlashStep = 0.04f;
const float kFlashLift = 15000.0f;
const float kFlashSize = 1562.5f;

// Points into the caller's track data without copying it, so that data must stay in memory until
// PathObjectsSection gets null or another section.
const uint8_t *sSection = nullptr;
uint32_t sRecords = 0;  // records kept, at most 16
bool sPrepared = false;  // the path-object model's nodes stand at their object's frame

struct Record {
    uint32_t node, path;
    float start, repeat;
    uint8_t flags;
};

template <typename T> T Read(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Does not check i. Callers stay below sRecords, which the section check and the cap at 16 keep
// within the data.
Record RecordAt(uint32_t i)
{
    const uint8_t *p = sSection + 4 + i * PATH_OBJECT_RECORD;
    return Record{Read<uint32_t>(p), Read<uint32_t>(p + 4), Read<float>(p + 8), Read<float>(p + 12), p[16]};
}

// The track geometry's path-object model ("OB") and crowd model ("C").
Model *Usable(Model *m) { return m && QKMeshTreeUsable(m) ? m : nullptr; }
Model *PathModel() { return Usable(gTrackParts[TRACK_PART_OB].model); }
Model *CrowdModel() { return Usable(gTrackInstanceSetC.model); }

// Nodes reachable from the model's first node along its next links.
uint32_t ChainLength(Model *model)
{
    uint32_t n = 0;
    for (const MeshTreeNode *node = QKMeshTreeRoot(QKMeshTreeHeaderOf(model)); node; node = QKMeshTreeNodeSibling(node))
        n++;
    return n;
}

// Every node of the tree stands at its object's frame.
void Prepare(Model *model)
{
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    const uint32_t n = QKMeshTreeNodeTotal(tree);
    for (uint32_t i = 0; i < n; i++)
        if (MeshTreeNode *node = QKMeshTreeNodeAt(tree, i)) {
            // Only the translation row is reset; the node's rotation and scale stay. An object's
            // place then comes from its entry's frame alone. This edits the model itself, so it
            // holds for all its instances.
            node->local.m[3][0] = 0.0f;
            node->local.m[3][1] = 0.0f;
            node->local.m[3][2] = 0.0f;
            node->local.m[3][3] = 1.0f;
        }
    sPrepared = true;
}

// A mesh of the crowd model with the local matrices from its node up to the
// root, nearest first: its positions are in its node's axes.
struct CrowdMesh {
    Mesh *mesh;
    std::vector<const QKMatrix *> up;
};

// The chain is shared by the whole walk: each node puts its matrix in front, hands the chain to
// its children and takes it out again before its sibling is visited. Each mesh found gets its own
// copy, because the chain goes on changing.
void CrowdMeshesBelow(const MeshTreeNode *node, std::vector<const QKMatrix *> *chain, std::vector<CrowdMesh> *out)
{
    for (; node; node = QKMeshTreeNodeSibling(node)) {
        chain->insert(chain->begin(), &node->local);
        for (int32_t k = 0; k < node->meshCount; k++)
            if (Mesh *mesh = QKMeshTreeGetMesh(node, uint32_t(k))) out->push_back({mesh, *chain});
        CrowdMeshesBelow(QKMeshTreeNodeChild(node), chain, out);
        chain->erase(chain->begin());
    }
}

// The crowd model's meshes in pre-order.
void CrowdMeshes(Model *model, std::vector<CrowdMesh> *out)
{
    std::vector<const QKMatrix *> chain;
    const MeshTreeNode *root = QKMeshTreeRoot(QKMeshTreeHeaderOf(model));
    if (!root) return;
    chain.push_back(&root->local);
    for (int32_t k = 0; k < root->meshCount; k++)
        if (Mesh *mesh = QKMeshTreeGetMesh(root, uint32_t(k))) out->push_back({mesh, chain});
    CrowdMeshesBelow(QKMeshTreeNodeChild(root), &chain, out);
}

// The position of corner c (a corner of the polygon list) of the mesh, or
// false when a record points outside its table.
bool Corner(Mesh *mesh, const MeshGroup &group, uint32_t c, QKVector *out)
{
    // An indexed group counts its corners in the index table, any other group directly in the
    // vertex table. The vertex then names a position in a third table, so each of the steps has
    // its own bound to check.
    uint32_t vertex = group.first + c;
    if (group.flags & QK_MESH_GROUP_INDEXED) {
        if (vertex >= mesh->indexCount) return false;
        vertex = QKMeshIndices(mesh)[vertex];
    }
    if (vertex >= mesh->vertexCount) return false;
    const uint32_t position = QKMeshVertex(mesh, vertex)->position;
    if (position >= mesh->positionCount) return false;
    *out = QKMeshPositions(mesh)[position];
    return true;
}

// How far renderTime lies between the last update and the next, held to 0 to 1. With due at 1000
// the last update was at 960, so a render time of 970 gives 10 / 40 = 0.25. The signed difference
// keeps a time just before the last update negative instead of huge.
float Fraction(const QKGameObject *object, uint32_t renderTime)
{
    const float f = float(int32_t(renderTime - (object->due - kPeriod))) / float(kPeriod);
    return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

// ---- the class

void Update(QKGameObject *)
{
    CrowdFlashesUpdate();
    PathObjectsUpdate();
}

void Draw(QKGameObject *object, uint32_t renderTime)
{
    const float a = Fraction(object, renderTime);
    gQKObjectToView = QKFrameGetChain(gQKRootFrame);
    CrowdFlashesDraw(a);
    PathObjectsDraw(a);
}

void Create(QKGameObject *, uint32_t)
{
    // A negative life makes the first update that runs the flashes try to place all of them.
    for (CrowdFlash &f : gCrowdFlashes) f.life = -1.0f;
    if (Model *m = PathModel()) Prepare(m);
    PathObjectsCreate();
}

void Destroy(QKGameObject *)
{
    PathObjectsDestroy();
    sPrepared = false;
}

uint32_t Save(QKGameObject *, uint8_t *) { return 0; }
// Save writes no bytes, so a load builds everything afresh and each path object waits out its
// start delay again.
void Load(QKGameObject *object, const uint8_t *, uint32_t) { Create(object, 0); }

void ClassInit()
{
    // Blanks the entries without releasing anything, so none may hold an instance or a frame at
    // this point.
    for (PathObjectEntry &e : gPathObjects) e = PathObjectEntry{};
}

void ClassShutdown() { PathObjectsDestroy(); }

}  // namespace

QKGameObjectClass gEffectsClass = {QKGOF_DRAW_PASS1 | QKGOF_DRAW_TIMED,
                                   QKCLASS_UNREGISTERED,
                                   Update,
                                   Draw,
                                   Create,
                                   Destroy,
                                   Save,
                                   Load,
                                   ClassInit,
                                   ClassShutdown,
                                   kPeriod,
                                   "Effects",
                                   0};

bool PathObjectsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < 4) {
        std::snprintf(why, whySize, "count: the section has %u bytes, 4 needed", bytes);
        return false;
    }
    const uint32_t count = Read<uint32_t>(section);
    // Dividing the bytes left, rather than multiplying the count, keeps a huge count from
    // overflowing and passing. With 100 bytes, 96 / 32 allows 3 records.
    if (count > (bytes - 4) / PATH_OBJECT_RECORD) {
        std::snprintf(why, whySize, "count: %u records of 32 bytes do not fit the %u bytes left", count, bytes - 4);
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = section + 4 + i * PATH_OBJECT_RECORD;
        if (!std::isfinite(Read<float>(p + 8)) || !std::isfinite(Read<float>(p + 12))) {
            std::snprintf(why, whySize, "record %u: start or repeat delay is not a number", i);
            return false;
        }
    }
    return true;
}

int32_t PathObjectsSection(uint8_t *section, uint32_t bytes)
{
    if (!section) {
        PathObjectsDestroy();
        sSection = nullptr;
        sRecords = 0;
        return 0;
    }
    char why[128] = "";
    // Nothing is stored until the check has passed, so a refused section leaves the earlier one
    // and its objects in use.
    if (!PathObjectsSectionCheck(section, bytes, why, sizeof why)) {
        QKDebugPrint("PathObjects: \"%s\": section \"Path Objects\" refused: %s.", gTrackDataName, why);
        return -1;
    }
    sSection = section;
    sRecords = Read<uint32_t>(section);
    if (sRecords > PATH_OBJECTS) {
        QKDebugPrint("PathObjects: \"%s\": %u path objects, the first %u kept.", gTrackDataName, sRecords, PATH_OBJECTS);
        sRecords = PATH_OBJECTS;
    }
    PathObjectsCreate();
    return 0;
}

// Entries are blanked once released, so a repeated call finds nothing to do; PathObjectsCreate and
// the class shutdown rely on that. The instance goes before the frame it was created on.
void PathObjectsDestroy()
{
    for (PathObjectEntry &e : gPathObjects) {
        if (e.instance) QK3DInstanceDestroy(e.instance);
        if (e.frame) QKFrameDestroy(e.frame);
        e = PathObjectEntry{};
    }
}

void PathObjectsCreate()
{
    PathObjectsDestroy();
    Model *model = PathModel();
    if (!model || !sSection || !gQKRootFrame) return;
    const uint32_t nodes = ChainLength(model);
    for (uint32_t i = 0; i < sRecords; i++) {
        const Record r = RecordAt(i);
        if (!(r.flags & PATH_OBJECT_HAS_OBJECT)) continue;
        // Path and node are tested here and not in the section check, because the limits come from
        // the loaded camera paths and model. A bad record loses only its own object.
        if (r.path >= CameraPathCount() || r.node >= nodes) {
            QKDebugPrint("PathObjects: path object %u names %s %u, of %u; it has no object.", i,
                         r.path >= CameraPathCount() ? "camera path" : "model node",
                         r.path >= CameraPathCount() ? r.path : r.node,
                         r.path >= CameraPathCount() ? CameraPathCount() : nodes);
            continue;
        }
        PathObjectEntry &e = gPathObjects[i];
        e.frame = QKFrameCreate(gQKRootFrame);
        e.instance = QK3DInstanceCreate(e.frame, model);
        // Waiting is a negative time: a start delay of 500 ms begins at -500 and first reaches 0
        // or more after 13 updates, at 20.
        e.time = -r.start;
    }
}

void PathObjectsUpdate()
{
    if (!sPrepared || !sSection) return;
    for (uint32_t i = 0; i < sRecords; i++) {
        PathObjectEntry &e = gPathObjects[i];
        if (!e.frame) continue;
        const void *path = CameraTrackPath(RecordAt(i).path);
        if (!path) continue;
        const BezierSpline h = BezierHeader(path);
        float t = e.time + float(kPeriod);
        // On a path of 1000 ms, a time of 980 steps to 1020. A closed path carries the excess over
        // and goes on at 20, so no time is lost; an open one with a repeat delay of 500 goes to
        // -500 and is hidden until it has counted up again.
        if (t > 0.0f && t > float(h.total)) t = (h.flags & BEZIER_CLOSED) ? t - float(h.total) : -RecordAt(i).repeat;
        e.time = t;
    }
}

bool PathObjectsPose(uint32_t i, float a, QKMatrix *out)
{
    // The range test must come first, since it guards the array reads after it.
    if (i >= sRecords || !gPathObjects[i].frame || gPathObjects[i].time < 0.0f) return false;
    const void *path = CameraTrackPath(RecordAt(i).path);
    if (!path) return false;
    float v[BEZIER_PATH_DIMENSIONS] = {};
    if (BezierHeader(path).dimensions < 6) return false;
    BezierEvaluate(path, int32_t(gPathObjects[i].time + a * float(kPeriod)), v);
    const QKVector p = {v[0], v[1], v[2], 1.0f};
    // The path gives a position in values 0 to 2 and a second point in 3 to 5. The z axis runs
    // from the second point back to the position, x is square to it and to world up, and y is
    // rebuilt from those two so that the three axes are at right angles.
    QKVector z = {v[0] - v[3], v[1] - v[4], v[2] - v[5], 0.0f};
    QKVectorNormalise(&z);
    QKVector y = {0.0f, 1.0f, 0.0f, 0.0f}, x;
    QKVectorCross(&y, &z, &x);
    QKVectorNormalise(&x);
    QKVectorCross(&z, &x, &y);
    const QKVector rows[4] = {{x.x, x.y, x.z, 0.0f}, {y.x, y.y, y.z, 0.0f}, {z.x, z.y, z.z, 0.0f}, p};
    for (uint32_t r = 0; r < 4; r++) {
        out->m[r][0] = rows[r].x;
        out->m[r][1] = rows[r].y;
        out->m[r][2] = rows[r].z;
        out->m[r][3] = rows[r].w;
    }
    return true;
}

void PathObjectsDraw(float a)
{
    if (!sPrepared) return;
    for (uint32_t i = 0; i < sRecords; i++) {
        PathObjectEntry &e = gPathObjects[i];
        if (!PathObjectsPose(i, a, &e.frame->local)) continue;
        QKFrameInvalidate(e.frame);
        if (MeshTreeInstanceData *data = QKMeshTreeInstanceData(e.instance)) {
            InstanceNode *node = data->root;
            // Steps along the siblings as often as the record says: node 2 takes two steps and
            // ends on the third node of the chain.
            for (uint32_t k = RecordAt(i).node; k && node; k--) node = node->sibling;
            if (node) QKMeshTreeSetInstanceSource(e.instance, node);
        }
        QK3DInstanceDraw(e.instance, &gRenderLists[kDrawList]);
    }
}

// ---------------------------------------------------------------- crowd flashes

void CrowdFlashPlace(CrowdFlash *flash, uint32_t first, uint32_t second, uint32_t third)
{
    Model *model = CrowdModel();
    if (!model) return;
    std::vector<CrowdMesh> meshes;
    CrowdMeshes(model, &meshes);
    if (meshes.empty()) return;
    const CrowdMesh &chosen = meshes[first % meshes.size()];
    Mesh *mesh = chosen.mesh;
    // A mesh or a polygon without a whole triangle places no flash.
    if (!mesh->groupCount || !QKMeshGroups(mesh)) return;
    const MeshGroup &group = QKMeshGroups(mesh)[second % mesh->groupCount];
    // Corners beyond the last whole triangle are ignored: 8 corners make 2 triangles.
    const uint32_t triangles = group.count / 3u;
    if (!triangles) return;
    const uint32_t t = second % triangles;
    QKVector v1, v2, v3;
    if (!Corner(mesh, group, 3 * t, &v1) || !Corner(mesh, group, 3 * t + 1, &v2) || !Corner(mesh, group, 3 * t + 2, &v3))
        return;
    // The three weights add up to 1, so the point lies within the triangle. A third of 256 gives u
    // = 0.5 and weights of 1/2, 1/6 and 1/3; u stays below 1, as its largest value is 511 / 512.
    const float u = float(third & 511u) / 512.0f;
    const float k2 = (1.0f - u) / 3.0f, k3 = 2.0f * (1.0f - u) / 3.0f;
    QKVector at = {u * v1.x + k2 * v2.x + k3 * v3.x, u * v1.y + k2 * v2.y + k3 * v3.y,
                   u * v1.z + k2 * v2.z + k3 * v3.z, 1.0f};
    // Into world axes through the placements of the mesh's node and its
    // parents (a crowd model of world-placed meshes has none).
    for (const QKMatrix *m : chosen.up) QKMatrixTransformPoint(m, &at);
    flash->position = {at.x, at.y + kFlashLift, at.z, 1.0f};
    flash->life = kFlashLife;
}

void CrowdFlashesUpdate()
{
    if (!CrowdModel() || gCrowdDensity <= kDensityFloor) return;
    for (CrowdFlash &f : gCrowdFlashes) {
        f.life -= kFlashStep;
        if (f.life < 0.0f) {
            // Separate declarations fix the order of the three draws; as arguments of one call
            // their order would be unspecified.
            const uint32_t first = uint32_t(CrtRand()), second = uint32_t(CrtRand()), third = uint32_t(CrtRand());
            CrowdFlashPlace(&f, first, second, third);
        }
    }
}

void CrowdFlashesDraw(float a)
{
    if (!CrowdModel() || gCrowdDensity <= kDensityFloor) return;
    for (CrowdFlash &f : gCrowdFlashes) {
        // Runs the life on by the part of the step already passed, so the sprite shrinks smoothly,
        // from 0.2 * 1562.5 = 312.5 down to nothing.
        const float l = f.life - a * kFlashStep;
        if (l <= 0.0f) continue;
        QKVector view;
        QKCameraToView(&f.position, &view);
        if (view.z > 0.0f) GlowSpriteDraw(0xFFFFFFFFu, &view, l * kFlashSize, 1);
        else f.life = -1.0f;
    }
}
