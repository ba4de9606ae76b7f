/*
 * Turns the impulse of one contact into its consequences, in an order that matters. HardHit works
 * out the damage level first, RegisterHit then records who is to blame, and Penalty needs both; a
 * level of -1 means no damage was computed and so no penalty. Damage ends up in the car's model,
 * its wheel flags and its mechanical channels, while sparks and scrapes only read the contact.
 * Several tests lean on the global race options and on the current time, which also serves to pick
 * what breaks.
 */
#include "game/cars/CarContact.h"

#include "engine/QKCollide.h"
#include "engine/QKForceFeedback.h"
#include "engine/QKGameObject.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarContactStubs.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/DriverFigure.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarEffectsStubs.h"
#include "game/view/Particles.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarStubs.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceRules.h"
#include "game/shell/GameControl.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "game/track/TrackMaterials.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>

// Each value from 0 to 5 appears once, so a search that wraps round the table meets every gear it
// can break.
const uint8_t kCarGearBreakOrder[6] = {3, 5, 2, 1, 0, 4};

const SoundParams kCarCrashSoundParams = {0, 1, 0, CarCrashSoundDone};

void CarCrashSoundDone(SoundInstance *instance)
{
    // The owner is looked up by handle because the car may be gone when its sound ends; then there
    // is no flag to clear.
    if (CarRecord *car = CarGetRecord(instance->owner)) car->flags2 &= ~CAR2_CRASH_SOUND;
}

namespace {

// Race options (the first word).
enum : uint32_t {
    OPTION_STOP_ON_HARD_HIT = 0x100,
    OPTION_STOP_ON_DAMAGE = 0x200,
    OPTION_NO_MECHANICAL_DAMAGE = 0x400,
    OPTION_RADIO_BAD_DAMAGE = 0x2000,
    OPTION_PENALTIES = 0x200000,
    OPTION_CAUTIONS = 0x1000000,
};
enum : uint32_t {
    AI_FLAG_HIT_CLEARS = 0x4000000,
    SESSION_RECORDS_REPLAY = 0x8,
    SESSION_REQUEST_NEXT = 1,
};

constexpr float kHardHit = 500000.0f;
constexpr float kVeryHardHit = 2500000.0f;
constexpr float kSparkImpulse = 100000.0f;
constexpr uint32_t kMaxSparks = 5;

uint32_t Option(uint32_t bit) { return gRaceOptions[0] & bit; }
float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
QKIVector Integer(const QKVector &v) { return {int32_t(v.x), int32_t(v.y), int32_t(v.z), 0}; }
// A plain cast would wrap a large speed round to the opposite direction.
int16_t Clamp16(int32_t v) { return int16_t(std::clamp(v, -32767, 32767)); }
// The mask must be a power of two less one for an even spread: RandomIn(-512, 1023) gives -512 to
// 511.
int32_t RandomIn(int32_t low, uint32_t mask) { return low + int32_t(uint32_t(CrtRand()) & mask); }

bool LocalPlayer(const CarRecord *car)
{
    // The index is checked against the slot count before it is used to read the table.
    return car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) && gDriverSlots[car->index].inputIndex >= 0;
}
bool HumanDriven(const CarRecord *car) { return (car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN); }

