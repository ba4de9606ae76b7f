// Arrow keys pressed on the X server become the steering and throttle bits
// of a player's control word.
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarOpsStubs.h"
#include "game/track/TrackStubs.h"
#include "tests/support/PlayerCarStandIn.h"
#include "tests/x11/X11InputFixture.h"

#include <cstring>

namespace {

class CarControlX11Test : public QKInputX11Test {
protected:
    void SetUp() override
    {
        QKInputX11Test::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        CarControlInit();
        GameControlClearSlots();
        CarStubClear();
        // The 0.15 among these rates is the single ramp step that the steering checks expect.
        const float rates[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.15f, 0.4f};
        ASSERT_TRUE(player.Make(kCar, 0, rates));
        car = player.car;
    }
    void TearDown() override
    {
        CarStubClear();
        GameControlClearSlots();
        QKInputX11Test::TearDown();
    }
    // Polls until the key's action is held, then takes the word.
    ControlWord WordWith(unsigned long keysym, uint32_t action)
    {
        xt.Key(keysym, true);
        // The key event arrives some time after it is sent, so the word is taken only once the
        // action reads as held. EXPECT is used because ASSERT cannot leave a function that returns
        // a value.
        EXPECT_TRUE(PollUntil([&] { return QKInputIsDown(QKInputActionControl(action)) == 1; })) << keysym;
        return CarControlPlayer(car);
    }
    void Release(unsigned long keysym, uint32_t action)
    {
        xt.Key(keysym, false);
        // Waits for the release too, so that one key cannot reach into the next key's word.
        EXPECT_TRUE(PollUntil([&] { return QKInputIsDown(QKInputActionControl(action)) == 0; })) << keysym;
    }

    static constexpr QKObjectHandle kCar = 0x71000u;
    PlayerCarStandIn player;
    CarRecord *car = nullptr;
};

TEST_F(CarControlX11Test, ArrowKeysGiveSteeringAndThrottleBits)
{
    ControlWord w = WordWith(kXKeyRight, INPUT_ACTION_STEER_RIGHT);
    EXPECT_NEAR(CarControlUnpackSteer(w), 0.15f, 0.012f) << "one step of the ramp to the right";
    Release(kXKeyRight, INPUT_ACTION_STEER_RIGHT);
    // Steering ramps on from the last word; starting again from neutral makes the left step a full
    // -0.15 from the centre.
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    w = WordWith(kXKeyLeft, INPUT_ACTION_STEER_LEFT);
    EXPECT_NEAR(CarControlUnpackSteer(w), -0.15f, 0.012f);
    Release(kXKeyLeft, INPUT_ACTION_STEER_LEFT);

    w = WordWith(kXKeyUp, INPUT_ACTION_ACCELERATE);
    // Throttle is the five bits from 10 and brake the five from 15, so 31 is a pedal fully down.
    EXPECT_EQ((w >> 10) & 31u, 31u) << "full throttle";
    EXPECT_EQ((w >> 15) & 31u, 0u);
    Release(kXKeyUp, INPUT_ACTION_ACCELERATE);
    w = WordWith(kXKeyDown, INPUT_ACTION_BRAKE);
    EXPECT_EQ((w >> 10) & 31u, 0u);
    EXPECT_EQ((w >> 15) & 31u, 31u) << "full brake";
    Release(kXKeyDown, INPUT_ACTION_BRAKE);
    // The mask 0xffc00 covers bits 10 to 19, both pedals at once.
    EXPECT_EQ(CarControlPlayer(car) & 0xffc00u, 0u) << "both pedals up";
}

}  // namespace
