// Page switching and the pause menu.
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysDevice.h"
#include "game/frontend/CardAlbum.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/race/Qualify.h"
#include "game/race/Standings.h"
#include "game/frontend/MenuOptions.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/cars/CarOps.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/HudStubs.h"
#include "game/view/Views.h"

#include <algorithm>
#include <cstring>

// Moves the front end from one menu page to another and opens the pause menu along the same path.
// FrontEndGotoPage closes the current page first; while that page's widget is still closing, the
// request waits in gFrontEndPendingPage until a later call opens it. Opening creates the page
// widget, lets PageWork set values and extra widgets for that id, then has the items built. The
// gMenuPages table keeps its contents between visits, so an opening has to reset what an earlier
// one changed. FrontEndClosePage drops the widgets and leaves no page current.
FrontEndPendingRequest gFrontEndPendingPage = {};
uint32_t gMenuAppearDelay = 0;
uint32_t gFrontEndHelpText = 0;
// Item values as they stood on entry, filled by Remember. Page 31 also stores its two livery
// numbers just past the MENU_PAGE_ITEMS entries, so the array needs room for both.
int32_t gMenuEntryValues[PAGE_ENTRY_VALUES] = {};
uint32_t gProfileChangedSaved = 0;
// Becomes 1 when FrontEndOpenPauseMenu has opened its page and 2 when FrontEndCloseMenu closes it.
// While it is nonzero, a request for page 24 is sent to page 25 or 26.
uint32_t gInRaceMenuState = 0;
uint32_t gFrontEndResumeOnClose = 0;
uint32_t gPausedLayoutIndex = 0, gPausedOverlayPage = 0;
int32_t gPausedPageId = -1;
int32_t gProfileListOffset = 0;
// Widgets kept outside the page's item table. FrontEndClosePage has to pass them to Forget one by
// one, because its loop over the items does not reach them.
Widget *gProfileSummaryWidget = nullptr, *gHelmetPictureWidget = nullptr, *gLiveryPictureWidget = nullptr,
       *gDiskMessageWidget = nullptr, *gKeyboardWidget = nullptr;
char gDiskMessageLines[3][PAGE_SLOT_LINE] = {};
int32_t gCustomTeamLivery[2] = {};

