// Inside the DirectInput stand-in: the physical devices ("sources") that the
// SDL backend and the test script provide, and the calls between the parts.
#pragma once

#include "platform/dinput8/dinput8.h"
#include "platform/dinput8/dinput8_script.h"

struct _SDL_Joystick;
struct _SDL_GameController;
struct _SDL_Haptic;

enum DInputSourceKind : uint8_t {
    DINPUT_SRC_KEYBOARD,
    DINPUT_SRC_MOUSE,
    DINPUT_SRC_PAD,       // an SDL game controller
    DINPUT_SRC_WHEEL,
    DINPUT_SRC_JOYSTICK,  // any other joystick
};

// How the native value of an axis is spread.
enum DInputAxisKind : uint8_t {
    DINPUT_AXIS_STICK,    // -32768..32767
    DINPUT_AXIS_TRIGGER,  // 0..32767, 0 at rest
};

constexpr uint32_t kDInputMaxSources = 32;
constexpr uint32_t kDInputMaxAxes = 8;
constexpr uint32_t kDInputMaxPovs = 4;
constexpr uint32_t kDInputMaxButtons = 128;

struct DInputSource {
    bool used;
    bool attached;
    bool script;
    bool forceFeedback;
    DInputSourceKind kind;
    uint32_t serial;  // changes whenever the slot is reused
    DIGUID guid, product;
    uint32_t devType;
    char name[DI_MAX_PATH];
    uint32_t axisCount, buttonCount, povCount;
    DInputAxisKind axisKind[kDInputMaxAxes];

    // Native state: key bytes by DIK code, or axes, hats and buttons.
    uint8_t keys[256];
    int32_t axes[kDInputMaxAxes];
    uint32_t povs[kDInputMaxPovs];
    uint8_t buttons[kDInputMaxButtons];

    // SDL backend.
    int32_t joystickId;
    _SDL_Joystick *joystick;
    _SDL_GameController *pad;
    _SDL_Haptic *haptic;

    // Script backend: what the device has been sent.
    DInputScriptForce force;
};

extern DInputSource gDInputSources[kDInputMaxSources];

// Takes a free slot, fills its identity and returns it (null when full).
DInputSource *DInputSourceNew(DInputSourceKind kind, bool script, const char *name);
void DInputSourceFree(DInputSource *src);
// A control of the source changed: every acquired device opened on it
// buffers the change. Values are native (keys and buttons 0x80 or 0, axes as
// in DInputAxisKind, hats in hundredths of degrees, mouse axes a delta).
void DInputSourceEmit(DInputSource *src, uint32_t offset, int32_t oldValue, int32_t newValue);
// Gives a source the game-controller layout (see DINPUT_SCRIPT_PAD).
constexpr uint32_t kDInputPadButtons = 17;
void DInputSourceSetPadLayout(DInputSource *src);
// Sets a key, button, axis or hat and emits the change when there is one.
void DInputSourceSetKey(DInputSource *src, uint8_t dik, bool down);
void DInputSourceSetButton(DInputSource *src, uint32_t button, bool down);
void DInputSourceSetAxis(DInputSource *src, uint32_t slot, int32_t value);
void DInputSourceSetPov(DInputSource *src, uint32_t pov, uint32_t angle);
// Whether the SDL devices are left out of enumeration.
bool DInputScriptSystemHidden();

// SDL backend (dinput8_sdl.cpp).
bool DInputSdlStart();   // subsystems and the event watch
void DInputSdlStop();
void DInputSdlScan();    // opens new devices, drops unplugged ones
void DInputSdlPump();
void DInputSdlRefresh(DInputSource *src);  // reads a joystick's state
void DInputSdlClose(DInputSource *src);
void DInputSdlSetRelativeMouse(bool on);

// One force-feedback effect as kept by the stand-in.
struct DInputEffect {
    uint32_t sourceIndex;
    uint32_t serial;
    DIGUID type;
    DIEFFECT header;         // pointers inside are not kept
    DICONDITION condition;
    DIPERIODIC periodic;
    bool loaded, playing;
    int32_t sdlId;           // SDL backend
    int32_t slot;            // script backend
};

// Effect backends: download, run, stop, update, unload; false on failure.
bool DInputSdlEffectLoad(DInputSource *src, DInputEffect *e);
bool DInputSdlEffectRun(DInputSource *src, DInputEffect *e, uint32_t iterations);
bool DInputSdlEffectStop(DInputSource *src, DInputEffect *e);
bool DInputSdlEffectUpdate(DInputSource *src, DInputEffect *e);
void DInputSdlEffectUnload(DInputSource *src, DInputEffect *e);
bool DInputSdlSetAutocentre(DInputSource *src, bool on);
bool DInputScriptEffectLoad(DInputSource *src, DInputEffect *e);
void DInputScriptEffectSync(DInputSource *src, DInputEffect *e, bool countUpdate);
void DInputScriptEffectUnload(DInputSource *src, DInputEffect *e);
