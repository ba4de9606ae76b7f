// The device half of QKSys: the one Direct3D device the engine draws with.
// Enumerates adapter 0's modes and devices, derives the engine capability
// word, creates the device with the vertex processing the settings and the
// device allow, chooses the texture formats the texture module converts into,
// and switches between windowed and full screen, suspends while minimised or
// inactive and resets the device, releasing and re-creating every
// device-dependent object of the engine and the game around the reset.
#pragma once

#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

struct QKEngineConfig;

// ---------------------------------------------------------------- records

#define QKSYS_MAX_ADAPTERS 4
#define QKSYS_MAX_DEVICES 2       // HAL, then REF
#define QKSYS_MAX_MODES 128       // kept modes of one device; more are dropped
#define QKSYS_MAX_MODE_NAMES 32
#define QKSYS_MODE_NAME_SIZE 32

struct QKSysMode {
    uint32_t width;
    uint32_t height;
    D3DFORMAT format;
    D3DFORMAT depthFormat;
    uint32_t extra;
};

struct QKSysDeviceRecord {
    D3DDEVTYPE type;
    D3DCAPS8 caps;
    uint32_t canWindow;           // renders windowed on the desktop format
    uint32_t capabilityFlags;     // the engine capability word
    uint32_t windowed;            // canWindow as found by the enumeration
    uint32_t currentMode;
    uint32_t modeCount;
    QKSysMode modes[QKSYS_MAX_MODES];
};

struct QKSysAdapterRecord {
    D3DADAPTER_IDENTIFIER8 identifier;
    D3DDISPLAYMODE desktop;
    uint32_t deviceInUse;         // always 0
    uint32_t deviceCount;         // usable devices
    QKSysDeviceRecord devices[QKSYS_MAX_DEVICES];
};

// Engine capability flags.
enum : uint32_t {
    QKSYS_CAPS_FOG_TABLE = 0x1,
    QKSYS_CAPS_FOG_VERTEX = 0x2,
    QKSYS_CAPS_WINDOWED = 0x80,
    QKSYS_CAPS_BUMP = 0x100,
    QKSYS_CAPS_MIP_LINEAR = 0x400,
    QKSYS_CAPS_W_BUFFER = 0x800,
    QKSYS_CAPS_ANISOTROPY = 0x2000,
    QKSYS_CAPS_CLIP_TL_VERTICES = 0x4000,
    QKSYS_CAPS_HW_TNL = 0x8000,
    QKSYS_CAPS_W_FOG = 0x10000,
    QKSYS_CAPS_CUBE_TEXTURES = 0x20000,
    QKSYS_CAPS_DOT3 = 0x40000,
    QKSYS_CAPS_P8_TEXTURES = 0x80000,
    QKSYS_CAPS_DXT1_TEXTURES = 0x100000,
    QKSYS_CAPS_COLOUR_WRITE = 0x200000,
};

// Device option bits of "SysDX.deviceOptions" read here.
enum : uint32_t { QKSYS_OPTION_WINDOWED = 0x40 };

// A format the texture module converts pixels into.
struct QKTextureFormat {
    uint32_t redBits, greenBits, blueBits, alphaBits;
    uint32_t redShift, greenShift, blueShift, alphaShift;
    D3DFORMAT format;
};

// The seven slots chosen for the device by QKSysChooseTextureFormats.
extern QKTextureFormat gQKTexFormatWritable;          // 16-bit opaque
extern QKTextureFormat gQKTexFormatWritableAlpha;     // 16-bit alpha
extern QKTextureFormat gQKTexFormatOpaque;
extern QKTextureFormat gQKTexFormatAlpha;
extern QKTextureFormat gQKTexFormatCompressedOpaque;
extern QKTextureFormat gQKTexFormatCompressedAlpha;
extern QKTextureFormat gQKTexFormatBump;

// ------------------------------------------------------------------ state

