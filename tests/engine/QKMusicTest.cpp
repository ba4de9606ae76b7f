// The music playlist over a scripted player (a stand-in for the media graph
// that plays nothing and fails the files a test names), and once over the
// FFmpeg graphs with the demo tunes.
#include "engine/QKFile.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSound.h"
#include "engine/QKMemory.h"
#include "engine/QKMusic.h"
#include "engine/QKSettings.h"
#include "platform/dshow/dshow.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/ScriptedMusic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The track hook is a plain function pointer with no user argument, so RecordTrack finds the
// running test's list through this pointer. SetUp points it at mReported before it installs the
// hook.
std::vector<int32_t> *gReported;
void RecordTrack(int32_t index) { gReported->push_back(index); }

class QKMusicTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the test, so tests do not see one another's files. Remains of
        // an earlier run are removed before it is made again.
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(testing::TempDir()) / (std::string("qkmusic_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        // Memory comes up before the file layer and goes down after it in TearDown.
        QKMemoryInit(1024, 0, 0);
        QKFileInit(128);
        SetRoot(mRoot.string() + "/");
        gScript = &mScript;
        gReported = &mReported;
        QKMusicSetGraphCalls(&kScripted);
        gQKMusicTrackHook = RecordTrack;
        QKSoundSetCategoryVolume(0, 1.0f);
    }
    void TearDown() override
    {
        // The playlist is shut down while the scripted calls are still installed, so its graph is
        // released through the calls that made it and the live count can fall to 0. The descriptor
        // count is read before QKFileShutdown, while the file layer is still up.
        QKMusicShutdown();
        EXPECT_EQ(mScript.live, 0) << "every graph is released by the shut-down";
        EXPECT_EQ(QKFileGetUsedCount(), 0u) << "every descriptor is closed";
        QKMusicSetGraphCalls(nullptr);
        gQKMusicTrackHook = nullptr;
        QKSoundSetCategoryVolume(0, 1.0f);
        QKFileShutdown();
        QKMemoryShutdown();
        // The search sets are a global table, cleared by hand so that no root of this test, whose
        // folder is deleted next, reaches the following test.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        fs::remove_all(mRoot);
    }
    void SetRoot(const std::string &root)
    {
        // Starting from the engine's default block lets a second call, as in the demo tune test,
        // replace the first root. A path too long for the field is cut but still terminated. The
        // block is a member, so it outlives this call.
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s", root.c_str());
        QKFileInitDataRoots(&mPc);
    }
    void Put(const std::string &rel)
    {
        // One byte is enough content, since the scripted player goes by the file name. The
        // temporary stream closes at the end of its statement, so the file is complete on return.
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << "x";
    }
    // The graph now playing, when there is one.
    FakeGraph *Playing()
    {
        for (auto &g : mScript.graphs)
            if (g->running) return g.get();
        return nullptr;
    }
    // The playing track ends and the next frame's update follows it.
    void EndTrack()
    {
        // A failed ASSERT_NE returns from this helper and not from the calling test; it has to
        // stand before the first use of g.
        FakeGraph *g = Playing();
        ASSERT_NE(g, nullptr);
        // The completion waits in the graph's queue until the update takes it and starts the
        // following track in the same call.
        g->events.push_back(EC_COMPLETE);
        QKMusicUpdate();
    }

    fs::path mRoot;
    QKSysPCConfig mPc;
    Script mScript;
    std::vector<int32_t> mReported;
};

TEST_F(QKMusicTest, AnUnplayableTrackIsReplacedAndLeavesTheRotation)
{
    Put("Music/FrontEnd/a.ogg");
    Put("Music/FrontEnd/b.ogg");
    Put("Music/FrontEnd/c.ogg");
    mScript.unrenderable = {"b.ogg"};
    QKMusicLoadFolder("Music\\FrontEnd");
    // Track 1 is b, which cannot be rendered, so c at index 2 takes over and is reported.
    QKMusicPlay(1);
    EXPECT_EQ(mReported, (std::vector<int32_t>{2}));
    // From c the three ends lead to 0, 2 and 0. Indices are not closed up when b drops out, so c
    // is still 2.
    for (int i = 0; i < 3; i++) EndTrack();
    EXPECT_EQ(mReported, (std::vector<int32_t>{2, 0, 2, 0}));
    EXPECT_EQ(mScript.started, (std::vector<std::string>{"c.ogg", "a.ogg", "c.ogg", "a.ogg"}));
    // b was tried once only.
    size_t triedB = 0;
    // The script's list keeps released and failed graphs too, so it counts attempts, while live
    // counts the graphs still held.
    for (auto &g : mScript.graphs) triedB += g->file == "b.ogg";
    EXPECT_EQ(triedB, 1u);
    // Only one graph is kept at a time.
    EXPECT_EQ(mScript.live, 1);
}

