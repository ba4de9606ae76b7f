// Car models: the demo race and service cars measured against their writer's
// description (LOD bounds, shadow corners, wheel points and radii, link
// factors, LOD costs, the part table and its maps, livery slots), the
// breakable-name parsing, livery selection, siren colours, and models the
// car code cannot use refused by field.
#include "engine/QK3D/QKMesh.h"
#include "game/cars/Car.h"
#include "game/cars/CarModel.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/CarModelWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both lists are read with one count of 2, and the loaded record keeps the pointer to the livery
// list, so the arrays must outlive every load made with them. Livery i pairs texture kLiveries[i]
// with trim kTrims[i].
const uint16_t kLiveries[2] = {0, 1}, kTrims[2] = {2, 3};
const float kRide = 800.0f;  // the demo cars' largest ride height, internal units

// ------------------------------------------------------------------ the writer's tree

const MeshTreeWriterNode *Find(const MeshTreeWriterNode &n, const std::string &name)
{
    // Depth first, a node before its children, so the first match in tree order wins. The same
    // node name occurs in several LOD bodies; start the search at a body to get that body's copy.
    if (n.name == name) return &n;
    for (const MeshTreeWriterNode &c : n.children)
        if (const MeshTreeWriterNode *f = Find(c, name)) return f;
    return nullptr;
}

// What the engine's total gives: every mesh's index count plus 50.
float Cost(const MeshTreeWriterNode &n)
{
    // Index counts plus 50 are whole numbers, so the float sum stays exact at these sizes and the
    // test can compare costs for equality.
    float sum = 0.0f;
    for (const MeshWriterImage &m : n.meshes) sum += float(m.indices.size()) + 50.0f;
    for (const MeshTreeWriterNode &c : n.children) sum += Cost(c);
    return sum;
}

uint32_t MeshesWithTexture(const MeshTreeWriterNode &n, int32_t id)
{
    // Counts through the whole tree below n, so a part drawn in three LOD bodies adds its meshes
    // three times, as the load's slot lists do.
    uint32_t count = 0;
    for (const MeshWriterImage &m : n.meshes) count += m.textureId == id;
    for (const MeshTreeWriterNode &c : n.children) count += MeshesWithTexture(c, id);
    return count;
}

// The link factor from the geometry: the brake carrier's up axis, in the
// frame of the link turned by its angle about z, crosses the link's
// horizontal plane at d; the factor is -atan(1 / d).
float ExpectedFactor(const CarModelBoxDescription &link, const CarModelWheelDescription &wheel)
{
    // The caller must pass a link that is neither turned a quarter (the cosine is a divisor) nor
    // placed so that d is 0. Those two cases are tested apart, in
    // LinksWithoutACrossingGiveNoFactor.
    const double a = link.angleZ;
    const double tx = wheel.carrier[0] - link.at[0], ty = wheel.carrier[1] - link.at[1];
    const double x = tx * std::cos(a) + ty * std::sin(a), y = -tx * std::sin(a) + ty * std::cos(a);
    // In the link's frame the carrier's up axis is (sin a, cos a). Going back along it by y / cos
    // a reaches height 0, which moves x by y * sin a / cos a. For an upright link a is 0 and d is
    // simply the x distance from link to carrier.
    const double d = x - y * std::sin(a) / std::cos(a);
    return float(-std::atan(1.0 / d));
}

// Returns null for an unknown name. The race car test dereferences the result at once, so each
// name it builds must be in the description.
const CarModelBoxDescription *Link(const CarModelDescription &car, const std::string &name)
{
    for (const CarModelBoxDescription &l : car.links)
        if (l.node == name) return &l;
    return nullptr;
}

void ExpectBox(const QKBox &box, const float centre[3], const float half[3], const char *what)
{
    // The three floats from min.x and from max.x are indexed as x, y, z, which relies on the box
    // storing them next to each other in that order.
    const float *lo = &box.min.x, *hi = &box.max.x;
    for (int a = 0; a < 3; a++) {
        // A part's box is its geometry grown to 1.4 times the half size about the same centre: a
        // half size of 300 around 2800 gives 2380 to 3220.
        EXPECT_NEAR(lo[a], centre[a] - 1.4f * half[a], 0.05f) << what << " axis " << a;
        EXPECT_NEAR(hi[a], centre[a] + 1.4f * half[a], 0.05f) << what << " axis " << a;
    }
}

// ------------------------------------------------------------------ fixtures

class CarModelTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        // The data root comes first, then the engine, and the record last. Every test starts with
        // a new record, and derived fixtures call this before adding their own state.
        GameDataRoot::SetUp();
        CarModelEngineUp();
        mData = std::make_unique<CarDataRecord>();
    }
    void TearDown() override
    {
        // Runs after every test, including those whose last load was refused or already released,
        // so releasing a record that holds no model has to be harmless. The two checks below need
        // the engine still up.
        CarModelRelease(&mData->model);
        EXPECT_EQ(CarModelLoadedCount(), 0u);
        EXPECT_EQ(gQKModelsActive.head, nullptr) << "every model is freed";
        CarModelEngineDown();
        GameDataRoot::TearDown();
    }
    CarModelRecord &M() { return mData->model; }
    std::unique_ptr<CarDataRecord> mData;
};

