// Stand-ins for game modules not built yet, one section per module.
#include "game/shell/ShellStubs.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKDebug.h"
#include "engine/QKSysDevice.h"
#include "game/track/TrackStubs.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/track/TrackStubs.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "game/shell/Season.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// ---- call recording

static bool sRecording = false;
void (*gShellStubHook)(const std::string &line) = nullptr;
static std::vector<std::string> sLog;

void ShellStubRecording(bool on) { sRecording = on; }
const std::vector<std::string> &ShellStubLog() { return sLog; }
void ShellStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Record(const char *format, ...)
{
    if (!sRecording) return;
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
    if (gShellStubHook) gShellStubHook(sLog.back());
}

// ---- session manager stand-in: the switch and the track load

uint32_t gReplayRestoring = 0;
uint32_t gGameMode = 0;
uint32_t gSequenceObject = QK_NO_OBJECT;

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void SessionSwitch(uint32_t request)
{
    Record("SessionSwitch %u", request);
    gPendingSessionRequest = 0;
    const int32_t next = SessionRequestTarget(request, gCurrentSession);
    if (next == SESSION_NONE) {
        QKDebugPrint("Session: request %u leads nowhere from %s", request, SessionName(gCurrentSession));
        return;
    }
    gPreviousSession = gCurrentSession;
    gCurrentSession = next;
    gSessionCopy = next;
    if (next == gPreviousSession) return;
    gSessionSwitching = 1;
    QKDebugPrint("Session: gPreviousSession: %s, NewSession: %s", SessionName(gPreviousSession), SessionName(next));
    SessionSetRaceOptions(next);
    gSessionFlags = SessionGetFlags(next);
    gHideHud = (gSessionFlags & SESSION_FLAG_HUD) ? 0 : 1;
    gRecordSession = (gSessionFlags & SESSION_FLAG_RECORD) ? 1 : 0;
    gCarsHeld = (gSessionFlags & SESSION_FLAG_CARS_HELD) ? 1 : 0;
    if (next == SESSION_PRE_RACE) gRaceLaps = gRaceLapsDefault;
    gSessionSwitching = 0;
}

void SessionRestoreCopy()
{
    Record("SessionRestoreCopy");
    if (gSessionCopy >= 0 && gSessionCopy < SESSION_COUNT) gCurrentSession = gSessionCopy;
}
void SessionSetupViews() { Record("SessionSetupViews"); }

// ---- speech stand-in


// ---- front end stand-in

float gSetupFrontWingSteps = 20.0f;
float gSetupRearWingSteps = 20.0f;
float gSetupRearWingMinimum = 0.0f;


uint32_t gSeasonMode = 0;
uint32_t gCurrentEvent = 0;
uint32_t gChosenTrackRecord = 0;
uint32_t gFrontEndRequest = 0;
uint32_t gMenuMode = 0;
int32_t gLocalPlayerSlot[4] = {-1, -1, -1, -1};
QKMemoryHandle gSavedSessionData = QK_MEMORY_NONE;
uint32_t gFrontEndProfileFlags = 0;

static std::vector<std::string> sFrontEndCalls;

static void FrontEndCall(const char *name) { sFrontEndCalls.push_back(name); }
uint32_t FrontEndStubCalls(const char *name)
{
    return uint32_t(std::count(sFrontEndCalls.begin(), sFrontEndCalls.end(), std::string(name)));
}
void FrontEndStubClear() { sFrontEndCalls.clear(); }

void RewardsCheck() { FrontEndCall("RewardsCheck"); }

// ---- cars

static int32_t SlotOf(const CarRecord *car) { return car->index; }

void CarClearRestCounter(CarRecord *car) { Record("CarClearRestCounter %d", SlotOf(car)); }

static void Nothing(QKGameObject *) {}
static void NoDraw(QKGameObject *, uint32_t) {}
static void NoCreate(QKGameObject *, uint32_t) {}
static uint32_t NoSave(QKGameObject *, uint8_t *) { return 0; }
static void NoLoad(QKGameObject *, const uint8_t *, uint32_t) {}
static void NoClass() {}

QKGameObjectClass gGameControl2Class = {0,      QKCLASS_UNREGISTERED, Nothing, NoDraw, NoCreate, Nothing, NoSave,
                                        NoLoad, NoClass,              NoClass, 40,     "GameControl2", 0};

// ---- sequencer stand-in

uint32_t gSequenceFlags = 0;
void SequencerSyncClock() {}

