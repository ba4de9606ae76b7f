// The sequencer: the whole-file check of ".seq" images (damaged files
// refused naming the field), the sequence clock under speed ramps and
// pauses, command order on the 100-ms grid, the attract loop's restart,
// shape slots expiring, the speech queue and its subtitles (96 lines kept).
#include "game/frontend/Sequencer.h"

#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSound.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds sequence images in memory with the datagen writer and holds the checker and the running
// sequencer to them. The SequenceCheck tests call the checker directly and need no engine. The
// SequencerTest ones start a sequencer object in the system world, step that world's clock by hand
// and let SequencerSyncClock carry the time over to the game world. Results are read from the
// sequencer's globals and from sFired, where a command hook notes the opcode and system time of
// what ran. That state outlives a test, so SetUp and TearDown must put it back.
typedef std::vector<SequenceWriterCommand> Commands;

// Start hands a sequence to a new sequencer, RunTo moves time on, and the tests then look at the
// globals. Commands due at time 0 have already run when Start returns, so a test can check their
// effect without calling RunTo.
class SequencerTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        QKGameObjectClassRegister(&gSequencerClass);
        // Both worlds are zeroed and reset, since a clock left at an earlier test's time would
        // make RunTo begin there instead of at 0.
        for (QKWorld *w : {&gSystemWorld, &gGameWorld}) {
            std::memset(w, 0, sizeof *w);
            QKGameObjectResetWorld(w);
        }
        gActiveWorld = &gGameWorld;
        gQKCurrentTime = 0;
        gCurrentSession = SESSION_RACE;
        gFrontEndLaunchAction = gFrontEndLaunchState = 0;
        sFired.clear();
        // Notes each command as it runs, with the system world's time and not the slowed or paused
        // game time, so the expected lists are in real milliseconds.
        gSequencerCommandHook = [](uint32_t op, uint32_t) { sFired.push_back({op, gSystemWorld.clock.current}); };
    }
    void TearDown() override
    {
        // The hook goes first, so nothing done while the objects are destroyed can add to sFired.
        // The objects in turn go before their class is unregistered and before the engine is shut
        // down.
        gSequencerCommandHook = nullptr;
        for (QKWorld *w : {&gSystemWorld, &gGameWorld}) {
            QKGameObjectSelectWorld(w);
            QKGameObjectDestroyAll();
        }
        SequencerFreeSubtitles();
        QKGameObjectClassUnregister(&gSequencerClass);
        gCurrentSession = 0;
        StartedEngine::TearDown();
    }
    // Starts a sequence held in memory on the system world at time 0.
    QKGameObject *Start(const Commands &commands)
    {
        const std::vector<uint8_t> image = SequenceWriteImage(commands);
        return StartImage(image);
    }
    QKGameObject *StartImage(const std::vector<uint8_t> &image)
    {
        // The image is copied into engine memory and passed on by handle, because the caller's
        // vector may be gone while the sequence still runs: the one in Start dies on return.
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(image.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), image.data(), image.size());
        mMemory.push_back(h);
        QKGameObjectSelectWorld(&gSystemWorld);
        const SequencerCreateRecord record = {nullptr, nullptr, int32_t(h), -1};
        QKGameObject *o = SequencerCreate(&record);
        return o;
    }
    // Runs the system world to t, then the frame's clock sync.
    void RunTo(uint32_t t)
    {
        // Steps of 10 ms, finer than the 100-ms grid, so a command that ran off the grid would
        // show in sFired. The loop begins at the current time, so the step on which the last call
        // ended is run again; a t earlier than the clock runs nothing.
        for (uint32_t step = gSystemWorld.clock.time; step <= t; step += 10) {
            gSystemWorld.clock.time = step;
            QKGameObjectSelectWorld(&gSystemWorld);
            QKGameObjectRun();
            SequencerSyncClock();
        }
    }
    std::vector<uint8_t> mImage;
    std::vector<QKMemoryHandle> mMemory;
    // Static so that the hook, a lambda without captures, can reach it. It therefore lasts from
    // test to test, and SetUp must clear it.
    static std::vector<std::pair<uint32_t, uint32_t>> sFired;  // opcode, system time
};
std::vector<std::pair<uint32_t, uint32_t>> SequencerTest::sFired;

// ---- the check

struct DamagedCase {
    const char *what;
    std::vector<uint8_t> image;
    const char *field;  // what the message must name
};

std::vector<uint8_t> Image(const Commands &c) { return SequenceWriteImage(c); }

