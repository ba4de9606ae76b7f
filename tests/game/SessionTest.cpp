// The session manager's rules: the flow from session to session, requests,
// run-time flags, race options and wear, the music lists, sequence starts and
// the session state world snapshots carry.
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKMusic.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/ScriptedMusic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The front end's state as a fresh start leaves it.
void FrontEndDefaults()
{
    // The tests change these globals and run in one process, so each one that the rules read is
    // put back here. A later test may then set just the values it is about.
    std::memset(gGameOptions, 0, sizeof gGameOptions);
    gGameOptions[20] = 4;
    gGameOptions[21] = 1;
    gGameOptions[22] = 2;
    for (uint32_t i : {23u, 24u, 25u, 26u, 28u, 29u}) gGameOptions[i] = 1;
    gWearSwitch = gEasyHandlingSwitch = gCatchupSwitch = gLevelZeroSwitch = gLongRace = 0;
    gSpectatorRace = gEventType = gSeasonMode = gFeatureEvent = gMasterclassActive = gDifficulty = 0;
    gGameMode = 0;
    gRaceOptions[0] = 3;
    gRaceOptions[1] = 0;
    // A lap count of -1 is a value in its own right: the wear test expects it to land in the
    // longest band, not in the one for short races.
    gRaceLaps = -1;
    gCurrentSession = SESSION_INIT;
    gAwardCardReturn = SESSION_PODIUM;
    gGarageReturnSession = SESSION_FRONTEND;
    // Both counts start at 0 and so are equal, yet that must not read as "all cars have finished";
    // the flags test checks this.
    gFieldCount = 0;
    gRaceHumanFinishers = 0;
}

class SessionRulesTest : public testing::Test {
protected:
    // Defaults are laid down before the test and again after it, so neither a value left by other
    // code nor one set in the body carries over.
    void SetUp() override { FrontEndDefaults(); }
    void TearDown() override { FrontEndDefaults(); }
};

TEST_F(SessionRulesTest, TheFlowTableAndTheOpenEntriesLeadToTheirSessions)
{
    // The rows below are filled by position, so the order of these members is part of the table.
    // The last member is the expected answer, the ones between are the globals set for the row.
    struct Case {
        int32_t session;
        uint32_t gameMode, season, feature, eventType, masterclass, spectator;
        int32_t next;
    };
    // Read a row as session, six inputs, answer: {1, 3, 0, 0, 0, 0, 1, 11} is session 1 in game
    // mode 3 with the spectator switch on, expected to lead to 11. The same row with the switch
    // off leads to 10. Sessions 15 and 17 have no row.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 1},     // Init -> FrontEnd
        {1, 1, 0, 0, 0, 0, 0, 6},     // practice
        {1, 2, 0, 0, 0, 0, 0, 7},     // qualifying
        {1, 3, 0, 0, 0, 0, 0, 10},    // race
        {1, 3, 0, 0, 0, 0, 1, 11},    // spectator race goes straight to "Race"
        {1, 4, 0, 0, 0, 0, 0, 4},     // season
        {1, 5, 0, 0, 0, 0, 0, 5},     // an event of a season
        {1, 7, 0, 0, 0, 0, 0, 2},     // Masterclass
        {1, 8, 0, 0, 0, 0, 0, 3},     // time-demo
        {1, 6, 0, 0, 0, 1, 0, 2},     // other modes: the Masterclass when in it
        {1, 6, 0, 0, 0, 0, 0, 1},     // else the front end
        {2, 0, 0, 0, 0, 1, 0, 2},
        {2, 0, 0, 0, 0, 0, 0, 1},
        {3, 0, 0, 0, 0, 0, 0, 1},     // fixed entries
        {4, 0, 0, 0, 0, 0, 0, 5},
        {5, 1, 0, 0, 0, 0, 0, 6},
        {5, 2, 0, 0, 0, 0, 0, 7},
        {5, 3, 0, 0, 0, 0, 0, 10},
        {5, 5, 0, 0, 0, 0, 0, 1},
        {6, 0, 0, 0, 0, 0, 0, 1},
        {7, 2, 0, 0, 0, 0, 0, 8},
        {7, 5, 0, 0, 0, 0, 0, 9},
        {8, 0, 0, 0, 0, 0, 0, 9},
        {9, 0, 0, 0, 0, 0, 0, 10},
        {10, 0, 0, 0, 0, 0, 0, 11},
        {11, 0, 0, 0, 0, 0, 0, 12},
        {12, 3, 0, 0, 0, 0, 0, 1},    // a single race ends at the front end
        {12, 5, 1, 0, 0, 0, 0, 13},   // a season's event at the podium
        {12, 3, 0, 2, 0, 0, 0, 13},   // a feature event likewise
        {12, 5, 1, 0, 1, 0, 0, 1},    // a special event goes home
        {12, 5, 1, 0, 2, 0, 0, 1},
        {13, 0, 0, 0, 0, 0, 0, 14},
        {14, 0, 0, 0, 0, 0, 0, 5},
        {16, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "session " << c.session << " mode " << c.gameMode);
        // All six inputs are written for each row, zeros included, so a row cannot pass or fail
        // because of what the row before it set.
        gGameMode = c.gameMode;
        gSeasonMode = c.season;
        gFeatureEvent = c.feature;
        gEventType = c.eventType;
        gMasterclassActive = c.masterclass;
        gSpectatorRace = c.spectator;
        EXPECT_EQ(SessionNext(c.session), c.next);
    }
    // Valid sessions run from 0 to 17. The two values just outside, -1 and 18, must be turned away
    // before they index anything.
    EXPECT_EQ(SessionNext(-1), SESSION_NONE);
    EXPECT_EQ(SessionNext(18), SESSION_NONE);
}

