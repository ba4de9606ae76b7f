// The race scene's 20-car race on "Tracks\Texas" (real cars, game control,
// the AI's update, race control) with a caution raised half way round the
// leader's fifth lap, as an upset car raises it: the yellow for all and race
// control's "Caution". The pace car comes out of the pit lane to lead the
// field, the field forms single file behind it through the formation queue,
// the pace car parks up and the rolling restart takes the field back to
// green. Every step's car positions are hashed; drafting, passes, pit stops
// and how far each car ran from its line are kept.
#pragma once

#include "game/ai/AIBFormation.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIModes.h"
#include "game/cars/CarAero.h"
#include "game/cars/CarOps.h"
#include "game/race/PitLane.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RunningOrder.h"
#include "tests/game/AIRaceFixture.h"
#include "tests/game/AIRaceScene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

struct ConvoySceneLog {
    uint32_t hash = 2166136261u;
    uint32_t steps = 0;
    int32_t finished = 0;
    int32_t cautionAt = -1, formedAt = -1, raceFormedAt = -1, parkedAt = -1, rollingAt = -1, greenAt = -1;
    uint32_t queuedWhenFormed = 0, pittingWhenFormed = 0, paceLeads = 0;
    float worstGapInPlace = 0.0f;  // of a car's distance behind the car ahead over its gap limit, when formed
    float headGap = -1.0f;
    uint32_t passes = 0, draftSteps = 0;
    float widest = 0.0f;       // |lateral| on the road while racing, off the pit area's ramps
    float rampsLowest = 0.0f;  // the lowest lateral over the ramps
    float worstOffLine = 0.0f;  // |lateral - line lateral| under green, off the pit area's ramps
    double offLineSum = 0.0;    // and its sum over the car-steps counted
    uint32_t offLineSteps = 0;
    std::vector<int32_t> order;         // slots by finishing place
    std::vector<uint32_t> finishSteps;  // the step each one finished in
};

class AIConvoySceneRun {
public:
    static constexpr int32_t kLaps = 10;

    static CarRecord *SlotCar(int32_t slot) { return GameControlSlotCar(slot); }
    static bool Field(int32_t slot) { return slot != gServiceSlot && SlotCar(slot) != nullptr; }

