/*
 * Operations on a car record for the race, shell and AI code, mostly reached by handle; a handle
 * without a record yields a neutral value or does nothing. Damage lives in the part states,
 * mechanicalDamage and the flags2 gear bits, and CarUpdateDamageLevel condenses them into one
 * level and the rev limit, so the repair routines call it after changing them. CarEndRace is the
 * single gate through which a car leaves the race here, and CarStopByRaceControl goes through it.
 * The gap measures combine body matrices with the AI's lateral values. Contact gathering hands out
 * slices of two shared buffers that restart when the time changes.
 */
#include "game/cars/CarOps.h"

#include "engine/QKCollide.h"
#include "engine/QKGameObjectMessage.h"
#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarPlace.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarOpsStubs.h"
#include "game/cars/CarStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Stays 0 until CarSetFuelPerLap runs; the conversions to laps test for that before dividing.
float gFuelPerLap = 0.0f;
// Indexed by the car's fuel mix. The first column scales the fuel used per lap in CarGetFuel; row
// 4 leaves it unchanged.
const float kFuelMixTable[8][2] = {
    {0.125f, 0.5f}, {0.94f, 0.94f}, {0.96f, 0.96f}, {0.98f, 0.98f},
    {1.0f, 1.0f},   {1.02f, 1.01f}, {1.04f, 1.02f}, {1.06f, 1.03f},
};

static constexpr float kRevLimitScale = 0.0020943952f;  // rpm to radians per tick
// 1000 rpm in radians per tick: the rev limit lost at engine damage 1.
static constexpr float kRadPerTick1000 = 2.0943952f;

// ---- contact buffers

namespace {
// A buffer that bodies fill one after another within a tick. fill counts the words in use, and
// stamp is the time they belong to.
struct ContactBuffer {
    uint32_t *words;
    uint32_t size;
    uint32_t fill;
    uint32_t stamp;
};
uint32_t sPhysicsWords[CAR_CONTACTS_PHYSICS];
uint32_t sPlacedWords[CAR_CONTACTS_NO_PHYSICS];
// Index 0 serves cars with physics, index 1 those without. The stamp of all ones makes the first
// gather start afresh.
ContactBuffer sBuffers[2] = {
    {sPhysicsWords, CAR_CONTACTS_PHYSICS, 0, 0xffffffffu},
    {sPlacedWords, CAR_CONTACTS_NO_PHYSICS, 0, 0xffffffffu},
};
}  // namespace

// ---- accessors

QKObjectHandle CarGetPrevCar(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->prevCar : QK_NO_OBJECT;
}

QKObjectHandle CarGetNextCar(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->nextCar : QK_NO_OBJECT;
}

void CarSetNeighbours(QKObjectHandle h, QKObjectHandle next, QKObjectHandle prev)
{
    // Writes this car's links only; the cars on either side need their own calls for the ring to
    // stay closed.
    if (CarRecord *car = CarGetRecord(h)) {
        car->nextCar = next;
        car->prevCar = prev;
    }
}

float CarGetLapFraction(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    // -1 marks a missing record, since 0 is a real place on the lap.
    return car ? car->lapFraction : -1.0f;
}

float CarGetRaceDistance(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->raceDistance : 0.0f;
}

int32_t CarGetLapsRounded(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    // The cast drops the fraction: 3.9 gives 3.
    return car ? int32_t(car->raceDistance) : 0;
}

int32_t CarGetRacePosition(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->racePosition : -1;
}

void CarSetRacePosition(QKObjectHandle h, int32_t position)
{
    // Positions count from 0, and the field holds 16 bits.
    if (CarRecord *car = CarGetRecord(h)) car->racePosition = int16_t(position);
}

QKGameObject *CarGetLapTimes(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->lapTimes : nullptr;
}

uint32_t CarGetFlags(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->flags : 0;
}

void CarSetFlags(QKObjectHandle h, uint32_t bits)
{
    // Adds bits and leaves the others set; CarClearFlags is the way to remove them.
    if (CarRecord *car = CarGetRecord(h)) car->flags |= bits;
}

void CarClearFlags(QKObjectHandle h, uint32_t bits)
{
    if (CarRecord *car = CarGetRecord(h)) car->flags &= ~bits;
}

void CarGetTrackPosition(QKObjectHandle h, TrackPosition *position, float *along)
{
    const CarRecord *car = CarGetRecord(h);
    if (!car) {
        *position = TrackPosition{-1, 0, 0.0f, 0};
        *along = 0.0f;
        return;
    }
    *position = TrackPosition{car->trackNode, car->route, car->trackFraction, car->trackWord4};
    *along = car->trackPosAlong;
}

