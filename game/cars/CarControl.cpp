/*
 * Turns a player's devices into the packed ControlWord that drives a car, and holds the camera
 * view choice and the automatic gearbox. CarControlPollInput fills the shared sInput, and
 * CarControlPlayer then shapes steering, pedals and gear from it, so one player's poll and use
 * must finish before the next player's poll. The finished word is kept in lastControlWord, from
 * which the next call ramps steering and pedals. CarControlInit sets the axes to rest before the
 * first poll.
 */
#include "game/cars/CarControl.h"
#include "game/view/Views.h"

#include "engine/QKForceFeedback.h"
#include "engine/QKInput.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarOpsStubs.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/view/Camera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Both lists must end in -1, which the loops over them use as their only stop.
const int32_t kCarViewsSingle[5] = {20, 0, 4, 11, -1};
const int32_t kCarViewsSplit[4] = {20, 0, 11, -1};

static constexpr float kPi = 3.1415927f;
static constexpr float kMph15 = 1340.8333f;        // length units per tick
static constexpr float kMph10 = 893.88885f;
static constexpr float kMph1 = 89.38889f;
static constexpr float kToMph = 180000.0f * 6.2150406e-8f;
static constexpr float kWheelToInput = 1.4285715f;  // 1 / 0.7 rad of full lock
static constexpr float kMinLock = 0.06981317f;      // 4 degrees
static constexpr float kSlipHelp = 0.0872665f;      // 5 degrees

// ---- the player's input state

namespace {
enum { AXIS_STEER, AXIS_ACCEL, AXIS_BRAKE, AXIS_COMBINED, AXIS_COUNT };
// Holds the last slot polled, not one state per player.
struct InputState {
    bool steerLeft, steerRight, accelerate, brake;
    bool clutch, event19, event20, lookBack, reset;
    bool event22, event24, shiftUp, shiftDown, intelliShift;
    bool fuelUp, fuelDown, jackerUp, jackerDown;
    CarControlAxis axes[AXIS_COUNT];
};
InputState sInput;
}  // namespace

const CarControlAxis *CarControlAxes() { return sInput.axes; }

void CarControlInit()
{
    sInput = InputState{};
    for (CarControlAxis &a : sInput.axes) a = CarControlAxis{0.5f, false};
}

void CarControlShutdown() {}

// Held suits controls that last, such as pedals; Pressed suits those that should step once per
// push, such as gears.
static uint32_t Held(uint32_t action) { return QKInputIsDown(QKInputActionControl(action)); }
static bool Pressed(uint32_t action) { return QKInputWasPressed(QKInputActionControl(action)) != 0; }

// An axis action's raw value, or the value it has when absent.
static float AxisOr(uint32_t action, float absent, bool *present)
{
    // Each caller passes its own rest value for an axis that does not exist: 0.5 for a centred
    // one, 1.0 for a released pedal.
    const ControlHandle h = QKInputActionControl(action);
    *present = QKInputIsValid(h) != 0;
    return *present ? QKInputAxis(h) : absent;
}

// ---- steering packing

void CarControlPackSteer(ControlWord *word, float steer)
{
    // An input past full lock would wrap the 10-bit field and flip sides.
    if (!(steer == steer)) steer = 0.0f;
    steer = std::clamp(steer, -1.0f, 1.0f);
    const float m = std::fabs(steer);
    // The first tenth of the lock gets 383 of the 511 steps, which makes small corrections fine:
    // 0.05 packs to 191, while full lock reaches 511.
    const float v = m <= 0.1f ? m * 10.0f * 383.0f : (m - 0.1f) * 1.1111112f * 128.0f + 383.0f;
    int32_t bits = std::min(int32_t(v), 511);
    if (steer < 0.0f) bits = -bits;
    *word = (*word & ~0x3ffu) | (uint32_t(bits) & 0x3ffu);
}

float CarControlUnpackSteer(ControlWord word)
{
    int32_t v = int32_t(word & 0x3ffu);
    // Extends the sign of the 10-bit field: 0x201 becomes -511.
    if (v & 0x200) v -= 0x400;
    const float m = float(v < 0 ? -v : v);
    // Undoes the two slopes of the packing: 447 gives 64 * 0.00703125 + 0.1 = 0.55.
    const float r = m <= 383.0f ? m * 0.0002610966f : (m - 383.0f) * 0.00703125f + 0.1f;
    return v < 0 ? -r : r;
}

// Gives the bare signed step count, for callers that need the direction and not the amount.
static int32_t PackedSteer(ControlWord word)
{
    int32_t v = int32_t(word & 0x3ffu);
    return v & 0x200 ? v - 0x400 : v;
}

// ---- input polling