namespace {

enum : uint32_t {
    kTextGuest = 770,
    kTextProfileListHead = 78,
    kHelpDriver = 55, kHelpTeam = 81, kHelpCustomTeam = 82, kHelpChoice = 157, kHelpPrompt = 158,
    kProfileRoomKB = 475,
};

uint32_t Now() { return gSystemWorld.clock.time; }
Widget *sClosingPage = nullptr;   // the page widget a waiting request waits for

// Callers use the result without a null test, since an exhausted pool is reported here as a fatal
// error.
Widget *NewWidget()
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("FrontEnd: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    return w;
}

// The old anchor bits are cleared first, otherwise the new anchor would be mixed with the previous
// one.
void SetAnchor(Widget *w, uint32_t anchor) { w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | anchor; }

// Callers must keep the returned pointer in a global or in an item's widget field, because that is
// how FrontEndClosePage finds it again.
Widget *Extra(int32_t x, int32_t y, WidgetHandler handler, WidgetDraw draw, Widget *parent)
{
    Widget *w = NewWidget();
    SetAnchor(w, QKWIDGET_ANCHOR_TOP_LEFT);
    w->x = x, w->y = y;
    w->activate = FrontEndNoAction;
    w->handler = handler;
    w->draw = draw;
    w->user[ITEM_WORD_APPEAR] = Now();
    QKWidgetsLink(w, parent);
    return w;
}

// A widget the tree has destroyed already (the whole tree goes at shut-down)
// is only forgotten.
void Forget(Widget *&w)
{
    if (w && w->state != QKWIDGET_DESTROYED) QKWidgetsClose(w);
    w = nullptr;
}

MenuItem &ItemOf(int32_t page, int32_t item) { return gMenuPages[page].items[item]; }

// An id that starts no season list gives 0, the same answer as an empty list.
uint32_t ListCount(uint32_t firstId)
{
    for (uint32_t i = 0; i < SEASON_LIST_COUNT; i++)
        if (kSeasonLists[i].firstId == firstId) return gSeasonTables.counts[i];
    return 0;
}

// The text slot just past a season list: the player's own entry. The list's
// room keeps one entry for it.
void OwnEntry(uint32_t firstId, const char *name) { LanguageSetText(firstId + ListCount(firstId), name); }

// The comparison uses the guest text as currently loaded, so a profile whose name equals that text
// counts as unnamed.
bool NamedProfile() { return std::strcmp(gProfile.record.name, LanguageText(kTextGuest)) != 0; }

// A season-list choice: the player's own entry past the list with the
// reward, else only the list.
void ListChoice(MenuItem &item, uint32_t firstId, uint32_t reward)
{
    // With a list of 20 names the maximum is 20 when the player's own entry is allowed, since that
    // entry has index 20, and 19 otherwise. An empty list without the own entry gives 0, not -1.
    const int32_t count = int32_t(ListCount(firstId));
    if (reward && NamedProfile()) {
        item.maximum = count;
        OwnEntry(firstId, gProfile.record.driverName);
    } else {
        item.maximum = std::max(count - 1, 0);
    }
    // A value left from an earlier visit may point at the own entry after it stopped being
    // available; it then falls back to the first name.
    if (item.value > item.maximum) item.value = 0;
}

void ResetMenuInput()
{
    gLocalPlayerSlot[0] = -1;
    QKWidgetsBindDevices();
}

// Call this after the page's values have been converted or limited, or the stored values will
// differ from those the page starts with.
void Remember(const MenuPage &page)
{
    gProfileChangedSaved = gProfileChanged;
    for (int32_t i = 0; i < int32_t(MENU_PAGE_ITEMS); i++) gMenuEntryValues[i] = page.items[i].value;
}

void ProfileCard()
{
    gProfileSummaryWidget = Extra(gMenuRight, gMenuBottom - 10, FrontEndProfileCardUpdate, FrontEndProfileCardDraw,
                                  nullptr);
    gProfileSummaryWidget->user[ITEM_WORD_INDEX] = uint32_t(-1);
    FrontEndApplyRewards();
}

void Picture(WidgetDraw draw, Widget *&out)
{
    int32_t x = int32_t(gMenuBarWidth) + gMenuMargin + 70, y = gMenuHeaderHeight + 40;
    // Wide items leave no room beside the bar, so the picture is centred on the bar and moved
    // down. With a bar width of 200 and a margin of 20, x is 20 + 100 - 32 = 88 instead of 200 +
    // 20 + 70 = 290.
    if (gMenuItemWidth > 320.0f) x = gMenuMargin + int32_t(gMenuBarWidth / 2.0f) - 32, y = gMenuHeaderHeight + 160;
    out = Extra(x, y, FrontEndStaticHandler, draw, nullptr);
}

// The entry field takes the place of item 0's widget, so the loop over the items in
// FrontEndClosePage closes it. The on-screen keyboard is created only when no real one is present,
// and has its own global.
void NameEntry(MenuPage &page)
{
    Widget *w = Extra(gMenuColumnX, gMenuTop + 27, FrontEndNameEntryUpdate, FrontEndNameEntryDraw, nullptr);
    w->width = -1, w->height = PAGE_WIDGET_HEIGHT;
    w->activate = FrontEndNameEntryActivate;
    w->user[ITEM_WORD_PAGE] = uint32_t(MenuPageId(&page));
    w->user[ITEM_WORD_APPEAR] = Now() + 100;
    page.items[0].widget = w;
    if (!gQKKeyboardPresent) gKeyboardWidget = FrontEndCreateKeyboard();
}


// The name-entry buffer, its edit copy and the copy back restores.
void EditName(const char *name)
{
    FrontEndCopyName(gNameEntryBuffer, name);
    FrontEndCopyName(gNameEntryEdit, name);
    FrontEndCopyName(gSavedNameBuffer, name);
}

// Slots 1153 + i := the listed profiles' names.
void ProfileListSlots()
{
    // Both limits are needed: the count says how many profiles are listed, and PROFILE_MAX_ENTRIES
    // bounds the slots written.
    for (uint32_t i = 0; i < gProfileCount && i < PROFILE_MAX_ENTRIES; i++)
        LanguageSetText(LANGUAGE_SLOT_FIRST + i, gProfileList[i].name);
}

void ProfileMessagePage(MenuPage &page)
{
    // Title 187 and a single choice are the default. Writing them on every entry also removes the
    // link an earlier error may have left in item 0.
    page.title = 187;
    page.items[0] = MenuItem{MIT_CHOICE, 1, 1, 0, 192, 0, nullptr};
    const uint32_t code = gProfileError;
    // Other codes stop here and leave the profile name and the back page untouched.
    if (code != 82 && code != PROFILE_ERROR_NAME_TAKEN) return;
    page.backPage = 27, page.backFocus = 1;
    if (code == 82) page.items[0] = MenuItem{MIT_LINK, 0, 27, 0, 154, 0, nullptr};
    else page.title = 190, page.items[0] = MenuItem{MIT_LINK, 0, 33, 0, 191, 0, nullptr};
    // The name is emptied in both the entry buffer and the profile before the confirm call, so the
    // rejected name is not the one confirmed.
    gProfileChanged = 0;
    gNameEntryBuffer[0] = 0;
    gProfile.record.name[0] = 0;
    FrontEndConfirmProfileName();
}

// The pending award list keeps one entry per card, with the larger value.
void MergeAwards()
{
    uint32_t n = std::min(gAwardListCount, uint32_t(REWARD_AWARD_LIST));
    // After a removal j stays where it is, because the next entry has moved into that place. For
    // example (5,1), (7,2), (5,3) becomes (5,3), (7,2): the first entry keeps its position and
    // takes the larger value.
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = i + 1; j < n;) {
            if (gAwardList[j][0] == gAwardList[i][0]) {
                gAwardList[i][1] = std::max(gAwardList[i][1], gAwardList[j][1]);
                std::memmove(gAwardList[j], gAwardList[j + 1], sizeof gAwardList[0] * (n - j - 1));
                n--;
            } else {
                j++;
            }
        }
    gAwardListCount = n;
}

