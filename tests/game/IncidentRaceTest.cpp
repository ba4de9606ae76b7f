// The incident race on "Tracks\Texas": nine computer cars on the kinematic
// stand-in of the car tick and the pace car, run by the real race management
// with the incident vehicles on. In the leader's second lap a car stops on
// the track: the caution, the pace car leading the field while the three
// vehicles come out of the access point one after another, the marshals at
// the scene, vehicle 1 towing the wreck away, all three home; then the pace
// car parks up, the rolling restart goes green and the race runs to the
// chequered flags. The vehicles' AI modes and legs are the real ones; a
// script drives them along the lap to their legs' targets (the AI's
// driving of this stand-in car is not run for them). The race's log repeats
// bit for bit in one process and in another: states, flags, the vehicles'
// states, every car's laps and the running order each lap.
#include "tests/game/AIConvoyRaceTest.h"

#include "tests/engine/SceneInOtherProcess.h"
#include "tests/game/ResultsWidgetGL.h"
#include "tests/game/ServiceVehicleScript.h"
#include "tests/game/TexasField.h"

#include "game/cars/CarDrivetrain.h"
#include "game/race/Marshals.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/race/SafetyCars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kWreck = 3;
constexpr const char *kRaceOut = "INCIDENT_RACE_OUT";
constexpr const char *kResultsOut = "INCIDENT_RESULTS_OUT";

class IncidentRace : public AIConvoyRaceFixture {
protected:
    void SetUp() override
    {
        AIConvoyRaceFixture::SetUp();
        sSelf = this;
        mCars = 9;
        gRaceLaps = 6;
        gRaceOptions[0] |= 0x40000 | 0x20000;  // incident vehicles, marshals
        ClearMarshals();
        mSaved = gSafetyCarsCarMaker;
        gSafetyCarsCarMaker = {Create, Destroy};
        mLog.clear();
        mScript.home = 0;
        mWreckAt = 0.0;
        for (int32_t &l : mLaunch) l = -1;
        mCautionAt = mIncidentAt = mMarshalsAt = mTowAt = mOverAt = mParkedAt = mGreenAt = -1;
        mPaceLedInIncident = 0;
        mStep = 0;
        for (int32_t &l : mLapSeen) l = -100;
        mLeaderLap = -100;
        for (uint32_t &s : mStates) s = 0;
        mState = RACE_STATE_RACING;
    }
    void TearDown() override
    {
        SafetyCarsReset();
        gSafetyCarsCarMaker = mSaved;
        AIConvoyRaceFixture::TearDown();
    }

    static double LapLength() { return DemoOvalGet().lapLength; }
    // A vehicle at a distance along the lap, beside the racing surface.
    static void Locate(CarRecord *r, double d)
    {
        const DemoOvalSample s = DemoOvalGet().Sample(std::fmod(std::fmod(d, LapLength()) + LapLength(), LapLength()));
        const QKVector p = Vec(DemoOval::At(s, 0.9));
        CarStubSetBodyPosition(r->handle, p);
        Find(r, p);
    }
    static int32_t Create(uint32_t team) { return sSelf->mScript.Create(team, 30, 0x50000u); }
    static void Destroy(int32_t slot) { sSelf->mScript.Destroy(slot); }
    void Note(const char *text)
    {
        char line[300];
        std::snprintf(line, sizeof line, "%u %s\n", mStep, text);
        mLog += line;
    }

    // The crash in the leader's second lap: the car stops where it is and
    // takes no further part until it is towed and reset.
    bool CautionDue(int32_t leader) override
    {
        if (LapTimesGetLap(Slot(leader)->lapTimes) != 1 || Slot(leader)->lapFraction < 0.5f) return false;
        CarRecord *w = Slot(kWreck);
        w->damageLevel = 2;
        Kinematic &k = *mKin[kWreck];
        k.speed = 0.0f;
        SetPose(w, k, k.pose.position);
        for (int32_t i = 0; i < gActiveCount; i++)
            if (gActiveSlots[i] == kWreck) gActiveSlots[i] = gActiveSlots[--gActiveCount];
        mWreckAt = double(w->lapFraction) * LapLength();
        mCautionAt = int32_t(mStep);
        Note("crash");
        return true;
    }

