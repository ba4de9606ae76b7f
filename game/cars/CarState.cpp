/*
 * Packs one car's whole state into a flat byte record and rebuilds the car from it. A record is a
 * fixed part, a team block for human cars, two control settings, four wheel blocks, then the body,
 * model, AI and race-procedure states and three trailing words. CarSaveState and CheckRecord
 * compute the same offsets separately, so a layout change has to be made in both, and in the reads
 * of CarRestoreState. CarRestoreState checks the record first, creates the car from a creation
 * record, then writes the saved values over what the create left, in an order where later steps
 * use earlier ones.
 */
#include "game/cars/CarState.h"

#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBehaviour.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarOps.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Game modes that change a restored car's controller.
constexpr uint32_t kModeReplayPlayback = 6;
constexpr uint32_t kModeSpecialA = 10, kModeSpecialB = 11;
// Team word 26 (the livery texture) of the service car when no team drives it.
constexpr uint16_t kNoLivery = 0xffff;
constexpr uint32_t kTrailerBytes = 12;   // latched word, checksum, pit-crew word

// The bit pattern is copied, not converted, so 1.0f gives 0x3f800000 and a NaN or negative zero
// comes through a save and restore unchanged. The checksum also adds these patterns instead of
// float values.
uint32_t Bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}
float Float(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
void PutF32(uint8_t *p, float v) { RacePutU32(p, Bits(v)); }
float GetF32(const uint8_t *p) { return Float(RaceGetU32(p)); }
void PutF32s(uint8_t *p, const float *v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) PutF32(p + 4 * i, v[i]);
}
void GetF32s(const uint8_t *p, float *v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) v[i] = GetF32(p + 4 * i);
}
// All 16 bytes are written, w included. SaveWheel relies on this order when it puts another value
// over the w slot afterwards.
void PutVector(uint8_t *p, const QKVector &v)
{
    const float f[4] = {v.x, v.y, v.z, v.w};
    PutF32s(p, f, 4);
}
QKVector GetVector(const uint8_t *p) { return QKVector{GetF32(p), GetF32(p + 4), GetF32(p + 8), GetF32(p + 12)}; }

// Rounds up to a multiple of to, which must be a power of two for the mask to work: Align(13, 4)
// is 16, and Align(16, 4) stays 16.
uint32_t Align(uint32_t at, uint32_t to) { return (at + to - 1) & ~(to - 1); }

// The five strings of a human car's team block: the driver's first two
// (the player's own name where the season holds none) and the team's three.
void TeamStrings(const CarRecord *car, const char *out[CAR_STATE_STRINGS])
{
    const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
    const SeasonDriverRecord *driver = team ? SeasonTeamDriver(team) : nullptr;
    const char *own = GameControlDriverName(car->index);
    // A non-empty own name goes first, then the season driver's text. Every slot ends up with a
    // string, empty at worst, so WriteString can take its length without a null test.
    out[0] = own && own[0] ? own : driver ? SeasonText(driver->texts[0]) : "";
    out[1] = driver ? SeasonText(driver->texts[1]) : "";
    out[2] = team ? SeasonText(team->name) : "";
    out[3] = team ? SeasonText(team->text2) : "";
    out[4] = team ? SeasonText(team->text3) : "";
}

// One string within its room, ended, padded with zeros to 4 bytes from the
// record's start (not the address), so a record reads the same wherever the
// stream puts it.
uint32_t WriteString(uint8_t *record, uint32_t at, const char *text)
{
    // Longer text is cut to leave one byte for the ending zero. With at 8, "Bob" fills 8 to 10,
    // gets one zero and returns 12; "Anna" fills 8 to 11, gets four zeros and returns 16.
    const size_t n = std::min(std::strlen(text), size_t(CAR_STATE_STRING_ROOM - 1));
    std::memcpy(record + at, text, n);
    const uint32_t end = Align(at + uint32_t(n) + 1, 4);
    std::memset(record + at + n, 0, end - at - n);
    return end;
}

// Where the team block's strings end: null when one is not ended inside
// size bytes or does not fit its room.
const char *StringsEnd(const uint8_t *in, uint32_t size, uint32_t *end, uint32_t strings[CAR_STATE_STRINGS])
{
    static const char *const kNames[CAR_STATE_STRINGS] = {"driver string 0", "driver string 1", "team string 0",
                                                         "team string 1", "team string 2"};
    // The strings start after the block's four 16-bit words: three textures and the car number.
    uint32_t at = CAR_STATE_TEAM_AT + 8;
    for (uint32_t s = 0; s < CAR_STATE_STRINGS; s++) {
        // The alignment below can carry at past the end of the record, so this test must come
        // before size - at, which is unsigned and would wrap to a huge length.
        if (at >= size) return kNames[s];
        const void *stop = std::memchr(in + at, 0, size - at);
        if (!stop) return kNames[s];
        const uint32_t n = uint32_t(static_cast<const uint8_t *>(stop) - (in + at));
        // The ending zero counts towards the room, the same limit WriteString cuts to, so a string
        // it wrote passes.
        if (n + 1 > CAR_STATE_STRING_ROOM) return kNames[s];
        strings[s] = at;
        at = Align(at + n + 1, 4);
    }
    *end = at;
    return nullptr;
}

