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

struct QKRenderTextureInfo;

// ---- call recording
void QKEngineStubRecording(bool on);
const std::vector<std::string> &QKEngineStubLog();
void QKEngineStubClearLog();

// ---- device module stand-in (adapters, modes, creation, reset, window hooks)
extern IDirect3D8 *gQKD3D;
extern IDirect3DDevice8 *gQKDevice;
extern uint32_t gQKRenderer;          // vertex processing choice 0..3
extern uint32_t gQKDeviceOptions;     // SysDX.deviceOptions; 0x40 windowed
extern uint32_t gQKModeWidth;         // requested full-screen mode
extern uint32_t gQKModeHeight;
extern D3DFORMAT gQKModeFormat;
extern float gQKAspect;
extern uint32_t gQKDeviceObjects;     // 1 while the device-dependent objects exist
extern uint32_t gQKPresentCount;      // frames presented since creation or the last reset
extern uint32_t gQKClearDepthQuirk;   // clear depth to 0.99999 instead of 1.0
extern uint32_t gQKClearColour;       // ARGB the frame clears the target with

typedef void (*QKSysDeviceCallback)();

// Creates the device on the window (or headless), fills the presentation
// parameters, sets the default lighting states and lets the renderer make its
// device objects and defaults. Failures are fatal.
void QKSysCreateDevice();
void QKSysChooseTextureFormats();
// Waits out a lost device, resets it and makes the device objects again;
// nothing while the objects exist.
void QKSysResetDevice();
// Releases the device objects (when they exist) and calls the game's release
// callback.
void QKSysReleaseDeviceObjects();
void QKSysSetDeviceCallbacks(QKSysDeviceCallback create, QKSysDeviceCallback release);
void QKSysSetClearColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
// Round to nearest (the stand-in of the FPU's 24-bit precision setting).
void QKSysSetFpuControl();
LRESULT QKSysDeviceWindowHook(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
// Outside console mode copies the live window and device settings into the
// block before they are written back.
void QKSysStoreDisplaySettings(QKEngineConfig *config);

// ---- device texture stand-in
// An 8 x 8 black texture, or null when the device cannot make one.
IDirect3DTexture8 *QKTextureCreateBlank();
void QKTextureFreeBlank(IDirect3DTexture8 *texture);

// ---- texture set stand-in (what the render-state cache asks of the sets)
// Nothing is resident before the texture sets exist.
bool QKEngineTextureLookup(int32_t library, int32_t id, QKRenderTextureInfo *info);
void QKEngineTextureUse(int32_t library, int32_t id);
void QKEngineTextureRelease(int32_t library, int32_t id);

// ---- 2D module stand-in
void QK2DInit(QK2DConfig *config);
void QK2DShutdown();
void QK2DFrameBegin();
void QK2DUpdate();

// ---- 3D module stand-in
void QK3DInit(QK3DConfig *config);
void QK3DShutdown();
void QK3DFrameBegin();
void QK3DModelUpdate();
// The cube and hemisphere textures of procedural slot 0..7; null until the
// game has made the slot.
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t slot);
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t slot);

// ---- input module stand-in
void QKInputInit();
void QKInputShutdown();
void QKInputSetPointerBounds(uint32_t width, uint32_t height);

// ---- sound module stand-in
void QKSoundInit(QKSoundConfig *config);
void QKSoundShutdown();
void QKSoundFrame();
void QKSoundFrameEnd();

// ---- music and video stand-in
void QKMediaInit(void *media);
void QKMusicShutdown();
void QKMusicUpdate();

// ---- TGA module stand-in
void QKtargaInit();
void QKtargaShutdown();

// ---- dynamics stand-in
void QKDynamicsInit(uint32_t count);
void QKDynamicsShutdown();

// ---- octree stand-in
void QKOctreeInit();
void QKOctreeShutdown();
