/*
 * Checks how force settings travel from the setters to a scripted DirectInput wheel. A setter
 * takes fractions, which reach the device on a scale of 10000, and only during a poll, once the
 * send interval has passed and the change is large enough. The tests therefore set, call Send and
 * read the scripted effect, whose update count tells a skipped send from a repeated one. Setters
 * count only after QKInputForceEnable, and the last values survive when effects are released and
 * created again.
 */
#include "tests/engine/QKInputFixture.h"

#include <string>

namespace {

TEST(QKForceFeedback, ChangeRule)
{
    // A step counts when it is larger than 250, so 3250 from 3000 does not and 3251 does. A new
    // value of 0 or 10000 counts for any difference, however small; moving away from an end has no
    // such exception, so 9999 from 10000 does not count.
    const struct {
        int32_t newValue, oldValue;
        uint32_t changed;
    } cases[] = {
        {0, 0, 0},         {0, 1, 1},         {0, 10000, 1},     {10000, 10000, 0}, {10000, 9999, 1},
        {10000, 0, 1},     {3199, 3000, 0},   {3250, 3000, 0},   {3251, 3000, 1},   {2750, 3000, 0},
        {2749, 3000, 1},   {1, 0, 0},         {9999, 10000, 0},  {251, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QKInputForceChanged(c.newValue, c.oldValue), c.changed) << c.newValue << " from " << c.oldValue;
}

class QKForce : public QKInputFixture {
protected:
    void StartWithWheel()
    {
        // The wheel is added before Start so that start-up finds it; one added later needs
        // QKInputConfigure, as in the steering test.
        wheel = DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Wheel", true);
        Start();
    }
    const DInputScriptEffect &Effect(const DIGUID &type, int id = -1)
    {
        const DInputScriptEffect *e = DInputScriptFindEffect(id < 0 ? wheel : id, type);
        static const DInputScriptEffect kNone{};
        // ASSERT_NE cannot be used in a function that returns a value, so a missing effect is
        // recorded as a failure and an empty one is returned instead of following a null pointer.
        EXPECT_NE(e, nullptr);
        return e ? *e : kNone;
    }
    // Lets the send interval pass and polls, so whatever is dirty is sent.
    void Send() { Poll(QKFORCE_SEND_INTERVAL + 1); }

    // Script id of the wheel, and the default device for Effect; -1 until StartWithWheel has run.
    int wheel = -1;
};

TEST_F(QKForce, EffectsRunForEverOnTheWheelWithoutAutocentre)
{
    StartWithWheel();
    const DInputScriptForce *f = DInputScriptGetForce(wheel);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->autocentre);
    EXPECT_EQ(f->effectsCreated, 3u);
    for (const DIGUID *type : {&GUID_Spring, &GUID_Friction, &GUID_Sine}) {
        const DInputScriptEffect &e = Effect(*type);
        EXPECT_TRUE(e.playing);
        EXPECT_EQ(e.duration, DI_INFINITE);
        // The starting values are part of the creation and do not count as updates.
        EXPECT_EQ(e.updates, 0u);
    }
    // Both conditions start without force in different ways: the spring has no saturation, while
    // friction keeps full saturation and has a zero coefficient.
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveSaturation, 0u);
    EXPECT_EQ(Effect(GUID_Friction).condition.positiveSaturation, 10000u);
    EXPECT_EQ(Effect(GUID_Friction).condition.positiveCoefficient, 0);
    // DirectInput periods are in microseconds, so this is 50 ms, or 20 cycles a second.
    EXPECT_EQ(Effect(GUID_Sine).periodic.period, 50000u);
    EXPECT_EQ(Effect(GUID_Sine).periodic.magnitude, 0u);
}