TEST_F(SessionRulesTest, TheAwardCardAndTheGarageReturnWhereTheyCameFrom)
{
    // The default return is the front end, so a different session is used here to prove that the
    // answer comes from the variable.
    gGarageReturnSession = SESSION_MASTERCLASS;
    EXPECT_EQ(SessionNext(SESSION_GARAGE), SESSION_MASTERCLASS);

    // With the event type at 0 the stored return session is handed back as it stands.
    gAwardCardReturn = SESSION_PODIUM;
    EXPECT_EQ(SessionNext(SESSION_AWARD_CARD), SESSION_PODIUM);
    // After a special event the podium gives way, and stays given way.
    gEventType = 1;
    // The feature event is set to a non-zero value so that its clearing can be seen below.
    // SessionNext is not a plain query in this case: it also rewrites gAwardCardReturn and
    // gFeatureEvent, so calling it has lasting effects.
    gSeasonMode = 1;
    gFeatureEvent = 2;
    EXPECT_EQ(SessionNext(SESSION_AWARD_CARD), SESSION_SCOREBOARD);
    EXPECT_EQ(gAwardCardReturn, SESSION_SCOREBOARD);
    EXPECT_EQ(gFeatureEvent, 0u);
    // The call above replaced the stored return with the scoreboard, so the podium has to be put
    // back before the case outside a season can be tried.
    gAwardCardReturn = SESSION_PODIUM;
    gSeasonMode = 0;
    EXPECT_EQ(SessionNext(SESSION_AWARD_CARD), SESSION_FRONTEND);
    // The event type is still 1 here. Only a podium return is replaced after a special event; the
    // card album passes through unchanged.
    gAwardCardReturn = SESSION_CARD_ALBUM;
    EXPECT_EQ(SessionNext(SESSION_AWARD_CARD), SESSION_CARD_ALBUM);
}