// The ground below a point 1000 off a wall along the contact normal: its
// plane (normal, and the point 1000 above the hit along it). False with no
// ground within 10000. The car's own body is left out of the sweep.
bool GroundBelow(const RigidBody *body, const BodyContact *c, QKVector *normal, QKVector *point, QKVector *hitPoint)
{
    // Starting away from the wall keeps the downward sweep from beginning inside it.
    const QKVector off = {c->point.x + c->normal.x * 1000.0f, c->point.y + c->normal.y * 1000.0f,
                          c->point.z + c->normal.z * 1000.0f, 1.0f};
    const QKIVector start = Integer(off);
    const QKIVector end = {start.x, start.y - 10000, start.z, 0};
    // The group filter is global, so it is put back before any return; otherwise later sweeps
    // would go on ignoring this car.
    const uint32_t filter = gQKDynamicsGroupFilter;
    gQKDynamicsGroupFilter = body->owner;
    BodyContact hit{};
    const bool found = QKCollideSweepBox(&start, &end, &hit) != 0;
    gQKDynamicsGroupFilter = filter;
    if (!found) return false;
    CollisionHitInfo info;
    // The query names no sweep, so it has to follow directly on the one above.
    QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &info);
    *normal = {info.normal.x, info.normal.y, info.normal.z, 0.0f};
    *hitPoint = {info.point.x, info.point.y, info.point.z, 1.0f};
    *point = {info.point.x + normal->x * 1000.0f, info.point.y + normal->y * 1000.0f,
              info.point.z + normal->z * 1000.0f, 1.0f};
    return true;
}

// Up to five sparks, one per 100000 of impulse, bouncing off the floor or
// off the ground at the foot of a wall.
void Sparks(const RigidBody *body, const BodyContact *c, float impulse, bool withBody, bool floor)
{
    QKVector v;
    // Against another body the sparks take the mean of both velocities. Against the track they
    // take the sliding part only, the relative velocity with its component along the normal
    // removed.
    if (withBody) {
        v = {(body->velocity.x + c->otherVelocity.x) * 0.5f, (body->velocity.y + c->otherVelocity.y) * 0.5f,
             (body->velocity.z + c->otherVelocity.z) * 0.5f, 0.0f};
    } else {
        const float n = Dot(c->relativeVelocity, c->normal);
        v = {c->relativeVelocity.x - c->normal.x * n, c->relativeVelocity.y - c->normal.y * n,
             c->relativeVelocity.z - c->normal.z * n, 0.0f};
    }
    QKVector normal = {c->normal.x, c->normal.y, c->normal.z, 0.0f}, point = c->point, hitPoint;
    // Sparks at a wall need ground to bounce off; with none below, no spark is made.
    if (!floor && !GroundBelow(body, c, &normal, &point, &hitPoint)) return;
    const QKIVector at = Integer(c->point);
    // An impulse of 250000 would give three tries, but HardHit passes more than 500000, so all
    // five run. A failed spawn uses up its try, which keeps the loop finite when no particle is to
    // be had.
    for (uint32_t made = 0; impulse > 0.0f && made < kMaxSparks; made++, impulse -= kSparkImpulse) {
        Particle *p = ParticleSpawn(5, &at);
        if (!p) continue;
        p->vx = Clamp16(int32_t(v.x) + RandomIn(-512, 1023));
        // The random part is 512 to 2559, never negative, so sparks are thrown upwards relative to
        // v.
        p->vy = Clamp16(int32_t(v.y) + RandomIn(512, 2047));
        p->vz = Clamp16(int32_t(v.z) + RandomIn(-512, 1023));
        ParticleSetDirection(p, &normal);
        ParticleSetSpeedAlong(p, &point);
    }
}

