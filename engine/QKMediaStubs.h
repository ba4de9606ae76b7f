// Stand-ins for the calls the music and video players make into engine
// modules that are not built yet: the device, the frame, the viewport record,
// the input and the sound categories. Each section keeps the contract of the
// module it stands in for and goes, with its twin in QKMediaStubs.cpp, when
// that module lands; the players then include the module's own header.
#pragma once

#include <cstdint>

class IDirect3DDevice8;

// ---- device (QKSys device module) ------------------------------------------

extern IDirect3DDevice8 *gQKDevice;  // null before creation and in console mode
extern uint32_t gQKPresentCount;     // presents since the device was created or last reset
extern uint32_t gQKDeviceOptions;    // "SysDX.deviceOptions"; bit 0x40: windowed
// The engine capability flags of the current device (0x80: it can render
// windowed on the desktop format).
uint32_t QKSysCurrentDeviceCaps();
// Round to nearest, single precision where the processor has the setting.
void QKSysSetFpuControl();

// ---- frame (QKEngine) --------------------------------------------------------

// Outside console mode with a device: opens the scene and clears the depth
// buffer, and the colour target too when the current viewport asks for it.
void QKEngineFrameBegin();
// Outside console mode with a device: closes the scene, presents, counts the
// present and handles the window's messages.
void QKEngineFrameEnd();

// ---- viewport (QKPrim) -------------------------------------------------------

struct Viewport {
    int32_t width, height, halfWidth, halfHeight;
    int32_t left, top, right, bottom, centreX, centreY;
    float fWidth, fHeight, fHalfWidth, fHalfHeight;
    float fLeft, fTop, fRight, fBottom, fCentreX, fCentreY;
    uint32_t clearTarget;  // nonzero: the frame's clear also clears the colour target
};
extern Viewport *gCurrentViewport;

// ---- input (QKInput) ---------------------------------------------------------

typedef uint32_t ControlHandle;
extern ControlHandle gQKCtlAction33;  // the back control (Escape, Backspace, button 1)
// Reads every device once.
void QKInputPoll();
// The new-press bit of the control (2) and clears it; 0 when not newly pressed.
uint32_t QKInputWasPressed(ControlHandle handle);

// ---- sound categories (QKSound) ---------------------------------------------

// Volume of a category, 0..1 (1 at start).
float QKSoundGetCategoryVolume(uint32_t category);
void QKSoundSetCategoryVolume(uint32_t category, float volume);
// Hundredths of a decibel for a volume 0..1: -10000 for 0, 0 for 1, else
// 1000 log10(i / 128) at i = volume x 128 truncated, the volume clamped to 0..1.
int32_t QKSoundVolumeToAttenuation(float volume);