void CarSetControlSettings(CarRecord *car, const uint32_t settings[4])
{
    // Copies the size of the record's field, so settings must supply that many bytes.
    std::memcpy(car->controlSettings, settings, sizeof car->controlSettings);
}

bool CarSetGridSlot(int32_t slot, int32_t gridSlot)
{
    CarRecord *car = CarGetRecord(DriverSlotCar(slot));
    if (!car || gridSlot < 0 || gridSlot >= int32_t(GAMECONTROL_GRID_SLOTS)) return false;
    // The car and the grid table each record the pairing, so both are written together, and only
    // after the range check.
    car->gridSlot = int8_t(gridSlot);
    gGridTable[gridSlot] = slot;
    return true;
}

void CarSetPitBox(QKObjectHandle h, int32_t box)
{
    if (CarRecord *car = CarGetRecord(h)) car->pitBox = int8_t(box);
}

int32_t CarGetTeamIndex(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? int32_t(car->teamIndex) : -1;
}

int32_t CarGetIndex(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->index : -1;
}

int32_t CarGetDriverId(const CarRecord *car)
{
    // The driver comes from the season's team record for the car's slot, not from the car itself.
    const SeasonTeamRecord *team = GameControlSlotTeamRecord(car->index);
    return team ? int32_t(team->driver) : -1;
}

int32_t CarGetDriverIdByHandle(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? CarGetDriverId(car) : -1;
}

int32_t CarGetDamageLevel(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->damageLevel : 0;
}

int32_t CarGetEndReason(QKObjectHandle h)
{
    const CarRecord *car = CarGetRecord(h);
    return car ? car->endReason : 0;
}

float CarGetWheelDamage(const CarRecord *car, uint32_t part) { return CarModelGetPartDamage(&car->model, int32_t(part)); }

void CarMarkProgress(QKObjectHandle h)
{
    if (CarRecord *car = CarGetRecord(h)) {
        // Time and distance are stamped together so that they describe the same moment.
        car->markTime = gQKCurrentTime;
        car->markDistance = car->raceDistance;
    }
}

// The lap time is lengthened by 10% before the conversion: 90000 ms becomes 1.65 minutes and gives
// about 975744 fuel units a lap.
void CarSetFuelPerLap(int32_t lapTimeMs)
{
    // ms to minutes, at the engine's full-throttle use per minute.
    gFuelPerLap = float(lapTimeMs) * 1.1f * 1.6666667e-5f * 704000.0f * 0.84f;
}

// Ignores the car's fuel mix, as does CarFuelFromLaps; CarGetFuel takes it into account.
float CarFuelToLaps(float fuel) { return gFuelPerLap > 0.0f ? fuel / gFuelPerLap : 0.0f; }

float CarFuelFromLaps(float laps) { return laps * gFuelPerLap; }

void CarGetFuel(QKObjectHandle h, int32_t *fuel, float *laps)
{
    const CarRecord *car = CarGetRecord(h);
    *fuel = car ? car->fuel : 0;
    *laps = 0.0f;
    if (!car) return;
    // The mask keeps the index inside the eight rows. Row 0 has 0.125, so the same fuel counts for
    // eight times the laps.
    const float perLap = gFuelPerLap * kFuelMixTable[car->fuelMix & 7][0];
    if (perLap > 0.0f) *laps = float(car->fuel) / perLap;
}

void CarSetWings(CarRecord *car, float front, float rear)
{
    const float *b0 = car->carData->data.blocks[0].v;
    const float *b1 = car->carData->data.blocks[1].v;
    // A setting of 0 takes block 1's value and 1 takes block 0's, with a straight line between.
    car->frontWing = b1[7] + (b0[7] - b1[7]) * front;
    car->rearWing = b1[19] + (b0[19] - b1[19]) * rear;
    // Runs the other way, from block 0 at 0 to block 1 at 1, on the average of both settings: 0.2
    // and 0.6 give 0.4.
    car->meanWing = b0[37] + (b1[37] - b0[37]) * ((front + rear) / 2.0f);
}

void CarSetSirens(QKObjectHandle h, bool on)
{
    CarRecord *car = CarGetRecord(h);
    if (!car || !(car->flags & CAR_SIRENS)) return;
    if (!on) car->flags2 &= ~(CAR2_SIREN_A | CAR2_SIREN_B);
    else if (!(car->flags2 & (CAR2_SIREN_A | CAR2_SIREN_B))) car->flags2 |= CAR2_SIREN_A;
}

