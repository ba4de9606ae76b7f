// The whole race on "Tracks\Texas" headless, as the sessions build and run
// it: the pre-race's grid and formation lap behind the pace car, the
// rolling start, the race with the incident vehicles on, to the chequered
// flags and the classification. Eight computer cars on the real car tick
// under the AI, the pace car, and the player's car on a scripted keyboard
// read by the car control as any keyboard is: on his own he steers at the
// racing line 30 m ahead (or the pit line when he means to stop) and holds a
// speed, keeping behind the car ahead in a formation. The world runs in
// 20 ms steps, each object at its own period; the switch from the pre-race
// to the race is the session manager's for a world that stays.
#pragma once

#include "tests/game/AIRaceFixture.h"
#include "tests/game/AIRaceScene.h"
#include "tests/game/TexasField.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKEvent.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKInput.h"
#include "game/ai/AIBFormation.h"
#include "game/ai/AIModes.h"
#include "platform/crt/crt_rand.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarState.h"
#include "game/frontend/FrontEnd.h"
#include "game/ai/AIDecision.h"
#include "game/race/LapTimes.h"
#include "game/race/Marshals.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/SafetyCars.h"
#include "game/shell/PlayerProfile.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/support/FakeClock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// What a run saw, in the order it happened (steps of 20 ms).
struct WholeRaceLog {
    std::string text;  // one line per event: states, flags, vehicles, laps
    uint32_t hash = 2166136261u;  // every car's position every step
    uint32_t steps = 0;
    int32_t acceptAt = -1, rollingAt = -1, greenAt = -1, crashAt = -1, incidentAt = -1, marshalsAt = -1,
            towAt = -1, overAt = -1, parkedAt = -1, restartAt = -1, regreenAt = -1, chequeredAt = -1, endAt = -1;
    int32_t launch[3] = {-1, -1, -1};
    uint32_t home = 0;             // vehicles that went home (state 7)
    uint32_t homeMask = 0;         // which of the three
    uint32_t paceLedSteps = 0;     // under the incident, the formation's head behind the pace car
    int32_t wreck = -1;
    int32_t penaltyAt = -1, servedAt = -1, clearedAt = -1;  // the player's black flag
    int32_t playerStops = 0;
    float playerEntryMph[2] = {0.0f, 0.0f};
    std::vector<int32_t> classified, classifiedLaps;  // driver slots by place, their laps
    // After the flag: the first car's finish, the race state's changes from
    // then on, and over the finished computer cars' slow-down laps (on the
    // lap's road, in their finished state) the top speed, the top speed from
    // three quarters of the lap on, and the cars damaged on the road after their
    // finish.
    int32_t firstFinishAt = -1;
    uint32_t statesAfterFinish = 0;
    float slowDownTopMph = 0.0f, slowDownLateTopMph = 0.0f;
    uint32_t slowDownLateSamples = 0;
    std::vector<int32_t> damagedAfterFinish;
    // Each vehicle's way home: the lap fraction its leg back to an access
    // point aims at, and where it was when it was done (-1 not seen).
    float homeTarget[3] = {-1.0f, -1.0f, -1.0f}, homeAt[3] = {-1.0f, -1.0f, -1.0f};
    std::vector<uint32_t> Words() const
    {
        std::vector<uint32_t> w{hash, steps, uint32_t(text.size())};
        for (size_t i = 0; i < classified.size(); i++) {
            w.push_back(uint32_t(classified[i]));
            w.push_back(uint32_t(classifiedLaps[i]));
        }
        for (size_t i = 0; i < text.size(); i += 4) {
            uint32_t word = 0;
            std::memcpy(&word, text.data() + i, std::min<size_t>(4, text.size() - i));
            w.push_back(word);
        }
        return w;
    }
};

