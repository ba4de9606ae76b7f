#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/engine/SceneInOtherProcess.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QKVector V(float x, float y, float z, float w = 1.0f) { return {x, y, z, w}; }

uint32_t Bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Owner handles of the test bodies: class 3, the low bits index sBodies.
const uint32_t kOwnerClass = 3;
QKObjectHandle Owner(uint32_t i) { return (kOwnerClass << 16) | i; }
RigidBody *sBodies[QKDYNAMICS_MAX_BODIES];
uintptr_t AnswerBody(QKObjectHandle handle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    uint32_t i = handle & 0xffffu;
    return i < QKDYNAMICS_MAX_BODIES ? reinterpret_cast<uintptr_t>(sBodies[i]) : 0;
}

// What the hooks saw, and the material they hand out.
struct HookLog {
    uint32_t defaults = 0;             // default-material calls: one per node selected
    std::vector<int32_t> surfaces;     // material-hook calls: one per event resolved
    float friction = 1.0f, restitution = 0.0f;
} sLog;
void DefaultMaterial(int32_t)
{
    sLog.defaults++;
    gQKDynamicsFriction = 1.0f;
    gQKDynamicsRestitution = 0.0f;
}
void Material(int32_t surface)
{
    sLog.surfaces.push_back(surface);
    gQKDynamicsFriction = sLog.friction;
    gQKDynamicsRestitution = sLog.restitution;
}

struct StepSeen {
    std::vector<float> preCollideNextY;
    std::vector<uint32_t> collectFlags;  // gQKCollideFlags at the box hook
    std::vector<uint32_t> callbackFilter, callbackFlags;
    std::vector<QKObjectHandle> touched;
} sSeen;

CollideTestModel *sModel;
uint32_t CollectGround(const QKIBox *box, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    return sModel->NodeList(box, buffer, capacity);
}

class QKDynamicsStepTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        std::memset(&world, 0, sizeof(world));
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        QKDynamicsInit(QKDYNAMICS_MAX_BODIES);
        QKGameObjectSetHandler(kOwnerClass, MSG_GET_BODY, AnswerBody, nullptr);
        gQKCollideTransform.slabDepth = [](uint32_t) { return 1000.0f; };
        QKCollideCollectBoxHook = CollectGround;
        QKDynamicsDefaultMaterialHook = DefaultMaterial;
        QKDynamicsMaterialHook = Material;
        sLog = {};
        for (RigidBody *&b : sBodies) b = nullptr;
        model = std::make_unique<CollideTestModel>();
        sModel = model.get();
        object = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gQKCurrentTime = 1000;
    }
    void TearDown() override
    {
        QKCollideCollectBoxHook = savedCollect;
        QKDynamicsDefaultMaterialHook = savedDefault;
        QKDynamicsMaterialHook = savedMaterial;
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gQKDynamicsFriction = 1.0f;
        gQKDynamicsRestitution = 0.0f;
        QKDynamicsShutdown();
        QKCollideCacheInit();
        model.reset();
        QKMemoryShutdown();
    }

    // A flat ground triangle at height 0 covering x and z from -50000 to
    // beyond 50000.
    void FlatGround() { model->Add(V(-50000, 0, -50000), V(150000, 0, -50000), V(-50000, 0, 150000)); }

    RigidBody *Body(uint32_t index, const std::vector<QKVector> &points, float mass, const QKVector &at)
    {
        RigidBody *b = QKDynamicsCreateBody(object);
        for (const QKVector &p : points) QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
        b->mass = mass;
        b->inverseMass = 1.0f / mass;
        QKDynamicsComputeInertia(b);
        QKDynamicsSetPosition(b, &at);
        b->owner = Owner(index);
        sBodies[index] = b;
        return b;
    }
    // Four points in a flat rectangle.
    RigidBody *Plate(uint32_t index, const QKVector &at)
    {
        return Body(index, {V(300, 0, 500), V(-300, 0, 500), V(300, 0, -500), V(-300, 0, -500)}, 4.0f, at);
    }
    // Four points at the bottom and four at the top of a pillar 800 high.
    RigidBody *Pillar(uint32_t index, const QKVector &at)
    {
        std::vector<QKVector> points;
        for (float y : {-400.0f, 400.0f})
            for (float x : {-100.0f, 100.0f})
                for (float z : {-100.0f, 100.0f}) points.push_back(V(x, y, z));
        return Body(index, points, 1.0f, at);
    }
    static void Gravity(RigidBody *b)
    {
        QKVector g = V(0, gQKDynamicsGravity.y * b->mass, 0, 0);
        QKDynamicsAddMarker(b, &g, 1, nullptr);
    }
    void Step()
    {
        gQKCurrentTime += 20;
        QKDynamicsUpdate(object);
    }

    QKWorld world;
    QKGameObject *object = nullptr;
    std::unique_ptr<CollideTestModel> model;
    decltype(QKCollideCollectBoxHook) savedCollect = QKCollideCollectBoxHook;
    decltype(QKDynamicsDefaultMaterialHook) savedDefault = QKDynamicsDefaultMaterialHook;
    decltype(QKDynamicsMaterialHook) savedMaterial = QKDynamicsMaterialHook;
};

// ---- the step ---------------------------------------------------------------------

