// The page widget: each menu page's life on screen, what a page does beyond
// its items, the back button, and the title and prompt bar.
#include "engine/QK3D/QKFont.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "engine/QKSysWindow.h"
#include "engine/QKVideo.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/race/Qualify.h"
#include "game/race/Standings.h"
#include "game/frontend/MenuOptions.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"

#include <algorithm>
#include <cstring>

// Runs each menu page as a widget: the update takes it from opening through active to closing, and
// the draw adds its title and prompt bar. While a page is active, OpenStep handles the page's own
// work and accept button, and BackStep gets the tick only if OpenStep returns false. Handlers
// mostly don't switch sessions themselves: they store a launch action and state or a session
// request in shared globals and close the page. Closing then waits out the close time, carries out
// a pending confirmation and opens the queued page last.
QKTimer gFrontEndIdleTimer;
uint32_t gFrontEndConfirmPending = 0;
// The code AfterSave switches on once page 59 has saved, or once the player goes on unsaved from
// page 64. It must be set before page 59 is opened.
uint32_t gFrontEndAfterSave = 0;
int32_t gFrontEndAfterSavePage = 0;
uint32_t gFrontEndSaveKind = 0;
uint32_t gFrontEndSaveError = 0;
uint32_t gFrontEndLoadKind = 0;
uint32_t gFrontEndLoadProfile = 0;
uint32_t gMainMenuShown = 0;
uint32_t gRaceResultsFinal = 0;
// Normally the player's race position. ResultsStandings puts 0 here for a won season, and
// OutOfTheEvent puts 34, one past the 33 places of the special event.
int32_t gRaceEndPosition = 0;
uint32_t gPostRaceReplay = 0;
uint32_t gStandingsStage = 0, gStandingsQuit = 0;
uint32_t gAwardCardsPending = 0;
// Where to go after the award cards. Whoever starts the cards sets it first, because AwardAccept
// chooses its launch from it when the last card is accepted.
int32_t gAwardReturnSession = 0;
// 1 when the debrief shows accept alone, 2 when it shows back and accept. DebriefPrompts writes it
// while drawing, and the input code for page 41 branches on it.
uint32_t gQualifyDebriefStatus = 0;
uint32_t gProfileNamed = 0, gProfileChanged = 0;
uint32_t gAlbumPage = 0, gAlbumSlot = 0, gAlbumTransition = 0, gAlbumNextTransition = 0;
// The card shown large in the album; any negative value means the player is still browsing.
int32_t gAlbumCardShown = -1;
char gSavedNameBuffer[48] = {};