FrameNode *CarGetRenderFrame(QKObjectHandle h)
{
    CarRecord *car = CarGetRecord(h);
    if (!car || !car->frame) return nullptr;
    // A record without a body of its own (not a "Car" object) keeps its frame
    // where it stands.
    const QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    // The low 16 bits only pick a slot. Comparing the full handle makes sure the slot still
    // belongs to this object before the car is placed.
    if (car->body && o && o->handle == h) CarPlaceAtRenderTime(car);
    return car->frame;
}

void CarPlaceForSessionType(QKObjectHandle h, uint32_t session)
{
    CarRecord *car = CarGetRecord(h);
    if (!car) return;
    uint32_t placement = 0;
    // The session or team 0 wins over the team ranges; teams 1 to 3 take placement 2 and the rest
    // keep 0.
    if (session == 6 || session == 8 || car->teamIndex == 0) placement = 1;
    else if (car->teamIndex <= 3) placement = 2;
    CarPlaceForSession(car, placement);
}

void CarResetContactBuffers()
{
    sBuffers[0].stamp = sBuffers[1].stamp = 0xffffffffu;
    // Cleared at once because CarContactBuffer reports fill without looking at the stamp.
    sBuffers[1].fill = 0;
}

// ---- race state

static bool IsPlayerCar(const CarRecord *car) { return car->index == gPlayerDriver; }

void CarEndRace(QKObjectHandle h, uint32_t reason)
{
    CarRecord *car = CarGetRecord(h);
    // Makes a second call harmless, so the counters and hooks below run once per ended race.
    if (!car || (car->flags & CAR_RACE_ENDED)) return;
    // A finish under a black flag is turned into a disqualification. The mask is looked up by
    // driver index, so a negative index skips the test.
    if (reason == CAR_END_FINISHED && car->index >= 0 && (RaceFlagsMask(car->index) & (1u << RACE_FLAG_BLACK))) {
        RaceRulesDisqualify(h);
        reason = CAR_END_DISQUALIFIED;
    }
    car->flags |= CAR_RACE_ENDED;
    // Zero is replaced because CarGetEndReason also returns 0 for a missing record.
    if (reason == 0) reason = CAR_END_OTHER;
    car->endReason = uint8_t(reason);
    if (car->lapTimes) LapTimesDisable(car->lapTimes);
    // A car stopped by race control is credited with the lap count from its lap times; others keep
    // the fraction, so 52.4 stays 52.4.
    if ((car->flags & CAR_STOPPED_BY_RACE_CONTROL) && car->lapTimes)
        car->countedDistance = float(LapTimesGetLap(car->lapTimes));
    else
        car->countedDistance = car->raceDistance;
    gRaceEndedCount++;
    // Spoken only to the player, in a race stopped by race control, for positions 0 to 3; position
    // 0 has its own line.
    if (IsPlayerCar(car) && (gSessionFlags & 0x400) && !(car->flags & CAR_OUT) &&
        (car->flags & CAR_STOPPED_BY_RACE_CONTROL) && gCurrentSession == int32_t(SESSION_RACE) &&
        car->racePosition >= 0 && car->racePosition <= 3)
        SpeechSay(car->racePosition == 0 ? 231 : 232, 0);
    if (car->index >= 0) RaceFlagRaise(RACE_FLAG_CHEQUERED, car->index, RACE_FLAG_UNTIL_CLEARED);
    if (car->flags & CAR_HUMAN) gRaceHumanFinishers++;
    RaceProcedureSetState(&car->procedure, 3);
    if (IsPlayerCar(car) && gMasterclassFinishHook) gMasterclassFinishHook();
}

void CarStopByRaceControl(CarRecord *car)
{
    if (!car) return;
    car->flags3 |= 0x1;
    // Must be set before CarEndRace, which reads it to choose the counted distance and the speech.
    car->flags |= CAR_STOPPED_BY_RACE_CONTROL;
    CarEndRace(car->handle, CAR_END_FINISHED);
    // The stop time and lap are recorded for the first stopped car only; later cars leave here.
    if (gRaceStopStamped) return;
    uint32_t *stats = RaceRulesGetStats();
    stats[0] = gQKCurrentTime;
    if (const CarRecord *service = CarGetRecord(DriverSlotCar(gServiceSlot)))
        if (service->lapTimes) stats[2] = uint32_t(int32_t(LapTimesGetLap(service->lapTimes)));
    gRaceStopStamped = 1;
}

