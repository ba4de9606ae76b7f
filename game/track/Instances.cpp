/*
 * Draws and collides many placed copies of shared meshes, kept in two sets: the scenery and the
 * crowd. Building sorts a set's nodes into objects and placements and packs one octree for drawing
 * and one for collision; the track's section then overwrites distances and has the draw octree
 * rebuilt. Drawing picks candidates, then a level, frame and lights for each. Gathering writes a
 * handler and a placement id ahead of the polygons, and the handler turns that id back into a
 * matrix. Ids are node-table indices throughout. Hit buffer, frames, billboard angle and collision
 * matrix are shared, so these calls must not overlap.
 */
#include "game/track/Instances.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "game/frontend/FrontEnd.h"
#include "game/track/Scenery.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackSignals.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

// The level sets the crowd's alpha base when drawing; the target picks its animation cells and
// frames.
CrowdExcitement gCrowdExcitement = {0.0f, 0.0f};
// The two -1 are the textures to animate, not yet known; CrowdAnimate skips a negative one.
CrowdAnimation gCrowdAnimation = {0, 0, -1, -1};

namespace {

constexpr float kPi = 3.14159265358979f;

// A placement's light record in the image.
struct LightRecord {
    // In the placement's own axes; UseLightRecord rotates it into the world.
    float direction[4];
    ColourRecord directional;
    ColourRecord ambient;
};
// The struct is laid straight over the image's bytes, so any change of its size or order would
// misread the records.
static_assert(sizeof(LightRecord) == 32, "light records are 32 bytes");

// One object is a run of sibling instance nodes, a node for each detail level. Its placements are
// the children of the first level, and the first level's bound and kind stand for the whole object
// in the octrees and the collision tests.
struct ObjectInfo {
    MeshTreeNode *levels[INSTANCES_MAX_LEVELS];
    uint32_t levelIndex[INSTANCES_MAX_LEVELS];
    uint32_t levelCount;
    float *switchDistances;  // in the image, INSTANCES_MAX_LEVELS of them, or null
    uint8_t kinds[INSTANCES_MAX_LEVELS];
    // Stays false for a first level without a block, and for one whose group is empty.
    bool collides;
    bool signal;
    // Judged by the first level alone; without meshes there the placements stay out of both
    // octrees and the set's bound.
    bool hasMeshes;
};

// Filled for each node index, but it means something only where placementObject is not -1.
struct PlacementInfo {
    uint32_t object;
    // Points into the image. Null leaves the light choice to the engine.
    const LightRecord *light;
};

// The side tables of one built set. They hold pointers into the set's image, so they must be
// forgotten together with the model, and a null set marks the slot as free.
struct SetState {
    InstanceSet *set = nullptr;
    uint8_t *base = nullptr;
    uint32_t size = 0;
    std::vector<MeshTreeNode *> nodes;        // node-table order
    // The inverse of nodes, for code that walks the tree by pointers and needs an id.
    std::unordered_map<const MeshTreeNode *, uint32_t> indexOf;
    std::vector<int32_t> placementObject;     // by node index: its object, -1 not a placement
    std::vector<PlacementInfo> placements;    // by node index
    std::vector<ObjectInfo> objects;
    std::vector<int32_t> objectOfNode;        // by node index of a first level
    std::vector<uint32_t> always;             // placement ids drawn every frame
    // These index objects, unlike the always list, which holds node indices.
    std::vector<uint32_t> alwaysNodes;        // objects flagged INSTANCES_NODE_ALWAYS
    bool crowd = false;
};

// Two slots, so at most two sets can be built at the same time.
SetState sStates[2];
// Marks raised by the draw's query and the always list, and lowered again as the draw passes over
// them.
uint8_t sVisible[INSTANCES_MAX_NODES];
// Overwritten by each octree query, the draw's as well as both gathers', so the hits must be used
// up before the next query.
uint16_t sHits[INSTANCES_MAX_NODES];
std::vector<InstancesDrawn> sDrawn;

// These exist only while InstancesDraw runs. Each is reused for one placement after another.
FrameNode *sPlacementFrame, *sBillboardFrame;
// The lights a placement's light record fills. They are the module's own
// records, never in the engine's light lists: the record's draw sets them
// as the whole light set, and no other object may select them.
Light sAmbientLight, sDirectionalLight;
FrameNode *sAmbientFrame, *sDirectionalFrame;

// The frame the collision handlers take points into.
QKMatrix sCollideMatrix;
// Written by the draw from the camera and by the segment gather from the camera or the segment.
// BillboardPrepare reads the last value, so the polygons of a gather must be tested before another
// gather or draw changes it.
float sBillboardAngle;

// Carries the set into InstancesCreate, whose arguments have no room for a pointer to it.
InstanceSet *PendingCreate = nullptr;

SetState *StateOf(const InstanceSet *set)
{
    // A free slot's set is null, so without the second test a null argument would match a free
    // slot.
    for (SetState &s : sStates)
        if (s.set == set && set) return &s;
    return nullptr;
}

SetState *FreeState()
{
    for (SetState &s : sStates)
        if (!s.set) return &s;
    return nullptr;
}

bool Refuse(const char *file, const char *field, uint64_t value)
{
    // Returning false lets a check report and fail in one statement.
    QKDebugPrint("Instances: \"%s\" is refused: its %s (%llu) is out of bounds.", file, field,
                 static_cast<unsigned long long>(value));
    return false;
}

// Where a relocated reference word points (relative to the word itself),
// when bytes from there lie inside the image past its header; else null.
template <typename T>
T *Follow(const SetState &s, const uint32_t *word, uint32_t bytes)
{
    // Zero stands for no reference. Callers that need one treat the null as an error.
    if (!*word) return nullptr;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(word);
    if (at < s.base || at + 4 > s.base + s.size) return nullptr;
    // A word at offset 256 holding 64 points to 320. The sum wraps in 32 bits, so a distance
    // stored as a negative number reaches backwards.
    const uint32_t target = uint32_t(uint32_t(at - s.base) + *word);
    // The end is summed in 64 bits, so a large target cannot wrap around and pass. The multiple of
    // 4 keeps the result aligned for the words and floats read through it.
    if (target < QK_MESHTREE_HEADER || uint64_t(target) + bytes > s.size || target % 4) return nullptr;
    return reinterpret_cast<T *>(s.base + target);
}

const uint32_t *BlockOf(const SetState &s, const MeshTreeNode *node, uint32_t bytes)
{
    return Follow<const uint32_t>(s, &node->block, bytes);
}

float ViewZ(const QKMatrix &m)
{
    const QKVector p = {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
    QKVector v;
    // Placement positions are in world space, hence the root's chain. The global keeps this value
    // afterwards, so drawing code has to set its own chain after asking for a depth.
    gQKObjectToView = QKFrameGetChain(gQKRootFrame);
    QKCameraToView(&p, &v);
    return v.z;
}

// The horizontal angle of the camera matrix's third row: (0, 0, 1) gives 0 and (1, 0, 0) gives a
// quarter turn.
float CameraHeading() { return std::atan2(gQKCameraMatrix.m[2][0], gQKCameraMatrix.m[2][2]); }

// Rotation about the vertical axis by angle, translated to p.
void Upright(QKMatrix *m, float angle, float x, float y, float z)
{
    // An angle of 0 leaves the axes alone; at a quarter turn the third row points along world x.
    const float c = std::cos(angle), s = std::sin(angle);
    const float rows[16] = {c, 0.0f, -s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s, 0.0f, c, 0.0f, x, y, z, 1.0f};
    std::memcpy(m->m, rows, sizeof rows);
}

// ---- building

// The objects of the tree: every instance node reached from the root through
// non-instance nodes, with its run of siblings as its levels.
bool FindObjects(SetState &s, const char *file)
{
    MeshTreeHeader *tree = reinterpret_cast<MeshTreeHeader *>(s.base);
    struct Visit {
        MeshTreeNode *node;
        // Set for the first child of a parent, which alone queues its siblings. If the siblings
        // queued theirs as well, nodes would be visited several times.
        bool firstOfRun;
    };
    std::vector<Visit> stack{{QKMeshTreeRoot(tree), true}};
    auto index = [&](const MeshTreeNode *n) -> uint32_t {
        const auto it = s.indexOf.find(n);
        return it == s.indexOf.end() ? 0 : it->second;
    };
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        MeshTreeNode *node = v.node;
        // A node without children queues a null child, which ends here.
        if (!node) continue;
        if (!(node->flags & QK_MESHTREE_NODE_INSTANCE)) {
            if (v.firstOfRun)
                for (MeshTreeNode *n = QKMeshTreeNodeSibling(node); n; n = QKMeshTreeNodeSibling(n))
                    stack.push_back({n, false});
            stack.push_back({QKMeshTreeNodeChild(node), true});
            continue;
        }
        ObjectInfo o = {};
        for (MeshTreeNode *n = node; n; n = QKMeshTreeNodeSibling(n)) {
            // One run with too many levels refuses the whole set, since the level arrays have a
            // fixed size.
            if (o.levelCount == INSTANCES_MAX_LEVELS) return Refuse(file, "levels of an instance object", 6);
            o.levels[o.levelCount] = n;
            o.levelIndex[o.levelCount] = index(n);
            o.levelCount++;
        }
        // The first word of the block refers to the switch distances and may be zero; the second
        // refers to the level kinds and must resolve. A node without a block keeps kind 0 for its
        // levels, has no switch distances and does not collide.
        if (node->block) {
            const uint32_t *block = BlockOf(s, node, 12);
            if (!block) return Refuse(file, "instance node block", node->block);
            if (block[0]) {
                o.switchDistances = Follow<float>(s, &block[0], 4 * INSTANCES_MAX_LEVELS);
                if (!o.switchDistances) return Refuse(file, "switch distances", block[0]);
            }
            const uint8_t *kinds = Follow<const uint8_t>(s, &block[1], 8);
            if (!kinds) return Refuse(file, "level kinds", block[1]);
            for (uint32_t l = 0; l < o.levelCount; l++) {
                // Drawing and collision both branch on the kind, so an unknown one is refused here
                // instead of being met later.
                if (kinds[l] > INSTANCES_MAX_KIND) return Refuse(file, "level kind", kinds[l]);
                o.kinds[l] = kinds[l];
            }
            const MeshTreeGroup *group = QKMeshTreeNodeGroup(node);
            o.collides = group && group->count > 0;
        }
        o.hasMeshes = node->meshCount > 0;
        // Signal lights draw themselves; their placements stay out of the octrees.
        o.signal = s.set != nullptr && !s.crowd && TrackSignalNodeHook(node->name) != nullptr;
        if (o.signal) node->flags |= INSTANCES_NODE_SIGNAL;
        const uint32_t object = uint32_t(s.objects.size());
        s.objectOfNode[o.levelIndex[0]] = int32_t(object);
        if ((node->flags & INSTANCES_NODE_ALWAYS) && s.alwaysNodes.size() < INSTANCES_ALWAYS_NODES)
            s.alwaysNodes.push_back(object);
        for (MeshTreeNode *p = QKMeshTreeNodeChild(node); p; p = QKMeshTreeNodeSibling(p)) {
            const uint32_t i = index(p);
            s.placementObject[i] = int32_t(object);
            s.placements[i].object = object;
            // A placement's block is its light record, not the distances and kinds that an
            // instance node's block refers to.
            if (p->block) {
                s.placements[i].light = Follow<const LightRecord>(s, &p->block, sizeof(LightRecord));
                if (!s.placements[i].light) return Refuse(file, "light record", p->block);
            }
        }
        s.objects.push_back(o);
    }
    return true;
}

// Each signal light object's first level takes its light's draw hook and is
// registered with the signal lights, which draw it.
void InstallSignalHooks(SetState &s)
{
    for (const ObjectInfo &o : s.objects) {
        if (!o.signal) continue;
        // The instance's nodes are reached by the same index as the image's, which is why the
        // instance must exist before the hooks are installed.
        InstanceNode *node = QKMeshTreeInstanceNodeAt(s.set->instance, o.levelIndex[0]);
        if (!node) continue;
        QKMeshTreeSetNodeHook(node, TrackSignalNodeHook(o.levels[0]->name));
        TrackSignalRegister(node, o.switchDistances);
    }
}

// The placement's box: for a billboard the bound's widest horizontal half
// extent both ways around its position, else the bound under its matrix.
void PlacementBox(const ObjectInfo &o, const MeshTreeNode *placement, QKIBox *box)
{
    const Bound &b = o.levels[0]->bound;
    if (o.kinds[0] == INSTANCE_BILLBOARD) {
        const QKMatrix &m = placement->local;
        // A billboard can face any way about its vertical axis, so the wider side counts for both
        // directions: half extents of 100 and 20 give 100 in x and in z.
        const float h = std::fmax(b.halfExtents.x, b.halfExtents.z), v = b.halfExtents.y;
        // Only the placement's position is used. Its rotation has no effect on a billboard, which
        // is turned to the viewer when drawn.
        const float c[3] = {m.m[3][0] + b.centre.x, m.m[3][1] + b.centre.y, m.m[3][2] + b.centre.z};
        box->min = QKIVector{int32_t(c[0] - h), int32_t(c[1] - v), int32_t(c[2] - h), 0};
        box->max = QKIVector{int32_t(c[0] + h), int32_t(c[1] + v), int32_t(c[2] + h), 0};
        return;
    }
    QKBoundToBox(&b, &placement->local, box);
}

Bound SetBound(const SetState &s)
{
    QKIBox all;
    QKIBoxClear(&all);
    bool any = false;
    for (uint32_t i = 0; i < s.nodes.size(); i++) {
        const int32_t o = s.placementObject[i];
        if (o < 0 || !s.objects[uint32_t(o)].hasMeshes) continue;
        QKIBox box;
        PlacementBox(s.objects[uint32_t(o)], s.nodes[i], &box);
        QKIBoxAddPoint(&all, &box.min);
        QKIBoxAddPoint(&all, &box.max);
        any = true;
    }
    // A cleared box holds no point and would give a meaningless bound, so an empty set gets a
    // point at the origin.
    if (!any) all.min = all.max = QKIVector{0, 0, 0, 0};
    Bound b;
    QKBoundFromBox(&all, &b);
    return b;
}

// An octree over the placements the filter takes; QK_MEMORY_NONE when none.
template <typename Take>
QKMemoryHandle BuildOctree(SetState &s, const Bound &bound, Take take)
{
    OctreeIndex *octree = QKOctreeCreate(&bound, INSTANCES_LEAF);
    if (!octree) return QK_MEMORY_NONE;
    // Stays false when the filter takes nothing, and then no packed octree is made.
    bool any = false;
    for (uint32_t i = 0; i < s.nodes.size(); i++) {
        const int32_t o = s.placementObject[i];
        if (o < 0) continue;
        const ObjectInfo &obj = s.objects[uint32_t(o)];
        if (!take(obj, i)) continue;
        QKIBox box;
        PlacementBox(obj, s.nodes[i], &box);
        const float lo[3] = {float(box.min.x), float(box.min.y), float(box.min.z)};
        const float hi[3] = {float(box.max.x), float(box.max.y), float(box.max.z)};
        // The insertion stands on the left on purpose: the other way round, the first success
        // would short-circuit the later insertions away.
        any = QKOctreeInsert(octree, i, lo, hi) || any;
    }
    // The packed form is what the set keeps; the working tree is freed in both cases.
    QKMemoryHandle packed = any ? QKOctreePack(octree) : QK_MEMORY_NONE;
    QKOctreeFree(octree);
    return packed;
}

void BuildDrawOctree(SetState &s)
{
    // Runs at build time and again after the section has changed the ranges, so the old octree is
    // freed and the always list starts afresh.
    InstanceSet *set = s.set;
    if (set->drawOctree != QK_MEMORY_NONE) QKMemoryFree(set->drawOctree);
    s.always.clear();
    const Bound bound = SetBound(s);
    set->drawOctree = BuildOctree(s, bound, [&](const ObjectInfo &o, uint32_t i) {
        if (o.signal || !o.hasMeshes || o.kinds[0] == INSTANCE_INERT) return false;
        // The draw's view volume ends at INSTANCES_ALWAYS_FAR, so a placement with at least that
        // range could be missed by the query and is listed to be tried every draw. The crowd is
        // left out because DrawCrowd walks the tree and does not use the list. The filter fills
        // the list as a side effect, so it must run once for each placement.
        if (!s.crowd && s.nodes[i]->rangeFar >= INSTANCES_ALWAYS_FAR && s.always.size() < INSTANCES_ALWAYS) {
            s.always.push_back(i);
            return false;
        }
        // Past a full always list a far placement goes into the octree.
        return true;
    });
}

void ForgetState(SetState *s) { *s = SetState{}; }

}  // namespace

