// Page switching, the pause menu and the page controller on scripted input,
// a fake menu clock and a profile folder of the test's own that can be made
// to refuse writes: the close before a new page, the opening times, the
// time-outs, the page adaptations, the pause menu by session, profile loads,
// saves and deletes with what follows them, the back button and the
// confirmations of message pages.
#include "game/frontend/FrontEndPages.h"

#include "engine/QKEvent.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/engine/QKInputFixture.h"
#include "tests/game/MenuWidgetWorld.h"
#include "tests/support/WritesFail.h"
#include "tests/game/PlayerHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// These are DirectInput scan codes. The arrow keys are extended keys, so their codes carry the
// high bit: left is 0x4b + 0x80 = 0xcb and right is 0x4d + 0x80 = 0xcd.
const uint8_t kDikReturn = 0x1c, kDikEscape = 0x01, kDikLeft = 0xcb, kDikRight = 0xcd;
// The menu clock starts here and the fixture's now counts from it, so now = 340 is clock time
// 50340. A test that writes clock times directly has to add this offset.
const uint32_t kStart = 50000;

// The answer lives in a static because the hook gFrontEndFreeDiskKB takes a plain function. SetUp
// puts 1000 back, since a value left by one test would otherwise reach the next; -1 makes the
// pages act as if there were no room for a profile.
int32_t sFreeKB = 1000;
int32_t FreeKB() { return sFreeKB; }

// Gives each test an initialised engine, a profile folder, a scripted keyboard and a menu clock
// that moves only when told to. Tests request pages through the front-end calls, move time with
// At, RunTo, Tap or Settle, and then read the front end's globals. Those globals outlive a test,
// so SetUp sets the starting values and TearDown clears what the tests changed.
class FrontEndPagesTest : public QKInputFixture, protected PlayerHome {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        // Memory comes up before the file layer and TearDown shuts them down in the reverse order;
        // keep the two lists mirrored when adding a subsystem.
        QKMemoryInit(4096, 0, 0);
        QKFileInit(256);
        // The path is changed in a copy, so the global configuration stays as it was for other
        // tests.
        pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        // A failure here leaves SetUp at once and gtest skips the test body, but TearDown still
        // runs, so it has to cope with a half-finished SetUp.
        ASSERT_TRUE(EnterHome("Pages Test"));
        LanguageLoad();

        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        Start();
        menu.Start();
        MenuPagesReset();
        FrontEndPagesReset();
        FrontEndStandInClear();
        gSystemWorld.clock.time = kStart;
        gSystemWorld.clock.current = kStart;
        sFreeKB = 1000;
        gFrontEndFreeDiskKB = FreeKB;
        // State 3 is the curtain's resting value in these tests. Pages move it to 4 or 5, and
        // tests that go on afterwards put it back to 3 by hand.
        gFrontEndCurtainState = 3;
        gFrontEndLaunchState = gFrontEndLaunchAction = gFrontEndCurtainAction = 0;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        // The profile list is emptied before entry 0, the guest, is loaded, so a test starts on
        // the guest whatever profile the previous one left current.
        gProfileCount = 0;
        gProfileError = 0;
        PlayerProfileReset();
        PlayerProfileLoad(0);
        // The idle timer is global too. Starting it afresh keeps time from an earlier test from
        // counting towards the main menu's time-out.
        QKTimerStart(&gFrontEndIdleTimer);
    }
    void TearDown() override
    {
        menu.Stop();
        MenuPagesReset();
        FrontEndPagesReset();
        // The hook goes back to the program's own function, so later tests in this process don't
        // read the fixed number above.
        gFrontEndFreeDiskKB = PlayerFreeDiskKB;
        gSystemWorld.clock = {};
        gRewardSpecialA = gRewardSpecialB = 0;
        gCurrentSession = 0;
        gReplayState = 0;
        gDifficultyPreset = 0;
        gSeasonMode = gFeatureEvent = gMasterclassActive = 0;
        // A test points this at an object on its own stack, so the pointer must not outlast the
        // test.
        gCurrentSequencer = nullptr;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        gFrontEndCurtainState = 3;
        gFrontEndLaunchState = gFrontEndLaunchAction = gFrontEndCurtainAction = 0;
        LanguageFree();
        // The folder gets its write permission back before LeaveHome, in case a test ended while
        // it was refusing writes.
        chmod(players.c_str(), 0755);
        LeaveHome();
        QKFileShutdown();
        QKMemoryShutdown();
        // The search sets are a global table. Clearing it after the file shutdown lets the next
        // SetUp add its data roots to an empty one.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        QKInputFixture::TearDown();
    }

    // One widget tick at ms on the menu clock (40 ms of the tick clock).
    void At(uint32_t ms)
    {
        // Both clock fields get the same value, measured from kStart and not from now. However far
        // ms lies ahead, there is one poll and one widget tick, so a jump of 340 ms is still a
        // single tick.
        gSystemWorld.clock.time = gSystemWorld.clock.current = kStart + ms;
        Poll(40);
        menu.Tick();
        now = ms;
    }
    // Ticks 40 ms apart until ms.
    void RunTo(uint32_t ms)
    {
        while (now + 40 <= ms) At(now + 40);
        // The last step may be shorter than 40 ms so that the clock lands exactly on ms: from 0 to
        // 339 the ticks fall at 40, 80, up to 320, and then at 339. A target at or before now does
        // nothing.
        if (now < ms) At(ms);
    }
    void Tap(uint8_t dik)
    {
        // The key is down for exactly one widget tick. The release is polled without a widget
        // tick, so it is already known at the next one and a second tap of the same key counts as
        // a new press. The clock moves on by 40 ms in all.
        DInputScriptSetKey(keyboard, dik, true);
        At(now + 40);
        DInputScriptSetKey(keyboard, dik, false);
        Poll();
    }
    // Opens a page and lets it come fully open.
    void Open(int32_t id, int32_t focus = 0)
    {
        // The request may first have to wait for an open page to close. 2000 ms covers that close
        // (340 ms) and the longest opening timed below (1200 ms).
        FrontEndGotoPage(id, focus);
        RunTo(now + 2000);
        // A fatal assertion in a helper returns from the helper alone; the calling test is marked
        // as failed but carries on.
        ASSERT_NE(PageWidget(), nullptr);
        ASSERT_EQ(PageWidget()->state, uint32_t(QKWIDGET_ACTIVE));
    }
    // A page shown as the page switch would show it, without its
    // adaptations (page 0, which every request turns into page 70).
    void OpenDirectly(int32_t id)
    {
        MenuPage &page = gMenuPages[id];
        gCurrentMenuPage = &page;
        gMenuPageId = id;
        Widget *w = QKWidgetsAlloc();
        w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
        w->handler = FrontEndPageUpdate;
        w->draw = FrontEndPageDraw;
        // A widget made by hand has no page id and no time stamp, so both are filled in before
        // RunTo gives it its first tick.
        w->user[PAGE_WORD_ID] = uint32_t(id);
        w->user[PAGE_WORD_STAMP] = gSystemWorld.clock.time;
        page.widget = w;
        QKWidgetsLink(w, nullptr);
        FrontEndBuildItems(0);
        RunTo(now + 2000);
    }
    // A save refused: page 64 comes fully open.
    void FailedSave()
    {
        // The caller must already hold a WritesFail and have set the save kind. Page 59 needs one
        // tick to open and one to work, hence 80 ms; the Settle leaves time for a page still open
        // to close first. The last 1000 ms let page 64 open fully, so that it takes the next key.
        FrontEndGotoPage(59, 0);
        RunTo(now + 80);
        Settle();
        ASSERT_EQ(gMenuPageId, 64);
        RunTo(now + 1000);
    }
    // Null while no page is shown, which includes the 340 ms in which a page closes before the
    // next one opens.
    static Widget *PageWidget() { return gCurrentMenuPage ? gCurrentMenuPage->widget : nullptr; }
    // Neither index is checked, so callers pass a page from 0 to 70 and an item within the page's
    // table.
    static Widget *Item(int32_t page, int32_t item) { return gMenuPages[page].items[item].widget; }
    // Waits out a close (340 ms) and what the next page does at once.
    void Settle() { RunTo(now + 600); }
    // The profile folder's file of a name.
    bool OnDisk(const std::string &name) const { return fs::exists(players + "/" + name + ".bpd"); }
    // The named profile made current: loaded when its file is there, else
    // saved new.
    void SaveNamed(const char *name)
    {
        // The list is read again first, because the indices used to load an entry hold only for
        // the latest scan. The search starts at 1 since entry 0 is the guest.
        PlayerProfileScan(0);
        for (uint32_t i = 1; i < gProfileCount; i++)
            if (std::string(gProfileList[i].name) == name) {
                ASSERT_EQ(PlayerProfileLoad(i), 1u);
                return;
            }
        // Loading the guest first makes a new profile start from the guest's values and not from
        // those of the profile that was current before.
        PlayerProfileLoad(0);
        std::snprintf(gProfile.record.name, sizeof gProfile.record.name, "%s", name);
        ASSERT_EQ(PlayerProfileSave(0), 1u);
    }

    // Handle of the scripted keyboard, which Tap uses to press and release keys; -1 until SetUp
    // has added the device.
    int32_t keyboard = -1;
    MenuWidgetWorld menu;
    QKSysPCConfig pc;
    // Milliseconds since kStart at the last widget tick. At sets it, and the other helpers build
    // their targets on it.
    uint32_t now = 0;
};

