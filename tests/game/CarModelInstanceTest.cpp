// Car model instances: the race and display bindings of the demo cars and of
// altered trees (names to routines, first matches only, blurred wheels, siren
// cars, parts past the eighth, collision copies, the team-2 ride frame), what
// a full field leaves behind; the node routines on a fake node (poses and
// draw decisions); the LOD choice and the wheel probes.
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKMesh.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarModelLod.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarModelStubs.h"
#include "game/cars/DriverFigure.h"
#include "game/track/Sky.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tools/datagen/CarModelWriter.h"
#include "tools/datagen/TextureSetWriter.h"

#include "tests/support/GlowRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Nodes handed to the installed draw routine, in call order. Both fixtures that install Record
// share this list and nothing empties it by itself, so a check for "not drawn" needs a clear()
// just before the call under test.
std::vector<InstanceNode *> sDrawn;
// Has the signature of a node routine, so it can be put in gCarModelNodeDraw, the pointer the car
// routines draw through. It touches neither the car nor the render list, which is why the tests
// can pass nullptr for the list.
void Record(InstanceNode *node, void *, RenderList *) { sDrawn.push_back(node); }
bool Drawn(const InstanceNode *node) { return std::find(sDrawn.begin(), sDrawn.end(), node) != sDrawn.end(); }

// Depth-first search that tests the node itself before its children, so the first match in tree
// order wins; nullptr when the name is absent. The result points into the tree's own child lists:
// adding to or erasing from the list that holds it can leave it dangling.
MeshTreeWriterNode *FindIn(MeshTreeWriterNode *n, const std::string &name)
{
    if (n->name == name) return n;
    for (MeshTreeWriterNode &c : n->children)
        if (MeshTreeWriterNode *f = FindIn(&c, name)) return f;
    return nullptr;
}

// Drops each descendant of that name together with its subtree. The node passed in is never
// tested, so a root of that name stays. Erasing comes before the recursion, so the loop walks the
// list that is left.
void RemoveIn(MeshTreeWriterNode *n, const std::string &name)
{
    auto &c = n->children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const MeshTreeWriterNode &x) { return x.name == name; }), c.end());
    for (MeshTreeWriterNode &child : c) RemoveIn(&child, name);
}

// ------------------------------------------------------------------ binding

