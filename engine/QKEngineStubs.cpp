// Stand-ins for modules not built yet, one section per module; a section is
// deleted when its module lands.
#include "engine/QKEngineStubs.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKSysWindow.h"

#include <cfenv>
#include <cstdarg>
#include <cstdio>

// ---- call recording

static bool sRecording = false;
static std::vector<std::string> sLog;

void QKEngineStubRecording(bool on) { sRecording = on; }
const std::vector<std::string> &QKEngineStubLog() { return sLog; }
void QKEngineStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Record(const char *format, ...)
{
    if (!sRecording) return;
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
}

// ---- device module stand-in (adapters, modes, creation, reset, window hooks)

IDirect3D8 *gQKD3D = nullptr;
IDirect3DDevice8 *gQKDevice = nullptr;
uint32_t gQKRenderer = 0;
uint32_t gQKDeviceOptions = QKDEVOPT_DEFAULT;
uint32_t gQKModeWidth = 800;
uint32_t gQKModeHeight = 600;
D3DFORMAT gQKModeFormat = D3DFMT_X8R8G8B8;
float gQKAspect = 800.0f / 600.0f;
uint32_t gQKDeviceObjects = 0;
uint32_t gQKPresentCount = 0;
uint32_t gQKClearDepthQuirk = 0;
uint32_t gQKClearColour = 0;

static QKSysDeviceCallback sCreateCallback = nullptr;
static QKSysDeviceCallback sReleaseCallback = nullptr;
static D3DPRESENT_PARAMETERS sPresent;
static uint32_t sCaps = 0;

// The engine capability flags the graphics modules read so far.
static uint32_t EngineCaps(const D3DCAPS8 &caps, D3DFORMAT desktop)
{
    uint32_t flags = 0;
    if (caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE) flags |= QKCAPS_TABLE_FOG;
    if (caps.RasterCaps & D3DPRASTERCAPS_FOGVERTEX) flags |= QKCAPS_VERTEX_FOG;
    if ((caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) && (desktop == D3DFMT_A8R8G8B8 || desktop == D3DFMT_X8R8G8B8))
        flags |= 0x80;
    if (caps.RasterCaps & D3DPRASTERCAPS_ANISOTROPY) flags |= QKCAPS_ANISOTROPIC;
    if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) flags |= 0x8000;
    if (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) flags |= QKCAPS_CUBE_TEXTURES;
    return flags;
}

static void SetPresentParameters(D3DFORMAT desktop)
{
    sPresent = D3DPRESENT_PARAMETERS{};
    sPresent.SwapEffect = D3DSWAPEFFECT_DISCARD;
    if (!(sCaps & 0x80)) gQKDeviceOptions &= ~QKDEVOPT_WINDOWED;
    if (gQKDeviceOptions & QKDEVOPT_WINDOWED) {
        sPresent.Windowed = TRUE;
        sPresent.BackBufferFormat = desktop;
        int32_t w = gQKClientRect.right - gQKClientRect.left;
        int32_t h = gQKClientRect.bottom - gQKClientRect.top;
        sPresent.BackBufferWidth = w > 0 ? uint32_t(w) : gQKScreenWidth;
        sPresent.BackBufferHeight = h > 0 ? uint32_t(h) : gQKScreenHeight;
    } else {
        sPresent.Windowed = FALSE;
        sPresent.SwapEffect = D3DSWAPEFFECT_FLIP;
        sPresent.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        sPresent.BackBufferWidth = gQKModeWidth;
        sPresent.BackBufferHeight = gQKModeHeight;
        sPresent.BackBufferFormat = gQKModeFormat;
    }
    if (sPresent.BackBufferFormat == D3DFMT_X8R8G8B8) sPresent.BackBufferFormat = D3DFMT_A8R8G8B8;
    sPresent.BackBufferCount = 1;
    sPresent.hDeviceWindow = gQKWindow ? Win32GetSDLWindow(gQKWindow) : nullptr;
    sPresent.EnableAutoDepthStencil = TRUE;
    sPresent.AutoDepthStencilFormat = D3DFMT_D24S8;
    gQKScreenWidth = sPresent.BackBufferWidth;
    gQKScreenHeight = sPresent.BackBufferHeight;
    gQKAspect = float(gQKScreenWidth) / float(gQKScreenHeight);
    QKRenderResetViewport();
}

