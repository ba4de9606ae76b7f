#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void ExpectMatrixNear(const QKMatrix &got, const QKMatrix &want, float tol)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(got.m[i][j], want.m[i][j], tol) << "element " << i << "," << j;
}

QKMatrix Identity()
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    return m;
}

// A rigid placement: turns about the frame's own axes, then a translation.
QKMatrix Pose(float rz, float rx, float x, float y, float z)
{
    QKMatrix m = Identity();
    QKMatrixRotateZ(&m, rz);
    QKMatrixRotateX(&m, rx);
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

QKMatrix Product(const QKMatrix &first, const QKMatrix &then)  // first x then
{
    QKMatrix out;
    QKMatrixMultiply(&then, &first, &out);
    return out;
}

class QKFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        mConsole = gQKConsoleMode;
        gQKConsoleMode = 0;
        QKFrameSetViewHook(nullptr);
        QKFrameInit(QKFRAME_POOL_SIZE);
    }
    void TearDown() override
    {
        QKFrameShutdown();
        gQKConsoleMode = mConsole;
    }
    // A camera under the root at the given pose.
    FrameNode *PlaceCamera(const QKMatrix &pose)
    {
        FrameNode *cam = QKFrameCreate(gQKRootFrame);
        cam->local = pose;
        QKFrameInvalidate(cam);
        QKFrameSetCamera(cam);
        return cam;
    }
    uint32_t mConsole = 0;
};

TEST_F(QKFrameTest, ThreeKindsOfNode)
{
    const QKMatrix camPose = Pose(0.4f, -0.2f, 100, 200, 300);
    PlaceCamera(camPose);

    // Create(null) is parentless and lives in camera space.
    FrameNode *loose = QKFrameCreate(nullptr);
    loose->local = Pose(0.1f, 0.2f, 1, 2, 3);
    EXPECT_EQ(loose->parent, nullptr);
    EXPECT_EQ(QKFrameGetChain(loose), &loose->local);
    ExpectMatrixNear(*QKFrameGetWorld(loose), Product(loose->local, camPose), 1e-4f);

    // Attach(null) goes under the root: its world matrix is its local one,
    // and its world bit never gets set.
    FrameNode *placed = QKFrameCreate(nullptr);
    QKFrameAttach(placed, nullptr);
    EXPECT_EQ(placed->parent, gQKRootFrame);
    placed->local = Pose(-0.3f, 0.5f, 40, 50, 60);
    QKFrameInvalidate(placed);
    EXPECT_EQ(QKFrameGetWorld(placed), &placed->local);
    EXPECT_EQ(placed->flags & QKFRAME_WORLD_VALID, 0u);
    QKMatrix view;
    QKMatrixInvertRigid(&camPose, &view);
    ExpectMatrixNear(*QKFrameGetChain(placed), Product(placed->local, view), 1e-4f);

    // Deeper: world is local x parent world, camera space is world x view.
    FrameNode *child = QKFrameCreate(placed);
    child->local = Pose(0.7f, 0, 5, 0, 0);
    ExpectMatrixNear(*QKFrameGetWorld(child), Product(child->local, placed->local), 1e-4f);
    ExpectMatrixNear(*QKFrameGetChain(child), Product(*QKFrameGetWorld(child), view), 1e-3f);
    EXPECT_EQ(child->flags, QKFRAME_CHAIN_VALID | QKFRAME_WORLD_VALID);
    EXPECT_EQ(QKFrameLiveCount(), 4u);
}

TEST_F(QKFrameTest, ChangesReachCachedDescendants)
{
    FrameNode *a = QKFrameCreate(gQKRootFrame), *b = QKFrameCreate(a), *c = QKFrameCreate(b);
    b->local = Pose(0.2f, 0, 10, 0, 0);
    c->local = Pose(0, 0.3f, 0, 10, 0);
    QKFrameGetWorld(c);
    QKFrameGetChain(c);

    QKFrameRotateZ(a, 0.5f);  // a root child shows no cache but its subtree holds some
    QKMatrix want = Product(Product(c->local, b->local), a->local);
    ExpectMatrixNear(*QKFrameGetWorld(c), want, 1e-4f);

    a->local.m[3][2] = 77;
    QKFrameInvalidate(a);
    ExpectMatrixNear(*QKFrameGetWorld(c), Product(Product(c->local, b->local), a->local), 1e-4f);

    // Direction: Z along it, translation back at the parent's origin.
    QKVector dir = {0, 0, -3, 0};
    QKFrameSetDirection(b, &dir);
    EXPECT_EQ(b->local.m[3][0], 0.0f);
    EXPECT_EQ(b->local.m[2][2], -1.0f);
    ExpectMatrixNear(*QKFrameGetWorld(b), Product(b->local, a->local), 1e-5f);
    EXPECT_NEAR(QKFrameGetWorld(b)->m[3][2], 77.0f, 1e-4f);
}

