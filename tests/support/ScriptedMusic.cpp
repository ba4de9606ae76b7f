/*
 * Implements the music player's graph calls over FakeGraph objects, with results and records kept
 * in the script gScript points to. FakeCreate hands out a FakeGraph as a DShowGraph pointer, and
 * Fake casts it back for the later calls. A test must set gScript before the first call.
 */
#include "tests/support/ScriptedMusic.h"

#include "platform/dshow/dshow.h"

Script *gScript;

static FakeGraph *Fake(DShowGraph *g) { return reinterpret_cast<FakeGraph *>(g); }

static DShowResult FakeCreate(DShowGraph **out)
{
    gScript->graphs.push_back(std::make_unique<FakeGraph>());
    gScript->live++;
    *out = reinterpret_cast<DShowGraph *>(gScript->graphs.back().get());
    return DSHOW_OK;
}
static void FakeRelease(DShowGraph *g)
{
    // Only the count drops; the script still owns the graph, so a test can inspect it after
    // release.
    if (g) gScript->live--;
}
static DShowResult FakeRenderFile(DShowGraph *g, const char *path)
{
    std::string p = path;
    // Cuts at either separator: "music/a.mp3" gives "a.mp3", the name the failure sets are matched
    // against.
    size_t cut = p.find_last_of("\\/");
    Fake(g)->file = cut == std::string::npos ? p : p.substr(cut + 1);
    return gScript->unrenderable.count(Fake(g)->file) ? DSHOW_E_BAD_MEDIA : DSHOW_OK;
}
static DShowResult FakeRun(DShowGraph *g)
{
    if (gScript->unrunnable.count(Fake(g)->file)) return DSHOW_E_FAIL;
    Fake(g)->running = true;
    gScript->started.push_back(Fake(g)->file);
    return DSHOW_OK;
}
static DShowResult FakeStop(DShowGraph *g)
{
    Fake(g)->running = false;
    gScript->stops++;
    return DSHOW_OK;
}
static DShowResult FakeGetEvent(DShowGraph *g, int32_t *code, intptr_t *p1, intptr_t *p2, uint32_t)
{
    FakeGraph *f = Fake(g);
    // A stopped graph keeps its queued events and answers as if it had none.
    if (!f->running || f->events.empty()) return DSHOW_E_ABORT;
    *code = f->events.front();
    f->events.pop_front();
    *p1 = *p2 = 0;
    gScript->eventsTaken++;
    return DSHOW_OK;
}
static void FakeFreeEventParams(DShowGraph *, int32_t, intptr_t, intptr_t) {}
static DShowResult FakeSetVolume(DShowGraph *, int32_t volume)
{
    gScript->volumes.push_back(volume);
    return DSHOW_OK;
}
static DShowResult FakeSetFocusWindow(DShowGraph *, void *, bool) { return DSHOW_OK; }

const QKMusicGraphCalls kScripted = {
    .create = FakeCreate,
    .release = FakeRelease,
    .renderFile = FakeRenderFile,
    .run = FakeRun,
    .stop = FakeStop,
    .getEvent = FakeGetEvent,
    .freeEventParams = FakeFreeEventParams,
    .setVolume = FakeSetVolume,
    .setFocusWindow = FakeSetFocusWindow,
};

