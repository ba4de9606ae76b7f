// The whole race on "Tracks\Texas" on real cars (WholeRaceTexas.h): the
// grid, the formation lap behind the pace car and the rolling start; green;
// a car stops on the track in the leader's second lap: "Caution", the pace
// car leading the field while the three incident vehicles come out of the
// nearest access point, the marshals standing, vehicle 1 towing the wreck,
// all three home; the rolling restart and green again; the player's stop,
// too fast into the lane, and the black flag's penalty served; the
// chequered flags and the classification. Logged each lap and at every
// change of state; the same log in another process, and twice in one.
#include "tests/game/WholeRaceTexas.h"

#include "tests/engine/SceneInOtherProcess.h"
#include "tests/game/ResultsWidgetGL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kRaceOut = "WHOLE_RACE_TEXAS_OUT";
constexpr const char *kResultsOut = "WHOLE_RACE_TEXAS_RESULTS_OUT";

class WholeRace : public WholeRaceTexas {};

void Print(const WholeRaceLog &log)
{
    std::printf("%s", log.text.c_str());
    std::printf("whole race: %u steps; accept %d, rolling %d, green %d, crash %d (car %d), incident %d, launches "
                "%d %d %d, marshals %d, tow %d, over %d, parked %d, restart %d, green %d, player stops %d "
                "(in at %.0f and %.0f mph), penalty %d served %d cleared %d, chequered %d, end %d, led %u; first finish "
                "%d, states after it %u, slow-down laps' top %.1f mph, from 0.75 %.1f mph (%u samples); vehicles done at "
                "%.3f %.3f %.3f, their legs home aim at %.3f %.3f %.3f\n",
                log.steps, log.acceptAt, log.rollingAt, log.greenAt, log.crashAt, log.wreck, log.incidentAt,
                log.launch[0], log.launch[1], log.launch[2], log.marshalsAt, log.towAt, log.overAt, log.parkedAt,
                log.restartAt, log.regreenAt, log.playerStops, double(log.playerEntryMph[0]),
                double(log.playerEntryMph[1]), log.penaltyAt, log.servedAt, log.clearedAt, log.chequeredAt,
                log.endAt, log.paceLedSteps, log.firstFinishAt, log.statesAfterFinish, double(log.slowDownTopMph),
                double(log.slowDownLateTopMph), log.slowDownLateSamples, double(log.homeAt[0]), double(log.homeAt[1]),
                double(log.homeAt[2]), double(log.homeTarget[0]), double(log.homeTarget[1]), double(log.homeTarget[2]));
}

TEST_F(WholeRace, FromTheRollingStartThroughTheIncidentToTheClassificationAndTheSameInAnotherProcess)
{
    const WholeRaceLog log = RunRace();
    Print(log);
    ASSERT_FALSE(HasFatalFailure());
    // The grid, the rolling start, green.
    ASSERT_GE(log.acceptAt, 0);
    ASSERT_GT(log.rollingAt, log.acceptAt);
    ASSERT_GT(log.greenAt, log.rollingAt);
    // The crash and the incident: the vehicles one after another from the
    // access point, 125 and 250 updates of 40 ms apart.
    ASSERT_GT(log.crashAt, log.greenAt);
    ASSERT_GE(log.incidentAt, log.crashAt);
    ASSERT_GE(log.launch[0], log.incidentAt);
    EXPECT_NEAR(log.launch[1] - log.launch[0], 250, 2);
    EXPECT_NEAR(log.launch[2] - log.launch[0], 500, 2);
    EXPECT_GT(log.marshalsAt, log.launch[0]);
    ASSERT_GT(log.towAt, log.marshalsAt);
    ASSERT_GT(log.overAt, log.towAt);
    EXPECT_EQ(log.home, 3u) << "all three went home";
    // Vehicles 0 and 1 drive back to an access point and are done there,
    // within 25 m of the spot their leg aims at (not called done where they
    // stand by the no-progress watch: before, they stood at the scene,
    // facing back down the lap and held by the curve they parked along).
    for (uint32_t k = 0; k < 2; k++) {
        ASSERT_GE(log.homeTarget[k], 0.0f) << "vehicle " << k << " had a leg home";
        float d = std::fabs(log.homeAt[k] - log.homeTarget[k]);
        d = std::fmin(d, 1.0f - d);
        EXPECT_LT(d * gTrackLength, 250000.0f) << "vehicle " << k << " done at " << log.homeAt[k] << ", its leg aims at "
                                               << log.homeTarget[k];
    }
    EXPECT_GT(log.paceLedSteps, 0u) << "the pace car leads the field while the vehicles work";
    // The pace car parks up once the track is clear; the rolling restart.
    ASSERT_GT(log.parkedAt, log.overAt);
    ASSERT_GT(log.restartAt, log.parkedAt);
    ASSERT_GT(log.regreenAt, log.restartAt);
    // The player's stop too fast, the black flag, the penalty served.
    EXPECT_GT(log.playerEntryMph[0], 65.0f);
    ASSERT_GT(log.penaltyAt, log.regreenAt);
    ASSERT_GT(log.servedAt, log.penaltyAt);
    EXPECT_GT(log.clearedAt, log.servedAt);
    EXPECT_LE(log.playerEntryMph[1], 65.0f);
    // The flag, the classification, the race session's end.
    ASSERT_GT(log.chequeredAt, log.regreenAt);
    ASSERT_GT(log.endAt, log.chequeredAt);
    EXPECT_EQ(log.classified.size(), size_t(kComputerCars + 1));
    for (size_t i = 1; i < log.classifiedLaps.size(); i++)
        EXPECT_LE(log.classifiedLaps[i], log.classifiedLaps[i - 1]) << "P" << i + 1;
    ASSERT_FALSE(log.classifiedLaps.empty());
    EXPECT_EQ(log.classifiedLaps[0], kLaps);
    // After the flag: the finished cars take their slow-down laps no faster
    // than they raced (the line's 192 mph on the straights), down to 160 mph
    // from three quarters of the lap on (within 10 mph: the limiter is not a
    // hard cap); none is damaged on the road and no caution comes out once
    // the race is won (before, the winner ran on flat out to 213 mph, blew its
    // engine and brought out a caution 8 s after its finish).
    ASSERT_GE(log.firstFinishAt, 0);
    EXPECT_EQ(log.statesAfterFinish, 0u) << "the race state changed after the first finish";
    EXPECT_TRUE(log.damagedAfterFinish.empty()) << "car " << (log.damagedAfterFinish.empty() ? -1 : log.damagedAfterFinish[0]);
    EXPECT_GT(log.slowDownTopMph, 100.0f);
    EXPECT_LE(log.slowDownTopMph, 195.0f);
    EXPECT_GT(log.slowDownLateSamples, 0u) << "no finished car seen past three quarters of its slow-down lap";
    EXPECT_LE(log.slowDownLateTopMph, 170.0f);

    const std::vector<uint32_t> words = log.Words();
    EXPECT_EQ(SceneInOtherProcess(kRaceOut, "WholeRace.TheRaceForAnotherProcess", words.size()), words);
}

