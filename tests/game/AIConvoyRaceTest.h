// Twenty computer cars and the pace car on "Tracks\Texas", on the kinematic
// stand-in of the car tick: ten laps gridded slowest first, a caution half
// way round the leader's fifth lap in which the field forms up single file behind the
// pace car through the formation queue and the follow behaviour, then green
// again once every car is in its place. Every tick's car positions are
// hashed; lap counts, drafting and passes are counted.
#pragma once

#include "tests/game/AIBFixture.h"

#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBFormation.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIModes.h"
#include "game/cars/CarAero.h"
#include "game/race/RaceControl.h"

#include <cmath>
#include <cstring>
#include <vector>

struct ConvoyRaceLog {
    uint32_t hash = 2166136261u;
    uint32_t finished = 0, steps = 0;
    int32_t cautionAt = -1, formedAt = -1, greenAt = -1;
    uint32_t passes = 0, draftTicks = 0;
    float widest = 0.0f;
    float worstGapInPlace = 0.0f;  // of D over the gap limit, when formed
    uint32_t queuedWhenFormed = 0;
    std::vector<int32_t> order;    // slots by race distance at the end
};

class AIConvoyRaceFixture : public AIBFixture {
protected:
    static constexpr int32_t kCars = 20;
    static constexpr int32_t kPace = 20;  // the pace car's driver slot
    static constexpr float kFuelLap = 1000000.0f;

    void SetUp() override
    {
        AIBFixture::SetUp();
        mSavedFuelPerLap = gFuelPerLap;
        gFuelPerLap = kFuelLap;
        gRaceLaps = 10;
        gRaceOptions[0] = 0x80;
        gSessionFlags = 0;
        gGameOptions[27] = 1;
        RunningOrderSetMode(0);  // ranked by race distance
        mRace = RaceControlData{};
        mRace.state = RACE_STATE_RACING;
        gRaceControl = &mRace;
        mSavedServiceSlot = gServiceSlot;
        gServiceSlot = -1;
        AIBFormationReset();
        AIBFollowChainReset();
    }
    void TearDown() override
    {
        gRaceControl = nullptr;
        gServiceSlot = mSavedServiceSlot;
        AIBFormationReset();
        AIBFollowChainReset();
        gFuelPerLap = mSavedFuelPerLap;
        gRaceLaps = -1;
        gRaceOptions[0] = 3;
        AIBFixture::TearDown();
    }

    CarRecord *Slot(int32_t slot) { return CarGetRecord(gDriverSlots[slot].carObject); }

    void Grid()
    {
        const std::vector<TrackDataGridSpot> spots = TrackDataGridSpots(DemoOvalGet());
        mTeams.assign(kCars + 1, SeasonTeamRecord{});
        for (int32_t c = 0; c < kCars; c++) {
            const TrackDataGridSpot &spot = spots[size_t(c)];
            CarRecord *r = Car(c, 0, spot.distance, spot.lateral, 0.0f);
            mTeams[size_t(c)].strength = 0.25f + 0.75f * float(c) / 19.0f;  // the slowest at the front
            gDriverSlots[c].team = &mTeams[size_t(c)];
            r->gridSlot = int8_t(c);
            r->fuelCapacity = int32_t(6.0f * kFuelLap);
            r->fuel = c % 7 == 3 ? r->fuelCapacity : int32_t((5.5f + 0.025f * float(c)) * kFuelLap);
            AIBCarInit(&r->aiState, r->handle);
            mLaps[c] = r->lapFraction > 0.5f ? -1 : 0;
            r->raceDistance = float(mLaps[c]) + r->lapFraction;
        }
    }

    // The pace car joins 300000 ahead of the leader and the field is
    // cautioned: every entrant follows the formation at the caution's gaps.
    void Caution(int32_t leader)
    {
        mRace.state = RACE_STATE_CAUTION;
        mRace.flags |= RC_FORMING;
        const CarRecord *lead = Slot(leader);
        const double at = double(lead->lapFraction) * double(gTrackLength) + 300000.0;
        CarRecord *pace = Car(kPace, 6, at, 0.0, 100.0f);
        pace->teamIndex = 0;
        pace->flags = 0;
        pace->procedure.flags |= 0x2000000;  // the pace car runs in the formation
        pace->procedure.restartLap = 100;     // its caution never ends by lap
        gServiceSlot = kPace;
        gDriverSlots[kPace].team = &mTeams[size_t(kCars)];
        mTeams[size_t(kCars)].strength = 1.0f;
        AIBCarInit(&pace->aiState, pace->handle);
        AIBSetMode(&pace->aiState, 1);
        mLaps[kPace] = 0;
        for (int32_t c = 0; c < kCars; c++) {
            CarRecord *r = Slot(c);
            // The caution lap mark: the cars carry no lap timing here, so
            // their lap reads 0 and the mark is the lap after it.
            r->procedure.restartLap = 1;
            AIBSetMode(&r->aiState, 1);
        }
    }

    // Every queued car within its gap limit of the car ahead of it.
    bool Formed(ConvoyRaceLog *log)
    {
        if (AIBFormationGetCount() != uint32_t(kCars)) return false;
        float worst = 0.0f;
        for (int32_t c = 0; c < kCars; c++) {
            CarRecord *r = Slot(c);
            const BehaviourNode *n = r->aiState.slots[AIB_SLOT_FOLLOW];
            const CarRecord *ahead = CarGetRecord(AIBFormationCarAhead(r->handle));
            if (!n || !ahead) return false;
            const float limit = std::bit_cast<float>(n->params[3]);
            const float D = AIBDistanceAhead(r, ahead);
            const float L = 2.0f * r->halfExtent[2];
            // The head keeps 18 lengths behind the pace car, scaled with its
            // speed as its wanted gap is.
            const float s = r->speed * 0.00015981533f;
            const float allowed = AIBFormationGetHead() == r->handle ? 18.0f * L * (0.25f + 0.75f * s) : limit;
            worst = std::fmax(worst, D / allowed);
        }
        if (worst > 1.0f) return false;
        log->worstGapInPlace = worst;
        log->queuedWhenFormed = AIBFormationGetCount();
        return true;
    }

