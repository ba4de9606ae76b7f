/*
 * Turns a car's mesh tree file and texture set into a filled CarModelRecord, and later repaints
 * that model's livery. CarModelLoad runs its stages in a fixed order: textures and tree, body
 * bounds, LOD costs, wheel points, link factors, collision models, parts, and last the maps from
 * vertex to part, which need the finished part boxes. A stage that fails reports through
 * Loader::Fail and returns false, and Unload then frees what the record holds so far. The livery
 * calls write through slots and mesh pointers gathered at load, so they depend on the model
 * staying loaded.
 */
#include "game/cars/CarModel.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QKDebug.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// Empty points each record at this table instead of copying it, so a change here reaches all
// records that still use the default.
const float kCarModelLodDistances[CAR_MODEL_MAX_LODS] = {0.075f, 0.2f, 0.5f, 0.75f, 1.25f,
                                                         2.0f,   2.5f, 3.0f, 4.0f,  5.0f};

// Raised only at the end of a good load and lowered only by CarModelRelease; a failed load goes
// through Unload directly and leaves it alone.
static uint32_t sLoaded = 0;

// The order of these three tables carries meaning: w < 2 is a front wheel, w + 2 is the rear wheel
// on the same side, and w + 1 from an even w is the other wheel of the axle.
static const char *const kWheels[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
static const char *const kCarriers[4] = {"brakes_fl", "brakes_fr", "brakes_rl", "brakes_rr"};
static const char *const kSuffix[4] = {"fl", "fr", "rl", "rr"};

enum : uint32_t {
    MESH_LIST_FLAGS = 0x900,
    NODE_KEEP_BOUND = 0x2,
    COLLISION_POLY_MARK = 0x81,
};

static const float kDefaultWheelRadius = 3293.0f;
// Added to a body's half width when it has no "wheel_fl" child to measure.
static const float kNoWheelWidening = 5000.0f;
static const float kPartMass = 5.0f;
static const float kPartBoxScale = 1.4f;
// 0x454E4001: the shadow reaches this far behind the body.
static const float kShadowBehind = 3300.0002f;

// Gives the record its "nothing held" state. Zero is a usable texture set, livery or part index,
// so those fields need -1, and the memory handles need QK_MEMORY_NONE, for Unload to tell what was
// really made. It frees nothing, so a record that still owns a model must go through Unload first.
static void Empty(CarModelRecord *record)
{
    *record = CarModelRecord{};
    record->textures = -1;
    record->currentLivery = -1;
    record->writableTexture = -1;
    record->overrideTextures = -1;
    record->overrideTexture = -1;
    record->lodDistances = kCarModelLodDistances;
    record->image = record->collisionPolysImage = record->collisionVerticesImage = QK_MEMORY_NONE;
    for (CarModelPart &part : record->parts) part.collisionImage = QK_MEMORY_NONE;
    for (int32_t &p : record->partOfId) p = -1;
    for (int32_t &p : record->collisionVertexPart) p = -1;
    for (int32_t &p : record->polyVertexPart) p = -1;
}

// ------------------------------------------------------------------ names

int32_t CarModelPartIdOf(const char *name)
{
    // The position in this list plus one is the id, so "wheel_fl" gives 1 and "wing_r" gives 8.
    // The compare is by prefix, which is why "wing_fl" and "wing_fr" stand before "wing_f": the
    // shorter name would otherwise take both.
    static const char *const kIds[8] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr",
                                        "wing_fl",  "wing_fr",  "wing_f",   "wing_r"};
    for (int32_t i = 0; i < 8; i++)
        if (std::strncmp(name, kIds[i], std::strlen(kIds[i])) == 0) return i + 1;
    return CAR_PART_NONE;
}

// Takes a length, so the text needs no terminator. Longer names are cut to leave room for the
// closing zero.
static void CopyName(char out[CAR_MODEL_PART_NAME], const char *text, size_t length)
{
    length = std::min(length, size_t(CAR_MODEL_PART_NAME - 1));
    std::memcpy(out, text, length);
    out[length] = 0;
}

// Splits a node name into part name and mass. "breakable_wing_f_m12" loses everything up to its
// first '_', leaving "wing_f_m12"; the last '_' starts "_m12", so the name is "wing_f" and the
// mass 12. Without a mass tag it returns false, leaves both outputs unwritten, and Parts passes
// the node over.
bool CarModelParseBreakable(const char *nodeName, char name[CAR_MODEL_PART_NAME], float *mass)
{
    const char *first = std::strchr(nodeName, '_');
    if (!first) return false;
    const char *rest = first + 1;
    const size_t length = std::strlen(rest);
    // The mass tag is the last '_' followed by 'm', looked for at the last
    // '_' and at the one before it.
    const char *tag = nullptr;
    const char *end = rest + length;
    for (int tries = 0; tries < 2; tries++) {
        const char *at = nullptr;
        for (const char *p = rest; p < end; p++)
            if (*p == '_') at = p;
        if (!at) break;
        if (at[1] == 'm' || at[1] == 'M') {
            tag = at;
            break;
        }
        // The second try sees only the text before the '_' just rejected, so "wing_f_m12_a" still
        // finds "_m12".
        end = at;
    }
    if (!tag) return false;
    // Digits stop being read once the value reaches 100000, so it can't pass 999999 and can't
    // overflow.
    uint32_t value = 0;
    for (const char *p = tag + 2; *p >= '0' && *p <= '9' && value < 100000; p++) value = value * 10 + uint32_t(*p - '0');
    // A tag with no digits or a zero gives the default mass, and the tag then stays in the name:
    // "wing_f_m0" is kept whole.
    if (float(value) < 1.0f) {
        *mass = kPartMass;
        CopyName(name, rest, length);
    } else {
        *mass = float(value);
        CopyName(name, rest, size_t(tag - rest));
    }
    return true;
}