TEST_F(CarModelTest, TheDemoRaceCarMeasuresAsItsWriterDescribesIt)
{
    // The expected values come from the description and from a tree built in memory, while the
    // load reads the Racer file of the data root. The test therefore also fails if that file no
    // longer matches the writer.
    const CarModelDescription car = CarModelDemoRacer();
    const MeshTreeWriterTree tree = CarModelTree(car);
    ASSERT_TRUE(CarModelLoad(&M(), "Racer", "Racer", kRide, 2, kLiveries, kTrims));
    CarModelRecord &m = M();
    EXPECT_EQ(CarModelLoadedCount(), 1u);

    // LOD bodies 0 to 3; the bound of LOD 1 with the carriers lowered by the
    // ride height and the front ones turned across: x from the front wheels'
    // radius (8000 + 2900), y from the rear tyre (3493 - 800 - 3293) to the
    // rear wing (8000 + 800), z from the body.
    EXPECT_EQ(m.lastLod, 3);
    // There are ten LOD slots; those past the last body present must be null, not left over.
    for (uint32_t n = 0; n < 10; n++) {
        if (n <= 3) {
            ASSERT_NE(m.lodBodies[n], nullptr) << n;
            EXPECT_EQ(std::string(m.lodBodies[n]->name), "body_lod" + std::to_string(n));
        } else {
            EXPECT_EQ(m.lodBodies[n], nullptr) << n;
        }
    }
    // Full sizes, not halves: x is 2 * (8000 + 2900) = 21800, y runs from -600 to 8800 = 9400, z
    // is 2 * 22000 = 44000.
    EXPECT_EQ(m.extent.x, 21800.0f);
    EXPECT_EQ(m.extent.y, 9400.0f);
    EXPECT_EQ(m.extent.z, 44000.0f);
    // The stored bound is widened by the front wheel's radius less its half
    // width (2900 - 1700) and kept by the engine.
    const MeshTreeNode *body = m.lodBodies[1];
    // The middle of -600 and 8800 is 4100, and half of 9400 is 4700. Only x is widened: 10900 +
    // (2900 - 1700) = 12100, so twice this half extent is more than extent.x.
    EXPECT_EQ(body->bound.centre.y, 4100.0f);
    EXPECT_EQ(body->bound.halfExtents.x, 12100.0f);
    EXPECT_EQ(body->bound.halfExtents.y, 4700.0f);
    EXPECT_EQ(body->bound.halfExtents.z, 22000.0f);
    EXPECT_EQ(body->flags & 0x2u, 0x2u);
    // The carriers are back as written.
    const MeshTreeNode *brakes = QKMeshTreeFindChild(m.lodBodies[1], "brakes_fl", 0);
    ASSERT_NE(brakes, nullptr);
    // Measuring the bound changes the carrier's matrix for a while. 3300 is the written height,
    // where the lowered one would be 2500, and a first row starting 1 with 0 in its z shows that
    // the turn across is undone too.
    EXPECT_EQ(brakes->local.m[3][1], 3300.0f);
    EXPECT_EQ(brakes->local.m[0][0], 1.0f);
    EXPECT_EQ(brakes->local.m[0][2], 0.0f);

    // Shadow corners at y0 = 4100 - 4700 + 800, reaching 3300.0002 (0x454E4001) behind.
    const float behind = -22000.0f - 3300.0002f;
    // The corners go round the rectangle: rear left, rear right, front right, front left. The
    // sides are the bound's half width less 1000 (12100 - 1000) and the front is its end plus 1000
    // (22000 + 1000). Near 25300 floats lie about 0.002 apart, so the last bits of the reach
    // behind are lost here; the two-body test checks them at z = 0.
    const QKVector corners[4] = {{-11100.0f, 200.0f, behind, 0}, {11100.0f, 200.0f, behind, 0},
                                 {11100.0f, 200.0f, 23000.0f, 0}, {-11100.0f, 200.0f, 23000.0f, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.shadowCorners[i].x, corners[i].x) << i;
        EXPECT_EQ(m.shadowCorners[i].y, corners[i].y) << i;
        EXPECT_EQ(m.shadowCorners[i].z, corners[i].z) << i;
    }

    // Wheels: radii from the wheel meshes, points = carrier + wheel offset,
    // down by the radius.
    EXPECT_EQ(m.frontWheelRadius, 2900.0f);
    EXPECT_EQ(m.rearWheelRadius, 3293.0f);
    const int32_t points[4][3] = {{-8300, 400, 16000}, {8300, 400, 16000}, {-8500, 200, -14000}, {8500, 200, -14000}};
    for (int w = 0; w < 4; w++)
        for (int a = 0; a < 3; a++) EXPECT_EQ(m.wheelPoints[w][a], points[w][a]) << w << " " << a;

    // LOD costs of bodies 1 and 2 only, steps as shares of the largest.
    const float c1 = Cost(*Find(tree.root, "body_lod1")), c2 = Cost(*Find(tree.root, "body_lod2"));
    // These two asserts keep the divisor below above zero; with c1 equal to c2 and both 0 the
    // shares would be undefined.
    ASSERT_GT(c1, c2);
    ASSERT_GT(c2, 0.0f);
    const float cost[4] = {0.0f, c1, c2, 0.0f};
    // A body's step is its cost less that of the next body, and body 3 counts as 0. With costs 900
    // and 300 the steps are 600 and 300, giving shares 1 and 0.5; the larger step is always 1.
    const float largest = std::max(c1 - c2, c2);
    const float step[4] = {0.0f, (c1 - c2) / largest, c2 / largest, 0.0f};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(m.lodCost[i], i < 4 ? cost[i] : 0.0f) << i;
        EXPECT_FLOAT_EQ(m.lodCostStep[i], i < 4 ? step[i] : 0.0f) << i;
    }
    EXPECT_EQ(m.lodDistances, kCarModelLodDistances);
    EXPECT_EQ(m.lodDistances[0], 0.075f);
    EXPECT_EQ(m.lodDistances[9], 5.0f);

    // Link factors: an upright link 5000 inside its carrier gives atan(1 / 5000).
    EXPECT_NEAR(m.suspensionTopFactor[0], 0.0002f, 1e-9f);
    EXPECT_NEAR(m.suspensionTopFactor[1], -0.0002f, 1e-9f);
    const char *suffix[4] = {"fl", "fr", "rl", "rr"};
    // Index w means fl, fr, rl, rr in the suffixes, in the description's wheels and in each factor
    // array of the record. Changing the order in one place breaks the pairing.
    for (int w = 0; w < 4; w++) {
        const std::string s = suffix[w];
        EXPECT_NEAR(m.suspensionTopFactor[w], ExpectedFactor(*Link(car, "suspension_top_" + s), car.wheels[w]), 1e-7f);
        EXPECT_NEAR(m.suspensionBottomFactor[w], ExpectedFactor(*Link(car, "suspension_bottom_" + s), car.wheels[w]),
                    1e-7f);
        EXPECT_NEAR(m.shockTopFactor[w], ExpectedFactor(*Link(car, "shock_top_" + s), car.wheels[w]), 1e-7f) << w;
        // A factor of exactly 0 is what a car without the node gets, so this shows that the shock
        // nodes were really found.
        EXPECT_NE(m.shockTopFactor[w], 0.0f);
    }
    EXPECT_NEAR(m.rodEndFactor[0], 1.0f / 2000.0f, 1e-7f) << "-atan(1 / -2000)";
    EXPECT_NEAR(m.rodEndFactor[1], -1.0f / 2000.0f, 1e-7f);

    // Parts: the four wheels, then the breakables in tree order.
    const struct {
        const char *name;
        int32_t id;
        float mass, energy;
    } parts[7] = {{"wheel_fl", 1, 5.0f, 1000000.0f}, {"wheel_fr", 2, 5.0f, 1000000.0f},
                  {"wheel_rl", 3, 5.0f, 1000000.0f}, {"wheel_rr", 4, 5.0f, 1000000.0f},
                  {"wing_f", 7, 8.0f, 1200000.0f},   {"wing_r", 8, 6.0f, 25000.0f},
                  {"nose", 0, 12.0f, 1000000.0f}};
    // An assert, because the loop below reads seven entries and the map tests rest on their order.
    ASSERT_EQ(m.partCount, 7u);
    for (uint32_t p = 0; p < 7; p++) {
        const CarModelPart &part = m.parts[p];
        SCOPED_TRACE(parts[p].name);
        EXPECT_STREQ(part.name, parts[p].name);
        EXPECT_EQ(part.id, parts[p].id);
        EXPECT_EQ(part.mass, parts[p].mass);
        EXPECT_EQ(part.breakEnergy, parts[p].energy);
        if (p < 4) {
            const CarModelWheelDescription &w = car.wheels[p];
            // Wheel parts have a node in LOD body 1 only, while the breakables further down have
            // one in bodies 0 to 2.
            for (uint32_t lod = 0; lod < 10; lod++) EXPECT_EQ(part.nodes[lod] != nullptr, lod == 1) << lod;
            EXPECT_EQ(part.cvNode, nullptr);
            EXPECT_EQ(part.collision, nullptr);
            // The box sits where the wheel mesh sits: only x takes the wheel offset. The half
            // width lies along the axle and the radius along y and z, so the front left box spans
            // -8300 - 2380 to -8300 + 2380 in x.
            const float centre[3] = {w.carrier[0] + w.offset[0], w.carrier[1], w.carrier[2]};
            const float half[3] = {w.half, w.radius, w.radius};
            ExpectBox(part.box, centre, half, part.name);
        } else {
            // Parts 0 to 3 are wheels, so breakable p - 4 belongs to part p. This holds because
            // the description lists the breakables in the order the tree walk meets them.
            const CarModelBoxDescription &b = car.breakables[p - 4];
            for (uint32_t lod = 0; lod < 10; lod++) {
                EXPECT_EQ(part.nodes[lod] != nullptr, lod <= 2) << lod;
                if (part.nodes[lod]) {
                    EXPECT_EQ(std::string(part.nodes[lod]->name), b.node);
                }
            }
            // An assert, since the name and mesh of this node are read on the next lines.
            ASSERT_NE(part.cvNode, nullptr);
            EXPECT_EQ(std::string(part.cvNode->name), std::string("cv_") + parts[p].name);
            EXPECT_EQ(QKMeshGetSurfaceRoutine(QKMeshTreeGetMesh(part.cvNode, 0)), nullptr) << "never drawn";
            EXPECT_EQ(part.collision != nullptr, p != 6) << "the wings' meshes collide, the nose's does not";
            ExpectBox(part.box, b.at, b.half, part.name);
        }
    }
    // Written out as numbers so that a mistake in the description cannot hide itself. The expected
    // box is x -8400 to 8400, y 2380 to 3220, z 17900 to 22100.
    const float wingCentre[3] = {0.0f, 2800.0f, 20000.0f}, wingHalf[3] = {6000.0f, 300.0f, 1500.0f};
    ExpectBox(m.parts[4].box, wingCentre, wingHalf, "front wing, literally");
    // The inverse of the part table, indexed by part id and giving the part's index: id 7 is part
    // 4 and id 8 is part 5. Ids 5 and 6 have no part on this car, and id 0, which the nose
    // carries, is shared by all unnamed kinds and so is never mapped.
    const int32_t partOfId[9] = {-1, 0, 1, 2, 3, -1, -1, 4, 5};
    for (int i = 0; i < 9; i++) EXPECT_EQ(m.partOfId[i], partOfId[i]) << i;

    // Collision vertices: three on the front wing (one also in the nose's
    // box: the first part wins), one on the nose, two on the rear wing.
    ASSERT_NE(m.collisionVertices, nullptr);
    EXPECT_EQ(m.collisionVertexCount, 12u);
    // Entries are part indices, not ids, so the nose shows as 6. Vertices 6 to 11 lie in no
    // breakable's box and get -1, the same value as the unused slots from 12 on.
    const int32_t vertexParts[18] = {4, 4, 4, 6, 5, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 18; i++) EXPECT_EQ(m.collisionVertexPart[i], vertexParts[i]) << i;
    Mesh *vertices = QKMeshTreeGetMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(m.collisionVertices)), 0);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->morphFrameCount, 2u);
    // The vertices hold two morph frames; the positions seen right after the load must be those of
    // the first.
    for (int i = 0; i < 12; i++) EXPECT_EQ(QKMeshPositions(vertices)[i].z, car.collisionVertices[0][i].z) << "frame 0";

    // Collision polygons: corners low at the nose are the front wing's, high
    // at the tail the rear wing's; the lit records are marked.
    ASSERT_NE(m.collisionPolys, nullptr);
    Mesh *polys = QKMeshTreeGetMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(m.collisionPolys)), 0);
    ASSERT_NE(polys, nullptr);
    uint32_t front = 0, rear = 0;
    for (uint32_t v = 0; v < polys->positionCount; v++) {
        const QKVector &p = QKMeshPositions(polys)[v];
        // Exact comparison works because the corners are stored as written. The low front corners
        // (y 2500, z 22000) are just inside the front wing's box, which reaches down to 2380 and
        // forward to 22100. x plays no part in the choice.
        const int32_t expected = p.y == 2500.0f && p.z == 22000.0f ? 4 : p.y == 7500.0f && p.z == -22000.0f ? 5 : -1;
        EXPECT_EQ(m.polyVertexPart[v], expected) << v;
        front += expected == 4, rear += expected == 5;
    }
    // Guards the loop above: if the written corners moved, every vertex would be expected as -1
    // and the loop would prove little.
    EXPECT_EQ(front, 6u);
    EXPECT_EQ(rear, 6u);
    // The map has 76 slots, the most vertices a model may have here, and the unused ones must read
    // -1 as well.
    for (uint32_t v = polys->positionCount; v < 76; v++) EXPECT_EQ(m.polyVertexPart[v], -1) << v;
    for (uint32_t i = 0; i < polys->litCount; i++) EXPECT_EQ(QKMeshLitRecords(polys)[i].colour >> 24, 0x81u) << i;

    // Liveries: every mesh of the first livery's texture, and of the first trim's.
    EXPECT_EQ(m.liveryCount, 2u);
    // A pointer comparison: the record does not copy the id list, so the caller's array has to
    // stay alive as long as the model.
    EXPECT_EQ(m.liveryIds, kLiveries);
    EXPECT_EQ(m.liverySlotCount, MeshesWithTexture(tree.root, 0));
    EXPECT_EQ(m.trimSlotCount, MeshesWithTexture(tree.root, 2));
    EXPECT_GT(m.trimSlotCount, 0u);
    Mesh *found[96];
    // Asserted before found is indexed, because only the first liverySlotCount entries are filled.
    // The record must list its meshes in the order this collector returns them.
    ASSERT_EQ(CarModelCollectNodes(m.model, 0, found), m.liverySlotCount);
    for (uint32_t i = 0; i < m.liverySlotCount; i++) {
        EXPECT_EQ(m.liveryMeshes[i], found[i]) << i;
        // A slot is the address of the mesh's own texture id, so writing through it changes what
        // the mesh shows without another search of the tree.
        EXPECT_EQ(m.liverySlots[i], &found[i]->textureId) << i;
    }
    // -1 means that no livery has been selected, even though the meshes already carry the ids of
    // livery 0 from the file.
    EXPECT_EQ(m.currentLivery, -1);
    EXPECT_EQ(m.writableTexture, -1);
    EXPECT_GE(QKTexFileGetEntry(m.textures, 1)->references, 1u) << "the second livery is in use from the load";
}

