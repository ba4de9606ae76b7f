// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

#include "engine/QK3D/QKRenderList.h"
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
// The per-object constants, the transform constants and the shading light
// (direction, ARGB colour) of the vertex shaders: recorded, nothing uploaded.
void QKShaderSetConstants();
void QKShaderSetMatrices();
void QKShaderSetLighting(const QKVector *direction, uint32_t colour);
// The bone walk of skinned mesh-tree instances: records its start only.
void QKShaderDrawSkinnedNode(void *node, void *list, uint32_t index);
