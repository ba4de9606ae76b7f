// Scripted input devices for tests: a keyboard, a mouse and controllers whose
// state a test sets. They are enumerated, mapped and buffered exactly like the
// SDL devices (a change reaches every acquired device opened on them), so the
// input module runs without hardware.
#pragma once

#include "platform/dinput8/dinput8.h"

enum DInputScriptKind : uint32_t {
    DINPUT_SCRIPT_KEYBOARD,
    DINPUT_SCRIPT_MOUSE,
    // A game controller laid out like SDL's: axis slots 0 left X, 1 left Y,
    // 2 left trigger, 3 right X, 4 right Y, 5 right trigger; the d-pad is hat 0;
    // buttons 0 A, 1 B, 2 X, 3 Y, 4 back, 5 guide, 6 start, 7 left stick,
    // 8 right stick, 9 left shoulder, 10 right shoulder, 11 to 16 the extras.
    DINPUT_SCRIPT_PAD,
    // A driving wheel: axis 0 the wheel, 1 the throttle pedal, 2 the brake
    // pedal; one hat and 12 buttons.
    DINPUT_SCRIPT_WHEEL,
    // A joystick: axis 0 across, axis 1 forward and back (0 centred), one hat
    // and 8 buttons.
    DINPUT_SCRIPT_JOYSTICK,
};

// Adds a device and returns its script id. Sticks and the wheel take SDL's
// -32768..32767 (0 centred), triggers 0 (released)..32767, pedals 32767
// (released)..-32768 (pressed), as SDL reports them.
int DInputScriptAdd(DInputScriptKind kind, const char *name, bool forceFeedback = false);
// Removes every scripted device (their opened devices then report
// DIERR_INPUTLOST) and shows the SDL devices again.
void DInputScriptReset();
// Leaves the SDL devices out of enumeration so a test sees only its own.
void DInputScriptHideSystemDevices(bool hide);
// Detaches a device as if unplugged.
void DInputScriptUnplug(int id);

void DInputScriptSetKey(int id, uint8_t dik, bool down);
void DInputScriptSetButton(int id, uint32_t button, bool down);
void DInputScriptSetAxis(int id, uint32_t slot, int32_t raw);
// Hundredths of degrees, or DI_POV_CENTRED.
void DInputScriptSetHat(int id, uint32_t hat, uint32_t angle);
void DInputScriptMoveMouse(int id, int32_t dx, int32_t dy, int32_t wheelNotches = 0);

// What a scripted force-feedback device has been sent.
struct DInputScriptEffect {
    bool exists;          // created (downloaded) and not yet unloaded
    bool playing;
    DIGUID type;
    DICONDITION condition;   // spring and friction
    DIPERIODIC periodic;     // sine
    uint32_t duration;
    uint32_t updates;        // SetParameters calls that reached the device
};
struct DInputScriptForce {
    bool autocentre;          // on until the device is told otherwise
    uint32_t effectsCreated;  // downloads so far
    DInputScriptEffect effects[8];  // slots; an unloaded effect frees its slot
};
const DInputScriptForce *DInputScriptGetForce(int id);
// The effect of this type on the device, or null.
const DInputScriptEffect *DInputScriptFindEffect(int id, const DIGUID &type);