// ------------------------------------------------------------------ tree helpers

static MeshTreeNode *RootOf(Model *model)
{
    // Null for a missing or unusable model; Walk and ParentIn both accept that and find nothing.
    return model && QKMeshTreeUsable(model) ? QKMeshTreeRoot(QKMeshTreeHeaderOf(model)) : nullptr;
}

// Searches depth first through the given node, its next siblings and all below them, comparing
// pointers. A node on the top level has no parent here and gives null, the same as a node that
// isn't in the tree.
static MeshTreeNode *ParentIn(MeshTreeNode *from, const MeshTreeNode *node)
{
    for (MeshTreeNode *n = from; n; n = QKMeshTreeNodeSibling(n)) {
        for (MeshTreeNode *c = QKMeshTreeNodeChild(n); c; c = QKMeshTreeNodeSibling(c))
            if (c == node) return n;
        if (MeshTreeNode *c = QKMeshTreeNodeChild(n))
            if (MeshTreeNode *found = ParentIn(c, node)) return found;
    }
    return nullptr;
}

// The stored bound of a mesh, made from its positions when the file gave none.
static const Bound *MeshBound(Mesh *mesh)
{
    // The result is stored in the mesh, so the work is done once per mesh.
    if (!(mesh->flags & QK_MESH_BOUND_VALID)) QKMeshComputeBound(mesh, QK_BOUND_SPHERE | QK_BOUND_BOX);
    return &mesh->bound;
}

// Rounded to nearest, held within 32 bits (a point beyond them is no car's).
static int64_t Round(float v)
{
    // Infinities and NaN become 0 and the rest is clamped before the call, because lrintf has no
    // defined result for a value its return type can't hold.
    const float limit = 1.0e9f;
    return std::lrintf(std::isfinite(v) ? std::max(-limit, std::min(limit, v)) : 0.0f);
}

// Visits a subtree: each node's next siblings, then its children, then its
// own meshes.
template <typename F> static void Walk(MeshTreeNode *node, F &visit)
{
    // This order decides which meshes come first in the slot lists, and so which ones are left out
    // once a list is full. The visitor is passed by reference, so its captured counters run on
    // through the recursion.
    if (!node) return;
    Walk(QKMeshTreeNodeSibling(node), visit);
    Walk(QKMeshTreeNodeChild(node), visit);
    for (uint32_t i = 0; i < uint32_t(node->meshCount); i++) visit(QKMeshTreeGetMesh(node, i));
}

// Finds the meshes painted with one texture. Either output may be null, and both null just counts.
// A slot is the address of the mesh's own textureId, so writing through it repaints the mesh.
// Matches past CAR_MODEL_MAX_SLOTS are skipped without an error.
static uint32_t CollectMeshes(Model *model, int32_t texture, Mesh **meshes, int32_t **slots)
{
    uint32_t n = 0;
    auto visit = [&](Mesh *mesh) {
        if (n >= CAR_MODEL_MAX_SLOTS || mesh->textureId != texture) return;
        if (meshes) meshes[n] = mesh;
        if (slots) slots[n] = &mesh->textureId;
        n++;
    };
    Walk(RootOf(model), visit);
    return n;
}

// The output array needs room for CAR_MODEL_MAX_SLOTS pointers unless it is null.
uint32_t CarModelCollectNodes(Model *model, int32_t texture, Mesh **out) { return CollectMeshes(model, texture, out, nullptr); }

// ------------------------------------------------------------------ loading

namespace {

// What the load stages share: the record being filled and the file path that error messages name.
struct Loader {
    CarModelRecord *record;
    char path[QK_FILE_NAME_SIZE];

    // Returns false so that a stage can report and leave in one statement. The format attribute
    // counts the hidden object pointer as argument 1, hence 2 and 3.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char what[200];
        va_list args;
        va_start(args, format);
        std::vsnprintf(what, sizeof(what), format, args);
        va_end(args);
        QKFatalError("CarModel: \"%s\": %s.", path, what);
        return false;
    }
};

}  // namespace

// A new model made from one mesh of the car's tree.
static Model *MergedModel(CarModelRecord *record, Mesh *mesh, const char *name, QKMemoryHandle *image)
{
    // The caller gets both the model and its memory image and must free both, which FreeModel
    // does. On failure neither is left: the result is null and the image handle is QK_MEMORY_NONE.
    Mesh *const meshes[1] = {mesh};
    *image = QKMeshTreeMerge(1, meshes, name);
    if (*image == QK_MEMORY_NONE) return nullptr;
    Model *model = QK3DModelCreate(*image, 0, uint8_t(record->textures), &QKMeshTreeType.base);
    if (!model) {
        // No model took the image, so it has to be freed here.
        QKMemoryFree(*image);
        *image = QK_MEMORY_NONE;
        return nullptr;
    }
    float frame = 0.0f;
    QKMeshTreeSetMorph(model, &frame, 0);
    return model;
}