// ---- switching and timing

TEST_F(FrontEndPagesTest, ARequestWhileAPageIsOpenWaitsForTheCloseAndTheLaterRequestWins)
{
    Open(2);
    FrontEndGotoPage(5, 0);
    // The request starts the close at once: the current id drops to -1 and the old id moves to
    // gLastMenuPageId, although the page's widget is still closing.
    EXPECT_EQ(gMenuPageId, -1);
    EXPECT_EQ(gLastMenuPageId, 2);
    FrontEndGotoPage(8, 1);   // nothing on screen: it replaces the waiting request
    EXPECT_TRUE(gFrontEndPendingPage.set);
    At(now + 40);             // the close is stamped
    // The 340 ms count from the tick that stamps the close and not from the request, so the
    // reference time is taken after that tick. One millisecond short nothing has opened; at 340
    // exactly page 8 has.
    const uint32_t closeStart = now;
    RunTo(closeStart + 339);
    EXPECT_EQ(gMenuPageId, -1);
    At(closeStart + 340);
    EXPECT_EQ(gMenuPageId, 8);
    EXPECT_FALSE(gFrontEndPendingPage.set);
    ASSERT_NE(Item(8, 1), nullptr);
    // The focus belongs to the later request as well: item 1, where the replaced request asked for
    // item 0.
    EXPECT_EQ(gQKWidgetsFocus, Item(8, 1));
}

