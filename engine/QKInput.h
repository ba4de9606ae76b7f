// Input: every attached device behind small control handles. The game asks
// for an action of its map, a raw key, button or axis, a menu direction or
// the mouse pointer, and never sees a device. The module also keeps typed
// text for name entry, menu directions with auto-repeat, the accept and back
// controls and the force-feedback device (QKForceFeedback.h).
#pragma once

#include "platform/dinput8/dinput8.h"

#include <cstdint>

// Bits 0-7 the device byte, 8-15 a consumed byte (0 in handles), 16-31 the
// code: an action id (device 0), a key code (keyboard), a button number or
// an axis slot (joystick-like), a button (mouse), a direction (built-in).
typedef uint32_t ControlHandle;

#define QKINPUT_DEVICE_ACTION 0u
#define QKINPUT_DEVICE_BUILTIN 254u
#define QKINPUT_DEVICE_NONE 255u

#define QKINPUT_MAX_DEVICES 64
#define QKINPUT_ACTION_COUNT 34   // action ids 0..33
#define QKINPUT_ACTION_ROWS 30    // rows of gQKInputActions
#define QKINPUT_BUFFER_SIZE 16    // buffered events per device
#define QKINPUT_AXIS_MAX 16384
#define QKINPUT_TYPED_MAX 8

enum InputActionId : uint32_t {
    INPUT_ACTION_STEER = 0,          // axis
    INPUT_ACTION_STEER_LEFT = 1,
    INPUT_ACTION_STEER_RIGHT = 2,
    INPUT_ACTION_ACCELERATE_AXIS = 3,
    INPUT_ACTION_ACCELERATE = 4,
    INPUT_ACTION_BRAKE_AXIS = 5,
    INPUT_ACTION_BRAKE = 6,
    INPUT_ACTION_SHIFT_UP = 10,
    INPUT_ACTION_SHIFT_DOWN = 11,
    INPUT_ACTION_RESET_CAR = 13,
    INPUT_ACTION_NEXT_CAMERA = 14,
    INPUT_ACTION_PREVIOUS_CAMERA = 15,
    INPUT_ACTION_PAUSE = 16,
    INPUT_ACTION_ACCEL_AND_BRAKE = 17,  // axis
    INPUT_ACTION_INTELLI_SHIFT = 18,
    INPUT_ACTION_LOOK_BACK = 21,
    INPUT_ACTION_FUEL_MIX_UP = 25,
    INPUT_ACTION_FUEL_MIX_DOWN = 26,
    INPUT_ACTION_JACKER_UP = 27,
    INPUT_ACTION_JACKER_DOWN = 28,
    INPUT_ACTION_ACCEPT = 32,        // follows the last Return or button 0
    INPUT_ACTION_BACK = 33,          // the last Escape, Backspace or button 1
};

// Built-in device codes: the menu directions.
enum : uint32_t {
    QKINPUT_DIR_UP = 0,
    QKINPUT_DIR_DOWN = 1,
    QKINPUT_DIR_LEFT = 2,
    QKINPUT_DIR_RIGHT = 3,
};

// Record flags.
#define QKINPUT_FLAG_IN_USE 1u
#define QKINPUT_FLAG_FORCE 2u      // supports force feedback
#define QKINPUT_FLAG_MAPPED 4u     // action-mapped record
#define QKINPUT_FLAG_FORCE_ON 8u   // force feedback switched on

// Record kinds; action-mapped records are of kind keyboard.
enum : uint8_t {
    QKINPUT_KIND_KEYBOARD = 0,
    QKINPUT_KIND_JOYSTICK = 1,
    QKINPUT_KIND_MOUSE = 2,
    QKINPUT_KIND_BUILTIN = 3,
};

// Axis slot: the low 16 bits hold the last value (0..16384). REPORTED is set
// by a non-zero value; MOVED marks that the value has once been in the moved
// zones, and setting it writes 0x8000 over the upper half, which clears
// REPORTED until the next non-zero value. A slot still 0 has never reported.
#define QKINPUT_AXIS_REPORTED 0x40000000u
#define QKINPUT_AXIS_MOVED 0x80000000u

// Button state byte.
#define QKINPUT_BUTTON_HELD 1u
#define QKINPUT_BUTTON_PRESSED 2u  // a new press not yet taken

#define QKINPUT_SLOT_WORDS 68      // a DIJOYSTATE2 image in 32-bit words
#define QKINPUT_MAX_BUTTONS 256

