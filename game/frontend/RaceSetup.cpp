/*
 * Fills the session variables for a launch. FrontEndSetupRace clears the per-launch state, then
 * hands over to a function chosen by the launch page, which typically makes a track current, sets
 * field and laps, and lets practice or qualifying override laps and mode. That order matters:
 * gRaceLaps is written twice, while gRaceLapsDefault keeps the race length. FrontEndResumeSession
 * reaches the same variables from the profile's saved record instead. A failed lookup goes through
 * Refuse, which leaves a message in gFrontEndSetupError and gives 0 for the caller to pass on.
 */
#include "game/frontend/RaceSetup.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/SetupPage.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuActions.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/race/Qualify.h"
#include "game/race/RaceStubs.h"
#include "game/race/Standings.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/HudOverlay.h"
#include "game/view/Views.h"

#include <cstdio>
#include <cstring>
#include <string>

uint32_t &gCurrentTrackIndex = gChosenTrackRecord;
uint32_t gRaceLengthChoice = 0;
uint32_t &gPreQualifyFlag = gQualifyHeld;
float gPracticeFuel = 0.5f;
uint32_t gFrontEndIntroPending = 0;
uint32_t &gSavedSessionKind = gSavedSessionRequest;
uint32_t gReplacedDriver = 0;
char gFrontEndSetupError[128] = {};