TEST_F(FrontEndPagesTest, EveryPageOpensWithItsWidgetAndClosesAgain)
{
    for (int32_t id = 0; id < 71; id++) {
        SCOPED_TRACE(id);
        // Pages adapt their table entries as they open, so the table is reset to keep one page's
        // changes from showing up in the next.
        MenuPagesReset();
        FrontEndGotoPage(id, 0);
        ASSERT_EQ(gMenuPageId, id == 0 ? 70 : id);
        ASSERT_NE(PageWidget(), nullptr);
        EXPECT_EQ(FrontEndPageWidgetId(PageWidget()), gMenuPageId);
        EXPECT_GE(gCurrentMenuPage->count, 0);
        EXPECT_LE(gCurrentMenuPage->count, 16);
        RunTo(now + 1500);
        // Some pages have moved on by now: the loading and saving pages, for one, close
        // themselves. The id is therefore checked before closing, and the second close below takes
        // care of a page that followed the first.
        if (gMenuPageId >= 0) FrontEndClosePage();
        Settle();
        FrontEndClosePage();
        Settle();
        // Closing a page can start a launch, a session request or a quit. These are cleared so
        // that the next page opens from the same state.
        gFrontEndCurtainState = 3;
        gQKQuit = gQKRunAbort = 0;
        gPendingSessionRequest = 0;
        gFrontEndLaunchState = gFrontEndLaunchAction = 0;
    }
    EXPECT_EQ(FrontEndPageWidgetId(nullptr), -1);
    // Ids past the table open nothing.
    for (int32_t id : {-1, 71, 1000}) {
        FrontEndGotoPage(id, 0);
        EXPECT_EQ(gMenuPageId, -1) << id;
        EXPECT_EQ(gCurrentMenuPage, nullptr) << id;
    }
}

TEST_F(FrontEndPagesTest, TheSteeringPageBecomesTheInRaceCopy)
{
    // The back link is set on page 24 alone. Finding 19 and 3 on the copy shows that the link was
    // carried over, without which back would not return to where the player came from.
    gMenuPages[24].backPage = 19, gMenuPages[24].backFocus = 3;
    FrontEndGotoPage(24, 0);
    EXPECT_EQ(gMenuPageId, 24);   // not over a race
    FrontEndClosePage();
    Settle();
    for (uint32_t masterclass : {0u, 1u}) {
        gInRaceMenuState = 1;
        gMasterclassActive = masterclass;
        FrontEndGotoPage(24, 0);
        // Over a race, page 24 is swapped for page 25, or for page 26 while a masterclass is
        // active.
        const int32_t copy = masterclass ? 26 : 25;
        EXPECT_EQ(gMenuPageId, copy);
        EXPECT_EQ(gMenuPages[copy].backPage, 19);
        EXPECT_EQ(gMenuPages[copy].backFocus, 3);
        FrontEndClosePage();
        Settle();
    }
}

TEST_F(FrontEndPagesTest, PageZeroShowsTheMainMenuWithTheFirstItemFocused)
{
    // Focus 3 is asked for on purpose: a request for page 0 drops it and focuses the first item.
    FrontEndGotoPage(0, 3);
    EXPECT_EQ(gMenuPageId, 70);
    EXPECT_EQ(gQKWidgetsFocus, Item(70, 0));
    EXPECT_EQ(gMainMenuShown, 1u);
    const Widget *w = PageWidget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x, 36 + 35);
    EXPECT_EQ(w->y, 90);
    EXPECT_EQ(w->height, 21);
}

TEST_F(FrontEndPagesTest, APageOpensAfterItsItemsDelayButNeverBeforeSixHundredMilliseconds)
{
    // Ten items take 1200 ms and five take 700, which fits 200 ms plus 100 for each item. By that
    // sum two items would take 400 ms and none 200, and both are held at 600.
    const struct {
        int32_t items;
        uint32_t opens;
    } cases[] = {{10, 1200}, {2, 600}, {0, 600}, {5, 700}};
    for (const auto &c : cases) {
        MenuPagesReset();
        gMenuPages[11].count = c.items;
        const uint32_t begin = now;
        FrontEndGotoPage(11, 0);
        // The run stops one millisecond early and the next tick lands exactly on the limit, so the
        // test fixes the opening time to the millisecond.
        RunTo(begin + c.opens - 1);
        EXPECT_EQ(PageWidget()->state, uint32_t(QKWIDGET_OPENING)) << c.items;
        At(begin + c.opens);
        EXPECT_EQ(PageWidget()->state, uint32_t(QKWIDGET_ACTIVE)) << c.items;
        FrontEndClosePage();
        Settle();
    }
}

TEST_F(FrontEndPagesTest, LoadingAndSavingPagesCloseInTheTickTheirWorkEnds)
{
    for (int32_t id : {58, 59}) {
        // Page 58 leaves the guest current, so the second round has to make the named profile
        // current again before page 59 saves it; by then its file exists and it is loaded, not
        // created.
        SaveNamed("Ivo");
        gFrontEndLoadKind = 0, gFrontEndLoadProfile = 0;     // the guest always loads
        // Continuation 6 goes to the page in gFrontEndAfterSavePage, here 3, which tells the end
        // of a save from the end of a load, page 70.
        gFrontEndSaveKind = 0, gFrontEndAfterSave = 6, gFrontEndAfterSavePage = 3;
        gMainMenuShown = 0;
        FrontEndGotoPage(id, 0);
        At(now + 40);                 // opens at once
        ASSERT_EQ(PageWidget()->state, uint32_t(QKWIDGET_ACTIVE)) << id;
        At(now + 40);                 // the work, the close and the next page
        EXPECT_EQ(gMenuPageId, id == 58 ? 70 : 3) << id;
        FrontEndClosePage();
        Settle();
    }
}

TEST_F(FrontEndPagesTest, IdleMainMenuGoesToTheTitlePageAndTheTitlePageBack)
{
    gMainMenuShown = 1;
    OpenDirectly(0);
    // Restarted once the page is open, so that the 2000 ms spent opening don't count as idle time.
    QKTimerStart(&gFrontEndIdleTimer);
    const uint32_t begin = now;
    // At exactly 60000 ms the main menu still stands; the time-out needs one tick more.
    RunTo(begin + 60000);
    EXPECT_EQ(gMenuPageId, 0);
    RunTo(begin + 60040);
    Settle();
    EXPECT_EQ(gMenuPageId, 68);
    EXPECT_EQ(gFrontEndCurtainState, 4u);
    gFrontEndCurtainState = 3;   // the curtain has closed and opened again
    // The title page's draw watches its own 130 s from its opening.
    QKTimerUpdate(&gFrontEndIdleTimer);
    // Taking the timer's elapsed time from now gives the moment on the menu clock when it was last
    // started, which is where the title page's own wait begins.
    const uint32_t title = now - gFrontEndIdleTimer.time;
    // The bound ends the loop when the page fails to time out, so such a failure shows in the
    // checks below and not as a hang.
    while (now < title + 131000 && gMenuPageId == 68) {
        At(now + 40);
        if (PageWidget()) FrontEndPageDraw(PageWidget(), 0, 0.0f, &gRenderLists[12]);
    }
    EXPECT_GT(now, title + 130000);
    EXPECT_LE(now, title + 130080);
    Settle();
    EXPECT_EQ(gMenuPageId, 70);   // the request for page 0
    EXPECT_EQ(gFrontEndLayoutIndex, 1u);
}