    void AfterStep() override
    {
        mStep++;
        CarRecord *w = Slot(kWreck);
        for (uint32_t k = 0; k < 3; k++) mScript.Drive(k, mWreckAt, 2);
        for (uint32_t k = 0; k < 3; k++)
            if (CarRecord *v = CarGetRecord(gSafetyCars.vehicles[k].car)) RaceProcedureUpdate(&v->procedure);
        // On the tow the wreck rides behind vehicle 1; asked for its reset,
        // it is put back on the track where it is, repaired, and rejoins.
        if ((w->flags2 & CAR2_TOWED) && gSafetyCars.vehicles[1].car != QK_NO_OBJECT) {
            Kinematic &k = *mKin[kWreck];
            const DemoOvalSample s = DemoOvalGet().Sample(std::fmod(mScript.at[1] - 40000.0 + LapLength(), LapLength()));
            k.heading = float(s.heading);
            SetPose(w, k, Vec(DemoOval::At(s, 0.0)));
        }
        if (w->flags & CAR_RESET_REQUESTED) {
            w->flags &= ~uint32_t(CAR_RESET_REQUESTED);
            w->flags2 &= ~uint32_t(CAR2_TOWED);
            w->damageLevel = 0;
            AIBReset(&w->aiState);
            RaceProcedureSetState(&w->procedure, RP_STATE_RACING);
            bool active = false;
            for (int32_t i = 0; i < gActiveCount; i++) active = active || gActiveSlots[i] == kWreck;
            if (!active) gActiveSlots[gActiveCount++] = kWreck;
            Note("wreck reset");
        }
        if (gIncidentActive && mIncidentAt < 0) {
            mIncidentAt = int32_t(mStep);
            char text[80];
            std::snprintf(text, sizeof text, "incident: car %d, access point %d", CarGetIndex(gIncidentCar),
                          gSafetyCars.accessPoint);
            Note(text);
        }
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t s = gSafetyCars.vehicles[k].state;
            if (s == mStates[k]) continue;
            if (s == SCV_LEAVING && mLaunch[k] < 0) mLaunch[k] = int32_t(mStep);
            if (k == 1 && s == SCV_RETURNING && mTowAt < 0 && (w->flags2 & CAR2_TOWED)) mTowAt = int32_t(mStep);
            char text[40];
            std::snprintf(text, sizeof text, "vehicle %u state %u", k, s);
            Note(text);
            mStates[k] = s;
        }
        if (mMarshalsAt < 0 && gMarshalCount == 3) mMarshalsAt = int32_t(mStep);
        // While the vehicles work the field runs behind the pace car.
        if (gIncidentActive && AIBFormationGetHead() != QK_NO_OBJECT && Slot(kPace) &&
            AIBFormationCarAhead(AIBFormationGetHead()) == Slot(kPace)->handle)
            mPaceLedInIncident++;
        if (mIncidentAt >= 0 && !gIncidentActive && mOverAt < 0) {
            mOverAt = int32_t(mStep);
            Note("incident over");
        }
        if (mParkedAt < 0 && mCautionAt >= 0 && Slot(kPace) && Slot(kPace)->aiState.mode == RP_STATE_PARK_UP) {
            mParkedAt = int32_t(mStep);
            Note("pace car parks up");
        }
        // The flags raised and lowered this step (the race loop counts them
        // after this).
        for (size_t e = mEvents; e < Events().size(); e++) {
            char text[60];
            std::snprintf(text, sizeof text, "flag %u %s car %d", Events()[e].type, Events()[e].raised ? "up" : "down",
                          Events()[e].car);
            Note(text);
        }
        const uint32_t state = RaceControlGetState();
        if (state != mState) {
            mState = state;
            Note(RaceControlStateName(state));
            if (state == RACE_STATE_RACING && mCautionAt >= 0 && mGreenAt < 0) mGreenAt = int32_t(mStep);
        }
        // Each lap of the leader: the running order with every car's last lap.
        const QKObjectHandle leader = RunningOrderGetCar(0);
        const int32_t leaderLap = leader != QK_NO_OBJECT ? LapTimesGetLap(CarGetLapTimes(leader)) : -1;
        if (leaderLap != mLeaderLap) {
            mLeaderLap = leaderLap;
            Note(TexasLapLine(leaderLap).c_str());
        }
        for (int32_t c = 0; c < mCars; c++) {
            const CarRecord *r = Slot(c);
            if (r->lapTimes && LapTimesGetLap(r->lapTimes) != mLapSeen[c]) {
                mLapSeen[c] = LapTimesGetLap(r->lapTimes);
                char text[60];
                std::snprintf(text, sizeof text, "car %d lap %d, last %u", c, LapTimesGetLap(r->lapTimes),
                              LapTimesRecord(r->lapTimes)->lastLap);
                Note(text);
            }
        }
    }

    std::vector<uint32_t> Words(const ConvoyRaceLog &log) const
    {
        std::vector<uint32_t> w{log.hash, log.steps, log.finished, uint32_t(mLog.size())};
        for (int32_t c : log.classified) w.push_back(uint32_t(c));
        for (size_t i = 0; i < mLog.size(); i += 4) {
            uint32_t word = 0;
            std::memcpy(&word, mLog.data() + i, std::min<size_t>(4, mLog.size() - i));
            w.push_back(word);
        }
        return w;
    }

    SafetyCarsCarMaker mSaved{};
    std::string mLog;
    ServiceVehicleScript mScript{Locate};
    double mWreckAt = 0.0;
    uint32_t mStep = 0, mStates[3] = {}, mState = 0, mPaceLedInIncident = 0;
    int32_t mLaunch[3] = {-1, -1, -1};
    int32_t mLapSeen[GAMECONTROL_SLOTS] = {};
    int32_t mLeaderLap = -100;
    int32_t mCautionAt = -1, mIncidentAt = -1, mMarshalsAt = -1, mTowAt = -1, mOverAt = -1, mParkedAt = -1,
            mGreenAt = -1;
    static IncidentRace *sSelf;
};
IncidentRace *IncidentRace::sSelf = nullptr;

