// The demo Racer's collision body and the damage of its parts: the body's
// points, hits by a named point and by position, bends, break-offs into
// loose "CarPart" objects (a test class stands in for the part object and
// keeps the creation records it is handed), the broken shape, repairs and the
// saved model state.
//
// The demo Racer's parts by ordinal: 0-3 the wheels fl, fr, rl, rr, 4 the
// front wing (id 7), 5 the rear wing (id 8), 6 the nose (no id). Its
// collision vertices 0-2 lie on the front wing, 3 on the nose, 4 and 5 on
// the rear wing, 6-11 on the body alone; its body offset is (0, 3000, 1000).
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKGameObjectMessage.h"
#include "game/cars/CarModelCollision.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/support/CarModelParts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// ---- a stand-in "CarPart" class: keeps the records it is handed and, like
// the real one, refuses a sixth live part by destroying itself at once.
std::vector<CarPartSpawn> gSpawns;
// Counts the part objects that are alive. PartCreate raises it and PartDestroy lowers it, and a
// test may preset it to make the class look full without creating any objects.
uint32_t gLiveParts = 0;

// The record is kept before the limit is tested, so a refused creation still shows in gSpawns.
// Tests can thus tell "asked and refused" from "not asked".
void PartCreate(QKGameObject *o, uint32_t)
{
    // data[0] marks an object that was counted. It must be 0 before the refusal below, because
    // destroying the object runs PartDestroy, which would otherwise lower gLiveParts for a part
    // that was not added.
    o->data[0] = 0;
    if (const CarPartSpawn *s = CarModelPartSpawnInHand()) gSpawns.push_back(*s);
    if (gLiveParts >= 5) {
        QKGameObjectDestroy(o);
        return;
    }
    o->data[0] = 1;
    gLiveParts++;
}

void PartDestroy(QKGameObject *o)
{
    // Lowers the count only for objects PartCreate accepted; clearing the mark keeps the same
    // object from being counted off twice.
    if (o->data[0]) gLiveParts--;
    o->data[0] = 0;
}

// Not const: the class is registered anew for each test, and the snapshot test fills the empty
// save and load slots for its own run.
QKGameObjectClass gTestPartClass = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, PartCreate, PartDestroy,
                                    nullptr, nullptr, nullptr, nullptr, 20, "CarPart", 0};

const float kPi = 3.14159265f;

class CarModelCollisionTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        gSpawns.clear();
        gLiveParts = 0;
        QKGameObjectClassRegister(&gTestPartClass);
        mObject = Create(0, 7, 4);
        ASSERT_NE(mObject, nullptr);
        mCar = Car(mObject);
        ASSERT_EQ(mCar->model.model->partCount, 7u) << "the demo Racer's parts";
        mModel = &mCar->model;
    }
    // The objects go first, while their class is still registered, and the base fixture's world
    // goes last.
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gTestPartClass);
        CarWorldTest::TearDown();
    }
    void Deform(bool on)
    {
        if (on) mModel->flags |= CAR_MODEL_DEFORMATION_ON;
        else mModel->flags &= ~uint32_t(CAR_MODEL_DEFORMATION_ON);
    }
    // Body points are relative to the body, that is, model space less the offset (0, 3000, 1000).
    // A vertex at model y 8500 reads 5500 here.
    const QKVector &Point(uint32_t i) const { return mCar->body->bodyPoints[i]; }
    // A contact on body point i (-1 none) at a model-space position.
    BodyContact Contact(int32_t i, float x = 0.0f, float y = 0.0f, float z = 0.0f) const
    {
        BodyContact c{};
        c.pointIndex = int8_t(i);
        const RigidBody *b = mCar->body;
        // Goes from model space to the world: take off the body offset, turn by the body's matrix,
        // add its position. Model (5000, 2800, 20000) becomes (5000, -200, 19000) before the turn.
        QKVector local = {x, y - 3000.0f, z - 1000.0f, 0.0f}, world;
        QKMatrixRotateVectorTo(&b->current->matrix, &local, &world);
        c.point = {b->current->position.x + world.x, b->current->position.y + world.y,
                   b->current->position.z + world.z, 1.0f};
        return c;
    }
    QKMatrix RestOf(uint32_t p) const { return mModel->model->parts[p].nodes[1]->local; }
    // Compares bit for bit with no tolerance, so an expected matrix has to be built by the same
    // operations in the same order as the tested code uses.
    static bool Same(const QKMatrix &a, const QKMatrix &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    // Every LOD node of part p stands at the matrix.
    void ExpectLodsAt(uint32_t p, const QKMatrix &m) const
    {
        // Counts the nodes that were compared; without the count, a part with no nodes at all
        // would pass unchecked.
        uint32_t nodes = 0;
        for (InstanceNode *n : mModel->parts[p].nodes) {
            if (!n) continue;
            nodes++;
            EXPECT_TRUE(Same(n->frame->local, m));
        }
        EXPECT_GT(nodes, 0u);
    }

    QKGameObject *mObject = nullptr;
    CarRecord *mCar = nullptr;
    CarModelInstance *mModel = nullptr;
};