namespace {

enum : uint32_t {
    kIdleMainMenu = 60000, kIdleTitle = 130000,
    kSoundBack = 13,
    kPlayerDriverId = 5,
    kSpecialEventField = 33,
    kAlbumPages = 14, kAlbumSlots = 3,
};

uint32_t Now() { return gSystemWorld.clock.time; }
// Updates the timer before reading it, so the result is current to this call and not to the last
// update.
uint32_t IdleTime()
{
    QKTimerUpdate(&gFrontEndIdleTimer);
    return gFrontEndIdleTimer.time;
}
void RestartIdle() { QKTimerStart(&gFrontEndIdleTimer); }

void Request(uint32_t code) { gPendingSessionRequest = code; }
// Overwrites the launch state whatever it was, while LaunchFade leaves a state of 1 as it is.
void Launch(uint32_t action, uint32_t state)
{
    gFrontEndLaunchAction = action;
    gFrontEndLaunchState = state;
}
// The launch fades out unless it already does.
void LaunchFade(uint32_t action)
{
    gFrontEndLaunchAction = action;
    if (gFrontEndLaunchState != 1) gFrontEndLaunchState = 1;
}

void Quit()
{
    gQKRunAbort = 1;
    gQKQuit = 1;
}

void OrdinaryBack(const MenuPage &page)
{
    GameSoundPlay(kSoundBack);
    FrontEndGotoPage(page.backPage, page.backFocus);
}

// Undoes a page's edits by copying back the values in gMenuEntryValues. It covers only the
// MENU_PAGE_ITEMS item slots; the two livery slots after them are restored by page 31's own back
// step.
void RestoreValues(MenuPage &page)
{
    for (int32_t i = 0; i < int32_t(MENU_PAGE_ITEMS); i++) page.items[i].value = gMenuEntryValues[i];
}


bool AwardsPending() { return gAwardCardsPending > 0; }

// ---- profile saves and what follows them

void AfterSave(uint32_t after)
{
    // An unknown code does nothing and leaves the current page open, which page 64 allows for by
    // closing itself.
    switch (after) {
    case 0: FrontEndGotoPage(33, 0); break;
    case 1: FrontEndGotoPage(34, 0); break;
    case 2:
        PlayerProfileScan(1);
        FrontEndGotoPage(0, 4);
        break;
    case 3: FrontEndReturnToRace(); break;
    case 4: gInRaceMenuState ? FrontEndGotoPage(36, 0) : FrontEndGotoPage(0, 5); break;
    case 5:
        FrontEndBindInputs();
        FrontEndClosePage();
        LaunchFade(1);
        break;
    case 6: FrontEndGotoPage(gFrontEndAfterSavePage, 0); break;
    default: break;
    }
}

// The save runs to its end inside this call, so the clocks are resynchronised on both outcomes
// before anything else is timed. Success clears the error and follows gFrontEndAfterSave; that
// code is left untouched on failure, so page 64 can still use it.
void SavePage()
{
    RestartIdle();
    if (PlayerProfileSave(gFrontEndSaveKind)) {
        FrontEndResyncClocks();
        gFrontEndSaveError = 0;
        AfterSave(gFrontEndAfterSave);
        return;
    }
    // A failed save is shown whatever asked for it; the player chooses to
    // retry or to go on unsaved on page 64.
    RestartIdle();
    FrontEndResyncClocks();
    gFrontEndSaveError = 1;
    FrontEndGotoPage(64, 0);
}

// Kind 0 loads a profile and goes to the main menu; any other kind loads companion data and starts
// a launch. Either failure ends on page 52 with the earlier saved session data still in place.
void LoadPage()
{
    RestartIdle();
    if (gFrontEndLoadKind == 0) {
        if (!PlayerProfileLoad(gFrontEndLoadProfile)) {
            FrontEndGotoPage(52, 0);
            return;
        }
        FrontEndResyncClocks();
        RestartIdle();
        FrontEndResyncClocks();
        FrontEndGotoPage(0, gMainMenuShown ? 4 : 0);
        return;
    }
    const QKMemoryHandle data = PlayerProfileLoadCompanion(gFrontEndLoadKind);
    if (data == QK_MEMORY_NONE) {
        FrontEndGotoPage(52, 0);
        return;
    }
    // The old block is freed only after the new one has loaded, so a failed load doesn't lose it.
    // gSavedSessionData owns the block from here on.
    if (gSavedSessionData != QK_MEMORY_NONE) QKMemoryFree(gSavedSessionData);
    gSavedSessionData = data;
    FrontEndResyncClocks();
    RestartIdle();
    FrontEndResyncClocks();
    // Only the state is set; the action is whatever was stored before this page opened.
    gFrontEndLaunchState = 1;
    FrontEndClosePage();
}

void DeletePage()
{
    RestartIdle();
    // The list scrolls, so the item's value counts from the first visible row: value 2 with an
    // offset of 3 is profile 5.
    const uint32_t index = uint32_t(gMenuPages[35].items[0].value + gProfileListOffset);
    if (PlayerProfileIsCurrent(index)) {
        PlayerProfileSetDefaults();
        // Built from the record's name as it stands after the defaults, so "Ann" gives "Ann Team";
        // the driver and fourth names are plain copies.
        TextFormat(gProfile.record.teamName, PROFILE_NAME_SIZE, "%s Team", gProfile.record.name);
        FrontEndCopyName(gProfile.record.driverName, gProfile.record.name);
        FrontEndCopyName(gProfile.record.fourthName, gProfile.record.name);
    }
    if (PlayerProfileDelete(index)) {
        FrontEndResyncClocks();
        RestartIdle();
        FrontEndCopyName(gProfile.record.name, LanguageText(739));
        gProfile.record.driverName[0] = gProfile.record.teamName[0] = gProfile.record.fourthName[0] = 0;
        PlayerProfileScan(0);
    }
    FrontEndResyncClocks();
    FrontEndGotoPage(27, 3);
}

// ---- results, qualifying, standings

void ToTheRace()
{
    gGameMode = 3;
    // Waiting award cards come before the race. The race's session is kept in gAwardReturnSession
    // and the direct launch is skipped; AwardAccept launches once the cards are gone.
    if (AwardsPending()) {
        gAwardReturnSession = SESSION_PRE_RACE;
        Request(7);
        FrontEndClosePage();
        return;
    }
    Launch(26, 10);
    FrontEndClosePage();
}

void OutOfTheEvent()
{
    if (gSeasonMode) StandingsAwardPoints(1);
    gFeatureEvent = 0;
    // Keeps AwardAccept's test for position 1 or 2 from matching a driver who didn't get into the
    // field.
    gRaceEndPosition = 34;
    if (AwardsPending()) {
        gAwardReturnSession = SESSION_PODIUM;
        Request(7);
        FrontEndClosePage();
        return;
    }
    Launch(14, 10);
    FrontEndClosePage();
}

// Moves the qualifying debrief on by gFeatureEvent: 0 is ordinary qualifying, 1 and 2 are the
// first two stages of the special event, and later values are its bump day. Within a stage,
// gQualifyDebriefStatus tells whether the player was offered one choice or two.
void QualifyDebriefAccept()
{
    switch (gFeatureEvent) {
    case 0:
        if (gCurrentSession == SESSION_QUALIFY_DEBRIEF) {
            ToTheRace();
        } else {
            Launch(26, 10);
            FrontEndClosePage();
        }
        break;
    case 1:
        // Set before QualifyAdvance for the accept answer; the back answer in BackStep sets 0 at
        // the same point.
        gQualifyAdvanceFlag = 1;
        QualifyAdvance();
        if (gQualifyDebriefStatus == 1) {
            // The page isn't closed here, so the debrief stays up and its next draw works out the
            // prompts for stage 2.
            gFeatureEvent = 2;
        } else {
            Launch(26, 10);
            FrontEndClosePage();
        }
        break;
    default:
        if (gQualifyDebriefStatus == 2) {
            gGameMode = 2;
            Launch(24, 10);
            FrontEndClosePage();
        } else if (gFeatureEvent == 2) {
            QualifyRunSecondPass();
        } else {
            QualifyRunBumpDay();
            // With 32 drivers ranked there is still a place among the 33 and the player goes to
            // the race; with 33 the field is full and the event is over.
            QualifyRankedCount() < kSpecialEventField ? ToTheRace() : OutOfTheEvent();
        }
        break;
    }
}

// Settles the finished race, from accept and from the replay choice alike. It awards points on
// each call in a season, so it must run once per race; both callers clear gRaceResultsFinal
// afterwards to ensure that.
void ResultsStandings()
{
    const QKObjectHandle player = GameControlSlotHandle(gPlayerDriver);
    if (gSeasonMode || gFeatureEvent) gRaceEndPosition = CarGetRacePosition(player);
    if (gSeasonMode) {
        StandingsAwardPoints(3);
        if (gCurrentEvent == gSeason.eventCount) {
            // The table is sorted just for the StandingsFirstDriver question and put back in id
            // order at once. If driver 5 leads after the last event, a race position of, say, 4 is
            // replaced by 0.
            StandingsSort();
            if (StandingsFirstDriver() == kPlayerDriverId) gRaceEndPosition = 0;
            StandingsSortById();
        }
    }
}

void ResultsAccept()
{
    ResultsStandings();
    FrontEndClosePage();
    if (AwardsPending()) {
        // A season or special event race returns to the podium after the cards, a single race to
        // the front end. The launch actions below, 14 and 25, make the same split.
        gAwardReturnSession = gSeasonMode || gFeatureEvent ? SESSION_PODIUM : SESSION_FRONTEND;
        LaunchFade(27);
    } else {
        LaunchFade(!gSeasonMode && !gFeatureEvent ? 25 : 14);
    }
    gRaceResultsFinal = 0;
}

void StandingsAccept()
{
    // Stage 0 ends the season: season mode and all four progress marks are cleared. Other stages
    // quit, go on to the next event, or show the final table.
    if (gStandingsStage == 0) {
        gSeasonMode = 0;
        FrontEndClosePage();
        gProfile.record.marks &= uint8_t(~(PROFILE_MARK_SEASON | PROFILE_MARK_PRACTICE | PROFILE_MARK_QUALIFY |
                                           PROFILE_MARK_RACE));
        gProfileChanged = 1;
        gFrontEndCurtainAction = 0;
        if (AwardsPending()) {
            gAwardReturnSession = SESSION_FRONTEND;
            LaunchFade(27);
        } else {
            Launch(25, 10);
        }
        return;
    }
    gFeatureEvent = 0;
    gPostRaceReplay = 0;
    StandingsSortById();
    if (gStandingsQuit) {
        Launch(25, 10);
        FrontEndClosePage();
    } else if (gCurrentEvent < gSeason.eventCount) {
        FrontEndClosePage();
        // The season mark stays set here, unlike in the stage 0 branch, because the season goes
        // on; only the three marks of the finished event are cleared.
        gProfile.record.marks &= uint8_t(~(PROFILE_MARK_PRACTICE | PROFILE_MARK_QUALIFY | PROFILE_MARK_RACE));
        gProfileChanged = 1;
        gAICarCount = 0;
        // Either lookup can come back null. The track globals then keep their previous values and
        // the launch goes ahead all the same.
        if (const SeasonEventRecord *event = SeasonEvent(gCurrentEvent)) {
            if (const SeasonTrackRecord *track = SeasonEventTrack(event)) {
                gCurrentTrackRecord = track;
                std::snprintf(gTrackName, sizeof gTrackName, "%s", SeasonText(track->texts[1]));
                gTrackVariant = track->variant;
            }
        }
        gGameMode = 5;
        // A launch already in state 11 keeps that state; only its action is replaced below.
        if (gFrontEndLaunchState != 11) gFrontEndLaunchState = 10;
        gFrontEndLaunchAction = 26;
    } else {
        // After the last event the page stays open with the stage at 0, so the next accept takes
        // the branch above that ends the season.
        gStandingsStage = 0;
        StandingsSort();
        if (StandingsFirstDriver() == kPlayerDriverId) {
            RewardsCheck(gDifficultyPreset, 0);
            // The second check needs a win in every event, for example 10 wins in a season of 10.
            // Both questions about the leader must come before the table goes back to id order.
            if (StandingsFirstWins() == gSeason.eventCount) RewardsCheck(gDifficultyPreset, 11);
        }
        StandingsSortById();
    }
}

// Each accept uses up one card: with three pending, the first two accepts leave the page open and
// the third closes it and launches.
void AwardAccept()
{
    if (gAwardCardsPending) gAwardCardsPending--;
    if (gAwardCardsPending) return;
    FrontEndClosePage();
    // Positions 1 and 2 skip the podium and go to the scoreboard in a season, or to the front end
    // otherwise. Position 0 keeps the podium as its return session.
    if (gAwardReturnSession == SESSION_PODIUM && (gRaceEndPosition == 1 || gRaceEndPosition == 2)) {
        gAwardReturnSession = gSeasonMode ? SESSION_SCOREBOARD : SESSION_FRONTEND;
        gFeatureEvent = 0;
    }
    Launch(gAwardReturnSession == SESSION_SCOREBOARD ? 13 : 26, 10);
}

void SceneAccept()
{
    FrontEndClosePage();
    if (gCurrentSession == SESSION_SEASON_INTRO) {
        SeasonIntroSkip();
    } else if (gCurrentSession == SESSION_PODIUM) {
        gPostRaceReplay = 0;
        gStandingsQuit = 0;
        LaunchFade(gSeasonMode ? 13 : 21);
    }
}

// ---- the album

void AlbumStep()
{
    // Asked for before any test, so the answer to an accept made during a transition is simply
    // dropped.
    const bool accept = QKWidgetsTakeAccept() != 0;
    if (gAlbumCardShown >= 0) {
        // Cards are numbered three to a page: page 2, slot 1 is card 7. The limit on the page and
        // the remainder on the slot keep the index within 0 to 41.
        const uint32_t card = std::min(gAlbumPage, uint32_t(kAlbumPages - 1)) * kAlbumSlots + gAlbumSlot % kAlbumSlots;
        const int32_t reward = gRewardTable[card];
        if (accept && reward > 0) QKVideoPlay(RewardVideoName(reward));
        return;
    }
    // A running transition blocks browsing, so its pair of codes isn't overwritten halfway.
    if (gAlbumTransition) return;
    if (accept) {
        if (RewardIsUnlocked(gAlbumPage, gAlbumSlot)) gAlbumTransition = 4, gAlbumNextTransition = 5;
        return;
    }
    QKWidgetsSyncInput();
    // One direction acts per tick, left being tried first. The slot wraps round, from 0 left to 2
    // and from 2 right to 0.
    if (QKInputWasPressed(gQKCtlMenuLeft)) gAlbumSlot = gAlbumSlot == 0 ? kAlbumSlots - 1 : gAlbumSlot - 1;
    else if (QKInputWasPressed(gQKCtlMenuRight)) gAlbumSlot = gAlbumSlot + 1 >= kAlbumSlots ? 0 : gAlbumSlot + 1;
    else if (QKInputWasPressed(gQKCtlMenuUp)) gAlbumTransition = 3, gAlbumNextTransition = 2;
    else if (QKInputWasPressed(gQKCtlMenuDown)) gAlbumTransition = 4, gAlbumNextTransition = 1;
}

// ---- the open page's own step; true when it acted on the page

bool OpenStep(Widget *w, int32_t id)
{
    // Returning true means the page has been dealt with and BackStep is skipped this tick; false
    // leaves the back button to be tried.
    switch (id) {
    case 0:
        if (IdleTime() > kIdleMainMenu) {
            gFrontEndCurtainAction = 0;
            gFrontEndCurtainState = 4;
            FrontEndGotoPage(68, 0);
            return true;
        }
        return false;
    case 15: QKWidgetsTakeAccept(); return false;
    case 28: AlbumStep(); return false;
    case 41:
        if (!QKWidgetsTakeAccept()) return false;
        QualifyDebriefAccept();
        return true;
    case 42:
        // Until the results are final, neither accept nor back does anything on page 42.
        if (!gRaceResultsFinal) return false;
        QKWidgetsBindDevices();
        if (!QKWidgetsTakeAccept()) return false;
        ResultsAccept();
        return true;
    case 43:
        if (!QKWidgetsTakeAccept()) return false;
        StandingsAccept();
        return true;
    case 44:
        if (!QKWidgetsTakeAccept()) return false;
        AwardAccept();
        return true;
    case 45:
        if (!QKWidgetsTakeAccept()) return false;
        // Pages 58, 59 and 60 wait for no button: their whole work is one call, which also leaves
        // the page.
        SceneAccept();
        return true;
    case 58: LoadPage(); return true;
    case 59: SavePage(); return true;
    case 60: DeletePage(); return true;
    case 63: {
        if (!QKWidgetsTakeAccept()) return false;
        // The profile chosen at start: the one written last.
        const uint32_t index = gProfileNewest;
        const uint32_t loaded = PlayerProfileLoad(index);
        // Index 0 counts as no profile even if it loaded. Page 33 then follows, unless the free
        // disk figure is negative, in which case the player goes straight to the main menu.
        if (!loaded || index == 0) FrontEndGotoPage(gFrontEndFreeDiskKB() >= 0 ? 33 : 0, 0);
        else FrontEndGotoPage(0, 0);
        return true;
    }
    case 64:
        // The failed save's answer: yes tries again, no goes on unsaved.
        if (!QKWidgetsTakeAccept()) return false;
        if (gMenuPages[64].items[0].value == 1) {
            FrontEndGotoPage(59, 0);
        } else {
            gFrontEndSaveError = 0;
            AfterSave(gFrontEndAfterSave);
            // A follow-up code that AfterSave doesn't know leaves page 64 active, so it is closed
            // here. The test prevents a second close when AfterSave has already left the page.
            if (gMenuPageId == 64 && w->state == QKWIDGET_ACTIVE) FrontEndClosePage();
        }
        return true;
    case 66:
        if (!QKWidgetsTakeAccept()) return false;
        FrontEndGotoPage(48, 0);
        return true;
    case 68:
        // Before the main menu has been seen, accept is needed and leads to page 70; afterwards
        // any valid control returns to the main menu.
        if (!gMainMenuShown) {
            if (!QKWidgetsTakeAccept()) return false;
            gFrontEndLayoutIndex = 1;
            PlayerProfileLoad(0);
            FrontEndGotoPage(70, 0);
            return true;
        } else {
            const ControlHandle control = QKInputTakeLastControl();
            if (!QKInputIsValid(control)) return false;
            gFrontEndLayoutIndex = 1;
            FrontEndGotoPage(0, 0);
            return true;
        }
    default: return false;
    }
}

void NameEntryBackAtStart()
{
    gNameEntryBuffer[0] = 0;
    NameEntryMakeProfile();
    FrontEndGotoPage(27, 0);
}

void BackStep(int32_t id)
{
    // These pages leave before the back button is asked for. The list also stops -1, the id of no
    // page, from reaching the gMenuPages lookup below.
    switch (id) {
    case -1: case 0: case 6: case 36: case 43: case 44: case 45: case 47: case 52: case 53: case 54: case 55:
    case 62: case 64: case 65: case 66: case 68: case 70:
        return;
    default: break;
    }
    if (!QKWidgetsTakeBack()) return;
    MenuPage &page = gMenuPages[id];
    switch (id) {
    case 3: case 20: case 22: case 24:
        RestoreValues(page);
        // The other option pages also take back the changed mark they had on entry; page 3 doesn't
        // touch it.
        if (id != 3) gProfileChanged = gProfileChangedSaved;
        OrdinaryBack(page);
        break;
    case 21:
        RestoreValues(page);
        gProfileChanged = gProfileChangedSaved;
        // Must follow RestoreValues, so that the sound goes back to the restored settings and not
        // the abandoned ones.
        FrontEndApplySoundOptions();
        OrdinaryBack(page);
        break;
    case 25: case 26:
        gProfileChanged = gProfileChangedSaved;
        OrdinaryBack(page);
        break;
    case 15:
        FrontEndClosePage();
        Request(3);
        break;
    case 17:
        QKWidgetsBindDevices();
        GameSoundPlay(kSoundBack);
        FrontEndGotoPage(16, 0);
        break;
    case 19:
        // Leaving the options saves only a named profile with changes. Code 4 then sends AfterSave
        // to page 36 during a race, or to the main menu otherwise.
        if (gProfileNamed && gProfileChanged) {
            gFrontEndSaveKind = 0;
            gFrontEndAfterSave = 4;
            FrontEndGotoPage(59, 0);
        } else {
            OrdinaryBack(page);
        }
        break;
    case 28:
        if (gAlbumTransition) break;
        if (gAlbumCardShown >= 0) gAlbumTransition = 8, gAlbumNextTransition = 6;
        else gAlbumTransition = 4, gAlbumNextTransition = 10;
        break;
    case 29: case 31:
        FrontEndCopyName(id == 29 ? gProfile.record.driverName : gProfile.record.teamName, gSavedNameBuffer);
        RestoreValues(page);
        // The two livery values lie just past the item slots, so RestoreValues didn't cover them.
        // The comma keeps both assignments under the test for page 31.
        if (id == 31) gCustomTeamLivery[0] = gMenuEntryValues[MENU_PAGE_ITEMS],
                      gCustomTeamLivery[1] = gMenuEntryValues[MENU_PAGE_ITEMS + 1];
        OrdinaryBack(page);
        break;
    case 33:
        if (gMainMenuShown) OrdinaryBack(page);
        else NameEntryBackAtStart();
        break;
    case 41:
        // Back counts only when the debrief offered two choices; with status 1 accept is the sole
        // answer.
        if (gQualifyDebriefStatus != 2) break;
        switch (gFeatureEvent) {
        case 0:
            gGameMode = 3;
            Request(1);
            break;
        case 1:
            gQualifyAdvanceFlag = 0;
            QualifyAdvance();
            gGameMode = 3;
            Request(1);
            break;
        case 2: QualifyRunSecondPass(); break;
        default:
            QualifyRunBumpDay();
            if (QualifyRankedCount() < kSpecialEventField) {
                gGameMode = 3;
                Launch(26, 10);
                FrontEndClosePage();
            } else {
                // The slot's own team record is rewritten in place, hence the cast. When there is
                // none this step is skipped and the event still ends.
                if (SeasonTeamRecord *team = const_cast<SeasonTeamRecord *>(GameControlSlotTeamRecord(gPlayerDriver)))
                    GameControlSetupDriverRecord(team, nullptr, gReplacedDriver, gProfile.record.driverName,
                                                 gProfile.record.teamName);
                OutOfTheEvent();
            }
            break;
        }
        break;
    case 42:
        if (!gRaceResultsFinal) break;
        // The standings are settled before the replay starts, and gRaceResultsFinal is cleared at
        // the end so that neither button can settle the same race again.
        ResultsStandings();
        QKWidgetsSetPlayerControl(0, gQKCtlNone);
        FrontEndClosePage();
        gFrontEndLayoutIndex = 0;
        gPostRaceReplay = 1;
        gReplayState |= REPLAY_PAUSED_AT_END;
        GameControlRequestSeek(ReplayFirstTime());
        gRaceResultsFinal = 0;
        break;
    case 48:
        GameSoundPlay(kSoundBack);
        if (!gMainMenuShown) {
            FrontEndGotoPage(62, 0);
        } else if (gFrontEndFreeDiskKB() >= 0) {
            FrontEndGotoPage(27, 1);
        } else {
            gFrontEndSaveError = 0;
            FrontEndGotoPage(64, 0);
        }
        break;
    case 63: Quit(); break;
    default: OrdinaryBack(page); break;
    }
}

// Carries out a confirmed question, recognised by the text number of its page's title. A
// confirmation page given another title needs its case here changed too, or it does nothing.
void Confirm(uint32_t title)
{
    switch (title) {
    case 773:
        gPostRaceReplay = gFeatureEvent = gSeasonMode = 0;
        RaceProcedureCloseMenus();
        if (AwardsPending()) {
            gAwardReturnSession = SESSION_FRONTEND;
            Launch(27, 1);
        } else {
            Request(3);
            gQKRunAbort = 1;
        }
        break;
    case 774:
        if (AwardsPending()) {
            gAwardReturnSession = SESSION_FRONTEND;
            LaunchFade(27);
        } else {
            LaunchFade(25);
        }
        break;
    // Does all that 775 does, after aborting the masterclass first.
    case 780: MasterclassAbort(); [[fallthrough]];
    case 775:
        RaceProcedureCloseMenus();
        LaunchFade(25);
        break;
    case 776: case 777:
        CarEndRace(GameControlSlotHandle(gPlayerDriver), 7);
        Launch(15, 1);
        break;
    case 778:
        if (gSeasonMode) {
            StandingsAwardPoints(2);
            FrontEndClosePage();
            gStandingsQuit = 0;
            LaunchFade(13);
        } else if (AwardsPending()) {
            gAwardReturnSession = SESSION_FRONTEND;
            LaunchFade(27);
        } else {
            LaunchFade(25);
        }
        gFeatureEvent = 0;
        RaceProcedureCloseMenus();
        break;
    case 781: Quit(); break;
    default: break;
    }
}

uint32_t Closing(Widget *w, int32_t id)
{
    const uint32_t now = Now();
    // The first closing tick stamps its time and sets the flag, so later ticks measure from the
    // same moment.
    if (!(w->user[PAGE_WORD_FLAGS] & 1u)) {
        w->user[PAGE_WORD_FLAGS] |= 1u;
        // Pages 58 and 59 are stamped exactly PAGE_CLOSE_TIME in the past, so the wait below is
        // already over. Unsigned arithmetic keeps the difference right even if the clock is still
        // smaller than that time.
        w->user[PAGE_WORD_STAMP] = id == 58 || id == 59 ? now - PAGE_CLOSE_TIME : now;
    }
    if (now - w->user[PAGE_WORD_STAMP] < PAGE_CLOSE_TIME) return QKWIDGET_CLOSING;
    if (gFrontEndResumeOnClose) {
        gFrontEndCurtainAction = 7;
        gFrontEndCurtainState = 4;
        HudOverlaySetPage(gPausedOverlayPage);
        gFrontEndLayoutIndex = gPausedLayoutIndex;
        gFrontEndResumeOnClose = 0;
    }
    if (gFrontEndConfirmPending) {
        gFrontEndConfirmPending = 0;
        // Confirm runs before the replay flags and the in-race state are cleared, and only for an
        // id that has a page in the table.
        if (id >= 0 && id < int32_t(MENU_PAGE_COUNT)) Confirm(gMenuPages[id].title);
        gReplayState &= ~uint32_t(REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED);
        gInRaceMenuState = 0;
    }
    if (gFrontEndPendingPage.set) {
        // Cleared before the call, so a page queued from inside FrontEndGotoPage isn't lost.
        gFrontEndPendingPage.set = 0;
        FrontEndGotoPage(gFrontEndPendingPage.id, gFrontEndPendingPage.focus);
    }
    return QKWIDGET_FINISHED;
}

} // namespace

