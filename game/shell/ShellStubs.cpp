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
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "game/race/RaceControl.h"
#include "game/view/Views.h"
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
// Called only while recording is on, after the line has been added to the log.
void (*gShellStubHook)(const std::string &line) = nullptr;
static std::vector<std::string> sLog;

static void RecordScreens(const char *line);
// Switching off keeps the lines already logged; only ShellStubClearLog empties them. The screens'
// trace hook follows the same switch, so their lines land in the log in call order.
void ShellStubRecording(bool on)
{
    sRecording = on;
    gScreensTraceHook = on ? RecordScreens : nullptr;
}
// Returns the live log, not a copy: later calls add to it, and clearing it empties what the caller
// sees.
const std::vector<std::string> &ShellStubLog() { return sLog; }
void ShellStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Returns before any formatting when recording is off. Longer lines are cut to 199 characters plus
// the terminator.
static void Record(const char *format, ...)
{
    if (!sRecording) return;
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
    // The hook gets a reference into the log, which may move when the log grows. A hook that calls
    // something recorded must copy the text first if it needs it afterwards.
    if (gShellStubHook) gShellStubHook(sLog.back());
}

// Passes the text as an argument, so a percent sign in it is not read as a format.
static void RecordScreens(const char *line) { Record("%s", line); }

// ---- modules the session switch calls

int32_t gFrontEndRememberedPage = 70;

// ---- speech stand-in


// ---- front end stand-in

float gSetupFrontWingSteps = 20.0f;
float gSetupRearWingSteps = 20.0f;
float gSetupRearWingMinimum = 0.0f;


uint32_t gSeasonMode = 0;
uint32_t gCurrentEvent = 0;
uint32_t gChosenTrackRecord = 0;
uint32_t gMenuMode = 0;
// -1 means no driver slot yet; EnterGarage writes entry 0 only when a car was created.
int32_t gLocalPlayerSlot[4] = {-1, -1, -1, -1};
QKMemoryHandle gSavedSessionData = QK_MEMORY_NONE;
uint32_t gFrontEndProfileFlags = 0;

static std::vector<std::string> sFrontEndCalls;

// Adds to the front end's own list even when recording is off, so FrontEndStubCalls counts in both
// cases.
static void FrontEndCall(const char *name)
{
    sFrontEndCalls.push_back(name);
    Record("%s", name);
}
// Counts exact matches of the whole name since the last FrontEndStubClear; ShellStubClearLog does
// not affect it.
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
// Returns 0 without touching the buffer: these classes have no state to save.
static uint32_t NoSave(QKGameObject *, uint8_t *) { return 0; }
static void NoLoad(QKGameObject *, const uint8_t *, uint32_t) {}


// ---- main loop

uint32_t gClearTarget = 1;

// ---- engine snapshot stream check

__attribute__((weak)) int32_t QKGameObjectCheckStream(const uint8_t *, uint32_t length) { return length >= 8; }

// ---- engine model types stand-in (mesh, multi-mesh, mesh tree)

static void TypeNothing() {}
static void ModelNothing(Model *) {}
static void ModelMoved(Model *, void *) {}
static void ModelTexture(Model *, TextureInfo *) {}
// Sets both outputs, so a caller that loops over the count makes no passes and never reads the
// null list.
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

// Entries are filled by position and must follow the field order of ModelType. Only the
// initialiser differs between uses.
#define STUB_MODEL_TYPE(init)                                                                                         \
    {init,           TypeNothing,    TypeNothing,     TypeNothing,     ModelNothing,    ModelNothing, ModelMoved,     \
     ModelTexture,   ModelNoTextures, InstanceNothing, InstanceNothing, InstanceNothing, InstanceNothing,              \
     InstanceNoDraw, ModelNoBlock,   nullptr,         ModelNoFlags,    ModelNothing,    ModelNothing, ModelNoCopy}

static void GlowTypeInit() { Record("TrackLightsGlowTypeInit"); }

// ---- track lights stand-in

ModelType TrackLightsGlowType = STUB_MODEL_TYPE(GlowTypeInit);

// ---- game-object classes of modules not built yet

static void ClassInitRecord() {}

// The first call for a name fixes its period; later calls return the same descriptor and ignore
// the period given. The name is kept as a pointer, so the string must outlive the class.
// Descriptors never move, since they sit in a static array.
QKGameObjectClass *StubClass(const char *name, uint32_t period)
{
    static QKGameObjectClass sClasses[40];
    static uint32_t sCount = 0;
    for (uint32_t i = 0; i < sCount; i++)
        if (std::strcmp(sClasses[i].name, name) == 0) return &sClasses[i];
    // Room for 40 names: a 41st new name gets null, while names already known are still found.
    if (sCount == 40) return nullptr;
    QKGameObjectClass *c = &sClasses[sCount++];
    *c = QKGameObjectClass{0,      QKCLASS_UNREGISTERED, Nothing,         NoDraw, NoCreate, Nothing, NoSave,
                           NoLoad, ClassInitRecord,      ClassInitRecord, period, name, 0};
    return c;
}

// ---- module initialisation and shut-down stand-ins

#define STUB_CALL(name)                                                                                               \
    void name() { Record(#name); }
STUB_CALL(EngineSoundInit)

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
// Starting at 0 makes the first EnterFrontEnd load profile 0 and open the main page.
uint32_t gProfileChosen = 0;
uint32_t gSkyVariant = 0;
uint8_t gLocalPlayerAssist[4] = {};
uint32_t gLocalPlayerTeam[4] = {};
static uint32_t sRewardChecks[3];
// Kinds of 3 and above are ignored, which keeps the index inside the array.
void FrontEndRewardCheck(uint32_t kind)
{
    if (kind < 3) sRewardChecks[kind]++;
}
// These counts run from program start; FrontEndStubClear does not reset them.
uint32_t FrontEndStubRewardChecks(uint32_t kind) { return kind < 3 ? sRewardChecks[kind] : 0; }

// ---- HUD stand-in

float gDrawDistance = 1.5e6f;
STUB_CALL(HudOverlayRestorePage)

uint32_t gSessionExtraFlags = 0;
uint32_t gRaceIntroStarted = 0;
uint32_t gSessionDirectToRace = 0;
// Only notes the call and its argument; no pause state is kept.
void SequencerPause(uint32_t on) { Record("SequencerPause %u", on); }
