// The pit crew's whole stop on the demo oval "Tracks\Texas": the jack, the
// wheels, the fuel, the release, the director's cuts; and the crew's saved
// record.
#include "tests/game/PitCrewStopFixture.h"

namespace {

TEST_F(PitCrewStop, TyresAndFuelTheCrewLiftsChangesFillsAndReleasesTheCar)
{
    for (uint32_t w = 0; w < 4; w++) r->tyreTemperature[w][0] = 90.0f;
    const PitStopPlan plan = {PIT_REQUEST_TYRES | PIT_REQUEST_FUEL, r->handle, 1.0f, 0.0f};
    const StopRun run = Run(plan, 3000);
    EXPECT_EQ(ActiveMembers(), 0x1ffu) << "tyres and fuel put all nine to work";
    // The front-right changer and the board man begin while the car is
    // still coming in: 1300 and 1000 ms before it stops (within an update per
    // step, and the update it takes to see the phase move).
    EXPECT_NEAR(run.firstStart[1], -1300, 100);
    EXPECT_NEAR(run.firstStart[7], -1000, 100);
    for (uint32_t m : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_GE(run.firstStart[m], 0) << "member " << m << " waits for the stop";
    EXPECT_NEAR(run.highest, 1450.0f, 0.5f) << "the jack lifts the car 1450 units";
    EXPECT_TRUE(run.heldOnJack) << "the car rides the jack at its box's rotation";
    EXPECT_TRUE(run.standsAfter) << "let down, it stands on its wheels";
    EXPECT_EQ(run.wheelsSeenOff, 0xfu) << "every wheel came off";
    const PitCrewData *d = PitCrewGet(crew);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->state & PIT_CREW_PARTS_OFF, 0u) << "and every wheel went back on";
    EXPECT_EQ(d->state & PIT_CREW_CAR_UP, 0u);
    EXPECT_FLOAT_EQ(r->wheelSpinAngle[0], -0.42f);
    EXPECT_FLOAT_EQ(r->wheelSpinAngle[1], 0.36f);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(r->tyreTemperature[w][0], 21.0f) << "tyre " << w;
    EXPECT_EQ(r->fuel, 1000);
    EXPECT_EQ(d->finished, 5u);
    // The longest counted work is the front-right changer's: animations 10
    // and 11 (1.3 + 0.5 s) begun 1300 ms before the stop, then 14 (0.99 s)
    // and 0 from 7.3 percent (4.875 s x 0.927): 6.01 s after the stop, plus
    // an update for each of its ten steps at most. The jack man then ends
    // his 1.0 s pass and lowers the car in 0.5 s. PitStopTime estimates
    // 6.525 s for the same plan.
    EXPECT_GE(run.serviceDoneAt, 6010);
    EXPECT_LE(run.serviceDoneAt, 6010 + 10 * 40);
    EXPECT_GE(run.releasedAt, run.serviceDoneAt + 500);
    EXPECT_LE(run.releasedAt, run.serviceDoneAt + 1500 + 3 * 40);
    RecordProperty("stop_ms", run.releasedAt);
    RecordProperty("PitStopTime_ms", int(std::lround(PitStopTime(&plan) * 1000.0)));
    std::printf("stop %d ms, PitStopTime %.3f s\n", run.releasedAt, PitStopTime(&plan));
    PitCrewDestroy(crew);
    EXPECT_EQ(gPitCrew, nullptr);
    EXPECT_EQ(AnimEventsFree(), uint32_t(ANIM_EVENTS)) << "no event node is left behind";
}

TEST_F(PitCrewStop, AStopOnlyPlanReleasesTheCar500MsAfterItStops)
{
    const PitStopPlan plan = {PIT_REQUEST_STOP_ONLY, r->handle, 0.0f, 0.0f};
    const StopRun run = Run(plan, 2000);
    EXPECT_EQ(ActiveMembers(), (1u << 1) | (1u << 7) | (1u << 8)) << "no jack, no fuel, no changers";
    // Wait stopped, wait 500 ms, release: an update per step at most.
    EXPECT_GE(run.releasedAt, 500);
    EXPECT_LE(run.releasedAt, 500 + 5 * 40);
    EXPECT_EQ(run.highest, 0.0f);
}

TEST_F(PitCrewStop, ACarSnappedIntoItsBoxEndsTheArrivalWaits)
{
    // No carry-in at all (rate 0): members 1 and 7 do not wait for ever.
    const PitStopPlan plan = {PIT_REQUEST_STOP_ONLY, r->handle, 0.0f, 0.0f};
    const StopRun run = Run(plan, 0);
    EXPECT_GE(run.firstStart[1], 0);
    EXPECT_LE(run.firstStart[1], 2 * 40);
    EXPECT_GE(run.releasedAt, 500);
    // The board man's animation 32 (1.0 s) comes first now.
    EXPECT_LE(run.releasedAt, 1000 + 500 + 6 * 40);
}

TEST_F(PitCrewStop, TheDirectorCutsFollowAGoldenListAtLeast2000MsApart)
{
    const PitStopPlan plan = {PIT_REQUEST_TYRES | PIT_REQUEST_FUEL, r->handle, 1.0f, 0.0f};
    const StopRun run = Run(plan, 3000);
    // (ms from the stop, eye, look) of the demo pitcam.dat placed by pit box 0
    // of the demo oval: the front-right changer's run-in (record 9) while the
    // car arrives, then the cuts the director takes as each held shot's
    // priority falls below the next offer.
    const Cut golden[] = {
        {uint32_t(-1200), {281000.0f, 16536.7f, -960000.0f}, {235190.0f, 9536.7f, -1002394.0f}},
        {1700, {191000.0f, 8536.7f, -1080000.0f}, {221000.0f, 8036.7f, -1050000.0f}},
        {4700, {191000.0f, 8536.7f, -1080000.0f}, {221000.0f, 8036.7f, -1050000.0f}},
        {6780, {221000.0f, 10536.7f, -1100000.0f}, {221000.0f, 8036.7f, -1050000.0f}},
    };
    ASSERT_EQ(run.cuts.size(), std::size(golden));
    for (size_t i = 0; i < run.cuts.size(); i++) {
        const Cut &c = run.cuts[i], &g = golden[i];
        EXPECT_EQ(int32_t(c.at), int32_t(g.at)) << "cut " << i;
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_NEAR(c.eye[k], g.eye[k], 1.0f) << "cut " << i;
            EXPECT_NEAR(c.look[k], g.look[k], 1.0f) << "cut " << i;
        }
        if (i) {
            EXPECT_GT(int32_t(c.at - run.cuts[i - 1].at), 2000) << "cut " << i;
        }
    }
}