static bool DigitalAllowed(const CarRecord *car)
{
    // These tests block buttons only; CarControlPollInput reads the axes whatever the answer here.
    if (gCurrentMenuPage || gFrontEndInputLock || (gSequenceFlags & 0x2) || gMenuMode == 5) return false;
    if (!car) return true;
    if ((car->procedure.flags & 0x8000) || (car->procedure.menuFlags & 0x1)) return false;
    return gCurrentSession != 17;
}

// Returns just the event bits; steering, pedals and shifts stay in sInput for CarControlPlayer. A
// null car polls input 0 and fills sInput, but returns no events.
uint32_t CarControlPollInput(CarRecord *car)
{
    const int32_t input = car ? GameControlSlotInput(car->index) : 0;
    // A car without a local input leaves sInput as the previous poll set it.
    if (input < 0) return 0;
    // Selects whose input the reads below refer to, so it must come first.
    QKInputSetOption(uint32_t(input));
    InputState &s = sInput;
    const CarControlAxis keep[AXIS_COUNT] = {s.axes[0], s.axes[1], s.axes[2], s.axes[3]};
    s = InputState{};
    std::memcpy(s.axes, keep, sizeof keep);
    const bool digital = DigitalAllowed(car);
    if (digital) {
        s.steerLeft = Held(INPUT_ACTION_STEER_LEFT);
        s.steerRight = Held(INPUT_ACTION_STEER_RIGHT);
        s.accelerate = Held(INPUT_ACTION_ACCELERATE);
        s.brake = Held(INPUT_ACTION_BRAKE);
        s.clutch = Held(9);
        s.event19 = Held(19);
        s.lookBack = Held(INPUT_ACTION_LOOK_BACK);
        s.event22 = Pressed(22);
        s.event24 = Pressed(24);
        if (car) {
            s.shiftUp = Pressed(INPUT_ACTION_SHIFT_UP);
            s.shiftDown = Pressed(INPUT_ACTION_SHIFT_DOWN);
            s.intelliShift = Pressed(INPUT_ACTION_INTELLI_SHIFT);
            s.event20 = Held(20);
            s.reset = Held(INPUT_ACTION_RESET_CAR);
            if (!(car->procedure.flags & 0x18)) {
                s.jackerUp = Pressed(INPUT_ACTION_JACKER_UP);
                s.jackerDown = Pressed(INPUT_ACTION_JACKER_DOWN);
                s.fuelUp = Pressed(INPUT_ACTION_FUEL_MIX_UP);
                s.fuelDown = Pressed(INPUT_ACTION_FUEL_MIX_DOWN);
            }
        }
    }
    bool present;
    CarControlAxis &steer = s.axes[AXIS_STEER];
    const float raw = AxisOr(INPUT_ACTION_STEER, 0.5f, &present);
    // Maps raw 0..1 to +1..-1. Raw 0 gives +1, which CarControlPlayer negates, so it ends as
    // steering to the left.
    steer.value = present ? (raw - 0.5f) * -2.0f : 0.0f;
    steer.active = std::fabs(steer.value) > 0.03f;
    for (uint32_t k : {uint32_t(AXIS_ACCEL), uint32_t(AXIS_BRAKE)}) {
        CarControlAxis &a = s.axes[k];
        // Pedal axes rest at 1 and fall to 0 when fully pressed, so the active test looks for
        // values below 0.97.
        a.value = AxisOr(k == AXIS_ACCEL ? INPUT_ACTION_ACCELERATE_AXIS : INPUT_ACTION_BRAKE_AXIS, 1.0f, &present);
        a.active = std::fabs(a.value) < 0.97f;
    }
    // An absent combined axis counts as centred: at 1.0 it would read as a
    // full brake for every player without one.
    CarControlAxis &both = s.axes[AXIS_COMBINED];
    both.value = AxisOr(INPUT_ACTION_ACCEL_AND_BRAKE, 0.5f, &present);
    both.active = present && std::fabs(both.value - 0.5f) > 0.2f;
    if (!car) return 0;

    uint32_t events = 0;
    if (s.clutch) events |= CONTROL_EVENT_CLUTCH;
    if (s.event19) events |= 0x2;
    if (s.event20) events |= 0x4;
    if (s.lookBack) events |= CONTROL_EVENT_LOOK_BACK;
    if (s.reset) events |= CONTROL_EVENT_RESET;
    // event22 takes the place of both fuel buttons, and up wins when up and down arrive together;
    // event24 and the jacker buttons work the same way.
    if (s.event22) events |= 0x60;
    else if (s.fuelUp) events |= CONTROL_EVENT_FUEL_UP;
    else if (s.fuelDown) events |= CONTROL_EVENT_FUEL_DOWN;
    if (s.event24) events |= 0x180;
    else if (s.jackerUp) events |= CONTROL_EVENT_JACKER_UP;
    else if (s.jackerDown) events |= CONTROL_EVENT_JACKER_DOWN;
    return events;
}

