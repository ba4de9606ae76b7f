/*
 * Brings the game up, runs it and takes it down again around one main loop. MainRun starts the
 * engine, registers the model types and calls GameMain, which resets the three worlds and goes
 * through StartUp, MainLoop and ShutDown. StartUp works before the main loop runs, so it draws its
 * own frames: loading frames with a busy icon, and picture frames with cross-fades timed by the
 * system clock. MainLoadsPending tells it what is still on its way. Order matters: libraries and
 * fonts come before the classes, most modules after them, and ShutDown goes back largely in
 * reverse.
 */
#include "game/shell/Main.h"
#include "game/cars/DriverFigure.h"

#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/frontend/SetupPage.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AISupport.h"
#include "game/ai/AIVars.h"
#include "game/ai/Catchup.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "game/cars/CarControl.h"
#include "game/cars/Car.h"
#include "game/cars/CarPart.h"
#include "game/cars/CarData.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/CarRender.h"
#include "game/cars/DynamicObjects.h"
#include "game/shell/GameControl.h"
#include "game/frontend/Garage.h"
#include "game/frontend/Podium.h"
#include "game/race/LapTimes.h"
#include "game/race/Marshals.h"
#include "game/race/PitCrew.h"
#include "game/view/Hud.h"
#include "game/view/Instruments.h"
#include "game/view/AnimObject.h"
#include "game/view/DebugShapes.h"
#include "game/view/PathObjects.h"
#include "game/view/BigText.h"
#include "game/view/Camera.h"
#include "game/view/Glow.h"
#include "game/track/TrackSounds.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RunningOrder.h"
#include "game/race/RaceRules.h"
#include "game/shell/PlayerProfile.h"
#include "game/track/TrackAI.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKMultiMesh.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKInput.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "engine/QKVideo.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Decals.h"
#include "game/view/Particles.h"
#include "game/track/Scenery.h"
#include "game/track/Sky.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackLights.h"
#include "game/track/TrackList.h"
#include "game/track/TrackMap.h"
#include "game/track/TriangleBatch.h"
#include "game/track/VertexLighting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

QKWorld gSystemWorld;
QKWorld gGameWorld;
QKWorld gCameraWorld;
// Clock helpers and the fixed step go through this pointer, so they follow whichever world is
// active; GameMain points it back at gGameWorld.
QKWorld *gActiveWorld = &gGameWorld;

View *gMainView = nullptr;
// A count, not a flag: MainLoadingFrame draws the busy icon while it is above zero, so each raise
// needs its own lowering.
uint32_t gBusyCount = 0;
CameraItem gMainCameraItem;
DepthSorter *gMainDepthSorters[2] = {nullptr, nullptr};
// Library handles are -1 while closed; ShutDown puts that value back after closing them.
int32_t gScreensLibrary = -1;
int32_t gStandardLibrary = -1;
int32_t gGlobTexLibrary = -1;
QKGameObject *gFrontEndObject = nullptr;
QKGameObject *gGameControl2Object = nullptr;

enum : uint32_t {
    kReplayBytes = 0x20000,
    kDepthBuckets = 4096,
    kLoadingHoldMs = 5000,
    kFadeMs = 1000,
    kPictureStart = 0,
    kPictureLoading = 8,
    kFontTexture = 2,
    kPointerTexture = 4,
    kBusyTexture = 41,
    kMainViewFlags = 0x880fffffu,
    kMainViewDepth = 1024,
};

static const float kPi2 = 1.5707964f;

// ------------------------------------------------------------ "System"

static void SystemUpdate(QKGameObject *) {}
static void SystemNoDraw(QKGameObject *, uint32_t) {}
static void SystemCreate(QKGameObject *, uint32_t) {}
static void SystemDestroy(QKGameObject *) {}
// Four zero bytes stand for the state, which SystemLoad ignores; the return value matches the
// bytes written.
static uint32_t SystemSave(QKGameObject *, uint8_t *out)
{
    std::memset(out, 0, 4);
    return 4;
}
static void SystemLoad(QKGameObject *, const uint8_t *, uint32_t) {}
static void SystemClassNothing() {}