// ---- names

bool InstancesNameMatch(const char *record, const char *node)
{
    const size_t r = strnlen(record, INSTANCES_NAME), n = strnlen(node, INSTANCES_NAME);
    // Without this an empty record would match nameless nodes, and r - 1 below would wrap to a
    // huge length for a node name of six characters.
    if (r == 0) return false;
    if (r == n) return strncasecmp(record, node, r) == 0;
    // A longer node name matches when it has exactly six characters more, and then the record's
    // last character is not compared. A record "Tree1" of 5 characters matches an 11-character
    // node name that begins with "Tree", in any case.
    return n == r + 6 && strncasecmp(record, node, r - 1) == 0;
}

MeshTreeNode *InstancesFindObject(InstanceSet *set, const char *recordName, bool cutOutside)
{
    SetState *s = StateOf(set);
    if (!s) return nullptr;
    char name[INSTANCES_NAME + 1];
    // The field may fill its full width with no ending zero, so the length is bounded and the copy
    // ends itself.
    const size_t length = strnlen(recordName, INSTANCES_NAME);
    std::memcpy(name, recordName, length);
    name[length] = 0;
    // "Standoutside" is looked up as "Stand". A record named just "outside" becomes empty and
    // finds nothing. Object records ask for this cut, placement records do not.
    if (cutOutside && length >= 7 && strncasecmp(name + length - 7, "outside", 7) == 0) name[length - 7] = 0;
    for (MeshTreeNode *n : s->nodes)  // node-table order: root first, then depth-first
        if ((n->flags & QK_MESHTREE_NODE_INSTANCE) && InstancesNameMatch(name, n->name)) return n;
    return nullptr;
}