    // Every car on the road queued behind the car ahead, each within its gap
    // limit. A car pitting under the caution is out of the queue until it
    // rejoins, so the count is of the cars not in their pit modes; the head
    // is measured against its wanted gap behind the pace car apart.
    static bool Formed(ConvoySceneLog *log)
    {
        uint32_t pitting = 0, racing = 0;
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            if (!Field(slot)) continue;
            racing++;
            pitting += AIBIsInPitMode(&SlotCar(slot)->aiState) || SlotCar(slot)->route != 0;
        }
        if (AIBFormationGetCount() == 0 || AIBFormationGetCount() < racing - pitting) return false;
        float worst = 0.0f, head = -1.0f;
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            if (!Field(slot)) continue;
            CarRecord *r = SlotCar(slot);
            if (AIBIsInPitMode(&r->aiState) || r->route != 0) continue;
            if (!AIBFormationIsInQueue(r->handle)) return false;
            const BehaviourNode *n = r->aiState.slots[AIB_SLOT_FOLLOW];
            const CarRecord *ahead = CarGetRecord(AIBFormationCarAhead(r->handle));
            if (!n || !ahead) return false;
            const float D = AIBDistanceAhead(r, ahead);
            if (AIBFormationGetHead() == r->handle) {
                const float L = 2.0f * r->halfExtent[2];
                head = D / (18.0f * L * (0.25f + 0.75f * r->speed * 0.00015981533f));
                continue;
            }
            worst = std::fmax(worst, D / std::bit_cast<float>(n->params[3]));
        }
        if (worst > 1.0f) return false;
        log->worstGapInPlace = worst;
        log->headGap = head;
        log->queuedWhenFormed = AIBFormationGetCount();
        log->pittingWhenFormed = pitting;
        const CarRecord *pace = SlotCar(gServiceSlot);
        log->paceLeads = pace && AIBFormationCarAhead(AIBFormationGetHead()) == pace->handle ? 1 : 0;
        return true;
    }

    // The field's leader by laps and lap fraction.
    static CarRecord *Leader()
    {
        CarRecord *best = nullptr;
        float bestAt = -1e9f;
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            if (!Field(slot)) continue;
            CarRecord *r = SlotCar(slot);
            const float at = r->lapTimes ? float(LapTimesGetLap(r->lapTimes)) + r->lapFraction : -1e9f;
            if (at > bestAt) best = r, bestAt = at;
        }
        return best;
    }

    void Mix(uint32_t word)
    {
        for (int b = 0; b < 4; b++) log.hash = (log.hash ^ ((word >> (8 * b)) & 0xffu)) * 16777619u;
    }

    // The fuel each car starts with, in laps, and the race laps it must stop
    // between.
    void Start()
    {
        for (int32_t s = 0; s < int32_t(GAMECONTROL_SLOTS); s++) {
            stops[size_t(s)] = 0;
            stopAt[size_t(s)] = windows[size_t(s)][0] = windows[size_t(s)][1] = 0.0f;
            held[size_t(s)] = false;
            fuelLaps[size_t(s)] = 0.0f;
            done[size_t(s)] = false;
            position[size_t(s)] = -1;
        }
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            if (Field(slot)) fuelLaps[size_t(slot)] = CarFuelToLaps(float(SlotCar(slot)->fuel));
        }
    }

    void Caution()
    {
        RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
        RaceControlSetState(RACE_STATE_CAUTION);
    }

    // One 20 ms step of the world and what it showed.
    void Step()
    {
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            if (!Field(slot)) continue;
            CarRecord *r = SlotCar(slot);
            if (r->airFactor < 0.99f) log.draftSteps++;
        }
        AIRaceSceneWorld::Step();
        const uint32_t step = log.steps++;
        const uint32_t state = RaceControlGetState();
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            CarRecord *r = SlotCar(slot);
            if (!r) continue;
            const QKVector &p = r->body->current->position;
            for (float f : {p.x, p.y, p.z}) Mix(std::bit_cast<uint32_t>(f));
            if (slot == gServiceSlot) continue;
            const size_t k = size_t(slot);
            const bool inBox = RaceProcedureState(&r->procedure) == RP_STATE_PARKED && (r->procedure.flags & RP_ZONE_LANE);
            if (inBox && !held[k] && !done[k]) {
                stops[k]++;
                stopAt[k] = r->raceDistance;
            }
            held[k] = inBox;
            if (r->procedure.requestKind == PIT_REQUEST_FUEL_STOP && windows[k][1] == 0.0f) {
                windows[k][0] = r->aiState.decision.pitWindowStart;
                windows[k][1] = r->aiState.decision.pitWindowEnd;
            }
            const int32_t lap = r->lapTimes ? LapTimesGetLap(r->lapTimes) : 0;
            // Taken the flag: its laps run, or a lap or more down when the leader finished.
            const bool flagged = (r->flags & CAR_RACE_ENDED) && (r->flags & CAR_STOPPED_BY_RACE_CONTROL);
            if (!done[k] && (lap >= kLaps || flagged)) {
                done[k] = true;
                log.order.push_back(slot);
                log.finishSteps.push_back(step);
                log.finished++;
            }
            const AIVarsRecord &v = gAIVars[k];
            if (lap >= 0 && !done[k] && !AIBIsInPitMode(&r->aiState) && r->route == 0) {
                const bool ramps = r->trackNode >= 228 || r->trackNode <= 28;
                if (ramps && v.carLateral < 0.0f) log.rampsLowest = std::fmin(log.rampsLowest, v.carLateral);
                else log.widest = std::fmax(log.widest, std::fabs(v.carLateral));
                if (state == RACE_STATE_RACING && !ramps) {
                    const float off = std::fabs(v.carLateral - v.lineLateral);
                    log.worstOffLine = std::fmax(log.worstOffLine, off);
                    log.offLineSum += double(off);
                    log.offLineSteps++;
                }
            }
        }
        // Passes: a car that moves up the order by race distance under green.
        if (state != RACE_STATE_RACING) {
            std::fill(std::begin(position), std::end(position), int16_t(-1));
        } else {
            for (int32_t i = 0; i < gActiveCount; i++) {
                const int32_t c = gActiveSlots[i];
                if (!Field(c)) continue;
                int16_t now = 0;
                for (int32_t j = 0; j < gActiveCount; j++)
                    if (Field(gActiveSlots[j]) && SlotCar(gActiveSlots[j])->raceDistance > SlotCar(c)->raceDistance) now++;
                if (position[size_t(c)] >= 0 && now < position[size_t(c)] && !done[size_t(c)]) log.passes++;
                position[size_t(c)] = now;
            }
        }
        const CarRecord *leader = Leader();
        if (log.cautionAt < 0) {
            if (leader && LapTimesGetLap(leader->lapTimes) == 4 && leader->lapFraction >= 0.5f) {
                log.cautionAt = int32_t(step);
                Caution();
            }
            return;
        }
        if (log.formedAt < 0 && state == RACE_STATE_CAUTION && Formed(&log)) log.formedAt = int32_t(step);
        if (log.raceFormedAt < 0 && state == RACE_STATE_CAUTION && RaceControlFieldFormed())
            log.raceFormedAt = int32_t(step);
        const CarRecord *pace = SlotCar(gServiceSlot);
        if (log.parkedAt < 0 && pace && pace->aiState.mode == RP_STATE_PARK_UP) log.parkedAt = int32_t(step);
        if (log.rollingAt < 0 && state == RACE_STATE_ROLLING_START) log.rollingAt = int32_t(step);
        if (log.rollingAt >= 0 && log.greenAt < 0 && state == RACE_STATE_RACING) log.greenAt = int32_t(step);
    }

    void Run(uint32_t limitMs)
    {
        Start();
        while (log.finished < AIRaceSceneWorld::FieldCount() && log.steps * 20u < limitMs) Step();
        Mix(log.steps);
    }

    // What must repeat: the hash of every step's positions, the race's
    // milestones and counts, the finishing order and times.
    std::vector<uint32_t> Words() const
    {
        std::vector<uint32_t> w{log.hash,
                                log.steps,
                                uint32_t(log.finished),
                                uint32_t(log.cautionAt),
                                uint32_t(log.formedAt),
                                uint32_t(log.raceFormedAt),
                                uint32_t(log.parkedAt),
                                uint32_t(log.rollingAt),
                                uint32_t(log.greenAt),
                                log.passes,
                                log.draftSteps};
        for (int32_t p : log.order) w.push_back(uint32_t(p));
        for (uint32_t t : log.finishSteps) w.push_back(t);
        for (uint32_t n : stops) w.push_back(n);
        return w;
    }

    ConvoySceneLog log;
    uint32_t stops[GAMECONTROL_SLOTS];
    float stopAt[GAMECONTROL_SLOTS];
    float windows[GAMECONTROL_SLOTS][2];
    bool held[GAMECONTROL_SLOTS];
    float fuelLaps[GAMECONTROL_SLOTS];
    bool done[GAMECONTROL_SLOTS];
    int16_t position[GAMECONTROL_SLOTS];
};
