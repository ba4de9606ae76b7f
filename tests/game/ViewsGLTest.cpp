// Two players in split mode 1 on the GL device at 640 x 480: each half
// shows its own car through its own camera, and a black divider runs over
// rows 239 and 240.
#include "game/view/Views.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKEngine.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/game/CameraFixture.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The colours are opaque because At forces the alpha of what it reads to 0xff. The livery index is
// the player's number.
const uint32_t kSky = 0xff3060c0u, kRoad = 0xff808080u, kLivery[2] = {0xffe02020u, 0xff20e020u};

QKMatrix sSecondMatrix;
RigidBody sSecondBody;
// Answers a message with an address carried in the integer result. The matrix is a static, so the
// address stays valid after the call.
uintptr_t SecondMatrix(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&sSecondMatrix);
}
uintptr_t SecondBody(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&sSecondBody);
}
QKGameObjectClass sSecondCarClass = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 20, "TestCar2", 0};

int8_t sSceneItemType = -1;

// Flushed inside each view's buckets, after its viewport and camera.
void SceneItem(RenderItem *)
{
    IDirect3DDevice8 *d = gQKDevice;
    DrawTestGround(d, kRoad);
    // Every view draws the ground and both cars. Which car appears in a half thus depends on that
    // view's camera alone.
    DrawTestCarBox(d, sCarMatrix, kLivery[0]);
    DrawTestCarBox(d, sSecondMatrix, kLivery[1]);
}

// Draws nothing itself: it queues an item whose type leads to SceneItem, which then runs when the
// list is flushed.
void SceneDraw(QKGameObject *, uint32_t)
{
    RenderItem *item = static_cast<RenderItem *>(QKRenderAllocItem(sizeof(RenderItem)));
    item->type = sSceneItemType;
    QKRenderPush(item, &gRenderLists[5]);
}

QKGameObjectClass sSceneClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, nullptr, SceneDraw, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 40, "TestScene", 0};

class ViewsGL : public CameraFixture {
protected:
    D3D8Backend Backend() const override { return D3D8_BACKEND_GL; }
    void SetUp() override
    {
        CameraFixture::SetUp();
        // The base set-up can skip or fail, and then there may be no device to go on with.
        // TearDown makes the matching check before it undoes anything.
        if (IsSkipped() || HasFatalFailure()) return;
        gQKScreenWidth = 640, gQKScreenHeight = 480;
        sSceneItemType = QKRenderRegisterType(SceneItem);
        QKGameObjectClassRegister(&sSceneClass);
        QKGameObjectCreate(&sSceneClass, 0);
        // The class is registered before its handlers are set, because they are attached by the
        // class's id, which starts out as unregistered.
        QKGameObjectClassRegister(&sSecondCarClass);
        QKGameObjectSetHandler(sSecondCarClass.classId, MSG_GET_MATRIX, SecondMatrix, nullptr);
        QKGameObjectSetHandler(sSecondCarClass.classId, MSG_GET_BODY, SecondBody, nullptr);
        second = QKGameObjectCreate(&sSecondCarClass, 0);
        QKMatrixIdentity(&sSecondMatrix);
        std::memset(&sSecondBody, 0, sizeof sSecondBody);
        // Set after the identity, which would overwrite it. This puts the second car 3000000 along
        // x, far enough that neither car shows up in the other's half.
        sSecondMatrix.m[3][0] = 3.0e6f;
        gDriverSlots[0] = {0, car->handle, 0, -1};
        gDriverSlots[1] = {1, second->handle, 0, -1};
        CarGetRecord(car->handle)->index = 0;
        // A record is added only if the handle has none yet, and at the same place as the matrix
        // above.
        if (!CarGetRecord(second->handle)) CarStubAdd(second->handle, QKVector{3.0e6f, 0.0f, 0.0f, 1.0f});
        CarGetRecord(second->handle)->index = 1;
        ViewsInit();
        gCurrentSession = 11;
    }
    void TearDown() override
    {
        if (up && gQKDevice) {
            ViewsShutdown();
            // Objects are destroyed before their class is unregistered, and the render type goes
            // last, after the scene object that queues items of that type.
            QKGameObjectDestroyClass(&sSceneClass);
            QKGameObjectClassUnregister(&sSceneClass);
            if (second && second->objectClass) QKGameObjectDestroy(second);
            QKGameObjectClassUnregister(&sSecondCarClass);
            QKRenderUnregisterType(sSceneItemType);
            QK3DSetClipRange(0.0f, 0.0f);
        }
        gCurrentSession = 0;
        CameraFixture::TearDown();
    }
    // Moves the clock by 20 per step and runs each view's camera by hand, so 200 steps advance it
    // by 4000 without a game loop.
    void TickViews(int n)
    {
        QKWorld *world = record->world;
        for (int i = 0; i < n; i++) {
            world->clock.current += 20;
            for (uint32_t v = 0; v < gSplitScreen.count; v++) {
                QKGameObject *c = ViewCameraObject(SplitScreenView(v));
                c->due = world->clock.current + 20;
                CameraProcess(c);
            }
        }
    }
    void Frame()
    {
        QKEngineFrameBegin();
        gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kSky, 1.0f, 0);
        QKGameObjectSelectWorld(record->world);
        ViewsRender();
        // Ending the frame without presenting leaves the finished picture in the back buffer for
        // the read on the next line.
        QKEngineFrameEndNoPresent();
        pixels = D3D8ReadBackBuffer(gQKDevice);
        ASSERT_EQ(pixels.size(), 640u * 480u);
    }
    // Pixels are stored row by row, 640 to a row. The alpha is forced to 0xff so that only red,
    // green and blue decide a comparison.
    uint32_t At(int x, int y) const { return pixels[size_t(y) * 640 + size_t(x)] | 0xff000000u; }
    // Pixels of a colour within rows [top, bottom).
    uint32_t Count(uint32_t colour, int top, int bottom, int left = 0, int right = 640) const
    {
        // Left and right are half open like the rows, and only exact matches count, so a pixel of
        // a mixed colour belongs to none.
        uint32_t n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) n += At(x, y) == colour ? 1 : 0;
        return n;
    }

    QKGameObject *second = nullptr;
    std::vector<uint32_t> pixels;
};

