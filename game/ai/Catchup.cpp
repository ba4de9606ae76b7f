/*
 * Holds back the power of cars running ahead of a chasing car, more so the farther they lead. Each
 * tick restores base pace, lets each qualifying chaser lower the powerFactor of the cars ahead,
 * then notes the lowest factor of the current lap for each car it counts. A completed lap adds
 * that low to the car's sum, from which CatchupComputeFieldRatio makes a percentage for the field.
 * gCatchup points into the live object's data, so a tick does nothing until begin or load has set
 * it.
 */
#include "game/ai/Catchup.h"

#include "engine/QKMath.h"
#include "game/ai/AIGenes.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/LapTimes.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include "engine/QKGameObjectMessage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

CatchupData *gCatchup = nullptr;
CatchupLapPace gCatchupLapPace[40];
float gCatchupFieldRatio = 0.0f;

namespace {

// With no live object the field ratio reads the reduction a new one has.
constexpr float kDefaultReduction = 0.3f;

float BasePace(const CarRecord *r) { return r->setupBlock ? r->setupBlock->v[34] : r->powerFactor; }

CarRecord *ActiveCar(int32_t i)
{
    const int32_t slot = gActiveSlots[i];
    if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) return nullptr;
    const QKObjectHandle h = gDriverSlots[slot].carObject;
    return h == QK_NO_OBJECT ? nullptr : CarGetRecord(h);
}

bool LapSlot(const CarRecord *r) { return r->index >= 0 && r->index < 40; }

}  // namespace

void CatchupResetLaps()
{
    // CATCHUP_NONE marks a lap in which no tick has noted a factor yet.
    for (CatchupLapPace &p : gCatchupLapPace) p = {CATCHUP_NONE, 0.0f};
}

void CatchupBegin(CatchupData *d)
{
    // A lap time that is no finite count of milliseconds (no slowest speed
    // above 0) is 0.
    double r = 0.0;
    if (const SeasonTrackRecord *t = gCurrentTrackRecord; t && t->slowestSpeed > 0.0f)
        r = std::trunc(double(t->lapLength * 3600000.0f / t->slowestSpeed));
    d->referenceMs = r >= 0.0 && r <= 4294967295.0 ? uint32_t(r) : 0;
    d->slowMs = uint32_t(std::trunc(double(float(d->referenceMs) * 1.05f)));
    d->maxReduction = 0.3f;
    d->lapTimeWeight = gGameOptions[21] == 1 ? 0.75f : 0.25f;
    d->nearWindow = 0.03f;
    d->farWindowFull = 1.8f;
    d->farWindowNone = 0.2f;
    d->unused = 0.05f;
    d->invLapLength = gTrackLength > 0.0f ? 1.0f / gTrackLength : 0.0f;
    gCatchup = d;
    CatchupResetLaps();
}

void CatchupEnd() { gCatchup = nullptr; }

