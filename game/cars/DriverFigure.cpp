/*
 * Draws a car's driver as a head and two body halves whose bones are posed from keyed tracks. A
 * model set is loaded first and its figures are attached to the car's seat and head nodes; the
 * hooks on those nodes then just queue the car and note its steering, and DriverFigureFlush draws
 * what was queued. Meshes, pose and sun light are shared between cars, so the flush sets them up
 * for the car in hand before drawing it. For the one car marked as the in-car car, a shared pair
 * of in-car figures takes the place of its own body halves.
 */
#include "game/cars/DriverFigure.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/track/Sky.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

DriverModelSet gDriverModelSets[DRIVER_MODEL_SETS];
DriverGestureRecord gDriverGestures[DRIVER_CARS];
// Car index plus one, so that 0 can mean no car.
int32_t gDriverInCarCar = 0;

namespace {

enum : uint16_t { LIGHT_LENT = 0x10 };  // the sun light's shade value is fixed by the car being drawn
const uint32_t kFigureList = 3;
const float kGestureLimit = 500.0f;
const float kTick = 20.0f;

// Car indices waiting for the flush. Queue lets a car in once, so one place per car is enough.
int32_t sQueue[DRIVER_CARS];
uint32_t sQueueCount = 0;

// The in-car figure: one frame under the root, kept detached between draws.
FrameNode *sInCarFrame = nullptr;
// There is one such pair for the whole game, made from the set loaded last; sInCarSet names that
// set so that freeing it also removes the pair.
ModelInstance *sInCarLeft = nullptr, *sInCarRight = nullptr;
int32_t sInCarSet = -1;

// What the pose hooks read while one figure is drawn.
struct PoseState {
    float steerTime;
    uint32_t steerTrack;
    int32_t gestureTrack;
    float gestureTime;
    float gestureWeight;
};
PoseState sPose{};

const uint8_t *Bytes(const void *p) { return static_cast<const uint8_t *>(p); }

// Copying the bytes avoids any demand on the alignment of the address.
uint32_t WordAt(const uint8_t *base, uint32_t at)
{
    uint32_t w;
    std::memcpy(&w, base + at, 4);
    return w;
}

// Returns false so that a caller can report and fail in one statement.
bool Refuse(const char *file, const char *field, uint64_t value)
{
    QKDebugPrint("DriverFigure: \"%s\": bad bone track: %s (%llu).", file ? file : "?", field,
                 (unsigned long long)value);
    return false;
}

// Keys of one kind: a relocated offset word at `at` (it holds its target's
// distance from itself) and a count.
bool ReadKeys(const uint8_t *base, uint32_t size, uint32_t at, uint32_t count, const char *file, const char *offsetField,
              const char *countField, const char *timeField, std::vector<DriverKey> *out)
{
    // No keys is valid and leaves the list empty; DriverSampleBoneTrack then takes that part of
    // the pose from the bone's own matrix.
    if (!count) return true;
    // Checked before the count is used for a resize, so a damaged file cannot ask for more keys
    // than it has bytes for.
    if (count > size / DRIVER_KEY_BYTES) return Refuse(file, countField, count);
    const uint32_t offset = at + WordAt(base, at);  // wraps back to the file's offset
    // The end is computed in 64 bits because a 32-bit sum could wrap and pass the test.
    if (offset < QK_MESHTREE_HEADER || offset % 4 || uint64_t(offset) + uint64_t(count) * DRIVER_KEY_BYTES > size)
        return Refuse(file, offsetField, offset);
    out->resize(count);
    for (uint32_t k = 0; k < count; k++) {
        DriverKey &key = (*out)[k];
        std::memcpy(&key, base + offset + k * DRIVER_KEY_BYTES, DRIVER_KEY_BYTES);
        bool finite = std::isfinite(key.time);
        for (float v : key.v) finite = finite && std::isfinite(v);
        // Times may repeat but not go back, since the search in Around relies on sorted keys. A
        // NaN would slip through the order test, hence the separate check for finite values.
        if (!finite || (k && key.time < (*out)[k - 1].time)) return Refuse(file, timeField, k);
    }
    return true;
}

// On failure the file and image stay in the part for FreeFigure to release, and a null model marks
// the part as unusable. Both late failures undo the relocation before they return.
Model *LoadFigure(DriverFigureModel *part, const char *path, int32_t textures)
{
    *part = DriverFigureModel{};
    part->image = QK_MEMORY_NONE;
    part->file = QKFileOpen(path);
    if (!part->file) return nullptr;
    part->image = QKFileLoad(part->file);
    if (part->image == QK_MEMORY_NONE) return nullptr;
    QKFileWaitLoaded(part->image);
    void *image = QKMemoryGetPointer(part->image);
    const uint32_t size = QKMemoryGetSize(part->image);
    if (!QKMeshTreeRelocateChecked(image, size, path)) return nullptr;
    // The tracks are read after the relocation, because ReadKeys expects offset words that count
    // from their own position.
    if (!DriverReadBoneTracks(image, size, path, &part->bones)) {
        QKMeshTreeUnrelocate(image, QK_MESHTREE_GROUP_OCTREES);
        return nullptr;
    }
    QKMeshTreeAccept(image);
    const MeshTreeHeader *tree = static_cast<const MeshTreeHeader *>(image);
    // With no texture set the count is 0, so a model that names any texture is refused.
    const uint32_t count = textures >= 0 ? QKTexFileGetCount(textures) : 0;
    const uint32_t *ids = QKMeshTreeTextureIds(tree);
    for (uint32_t i = 0; i < tree->textureCount; i++)
        if (ids[i] >= count) {
            QKDebugPrint("DriverFigure: \"%s\": texture %u (id %u) is not in the folder's set of %u textures.", path,
                         i, ids[i], count);
            QKMeshTreeUnrelocate(image, QK_MESHTREE_GROUP_OCTREES);
            return nullptr;
        }
    part->model = QK3DModelCreate(part->image, 0, uint8_t(textures), &QKMeshTreeType.base);
    return part->model;
}

// Releases in the reverse order of loading and skips what was not reached, so it also serves a
// part whose load stopped halfway.
void FreeFigure(DriverFigureModel *part)
{
    if (part->model) QK3DModelFree(part->model);
    if (part->image != QK_MEMORY_NONE) QKMemoryFree(part->image);
    if (part->file) QKFileClose(part->file);
    *part = DriverFigureModel{};
    part->image = QK_MEMORY_NONE;
}

// Finds the part by its model pointer. The result points into gDriverModelSets and is useful only
// while that set stays loaded.
const DriverFigureModel *FigureOf(const ModelInstance *instance)
{
    if (!instance) return nullptr;
    for (const DriverModelSet &set : gDriverModelSets)
        for (const DriverFigureModel &part : set.parts)
            if (part.model && part.model == instance->model) return &part;
    return nullptr;
}

// Clears the local placement of every node with this name in the instance; the model's own matrix
// in the source node is left alone.
void IdentityAt(ModelInstance *instance, const char *name)
{
    const MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    for (uint32_t i = 0; i < data->nodeCount; i++) {
        InstanceNode *node = QKMeshTreeInstanceNodeAt(instance, i);
        if (node && node->frame && std::strcmp(node->source->name, name) == 0) {
            QKMatrixIdentity(&node->frame->local);
            QKFrameInvalidate(node->frame);
        }
    }
}

void InstallPoseHooks(ModelInstance *instance)
{
    const MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
    if (!data) return;
    // DriverPoseBone gets this figure as its parameter and looks up the bone's tracks in it, so it
    // must be set before the first draw.
    QKMeshTreeSetInstanceParam(instance, const_cast<DriverFigureModel *>(FigureOf(instance)));
    for (uint32_t i = 0; i < data->nodeCount; i++) {
        InstanceNode *node = QKMeshTreeInstanceNodeAt(instance, i);
        if (!node) continue;
        if (node->source->flags & QK_MESHTREE_NODE_ARRAY) QKMeshTreeSetNodeHook(node, DriverPoseBone);
    }
    for (const char *name : {"root_null", "driverbody", "driverbodyright"}) IdentityAt(instance, name);
}

ModelInstance *Instance(FrameNode *frame, Model *model)
{
    return frame && model ? QK3DInstanceCreate(frame, model) : nullptr;
}

void DestroyInstance(ModelInstance **instance)
{
    if (*instance) QK3DInstanceDestroy(*instance);
    *instance = nullptr;
}

// The instances hang on the frame, so they are destroyed before it.
void DestroyInCar()
{
    DestroyInstance(&sInCarLeft);
    DestroyInstance(&sInCarRight);
    if (sInCarFrame) QKFrameDestroy(sInCarFrame);
    sInCarFrame = nullptr;
    sInCarSet = -1;
}

// Returns null for a missing car or an index outside the table; the public per-car functions rely
// on this as their range check.
DriverGestureRecord *RecordOf(const CarRecord *car)
{
    return car && car->index >= 0 && car->index < int32_t(DRIVER_CARS) ? &gDriverGestures[car->index] : nullptr;
}

// The driver model set of the car's season car entry (chosen by byte 2 of
// its start record), -1 when the season has no such entry or set.
int32_t SetOfCar(const CarRecord *car)
{
    const SeasonCarEntry *entry = SeasonCar(car->startRecord[2]);
    if (!entry || entry->driverModel >= DRIVER_MODEL_SETS || !SeasonDriverModel(entry->driverModel)) return -1;
    return int32_t(entry->driverModel);
}

void Queue(CarRecord *car, DriverGestureRecord *r)
{
    // Either flag means that the car is already in the queue. The hooks therefore call this before
    // they set their own flag; the other way round the car would not be queued.
    if (r->flags & (DRIVER_BODY_QUEUED | DRIVER_HEAD_QUEUED)) return;
    if (sQueueCount >= DRIVER_CARS) return;
    sQueue[sQueueCount++] = car->index;
    // The light holds this car's shade only while the car is being drawn, so it is copied now for
    // the figure drawn later in the flush.
    if (gSkySunLight && (gSkySunLight->flags & LIGHT_LENT)) {
        r->shade = gSkySunLight->intensity;
        r->flags |= DRIVER_SHADE_CAPTURED;
    }
}

void SetMeshTexture(Mesh *mesh, int32_t textures, uint16_t id)
{
    mesh->library = uint32_t(textures);
    mesh->textureId = int32_t(id);
}

// Visits a node's children, then its siblings, then its own meshes. The helmet list is filled in
// this order, which decides which meshes are kept when it is full.
template <typename F> void EachMesh(MeshTreeNode *node, F &visit)
{
    if (!node) return;
    EachMesh(QKMeshTreeNodeChild(node), visit);
    EachMesh(QKMeshTreeNodeSibling(node), visit);
    for (int32_t i = 0; i < node->meshCount; i++)
        if (Mesh *mesh = QKMeshTreeGetMesh(node, uint32_t(i))) visit(mesh);
}

}  // namespace