// ---- the player's word

static float WrapPi(float a)
{
    while (a > kPi) a -= 2.0f * kPi;
    while (a < -kPi) a += 2.0f * kPi;
    return a;
}

// The share of full lock that keeps the front wheels near the direction of
// travel at speed v: asin(15 mph / v), never below 4 degrees.
static float LockFactor(float v)
{
    // At 150 mph x is 0.1, the angle 0.1 rad and the factor about 0.14. At a standstill the
    // division gives infinity, x < 1 fails and the full lock is allowed.
    const float x = kMph15 / std::fabs(v);
    const float a = x < 1.0f ? std::max(std::asin(x), kMinLock) : 1.5707964f;
    return std::min(a * kWheelToInput, 1.0f);
}

static float StartWord(const CarRecord *car, uint32_t word, float none)
{
    if (!car) return none;
    float f;
    // Copying the bytes reads the float without needing the record to be aligned for it. The
    // fallback none applies only when there is no car.
    std::memcpy(&f, car->startRecord + 4 * word, 4);
    return f;
}

static float Setting(const CarRecord *car, uint32_t k)
{
    return car ? std::bit_cast<float>(car->controlSettings[k]) : 1.0f;
}

// Decides which kind of device is in charge from the one that is active alone. The choice lives in
// the car's flags, so letting go of everything, or using two kinds at once, does not switch it.
static void UpdateInputKinds(CarRecord *car)
{
    const InputState &s = sInput;
    const bool accelAxis = s.axes[AXIS_ACCEL].active, brakeAxis = s.axes[AXIS_BRAKE].active;
    const bool buttons = s.accelerate || s.brake;
    uint32_t &f = car->flags;
    // Combined pedals take over only when nothing else is in use. Buttons end that mode with both
    // pedals digital, while a separate pedal axis ends it with both analogue.
    if (!(f & CAR_COMBINED_PEDALS) && s.axes[AXIS_COMBINED].active && !accelAxis && !brakeAxis && !buttons)
        f |= CAR_COMBINED_PEDALS;
    else if ((f & CAR_COMBINED_PEDALS) && buttons && !accelAxis && !brakeAxis)
        f &= ~(CAR_COMBINED_PEDALS | CAR_ANALOGUE_THROTTLE | CAR_ANALOGUE_BRAKE);
    else if ((f & CAR_COMBINED_PEDALS) && (accelAxis || brakeAxis))
        f = (f & ~CAR_COMBINED_PEDALS) | CAR_ANALOGUE_THROTTLE | CAR_ANALOGUE_BRAKE;
    // Outside combined mode throttle and brake switch separately, so one may be a button and the
    // other an axis.
    if (!(f & CAR_COMBINED_PEDALS)) {
        if (accelAxis && !s.accelerate) f |= CAR_ANALOGUE_THROTTLE;
        else if (s.accelerate && !accelAxis) f &= ~CAR_ANALOGUE_THROTTLE;
        if (brakeAxis && !s.brake) f |= CAR_ANALOGUE_BRAKE;
        else if (s.brake && !brakeAxis) f &= ~CAR_ANALOGUE_BRAKE;
    }
    const bool steerButtons = s.steerLeft || s.steerRight;
    if (s.axes[AXIS_STEER].active && !steerButtons) f |= CAR_ANALOGUE_STEER;
    else if (steerButtons && !s.axes[AXIS_STEER].active) f &= ~CAR_ANALOGUE_STEER;
}

// The steering assist's centre: towards the track's heading, with the bend.
static float AssistCentre(const CarRecord *car, float v, float heading)
{
    if (!car || car->trackNode < 0 || !(car->flags & CAR_STEER_ASSIST)) return 0.0f;
    // The pull grows with speed and is full from 200 mph.
    const float k = std::min(v * 5.5935365e-5f, 1.0f);
    float h, e;
    // The centre line has both a heading and a bend; other routes only have the direction of their
    // node, so the bend term is zero there.
    if (car->route == 0) {
        const TrackAILinePoint *p = TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, car->trackNode);
        const TrackAINode *n = TrackAIGetNode(car->trackNode, 0);
        if (!p || !n) return 0.0f;
        h = p->heading * kPi;
        e = TrackInfoEdgeFactor(p->curvature, n->value);
    } else {
        const TrackAINode *n = TrackAIGetNode(car->trackNode, car->route);
        if (!n) return 0.0f;
        h = std::atan2(n->forward[0], n->forward[2]);
        e = 0.0f;
    }
    // Wrapping picks the short way round. At k = 1 a heading error of 0.5 rad moves the centre by
    // -0.1.
    const float d = WrapPi(h - heading);
    return 0.6f * k * e - 0.2f * k * d;
}

