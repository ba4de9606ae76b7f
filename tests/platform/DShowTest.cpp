// Media graphs on the silent output and a fake tick: lengths, picture timing,
// completion, stop, and files that cannot be played.
#include "platform/d3d8/d3d8.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/dshow_encode.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int32_t kToneRate = 22050;

// Makes a 440 Hz sine with the same value in every channel, interleaved. The size counts samples
// over all channels: 1500 ms at 22050 Hz in mono is 33075. The peak of 8000 stays well inside 16
// bits.
std::vector<int16_t> Tone(uint32_t ms, int32_t rate, int32_t channels)
{
    std::vector<int16_t> pcm(size_t(ms) * size_t(rate) / 1000u * size_t(channels));
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(8000.0 * std::sin(double(i / size_t(channels)) * 2.0 * 3.14159265 * 440.0 / rate));
    return pcm;
}

// Picture i is a flat grey of level 20 i, so each presented picture can be
// told apart after lossy coding.
void DrawGrey(void *, int32_t index, uint8_t *rgba, int32_t pitch)
{
    // The size is fixed and must match the 64 by 48 that Video asks the encoder for.
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 64; x++) {
            uint8_t *p = rgba + y * pitch + x * 4;
            // Ten pictures end at 180; from index 13 on the level would pass 255 and wrap.
            p[0] = p[1] = p[2] = uint8_t(20 * index);
            p[3] = 255;
        }
}

// Every picture a strong orange, to tell the colour channels apart.
void DrawOrange(void *, int32_t, uint8_t *rgba, int32_t pitch)
{
    // The three channels differ widely, so red and blue swapped on the way to the screen would
    // show up at once.
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 64; x++) {
            uint8_t *p = rgba + y * pitch + x * 4;
            p[0] = 240;
            p[1] = 128;
            p[2] = 16;
            p[3] = 255;
        }
}

// What Record notes for each picture: its own number and time stamp, the fake clock's tick when it
// was shown, the grey level at its centre, and the size it was placed at.
struct Presented {
    uint32_t index;
    uint32_t timeMs;
    uint32_t tick;
    int grey;
    int32_t w, h;
};