TEST_F(FrontEndPagesTest, ProfilePageOffersTheRewardLinksInOrder)
{
    // The fields fourth and fifth are item indices counted from 0, and 0 means there is no such
    // item to check. When both rewards are held 29 comes before 31; when only the second is held,
    // 31 moves up to index 4.
    const struct {
        uint32_t driver, team;
        int32_t count;
        int32_t fourth, fifth;
    } cases[] = {{0, 0, 4, 0, 0}, {1, 0, 5, 29, 0}, {0, 1, 5, 31, 0}, {1, 1, 6, 29, 31}};
    for (const auto &c : cases) {
        gRewardSpecialA = c.driver, gRewardSpecialB = c.team;
        FrontEndGotoPage(27, 0);
        const MenuPage &p = gMenuPages[27];
        EXPECT_EQ(p.count, c.count) << c.driver << c.team;
        if (c.fourth) {
            EXPECT_EQ(p.items[4].maximum, c.fourth);
        }
        if (c.fifth) {
            EXPECT_EQ(p.items[5].maximum, c.fifth);
        }
        EXPECT_NE(gProfileSummaryWidget, nullptr);
        EXPECT_NE(Item(27, c.count - 1), nullptr);
        FrontEndClosePage();
        // The summary widget goes with the request to close and not at the end of the 340 ms, so
        // nothing may use the pointer after that call.
        EXPECT_EQ(gProfileSummaryWidget, nullptr);
        Settle();
    }
}

TEST_F(FrontEndPagesTest, DeletePageWithTheGuestAloneHasOneBackItem)
{
    FrontEndGotoPage(35, 0);
    EXPECT_EQ(gProfileCount, 1u);
    EXPECT_EQ(gMenuPages[35].count, 1);
    EXPECT_EQ(gMenuPages[35].items[0].type, uint32_t(MIT_BACK));
    EXPECT_EQ(gProfileSummaryWidget, nullptr);
    FrontEndClosePage();
    Settle();
    // With two more profiles the current one is chosen in the list shown
    // from the second entry.
    SaveNamed("Alice");
    SaveNamed("Bob");
    // The scan fills the list with both new files, and the loop then finds Bob by name, since the
    // order of the entries is not assumed.
    PlayerProfileScan(0);
    for (uint32_t i = 0; i < gProfileCount; i++)
        if (std::string(gProfileList[i].name) == "Bob") {
            ASSERT_EQ(PlayerProfileLoad(i), 1u);
        }
    FrontEndGotoPage(35, 0);
    EXPECT_EQ(gMenuPages[35].items[0].type, uint32_t(MIT_CHOICE));
    EXPECT_EQ(gMenuPages[35].items[0].maximum, 1);
    // The choice leaves out the guest, so value v stands for list entry v + 1. With two named
    // profiles v is 0 or 1, and a value of 1 reads text 1153 + 1 + 1 = 1155.
    EXPECT_EQ(std::string(LanguageText(1153 + 1 + uint32_t(gMenuPages[35].items[0].value))), "Bob");
    EXPECT_NE(gProfileSummaryWidget, nullptr);
}

TEST_F(FrontEndPagesTest, OptionsAndSoundPagesHideTheirLastItems)
{
    FrontEndGotoPage(19, 0);
    EXPECT_EQ(gMenuPages[19].count, 4);
    FrontEndClosePage();
    Settle();
    FrontEndGotoPage(21, 0);
    EXPECT_EQ(gMenuPages[21].count, 5);
}

// ---- the pause menu

struct PauseCase {
    const char *name;
    int32_t session;
    // Each word is written to its global before the menu is built; recording and postReplay are
    // kept apart because a finished race can still hold a recording.
    uint32_t recording, preset, season, masterclass, feature, postReplay;
    std::vector<std::pair<uint32_t, uint32_t>> items;   // type, text
};