static float SteeringCurve(float s, float p)
{
    // p slides between four curves: cubic at 0, square at 1, straight at 2 and a quick-start curve
    // at 3. An input of 0.5 becomes 0.125, 0.25, 0.5 or 0.75. They meet at 0 and at full lock, so
    // only the feel between changes.
    const float a = std::fabs(s), sign = s < 0.0f ? -1.0f : 1.0f;
    const float c2 = sign * s * s, c3 = s * s * s, c4 = sign * (1.0f - (1.0f - a) * (1.0f - a));
    if (p > 2.0f) return s + (c4 - s) * (p - 2.0f);
    if (p > 1.0f) return c2 + (s - c2) * (p - 1.0f);
    return c3 + (c2 - c3) * p;
}

// A pedal value 0..1 as its 5-bit field, x 31 truncated; anything outside
// (a profile's setting may be any float) is held to the field.
static uint32_t Units31(float x)
{
    const float u = x * 31.0f;
    // Testing before the cast matters, as casting a float outside the integer's range is
    // undefined; NaN fails both tests and gives 0.
    return u >= 31.0f ? 31u : u > 0.0f ? uint32_t(u) : 0u;
}

static uint32_t Field(ControlWord w, uint32_t shift) { return (w >> shift) & 31u; }
static void SetField(ControlWord *w, uint32_t shift, uint32_t v) { *w = (*w & ~(31u << shift)) | ((v & 31u) << shift); }

static int32_t ShiftUp(const CarRecord *car, int32_t gear)
{
    // Gear 0 is reverse, 1 neutral and 2 the first forward gear. Unless neutral may be selected,
    // the step from 0 goes straight to 2. The setup value is an exclusive limit: with 8, gear 7 is
    // the last.
    int32_t g = gear + 1;
    if (g == 1 && !(car->flags & CAR_NEUTRAL_SELECTABLE)) g = 2;
    return g >= int32_t(car->setupBlock->v[39]) ? gear : g;
}

static int32_t ShiftDown(const CarRecord *car, int32_t gear)
{
    // Mirrors ShiftUp by passing over neutral on the way to reverse.
    if (gear == 2 && !(car->flags & CAR_NEUTRAL_SELECTABLE)) return 0;
    return gear > 0 ? gear - 1 : gear;
}