// Enough for the collision models, since MergedModel builds each from a single mesh.
static Mesh *FirstMeshOf(Model *model)
{
    MeshTreeNode *root = RootOf(model);
    return root ? QKMeshTreeGetMesh(root, 0) : nullptr;
}

// Finds the body of each LOD and gives it a bound wide enough for its moving wheels. LOD 1 also
// supplies the car's extent and the shadow rectangle. A missing LOD leaves a null in lodBodies,
// and lastLod ends as the highest LOD found, so gaps are possible between them.
static void MeasureBodies(CarModelRecord *record, float rideHeight)
{
    for (uint32_t n = 0; n < CAR_MODEL_MAX_LODS; n++) {
        char name[16];
        std::snprintf(name, sizeof(name), "body_lod%u", n);
        MeshTreeNode *body = QKMeshTreeFindNode(record->model, name, 0);
        record->lodBodies[n] = body;
        if (!body) continue;
        // The bound is taken with the wheels at full droop and the front
        // ones turned across, so that it holds every pose they reach.
        MeshTreeNode *carriers[4];
        // The pose is changed in the tree itself, so the carrier matrices are kept here; an entry
        // is filled only where the carrier exists.
        QKMatrix saved[4];
        for (uint32_t w = 0; w < 4; w++) {
            carriers[w] = QKMeshTreeFindChild(body, kCarriers[w], 0);
            if (!carriers[w]) continue;
            saved[w] = carriers[w]->local;
            carriers[w]->local.m[3][1] -= rideHeight;
            if (w < 2) QKMatrixRotateY(&carriers[w]->local, 1.5707964f);
        }
        Bound bound;
        QKMeshTreeGetBound(body, &bound);
        record->lastLod = int32_t(n);
        // Full sizes, taken before the widening below, so the extent doesn't include it.
        if (n == 1)
            record->extent = QKVector{2.0f * bound.halfExtents.x, 2.0f * bound.halfExtents.y,
                                      2.0f * bound.halfExtents.z, 0.0f};
        const MeshTreeNode *wheel = QKMeshTreeFindChild(body, "wheel_fl", 0);
        // The wheel's z half extent is its radius and its x half extent half its width. With 3300
        // and 1500 the body's half width grows by 1800.
        bound.halfExtents.x += wheel ? wheel->bound.halfExtents.z - wheel->bound.halfExtents.x : kNoWheelWidening;
        body->bound = bound;
        body->flags |= NODE_KEEP_BOUND;
        // The carriers must be back at rest before the later stages, because WheelPoints and
        // LinkFactors read these matrices.
        for (uint32_t w = 0; w < 4; w++)
            if (carriers[w]) carriers[w]->local = saved[w];
        if (n == 1) {
            const QKVector &c = bound.centre, &h = bound.halfExtents;
            // The wheels were lowered by rideHeight for the bound, so adding it back undoes that
            // droop for the shadow's height. The corners then run round the rectangle, pulled in
            // by 1000 at each side and pushed out by 1000 in front and kShadowBehind at the back.
            const float y0 = c.y - h.y + rideHeight;
            record->shadowCorners[0] = QKVector{c.x - h.x + 1000.0f, y0, c.z - h.z - kShadowBehind, 0.0f};
            record->shadowCorners[1] = QKVector{c.x + h.x - 1000.0f, y0, c.z - h.z - kShadowBehind, 0.0f};
            record->shadowCorners[2] = QKVector{c.x + h.x - 1000.0f, y0, c.z + h.z + 1000.0f, 0.0f};
            record->shadowCorners[3] = QKVector{c.x - h.x + 1000.0f, y0, c.z + h.z + 1000.0f, 0.0f};
        }
    }
}

// Works out how much each LOD step saves compared with the largest saving. Steps of 400, 200 and
// 100 become 1, 0.5 and 0.25. It reads lodBodies and lastLod, so MeasureBodies must run first, and
// with lastLod at 1 or less it does nothing.
static void LodCosts(CarModelRecord *record)
{
    const int32_t last = record->lastLod;
    float largest = 0.0f;
    for (int32_t i = 1; i < last; i++)
        record->lodCost[i] = record->lodBodies[i] ? QKMeshTreeTotal(record->lodBodies[i]) : 0.0f;
    for (int32_t i = 1; i < last; i++) {
        record->lodCostStep[i] = record->lodCost[i] - record->lodCost[i + 1];
        largest = std::max(largest, record->lodCostStep[i]);
    }
    // Steps are shares of the largest; with no step there is nothing to share.
    for (int32_t i = 1; i < last; i++) record->lodCostStep[i] = largest > 0.0f ? record->lodCostStep[i] / largest : 0.0f;
}

