/*
 * Plays scripted keyboards, mice, pads and wheels into the input module and checks what its calls
 * answer. A test changes the script, polls, and only then reads a control through its handle.
 * Reading a press consumes it, while the down state and the axis value can be read again, so the
 * order of the checks matters. Rows of a table mostly run against the same started module, so a
 * row can depend on the state left by the one before it. The frame counter and the window cursor
 * are globals outside the fixture, and the tests that change them put them back.
 */
#include "tests/engine/QKInputFixture.h"

#include "engine/QKEngine.h"

#include <string>
#include <vector>

namespace {

using QKInput = QKInputFixture;

ControlHandle Action(uint32_t id) { return QKInputActionControl(id); }

// ---- Axes -------------------------------------------------------------------

TEST_F(QKInput, AxisReadsHalfUntilReportedThenItsValue)
{
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    ControlHandle steer = Action(INPUT_ACTION_STEER);
    ControlHandle rawX = QKInputJoystickControl(0);
    EXPECT_FLOAT_EQ(QKInputAxis(steer), 0.5f);  // no device serves it yet

    // A first value of 0 leaves the slot as if never reported.
    DInputScriptSetAxis(pad, 0, -32768);
    // The raw -32768 scales to 0. The pad now serves the action, so the handle is valid, but both
    // axes still answer the half that stands for no report.
    Poll();
    EXPECT_TRUE(QKInputIsValid(steer));
    EXPECT_FLOAT_EQ(QKInputAxis(steer), 0.5f);
    EXPECT_FLOAT_EQ(QKInputAxis(rawX), 0.5f);

    struct Step {
        int32_t scaled;
        float expect;
    };
    // After one value other than 0, a 0 is a real reading. The second step puts the stick where it
    // was before the table, and now reads 0.0 instead of 0.5.
    const Step steps[] = {{16384, 1.0f}, {0, 0.0f}, {4096, 0.25f}, {0, 0.0f}, {8192, 0.5f}};
    for (const Step &s : steps) {
        DInputScriptSetAxis(pad, 0, StickRaw(s.scaled));
        Poll();
        EXPECT_FLOAT_EQ(QKInputAxis(steer), s.expect) << "value " << s.scaled;
        EXPECT_FLOAT_EQ(QKInputAxis(rawX), s.expect) << "raw, value " << s.scaled;
    }
}

TEST_F(QKInput, MovedZones)
{
    // The zones exclude their edges: above 1024 and below 7680, or above 8704 and below 15360.
    // That leaves out 1024 at each end of the 0..16384 range and 512 on either side of the centre
    // 8192.
    const struct {
        uint32_t raw, moved;
    } zones[] = {{0, 0},     {1024, 0},  {1025, 1},  {7679, 1},  {7680, 0},    {8192, 0},
                 {8704, 0},  {8705, 1},  {15359, 1}, {15360, 0}, {16384, 0}};
    for (const auto &z : zones) EXPECT_EQ(QKInputInMovedZone(z.raw), z.moved) << z.raw;
}

TEST_F(QKInput, AxisMovedOnceInsideTheZones)
{
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    ControlHandle steer = Action(INPUT_ACTION_STEER);
    // The order of the rows matters, because the flag stays set once raised. The rows outside the
    // zones come first, with 7680 exactly on an edge, then 8705 raises the flag, and the last two
    // values would not raise it by themselves.
    const struct {
        int32_t scaled;
        bool moved;
        float expect;
    } steps[] = {
        {16384, false, 1.0f},        // past the far end
        {8192, false, 0.5f},         // the centre band
        {7680, false, 7680 / 16384.0f},
        {8705, true, 8705 / 16384.0f},  // sets the flag; the value still reads
        {16384, true, 1.0f},         // and it stays set
        {0, true, 0.0f},
    };
    for (const auto &s : steps) {
        DInputScriptSetAxis(pad, 0, StickRaw(s.scaled));
        Poll();
        EXPECT_EQ(QKInputAxisMoved(steer) != 0, s.moved) << s.scaled;
        EXPECT_FLOAT_EQ(QKInputAxis(steer), s.expect) << s.scaled;
    }
}

TEST_F(QKInput, SecondDeviceTakesSteeringOverOnlyAboveJitter)
{
    int a = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad A");
    int b = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad B");
    Start();
    ControlHandle steer = Action(INPUT_ACTION_STEER);

    // Gives b a known last value of 8000 to measure its later changes from, and lets a take the
    // action from a device already serving it.
    DInputScriptSetAxis(b, 0, StickRaw(8000));  // b serves first
    Poll();
    DInputScriptSetAxis(a, 0, StickRaw(12000));  // a's first report is a big change
    Poll();
    EXPECT_FLOAT_EQ(QKInputAxis(steer), 12000 / 16384.0f);

    // The change is measured against b's own previous value and not against the steering value: b
    // at 8400 is 3600 away from a's 12000 and still counts as jitter. The step from 8100 to 8501
    // is 401, one more than the limit of 400.
    const struct {
        int32_t bValue;
        float expect;  // the steering value read afterwards
    } steps[] = {
        {8400, 12000 / 16384.0f},  // b moves by exactly 400: jitter
        {8100, 12000 / 16384.0f},
        {8501, 8501 / 16384.0f},   // 401: b takes over
        {8600, 8600 / 16384.0f},   // b serves, so any change reads
    };
    for (const auto &s : steps) {
        DInputScriptSetAxis(b, 0, StickRaw(s.bValue));
        Poll();
        EXPECT_FLOAT_EQ(QKInputAxis(steer), s.expect) << "b at " << s.bValue;
    }
    // a jitters by 200 around its old value: b keeps the action.
    DInputScriptSetAxis(a, 0, StickRaw(12200));
    // The 200 from 12000 to 12200 is under the limit, so a stays passive although its value is far
    // from b's 8600.
    Poll();
    EXPECT_FLOAT_EQ(QKInputAxis(steer), 8600 / 16384.0f);
}

// ---- Keys, actions and repeat ---------------------------------------------------

TEST_F(QKInput, KeyboardRowsDriveTheirActions)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    // Action numbers are written out instead of named, so the table pins the numbers that the keys
    // reach.
    const struct {
        uint8_t dik;
        uint32_t action;
    } rows[] = {
        {DIK_LEFT, 1},      {DIK_RIGHT, 2},  {DIK_UP, 4},     {DIK_DOWN, 6},      {DIK_LSHIFT, 10},
        {DIK_LCONTROL, 11}, {DIK_SPACE, 21}, {DIK_RETURN, 13}, {DIK_NEXT, 14},    {DIK_PRIOR, 15},
        {DIK_ESCAPE, 16},   {DIK_RCONTROL, 18}, {DIK_A, 25},  {DIK_Z, 26},        {DIK_S, 27},
        {DIK_X, 28},
    };
    for (const auto &r : rows) {
        DInputScriptSetKey(kb, r.dik, true);
        Poll();
        EXPECT_EQ(QKInputIsDown(Action(r.action)), 1u) << "key " << int(r.dik);
        EXPECT_EQ(QKInputWasPressed(Action(r.action)), QKINPUT_BUTTON_PRESSED) << "key " << int(r.dik);
        EXPECT_EQ(QKInputWasPressed(Action(r.action)), 0u) << "a press is taken once";
        DInputScriptSetKey(kb, r.dik, false);
        Poll();
        EXPECT_EQ(QKInputIsDown(Action(r.action)), 0u) << "key " << int(r.dik);
    }
    // The count of held controls must return to 0. A press and release that did not pair up would
    // leave it off balance after the sixteen rows.
    EXPECT_EQ(QKInputHeldCount(), 0);
}