// Each case breaks one field of an otherwise well-formed image, and the message must hold both the
// file name and the field with its bad value.
TEST(SequenceCheck, DamagedFilesAreRefusedNamingTheField)
{
    std::vector<DamagedCase> cases;
    {
        std::vector<uint8_t> b = Image({{8, 0, {}}});
        // Byte 4 is the low byte of the command count. With 2 stated, the first command reads well
        // and the check fails on command 1, counted from 0.
        b[4] = 2;  // two commands stated, one stored
        cases.push_back({"count past the commands", b, "command count 2: command 1"});
    }
    {
        std::vector<uint8_t> b = Image({{6, 0, SequenceWord(1)}});
        // The file header takes 12 bytes, and a command's payload size lies 8 bytes into the
        // command.
        b[12 + 8] = 5;  // payload of 5 bytes, 4 stored
        cases.push_back({"payload past the end", b, "payload size 5"});
    }
    {
        std::vector<uint8_t> scene = SequenceRaceScene(3, "Tracks\\Texas", 0);
        // The track folder is a 64-byte field 4 bytes into the payload. Filling all of it leaves
        // no terminator inside the field.
        std::memset(scene.data() + 4, 'x', 64);
        cases.push_back({"op 11 without a NUL", Image({{11, 0, scene}}), "track folder"});
    }
    // The three short payloads are each one byte below the least size for their opcode, which pins
    // the limit exactly.
    cases.push_back({"a short op 3", Image({{3, 0, std::vector<uint8_t>(91, 0)}}), "payload size 91 is below 92"});
    cases.push_back({"a short op 22", Image({{22, 0, std::vector<uint8_t>(48, 0)}}), "payload size 48 is below 52"});
    cases.push_back({"a short op 21", Image({{21, 0, std::vector<uint8_t>(25, 0)}}), "payload size 25 is below 26"});
    {
        std::vector<uint8_t> list = SequenceShapeList(0, 100, {{0, 0, 0, 0, {{1, 1, 0}, {2, 2, 1}}}});
        list[0] = 2;  // two shapes stated, one stored
        cases.push_back({"a shape count past its payload", Image({{7, 0, list}}), "shape count 2"});
    }
    {
        std::vector<uint8_t> list = SequenceShapeList(0, 100, {{0, 0, 0, 0, {{1, 1, 0}, {2, 2, 1}}}});
        list[8] = 3;  // three points stated, two stored
        cases.push_back({"a point count past its payload", Image({{7, 0, list}}), "point count 3 of shape 0"});
    }
    {
        std::vector<uint8_t> b = Image({});
        // The count is little-endian: bytes 00 80 make 0x8000, or 32768, the first value above the
        // limit.
        b[4] = 0x00;
        b[5] = 0x80;  // 32768 commands
        cases.push_back({"a count above 32767", b, "command count 32768"});
    }
    // One byte less than a header, so even the count must not be relied on.
    cases.push_back({"a header cut short", std::vector<uint8_t>(11, 0), "12-byte header"});
    for (const DamagedCase &c : cases) {
        SCOPED_TRACE(c.what);
        char why[256] = "";
        EXPECT_EQ(SequenceCheck(c.image.data(), uint32_t(c.image.size()), "bad.seq", why, sizeof why), 0u);
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why;
        EXPECT_NE(std::string(why).find("bad.seq"), std::string::npos) << why;
    }
}

TEST(SequenceCheck, AcceptsWholeFilesAndSkipsUnknownOpcodes)
{
    // Opcode 40 stands for an unknown one; its 3-byte payload also shows that a size need not be a
    // multiple of four. A shape of a single point and a list of no shapes are both valid.
    const Commands c = {{1, 0, SequenceSpeed(0.5f, 250)},
                        {7, 0, SequenceShapeList(0, 100, {{0, 0, 0, 0, {{1, 1, 0}}}})},
                        {7, 0, SequenceShapeList(0, 0, {})},
                        {40, 0, {1, 2, 3}},
                        {11, 0, SequenceRaceScene(3, "Tracks\\Texas", 0)},
                        {12, 1000, {}}};
    const std::vector<uint8_t> b = Image(c);
    char why[256] = "";
    EXPECT_EQ(SequenceCheck(b.data(), uint32_t(b.size()), "good.seq", why, sizeof why), 1u) << why;
    // A header with no commands is a whole file too.
    const std::vector<uint8_t> empty = Image({});
    EXPECT_EQ(SequenceCheck(empty.data(), uint32_t(empty.size()), "empty.seq", why, sizeof why), 1u) << why;
}