// Finds the lowest point of each wheel in whole units: the wheel's offset plus that of its direct
// parent, less the radius in y. A wheel at y 0 under a parent at 3300 with radius 3293 gives 7.
// Just one parent level is added, and only its translation, so a rotation or a deeper nesting
// isn't taken into account.
static bool WheelPoints(Loader *l)
{
    CarModelRecord *record = l->record;
    MeshTreeNode *root = RootOf(record->model);
    const MeshTreeNode *front = QKMeshTreeFindNode(record->model, "wheel_fl", 0);
    const MeshTreeNode *rear = QKMeshTreeFindNode(record->model, "wheel_rl", 0);
    // The radius is half the height of the wheel's bound. One wheel speaks for its axle, so the
    // right wheel is given the radius of the left.
    record->frontWheelRadius = front ? front->bound.halfExtents.y : kDefaultWheelRadius;
    record->rearWheelRadius = rear ? rear->bound.halfExtents.y : kDefaultWheelRadius;
    for (uint32_t w = 0; w < 4; w++) {
        MeshTreeNode *wheel = QKMeshTreeFindNode(record->model, kWheels[w], 0);
        if (!wheel) return l->Fail("there is no \"%s\" node", kWheels[w]);
        const MeshTreeNode *parent = ParentIn(root, wheel);
        int32_t *p = record->wheelPoints[w];
        for (int a = 0; a < 3; a++) {
            int64_t v = Round(wheel->local.m[3][a]) + (parent ? Round(parent->local.m[3][a]) : 0);
            if (a == 1) v -= Round(w < 2 ? record->frontWheelRadius : record->rearWheelRadius);
            p[a] = int32_t(v);
        }
    }
    // The static deflection divides by the wheelbase and by each track.
    for (uint32_t w = 0; w < 2; w++)
        if (record->wheelPoints[w][2] == record->wheelPoints[w + 2][2])
            return l->Fail("\"%s\" and \"%s\" lie at one z (%d)", kWheels[w], kWheels[w + 2], record->wheelPoints[w][2]);
    // Compares the two wheels of an axle, 0 with 1 and 2 with 3.
    for (uint32_t w = 0; w < 4; w += 2)
        if (record->wheelPoints[w][0] == record->wheelPoints[w + 1][0])
            return l->Fail("\"%s\" and \"%s\" lie at one x (%d)", kWheels[w], kWheels[w + 1], record->wheelPoints[w][0]);
    return true;
}

// Gives the angle, in radians, that belongs to one unit of height at the brake's distance from the
// link. With the brake 500 to the side and an upright axis, d is 500 and the factor is
// -atan(1/500), about -0.002. A missing link or brake gives 0. The body of LOD 1 must exist, which
// CarModelLoad checks beforehand.
float CarModelLinkFactor(const CarModelRecord *record, const char *link, const char *brake)
{
    MeshTreeNode *body = record->lodBodies[1];
    const MeshTreeNode *l = QKMeshTreeFindChild(body, link, 0), *b = QKMeshTreeFindChild(body, brake, 0);
    if (!l || !b) return 0.0f;
    QKMatrix m;
    QKMatrixRelative(&l->local, &b->local, &m);
    // Where the brake's up axis crosses the link's horizontal plane; an up
    // axis in that plane, or a crossing at the link, gives no factor.
    if (m.m[1][1] == 0.0f) return 0.0f;
    // Slides from the brake's position along its up axis until y is 0 and takes the x reached
    // there. At x 500, y 100 and an axis leaning 0.1 in x per unit of y, d is 490.
    const float d = m.m[3][0] - m.m[3][1] * m.m[1][0] / m.m[1][1];
    if (d == 0.0f || !std::isfinite(d)) return 0.0f;
    return -std::atan(1.0f / d);
}

// A link the model lacks gets factor 0 and doesn't fail the load. Rod ends are looked up for the
// front wheels only.
static void LinkFactors(CarModelRecord *record)
{
    for (uint32_t w = 0; w < 4; w++) {
        char link[32];
        std::snprintf(link, sizeof(link), "suspension_top_%s", kSuffix[w]);
        record->suspensionTopFactor[w] = CarModelLinkFactor(record, link, kCarriers[w]);
        std::snprintf(link, sizeof(link), "suspension_bottom_%s", kSuffix[w]);
        record->suspensionBottomFactor[w] = CarModelLinkFactor(record, link, kCarriers[w]);
        std::snprintf(link, sizeof(link), "shock_top_%s", kSuffix[w]);
        record->shockTopFactor[w] = CarModelLinkFactor(record, link, kCarriers[w]);
    }
    record->rodEndFactor[0] = CarModelLinkFactor(record, "steer_rodend_fl", "brakes_fl");
    record->rodEndFactor[1] = CarModelLinkFactor(record, "steer_rodend_fr", "brakes_fr");
}