    void Green()
    {
        mRace.state = RACE_STATE_RACING;
        mRace.flags &= ~uint32_t(RC_FORMING);
        for (int32_t c = 0; c < kCars; c++) AIBSetMode(&Slot(c)->aiState, 0);
        AIBFormationClear();
        // The pace car leaves the track.
        CarRecord *pace = Slot(kPace);
        RunningOrderRemove(pace->handle);
        for (int32_t i = 0; i < gActiveCount; i++)
            if (gActiveSlots[i] == kPace) gActiveSlots[i] = gActiveSlots[--gActiveCount];
        gServiceSlot = -1;
    }

    int32_t Leader()
    {
        int32_t best = 0;
        for (int32_t c = 1; c < kCars; c++)
            if (Slot(c)->raceDistance > Slot(best)->raceDistance) best = c;
        return best;
    }

    static void Mix(ConvoyRaceLog *log, uint32_t word)
    {
        for (int b = 0; b < 4; b++) log->hash = (log->hash ^ ((word >> (8 * b)) & 0xffu)) * 16777619u;
    }

    ConvoyRaceLog RunRace()
    {
        ConvoyRaceLog log;
        Grid();
        std::vector<float> last(GAMECONTROL_SLOTS);
        std::vector<int16_t> position(kCars, -1);
        for (uint32_t step = 0; step < 20000 && log.finished < uint32_t(kCars); step++) {
            RunningOrderSort();
            mRace.leaderCar = RunningOrderGetCar(0);
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Slot(gActiveSlots[i]);
                r->airFactor = CarAirFactor(r);
                if (r->airFactor < 0.99f && r->teamIndex != 0) log.draftTicks++;
                last[size_t(r->index)] = r->lapFraction;
            }
            Step();
            for (int32_t i = 0; i < gActiveCount; i++) AIBFormationUpdate(Slot(gActiveSlots[i])->handle);
            log.finished = 0;
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Slot(gActiveSlots[i]);
                const int32_t k = r->index;
                const bool wrapped = last[size_t(k)] > 0.9f && r->lapFraction < 0.1f;
                if (wrapped) {
                    mLaps[k]++;
                    r->aiState.decision.flags |= 0x1;
                }
                // The car code's formation progress of a queued car.
                if (AIBFormationIsInQueue(r->handle)) {
                    if (wrapped) r->procedure.formationLaps++;
                    r->procedure.formationDistance = float(r->procedure.formationLaps) + r->lapFraction;
                }
                const float before = r->raceDistance;
                r->raceDistance = float(mLaps[k]) + r->lapFraction;
                if (r->teamIndex == 0) continue;
                if (before > -1.0f && r->raceDistance > before)
                    r->fuel = std::max(0, r->fuel - int32_t((r->raceDistance - before) * kFuelLap));
                if (r->procedure.requestKind == 1) {
                    r->fuel = r->fuelCapacity;  // served at once, as the pit lane would
                    r->procedure.requestKind = 0;
                    r->procedure.flags &= ~0x6u;
                    mStops[k] = r->raceDistance;
                    mWindows[k][0] = r->aiState.decision.pitWindowStart;
                    mWindows[k][1] = r->aiState.decision.pitWindowEnd;
                }
                const QKVector &p = r->body->current->position;
                for (float f : {p.x, p.y, p.z}) Mix(&log, std::bit_cast<uint32_t>(f));
                if (mLaps[k] >= 10) log.finished++;
                const AIVarsRecord &v = gAIVars[k];
                if (mLaps[k] >= 0) log.widest = std::fmax(log.widest, std::fabs(v.carLateral));
            }
            // Passes: a car that moves up the order by race distance under green.
            if (mRace.state != RACE_STATE_RACING) {
                position.assign(kCars, -1);
            } else {
                for (int32_t c = 0; c < kCars; c++) {
                    int16_t now = 0;
                    for (int32_t o = 0; o < kCars; o++)
                        if (Slot(o)->raceDistance > Slot(c)->raceDistance) now++;
                    if (position[size_t(c)] >= 0 && now < position[size_t(c)] && mLaps[c] < 10) log.passes++;
                    position[size_t(c)] = now;
                }
            }
            const int32_t leader = Leader();
            if (log.cautionAt < 0 && Slot(leader)->raceDistance >= 4.5f) {
                log.cautionAt = int32_t(step);
                Caution(leader);
            } else if (log.cautionAt >= 0 && log.formedAt < 0 && Formed(&log)) {
                log.formedAt = int32_t(step);
            } else if (log.formedAt >= 0 && log.greenAt < 0 && step >= uint32_t(log.formedAt) + 250) {
                log.greenAt = int32_t(step);
                Green();
            }
            log.steps = step + 1;
        }
        for (int32_t c = 0; c < kCars; c++) log.order.push_back(Slot(c)->racePosition);
        Mix(&log, log.steps);
        return log;
    }

    RaceControlData mRace;
    std::vector<SeasonTeamRecord> mTeams;
    int32_t mLaps[GAMECONTROL_SLOTS] = {};
    float mStops[GAMECONTROL_SLOTS] = {};
    float mWindows[GAMECONTROL_SLOTS][2] = {};
    float mSavedFuelPerLap = 0.0f;
    int32_t mSavedServiceSlot = -1;
};
