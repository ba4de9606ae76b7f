// The car state record of a field of 20 computer cars (the demo season's
// race car): writing every car's record, and a world snapshot of the field
// restored into an emptied world (each car re-created and its record read
// back): microseconds and bytes per car.
#include "bench/BenchCarWorld.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarState.h"
#include "game/race/LapTimes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kCars = 20;

void MakeField(QKGameObject *field[kCars])
{
    uint8_t start[48] = {};
    for (uint32_t slot = 0; slot < kCars; slot++) {
        CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
        field[slot] = CarCreateObject(&cr);
        CarApplyStartRecord(CarRecordOf(field[slot]), CarRecordOf(field[slot])->startRecord);
    }
}

void PerCar(benchmark::State &state, double bytesPerCar)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kCars);
    state.counters["time_per_car"] = benchmark::Counter(double(state.iterations()) * kCars,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_car"] = bytesPerCar;
}

void BM_CarSaveState20(benchmark::State &state)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    QKGameObject *field[kCars];
    MakeField(field);
    std::vector<uint8_t> buffer(kCars * 8192);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (QKGameObject *o : field) bytes += CarSaveState(o, buffer.data() + bytes);
        benchmark::DoNotOptimize(buffer.data());
    }
    PerCar(state, double(bytes) / kCars);
    QKGameObjectDestroyAll();
    w.Stop();
}
BENCHMARK(BM_CarSaveState20)->Unit(benchmark::kMicrosecond);

void BM_CarRestoreState20(benchmark::State &state)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    QKGameObjectClassRegister(&gLapTimesClass);  // each car's lap times go with it
    QKGameObject *field[kCars];
    MakeField(field);
    const QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *stream = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    const uint32_t length = QKMemoryGetSize(snap);
    for (auto _ : state) {
        QKGameObjectDestroyAll();
        if (QKGameObjectRestore(stream, length) != 0) {
            state.SkipWithError("the field's snapshot was refused");
            break;
        }
    }
    PerCar(state, double(length) / kCars);
    QKMemoryFree(snap);
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&gLapTimesClass);
    w.Stop();
}
BENCHMARK(BM_CarRestoreState20)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