// Scrape particles of a touching contact on a material that throws them.
void Scrape(const RigidBody *body, const BodyContact *c, float impulse, float slide, bool floor)
{
    // Without slide the contact needs an impulse above 10000 and no masterclass running; with
    // slide only the slide counts, and it must pass 150000.
    if (slide == 0.0f ? !(impulse > 10000.0f) || gMasterclassActive != 0 : !(slide > 150000.0f)) return;
    if (c->surface == 0xff || !MaterialsScrapeTable(MaterialsEntryOfId(c->surface))) return;
    const float along = float(CrtRand() & 15) * 39.24f;
    const float n = Dot(c->relativeVelocity, c->normal);
    // The speed n along the normal is replaced by a random 0 to 588.6 away from the surface, and
    // four fifths of the sum is kept.
    const QKVector v = {(c->relativeVelocity.x + c->normal.x * (along - n)) * 0.8f,
                        (c->relativeVelocity.y + c->normal.y * (along - n)) * 0.8f,
                        (c->relativeVelocity.z + c->normal.z * (along - n)) * 0.8f, 0.0f};
    const QKIVector at = Integer(c->point);
    const QKVector normal = {c->normal.x, c->normal.y, c->normal.z, 0.0f};
    Particle *last = nullptr;
    bool wallPiece = false;
    if (floor) {
        last = ParticleSpawn(4, &at);
        if (last) {
            ParticleSetDirection(last, &normal);
            ParticleSetSpeedAlong(last, &c->point);
        }
    } else {
        if (impulse > 20000.0f) {
            last = ParticleSpawn(6, &at);
            wallPiece = last != nullptr;
        }
        QKVector groundNormal, plane, hitPoint;
        if (GroundBelow(body, c, &groundNormal, &plane, &hitPoint)) {
            if (Particle *p = ParticleSpawn(4, &at)) {
                ParticleSetDirection(p, &groundNormal);
                ParticleSetSpeedAlong(p, &hitPoint);
                // A ground piece after a wall piece keeps its own motion.
                last = wallPiece ? nullptr : p;
            }
        }
    }
    if (!last) return;
    ParticleSetVelocity(last, &v, 1.0f);
    last->vx = Clamp16(last->vx + RandomIn(-128, 255));
    last->vy = Clamp16(last->vy + RandomIn(-64, 255));
    last->vz = Clamp16(last->vz + RandomIn(-128, 255));
    // Bits 4 and 5 get a random value from 0 to 3; the mask keeps the other six bits.
    last->frame = uint8_t((last->frame & 0xcf) | (uint32_t(CrtRand() & 3) << 4));
}

// The model's part of an id hit: the wheel bends, takes the part's damage
// and, with mechanical damage on, comes off at full damage.
void WheelHit(CarRecord *car, int32_t partId)
{
    if (partId < CAR_PART_WHEEL_FL || partId > CAR_PART_WHEEL_RR) return;
    // Relies on the four wheel ids being consecutive and in the same order as the car's wheel
    // arrays.
    const uint32_t w = uint32_t(partId - CAR_PART_WHEEL_FL);
    const int32_t ordinal = CarModelPartOrdinal(&car->model, partId);
    // A model without this part reads as damage 0: the wheel is marked bent but stays on.
    const float damage = ordinal >= 0 ? car->model.parts[ordinal].damage : 0.0f;
    car->wheelFlags[w] |= CAR_WHEEL_BENT;
    car->wheelDamage[w] = damage;
    if (!Option(OPTION_NO_MECHANICAL_DAMAGE) && damage >= 1.0f) car->wheelFlags[w] |= CAR_WHEEL_MISSING;
}

// Returns the damage level it computed, -1 when it computed none.
int32_t HardHit(CarRecord *car, RigidBody *body, BodyContact *c, float impulse, bool withBody, bool floor)
{
    // Only cars without the human flag stop here; a human car can stop through the damage level
    // further down.
    if (Option(OPTION_STOP_ON_HARD_HIT) && impulse > kVeryHardHit && !(car->flags & CAR_HUMAN))
        car->flags |= CAR_STOPPED;
    const bool damage = (car->flags & CAR_REALISM) != 0;
    int32_t part = -1, level = -1;
    if (damage) {
        part = CarModelHit(&car->model, car, c, impulse);
        if (!Option(OPTION_NO_MECHANICAL_DAMAGE)) {
            if (impulse > kVeryHardHit) car->flags2 |= CAR2_ON_FIRE;
            // The amount runs from 0 at 500000 to 1 at 3000000, so an impulse of 1750000 adds 0.5.
            CarAddMechanicalDamage(car, QKInverseLerpClamped(kHardHit, 3000000.0f, impulse));
        }
        // Has to come after CarModelHit, so that the level includes the damage of this hit.
        level = CarUpdateDamageLevel(car->handle);
    }
    if (part != -1) {
        WheelHit(car, part);
        if (Option(OPTION_STOP_ON_DAMAGE) && level >= 2) {
            car->flags |= CAR_STOPPED;
            // A human car stopped while the session records a replay also ends the run and asks
            // for the next session.
            if ((car->flags & CAR_HUMAN) && (gSessionFlags & SESSION_RECORDS_REPLAY)) {
                gPendingSessionRequest = SESSION_REQUEST_NEXT;
                gQKRunAbort = 1;
            }
        }
        if (car->index == gViewedDriver && level >= 1)
            PitRadioCarEvent(car->handle, level >= 2 && Option(OPTION_RADIO_BAD_DAMAGE) ? 6u : 2u);
    }
    // The caution depends on the level alone, so it can be raised even when no model part was
    // found.
    if (damage && level >= 2 && Option(OPTION_CAUTIONS)) {
        RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
        RaceControlSetState(2);
    }
    Sparks(body, c, impulse, withBody, floor);
    return level;
}

