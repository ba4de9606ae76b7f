#include "game/ai/AIDriver.h"

#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const float kPi = 3.14159265f;
static const float k200Mph = 17877.78f;

static float sThrottleCap = 1.0f;
static const float sThrottleScale = 1.0f;
static float sTyreFactor = 0.0f;
static float sCf = 0.0f, sCfAbs = 0.0f;

static float Info(uint32_t byteOffset)
{
    if (!gTrackInfo) return 0.0f;
    const float v = gTrackInfo->word[byteOffset / 4];
    return std::isfinite(v) ? v : 0.0f;
}

static float Clamp(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
static float Min(float a, float b) { return a < b ? a : b; }
static float Max(float a, float b) { return a > b ? a : b; }
static float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }
static bool Opposite(float a, float b) { return (a > 0.0f && b < 0.0f) || (a < 0.0f && b > 0.0f); }

float AINodeLateralScale(const TrackAINode *node)
{
    if (node->aiValue84 > 0.0f && std::isfinite(node->aiValue84)) return node->aiValue84;
    return node->width > 0.0f ? 2.0f / node->width : 0.0f;
}

float AIDriverThrottleCap() { return sThrottleCap; }

// The car's node on its node set, null when it has none.
static const TrackAINode *CarNode(const CarRecord *car, const AIVarsRecord **vars)
{
    *vars = AIVarsOf(car);
    if (!*vars || (*vars)->position.node < 0) return nullptr;
    return TrackAIGetNode((*vars)->position.node, (*vars)->position.set);
}

float AIDriverSectionSpeed(const CarRecord *car)
{
    const AIVarsRecord *v;
    const TrackAINode *node = CarNode(car, &v);
    const uint32_t line = car->aiState.line;
    if (!node || line >= TRACKAI_LINES || !gTrackAI) return 0.0f;
    const float fs = car->forwardSpeed / k200Mph, spacing = gTrackAI->sets[0].spacing;
    float ahead = spacing > 0.0f ? fs * 300000.0f / spacing : 0.0f;
    ahead = std::isfinite(ahead) ? Clamp(ahead, 0.0f, float(gTrackNodeCount)) : 0.0f;
    const TrackAILinePoint *a = TrackAIGetLinePoint(line, v->position.node);
    const TrackAILinePoint *b = TrackAIGetLinePoint(line, TrackAIWrapNode(v->position.node, int32_t(ahead)));
    if (!a || !b) return 0.0f;
    return Min(a->curvature, b->curvature);
}

float AIDriverLimitSpeed(CarRecord *car, float x)
{
    float s = x * 1.4285715f;
    // Yaw damping. The car's yaw rate (radians a tick) and its body's
    // rotation (radians a second) are one reading, and the two branches ask
    // for opposite signs of it, so the steering passes unchanged. Read as the
    // front axle's slip against the body's rotation, the term cut a steering
    // towards the line whenever the car began to turn that way, and the car
    // ran up to 0.3 off its line at speed.
    const float yaw = AICarYawRate(car);
    if (std::fabs(yaw) < 0.0872665f && car->forwardSpeed > 1787.78f) {
        const float c = yaw * 50.0f;
        if (yaw > 0.0f && c < 0.0f) s = Min(0.0f, s - c);
        else if (yaw <= 0.0f && c > 0.0f) s = Max(0.0f, s - c);
    }
    // The car's steering range already counts in the AI's sense: its middle,
    // -frontSlipAngle / 0.7, turns the front wheels along the front axle's
    // travel, and the control word's (positive to the right) would be
    // +frontSlipAngle / 0.7.
    float lo, hi;
    CarControlSteerRange(car, &lo, nullptr, &hi);
    s = Clamp(s, lo, hi);
    float rate, back;
    AICarSteerRates(car, &rate, &back);
    const float p = AICarSteer(car);
    if (s < 0.0f) {
        if (s < p) return Max(s, p - rate);
        return Min(s, p + 2.0f * back);
    }
    if (s > p) return Min(s, p + rate);
    return Max(s, p - 2.0f * back);
}