// ---- the body

TEST_F(CarModelCollisionTest, TheRacersBodyIsItsTwelveVerticesLessTheOffsetAndFourWheelsInTheirCone)
{
    const RigidBody *b = mCar->body;
    ASSERT_EQ(b->pointCount, 16u);
    EXPECT_EQ(b->mass, 700.0f);
    EXPECT_EQ(b->inverseMass, 1.0f / 700.0f);
    const float model[12][3] = {{-5500, 2800, 21000}, {5500, 2800, 21000}, {0, 3000, 21000},  {0, 5000, 22000},
                                {-4000, 8500, -21000}, {4000, 8500, -21000}, {-4500, 2500, 10000}, {4500, 2500, 10000},
                                {-4500, 2500, -10000}, {4500, 2500, -10000}, {-4500, 7500, 0},    {4500, 7500, 0}};
    for (uint32_t i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Point(i).x, model[i][0]);
        EXPECT_EQ(Point(i).y, model[i][1] - 3000.0f);
        EXPECT_EQ(Point(i).z, model[i][2] - 1000.0f);
        EXPECT_EQ(b->points[i].friction, 0.6f);
        EXPECT_EQ(b->points[i].cone, nullptr);
    }
    // Wheel w sits at body point 12 + w, after the twelve vertices. The intact cone points down
    // with an angle of 90 + 88 = 178 degrees, and the point has no friction.
    for (uint32_t w = 0; w < 4; w++) {
        SCOPED_TRACE(w);
        const BodyPoint &p = b->points[12 + w];
        EXPECT_EQ(Point(12 + w).x, mCar->wheelMount[w].x);
        EXPECT_EQ(Point(12 + w).y, mCar->wheelMount[w].y);
        EXPECT_EQ(Point(12 + w).z, mCar->wheelMount[w].z);
        EXPECT_EQ(p.friction, 0.0f);
        ASSERT_NE(p.cone, nullptr);
        EXPECT_EQ(p.cone->direction.y, -1.0f);
        EXPECT_NEAR(p.cone->angle, kPi / 2.0f + 88.0f * kPi / 180.0f, 1e-5f);
    }
}

TEST_F(CarModelCollisionTest, TheInertiaComesFromTheBoxScaledBySetUpValues24To26)
{
    const QKVector before = mCar->body->inertia;
    EXPECT_GT(before.x, 0.0f);
    SetupBlock scaled = *mCar->setupBlock;
    scaled.v[24] = 2.0f;  // x doubled: the moments about y and z grow, about x stays
    mCar->setupBlock = &scaled;
    CarModelBuildCollisionBody(mCar);
    EXPECT_EQ(mCar->body->inertia.x, before.x);
    EXPECT_GT(mCar->body->inertia.y, before.y * 1.5f);
    EXPECT_GT(mCar->body->inertia.z, before.z);
    EXPECT_EQ(mCar->body->pointCount, 16u) << "the box only gives the inertia";
    // The scaled block lives on this test's stack, so the car has to point at lasting data again
    // before the fixture is torn down.
    mCar->setupBlock = &mData[0]->data.blocks[2];
}

TEST_F(CarModelCollisionTest, AVertexBelow2500UnitsDownRubsLess)
{
    Mesh *mesh = QKMeshTreeGetMesh(QKMeshTreeFindNode(mModel->model->model, "collision_vertices", 0), 0);
    ASSERT_NE(mesh, nullptr);
    // A reference into the loaded mesh itself, so each write changes what the next body build
    // reads. The vertex is put back at the end.
    QKVector &v = QKMeshPositions(mesh)[6];
    const QKVector saved = v;
    const struct {
        // The limit applies to the model-space y, before the offset is taken off: -2500 there is
        // -5500 on the body. Exactly -2500 still has the full friction. Vertex 7 is left alone and
        // shows that the change stays with one point.
        float y, friction;
    } rows[] = {{-2500.0f, 0.6f}, {-2500.5f, 0.2f}, {-9000.0f, 0.2f}, {-2499.0f, 0.6f}};
    for (const auto &r : rows) {
        v.y = r.y;
        CarModelBuildCollisionBody(mCar);
        EXPECT_EQ(mCar->body->points[6].friction, r.friction) << r.y;
        EXPECT_EQ(mCar->body->points[7].friction, 0.6f);
    }
    v = saved;
}

