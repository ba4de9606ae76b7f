/*
 * Checks rigid-body motion, impulses, inertia, the body pool, the link to frame nodes and the save
 * record, mostly by setting body fields directly, calling one function and comparing its results,
 * often bit for bit. A body holds two poses: integration reads the current one and writes the
 * next, and a swap or a full world step turns the next into the current. Impulses wait on the body
 * as markers until they are applied. Every fixture test starts with fresh memory, object and
 * dynamics modules, which are shut down in reverse order. The last tests run one scripted scene
 * twice in this process and once in another, and expect identical words.
 */
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "tests/engine/SceneInOtherProcess.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Copies the float's bit pattern into an integer, so that comparisons tell +0 from -0 and patterns
// can be summed as the checksum does. memcpy avoids the aliasing problem of a pointer cast.
uint32_t Bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Stricter than float equality: +0 and -0 count as different, and one rounding step of difference
// fails.
bool SameBits(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The default w of 1 suits points and positions. Velocities, impulses and axes pass 0 instead.
QKVector V(float x, float y, float z, float w = 1.0f) { return {x, y, z, w}; }

// A proper rotation: the identity turned about a slanted axis.
QKMatrix Turned(float angle)
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    QKMatrixRotateZ(&m, angle);
    QKMatrixRotateX(&m, angle * 0.5f);
    return m;
}

// Gives each test an empty world and a pool of 128 bodies. Tests that count bodies or expect the
// pool to overflow depend on that size.
class QKDynamicsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Memory is set up before the object and dynamics modules and shut down after them in
        // TearDown.
        QKMemoryInit(64, 0, 0);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        std::memset(&world, 0, sizeof(world));
        QKGameObjectResetWorld(&world);
        // This world's clock drives the scheduler, so a test can set world.clock.time and call
        // QKGameObjectRun to make objects fall due.
        QKGameObjectSelectWorld(&world);
        // A class without callbacks, used to occupy an object record. It is a member of the
        // fixture, so TearDown unregisters it before the fixture goes away.
        filler = {};
        filler.classId = QKCLASS_UNREGISTERED;
        filler.period = 40;
        filler.name = "Filler";
        QKGameObjectClassRegister(&filler);
        QKDynamicsInit(128);
    }
    void TearDown() override
    {
        QKDynamicsShutdown();
        QKGameObjectClassUnregister(&filler);
        QKMemoryShutdown();
    }

    static QKGameObject *MakeWorld() { return QKGameObjectCreate(&gQKDynamicsClass, 0); }

    // A box-shaped body of four points about its origin.
    static RigidBody *MakeBody(QKGameObject *object)
    {
        // The mass is set by hand, not summed from the points, and must be in place before the
        // inertia is computed, since the inertia scales with it. The corners span x -300..300, y
        // -100..200 and z -500..500, uneven in y so that the box is not centred on the origin.
        RigidBody *b = QKDynamicsCreateBody(object);
        const QKVector corners[4] = {V(300, -100, 500), V(-300, -100, 500), V(300, -100, -500), V(-300, 200, -500)};
        for (const QKVector &c : corners) QKDynamicsAddPoint(b, &c, 1.0f, nullptr);
        b->mass = 4.0f;
        b->inverseMass = 0.25f;
        QKDynamicsComputeInertia(b);
        return b;
    }

    QKWorld world;
    QKGameObjectClass filler;
};

// ---- integration --------------------------------------------------------------

TEST_F(QKDynamicsTest, IntegrationMovesByVelocityTimesStepAndKeepsTheOrientationWithoutSpin)
{
    // Both poses start alike. Integration does not swap them, so every case below starts again
    // from the same m and p.
    RigidBody *b = MakeBody(MakeWorld());
    QKMatrix m = Turned(0.7f);
    QKVector p = V(12345.67f, -89.01f, 0.3f);
    for (BodyPose &pose : b->poses) {
        pose.matrix = m;
        QKDynamicsPoseSetTranslation(&pose, &p);
    }
    b->velocity = V(0.1f, -3.7f, 1e-3f, 0.0f);

    // The first two cases move without spin, the third has spin but no time to act, and the fourth
    // has a spin too small to use. All four must keep the rotation rows bit for bit.
    struct Case {
        float dt;
        QKVector angular;
    } cases[] = {{1.0f, V(0, 0, 0, 0)}, {0.5f, V(0, 0, 0, 0)}, {0.0f, V(0.2f, 0.1f, 0, 0)},
                 {0.3f, V(1e-39f, 0, 0, 0)}};  // a length that does not exceed 1e-38 turns nothing
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dt);
        b->angularVelocity = c.angular;
        QKDynamicsIntegrate(b, 777, c.dt);
        const BodyPose *a = b->current, *n = b->next;
        EXPECT_EQ(n->stamp, 777u);
        QKVector expect = V(p.x + b->velocity.x * c.dt, p.y + b->velocity.y * c.dt, p.z + b->velocity.z * c.dt);
        if (c.dt == 0.0f) expect = p;
        EXPECT_TRUE(SameBits(&n->position, &expect, sizeof(QKVector)));
        for (int r = 0; r < 3; r++) EXPECT_TRUE(SameBits(n->matrix.m[r], a->matrix.m[r], 16)) << r;
        // The translation is held twice, as position and as row 3 of the matrix, and the two must
        // agree.
        EXPECT_EQ(n->matrix.m[3][0], expect.x);
        EXPECT_EQ(n->matrix.m[3][3], 1.0f);
        // World points follow the new pose: p.x row0 + p.y row1 + p.z row2 + position.
        for (uint32_t i = 0; i < b->pointCount; i++) {
            const QKVector &q = b->bodyPoints[i];
            // Float addition depends on its order, so the terms are summed in the order given
            // above for the bits to match.
            float x = q.x * m.m[0][0] + q.y * m.m[1][0] + q.z * m.m[2][0] + expect.x;
            EXPECT_EQ(Bits(n->points[i].x), Bits(x));
        }
    }
    // dt 1.0 is exactly position + velocity.
    b->angularVelocity = V(0, 0, 0, 0);
    QKDynamicsIntegrate(b, 1, 1.0f);
    EXPECT_EQ(Bits(b->next->position.y), Bits(p.y + b->velocity.y));
}