extern IDirect3D8 *gQKD3D;
extern IDirect3DDevice8 *gQKDevice;
extern uint32_t gQKAdapter;                // 0
extern QKSysAdapterRecord gQKAdapters[QKSYS_MAX_ADAPTERS];
extern uint32_t gQKAdapterCount;
extern uint32_t gQKRenderer;               // 0 automatic, 1 and 2 software, 3 hardware; larger counts as 0
extern uint32_t gQKHWVertexShaders;
extern uint32_t gQKDeviceOptions;          // "SysDX.deviceOptions"; 0x40 windowed
extern uint32_t gQKModeWidth;              // the requested full-screen mode
extern uint32_t gQKModeHeight;
extern D3DFORMAT gQKModeFormat;
extern float gQKAspect;                    // gQKScreenWidth / gQKScreenHeight
extern D3DPRESENT_PARAMETERS gQKPresentParams;
extern D3DFORMAT gQKWindowedDepthFormat;
extern uint32_t gQKDeviceObjects;          // 1 while the device-dependent objects exist
extern uint32_t gQKSuspended;
extern uint32_t gQKActive;
extern uint32_t gQKPresentCount;
extern float gQKGuardBandLeft, gQKGuardBandTop, gQKGuardBandRight, gQKGuardBandBottom;
extern uint32_t gQKClearDepthQuirk;
extern uint32_t gQKNoSharedVertexBuffers;  // the adapter wants the meshes in buffers of their own
extern uint32_t gQKCursorShown;
extern D3DCOLOR gQKClearColour;            // the colour the frame clears the target with
extern char gQKModeNames[QKSYS_MAX_MODE_NAMES][QKSYS_MODE_NAME_SIZE];
extern uint32_t gQKModeCount;              // texts in gQKModeNames, at most 32

// Set by the window hook so that the input layer re-acquires its devices at
// its next poll.
extern uint32_t gQKInputReacquire;

// ------------------------------------------------------------ callbacks

typedef void (*QKSysDeviceCallback)();

// The game's routines around a reset: release is called after the engine's
// modules released their device objects, create after they re-created them.
extern QKSysDeviceCallback gQKDeviceCreateCallback;
extern QKSysDeviceCallback gQKDeviceReleaseCallback;
// Called at the very end of every reset when set.
extern QKSysDeviceCallback gQKResetHook;

// The routines of the modules above this layer that the set-up, release and
// reset sequences call, each installed by its module when it starts. A null
// routine is skipped: that module has nothing on the device.
struct QKSysDeviceHooks {
    // Released before every reset, in this order.
    QKSysDeviceCallback releaseLineBuffer;          // QK3DReleaseLineBuffer
    QKSysDeviceCallback releasePrimBuffers;         // QKPrimReleaseBuffers
    QKSysDeviceCallback releaseTextures;            // QKTextureReleaseDevice
    QKSysDeviceCallback releaseRenderer;            // QKRenderReleaseDevice
    QKSysDeviceCallback releaseProceduralTextures;  // QK3DReleaseTextures
    QKSysDeviceCallback releaseInstances;           // QK3DInstancesReleaseDevice
    QKSysDeviceCallback releaseModels;              // QK3DModelsReleaseDevice
    // Re-created after every reset, in this order.
    QKSysDeviceCallback createRenderer;             // QKRenderCreateDeviceObjects (also at creation)
    QKSysDeviceCallback createTextures;             // QKTextureRestoreDevice
    QKSysDeviceCallback createProceduralTextures;   // QK3DRestoreTextures
    QKSysDeviceCallback createPrimBuffers;          // QKPrimCreateBuffers
    QKSysDeviceCallback createLineBuffer;           // QK3DCreateLineBuffer
    QKSysDeviceCallback createDefaultMaterial;      // QK3DSetDefaultMaterial
    QKSysDeviceCallback createModels;               // QK3DModelsRestoreDevice
    QKSysDeviceCallback createInstances;            // QK3DInstancesRestoreDevice
    // Creation and shut-down of the device.
    QKSysDeviceCallback setRendererDefaults;        // QKRenderSetDefaults, once after creation
    QKSysDeviceCallback releaseRendererObjects;     // QKRenderReleaseDeviceObjects, at shut-down
    // The render-state cache is handed the device and its capability word
    // after creation and after every reset (the device's states are then
    // its defaults), and null at shut-down: QKRenderStateSetDevice.
    void (*setStateCacheDevice)(IDirect3DDevice8 *device, uint32_t caps);
    // The whole-screen Viewport after a change of the back-buffer size:
    // QKRenderResetViewport.
    QKSysDeviceCallback resetViewport;
    // The current Viewport rectangle, for QKSysClearViewport; false when there
    // is none (the device's viewport is cleared).
    bool (*currentViewport)(D3DRECT *rect);
};
extern QKSysDeviceHooks gQKDeviceHooks;