// ---- hits

TEST_F(CarModelCollisionTest, HitsDamageTheOwningPartByTheirEnergyOverTheBreakEnergy)
{
    // On a rigid car the damage is energy / break energy - 1. For the rear wing 37500 / 25000 - 1
    // = 0.5, for the front wing 1260000 / 1200000 - 1 = 0.05, for the nose 1100000 / 1000000 - 1 =
    // 0.1. A hit by a named point counts from exactly the break energy on, with damage 0, while
    // one found by position has to exceed it. The ordinal tells whose damage is read afterwards,
    // also where no part is hit.
    const struct Row {
        const char *what;
        bool deform;
        int32_t point;  // -2: the contact names no point
        float energy;
        float where[3];  // model space, for a contact without a point
        int32_t want;    // part id, -1 none
        int32_t ordinal;
        float damage;
    } rows[] = {
        {"rear wing, deforming: half the energy breaks it", true, 4, 25000.0f, {}, 8, 5, 1.0f},
        {"rear wing, rigid: the same hit bends it by 0", false, 4, 25000.0f, {}, 8, 5, 0.0f},
        {"rear wing, rigid: half over", false, 5, 37500.0f, {}, 8, 5, 0.5f},
        {"below the least energy", true, 4, 24999.0f, {}, -1, 5, 0.0f},
        {"front wing at exactly its break energy", false, 0, 1200000.0f, {}, 7, 4, 0.0f},
        {"front wing below its break energy", false, 0, 1199999.0f, {}, -1, 4, 0.0f},
        {"a wheel point", false, 12, 5000000.0f, {}, -1, 0, 0.0f},
        {"a vertex no part owns", false, 6, 5000000.0f, {}, -1, 0, 0.0f},
        {"past the body's points", false, 17, 5000000.0f, {}, -1, 0, 0.0f},
        {"no point, on the front wing at its energy", false, -1, 1200000.0f, {5000, 2800, 20000}, -1, 4, 0.0f},
        {"no point, on the front wing a little over", false, -1, 1260000.0f, {5000, 2800, 20000}, 7, 4, 0.05f},
        {"no point, the wing before the nose", false, -1, 1260000.0f, {0, 2800, 20000}, 7, 4, 0.05f},
        {"no point, the wing's box but under its energy: the nose", false, -1, 1100000.0f, {0, 2800, 20000}, 0, 6,
         0.1f},
        {"one past the points names none", false, 16, 1260000.0f, {0, 2800, 20000}, 7, 4, 0.05f},
        {"no point, nowhere on a part", false, -1, 5000000.0f, {0, 20000, 0}, -1, 0, 0.0f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Damage lasts from row to row, and a fully damaged part refuses hits, so each row starts
        // from a repaired car. This also drops the wing that the first row breaks off.
        CarModelRepairAll(mModel, mCar);
        Deform(r.deform);
        const BodyContact c = Contact(r.point, r.where[0], r.where[1], r.where[2]);
        EXPECT_EQ(CarModelHit(mModel, mCar, &c, r.energy), r.want);
        EXPECT_NEAR(mModel->parts[r.ordinal].damage, r.damage, 1e-6f);
    }
}

TEST_F(CarModelCollisionTest, AFullyDamagedPartTakesNoMoreHits)
{
    Deform(false);
    CarModelDamagePart(mModel, mCar, 5, 1.0f);
    EXPECT_EQ(mModel->parts[5].damage, 1.0f);
    EXPECT_EQ(mModel->parts[5].state, CAR_PART_ATTACHED) << "a rigid car keeps its parts";
    CarModelUpdateCollisionShape(mModel, mCar);
    EXPECT_EQ(Point(4).y, 8500.0f - 3000.0f) << "and their intact shape";
    const BodyContact c = Contact(4);
    // 90000 is far over the wing's 25000, so the -1 comes from the damage already being 1, not
    // from a weak hit.
    EXPECT_EQ(CarModelHit(mModel, mCar, &c, 90000.0f), -1);
    // The valid ordinals are 0 to 6; these lie just below, just above and well above that range.
    for (int32_t p : {-1, 7, 12}) CarModelDamagePart(mModel, mCar, p, 1.0f);  // no such ordinals: nothing
    EXPECT_TRUE(gSpawns.empty());
}

// ---- bends and break-offs

TEST_F(CarModelCollisionTest, BendsTurnEveryLodOfThePartByAnglesFromTheSeed)
{
    Deform(false);
    for (uint32_t p : {4u, 5u}) {
        SCOPED_TRACE(p);
        // The expected matrix is worked out from the same random numbers the damage call will
        // draw. The seed is therefore set twice, and the count and order of the draws here have to
        // match the game's: one for the front wing, two for the rear.
        const int32_t id = mModel->model->parts[p].id;
        // What the seed gives: a turn about z, then about x.
        CrtSrand(1234);
        // The full bend grows with the damage: 0.5 x 0.349 = 0.1745 radians, or ten degrees.
        const float m = 0.5f * 0.34906587f;
        // The factor is 1/32767, so the draw becomes -0.5 to 0.5 and the turn about z lies within
        // 0.087 radians either way, or within 0.131 for a part other than id 7.
        float a = (float(CrtRand() & 0x7fff) * 3.0518509e-05f - 0.5f) * m;
        if (id != 7) a *= 1.5f;
        QKMatrix want = RestOf(p);
        QKMatrixRotateZ(&want, a);
        float b;
        if (id == 7) {
            // The front wing is also raised as it tilts, by up to about 523 units at the largest
            // angle, and its turn about x is fixed at half the full bend.
            want.m[3][1] += std::fabs(std::sin(a) * 6000.0f);
            b = -(m * 0.5f);
        } else {
            // The rear wing's two turns share the full bend: the size of this one is what the z
            // turn left of m, and the second draw's lowest bit picks its direction.
            b = (CrtRand() & 1) ? -(m - std::fabs(a)) : m - std::fabs(a);
        }
        QKMatrixRotateX(&want, b);

        CrtSrand(1234);
        CarModelDamagePart(mModel, mCar, int32_t(p), 0.5f);
        EXPECT_EQ(mModel->parts[p].damage, 0.5f);
        // Makes sure a bend is expected at all; if the matrix equalled the rest position, the node
        // check would pass with nothing done.
        EXPECT_FALSE(Same(want, RestOf(p)));
        ExpectLodsAt(p, want);
        EXPECT_NE(mCar->flags2 & CAR2_SHAPE_UPDATE, 0u);
        // Cleared so that the second pass shows its own part asking for the shape update.
        mCar->flags2 &= ~CAR2_SHAPE_UPDATE;
    }
}

TEST_F(CarModelCollisionTest, ABrokenBreakableComesOffAsACarPartRightAfterTheCar)
{
    Deform(true);
    mCar->body->velocity = {10.0f, -20.0f, 30.0f, 0.0f};
    mCar->body->angularVelocity = {0.01f, 0.02f, 0.03f, 0.0f};
    const BodyContact c = Contact(4);
    // A deforming rear wing is fully damaged from 25000 on, so 30000 breaks it off at once.
    ASSERT_EQ(CarModelHit(mModel, mCar, &c, 30000.0f), 8);
    ASSERT_EQ(gSpawns.size(), 1u);
    const CarPartSpawn &s = gSpawns[0];
    EXPECT_EQ(s.instance, mModel);
    EXPECT_EQ(s.partIndex, 5);
    EXPECT_EQ(s.liveryTextureSet, 255);
    EXPECT_EQ(s.liveryIndex, mCar->liveryIndex);
    EXPECT_EQ(s.mass, 6.0f) << "breakable_wing_r_m6";
    EXPECT_EQ(s.linearVelocity.y, -20.0f);
    EXPECT_EQ(s.angularVelocity.z, 0.03f);
    // Where the car drew it: the rest position (0, 8000, -21000) less the
    // offset, carried by the body.
    const QKVector &at = mCar->body->current->position;
    // (0, 8000, -21000) less (0, 3000, 1000) is (0, 5000, -22000). It is added to the position
    // without a turn, which holds only while the car stands unrotated.
    EXPECT_NEAR(s.matrix.m[3][0], at.x, 1e-3f);
    EXPECT_NEAR(s.matrix.m[3][1], at.y + 5000.0f, 1e-3f);
    EXPECT_NEAR(s.matrix.m[3][2], at.z - 22000.0f, 1e-3f);

    QKGameObject *part = mObject->next;
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->objectClass, &gTestPartClass);
    // The state is the loose object's handle while that object lives. The other two states are the
    // negative values -1, attached, and -2, broken off, as the saved-state tests below spell out.
    EXPECT_EQ(mModel->parts[5].state, int32_t(part->handle));
    EXPECT_EQ(CarModelIsPartIntact(mModel, CAR_PART_WING_R), 0u);
    EXPECT_EQ(CarModelIsPartDamaged(mModel, CAR_PART_WING_R), 1u);
    EXPECT_EQ(CarModelIsPartIntact(mModel, CAR_PART_WHEEL_FL), 1u);
    EXPECT_EQ(CarModelIsPartDamaged(mModel, CAR_PART_WHEEL_FL), 0u);
    EXPECT_EQ(CarModelIsPartIntact(mModel, 0), 1u) << "an id the model lacks counts as intact";

    // A reset drops the loose object; the part stays off.
    CarModelDropLooseParts(mModel);
    EXPECT_EQ(mModel->parts[5].state, CAR_PART_BROKEN_OFF);
    // A destroyed object can still be read here and shows a null class, which is how these tests
    // tell that it is gone.
    EXPECT_EQ(part->objectClass, nullptr);
    EXPECT_EQ(gLiveParts, 0u);
}

