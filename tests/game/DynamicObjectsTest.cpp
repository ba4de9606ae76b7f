// The dynamic objects over demo Racers: what the body and sweep gathers hand
// the engine (no body meets its own polygons, sweeps in a step skip the
// bodies, an empty member leaves no header, a short sweep is a box query, no
// capacity is overrun), the hooks, the cars' collision handler, and two
// Racers pushed into each other on the demo oval's road meeting by polygons
// and parting, twice bit for bit.
#include "engine/QKCollide.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKGameObjectMessage.h"
#include "game/cars/DynamicObjects.h"
#include "game/track/TrackMaterials.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/game/TexasRoad.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

class DynamicObjectsTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        gQKCollideWindowStart = 1000;
        gQKCollideWindowEnd = 1020;
        mA = Car(Create(0, 7, 4));
        mB = Car(Create(1, 7, 4));
        ASSERT_NE(mA, nullptr);
        ASSERT_NE(mB, nullptr);
        // B beside A, 12000 to its right, their sides 3000 apart.
        Move(mB, 12000.0f, 0.0f, 0.0f);
    }
    void TearDown() override
    {
        gQKDynamicsCollecting = nullptr;
        gQKDynamicsGroupFilter = 0xffffffffu;
        gQKDynamicsInStep = 0;
        gQKCollideFlags = 0;
        CarWorldTest::TearDown();
    }
    static void Move(CarRecord *car, float x, float y, float z)
    {
        QKVector p = car->body->current->position;
        p.x += x, p.y += y, p.z += z;
        QKDynamicsSetPosition(car->body, &p);
    }
    // The two bodies as the members of the group being solved, the query
    // made for the one given.
    void Solving(const CarRecord *asking)
    {
        mGroup = CollisionGroup{};
        mEntries[0] = StepEntry{}, mEntries[1] = StepEntry{};
        CarRecord *cars[2] = {mA, mB};
        for (uint32_t i = 0; i < 2; i++) {
            RigidBody *b = cars[i]->body;
            b->windowStartStamp = b->windowEndStamp = 0xffffffffu;
            QKDynamicsSweptBox(b, &b->sweptBox);
            mEntries[i].body = b;
            mEntries[i].group = &mGroup;
            mEntries[i].nextMember = i == 0 ? &mEntries[1] : nullptr;
            b->stepEntry = &mEntries[i];
        }
        mGroup.members = &mEntries[0];
        mGroup.memberCount = 2;
        gQKDynamicsCollecting = &mGroup;
        gQKDynamicsGroupFilter = asking->handle;
        gQKCollideFlags = DYNAMIC_OBJECTS_BODIES;
    }
    // The node words of a list: handler headers and their owner, tag-2 and
    // tag-1 headers; polygon words are counted.
    struct Nodes {
        std::vector<uint32_t> owners;  // of tag-3 headers
        uint32_t matrices = 0, worlds = 0, polygons = 0;
    };
    static Nodes Read(const uint32_t *w, uint32_t n)
    {
        Nodes out;
        for (uint32_t i = 0; i < n; i++) {
            switch (w[i] & QKCOLLIDE_TAG_MASK) {
            case QKCOLLIDE_TAG_HANDLER: out.owners.push_back(w[++i]); break;
            case QKCOLLIDE_TAG_MATRIX: out.matrices++; break;
            case QKCOLLIDE_TAG_WORLD: out.worlds++; break;
            default: out.polygons++;
            }
        }
        return out;
    }
    std::vector<uint32_t> Box(const QKIBox &box, uint32_t capacity = 4096)
    {
        std::vector<uint32_t> w(capacity);
        w.resize(DynamicObjectsGatherBox(&box, 0, w.data(), capacity));
        return w;
    }
    std::vector<uint32_t> Sweep(const QKIVector &a, const QKIVector &b, uint32_t capacity = 4096)
    {
        std::vector<uint32_t> w(capacity);
        w.resize(DynamicObjectsGatherSweep(&a, &b, w.data(), capacity));
        return w;
    }
    static QKIVector At(const CarRecord *car, float x, float y, float z)
    {
        const QKVector &p = car->body->current->position;
        return {QKRoundToInt(p.x + x), QKRoundToInt(p.y + y), QKRoundToInt(p.z + z), 0};
    }

    CarRecord *mA = nullptr, *mB = nullptr;
    CollisionGroup mGroup{};
    StepEntry mEntries[2]{};
};