void DriverFigureSetPose(const DriverGestureRecord *record, uint32_t slot, uint32_t steerTrack)
{
    const DriverGestureRecord &r = *record;
    const DriverGesture &g = r.gesture[slot & 1];
    sPose.steerTime = r.steerBlend;
    sPose.steerTrack = steerTrack;
    if (g.id >= 0 && g.limit > 0.0f) {
        sPose.gestureTrack = g.id;
        // The render fraction carries the time on between ticks: timer 240 and fraction 0.5 give
        // (10 + 240) / 500 = 0.5.
        sPose.gestureTime = (r.renderFraction * kTick + g.timer) / g.limit;
        sPose.gestureWeight = DriverGestureWeight(sPose.gestureTime);
    } else {
        // Weight 0 leaves the pure steering pose.
        sPose.gestureTrack = 0;
        sPose.gestureTime = 0.0f;
        sPose.gestureWeight = 0.0f;
    }
}

namespace {

void DrawFigure(ModelInstance *own, ModelInstance *inCar, bool inCarCar, FrameNode *seat, int32_t textures,
                uint16_t helmet)
{
    RenderList *list = &gRenderLists[kFigureList];
    if (inCarCar && inCar && sInCarFrame && seat) {
        // The in-car models are shared as well, so they get the helmet texture at each such draw.
        // Meshes without a texture, id -1, stay without one.
        if (helmet != SEASON_NO_TEXTURE && textures >= 0) {
            auto give = [&](Mesh *mesh) {
                if (mesh->textureId != -1) SetMeshTexture(mesh, textures, helmet);
            };
            EachMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(inCar->model)), give);
        }
        // The frame is attached to this car's seat for the length of the draw and then detached,
        // ready for another car's seat.
        QKFrameAttach(sInCarFrame, seat);
        QK3DInstanceDraw(inCar, list);
        QKFrameDetach(sInCarFrame);
    } else if (own) {
        QK3DInstanceDraw(own, list);
    }
}

}  // namespace