TEST_F(CarModelCollisionTest, ATeamLiveryCarHandsItsTeamsSeasonTexture)
{
    Deform(true);
    mCar->flags |= CAR_TEAM_LIVERY;
    mTeams[mCar->teamIndex].liveryTexture = 23;
    const int32_t saved = gSeasonTextures;
    gSeasonTextures = 4;
    CarModelDamagePart(mModel, mCar, 4, 1.0f);
    // The global is put back before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would carry the 4 into later tests.
    gSeasonTextures = saved;
    ASSERT_EQ(gSpawns.size(), 1u);
    EXPECT_EQ(gSpawns[0].liveryTextureSet, 4);
    EXPECT_EQ(gSpawns[0].liveryIndex, 23);
}

TEST_F(CarModelCollisionTest, ASixthLoosePartIsRefusedAndStaysOnTheCarBroken)
{
    Deform(true);
    // Only the counter is set and no objects exist, which is enough for PartCreate to refuse the
    // next one.
    gLiveParts = 5;  // five parts loose already
    CarModelDamagePart(mModel, mCar, 5, 1.0f);
    EXPECT_EQ(gSpawns.size(), 1u) << "the class was asked";
    EXPECT_EQ(mModel->parts[5].damage, 1.0f);
    EXPECT_EQ(mModel->parts[5].state, CAR_PART_ATTACHED);
    EXPECT_EQ(mObject->next == nullptr || mObject->next->objectClass == nullptr, true);
}

