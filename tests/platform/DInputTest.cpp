/*
 * Drives the DirectInput 8 layer with scripted devices and checks what comes out as buffered
 * events, device state, enumeration results and force effects. A typical test adds a device
 * through the script calls, opens it through the game's action map or with a raw data format,
 * pushes input, then reads it back with Drain or a state call. Mapped devices carry the action id
 * in appData; raw ones leave it 0. Scripted devices are shared global state, so the fixture resets
 * them before and after each test. A second fixture uses the SDL keyboard instead and feeds it
 * pushed SDL events.
 */
#include "platform/dinput8/dinput8.h"
#include "platform/dinput8/dinput8_script.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The game's action rows: action id, semantic, name.
DIACTIONA MakeAction(uintptr_t id, uint32_t semantic, const char *name)
{
    // Zeroing the row first leaves the result fields (how, object, guidInstance) empty until
    // DInputDeviceBuildActionMap fills them in.
    DIACTIONA a{};
    a.appData = id;
    a.semantic = semantic;
    a.name = name;
    return a;
}

// One action can have several rows with the same id, for instance id 4 with a pad row and a key
// row. In the key rows the low byte of the semantic is the DIK code: 0x810004CB ends in 0xCB,
// which is DIK_LEFT. The tests below address rows by position (row 5 is the Accelerate axis, row
// 24 the combined pedal axis), so a row inserted in the middle shifts their indices.
std::vector<DIACTIONA> GameActions()
{
    return {
        MakeAction(0, 0x02008A01, "Steer"),
        MakeAction(1, 0x0200CCE4, "Steer Left"),
        MakeAction(2, 0x0200CCEC, "Steer Right"),
        MakeAction(1, 0x810004CB, "Steer Left"),
        MakeAction(2, 0x810004CD, "Steer Right"),
        MakeAction(3, 0x02039202, "Accelerate"),
        MakeAction(4, 0x0203D4E0, "Accelerate"),
        MakeAction(4, 0x810004C8, "Accelerate"),
        MakeAction(5, 0x02041203, "Brake"),
        MakeAction(6, 0x02004C08, "Brake"),
        MakeAction(6, 0x810004D0, "Brake"),
        MakeAction(10, 0x02004C04, "Shift Up"),
        MakeAction(11, 0x02004C05, "Shift Down"),
        MakeAction(10, 0x8100042A, "Shift Up"),
        MakeAction(11, 0x8100041D, "Shift Down"),
        MakeAction(21, 0xFF004401, "Look Back"),
        MakeAction(21, 0x81000439, "Look Back"),
        MakeAction(13, 0x02004407, "Reset Car"),
        MakeAction(13, 0x8100041C, "Reset Car"),
        MakeAction(14, 0xFF004402, "Next Camera"),
        MakeAction(14, 0x810004D1, "Next Camera"),
        MakeAction(15, 0x810004C9, "Previous Camera"),
        MakeAction(16, 0x020044FC, "Pause"),
        MakeAction(16, 0x81000401, "Pause"),
        MakeAction(17, 0x02014A04, "Accelerate and Brake"),
        MakeAction(18, 0x8100049D, "Intelli-Shift"),
        MakeAction(25, 0x8100041E, "Fuel Mix Up"),
        MakeAction(26, 0x8100042C, "Fuel Mix Down"),
        MakeAction(27, 0x8100041F, "Jacker Up"),
        MakeAction(28, 0x8100042D, "Jacker Down"),
    };
}

// The part of a buffered record that a test can predict. Time stamps and sequence numbers are left
// out so that expected events can be written as plain literals.
struct Event {
    uint32_t offset, data;
    uintptr_t appData;
    bool operator==(const Event &o) const { return offset == o.offset && data == o.data && appData == o.appData; }
};

// Lets gtest print an event in readable form when a comparison fails; it is found because it lives
// in the same namespace as Event.
std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << "{offset " << e.offset << ", data " << e.data << ", app " << e.appData << "}";
}

// Reads buffered events one at a time, as the input module does.
std::vector<Event> Drain(DInputDevice *dev, bool *overflow = nullptr)
{
    std::vector<Event> out;
    // Poll must succeed here, so Drain suits only a device that is acquired and still plugged in.
    // Tests for the failing cases call the device functions directly.
    EXPECT_EQ(DInputDevicePoll(dev), DI_OK);
    for (;;) {
        DIDEVICEOBJECTDATA d;
        // The count goes in as the room available and comes back as the number of records
        // delivered, so it has to be set to 1 again on every round.
        uint32_t n = 1;
        int32_t r = DInputDeviceGetDeviceData(dev, &d, &n, 0);
        EXPECT_TRUE(DI_SUCCEEDED(r));
        // Overflow is a success code, so it passes the check above. It is noted before the empty
        // test below, and therefore is not missed if it arrives without a record. The flag is only
        // ever set here; a caller that drains twice must clear it in between.
        if (r == DI_BUFFEROVERFLOW && overflow) *overflow = true;
        // A count of zero means the buffer is empty. Leaving before the push also keeps the
        // unfilled record from being read.
        if (n == 0) break;
        out.push_back({d.offset, d.data, d.appData});
    }
    return out;
}

// The game's action format over the rows.
DIACTIONFORMATA RacingFormat(std::vector<DIACTIONA> &actions)
{
    // The format borrows the vector's storage: the vector must outlive it and must not grow, or
    // the row pointer dangles. The axis range 0 to 16384 puts a centred stick at 8192, and the
    // buffer holds 16 events.
    DIACTIONFORMATA f{};
    f.actionCount = uint32_t(actions.size());
    f.actions = actions.data();
    f.genre = DIVIRTUAL_DRIVING_RACE;
    f.bufferSize = 16;
    f.axisMin = 0;
    f.axisMax = 16384;
    return f;
}