TEST_F(SequencerTest, ADamagedSequenceEndsAtOnceAndTheSessionGoesOn)
{
    // Only the first command is damaged, one byte short. The second is well formed and would set
    // the text panel, so a panel still at -1 shows that the file is refused as a whole, not
    // command by command.
    std::vector<uint8_t> b = Image({{3, 0, std::vector<uint8_t>(91, 0)}, {9, 0, SequenceWord(4)}});
    QKGameObject *o = StartImage(b);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(sFired.empty()) << "no command of a refused file runs";
    // A refused sequence posts a launch action at once, here 10 for a race session, so the session
    // does not wait for an end that never comes.
    EXPECT_EQ(gFrontEndLaunchAction, 10u);
    EXPECT_EQ(gFrontEndLaunchState, 1u);
    RunTo(500);
    EXPECT_TRUE(sFired.empty());
    EXPECT_EQ(gSequenceTextPanel, -1);
}

// ---- the clock

TEST_F(SequencerTest, ARampFromOneToAHalfOverASecondAdvancesTheWorld750ThenHalfSpeed)
{
    // Speed falls evenly from 1 to 0.5. By 500 ms it is 0.75, an average of 0.875, so the world
    // has moved 437.5 ms, cut to 437. Over the full second the average is 0.75, giving 750.
    Start({{1, 0, SequenceSpeed(0.5f, 1000)}});
    struct Row {
        uint32_t system, world;
    };
    // The area under the ramp, then 500 ms a second.
    const Row rows[] = {{0, 0}, {500, 437}, {1000, 750}, {2000, 1250}, {3000, 1750}};
    for (const Row &r : rows) {
        RunTo(r.system);
        SCOPED_TRACE(r.system);
        EXPECT_EQ(SequencerGetTime(r.system), r.world);
        EXPECT_EQ(gGameWorld.clock.time, r.world);
    }
    EXPECT_EQ(SequencerGetSpeed(3000), 0.5f);
    EXPECT_EQ(gSequenceRamp, 0u) << "the ramp ended on its update";
}

TEST_F(SequencerTest, ARampDurationIsStoredRoundedUpToTheUpdateGrid)
{
    // Updates come every 100 ms, so a ramp of 250 ms could not end on one; it is lengthened to
    // 300.
    QKGameObject *o = Start({{1, 0, SequenceSpeed(2.0f, 250)}});
    uint32_t size;
    const uint8_t *image = SequencerImage(o, &size);
    uint32_t stored;
    // Skips the 12-byte file header, the 12-byte command header and the 4-byte target speed to
    // reach the duration. The rounded value is written back into the sequencer's image.
    std::memcpy(&stored, image + 12 + 12 + 4, 4);
    EXPECT_EQ(stored, 300u);
    RunTo(300);
    EXPECT_EQ(SequencerGetSpeed(300), 2.0f);
    // 300 ms from 1 to 2: 450 ms of world time, then twice real time.
    EXPECT_EQ(SequencerGetTime(300), 450u);
    EXPECT_EQ(SequencerGetTime(400), 650u);
}

TEST_F(SequencerTest, AZeroDurationSpeedDropsARunningRamp)
{
    Start({{1, 0, SequenceSpeed(0.5f, 1000)}, {1, 500, SequenceSpeed(2.0f, 0)}});
    RunTo(500);
    EXPECT_EQ(gSequenceRamp, 0u);
    EXPECT_EQ(SequencerGetSpeed(600), 2.0f);
    // 437 ms by 500 (the ramp's area), then twice real time.
    EXPECT_EQ(SequencerGetTime(1500), 437u + 2000u);
}

TEST_F(SequencerTest, APauseDelaysTheNextCommandByExactlyThePausedTime)
{
    // Paused from 300 to 800, the sequence loses 500 ms, so the command set for 1000 runs at
    // system time 1500.
    Start({{9, 1000, SequenceWord(2)}});
    RunTo(300);
    const uint32_t worldBefore = gGameWorld.clock.time;
    SequencerPause(1);
    RunTo(800);
    EXPECT_EQ(gGameWorld.clock.time, worldBefore) << "the world stands still while paused";
    SequencerPause(0);
    // 1400 is the last grid time before the command is due, so an empty list here and one entry at
    // 1500 fix the moment exactly.
    RunTo(1400);
    EXPECT_TRUE(sFired.empty());
    RunTo(1500);
    ASSERT_EQ(sFired.size(), 1u);
    EXPECT_EQ(sFired[0].second, 1500u);
}

