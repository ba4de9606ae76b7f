// The DirectInput 8 stand-in: keyboard, mouse, game controllers, joysticks and
// wheels over SDL2, with the racing genre's action mapping, buffered data and
// force-feedback effects. Types and constant values are our own; only the
// calls the input module makes exist.
//
// Results are signed: 0 or positive is success, negative a failure.
#pragma once

#include <cstdint>

// ---- Results ---------------------------------------------------------------

enum : int32_t {
    DI_OK = 0,
    DI_BUFFEROVERFLOW = 1,   // success, but events were lost since the last read
    DIERR_INVALIDPARAM = -1,
    DIERR_NOTACQUIRED = -2,
    DIERR_INPUTLOST = -3,    // the physical device went away
    DIERR_NOTBUFFERED = -4,  // no buffer size was set
    DIERR_UNSUPPORTED = -5,
    DIERR_NOTINITIALIZED = -6,
    DIERR_OUTOFMEMORY = -7,
    DIERR_DEVICENOTREG = -8, // no attached device has this instance GUID
    DIERR_ALREADYINITIALIZED = -9,
};
inline bool DI_SUCCEEDED(int32_t r) { return r >= 0; }

constexpr uint32_t DIRECTINPUT_VERSION = 0x0800;
constexpr uint32_t DI_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t DI_MAX_PATH = 260;

// ---- Identifiers -----------------------------------------------------------

struct DIGUID {
    uint8_t bytes[16];
};
bool DInputGuidEqual(const DIGUID &a, const DIGUID &b);
bool DInputGuidIsNull(const DIGUID &g);

// Device types: the low byte of DIDEVICEINSTANCEA::devType.
enum : uint32_t {
    DI8DEVTYPE_MOUSE = 0x12,
    DI8DEVTYPE_KEYBOARD = 0x13,
    DI8DEVTYPE_JOYSTICK = 0x14,
    DI8DEVTYPE_GAMEPAD = 0x15,
    DI8DEVTYPE_DRIVING = 0x16,
};

// Device classes for DInput8EnumDevices.
enum : uint32_t {
    DI8DEVCLASS_ALL = 0,
    DI8DEVCLASS_POINTER = 2,
    DI8DEVCLASS_KEYBOARD = 3,
    DI8DEVCLASS_GAMECTRL = 4,
};
constexpr uint32_t DIEDFL_ATTACHEDONLY = 0x1;

// Enumeration callbacks return one of these.
enum : int {
    DIENUM_STOP = 0,
    DIENUM_CONTINUE = 1,
};

struct DIDEVICEINSTANCEA {
    uint32_t size;
    DIGUID guidInstance;  // unique per attached device for this run
    DIGUID guidProduct;   // the same for every device of one model
    uint32_t devType;     // DI8DEVTYPE_* in the low byte
    char instanceName[DI_MAX_PATH];
    char productName[DI_MAX_PATH];
};

constexpr uint32_t DIDC_ATTACHED = 0x1;
constexpr uint32_t DIDC_FORCEFEEDBACK = 0x100;

struct DIDEVCAPS {
    uint32_t size;
    uint32_t flags;     // DIDC_*
    uint32_t devType;
    uint32_t axes;
    uint32_t buttons;
    uint32_t povs;
};

// ---- Data formats and device states ---------------------------------------

struct DIDATAFORMAT {
    uint32_t kind;      // 1 keyboard, 2 mouse, 3 joystick
    uint32_t dataSize;  // bytes of the state GetDeviceState fills
};
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 key bytes, indexed by DIK code
extern const DIDATAFORMAT c_dfDIMouse2;    // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick2; // DIJOYSTATE2

// Mouse: relative movement since the last read; the wheel moves 120 a notch.
// Buttons: 0 left, 1 right, 2 middle, 3 and 4 the side buttons.
struct DIMOUSESTATE2 {
    int32_t x, y, z;
    uint8_t buttons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20);