// Saving asks this of the car's flags and reading asks it of the same word stored at byte 56, so
// both sides agree on whether the block is there.
bool HasTeamBlock(uint32_t flags) { return (flags & CAR_HUMAN) != 0; }

// The record's layout past the fixed part.
struct Layout {
    // Offsets from the record's start. The string offsets are zero when the record has no team
    // block, so they may be used only after HasTeamBlock says yes.
    uint32_t strings[CAR_STATE_STRINGS];
    uint32_t settingsAt, wheelsAt, bodyAt, modelAt, aiAt, procedureAt, trailerAt, end;
};

// The car data's gear count (block 2 value 39), held as the drivetrain
// holds it.
int32_t GearCountOf(const CarDataRecord *data)
{
    const float n = data->data.blocks[2].v[39];
    // Written as a negated comparison so that a NaN also falls to the minimum. Between the limits
    // the fraction is dropped, so 5.9 gives 5 gears.
    if (!(n >= float(CAR_GEARS_MIN))) return CAR_GEARS_MIN;
    if (n >= float(CAR_GEARS_MAX)) return CAR_GEARS_MAX;
    return int32_t(n);
}

// The usual source of car facts for CheckRecord: it answers from the car data in memory and
// returns false when the list index has none.
bool LoadedFacts(uint32_t listIndex, CarStateCarFacts *out)
{
    const CarDataRecord *data = CarDataFind(listIndex);
    if (!data) return false;
    out->gears = GearCountOf(data);
    out->parts = data->model.partCount;
    return true;
}

// The whole check; fills the layout of a sound record.
const char *CheckRecord(const uint8_t *in, uint32_t size, Layout *l,
                        bool (*facts)(uint32_t, CarStateCarFacts *) = LoadedFacts)
{
    // Returns null for a good record, else the name of the first field refused. This length test
    // makes every fixed offset below readable; each later block is likewise measured before it is
    // read.
    if (size < CAR_STATE_FIXED_BYTES) return "length (shorter than the fixed part)";
    if (in[48] >= CAR_POOL_SIZE) return "index";
    if (in[49] >= gSeason.teamCount) return "teamIndex";
    if (in[52] < CONTROLLER_LOCAL_PLAYER || in[52] > CONTROLLER_PLACED) return "controller";
    // The byte is signed: 0xf8 is -8 and passes, 0xf7 is -9 and is refused.
    if (int8_t(in[53]) < -8 || int8_t(in[53]) > 8) return "jacker";
    if (in[54] > 7) return "fuelMix";
    CarStateCarFacts car{};
    // Byte 2 of the start record is the car-list index. The facts have to be fetched before the
    // gear and part-mask tests, which are measured against this car's own counts.
    if (!facts(in[2], &car)) return "startRecord (car-list index without car data)";
    // Gears are stored from zero, so a car with 6 gears accepts 0 to 5.
    if (int32_t(in[519]) >= car.gears) return "gear";
    if (int8_t(in[163]) < -6 || int8_t(in[163]) > 4) return "shiftTimer";
    const uint32_t damage = RaceGetU32(in + 540);
    if (damage != 0 && damage != 1 && damage != 3) return "damageLevel";
    const int8_t route = int8_t(in[162]);
    if (route != 0 && route != 1 && route != -1) return "route";
    const int16_t node = int16_t(RaceGetU16(in + 166));
    // A node of -1 is accepted and makes the restore skip the node centre. Other values must index
    // an existing node of the loaded track, so the track has to be loaded before the check.
    if (node < -1 || (node >= 0 && node >= gTrackNodeCount)) return "trackNode";

    uint32_t next = CAR_STATE_TEAM_AT;
    std::memset(l->strings, 0, sizeof l->strings);
    if (HasTeamBlock(RaceGetU32(in + 56)))
        if (const char *bad = StringsEnd(in, size, &next, l->strings)) return bad;
    // Eight zero bytes come before the two settings words. If the strings end at 700, the settings
    // are at 708 and the wheels at Align(716, 16), which is 720; CarSaveState does the same sum.
    l->settingsAt = next + 8;
    l->wheelsAt = Align(next + 16, 16);
    l->bodyAt = l->wheelsAt + 4 * CAR_STATE_WHEEL_BYTES;
    // Must precede the subtraction size - l->bodyAt below, which would wrap round for a short
    // record and hand the body check a false length.
    if (size < l->bodyAt) return "length (short of the wheel blocks)";
    uint32_t used = 0;
    if (const char *bad = QKDynamicsCheckBody(in + l->bodyAt, size - l->bodyAt, &used)) {
        // The buffer is static because its address is returned to the caller. The text holds until
        // the next refusal of the same kind overwrites it.
        static char why[80];
        std::snprintf(why, sizeof why, "body state (%s)", bad);
        return why;
    }
    l->modelAt = l->bodyAt + used;
    if (size - l->modelAt < CAR_MODEL_SAVE_FIXED) return "model state (length)";
    // The model state carries its own copy of the car index, and the two must agree.
    if (RaceGetU32(in + l->modelAt) != in[48]) return "model state (car index)";
    const uint32_t mask = RaceGetU32(in + l->modelAt + 4);
    // Shifting a 32-bit mask by 32 or more is undefined in C++, so such models skip the test, and
    // every mask bit is then a valid part. With 5 parts, 0x1f passes and 0x20 is refused.
    if (car.parts < 32 && (mask >> car.parts) != 0) return "model state (mask past the model's parts)";
    // Only parts with a set mask bit have a damage and state pair: mask 0x0b has three bits set,
    // so three pairs follow the fixed part.
    const uint32_t parts = uint32_t(__builtin_popcount(mask));
    used = CAR_MODEL_SAVE_FIXED + CAR_MODEL_SAVE_PART * parts;
    if (size - l->modelAt < used) return "model state (length)";
    for (uint32_t p = 0; p < parts; p++) {
        const uint8_t *pair = in + l->modelAt + CAR_MODEL_SAVE_FIXED + CAR_MODEL_SAVE_PART * p;
        const float damage = GetF32(pair);
        // The negated range test refuses a NaN as well as values outside 0 to 1.
        if (!(damage >= 0.0f && damage <= 1.0f)) return "model state (damage)";
        const uint32_t state = RaceGetU32(pair + 4);
        // A state that is neither attached nor broken off is taken as an object handle, whose low
        // 16 bits must be a valid object slot.
        if (int32_t(state) != CAR_PART_ATTACHED && int32_t(state) != CAR_PART_BROKEN_OFF &&
            (state & 0xffffu) >= QKGAMEOBJECT_MAX_OBJECTS)
            return "model state (part state)";
    }
    l->aiAt = l->modelAt + used;
    if (const char *bad = AIBCheckState(in + l->aiAt, size - l->aiAt, &used)) {
        static char why[80];
        std::snprintf(why, sizeof why, "AI state (%s)", bad);
        return why;
    }
    l->procedureAt = l->aiAt + used;
    if (size - l->procedureAt < RACE_PROCEDURE_SAVE_BYTES) return "race procedure (length)";
    if (const char *bad = RaceProcedureCheck(in + l->procedureAt)) {
        static char why[80];
        std::snprintf(why, sizeof why, "race procedure (%s)", bad);
        return why;
    }
    l->trailerAt = l->procedureAt + RACE_PROCEDURE_SAVE_BYTES;
    if (size - l->trailerAt < kTrailerBytes) return "length (short of the trailing words)";
    l->end = l->trailerAt + kTrailerBytes;
    // The blocks have to add up to the exact size, so surplus bytes are refused just as missing
    // ones are.
    if (l->end != size) return "length (longer than its states)";
    return nullptr;
}