// Recognises a page widget by its update handler, since the id word means something only there;
// null and other widgets give -1.
int32_t FrontEndPageWidgetId(const Widget *w)
{
    return w && w->handler == FrontEndPageUpdate ? int32_t(w->user[PAGE_WORD_ID]) : -1;
}

void FrontEndReturnToRace()
{
    FrontEndClosePage();
    gInRaceMenuState = 2;
    gFrontEndCurtainAction = 7;
    gFrontEndCurtainState = 5;
    gFrontEndLayoutIndex = gPausedLayoutIndex;
    HudOverlaySetPage(gPausedOverlayPage);
    // The overlay and layout have just been restored here, so Closing must not do it again.
    gFrontEndResumeOnClose = 0;
}

void FrontEndResyncClocks()
{
    QKTimer &clock = gSystemWorld.clock;
    // Kept before the clock is overwritten. The sequencer is then shifted by old time minus new: a
    // clock going from 5000 to 4800 gives 200, and a forward jump gives a negative shift.
    const uint32_t before = clock.time;
    clock.time = clock.current;
    gQKTargetTime = clock.current;
    QKTimerResync(&clock);
    SequencerShiftBase(int32_t(before - clock.time));
}

uint32_t FrontEndPageUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    const int32_t id = int32_t(w->user[PAGE_WORD_ID]);
    const uint32_t now = Now(), stamp = w->user[PAGE_WORD_STAMP];
    switch (w->state) {
    case QKWIDGET_OPENING:
        if (id == 58 || id == 59 || id == 47) return QKWIDGET_ACTIVE;
        // The debrief waits for launch state 9 instead of a time; its prompts are held back until
        // the same state.
        if (id == 41) return gFrontEndLaunchState == 9 ? QKWIDGET_ACTIVE : QKWIDGET_OPENING;
        // Both times must have passed, so the longer one decides.
        return now - stamp >= gMenuAppearDelay && now - stamp >= PAGE_OPEN_MIN ? QKWIDGET_ACTIVE : QKWIDGET_OPENING;
    case QKWIDGET_ACTIVE:
        if (!OpenStep(w, id)) BackStep(id);
        // Pages 58 and 59 close in the tick their work ends.
        if (w->state == QKWIDGET_CLOSING && (id == 58 || id == 59)) return Closing(w, id);
        // Read again after the step, which may have closed the page; returning a fixed active
        // state would undo that.
        return w->state;
    case QKWIDGET_CLOSING: return Closing(w, id);
    default:
        if (gFrontEndPendingPage.set) {
            gFrontEndPendingPage.set = 0;
            FrontEndGotoPage(gFrontEndPendingPage.id, gFrontEndPendingPage.focus);
        }
        return QKWIDGET_FINISHED;
    }
}