TEST_F(FrontEndPagesTest, PauseMenuItemsFollowTheSession)
{
    const std::pair<uint32_t, uint32_t> resume{7, 177}, options{2, 20}, replay{22, 108}, aids{2, 69},
        restart{2, 107}, quit{23, 12}, endEvent{14, 154};
    auto link = [](uint32_t text) { return std::pair<uint32_t, uint32_t>{2, text}; };
    // The rows fix these rules: the aids link is missing at preset 2, the replay item needs a
    // recording, restart belongs to session 11 outside a replay, and a season adds text 31. A
    // masterclass puts its own link in place of practice's. After the race, quit replaces resume,
    // or the end-event item does in a season.
    const PauseCase cases[] = {
        {"practice", 6, 0, 0, 0, 0, 0, 0, {resume, options, aids, link(170)}},
        {"practice preset 2", 6, 0, 2, 0, 0, 0, 0, {resume, options, link(170)}},
        {"race recording", 11, 1, 1, 0, 0, 0, 0, {resume, options, replay, aids, restart, link(173)}},
        {"race in a season", 11, 0, 2, 1, 0, 0, 0, {resume, options, restart, link(173), link(31)}},
        {"qualify", 8, 0, 2, 0, 0, 0, 0, {resume, options, link(172), link(173)}},
        {"qualify special", 8, 0, 2, 0, 0, 1, 0, {resume, options, link(171), link(173)}},
        {"pre-race", 10, 0, 2, 0, 0, 0, 0, {resume, options, link(173)}},
        {"other session", 12, 0, 2, 0, 0, 0, 0, {resume, options, link(169)}},
        {"masterclass", 6, 0, 2, 0, 1, 0, 0, {resume, options, link(175)}},
        {"replay of the race", 11, 1, 0, 0, 0, 0, 1, {quit, options, replay}},
        {"replay in a season", 11, 0, 0, 1, 0, 0, 1, {endEvent, options}},
    };
    // All the globals the rows describe are set again each time, so no row depends on the one
    // before it.
    for (const PauseCase &c : cases) {
        gCurrentSession = c.session;
        gReplayState = c.recording ? uint32_t(REPLAY_RECORDING) : 0u;
        gDifficultyPreset = c.preset;
        gSeasonMode = c.season, gMasterclassActive = c.masterclass, gFeatureEvent = c.feature;
        gPostRaceReplay = c.postReplay;
        FrontEndBuildPauseMenu();
        const MenuPage &p = gMenuPages[36];
        // A fatal check, because the loop below reads the items by index and needs the two lengths
        // to agree.
        ASSERT_EQ(p.count, int32_t(c.items.size())) << c.name;
        for (size_t i = 0; i < c.items.size(); i++) {
            EXPECT_EQ(p.items[i].type, c.items[i].first) << c.name << " item " << i;
            EXPECT_EQ(p.items[i].text, c.items[i].second) << c.name << " item " << i;
        }
    }
}

TEST_F(FrontEndPagesTest, PauseMenuOpensOverTheRaceAndResumesThroughTheCurtain)
{
    gCurrentSession = 6;
    // Layout 3 and overlay page 2 differ from what the menu itself uses, so finding them again at
    // the end shows that they were saved and put back.
    gFrontEndLayoutIndex = 3;
    HudOverlaySetPage(2);
    EXPECT_EQ(FrontEndOpenPauseMenu(36), 1u);
    EXPECT_EQ(gMenuPageId, 36);
    EXPECT_EQ(gMenuPages[36].count, 4);
    EXPECT_EQ(gInRaceMenuState, 1u);
    EXPECT_EQ(gFrontEndLayoutIndex, 1u);
    EXPECT_EQ(gPausedLayoutIndex, 3u);
    EXPECT_EQ(FrontEndMenuClosable(), 0u);
    // The overlay page is changed by hand while the menu is open; the 2 read at the end can then
    // only come from the resume.
    HudOverlaySetPage(0);
    FrontEndCloseMenu();
    EXPECT_EQ(FrontEndMenuClosable(), 1u);
    EXPECT_EQ(gInRaceMenuState, 2u);
    // Closing the menu sets in-race state 2 straight away, but the curtain, layout and overlay are
    // checked after the page has finished closing, because that is when the resume acts.
    Settle();
    EXPECT_EQ(gFrontEndCurtainAction, 7u);
    EXPECT_EQ(gFrontEndCurtainState, 4u);
    EXPECT_EQ(gFrontEndLayoutIndex, 3u);
    EXPECT_EQ(HudOverlayGetPage(), 2u);
    EXPECT_EQ(gFrontEndResumeOnClose, 0u);
}

TEST_F(FrontEndPagesTest, AFrozenMasterclassStepOpensNoPauseMenu)
{
    gMasterclassActive = 1;
    // The lesson's sequence, frozen at a prompt.
    QKGameObject sequence = {};
    // The sequencer keeps its state in the object's data block, so the flag is set through a cast
    // on a bare object, without creating one in a world.
    reinterpret_cast<SequencerData *>(sequence.data)->flags = SEQUENCER_FROZEN;
    gCurrentSequencer = &sequence;
    EXPECT_EQ(FrontEndOpenPauseMenu(36), 0u);
    EXPECT_EQ(gMenuPageId, -1);
    EXPECT_EQ(gInRaceMenuState, 0u);
    reinterpret_cast<SequencerData *>(sequence.data)->flags = 0;
    EXPECT_EQ(FrontEndOpenPauseMenu(36), 1u);
    // The flags were cleared just before, so a frozen answer now means that opening the pause menu
    // froze the lesson itself.
    EXPECT_EQ(SequencerIsFrozen(), 1u);
    gCurrentSequencer = nullptr;
    EXPECT_EQ(gMenuPages[36].items[2].text, 175u);
}

TEST_F(FrontEndPagesTest, TheSessionMenuSavesTheRequestedKindAndResumes)
{
    QKWorld race = {};
    QKWorld *const active = gActiveWorld;
    // A separate world stands in as the active one, so the test sees the pause on the race's clock
    // and not on the menu clock. The old pointer must return before race goes out of scope.
    gActiveWorld = &race;
    // The request is 8 + 16 = 24, but the save kind becomes 8 alone. The continuation is 3, the
    // one that closes the menu and resumes the race.
    gSessionMenuRequest = 8 | 16;
    FrontEndOpenSessionMenu();
    EXPECT_EQ(race.clock.paused, 1u);
    EXPECT_EQ(gFrontEndSaveKind, 8u);
    EXPECT_EQ(gFrontEndAfterSave, 3u);
    EXPECT_EQ(gMenuPageId, 59);
    gActiveWorld = active;
    gSessionMenuRequest = 0;
}