// The stored player set-up of the current track, for the session being run.
const CarSetup *TrackDefaultSetup()
{
    // Null without a current track or a profile record for it; the restore then leaves the car on
    // its own set-up.
    if (!gCurrentTrackRecord) return nullptr;
    ProfileTrackRecord *r = PlayerProfileFindTrackRecord(gCurrentTrackRecord->trackId);
    if (!r) return nullptr;
    return gCurrentSession == SESSION_QUALIFY ? &r->qualifySetup : &r->raceSetup;
}

// Only player-type controllers are changed; AI and placed cars keep theirs. In replay playback a
// local player becomes a replay car, so recorded input drives it instead of live input.
uint32_t RestoredController(uint32_t controller)
{
    if (gGameMode == kModeReplayPlayback && (controller == CONTROLLER_LOCAL_PLAYER || controller == CONTROLLER_SPECIAL))
        return CONTROLLER_REPLAY;
    if ((gGameMode == kModeSpecialA || gGameMode == kModeSpecialB) && controller == CONTROLLER_LOCAL_PLAYER)
        return CONTROLLER_SPECIAL;
    return controller;
}

// Each of the first three vectors is written with its w, then a tyre temperature is laid over that
// w. Swapping such a pair would lose the temperature. The ground point keeps its own w, so the
// scalars start at 64.
void SaveWheel(const CarRecord *car, uint32_t w, uint8_t *p)
{
    PutVector(p + 0, car->wheelMount[w]);
    PutF32(p + 12, car->tyreTemperature[w][0]);
    PutVector(p + 16, car->wheelNormal[w]);
    PutF32(p + 28, car->tyreTemperature[w][1]);
    PutVector(p + 32, car->wheelFrictionPrev[w]);
    PutF32(p + 44, car->tyreTemperature[w][2]);
    PutVector(p + 48, car->groundPoint[w]);
    PutF32(p + 64, car->wheelSpinAngle[w]);
    PutF32(p + 68, car->wheelSpin[w]);
    PutF32(p + 72, car->wheelSlip[w]);
    PutF32(p + 76, car->wheelHeight[w]);
    p[80] = car->wheelFlags[w];
    p[81] = car->wheelAirTicks[w];
    PutF32(p + 84, car->wheelDriveTorque[w]);
    RacePutU32(p + 88, uint32_t(car->tyreWear[w]));
    PutF32(p + 92, car->tyreDeflection[w]);
    PutF32(p + 96, car->wheelLoad[w]);
    PutF32(p + 100, car->brakeLimit[w]);
}