TEST_F(QKFrameTest, DestroyAndDetachLeaveNodesParentless)
{
    FrameNode *parent = QKFrameCreate(gQKRootFrame);
    parent->local = Pose(0.3f, 0, 1000, 0, 0);
    FrameNode *k1 = QKFrameCreate(parent), *k2 = QKFrameCreate(parent);
    k1->local = Pose(0, 0.1f, 0, 5, 0);
    const QKMatrix k1Local = k1->local;
    QKFrameGetWorld(k1);
    QKFrameGetChain(k2);
    EXPECT_EQ(QKFrameLiveCount(), 3u);

    QKFrameDestroy(parent);
    EXPECT_EQ(QKFrameLiveCount(), 2u);
    for (FrameNode *k : {k1, k2}) {
        EXPECT_EQ(k->parent, nullptr);
        EXPECT_EQ(k->next, nullptr);
        EXPECT_EQ(k->flags, 0u);
    }
    EXPECT_EQ(std::memcmp(&k1->local, &k1Local, sizeof(QKMatrix)), 0);
    EXPECT_EQ(gQKRootFrame->firstChild, nullptr);
    // Now in camera space (the camera is the identity here).
    EXPECT_EQ(QKFrameGetChain(k1), &k1->local);
    ExpectMatrixNear(*QKFrameGetWorld(k1), k1Local, 1e-6f);

    // The freed record is taken again.
    EXPECT_EQ(QKFrameCreate(nullptr), parent);

    FrameNode *p2 = QKFrameCreate(gQKRootFrame), *d = QKFrameCreate(p2), *e = QKFrameCreate(d);
    QKFrameGetChain(e);
    QKFrameDetach(d);
    EXPECT_EQ(d->parent, nullptr);
    EXPECT_EQ(p2->firstChild, nullptr);
    EXPECT_EQ(e->flags, 0u);
    QKFrameDetach(d);  // no parent: nothing happens
    EXPECT_EQ(d->parent, nullptr);
}

TEST_F(QKFrameTest, AttachingALooseSubtreeDropsItsCaches)
{
    // Below a parentless node valid caches can hide under clear flags.
    FrameNode *loose = QKFrameCreate(nullptr), *c = QKFrameCreate(loose);
    loose->local = Pose(0.2f, 0, 10, 0, 0);
    c->local = Pose(0, 0.4f, 0, 3, 0);
    QKFrameGetChain(c);
    EXPECT_EQ(loose->flags, 0u);

    FrameNode *base = QKFrameCreate(gQKRootFrame), *deep = QKFrameCreate(base);
    base->local = Pose(1.0f, 0, 0, 0, 500);
    deep->local = Pose(0, 0.5f, 20, 0, 0);
    QKFrameGetChain(deep);
    QKFrameAttach(loose, deep);
    ExpectMatrixNear(*QKFrameGetChain(c), Product(Product(c->local, loose->local), *QKFrameGetChain(deep)), 1e-4f);
}

TEST_F(QKFrameTest, CameraPoseGivesIdentityChainAndDeviceView)
{
    uint32_t sends0 = 0, sends1 = 0;
    QKFrameRecordedView(&sends0);
    const QKMatrix pose = Pose(1.1f, -0.6f, 12345, -6789, 4321);
    PlaceCamera(pose);
    const QKMatrix *sent = QKFrameRecordedView(&sends1);
    EXPECT_EQ(sends1, sends0 + 1);

    FrameNode *n = QKFrameCreate(gQKRootFrame);
    n->local = pose;
    ExpectMatrixNear(*QKFrameGetChain(n), Identity(), 2e-3f);

    // The camera is re-orthonormalised before use.
    QKMatrix camera = pose, view;
    QKMatrixOrthonormalise(&camera);
    QKMatrixInvertRigid(&camera, &view);
    ExpectMatrixNear(gQKCameraMatrix, camera, 0);
    ExpectMatrixNear(gQKRootFrame->chain, view, 0);
    for (int j = 0; j < 3; j++) view.m[3][j] *= 0.0001f;  // device units
    ExpectMatrixNear(*sent, view, 0);
    ExpectMatrixNear(gQKDeviceViewMatrix, view, 0);

    // After a reset the same view goes out again.
    QKFrameApplyView();
    QKFrameRecordedView(&sends1);
    EXPECT_EQ(sends1, sends0 + 2);

    // Console mode: the camera moves but nothing goes to the device.
    gQKConsoleMode = 1;
    QKFrameSetCamera(n);
    QKFrameApplyView();
    QKFrameRecordedView(&sends1);
    EXPECT_EQ(sends1, sends0 + 2);
}

