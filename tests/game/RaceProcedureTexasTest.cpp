// The race procedure on the demo oval "Tracks\Texas" with ten scripted cars
// moved along the lap without dynamics: eight computer cars, the pace car
// (team 0) and the player's car. A stand-in drives the computer cars until
// the AI's modes land: along the lap at the lowest of its own speed, the
// procedure's speed limit and 2.5 car lengths behind the formation car
// ahead, onto the pit lane while its line is the pit line, into its box
// (the target reached within 1000 units), with the AI's auto-drive and the
// end of a caution at the car's restart lap. The grid start: the pace car
// leads and pits in range 16, 8 s on "Rolling Start", green at the line.
// A car stopped in the wall brings "Caution": the pace car leaves its box,
// leads, waves cars by and parks up in range 12 before the rolling restart.
// Under green the player pits: 65 mph in the lane, serviced, held 3 s; in
// at 80 mph under the speeding rule: cut to 60 and black-flagged out. Under
// caution the AI-driven player answers the radio's offer with the keyboard
// and chooses the stop in the real pit menu, and the pit crew's figures on
// their demo models service the car.
#include "tests/game/FormationStandIn.h"
#include "tests/game/MenuGLFixture.h"
#include "tests/game/PitCrewClasses.h"
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"

#include "game/ai/AIBPitStop.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/PitLane.h"
#include "game/race/PitMenu.h"
#include "game/race/PitRadio.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKInput.h"
#include "platform/dinput8/dinput8_script.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Season.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kCars = 10;     // slot 0 the player's, 1..8 computer cars, 9 the pace car
constexpr int kPace = 9;
constexpr double kCarLength = 46000.0;

class RaceProcedureTexasTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        mTexas.Install(!mEngineMemory);  // a started engine keeps its own frame pool
        mTexas.InstallGridPositions();
        gGameOptions[21] = 1;
        gSessionFlags = 0x400;
        mTrack = {};
        mTrack.lapLength = 1.5f;
        mTrack.poleSpeed = 200.0f;
        gCurrentTrackRecord = &mTrack;
        std::memset(gAIVars, 0, sizeof gAIVars);
        gCautionCarCount = 0;
    }
    void TearDown() override
    {
        gCurrentTrackRecord = nullptr;
        gGameOptions[21] = 0;
        gRaceOptions[0] = 3;
        gServiceSlot = -1;
        gFieldCount = 0;
        RunningOrderReset();
        AIBFormationClear();
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    // Where a car is: distance along the lap (wrapping), and on the pit lane.
    struct Mover {
        double d = 0.0, v = 0.0;
        bool pit = false;
    };
    void Place(int i)
    {
        CarRecord *r = mCar[i];
        const DemoOval &o = DemoOvalGet();
        const double lap = o.lapLength;
        double laps = mM[i].d / lap;
        double f = laps - std::floor(laps);
        int32_t node = int32_t(f * 256.0) % 256;
        // On the pit line inside the pit lane's nodes the car is on the
        // pit-lane node set.
        const bool inLane = RaceNodeInRange(RaceNodeRange{240, 14}, node) != 0;
        if (r->aiState.line == TRACKAI_PIT_LINE && inLane) mM[i].pit = true;
        if (!inLane) mM[i].pit = false;
        r->trackNode = node;
        r->route = mM[i].pit ? 1 : 0;
        r->trackFraction = float(f * 256.0 - std::floor(f * 256.0));
        r->lapFraction = float(f);
        r->raceDistance = r->countedDistance = float((mM[i].d - o.gates[0].distance) / lap);
        r->speed = r->forwardSpeed = float(mM[i].v);
        const double lateral = mM[i].pit ? -1.6 : r->aiState.line == TRACKAI_PIT_LINE ? -1.2 : 0.0;
        gAIVars[i].carLateral = gAIVars[i].lineLateral = float(lateral);
        gAIVars[i].position = TrackPosition{node, r->route, r->trackFraction, 0};
        DemoOvalVec p = DemoOval::At(o.Sample(mM[i].d), lateral);
        CarStubSetBodyPosition(r->handle, QKVector{float(p.x), float(p.y), float(p.z), 0.0f});
    }
    // Forward distance from car i to car j along the lap.
    double Gap(int i, int j) const
    {
        double g = mM[j].d - mM[i].d;
        const double lap = DemoOvalGet().lapLength;
        while (g < 0.0) g += lap;
        while (g >= lap) g -= lap;
        return g;
    }
    // The stand-in AI's speed for car i this tick, in units per tick.
    double Wanted(int i, double own)
    {
        CarRecord *r = mCar[i];
        const uint32_t mode = r->aiState.mode;
        double want = own;
        if (mode == 9) return 0.0;
        if (mode == 10 || mode == 1 || mode == 5) {
            want = std::min(want, 9000.0);  // about 100 mph behind the pace car
            if (i == kPace) want = 8500.0;
            QKObjectHandle ahead = AIBFormationGetIndex(r->handle) > 0 ? AIBFormationCarAhead(r->handle) : QK_NO_OBJECT;
            if (i != kPace && ahead == QK_NO_OBJECT && RaceProcedurePaceCar() &&
                RaceProcedurePaceCar()->aiState.mode < 6)
                ahead = RaceProcedurePaceCar()->handle;
            if (ahead != QK_NO_OBJECT) {
                const double gap = Gap(i, CarGetIndex(ahead));
                if (gap < 2.5 * kCarLength) want = std::min(want, std::max(0.0, mM[CarGetIndex(ahead)].v - 600.0));
                else if (gap > 4.0 * kCarLength) want = std::min(own, want + 2000.0);
            }
        }
        // The AI's pit-lane speed node, while race management has it on.
        const BehaviourNode *limit = r->aiState.slots[AIB_SLOT_PIT_SPEED];
        if (limit && (limit->flags & BN_ACTIVE)) want = std::min(want, double(std::bit_cast<float>(limit->params[0])));
        // Its target node (the box, the park-up spot): slowing to it, and
        // reporting arrival within 10 cm as its routine would.
        BehaviourNode *target = r->aiState.slots[AIB_SLOT_PIT_BOX];
        if (target && (target->flags & BN_ACTIVE) && (target->params[0] & STOP_APPROACH) &&
            !(target->params[0] & STOP_COMPLETE)) {
            double to = (double(std::bit_cast<float>(target->params[1])) - double(r->lapFraction)) *
                        DemoOvalGet().lapLength;
            if (to < -1000.0) to += DemoOvalGet().lapLength;  // ahead, round the lap if need be
            if (std::fabs(to) < 1000.0) {
                target->params[0] |= STOP_COMPLETE;
                want = 0.0;
            } else {
                want = std::min(want, std::max(to * 0.5, 0.0));
            }
        }
        return want;
    }
    // The stand-in AI's think: the end of a caution at the restart lap; a
    // car stopped wrecked on the lap brings the caution (as an upset car
    // does with cautions on).
    void Think(int i)
    {
        CarRecord *r = mCar[i];
        if (r->damageLevel >= 2 && r->speed < 178.78f && (gRaceOptions[0] & 0x1000000) &&
            RaceControlGetState() == RACE_STATE_RACING) {
            RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
            RaceControlSetState(RACE_STATE_CAUTION);
        }
        if (r->aiState.mode == 1 && !(gRaceOptions[0] & 0x8000000) && r->lapTimes &&
            LapTimesGetLap(r->lapTimes) == r->procedure.restartLap) {
            AIBSetMode(&r->aiState, 0);
            AIBCheckAutoDrive(&r->aiState);
            if (RaceControlGetState() != RACE_STATE_RACING) RaceControlSetState(RACE_STATE_RACING);
        }
    }
    void Build()
    {
        const DemoOval &o = DemoOvalGet();
        for (int i = 0; i < kCars; i++) {
            const QKObjectHandle h = AddCar(i);
            CarRecord *r = CarGetRecord(h);
            mCar[i] = r;
            r->handle = h;
            r->flags |= CAR_RACE_ENTRANT | (i == 0 ? CAR_HUMAN : 0u);
            r->teamIndex = uint8_t(i == kPace ? 0 : i == 0 ? 5 : 20 + i);
            r->pitBox = int8_t(i == kPace ? -1 : i);
            r->fuelCapacity = 12672000;
            r->fuel = 12672000;
            r->aiState.car = h;
            r->aiState.line = r->aiState.defaultLine = 0;
            r->prevCar = r->nextCar = QK_NO_OBJECT;
            RaceProcedureInit(&r->procedure, h);
            r->procedure.flags |= RP_ACTIVE;
            // The grid behind the pace car, two by two.
            mM[i] = Mover{};
            mM[i].d = i == kPace ? o.gates[0].distance - 300000.0
                                 : o.gates[0].distance - 500000.0 - 110000.0 * (i / 2) - 30000.0 * (i % 2);
            mTop[i] = 16000.0 - 150.0 * i;
            r->lapTimes = Time(h, 2);
            if (i != kPace) RunningOrderAdd(h, 1);
            Place(i);
        }
        gServiceSlot = kPace;
        gFieldCount = kCars - 1;
        gRaceLaps = 8;
    }
    void Tick(int tick, bool steerPlayerIn)
    {
        for (int i = 0; i < kCars; i++) {
            CarRecord *r = mCar[i];
            double own = mTop[i];
            if (i == 0 && steerPlayerIn && !(r->flags & CAR_AI_DRIVEN) && r->aiState.mode == 0) {
                // The player's scripted steering: onto the pit line before the
                // entry, at the speed the script holds.
                own = mPlayerSpeed;
                const int32_t n = r->trackNode;
                if (RaceNodeInRange(RaceNodeRange{236, 242}, n)) r->aiState.line = TRACKAI_PIT_LINE;
            }
            const double want = r->aiState.mode == 0 && i != 0 ? mTop[i] : Wanted(i, own);
            double &v = mM[i].v;
            const bool cut = std::fabs(double(r->forwardSpeed) - v) > 1.0;  // the procedure set the speed
            if (cut) v = r->forwardSpeed;
            v = v < want ? std::min(want, v + 600.0) : std::max(want, v - 900.0);
            mM[i].d += v;
            Place(i);
        }
        gQKCurrentTime += 20;
        for (int i = 0; i < kCars; i++) LapTimesUpdate(mCar[i]->lapTimes);
        if (tick % 5 == 4) RaceFlagsTick(flagsObject);
        // The AI's update: half the field each 20 ms.
        for (int i = tick % 2; i < kCars; i += 2) {
            RaceProcedureUpdate(&mCar[i]->procedure);
            Think(i);
            FormationStandInUpdate(mCar[i]->handle);
        }
        if (tick % 2 == 0) RaceControlUpdate(raceControl);
        if (gPendingSessionRequest == 1 && gCurrentSession == int32_t(SESSION_PRE_RACE) &&
            RaceControlGetState() == RACE_STATE_ROLLING_START) {
            ServeSession(SESSION_RACE);
            gServiceSlot = kPace;  // the race session keeps the event's pace car
            RaceControlUpdate(raceControl);
        }
        // Track order links for the walks: the lap order of the cars.
        for (int i = 0; i < kCars; i++) {
            int ahead = -1, behind = -1;
            for (int j = 0; j < kCars; j++) {
                if (j == i) continue;
                if (ahead < 0 || Gap(i, j) < Gap(i, ahead)) ahead = j;
                if (behind < 0 || Gap(j, i) < Gap(behind, i)) behind = j;
            }
            mCar[i]->prevCar = mCar[ahead]->handle;
            mCar[i]->nextCar = mCar[behind]->handle;
            for (int j = 0; j < kCars; j++) {
                gAIVars[i].distance[j] = float(Gap(i, j));
                gAIVars[i].gap[j] = float(std::min(Gap(i, j), Gap(j, i)));
            }
        }
    }
    TexasTrack mTexas;
    SeasonTrackRecord mTrack;
    CarRecord *mCar[kCars] = {};
    Mover mM[kCars];
    double mTop[kCars] = {};
    double mPlayerSpeed = 14000.0;
};

