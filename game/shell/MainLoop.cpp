#include "game/shell/MainLoop.h"

#include "game/cars/Car.h"
#include "game/shell/PlayerProfile.h"
#include "game/view/Camera.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "game/shell/Main.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"

#include <cstdio>

// The live object a handle names, or null.
static QKGameObject *LiveObject(uint32_t handle)
{
    QKGameObject *o = handle == QK_NO_OBJECT ? nullptr : QKGameObjectGetRecord(handle & 0xffffu);
    return o && o->objectClass && o->handle == handle ? o : nullptr;
}

uint32_t gPendingSessionRequest = 1;
uint32_t gSessionMenuRequest = 0;
uint32_t gSavedSessionRequest = 0;
uint32_t gSeekRequested = 0;
uint32_t gSeekTarget = 0;
uint32_t gSeekCleanupGame = 0;
uint32_t gSeekCleanupCamera = 0;
uint32_t gFastForward = 0;
uint32_t gLoadingDepth = 0;
uint32_t gScreenDumpRequested = 0;

uint32_t gMainCarResourcesHeld = 0;
int32_t gClipPreset = -1;
float gCameraNearDistance = 10000.0f;
uint32_t gMainFrameNumber = 0;
uint32_t gMainPassLimit = 0;
void (*gMainPassHook)() = nullptr;
QKFileDescriptor gScreenDumpFile = 0;
char gScreenDumpPath[QK_FILE_PATH_SIZE] = "";

enum : uint32_t {
    kSavedPractice = 2,
    kSavedRace = 8,
    kPauseMenuPage = 36,
    kGameModeReplay = 6,
    kCameraModePit = 19,
    kFastForwardStep = 40,
    // Fast-forward runs without frames; the window's messages are still taken
    // this often, so a close request ends it.
    kFastForwardPumpMs = 100,
    kFrameDumpNumbers = 10000,
};

// The state in force before replay playback began.
static uint32_t sPlaybackGameMode = 0;
static uint32_t sPlaybackCameraMode = 0;
static int32_t sPlaybackPlayer = -1;
static int32_t sPlaybackViewed = -1;
static float sPresetNear = 0.0f;  // the near distance preset 0 was last applied with
static uint32_t sDumpCounter = 0;  // "OVX.screenDumpCounter" as last read
static uint32_t sDumpSkip = 0;     // frame numbers skipped because their dump existed

void MainLoopReset()
{
    sPlaybackGameMode = 0;
    sPlaybackCameraMode = 0;
    sPlaybackPlayer = sPlaybackViewed = -1;
    sPresetNear = 0.0f;
    sDumpSkip = 0;
    gMainFrameNumber = 0;
    gClipPreset = -1;
}

// ------------------------------------------------------------ resources

void MainAcquireCarResources()
{
    if (gMainCarResourcesHeld) return;
    GameControlAcquireCarResources();
    gMainCarResourcesHeld = 1;
}

void MainReleaseCarResources()
{
    if (!gMainCarResourcesHeld) return;
    GameControlReleaseCarResources();
    gMainCarResourcesHeld = 0;
}

void MainRestartClock(QKWorld *world)
{
    uint32_t paused = world->clock.paused;
    QKTimerStart(&world->clock);
    world->clock.paused = paused;
}

// Destroys every car and object of the game world.
static void EmptyGameWorld()
{
    QKGameObjectSelectWorld(gActiveWorld);
    GameControlDestroyAllCars();
    QKGameObjectDestroyAll();
}

static void EmptyCameraWorld()
{
    QKGameObjectSelectWorld(&gCameraWorld);
    QKGameObjectDestroyAll();
}

// Both worlds emptied and reset, their clocks restarted.
static void EmptyWorlds()
{
    EmptyGameWorld();
    EmptyCameraWorld();
    QKGameObjectResetWorld(gActiveWorld);
    QKGameObjectResetWorld(&gCameraWorld);
    MainRestartClock(gActiveWorld);
    MainRestartClock(&gCameraWorld);
    gRaceObjectsCreated = 0;
}

void MainStopRaceWorld()
{
    MainAcquireCarResources();
    EmptyWorlds();
}

// ------------------------------------------------------------ clip presets

