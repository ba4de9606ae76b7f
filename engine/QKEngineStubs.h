// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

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

// ---- 3D module stand-in
void QK3DInit(QK3DConfig *config);
void QK3DShutdown();
void QK3DFrameBegin();
void QK3DModelUpdate();
// The cube and hemisphere textures of procedural slot 0..7; null until the
// game has made the slot.
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t slot);
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t slot);

// ---- camera stand-in
// The projection distance in pixels: half the viewport height over
// tan(field of view / 2) times the pixel aspect; 70 degrees at 640 x 480
// until the camera module sets it.
extern float gQKProjectionDistance;

// ---- dynamics stand-in
void QKDynamicsInit(uint32_t count);
void QKDynamicsShutdown();

// ---- view-volume and object-matrix stand-in
// The clip-plane sets (declared with the view-volume module) and the
// camera-space matrix of the object being drawn, which the bound tests read.
#include "engine/QK3D/QKViewVolume.h"
extern QKMatrix *gQKObjectToView;  // null until a mesh is drawn: the identity