// ------------------------------------------------------------- interfaces

// Enumeration, presentation parameters and device creation.
void QKSysCreateDevice();
// Fills the seven texture-format slots; run once after creation.
void QKSysChooseTextureFormats();
// Waits out a lost device and resets it; nothing while the device objects
// exist.
void QKSysResetDevice();
// Releases the device objects of the engine's modules and the game's.
void QKSysReleaseDeviceObjects();
void QKSysSetDeviceCallbacks(QKSysDeviceCallback create, QKSysDeviceCallback release);

// Switches to mode n of the current device; other values are ignored.
void QKSysSetDisplayMode(int32_t n);
int32_t QKSysGetDisplayMode();
// 1 when it switched from full screen, 0 when already windowed.
int32_t QKSysEnterWindowed();
void QKSysEnterFullScreen();
void QKSysSuspend();
void QKSysResume();
// Full screen only, without caller in the game.
void QKSysSuspendFullScreen();
void QKSysResumeFullScreen();

// SetTextureStageState on stages 0 to 3; the result of stage 0.
HRESULT QKSysSetTextureStageStateAll(D3DTEXTURESTAGESTATETYPE state, DWORD value);
// Clears the current Viewport rectangle: depth and/or target, z 1.0, stencil 0.
void QKSysClearViewport(uint32_t depth, uint32_t target, D3DCOLOR colour);
void QKSysSetClearColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// The window hook of the device (registered by the engine start-up).
LRESULT QKSysDeviceWindowHook(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);

// Round to nearest for every float operation; called after every call into
// the device that may change it. The B twin serves the car code.
void QKSysSetFpuControl();
void QKSysSetFpuControlB();

// Entry points without caller in the game.
void QKSysCreateDeviceObjects();
void QKSysReleaseAll();
// The minimum capabilities a device must have to be kept.
int32_t QKSysDeviceUsable(const D3DCAPS8 *caps);

// The steps of creation, callable on their own.
void QKSysEnumerateAdapter(uint32_t adapter);
// The engine capability word of a device on an adapter whose current format
// and whose current mode's format are given.
uint32_t QKSysDeviceCaps(uint32_t adapter, D3DDEVTYPE type, const D3DCAPS8 *caps, D3DFORMAT adapterFormat,
                         D3DFORMAT modeFormat);
void QKSysSetPresentParameters();
void QKSysSetDefaultLighting();

// The engine capability word of the device in use.
uint32_t QKSysGetDeviceCaps();
// The device record in use, or null before enumeration.
QKSysDeviceRecord *QKSysCurrentDevice();
// 1 for A8R8G8B8 and X8R8G8B8.
int32_t QKSysIsFormat32(D3DFORMAT format);

// Outside console mode, copies the live display settings into the block: the
// full-screen mode, the window's size and position, the device options and
// the colour depth of the back buffer.
void QKSysStoreDisplaySettings(QKEngineConfig *config);

// The device half of the engine's frame (with the engine's start-up); a lost
// device waits drawing empty frames with them.
void QKSysFrameBegin();
void QKSysFrameEnd();