// Fixture that runs a graph on a clock the test controls. Time passes only when a test advances it
// or when the graph sleeps through the hook, so playback of several seconds takes no real waiting
// and ticks can be checked closely.
class DShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the sleep hook is installed, because the hook uses it.
        sClock = &mClock;
        DShowSetNullOutput(true);
        DShowSetSleepHook(&DShowTest::Sleep);
        // The folder is named after the seed and the test, so tests running side by side do not
        // touch each other's files.
        mDir = std::filesystem::temp_directory_path() /
               ("dshow_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override
    {
        // The graph goes first, while the clock, the hook and the files it may use still exist.
        // Tests that release it themselves set mGraph to null so that it is not released twice.
        DShowGraphRelease(mGraph);
        DShowSetSleepHook(nullptr);
        DShowSetNullOutput(false);
        std::filesystem::remove_all(mDir);
        sClock = nullptr;
    }
    // Stands in for a real sleep: a graph waiting for time to pass moves the fake clock forward
    // instead.
    static void Sleep(uint32_t ms) { sClock->Advance(ms); }

    std::string WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string path = (mDir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::string Encode(const std::string &name, const DShowEncodeParams &params)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(DShowEncodeFile(params, &bytes, &error)) << error;
        return WriteBytes(name, bytes);
    }
    std::string Music(const std::string &name, const char *container, const char *codec, uint32_t ms)
    {
        // The encoder parameters point into mPcm, so it is a member that outlives the call. Tests
        // also use its size as the expected length; with one channel, samples and frames are the
        // same number.
        mPcm = Tone(ms, kToneRate, 1);
        DShowEncodeParams s{};
        s.container = container;
        s.audioCodec = codec;
        s.sampleRate = kToneRate;
        s.channels = 1;
        s.samples = mPcm.data();
        s.sampleFrames = mPcm.size();
        s.audioBitRate = 64000;
        return Encode(name, s);
    }
    // Ten pictures at 10 a second (one second), with one second of sound.
    std::string Video(DShowDrawFrameFn draw = DrawGrey, const char *name = "clip.wmv")
    {
        mPcm = Tone(1000, kToneRate, 1);
        DShowEncodeParams s{};
        s.container = "asf";
        s.audioCodec = "wmav2";
        s.sampleRate = kToneRate;
        s.channels = 1;
        s.samples = mPcm.data();
        s.sampleFrames = mPcm.size();
        s.audioBitRate = 32000;
        s.videoCodec = "wmv2";
        s.width = 64;
        s.height = 48;
        s.fps = 10;
        // Ten pictures at 10 a second last 1000 ms, the same as the sound, so neither stream holds
        // back the end.
        s.frameCount = 10;
        s.videoBitRate = 400000;
        s.drawFrame = draw;
        return Encode(name, s);
    }
    // Replaces mGraph without releasing it, so a test that opens several files must release the
    // graph in between. A failed assertion here leaves only this helper, not the test.
    void Open(const std::string &path)
    {
        ASSERT_EQ(DShowGraphCreate(&mGraph), DSHOW_OK);
        ASSERT_EQ(DShowGraphRenderFile(mGraph, path.c_str()), DSHOW_OK) << DShowGraphGetError(mGraph);
    }
    // Polls events as the music module does, one frame every stepMs, for
    // at most ms; returns the ticks after Run at which each event came.
    std::vector<std::pair<int32_t, uint32_t>> PollEvents(uint32_t ms, uint32_t stepMs, uint32_t runTick)
    {
        std::vector<std::pair<int32_t, uint32_t>> got;
        // The end is included: 4000 ms in steps of 20 makes 201 rounds.
        for (uint32_t t = 0; t <= ms; t += stepMs) {
            int32_t code;
            intptr_t p1, p2;
            // Takes everything waiting in this frame. The timeout of 0 means the call does not
            // wait, so the clock moves only by the step below.
            while (DShowGraphGetEvent(mGraph, &code, &p1, &p2, 0) == DSHOW_OK) {
                got.push_back({code, mClock.Now() - runTick});
                DShowGraphFreeEventParams(mGraph, code, p1, p2);
            }
            mClock.Advance(stepMs);
        }
        return got;
    }
    // Playing for ms polled every stepMs gives exactly one event: the end,
    // between lo and hi ms after Run.
    void ExpectOneCompletion(uint32_t ms, uint32_t stepMs, uint32_t runTick, uint32_t lo, uint32_t hi)
    {
        auto events = PollEvents(ms, stepMs, runTick);
        // Polling goes on well past the end, so a second completion would be caught here. The
        // assertion also guards the indexing that follows.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, EC_COMPLETE);
        EXPECT_GE(events[0].second, lo);
        EXPECT_LE(events[0].second, hi);
    }
    // Presenter callback. It reads the green byte of the centre pixel, which equals the grey level
    // in DrawGrey's pictures. The width and height locate that pixel in the decoded picture, while
    // w and h are the size it is shown at.
    static void Record(void *user, const DShowVideoFrame *f)
    {
        auto *list = static_cast<std::vector<Presented> *>(user);
        const uint8_t *centre = f->rgba + (f->height / 2) * f->pitch + (f->width / 2) * 4;
        list->push_back({f->index, f->timeMs, sClock->Now(), centre[1], f->w, f->h});
    }

    FakeClock mClock;
    // Static because the sleep hook and the presenter are plain functions without access to the
    // fixture.
    static FakeClock *sClock;
    std::filesystem::path mDir;
    std::vector<int16_t> mPcm;
    DShowGraph *mGraph = nullptr;
};

FakeClock *DShowTest::sClock;

struct MusicCase {
    const char *file;
    const char *container;
    const char *codec;
    uint32_t slackFrames; // encoder padding allowed beyond the exact length
};

TEST_F(DShowTest, MusicDecodesToItsLengthAndCompletesOnceOnTheClock)
{
    // The first two must give the exact length; MP2 works in frames of 1152 samples and may be off
    // by one of them.
    const MusicCase cases[] = {
        {"tone.wav", "wav", "pcm_s16le", 0},
        {"tone.ogg", "ogg", "libvorbis", 0},
        {"tone.mp2", "mp2", "mp2", 1152},
    };
    for (const MusicCase &c : cases) {
        SCOPED_TRACE(c.file);
        Open(Music(c.file, c.container, c.codec, 1500));
        EXPECT_TRUE(DShowGraphHasAudio(mGraph));
        EXPECT_FALSE(DShowGraphHasVideo(mGraph));
        uint32_t runTick = mClock.Now();
        ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
        // The upper limit allows one polling step plus the padding: for MP2 1152 samples at 22050
        // Hz are 52 ms, so the end must come between 1500 and 1572 ms.
        ExpectOneCompletion(4000, 20, runTick, 1500u, 1500u + 20u + c.slackFrames * 1000u / kToneRate);
        DShowStats st{};
        ASSERT_EQ(DShowGraphGetStats(mGraph, &st), DSHOW_OK);
        EXPECT_EQ(st.audioRate, kToneRate);
        EXPECT_GE(st.audioFramesDecoded, mPcm.size() - (c.slackFrames ? c.slackFrames : 0));
        EXPECT_LE(st.audioFramesDecoded, mPcm.size() + c.slackFrames);
        // Released and cleared on each round, as the next Open overwrites mGraph.
        DShowGraphRelease(mGraph);
        mGraph = nullptr;
    }
}