// Fixture for the scripted devices. It owns the DirectInput object, the action rows and the format
// over them, and offers two ways to open a device: OpenMapped for action ids, OpenRaw for plain
// offsets. A test releases the devices it opens before TearDown releases the DirectInput object.
class DInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        DInputScriptReset();
        // Without this, the machine's own keyboard, mouse or pads would join the enumerations, and
        // tests that expect exact counts or orders would depend on where they run.
        DInputScriptHideSystemDevices(true);
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &di), DI_OK);
        // The rows come first because the format keeps a pointer into them.
        actions = GameActions();
        format = RacingFormat(actions);
    }
    void TearDown() override
    {
        DInput8Release(di);
        // The second reset removes this test's devices. DInputSdlKeyboard never switches the
        // hiding of system devices off itself, so it relies on a reset to do that.
        DInputScriptReset();
    }

    // Enumeration callback that copies each instance into the vector behind ctx, so the results
    // can be used after the walk. It appends, so a vector used twice must be cleared first.
    static int Collect(const DIDEVICEINSTANCEA *inst, void *ctx)
    {
        static_cast<std::vector<DIDEVICEINSTANCEA> *>(ctx)->push_back(*inst);
        return DIENUM_CONTINUE;
    }
    // Adapter for the semantic enumeration, whose callback has two more arguments; both are
    // ignored and the instance goes to Collect.
    static int CollectBySemantics(const DIDEVICEINSTANCEA *inst, uint32_t, uint32_t, void *ctx)
    {
        return Collect(inst, ctx);
    }

    // Finds a device's instance GUID by walking all attached devices and comparing names with the
    // one Add stored. The first match wins, so names must differ within a test.
    DIGUID GuidOf(int scriptIndex)
    {
        // Script ids are creation order among listed devices; find by name.
        std::vector<DIDEVICEINSTANCEA> all;
        DInput8EnumDevices(di, DI8DEVCLASS_ALL, Collect, &all, DIEDFL_ATTACHEDONLY);
        for (const DIDEVICEINSTANCEA &d : all)
            if (std::string(d.instanceName) == names[scriptIndex]) return d.guidInstance;
        // This failure does not stop the test; the caller goes on with a zero GUID and reports its
        // own failures after this one.
        ADD_FAILURE() << "device not enumerated";
        return DIGUID{};
    }

    // Adds a scripted device and records its name under the returned id for GuidOf. Only the
    // pointer is stored, so the name must live as long as the test, as a string literal does. If
    // an unplugged device's id is given out again, the new name replaces the old one.
    int Add(DInputScriptKind kind, const char *name, bool ff = false)
    {
        int id = DInputScriptAdd(kind, name, ff);
        EXPECT_GE(id, 0);
        names[id] = name;
        return id;
    }

    // Opens a device the way the game does: build the map, set it, then acquire. Building writes
    // the chosen object, device GUID and mapping kind into the fixture's rows, which is where
    // tests read the mapping. Each call rewrites them, and the caller releases the device.
    DInputDevice *OpenMapped(int id)
    {
        DInputDevice *dev = nullptr;
        EXPECT_EQ(DInput8CreateDevice(di, GuidOf(id), &dev), DI_OK);
        EXPECT_EQ(DInputDeviceBuildActionMap(dev, &format, nullptr, DIDBAM_DEFAULT), DI_OK);
        EXPECT_EQ(DInputDeviceSetActionMap(dev, &format, nullptr, DIDSAM_DEFAULT), DI_OK);
        EXPECT_EQ(DInputDeviceAcquire(dev), DI_OK);
        return dev;
    }

    // Opens a device with a fixed data format instead of the action map. The order matters:
    // acquiring without a format fails with DIERR_INVALIDPARAM, and without a buffer size reading
    // events gives DIERR_NOTBUFFERED, as OnlyAcquiredDevicesBuffer shows. The caller releases the
    // device.
    DInputDevice *OpenRaw(int id, const DIDATAFORMAT *fmt, uint32_t buffer = 16)
    {
        DInputDevice *dev = nullptr;
        EXPECT_EQ(DInput8CreateDevice(di, GuidOf(id), &dev), DI_OK);
        EXPECT_EQ(DInputDeviceSetDataFormat(dev, fmt), DI_OK);
        EXPECT_EQ(DInputDeviceSetProperty(dev, DIPROP_BUFFERSIZE, int32_t(buffer)), DI_OK);
        EXPECT_EQ(DInputDeviceSetCooperativeLevel(dev, nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        EXPECT_EQ(DInputDeviceAcquire(dev), DI_OK);
        return dev;
    }

    // Keeps just the action ids, for checks where the offset and data do not matter.
    static std::vector<uintptr_t> Apps(const std::vector<Event> &ev)
    {
        std::vector<uintptr_t> out;
        for (const Event &e : ev) out.push_back(e.appData);
        return out;
    }

    DInput8 *di = nullptr;
    // The format points into this vector, so tests may read its rows but must not resize it.
    std::vector<DIACTIONA> actions;
    DIACTIONFORMATA format{};
    // Indexed by script id, which must stay below 64.
    const char *names[64] = {};
};

// ---- Keyboard rows -------------------------------------------------------------

TEST_F(DInputTest, KeyboardRowsGiveTheirActions)
{
    int kb = Add(DINPUT_SCRIPT_KEYBOARD, "Scripted keyboard");
    DInputDevice *dev = OpenMapped(kb);

    // Every key row is mapped to the keyboard, every other row is not.
    for (const DIACTIONA &a : actions) {
        // Masking off the DIK code leaves the part all key rows share: 0x810004CB and 0x8100042A
        // both become 0x81000400.
        bool keyRow = (a.semantic & 0xFFFFFF00u) == 0x81000400u;
        EXPECT_EQ(a.how != DIAH_UNMAPPED, keyRow) << a.name;
        EXPECT_EQ(DInputGuidEqual(a.guidInstance, GuidOf(kb)), keyRow) << a.name;
    }

    struct KeyCase {
        uint8_t dik;
        uintptr_t action;
    };
    // One entry for each of the sixteen key rows. DIK_LSHIFT is 0x2A, which is the low byte of
    // 0x8100042A, the Shift Up row with id 10.
    const KeyCase cases[] = {
        {DIK_LEFT, 1},    {DIK_RIGHT, 2},  {DIK_UP, 4},     {DIK_DOWN, 6},  {DIK_LSHIFT, 10},
        {DIK_LCONTROL, 11}, {DIK_SPACE, 21}, {DIK_RETURN, 13}, {DIK_NEXT, 14}, {DIK_PRIOR, 15},
        {DIK_ESCAPE, 16}, {DIK_RCONTROL, 18}, {DIK_A, 25},    {DIK_Z, 26},    {DIK_S, 27},
        {DIK_X, 28},
    };
    // Each key is pressed, released and drained before the next one, so the sixteen-event buffer
    // never fills and every pair can be checked on its own.
    for (const KeyCase &c : cases) {
        DInputScriptSetKey(kb, c.dik, true);
        DInputScriptSetKey(kb, c.dik, false);
        std::vector<Event> ev = Drain(dev);
        ASSERT_EQ(ev.size(), 2u) << int(c.dik);
        // For a key the offset is its DIK code; the data is 0x80 when it goes down and 0 when it
        // comes up.
        EXPECT_EQ(ev[0], (Event{c.dik, 0x80, c.action}));
        EXPECT_EQ(ev[1], (Event{c.dik, 0, c.action}));
    }

    // Keys without a row give nothing; a key already down gives no second press.
    DInputScriptSetKey(kb, DIK_W, true);
    DInputScriptSetKey(kb, DIK_LEFT, true);
    DInputScriptSetKey(kb, DIK_LEFT, true);
    // Of the three presses only the first of DIK_LEFT is reported: DIK_W has no row, and the
    // second DIK_LEFT changes nothing.
    EXPECT_EQ(Apps(Drain(dev)), (std::vector<uintptr_t>{1}));
    DInputDeviceRelease(dev);
}

// ---- Controllers -----------------------------------------------------------------

TEST_F(DInputTest, PadDefaultMapping)
{
    int pad = Add(DINPUT_SCRIPT_PAD, "Scripted pad");
    DInputDevice *dev = OpenMapped(pad);

    // Which rows the pad serves, by action name and row.
    const std::vector<std::pair<int, uint32_t>> mapped = {
        {0, DIJOFS_X},                // Steer: left stick X
        {5, DIJOFS_X + 4 * 5},        // Accelerate: right trigger
        {8, DIJOFS_X + 4 * 2},        // Brake: left trigger
        {11, DIJOFS_BUTTON0 + 10},    // Shift Up: right shoulder
        {12, DIJOFS_BUTTON0 + 9},     // Shift Down: left shoulder
        {15, DIJOFS_BUTTON0 + 1},     // Look Back: button 1
        {17, DIJOFS_BUTTON0 + 3},     // Reset Car
        {19, DIJOFS_BUTTON0 + 2},     // Next Camera: button 2
        {22, DIJOFS_BUTTON0 + 6},     // Pause: start
    };
    // Axes take four bytes each from DIJOFS_X and buttons one byte each from DIJOFS_BUTTON0, so
    // axis 5 is at offset 20.
    for (const auto &[row, object] : mapped) {
        EXPECT_EQ(actions[row].how, DIAH_DEFAULT) << actions[row].name;
        EXPECT_EQ(actions[row].object, object) << actions[row].name;
    }
    for (int row : {1, 2, 6, 9}) EXPECT_EQ(actions[row].how, DIAH_DEFAULT) << "d-pad row " << row;
    EXPECT_EQ(actions[24].how, DIAH_UNMAPPED);  // the triggers serve the pedals
    // These are key rows for steering and the pedals; they stay free for the keyboard while the
    // pad is mapped.
    for (int row : {3, 4, 7, 10}) EXPECT_EQ(actions[row].how, DIAH_UNMAPPED);

    // Steering over the whole stick, 0..16384.
    DInputScriptSetAxis(pad, 0, -32768);
    DInputScriptSetAxis(pad, 0, 0);
    DInputScriptSetAxis(pad, 0, 32767);
    // The stick's range of -32768 to 32767 is stretched over 0 to 16384, so its two ends and its
    // centre give 0, 16384 and 8192. The offset is 0 for the first axis, and Steer has id 0.
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{0, 0, 0}, {0, 8192, 0}, {0, 16384, 0}}));

    // Triggers read like pedals: the top of the range at rest.
    DInputScriptSetAxis(pad, 5, 32767);
    DInputScriptSetAxis(pad, 5, 0);
    DInputScriptSetAxis(pad, 2, 16384);
    // A trigger runs from 0 at rest to 32767 and is turned round by the action map: pressed gives
    // 0, released 16384. Half way, 16384 in, gives 8192. Axis 5 reports as Accelerate (3), axis 2
    // as Brake (5).
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{20, 0, 3}, {20, 16384, 3}, {8, 8192, 5}}));

    // Buttons and d-pad directions.
    for (uint32_t b : {10u, 9u, 1u, 3u, 2u, 6u}) DInputScriptSetButton(pad, b, true);
    // The ids come in the order in which the buttons were pressed, so this also checks that the
    // buffer keeps order.
    EXPECT_EQ(Apps(Drain(dev)), (std::vector<uintptr_t>{10, 11, 21, 13, 14, 16}));
    DInputScriptSetButton(pad, 0, true);  // A serves no action
    EXPECT_TRUE(Drain(dev).empty());

    // A hat at 4500 is up and right together: Accelerate (button) and Steer Right.
    DInputScriptSetHat(pad, 0, 4500);
    std::vector<uintptr_t> pressed = Apps(Drain(dev));
    // One hat movement yields two presses; sorting keeps the test from depending on which comes
    // first.
    std::sort(pressed.begin(), pressed.end());
    EXPECT_EQ(pressed, (std::vector<uintptr_t>{2, 4}));
    // Moving to right releases only up; centring releases right.
    DInputScriptSetHat(pad, 0, 9000);
    // Hat angles are hundredths of a degree clockwise from up, so 9000 is plain right. Steer Right
    // stays held and gives no new event; only Accelerate (4) is released, at the hat's offset 32.
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{32, 0, 4}}));
    DInputScriptSetHat(pad, 0, DI_POV_CENTRED);
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{32, 0, 2}}));
    DInputScriptSetHat(pad, 0, 22500);  // down-left
    pressed = Apps(Drain(dev));
    std::sort(pressed.begin(), pressed.end());
    // 22500 lies between down (18000) and left (27000), so it presses Brake (6) and Steer Left
    // (1).
    EXPECT_EQ(pressed, (std::vector<uintptr_t>{1, 6}));
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, WheelIsReportedAsWheelWithPedals)
{
    int wheel = Add(DINPUT_SCRIPT_WHEEL, "Scripted wheel");
    std::vector<DIDEVICEINSTANCEA> offered;
    DInput8EnumDevicesBySemantics(di, nullptr, &format, CollectBySemantics, &offered, 0);
    // System devices are hidden, so the scripted wheel is the only one that can be offered.
    ASSERT_EQ(offered.size(), 1u);
    // The low byte of devType holds the device type; the bits above it carry the subtype and are
    // masked off.
    EXPECT_EQ(offered[0].devType & 0xFF, DI8DEVTYPE_DRIVING);

    DInputDevice *dev = OpenMapped(wheel);
    // On a wheel the axes are steering, throttle and brake in that order, four bytes apart, unlike
    // the pad, whose pedals sit on axes 5 and 2.
    EXPECT_EQ(actions[0].object, DIJOFS_X);
    EXPECT_EQ(actions[5].object, DIJOFS_X + 4);
    EXPECT_EQ(actions[8].object, DIJOFS_X + 8);
    EXPECT_EQ(actions[24].how, DIAH_UNMAPPED);  // separate pedals
    EXPECT_EQ(actions[15].object, DIJOFS_BUTTON0 + 1);
    EXPECT_EQ(actions[19].object, DIJOFS_BUTTON0 + 2);

    DInputScriptSetAxis(wheel, 0, -16384);
    DInputScriptSetAxis(wheel, 1, -32768);  // throttle floored
    DInputScriptSetAxis(wheel, 1, 32767);   // released
    DInputScriptSetAxis(wheel, 2, 0);       // brake half way
    // Steering at -16384 is a quarter of the way along the axis, hence 4096. The pedals use the
    // whole axis and rest at its top: -32768 is floored and gives 0, 32767 is released and gives
    // 16384, and 0 is half way at 8192.
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{0, 4096, 0}, {4, 0, 3}, {4, 16384, 3}, {8, 8192, 5}}));

    DIDEVCAPS caps{};
    caps.size = sizeof(caps);
    ASSERT_EQ(DInputDeviceGetCapabilities(dev, &caps), DI_OK);
    EXPECT_EQ(caps.devType & 0xFF, DI8DEVTYPE_DRIVING);
    EXPECT_EQ(caps.axes, 3u);
    // Add was called without its force feedback argument, which defaults to false.
    EXPECT_FALSE(caps.flags & DIDC_FORCEFEEDBACK);
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, RawJoystickScalesAxesAndReportsHats)
{
    int pad = Add(DINPUT_SCRIPT_PAD, "Scripted pad");
    DInputDevice *dev = OpenRaw(pad, &c_dfDIJoystick2);
    // OpenRaw leaves the device acquired, so it is let go while the range changes and acquired
    // again before any input is scripted.
    ASSERT_EQ(DInputDeviceUnacquire(dev), DI_OK);
    ASSERT_EQ(DInputDeviceSetProperty(dev, DIPROP_RANGE, 0, 16384), DI_OK);
    ASSERT_EQ(DInputDeviceAcquire(dev), DI_OK);

    DInputScriptSetAxis(pad, 1, -32768);
    DInputScriptSetAxis(pad, 3, 32767);
    DInputScriptSetAxis(pad, 2, 32767);  // trigger fully in
    DInputScriptSetHat(pad, 0, 4500);
    DInputScriptSetButton(pad, 4, true);
    // Here the values are plain: a trigger fully in reads 16384, not 0 as through the action map,
    // and the hat is one event carrying its angle. Button 4 at offset 52 puts the first button at
    // 48. No action map is set, so appData is 0.
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{4, 0, 0}, {12, 16384, 0}, {8, 16384, 0}, {32, 4500, 0}, {52, 0x80, 0}}));

    DIJOYSTATE2 js;
    ASSERT_EQ(DInputDeviceGetDeviceState(dev, sizeof(js), &js), DI_OK);
    // Axis 0 was never moved, and its rest position is the middle of the range set above.
    EXPECT_EQ(js.axes[0], 8192);  // centred stick
    EXPECT_EQ(js.axes[1], 0);
    EXPECT_EQ(js.axes[2], 16384);
    EXPECT_EQ(js.axes[3], 16384);
    EXPECT_EQ(js.axes[5], 0);     // trigger at rest
    EXPECT_EQ(js.povs[0], 4500u);
    // The pad has moved only its first hat; the second slot reads centred rather than 0, which
    // would mean up.
    EXPECT_EQ(js.povs[1], DI_POV_CENTRED);
    EXPECT_EQ(js.buttons[4], 0x80);
    EXPECT_EQ(js.buttons[5], 0);

    // A raw button beyond the device's count never appears.
    DInputScriptSetButton(pad, 40, true);
    EXPECT_TRUE(Drain(dev).empty());
    DInputDeviceRelease(dev);
}