void RaceRewards()
{
    const CarRecord *player = GameControlSlotCar(gPlayerDriver);
    const QKObjectHandle handle = GameControlSlotHandle(gPlayerDriver);
    // Counts the active slots that have an input assigned. The rewards for winning need exactly
    // one, so a race shared by several players earns none of them.
    uint32_t humans = 0;
    for (int32_t i = 0; i < gActiveCount; i++) humans += GameControlSlotInput(gActiveSlots[i]) >= 0;
    const uint32_t preset = gDifficultyPreset;
    // Race positions count from 0, the winner's.
    if (player && CarGetRacePosition(handle) == 0 && humans == 1 && gGameOptions[20] >= 12 && preset < 3) {
        const int32_t length = ItemOf(2, 4).value;
        // Values 0, 2 and 4 map to rewards 1, 2 and 3, for instance 1 + 4 / 2 = 3. Other values
        // earn no reward for length.
        if (length == 0 || length == 2 || length == 4) RewardsCheck(preset, uint32_t(1 + length / 2));
        if (gFeatureEvent) RewardsCheck(preset, 7);
        if (CatchupGetFieldRatio() == 100.0f) RewardsCheck(preset, 9);
    }
    // Stands outside the block for a win, so it depends only on the feature event and the lowest
    // starter.
    if (gFeatureEvent && RunningOrderLowestStarter() == 5) RewardsCheck(preset, 12);
}

// Builds its message as a child of the page widget and creates no items. The third line gives the
// shortage: with 400 KB free it is 475 - 400 = 75.
void DiskMessage(MenuPage &page)
{
    std::snprintf(gDiskMessageLines[0], PAGE_SLOT_LINE, "%s", LanguageText(792));
    LanguageFormat(gDiskMessageLines[1], PAGE_SLOT_LINE, 793, int32_t(kProfileRoomKB));
    LanguageFormat(gDiskMessageLines[2], PAGE_SLOT_LINE, 794, int32_t(kProfileRoomKB) - gFrontEndFreeDiskKB());
    Widget *w = NewWidget();
    w->flags &= ~uint32_t(QKWIDGET_ANCHOR_MASK);
    w->focusFlags |= QKWIDGET_FOCUSABLE;
    w->draw = FrontEndMessageBoxDraw;
    w->user[ITEM_WORD_APPEAR] = Now();
    w->user[ITEM_WORD_PREVIEW] = 65535;
    QKWidgetsLink(w, page.widget);
    gDiskMessageWidget = w;
}