TEST_F(QKForce, SettersDoNothingBeforeEnable)
{
    StartWithWheel();
    QKInputForceSetSpring(0.5f, 0.2f);
    QKInputForceSetFriction(0.5f);
    QKInputForceSetVibration(gQKCtlNone, 1.0f, 0.5f);
    Send();
    EXPECT_EQ(Effect(GUID_Spring).updates, 0u);
    EXPECT_EQ(Effect(GUID_Friction).updates, 0u);
    EXPECT_EQ(Effect(GUID_Sine).updates, 0u);
    // Starting from -1 shows that the getter really writes the zeros.
    float c = -1, m = -1;
    QKInputForceGetVibration(gQKCtlNone, &c, &m);
    EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(m, 0.0f);
}

enum Setter { SPRING, FRICTION, VIBRATION };

// One step from a value already handled to a new one, with whether the device should see it.
struct ChangeCase {
    const char *name;
    Setter setter;
    float prime;  // set first when not negative, so that from is reached
    float from, to;
    float offsetFrom, offsetTo;  // spring only
    bool sent;
    int32_t sentValue;  // the strength, coefficient or magnitude that reaches the device
};

class QKForceChanges : public QKForce, public testing::WithParamInterface<ChangeCase> {};

TEST_P(QKForceChanges, SendOnlyChangesThatMatter)
{
    const ChangeCase &c = GetParam();
    StartWithWheel();
    QKInputForceEnable(gQKCtlNone, 1);
    auto set = [&](float v, float offset) {
        switch (c.setter) {
        case SPRING: QKInputForceSetSpring(v, offset); break;
        case FRICTION: QKInputForceSetFriction(v); break;
        case VIBRATION: QKInputForceSetVibration(gQKCtlNone, 0.0f, v); break;
        }
    };
    const DIGUID &type = c.setter == SPRING ? GUID_Spring : c.setter == FRICTION ? GUID_Friction : GUID_Sine;
    // From rest, 0.01 is a step of only 100 and would not be sent, leaving the device at 0
    // already. Priming with 0.30 makes the way down to 0.01 large enough to send, so the final
    // step to 0 is a real change.
    if (c.prime >= 0) {
        set(c.prime, c.offsetFrom);
        Send();
    }
    set(c.from, c.offsetFrom);
    Send();
    // Counted after the starting value has gone out, so only the step under test can raise it.
    uint32_t before = Effect(type).updates;
    set(c.to, c.offsetTo);
    Send();
    const DInputScriptEffect &e = Effect(type);
    EXPECT_EQ(e.updates, before + (c.sent ? 1u : 0u));
    if (!c.sent) return;
    switch (c.setter) {
    case SPRING:
        EXPECT_EQ(e.condition.positiveCoefficient, c.sentValue);
        EXPECT_EQ(e.condition.negativeCoefficient, c.sentValue);
        // The spring's saturation follows its strength, unlike friction, whose saturation stays at
        // 10000.
        EXPECT_EQ(e.condition.positiveSaturation, uint32_t(c.sentValue));
        EXPECT_EQ(e.condition.negativeSaturation, uint32_t(c.sentValue));
        EXPECT_EQ(e.condition.offset, int32_t(c.offsetTo * 10000.0f));
        break;
    case FRICTION:
        EXPECT_EQ(e.condition.positiveCoefficient, c.sentValue);
        EXPECT_EQ(e.condition.negativeCoefficient, c.sentValue);
        EXPECT_EQ(e.condition.positiveSaturation, 10000u);
        break;
    case VIBRATION:
        EXPECT_EQ(e.periodic.magnitude, uint32_t(c.sentValue));
        break;
    }
}

