#include "engine/QKMusic.h"

#include "engine/QKDebug.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "engine/QKSound.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"

void (*gQKMusicTrackHook)(int32_t index) = nullptr;

static const QKMusicGraphCalls kMusicFFmpegGraphs = {
    .create = DShowGraphCreate,
    .release = DShowGraphRelease,
    .renderFile = DShowGraphRenderFile,
    .run = DShowGraphRun,
    .stop = DShowGraphStop,
    .getEvent = DShowGraphGetEvent,
    .freeEventParams = DShowGraphFreeEventParams,
    .setVolume = DShowGraphSetVolume,
    .setFocusWindow = DShowGraphSetFocusWindow,
};
static const QKMusicGraphCalls *sGraphCalls = &kMusicFFmpegGraphs;

// The playlist.
static QKFileDescriptor sFiles[QKMUSIC_MAX_TRACKS];
static bool sPlayable[QKMUSIC_MAX_TRACKS];
static uint32_t sCount = 0;
static uint32_t sPlayableCount = 0;
static int32_t sCurrent = -1;

// The graph stays after a stop until the next track opens or the shut-down;
// its control, volume and event sides exist only while a track is open.
static DShowGraph *sGraph = nullptr;
static bool sGraphOpen = false;
static bool sPlaying = false;
static float sLastVolume = -1.0f;

void QKMusicSetGraphCalls(const QKMusicGraphCalls *calls) { sGraphCalls = calls ? calls : &kMusicFFmpegGraphs; }

void QKMediaInit(void *) {}

static void QKMusicReleaseGraph()
{
    if (sGraph && sGraphOpen) sGraphCalls->stop(sGraph);
    sGraphOpen = false;
    sPlaying = false;
}

static void QKMusicSetVolumeLevel(float volume)
{
    if (volume == sLastVolume) return;
    sLastVolume = volume;
    if (sGraph && sGraphOpen) sGraphCalls->setVolume(sGraph, QKSoundVolumeToAttenuation(volume));
}

void QKMusicStop()
{
    QKMusicReleaseGraph();
    QKSysSetFpuControl();
}

void QKMusicSetVolume(float volume)
{
    QKMusicSetVolumeLevel(volume);
    QKSysSetFpuControl();
}

int32_t QKMusicOpenTrack(QKFileDescriptor file)
{
    if (sPlaying) QKMusicStop();
    // The file may have gone since the folder was listed; that track is then
    // simply not playable.
    char path[QK_FILE_PATH_SIZE];
    if (!QKFileExists(file) || !QKFileGetPath(file, path)) return 1;
    DShowGraph *graph = nullptr;
    if (sGraphCalls->create(&graph) < 0 || !graph) return 1;
    if (sGraphCalls->renderFile(graph, path) < 0) {
        sGraphCalls->release(graph);
        return 1;
    }
    QKMusicReleaseGraph();
    if (sGraph) sGraphCalls->release(sGraph);
    sGraph = graph;
    sGraphOpen = true;
    // Music without a sound track offers no focus window; that is no failure.
    sGraphCalls->setFocusWindow(sGraph, gQKWindow, true);
    sLastVolume = -1.0f;
    QKMusicSetVolumeLevel(QKSoundGetCategoryVolume(0));
    if (sGraphCalls->run(sGraph) < 0) {
        QKMusicReleaseGraph();
        return 1;
    }
    sPlaying = true;
    return 0;
}

// The next playable index after current, wrapping; from -1 the first one.
static int32_t QKMusicNextPlayable(int32_t current)
{
    for (uint32_t step = 1; step <= sCount; step++) {
        int32_t i = int32_t((uint32_t(current + int32_t(sCount)) + step) % sCount);
        if (sPlayable[i]) return i;
    }
    return -1;
}

static void QKMusicDrop(int32_t i)
{
    sPlayable[i] = false;
    sPlayableCount--;
}

// From the current track on, opens playable tracks in rotation until one
// plays or none is left; true when one plays.
static bool QKMusicPlayFromCurrent()
{
    for (;;) {
        if (QKMusicOpenTrack(sFiles[sCurrent]) == 0) return true;
        QKMusicDrop(sCurrent);
        if (sPlayableCount == 0) return false;
        sCurrent = QKMusicNextPlayable(sCurrent);
    }
}

void QKMusicPlay(int32_t index)
{
    if (index < 0 || uint32_t(index) >= sCount || !sPlayable[index]) return;
    sCurrent = index;
    bool replaced = false;
    if (QKMusicOpenTrack(sFiles[index]) != 0) {
        QKMusicDrop(index);
        if (sPlayableCount > 0) {
            sCurrent = QKMusicNextPlayable(sCurrent);
            replaced = QKMusicPlayFromCurrent();
        }
    }
    // A track that plays at the first attempt is the caller's own choice.
    if (replaced && gQKMusicTrackHook) gQKMusicTrackHook(sCurrent);
    QKSysSetFpuControl();
}

void QKMusicNext()
{
    if (sPlayableCount == 0) return;
    sCurrent = QKMusicNextPlayable(sCurrent);
    bool played = QKMusicPlayFromCurrent();
    QKSysSetFpuControl();
    if (played && gQKMusicTrackHook) gQKMusicTrackHook(sCurrent);
}

void QKMusicUpdate()
{
    QKMusicSetVolumeLevel(QKSoundGetCategoryVolume(0));
    int32_t code;
    intptr_t param1, param2;
    while (sGraph && sGraphOpen && sGraphCalls->getEvent(sGraph, &code, &param1, &param2, 0) == DSHOW_OK) {
        sGraphCalls->freeEventParams(sGraph, code, param1, param2);
        switch (code) {
        case EC_COMPLETE: QKMusicNext(); break;
        case EC_USERABORT:
        case EC_ERRORABORT:
        case EC_SHUTTING_DOWN:
        case EC_DEVICE_LOST: QKMusicStop(); break;
        default: break;
        }
    }
}

void QKMusicClose()
{
    QKMusicStop();
    for (uint32_t i = 0; i < sCount; i++) QKFileClose(sFiles[i]);
    sCount = 0;
    sPlayableCount = 0;
    sCurrent = -1;
}

void QKMusicLoadFolder(const char *folder)
{
    QKMusicClose();
    QKFileDescriptor dir = QKFileOpenDirectory(folder);
    if (QKFileExists(dir))
        sCount = QKFileFind(dir, QK_FIND_FILES, nullptr, sFiles, QKMUSIC_MAX_TRACKS);
    else
        QKDebugPrint("QKMusic: No music folder \"%s\"; no music plays.", folder);
    for (uint32_t i = 0; i < sCount; i++) sPlayable[i] = true;
    sPlayableCount = sCount;
    sCurrent = -1;
    QKFileClose(dir);
}

void QKMusicShutdown()
{
    QKMusicClose();
    if (sGraph) sGraphCalls->release(sGraph);
    sGraph = nullptr;
    DShowShutdown();
}
