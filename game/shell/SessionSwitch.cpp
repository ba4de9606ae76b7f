// The session switch: the old session torn down, the new one built (race
// options, track, cars and the other objects of the game world, HUD layout,
// sequences, front-end pages, music), in one fixed order. Only the main loop
// and the start-up call it, between frames.
#include "game/shell/Session.h"

#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"
#include "engine/QKTimer.h"
#include "game/cars/CarRecordStubs.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Garage.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/Podium.h"
#include "game/frontend/SetupPage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "game/race/Standings.h"
#include "game/race/Qualify.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Instances.h"
#include "game/view/HudOverlay.h"
#include "game/view/Speech.h"
#include "game/view/Views.h"
#include "platform/crt/crt_rand.h"

#include <cstdio>

// Carries the game from one session to the next. SessionSwitch turns a request into a target
// session, ends the old session, then loads, builds and starts the new one while gLoadingDepth is
// raised. The helpers in the unnamed namespace each do one stage and share state through globals
// such as gCurrentSession, gSessionFlags, gGameMode and gRaceOptions[0], so a step moved earlier
// or later may read the old session's values. The track is chosen before it is loaded, loads are
// waited for before the views and content are set up, and music starts last.
uint32_t gReplayRestoring = 0;
uint32_t gGameMode = 0;
uint32_t gSessionIntroMark = 0;
uint32_t gSessionSwitchCount = 0;
int32_t gPodiumNumber = 0;