// Puts the menu state back to its start values, with -1 for no page and no card. Widget pointers
// are only dropped, not freed, and the launch action and state are left alone.
void FrontEndPagesReset()
{
    gFrontEndPendingPage = {};
    gMenuAppearDelay = 0;
    gFrontEndHelpText = 0;
    std::fill(std::begin(gMenuEntryValues), std::end(gMenuEntryValues), 0);
    gProfileChangedSaved = gInRaceMenuState = gFrontEndResumeOnClose = 0;
    gPausedLayoutIndex = gPausedOverlayPage = 0;
    gPausedPageId = -1;
    gProfileListOffset = 0;
    gProfileSummaryWidget = gHelmetPictureWidget = gLiveryPictureWidget = gDiskMessageWidget = gKeyboardWidget =
        nullptr;
    gFrontEndConfirmPending = gFrontEndAfterSave = gFrontEndSaveKind = gFrontEndSaveError = 0;
    gFrontEndAfterSavePage = 0;
    gFrontEndLoadKind = gFrontEndLoadProfile = gMainMenuShown = gRaceResultsFinal = 0;
    gRaceEndPosition = 0;
    gPostRaceReplay = gStandingsStage = gStandingsQuit = gAwardCardsPending = gQualifyDebriefStatus = 0;
    gAwardReturnSession = 0;
    gProfileNamed = gProfileChanged = 0;
    gAlbumPage = gAlbumSlot = gAlbumTransition = gAlbumNextTransition = 0;
    gAlbumCardShown = -1;
    gFrontEndLayoutIndex = 0;
    gCurrentMenuPage = nullptr;
    gMenuPageId = gLastMenuPageId = -1;
}