// ---- rules

float InstancesDepth(float viewZ) { return viewZ * (INSTANCES_DEPTH_UNIT / gViewDetailScale); }

// With distances 100 and 300 and three levels, a depth of 50 gives level 0, 200 and exactly 300
// give level 1, and 301 gives level 2. The walk stops at the first distance not passed, so they
// must ascend; the last level has no end, and null distances keep level 0.
uint32_t InstancesLevelAt(const float *switchDistances, uint32_t count, float depth)
{
    uint32_t level = 0;
    while (switchDistances && level + 1 < count && depth > switchDistances[level]) level++;
    return level;
}

// The near end allows for the bound's size: with a radius of 50 a centre 49 units behind the
// camera still passes. The far end compares the centre alone.
bool InstancesInRange(float depth, float farDistance, float radius) { return depth < farDistance && depth > -radius; }

uint32_t InstancesDrawnCount() { return uint32_t(sDrawn.size()); }
// The pointer is good only until the next draw or clear, which empties the list.
const InstancesDrawn *InstancesDrawnAt(uint32_t i) { return i < sDrawn.size() ? &sDrawn[i] : nullptr; }
void InstancesDrawnClear() { sDrawn.clear(); }

// ---- sets

bool InstancesBuilt(const InstanceSet *set) { return StateOf(set) != nullptr && set->instance != nullptr; }

void InstancesBuild(InstanceSet *set, ModelType *type)
{
    const char *file = "instance set";
    // The name only serves the messages; a set that is neither track part, or has no file open,
    // keeps the general one.
    for (uint32_t part : {uint32_t(TRACK_PART_I), uint32_t(TRACK_PART_C)})
        if ((part == TRACK_PART_I ? &gTrackInstanceSetI : &gTrackInstanceSetC) == set && gTrackParts[part].file)
            file = QKFileGetName(gTrackParts[part].file);
    InstancesBuildNamed(set, type, file);
}

void InstancesBuildNamed(InstanceSet *set, ModelType *type, const char *file)
{
    // A set without an image or already built is left as it is, so a repeated call does no harm to
    // a built set.
    if (set->handle == QK_MEMORY_NONE || StateOf(set)) return;
    SetState *s = FreeState();
    if (!s) return;
    set->model = QK3DModelCreate(set->handle, 0, uint8_t(set->textures), type);
    if (!set->model) return;
    if (!QKMeshTreeUsable(set->model)) {
        QK3DModelFree(set->model);
        set->model = nullptr;
        return;
    }
    // The slot is claimed before FindObjects runs, because that reads the set and the crowd flag
    // to decide which objects are signal lights.
    s->set = set;
    s->crowd = set == &gTrackInstanceSetC;
    s->base = static_cast<uint8_t *>(QKMemoryGetPointer(set->handle));
    s->size = QKMemoryGetSize(set->handle);
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(set->model);
    bool ok = true;
    if (!tree->nodeTable) ok = Refuse(file, "node table", 0);
    const uint32_t total = ok ? QKMeshTreeNodeTotal(tree) : 0;
    // Node indices are used directly in sVisible and must fit the 16-bit entries of sHits, so a
    // larger tree is refused whole.
    if (ok && total >= INSTANCES_MAX_NODES) ok = Refuse(file, "node count", total);
    if (ok) {
        // Both directions of the index are filled before FindObjects, which looks nodes up while
        // it walks.
        for (uint32_t i = 0; i < total; i++) {
            s->nodes.push_back(QKMeshTreeNodeAt(tree, i));
            s->indexOf[s->nodes.back()] = i;
        }
        s->placementObject.assign(total, -1);
        s->placements.assign(total, PlacementInfo{0, nullptr});
        s->objectOfNode.assign(total, -1);
        ok = FindObjects(*s, file);
    }
    if (!ok) {
        for (SetState &other : sStates)
            if (&other == s) ForgetState(s);
        // After a refusal the set has no model and no slot, so InstancesBuilt reports false and a
        // later build starts from the beginning.
        QK3DModelFree(set->model);
        set->model = nullptr;
        return;
    }
    QK3DModelSetFlags(set->model, 1024);
    // Drawing goes through the instance, and the signal hooks below are set on its nodes.
    set->instance = QK3DInstanceCreate(gQKRootFrame, set->model);
    if (!s->crowd) InstallSignalHooks(*s);
    std::memset(sVisible, 0, sizeof sVisible);
    if (s->crowd) set->model->type->setMeshFlags(set->model, 2304);
    BuildDrawOctree(*s);
    const Bound bound = SetBound(*s);
    // Inert objects and those without collision polygons are left out. Ranges play no part, so
    // this octree needs no rebuilding when the section changes them.
    set->collisionOctree = BuildOctree(*s, bound, [](const ObjectInfo &o, uint32_t) {
        return o.hasMeshes && o.collides && o.kinds[0] != INSTANCE_INERT;
    });
    if (s->crowd) {
        // CrowdAnimate changes the textures of the first mesh of "Crowd_H_0" and of the node after
        // it. Both are reset first, so a set without those nodes leaves nothing to animate.
        gCrowdAnimation.rectTexture = gCrowdAnimation.frameTexture = -1;
        if (MeshTreeNode *h = QKMeshTreeFindNode(set->model, "Crowd_H_0", 0)) {
            if (const Mesh *m = QKMeshTreeGetMesh(h, 0)) gCrowdAnimation.rectTexture = m->textureId;
            if (MeshTreeNode *f = QKMeshTreeNodeSibling(h))
                if (const Mesh *m = QKMeshTreeGetMesh(f, 0)) gCrowdAnimation.frameTexture = m->textureId;
        }
    }
}

