/*
 * Supplies the AI's view of one car: a table of normalised quantities, functions that combine that
 * table with the racing line, and random helpers. A caller selects a car with GPSetCar and fills
 * the table with GPUpdateVariables; only then do GPGetVariable and GPFunction describe that car's
 * present state. All of this is shared global state, so working on another car means repeating
 * both calls. AIRefLineSpeed and the AICar readers take their car as an argument and don't need
 * the selection.
 */
#include "game/ai/AIGenes.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/track/TrackStubs.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstring>

static const float kPi = 3.14159265f;

const char *const gGPVariableNames[GV_COUNT] = {"one",   "speed_r", "speed_f", "speed_l", "yaw", "speed_y", "df_f",
                                                "df_r",  "lat",     "ms",      "rl",      "rs",  "ry",      "rld"};
const char *const gGPFunctionNames[GF_COUNT] = {"",      "sqrt",  "pow", "pow_2", "sin", "sin_c",
                                                "curve", "yaw",   "sd",  "ta",    "sa"};
const uint8_t gGPFunctionRanges[GF_COUNT] = {2, 0, 5, 5, 2, 2, 0, 0, 0, 1, 0};
const char *const gGPOperatorTokens[GOP_COUNT] = {" + ", " * ", " / ", " min ", " max ", " min_s "};
const char *const gGPOutputNames[3] = {"None", "Steering", "Throttle"};

CarRecord *gGPCar = nullptr;
float gGPVariables[GV_COUNT];
// The car the table was last filled for. It is set apart from gGPCar, and the two can differ:
// SpeedDelta reads the table, while GF_YAW and GF_ROAD_CURVATURE follow gGPCar.
const CarRecord *gGPVariablesCar = nullptr;
// When nonzero, the signed table entries, GF_YAW and GF_ROAD_CURVATURE become magnitudes.
// AIDriverGetControls clears it first, because steering depends on the signs.
uint32_t gGPAbsolute = 0;
// Read only while the table is being filled, so a change needs another GPUpdateVariables before it
// shows in the reference lateral.
uint32_t gGPUseLineOffset = 0;
float gAISpeedFactor = 1.0f;

QKGameObjectClass gEvolverClass = {
    0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000, "Evolver", 0,
};

QKVector AICarForward(const CarRecord *car)
{
    if (!car || !car->body || !car->body->current) return QKVector{0.0f, 0.0f, 0.0f, 0.0f};
    const QKMatrix &m = car->body->current->matrix;
    return QKVector{m.m[2][0], m.m[2][1], m.m[2][2], 0.0f};
}

QKVector AICarVelocity(const CarRecord *car)
{
    return car && car->body ? car->body->velocity : QKVector{0.0f, 0.0f, 0.0f, 0.0f};
}

// Negated to match the sense of the AI's own demands, so AIDriverLimitSpeed can compare the two
// directly.
float AICarSteer(const CarRecord *car) { return car ? -car->steer : 0.0f; }

float AICarYawRate(const CarRecord *car) { return car && car->body ? -car->body->angularVelocity.y : 0.0f; }

void GPSetCar(CarRecord *car) { gGPCar = car; }

// A result that isn't null guarantees both an AI record and an existing node; GPUpdateVariables
// relies on this when it dereferences them unchecked.
static const TrackPosition *PositionOf(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v && v->position.node >= 0 && TrackAIGetNode(v->position.node, v->position.set) ? &v->position : nullptr;
}

static float Clamp(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }

// A heading in units of pi wrapped into [-1, 1].
static float WrapUnit(float y)
{
    if (y > 1.0f) return y - 2.0f;
    if (y < -1.0f) return y + 2.0f;
    return y;
}

// The car's current line's heading at node n against the body's heading, in
// units of pi.
static float YawAt(const CarRecord *car, int32_t n)
{
    const TrackAILinePoint *p = car->aiState.line < TRACKAI_LINES ? TrackAIGetLinePoint(car->aiState.line, n) : nullptr;
    if (!p) return 0.0f;
    const QKVector f = AICarForward(car);
    // Both headings are in units of pi, so opposite sides of the seam need the wrap: a line at 0.9
    // and a body at -0.9 differ by 1.8, which becomes -0.2.
    return WrapUnit(p->heading - std::atan2(f.x, f.z) / kPi);
}

static int32_t NodesAhead(float distance)
{
    const float spacing = gTrackAI ? gTrackAI->sets[0].spacing : 0.0f;
    if (!(spacing > 0.0f)) return 0;
    const float n = distance / spacing;
    // Comparing before the cast keeps a huge quotient from overflowing the integer; one that is
    // not a number also ends at the maximum.
    return n < float(TRACKAI_MAX_NODES) ? int32_t(n) : int32_t(TRACKAI_MAX_NODES);
}