// ------------------------------------------------------------- draw

namespace {

constexpr uint32_t kBright = 0xFFFFFFFFu, kDimText = 0x80FFFFFFu, kDimIcon = 0x40FFFFFFu;
constexpr float kRow1 = float(PAGE_PROMPT_ROW1), kRow2 = float(PAGE_PROMPT_ROW2);

enum Prompt : uint32_t { kAccept, kBack, kChange, kMove };

// Accept and change share the first row, back and move the second. A prompt that doesn't apply is
// still drawn, with dim text and a dimmer icon.
void DrawPrompt(Prompt which, uint32_t text, bool bright)
{
    const char *s = LanguageText(text);
    const uint32_t tc = bright ? kBright : kDimText, ic = bright ? kBright : kDimIcon;
    switch (which) {
    case kAccept: FrontEndDrawPromptAccept(s, kRow1, tc, ic); break;
    case kBack: FrontEndDrawPromptBack(s, kRow2, tc, ic); break;
    case kChange: FrontEndDrawPromptChange(s, kRow1, tc, ic); break;
    case kMove: FrontEndDrawPromptMove(s, kRow2, tc, ic); break;
    }
}

void Scroll()
{
    if (FrontEndSheetCanScroll()) DrawPrompt(kMove, 166, true);
}

bool AcceptShowsItem(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 6: case 7: case 8: case 14: case 22: case 23: case 28: return true;
    default: return false;
    }
}