void InstancesFree(InstanceSet *set)
{
    SetState *s = StateOf(set);
    // The registered signal nodes belong to the instance destroyed below, so the registrations go
    // first.
    if (s && !s->crowd) TrackSignalClearRegistered();
    if (set->drawOctree != QK_MEMORY_NONE) QKMemoryFree(set->drawOctree);
    if (set->collisionOctree != QK_MEMORY_NONE) QKMemoryFree(set->collisionOctree);
    set->drawOctree = set->collisionOctree = QK_MEMORY_NONE;
    // The instance was made from the model and is destroyed before it.
    if (set->instance) QK3DInstanceDestroy(set->instance);
    if (set->model) QK3DModelFree(set->model);
    set->instance = nullptr;
    set->model = nullptr;
    if (s) {
        // The crowd flag is read here for the last time, since ForgetState resets the whole slot.
        if (s->crowd) gCrowdAnimation.rectTexture = gCrowdAnimation.frameTexture = -1;
        ForgetState(s);
    }
}

// ---- the section

bool InstancesSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < INSTANCES_SECTION_HEADER) {
        std::snprintf(why, whySize, "%u bytes, its header needs %u", bytes, uint32_t(INSTANCES_SECTION_HEADER));
        return false;
    }
    // The header holds the two counts and then the two offsets, objects before placements.
    int32_t counts[2];
    uint32_t offsets[2];
    std::memcpy(counts, section, 8);
    std::memcpy(offsets, section + 8, 8);
    const char *names[2] = {"object", "placement"};
    const uint32_t sizes[2] = {INSTANCES_OBJECT_RECORD, INSTANCES_PLACEMENT_RECORD};
    // The counts are signed, so negatives are refused first. The product is made in 64 bits, where
    // a huge count cannot wrap to a small size and pass.
    for (int k = 0; k < 2; k++)
        if (counts[k] < 0 || uint64_t(offsets[k]) + uint64_t(counts[k]) * sizes[k] > bytes) {
            std::snprintf(why, whySize, "%d %s records at offset %u run past its %u bytes", counts[k], names[k],
                          offsets[k], bytes);
            return false;
        }
    // Each name must end within its field. This comes second because it reads records that the
    // loop above has placed inside the section.
    for (int k = 0; k < 2; k++)
        for (int32_t i = 0; i < counts[k]; i++)
            if (!std::memchr(section + offsets[k] + uint32_t(i) * sizes[k], 0, INSTANCES_NAME)) {
                std::snprintf(why, whySize, "the name of %s record %d is not ended within %u bytes", names[k], i,
                              uint32_t(INSTANCES_NAME));
                return false;
            }
    return true;
}

int32_t InstancesSectionHandler(uint8_t *section, uint32_t bytes)
{
    if (!section) return 0;
    char why[160];
    if (!InstancesSectionCheck(section, bytes, why, sizeof why)) {
        QKDebugPrint("Instances: the track data's \"Instances\" section is refused: %s.", why);
        return -1;
    }
    int32_t objects, placements;
    uint32_t objectsAt, placementsAt;
    std::memcpy(&objects, section, 4);
    std::memcpy(&placements, section + 4, 4);
    std::memcpy(&objectsAt, section + 8, 4);
    std::memcpy(&placementsAt, section + 12, 4);
    // The section only changes a set that is already built. Before that there are no nodes to take
    // the distances, and the section is passed over without an error.
    SetState *s = StateOf(&gTrackInstanceSetI);
    if (!s) return 0;
    // An object record holds its name, the switch distances from byte 32, and the near and far
    // range at bytes 52 and 56.
    for (int32_t k = 0; k < objects; k++) {
        const uint8_t *r = section + objectsAt + uint32_t(k) * INSTANCES_OBJECT_RECORD;
        char name[INSTANCES_NAME + 1] = {};
        std::memcpy(name, r, INSTANCES_NAME);
        MeshTreeNode *node = InstancesFindObject(&gTrackInstanceSetI, name, true);
        // A name with no object in the set is skipped and the remaining records still apply.
        if (!node) continue;
        float nearDistance, farDistance;
        std::memcpy(&nearDistance, r + 52, 4);
        std::memcpy(&farDistance, r + 56, 4);
        node->rangeNear = nearDistance;
        node->rangeFar = farDistance;
        // DrawPlacement reads the placement's own range, so the object's range is copied down to
        // each child.
        for (MeshTreeNode *p = QKMeshTreeNodeChild(node); p; p = QKMeshTreeNodeSibling(p)) {
            p->rangeNear = nearDistance;
            p->rangeFar = farDistance;
        }
        for (const ObjectInfo &o : s->objects) {
            if (o.levels[0] != node || !o.switchDistances) continue;
            // The distances are written into the image itself, and InstancesLevelAt uses them from
            // there.
            for (uint32_t l = 0; l < o.levelCount; l++) std::memcpy(&o.switchDistances[l], r + 32 + 4 * l, 4);
        }
    }
    // These come after the object records, so a single placement can override the range its object
    // has just handed down.
    for (int32_t k = 0; k < placements; k++) {
        const uint8_t *r = section + placementsAt + uint32_t(k) * INSTANCES_PLACEMENT_RECORD;
        char name[INSTANCES_NAME + 1] = {};
        std::memcpy(name, r, INSTANCES_NAME);
        MeshTreeNode *node = InstancesFindObject(&gTrackInstanceSetI, name, false);
        if (!node || (node->flags & INSTANCES_NODE_ALWAYS)) continue;
        int32_t number;
        std::memcpy(&number, r + 32, 4);
        for (MeshTreeNode *p = QKMeshTreeNodeChild(node); p; p = QKMeshTreeNodeSibling(p)) {
            char *end = nullptr;
            // A placement's name must be a whole decimal number: "007" is taken as 7, while "7a"
            // and an empty name match nothing.
            const long read = std::strtol(p->name, &end, 10);
            if (end == p->name || *end || read != number) continue;
            std::memcpy(&p->rangeNear, r + 36, 4);
            std::memcpy(&p->rangeFar, r + 40, 4);
            // The first placement with the number takes the range; a later one with the same
            // number keeps its own.
            break;
        }
    }
    // The far range decides whether a placement goes into the octree or the always list, so the
    // new ranges make the old division stale.
    if (gTrackInstanceSetI.drawOctree != QK_MEMORY_NONE) BuildDrawOctree(*s);
    return 0;
}

// ---- drawing