// Builds separate models for contact tests from two named nodes. The vertices are required, the
// polygons optional, and each count is checked against its limit before anything is built.
static bool CollisionModels(Loader *l)
{
    CarModelRecord *record = l->record;
    MeshTreeNode *vertices = QKMeshTreeFindNode(record->model, "collision_vertices", 0);
    Mesh *mesh = vertices ? QKMeshTreeGetMesh(vertices, 0) : nullptr;
    if (!mesh) return l->Fail("there is no \"collision_vertices\" node with a mesh");
    if (mesh->positionCount > CAR_MODEL_COLLISION_VERTEX_LIMIT)
        return l->Fail("\"collision_vertices\" holds %u vertices, over %u", mesh->positionCount,
                       CAR_MODEL_COLLISION_VERTEX_LIMIT);
    record->collisionVertices = MergedModel(record, mesh, "Car collision nodes", &record->collisionVerticesImage);
    if (!record->collisionVertices) return l->Fail("no room for the collision vertex model");
    record->collisionVertexCount = mesh->positionCount;

    MeshTreeNode *polys = QKMeshTreeFindNode(record->model, "collision_polys", 0);
    mesh = polys ? QKMeshTreeGetMesh(polys, 0) : nullptr;
    // Without polygons the load goes on: collisionPolys stays null and PartMap fills its map with
    // -1.
    if (!mesh) return true;
    if (mesh->positionCount > CAR_MODEL_MAX_POLY_VERTICES)
        return l->Fail("\"collision_polys\" holds %u vertices, over %u", mesh->positionCount,
                       CAR_MODEL_MAX_POLY_VERTICES);
    // The mark has to be in place before the merge, since the collision model is built from this
    // mesh. It replaces the top byte and keeps the other three: 0x12345678 becomes 0x81345678.
    MeshLitRecord *lit = QKMeshLitRecords(mesh);
    for (uint32_t i = 0; lit && i < mesh->litCount; i++)
        lit[i].colour = (lit[i].colour & 0x00ffffffu) | uint32_t(COLLISION_POLY_MARK) << 24;
    record->collisionPolys = MergedModel(record, mesh, "Car collision polys", &record->collisionPolysImage);
    if (!record->collisionPolys) return l->Fail("no room for the collision polygon model");
    return true;
}

// The next entry of the part table; none (refused) past its end.
static CarModelPart *AddPart(Loader *l)
{
    // The count goes up as soon as the entry is handed out, so Unload also reaches a part whose
    // setup fails halfway. The entry lies in the record's fixed array and the pointer stays good
    // as more parts are added.
    CarModelRecord *record = l->record;
    if (record->partCount >= CAR_MODEL_MAX_PARTS) {
        l->Fail("the model has over %u parts", CAR_MODEL_MAX_PARTS);
        return nullptr;
    }
    CarModelPart *part = &record->parts[record->partCount++];
    part->collisionImage = QK_MEMORY_NONE;
    return part;
}