TEST_F(PitCrewStop, AnUnviewedCarsStopCutsNothing)
{
    gViewedDriver = 4;
    const PitStopPlan plan = {PIT_REQUEST_TYRES, r->handle, 0.0f, 0.0f};
    const StopRun run = Run(plan, 3000);
    EXPECT_GT(run.releasedAt, 0);
    EXPECT_TRUE(run.cuts.empty());
}

TEST_F(PitCrewStop, AMidStopRecordKeepsTheWheelsOffAndHostileCopiesAreRefused)
{
    const PitStopPlan plan = {PIT_REQUEST_TYRES, r->handle, 0.0f, 0.0f};
    // 3.0 s after the stop every changer has its old wheel off.
    const StopRun run = Run(plan, 3000, 3000);
    ASSERT_TRUE(run.midStopSaved);
    EXPECT_EQ(run.midStopState >> 17 & 0xf, 0xfu);
    char why[160];
    ASSERT_EQ(PitCrewRecordCheck(run.midStop.data(), uint32_t(run.midStop.size()), 0, why, sizeof why), 0) << why;
    // The swap word the car stores is the crew's state for its own car only.
    PitCrewDestroy(crew);
    crew = PitCrewCreate(&plan);
    ASSERT_NE(crew, QK_NO_OBJECT);
    PitCrewGet(crew)->state = run.midStopState;
    EXPECT_EQ(PitCrewGetSwapState(r->handle), run.midStopState);
    EXPECT_EQ(PitCrewGetSwapState(r->handle + 1), 0u);
    r->flags &= ~CAR_HUMAN;
    EXPECT_EQ(PitCrewGetSwapState(r->handle), 0u);
    PitCrewRestoreParts(r->handle);
    EXPECT_EQ(PitCrewGet(crew)->state & PIT_CREW_PARTS_OFF, 0u);

    // Hostile copies of the record, each refused naming its field.
    const std::vector<uint8_t> &good = run.midStop;
    const uint32_t firstMember = 28, propFlagsAt = [&] {
        uint32_t at = firstMember;
        for (uint32_t m = 0; m < 9; m++) at += 12 + 8 + 20 * good[at + 12];
        return at;
    }();
    uint32_t heldProp = 0;
    while (heldProp < 16 && !(good[propFlagsAt + heldProp] & PIT_PROP_HELD)) heldProp++;
    ASSERT_LT(heldProp, 16u) << "a prop is held mid-stop";
    // The holder word of the first held prop, and the event count after the props.
    uint32_t holderAt = 0, at = propFlagsAt + 16;
    for (uint32_t p = 0; p < 16; p++) {
        const uint8_t f = good[propFlagsAt + p];
        if (!(f & PIT_PROP_IN_USE)) continue;
        if (p == heldProp) holderAt = at;
        at += ((f & PIT_PROP_HELD) ? 4 : 0) + 64;
    }
    const uint32_t countAt = at;
    ASSERT_EQ(good.size(), countAt + 4 + 16 * size_t(good[countAt]));
    struct Case {
        const char *field;
        void (*spoil)(std::vector<uint8_t> &, uint32_t, uint32_t);
        uint32_t at;
    };
    const Case cases[] = {
        {"record length", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { b.resize(20); }, 0},
        {"jack height", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { const float v = 2.0f; std::memcpy(b.data() + 20, &v, 4); }, 0},
        {"pit box", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { const int32_t v = 200; std::memcpy(b.data() + 24, &v, 4); }, 0},
        {"member flags", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { b[28] = 7; }, 0},
        {"step count", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { b[28 + 12] = 25; }, 0},
        {"prop flags", [](std::vector<uint8_t> &b, uint32_t at, uint32_t) { b[at] = 0x40; }, propFlagsAt},
        {"prop holder", [](std::vector<uint8_t> &b, uint32_t, uint32_t at) { const uint32_t v = 255; std::memcpy(b.data() + at, &v, 4); }, holderAt},
        {"event count", [](std::vector<uint8_t> &b, uint32_t at, uint32_t) { const uint32_t v = 17; std::memcpy(b.data() + at, &v, 4); }, countAt},
        {"event member", [](std::vector<uint8_t> &b, uint32_t at, uint32_t) { b[at + 4] = 9; }, countAt},
        {"event callback index", [](std::vector<uint8_t> &b, uint32_t at, uint32_t) { const int32_t v = 9999; std::memcpy(b.data() + at + 8, &v, 4); }, countAt},
        {"record length", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { b.push_back(0); }, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        c.spoil(bad, c.at, c.at);
        char message[160] = "";
        EXPECT_EQ(PitCrewRecordCheck(bad.data(), uint32_t(bad.size()), 0, message, sizeof message), -1) << c.field;
        EXPECT_NE(std::strstr(message, c.field), nullptr) << c.field << ": " << message;
    }
}

}  // namespace