// Run by the test above in a second process; writes its log.
TEST_F(WholeRace, TheRaceForAnotherProcess)
{
    const char *path = std::getenv(kRaceOut);
    if (!path) GTEST_SKIP() << "run by FromTheRollingStartThroughTheIncidentToTheClassificationAndTheSameInAnotherProcess";
    WriteSceneFor(path, RunRace().Words());
}

// Run by the results widget's GL test in a second process: the race's
// classification, each car's slot and laps, by position.
TEST_F(WholeRace, TheClassificationForAnotherProcess)
{
    const char *path = std::getenv(kResultsOut);
    if (!path) GTEST_SKIP() << "run by WholeRaceResultsGL.TheRacesClassificationFillsTheResultsWidget";
    const WholeRaceLog log = RunRace();
    std::vector<uint32_t> w;
    for (size_t i = 0; i < log.classified.size(); i++) {
        w.push_back(uint32_t(log.classified[i]));
        w.push_back(uint32_t(log.classifiedLaps[i]));
    }
    WriteSceneFor(path, w);
}

// The results widget on the GL device with the whole race's classification
// (raced in another process): the winner on the race's laps, the wreck
// last, a row for each of the nine.
class WholeRaceResultsGL : public ResultsWidgetGL {};

TEST_F(WholeRaceResultsGL, TheRacesClassificationFillsTheResultsWidget)
{
    const std::vector<uint32_t> w =
        SceneInOtherProcess(kResultsOut, "WholeRace.TheClassificationForAnotherProcess", 18);
    ASSERT_EQ(w.size(), 18u) << "the race's nine classified cars";
    EXPECT_EQ(w[1], uint32_t(WholeRaceTexas::kLaps));
    EXPECT_LT(w[17], 2u) << "the wreck last, out in its second lap";
    ExpectNineClassifiedRows(w);
}

TEST_F(WholeRace, TwiceInOneProcessTheSameOrderLapTimesFlagsAndStates)
{
    const WholeRaceLog first = RunRace();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(first.endAt, 0) << first.text;
    TearDown();
    SetUp();
    const WholeRaceLog second = RunRace();
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(second.Words(), first.Words());
}

// A snapshot of the whole world taken in the caution, while the vehicles
// stand at the scene and the marshals wave, restored into an emptied world:
// the caution, the vehicles' states and the marshals come back and the race
// runs on as the one that never stopped.
TEST_F(WholeRace, ASnapshotInTheCautionRestoredRunsOnBitForBit)
{
    WholeRaceLog log;
    Build();
    ASSERT_FALSE(HasFatalFailure());
    while (mStep < 40000 && RaceStep(log) && !(log.marshalsAt >= 0 && mStep >= uint32_t(log.marshalsAt) + 100)) {
    }
    ASSERT_GE(log.marshalsAt, 0) << log.text;
    ASSERT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_CAUTION));
    ASSERT_EQ(gMarshalCount, 3u);
    const uint32_t snapshot = QKGameObjectSnapshot(0);
    ASSERT_NE(snapshot, QK_MEMORY_NONE);
    const Resume at = Keep(log);
    constexpr int kSteps = 1500;  // 30 s: on to the tow
    std::vector<uint64_t> straight;
    for (int i = 0; i < kSteps && RaceStep(log); i++) straight.push_back(Checksum());
    const std::string straightLog = log.text.substr(at.log.text.size());

    QKGameObjectDestroyAll();
    EXPECT_EQ(gRaceControl, nullptr);
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snapshot, 0), 0);
    QKMemoryFree(snapshot);
    log = Back(at);
    EXPECT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_CAUTION));
    EXPECT_EQ(gMarshalCount, 3u);
    EXPECT_NE(gIncidentActive, 0u);
    std::vector<uint64_t> resumed;
    for (int i = 0; i < kSteps && RaceStep(log); i++) resumed.push_back(Checksum());
    size_t parted = 0;
    while (parted < straight.size() && parted < resumed.size() && straight[parted] == resumed[parted]) parted++;
    EXPECT_EQ(parted, straight.size()) << "the first step at which the runs part";
    EXPECT_EQ(log.text.substr(at.log.text.size()), straightLog);
    EXPECT_NE(straight.front(), straight.back());
}

}  // namespace