TEST_F(QKInput, MenuDirectionRepeatsAfter400ThenEvery150)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    // The first poll does not advance the clock, so the press happens at exactly t0 and the times
    // below count from it.
    uint32_t t0 = clock.Now();
    DInputScriptSetKey(kb, DIK_DOWN, true);
    Poll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(Action(INPUT_ACTION_BRAKE)), QKINPUT_BUTTON_PRESSED);

    // The first repeat needs more than 400 ms: nothing at 400, a press at 401. The next ones
    // follow 150 ms apart, at 551 and 701. The polls just before, at 550 and 700, pin the edge,
    // and 850 falls 1 ms short of the next.
    const struct {
        uint32_t ms;
        bool pressed;
    } polls[] = {{100, false}, {400, false}, {401, true}, {420, false}, {550, false},
                 {551, true},  {700, false}, {701, true}, {850, false}};
    for (const auto &p : polls) {
        clock.Set(t0 + p.ms);
        Poll();
        EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown) != 0, p.pressed) << "at " << p.ms << " ms";
        EXPECT_EQ(QKInputIsDown(gQKCtlMenuDown), 1u);
        // Only the built-in directions repeat.
        EXPECT_EQ(QKInputWasPressed(Action(INPUT_ACTION_BRAKE)), 0u) << "at " << p.ms << " ms";
    }
    // The next repeat would be due at 851, but the poll at 900 already sees the key up. No press
    // may be left over, even long afterwards.
    DInputScriptSetKey(kb, DIK_DOWN, false);
    clock.Set(t0 + 900);
    Poll();
    clock.Set(t0 + 2000);
    Poll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), 0u);
    EXPECT_EQ(QKInputIsDown(gQKCtlMenuDown), 0u);
}

