// Twenty computer cars and the pace car on "Tracks\Texas", on the kinematic
// stand-in of the car tick, run by the real race management: race control's
// object, the cars' race procedures, the race flags and the lap timing
// through the track's gates. Ten laps gridded slowest first; in the
// leader's fifth lap the caution (as an upset car raises it) brings the pace
// car out ahead of the leader, the field forms single file behind it
// through the formation queue and the follow behaviour, the pace car parks
// up, and the rolling restart takes the field back to green. Every tick's
// car positions are hashed; lap counts, drafting and passes are counted.
// Parked up, the pace car drives on to its spot and rides the AI's curve
// into it; only there does it ask for its reset and leave. A car short of
// fuel asks for its stop and is taken through the pit lane by its race
// procedure: the approach, the lane's limit, the curve into its box, the
// service there and out along the pit line.
#pragma once

#include "tests/game/AIBFixture.h"

#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBFormation.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIModes.h"
#include "game/cars/CarAero.h"
#include "game/cars/CarProgress.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/PitLane.h"
#include "game/race/RaceProcedure.h"
#include "game/track/GridPositions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

struct ConvoyRaceLog {
    uint32_t hash = 2166136261u;
    uint32_t finished = 0, steps = 0;
    int32_t cautionAt = -1, formedAt = -1, greenAt = -1;
    int32_t raceFormedAt = -1, parkedAt = -1, rollingAt = -1;
    int32_t arrivedAt = -1, goneAt = -1;  // the pace car at its park-up spot, its reset
    float spotMiss = -1.0f;               // how far from the spot it asked for it
    uint32_t passes = 0, draftTicks = 0;
    float widest = 0.0f;
    float rampsLowest = 0.0f;       // the lowest lateral over the pit area's ramps
    float worstGapInPlace = 0.0f;  // of D over the gap limit, when formed
    float headGap = -1.0f;         // the head's, behind the pace car, when formed
    uint32_t queuedWhenFormed = 0;
    uint32_t paceLeads = 0;         // the head followed the pace car when formed
    uint32_t lapsAgree = 1;         // the gates' lap counts against the wraps
    uint32_t pittingWhenFormed = 0; // cars in their pit modes, out of the queue
    float laneFastest = 0.0f;       // mph, in the lane from its start on
    float boxesFastest = 0.0f;      // mph, in the lane along the boxes
    uint32_t yellows = 0, greens = 0;
    std::vector<int32_t> order;    // race positions by slot at the end
    std::vector<int32_t> flagOrder;  // slots in the order they took the chequered flag
    std::vector<int32_t> classified; // slots by the running order at the end
    std::vector<int32_t> classifiedLaps;  // their laps counted at the gates
};

class AIConvoyRaceFixture : public AIBFixture {
protected:
    static constexpr int32_t kPace = 20;  // the pace car's driver slot
    static constexpr float kFuelLap = 1000000.0f;

    void SetUp() override
    {
        AIBFixture::SetUp();
        mSavedFuelPerLap = gFuelPerLap;
        gFuelPerLap = kFuelLap;
        gRaceLaps = 10;
        // The race procedure on, the restart countdown, cautions.
        gRaceOptions[0] = 0x80 | 0x10 | 0x20 | 0x40 | 0x1000000;
        gSessionFlags = 0;
        gGameOptions[27] = 1;
        RunningOrderSetMode(0);  // ranked by race distance
        gCurrentSession = SESSION_RACE;
        RaceControlSessionStart(raceControl, SESSION_RACE);
        gRaceControl->state = RACE_STATE_RACING;
        mSavedServiceSlot = gServiceSlot;
        gServiceSlot = -1;
        gCautionCarCount = 0;
        AIBFormationReset();
        AIBFollowChainReset();
        mTick = 0;
        mEvents = Events().size();
        // The AI update's object for its think count (the steps here run the
        // thinks themselves): a slow car thinks every eighth step, as in the
        // game, not never.
        QKGameObjectClassRegister(&gAIBUpdateClass);
        mUpdate = QKGameObjectCreate(&gAIBUpdateClass, 0);
    }
    void TearDown() override
    {
        if (mUpdate) QKGameObjectDestroy(mUpdate);
        mUpdate = nullptr;
        QKGameObjectClassUnregister(&gAIBUpdateClass);
        gServiceSlot = mSavedServiceSlot;
        AIBFormationReset();
        AIBFollowChainReset();
        gFuelPerLap = mSavedFuelPerLap;
        gRaceLaps = -1;
        gRaceOptions[0] = 3;
        AIBFixture::TearDown();
    }