void SetupPage(MenuPage &page)
{
    // Without a current track, or without a stored record for it, the pointer is null and no
    // backup is made.
    gPlayerTrackRecord = gCurrentTrackRecord ? PlayerProfileFindTrackRecord(gCurrentTrackRecord->trackId) : nullptr;
    // Copied before the setup page is created, so the backup holds the record as it was on entry.
    if (gPlayerTrackRecord) std::memcpy(gSetupRecordBackup, gPlayerTrackRecord, sizeof gSetupRecordBackup);
    gPlayerSetup = SetupSlotPointer(gSetupSlot);
    if (!gReplacedDriver) FrontEndApplyPlayerCarData();
    page.items[0].widget = SetupCreatePage(page.widget);
}

// Step 7: what each page does beyond its items; false when it builds none.
bool PageWork(int32_t id, MenuPage &page, int32_t focus)
{
    // True asks the caller to run FrontEndBuildItems. Pages that return false either fill the page
    // with a widget of their own or, like 27, 34 and 35, call it themselves so that the profile
    // card is created after the items.
    switch (id) {
    case 1: case 4: case 7:
        page.items[0].value = 0;
        gFrontEndHelpText = kHelpChoice;
        break;
    case 2:
        ResetMenuInput();
        ListChoice(page.items[2], 841, gRewardSpecialA);
        gFrontEndHelpText = kHelpDriver;
        break;
    case 3: Remember(page); break;
    case 5: ListChoice(page.items[1], 841, gRewardSpecialA); break;
    case 6: {
        ResetMenuInput();
        gGameMode = 0;
        // An event index past the stored events gives a null record, and the slot is then set from
        // null instead of reading outside the table.
        const SeasonEventRecord *event = gCurrentEvent < gSeason.storedEventCount ? SeasonEvent(gCurrentEvent) : nullptr;
        LanguageSetText(LANGUAGE_SLOT_FIRST, event ? SeasonText(event->name) : nullptr);
        // The event count is tested first, so a season without events is never taken for the
        // feature event, whatever the name search returns.
        gFeatureEvent = gSeason.eventCount && gCurrentEvent == FrontEndFindEntry("Varnholm", 0) ? 1 : 0;
        break;
    }
    case 8:
        ResetMenuInput();
        ListChoice(page.items[1], 905, gRewardSpecialA);
        break;
    case 10: case 18: ResetMenuInput(); break;
    case 20: {
        const float *s = gProfile.controlSettings;
        // Maps a setting from 1.0 to 3.0 onto steps 0 to 10, so 2.0 gives 5.
        page.items[1].value = int32_t(10.0f * (s[0] - 1.0f) / 2.0f);
        // The added 0.01 keeps the cast from dropping a step when the stored fraction lies
        // slightly low: 0.249 gives 20 * 0.259 = 5.18, hence 5, where 4.98 would have become 4.
        page.items[2].value = int32_t(20.0f * (s[2] + 0.01f));
        page.items[3].value = int32_t(20.0f * (s[3] + 0.01f));
        Remember(page);
        break;
    }
    case 21: Remember(page); break;
    case 22: {
        // The slots hold at most the 32 names the display layer lists.
        const uint32_t modes = std::min<uint32_t>(gQKModeCount, QKSYS_MAX_MODE_NAMES);
        // The lower bound of 0 covers an empty mode list, where the last index would be -1.
        page.items[2].maximum = std::max<int32_t>(int32_t(modes) - 1, 0);
        if (page.items[2].value > page.items[2].maximum) page.items[2].value = 0;
        for (uint32_t i = 0; i < modes; i++) LanguageSetText(LANGUAGE_SLOT_FIRST + i, gQKModeNames[i]);
        // Arriving with a different back page leaves the earlier entry values in place and only
        // sets the back page to 19 again.
        if (page.backPage == 19) Remember(page);
        else page.backPage = 19;
        break;
    }
    case 24:
        page.items[6].value = int32_t(gProfileNamed);
        Remember(page);
        break;
    case 25:
        page.items[2].value = int32_t(gProfileNamed);
        // With option 21 at 1 or less, the value comes from item 1 of page 24. Above that it
        // belongs to the player who paused, and an input outside the local players gives 0 instead
        // of an invalid index.
        page.items[1].value = gGameOptions[21] <= 1 ? ItemOf(24, 1).value
                              : gPauseMenuInput >= 0 && gPauseMenuInput < int32_t(MENU_LOCAL_PLAYERS)
                                  ? gPlayerOptions[gPauseMenuInput][4]
                                  : 0;
        gProfileChangedSaved = gProfileChanged;
        break;
    case 26:
        page.items[1].value = int32_t(gProfileNamed);
        gProfileChangedSaved = gProfileChanged;
        break;
    case 27:
        FrontEndBuildItems(focus);
        ProfileCard();
        return false;
    case 28:
        page.items[0].widget = CardAlbumCreate(page.widget);
        return false;
    case 29: {
        MenuItem &team = page.items[2];
        const int32_t count = int32_t(ListCount(969));
        // Unlike ListChoice, this asks only for the reward and does not require a named profile.
        if (gRewardSpecialB) {
            team.maximum = count;
            OwnEntry(969, gProfile.record.teamName);
        } else {
            team.maximum = std::max(count - 1, 0);
        }
        if (team.value > team.maximum) team.value = 0;
        // Item 1 shows the slot just past the driver list, which the next line fills with the
        // player's own name. A list of 30 names would make that 841 + 30 = 871.
        page.items[1].text = 841 + ListCount(841);
        OwnEntry(841, gProfile.record.driverName);
        EditName(gProfile.record.driverName);
        gFrontEndHelpText = kHelpTeam;
        Remember(page);
        Picture(FrontEndHelmetPictureDraw, gHelmetPictureWidget);
        break;
    }
    case 30: case 32: NameEntry(page); return false;
    case 31:
        page.items[1].text = 969 + ListCount(969);
        OwnEntry(969, gProfile.record.teamName);
        EditName(gProfile.record.teamName);
        gFrontEndHelpText = kHelpCustomTeam;
        Remember(page);
        gMenuEntryValues[MENU_PAGE_ITEMS] = gCustomTeamLivery[0];
        gMenuEntryValues[MENU_PAGE_ITEMS + 1] = gCustomTeamLivery[1];
        Picture(FrontEndLiveryPictureDraw, gLiveryPictureWidget);
        break;
    case 33:
        // Coming from the message page, going back leads to page 27 instead of showing the message
        // again.
        if (page.backPage == 51) page.backPage = 27, page.backFocus = 1;
        FrontEndCopyName(gNameEntryBuffer, LanguageText(665));
        NameEntry(page);
        return false;
    case 34: {
        gFrontEndHelpText = kHelpChoice;
        gProfileListOffset = 0;
        // The profile names start at this same slot, so the heading remains only when no profiles
        // are listed.
        LanguageSetText(LANGUAGE_SLOT_FIRST, LanguageText(kTextProfileListHead));
        ProfileListSlots();
        int32_t current = 0;
        for (uint32_t i = 0; i < gProfileCount; i++)
            if (PlayerProfileIsCurrent(i)) current = int32_t(i);
        page.items[0].value = current;
        page.items[0].maximum = std::max(int32_t(gProfileCount) - 1, 0);
        FrontEndBuildItems(focus);
        if (gProfileCount > 1) ProfileCard();
        return false;
    }
    case 35: {
        gFrontEndHelpText = kHelpChoice;
        PlayerProfileScan(0);
        gProfileListOffset = 1;
        ProfileListSlots();
        LanguageSetText(LANGUAGE_SLOT_FIRST + 1, LanguageText(kTextProfileListHead));
        // An index outside the list is treated as profile 0. The choice starts at profile 1: with
        // four profiles the maximum is 2, and profile 3 has value 2.
        const int32_t s = gProfileIndex < gProfileCount ? int32_t(gProfileIndex) : 0;
        MenuItem &choice = page.items[0];
        if (s == 0) {
            choice.type = MIT_BACK;
        } else {
            // The type must be set again here, because an earlier visit with profile 0 may have
            // left the item as MIT_BACK.
            choice.type = MIT_CHOICE;
            choice.value = s - 1;
        }
        choice.maximum = gProfileCount >= 2 ? int32_t(gProfileCount) - 2 : 0;
        FrontEndBuildItems(focus);
        if (gProfileCount >= 2) ProfileCard();
        return false;
    }
    case 37: case 38: case 56: case 69:
        page.items[0].value = 0;
        gFrontEndHelpText = kHelpPrompt;
        break;
    case 40: {
        CarRecord *car = GameControlSlotCar(gPauseMenuDriver);
        // A driver slot without a car shows both settings as 0.
        page.items[1].value = car && car->controlSettings[1] != 0 ? 1 : 0;
        page.items[2].value = car && (car->flags & 0x10u) ? 1 : 0;
        break;
    }
    case 41:
        // Overrides the delay FrontEndGotoPage worked out from the item count, so it has to run
        // after that calculation.
        gMenuAppearDelay = 0;
        page.items[0].widget = QualifyCreateSheet(page.widget);
        return false;
    case 42:
        gMenuAppearDelay = 0;
        page.items[0].widget = RunningOrderCreateWidget(uint32_t(id));
        RaceRewards();
        return false;
    case 43:
        page.items[0].widget = StandingsCreateWidget(page.widget);
        return false;
    case 44:
        // Duplicates are merged before the award card is created, so it starts from a list with
        // one entry per card.
        MergeAwards();
        page.items[0].widget = AwardCardCreate(page.widget);
        return false;
    case 47: SetupPage(page); return false;
    case 51: ProfileMessagePage(page); break;
    case 55:
        ProfileCard();
        page.items[0].value = 0;
        gFrontEndHelpText = kHelpPrompt;
        break;
    case 57: {
        const int32_t back = gFrontEndAfterSavePage;
        // Only pages 2, 5 and 8 have a text of their own. For other pages both slots keep what
        // they held before.
        const uint32_t text = back == 2 ? 743 : back == 5 ? 741 : back == 8 ? 742 : 0;
        if (text) {
            LanguageSetText(LANGUAGE_SLOT_FIRST, LanguageText(text));
            LanguageSetText(LANGUAGE_SLOT_FIRST + 1, LanguageText(text));
        }
        page.items[0].value = 0;
        gFrontEndHelpText = kHelpPrompt;
        break;
    }
    case 62:
        gLanguageText[662] = gLanguageText[663];
        page.items[0].value = 0;
        gFrontEndHelpText = kHelpPrompt;
        break;
    case 63: DiskMessage(page); return false;
    case 70: gMainMenuShown = 1; break;
    default: break;
    }
    return true;
}

} // namespace