TEST_F(DynamicObjectsTest, InitInstallsTheHooksAndTheCarsHandler)
{
    EXPECT_EQ(QKCollideCollectBoxHook, DynamicObjectsGatherBox);
    EXPECT_EQ(QKCollideCollectHook, DynamicObjectsGatherSweep);
    for (uint32_t surface : {0u, 1u, 7u, 255u}) EXPECT_EQ(gQKCollideTransform.slabDepth(surface), 1000.0f);
    gQKDynamicsFriction = gQKDynamicsRestitution = 5.0f;
    QKDynamicsDefaultMaterialHook(-1);
    EXPECT_EQ(gQKDynamicsFriction, 0.1f);
    EXPECT_EQ(gQKDynamicsRestitution, 0.3f);
    QKDynamicsMaterialHook(1);
    EXPECT_EQ(gQKDynamicsFriction, MaterialsSelect(1)->friction) << "the track's material of the surface";
    EXPECT_EQ(gDynamicObjectsHandler.tag, 3u);
    EXPECT_EQ(gDynamicObjectsHandler.index, 1u) << "after the engine's own";
    EXPECT_EQ(gDynamicObjectsPool.usedCount, 2u);
    EXPECT_EQ(mA->body->spareByte, 1u);
}

TEST_F(DynamicObjectsTest, ABodyMeetsTheOtherBodysPolygonsNeverItsOwn)
{
    for (CarRecord *asking : {mA, mB}) {
        Solving(asking);
        const Nodes n = Read(Box(asking->body->sweptBox).data(), uint32_t(Box(asking->body->sweptBox).size()));
        const CarRecord *other = asking == mA ? mB : mA;
        ASSERT_EQ(n.owners.size(), 1u);
        EXPECT_EQ(n.owners[0], other->handle);
        EXPECT_GT(n.polygons, 0u);
        const std::vector<uint32_t> w = Box(asking->body->sweptBox);
        EXPECT_EQ(w[0], (gDynamicObjectsHandler.index << 2) | 3u);
    }
    // A body out of body-versus-body tests (a ghost) is met by none.
    Solving(mA);
    mB->body->collisionFlags &= ~2u;
    EXPECT_TRUE(Box(mA->body->sweptBox).empty());
    mB->body->collisionFlags |= 2u;
}

TEST_F(DynamicObjectsTest, AMemberWhoseModelHasNoPolygonInTheBoxLeavesNoHeader)
{
    Solving(mA);
    // Inside B's swept box (its wheels reach out past its polygons), but
    // beside its polygon box.
    const QKIVector p = At(mB, 7000.0f, -2600.0f, 14500.0f);
    const QKIBox box = {{p.x - 300, p.y - 300, p.z - 300, 0}, {p.x + 300, p.y + 300, p.z + 300, 0}};
    ASSERT_TRUE(QKIBoxOverlap(&mB->body->sweptBox, &box));
    EXPECT_TRUE(Box(box).empty());
}

TEST_F(DynamicObjectsTest, NoCapacityIsOverrunAndAHeaderComesWithAPolygon)
{
    Solving(mA);
    const uint32_t want[4] = {0, 0, 0, 3};
    for (uint32_t capacity = 0; capacity < 4; capacity++) {
        SCOPED_TRACE(capacity);
        // Exactly the capacity on the heap: a word past it is an
        // AddressSanitizer error.
        std::unique_ptr<uint32_t[]> words(new uint32_t[capacity]);
        EXPECT_EQ(DynamicObjectsGatherBox(&mA->body->sweptBox, 0, words.get(), capacity), want[capacity]);
        gQKCollideFlags = DYNAMIC_OBJECTS_BODIES;
        const QKIVector a = At(mB, -30000.0f, 2000.0f, 0.0f), b = At(mB, 30000.0f, 2000.0f, 0.0f);
        gQKDynamicsCollecting = nullptr;
        EXPECT_LE(DynamicObjectsGatherSweep(&a, &b, words.get(), capacity), capacity);
        gQKCollideFlags = DYNAMIC_OBJECTS_BODIES | DYNAMIC_OBJECTS_SIGHT_LINE | DYNAMIC_OBJECTS_TRACK;
        EXPECT_LE(DynamicObjectsGatherSweep(&a, &b, words.get(), capacity), capacity);
        Solving(mA);
    }
}

TEST_F(DynamicObjectsTest, AShortSweepIsTheBoxQueryOfItsBox)
{
    Solving(mA);
    const QKIVector a = At(mB, -4400.0f, 2000.0f, 100.0f), b = At(mB, -4400.0f + 3000.0f, 2000.0f + 2000.0f, 4000.0f);
    const QKIBox box = {{a.x, a.y, a.z, 0}, {b.x, b.y, b.z, 0}};
    const std::vector<uint32_t> sweep = Sweep(b, a), query = Box(box);
    EXPECT_FALSE(query.empty());
    EXPECT_EQ(sweep, query);
    // A point sweep is made at least 2 wide on every axis.
    const QKIBox wide = {{a.x - 1, a.y - 1, a.z - 1, 0}, {a.x + 1, a.y + 1, a.z + 1, 0}};
    EXPECT_EQ(Sweep(a, a), Box(wide));
}