    CarRecord *Slot(int32_t slot) { return CarGetRecord(gDriverSlots[slot].carObject); }

    // Game time and what runs per tick: each car's place on the track and
    // its progress (race distance, formation laps) as the car tick keeps
    // them, its lap timing at the gates, the race flags every 100 ms.
    void Ticked() override
    {
        gQKCurrentTime += 20;
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *r = Slot(gActiveSlots[i]);
            HoldInBox(r);
            CarTrackPositionUpdate(r);
            if (r->lapTimes) LapTimesUpdate(r->lapTimes);
            // The car tick's finish: the leader's chequered flag at its last
            // lap, a lapped car's at its next.
            const bool ended = r->flags & CAR_RACE_ENDED;
            CarProgressWatch(r);
            if (!ended && (r->flags & CAR_RACE_ENDED)) mFlagOrder.push_back({mTick, r->racePosition, r->index});
        }
        if (++mTick % 5 == 0) RaceFlagsTick(flagsObject);
    }

    // A car serviced in its box stands where the service placed it: its
    // placement ends the carry into the box (as the car's placement does; the
    // race world's stand-in of it only moves the body), the stand-in takes the
    // placed pose, and its engine is cut while the race procedure holds it
    // (the car tick's hold), given back at its release.
    void HoldInBox(CarRecord *r)
    {
        Kinematic &k = *mKin[r->index];
        const bool held = RaceProcedureState(&r->procedure) == RP_STATE_PARKED && (r->procedure.flags & RP_ZONE_LANE);
        if (held && k.power != 0.0f) {
            r->carriedFlags &= uint8_t(~CAR_CARRIED_STAYS);
            const QKMatrix &m = k.pose.matrix;
            k.heading = std::atan2(m.m[2][0], m.m[2][2]);
            k.speed = 0.0f;
            k.power = 0.0f;
            SetPose(r, k, k.pose.position);
            mStopCount[r->index]++;
            mStops[r->index] = r->raceDistance;
            if (const QKMatrix *box = GridPositionFind(1, r->pitBox)) {
                const QKVector &p = k.pose.position;
                mBoxMiss = std::fmax(mBoxMiss, std::hypot(p.x - box->m[3][0], p.z - box->m[3][2]));
            } else {
                mBoxMiss = 1e9f;  // no box of its own
            }
        } else if (!held && k.power == 0.0f) {
            k.power = 1.0f;
        }
    }

    // The AI sweeps two slow cars' boxes over the coming tick to tell
    // whether they may touch (cars side by side in their boxes do not): the
    // stand-in's body gets its box, and its next pose is the present one (it
    // has no integration step between).
    void Sweepable(CarRecord *r)
    {
        Kinematic &k = *mKin[r->index];
        k.body.next = &k.pose;
        k.body.bodyBox.min = {-9000, -6000, -24000, 0};
        k.body.bodyBox.max = {9000, 6000, 24000, 0};
    }

    void Grid()
    {
        const std::vector<TrackDataGridSpot> spots = TrackDataGridSpots(DemoOvalGet());
        mTeams.assign(mCars + 1, SeasonTeamRecord{});
        mFlagOrder.clear();
        mBoxMiss = 0.0f;
        for (int32_t c = 0; c < int32_t(GAMECONTROL_SLOTS); c++) {
            mEnded[c] = false;
            mStopCount[c] = 0;
            mStops[c] = mWindows[c][0] = mWindows[c][1] = 0.0f;
        }
        for (int32_t c = 0; c < mCars; c++) {
            const TrackDataGridSpot &spot = spots[size_t(c)];
            CarRecord *r = Car(c, 0, spot.distance, spot.lateral, 0.0f);
            mTeams[size_t(c)].strength = 0.25f + 0.75f * float(c) / float(mCars - 1);  // the slowest at the front
            gDriverSlots[c].team = &mTeams[size_t(c)];
            r->gridSlot = r->pitBox = int8_t(c);
            Sweepable(r);
            r->fuelCapacity = int32_t(6.0f * kFuelLap);
            r->fuel = c % 7 == 3 ? r->fuelCapacity : int32_t((5.5f + 0.025f * float(c)) * kFuelLap);
            r->lapTimes = Time(r->handle, 2);
            AIBCarInit(&r->aiState, r->handle);
            mLaps[c] = r->lapFraction > 0.5f ? -1 : 0;
            CarTrackPositionUpdate(r);
            mDistance[c] = r->raceDistance;
        }
    }

    // The caution as an upset car raises it: the yellow for all and race
    // control's "Caution", which hands the field its formation state. The
    // pace car joins 500 m ahead of the leader (its way out of the pit lane
    // is not driven here), out of the race order, leading the formation.
    void Caution(int32_t leader)
    {
        RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
        RaceControlSetState(RACE_STATE_CAUTION);
        const CarRecord *lead = Slot(leader);
        const double at = double(lead->lapFraction) * double(gTrackLength) + 5000000.0;
        CarRecord *pace = Car(kPace, 6, at, 0.0, 100.0f);
        RunningOrderRemove(pace->handle);
        RunningOrderAdd(pace->handle, 0);
        pace->teamIndex = 0;
        pace->pitBox = -1;  // its own box
        Sweepable(pace);
        pace->flags = 0;
        pace->procedure.flags |= 0x2000000;  // the pace car runs in the formation
        gServiceSlot = kPace;
        gDriverSlots[kPace].team = &mTeams[size_t(mCars)];
        mTeams[size_t(mCars)].strength = 1.0f;
        AIBCarInit(&pace->aiState, pace->handle);
        RaceProcedureSetState(&pace->procedure, RP_STATE_CAUTION_HELD);
        mLaps[kPace] = 0;
    }

    // Half way round the leader's fifth lap.
    virtual bool CautionDue(int32_t leader)
    {
        return LapTimesGetLap(Slot(leader)->lapTimes) == 4 && Slot(leader)->lapFraction >= 0.5f;
    }
    // What else runs in the race world after each step.
    virtual void AfterStep() {}

    // Every car queued and within its gap limit of the car ahead of it. A
    // car pitting under the caution is out of the queue until it rejoins, so
    // the count is of the cars not in their pit modes. The head's gap behind
    // the pace car is kept apart: it keeps 18 lengths, scaled with its speed
    // as its wanted gap is (headGap is the share of that).
    bool Formed(ConvoyRaceLog *log)
    {
        uint32_t pitting = 0;
        for (int32_t c = 0; c < mCars; c++) pitting += AIBIsInPitMode(&Slot(c)->aiState);
        if (AIBFormationGetCount() == 0 || AIBFormationGetCount() != uint32_t(mCars) - pitting) return false;
        float worst = 0.0f, head = -1.0f;
        for (int32_t c = 0; c < mCars; c++) {
            CarRecord *r = Slot(c);
            if (AIBIsInPitMode(&r->aiState)) continue;
            if (!AIBFormationIsInQueue(r->handle)) return false;
            const BehaviourNode *n = r->aiState.slots[AIB_SLOT_FOLLOW];
            const CarRecord *ahead = CarGetRecord(AIBFormationCarAhead(r->handle));
            if (!n || !ahead) return false;
            const float limit = std::bit_cast<float>(n->params[3]);
            const float D = AIBDistanceAhead(r, ahead);
            const float L = 2.0f * r->halfExtent[2];
            // The head keeps 18 lengths behind the pace car, scaled with its
            // speed as its wanted gap is.
            const float s = r->speed * 0.00015981533f;
            if (AIBFormationGetHead() == r->handle) {
                head = D / (18.0f * L * (0.25f + 0.75f * s));
                continue;
            }
            worst = std::fmax(worst, D / limit);
        }
        if (worst > 1.0f) return false;
        log->worstGapInPlace = worst;
        log->headGap = head;
        log->queuedWhenFormed = AIBFormationGetCount();
        log->pittingWhenFormed = pitting;
        const CarRecord *pace = Slot(kPace);
        log->paceLeads = pace && AIBFormationCarAhead(AIBFormationGetHead()) == pace->handle ? 1 : 0;
        return true;
    }

    // Parked up, the pace car leaves the race world (its reset takes it to
    // its box; the kinematic world has no pit lane to hold it).
    void PaceCarGone()
    {
        CarRecord *pace = Slot(kPace);
        RunningOrderRemove(pace->handle);
        for (int32_t i = 0; i < gActiveCount; i++)
            if (gActiveSlots[i] == kPace) gActiveSlots[i] = gActiveSlots[--gActiveCount];
        gDriverSlots[kPace] = {-1, QK_NO_OBJECT, 0, -1};
    }

    // The classification at the end: every car, in the order the chequered
    // flag met them, each on no more laps than the car classified ahead.
    void ExpectClassifiedInFlagOrder(const ConvoyRaceLog &log)
    {
        EXPECT_EQ(log.classified.size(), size_t(mCars));
        EXPECT_EQ(log.classified, log.flagOrder);
        for (size_t i = 1; i < log.classifiedLaps.size(); i++)
            EXPECT_LE(log.classifiedLaps[i], log.classifiedLaps[i - 1]) << "P" << i + 1;
    }

    int32_t Leader()
    {
        int32_t best = 0;
        for (int32_t c = 1; c < mCars; c++)
            if (Slot(c)->raceDistance > Slot(best)->raceDistance) best = c;
        return best;
    }

    static void Mix(ConvoyRaceLog *log, uint32_t word)
    {
        for (int b = 0; b < 4; b++) log->hash = (log->hash ^ ((word >> (8 * b)) & 0xffu)) * 16777619u;
    }

    // One 40 ms step as the AI's update runs it: each car's race procedure,
    // then its think and controls (the car's two ticks), then the formation;
    // race control after the field.
    void RaceStep()
    {
        for (int32_t i = 0; i < gActiveCount; i++) RaceProcedureUpdate(&Slot(gActiveSlots[i])->procedure);
        Step();
        for (int32_t i = 0; i < gActiveCount; i++) AIBFormationUpdate(Slot(gActiveSlots[i])->handle);
        RaceControlUpdate(raceControl);
    }

    ConvoyRaceLog RunRace()
    {
        ConvoyRaceLog log;
        Grid();
        std::vector<float> last(GAMECONTROL_SLOTS);
        std::vector<int16_t> position(mCars, -1);
        for (uint32_t step = 0; step < 20000 && log.finished < uint32_t(mCars); step++) {
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Slot(gActiveSlots[i]);
                r->airFactor = CarAirFactor(r);
                if (r->airFactor < 0.99f && r->teamIndex != 0) log.draftTicks++;
                last[size_t(r->index)] = r->lapFraction;
            }
            RaceStep();
            log.finished = 0;
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Slot(gActiveSlots[i]);
                const int32_t k = r->index;
                const bool wrapped = last[size_t(k)] > 0.9f && r->lapFraction < 0.1f;
                if (wrapped) {
                    mLaps[k]++;
                    r->aiState.decision.flags |= 0x1;
                }
                if (r->teamIndex == 0) continue;
                const float ran = r->raceDistance - mDistance[k];
                mDistance[k] = r->raceDistance;
                if (r->raceDistance > -1.0f && ran > 0.0f && ran < 0.5f)
                    r->fuel = std::max(0, r->fuel - int32_t(ran * kFuelLap));
                if (r->procedure.requestKind == PIT_REQUEST_FUEL_STOP && mWindows[k][1] == 0.0f) {
                    mWindows[k][0] = r->aiState.decision.pitWindowStart;
                    mWindows[k][1] = r->aiState.decision.pitWindowEnd;
                }
                // Along the boxes (nodes 245 to 11 of the lane) at the lane's
                // limit; from "Pit Lane Start" (238) on, how fast it came in.
                if (r->route == 1 && !(r->carriedFlags & CAR_CARRIED)) {
                    const float mph = r->speed / 89.38889f;
                    if (r->trackNode >= 245 || r->trackNode <= 11) log.boxesFastest = std::fmax(log.boxesFastest, mph);
                    if (r->trackNode >= 238) log.laneFastest = std::fmax(log.laneFastest, mph);
                }
                const QKVector &p = r->body->current->position;
                for (float f : {p.x, p.y, p.z}) Mix(&log, std::bit_cast<uint32_t>(f));
                // The chequered flag (the car tick's), at the end of the last
                // lap counted at the gates.
                const int32_t lap = LapTimesGetLap(r->lapTimes);
                if ((r->flags & CAR_RACE_ENDED) && !mEnded[k]) {
                    mEnded[k] = true;
                    // The gate counts the lap a tick before the fraction wraps
                    // (it waits at 1 meanwhile).
                    const bool waiting = lap == mLaps[k] + 1 && r->lapFraction > 0.99f;
                    if (lap != mLaps[k] && !waiting) log.lapsAgree = 0;
                }
                if (r->flags & CAR_RACE_ENDED) log.finished++;
                const AIVarsRecord &v = gAIVars[k];
                // On the road while racing (a finished car heads for the pit
                // lane; a pitting car leaves the road for it). Over the pit
                // area's ramps, nodes 228 to 28, a car coming out of the lane
                // crosses the low edge from the lane's reach, -1.1.
                if (mLaps[k] >= 0 && !(r->flags & CAR_RACE_ENDED) && !AIBIsInPitMode(&r->aiState) &&
                    r->route == 0) {
                    const bool ramps = r->trackNode >= 228 || r->trackNode <= 28;
                    if (ramps && v.carLateral < 0.0f) log.rampsLowest = std::fmin(log.rampsLowest, v.carLateral);
                    else log.widest = std::fmax(log.widest, std::fabs(v.carLateral));
                }
            }
            // Passes: a car that moves up the order by race distance under green.
            const uint32_t state = RaceControlGetState();
            if (state != RACE_STATE_RACING) {
                position.assign(mCars, -1);
            } else {
                for (int32_t c = 0; c < mCars; c++) {
                    int16_t now = 0;
                    for (int32_t o = 0; o < mCars; o++)
                        if (Slot(o)->raceDistance > Slot(c)->raceDistance) now++;
                    if (position[size_t(c)] >= 0 && now < position[size_t(c)] && !(Slot(c)->flags & CAR_RACE_ENDED))
                        log.passes++;
                    position[size_t(c)] = now;
                }
            }
            AfterStep();
            const int32_t leader = Leader();
            if (log.cautionAt < 0 && CautionDue(leader)) {
                log.cautionAt = int32_t(step);
                Caution(leader);
            } else if (log.cautionAt >= 0) {
                if (log.formedAt < 0 && Formed(&log)) log.formedAt = int32_t(step);
                if (log.raceFormedAt < 0 && RaceControlFieldFormed()) log.raceFormedAt = int32_t(step);
                CarRecord *pace = Slot(kPace);
                if (log.parkedAt < 0 && pace && pace->aiState.mode == RP_STATE_PARK_UP) log.parkedAt = int32_t(step);
                if (log.parkedAt >= 0 && log.arrivedAt < 0 && pace && AIBPitTargetReached(&pace->aiState))
                    log.arrivedAt = int32_t(step);
                if (log.parkedAt >= 0 && pace && (pace->flags & 0x40000u)) {
                    log.goneAt = int32_t(step);
                    const QKVector &p = pace->body->current->position;
                    const QKMatrix *spot = GridPositionFind(GRID_AI, -1);
                    log.spotMiss = spot ? std::hypot(p.x - spot->m[3][0], p.z - spot->m[3][2]) : -1.0f;
                    PaceCarGone();
                }
                if (log.rollingAt < 0 && state == RACE_STATE_ROLLING_START) log.rollingAt = int32_t(step);
                if (log.rollingAt >= 0 && log.greenAt < 0 && state == RACE_STATE_RACING) log.greenAt = int32_t(step);
            }
            while (mEvents < Events().size()) {
                const RaceEventSeen &e = Events()[mEvents++];
                if (!e.raised) continue;
                if (e.type == RACE_FLAG_YELLOW) log.yellows++;
                if (e.type == RACE_FLAG_GREEN) log.greens++;
            }
            log.steps = step + 1;
        }
        for (int32_t c = 0; c < mCars; c++) log.order.push_back(Slot(c)->racePosition);
        std::sort(mFlagOrder.begin(), mFlagOrder.end());
        for (const Flagged &f : mFlagOrder) log.flagOrder.push_back(f.slot);
        for (uint32_t i = 0; i < RunningOrderCount(); i++) {
            const CarRecord *r = CarGetRecord(RunningOrderGetCar(int32_t(i)));
            if (!r || r->teamIndex == 0) continue;
            log.classified.push_back(r->index);
            log.classifiedLaps.push_back(LapTimesGetLap(r->lapTimes));
        }
        Mix(&log, log.steps);
        return log;
    }

    int32_t mCars = 20;
    std::vector<SeasonTeamRecord> mTeams;
    int32_t mLaps[GAMECONTROL_SLOTS] = {};
    float mStops[GAMECONTROL_SLOTS] = {};
    uint32_t mStopCount[GAMECONTROL_SLOTS] = {};
    bool mEnded[GAMECONTROL_SLOTS] = {};
    float mBoxMiss = 0.0f;  // the farthest a serviced car stood from its own box
    // The chequered flag by tick, and in one tick by the race positions held
    // before it (the car ahead crossed first).
    struct Flagged {
        uint32_t tick;
        int32_t position, slot;
        bool operator<(const Flagged &o) const { return tick != o.tick ? tick < o.tick : position < o.position; }
    };
    std::vector<Flagged> mFlagOrder;
    float mDistance[GAMECONTROL_SLOTS] = {};  // the race distance last step
    float mWindows[GAMECONTROL_SLOTS][2] = {};
    float mSavedFuelPerLap = 0.0f;
    int32_t mSavedServiceSlot = -1;
    uint32_t mTick = 0;
    size_t mEvents = 0;
    QKGameObject *mUpdate = nullptr;
};