namespace {

// Every kind of plan ends with the car released, the service counted, the
// bent wheels repaired, and no event node left behind once the crew goes.
TEST_F(PitCrewStop, EveryPlanEndsReleasedWithItsWorkDone)
{
    struct Case {
        const char *name;
        uint32_t requests;
        uint8_t bent;
    } const cases[] = {
        {"nothing", 0, 0},
        {"fuel", PIT_REQUEST_FUEL, 0},
        {"nose", PIT_REQUEST_NOSE, 0},
        {"repair a bent front left", PIT_REQUEST_REPAIR, 0x1},
        {"tyres, repair a bent rear right", PIT_REQUEST_TYRES | PIT_REQUEST_REPAIR, 0x8},
        {"everything, all four bent", 0x0f, 0xf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t w = 0; w < 4; w++) r->wheelFlags[w] = (c.bent >> w & 1u) ? CAR_WHEEL_BENT : 0;
        r->fuel = 500;
        const PitStopPlan plan = {c.requests, r->handle, 0.75f, 0.5f};
        const StopRun run = Run(plan, 2000);
        EXPECT_GT(run.releasedAt, 0);
        const PitCrewData *d = PitCrewGet(crew);
        ASSERT_NE(d, nullptr);
        EXPECT_GE(d->finished, 5u);
        EXPECT_NE(d->state & PIT_CREW_SERVICE_DONE, 0u);
        EXPECT_EQ(d->state & PIT_CREW_PARTS_OFF, 0u);
        EXPECT_NEAR(run.highest, 1450.0f, 0.5f) << "the jack lifts the car whatever the work";
        for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(r->wheelFlags[w] & CAR_WHEEL_BENT, 0) << "wheel " << w;
        EXPECT_EQ(r->fuel, (c.requests & PIT_REQUEST_FUEL) ? 750 : 500);
        PitCrewDestroy(crew);
        EXPECT_EQ(AnimEventsFree(), uint32_t(ANIM_EVENTS));
        gQKCurrentTime += 5000;
    }
}

}  // namespace