namespace {

enum : uint32_t {
    kMaxComputerCars = 39,   // 40 driver slots, the player's among them
    kSpecialEventCars = 32,
};

const char kHomeEvent[] = "Texas";
const char kSpecialEvent[] = "Varnholm";

// Page and item are not checked here, so callers must pass a pair that exists. The value is
// signed; a caller that casts a negative one to unsigned gets a very large number, which
// FrontEndLapsRule treats as the default length.
int32_t Value(int32_t page, int32_t item) { return gMenuPages[page].items[item].value; }

// Clamps to 0..39. A field size of 0 arrives as -1 and gives no cars; a field of 43 arrives as 42
// and gives 39.
uint32_t Cars(int32_t n) { return n < 0 ? 0u : n > int32_t(kMaxComputerCars) ? kMaxComputerCars : uint32_t(n); }

// Gives 0 so that a caller can refuse and return in one statement. The fixed text takes 32
// characters, so with both cuts (32 and 56) the message is at most 120 characters and fits the
// buffer with its terminator.
uint32_t Refuse(const char *what, const char *name)
{
    // The name is cut to what the message has room for.
    std::snprintf(gFrontEndSetupError, sizeof gFrontEndSetupError, "FrontEnd: the season has no %.32s \"%.56s\".",
                  what, name);
    // Printed through "%s" because the name may hold a percent sign, which must not be read as a
    // format.
    QKDebugPrint("%s", gFrontEndSetupError);
    return 0;
}

// The track record becomes current: its index, folder and variant.
void UseTrack(const SeasonTrackRecord *track)
{
    gCurrentTrackRecord = track;
    gCurrentTrackIndex = uint32_t(SeasonTrackIndex(track));
    // Text 1 is the name that VariantZero later hands to FrontEndFindTrack; the event lookup in
    // SingleRace uses text 0 instead.
    std::snprintf(gTrackName, sizeof gTrackName, "%s", SeasonText(track->texts[1]));
    gTrackVariant = track->variant;
}

// Practice and qualifying run on variant 0 of the track.
uint32_t VariantZero()
{
    // Already there: the current record stays. Otherwise the same track name is looked up again
    // with variant 0, and the index, name and variant are replaced together.
    if (gTrackVariant == 0) return 1;
    const SeasonTrackRecord *track = FrontEndFindTrack(gTrackName, 0);
    // The search gives the one-past-the-end pointer for "not found", so it must be compared before
    // it is used. On refusal the previous track stays current.
    if (track == gSeason.tracks + gSeason.trackCount) return Refuse("variant 0 of the track", gTrackName);
    UseTrack(track);
    return 1;
}

// Writes gCurrentEvent even when the name is not found; the index is then outside the season's
// count and the result is null.
const SeasonEventRecord *EventNamed(const char *name)
{
    gCurrentEvent = FrontEndFindEntry(name, 0);
    return gCurrentEvent < gSeason.eventCount ? SeasonEvent(gCurrentEvent) : nullptr;
}

// The event's track becomes current; null when the event or its track is
// missing.
const SeasonEventRecord *UseEvent(uint32_t index)
{
    const SeasonEventRecord *event = index < gSeason.eventCount ? SeasonEvent(index) : nullptr;
    const SeasonTrackRecord *track = SeasonEventTrack(event);
    // Checked before anything is written, so a bad index leaves the current event and track as
    // they were. Through UseEventNamed, however, gCurrentEvent has already been changed by
    // EventNamed.
    if (!track) return nullptr;
    gCurrentEvent = index;
    UseTrack(track);
    return event;
}

const SeasonEventRecord *UseEventNamed(const char *name)
{
    const SeasonEventRecord *event = EventNamed(name);
    return event ? UseEvent(gCurrentEvent) : nullptr;
}

// Has to run before Practice or PreQualify. Those replace gRaceLaps alone, and gRaceLapsDefault
// must still hold the race's own length when FrontEndSetupRace decides on gLongRace.
void Laps(uint32_t choice, int16_t defaultLaps)
{
    gRaceLaps = gRaceLapsDefault = FrontEndLapsRule(choice, defaultLaps);
    gRaceLengthChoice = choice;
}

void Direct()
{
    gGameOptions[23] = 1;
    gSessionDirectToRace = 0;
}

// The -1 in gRaceLaps replaces the count that Laps stored, so this comes after Laps.
void Practice()
{
    gGameMode = 1;
    gPracticeFuel = 0.5f;
    gRaceLaps = -1;
}

// Raises the flag that FrontEndSetupRace lowered at the start of the launch, and replaces
// gRaceLaps but not gRaceLapsDefault.
void PreQualify(int32_t laps)
{
    gPreQualifyFlag = 1;
    gGameMode = 2;
    gRaceLaps = laps;
}

// A race, or its qualifying first (two laps on variant 0).
uint32_t RaceOrQualify(bool qualify)
{
    if (qualify) {
        // Tried before the mode and laps are touched, so a track without a variant 0 refuses the
        // launch with both unchanged.
        if (!VariantZero()) return 0;
        PreQualify(2);
    } else {
        gGameMode = 3;
    }
    Direct();
    return 1;
}

// The single-race page, items 0 practice and 1 race.
uint32_t SingleRace()
{
    // The choice is an index into the season's track list. A negative or too large choice, or a
    // list count beyond the list's room, gives no track and refuses the launch.
    const int32_t choice = Value(2, 3);
    const uint32_t tracks = gSeasonTables.counts[SEASON_LIST_TRACKS];
    const SeasonTrackRecord *track = choice >= 0 && uint32_t(choice) < tracks && tracks <= SEASON_LIST_MAX_ROOM
                                         ? SeasonTrack(gSeasonTables.tracks[choice].firstRecord)
                                         : nullptr;
    if (!track) return Refuse("track of choice", std::to_string(choice).c_str());
    UseTrack(track);
    // One past the last event means that no event is current; the intro pass below replaces it
    // with the track's own event.
    gCurrentEvent = gSeason.eventCount;
    gGameOptions[20] = Cars(Value(2, 5));
    gGameOptions[21] = 1;
    const uint32_t difficulty = uint32_t(Value(2, 6));
    FrontEndApplyDifficulty(difficulty);
    Laps(uint32_t(Value(2, 4)), SeasonTrackDefaultLaps(track));
    gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(2, 2));
    if (gFrontEndLaunchItem == 0) {
        gFrontEndHomePage = 2;
        Direct();
        Practice();
        return VariantZero();
    }
    // Qualifying comes first at difficulty 2, or at difficulty 3 when item 4 of page 3 is 3. In
    // other cases the race starts directly with mode 3.
    if (!RaceOrQualify(difficulty == 2 || (difficulty == 3 && Value(3, 4) == 3))) return 0;
    // The set-up above runs in full on both passes. The first then overwrites mode 2 or 3 with 5
    // and raises the flag; the second lowers the flag and lets the mode stand. The next launch
    // therefore begins with an intro again.
    if (!gFrontEndIntroPending) {
        gCurrentEvent = FrontEndFindEntry(SeasonText(gCurrentTrackRecord->texts[0]), gTrackVariant);
        gGameMode = 5;
        gFrontEndIntroPending = 1;
    } else {
        gFrontEndIntroPending = 0;
    }
    return 1;
}