// Row r of m turned about a world axis by an angle, in double precision.
void RotateRow(const QKMatrix &m, int r, const double k[3], double angle, double out[3])
{
    // Rodrigues' formula, v cos + (k x v) sin + k (k . v)(1 - cos). It holds only for a unit axis
    // k, so the axes in the tests have length 1, such as (0.48, 0.6, 0.64): 0.2304 + 0.36 + 0.4096
    // = 1.
    double v[3] = {m.m[r][0], m.m[r][1], m.m[r][2]};
    double c = std::cos(angle), s = std::sin(angle);
    double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    double kx[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    for (int i = 0; i < 3; i++) out[i] = v[i] * c + kx[i] * s + k[i] * kv * (1.0 - c);
}

TEST_F(QKDynamicsTest, RotateAboutTurnsTheAxesByTheNegatedAngleAboutTheWorldAxis)
{
    struct Case {
        QKVector axis;
        float angle;
        float sourceTurn;
    } cases[] = {
        {V(1, 0, 0, 0), 0.5f, 0.0f},         {V(0, 1, 0, 0), 1.2f, 0.0f},
        {V(0, 0, 1, 0), -0.8f, 0.0f},        {V(0.6f, 0.8f, 0, 0), 0.3f, 0.9f},
        {V(0.48f, 0.6f, 0.64f, 0), 2.5f, -1.4f}, {V(0, 0, 1, 0), 3.14159f, 0.4f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        QKMatrix src = Turned(c.sourceTurn), dst;
        // A translation that is not zero shows that row 3 is carried over unchanged and is not
        // rotated with the axes.
        src.m[3][0] = 5.0f;
        src.m[3][1] = -6.0f;
        src.m[3][2] = 7.0f;
        QKDynamicsRotateAbout(&src, &dst, c.angle, &c.axis);
        double k[3] = {c.axis.x, c.axis.y, c.axis.z};
        for (int r = 0; r < 3; r++) {
            double expect[3];
            // The reference turns by the negated angle, which pins down the direction of rotation.
            // The tolerance covers the gap between float and double arithmetic.
            RotateRow(src, r, k, -double(c.angle), expect);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(dst.m[r][i], expect[i], 2e-6) << "row " << r << " col " << i;
        }
        EXPECT_TRUE(SameBits(dst.m[3], src.m[3], 16));
    }
    // The sign convention: w = +z turns +X toward -Y.
    RigidBody *b = MakeBody(MakeWorld());
    // One radian per step for one step turns the identity's first row into (cos 1, -sin 1, 0),
    // which is (0.5403, -0.8415, 0).
    b->angularVelocity = V(0, 0, 1.0f, 0);
    QKDynamicsIntegrate(b, 0, 1.0f);
    EXPECT_NEAR(b->next->matrix.m[0][0], 0.5403023f, 1e-6);
    EXPECT_NEAR(b->next->matrix.m[0][1], -0.8414710f, 1e-6);
}

TEST_F(QKDynamicsTest, ExtrapolationMatchesIntegrationAndSurvivesAnUnderflowingSpin)
{
    RigidBody *b = MakeBody(MakeWorld());
    // Stamps are in milliseconds and velocities are per 20 ms step, so 1020 lies one step ahead
    // and 1010 half a step.
    b->current->stamp = 1000;
    b->velocity = V(3.0f, 0.25f, -7.5f, 0);
    b->angularVelocity = V(0.01f, -0.02f, 0.03f, 0);
    QKMatrix out;
    QKDynamicsExtrapolate(b, &out, 1020);  // one step on
    QKDynamicsIntegrate(b, 1020, 1.0f);
    // Both paths must agree to the bit, or a pose predicted for a time would differ from the one
    // integration later reaches.
    EXPECT_TRUE(SameBits(&out, &b->next->matrix, sizeof(QKMatrix)));

    QKDynamicsExtrapolate(b, &out, 1010);  // half a step
    // Half of the velocity (3, 0.25, -7.5) from the origin gives x 1.5 and z -3.75.
    EXPECT_FLOAT_EQ(out.m[3][0], 1.5f);
    EXPECT_FLOAT_EQ(out.m[3][2], -3.75f);

    // The square of 1e-30 underflows: the length is 0 though w is not.
    b->angularVelocity = V(1e-30f, 0, 0, 0);
    // Dividing the spin by that zero length would yield infinities or NaN in the matrix. The rows
    // must come out exactly as they were.
    QKDynamicsExtrapolate(b, &out, 1100);
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 3; i++) EXPECT_EQ(out.m[r][i], b->current->matrix.m[r][i]);
}

TEST_F(QKDynamicsTest, ReorthonormalisationRebuildsTheAxesOnStaggeredSteps)
{
    QKGameObject *w = MakeWorld();
    RigidBody *first = MakeBody(w), *second = MakeBody(w);
    // The countdown starts at the sub-index plus one, which spreads the work of bodies made
    // together over different steps.
    EXPECT_EQ(first->straightenCountdown, 1);
    EXPECT_EQ(second->straightenCountdown, 2);
    for (RigidBody *b : {first, second}) {
        b->current->matrix.m[0][0] = 1.01f;  // skewed
        b->current->matrix.m[1][0] = 0.02f;
        b->current->matrix.m[2][2] = 0.99f;
    }
    // One call per body stands for one step. The first body counts 1 down to 0, is rebuilt and
    // starts again at 8, while the second only goes from 2 to 1.
    QKDynamicsReorthonormalise(first);
    QKDynamicsReorthonormalise(second);
    EXPECT_EQ(first->straightenCountdown, 8);
    EXPECT_EQ(second->current->matrix.m[0][0], 1.01f);  // its turn comes next step
    QKDynamicsReorthonormalise(second);
    for (RigidBody *b : {first, second}) {
        const QKMatrix &m = b->current->matrix;
        // The skewed Z row was (0, 0, 0.99), so normalising it gives (0, 0, 1). The other two axes
        // are rebuilt around it.
        EXPECT_FLOAT_EQ(m.m[2][2], 1.0f);  // Z kept its direction
        for (int r = 0; r < 3; r++) {
            QKVector row = V(m.m[r][0], m.m[r][1], m.m[r][2]);
            EXPECT_NEAR(QKVectorLength(&row), 1.0f, 1e-6);
            EXPECT_EQ(m.m[r][3], 0.0f);
        }
        EXPECT_NEAR(m.m[0][0] * m.m[1][0] + m.m[0][1] * m.m[1][1] + m.m[0][2] * m.m[1][2], 0.0f, 1e-6);
        // The world points follow the straightened pose.
        EXPECT_FLOAT_EQ(b->current->points[0].x, 300.0f * m.m[0][0] - 100.0f * m.m[1][0] + 500.0f * m.m[2][0]);
    }
}

// ---- impulses and inertia -----------------------------------------------------

TEST_F(QKDynamicsTest, PendingImpulsesChangeVelocitiesAndTheSixteenthIsDropped)
{
    RigidBody *b = MakeBody(MakeWorld());
    // Two points on x give inertia about y and z only: 2 kg each at 100.
    RigidBody *rod = QKDynamicsCreateBody(gQKDynamicsObject);
    // The mass of 4 is shared by two points of equal weight, so inertia about y is 2 * 100^2 + 2 *
    // 100^2 = 40000. Both points lie on the x axis, which leaves 0 about x.
    QKVector ends[2] = {V(100, 0, 0), V(-100, 0, 0)};
    for (QKVector &e : ends) QKDynamicsAddPoint(rod, &e, 1.0f, nullptr);
    rod->mass = 4.0f;
    rod->inverseMass = 0.25f;
    QKDynamicsComputeInertia(rod);
    EXPECT_EQ(rod->inertia.x, 0.0f);
    EXPECT_EQ(rod->inertia.y, 40000.0f);
    // The inverse of a zero inertia is stored as 0, so a moment about that axis has no effect
    // instead of producing an infinite spin.
    EXPECT_EQ(rod->inverseInertia.x, 0.0f);  // not infinity
    EXPECT_EQ(rod->inverseInertia.z, 1.0f / 40000.0f);

    // An upward push of 8 at (100, 0, 0): linear 2, moment F x d = (0, 0, -800).
    QKVector up = V(0, 8, 0, 0), at = V(100, 0, 0);
    // Kind 0 acts at the given point and can turn the body. Kind 1 acts at the centre and needs no
    // point.
    QKDynamicsAddMarker(rod, &up, 0, &at);
    // The linear change is 8 * 0.25 = 2, which is also the value returned here. The spin change is
    // -800 / 40000 = -0.02, and applying the markers empties the list.
    EXPECT_FLOAT_EQ(QKDynamicsApplyMarkers(rod, rod->current), 2.0f);
    EXPECT_FLOAT_EQ(rod->velocity.y, 2.0f);
    EXPECT_FLOAT_EQ(rod->angularVelocity.z, -0.02f);
    EXPECT_EQ(rod->angularVelocity.x, 0.0f);
    EXPECT_EQ(rod->markerCount, 0);
    // The point of application then moves with v + r x w = 2 + 100 x 0.02.
    QKVector r = V(100, 0, 0, 0), rw;
    // The velocity of a point is v + r x w, with w on the right, in line with the negated rotation
    // angle. Here (100, 0, 0) x (0, 0, -0.02) gives +2 along y.
    QKVectorCross(&r, &rod->angularVelocity, &rw);
    EXPECT_FLOAT_EQ(rod->velocity.y + rw.y, 4.0f);

    // A body without points has no inertia at all.
    RigidBody *bare = QKDynamicsCreateBody(gQKDynamicsObject);
    QKDynamicsComputeInertia(bare);
    EXPECT_EQ(bare->inverseInertia.x, 0.0f);
    EXPECT_EQ(bare->inverseInertia.y, 0.0f);
    QKDynamicsAddMarker(bare, &up, 0, &at);
    QKDynamicsApplyMarkers(bare, bare->current);
    EXPECT_FALSE(std::isnan(bare->angularVelocity.z));

    // Fifteen centre pushes are kept, the sixteenth is not.
    QKVector push = V(1, 0, 0, 0);
    // Room for markers is fixed at 15 per body. The extra one is dropped without a fatal error, so
    // the result is 15 * 0.25 = 3.75 and not 4.
    for (int i = 0; i < 16; i++) QKDynamicsAddMarker(b, &push, 1, nullptr);
    EXPECT_EQ(b->markerCount, 15);
    QKDynamicsApplyMarkers(b, b->current);
    EXPECT_FLOAT_EQ(b->velocity.x, 15.0f * 0.25f);
    EXPECT_EQ(b->angularVelocity.y, 0.0f);  // centre pushes do not turn
}

TEST_F(QKDynamicsTest, ForceResponseAndAngularTermFollowTheSignConvention)
{
    RigidBody *rod = QKDynamicsCreateBody(MakeWorld());
    QKVector ends[2] = {V(100, 0, 0), V(-100, 0, 0)};
    for (QKVector &e : ends) QKDynamicsAddPoint(rod, &e, 1.0f, nullptr);
    rod->mass = 4.0f;
    rod->inverseMass = 0.25f;
    QKDynamicsComputeInertia(rod);
    // The same push as in the marker test, but passed straight in: the response is only computed,
    // and neither the velocities nor the marker list change.
    BodyMarker m = {V(0, 8, 0, 0), {100, 0, 0}, 0};
    QKVector dv, dw, du;
    QKDynamicsForceResponse(rod, rod->current, &m, &dv, &dw, &du);
    EXPECT_FLOAT_EQ(dv.y, 2.0f);
    EXPECT_FLOAT_EQ(dw.z, -0.02f);
    EXPECT_EQ(dw.w, 1.0f);
    // The change at the point of application: 2 from the linear part plus 100 * 0.02 from the
    // turn.
    EXPECT_FLOAT_EQ(du.y, 4.0f);
    EXPECT_EQ(rod->markerCount, 0);  // nothing recorded
    // n . (r x (I^-1 (n x r))) for n = y, r = 100 x: 100^2 / 40000.
    QKVector n = V(0, 1, 0, 0), r = V(100, 0, 0, 0);
    // Step by step, n x r is (0, 0, -100), the inverse inertia makes it -0.0025 about z, and r x
    // that gives 0.25 along y.
    EXPECT_FLOAT_EQ(QKDynamicsAngularTerm(rod, &n, &r), 0.25f);
    m.kind = 1;
    // As a centre push the same marker gives no spin, so the point changes by the linear 2 alone.
    QKDynamicsForceResponse(rod, rod->current, &m, &dv, &dw, &du);
    EXPECT_EQ(dw.z, 0.0f);
    EXPECT_FLOAT_EQ(du.y, 2.0f);

    // Turned so that the rod's x axis lies along world y: the inertia acts in
    // body space. A push along z at the tip turns it about body y = world -x.
    QKMatrix &pose = rod->current->matrix;
    // Row 0 is where body x points in the world and row 1 where body y points, so this is a
    // quarter turn about z.
    pose.m[0][0] = 0.0f, pose.m[0][1] = 1.0f;
    pose.m[1][0] = -1.0f, pose.m[1][1] = 0.0f;
    QKVector push = V(0, 0, 8, 0), tip = V(0, 100, 0);
    QKDynamicsAddMarker(rod, &push, 0, &tip);
    QKDynamicsApplyMarkers(rod, rod->current);
    // The world moment is (0, 0, 8) x (0, 100, 0) = (-800, 0, 0), which is +800 about body y.
    // Divided by 40000 that is 0.02 about body y, or -0.02 about world x. Inertia taken along
    // world axes would have given 0, as the rod has none about its own x.
    EXPECT_FLOAT_EQ(rod->angularVelocity.x, -0.02f);
    EXPECT_EQ(rod->angularVelocity.y, 0.0f);
    EXPECT_EQ(rod->angularVelocity.z, 0.0f);
}

TEST_F(QKDynamicsTest, BodyBoxesMayTouchOnlyWhenTheyOverlapInTheFirstBodysFrame)
{
    QKGameObject *w = MakeWorld();
    RigidBody *a = MakeBody(w), *b = MakeBody(w);  // boxes x -300..300, y -100..200, z -500..500
    struct Case {
        QKVector at;
        int touch;
    } cases[] = {{V(500, 0, 0), 1}, {V(600, 0, 0), 0}, {V(700, 0, 0), 0}, {V(0, 250, 0), 1}, {V(0, 0, 1001), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at.x + c.at.z);
        QKDynamicsSetPosition(b, &c.at);
        EXPECT_EQ(QKDynamicsBoxesMayTouch(a, b), c.touch);
    }
    // The next poses count too: b moves through a during the step.
    QKVector far = V(5000, 0, 0), near = V(200, 0, 0);
    // Setting the position moves both poses, so the next pose is then placed on its own. At 5000
    // the boxes are far apart, and only the next pose at 200 makes them meet.
    QKDynamicsSetPosition(b, &far);
    QKDynamicsPoseSetTranslation(b->next, &near);
    EXPECT_EQ(QKDynamicsBoxesMayTouch(a, b), 1);
}

// ---- bodies, worlds and sub-indices ---------------------------------------------

TEST_F(QKDynamicsTest, SubIndicesAreUniquePerWorldReusedAndOrderTheList)
{
    QKGameObject *w = MakeWorld();
    std::vector<RigidBody *> bodies;
    for (int i = 0; i < 5; i++) bodies.push_back(QKDynamicsCreateBody(w));
    for (int i = 0; i < 5; i++) EXPECT_EQ(bodies[i]->subIndex, i);
    // Freeing sub-index 2 leaves a hole that the next body of this world fills, along with the
    // countdown of 2 + 1 = 3 that goes with it.
    QKDynamicsDestroyBody(bodies[2]);
    RigidBody *again = QKDynamicsCreateBody(w);
    EXPECT_EQ(again->subIndex, 2);
    EXPECT_EQ(again->straightenCountdown, 3);
    // A body of another world starts from 0 again and sorts before its equals
    // in the other world by pool order.
    gQKDynamicsObject = nullptr;
    // The global world pointer is null during the creation so that the body belongs to no world,
    // which is stored as handle 0xffffffff. The pointer is put back at once for the rest of the
    // test.
    RigidBody *loose = QKDynamicsCreateBody(nullptr);
    gQKDynamicsObject = w;
    EXPECT_EQ(loose->world, 0xffffffffu);
    EXPECT_EQ(loose->subIndex, 0);
    std::vector<uint32_t> order;
    std::vector<uint32_t> subs;
    // The cast from a link back to its body relies on link being at the very start of RigidBody.
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = reinterpret_cast<RigidBody *>(b->link.next)) {
        subs.push_back(b->subIndex);
        if (b->subIndex == 0) order.push_back(QKDynamicsBodyIndex(b));
    }
    // The list is sorted by sub-index across all worlds, so the two bodies with 0 come first.
    // Equal sub-indices fall back to the position in the pool, which gives a fixed processing
    // order.
    EXPECT_EQ(subs, (std::vector<uint32_t>{0, 0, 1, 2, 3, 4}));
    ASSERT_EQ(order.size(), 2u);
    EXPECT_LT(order[0], order[1]);
    EXPECT_EQ(QKDynamicsFindBody(w->handle, 3), bodies[3]);
    // The tail is the last of the list after relinking.
    EXPECT_EQ(reinterpret_cast<RigidBody *>(gQKDynamicsPool.usedTail)->subIndex, 4);
    // Inserting in sorted order relinks the list, so the tail pointer and its null next are
    // checked as well.
    EXPECT_EQ(gQKDynamicsPool.usedTail->next, nullptr);
}