// The same race on the GL device at 800 x 600 with the menus' fonts and
// "GlobTex", so that the pit crew's nine figures have their demo models and
// the pit menu can be drawn: with race option 0x800 the player's stop is the
// crew's.
class RaceProcedureTexasCrewTest : public RaceProcedureTexasTest {
protected:
    using Gl = MenuGLPart;
    void SetUp() override
    {
        mSavedConfig = gQKSysPCConfig;
        std::snprintf(gQKSysPCConfig.localPath, sizeof gQKSysPCConfig.localPath, "%s/", QK_TEST_DATA_DIR);
        mGl.SetUp();
        if (!mGl.started) return;
        // The case starts the input itself, over its scripted keyboard.
        QKInputShutdown();
        mEngineMemory = true;
        RaceProcedureTexasTest::SetUp();
        mRaceUp = true;
        ASSERT_TRUE(mCrew.Start());
        ASSERT_NE(PitCrewModel(0), nullptr) << "the demo crew models";
        // The tick's texture, taken as the front end takes its own.
        TextureInfo tick = {};
        QKTexFileUseTexture(gGlobTexLibrary, 0, &tick);
        mTickTaken = true;
        for (int frame = 0; frame < 100 && !tick.resident; frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
            QKTexFileGetInfo(gGlobTexLibrary, 0, &tick);
        }
        ASSERT_EQ(tick.resident, 1u);
        gQKCurrentTime = 0;
    }
    void TearDown() override
    {
        if (mTickTaken) QKTexFileReleaseTexture(gGlobTexLibrary, 0);
        mCrew.Stop();
        if (mRaceUp) {
            RaceProcedureTexasTest::TearDown();
            QKInputInit();  // for the engine's own shut-down
        }
        mGl.TearDown();
        gQKSysPCConfig = mSavedConfig;
    }
    // The lane's pit menu drawn on the device and read back.
    void DrawMenu(const char *name)
    {
        mGl.Draw(name, [] {
            PitMenuDraw(gPitMenus[0], 0, 1.0f, nullptr);
            for (Widget *item : gPitMenuItems[0])
                if (item) PitMenuItemDraw(item, 0, 1.0f, nullptr);
        }, 1);
    }
    Gl mGl;
    QKSysPCConfig mSavedConfig;
    bool mRaceUp = false, mTickTaken = false;
    PitCrewClasses mCrew;
};