TEST_F(SessionRulesTest, EveryRequestFromEverySession)
{
    // The event type stays 0 during the loop, so request 5 gives the plain podium answer, 13, and
    // the repeated SessionNext calls do not rewrite the award card's return.
    gGameMode = 3;
    for (int32_t s = 0; s < 18; s++) {
        SCOPED_TRACE(testing::Message() << "from " << SessionName(s));
        EXPECT_EQ(SessionRequestTarget(1, s), SessionNext(s));
        // Request 2 is the only one of these that depends on a range of sessions: from 10, 11 or
        // 12 it gives 10, and from 9 or 13 it gives -1.
        EXPECT_EQ(SessionRequestTarget(2, s), s >= 10 && s <= 12 ? 10 : -1);
        EXPECT_EQ(SessionRequestTarget(3, s), 1);
        EXPECT_EQ(SessionRequestTarget(4, s), 8);
        EXPECT_EQ(SessionRequestTarget(5, s), 13);
        EXPECT_EQ(SessionRequestTarget(6, s), 14);
        EXPECT_EQ(SessionRequestTarget(7, s), 15);
        EXPECT_EQ(SessionRequestTarget(8, s), 16);
        EXPECT_EQ(SessionRequestTarget(9, s), 17);
        // Requests run from 1 to 9; 0 and 10 are the neighbours on either side and must answer -1
        // from each session.
        EXPECT_EQ(SessionRequestTarget(0, s), -1);
        EXPECT_EQ(SessionRequestTarget(10, s), -1);
    }
    // The end of a special event: the scoreboard in a season, else home.
    gEventType = 2;
    // This starts at 3 so that the expected 0 afterwards shows that the request itself ended the
    // feature event.
    gFeatureEvent = 3;
    gSeasonMode = 1;
    EXPECT_EQ(SessionRequestTarget(5, SESSION_RACE_DEBRIEF), SESSION_SCOREBOARD);
    EXPECT_EQ(gFeatureEvent, 0u);
    gSeasonMode = 0;
    EXPECT_EQ(SessionRequestTarget(5, SESSION_RACE_DEBRIEF), SESSION_FRONTEND);
}

TEST_F(SessionRulesTest, RunTimeFlags)
{
    EXPECT_EQ(SessionGetFlags(SESSION_PRACTICE), 0x3e9fu);
    // "Pre-Race" holds the cars unless race option 0x4 is set.
    gRaceOptions[0] = 0;
    // The hold bit is added to the session's fixed flags: 0x3797 with 0x40 is 0x37d7. Setting
    // option 0x4 gives the fixed flags back unchanged.
    EXPECT_EQ(SessionGetFlags(SESSION_PRE_RACE), 0x3797u | 0x40u);
    gRaceOptions[0] = 0x4;
    EXPECT_EQ(SessionGetFlags(SESSION_PRE_RACE), 0x3797u);
    // A spectator race empties the world, without race flow or speech bits.
    EXPECT_EQ(SessionGetFlags(SESSION_RACE), 0x3f9du);
    gSpectatorRace = 1;
    // Worked out, 0x3f9d without 0x210 is 0x3d8d, and adding 0x2 makes 0x3d8f. The flags are
    // computed on each call, so clearing the switch afterwards is enough to undo this.
    EXPECT_EQ(SessionGetFlags(SESSION_RACE), (0x3f9du & ~0x210u) | 0x2u);
    gSpectatorRace = 0;
    // Every car finished: no pause menu.
    EXPECT_EQ(SessionIsFlag80(SESSION_RACE), 0x80u) << "no field has not finished";
    // With a field of 3, two finishers keep the bit and the third clears it. The function answers
    // with the bit itself, 0x80, and not with 1.
    gFieldCount = 3;
    gRaceHumanFinishers = 2;
    EXPECT_EQ(SessionIsFlag80(SESSION_RACE), 0x80u);
    gRaceHumanFinishers = 3;
    EXPECT_EQ(SessionIsFlag80(SESSION_RACE), 0u);
    // An empty field has 0 finishers out of 0. Comparing the counts alone would call that
    // finished, so the rule needs a field above 0.
    gFieldCount = 0;
    gRaceHumanFinishers = 0;
    EXPECT_EQ(SessionIsFlag80(SESSION_RACE), 0x80u) << "no field: not all finished";
    EXPECT_EQ(SessionIsFlag80(SESSION_PRACTICE), 0x80u);
    // Two local players: no speech.
    gGameOptions[21] = 2;
    // 0x3e9f without 0x400 is 0x3a9f; the rest of the practice flags do not depend on the number
    // of players.
    EXPECT_EQ(SessionGetFlags(SESSION_PRACTICE), 0x3e9fu & ~0x400u);
    // A session number past the last one has no flags at all.
    EXPECT_EQ(SessionGetFlags(18), 0u);
}