TEST_F(CarModelTest, TheDemoServiceCarHasSirensWheelsOnlyAndNoLivery)
{
    // A car without liveries passes a count of 0 and null lists, and the load must accept that.
    ASSERT_TRUE(CarModelLoad(&M(), "Pace", "Pace", kRide, 0, nullptr, nullptr));
    CarModelRecord &m = M();
    EXPECT_EQ(m.lastLod, 3);
    for (const char *siren : {"siren_off", "siren_on_a", "siren_on_b", "siren_glow_null", "siren_glow_a_null",
                              "siren_glow_b_null"})
        EXPECT_NE(QKMeshTreeFindChild(m.lodBodies[1], siren, 0), nullptr) << siren;
    EXPECT_EQ(m.frontWheelRadius, 3100.0f);
    EXPECT_EQ(m.rearWheelRadius, 3100.0f);
    // The height is 3400 - 3100 = 300 at all four wheels, so again the ride height is left out,
    // although the extent below includes it.
    const int32_t points[4][3] = {{-8650, 300, 14500}, {8650, 300, 14500}, {-8650, 300, -13500}, {8650, 300, -13500}};
    for (int w = 0; w < 4; w++)
        for (int a = 0; a < 3; a++) EXPECT_EQ(m.wheelPoints[w][a], points[w][a]) << w << " " << a;
    EXPECT_EQ(m.partCount, 4u);
    // Ids 7 and 8 are the wings of the race car; an id with no part must give -1, not index 0,
    // which is a wheel.
    EXPECT_EQ(m.partOfId[7], -1);
    EXPECT_EQ(m.partOfId[8], -1);
    for (int w = 0; w < 4; w++) {
        EXPECT_EQ(m.shockTopFactor[w], 0.0f) << "no shock nodes: no factor";
        EXPECT_NE(m.suspensionTopFactor[w], 0.0f);
    }
    for (int i = 0; i < 18; i++) EXPECT_EQ(m.collisionVertexPart[i], -1) << i;
    EXPECT_EQ(m.liverySlotCount, 0u);
    EXPECT_EQ(m.trimSlotCount, 0u);
    EXPECT_EQ(m.liveryIds, nullptr);
    EXPECT_EQ(m.extent.y, 11300.0f) << "from the tyres (3400 - 800 - 3100) to the siren bar (10800)";
}