TEST_F(RaceProcedureTexasTest, GridStartThePaceCarPitsAndTheFieldTakesTheGreenAtTheLine)
{
    Build();
    gRaceOptions[0] = 0x60 | 0x4 | 0x10 | 0x20;
    gCurrentSession = SESSION_PRE_RACE;
    RaceControlSessionStart(raceControl, SESSION_PRE_RACE);
    ASSERT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_GRID));
    AIBMarkCautionCars();
    for (int i = 0; i < kCars; i++) FormationStandInUpdate(mCar[i]->handle);
    std::string log;
    char line[160];
    int pacePitTick = -1, armedTick = -1, rollingTick = -1, greenTick = -1, paceParkedTick = -1;
    int32_t pitNode = -1, greenNode = -1;
    for (int tick = 0; tick < 20000 && (greenTick < 0 || paceParkedTick < 0); tick++) {
        Tick(tick, false);
        CarRecord *pace = mCar[kPace];
        if (pacePitTick < 0 && (pace->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE))) {
            pacePitTick = tick;
            pitNode = pace->trackNode;
        }
        if (armedTick < 0 && gRaceRestartCountdown.callback == RaceControlRollingRestartTick) armedTick = tick;
        if (paceParkedTick < 0 && pace->aiState.mode == 9) paceParkedTick = tick;
        const uint32_t st = RaceControlGetState();
        if (rollingTick < 0 && st == RACE_STATE_ROLLING_START) rollingTick = tick;
        if (rollingTick >= 0 && greenTick < 0 && st == RACE_STATE_RACING) {
            greenTick = tick;
            QKObjectHandle leader = RunningOrderGetCar(0);
            greenNode = leader != QK_NO_OBJECT ? CarGetRecord(leader)->trackNode : -1;
        }
    }
    std::snprintf(line, sizeof line, "pit %d at node %d, armed %d, parked %d, rolling %d, green %d at node %d",
                  pacePitTick, pitNode, armedTick, paceParkedTick, rollingTick, greenTick, greenNode);
    log = line;
    // The pace car asks for its stop inside range 16 (nodes 115 to 206).
    ASSERT_GE(pacePitTick, 0) << log;
    EXPECT_EQ(RaceNodeInRange(RaceMarkerRange(16), pitNode), 1u) << log;
    EXPECT_GE(paceParkedTick, pacePitTick) << log;
    // 8 s (200 race-control updates of 40 ms) from the arming: "Rolling Start".
    ASSERT_GE(armedTick, 0) << log;
    ASSERT_GE(rollingTick, 0) << log;
    EXPECT_NEAR(rollingTick - armedTick, 400, 2) << log;
    // Green once the field's leader crosses the line.
    ASSERT_GE(greenTick, 0) << log;
    EXPECT_TRUE(greenNode >= 0 && greenNode < 3) << log;
    for (int i = 0; i < kPace; i++)
        EXPECT_TRUE(mCar[i]->aiState.mode == 0 || mCar[i]->aiState.mode == 1) << "car " << i << " " << log;

    // A car steered into the wall (stopped, damage 2) brings "Caution": the
    // pace car leaves its box, takes the field and parks up in range 12.
    gRaceOptions[0] |= 0x1000000;
    int cautionTick = -1, leftBoxTick = -1, leadsTick = -1, parkTick = -1, formedTick = -1, restartTick = -1;
    int32_t parkNode = -1;
    const int wallAt = greenTick + 1500;
    CarRecord *pace = mCar[kPace];
    int arrivedTick = -1, resetTick = -1;
    for (int tick = greenTick + 1; tick < greenTick + 30000 && (restartTick < 0 || resetTick < 0); tick++) {
        if (tick == wallAt) {
            mCar[4]->damageLevel = 2;
            mTop[4] = 0.0;
        }
        if (formedTick >= 0 && tick == formedTick + 400) {
            mCar[4]->damageLevel = 0;
            mTop[4] = 3000.0;
        }
        Tick(tick, false);
        const uint32_t st = RaceControlGetState();
        if (cautionTick < 0 && st == RACE_STATE_CAUTION) cautionTick = tick;
        if (cautionTick >= 0 && leftBoxTick < 0 && pace->aiState.mode == 8) leftBoxTick = tick;
        if (leftBoxTick >= 0 && leadsTick < 0 && pace->aiState.mode == 5 && pace->route == 0) leadsTick = tick;
        if (cautionTick >= 0 && formedTick < 0 && RaceControlFieldFormed()) formedTick = tick;
        if (leadsTick >= 0 && parkTick < 0 && pace->aiState.mode == 15) {
            parkTick = tick;
            parkNode = pace->trackNode;
        }
        if (parkTick >= 0 && restartTick < 0 && gRaceRestartCountdown.callback == RaceControlRollingRestartTick)
            restartTick = tick;
        if (parkTick >= 0 && arrivedTick < 0 && AIBPitTargetReached(&pace->aiState)) arrivedTick = tick;
        if (parkTick >= 0 && resetTick < 0 && (pace->flags & 0x40000u)) resetTick = tick;
    }
    std::snprintf(line, sizeof line, "caution %d, left box %d, leads %d, formed %d, parked %d at node %d, restart %d",
                  cautionTick, leftBoxTick, leadsTick, formedTick, parkTick, parkNode, restartTick);
    log = line;
    ASSERT_GE(cautionTick, wallAt) << log;
    ASSERT_GE(leftBoxTick, cautionTick) << log;
    ASSERT_GE(leadsTick, leftBoxTick) << log;
    ASSERT_GE(parkTick, leadsTick) << log;
    EXPECT_EQ(RaceNodeInRange(RaceMarkerRange(12), parkNode), 1u) << log;
    EXPECT_GE(restartTick, parkTick) << log;
    // Parked up, the pace car drives on to its spot; only there is its
    // reset asked for.
    ASSERT_GT(arrivedTick, parkTick) << log;
    EXPECT_GE(resetTick, arrivedTick) << log;
    EXPECT_LE(resetTick, arrivedTick + 2) << "its next update" << log;
}