void CatchupTick()
{
    const CatchupData *d = gCatchup;
    if (!d) return;
    // The chasers below can only lower powerFactor, so a car with a setup block goes back to that
    // block's pace first; otherwise the cut of the last tick would stay.
    for (int32_t i = 0; i < gActiveCount; i++)
        if (CarRecord *r = ActiveCar(i)) r->powerFactor = BasePace(r);
    const float m0 = d->maxReduction;
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *h = ActiveCar(i);
        // Positions count from 0, so the leader, with nobody ahead, is skipped.
        if (!h || (h->flags & 0x22) != 0x2 || (h->aiState.mode != 0 && h->aiState.mode != 5) || h->racePosition <= 0)
            continue;
        const float w = h->catchUpWeight;
        const float nearLaps = d->nearWindow * 10000000.0f * d->invLapLength;
        // Both windows are in laps, to match raceDistance. The full effect is reached at 2000000
        // units for weight 0 and at 18000000 for weight 1.
        const float farLaps = (2000000.0f + (18000000.0f - 2000000.0f) * w) * d->invLapLength;
        float k = m0;
        const uint32_t best = h->lapTimes ? LapTimesGetBestLine(h->lapTimes, 0) : 655350u;
        if (best != 655350u) {
            // The signed difference lets a best lap quicker than the reference go negative and
            // clamp to 0 instead of wrapping to a huge number.
            float t = float(int32_t(best - d->referenceMs)) / float(int32_t(d->slowMs - d->referenceMs));
            // NaN comes from 0 / 0 and has to be caught first, because fmax would turn it into 0.
            t = std::isnan(t) ? 1.0f : std::fmin(std::fmax(t, 0.0f), 1.0f);
            // With a lap-time weight of 0.75, a chaser at the reference time gets 0.25 * 0.3 =
            // 0.075, and one at least 5 percent slower the full 0.3.
            k = (t * d->lapTimeWeight + (1.0f - d->lapTimeWeight)) * m0;
        }
        const float m = (1.0f - 0.5f * w) * k;
        for (int32_t p = h->racePosition - 1; p >= 0; p--) {
            CarRecord *a = CarGetRecord(RunningOrderGetCar(p));
            if (!a) continue;
            const float g = a->raceDistance - h->raceDistance;
            const float s = QKInverseLerpClamped(nearLaps, farLaps, g);
            // The curve rises fastest at the start: s 0.5 already gives 0.75 of m. With m 0.3 that
            // is a cut of 0.225, so the candidate is 0.775 of the chaser's pace.
            float f = std::fmin(std::fmax((1.0f - (1.0f - s) * (1.0f - s)) * m, 0.0f), m);
            if ((a->flags & 0x400002) == 0x2) f *= 0.6f + 0.09999996f * gAISpeedFactor;
            // Based on the chaser's pace, not that of the car ahead, so even with f 0 a car with
            // more power is held to the chaser's level. With several chasers the lowest candidate
            // stands.
            const float candidate = (1.0f - f) * BasePace(h);
            if (candidate < a->powerFactor) a->powerFactor = candidate;
        }
    }
    // Comes after all the chasers, so that the noted factor is the final one of this tick.
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *r = ActiveCar(i);
        if (!r || (r->flags & 0x80022) != 0x80000 || !LapSlot(r)) continue;
        CatchupLapPace &p = gCatchupLapPace[r->index];
        p.lapMinimum = p.lapMinimum == CATCHUP_NONE ? r->powerFactor : std::fmin(p.lapMinimum, r->powerFactor);
    }
}

void CatchupLapCompleted(void *, QKObjectHandle car)
{
    const CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    if (!(gRaceOptions[0] & 0x10000) || !r || (r->flags & 0x80022) != 0x80000 || !LapSlot(r)) return;
    CatchupLapPace &p = gCatchupLapPace[r->index];
    if (p.lapMinimum == CATCHUP_NONE) return;  // no update ran in the lap: nothing to add
    p.sum += p.lapMinimum;
    p.lapMinimum = CATCHUP_NONE;
}

float CatchupComputeFieldRatio()
{
    const float m = gCatchup ? gCatchup->maxReduction : kDefaultReduction;
    float total = 0.0f;
    uint32_t count = 0;
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *r = ActiveCar(i);
        if (!r || (r->flags & 0x2) || !LapSlot(r)) continue;
        const CatchupLapPace &p = gCatchupLapPace[r->index];
        int32_t n = r->lapTimes ? LapTimesGetLap(r->lapTimes) : 0;
        float v;
        if (n > 0) {
            // Laps beyond the race distance do not count as divisors; -1 leaves the count
            // uncapped.
            if (gRaceLaps != -1 && n > gRaceLaps) n = gRaceLaps;
            v = p.sum / float(n);
        } else {
            // Before the first completed lap the running minimum is used, and a car without one is
            // left out.
            if (p.lapMinimum == CATCHUP_NONE) continue;
            v = p.lapMinimum;
        }
        total += v / BasePace(r);
        count++;
    }
    float avg = count ? total / float(count) : 1.0f;
    // Written as a negation so that NaN becomes 1 too. With no car counted the average is also 1
    // and the result 100.
    if (!(avg < 1.0f)) avg = 1.0f;
    avg = std::fmax(avg, 1.0f - m);
    // Needs m above 0. With m 0.3 and an average of 0.85, r is 0.5 and the ratio 0.7 * 100.05 =
    // 70.035.
    const float r = (avg - (1.0f - m)) / m;
    gCatchupFieldRatio = std::fmin(QKLerp(0.4f, 1.0f, r) * 100.05f, 100.0f);
    return gCatchupFieldRatio;
}