static void UseLightRecord(const LightRecord *light, const QKMatrix &m)
{
    // The frames come from InstancesClassInit. Without them the light set is not touched.
    if (!sAmbientFrame || !sDirectionalFrame) return;
    // The one ambient light is filled anew for each record, so the light set must be used before
    // the next placement is drawn.
    sAmbientLight.colour = light->ambient;
    gQKLightSet[0] = LightSetEntry{&sAmbientLight, 1.0f, QK_LIGHT_AMBIENT, {}, {}};
    gQKLightCount = 1;
    const bool directional = light->directional.blue != 0 || light->directional.red != 0 || light->directional.alpha != 0;
    if (directional) {
        sDirectionalLight.colour = light->directional;
        QKVector d = {light->direction[0], light->direction[1], light->direction[2], 0.0f};
        // Turned by the matrix of the frame being drawn, so the light keeps its direction relative
        // to the placement.
        QKMatrixRotateVector(&m, &d);
        QKFrameSetDirection(sDirectionalFrame, &d);
        QKFrameInvalidate(sDirectionalFrame);
        gQKLightSet[1] = LightSetEntry{&sDirectionalLight, 1.0f, QK_LIGHT_DIRECTIONAL, {}, d};
        gQKLightCount = 2;
    }
    // DrawPlacement puts the mode back to 0 after the draw, so the next placement does not inherit
    // this light set.
    gQKLightSelectMode = 1;
}

static void DrawLevel(SetState &s, uint32_t nodeIndex, FrameNode *frame, uint32_t alphaRef, bool cull)
{
    InstanceNode *in = QKMeshTreeInstanceNodeAt(s.set->instance, nodeIndex);
    if (!in) return;
    // A level has one instance node however many placements share it, so the frame is lent for
    // this draw and then put back. The caller's temporary frame must not stay behind in the node.
    FrameNode *kept = in->frame;
    in->frame = frame;
    // The reference stays changed after the draw; InstancesDraw sets it back to 128 at its end.
    gQKMeshAlphaRef = alphaRef;
    if (cull) QKMeshTreeNodeDraw(in, nullptr, &gRenderLists[3]);
    else QKMeshTreeNodeDrawNoCull(in, nullptr, &gRenderLists[3]);
    in->frame = kept;
}

static void DrawPlacement(SetState &s, uint32_t id)
{
    const int32_t o = s.placementObject[id];
    if (o < 0) return;
    const ObjectInfo &obj = s.objects[uint32_t(o)];
    const MeshTreeNode *p = s.nodes[id];
    // The cheap tests come first: depth and range reject a placement before any frame is changed
    // or the frustum is tried.
    const float depth = InstancesDepth(ViewZ(p->local));
    if (!InstancesInRange(depth, p->rangeFar, obj.levels[0]->bound.radius)) return;
    const uint32_t level = InstancesLevelAt(obj.switchDistances, obj.levelCount, depth);
    const uint32_t kind = obj.kinds[level];
    // Kinds belong to levels, so an object can disappear at one distance and still be drawn at
    // another.
    if (kind == INSTANCE_INERT) return;
    FrameNode *frame = sPlacementFrame;
    if (kind == INSTANCE_BILLBOARD) {
        frame = sBillboardFrame;
        // A billboard takes only its position from the placement and its rotation from the
        // camera's heading.
        Upright(&frame->local, sBillboardAngle, p->local.m[3][0], p->local.m[3][1], p->local.m[3][2]);
    } else {
        frame->local = p->local;
    }
    // The local matrix was written directly, so the frame must be invalidated before its chain is
    // asked for, or the last placement's chain could come back.
    QKFrameInvalidate(frame);
    gQKObjectToView = QKFrameGetChain(frame);
    uint16_t outcode = 0;
    // The test uses the bound of the level chosen, in the space set by the chain just above.
    if (!QKBoundInFrustum(&obj.levels[level]->bound, &outcode)) return;
    const LightRecord *light = s.placements[id].light;
    if (light) UseLightRecord(light, frame->local);
    DrawLevel(s, obj.levelIndex[level], frame, gQKMeshAlphaRef, true);
    if (light) gQKLightSelectMode = 0;
    sDrawn.push_back({id, level, kind, frame->local});
}

static void DrawCrowd(SetState &s, uint32_t base)
{
    MeshTreeHeader *tree = reinterpret_cast<MeshTreeHeader *>(s.base);
    auto index = [&](const MeshTreeNode *n) -> int32_t {
        const auto it = s.indexOf.find(n);
        return it == s.indexOf.end() ? -1 : int32_t(it->second);
    };
    // The children of the root are groups, and the first child of a group holds the models. Those
    // come in pairs of siblings, near model then far model, so the inner loop moves on by two
    // nodes.
    for (MeshTreeNode *g = QKMeshTreeNodeChild(QKMeshTreeRoot(tree)); g; g = QKMeshTreeNodeSibling(g)) {
        MeshTreeNode *holder = QKMeshTreeNodeChild(g);
        if (!holder) continue;
        for (MeshTreeNode *e = QKMeshTreeNodeChild(holder); e;) {
            MeshTreeNode *far = QKMeshTreeNodeSibling(e);
            const float depth = InstancesDepth(ViewZ(e->local));
            int32_t nearRef, farRef;
            CrowdDissolve(depth, base, &nearRef, &farRef);
            // Without a far model the near one stands in for it.
            if (!far && nearRef < 0) nearRef = farRef;
            // A model wholly behind the camera is dropped, as is one for which neither model has a
            // reference.
            if (depth > -e->bound.radius && (nearRef >= 0 || farRef >= 0)) {
                sPlacementFrame->local = e->local;
                QKFrameInvalidate(sPlacementFrame);
                gQKObjectToView = QKFrameGetChain(sPlacementFrame);
                uint16_t outcode = 0;
                if (QKBoundInFrustum(&e->bound, &outcode)) {
                    const int32_t ni = index(e), fi = far ? index(far) : -1;
                    // In the dissolve both models are drawn at the same place, each with its own
                    // alpha reference, and without the culling that DrawPlacement asks for.
                    if (nearRef >= 0 && ni >= 0) DrawLevel(s, uint32_t(ni), sPlacementFrame, uint32_t(nearRef), false);
                    if (farRef >= 0 && fi >= 0) DrawLevel(s, uint32_t(fi), sPlacementFrame, uint32_t(farRef), false);
                    sDrawn.push_back({uint32_t(ni), uint32_t(nearRef >= 0 ? 0 : 1), 0, e->local});
                }
            }
            e = far ? QKMeshTreeNodeSibling(far) : nullptr;
        }
    }
    gQKMeshAlphaRef = 128;
}