// A key pressed and let go between two reads of it (in one poll, or in
// two polls of one slow frame) is a real player's tap: it counts once, on
// every control the key drives, until the frame of its release has ended
// and two more polls have run. A press held past that window, or taken
// while held, leaves nothing at its release.
TEST_F(QKInput, ATapLetGoBeforeAnythingTookItCountsOnceUntilItsFrameAndTwoPollsHavePassed)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    // The frame counter is a global that the test advances by hand, since no frame loop runs here.
    // The old value goes back at the end.
    const uint32_t frames = gQKFrameCount;
    // One key drives two controls, and a press is taken from each separately. Both are therefore
    // checked, so that taking one cannot hide the loss of the other.
    const struct {
        uint8_t dik;
        ControlHandle a, b;  // the built-in direction or accept, and the key's action
    } keys[] = {
        {DIK_RETURN, gQKCtlAction32, Action(INPUT_ACTION_RESET_CAR)},
        {DIK_DOWN, gQKCtlMenuDown, Action(INPUT_ACTION_BRAKE)},
        {DIK_ESCAPE, gQKCtlAction33, Action(INPUT_ACTION_PAUSE)},
    };
    // Between the press's poll and the release's, and after the release:
    // 'p' a poll, 'f' a frame's end; no press poll when `held` is null.
    const struct {
        // An empty `held` still polls once while the key is down. A null one puts press and
        // release into the same poll, where the key is never seen held between polls.
        const char *what;
        const char *held;
        const char *after;
        bool pressed;
    } cases[] = {
        {"press and release in one poll", nullptr, "", true},
        {"release in the frame's next poll", "", "", true},
        {"a slow frame's five more polls", nullptr, "ppppp", true},
        {"the next frame's first poll", nullptr, "fp", true},
        {"the next frame's second poll", "", "fpp", true},
        {"fast frames, one poll", nullptr, "fffp", true},
        {"held into the next frame", "fp", "fp", true},
        {"the third poll after the frame", nullptr, "fppp", false},
        {"a poll each frame, three frames", "", "fpfpfp", false},
        {"the slow frame ended, three polls", nullptr, "ppfp", false},
        {"held past its frame and three polls", "fppp", "", false},
    };
    // A poll advances the clock by 10 ms. The longest hold, \"fppp\", lasts 40 ms up to the
    // release, far below the 400 ms at which a built-in direction starts to repeat and would add a
    // press of its own.
    auto run = [&](const char *events) {
        for (const char *e = events; *e; e++) {
            if (*e == 'f') gQKFrameCount++;
            else Poll(10);
        }
    };
    // A kept tap is dropped only when both conditions hold: its frame has ended and more than two
    // polls have followed the release. With \"ppppp\" the frame never ends, so the tap stays. With
    // \"fpp\" two polls have run and it stays, and with \"fppp\" the third drops it. With \"ppfp\"
    // the polls before the frame's end count too, so the one after it is the third.
    for (const auto &k : keys)
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", key " << int(k.dik));
            DInputScriptSetKey(kb, k.dik, true);
            if (c.held) {
                Poll(10);
                run(c.held);
            }
            // For a null `held` this release follows the press with no poll between, so the next
            // poll receives both events together.
            DInputScriptSetKey(kb, k.dik, false);
            Poll(10);
            run(c.after);
            EXPECT_EQ(QKInputIsDown(k.a), 0u);
            EXPECT_EQ(QKInputIsDown(k.b), 0u);
            EXPECT_EQ(QKInputWasPressed(k.a), c.pressed ? QKINPUT_BUTTON_PRESSED : 0u);
            EXPECT_EQ(QKInputWasPressed(k.b), c.pressed ? QKINPUT_BUTTON_PRESSED : 0u);
            EXPECT_EQ(QKInputWasPressed(k.a), 0u) << "taken once";
            EXPECT_EQ(QKInputWasPressed(k.b), 0u) << "taken once";
            // Ends the frame and runs three polls, enough to expire anything kept, so that the
            // next case starts with no tap left over.
            gQKFrameCount++;
            for (int i = 0; i < 3; i++) Poll(10);
        }

    // The tap is the last control pressed, for a page that waits on any key.
    DInputScriptSetKey(kb, DIK_W, true);
    // Nothing polls between the two changes, so the module has to note the last control from the
    // press event, as the key is already up when the poll returns.
    DInputScriptSetKey(kb, DIK_W, false);
    Poll(10);
    EXPECT_EQ(QKInputTakeLastControl(), gQKCtlKeyW);

    // Taken while held: nothing is left once it is let go.
    DInputScriptSetKey(kb, DIK_RETURN, true);
    Poll(10);
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    DInputScriptSetKey(kb, DIK_RETURN, false);
    Poll(10);
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), 0u);

    // Tapped again while the first is kept: the second is kept from its own
    // release, not dropped with the first.
    DInputScriptSetKey(kb, DIK_RETURN, true);
    DInputScriptSetKey(kb, DIK_RETURN, false);
    Poll(10);
    // A frame end and one poll leave the first tap within its window, so the second arrives while
    // the first is still waiting.
    gQKFrameCount++;
    Poll(10);
    DInputScriptSetKey(kb, DIK_RETURN, true);
    DInputScriptSetKey(kb, DIK_RETURN, false);
    Poll(10);
    gQKFrameCount++;
    Poll(10);
    // Three polls and two frame ends have passed since the first release, which would drop that
    // tap. Since the second release there has been one poll, and this read must find its press.
    // The two taps read as one press, as nothing was taken between them.
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputHeldCount(), 0);
    // Later tests in the same process see the same counter.
    gQKFrameCount = frames;
}