TEST_F(CarModelCollisionTest, ABrokenWheelKeepsAStubPointInTheNarrowCone)
{
    // The deforming pass comes first, so the rigid pass also shows that the repair took the stub
    // away. Ordinal 1 is body point 12 + 1 = 13, and the stub's cone is 90 + 20 = 110 degrees
    // instead of 178.
    for (bool deform : {true, false}) {
        SCOPED_TRACE(deform);
        CarModelRepairAll(mModel, mCar);
        Deform(deform);
        const QKVector mount = mCar->wheelMount[1];
        CarModelDamagePart(mModel, mCar, 1, 1.0f);  // front right
        EXPECT_EQ(mModel->parts[1].damage, 1.0f);
        EXPECT_EQ(mModel->parts[1].state, CAR_PART_ATTACHED) << "wheels never come loose";
        EXPECT_TRUE(gSpawns.empty());
        const BodyPoint &p = mCar->body->points[13];
        if (deform) {
            EXPECT_EQ(Point(13).x, mount.x + 3000.0f);
            EXPECT_EQ(Point(13).y, mount.y + 1000.0f);
            EXPECT_EQ(Point(13).z, mount.z);
            EXPECT_EQ(p.friction, 1.0f);
            ASSERT_NE(p.cone, nullptr);
            EXPECT_NEAR(p.cone->angle, kPi / 2.0f + 20.0f * kPi / 180.0f, 1e-5f);
        } else {
            EXPECT_EQ(Point(13).x, mount.x);
            EXPECT_EQ(p.friction, 0.0f);
        }
    }
}