TEST_F(ViewsGL, TwoPlayersEachSeeTheirOwnCarAboveAndBelowABlackDivider)
{
    SplitScreenSetMode(SPLIT_SCREEN_STACKED);
    SplitScreenTargetCars();
    // The cameras are given 200 steps to reach their cars before the one frame that is examined.
    TickViews(200);
    Frame();
    // The divider is queued at rows 239 and 240 (y 239, 2 high); the GL
    // device rounds a pre-transformed edge that lies on a pixel centre down,
    // so it shows one row lower there.
    int top = -1;
    for (int y = 236; y < 244 && top < 0; y++)
        if (At(0, y) == 0xff000000u) top = y;
    // If no black row was found, top is still -1 and the test stops here, before it is used as a
    // row number.
    ASSERT_TRUE(top == 239 || top == 240) << top;
    for (int x = 0; x < 640; x++) {
        ASSERT_EQ(At(x, top), 0xff000000u) << x;
        ASSERT_EQ(At(x, top + 1), 0xff000000u) << x;
    }
    // Together with the two black rows above, this shows the divider to be exactly two rows high
    // at the middle column.
    EXPECT_NE(At(320, top - 1), 0xff000000u);
    EXPECT_NE(At(320, top + 2), 0xff000000u);
    // Each car stands at the centre of its own half, where its camera looks.
    EXPECT_GT(Count(kLivery[0], 90, 150, 290, 350), 200u);
    // The windows are 60 by 60 pixels around (320, 120) and (320, 360), the centres of the two
    // halves. More than 200 of the 3600 pixels must have the car's colour.
    EXPECT_GT(Count(kLivery[1], 330, 390, 290, 350), 200u);
    EXPECT_EQ(Count(kLivery[1], 0, 239), 0u) << "the second car is not in the first player's half";
    EXPECT_EQ(Count(kLivery[0], 241, 480), 0u);
    // Ground in the upper half and sky in the lower show that each half holds a whole scene, not
    // one picture cut in two.
    EXPECT_GT(Count(kRoad, 0, 239), 1000u);
    EXPECT_GT(Count(kSky, 241, 480), 1000u);
}

}  // namespace