namespace {

enum : int32_t {
    kPageMain = 70,
    kPageSeason = 6,
    kPageFeatureEvent = 9,
    kPageAlbumReturn = 27,
    kPageAward = 59,
    kPageQualifySheet = 41,
    kPageScoreBoard = 43,
    kPageAwardCard = 44,
    kPagePodium = 45,
    kPageGarage = 47,
    kPageAlbum = 28,
};

constexpr uint32_t kMasterclassFromGarage = 0x400000;
constexpr uint32_t kReplayRecording = REPLAY_RECORDING;

// The low 16 bits pick the record, then the whole handle must match the one stored there. Handle
// 0x00030012 picks record 0x12 and gives null if that record now holds 0x00040012, so a stale
// handle never reaches a newer object.
QKGameObject *LiveObject(uint32_t handle)
{
    QKGameObject *o = handle == QK_NO_OBJECT ? nullptr : QKGameObjectGetRecord(handle & 0xffffu);
    return o && o->objectClass && o->handle == handle ? o : nullptr;
}

// The object of a class in the game world, or null.
QKGameObject *FindInGameWorld(const QKGameObjectClass *c)
{
    for (QKGameObject *o = gActiveWorld->head; o; o = o->next)
        if (o->objectClass == c) return o;
    return nullptr;
}

// Does nothing once the handle is cleared, so it can be called repeatedly. The system world is
// current only for the destruction; the caller's world is put back afterwards.
void DestroySequence()
{
    if (gSequenceObject == QK_NO_OBJECT) return;
    QKWorld *previous = gQKCurrentWorld;
    QKGameObjectSelectWorld(&gSystemWorld);
    if (QKGameObject *o = LiveObject(gSequenceObject)) QKGameObjectDestroy(o);
    // Cleared even when LiveObject found nothing, which drops a stale handle.
    gSequenceObject = QK_NO_OBJECT;
    QKGameObjectSelectWorld(previous);
}

// The pause is a count, not a flag: each call takes off one level, and the test stops it from
// going below zero.
void LowerPaused(QKWorld *world)
{
    if (world->clock.paused) world->clock.paused--;
}

// Runs whole frames from inside the switch until no load is pending. Quitting also ends the wait,
// so the caller may go on with loads unfinished.
void DrawUntilLoaded()
{
    while (MainLoadsPending() && !gQKQuit) MainFrame();
}

const SeasonTrackRecord *EventTrack()
{
    return SeasonEventTrack(SeasonEvent(gCurrentEvent));
}

// A null record keeps the track chosen before. The text copied to gTrackName also serves as the
// directory of the track's sequence files, and is cut if it does not fit.
void TakeTrack(const SeasonTrackRecord *track)
{
    if (!track) return;
    gCurrentTrackRecord = track;
    std::snprintf(gTrackName, sizeof gTrackName, "%s", SeasonText(track->texts[1]));
    gTrackVariant = track->variant;
}

// A spectator race wins over the track-sound flag. With the flag set, gGameOptions[21] at 2 gives
// layout 3 and at 1 gives layout 2; without it the answer is 1. Sessions not listed get -1.
int32_t HudLayoutFor(int32_t session)
{
    switch (session) {
    case SESSION_MASTERCLASS: return gMasterclassHudLayout;
    case SESSION_TIMEDEMO: return 4;
    case SESSION_PRACTICE:
    case SESSION_QUALIFY:
    case SESSION_RACE:
        if (gSpectatorRace) return 5;
        if (gSessionFlags & SESSION_FLAG_TRACK_SOUND) return gGameOptions[21] > 1 ? 3 : 2;
        return 1;
    default: return -1;
    }
}

void ApplyHudLayout(int32_t layout)
{
    if (SplitScreenInUse()) SplitScreenApplyHudLayout(layout);
    else HudPanelsApplyLayout(gMainView, layout);
    gHudLayout = layout;
}

void PlayAttract()
{
    if (!gCurrentTrackRecord) return;
    char name[300];
    std::snprintf(name, sizeof name, "%s\\attract%d.seq", gTrackName, gTrackVariant);
    // Saved and put back around the call, so the mode comes out as it went in whatever playing the
    // sequence does to it.
    const uint32_t mode = gGameMode;
    gSessionIntroMark = 0;
    SessionPlaySequence(name, -1);
    gGameMode = mode;
}

void PlayRaceIntro()
{
    char name[300];
    std::snprintf(name, sizeof name, "%s\\intro%d\\intro%d.seq", gTrackName, gTrackVariant, gTrackVariant);
    const uint32_t mode = gGameMode;
    // A zero result means the intro did not start, and the track's attract sequence is tried
    // instead. The mark below is set whichever of them played.
    if (!SessionPlaySequence(name, -1)) {
        std::snprintf(name, sizeof name, "%s\\attract%d.seq", gTrackName, gTrackVariant);
        SessionPlaySequence(name, -1);
    }
    gSessionIntroMark = 1;
    gGameMode = mode;
}

void EnterGarage()
{
    QKGameObjectCreate(&gGameControlClass, 0);
    // The global changes only when the object was created; otherwise it keeps its former value.
    if (QKGameObject *dynamics = QKGameObjectCreate(&gQKDynamicsClass, 0)) gDynamicsWorld = dynamics;
    const SeasonTrackRecord *t = gCurrentTrackRecord;
    ProfileTrackRecord *record = t ? PlayerProfileFindTrackRecord(t->trackId) : nullptr;
    // Stays null when there is no current track or the profile has no record for it, so the car is
    // then created without a stored setup.
    const CarSetup *setup = record ? &record->raceSetup : nullptr;
    const uint32_t team = gMasterclassActive ? 51 : gLocalPlayerTeam[0];
    const int32_t slot = GameControlCreatePlayerCar(1, reinterpret_cast<const uint8_t *>(gProfile.startRecord),
                                                    setup, team, gProfile.record.driverName,
                                                    gProfile.record.teamName, 2);
    // A negative slot means no car was made, and the player's slot and input binding stay as they
    // were.
    if (slot >= 0) {
        gLocalPlayerSlot[0] = slot;
        gDriverSlots[slot].inputIndex = 0;
    }
    GarageEnter();
    FrontEndGotoPage(kPageGarage, 0);
}

void StartContent(int32_t session, int32_t previous)
{
    switch (session) {
    case SESSION_FRONTEND: PlayAttract(); break;
    case SESSION_MASTERCLASS:
        if (previous == SESSION_GARAGE) gRaceOptions[0] |= kMasterclassFromGarage;
        MasterclassRunStep();
        if (previous == SESSION_GARAGE) MasterclassApplyGarageSetup();
        break;
    case SESSION_TIMEDEMO:
        SessionPlaySequence(kTimeDemoSequence, -1);
        break;
    case SESSION_SEASON_INTRO: SeasonIntroCreate(); break;
    case SESSION_RACE_INTRO: PlayRaceIntro(); break;
    case SESSION_PRE_QUALIFY: FrontEndGotoPage(kPageQualifySheet, 0); break;
    case SESSION_QUALIFY: LapTimesResetLastLaps(); break;
    case SESSION_QUALIFY_DEBRIEF:
        // A front-end request of 9 leaves the page alone.
        if (gFrontEndRequest != 9) FrontEndGotoPage(kPageQualifySheet, 0);
        break;
    case SESSION_PODIUM: {
        char name[64];
        // SessionSwitch has drawn gPodiumNumber by now; 5 gives "seqs\Podium5.seq".
        std::snprintf(name, sizeof name, "seqs\\Podium%d.seq", gPodiumNumber);
        SessionPlaySequence(name, -1);
        FrontEndGotoPage(kPagePodium, 0);
        break;
    }
    case SESSION_SCOREBOARD:
        gScoreBoardShown = 1;
        FrontEndGotoPage(kPageScoreBoard, 0);
        break;
    case SESSION_AWARD_CARD: FrontEndGotoPage(kPageAwardCard, 0); break;
    case SESSION_CARD_ALBUM: FrontEndGotoPage(kPageAlbum, 0); break;
    case SESSION_GARAGE: EnterGarage(); break;
    default: break;
    }
}

void EnterFrontEnd(int32_t previous)
{
    // With 1, the next SessionSetupViews takes the single-view path until something raises the
    // value again.
    gGameOptions[21] = 1;
    QKGameObjectSelectWorld(&gSystemWorld);
    int32_t page = gFrontEndRememberedPage;
    // The tests run in order of priority: no profile yet, season, feature event, return from the
    // album, and last the remembered page.
    if (!gProfileChosen) {
        gMenuMode = 1;
        PlayerProfileLoad(0);
        page = kPageMain;
    } else if (gSeasonMode) {
        page = kPageSeason;
    } else if (gFeatureEvent) {
        page = kPageFeatureEvent;
    } else if (previous == SESSION_CARD_ALBUM) {
        page = kPageAlbumReturn;
    }
    RewardsUpdateFlags();
    // The award page pushes the chosen page aside, which is remembered so that the front end can
    // return to it. The season position is not noted in the profile on such an entry.
    if (gFrontEndProfileFlags & FRONTEND_PROFILE_AWARD_PENDING) {
        gFrontEndRememberedPage = page;
        page = kPageAward;
    } else if (gSeasonMode && gCurrentEvent < gSeason.eventCount) {
        gProfile.record.marks |= PROFILE_MARK_SEASON;
        gProfile.record.seasonEvent = uint8_t(gCurrentEvent);
    }
    FrontEndGotoPage(page, 0);
}

// Table value 10 is a placeholder resolved from the garage bit. Its result still passes the test
// for 5, so a gMasterclassMenuMode of 5 becomes 0 when option bit 0x4 is clear.
uint32_t MenuModeFor(int32_t session)
{
    if (gReplayState & REPLAY_PLAYBACK) return 0;
    uint32_t mode = gSessionFlow[session].menuMode;
    if (mode == 10) mode = (gRaceOptions[0] & kMasterclassFromGarage) ? gMasterclassMenuMode : 0;
    if (mode == 5 && !(gRaceOptions[0] & 0x4)) mode = 0;
    return mode;
}

// The in-race overlay's panel for the session: a grid start introduces the
// field on the grid, the race shows its information; leaving them takes the
// race's panels away (the front end sets its own).
void SetOverlayPanel(int32_t previous, int32_t next)
{
    if (next == SESSION_PRE_RACE && (gRaceOptions[0] & 0x4)) {
        gFrontEndLayoutIndex = 5;
    } else if (next == SESSION_RACE) {
        // A start taken before the introduction's last card: the TV shot of
        // a grid car would stay for the whole race.
        if (gFrontEndLayoutIndex == 5) HudDriverIntroEnd();
        gFrontEndLayoutIndex = 4;
    } else if (previous == SESSION_PRE_RACE || previous == SESSION_RACE) {
        // Only panels 4, 5 and 8 are taken away; another value set elsewhere survives.
        if (gFrontEndLayoutIndex == 4 || gFrontEndLayoutIndex == 5 || gFrontEndLayoutIndex == 8)
            gFrontEndLayoutIndex = 0;
    }
}

// Called after the last wait for loads, so the frames drawn during that wait are already behind
// the clocks when they are set.
void ResyncClocks()
{
    for (QKWorld *w : {gActiveWorld, &gSystemWorld, &gCameraWorld}) {
        w->clock.time = w->clock.current;
        QKTimerResync(&w->clock);
    }
}

// The time demo's figures, from entering "TimeDemo" to leaving it.
struct TimeDemoRun {
    // The frame number at the start, not a count; EndTimeDemo subtracts it from the current one.
    uint32_t frames;
    uint32_t startMs;
};
TimeDemoRun sTimeDemo = {0, 0};

void StartTimeDemo()
{
    sTimeDemo.frames = gMainFrameNumber;
    sTimeDemo.startMs = QKTimerGetTime();
    gGameControlShowFrameRate = 1;
}

void EndTimeDemo()
{
    const uint32_t frames = gMainFrameNumber - sTimeDemo.frames;
    const uint32_t ms = QKTimerGetTime() - sTimeDemo.startMs;
    gGameControlShowFrameRate = 0;
    gTimeDemoFrames = frames;
    gTimeDemoMs = ms;
    // 1800 frames in 30000 ms print as 60.0 fps. A run of 0 ms prints 0.0 instead of dividing by
    // zero.
    QKDebugPrint("TimeDemo: %u frames, %u ms, %.1f fps", frames, ms, ms ? double(frames) * 1000.0 / double(ms) : 0.0);
}

}  // namespace