TEST_F(IncidentRace, ACrashUnderThePaceCarBringsTheVehiclesOutAndTheRollingRestartGoesGreen)
{
    const ConvoyRaceLog log = RunRace();
    std::printf("incident race: %u finished in %u steps; crash %d, incident %d, launches %d %d %d, marshals %d, "
                "tow %d, over %d, pace car parked %d, green %d, led %u steps\n",
                log.finished, log.steps, mCautionAt, mIncidentAt, mLaunch[0], mLaunch[1], mLaunch[2], mMarshalsAt,
                mTowAt, mOverAt, mParkedAt, mGreenAt, mPaceLedInIncident);
    ASSERT_GE(mCautionAt, 0) << mLog;
    ASSERT_GE(mIncidentAt, mCautionAt) << mLog;
    // One after another from the access point: 125 and 250 updates apart.
    ASSERT_GE(mLaunch[0], 0) << mLog;
    EXPECT_EQ(mLaunch[1] - mLaunch[0], 124) << mLog;
    EXPECT_EQ(mLaunch[2] - mLaunch[0], 249) << mLog;
    EXPECT_GT(mMarshalsAt, mLaunch[0]) << "the marshals stand once vehicle 0 is there";
    ASSERT_GT(mTowAt, mMarshalsAt) << mLog;
    ASSERT_GT(mOverAt, mTowAt) << mLog;
    EXPECT_EQ(mScript.home, 3u) << "all three went home";
    EXPECT_EQ(gMarshalCount, 0u) << "the marshals went";
    EXPECT_GT(mPaceLedInIncident, 0u) << "the pace car leads the field while the vehicles work";
    // The pace car parks up only once the track is clear; then the rolling
    // restart, green, and every car to the flag.
    ASSERT_GT(mParkedAt, mOverAt) << mLog;
    ASSERT_GT(mGreenAt, mParkedAt) << mLog;
    // The park-up ends at the pace car's spot, not where it began.
    ASSERT_GT(log.arrivedAt, log.parkedAt) << mLog;
    EXPECT_LT(log.spotMiss, 1000.0f) << mLog;
    EXPECT_EQ(log.finished, 9u) << mLog;
    EXPECT_EQ(log.lapsAgree, 1u);
    EXPECT_LT(log.widest, 1.0f) << "on the road";
    EXPECT_GT(log.rampsLowest, -1.1f);
    ExpectClassifiedInFlagOrder(log);
    EXPECT_LT(mBoxMiss, 10000.0f) << "each car serviced within 1 m of its own box";
    // Under the caution every car takes its stop through the lane, once,
    // and none runs dry.
    for (int32_t c = 0; c < mCars; c++) {
        EXPECT_EQ(mStopCount[c], 1u) << c;
        EXPECT_GT(Slot(c)->fuel, 0) << c;
    }

    const std::vector<uint32_t> first = Words(log);
    const std::string firstLog = mLog;
    TearDown();
    SetUp();
    const ConvoyRaceLog again = RunRace();
    EXPECT_EQ(mLog, firstLog) << "the same race again in this process";
    EXPECT_EQ(Words(again), first);
    EXPECT_EQ(SceneInOtherProcess(kRaceOut, "IncidentRace.TheRaceForAnotherProcess", first.size()), first);
}