void RestoreWheel(CarRecord *car, uint32_t w, const uint8_t *p)
{
    // In the first three vectors the w slot holds a temperature, so w is set to 1 here instead of
    // being read.
    auto vector = [p](uint32_t at) {
        QKVector v = GetVector(p + at);
        v.w = 1.0f;
        return v;
    };
    car->wheelMount[w] = vector(0);
    car->tyreTemperature[w][0] = GetF32(p + 12);
    car->wheelNormal[w] = vector(16);
    car->tyreTemperature[w][1] = GetF32(p + 28);
    car->wheelFrictionPrev[w] = vector(32);
    car->tyreTemperature[w][2] = GetF32(p + 44);
    car->groundPoint[w] = GetVector(p + 48);
    // The steer angle is not in the record. The front wheels, 0 and 1, derive it from the
    // steering, so car->steer must be restored first: a steer of 0.5 gives -0.35. The rear wheels
    // get 0.
    car->wheelSteerAngle[w] = w < 2 ? car->steer * -0.7f : 0.0f;
    car->wheelSpinAngle[w] = GetF32(p + 64);
    car->wheelSpin[w] = GetF32(p + 68);
    car->wheelSlip[w] = GetF32(p + 72);
    car->wheelHeight[w] = GetF32(p + 76);
    car->wheelFlags[w] = p[80];
    car->wheelAirTicks[w] = p[81];
    car->wheelDriveTorque[w] = GetF32(p + 84);
    car->tyreWear[w] = int32_t(RaceGetU32(p + 88));
    car->tyreDeflection[w] = GetF32(p + 92);
    car->wheelLoad[w] = GetF32(p + 96);
    car->brakeLimit[w] = GetF32(p + 100);
    car->wheelExtraLoad[w] = 0.0f;
}

// Damage flags from the restored damage: wheels (bits 1 to 8 by wheel
// index), the wings, a broken gear and the three mechanical values.
uint16_t DamageFlags(const CarRecord *car)
{
    // Reads the wheel damage, the model's part damage, flags2 and the mechanical damage, so all
    // four must be restored before the call.
    uint16_t f = 0;
    for (uint32_t w = 0; w < 4; w++)
        if (car->wheelDamage[w] > 0.0f) f |= uint16_t(1u << w);
    if (CarModelGetPartDamage(&car->model, CAR_PART_WING_F) > 0.0f) f |= 0x10;
    if (CarModelGetPartDamage(&car->model, CAR_PART_WING_R) > 0.0f) f |= 0x20;
    // The mask covers bits 13 to 18 of flags2, and one set bit is enough to raise the flag.
    if (car->flags2 & 0x7e000u) f |= 0x40;
    if (car->mechanicalDamage[0] > 0.0f) f |= 0x100;
    // The flag bits do not follow the array order: value 0 has 0x100, value 1 has 0x80 and value 2
    // has 0x200.
    if (car->mechanicalDamage[1] > 0.0f) f |= 0x80;
    if (car->mechanicalDamage[2] > 0.0f) f |= 0x200;
    return f;
}

// The controller of the car's driver slot; a placed car (no physics) is
// registered with no slot, so its own flags tell.
uint32_t Controller(const CarRecord *car)
{
    // The slot's answer counts only when it is within the known controllers. Otherwise the flags
    // decide, with no-physics tested first, so a human car without physics is saved as placed.
    if (const uint32_t c = GameControlSlotController(car->index); c >= CONTROLLER_LOCAL_PLAYER && c <= CONTROLLER_PLACED)
        return c;
    if (car->flags & CAR_NO_PHYSICS) return CONTROLLER_PLACED;
    return car->flags & CAR_HUMAN ? CONTROLLER_LOCAL_PLAYER : CONTROLLER_AI;
}

QKObjectHandle PitCrewOf(const CarRecord *car)
{
    return (car->flags & CAR_HUMAN) ? car->procedure.pitCrewObject : QK_NO_OBJECT;
}

}  // namespace

// A wrapping 32-bit sum over raw bit patterns, so the smallest change in a float shows. Being a
// plain sum, it does not tell two swapped values apart.
uint32_t CarChecksum(const CarRecord *car)
{
    uint32_t sum = 0;
    for (float v : {car->steer, car->brake, car->throttle, car->powerFactor, car->gearRatioDown, car->gearRatioUp,
                    car->gearRatio, car->airFactor, car->engineSpeed, car->shaftSpeed, car->clutch})
        sum += Bits(v);
    // The low five bits of flags2 are left out, as are the visible and no-physics flags below, so
    // cars differing only in those give the same sum.
    sum += car->flags2 & ~0x1fu;
    sum += car->flags & ~(CAR_VISIBLE | CAR_NO_PHYSICS);
    // The timer is sign-extended first, so -1 adds 0xffffffff, which takes one off the wrapping
    // sum.
    sum += uint32_t(int32_t(car->shiftTimer));
    sum += car->gear;
    if (gCurrentTrackRecord) sum += Bits(gCurrentTrackRecord->airDensity);
    // The extra 1 per node makes the length of the list count, even for a node whose type, flags
    // and mask are all zero.
    for (const BehaviourNode *n = car->aiState.head; n; n = n->next)
        sum += 1u + (uint32_t(n->type) | uint32_t(n->flags) << 8 | uint32_t(n->mask) << 16);
    sum += car->aiState.flags + Bits(car->aiState.speedTarget);
    // Bits 15 and 18 of the procedure's flags are masked out of the sum.
    sum += (car->procedure.flags & ~0x48000u) + car->procedure.savedWord + car->procedure.requestKind;
    return sum;
}