QKGameObjectClass gSystemClass = {0,          QKCLASS_UNREGISTERED, SystemUpdate,       SystemNoDraw,
                                  SystemCreate, SystemDestroy,      SystemSave,         SystemLoad,
                                  SystemClassNothing, SystemClassNothing, 40,          "System", 0};

// ------------------------------------------------------------ classes

struct ClassEntry {
    const char *name;
    uint32_t period;
};

// Registration order; "Catchup" comes later, after the modules.
static const ClassEntry kClasses[] = {
    {"QKWidgets", 40},   {"System", 40},      {"GameControl", 40},  {"Dynamics", 20},    {"Car", 20},
    {"Car Render", 20},  {"Sky", 100},        {"Scenery", 40},      {"Decal", 20},       {"Camera", 20},
    {"Particles", 40},   {"Effects", 40},     {"TrackLights", 100}, {"FrontEnd", 40},    {"LapTimes", 20},
    {"Instances", 1000}, {"Evolver", 1000},   {"BigText", 40},      {"RaceControl", 40}, {"Gravel", 40},
    {"CarPart", 20},     {"Race Flags", 100}, {"Sequencer", 100},   {"AnimObject", 40},  {"PitRadio", 1000},
    {"PitCrew", 40},     {"TrackGeometry", 40}, {"AIVars", 40},     {"Garage", 40},      {"Podium", 40},
    {"Director", 40},    {"TrackSound", 40},  {"AIBUpdate", 20}};

static QKGameObjectClass *ClassNamed(const char *name)
{
    if (std::strcmp(name, "QKWidgets") == 0) return &gQKWidgetsClass;
    if (std::strcmp(name, "System") == 0) return &gSystemClass;
    // The classes of the modules built so far; the rest are stand-ins.
    static const struct {
        const char *name;
        QKGameObjectClass *objectClass;
    } kBuilt[] = {{"Race Flags", &gRaceFlagsClass}, {"LapTimes", &gLapTimesClass}, {"TrackSound", &gTrackSoundClass},
                  {"Camera", &gCameraClass},        {"AIBUpdate", &gAIBUpdateClass},
                  {"Sky", &gSkyClass},              {"TrackGeometry", &gTrackGeometryClass},
                  {"AIVars", &gAIVarsClass},        {"Evolver", &gEvolverClass},
                  {"Scenery", &gSceneryClass},      {"TrackLights", &gTrackLightsClass},
                  {"RaceControl", &gRaceControlClass}, {"FrontEnd", &gFrontEndClass},
                  {"GameControl", &gGameControlClass}, {"Car", &gCarClass},
                  {"CarPart", &gCarPartClass}, {"Instances", &gInstancesClass}, {"BigText", &gBigTextClass},
                  {"AnimObject", &gAnimObjectClass}, {"Effects", &gEffectsClass},
                  {"Decal", &gDecalClass}, {"Particles", &gParticlesClass}, {"Gravel", &gGravelClass},
                  {"Sequencer", &gSequencerClass}, {"Podium", &gPodiumClass},
                  {"PitCrew", &gPitCrewClass},  {"Garage", &gGarageClass}, {"Catchup", &gCatchupClass},
                  {"PitRadio", &gPitRadioClass},
                  {"Car Render", &gCarRenderClass}};
    for (const auto &b : kBuilt)
        if (std::strcmp(b.name, name) == 0) return b.objectClass;
    uint32_t period = std::strcmp(name, "Catchup") == 0 ? 1000 : 40;
    for (const ClassEntry &e : kClasses)
        if (std::strcmp(e.name, name) == 0) period = e.period;
    return StubClass(name, period);
}

static void Unregister(const char *name) { QKGameObjectClassUnregister(ClassNamed(name)); }

// ------------------------------------------------------------ helpers