bool CarCanContinueLap(const CarRecord *car)
{
    if (car->flags & CAR_NO_MORE_LAPS) return false;
    const CarRecord *leader = CarGetRecord(QKObjectHandle(RunningOrderGetCar(0)));
    if (!leader) return true;
    // In a 50-lap race each car may go on until the leader's distance rounds to 49, which happens
    // just past 48.5.
    if (lrintf(leader->raceDistance) < long(gRaceLaps) - 1) return true;
    // After that only a car level with the leader or further round the lap may go on: with the
    // leader at 0.30, a car at 0.50 may and one at 0.10 may not. The leader itself passes.
    return !(leader->lapFraction > car->lapFraction);
}

bool CarIsHumanDriven(const CarRecord *car)
{
    switch (GameControlSlotController(car->index)) {
    case CONTROLLER_LOCAL_PLAYER: return true;
    case CONTROLLER_SPECIAL: return car->index == gPlayerDriver;
    // A human's car that the AI is driving still counts as human.
    case CONTROLLER_AI: return (car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN);
    default: return false;
    }
}

// ---- damage and repairs

static int32_t GearCount(const CarRecord *car) { return int32_t(car->setupBlock->v[39]); }

int32_t CarUpdateDamageLevel(QKObjectHandle h)
{
    CarRecord *car = CarGetRecord(h);
    if (!car) return 0;
    // This option keeps full wheel damage from ending the race and caps the level at 1 near the
    // end.
    const bool easy = (gRaceOptions[0] & 0x400) != 0;
    // Takes part ids: 1 to 4 are the wheels, 7 and 8 the front and rear wings.
    auto d = [car](int32_t part) { return CarModelGetPartDamage(&car->model, part); };
    int32_t level = 0;
    if (car->model.model) {
        if (!CarModelIsPartIntact(&car->model, CAR_PART_WING_F) || !CarModelIsPartIntact(&car->model, CAR_PART_WING_R))
            level = 2;
        else if (d(7) >= 0.5f || d(8) >= 0.5f) level = 1;
    }
    bool terminal = false;
    if (!easy && (d(1) >= 1.0f || d(2) >= 1.0f)) {
        level = std::max(level, 2);
        // One destroyed front wheel is level 2; both together are level 3, and the later part
        // checks are skipped.
        if (d(1) >= 1.0f && d(2) >= 1.0f) {
            level = 3;
            terminal = true;
        }
    } else if (d(1) > 0.0f || d(2) > 0.0f) {
        level = std::max(level, 1);
    }
    if (!terminal) {
        // A single destroyed rear wheel is enough for level 3, unlike the front.
        if (!easy && (d(3) >= 1.0f || d(4) >= 1.0f)) {
            level = 3;
            terminal = true;
        } else if (d(3) > 0.0f || d(4) > 0.0f) {
            level = std::max(level, 1);
        }
    }
    if (!terminal) {
        const float *m = car->mechanicalDamage;
        // Damage above 0.5 lifts the level to 2, but slight damage counts only when nothing else
        // has been found.
        if (level < 2 && (m[0] > 0.5f || m[1] > 0.5f || m[2] > 0.5f)) level = 2;
        else if (level == 0 && (m[0] > 0.0f || m[1] > 0.0f || m[2] > 0.0f)) level = 1;
    }
    if (car->flags2 & (CAR2_ENGINE_BLOWN | CAR2_ON_FIRE)) {
        level = 3;
    } else if ((car->flags2 & CAR2_NO_FORWARD_GEAR) == CAR2_NO_FORWARD_GEAR) {
        level = 3;
    } else if (level == 0) {
        // Gear g has the bit 0x2000 << (g - 2), so gear 2 is 0x2000 and gear 5 is 0x10000. One
        // broken gear gives level 1.
        for (int32_t g = 2; g < GearCount(car) && g <= 8; g++)
            if (car->flags2 & (0x2000u << (g - 2))) level = 1;
    }
    // Recomputed from the setup on each call, so repairs restore it: 18000 rpm with engine damage
    // 0.5 becomes 17500.
    car->revLimit = car->setupBlock->v[72] * kRevLimitScale - car->mechanicalDamage[0] * kRadPerTick1000;
    if (easy && level > 1) level = 1;
    // Level 2 exists only for the comparisons above; what is stored and returned is 0, 1 or 3.
    if (level == 2) level = 1;
    const bool changed = car->damageLevel != level;
    car->damageLevel = int8_t(level);
    // Called after the new level is stored, and only when it differs from the old one.
    if (changed && gMasterclassDamageHook) gMasterclassDamageHook(car);
    return level;
}