TEST_F(QKDynamicsStepTest, ABodyUnderGravityLandsAndSleepsAfterSeventyFiveQuietSteps)
{
    FlatGround();
    RigidBody *b = Plate(0, V(1000, 1500, 2000));
    std::vector<uint16_t> counters;
    uint32_t landed = 0;
    for (uint32_t step = 0; step < 400 && !b->asleep; step++) {
        Gravity(b);
        Step();
        counters.push_back(b->restCounter);
        if (!landed && (b->contacts[0].flags & QKCONTACT_ACTIVE)) landed = step + 1;
    }
    ASSERT_TRUE(b->asleep);
    ASSERT_GT(landed, 0u);
    EXPECT_EQ(b->current->position.y > -100.0f && b->current->position.y < 200.0f, true) << b->current->position.y;
    // Asleep on the 75th consecutive quiet step: the counters run 1..75 after
    // the last step that moved a point by more than 120.
    size_t n = counters.size();
    ASSERT_GE(n, 76u);
    for (uint32_t k = 0; k < 75; k++) EXPECT_EQ(counters[n - 1 - k], 75 - k) << k;
    EXPECT_EQ(counters[n - 76], 0u);
    EXPECT_NE(sLog.surfaces.size(), 0u);
    EXPECT_EQ(sLog.surfaces[0], 7);  // the ground's surface byte

    // Asleep on its contacts it keeps its pose to the bit, under gravity.
    BodyPose rest = *b->current;
    for (int step = 0; step < 20; step++) {
        Gravity(b);
        Step();
        ASSERT_TRUE(b->asleep) << step;
    }
    EXPECT_EQ(std::memcmp(&b->current->position, &rest.position, sizeof(QKVector)), 0);
    // Only the straightening every 8 steps touches its axes.
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(b->current->matrix.m[r][k], rest.matrix.m[r][k], 1e-6f);
    EXPECT_EQ(b->velocity.y, 0.0f);
}

TEST_F(QKDynamicsStepTest, CollisionFlagsZeroGiveNoContactGroupOrSleep)
{
    FlatGround();
    RigidBody *falling = Plate(0, V(0, 500, 0));
    RigidBody *still = Plate(1, V(20000, 90000, 0));
    RigidBody *sleeper = Plate(2, V(-20000, 90000, 0));
    falling->collisionFlags = still->collisionFlags = 0;
    for (uint32_t step = 1; step <= 100; step++) {
        Gravity(falling);
        Step();
        for (uint32_t k = 0; k < 4; k++) ASSERT_EQ(falling->contacts[k].flags, 0u) << step;
        ASSERT_EQ(falling->stepEntry->group, nullptr);
        ASSERT_EQ(still->stepEntry->group, nullptr);
        ASSERT_NE(sleeper->stepEntry->group, nullptr);
        // Asleep on its 75th quiet step; with no contacts it wakes on the next.
        EXPECT_EQ(sleeper->asleep, step == 75 ? 1 : 0) << step;
    }
    EXPECT_LT(falling->current->position.y, -100000.0f);  // straight through the ground
    EXPECT_EQ(still->asleep, 0);
    EXPECT_TRUE(sLog.surfaces.empty());
}

// Between a floor at 0 and a ceiling at 1000 a pillar 800 high moving down at
// 500 units per step bounces on its bottom points, then on its top points,
// then (each contact taken up again later in the step) on both once more:
// every bounce is a big change.
TEST_F(QKDynamicsStepTest, ALoneBodyTakesAtMostTwoPassesAGroupFour)
{
    FlatGround();
    model->Add(V(-50000, 1000, -50000), V(-50000, 1000, 150000), V(150000, 1000, -50000));  // facing down
    sLog.restitution = 1.0f;
    sLog.friction = 0.0f;
    struct Case {
        uint32_t bodies;
        uint32_t sweeps;  // default-material calls: one per member and pass
    } cases[] = {{1, 2}, {2, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bodies);
        std::vector<RigidBody *> made;
        for (uint32_t i = 0; i < c.bodies; i++) {
            RigidBody *b = Pillar(i, V(float(i) * 150.0f, 500, 0));
            b->velocity = V(0, -500, 0, 0);
            made.push_back(b);
        }
        sLog.defaults = 0;
        sLog.surfaces.clear();
        Step();
        EXPECT_EQ(sLog.defaults, c.sweeps);
        EXPECT_GT(sLog.surfaces.size(), 0u);
        if (c.bodies == 2) {
            EXPECT_EQ(made[0]->stepEntry->group, made[1]->stepEntry->group);
        }
        for (RigidBody *b : made) {
            sBodies[b->owner & 0xffff] = nullptr;
            QKDynamicsDestroyBody(b);
        }
    }
}