// Fills the part table with the wheels first and the breakable nodes after them, then gives each
// part its id, break energy and box. The order counts: where boxes overlap, PartMap takes the
// earlier part, so a vertex in both a wheel and a wing box goes to the wheel.
static bool Parts(Loader *l)
{
    CarModelRecord *record = l->record;
    MeshTreeNode *body = record->lodBodies[1];
    MeshTreeNode *root = RootOf(record->model);
    for (uint32_t w = 0; w < 4; w++) {
        MeshTreeNode *wheel = QKMeshTreeFindChild(body, kWheels[w], 0);
        if (!wheel) continue;
        CarModelPart *part = AddPart(l);
        if (!part) return false;
        // A node name may fill its whole field without a closing zero, so its length is bounded by
        // the field size.
        CopyName(part->name, wheel->name, strnlen(wheel->name, QK_MESHTREE_NAME));
        part->mass = kPartMass;
        part->nodes[1] = wheel;
    }
    // The "breakable" nodes below the body in the order the node search
    // finds them (each node, then its children, then its next siblings),
    // taken in one walk.
    std::vector<MeshTreeNode *> breakables, stack{QKMeshTreeNodeChild(body)};
    while (!stack.empty()) {
        MeshTreeNode *n = stack.back();
        stack.pop_back();
        if (!n) continue;
        if (std::strncmp(n->name, "breakable", 9) == 0) breakables.push_back(n);
        // The sibling goes on first so that the child comes off first. Null links are pushed too
        // and dropped when popped.
        stack.push_back(QKMeshTreeNodeSibling(n));
        stack.push_back(QKMeshTreeNodeChild(n));
    }
    for (MeshTreeNode *node : breakables) {
        char nodeName[QK_MESHTREE_NAME + 1];
        CopyName(nodeName, node->name, strnlen(node->name, QK_MESHTREE_NAME));
        char name[CAR_MODEL_PART_NAME];
        float mass;
        // A node becomes a part only if it has a mass tag and a matching "cv_" child; the others
        // stay ordinary pieces of the body.
        if (!CarModelParseBreakable(nodeName, name, &mass)) continue;
        char cvName[CAR_MODEL_PART_NAME + 3];
        std::snprintf(cvName, sizeof(cvName), "cv_%s", name);
        MeshTreeNode *cv = QKMeshTreeFindChild(node, cvName, 0);
        if (!cv) continue;
        CarModelPart *part = AddPart(l);
        if (!part) return false;
        std::memcpy(part->name, name, sizeof(name));
        part->mass = mass;
        part->cvNode = cv;
        // The part's collision vertices are never drawn.
        QKMeshTreeSetMeshParam(cv, 0, nullptr);
        // Only the first mesh flagged for collision is used. A part with none keeps a null
        // collision model.
        for (uint32_t i = 0; i < uint32_t(node->meshCount); i++) {
            Mesh *mesh = QKMeshTreeGetMesh(node, i);
            if (!(mesh->flags & QK_MESH_COLLISION)) continue;
            part->collision = MergedModel(record, mesh, "CarPart collision polys", &part->collisionImage);
            if (!part->collision) return l->Fail("no room for the collision model of part \"%s\"", name);
            break;
        }
        // The extra 10 characters hold "breakable_", as the 3 above hold "cv_"; the name's own
        // size already counts the closing zero.
        char lodName[CAR_MODEL_PART_NAME + 10];
        std::snprintf(lodName, sizeof(lodName), "breakable_%s", name);
        for (uint32_t lod = 0; lod < CAR_MODEL_MAX_LODS; lod++)
            part->nodes[lod] = record->lodBodies[lod] ? QKMeshTreeFindChild(record->lodBodies[lod], lodName, 0) : nullptr;
    }
    for (uint32_t p = 0; p < record->partCount; p++) {
        CarModelPart &part = record->parts[p];
        part.id = CarModelPartIdOf(part.name);
        part.breakEnergy = part.id == CAR_PART_WING_F ? 1200000.0f : part.id == CAR_PART_WING_R ? 25000.0f : 1000000.0f;
        MeshTreeNode *node = part.nodes[1];
        // Without a LOD 1 node the box stays all zero.
        QKBox box{};
        if (node) {
            if (Mesh *mesh = QKMeshTreeGetMesh(node, 0)) {
                const Bound *b = MeshBound(mesh);
                // The box grows about its centre, so a half extent of 100 becomes 140 and vertices
                // a little outside the mesh still count as the part's.
                const QKVector h{b->halfExtents.x * kPartBoxScale, b->halfExtents.y * kPartBoxScale,
                                 b->halfExtents.z * kPartBoxScale, 0.0f};
                box.min = QKVector{b->centre.x - h.x, b->centre.y - h.y, b->centre.z - h.z, 1.0f};
                box.max = QKVector{b->centre.x + h.x, b->centre.y + h.y, b->centre.z + h.z, 1.0f};
            }
            QKBox placed;
            QKBoxTransform(&box, &node->local, &placed);
            box = placed;
            // The first transform brings the box only into the space of the node's parent. A wheel
            // hangs below another node, so its box needs that node's matrix as well.
            if (part.id >= CAR_PART_WHEEL_FL && part.id <= CAR_PART_WHEEL_RR)
                if (const MeshTreeNode *parent = ParentIn(root, node)) {
                    QKBoxTransform(&box, &parent->local, &placed);
                    box = placed;
                }
        }
        part.box = box;
        // The first part with an id keeps it; a later one with the same id stays in the table but
        // isn't found through partOfId.
        if (part.id > 0 && record->partOfId[part.id] < 0) record->partOfId[part.id] = int32_t(p);
    }
    return true;
}

// The first part whose box holds each vertex of the model's first mesh.
static void PartMap(CarModelRecord *record, Model *model, int32_t *map, uint32_t size)
{
    // The whole map is cleared before the mesh is looked at, so a null model or one without
    // positions leaves -1, meaning no part, throughout.
    for (uint32_t i = 0; i < size; i++) map[i] = -1;
    Mesh *mesh = FirstMeshOf(model);
    const QKVector *positions = mesh ? QKMeshPositions(mesh) : nullptr;
    if (!positions) return;
    // Held to the shorter of mesh and map, so neither is overrun.
    for (uint32_t v = 0; v < std::min(mesh->positionCount, size); v++)
        for (uint32_t p = 0; p < record->partCount; p++)
            if (QKBoxContainsPoint(&record->parts[p].box, &positions[v])) {
                map[v] = int32_t(p);
                break;
            }
}