// Runs once per control step, as ramps and countdowns advance by one step per call. It also works
// without a car, on default rates, but then nothing is remembered.
ControlWord CarControlPlayer(CarRecord *car)
{
    if (car && GameControlSlotInput(car->index) < 0) return CONTROL_NEUTRAL_WORD;
    const uint32_t events = CarControlPollInput(car);
    ControlWord word = events << CONTROL_EVENT_SHIFT;
    const InputState &in = sInput;

    // 2. the car's state
    float v = 0.0f, yaw = 0.0f, heading = 0.0f, slip = 0.0f;
    int32_t gear = 2;
    if (car) {
        v = car->forwardSpeed;
        gear = car->requestedGear;
        if (car->body) {
            const QKMatrix &m = car->body->current->matrix;
            yaw = car->body->angularVelocity.y;
            heading = std::atan2(m.m[2][0], m.m[2][2]);
            // Below 15 mph the slip stays 0, since the direction of a small velocity says little.
            if (v >= kMph15) {
                const QKVector &vel = car->body->velocity;
                slip = WrapPi(std::atan2(vel.x, vel.z) - heading) * kWheelToInput;
            }
        }
        UpdateInputKinds(car);
    }
    const bool wheel = QKInputIsWheel(QKInputActionControl(INPUT_ACTION_STEER)) != 0;
    // These settings apply to a wheel only. Any other analogue device gets 1.0, which means the
    // square curve, the full speed-dependent lock and the full counter-steer help.
    const float curve = wheel ? Setting(car, 0) : 1.0f;
    const float speedSensitive = wheel ? Setting(car, 2) : 1.0f;
    const float counterSteer = wheel ? Setting(car, 3) : 1.0f;
    const float k10 = StartWord(car, 10, 0.15f), k11 = StartWord(car, 11, 0.4f);

    // 4, 5. assist centre and steering input
    float A = AssistCentre(car, v, heading);
    const bool analogue = car && (car->flags & CAR_ANALOGUE_STEER);
    float s;
    if (analogue) {
        s = SteeringCurve(-in.axes[AXIS_STEER].value, curve);
        CarControlPackSteer(&word, s);
    } else {
        s = in.steerLeft ? -1.0f : in.steerRight ? 1.0f : 0.0f;
        // 0x201 and 0x1ff are -511 and 511, full lock each way; left wins when both are held.
        word = (word & ~0x3ffu) | (in.steerLeft ? 0x201u : in.steerRight ? 0x1ffu : 0u);
    }
    int32_t packed = PackedSteer(word);

    // 6. previous steering
    float p = CarControlUnpackSteer(car ? car->lastControlWord : word);
    // Cleared on each call and set again below only while the help is acting.
    if (car) car->flags &= ~CAR_COUNTER_STEER;

    // 7, 8. lock and range
    const float M = 1.0f + (LockFactor(v) - 1.0f) * speedSensitive;
    // Keeping A within nine tenths of M leaves W at no less than a tenth of M, so the player can
    // still steer to both sides.
    A = std::clamp(A, -0.9f * M, 0.9f * M);
    float lo, hi, W;
    // The range is centred on A and touches M on the side A leans to: M = 0.5 and A = 0.1 give
    // -0.3 to 0.5 with W = 0.4.
    if (A >= 0.0f) {
        hi = M;
        lo = 2.0f * A - M;
        W = M - A;
    } else {
        hi = M + 2.0f * A;
        lo = -M;
        W = M + A;
    }

    // 9. reversing mirrors the steering
    const bool reversing = v < 0.0f;
    // Input and previous value are flipped here and the result is flipped back below. With A = 0
    // this cancels out, so what it changes is the side the assist centre pulls to.
    if (reversing) {
        s = -s;
        p = -p;
        packed = -packed;
        slip = 0.0f;
    }

    // 10 - 12
    float n;
    if (packed < 0) {
        // Input with the opposite sign to the slip is counter-steering, which may need more lock
        // than the speed allows. The range is only ever widened, by an amount blended from W to
        // 1.1 times the slip.
        if (slip > kSlipHelp) {
            float c = ((1.0f - counterSteer) * W + 1.1f * counterSteer * slip) * std::fabs(s);
            // The extra lock fades as the car already turns the way of the input, and is gone at a
            // yaw rate of -0.01.
            if (yaw < 0.0f) c = std::max(c * (yaw * 100.0f + 1.0f), 0.0f);
            lo = std::min(lo, -c);
            A = 0.0f;
            if (car) car->flags |= CAR_COUNTER_STEER;
        }
        // A firm input across the centre starts from A at once instead of first ramping back to
        // it.
        if (p > A && s < -0.5f) p = A;
        const float T = A + (lo - A) * std::fabs(s);
        // Moves out by W * k10 per call and back by k11, stopping at T. With W = 0.4 and k10 =
        // 0.15 a step outwards is 0.06.
        n = p < T ? std::min(p + k11, T) : std::max(p - W * k10, T);
    } else if (packed > 0) {
        if (slip < -kSlipHelp) {
            float c = ((1.0f - counterSteer) * W - 1.1f * counterSteer * slip) * s;
            if (yaw > 0.0f) c = std::max(c * (1.0f - yaw * 100.0f), 0.0f);
            hi = std::max(hi, c);
            A = 0.0f;
            if (car) car->flags |= CAR_COUNTER_STEER;
        }
        if (p < A && s > 0.5f) p = A;
        const float T = A + (hi - A) * s;
        n = p > T ? std::max(p - k11, T) : std::min(p + W * k10, T);
    } else {
        // With no input the steering returns to A, not to zero, and stops there without
        // overshooting.
        n = p < A ? std::min(p + k11, A) : std::max(p - k11, A);
    }
    // 13.
    if (reversing) n = -n;
    // Replaces the raw steering packed earlier, which served only to find the direction.
    CarControlPackSteer(&word, std::clamp(n, -1.0f, 1.0f));

    // 14. pedals
    float t, r;
    const uint32_t flags = car ? car->flags : 0;
    const bool automatic = car && (car->flags2 & CAR2_AUTOMATIC);
    if (flags & CAR_COMBINED_PEDALS) {
        const float c = in.axes[AXIS_COMBINED].value;
        // One axis holds both pedals: 0.25 is half throttle, 0.75 half brake, and never both.
        t = std::max(0.0f, (0.5f - c) * 2.0f);
        r = std::max(0.0f, (c - 0.5f) * 2.0f);
    } else {
        const ControlWord last = car ? car->lastControlWord : word;
        t = float(Field(last, CONTROL_THROTTLE_SHIFT)) / 31.0f;
        r = float(Field(last, CONTROL_BRAKE_SHIFT)) / 31.0f;
        // In automatic reverse the stored word has the brake pedal in its throttle field. Swapping
        // back lets each ramp go on from the pedal it belongs to.
        if (automatic && gear == 0) std::swap(t, r);
        if (flags & CAR_ANALOGUE_THROTTLE) t = 1.0f - in.axes[AXIS_ACCEL].value;
        else t = in.accelerate ? std::min(t + StartWord(car, 8, 1.0f), 1.0f) : std::max(t - StartWord(car, 9, 1.0f), 0.0f);
        if (flags & CAR_ANALOGUE_BRAKE) r = 1.0f - in.axes[AXIS_BRAKE].value;
        else r = in.brake ? std::min(r + StartWord(car, 6, 1.0f), 1.0f) : std::max(r - StartWord(car, 7, 1.0f), 0.0f);
    }
    // Taken before reverse swaps the pedals, so it reflects the throttle pedal itself.
    const bool throttlePressed = in.accelerate || t > 0.25f;

    // 15. automatic reverse
    bool gearByReverse = false;
    if (automatic) {
        // Braking on selects reverse once the car has nearly stopped. Throttle without brake
        // returns to gear 2 at any speed.
        if (r > 0.1f && gear <= 2 && car->speed < kMph1 && t < 0.1f) {
            gear = 0;
            gearByReverse = true;
        } else if (r <= 0.1f && t > 0.02f && gear < 2) {
            gear = 2;
            gearByReverse = true;
        }
        if (gear == 0) {
            // In gear 0 the brake pedal drives the car backwards, and the brake field stays empty.
            t = r;
            r = 0.0f;
        }
    }

    // 16.
    SetField(&word, CONTROL_THROTTLE_SHIFT, Units31(t));
    SetField(&word, CONTROL_BRAKE_SHIFT, Units31(r));

    if (car) {
        // 17. traction control
        if (gear >= 2) {
            const float T = Setting(car, 1);
            // T sets how far the engine load limits the throttle: 0 never limits, 1 caps it at the
            // load. T = 0.5 with a load of 0.6 gives 0.8, which is 24 of 31.
            const uint32_t cap = Units31(car->engineLoad * T + (1.0f - T));
            if (Field(word, CONTROL_THROTTLE_SHIFT) > cap) {
                SetField(&word, CONTROL_THROTTLE_SHIFT, cap);
                car->flags2 |= CAR2_TRACTION_CUT;
            } else {
                car->flags2 &= ~CAR2_TRACTION_CUT;
            }
        }
        // 18. speed assist
        if ((car->flags & CAR_SPEED_ASSIST) && car->trackNode >= 0) {
            car->flags2 &= ~CAR2_SPEED_ASSIST_ACTED;
            if (const TrackAILateral *l = TrackAIGetLateral(car->aiState.line, car->trackNode)) {
                const float d = float(l->speed) - v * kToMph;
                const uint32_t throttle = Field(word, CONTROL_THROTTLE_SHIFT);
                if (d > 0.0f) {
                    // The throttle is eased off over the last 5 mph below the line's speed: 2 mph
                    // under gives 0.4, a cap of 12. At or above that speed it is shut.
                    const uint32_t cap = Units31(d * 0.2f);
                    if (throttle > cap) {
                        SetField(&word, CONTROL_THROTTLE_SHIFT, cap);
                        car->flags2 |= CAR2_SPEED_ASSIST_ACTED;
                    }
                } else if (throttle > 0) {
                    SetField(&word, CONTROL_THROTTLE_SHIFT, 0);
                    car->flags2 |= CAR2_SPEED_ASSIST_ACTED;
                }
            }
        }
        // 19. throttle cut and speed cap
        const uint32_t before = Field(word, CONTROL_THROTTLE_SHIFT);
        // Counts down once per call, so it must not be reached twice in a step.
        if (car->throttleCutTicks) {
            car->throttleCutTicks--;
            SetField(&word, CONTROL_THROTTLE_SHIFT, 0);
        }
        // 255 stands for no cap.
        if (car->speedCap < 255) {
            const float mph = v * kToMph;
            if (before > 0 && mph > float(car->speedCap)) SetField(&word, CONTROL_THROTTLE_SHIFT, 0);
            const float e = std::min(mph - float(car->speedCap), 1.0f);
            // The brake stays off until 0.99 mph over the cap. From 1 mph over, f is 1 and the
            // field gets half brake, 15 of 31.
            const float f = e < 0.99f ? 0.0f : (e - 0.99f) * 100.0001f;
            if (f > float(Field(word, CONTROL_BRAKE_SHIFT)) / 31.0f)
                SetField(&word, CONTROL_BRAKE_SHIFT, Units31(f / 2.0f));
        }
        // 20. gears
        if (automatic && !gearByReverse) {
            gear = CarControlAutoGear(car);
        } else {
            // One button shifts both ways: up while the throttle is pressed or the car is in
            // reverse, otherwise down.
            if (in.intelliShift) gear = throttlePressed || gear == 0 ? ShiftUp(car, gear) : ShiftDown(car, gear);
            else if (in.shiftUp) gear = ShiftUp(car, gear);
            else if (in.shiftDown && gear != 0) gear = ShiftDown(car, gear);
        }
    }

    // 21.
    word = (word & ~(7u << CONTROL_GEAR_SHIFT)) | (uint32_t(gear & 7) << CONTROL_GEAR_SHIFT);
    if (!car) return word;
    // The requested gear and the word are the starting point of the next call's gear choice and
    // ramps.
    car->requestedGear = uint8_t(gear);
    car->lastControlWord = word;

    // 22. the wheel's force feedback
    const ControlHandle steerAction = QKInputActionControl(INPUT_ACTION_STEER);
    if (analogue && QKInputIsAttached(steerAction)) {
        QKInputSelectForceDevice(steerAction);
        // The load of the first two wheels, full at a sum of 5200, scales both effects, so the
        // wheel goes light when they leave the ground.
        const float load = std::clamp((car->wheelLoad[0] + car->wheelLoad[1]) * 0.000192308f, 0.0f, 1.0f);
        const float g = std::fabs(CarControlUnpackSteer(word) * 0.7f + car->frontSlipAngle);
        // The centring force is full up to 4 degrees of g and gone at 7, which lets the player
        // feel the front slide. It builds up between 5 and 25 mph.
        const float spring = std::clamp(QKInverseLerpClamped(0.12217305f, 0.06981317f, g) *
                                            QKInverseLerpClamped(446.94443f, 2234.7222f, v) * load,
                                        0.0f, 1.0f);
        // Friction does the reverse with speed: full at 10 mph and below, gone from 40 mph.
        const float friction = std::clamp(QKInverseLerpClamped(3575.5554f, 893.88885f, v) * load, 0.0f, 1.0f);
        QKInputForceSetSpring(spring, 0.0f);
        QKInputForceSetFriction(friction);
    }
    return word;
}