TEST_F(DShowTest, SlowFramesDoNotDropSoundWhileTheQueueLasts)
{
    // Frames of 900 ms stay inside the second of sound kept queued, so the
    // track still ends after its own length.
    Open(Music("tone.wav", "wav", "pcm_s16le", 3000));
    uint32_t runTick = mClock.Now();
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    // Polls fall on multiples of 900 ms, so an end at 3000 ms is first seen at 3600. A track held
    // up by gaps in the sound would be seen at 4500 or later and miss the limit.
    ExpectOneCompletion(6000, 900, runTick, 3000u, 3900u);
}

TEST_F(DShowTest, VideoPresentsEveryPictureOnTimeAndCompletesAfterItsLength)
{
    Open(Video());
    ASSERT_TRUE(DShowGraphHasVideo(mGraph));
    ASSERT_TRUE(DShowGraphHasAudio(mGraph));
    std::vector<Presented> shown;
    // The presenter is set before Run because the first picture is shown as soon as the graph
    // starts.
    ASSERT_EQ(DShowVideoSetPresenter(mGraph, &DShowTest::Record, &shown), DSHOW_OK);
    ASSERT_EQ(DShowVideoSetWindowPosition(mGraph, 0, 0, 640, 480), DSHOW_OK);
    uint32_t runTick = mClock.Now();
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    // Waits in slices of 100 ms, where DSHOW_E_ABORT means that the slice ran out. The limit of 50
    // slices ends the loop after about five seconds of fake time if completion never comes.
    int32_t code = 0;
    DShowResult r = DSHOW_E_ABORT;
    int waits = 0;
    while ((r = DShowGraphWaitForCompletion(mGraph, 100, &code)) == DSHOW_E_ABORT && waits < 50) waits++;
    ASSERT_EQ(r, DSHOW_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    uint32_t endMs = mClock.Now() - runTick;
    EXPECT_GE(endMs, 1000u);
    EXPECT_LE(endMs, 1020u);

    ASSERT_EQ(shown.size(), 10u);
    for (uint32_t i = 0; i < shown.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].index, i);
        EXPECT_EQ(shown[i].timeMs, 100 * i);
        uint32_t at = shown[i].tick - runTick;
        EXPECT_GE(at, 100 * i);
        EXPECT_LT(at, 100 * i + 20); // within two wait steps
        // Neighbouring pictures differ by 20 levels, so a tolerance of 12 allows for coding loss
        // and still tells a picture from the next.
        EXPECT_NEAR(shown[i].grey, int(20 * i), 12);
        // The presenter gets the size of the window placement, not the 64 by 48 of the clip.
        EXPECT_EQ(shown[i].w, 640);
        EXPECT_EQ(shown[i].h, 480);
    }
    DShowStats st{};
    DShowGraphGetStats(mGraph, &st);
    EXPECT_EQ(st.videoFramesDecoded, 10u);
    EXPECT_EQ(st.videoWidth, 64);
    EXPECT_EQ(st.videoHeight, 48);

    // The end is reported as one event.
    int32_t c;
    intptr_t p1, p2;
    // Waiting for completion does not use the event up; it can still be fetched afterwards, once.
    ASSERT_EQ(DShowGraphGetEvent(mGraph, &c, &p1, &p2, 0), DSHOW_OK);
    EXPECT_EQ(c, EC_COMPLETE);
    EXPECT_EQ(DShowGraphGetEvent(mGraph, &c, &p1, &p2, 500), DSHOW_E_ABORT);
}

