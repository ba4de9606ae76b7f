// The node routines that pose and switch a car's moving details at draw
// time: wheels, carriers, suspension links, steering, lights, rev lights,
// sirens, dirt, breakable parts and the body. Each is a mesh-tree node
// routine called with the node, the car record (the instance's parameter)
// and the render list; it either poses the node's frame from the car and
// draws the node through gCarModelNodeDraw, or returns without drawing it.
#pragma once

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "game/cars/CarModel.h"

#include <cstdint>

enum : uint8_t { CAR_WHEEL_DAMAGED = 0x80 };  // wheelFlags

enum : uint32_t {
    CAR2_DRAWN = 0x20000000,  // the body was drawn at lightTime with light
    CAR_MODEL_GLOW_FLAGS = 2, // streak
};

// What the car's routines draw a node with: set per car by the car draws.
extern MeshTreeNodeRoutine gCarModelNodeDraw;

// By wheel 0..3 (fl, fr, rl, rr).
extern const MeshTreeNodeRoutine kCarModelNodeWheel[4];
extern const MeshTreeNodeRoutine kCarModelNodeBlurredWheel[4];
extern const MeshTreeNodeRoutine kCarModelNodeSuspensionTop[4];
extern const MeshTreeNodeRoutine kCarModelNodeSuspensionBottom[4];
extern const MeshTreeNodeRoutine kCarModelNodeShockTop[4];
extern const MeshTreeNodeRoutine kCarModelNodeDirt[4];
extern const MeshTreeNodeRoutine kCarModelNodeBlurredDirt[4];
// Wheels 0, 1.
extern const MeshTreeNodeRoutine kCarModelNodeBrakesFront[2];
extern const MeshTreeNodeRoutine kCarModelNodeRodEnd[2];
// Wheels 2, 3.
extern const MeshTreeNodeRoutine kCarModelNodeBrakesRear[2];
// Rev lights 1..6 at index 0..5.
extern const MeshTreeNodeRoutine kCarModelNodeRevLightOn[6];
extern const MeshTreeNodeRoutine kCarModelNodeRevLightOff[6];
// By part ordinal; drawn while the part is attached.
extern const MeshTreeNodeRoutine kCarModelNodePart[CAR_MODEL_MAX_PARTS];

void CarModelNodeBody(InstanceNode *node, void *car, RenderList *list);
void CarModelNodePlain(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSteeringWheel(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSteerCentre(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeTailLightsOff(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeTailLightsOn(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeBrakeLightsOff(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeBrakeLightsMedium(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeBrakeLightsOn(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeBrakeGlow(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeTailGlow(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenOff(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenA(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenB(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenGlow(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenGlowA(InstanceNode *node, void *car, RenderList *list);
void CarModelNodeSirenGlowB(InstanceNode *node, void *car, RenderList *list);
