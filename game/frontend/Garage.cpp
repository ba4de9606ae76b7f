// The garage: its room and node hooks, the display car and its livery, the
// camera rows and the tyre snapshot.
#include "game/frontend/Garage.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelLod.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/track/VertexLighting.h"
#include "game/view/Camera.h"
#include "game/view/CameraShot.h"
#include "game/view/Views.h"

#include <cstdio>
#include <cstring>

GarageData gGarageData = {};
// Zero until GarageCopyTyreData first fills it. Update writes it into slot 0's car at every
// update, so it has to be filled before the garage object runs if the car's temperatures are to
// survive.
float gGarageTyreSnapshot[12] = {};
CameraShot gGarageShot = {};
// Null until GarageEnterCamera picks a view; Play then fills the shot but hands it to no camera.
View *gGarageView = nullptr;
MeshTreeNodeRoutine gGarageNodeDraw = QKMeshTreeNodeDraw;

namespace {

// Eye and look point of each row, centimetres, z up.
const float kRows[GARAGE_CAMERA_ROWS][2][3] = {
    {{369, -228, 50}, {2, -2, -12}},   {{310, -5, 235}, {2, -2, 6}},       {{310, -5, 235}, {2, -2, 6}},
    {{302, -315, 8}, {0, -27, 7}},     {{163, 337, 122}, {-163, 63, -158}}, {{-2, -380, 11}, {2, -2, -12}},
    {{6, -213, 237}, {7, -119, -52}},  {{-290, -312, 22}, {-38, -41, -37}}, {{-290, -312, 22}, {-33, -41, -42}},
};

const uint32_t kRoomRenderList = 3;

// The room: loaded by the class init, kept until its shut-down.
struct Room {
    QKFileDescriptor file = QK_INDEX_NONE;
    Model *model = nullptr;
    ModelInstance *instance = nullptr;
    // Kept after the load because SceneFile falls back to it for messages.
    char path[QK_FILE_NAME_SIZE] = "";
};
Room sRoom;

// What the object took and must give back.
struct Held {
    // Set by Create and cleared by Destroy, so ClassShutdown can tell whether an object is still
    // to be torn down.
    bool live = false;
    CarDataRecord *carData = nullptr;
    bool carBound = false;
    // Recorded apart from the livery number: with no season texture library a valid number is
    // stored but no texture is taken, and Destroy must not release it.
    bool tookLivery = false;
};
Held sHeld;
// Carries the record from GarageCreate to Create, whose parameters have no room for it. It is set
// only for the length of that one call.
const GarageCreateRecord *sPending = nullptr;
// Between the scene's begin and end the track's textures and the sky's
// lights are the garage's to give back.
bool sSceneOn = false;

// Fills only the end of the shot; the duration is the caller's, which is how the same function
// serves both a cut and a glide. The row indexes the table unchecked, so callers must pass 0 to 8.
void Play(int32_t row)
{
    const QKVector eye = {kRows[row][0][0], kRows[row][0][1], kRows[row][0][2], 1.0f};
    const QKVector look = {kRows[row][1][0], kRows[row][1][1], kRows[row][1][2], 1.0f};
    MainToGameVector(&look, &gGarageShot.lookEnd);
    MainToGameVector(&eye, &gGarageShot.eyeEnd);
    // Both points must stay positions, so w is set again after the conversion to game axes.
    gGarageShot.eyeEnd.w = gGarageShot.lookEnd.w = 1.0f;
    gGarageShot.rollEnd = 0.0f;
    gGarageShot.zoomEnd = 1.0f;
    gGarageShot.flags = CAMERA_SHOT_EASE_IN_OUT | CAMERA_SHOT_RAISE_VIEW;
    if (QKGameObject *camera = gGarageView ? ViewCameraObject(gGarageView) : nullptr) {
        CameraSetCurrent(camera);
        CameraSetCustomShot(&gGarageShot);
    }
}

// Whole frames while models load; no world runs meanwhile.
void WaitForModels()
{
    // A non-zero depth also makes StillLoading in the launch sequence answer true, which holds its
    // state 6 while these frames run.
    gLoadingDepth++;
    // The frame cap and the quit flag end the wait if a model never finishes loading.
    for (uint32_t frames = 0; QK3DModelsPending() && frames < 100000 && !gQKQuit; frames++) MainFrame();
    gLoadingDepth--;
}

bool ModelsStarted()
{
    // A model list with any entry will do, free entries included; all four empty means there is
    // nothing to load a model with.
    return gSeasonTextures >= 0 &&
           (gQKModelsFree.head || gQKModelsActive.head || gQKModelsQueued.head || gQKModelsLoading.head);
}

// The file the scene was loaded from, for messages.
const char *SceneFile(const GarageData &g)
{
    // A model with a negative file offset, or a descriptor without a name, is reported under the
    // room's path.
    const Model *m = g.scene ? g.scene->model : nullptr;
    const char *name = m && m->fileOffset >= 0 ? QKFileGetName(m->descriptor) : nullptr;
    return name ? name : sRoom.path;
}

// The parameter is what Create attached to the room instance. It is null before the first object
// and after Destroy, which is why the hooks test it before use.
GarageData *DataOf(void *parameter) { return static_cast<GarageData *>(parameter); }

// The car's own parameter block, which its nodes are drawn with.
void *CarParameter(const GarageData *g)
{
    // The hooks receive the room's parameter, which is the GarageData. Nodes that belong to the
    // car need the car's own block instead, or null when the car has no instance.
    const MeshTreeInstanceData *d = g->car.instance ? QKMeshTreeInstanceData(g->car.instance) : nullptr;
    return d ? d->parameter : nullptr;
}

// The number of a "body_%d" name; false for a name that does not read so.
bool BodyNumber(const InstanceNode *node, int32_t *n)
{
    // One byte longer than the stored name, so a name that fills its whole field still ends in a
    // zero for sscanf.
    char name[QK_MESHTREE_NAME + 1] = {};
    std::memcpy(name, node->source->name, QK_MESHTREE_NAME);
    int value = 0;
    // "body_12" gives 12, and so does "body_12_x", since text after the number is not looked at.
    // Plain "body" gives false.
    if (std::sscanf(name, "body_%d", &value) != 1) return false;
    *n = int32_t(value);
    return true;
}

// The player's car stands at the body node of its car data id, drawn with
// the node's own meshes when it has any, else with the car's level-1 body;
// the room's other bodies are hidden.
void BodyHook(InstanceNode *node, void *parameter, RenderList *list)
{
    GarageData *g = DataOf(parameter);
    int32_t n = 0;
    // Returning without a draw is what hides a body: the hook replaces the node's ordinary draw.
    if (!g || !BodyNumber(node, &n) || n != g->carDataId) return;
    // The car instance takes over the matching node's frame, so the car moves from where Create
    // placed it to the spot meant for its type.
    if (g->car.instance && node->frame) g->car.instance->frame = node->frame;
    if (node->source->meshCount > 0) gGarageNodeDraw(node, parameter, list);
    else if (g->car.lods[1].body) gGarageNodeDraw(g->car.lods[1].body, CarParameter(g), list);
}

// The car's rear-right wheel, lent the spare's frame for its draw.
void SpareWheelHook(InstanceNode *node, void *parameter, RenderList *list)
{
    GarageData *g = DataOf(parameter);
    if (!g || !g->wheelRR) return;
    // The wheel has one frame and is also drawn on the car. The old frame goes back after the
    // draw, otherwise the car's own wheel would stay at the spare's place.
    FrameNode *own = g->wheelRR->frame;
    g->wheelRR->frame = node->frame;
    gGarageNodeDraw(g->wheelRR, CarParameter(g), list);
    g->wheelRR->frame = own;
}

// A hook is a plain function pointer with no argument of its own, so the car data id it answers to
// is fixed as a template argument. With id 7 only NoseHook<7> draws; the other noses stay hidden.
template <int32_t Id> void NoseHook(InstanceNode *node, void *parameter, RenderList *list)
{
    const GarageData *g = DataOf(parameter);
    if (g && g->carDataId == Id) gGarageNodeDraw(node, parameter, list);
}

// Several nodes can answer to one name, so the index counts up until the lookup returns null.
void HookAll(const char *name, MeshTreeNodeRoutine hook)
{
    for (uint32_t n = 0;; n++) {
        InstanceNode *node = QKMeshTreeFindInstanceNode(sRoom.instance, name, n);
        if (!node) return;
        QKMeshTreeSetNodeHook(node, hook);
    }
}

// Writes into the room model's meshes, which outlive the garage object; Destroy therefore has to
// put the room's own texture back. Library and texture id change together because an id only has
// meaning within its library.
void RoomMeshesTake(int32_t texture)
{
    for (int32_t i = 0; i < gGarageData.liveryMeshCount; i++) {
        gGarageData.liveryMeshes[i]->library = uint32_t(gSeasonTextures);
        gGarageData.liveryMeshes[i]->textureId = texture;
    }
}

bool Resident(int32_t texture)
{
    TextureInfo info{};
    QKTexFileGetInfo(gSeasonTextures, texture, &info);
    return info.resident != 0;
}

// ---- the class

void ClassInit()
{
    // Each early return below leaves the instance null, and GarageRoom then returns null. The file
    // descriptor is kept even when the file is missing, and ClassShutdown closes it.
    sRoom = Room{};
    std::snprintf(sRoom.path, sizeof sRoom.path, "Season\\%s\\m1\\Garage.mtm", gSeasonText ? gSeasonText : "");
    sRoom.file = QKFileOpen(sRoom.path);
    if (sRoom.file == QK_INDEX_NONE) return;
    if (!QKFileExists(sRoom.file)) {
        QKDebugPrint("Garage: \"%s\" is missing; the garage shows no room.\n", sRoom.path);
        return;
    }
    if (!ModelsStarted()) return;
    sRoom.model = QK3DModelLoad(sRoom.file, 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
    if (!sRoom.model) return;
    // The instance is made from the finished node tree, and the hooks are then found in it by
    // name, so loading has to end first.
    WaitForModels();
    sRoom.instance = QK3DInstanceCreate(gQKRootFrame, sRoom.model);
    HookAll("body", BodyHook);
    HookAll("spare_rr", SpareWheelHook);
    HookAll("nose_6_0", NoseHook<6>);
    HookAll("nose_6_1", NoseHook<7>);
    HookAll("nose_8_0", NoseHook<8>);
    HookAll("nose_8_1", NoseHook<9>);
}

void Destroy(QKGameObject *);

void ClassShutdown()
{
    // The object goes first because Destroy still uses the room's instance and meshes. It ignores
    // its argument, so null will do.
    if (sHeld.live) Destroy(nullptr);
    // A run that ends in the garage gives back what its begin took.
    if (sSceneOn) GarageSceneEnd();
    if (sRoom.model) {
        // The instance refers to the model and so is destroyed before it.
        if (sRoom.instance) QK3DInstanceDestroy(sRoom.instance);
        QK3DModelFree(sRoom.model);
    }
    sRoom.instance = nullptr;
    sRoom.model = nullptr;
    if (sRoom.file != QK_INDEX_NONE) QKFileClose(sRoom.file);
    sRoom.file = QK_INDEX_NONE;
}

void Create(QKGameObject *, uint32_t)
{
    GarageData &g = gGarageData;
    g = GarageData{};
    // Zero is a usable texture number, so "none" has to be written as -1 after the block is
    // cleared.
    g.livery = g.ownLivery = -1;
    sHeld = Held{};
    sHeld.live = true;
    // Without a record the object has no scene and no livery, and its car data id and base are
    // both 0.
    if (sPending) {
        g.scene = sPending->scene;
        g.carDataId = int32_t(sPending->carDataId);
        g.livery = sPending->livery;
        g.carDataBase = sPending->carDataBase;
    }
    // From here the room's hooks see this block; before this call they draw nothing.
    if (g.scene) QKMeshTreeSetInstanceParam(g.scene, &g);
    // The track's base shifts the team's id: base 20 and id 6 load entry 26. The hooks go on
    // comparing the unshifted id, 6.
    sHeld.carData = CarDataLoad(uint32_t(g.carDataBase + g.carDataId));
    if (g.livery != -1 && gSeasonTextures >= 0) {
        TextureInfo info;
        // This takes a hold on the texture that Destroy releases again.
        QKTexFileUseTexture(gSeasonTextures, g.livery, &info);
        sHeld.tookLivery = true;
    }
    // The car stands on the room's first body node; a room without one
    // gets it on the root frame.
    InstanceNode *body = g.scene ? QKMeshTreeFindInstanceNode(g.scene, "body", 0) : nullptr;
    FrameNode *frame = body && body->frame ? body->frame : gQKRootFrame;
    if (!body)
        QKDebugPrint("Garage: \"%s\" has no \"body\" node; the car stands on the root frame.\n", SceneFile(g));
    if (sHeld.carData) {
        CarModelBindDisplayNodes(&g.car, &sHeld.carData->model, frame);
        sHeld.carBound = true;
        // The wheel and body nodes looked up below exist only once the car's model has loaded.
        WaitForModels();
        g.wheelRR = g.car.instance ? QKMeshTreeFindInstanceNode(g.car.instance, "wheel_rr", 0) : nullptr;
        // From now on only the body hook draws the car's body.
        if (g.car.lods[1].body) QKMeshTreeSetNodeHook(g.car.lods[1].body, nullptr);
        else
            QKDebugPrint("Garage: \"Cars\\%s\\m1\\%s.mtm\" has no \"body_lod1\" node; the car shows no body.\n",
                         sHeld.carData->folder, sHeld.carData->file);
    }
    // The room's livery meshes: those that carry the texture of its first
    // "livery" node's first mesh.
    InstanceNode *livery = g.scene ? QKMeshTreeFindInstanceNode(g.scene, "livery", 0) : nullptr;
    // The count is tested because mesh 0 is read next.
    if (livery && livery->source->meshCount > 0) {
        // Remembered before any draw changes the meshes, so that Destroy can restore it.
        g.ownLivery = QKMeshTreeGetMesh(livery->source, 0)->textureId;
        g.liveryMeshCount = int32_t(CarModelCollectNodes(g.scene->model, g.ownLivery, g.liveryMeshes));
    }
}

void Destroy(QKGameObject *)
{
    GarageData &g = gGarageData;
    // The display car was bound to the model inside the car data, so it is released before that
    // data.
    if (sHeld.carBound) CarModelReleaseDisplay(&g.car);
    if (sHeld.carData) CarDataRelease(sHeld.carData);
    if (sHeld.tookLivery) {
        // The room's meshes go back to their own texture before the team's livery is released, so
        // none of them still names a texture that was given up.
        if (g.liveryMeshCount > 0 && Resident(g.ownLivery)) RoomMeshesTake(g.ownLivery);
        QKTexFileReleaseTexture(gSeasonTextures, g.livery);
    }
    // The room outlives this object. Clearing its parameter turns the hooks into no-ops until the
    // next Create.
    if (g.scene) QKMeshTreeSetInstanceParam(g.scene, nullptr);
    g = GarageData{};
    g.livery = g.ownLivery = -1;
    sHeld = Held{};
}

// Runs at every update, so whatever else changes the temperatures is overwritten while the car
// stands here.
void Update(QKGameObject *) { GarageRestoreTyreData(GameControlSlotCar(0)); }

void Draw(QKGameObject *, uint32_t)
{
    // The clip preset is set in every pass, the drawing below happens in pass 0 alone.
    MainSetClipPreset(3);
    if (QKGameObjectGetDrawPass() != 0) return;
    GarageData &g = gGarageData;
    if (sHeld.carBound) {
        if (g.livery != -1) {
            CarModelSetLiveryTexture(&g.car, gSeasonTextures, g.livery);
            // Until the livery has loaded, the room keeps the texture it already shows.
            if (Resident(g.livery)) RoomMeshesTake(g.livery);
        } else {
            CarModelSelectLivery(&g.car, 0);
        }
        CarModelDrawDisplay(&g.car, 1);
    }
    // Drawing the room is what runs the node hooks, and with them the car's body, the spare wheel
    // and the nose.
    if (g.scene) QK3DInstanceDraw(g.scene, &gRenderLists[kRoomRenderList]);
}

} // namespace

QKGameObjectClass gGarageClass = {QKGOF_DRAW_TIMED | QKGOF_DRAW_PASS0 | QKGOF_DRAW_PASS1 | QKGOF_DRAW_PASS2,
                                  QKCLASS_UNREGISTERED,
                                  Update,
                                  Draw,
                                  Create,
                                  Destroy,
                                  nullptr,
                                  nullptr,
                                  ClassInit,
                                  ClassShutdown,
                                  40,
                                  "Garage",
                                  0};

Model *GarageRoomModel() { return sRoom.model; }
ModelInstance *GarageRoom() { return sRoom.instance; }

void GarageSceneBegin()
{
    // The flag makes a second begin harmless and lets GarageSceneEnd undo exactly one, so the
    // lights and textures stay balanced.
    if (sSceneOn) return;
    sSceneOn = true;
    TrackGeometryUseTextures(0);
    SkyAcquireLights();
}

void GarageSceneEnd()
{
    if (!sSceneOn) return;
    sSceneOn = false;
    // Undone in the reverse order of GarageSceneBegin.
    SkyReleaseLights();
    TrackGeometryUseTextures(1);
}

QKGameObject *GarageCreate(const GarageCreateRecord *record)
{
    if (gGarageClass.classId == QKCLASS_UNREGISTERED) return nullptr;
    sPending = record;
    QKGameObject *object = QKGameObjectCreate(&gGarageClass, 0);
    // Cleared at once because the record may be a local of the caller, as it is in GarageEnter.
    sPending = nullptr;
    return object;
}

void GarageEnter()
{
    GarageEnterCamera();
    // The install reads the global set number, so it is switched to 1 for this call only and the
    // session's own value is put back.
    const uint32_t set = gVertexLightingSet;
    gVertexLightingSet = 1;
    VertexLightingInstall();
    gVertexLightingSet = set;
    const SeasonTeamRecord *team = SeasonTeam(5);
    // These defaults stand when there is no team or track record: car data id 0, no livery, base
    // 0.
    GarageCreateRecord record = {sRoom.instance, 0, -1, 0};
    if (team) {
        record.carDataId = team->carDataId;
        // The narrowing to 16 signed bits turns a stored 65535 into -1, the mark for no livery; 12
        // stays 12.
        record.livery = int32_t(int16_t(team->liveryTexture));
    }
    if (gCurrentTrackRecord) record.carDataBase = int8_t(gCurrentTrackRecord->carDataBase);
    GarageCreate(&record);
}

void GarageEnterCamera()
{
    gGarageView = SplitScreenInUse() == 1 ? SplitScreenView(0) : gMainView;
    if (gGarageView) ViewAttachCamera(gGarageView, QK_NO_OBJECT, -1);
    // With a duration of zero the move to row 0 is a cut. The real duration is set only
    // afterwards, for the calls that come through GarageSetCamera.
    gGarageShot.duration = 0;
    Play(0);
    gGarageShot.duration = GARAGE_MOVE_MS;
}

void GarageSetCamera(int32_t row)
{
    // The one check that keeps Play inside the table.
    if (row < 0 || row >= int32_t(GARAGE_CAMERA_ROWS)) {
        QKDebugPrint("Garage: camera row %d does not exist.\n", int(row));
        return;
    }
    Play(row);
}

void GarageCopyTyreData(const CarRecord *car)
{
    // Copies all twelve floats, 48 bytes. A null car leaves the earlier snapshot in place.
    if (car) std::memcpy(gGarageTyreSnapshot, car->tyreTemperature, sizeof gGarageTyreSnapshot);
}

void GarageRestoreTyreData(CarRecord *car)
{
    if (car) std::memcpy(car->tyreTemperature, gGarageTyreSnapshot, sizeof gGarageTyreSnapshot);
}