TEST(CarModelNames, BreakableNamesGiveThePartNameMassAndId)
{
    // The name part is 40 characters, more than the 32 byte buffer holds. It must be cut to leave
    // room for the terminator, while the mass 7 is still read from the full name.
    const std::string longName = "breakable_" + std::string(40, 'x') + "_m7";
    const struct {
        std::string node;
        bool part;
        const char *name;
        // A tag counts only when its number is above zero. With "_m0" or a bare "_m" the text
        // stays in the name and the mass falls back to 5.
        float mass;
        // Ids go by the start of the name, the longer prefix first: "wing_fl_m0" gives 5 and
        // "wing_front" gives 6 through "wing_fr", while other "wing_f" names give 7. The rear has
        // no such split, so "wing_rl_m" gives 8 like "wing_r".
        int32_t id;
    } cases[] = {
        {"breakable_nose_m12", true, "nose", 12.0f, 0},
        {"breakable_wing_f_m8", true, "wing_f", 8.0f, 7},
        {"breakable_wing_fl_m0", true, "wing_fl_m0", 5.0f, 5},
        {"breakable_wing_front_m3", true, "wing_front", 3.0f, 6},
        {"breakable_wing_r_M6", true, "wing_r", 6.0f, 8},
        {"breakable_wing_r_m6_left", true, "wing_r", 6.0f, 8},   // the tag before the last '_'
        {"breakable_a_b_c_m4", true, "a_b_c", 4.0f, 0},
        {"breakable_wing_mirror", true, "wing_mirror", 5.0f, 0},  // "_mirror" is a tag without a number
        {"breakable_wing_rl_m", true, "wing_rl_m", 5.0f, 8},
        {"breakable_nose", false, "", 0.0f, 0},
        {"breakable", false, "", 0.0f, 0},
        {"breakable_m5_x_y", false, "", 0.0f, 0},                 // no tag at the last two '_'
        {longName, true, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 7.0f, 0},
    };
    for (const auto &c : cases) {
        // Set anew for each case, so a parser that accepts a name but writes nothing fails instead
        // of passing on the previous case's values.
        char name[32] = "unchanged";
        float mass = -1.0f;
        EXPECT_EQ(CarModelParseBreakable(c.node.c_str(), name, &mass), c.part) << c.node;
        // What a refused name leaves in the outputs is not tested; callers should not read them.
        if (!c.part) continue;
        EXPECT_STREQ(name, c.name) << c.node;
        EXPECT_EQ(mass, c.mass) << c.node;
        EXPECT_EQ(CarModelPartIdOf(name), c.id) << c.node;
    }
    // Extra text after a known prefix is allowed, but a name shorter than the prefix has id 0.
    EXPECT_EQ(CarModelPartIdOf("wheel_rr_spare"), 4);
    EXPECT_EQ(CarModelPartIdOf("wheel"), 0);
}

