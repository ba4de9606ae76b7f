// The AI's picture of the field and its car control on the demo oval: one
// AIVars pass over a field of 20 and of 40 cars spread round the lap (some
// of them close together), one car's control word, and in a racing pack of
// 20 one car's think with its control word, the merge's share shown, and the
// overtaking planner and lane choice alone.
#include "bench/BenchThink.h"
#include "engine/QKMemory.h"
#include "game/ai/AIBArbitrate.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIThink.h"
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

#include <bit>
#include <chrono>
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

    // n cars in pairs, each pair side by side, the pairs spread round the lap
    // (or step apart along it).
    void Place(int32_t n, double step = 0.0)
    {
        const DemoOval &o = DemoOvalGet();
        CarStubClear();
        gActiveCount = 0;
        std::memset(static_cast<void *>(bodies), 0, sizeof bodies);
        for (int32_t c = 0; c < n; c++) {
            const QKObjectHandle h = 0x10000u + uint32_t(c);
            const DemoOvalSample s = o.Sample((step > 0.0 ? step : o.lapLength / (n / 2)) * (c / 2) + 30000.0 * (c % 2));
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

// The engine memory the tuning block takes, made once for every benchmark.
void MemoryOnce()
{
    static const bool sMemory = (QKMemoryInit(64, 0, 0), true);
    (void)sMemory;
}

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

// A pack of 20 (ten pairs 12 m apart) in a ring of running order, the AI
// and its tuning block started.
void Pack(Field &f)
{
    MemoryOnce();
    AIBInit();
    AIBLoadTuning();
    f.team.defence = 0.5f;
    f.Place(20, 120000.0);
    for (int32_t c = 0; c < 20; c++) {
        CarRecord *r = CarGetRecord(0x10000u + uint32_t(c));
        r->prevCar = 0x10000u + uint32_t((c + 1) % 20);
        r->nextCar = 0x10000u + uint32_t((c + 19) % 20);
        r->racePosition = int16_t(19 - c);
        r->airFactor = 1.0f;
        r->halfExtent[2] = 24000.0f;
    }
}

// The pack's cars in racing mode 0 with full tanks, at one speed or spread
// from 150 to 190 mph; the AI picture made.
void RacingMode(Field &f, bool spread)
{
    for (int32_t c = 0; c < 20; c++) {
        CarRecord *r = CarGetRecord(0x10000u + uint32_t(c));
        r->fuel = r->fuelCapacity = 12672000;
        f.poses[c].matrix.m[1][1] = 1.0f;
        if (spread) {
            const float speed = (150.0f + 10.0f * float((c * 7) % 5)) * 89.3889f;
            r->speed = r->forwardSpeed = speed;
            f.bodies[c].velocity =
                QKVector{f.poses[c].matrix.m[2][0] * speed, 0.0f, f.poses[c].matrix.m[2][2] * speed, 0.0f};
        }
        AIBState *s = &r->aiState;
        s->mode = AIB_NO_MODE;
        s->defaultLine = uint8_t(c % 4);
        AIBSetMode(s, 0);
        AIStateInitBlock(&s->decision, r->handle);
    }
    AIVarsUpdate(nullptr);
    AIVarsUpdate(nullptr);
}

// One car's behaviour merge, its routines included, in a pack of 20 (ten
// pairs 12 m apart), each car with the racing mode's routines built so far.
void BM_AIBRunBehaviours(benchmark::State &state)
{
    Pack(TheField());
    for (int32_t c = 0; c < 20; c++) {
        CarRecord *r = CarGetRecord(0x10000u + uint32_t(c));
        AIBState *s = &r->aiState;
        s->changeBudget = 2.0f;
        AIStateInitBlock(&s->decision, r->handle);
        BehaviourNode *n = AIBAddBehaviour(s, BT_FIXED_SPEED, BN_MASK_SPEED, 0.5f);
        n->params[0] = std::bit_cast<uint32_t>(190.0f * 89.3889f);
        n->params[1] = std::bit_cast<uint32_t>(0.3f);
        AIBAddBehaviour(s, BT_DRAFT_HOLD, BN_MASK_LATERAL, 0.6f);
        n = AIBAddBehaviour(s, BT_PATH_FOLLOW, BN_MASK_SPEED, 0.35f);
        n->params[0] = AIB_TUNE_PATH_LOOKAHEAD * 4, n->params[1] = AIB_TUNE_PATH_MARGIN * 4;
        n->params[2] = std::bit_cast<uint32_t>(1.0f);
        s->slots[AIB_SLOT_PATH_FOLLOW] = n;
        AIBAddBehaviour(s, BT_DEFEND, BN_MASK_LATERAL, 0.3f)->params[0] = uint32_t(QK_NO_OBJECT);
        AIBAddBehaviour(s, BT_GAP_KEEP, BN_MASK_SPEED, 0.2f);
    }
    AIVarsUpdate(nullptr);
    AIVarsUpdate(nullptr);
    int32_t c = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        AIBState *s = &CarGetRecord(0x10000u + uint32_t(c))->aiState;
        AIBRunBehaviours(s);
        sum += s->lateralTarget + s->speedTarget;
        c = c + 1 == 20 ? 0 : c + 1;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
    AIBFreeTuning();
    AIBInit();
}
BENCHMARK(BM_AIBRunBehaviours)->Unit(benchmark::kNanosecond);

// One car's think and its control word in a pack of 20 racing cars (ten
// pairs 12 m apart), each with the racing mode's whole list: what the AI
// costs a car per 20 ms tick in a 20-car race (a car thinks every other
// tick, and the game control asks its word then). The merge's share of it is
// timed beside it.
void BM_AIBThinkAndControls(benchmark::State &state)
{
    Field &f = TheField();
    Pack(f);
    gRaceLaps = 10;
    gRaceOptions[0] = 0x80;
    RacingMode(f, false);
    auto car = [](int32_t c) { return CarGetRecord(0x10000u + uint32_t(c)); };
    BenchThinkAndControls(state, car);
    for (int32_t k = 0; k < 20; k++) AIBCarRelease(&car(k)->aiState);
    gRaceLaps = -1;
    gRaceOptions[0] = 3;
    AIBFreeTuning();
    AIBInit();
}
BENCHMARK(BM_AIBThinkAndControls)->Unit(benchmark::kNanosecond);

// One car's overtaking planner (BT_OVERTAKE, 4) or lane choice
// (BT_LANE_CHOICE, 3) in a pack of 20 racing cars (ten pairs 12 m apart, the
// pairs 3 m apart along the lap), their speeds 150 to 190 mph so that each
// closes on some of the cars ahead: the routine's share of a car's think.
void BM_AIBRoutineInPack(benchmark::State &state)
{
    Field &f = TheField();
    Pack(f);
    gGameOptions[27] = 1;  // the lane choice is installed with the extra behaviours
    auto car = [](int32_t c) { return CarGetRecord(0x10000u + uint32_t(c)); };
    RacingMode(f, true);
    const uint32_t slot = state.range(0) == BT_OVERTAKE ? AIB_SLOT_OVERTAKE : AIB_SLOT_LANE_CHOICE;
    int32_t c = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        AIBState *s = &car(c)->aiState;
        BehaviourNode *n = s->slots[slot];
        gBehaviourRoutines[n->type](n, s);
        sum += n->lateralTarget + n->speedTarget;
        c = c + 1 == 20 ? 0 : c + 1;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(state.range(0) == BT_OVERTAKE ? "BT_OVERTAKE" : "BT_LANE_CHOICE");
    for (int32_t k = 0; k < 20; k++) AIBCarRelease(&car(k)->aiState);
    gGameOptions[27] = 0;
    AIBFreeTuning();
    AIBInit();
}
BENCHMARK(BM_AIBRoutineInPack)->Arg(BT_OVERTAKE)->Arg(BT_LANE_CHOICE)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