// Textures still on their way. One whose creation failed until the streamer
// gave it up goes back among the requests with a new sequence number: it is
// named once and no longer waited for (it may still arrive later).
struct TextureWatch {
    // The entry's sequence number when the wait was first seen; a different one later means it was
    // requested again.
    uint16_t sequence;
    // Stays set until the entry stops waiting and its watch is erased, so the message is printed
    // once for each wait.
    bool failed;
};
static std::unordered_map<uint32_t, TextureWatch> sTextureWatch;

// Returns 1 while a referenced texture is still worth waiting for, else 0. It also updates
// sTextureWatch as it walks the sets, so giving up on a texture depends on this being called
// repeatedly.
static uint32_t TexturesPending()
{
    if (!gQKDevice) return 0;  // nothing can be made without a device
    uint32_t pending = 0;
    for (int32_t set = 0; set < int32_t(QK_TEXFILE_SETS); set++) {
        const uint32_t count = QKTexFileGetCount(set);
        for (uint32_t id = 0; id < count; id++) {
            const TextureEntry *e = QKTexFileGetEntry(set, int32_t(id));
            if (!e) continue;
            // Set slot in the upper half, texture id in the lower: set 2, id 5 gives 0x20005. Ids
            // must stay below 65536 or keys of different sets would collide.
            const uint32_t key = uint32_t(set) << 16 | id;
            const bool waiting = e->references && (e->state == QK_TEXSTATE_REQUESTED || e->state == QK_TEXSTATE_LOADING);
            if (!waiting) {
                // Forgetting a texture that arrived or lost its references lets a later request be
                // watched afresh, with its own first sequence number.
                sTextureWatch.erase(key);
                continue;
            }
            auto found = sTextureWatch.find(key);
            if (found == sTextureWatch.end()) {
                sTextureWatch[key] = TextureWatch{e->sequence, false};
                pending = 1;
                continue;
            }
            TextureWatch &w = found->second;
            // First seen with sequence 7 and now requested with 12, the texture has been through a
            // failed attempt. A changed number while it is loading does not count: that attempt
            // may still succeed.
            if (!w.failed && e->state == QK_TEXSTATE_REQUESTED && e->sequence != w.sequence) {
                w.failed = true;
                QKDebugPrint("Main: texture %u of set slot %d could not be made; going on without it.", id, set);
            }
            if (!w.failed) pending = 1;
        }
    }
    return pending;
}

uint32_t MainLoadsPending()
{
    // Models are looked at first, and while one is queued or loading the texture watch is not
    // advanced.
    if (gQKModelsQueued.head || gQKModelsLoading.head) return 1;
    return TexturesPending();
}

// American and English share picture 3; after them each index has its own, so 2 gives 4 and 5
// gives 7.
uint32_t MainLanguagePicture(uint32_t language) { return language <= 1 ? 3 : language + 2; }

void MainToGameVector(const QKVector *in, QKVector *out)
{
    // Copied first, so in and out may be the same vector. The axes make a quarter turn about x,
    // not a mirror image, with a scale of 100: (1, 2, 3) becomes (100, 300, -200).
    const float x = in->x, y = in->y, z = in->z;
    out->x = 100.0f * x;
    out->y = 100.0f * z;
    out->z = -100.0f * y;
}

static void RestartWorldClocks()
{
    MainRestartClock(&gSystemWorld);
    MainRestartClock(gActiveWorld);
    MainRestartClock(&gCameraWorld);
}

static void ResyncWorldClocks()
{
    // Unlike RestartWorldClocks, used after a pause in the frames, such as a device reset or the
    // intro video.
    QKTimerResync(&gActiveWorld->clock);
    QKTimerResync(&gSystemWorld.clock);
    QKTimerResync(&gCameraWorld.clock);
}

// ------------------------------------------------------------ device hooks