// Opens the texture set, takes the livery textures into use, then loads and checks the mesh tree
// and makes the model. On failure it leaves what it has made in the record for CarModelLoad to
// unload.
static bool OpenFiles(Loader *l, const char *folder, uint32_t liveryCount, const uint16_t *liveryIds,
                      const uint16_t *trimIds)
{
    CarModelRecord *record = l->record;
    char setName[QK_FILE_NAME_SIZE];
    std::snprintf(setName, sizeof(setName), "Cars\\%s", folder);
    record->textures = QKTexFileOpen(setName);
    if (record->textures < 0) return false;  // the texture sets said why
    const uint32_t count = QKTexFileGetCount(record->textures);
    // All ids are checked before any texture is taken into use. The record's liveryCount is still
    // 0 here, so a refusal releases no textures.
    if (liveryCount > 32) return l->Fail("livery count %u is over 32", liveryCount);
    for (uint32_t i = 0; i < liveryCount; i++) {
        if (liveryIds[i] >= count)
            return l->Fail("livery texture %u (id %u) is not in the set \"%s\" of %u textures", i, liveryIds[i],
                           setName, count);
        if (trimIds[i] >= count)
            return l->Fail("trim texture %u (id %u) is not in the set \"%s\" of %u textures", i, trimIds[i], setName,
                           count);
    }
    for (uint32_t i = 0; i < liveryCount; i++) {
        TextureInfo info;
        QKTexFileUseTexture(record->textures, liveryIds[i], &info);
    }
    record->liveryCount = liveryCount;  // so that a release drops them
    // Only the pointers are kept, so the caller's two arrays must live as long as the loaded
    // model.
    record->liveryIds = liveryIds;
    record->trimIds = trimIds;

    record->file = QKFileOpen(l->path);
    record->image = QKFileLoad(record->file);
    if (record->image == QK_MEMORY_NONE) return false;  // the file loader said why
    // The size and contents of the image are read next, so the load must have finished.
    QKFileWaitLoaded(record->image);
    void *image = QKMemoryGetPointer(record->image);
    if (!QKMeshTreeRelocateChecked(image, QKMemoryGetSize(record->image), l->path))
        return l->Fail("the mesh tree is damaged (the reason is in the debug output)");
    QKMeshTreeAccept(image);
    // Every texture the tree names must be one of the car's set; a refused
    // image goes back to its file form, which no one has accepted.
    const MeshTreeHeader *tree = static_cast<const MeshTreeHeader *>(image);
    const uint32_t *ids = QKMeshTreeTextureIds(tree);
    // A mesh may itself have texture id -1, so that value is free to mean "no bad id found".
    int64_t badTree = -1, badMesh = -1;
    for (uint32_t i = 0; i < tree->textureCount && badTree < 0; i++)
        if (ids[i] >= count) badTree = i;
    auto visit = [&](Mesh *mesh) {
        if (mesh->textureId < -1 || mesh->textureId >= int32_t(count)) badMesh = mesh->textureId;
    };
    Walk(QKMeshTreeRoot(tree), visit);
    if (badTree >= 0 || badMesh != -1) {
        // The id is read before the image is put back, because ids points into that image.
        const uint32_t id = badTree >= 0 ? ids[badTree] : 0;
        QKMeshTreeUnrelocate(image, QK_MESHTREE_GROUP_OCTREES);
        if (badTree >= 0)
            return l->Fail("texture %u of the tree (id %u) is not in the set \"%s\" of %u textures", uint32_t(badTree),
                           id, setName, count);
        return l->Fail("a mesh's texture id %d is not in the set \"%s\" of %u textures", int32_t(badMesh), setName,
                       count);
    }
    record->model = QK3DModelCreate(record->image, 0, uint8_t(record->textures), &QKMeshTreeType.base);
    if (!record->model) return l->Fail("no model record is free");
    record->model->type->setMeshFlags(record->model, MESH_LIST_FLAGS);
    return true;
}

static void Unload(CarModelRecord *record);

// Fills the record from the given folder and file. It starts by emptying the record without
// freeing, so the record must not hold a model already. Both id arrays need liveryCount entries.
// On failure the record is empty again and the loaded count unchanged.
bool CarModelLoad(CarModelRecord *record, const char *folder, const char *file, float rideHeight,
                  uint32_t liveryCount, const uint16_t *liveryIds, const uint16_t *trimIds)
{
    Empty(record);
    Loader l{record, {}};
    std::snprintf(l.path, sizeof(l.path), "Cars\\%s\\m1\\%s.mtm", folder, file);
    bool good = OpenFiles(&l, folder, liveryCount, liveryIds, trimIds);
    if (good) {
        MeasureBodies(record, rideHeight);
        // The link factors and the parts are read from this body, so loading can't go on without
        // it.
        if (!record->lodBodies[1]) good = l.Fail("there is no LOD body 1 (\"body_lod1\")");
    }
    if (good) {
        LodCosts(record);
        good = WheelPoints(&l);
    }
    if (good) {
        LinkFactors(record);
        good = CollisionModels(&l) && Parts(&l);
    }
    if (!good) {
        Unload(record);
        return false;
    }
    PartMap(record, record->collisionVertices, record->collisionVertexPart, CAR_MODEL_MAX_COLLISION_VERTICES);
    PartMap(record, record->collisionPolys, record->polyVertexPart, CAR_MODEL_MAX_POLY_VERTICES);
    if (liveryCount) {
        // The meshes to repaint are those the file painted with livery 0 and trim 0. They are
        // gathered now because selecting another livery changes the very ids searched for.
        record->liverySlotCount = CollectMeshes(record->model, liveryIds[0], nullptr, record->liverySlots);
        record->trimSlotCount = CollectMeshes(record->model, trimIds[0], nullptr, record->trimSlots);
        // Same search over the same unchanged tree, so entry i here is the mesh whose texture id
        // liverySlots[i] points to.
        CollectMeshes(record->model, liveryIds[0], record->liveryMeshes, nullptr);
    } else {
        record->liveryIds = record->trimIds = nullptr;
    }
    sLoaded++;
    return true;
}

// The model goes before the image it was built on. Both are cleared afterwards, so a second call
// does nothing.
static void FreeModel(Model **model, QKMemoryHandle *image)
{
    if (*model) QK3DModelFree(*model);
    if (*image != QK_MEMORY_NONE) QKMemoryFree(*image);
    *model = nullptr;
    *image = QK_MEMORY_NONE;
}

