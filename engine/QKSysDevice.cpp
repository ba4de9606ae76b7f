/*
 * Takes the Direct3D 8 device through its life: finds adapters, devices and display modes, creates
 * the device, rebuilds it after a change and releases it. The state is global, and the present
 * parameters are worked out from the current device record, the windowed option and the window
 * rectangle. A change of mode, size or activation follows one order: QKSysReleaseDeviceObjects,
 * then the new setting, then QKSysResetDevice, which returns early while gQKDeviceObjects is still
 * 1. The window hook turns system messages into that same sequence. QKSysCreateDevice has to come
 * first, since enumeration and format checks go through gQKD3D.
 */
#include "engine/QKSysDevice.h"

#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <initializer_list>

IDirect3D8 *gQKD3D = nullptr;
IDirect3DDevice8 *gQKDevice = nullptr;
uint32_t gQKAdapter = 0;
QKSysAdapterRecord gQKAdapters[QKSYS_MAX_ADAPTERS];
uint32_t gQKAdapterCount = 0;
uint32_t gQKRenderer = 0;
uint32_t gQKHWVertexShaders = 0;
uint32_t gQKDeviceOptions = 0;
// The full-screen mode asked for. Enumeration looks for it among each device's modes, and
// QKSysSetPresentParameters overwrites it with the mode really used, so it stays untouched while
// windowed.
uint32_t gQKModeWidth = 800;
uint32_t gQKModeHeight = 600;
D3DFORMAT gQKModeFormat = D3DFMT_X8R8G8B8;
float gQKAspect = 800.0f / 600.0f;
// Both input and output: CreateDevice and Reset may write the real back-buffer size into it, which
// TakeBackBufferSize then reads.
D3DPRESENT_PARAMETERS gQKPresentParams = {};
// Depth format that goes with the desktop format on the HAL device of gQKAdapter. Windowed mode
// has no QKSysMode entry to take one from.
D3DFORMAT gQKWindowedDepthFormat = D3DFMT_UNKNOWN;
// 1 while the objects that depend on the device exist. It makes a second release do nothing and
// keeps QKSysResetDevice from resetting under live objects.
uint32_t gQKDeviceObjects = 0;
uint32_t gQKSuspended = 0;
// Cleared only when a full-screen program loses activation, so that the next activation knows it
// has a device to bring back. Minimising uses gQKSuspended alone.
uint32_t gQKActive = 1;
uint32_t gQKPresentCount = 0;
float gQKGuardBandLeft = 0.0f, gQKGuardBandTop = 0.0f, gQKGuardBandRight = 0.0f, gQKGuardBandBottom = 0.0f;
uint32_t gQKClearDepthQuirk = 0;
uint32_t gQKNoSharedVertexBuffers = 0;
uint32_t gQKCursorShown = 1;
D3DCOLOR gQKClearColour = 0;
char gQKModeNames[QKSYS_MAX_MODE_NAMES][QKSYS_MODE_NAME_SIZE];
uint32_t gQKModeCount = 0;

QKSysDeviceCallback gQKDeviceCreateCallback = nullptr;
QKSysDeviceCallback gQKDeviceReleaseCallback = nullptr;
QKSysDeviceCallback gQKResetHook = nullptr;
QKSysDeviceHooks gQKDeviceHooks = {};

QKTextureFormat gQKTexFormatWritable;
QKTextureFormat gQKTexFormatWritableAlpha;
QKTextureFormat gQKTexFormatOpaque;
QKTextureFormat gQKTexFormatAlpha;
QKTextureFormat gQKTexFormatCompressedOpaque;
QKTextureFormat gQKTexFormatCompressedAlpha;
QKTextureFormat gQKTexFormatBump;

// The window frame measured when a drag starts (outer minus client).
static RECT sFrame;

// Hooks and callbacks are optional: a null one is skipped.
static void Call(QKSysDeviceCallback routine)
{
    if (routine) routine();
}

static int Windowed() { return (gQKDeviceOptions & QKSYS_OPTION_WINDOWED) != 0; }

static void SetWindowed(int on)
{
    if (on)
        gQKDeviceOptions |= QKSYS_OPTION_WINDOWED;
    else
        gQKDeviceOptions &= ~QKSYS_OPTION_WINDOWED;
}

// Suspension is counted once however often it is asked for, so that the pump
// cannot stay blocked after the matching resume.
static void Suspend()
{
    if (gQKSuspended) return;
    gQKSuspended = 1;
    gQKSuspendCount++;
}

// Gives back only the one count that Suspend took, so a resume without a suspend leaves other
// holders of gQKSuspendCount alone. The count is unsigned and is not taken below 0.
static void Unsuspend()
{
    if (!gQKSuspended) return;
    gQKSuspended = 0;
    if (gQKSuspendCount) gQKSuspendCount--;
}

static void Reacquire() { gQKInputReacquire = 1; }

// ShowCursor keeps a counter, not a switch: two hides need two shows. Calling it only on a change
// keeps that counter in step with gQKCursorShown.
static void ShowCursorState(uint32_t shown)
{
    if (gQKCursorShown == shown) return;
    ShowCursor(shown ? TRUE : FALSE);
    gQKCursorShown = shown;
}

static void UpdateAspect()
{
    // With a height of 0 the last aspect stays, which avoids a division by zero.
    if (gQKScreenHeight) gQKAspect = float(gQKScreenWidth) / float(gQKScreenHeight);
}

// The device decides a back-buffer size of 0 (a windowed device without a
// window); the screen follows what it chose.
static void TakeBackBufferSize()
{
    gQKScreenWidth = gQKPresentParams.BackBufferWidth;
    gQKScreenHeight = gQKPresentParams.BackBufferHeight;
    UpdateAspect();
}