// Rebuilds the items of page 36 from the templates on each opening, since the choices depend on
// session, difficulty and mode. A season race being recorded, at preset 1 and outside a
// masterclass, gets Resume, Options, Replay, Aids, Restart, Race and Championship.
void FrontEndBuildPauseMenu()
{
    MenuPage &page = gMenuPages[36];
    const MenuItem *t = kMenuPauseTemplates;
    // These names index kMenuPauseTemplates, so their order must match that table.
    enum { kResume, kReplay, kAids, kRestart, kMasterclass, kPractice, kQualify, kRace, kChampionship, kQuit2,
           kEndEvent, kQuit, kOptions };
    int32_t n = 0;
    // Items beyond the page's room are dropped, which keeps n a valid count for the page.
    auto add = [&](const MenuItem &item) {
        if (n < int32_t(MENU_PAGE_ITEMS)) page.items[n++] = item;
    };
    const bool recording = (gReplayState & REPLAY_RECORDING) != 0;
    if (gPostRaceReplay) {
        add(gSeasonMode || gFeatureEvent ? t[kEndEvent] : t[kQuit]);
        add(t[kOptions]);
        if (recording) add(t[kReplay]);
    } else {
        const int32_t s = gCurrentSession;
        add(t[kResume]);
        add(t[kOptions]);
        if (s == SESSION_RACE && recording) add(t[kReplay]);
        if (gDifficultyPreset != 2 &&
            (s == SESSION_PRACTICE || s == SESSION_QUALIFY || s == SESSION_PRE_RACE || s == SESSION_RACE))
            add(t[kAids]);
        if (s == SESSION_RACE) add(t[kRestart]);
        if (gMasterclassActive) {
            add(t[kMasterclass]);
        } else {
            if (s == SESSION_PRACTICE) add(t[kPractice]);
            if (s == SESSION_QUALIFY) {
                // The text is changed in a copy, so the shared template keeps its own for ordinary
                // events.
                MenuItem qualify = t[kQualify];
                if (gFeatureEvent) qualify.text = 171;
                add(qualify);
                add(t[kRace]);
            }
            if (s == SESSION_PRE_RACE || s == SESSION_RACE) add(t[kRace]);
            if (gSeasonMode) add(t[kChampionship]);
            // A count of 2 means only Resume and Options were added, so a quit item is supplied as
            // a way out.
            if (n == 2) add(t[kQuit2]);
        }
    }
    page.count = n;
}