// Reads the car passed in, not gGPCar, and it must not be null. The entries are a snapshot and
// don't follow the car afterwards.
void GPUpdateVariables(CarRecord *car)
{
    float *v = gGPVariables;
    gGPVariablesCar = car;
    const TrackPosition *at = PositionOf(car);
    const AIVarsRecord *vars = AIVarsOf(car);
    const QKVector vel = AICarVelocity(car);
    v[GV_ONE] = 1.0f;
    // Speeds are in units of 180 mph: 200 mph is 17877.78, and nine tenths of that is 16090. The
    // reference speed shares this unit, so a car without a node gets one third, or 60 mph.
    v[GV_SPEED_RADAR] = car->speed / 16090.0f;
    v[GV_SPEED_FORWARDS] = car->forwardSpeed / 16090.0f;
    v[GV_SPEED_LATERAL] = 0.0f;
    if (at) {
        const TrackAINode *n = TrackAIGetNode(at->node, at->set);
        v[GV_SPEED_LATERAL] = (n->lateral[0] * vel.x + n->lateral[1] * vel.y + n->lateral[2] * vel.z) * 0.00074074f;
    }
    v[GV_YAW] = at ? YawAt(car, at->node) : 0.0f;
    v[GV_YAW_SPEED] = Clamp(AICarYawRate(car) * 50.0f / kPi, -1.0f, 1.0f);
    v[GV_DOWNFORCE_FRONT] = (car->wheelLoad[0] + car->wheelLoad[1]) * 1.9775352e-5f;
    v[GV_DOWNFORCE_REAR] = (car->wheelLoad[2] + car->wheelLoad[3]) * 1.9775352e-5f;
    v[GV_POSITION_LATERAL] = vars ? vars->carLateral : 0.0f;
    v[GV_STEERING_MAX] = CarControlSpeedBlend(0.3f, 0.2f, car->speed);
    v[GV_REF_LATERAL] = 0.0f;
    if (at) v[GV_REF_LATERAL] = gGPUseLineOffset ? AIBAddLineOffset(&car->aiState, vars->lineLateral) : vars->lineLateral;
    v[GV_REF_SPEED] = at ? AIBGetLineSpeed(&car->aiState) : 0.33333334f;
    v[GV_REF_YAW] = 0.0f;
    v[GV_REF_LATERAL_DIFF] = Clamp(v[GV_POSITION_LATERAL] - v[GV_REF_LATERAL], -1.0f, 1.0f);
    // Must come last, since the difference needs signed inputs: -0.2 against 0.3 gives 0.5, but
    // taking magnitudes first would give 0.1.
    if (gGPAbsolute)
        for (uint32_t i : {GV_SPEED_LATERAL, GV_YAW, GV_YAW_SPEED, GV_POSITION_LATERAL, GV_REF_LATERAL, GV_REF_LATERAL_DIFF})
            v[i] = std::fabs(v[i]);
}

float GPGetVariable(uint32_t index) { return index < GV_COUNT ? gGPVariables[index] : 0.0f; }

// x^n blended towards x^(n+1) by the exponent's fraction; the exponent held
// to 0..4, the span of the functions' constant.
static float Power(float x, float b)
{
    b = std::isnan(b) ? 0.0f : Clamp(b, 0.0f, 4.0f);
    const int32_t n = int32_t(b);
    const float f = b - float(n);
    // Below an exponent of 1 the blend starts from 0 instead of x^0 = 1, so an exponent of 0 gives
    // 0 and x = 0.8 with 0.5 gives 0.4.
    if (n == 0) return x * f;
    const float xn = std::pow(x, float(n));
    return xn + (xn * x - xn) * f;
}

static float SpeedDelta(float a)
{
    // The gap in mph. Below the target, throttle reaches 1 at 5 mph short. Above it, the car
    // coasts for the first 3 mph, then brakes progressively up to 6: 4.5 mph too fast gives -0.5.
    const float d = (a - gGPVariables[GV_SPEED_FORWARDS]) * 180.0f;
    if (d > 0.0f) return d * 0.2f < 1.0f ? d * 0.2f : 1.0f;
    const float u = -d / 6.0f;
    if (u < 0.5f) return -0.0f;
    return -2.0f * ((u < 1.0f ? u : 1.0f) - 0.5f);
}

static float ThrottleAssist(float a)
{
    // Braking and zero pass through; only a positive throttle is limited.
    if (!(a > 0.0f) || !gGPCar) return a;
    const float v = gGPCar->forwardSpeed, e = gGPCar->engineLoad;
    float g = 1.0f;
    // From 50 mph the engine load's shortfall counts 1.2 times, fading to once at 140 mph. A load
    // of 0.8 therefore caps the throttle at 0.76 at 50 mph and at 0.8 from 140 mph.
    if (v >= 4469.4443f) {
        const float m = (12514.444f - v) * 0.0001243008f;
        g = 1.0f + 0.2f * (m > 0.0f ? m : 0.0f);
    }
    float k = g * (e - 1.0f) + 1.0f;
    if (k < 0.1f) k = 0.1f;
    return a < k ? a : k;
}

