/*
 * Carries out the menu item the player activates: FrontEndItemActivate finds the widget's item,
 * copies it and passes it by type to a handler, which opens another page, closes the menu or
 * launches an action. Pages remember where they were linked from in backPage and backFocus, and
 * going back reads these. Marks in the profile record send some links to a continue-or-discard
 * page first. When a named profile has unsaved changes, certain steps are put off behind page 59,
 * with a number in gFrontEndAfterSave telling AfterSaveConfirmed how to go on.
 */
#include "game/frontend/MenuActions.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKInput.h"
#include "engine/QKSysDevice.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarRender.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/race/RaceStubs.h"
#include "game/race/Standings.h"
#include "game/frontend/RaceSetup.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Hud.h"
#include "game/view/ViewStubs.h"

#include <bit>
#include <cstring>

// Set to 2, 5 or 8 just before page 57 opens. There it decides both which profile marks are
// cleared and which page comes next.
int32_t gDiscardReturnPage = 2;
int32_t gFrontEndHomePage = 0;
// Nonzero makes pages 62 and 69 return to page 27 when the name is settled; it is cleared at the
// end of each such path.
uint32_t gRenameMode = 0;
uint32_t gPlayerCarOption[4] = {};
int32_t gMenuPlayerDevice[4] = {};
int32_t gMenuPlayerSlot = 0;