// Installed as the view hook once the device exists. The matrix is copied byte for byte, which the
// size check guards only in part: the element order has to agree as well.
static void SendView(const QKMatrix *view)
{
    static_assert(sizeof(D3DMATRIX) == sizeof(QKMatrix), "matrix layouts differ");
    if (!gQKDevice) return;
    D3DMATRIX m;
    std::memcpy(&m, view, sizeof m);
    gQKDevice->SetTransform(D3DTS_VIEW, &m);
}

// Sets the rounding mode to nearest and nothing else. It is called again after device creation,
// after a reset and in the wait for a lost device, as Direct3D may change the floating-point
// control state.
void QKSysSetFpuControl() { std::fesetround(FE_TONEAREST); }
void QKSysSetFpuControlB() { std::fesetround(FE_TONEAREST); }

// Only these two formats count as 32-bit. QKSysEnumerateAdapter relies on there being two when it
// sizes its candidate list.
int32_t QKSysIsFormat32(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

// Never null: an index out of range falls back to 0. The record may still be all zero when no
// device was kept, and then CurrentMode answers with the requested mode. Enumeration leaves
// deviceInUse at 0, the first device kept.
QKSysDeviceRecord *QKSysCurrentDevice()
{
    QKSysAdapterRecord *adapter = &gQKAdapters[gQKAdapter < QKSYS_MAX_ADAPTERS ? gQKAdapter : 0];
    return &adapter->devices[adapter->deviceInUse < QKSYS_MAX_DEVICES ? adapter->deviceInUse : 0];
}

uint32_t QKSysGetDeviceCaps() { return QKSysCurrentDevice()->capabilityFlags; }

// The current mode of a device; a device without modes gives the requested one.
static QKSysMode CurrentMode(const QKSysDeviceRecord *device)
{
    if (device->currentMode < device->modeCount) return device->modes[device->currentMode];
    return QKSysMode{gQKModeWidth, gQKModeHeight, gQKModeFormat, D3DFMT_UNKNOWN, 0};
}

// --------------------------------------------------------------- enumeration

int32_t QKSysDeviceUsable(const D3DCAPS8 *caps)
{
    // Each group passes when at least one of its bits is set; all four groups have to pass.
    if (!caps) return 0;
    return (caps->DevCaps & D3DDEVCAPS_DRAWPRIMTLVERTEX) &&
           (caps->ShadeCaps & (D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB)) &&
           (caps->TextureCaps & (D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA)) &&
           (caps->TextureAddressCaps & (D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP));
}

// Translates the driver's caps into the engine's flags. Windowed rendering also needs a 32-bit
// desktop, and the two texture flags come from asking Direct3D about modeFormat, so they hold for
// that display format and not for the device in general.
uint32_t QKSysDeviceCaps(uint32_t adapter, D3DDEVTYPE type, const D3DCAPS8 *caps, D3DFORMAT adapterFormat,
                         D3DFORMAT modeFormat)
{
    uint32_t flags = 0;
    if (caps->RasterCaps & D3DPRASTERCAPS_FOGTABLE) flags |= QKSYS_CAPS_FOG_TABLE;
    if (caps->RasterCaps & D3DPRASTERCAPS_FOGVERTEX) flags |= QKSYS_CAPS_FOG_VERTEX;
    if ((caps->Caps2 & D3DCAPS2_CANRENDERWINDOWED) && QKSysIsFormat32(adapterFormat)) flags |= QKSYS_CAPS_WINDOWED;
    // Either way of bump mapping sets this flag. QKSYS_CAPS_DOT3 below tells which one, and
    // QKSysChooseTextureFormats picks the bump format by it.
    if (caps->TextureOpCaps & (D3DTEXOPCAPS_DOTPRODUCT3 | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE)) flags |= QKSYS_CAPS_BUMP;
    if (caps->TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR) flags |= QKSYS_CAPS_MIP_LINEAR;
    if (caps->RasterCaps & D3DPRASTERCAPS_WBUFFER) flags |= QKSYS_CAPS_W_BUFFER;
    if (caps->RasterCaps & D3DPRASTERCAPS_ANISOTROPY) flags |= QKSYS_CAPS_ANISOTROPY;
    if (caps->PrimitiveMiscCaps & D3DPMISCCAPS_CLIPTLVERTS) flags |= QKSYS_CAPS_CLIP_TL_VERTICES;
    if (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) flags |= QKSYS_CAPS_HW_TNL;
    if (caps->RasterCaps & D3DPRASTERCAPS_WFOG) flags |= QKSYS_CAPS_W_FOG;
    if (caps->TextureCaps & D3DPTEXTURECAPS_CUBEMAP) flags |= QKSYS_CAPS_CUBE_TEXTURES;
    if (caps->TextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3) flags |= QKSYS_CAPS_DOT3;
    if (gQKD3D) {
        if (SUCCEEDED(gQKD3D->CheckDeviceFormat(adapter, type, modeFormat, 0, D3DRTYPE_TEXTURE, D3DFMT_P8)))
            flags |= QKSYS_CAPS_P8_TEXTURES;
        if (SUCCEEDED(gQKD3D->CheckDeviceFormat(adapter, type, modeFormat, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1)))
            flags |= QKSYS_CAPS_DXT1_TEXTURES;
    }
    if (caps->PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) flags |= QKSYS_CAPS_COLOUR_WRITE;
    return flags;
}

static const D3DFORMAT kDepthFormats[] = {D3DFMT_D32,     D3DFMT_D24S8, D3DFMT_D24X8,
                                          D3DFMT_D24X4S4, D3DFMT_D16,   D3DFMT_D15S1};

// The first depth-stencil format the device offers with a display format.
static D3DFORMAT FindDepthFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT format)
{
    // The order is the preference: D32 wins over D24S8 where both work, and the 16-bit formats
    // come last. A format has to exist as a depth surface and also match a render target of the
    // display format, since a device can offer the first without the second.
    for (D3DFORMAT depth : kDepthFormats)
        if (SUCCEEDED(gQKD3D->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                                depth)) &&
            SUCCEEDED(gQKD3D->CheckDepthStencilMatch(adapter, type, format, format, depth)))
            return depth;
    return D3DFMT_UNKNOWN;
}