TEST_F(QKInput, LastControlIsTakenOnceOrByItsPress)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    EXPECT_EQ(QKInputTakeLastControl(), QKINPUT_DEVICE_NONE);
    DInputScriptSetKey(kb, DIK_W, true);
    Poll();
    EXPECT_EQ(QKInputTakeLastControl(), gQKCtlKeyW);
    EXPECT_EQ(QKInputTakeLastControl(), QKINPUT_DEVICE_NONE);

    // The release of W and the press of S arrive in one poll. Only the press may set the last
    // control.
    DInputScriptSetKey(kb, DIK_W, false);
    DInputScriptSetKey(kb, DIK_S, true);
    Poll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlKeyS), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputTakeLastControl(), QKINPUT_DEVICE_NONE) << "taking the press takes the last control";
}

TEST_F(QKInput, HatSectors)
{
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    // The bits follow the order of the `dirs` array below, so bit d belongs to dirs[d].
    enum { U = 1, D = 2, L = 4, R = 8 };
    // Angles are in hundredths of a degree, clockwise from up. The eight sectors are 4500 wide and
    // centred on the directions, and an angle on a border belongs to the sector before it: 2250 is
    // still up, 2251 is up-right, and 33750 is still up-left. The centred row must release
    // everything, and the last row presses two directions again for the checks below.
    const struct {
        uint32_t angle;
        int dirs;
    } hats[] = {
        {0, U},        {2250, U},      {2251, U | R},  {4500, U | R},  {6750, U | R}, {6751, R},
        {9000, R},     {11250, R},     {11251, D | R}, {13500, D | R}, {15751, D},    {18000, D},
        {20250, D},    {20251, D | L}, {22500, D | L}, {27000, L},     {29250, L},    {29251, U | L},
        {31500, U | L}, {33750, U | L}, {33751, U},    {DI_POV_CENTRED, 0}, {4500, U | R},
    };
    const ControlHandle dirs[4] = {gQKCtlMenuUp, gQKCtlMenuDown, gQKCtlMenuLeft, gQKCtlMenuRight};
    for (const auto &h : hats) {
        DInputScriptSetHat(pad, 0, h.angle);
        Poll();
        for (int d = 0; d < 4; d++)
            EXPECT_EQ(QKInputIsDown(dirs[d]), (h.dirs >> d) & 1u) << "angle " << h.angle << " direction " << d;
    }
    // Up-right presses both at once; each is a new press.
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuUp), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuRight), QKINPUT_BUTTON_PRESSED);
    // Centring releases the two directions that were held and no others. Releasing all four would
    // take the held count out of balance.
    DInputScriptSetHat(pad, 0, DI_POV_CENTRED);
    Poll();
    EXPECT_EQ(QKInputHeldCount(), 0) << "a hat never releases a direction it did not press";
}