namespace {

MenuItem &ItemOf(int32_t page, int32_t item) { return gMenuPages[page].items[item]; }
int32_t Value(int32_t page, int32_t item) { return gMenuPages[page].items[item].value; }

// Returned by reference, so callers set and clear single bits directly in the profile record.
uint8_t &ProfileFlags() { return gProfile.record.marks; }

void StartLaunch(uint32_t action)
{
    FrontEndClosePage();
    FrontEndLaunch(action);
}

// Depends on backPage and backFocus of the current page, which ActivateLink writes when a link is
// followed.
void BackToLinker()
{
    const MenuPage &page = gMenuPages[gMenuPageId];
    FrontEndGotoPage(page.backPage, page.backFocus);
}

CarRecord *MenuPlayerCar() { return GameControlSlotCar(gMenuPlayerSlot); }

// An empty name counts as the guest's, so clearing the entry buffer is enough to choose the guest.
bool IsGuestName(const char *name) { return name[0] == 0 || std::strcmp(name, LanguageText(MENU_TEXT_GUEST)) == 0; }

void ApplyControlSettings()
{
    float *s = gProfile.controlSettings;
    // Value 5 gives 1 + 2 * 0.5 = 2.0. The next two settings go in steps of 0.05, so value 10
    // gives 0.5.
    s[0] = 1.0f + 2.0f * (float(Value(20, 1)) / 10.0f);
    s[2] = float(Value(20, 2)) * 0.05f;
    s[3] = float(Value(20, 3)) * 0.05f;
    if (!gInRaceMenuState) return;
    if (CarRecord *car = MenuPlayerCar()) {
        uint32_t words[4];
        // Word 1 has no item among those read here; copying the car's words first lets it keep its
        // present value. The others carry the bit pattern of their floats.
        for (int k = 0; k < 4; k++) words[k] = car->controlSettings[k];
        for (int k : {0, 2, 3}) words[k] = std::bit_cast<uint32_t>(s[k]);
        CarSetControlSettings(car, words);
    }
}

// Runs while gMenuPageId still names the page being left. Pages 24, 25 and 26 each have their own
// item for gProfileNamed, so the page left last decides it.
void ApplyPageOnBack(int32_t page)
{
    switch (page) {
    case 20: ApplyControlSettings(); break;
    case 22:
        HudSetColourScheme(uint32_t(Value(22, 1)));
        if (Value(22, 2) != QKSysGetDisplayMode()) QKSysSetDisplayMode(Value(22, 2));
        FrontEndApplyDrawDetail(uint32_t(Value(22, 3)));
        break;
    case 24: gProfileNamed = uint32_t(Value(24, 6)); break;
    case 25: {
        gProfileNamed = uint32_t(Value(25, 2));
        const int32_t steering = Value(25, 1);
        // A single player's choice is mirrored in page 24's item; with more players it goes to the
        // last option word of the slot's own row, provided the slot is in range.
        if (gGameOptions[21] <= 1) {
            ItemOf(24, 1).value = steering;
        } else if (gMenuPlayerSlot >= 0 && gMenuPlayerSlot < int32_t(MENU_LOCAL_PLAYERS)) {
            gPlayerOptions[gMenuPlayerSlot][MENU_PLAYER_OPTION_WORDS - 1] = steering;
        }
        if (CarRecord *car = MenuPlayerCar()) {
            if (steering) car->flags2 |= 0x40u;
            else car->flags2 &= ~0x40u;
        }
        break;
    }
    case 26: gProfileNamed = uint32_t(Value(26, 1)); break;
    case 40: FrontEndApplyCarAssists(MenuPlayerCar(), 1); break;
    default: break;
    }
}

// Only notes the step to take later; the caller must still open page 59 itself.
void SaveFirst(uint32_t after)
{
    gFrontEndSaveKind = 0;
    gFrontEndAfterSave = after;
}

void ActivateStart(const Widget *w)
{
    // The number of players has to be set before FrontEndInputSetup, which reads it to choose how
    // devices are bound.
    gGameOptions[21] = 1;
    gPlayerCarOption[0] = 1;
    FrontEndInputSetup();
    gFrontEndLaunchPage = gMenuPageId;
    gFrontEndLaunchItem = int32_t(w->user[ITEM_WORD_INDEX]);
    if (gProfileNamed && gProfileChanged) {
        // Step 5 in AfterSaveConfirmed repeats the input set-up and launch 1, which this early
        // return passes over.
        SaveFirst(5);
        FrontEndGotoPage(59, 0);
        return;
    }
    // Outside season mode, or past the last event, the mark and the stored event stay as they
    // were.
    if (gSeasonMode && gCurrentEvent < gSeason.eventCount) {
        ProfileFlags() |= PROFILE_FLAG_CHAMPIONSHIP;
        gProfile.record.seasonEvent = uint8_t(gCurrentEvent);
    }
    FrontEndInputSetup();
    StartLaunch(1);
}

// Page 37 serves several links, so its title follows from the text of the link that opened it: 170
// gives 775, while an unlisted text gives 774.
uint32_t ConfirmationTitle(uint32_t text)
{
    switch (text) {
    case 31: return 773;
    case 170: return 775;
    case 171: return 776;
    case 172: return 777;
    case 173: return 778;
    case 175: return 780;
    case 176: return 781;
    default: return 774;
    }
}

void ActivateLink(const Widget *w, const MenuItem &item)
{
    // A link keeps the number of its target page in the item's maximum.
    int32_t target = item.maximum;
    if (target < 0 || target >= int32_t(MENU_PAGE_COUNT)) return;
    // Page 51 is not recorded as a way back, so a page reached from it keeps the one it had.
    if (gMenuPageId != 51) {
        gMenuPages[target].backPage = gMenuPageId;
        gMenuPages[target].backFocus = int32_t(w->user[ITEM_WORD_INDEX]);
    }
    const uint8_t flags = ProfileFlags();
    // The way back was written for the link's own target before this switch can replace it. A link
    // to page 2 that is diverted to page 1 has still prepared page 2, which page 57 opens after a
    // discard.
    switch (target) {
    case 2:
        gFrontEndHomePage = 0;
        if (flags & PROFILE_FLAG_RACE_SAVED) target = 1;
        break;
    case 5:
        gFrontEndHomePage = 0;
        if (flags & PROFILE_FLAG_CHAMPIONSHIP) target = 4;
        break;
    case 8:
        gFrontEndHomePage = 0;
        if (flags & PROFILE_FLAG_SPECIAL_SAVED) target = 7;
        break;
    case 16:
        if (QKInputDeviceSlots() < 2) return;
        gFrontEndHomePage = 0;
        break;
    case 18: gFrontEndHomePage = 18; break;
    case 37: gMenuPages[37].title = ConfirmationTitle(item.text); break;
    case 43:
        gStandingsQuit = 1;
        StartLaunch(13);
        return;
    default: break;
    }
    // Steps 0 and 1 both lead to page 27 afterwards, with focus 1 for text 75 and focus 2 for text
    // 74.
    if ((item.text == 75 || item.text == 74) && gProfileNamed && gProfileChanged) {
        SaveFirst(item.text == 75 ? 0 : 1);
        target = 59;
    }
    FrontEndGotoPage(target, 0);
}

// Turns the number left in gFrontEndAfterSave into the step that was put off. Step 6 takes its
// page from gFrontEndAfterSavePage, and step 4 depends on whether the menu was opened during a
// race.
void AfterSaveConfirmed()
{
    switch (gFrontEndAfterSave) {
    case 0:
    case 2: FrontEndGotoPage(27, 1); break;
    case 1: FrontEndGotoPage(27, 2); break;
    case 3: FrontEndReturnToRace(); break;
    case 4: gInRaceMenuState ? FrontEndGotoPage(36, 0) : FrontEndGotoPage(0, 5); break;
    case 5:
        FrontEndInputSetup();
        StartLaunch(1);
        break;
    case 6: FrontEndGotoPage(gFrontEndAfterSavePage, 0); break;
    default: break;
    }
}

void ClearTypedName() { gNameEntryBuffer[0] = 0; }

void RenameConfirmed()
{
    // Defaults come first, so that the typed name is what remains in the record.
    PlayerProfileSetDefaults();
    FrontEndConfirmProfileName();
    if (!gMainMenuShown) {
        gMainMenuShown = 1;
        FrontEndGotoPage(0, 0);
    } else {
        FrontEndGotoPage(27, 1);
    }
    gRenameMode = 0;
}

// The page number tells which question is being answered and item.value which answer was picked.
// Zero has no fixed meaning: on pages 1, 4 and 7 it goes on, on pages 37 and 38 it goes back.
void ActivateChoice(const Widget *w, const MenuItem &item)
{
    const int32_t v = item.value;
    const int32_t index = int32_t(w->user[ITEM_WORD_INDEX]);
    switch (gMenuPageId) {
    case 1:
        if (v == 0) {
            gGameOptions[21] = 1;
            FrontEndInputSetup();
            // Action and load kind are set before page 58 opens. Page 4 uses 17 with kind 2 and
            // page 7 uses 19 with kind 8 in the same way.
            gFrontEndLaunchAction = 18;
            gFrontEndLoadKind = 4;
            FrontEndGotoPage(58, 0);
        } else {
            gDiscardReturnPage = 2;
            FrontEndGotoPage(57, 0);
        }
        break;
    case 2:
        // Page 3 is reached by a choice, not by a link, so its way back must be written here.
        gMenuPages[3].backPage = 2;
        gMenuPages[3].backFocus = index;
        FrontEndGotoPage(3, 0);
        break;
    case 4:
        if (v == 0) {
            gGameOptions[21] = 1;
            FrontEndInputSetup();
            // With no saved championship there is nothing to load, so action 16 is launched
            // directly.
            if (!(ProfileFlags() & PROFILE_FLAG_CHAMPIONSHIP_SAVED)) {
                StartLaunch(16);
            } else {
                gFrontEndLaunchAction = 17;
                gFrontEndLoadKind = 2;
                FrontEndGotoPage(58, 0);
            }
        } else {
            gDiscardReturnPage = 5;
            FrontEndGotoPage(57, 0);
        }
        break;
    case 7:
        if (v == 0) {
            gGameOptions[21] = 1;
            FrontEndInputSetup();
            gFrontEndLaunchAction = 19;
            gFrontEndLoadKind = 8;
            FrontEndGotoPage(58, 0);
        } else {
            gDiscardReturnPage = 8;
            FrontEndGotoPage(57, 0);
        }
        break;
    case 13:
    case 14:
        if (item.text == 99) {
            BackToLinker();
        } else {
            gFrontEndLaunchPage = gMenuPageId;
            gFrontEndLaunchItem = index;
            StartLaunch(1);
        }
        break;
    case 29: FrontEndGotoPage(30, 0); break;
    case 31: FrontEndGotoPage(32, 0); break;
    case 34:
        gFrontEndLoadKind = 0;
        // The item's value is a row on the visible part of the list: row 2 with the list scrolled
        // by 5 is profile 7.
        gFrontEndLoadProfile = uint32_t(v + gProfileListOffset);
        FrontEndGotoPage(58, 0);
        break;
    case 35: FrontEndGotoPage(55, 0); break;
    case 37:
        if (v == 0) {
            BackToLinker();
        } else {
            gFrontEndConfirmPending = 1;
            FrontEndClosePage();
        }
        break;
    case 38:
        if (v == 0) {
            BackToLinker();
        } else {
            gFrontEndCurtainAction = 20;
            gFrontEndCurtainState = 4;
            PitRadioReset();
            FrontEndClosePage();
        }
        break;
    case 51:
        if (v == 0) {
            // Clearing the mark gives up the changes; otherwise ActivateStart and ActivateLink
            // would send the player to page 59 again.
            gProfileChanged = 0;
            AfterSaveConfirmed();
        } else {
            FrontEndGotoPage(59, 0);
        }
        break;
    case 55: v == 0 ? FrontEndGotoPage(27, 3) : FrontEndGotoPage(60, 0); break;
    case 56:
        if (v == 0) {
            gProfileChanged = 0;
            FrontEndGotoPage(6, 4);
        } else {
            gStandingsQuit = 0;
            StandingsAwardPoints(0);
            StartLaunch(13);
        }
        break;
    case 57: {
        const int32_t page = gDiscardReturnPage;
        if (v == 0) {
            // Nothing is discarded here; the focus on page 0 follows the page asked about: 0 for
            // page 2, 1 for page 5, 2 for page 8.
            FrontEndGotoPage(0, page == 5 ? 1 : page == 8 ? 2 : 0);
            break;
        }
        if (page == 2) ProfileFlags() &= uint8_t(~PROFILE_FLAG_RACE_SAVED);
        else if (page == 5) ProfileFlags() &= uint8_t(~(PROFILE_FLAG_CHAMPIONSHIP | PROFILE_FLAG_CHAMPIONSHIP_SAVED));
        else if (page == 8) ProfileFlags() &= uint8_t(~PROFILE_FLAG_SPECIAL_SAVED);
        // The marks are part of the profile record, so clearing one counts as a change to be
        // saved.
        gProfileChanged = 1;
        FrontEndGotoPage(page, 0);
        break;
    }
    case 62:
        if (v == 0) {
            FrontEndGotoPage(33, 0);
            gRenameMode = 0;
        } else if (!gRenameMode) {
            // The emptied buffer makes FrontEndConfirmProfileName take its guest branch.
            ClearTypedName();
            PlayerProfileSetDefaults();
            FrontEndConfirmProfileName();
            FrontEndGotoPage(0, 0);
        } else if (!IsGuestName(gProfile.record.name) || !gMainMenuShown || !gProfileChanged) {
            RenameConfirmed();
        } else {
            FrontEndGotoPage(69, 0);
        }
        break;
    case 69:
        if (v != 0) {
            PlayerProfileSetDefaults();
            FrontEndConfirmProfileName();
        }
        if (!gRenameMode) {
            FrontEndGotoPage(59, 0);
        } else {
            FrontEndGotoPage(27, 1);
            gRenameMode = 0;
        }
        break;
    default: break;
    }
}

void ActivateResume()
{
    // The same call as for going back from page 40, so the assists are applied even when the race
    // is resumed without using that page's back item.
    FrontEndApplyCarAssists(MenuPlayerCar(), 1);
    if (!gMasterclassStepSkippable) FrontEndBindInputs();
    gFrontEndResumeOnClose = 1;
    FrontEndClosePage();
    gInRaceMenuState = 2;
}

void ActivateChampionship()
{
    FrontEndInputSetup();
    // 841 selects the shorter of the two lists' branches, drivers2. A result of 0 means no listed
    // driver was chosen, and the player's team is then set by FrontEndChoosePlayerTeam.
    gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(5, 1));
    if (!gReplacedDriver) FrontEndChoosePlayerTeam();
    FrontEndLaunch(8);
    FrontEndClosePage();
}

