// A car's own use of the shared car model: the placed model instance on the
// car's frame, the named nodes of every LOD body with the node routines that
// animate them from the car's state, the per-car part states, the car's own
// copies of the collision models and its siren colours. Display cars (garage,
// podium) get a reduced binding that needs no car record.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFrame.h"
#include "game/cars/CarModel.h"

#include <cstdint>

struct CarRecord;

enum : int32_t {
    CAR_PART_ATTACHED = -1,
    CAR_PART_BROKEN_OFF = -2,  // off, with no object carrying it
};

enum : uint32_t {
    CAR_MODEL_DEFORMATION_ON = 0x1,
    CAR_MODEL_PART_CHANGED = 0x10000,  // << part ordinal
};

struct CarModelLod {
    InstanceNode *body;         // "body_lod<n>", none when the LOD is absent
    InstanceNode *glass;        // "interior_facing_glass", none when absent
    uint32_t blurredWheelBits;  // bit w: wheel w has a blurred node with the blurred routine
};

struct CarModelPartState {
    float damage;                             // 0..1
    int32_t state;                            // CAR_PART_ATTACHED, CAR_PART_BROKEN_OFF, else the CarPart's handle
    InstanceNode *nodes[CAR_MODEL_MAX_LODS];
};

struct CarModelInstance {
    CarModelRecord *model;
    ModelInstance *instance;      // on the car's frame; none when the model is not loaded
    int32_t carIndex;             // -1 for a display car
    Model *collisionPolys;        // the car's copy; none without a polygon model and for display cars
    CarModelLod lods[CAR_MODEL_MAX_LODS];
    CarModelPartState parts[CAR_MODEL_MAX_PARTS];
    Model *collisionVertices;     // the car's copy; none for display cars
    InstanceNode *hardPoints[2];  // "hard_point_1", "hard_point_2"
    uint32_t flags;               // CAR_MODEL_DEFORMATION_ON, change bits
    // Kept per car so that cars of one model can wear different siren colours.
    uint32_t sirenColourA;
    uint32_t sirenColourB;
    FrameNode *rideFrame;         // team 2: where a carried car rides; owned
};

void CarModelBindRaceNodes(CarModelInstance *instance, CarModelRecord *model, FrameNode *frame, CarRecord *car);
void CarModelBindDisplayNodes(CarModelInstance *instance, CarModelRecord *model, FrameNode *frame);
void CarModelReleaseRace(CarRecord *car);
void CarModelReleaseDisplay(CarModelInstance *instance);
// Finds the first node of the name below the LOD's body and gives it the
// routine; none when the LOD or the node is absent.
InstanceNode *CarModelSetNodeHook(CarModelInstance *instance, uint32_t lod, const char *name,
                                  MeshTreeNodeRoutine routine);
// The wheel routine of wheel 0..3 (fl, fr, rl, rr); none outside.
MeshTreeNodeRoutine CarModelWheelRoutine(uint32_t wheel);
// The part routine of the model's front wing; none without one.
MeshTreeNodeRoutine CarModelFrontWingRoutine(const CarModelInstance *instance);
// The model state of the car of driver slot 0..39; none outside or for a
// slot without a car.
CarModelInstance *CarModelOfSlot(int32_t slot);
// wheelMount := the model's wheel points minus the set-up body offset.
void CarModelPlaceWheels(CarRecord *car);
// Every LOD body's frame moves by -offset (the body's centre of mass).
void CarModelOffsetBodies(CarModelInstance *instance, const float *offset);
// The ordinal of the model's part with this id, -1 none.
int32_t CarModelPartOrdinal(const CarModelInstance *instance, int32_t id);
// Instances bound and not released; for tests.
uint32_t CarModelInstancesBound();
