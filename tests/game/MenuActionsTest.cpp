// Menu item actions on the real pages: starts with and without the save
// first, the discard prompt's saved-session bits, links, back items that
// apply their page, and the profile-name confirmation.
#include "tests/game/LaunchWorld.h"

#include "game/cars/CarRender.h"
#include "game/view/ViewStubs.h"

namespace {

// Activates menu items on the real pages and checks what each leaves behind: a launch request, a
// requested page, a changed profile or a setting. The usual path is to open a page, set an item's
// value as a player's choice would, activate an item by page and index, and read the globals. A
// link only requests its page, which Requested() shows, so a test that needs the page open has to
// let time run on. Tests with several cases clear the pending page in between, so that an old
// request cannot pass for a new one.
class MenuActionsTest : public LaunchWorld {};

TEST_F(MenuActionsTest, StartFromAnUnnamedProfileLaunchesAtOnce)
{
    Open(70);
    Activate(70, 1);
    EXPECT_EQ(gFrontEndLaunchState, 1u);
    EXPECT_EQ(gFrontEndLaunchAction, 1u);
    EXPECT_EQ(gFrontEndLaunchPage, 70);
    EXPECT_EQ(gFrontEndLaunchItem, 1);
    EXPECT_EQ(gGameOptions[21], 1u);
    EXPECT_EQ(gPlayerCarOption[0], 1u);
    EXPECT_EQ(gCurrentMenuPage, nullptr);
}

TEST_F(MenuActionsTest, StartFromANamedChangedProfileSavesFirst)
{
    Open(70);
    // Both flags are set: the profile has a name to save under and something to save. The unnamed
    // profile above starts without this detour.
    gProfileNamed = gProfileChanged = 1;
    Activate(70, 0);
    EXPECT_EQ(gFrontEndLaunchState, 0u);
    EXPECT_EQ(Requested(), 59);
    EXPECT_EQ(gFrontEndSaveKind, 0u);
    EXPECT_EQ(gFrontEndAfterSave, 5u);
    // The start is remembered although nothing has launched yet, so that the confirmation on page
    // 51 can carry it out later.
    EXPECT_EQ(gFrontEndLaunchPage, 70);
    EXPECT_EQ(gFrontEndLaunchItem, 0);
    // Confirming the save's outcome page (51) with its first choice starts.
    gFrontEndPendingPage = {};
    Open(51);
    gMenuPages[51].items[0].value = 0;
    Activate(51, 0);
    EXPECT_EQ(gProfileChanged, 0u);
    EXPECT_EQ(gFrontEndLaunchState, 1u);
    EXPECT_EQ(gFrontEndLaunchAction, 1u);
}

TEST_F(MenuActionsTest, AnItemClosingOrClosedDoesNothing)
{
    Open(70);
    // Item 1 launches at once in its normal state, so a launch state still at 0 shows that the
    // activation was ignored.
    Widget *w = Item(70, 1);
    ASSERT_NE(w, nullptr);
    for (uint32_t state : {uint32_t(QKWIDGET_CLOSING), uint32_t(QKWIDGET_FINISHED)}) {
        const uint32_t saved = w->state;
        w->state = state;
        FrontEndItemActivate(w);
        // The state is put back before the checks, so the next pass starts from the same widget.
        w->state = saved;
        EXPECT_EQ(gFrontEndLaunchState, 0u) << state;
        EXPECT_EQ(gMenuPageId, 70);
    }
}

TEST_F(MenuActionsTest, DiscardClearsOnlyTheSavedSessionOfItsMode)
{
    struct Case {
        int32_t mode;
        uint8_t left;
        int32_t focusOnNo;
    };
    // All four bits are set first, so a wrongly cleared one shows up. Mode 2 owns 0x04, mode 5
    // owns 0x03 and mode 8 owns 0x08: 0x0F without 0x03 leaves 0x0C.
    for (const Case &c : {Case{2, 0x0B, 0}, Case{5, 0x0C, 1}, Case{8, 0x07, 2}}) {
        SCOPED_TRACE(c.mode);
        gProfile.record.marks = 0x0F;
        gProfileChanged = 0;
        gDiscardReturnPage = c.mode;
        gFrontEndPendingPage = {};
        Open(57);
        gMenuPages[57].items[0].value = 1;
        Activate(57, 0);
        EXPECT_EQ(gProfile.record.marks, c.left);
        EXPECT_EQ(gProfileChanged, 1u);
        EXPECT_EQ(Requested(), c.mode);

        gProfile.record.marks = 0x0F;
        gFrontEndPendingPage = {};
        Open(57);
        // Value 0 keeps the session: no bit changes and the request goes to page 0, focused on the
        // item of the mode that asked.
        gMenuPages[57].items[0].value = 0;
        Activate(57, 0);
        EXPECT_EQ(gProfile.record.marks, 0x0F);
        EXPECT_EQ(Requested(), 0);
        EXPECT_EQ(gFrontEndPendingPage.focus, c.focusOnNo);
    }
}

TEST_F(MenuActionsTest, ResumeChoicesOpenTheDiscardPromptForTheirMode)
{
    struct Case {
        int32_t page, mode;
    };
    // Each resume page sits one below its mode's page, and the prompt is told the mode so that it
    // knows which session to discard.
    for (const Case &c : {Case{1, 2}, Case{4, 5}, Case{7, 8}}) {
        gFrontEndPendingPage = {};
        Open(c.page);
        gMenuPages[c.page].items[0].value = 1;
        Activate(c.page, 0);
        EXPECT_EQ(gDiscardReturnPage, c.mode);
        EXPECT_EQ(Requested(), 57);
    }
}

TEST_F(MenuActionsTest, LinksFollowTheSavedSessionsAndRememberTheirItem)
{
    Open(70);
    // The confirmation page's title follows the linking item's text.
    Activate(70, 5);
    EXPECT_EQ(Requested(), 37);
    EXPECT_EQ(gMenuPages[37].title, 781u);
    EXPECT_EQ(gMenuPages[37].backPage, 70);
    EXPECT_EQ(gMenuPages[37].backFocus, 5);
    // Gives page 70 time to close and page 37 time to open, because the answer has to be given on
    // the open page.
    RunTo(now + 2500);
    ASSERT_EQ(gMenuPageId, 37);
    // Value 0 declines: the back page and focus stored by the link bring the player back to item 5
    // of page 70.
    gMenuPages[37].items[0].value = 0;
    Activate(37, 0);
    EXPECT_EQ(Requested(), 70);
    EXPECT_EQ(gFrontEndPendingPage.focus, 5);
}

// Each item that links to the confirmation page gives it the question of
// what that item does, in the demo language.
TEST_F(MenuActionsTest, TheConfirmationAsksWhatTheLinkingItemDoes)
{
    const struct {
        uint32_t text;
        const char *item;
        uint32_t title;
        const char *question;
    } cases[] = {
        {173, "Quit Event", 778, "Quit the event?"},
        {176, "Quit Game", 781, "Quit the game?"},
        {31, "Quit to Main Menu", 773, "Quit to the main menu?"},
        {170, "Leave Practice", 775, "Leave practice?"},
        {171, "Next Stage", 776, "Go to the next stage?"},
        {172, "Next Session", 777, "Go to the next session?"},
        {175, "Quit Lesson", 780, "Quit the lesson?"},
        {169, "Quit", 774, "Leave for the main menu?"},
    };
    // A reference into the page table itself, so the changed text is what the activation reads.
    // Only the text differs between the cases, which shows that the title is chosen by it; the
    // whole item is put back after the loop.
    MenuItem &link = gMenuPages[70].items[5];
    const MenuItem saved = link;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        link.text = c.text;
        gFrontEndPendingPage = {};
        Open(70);
        EXPECT_STREQ(LanguageText(c.text), c.item);
        Activate(70, 5);
        EXPECT_EQ(Requested(), 37);
        EXPECT_EQ(gMenuPages[37].title, c.title);
        EXPECT_STREQ(LanguageText(gMenuPages[37].title), c.question);
    }
    link = saved;
}