QKGameObject *SequencerCreate(const SequencerCreateRecord *record)
{
    Record("Sequencer %s %d", record->file, record->argument);
    QKGameObject *o = QKGameObjectCreate(StubClass("Sequencer", 0), 0);
    gSequenceObject = o ? o->handle : QK_NO_OBJECT;
    return o;
}

// ---- main loop

uint32_t gClearTarget = 1;

// ---- engine snapshot stream check

__attribute__((weak)) int32_t QKGameObjectCheckStream(const uint8_t *, uint32_t length) { return length >= 8; }

// ---- engine model types stand-in (mesh, multi-mesh, mesh tree)

static void TypeNothing() {}
static void ModelNothing(Model *) {}
static void ModelMoved(Model *, void *) {}
static void ModelTexture(Model *, TextureInfo *) {}
static void ModelNoTextures(Model *, uint32_t **ids, int32_t *count)
{
    *ids = nullptr;
    *count = 0;
}
static void InstanceNothing(ModelInstance *) {}
static void InstanceNoDraw(ModelInstance *, RenderList *) {}
static void *ModelNoBlock(Model *, uint32_t) { return nullptr; }
static void ModelNoFlags(Model *, uint32_t) {}
static QKMemoryHandle ModelNoCopy(Model *) { return QK_MEMORY_NONE; }

#define STUB_MODEL_TYPE(init)                                                                                         \
    {init,           TypeNothing,    TypeNothing,     TypeNothing,     ModelNothing,    ModelNothing, ModelMoved,     \
     ModelTexture,   ModelNoTextures, InstanceNothing, InstanceNothing, InstanceNothing, InstanceNothing,              \
     InstanceNoDraw, ModelNoBlock,   nullptr,         ModelNoFlags,    ModelNothing,    ModelNothing, ModelNoCopy}

static void GlowTypeInit() { Record("TrackLightsGlowTypeInit"); }

// ---- track lights stand-in

ModelType TrackLightsGlowType = STUB_MODEL_TYPE(GlowTypeInit);

// ---- tyre marks stand-in

void DecalDeviceRestore() { Record("DecalDeviceRestore"); }
void DecalDeviceLost() { Record("DecalDeviceLost"); }

// ---- game-object classes of modules not built yet

static void ClassInitRecord() {}

QKGameObjectClass *StubClass(const char *name, uint32_t period)
{
    static QKGameObjectClass sClasses[40];
    static uint32_t sCount = 0;
    for (uint32_t i = 0; i < sCount; i++)
        if (std::strcmp(sClasses[i].name, name) == 0) return &sClasses[i];
    if (sCount == 40) return nullptr;
    QKGameObjectClass *c = &sClasses[sCount++];
    *c = QKGameObjectClass{0,      QKCLASS_UNREGISTERED, Nothing,         NoDraw, NoCreate, Nothing, NoSave,
                           NoLoad, ClassInitRecord,      ClassInitRecord, period, name, 0};
    return c;
}

// ---- module initialisation and shut-down stand-ins