uint32_t ChampionshipEvent()
{
    // Selecting the current event again looks pointless but restores the event's own track record,
    // which an earlier practice or qualifying launch may have swapped for variant 0.
    const SeasonEventRecord *event = UseEvent(gCurrentEvent);
    if (!event) return Refuse("championship event", std::to_string(gCurrentEvent).c_str());
    Direct();
    // The field size counts the player, hence the minus one: a field of 30 gives 29 computer cars.
    // A feature event ignores the record and takes 32.
    gGameOptions[20] = gFeatureEvent ? uint32_t(kSpecialEventCars) : Cars(event->fieldSize - 1);
    gGameOptions[21] = 1;
    const uint32_t difficulty = uint32_t(Value(5, 3));
    FrontEndApplyDifficulty(difficulty);
    Laps(uint32_t(Value(5, 2)), event->laps);
    gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(5, 1));
    switch (gFrontEndLaunchItem) {
    case 0:
        Practice();
        return VariantZero();
    case 1:
        PreQualify(gFeatureEvent ? 4 : 2);
        return VariantZero();
    case 2:
        // A feature event answers item 2 with the four-lap qualifying set-up of item 1, but stays
        // on the event's own track variant.
        if (gFeatureEvent) {
            PreQualify(4);
            return 1;
        }
        if (difficulty == 2) {
            if (!VariantZero()) return 0;
            gPreQualifyFlag = 1;
            gRaceLaps = 2;
        }
        gQualifyLast = int32_t(gGameOptions[20]);
        QualifyInitTable();
        gGameMode = 3;
        return 1;
    default: return 1;
    }
}

uint32_t SpecialEventSetup()
{
    gReplacedDriver = FrontEndDriverChoiceTeam(905, Value(8, 1));
    gFeatureEvent = 1;
    gGameMode = 5;
    Direct();
    if (!UseEventNamed(kSpecialEvent)) return Refuse("event", kSpecialEvent);
    return 1;
}

// Looks up no event: it works on the track that SpecialEventSetup, or whatever ran before, left
// current. Items other than 0 and 1 leave the game mode as it was.
uint32_t SpecialEventHub()
{
    gReplacedDriver = FrontEndDriverChoiceTeam(905, Value(8, 1));
    Direct();
    gGameOptions[20] = kSpecialEventCars;
    gGameOptions[21] = 1;
    FrontEndApplyDifficulty(uint32_t(Value(8, 3)));
    if (!gCurrentTrackRecord) return Refuse("track", gTrackName);
    Laps(uint32_t(Value(8, 2)), SeasonTrackDefaultLaps(gCurrentTrackRecord));
    if (gFrontEndLaunchItem == 0) Practice();
    else if (gFrontEndLaunchItem == 1) PreQualify(4);
    return 1;
}

