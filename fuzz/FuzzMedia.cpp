/*
 * Plays the input as a music file through a graph with null output, on a clock that only this code
 * moves. The hooks go in before the graph exists and come out after shutdown, so the whole
 * playback sees simulated time.
 */
#include "fuzz/FuzzTargets.h"

#include "platform/dshow/dshow.h"
#include "platform/win32/win32_base.h"

#include <filesystem>
#include <fstream>

namespace {

uint32_t sNow;
uint32_t Now() { return sNow; }
// Sleeping moves the clock on instead of waiting, so a wait for a later tick count ends at once.
void Sleep(uint32_t ms) { sNow += ms; }

}  // namespace

int FuzzMedia(const uint8_t *data, size_t size)
{
    static std::string path;
    if (path.empty()) path = FuzzEngineRoot() + "/Music/Fuzz.ogg";
    FuzzWriteFile("Music/Fuzz.ogg", data, size);
    Win32SetTickCountHook(Now);
    DShowSetSleepHook(Sleep);
    DShowSetNullOutput(true);
    sNow = 1000;
    DShowGraph *graph = nullptr;
    // Each step needs the one before it to succeed; a file that cannot be rendered skips playback
    // and goes on to the release.
    if (DShowGraphCreate(&graph) == DSHOW_OK && DShowGraphRenderFile(graph, path.c_str()) == DSHOW_OK &&
        DShowGraphRun(graph) == DSHOW_OK) {
        // Up to 20 s of the file, a quarter of a second a frame.
        bool ended = false;
        for (int frame = 0; frame < 80 && !ended; frame++) {
            sNow += 250;
            int32_t code;
            intptr_t p1, p2;
            while (DShowGraphGetEvent(graph, &code, &p1, &p2, 0) == DSHOW_OK) {
                DShowGraphFreeEventParams(graph, code, p1, p2);
                // The inner loop goes on after the end is seen, so events still queued have their
                // parameters freed too.
                if (code == EC_COMPLETE || code == EC_ERRORABORT) ended = true;
            }
        }
        DShowStats stats;
        DShowGraphGetStats(graph, &stats);
        DShowGraphStop(graph);
    }
    DShowGraphRelease(graph);
    DShowShutdown();
    DShowSetSleepHook(nullptr);
    Win32SetTickCountHook(nullptr);
    return 0;
}
