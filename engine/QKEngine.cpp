/*
 * Brings the engine up, runs its frames and takes it down. QKEngineInit starts the system layer
 * first (log, memory, files, render state, window, device) and then the modules above it;
 * QKEngineShutdown undoes this in reverse. A frame is QKEngineFrameBegin, the game's drawing, then
 * one of the two frame-end calls, which draws the queued render lists inside a single scene.
 * gQKInScene carries the open scene from one half to the other. In console mode or without a
 * device, the system half of the frame skips all drawing.
 */
#include "engine/QKEngine.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFileRender.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QK3D/QKtarga.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKEvent.h"
#include "engine/QKFile.h"
#include "engine/QKFunction.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKInput.h"
#include "engine/QKMusic.h"
#include "engine/QKSound.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "platform/d3d8/d3d8.h"

#include <cstring>

// Counts ended frames, shown or not; gQKPresentCount moves only with those sent to the screen.
uint32_t gQKFrameCount = 0;
// 1 from a successful BeginScene until EndScene, so that QKSysFrameEnd knows whether it still has
// to open a scene.
uint32_t gQKInScene = 0;
uint32_t gQKCommandFlush = 0;

// The dynamics step's event table is laid out for 128 bodies in a group as well, so change the two
// together.
#define QKENGINE_DYNAMIC_BODIES 128

// ------------------------------------------------------------- start-up

void QKSysInitCore(QKEngineConfig *config)
{
    QKSysPCConfig *pc = config->platform;
    // Must come before QKLogOpen. A null or empty name leaves the log's current name alone.
    if (pc->logFile && pc->logFile[0]) QKLogSetFileName(pc->logFile);
    QKLogOpen();
    // Memory starts before the files and the render state, and QKSysShutdownCore ends it after
    // them, so it outlives both.
    QKMemoryInit(config->memoryHandles, config->minMemory, config->maxMemory);
    QKFileInit(config->fileHandles);
    QKRenderStateInit();
    QKRenderStateHooks hooks = {};
    hooks.applyShaderMode = QKRenderApplyShaderMode;
    hooks.selectFogFactor = QKRenderSelectFogFactor;
    hooks.getTextureInfo = QKTexFileRenderInfo;
    hooks.useTexture = QKTexFileRenderUse;
    hooks.releaseTexture = QKTexFileRenderRelease;
    QKRenderStateSetHooks(&hooks);
    QKDepthSortInit();
    QKRenderResetViewport();
    QKTimerInit();
    QKColourSetGamma(1.5f, 1.0f);
}

// The device layer calls the graphics modules around creation, reset and
// shut-down through its hook table; the start-up knows which of them exist.
static bool CurrentViewportRect(D3DRECT *rect)
{
    if (!gCurrentViewport) return false;
    rect->x1 = gCurrentViewport->left;
    rect->y1 = gCurrentViewport->top;
    // Viewport edges are inclusive while a D3DRECT ends one past its last pixel: left 0 and right
    // 639 give x2 = 640, a width of 640.
    rect->x2 = gCurrentViewport->right + 1;
    rect->y2 = gCurrentViewport->bottom + 1;
    return true;
}

// The texture module converts into the seven formats the device layer
// chose; both describe a format by the same fields.
static void HandTexturesTheDevice()
{
    // Only the sizes are compared here. The formats are copied as raw bytes below, so the field
    // order of both structs has to be kept alike by hand.
    static_assert(sizeof(QKTextureFormatDesc) == sizeof(QKTextureFormat), "one layout for a texture format");
    // The position in this array is the texture slot. A new slot needs its entry here too, or the
    // copy loop would read through a null pointer.
    const QKTextureFormat *chosen[QKTEXSLOT_COUNT] = {
        &gQKTexFormatWritable, &gQKTexFormatWritableAlpha,   &gQKTexFormatOpaque,      &gQKTexFormatAlpha,
        &gQKTexFormatCompressedOpaque, &gQKTexFormatCompressedAlpha, &gQKTexFormatBump};
    QKTextureFormatDesc formats[QKTEXSLOT_COUNT];
    for (uint32_t i = 0; i < QKTEXSLOT_COUNT; i++) std::memcpy(&formats[i], chosen[i], sizeof formats[i]);
    QKTextureSetDevice(gQKDevice, QKSysGetDeviceCaps(), gQKDevice ? formats : nullptr);
}

// The renderer's probe of the shader modes builds blank textures, which are
// made in the chosen formats, so the formats are chosen and handed to the
// texture module at creation, just before the probe.
static void RendererDefaults()
{
    QKSysChooseTextureFormats();
    HandTexturesTheDevice();
    QKRenderSetDefaults();
}

