// The HUD of a two-player split screen (layout 3 in both halves: tyre
// panel, badge, compact gauge, overlay anchor) headless on the GL device at
// 640 x 480: each iteration is one frame in which both views' panels are
// updated and drawn, flushed and presented; the same frame without the HUD
// is the baseline. Times are CPU microseconds.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QK3D/QKRenderState.h"
#include "game/track/TrackStubs.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"
#include "game/view/Instruments.h"
#include "tools/datagen/FontWriter.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Finds what the HUD costs by running one benchmark twice, with the panel calls left out for
// argument 0 and made for argument 1. Start brings up the engine, the fonts and the HUD modules,
// SplitHud fills a driver slot and a car record for each half, and Stop takes everything down
// again. Setup is the same in both runs, so their times differ only by the update and draw calls.
bool Start()
{
    if (!HeadlessEngineStart()) return false;
    QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
    QKFontLoadIndex("Fonts", index);
    QKFileClose(index);
    for (int32_t slot : {1, 3, 4, 5, 6}) QKFontBindTexture(slot, FONT_SHEET_TEXTURE);
    HudPanelsInit();
    HudInit();
    InstrumentsInit();
    // Textures finish loading over several frames, so empty frames are run until the loader is
    // idle. The limit of 100 keeps a load that never completes from hanging the benchmark.
    for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    return true;
}

void Stop()
{
    // Both views change to layout -1 while the panel module is still up, before the shutdowns
    // below.
    for (int32_t v = 0; v < 2; v++) HudPanelsApplyLayout(ViewHudPanels(ViewGet(v)), -1);
    InstrumentsShutdown();
    HudShutdown();
    HudPanelsShutdown();
    QKFontShutdown();
    QKEngineShutdown();
}

void SplitHud(benchmark::State &state)
{
    if (!Start()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const bool hud = state.range(0) != 0;
    ViewStubReset();
    HudStubClearCars();
    gRaceOptions[0] = RACE_OPTION_FUEL_USED;
    for (int32_t v = 0; v < 2; v++) {
        // The handle (0x700 or 0x701) ties together the driver slot, the car values and the view's
        // target, so all three must be given the same one.
        const QKObjectHandle handle = 0x700u + uint32_t(v);
        gDriverSlots[v + 1].index = v + 1;
        gDriverSlots[v + 1].carObject = handle;
        HudCarValues *car = HudStubAddCar(handle);
        car->index = int8_t(v + 1);
        car->speed = 9000.0f + 1000.0f * float(v);
        car->gear = 6;
        car->revLimitRpm = 12000.0f;
        car->engineSpeed = 23.0f;
        car->fuelCapacity = 100.0f, car->fuel = 40.0f, car->fuelLaps = 12.0f, car->fuelMix = 2;
        car->flags2 = 0x2000000u;
        for (int w = 0; w < 4; w++) {
            car->tyreWear[w] = 0x60000000u;
            // Wheel 0 gets 70, 80 and 90, wheel 3 gets 100, 110 and 120.
            for (int i = 0; i < 3; i++) car->tyreTemp[w][i] = 70.0f + 10.0f * float(i + w);
        }
        ViewSetRect(ViewGet(v), 0, 240 * v, 640, 240);
        ViewSetTargetCar(ViewGet(v), handle);
        ViewSetName(ViewGet(v), v == 0 ? "S1" : "S2");
        HudPanelsApplyLayout(ViewHudPanels(ViewGet(v)), 3);
    }
    for (auto _ : state) {
        // The clock advances in the baseline too, so both runs see the same times.
        gQKRenderTime += 16;
        QKEngineFrameBegin();
        if (hud)
            for (int32_t v = 0; v < 2; v++) {
                // One global serves both halves, so it has to be set again before each view's
                // calls.
                gViewedDriver = v + 1;
                HudPanelsUpdate(ViewHudPanels(ViewGet(v)));
                HudPanelsDraw(ViewHudPanels(ViewGet(v)), gQKRenderTime);
            }
        QKEngineFrameEnd();
    }
    // Both arguments run in one process, so this state is cleared before the next run's setup.
    gViewedDriver = -1;
    HudStubClearCars();
    Stop();
}
BENCHMARK(SplitHud)->ArgName("hud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
