// Recording a race of 40 cars: each 40 ms tick every car's control word goes
// into the replay ring and every 10 s the world (40 stand-in cars of 2 KB
// each) is snapshotted; the per-tick cost includes the snapshots amortised.
// After 10 simulated minutes the counters give the size of a replay file
// block and the span of time it can seek over.
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKTimer.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/shell/Replay.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t kCars = 40;
constexpr uint32_t kCarBytes = 2048;
uint8_t sCarState[kCars][kCarBytes];

void UpdateCar(QKGameObject *o)
{
    uint32_t id = o->data[0];
    uint32_t word = gQKCurrentTime * 2654435761u ^ id;
    ReplayWriteControl(word);
    sCarState[id][gQKCurrentTime / 40 % kCarBytes] ^= uint8_t(word);
}
uint32_t SaveCar(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, sCarState[o->data[0]], kCarBytes);
    return kCarBytes;
}

void BM_ReplayRecord40Cars(benchmark::State &state)
{
    QKMemoryInit(1024, 0, 0);
    QKTimerInit();
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    QKGameObjectClass carClass = {};
    carClass.classId = QKCLASS_UNREGISTERED;
    carClass.update = UpdateCar;
    carClass.save = SaveCar;
    carClass.period = 40;
    QKGameObjectClassRegister(&carClass);
    std::memset(&gGameWorld, 0, sizeof(gGameWorld));
    QKTimerStart(&gGameWorld.clock);
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);
    gActiveWorld = &gGameWorld;
    for (uint32_t i = 0; i < kCars; i++) QKGameObjectCreateDelayed(&carClass, 0, 40)->data[0] = uint8_t(i);
    ReplayInit(0x20000);
    gReplayState = REPLAY_RECORDING;

    // 10 simulated minutes per iteration.
    const uint32_t ticks = 10 * 60 * 1000 / 40;
    uint64_t total = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < ticks; i++) {
            ReplayTakeSnapshot();
            QKTimerSetTime(&gGameWorld.clock, gGameWorld.clock.current + 40);
            QKGameObjectRun();
            ReplayAdvanceTime();
        }
        total += ticks;
    }
    QKMemoryHandle block = ReplayBuildFile();
    // Shown as time per tick.
    state.counters["per_tick"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["block_kb"] = block != QK_MEMORY_NONE ? QKMemoryGetSize(block) / 1024.0 : 0.0;
    state.counters["seekable_s"] = (ReplayEndTime() - ReplayFirstTime()) / 1000.0;
    if (block != QK_MEMORY_NONE) QKMemoryFree(block);
    ReplayShutdown();
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&carClass);
    QKMemoryShutdown();
}
BENCHMARK(BM_ReplayRecord40Cars)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