static void SetDefaultLighting()
{
    gQKDevice->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    gQKDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    gQKDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    gQKDevice->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    gQKDevice->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    gQKDevice->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    QKRenderStateSetDevice(gQKDevice, sCaps);
}

void QKSysCreateDevice()
{
    Record("QKSysCreateDevice");
    gQKD3D = Direct3DCreate8(D3D_SDK_VERSION);
    if (!gQKD3D) {
        QKFatalError("QKSys: Failed to create Direct3D");
        return;
    }
    D3DDISPLAYMODE desktop = {};
    if (FAILED(gQKD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop))) {
        QKFatalError("QKSys: Failed to GetAdapterDisplyMode()");
        return;
    }
    D3DCAPS8 caps = {};
    gQKD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
    sCaps = EngineCaps(caps, desktop.Format);
    SetPresentParameters(desktop.Format);
    DWORD behaviour = (sCaps & 0x8000) && gQKRenderer != 1 && gQKRenderer != 2 ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                                : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(gQKD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, sPresent.hDeviceWindow, behaviour, &sPresent,
                                    &gQKDevice))) {
        gQKDevice = nullptr;
        QKFatalError("QKSys: Failed to create Direct3DDevice");
        return;
    }
    gQKPresentCount = 0;
    SetDefaultLighting();
    QKRenderCreateDeviceObjects();
    QKRenderSetDefaults();
}

void QKSysChooseTextureFormats() { Record("QKSysChooseTextureFormats"); }

void QKSysReleaseDeviceObjects()
{
    if (gQKDeviceObjects != 1) return;
    Record("QKSysReleaseDeviceObjects");
    QKPrimReleaseBuffers();
    QKRenderReleaseDevice();
    if (sReleaseCallback) sReleaseCallback();
    gQKDeviceObjects = 0;
}

void QKSysResetDevice()
{
    if (!gQKDevice || gQKDeviceObjects == 1) return;
    Record("QKSysResetDevice");
    while (gQKDevice->TestCooperativeLevel() == D3DERR_DEVICELOST && !gQKQuit) QKSysPumpMessages();
    if (FAILED(gQKDevice->Reset(&sPresent))) {
        QKFatalError("QkSys: Reset failed on D3D Device: Unknown Error.");
        return;
    }
    gQKPresentCount = 0;
    QKRenderStateSetDevice(gQKDevice, sCaps);
    QKRenderCreateDeviceObjects();
    QKPrimCreateBuffers();
    QKSysSetFpuControl();
    if (sCreateCallback) sCreateCallback();
    gQKDeviceObjects = 1;
    SetDefaultLighting();
}

void QKSysSetDeviceCallbacks(QKSysDeviceCallback create, QKSysDeviceCallback release)
{
    sCreateCallback = create;
    sReleaseCallback = release;
}

void QKSysSetClearColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    gQKClearColour = (a & 0xff) << 24 | (r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff);
}

void QKSysSetFpuControl() { std::fesetround(FE_TONEAREST); }

LRESULT QKSysDeviceWindowHook(HWND, uint32_t message, WPARAM wparam, LPARAM)
{
    if (message == WM_SYSKEYDOWN) {
        if (wparam == VK_F4) gQKQuit = 1;
        return 0;
    }
    return -1;
}