// The screen and the guard band are set anew at creation and every reset.
static void ScreenChanged()
{
    QKRenderResetViewport();
    QK2DSetClipToGuardBand();
}

// Has to run before QKSysCreateDevice, since creation already calls through this table.
static void InstallDeviceHooks()
{
    QKSysDeviceHooks &h = gQKDeviceHooks;
    h.releaseTextures = QKTextureReleaseDevice;
    h.createTextures = QKTextureRestoreDevice;
    h.releasePrimBuffers = QKPrimReleaseBuffers;
    h.releaseRenderer = QKRenderReleaseDevice;
    h.createRenderer = QKRenderCreateDeviceObjects;
    h.createPrimBuffers = QKPrimCreateBuffers;
    h.setRendererDefaults = RendererDefaults;
    h.releaseRendererObjects = QKRenderReleaseDeviceObjects;
    h.setStateCacheDevice = QKRenderStateSetDevice;
    h.resetViewport = ScreenChanged;
    h.currentViewport = CurrentViewportRect;
}

void QKSysInit(QKEngineConfig *config)
{
    QKSysPCConfig *pc = config->platform;
    QKSysInitCore(config);

    gQKDeviceOptions = pc->deviceOptions;
    QKRenderStateSetDeviceOptions(gQKDeviceOptions);
    QKSysInitWindow(config, gQKDeviceOptions & QKDEVOPT_WINDOWED);
    // Console mode ends here with no device, hooks or primitive buffers.
    if (gQKConsoleMode || gQKQuit) return;

    gQKWindowX = pc->windowPosX;
    gQKWindowY = pc->windowPosY;
    gQKWindowWidth = int32_t(pc->windowWidth);
    gQKWindowHeight = int32_t(pc->windowHeight);
    gQKModeWidth = config->modeWidth;
    gQKModeHeight = config->modeHeight;
    // Only 16 selects the 16-bit format; any other depth, 0 and 24 included, gives the 32-bit one.
    gQKModeFormat = pc->colourDepth == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    // Numbers above 3 fall back to renderer 0, so 7 becomes 0.
    gQKRenderer = pc->renderer <= 3 ? pc->renderer : 0;
    gQKCommandFlush = pc->commandFlush != 0 ? 1 : 0;

    InstallDeviceHooks();
    QKSysCreateDevice();
    QKScreenDumpSetDevice(gQKDevice);
    // Direct3D may change the FPU precision while creating a device, so the control word is set
    // after it, and again at the end of the frame calls.
    QKSysSetFpuControl();
    // From now on QKSysFrameBegin resets the render states each frame.
    gQKDeviceObjects = 1;
    // The texture formats were chosen during creation (RendererDefaults).
    QKPrimInit(config->primBufferSizes[0], config->primBufferSizes[1], config->primBufferSizes[2],
               config->primBufferSizes[3]);
    QKSysAddWindowHook(QKSysDeviceWindowHook);
}

// Returns 0 on success. It returns 1 if a quit was raised during the system start; the system
// layer is then already shut down and no module was started, so QKEngineShutdown must not follow.
int32_t QKEngineInit(QKEngineConfig *config)
{
    QKSysInit(config);
    if (gQKQuit) {
        QKSysShutdown();
        return 1;
    }
    QK2DInit(&config->config2D);
    QK3DInit(&config->config3D);
    QKInputInit();
    QKSoundInit(&config->sound);
    QKMediaInit(config->media);
    QKInputSetPointerBounds(gQKScreenWidth, gQKScreenHeight);
    QKGameObjectInit();
    QKEventInit();
    QKtargaInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    QKFunctionInit(config->functions);
    QKDynamicsInit(QKENGINE_DYNAMIC_BODIES);
    QKOctreeInit();
    return 0;
}

// ------------------------------------------------------------- shut-down

void QKSysShutdownCore()
{
    QKTimerShutdown();
    QKRenderNop();
    QKDepthSortShutdown();
    QKRenderStateShutdown();
    QKFileShutdown();
    QKMemoryShutdown();
    QKLogClose();
}

void QKSysShutdown()
{
    if (!gQKConsoleMode) {
        QKPrimShutdown();
        QKSysRemoveWindowHook(QKSysDeviceWindowHook);
        QKScreenDumpSetDevice(nullptr);
        QKSysReleaseAll();
        // Emptied only after QKSysReleaseAll, because the device layer releases textures, buffers
        // and renderer objects through these hooks.
        gQKDeviceHooks = QKSysDeviceHooks{};
    }
    QKSysDestroyWindow();
    QKSysShutdownCore();
}