TEST_F(DynamicObjectsTest, ALongSweepMeetsTheBodiesOnlyOutsideAStep)
{
    gQKCollideFlags = DYNAMIC_OBJECTS_BODIES;
    gQKDynamicsGroupFilter = mA->handle;
    // Across both, side to side through their middles, well over 10000 long.
    const QKIVector a = At(mB, -30000.0f, 2000.0f, 0.0f), b = At(mB, 30000.0f, 2000.0f, 0.0f);
    const std::vector<uint32_t> w = Sweep(a, b);
    const Nodes n = Read(w.data(), uint32_t(w.size()));
    EXPECT_EQ(n.matrices, 1u) << "B's matrix; A asks and is skipped";
    EXPECT_GT(n.polygons, 0u);
    EXPECT_EQ(QKCollideMatrixOfWord(w[0]), reinterpret_cast<const QKMatrix *>(QKGameObjectSend(mB->handle, 1)));
    gQKDynamicsGroupFilter = 0xffffffffu;
    EXPECT_EQ(Read(Sweep(a, b).data(), uint32_t(Sweep(a, b).size())).matrices, 2u) << "no one asks: both";

    gQKDynamicsInStep = 1;
    EXPECT_TRUE(Sweep(a, b).empty());
    gQKDynamicsInStep = 0;
    // A sight line is never blocked by a body: cars have no sight-line model.
    gQKCollideFlags = DYNAMIC_OBJECTS_BODIES | DYNAMIC_OBJECTS_SIGHT_LINE;
    EXPECT_TRUE(Sweep(a, b).empty());
}

TEST_F(DynamicObjectsTest, TheHandlerTakesPointsIntoTheBodyPlusItsOffset)
{
    // B turned a quarter about y, then a point 1000 in front of its centre
    // of mass is 1000 along z of its model less the offset (0, 3000, 1000).
    QKMatrix &m = mB->body->current->matrix;
    QKMatrixIdentity(&m);
    m.m[0][0] = 0.0f, m.m[0][2] = -1.0f, m.m[2][0] = 1.0f, m.m[2][2] = 0.0f;
    const QKVector &c = mB->body->current->position;
    const QKVector world = {c.x + 1000.0f, c.y, c.z, 1.0f};
    gQKDynamicsInStep = 0;
    EXPECT_EQ(DynamicObjectsPrepare(mB->handle), 0u) << "outside a step: the current state, not moving";
    QKVector local;
    gQKCollideTransform.toNodeStart(&world, &local);
    EXPECT_NEAR(local.x, 0.0f, 1e-3f);
    EXPECT_NEAR(local.y, 3000.0f, 1e-3f);
    EXPECT_NEAR(local.z, 1000.0f + 1000.0f, 1e-3f);
    gQKCollideTransform.toNodeEnd(&world, &local);
    EXPECT_NEAR(local.z, 2000.0f, 1e-3f);
    const QKVector up = {0.0f, 0.0f, 1.0f, 0.0f};
    QKVector out;
    DynamicObjectsRotate(mB->handle, &up, &out);
    EXPECT_NEAR(out.x, 1.0f, 1e-6f);
    EXPECT_EQ(out.w, 1.0f);
    gQKDynamicsInStep = 1;
    EXPECT_EQ(DynamicObjectsPrepare(mB->handle), 1u) << "in a step: the window's poses, moving";
    gQKDynamicsInStep = 0;
}

TEST_F(DynamicObjectsTest, ASpinningBodysContactVelocityIsTheEnginesPointVelocity)
{
    mB->body->angularVelocity = {0.01f, -0.02f, 0.03f, 0.0f};
    mB->body->velocity = {5.0f, 6.0f, 7.0f, 0.0f};
    BodyContact mine{}, engine{};
    mine.instanceWord = engine.instanceWord = mB->handle;
    const QKVector &c = mB->body->current->position;
    mine.point = engine.point = {c.x + 3000.0f, c.y - 1500.0f, c.z + 20000.0f, 1.0f};
    DynamicObjectsPointVelocity(&mine);
    QKDynamicsHandlerVelocity(&engine);
    EXPECT_EQ(std::memcmp(&mine.otherVelocity, &engine.otherVelocity, sizeof(QKVector)), 0);
    // r x w: (3000, -1500, 20000) x (0.01, -0.02, 0.03)
    EXPECT_NEAR(mine.otherVelocity.x, -1500.0f * 0.03f - 20000.0f * -0.02f, 1e-3f);
    EXPECT_NEAR(mine.otherVelocity.y, 20000.0f * 0.01f - 3000.0f * 0.03f, 1e-3f);
    EXPECT_NEAR(mine.otherVelocity.z, 3000.0f * -0.02f - -1500.0f * 0.01f, 1e-3f);
}

