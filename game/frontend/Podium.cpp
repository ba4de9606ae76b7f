/*
 * Loads and plays the podium scene shown after a race: a set, up to four figures, the player's
 * car, a bottle and crowd noise. ClassInit loads the models and both sets once, and they stay
 * until ClassShutdown; sPodium's car, bottle, sound and figure objects last only from Create to
 * Destroy. PodiumStart has to store the kind before PodiumCreateScene runs, because the set,
 * bottle, figure nodes and animations all follow from it. PodiumCreateScene then fills
 * sPodium.record and sSceneOf, which Create reads in place of its arguments. Figures and car hang
 * on named nodes of the set, and whatever fails to load is left out.
 */
#include "game/frontend/Podium.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKPool.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarModelLod.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackStubs.h"
#include "game/view/AnimObject.h"
#include "game/view/Camera.h"
#include "game/view/Views.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Kinds 0 to 3 use the winner's set and 4 to 7 the loser's; PodiumChooseKind gives the values.
uint32_t gPodiumKind = 0;
uint32_t gPodiumActive = 0;

namespace {

// Animations a figure lacks have duration 0, which ClassInit turns into rate 0.
struct FigureInfo {
    const char *file;
    const char *node;
    float durations[PODIUM_ANIMATIONS];
};

// The order is fixed: other functions test for 3 and 4 as the male and female driver and for 2 as
// the dignitary.
const FigureInfo kFigures[PODIUM_FIGURES] = {
    {"PodGrlL", "pitbabea", {10.0f, 6.6666f, 10.0f, 8.0f}},
    {"PodGrlR", "pitbabeb", {10.0f, 6.666f, 10.0f, 8.0f}},
    {"PodDig", "dignitary", {10.0f, 10.0f, 5.666f}},
    {"PodDrM", "maledriver", {7.333f, 10.333f, 8.333f, 9.666f, 6.0f, 5.333f, 6.0f, 6.0f, 3.333f, 3.333f}},
    {"PodDrF", "femaledriver", {7.333f, 10.333f, 8.333f, 9.666f, 6.0f, 5.333f, 6.0f, 6.0f, 3.333f, 3.333f}},
};

// The two sets come first because loops up to 2 give only them a frame and an instance; a bottle
// is instanced in Create when needed.
enum : uint32_t { SET_WIN, SET_LOSER, SET_BOTTLE1, SET_BOTTLE2, SETS };
const char *const kSetFiles[SETS] = {"Podium", "Loser", "Bottle1", "Bottle2"};

// file and model last as long as the class, object only as long as one scene. steps has two slots,
// the most PodiumFigurePlan ever returns.
struct Figure {
    QKFileDescriptor file = QK_INDEX_NONE;
    Model *model = nullptr;
    char node[24] = "";
    AnimSequence sequence = {};
    AnimSeqStep steps[2] = {};
    QKGameObject *object = nullptr;
};

struct Scene {
    QKFileDescriptor files[SETS] = {QK_INDEX_NONE, QK_INDEX_NONE, QK_INDEX_NONE, QK_INDEX_NONE};
    Model *models[SETS] = {};
    FrameNode *frames[2] = {};
    ModelInstance *instances[2] = {};
};

struct Podium {
    // Slots: 0 the set, 1 the car data id, 2 the livery texture or 0xffffffff, 3 the driver's
    // texture, 4 non-zero for a female driver.
    uint32_t record[5] = {};
    CarDataRecord *carData = nullptr;
    CarModelInstance car = {};
    bool carBound = false;
    FrameNode *bottleFrame = nullptr;
    ModelInstance *bottle = nullptr;
    SoundInstance *crowd = nullptr;
    // This flag and the next record which textures Create took into use, so Destroy releases
    // exactly those.
    bool tookLivery = false;
    bool tookBoneTexture = false;
    Figure figures[PODIUM_FIGURES];
};

float sRates[PODIUM_FIGURES][PODIUM_ANIMATIONS];
Scene sScene;
Podium sPodium;
ModelInstance *sSceneOf = nullptr;  // the creation record's instance

// Gives true only for a file that is really there. On failure *file is QK_INDEX_NONE, which Load
// and ClassShutdown both skip.
bool Open(QKFileDescriptor *file, const char *name)
{
    char path[QK_FILE_NAME_SIZE];
    std::snprintf(path, sizeof path, "Season\\%s\\m1\\%s.mtm", gSeasonText ? gSeasonText : "", name);
    *file = QKFileOpen(path);
    if (*file == QK_INDEX_NONE) return false;
    // A descriptor can be had for a file that does not exist, so existence is checked separately
    // and the descriptor is closed again.
    if (QKFileExists(*file)) return true;
    QKDebugPrint("Podium: \"%s\" is missing; the scene goes without it.", path);
    QKFileClose(*file);
    *file = QK_INDEX_NONE;
    return false;
}

bool ModelsStarted()
{
    // A model system with all four lists empty has no model to give out, so loading is not tried.
    return gSeasonTextures >= 0 &&
           (gQKModelsFree.head || gQKModelsActive.head || gQKModelsQueued.head || gQKModelsLoading.head);
}

Model *Load(QKFileDescriptor file)
{
    if (file == QK_INDEX_NONE || !ModelsStarted()) return nullptr;
    return QK3DModelLoad(file, 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
}

void WaitForModels()
{
    gLoadingDepth++;
    // Loading advances by running whole main frames. The cap ends the wait if a load never
    // completes, and gLoadingDepth is a counter so that waits can nest.
    for (uint32_t frames = 0; QK3DModelsPending() && frames < 100000; frames++) MainFrame();
    gLoadingDepth--;
}

// A missing instance and a missing node both give null, which callers take as "leave this part
// out".
FrameNode *NodeFrame(ModelInstance *instance, const char *name)
{
    if (!instance) return nullptr;
    InstanceNode *node = QKMeshTreeFindInstanceNode(instance, name, 0);
    return node ? node->frame : nullptr;
}

}  // namespace

// ---- the rules

uint32_t PodiumChooseKind(int32_t endPosition, uint32_t specialStage, uint32_t r)
{
    // Position 0 is the win; any other gives 4 to 7, so r = 6 gives kind 6. A win gives 0 with a
    // special stage, else 1 to 3.
    if (endPosition != 0) return 4 + r % 4;
    return specialStage == 0 ? 1 + r % 3 : 0;
}

void PodiumFigureNode(uint32_t figure, uint32_t kind, char out[24])
{
    std::snprintf(out, 24, "%s", figure < PODIUM_FIGURES ? kFigures[figure].node : "");
    // The loser's set has numbered driver nodes. Kinds 4 to 7 map to 1, 2, 3 and 3, so figure 3
    // with kind 5 looks for "maledriver52".
    if ((figure == 3 || figure == 4) && kind >= 4) {
        const uint32_t n = kind == 7 ? 3 : kind - 3;
        std::snprintf(out, 24, "%s5%u", kFigures[figure].node, n);
    }
}

uint32_t PodiumFigureShown(uint32_t figure, uint32_t female)
{
    // Exactly one of the two drivers is shown, and the other figures always are.
    if (figure == 3) return female == 0;
    if (figure == 4) return female != 0;
    return figure < PODIUM_FIGURES;
}

// The result is 0 for no bottle, 1 for Bottle1 and 2 for Bottle2; kind 3 and the losing kinds have
// none.
uint32_t PodiumBottle(uint32_t kind) { return kind == 0 ? 2 : kind == 1 || kind == 2 ? 1 : 0; }

// Fills in animation and pass count for each step and returns how many steps are valid; with 1,
// steps[1] is left untouched.
uint32_t PodiumFigurePlan(uint32_t figure, uint32_t kind, uint32_t r, PodiumStep steps[2])
{
    switch (figure) {
    case 0:
    case 1: steps[0] = {r % 4, 255}; return 1;
    case 2:
        // One of the first two animations plays once, then animation 2 takes over.
        steps[0] = {r % 2, 1};
        steps[1] = {2, 255};
        return 2;
    default:
        // For drivers the kind is also the animation number. Kinds 1 and 2 play theirs once and go
        // on with 9 and 8; kinds 4, 6 and 7 play once with nothing after.
        switch (kind) {
        case 1:
            steps[0] = {1, 1};
            steps[1] = {9, 255};
            return 2;
        case 2:
            steps[0] = {2, 1};
            steps[1] = {8, 255};
            return 2;
        case 4:
        case 6:
        case 7: steps[0] = {kind, 1}; return 1;
        default: steps[0] = {kind, 255}; return 1;
        }
    }
}

float PodiumRate(uint32_t figure, uint32_t animation)
{
    return figure < PODIUM_FIGURES && animation < PODIUM_ANIMATIONS ? sRates[figure][animation] : 0.0f;
}

const uint32_t *PodiumRecord() { return sPodium.record; }
const AnimSequence *PodiumFigureSequence(uint32_t figure)
{
    // The sequence is set up only once the figure's object exists, so without an object there is
    // none to hand out.
    return figure < PODIUM_FIGURES && sPodium.figures[figure].object ? &sPodium.figures[figure].sequence : nullptr;
}
QKGameObject *PodiumFigureObject(uint32_t figure)
{
    return figure < PODIUM_FIGURES ? sPodium.figures[figure].object : nullptr;
}
uint32_t PodiumHasBottle() { return sPodium.bottle || sPodium.bottleFrame ? 1 : 0; }
const CarModelInstance *PodiumDisplayCar() { return sPodium.carBound ? &sPodium.car : nullptr; }
FrameNode *PodiumBottleFrame() { return sPodium.bottleFrame; }
ModelInstance *PodiumSceneInstance() { return sSceneOf; }
uint32_t PodiumCrowdPlaying() { return sPodium.crowd ? 1 : 0; }

// ---- start and stop

void PodiumStart(uint32_t kind)
{
    // Only sets the state and switches the track textures off; the objects come from
    // PodiumCreateScene. PodiumStop switches the textures back on.
    gPodiumKind = kind;
    gPodiumActive = 1;
    TrackGeometryUseTextures(0);
}

void PodiumStop()
{
    gPodiumActive = 0;
    TrackGeometryUseTextures(1);
}

// ---- the class

static void ClassInit()
{
    for (uint32_t f = 0; f < PODIUM_FIGURES; f++)
        for (uint32_t a = 0; a < PODIUM_ANIMATIONS; a++) {
            // The rate is the share of the animation covered in 1/40 second: 10 seconds gives
            // 0.0025, or 400 steps a pass. The test avoids dividing by zero for unused slots.
            const float d = kFigures[f].durations[a];
            sRates[f][a] = d > 0.0f ? 1.0f / (40.0f * d) : 0.0f;
        }
    for (uint32_t i = 0; i < SETS; i++) Open(&sScene.files[i], kSetFiles[i]);
    for (Figure &f : sPodium.figures) f = Figure{};
    bool loading = false;
    // |= does not short-circuit, so every model is requested before the single wait below.
    for (uint32_t i = 0; i < SETS; i++) loading |= (sScene.models[i] = Load(sScene.files[i])) != nullptr;
    for (uint32_t i = 0; i < PODIUM_FIGURES; i++) {
        Figure &f = sPodium.figures[i];
        Open(&f.file, kFigures[i].file);
        loading |= (f.model = Load(f.file)) != nullptr;
        std::snprintf(f.node, sizeof f.node, "%s", kFigures[i].node);
    }
    // Only our own loads are waited for: the class starts with the program.
    if (loading) WaitForModels();
    for (uint32_t s = 0; s < 2; s++)
        if (sScene.models[s]) {
            // In the world, under the root: the view's camera shows the set.
            sScene.frames[s] = QKFrameCreate(gQKRootFrame);
            sScene.instances[s] = sScene.frames[s] ? QK3DInstanceCreate(sScene.frames[s], sScene.models[s]) : nullptr;
        }
}

static void ClassShutdown()
{
    // Puts the track textures back if the program ends while the podium is showing.
    if (gPodiumActive) PodiumStop();
    for (Figure &f : sPodium.figures) {
        if (f.model) QK3DModelRelease(f.model);
        if (f.file != QK_INDEX_NONE) QKFileClose(f.file);
        f = Figure{};
    }
    for (uint32_t s = 0; s < 2; s++) {
        // Instances go before the frames they sit on and before the models they were made from,
        // which are released further down.
        if (sScene.instances[s]) QK3DInstanceDestroy(sScene.instances[s]);
        if (sScene.frames[s]) QKFrameDestroy(sScene.frames[s]);
    }
    for (uint32_t i = 0; i < SETS; i++) {
        if (sScene.models[i]) QK3DModelRelease(sScene.models[i]);
        if (sScene.files[i] != QK_INDEX_NONE) QKFileClose(sScene.files[i]);
    }
    sScene = Scene{};
}

static void Create(QKGameObject *, uint32_t)
{
    uint32_t *record = sPodium.record;
    ModelInstance *scene = sSceneOf;
    // Car data and livery.
    const int32_t livery = int32_t(record[2]);
    sPodium.carData = CarDataLoad(record[1]);
    if (livery >= 0 && gSeasonTextures >= 0) {
        TextureInfo info;
        QKTexFileUseTexture(gSeasonTextures, livery, &info);
        sPodium.tookLivery = true;
    }
    if (record[3] != SEASON_NO_TEXTURE && gSeasonTextures >= 0) {
        TextureInfo info;
        QKTexFileUseTexture(gSeasonTextures, int32_t(record[3]), &info);
        sPodium.tookBoneTexture = true;
    }
    // The bottle.
    const uint32_t bottle = PodiumBottle(gPodiumKind);
    if (bottle) {
        // The frame is made even if the bottle's model is missing, because the drivers below are
        // attached to it as their guide.
        sPodium.bottleFrame = QKFrameCreate(nullptr);
        Model *model = sScene.models[bottle == 2 ? SET_BOTTLE2 : SET_BOTTLE1];
        if (model && sPodium.bottleFrame) sPodium.bottle = QK3DInstanceCreate(sPodium.bottleFrame, model);
    }
    // The car on display.
    if (FrameNode *carpos = NodeFrame(scene, "carpos"))
        if (sPodium.carData) {
            CarModelBindDisplayNodes(&sPodium.car, &sPodium.carData->model, carpos);
            sPodium.carBound = true;
        }
    // The figures.
    for (uint32_t i = 0; i < PODIUM_FIGURES; i++) {
        Figure &f = sPodium.figures[i];
        // Cleared before any skip, so Update and Destroy never see an object left from an earlier
        // scene.
        f.object = nullptr;
        PodiumFigureNode(i, gPodiumKind, f.node);
        if (!PodiumFigureShown(i, record[4])) continue;
        FrameNode *frame = NodeFrame(scene, f.node);
        if (!frame || !f.model) continue;  // a node the set lacks skips the figure
        const bool driver = i >= 3;
        AnimObjectCreateRecord r = {f.model, frame, 8, 0, 0xffff, QK_NO_OBJECT};
        if (driver) {
            // Only drivers get the season texture as bone id; the other figures keep 0xffff.
            r.boneId = uint16_t(record[3]);
            if (sPodium.bottleFrame) r.flags = 10;
        }
        f.object = AnimObjectCreate(&r);
        if (!f.object) continue;
        if (driver && sPodium.bottleFrame) AnimObjectAttachToGuide(f.object, sPodium.bottleFrame);
        PodiumStep steps[2];
        const uint32_t n = PodiumFigurePlan(i, gPodiumKind, uint32_t(std::rand()), steps);
        // Needs the object's handle, so it follows AnimObjectCreate. The add calls name no
        // sequence: they go to the one opened by AnimSeqBegin, which AnimSeqEnd must close before
        // the next figure.
        AnimSeqInit(&f.sequence, f.object->handle, f.steps, 2, kFigures[i].file);
        AnimSeqBegin(&f.sequence);
        for (uint32_t k = 0; k < n; k++) {
            const float rate = PodiumRate(i, steps[k].animation);
            if (steps[k].passes == 1)
                AnimSeqAddPlayOnce(steps[k].animation, 0, rate);
            else
                AnimSeqAddPlay(steps[k].animation, steps[k].passes, rate, 0);
        }
        AnimSeqEnd();
    }
    // Waits for models that the bottle or car may still have pending, so the scene does not start
    // without them.
    if (sPodium.bottle || sPodium.carBound) WaitForModels();
    // The crowd is heard only for the winning kinds, and only if the global sound bank is loaded.
    if (gPodiumKind <= 3 && gGlobalSoundBank != QK_MEMORY_NONE) {
        static const SoundParams kCrowd = {0, 1, 0, nullptr};
        sPodium.crowd = QKSoundPlay(QK_NO_OBJECT, gGlobalSoundBank, PODIUM_CROWD_SAMPLE, &kCrowd);
        const QKVector origin = {0.0f, 0.0f, 0.0f, 1.0f};
        if (sPodium.crowd) QKSoundSetPosition(sPodium.crowd, &origin);
    }
}

static void Update(QKGameObject *)
{
    for (Figure &f : sPodium.figures)
        if (f.object) AnimSeqRun(&f.sequence);
}

static void Draw(QKGameObject *, uint32_t)
{
    // Runs once per frame, in the first pass. The sky is drawn with clip preset 0 before preset 3
    // is set for the scene. The figures are objects of their own and are not drawn here.
    if (gQKDrawPass != 0) return;
    QK3DSetMeshFlagMask(0);
    MainSetClipPreset(0);
    SkyDraw();
    SkyApplyFog();
    MainSetClipPreset(3);
    RenderList *list = &gRenderLists[8];
    if (sSceneOf) QK3DInstanceDraw(sSceneOf, list);
    if (sPodium.carBound) {
        // Without a season livery the car uses its own livery 0.
        if (int32_t(sPodium.record[2]) == -1)
            CarModelSelectLivery(&sPodium.car, 0);
        else
            CarModelSetLiveryTexture(&sPodium.car, gSeasonTextures, int32_t(sPodium.record[2]));
        CarModelDrawDisplay(&sPodium.car, 1);
    }
    if (sPodium.bottle) QK3DInstanceDraw(sPodium.bottle, list);
}

static void Destroy(QKGameObject *)
{
    if (sPodium.crowd) QKSoundStop(sPodium.crowd);
    sPodium.crowd = nullptr;
    if (sPodium.carBound) CarModelReleaseDisplay(&sPodium.car);
    sPodium.carBound = false;
    if (sPodium.carData) CarDataRelease(sPodium.carData);
    sPodium.carData = nullptr;
    // The texture ids are read from the record again, so the record must not change between Create
    // and Destroy.
    if (sPodium.tookLivery) QKTexFileReleaseTexture(gSeasonTextures, int32_t(sPodium.record[2]));
    sPodium.tookLivery = false;
    if (sPodium.tookBoneTexture) QKTexFileReleaseTexture(gSeasonTextures, int32_t(sPodium.record[3]));
    sPodium.tookBoneTexture = false;
    // The drivers are attached to the bottle's frame, so they go before it.
    for (Figure &f : sPodium.figures) {
        if (f.object) QKGameObjectDestroy(f.object);
        f.object = nullptr;
    }
    if (sPodium.bottle) QK3DInstanceDestroy(sPodium.bottle);
    if (sPodium.bottleFrame) QKFrameDestroy(sPodium.bottleFrame);
    sPodium.bottle = nullptr;
    sPodium.bottleFrame = nullptr;
}

QKGameObjectClass gPodiumClass = {QKGOF_DRAW_PASS0, QKCLASS_UNREGISTERED, Update, Draw, Create, Destroy, nullptr,
                                  nullptr, ClassInit, ClassShutdown, 40, "Podium", 0};

void PodiumCreateScene()
{
    // Objects are created in the selected world, so the active world is selected for the creation
    // and the caller's is restored at the end.
    QKWorld *previous = gQKCurrentWorld;
    QKGameObjectSelectWorld(gActiveWorld);
    if (gMainView) ViewAttachCamera(gMainView, QK_NO_OBJECT, CAMERA_MODE_FLY);
    // The creation record: the set, the player's car and livery, the
    // driver's bone id and whether the driver is female.
    const SeasonTeamRecord *team = SeasonTeam(5);
    // Has to be set before QKGameObjectCreate, because Create looks up its nodes in this instance.
    sSceneOf = sScene.instances[gPodiumKind <= 3 ? 0 : 1];
    sPodium.record[0] = gPodiumKind <= 3 ? 0 : 1;
    // The team's id is an offset from the track's base: 3 with base 20 loads car data 23. A
    // missing team or track counts as 0.
    sPodium.record[1] = (team ? team->carDataId : 0) + (gCurrentTrackRecord ? gCurrentTrackRecord->carDataBase : 0);
    // The season's "no texture" value is turned into 0xffffffff, which Create and Draw test for as
    // -1.
    sPodium.record[2] = team && team->liveryTexture != SEASON_NO_TEXTURE ? uint32_t(team->liveryTexture) : 0xffffffffu;
    sPodium.record[3] = team ? uint32_t(team->thirdTexture) : uint32_t(SEASON_NO_TEXTURE);
    // The team's driver index is checked against driverCount; with no valid driver the male figure
    // is shown.
    const SeasonDriverRecord *driver = team && team->driver < gSeason.driverCount ? &gSeason.drivers[team->driver] : nullptr;
    sPodium.record[4] = driver ? driver->value70 : 0;
    if (gPodiumClass.classId != QKCLASS_UNREGISTERED) QKGameObjectCreate(&gPodiumClass, 0);
    const SkyCreateRecord sky = {0, -1.0f};
    if (gSkyClass.classId != QKCLASS_UNREGISTERED) SkyCreateObject(&sky);
    QKGameObjectSelectWorld(previous);
}