// The hit of another car: the AI's hit state, the driver's gesture, and the
// blame, which passes along from a car still in the hit state.
void RegisterHit(CarRecord *car, const CarRecord *other)
{
    // Ignoring a car that already blames this one stops the second side of a contact from blaming
    // back. It also keeps blame that is passed along from making a car its own hitter.
    if (!other || other == car || other->lastHitBy == car->handle) return;
    if (!HumanDriven(other) && !(other->flags2 & CAR2_HIT_BY_HUMAN)) return;
    AIBSetHitTicks(&car->aiState, 50);
    car->aiState.flags &= ~AI_FLAG_HIT_CLEARS;
    // The gesture starts only once the previous hit has run out, so a long contact does not
    // restart it each time.
    if (!car->hitTimer) DriverStartGesture(car, 1, 2, false);
    car->flags2 |= CAR2_HIT_BY_HUMAN;
    // If human H pushes A into B, A is not human-driven but carries the hit flag, so B records H
    // and not A.
    car->lastHitBy = HumanDriven(other) ? other->handle : other->lastHitBy;
    car->hitTimer = 255;
}

void Penalty(const CarRecord *car, int32_t level)
{
    // The hit flag may stem from an earlier contact: a car knocked into a wall while still in the
    // hit state counts against its hitter.
    if (!Option(OPTION_PENALTIES) || level < 1 || !(car->flags2 & CAR2_HIT_BY_HUMAN)) return;
    // Blame on a car that is gone lands on nobody.
    CarRecord *hitter = CarGetRecord(car->lastHitBy);
    if (!hitter) return;
    // A yellow flag counts only after it has been out for more than 20000 of clock time. The
    // signed difference stays right when the unsigned clock wraps.
    const bool caution = RaceControlGetState() == 2 &&
                         int32_t(gQKCurrentTime - RaceRulesGetFlagTime(RACE_FLAG_YELLOW)) > 20000;
    if (RaceProcedureState(&hitter->procedure) == 1 || caution) RaceProcedureBlackFlag(&hitter->procedure, 2);
}

}  // namespace

int32_t CarFirstWheelPoint(const CarRecord *car)
{
    // Ten points give 6. Without a body, or with fewer than four points, the result is 0 and every
    // point counts as a wheel.
    return car->body && car->body->pointCount >= 4 ? int32_t(car->body->pointCount) - 4 : 0;
}