float CatchupGetFieldRatio() { return gCatchupFieldRatio; }

bool CatchupMaxReduction(float *reduction)
{
    // The caller's value stays as it was when there is no live object.
    if (!gCatchup) return false;
    *reduction = gCatchup->maxReduction;
    return true;
}

const char *CatchupCheckRecord(const uint8_t *in, uint32_t length)
{
    if (length != sizeof(CatchupData)) return "length";
    CatchupData d;
    std::memcpy(&d, in, sizeof d);
    const float words[7] = {d.maxReduction, d.lapTimeWeight, d.nearWindow, d.farWindowFull,
                            d.farWindowNone, d.unused, d.invLapLength};
    static const char *const kNames[7] = {"largest reduction", "lap-time weight", "near window", "far window",
                                          "far window", "word 7", "lap length"};
    for (uint32_t i = 0; i < 7; i++)
        if (!std::isfinite(words[i])) return kNames[i];
    // Zero must be refused because CatchupComputeFieldRatio divides by this value.
    if (!(d.maxReduction > 0.0f && d.maxReduction <= 1.0f)) return "largest reduction";
    return nullptr;
}

// A refused record returns 0 and leaves both d and gCatchup alone. Unlike CatchupBegin, a load
// does not reset the lap records.
uint32_t CatchupLoadRecord(CatchupData *d, const uint8_t *in, uint32_t length)
{
    if (CatchupCheckRecord(in, length)) return 0;
    std::memcpy(d, in, sizeof *d);
    gCatchup = d;
    return sizeof *d;
}

// ------------------------------------------------------------------ the class

namespace {

CatchupData *DataOf(QKGameObject *object) { return reinterpret_cast<CatchupData *>(object->data); }

void Update(QKGameObject *) { CatchupTick(); }
void Create(QKGameObject *object, uint32_t) { CatchupBegin(DataOf(object)); }
void Destroy(QKGameObject *object)
{
    // An object that is no longer the live one must not clear the pointer of its successor.
    if (gCatchup == DataOf(object)) CatchupEnd();
}
uint32_t Save(QKGameObject *object, uint8_t *out)
{
    std::memcpy(out, DataOf(object), sizeof(CatchupData));
    return sizeof(CatchupData);
}
void Load(QKGameObject *object, const uint8_t *in, uint32_t size) { CatchupLoadRecord(DataOf(object), in, size); }

void LapDone(LapCallback *node, QKObjectHandle car) { CatchupLapCompleted(node, car); }

int32_t CheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    const char *bad = CatchupCheckRecord(in, size);
    if (!bad) return 0;
    std::snprintf(why, whySize, "Catchup: the %s is out of range", bad);
    return -1;
}

void ClassInit()
{
    LapCallbacksAdd(&gLapCallbackGlobal, LapCallbacksRegister(LapDone));
    // The lap records lie outside the object's data, so Save does not write them; they are
    // registered as a block of their own.
    QKGameObjectRegisterBlock(gCatchupLapPace, sizeof gCatchupLapPace);
    QKGameObjectSetRecordCheck(&gCatchupClass, CheckRecord);
}

}  // namespace

static_assert(sizeof(CatchupData) <= QKGAMEOBJECT_DATA_SIZE, "the words fit a game object");
static_assert(sizeof gCatchupLapPace == 320, "the lap records are one 320-byte block");

QKGameObjectClass gCatchupClass = {
    0, QKCLASS_UNREGISTERED, Update, nullptr, Create, Destroy, Save, Load, ClassInit, nullptr, 1000, "Catchup",
    sizeof(CatchupData),
};