// ---- camera views

int32_t CarControlCycleList(const int32_t *list, int32_t current, bool forward)
{
    int32_t count = 0, at = -1;
    for (; list[count] != -1; count++)
        if (list[count] == current && at < 0) at = count;
    if (count == 0) return -1;
    // A view outside the list enters it at the start, whichever way the player cycles.
    if (at < 0) return list[0];
    // Adding count - 1 steps back without a negative remainder: in a list of three, index 0 goes
    // to 2.
    return list[forward ? (at + 1) % count : (at + count - 1) % count];
}

static bool InList(const int32_t *list, int32_t mode)
{
    for (; *list != -1; list++)
        if (*list == mode) return true;
    return false;
}

uint32_t CarControlChooseView(CarRecord *car, int32_t input, uint32_t mode)
{
    // Replays, running sequences and modes 17 and 19 keep their view whatever the player presses.
    if ((gReplayState & REPLAY_PLAYBACK) || (gSequenceFlags & 0x2) || mode == 17 || mode == 19) return mode;
    if (gCurrentMenuPage || gFrontEndInputLock) return mode;
    if (!car || !CarIsHumanDriven(car)) return mode;
    const bool split = gSplitScreen.mode != SPLIT_SCREEN_FULL;
    const int32_t *list = split ? kCarViewsSplit : kCarViewsSingle;
    int32_t m = int32_t(mode);
    // The split list has no mode 4, so 11 takes its place.
    if (split && m == 4) m = 11;
    QKInputSetOption(uint32_t(input));
    if (Held(INPUT_ACTION_LOOK_BACK)) {
        if (InList(list, m)) m = 5;
    } else {
        // Mode 5 is the look-back view. On release the camera returns to the previous view if the
        // list has it, else to the first.
        if (m == 5) m = InList(list, gCameraPreviousMode) ? int32_t(gCameraPreviousMode) : list[0];
        if (Pressed(INPUT_ACTION_NEXT_CAMERA)) m = CarControlCycleList(list, m, true);
        else if (Pressed(INPUT_ACTION_PREVIOUS_CAMERA)) m = CarControlCycleList(list, m, false);
    }
    if (car->index == gPlayerDriver && uint32_t(m) != mode) gPreferredCameraMode = uint32_t(m);
    return uint32_t(m);
}