TEST_F(FrontEndPagesTest, TheReturnPageResolvesByLaunchState)
{
    const struct {
        uint32_t launch;
        int32_t session;
        uint32_t curtain, launchAfter;
    } cases[] = {{2, 1, 4, 2}, {5, 1, 4, 5}, {3, 6, 0, 4}, {4, 7, 0, 7}, {7, 14, 0, 7}, {7, 16, 0, 7}, {3, 11, 0, 4}};
    for (const auto &c : cases) {
        gFrontEndLaunchState = c.launch;
        gCurrentSession = c.session;
        // An arbitrary non-zero action, so that the 0 checked below shows it was cleared. Launch
        // states 2, 5 and 7 are kept, while 3 becomes 4 and 4 becomes 7.
        gFrontEndCurtainAction = 9;
        FrontEndResolveReturnPage();
        EXPECT_EQ(gFrontEndCurtainAction, 0u);
        EXPECT_EQ(gFrontEndCurtainState, c.curtain) << c.launch << " " << c.session;
        EXPECT_EQ(gFrontEndLaunchState, c.launchAfter) << c.launch << " " << c.session;
    }
}

// ---- profiles: load, save, delete

TEST_F(FrontEndPagesTest, ALoadThatFailsShowsTheLoadErrorPage)
{
    gFrontEndLoadKind = 0;
    gFrontEndLoadProfile = 7;   // no such entry
    FrontEndGotoPage(58, 0);
    RunTo(now + 80);
    Settle();
    EXPECT_EQ(gMenuPageId, 52);
    gMainMenuShown = 1;
    gFrontEndLoadProfile = 0;
    // The error page is still open here, so the request waits for its close first; the 80 ms and
    // the Settle together leave room for that close and for the load.
    FrontEndGotoPage(58, 0);
    RunTo(now + 80);
    Settle();
    EXPECT_EQ(gMenuPageId, 70);
    EXPECT_EQ(gQKWidgetsFocus, Item(70, 0));
    gFrontEndLoadKind = 4;      // the guest has no saved qualifying
    FrontEndGotoPage(58, 0);
    RunTo(now + 80);
    Settle();
    EXPECT_EQ(gMenuPageId, 52);
}

TEST_F(FrontEndPagesTest, EverySaveContinuationAndFailuresGoToTheRetryPage)
{
    // Continuations 3 and 5 end without a page: 3 resumes the race through the curtain and 5
    // starts a launch action. Continuation 6 takes its page from gFrontEndAfterSavePage, set to 24
    // below.
    const struct {
        uint32_t after;
        int32_t page;      // -1: closed
        int32_t focus;
    } cases[] = {{0, 33, 0}, {1, 34, 0}, {2, 70, 0}, {3, -1, 0}, {4, 70, 0}, {5, -1, 0}, {6, 24, 0}};
    gFrontEndAfterSavePage = 24;
    for (const auto &c : cases) {
        SaveNamed("Carla");
        gFrontEndSaveKind = 0, gFrontEndAfterSave = c.after;
        gFrontEndLaunchState = 0;
        // Continuation 3 leaves this at 2, and page 24 is swapped for a copy over a race, so the
        // state is cleared before each save for the last row to reach page 24 itself.
        gInRaceMenuState = 0;
        FrontEndGotoPage(59, 0);
        RunTo(now + 80);
        Settle();
        EXPECT_EQ(gMenuPageId, c.page) << c.after;
        EXPECT_EQ(gFrontEndSaveError, 0u);
        if (c.after == 3) {
            EXPECT_EQ(gFrontEndCurtainAction, 7u);
            EXPECT_EQ(gFrontEndCurtainState, 5u);
            EXPECT_EQ(gInRaceMenuState, 2u);
        }
        if (c.after == 5) {
            EXPECT_EQ(gFrontEndLaunchAction, 1u);
        }
        if (c.page >= 0) FrontEndClosePage();
        Settle();
        gFrontEndCurtainState = 3;

        // The same save refused: page 64 holds the player whatever follows.
        {
            // Writes are refused for this block alone, so the next round's first save goes through
            // again. The refusal must lead to page 64 even for the continuations that would show
            // no page.
            WritesFail fail(players);
            FrontEndGotoPage(59, 0);
            RunTo(now + 80);
            Settle();
        }
        EXPECT_EQ(gMenuPageId, 64) << c.after;
        EXPECT_EQ(gFrontEndSaveError, 1u);
        FrontEndClosePage();
        Settle();
    }
}

TEST_F(FrontEndPagesTest, TheRetryPageTriesAgainOrGoesOnUnsaved)
{
    SaveNamed("Dora");
    gFrontEndSaveKind = 0, gFrontEndAfterSave = 6, gFrontEndAfterSavePage = 3;
    {
        WritesFail fail(players);
        FailedSave();
        // The answer is written straight into the choice item, 1 for yes and 0 for no, and Return
        // then confirms it.
        gMenuPages[64].items[0].value = 1;   // yes: save again
        Tap(kDikReturn);
        Settle();
        EXPECT_EQ(gMenuPageId, 64);          // still refused
    }
    // The refused retry has opened page 64 anew, so it needs time to open fully before it takes a
    // key, and its answer is set again.
    RunTo(now + 1000);
    gMenuPages[64].items[0].value = 1;
    Tap(kDikReturn);
    // Within these 720 ms page 64 closes, page 59 opens and saves, and page 3 follows.
    RunTo(now + 120);
    Settle();
    EXPECT_EQ(gMenuPageId, 3);               // saved, then the continuation
    EXPECT_EQ(gFrontEndSaveError, 0u);

    // No: the continuation without the save.
    gFrontEndAfterSavePage = 5;
    {
        WritesFail fail(players);
        FailedSave();
    }
    gMenuPages[64].items[0].value = 0;
    Tap(kDikReturn);
    Settle();
    EXPECT_EQ(gMenuPageId, 5);
    // Going on unsaved clears the error too, although nothing was written.
    EXPECT_EQ(gFrontEndSaveError, 0u);
}