void InstancesDraw(InstanceSet *set, uint32_t renderTime)
{
    SetState *s = StateOf(set);
    if (!s || !set->instance) return;
    // The crowd and the scenery each have their own option; when it is off, the list of the last
    // draw is kept as well.
    if (!gGameOptions[s->crowd ? 8 : 5]) return;
    sDrawn.clear();  // the record of this draw only
    const uint32_t base = CrowdAlphaBase(gCrowdExcitement.level);
    // The crowd is animated only when it is really drawn, so its counter stands still while it is
    // switched off.
    if (s->crowd) CrowdAnimate(set, renderTime);
    // Kept so that the caller's planes come back at the end, whatever was selected while drawing.
    ClipPlaneSet *const planes = gQKCurrentClipPlanes;
    sPlacementFrame = QKFrameCreate(gQKRootFrame);
    sBillboardFrame = QKFrameCreate(gQKRootFrame);
    SceneryUpdateView(set->viewNear, set->viewFar);
    // Billboard meshes stand a quarter turn away from the heading; the segment gather adds the
    // same turn.
    sBillboardAngle = CameraHeading() + kPi * 0.5f;
    gQKLightMask = 0xffffffffu;
    if (s->crowd) {
        DrawCrowd(*s, base);
    } else {
        uint32_t hits = 0;
        if (set->drawOctree != QK_MEMORY_NONE) {
            // The volume is cut at INSTANCES_ALWAYS_FAR. Placements with a longer range come from
            // the always list instead.
            const ViewVolume *volume = QK3DBuildFrustum(&gQKCameraMatrix, 0.0f, INSTANCES_ALWAYS_FAR);
            hits = QKOctreePackedQueryFrustum(QKMemoryGetPointer(set->drawOctree), volume, sHits, INSTANCES_MAX_NODES);
        }
        // Hits are marked first and drawn afterwards, so a placement found by more than one route
        // is drawn once in this pass, and the order follows the ids.
        for (uint32_t i = 0; i < hits; i++)
            if (sHits[i] < INSTANCES_MAX_NODES) sVisible[sHits[i]] = 1;
        for (uint32_t id : s->always) sVisible[id] = 1;
        for (uint32_t id = 0; id < s->nodes.size(); id++) {
            if (!sVisible[id]) continue;
            // Lowered before the draw, so the array is clear for the next call even when the
            // placement is rejected.
            sVisible[id] = 0;
            DrawPlacement(*s, id);
        }
        for (uint32_t o : s->alwaysNodes)
            for (MeshTreeNode *p = QKMeshTreeNodeChild(s->objects[o].levels[0]); p; p = QKMeshTreeNodeSibling(p))
                DrawPlacement(*s, s->indexOf[p]);
        TrackSignalDrawRegistered();
    }
    gQKCurrentClipPlanes = planes;
    // No instance node still refers to these frames, since DrawLevel put the old ones back.
    QKFrameDestroy(sPlacementFrame);
    QKFrameDestroy(sBillboardFrame);
    sPlacementFrame = sBillboardFrame = nullptr;
    gQKMeshAlphaRef = 128;
}

// ---- the crowd

static const uint8_t kFrames0[32] = {28, 23, 7,  15, 27, 31, 16, 22, 21, 3,  17, 12, 0, 24, 4,  2,
                                     14, 20, 19, 25, 5,  30, 13, 18, 29, 8,  26, 9,  11, 1, 6,  10};
static const uint8_t kFrames1[16] = {14, 6, 2, 9, 3, 15, 12, 1, 4, 7, 11, 8, 13, 10, 0, 5};
static const uint8_t kFrames2[8] = {4, 0, 5, 2, 7, 3, 6, 1};
static const uint8_t kFrames3[4] = {1, 3, 2, 0};
static const uint8_t kFrames4[2] = {0, 1};
static const uint8_t *const kFrameTables[5] = {kFrames0, kFrames1, kFrames2, kFrames3, kFrames4};

// Written so that a value that is not a number fails the first test and gives 0.
static float Unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A level of 0 gives 255, 0.5 gives 255 - 31 = 224, and 1 gives 192.
uint32_t CrowdAlphaBase(float level) { return 255u - uint32_t(63.0f * Unit(level)); }

// A result of -1 means that model is not drawn. With a base of 192 the span is 63: at depth
// 1625000 t is 0.25, so the near model holds 192 and the far one has come down to 255 - 31 = 224.
// At 1875000 the roles are swapped: the far model holds 192 and the near one has gone up to 224.
// One model is thus at the base throughout.
void CrowdDissolve(float depth, uint32_t base, int32_t *nearRef, int32_t *farRef)
{
    const int32_t b = int32_t(base), span = 255 - b;
    *nearRef = *farRef = -1;
    if (depth < 1500000.0f) {
        *nearRef = b;
    } else if (depth > 2000000.0f) {
        *farRef = b;
    } else {
        const float t = (depth - 1500000.0f) * 0.000002f;
        *nearRef = t <= 0.5f ? b : 255 - int32_t((1.0f - 2.0f * (t - 0.5f)) * float(span));
        *farRef = t <= 0.5f ? 255 - int32_t(2.0f * t * float(span)) : b;
    }
}

// The curve rises quickly and then flattens: a target of 0.25 gives 4.9 * 0.4375 = 2.14, so level
// 2; 0.5 gives 3.67, so level 3; 1 gives 4.9, so level 4.
uint32_t CrowdExcitementLevel(float target)
{
    const float e = Unit(target), r = 1.0f - e;
    const uint32_t l = uint32_t(4.9f * (1.0f - r * r));
    return l > 4 ? 4 : l;
}

uint32_t CrowdFrameEntry(uint32_t level, uint32_t counter)
{
    if (level > 4) level = 4;
    // The tables shrink from 32 entries to 2, halving with each level, and the mask shrinks with
    // them. At level 2 the mask is 7, so a counter of 13 reads entry 5.
    return kFrameTables[level][counter & (31u >> level)];
}

// The rectangle is left, top, right and bottom in cells of a grid 8 wide and 4 high. Blocks grow
// with the level: 1 by 1, 2 by 1, 2 by 2, 4 by 2, then 8 by 2. At level 2 a value of 5 gives 2, 2,
// 4, 4; at level 3 a value of 3 gives 4, 2, 8, 4.
void CrowdCellRect(uint32_t level, uint32_t v, int32_t r[4])
{
    const int32_t x = int32_t(v);
    switch (level) {
    case 0: r[0] = x % 8, r[1] = x / 8, r[2] = r[0] + 1, r[3] = r[1] + 1; break;
    case 1: r[0] = 2 * (x % 4), r[1] = x / 4, r[2] = r[0] + 2, r[3] = r[1] + 1; break;
    case 2: r[0] = 2 * (x % 4), r[1] = (x / 2) & 2, r[2] = r[0] + 2, r[3] = r[1] + 2; break;
    case 3: r[0] = 4 * (x % 2), r[1] = x & 2, r[2] = r[0] + 4, r[3] = r[1] + 2; break;
    default: r[0] = 0, r[1] = 2 * x, r[2] = 8, r[3] = r[1] + 2; break;
    }
}

uint32_t CrowdFrameShown(uint32_t counter, float target)
{
    // Each third step returns to frame 0. The other two start from 1 or 2 and add up to 2 with the
    // target: counter 5 at target 0.5 gives 2 + 1 = 3, and the highest result is 4.
    const uint32_t f = counter % 3;
    return f == 0 ? 0 : f + uint32_t(2.9f * Unit(target));
}

void CrowdAnimate(InstanceSet *set, uint32_t renderTime)
{
    // The unsigned difference stays right when the clock wraps. Calls that come sooner than 75
    // after the last step change nothing.
    if (renderTime - gCrowdAnimation.last < 75) return;
    gCrowdAnimation.last = renderTime;
    const float e = gCrowdExcitement.target;
    const uint32_t level = CrowdExcitementLevel(e);
    // About one step in four moves by two, which keeps the cycle from looking regular.
    gCrowdAnimation.counter += (CrtRand() & 3) == 0 ? 2 : 1;
    const uint32_t v = CrowdFrameEntry(level, gCrowdAnimation.counter);
    int32_t cells[4];
    CrowdCellRect(level, v, cells);
    const int32_t library = set->textures;
    if (library < 0) return;
    if (gCrowdAnimation.frameTexture >= 0) {
        const uint32_t count = QKTexFileGetFrameCount(library, gCrowdAnimation.frameTexture);
        uint32_t frame = CrowdFrameShown(gCrowdAnimation.counter, e);
        // The texture may have fewer frames than CrowdFrameShown can ask for, so the last one
        // stands in.
        if (count && frame >= count) frame = count - 1;
        if (count) QKTexFileSetFrame(library, gCrowdAnimation.frameTexture, int32_t(frame));
    }
    if (gCrowdAnimation.rectTexture >= 0) {
        TextureInfo info = {};
        const uint32_t count = QKTexFileGetFrameCount(library, gCrowdAnimation.rectTexture);
        if (!count || !QKTexFileGetInfo(library, gCrowdAnimation.rectTexture, &info)) return;
        uint32_t frame = gCrowdAnimation.counter % 3;
        if (frame >= count) frame = count - 1;
        // The image is divided into the 8 by 4 cells of CrowdCellRect. For 256 by 128 a cell is 32
        // by 32, and cells 2, 2, 4, 4 become the pixels 64, 64, 128, 128.
        const int32_t w = int32_t(info.imageWidth) / 8, h = int32_t(info.imageHeight) / 4;
        const QKTextureRect rect = {cells[0] * w, cells[1] * h, cells[2] * w, cells[3] * h, int32_t(frame)};
        QKTexFileCopyRects(library, gCrowdAnimation.rectTexture, 1, &rect);
    }
}