// ---- automatic gearbox and the AI's helpers

// The torque curve at engine speed w, held to its ends.
static float TorqueAt(const TorqueCurve *curve, float w)
{
    const float span = curve->end - curve->start;
    // A curve without width would divide by zero below, so its first sample stands for all speeds.
    if (!(span > 0.0f)) return curve->samples[0];
    float x = (w - curve->start) / span * float(CAR_TORQUE_SAMPLES - 1);
    x = std::clamp(x, 0.0f, float(CAR_TORQUE_SAMPLES - 1));
    // Stopping one short of the last index keeps i + 1 inside the table; at the very end the
    // fraction is 1, which gives the last sample.
    const uint32_t i = std::min(uint32_t(x), uint32_t(CAR_TORQUE_SAMPLES - 2));
    return curve->samples[i] + (curve->samples[i + 1] - curve->samples[i]) * (x - float(i));
}

int32_t CarControlAutoGear(const CarRecord *car)
{
    if (!car) return 2;
    // A shift under way is left to finish before another is considered.
    if (car->requestedGear != car->gear || car->shiftTimer != 0) return car->requestedGear;
    if ((car->flags2 & CAR2_NO_FORWARD_GEAR) == CAR2_NO_FORWARD_GEAR) return 1;
    const int32_t gear = car->gear;
    float radius = 0.0f;
    // Takes the first driven wheel that carries load. The radius stays 0 when none does, and the
    // gear is then held, as no engine speed can be worked out from the road.
    for (uint32_t w = 0; w < 4 && radius == 0.0f; w++)
        if ((car->wheelFlags[w] & CAR_WHEEL_DRIVEN) && car->wheelLoad[w] > 0.0f) radius = car->wheelRadius[w];
    if (gear >= 2 && car->forwardSpeed < kMph10) {
        // Slow along its nose, but a car sliding sideways or backwards at
        // speed (a spin) is not setting off: through the clutch its wheels
        // would drive the engine in the gear below past its breaking speed.
        const bool overRevs = gear > car->lowestGear && radius > 0.0f &&
                              car->gearRatioDown * car->speed / radius > car->revLimit - 0.41887903f;
        return overRevs ? gear : 2;
    }
    if (radius <= 0.0f || !car->torqueCurve) return gear;
    const float *b2 = car->setupBlock->v;
    // Pull at the wheels in gear g: the curve at the engine speed that ratio q would give, times
    // the ratio. A gear outside 0 to 8 gives 0 and so never wins.
    auto torque = [&](int32_t g, float q) {
        if (g < 0 || g > 8) return 0.0f;
        return TorqueAt(car->torqueCurve, q * car->speed / radius) * b2[76 + g] * q;
    };
    float current = torque(gear, car->gearRatio);
    // Near the rev limit the current gear counts for a quarter, which makes the gear above win
    // easily.
    if (car->gearRatio * car->speed / radius > car->revLimit - 0.10471976f) current *= 0.25f;
    const bool up = car->gearUp >= 0 && car->engineSpeed >= 6.2831855f;
    const bool down = gear > car->lowestGear && car->gearRatioDown * car->speed / radius <= car->revLimit - 0.41887903f;
    // A new gear must pull more than 2 percent better, so the box does not hunt between two
    // near-equal gears. The gear below must also stay under the rev limit.
    if (gear > 2 && down && torque(car->gearDown, car->gearRatioDown) > 1.02f * current) return car->gearDown;
    if (gear < car->topGear && gear > 1 && up && torque(car->gearUp, car->gearRatioUp) > 1.02f * current)
        return car->gearUp;
    return gear;
}