#define STUB_CALL(name)                                                                                               \
    void name() { Record(#name); }
STUB_CALL(FxSpritesInit)
STUB_CALL(FxSpritesShutdown)
STUB_CALL(EngineSoundInit)
STUB_CALL(FxStreaksInit)
STUB_CALL(FxStreaksShutdown)
STUB_CALL(ShapesInit)
STUB_CALL(ShapesShutdown)
STUB_CALL(MarshalsInit)
STUB_CALL(MarshalsShutdown)
STUB_CALL(MasterclassInit)
STUB_CALL(MasterclassShutdown)
STUB_CALL(MasterclassRunStep)
uint32_t gInMasterclass = 0;

// ---- front end stand-in (menus, screens, busy icon)

uint32_t gFeatureEvent = 0;
uint32_t gDifficulty = 0;
uint32_t gQualifyHeld = 0;
int32_t gPlayerGridSlot = 0;
int32_t gFeatureQualifyPosition = 0;
uint32_t gAISkill = 0;
uint32_t gWearSwitch = 0;
uint32_t gEasyHandlingSwitch = 0;
uint32_t gCatchupSwitch = 0;
uint32_t gLevelZeroSwitch = 0;
uint32_t gLongRace = 0;
uint32_t gSpectatorRace = 0;
uint32_t gEventType = 0;
uint32_t gProfileChosen = 0;
uint32_t gSkyVariant = 0;
uint8_t gLocalPlayerAssist[4] = {};
uint32_t gLocalPlayerTeam[4] = {};
static uint32_t sRewardChecks[3];
void FrontEndRewardCheck(uint32_t kind)
{
    if (kind < 3) sRewardChecks[kind]++;
}
uint32_t FrontEndStubRewardChecks(uint32_t kind) { return kind < 3 ? sRewardChecks[kind] : 0; }
void (*gScreensDrawHook)(uint32_t picture, uint32_t alpha) = nullptr;

void UISpritesSetTexture(int32_t library) { Record("UISpritesSetTexture %d", library); }

void FrontEndDrawBusyIcon(uint32_t, uint32_t) {}

// The pictures go on a list of their own, in the order they are drawn: the
// one drawn later lies over the one before.
enum : uint32_t { SCREENS_LIST = 19, SCREENS_TILES = 12, SCREENS_PICTURES = 9 };
static int32_t sScreensLibrary = -1;
static uint32_t sScreensUse[SCREENS_PICTURES];
static uint32_t sScreensInUse = 0;

void ScreensLoadPicture(int32_t library, uint32_t picture)
{
    Record("ScreensLoadPicture %u", picture);
    if (picture >= SCREENS_PICTURES) return;
    TextureInfo info;
    for (uint32_t i = 0; i < SCREENS_TILES; i++) QKTexFileUseTexture(library, int32_t(picture * 12 + i), &info);
    if (sScreensInUse == 0) sScreensLibrary = library;
    if (sScreensUse[picture]++ == 0) sScreensInUse++;
}

static bool ScreenReady(uint32_t picture)
{
    TextureInfo info;
    for (uint32_t i = 0; i < SCREENS_TILES; i++) {
        QKTexFileGetInfo(sScreensLibrary, int32_t(picture * 12 + i), &info);
        if (!info.resident) return false;
    }
    return true;
}

static void AppendInOrder(RenderList *list, RenderList local)
{
    // local holds the newest item first; the frame list flushes from its head.
    RenderItem *reversed = nullptr;
    while (local) {
        RenderItem *next = local->next;
        local->next = reversed;
        reversed = local;
        local = next;
    }
    RenderItem **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = reversed;
}

void ScreensDrawPicture(uint32_t picture, uint32_t frames, uint32_t alpha)
{
    Record("ScreensDrawPicture %u %u %u", picture, frames, alpha);
    if (picture >= SCREENS_PICTURES || sScreensLibrary < 0 || !gQKDevice) return;
    // A texture that can never arrive (no device) ends the wait with the streamer.
    while (!ScreenReady(picture) && QKTexFileBusy()) {
        QKEngineFrameBegin();
        QKEngineFrameEndNoPresent();
    }
    Sprite s = {};
    s.library = sScreensLibrary;
    s.depth = 100000.0f;
    s.flags = QK2D_SPRITE_SCALE;
    if (alpha != 255) {
        s.flags |= QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND;
        s.blendMode = 2;
        s.colour = alpha * 0x1000000u + 0xffffffu;
    }
    uint32_t count = frames ? frames : 1;
    for (uint32_t f = 0; f < count; f++) {
        if (frames) QKEngineFrameBegin();
        const float sx = float(gQKScreenWidth) * 0.00125f, sy = float(gQKScreenHeight) * 0.0016666667f;
        RenderList local = nullptr;
        s.list = &local;
        s.scaleX = sx;
        s.scaleY = sy;
        QKSysQueueRenderState(QKRS_ADDRESSING, 0, &local);
        float x = 0.0f, y = 0.0f;
        for (uint32_t i = 0; i < SCREENS_TILES; i++) {
            s.textureId = picture * 12 + i;
            s.x = x * sx;
            s.y = y * sy;
            QK2DDrawSprite(&s);
            x += 256.0f;
            if (x >= 800.0f) {
                x = 0.0f;
                y += 256.0f;
            }
        }
        QKSysQueueRenderState(QKRS_ADDRESSING, 1, &local);
        AppendInOrder(&gRenderLists[SCREENS_LIST], local);
        if (gScreensDrawHook) gScreensDrawHook(picture, alpha);
        if (frames) QKEngineFrameEnd();
    }
}

void ScreensFreePicture(uint32_t picture)
{
    Record("ScreensFreePicture %u", picture);
    if (picture >= SCREENS_PICTURES || sScreensUse[picture] == 0) return;
    if (--sScreensUse[picture] == 0) sScreensInUse--;
    for (uint32_t i = 0; i < SCREENS_TILES; i++) QKTexFileReleaseTexture(sScreensLibrary, int32_t(picture * 12 + i));
}

// ---- pit-stop menu stand-in

void PitMenuOpen(int32_t slot) { Record("PitMenuOpen %d", slot); }

// ---- HUD stand-in

float gDrawDistance = 1.5e6f;
STUB_CALL(HudOverlayRestorePage)
