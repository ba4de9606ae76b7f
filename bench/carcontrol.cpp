// The local players' control words for a full field: 40 cars, each driven
// from a scripted wheel (steering, pedals and force feedback) or keyboard,
// the player's word once per game-control tick. Reported per car.
#include "engine/QKForceFeedback.h"
#include "engine/QKInput.h"
#include "engine/QKDebug.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarOpsStubs.h"
#include "game/track/TrackStubs.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/support/PlayerCarStandIn.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>

namespace {

constexpr int kCars = 40;

// The argument picks the device: 0 for the keyboard, anything else for the wheel. That single
// scripted device is the input behind all 40 cars, which differ in slot and speed. Setup and
// teardown fall outside the timed loop.
void CarControlPlayerField(benchmark::State &state)
{
    const bool wheel = state.range(0) != 0;
    // A global shared with the rest of the process, so the old value is kept and put back at the
    // end.
    const uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 0;
    DInputScriptReset();
    DInputScriptHideSystemDevices(true);
    const int device = wheel ? DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Wheel", true)
                             : DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
    QKInputInit();
    QKInputForceEnable(gQKCtlNone, 1);
    CarControlInit();
    GameControlClearSlots();
    CarStubClear();

    static PlayerCarStandIn players[kCars];
    CarRecord *cars[kCars];
    const float rates[6] = {1.0f, 1.0f, 0.25f, 0.5f, 0.15f, 0.4f};
    const float settings[4] = {1.0f, 0.8f, 1.0f, 1.0f};
    for (int c = 0; c < kCars; c++) {
        players[c].Make(0x40000u + uint32_t(c), c, rates);
        CarRecord *car = cars[c] = players[c].car;
        car->gear = car->requestedGear = 3;
        car->engineLoad = 0.7f;
        car->wheelLoad[0] = car->wheelLoad[1] = 2000.0f;
        // The settings are 32-bit words holding float bit patterns. A plain conversion would turn
        // 0.8 into 0.
        for (uint32_t i = 0; i < 4; i++) car->controlSettings[i] = std::bit_cast<uint32_t>(settings[i]);
        // Each car a little faster than the one before, sliding slightly.
        const float v = 3000.0f + 300.0f * float(c);
        // Speeds run from 3000 for car 0 to 14700 for car 39, with a twentieth of that sideways
        // (735 for car 39).
        players[c].body.velocity = QKVector{v * 0.05f, 0.0f, v, 0.0f};
        car->forwardSpeed = car->speed = v;
    }
    if (wheel) {
        DInputScriptSetAxis(device, 0, 9000);
        DInputScriptSetAxis(device, 1, -20000);
    } else {
        DInputScriptSetKey(device, DIK_UP, true);
        DInputScriptSetKey(device, DIK_LEFT, true);
    }
    QKInputPoll();

    uint32_t tick = 0;
    ControlWord sum = 0;
    for (auto _ : state) {
        // The steering swings so every car's ramp keeps moving.
        if (wheel) DInputScriptSetAxis(device, 0, int32_t(20000.0f * std::sin(float(tick) * 0.05f)));
        QKInputPoll();
        for (CarRecord *car : cars) sum += CarControlPlayer(car);
        tick++;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kCars);
    // An inverted rate gives seconds per car: an iteration of 80 microseconds shows as 2
    // microseconds.
    state.counters["time_per_car"] =
        benchmark::Counter(double(state.iterations()) * kCars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    CarStubClear();
    GameControlClearSlots();
    QKInputShutdown();
    DInputScriptReset();
    gQKConsoleMode = console;
}
BENCHMARK(CarControlPlayerField)->Arg(0)->Arg(1)->ArgName("wheel")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