// Going from page 2 to page 5 usually takes two calls: the first stores the request, closes page 2
// and returns, and the second finds no current page and opens 5. An id outside the table is
// ignored and the current page stays.
void FrontEndGotoPage(int32_t id, int32_t focus)
{
    // Restored by the destructor on every return path, so changes to the current time made by the
    // calls below do not reach the caller.
    const uint32_t savedTime = gQKCurrentTime;
    struct Restore {
        uint32_t time;
        ~Restore() { gQKCurrentTime = time; }
    } restore{savedTime};
    if (id < 0 || id >= int32_t(MENU_PAGE_COUNT)) return;

    // A request made while the last page still closes replaces the one
    // waiting for that close: only the later is shown.
    if (gFrontEndPendingPage.set && sClosingPage && sClosingPage->handler == FrontEndPageUpdate &&
        sClosingPage->state == QKWIDGET_CLOSING) {
        gFrontEndPendingPage.id = id, gFrontEndPendingPage.focus = focus;
        return;
    }
    if (gCurrentMenuPage) {
        gFrontEndPendingPage = {1, id, focus};
        // Read before the close, which clears both the page's widget pointer and gCurrentMenuPage.
        Widget *old = gCurrentMenuPage->widget;
        FrontEndClosePage();
        // A widget that is already finished needs no waiting, so the new page opens in this same
        // call.
        if (old && old->state != QKWIDGET_FINISHED) {
            sClosingPage = old;
            return;
        }
    }
    gFrontEndPendingPage.set = 0;
    sClosingPage = nullptr;
    QKWidgetsClearButtons();

    bool curtain = true;
    switch (id) {
    case 0: id = MENU_PAGE_MAIN, focus = 0; break;
    case 15: case 28: case 41: case 42: case 43: case 44: case 45: case 47: case 52: case 59: case 63:
        curtain = false;
        break;
    case 24:
        if (gInRaceMenuState) {
            // Pages 25 and 26 stand in for page 24 during a race and take over its back target, so
            // leaving them leads to the same place.
            for (int32_t copy : {25, 26}) {
                gMenuPages[copy].backPage = gMenuPages[24].backPage;
                gMenuPages[copy].backFocus = gMenuPages[24].backFocus;
            }
            id = gMasterclassActive ? 26 : 25;
        }
        break;
    case 27: {
        MenuPage &p = gMenuPages[27];
        // Reset to the four fixed items first, otherwise each visit would append the reward items
        // again. With only the second reward the count is 5, and that template sits at index 4.
        p.count = 4;
        if (gRewardSpecialA) p.items[p.count++] = kMenuProfileTemplates[0];
        if (gRewardSpecialB) p.items[p.count++] = kMenuProfileTemplates[1];
        break;
    }
    case 19: gMenuPages[19].count = 4; break;
    case 21: gMenuPages[21].count = 5; break;
    case 36: FrontEndBuildPauseMenu(); break;
    case 40: gMenuPages[40].count = gDifficultyPreset == 1 ? 2 : 3; break;
    case 68:
        QKTimerStart(&gFrontEndIdleTimer);
        gFrontEndLayoutIndex = 0;
        curtain = false;
        break;
    default: break;
    }
    // The curtain is started only from state 0, so one already under way is not restarted.
    if (gFrontEndCurtainState == 0 && curtain) gFrontEndCurtainState = 1;

    MenuPage &page = gMenuPages[id];
    gMenuPageId = id;
    gCurrentMenuPage = &page;
    // Four items give (4 + 2) * 100 = 600. The count is clamped, so a bad one cannot produce a
    // huge delay.
    gMenuAppearDelay = uint32_t(std::clamp(page.count, 0, int32_t(MENU_PAGE_ITEMS)) + 2) * 100u;

    Widget *w = NewWidget();
    SetAnchor(w, QKWIDGET_ANCHOR_TOP_LEFT);
    w->x = gMenuColumnX + 35, w->y = gMenuTop;
    w->width = int32_t(gMenuItemWidth), w->height = PAGE_WIDGET_HEIGHT;
    w->activate = FrontEndNoAction;
    w->handler = FrontEndPageUpdate;
    w->draw = FrontEndPageDraw;
    w->user[PAGE_WORD_ID] = uint32_t(id);
    w->user[PAGE_WORD_FLAGS] = 0;
    w->user[PAGE_WORD_STAMP] = Now();
    // Has to be set before the widget is linked; only the pause menu gets it.
    if (id == 36) w->flags |= QKWIDGET_RUN_ON_LINK;
    // Stored before PageWork runs, because several pages use this widget as the parent of their
    // own.
    page.widget = w;
    QKWidgetsLink(w, nullptr);

    if (PageWork(id, page, focus)) FrontEndBuildItems(focus);
}