// One race-options case. The set member is a plain function pointer, so the lambdas in the table
// cannot capture and may touch globals only. They run on top of the defaults and state just what
// differs.
struct OptionCase {
    const char *name;
    int32_t session;
    uint32_t before;
    void (*set)();
    uint32_t options;
};

TEST_F(SessionRulesTest, RaceOptionsBitByBit)
{
    // Each row gives the options word before the call and the word expected after it. The race row
    // goes from 0x128b07f to 0x13af87f, which keeps the old bits and adds 0x124800. With two
    // players the same start gives 0x138f07f, so the second player leaves out 0x20800.
    const OptionCase cases[] = {
        {"practice, defaults", SESSION_PRACTICE, 3, [] {}, 0x138c067},
        {"qualify, wear, realism 3", SESSION_QUALIFY, 3,
         [] {
             gWearSwitch = 1;
             gGameOptions[22] = 3;
         },
         0x538e0f5},
        {"pre-race, no grid start, realism 1, switches", SESSION_PRE_RACE, 0x800003,
         [] {
             // The row starts with 0x800000 set, and the expected 0x1021161b no longer has it: a
             // pre-race builds a new word here and does not add to the old one.
             gGameOptions[23] = gGameOptions[25] = gGameOptions[29] = 0;
             gGameOptions[22] = 1;
             gLongRace = gCatchupSwitch = gLevelZeroSwitch = 1;
         },
         0x1021161b},
        {"pre-race, defaults", SESSION_PRE_RACE, 3, [] {}, 0x128b07f},
        {"race after that pre-race", SESSION_RACE, 0x128b07f, [] {}, 0x13af87f},
        {"race, two players", SESSION_RACE, 0x128b07f, [] { gGameOptions[21] = 2; }, 0x138f07f},
        // Kept as they were, nothing added outside sessions 10..12.
        {"pre-qualify keeps", SESSION_PRE_QUALIFY, 0x12345, [] {}, 0x12345},
        {"garage keeps", SESSION_GARAGE, 0x12345, [] {}, 0x12345},
        {"debrief keeps and adds 0x1000", SESSION_RACE_DEBRIEF, 0x2, [] {}, 0x1002},
        {"race intro, defaults", SESSION_RACE_INTRO, 3, [] {}, 0x128005f},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Order matters: the defaults overwrite the options, the current session and the
        // difficulty, so they must come before the row's own changes and the assignments below.
        FrontEndDefaults();
        c.set();
        gCurrentSession = c.session;
        gRaceOptions[0] = c.before;
        gDifficulty = 2;
        SessionSetRaceOptions(c.session);
        EXPECT_EQ(gRaceOptions[0], c.options) << std::hex << gRaceOptions[0];
    }
    // Fresh options take the difficulty as their second word.
    FrontEndDefaults();
    // The difficulty is raised to 3 before a practice, which builds a fresh word, and then lowered
    // to 1 before a race. If the race took the difficulty again, the second word would read 1
    // instead of 3.
    gDifficulty = 3;
    SessionSetRaceOptions(SESSION_PRACTICE);
    EXPECT_EQ(gRaceOptions[1], 3u);
    gDifficulty = 1;
    SessionSetRaceOptions(SESSION_RACE);
    EXPECT_EQ(gRaceOptions[1], 3u) << "a race continuing its pre-race keeps the second word";
}