// Failing tracks in a row, and tracks that render but do not run: the first
// one that plays is reported once; when none plays, nothing is reported.
TEST_F(QKMusicTest, ReplacementsAreReportedOnceAndOnlyWhenOnePlays)
{
    struct Case {
        std::set<std::string> unrenderable, unrunnable;
        int32_t play;
        std::vector<int32_t> reported;
        std::vector<std::string> started;
    };
    // Row one asks for a, fails on a and b, and reports 2 once. Row two fails on b and c and wraps
    // round to 0. In row three the requested track itself plays, and a track started as asked is
    // not reported. In row four nothing is left to play.
    const Case cases[] = {
        {{"a.ogg", "b.ogg"}, {}, 0, {2}, {"c.ogg"}},
        {{}, {"b.ogg", "c.ogg"}, 1, {0}, {"a.ogg"}},
        {{"a.ogg"}, {}, 2, {}, {"c.ogg"}},
        {{"a.ogg", "b.ogg", "c.ogg"}, {}, 0, {}, {}},
    };
    Put("Music/InGame/a.ogg");
    Put("Music/InGame/b.ogg");
    Put("Music/InGame/c.ogg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.play);
        mScript.unrenderable = c.unrenderable;
        mScript.unrunnable = c.unrunnable;
        mScript.started.clear();
        mReported.clear();
        // Loading the folder again brings back tracks dropped in the row before: a fails in row
        // one and plays in row two.
        QKMusicLoadFolder("Music\\InGame");
        QKMusicPlay(c.play);
        EXPECT_EQ(mReported, c.reported);
        EXPECT_EQ(mScript.started, c.started);
    }
    // With nothing playable left nothing more is attempted.
    size_t graphs = mScript.graphs.size();
    QKMusicNext();
    QKMusicPlay(0);
    QKMusicUpdate();
    EXPECT_EQ(mScript.graphs.size(), graphs);
    EXPECT_TRUE(mReported.empty());
}

TEST_F(QKMusicTest, AFolderOfTwentyFilesGivesSixteenTracksInNameOrder)
{
    // Created from t19 down to t00, so the order of creation cannot pass for name order.
    for (int i = 19; i >= 0; i--) {
        char name[64];
        std::snprintf(name, sizeof(name), "Music/FrontEnd/t%02d.ogg", i);
        Put(name);
    }
    fs::create_directories(mRoot / "Music/FrontEnd/Covers"); // folders are no tracks
    Put("Music/FrontEnd/Covers/x.ogg");
    QKMusicLoadFolder("Music\\FrontEnd");
    QKMusicPlay(0);
    // One play and sixteen ends make 17 starts: t00 to t15, then t00 again. t16 to t19 are beyond
    // the sixteen tracks.
    for (int i = 0; i < 16; i++) EndTrack();
    ASSERT_EQ(mScript.started.size(), 17u);
    for (int i = 0; i < 16; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "t%02d.ogg", i);
        EXPECT_EQ(mScript.started[size_t(i)], name);
    }
    EXPECT_EQ(mScript.started[16], "t00.ogg"); // wraps to the first
    // Out of range: nothing happens.
    size_t before = mScript.graphs.size();
    // Sixteen is the first index past the last track, 15. The graph count shows that not even an
    // attempt is made.
    QKMusicPlay(16);
    QKMusicPlay(-1);
    EXPECT_EQ(mScript.graphs.size(), before);
}

TEST_F(QKMusicTest, AMissingFolderPlaysNothingAndSaysSoOnce)
{
    // A real folder plays first, so that there is music for the failed load to stop.
    Put("Music/FrontEnd/a.ogg");
    QKMusicLoadFolder("Music\\FrontEnd");
    QKMusicPlay(0);
    ASSERT_NE(Playing(), nullptr);

    testing::internal::CaptureStderr();
    QKMusicLoadFolder("Music\\Nowhere");
    QKMusicPlay(0);
    QKMusicNext();
    // Several frames pass with an empty playlist; a message given per call or per frame would show
    // up more than once in the captured text.
    for (int i = 0; i < 5; i++) QKMusicUpdate();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Playing(), nullptr) << "loading stops the old music";
    EXPECT_EQ(mScript.started.size(), 1u);
    size_t first = said.find("QKMusic:");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_NE(said.find("Music\\Nowhere"), std::string::npos) << said;
    EXPECT_EQ(said.find("QKMusic:", first + 1), std::string::npos) << said;
}