// The angle limit of the heading demand by AIMode.
static float AngleLimit(const CarRecord *car, float fs)
{
    const uint8_t mode = car->aiState.mode;
    const bool tuned = car->flags & CAR_RACE_ENTRANT;
    const bool incident = mode == 5 || (mode >= 11 && mode <= 14);
    if (incident && tuned) return Max(0.0610865f, QKLerp(0.5235988f, 0.0610865f, Min(1.0f, 1.5f * fs)));
    if (mode >= 6 && mode <= 8 && tuned) {
        if (fs > 0.6f) return Max(0.0610865f, 0.6981317f - 0.6370452f * fs);
        return 1.0471976f - 0.9861110f * fs;
    }
    if (incident || (mode >= 6 && mode <= 8)) {
        if (fs <= 0.3f) return QKLerp(1.0471976f, 0.6981317f, fs / 0.3f);
        return QKLerp(0.6981317f, 0.1745329f, Min(1.0f, (fs - 0.3f) * 5.0f));
    }
    return QKLerp(0.3490659f, 0.0610865f, Min(1.0f, 1.25f * fs));
}

// The heading of the car against its line above 150 mph: the velocity
// against the line's direction a look-ahead ahead, across the banking.
static float HighSpeedHeading(const CarRecord *car, const AIVarsRecord *v, const TrackAINode *node)
{
    const QKVector vel = AICarVelocity(car);
    const uint32_t line = car->aiState.line;
    const int32_t at = v->position.node, set = v->position.set;
    const float spacing = gTrackAI->sets[0].spacing;
    const float a = QKInverseLerpClamped(1000.0f, 1500.0f, car->lineLateralSpeed);
    float n = spacing > 0.0f ? 50.0f / spacing * a * Info(40) * car->forwardSpeed : 0.0f;
    n = std::isfinite(n) ? Min(n, float(gTrackNodeCount)) : 0.0f;
    const TrackAILinePoint *p0 = line < TRACKAI_LINES ? TrackAIGetLinePoint(line, at) : nullptr;
    float d[3] = {node->forward[0], node->forward[1], node->forward[2]};
    if (p0) d[0] = p0->direction[0], d[1] = p0->direction[1], d[2] = p0->direction[2];
    float b = node->value;
    if (n > 0.0f && p0) {
        const int32_t i = int32_t(n) + 1;
        const int32_t far = TrackAIWrapNode(at, i);
        const TrackAILinePoint *p1 = TrackAIGetLinePoint(line, far);
        const TrackAINode *n1 = TrackAIGetNode(far, set);
        const float t = n / float(i);
        if (p1)
            for (int k = 0; k < 3; k++) d[k] += (p1->direction[k] - d[k]) * t;
        if (n1) b += (n1->value - b) * t;
    }
    float px = -d[2], pz = d[0];
    const float len = std::sqrt(px * px + pz * pz);
    if (len > 0.0f) px /= len, pz /= len;
    float across = vel.x * px + vel.z * pz;
    const float cb = std::cos(kPi * b);
    if (cb > 0.0f) across /= cb;
    return std::atan2(across, vel.x * d[0] + vel.y * d[1] + vel.z * d[2]);
}

// The most heading towards its line that a car can still take out before it
// gets there, the error in metres (k is half the node's width): turning back
// at about 0.3 rad/s once a reaction of 0.2 s has passed, a car at v m/s
// and heading h runs v h 0.2 + v h^2 / 0.6 metres across the road. Heading
// at the line at the angle limit alone, a car at 70 mph in a turn, where the
// curvature scaling lifts the limit, crossed its line at 0.27 rad and ran on
// to the road's edge before it had turned back.
static float ReturnHeading(const CarRecord *car, float metres)
{
    const float rate = 0.3f, reaction = 0.2f;
    const float v = car->forwardSpeed * 0.005f;
    if (!(v > 1.0f)) return 1.0e30f;
    return rate * (std::sqrt(reaction * reaction + 2.0f * metres / (v * rate)) - reaction);
}