void DefaultPrompts(int32_t id, const MenuPage &page)
{
    // May be null, so each later use tests it first; the accept and change prompts are then dim.
    const MenuItem *item = FrontEndHighlightedItem();
    if (item && AcceptShowsItem(item->type)) DrawPrompt(kAccept, item->text, true);
    else if (item && item->type == MIT_CHOICE) DrawPrompt(kAccept, gFrontEndHelpText, true);
    else DrawPrompt(kAccept, 6, false);

    switch (id) {
    // BackStep ignores the back button on these pages too, so list and prompt must be changed
    // together.
    case 0: case 6: case 36: case 53: case 54: case 55: case 62: case 64: case 65: case 70:
        DrawPrompt(kBack, 6, false);
        break;
    case 48: DrawPrompt(kBack, gMainMenuShown && gFrontEndFreeDiskKB() >= 0 ? 21 : 159, true); break;
    default: {
        const int32_t back = page.backPage;
        // Going back to page 27 reads 21 once the main menu has been shown, but 159 before that.
        const uint32_t text = back == 0 ? 12 : back == 36 ? 720 : gMainMenuShown && back == 27 ? 21 : 159;
        DrawPrompt(kBack, text, true);
        break;
    }
    }
    // An option whose maximum is 0 has nothing to step through, so the change prompt stays dim.
    const bool change = item && (item->type == MIT_OPTION || item->type == MIT_CHOICE) && item->maximum > 0;
    DrawPrompt(kChange, change ? 8 : 6, change);
    DrawPrompt(kMove, page.count > 1 ? 7 : 6, page.count > 1);
}

