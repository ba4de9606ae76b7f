// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

#include "engine/QKCollide.h"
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

// ---- dynamics step stand-in (the step without collision, rest or pairs)
struct QKGameObject;
struct RigidBody;
void QKDynamicsUpdate(QKGameObject *object);
void QKDynamicsStep(uint32_t world);
uint32_t QKDynamicsRestCheck(RigidBody *body);
extern CollisionHandler gQKDynamicsCollisionHandler;
// The contact friction and restitution of the surface in hand, set by the
// material hook before each contact's impulse (1.0 and 0 at start).
extern float gQKDynamicsFriction;
extern float gQKDynamicsRestitution;