// A body sliding over frictionless ground keeps its horizontal velocity, so
// it covers velocity x time however its points meet the ground: two points
// touching at different times of one step are two events in one pass, and
// the second moves the body on from where the pass began, not from the first.
TEST_F(QKDynamicsStepTest, ABodyMeetingTheGroundAtTwoTimesInAStepCoversItsVelocityTimesTime)
{
    FlatGround();
    sLog.friction = 0.0f;
    struct Case {
        float first, second;  // where the two lower points meet the ground, as fractions of the first step
    } cases[] = {{0.25f, 0.5f}, {0.1f, 0.9f}, {0.4f, 0.6f}, {0.5f, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        // From 300 above the ground at 400 down a step a point h below the
        // body's origin lands at (300 - h) / 400.
        float ha = 300.0f - 400.0f * c.first, hb = 300.0f - 400.0f * c.second;
        RigidBody *b = Body(0, {V(-300, -ha, -200), V(300, -hb, 200), V(0, 400, 0)}, 4.0f, V(1000, 300, 2000));
        b->velocity = V(250, -400, -150, 0);
        Step();
        ASSERT_EQ(b->contacts[0].flags & QKCONTACT_ACTIVE, QKCONTACT_ACTIVE);
        ASSERT_EQ(b->contacts[1].flags & QKCONTACT_ACTIVE, QKCONTACT_ACTIVE);
        EXPECT_NEAR(b->current->position.x, 1250.0f, 0.01f);
        EXPECT_NEAR(b->current->position.z, 1850.0f, 0.01f);
        // Rocking on the ground under gravity for another 24 steps.
        for (int step = 0; step < 24; step++) {
            Gravity(b);
            Step();
        }
        EXPECT_NEAR(b->velocity.x, 250.0f, 1e-3f);
        EXPECT_NEAR(b->current->position.x, 1000.0f + 25.0f * 250.0f, 0.05f);
        EXPECT_NEAR(b->current->position.z, 2000.0f - 25.0f * 150.0f, 0.05f);
        sBodies[0] = nullptr;
        QKDynamicsDestroyBody(b);
    }
}

// A body's point falls onto a polygon of another body reached through the
// dynamics handler; the other body is far away (its own group) or close by.
std::vector<uint32_t> sHandlerList;
uint32_t CollectOtherBody(const QKIBox *, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    if (gQKDynamicsGroupFilter != Owner(0)) return 0;
    uint32_t n = std::min(capacity, uint32_t(sHandlerList.size()));
    std::copy(sHandlerList.begin(), sHandlerList.begin() + n, buffer);
    return n;
}

TEST_F(QKDynamicsStepTest, AnEventOnAnotherGroupsBodyIsSkipped)
{
    struct Case {
        float otherX;
        bool resolved;
    } cases[] = {{100000.0f, false}, {0.0f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.otherX);
        RigidBody *a = Plate(0, V(0, 300, 0));
        RigidBody *b = Plate(1, V(c.otherX, 0, 0));
        // In b's space, under a wherever b is.
        uint32_t id = model->Add(V(-5000 - c.otherX, 0, -5000), V(15000 - c.otherX, 0, -5000),
                                 V(-5000 - c.otherX, 0, 15000));
        sHandlerList = {gQKDynamicsCollisionHandler.index << 2 | QKCOLLIDE_TAG_HANDLER, b->owner,
                        QKCollidePolygonWord(model->Polygon(id))};
        QKCollideCollectBoxHook = CollectOtherBody;
        a->velocity = V(0, -500, 0, 0);
        sLog.surfaces.clear();
        sSeen.touched.clear();
        QKDynamicsTouchedHook = [](QKObjectHandle owner, QKObjectHandle touched, float) {
            sSeen.touched.insert(sSeen.touched.end(), {owner, touched});
        };
        Step();
        QKDynamicsTouchedHook = [](QKObjectHandle, QKObjectHandle, float) {};
        EXPECT_EQ(sSeen.touched, (std::vector<QKObjectHandle>{a->owner, b->owner}));
        EXPECT_EQ(a->contacts[0].flags & QKCONTACT_ACTIVE, QKCONTACT_ACTIVE);
        EXPECT_EQ(a->contacts[0].nodeTag, 3u);
        EXPECT_EQ(a->contacts[0].otherHandle, b->owner);
        EXPECT_EQ(a->touchedHandle, b->owner);
        EXPECT_EQ(a->stepEntry->group == b->stepEntry->group, c.resolved);
        if (c.resolved) {
            EXPECT_FALSE(sLog.surfaces.empty());
            EXPECT_GT(a->velocity.y, -500.0f);
            EXPECT_LT(b->velocity.y, 0.0f);  // pushed down by a
        } else {
            EXPECT_TRUE(sLog.surfaces.empty());
            EXPECT_EQ(a->velocity.y, -500.0f);
            EXPECT_EQ(b->velocity.y, 0.0f);
        }
        for (RigidBody *r : {a, b}) {
            sBodies[r->owner & 0xffff] = nullptr;
            QKDynamicsDestroyBody(r);
        }
    }
}

TEST_F(QKDynamicsStepTest, EightBodiesOfEighteenPointsLandTogetherInOneGathering)
{
    FlatGround();
    std::vector<RigidBody *> made;
    for (uint32_t i = 0; i < 8; i++) {
        std::vector<QKVector> points;
        for (uint32_t k = 0; k < 18; k++)
            points.push_back(V(float(k % 3) * 400.0f - 400.0f, float(k % 2) * 100.0f, float(k / 3) * 200.0f - 500.0f));
        RigidBody *b = Body(i, points, 2.0f, V(float(i) * 700.0f, 300, 0));
        b->velocity = V(0, -1000, 0, 0);
        made.push_back(b);
    }
    FatalCapture capture(FatalCapture::Ignore);
    Step();
    EXPECT_TRUE(capture.Caught().empty());
    for (RigidBody *b : made) EXPECT_EQ(b->stepEntry->group, made[0]->stepEntry->group);
    EXPECT_GE(sLog.surfaces.size(), 144u);  // every point's contact resolved
    for (RigidBody *b : made) {
        EXPECT_GT(b->velocity.y, -1000.0f);
        for (uint32_t k = 0; k < 18; k++) EXPECT_TRUE(b->contacts[k].flags & QKCONTACT_ACTIVE);
    }
}

// ---- hooks, callbacks and target blending -------------------------------------------

RigidBody *sWatched;
uint32_t CollectNoting(const QKIBox *box, uint32_t zero, uint32_t *buffer, uint32_t capacity)
{
    sSeen.collectFlags.push_back(gQKCollideFlags);
    return CollectGround(box, zero, buffer, capacity);
}
void CollectCallback(RigidBody *, const QKIBox *, uint32_t)
{
    sSeen.callbackFilter.push_back(gQKDynamicsGroupFilter);
    sSeen.callbackFlags.push_back(gQKCollideFlags);
}

TEST_F(QKDynamicsStepTest, HooksCallbacksAndTargetBlending)
{
    FlatGround();
    sSeen = {};
    RigidBody *b = Plate(0, V(0, 5000, 0));
    b->velocity = V(3, -40, 0, 0);
    b->collectCallback = CollectCallback;
    sWatched = b;
    QKCollideCollectBoxHook = CollectNoting;
    QKDynamicsPreCollideHook = [] { sSeen.preCollideNextY.push_back(sWatched->next->position.y); };
    Step();
    QKDynamicsPreCollideHook = [] {};
    // The pre-collision hook sees the pose integrated over the whole step.
    ASSERT_EQ(sSeen.preCollideNextY.size(), 1u);
    EXPECT_EQ(sSeen.preCollideNextY[0], 4960.0f);
    // The collect callback runs with the body's owner and flags 1; the box
    // hook then sees the collision flags without bit 0.
    ASSERT_EQ(sSeen.callbackFilter.size(), 1u);
    EXPECT_EQ(sSeen.callbackFilter[0], b->owner);
    EXPECT_EQ(sSeen.callbackFlags[0], 1u);
    ASSERT_EQ(sSeen.collectFlags.size(), 1u);
    EXPECT_EQ(sSeen.collectFlags[0], 2u);
    EXPECT_EQ(gQKDynamicsGroupFilter, 0xffffffffu);
    EXPECT_EQ(gQKCollideSmallestFraction, 0.0f);
    EXPECT_EQ(gQKDynamicsRestSwitch, 1u);
    EXPECT_EQ(b->drawnDisplacement.y, -40.0f);

    // Weight 1 puts the body on its target; velocity bit 0 zeroes its motion.
    QKMatrixIdentity(&b->target);
    QKMatrixRotateY(&b->target, 0.5f);
    b->target.m[3][0] = 100.0f;
    b->target.m[3][1] = 7000.0f;
    b->target.m[3][2] = -50.0f;
    b->targetWeight = 1.0f;
    b->targetFlags = QKTARGET_ZERO_VELOCITY;
    Step();
    EXPECT_EQ(std::memcmp(&b->current->matrix, &b->target, sizeof(QKMatrix)), 0);
    EXPECT_EQ(b->current->position.y, 7000.0f);
    EXPECT_EQ(b->velocity.y, 0.0f);
    EXPECT_EQ(b->angularVelocity.y, 0.0f);
    EXPECT_EQ(b->targetFlags, 0);
    // Half way: half the way there, and half the velocity that gets there.
    b->velocity = V(0, 0, 0, 0);
    b->target.m[3][1] = 8000.0f;
    b->targetWeight = 0.5f;
    Step();
    EXPECT_FLOAT_EQ(b->current->position.y, 7500.0f);
    EXPECT_FLOAT_EQ(b->velocity.y, 250.0f);
    EXPECT_FLOAT_EQ(b->current->points[0].y, 7500.0f);
}

// A point with a cone that hits a wall: the flat wall normal inside the cone
// is bent to the cone's edge, turned from the cone's direction toward it.
TEST_F(QKDynamicsStepTest, AConeBendsAFlatNormalToItsEdge)
{
    model->Add(V(0, -50000, -50000), V(0, -50000, 150000), V(0, 150000, -50000));  // facing +x
    RigidBody *b = Plate(0, V(500, 1000, 0));
    b->velocity = V(-1000, 0, 0, 0);
    ConeLimit cone;
    QKVector up = V(0, 1, 0, 0);
    QKDynamicsSetCone(&cone, &up, 0.3f);
    b->points[1].cone = &cone;
    Step();
    for (uint32_t k = 0; k < 4; k++) ASSERT_TRUE(b->contacts[k].flags & QKCONTACT_ACTIVE) << k;
    // The cone's angle is pi/2 + 0.3 from straight up.
    EXPECT_NEAR(b->contacts[1].normal.x, 0.95534f, 1e-4f);
    EXPECT_NEAR(b->contacts[1].normal.y, -0.29552f, 1e-4f);
    EXPECT_NEAR(b->contacts[1].normal.z, 0.0f, 1e-5f);
    EXPECT_EQ(b->contacts[0].normal.x, 1.0f);
    EXPECT_EQ(b->contacts[0].normal.y, 0.0f);
}

// One body's candidates fill the scratch; the next member of its group gets
// none and says so.
uint32_t CollectFilling(const QKIBox *box, uint32_t zero, uint32_t *buffer, uint32_t capacity)
{
    uint32_t n = CollectGround(box, zero, buffer, capacity);
    for (uint32_t i = n; i < capacity; i++) buffer[i] = buffer[n - 1];
    return capacity;
}

TEST_F(QKDynamicsStepTest, AMemberThatFindsTheScratchFullIsReported)
{
    FlatGround();
    RigidBody *a = Pillar(0, V(0, 450, 0));
    RigidBody *b = Pillar(1, V(150, 450, 0));
    a->velocity = b->velocity = V(0, -200, 0, 0);
    QKCollideCollectBoxHook = CollectFilling;
    uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 1;
    testing::internal::CaptureStdout();
    Step();
    std::string out = testing::internal::GetCapturedStdout();
    gQKConsoleMode = console;
    ASSERT_EQ(a->stepEntry->group, b->stepEntry->group);
    EXPECT_NE(out.find("scratch is full"), std::string::npos) << out;
    // The first member collected (the group's head) landed, the other did not.
    StepEntry *head = a->stepEntry->group->members;
    RigidBody *first = head->body, *second = head->nextMember->body;
    EXPECT_EQ(head->scratchCount, QKCOLLIDE_SCRATCH_WORDS);
    EXPECT_EQ(head->nextMember->scratchCount, 0u);
    EXPECT_TRUE(first->contacts[0].flags & QKCONTACT_ACTIVE);
    EXPECT_FALSE(second->contacts[0].flags & QKCONTACT_ACTIVE);
}

// ---- gathering ----------------------------------------------------------------------

TEST_F(QKDynamicsStepTest, GatheringKeepsTimeOrderAndTheBounds)
{
    RigidBody *a = Body(0, std::vector<QKVector>(18, V(0, 0, 0)), 1.0f, V(0, 0, 0));
    RigidBody *b = Body(1, std::vector<QKVector>(18, V(0, 0, 0)), 1.0f, V(0, 0, 0));
    StepEntry ea{}, eb{};
    ea.body = a;
    eb.body = b;
    CollisionGroup g{};
    QKDynamicsAddMember(&g, &ea);
    QKDynamicsAddMember(&g, &eb);  // the head: gathered first
    auto set = [](RigidBody *r, uint32_t k, float fraction, uint8_t flags) {
        r->contacts[k].fraction = fraction;
        r->contacts[k].flags = flags;
    };
    const uint8_t on = QKCONTACT_ACTIVE;
    set(a, 0, 0.5f, on);
    set(a, 1, 0.75f, on);      // the upper bound: gathered
    set(a, 2, 0.2499f, on);    // below the lower bound: not
    set(a, 3, 0.5f, on | QKCONTACT_IGNORE);
    set(b, 4, 0.5f, on);
    set(b, 5, 0.25f, on);      // the lower bound: gathered
    set(b, 6, 0.75001f, on);   // above the upper: not
    QKDynamicsGatherEvents(&g, 0.25f, 0.75f);
    struct Want {
        const StepEntry *member;
        int32_t contact;
    } want[] = {{&eb, 5}, {&eb, 4}, {&ea, 0}, {&ea, 1}};
    for (const Want &w : want) {
        CollisionEvent *e = QKDynamicsPopEvent(&g);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->member, w.member);
        EXPECT_EQ(e->contact, w.contact);
    }
    EXPECT_EQ(QKDynamicsPopEvent(&g), nullptr);

    // A member that is done has no events.
    eb.done = 1;
    QKDynamicsGatherEvents(&g, 0.25f, 0.75f);
    EXPECT_EQ(QKDynamicsPopEvent(&g)->member, &ea);

    // 128 members of 18 contacts each fit one gathering.
    std::vector<StepEntry> entries(128);
    CollisionGroup big{};
    for (StepEntry &e : entries) {
        e.body = a;
        QKDynamicsAddMember(&big, &e);
    }
    for (uint32_t k = 0; k < 18; k++) set(a, k, 0.1f * float(k % 5), on);
    FatalCapture capture(FatalCapture::Ignore);
    QKDynamicsGatherEvents(&big, 0.0f, 1.0f);
    EXPECT_TRUE(capture.Caught().empty());
    uint32_t count = 0;
    float last = -1.0f;
    while (CollisionEvent *e = QKDynamicsPopEvent(&big)) {
        EXPECT_GE(e->time, last);
        last = e->time;
        count++;
    }
    EXPECT_EQ(count, 128u * 18u);
}