// The qualifying debrief: one line (accept) or two (back and accept).
void DebriefPrompts()
{
    const uint32_t stage = gFeatureEvent;
    bool two;
    if (stage <= 1) two = gCurrentSession == SESSION_PRE_QUALIFY;
    else two = QualifyTimeLeft() > 0 && QualifyRunnerState() != 4 &&
               (stage == 2 ? QualifyRunnerAttempts() <= 2 : QualifyRunnerAttempts() < 3);
    if (two) {
        // The accept text follows the back text by number: 163 and 164 in the early stages, 167
        // and 168 later.
        const uint32_t first = stage <= 1 ? 163 : 167;
        DrawPrompt(kBack, first, true);
        DrawPrompt(kAccept, first + 1, true);
        gQualifyDebriefStatus = 2;
    } else {
        DrawPrompt(kAccept, 154, true);
        gQualifyDebriefStatus = 1;
    }
    Scroll();
}

void TitlePagePrompts()
{
    if (!gMainMenuShown) {
        QKFontDrawText(LanguageText(791), int32_t(gQKScreenWidth / 2), PAGE_PROMPT_ROW1, kBright, 1,
                       &gRenderLists[FRONTEND_PROMPT_LIST], QKFONT_ALIGN_CENTRE);
        return;
    }
    // This page change comes from the draw, not the update, so the title page returns to the main
    // menu only while its prompts are being drawn.
    if (IdleTime() > kIdleTitle) {
        gFrontEndLayoutIndex = 1;
        FrontEndGotoPage(0, 0);
    }
}