TEST_F(RaceProcedureTexasTest, UnderGreenThePlayerPitsAtTheLaneLimitAndIsHeldThreeSeconds)
{
    for (int speeding = 0; speeding < 2; speeding++) {
        SCOPED_TRACE(speeding ? "in at 80 mph under the speeding rule" : "in at 65 mph");
        if (speeding) {
            TearDown();
            SetUp();
        }
        Build();
        gRaceOptions[0] = 0x60 | 0x20 | (speeding ? 0x200000u : 0u);
        gSessionFlags = 0x400 | (speeding ? 0x100u : 0u);
        gCurrentSession = SESSION_RACE;
        RaceControlSessionStart(raceControl, SESSION_RACE);
        gRaceControl->state = RACE_STATE_RACING;
        RaceControlSetPitsClosed(0);
        // The player's plan as the pit menu would leave it: four tyres.
        PitPlanPut(0, PitPlanEntry{PIT_PLAN_TYRES, 0x1e, 0.5f, 0.0f, 0.0f});
        mPlayerSpeed = speeding ? 81.0 * 89.38889 : 64.0 * 89.38889;
        // Spread the field over the lap; the player's car 30 nodes before the entry.
        for (int i = 0; i < kCars; i++) mM[i].d = DemoOvalGet().lapLength * (0.05 + 0.09 * i);
        mM[0].d = 210.0 * DemoOvalGet().nodeSpacing;
        mM[0].v = mPlayerSpeed;
        for (int i = 0; i < kCars; i++) Place(i);
        CarRecord *p = mCar[0];
        int inLane = -1, boxed = -1, left = -1, rejoined = -1;
        double laneTop = 0.0, entrySpeed = 0.0;
        for (int tick = 0; tick < 6000 && rejoined < 0; tick++) {
            Tick(tick, true);
            if (inLane < 0 && (p->procedure.flags & RP_ZONE_LANE)) {
                inLane = tick;
                entrySpeed = p->forwardSpeed;
            }
            if (inLane >= 0 && boxed < 0 && p->aiState.mode != 9 && tick > inLane + 60)
                laneTop = std::max(laneTop, mM[0].v);
            if (boxed < 0 && p->aiState.mode == 9) {
                boxed = tick;
                // Stopped where the AI's target reported the box reached: in box 0.
                const QKMatrix *box = GridPositionFind(GRID_PIT_BOX, 0);
                ASSERT_NE(box, nullptr);
                QKVector at;
                CarGetBodyPosition(p->handle, &at);
                EXPECT_NEAR(at.x, box->m[3][0], 1.0f);
                EXPECT_NEAR(at.z, box->m[3][2], 1.0f);
            }
            if (left < 0 && boxed >= 0 && p->procedure.holdCountdown.callback) left = tick;
            if (left >= 0 && rejoined < 0 && p->aiState.mode == 0) rejoined = tick;
        }
        ASSERT_GE(inLane, 0);
        ASSERT_GE(boxed, inLane);
        // 65 mph in the lane, the speed node's target.
        EXPECT_LE(laneTop, 65.0 * 89.38889 + 1.0);
        if (speeding) {
            EXPECT_NEAR(entrySpeed, 5363.333, 700.0) << "cut to 60 mph at once";
        }
        ASSERT_GE(left, boxed);
        ASSERT_GE(rejoined, left);
        // Held 3 s: 75 procedure updates of 40 ms, every other tick.
        EXPECT_NEAR(rejoined - left, 150, 2);
        const bool black = RaceFlagsMask(0) & (1u << RACE_FLAG_BLACK);
        EXPECT_EQ(black, speeding == 1);
        if (!speeding) continue;

        // The penalty served: in again a lap on, at the limit, the stop is
        // the half-second one in the box, and it lowers the black flag.
        mPlayerSpeed = 64.0 * 89.38889;
        int served = -1, cleared = -1;
        for (int tick = rejoined + 1; tick < rejoined + 20000 && cleared < 0; tick++) {
            Tick(tick, true);
            if (served < 0 && p->aiState.mode == 9) {
                served = tick;
                EXPECT_EQ(p->procedure.requestKind, PIT_REQUEST_PENALTY);
                EXPECT_EQ(p->procedure.serviceTime, 0.5f);
                EXPECT_EQ(p->procedure.flags & RP_PENALTY_PENDING, 0u) << "in at the limit: no new penalty";
            }
            if (served >= 0 && !(RaceFlagsMask(0) & (1u << RACE_FLAG_BLACK))) cleared = tick;
        }
        ASSERT_GE(served, 0) << "the player came in again";
        ASSERT_GE(cleared, served);
        // 0.5 s: 13 updates of 40 ms, every other tick (and the box exit check).
        EXPECT_LE(cleared - served, 30);
        EXPECT_EQ(p->flags & CAR_RACE_ENDED, 0u);
    }
}