namespace {

// The demo car's tree as the car's one body: its wheel nodes go hidden
// (no draw hook) while the crew has them off, and come back with the car
// model's wheel routines.
TEST_F(PitCrewStop, WheelsHideWhileOffAndShowWithTheirRoutinesWhenFitted)
{
    Model *model = DemoCarModel();
    ASSERT_NE(model, nullptr);
    FrameNode *frame = QKFrameCreate(gQKRootFrame);
    ModelInstance *instance = QK3DInstanceCreate(frame, model);
    ASSERT_NE(instance, nullptr);
    r->model.lods[0].body = QKMeshTreeFindInstanceNode(instance, "car", 0);
    ASSERT_NE(r->model.lods[0].body, nullptr);
    const char *names[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
    InstanceNode *wheels[4];
    for (uint32_t w = 0; w < 4; w++) {
        wheels[w] = QKMeshTreeFindInstanceNode(instance, names[w], 0);
        ASSERT_NE(wheels[w], nullptr);
        QKMeshTreeSetNodeHook(wheels[w], CarModelWheelRoutine(w));
    }
    uint32_t hiddenWhileOff = 0, shownWhileOn = 0xf, offSeen = 0;
    const PitStopPlan plan = {PIT_REQUEST_TYRES, r->handle, 0.0f, 0.0f};
    const StopRun run = Run(plan, 2000, 3000, [&](int32_t) {
        const PitCrewData *d = PitCrewGet(crew);
        if (!d) return;
        for (uint32_t w = 0; w < 4; w++) {
            const bool off = d->state & (PIT_CREW_WHEEL_OFF << w);
            if (off) offSeen |= 1u << w;
            if (off && !wheels[w]->draw) hiddenWhileOff |= 1u << w;
            if (!off && wheels[w]->draw != CarModelWheelRoutine(w)) shownWhileOn &= ~(1u << w);
        }
    });
    EXPECT_EQ(offSeen, 0xfu);
    EXPECT_EQ(hiddenWhileOff, 0xfu);
    EXPECT_EQ(shownWhileOn, 0xfu);
    // A car restored mid-stop hides again what the stored state word has off.
    PitCrewSwapParts(r->handle, run.midStopState);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(wheels[w]->draw, nullptr) << names[w];
    PitCrewRestoreParts(r->handle);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(wheels[w]->draw, CarModelWheelRoutine(w)) << names[w];
    r->model.lods[0].body = nullptr;
    PitCrewDestroy(crew);
    QK3DInstanceDestroy(instance);
    QKFrameDestroy(frame);
    QK3DModelFree(model);
}

}  // namespace