// ---- commands

TEST_F(SequencerTest, CommandsRunInFileOrderAndALaterOneWaitsForAnEarlierOne)
{
    // The command stamped 200 stands behind one stamped 500. Commands are taken strictly in file
    // order, so it runs late, at 500, right after those before it.
    Start({{8, 0, {}}, {9, 500, SequenceWord(1)}, {20, 500, SequenceWord(1)}, {6, 200, SequenceWord(0)},
           {8, 700, {}}});
    RunTo(1000);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{8, 0}, {9, 500}, {20, 500}, {6, 500}, {8, 700}};
    EXPECT_EQ(sFired, expected);
    EXPECT_EQ(gSequenceTextPanel, 1);
    EXPECT_EQ(gSequenceTextPanelShown, 1u);
}

TEST_F(SequencerTest, TheAttractLoopRestartsAndRunsItsTimeZeroCommandsInTheSameUpdate)
{
    gCurrentSession = SESSION_FRONTEND;
    Start({{9, 0, SequenceWord(3)}, {12, 1000, {}}});
    RunTo(2000);
    // Opcode 12 restarts the sequence here, and time 0 moves to the moment of the restart. The
    // second lap begins at 1000, so its end falls at 2000, and opcode 9 runs again in each of
    // those updates.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{9, 0}, {12, 1000}, {9, 1000}, {12, 2000}, {9, 2000}};
    EXPECT_EQ(sFired, expected);
    EXPECT_EQ(gFrontEndLaunchState, 0u) << "the attract loop posts no launch action";
}

// The time demo has no launch action to end it: it asks for its next
// session itself (request 1, back to the front end).
TEST_F(SequencerTest, EndingPostsTheSessionsLaunchActionAndHoldsTheLastFrame)
{
    struct Case {
        int32_t session;
        uint32_t season;
        uint32_t action, state, request;
    };
    // The podium is listed twice because its action depends on season mode: 21 without a season,
    // 13 with one.
    const Case cases[] = {{SESSION_RACE_INTRO, 0, 9, 1, 0}, {SESSION_TIMEDEMO, 0, 0, 0, 1},
                          {SESSION_PODIUM, 0, 21, 1, 0}, {SESSION_PODIUM, 1, 13, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.session);
        gCurrentSession = c.session;
        gSeasonMode = c.season;
        gFrontEndLaunchAction = gFrontEndLaunchState = 0;
        gPendingSessionRequest = 0;
        sFired.clear();
        QKGameObject *o = Start({{12, 100, {}}, {9, 200, SequenceWord(1)}});
        // The clock is not reset between cases, so each sequence starts later than the last and
        // its times count from its own start. Running 300 ms goes past the command at 200, which
        // must stay unrun after the end at 100.
        RunTo(gSystemWorld.clock.time + 300);
        EXPECT_EQ(gFrontEndLaunchAction, c.action);
        EXPECT_EQ(gFrontEndLaunchState, c.state);
        EXPECT_EQ(gPendingSessionRequest, c.request);
        EXPECT_EQ(sFired.size(), 1u) << "nothing runs after the end";
        QKGameObjectSelectWorld(&gSystemWorld);
        // An ended sequencer stays alive, so it is destroyed here before the next case starts its
        // own.
        QKGameObjectDestroy(o);
    }
    // SetUp and TearDown leave these two alone, so the test clears them for those that follow.
    gSeasonMode = 0;
    gPendingSessionRequest = 0;
}

TEST_F(SequencerTest, AShapeListLeavesItsSlotAtTheFirstUpdatePastItsDuration)
{
    const std::vector<uint8_t> list = SequenceShapeList(0, 500, {{0, 0, 0, 0, {{1, 1, 0}, {9, 9, 5}}}});
    Commands c;
    for (uint32_t i = 0; i < 9; i++) c.push_back({7, 0, list});  // one more than the slots
    Start(c);
    for (uint32_t slot : gSequenceShapeSlots) EXPECT_NE(slot, 0u);
    // At exactly 500 ms the list is still shown; the next update, at 600, is the first past its
    // duration and empties the slot.
    RunTo(500);
    EXPECT_NE(gSequenceShapeSlots[0], 0u);
    RunTo(600);
    for (uint32_t slot : gSequenceShapeSlots) EXPECT_EQ(slot, 0u);
    // A list of no shapes clears every slot.
    Start({{7, 0, list}, {7, 100, SequenceShapeList(0, 0, {})}});
    EXPECT_NE(gSequenceShapeSlots[0], 0u);
    // The list would last 500 ms, so a slot empty after 100 can only be the work of the empty
    // list.
    RunTo(gSystemWorld.clock.time + 100);
    EXPECT_EQ(gSequenceShapeSlots[0], 0u);
}

