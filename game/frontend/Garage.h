// The garage: the player's car standing in the season's garage room, in the
// team's livery, with the room's parts that follow the car type; the camera
// positions that follow the set-up page's tiles and the tyre temperatures
// the player's car keeps while it stands there.
#pragma once

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QKGameObject.h"
#include "game/cars/CarModelInstance.h"

#include <cstdint>

struct CameraShot;
struct CarRecord;
struct Mesh;
struct Model;
struct ModelInstance;
struct View;

enum : uint32_t { GARAGE_CAMERA_ROWS = 9, GARAGE_MOVE_MS = 1000, GARAGE_LIVERY_MESHES = 96 };

// What the garage object is created with.
struct GarageCreateRecord {
    ModelInstance *scene;
    uint32_t carDataId;    // the player's team record's car data id
    int32_t livery;        // its livery texture, -1 none
    int32_t carDataBase;   // the current track record's car-data id base
};

// The one garage's state; also the parameter block of the room's node hooks.
struct GarageData {
    ModelInstance *scene;
    CarModelInstance car;  // the display car
    int32_t carDataId;
    int32_t livery;        // -1 none
    int32_t carDataBase;
    InstanceNode *wheelRR; // the display car's first "wheel_rr" node, null none
    int32_t liveryMeshCount;
    Mesh *liveryMeshes[GARAGE_LIVERY_MESHES];
    int32_t ownLivery;     // the room's "livery" texture, -1 without a "livery" node
};

extern GarageData gGarageData;
extern QKGameObjectClass gGarageClass;
extern float gGarageTyreSnapshot[12];
extern CameraShot gGarageShot;
extern View *gGarageView;
// How the hooks draw a node (the engine's ordinary node draw); tests record.
extern MeshTreeNodeRoutine gGarageNodeDraw;

// The room, loaded by the class init: null while not loaded.
Model *GarageRoomModel();
ModelInstance *GarageRoom();

// The session switch: into the "Garage" session (the track drops its
// textures, the sky takes its lights) and out of it (the reverse).
void GarageSceneBegin();
void GarageSceneEnd();
// The "Garage" session's start, once the player's car exists: view, camera
// cut, the garage lighting, the garage object.
void GarageEnter();
QKGameObject *GarageCreate(const GarageCreateRecord *record);

// The view, then a cut to row 0; later moves take 1000 ms.
void GarageEnterCamera();
// Glides to a row of the table (0 to 8; others are ignored).
void GarageSetCamera(int32_t row);
void GarageCopyTyreData(const CarRecord *car);
// Writes the snapshot into a car's tyres.
void GarageRestoreTyreData(CarRecord *car);