// Leaving the race: the world runs again, the replay stops.
void LeaveRace(uint32_t action, int32_t awardReturn)
{
    // paused is a count: one hold is taken off and others stay in force. The test keeps it from
    // dropping below zero.
    if (gActiveWorld && gActiveWorld->clock.paused) gActiveWorld->clock.paused--;
    gInRaceMenuState = 0;
    gReplayState &= ~uint32_t(REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED);
    // Waiting award cards come first: action 27 replaces the one asked for, and awardReturn keeps
    // the session to go to, the podium or the front end depending on the caller.
    if (gAwardCardsPending) {
        gAwardReturnSession = awardReturn;
        action = 27;
    }
    FrontEndLaunch(action);
    FrontEndClosePage();
}

} // namespace

// Gives the team of a row, or 0 when the row is outside the list. With 20 entries, values 0 to 19
// give a team and 20, the player's own entry, gives 0.
uint32_t FrontEndDriverChoiceTeam(uint32_t firstText, int32_t value)
{
    const bool all = firstText == 905;
    const uint32_t count = gSeasonTables.counts[all ? SEASON_LIST_DRIVERS : SEASON_LIST_DRIVERS2];
    // The player's own entry sits just past the list.
    if (value < 0 || uint32_t(value) >= count || count > SEASON_LIST_MAX_ROOM) return 0;
    return (all ? gSeasonTables.drivers : gSeasonTables.drivers2)[value].team;
}