TEST_F(SessionRulesTest, WearScaleByRaceLength)
{
    // One row of the wear table: the race length, the current session, the wear switch and the
    // scale expected from them.
    struct Case {
        int32_t laps;
        int32_t current;
        uint32_t wear;
        float scale;
    };
    // The upper ends of the bands are 10, 20 and 50 laps, and both sides of each are tried: 10
    // gives 1.68e6, 11 gives half of that, 21 gives half again, and 51 gives 2.8e5. Laps count
    // only while the current session is the race; 10 laps in qualifying still give 2.8e5. With
    // wear off the scale is 0.
    const Case cases[] = {
        {10, SESSION_RACE, 1, 1.68e6f}, {1, SESSION_RACE, 1, 1.68e6f},  {11, SESSION_RACE, 1, 8.4e5f},
        {20, SESSION_RACE, 1, 8.4e5f},  {21, SESSION_RACE, 1, 4.2e5f},  {50, SESSION_RACE, 1, 4.2e5f},
        {51, SESSION_RACE, 1, 2.8e5f},  {-1, SESSION_RACE, 1, 2.8e5f},  {10, SESSION_QUALIFY, 1, 2.8e5f},
        {10, SESSION_RACE, 0, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.laps << " laps in " << SessionName(c.current));
        FrontEndDefaults();
        gWearSwitch = c.wear;
        gRaceLaps = c.laps;
        gCurrentSession = c.current;
        // The argument is the pre-race in each row while gCurrentSession varies, which shows that
        // the lap bands go by the current session and not by the argument.
        SessionSetRaceOptions(SESSION_PRE_RACE);
        EXPECT_EQ(gWearScale, c.scale);
    }
}

// ---- music and sequences, on a data root of the test's own