void CarContactCallback(RigidBody *body, BodyContact *c, float impulse, float slide)
{
    CarRecord *car = CarGetRecord(body->owner);
    if (!car) return;
    // Signed: the other side of a pair (-1) is no point of this body.
    const int32_t point = c->pointIndex, first = CarFirstWheelPoint(car);
    const bool wheelPoint = point >= first && point >= 0;
    // Added up, since a wheel may have several contacts, and done before the return below so that
    // cars without physics get their wheel load too.
    if (wheelPoint && point - first < 4) car->wheelExtraLoad[point - first] += impulse;
    if (car->flags & CAR_NO_PHYSICS) return;

    const bool withBody = (c->flags & QKCONTACT_MOVING) != 0;
    // A normal within about 45 degrees of straight up counts as floor, anything steeper as wall.
    const bool floor = c->normal.y > 0.7f;
    if (!wheelPoint && !withBody) car->flags3 |= floor ? CAR3_GROUND_CONTACT : CAR3_WALL_CONTACT;

    if (LocalPlayer(car)) {
        // Both ranges begin below zero, so an impulse of 0 still gives 0.5 and 0.2. Taking the
        // maximum keeps a light contact from weakening the shake of a heavy one.
        const float a = QKInverseLerpClamped(-200000.0f, 200000.0f, impulse);
        const float b = QKInverseLerpClamped(-500000.0f, 2000000.0f, impulse);
        float first_, second;
        QKInputForceGetVibration(0, &first_, &second);
        QKInputForceSetVibration(0, std::max(first_, a), std::max(second, b));
    }

    int32_t level = -1;
    // Wheel points are left out, as hard landings on the tyres would otherwise damage the car.
    if (impulse > kHardHit && !wheelPoint) level = HardHit(car, body, c, impulse, withBody, floor);
    if (withBody) car->aiDemand += impulse * 5e-6f;
    if (withBody) RegisterHit(car, CarGetRecord(c->otherHandle));
    if (!wheelPoint) Penalty(car, level);
    Scrape(body, c, impulse, slide, floor);
}

void CarAddMechanicalDamage(CarRecord *car, float amount)
{
    const uint32_t t = gQKCurrentTime;
    const bool anyForward = (car->flags2 & CAR2_NO_FORWARD_GEAR) != CAR2_NO_FORWARD_GEAR;
    // Time picks the target. Small amounts, or a car with no forward gear left, only reach
    // channels 0 to 2; larger ones get a fourth outcome. At t = 1020 an amount of 0.5 gives 51 & 3
    // = 3, a gear.
    const uint32_t k = amount <= 0.4f || !anyForward ? (t / 20) % 3 : (t / 20) & 3;
    if (k < 3) {
        car->mechanicalDamage[k] = std::min(car->mechanicalDamage[k] + amount, 1.0f);
        return;
    }
    // With at most eight gears every usable forward gear but gear 8 is in
    // the order, and gear 8 is never broken here.
    const uint32_t start = (t / 80) % 6;
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t bit = CAR2_GEAR_BROKEN << kCarGearBreakOrder[(start + i) % 6];
        if (car->flags2 & bit) continue;
        car->flags2 |= bit;
        CarSetGear(car, car->gear);
        return;
    }
}

void CarBreakPartStrength(CarRecord *car, int32_t partId, float strength)
{
    const int32_t ordinal = CarModelPartOrdinal(&car->model, partId);
    // Covers both a model without the part and an ordinal beyond its part count, before the
    // ordinal is used.
    if (ordinal < 0 || uint32_t(ordinal) >= car->model.model->partCount) return;
    CarModelDamagePart(&car->model, car, ordinal, strength);
    CarUpdateDamageLevel(car->handle);
    if (partId >= CAR_PART_WHEEL_FL && partId <= CAR_PART_WHEEL_RR) {
        const uint32_t w = uint32_t(partId - CAR_PART_WHEEL_FL);
        car->wheelFlags[w] |= CAR_WHEEL_BENT;
        // Strength alone decides here; unlike in WheelHit, the mechanical-damage option is not
        // asked.
        if (strength >= 1.0f) car->wheelFlags[w] |= CAR_WHEEL_MISSING;
    }
}

void CarBreakPart(CarRecord *car, int32_t partId) { CarBreakPartStrength(car, partId, 1.0f); }