TEST_F(QKFrameTest, CameraSpaceNodesFollowTheCamera)
{
    FrameNode *cam = PlaceCamera(Pose(0, 0, 100, 0, 0));
    FrameNode *cockpit = QKFrameCreate(nullptr), *gauge = QKFrameCreate(cockpit);
    cockpit->local.m[3][2] = 50;  // 50 units ahead of the camera
    gauge->local.m[3][1] = 3;
    EXPECT_NEAR(QKFrameGetWorld(cockpit)->m[3][0], 100.0f, 1e-4f);
    EXPECT_NEAR(QKFrameGetWorld(gauge)->m[3][0], 100.0f, 1e-4f);
    const QKMatrix *gaugeChain = QKFrameGetChain(gauge);
    EXPECT_EQ(gauge->flags & QKFRAME_CHAIN_VALID, QKFRAME_CHAIN_VALID);

    // The camera turns a quarter about Y (its Z axis to +X) and moves.
    cam->local = Pose(0, 0, -400, 20, 0);
    QKMatrixRotateY(&cam->local, 3.14159265f / 2);
    QKFrameInvalidate(cam);
    QKFrameSetCamera(cam);
    const QKMatrix *w = QKFrameGetWorld(cockpit);
    EXPECT_NEAR(w->m[3][0], -350.0f, 1e-3f);
    EXPECT_NEAR(w->m[3][1], 20.0f, 1e-3f);
    EXPECT_NEAR(w->m[3][2], 0.0f, 1e-3f);
    EXPECT_NEAR(QKFrameGetWorld(gauge)->m[3][1], 23.0f, 1e-3f);
    // Camera-space matrices do not depend on the camera and stay cached.
    EXPECT_EQ(gauge->flags & QKFRAME_CHAIN_VALID, QKFRAME_CHAIN_VALID);
    EXPECT_EQ(QKFrameGetChain(gauge), gaugeChain);
}

TEST_F(QKFrameTest, SaveAndLoadAreBitExact)
{
    FrameNode *parent = QKFrameCreate(gQKRootFrame), *n = QKFrameCreate(parent), *c = QKFrameCreate(n);
    parent->local = Pose(0.3f, 0, 7, 8, 9);
    const float odd[16] = {0.1f, -0.0f, 1e-40f, 3.4e38f, -1.5f, 2.0f / 3.0f, 1.0f, 0.0f,
                           7e-8f, -123456.789f, 0.2f, 0.0f, 1e5f, -2e5f, 3.25f, 1.0f};
    std::memcpy(&n->local, odd, sizeof(odd));
    QKFrameInvalidate(n);
    QKFrameGetWorld(c);

    uint8_t buffer[QKFRAME_SAVE_SIZE + 4];
    std::memset(buffer, 0xee, sizeof(buffer));
    EXPECT_EQ(QKFrameSave(n, buffer), 64u);
    EXPECT_EQ(buffer[64], 0xee);
    // Little-endian floats in row order: 0.1f is 0x3dcccccd.
    EXPECT_EQ(buffer[0], 0xcd);
    EXPECT_EQ(buffer[3], 0x3d);

    QKMatrixIdentity(&n->local);
    QKFrameInvalidate(n);
    QKFrameGetWorld(c);
    EXPECT_EQ(QKFrameLoad(n, buffer), 64u);
    EXPECT_EQ(std::memcmp(&n->local, odd, sizeof(odd)), 0);
    EXPECT_EQ(n->flags, 0u);
    EXPECT_EQ(c->flags, 0u);
    QKMatrix oddM;
    std::memcpy(&oddM, odd, sizeof(odd));
    const QKMatrix *w = QKFrameGetWorld(n);
    QKMatrix want = Product(oddM, parent->local);
    EXPECT_EQ(std::memcmp(w, &want, sizeof(want)), 0);
}

TEST_F(QKFrameTest, MisuseIsFatal)
{
    FrameNode *a = QKFrameCreate(gQKRootFrame), *b = QKFrameCreate(nullptr);
    QK_EXPECT_FATAL(QKFrameAttach(a, b), "already linked");
    EXPECT_EQ(b->firstChild, nullptr);
    EXPECT_EQ(a->parent, gQKRootFrame);

    QKFrameShutdown();
    QKFrameInit(4);  // the root and three nodes
    for (int i = 0; i < 3; i++) EXPECT_NE(QKFrameCreate(nullptr), nullptr);
    QK_EXPECT_FATAL(QKFrameCreate(nullptr), "Run out of free FrameNodes");

    FatalCapture ignore(FatalCapture::Ignore);
    EXPECT_EQ(QKFrameCreate(nullptr), nullptr);
    QKFrameInit(QKFRAME_POOL_SIZE + 1);
    EXPECT_NE(ignore.LastMessage().find("FrameNodes"), std::string::npos);
}

}  // namespace