// Usable with no page open: the extras are still dropped, and the last page id then becomes -1.
// Since Forget clears each pointer, a repeated call does not close a widget twice.
void FrontEndClosePage()
{
    Forget(gKeyboardWidget);
    FrontEndCloseExtras();
    Forget(gHelmetPictureWidget);
    Forget(gLiveryPictureWidget);
    Forget(gDiskMessageWidget);
    Forget(gProfileSummaryWidget);
    if (MenuPage *page = gCurrentMenuPage) {
        Forget(page->widget);
        for (MenuItem &item : page->items) Forget(item.widget);
    }
    gLastMenuPageId = gMenuPageId;
    gMenuPageId = -1;
    gCurrentMenuPage = nullptr;
}

void FrontEndResolveReturnPage()
{
    gFrontEndCurtainAction = 0;
    const uint32_t L = gFrontEndLaunchState;
    // Only states 3, 4 and 7 get past this test. The rest set the curtain to state 4 and keep
    // their launch state.
    if (L < 3 || (L >= 5 && L != 7)) {
        gFrontEndCurtainState = 4;
        return;
    }
    gFrontEndCurtainState = 0;
    const int32_t s = gCurrentSession;
    gFrontEndLaunchState = s == SESSION_PRE_QUALIFY || s == SESSION_SCOREBOARD || s == SESSION_CARD_ALBUM ? 7 : 4;
}