uint32_t MainMenu()
{
    const SeasonEventRecord *event = UseEventNamed(kHomeEvent);
    if (!event) return Refuse("event", kHomeEvent);
    gGameOptions[20] = Cars(event->fieldSize - 1);
    gGameOptions[21] = 1;
    const uint32_t difficulty = uint32_t(Value(70, 3));
    FrontEndApplyDifficulty(difficulty);
    // The reduced menu has a fixed length of ten laps and does not pass through FrontEndLapsRule.
    gRaceLaps = gRaceLapsDefault = 10;
    gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(70, 2));
    if (gFrontEndLaunchItem == 0) {
        gGameMode = 1;
        Direct();
        gPracticeFuel = 0.5f;
        gRaceLaps = -1;
        if (!VariantZero()) return 0;
    } else if (gFrontEndLaunchItem == 1 && !RaceOrQualify(difficulty == 2)) {
        return 0;
    }
    // Only the first launch after start-up plays the race intro.
    if (!gFrontEndIntroPending) {
        // Replaces whatever mode was set above, practice included. This function does not lower
        // the flag, so a later launch from this page keeps its real mode.
        gGameMode = 5;
        gFrontEndIntroPending = 1;
    }
    return 1;
}

// A team value that is negative or outside the list selects the custom team, where both names are
// the profile's one.
void PlayerTeam()
{
    const int32_t team = Value(29, 2);
    const uint32_t teams = gSeasonTables.counts[SEASON_LIST_TEAMS];
    const SeasonTeamRecord *record = team >= 0 && uint32_t(team) < teams && teams <= SEASON_LIST_MAX_ROOM
                                         ? SeasonTeam(gSeasonTables.teams[team])
                                         : nullptr;
    if (record) {
        gPlayerTeamNames[0] = SeasonText(record->text2);
        gPlayerTeamNames[1] = SeasonText(record->text3);
    } else {
        gPlayerTeamNames[0] = gPlayerTeamNames[1] = gProfile.record.teamName;
    }
    gPlayerDriverChoice = Value(29, 4);
}

} // namespace

// Choices above 3 give the default. With a default of 200, choice 2 gives 50 and choice 3 gives
// 100. The divisions round down, so a default of 3 with choice 2 gives 0, which the last line
// raises to 1.
int32_t FrontEndLapsRule(uint32_t choice, int16_t defaultLaps)
{
    int32_t laps = defaultLaps;
    switch (choice) {
    case 0: laps = 10; break;
    case 1: laps = 20; break;
    case 2: laps = defaultLaps / 4; break;
    case 3: laps = defaultLaps / 2; break;
    default: break;
    }
    // A race has at least one lap, whatever a short or damaged default gives.
    return laps < 1 ? 1 : laps;
}

// Null gives 0, which FrontEndLapsRule turns into one lap when the default is chosen.
int16_t SeasonTrackDefaultLaps(const SeasonTrackRecord *track)
{
    return track ? track->defaultLaps : int16_t(0);
}

void FrontEndChoosePlayerTeam() { PlayerTeam(); }

uint32_t FrontEndSetupRace()
{
    gFrontEndSetupError[0] = 0;
    gAICarCount = gGameOptions[20];
    // The page functions only ever raise this flag, so it must be cleared before one of them runs;
    // gLongRace below follows the same rule.
    gPreQualifyFlag = 0;
    gGameOptions[24] = 1;
    gSplitScreenChosenLayout = 0;
    gLongRace = 0;
    SessionClearPitPlans();
    HudDriverIntroReset();
    FrontEndApplyPlayerCar();
    uint32_t ok = 1;
    // Pages without a case succeed with the state just reset. Pages 18 and 46 look nothing up and
    // cannot be refused.
    switch (gFrontEndLaunchPage) {
    case 2: ok = SingleRace(); break;
    case 6: ok = ChampionshipEvent(); break;
    case 8: ok = SpecialEventSetup(); break;
    case 9: ok = SpecialEventHub(); break;
    case 18:
        gMasterclassLesson = uint32_t(gFrontEndLaunchItem);
        gGameMode = 7;
        break;
    case 46: gGameMode = 8; break;
    case 70: ok = MainMenu(); break;
    default: break;
    }
    // Tests the default and not gRaceLaps, which may by now be -1, 2 or 4 for practice or
    // qualifying. A 20-lap race is not long, a 21-lap race is.
    if (ok && gRaceLapsDefault != -1 && gRaceLapsDefault >= 21) gLongRace = 1;
    return ok;
}

