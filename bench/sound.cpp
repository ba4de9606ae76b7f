// The sound module's per-frame update (ranking, voice assignment, voice life
// and placement, the deferred commit) with the pool full: 256 looping
// instances of the demo banks, half owned by moving objects that answer
// their position and velocity, half at their own moving positions, heard by
// four listeners, 16 3D and 2 2D voices, on the null device.
#include "bench/BenchScheduler.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "platform/dsound/dsound.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Times one sound frame after another while 128 objects and 128 free-standing instances circle
// four listeners. This record lies in each owner object's data: the benchmark loop writes the
// position there, and BenchAnswer hands out pointers to it when asked by message. Only the sound
// frame itself is timed.
struct BenchOwner {
    QKVector position;
    QKVector velocity;
};

// The low 16 bits of the handle pick the object record. The result points into that record, so it
// shows later writes and lives no longer than the object. Every message but MSG_GET_POSITION gets
// the velocity, so register it for these two only.
static uintptr_t BenchAnswer(QKObjectHandle h, uint32_t message, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    BenchOwner *o = reinterpret_cast<BenchOwner *>(QKGameObjectGetRecord(h & 0xffff)->data);
    return reinterpret_cast<uintptr_t>(message == MSG_GET_POSITION ? &o->position : &o->velocity);
}

static void BM_SoundFrame256Instances4Listeners(benchmark::State &state)
{
    QKWorld world;
    BenchStartScheduler(&world);
    QKGameObjectClass ownerClass = {};
    ownerClass.classId = QKCLASS_UNREGISTERED;
    ownerClass.period = 20;
    ownerClass.name = "Bench Owner";
    // Registration comes before the handlers, which are set under the classId that replaces
    // QKCLASS_UNREGISTERED.
    QKGameObjectClassRegister(&ownerClass);
    QKGameObjectSetHandler(ownerClass.classId, MSG_GET_POSITION, BenchAnswer, nullptr);
    QKGameObjectSetHandler(ownerClass.classId, MSG_GET_VELOCITY, BenchAnswer, nullptr);

    DSoundForceNullDevice(1);
    QKSoundPCConfig soundPc = {1, 22050};
    QKSoundConfig config = {&soundPc, 2, 16};
    QKSoundInit(&config);
    SoundBank car = QKSoundBankLoad("Sound\\DefCar");
    SoundBank global = QKSoundBankLoad("Sound\\GlobSnd");
    if (car == QK_MEMORY_NONE || global == QK_MEMORY_NONE) {
        state.SkipWithError("demo sound banks missing");
        return;
    }

    SoundListener *listeners[4];
    for (int i = 0; i < 4; i++) listeners[i] = QKSoundAddListener();
    static const SoundParams kLoop = {SOUND_LOOP, 0, 0, nullptr};
    BenchOwner *owners[128];
    SoundInstance *placed[128];
    // Each pass starts two instances, 256 in all: i = 7 gives its object sound 1 of the car bank,
    // and sound 6 of the global bank to no object.
    for (int i = 0; i < 128; i++) {
        QKGameObject *o = QKGameObjectCreate(&ownerClass, 0);
        owners[i] = reinterpret_cast<BenchOwner *>(o->data);
        owners[i]->velocity = {1000.0f, 0.0f, 0.0f, 0.0f};
        QKSoundPlay(o->handle, car, uint32_t(i % 3), &kLoop);
        placed[i] = QKSoundPlay(QK_NO_OBJECT, global, uint32_t(5 + i % 6), &kLoop);
    }

    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        float t = float(frame++) * 0.02f;
        for (int i = 0; i < 128; i++) {
            // 128 steps of 0.049 make 6.27 radians, so the owners spread round almost the whole
            // circle.
            float a = t + float(i) * 0.049f;
            owners[i]->position = {2000000.0f * std::cos(a), 0.0f, 2000000.0f * std::sin(a), 1.0f};
            QKVector p = {1500000.0f * std::sin(a * 1.3f), 0.0f, 1500000.0f * std::cos(a), 1.0f};
            QKSoundSetPosition(placed[i], &p);
        }
        // The listeners ride the owners' circle one radian apart; at t = 0 listener 1 is near
        // owner 20 (0.98 radians).
        for (int i = 0; i < 4; i++) {
            QKMatrix m;
            QKMatrixIdentity(&m);
            m.m[3][0] = 2000000.0f * std::cos(t + float(i));
            m.m[3][2] = 2000000.0f * std::sin(t + float(i));
            QKSoundSetListener(listeners[i], &m, nullptr);
        }
        state.ResumeTiming();
        QKSoundFrame();
    }
    state.counters["instances"] = double(QKSoundGetInstanceCount());

    // Memory goes down last, since the banks are memory handles.
    QKSoundBankFree(global);
    QKSoundBankFree(car);
    QKSoundShutdown();
    DSoundForceNullDevice(0);
    QKGameObjectShutdownHandlers();
    QKFileShutdown();
    QKMemoryShutdown();
}
BENCHMARK(BM_SoundFrame256Instances4Listeners)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
