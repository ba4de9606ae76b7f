// The AI's picture of the field and its car control on the demo oval: one
// AIVars pass over a field of 20 and of 40 cars spread round the lap (some
// of them close together), and one car's control word.
#include "game/ai/AIDriver.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"
#include "game/track/Triggers.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Field {
    std::vector<uint8_t> file;
    RigidBody bodies[GAMECONTROL_SLOTS];
    BodyPose poses[GAMECONTROL_SLOTS];
    SeasonTeamRecord team{};

    Field()
    {
        file = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        uint32_t triggers, ai, info;
        std::memcpy(&triggers, file.data() + 8 + 12 * 1, 4);
        std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
        std::memcpy(&info, file.data() + 8 + 12 * 7, 4);
        TriggersSectionHandler(file.data() + triggers, uint32_t(file.size() - triggers));
        TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai));
        TrackInfoSectionHandler(file.data() + info, uint32_t(file.size() - info));
        team.strength = 0.8f;
    }

    // n cars in pairs, each pair side by side, the pairs spread round the lap.
    void Place(int32_t n)
    {
        const DemoOval &o = DemoOvalGet();
        CarStubClear();
        gActiveCount = 0;
        std::memset(static_cast<void *>(bodies), 0, sizeof bodies);
        for (int32_t c = 0; c < n; c++) {
            const QKObjectHandle h = 0x10000u + uint32_t(c);
            const DemoOvalSample s = o.Sample(o.lapLength * (c / 2) / (n / 2) + 30000.0 * (c % 2));
            const DemoOvalVec p = DemoOval::At(s, c % 2 ? 0.3 : -0.3);
            const QKVector at{float(p.x), float(p.y), float(p.z), 1.0f};
            CarStubAdd(h, at);
            CarRecord *r = CarGetRecord(h);
            r->index = int8_t(c);
            r->handle = h;
            r->route = 0;
            r->flags = CAR_RACE_ENTRANT;
            r->halfExtent[0] = 9000.0f;
            r->forwardSpeed = r->speed = 16000.0f;
            r->aiState.car = h;
            r->aiState.line = uint8_t(c % 4);
            r->aiRamp = r->engineLoad = 1.0f;
            for (int w = 0; w < 4; w++) r->tyreWear[w] = 0x7fffffff;
            poses[c].position = at;
            poses[c].matrix.m[2][0] = float(s.forward.x);
            poses[c].matrix.m[2][2] = float(s.forward.z);
            bodies[c].current = &poses[c];
            bodies[c].velocity = QKVector{float(s.forward.x) * 16000.0f, 0.0f, float(s.forward.z) * 16000.0f, 0.0f};
            bodies[c].pointBound.halfExtents = QKVector{9000.0f, 6000.0f, 24000.0f, 0.0f};
            r->body = &bodies[c];
            TrackPosition t{-1, -1, 0.0f, 0};
            TrackAIFindNode(&t, &at);
            r->trackNode = t.node, r->trackFraction = t.fraction;
            r->lapFraction = TrackAIFromLapFraction(gFindFraction);
            gDriverSlots[c] = DriverSlot{c, h, 0, -1};
            gActiveSlots[gActiveCount++] = c;
            gDriverSlots[c].team = &team;
        }
    }
};

Field &TheField()
{
    static auto sField = std::make_unique<Field>();
    return *sField;
}

void BM_AIVarsUpdate(benchmark::State &state)
{
    Field &f = TheField();
    f.Place(int32_t(state.range(0)));
    for (auto _ : state) {
        AIVarsUpdate(nullptr);
        benchmark::DoNotOptimize(gAIVars[0].gap[1]);
    }
    state.counters["cars"] = double(state.range(0));
}
BENCHMARK(BM_AIVarsUpdate)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_AIDriverGetControls(benchmark::State &state)
{
    Field &f = TheField();
    f.Place(40);
    AIVarsUpdate(nullptr);
    uint32_t word = 0;
    int32_t c = 0;
    for (auto _ : state) {
        CarRecord *r = CarGetRecord(0x10000u + uint32_t(c));
        word ^= AIDriverGetControls(r);
        c = c + 1 == 40 ? 0 : c + 1;
    }
    benchmark::DoNotOptimize(word);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AIDriverGetControls)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