TEST_F(CarModelCollisionTest, TheBrokenShapeReachesTheBodyAndEmptiesThePolygonCache)
{
    Deform(true);
    // The polygon copy's faces are cached by a query first.
    Model *polys = mModel->collisionPolys;
    ASSERT_NE(polys, nullptr);
    const QKIBox all = {{-100000, -100000, -100000, 0}, {100000, 100000, 100000, 0}};
    CollisionCacheRecord *found[64];
    ASSERT_GT(QKMeshTreeType.collectBox(polys, &all, 0, found, 64), 0u);
    auto cached = [polys] {
        uint32_t n = 0;
        for (const CollisionCacheRecord &r : gQKCollideCache) n += r.owner == polys;
        return n;
    };
    // Without faces in the cache beforehand, the later check for none left would prove nothing.
    ASSERT_GT(cached(), 0u);

    CarModelDamagePart(mModel, mCar, 5, 1.0f);  // the rear wing: vertices 4 and 5 drop 1500
    // The damage call only marks the shape as changed; this call carries the broken vertices into
    // the body and drops the cached faces.
    CarModelUpdateCollisionShape(mModel, mCar);
    EXPECT_EQ(Point(4).y, 8500.0f - 1500.0f - 3000.0f);
    EXPECT_EQ(Point(5).y, 8500.0f - 1500.0f - 3000.0f);
    EXPECT_EQ(Point(0).z, 21000.0f - 1000.0f) << "the front wing keeps its shape";
    EXPECT_EQ(cached(), 0u);
    EXPECT_EQ(mModel->flags & 0xffff0000u, 0u) << "change bits cleared";
    EXPECT_GT(QKMeshTreeType.collectBox(polys, &all, 0, found, 64), 0u) << "the faces are made again";

    CarModelRepairPart(mModel, mCar, 5);
    // No shape update is called after the repair: the repair puts the body's points back by
    // itself.
    EXPECT_EQ(Point(4).y, 8500.0f - 3000.0f);
}

// ---- repairs

TEST_F(CarModelCollisionTest, RepairsPutEverythingBack)
{
    Deform(true);
    // Copied before the damage, to compare the repaired nodes with.
    const QKMatrix rest = RestOf(4);
    CarModelDamagePart(mModel, mCar, 4, 0.4f);  // the front wing bent
    CarModelDamagePart(mModel, mCar, 5, 1.0f);  // the rear wing off
    CarModelDamagePart(mModel, mCar, 2, 1.0f);  // the rear left wheel lost
    QKGameObject *loose = mObject->next;
    ASSERT_NE(loose, nullptr);
    // Of the three damaged parts only the fully broken wing becomes an object: the front wing is
    // just bent, and a lost wheel leaves a stub.
    ASSERT_EQ(gLiveParts, 1u);

    CarModelRepairAll(mModel, mCar);
    for (uint32_t p = 0; p < 7; p++) {
        EXPECT_EQ(mModel->parts[p].damage, 0.0f) << p;
        EXPECT_EQ(mModel->parts[p].state, CAR_PART_ATTACHED) << p;
    }
    EXPECT_EQ(gLiveParts, 0u);
    EXPECT_EQ(loose->objectClass, nullptr);
    ExpectLodsAt(4, rest);
    EXPECT_EQ(Point(14).x, mCar->wheelMount[2].x);
    EXPECT_EQ(Point(14).y, mCar->wheelMount[2].y);
    EXPECT_EQ(mCar->body->points[14].friction, 0.0f);
    EXPECT_NEAR(mCar->body->points[14].cone->angle, kPi / 2.0f + 88.0f * kPi / 180.0f, 1e-5f);
    EXPECT_EQ(Point(4).y, 8500.0f - 3000.0f);
}

TEST_F(CarModelCollisionTest, RepairingAPartOfNoDamageLeavesItsLoosePartAlone)
{
    Deform(true);
    CarModelDamagePart(mModel, mCar, 5, 1.0f);
    QKGameObject *loose = mObject->next;
    ASSERT_NE(loose, nullptr);
    // Sets up a part that is loose yet has no damage. The repair goes by the damage alone, so it
    // leaves both the state and the object as they are.
    mModel->parts[5].damage = 0.0f;
    CarModelRepairPartId(mModel, mCar, CAR_PART_WING_R);
    EXPECT_EQ(mModel->parts[5].state, int32_t(loose->handle));
    EXPECT_NE(loose->objectClass, nullptr);
}

// ---- the saved state

// A car of three parts that bend (no nodes) for the saved-state layout.
struct ThreeParts : CarModelParts {
    // The 9 is the car index, which is saved as the record's first word and has to match on
    // restore.
    ThreeParts() : CarModelParts({CAR_PART_WING_F, CAR_PART_WING_R, 0}, 9) {}
};

