// One front-end frame headless on the GL device at 800 x 600 with the demo
// data: the widget layer and the "FrontEnd" object in the system world, the
// menu scene's flag and logo, "GlobTex", the fonts and the language.
//
// MainMenuFrame: page 70 with its curtain open (bars, band, header strip,
// title), the backdrop, the logo at the title corner and the prompts.
// PauseMenuFrame: page 36 with a driver slot active, so the curtain's band
// darkens the view behind it, and the game world paused.
// Each iteration is one MainFrame (worlds run, draw passes, present), CPU
// time per frame.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKTimer.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QKFileDescriptor sFonts = {};
QKGameObject *sWidgets = nullptr;

void Settle()
{
    for (int frame = 0; frame < 200 && (QKTexFileBusy() || QK3DModelsPending()); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
}

bool Start()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (!HeadlessEngineStart(800, 600)) return false;
    HeadlessGameWorlds();
    LanguageLoad();
    gGlobTexLibrary = QKTexFileOpen("GlobTex");
    sFonts = QKFileOpen("Fonts\\Fonts.fti");
    QKFontLoadIndex("Fonts", sFonts);
    for (int32_t slot = 0; slot <= 6; slot++) QKFontBindTexture(slot, 2);
    SeasonInit();
    QKGameObjectClassRegister(&gQKWidgetsClass);
    FrontEndClassInit();
    QKGameObjectClassRegister(&gFrontEndClass);
    QKGameObjectSelectWorld(&gSystemWorld);
    gQKWidgetsClass.period = 40;
    sWidgets = QKGameObjectCreate(&gQKWidgetsClass, 0);
    gFrontEndObject = QKGameObjectCreate(&gFrontEndClass, 0);
    FrontEndLoadLogos();
    Settle();
    FrontEndResizeScene();
    return sWidgets && gFrontEndObject;
}

void Stop()
{
    FrontEndClosePage();
    QKGameObjectSelectWorld(&gSystemWorld);
    QKGameObjectDestroyAll();
    gFrontEndObject = nullptr;
    FrontEndClassShutdown();
    QKGameObjectClassUnregister(&gFrontEndClass);
    QKGameObjectClassUnregister(&gQKWidgetsClass);
    SeasonShutdown();
    QKFontShutdown();
    QKFileClose(sFonts);
    QKTexFileClose(gGlobTexLibrary);
    gGlobTexLibrary = -1;
    LanguageFree();
    FrontEndLaunchReset();
    QKEngineShutdown();
}

void Page(benchmark::State &state, int32_t page, bool race)
{
    if (!Start()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    gActiveCount = race ? 1 : 0;
    if (race) gGameWorld.clock.paused = 1;
    FrontEndGotoPage(page, 0);
    // Let the page and its curtain come fully open.
    for (int frame = 0; frame < 60; frame++) MainFrame();
    for (auto _ : state) MainFrame();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["curtain"] = double(gFrontEndCurtainState);
    gActiveCount = 0;
    gGameWorld.clock.paused = 0;
    Stop();
}

void MainMenuFrame(benchmark::State &state) { Page(state, 70, false); }
void PauseMenuFrame(benchmark::State &state) { Page(state, 36, true); }

BENCHMARK(MainMenuFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(PauseMenuFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