// ---- Buffers ---------------------------------------------------------------------

TEST_F(DInputTest, BufferKeepsSixteenEventsAndReportsOverflow)
{
    int kb = Add(DINPUT_SCRIPT_KEYBOARD, "Scripted keyboard");
    DInputDevice *dev = OpenRaw(kb, &c_dfDIKeyboard);
    // Ten keys with consecutive codes, pressed and released, make twenty events for a buffer of
    // sixteen, so the last four are dropped.
    for (uint8_t k = DIK_Q; k < DIK_Q + 10; k++) {
        DInputScriptSetKey(kb, k, true);
        DInputScriptSetKey(kb, k, false);
    }
    bool overflow = false;
    std::vector<Event> ev = Drain(dev, &overflow);
    EXPECT_TRUE(overflow);
    // Even positions are presses and odd ones releases: event 15 is the release of DIK_Q + 7, and
    // the eighth and ninth keys after DIK_Q are lost.
    ASSERT_EQ(ev.size(), 16u);
    // The oldest sixteen are kept, in order.
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(ev[i], (Event{DIK_Q + i / 2, i % 2 ? 0u : 0x80u, 0})) << i;

    // Overflow is told once; the buffer then works again.
    DInputScriptSetKey(kb, DIK_SPACE, true);
    // Drain only sets the flag, so it must be cleared here for the check below to mean anything.
    overflow = false;
    EXPECT_EQ(Drain(dev, &overflow), (std::vector<Event>{{DIK_SPACE, 0x80, 0}}));
    EXPECT_FALSE(overflow);

    // The state holds what is down now.
    uint8_t keys[256];
    ASSERT_EQ(DInputDeviceGetDeviceState(dev, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0x80);
    // State and event buffer are separate: draining events does not alter the state, which shows Q
    // as up again.
    EXPECT_EQ(keys[DIK_Q], 0);

    // Reading several at once takes the oldest first.
    DInputScriptSetKey(kb, DIK_SPACE, false);
    DInputScriptSetKey(kb, DIK_A, true);
    DIDEVICEOBJECTDATA d[4];
    // Four is the room offered; the call brings it down to the two events waiting.
    uint32_t n = 4;
    EXPECT_EQ(DInputDeviceGetDeviceData(dev, d, &n, 0), DI_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(d[0].offset, DIK_SPACE);
    EXPECT_EQ(d[1].offset, DIK_A);
    // Sequence numbers rise with age order, so events can be put in order even when read in a
    // batch.
    EXPECT_LT(d[0].sequence, d[1].sequence);
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, OnlyAcquiredDevicesBuffer)
{
    int kb = Add(DINPUT_SCRIPT_KEYBOARD, "Scripted keyboard");
    DInputDevice *dev = nullptr;
    ASSERT_EQ(DInput8CreateDevice(di, GuidOf(kb), &dev), DI_OK);
    EXPECT_EQ(DInputDeviceAcquire(dev), DIERR_INVALIDPARAM);  // no format yet
    ASSERT_EQ(DInputDeviceSetDataFormat(dev, &c_dfDIKeyboard), DI_OK);
    DIDEVICEOBJECTDATA d;
    uint32_t n = 1;
    ASSERT_EQ(DInputDeviceAcquire(dev), DI_OK);
    // A device can be acquired without a buffer; only the reading of events is refused until a
    // buffer size is set.
    EXPECT_EQ(DInputDeviceGetDeviceData(dev, &d, &n, 0), DIERR_NOTBUFFERED);
    ASSERT_EQ(DInputDeviceUnacquire(dev), DI_OK);
    ASSERT_EQ(DInputDeviceSetProperty(dev, DIPROP_BUFFERSIZE, 16), DI_OK);

    DInputScriptSetKey(kb, DIK_A, true);  // not acquired: lost
    EXPECT_EQ(DInputDevicePoll(dev), DIERR_NOTACQUIRED);
    // The count is set again because each call may overwrite it.
    n = 1;
    EXPECT_EQ(DInputDeviceGetDeviceData(dev, &d, &n, 0), DIERR_NOTACQUIRED);
    ASSERT_EQ(DInputDeviceAcquire(dev), DI_OK);
    DInputScriptSetKey(kb, DIK_A, false);
    // Only the release made after acquiring is in the buffer; the press from before is not
    // delivered late.
    EXPECT_EQ(Drain(dev), (std::vector<Event>{{DIK_A, 0, 0}}));

    // Data formats must fit the device.
    ASSERT_EQ(DInputDeviceUnacquire(dev), DI_OK);
    EXPECT_EQ(DInputDeviceSetDataFormat(dev, &c_dfDIJoystick2), DIERR_INVALIDPARAM);
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, MouseStateIsRelativeSinceLastRead)
{
    int mouse = Add(DINPUT_SCRIPT_MOUSE, "Scripted mouse");
    DInputDevice *dev = OpenRaw(mouse, &c_dfDIMouse2);
    // Movements add up between two reads: x is 5 + 2 = 7 and y is -3 + 0. The wheel step of 1
    // reads as 120, the usual unit for one notch.
    DInputScriptMoveMouse(mouse, 5, -3);
    DInputScriptMoveMouse(mouse, 2, 0, 1);
    DInputScriptSetButton(mouse, 1, true);
    DIMOUSESTATE2 m;
    ASSERT_EQ(DInputDeviceGetDeviceState(dev, sizeof(m), &m), DI_OK);
    EXPECT_EQ(m.x, 7);
    EXPECT_EQ(m.y, -3);
    EXPECT_EQ(m.z, 120);
    EXPECT_EQ(m.buttons[0], 0);
    EXPECT_EQ(m.buttons[1], 0x80);
    ASSERT_EQ(DInputDeviceGetDeviceState(dev, sizeof(m), &m), DI_OK);
    // The first read used up the movement, so x and y start from 0 again, while a held button is a
    // level and stays at 0x80.
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.buttons[1], 0x80);
    // The size passed in must match the state of the format in use; 16 bytes is too small for
    // DIMOUSESTATE2.
    EXPECT_EQ(DInputDeviceGetDeviceState(dev, 16, &m), DIERR_INVALIDPARAM);
    DInputDeviceRelease(dev);
}

// ---- Enumeration -----------------------------------------------------------------

TEST_F(DInputTest, EnumerationOrderAndClasses)
{
    Add(DINPUT_SCRIPT_KEYBOARD, "K");
    Add(DINPUT_SCRIPT_MOUSE, "M");
    Add(DINPUT_SCRIPT_PAD, "P");
    Add(DINPUT_SCRIPT_WHEEL, "W");

    // Joins the one-letter device names, so that a whole enumeration order can be compared as one
    // short string.
    auto namesOf = [](const std::vector<DIDEVICEINSTANCEA> &v) {
        std::string s;
        for (const DIDEVICEINSTANCEA &d : v) s += d.instanceName;
        return s;
    };
    std::vector<DIDEVICEINSTANCEA> v;
    DInput8EnumDevicesBySemantics(di, nullptr, &format, CollectBySemantics, &v, 0);
    // Enumeration by semantics puts the wheel first, then pad, keyboard and mouse, although they
    // were added as K, M, P, W.
    EXPECT_EQ(namesOf(v), "WPKM");
    v.clear();
    DInput8EnumDevices(di, DI8DEVCLASS_ALL, Collect, &v, DIEDFL_ATTACHEDONLY);
    // The plain walk has an order of its own: keyboard and mouse first, and the wheel still ahead
    // of the pad that was added before it.
    EXPECT_EQ(namesOf(v), "KMWP");
    EXPECT_EQ(v[0].devType & 0xFF, DI8DEVTYPE_KEYBOARD);
    EXPECT_EQ(v[1].devType & 0xFF, DI8DEVTYPE_MOUSE);
    v.clear();
    DInput8EnumDevices(di, DI8DEVCLASS_GAMECTRL, Collect, &v, DIEDFL_ATTACHEDONLY);
    EXPECT_EQ(namesOf(v), "WP");

    // A callback can stop the walk.
    int calls = 0;
    DInput8EnumDevices(
        di, DI8DEVCLASS_ALL,
        [](const DIDEVICEINSTANCEA *, void *ctx) -> int {
            ++*static_cast<int *>(ctx);
            return DIENUM_STOP;
        },
        &calls, 0);
    // Four devices are present, so a single call shows that DIENUM_STOP ended the walk.
    EXPECT_EQ(calls, 1);

    // Re-enumerating gives the same instance GUIDs.
    std::vector<DIDEVICEINSTANCEA> again;
    DInput8EnumDevices(di, DI8DEVCLASS_GAMECTRL, Collect, &again, 0);
    v.clear();
    DInput8EnumDevices(di, DI8DEVCLASS_GAMECTRL, Collect, &v, 0);
    // The sizes are compared with an assertion because the loop indexes both lists. GuidOf depends
    // on this stability, since it enumerates afresh on every call.
    ASSERT_EQ(v.size(), again.size());
    for (size_t i = 0; i < v.size(); i++) EXPECT_TRUE(DInputGuidEqual(v[i].guidInstance, again[i].guidInstance));
}

TEST_F(DInputTest, UnpluggedDeviceReportsInputLost)
{
    int pad = Add(DINPUT_SCRIPT_PAD, "P");
    // Taken while the device is still listed; it is needed below, after the device has gone.
    DIGUID guid = GuidOf(pad);
    DInputDevice *dev = OpenMapped(pad);
    DInputScriptUnplug(pad);
    EXPECT_EQ(DInputDevicePoll(dev), DIERR_INPUTLOST);
    uint32_t n = 1;
    DIDEVICEOBJECTDATA d;
    EXPECT_EQ(DInputDeviceGetDeviceData(dev, &d, &n, 0), DIERR_INPUTLOST);
    // The failed read also sets the count to 0, so a caller that looks only at the count sees no
    // records.
    EXPECT_EQ(n, 0u);
    // A new device in the freed slot is not reached through the old one.
    int other = Add(DINPUT_SCRIPT_PAD, "Q");
    EXPECT_EQ(other, pad);
    EXPECT_EQ(DInputDevicePoll(dev), DIERR_INPUTLOST);
    DInputDevice *stale = nullptr;
    // The slot is in use again, yet the old GUID is refused: a GUID stands for one device, not for
    // its slot.
    EXPECT_EQ(DInput8CreateDevice(di, guid, &stale), DIERR_DEVICENOTREG);
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, ConfigureDevicesKeepsTheMapping)
{
    int pad = Add(DINPUT_SCRIPT_PAD, "P");
    DInputDevice *dev = OpenMapped(pad);
    DICONFIGUREDEVICESPARAMSA params{};
    params.formatCount = 1;
    params.formats = &format;
    EXPECT_EQ(DInput8ConfigureDevices(di, nullptr, &params, DICD_EDIT, nullptr), DI_OK);
    // The copy is taken after the configure call, so the loop below compares a freshly built map
    // with the rows as configuring left them.
    std::vector<DIACTIONA> before = actions;
    DInputDeviceRelease(dev);
    dev = OpenMapped(pad);
    for (size_t i = 0; i < actions.size(); i++) EXPECT_EQ(actions[i].object, before[i].object) << i;
    DInputDeviceRelease(dev);
}

// ---- Force feedback --------------------------------------------------------------

DIEFFECT EffectOf(const void *params, uint32_t size)
{
    // The effect stores pointers to these arrays and is returned by value, so they are static to
    // outlive the call.
    static const uint32_t axes[1] = {DIJOFS_X};
    static const int32_t direction[1] = {1};
    DIEFFECT e{};
    e.flags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
    e.duration = DI_INFINITE;
    e.gain = 10000;
    e.triggerButton = DIEB_NOTRIGGER;
    e.triggerRepeatInterval = DI_INFINITE;
    e.axisCount = 1;
    e.axes = axes;
    e.direction = direction;
    e.typeSpecificParamsSize = size;
    // The parameter block is borrowed too. A test can change its block and pass the same effect
    // again to send the new values, but must keep the block alive meanwhile.
    e.typeSpecificParams = params;
    return e;
}

TEST_F(DInputTest, ForceEffectsReachTheDevice)
{
    int wheel = Add(DINPUT_SCRIPT_WHEEL, "W", true);
    DInputDevice *dev = OpenMapped(wheel);
    DIDEVCAPS caps{};
    ASSERT_EQ(DInputDeviceGetCapabilities(dev, &caps), DI_OK);
    EXPECT_TRUE(caps.flags & DIDC_FORCEFEEDBACK);
    // Autocentre is on until it is switched off, so a game that sends its own steering forces has
    // to turn it off first.
    EXPECT_TRUE(DInputScriptGetForce(wheel)->autocentre);
    EXPECT_EQ(DInputDeviceSetProperty(dev, DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF), DI_OK);
    EXPECT_FALSE(DInputScriptGetForce(wheel)->autocentre);

    DICONDITION spring{};
    DIEFFECT e = EffectOf(&spring, sizeof(spring));
    DInputEffect *fx = nullptr;
    ASSERT_EQ(DInputDeviceCreateEffect(dev, GUID_Spring, &e, &fx, nullptr), DI_OK);
    ASSERT_EQ(DInputEffectStart(fx, 1, 0), DI_OK);
    // The script's record of the effect. The pointer is kept and read again after each change,
    // until the effect is unloaded.
    const DInputScriptEffect *rec = DInputScriptFindEffect(wheel, GUID_Spring);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->playing);
    EXPECT_EQ(rec->duration, DI_INFINITE);

    spring.offset = -1500;
    spring.positiveCoefficient = spring.negativeCoefficient = 3300;
    spring.positiveSaturation = spring.negativeSaturation = 3300;
    // The effect still points at spring, so the new values need no new DIEFFECT; the flag limits
    // the update to the type-specific block.
    ASSERT_EQ(DInputEffectSetParameters(fx, &e, DIEP_TYPESPECIFICPARAMS), DI_OK);
    // Creating and starting the effect are not counted as updates; this is the first.
    EXPECT_EQ(rec->updates, 1u);
    EXPECT_EQ(rec->condition.offset, -1500);
    EXPECT_EQ(rec->condition.positiveCoefficient, 3300);

    // Magnitude, offset and phase are 0 and the period is 50000 microseconds, or 20 cycles a
    // second.
    DIPERIODIC sine{0, 0, 0, 50000};
    DIEFFECT es = EffectOf(&sine, sizeof(sine));
    DInputEffect *vib = nullptr;
    ASSERT_EQ(DInputDeviceCreateEffect(dev, GUID_Sine, &es, &vib, nullptr), DI_OK);
    sine.magnitude = 2500;
    ASSERT_EQ(DInputEffectSetParameters(vib, &es, DIEP_TYPESPECIFICPARAMS), DI_OK);
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Sine)->periodic.magnitude, 2500u);
    // The whole block is sent again, so the period keeps the value given at creation.
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Sine)->periodic.period, 50000u);

    // Stop, unload and release take the effects off the device.
    EXPECT_EQ(DInputEffectStop(fx), DI_OK);
    // Stopping only ends playback: the record is still there until the unload below removes it,
    // after which rec must not be read.
    EXPECT_FALSE(rec->playing);
    EXPECT_EQ(DInputEffectUnload(fx), DI_OK);
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Spring), nullptr);
    DInputEffectRelease(fx);
    DInputEffectRelease(vib);
    // The sine was never unloaded by hand; releasing it was enough to take it off the device.
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Sine), nullptr);
    // This counts creations, not live effects, so it stays at 2 after both are gone.
    EXPECT_EQ(DInputScriptGetForce(wheel)->effectsCreated, 2u);

    // Bad parameter blocks are refused.
    DIEFFECT bad = EffectOf(&spring, 4);
    // The block is declared as 4 bytes, too small for the DICONDITION a friction effect needs.
    EXPECT_EQ(DInputDeviceCreateEffect(dev, GUID_Friction, &bad, &fx, nullptr), DIERR_UNSUPPORTED);
    DInputDeviceRelease(dev);
}