void QKSysStoreDisplaySettings(QKEngineConfig *config)
{
    Record("QKSysStoreDisplaySettings");
    if (gQKConsoleMode) return;
    QKSysPCConfig *pc = config->platform;
    config->modeWidth = gQKModeWidth;
    config->modeHeight = gQKModeHeight;
    pc->windowWidth = uint32_t(gQKWindowWidth);
    pc->windowHeight = uint32_t(gQKWindowHeight);
    pc->windowPosX = gQKWindowX;
    pc->windowPosY = gQKWindowY;
    pc->deviceOptions = gQKDeviceOptions;
    bool deep = sPresent.BackBufferFormat == D3DFMT_X8R8G8B8 || sPresent.BackBufferFormat == D3DFMT_A8R8G8B8;
    pc->colourDepth = deep ? 32 : 16;
}

// ---- device texture stand-in

IDirect3DTexture8 *QKTextureCreateBlank()
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    IDirect3DTexture8 *texture = nullptr;
    if (!device || FAILED(device->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (int row = 0; row < 8; row++)
            for (int x = 0; x < 8; x++) static_cast<uint16_t *>(locked.pBits)[row * locked.Pitch / 2 + x] = 0;
        texture->UnlockRect(0);
    }
    return texture;
}

void QKTextureFreeBlank(IDirect3DTexture8 *texture)
{
    if (texture) texture->Release();
}

// ---- texture set stand-in (what the render-state cache asks of the sets)

bool QKEngineTextureLookup(int32_t, int32_t, QKRenderTextureInfo *) { return false; }
void QKEngineTextureUse(int32_t, int32_t) {}
void QKEngineTextureRelease(int32_t, int32_t) {}

// ---- 2D module stand-in

void QK2DInit(QK2DConfig *config) { Record("QK2DInit %u", config ? config->word : 0u); }
void QK2DShutdown() { Record("QK2DShutdown"); }
void QK2DFrameBegin() { Record("QK2DFrameBegin"); }
void QK2DUpdate() { Record("QK2DUpdate"); }

// ---- 3D module stand-in

// The transform frames exist already; the rest of the 3D layer does not.
void QK3DInit(QK3DConfig *config)
{
    Record("QK3DInit %u", config->frameNodes);
    QKFrameInit(config->frameNodes);
}

void QK3DShutdown()
{
    Record("QK3DShutdown");
    QKFrameShutdown();
}

void QK3DFrameBegin() { Record("QK3DFrameBegin"); }
void QK3DModelUpdate() { Record("QK3DModelUpdate"); }
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t) { return nullptr; }
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t) { return nullptr; }

// ---- input module stand-in

void QKInputInit() { Record("QKInputInit"); }
void QKInputShutdown() { Record("QKInputShutdown"); }
void QKInputSetPointerBounds(uint32_t width, uint32_t height) { Record("QKInputSetPointerBounds %u %u", width, height); }

// ---- sound module stand-in

void QKSoundInit(QKSoundConfig *config)
{
    Record("QKSoundInit %u %u", config->nb2DChannels, config->nb3DChannels);
}
void QKSoundShutdown() { Record("QKSoundShutdown"); }
void QKSoundFrame() { Record("QKSoundFrame"); }
void QKSoundFrameEnd() { Record("QKSoundFrameEnd"); }

// ---- music and video stand-in

void QKMediaInit(void *) { Record("QKMediaInit"); }
void QKMusicShutdown() { Record("QKMusicShutdown"); }
void QKMusicUpdate() { Record("QKMusicUpdate"); }

// ---- TGA module stand-in

void QKtargaInit() { Record("QKtargaInit"); }
void QKtargaShutdown() { Record("QKtargaShutdown"); }

// ---- dynamics stand-in

void QKDynamicsInit(uint32_t count) { Record("QKDynamicsInit %u", count); }
void QKDynamicsShutdown() { Record("QKDynamicsShutdown"); }

// ---- octree stand-in

void QKOctreeInit() { Record("QKOctreeInit"); }
void QKOctreeShutdown() { Record("QKOctreeShutdown"); }