TEST_F(QKDynamicsTest, BodiesMadeBeforeAnyWorldJoinTheFirstOne)
{
    RigidBody *early = QKDynamicsCreateBody(nullptr);
    EXPECT_EQ(early->world, 0xffffffffu);
    QKGameObject *first = MakeWorld();
    EXPECT_EQ(gQKDynamicsObject, first);
    // Creating the first world hands it the bodies that had none, whose handle was 0xffffffff
    // until then.
    EXPECT_EQ(early->world, first->handle);
    QKGameObject *second = MakeWorld();
    // A second world does not take over the global pointer, though bodies can still be made for it
    // by naming it.
    EXPECT_EQ(gQKDynamicsObject, first);
    RigidBody *late = QKDynamicsCreateBody(second);
    EXPECT_EQ(late->world, second->handle);
    QKGameObjectDestroy(first);
    QKGameObjectRun();  // let the scheduler drop the dead record
    // The pointer is cleared and does not pass to the second world, which still exists.
    EXPECT_EQ(gQKDynamicsObject, nullptr);
}

TEST_F(QKDynamicsTest, CreationDefaultsAndTheLimits)
{
    RigidBody *b = QKDynamicsCreateBody(MakeWorld());
    // No frame has been drawn yet, and this stamp marks that. ApplyToFrame compares stamps to draw
    // once for each.
    EXPECT_EQ(b->frameStamp, 0xffffffffu);
    EXPECT_EQ(b->collisionFlags, 3u);
    EXPECT_EQ(b->maskA, 0xff);
    EXPECT_EQ(b->spareByte, 0xff);
    EXPECT_EQ(b->current, &b->poses[0]);
    EXPECT_EQ(b->mass, 1.0f);
    EXPECT_EQ(b->shareRatio, 1.0f);
    EXPECT_EQ(b->contacts[17].pointIndex, 17);
    EXPECT_EQ(b->contacts[17].fraction, 2.0f);
    EXPECT_EQ(b->windowEndStamp, 0xffffffffu);

    QKVector p = V(1, 2, 3);
    for (int i = 0; i < 18; i++) QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
    // Eighteen points fit, and the nineteenth is fatal without changing the count. Unlike surplus
    // markers, surplus points are not silently dropped.
    QK_EXPECT_FATAL(QKDynamicsAddPoint(b, &p, 1.0f, nullptr), "18 points");
    EXPECT_EQ(b->pointCount, 18);

    // Starts at 1 because b already takes one of the 128 places. The creation after the loop is
    // the 129th and fails.
    for (int i = 1; i < 128; i++) QKDynamicsCreateBody(gQKDynamicsObject);
    QK_EXPECT_FATAL(QKDynamicsCreateBody(gQKDynamicsObject), "Dynamics");
}

