// The race state a car-path block of format 7 carries, put on the race its
// scene built, over stand-in cars on the demo oval: the race state, each
// car's AI mode, and a car restored on its way into its box with the box as
// its target (the target's braking stretch marked entered, as the pit lane's
// entry marks it), its plan read from the block and held to its ranges, and
// its procedure's request.
#include "game/ai/AIBPitStop.h"
#include "game/frontend/Sequencer.h"
#include "game/race/PitLane.h"
#include "game/race/PitMenu.h"
#include "game/shell/CarPath.h"
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"
#include "tools/datagen/CarPathWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

class SequencerRaceState : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        mTexas.Install();
        mTexas.InstallGridPositions();
    }
    void TearDown() override
    {
        gActiveCount = 0;
        std::memset(gPitPlans, 0, sizeof gPitPlans);
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    static void PutF32(std::vector<uint8_t> &b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }
    TexasTrack mTexas;
};

TEST_F(SequencerRaceState, ABoxApproachComesBackWithItsTargetItsPlanAndItsRequest)
{
    QKObjectHandle a = AddCar(0), b = AddCar(1);
    CarGetRecord(a)->pitBox = 0;
    CarGetRecord(b)->pitBox = 1;
    gActiveSlots[0] = 0, gActiveSlots[1] = 1, gActiveCount = 2;
    gRaceControl->state = RACE_STATE_CAUTION;

    // Race state 1; car 0 on its way into its box, car 1 following under
    // caution. Car 0's plan: tyres and fuel (the stray high bits dropped),
    // every service offered, a quarter tank kept, fuel past full and a NaN
    // trim.
    std::vector<uint8_t> extra(248, 0);
    extra[0] = 2;  // the path cars
    extra[180] = 1;
    extra[181] = 7;
    extra[182] = 1;
    extra[232] = 0xea;
    extra[233] = 0x1f;
    PutF32(extra, 236, 0.25f);
    PutF32(extra, 240, 2.0f);
    PutF32(extra, 244, std::numeric_limits<float>::quiet_NaN());
    std::vector<CarPathWriterSample> samples = CarPathDemoSamples();
    samples.resize(200);
    const std::vector<uint8_t> block = CarPathWriteBlock(7, CarPathWriterHeader{0, 2, 11, 0, 0}, extra, 248, samples);
    ASSERT_EQ(CarPathStart(block.data(), uint32_t(block.size())), 1);

    SequencerApplyCarPathRaceState();
    EXPECT_EQ(RaceControlGetState(), 1u);
    const CarRecord *ra = CarGetRecord(a), *rb = CarGetRecord(b);
    EXPECT_EQ(ra->aiState.mode, 7u);
    EXPECT_EQ(rb->aiState.mode, 1u);
    const BehaviourNode *target = ra->aiState.slots[4];
    ASSERT_NE(target, nullptr) << "the pit-box target";
    // Approach in curve mode (0x41), the braking stretch marked (0x04).
    EXPECT_EQ(target->params[0] & 0xffu, 0x45u);
    const PitPlanEntry plan = PitPlanGet(0);
    EXPECT_EQ(plan.plan, 0x0au);
    EXPECT_EQ(plan.allowed, 0x1fu);
    EXPECT_FLOAT_EQ(plan.keptFuel, 0.25f);
    EXPECT_FLOAT_EQ(plan.fuel, 1.0f);
    EXPECT_FLOAT_EQ(plan.wingTrim, -0.5f);
    EXPECT_EQ(ra->procedure.requestKind, 2u);
    // The pit zone of its place, active, and the stop's crew shown for car 0.
    EXPECT_EQ(ra->procedure.flags & ~0x38u, 0x401u);
}

}  // namespace