// Finds the steering inputs that put the front slip at about 4.75 degrees either way, with none in
// the middle. The results are not held to -1..1.
void CarControlSteerRange(const CarRecord *car, float *low, float *middle, float *high)
{
    const float fwd = std::fabs(car->forwardSpeed);
    const float a = car->frontSlipAngle;
    float mid = -a * kWheelToInput;
    float l = (-a - 0.08290314f) * kWheelToInput;
    float h = (0.08290314f - a) * kWheelToInput;
    // Below 10 mph slip says little, so the range fades to a fixed -0.7..0.7 around 0 at a
    // standstill. With a = 0 at 5 mph, high is about 0.41.
    if (fwd < kMph10) {
        const float k = fwd * 0.0011187074f;
        mid *= k;
        l = (l + 0.7f) * k - 0.7f;
        h = (h - 0.7f) * k + 0.7f;
    }
    *low = l;
    if (middle) *middle = mid;
    *high = h;
}

float CarControlSpeedFactor(const void *, float x) { return LockFactor(x); }

float CarControlSpeedBlend(float a, float b, float speed)
{
    // k reaches 1 at about 180 mph. The result falls from 1 at rest to b there: in a straight line
    // for a = 1, and ever more steeply at first as a nears 0. With b = 0.5 and k = 0.5 these give
    // 0.75 and 0.51.
    const float k = speed * 6.215041e-5f;
    const float r = (1.0f - b) * (1.0f - k) / ((1.0f - a) * k * 50.0f + 1.0f) + b;
    // Past that speed the formula can go below b, so a small positive floor holds it.
    return std::max(r, 0.0001f);
}