void MainSetClipPreset(int32_t preset)
{
    struct Preset {
        float nearDepth, farDepth, bias, w;
    };
    static const Preset kPresets[6] = {
        {10000.0f, 5.0e7f, 0.1f, 1.0f}, {11000.0f, 5.05e7f, 0.1f, 1.0f}, {1000.0f, 40000.0f, 0.0f, 0.2f},
        {1000.0f, 5.0e5f, 0.0f, 1.0f},  {1000.0f, 1.0e7f, 0.0f, 1.0f},   {1000.0f, 2.0e6f, 0.0f, 1.0f}};
    if (preset < 0 || preset > 5) return;
    if (preset == gClipPreset && !(preset == 0 && sPresetNear != gCameraNearDistance)) return;
    Preset p = kPresets[preset];
    if (preset == 0) {
        p.nearDepth = gCameraNearDistance;
        sPresetNear = gCameraNearDistance;
    } else if (preset == 1) {
        p.nearDepth = gCameraNearDistance * 1.1f;
    }
    QK3DSetDepthRange(p.nearDepth, p.farDepth, p.bias, p.w);
    gClipPreset = preset;
}

// ------------------------------------------------------------ screen dumps

// The counter from the settings, held to the numbers a name can carry.
static uint32_t ReadDumpCounter()
{
    uint32_t counter = 0;
    QKSettingsGetDword("OVX.screenDumpCounter", &counter);
    return counter < QK_SCREEN_DUMP_NUMBERS ? counter : 0;
}

static int WriteDump(const char *name)
{
    QKFileSetName(gScreenDumpFile, name);
    QKFileSetRoot(gScreenDumpFile, QK_FILE_ROOT_AS_GIVEN);
    return QKScreenDumpWrite(gScreenDumpFile);
}

int MainScreenDumpTake()
{
    sDumpCounter = ReadDumpCounter();
    QKSettingsSetDword("OVX.screenDumpCounter", (sDumpCounter + 1) % QK_SCREEN_DUMP_NUMBERS);
    char name[QK_FILE_NAME_SIZE];
    if (!QKScreenDumpName(name, gScreenDumpPath, sDumpCounter, -1)) return 0;
    return WriteDump(name);
}

// A frame's dump under the next frame number whose file does not exist yet,
// so an earlier run's dumps are kept.
static void DumpFrame()
{
    char name[QK_FILE_NAME_SIZE];
    while (gMainFrameNumber + sDumpSkip < kFrameDumpNumbers) {
        if (!QKScreenDumpName(name, gScreenDumpPath, sDumpCounter, int32_t(gMainFrameNumber + sDumpSkip))) return;
        QKFileSetName(gScreenDumpFile, name);
        QKFileSetRoot(gScreenDumpFile, QK_FILE_ROOT_AS_GIVEN);
        if (!QKFileExists(gScreenDumpFile)) {
            QKScreenDumpWrite(gScreenDumpFile);
            return;
        }
        sDumpSkip++;
    }
}

// ------------------------------------------------------------ the frame

static void FastForward()
{
    QKTimer *clock = &gActiveWorld->clock;
    uint32_t mode = clock->mode, step = clock->step;
    QKTimerSetFixedStep(clock, kFastForwardStep);
    uint32_t lastPump = QKTimerGetTime();
    while (gFastForward && !gQKQuit) {
        QKGameObjectSelectWorld(gActiveWorld);
        QKTimerUpdate(clock);
        QKGameObjectSelectWorld(gActiveWorld);
        QKGameObjectRun();
        if (QKTimerGetTime() - lastPump >= kFastForwardPumpMs) {
            QKSysPumpMessages();
            lastPump = QKTimerGetTime();
        }
    }
    QKTimerResync(clock);
    clock->mode = mode;
    clock->step = step;
}

