// The recording backend of the Direct3D 8 stand-in, and the adapter profile
// both backends answer enumeration with.
//
// A test selects the recording backend (D3D8SetBackend), sets a profile
// (D3D8RecordingSetProfile) and then runs the code under test. Every call on
// the Direct3D object, the device and its resources appends one text line to
// the log, e.g. "SetRenderState ZWRITEENABLE 1", "SetTexture 0 tex3",
// "CreateTexture 256 256 7 0x0 R5G6B5 MANAGED -> tex3",
// "DrawPrimitive TRIANGLELIST 0 2". Resources are named by kind and a number
// that counts from 1 for each Direct3D object: "tex", "cube", "vb", "ib",
// "surf" (image surfaces and surfaces of textures), "back" (the back buffer).
// Float states are written as floats ("SetRenderState FOGSTART 0.1").
#pragma once

#include "platform/d3d8/d3d8.h"

#include <string>
#include <vector>

#define D3D8_FORMAT_BIT(f) (1ull << (f))

// What an adapter reports. Formats are sets of D3D8_FORMAT_BIT values.
struct D3D8Profile {
    D3DADAPTER_IDENTIFIER8 identifier;
    D3DDISPLAYMODE desktop;
    std::vector<D3DDISPLAYMODE> modes;
    bool hasDevice[4];  // by D3DDEVTYPE; a missing type fails every query
    D3DCAPS8 caps[4];   // by D3DDEVTYPE
    uint64_t displayFormats;       // CheckDeviceType: display and back-buffer formats
    uint64_t textureFormats;       // CheckDeviceFormat, D3DRTYPE_TEXTURE
    uint64_t cubeFormats;          // CheckDeviceFormat, D3DRTYPE_CUBETEXTURE
    uint64_t renderTargetFormats;  // CheckDeviceFormat with D3DUSAGE_RENDERTARGET
    uint64_t depthFormats;         // D3DUSAGE_DEPTHSTENCIL, and CheckDepthStencilMatch
};

// A capable profile: adapter "Recording adapter" (vendor 0x1000), desktop
// 1024 x 768 X8R8G8B8, modes 640x480, 800x600, 1024x768 and 1280x1024 in
// X8R8G8B8, HAL and REF devices with the capabilities the engine looks for
// (vertex shader 1.1, pixel shader 1.0), all texture formats but P8, depth
// formats D24S8, D24X8 and D16.
D3D8Profile D3D8RecordingDefaultProfile();

// The profile answered from now on (also by objects already created).
void D3D8RecordingSetProfile(const D3D8Profile &profile);

// The log since the last clear, one line per call.
const std::vector<std::string> &D3D8RecordingLog();
void D3D8RecordingClearLog();
// Lines that begin with prefix.
uint32_t D3D8RecordingCount(const char *prefix);
// The log as one text, a line each, for failure messages.
std::string D3D8RecordingDump();

// ValidateDevice answers: each call takes the next scripted answer; when
// none is left it answers the default (D3D_OK, 1 pass, at the start).
void D3D8RecordingScriptValidate(HRESULT result, DWORD passes = 1);
void D3D8RecordingSetValidateDefault(HRESULT result, DWORD passes = 1);

// Device loss. After D3D8RecordingLoseDevice, TestCooperativeLevel and
// Present answer D3DERR_DEVICELOST and Reset fails with it. With
// lostTests > 0 the device becomes resettable after that many
// TestCooperativeLevel calls; with 0 it stays lost until
// D3D8RecordingAllowReset. A resettable device answers
// D3DERR_DEVICENOTRESET until a Reset succeeds.
void D3D8RecordingLoseDevice(uint32_t lostTests = 0);
void D3D8RecordingAllowReset();

// The next call of the named method ("CreateTexture", "Reset", "Lock", ...)
// fails with result, once per scripted entry.
void D3D8RecordingFailNext(const char *method, HRESULT result);

// Back to the start: default profile, empty log and scripts.
void D3D8RecordingResetScripts();