float AIDriverSteer(CarRecord *car)
{
    const AIVarsRecord *v;
    const TrackAINode *node = CarNode(car, &v);
    AIBState *state = &car->aiState;
    if (!node || !gTrackAI) {
        sThrottleCap = 1.0f;
        return 0.0f;
    }
    GPSetCar(car);
    GPUpdateVariables(car);
    const float fs = car->forwardSpeed / k200Mph;
    const float k = node->width * 5e-5f;
    const float pos = GPGetVariable(GV_POSITION_LATERAL), ll = v->lineLateral;
    const float err = (ll - pos + state->lateralTarget) * k;
    const bool w = state->flags & (0x2000 | 0x1000 | 0x800);
    const float cs = v->sectionSpeed;
    sCf = v->sectionSpeedFactor;
    sCfAbs = std::fabs(sCf);

    // 2. heading against the line
    float h;
    if (fs < 0.75f) {
        h = QKLerp(kPi * GPFunction(GF_YAW, 0.0f, 0.0f), kPi * GPFunction(GF_YAW, 0.3f * fs, 0.0f), 0.3f);
    } else {
        h = HighSpeedHeading(car, v, node);
        car->aiValue = h;
    }
    // 3. drift angle
    const QKVector vel = AICarVelocity(car);
    const float vf = vel.x * node->forward[0] + vel.y * node->forward[1] + vel.z * node->forward[2];
    const float vlat = vel.x * node->lateral[0] + vel.y * node->lateral[1] + vel.z * node->lateral[2];
    const float d0 = std::fabs(vf) > 20.0f && std::fabs(vlat) > 20.0f ? std::atan2(vlat, vf) : 0.0f;
    const float vl = vf > 20.0f ? vlat : 0.0f;
    // 4. gain
    float g0 = Info(44);
    if (car->teamIndex >= 1 && car->teamIndex <= 3)
        g0 = Info(44) + QKInverseLerpClamped(446.94f, 1340.83f, car->speed) * (0.05f - Info(44));
    float g = (1.0f - g0) * state->lateralWeight + g0;
    if (err < 0.0f) g = -g;
    // 5, 6. angle limit and curvature scaling
    const float a = AngleLimit(car, fs), fsm = Min(fs, 1.0f);
    const float f = Opposite(cs, err) ? (1.0f - fsm * (w ? Info(24) : Info(68)) * sCfAbs) * a
                                      : (1.0f + fsm * Info(20) * sCfAbs) * a;
    // 7. error term. Heading away from the line, the term rises by 1 / 1.5
    // an error unit from 0.5 on, carried on from the first piece's 1/6 there:
    // started at (0.5 + 1.5) / 1.5 it stepped eightfold at 0.5, and every time
    // the heading crossed the line's the demand jumped with it, which at
    // speed set the steering swinging until the car spun.
    float e1;
    const float ae = std::fabs(err);
    if ((err > 0.0f && h > 0.0f) || (err < 0.0f && h < 0.0f))
        e1 = QKInverseLerpClamped(0.0f, QKLerp(3.0f, 4.0f, std::fabs(AICarYawRate(car) * 0.005f)), ae);
    else
        e1 = ae < 0.5f ? QKInverseLerpClamped(0.0f, 3.0f, ae) : Min(3.0f, (ae - 0.25f) / 1.5f);
    // 8. demand and correction
    float dd = e1 * f * g;
    if ((err > 0.0f && h > 0.0f) || (err < 0.0f && h < 0.0f)) dd = Sign(dd) * Min(std::fabs(dd), ReturnHeading(car, ae));
    float u = dd - h;
    float mDemand = std::fabs(dd - h);
    // 9. curvature memory: falls at once, climbs by 5 % of the gap
    const float q = Max(0.0f, sCf * err);
    car->aiFilter = q < car->aiFilter ? q : q + (car->aiFilter - q) * 0.95f;
    // 10.
    if (Opposite(err, u)) u *= (1.0f - QKInverseLerpClamped(1.0f, 4.0f, ae)) * 0.25f + 0.75f;
    // 11. a rear wheel off the surface at speed
    float cap = 1.0f;
    if (fs > 0.8f && (car->wheelSurface[2] > 8 || car->wheelSurface[3] > 8)) {
        cap = 0.0f;
        u *= 0.04f;
        car->aiCounter = 2;
    } else {
        car->aiCounter = 0;
    }
    // 12. curvature damping and feed-forward
    if (Opposite(cs, u)) u *= Max(0.0f, 1.0f - sCfAbs * Info(56) * fs);
    const float t3 = (fs - 0.5f) / 0.5f;
    if (t3 > 0.0f) {
        float k3 = QKLerp(sCfAbs, 1.0f - (1.0f - sCfAbs) * (1.0f - sCfAbs), Info(48));
        if (sCf < 0.0f) k3 = -k3;
        u += t3 * Info(36) * t3 * k3;
    }
    // 13. edge term
    float lo, hi;
    const uint32_t r = TrackAILateralLimits(node, state->slotMask & 0x132u, &lo, &hi);
    float dist = 100000.0f, aa = 0.0f;
    bool upper = false;
    if (r & 0xffff5555u) dist = pos - lo, aa = 1.0f;
    if (r & 0xaaaau) {
        if (hi - pos < dist) dist = hi - pos, upper = true;
        aa = 2.0f * QKInverseLerpClamped(0.0f, 2000.0f, vl);
    }
    const float half = v->position.set == 1 ? car->halfExtent[0] : v->footprint * 0.5f;
    const float scale = AINodeLateralScale(node);
    const float d = (scale > 0.0f ? Max(0.0f, dist / scale) : 0.0f) - (v->clearance + half);
    bool edge = true;
    float e = 0.0f, theta = d0;
    if (upper && d < 0.0f) {
        const float q2 = -d / 10000.0f;
        e = 1.0f;
        if (aa < 1.0f) aa = q2 + (1.0f - q2) * aa;
        theta = q2 * 0.0261799f + d0;
    } else if (aa <= 0.0f) {
        edge = false;
    } else {
        e = QKInverseLerpClamped(40000.0f * aa, 0.0f, d);
        edge = e > 0.0f;
    }
    if (edge) {
        if (upper) {
            const float r2 = QKLerp(u, -theta, aa > 1.0f ? e : e * Min(aa, 1.0f));
            if (r2 < u) {
                const float old = u;
                u = r2;
                if (car->aiDemand < 2.5f) mDemand += (old - r2) * e * aa;
            }
        } else {
            const float r2 = QKLerp(u, -theta, 0.4f * e);
            if (r2 > u) u = r2;
        }
    }
    // 14. load accumulator
    const float m = car->aiFilter, i60 = Info(60);
    float z;
    if (i60 == 0.0f) z = Max(m, 1.0f);
    else if (w) z = Max((pos - ll - i60) * sCfAbs, m - 0.7f * i60);
    else z = m - i60;
    z = Max(z, 0.0f);
    const float ref = AIRefLineSpeed(car, state->line);
    const float load = ref > 0.0f ? car->speed / ref * 6.215041e-5f * Info(28) * node->aiValue44 * mDemand * mDemand * z
                                  : 0.0f;
    const float lo0 = car->aiDemand;
    float next = (load + lo0) * 0.95f;
    if (next < lo0) next = Max(0.0f, next - 4.0f * (lo0 - next));
    car->aiDemand = std::isfinite(next) ? Min(next, 5.0f) : 0.0f;
    // 15, 16. throttle cap from the load and at the wall
    if (fs > 0.5f)
        cap = Min(cap, QKInverseLerpClamped((0.5f * sTyreFactor + 0.5f) * 2.5f,
                                            (0.9f * sTyreFactor + 0.1f) * 1.3f * (0.5f * car->meanWing + 0.5f),
                                            car->aiDemand));
    if (car->speed > k200Mph && u < 0.0f && state->lateralWeight > 0.5f && car->hitTimer == 10 && cap >= 0.0f)
        cap = 0.0f;
    // 17. the cap memory follows a lower cap at once and climbs by 0.05
    if (cap <= car->aiRamp) {
        car->aiRamp = cap;
    } else {
        car->aiRamp = Min(1.0f, car->aiRamp + 0.05f);
        cap = car->aiRamp;
    }
    sThrottleCap = cap;
    return AIDriverLimitSpeed(car, std::isfinite(u) ? u : 0.0f);
}