// The vehicles whose cars were released done. With no human car near, a
// vehicle's car goes in the step it reaches state 7, so a once-a-step look
// at the states never sees it home.
inline uint32_t gWholeRaceReleasedDone = 0;
inline float gWholeRaceReleasedAt[SAFETY_CARS_VEHICLES] = {};  // the lap fraction it was released at
inline void (*gWholeRaceDestroyCar)(int32_t) = nullptr;
inline void WholeRaceDestroyCar(int32_t slot)
{
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++)
        if (gSafetyCars.vehicles[k].car != QK_NO_OBJECT && gSafetyCars.vehicles[k].car == DriverSlotCar(slot) &&
            gSafetyCars.vehicles[k].state == SCV_DONE) {
            gWholeRaceReleasedDone |= 1u << k;
            const CarRecord *car = CarGetRecord(gSafetyCars.vehicles[k].car);
            gWholeRaceReleasedAt[k] = car ? car->lapFraction : -1.0f;
        }
    gWholeRaceDestroyCar(slot);
}

class WholeRaceTexas : public AIRaceFixture {
public:
    static constexpr float kMph = 89.38889f;  // units a tick
    static constexpr int32_t kComputerCars = 8;
    static constexpr int32_t kLaps = 12;

protected:
    void SetUp() override
    {
        AIRaceFixture::SetUp();
        if (HasFatalFailure()) return;
        std::memcpy(mSavedOptions, gGameOptions, sizeof mSavedOptions);
        mSavedProfile = gProfile;
        mConsole = gQKConsoleMode;
        gQKConsoleMode = 0;
        DInputScriptReset();
        DInputScriptHideSystemDevices(true);
        mKeys = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        CarControlInit();
        QKInputInit();
        mInput = true;
        // The event hub, as the engine's start-up leaves it: the flags tell
        // the rules of each one raised through it.
        QKEventInit();
        QKGameObjectClassRegister(&gQKWidgetsClass);
        mScene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        // As the program's start-up: the lap callbacks' pool and the AI's
        // lap callback, the marshals' slots.
        LapCallbacksInit();
        AIStateInit();
        MarshalsLoad();
        mDynamics = nullptr;
        // The incident vehicles' teams drive the service car, as the pace
        // car's team does.
        for (uint32_t t = 1; t <= 3 && t < gSeason.teamCount; t++)
            const_cast<SeasonTeamRecord &>(gSeason.teams[t]).carDataId = 7;
        gWholeRaceDestroyCar = gSafetyCarsCarMaker.destroy;
        gSafetyCarsCarMaker.destroy = WholeRaceDestroyCar;
    }
    void TearDown() override
    {
        for (uint8_t key : {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT}) DInputScriptSetKey(mKeys, key, false);
        if (gWholeRaceDestroyCar) gSafetyCarsCarMaker.destroy = gWholeRaceDestroyCar;
        gWholeRaceDestroyCar = nullptr;
        mScene.Close();
        QKGameObjectClassUnregister(&gQKWidgetsClass);
        for (uint8_t id = 0; id < MARSHAL_SLOTS; id++) MarshalsRemove(id);
        MarshalsFree();
        if (mRules) RaceRulesShutdown();
        mRules = false;
        LapCallbacksInit();
        SafetyCarsReset();
        if (mInput) QKInputShutdown();
        mInput = false;
        DInputScriptReset();
        gQKConsoleMode = mConsole;
        std::memcpy(gGameOptions, mSavedOptions, sizeof mSavedOptions);
        gProfile = mSavedProfile;
        gFieldCount = 0;
        gLongRace = 0;
        gLocalPlayerSlot[0] = -1;
        gCurrentSession = 0;
        gSessionFlags = 0;
        gRaceOptions[0] = 0;
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        gRaceStubAcceptPresses = 0;
        AIRaceFixture::TearDown();
    }