// Values are cut, not rounded: 0.53f lies just below 0.53 and becomes 5299, a step of 299 from
// 5000. The spring offset has a tighter limit than the strength: 150 is held back and 151 is sent,
// in either direction. A large enough offset step sends the spring even when its strength is
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forces, QKForceChanges,
    testing::Values(
        ChangeCase{"spring200", SPRING, -1, 0.30f, 0.32f, 0, 0, false, 0},
        ChangeCase{"spring300", SPRING, -1, 0.30f, 0.33f, 0, 0, true, 3300},
        ChangeCase{"springDown300", SPRING, -1, 0.33f, 0.30f, 0, 0, true, 3000},
        // 0 and 1 are sent however small the step to them.
        ChangeCase{"springToZero", SPRING, 0.30f, 0.01f, 0.0f, 0, 0, true, 0},
        ChangeCase{"springToOne", SPRING, -1, 0.9999f, 1.0f, 0, 0, true, 10000},
        ChangeCase{"springOneToOne", SPRING, -1, 1.0f, 1.0f, 0, 0, false, 0},
        ChangeCase{"offset150", SPRING, -1, 0.30f, 0.30f, 0.0f, 0.015f, false, 0},
        ChangeCase{"offset151", SPRING, -1, 0.30f, 0.30f, 0.0f, 0.0151f, true, 3000},
        ChangeCase{"offsetMinus151", SPRING, -1, 0.30f, 0.30f, 0.0f, -0.0151f, true, 3000},
        ChangeCase{"friction200", FRICTION, -1, 0.50f, 0.52f, 0, 0, false, 0},
        ChangeCase{"friction299", FRICTION, -1, 0.50f, 0.53f, 0, 0, true, 5299},
        ChangeCase{"frictionToZero", FRICTION, 0.30f, 0.01f, 0.0f, 0, 0, true, 0},
        ChangeCase{"vibration200", VIBRATION, -1, 0.50f, 0.52f, 0, 0, false, 0},
        ChangeCase{"vibrationToOne", VIBRATION, -1, 0.99f, 1.0f, 0, 0, true, 10000}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

TEST_F(QKForce, SettersWithin50msReachTheDeviceOnceWithTheLastValues)
{
    StartWithWheel();
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetSpring(0.2f, 0.0f);
    Send();
    // This send starts the interval that the following polls are measured from.
    ASSERT_EQ(Effect(GUID_Spring).updates, 1u);
    const float strengths[] = {0.4f, 0.6f, 0.8f};
    for (float s : strengths) {
        QKInputForceSetSpring(s, 0.1f);
        QKInputForceSetFriction(s / 2);
        // Three polls of 10 ms make 30 ms, the next 20 reach exactly 50, and one more passes the
        // limit. The values skipped on the way are never sent; the last strength of 0.8 arrives as
        // 8000 and friction, half of it, as 4000.
        Poll(10);
    }
    Poll(20);  // 50 ms since the send: not more than 50
    EXPECT_EQ(Effect(GUID_Spring).updates, 1u);
    EXPECT_EQ(Effect(GUID_Friction).updates, 0u) << "friction waits for the interval too";
    Poll(1);
    EXPECT_EQ(Effect(GUID_Spring).updates, 2u);
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveCoefficient, 8000);
    EXPECT_EQ(Effect(GUID_Spring).condition.offset, 1000);
    EXPECT_EQ(Effect(GUID_Friction).updates, 1u);
    EXPECT_EQ(Effect(GUID_Friction).condition.positiveCoefficient, 4000);
    Poll(100);
    EXPECT_EQ(Effect(GUID_Spring).updates, 2u) << "nothing dirty, nothing sent";
}

TEST_F(QKForce, DisableLeavesTheWheelSlack)
{
    StartWithWheel();
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetSpring(0.5f, 0.2f);
    QKInputForceSetFriction(0.4f);
    QKInputForceSetVibration(gQKCtlNone, 0.25f, 0.3f);
    Send();
    ASSERT_EQ(Effect(GUID_Sine).periodic.magnitude, 3000u);
    float c = 0, m = 0;
    QKInputForceGetVibration(gQKCtlNone, &c, &m);
    // The getter returns the fractions as they were set, not the scaled device values.
    EXPECT_EQ(c, 0.25f);
    EXPECT_EQ(m, 0.3f);

    QKInputForceEnable(gQKCtlNone, 0);
    // Disabling sets the forces to zero, and this poll carries the zeros to the device.
    Send();
    const DICONDITION &s = Effect(GUID_Spring).condition;
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.positiveCoefficient, 0);
    EXPECT_EQ(s.negativeCoefficient, 0);
    EXPECT_EQ(s.positiveSaturation, 0u);
    EXPECT_EQ(s.negativeSaturation, 0u);
    EXPECT_EQ(Effect(GUID_Friction).condition.positiveCoefficient, 0);
    EXPECT_EQ(Effect(GUID_Sine).periodic.magnitude, 0u);
    QKInputForceGetVibration(gQKCtlNone, &c, &m);
    EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(m, 0.0f);

    QKInputForceSetSpring(0.9f, 0.0f);
    Send();
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveCoefficient, 0) << "off: setters do nothing";
}