// ------------------------------------------------------------------ liveries and sirens

int ResidentAtOnce(TextureEntry *, const uint8_t *, uint32_t, TextureInfo *info)
{
    // Cleared first so that every other field of the info is zero; reporting resident with a
    // return of 1 finishes the texture without creating anything.
    std::memset(info, 0, sizeof *info);
    info->resident = 1;
    return 1;
}
// Only the first routine is given, the other eight are null, so these tests need no renderer.
const QKTexFileTextureRoutines kResident = {ResidentAtOnce, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr};

class CarLiveryTest : public CarModelTest {
protected:
    void SetUp() override
    {
        CarModelTest::SetUp();
        // Set before the load, because the load itself asks for textures and those requests have
        // to end in ResidentAtOnce.
        QKTexFileSetTextureRoutines(&kResident);
        ASSERT_TRUE(CarModelLoad(&M(), "Racer", "Racer", kRide, 2, kLiveries, kTrims));
        // The requests made by the load finish only when the texture files are updated; without
        // this the first selection would find nothing resident.
        Pump();
        mInstance.model = &mData->model;
    }
    void TearDown() override
    {
        // The model is released and the engine brought down first, while the test's routines are
        // still set; only then are they taken away.
        CarModelTest::TearDown();
        QKTexFileSetTextureRoutines(nullptr);
    }
    static void Pump()
    {
        for (int i = 0; i < 8; i++) QKTexFileUpdate();
    }
    // Every livery mesh shows (set, id) and every trim slot holds trim.
    void Shows(int32_t set, int32_t id, int32_t trim, const char *what)
    {
        for (uint32_t i = 0; i < M().liverySlotCount; i++) {
            // Livery meshes are checked for set and id, since an override can point them at
            // another set. Trim slots hold an id alone.
            EXPECT_EQ(int32_t(M().liveryMeshes[i]->library), set) << what << " mesh " << i;
            EXPECT_EQ(M().liveryMeshes[i]->textureId, id) << what << " mesh " << i;
        }
        for (uint32_t i = 0; i < M().trimSlotCount; i++) EXPECT_EQ(*M().trimSlots[i], trim) << what << " trim " << i;
    }
    CarModelInstance mInstance{};
};