TEST_F(QKInput, StickDrivesMenuDirections)
{
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    // 8300 is near the centre and presses no direction on either axis, so the table starts with
    // nothing held.
    DInputScriptSetAxis(pad, 0, StickRaw(8300));  // first reports
    DInputScriptSetAxis(pad, 1, StickRaw(8300));
    Poll();
    // Right needs more than three quarters of the range: 12289 presses it and 12288 does not. At
    // 4095, just under a quarter, left is down. On axis 1 the high end is down and the low end is
    // up. Moving an axis back to 8192 must release its direction.
    const struct {
        uint32_t axis;
        int32_t value;
        uint32_t up, down, left, right;
    } steps[] = {
        {0, 16384, 0, 0, 0, 1}, {0, 12289, 0, 0, 0, 1}, {0, 12288, 0, 0, 0, 0}, {0, 4095, 0, 0, 1, 0},
        {0, 8192, 0, 0, 0, 0},  {1, 16384, 0, 1, 0, 0}, {1, 0, 1, 0, 0, 0},     {1, 8192, 0, 0, 0, 0},
    };
    for (const auto &s : steps) {
        DInputScriptSetAxis(pad, s.axis, StickRaw(s.value));
        Poll();
        EXPECT_EQ(QKInputIsDown(gQKCtlMenuUp), s.up) << "axis " << s.axis << " at " << s.value;
        EXPECT_EQ(QKInputIsDown(gQKCtlMenuDown), s.down) << "axis " << s.axis << " at " << s.value;
        EXPECT_EQ(QKInputIsDown(gQKCtlMenuLeft), s.left) << "axis " << s.axis << " at " << s.value;
        EXPECT_EQ(QKInputIsDown(gQKCtlMenuRight), s.right) << "axis " << s.axis << " at " << s.value;
    }
}

// ---- Typing ----------------------------------------------------------------------

TEST_F(QKInput, TypingSilencesActionsAndKeysButNotDirections)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    QKInputSetTyping(1);
    // One key feeds three controls here: the built-in direction, the brake action and the plain
    // key. Only the first still answers while typing, so menus can be moved through during text
    // entry.
    DInputScriptSetKey(kb, DIK_DOWN, true);
    Poll();
    EXPECT_EQ(QKInputIsDown(gQKCtlMenuDown), 1u);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMenuDown), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_BRAKE)), 0u);
    EXPECT_EQ(QKInputWasPressed(Action(INPUT_ACTION_BRAKE)), 0u);
    EXPECT_EQ(QKInputIsDown(QKInputKeyControl(DIK_DOWN)), 0u);
    EXPECT_EQ(QKInputWasPressed(QKInputKeyControl(DIK_DOWN)), 0u);

    // No poll runs before the next reads, so the down state was recorded all along. Typing mode
    // only silences the answers.
    QKInputSetTyping(0);
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_BRAKE)), 1u);
    EXPECT_EQ(QKInputIsDown(QKInputKeyControl(DIK_DOWN)), 1u);
}

TEST_F(QKInput, TypedTextKeepsEightCharacters)
{
    Start();
    QKInputTypeChar('x');
    EXPECT_STREQ(gQKTypedText, "") << "nothing is kept outside typing mode";
    QKInputSetTyping(1);
    // Nine characters go in and the last, I, is dropped. The text does not shift to make room for
    // it.
    for (char c : std::string("ABCDEFGHI")) QKInputTypeChar(uint8_t(c));
    EXPECT_STREQ(gQKTypedText, "ABCDEFGH");
    QKInputClearTyped();
    EXPECT_STREQ(gQKTypedText, "");
}

TEST_F(QKInput, TypedTextDropsWhatNoFileNameHolds)
{
    Start();
    QKInputSetTyping(1);
    // The slashes, the colon, the wildcards, the quote, the angle brackets, the bar, code 1 and
    // 0x7F are dropped. Backspace (8) and Return (13) are stored as characters, and so is 0xE9,
    // above the ASCII range. Five remain, so the limit of eight plays no part.
    const uint8_t typed[] = {'a', '/', '\\', ':', '*', '?', '"', '<', '>', '|', 1, 0x7F, 0xE9, ' ', 8, 13};
    for (uint8_t c : typed) QKInputTypeChar(c);
    EXPECT_STREQ(gQKTypedText, "a\xE9 \b\r");
}

TEST_F(QKInput, WindowCharactersReachTheTypedText)
{
    Start();
    QKInputSetTyping(1);
    // Calls the window procedure directly, so no window or message loop is needed. The text is
    // there without a poll.
    QKSysWindowProc(nullptr, WM_CHAR, 'q', 0);
    EXPECT_STREQ(gQKTypedText, "q");
}

// ---- Accept and back ------------------------------------------------------------------