TEST_F(QKForce, ReacquiredEffectsStartWithTheLastValues)
{
    StartWithWheel();
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetSpring(0.5f, -0.25f);
    Send();
    // Giving up the devices releases their effects, so the lookup below finds none.
    QKInputUnacquireAll();
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Spring), nullptr);
    // Asks the next poll to acquire the devices again, which also creates the effects anew.
    gQKInputReacquire = 1;
    Poll();
    // The count runs on across a release: three effects from the start and three more now.
    EXPECT_EQ(DInputScriptGetForce(wheel)->effectsCreated, 6u);
    const DInputScriptEffect &e = Effect(GUID_Spring);
    EXPECT_TRUE(e.playing);
    // No update is needed, as the stored values go in at creation: 0.5 as 5000 and -0.25 as -2500.
    EXPECT_EQ(e.updates, 0u);
    EXPECT_EQ(e.condition.positiveCoefficient, 5000);
    EXPECT_EQ(e.condition.offset, -2500);
}

TEST_F(QKForce, SteeringDeviceBecomesTheForceDevice)
{
    StartWithWheel();
    int second = DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Second wheel", true);
    QKInputConfigure();  // finds the new wheel
    Poll();
    ASSERT_NE(DInputScriptFindEffect(wheel, GUID_Spring), nullptr) << "the first force device found";
    EXPECT_EQ(DInputScriptFindEffect(second, GUID_Spring), nullptr);

    ControlHandle steer = QKInputActionControl(INPUT_ACTION_STEER);
    EXPECT_EQ(QKInputIsAttached(steer), 0u) << "nothing serves steering yet";
    // Moving the second wheel's axis makes it the device that serves steering once the next poll
    // has run.
    DInputScriptSetAxis(second, 0, StickRaw(12000));
    Poll();
    EXPECT_EQ(QKInputIsAttached(steer), QKINPUT_FLAG_FORCE);
    EXPECT_EQ(QKInputIsWheel(steer), 1u);
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetSpring(0.7f, 0.0f);
    // Selecting moves the effects at once: the first wheel loses them, and the second gets new
    // ones that already hold the spring strength of 0.7, with no poll in between.
    QKInputSelectForceDevice(steer);
    EXPECT_EQ(DInputScriptFindEffect(wheel, GUID_Spring), nullptr);
    EXPECT_EQ(Effect(GUID_Spring, second).condition.positiveCoefficient, 7000);
    uint32_t created = DInputScriptGetForce(second)->effectsCreated;
    QKInputSelectForceDevice(steer);
    EXPECT_EQ(DInputScriptGetForce(second)->effectsCreated, created) << "already the force device";

    // Its force-on flag waits for the next enable, and vibration with it.
    QKInputForceSetVibration(gQKCtlNone, 1.0f, 0.5f);
    Send();
    EXPECT_EQ(Effect(GUID_Sine, second).periodic.magnitude, 0u);
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetVibration(gQKCtlNone, 1.0f, 0.5f);
    Send();
    EXPECT_EQ(Effect(GUID_Sine, second).periodic.magnitude, 5000u);
}

TEST_F(QKForce, NoForceDeviceNoVibration)
{
    // Added without the force argument, so there is no force device and every call below has to
    // cope with that.
    DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    Start();
    QKInputForceEnable(gQKCtlNone, 1);
    QKInputForceSetVibration(gQKCtlNone, 1.0f, 0.5f);
    QKInputSelectForceDevice(QKInputActionControl(INPUT_ACTION_STEER));
    Send();
    float c = -1, m = -1;
    QKInputForceGetVibration(gQKCtlNone, &c, &m);
    EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(m, 0.0f);
}

}  // namespace