// The car's steering rate and return rate (start record words 10 and 11).
void AICarSteerRates(const CarRecord *car, float *rate, float *back)
{
    float w[2];
    // Values outside 0 to 2, or not a number, fall back to the defaults, so a bad start record
    // can't freeze the steering.
    std::memcpy(w, car->startRecord + 40, sizeof w);
    *rate = w[0] > 0.0f && w[0] <= 2.0f ? w[0] : 0.15f;
    *back = w[1] > 0.0f && w[1] <= 2.0f ? w[1] : 0.4f;
}

// Counter-steering: a band around the line's curvature a little ahead,
// widened towards the side the body slips to; the present steering moves
// towards the target inside the band by at most the steering rates.
static float SteerAssist(float a)
{
    CarRecord *car = gGPCar;
    if (!car) return 0.0f;
    // Cleared on entry and set again only if counter-steering takes over, so the flag describes
    // the latest call.
    car->flags &= ~0x10000u;
    const float fwd = car->forwardSpeed;
    float slip = 0.0f;
    // Below 1 mph the direction of travel means little, so slip stays 0.
    if (fwd >= 89.388885f) {
        const QKVector v = AICarVelocity(car), f = AICarForward(car);
        float d = std::atan2(v.x, v.z) - std::atan2(f.x, f.z);
        if (d > kPi) d -= 2.0f * kPi;
        if (d < -kPi) d += 2.0f * kPi;
        slip = -d * 1.4285715f * 1.1f;  // in the steering's sense: positive to the right
    }
    const TrackPosition *at = PositionOf(car);
    float centre = 0.0f;
    if (at && car->aiState.line < TRACKAI_LINES) {
        const float m = fwd * 3.7290243e-5f;
        centre = TrackAILineCurvatureAhead(at->node, at->set, car->aiState.line, fwd * 2.7967683e-6f) *
                 (m < 1.0f ? m : 1.0f) * 0.8f;
    }
    const float range = CarControlSpeedFactor(nullptr, fwd);
    // Holding the centre to 0.9 of the range leaves straight ahead inside the band, even in the
    // tightest curve.
    centre = Clamp(centre, -0.9f * range, 0.9f * range);
    const float w = a > 1.0f ? (1.0f + 0.25f * (a - 1.0f) < 2.0f ? 1.0f + 0.25f * (a - 1.0f) : 2.0f) : 1.0f;
    float lo = centre - range * w, hi = centre + range * w;
    const float side = a < 0.0f ? -1.0f : 1.0f, reach = Clamp(std::fabs(a), 0.0f, 1.0f);
    float target = centre + side * reach * range * w;
    // Both sides carry the same scaling, so the threshold is a slip of 5 degrees. The band is
    // stretched to include the counter-steering target; otherwise the clamp below would cut it
    // back.
    if (std::fabs(slip) > 0.08726647f * 1.4285715f * 1.1f && (slip > 0.0f) == (side > 0.0f)) {
        const float counter = slip - AICarYawRate(car) * 100.0f;
        if (counter > hi) hi = counter;
        if (counter < lo) lo = counter;
        target = counter;
        car->flags |= 0x10000u;
    }
    target = Clamp(target, lo, hi);
    float rate, back;
    AICarSteerRates(car, &rate, &back);
    // Adding lock is limited to the plain rate, while unwinding may use twice the return rate:
    // with the defaults, 0.15 against 0.8 a call.
    const float p = AICarSteer(car), step = std::fabs(target) > std::fabs(p) ? rate : 2.0f * back;
    if (target > p) return p + step < target ? p + step : target;
    return p - step > target ? p - step : target;
}