TEST_F(CarLiveryTest, SelectingLiveriesRewritesTheSlotsOnlyWhenResident)
{
    const int32_t set = M().textures;
    ASSERT_GT(M().liverySlotCount, 1u);
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 0), 1);
    EXPECT_EQ(M().currentLivery, 0);
    Shows(set, 0, 2, "livery 0");
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 0), 1) << "the current livery again";
    // The car has liveries 0 and 1, so index 2 is out of range. It is answered with 1 like a
    // success, but nothing is written.
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 2), 1) << "past the livery count";
    EXPECT_EQ(M().currentLivery, 0);
    Shows(set, 0, 2, "unchanged");

    // Trim 3 is not resident yet: the livery is written, the trim is not.
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 1), 0);
    // With the livery half written no index may be recorded. Had 1 been stored here, the retry
    // below would be taken for the current livery and trim 3 would never be written.
    EXPECT_EQ(M().currentLivery, -1);
    Shows(set, 1, 2, "half-written");
    TextureInfo info;
    // Takes a reference that the test must give back, which the last line does. The pump after it
    // makes the texture resident.
    QKTexFileUseTexture(set, 3, &info);
    Pump();
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 1), 1);
    EXPECT_EQ(M().currentLivery, 1);
    Shows(set, 1, 3, "livery 1");

    // A texture of another set on the livery meshes.
    const int32_t season = QKTexFileOpen("GlobTex");
    ASSERT_GE(season, 0);
    EXPECT_EQ(CarModelSetLiveryTexture(&mInstance, season, -1), 0);
    EXPECT_EQ(CarModelSetLiveryTexture(&mInstance, season, 0), 0) << "not resident";
    Shows(set, 1, 3, "kept");
    QKTexFileUseTexture(season, 0, &info);
    Pump();
    EXPECT_EQ(CarModelSetLiveryTexture(&mInstance, season, 0), 1);
    // An override clears the current livery, so a later selection of livery 1 has to write the
    // slots again instead of returning early.
    EXPECT_EQ(M().currentLivery, -1);
    EXPECT_EQ(M().overrideTextures, season);
    EXPECT_EQ(M().overrideTexture, 0);
    Shows(season, 0, 3, "the season's texture");
    EXPECT_EQ(CarModelSetLiveryTexture(&mInstance, season, 0), 1) << "already shown";
    // A refused override leaves the previous one in place: both the set and the id stay the
    // season's.
    EXPECT_EQ(CarModelSetLiveryTexture(&mInstance, set, 4), 0) << "texture 4 is not resident";
    Shows(season, 0, 3, "still the season's");

    // The built-in livery takes the meshes back from the override.
    EXPECT_EQ(CarModelSelectLivery(&mInstance, 1), 1);
    EXPECT_EQ(M().currentLivery, 1);
    // The override has to be forgotten as well; otherwise asking for the same season texture later
    // would look already shown.
    EXPECT_EQ(M().overrideTexture, -1);
    Shows(set, 1, 3, "own set again");
    // Given back only after the meshes have left this set, as they must not refer to a texture or
    // a set that has been closed.
    QKTexFileReleaseTexture(season, 0);
    QKTexFileClose(season);
    QKTexFileReleaseTexture(set, 3);
}

TEST_F(CarLiveryTest, SirenColoursFollowTheTeamIndexPerCar)
{
    CarRecord car{}, other{};
    // Both cars share one loaded model, so the colours can differ only if they are kept in each
    // car's own instance.
    car.carData = other.carData = mData.get();
    const uint32_t kOther = 0x12345678u;
    const struct {
        uint8_t team;
        uint32_t colour;
    } cases[] = {{0, 0xffffff00u}, {1, 0xffff0000u}, {2, 0xffffff00u}, {3, 0xffffba00u}, {4, kOther}, {255, kOther}};
    // Coloured once before the loop and checked after each change to the first car, so a write to
    // shared data would show at once.
    other.teamIndex = 1;
    CarModelSetSirenColours(&other);
    for (const auto &c : cases) {
        // Both colours start from a value no team uses. Teams 4 and 255 have no colour and must
        // leave it untouched.
        car.model.sirenColourA = car.model.sirenColourB = kOther;
        car.teamIndex = c.team;
        CarModelSetSirenColours(&car);
        EXPECT_EQ(car.model.sirenColourA, c.colour) << int(c.team);
        EXPECT_EQ(car.model.sirenColourB, c.colour) << int(c.team);
        EXPECT_EQ(other.model.sirenColourA, 0xffff0000u) << "another car of the model keeps its own";
    }
}

// ------------------------------------------------------------------ bad models