void FrontEndInputSetup()
{
    QKInputStub2();
    const uint32_t players = gGameOptions[21];
    // A count of 0 is handled as one player, who gets the default device. With more players
    // gMenuPlayerDevice is left alone and the loop stops at MENU_LOCAL_PLAYERS.
    if (players <= 1) {
        gMenuPlayerDevice[0] = int32_t(QKWidgetsDefaultChoice());
        QKInputStub1();
        QKWidgetsBindDevices();
        return;
    }
    QKWidgetsBindDevices();
    for (uint32_t p = 0; p < players && p < MENU_LOCAL_PLAYERS; p++) QKInputStub1();
}

// A higher level raises the distance factor and the car budget, and level 2 also switches the
// budget off. Any value other than 0 and 2 gets the middle settings.
void FrontEndApplyDrawDetail(uint32_t detail)
{
    switch (detail) {
    case 0:
        gQKDetailDistanceFactor = 0.8f;
        gCarDetailBudget = 40000.0f;
        gCarDetailBudgetOn = 1;
        break;
    case 2:
        gQKDetailDistanceFactor = 2.0f;
        gCarDetailBudget = 100000.0f;
        gCarDetailBudgetOn = 0;
        break;
    default:
        gQKDetailDistanceFactor = 1.0f;
        gCarDetailBudget = 75000.0f;
        gCarDetailBudgetOn = 1;
        break;
    }
}