// ---- collision

static void ToPlacement(const QKVector *in, QKVector *out)
{
    const QKMatrix &m = sCollideMatrix;
    // Undoes the matrix by subtracting the position and taking the dot product with each row. This
    // is the inverse only while the rows are perpendicular and of unit length, so placements must
    // not be scaled.
    const float x = in->x - m.m[3][0], y = in->y - m.m[3][1], z = in->z - m.m[3][2];
    *out = QKVector{x * m.m[0][0] + y * m.m[0][1] + z * m.m[0][2], x * m.m[1][0] + y * m.m[1][1] + z * m.m[1][2],
                    x * m.m[2][0] + y * m.m[2][1] + z * m.m[2][2], in->w};
}

static void FromPlacement(const QKVector *in, QKVector *out)
{
    // Working on a copy lets the input and output be the same vector.
    QKVector p = *in;
    QKMatrixTransformPoint(&sCollideMatrix, &p);
    *out = p;
}

static const MeshTreeNode *PlacementOfWord(uint32_t word)
{
    // A word carries a node index but not its set, and it is read here as an index into the
    // scenery set. Words gathered from another set would name the wrong placement.
    const SetState *s = StateOf(&gTrackInstanceSetI);
    return s && word < s->nodes.size() ? s->nodes[word] : nullptr;
}

static uint32_t PlacementPrepare(uint32_t instance)
{
    // The matrix must match the one used when gathering, since the polygons are in the placement's
    // own space. A word out of range leaves the last matrix in force.
    if (const MeshTreeNode *p = PlacementOfWord(instance)) sCollideMatrix = p->local;
    gQKCollideTransform.toNodeStart = ToPlacement;
    gQKCollideTransform.toNodeEnd = ToPlacement;
    gQKCollideTransform.toWorld = FromPlacement;
    return 0;
}

static uint32_t BillboardPrepare(uint32_t instance)
{
    // The matrix is rebuilt from the angle that the segment gather left behind, with the position
    // rounded to whole units.
    if (const MeshTreeNode *p = PlacementOfWord(instance))
        Upright(&sCollideMatrix, sBillboardAngle, std::round(p->local.m[3][0]), std::round(p->local.m[3][1]),
                std::round(p->local.m[3][2]));
    gQKCollideTransform.toNodeStart = ToPlacement;
    gQKCollideTransform.toNodeEnd = ToPlacement;
    return 0;
}

static void Rotate(uint32_t, const QKVector *direction, QKVector *out)
{
    // Directions take only the rotation, not the position.
    QKMatrixRotateVectorTo(&sCollideMatrix, direction, out);
}

static void ZeroVelocity(BodyContact *) {}

CollisionHandler gInstancesBillboardHandler = {0, QKCOLLIDE_TAG_HANDLER, BillboardPrepare, Rotate, ZeroVelocity};
CollisionHandler gInstancesPlacementHandler = {0, QKCOLLIDE_TAG_HANDLER, PlacementPrepare, Rotate, ZeroVelocity};

namespace {
// Writes a header and the records the collect gives; takes the header back
// when none came. Returns the new count.
template <typename Collect>
uint32_t Emit(uint32_t n, uint32_t *out, uint32_t capacity, uint32_t handler, uint32_t word, Collect collect)
{
    // A useful entry needs two header words and at least one polygon.
    if (n + 3 > capacity) return n;
    CollisionCacheRecord *found[QK_MESHTREE_CANDIDATES];
    uint32_t room = capacity - n - 2;
    if (room > QK_MESHTREE_CANDIDATES) room = QK_MESHTREE_CANDIDATES;
    uint32_t got = collect(found, room);
    // Only room records can have been stored, so a larger count from the collect is cut to that.
    if (got > room) got = room;
    if (!got) return n;
    // Multiplying by 4 leaves the two low bits for the tag that tells a handler word apart; the
    // placement id follows, then the polygons.
    out[n++] = handler * 4 + QKCOLLIDE_TAG_HANDLER;
    out[n++] = word;
    for (uint32_t k = 0; k < got; k++) out[n++] = QKCollidePolygonWord(found[k]);
    return n;
}

// The integer box around the world box's corners taken into the frame.
QKIBox BoxInFrame(const QKIBox *box)
{
    QKIBox local;
    QKIBoxClear(&local);
    // The bits of c choose the corner: 5 takes the largest x, the smallest y and the largest z.
    // All eight are needed because after a rotation any of them may be the outermost. The caller
    // must have set sCollideMatrix first.
    for (int c = 0; c < 8; c++) {
        const QKVector w = {float(c & 1 ? box->max.x : box->min.x), float(c & 2 ? box->max.y : box->min.y),
                            float(c & 4 ? box->max.z : box->min.z), 1.0f};
        QKVector l;
        ToPlacement(&w, &l);
        const QKIVector p = {QKRoundToInt(l.x), QKRoundToInt(l.y), QKRoundToInt(l.z), 0};
        QKIBoxAddPoint(&local, &p);
    }
    return local;
}
}  // namespace

uint32_t InstancesGatherBox(InstanceSet *set, const QKIBox *box, uint32_t *out, uint32_t capacity)
{
    SetState *s = StateOf(set);
    if (!s || set->collisionOctree == QK_MEMORY_NONE || !set->model) return 0;
    const uint32_t hits =
        QKOctreePackedQueryBox(QKMemoryGetPointer(set->collisionOctree), box, sHits, INSTANCES_MAX_NODES);
    // Marking the nodes and then walking them in order gives each placement once, by rising id,
    // however the octree returned them.
    for (uint32_t i = 0; i < hits; i++)
        if (sHits[i] < s->nodes.size()) s->nodes[sHits[i]]->flags |= QK_MESHTREE_NODE_MARKED;
    uint32_t n = 0;
    for (uint32_t id = 0; id < s->nodes.size(); id++) {
        MeshTreeNode *p = s->nodes[id];
        if (!(p->flags & QK_MESHTREE_NODE_MARKED)) continue;
        // Cleared before any of the tests below can skip the placement, so no mark is left for the
        // next gather.
        p->flags &= ~QK_MESHTREE_NODE_MARKED;
        const int32_t o = s->placementObject[id];
        if (o < 0) continue;
        const ObjectInfo &obj = s->objects[uint32_t(o)];
        // Only solid objects answer a box. Billboards and the two segment kinds are left to the
        // segment gather.
        if (obj.kinds[0] != INSTANCE_SOLID || !obj.collides) continue;
        // The octree works with the placement's world box; this tests the bound itself under the
        // placement's matrix.
        if (!QKBoundTestBox(&obj.levels[0]->bound, &p->local, box)) continue;
        // Must be set before BoxInFrame, which takes the corners through it.
        sCollideMatrix = p->local;
        const QKIBox local = BoxInFrame(box);
        n = Emit(n, out, capacity, gInstancesPlacementHandler.index, id, [&](CollisionCacheRecord **f, uint32_t room) {
            return QKMeshTreeCollectBox(set->model, &local, f, room, obj.levels[0]);
        });
    }
    return n;
}