uint32_t CarGetDamageFlags(const CarRecord *car)
{
    // Built from the current damage, not from car->damageFlags: the low four bits are wheels, then
    // the wings, the gears and the three mechanical values.
    uint32_t bits = 0;
    for (uint32_t w = 0; w < 4; w++)
        if (CarModelGetPartDamage(&car->model, int32_t(w + 1)) > 0.0f) bits |= 1u << w;
    if (CarModelIsPartDamaged(&car->model, CAR_PART_WING_F)) bits |= 0x10;
    if (CarModelIsPartDamaged(&car->model, CAR_PART_WING_R)) bits |= 0x20;
    // Covers the broken-gear bits of gears 2 to 7.
    if (car->flags2 & 0x7e000) bits |= 0x40;
    // Bit order differs from array order here: entry 0 has 0x100 and entry 1 has 0x80.
    if (car->mechanicalDamage[0] > 0.0f) bits |= 0x100;
    if (car->mechanicalDamage[1] > 0.0f) bits |= 0x80;
    if (car->mechanicalDamage[2] > 0.0f) bits |= 0x200;
    return bits;
}

static CarRecord *RepairableCar(QKObjectHandle h)
{
    CarRecord *car = CarGetRecord(h);
    // Cars without physics are left out, so the repair routines do nothing to them.
    return car && !(car->flags & CAR_NO_PHYSICS) ? car : nullptr;
}

void CarRepairPart(QKObjectHandle h, uint32_t part)
{
    CarRecord *car = RepairableCar(h);
    // Part ids start at 1; this also keeps part - 1 from wrapping below.
    if (!car || part < 1 || part >= CAR_MODEL_PART_IDS) return;
    CarModelRepairPartId(&car->model, car, int32_t(part));
    if (part <= 4) {
        // Part p is wheel p - 1, so part 3 clears bit 2 and the flags of wheel 2.
        car->damageFlags &= uint16_t(~(1u << (part - 1)));
        car->wheelFlags[part - 1] &= uint8_t(~(CAR_WHEEL_BENT | CAR_WHEEL_MISSING));
    } else if (part == 7) {
        car->damageFlags &= uint16_t(~0x10u);
    } else if (part == 8) {
        car->damageFlags &= uint16_t(~0x20u);
    }
    CarUpdateDamageLevel(h);
}

void CarRepairMechanics(QKObjectHandle h)
{
    CarRecord *car = RepairableCar(h);
    if (!car) return;
    car->damageFlags &= uint16_t(~0x380u);
    // Clears bits 11 to 19, which include the gear bits, before the current gear is selected
    // again.
    car->flags2 &= ~0xff800u;
    CarSetGear(car, car->gear);
    // Zeroed before the level update, which would otherwise keep the lowered rev limit.
    car->mechanicalDamage[0] = car->mechanicalDamage[1] = car->mechanicalDamage[2] = 0.0f;
    CarUpdateDamageLevel(h);
    car->engineSmokeTicks = 0;
    car->fireTicks = 0;
}

void CarRepairAll(QKObjectHandle h)
{
    CarRecord *car = RepairableCar(h);
    if (!car) return;
    CarModelRepairAll(&car->model, car);
    for (uint8_t &f : car->wheelFlags) f &= uint8_t(~(CAR_WHEEL_BENT | CAR_WHEEL_MISSING));
    // Comes after the parts and wheels are mended, because it ends by recomputing the level from
    // them.
    CarRepairMechanics(h);
    car->damageFlags = 0;
}

void CarFitTyre(QKObjectHandle h, uint32_t wheel)
{
    // Uses the plain lookup, so tyres can be fitted to cars without physics as well.
    CarRecord *car = CarGetRecord(h);
    if (!car || wheel >= 4) return;
    float *t = car->tyreTemperature[wheel];
    if (gGameMode == 2) {
        t[0] = 106.0f;
        t[1] = 115.0f;
        t[2] = 107.0f;
    } else {
        t[0] = t[1] = t[2] = 21.0f;
    }
    // The top of the int32 range, so a larger value means a fresher tyre.
    car->tyreWear[wheel] = 0x7fffffff;
}

// ---- start record, velocity, ghost