    // The race as the front end sets it up for one player: a grid start, the
    // race procedure, the restart countdown, the pace car, the pit-lane
    // speed rule and cautions, incident vehicles and marshals; five laps,
    // the player last of nine on the grid. The pre-race's objects are made
    // and race control starts the grid.
    void Build()
    {
        TexasFieldFreshRace();
        mClock.Set(100000);
        // No menu page takes the player's keys (the last race's results
        // page is gone).
        gCurrentMenuPage = nullptr;
        gFrontEndInputLock = 0;
        gMenuMode = 0;
        PlayerProfileReset();
        reinterpret_cast<uint8_t *>(gProfile.startRecord)[5] = 1;  // the automatic gearbox
        gGameOptions[20] = kComputerCars;
        gGameOptions[21] = 1;
        gGameOptions[22] = 2;  // cautions with the speed rule
        gGameOptions[23] = 1;  // grid start
        gGameOptions[24] = 1;  // the pace car
        gGameOptions[25] = 1;  // race procedure
        gGameOptions[26] = 1;  // the restart countdown
        gGameOptions[28] = 1;  // the pit lane's speed rule
        gGameOptions[29] = 1;
        gLongRace = 1;         // incident vehicles
        gFieldCount = 0;  // the player's car counts itself in
        gLocalPlayerTeam[0] = 5;
        gPlayerGridSlot = kComputerCars;
        gGameMode = 3;
        gQualifyHeld = 0;
        gRaceLapsDefault = gRaceLaps = kLaps;
        gCurrentEvent = gSeason.eventCount;
        gCurrentSession = SESSION_PRE_RACE;
        SessionSetRaceOptions(SESSION_PRE_RACE);
        gSessionFlags = SessionGetFlags(SESSION_PRE_RACE);
        // The results page the race's end goes to is built in the world's
        // widgets.
        QKGameObjectCreate(&gQKWidgetsClass, 0);
        SessionCreateRaceObjects(1, SESSION_PRE_RACE);
        // The rules' penalty laps and the flags' times, once the flags are.
        RaceRulesInit();
        mRules = true;
        for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next)
            if (o->objectClass == &gRaceControlClass) mRaceControl = o;
        ASSERT_NE(mRaceControl, nullptr);
        RaceControlSessionStart(mRaceControl, SESSION_PRE_RACE);
        ASSERT_GE(gPlayerDriver, 0);
        ASSERT_GE(gServiceSlot, 0) << "the pace car";
        ASSERT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_GRID));
        mNode = -1;
        mWantPit = mInLane = mBoxed = mPenaltyOwed = false;
        mPitLap = -100;
        mFinishDamage.assign(GAMECONTROL_SLOTS, -1);
        mFinishState = 0;
        mSeenLap.assign(GAMECONTROL_SLOTS, -100);
        mSeenMode.assign(GAMECONTROL_SLOTS, 255);
        mSeenFlags.assign(GAMECONTROL_SLOTS, 0);
        mSeenVehicle[0] = mSeenVehicle[1] = mSeenVehicle[2] = 0;
        gWholeRaceReleasedDone = 0;
        mSeenState = RACE_STATE_GRID;
        mLeaderLap = -100;
        mStep = 0;
    }

    CarRecord *SlotCar(int32_t slot) const { return slot >= 0 ? GameControlSlotCar(slot) : nullptr; }
    CarRecord *Player() const { return SlotCar(gPlayerDriver); }
    bool IsComputerCar(const CarRecord *car) const
    {
        return car && car->index != gPlayerDriver && car->index != gServiceSlot && car->teamIndex >= 5;
    }

    // ---- the scripted player

    void Key(uint8_t dik, bool down)
    {
        DInputScriptSetKey(mKeys, dik, down);
        mDown[dik] = down;
    }

    // The keys for this step. The car is the player's own unless the AI
    // drives it (the procedure's formation, pit lane and caution holds).
    void DrivePlayer()
    {
        CarRecord *car = Player();
        const bool his = car && car->body && !(car->flags & CAR_AI_DRIVEN) && !(car->flags & CAR_RACE_ENDED) &&
                         gDriverSlots[gPlayerDriver].controller == CONTROLLER_LOCAL_PLAYER;
        if (!his) {
            for (uint8_t key : {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT}) Key(key, false);
            mNode = -1;
            return;
        }
        const DemoOval &oval = DemoOvalGet();
        const QKVector &p = car->body->current->position;
        if (mNode < 0) mNode = std::max(car->trackNode, 0);
        const int32_t node = TexasNearestNode(p, &mNode);
        const int32_t ahead = int32_t(300000.0 / oval.nodeSpacing) + 1;
        // Bound for the lane: the pit line from the last turn on.
        const bool laneBound = mWantPit && (node >= 200 || car->route == 1);
        const uint32_t line = laneBound ? uint32_t(TRACKAI_PIT_LINE) : uint32_t(TRACKAI_RACING_LINE_0);
        const DemoOvalVec t = oval.LinePoint(line, (node + ahead) % oval.nodeCount);
        const QKMatrix &m = car->body->current->matrix;
        const float dx = float(t.x) - p.x, dz = float(t.z) - p.z;
        const float across = dx * m.m[0][0] + dz * m.m[0][2], along = dx * m.m[2][0] + dz * m.m[2][2];
        const float want = std::clamp(std::atan2(across, along) * 2.0f, -0.2f, 0.2f);
        const float have = CarControlUnpackSteer(car->lastControlWord);
        const bool steering = car->speed > 20.0f * kMph;
        Key(DIK_RIGHT, steering && want > have + 0.01f);
        Key(DIK_LEFT, steering && want < have - 0.01f);
        const float target = PlayerSpeed(car, node);
        Key(DIK_UP, car->forwardSpeed < target);
        Key(DIK_DOWN, car->forwardSpeed > target + 8.0f * kMph);
    }

    // The speed the player holds: behind the car ahead in a formation its
    // speed, closing to 3 lengths; racing 150 mph; into the pit lane 80 mph
    // for his stop (over the lane's 65), 55 mph for the penalty's.
    float PlayerSpeed(const CarRecord *car, int32_t node)
    {
        float target = 150.0f * kMph;
        if (RaceControlGetState() != RACE_STATE_RACING || car->aiState.mode == RP_STATE_CAUTION_FOLLOW) {
            target = 100.0f * kMph;
            const CarRecord *ahead = AIBFormationGetIndex(car->handle) >= 0
                                         ? CarGetRecord(AIBFormationCarAhead(car->handle))
                                         : nullptr;
            if (ahead && ahead->body && ahead != car) {
                const QKVector &a = ahead->body->current->position, &b = car->body->current->position;
                const float gap = std::hypot(a.x - b.x, a.z - b.z) - 3.0f * 46000.0f;
                target = std::clamp(ahead->speed + gap * 0.02f, 0.0f, 130.0f * kMph);
            }
        }
        if (mWantPit && gTrackAI) {
            const int32_t entry = gTrackAI->markers[TRACKAI_PIT_ENTRY];
            const int32_t before = ((entry - node) % DemoOvalGet().nodeCount + DemoOvalGet().nodeCount) %
                                   DemoOvalGet().nodeCount;
            if (before < 30 || car->route == 1) target = (mPenaltyOwed ? 55.0f : 80.0f) * kMph;
        }
        return target;
    }

    // ---- the run

    // The crash: under green, in the leader's second lap or later, the car
    // third in the running order loses its engine in the third turn and
    // stops where it is: the yellow for all and "Caution", as an engine
    // blowing raises them with cautions on.
    void CrashDue(WholeRaceLog &log)
    {
        if (log.crashAt >= 0 || log.greenAt < 0 || RaceControlGetState() != RACE_STATE_RACING) return;
        if (RunningOrderCount() < 3) return;
        CarRecord *w = CarGetRecord(RunningOrderGetCar(2));
        if (!IsComputerCar(w) || w->route != 0 || AIBIsInPitMode(&w->aiState) || !w->lapTimes ||
            LapTimesGetLap(w->lapTimes) < 1 || w->trackNode < 162 || w->trackNode > 170)
            return;
        w->flags2 |= CAR2_ENGINE_BLOWN;
        CarUpdateDamageLevel(w->handle);
        const QKVector still = {0.0f, 0.0f, 0.0f, 0.0f};
        CarSetVelocity(w, &still);
        w->body->angularVelocity = still;
        RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
        RaceControlSetState(RACE_STATE_CAUTION);
        log.crashAt = int32_t(mStep);
        log.wreck = w->index;
        Note(log, "crash: car %d at node %d, damage %u", w->index, w->trackNode, unsigned(w->damageLevel));
    }

    template <typename... A> void Note(WholeRaceLog &log, const char *format, A... args)
    {
        char line[400];
        int n = std::snprintf(line, sizeof line, "%u ", mStep);
        std::snprintf(line + n, sizeof line - size_t(n), format, args...);
        log.text += line;
        log.text += '\n';
    }

    // The pre-race ends with "Rolling Start": the session manager's switch
    // to the race on the same world.
    void SwitchToRace()
    {
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        RaceControlSessionChange(mRaceControl, SESSION_PRE_RACE, SESSION_RACE);
        gPreviousSession = SESSION_PRE_RACE;
        gCurrentSession = SESSION_RACE;
        SessionSetRaceOptions(SESSION_RACE);
        gSessionFlags = SessionGetFlags(SESSION_RACE);
        gCarsHeld = (gSessionFlags & SESSION_FLAG_CARS_HELD) ? 1 : 0;
        RaceControlSessionStart(mRaceControl, SESSION_RACE);
    }

    // One 20 ms step with what the test watches; false once the race is over.
    bool RaceStep(WholeRaceLog &log)
    {
        DrivePlayer();
        mClock.Advance(20);
        QKInputPoll();
        AIRaceSceneWorld::Step();
        mStep++;
        if (gPendingSessionRequest == 1) {
            if (gCurrentSession == int32_t(SESSION_PRE_RACE)) {
                Note(log, "session: race");
                SwitchToRace();
            } else {
                log.endAt = int32_t(mStep);
                Note(log, "session: race over");
                return false;
            }
        }
        Watch(log);
        return true;
    }

    void Watch(WholeRaceLog &log)
    {
        const uint32_t state = RaceControlGetState();
        // The grid accepted once the field has formed behind the pace car.
        if (log.acceptAt < 0 && state == RACE_STATE_GRID && AIBFormationGetCount() >= uint32_t(kComputerCars) &&
            mStep % 25 == 0) {
            gRaceStubAcceptPresses = 1;
            if (gRaceControl->flags & RC_GRID_ACCEPTED) log.acceptAt = int32_t(mStep);
        }
        if (state != mSeenState) {
            Note(log, "%s", state == RACE_STATE_GRID ? "Grid" : RaceControlStateName(state));
            if (state == RACE_STATE_ROLLING_START && log.rollingAt < 0) log.rollingAt = int32_t(mStep);
            if (state == RACE_STATE_RACING && log.greenAt < 0) log.greenAt = int32_t(mStep);
            if (state == RACE_STATE_ROLLING_START && log.crashAt >= 0 && log.restartAt < 0)
                log.restartAt = int32_t(mStep);
            if (state == RACE_STATE_RACING && log.restartAt >= 0 && log.regreenAt < 0) log.regreenAt = int32_t(mStep);
            mSeenState = state;
        }
        CrashDue(log);
        AfterTheFlag(log, state);
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            const CarRecord *r = SlotCar(slot);
            if (!r || !r->body) continue;
            const QKVector &p = r->body->current->position;
            for (float f : {p.x, p.y, p.z})
                for (int b = 0; b < 4; b++) log.hash = (log.hash ^ ((std::bit_cast<uint32_t>(f) >> (8 * b)) & 0xffu)) * 16777619u;
            if (r->aiState.mode != mSeenMode[size_t(slot)]) {
                mSeenMode[size_t(slot)] = r->aiState.mode;
                Note(log, "car %d state %u", slot, unsigned(r->aiState.mode));
            }
            const uint32_t flags = RaceFlagsMask(slot);
            if (flags != mSeenFlags[size_t(slot)]) {
                mSeenFlags[size_t(slot)] = flags;
                Note(log, "car %d flags %x", slot, flags);
            }
            if (r->lapTimes && LapTimesGetLap(r->lapTimes) != mSeenLap[size_t(slot)]) {
                mSeenLap[size_t(slot)] = LapTimesGetLap(r->lapTimes);
                Note(log, "car %d lap %d, last %u", slot, mSeenLap[size_t(slot)], LapTimesRecord(r->lapTimes)->lastLap);
            }
        }
        const CarRecord *leader = CarGetRecord(RunningOrderGetCar(0));
        const int32_t leaderLap = leader && leader->lapTimes ? LapTimesGetLap(leader->lapTimes) : -100;
        if (leaderLap != mLeaderLap) {
            mLeaderLap = leaderLap;
            Note(log, "%s", TexasLapLine(leaderLap).c_str());
        }
        // The incident vehicles.
        if (gIncidentActive && log.incidentAt < 0) {
            log.incidentAt = int32_t(mStep);
            Note(log, "incident: car %d, access point %d", CarGetIndex(gIncidentCar), gSafetyCars.accessPoint);
        }
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t s = gSafetyCars.vehicles[k].state;
            const CarRecord *vehicle = CarGetRecord(gSafetyCars.vehicles[k].car);
            if (s == SCV_RETURNING && vehicle && vehicle->aiState.slots[AIB_SLOT_PIT_BOX])
                log.homeTarget[k] = std::bit_cast<float>(vehicle->aiState.slots[AIB_SLOT_PIT_BOX]->params[1]);
            if ((s == SCV_DONE || (gWholeRaceReleasedDone & (1u << k))) && log.overAt < 0 &&
                !(log.homeMask & (1u << k))) {
                log.homeMask |= 1u << k;
                log.home++;
                log.homeAt[k] = s == SCV_DONE && vehicle ? vehicle->lapFraction : gWholeRaceReleasedAt[k];
                Note(log, "vehicle %u home", k);
            }
            gWholeRaceReleasedDone &= ~(1u << k);
            if (s == mSeenVehicle[k]) continue;
            if (s == SCV_LEAVING && log.launch[k] < 0) log.launch[k] = int32_t(mStep);
            const CarRecord *w = SlotCar(log.wreck);
            if (k == 1 && s == SCV_RETURNING && log.towAt < 0 && w && (w->flags2 & CAR2_TOWED)) log.towAt = int32_t(mStep);
            Note(log, "vehicle %u state %u", k, s);
            mSeenVehicle[k] = s;
        }
        if (log.marshalsAt < 0 && gMarshalCount == 3) {
            log.marshalsAt = int32_t(mStep);
            Note(log, "marshals: 3");
        }
        if (gIncidentActive && gServiceSlot >= 0 && AIBFormationGetHead() != QK_NO_OBJECT &&
            AIBFormationCarAhead(AIBFormationGetHead()) == DriverSlotCar(gServiceSlot))
            log.paceLedSteps++;
        if (log.incidentAt >= 0 && !gIncidentActive && log.overAt < 0) {
            log.overAt = int32_t(mStep);
            Note(log, "incident over");
        }
        const CarRecord *pace = SlotCar(gServiceSlot);
        if (log.crashAt >= 0 && log.parkedAt < 0 && pace && pace->aiState.mode == RP_STATE_PARK_UP) {
            log.parkedAt = int32_t(mStep);
            Note(log, "pace car parks up");
        }
        PlayerPits(log);
        const CarRecord *p = Player();
        if (log.chequeredAt < 0 && p && (RaceFlagsMask(p->index) & (1u << RACE_FLAG_CHEQUERED)))
            log.chequeredAt = int32_t(mStep);
    }

    // The finished cars' slow-down laps: each computer car from its finish
    // while it stays on the lap's road in its finished state.
    void AfterTheFlag(WholeRaceLog &log, uint32_t state)
    {
        if (log.firstFinishAt >= 0 && state != mFinishState) log.statesAfterFinish++;
        mFinishState = state;
        for (int32_t i = 0; i < gActiveCount; i++) {
            const int32_t slot = gActiveSlots[i];
            const CarRecord *r = SlotCar(slot);
            if (!r || !r->body || r->teamIndex < 5 || !(r->flags & CAR_RACE_ENDED) || r->endReason != CAR_END_FINISHED)
                continue;
            if (log.firstFinishAt < 0) {
                log.firstFinishAt = int32_t(mStep);
                mFinishState = state;
            }
            if (mFinishDamage[size_t(slot)] < 0) mFinishDamage[size_t(slot)] = r->damageLevel;
            if (r->route == 0 && r->damageLevel > mFinishDamage[size_t(slot)] &&
                std::find(log.damagedAfterFinish.begin(), log.damagedAfterFinish.end(), slot) ==
                    log.damagedAfterFinish.end())
                log.damagedAfterFinish.push_back(slot);
            if (!IsComputerCar(r) || r->route != 0 || r->aiState.mode != RP_STATE_FINISHED) continue;
            const float mph = r->speed / kMph;
            log.slowDownTopMph = std::max(log.slowDownTopMph, mph);
            // From about 0.77 of the lap a finished car turns in for the pits.
            if (r->lapFraction >= 0.75f) {
                log.slowDownLateTopMph = std::max(log.slowDownLateTopMph, mph);
                log.slowDownLateSamples++;
            }
        }
    }

    // The player's stop: under green after the restart, on his next lap he
    // takes the pit line into the lane too fast; the black flag that brings
    // is served with a stop in his next lap, at the limit.
    void PlayerPits(WholeRaceLog &log)
    {
        CarRecord *p = Player();
        if (!p || !p->lapTimes) return;
        const int32_t lap = LapTimesGetLap(p->lapTimes);
        const bool black = RaceFlagsMask(p->index) & (1u << RACE_FLAG_BLACK);
        if (black && log.penaltyAt < 0) {
            log.penaltyAt = int32_t(mStep);
            mPenaltyOwed = true;
        }
        if (!mWantPit && log.regreenAt >= 0 && RaceControlGetState() == RACE_STATE_RACING && lap > mPitLap &&
            log.playerStops < 2 && !(p->flags & CAR_RACE_ENDED) && (log.playerStops == 0 || black) &&
            p->lapFraction > 0.5f && p->lapFraction < 0.7f) {
            mWantPit = true;
            mPitLap = lap;
            Note(log, "player: into the pits, %s", log.playerStops ? "for the penalty" : "for a stop");
        }
        if (mWantPit && AIBIsInPitMode(&p->aiState)) {
            if (!mInLane) {
                log.playerEntryMph[std::min(log.playerStops, 1)] = p->forwardSpeed / kMph;
                Note(log, "player: in the lane at %.0f mph", double(p->forwardSpeed / kMph));
            }
            mInLane = true;
        }
        if (mInLane && p->aiState.mode == RP_STATE_PARKED && !mBoxed) {
            mBoxed = true;
            if (log.playerStops == 1 && log.servedAt < 0) log.servedAt = int32_t(mStep);
        }
        if (mInLane && !AIBIsInPitMode(&p->aiState)) {
            mInLane = mBoxed = mWantPit = false;
            log.playerStops++;
            Note(log, "player: out of the lane");
        }
        if (log.servedAt >= 0 && !black && log.clearedAt < 0) {
            log.clearedAt = int32_t(mStep);
            mPenaltyOwed = false;
        }
    }

    // The race from the grid to the end of the race session, or limit steps.
    WholeRaceLog RunRace(uint32_t limit = 40000)
    {
        WholeRaceLog log;
        Build();
        if (HasFatalFailure()) return log;
        while (mStep < limit && RaceStep(log)) {
        }
        Classification(log);
        log.steps = mStep;
        return log;
    }

    void Classification(WholeRaceLog &log)
    {
        for (uint32_t i = 0; i < RunningOrderCount(); i++) {
            const CarRecord *r = CarGetRecord(RunningOrderGetCar(int32_t(i)));
            if (!r || r->teamIndex < 5) continue;
            log.classified.push_back(r->index);
            log.classifiedLaps.push_back(r->lapTimes ? LapTimesGetLap(r->lapTimes) : -1);
            Note(log, "P%u: car %d, %d laps, ended %u", unsigned(log.classified.size()), r->index,
                 log.classifiedLaps.back(), unsigned((r->flags & CAR_RACE_ENDED) != 0));
        }
    }

    // ---- snapshots

    // Everything a step leaves that the race keeps: the race state, every
    // car's body and record and its procedure state, the vehicles' states
    // and the marshals.
    uint64_t Checksum() const
    {
        uint64_t h = RaceControlGetState();
        auto mix = [&h](uint64_t v) { h = h * 1000003u ^ v; };
        for (int32_t i = 0; i < gActiveCount; i++) {
            const CarRecord *r = SlotCar(gActiveSlots[i]);
            if (!r || !r->body) continue;
            mix(uint64_t(gActiveSlots[i]));
            mix(QKDynamicsChecksum(r->body));
            mix(CarChecksum(r));
            mix(r->aiState.mode);
        }
        for (const SafetyCarVehicle &v : gSafetyCars.vehicles) mix(v.state);
        mix(gMarshalCount);
        return h;
    }

    // What the test itself keeps beside the world at a snapshot.
    struct TestState {
        int32_t node, pitLap, leaderLap;
        bool wantPit, inLane, boxed, penaltyOwed;
        std::vector<int32_t> seenLap;
        std::vector<uint32_t> seenMode, seenFlags;
        uint32_t seenVehicle[3], seenState;
        bool down[256];
    };
    struct Resume {
        WholeRaceLog log;
        uint32_t step, seed, time, current, clock;
        TestState test;
    };
    Resume Keep(const WholeRaceLog &log) const
    {
        Resume r{log, mStep, CrtGetSeed(), gQKCurrentWorld->clock.time, gQKCurrentWorld->clock.current, mClock.Now(), {}};
        r.test = {mNode, mPitLap, mLeaderLap, mWantPit, mInLane, mBoxed, mPenaltyOwed, mSeenLap, mSeenMode,
                  mSeenFlags, {mSeenVehicle[0], mSeenVehicle[1], mSeenVehicle[2]}, mSeenState, {}};
        std::memcpy(r.test.down, mDown, sizeof mDown);
        return r;
    }
    // After the world's restore: the clock, the generator and the keys as
    // they were.
    WholeRaceLog Back(const Resume &r)
    {
        mStep = r.step;
        CrtSrand(r.seed);
        mClock.Set(r.clock);
        gQKCurrentWorld->clock.time = r.time;
        gQKCurrentWorld->clock.current = r.current;
        gDynamicsWorld = gQKDynamicsObject;
        mRaceControl = nullptr;
        for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next)
            if (o->objectClass == &gRaceControlClass) mRaceControl = o;
        const TestState &t = r.test;
        mNode = t.node, mPitLap = t.pitLap, mLeaderLap = t.leaderLap;
        mWantPit = t.wantPit, mInLane = t.inLane, mBoxed = t.boxed, mPenaltyOwed = t.penaltyOwed;
        mSeenLap = t.seenLap, mSeenMode = t.seenMode, mSeenFlags = t.seenFlags;
        std::memcpy(mSeenVehicle, t.seenVehicle, sizeof mSeenVehicle);
        mSeenState = t.seenState;
        for (uint8_t key : {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT}) Key(key, t.down[key]);
        return r.log;
    }

    AIRaceSceneWorld mScene;
    FakeClock mClock{100000};  // the input's clock: 20 ms a step
    bool mDown[256] = {};
    QKGameObject *mRaceControl = nullptr;
    int mKeys = -1;
    bool mInput = false, mRules = false;
    uint32_t mConsole = 0;
    uint32_t mSavedOptions[GAME_OPTION_COUNT] = {};
    PlayerProfileBlocks mSavedProfile{};
    int32_t mNode = -1;
    bool mWantPit = false, mInLane = false, mBoxed = false, mPenaltyOwed = false;
    int32_t mPitLap = -100;
    std::vector<int32_t> mSeenLap;
    std::vector<uint32_t> mSeenMode, mSeenFlags;
    uint32_t mSeenVehicle[3] = {};
    uint32_t mSeenState = 0;
    int32_t mLeaderLap = -100;
    uint32_t mStep = 0;
    uint32_t mFinishState = 0;
    std::vector<int32_t> mFinishDamage = std::vector<int32_t>(64, -1);
};