TEST_F(QKDynamicsTest, PointsGiveTheBoundsAndTheSweptBox)
{
    RigidBody *b = MakeBody(MakeWorld());
    // Body box: centre (0, 50, 0) +- (300, 150, 500).
    EXPECT_EQ(b->bodyBox.min.x, -300);
    EXPECT_EQ(b->bodyBox.min.y, -100);
    EXPECT_EQ(b->bodyBox.max.y, 200);
    EXPECT_EQ(b->bodyBox.max.z, 500);
    QKVector at = V(1000.6f, 0, 0);
    QKDynamicsSetPosition(b, &at);
    // One step moves the body from 1000.6 to 1100.2, and the swept box covers both poses. Its
    // lower x is 700.6, rounded to 701 where truncation would give 700, and its upper x is 1400.2,
    // rounded to 1400.
    b->velocity = V(99.6f, 0, 0, 0);
    QKDynamicsIntegrate(b, 20, 1.0f);
    QKIBox box;
    QKDynamicsSweptBox(b, &box);
    EXPECT_EQ(box.min.x, 701);   // 1000.6 - 300 rounded, not truncated
    EXPECT_EQ(box.max.x, 1400);  // 1100.2 + 300
    EXPECT_EQ(box.min.y, -2100);  // lowered by 2000 below the lowest point
    EXPECT_EQ(box.max.y, 200);
}

TEST_F(QKDynamicsTest, PosesComeFromTheTargetOrTheFrameNode)
{
    // The console mode is a global that outlives the test, so it is saved here and restored at the
    // end.
    uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 1;
    QKFrameInit(16);
    RigidBody *b = MakeBody(MakeWorld());
    b->velocity = V(1, 2, 3, 0);
    b->angularVelocity = V(0.1f, 0, 0, 0);
    b->target = Turned(0.4f);
    b->target.m[3][0] = 50.0f;
    b->target.m[3][1] = 60.0f;
    b->target.m[3][2] = 70.0f;
    // The reset writes the target into both poses and clears both velocities, so nothing of the
    // earlier motion carries into the next step.
    EXPECT_EQ(QKDynamicsResetState(b), 0);
    for (const BodyPose &pose : b->poses) {
        EXPECT_TRUE(SameBits(&pose.matrix, &b->target, sizeof(QKMatrix)));
        EXPECT_EQ(pose.position.y, 60.0f);
        EXPECT_EQ(pose.position.w, 1.0f);
        // The first point (300, -100, 500) weighs the three rows and the translation is added, so
        // the world points were refreshed along with the matrix.
        EXPECT_FLOAT_EQ(pose.points[0].x, 50.0f + 300.0f * b->target.m[0][0] - 100.0f * b->target.m[1][0] +
                                              500.0f * b->target.m[2][0]);
    }
    EXPECT_EQ(b->velocity.x, 0.0f);
    EXPECT_EQ(b->angularVelocity.x, 0.0f);

    b->frameNode = QKFrameCreate(gQKRootFrame);
    b->frameNode->local = Turned(-1.0f);
    b->frameNode->local.m[3][0] = -5000.0f;
    // The node's local matrix replaces the target pose in both slots, and the swept box is rebuilt
    // to match.
    QKDynamicsSyncFromFrame(b);
    for (const BodyPose &pose : b->poses) {
        EXPECT_TRUE(SameBits(&pose.matrix, &b->frameNode->local, sizeof(QKMatrix)));
        EXPECT_EQ(pose.position.x, -5000.0f);
    }
    // No corner lies further than sqrt(300^2 + 200^2 + 500^2), about 616, from the origin, so
    // whatever the turn the box ends well below -4000.
    EXPECT_LT(b->sweptBox.max.x, -4000);
    QKFrameShutdown();
    gQKConsoleMode = console;
}