static int SameMode(const QKSysMode &mode, uint32_t width, uint32_t height, D3DFORMAT format)
{
    return mode.width == width && mode.height == height && mode.format == format;
}

// Rebuilds one adapter record from nothing: first the list of modes worth offering, then for each
// device type the modes it can really drive with a depth buffer. Earlier choices in the record,
// such as currentMode, are lost and found again from gQKModeWidth, gQKModeHeight and
// gQKModeFormat.
void QKSysEnumerateAdapter(uint32_t a)
{
    if (a >= QKSYS_MAX_ADAPTERS || !gQKD3D) return;
    QKSysAdapterRecord *adapter = &gQKAdapters[a];
    std::memset(adapter, 0, sizeof *adapter);

    if (SUCCEEDED(gQKD3D->GetAdapterIdentifier(a, 0, &adapter->identifier))) {
        // Both flags are global, so a match on any listed adapter sets them, even when gQKAdapter
        // is another one. Enumeration only sets them; QKSysCreateDevice clears them beforehand.
        if (adapter->identifier.VendorId == 0x121a) gQKNoSharedVertexBuffers = 1;
        if (adapter->identifier.VendorId == 0x1039) gQKClearDepthQuirk = 1;
    }
    gQKD3D->GetAdapterDisplayMode(a, &adapter->desktop);

    // The modes worth offering: at least 640 x 480, 32-bit, between 4:3 and
    // 16:9; refresh rates do not make a mode of their own.
    static QKSysMode kept[QKSYS_MAX_MODES];
    uint32_t keptCount = 0;
    // Three places are enough: the desktop format, plus at most the two formats that
    // QKSysIsFormat32 lets through.
    D3DFORMAT candidates[3];
    uint32_t candidateCount = 0;
    // The desktop format has to stay at index 0. The windowed depth format and canWindow below are
    // both read from that place.
    candidates[candidateCount++] = adapter->desktop.Format;
    uint32_t listed = gQKD3D->GetAdapterModeCount(a);
    for (uint32_t m = 0; m < listed; m++) {
        D3DDISPLAYMODE mode;
        if (FAILED(gQKD3D->EnumAdapterModes(a, m, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480 || !QKSysIsFormat32(mode.Format)) continue;
        float ratio = float(mode.Width) / float(mode.Height);
        // The limits leave room for float rounding at both ends: 640 x 480 gives 1.33333 and 1920
        // x 1080 gives 1.77778, and both pass. 1280 x 1024 gives 1.25 and is dropped.
        if (ratio < 1.3333f || ratio > 1.7777789f) continue;
        int known = 0;
        // 800 x 600 at 60 Hz and again at 75 Hz gives one entry, because SameMode does not look at
        // the refresh rate.
        for (uint32_t k = 0; k < keptCount && !known; k++) known = SameMode(kept[k], mode.Width, mode.Height, mode.Format);
        if (known) continue;
        if (keptCount == QKSYS_MAX_MODES) {
            QKDebugPrint("QKSys: More than %d display modes; the rest are not offered", QKSYS_MAX_MODES);
            break;
        }
        kept[keptCount++] = QKSysMode{mode.Width, mode.Height, mode.Format, D3DFMT_UNKNOWN, 0};
        int newFormat = 1;
        for (uint32_t c = 0; c < candidateCount; c++) newFormat &= candidates[c] != mode.Format;
        if (newFormat) candidates[candidateCount++] = mode.Format;
    }

    // HAL is tried first, so it gets slot 0, and with it deviceInUse, whenever it is usable.
    const D3DDEVTYPE types[QKSYS_MAX_DEVICES] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF};
    for (D3DDEVTYPE type : types) {
        // The slot is claimed only by the deviceCount++ at the end of the loop. Each continue
        // before that leaves it to the next type, which clears it again.
        QKSysDeviceRecord *device = &adapter->devices[adapter->deviceCount];
        std::memset(device, 0, sizeof *device);
        device->type = type;
        if (FAILED(gQKD3D->GetDeviceCaps(a, type, &device->caps))) continue;

        D3DFORMAT depth[3] = {D3DFMT_UNKNOWN, D3DFMT_UNKNOWN, D3DFMT_UNKNOWN};
        int anyUsable = 0;
        for (uint32_t c = 0; c < candidateCount; c++) {
            // A format that fails here or finds no depth format keeps D3DFMT_UNKNOWN in its place,
            // and the modes in that format are left out below.
            if (FAILED(gQKD3D->CheckDeviceType(a, type, candidates[c], candidates[c], FALSE))) continue;
            depth[c] = FindDepthFormat(a, type, candidates[c]);
            if (depth[c] == D3DFMT_UNKNOWN) continue;
            anyUsable = 1;
            if (type == D3DDEVTYPE_HAL && c == 0 && a == gQKAdapter) gQKWindowedDepthFormat = depth[c];
        }
        if (anyUsable) {
            for (uint32_t k = 0; k < keptCount; k++) {
                D3DFORMAT modeDepth = D3DFMT_UNKNOWN;
                for (uint32_t c = 0; c < candidateCount; c++)
                    if (candidates[c] == kept[k].format) modeDepth = depth[c];
                if (modeDepth == D3DFMT_UNKNOWN) continue;
                QKSysMode &mode = device->modes[device->modeCount];
                mode = kept[k];
                mode.depthFormat = modeDepth;
                // Without a match currentMode stays 0 from the memset, so the device starts in its
                // first mode.
                if (SameMode(mode, gQKModeWidth, gQKModeHeight, gQKModeFormat)) device->currentMode = device->modeCount;
                device->modeCount++;
            }
            // Stricter than QKSYS_CAPS_WINDOWED: the desktop format must also have a depth format
            // here. Restore decides by this field.
            device->canWindow = depth[0] != D3DFMT_UNKNOWN &&
                                (device->caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) &&
                                QKSysIsFormat32(adapter->desktop.Format);
        }
        // After this test the device has at least one mode, so the CurrentMode call below gives a
        // listed format and not the requested one.
        if (device->modeCount == 0 || !QKSysDeviceUsable(&device->caps)) continue;
        device->capabilityFlags =
            QKSysDeviceCaps(a, type, &device->caps, adapter->desktop.Format, CurrentMode(device).format);
        device->windowed = device->canWindow;
        adapter->deviceCount++;
    }
    // A device slot that was tried and not kept must not look kept.
    for (uint32_t d = adapter->deviceCount; d < QKSYS_MAX_DEVICES; d++)
        std::memset(&adapter->devices[d], 0, sizeof adapter->devices[d]);
}

// ------------------------------------------------------------------ creation

void QKSysSetPresentParameters()
{
    QKSysDeviceRecord *device = QKSysCurrentDevice();
    gQKPresentParams = D3DPRESENT_PARAMETERS{};
    gQKPresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // The windowed option is only a wish until here; a device without the capability goes to full
    // screen.
    if (!(device->capabilityFlags & QKSYS_CAPS_WINDOWED)) SetWindowed(0);

    if (Windowed()) {
        D3DDISPLAYMODE desktop = gQKAdapters[gQKAdapter].desktop;
        // The display mode is asked for again because the desktop may have changed since
        // enumeration. The stored mode is the starting value.
        if (gQKD3D) gQKD3D->GetAdapterDisplayMode(gQKAdapter, &desktop);
        gQKPresentParams.Windowed = TRUE;
        gQKPresentParams.BackBufferFormat = desktop.Format;
        gQKPresentParams.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
        // The window is placed before gQKClientRect is read, as the back buffer takes the size of
        // the client area and not of the outer window.
        QKSysPlaceWindow(gQKWindowWidth, gQKWindowHeight, gQKWindowX, gQKWindowY);
        gQKPresentParams.BackBufferWidth = uint32_t(gQKClientRect.right - gQKClientRect.left);
        gQKPresentParams.BackBufferHeight = uint32_t(gQKClientRect.bottom - gQKClientRect.top);
        gQKPresentParams.AutoDepthStencilFormat = gQKWindowedDepthFormat;
    } else {
        QKSysMode mode = CurrentMode(device);
        gQKPresentParams.Windowed = FALSE;
        gQKPresentParams.SwapEffect = D3DSWAPEFFECT_FLIP;
        // Direct3D 8 takes an interval other than the default only in full screen, so the wait for
        // one vertical blank is set in this branch alone.
        gQKPresentParams.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        gQKPresentParams.BackBufferWidth = mode.width;
        gQKPresentParams.BackBufferHeight = mode.height;
        gQKPresentParams.BackBufferFormat = mode.format;
        gQKModeWidth = mode.width;
        gQKModeHeight = mode.height;
        gQKModeFormat = mode.format;
        gQKPresentParams.AutoDepthStencilFormat = mode.depthFormat;
    }
    // Gives the back buffer an alpha channel. gQKModeFormat was stored earlier and keeps the X8
    // form, so it still matches the mode list, which holds display formats.
    if (gQKPresentParams.BackBufferFormat == D3DFMT_X8R8G8B8) gQKPresentParams.BackBufferFormat = D3DFMT_A8R8G8B8;

    gQKPresentParams.hDeviceWindow = Win32GetSDLWindow(gQKWindow);
    gQKPresentParams.EnableAutoDepthStencil = TRUE;
    gQKScreenWidth = gQKPresentParams.BackBufferWidth;
    gQKScreenHeight = gQKPresentParams.BackBufferHeight;
    UpdateAspect();

    const D3DCAPS8 &caps = device->caps;
    gQKGuardBandLeft = caps.GuardBandLeft;
    gQKGuardBandTop = caps.GuardBandTop;
    float width = float(gQKScreenWidth), height = float(gQKScreenHeight);
    // The band reaches at least to the screen edge. With a caps value of 0 and a width of 800 the
    // right side is 799; with a caps value of 2048 it is 2047.
    gQKGuardBandRight = (caps.GuardBandRight > width ? caps.GuardBandRight : width) - 1.0f;
    gQKGuardBandBottom = (caps.GuardBandBottom > height ? caps.GuardBandBottom : height) - 1.0f;
    Call(gQKDeviceHooks.resetViewport);
}

// Needed after creation and after each reset, since both put render states back to their defaults.
// Vertex colours then act as the diffuse material while lighting is on.
void QKSysSetDefaultLighting()
{
    if (!gQKDevice) return;
    gQKDevice->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    gQKDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    gQKDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    gQKDevice->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    gQKDevice->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    gQKDevice->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    // The device's states are its defaults again: the cache's copies of them
    // are no longer true.
    if (gQKDeviceHooks.setStateCacheDevice) gQKDeviceHooks.setStateCacheDevice(gQKDevice, QKSysGetDeviceCaps());
}

// Picks the behaviour flags for CreateDevice and sets gQKHWVertexShaders to match. A gQKRenderer
// of 0 or above 3 means automatic: 3 with hardware transform and lighting, otherwise 2. Renderers
// 1 and 2 both give software processing.
static DWORD ChooseVertexProcessing(QKSysDeviceRecord *device)
{
    uint32_t renderer = gQKRenderer <= 3 ? gQKRenderer : 0;
    if (renderer == 0) renderer = (device->capabilityFlags & QKSYS_CAPS_HW_TNL) ? 3 : 2;
    gQKHWVertexShaders = 0;
    DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (renderer == 3) {
        QKDebugPrint("QkSys: Attempting to create HW TnL device");
        if (device->caps.VertexShaderVersion >= D3DVS_VERSION(1, 1)) {
            behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            gQKHWVertexShaders = 1;
            QKDebugPrint("QkSys: Device has HW Vertex shaders!");
        } else {
            behaviour = D3DCREATE_MIXED_VERTEXPROCESSING;
            QKDebugPrint("QkSys: No VShader support, using MIXED vertex processing");
        }
    } else if (renderer == 1) {
        QKDebugPrint("QkSys: Rendering the old way");
    }
    // Has the last word over the choice above. The bump flags are removed from the device record
    // itself, so QKSysChooseTextureFormats sees the device without bump mapping.
    if (gQKClearDepthQuirk) {
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        gQKHWVertexShaders = 0;
        device->capabilityFlags &= ~(QKSYS_CAPS_DOT3 | QKSYS_CAPS_BUMP);
    }
    return behaviour;
}

// Name i belongs to mode i of the current device, so an index into the names can go straight to
// QKSysSetDisplayMode. Modes beyond QKSYS_MAX_MODE_NAMES get no name.
static void BuildModeNames()
{
    const QKSysDeviceRecord *device = QKSysCurrentDevice();
    gQKModeCount = device->modeCount < QKSYS_MAX_MODE_NAMES ? device->modeCount : QKSYS_MAX_MODE_NAMES;
    for (uint32_t i = 0; i < gQKModeCount; i++) {
        const QKSysMode &mode = device->modes[i];
        std::snprintf(gQKModeNames[i], QKSYS_MODE_NAME_SIZE, "%dx%d %d-bit", int(mode.width), int(mode.height),
                      QKSysIsFormat32(mode.format) ? 32 : 16);
    }
}

void QKSysCreateDevice()
{
    gQKD3D = Direct3DCreate8(D3D_SDK_VERSION);
    if (!gQKD3D) {
        QKFatalError("QKSys: Failed to create Direct3D");
        return;
    }
    // Cleared before the loop because QKSysEnumerateAdapter sets these values only when it finds a
    // reason to.
    gQKClearDepthQuirk = 0;
    gQKNoSharedVertexBuffers = 0;
    gQKWindowedDepthFormat = D3DFMT_UNKNOWN;
    uint32_t adapters = gQKD3D->GetAdapterCount();
    gQKAdapterCount = adapters < QKSYS_MAX_ADAPTERS ? adapters : QKSYS_MAX_ADAPTERS;
    for (uint32_t a = 0; a < gQKAdapterCount; a++) QKSysEnumerateAdapter(a);

    D3DDISPLAYMODE desktop;
    if (FAILED(gQKD3D->GetAdapterDisplayMode(gQKAdapter, &desktop))) {
        QKFatalError("QKSys: Failed to GetAdapterDisplyMode()");
        return;
    }
    // The window keeps its style on this platform: full screen is the
    // device's own state of the window, so there is no style to save.
    QKSysSetPresentParameters();

    QKSysDeviceRecord *device = QKSysCurrentDevice();
    DWORD behaviour = ChooseVertexProcessing(device);
    HRESULT hr = gQKD3D->CreateDevice(gQKAdapter, D3DDEVTYPE_HAL, gQKPresentParams.hDeviceWindow, behaviour,
                                      &gQKPresentParams, &gQKDevice);
    if (FAILED(hr) || !gQKDevice) {
        gQKDevice = nullptr;
        QKFatalError("QKSys: Failed to create Direct3DDevice");
        return;
    }
    TakeBackBufferSize();
    gQKPresentCount = 0;
    gQKSuspended = 0;
    gQKActive = 1;
    // Installed only now that gQKDevice is valid; QKSysReleaseAll takes it out again before the
    // device goes.
    QKFrameSetViewHook(SendView);

    QKSysSetDefaultLighting();
    ShowCursorState(Windowed() ? 1 : 0);
    gQKMouseFromInput = 0;

    Call(gQKDeviceHooks.createRenderer);
    Call(gQKDeviceHooks.setRendererDefaults);
    BuildModeNames();
}

// Setting gQKDeviceObjects here makes the first QKSysReleaseDeviceObjects do its work; without it
// a mode switch would reset the device under live objects.
void QKSysCreateDeviceObjects()
{
    QKSysCreateDevice();
    QKSysSetFpuControl();
    gQKDeviceObjects = 1;
}

// ----------------------------------------------------------- texture formats

static const QKTextureFormat kR5G6B5 = {5, 6, 5, 0, 11, 5, 0, 0, D3DFMT_R5G6B5};
// The first four numbers are the bits of red, green, blue and alpha, the next four their shifts.
// Here each colour has 5 bits, with red at bit 10, green at 5 and blue at 0; A1R5G5B5 adds one
// alpha bit at 15.
static const QKTextureFormat kX1R5G5B5 = {5, 5, 5, 0, 10, 5, 0, 0, D3DFMT_X1R5G5B5};
static const QKTextureFormat kA4R4G4B4 = {4, 4, 4, 4, 8, 4, 0, 12, D3DFMT_A4R4G4B4};
static const QKTextureFormat kA1R5G5B5 = {5, 5, 5, 1, 10, 5, 0, 15, D3DFMT_A1R5G5B5};
static const QKTextureFormat kR8G8B8 = {8, 8, 8, 0, 16, 8, 0, 0, D3DFMT_R8G8B8};
static const QKTextureFormat kX8R8G8B8 = {8, 8, 8, 0, 16, 8, 0, 0, D3DFMT_X8R8G8B8};
static const QKTextureFormat kA8R8G8B8 = {8, 8, 8, 8, 16, 8, 0, 24, D3DFMT_A8R8G8B8};
// Compressed blocks have no bits per texel to describe, so only the format is filled in.
static const QKTextureFormat kDXT1 = {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_DXT1};
static const QKTextureFormat kDXT3 = {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_DXT3};
static const QKTextureFormat kL6V5U5 = {8, 8, 8, 8, 24, 8, 0, 16, D3DFMT_L6V5U5};

// Asks for the format as a plain texture under the current mode's display format, so the answer
// may differ after a mode change.
static int Available(D3DFORMAT format)
{
    if (!gQKD3D) return 0;
    const QKSysDeviceRecord *device = QKSysCurrentDevice();
    return SUCCEEDED(
        gQKD3D->CheckDeviceFormat(gQKAdapter, device->type, CurrentMode(device).format, 0, D3DRTYPE_TEXTURE, format));
}

// The first of the choices that the device offers as a texture; 0 when none.
static int Choose(QKTextureFormat *slot, std::initializer_list<QKTextureFormat> choices)
{
    for (const QKTextureFormat &choice : choices)
        if (Available(choice.format)) {
            *slot = choice;
            return 1;
        }
    // The slot is left as it was, so the caller has to supply a fallback.
    return 0;
}

// Fills the format slots from the basic to the special, because each fallback copies a slot
// settled before it. Without DXT3 the compressed alpha slot takes the alpha slot, and without
// A8R8G8B8 that one is already the 16-bit alpha format. Only the two writable formats have no
// fallback and end in a fatal error.
void QKSysChooseTextureFormats()
{
    QKSysDeviceRecord *device = QKSysCurrentDevice();
    gQKTexFormatWritable = QKTextureFormat{};
    gQKTexFormatWritableAlpha = QKTextureFormat{};
    if (!Choose(&gQKTexFormatWritable, {kR5G6B5, kX1R5G5B5}))
        QKFatalError("QkSys: Can't find a suitable 16-bit non-alpha texture format");
    if (!Choose(&gQKTexFormatWritableAlpha, {kA4R4G4B4, kA1R5G5B5}))
        QKFatalError("QkSys: Can't find a suitable 16-bit alpha texture format");
    if (!Choose(&gQKTexFormatOpaque, {kR8G8B8, kX8R8G8B8})) gQKTexFormatOpaque = gQKTexFormatWritable;
    if (!Choose(&gQKTexFormatCompressedOpaque, {kDXT1})) gQKTexFormatCompressedOpaque = gQKTexFormatOpaque;
    if (!Choose(&gQKTexFormatAlpha, {kA8R8G8B8})) gQKTexFormatAlpha = gQKTexFormatWritableAlpha;
    if (!Choose(&gQKTexFormatCompressedAlpha, {kDXT3})) gQKTexFormatCompressedAlpha = gQKTexFormatAlpha;

    gQKTexFormatBump = QKTextureFormat{};
    // With dot3 the bump map is an ordinary colour texture, so the compressed alpha choice serves
    // for it. Otherwise a true bump format is needed, and when there is none the capability is
    // withdrawn from the device record.
    if (device->capabilityFlags & QKSYS_CAPS_BUMP) {
        if (device->capabilityFlags & QKSYS_CAPS_DOT3)
            gQKTexFormatBump = gQKTexFormatCompressedAlpha;
        else if (!Choose(&gQKTexFormatBump, {kL6V5U5}))
            device->capabilityFlags &= ~QKSYS_CAPS_BUMP;
    }
}

// ------------------------------------------------------- release and reset

void QKSysReleaseDeviceObjects()
{
    if (gQKDeviceObjects != 1) return;
    const QKSysDeviceHooks &h = gQKDeviceHooks;
    Call(h.releaseLineBuffer);
    Call(h.releasePrimBuffers);
    Call(h.releaseTextures);
    Call(h.releaseRenderer);
    Call(h.releaseProceduralTextures);
    Call(h.releaseInstances);
    Call(h.releaseModels);
    Call(gQKDeviceReleaseCallback);
    gQKDeviceObjects = 0;
}

static void ResetFailed(HRESULT hr)
{
    if (hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY)
        QKFatalError("QkSys: Reset failed on D3D Device: \"%s\"", D3D8ResultName(hr));
    else
        QKFatalError("QkSys: Reset failed on D3D Device: Unknown Error.");
}

// Resets the device with freshly computed parameters and rebuilds all that
// QKSysReleaseDeviceObjects let go. It blocks while the device is lost. Settings such as the
// windowed option or currentMode have to be changed before the call, since the present parameters
// are worked out here.
void QKSysResetDevice()
{
    if (!gQKDevice) return;
    // Kept because QKSysSetPresentParameters writes the new values before it is known whether
    // Reset accepts them.
    uint32_t keptWidth = gQKScreenWidth, keptHeight = gQKScreenHeight;
    D3DPRESENT_PARAMETERS keptParams = gQKPresentParams;

    // A lost device cannot be reset until the system gives it back; the
    // frame goes on empty meanwhile so that the window stays alive.
    while (gQKDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) {
        QKSysFrameBegin();
        QKSysFrameEnd();
        QKSysSetFpuControl();
        QKSysPumpMessages();
        // The pumped messages can run any handler, among them one that releases the device.
        if (!gQKDevice) return;
    }
    // Objects are present when the caller did not release them, or when a message handled in the
    // loop above has already run a complete reset.
    if (gQKDeviceObjects == 1) return;

    if (Windowed()) {
        QKSysPlaceWindow(gQKWindowWidth, gQKWindowHeight, gQKWindowX, gQKWindowY);
        gQKMouseFromInput = 0;
        ShowCursorState(1);
    } else {
        QKSysShowWindowNormal();
        gQKMouseFromInput = 1;
        ShowCursorState(0);
    }
    QKSysSetPresentParameters();
    HRESULT hr = gQKDevice->Reset(&gQKPresentParams);
    if (FAILED(hr)) {
        ResetFailed(hr);
        gQKScreenWidth = keptWidth;
        gQKScreenHeight = keptHeight;
        gQKPresentParams = keptParams;
        // QKSysSetPresentParameters ran this hook for the new size, so it runs once more for the
        // restored one.
        Call(gQKDeviceHooks.resetViewport);
    } else {
        TakeBackBufferSize();
    }

    gQKPresentCount = 0;
    const QKSysDeviceHooks &h = gQKDeviceHooks;
    Call(h.createRenderer);
    Call(h.createTextures);
    Call(h.createProceduralTextures);
    Call(h.createPrimBuffers);
    Call(h.createLineBuffer);
    Call(h.createDefaultMaterial);
    Call(h.createModels);
    Call(h.createInstances);
    QKSysSetFpuControl();
    // A reset puts the transforms back to identity, so the current view has to be sent to the
    // device again.
    QKFrameApplyView();
    Call(gQKDeviceCreateCallback);

    gQKDeviceObjects = 1;
    QKSysSetDefaultLighting();
    // Matters after a failed reset: the aspect was computed from the rejected size and now follows
    // the restored one.
    UpdateAspect();
    Call(gQKResetHook);
}

// The objects go first, while the device still lives, and then the state cache and the view hook
// are cut off from it. Direct3D may be released before the device, because the device holds its
// own reference to it.
void QKSysReleaseAll()
{
    QKSysReleaseDeviceObjects();
    Call(gQKDeviceHooks.releaseRendererObjects);
    if (gQKDeviceHooks.setStateCacheDevice) gQKDeviceHooks.setStateCacheDevice(nullptr, 0);
    QKFrameSetViewHook(nullptr);
    if (gQKD3D) gQKD3D->Release();
    gQKD3D = nullptr;
    if (gQKDevice) gQKDevice->Release();
    gQKDevice = nullptr;
}

// One slot for each callback: a new pair replaces the old, and null switches one off. The create
// callback runs at the end of a reset and not in QKSysCreateDevice.
void QKSysSetDeviceCallbacks(QKSysDeviceCallback create, QKSysDeviceCallback release)
{
    gQKDeviceCreateCallback = create;
    gQKDeviceReleaseCallback = release;
}

// ---------------------------------------------------------------- switches

void QKSysSetDisplayMode(int32_t n)
{
    QKSysDeviceRecord *device = QKSysCurrentDevice();
    if (n < 0 || uint32_t(n) >= device->modeCount) return;
    QKSysReleaseDeviceObjects();
    device->currentMode = uint32_t(n);
    QKSysResetDevice();
}

int32_t QKSysGetDisplayMode() { return int32_t(QKSysCurrentDevice()->currentMode); }

// Returns 0 when already windowed. A 1 says that the switch was tried; QKSysSetPresentParameters
// may still fall back to full screen.
int32_t QKSysEnterWindowed()
{
    if (Windowed()) return 0;
    QKSysReleaseDeviceObjects();
    SetWindowed(1);
    QKSysResetDevice();
    return 1;
}

void QKSysEnterFullScreen()
{
    QKSysReleaseDeviceObjects();
    SetWindowed(0);
    QKSysResetDevice();
}

// Suspend comes first, so gQKSuspended is already set when minimising sends its own window
// messages and the hook does not suspend a second time.
void QKSysSuspend()
{
    Suspend();
    QKSysReleaseDeviceObjects();
    ShowWindow(gQKWindow, SW_SHOWMINIMIZED);
}

// The restore rule: a device that can window comes back in its own mode (or
// becomes windowed when it was not suspended); one that cannot is resumed or
// suspended.
static void Restore()
{
    const QKSysDeviceRecord *device = QKSysCurrentDevice();
    if (device->canWindow) {
        if (gQKSuspended) {
            // The window is shown before the reset so that the present parameters are worked out
            // from a window that is no longer minimised.
            if (Windowed())
                QKSysShowWindowNormal();
            else
                QKSysShowWindowMaximised();
            Unsuspend();
            QKSysResetDevice();
        } else {
            SetWindowed(1);
            QKSysReleaseDeviceObjects();
            QKSysResetDevice();
        }
        Reacquire();
    } else if (gQKSuspended) {
        Unsuspend();
        QKSysResetDevice();
    } else {
        Suspend();
        QKSysReleaseDeviceObjects();
        ShowWindow(gQKWindow, SW_SHOWMINIMIZED);
    }
}

void QKSysResume() { Restore(); }

void QKSysSuspendFullScreen()
{
    if (Windowed()) return;
    QKSysSuspend();
}

void QKSysResumeFullScreen()
{
    if (Windowed()) return;
    Unsuspend();
    QKSysResetDevice();
    Reacquire();
}

// ------------------------------------------------------------- window hook

// A drag keeps the client between 4:3 and 16:9 and at least 640 x 480: the
// edges being dragged move so that the proposed outer rectangle fits.
static void ConstrainDrag(uint32_t side, RECT *rect)
{
    // The frame thickness turns the outer rectangle into a client size and back. With 8 on the
    // left and right, an outer width of 516 is a client width of 500; if that is raised to 640,
    // the outer width becomes 656. Dragging the left edge with the right one at 516 then puts left
    // at -140, and the right edge stays still.
    int32_t frameWidth = sFrame.left + sFrame.right, frameHeight = sFrame.top + sFrame.bottom;
    int32_t width = rect->right - rect->left - frameWidth;
    int32_t height = rect->bottom - rect->top - frameHeight;
    if (!QKSysConstrainWindowSize(&width, &height)) return;
    int left = side == WMSZ_LEFT || side == WMSZ_TOPLEFT || side == WMSZ_BOTTOMLEFT;
    int top = side == WMSZ_TOP || side == WMSZ_TOPLEFT || side == WMSZ_TOPRIGHT;
    if (left)
        rect->left = rect->right - (width + frameWidth);
    else
        rect->right = rect->left + width + frameWidth;
    if (top)
        rect->top = rect->bottom - (height + frameHeight);
    else
        rect->bottom = rect->top + height + frameHeight;
}

// Stores the new outer rectangle, which the next QKSysPlaceWindow call uses, and resets the device
// only when the client size changed. A plain move ends at the size comparison and costs no reset.
static void EndSizeMove()
{
    QKSysUpdateClientRects();
    RECT outer;
    if (GetWindowRect(gQKWindow, &outer)) {
        gQKWindowX = outer.left;
        gQKWindowY = outer.top;
        gQKWindowWidth = outer.right - outer.left;
        gQKWindowHeight = outer.bottom - outer.top;
    }
    // The back buffer follows the client area.
    uint32_t width = uint32_t(gQKClientRect.right - gQKClientRect.left);
    uint32_t height = uint32_t(gQKClientRect.bottom - gQKClientRect.top);
    if (width == gQKScreenWidth && height == gQKScreenHeight) return;
    QKSysReleaseDeviceObjects();
    QKSysResetDevice();
}

// Returns 0 for the commands handled here and -1 for the rest. Maximising means going to full
// screen, not a large window.
static LRESULT SysCommand(uint32_t command)
{
    switch (command) {
    case SC_MINIMIZE:
        if (!gQKSuspended) {
            Suspend();
            QKSysReleaseDeviceObjects();
            ShowWindow(gQKWindow, SW_SHOWMINIMIZED);
        }
        return 0;
    case SC_MAXIMIZE:
        QKSysReleaseDeviceObjects();
        SetWindowed(0);
        Unsuspend();
        QKSysResetDevice();
        Reacquire();
        return 0;
    case SC_RESTORE:
        Restore();
        return 0;
    default:
        return -1;
    }
}

// Returns -1 for messages it leaves alone. Dragging is handled only when the program is windowed
// on a device that can window.
LRESULT QKSysDeviceWindowHook(HWND, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    int sizable = Windowed() && (QKSysGetDeviceCaps() & QKSYS_CAPS_WINDOWED);
    switch (message) {
    case WM_SIZING:
        if (sizable && lparam) ConstrainDrag(uint32_t(wparam), reinterpret_cast<RECT *>(lparam));
        return 0;
    case WM_ENTERSIZEMOVE:
        // The frame is measured once at the start of a drag, before the first WM_SIZING needs it,
        // and the message is still passed on as unhandled.
        if (sizable) QKSysGetFrameSize(&sFrame);
        return -1;
    case WM_EXITSIZEMOVE:
        if (!sizable) return -1;
        EndSizeMove();
        return 0;
    case WM_ACTIVATEAPP:
        if (Windowed()) {
            if (wparam) Reacquire();
        } else if (wparam && !gQKActive) {
            gQKActive = 1;
            Unsuspend();
            QKSysResetDevice();
            Reacquire();
        } else if (!wparam && gQKActive && !gQKSuspended) {
            gQKActive = 0;
            Suspend();
            QKSysReleaseDeviceObjects();
        }
        return 0;
    case WM_SYSKEYDOWN:
        if (wparam == VK_RETURN) {
            // Alt+Enter swaps window and full screen. It is ignored while suspended or inactive,
            // when the objects are already released and a reset would bring them back too early.
            if (!gQKSuspended && gQKActive && (QKSysGetDeviceCaps() & QKSYS_CAPS_WINDOWED)) {
                QKSysReleaseDeviceObjects();
                SetWindowed(!Windowed());
                QKSysResetDevice();
                Reacquire();
            }
        } else if (wparam == VK_F4) {
            gQKQuit = 1;
        }
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so they are masked off: 0xf012
        // compares as 0xf010.
        return SysCommand(uint32_t(wparam & 0xfff0));
    default:
        return -1;
    }
}

// ------------------------------------------------------------------ others

HRESULT QKSysSetTextureStageStateAll(D3DTEXTURESTAGESTATETYPE state, DWORD value)
{
    if (!gQKDevice) return D3DERR_INVALIDCALL;
    HRESULT first = gQKDevice->SetTextureStageState(0, state, value);
    for (DWORD stage = 1; stage < 4; stage++) gQKDevice->SetTextureStageState(stage, state, value);
    return first;
}

// Clears depth to 1.0, the far end, and leaves stencil untouched as its flag is not given. The
// clear is limited to the viewport rectangle when the hook supplies one; otherwise it covers the
// whole target.
void QKSysClearViewport(uint32_t depth, uint32_t target, D3DCOLOR colour)
{
    DWORD flags = (depth ? D3DCLEAR_ZBUFFER : 0u) | (target ? D3DCLEAR_TARGET : 0u);
    if (!gQKDevice || !flags) return;
    D3DRECT rect;
    if (gQKDeviceHooks.currentViewport && gQKDeviceHooks.currentViewport(&rect))
        gQKDevice->Clear(1, &rect, flags, colour, 1.0f, 0);
    else
        gQKDevice->Clear(0, nullptr, flags, colour, 1.0f, 0);
}

void QKSysSetClearColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Each channel keeps its low 8 bits: r 255, g 128, b 0, a 255 gives 0xffff8000, while a value
    // of 256 wraps to 0.
    gQKClearColour = ((a & 0xff) << 24) | ((r & 0xff) << 16) | ((g & 0xff) << 8) | (b & 0xff);
}

// Saves both sizes side by side: the full-screen mode, which windowed play does not overwrite, and
// the outer window rectangle. Nothing is stored in console mode, and the window part is skipped
// when the configuration has no platform record.
void QKSysStoreDisplaySettings(QKEngineConfig *config)
{
    if (gQKConsoleMode || !config) return;
    config->modeWidth = gQKModeWidth;
    config->modeHeight = gQKModeHeight;
    if (QKSysPCConfig *pc = config->platform) {
        pc->windowWidth = uint32_t(gQKWindowWidth);
        pc->windowHeight = uint32_t(gQKWindowHeight);
        pc->windowPosX = gQKWindowX;
        pc->windowPosY = gQKWindowY;
        pc->deviceOptions = gQKDeviceOptions;
        // Both 32-bit back-buffer formats are 32-bit colour.
        pc->colourDepth = QKSysIsFormat32(gQKPresentParams.BackBufferFormat) ? 32 : 16;
    }
}
