#include "engine/QKVideo.h"

#include "engine/QKFile.h"
#include "engine/QKInput.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "engine/QKSound.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/dshow/dshow.h"

#include <cstdio>

// How long each wait for the end lasts before the skip control is read.
static const uint32_t kVideoWaitMs = 100;
// The caption and sizing frame come off the video window's style.
static const int32_t kVideoStyleMask = int32_t(0xff3bffffu);

static uint32_t QKVideoSkipPressed()
{
    QKInputPoll();
    return QKInputWasPressed(gQKCtlAction33);
}

static QKVideoSkipFn sSkip = QKVideoSkipPressed;
static const char *sPlaying = nullptr;

const char *QKVideoPlaying() { return sPlaying; }

void QKVideoSetSkipHook(QKVideoSkipFn skip) { sSkip = skip ? skip : QKVideoSkipPressed; }

// The video window: borderless, owned by the game window, over the whole
// back buffer, drawing on the game's device.
static void QKVideoPrepareWindow(DShowGraph *graph)
{
    int32_t style = 0;
    if (DShowVideoGetWindowStyle(graph, &style) == DSHOW_OK) DShowVideoSetWindowStyle(graph, style & kVideoStyleMask);
    int32_t styleEx = 0;
    if (DShowVideoGetWindowStyleEx(graph, &styleEx) == DSHOW_OK) DShowVideoSetWindowStyleEx(graph, styleEx);
    DShowVideoSetOwner(graph, gQKWindow);
    DShowVideoSetMessageDrain(graph, gQKWindow);
    DShowVideoSetWindowPosition(graph, 0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight));
    DShowVideoSetDevice(graph, gQKDevice);
}

void QKVideoPlay(const char *name)
{
    QKSysSetFpuControl();
    char fileName[QK_FILE_NAME_SIZE];
    int n = std::snprintf(fileName, sizeof(fileName), "%s.wmv", name);
    if (n < 0 || n >= int(sizeof(fileName))) return; // no such file can exist
    QKFileDescriptor file = QKFileOpen(fileName);
    char path[QK_FILE_PATH_SIZE];
    if (!QKFileExists(file) || !QKFileGetPath(file, path)) {
        QKFileClose(file);
        return;
    }
    DShowGraph *graph = nullptr;
    if (DShowGraphCreate(&graph) != DSHOW_OK) {
        QKFileClose(file);
        return;
    }
    // The video covers the screen after an even number of presents, so the
    // picture under it is the one just cleared.
    if (gQKPresentCount & 1) {
        gCurrentViewport->clearTarget = 1;
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    if (DShowGraphRenderFile(graph, path) != DSHOW_OK) {
        DShowGraphRelease(graph);
        QKFileClose(file);
        return;
    }
    QKVideoPrepareWindow(graph);
    DShowGraphRun(graph);
    QKSysSetFpuControl();

    int32_t code = 0;
    sPlaying = name;
    while (DShowGraphWaitForCompletion(graph, kVideoWaitMs, &code) == DSHOW_E_ABORT) {
        if (sSkip()) break;
    }
    sPlaying = nullptr;

    DShowGraphStop(graph);
    DShowVideoSetAutoShow(graph, false);
    DShowVideoSetWindowState(graph, DSHOW_WINDOW_HIDDEN);
    if ((gQKDeviceOptions & 0x40) && (QKSysGetDeviceCaps() & 0x80)) DShowVideoSetOwner(graph, nullptr);
    DShowGraphRelease(graph);
    QKFileClose(file);
    QKSysSetFpuControl();
}