void MainDeviceRestored()
{
    QK3DSetViewport(0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
    SplitScreenResetRects();
    // The reset hook is set well before ViewCreate runs, so a reset during loading finds no main
    // view yet.
    if (gMainView) ViewSetRect(gMainView, 0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
    FrontEndResizeScene();
    HudOverlayLayout();
    ResyncWorldClocks();
}

void MainDeviceLost() {}

void MainLoadingFrame()
{
    // Without clearing, the picture already on the target stays behind the busy icon.
    gCurrentViewport->clearTarget = 0;
    QKEngineFrameBegin();
    // The main loop is not running to advance this clock, and the icon is drawn from its time.
    QKTimerUpdate(&gSystemWorld.clock);
    if (gBusyCount) FrontEndDrawBusyIcon(1, gSystemWorld.clock.time);
    QKEngineFrameEnd();
}

// Loading frames until every model and texture has arrived.
static void WaitForLoads()
{
    while (MainLoadsPending() && !gQKQuit) MainLoadingFrame();
}

// One frame of pictures (the system clock already advanced): the lower one
// opaque, the upper one over it.
static void PictureFrame(uint32_t lower, uint32_t upper, uint32_t alpha)
{
    // Input has to be polled here too, since these frames are shown outside the main loop.
    QKInputPoll();
    QKEngineFrameBegin();
    // With the same picture given twice, one draw is enough; the upper draw alone shows it.
    if (lower != upper) ScreensDrawPicture(lower, 0, 255);
    ScreensDrawPicture(upper, 0, alpha);
    QKEngineFrameEnd();
}

// From one picture to the other over a second of the system clock, the
// opacity eased in and out; the last frame shows the new picture alone.
static void CrossFade(uint32_t from, uint32_t to)
{
    // Brought up to date before start is read; otherwise time spent loading would count as part of
    // the fade and make it jump.
    QKTimerUpdate(&gSystemWorld.clock);
    const uint32_t start = gSystemWorld.clock.time;
    for (;;) {
        float t = float(gSystemWorld.clock.time - start) * 0.001f;
        if (t > 1.0f) t = 1.0f;
        // Drawn before the exit test, so the frame with t at 1 is shown and the fade does not stop
        // short. At 500 ms t is 0.5. A quit ends the fade after the frame in hand.
        PictureFrame(from, to, uint32_t(std::lrintf(255.0f * QKEaseInOut(t))));
        if (t >= 1.0f || gQKQuit) break;
        QKTimerUpdate(&gSystemWorld.clock);
    }
}

// ------------------------------------------------------------ entry

void MainEngineStarted()
{
    // Must come before the first model load and after QKEngineInit; MainRun keeps that order.
    QK3DModelTypeRegister(&QKMeshType);
    QK3DModelTypeRegister(&QKMultiMeshType);
    QK3DModelTypeRegister(&QKMeshTreeType.base);
    QKSysSetDeviceCallbacks(DecalDeviceRestore, DecalDeviceLost);
}

// Fits the widget layer's callback signature and ignores both arguments, so the sound is the same
// for every widget.
static void WidgetFocusSound(Widget *, ControlHandle) { GameSoundPlay(0); }

static void OpenScreenDumpFile()
{
    // A missing or empty setting falls back to the default folder, and when that fails too the
    // path is left empty.
    if (!QKSettingsGetString("OVX.screenDumpPath", gScreenDumpPath, sizeof(gScreenDumpPath)) ||
        !gScreenDumpPath[0]) {
        if (!QKScreenDumpDefaultFolder(gScreenDumpPath)) gScreenDumpPath[0] = 0;
    }
    gScreenDumpPath[sizeof(gScreenDumpPath) - 1] = 0;
    gScreenDumpFile = QKFileOpen("NULL");
    QKFileSetRoot(gScreenDumpFile, QK_FILE_ROOT_AS_GIVEN);
}

static Model *sFont3D[2] = {nullptr, nullptr};
static QKFileDescriptor sFont3DFiles[2] = {0, 0};
static QKFileDescriptor sFontIndexFile = 0;
QKMemoryHandle gGlobalSoundBank = QK_MEMORY_NONE;
QKMemoryHandle gCarSoundBank = QK_MEMORY_NONE;
static uint32_t sLanguagePicture = 3;

// Null for an index past 1, for a font whose file was missing and outside the span between load
// and free, so callers must test it.
Model *MainFont3D(uint32_t which) { return which < 2 ? sFont3D[which] : nullptr; }

// The 3D-font models; a missing file is passed over.
void MainFont3DLoad()
{
    static const char *const kNames[2] = {"Fonts\\m1\\C.3df", "Fonts\\m1\\A.3df"};
    for (int i = 0; i < 2; i++) {
        // The descriptor is kept even when the file is missing; MainFont3DFree closes it.
        sFont3DFiles[i] = QKFileOpen(kNames[i]);
        if (QKFileExists(sFont3DFiles[i]))
            sFont3D[i] = QK3DModelLoad(sFont3DFiles[i], 0, nullptr, uint8_t(gQKFontLibrary), &QKFont3DType);
    }
}

void MainFont3DFree()
{
    // Models go before the files they came from. Both arrays are cleared, so a second call finds
    // nothing to free.
    for (Model *&model : sFont3D) {
        if (model) QK3DModelFree(model);
        model = nullptr;
    }
    for (QKFileDescriptor &file : sFont3DFiles) {
        if (file) QKFileClose(file);
        file = 0;
    }
}

static SoundBank LoadBank(const char *name)
{
    const SoundBank bank = QKSoundBankLoad(name);
    // A refused bank has said why; a missing one says nothing of itself.
    if (bank == QK_MEMORY_NONE)
        QKDebugPrint("Main: the sound bank \"%s.bsw\" is missing or refused; its sounds are not played.", name);
    return bank;
}

void MainSoundBanksLoad()
{
    gGlobalSoundBank = LoadBank("Sound\\GlobSnd");
    gCarSoundBank = LoadBank("Sound\\DefCar");
}

void MainSoundBanksFree()
{
    for (QKMemoryHandle *bank : {&gGlobalSoundBank, &gCarSoundBank}) {
        QKSoundBankFree(*bank);
        *bank = QK_MEMORY_NONE;
    }
}

static void InitModules()
{
    // ShutDown takes these down largely in reverse, so a module added here needs its counterpart
    // placed there to match.
    DynamicObjectsInit();
    OpenScreenDumpFile();
    ReplayInit(kReplayBytes);
    FxSpritesInit();
    CarControlInit();
    TrackListInit();
    TrackDataInit();
    VertexLightingInit();
    // May set gLanguage back to 0 when the chosen file is missing, so whatever depends on the
    // language should come after it.
    LanguageLoad();
    PlayerProfileReset();
    HudPanelsInit();
    HudInit();
    SessionInit();
    TrackMapInit();
    AIDriverInit();
    CarDataEnableModels();
    EngineSoundInit();
    DriverFigureReset();
    CarModelInit();
    DebugDrawInit();
    AIBInit();
    FxStreaksInit();
    TriangleBatchInit();
    // Needs AIBInit before it; on the way out AIBFreeTuning likewise runs before AIBShutdown.
    AIBLoadTuning();
    InstrumentsInit();
    ShapesInit();
    MarshalsLoad();
    SpeechInit();
    AnimSeqModuleInit();
    LapCallbacksInit();
    RaceRulesInit();
    AIStateInit();
    AISupportInit();
    TrackAIInit();
    SeasonUseTeamTextures();
}

static void StartUp()
{
    // 1, 2: the camera item, an empty frame and the splash video.
    QKMatrixIdentity(&gMainCameraItem.matrix);
    gMainCameraItem.fieldOfView = kPi2;
    gMainCameraItem.nearDepth = 1000.0f;
    gMainCameraItem.farDepth = 1.0e7f;
    gMainCameraItem.bias = 0.0f;
    gMainCameraItem.w = 1.0f;
    gCurrentViewport->clearTarget = 1;
    QKEngineFrameBegin();
    QKEngineFrameEnd();
    QKVideoPlay("Video\\MVSplash");

    // 3, 4: the first picture, then loading behind the busy icon.
    uint32_t dumpFrameRate = 25;
    QKSettingsGetDword("DumpFrameRate", &dumpFrameRate);
    gScreensLibrary = QKTexFileOpen("Screens");
    // The range reaches twice the camera item's far depth of 1.0e7.
    gMainDepthSorters[0] = QKDepthSortCreate(kDepthBuckets, 0.0f, 2.0e7f);
    gMainDepthSorters[1] = QKDepthSortCreate(kDepthBuckets, 0.0f, 2.0e7f);
    QKDepthSortSelect(gMainDepthSorters[0]);
    ScreensLoadPicture(gScreensLibrary, kPictureStart);
    ScreensDrawPicture(kPictureStart, 1, 255);
    // Set once a picture has been drawn, so waits on files show it with the busy icon instead of a
    // frozen or empty screen.
    gQKFileWaitHook = MainLoadingFrame;
    MainRestartClock(&gSystemWorld);
    gBusyCount++;

    // 5, 6: shared textures and fonts, the season.
    QK3DModelTypeRegister(&TrackLightsGlowType);
    gStandardLibrary = QKTexFileOpen("Standard");
    QKInputPoll();
    gGlobTexLibrary = QKTexFileOpen("GlobTex");
    gCarTextures = gGlobTexLibrary;  // the cars' tyre marks and shadows
    TextureInfo info;
    // These four uses are held for the whole run; ShutDown releases the same four textures before
    // closing their libraries.
    QKTexFileUseTexture(gGlobTexLibrary, kBusyTexture, &info);
    QKTexFileUseTexture(gStandardLibrary, 2, &info);
    QKTexFileUseTexture(gStandardLibrary, 1, &info);
    QKTexFileUseTexture(gGlobTexLibrary, kPointerTexture, &info);
    sFontIndexFile = QKFileOpen("Fonts\\Fonts.fti");
    QKFontLoadIndex("Fonts", sFontIndexFile);
    // Seven font slots share one texture; ShutDown unbinds the same slots, last first.
    for (int32_t slot = 0; slot <= 6; slot++) QKFontBindTexture(slot, kFontTexture);
    QKFontWidenGlyphs(0);
    QKFontWidenGlyphs(5);
    SeasonInit();

    // 7, 8: the classes, sprites and device hooks.
    for (const ClassEntry &e : kClasses) QKGameObjectClassRegister(ClassNamed(e.name));
    UISpritesSetTexture(gGlobTexLibrary);
    gQKWidgetsPointerLibrary = gGlobTexLibrary;
    gQKWidgetsPointerTexture = kPointerTexture;
    // The engine calls the reset hook once a reset is over; there is nothing
    // to do before one (MainDeviceLost).
    gQKResetHook = MainDeviceRestored;

    // 9, 10: the modules.
    InitModules();
    QKGameObjectClassRegister(ClassNamed("Catchup"));
    MainFont3DLoad();
    SetupWrapItemNames();
    RunningOrderInit();
    MasterclassInit();
    ViewsInit();

    // 11 to 13: the language picture.
    sLanguagePicture = MainLanguagePicture(gLanguage);
    ScreensLoadPicture(gScreensLibrary, sLanguagePicture);
    // The fade below needs the language picture in memory. A quit ends this wait early.
    WaitForLoads();
    QKGameObjectResetWorld(&gSystemWorld);
    RestartWorldClocks();
    gBusyCount--;
    CrossFade(kPictureStart, sLanguagePicture);

    // 14 to 16: the loading picture held over the season's cars and the
    // default track, at least kLoadingHoldMs.
    const uint32_t loadStart = QKTimerGetTime();
    ScreensFreePicture(kPictureStart);
    ScreensLoadPicture(gScreensLibrary, kPictureLoading);
    MainSoundBanksLoad();
    SeasonLoadCarData();
    TrackGeometryLoad(gTrackName, uint32_t(gTrackVariant));
    // Both conditions must be met: loads done after 3200 ms still hold until 5000, while loads
    // done after 7000 leave then. The unsigned difference stays right when the timer wraps. The
    // language picture is the one on screen meanwhile; the loading picture appears in the fade
    // that follows.
    while ((MainLoadsPending() || QKTimerGetTime() - loadStart < kLoadingHoldMs) && !gQKQuit) {
        QKTimerUpdate(&gSystemWorld.clock);
        PictureFrame(sLanguagePicture, sLanguagePicture, 255);
    }
    CrossFade(sLanguagePicture, kPictureLoading);
    FrontEndResizeScene();
    // Freed only after the fade, which draws both pictures.
    ScreensFreePicture(kPictureLoading);
    ScreensFreePicture(sLanguagePicture);
    gBusyCount++;

    // 17, 18: the widget layer, the main view, the first session.
    RestartWorldClocks();
    QKGameObjectSelectWorld(&gSystemWorld);
    gQKWidgetsClass.period = 40;
    QKGameObjectCreate(&gQKWidgetsClass, 0);
    // Widgets are suspended and the pointer hidden until the intro is over; the lowering after the
    // video undoes this one.
    gQKWidgetsSuspend++;
    gQKWidgetsPointerEnabled = 0;
    QKGameObjectSetFrameRateWorld(&gSystemWorld);
    gMainView = ViewCreate(kMainViewFlags, 0, kMainViewDepth, 0, 0, int32_t(gQKScreenWidth),
                           int32_t(gQKScreenHeight));
    // Runs with the main view in place and the file hook still set, so waits while the first
    // session loads show loading frames.
    SessionSwitch(gPendingSessionRequest);
    gBusyCount--;
    // Cleared before the intro, so loading frames are not drawn in the middle of the video.
    gQKFileWaitHook = nullptr;

    // 19, 20: the intro, the front end.
    SessionSetMusic(0);
    QKVideoPlay("Video\\Intro");
    SessionSetMusic(1);
    // The test keeps the count from being lowered below zero if the suspension was already lifted
    // elsewhere.
    if (gQKWidgetsSuspend) gQKWidgetsSuspend--;
    gQKWidgetsPointerEnabled = 1;
    // The worlds were not updated while the video played; without this its length could show up as
    // one large time step.
    ResyncWorldClocks();
    QKGameObjectSelectWorld(&gSystemWorld);
    gFrontEndObject = QKGameObjectCreate(ClassNamed("FrontEnd"), 0);
    gGameControl2Object = QKGameObjectCreate(&gGameControl2Class, 0);
    QKWidgetsSetOwner(WidgetFocusSound);
    // Read in pairs: slot 0 takes action 0, slot 2 action 11, slot 4 action 12 and slot 5 action
    // 13. Keep the two arrays in step.
    static const uint32_t kWidgetSlots[4] = {0, 2, 4, 5}, kWidgetActions[4] = {0, 11, 12, 13};
    for (int i = 0; i < 4; i++) QKWidgetsSetPlayerControl(kWidgetSlots[i], QKInputActionControl(kWidgetActions[i]));
    // A step of 40 ms makes 25 a second.
    QKTimerSetFixedStep(&gActiveWorld->clock, 40);
    // Lays out viewport, scene and overlay through the same path as after a device reset, now that
    // the main view and front end exist.
    MainDeviceRestored();
}

static void ShutDown()
{
    // 1, 2: the worlds.
    MainStopRaceWorld();
    MainReleaseCarResources();
    // The system world is selected first, since the front end and the second game control object
    // were created in it. Objects are destroyed while their classes and modules still stand.
    QKGameObjectSelectWorld(&gSystemWorld);
    // An object whose objectClass is null is passed over rather than destroyed.
    if (gFrontEndObject && gFrontEndObject->objectClass) QKGameObjectDestroy(gFrontEndObject);
    gFrontEndObject = nullptr;
    Unregister("FrontEnd");
    QKGameObjectDestroyAll();
    // Only the pointer is dropped here; the object itself went with QKGameObjectDestroyAll.
    gGameControl2Object = nullptr;

    // 3: sounds, track, fonts.
    CarControlShutdown();
    QKWidgetsSetOwner(nullptr);
    MainSoundBanksFree();
    TrackDataUnload();
    TrackGeometryUnload();
    MainFont3DFree();
    for (int32_t slot = 6; slot >= 0; slot--) QKFontUnbindTexture(slot);
    QKFontShutdown();

    // 4 to 6: classes and modules.
    for (const char *name : {"TrackSound", "Director", "Podium", "Garage", "PitCrew"}) Unregister(name);
    AISupportShutdown();
    TrackAIShutdown();
    ViewsShutdown();
    // Cleared right after the views are shut down, so a later test of gMainView does not find a
    // stale view.
    gMainView = nullptr;
    MasterclassShutdown();
    AIStateShutdown();
    RaceRulesShutdown();
    LapCallbacksReleaseAll();
    AnimSeqModuleShutdown();
    SpeechShutdown();
    MarshalsFree();
    ShapesShutdown();
    InstrumentsShutdown();
    TriangleBatchShutdown();
    AIBFreeTuning();
    FxStreaksShutdown();
    AIBShutdown();
    RunningOrderShutdown();
    DebugDrawShutdown();
    GameControlShutdown();
    CarModelShutdown();
    CarDataShutdown();
    SeasonShutdown();
    AIDriverShutdown();
    TrackMapShutdown();
    HudShutdown();
    HudPanelsShutdown();
    LanguageFree();
    VertexLightingShutdown();
    TrackDataShutdown();
    TrackListShutdown();
    FxSpritesShutdown();
    ReplayShutdown();
    DynamicObjectsShutdown();
    for (const char *name :
         {"AIBUpdate", "Catchup", "AIVars", "TrackGeometry", "PitRadio", "AnimObject", "Sequencer", "Race Flags",
          "CarPart", "Gravel", "RaceControl", "BigText", "Evolver", "Instances", "LapTimes", "TrackLights", "Effects",
          "Particles", "Camera", "Decal", "Scenery", "Sky", "Car Render", "Car", "Dynamics", "GameControl", "System",
          "QKWidgets"})
        Unregister(name);

    // 7: textures, sets, font files, depth sorters.
    QKTexFileReleaseTexture(gGlobTexLibrary, kPointerTexture);
    QKTexFileReleaseTexture(gStandardLibrary, 1);
    QKTexFileReleaseTexture(gStandardLibrary, 2);
    QKTexFileReleaseTexture(gGlobTexLibrary, kBusyTexture);
    QKRenderHoldTexture(-1, -1);
    gQKWidgetsPointerLibrary = -1;
    QKTexFileClose(gScreensLibrary);
    QKTexFileClose(gGlobTexLibrary);
    QKTexFileClose(gStandardLibrary);
    // gCarTextures holds the same handle as gGlobTexLibrary, so it is reset here without a close
    // of its own.
    gScreensLibrary = gGlobTexLibrary = gStandardLibrary = gCarTextures = -1;
    QKFileClose(sFontIndexFile);
    QKFileClose(gScreenDumpFile);
    gScreenDumpFile = 0;
    gQKResetHook = nullptr;
    // Deselected before the sorters are freed, so the renderer is not left with a freed one
    // selected.
    QKDepthSortSelect(nullptr);
    for (DepthSorter *&sorter : gMainDepthSorters) {
        if (sorter) QKDepthSortFree(sorter);
        sorter = nullptr;
    }
}

void GameMain()
{
    // Loop state and worlds start afresh here, before StartUp creates its first objects and
    // restarts the clocks.
    MainLoopReset();
    for (QKWorld *world : {&gSystemWorld, &gGameWorld, &gCameraWorld}) {
        *world = QKWorld{};
        QKGameObjectResetWorld(world);
    }
    gActiveWorld = &gGameWorld;
    StartUp();
    MainLoop();
    ShutDown();
}

int32_t MainRun(QKEngineConfig *config, uint32_t (*passLimit)())
{
    // Nothing else has been started when this fails, so there is nothing to shut down and no
    // settings are written.
    if (QKEngineInit(config) != 0) return -1;
    MainEngineStarted();
    // Asked for only once the engine is up; without a function the limit is 0.
    gMainPassLimit = passLimit ? passLimit() : 0;
    GameMain();
    QKEngineShutdown();
    // The display settings go into config first, so that the write after it includes them.
    QKSysStoreDisplaySettings(config);
    QKEngineWriteSettings(config);
    return 0;
}
