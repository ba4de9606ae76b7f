// STUBS of the modules the device layer calls that do not exist yet. Each
// keeps the contract of its own module as far as the device layer relies on
// it, and goes when that module lands.
#include "engine/QKDebug.h"
#include "engine/QKSysDevice.h"

// STUB of the engine's frame, the device half: an empty frame opens the
// scene, sets the depth state, clears the depth buffer of the whole
// viewport, and closes the scene without presenting. The primitive buffers
// and render lists it also locks and flushes do not exist yet.
static int sStubInScene = 0;

void QKSysFrameBegin()
{
    if (!gQKConsoleMode && gQKDevice) {
        if (!sStubInScene) {
            if (FAILED(gQKDevice->BeginScene())) return;
            sStubInScene = 1;
        }
        gQKDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        gQKDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gQKDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, gQKClearColour, gQKClearDepthQuirk ? 0.99999f : 1.0f, 0);
    }
    QKSysSetFpuControl();
}

void QKSysFrameEnd()
{
    if (!gQKConsoleMode && gQKDevice) {
        if (sStubInScene || SUCCEEDED(gQKDevice->BeginScene())) {
            gQKDevice->EndScene();
            sStubInScene = 0;
        }
    }
    QKSysSetFpuControl();
}