// Puts the word together from single bytes, lowest first, so the result depends neither on the
// machine's byte order nor on the buffer's alignment.
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

TEST_F(CarModelCollisionTest, DamagedPartsZeroAndTwoOfThreeSaveAsMask101AndComeBack)
{
    ThreeParts a;
    a.instance.parts[0] = {0.25f, CAR_PART_ATTACHED, {}};
    a.instance.parts[2] = {1.0f, CAR_PART_BROKEN_OFF, {}};
    uint8_t buffer[CAR_MODEL_SAVE_MAX];
    std::memset(buffer, 0xee, sizeof buffer);
    // Two words, index and mask, then a damage and state pair for each damaged part: 8 + 2 x 8 =
    // 24 bytes. The undamaged middle part takes no room.
    ASSERT_EQ(CarModelSave(&a.instance, buffer), 24u);
    EXPECT_EQ(U32(buffer), 9u);
    EXPECT_EQ(U32(buffer + 4), 0b101u);
    EXPECT_EQ(U32(buffer + 8), 0x3e800000u) << "0.25";
    EXPECT_EQ(U32(buffer + 12), 0xffffffffu);
    EXPECT_EQ(U32(buffer + 16), 0x3f800000u) << "1.0";
    EXPECT_EQ(U32(buffer + 20), 0xfffffffeu);

    ThreeParts b;
    b.instance.parts[1] = {0.5f, CAR_PART_ATTACHED, {}};  // not in the record: repaired by the restore
    CarRecord *car = mCar;
    // The length offered is larger than the record; the result is the number of bytes used, 24.
    EXPECT_EQ(CarModelRestore(&b.instance, car, buffer, 40), 24u);
    for (uint32_t p = 0; p < 3; p++) {
        EXPECT_EQ(b.instance.parts[p].damage, a.instance.parts[p].damage) << p;
        EXPECT_EQ(b.instance.parts[p].state, a.instance.parts[p].state) << p;
    }
    uint8_t again[CAR_MODEL_SAVE_MAX];
    ASSERT_EQ(CarModelSave(&b.instance, again), 24u);
    EXPECT_EQ(std::memcmp(buffer, again, 24), 0);
}

TEST_F(CarModelCollisionTest, TheRacersWheelsRestoreWithTheirStubs)
{
    Deform(true);
    CarModelDamagePart(mModel, mCar, 3, 1.0f);  // rear right lost
    CarModelDamagePart(mModel, mCar, 0, 0.5f);  // front left scratched
    CarModelDamagePart(mModel, mCar, 4, 0.5f);  // front wing bent
    uint8_t buffer[CAR_MODEL_SAVE_MAX];
    const uint32_t n = CarModelSave(mModel, buffer);
    ASSERT_EQ(n, 32u);
    // Part p of seven is bit 6 - p, so parts 0, 3 and 4 give bits 6, 3 and 2. Unlike the mask 101
    // above, this one is not symmetric and so shows the order.
    EXPECT_EQ(U32(buffer + 4), (1u << 6) | (1u << 3) | (1u << 2)) << "the first of seven parts in bit 6";
    CarModelRepairAll(mModel, mCar);
    // Shows that the repair removed the stub, so the stub found below can only come from the
    // restore.
    ASSERT_EQ(Point(15).x, mCar->wheelMount[3].x);
    EXPECT_EQ(CarModelRestore(mModel, mCar, buffer, n), n);
    EXPECT_EQ(mModel->parts[3].damage, 1.0f);
    EXPECT_EQ(Point(15).x, mCar->wheelMount[3].x + 3000.0f);
    EXPECT_EQ(Point(12).x, mCar->wheelMount[0].x) << "a scratched wheel keeps its point";
    EXPECT_EQ(mModel->parts[4].damage, 0.5f);
    // The record holds damage and state but no angles, so the wing is only expected to be away
    // from its rest position, not at its earlier bend.
    EXPECT_FALSE(Same(mModel->parts[4].nodes[1]->frame->local, RestOf(4))) << "the wing is bent again";
}