uint32_t InstancesGatherSegment(InstanceSet *set, const QKIVector *start, const QKIVector *end, uint32_t *out,
                                uint32_t capacity)
{
    SetState *s = StateOf(set);
    if (!s || set->collisionOctree == QK_MEMORY_NONE || !set->model) return 0;
    const int32_t a[3] = {start->x, start->y, start->z}, b[3] = {end->x, end->y, end->z};
    const uint32_t hits =
        QKOctreePackedQuerySegment(QKMemoryGetPointer(set->collisionOctree), a, b, sHits, INSTANCES_MAX_NODES);
    uint32_t n = 0;
    // Billboards take part only when this flag is set, and their entries come before those of the
    // other kinds.
    if (gQKCollideFlags & 0x04) {
        const QKVector &eye = *reinterpret_cast<const QKVector *>(gQKCameraMatrix.m[3]);
        const auto atEye = [&](const QKIVector *p) {
            return float(p->x) == eye.x && float(p->y) == eye.y && float(p->z) == eye.z;
        };
        // A segment that touches the camera's position meets billboards as they are drawn. Any
        // other sees them turned to face along itself: a segment running towards +z has a heading
        // of 0 and gives a quarter turn.
        sBillboardAngle = atEye(start) || atEye(end)
                              ? CameraHeading() + kPi * 0.5f
                              : std::atan2(float(end->x - start->x), float(end->z - start->z)) + kPi * 0.5f;
        for (uint32_t i = 0; i < hits; i++) {
            const uint32_t id = sHits[i];
            if (id >= s->nodes.size() || s->placementObject[id] < 0) continue;
            const ObjectInfo &obj = s->objects[uint32_t(s->placementObject[id])];
            if (obj.kinds[0] != INSTANCE_BILLBOARD || !obj.collides) continue;
            n = Emit(n, out, capacity, gInstancesBillboardHandler.index, id,
                     [&](CollisionCacheRecord **f, uint32_t room) {
                         return QKMeshTreeCollectAll(set->model, f, room, obj.levels[0]);
                     });
        }
    }
    // The box around the whole segment serves as a coarse test, so an object near a long slanting
    // segment may pass without being touched.
    QKIBox segment;
    QKIBoxClear(&segment);
    QKIBoxAddPoint(&segment, start);
    QKIBoxAddPoint(&segment, end);
    for (uint32_t i = 0; i < hits; i++) {
        const uint32_t id = sHits[i];
        if (id >= s->nodes.size() || s->placementObject[id] < 0) continue;
        const ObjectInfo &obj = s->objects[uint32_t(s->placementObject[id])];
        const uint8_t k = obj.kinds[0];
        // Besides solid objects, the two segment kinds answer here, which a box gather passes
        // over.
        if (!obj.collides || (k != INSTANCE_SOLID && k != INSTANCE_SEGMENTS && k != INSTANCE_SEGMENTS_B)) continue;
        if (!QKBoundTestBox(&obj.levels[0]->bound, &s->nodes[id]->local, &segment)) continue;
        n = Emit(n, out, capacity, gInstancesPlacementHandler.index, id, [&](CollisionCacheRecord **f, uint32_t room) {
            return QKMeshTreeCollectAll(set->model, f, room, obj.levels[0]);
        });
    }
    return n;
}

// ---- the class

static void InstancesCreate(QKGameObject *object, uint32_t)
{
    // The object stores a pointer to the set, not a copy, so the set must outlive it.
    InstanceSet *set = PendingCreate;
    std::memcpy(object->data, &set, sizeof set);
    // The animation clock starts at creation, so the first step comes 75 later and not at once.
    if (set == &gTrackInstanceSetC) gCrowdAnimation.last = gQKCurrentTime;
}

void InstancesCreateObject(InstanceSet *set)
{
    PendingCreate = set;
    QKGameObjectCreate(&gInstancesClass, 0);
    // Cleared again so that an object created by another route does not pick up an old set.
    PendingCreate = nullptr;
}

// The sets are drawn by direct calls to InstancesDraw, so the object's own hooks have nothing to
// do.
static void Nothing(QKGameObject *) {}
static void NoDraw(QKGameObject *, uint32_t) {}

static uint32_t InstancesSave(QKGameObject *object, uint8_t *out)
{
    InstanceSet *set;
    std::memcpy(&set, object->data, sizeof set);
    // A pointer means nothing in a later run, so the set is saved as an index that SetOfIndex
    // turns back.
    const int32_t index = QKGameObjectPointerToIndex(set);
    std::memcpy(out, &index, 4);
    return 4;
}

static InstanceSet *SetOfIndex(int32_t index)
{
    // The pointer is compared with the two known sets, so an index that names some other object
    // gives null.
    const void *p = QKGameObjectIndexToPointer(index);
    if (p == &gTrackInstanceSetI) return &gTrackInstanceSetI;
    if (p == &gTrackInstanceSetC) return &gTrackInstanceSetC;
    return nullptr;
}

int32_t InstancesCheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    // A record shorter than 4 bytes keeps -1, which is then the number shown in the message.
    int32_t index = -1;
    if (size >= 4) std::memcpy(&index, in, 4);
    if (size >= 4 && SetOfIndex(index)) return 0;
    std::snprintf(why, whySize, "Instances: the saved set index %d names no instance set", index);
    return -1;
}

static void InstancesLoad(QKGameObject *object, const uint8_t *in, uint32_t size)
{
    int32_t index = -1;
    if (size >= 4) std::memcpy(&index, in, 4);
    // Resolved just as in InstancesCheckRecord. An index that names neither set stores a null
    // pointer.
    InstanceSet *set = SetOfIndex(index);
    std::memcpy(object->data, &set, sizeof set);
    if (set == &gTrackInstanceSetC) gCrowdAnimation.last = gQKCurrentTime;
}

void InstancesClassInit()
{
    QKCollideRegisterHandler(&gInstancesBillboardHandler);
    QKCollideRegisterHandler(&gInstancesPlacementHandler);
    QKGameObjectSetRecordCheck(&gInstancesClass, InstancesCheckRecord);
    // The frames hang from the root frame, which must therefore exist before the class is
    // initialised.
    sAmbientFrame = QKFrameCreate(gQKRootFrame);
    sDirectionalFrame = QKFrameCreate(gQKRootFrame);
    sAmbientLight = Light{};
    sAmbientLight.kind = QK_LIGHT_AMBIENT;
    sAmbientLight.frame = sAmbientFrame;
    sDirectionalLight = Light{};
    sDirectionalLight.kind = QK_LIGHT_DIRECTIONAL;
    sDirectionalLight.frame = sDirectionalFrame;
}

void InstancesClassShutdown()
{
    // The lights hold pointers to the frames destroyed next, so they are emptied first.
    sAmbientLight = sDirectionalLight = Light{};
    if (sAmbientFrame) QKFrameDestroy(sAmbientFrame);
    if (sDirectionalFrame) QKFrameDestroy(sDirectionalFrame);
    // Null frames also make UseLightRecord return early if it is called after the shutdown.
    sAmbientFrame = sDirectionalFrame = nullptr;
}

QKGameObjectClass gInstancesClass = {
    0x28,          QKCLASS_UNREGISTERED, Nothing,          NoDraw,     InstancesCreate, Nothing, InstancesSave,
    InstancesLoad, InstancesClassInit,  InstancesClassShutdown, 1000, "Instances",     4,
};
