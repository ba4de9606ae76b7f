// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMath.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_window.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- call recording
void QKEngineStubRecording(bool on);
const std::vector<std::string> &QKEngineStubLog();
void QKEngineStubClearLog();

// ---- lights stand-in
// No lights exist yet: the light count is taken and nothing is lit.
void QKLightInit(uint32_t count);
void QKLightShutdown();

// ---- shaders stand-in
// No shader is made: every handle stays 0, so the 3D start-up turns the
// shader path off and drawing takes its fixed-function paths.
extern uint32_t gQKVertexShaders[11];
extern uint32_t gQKPixelShaders[5];
extern uint32_t gQKShaderPath;
void QKShaderCreateVertexShaders();
void QKShaderCreatePixelShaders();
void QKShaderDeleteVertexShaders();
void QKShaderDeletePixelShaders();

// ---- collision cache stand-in
// Forgets the prepared collision polygons a model owns; none are made yet.
struct Model;
void QKCollideCacheRelease(Model *model);

// ---- collision stand-in
struct BodyContact;
struct CollisionHandler {
    uint32_t index;  // written by QKCollideRegisterHandler
    uint32_t tag;
    uint32_t (*prepare)(uint32_t instance);  // non-zero when the object moves
    void (*toWorld)(uint32_t instance, const QKVector *direction, QKVector *out);
    void (*velocity)(BodyContact *contact);
};
#define QKCOLLIDE_MAX_HANDLERS 4u
void QKCollideReset();
void QKCollideRegisterHandler(CollisionHandler *handler);
void QKCollideShutdown();

// ---- dynamics step stand-in (the step without collision, rest or pairs)
struct QKGameObject;
struct RigidBody;
void QKDynamicsUpdate(QKGameObject *object);
void QKDynamicsStep(uint32_t world);
uint32_t QKDynamicsRestCheck(RigidBody *body);
extern CollisionHandler gQKDynamicsCollisionHandler;

// ---- mesh callees stand-in
// What the mesh module calls in the lights, the render commands, the
// collision sweeps, the device surfaces, the surface routines and the
// software drawing, with their names and signatures; each part goes when its
// module lands.
struct Mesh;
struct Light;
struct FrameNode;
struct LightSetEntry {
    Light *light;
    float intensity;
    uint8_t kind;
    QKMatrix matrix;     // the light in the lit object's axes
    QKVector direction;  // world direction of directional entries
};
struct Light {
    void *link[2];
    uint16_t kind;
    uint16_t flags;
    FrameNode *frame;
    Bound rangeBound;
    ColourRecord colour;
    float innerRange, rangeWidth, coneInner, coneOuter;
    float intensity;
    LightSetEntry *entry;
};
struct LightRoutineTable {
    void (*selectForObject)(const Bound *bound, FrameNode *frame, uint32_t flags);
    void (*shadeVertex)(const QKVector *point, const QKVector *normal, ColourRecord *accumulator);
};
extern LightSetEntry gQKLightSet[64];
extern uint32_t gQKLightCount;
extern uint32_t gQKLightingMode;
extern float gQKLightBrightness;
extern Light *gQKShadingLight;
extern LightRoutineTable gQKLightRoutines;
// Lights of the stand-in are plain records; the last kind-6 one made is the
// main light. Selection keeps the set as it is; shading adds nothing.
Light *QKLightCreate(uint32_t kind, uint32_t argb, FrameNode *frame);
void QKLightDestroy(Light *light);
Light *QKLightGetMain();
float QKLightPrepareShading();
// The world matrix of the object being drawn.
extern QKMatrix gQKObjectMatrix;
// Every segment is free unless a test scripts the next sweeps as blocked.
struct CollisionCacheRecord;
CollisionCacheRecord *QKCollideSweepPoint(const QKIVector *first, const QKIVector *second);
void QKCollideSweepStandInBlock(uint32_t count);
uint32_t QKCollideSweepStandInTakeCount();
// Device data: none is built unless a test asks for it, then a descriptor
// with no buffers; the surface routine is the software draw. The draws and
// the routine choice are recorded.
void QKMeshStandInBuildsDevice(bool on);
void QKMeshBuildDevice(Mesh *mesh, const uint32_t *colours, uint32_t options);
void QKMeshFreeDevice(Mesh *mesh);
void QKMeshChooseSurfaceRoutine(Mesh *mesh, uint32_t options);
void QKMeshRegisterDrawItem();
void QKMeshUnregisterDrawItem();
void QKMeshDraw(Mesh *mesh, const uint32_t *colours, RenderList *list);
void QKMeshDrawSkinned(Mesh *mesh, const uint32_t *colours, RenderList *list);