struct InputDevice {
    uint8_t flags;           // QKINPUT_FLAG_*
    uint8_t kind;            // QKINPUT_KIND_*
    uint16_t valueSize;      // bytes of values in use: 136, 256, 272, 20 or 0
    DIDEVICEINSTANCEA instance;
    DIDEVCAPS caps;
    DInputDevice *device;    // null in the built-in record
    union {
        uint32_t slots[QKINPUT_SLOT_WORDS];  // axis slots by action id or axis slot
        uint8_t keys[QKINPUT_MAX_BUTTONS];
        DIMOUSESTATE2 mouse;
    } values;
    uint8_t buttons[QKINPUT_MAX_BUTTONS];    // button state bytes
    uint32_t buttonCount;    // 34, 256, the device's button count, or 4
    float forceMagnitude;    // last vibration magnitude given
    float forceCompanion;    // the value kept beside it for the caller
};

extern DIACTIONA gQKInputActions[QKINPUT_ACTION_ROWS];
extern DIACTIONFORMATA gQKInputActionFormat;

extern uint32_t gQKTypingMode;
extern char gQKTypedText[QKINPUT_TYPED_MAX + 1];
extern uint32_t gQKKeyboardPresent;
extern uint32_t gQKMousePresent;
extern int32_t gQKPointerX, gQKPointerY;
extern int32_t gQKPointerDX, gQKPointerDY;
// Set by the window layer when the program comes back: the next poll
// acquires every device again.
extern uint32_t gQKInputReacquire;

// Default handles, built by QKInputDefaultControls.
extern ControlHandle gQKCtlMenuUp, gQKCtlMenuDown, gQKCtlMenuLeft, gQKCtlMenuRight;
extern ControlHandle gQKCtlMenuUp2, gQKCtlMenuDown2, gQKCtlMenuLeft2, gQKCtlMenuRight2;
extern ControlHandle gQKCtlKeyW, gQKCtlKeyZ, gQKCtlKeyA, gQKCtlKeyS;
extern ControlHandle gQKCtlKeyLShift, gQKCtlKeyRShift;
extern ControlHandle gQKCtlPause;
extern ControlHandle gQKCtlAction32, gQKCtlAction33;
extern ControlHandle gQKCtlMouseLeft, gQKCtlMouseRight, gQKCtlMouseMiddle;
extern ControlHandle gQKCtlNone;

// Start-up after the window exists: DirectInput, the devices, the default
// handles; typed characters from the window come here. In console mode only
// the built-in device exists.
void QKInputInit();
void QKInputShutdown();
void QKInputSetPointerBounds(uint32_t width, uint32_t height);
// Reads every device once; once per game frame, and by the video player.
void QKInputPoll();

// The record a handle names, or null; an action handle is rewritten to the
// record and code that serve the action (callers pass a copy).
InputDevice *QKInputResolve(ControlHandle *handle);

// 0..1; 0.5 when the handle does not resolve, names no axis or the axis has
// never reported.
float QKInputAxis(ControlHandle handle);
uint32_t QKInputIsDown(ControlHandle handle);
// QKINPUT_BUTTON_PRESSED once per new press, and takes it.
uint32_t QKInputWasPressed(ControlHandle handle);
uint32_t QKInputPeekPressed(ControlHandle handle);
void QKInputClearPressed(ControlHandle handle);
uint32_t QKInputAxisMoved(ControlHandle handle);
// The last control pressed on any device (device byte 255 when none); taken.
ControlHandle QKInputTakeLastControl();
int32_t QKInputHeldCount();

ControlHandle QKInputKeyControl(uint32_t code);
ControlHandle QKInputMouseControl(uint32_t code);
ControlHandle QKInputJoystickControl(uint32_t code);
ControlHandle QKInputActionControl(uint32_t action);
ControlHandle QKInputSystemControl(uint32_t code);
ControlHandle QKInputNoControl(uint32_t ignored);
uint32_t QKInputIsValid(ControlHandle handle);
// QKINPUT_FLAG_FORCE of the handle's record (for an action, the record now
// serving it).
uint32_t QKInputIsAttached(ControlHandle handle);
uint32_t QKInputIsWheel(ControlHandle handle);

void QKInputGetPointer(int32_t *x, int32_t *y);

void QKInputSetTyping(uint32_t on);
// While typing, keeps up to 8 characters; characters that do not belong in a
// file name are dropped (the editing codes 8, 9, 13, 27 and 31 are kept).
void QKInputTypeChar(uint8_t character);
void QKInputClearTyped();

void QKInputRequestConfigure();
void QKInputConfigure();
void QKInputEnumerate();
void QKInputUnacquireAll();
void QKInputReleaseDevices();
void QKInputAcquireAll();
uint32_t QKInputInMovedZone(uint32_t raw);
void QKInputDefaultControls();

void QKInputSetOption(uint32_t word);
uint32_t QKInputNot(uint32_t value);
uint32_t QKInputDeviceSlots();
void QKInputStub1();
void QKInputStub2();
uint32_t QKInputQueryStub();
