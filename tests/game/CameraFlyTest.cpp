// Fly mode steered by a scripted mouse and the Left Shift key.
#include "game/view/Camera.h"

#include "tests/engine/QKInputFixture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Drives the camera's fly mode with scripted input and checks the rates, eye and look point after
// each step. A tick moves the scripted mouse, polls the input and then runs the camera, so a
// button or key set beforehand takes effect in that same tick. No object system is started: the
// camera object is a bare struct pointing at a record the fixture owns. The fly rates live in the
// global gCameraMotion, which is cleared before each test.
class CameraFly : public QKInputFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
        gQKMouseFromInput = 1;
        Start();
        QKInputSetPointerBounds(640, 480);
        // Takes the pointer away from the left and top bounds, leaving room for the negative steps
        // in the tests.
        Move(320, 240);
        record = std::make_unique<CameraRecord>();
        *record = CameraRecord{};
        CameraRecord *r = record.get();
        // The object's data holds a pointer to the record, not the record itself, so the record
        // must outlive every tick.
        std::memcpy(object.data, &r, sizeof r);
        record->target = QK_NO_OBJECT;
        record->mode = CAMERA_MODE_FLY;
        record->eye = {0, 1000, 0, 1};
        record->zoom = {1, 0, 1};
        gCameraMotion = CameraMotion{};
        // Starts from the present pointer position, so the first tick does not see the move to the
        // centre as steering.
        QKInputGetPointer(&gCameraMotion.flyMouseX, &gCameraMotion.flyMouseY);
        gCameraCurrent = nullptr;
    }
    void TearDown() override
    {
        gCameraCurrent = nullptr;
        QKInputFixture::TearDown();
    }
    void Move(int32_t dx, int32_t dy)
    {
        DInputScriptMoveMouse(mouse, dx, dy);
        Poll(20);
    }
    void Tick(int32_t dx = 0, int32_t dy = 0)
    {
        Move(dx, dy);
        CameraProcess(&object);
    }

    int mouse = -1, keyboard = -1;
    QKGameObject object{};
    std::unique_ptr<CameraRecord> record;
};

TEST_F(CameraFly, LeftButtonTurnsAndReleasingStopsThePitchAndLetsTheTurnRunOut)
{
    const CameraMotion &m = gCameraMotion;
    DInputScriptSetButton(mouse, 0, true);
    Tick(100, 50);
    EXPECT_FLOAT_EQ(m.flyYawRate, -0.01f);
    EXPECT_FLOAT_EQ(m.flyPitchRate, -0.1f);
    EXPECT_FLOAT_EQ(m.flyYaw, 0.0f) << "the rates act from the next tick";
    Tick();
    EXPECT_FLOAT_EQ(m.flyYaw, -0.01f);
    EXPECT_FLOAT_EQ(m.flyPitch, -0.1f);
    EXPECT_FLOAT_EQ(m.flyPitchRate, 0.0f) << "no movement, no pitching";
    DInputScriptSetButton(mouse, 0, false);
    Tick();
    EXPECT_EQ(m.flyPitchRate, 0.0f);
    // Released, the yaw rate loses 0.001 a tick: -0.010 becomes -0.009, and nine more ticks bring
    // it to about 0.
    EXPECT_NEAR(m.flyYawRate, -0.009f, 1e-6f);
    for (int i = 0; i < 9; i++) Tick();
    EXPECT_NEAR(m.flyYawRate, 0.0f, 1e-6f);
    // Extra ticks show that the rate settles at exactly 0, with no rounding remainder and no swing
    // to the other side.
    for (int i = 0; i < 3; i++) Tick();
    EXPECT_EQ(m.flyYawRate, 0.0f) << "the decay stops at 0";
    // The look point stays 100000 ahead of the eye along the fly axis.
    const float dx = record->look.x - record->eye.x, dy = record->look.y - record->eye.y,
                dz = record->look.z - record->eye.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 100000.0f, 1.0f);
    EXPECT_NEAR(dy, 100000.0f * std::sin(0.1f), 1.0f) << "a pitch of -0.1 rad looks up";
}

TEST_F(CameraFly, RightButtonDrivesStrafeAndForwardOrWithShiftTheHeight)
{
    const CameraMotion &m = gCameraMotion;
    DInputScriptSetButton(mouse, 1, true);
    Tick(-3, -10);
    // Each mouse count adds 100 with the sign turned: -3 gives 300 and -10 gives 1000. Unlike the
    // turn rates, these move the eye in the same tick.
    EXPECT_FLOAT_EQ(m.flyStrafe, 300.0f);
    EXPECT_FLOAT_EQ(m.flyForward, 1000.0f);
    EXPECT_FLOAT_EQ(record->eye.z, 1000.0f);
    EXPECT_FLOAT_EQ(record->eye.x, 300.0f);
    EXPECT_FLOAT_EQ(record->eyeVelocity.z, 1000.0f);
    DInputScriptSetKey(keyboard, DIK_LSHIFT, true);
    Tick(0, -4);
    EXPECT_FLOAT_EQ(m.flyVertical, 400.0f);
    EXPECT_FLOAT_EQ(m.flyForward, 800.0f) << "forward decays by 200 while Shift moves the height";
    EXPECT_FLOAT_EQ(m.flyStrafe, 300.0f) << "driven, even by no movement";
    DInputScriptSetKey(keyboard, DIK_LSHIFT, false);
    DInputScriptSetButton(mouse, 0, true);
    Tick();
    // Forward goes from 800 to 900, while strafe and height, no longer driven, each lose 200.
    EXPECT_FLOAT_EQ(m.flyForward, 900.0f) << "both buttons: 100 more per tick";
    EXPECT_FLOAT_EQ(m.flyStrafe, 100.0f);
    EXPECT_FLOAT_EQ(m.flyVertical, 200.0f);
    DInputScriptSetButton(mouse, 0, false);
    DInputScriptSetButton(mouse, 1, false);
    // Forward needs five ticks (900, 700, 500, 300, 100, 0). Strafe starts at 100, less than one
    // step of 200, so it must stop at 0 and not turn negative.
    for (int i = 0; i < 6; i++) Tick();
    EXPECT_EQ(m.flyForward, 0.0f);
    EXPECT_EQ(m.flyStrafe, 0.0f);
    EXPECT_EQ(m.flyVertical, 0.0f);
}

}  // namespace