TEST_F(QKMusicTest, TheVolumeFollowsCategoryZeroInTheNextFrame)
{
    Put("Music/FrontEnd/a.ogg");
    // Set before the track exists, so the first applied value must already be the lowered one.
    QKSoundSetCategoryVolume(0, 0.5f);
    QKMusicLoadFolder("Music\\FrontEnd");
    QKMusicPlay(0);
    EXPECT_EQ(mScript.volumes, (std::vector<int32_t>{-301})) << "a new track takes the category's volume";
    QKMusicUpdate();
    EXPECT_EQ(mScript.volumes.size(), 1u) << "an unchanged volume is not applied again";

    // The expected values follow 1000 * log10(volume) as whole numbers: 0.5 gives -301 and 0.25
    // gives -602. Zero has no logarithm and takes the floor of -10000, and 7 is held to 1, which
    // gives 0. Neighbouring steps differ, so each update must apply exactly one value.
    const struct {
        float category;
        int32_t applied;
    } steps[] = {{1.0f, 0}, {0.0f, -10000}, {0.25f, -602}, {7.0f, 0}};
    for (const auto &s : steps) {
        QKSoundSetCategoryVolume(0, s.category);
        size_t before = mScript.volumes.size();
        QKMusicUpdate();
        ASSERT_EQ(mScript.volumes.size(), before + 1) << s.category;
        EXPECT_EQ(mScript.volumes.back(), s.applied) << s.category;
    }
    // Another category does not move the music.
    QKSoundSetCategoryVolume(1, 0.1f);
    size_t before = mScript.volumes.size();
    QKMusicUpdate();
    EXPECT_EQ(mScript.volumes.size(), before);
    // TearDown resets category 0 alone, so this global volume is put back here.
    QKSoundSetCategoryVolume(1, 1.0f);
}

TEST_F(QKMusicTest, AbortsAndALostDeviceStopTheMusicOtherEventsDoNot)
{
    Put("Music/FrontEnd/a.ogg");
    Put("Music/FrontEnd/b.ogg");
    QKMusicLoadFolder("Music\\FrontEnd");
    // The last row is an event the playlist passes over. It needs to come last, because its
    // completion moves on to b and makes the single report checked at the end.
    const struct {
        int32_t code;
        bool stops;
    } cases[] = {{EC_USERABORT, true}, {EC_ERRORABORT, true}, {EC_SHUTTING_DOWN, true}, {EC_DEVICE_LOST, true},
                 {14, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        QKMusicPlay(0);
        FakeGraph *g = Playing();
        ASSERT_NE(g, nullptr);
        // An event behind the stopping one stays unread.
        g->events = {c.code, EC_COMPLETE};
        int taken = mScript.eventsTaken;
        QKMusicUpdate();
        if (c.stops) {
            EXPECT_EQ(Playing(), nullptr);
            // One event taken means the completion behind it was left in the queue.
            EXPECT_EQ(mScript.eventsTaken, taken + 1);
            QKMusicUpdate();
            EXPECT_EQ(mScript.eventsTaken, taken + 1) << "a stopped graph is not polled";
        } else {
            // Ignored, then the completion moves on to b.
            EXPECT_EQ(mScript.started.back(), "b.ogg");
        }
    }
    EXPECT_EQ(mReported, (std::vector<int32_t>{1}));
}

TEST_F(QKMusicTest, AFileThatWentSinceTheFolderWasListedIsDropped)
{
    Put("Music/FrontEnd/a.ogg");
    Put("Music/FrontEnd/b.ogg");
    QKMusicLoadFolder("Music\\FrontEnd");
    // The track list still holds a, so the failure appears when it is played. It must lead to b at
    // index 1 and raise no fatal error.
    fs::remove(mRoot / "Music/FrontEnd/a.ogg");
    FatalCapture fatal;
    QKMusicPlay(0);
    EXPECT_TRUE(fatal.Caught().empty());
    EXPECT_EQ(mScript.started, (std::vector<std::string>{"b.ogg"}));
    EXPECT_EQ(mReported, (std::vector<int32_t>{1}));
}

// The demo tune through the FFmpeg graph on the silent output and a fake
// clock, one frame every 20 ms: it ends after its length and the single
// track starts again.
TEST_F(QKMusicTest, TheDemoTunePlaysForItsLengthThenStartsAgain)
{
    QKMusicSetGraphCalls(nullptr);
    FakeClock clock;
    DShowSetNullOutput(true);
    SetRoot(QK_TEST_DATA_DIR);
    QKMusicLoadFolder("Music\\FrontEnd");
    uint32_t start = clock.Now();
    QKMusicPlay(0);
    std::vector<uint32_t> restarts;
    // The limit of 500 frames is 10 seconds of fake time, enough for two plays of about 200
    // frames, and ends the loop if the tune never finishes.
    for (int frame = 0; frame < 500 && restarts.size() < 2; frame++) {
        clock.Advance(20);
        size_t before = mReported.size();
        QKMusicUpdate();
        if (mReported.size() > before) restarts.push_back(clock.Now() - start);
    }
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_EQ(mReported, (std::vector<int32_t>{0, 0}));
    EXPECT_GE(restarts[0], 4000u);
    EXPECT_LE(restarts[0], 4000u + 20u + 60u); // a frame, and the encoder's padding
    EXPECT_GE(restarts[1] - restarts[0], 4000u);
    EXPECT_LE(restarts[1] - restarts[0], 4000u + 20u + 60u);
    // Shut down while the silent output is still selected, so the graph is gone before the switch
    // back. TearDown's own shut-down then has no graph left to release.
    QKMusicShutdown();
    DShowSetNullOutput(false);
}

} // namespace
