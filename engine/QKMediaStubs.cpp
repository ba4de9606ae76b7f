#include "engine/QKMediaStubs.h"

#include "engine/QKDebug.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"

#include <cfenv>
#include <cmath>

// ---- device (QKSys device module) ------------------------------------------

IDirect3DDevice8 *gQKDevice = nullptr;
uint32_t gQKPresentCount = 0;
uint32_t gQKDeviceOptions = 0xab;

uint32_t QKSysCurrentDeviceCaps()
{
    // The stand-in devices can all render into a window.
    return gQKDevice ? 0x80u : 0u;
}

void QKSysSetFpuControl() { std::fesetround(FE_TONEAREST); }

// ---- frame (QKEngine) --------------------------------------------------------

static bool sStubInScene = false;

void QKEngineFrameBegin()
{
    if (gQKConsoleMode || !gQKDevice) return;
    if (!sStubInScene) {
        if (FAILED(gQKDevice->BeginScene())) return;
        sStubInScene = true;
    }
    DWORD flags = D3DCLEAR_ZBUFFER | (gCurrentViewport->clearTarget ? D3DCLEAR_TARGET : 0u);
    gQKDevice->Clear(0, nullptr, flags, 0xff000000u, 1.0f, 0);
    QKSysSetFpuControl();
}

void QKEngineFrameEnd()
{
    if (gQKConsoleMode || !gQKDevice) return;
    if (sStubInScene) {
        gQKDevice->EndScene();
        sStubInScene = false;
    }
    gQKDevice->Present(nullptr, nullptr, nullptr, nullptr);
    gQKPresentCount++;
    if (gQKWindow) QKSysPumpMessages();
    QKSysSetFpuControl();
}

// ---- viewport (QKPrim) -------------------------------------------------------

static Viewport sStubScreenViewport = {};
Viewport *gCurrentViewport = &sStubScreenViewport;

// ---- input (QKInput) ---------------------------------------------------------

ControlHandle gQKCtlAction33 = 0;

// No devices are read before the input module exists: nothing is ever pressed.
void QKInputPoll() {}
uint32_t QKInputWasPressed(ControlHandle) { return 0; }

// ---- sound categories (QKSound) ---------------------------------------------

static const uint32_t kStubCategories = 5;
static float sStubCategoryVolume[kStubCategories] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

float QKSoundGetCategoryVolume(uint32_t category)
{
    return category < kStubCategories ? sStubCategoryVolume[category] : 1.0f;
}

void QKSoundSetCategoryVolume(uint32_t category, float volume)
{
    if (category < kStubCategories) sStubCategoryVolume[category] = volume;
}

int32_t QKSoundVolumeToAttenuation(float volume)
{
    static int32_t table[129];
    if (table[0] == 0) {
        table[0] = -10000;
        for (int i = 1; i < 128; i++) table[i] = int32_t(1000.0 * std::log10(double(i) / 128.0));
        table[128] = 0;
    }
    if (!(volume > 0.0f)) return table[0];  // also not a number
    if (volume >= 1.0f) return table[128];
    return table[int(volume * 128.0f)];
}