uint32_t FrontEndUseFirstEvent()
{
    if (!UseEvent(0)) return Refuse("first event", "0");
    gGameOptions[20] = 0;
    return 1;
}

uint32_t FrontEndStartChampionship()
{
    if (!FrontEndUseFirstEvent()) return 0;
    gSeasonMode = 1;
    gGameMode = 5;
    // Comes after the event lookup, so a season without a usable first event leaves the standings
    // alone.
    StandingsReset();
    return 1;
}

// Kind 4 reads the driver choice from page 2, kind 8 from page 8, other kinds from page 5. Call it
// after the track is current, because the player's set-up is found by that track's id.
void FrontEndSetupEventDriver(uint32_t kind)
{
    gSplitScreenChosenLayout = 0;
    gGameOptions[21] = 1;
    gSetupSlot = 1;
    gPlayerTrackRecord = gCurrentTrackRecord ? PlayerProfileFindTrackRecord(gCurrentTrackRecord->trackId) : nullptr;
    // Points into the profile's track record and is no copy, so a write through it changes the
    // profile.
    gPlayerSetup = gPlayerTrackRecord ? &gPlayerTrackRecord->qualifySetup : nullptr;  // the record + 180 bytes
    if (kind == 4) {
        gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(2, 2));
    } else if (kind == 8) {
        gReplacedDriver = FrontEndDriverChoiceTeam(905, Value(8, 1));
        gFeatureEvent = 3;
    } else {
        gReplacedDriver = FrontEndDriverChoiceTeam(841, Value(5, 1));
        // The range test keeps an event index that is out of range from matching a lookup that
        // also found nothing.
        if (gCurrentEvent == FrontEndFindEntry(kSpecialEvent, 0) && gCurrentEvent < gSeason.eventCount)
            gFeatureEvent = 3;
    }
    // With no computer driver to replace, the player drives for the team of the player page.
    if (!gReplacedDriver) PlayerTeam();
    gQKRunAbort = 1;
    gFrontEndCurtainState = 0;
    gFrontEndLayoutIndex = 0;
    gFrontEndLaunchState = 3;
}

uint32_t FrontEndResumeSession(uint32_t action)
{
    gFrontEndSetupError[0] = 0;
    switch (action) {
    case 16:
    case 17:
        if (!UseEvent(gProfile.record.seasonEvent))
            return Refuse("championship event", std::to_string(gProfile.record.seasonEvent).c_str());
        // Action 16 begins the saved event with its intro, action 17 goes straight to the race.
        gGameMode = action == 16 ? 5 : 3;
        FrontEndSetupEventDriver(2);
        gSeasonMode = 1;
        if (action == 16) gPendingSessionRequest = 1;
        else gSavedSessionKind = 2;
        break;
    case 18: {
        const SeasonTrackRecord *track = SeasonTrack(gProfile.record.qualifyTrack);
        if (!track) return Refuse("saved track", std::to_string(gProfile.record.qualifyTrack).c_str());
        UseTrack(track);
        // Must follow UseTrack, which has just set the variant from the track record; the saved
        // session's variant takes precedence.
        gTrackVariant = gProfile.record.qualifyVariant;
        gCurrentEvent = gSeason.eventCount;
        gGameMode = 3;
        FrontEndSetupEventDriver(4);
        gSavedSessionKind = 4;
        break;
    }
    case 19:
        if (!UseEventNamed(kSpecialEvent)) return Refuse("event", kSpecialEvent);
        gGameMode = 3;
        FrontEndSetupEventDriver(8);
        gSavedSessionKind = 8;
        break;
    // Other actions change nothing beyond the cleared message and still count as success.
    default: return 1;
    }
    gQKRunAbort = 1;
    return 1;
}