TEST_F(SequencerTest, SpeechQueuesSamplesUpToThirtyTwoAndShowsTheFirstOnesSubtitle)
{
    // Without a bank nothing queues.
    Start({{15, 0, SequenceWords({4, 3})}});
    EXPECT_EQ(gSequenceSampleCount, 0u);
    QKGameObjectDestroyAll();

    // The intro's narration bank of the demo set.
    const SoundBank bank = QKSoundBankLoad("Tracks\\Texas\\intro0\\intro0A");
    ASSERT_NE(bank, QK_MEMORY_NONE);
    QKGameObject *o = Start({{8, 0, {}}, {15, 100, SequenceWords({1, 3})}, {15, 200, SequenceWords({20, 40})}});
    // The create record names no bank, so it is put in after the start. The speech commands wait
    // until 100 ms for that reason; at time 0 they would find none and queue nothing.
    reinterpret_cast<SequencerData *>(o->data)->bank = bank;
    RunTo(100);
    EXPECT_EQ(gSequenceSampleCount, 3u);
    EXPECT_EQ(gSequenceSubtitleLine, 1) << "the first queued sample plays";
    RunTo(200);
    EXPECT_EQ(gSequenceSampleCount, 32u) << "the queue holds 32; the rest is dropped";
    EXPECT_EQ(gSequenceSubtitleLine, 1) << "appending leaves the playing line";
    EXPECT_EQ(gSequenceSampleQueue[3], 20);
    // Three samples are queued already, leaving 29 places for the 40 asked for: samples 20 to 48
    // go in and the last 11 are dropped.
    EXPECT_EQ(gSequenceSampleQueue[31], 48);
    QKGameObjectDestroyAll();
    EXPECT_EQ(gSequenceSampleCount, 0u);
    // Freed only after the sequencer that held it is gone.
    QKSoundBankFree(bank);
}

TEST_F(SequencerTest, SubtitlesAreTheLinesOfTheTextEndedByCarriageReturns)
{
    SequencerLoadSubtitles("Tracks\\Texas\\intro0\\intro0A");
    ASSERT_EQ(gSequenceSubtitleCount, 4u);
    EXPECT_STREQ(gSequenceSubtitles[0], "Welcome to the Texas Motor Oval.");
    EXPECT_STREQ(gSequenceSubtitles[3], "Keep it off the wall, and save your tyres for the finish.");
    // Loading again replaces the lines held before, even when the new file is not found.
    SequencerLoadSubtitles("Tracks\\Texas\\intro0\\none");
    EXPECT_EQ(gSequenceSubtitleCount, 0u) << "a missing file leaves no lines";
}

// A text of 100 lines keeps the table's 96, the first 96 in order; the rest
// are dropped.
TEST_F(SequencerTest, SubtitleLinesPastNinetySixAreDropped)
{
    namespace fs = std::filesystem;
    // The process number keeps test runs going on at the same time out of each other's folder.
    const fs::path root = fs::path(testing::TempDir()) / ("subtitles_" + std::to_string(getpid()));
    fs::create_directories(root / "Seqs");
    {
        std::ofstream out(root / "Seqs" / "Many.txt", std::ios::binary);
        for (int i = 0; i < 100; i++) out << "line " << i << "\r\n";
    }
    const std::string rootText = root.string();
    QKSearchSet &set = gQKSearchSets[0];
    ASSERT_LT(set.count, uint32_t(QK_FILE_SET_ROOTS));
    // The search set keeps only a pointer to the text, so rootText must live as long as the root
    // is listed.
    set.roots[set.count++] = rootText.c_str();
    SequencerLoadSubtitles("Seqs\\Many");
    // The root is taken out before the checks below, since a failing ASSERT returns from the test
    // and would leave the set pointing at a destroyed string.
    set.count--;
    ASSERT_EQ(gSequenceSubtitleCount, 96u);
    EXPECT_STREQ(gSequenceSubtitles[0], "line 0");
    EXPECT_STREQ(gSequenceSubtitles[95], "line 95");
    SequencerFreeSubtitles();
    fs::remove_all(root);
}

}  // namespace