TEST_F(MenuActionsTest, ModeLinksOpenTheResumePromptOfASavedSession)
{
    struct Case {
        int32_t target;
        uint8_t marks;
        int32_t opened;
    };
    // The same bits as in the discard test decide here: target 2 with 0x0B lacks 0x04 and opens
    // directly, while 0x04 alone opens its resume page 1. For target 5 the bit 0x01 is enough.
    // Target 16 is a case apart: it leads to page 70 and leaves the home page as it was.
    for (const Case &c : {Case{2, 0x00, 2}, Case{2, 0x0B, 2}, Case{2, 0x04, 1}, Case{5, 0x0E, 5}, Case{5, 0x01, 4},
                          Case{8, 0x07, 8}, Case{8, 0x08, 7}, Case{16, 0x00, 70}}) {
        SCOPED_TRACE(testing::Message() << c.target << " " << int(c.marks));
        gProfile.record.marks = c.marks;
        gFrontEndHomePage = 18;
        // The main menu's link to the options, pointed at the page.
        gMenuPages[70].items[4].maximum = c.target;
        gFrontEndPendingPage = {};
        Open(70);
        Activate(70, 4);
        EXPECT_EQ(Requested(), c.opened);
        EXPECT_EQ(gFrontEndHomePage, c.target == 16 ? 18 : 0);
        if (c.opened != 70) {
            // The way back is stored on the target page even when the resume prompt is opened
            // ahead of it.
            EXPECT_EQ(gMenuPages[c.target].backPage, 70);
        }
    }
}