void CarApplyStartRecord(CarRecord *car, const uint8_t *record)
{
    // The record may be the car's own, to apply it again; memcpy must not be given overlapping
    // memory.
    if (record != car->startRecord) std::memcpy(car->startRecord, record, CAR_START_RECORD_BYTES);
    const float *b2 = car->setupBlock->v;
    CarModelOffsetBodies(&car->model, &b2[28]);
    CarModelPlaceWheels(car);
    CarModelBuildCollisionBody(car);
    uint16_t livery;
    // Copied bytewise because the record is a byte array with no promise of alignment.
    std::memcpy(&livery, car->startRecord + 6, 2);
    car->liveryIndex = int16_t(livery);
    if (car->startRecord[5]) car->flags2 |= CAR2_AUTOMATIC;
    else car->flags2 &= ~CAR2_AUTOMATIC;
    if (car->startRecord[0] & 1) car->flags |= CAR_NEUTRAL_SELECTABLE;
    else car->flags &= ~CAR_NEUTRAL_SELECTABLE;
    // Curves are rebuilt only if the car already had them, and both pointers are cleared so that
    // none is left pointing at freed memory.
    if (car->torqueCurve) {
        delete car->torqueCurve;
        delete car->engineBrakeCurve;
        car->torqueCurve = nullptr;
        car->engineBrakeCurve = nullptr;
        CarBuildCurves(car);
    }
    // Start with four driven wheels and take pairs away: exactly 0 leaves the front pair, exactly
    // 1 the rear pair, and a value such as 0.4 keeps all four.
    for (uint8_t &f : car->wheelFlags) f |= CAR_WHEEL_DRIVEN;
    if (b2[35] == 0.0f) car->wheelFlags[2] &= uint8_t(~CAR_WHEEL_DRIVEN), car->wheelFlags[3] &= uint8_t(~CAR_WHEEL_DRIVEN);
    if (b2[35] == 1.0f) car->wheelFlags[0] &= uint8_t(~CAR_WHEEL_DRIVEN), car->wheelFlags[1] &= uint8_t(~CAR_WHEEL_DRIVEN);
    CarSetGear(car, car->gear);
    if ((car->flags2 & CAR2_FUEL_MASS) && car->body) CarUpdateMass(car);
}

void CarSetVelocity(CarRecord *car, const QKVector *velocity)
{
    RigidBody *body = car->body;
    body->velocity = *velocity;
    // Woken: a body set moving is not at rest.
    body->asleep = 0;
    body->restCounter = 0;
    const QKVector &v = *velocity;
    car->speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    car->wheelSpeed = car->wheelRadius[0] * car->wheelSpin[0];
    const float *f = body->current->matrix.m[2];
    // A signed projection on the body's forward axis, so it is negative when the car slides
    // backwards, while speed is not.
    car->forwardSpeed = v.x * f[0] + v.y * f[1] + v.z * f[2];
    // Sets rolling without slip: speed 200 on a radius of 400 spins at 0.5. Missing wheels and
    // zero radii are skipped, which avoids a division by zero.
    for (uint32_t w = 0; w < 4; w++)
        if (!(car->wheelFlags[w] & CAR_WHEEL_MISSING) && car->wheelRadius[w] > 0.0f)
            car->wheelSpin[w] = car->speed / car->wheelRadius[w];
    const int32_t gears = GearCount(car);
    if (gears < 3) return;
    uint32_t *pressed = GameControlSlotPressedWord(car->index);
    // Takes the lowest forward gear that keeps the engine below its limit; if none does, the
    // highest stays selected.
    for (int32_t g = 2; g < gears; g++) {
        CarSetGear(car, g);
        car->shiftTimer = 0;
        // The gear goes into bits 20 to 22 of the slot's input word, so gear 5 is 0x500000; the
        // other bits are kept.
        if (pressed) *pressed = (*pressed & ~0x700000u) | (uint32_t(g & 7) << 20);
        car->shaftSpeed = (car->wheelSpin[2] + car->wheelSpin[3]) * 0.5f;
        // Needs CarSetGear to have run for this gear, as the ratio depends on it.
        car->engineSpeed = car->shaftSpeed * car->gearRatio;
        if (car->engineSpeed < car->revLimit) break;
    }
}

// Stops a body from gathering contacts, which depends on bit 0, and drops those it already holds
// for the current tick.
static void Unghost(RigidBody *body) { body->collisionFlags &= ~3u, body->privateNodeCount = 0; }

void CarSetGhost(CarRecord *car, bool on)
{
    if (on) {
        if (car->body) Unghost(car->body);
        for (const CarModelPartState &part : car->model.parts) {
            if (!car->model.model || !CarModelPartIsLoose(part)) continue;
            // For a loose part, state is the handle of its own object, which is asked for its
            // body.
            RigidBody *b = reinterpret_cast<RigidBody *>(QKGameObjectSend(QKObjectHandle(part.state), MSG_GET_BODY));
            if (b) Unghost(b);
        }
        car->flags2 |= CAR2_GHOST;
    } else {
        // Teams 1 to 3 get only the first collision bit back; the others get both.
        if (car->body) car->body->collisionFlags |= car->teamIndex >= 1 && car->teamIndex <= 3 ? 1u : 3u;
        car->flags2 = (car->flags2 & ~CAR2_GHOST) | CAR2_PLACE_AT_REFERENCE;
    }
}

// ---- track order and lateral measures