// Returns 0 without changing anything when a masterclass sequence is already frozen, and 1 once
// the page has been requested.
uint32_t FrontEndOpenPauseMenu(uint32_t page)
{
    if (gMasterclassActive) {
        if (SequencerIsFrozen()) return 0;
        SequencerFreeze(1);
    }
    // Layout, overlay page and menu page are saved before FrontEndGotoPage, which can change the
    // layout and the page id.
    gPausedLayoutIndex = gFrontEndLayoutIndex;
    gPausedOverlayPage = HudOverlayGetPage();
    gPausedPageId = gMenuPageId;
    SplitScreenShowHud(0);
    FrontEndGotoPage(int32_t(page), 0);
    gFrontEndLayoutIndex = 1;
    gInRaceMenuState = 1;
    QKSoundPauseAll(1);
    return 1;
}

void FrontEndOpenSessionMenu()
{
    // The pause is a count, so this increment needs a matching decrement before the world runs
    // again.
    if (gActiveWorld) gActiveWorld->clock.paused++;
    // Bit 16 is removed and the remaining bits give the save kind, so a request of 18 becomes 2.
    gFrontEndSaveKind = gSessionMenuRequest & ~16u;
    gFrontEndAfterSave = 3;
    FrontEndOpenPauseMenu(59);
}

void FrontEndCloseMenu()
{
    gFrontEndResumeOnClose = 1;
    FrontEndClosePage();
    gInRaceMenuState = 2;
}

// Gives 0 only while the pause menu itself is current and no other page is waiting.
uint32_t FrontEndMenuClosable() { return gFrontEndPendingPage.set || gMenuPageId != 36 ? 1u : 0u; }

// The output must have PROFILE_NAME_SIZE bytes and must not overlap the name, since it is cleared
// before the copy. Longer names are cut one byte short of the field, which leaves room for the
// terminating zero.
void FrontEndCopyName(char *out, const char *name)
{
    // The rest of the field is cleared, so a profile written keeps no stale bytes.
    const size_t n = strnlen(name, PROFILE_NAME_SIZE - 1);
    std::memset(out, 0, PROFILE_NAME_SIZE);
    std::memcpy(out, name, n);
}
