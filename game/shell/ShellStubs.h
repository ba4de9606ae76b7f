// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands (with the matching section of ShellStubs.cpp).
#pragma once

#include "engine/QKMath.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- session manager stand-in
extern char gTrackName[256];                       // "Tracks\Texas" at start
extern int32_t gTrackVariant;                      // 0 at start
struct SeasonTrackRecord;
extern const SeasonTrackRecord *gCurrentTrackRecord;
extern uint32_t gSessionFlags;
extern int32_t gCurrentSession;                    // SessionId; 0 "Init" at start
extern uint32_t gRaceObjectsCreated;
extern uint32_t gReplayRestoring;                  // the replay-restore flag
extern uint32_t gGameMode;
extern uint32_t gSequenceObject;                   // handle of the running sequence, QK_NO_OBJECT none
void SessionInit();
// Serves a request: 1 next ("Init" -> "FrontEnd", "FrontEnd" stays), 3
// "FrontEnd"; logs the switch as the session manager does.
void SessionSwitch(uint32_t request);
const char *SessionName(int32_t session);
void SessionSetMusic(uint32_t list);
void SessionRestoreCopy();

// ---- car data stand-in
// A reference-counted record per car-list index; the stand-in loads no file.
struct CarDataRecord {
    uint32_t carListIndex;
    uint32_t references;
};
CarDataRecord *CarDataLoad(uint32_t carListIndex);
void CarDataRelease(CarDataRecord *record);
// References held on every car-list index; for tests.
uint32_t CarDataReferences(uint32_t carListIndex);
// Releases made of a record that held no reference; for tests.
uint32_t CarDataOverReleases();

// ---- driver figure stand-in
// The driver model set of a season entry; -1 does nothing.
void DriverModelsLoad(int32_t entry);
void DriverModelsFree(int32_t entry);
// Sets loaded and not freed; for tests.
uint32_t DriverModelsLoadedCount();

// ---- front end stand-in
// The set-up pages' wing metrics: steps per unit of the front and rear wing
// settings and the smallest rear-wing setting.
extern float gSetupFrontWingSteps;
extern float gSetupRearWingSteps;
extern float gSetupRearWingMinimum;
void FrontEndSetListLimits();
void FrontEndLoadLogos();

// ---- player profile stand-in
enum : uint32_t { PROFILE_TEMPLATE_BYTES = 3752, PROFILE_START_RECORD = 264 };
// The six fixed blocks of the guest profile's template.
const uint8_t *PlayerProfileGuestRecord();

// ---- call recording
void ShellStubRecording(bool on);
const std::vector<std::string> &ShellStubLog();
void ShellStubClearLog();
// Called with every line recorded, for tests that act at a call.
extern void (*gShellStubHook)(const std::string &line);

// ---- cars (placement, operations by handle, set-ups)
// The stand-in car: its slot, CarFlags2 and RaceProcedureFlags.
struct Car {
    int32_t slot;
    uint32_t flags2;
    uint32_t procedureFlags;
};
void CarPlaceAt(Car *car, const QKMatrix *m, uint32_t locateLap);
void CarSetVelocity(Car *car, const QKVector *velocity);
void CarClearRestCounter(Car *car);
void CarApplySetup(Car *car, const uint8_t *setup, uint32_t copy);

// ---- game control and driver slots stand-in
// The car of driver slot 0..39, null when the slot has none; the stand-in
// hands out one fake car per slot.
Car *GameControlSlotCar(int32_t slot);
extern int32_t gPlayerDriver;
extern int32_t gViewedDriver;
// The driver slot chosen in the pause menu; -1 none.
extern int32_t gPauseMenuDriver;
// The slot's 48-byte start record (byte 5 the assist setting).
uint8_t *GameControlStartRecord(int32_t slot);
// The handle of the slot's "Car" object; QK_NO_OBJECT when it has none.
uint32_t GameControlSlotHandle(int32_t slot);
// Cars the stand-in game world holds: each holds a reference on its car
// data (car-list index = slot) and one on its two textures.
void GameControlStubAddCar(int32_t slot);
uint32_t GameControlStubCarCount();
// Texture references the car resources hold (two per car entry).
uint32_t GameControlStubTextureRefs();
// Texture releases made since the last clear, and car-data releases.
uint32_t GameControlStubTextureReleases();
void GameControlDestroyAllCars();
void GameControlAcquireCarResources();
void GameControlReleaseCarResources();
void GameControlAssignControllers();
uint32_t GameControlForcePitCamera();
void GameControlShutdown();
// The creation argument of the "GameControl2" object's class.
struct QKGameObjectClass;
extern QKGameObjectClass gGameControl2Class;

// ---- sequencer stand-in
extern uint32_t gSequenceFlags;
void SequencerSyncClock();

// ---- track geometry
extern char gTrackGeomFolder[64];
extern uint32_t gTrackGeomVariant;
extern uint32_t gTrackGeomPrepared;
void TrackGeomLoad(const char *folder, uint32_t variant);
void TrackGeomPrepare();
void TrackGeometryUnload();
// Set by geometry loading: the frame clears the target (no sky covers it).
extern uint32_t gClearTarget;
// How long a geometry load stays pending on the system clock (ms); 0 loads
// at once. Tests set it to model a slow machine.
extern uint32_t gTrackGeomStubLoadTime;
// 1 while a stand-in's load is still pending (the model manager reports
// the engine's own loads).
uint32_t StubLoadsPending();

// ---- engine snapshot stream check (until the engine provides it)
// 1 when a world snapshot stream passes the restore's checks.
int32_t QKGameObjectCheckStream(const uint8_t *stream, uint32_t length);