TEST_F(CarModelCollisionTest, BadSavedStatesAreRefusedLeavingTheInstanceAlone)
{
    auto put = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
    };
    // Each row spoils one thing in a record that would otherwise pass. Mask 0b100 names part 0 of
    // three, and 16 bytes hold one pair, so 0b110 would need 24. The damage words are 0.5, 1.5,
    // -0.1 and a NaN; the state 0xfffffffd is -3.
    const struct Row {
        const char *what;
        uint32_t index, mask, damage, state, length;
    } rows[] = {
        {"shorter than the fixed words", 9, 0, 0, 0, 7},
        {"another car's index", 8, 0b100, 0x3f000000u, 0xffffffffu, 16},
        {"a mask bit past the three parts", 9, 0b1000, 0x3f000000u, 0xffffffffu, 16},
        {"short of the pair its mask asks", 9, 0b110, 0x3f000000u, 0xffffffffu, 16},
        {"damage above 1", 9, 0b100, 0x3fc00000u, 0xffffffffu, 16},
        {"damage below 0", 9, 0b100, 0xbdcccccdu, 0xffffffffu, 16},
        {"damage not a number", 9, 0b100, 0x7fc00000u, 0xffffffffu, 16},
        {"a state below -2", 9, 0b100, 0x3f000000u, 0xfffffffdu, 16},
        {"a handle no restore knows", 9, 0b100, 0x3f000000u, 0x00010003u, 16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ThreeParts t;
        // A good restore repairs the parts its record leaves out, so this part would lose its
        // damage if anything were changed before the record is refused.
        t.instance.parts[1] = {0.75f, CAR_PART_BROKEN_OFF, {}};
        uint8_t in[16];
        put(in, r.index), put(in + 4, r.mask), put(in + 8, r.damage), put(in + 12, r.state);
        EXPECT_EQ(CarModelRestore(&t.instance, mCar, in, r.length), 0u);
        EXPECT_EQ(t.instance.carIndex, 9);
        EXPECT_EQ(t.instance.parts[1].damage, 0.75f);
        EXPECT_EQ(t.instance.parts[1].state, CAR_PART_BROKEN_OFF);
        EXPECT_EQ(t.instance.parts[0].state, CAR_PART_ATTACHED);
    }
}

// A restore maps a loose part's saved handle to its new object's: the
// "holder" saves a three-part model's state and restores it in a snapshot
// that also holds the part object.
ThreeParts *gHeld = nullptr;
// The class callbacks are handed only the object and the bytes, so the two models reach them
// through these globals.
ThreeParts *gRestored = nullptr;
uint32_t HolderSave(QKGameObject *, uint8_t *out) { return CarModelSave(&gHeld->instance, out); }
void HolderLoad(QKGameObject *, const uint8_t *in, uint32_t size)
{
    static CarRecord car;
    CarModelRestore(&gRestored->instance, &car, in, size);
}
uint32_t PartSave(QKGameObject *, uint8_t *) { return 0; }
// Clears the counted mark, so destroying a restored part leaves gLiveParts alone.
void PartLoad(QKGameObject *o, const uint8_t *, uint32_t) { o->data[0] = 0; }

TEST_F(CarModelCollisionTest, ASavedLoosePartsHandleIsMappedToItsRestoredObject)
{
    // The Racer goes too, so that the snapshot holds just the holder and the part. mObject, mCar
    // and mModel must not be used from here on.
    QKGameObjectDestroyAll();
    static QKGameObjectClass holder = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, HolderSave,
                                       HolderLoad, nullptr, nullptr, 20, "Holder", 8};
    QKGameObjectClassRegister(&holder);
    gTestPartClass.save = PartSave;
    gTestPartClass.load = PartLoad;
    ThreeParts held, restored;
    gHeld = &held, gRestored = &restored;
    QKGameObjectCreate(&holder, 0);
    QKGameObject *part = QKGameObjectCreate(&gTestPartClass, 0);
    held.instance.parts[1] = {1.0f, int32_t(part->handle), {}};
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    // The stream is copied out so that the snapshot's memory can be freed before the restore reads
    // it.
    std::vector<uint8_t> stream(p, p + QKMemoryGetSize(snap));
    QKMemoryFree(snap);
    // With the old objects gone, the part found below can only be the restored one.
    QKGameObjectDestroyAll();
    ASSERT_EQ(QKGameObjectRestore(stream.data(), uint32_t(stream.size())), 0);
    QKGameObject *again = nullptr;
    for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
        if (o->objectClass == &gTestPartClass) again = o;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(restored.instance.parts[1].damage, 1.0f);
    EXPECT_EQ(restored.instance.parts[1].state, int32_t(again->handle));
    QKGameObjectDestroyAll();
    // The class object is shared by the whole suite, so its slots are emptied again for the tests
    // that follow.
    gTestPartClass.save = nullptr;
    gTestPartClass.load = nullptr;
    QKGameObjectClassUnregister(&holder);
}

}  // namespace