// ---------------------------------------------------------------- bone tracks

bool DriverReadBoneTracks(const void *image, uint32_t size, const char *file, DriverBoneTable *out)
{
    out->nodes.clear();
    const uint8_t *base = Bytes(image);
    const MeshTreeHeader *tree = static_cast<const MeshTreeHeader *>(image);
    std::vector<const MeshTreeNode *> stack{QKMeshTreeRoot(tree)};
    while (!stack.empty()) {
        const MeshTreeNode *node = stack.back();
        stack.pop_back();
        if (!node) continue;
        // Each node gets an entry, even one without tracks, because DriverPoseBone looks its
        // tracks up by node index.
        out->nodes.emplace_back();
        // The sibling goes on the stack first so that the child comes off first: a node is
        // followed by its whole subtree and then by its sibling.
        stack.push_back(QKMeshTreeNodeSibling(node));
        stack.push_back(QKMeshTreeNodeChild(node));
        if (!(node->flags & QK_MESHTREE_NODE_ARRAY) || !node->block) continue;
        // The mesh-tree check has held the block and its entries inside the image.
        const uint32_t at = uint32_t(Bytes(&node->block) - base);
        const uint32_t block = at + node->block;
        const uint32_t count = WordAt(base, block);
        std::vector<DriverTrack> &tracks = out->nodes.back();
        tracks.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            // Track entries start 8 bytes into the block. Each holds the offset and count of the
            // rotation keys, then those of the position keys at byte 8.
            const uint32_t entry = block + 8 + i * DRIVER_TRACK_BYTES;
            if (!ReadKeys(base, size, entry, WordAt(base, entry + 4), file, "rotation keys offset",
                          "rotation key count", "rotation key time", &tracks[i].rotation) ||
                !ReadKeys(base, size, entry + 8, WordAt(base, entry + 12), file, "position keys offset",
                          "position key count", "position key time", &tracks[i].position)) {
                out->nodes.clear();
                return false;
            }
        }
    }
    return true;
}