TEST_F(DShowTest, HiddenVideoWindowPresentsNothingButStillCompletes)
{
    Open(Video());
    std::vector<Presented> shown;
    DShowVideoSetPresenter(mGraph, &DShowTest::Record, &shown);
    // With automatic showing off and no other call to show the window, the presenter is never
    // called, but the clip still runs its length.
    ASSERT_EQ(DShowVideoSetAutoShow(mGraph, false), DSHOW_OK);
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    int32_t code = 0;
    EXPECT_EQ(DShowGraphWaitForCompletion(mGraph, 2000, &code), DSHOW_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DShowTest, StopHaltsDecodingAndEventsAndRunStartsAgain)
{
    Open(Video());
    std::vector<Presented> shown;
    DShowVideoSetPresenter(mGraph, &DShowTest::Record, &shown);
    uint32_t runTick = mClock.Now();
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    int32_t code = 0;
    // The clip lasts 1000 ms, so a wait of 300 must time out; it serves to play the first part.
    EXPECT_EQ(DShowGraphWaitForCompletion(mGraph, 300, &code), DSHOW_E_ABORT);
    ASSERT_EQ(DShowGraphStop(mGraph), DSHOW_OK);
    DShowStats before{};
    DShowGraphGetStats(mGraph, &before);
    size_t shownBefore = shown.size();
    EXPECT_EQ(shownBefore, 4u); // 0, 100, 200, 300 ms

    // The clock runs three seconds on, far past the clip's end, to show that a stopped graph
    // neither completes nor decodes.
    EXPECT_TRUE(PollEvents(3000, 50, runTick).empty());
    EXPECT_EQ(DShowGraphWaitForCompletion(mGraph, 100, &code), DSHOW_E_WRONG_STATE);
    DShowStats after{};
    DShowGraphGetStats(mGraph, &after);
    EXPECT_EQ(after.videoFramesDecoded, before.videoFramesDecoded);
    EXPECT_EQ(after.audioFramesDecoded, before.audioFramesDecoded);
    EXPECT_EQ(shown.size(), shownBefore);

    // Run again plays the whole clip from its first picture.
    runTick = mClock.Now();
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    // Checked before any wait: Run itself shows the first picture.
    EXPECT_EQ(shown.back().index, 0u);
    EXPECT_EQ(DShowGraphWaitForCompletion(mGraph, 5000, &code), DSHOW_OK);
    EXPECT_GE(mClock.Now() - runTick, 1000u);
    // Four pictures from the first run and all ten from the second.
    EXPECT_EQ(shown.size(), shownBefore + 10u);
}

// MPEG audio frames each carry their own rate and channel count, so two
// streams back to back make one file whose sound format changes mid-way: one
// second of stereo at 44100 Hz, then one of mono at 22050 Hz, played in the
// format of the first frame throughout.
TEST_F(DShowTest, SoundThatChangesFormatMidStreamPlaysToTheEnd)
{
    std::vector<uint8_t> file;
    struct Part {
        int32_t rate, channels;
    } parts[] = {{44100, 2}, {22050, 1}};
    for (const Part &part : parts) {
        std::vector<int16_t> pcm = Tone(1000, part.rate, part.channels);
        DShowEncodeParams s{};
        s.container = "mp2";
        s.audioCodec = "mp2";
        s.sampleRate = part.rate;
        s.channels = part.channels;
        s.samples = pcm.data();
        // The encoder counts frames, one sample for each channel: the stereo part has 88200
        // samples but 44100 frames.
        s.sampleFrames = pcm.size() / size_t(part.channels);
        s.audioBitRate = 128000;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(DShowEncodeFile(s, &bytes, &error)) << error;
        // The encoded streams are simply put end to end; no container header ties the file to a
        // single format.
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    Open(WriteBytes("changing.mp2", file));
    uint32_t runTick = mClock.Now();
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    // Each part may gain up to two frames of 1152 samples of coding delay.
    ExpectOneCompletion(5000, 20, runTick, 2000u, 2000u + 20u + 4u * 1152u * 1000u / 22050u);
    DShowStats st{};
    ASSERT_EQ(DShowGraphGetStats(mGraph, &st), DSHOW_OK);
    // The channel count stays that of the first part, although the second is mono.
    EXPECT_EQ(st.audioChannels, 2);
    // The rate is a divisor below, so the test stops here if it is not positive.
    ASSERT_GT(st.audioRate, 0);
    // Both seconds were decoded, whatever rate the output took.
    uint64_t ms = st.audioFramesDecoded * 1000u / uint64_t(st.audioRate);
    EXPECT_GE(ms, 1950u);
    EXPECT_LE(ms, 2000u + 4u * 1152u * 1000u / 22050u);
}

TEST_F(DShowTest, UnplayableFilesFailAtOnceNamingTheFile)
{
    std::string ogg = Music("good.ogg", "ogg", "libvorbis", 500);
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(ogg, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<uint8_t> garbage(4096);
    // Computed rather than random, so the rejected file is the same on every run.
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 7919u >> 3);
    struct Case {
        std::string path;
        DShowResult result;
    };
    // A folder counts as not found, like a missing file. Files that exist but hold no usable
    // media, whether empty, meaningless or cut after 60 bytes, give DSHOW_E_BAD_MEDIA.
    const Case cases[] = {
        {(mDir / "missing.ogg").string(), DSHOW_E_NOT_FOUND},
        {mDir.string(), DSHOW_E_NOT_FOUND},
        {WriteBytes("empty.wmv", {}), DSHOW_E_BAD_MEDIA},
        {WriteBytes("garbage.wmv", garbage), DSHOW_E_BAD_MEDIA},
        {WriteBytes("cut.ogg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)), DSHOW_E_BAD_MEDIA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        DShowGraph *g = nullptr;
        // Each case has a graph of its own, separate from mGraph, and releases it at the end of
        // the round.
        ASSERT_EQ(DShowGraphCreate(&g), DSHOW_OK);
        uint32_t before = mClock.Now();
        EXPECT_EQ(DShowGraphRenderFile(g, c.path.c_str()), c.result);
        // The clock moves only through the sleep hook here, so an unchanged tick shows that the
        // failure came without waiting.
        EXPECT_EQ(mClock.Now(), before);
        EXPECT_NE(std::string(DShowGraphGetError(g)).find(c.path), std::string::npos) << DShowGraphGetError(g);
        EXPECT_EQ(DShowGraphRun(g), DSHOW_E_WRONG_STATE);
        // Volume 0 is a valid value; it is refused because no sound was ever set up in this graph.
        EXPECT_EQ(DShowGraphSetVolume(g, 0), DSHOW_E_NO_INTERFACE);
        DShowGraphRelease(g);
    }
}

TEST_F(DShowTest, VolumeIsHundredthsOfADecibelUpToZero)
{
    Open(Music("tone.wav", "wav", "pcm_s16le", 200));
    const struct {
        int32_t volume;
        DShowResult result;
    } cases[] = {{0, DSHOW_OK}, {-10000, DSHOW_OK}, {-2500, DSHOW_OK}, {1, DSHOW_E_INVALIDARG}, {-10001, DSHOW_E_INVALIDARG}};
    // The refused values come last on purpose: the volume read back below must still be -2500, the
    // last one accepted.
    for (const auto &c : cases) {
        EXPECT_EQ(DShowGraphSetVolume(mGraph, c.volume), c.result) << c.volume;
    }
    // Starts at 1, which is not a valid volume, so a call that wrote nothing would be noticed.
    int32_t v = 1;
    EXPECT_EQ(DShowGraphGetVolume(mGraph, &v), DSHOW_OK);
    EXPECT_EQ(v, -2500);
    // A music graph has no video window.
    EXPECT_EQ(DShowVideoSetWindowPosition(mGraph, 0, 0, 640, 480), DSHOW_E_NO_INTERFACE);
}

// The OpenAL path (ALSOFT_DRIVERS=null in tests): it opens, streams and stops
// without error. Nothing here depends on how fast that device plays.
TEST_F(DShowTest, OpenAlOutputStreamsAndStops)
{
    // Undoes the null output chosen in SetUp, and must do so before the graph is opened.
    DShowSetNullOutput(false);
    Open(Music("tone.wav", "wav", "pcm_s16le", 2000));
    ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
    EXPECT_EQ(DShowGraphSetVolume(mGraph, -600), DSHOW_OK);
    for (int i = 0; i < 5; i++) {
        mClock.Advance(20);
        EXPECT_EQ(DShowGraphPoll(mGraph), DSHOW_OK);
    }
    DShowStats st{};
    DShowGraphGetStats(mGraph, &st);
    EXPECT_GE(st.audioFramesDecoded, uint64_t(kToneRate)); // a second of sound queued ahead
    EXPECT_EQ(DShowGraphStop(mGraph), DSHOW_OK);
    // The graph is released before the whole output is shut down, and cleared so that TearDown
    // leaves it alone.
    DShowGraphRelease(mGraph);
    mGraph = nullptr;
    DShowShutdown();
}

TEST_F(DShowTest, WindowsStylePathsResolveLikeTheFileStandIn)
{
    Music("Tone.WAV", "wav", "pcm_s16le", 200);
    // The name differs in case from the file written above, and the separator is two backslashes
    // in a row, so both have to be resolved.
    std::string windows = mDir.string() + "\\\\tone.wav";
    Open(windows);
    EXPECT_TRUE(DShowGraphHasAudio(mGraph));
}

// The video window drawn on a real device (GL backend, headless): every
// picture stretched over the placement, black around it, and the device's
// own states as they were.
TEST_F(DShowTest, VideoWindowDrawsPicturesOnTheDeviceAndPutsItsStatesBack)
{
    HeadlessDevice gl(128, 96);
    IDirect3DDevice8 *device = gl.device;
    ASSERT_NE(device, nullptr);
    std::string grey = Video();
    std::string orange = Video(DrawOrange, "orange.wmv");

    struct Case {
        // A reference to one of the two strings above, which live until the end of the test.
        const std::string &clip;
        int32_t x, y, w, h;
        // The last picture of the grey clip has index 9, so its level is 20 * 9 = 180.
        int r, g, b; // of the last picture
    };
    const Case cases[] = {
        {grey, 0, 0, 128, 96, 180, 180, 180},
        {grey, 32, 24, 64, 48, 180, 180, 180},
        {orange, 16, 0, 96, 96, 240, 128, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip + " at " + std::to_string(c.x));
        // States the video drawing would need to change are set to known values in every round, so
        // the checks at the end can tell whether they were put back.
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetVertexShader(0x2c4);
        // A small viewport away from the corner: if the picture were drawn through it, most of the
        // placement would stay empty.
        D3DVIEWPORT8 small = {8, 8, 16, 16, 0.0f, 1.0f};
        device->SetViewport(&small);

        Open(c.clip);
        ASSERT_EQ(DShowVideoSetDevice(mGraph, device), DSHOW_OK);
        ASSERT_EQ(DShowVideoSetWindowPosition(mGraph, c.x, c.y, c.w, c.h), DSHOW_OK);
        ASSERT_EQ(DShowGraphRun(mGraph), DSHOW_OK);
        int32_t code = 0;
        ASSERT_EQ(DShowGraphWaitForCompletion(mGraph, 5000, &code), DSHOW_OK);
        // The graph is released before the states are read, so whatever it does on release is
        // covered too, and while the device still exists.
        DShowGraphRelease(mGraph);
        mGraph = nullptr;

        std::vector<uint32_t> pixels = gl.ReadBack();
        ASSERT_EQ(pixels.size(), 128u * 96u);
        size_t wrongInside = 0, wrongOutside = 0;
        for (int32_t y = 0; y < 96; y++)
            for (int32_t x = 0; x < 128; x++) {
                uint32_t px = gl.Pixel(pixels, UINT(x), UINT(y));
                // The right and bottom edges are exclusive, so a 64 wide placement at 32 covers
                // columns 32 to 95.
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                if (inside)
                    wrongInside += std::abs(int(px >> 16 & 0xff) - c.r) > 16 ||
                                   std::abs(int(px >> 8 & 0xff) - c.g) > 16 || std::abs(int(px & 0xff) - c.b) > 16;
                else
                    wrongOutside += (px & 0xffffff) != 0;
            }
        // Not one pixel may be off by more than 16 in a channel. The orange clip goes from 64 by
        // 48 to 96 by 96, so the picture must fill the placement without keeping its shape.
        EXPECT_EQ(wrongInside, 0u);
        EXPECT_EQ(wrongOutside, 0u);

        DWORD v = 0;
        device->GetRenderState(D3DRS_ZENABLE, &v);
        EXPECT_EQ(v, DWORD(D3DZB_TRUE));
        device->GetRenderState(D3DRS_CULLMODE, &v);
        EXPECT_EQ(v, DWORD(D3DCULL_CW));
        device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
        EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
        device->GetVertexShader(&v);
        EXPECT_EQ(v, 0x2c4u);
        D3DVIEWPORT8 vp{};
        device->GetViewport(&vp);
        EXPECT_EQ(vp.X, 8u);
        EXPECT_EQ(vp.Width, 16u);
        // Starts as a dummy non-null value, so that finding null below proves the device wrote it
        // and no video texture was left bound.
        IDirect3DBaseTexture8 *bound = reinterpret_cast<IDirect3DBaseTexture8 *>(1);
        device->GetTexture(0, &bound);
        EXPECT_EQ(bound, nullptr);
    }
}

} // namespace