// Joystick-like devices. Axis slots 0 X, 1 Y, 2 Z, 3 Rx, 4 Ry, 5 Rz, 6 and 7
// sliders, in the device's range (DIPROP_RANGE). Hats in hundredths of
// degrees clockwise from up, 0xFFFFFFFF when centred. Buttons 0x80 when held.
struct DIJOYSTATE2 {
    int32_t axes[8];
    uint32_t povs[4];
    uint8_t buttons[128];
    int32_t unused[24];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

// Data offsets of buffered events.
enum : uint32_t {
    DIMOFS_X = 0,
    DIMOFS_Y = 4,
    DIMOFS_Z = 8,
    DIMOFS_BUTTON0 = 12,
    DIJOFS_X = 0,       // axis slot n at 4 n
    DIJOFS_POV0 = 32,   // hat n at 32 + 4 n
    DIJOFS_BUTTON0 = 48 // button n at 48 + n
};
constexpr uint32_t DI_POV_CENTRED = 0xFFFFFFFFu;

// One buffered event. Keyboard: offset is the DIK code, data 0x80 pressed or 0.
// Action-mapped devices: appData is the action's application data, data the
// axis value in the format's range or 0x80 / 0 for a button.
struct DIDEVICEOBJECTDATA {
    uint32_t offset;
    uint32_t data;
    uint32_t timeStamp;  // GetTickCount of the change
    uint32_t sequence;   // increases across all devices
    uintptr_t appData;
};

// Key codes (PC set-1 scan codes; the extended keys have bit 7 set).
enum : uint8_t {
    DIK_ESCAPE = 0x01, DIK_1 = 0x02, DIK_2 = 0x03, DIK_3 = 0x04, DIK_4 = 0x05,
    DIK_5 = 0x06, DIK_6 = 0x07, DIK_7 = 0x08, DIK_8 = 0x09, DIK_9 = 0x0A,
    DIK_0 = 0x0B, DIK_MINUS = 0x0C, DIK_EQUALS = 0x0D, DIK_BACK = 0x0E,
    DIK_TAB = 0x0F, DIK_Q = 0x10, DIK_W = 0x11, DIK_E = 0x12, DIK_R = 0x13,
    DIK_T = 0x14, DIK_Y = 0x15, DIK_U = 0x16, DIK_I = 0x17, DIK_O = 0x18,
    DIK_P = 0x19, DIK_LBRACKET = 0x1A, DIK_RBRACKET = 0x1B, DIK_RETURN = 0x1C,
    DIK_LCONTROL = 0x1D, DIK_A = 0x1E, DIK_S = 0x1F, DIK_D = 0x20, DIK_F = 0x21,
    DIK_G = 0x22, DIK_H = 0x23, DIK_J = 0x24, DIK_K = 0x25, DIK_L = 0x26,
    DIK_SEMICOLON = 0x27, DIK_APOSTROPHE = 0x28, DIK_GRAVE = 0x29,
    DIK_LSHIFT = 0x2A, DIK_BACKSLASH = 0x2B, DIK_Z = 0x2C, DIK_X = 0x2D,
    DIK_C = 0x2E, DIK_V = 0x2F, DIK_B = 0x30, DIK_N = 0x31, DIK_M = 0x32,
    DIK_COMMA = 0x33, DIK_PERIOD = 0x34, DIK_SLASH = 0x35, DIK_RSHIFT = 0x36,
    DIK_MULTIPLY = 0x37, DIK_LMENU = 0x38, DIK_SPACE = 0x39, DIK_CAPITAL = 0x3A,
    DIK_F1 = 0x3B, DIK_F2 = 0x3C, DIK_F3 = 0x3D, DIK_F4 = 0x3E, DIK_F5 = 0x3F,
    DIK_F6 = 0x40, DIK_F7 = 0x41, DIK_F8 = 0x42, DIK_F9 = 0x43, DIK_F10 = 0x44,
    DIK_NUMLOCK = 0x45, DIK_SCROLL = 0x46, DIK_NUMPAD7 = 0x47,
    DIK_NUMPAD8 = 0x48, DIK_NUMPAD9 = 0x49, DIK_SUBTRACT = 0x4A,
    DIK_NUMPAD4 = 0x4B, DIK_NUMPAD5 = 0x4C, DIK_NUMPAD6 = 0x4D, DIK_ADD = 0x4E,
    DIK_NUMPAD1 = 0x4F, DIK_NUMPAD2 = 0x50, DIK_NUMPAD3 = 0x51,
    DIK_NUMPAD0 = 0x52, DIK_DECIMAL = 0x53, DIK_OEM_102 = 0x56, DIK_F11 = 0x57,
    DIK_F12 = 0x58, DIK_F13 = 0x64, DIK_F14 = 0x65, DIK_F15 = 0x66,
    DIK_KANA = 0x70, DIK_ABNT_C1 = 0x73, DIK_CONVERT = 0x79,
    DIK_NOCONVERT = 0x7B, DIK_YEN = 0x7D, DIK_ABNT_C2 = 0x7E,
    DIK_NUMPADEQUALS = 0x8D, DIK_PREVTRACK = 0x90, DIK_NEXTTRACK = 0x99,
    DIK_NUMPADENTER = 0x9C, DIK_RCONTROL = 0x9D, DIK_MUTE = 0xA0,
    DIK_PLAYPAUSE = 0xA2, DIK_MEDIASTOP = 0xA4, DIK_VOLUMEDOWN = 0xAE,
    DIK_VOLUMEUP = 0xB0, DIK_NUMPADCOMMA = 0xB3, DIK_DIVIDE = 0xB5,
    DIK_SYSRQ = 0xB7, DIK_RMENU = 0xB8, DIK_PAUSE = 0xC5, DIK_HOME = 0xC7,
    DIK_UP = 0xC8, DIK_PRIOR = 0xC9, DIK_LEFT = 0xCB, DIK_RIGHT = 0xCD,
    DIK_END = 0xCF, DIK_DOWN = 0xD0, DIK_NEXT = 0xD1, DIK_INSERT = 0xD2,
    DIK_DELETE = 0xD3, DIK_LWIN = 0xDB, DIK_RWIN = 0xDC, DIK_APPS = 0xDD,
    DIK_POWER = 0xDE, DIK_SLEEP = 0xDF,
};

// The key code of an SDL scancode (an SDL_Scancode value), 0 when it has none.
uint8_t DInputKeyFromScancode(int scancode);

// ---- Action mapping --------------------------------------------------------

// Semantics. The racing genre's are 0x02xxxxxx: bits 10 to 11 tell an axis
// (2) from a button (1); DIKEYBOARD(k) is key k, DIBUTTON_ANY(n) button n of a
// joystick-like device (the same number its raw buttons have).
constexpr uint32_t DIVIRTUAL_DRIVING_RACE = 0x02000000;
constexpr uint32_t DIKEYBOARD(uint32_t dik) { return 0x81000400u | dik; }
constexpr uint32_t DIBUTTON_ANY(uint32_t n) { return 0xFF004400u | n; }
enum : uint32_t {
    DIAXIS_DRIVINGR_STEER = 0x02008A01,
    DIAXIS_DRIVINGR_ACCELERATE = 0x02039202,
    DIAXIS_DRIVINGR_BRAKE = 0x02041203,
    DIAXIS_DRIVINGR_ACCEL_AND_BRAKE = 0x02014A04,
    DIBUTTON_DRIVINGR_SHIFTUP = 0x02004C04,
    DIBUTTON_DRIVINGR_SHIFTDOWN = 0x02004C05,
    DIBUTTON_DRIVINGR_BRAKE = 0x02004C08,
    DIBUTTON_DRIVINGR_RESET = 0x02004407,
    DIBUTTON_DRIVINGR_MENU = 0x020044FC,
    DIBUTTON_DRIVINGR_STEER_LEFT_LINK = 0x0200CCE4,
    DIBUTTON_DRIVINGR_STEER_RIGHT_LINK = 0x0200CCEC,
    DIBUTTON_DRIVINGR_ACCELERATE_LINK = 0x0203D4E0,
};

// How an action was mapped (DIACTIONA::how).
enum : uint32_t {
    DIAH_UNMAPPED = 0,
    DIAH_DEFAULT = 0x20,
};

struct DIACTIONA {
    uintptr_t appData;   // returned with every event of this action
    uint32_t semantic;
    uint32_t flags;
    const char *name;
    // Filled by DInputDeviceBuildActionMap:
    DIGUID guidInstance; // the device serving the action, null when none
    uint32_t object;     // data offset of the device object (raw layout)
    uint32_t how;        // DIAH_*
};

struct DIACTIONFORMATA {
    uint32_t size;        // kept for the caller; not read
    uint32_t actionSize;  // kept for the caller; not read
    uint32_t dataSize;    // kept for the caller; not read
    uint32_t actionCount;
    DIACTIONA *actions;
    DIGUID guidActionMap;
    uint32_t genre;       // DIVIRTUAL_DRIVING_RACE
    uint32_t bufferSize;  // events kept per device
    int32_t axisMin, axisMax;
    const char *instanceString;
    uint32_t timeStamp, crc;
    char actionMapName[DI_MAX_PATH];
};

constexpr uint32_t DIDBAM_DEFAULT = 0;
constexpr uint32_t DIDSAM_DEFAULT = 0;

struct DICOLORSET {
    uint32_t size;
    uint32_t textForeground, textHighlight, calloutLine, calloutHighlight;
    uint32_t border, controlFill, highlightFill, areaFill;
};

constexpr uint32_t DICD_DEFAULT = 0;
constexpr uint32_t DICD_EDIT = 1;

struct DICONFIGUREDEVICESPARAMSA {
    uint32_t size;
    uint32_t userCount;
    const char *userNames;
    uint32_t formatCount;
    DIACTIONFORMATA *formats;
    void *window;
    DICOLORSET colours;
    void *surface;
};

// ---- Force feedback --------------------------------------------------------

extern const DIGUID GUID_Spring;
extern const DIGUID GUID_Friction;
extern const DIGUID GUID_Sine;

enum : uint32_t {
    DIEFF_OBJECTOFFSETS = 0x02,
    DIEFF_CARTESIAN = 0x10,
    DIEB_NOTRIGGER = 0xFFFFFFFFu,
    DIEP_TYPESPECIFICPARAMS = 0x100,
    DIES_NONE = 0,
};

// Forces are -10000..10000 (saturations and magnitudes 0..10000).
struct DICONDITION {
    int32_t offset;
    int32_t positiveCoefficient, negativeCoefficient;
    uint32_t positiveSaturation, negativeSaturation;
    int32_t deadBand;
};

struct DIPERIODIC {
    uint32_t magnitude;
    int32_t offset;
    uint32_t phase;   // hundredths of degrees
    uint32_t period;  // microseconds
};

struct DIEFFECT {
    uint32_t size;
    uint32_t flags;                 // DIEFF_*
    uint32_t duration;              // microseconds, DI_INFINITE for ever
    uint32_t samplePeriod;
    uint32_t gain;                  // 0..10000
    uint32_t triggerButton;         // DIEB_NOTRIGGER
    uint32_t triggerRepeatInterval;
    uint32_t axisCount;             // only the first axis is driven
    const uint32_t *axes;           // data offsets
    const int32_t *direction;
    const void *envelope;           // not supported; must be null
    uint32_t typeSpecificParamsSize;
    const void *typeSpecificParams; // DICONDITION per axis, or DIPERIODIC
    uint32_t startDelay;
};

// ---- Interfaces ------------------------------------------------------------

struct DInput8;
struct DInputDevice;
struct DInputEffect;

// Cooperative levels (the values the input module passes).
enum : uint32_t {
    DISCL_EXCLUSIVE = 0x01,
    DISCL_NONEXCLUSIVE = 0x02,
    DISCL_FOREGROUND = 0x04,
    DISCL_BACKGROUND = 0x08,
    DISCL_NOWINKEY = 0x10,
};

// Properties, always for the whole device.
enum DIPROP : uint32_t {
    DIPROP_BUFFERSIZE = 1,  // value: events kept (at most 1024)
    DIPROP_RANGE = 2,       // value, value2: axis minimum and maximum
    DIPROP_AUTOCENTER = 3,  // value: DIPROPAUTOCENTER_*
};
enum : uint32_t {
    DIPROPAUTOCENTER_OFF = 0,
    DIPROPAUTOCENTER_ON = 1,
};

typedef int (*DIEnumDevicesCallback)(const DIDEVICEINSTANCEA *instance, void *context);
typedef int (*DIEnumDevicesBySemanticsCallback)(const DIDEVICEINSTANCEA *instance, uint32_t flags,
                                               uint32_t remaining, void *context);

// Creates the one DirectInput object (brings up SDL's joystick, game-controller
// and haptic subsystems; the keyboard and mouse exist while SDL video runs).
int32_t DirectInput8Create(void *instance, uint32_t version, DInput8 **out);
void DInput8Release(DInput8 *di);

// Offers every attached device, joystick-like devices first (wheels, then
// pads, then others), then the keyboard and the mouse.
int32_t DInput8EnumDevicesBySemantics(DInput8 *di, const char *userName, DIACTIONFORMATA *format,
                                      DIEnumDevicesBySemanticsCallback callback, void *context,
                                      uint32_t flags);
// Offers the attached devices of a class: keyboard, mouse, then the others.
int32_t DInput8EnumDevices(DInput8 *di, uint32_t devClass, DIEnumDevicesCallback callback,
                           void *context, uint32_t flags);
int32_t DInput8CreateDevice(DInput8 *di, const DIGUID &guidInstance, DInputDevice **out);
// Shows nothing: the mapping stays as BuildActionMap gives it.
int32_t DInput8ConfigureDevices(DInput8 *di, void *callback, DICONFIGUREDEVICESPARAMSA *params,
                                uint32_t flags, void *reference);

int32_t DInputDeviceGetCapabilities(DInputDevice *dev, DIDEVCAPS *caps);
int32_t DInputDeviceGetDeviceInfo(DInputDevice *dev, DIDEVICEINSTANCEA *instance);
// Maps every action of the format this device can serve (rows it cannot
// serve get a null device GUID and DIAH_UNMAPPED); DI_OK even when none.
int32_t DInputDeviceBuildActionMap(DInputDevice *dev, DIACTIONFORMATA *format, const char *userName,
                                   uint32_t flags);
// Applies the rows whose GUID names this device: from now on its buffered
// events carry the rows' application data, with the format's axis range
// and buffer size.
int32_t DInputDeviceSetActionMap(DInputDevice *dev, DIACTIONFORMATA *format, const char *userName,
                                 uint32_t flags);
int32_t DInputDeviceSetDataFormat(DInputDevice *dev, const DIDATAFORMAT *format);
// Exclusive on a mouse makes the pointer relative while acquired.
int32_t DInputDeviceSetCooperativeLevel(DInputDevice *dev, void *window, uint32_t level);
int32_t DInputDeviceSetProperty(DInputDevice *dev, DIPROP prop, int32_t value, int32_t value2 = 0);
// Acquiring starts with an empty buffer; unacquiring drops it.
int32_t DInputDeviceAcquire(DInputDevice *dev);
int32_t DInputDeviceUnacquire(DInputDevice *dev);
// Pumps SDL's events and reads the device.
int32_t DInputDevicePoll(DInputDevice *dev);
// Takes up to *count of the oldest buffered events (data may be null to drop
// them) and sets *count to the number taken. A buffer keeps its first
// bufferSize events; later ones are lost and the next call returns
// DI_BUFFEROVERFLOW.
int32_t DInputDeviceGetDeviceData(DInputDevice *dev, DIDEVICEOBJECTDATA *data, uint32_t *count,
                                  uint32_t flags);
// Fills the state of the data format (size bytes); not for action-mapped devices.
int32_t DInputDeviceGetDeviceState(DInputDevice *dev, uint32_t size, void *state);
int32_t DInputDeviceCreateEffect(DInputDevice *dev, const DIGUID &type, const DIEFFECT *effect,
                                 DInputEffect **out, void *outer);
void DInputDeviceRelease(DInputDevice *dev);

int32_t DInputEffectStart(DInputEffect *effect, uint32_t iterations, uint32_t flags);
int32_t DInputEffectStop(DInputEffect *effect);
int32_t DInputEffectUnload(DInputEffect *effect);
int32_t DInputEffectSetParameters(DInputEffect *effect, const DIEFFECT *params, uint32_t flags);
void DInputEffectRelease(DInputEffect *effect);