// The pair of keys around t and the share of the second: nearest end key
// outside, the earlier key for equal times.
template <typename F> static void Around(const std::vector<DriverKey> &keys, float t, F &&use)
{
    const size_t n = keys.size();
    // Needs at least one key, which DriverSampleBoneTrack makes sure of before it calls.
    if (n == 1 || t <= keys[0].time) return use(keys[0], keys[0], 0.0f);
    if (t >= keys[n - 1].time) return use(keys[n - 1], keys[n - 1], 0.0f);
    for (size_t i = 0; i + 1 < n; i++) {
        const DriverKey &a = keys[i], &b = keys[i + 1];
        if (!(a.time <= t && t <= b.time)) continue;
        const float span = b.time - a.time;
        // Keys at 0.2 and 0.6 with t = 0.3 give u = 0.25. Two keys at the same time have no span,
        // and u = 0 avoids the division.
        const float u = span > 0.0f ? std::clamp((t - a.time) / span, 0.0f, 1.0f) : 0.0f;
        return use(a, b, u);
    }
    use(keys[n - 1], keys[n - 1], 0.0f);
}

void DriverSampleBoneTrack(const DriverTrack *track, float t, const QKMatrix *local, QKQuaternion *rotation,
                           QKVector *position)
{
    // Rotation and position fall back separately, so a track may turn a bone and leave its offset
    // at rest, or the reverse.
    if (!track || track->rotation.empty()) {
        QKQuaternionFromMatrix(local, rotation);
    } else {
        Around(track->rotation, t, [&](const DriverKey &a, const DriverKey &b, float u) {
            const QKQuaternion qa = {a.v[0], a.v[1], a.v[2], a.v[3]}, qb = {b.v[0], b.v[1], b.v[2], b.v[3]};
            QKQuaternionSlerp(&qa, &qb, rotation, u);
        });
    }
    if (!track || track->position.empty()) {
        *position = {local->m[3][0], local->m[3][1], local->m[3][2], 1.0f};
    } else {
        Around(track->position, t, [&](const DriverKey &a, const DriverKey &b, float u) {
            *position = {a.v[0] + (b.v[0] - a.v[0]) * u, a.v[1] + (b.v[1] - a.v[1]) * u,
                         a.v[2] + (b.v[2] - a.v[2]) * u, 1.0f};
        });
    }
}