TEST_F(QKInput, AcceptAndBackFollowTheLastKeyOrButton)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    // Accept and back are bound to no device until a key or button of theirs has been used, so at
    // first they are not valid.
    EXPECT_EQ(QKInputIsValid(gQKCtlAction32), 0u);
    EXPECT_EQ(QKInputIsValid(gQKCtlAction33), 0u);

    DInputScriptSetKey(kb, DIK_RETURN, true);
    Poll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputWasPressed(Action(INPUT_ACTION_RESET_CAR)), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputIsDown(gQKCtlAction32), 1u);

    // The pad's button 0 moves accept to the pad, though Return is still held.
    DInputScriptSetButton(pad, 0, true);
    // Accept gives a second press although it was already down through Return, because it now
    // stands for a different button.
    Poll();
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), QKINPUT_BUTTON_PRESSED);
    DInputScriptSetButton(pad, 0, false);
    Poll();
    // Return is still held, but accept follows the pad, whose button is up.
    EXPECT_EQ(QKInputIsDown(gQKCtlAction32), 0u);

    // Releasing Return is an event of its own and moves accept back.
    DInputScriptSetKey(kb, DIK_RETURN, false);
    // The release binds accept to Return again, so it is valid, but a release must not count as a
    // press. Return's own press was taken above.
    Poll();
    EXPECT_EQ(QKInputIsValid(gQKCtlAction32), 1u);
    EXPECT_EQ(QKInputWasPressed(gQKCtlAction32), 0u);
    DInputScriptSetKey(kb, DIK_RETURN, true);
    Poll();
    EXPECT_EQ(QKInputIsDown(gQKCtlAction32), 1u);
    DInputScriptSetKey(kb, DIK_RETURN, false);
    Poll();

    // Escape, pad button 1 and Backspace take turns, so back moves from keyboard to pad and
    // returns. Each is released before the next, which leaves the held state clear.
    const struct {
        bool key;
        uint32_t code;
    } backs[] = {{true, DIK_ESCAPE}, {false, 1}, {true, DIK_BACK}};
    for (const auto &b : backs) {
        if (b.key) DInputScriptSetKey(kb, uint8_t(b.code), true);
        else DInputScriptSetButton(pad, b.code, true);
        Poll();
        EXPECT_EQ(QKInputWasPressed(gQKCtlAction33), QKINPUT_BUTTON_PRESSED) << "code " << b.code;
        if (b.key) DInputScriptSetKey(kb, uint8_t(b.code), false);
        else DInputScriptSetButton(pad, b.code, false);
        Poll();
        EXPECT_EQ(QKInputIsDown(gQKCtlAction33), 0u) << "code " << b.code;
    }

    // Un-acquiring clears the table: accept waits for its next key again.
    QKInputUnacquireAll();
    QKInputAcquireAll();
    EXPECT_EQ(QKInputIsValid(gQKCtlAction32), 0u);
}

// ---- Records and handles ----------------------------------------------------------------

TEST_F(QKInput, RawRecordsNeverReadAsActions)
{
    // A mouse alone serves no action, so every record is a raw one.
    int mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
    Start();
    EXPECT_EQ(gQKMousePresent, 1u);
    EXPECT_EQ(gQKKeyboardPresent, 0u);
    // The low byte of a handle names its device. The mouse must not end up with the value reserved
    // for actions, or its buttons would be read as actions.
    EXPECT_NE(gQKCtlMouseLeft & 0xFF, QKINPUT_DEVICE_ACTION);
    DInputScriptSetButton(mouse, 0, true);
    Poll();
    EXPECT_EQ(QKInputIsDown(gQKCtlMouseLeft), 1u);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMouseLeft), QKINPUT_BUTTON_PRESSED);
    EXPECT_EQ(QKInputIsDown(gQKCtlMouseRight), 0u);
    EXPECT_EQ(QKInputIsValid(Action(INPUT_ACTION_STEER)), 0u);
    // Mouse buttons neither become the last control nor repeat.
    EXPECT_EQ(QKInputTakeLastControl(), QKINPUT_DEVICE_NONE);
    // One second is well past the 400 ms after which a held menu direction repeats. The button is
    // still down here and gives no new press.
    Poll(1000);
    EXPECT_EQ(QKInputWasPressed(gQKCtlMouseLeft), 0u);
    // No keyboard: its handles name no device.
    EXPECT_EQ(QKInputIsValid(gQKCtlKeyW), 0u);
}

