/*
 * Brackets each frame of the players: begin opens the Direct3D scene and clears, end closes it and
 * presents, and one flag shared by both keeps BeginScene and EndScene paired.
 */
#include "engine/QKMediaStubs.h"

#include "engine/QKDebug.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"

#include <cmath>

// ---- frame (QKEngine) --------------------------------------------------------

static bool sStubInScene = false;

void QKEngineFrameBegin()
{
    if (gQKConsoleMode || !gQKDevice) return;
    // A begin repeated without an end skips BeginScene, since Direct3D scenes cannot nest, but
    // still clears again.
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