// Frees whatever a load made, complete or not.
static void Unload(CarModelRecord *record)
{
    // Textures are released and the models freed while their set is still open; the set and the
    // file are closed after that. The image of a refused tree is freed as well, although no model
    // was made from it.
    if (record->textures >= 0)
        for (uint32_t i = 0; i < record->liveryCount && record->liveryIds; i++)
            QKTexFileReleaseTexture(record->textures, record->liveryIds[i]);
    FreeModel(&record->collisionPolys, &record->collisionPolysImage);
    FreeModel(&record->collisionVertices, &record->collisionVerticesImage);
    for (uint32_t p = 0; p < record->partCount; p++) FreeModel(&record->parts[p].collision, &record->parts[p].collisionImage);
    FreeModel(&record->model, &record->image);
    if (record->textures >= 0) QKTexFileClose(record->textures);
    if (record->file) QKFileClose(record->file);
    // Leaves nothing behind that a second call could free again.
    Empty(record);
}

// A null model means the load failed or the record was released before, so the count isn't lowered
// twice.
void CarModelRelease(CarModelRecord *record)
{
    if (!record->model) return;
    Unload(record);
    sLoaded--;
}

uint32_t CarModelLoadedCount() { return sLoaded; }

void CarModelSetWritableTexture(CarModelRecord *record, int32_t texture)
{
    // The number is stored even when no texture set is open.
    record->writableTexture = texture;
    if (record->textures >= 0) QKTexFileMakeWritable(record->textures, texture);
}

void CarModelSetSirenColours(CarRecord *car)
{
    if (!car) return;
    static const uint32_t kColours[4] = {0xffffff00u, 0xffff0000u, 0xffffff00u, 0xffffba00u};
    // The table has four entries; a higher team index leaves both colours as they were.
    if (car->teamIndex > 3) return;
    car->model.sirenColourA = car->model.sirenColourB = kColours[car->teamIndex];
}

// ------------------------------------------------------------------ liveries

static CarModelRecord *ModelOf(CarModelInstance *instance) { return instance ? instance->model : nullptr; }

static bool Resident(int32_t textures, int32_t texture)
{
    // Cleared first, so an info the call doesn't fill reads as not resident.
    TextureInfo info{};
    QKTexFileGetInfo(textures, texture, &info);
    return info.resident != 0;
}

// Writes the set as well as the id, which is needed when the meshes may be showing a texture from
// another set.
static void PutOnLiveryMeshes(CarModelRecord *m, int32_t textures, int32_t texture)
{
    for (uint32_t i = 0; i < m->liverySlotCount; i++) {
        m->liveryMeshes[i]->library = uint32_t(textures);
        m->liveryMeshes[i]->textureId = texture;
    }
}

// Puts on a livery and its trim in two steps, each needing its texture resident. It returns 0
// while one isn't, so the caller can ask again later, and 1 when done or when there is nothing to
// do, which includes a livery number out of range. The meshes belong to the model record, so the
// change shows on all instances that share it.
int32_t CarModelSelectLivery(CarModelInstance *instance, int32_t livery)
{
    CarModelRecord *m = ModelOf(instance);
    if (!m || livery < 0 || uint32_t(livery) >= m->liveryCount || livery == m->currentLivery) return 1;
    const int32_t id = m->liveryIds[livery];
    if (!Resident(m->textures, id)) return 0;
    // With a livery on, the meshes already use the car's own set and only the ids change.
    // Otherwise another set may be in use and both are written, unless this very texture is on
    // already.
    if (m->currentLivery >= 0) {
        for (uint32_t i = 0; i < m->liverySlotCount; i++) *m->liverySlots[i] = id;
    } else if (!(m->overrideTextures == m->textures && m->overrideTexture == id)) {
        PutOnLiveryMeshes(m, m->textures, id);
        m->overrideTextures = m->textures;
        m->overrideTexture = id;
    }
    // Until the trim is on too, the record says that no livery is selected. If the trim isn't
    // resident, the next call then can't return early and goes through both steps again.
    m->currentLivery = -1;
    m->overrideTexture = -1;
    const int32_t trim = m->trimIds[livery];
    if (!Resident(m->textures, trim)) return 0;
    for (uint32_t i = 0; i < m->trimSlotCount; i++) *m->trimSlots[i] = trim;
    m->currentLivery = livery;
    return 1;
}

// Shows a single texture from any set on the livery meshes and leaves the trim as it is. Returns 1
// if it is on, and 0, with nothing changed, if there is no model, the texture is -1 or it isn't
// resident.
int32_t CarModelSetLiveryTexture(CarModelInstance *instance, int32_t textures, int32_t texture)
{
    CarModelRecord *m = ModelOf(instance);
    if (!m || texture == -1) return 0;
    if (m->currentLivery < 0 && m->overrideTextures == textures && m->overrideTexture == texture) return 1;
    if (!Resident(textures, texture)) return 0;
    PutOnLiveryMeshes(m, textures, texture);
    // Forgetting the selected livery lets a later CarModelSelectLivery for that same number
    // repaint the meshes and not return early.
    m->currentLivery = -1;
    m->overrideTextures = textures;
    m->overrideTexture = texture;
    return 1;
}

void CarModelInit() {}
void CarModelShutdown() {}