// Under caution the AI drives the player's car, on a third of a tank: the
// radio's offer is answered yes with the keyboard (Left, accept), the car is
// taken in, the menu opens in the lane and its fuel goes to 0.8 (Left x 10)
// with the tyres left ticked; the pit crew made for the stop fits four tyres
// and fills the tank to 0.8 before it lets the car go.
TEST_F(RaceProcedureTexasCrewTest, AYesToTheRadiosOfferBringsTheAIDrivenPlayerInForTheCrewsTyresAndFuel)
{
    const uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 0;
    DInputScriptReset();
    DInputScriptHideSystemDevices(true);
    const int keys = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
    QKInputInit();
    QKWidgetsCreate(nullptr, 0);
    Build();
    // 0x800: the player's stops are the pit crew's (procedure flag 0x400).
    gRaceOptions[0] = 0x60 | 0x20 | 0x10 | 0x4000 | 0x80 | 0x800;
    gCurrentSession = SESSION_RACE;
    RaceControlSessionStart(raceControl, SESSION_RACE);
    gRaceControl->state = RACE_STATE_RACING;
    RaceControlSetPitsClosed(0);
    CarRecord *p = mCar[0];
    gDriverSlots[0].controller = CONTROLLER_LOCAL_PLAYER;
    gDriverSlots[0].inputIndex = 0;
    p->fuel = p->fuelCapacity / 3;
    gFuelPerLap = float(p->fuelCapacity) / 20.0f;
    for (uint32_t w = 0; w < 4; w++) p->tyreTemperature[w][0] = 90.0f;
    for (int i = 0; i < kCars; i++) mM[i].d = DemoOvalGet().lapLength * (0.05 + 0.09 * i);
    const uint16_t approach = gTrackAI->markers[TRACKAI_PIT_APPROACH];
    mM[0].d = (double((approach + 256 - 60) % 256) + 0.5) * DemoOvalGet().nodeSpacing;
    for (int i = 0; i < kCars; i++) Place(i);
    // A caution: the AI takes the player's car, and the team offers a stop.
    RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
    RaceControlSetState(RACE_STATE_CAUTION);

    std::vector<uint8_t> script;
    // One key per widget update; 0 an update without a key.
    auto press = [&](uint8_t k) { script.push_back(k); };
    bool answered = false, chosen = false, left = false;
    uint32_t radioAt = 0;
    int32_t fuelBefore = p->fuel;
    // What the crew did, seen when it reported its service done (before the
    // stop's end applies the plan itself).
    uint32_t crewMembers = 0, wheelsOff = 0, crewState = 0;
    int32_t fuelAtService = -1;
    float tyresAtService = -1.0f;
    bool crewMade = false, releasedByCrew = false, drawnChosen = false;
    for (int tick = 0; tick < 12000 && !left; tick++) {
        Tick(tick, false);
        if (tick % 2) continue;
        PitCrewClasses::Update();
        if (const PitCrewData *d = gPitCrew ? PitCrewGet(p->procedure.pitCrewObject) : nullptr) {
            crewMade = true;
            for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
                if (gPitCrewMembers[m].flags & 1) crewMembers |= 1u << m;
            wheelsOff |= d->state >> 17 & 0xf;
            crewState = d->state;
            if (fuelAtService < 0 && (d->state & PIT_CREW_SERVICE_DONE)) {
                fuelAtService = p->fuel;
                tyresAtService = 0.0f;
                for (uint32_t w = 0; w < 4; w++) tyresAtService = std::max(tyresAtService, p->tyreTemperature[w][0]);
            }
            if ((d->state & PIT_CREW_RELEASED) && p->aiState.mode == RP_STATE_PARKED) releasedByCrew = true;
        }
        // The widgets' 40 ms update with the next scripted key.
        uint8_t key = 0;
        if (!script.empty()) {
            key = script.front();
            script.erase(script.begin());
            if (key) DInputScriptSetKey(keys, key, true);
        }
        QKInputPoll();
        QKWidgetsUpdate(nullptr);
        if (key) DInputScriptSetKey(keys, key, false);
        QKInputPoll();
        if (!answered && gPitRadioMenus[0]) {
            if (!radioAt) radioAt = gQKCurrentTime;
            if (gQKCurrentTime - radioAt > 400) {
                press(DIK_LEFT);
                press(DIK_RETURN);
                answered = true;
            }
        }
        if (answered && !chosen && gPitMenus[0]) {
            // The menu as it opens in the lane: centred at x = (800 - 150) / 2,
            // y = 40; the tyres box ticked with GlobTex texture 0's tick; the
            // fuel bar (100 wide at x + 25, y 108) full.
            EXPECT_EQ(gPitMenus[0]->x, 325);
            EXPECT_EQ(gPitMenus[0]->y, 40);
            DrawMenu("race_pit_menu_open");
            EXPECT_GE(mGl.Count(325 + 130, 325 + 142, 78, 79, 0x000000u), 10u) << "the tyres box";
            EXPECT_GE(mGl.Count(325 + 133, 325 + 141, 69, 77, 0x000000u), 8u) << "ticked";
            EXPECT_GE(mGl.Count(325 + 27, 325 + 120, 110, 115, 0x000000u), 93u * 5u - 20u) << "the bar full";
            // The menu of the lane: down to the fuel, and once the opening
            // quarter second is past, edit it down ten steps.
            for (int i = 0; i < 2; i++) press(DIK_DOWN);  // continue, tyres, fuel
            for (int i = 0; i < 5; i++) press(0);
            press(DIK_RETURN);
            for (int i = 0; i < 10; i++) press(DIK_LEFT);
            press(DIK_RETURN);
            chosen = true;
        }
        if (chosen && script.empty() && !drawnChosen && gPitMenus[0]) {
            // Fuel taken to 0.8: the bar filled to 80 of its 100 pixels, the
            // tyres still ticked.
            drawnChosen = true;
            DrawMenu("race_pit_menu_chosen");
            EXPECT_GE(mGl.Count(325 + 133, 325 + 141, 69, 77, 0x000000u), 8u) << "still ticked";
            EXPECT_GE(mGl.Count(325 + 27, 325 + 103, 110, 115, 0x000000u), 76u * 5u - 20u) << "the bar to 0.8";
            EXPECT_LE(mGl.Count(325 + 108, 325 + 120, 110, 115, 0x000000u), 5u) << "and no further";
        }
        if (chosen && script.empty() && p->aiState.mode == RP_STATE_LEAVE_BOX) left = true;
    }
    EXPECT_TRUE(answered) << "the radio offered a stop";
    EXPECT_TRUE(chosen) << "the menu opened in the box";
    ASSERT_TRUE(left) << "the car left its box";
    EXPECT_EQ(PitPlanGet(0).plan & 0x0a, 0x0a) << "tyres and fuel";
    EXPECT_NEAR(PitPlanGet(0).fuel, 0.8f, 1e-4f);
    EXPECT_NEAR(float(p->fuel) / float(p->fuelCapacity), 0.8f, 1e-3f);
    EXPECT_NE(p->fuel, fuelBefore);
    // The crew's own stop: all nine at work for tyres and fuel, every wheel
    // off and back on, the tank at 0.8 and the tyres new (21 degrees) when
    // it reported its service done; the car left once the crew let it go.
    EXPECT_TRUE(crewMade) << "the stop made a pit crew";
    EXPECT_EQ(crewMembers, 0x1ffu);
    EXPECT_EQ(wheelsOff, 0xfu);
    EXPECT_EQ(crewState & PIT_CREW_PARTS_OFF, 0u);
    EXPECT_NEAR(float(fuelAtService) / float(p->fuelCapacity), 0.8f, 1e-3f);
    EXPECT_EQ(tyresAtService, 21.0f);
    EXPECT_TRUE(releasedByCrew);
    EXPECT_TRUE(drawnChosen) << "the menu was drawn with the choice made";
    QKWidgetsDestroyAll(nullptr);
    for (Widget *&w : gPitMenus) w = nullptr;
    for (Widget *&w : gPitRadioMenus) w = nullptr;
    QKInputShutdown();
    DInputScriptReset();
    gQKConsoleMode = console;
    gFuelPerLap = 0.0f;
}

} // namespace