void PagePrompts(int32_t id, const MenuPage &page)
{
    switch (id) {
    case 15:
        DrawPrompt(kAccept, 34, true);
        DrawPrompt(kBack, 12, true);
        break;
    case 28:
        if (gAlbumCardShown >= 0) {
            const uint32_t card = std::min(gAlbumPage, uint32_t(kAlbumPages - 1)) * kAlbumSlots + gAlbumSlot % kAlbumSlots;
            // Matches AlbumStep, which plays a video only for a reward above 0.
            if (gRewardTable[card] > 0) DrawPrompt(kAccept, 9, true);
            DrawPrompt(kBack, 21, true);
        } else {
            DrawPrompt(kAccept, 9, true);
            DrawPrompt(kBack, 21, true);
            DrawPrompt(kMove, 7, true);
            DrawPrompt(kChange, 10, true);
        }
        break;
    case 41:
        if (gFrontEndLaunchState == 9) DebriefPrompts();
        break;
    case 42:
        if (gRaceResultsFinal) {
            DrawPrompt(kAccept, 154, true);
            DrawPrompt(kBack, 108, true);
        }
        Scroll();
        break;
    case 43:
        Scroll();
        DrawPrompt(kAccept, 154, true);
        break;
    case 44: case 45: DrawPrompt(kAccept, 154, true); break;
    case 47:
        DrawPrompt(kMove, 7, true);
        DrawPrompt(kAccept, gGarageMode == 1 ? 162 : 6, gGarageMode == 1);
        break;
    case 58: case 59: case 60: break;
    case 63:
        DrawPrompt(kAccept, 154, true);
        DrawPrompt(kBack, 176, true);
        break;
    case 66:
        DrawPrompt(kAccept, 154, true);
        DrawPrompt(kBack, 6, false);
        DrawPrompt(kChange, 6, false);
        DrawPrompt(kMove, 6, false);
        break;
    case 68: TitlePagePrompts(); break;
    default: DefaultPrompts(id, page); break;
    }
}

} // namespace

void FrontEndPageDraw(Widget *w, uint32_t, float, RenderList *list)
{
    // Nothing of the page is drawn in any curtain state but 0 and 3.
    if (gFrontEndCurtainState != 0 && gFrontEndCurtainState != 3) return;
    const int32_t id = int32_t(w->user[PAGE_WORD_ID]);
    if (id < 0 || id >= int32_t(MENU_PAGE_COUNT)) return;
    const MenuPage &page = gMenuPages[id];
    const uint32_t now = Now(), stamp = w->user[PAGE_WORD_STAMP];
    float a = 1.0f;
    if (w->state == QKWIDGET_OPENING) a = float(now - stamp) / float(PAGE_OPEN_MIN);
    else if (w->state == QKWIDGET_CLOSING && (w->user[PAGE_WORD_FLAGS] & 1u))
        a = 1.0f - float(now - stamp) / float(PAGE_TITLE_FADE);
    a = std::clamp(a, 0.0f, 1.0f);
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    // The title goes one list after the page's own, except from the last frame list, which has no
    // next one. A null list stays null and the title is skipped.
    RenderList *titleList = list && list < &gRenderLists[QKRENDER_FRAME_LISTS - 1] ? list + 1 : list;
    const uint32_t alpha = uint32_t(255.0f * a);
    // The fade goes into the top byte over white: 0.5 gives 127, so the colour is 0x7FFFFFFF.
    if (page.title && titleList) QKFontDrawText(LanguageText(page.title), x, y, alpha << 24 | 0xFFFFFFu, 1, titleList, 0);
    // A closing page shows only its fading title, since its buttons no longer act.
    if (w->state >= QKWIDGET_CLOSING) return;
    // While the on-screen keyboard is up, its current key supplies the accept text and the page's
    // own prompts are left out.
    if (gKeyboardWidget) {
        DrawPrompt(kAccept, FrontEndKeyboardKeyText(), FrontEndKeyboardKeyBright() != 0);
        DrawPrompt(kBack, 6, true);
        return;
    }
    PagePrompts(id, page);
}