// ---- contact impulses --------------------------------------------------------------

struct ImpulseCase {
    const char *name;
    QKVector velocity;
    float restitution, friction, depth;
    bool other;
    float total;
    QKVector onA;  // the marker recorded on a
};

TEST_F(QKDynamicsStepTest, ContactImpulseTable)
{
    // One point at the body's centre: no turning, K = 1/m per body.
    const ImpulseCase cases[] = {
        {"resting", V(0, 0, 0, 0), 0, 0, 0, false, 0.0f, V(0, 0, 0, 0)},
        {"separating", V(0, 3, 0, 0), 0, 0, 0, false, 0.0f, V(0, 0, 0, 0)},
        {"stop against the world", V(0, -10, 0, 0), 0, 0, 0, false, 20.0f, V(0, 20, 0, 0)},
        {"(1 + e) against the world", V(0, -10, 0, 0), 0.5f, 0, 0, false, 30.0f, V(0, 30, 0, 0)},
        // Against a body: j = 5 x (1 + 0.5 x (1 - 0.0001 x 10)).
        {"restitution fades with speed", V(0, -10, 0, 0), 0.5f, 0, 0, true, 7.4975f, V(0, 7.4975f, 0, 0)},
        {"restitution gone at 10000", V(0, -10000, 0, 0), 0.5f, 0, 0, true, 5000.0f, V(0, 5000, 0, 0)},
        {"depth against the world", V(0, -10, 0, 0), 0, 0, 0.01f, false, 24.0f, V(0, 24, 0, 0)},
        {"depth against a body", V(0, -10, 0, 0), 0, 0, 0.01f, true, 5.1f, V(0, 5.1f, 0, 0)},
        // |ut| 20: f = -vn m mu = 20 under jmax = |ut| / K = 40.
        {"sliding friction", V(20, -10, 0, 0), 0, 1.0f, 0, false, 40.0f, V(-20, 20, 0, 0)},
        // |ut| 9: f = 8 x 2 x 0.1 x 0.9 + (10 - 9) x 18 x (-5) x (-2) x 0.02 = 1.44 + 3.6.
        {"slow sliding counts at most 5 of the approach", V(9, -8, 0, 0), 0, 0.1f, 0, false, 16.0f + 5.04f,
         V(-5.04f, 16, 0, 0)},
        // |ut| 4, vn -1: 1 x 2 x 1 x 0.4 + 6 x 8 x (-1) x (-2) x 0.02 = 0.8 + 1.92.
        {"slow sliding", V(4, -1, 0, 0), 0, 1.0f, 0, false, 2.0f + 2.72f, V(-2.72f, 2, 0, 0)},
    };
    for (const ImpulseCase &c : cases) {
        SCOPED_TRACE(c.name);
        RigidBody *a = Body(0, {V(0, 0, 0)}, c.other ? 1.0f : 2.0f, V(100, 50, 0));
        RigidBody *b = c.other ? Body(1, {V(0, 0, 0)}, 1.0f, V(100, -500, 0)) : nullptr;
        a->points[0].friction = c.friction;
        a->velocity = c.velocity;
        gQKDynamicsFriction = 1.0f;
        gQKDynamicsRestitution = c.restitution;
        BodyContact &contact = a->contacts[0];
        contact.normal = V(0, 1, 0, 0);
        contact.depth = c.depth;
        contact.flags = QKCONTACT_ACTIVE;
        float total = QKDynamicsContactImpulse(a, b, &contact);
        EXPECT_NEAR(total, c.total, 1e-3f * (1.0f + c.total));
        if (c.total == 0.0f) {
            EXPECT_EQ(a->markerCount, 0);
            EXPECT_EQ(contact.impulseRecord, nullptr);
        } else {
            ASSERT_EQ(a->markerCount, 1);
            const BodyMarker &m = QKDynamicsMarkers(a)[0];
            EXPECT_NEAR(m.impulse.x, c.onA.x, 1e-3f * (1.0f + fabsf(c.onA.x)));
            EXPECT_NEAR(m.impulse.y, c.onA.y, 1e-3f * (1.0f + fabsf(c.onA.y)));
            EXPECT_EQ(m.kind, 0u);
            EXPECT_EQ(m.point[1], 50.0f);
            if (b) {
                // Equal bodies of one share class: equal and opposite.
                ASSERT_EQ(b->markerCount, 1);
                EXPECT_EQ(QKDynamicsMarkers(b)[0].impulse.y, -m.impulse.y);
                EXPECT_EQ(contact.impulseRecord, &QKDynamicsMarkers(b)[0]);
            } else {
                EXPECT_EQ(contact.impulseRecord, &m);
            }
        }
        for (RigidBody *r : {a, b}) {
            if (!r) continue;
            sBodies[r->owner & 0xffff] = nullptr;
            QKDynamicsDestroyBody(r);
        }
    }
}