TEST_F(MenuActionsTest, BackFromGraphicsAppliesTheDrawDetail)
{
    // These settings outlive the page, so they are kept here and restored at the end.
    const float budget = gCarDetailBudget, factor = gQKDetailDistanceFactor;
    const uint32_t on = gCarDetailBudgetOn;
    struct Case {
        int32_t detail;
        float scene, car;
        uint32_t budget;
    };
    // The highest detail switches the car budget off, yet its amount is still written.
    for (const Case &c : {Case{0, 0.8f, 40000.0f, 1}, Case{1, 1.0f, 75000.0f, 1}, Case{2, 2.0f, 100000.0f, 0}}) {
        gFrontEndPendingPage = {};
        Open(22);
        gMenuPages[22].items[3].value = c.detail;
        Activate(22, 0);
        EXPECT_FLOAT_EQ(gQKDetailDistanceFactor, c.scene) << c.detail;
        EXPECT_FLOAT_EQ(gCarDetailBudget, c.car) << c.detail;
        EXPECT_EQ(gCarDetailBudgetOn, c.budget) << c.detail;
    }
    gCarDetailBudget = budget, gQKDetailDistanceFactor = factor, gCarDetailBudgetOn = on;
}

TEST_F(MenuActionsTest, BackFromControlsSetsTheSteeringSettings)
{
    Open(20);
    // The values of items 1 to 3 take effect when item 0, the back item, is activated; they land
    // in settings 0, 2 and 3.
    gMenuPages[20].items[1].value = 5;
    gMenuPages[20].items[2].value = 20;
    gMenuPages[20].items[3].value = 10;
    Activate(20, 0);
    EXPECT_FLOAT_EQ(gProfile.controlSettings[0], 2.0f);
    EXPECT_FLOAT_EQ(gProfile.controlSettings[2], 1.0f);
    EXPECT_FLOAT_EQ(gProfile.controlSettings[3], 0.5f);
}