TEST_F(FrontEndPagesTest, DeletingTheCurrentProfileResetsItAndReturnsToTheProfilePage)
{
    SaveNamed("Erin");
    SaveNamed("Finn");
    PlayerProfileScan(0);
    ASSERT_EQ(gProfileCount, 3u);
    uint32_t finn = 0;
    for (uint32_t i = 0; i < gProfileCount; i++)
        if (std::string(gProfileList[i].name) == "Finn") finn = i;
    ASSERT_EQ(PlayerProfileLoad(finn), 1u);
    // The entry to delete is the choice value plus the list offset: 8 + 1 = 9, past the three
    // entries. The page still returns to the profile page, and the file and the current profile
    // stay.
    gMenuPages[35].items[0].value = 8;   // no such entry: nothing is deleted
    gProfileListOffset = 1;
    FrontEndGotoPage(60, 0);
    RunTo(now + 1200);
    EXPECT_EQ(gMenuPageId, 27);
    EXPECT_EQ(gQKWidgetsFocus, Item(27, 3));
    EXPECT_TRUE(OnDisk("Finn"));
    EXPECT_EQ(std::string(gProfile.record.name), "Finn");
    FrontEndClosePage();
    Settle();
    // Finn's index less the offset of 1, so the sum comes back to his entry. The index is at least
    // 1 because the guest holds entry 0.
    gMenuPages[35].items[0].value = int32_t(finn) - 1;
    gProfileListOffset = 1;
    FrontEndGotoPage(60, 0);
    RunTo(now + 1200);
    EXPECT_FALSE(OnDisk("Finn"));
    EXPECT_TRUE(OnDisk("Erin"));
    EXPECT_EQ(gProfileCount, 2u);
    // Deleting the current profile resets it, and a reset profile takes its name from text 739.
    EXPECT_EQ(std::string(gProfile.record.name), LanguageText(739));
    EXPECT_EQ(gMenuPageId, 27);
}

// ---- single-key pages

TEST_F(FrontEndPagesTest, SingleKeyPagesGoWhereTheyLead)
{
    // Page 48 shows how the cases branch: with the main menu not yet shown escape leads to 62,
    // with it shown to item 1 of page 27, and without disk space to page 64. Leaving page 15 opens
    // no page and requests session 3.
    const struct {
        int32_t page;
        uint8_t key;
        uint32_t mainMenuShown;
        int32_t freeKB;
        int32_t next;        // the page shown after, -1 none
        int32_t focus;       // -1: not an item's
        uint32_t request, quit;
    } cases[] = {
        {63, kDikReturn, 0, 100, 33, -1, 0, 0},   // the guest was newest: a name first
        {63, kDikReturn, 0, -1, 70, 0, 0, 0},     // no room for a profile
        {63, kDikEscape, 0, 100, 63, -1, 0, 1},   // the program quits from here
        {66, kDikReturn, 1, 100, 48, 0, 0, 0},
        {68, kDikReturn, 0, 100, 70, 0, 0, 0},
        {15, kDikEscape, 1, 100, -1, 0, 3, 0},
        {48, kDikEscape, 0, 100, 62, 0, 0, 0},
        {48, kDikEscape, 1, 100, 27, 1, 0, 0},
        {48, kDikEscape, 1, -1, 64, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " key " << int(c.key) << " free " << c.freeKB);
        MenuPagesReset();
        gMainMenuShown = c.mainMenuShown;
        sFreeKB = c.freeKB;
        gProfileNewest = 0;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        // The error is set beforehand so that the check for page 64 shows it being cleared: that
        // page is reached here for lack of space, not after a refused save.
        gFrontEndSaveError = 1;
        Open(c.page);
        Tap(c.key);
        // Long enough for the page to close and the next one to open, which the focus check needs.
        RunTo(now + 1500);
        EXPECT_EQ(gMenuPageId, c.next);
        if (c.next >= 0 && c.focus >= 0) {
            EXPECT_EQ(gQKWidgetsFocus, Item(c.next, c.focus));
        }
        EXPECT_EQ(gPendingSessionRequest, c.request);
        EXPECT_EQ(gQKQuit, c.quit);
        EXPECT_EQ(gQKRunAbort, c.quit);
        if (c.next == 64) {
            EXPECT_EQ(gFrontEndSaveError, 0u);
        }
        if (c.page == 68) {
            EXPECT_EQ(gFrontEndLayoutIndex, 1u);
        }
        if (gMenuPageId >= 0) FrontEndClosePage();
        Settle();
    }
}

// ---- back

TEST_F(FrontEndPagesTest, BackOnTheSoundPageRestoresValuesAndVolumes)
{
    // Volumes are value / 20: item 1 drives category 0 and item 2 category 1, so 10 and 20 give
    // 0.5 and 1.0, and the 2 set later gives 0.1.
    gMenuPages[21].items[1].value = 10;
    gMenuPages[21].items[2].value = 20;
    FrontEndApplySoundOptions();
    gProfileChanged = 0;
    gMenuPages[21].backPage = 19;
    // These are the values back must restore, so they have to be set before the page opens; the
    // changes after it play the part of the arrow keys.
    Open(21);
    gMenuPages[21].items[1].value = 4;
    gMenuPages[21].items[2].value = 2;
    FrontEndApplySoundOptions();     // as the arrows do
    gProfileChanged = 1;
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(1), 0.1f);
    Tap(kDikEscape);
    // The values, the changed flag and the volumes are back in the tick of the key, before the
    // page has closed.
    EXPECT_EQ(gMenuPages[21].items[1].value, 10);
    EXPECT_EQ(gMenuPages[21].items[2].value, 20);
    EXPECT_EQ(gProfileChanged, 0u);
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(0), 0.5f);
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(1), 1.0f);
    Settle();
    EXPECT_EQ(gMenuPageId, 19);
}