// The weight is 1 for t from 0 to 1 and falls in a straight line outside: 1.02 gives 0.96. Times a
// little past 1 occur when the render fraction is added to a timer near its limit.
float DriverGestureWeight(float t) { return std::min(1.0f, 2.0f - 2.0f * std::fabs(t - 0.5f)); }

void DriverPoseBone(InstanceNode *node, void *parameter, RenderList *list)
{
    // A node with the no-draw flag is still posed below; it just shows no mesh of its own.
    if (!(node->source->flags & QK_MESHTREE_NODE_NO_DRAW)) QKMeshTreeNodeDraw(node, parameter, list);
    const DriverFigureModel *figure = static_cast<const DriverFigureModel *>(parameter);
    if (!figure || !node->frame || node->index >= figure->bones.nodes.size()) return;
    const std::vector<DriverTrack> &tracks = figure->bones.nodes[node->index];
    if (tracks.empty()) return;
    const QKMatrix &local = node->source->local;
    // A track number beyond the bone's list gives null, and the bone then takes its rest pose from
    // the source node.
    const DriverTrack *steer = sPose.steerTrack < tracks.size() ? &tracks[sPose.steerTrack] : nullptr;
    const DriverTrack *gesture =
        sPose.gestureTrack >= 0 && size_t(sPose.gestureTrack) < tracks.size() ? &tracks[size_t(sPose.gestureTrack)]
                                                                              : nullptr;
    QKQuaternion ra, rb, r;
    QKVector pa, pb;
    DriverSampleBoneTrack(steer, sPose.steerTime, &local, &ra, &pa);
    // A gesture the bone has no track for poses from the steering track.
    if (gesture) DriverSampleBoneTrack(gesture, sPose.gestureTime, &local, &rb, &pb);
    else rb = ra, pb = pa;
    const float w = sPose.gestureWeight;
    // Rotation and position are blended with the same weight, from the steering pose at 0 to the
    // gesture pose at 1.
    QKQuaternionSlerp(&ra, &rb, &r, w);
    QKMatrix m;
    QKMatrixIdentity(&m);
    QKQuaternionToMatrix(&r, &m);
    m.m[3][0] = pa.x + (pb.x - pa.x) * w;
    m.m[3][1] = pa.y + (pb.y - pa.y) * w;
    m.m[3][2] = pa.z + (pb.z - pa.z) * w;
    node->frame->local = m;
    QKFrameInvalidate(node->frame);
}