uint32_t gTimeDemoFrames = 0;
uint32_t gTimeDemoMs = 0;
uint32_t gGameControlShowFrameRate = 0;
const char kTimeDemoSequence[] = "Seqs\\TimeDemo.seq";

// The pending request is cleared at the start, not the end, so one raised while the switch runs is
// not wiped here.
void SessionSwitch(uint32_t request)
{
    // 1 to 3: the new session; a request that leads nowhere changes nothing.
    gPendingSessionRequest = 0;
    const int32_t next = SessionRequestTarget(request, gCurrentSession);
    if (next < 0 || next >= SESSION_COUNT) {
        QKDebugPrint("Session: request %u leads nowhere from %s", request, SessionName(gCurrentSession));
        return;
    }
    gPreviousSession = gCurrentSession;
    const int32_t previous = gPreviousSession;
    gCurrentSession = next;
    gSessionCopy = next;
    // Music that does not suit the new session stops here, and the new list is set only at the
    // end. A list both sessions share is not stopped.
    if (gSessionFlow[next].music != gMusicList && gMusicList != MUSIC_NONE) SessionSetMusic(MUSIC_NONE);
    // Asking for the current session ends here: gPreviousSession now equals gCurrentSession, but
    // nothing is torn down or rebuilt.
    if (next == previous) return;

    // 4, 5: the old session's end.
    gSessionSwitching = 1;
    gSessionSwitchCount++;
    gReplayRestoring = 0;
    // Race control hears of the change while its object and the old world still exist; a
    // fresh-world session stops that world further down.
    if (QKGameObject *rc = FindInGameWorld(&gRaceControlClass)) RaceControlSessionChange(rc, previous, next);
    DestroySequence();
    if (previous == SESSION_QUALIFY) QualifyEndAttempt();
    if (previous == SESSION_TIMEDEMO) EndTimeDemo();
    // Worked out now, because gGameMode may change before the value is used near the end.
    const bool returnPage = ((previous == SESSION_INIT || previous == SESSION_FRONTEND) && next != SESSION_FRONTEND) ||
                            (gGameMode == 5 && next == SESSION_RACE_INTRO);
    const bool frontEndEntry = next == SESSION_FRONTEND && previous != SESSION_FRONTEND;

    // 6, 7: the log line, the options and the flags' facts.
    QKDebugPrint("Session: gPreviousSession: %s, NewSession: %s", SessionName(previous), SessionName(next));
    SessionSetRaceOptions(next);
    const uint32_t flags = SessionGetFlags(next);
    const bool restart = (flags & SESSION_FLAG_FRESH_WORLD) != 0;
    gHideHud = (flags & SESSION_FLAG_HUD) ? 0 : 1;
    gRecordSession = (flags & SESSION_FLAG_RECORD) ? 1 : 0;
    gCarsHeld = (flags & SESSION_FLAG_CARS_HELD) ? 1 : 0;
    gFastForward = 0;

    // 8 to 10.
    if (gGameMode == 5) TakeTrack(EventTrack());
    // Held across the teardown and the rebuild, and paired with GameControlReleaseCarResources
    // after the content has started.
    GameControlAcquireCarResources();
    if (restart) {
        MainStopRaceWorld();
        DestroySequence();
    }
    LowerPaused(gActiveWorld);
    LowerPaused(&gCameraWorld);
    if (frontEndEntry) PitRadioReset();

    // 11, 12.
    QKGameObjectSelectWorld(gActiveWorld);
    // Until this line gSessionFlags still describes the old session, so the teardown above runs
    // under the old flags.
    gSessionFlags = flags;
    if (next == SESSION_PRE_RACE && (gRaceOptions[0] & 0x4)) {
        // The grid introduction is recorded even without the record flag. This has to come before
        // the replay state is set from gRecordSession below.
        gRecordSession = 1;
        HudDriverIntroReset();
    }
    if (!(gReplayState & REPLAY_PLAYBACK)) {
        if ((gSessionFlags & SESSION_FLAG_RESET_REPLAY) || next == SESSION_FRONTEND) ReplayReset();
        if (gRecordSession) gReplayState |= kReplayRecording;
        else gReplayState &= ~kReplayRecording;
    }

    // 13 to 16: the lesson, the track.
    if (next == SESSION_MASTERCLASS) MasterclassLoadScript(gMasterclassLesson + (previous == SESSION_GARAGE ? 8 : 0));
    // An event decides the track if there is one, then the chosen record if its index is in range;
    // otherwise the current track stays.
    if (next == SESSION_PRE_RACE) {
        if (gSeasonMode || gFeatureEvent) TakeTrack(EventTrack());
        else if (gChosenTrackRecord < gSeason.trackCount) TakeTrack(&gSeason.tracks[gChosenTrackRecord]);
    }
    SetupSetWingScales();
    gLoadingDepth++;
    SessionLoadTrack(gTrackVariant);

    // 17, 18: podium, garage, speech.
    if (next == SESSION_PODIUM) {
        // Special events draw 4 to 7, ordinary races 1 to 3, and a feature event takes 0 without a
        // draw. A random value of 10 gives 6 in the first case and 2 in the second.
        gPodiumNumber = gEventType ? int32_t(CrtRand() % 4) + 4 : !gFeatureEvent ? int32_t(CrtRand() % 3) + 1 : 0;
        PodiumStart(uint32_t(gPodiumNumber));
    }
    if (previous == SESSION_PODIUM) PodiumStop();
    if (next == SESSION_GARAGE) {
        gGarageReturnSession = previous;
        GarageSceneBegin();
    }
    if (previous == SESSION_GARAGE) GarageSceneEnd();
    if (gSessionFlags & SESSION_FLAG_PIT_RADIO) {
        char bank[32];
        // A language number outside the table falls back to entry 0.
        const char letter = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][gLanguage < LANGUAGE_COUNT ? gLanguage : 0];
        std::snprintf(bank, sizeof bank, "Sound\\PitRad%c", letter);
        SpeechLoadBank(bank);
    } else {
        SpeechUnloadBank();
    }

    // 19, 20: streaming, the views.
    DrawUntilLoaded();
    // Selected again because the frames run during the wait may leave another world current.
    QKGameObjectSelectWorld(gActiveWorld);
    if (next == SESSION_PRE_RACE) gRaceLaps = gRaceLapsDefault;
    if (restart) {
        MainRestartClock(gActiveWorld);
        MainRestartClock(&gCameraWorld);
        // Both worlds are held paused while the content is built; the LowerPaused calls near the
        // end take this level off again.
        gActiveWorld->clock.paused++;
        gCameraWorld.clock.paused++;
        SessionSetupViews();
    }

    // 21, 22: the HUD layout, the race objects.
    if (!(gReplayState & REPLAY_PLAYBACK)) ApplyHudLayout(HudLayoutFor(next));
    // gRaceObjectsCreated keeps a second session of the same race from creating the objects twice.
    if ((gSessionFlags & SESSION_FLAG_RACE_OBJECTS) && !gRaceObjectsCreated)
        SessionCreateRaceObjects(gSpectatorRace || gGameMode == 5 ? 0 : gGameOptions[21], next);

    // 23, 24: race control, the session's content.
    if (QKGameObject *rc = FindInGameWorld(&gRaceControlClass)) RaceControlSessionStart(rc, next);
    else RaceCountdownClear(&gRaceRestartCountdown);
    // The bit is rebuilt on each switch, so it stands only for a Masterclass entered from the
    // garage. MenuModeFor and the overlay test below read it.
    gRaceOptions[0] &= ~kMasterclassFromGarage;
    if (next == SESSION_MASTERCLASS && previous == SESSION_GARAGE) gRaceOptions[0] |= kMasterclassFromGarage;
    StartContent(next, previous);
    if (next == SESSION_TIMEDEMO) StartTimeDemo();

    // 25, 26.
    if (frontEndEntry) EnterFrontEnd(previous);
    LapTimesSetStartStamp(gActiveWorld->clock.time);
    GameControlReleaseCarResources();

    // 27 to 31.
    DrawUntilLoaded();
    ResyncClocks();
    if (returnPage && next != SESSION_SEASON_INTRO) FrontEndResolveReturnPage();
    // 10 active cars give 0.6, and 20 or more reach the cap of 1. Level and target are set
    // together, so the crowd starts at its target.
    const float excitement = 0.04f * float(gActiveCount + 5);
    gCrowdExcitement.level = gCrowdExcitement.target = excitement < 1.0f ? excitement : 1.0f;
    gLoadingDepth--;
    if (restart) {
        LowerPaused(gActiveWorld);
        LowerPaused(&gCameraWorld);
    }

    // 32 to 35: menu mode, overlay, input, music.
    if (gProfileChosen) gMenuMode = MenuModeFor(next);
    if (!(gRaceOptions[0] & kMasterclassFromGarage))
        HudOverlaySetMode(next == SESSION_PRACTICE ? 1 : next == SESSION_QUALIFY ? 2 : 0);
    SetOverlayPanel(previous, next);
    // Tests the flag and not gRecordSession, which the grid introduction raises on its own.
    if (gSessionFlags & SESSION_FLAG_RECORD) FrontEndBindInputs();
    else FrontEndResetInput();
    SessionSetMusic(gSessionFlow[next].music);
    gSessionSwitching = 0;
}

// Takes back a change made to gCurrentSession alone, since a switch sets both. The range test
// keeps a bad copy from becoming an index into the session tables.
void SessionRestoreCopy()
{
    if (gSessionCopy >= 0 && gSessionCopy < SESSION_COUNT) gCurrentSession = gSessionCopy;
}

void SessionSetupViews()
{
    if (!gMainView) return;
    if (gGameOptions[21] <= 1) {
        SplitScreenFree();
        ViewSetListener(gMainView, 1);
        ViewAttachCamera(gMainView, GameControlSlotHandle(gViewedDriver), -1);
        return;
    }
    // A layout the player chose, if nonzero, wins. Otherwise gGameOptions[21] at 2 gives the
    // stacked split and anything higher gives quarters.
    ViewSetListener(gMainView, 0);
    SplitScreenSetMode(gSplitScreenChosenLayout ? gSplitScreenChosenLayout
                                                : gGameOptions[21] == 2 ? uint32_t(SPLIT_SCREEN_STACKED)
                                                                         : uint32_t(SPLIT_SCREEN_QUARTERS));
}