TEST_F(QKDynamicsTest, WindowPosesAreExtrapolatedOncePerWindow)
{
    RigidBody *b = MakeBody(MakeWorld());
    b->current->stamp = 2000;
    b->velocity = V(10, 0, 0, 0);
    gQKCollideWindowStart = 2010;
    gQKCollideWindowEnd = 2020;
    QKDynamicsRefreshGroup(b);
    EXPECT_EQ(b->windowStartStamp, 2010u);
    // The window starts half a step after stamp 2000 and ends a full step after it, giving 5 and
    // 10 at a velocity of 10 per step.
    EXPECT_FLOAT_EQ(b->windowStart.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(b->windowEnd.m[3][0], 10.0f);
    b->velocity = V(20, 0, 0, 0);
    // The velocity change shows whether the poses are computed again: a fresh result for the end
    // would be 20.
    QKDynamicsRefreshGroup(b);  // same window: kept
    EXPECT_FLOAT_EQ(b->windowEnd.m[3][0], 10.0f);
    gQKCollideWindowEnd = 2030;
    QKDynamicsRefreshGroup(b);
    // Each end of the window is tied to its own stamp. The start still holds 5 from the old
    // velocity, while the moved end is 1.5 steps * 20 = 30.
    EXPECT_FLOAT_EQ(b->windowStart.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(b->windowEnd.m[3][0], 30.0f);

    // Outside collection every body is in the group; during it only members.
    EXPECT_EQ(QKDynamicsInGroup(b), 1);
    CollisionGroup g = {}, h = {};
    StepEntry entry = {};
    entry.group = &g;
    b->stepEntry = &entry;
    gQKDynamicsCollecting = &h;
    EXPECT_EQ(QKDynamicsInGroup(b), 0);
    gQKDynamicsCollecting = &g;
    EXPECT_EQ(QKDynamicsInGroup(b), 1);
    // The group and the step entry live on this function's stack, so both pointers to them are
    // cleared before it returns.
    gQKDynamicsCollecting = nullptr;
    b->stepEntry = nullptr;
}

TEST_F(QKDynamicsTest, ApplyToFrameDrawsBetweenStepsOncePerStamp)
{
    uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 1;
    QKFrameInit(16);
    RigidBody *b = MakeBody(MakeWorld());
    b->frameNode = QKFrameCreate(gQKRootFrame);
    QKVector at = V(100, 200, 300);
    QKDynamicsSetPosition(b, &at);
    b->drawnDisplacement = V(10, 0, -20, 0);
    b->drawnAngularVelocity = V(0, 0, 0.5f, 0);
    // Half of the last step is added to the pose: 100 + 5 = 105 and 300 - 10 = 290. The angle is
    // 0.5 * 0.5 = 0.25, with the same sign convention as in integration.
    QKDynamicsApplyToFrame(b, 5, 0.5f);
    const QKMatrix &local = b->frameNode->local;
    EXPECT_FLOAT_EQ(local.m[3][0], 105.0f);
    EXPECT_FLOAT_EQ(local.m[3][2], 290.0f);
    EXPECT_EQ(local.m[3][3], 1.0f);
    EXPECT_NEAR(local.m[0][1], -std::sin(0.25f), 1e-6);
    EXPECT_EQ(b->frameStamp, 5u);
    // The same stamp again draws nothing new.
    b->drawnDisplacement = V(0, 0, 0, 0);
    // The cleared displacement would give 100 if the node were written again, so 105 proves that
    // the repeated stamp was skipped.
    QKDynamicsApplyToFrame(b, 5, 0.5f);
    EXPECT_FLOAT_EQ(b->frameNode->local.m[3][0], 105.0f);
    // Asleep: the pose as it is.
    b->asleep = 1;
    // A new stamp lets the call through. The drawn spin is still 0.5, so a zero in the matrix
    // shows that a sleeping body ignores it.
    QKDynamicsApplyToFrame(b, 6, 0.5f);
    EXPECT_EQ(b->frameNode->local.m[3][0], 100.0f);
    EXPECT_EQ(b->frameNode->local.m[0][1], 0.0f);
    QKFrameShutdown();
    gQKConsoleMode = console;
}

// ---- checksum and save records ----------------------------------------------------

TEST_F(QKDynamicsTest, ChecksumSumsTheRawWordsOfPosesPointsVelocitiesAndMarkers)
{
    // Set before the body is made, because new poses take the current time as their stamp and the
    // checksum includes both stamps.
    gQKCurrentTime = 40;
    RigidBody *b = QKDynamicsCreateBody(MakeWorld());
    QKVector p = V(1.5f, -2.0f, 4.0f);
    QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
    b->velocity = V(0.5f, 0, 0, 0);
    QKVector f = V(0, 2.0f, 0, 0), at = V(3, 0, 0);
    QKDynamicsAddMarker(b, &f, 0, &at);
    QKDynamicsAddMarker(b, &f, 1, &at);
    uint32_t one = 0x3f800000u;
    // Three diagonal ones in each of two poses. The fourth diagonal element and the w components
    // do not enter the sum, which wraps modulo 2^32.
    uint32_t expect = 6 * one;                                         // rotation diagonals of both poses
    expect += Bits(1.5f) + Bits(-2.0f) + Bits(4.0f);                   // the body point
    expect += Bits(0.5f);                                              // linear velocity
    // With the identity pose at the origin, the world points have the same bits as the body point,
    // once for each pose.
    expect += 2 * (Bits(1.5f) + Bits(-2.0f) + Bits(4.0f)) + 2 * 40u;  // world points and stamps
    expect += 2 * Bits(2.0f) + Bits(3.0f);                             // markers; the centre one has no point
    EXPECT_EQ(QKDynamicsChecksum(b), expect);
}

// A body with every saved part in use: swapped poses, velocities, counters,
// two markers and two active contacts.
RigidBody *BusyBody(QKGameObject *w)
{
    RigidBody *b = QKDynamicsCreateBody(w);
    const QKVector pts[3] = {V(100, 0, 0), V(0, -50, 20), V(-80, 10, 0)};
    for (const QKVector &p : pts) QKDynamicsAddPoint(b, &p, 0.5f, nullptr);
    QKDynamicsComputeInertia(b);
    b->velocity = V(1.25f, -2.5f, 3.75f, 0);
    b->angularVelocity = V(0.01f, 0.02f, -0.03f, 0);
    // Integrating and then swapping makes poses[1] the current pose, so that a record which
    // ignored the selector would be noticed.
    QKDynamicsIntegrate(b, 1234, 1.0f);
    QKDynamicsSwapPoses(b);
    b->restCounter = 33;
    b->pairCounters[5] = 200;
    b->normalImpulseSum = 7.5f;
    b->touchedHandle = 0x00050007u;
    b->shareRatio = 0.75f;
    b->shareClass = 2;
    b->targetWeight = 0.5f;
    b->windowStartStamp = 99;
    QKVector f = V(4, 5, 6, 0), at = V(7, 8, 9);
    QKDynamicsAddMarker(b, &f, 0, &at);
    QKDynamicsAddMarker(b, &f, 1, nullptr);
    // Contacts 1 and 2 are used but 0 is not, so a record must carry each contact's index and
    // cannot rely on its order.
    for (uint32_t k : {1u, 2u}) {
        BodyContact &c = b->contacts[k];
        c.flags = QKCONTACT_ACTIVE | QKCONTACT_MOVING;
        c.surface = uint8_t(10 + k);
        c.nodeTag = 3;
        c.point = V(float(k), 2, 3);
        c.normal = V(0, 1, 0, -float(k));
        c.relativeVelocity = V(-1, -2, float(k));
    }
    return b;
}

uint32_t U32At(const std::vector<uint8_t> &r, uint32_t at)
{
    // Assembled byte by byte, so the result does not depend on the host's byte order or on
    // alignment. The caller keeps at + 3 inside the vector.
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

std::vector<uint8_t> Saved(const RigidBody *b)
{
    // The buffer is filled with a marker byte first, so a gap that the save leaves unwritten shows
    // up as 0xcd instead of passing for zero.
    std::vector<uint8_t> r(QKDYNAMICS_RECORD_MAX, 0xcd);
    r.resize(QKDynamicsSaveBody(b, r.data()));
    return r;
}

TEST_F(QKDynamicsTest, SaveRecordHasTheFixedLittleEndianLayout)
{
    RigidBody *b = BusyBody(MakeWorld());
    std::vector<uint8_t> r = Saved(b);
    // A fixed part of 0x2a0 bytes, then 36 bytes per marker, a contact count of 4 bytes and 52
    // bytes per active contact: 672 + 72 + 4 + 104 = 852.
    ASSERT_EQ(r.size(), 0x2a0u + 2 * 36 + 4 + 2 * 52);
    EXPECT_EQ(U32At(r, 0x000), Bits(b->poses[0].matrix.m[0][0]));
    EXPECT_EQ(U32At(r, 0x040), Bits(b->poses[0].position.x));
    EXPECT_EQ(U32At(r, 0x050), 0u);  // no pointer in the record
    EXPECT_EQ(U32At(r, 0x0b0), 0u);
    EXPECT_EQ(U32At(r, 0x054), b->poses[0].stamp);
    EXPECT_EQ(U32At(r, 0x0b4), 1234u);  // S1 holds the integrated pose
    // The second pose sits 0x60 after the first, so its position is at 0x0a0 and its stamp at
    // 0x0b4.
    EXPECT_EQ(U32At(r, 0x060 + 64), Bits(b->poses[1].position.x));
    EXPECT_EQ(U32At(r, 0x100), Bits(0.5f));
    // Which pose is current is saved as an index, here 1 after the swap, since the pointer would
    // mean nothing after a load.
    EXPECT_EQ(U32At(r, 0x110), 1u);
    EXPECT_EQ(U32At(r, 0x114), Bits(1.25f));
    EXPECT_EQ(U32At(r, 0x124 + 8), Bits(-0.03f));
    EXPECT_EQ(U32At(r, 0x134), Bits(7.5f));
    EXPECT_EQ(U32At(r, 0x13c), 0x00050007u);
    EXPECT_EQ(r[0x140], 33);
    EXPECT_EQ(r[0x142], 1);  // straightening countdown of sub-index 0
    EXPECT_EQ(r[0x146], 2);
    EXPECT_EQ(U32At(r, 0x148), 0xffffffffu);
    EXPECT_EQ(U32At(r, 0x15c), Bits(1.0f));
    EXPECT_EQ(U32At(r, 0x160), 2u);
    EXPECT_EQ(r[0x164 + 5], 200);
    EXPECT_EQ(r[0x1e5], 0);
    EXPECT_EQ(U32At(r, 0x1e8), 3u);
    EXPECT_EQ(U32At(r, 0x1f0 + 64), 99u);
    EXPECT_EQ(U32At(r, 0x290), b->world);
    EXPECT_EQ(U32At(r, 0x294), Bits(0.75f));
    // Gaps are zero.
    for (uint32_t gap : {0x0c0u + 69, 0x10fu, 0x147u, 0x14cu, 0x158u, 0x1e4u, 0x1e7u, 0x1ecu, 0x298u, 0x29fu})
        EXPECT_EQ(r[gap], 0) << std::hex << gap;
    // Markers: impulse, point, kind, kind again.
    EXPECT_EQ(U32At(r, 0x2a0), Bits(4.0f));
    EXPECT_EQ(U32At(r, 0x2a0 + 16), Bits(7.0f));
    EXPECT_EQ(U32At(r, 0x2a0 + 28), 0u);
    // The second marker begins 36 bytes after the first. Its kind is stored at offset 28 and again
    // at 32.
    EXPECT_EQ(U32At(r, 0x2a0 + 36 + 28), 1u);
    EXPECT_EQ(U32At(r, 0x2a0 + 36 + 32), 1u);
    // Contacts: count, then index, surface, flags, tag and three vectors.
    uint32_t c = 0x2a0 + 72;
    EXPECT_EQ(U32At(r, c), 2u);
    EXPECT_EQ(r[c + 4], 1);
    EXPECT_EQ(r[c + 5], 11);
    EXPECT_EQ(r[c + 6], 3);
    EXPECT_EQ(r[c + 7], 3);
    EXPECT_EQ(U32At(r, c + 8), Bits(1.0f));
    // Inside a contact the three vectors are 16 bytes apart, so this is the w of the normal and
    // the next line is the z of the relative velocity.
    EXPECT_EQ(U32At(r, c + 8 + 16 + 12), Bits(-1.0f));
    EXPECT_EQ(U32At(r, c + 8 + 32 + 8), Bits(1.0f));
    EXPECT_EQ(r[c + 4 + 52], 2);
}

// A body's owner saves the body record inside its own record and loads it
// back during the restore, when the saved world handle can be remapped.
std::vector<uint8_t> gOwnerRecord;
// The save and load callbacks receive no context from the test, so the record, the new body and
// the number of bytes read pass through globals.
RigidBody *gOwnerCopy = nullptr;
uint32_t gOwnerLoaded = 0;
uint32_t SaveOwner(QKGameObject *, uint8_t *out)
{
    // Returns the number of bytes written, which comes back to LoadOwner as size.
    std::memcpy(out, gOwnerRecord.data(), gOwnerRecord.size());
    return uint32_t(gOwnerRecord.size());
}
void LoadOwner(QKGameObject *, const uint8_t *in, uint32_t size)
{
    // Runs during the restore. The body and its three points are built first, with the same
    // coordinates and weights as in BusyBody, and the record is then loaded over them.
    gOwnerCopy = QKDynamicsCreateBody(gQKDynamicsObject);
    const QKVector pts[3] = {{100, 0, 0, 0}, {0, -50, 20, 0}, {-80, 10, 0, 0}};
    for (const QKVector &p : pts) QKDynamicsAddPoint(gOwnerCopy, &p, 0.5f, nullptr);
    gOwnerCopy->contacts[7].flags = QKCONTACT_ACTIVE;  // stale: cleared by the load
    gOwnerLoaded = QKDynamicsLoadBody(gOwnerCopy, in, size);
}

TEST_F(QKDynamicsTest, SaveThenLoadRestoresTheBodyAndRemapsItsWorld)
{
    QKGameObjectClass owner = {};
    owner.classId = QKCLASS_UNREGISTERED;
    owner.save = SaveOwner;
    owner.load = LoadOwner;
    owner.period = 40;
    owner.name = "BodyOwner";
    QKGameObjectClassRegister(&owner);

    QKGameObject *w = MakeWorld();
    QKGameObjectCreate(&filler, 0);  // the restore then re-creates w in another record
    QKObjectHandle oldWorld = w->handle;
    RigidBody *b = BusyBody(w);
    std::vector<uint8_t> record = Saved(b);
    uint32_t sum = QKDynamicsChecksum(b);
    // Must be filled before the snapshot, which calls SaveOwner to copy it.
    gOwnerRecord = record;
    QKGameObjectCreate(&owner, 0);

    // Re-create the world object as a restore does; its handle changes.
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    gOwnerCopy = nullptr;
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
    ASSERT_NE(gQKDynamicsObject, nullptr);
    QKObjectHandle newWorld = gQKDynamicsObject->handle;
    // Makes sure the handle really changed, as otherwise the remapping of the world would go
    // untested.
    ASSERT_NE(newWorld, oldWorld);
    ASSERT_NE(gOwnerCopy, nullptr);
    RigidBody *copy = gOwnerCopy;
    EXPECT_EQ(gOwnerLoaded, record.size());

    EXPECT_EQ(QKDynamicsChecksum(copy), sum);
    EXPECT_EQ(copy->world, newWorld);
    // The selector of 1 is turned back into pointers within the copy's own poses, not those of the
    // saved body.
    EXPECT_EQ(copy->current, &copy->poses[1]);
    EXPECT_EQ(copy->next, &copy->poses[0]);
    // The record has no pointer to world points, so the load must work them out again from the
    // pose. Equal bits show that this gives the same values. The original body is still there to
    // compare with.
    EXPECT_TRUE(SameBits(copy->current->points, b->current->points, 3 * sizeof(QKVector)));
    EXPECT_EQ(copy->markerCount, 2);
    EXPECT_EQ(QKDynamicsMarkers(copy)[1].kind, 1u);
    EXPECT_EQ(copy->pairCounters[5], 200);
    EXPECT_EQ(copy->restCounter, 33);
    EXPECT_EQ(copy->contacts[7].flags, 0);
    for (uint32_t k : {1u, 2u}) {
        EXPECT_EQ(copy->contacts[k].flags, QKCONTACT_ACTIVE | QKCONTACT_MOVING);
        EXPECT_EQ(copy->contacts[k].surface, 10 + k);
        // Pointers are not saved, so a loaded contact has no polygon until something sets it
        // again.
        EXPECT_EQ(copy->contacts[k].polygon, nullptr);
        EXPECT_TRUE(SameBits(&copy->contacts[k].normal, &b->contacts[k].normal, sizeof(QKVector)));
    }
    // Saving the copy gives the same record but for the world handle.
    std::vector<uint8_t> again = Saved(copy);
    ASSERT_EQ(again.size(), record.size());
    EXPECT_EQ(U32At(again, 0x290), newWorld);
    // The world handle is the only field allowed to differ. It is overwritten with the old value
    // so that the rest can be compared as a whole.
    std::memcpy(again.data() + 0x290, record.data() + 0x290, 4);
    EXPECT_EQ(again, record);
    // The owner class is a local variable, so its objects are destroyed and the class is
    // unregistered before it goes out of scope.
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&owner);
}

TEST_F(QKDynamicsTest, CorruptRecordsAreRefusedAndLeaveTheBodyAlone)
{
    RigidBody *b = BusyBody(MakeWorld());
    const std::vector<uint8_t> good = Saved(b);
    // These offsets hold for a record with two markers: 72 bytes of markers follow the fixed part,
    // then the contact count, then the first contact.
    const uint32_t markersAt = 0x160, contactsAt = 0x2a0 + 72, firstContact = contactsAt + 4;
    struct Case {
        // An offset of 0 leaves the bytes as they are, so the first two cases only shorten the
        // length.
        const char *name;
        uint32_t length;  // 0: the record's own
        uint32_t at;
        uint32_t value;  // written as a u32 at `at`, or as a byte when byte is set
        bool byte;
    } cases[] = {
        {"truncated fixed part", 0x200, 0, 0, false},
        {"one byte short", uint32_t(good.size()) - 1, 0, 0, false},
        {"contact index 18", 0, firstContact, 18, true},
        {"contact index -1", 0, firstContact + 52, 0xff, true},
        {"19 contacts", 0, contactsAt, 19, false},
        {"16 markers", 0, markersAt, 16, false},
        {"markers past the end", 0, markersAt, 15, false},
        {"pose selector 2", 0, 0x110, 2, false},
        {"sub-index 128", 0, 0x1e5, 128, true},
    };
    RigidBody *target = BusyBody(gQKDynamicsObject);
    // Whole copies of the body and its markers are kept, because a refused record must change
    // nothing at all. The load therefore has to check everything, even the last contact, before it
    // writes. The markers are compared separately through their accessor.
    std::vector<uint8_t> before(sizeof(RigidBody));
    std::memcpy(before.data(), target, sizeof(RigidBody));
    BodyMarker markersBefore[15];
    std::memcpy(markersBefore, QKDynamicsMarkers(target), sizeof(markersBefore));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> r = good;
        // Each case damages a new copy of the good record. For example, 15 markers is within the
        // limit, but 15 * 36 = 540 bytes after 0x2a0 end at 1212, beyond the 852 available.
        if (c.at) {
            if (c.byte)
                r[c.at] = uint8_t(c.value);
            else
                for (int i = 0; i < 4; i++) r[c.at + i] = uint8_t(c.value >> (8 * i));
        }
        uint32_t length = c.length ? c.length : uint32_t(r.size());
        EXPECT_EQ(QKDynamicsLoadBody(target, r.data(), length), 0u);
        EXPECT_EQ(std::memcmp(before.data(), target, sizeof(RigidBody)), 0);
        EXPECT_EQ(std::memcmp(markersBefore, QKDynamicsMarkers(target), sizeof(markersBefore)), 0);
    }
    // The untouched record still loads.
    EXPECT_EQ(QKDynamicsLoadBody(target, good.data(), uint32_t(good.size())), good.size());
}

// ---- class ------------------------------------------------------------------------

TEST_F(QKDynamicsTest, ClassAndModuleSetUp)
{
    EXPECT_STREQ(gQKDynamicsClass.name, "QKDynamics");
    EXPECT_EQ(gQKDynamicsClass.flags, 0x10);
    EXPECT_EQ(gQKDynamicsClass.period, 20u);
    // The world object stores nothing of its own: it has no load callback and its save writes 0
    // bytes. Bodies are saved by their owners.
    EXPECT_EQ(gQKDynamicsClass.load, nullptr);
    EXPECT_NE(gQKDynamicsClass.classId, QKCLASS_UNREGISTERED);
    EXPECT_STREQ(gQKDynamicsPool.name, "Dynamics");
    EXPECT_EQ(gQKDynamicsPool.elementCount, 128u);
    // One more collision group than there are bodies.
    EXPECT_EQ(gQKCollisionGroupPool.elementCount, 129u);
    EXPECT_EQ(gQKDynamicsCollisionHandler.tag, 3u);
    EXPECT_EQ(gQKDynamicsGravity.y, -39.24f);
    QKGameObject *w = MakeWorld();
    uint8_t out[4] = {};
    EXPECT_EQ(gQKDynamicsClass.save(w, out), 0u);
}

TEST_F(QKDynamicsTest, TheWorldObjectStepsItsBodiesEveryTwentyMilliseconds)
{
    QKGameObject *w = MakeWorld();
    RigidBody *mine = MakeBody(w);
    RigidBody *other = MakeBody(w);
    // Only bodies whose handle matches the stepping world are moved, so a handle that is off by
    // one leaves this body out.
    other->world = w->handle + 1;  // another world's body stays put
    mine->velocity = V(2.0f, 0, -1.0f, 0);
    other->velocity = mine->velocity;
    QKVector push = V(4.0f, 0, 0, 0);
    QKDynamicsAddMarker(mine, &push, 1, nullptr);
    // Read before the run, because the scheduler moves the due time forward with each step.
    uint32_t first = w->due;
    world.clock.time = first + 100;
    QKGameObjectRun();
    float steps = 6.0f;  // due at first, first + 20, ..., first + 100
    EXPECT_EQ(mine->current->stamp, first + 100);
    // The push adds 4 * 0.25 = 1 to the velocity of 2 before the first move, so six steps of 3
    // give 18.
    EXPECT_FLOAT_EQ(mine->current->position.x, 3.0f * steps);  // the push makes it 3 from the first step
    EXPECT_FLOAT_EQ(mine->current->position.z, -steps);
    EXPECT_FLOAT_EQ(mine->drawnDisplacement.x, 3.0f);
    EXPECT_EQ(mine->markerCount, 0);
    EXPECT_EQ(other->current->position.x, 0.0f);
    // The collision window covers the last step, from first + 80 to first + 100.
    EXPECT_EQ(gQKCollideWindowStart, first + 80);
}

// ---- determinism ------------------------------------------------------------------

// 20 bodies under gravity and off-centre pushes for 1,000 steps; the result
// is every pose word, velocity word and checksum.
std::vector<uint32_t> RunScene()
{
    // The scene takes all its input from loop counters and constants, without random numbers or
    // real time, so that any difference between runs comes from the engine.
    QKGameObject *w = QKGameObjectCreate(&gQKDynamicsClass, 0);
    std::vector<RigidBody *> bodies;
    for (int j = 0; j < 20; j++) {
        RigidBody *b = QKDynamicsCreateBody(w);
        for (int k = 0; k < 4 + j % 3; k++) {
            QKVector p = V(float(100 * (k + 1) - 50 * j), float(37 * k - 60), float((k * j) % 7 * 45 - 120));
            QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
        }
        b->mass = 1.0f + 0.25f * float(j);
        b->inverseMass = 1.0f / b->mass;
        QKDynamicsComputeInertia(b);
        QKVector at = V(float(j) * 3000.0f, 1000.0f, -float(j) * 500.0f);
        QKDynamicsSetPosition(b, &at);
        b->velocity = V(0.3f * float(j), 2.0f, -0.1f, 0);
        b->angularVelocity = V(0.001f * float(j), -0.002f, 0.0005f, 0);
        bodies.push_back(b);
    }
    for (uint32_t step = 0; step < 1000; step++) {
        // The scheduler is bypassed here, so the due time is moved on by hand before each step.
        w->due += 20;
        for (uint32_t j = 0; j < bodies.size(); j++) {
            RigidBody *b = bodies[j];
            // Gravity goes in as a centre push scaled by the mass, so every body gains the same
            // velocity each step whatever its mass.
            QKVector g = V(0, gQKDynamicsGravity.y * b->mass * 0.01f, 0, 0);
            QKDynamicsAddMarker(b, &g, 1, nullptr);
            // The point of application cycles through the body's points, so the pushes also turn
            // it.
            const QKVector &p = b->current->points[step % b->pointCount];
            // The remainders keep the x push within -2.5..2.5 and the other two within -0.5..0.5.
            // The factors are powers of two, so the values are exact floats.
            QKVector push = V(float(int(step * 7 + j) % 11 - 5) * 0.5f, float(int(step + j * 3) % 5 - 2) * 0.25f,
                              float(int(step * 3 + j) % 9 - 4) * 0.125f, 0);
            QKDynamicsAddMarker(b, &push, 0, &p);
            QKDynamicsReorthonormalise(b);
        }
        QKDynamicsStepSimple(w);
    }
    std::vector<uint32_t> words;
    auto add = [&](const float *f, int n) {
        for (int i = 0; i < n; i++) words.push_back(Bits(f[i]));
    };
    for (RigidBody *b : bodies) {
        for (const BodyPose &pose : b->poses) {
            add(&pose.matrix.m[0][0], 16);
            add(&pose.position.x, 4);
            words.push_back(pose.stamp);
        }
        add(&b->velocity.x, 4);
        add(&b->angularVelocity.x, 4);
        // The checksum is taken while the body still exists, as it is destroyed right after.
        words.push_back(QKDynamicsChecksum(b));
        QKDynamicsDestroyBody(b);
    }
    QKGameObjectDestroy(w);
    // Lets the scheduler drop the destroyed world, so that a second run starts without one.
    QKGameObjectRun();
    return words;
}

const char *kSceneOut = "QK_DYNAMICS_SCENE_OUT";

// Run by the determinism test in a second process; writes the scene's words.
TEST_F(QKDynamicsTest, SceneForAnotherProcess)
{
    const char *path = std::getenv(kSceneOut);
    // In an ordinary run the variable is not set and the test is skipped. Only the child process
    // gets a path to write to.
    if (!path) GTEST_SKIP() << "run by DeterminismAcrossRunsAndProcesses";
    std::vector<uint32_t> words = RunScene();
    WriteSceneFor(path, words);
}

TEST_F(QKDynamicsTest, DeterminismAcrossRunsAndProcesses)
{
    std::vector<uint32_t> first = RunScene();
    // Each pose gives 16 matrix words, 4 position words and a stamp, 21 in all. Two poses plus 8
    // velocity words and the checksum make 51 words per body, 1020 for the scene.
    ASSERT_EQ(first.size(), 20u * (2 * 21 + 9));
    // The scene really moved and turned.
    EXPECT_NE(first[16], Bits(0.0f));
    // Body 0 started at x = 0 with the identity rotation. A scene that stood still would pass the
    // comparisons below without testing anything.
    EXPECT_NE(first[0], Bits(1.0f));
    // Starting the module again gives the second run an empty pool, so it makes its bodies under
    // the same conditions as the first.
    QKDynamicsShutdown();
    QKDynamicsInit(128);
    EXPECT_EQ(RunScene(), first);

    // The name must match the fixture and test above, as it selects what the child process runs.
    EXPECT_EQ(SceneInOtherProcess(kSceneOut, "QKDynamicsTest.SceneForAnotherProcess", first.size()), first);
}

}  // namespace