void QKEngineShutdown()
{
    QKOctreeShutdown();
    QKDynamicsShutdown();
    QKFunctionShutdown();
    QKGameObjectShutdownSaveLists();
    QKGameObjectShutdownHandlers();
    QKtargaShutdown();
    QKEventShutdown();
    QKGameObjectShutdown();
    QKMusicShutdown();
    QKSoundShutdown();
    QKInputShutdown();
    QK3DShutdown();
    QK2DShutdown();
    QKSysShutdown();
}

// ------------------------------------------------------------------ frame

void QKSysFrameBegin()
{
    if (gQKConsoleMode || !gQKDevice) {
        QKSysSetFpuControl();
        return;
    }
    const Viewport *v = gCurrentViewport;
    // A scene still open from an earlier begin is kept, as BeginScene calls cannot be nested.
    if (!gQKInScene) {
        // A scene that cannot be opened draws nothing this frame.
        if (FAILED(gQKDevice->BeginScene())) return;
        gQKInScene = 1;
    }
    gQKDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    gQKDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);

    D3DRECT rect = {v->left, v->top, v->right + 1, v->bottom + 1};
    // Depth is cleared every time, colour only when the viewport asks for it.
    DWORD flags = D3DCLEAR_ZBUFFER | (v->clearTarget ? DWORD(D3DCLEAR_TARGET) : 0u);
    gQKDevice->Clear(1, &rect, flags, gQKClearColour, gQKClearDepthQuirk ? 0.99999f : 1.0f, 0);

    // The buffers stay locked while the game fills them; QKSysFrameEnd unlocks them before
    // anything is drawn from them.
    QKPrimLockAll();
    if (gQKDeviceObjects == 1) QKRenderResetStates();
    QKSysSetFpuControl();
}

void QKSysFrameEnd()
{
    if (gQKConsoleMode || !gQKDevice) return;
    QKPrimUnlockAll();
    // If the begin half could not open a scene, this tries once more, so the queued items may
    // still be drawn.
    if (gQKInScene || SUCCEEDED(gQKDevice->BeginScene())) {
        gQKInScene = 1;
        QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS);
        gQKDevice->EndScene();
        gQKInScene = 0;
    } else {
        // The items point into this frame's buffers and arena, which the next
        // frame begins to reuse: they cannot wait for a later flush.
        for (RenderList &list : gRenderLists) list = nullptr;
    }
    QKRenderEndFrame();
    QKSysSetFpuControl();
}

// Makes the driver finish the queued commands before the flip.
static void FlushCommands()
{
    IDirect3DSurface8 *back = nullptr;
    if (FAILED(gQKDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return;
    D3DLOCKED_RECT locked;
    // Locking for reading makes the processor wait until rendering is done; the pixels themselves
    // are not used. If the back buffer cannot be locked, there is simply no wait.
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) back->UnlockRect();
    // GetBackBuffer added a reference, and one left behind would make a later device reset fail.
    back->Release();
}

void QKSysFrameEndPresent()
{
    QKSysFrameEnd();
    if (gQKConsoleMode || !gQKDevice) return;
    gQKDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    gQKDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    if (gQKCommandFlush && !(gQKDeviceOptions & QKDEVOPT_WINDOWED)) FlushCommands();
    // A lost device shows itself through activation, not here.
    gQKDevice->Present(nullptr, nullptr, gQKWindow ? Win32GetSDLWindow(gQKWindow) : nullptr, nullptr);
    // Counts attempts: the result of Present is not looked at.
    gQKPresentCount++;
    // Messages are handled after EndScene and Present, so window hooks called from here do not run
    // inside an open scene.
    QKSysPumpMessages();
    QKSysSetFpuControl();
}

void QKEngineFrameBegin()
{
    QK2DFrameBegin();
    QK3DFrameBegin();
    QKSoundFrame();
    QKSysFrameBegin();
    QKMusicUpdate();
}

// Models and 2D are updated after the lists have been drawn, so their changes first show in the
// next frame.
void QKEngineFrameEnd()
{
    QKSysFrameEndPresent();
    QKSoundFrameEnd();
    QK3DModelUpdate();
    QK2DUpdate();
    gQKFrameCount++;
}

// Like QKEngineFrameEnd, but the picture stays in the back buffer, gQKPresentCount stands still
// and no window messages are pumped; a caller looping on this has to pump them itself.
void QKEngineFrameEndNoPresent()
{
    QKSysFrameEnd();
    QKSoundFrameEnd();
    QK3DModelUpdate();
    QK2DUpdate();
    gQKFrameCount++;
}