void FrontEndConfirmProfileName()
{
    PlayerProfileRecord &r = gProfile.record;
    // A working copy, so the guest branch can replace the name without touching the entry buffer.
    char typed[PROFILE_NAME_SIZE];
    FrontEndCopyName(typed, gNameEntryBuffer);
    const char *guest = LanguageText(MENU_TEXT_GUEST);
    char team[PROFILE_NAME_SIZE];
    if (IsGuestName(typed)) {
        gProfileNamed = 0;
        gProfileIndex = 0;
        // Puts the guest text in place of an empty entry, so the record never receives the empty
        // one.
        FrontEndCopyName(typed, guest);
        // The guest line is language data: it is a format only when it asks
        // for exactly the one name.
        LanguageFormat(team, sizeof team, MENU_TEXT_GUEST, typed);
    } else {
        gProfileNamed = 1;
        // "Ace" becomes "Team Ace". The record's other three name fields take the typed name as it
        // is.
        TextFormat(team, sizeof team, "Team %s", static_cast<const char *>(typed));
    }
    FrontEndCopyName(r.name, typed);
    FrontEndCopyName(r.teamName, team);
    FrontEndCopyName(r.driverName, typed);
    FrontEndCopyName(r.fourthName, typed);
    RewardsUpdateFlags();
}

void FrontEndItemActivate(Widget *w)
{
    if (!w || w->state > QKWIDGET_ACTIVE) return;
    const MenuItem *found = FrontEndWidgetItem(w);
    if (!found || gMenuPageId < 0 || gMenuPageId >= int32_t(MENU_PAGE_COUNT)) return;
    // A copy, because handlers change items and open other pages while they still need this item's
    // values.
    const MenuItem item = *found;
    if (item.type != MIT_START) GameSoundPlay(MENU_ACTION_SOUND);
    switch (item.type) {
    case MIT_START: ActivateStart(w); break;
    case MIT_LINK: ActivateLink(w, item); break;
    case MIT_BACK:
        // Must come before BackToLinker, since the values to apply are found by the number of the
        // page still open.
        ApplyPageOnBack(gMenuPageId);
        GameSoundPlay(MENU_ACTION_SOUND);
        BackToLinker();
        break;
    case MIT_CHOICE: ActivateChoice(w, item); break;
    case MIT_CONTROLS: QKInputRequestConfigure(); break;
    case MIT_RESUME: ActivateResume(); break;
    case MIT_START_CHAMPIONSHIP: ActivateChampionship(); break;
    case MIT_END_EVENT:
        gPostRaceReplay = 0;
        LeaveRace(14, SESSION_PODIUM);
        break;
    case MIT_REPLAY:
        gFrontEndLayoutIndex = 0;
        gFrontEndCurtainAction = 22;
        gFrontEndCurtainState = 4;
        FrontEndClosePage();
        break;
    case MIT_QUIT: LeaveRace(25, SESSION_FRONTEND); break;
    case MIT_ALBUM: StartLaunch(28); break;
    default: break;
    }
}