// ---------------------------------------------------------------- model sets

uint32_t DriverCollectBones(Model *model, Mesh **out, uint32_t count, uint32_t room)
{
    if (!model || !QKMeshTreeUsable(model)) return count;
    auto take = [&](Mesh *mesh) {
        if (count < room && mesh->textureId != -1) out[count++] = mesh;
    };
    EachMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(model)), take);
    return count;
}

void DriverModelsLoad(int32_t entry)
{
    if (entry < 0) return;
    const SeasonDriverModelEntry *e = SeasonDriverModel(uint32_t(entry));
    if (!e) return;
    if (entry >= int32_t(DRIVER_MODEL_SETS)) {
        QKDebugPrint("DriverFigure: driver model entry %d is past the %u sets.", entry, DRIVER_MODEL_SETS);
        return;
    }
    DriverModelSet &set = gDriverModelSets[entry];
    // Loading a set again frees it first. This also removes the figures of cars that use it, and
    // these cars need a new DriverFigureAttach.
    if (set.loaded) DriverModelsFree(entry);
    const char *folder = SeasonText(e->folder);
    set.textures = QKTexFileOpen(folder);
    char path[QK_FILE_NAME_SIZE];
    auto load = [&](DriverFigurePart part, const char *name, const char *form) {
        std::snprintf(path, sizeof path, form, folder, name);
        // The result is not tested here: a part that fails keeps a null model, and Instance turns
        // that into a null figure that later code skips.
        LoadFigure(&set.parts[part], path, set.textures);
    };
    // Loaded whole and at once, so nothing is left pending for later frames.
    load(DRIVER_HEAD, SeasonText(e->head), "%s\\m1\\%s.mtm");
    load(DRIVER_RIGHT, SeasonText(e->right), "%s\\m1\\%s.mtm");
    load(DRIVER_INCAR_RIGHT, "INCARR.MTM", "%s\\m1\\%s");
    load(DRIVER_LEFT, SeasonText(e->left), "%s\\m1\\%s.mtm");
    load(DRIVER_INCAR_LEFT, "INCARL.MTM", "%s\\m1\\%s");
    set.loaded = true;

    DestroyInCar();
    // Without a frame tree (no engine graphics) there is nothing to place them on.
    if (gQKRootFrame && (set.parts[DRIVER_INCAR_LEFT].model || set.parts[DRIVER_INCAR_RIGHT].model))
        sInCarFrame = QKFrameCreate(gQKRootFrame);
    if (sInCarFrame) sInCarLeft = Instance(sInCarFrame, set.parts[DRIVER_INCAR_LEFT].model);
    if (sInCarFrame) sInCarRight = Instance(sInCarFrame, set.parts[DRIVER_INCAR_RIGHT].model);
    // The hooks look up the figure by its model, so they are installed after the parts have been
    // loaded.
    if (sInCarLeft) InstallPoseHooks(sInCarLeft);
    if (sInCarRight) InstallPoseHooks(sInCarRight);
    if (sInCarFrame) QKFrameDetach(sInCarFrame);
    sInCarSet = entry;

    set.helmetCount = 0;
    for (DriverFigurePart part : {DRIVER_HEAD, DRIVER_RIGHT, DRIVER_LEFT})
        set.helmetCount = DriverCollectBones(set.parts[part].model, set.helmets, set.helmetCount, DRIVER_HELMET_MESHES);
}

void DriverModelsFree(int32_t entry)
{
    if (entry < 0 || entry >= int32_t(DRIVER_MODEL_SETS) || !gDriverModelSets[entry].loaded) return;
    // Figures made from the set go before its models.
    for (DriverGestureRecord &r : gDriverGestures)
        if (r.set == entry) {
            DestroyInstance(&r.head);
            DestroyInstance(&r.left);
            DestroyInstance(&r.right);
            r.set = -1;
        }
    // The in-car pair uses the models of this set, so it has to go before the loop below frees
    // them.
    if (sInCarSet == entry) DestroyInCar();
    DriverModelSet &set = gDriverModelSets[entry];
    for (DriverFigureModel &part : set.parts) FreeFigure(&part);
    if (set.textures >= 0) QKTexFileClose(set.textures);
    set = DriverModelSet{};
    set.textures = -1;
}