TEST_F(MenuActionsTest, ConfirmedNamesMakeTheGuestOrANamedProfile)
{
    const std::string longName(60, 'x');
    struct Case {
        const char *typed;
        uint32_t named;
        const char *name, *team;
    };
    // The cases keep bare pointers, so these strings have to outlive the loop. Names and team
    // names are both cut to 47 characters, and "Team " takes 5 of them, which leaves 42 for the
    // name. The "%s%n" case shows that a typed name is not used as a format.
    const std::string cut(47, 'x');
    const std::string cutTeam = "Team " + std::string(42, 'x');
    for (const Case &c : {Case{"", 0, "Guest", "Guest"}, Case{"Guest", 0, "Guest", "Guest"},
                          Case{"Ann", 1, "Ann", "Team Ann"}, Case{"%s%n", 1, "%s%n", "Team %s%n"},
                          Case{longName.c_str(), 1, cut.c_str(), cutTeam.c_str()}}) {
        SCOPED_TRACE(c.typed);
        std::snprintf(gNameEntryBuffer, sizeof gNameEntryBuffer, "%s", c.typed);
        // Starts from the opposite value, so the check passes only if the call really writes it.
        gProfileNamed = 1 - c.named;
        FrontEndConfirmProfileName();
        EXPECT_EQ(gProfileNamed, c.named);
        EXPECT_STREQ(gProfile.record.name, c.name);
        EXPECT_STREQ(gProfile.record.driverName, c.name);
        EXPECT_STREQ(gProfile.record.teamName, c.team);
    }
}

TEST_F(MenuActionsTest, ThePlayersOwnDriverEntryReplacesNoOne)
{
    const uint32_t count = gSeasonTables.counts[SEASON_LIST_DRIVERS2];
    ASSERT_GT(count, 0u);
    // An index equal to the count is one past the last driver and stands for the player's own
    // entry. It gives team 0, as -1 does, and the first driver's team is checked to be other than
    // 0 so that the two cannot be confused.
    EXPECT_EQ(FrontEndDriverChoiceTeam(841, int32_t(count)), 0u);
    EXPECT_EQ(FrontEndDriverChoiceTeam(841, -1), 0u);
    EXPECT_EQ(FrontEndDriverChoiceTeam(841, 0), gSeasonTables.drivers2[0].team);
    EXPECT_NE(gSeasonTables.drivers2[0].team, 0u);
    EXPECT_EQ(FrontEndDriverChoiceTeam(905, int32_t(gSeasonTables.counts[SEASON_LIST_DRIVERS])), 0u);
}

TEST_F(MenuActionsTest, LeavingTheRaceWithAwardsPendingShowsTheCardFirst)
{
    gMenuPages[36].count = 1;
    // The page is reduced to a single quit item, so index 0 is sure to be the one activated.
    gMenuPages[36].items[0] = MenuItem{MIT_QUIT, 0, 0, 0, 2, 0, nullptr};
    gSystemWorld.clock.paused = 1;
    gActiveWorld = &gSystemWorld;
    for (uint32_t pending : {0u, 1u}) {
        gFrontEndPendingPage = {};
        gFrontEndLaunchState = 0;
        gAwardCardsPending = pending;
        // Sets every playback flag along with the recording one; leaving has to clear the first
        // three and keep the recording.
        gReplayState = REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED | REPLAY_RECORDING;
        Open(36);
        gMenuPages[36].items[0].type = MIT_QUIT;
        Activate(36, 0);
        EXPECT_EQ(gFrontEndLaunchState, 1u);
        // Pending awards change the launch action from 25 to 27, and the session to go to
        // afterwards is then kept in gAwardReturnSession.
        EXPECT_EQ(gFrontEndLaunchAction, pending ? 27u : 25u);
        if (pending) {
            EXPECT_EQ(gAwardReturnSession, int32_t(SESSION_FRONTEND));
        }
        EXPECT_EQ(gReplayState, uint32_t(REPLAY_RECORDING));
        EXPECT_EQ(gInRaceMenuState, 0u);
        gSystemWorld.clock.paused = 1;
    }
    gSystemWorld.clock.paused = 0;
    gAwardCardsPending = 0;
}

} // namespace
