// Keys pressed on the X server reach the game as actions through the input
// module, with only the input poll pumping events (as while a video plays),
// and typed characters reach it through the program's window.
#include "tests/x11/X11InputFixture.h"

namespace {

TEST_F(QKInputX11Test, ArrowKeysSteerAccelerateAndBrake)
{
    const struct {
        unsigned long keysym;
        uint32_t action;
    } keys[] = {{kXKeyLeft, INPUT_ACTION_STEER_LEFT},
                {kXKeyRight, INPUT_ACTION_STEER_RIGHT},
                {kXKeyUp, INPUT_ACTION_ACCELERATE},
                {kXKeyDown, INPUT_ACTION_BRAKE}};
    const uint32_t driving[] = {INPUT_ACTION_STEER_LEFT, INPUT_ACTION_STEER_RIGHT, INPUT_ACTION_ACCELERATE,
                                INPUT_ACTION_BRAKE};
    for (const auto &k : keys) {
        ControlHandle h = QKInputActionControl(k.action);
        xt.Key(k.keysym, true);
        ASSERT_TRUE(PollUntil([&] { return QKInputIsDown(h) == 1; })) << "action " << k.action;
        for (uint32_t other : driving)
            EXPECT_EQ(QKInputIsDown(QKInputActionControl(other)), other == k.action ? 1u : 0u) << "action " << other;
        // The keyboard has no steering axis: it reads as centred.
        float steer = QKInputAxis(QKInputActionControl(INPUT_ACTION_STEER));
        EXPECT_GE(steer, 0.0f);
        EXPECT_LE(steer, 1.0f);
        xt.Key(k.keysym, false);
        ASSERT_TRUE(PollUntil([&] { return QKInputIsDown(h) == 0; })) << "action " << k.action;
    }
}

TEST_F(QKInputX11Test, HeldDownArrowRepeatsAsMenuDirection)
{
    xt.Key(kXKeyDown, true);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlMenuDown) == 1; }));
    uint32_t t0 = clock.Now();
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), QKINPUT_BUTTON_PRESSED);
    const struct {
        uint32_t ms;
        bool pressed;
    } polls[] = {{200, false}, {400, false}, {401, true}, {500, false}, {551, true}, {701, true}};
    for (const auto &p : polls) {
        clock.Set(t0 + p.ms);
        QKInputPoll();
        EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown) != 0, p.pressed) << "at " << p.ms << " ms";
    }
    xt.Key(kXKeyDown, false);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlMenuDown) == 0; }));
    clock.Set(t0 + 2000);
    QKInputPoll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), 0u);
}

TEST_F(QKInputX11Test, ReturnAccepts)
{
    EXPECT_EQ(QKInputIsValid(gQKCtlAction32), 0u);
    xt.Key(kXKeyReturn, true);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlAction32) == 1; }));
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(QKInputActionControl(INPUT_ACTION_RESET_CAR)), QKINPUT_BUTTON_PRESSED);
    xt.Key(kXKeyReturn, false);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlAction32) == 0; }));
}

// Keys tapped on the server faster than the game reads them (press and
// release both waiting for one poll, as in a slow frame) count once each.
TEST_F(QKInputX11Test, KeysTappedBetweenTwoPollsCountOnce)
{
    xt.Key(kXKeyReturn, true);
    xt.Key(kXKeyReturn, false);
    xt.Key(kXKeyDown, true);
    xt.Key(kXKeyDown, false);
    // A key held after them: once it reads down, both taps are in.
    xt.Key(kXKeyA, true);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlKeyA) == 1; }));
    xt.Key(kXKeyA, false);
    EXPECT_EQ(QKInputIsDown(gQKCtlAction32), 0u);
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), 0u);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), 0u);
}

TEST_F(QKInputX11Test, TypingTakesCharactersFromTheWindowAndKeepsDirections)
{
    QKInputSetTyping(1);
    QKInputClearTyped();
    xt.Key(kXKeyA, true);
    xt.Key(kXKeyA, false);
    ASSERT_TRUE(PollUntil([] { return gQKTypedText[0] != 0; }, true)) << "no character arrived";
    EXPECT_STREQ(gQKTypedText, "a");
    EXPECT_EQ(QKInputIsDown(QKInputKeyControl(DIK_A)), 0u) << "typing silences the keyboard";

    xt.Key(kXKeyDown, true);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlMenuDown) == 1; }, true));
    EXPECT_EQ(QKInputIsDown(QKInputActionControl(INPUT_ACTION_BRAKE)), 0u);
    xt.Key(kXKeyDown, false);
    ASSERT_TRUE(PollUntil([] { return QKInputIsDown(gQKCtlMenuDown) == 0; }, true));
    QKInputSetTyping(0);
}

}  // namespace