uint32_t DriverModelsLoadedCount()
{
    uint32_t n = 0;
    for (const DriverModelSet &set : gDriverModelSets) n += set.loaded;
    return n;
}

// ---------------------------------------------------------------- per car

void DriverFigureReset()
{
    // The figure pointers are overwritten here, not destroyed, so attached figures have to be
    // detached before this call.
    for (DriverGestureRecord &r : gDriverGestures) {
        r = DriverGestureRecord{};
        // The value -1 means no gesture, whereas the 0 of a cleared record would mean gesture 0
        // running.
        r.gesture[0].id = r.gesture[1].id = -1;
        r.set = -1;
    }
    sQueueCount = 0;
    gDriverInCarCar = 0;
}

void DriverFigureAttach(CarRecord *car, InstanceNode *seat, InstanceNode *head)
{
    DriverGestureRecord *r = RecordOf(car);
    if (!r) return;
    // Detaching first destroys the earlier figures, so attaching twice does not leave a second set
    // on the nodes.
    DriverFigureDetach(car);
    const int32_t s = SetOfCar(car);
    if (s < 0 || !gDriverModelSets[s].loaded) return;
    DriverModelSet &set = gDriverModelSets[s];
    r->set = s;
    if (seat && seat->frame) {
        r->left = Instance(seat->frame, set.parts[DRIVER_LEFT].model);
        r->right = Instance(seat->frame, set.parts[DRIVER_RIGHT].model);
        if (r->left) InstallPoseHooks(r->left);
        if (r->right) InstallPoseHooks(r->right);
    }
    if (head && head->frame) {
        r->head = Instance(head->frame, set.parts[DRIVER_HEAD].model);
        // The head gets no pose hooks and simply follows the car's head node.
        if (r->head) IdentityAt(r->head, "root_null");
    }
}

void DriverFigureDetach(CarRecord *car)
{
    DriverGestureRecord *r = RecordOf(car);
    if (!r) return;
    DestroyInstance(&r->head);
    DestroyInstance(&r->right);
    DestroyInstance(&r->left);
    r->set = -1;
}

void DriverStartGesture(CarRecord *car, uint32_t slot, uint32_t gesture, bool force)
{
    DriverGestureRecord *r = RecordOf(car);
    if (!r || slot > 1) return;
    DriverGesture &g = r->gesture[slot];
    // A running gesture is kept unless force is set. The gesture number is also the index of the
    // bone track it plays.
    if (g.id != -1 && !force) return;
    g.id = int32_t(gesture);
    g.timer = 0.0f;
    g.limit = kGestureLimit;
}

void DriverGestureTick(CarRecord *car)
{
    DriverGestureRecord *r = RecordOf(car);
    if (!r) return;
    for (DriverGesture &g : r->gesture) {
        if (g.id == -1) continue;
        g.timer += kTick;
        // The comparison is strict: the 25th tick brings the timer to 500 and the gesture still
        // runs, and the 26th ends it.
        if (g.timer > g.limit) g.id = -1;
    }
}

void DriverSeatHook(InstanceNode *node, void *parameter, RenderList *)
{
    CarRecord *car = static_cast<CarRecord *>(parameter);
    DriverGestureRecord *r = RecordOf(car);
    if (!r) return;
    Queue(car, r);
    r->flags |= DRIVER_BODY_QUEUED;
    r->seat = node ? node->frame : nullptr;
    r->renderFraction = car->renderFraction;
    // Half of the steering range already gives the full pose: steer 0 becomes 0.5, 0.25 becomes
    // 0.75, and 0.5 or more becomes 1.
    r->steerBlend = (std::clamp(2.0f * car->steer, -1.0f, 1.0f) + 1.0f) * 0.5f;
}