class CarModelBadTest : public CarModelTest {
protected:
    void SetUp() override
    {
        CarModelTest::SetUp();
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets a directory named after itself, and the removal below clears what an
        // aborted earlier run left there.
        mRoot = fs::path(testing::TempDir()) / (std::string("carmodel_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        // Must follow the base set-up, which chooses the normal data root; from here on loads read
        // the files this test writes.
        UseRoot(mRoot.string());
    }
    void TearDown() override
    {
        // The model is released before its files are deleted.
        CarModelTest::TearDown();
        fs::remove_all(mRoot);
    }
    fs::path mRoot;
};

void Remove(MeshTreeWriterNode *n, const std::string &name)
{
    auto &c = n->children;
    // Takes out every child of that name and then searches those that remain, so the node goes
    // from all LOD bodies, not just the first. The node passed in is never itself removed.
    c.erase(std::remove_if(c.begin(), c.end(), [&](const MeshTreeWriterNode &x) { return x.name == name; }), c.end());
    for (MeshTreeWriterNode &child : c) Remove(&child, name);
}

MeshTreeWriterNode *FindMutable(MeshTreeWriterNode *n, const std::string &name)
{
    // The result points into a children vector, so adding or removing siblings makes it invalid;
    // change the tree's shape first or search again.
    if (n->name == name) return n;
    for (MeshTreeWriterNode &c : n->children)
        if (MeshTreeWriterNode *f = FindMutable(&c, name)) return f;
    return nullptr;
}

TEST_F(CarModelBadTest, ModelsTheCarCodeCannotUseAreRefusedNamingTheFileAndTheField)
{
    typedef std::function<void(CarModelDescription &)> CarChange;
    typedef std::function<void(MeshTreeWriterTree &)> TreeChange;
    const struct {
        const char *what;
        // A change to the description passes through the writer, which keeps the tree consistent.
        // A change to the tree comes after that and can produce what the writer would not.
        CarChange car;
        TreeChange tree;
        const char *field;
        // The defaults are the usable ids, the same as in kLiveries and kTrims, so a case spells
        // out only the value it breaks.
        uint16_t livery1 = 1, trim1 = 3;
        bool truncate = false;
    } cases[] = {
        {"no LOD body 1", nullptr, [](MeshTreeWriterTree &t) { FindMutable(&t.root, "body_lod1")->name = "body_lodx"; },
         "no LOD body 1 (\"body_lod1\")"},
        {"no rear right wheel", nullptr, [](MeshTreeWriterTree &t) { Remove(&t.root, "wheel_rr"); },
         "no \"wheel_rr\" node"},
        {"no collision vertices", nullptr, [](MeshTreeWriterTree &t) { Remove(&t.root, "collision_vertices"); },
         "no \"collision_vertices\" node"},
        {"15 collision vertices", nullptr,
         [](MeshTreeWriterTree &t) {
             // The demo car has 12 vertices, and 3 more make 15, one over the limit. Each morph
             // frame is replaced by the longer list so that the frames still match the vertex
             // count and the load gets as far as the limit.
             MeshWriterImage &m = FindMutable(&t.root, "collision_vertices")->meshes[0];
             for (int i = 0; i < 3; i++) m.positions.push_back({0, 5000, float(i), 1});
             for (auto &frame : m.morphFrames) frame = m.positions;
         },
         "\"collision_vertices\" holds 15 vertices, over 14"},
        {"77 polygon vertices", nullptr,
         [](MeshTreeWriterTree &t) {
             MeshWriterImage &m = FindMutable(&t.root, "collision_polys")->meshes[0];
             while (m.positions.size() < 77) m.positions.push_back({0, 5000, 0, 1});
         },
         "\"collision_polys\" holds 77 vertices, over 76"},
        {"13 parts",
         [](CarModelDescription &c) {
             // Seven parts and six flaps make 13. Each flap also gets a collision point, so that
             // the two lists stay equally long.
             for (int i = 0; i < 6; i++) {
                 c.breakables.push_back({"breakable_flap" + std::to_string(i) + "_m2", {0, 5000, 0}, {100, 100, 100}});
                 c.cvPoints.push_back({0, 0, 0, 1});
             }
         },
         nullptr, "over 12 parts"},
        {"axles at one z", [](CarModelDescription &c) { c.wheels[2].carrier[2] = 16000.0f; }, nullptr,
         "\"wheel_fl\" and \"wheel_rl\" lie at one z (16000)"},
        {"sides at one x", [](CarModelDescription &c) { c.wheels[3].carrier[0] = -8200.0f, c.wheels[3].offset[0] = -300.0f; },
         nullptr, "\"wheel_rl\" and \"wheel_rr\" lie at one x (-8500)"},
        {"livery id past the set", nullptr, nullptr, "livery texture 1 (id 7) is not in the set \"Cars\\Bad\" of 7", 7},
        {"trim id past the set", nullptr, nullptr, "trim texture 1 (id 9) is not in the set", 1, 9},
        {"a damaged tree", nullptr, nullptr, "the mesh tree is damaged", 1, 3, true},
        {"a tree texture past the set", nullptr, [](MeshTreeWriterTree &t) { t.textureIds.push_back(7); },
         "texture 4 of the tree (id 7) is not in the set \"Cars\\Bad\" of 7"},
        {"a mesh texture past the set", nullptr,
         [](MeshTreeWriterTree &t) { FindMutable(&t.root, "shadow")->meshes[0].textureId = 40; },
         "a mesh's texture id 40 is not in the set"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for every case, so one case's damage does not reach the next.
        CarModelDescription car = CarModelDemoRacer();
        if (c.car) c.car(car);
        MeshTreeWriterTree tree = CarModelTree(car);
        if (c.tree) c.tree(tree);
        std::vector<uint8_t> bytes = MeshTreeWriteImage(tree);
        if (c.truncate) bytes.resize(bytes.size() / 2);
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/Bad/m1/Bad.mtm", bytes));
        ASSERT_TRUE(TextureSetWrite(mRoot.string(), "Cars\\Bad", car.textures));
        const uint16_t liveries[2] = {0, c.livery1}, trims[2] = {2, c.trim1};
        // Lets the load return false instead of ending the run, and counts the reports. It lives
        // for one case, so exactly one report is expected each time.
        FatalCapture capture(FatalCapture::Ignore);
        EXPECT_FALSE(CarModelLoad(&M(), "Bad", "Bad", kRide, 2, liveries, trims));
        ASSERT_EQ(capture.Caught().size(), 1u);
        const std::string message = capture.LastMessage();
        EXPECT_NE(message.find("\"Cars\\Bad\\m1\\Bad.mtm\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.field), std::string::npos) << message;
        // A refusal part way must also undo what was already opened: no model, no texture set, no
        // loaded count. The next case loads into this same record and depends on that.
        EXPECT_EQ(M().model, nullptr);
        EXPECT_EQ(M().textures, -1);
        EXPECT_EQ(CarModelLoadedCount(), 0u);
        EXPECT_EQ(gQKModelsActive.head, nullptr) << "nothing of the model is left";
    }
    // The same files unchanged load.
    CarModelDescription car = CarModelDemoRacer();
    // Shows that the refusals came from the changes and not from the names or paths, and that the
    // record still works after all of them.
    ASSERT_TRUE(CarModelWrite(mRoot.string(), "Bad", "Bad", car));
    ASSERT_TRUE(CarModelLoad(&M(), "Bad", "Bad", kRide, 2, kLiveries, kTrims));
}

// The whole car moved along z.
void ShiftZ(CarModelDescription *car, float dz)
{
    // Every absolute z in the description moves by the same amount, including both frames of the
    // collision vertices; leaving one out would change which boxes contain which vertices.
    car->bodyCentre[2] += dz;
    car->collisionPolyCentre[2] += dz;
    for (CarModelWheelDescription &w : car->wheels) w.carrier[2] += dz;
    for (CarModelBoxDescription &b : car->links) b.at[2] += dz;
    for (CarModelBoxDescription &b : car->breakables) b.at[2] += dz;
    for (auto &frame : car->collisionVertices)
        for (MeshWriterVector &v : frame) v.z += dz;
}

TEST_F(CarModelBadTest, AModelWithOnlyLodBodiesZeroAndOneHasNoCostsOrSteps)
{
    // Moved so that its tail is at z = 0, where the shadow's reach behind
    // shows its last bits.
    CarModelDescription car = CarModelDemoRacer();
    // The body runs from -22000 to 22000, so this shift puts it at 0 to 44000.
    ShiftZ(&car, 22000.0f);
    MeshTreeWriterTree tree = CarModelTree(car);
    // Keeps the root's first two children, which are the bodies of LOD 0 and 1.
    tree.root.children.resize(2);
    ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/Two/m1/Two.mtm", MeshTreeWriteImage(tree)));
    ASSERT_TRUE(TextureSetWrite(mRoot.string(), "Cars\\Two", CarModelDemoRacer().textures));
    ASSERT_TRUE(CarModelLoad(&M(), "Two", "Two", kRide, 0, nullptr, nullptr));
    EXPECT_EQ(M().lastLod, 1);
    for (int i = 0; i < 10; i++) {
        // Even body 1 has cost 0 here, although it has meshes: costs are only set up when there is
        // a body 2 to compare with.
        EXPECT_EQ(M().lodCost[i], 0.0f) << i;
        EXPECT_EQ(M().lodCostStep[i], 0.0f) << i;
    }
    EXPECT_EQ(M().lodBodies[2], nullptr);
    // Near 3300 floats lie about 0.00024 apart, so this value and plain 3300 differ, as the next
    // line confirms.
    EXPECT_EQ(M().shadowCorners[0].z, -3300.0002f);
    EXPECT_NE(M().shadowCorners[0].z, -3300.0f);
    EXPECT_EQ(M().shadowCorners[2].z, 45000.0f);
}

TEST_F(CarModelBadTest, LinksWithoutACrossingGiveNoFactor)
{
    MeshTreeWriterTree tree = CarModelTree(CarModelDemoRacer());
    // The link factors are taken from LOD body 1, so the search starts there; a search from the
    // root could change another body's copy.
    MeshTreeWriterNode *body = FindMutable(&tree.root, "body_lod1");
    // Turned a quarter about z: the carrier's up axis lies in the link's
    // horizontal plane (M.row1.y = 0).
    float *top = FindMutable(body, "suspension_top_fl")->local;
    // The matrix is stored row by row, four floats each. The x axis becomes (0, 1, 0) and the y
    // axis (-1, 0, 0), which makes the cosine in the factor 0.
    top[0] = 0.0f, top[1] = 1.0f, top[4] = -1.0f, top[5] = 0.0f;
    // At the carrier itself: the crossing is at the link (d = 0).
    float *bottom = FindMutable(body, "suspension_bottom_fl")->local;
    // Elements 12 to 14 are the position, set here to the front left carrier's. With d = 0 the
    // term 1 / d has no value, and the answer must be 0.
    bottom[12] = -8000.0f, bottom[13] = 3300.0f, bottom[14] = 16000.0f;
    ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/Links/m1/Links.mtm", MeshTreeWriteImage(tree)));
    ASSERT_TRUE(TextureSetWrite(mRoot.string(), "Cars\\Links", CarModelDemoRacer().textures));
    ASSERT_TRUE(CarModelLoad(&M(), "Links", "Links", kRide, 0, nullptr, nullptr));
    EXPECT_EQ(M().suspensionTopFactor[0], 0.0f);
    EXPECT_EQ(M().suspensionBottomFactor[0], 0.0f);
    EXPECT_NEAR(M().suspensionTopFactor[1], -0.0002f, 1e-9f) << "the other side is as written";
    // A missing node gives 0 as well, so the lookup can be asked about parts a car does not have.
    EXPECT_EQ(CarModelLinkFactor(&M(), "suspension_top_fl", "no_such_node"), 0.0f);
}

TEST_F(CarModelBadTest, RandomlyDamagedTreesLoadOrAreRefusedWithoutStrayAccess)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Cars/Racer/m1/Racer.mtm", std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), {});
    // Also stops the test when the file could not be read, since the modulo below needs a size
    // that is not zero.
    ASSERT_GT(good.size(), 1000u);
    ASSERT_TRUE(TextureSetWrite(mRoot.string(), "Cars\\Bad", CarModelDemoRacer().textures));
    uint32_t seed = 4242, loaded = 0;
    // The seed is fixed, so a failing round can be repeated. The low 8 bits are dropped because
    // they repeat quickly in a generator of this kind, which leaves values of 24 bits.
    auto next = [&seed]() { return (seed = seed * 214013u + 2531011u) >> 8; };
    for (int round = 0; round < 120; round++) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 3; k++) {
            // Picks a whole aligned word. For 1002 bytes there are 250 words and the last starts
            // at 996, so the four bytes written below stay inside the buffer.
            const size_t at = (next() % (bytes.size() / 4)) * 4;
            const uint32_t kind = next() % 3;
            // Three kinds of damage: a large arbitrary value, a small one from 0 to 63 that can
            // pass for a count or index, and one of the four highest values, which read as -4 to
            // -1 when signed.
            const uint32_t v = kind == 0 ? next() : kind == 1 ? next() % 64 : 0xffffffffu - next() % 4;
            std::memcpy(bytes.data() + at, &v, 4);
        }
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/Bad/m1/Bad.mtm", bytes));
        FatalCapture capture(FatalCapture::Ignore);
        if (CarModelLoad(&M(), "Bad", "Bad", kRide, 2, kLiveries, kTrims)) {
            loaded++;
            // A damaged tree that is accepted must still respect the limits of 12 parts and 14
            // vertices, since the record's arrays are sized for them.
            EXPECT_LE(M().partCount, 12u);
            EXPECT_LE(M().collisionVertexCount, 14u);
            // Released in the same round, so the checks below hold for both outcomes and the next
            // load starts from an empty record.
            CarModelRelease(&M());
        }
        EXPECT_EQ(CarModelLoadedCount(), 0u);
        EXPECT_EQ(gQKModelsActive.head, nullptr) << round;
    }
    EXPECT_GT(loaded, 0u) << "damage in words the load does not read still loads";
}

}  // namespace