void MainFrame()
{
    QKWorld *entry = gQKCurrentWorld;
    if (gScreenDumpRequested) DumpFrame();
    SpeechFrame();
    QKTimerUpdate(&gActiveWorld->clock);
    QKTimerUpdate(&gCameraWorld.clock);
    QKTimerUpdate(&gSystemWorld.clock);

    QKGameObjectSelectWorld(&gSystemWorld);
    QKGameObjectRun();
    SequencerSyncClock();
    if (gFastForward) FastForward();

    if (gLoadingDepth == 0) {
        QKGameObjectSelectWorld(gActiveWorld);
        QKGameObjectRun();
        QKGameObjectSelectWorld(&gCameraWorld);
        QKGameObjectRun();
        gCurrentViewport->clearTarget = gClearTarget;
    } else {
        gCurrentViewport->clearTarget = 0;
    }

    QKGameObjectSelectWorld(gActiveWorld);
    gDrawDistance = 1.5e6f * (gMainView ? gMainView->detailScale : 1.0f);

    QKEngineFrameBegin();
    // Without a device (console mode) nothing can be queued.
    if (gQKDevice) {
        ViewportItem *viewport = static_cast<ViewportItem *>(QKRenderAllocItem(sizeof(ViewportItem)));
        if (viewport) {
            *viewport = ViewportItem{{nullptr, gQK3DViewportItemType}, 0, 0, 0, int32_t(gQKScreenWidth),
                                     int32_t(gQKScreenHeight)};
            if (gQK3DViewportItemType >= 0) QKRenderPush(&viewport->header, &gRenderLists[7]);
        }
        QK3DSetViewport(0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
        QKDepthSortSelect(gMainDepthSorters[0]);
        QKSysQueueRenderState(7, 1, &gRenderLists[0]);
        if (gMainDepthSorters[0]) QKRenderPush(&gMainDepthSorters[0]->header, &gRenderLists[5]);
        QKSysQueueRenderState(1, 0, &gRenderLists[5]);

        QKGameObjectSelectWorld(&gSystemWorld);
        if (gClipPreset != 4) MainSetClipPreset(4);
        QKCameraApply(&gMainCameraItem);
        QKGameObjectDrawPass(0);
        if (gQKCameraItemType != 0xff) {
            gMainCameraItem.header.type = int8_t(gQKCameraItemType);
            QKRenderPush(&gMainCameraItem.header, &gRenderLists[7]);
        }

        if (gLoadingDepth == 0 && gMainView) ViewsRender();
        if (gBusyCount) FrontEndDrawBusyIcon(1, gSystemWorld.clock.time);
    }
    QKGameObjectSelectWorld(gActiveWorld);
    QKEngineFrameEnd();
    gMainFrameNumber++;
    if (entry) QKGameObjectSelectWorld(entry);
}

// ------------------------------------------------------------ the loop

// The player's car takes the assist byte as its start record's byte 5 and
// CarFlags2 bit 0x40 to match.
static void ApplyAssist(int32_t slot, uint8_t assist)
{
    uint8_t *start = GameControlStartRecord(slot);
    CarRecord *car = GameControlSlotHandle(slot) != QK_NO_OBJECT ? GameControlSlotCar(slot) : nullptr;
    if (!start || !car) return;
    start[5] = assist;
    if (assist) car->flags2 |= 0x40u;
    else car->flags2 &= ~0x40u;
}

static void ResumeSavedSession()
{
    GameControlAcquireCarResources();
    MainAcquireCarResources();
    EmptyWorlds();
    if (gSequenceObject != QK_NO_OBJECT) {
        QKGameObjectSelectWorld(&gSystemWorld);
        QKGameObject *sequence = QKGameObjectGetRecord(gSequenceObject & 0xffffu);
        if (sequence && sequence->objectClass && sequence->handle == gSequenceObject) QKGameObjectDestroy(sequence);
        gSequenceObject = QK_NO_OBJECT;
    }
    QKGameObjectSelectWorld(gActiveWorld);
    PlayerResumeSavedSession();
    GameControlReleaseCarResources();
    ApplyAssist(gPlayerDriver, reinterpret_cast<const uint8_t *>(gProfile.startRecord)[5]);
    if (gSavedSessionRequest == kSavedRace) gFeatureEvent = 3;
    if (gSavedSessionRequest == kSavedPractice && gCurrentEvent == FrontEndFindEntry("Varnholm", 0)) gFeatureEvent = 3;
    gSavedSessionRequest = 0;
}

// Camera world first, then the game world when its flag is set.
static void SeekCleanup()
{
    if (gSeekCleanupCamera || gSeekCleanupGame) {
        EmptyCameraWorld();
        gSeekCleanupCamera = 0;
    }
    if (gSeekCleanupGame) {
        EmptyGameWorld();
        gSeekCleanupGame = 0;
    }
}

static uint32_t LocalPlayers() { return gGameOptions[21]; }

// The slot of local player i: the player's own with one local player.
static int32_t LocalPlayerSlot(uint32_t i) { return LocalPlayers() <= 1 ? gPlayerDriver : int32_t(i); }

static View *PlayerView(uint32_t i)
{
    View *split = SplitScreenInUse() ? SplitScreenView(i) : nullptr;
    return split ? split : gMainView;
}

static void EndOfReplay()
{
    if (gMainView) ViewDestroyCamera(gMainView);
    SplitScreenSetListeners(1);
    SplitScreenAttachCameras();
    SplitScreenTargetCars();
    gGameMode = sPlaybackGameMode;
    GameControlAssignControllers();
    gReplayState = (gReplayState & ~uint32_t(REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED)) |
                   REPLAY_RECORDING;
    gActiveWorld->clock.rate = 1.0f;
    HudOverlayRestorePage();
    gActiveWorld->clock.paused++;
    FrontEndOpenPauseMenu(kPauseMenuPage);
    QKWidgetsShowPointer(1);
    uint32_t players = LocalPlayers() ? LocalPlayers() : 1;
    for (uint32_t i = 0; i < players && i < 4; i++) {
        int32_t slot = LocalPlayerSlot(i);
        CarRecord *car = GameControlSlotHandle(slot) != QK_NO_OBJECT ? GameControlSlotCar(slot) : nullptr;
        if (!car) continue;  // a player slot that holds no car
        if (car->procedure.flags & 0x8000u) {
            PitMenuOpen(slot);
            View *view = PlayerView(i);
            if (view) ViewSetCamera(view, GameControlSlotHandle(slot), int32_t(kCameraModePit));
        }
        ApplyAssist(slot, gLocalPlayerAssist[i]);
    }
    MainFrame();
}

static void StartPlayback()
{
    gSeekRequested = 0;
    const bool begun = gGameMode != kGameModeReplay;
    if (begun) {
        sPlaybackCameraMode = gCameraMode;
        sPlaybackGameMode = gGameMode;
        gGameMode = kGameModeReplay;
    }
    gReplayRestoring = 1;
    ReplayStartPlayback(gSeekTarget);
    gReplayRestoring = 0;
    GameControlReleaseCarResources();
    MainReleaseCarResources();
    if (gMainView) ViewSetListener(gMainView, 1);
    SplitScreenSetListeners(0);
    gPlayerDriver = sPlaybackPlayer;
    gViewedDriver = GameControlSlotHandle(sPlaybackViewed) != QK_NO_OBJECT ? sPlaybackViewed : sPlaybackPlayer;
    if (gMainView) {
        if (gMainView->camera == QK_NO_OBJECT) ViewAttachCamera(gMainView, GameControlSlotHandle(gViewedDriver), -1);
        CameraSetCurrent(LiveObject(gMainView->camera));
        if (begun && gPauseMenuDriver >= 0) {
            gViewedDriver = gPauseMenuDriver;
            CameraSetTargetCar(GameControlSlotHandle(gViewedDriver));
        }
    }
    if (!GameControlForcePitCamera()) {
        uint32_t mode = sPlaybackCameraMode;
        if (mode == 17 || mode == kCameraModePit) mode = 7;
        CameraSetMode(mode);
        CameraRequestReset();
    }
    HudPanelsApplyLayout(gMainView, 4);
    SessionRestoreCopy();
    MainFrame();
}

void MainLoopPass()
{
    if (gPendingSessionRequest) SessionSwitch(gPendingSessionRequest);
    if (gSessionMenuRequest) {
        FrontEndOpenSessionMenu();
        gSessionMenuRequest = 0;
    }
    if (gSavedSessionRequest) ResumeSavedSession();
    if (gViewedDriver >= 0 && !SplitScreenInUse() && gMainView && gMainView->camera == QK_NO_OBJECT)
        ViewAttachCamera(gMainView, GameControlSlotHandle(gViewedDriver), -1);
    if (gMasterclassActive && gMasterclassStepRequest) MasterclassRunStep();

    bool restart = false;
    if (gSeekRequested) {
        for (int i = 0; i < 3; i++) MainFrame();
        if (ReplaySeekPlayback(gSeekTarget)) {
            gSeekRequested = gSeekCleanupGame = gSeekCleanupCamera = 0;
        } else {
            gReplayState &= ~uint32_t(REPLAY_RECORDING | REPLAY_PAUSED_AT_END);
            sPlaybackPlayer = gPlayerDriver;
            sPlaybackViewed = gViewedDriver;
            GameControlAcquireCarResources();
            gSeekCleanupGame = gSeekCleanupCamera = 1;
            SeekCleanup();
            restart = true;
        }
    } else {
        SeekCleanup();
    }

    if (restart) {
        StartPlayback();
        return;
    }
    QKGameObjectSelectWorld(gActiveWorld);
    if (!(gReplayState & REPLAY_END_REACHED)) {
        MainFrame();
        return;
    }
    EndOfReplay();
}

void MainLoop()
{
    uint32_t passes = 0;
    while (!gQKQuit) {
        MainLoopPass();
        if (gMainPassHook) gMainPassHook();
        if (gMainPassLimit && ++passes >= gMainPassLimit) gQKQuit = 1;
    }
}