TEST_F(QKInput, CodesOutsideTheirRecordReadAsUnresolved)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    // Key A and button 3 are held while the bad handles are read, so a lookup that strayed into a
    // real control would have something to find.
    DInputScriptSetKey(kb, DIK_A, true);
    DInputScriptSetButton(pad, 3, true);
    Poll();
    // The first seven use codes beyond their record or a device that was not added. The last two
    // carry code 0x1E, which is DIK_A, with device bytes 99 and 253: the key is down, yet a handle
    // with an unknown device must read as up.
    const ControlHandle handles[] = {
        QKInputKeyControl(300),          QKInputJoystickControl(200), QKInputJoystickControl(17),
        QKInputActionControl(34),        QKInputActionControl(0xFFFF), QKInputSystemControl(4),
        QKInputMouseControl(0),          (0x1Eu << 16) | 99,           (0x1Eu << 16) | 253,
    };
    for (ControlHandle h : handles) {
        EXPECT_EQ(QKInputIsDown(h), 0u) << std::hex << h;
        EXPECT_EQ(QKInputWasPressed(h), 0u) << std::hex << h;
        EXPECT_FLOAT_EQ(QKInputAxis(h), 0.5f) << std::hex << h;
        EXPECT_EQ(QKInputAxisMoved(h), 0u) << std::hex << h;
    }
    // Axes of records that keep none.
    EXPECT_FLOAT_EQ(QKInputAxis(gQKCtlMenuUp), 0.5f);
    // A key that is down still has no axis value and answers the neutral half, while its down
    // state reads normally.
    EXPECT_FLOAT_EQ(QKInputAxis(QKInputKeyControl(DIK_A)), 0.5f);
    EXPECT_EQ(QKInputIsDown(QKInputKeyControl(DIK_A)), 1u);
    EXPECT_EQ(QKInputIsDown(QKInputJoystickControl(3)), 1u);
    EXPECT_EQ(QKInputIsValid(gQKCtlNone), 0u);
    EXPECT_EQ(QKInputIsAttached(gQKCtlNone), 0u);
    EXPECT_EQ(QKInputIsWheel(gQKCtlNone), 0u);
}

TEST_F(QKInput, WheelIsReportedAsWheel)
{
    int wheel = DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Wheel");
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    ControlHandle steer = Action(INPUT_ACTION_STEER);
    // The answer depends on the device that serves the action now, not on which devices are
    // present. Nothing has reported yet, so it is 0 even with a wheel added.
    EXPECT_EQ(QKInputIsWheel(steer), 0u);
    DInputScriptSetAxis(wheel, 0, StickRaw(4096));
    Poll();
    EXPECT_EQ(QKInputIsWheel(steer), 1u);
    EXPECT_EQ(QKInputIsAttached(steer), 0u) << "no force feedback";
    // The pad's first report takes steering over from the wheel, and the answer changes with it.
    DInputScriptSetAxis(pad, 0, StickRaw(14000));
    Poll();
    EXPECT_EQ(QKInputIsWheel(steer), 0u);
}

TEST_F(QKInput, PadPedalsRestAtOneAndReadZeroPressed)
{
    int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    ControlHandle accel = Action(INPUT_ACTION_ACCELERATE_AXIS), brake = Action(INPUT_ACTION_BRAKE_AXIS);
    // Right trigger accelerates, left trigger brakes.
    DInputScriptSetAxis(pad, 5, 16384);
    // Triggers are set directly and not through StickRaw, because they rest at 0 and reach 32767,
    // while a stick starts at -32768.
    DInputScriptSetAxis(pad, 2, 8192);
    Poll();
    // The pedal value falls as the trigger is pulled: 16384 of 32767 is about half and reads 0.5,
    // and 8192 is about a quarter and reads 0.75. The tolerance absorbs the rounding. The full
    // pull and the rest position below must be exact.
    EXPECT_NEAR(QKInputAxis(accel), 0.5f, 0.001f);
    EXPECT_NEAR(QKInputAxis(brake), 0.75f, 0.001f);
    DInputScriptSetAxis(pad, 5, 32767);
    DInputScriptSetAxis(pad, 2, 0);
    Poll();
    EXPECT_FLOAT_EQ(QKInputAxis(accel), 0.0f);
    EXPECT_FLOAT_EQ(QKInputAxis(brake), 1.0f);
    // Shoulders shift.
    DInputScriptSetButton(pad, 10, true);
    DInputScriptSetButton(pad, 9, true);
    Poll();
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_SHIFT_UP)), 1u);
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_SHIFT_DOWN)), 1u);
}

// ---- Pointer -----------------------------------------------------------------------------

TEST_F(QKInput, PointerFollowsTheWindowCursor)
{
    DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
    // Set before Start, so that the first poll measures its movement from (10, 20) and not from
    // the origin.
    gQKMouseX = 10;
    gQKMouseY = 20;
    Start();
    gQKMouseX = 110;
    gQKMouseY = 5;
    Poll();
    int32_t x = 0, y = 0;
    QKInputGetPointer(&x, &y);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 5);
    // The movement is the difference from the starting position: 110 - 10 = 100 and 5 - 20 = -15.
    EXPECT_EQ(gQKPointerDX, 100);
    EXPECT_EQ(gQKPointerDY, -15);
    // The fixture does not reset the cursor position, so the test clears it for those that follow.
    gQKMouseX = gQKMouseY = 0;
}