// Returns the number of bytes written. No size is passed in, so the caller's buffer must have room
// for the largest record, with full strings and every model part.
uint32_t CarSaveState(QKGameObject *object, uint8_t *out)
{
    const CarRecord *car = CarRecordOf(object);
    // The layout has gaps, such as bytes 427 and 569. Clearing first gives them a fixed value, so
    // equal cars make equal records.
    std::memset(out, 0, CAR_STATE_FIXED_BYTES);
    std::memcpy(out, car->startRecord, CAR_START_RECORD_BYTES);
    out[48] = uint8_t(car->index);
    out[49] = car->teamIndex;
    out[50] = uint8_t(car->gridSlot);
    out[51] = uint8_t(car->pitBox);
    out[52] = uint8_t(Controller(car));
    out[53] = uint8_t(car->jacker);
    out[54] = car->fuelMix;
    out[55] = car->aiCounter;
    RacePutU32(out + 56, car->flags);
    RacePutU32(out + 60, car->flags2);
    PutF32(out + 64, car->throttle);
    PutF32(out + 68, car->brake);
    PutF32(out + 72, car->steer);
    PutF32(out + 76, car->shaftSpeed);
    PutF32(out + 80, car->engineLoad);
    PutF32(out + 84, car->engineSpeed);
    PutF32(out + 88, car->clutch);
    PutF32(out + 92, car->airFactor);
    RacePutU32(out + 96, uint32_t(car->fuel));
    // The neighbouring cars are stored as handles of the running session; the restore passes them
    // through QKGameObjectRemapHandle before use.
    RacePutU32(out + 100, car->prevCar);
    RacePutU32(out + 104, car->nextCar);
    PutF32(out + 108, car->lapFraction);
    PutF32(out + 112, car->countedDistance);
    PutF32(out + 116, car->raceDistance);
    PutF32(out + 120, car->markDistance);
    RacePutU32(out + 124, car->markTime);
    PutF32s(out + 128, car->lostPosition, 3);
    PutF32(out + 140, car->lateralAssistShown);
    PutF32s(out + 144, car->heldPosition, 4);
    out[160] = uint8_t(car->trackSearchResult);
    out[161] = car->blinkToggle;
    out[162] = uint8_t(car->route);
    out[163] = uint8_t(car->shiftTimer);
    RacePutU16(out + 164, car->blinkTicks);
    RacePutU16(out + 166, uint32_t(car->trackNode));
    PutF32(out + 168, car->lineLateralSpeed);
    PutF32(out + 172, car->lineLateralSpeedSmoothed);
    PutF32s(out + 176, car->setup.v, SEASON_SETUP_VALUES);
    std::memcpy(out + 352, car->carriedState, sizeof car->carriedState);
    PutF32(out + 416, car->carriedBlend);
    PutF32(out + 420, car->carriedRate);
    out[424] = car->carriedFlags;
    out[425] = car->throttleCutTicks;
    out[426] = car->speedCap;
    PutF32(out + 428, car->carriedDrop);
    for (uint32_t i = 0; i < 4; i++) PutVector(out + 432 + 16 * i, car->carriedPath[i]);
    PutVector(out + 496, car->carriedNormal);
    PutF32(out + 512, car->trackFraction);
    RacePutU16(out + 516, car->lappingTicks);
    out[518] = uint8_t(car->racePosition);
    out[519] = car->gear;
    PutF32(out + 520, car->frontSlipAngle);
    PutF32(out + 524, car->aiRamp);
    PutF32(out + 528, car->powerFactor);
    PutF32(out + 532, car->aiDemand);
    PutF32(out + 536, car->aiFilter);
    RacePutU32(out + 540, uint32_t(int32_t(car->damageLevel)));
    PutF32(out + 544, car->aiValue);
    PutF32s(out + 548, car->mechanicalDamage, 3);
    out[560] = car->engineSmokeTicks;
    out[561] = car->fireTicks;
    out[562] = car->spareByte;
    // A pointer cannot be stored, so one byte tells whether the active set-up lies outside the
    // car. The restore turns a 1 back into the current track's stored set-up.
    out[563] = car->activeSetup && car->activeSetup != &car->setup ? 1 : 0;
    PutF32(out + 564, car->catchUpWeight);
    out[568] = car->slideTicks;
    RacePutU16(out + 570, car->resetDelay);
    PutF32(out + 572, car->aiLateralGain);
    RacePutU32(out + 576, car->aiLateralTime);
    out[580] = car->hitTimer;
    RacePutU16(out + 582, car->flashTicks);
    out[584] = car->flashByte;
    PutF32(out + 588, car->aiBrakeAssist);
    PutF32(out + 592, car->aiZoneValue);
    out[596] = car->stuckTicks;
    out[597] = car->endReason;
    RacePutU16(out + 598, uint32_t(car->lapAtLeaderFinish));
    RacePutU32(out + 600, car->lastHitBy);
    RacePutU32(out + 604, car->flags3);
    PutF32(out + 608, car->maxRaceDistance);
    out[612] = car->reverseTicks;
    out[613] = car->formationCounter;
    // The tick measures the speeds before the dynamics step moves the body
    // on; measured again from the body, a restored car would drive its next
    // tick on other numbers than a car never stopped.
    PutF32(out + 616, car->speed);
    PutF32(out + 620, car->forwardSpeed);

    uint32_t at = CAR_STATE_TEAM_AT;
    if (HasTeamBlock(car->flags)) {
        const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
        // A missing team writes zeros instead of skipping the words, since the strings must start
        // 8 bytes into the block in either case.
        RacePutU16(out + at, team ? team->liveryTexture : 0);
        RacePutU16(out + at + 2, team ? team->helmetTexture : 0);
        RacePutU16(out + at + 4, team ? team->thirdTexture : 0);
        RacePutU16(out + at + 6, team ? team->carNumber : 0);
        const char *strings[CAR_STATE_STRINGS];
        TeamStrings(car, strings);
        at += 8;
        for (const char *s : strings) at = WriteString(out, at, s);
    }
    std::memset(out + at, 0, 8);
    RacePutU32(out + at + 8, car->controlSettings[0]);
    RacePutU32(out + at + 12, car->controlSettings[1]);
    // The wheel blocks start on a 16-byte boundary of the record, and the padding is cleared for
    // the same reason as the fixed part.
    const uint32_t wheels = Align(at + 16, 16);
    std::memset(out + at + 16, 0, wheels - at - 16);
    for (uint32_t w = 0; w < 4; w++) SaveWheel(car, w, out + wheels + w * CAR_STATE_WHEEL_BYTES);
    at = wheels + 4 * CAR_STATE_WHEEL_BYTES;
    // Each save call returns its length, which places the next block. Body, model, AI, procedure
    // is the order CheckRecord walks, so none can be moved alone.
    at += QKDynamicsSaveBody(car->body, out + at);
    at += CarModelSave(&car->model, out + at);
    at += AIBSaveState(&car->aiState, out + at);
    at += RaceProcedureSave(&car->procedure, out + at);
    // The driver slot's pressed word is preferred; a car without one falls back to the word it
    // last kept.
    const uint32_t *latched = GameControlSlotPressedWord(car->index);
    RacePutU32(out + at, latched ? *latched : car->lastControlWord);
    RacePutU32(out + at + 4, CarChecksum(car) + QKDynamicsChecksum(car->body));
    RacePutU32(out + at + 8, PitCrewOf(car) != QK_NO_OBJECT ? PitCrewGetSwapState(car->handle) : 0u);
    return at + kTrailerBytes;
}