struct CallbackSeen {
    int8_t pointIndex;
    QKObjectHandle other;
    float normal;
};
std::vector<CallbackSeen> sCallbacks;
void SeeContact(RigidBody *, BodyContact *c, float j, float)
{
    sCallbacks.push_back({c->pointIndex, c->otherHandle, j});
}

TEST_F(QKDynamicsStepTest, ImpulseSharingBetweenBodiesAndDroppedImpulses)
{
    RigidBody *a = Body(0, {V(0, 0, 0)}, 1.0f, V(0, 0, 0));
    RigidBody *b = Body(1, {V(0, 0, 0)}, 1.0f, V(0, -500, 0));
    BodyContact &c = a->contacts[0];
    auto resolve = [&] {
        a->markerCount = b->markerCount = 0;
        a->velocity = V(0, -10, 0, 0);
        c.normal = V(0, 1, 0, 0);
        c.flags = QKCONTACT_ACTIVE;
        c.otherHandle = b->owner;
        return QKDynamicsContactImpulse(a, b, &c);
    };
    // Other share classes share by weight: 2 x 3 / (1 + 3) = 1.5 to a.
    a->shareClass = 1;
    a->shareWeight = 3.0f;
    EXPECT_FLOAT_EQ(resolve(), 5.0f);
    EXPECT_FLOAT_EQ(QKDynamicsMarkers(a)[0].impulse.y, 7.5f);
    EXPECT_FLOAT_EQ(QKDynamicsMarkers(b)[0].impulse.y, -2.5f);

    // One class: b's share ratio.
    a->shareClass = 0;
    b->shareRatio = 0.5f;
    a->contactCallback = b->contactCallback = SeeContact;
    sCallbacks.clear();
    resolve();
    EXPECT_FLOAT_EQ(QKDynamicsMarkers(a)[0].impulse.y, 2.5f);
    EXPECT_FLOAT_EQ(QKDynamicsMarkers(b)[0].impulse.y, -7.5f);
    // b's callback sees the contact from its side; it is restored afterwards.
    ASSERT_EQ(sCallbacks.size(), 2u);
    EXPECT_EQ(sCallbacks[0].pointIndex, 0);
    EXPECT_EQ(sCallbacks[1].pointIndex, -1);
    EXPECT_EQ(sCallbacks[1].other, a->owner);
    EXPECT_FLOAT_EQ(sCallbacks[1].normal, 5.0f);
    EXPECT_EQ(c.pointIndex, 0);
    EXPECT_EQ(c.otherHandle, b->owner);
    a->contactCallback = b->contactCallback = nullptr;

    // a's impulse is dropped (15 pending): its last pending impulse keeps its
    // size, b still gets its share.
    QKVector pending = V(0, 100, 0, 0);
    a->markerCount = 0;
    for (int i = 0; i < 15; i++) QKDynamicsAddMarker(a, &pending, 1, nullptr);
    a->velocity = V(0, -10, 0, 0);
    b->markerCount = 0;
    QKDynamicsContactImpulse(a, b, &c);
    EXPECT_EQ(a->markerCount, 15);
    EXPECT_EQ(QKDynamicsMarkers(a)[14].impulse.y, 100.0f);
    EXPECT_FLOAT_EQ(QKDynamicsMarkers(b)[0].impulse.y, -7.5f);
    // Against the world a dropped impulse leaves the contact without a record.
    a->velocity = V(0, -10, 0, 0);
    QKDynamicsContactImpulse(a, nullptr, &c);
    EXPECT_EQ(c.impulseRecord, nullptr);
    EXPECT_EQ(QKDynamicsMarkers(a)[14].impulse.y, 100.0f);
    // And so does b's when it is b's that is dropped.
    a->markerCount = 0;
    for (int i = 0; i < 15; i++) QKDynamicsAddMarker(b, &pending, 1, nullptr);
    a->velocity = V(0, -10, 0, 0);
    QKDynamicsContactImpulse(a, b, &c);
    EXPECT_EQ(c.impulseRecord, nullptr);
    EXPECT_EQ(a->markerCount, 1);
}