// Run by the test above in a second process; writes its log.
TEST_F(IncidentRace, TheRaceForAnotherProcess)
{
    const char *path = std::getenv(kRaceOut);
    if (!path) GTEST_SKIP() << "run by ACrashUnderThePaceCarBringsTheVehiclesOutAndTheRollingRestartGoesGreen";
    WriteSceneFor(path, Words(RunRace()));
}

// Run by the results widget's GL test in a second process: the race's
// classification, each car's slot and laps, by position.
TEST_F(IncidentRace, TheClassificationForAnotherProcess)
{
    const char *path = std::getenv(kResultsOut);
    if (!path) GTEST_SKIP() << "run by IncidentResultsGL.TheRacesClassificationFillsTheResultsWidget";
    const ConvoyRaceLog log = RunRace();
    std::vector<uint32_t> w;
    for (size_t i = 0; i < log.classified.size(); i++) {
        w.push_back(uint32_t(log.classified[i]));
        w.push_back(uint32_t(log.classifiedLaps[i]));
    }
    WriteSceneFor(path, w);
}

// The results widget on the GL device with the incident race's
// classification (raced in another process): a row for each of the nine
// cars (eight with their six laps, the towed car last), under the
// half-dark frame box and between the column rules, and nothing below it.
class IncidentResultsGL : public ResultsWidgetGL {};

TEST_F(IncidentResultsGL, TheRacesClassificationFillsTheResultsWidget)
{
    const std::vector<uint32_t> w =
        SceneInOtherProcess(kResultsOut, "IncidentRace.TheClassificationForAnotherProcess", 18);
    ASSERT_EQ(w.size(), 18u) << "the race's nine classified cars";
    // The towed car is last, laps down.
    EXPECT_EQ(w[16], uint32_t(kWreck));
    EXPECT_LT(w[17], 6u);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(w[2 * i + 1], 6u) << "P" << i + 1 << " ran the six laps";
    ExpectNineClassifiedRows(w);
}

}  // namespace