class SessionFilesTest : public testing::Test {
protected:
    // Brings up memory, then files, music, objects and the session manager; TearDown takes memory
    // down last. A test that needs a sequencer registers that class itself.
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // The directory carries the test's name, so tests running side by side do not share files.
        // Leftovers of an interrupted run are removed first.
        mRoot = fs::path(testing::TempDir()) / (std::string("session_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        QKMemoryInit(1024, 0, 0);
        QKFileInit(128);
        mPc = gQKSysPCConfig;
        // Only the fixture's copy of the configuration gets the new path; gQKSysPCConfig itself is
        // not written.
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", mRoot.string().c_str());
        QKFileInitDataRoots(&mPc);
        gScript = &mScript;
        QKMusicSetGraphCalls(&kScripted);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        std::memset(&gSystemWorld, 0, sizeof gSystemWorld);
        std::memset(&gGameWorld, 0, sizeof gGameWorld);
        QKGameObjectResetWorld(&gSystemWorld);
        QKGameObjectResetWorld(&gGameWorld);
        QKGameObjectSelectWorld(&gGameWorld);
        SessionInit();
        // SessionSetMusic leaves a list alone when it is already the current one, so a list
        // remembered from another test would turn the first call into nothing. Old positions would
        // likewise start a list on a later file.
        gMusicList = MUSIC_NONE;
        gMusicPositions[0] = gMusicPositions[1] = 0;
        gSequenceObject = QK_NO_OBJECT;
        ShellStubClearLog();
        ShellStubRecording(true);
    }
    void TearDown() override
    {
        ShellStubRecording(false);
        ShellStubClearLog();
        // Destroying works on the selected world, so each world has to be selected in turn. This
        // comes before the handlers and the object system are shut down.
        for (QKWorld *w : {&gSystemWorld, &gGameWorld}) {
            QKGameObjectSelectWorld(w);
            QKGameObjectDestroyAll();
        }
        QKGameObjectClearSaveLists();
        QKGameObjectShutdownHandlers();
        QKGameObjectShutdown();
        SessionShutdown();
        gMusicList = MUSIC_NONE;
        QKMusicShutdown();
        QKMusicSetGraphCalls(nullptr);
        QKFileShutdown();
        QKMemoryShutdown();
        // The search sets are a global table, so they are blanked before the directory goes and
        // the next test does not begin with this one's.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        gLanguage = 0;
        fs::remove_all(mRoot);
    }
    // Creates a small file below the root along with its directories. The content is a single byte
    // because the music test looks at the names of the files started, not at what is in them.
    void Put(const std::string &rel)
    {
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << "x";
    }
    // Gives the first running graph, or null when none runs. The callers that push events use the
    // result unchecked, so a list must have been started before.
    FakeGraph *Playing()
    {
        for (auto &g : mScript.graphs)
            if (g->running) return g.get();
        return nullptr;
    }
    fs::path mRoot;
    QKSysPCConfig mPc;
    Script mScript;
};

TEST_F(SessionFilesTest, EachMusicListResumesWhereItStood)
{
    Put("Music/FrontEnd/a.ogg");
    Put("Music/FrontEnd/b.ogg");
    Put("Music/InGame/x.ogg");
    Put("Music/InGame/y.ogg");
    SessionSetMusic(MUSIC_FRONTEND);
    EXPECT_EQ(mScript.started, (std::vector<std::string>{"a.ogg"}));
    // The list moves on by itself; the session keeps where it is.
    Playing()->events.push_back(EC_COMPLETE);
    // The completion event only waits in the graph until this update handles it. The list then
    // goes from a.ogg to b.ogg and the stored position from 0 to 1.
    QKMusicUpdate();
    EXPECT_EQ(gMusicPositions[0], 1);

    // Earlier steps may have stopped graphs too, so the count is taken now and the change of list
    // is measured against it.
    const int stopsBefore = mScript.stops;
    SessionSetMusic(MUSIC_INGAME);
    EXPECT_EQ(mScript.started, (std::vector<std::string>{"a.ogg", "b.ogg", "x.ogg"}));
    EXPECT_EQ(mScript.stops, stopsBefore + 1) << "the change stops the old list once";
    SessionSetMusic(MUSIC_INGAME);
    EXPECT_EQ(mScript.started.size(), 3u) << "the list already playing is left alone";
    Playing()->events.push_back(EC_COMPLETE);
    QKMusicUpdate();
    EXPECT_EQ(gMusicPositions[1], 1);

    // Each list has a position of its own: both stand at 1 by now, so going back gives b.ogg and
    // then y.ogg, not the first files.
    SessionSetMusic(MUSIC_FRONTEND);
    EXPECT_EQ(mScript.started.back(), "b.ogg");
    SessionSetMusic(MUSIC_INGAME);
    EXPECT_EQ(mScript.started.back(), "y.ogg");
    SessionSetMusic(MUSIC_NONE);
    EXPECT_EQ(Playing(), nullptr);
    EXPECT_EQ(gMusicList, MUSIC_NONE);
}

TEST_F(SessionFilesTest, ASequenceStartsFromItsLanguageVariantWhenThatExists)
{
    QKGameObjectClassRegister(&gSequencerClass);
    // No sequence has been written yet, so this covers a missing file: the call returns 0 and no
    // object is remembered.
    EXPECT_EQ(SessionPlaySequence("Seqs\\TimeDemo.seq", -1), 0u) << "no file starts nothing";
    EXPECT_EQ(gSequenceObject, QK_NO_OBJECT);

    // Each file a sequence of its own number of commands, so the one played
    // shows by its count.
    auto sequence = [this](const std::string &rel, uint8_t commands) {
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        // The image is a 12-byte header with the command count at byte 4, then 12 bytes for each
        // command with its code first. Two commands make 36 bytes, with the code 8 at bytes 12 and
        // 24.
        std::string bytes(12 + 12 * commands, '\0');
        bytes[4] = char(commands);
        for (uint8_t i = 0; i < commands; i++) bytes[12 + 12 * i] = 8;  // nothing
        std::ofstream(p, std::ios::binary) << bytes;
    };
    std::vector<uint32_t> played;
    auto play = [&](const char *file, int32_t bank) {
        const uint32_t started = SessionPlaySequence(file, bank);
        uint32_t size = 0;
        // The low 16 bits of the remembered object select its record. If nothing started, or the
        // record has no image, 0xff is noted, which none of the files' counts, 1 to 4, can be
        // mistaken for.
        QKGameObject *o = gSequenceObject == QK_NO_OBJECT ? nullptr : QKGameObjectGetRecord(gSequenceObject & 0xffffu);
        const uint8_t *image = o ? SequencerImage(o, &size) : nullptr;
        played.push_back(started && image ? image[4] : 0xff);
    };
    sequence("Seqs/TimeDemo.seq", 1);
    // TimeDemoA.seq does not exist yet, so the plain file is played and its count is 1.
    play("Seqs\\TimeDemo.seq", 7);
    sequence("Seqs/TimeDemoA.seq", 2);
    play("Seqs\\TimeDemo.seq", -1);
    // The fallback goes to the plain file, count 1, and not to the "A" variant that still lies
    // beside it.
    gLanguage = 3;  // German: no "TimeDemoG.seq"
    play("Seqs\\TimeDemo.seq", 2);
    // A name without an extension has no variant.
    sequence("Seqs/Plain", 3);
    // The language is still 3 and PlainG is there with 4 commands, yet 3 is expected: without an
    // extension the letter is not tried.
    sequence("Seqs/PlainG", 4);
    play("Seqs\\Plain", 0);
    EXPECT_EQ(played, (std::vector<uint32_t>{1, 2, 1, 3}));
    // The sequencer runs on the system world.
    ASSERT_NE(gSequenceObject, QK_NO_OBJECT);
    // Four calls started a sequence and none replaced an earlier one, so four objects remain. The
    // first call, which found no file, left nothing behind.
    uint32_t onSystem = 0;
    for (QKGameObject *o = gSystemWorld.head; o; o = o->next) onSystem++;
    EXPECT_EQ(onSystem, 4u);
    EXPECT_EQ(gGameWorld.head, nullptr);
    EXPECT_EQ(gQKCurrentWorld, &gGameWorld) << "the caller's world stays selected";

    // A name of 300 characters must be refused with 0, not cut short and looked up.
    const std::string tooLong(300, 'x');
    EXPECT_EQ(SessionPlaySequence(tooLong.c_str(), 0), 0u);
    // The sequencers are destroyed while their class is still registered; only then is the class
    // taken out.
    for (QKWorld *w : {&gSystemWorld, &gGameWorld}) {
        QKGameObjectSelectWorld(w);
        QKGameObjectDestroyAll();
    }
    QKGameObjectClassUnregister(&gSequencerClass);
}

// ---- snapshot blocks

// Byte offsets of the blocks in a stream (after its time and object count).
enum : uint32_t {
    // The sums come to 40 for the HUD layout, 56 for the session copy, 104 for option 22, 132 for
    // the qualifying table and 932 for the grid slot. The table's 800 bytes are 50 records of 16.
    // A change to a block's layout has to be followed here.
    AT_SESSION = 8,
    AT_HUD_LAYOUT = 8 + 8 * 4,
    AT_SESSION_COPY = AT_HUD_LAYOUT + 4 + 8 + 4,
    AT_OPTION_23 = AT_SESSION_COPY + 8,
    AT_OPTION_22 = AT_OPTION_23 + 10 * 4,
    AT_PLAYER = AT_OPTION_22 + 4,
    AT_VIEWED = AT_PLAYER + 4,
    AT_OPTION_20 = AT_VIEWED + 4,
    AT_QUALIFY_HELD = AT_OPTION_20 + 8,
    AT_FEATURE_POSITION = AT_QUALIFY_HELD + 4,
    AT_QUALIFY_TABLE = AT_FEATURE_POSITION + 4,
    AT_GRID_SLOT = AT_QUALIFY_TABLE + 800,
    STREAM_END = AT_GRID_SLOT + 4 + 4 + 4,  // grid slot, skill, further word
};

void PutI32(std::vector<uint8_t> &s, uint32_t at, int32_t v)
{
    // Writes the low byte first, whatever the machine's own order. The value is made unsigned
    // before shifting, so -1 becomes four bytes of 0xff. The caller must leave four bytes from the
    // given offset.
    for (int i = 0; i < 4; i++) s[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

TEST_F(SessionFilesTest, SessionBlocksRoundTripAndDamagedOnesAreRefused)
{
    gCurrentSession = SESSION_QUALIFY;
    gSessionCopy = SESSION_QUALIFY;
    gRaceLaps = 25;
    gRaceLapsDefault = 30;
    gHudLayout = 3;
    gRaceOptions[0] = 0x1234567;
    gRaceOptions[1] = 2;
    gWearScale = 420000.0f;
    gGameOptions[20] = 12;
    gGameOptions[22] = 3;
    gPlayerDriver = 4;
    gViewedDriver = 7;
    gPlayerGridSlot = 9;
    gFeatureQualifyPosition = 31;
    for (uint32_t i = 0; i < QUALIFY_RECORDS; i++) gQualifyTable[i] = {0.0f, 0.0f, -1, 0, 0, uint16_t(i)};
    // A position of 0xffff must be accepted, since this stream restores without error further
    // down, although a position of 50 is refused.
    gQualifyTable[49].position = 0xffff;
    const QKMemoryHandle shot = QKGameObjectSnapshot(0);
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(shot));
    // The bytes are copied out because the pointer into the snapshot is no longer valid once its
    // memory is freed on the next line.
    const std::vector<uint8_t> good(p, p + QKMemoryGetSize(shot));
    QKMemoryFree(shot);
    // At least this long, not exactly: other data may follow the session blocks.
    ASSERT_GE(good.size(), uint32_t(STREAM_END));
    EXPECT_EQ(good[AT_SESSION], 8u);
    EXPECT_EQ(good[AT_HUD_LAYOUT], 3u);
    EXPECT_EQ(good[AT_OPTION_22], 3u);
    EXPECT_EQ(good[AT_OPTION_20], 12u);
    EXPECT_EQ(good[AT_GRID_SLOT], 9u);

    // The live values are changed away from the saved ones, so the checks after the restore can
    // only pass if the stream brought them back.
    gCurrentSession = SESSION_FRONTEND;
    gRaceLaps = 1;
    gHudLayout = -1;
    gRaceOptions[0] = 0;
    gWearScale = 0.0f;
    gViewedDriver = -1;
    gQualifyTable[3].position = 40;
    ASSERT_EQ(QKGameObjectRestore(good.data(), uint32_t(good.size())), 0);
    EXPECT_EQ(gCurrentSession, SESSION_QUALIFY);
    EXPECT_EQ(gRaceLaps, 25);
    EXPECT_EQ(gHudLayout, 3);
    EXPECT_EQ(gRaceOptions[0], 0x1234567u);
    EXPECT_EQ(gWearScale, 420000.0f);
    EXPECT_EQ(gViewedDriver, 7);
    EXPECT_EQ(gQualifyTable[3].position, 3u);

    struct Damage {
        uint32_t at;
        int32_t value;
        const char *field;
    };
    // Each row damages one field with a value outside its range. For the grid position the offset
    // is 16 * 5 + 12, in record 5, and 50 << 16 puts the 50 into the upper two bytes, where the
    // position lies.
    const Damage damages[] = {
        {AT_SESSION, 18, "session"},
        {AT_SESSION, -1, "session"},
        {AT_HUD_LAYOUT, 6, "HUD layout"},
        {AT_HUD_LAYOUT, -2, "HUD layout"},
        {AT_SESSION_COPY, 99, "session copy"},
        {AT_OPTION_23, 2, "game option 23"},
        {AT_OPTION_22, 4, "game option 22"},
        {AT_PLAYER, 40, "player slot"},
        {AT_VIEWED, -2, "viewed slot"},
        {AT_OPTION_20, 34, "game option 20"},
        {AT_QUALIFY_HELD, 2, "qualifying held"},
        {AT_FEATURE_POSITION, 50, "feature-qualifying position"},
        {AT_QUALIFY_TABLE + 16 * 5 + 12, 50 << 16, "grid position"},
        {AT_GRID_SLOT, 34, "player grid slot"},
        {AT_GRID_SLOT, -1, "player grid slot"},
    };
    // These differ from the session and layout in the stream, so a restore that wrote them before
    // refusing would be noticed.
    gCurrentSession = SESSION_GARAGE;
    gHudLayout = 1;
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.field);
        // Each case starts from the good stream again, so exactly one field is wrong at a time.
        std::vector<uint8_t> bad = good;
        PutI32(bad, d.at, d.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(QKGameObjectRestore(bad.data(), uint32_t(bad.size())), -1);
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // The message must name the damaged field. A return of -1 alone could come from some other
        // check.
        EXPECT_NE(said.find(d.field), std::string::npos) << said;
        // The session and the layout come early in the stream and the grid slot last. That both
        // stay as they were even for a bad grid slot means checking is complete before these are
        // written.
        EXPECT_EQ(gCurrentSession, SESSION_GARAGE) << "nothing changed";
        EXPECT_EQ(gHudLayout, 1);
    }
}

}  // namespace