float GPFunction(uint32_t index, float a, float b)
{
    const CarRecord *car = gGPCar;
    switch (index) {
    case GF_LINEAR: return a + b;
    case GF_SQRT: return std::sqrt(std::fabs(a));
    // Keeps the sign, unlike GF_POW_2: -0.5 squared is -0.25 here and 0.25 there. Power itself
    // gets a magnitude in both.
    case GF_POW: return a < 0.0f ? -Power(-a, b) : Power(a, b);
    case GF_POW_2: return Power(std::fabs(a), b);
    case GF_SIN: return std::sin((a + b) * 1.5707964f);
    case GF_SIN_CLAMPED: {
        const float s = a + b;
        // Holding the ends stops the sine from folding back: a sum of 1.5 would otherwise drop to
        // about 0.71.
        if (s >= 1.0f) return 1.0f;
        if (s <= -1.0f) return -1.0f;
        return std::sin(s * 1.5707964f);
    }
    case GF_ROAD_CURVATURE: {
        const TrackPosition *at = car ? PositionOf(car) : nullptr;
        if (!at || car->aiState.line >= TRACKAI_LINES) return 0.0f;
        const int32_t n = TrackAIWrapNode(at->node, NodesAhead(Clamp(a, 0.0f, 1.0f) * 3000000.0f));
        const TrackAILinePoint *p = TrackAIGetLinePoint(car->aiState.line, n);
        const float c = p ? p->curvature : 0.0f;
        return gGPAbsolute ? std::fabs(c) : c;
    }
    case GF_YAW: {
        const TrackPosition *at = car ? PositionOf(car) : nullptr;
        if (!at) return 0.0f;
        // The extra node means that even a look-ahead of 0 reads the heading one node in front of
        // the car.
        const float y = YawAt(car, TrackAIWrapNode(at->node, NodesAhead(Clamp(a, 0.0f, 1.0f) * 1000000.0f) + 1));
        return gGPAbsolute ? std::fabs(y) : y;
    }
    case GF_SPEED_DELTA: return SpeedDelta(a);
    case GF_THROTTLE_ASSIST: return ThrottleAssist(a);
    case GF_STEER_ASSIST: return SteerAssist(a);
    default: return 0.0f;
    }
}

float AIRefLineSpeed(const CarRecord *car, uint32_t line)
{
    const TrackPosition *at = PositionOf(car);
    const TrackAILateral *l = at && line < TRACKAI_LINES ? TrackAIGetLateral(line, at->node) : nullptr;
    float s = l ? float(l->speed) : 255.0f;
    // A stored 255 marks no limit, and a missing node or line is treated alike. The result is 255
    // / 180, untouched by skill or catch-up.
    if (s == 255.0f) return 1.4166666f;
    float c = 1.0f;
    float m;
    if ((gRaceOptions[0] & 0x10000) && CatchupMaxReduction(&m) && m > 0.0f) {
        const float base = car->setupBlock ? car->setupBlock->v[34] : car->powerFactor;
        // Catch-up shrinks the bonus below as the car's power falls under its base: a loss of half
        // the maximum leaves half the bonus, and the full loss leaves none.
        c = 1.0f - (base - car->powerFactor) / m;
    }
    const float d = c * gAISpeedFactor * 0.050000012f;
    const float skill = AIBDriverValue(GameControlSlotTeamRecord(car->index), 6);
    // With a speed factor of 1 and no catch-up, skill 0 drives at 0.95 of the line speed and skill
    // 1 at all of it.
    const float f = QKLerp(0.9f + d, 0.95f + d, skill);
    // Takes off 10 mph, after the 255 test so that the marker is still recognised.
    if (RaceControlGetState() == 2) s -= 10.0f;
    return s * 0.0055555557f * f;
}

uint32_t GeneRandomChance(float p)
{
    const float r = float(CrtRand()) / 32767.0f;
    return r <= p ? 1 : 0;
}

float GPRandomInRange(uint32_t kind)
{
    // Drawn before the switch, so kind 0 also uses up a random number and the sequence advances
    // equally for each kind.
    const float r = float(CrtRand()) / 32767.0f;
    switch (kind) {
    case 0: return 0.0f;
    case 1: return r;
    case 2: return 2.0f * r - 1.0f;
    case 3: return -r;
    case 4: return 10.0f * r - 5.0f;
    case 5: return 4.0f * r;
    default: return r;
    }
}

// Spans match those of GPRandomInRange by kind, except that an unknown kind leaves the value
// unbounded here.
float GPClampToRange(uint32_t kind, float value)
{
    switch (kind) {
    case 0: return 0.0f;
    case 1: return Clamp(value, 0.0f, 1.0f);
    case 2: return Clamp(value, -1.0f, 1.0f);
    case 3: return Clamp(value, -1.0f, 0.0f);
    case 4: return Clamp(value, -5.0f, 5.0f);
    case 5: return Clamp(value, 0.0f, 4.0f);
    default: return value;
    }
}

int32_t GPRandomInt(int32_t a, int32_t b)
{
    if (b < a) return a;
    // Both ends are included: 3 and 5 give a remainder of 0 to 2, hence 3, 4 or 5.
    return a + CrtRand() % (b - a + 1);
}

int32_t GPRouletteIndex(int32_t n, const float *weights)
{
    if (n <= 0) return 0;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; i++) sum += weights[i];
    // Picks in proportion to weight: with weights 1 and 3, a draw of 0.5 gives a target of 2,
    // which the running sum passes at index 1. If all weights are 0, index 0 wins.
    const float target = float(CrtRand()) / 32767.0f * sum;
    float run = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        run += weights[i];
        if (run >= target) return i;
    }
    return n - 1;
}