// Returns 0 for a good record and -1 with the reason in why. The third argument is ignored.
int32_t CarCheckState(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    return CarCheckStateWith(in, size, LoadedFacts, why, whySize);
}

// Lets the caller supply the gear and part counts, so a record can be checked without the car data
// being loaded. A facts function returning false refuses the record, and why is written only on
// failure.
int32_t CarCheckStateWith(const uint8_t *in, uint32_t size, bool (*facts)(uint32_t listIndex, CarStateCarFacts *out),
                          char *why, uint32_t whySize)
{
    Layout l;
    if (const char *bad = CheckRecord(in, size, &l, facts)) {
        std::snprintf(why, whySize, "car state record: %s", bad);
        return -1;
    }
    return 0;
}

void CarRestoreState(QKGameObject *object, const uint8_t *in, uint32_t size)
{
    // The check runs here as well because it fills in the layout, which every read past the fixed
    // part depends on.
    Layout l;
    if (const char *bad = CheckRecord(in, size, &l)) {
        // The stream check refuses such a record before any object is made.
        QKFatalError("Car: car state record refused: %s.", bad);
        return;
    }
    const uint8_t slot = in[48], teamIndex = in[49];
    const uint32_t flags = RaceGetU32(in + 56), flags2 = RaceGetU32(in + 60);

    // 1. the creation record
    CarSetup setup;
    GetF32s(in + 176, setup.v, SEASON_SETUP_VALUES);
    // The creation record points into the caller's bytes and at the local set-up, so both must
    // live until CarCreate returns. The crash-sound and drawn-lately bits are held back from the
    // create only; the full flags2 is written over the car afterwards.
    CarCreateRecord cr{slot, teamIndex, RestoredController(in[52]), in, &setup, flags,
                       flags2 & ~(CAR2_CRASH_SOUND | CAR2_DRAWN_LATELY), 0.0f};

    // 2. the team record
    SeasonTeamRecord *team = const_cast<SeasonTeamRecord *>(&gSeason.teams[teamIndex]);
    // The season's team is changed in place, before the create, so the new car finds the saved
    // textures and number. The index was checked against the team count.
    if (HasTeamBlock(flags)) {
        team->liveryTexture = RaceGetU16(in + CAR_STATE_TEAM_AT);
        team->helmetTexture = RaceGetU16(in + CAR_STATE_TEAM_AT + 2);
        team->thirdTexture = RaceGetU16(in + CAR_STATE_TEAM_AT + 4);
        team->carNumber = uint8_t(RaceGetU16(in + CAR_STATE_TEAM_AT + 6));
        const char *name = reinterpret_cast<const char *>(in + l.strings[0]);
        const SeasonDriverRecord *driver = SeasonTeamDriver(team);
        // A saved name equal to the season driver's is cleared to empty, so the name keeps
        // following the season. Any other text is kept as the player's own name, which TeamStrings
        // then prefers.
        GameControlSetDriverName(slot, driver && std::strcmp(name, SeasonText(driver->texts[0])) == 0 ? "" : name);
    }
    // Runs after the team block, so for team 0 it replaces the livery just read. Team 4's livery
    // is borrowed only in a feature event with at least five teams.
    if (teamIndex == 0)
        team->liveryTexture = gFeatureEvent && gSeason.teamCount > 4 ? gSeason.teams[4].liveryTexture : kNoLivery;

    // 4. create, then the saved state over the record
    if (gQKDynamicsObject) gDynamicsWorld = gQKDynamicsObject;
    // The argument has to be handed over before CarCreate, which is not given it directly.
    CarCreateArgument(&cr);
    CarCreate(object, 0);
    CarRecord *car = CarRecordOf(object);
    if (!car) return;
    // From here the saved values replace what the create set; moved above the create, they would
    // be lost.
    car->index = int8_t(slot);
    car->teamIndex = teamIndex;
    car->gridSlot = int8_t(in[50]);
    car->pitBox = int8_t(in[51]);
    car->jacker = int8_t(in[53]);
    car->fuelMix = in[54];
    car->aiCounter = in[55];
    car->flags = flags;
    car->flags2 = flags2;
    car->throttle = GetF32(in + 64);
    car->brake = GetF32(in + 68);
    car->steer = GetF32(in + 72);
    car->shaftSpeed = GetF32(in + 76);
    car->engineLoad = GetF32(in + 80);
    car->engineSpeed = GetF32(in + 84);
    car->clutch = GetF32(in + 88);
    car->airFactor = GetF32(in + 92);
    car->fuel = int32_t(RaceGetU32(in + 96));
    car->prevCar = QKGameObjectRemapHandle(RaceGetU32(in + 100));
    car->nextCar = QKGameObjectRemapHandle(RaceGetU32(in + 104));
    car->lapFraction = GetF32(in + 108);
    car->countedDistance = GetF32(in + 112);
    car->raceDistance = GetF32(in + 116);
    car->markDistance = GetF32(in + 120);
    car->markTime = RaceGetU32(in + 124);
    GetF32s(in + 128, car->lostPosition, 3);
    car->lateralAssistShown = GetF32(in + 140);
    GetF32s(in + 144, car->heldPosition, 4);
    car->trackSearchResult = in[160];
    car->blinkToggle = in[161];
    car->route = int8_t(in[162]);
    car->shiftTimer = int8_t(in[163]);
    car->blinkTicks = RaceGetU16(in + 164);
    car->trackNode = int16_t(RaceGetU16(in + 166));
    car->lineLateralSpeed = GetF32(in + 168);
    car->lineLateralSpeedSmoothed = GetF32(in + 172);
    std::memcpy(car->carriedState, in + 352, sizeof car->carriedState);
    car->carriedBlend = GetF32(in + 416);
    car->carriedRate = GetF32(in + 420);
    car->carriedFlags = in[424];
    car->throttleCutTicks = in[425];
    car->speedCap = in[426];
    car->carriedDrop = GetF32(in + 428);
    for (uint32_t i = 0; i < 4; i++) car->carriedPath[i] = GetVector(in + 432 + 16 * i);
    car->carriedNormal = GetVector(in + 496);
    car->trackFraction = GetF32(in + 512);
    car->lappingTicks = RaceGetU16(in + 516);
    car->racePosition = int8_t(in[518]);
    car->gear = in[519];
    car->frontSlipAngle = GetF32(in + 520);
    car->aiRamp = GetF32(in + 524);
    car->powerFactor = GetF32(in + 528);
    car->aiDemand = GetF32(in + 532);
    car->aiFilter = GetF32(in + 536);
    car->damageLevel = int8_t(RaceGetU32(in + 540));
    car->aiValue = GetF32(in + 544);
    GetF32s(in + 548, car->mechanicalDamage, 3);
    car->engineSmokeTicks = in[560];
    car->fireTicks = in[561];
    car->spareByte = in[562];
    // The create clamps a race entrant's gear ratios, which moves an already
    // clamped set-up again: the saved values are taken as they are.
    GetF32s(in + 176, car->setup.v, SEASON_SETUP_VALUES);
    CarApplySetup(car, nullptr, false);
    // Comes after the car's own values are in place, so those stay active when the track has no
    // stored set-up. It also comes before the suspension rest length below, which reads the active
    // set-up.
    if (in[563] == 1)
        if (const CarSetup *outside = TrackDefaultSetup())
            CarApplySetup(car, const_cast<CarSetup *>(outside), false);
    car->catchUpWeight = GetF32(in + 564);
    car->slideTicks = in[568];
    car->resetDelay = RaceGetU16(in + 570);
    car->aiLateralGain = GetF32(in + 572);
    car->aiLateralTime = RaceGetU32(in + 576);
    car->hitTimer = in[580];
    car->flashTicks = RaceGetU16(in + 582);
    car->flashByte = in[584];
    car->aiBrakeAssist = GetF32(in + 588);
    car->aiZoneValue = GetF32(in + 592);
    car->stuckTicks = in[596];
    car->endReason = in[597];
    car->lapAtLeaderFinish = int16_t(RaceGetU16(in + 598));
    car->lastHitBy = QKGameObjectRemapHandle(RaceGetU32(in + 600));
    car->flags3 = RaceGetU32(in + 604);
    car->maxRaceDistance = GetF32(in + 608);
    car->reverseTicks = in[612];
    car->formationCounter = in[613];
    car->controlSettings[0] = RaceGetU32(in + l.settingsAt);
    car->controlSettings[1] = RaceGetU32(in + l.settingsAt + 4);
    // The node's centre is not saved, so it is looked up again, for route 1 and a real node only.
    if (car->route == 1 && car->trackNode >= 0)
        if (const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route)) {
            QKVector centre;
            TrackAINodeCentre(node, &centre);
            car->nodeCentre[0] = centre.x, car->nodeCentre[1] = centre.y, car->nodeCentre[2] = centre.z;
        }

    // 5. the wheels
    for (uint32_t w = 0; w < 4; w++) RestoreWheel(car, w, in + l.wheelsAt + w * CAR_STATE_WHEEL_BYTES);

    // 6. start record, body, model, gear, derived values
    CarApplyStartRecord(car, car->startRecord);
    // Each jacker step adds 12.5 to wheel 1's scaled set-up value: 0.05 with a jacker of 2 gives
    // 500 + 25 = 525, and a jacker of -8 takes off 100.
    car->wheelProbeLength[1] = CarSuspensionRest(car, 1, car->activeSetup->v[9] * 10000.0f + float(car->jacker) * 12.5f);
    // Loaded after the start record is applied, so the saved body state has the last word on the
    // pose.
    QKDynamicsLoadBody(car->body, in + l.bodyAt, l.modelAt - l.bodyAt);
    // The loaded body names its world by handle, whose low 16 bits select the object. If none is
    // found, the world set before the create stays.
    if (car->body->world != QK_NO_OBJECT)
        if (QKGameObject *world = QKGameObjectGetRecord(car->body->world & 0xffffu)) gDynamicsWorld = world;
    // The prediction starts from the loaded position, so this must follow QKDynamicsLoadBody.
    const QKVector &p = car->body->current->position;
    car->predictedPosition[0] = p.x, car->predictedPosition[1] = p.y;
    car->predictedPosition[2] = p.z, car->predictedPosition[3] = p.w;
    CarModelRestore(&car->model, car, in + l.modelAt, l.aiAt - l.modelAt);
    // The model holds the saved wheel damage, so it is copied out after the model is restored. The
    // four wheel parts must stay consecutive and in wheel order.
    for (uint32_t w = 0; w < 4; w++) car->wheelDamage[w] = CarModelGetPartDamage(&car->model, int32_t(CAR_PART_WHEEL_FL + w));
    car->liveryIndex = int16_t(RaceGetU16(car->startRecord + 6));
    CarSetGear(car, car->gear);
    car->speed = GetF32(in + 616);
    car->wheelSpeed = car->wheelRadius[0] * car->wheelSpin[0];
    // Both this and the speed above are taken from the record, while the wheel speed is derived: a
    // radius of 0.3 and a spin of 100 give 30.
    car->forwardSpeed = GetF32(in + 620);
    CarUpdateDamageLevel(car->handle);
    car->damageFlags = DamageFlags(car);

    // 7. AI, race procedure, latched word, pit crew, the interpolated frame
    while (car->aiState.head) AIBRemoveBehaviour(&car->aiState, car->aiState.head);
    AIBLoadState(&car->aiState, in + l.aiAt, l.procedureAt - l.aiAt);
    // Loads into a copy, so a failed load leaves the car's procedure as the create made it. The
    // car handle, hold countdown and saved HUD layout are then taken from the new car, as they
    // belong to this run and not to the saved one.
    RaceProcedure saved = car->procedure;
    if (RaceProcedureLoad(&saved, in + l.procedureAt)) {
        saved.car = car->handle;
        saved.holdCountdown = car->procedure.holdCountdown;
        saved.savedHudLayout = car->procedure.savedHudLayout;
        car->procedure = saved;
    }
    const uint32_t latched = RaceGetU32(in + l.trailerAt);
    // The word goes both to the slot, when there is one, and to the car, so a save made straight
    // afterwards stores the same word whichever it reads.
    if (uint32_t *word = GameControlSlotPressedWord(car->index)) *word = latched;
    car->lastControlWord = latched;
    // The requested gear is not stored separately; it is the gear field of the latched word, moved
    // down from bit 20.
    car->requestedGear = uint8_t((latched & CONTROL_GEAR) >> 20);
    PitCrewSwapParts(car->handle, RaceGetU32(in + l.trailerAt + 8));
    // Comes last because the interpolated frame has to be built from the restored pose and not
    // from the one the create gave.
    CarPlaceAtRenderTime(car);
}