TEST_F(QKInput, FullScreenPointerMovesByTheMouseWithinBounds)
{
    int mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
    // Chosen before Start. The pointer now adds up mouse movement and no longer copies the window
    // cursor.
    gQKMouseFromInput = 1;
    Start();
    QKInputSetPointerBounds(640, 480);
    // The pointer starts at (0, 0) and stays within 0..639 and 0..479. Movement beyond an edge is
    // lost, not stored: after -10 stops at 0, +7 gives 7 and not -3. From 479, -3 gives 476.
    const struct {
        int32_t dx, dy, x, y;
    } moves[] = {{30, -10, 30, 0}, {5, 7, 35, 7}, {1000, 1000, 639, 479}, {0, 0, 639, 479}, {-2000, -3, 0, 476}};
    for (const auto &m : moves) {
        DInputScriptMoveMouse(mouse, m.dx, m.dy);
        Poll();
        int32_t x = -1, y = -1;
        QKInputGetPointer(&x, &y);
        EXPECT_EQ(x, m.x) << m.dx << "," << m.dy;
        EXPECT_EQ(y, m.y) << m.dx << "," << m.dy;
        // The reported movement is the mouse's own, not the distance the pointer covered: 1000 is
        // reported although x only goes from 35 to 639.
        EXPECT_EQ(gQKPointerDX, m.dx);
    }
}

// ---- Life cycle ------------------------------------------------------------------------------

TEST_F(QKInput, ConfigurationRebuildsRecordsAndKeepsTheMapping)
{
    int kb = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    Start();
    // Taken before the records are rebuilt, to be used again at the end.
    ControlHandle key = QKInputKeyControl(DIK_UP);
    uint32_t suspend = gQKSuspendCount;
    QKInputRequestConfigure();
    // This poll carries out the request and leaves the devices to be acquired by the next one,
    // which is what the reacquire flag records.
    Poll();
    EXPECT_EQ(gQKSuspendCount, suspend);
    EXPECT_EQ(gQKInputReacquire, 1u);
    DInputScriptSetKey(kb, DIK_UP, true);
    Poll();  // acquires again, then reads
    EXPECT_EQ(gQKInputReacquire, 0u);
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_ACCELERATE)), 0u) << "the press came before acquisition";
    // The key was already down when the devices were acquired, so it takes a release and a new
    // press to produce an event the module can see.
    DInputScriptSetKey(kb, DIK_UP, false);
    DInputScriptSetKey(kb, DIK_UP, true);
    Poll();
    EXPECT_EQ(QKInputIsDown(Action(INPUT_ACTION_ACCELERATE)), 1u);
    EXPECT_EQ(QKInputIsDown(key), 1u) << "handles stored before stay valid";
}

TEST_F(QKInput, ConsoleModeHasOnlyTheBuiltInDevice)
{
    DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    // Set after SetUp cleared it and before Start, as the mode decides which devices are set up.
    // The scripted keyboard is there to show that it gets ignored.
    gQKConsoleMode = 1;
    Start();
    Poll();
    EXPECT_EQ(gQKKeyboardPresent, 0u);
    EXPECT_EQ(QKInputIsValid(QKInputSystemControl(QKINPUT_DIR_UP)), 1u);
    EXPECT_EQ(QKInputIsValid(Action(INPUT_ACTION_PAUSE)), 0u);
    EXPECT_FLOAT_EQ(QKInputAxis(Action(INPUT_ACTION_STEER)), 0.5f);
}

TEST_F(QKInput, SmallCalls)
{
    Start();
    EXPECT_EQ(QKInputNot(0), 1u);
    EXPECT_EQ(QKInputNot(3), 0u);
    // No scripted device was added and the system's own are hidden, yet one slot is in use.
    EXPECT_EQ(QKInputDeviceSlots(), 1u);
    EXPECT_EQ(QKInputQueryStub(), 0u);
    EXPECT_EQ(QKInputNoControl(7), QKINPUT_DEVICE_NONE);
    EXPECT_EQ(QKInputActionControl(16), gQKCtlPause);
    // A handle holds the code in its upper 16 bits and the device in its low byte, here code 2 on
    // device 254.
    EXPECT_EQ(QKInputSystemControl(2), (2u << 16) | 254u);
}

}  // namespace