// ---- rest -------------------------------------------------------------------------------

TEST_F(QKDynamicsStepTest, RestDetection)
{
    RigidBody *b = Plate(0, V(0, 0, 0));
    RigidBody *partner = Plate(1, V(50000, 0, 0));
    struct Case {
        const char *name;
        float dx, dy;  // the first point's move between the poses
        uint8_t asleep;
        uint16_t counter;
        uint32_t active;  // contacts active
        QKObjectHandle owner;
        uint8_t partnerCounter, partnerAsleep;
        uint32_t result;
        uint16_t counterAfter;
    } cases[] = {
        {"a move of 121 wakes", 60.0f, -61.0f, 1, 40, 4, 0, 0, 0, 0, 0},
        {"a move of 120 is quiet", 60.0f, -60.0f, 0, 10, 0, 0, 0, 0, 0, 11},
        {"the 75th quiet step sleeps", 0.0f, 0.0f, 0, 74, 0, 0, 0, 0, 1, 75},
        {"three contacts keep a sleeper", 0.0f, 0.0f, 1, 75, 3, 0, 0, 0, 1, 75},
        {"two wake it, counter halved", 0.0f, 0.0f, 1, 75, 2, 0, 0, 0, 0, 37},
        {"owner bits 17 and 18", 0.0f, 0.0f, 0, 74, 0, (1u << 17) | (1u << 18), 0, 0, 0, 74},
        {"owner bit 17 alone", 0.0f, 0.0f, 0, 74, 0, 1u << 17, 0, 0, 1, 75},
        {"an awake partner", 0.0f, 0.0f, 0, 74, 0, 0, 3, 0, 0, 74},
        {"a sleeping partner", 0.0f, 0.0f, 0, 74, 0, 0, 3, 1, 1, 75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QKDynamicsTransformPoints(b, b->current);
        QKDynamicsTransformPoints(b, b->next);
        b->next->points[0].x += c.dx;
        b->next->points[0].y += c.dy;
        b->asleep = c.asleep;
        b->restCounter = c.counter;
        for (uint32_t k = 0; k < 4; k++) b->contacts[k].flags = k < c.active ? QKCONTACT_ACTIVE : 0;
        b->owner = c.owner;
        b->pairCounters[partner->subIndex] = c.partnerCounter;
        partner->asleep = c.partnerAsleep;
        EXPECT_EQ(QKDynamicsRestCheck(b), c.result);
        EXPECT_EQ(b->asleep, c.result);
        EXPECT_EQ(b->restCounter, c.counterAfter);
    }
}

// ---- separation ---------------------------------------------------------------------------

TEST_F(QKDynamicsStepTest, OverlappingBodiesArePushedApart)
{
    const std::vector<QKVector> cube = {V(-4000, -4000, -4000), V(4000, 4000, 4000)};
    RigidBody *a = Body(0, cube, 2.0f, V(0, 0, 0));
    RigidBody *b = Body(1, cube, 3.0f, V(0, 0, 5000));
    StepEntry entries[2] = {};
    entries[0].body = a;
    entries[1].body = b;
    struct Case {
        const char *name;
        float bz;
        uint8_t counterBefore, counterAfter;
        bool pushed;
        QKVector push;  // per unit of (mass a + mass b)
    } cases[] = {
        {"first overlap", 5000.0f, 0, 1, true, V(0, 0, -(20.0f + 20.0f / 255.0f), 0)},
        {"the push grows to 40", 5000.0f, 254, 255, true, V(0, 0, -40.0f, 0)},
        {"a saturated counter still overlaps", 5000.0f, 255, 255, true, V(0, 0, -40.0f, 0)},
        {"centres closer than 3000 push along -x", 2999.0f, 0, 1, true,
         V(20.0f + 20.0f / 255.0f, 0, 0, 0)},
        {"apart", 7000.0f, 7, 0, false, V(0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QKVector at = V(0, 0, c.bz);
        QKDynamicsSetPosition(b, &at);
        QKDynamicsSweptBox(a, &a->sweptBox);
        QKDynamicsSweptBox(b, &b->sweptBox);
        a->markerCount = b->markerCount = 0;
        a->overlap = b->overlap = 0;
        a->pairCounters[b->subIndex] = c.counterBefore;
        QKDynamicsBodyPairs(entries, entries + 2);
        EXPECT_EQ(a->pairCounters[b->subIndex], c.counterAfter);
        EXPECT_EQ(a->overlap, c.pushed ? 1 : 0);
        EXPECT_EQ(b->overlap, c.pushed ? 1 : 0);
        EXPECT_EQ(b->markerCount, 0);  // only the earlier body is pushed
        ASSERT_EQ(a->markerCount, c.pushed ? 1 : 0);
        if (!c.pushed) continue;
        const BodyMarker &m = QKDynamicsMarkers(a)[0];
        EXPECT_EQ(m.kind, 1u);
        EXPECT_NEAR(m.impulse.x, 5.0f * c.push.x, 1e-3f);
        EXPECT_NEAR(m.impulse.z, 5.0f * c.push.z, 1e-3f);
    }
}

// ---- determinism ----------------------------------------------------------------------

// 10 bodies fall onto a swelling ground, some onto each other's swept boxes,
// for 1,000 steps; the result is the checksum of every step and every body's
// final state word for word.
std::vector<uint32_t> RunGroundScene(QKGameObject *object, CollideTestModel *ground)
{
    sModel = ground;
    QKCollideCollectBoxHook = CollectGround;
    std::vector<RigidBody *> bodies;
    for (uint32_t j = 0; j < 10; j++) {
        RigidBody *b = QKDynamicsCreateBody(object);
        for (uint32_t k = 0; k < 6; k++) {
            QKVector p = V(float(k % 3) * 600.0f - 600.0f, float((k * j) % 4) * 50.0f - 100.0f,
                           float(k / 3) * 900.0f - 450.0f);
            QKDynamicsAddPoint(b, &p, 0.8f, nullptr);
        }
        b->mass = 2.0f + 0.5f * float(j);
        b->inverseMass = 1.0f / b->mass;
        QKDynamicsComputeInertia(b);
        QKVector at = V(float(j % 5) * 1500.0f - 3000.0f, 800.0f + float(j) * 400.0f, float(j / 5) * 2500.0f);
        QKDynamicsSetPosition(b, &at);
        b->velocity = V(float(j % 3) * 5.0f - 5.0f, -10.0f, float(j % 2) * 3.0f, 0);
        b->angularVelocity = V(0.002f * float(j % 4), -0.001f, 0.003f, 0);
        b->owner = Owner(j);
        sBodies[j] = b;
        bodies.push_back(b);
    }
    std::vector<uint32_t> words;
    for (uint32_t step = 0; step < 1000; step++) {
        for (RigidBody *b : bodies) {
            QKVector g = V(0, gQKDynamicsGravity.y * b->mass, 0, 0);
            QKDynamicsAddMarker(b, &g, 1, nullptr);
        }
        gQKCurrentTime += 20;
        QKDynamicsUpdate(object);
        uint32_t sum = 0;
        for (RigidBody *b : bodies) sum += QKDynamicsChecksum(b);
        words.push_back(sum);
    }
    auto add = [&](const float *f, int n) {
        for (int i = 0; i < n; i++) words.push_back(Bits(f[i]));
    };
    for (RigidBody *b : bodies) {
        for (const BodyPose &pose : b->poses) {
            add(&pose.matrix.m[0][0], 16);
            add(&pose.position.x, 4);
        }
        add(&b->velocity.x, 4);
        add(&b->angularVelocity.x, 4);
        words.push_back(b->asleep);
        words.push_back(b->restCounter);
        sBodies[b->owner & 0xffff] = nullptr;
        QKDynamicsDestroyBody(b);
    }
    return words;
}

std::vector<uint32_t> GroundSceneFresh(QKGameObject *object)
{
    gQKCurrentTime = 1000;
    QKCollideCacheInit();
    CollideTestModel ground;
    ground.Ground(40, 40, 1000.0f, -20000.0f, -20000.0f);
    ground.BuildGrid(4000.0f);
    std::vector<uint32_t> words = RunGroundScene(object, &ground);
    QKCollideCacheInit();
    return words;
}

const char *kSceneOut = "QK_DYNAMICS_STEP_SCENE_OUT";

TEST_F(QKDynamicsStepTest, GroundSceneForAnotherProcess)
{
    const char *path = std::getenv(kSceneOut);
    if (!path) GTEST_SKIP() << "run by GroundSceneIsDeterministicAcrossRunsAndProcesses";
    std::vector<uint32_t> words = GroundSceneFresh(object);
    WriteSceneFor(path, words);
}

TEST_F(QKDynamicsStepTest, GroundSceneIsDeterministicAcrossRunsAndProcesses)
{
    std::vector<uint32_t> first = GroundSceneFresh(object);
    ASSERT_EQ(first.size(), 1000u + 10u * (2 * 20 + 10));
    // The bodies stay on the ground.
    EXPECT_NE(first[0], first[999]);
    for (uint32_t j = 0; j < 10; j++) {
        float y;
        std::memcpy(&y, &first[1000 + j * 50 + 17], 4);
        EXPECT_GT(y, -1500.0f) << j;
        EXPECT_LT(y, 2000.0f) << j;
    }
    EXPECT_EQ(GroundSceneFresh(object), first);

    EXPECT_EQ(SceneInOtherProcess(kSceneOut, "QKDynamicsStepTest.GroundSceneForAnotherProcess", first.size()), first);
}

}  // namespace