static float TyreFactor(const CarRecord *car)
{
    float t = 0.0f, wear = 0.0f;
    for (int w = 0; w < 4; w++) {
        for (int k = 0; k < 3; k++) t += car->tyreTemperature[w][k];
        wear += float(car->tyreWear[w]);
    }
    t /= 12.0f;
    wear *= 0.25f;
    float f;
    if (t < 90.0f) f = QKInverseLerpClamped(0.0f, 90.0f, t);
    else if (t <= 110.0f) f = 1.0f;
    else f = 1.0f - QKInverseLerpClamped(110.0f, 200.0f, t);
    return f * wear * 4.656613e-10f;
}

// A pedal value as a 5-bit field, truncated; not a number gives 0.
static uint32_t Pedal(float x)
{
    if (!(x > 0.0f)) return 0;
    return uint32_t(int32_t(Min(x, 1.0f) * 31.0f));
}

uint32_t AIDriverGetControls(CarRecord *car)
{
    const AIVarsRecord *v;
    const TrackAINode *node = CarNode(car, &v);
    if (!gTrackAI || gTrackAI->aiWord == 0 || !node) return AIDRIVER_NEUTRAL_WORD;
    uint32_t word = uint32_t(car->gear & 7) << 20 | 0x7c00u;
    if (car->flags2 & 0x80000000u) return word & ~0x7c00u;
    AIBState *state = &car->aiState;

    GPSetCar(car);
    gGPAbsolute = 0;
    gGPUseLineOffset = 0;
    GPUpdateVariables(car);
    sTyreFactor = TyreFactor(car);

    word &= ~0x3ffu;
    // The AI steers positive to the left, the control word to the right.
    CarControlPackSteer(&word, -Clamp(AIDriverSteer(car), -1.0f, 1.0f));

    float t;
    if (state->mode == 9) {
        t = 1.0f;
    } else {
        gGPUseLineOffset = state->mode != 0 ? 1 : 0;
        GPUpdateVariables(car);
        const float e = ((0.9f + 0.1f * sTyreFactor) * GPGetVariable(GV_REF_SPEED) - car->forwardSpeed) * 180.0f / 16090.0f;
        const float ws = state->flags & AIBF_SPEED_TARGET ? state->speedWeight : 0.2f;
        float lo = 0.8f;
        if (AIBIsInPitMode(state)) lo = 0.5f;
        if (RaceControlGetState() == 2) lo = 0.4f;
        if (e > 0.0f) {
            t = Min(1.0f, 0.2f * e);
        } else {
            const float g = -e / 6.0f;
            const float q = ws < 0.5f || g < 0.5f ? 0.0f : Min(1.0f, (g - 0.5f) * 2.0f);
            t = -QKInverseLerpClamped(lo, 1.0f, ws) * q;
        }
        t = GPFunction(GF_THROTTLE_ASSIST, t, 0.0f);
        t = Min(t, 1.0f + (Info(64) - 1.0f) * car->aiBrakeAssist);
        t = Min(t, sThrottleCap);
        t = Max(t, QKInverseLerpClamped(16090.0f, k200Mph, car->forwardSpeed) * QKInverseLerpClamped(0.5f, 0.8f, sCfAbs) -
                       1.0f);
    }
    t = std::isfinite(t) ? Clamp(sThrottleScale * t, -1.0f, 1.0f) : 0.0f;
    float p = car->throttle > 0.0f ? car->throttle : -car->brake;
    if (state->mode == 9 && (state->flags & 0x20000)) {
        const float target = car->setupBlock ? car->setupBlock->v[72] : 0.0f;
        t = target * 0.0020943952f * t > car->engineSpeed ? 1.0f : 0.0f;
    }
    if (t >= 0.0f) {
        p = Max(p, 0.0f);
        if (p < t) p = Min(t, p + QKLerp(0.2f, 1.0f, AIBDriverValue(GameControlSlotTeamRecord(car->index), 6)));
        else p = t;
    } else {
        p = Min(p, 0.0f);
        if (t < p) p = Max(t, p - 0.2f);
        else p = Min(t, p + 0.8f);
    }
    word &= ~(0x7c00u | 0xf8000u);
    if (p > 0.0f) word |= Pedal(p) << 10;
    else word |= Pedal(-p) << 15;
    if (state->flags & AIBF_WAIT_TIMER) {
        word &= ~0x7c00u;
        if (((word >> 15) & 31) < 12) word = (word & ~0xf8000u) | 12u << 15;
    }
    word &= ~(7u << 20);
    if (state->mode == 9) return word | 1u << 20 | 1u << 23;
    if (car->gear < 2) car->requestedGear = 2;
    return word | uint32_t(CarControlAutoGear(car) & 7) << 20;
}

// A snapshot's speed factor multiplies every AI line speed: it must be a
// number, and not below 0.
static int32_t CheckSpeedFactor(const uint8_t *bytes, char *why, uint32_t whySize)
{
    float f;
    std::memcpy(&f, bytes, sizeof f);
    if (std::isfinite(f) && f >= 0.0f) return 0;
    std::snprintf(why, whySize, "AI speed factor (not a number of 0 or more)");
    return -1;
}

void AIDriverInit() { QKGameObjectRegisterBlock(&gAISpeedFactor, sizeof gAISpeedFactor, CheckSpeedFactor); }

void AIDriverShutdown() {}