static float AILateral(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    // A car without AI variables counts as being on the centre line with no width.
    return v ? v->carLateral : 0.0f;
}

static float AIWidth(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v ? v->footprint : 0.0f;
}

// Walks the ring by prevCar (ahead) or nextCar (behind) to the first car on
// the car's route that passes the test; a broken ring stops after the pool.
template <typename Test>
static QKObjectHandle WalkOrder(QKObjectHandle h, bool ahead, Test test)
{
    const CarRecord *car = CarGetRecord(h);
    if (!car) return QK_NO_OBJECT;
    // The test runs on the neighbours only, never on the starting car.
    QKObjectHandle at = ahead ? car->prevCar : car->nextCar;
    for (uint32_t step = 0; step < CAR_ORDER_WALK_LIMIT; step++) {
        // Arriving back at the start means the whole ring was searched.
        if (at == QK_NO_OBJECT || at == h) return QK_NO_OBJECT;
        const CarRecord *other = CarGetRecord(at);
        if (!other) return QK_NO_OBJECT;
        if (other->route == car->route && test(other)) return at;
        at = ahead ? other->prevCar : other->nextCar;
    }
    return QK_NO_OBJECT;
}

QKObjectHandle CarFindBehindOnRoute(QKObjectHandle h)
{
    return WalkOrder(h, true, [](const CarRecord *c) {
        const float t = AILateral(c);
        // Lateral values run from -1 to 1 across the node's width, so this leaves out cars at or
        // beyond the edges.
        return t > -1.0f && t < 1.0f;
    });
}

QKObjectHandle CarFindAheadOnRoute(QKObjectHandle h)
{
    return WalkOrder(h, false, [](const CarRecord *) { return true; });
}

float CarDistanceTo(const CarRecord *a, const CarRecord *b)
{
    float d = b->lapFraction - a->lapFraction;
    // Wraps over the line: from 0.95 to 0.05 is 0.1 of a lap. The result is the way forward from a
    // to b and is not negative.
    if (d < 0.0f) d += 1.0f;
    return d * gTrackLength;
}

// Row 0 is the sideways axis, 1 up and 2 forward. The car must have a body.
static const float *Row(const CarRecord *car, uint32_t row) { return car->body->current->matrix.m[row]; }
static const QKVector &Position(const CarRecord *car) { return car->body->current->position; }

float CarTrackGap(QKObjectHandle ha, QKObjectHandle hb)
{
    const CarRecord *a = CarGetRecord(ha), *b = CarGetRecord(hb);
    if (!a || !b || a->trackNode < 0 || b->trackNode < 0) return 0.0f;
    // Lateral values on different routes have no common centre line, so the bodies' positions are
    // compared along a's sideways axis, without taking off the widths.
    if (a->route != b->route) {
        if (!a->body || !b->body) return 0.0f;
        const float *l = Row(a, 0);
        const QKVector &pa = Position(a), &pb = Position(b);
        return std::fabs((pb.x - pa.x) * l[0] + (pb.y - pa.y) * l[1] + (pb.z - pa.z) * l[2]);
    }
    const TrackAINode *na = TrackAIGetNode(a->trackNode, a->route);
    const TrackAINode *nb = TrackAIGetNode(b->trackNode, b->route);
    if (!na || !nb) return 0.0f;
    float along = 0.0f;
    for (uint32_t k = 0; k < 3; k++) along += (b->nodeCentre[k] - a->nodeCentre[k]) * na->lateral[k];
    // Halved because a lateral of 1 is half the width from the centre: width 12000 with laterals
    // 0.5 and -0.25 gives 4500.
    const float across = std::fabs((na->width * AILateral(a) - nb->width * AILateral(b)) * 0.5f);
    // Half of each footprint is taken off: with 2000 each and no centre offset, 4500 becomes 2500.
    // A negative result means overlap.
    return along + across - AIWidth(a) * 0.5f - AIWidth(b) * 0.5f;
}

// b's four box corners projected on a's lateral axis, shifted by offset.
static void ProjectCorners(const CarRecord *a, const CarRecord *b, const float offset[3], bool flat, float *lo,
                           float *hi)
{
    const float *la = Row(a, 0), *lb = Row(b, 0), *fb = Row(b, 2);
    const QKVector &pa = Position(a), &pb = Position(b);
    const float hx = b->halfExtent[0], hz = b->halfExtent[2];
    *lo = INFINITY;
    *hi = -INFINITY;
    // The signs pick the four corners from the half extents along b's own side and forward axes.
    for (int32_t sx = -1; sx <= 1; sx += 2)
        for (int32_t sz = -1; sz <= 1; sz += 2) {
            float c[3];
            const float p[3] = {pb.x, pb.y, pb.z}, o[3] = {pa.x, pa.y, pa.z};
            for (uint32_t k = 0; k < 3; k++)
                c[k] = p[k] + float(sx) * hx * lb[k] + float(sz) * hz * fb[k] + offset[k] - o[k];
            // In flat mode the height term is left out, so a slope between the cars does not
            // count.
            float s = c[0] * la[0] + c[2] * la[2];
            if (!flat) s += c[1] * la[1];
            *lo = std::min(*lo, s);
            *hi = std::max(*hi, s);
        }
}