// ---- engine model types stand-in (mesh, multi-mesh, mesh tree)
struct ModelType;
extern ModelType QKMeshType;
extern ModelType QKMultiMeshType;
extern ModelType QKMeshTreeType;

// ---- track lights stand-in
extern ModelType TrackLightsGlowType;

// ---- tyre marks stand-in (the device callbacks of the mark buffer)
void DecalDeviceRestore();
void DecalDeviceLost();

// ---- game-object classes of modules not built yet
// One descriptor per class name; nothing runs in them. The "System" class is
// the shell's own (Main).
QKGameObjectClass *StubClass(const char *name, uint32_t period);
extern QKGameObjectClass gFrontEndClass;

// ---- module initialisation and shut-down stand-ins (start-up order)
void DynamicObjectsInit();
void DynamicObjectsShutdown();
void FxSpritesInit();
void FxSpritesShutdown();
void CarControlInit();
void CarControlShutdown();
void VertexLightingInit();
void VertexLightingShutdown();
void PlayerProfileReset();
void HudPanelsInit();
void HudPanelsShutdown();
void HudInit();
void HudShutdown();
void AIDriverInit();
void AIDriverShutdown();
void CarDataEnableModels();
void CarDataShutdown();
void EngineSoundInit();
void CarModelInit();
void CarModelShutdown();
void DebugDrawInit();
void DebugDrawShutdown();
void AIBInit();
void AIBShutdown();
void FxStreaksInit();
void FxStreaksShutdown();
void TriangleBatchInit();
void TriangleBatchShutdown();
void AIBLoadTuning();
void AIBFreeTuning();
void InstrumentsInit();
void InstrumentsShutdown();
void ShapesInit();
void ShapesShutdown();
void MarshalsInit();
void MarshalsShutdown();
void SpeechInit();
void SpeechShutdown();
void SpeechFrame();
void AnimSeqModuleInit();
void AnimSeqModuleShutdown();
void LapCallbacksInit();
void LapCallbacksShutdown();
void RaceRulesInit();
void RaceRulesShutdown();
void AIStateInit();
void AIStateShutdown();
void AISupportInit();
void AISupportShutdown();
void TrackAIInit();
void TrackAIShutdown();
void SetupWrapItemNames();
void RunningOrderInit();
void RunningOrderShutdown();
void MasterclassInit();
void MasterclassShutdown();
void MasterclassRunStep();
extern uint32_t gInMasterclass;

// ---- front end stand-in (menus, screens, busy icon)
extern uint32_t gFeatureEvent;
extern uint32_t gCurrentEvent;
extern uint32_t gGameOptions[32];                  // 21: local players
extern int32_t gLocalPlayerSlot[4];
// Player i's assist byte of the front end's per-player settings.
extern uint8_t gLocalPlayerAssist[4];
void UISpritesSetTexture(int32_t library);
void FrontEndResizeScene();
void FrontEndOpenSessionMenu();
uint32_t FrontEndOpenPauseMenu(uint32_t page);
// The season event whose track folder and variant match; the count when none.
uint32_t FrontEndFindEntry(const char *name, int32_t variant);
void FrontEndDrawBusyIcon(uint32_t withSquare, uint32_t elapsed);
// The "Screens" pictures: 12 textures a picture (12 n to 12 n + 11), drawn
// as 4 x 3 tiles of 256 texels over 800 x 600.
void ScreensLoadPicture(int32_t library, uint32_t picture);
void ScreensDrawPicture(uint32_t picture, uint32_t frames, uint32_t alpha);
void ScreensFreePicture(uint32_t picture);
// Called after every picture drawn, for tests that move a clock.
extern void (*gScreensDrawHook)(uint32_t picture, uint32_t alpha);
void GameSoundPlay(uint32_t n);

// ---- pit-stop menu stand-in
void PitMenuOpen(int32_t slot);

// ---- player profile stand-in (resume)
// The profile's start record (byte 5 the assist setting).
uint8_t *PlayerProfileStartRecord();
void PlayerResumeSavedSession(uint32_t request);

// ---- cameras, views and HUD stand-in
struct View {
    uint32_t inUse;
    uint32_t flags;
    int32_t x, y, width, height;
    uint32_t camera;       // camera object handle; QK_NO_OBJECT none
    float zoom;
    uint32_t listener;
    int32_t hudLayout;
};
extern uint32_t gCameraMode;
// The global draw distance the scene's objects are culled at.
extern float gDrawDistance;
extern uint32_t gSplitScreenMode;                  // 0 one view
View *ViewCreate(uint32_t flags, uint32_t order, uint32_t depth, int32_t x, int32_t y, int32_t width,
                 int32_t height);
void ViewSetRect(View *view, int32_t x, int32_t y, int32_t width, int32_t height);
void ViewAttachCamera(View *view, uint32_t car, int32_t mode);
void ViewSetCamera(View *view, uint32_t car, int32_t mode);
void ViewDestroyCamera(View *view);
void ViewSetListener(View *view, uint32_t on);
void ViewsInit();
void ViewsShutdown();
void ViewsRender();
// Split view i of the split-screen mode; null when the mode has none.
View *SplitScreenView(uint32_t i);
uint32_t SplitScreenInUse();
void SplitScreenResetRects();
void SplitScreenSetListeners(uint32_t on);
void SplitScreenAttachCameras();
void SplitScreenTargetCars();
void CameraSetCurrent(uint32_t camera);
void CameraSetMode(uint32_t mode);
void CameraSetTargetCar(uint32_t car);
void CameraRequestReset();
void HudOverlayLayout();
void HudOverlayRestorePage();
void HudPanelsApplyLayout(View *view, int32_t layout);