TEST_F(DynamicObjectsTest, NodesComeAndGoWithTheirCars)
{
    EXPECT_EQ(gDynamicObjectsPool.usedCount, 2u);
    QKGameObject *placed = Create(2, 7, 5);  // no physics: no node
    EXPECT_EQ(Car(placed)->dynamicObject, nullptr);
    EXPECT_EQ(gDynamicObjectsPool.usedCount, 2u);
    QKGameObjectDestroyAll();
    EXPECT_EQ(gDynamicObjectsPool.usedCount, 0u);
}

// ---- two Racers pushed together on the demo oval's road

struct Meeting {
    uint32_t kind3[2] = {};  // contacts of each car through the other's polygons
    std::vector<uint32_t> checksums;
    float closing = 0.0f, parting = 0.0f;  // lateral speed of B toward A, first and last
};

QKObjectHandle gCarHandles[2];
uint32_t gKind3[2];
void Touch(RigidBody *body, BodyContact *c, float, float)
{
    for (uint32_t i = 0; i < 2; i++)
        if (body->owner == gCarHandles[i] && c->nodeTag == QKCOLLIDE_TAG_HANDLER && c->otherHandle == gCarHandles[1 - i])
            gKind3[i]++;
}

class DynamicObjectsTexasTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        ASSERT_TRUE(mRoad.LoadDemo()) << "the demo oval's N part";
        QKCollideCollectBoxHook = TexasRoad::GatherRoadAndBodies;
    }
    void TearDown() override
    {
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        mRoad.Unload();
        CarWorldTest::TearDown();
    }

    Meeting Run()
    {
        gQKCurrentTime = 1000;
        CarRecord *cars[2];
        for (uint32_t i = 0; i < 2; i++) {
            cars[i] = Car(Create(i, 7, 4));
            EXPECT_NE(cars[i], nullptr);
            if (!cars[i]) return {};
            gCarHandles[i] = cars[i]->handle;
            cars[i]->body->contactCallback = Touch;
        }
        gKind3[0] = gKind3[1] = 0;
        // On the front straight, side by side 12000 apart, closing at 150
        // units a step each.
        const double d = DemoOvalGet().gates[0].distance - 200000.0;
        TexasPlace(cars[0], d, -0.25);
        const QKVector right = {cars[0]->frame->local.m[0][0], cars[0]->frame->local.m[0][1],
                                cars[0]->frame->local.m[0][2], 0.0f};
        cars[1]->frame->local = cars[0]->frame->local;
        for (uint32_t a = 0; a < 3; a++) cars[1]->frame->local.m[3][a] += (&right.x)[a] * 12000.0f;
        QKFrameInvalidate(cars[1]->frame);
        QKDynamicsSyncFromFrame(cars[1]->body);
        for (uint32_t i = 0; i < 2; i++) {
            const float s = i == 0 ? 150.0f : -150.0f;
            cars[i]->body->velocity = {right.x * s, right.y * s, right.z * s, 0.0f};
        }
        Meeting m;
        auto across = [&] {
            const QKVector &va = cars[0]->body->velocity, &vb = cars[1]->body->velocity;
            return (va.x - vb.x) * right.x + (va.y - vb.y) * right.y + (va.z - vb.z) * right.z;
        };
        m.closing = across();
        for (uint32_t step = 0; step < 60; step++) {
            for (CarRecord *car : cars) {
                const QKVector g = {0.0f, gQKDynamicsGravity.y * car->body->mass, 0.0f, 0.0f};
                QKDynamicsAddMarker(car->body, &g, 1, nullptr);
            }
            gQKCurrentTime += 20;
            QKDynamicsUpdate(mDynamics);
            for (CarRecord *car : cars) m.checksums.push_back(QKDynamicsChecksum(car->body));
        }
        m.parting = across();
        m.kind3[0] = gKind3[0], m.kind3[1] = gKind3[1];
        for (CarRecord *car : cars) QKGameObjectDestroy(QKGameObjectGetRecord(car->handle & 0xffffu));
        return m;
    }

    QKGameObject *mDynamics = nullptr;
    TexasRoad mRoad;
};

TEST_F(DynamicObjectsTexasTest, TwoRacersPushedTogetherMeetByTheirPolygonsAndPartTwiceAlike)
{
    const Meeting first = Run();
    EXPECT_GT(first.closing, 250.0f);
    EXPECT_GT(first.kind3[0], 0u) << "A's points on B's polygons";
    EXPECT_GT(first.kind3[1], 0u) << "B's points on A's polygons";
    EXPECT_LT(first.parting, 0.0f) << "moving apart after they met";
    const Meeting second = Run();
    EXPECT_EQ(first.checksums, second.checksums);
    EXPECT_EQ(first.kind3[0], second.kind3[0]);
}

}  // namespace