float CarSideClearance(QKObjectHandle ha, QKObjectHandle hb, float t)
{
    const CarRecord *a = CarGetRecord(ha), *b = CarGetRecord(hb);
    if (!a || !b || !a->body || !b->body) return 0.0f;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    if (t > 0.0f) {
        // Velocities are per tick, hence 50 per second of t. The look-ahead is complete up to 0.5,
        // then fades: t = 1 uses two thirds and t = 2 or more nothing.
        const float k = 50.0f * t * std::clamp(1.0f - (t - 0.5f) * 0.6666667f, 0.0f, 1.0f);
        const QKVector &va = a->body->velocity, &vb = b->body->velocity;
        offset[0] = (vb.x - va.x) * k;
        offset[1] = (vb.y - va.y) * k;
        offset[2] = (vb.z - va.z) * k;
    }
    float lo, hi;
    ProjectCorners(a, b, offset, true, &lo, &hi);
    const float h = a->halfExtent[0];
    if (hi < -h) return -h - hi;
    if (lo > h) return lo - h;
    // Neither side is clear, so minus the shared width is returned: with h = 1000 and b from 400
    // to 2400 it is -600.
    return -(std::min(-lo, h) + std::min(hi, h));
}

float CarOverlapAlong(QKObjectHandle ha, QKObjectHandle hb)
{
    const CarRecord *a = CarGetRecord(ha), *b = CarGetRecord(hb);
    if (!a || !b || !a->body || !b->body) return 0.0f;
    const float none[3] = {0.0f, 0.0f, 0.0f};
    float lo, hi;
    ProjectCorners(a, b, none, false, &lo, &hi);
    // Positions cancel out, leaving the span of b's box on a's sideways axis: twice halfExtent[0]
    // when parallel, twice halfExtent[2] at right angles.
    return hi - lo;
}

// ---- placement and collision

void CarRaiseToRideHeight(const CarRecord *car, QKMatrix *matrix)
{
    const CarSetup *setup = car->activeSetup ? car->activeSetup : &car->setup;
    float h = -INFINITY;
    // Takes the largest height that any wheel asks for: a value of 0.03 with the mount at -2500
    // asks for 2800.
    for (uint32_t w = 0; w < 4; w++) h = std::max(h, setup->v[8 * w + 1] * 10000.0f - car->wheelMount[w].y);
    // Moves along the matrix's own up axis, so it also fits a car standing on a slope.
    for (uint32_t k = 0; k < 3; k++) matrix->m[3][k] += h * matrix->m[1][k];
}

void CarBodyGatherContacts(RigidBody *body, const QKIBox *sweptBox, uint32_t zero)
{
    const CarRecord *car = CarGetRecord(body->owner);
    if (!car) return;
    gQKCollideFlags = 1;
    ContactBuffer &buffer = sBuffers[car->flags & CAR_NO_PHYSICS ? 1 : 0];
    // The first body in a new tick empties the buffer, which makes slices from earlier ticks
    // invalid.
    if (buffer.stamp != gQKCurrentTime) {
        buffer.stamp = gQKCurrentTime;
        buffer.fill = 0;
    }
    const uint32_t room = buffer.size - buffer.fill;
    uint32_t count = 0;
    if ((body->collisionFlags & 1u) && room) {
        count = QKCollideCollectBoxHook(sweptBox, zero, buffer.words + buffer.fill, room);
        // The count is limited to the room given, so neither the body's slice nor fill can pass
        // the end of the buffer.
        count = std::min(count, room);
    }
    // Points into the shared buffer and is not owned by the body. It is set even with no contacts,
    // so an old slice is never kept.
    body->privateNodes = buffer.words + buffer.fill;
    body->privateNodeCount = int16_t(count);
    buffer.fill += count;
}

const uint32_t *CarContactBuffer(bool physics, uint32_t *fill)
{
    // The caller gets the words of the last gather, of whatever tick, and must not read past fill.
    const ContactBuffer &b = sBuffers[physics ? 0 : 1];
    *fill = b.fill;
    return b.words;
}
