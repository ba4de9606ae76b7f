// The shared model of a car type: its mesh tree "Cars\<folder>\m1\<file>.mtm"
// and texture set "Cars\<folder>", measured once when the car data loads
// (LOD bodies and bounds, shadow corners, wheel points and radii, suspension
// link factors, LOD draw costs), its collision models, the table of parts
// that damage can bend or break off, and the livery and trim texture slots
// that are rewritten just before each car of the type is drawn.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFile.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct CarRecord;
struct CarModelInstance;

enum : uint32_t {
    CAR_MODEL_MAX_LODS = 10,
    CAR_MODEL_LOD_COUNT = CAR_MODEL_MAX_LODS,
    CAR_MODEL_MAX_SLOTS = 96,
    CAR_MODEL_MAX_COLLISION_VERTICES = 18,
    // A car body holds 18 points, four of them the wheels.
    CAR_MODEL_COLLISION_VERTEX_LIMIT = CAR_MODEL_MAX_COLLISION_VERTICES - 4,
    CAR_MODEL_MAX_PARTS = 12,
    CAR_MODEL_MAX_POLY_VERTICES = 76,
    CAR_MODEL_PART_NAME = 32,  // 31 characters and the terminator
    CAR_MODEL_PART_IDS = 9,
};

// Part ids by name prefix, tested in this order; 0 none of them.
enum CarPartId : int32_t {
    CAR_PART_NONE = 0,
    CAR_PART_WHEEL_FL = 1,
    CAR_PART_WHEEL_FR = 2,
    CAR_PART_WHEEL_RL = 3,
    CAR_PART_WHEEL_RR = 4,
    CAR_PART_WING_FL = 5,
    CAR_PART_WING_FR = 6,
    CAR_PART_WING_F = 7,
    CAR_PART_WING_R = 8,
};

struct CarModelPart {
    MeshTreeNode *nodes[CAR_MODEL_MAX_LODS];  // the part's node below each LOD body; a wheel only at LOD 1
    int32_t id;                               // CarPartId
    float mass;
    char name[CAR_MODEL_PART_NAME];
    QKBox box;                                // body space
    MeshTreeNode *cvNode;                     // "cv_<name>", none for wheels
    Model *collision;                         // "CarPart collision polys", none when absent
    float breakEnergy;
    QKMemoryHandle collisionImage;            // the image of collision
};

struct CarModelRecord {
    int32_t textures;                         // texture set "Cars\<folder>", -1 none
    QKFileDescriptor file;
    Model *model;
    Model *collisionPolys;                    // none without "collision_polys"
    Model *collisionVertices;
    MeshTreeNode *lodBodies[CAR_MODEL_MAX_LODS];
    QKVector extent;                          // full box size of LOD 1
    QKVector shadowCorners[4];
    float suspensionTopFactor[4];
    float suspensionBottomFactor[4];
    float shockTopFactor[4];
    float rodEndFactor[2];
    uint32_t liverySlotCount;
    int32_t *liverySlots[CAR_MODEL_MAX_SLOTS];  // texture-id fields of the livery meshes
    uint32_t trimSlotCount;
    int32_t *trimSlots[CAR_MODEL_MAX_SLOTS];
    float frontWheelRadius;
    float rearWheelRadius;
    uint32_t collisionVertexCount;
    uint32_t liveryCount;
    const uint16_t *liveryIds;                // the car data's tables, set with a livery count
    const uint16_t *trimIds;
    int32_t currentLivery;                    // -1 none
    int32_t writableTexture;                  // -1 none
    Mesh *liveryMeshes[CAR_MODEL_MAX_SLOTS];
    int32_t collisionVertexPart[CAR_MODEL_MAX_COLLISION_VERTICES];
    int32_t overrideTextures;                 // texture set of the override, -1 none
    int32_t overrideTexture;                  // -1 none
    int32_t partOfId[CAR_MODEL_PART_IDS];
    uint32_t partCount;
    int32_t wheelPoints[4][3];
    CarModelPart parts[CAR_MODEL_MAX_PARTS];
    int32_t polyVertexPart[CAR_MODEL_MAX_POLY_VERTICES];
    int32_t lastLod;
    const float *lodDistances;                // ten screen-depth limits
    float lodCost[CAR_MODEL_MAX_LODS];
    float lodCostStep[CAR_MODEL_MAX_LODS];
    uint32_t sirenColourA;
    uint32_t sirenColourB;
    // The file's image (the model's data) and the two collision images.
    QKMemoryHandle image;
    QKMemoryHandle collisionPolysImage;
    QKMemoryHandle collisionVerticesImage;
};

// The built-in LOD distances a model starts with.
extern const float kCarModelLodDistances[CAR_MODEL_MAX_LODS];

// Loads and measures the model synchronously. A model the car code cannot
// use is refused with a fatal error naming the file and the field; the
// record is then left empty (nothing loaded) and the result is false.
bool CarModelLoad(CarModelRecord *record, const char *folder, const char *file, float rideHeight,
                  uint32_t liveryCount, const uint16_t *liveryIds, const uint16_t *trimIds);
void CarModelRelease(CarModelRecord *record);
// Marks a texture of the car's set writable (the caller checks the id).
void CarModelSetWritableTexture(CarModelRecord *record, int32_t texture);
// Both siren colours of the car's own model state by its TeamIndex (0 to 3);
// other teams keep the colours the binding took from the model.
void CarModelSetSirenColours(CarRecord *car);
// 1 when the instance's model shows livery i (or i is not a livery), 0 when
// a texture it needs is not resident yet.
int32_t CarModelSelectLivery(CarModelInstance *instance, int32_t livery);
// Puts a texture of any set on the livery meshes; 1 done, 0 not resident.
int32_t CarModelSetLiveryTexture(CarModelInstance *instance, int32_t textures, int32_t texture);
// The meshes of the model whose texture is the given id, at most 96.
uint32_t CarModelCollectNodes(Model *model, int32_t texture, Mesh **out);
float CarModelLinkFactor(const CarModelRecord *record, const char *link, const char *brake);
void CarModelInit();
void CarModelShutdown();

// The id of a part name: the first table name it begins with.
int32_t CarModelPartIdOf(const char *name);
// Splits a breakable node's name ("breakable_wing_f_m8") into the part
// name and mass; false for a node the part table skips.
bool CarModelParseBreakable(const char *nodeName, char name[CAR_MODEL_PART_NAME], float *mass);
// Models loaded and not released; for tests.
uint32_t CarModelLoadedCount();