class CarModelBindTest : public GameDataRoot {
protected:
    // Brings up the engine and the frame pool before anything is loaded, since Bind creates frames
    // and the binding walks a loaded model. The recording routine goes in last, so a test starts
    // with an empty sDrawn and no real drawing.
    void SetUp() override
    {
        GameDataRoot::SetUp();
        CarModelEngineUp();
        QKFrameInit(QKFRAME_POOL_SIZE);
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name, so tests do not read one another's cars; a folder
        // left by an aborted run is removed before use.
        mRoot = fs::path(testing::TempDir()) / (std::string("carinst_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        UseRoot(mRoot.string());
        mData = std::make_unique<CarDataRecord>();
        // Taken after the pool is up and before any car is bound, so TearDown can compare against
        // it whatever the test created in between.
        mFramesBefore = QKFrameLiveCount();
        sDrawn.clear();
        gCarModelNodeDraw = Record;
    }
    // Undoes the set-up in reverse. Cars still bound are released first, and each binding goes
    // before the frame it hangs from. The leak checks sit between that and the release of the
    // model and the pool, because after QKFrameShutdown the live count would no longer tell about
    // the cars.
    void TearDown() override
    {
        for (auto &c : mCars) {
            CarModelReleaseRace(c.get());
            QKFrameDestroy(c->frame);
        }
        mCars.clear();
        EXPECT_EQ(CarModelInstancesBound(), 0u);
        EXPECT_EQ(QKFrameLiveCount(), mFramesBefore) << "every frame is given back";
        EXPECT_EQ(SafetyCarsGetContext(), nullptr);
        CarModelRelease(&mData->model);
        QKFrameShutdown();
        CarModelEngineDown();
        GameDataRoot::TearDown();
        fs::remove_all(mRoot);
        // The draw pointer is global, so it is handed back to the engine's routine; otherwise a
        // later test would go on recording into sDrawn.
        gCarModelNodeDraw = QKMeshTreeNodeDraw;
    }
    // Writes the tree as a model file under the temporary root and reads it back through the
    // game's loader, so bindings are tested on loaded data, not on the writer's structures. An
    // ASSERT that fails here returns from Load alone; the calling test carries on.
    void Load(const MeshTreeWriterTree &tree)
    {
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/T/m1/T.mtm", MeshTreeWriteImage(tree)));
        // The texture set is the demo racer's whichever tree is loaded, the pace car's included.
        ASSERT_TRUE(TextureSetWrite(mRoot.string(), "Cars\\T", CarModelDemoRacer().textures));
        ASSERT_TRUE(CarModelLoad(&M(), "T", "T", 800.0f, 0, nullptr, nullptr));
    }
    // Makes a car on its own frame under the root and binds the loaded model to it. The returned
    // pointer stays good while other cars are added, because the vector holds unique_ptrs and the
    // records themselves do not move; the binding keeps that address as the routines' parameter.
    CarRecord *Bind(uint8_t team = 0)
    {
        mCars.push_back(std::make_unique<CarRecord>());
        CarRecord *car = mCars.back().get();
        // The index is the position in mCars at this moment. After a Release a later car can get
        // an index already in use, so tests that care about indices bind first and release
        // afterwards.
        car->index = int8_t(mCars.size() - 1);
        car->teamIndex = team;
        car->carData = mData.get();
        car->frame = QKFrameCreate(gQKRootFrame);
        CarModelBindRaceNodes(&car->model, &M(), car->frame, car);
        return car;
    }
    // Takes one car out in the middle of a test, in the same order as TearDown: binding, frame,
    // record. The pointer dangles afterwards, and since the car has left mCars, TearDown does not
    // release it again.
    void Release(CarRecord *car)
    {
        CarModelReleaseRace(car);
        QKFrameDestroy(car->frame);
        mCars.erase(std::find_if(mCars.begin(), mCars.end(), [&](auto &c) { return c.get() == car; }));
    }
    // Finds the n-th node of that name, counted from 0, below one LOD's body. The same names recur
    // in several LODs, so a search has to start at the body of the LOD meant.
    static InstanceNode *Node(const CarModelInstance &m, uint32_t lod, const char *name, uint32_t n = 0)
    {
        return QKMeshTreeFindNodeBelow(m.lods[lod].body, name, n);
    }
    CarModelRecord &M() { return mData->model; }

    fs::path mRoot;
    std::unique_ptr<CarDataRecord> mData;
    std::vector<std::unique_ptr<CarRecord>> mCars;
    uint32_t mFramesBefore = 0;
};

// Binds an altered demo racer and checks the result from the names outwards: routine per node, LOD
// bodies, blurred wheels, glass, parts, and last the car's own collision copies.
TEST_F(CarModelBindTest, TheRaceBindingGivesEachNameItsRoutineFirstMatchesOnly)
{
    MeshTreeWriterTree tree = CarModelTree(CarModelDemoRacer());
    MeshTreeWriterNode *body1 = FindIn(&tree.root, "body_lod1");
    // Copied by value before the push below, because growing the child list may move the node that
    // FindIn points at.
    MeshTreeWriterNode second = *FindIn(body1, "tail_light_glow");
    // Appended at the end of the body, so the original comes first in the search and this one is
    // match number 1.
    body1->children.push_back(second);
    // LOD 2 loses its plain front-left wheel and gains a blurred one.
    MeshTreeWriterNode *body2 = FindIn(&tree.root, "body_lod2");
    RemoveIn(body2, "wheel_fl");
    MeshTreeWriterNode blurred;
    blurred.name = "wheel_blurred_fl";
    // The carrier is looked up after the removal, since erasing a child can shift its siblings and
    // spoil a pointer taken earlier.
    FindIn(body2, "brakes_fl")->children.push_back(blurred);
    Load(tree);
    CarRecord *car = Bind();
    const CarModelInstance &m = car->model;
    ASSERT_NE(m.instance, nullptr);
    EXPECT_EQ(m.carIndex, 0);
    // This parameter reaches the routines as their second argument; the fake-node tests pass the
    // car there by hand.
    EXPECT_EQ(QKMeshTreeInstanceData(m.instance)->parameter, car) << "the routines read the car";

    // Names against expected routines on LOD 1. Per-wheel tables run fl, fr, rl, rr, so index 3 is
    // the rear right. A nullptr entry means the binding leaves the node without a routine, as with
    // the collision meshes, the shadow and the head light beams.
    const struct {
        const char *name;
        MeshTreeNodeRoutine routine;
    } table[] = {
        {"brakes_fl", kCarModelNodeBrakesFront[0]},       {"brakes_fr", kCarModelNodeBrakesFront[1]},
        {"brakes_rl", kCarModelNodeBrakesRear[0]},        {"brakes_rr", kCarModelNodeBrakesRear[1]},
        {"wheel_fl", kCarModelNodeWheel[0]},              {"wheel_rr", kCarModelNodeWheel[3]},
        {"wheel_blurred_fr", kCarModelNodeBlurredWheel[1]}, {"tail_lights_off", CarModelNodeTailLightsOff},
        {"tail_lights_on", CarModelNodeTailLightsOn},     {"brake_lights_off", CarModelNodeBrakeLightsOff},
        {"brake_lights_medium", CarModelNodeBrakeLightsMedium}, {"brake_lights_on", CarModelNodeBrakeLightsOn},
        {"head_light_beam_L", nullptr},                   {"head_light_beam_R", nullptr},
        {"steering_wheel", CarModelNodeSteeringWheel},    {"rev_counter_needle", CarModelNodePlain},
        {"speedo_needle", CarModelNodePlain},             {"brake_light_glow", CarModelNodeBrakeGlow},
        {"tail_light_glow", CarModelNodeTailGlow},        {"suspension_top_rr", kCarModelNodeSuspensionTop[3]},
        {"suspension_bottom_fl", kCarModelNodeSuspensionBottom[0]}, {"shock_top_rl", kCarModelNodeShockTop[2]},
        {"steer_center", CarModelNodeSteerCentre},        {"steer_rodend_fr", kCarModelNodeRodEnd[1]},
        {"wheel_dirt_rl", kCarModelNodeDirt[2]},          {"wheel_blurred_dirt_fr", kCarModelNodeBlurredDirt[1]},
        {"revlight1_off", kCarModelNodeRevLightOff[0]},   {"revlight6_on", kCarModelNodeRevLightOn[5]},
        {"driverseat_null", DriverSeatHook},              {"driverhead_null", DriverHeadHook},
        {"collision_vertices", nullptr},                  {"collision_polys", nullptr},
        {"shadow", nullptr},                              {"cv_wing_f", nullptr},
        {"breakable_wing_f", kCarModelNodePart[4]},       {"breakable_nose", kCarModelNodePart[6]},
    };
    for (const auto &row : table) {
        InstanceNode *node = Node(m, 1, row.name);
        ASSERT_NE(node, nullptr) << row.name;
        EXPECT_EQ(node->draw, row.routine) << row.name;
    }
    ASSERT_NE(Node(m, 1, "tail_light_glow", 1), nullptr);
    EXPECT_EQ(Node(m, 1, "tail_light_glow", 1)->draw, QKMeshTreeNodeDraw) << "the second keeps the engine's routine";
    // An instance has ten LOD slots and this model fills the first four; the others must stay
    // null, which is what code walking the slots tests for.
    for (uint32_t k = 0; k < 10; k++) {
        EXPECT_EQ(m.lods[k].body != nullptr, k < 4) << k;
        if (m.lods[k].body) {
            EXPECT_EQ(m.lods[k].body->draw, CarModelNodeBody) << k;
        }
    }
    // One bit per wheel, bit 0 being the front left, so 0xf says that each of the four wheels has
    // a blurred node beside its plain one.
    EXPECT_EQ(m.lods[1].blurredWheelBits, 0xfu);
    EXPECT_EQ(m.lods[2].blurredWheelBits, 0u) << "the blurred node without a plain wheel is the wheel";
    EXPECT_EQ(Node(m, 2, "wheel_blurred_fl")->draw, kCarModelNodeWheel[0]);
    EXPECT_EQ(m.lods[1].glass, Node(m, 1, "interior_facing_glass"));
    EXPECT_NE(m.lods[0].glass, nullptr);
    // A LOD without the glass node has a null pointer here, so readers of the field must test it.
    EXPECT_EQ(m.lods[3].glass, nullptr);
    EXPECT_NE(m.hardPoints[0], nullptr);
    EXPECT_NE(m.hardPoints[1], nullptr);
    EXPECT_EQ(car->flags & CAR_SIRENS, 0u);

    // Parts 0 to 3 belong to the wheels' range, the front wing is part 4 and the nose part 6; the
    // part number is also the index into kCarModelNodePart.
    ASSERT_EQ(M().partCount, 7u);
    for (uint32_t p = 0; p < M().partCount; p++) {
        EXPECT_EQ(m.parts[p].state, CAR_PART_ATTACHED) << p;
        EXPECT_EQ(m.parts[p].damage, 0.0f) << p;
        for (uint32_t l = 0; l < 10; l++)
            if (M().parts[p].nodes[l]) {
                // The model's part points at a source node, the instance's at this car's own node
                // of the same name in the same LOD. Mixing the two would let one car's broken wing
                // show on another.
                EXPECT_EQ(m.parts[p].nodes[l], Node(m, l, M().parts[p].nodes[l]->name)) << p << " lod " << l;
            }
    }
    EXPECT_EQ(m.parts[0].nodes[1]->draw, kCarModelNodeWheel[0]) << "wheel parts keep the wheel routine";
    EXPECT_EQ(CarModelFrontWingRoutine(&m), kCarModelNodePart[4]);

    // The car's own collision copies; the vertex copy half way to frame 1.
    ASSERT_NE(m.collisionPolys, nullptr);
    ASSERT_NE(m.collisionVertices, nullptr);
    EXPECT_NE(m.collisionVertices, M().collisionVertices);
    const CarModelDescription racer = CarModelDemoRacer();
    Mesh *copy = nullptr, *shared = nullptr;
    // The condition declares the node and ends the loop at the first null, past the last node. The
    // mesh kept is that of the last node that has one.
    for (uint32_t i = 0; MeshTreeNode *n = QKMeshTreeNodeAt(QKMeshTreeHeaderOf(m.collisionVertices), i); i++)
        if (n->meshCount > 0) copy = QKMeshTreeGetMesh(n, 0);
    for (uint32_t i = 0; MeshTreeNode *n = QKMeshTreeNodeAt(QKMeshTreeHeaderOf(M().collisionVertices), i); i++)
        if (n->meshCount > 0) shared = QKMeshTreeGetMesh(n, 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(shared, nullptr);
    // Frame 0 holds a and frame 1 holds b, so half way is (a + b) / 2. The model's shared mesh is
    // checked beside it, because writing the blend into the shared mesh would move the collision
    // shape of the other cars too.
    for (uint32_t i = 0; i < 12; i++) {
        const MeshWriterVector &a = racer.collisionVertices[0][i], &b = racer.collisionVertices[1][i];
        EXPECT_EQ(QKMeshPositions(copy)[i].y, (a.y + b.y) * 0.5f) << i;
        EXPECT_EQ(QKMeshPositions(copy)[i].z, (a.z + b.z) * 0.5f) << i;
        EXPECT_EQ(QKMeshPositions(shared)[i].y, a.y) << "the model's own stays at frame 0, " << i;
    }
}

// The siren flag comes from the nodes in the model, while the colours come from the team. Three
// teams are bound to one model before anything is read, so a colour stored in the model and not in
// the instance would show up as the last car's.
TEST_F(CarModelBindTest, SirenNodesMarkAnyTeamAndColoursArePerCar)
{
    Load(CarModelTree(CarModelDemoPace()));
    // Read before the first binding, so it is the model's own colour and not something a car may
    // have written.
    const uint32_t defaultA = M().sirenColourA;
    CarRecord *red = Bind(1), *amber = Bind(3), *plain = Bind(5);
    for (CarRecord *c : {red, amber, plain}) EXPECT_NE(c->flags & CAR_SIRENS, 0u) << int(c->teamIndex);
    EXPECT_EQ(red->model.sirenColourA, 0xffff0000u);
    EXPECT_EQ(red->model.sirenColourB, 0xffff0000u) << "a later car of the model does not recolour it";
    EXPECT_EQ(amber->model.sirenColourA, 0xffffba00u);
    EXPECT_EQ(plain->model.sirenColourA, defaultA) << "team 5 keeps the model's colours";
    EXPECT_EQ(CarModelFrontWingRoutine(&red->model), nullptr) << "no front wing";

    // Team 2 carries a car at a frame above its tail, turned a quarter.
    const uint32_t frames = QKFrameLiveCount();
    CarRecord *service = Bind(2);
    FrameNode *ride = SafetyCarsGetContext();
    ASSERT_NE(ride, nullptr);
    EXPECT_EQ(ride, service->model.rideFrame);
    // Hung under the LOD 1 body's frame, the ride frame follows the car and whatever offset the
    // body has. Row 3 of the local matrix is the translation in the body's space.
    EXPECT_EQ(ride->parent, service->model.lods[1].body->frame);
    EXPECT_EQ(ride->local.m[3][1], 12000.0f);
    EXPECT_EQ(ride->local.m[3][2], -33000.0f);
    // A quarter turn about y gives a cosine of 0 at [0][0] and a sine of size 1 at [0][2]. The
    // absolute value leaves the direction of the turn open.
    EXPECT_NEAR(ride->local.m[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(ride->local.m[0][2]), 1.0f, 1e-6f);
    // Released inside the test while three other cars stay bound, so the cleared context is owed
    // to this car's release and not to a general shutdown.
    Release(service);
    EXPECT_EQ(SafetyCarsGetContext(), nullptr) << "the incident vehicles forget the frame";
    EXPECT_EQ(QKFrameLiveCount(), frames) << "the instance's frames and the ride frame are gone with the car's";
}

// A display instance has no car, so its nodes' parameter is null. Nodes whose routines read a car
// are switched off with a null routine, the rest get the engine's plain draw, and the body keeps
// its own routine, which has to cope with a null car.
TEST_F(CarModelBindTest, TheDisplayBindingHidesWhatWouldNeedACar)
{
    Load(CarModelTree(CarModelDemoRacer()));
    FrameNode *frame = QKFrameCreate(gQKRootFrame);
    // Lives outside mCars, so TearDown does not know it; the test must release the binding and
    // then the frame itself, or the frame count check fails.
    CarModelInstance display{};
    CarModelBindDisplayNodes(&display, &M(), frame);
    ASSERT_NE(display.instance, nullptr);
    EXPECT_EQ(display.carIndex, -1);
    EXPECT_EQ(QKMeshTreeInstanceData(display.instance)->parameter, nullptr);
    for (const char *hidden : {"tail_lights_on", "brake_lights_medium", "brake_lights_on", "steering_wheel",
                               "rev_counter_needle", "speedo_needle", "brake_light_glow", "tail_light_glow", "driver",
                               "wheel_dirt_fl", "wheel_dirt_rr", "wheel_blurred_dirt_rl", "wheel_blurred_fl",
                               "wheel_blurred_rr", "collision_vertices", "collision_polys", "shadow"})
        EXPECT_EQ(Node(display, 1, hidden)->draw, nullptr) << hidden;
    for (const char *shown : {"tail_lights_off", "brake_lights_off", "wheel_fl", "brakes_fr", "breakable_wing_f"})
        EXPECT_EQ(Node(display, 1, shown)->draw, QKMeshTreeNodeDraw) << shown;
    EXPECT_EQ(display.lods[1].body->draw, CarModelNodeBody);
    // The bits describe the tree and not what is drawn: they are set although the blurred wheels
    // were hidden above.
    EXPECT_EQ(display.lods[1].blurredWheelBits, 0xfu);
    EXPECT_EQ(display.lods[1].glass, Node(display, 1, "interior_facing_glass"));
    EXPECT_EQ(display.collisionPolys, nullptr);
    EXPECT_EQ(display.collisionVertices, nullptr);
    EXPECT_EQ(display.parts[4].nodes[1], nullptr) << "parts are not bound";
    // Its body draws without a car.
    CarModelNodeBody(display.lods[1].body, nullptr, nullptr);
    EXPECT_TRUE(Drawn(display.lods[1].body));
    CarModelReleaseDisplay(&display);
    EXPECT_EQ(display.instance, nullptr);
    QKFrameDestroy(frame);
}

// The model has seven parts; three more make ten, so indices 8 and 9 lie past the eighth part
// (index 7). They need routines and states of their own like the lower ones.
TEST_F(CarModelBindTest, PartsPastTheEighthAreDrawnWhileAttached)
{
    CarModelDescription car = CarModelDemoRacer();
    for (const char *name : {"breakable_mirror_l_m1", "breakable_mirror_r_m1", "breakable_fin_m2"}) {
        // The size is read before the push, so the z positions go up in steps of 1000 and the new
        // parts do not coincide. A point goes into cvPoints in the same pass, so that both lists
        // grow together.
        car.breakables.push_back({name, {0.0f, 6000.0f, float(car.breakables.size()) * 1000.0f}, {300.0f, 300.0f, 300.0f}});
        car.cvPoints.push_back({0.0f, 0.0f, 0.0f, 1.0f});
    }
    Load(CarModelTree(car));
    ASSERT_EQ(M().partCount, 10u);
    CarRecord *c = Bind();
    for (uint32_t p : {8u, 9u}) {
        InstanceNode *node = c->model.parts[p].nodes[1];
        ASSERT_NE(node, nullptr) << p;
        ASSERT_EQ(node->draw, kCarModelNodePart[p]) << p;
        sDrawn.clear();
        // Calls through the bound pointer, as a tree walk would, with the car as the parameter.
        // With Record installed, drawing shows as an entry in sDrawn.
        node->draw(node, c, nullptr);
        EXPECT_TRUE(Drawn(node)) << p;
        c->model.parts[p].state = CAR_PART_BROKEN_OFF;
        sDrawn.clear();
        node->draw(node, c, nullptr);
        EXPECT_FALSE(Drawn(node)) << "broken off, " << p;
    }
}

// Covers the small entry points around an instance: hooking a node by name, looking up a model by
// driver slot, and the two uses of the set-up's offset, which round differently.
TEST_F(CarModelBindTest, HooksSlotsWheelPlacementAndBodyOffsets)
{
    Load(CarModelTree(CarModelDemoRacer()));
    CarRecord *car = Bind();
    CarModelInstance *m = &car->model;
    // Slot 9 exists but holds no body; 10 is one past the last slot. Both must give nullptr, as
    // must an unknown name on a LOD that is there.
    EXPECT_EQ(CarModelSetNodeHook(m, 9, "wheel_fl", CarModelNodePlain), nullptr) << "no LOD 9";
    EXPECT_EQ(CarModelSetNodeHook(m, 10, "wheel_fl", CarModelNodePlain), nullptr);
    EXPECT_EQ(CarModelSetNodeHook(m, 1, "no_such_node", CarModelNodePlain), nullptr);
    // A null routine is a valid hook: the node is still returned and its draw becomes null, so a
    // caller can tell "hidden" from "not found". The next call puts the wheel's routine back.
    InstanceNode *hooked = CarModelSetNodeHook(m, 1, "wheel_fl", nullptr);
    ASSERT_EQ(hooked, Node(*m, 1, "wheel_fl"));
    EXPECT_EQ(hooked->draw, nullptr);
    CarModelSetNodeHook(m, 1, "wheel_fl", CarModelWheelRoutine(0));
    EXPECT_EQ(hooked->draw, kCarModelNodeWheel[0]);
    EXPECT_EQ(CarModelWheelRoutine(3), kCarModelNodeWheel[3]);
    EXPECT_EQ(CarModelWheelRoutine(4), nullptr);

    for (int32_t slot : {-1, 40, 1000}) EXPECT_EQ(CarModelOfSlot(slot), nullptr) << slot;
    // Slot 5 is in range, so this takes another path than the numbers above: the slot is valid but
    // holds no object.
    gDriverSlots[5].carObject = QK_NO_OBJECT;
    EXPECT_EQ(CarModelOfSlot(5), nullptr) << "a free slot";

    SetupBlock setup{};
    // Elements 28 to 30 are an x, y, z offset that is subtracted. For the wheels it is cut to
    // whole numbers first: 100.7 becomes 100, so x - 100; -50.9 becomes -50, so y + 50; 0.4
    // becomes 0, so z is unchanged.
    setup.v[28] = 100.7f;
    setup.v[29] = -50.9f;
    setup.v[30] = 0.4f;
    car->setupBlock = &setup;
    CarModelPlaceWheels(car);
    for (uint32_t w = 0; w < 4; w++) {
        EXPECT_EQ(car->wheelMount[w].x, float(M().wheelPoints[w][0] - 100)) << w;
        EXPECT_EQ(car->wheelMount[w].y, float(M().wheelPoints[w][1] + 50)) << w;
        EXPECT_EQ(car->wheelMount[w].z, float(M().wheelPoints[w][2])) << w;
    }
    // The bodies take the same offset uncut, so they move by -100.7, 50.9 and -0.4 where the
    // wheels moved by -100, 50 and 0. The four LOD bodies must agree, or the car would jump when
    // its LOD changes.
    CarModelOffsetBodies(m, &setup.v[28]);
    for (uint32_t k = 0; k < 4; k++) {
        const float *t = m->lods[k].body->frame->local.m[3];
        EXPECT_EQ(t[0], -100.7f) << k;
        EXPECT_EQ(t[1], 50.9f) << k;
        EXPECT_EQ(t[2], -0.4f) << k;
        EXPECT_EQ(t[3], 1.0f) << k;
    }
    // The car's frame and the root add nothing here, so the world x equals the local one once it
    // has been computed afresh.
    EXPECT_EQ(QKFrameGetWorld(m->lods[1].body->frame)->m[3][0], -100.7f) << "the frame was invalidated";
}

// Fills a field and empties it again. The teams run 0 to 7 five times over, so team 2 with its
// extra ride frame is among them.
TEST_F(CarModelBindTest, FortyReleasedCarsLeaveInstancesAndFramesAsBefore)
{
    Load(CarModelTree(CarModelDemoRacer()));
    const uint32_t frames = QKFrameLiveCount();
    std::vector<CarRecord *> field;
    for (int i = 0; i < 40; i++) field.push_back(Bind(uint8_t(i % 8)));
    EXPECT_EQ(QK3DInstanceCount(M().model), 40u);
    EXPECT_EQ(CarModelInstancesBound(), 40u);
    // Even cars go first, then the odd ones, so releases do not follow the order of binding.
    // Unlinking has to work from the middle of a list as well as from its ends.
    for (size_t i = 0; i < field.size(); i += 2) Release(field[i]);
    for (size_t i = 1; i < field.size(); i += 2) Release(field[i]);
    EXPECT_EQ(QK3DInstanceCount(M().model), 0u);
    for (const DriverGestureRecord &r : gDriverGestures)
        EXPECT_TRUE(!r.head && !r.left && !r.right) << "a released car keeps no driver figure";
    EXPECT_EQ(QKFrameLiveCount(), frames);
}

// Draws through the real entry point. It picks the draw routine from the frustum result, copies
// the LOD's blurred wheel bits to the car for the wheel routines to read, walks the tree, and
// leaves the shared shading and light globals at their resting values.
TEST_F(CarModelBindTest, TheRaceDrawSetsTheStateItsRoutinesReadAndPutsItBack)
{
    Load(CarModelTree(CarModelDemoRacer()));
    CarRecord *car = Bind();
    car->trackNode = -1;
    // Frustum result 1 selects the routine without culling and 2 the one with it.
    const struct {
        int32_t frustum;
        MeshTreeNodeRoutine draw;
    } rows[] = {{1, QKMeshTreeNodeDrawNoCull}, {2, QKMeshTreeNodeDraw}};
    for (const auto &r : rows) {
        // Cleared for each row, so the bits found afterwards were set by this draw and not by the
        // one before.
        car->flags2 = 0;
        car->blurredWheelBits = 0;
        gQKFrustumResult = r.frustum;
        gQKLightSelectMode = 0;
        CarModelDrawRace(car, 1);
        EXPECT_EQ(gCarModelNodeDraw, r.draw) << r.frustum;
        EXPECT_EQ(car->blurredWheelBits, 0xfu) << "LOD 1's blurred wheels";
        EXPECT_NE(car->flags2 & 0x20000000u, 0u) << "the walk reached the body's routine";
        EXPECT_EQ(gQKMeshShadeCar, 0u);
        EXPECT_EQ(gQKMeshTreeDrawMode, 4u);
        EXPECT_EQ(gQKMeshShade, 1.0f);
        // The body's routine sets this mode to 1 during the walk so that the other nodes keep its
        // lights; the draw has to bring it back to 0.
        EXPECT_EQ(gQKLightSelectMode, 0u) << "lights are chosen afresh for the next car";
    }
    car->flags2 = 0;
    // LOD 7 is an empty slot, while -1 and 10 lie outside the ten. The body's stamp in flags2
    // serves as the sign that a walk took place.
    CarModelDrawRace(car, 7);
    CarModelDrawRace(car, -1);
    CarModelDrawRace(car, 10);
    EXPECT_EQ(car->flags2, 0u) << "an absent LOD draws nothing";
    // Each draw replaced the global pointer with an engine routine, so the recorder is put back.
    gCarModelNodeDraw = Record;
}

// The dirt node follows its wheel: the plain one shows up to a spin of 0.3 and the blurred one
// above it, whatever the sign. The plain node is also skipped at zero dirt, while the blurred one
// is still drawn then.
TEST_F(CarModelBindTest, DirtTakesTheTyresDirtAsAlphaAndShowsByTheBlur)
{
    Load(CarModelTree(CarModelDemoRacer()));
    CarRecord *car = Bind();
    InstanceNode *dirt = Node(car->model, 1, "wheel_dirt_fl"), *blurred = Node(car->model, 1, "wheel_blurred_dirt_fl");
    ASSERT_GT(dirt->source->meshCount, 0);
    // The colour is read from the source node's mesh, which is where the routine writes it; there
    // is no separate mesh in the instance node.
    Mesh *mesh = QKMeshTreeGetMesh(dirt->source, 0);
    ASSERT_GT(mesh->litCount, 0u);
    // Bit 0 says that the front left wheel has a blurred version; without it the switch by spin
    // would not happen.
    car->blurredWheelBits = 0x1;
    const struct {
        float dirt, spin;
        uint32_t colour;
        bool plain, blur;
    } rows[] = {
        {0.5f, 0.3f, 0x7f783c00u, true, false},   {0.5f, 0.31f, 0x7f783c00u, false, true},
        {1.0f, -0.2f, 0xff783c00u, true, false},  {0.0f, 0.1f, 0x00783c00u, false, false},
        {0.0f, -0.31f, 0x00783c00u, false, true},
    };
    for (const auto &r : rows) {
        car->tyreDirt[0] = r.dirt;
        car->wheelSpin[0] = r.spin;
        sDrawn.clear();
        dirt->draw(dirt, car, nullptr);
        blurred->draw(blurred, car, nullptr);
        EXPECT_EQ(Drawn(dirt), r.plain) << r.dirt << " " << r.spin;
        EXPECT_EQ(Drawn(blurred), r.blur) << r.dirt << " " << r.spin;
        // The colour is compared just for rows that draw the plain node, since a skipped node need
        // not have had its colour written.
        if (r.plain) {
            EXPECT_EQ(QKMeshLitRecords(mesh)[0].colour, r.colour) << r.dirt;
        }
    }
}

// ------------------------------------------------------------------ routines on a fake node

class CarModelRoutineTest : public testing::Test {
protected:
    // One node with a rest position of (1000, 2000, 3000) stands in for whatever node a routine
    // expects. The parent frame between it and the root lets the glow test set a depth without
    // touching the node's own pose.
    void SetUp() override
    {
        QKFrameInit(64);
        parent = QKFrameCreate(gQKRootFrame);
        frame = QKFrameCreate(parent);
        QKMatrixIdentity(&source.local);
        source.local.m[3][0] = 1000.0f;
        source.local.m[3][1] = 2000.0f;
        source.local.m[3][2] = 3000.0f;
        node.source = &source;
        node.frame = frame;
        frame->local = source.local;
        data = std::make_unique<CarDataRecord>();
        // -1 means that an id has no breakable part. Ids 1 and 2 are then tied to parts 0 and 1,
        // so damage values reach the two front wheels and no others.
        for (int32_t &p : data->model.partOfId) p = -1;
        data->model.partOfId[1] = 0;  // wheel fl
        data->model.partOfId[2] = 1;  // wheel fr
        car = std::make_unique<CarRecord>();
        car->carData = data.get();
        car->model.model = &data->model;
        sDrawn.clear();
        gCarModelNodeDraw = Record;
        GlowSpriteStandInCalls().clear();
    }
    // The two frames are not destroyed one by one; shutting the pool down takes them with it.
    void TearDown() override
    {
        gCarModelNodeDraw = QKMeshTreeNodeDraw;
        QKFrameShutdown();
    }
    // Calls one routine directly and tells whether it drew the node. The pose it worked out stays
    // in the frame and is read through M(). A routine that hides the node returns false here, and
    // its pose should then not be relied on.
    bool Run(MeshTreeNodeRoutine routine)
    {
        sDrawn.clear();
        routine(&node, car.get(), nullptr);
        return Drawn(&node);
    }
    const QKMatrix &M() const { return frame->local; }

    MeshTreeNode source{};
    InstanceNode node{};
    FrameNode *parent = nullptr, *frame = nullptr;
    std::unique_ptr<CarDataRecord> data;
    std::unique_ptr<CarRecord> car;
};

// The change is at more than 0.3, so exactly 0.3 in either direction still shows the plain wheel.
// For a wheel with a blurred node, one of the two routines draws and the other does not.
TEST_F(CarModelRoutineTest, WheelsBlurAbovePointThreeAndSpinToTheRenderTime)
{
    car->blurredWheelBits = 0x1;
    for (float spin : {0.3f, -0.3f, 0.31f, -0.31f}) {
        car->wheelSpin[0] = spin;
        const bool blur = std::fabs(spin) > 0.3f;
        EXPECT_EQ(Run(kCarModelNodeWheel[0]), !blur) << spin;
        EXPECT_EQ(Run(kCarModelNodeBlurredWheel[0]), blur) << spin;
    }
    // The spin is still -0.31 from the last round, above the threshold. With the bit clear the
    // plain wheel must show all the same, or a LOD without blurred nodes would lose its wheels at
    // speed.
    car->blurredWheelBits = 0;
    EXPECT_TRUE(Run(kCarModelNodeWheel[0])) << "without a blurred node the wheel always shows";

    // Spin angle 0.2 + 0.4 x 0.5 = 0.4 about x.
    car->wheelSpin[2] = 0.4f;
    car->wheelSpinAngle[2] = 0.2f;
    car->renderFraction = 0.5f;
    ASSERT_TRUE(Run(kCarModelNodeWheel[2]));
    // The angle is advanced by the fraction of a step that has passed at drawing time, so the
    // wheel turns smoothly between steps. A turn about x shows in [1][1] and [1][2]; the rest
    // position must survive it.
    EXPECT_NEAR(M().m[1][1], std::cos(0.4f), 1e-6f);
    EXPECT_NEAR(std::fabs(M().m[1][2]), std::sin(0.4f), 1e-6f);
    EXPECT_EQ(M().m[3][0], 1000.0f);
    EXPECT_EQ(M().m[3][2], 3000.0f);
}

// Flag 0x80 marks the wheel as damaged, and 0x02 in addition marks it as lost. Both shift and tilt
// it; the lost one also ignores its spin angle, and its brake carrier is no longer drawn.
TEST_F(CarModelRoutineTest, ADamagedWheelSitsOutAndALostOneStopsTurningAndLosesItsCarrier)
{
    car->model.parts[0].damage = 1.0f;
    car->wheelSpinAngle[0] = 1.0f;
    // About 0.0698 radians, the tilt at a damage of 1.
    const float camber = 0.2f * 0.3490659f;
    for (uint8_t flags : {uint8_t(0x80), uint8_t(0x82)}) {
        SCOPED_TRACE(int(flags));
        car->wheelFlags[0] = flags;
        ASSERT_TRUE(Run(kCarModelNodeWheel[0]));
        // The shift is damage x 600 and goes towards negative x on the left. Both rounds expect
        // 400, so it is taken from the rest position each time and does not add up from draw to
        // draw.
        EXPECT_FLOAT_EQ(M().m[3][0], 1000.0f - 600.0f) << "600 out of line";
        EXPECT_NEAR(M().m[0][0], std::cos(camber), 1e-6f);
        // While the wheel still turns, the tilt is combined with the spin, so sin(camber) is
        // scaled by cos(1); with 0x02 set it stands alone.
        EXPECT_NEAR(std::fabs(M().m[0][1]), std::sin(camber) * (flags & 0x02 ? 1.0f : std::cos(1.0f)), 1e-6f);
        EXPECT_NEAR(M().m[2][2], flags & 0x02 ? 1.0f : std::cos(1.0f), 1e-6f) << "turned only while on";
        EXPECT_EQ(Run(kCarModelNodeBrakesFront[0]), !(flags & 0x02));
    }
    // The right front wheel goes the other way.
    car->model.parts[1].damage = 0.5f;
    car->wheelFlags[1] = 0x80;
    Run(kCarModelNodeWheel[1]);
    // Half the damage gives half the shift, 300, and on the right it is added.
    EXPECT_FLOAT_EQ(M().m[3][0], 1000.0f + 300.0f);
    // Wheel 3 has no breakable part in this fixture, so the flags alone must be enough to hide its
    // carrier.
    car->wheelFlags[3] = 0x82;
    EXPECT_FALSE(Run(kCarModelNodeBrakesRear[1]));
}

// A front carrier turns with the steering and moves up and down with its wheel; a rear one does
// the second only.
TEST_F(CarModelRoutineTest, CarriersSteerAndRideOnTheWheel)
{
    car->wheelSteerAngle[1] = 0.5f;
    car->wheelToe[1] = 0.1f;
    car->wheelHeight[1] = 900.0f;
    car->wheelProbeLength[1] = 1200.0f;
    ASSERT_TRUE(Run(kCarModelNodeBrakesFront[1]));
    // On the right the toe is taken off the steer angle: 0.5 - 0.1 = 0.4 radians about y.
    EXPECT_NEAR(M().m[0][0], std::cos(0.4f), 1e-6f);
    EXPECT_NEAR(std::fabs(M().m[0][2]), std::sin(0.4f), 1e-6f);
    // The height follows wheel height minus probe length: 900 - 1200 = -300 below the rest
    // position. The rear case below has 1500 - 1200 = 300 above it.
    EXPECT_EQ(M().m[3][1], 2000.0f - 300.0f);
    EXPECT_EQ(M().m[3][0], 1000.0f);
    car->wheelHeight[2] = 1500.0f;
    car->wheelProbeLength[2] = 1200.0f;
    frame->local.m[0][0] = 0.5f;  // the rear carrier's rotation is left alone
    ASSERT_TRUE(Run(kCarModelNodeBrakesRear[0]));
    EXPECT_EQ(M().m[3][1], 2300.0f);
    EXPECT_EQ(M().m[0][0], 0.5f);
}

// In each row exactly one of the two tail nodes and one of the three brake nodes shows, so the
// lamps neither vanish nor overlap. Bit 0x8 chooses the tail node. Any braking, even 0.01, shows
// the bright brake node; without it the same bit chooses between medium and off.
TEST_F(CarModelRoutineTest, LightsShowByTheLightsBitAndTheBrake)
{
    const MeshTreeNodeRoutine lights[5] = {CarModelNodeTailLightsOff, CarModelNodeTailLightsOn,
                                           CarModelNodeBrakeLightsOff, CarModelNodeBrakeLightsMedium,
                                           CarModelNodeBrakeLightsOn};
    const struct {
        uint32_t flags2;
        float brake;
        bool shown[5];
    } rows[] = {
        {0x0, 0.0f, {true, false, true, false, false}},
        {0x8, 0.0f, {false, true, false, true, false}},
        {0x0, 0.01f, {true, false, false, false, true}},
        {0x8, 1.0f, {false, true, false, false, true}},
    };
    for (const auto &r : rows) {
        car->flags2 = r.flags2;
        car->brake = r.brake;
        for (int i = 0; i < 5; i++) EXPECT_EQ(Run(lights[i]), r.shown[i]) << r.flags2 << " " << r.brake << " " << i;
    }
}

// The wheel turns by steer x pi, held within a quarter turn: 0.25 gives 0.785, while 0.6 would
// give 1.885 and is cut to 1.571.
TEST_F(CarModelRoutineTest, SteeringTurnsTheWheelClampedAndMovesTheRack)
{
    const struct {
        float steer, angle;
    } rows[] = {{0.6f, 1.5707964f}, {0.25f, 0.7853982f}, {-1.0f, -1.5707964f}, {0.0f, 0.0f}};
    for (const auto &r : rows) {
        car->steer = r.steer;
        ASSERT_TRUE(Run(CarModelNodeSteeringWheel));
        EXPECT_NEAR(M().m[0][0], std::cos(r.angle), 1e-6f) << r.steer;
        EXPECT_NEAR(std::fabs(M().m[0][1]), std::fabs(std::sin(r.angle)), 1e-6f) << r.steer;
    }
    car->steer = -0.4f;
    ASSERT_TRUE(Run(CarModelNodeSteerCentre));
    // The rack moves against the steer by 500 a unit: 1000 - (-0.4 x 500) = 1200.
    EXPECT_EQ(M().m[3][0], 1200.0f);
}

// Suspension links and shocks turn by the wheel's travel times a factor from the model. The travel
// is probe length minus height, so 400 x 0.001 = 0.4, 400 x -0.002 = -0.8 and 400 x 0.0005 = 0.2.
TEST_F(CarModelRoutineTest, LinksTurnByTheirFactorsAndRodEndsBySteer)
{
    data->model.suspensionTopFactor[1] = 0.001f;
    data->model.suspensionBottomFactor[2] = -0.002f;
    data->model.shockTopFactor[3] = 0.0005f;
    car->wheelProbeLength[1] = car->wheelProbeLength[2] = car->wheelProbeLength[3] = 1000.0f;
    car->wheelHeight[1] = car->wheelHeight[2] = car->wheelHeight[3] = 600.0f;  // 400 of travel
    const struct {
        MeshTreeNodeRoutine routine;
        float angle;
    } rows[] = {{kCarModelNodeSuspensionTop[1], 0.4f},
                {kCarModelNodeSuspensionBottom[2], -0.8f},
                {kCarModelNodeShockTop[3], 0.2f}};
    for (const auto &r : rows) {
        ASSERT_TRUE(Run(r.routine));
        EXPECT_NEAR(M().m[0][0], std::cos(r.angle), 1e-6f) << r.angle;
        EXPECT_EQ(M().m[3][0], 1000.0f);
    }
    car->wheelFlags[1] = 0x80;
    car->model.parts[1].damage = 0.5f;
    // Wheel 1 is on the right, so the shift is +600 x 0.5 = 300, the same as for the wheel itself;
    // otherwise link and wheel would come apart.
    Run(kCarModelNodeSuspensionTop[1]);
    EXPECT_FLOAT_EQ(M().m[3][0], 1000.0f + 300.0f) << "the damaged wheel's top link follows it out";

    // Rod ends: 6 degrees a full lock, mirrored on the right; the rack moves 500 a unit of steer.
    car->wheelFlags[1] = 0;
    car->steer = 0.5f;
    float sinLeft = 0.0f;
    for (uint32_t w = 0; w < 2; w++) {
        ASSERT_TRUE(Run(kCarModelNodeRodEnd[w]));
        // Half of 6 degrees is 3, or 0.05236 radians. The sideways move is the same on both sides,
        // 1000 - 0.5 x 500 = 750; only the turn is mirrored, which the kept sine shows.
        EXPECT_NEAR(M().m[0][0], std::cos(0.05235988f), 1e-6f) << w;
        EXPECT_EQ(M().m[3][0], 750.0f) << w;
        if (w == 0) {
            sinLeft = M().m[0][2];
        } else {
            EXPECT_NEAR(M().m[0][2], -sinLeft, 1e-7f) << "mirrored";
        }
    }
    EXPECT_NEAR(std::fabs(sinLeft), std::sin(0.05235988f), 1e-6f);
    car->wheelFlags[0] = 0x80;
    car->model.parts[0].damage = 1.0f;
    Run(kCarModelNodeRodEnd[0]);
    // The turn adds up to 3 + 8 = 11 degrees, and the two sideways moves add as well: 600 for the
    // damage and 250 for the rack leave 150.
    EXPECT_NEAR(M().m[0][0], std::cos(0.05235988f + 0.13962634f), 1e-6f) << "8 more degrees when damaged";
    EXPECT_FLOAT_EQ(M().m[3][0], 1000.0f - 600.0f - 250.0f);
}

// Light n comes on at 85 + 2.5 x (n - 1) percent of the limit: 85 for the first, 87.5 for the
// second, 97.5 for the sixth. The rows sit 0.1 percent either side of a threshold, and the on and
// off nodes must always disagree.
TEST_F(CarModelRoutineTest, RevLightsLightFromEightyFiveToNinetySevenAndAHalfPercent)
{
    static SetupBlock setup;  // the car keeps pointing at it after the test
    setup = SetupBlock{};
    setup.v[72] = 10000.0f;  // rpm
    car->setupBlock = &setup;
    // Brings the set-up's 10000 into the unit of engineSpeed, about 20.94, so that the shares
    // below are shares of that limit.
    const float limit = 10000.0f * 0.0020943952f;
    const struct {
        uint32_t light;
        float share;
        bool on;
    } rows[] = {{1, 0.849f, false}, {1, 0.851f, true}, {2, 0.874f, false}, {2, 0.876f, true},
                {6, 0.974f, false}, {6, 0.976f, true}, {5, 1.0f, true}};
    // Lights are numbered from 1 in the rows but from 0 in the routine tables.
    for (const auto &r : rows) {
        car->engineSpeed = limit * r.share;
        EXPECT_EQ(Run(kCarModelNodeRevLightOn[r.light - 1]), r.on) << r.light << " at " << r.share;
        EXPECT_EQ(Run(kCarModelNodeRevLightOff[r.light - 1]), !r.on) << r.light << " at " << r.share;
    }
}

// A part is drawn while its state is "attached" and hidden at another value. The body's routine
// does more than draw: it marks the car as drawn, notes the render time and takes over the sun's
// value.
TEST_F(CarModelRoutineTest, PartsShowWhileAttachedAndTheBodyStampsItsDraw)
{
    car->model.parts[3].state = CAR_PART_ATTACHED;
    EXPECT_TRUE(Run(kCarModelNodePart[3]));
    car->model.parts[3].state = 17;  // carried by a loose part object
    EXPECT_FALSE(Run(kCarModelNodePart[3]));

    car->flags2 = 0;
    car->light = 77u;
    gQKRenderTime = 4321;
    gQKLightSelectMode = 0;
    // The sun, the render time and the light mode are globals shared with other tests, so they are
    // put back at the end; the sun pointer above all, as it is aimed at a local variable further
    // down.
    Light *const savedSun = gSkySunLight;
    gSkySunLight = nullptr;
    EXPECT_TRUE(Run(CarModelNodeBody));
    EXPECT_NE(car->flags2 & 0x20000000u, 0u);
    EXPECT_EQ(car->lightTime, 4321u);
    EXPECT_EQ(car->light, 77u) << "no sun: the light is left as it was";
    EXPECT_EQ(gQKLightSelectMode, 1u) << "the other nodes keep the body's lights";
    Light sun{};
    sun.intensity = 0.75f;
    gSkySunLight = &sun;
    gQKRenderTime = 5000;
    EXPECT_TRUE(Run(CarModelNodeBody));
    float lent = 0.0f;
    // car->light is an integer field that carries the bits of a float here, so it is copied back
    // byte for byte; a conversion would give a different number.
    std::memcpy(&lent, &car->light, sizeof lent);
    EXPECT_EQ(lent, 0.75f) << "the sun's shade value at this draw";
    EXPECT_EQ(car->lightTime, 5000u);
    gSkySunLight = savedSun;
    gQKLightSelectMode = 0;
    gQKRenderTime = 0;
}

// The glow routines add a pair of sprites at the node's place, mirrored in x, and never draw the
// node. The depth must be more than 1000: at exactly 1000 there is none, at 1000.5 there is.
TEST_F(CarModelRoutineTest, GlowsOnlyBeyondDepthAThousand)
{
    frame->local.m[3][0] = 700.0f;
    frame->local.m[3][1] = 100.0f;
    frame->local.m[3][2] = 0.0f;
    const struct {
        MeshTreeNodeRoutine routine;
        uint32_t flags2;
        float brake, depth;
        // Braking wins over plain lights for the brake glow (c8 against 32 in the red byte), while
        // the tail glow looks at the lights bit alone. For sirens, bit 0x1 enables colour A and
        // 0x2 colour B; bit 0x4 switches the combined one off.
        std::vector<std::pair<uint32_t, float>> glows;  // colour, x
    } rows[] = {
        {CarModelNodeBrakeGlow, 0x0, 0.0f, 5000.0f, {}},
        {CarModelNodeBrakeGlow, 0x8, 0.0f, 5000.0f, {{0x320000u, 700.0f}, {0x320000u, -700.0f}}},
        {CarModelNodeBrakeGlow, 0x0, 0.3f, 5000.0f, {{0xc80000u, 700.0f}, {0xc80000u, -700.0f}}},
        {CarModelNodeBrakeGlow, 0x8, 0.3f, 1000.0f, {}},
        {CarModelNodeTailGlow, 0x8, 0.0f, 1000.5f, {{0x320000u, 700.0f}, {0x320000u, -700.0f}}},
        {CarModelNodeTailGlow, 0x0, 1.0f, 5000.0f, {}},
        {CarModelNodeSirenGlow, 0x3, 0.0f, 5000.0f, {{0xffff0000u, -700.0f}, {0xff0000ffu, 700.0f}}},
        {CarModelNodeSirenGlow, 0x7, 0.0f, 5000.0f, {}},
        {CarModelNodeSirenGlowA, 0x1, 0.0f, 5000.0f, {{0xffff0000u, 700.0f}, {0xffff0000u, -700.0f}}},
        {CarModelNodeSirenGlowB, 0x1, 0.0f, 5000.0f, {}},
        {CarModelNodeSirenGlowB, 0x2, 0.0f, 5000.0f, {{0xff0000ffu, 700.0f}, {0xff0000ffu, -700.0f}}},
    };
    car->model.sirenColourA = 0xffff0000u;
    car->model.sirenColourB = 0xff0000ffu;
    for (size_t i = 0; i < std::size(rows); i++) {
        const auto &r = rows[i];
        SCOPED_TRACE(i);
        car->flags2 = r.flags2;
        car->brake = r.brake;
        parent->local.m[3][2] = r.depth;
        // The parent's matrix was changed directly, so the world matrices worked out from it are
        // stale. Without this the routine would still see the depth of the row before.
        QKFrameInvalidate(parent);
        // Run() empties the list of drawn nodes but not the recorded sprites, so they are cleared
        // here before the count is checked.
        GlowSpriteStandInCalls().clear();
        EXPECT_FALSE(Run(r.routine)) << "glows never draw the node's meshes";
        const std::vector<GlowSpriteCall> &calls = GlowSpriteStandInCalls();
        ASSERT_EQ(calls.size(), r.glows.size());
        for (size_t g = 0; g < calls.size(); g++) {
            EXPECT_EQ(calls[g].argb, r.glows[g].first) << g;
            EXPECT_EQ(calls[g].point.x, r.glows[g].second) << g;
            EXPECT_EQ(calls[g].point.y, 100.0f) << g;
            EXPECT_EQ(calls[g].point.z, r.depth) << g;
            EXPECT_EQ(calls[g].size, 117.1875f) << g;
            EXPECT_EQ(calls[g].flags, 2u) << g;
        }
    }
}

// ------------------------------------------------------------------ LOD choice and probes

class CarModelLodTest : public testing::Test {
protected:
    // Sets up a record with distances and costs but no loaded model; the choice needs no more. LOD
    // 0 counts as present as soon as its pointer is not null, which is all that body0 is for.
    void SetUp() override
    {
        data = std::make_unique<CarDataRecord>();
        car = std::make_unique<CarRecord>();
        car->carData = data.get();
        car->index = 4;
        CarModelRecord &m = data->model;
        m.lodDistances = kCarModelLodDistances;
        m.lastLod = 3;
        m.lodCost[1] = 100.0f;
        m.lodCost[2] = 60.0f;
        m.lodCost[3] = 20.0f;
        m.lodBodies[0] = &body0;
        savedScale = gViewDetailScale;
        savedViewed = gViewedDriver;
        savedMode = gCameraMode;
        gViewDetailScale = 1500000.0f;  // zoom 1
        // No car is viewed at first, so the depth is taken as it is; the test sets 4, this car's
        // index, when it wants the viewed case.
        gViewedDriver = -1;
        gCameraMode = 0;
    }
    void TearDown() override
    {
        gViewDetailScale = savedScale;
        gViewedDriver = savedViewed;
        gCameraMode = savedMode;
    }
    // The view matrix is the identity apart from the depth in [3][2], so the distance is the one
    // thing that varies.
    int32_t Choose(float depth, float *fraction, float *cost)
    {
        QKMatrix view;
        QKMatrixIdentity(&view);
        view.m[3][2] = depth;
        return CarModelChooseLod(car.get(), &view, fraction, cost);
    }
    MeshTreeNode body0{};
    std::unique_ptr<CarDataRecord> data;
    std::unique_ptr<CarRecord> car;
    float savedScale = 0.0f;
    int32_t savedViewed = -1;
    uint16_t savedMode = 0;
};

// At zoom 1, LOD 1 reaches to 0.075 x 1500000 = 112500 and LOD 2 to 0.2 x 1500000 = 300000. The
// fraction is how far the depth lies through its LOD's range: 206250 is 0.1375, and (0.1375 -
// 0.075) / 0.125 = 0.5. A depth exactly on a limit belongs to the next LOD. The last LOD reports
// 0, and far out its cost falls to 0 too.
TEST_F(CarModelLodTest, TheBuiltInDistancesAtZoomOneAndTheViewedCar)
{
    const struct {
        float depth;
        int32_t lod;
        float fraction, cost;
    } rows[] = {
        {56250.0f, 1, 0.5f, 100.0f},  {112499.0f, 1, 112499.0f / 112500.0f, 100.0f},
        {112500.0f, 2, 0.0f, 60.0f},  {206250.0f, 2, 0.5f, 60.0f},
        {299999.0f, 2, (299999.0f / 1500000.0f - 0.075f) / 0.125f, 60.0f},
        {300000.0f, 3, 0.0f, 20.0f},  {800000.0f, 3, 0.0f, 0.0f},
        {1.0e9f, 3, 0.0f, 0.0f},
    };
    for (const auto &r : rows) {
        // Started at -1, a value the choice does not give, so an output left unwritten fails the
        // row.
        float fraction = -1.0f, cost = -1.0f;
        EXPECT_EQ(Choose(r.depth, &fraction, &cost), r.lod) << r.depth;
        EXPECT_NEAR(fraction, r.fraction, 2e-6f) << r.depth;
        EXPECT_EQ(cost, r.cost) << r.depth;
    }
    // The viewed car is seen at a third of its depth.
    gViewedDriver = 4;
    float fraction = 0.0f, cost = 0.0f;
    EXPECT_EQ(Choose(300000.0f, &fraction, &cost), 1) << "300000 x 0.333 is within LOD 1";
    EXPECT_NEAR(fraction, 99900.0f / 112500.0f, 1e-5f);
    EXPECT_EQ(Choose(338000.0f, &fraction, &cost), 2) << "112554 is past LOD 1";
    // 337000 x 0.333 = 112221, just inside the 112500 limit.
    EXPECT_EQ(Choose(337000.0f, &fraction, &cost), 1);
    // Seen from on board.
    for (uint16_t mode : {uint16_t(4), uint16_t(9), uint16_t(10), uint16_t(11)}) {
        gCameraMode = mode;
        fraction = cost = -1.0f;
        EXPECT_EQ(Choose(900000.0f, &fraction, &cost), 0) << mode;
        EXPECT_EQ(fraction, 0.0f);
        EXPECT_EQ(cost, 0.0f);
    }
    data->model.lodBodies[0] = nullptr;
    gCameraMode = 10;  // "Bonnet"
    // With no LOD 0 body the choice falls back to the distance: 1000 x 0.333 = 333, well inside
    // LOD 1.
    EXPECT_EQ(Choose(1000.0f, &fraction, &cost), 1) << "without LOD 0";
    gCameraMode = 5;
    // Still the viewed car, so 400000 counts as 133200, which is LOD 2.
    EXPECT_EQ(Choose(400000.0f, &fraction, &cost), 2) << "a view from outside the car";
    gViewedDriver = 3;
    gCameraMode = 4;
    // The on-board mode and the reduced depth apply to the viewed driver's car alone. This car
    // counts at its full 400000, beyond the 300000 limit.
    EXPECT_EQ(Choose(400000.0f, &fraction, &cost), 3) << "another car than the viewed one";
}

// Each probe starts 3000 above the wheel point along the car's up axis and ends the wheel's length
// below it. The results are whole numbers.
TEST(CarModelProbes, SegmentsRunFromAboveTheRoundedWheelPointDownTheUpAxis)
{
    // Turned about z: x axis (0.8, 0.6, 0), up axis (-0.6, 0.8, 0).
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[0][0] = 0.8f, m.m[0][1] = 0.6f;
    m.m[1][0] = -0.6f, m.m[1][1] = 0.8f;
    const QKVector position = {10.4f, -20.6f, 5.0f, 1.0f};
    // The wheel point is turned first and rounded then, and the rounded position is added. For
    // wheel 0, x is 1000.4 x 0.8 - 200.6 x 0.6 = 679.96, so 680, plus 10 gives 690. For wheel 3,
    // -0.56 becomes -1, plus 10 gives 9; rounding the sum of 9.84 would give 10 instead.
    const QKVector wheels[4] = {{1000.4f, 200.6f, -300.7f, 1.0f},
                                {1000.4f, 200.6f, -300.7f, 1.0f},
                                {0.0f, 0.0f, 0.0f, 1.0f},
                                {-0.4f, 0.4f, 0.6f, 1.0f}};
    const float lengths[4] = {1000.0f, 0.0f, 3000.0f, 0.0f};
    // Room for four records of 36 bytes. The last starts at 1 + 3 x 36 = 109 and its eight words
    // end at 141, so the shift by one byte still fits. The fill pattern shows which words were
    // written.
    uint8_t out[4 * 36];
    std::memset(out, 0xab, sizeof out);
    CarModelWheelProbes(&m, &position, wheels, lengths, out + 1, 36);  // any stride and alignment
    // With an up axis of (-0.6, 0.8, 0), going up 3000 from (690, 740) adds (-1800, 2400) and
    // gives (-1110, 3140). Going down 1000 adds (600, -800) and gives (1290, -60).
    const int32_t expected[4][6] = {
        {-1110, 3140, -296, 1290, -60, -296},  // top (690, 740, -296)
        {-1110, 3140, -296, 690, 740, -296},   // length 0 ends at the rounded point
        {-1790, 2379, 5, 1810, -2421, 5},      // top (10, -21, 5)
        {-1791, 2379, 6, 9, -21, 6},           // the point rounds to (-1, 0, 1)
    };
    for (uint32_t w = 0; w < 4; w++) {
        int32_t got[8];
        // Copied out because the records sit at odd addresses, where reading an int32_t through a
        // pointer is not allowed. Words 0 to 2 are the start and 4 to 6 the end.
        std::memcpy(got, out + 1 + w * 36, sizeof got);
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(got[a], expected[w][a]) << "start, wheel " << w << " axis " << a;
            EXPECT_EQ(got[4 + a], expected[w][3 + a]) << "end, wheel " << w << " axis " << a;
        }
        EXPECT_EQ(uint32_t(got[3]), 0xababababu) << "the fourth word is not written";
        EXPECT_EQ(uint32_t(got[7]), 0xababababu) << "nothing past the record";
    }
}

}  // namespace