TEST_F(DInputTest, NoEffectsWithoutForceFeedback)
{
    int pad = Add(DINPUT_SCRIPT_PAD, "P");
    DInputDevice *dev = OpenMapped(pad);
    DICONDITION c{};
    DIEFFECT e = EffectOf(&c, sizeof(c));
    DInputEffect *fx = nullptr;
    EXPECT_EQ(DInputDeviceCreateEffect(dev, GUID_Spring, &e, &fx, nullptr), DIERR_UNSUPPORTED);
    // A refused creation leaves the caller's pointer null.
    EXPECT_EQ(fx, nullptr);
    EXPECT_EQ(DInputDeviceSetProperty(dev, DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF), DIERR_UNSUPPORTED);
    DInputDeviceRelease(dev);
}

// ---- The SDL keyboard ----------------------------------------------------------

TEST(DInputKeys, ScancodeTable)
{
    // The extended keys have the high bit set: right control is 0x9D where left control is 0x1D.
    // Scancodes without a DIK code give 0.
    const std::pair<SDL_Scancode, uint8_t> cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_W, 0x11},
        {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},    {SDL_SCANCODE_A, 0x1E},
        {SDL_SCANCODE_S, 0x1F},      {SDL_SCANCODE_LSHIFT, 0x2A},   {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_X, 0x2D},      {SDL_SCANCODE_RSHIFT, 0x36},   {SDL_SCANCODE_SPACE, 0x39},
        {SDL_SCANCODE_RCTRL, 0x9D},  {SDL_SCANCODE_UP, 0xC8},       {SDL_SCANCODE_PAGEUP, 0xC9},
        {SDL_SCANCODE_LEFT, 0xCB},   {SDL_SCANCODE_RIGHT, 0xCD},    {SDL_SCANCODE_DOWN, 0xD0},
        {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_UNKNOWN, 0},   {SDL_SCANCODE_F24, 0},
    };
    for (const auto &[sc, dik] : cases) EXPECT_EQ(DInputKeyFromScancode(sc), dik) << SDL_GetScancodeName(sc);
    // The values just outside the scancode range on both sides must give 0 rather than read beyond
    // the table.
    EXPECT_EQ(DInputKeyFromScancode(-1), 0);
    EXPECT_EQ(DInputKeyFromScancode(SDL_NUM_SCANCODES), 0);

    // No two scancodes share a code, except the two names of the ISO key by Return.
    int owners[256] = {};
    for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++)
        if (uint8_t d = DInputKeyFromScancode(sc)) owners[d]++;
    // Code 0 is skipped, as it means no key and many scancodes share it.
    for (int d = 1; d < 256; d++) EXPECT_LE(owners[d], d == DIK_BACKSLASH ? 2 : 1) << d;
}