void DriverHeadHook(InstanceNode *, void *parameter, RenderList *)
{
    CarRecord *car = static_cast<CarRecord *>(parameter);
    DriverGestureRecord *r = RecordOf(car);
    if (!r) return;
    Queue(car, r);
    r->flags |= DRIVER_HEAD_QUEUED;
}

void DriverSetInCarCar(const CarRecord *car) { gDriverInCarCar = car && car->index >= 0 ? car->index + 1 : 0; }

void DriverFigureFlush()
{
    RenderList *list = &gRenderLists[kFigureList];
    for (uint32_t q = 0; q < sQueueCount; q++) {
        const int32_t index = sQueue[q];
        DriverGestureRecord &r = gDriverGestures[index];
        const SeasonTeamRecord *team = GameControlSlotTeamRecord(index);
        const uint16_t helmet = team ? team->helmetTexture : uint16_t(SEASON_NO_TEXTURE);
        CarRecord *car = nullptr;
        for (CarRecord &c : gCarPool)
            if (c.index == index) car = &c;
        // The helmets of the car's own driver set take the team's helmet.
        if (r.set >= 0 && helmet != SEASON_NO_TEXTURE && gSeasonTextures >= 0) {
            // Cars with the same set share these meshes, so the helmet texture is written again
            // for each queued car before its figures are drawn.
            const DriverModelSet &set = gDriverModelSets[r.set];
            for (uint32_t i = 0; i < set.helmetCount; i++) SetMeshTexture(set.helmets[i], gSeasonTextures, helmet);
        }
        const bool shade = (r.flags & DRIVER_SHADE_CAPTURED) && gSkySunLight;
        if (shade) {
            // Lends the light the shade noted when the car was queued; the end of this pass gives
            // it back.
            gSkySunLight->flags |= LIGHT_LENT;
            gSkySunLight->intensity = r.shade;
            gQKMeshShade = r.shade;
        }
        if (r.flags & DRIVER_HEAD_QUEUED) {
            // The flag is cleared even when there is no figure to draw, since a flag left standing
            // would keep the car out of the next queue.
            r.flags &= ~DRIVER_HEAD_QUEUED;
            if (r.head) QK3DInstanceDraw(r.head, list);
        }
        if (r.flags & DRIVER_BODY_QUEUED) {
            r.flags &= ~DRIVER_BODY_QUEUED;
            const bool service = car && car->teamIndex == 0;
            const bool inCar = gDriverInCarCar == index + 1;
            // The pose hooks read one shared pose, so it is set right before each half is drawn:
            // slot 0 for the left, slot 1 for the right. A car of team index 0 steers from tracks
            // 4 and 6 instead of 0.
            DriverFigureSetPose(&r, 0, service ? 4 : 0);
            DrawFigure(r.left, sInCarLeft, inCar, r.seat, gSeasonTextures, helmet);
            DriverFigureSetPose(&r, 1, service ? 6 : 0);
            DrawFigure(r.right, sInCarRight, inCar, r.seat, gSeasonTextures, helmet);
        }
        if (r.flags & DRIVER_SHADE_CAPTURED) {
            r.flags &= ~DRIVER_SHADE_CAPTURED;
            if (gSkySunLight) {
                gSkySunLight->flags &= uint16_t(~LIGHT_LENT);
                gSkySunLight->intensity = 1.0f;
            }
            // The mesh shade is reset even if the sun light has gone in the meantime, so one car's
            // shade does not carry over to what is drawn next.
            gQKMeshShade = 1.0f;
        }
    }
    sQueueCount = 0;
}

uint32_t DriverFigureQueued(int32_t *cars, uint32_t room)
{
    for (uint32_t i = 0; i < sQueueCount && i < room; i++) cars[i] = sQueue[i];
    // Returns the full queue length even when room was smaller, so a caller can tell that the list
    // was cut short.
    return sQueueCount;
}