TEST_F(FrontEndPagesTest, BackOnOptionsSavesANamedChangedProfileFirst)
{
    SaveNamed("Gail");
    gProfileNamed = 1;
    gMenuPages[19].backPage = 70;
    const struct {
        uint32_t changed;
        int32_t next;
    } cases[] = {{0, 70}, {1, 59}};
    for (const auto &c : cases) {
        gProfileChanged = c.changed;
        Open(19);
        Tap(kDikEscape);
        At(now + 40);
        // The page is still closing, so the current id is -1 and the target is read from the
        // waiting request.
        EXPECT_EQ(gMenuPageId == -1 ? gFrontEndPendingPage.id : gMenuPageId, c.next) << c.changed;
        if (c.changed) {
            EXPECT_EQ(gFrontEndSaveKind, 0u);
            EXPECT_EQ(gFrontEndAfterSave, 4u);
            RunTo(now + 800);
            EXPECT_EQ(gMenuPageId, 70);                // saved, back at the main menu
            EXPECT_EQ(gQKWidgetsFocus, Item(70, 0));    // page 0's focus 5 becomes 0
        }
        Settle();
        FrontEndClosePage();
        Settle();
    }
}

// ---- confirmations

TEST_F(FrontEndPagesTest, ConfirmedMessagePagesActWhenTheyClose)
{
    // Awards waiting change where a title leads: 773 requests session 3 without them but starts
    // launch action 27 with them, and 774 goes from action 25 to 27. Title 779 starts nothing and
    // 781 quits the program.
    const struct {
        uint32_t title;
        uint32_t awards;
        uint32_t action, launch, request, quit;
        const char *call;
    } cases[] = {
        {773, 0, 0, 0, 3, 0, nullptr},
        {773, 2, 27, 1, 0, 0, nullptr},
        {774, 0, 25, 1, 0, 0, nullptr},
        {774, 1, 27, 1, 0, 0, nullptr},
        {775, 0, 25, 1, 0, 0, nullptr},
        {776, 0, 15, 1, 0, 0, nullptr},
        {777, 0, 15, 1, 0, 0, nullptr},
        {778, 0, 25, 1, 0, 0, nullptr},
        {779, 0, 0, 0, 0, 0, nullptr},
        {780, 0, 25, 1, 0, 0, nullptr},   // also quits the lesson
        {781, 0, 0, 0, 0, 1, nullptr},
    };
    for (const auto &c : cases) {
        FrontEndStandInClear();
        gMenuPages[37].title = c.title;
        gAwardCardsPending = c.awards;
        gFrontEndLaunchState = gFrontEndLaunchAction = 0;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        gInRaceMenuState = 1;
        // Three flags go in and recording alone must come out, so a confirmation ends the playback
        // but keeps the recording.
        gReplayState = REPLAY_RECORDING | REPLAY_PLAYBACK | REPLAY_END_REACHED;
        gMasterclassActive = c.title == 780;
        Open(37);
        // Stands for the player's yes. The action runs as the close completes, so it is checked
        // after Settle.
        gFrontEndConfirmPending = 1;
        FrontEndClosePage();
        Settle();
        EXPECT_EQ(gFrontEndLaunchAction, c.action) << c.title;
        EXPECT_EQ(gFrontEndLaunchState, c.launch) << c.title;
        EXPECT_EQ(gPendingSessionRequest, c.request) << c.title;
        EXPECT_EQ(gQKQuit, c.quit) << c.title;
        EXPECT_EQ(gReplayState, uint32_t(REPLAY_RECORDING)) << c.title;
        EXPECT_EQ(gInRaceMenuState, 0u) << c.title;
        EXPECT_EQ(gFrontEndConfirmPending, 0u);
        if (c.call) {
            EXPECT_EQ(FrontEndStandInCalls(c.call), 1u) << c.title;
        }
        EXPECT_EQ(gMasterclassActive, 0u) << c.title;
    }
    // TearDown does not clear this count, so it is cleared here for the tests that follow.
    gAwardCardsPending = 0;
}

TEST_F(FrontEndPagesTest, TheSeasonQuitAwardsPointsAndShowsTheScoreboard)
{
    // The same title 778 starts action 25 outside a season; in one it awards the points first and
    // starts action 13.
    gSeasonMode = 1;
    gFeatureEvent = 1;
    gCurrentEvent = 0;
    gMenuPages[37].title = 778;
    Open(37);
    gFrontEndConfirmPending = 1;
    FrontEndClosePage();
    Settle();
    EXPECT_EQ(gCurrentEvent, 1u) << "the event's points were awarded and the season moved on";
    EXPECT_EQ(gFrontEndLaunchAction, 13u);
    EXPECT_EQ(gFeatureEvent, 0u);
}

// ---- the album

TEST_F(FrontEndPagesTest, AlbumKeysMoveAlongARowAndALockedCardIgnoresAccept)
{
    Open(28);
    ASSERT_NE(gMenuPages[28].items[0].widget, nullptr);
    EXPECT_EQ(gMenuPages[28].items[0].widget->handler, CardAlbumUpdate);
    gAlbumSlot = 0;
    Tap(kDikLeft);
    // Left from slot 0 lands on slot 2 and right from there on slot 0, so a row has three slots
    // and wraps at both ends.
    EXPECT_EQ(gAlbumSlot, 2u);
    Tap(kDikRight);
    EXPECT_EQ(gAlbumSlot, 0u);
    gUnlockBits[0] = 0;
    Tap(kDikReturn);
    EXPECT_EQ(gAlbumTransition, 0u);
    gUnlockBits[0] = 1u << 1;                // page 1, slot 0
    gAlbumPage = 1;
    Tap(kDikReturn);
    EXPECT_EQ(gAlbumTransition, 4u);
    EXPECT_EQ(gAlbumNextTransition, 5u);
    Tap(kDikEscape);                         // a transition runs: back waits
    EXPECT_EQ(gAlbumTransition, 4u);
    // The running transition is ended by hand. Accept and back both begin with transition 4, and
    // the one queued after it tells them apart: 5 for a card, 10 for leaving.
    gAlbumTransition = 0;
    Tap(kDikEscape);
    EXPECT_EQ(gAlbumTransition, 4u);
    EXPECT_EQ(gAlbumNextTransition, 10u);
    // The unlock bits are global and TearDown leaves them alone, so the card is locked again here.
    gUnlockBits[0] = 0;
}

} // namespace