// Fixture for the keyboard that SDL events feed. The video subsystem is started before the
// DirectInput object is created and shut down after it is released; no devices are scripted.
class DInputSdlKeyboard : public testing::Test {
protected:
    void SetUp() override
    {
        DInputScriptReset();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &di), DI_OK);
    }
    void TearDown() override
    {
        DInput8Release(di);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Builds a key event as SDL would and queues it. Only the scancode names the key, the key
    // symbol stays 0, so the layer has to work from scancodes. SDL_PushEvent returns 1 when the
    // event was queued and 0 when a filter dropped it.
    static void Key(SDL_Scancode sc, bool down, bool repeat = false)
    {
        SDL_Event ev{};
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.repeat = repeat;
        ev.key.keysym.scancode = sc;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
    }
    DInput8 *di = nullptr;
};

TEST_F(DInputSdlKeyboard, PushedKeyEventsReachTheActionMap)
{
    std::vector<DIDEVICEINSTANCEA> kb;
    DInput8EnumDevices(
        di, DI8DEVCLASS_KEYBOARD,
        [](const DIDEVICEINSTANCEA *inst, void *ctx) -> int {
            static_cast<std::vector<DIDEVICEINSTANCEA> *>(ctx)->push_back(*inst);
            return DIENUM_CONTINUE;
        },
        &kb, DIEDFL_ATTACHEDONLY);
    ASSERT_EQ(kb.size(), 1u);

    std::vector<DIACTIONA> actions = GameActions();
    DIACTIONFORMATA format = RacingFormat(actions);
    // Two devices are opened on the same keyboard, one mapped and one raw. Each has its own
    // buffer, so draining one leaves the other's events in place.
    DInputDevice *mapped = nullptr, *raw = nullptr;
    ASSERT_EQ(DInput8CreateDevice(di, kb[0].guidInstance, &mapped), DI_OK);
    ASSERT_EQ(DInputDeviceBuildActionMap(mapped, &format, nullptr, 0), DI_OK);
    ASSERT_EQ(DInputDeviceSetActionMap(mapped, &format, nullptr, 0), DI_OK);
    ASSERT_EQ(DInputDeviceAcquire(mapped), DI_OK);
    ASSERT_EQ(DInput8CreateDevice(di, kb[0].guidInstance, &raw), DI_OK);
    ASSERT_EQ(DInputDeviceSetDataFormat(raw, &c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(DInputDeviceSetProperty(raw, DIPROP_BUFFERSIZE, 16), DI_OK);
    // Both must be acquired before the first key is pushed, since input that comes earlier is not
    // buffered.
    ASSERT_EQ(DInputDeviceAcquire(raw), DI_OK);

    // Events are taken as they are queued; draining SDL's queue first (as the
    // window's pump does) loses nothing.
    Key(SDL_SCANCODE_LEFT, true);
    Key(SDL_SCANCODE_LEFT, true, true);  // auto-repeat is not a new press
    Key(SDL_SCANCODE_LEFT, false);
    Key(SDL_SCANCODE_RETURN, true);
    SDL_Event drop;
    while (SDL_PollEvent(&drop)) {
    }

    // Four events were pushed but three arrive: the auto-repeat is dropped. The loop above emptied
    // SDL's queue, so they can only come from the device's own buffer.
    EXPECT_EQ(Drain(mapped), (std::vector<Event>{{DIK_LEFT, 0x80, 1}, {DIK_LEFT, 0, 1}, {DIK_RETURN, 0x80, 13}}));

    uint8_t keys[256];
    ASSERT_EQ(DInputDeviceGetDeviceState(raw, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_RETURN], 0x80);
    EXPECT_EQ(keys[DIK_LEFT], 0);
    DIDEVICEOBJECTDATA d[8];
    uint32_t n = 8;
    ASSERT_EQ(DInputDeviceGetDeviceData(raw, d, &n, 0), DI_OK);
    // The raw device holds the same three events, untouched by the drain of the mapped one; the
    // press of Return is the last.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(d[0].offset, DIK_LEFT);
    EXPECT_EQ(d[2].offset, DIK_RETURN);

    DInputDeviceRelease(raw);
    DInputDeviceRelease(mapped);
}

}  // namespace
