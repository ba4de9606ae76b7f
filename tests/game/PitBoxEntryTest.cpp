// A demo car on "Tracks\Texas" in its box approach (AI mode 7) is carried
// into its pit box along the curve the AI lays: the curve is the car's
// carried path, the car tick moves it along it and holds it at its end, the
// approach reports complete there, and placing the car in its box lets it
// stand on its wheels again.
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/race/RaceStubs.h"
#include "tests/game/CarTexasWorld.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class PitBoxEntry : public CarTexasWorld {
protected:
    void SetUp() override
    {
        CarTexasWorld::SetUp();
        AIBInit();
        AIBLoadTuning();
    }
    void TearDown() override
    {
        AIBFreeTuning();
        AIBInit();
        CarTexasWorld::TearDown();
    }
    static float Distance(const QKVector &a, const float *b)
    {
        const float dx = a.x - b[0], dy = a.y - b[1], dz = a.z - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // The curve's point at t, as the four vectors of the carried path give it.
    static QKVector Hermite(const QKVector *c, float t)
    {
        const float t2 = t * t, t3 = t2 * t;
        const float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
        return QKVector{h00 * c[0].x + h10 * c[1].x + h01 * c[2].x + h11 * c[3].x,
                        h00 * c[0].y + h10 * c[1].y + h01 * c[2].y + h11 * c[3].y,
                        h00 * c[0].z + h10 * c[1].z + h01 * c[2].z + h11 * c[3].z, 1.0f};
    }
};

TEST_F(PitBoxEntry, TheBoxApproachCarriesTheCarAlongItsCurveAndHoldsItInTheBox)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 3);
    ASSERT_NE(car, nullptr);
    const QKMatrix *box = GridPositionFind(GRID_PIT_BOX, 3);
    ASSERT_NE(box, nullptr);
    QKMatrix end;
    ASSERT_TRUE(CarSpotPose(car, GRID_PIT_BOX, 3, &end));
    // 8 m short of the box along it, rolling in at 10 mph.
    QKMatrix start = end;
    for (int k = 0; k < 3; k++) start.m[3][k] -= 80000.0f * box->m[2][k];
    CarPlaceAt(car, &start, 0);
    for (int k = 0; k < 3; k++) (&car->body->velocity.x)[k] = 10.0f * kMph * box->m[2][k];
    Tick({});

    car->aiState.mode = 7;
    BehaviourNode *node = AIBAddBehaviour(&car->aiState, BT_TARGET_STOP, 3, 0.3f);
    car->aiState.slots[AIB_SLOT_PIT_BOX] = node;
    AIBSetPitStopTarget(car);
    ASSERT_EQ(node->params[0] & 0xffu, 0x41u) << "approach along a curve";

    QKVector laidFrom{};
    float closest = 1e30f, lastBlend = 0.0f, worstOffCurve = 0.0f;
    bool laid = false, blendFell = false;
    int thinks = 0;
    for (; thinks < 3000 && !(node->params[0] & STOP_COMPLETE); thinks++) {
        AIBRoutineTargetStop(node, &car->aiState);
        if (!laid && (car->carriedFlags & CAR_CARRIED)) {
            laid = true;
            laidFrom = car->carriedPath[0];
        }
        for (int sub = 0; sub < 2; sub++) {
            Tick({});
            if (!laid) continue;
            if (car->carriedBlend < lastBlend) blendFell = true;
            lastBlend = car->carriedBlend;
            // The body rides the curve (dropped onto the road below it).
            const QKVector on = Hermite(car->carriedPath, car->carriedBlend);
            const QKVector &p = car->body->current->position;
            worstOffCurve = std::fmax(worstOffCurve, std::hypot(p.x - on.x, p.z - on.z));
        }
        closest = std::fmin(closest, Distance(car->body->current->position, end.m[3]));
    }
    ASSERT_TRUE(laid) << "the approach laid its curve";
    // The curve runs from where the car was to the box, ending along it.
    EXPECT_LT(Distance(laidFrom, start.m[3]), 20000.0f) << "from the car, a little way on";
    EXPECT_FLOAT_EQ(car->carriedPath[2].x, end.m[3][0]);
    EXPECT_FLOAT_EQ(car->carriedPath[2].z, end.m[3][2]);
    EXPECT_EQ(car->carriedFlags & (CAR_CARRIED | CAR_CARRIED_STAYS | CAR_CARRIED_MATRIX),
              CAR_CARRIED | CAR_CARRIED_STAYS)
        << "carried along the curve and held at its end";
    EXPECT_FALSE(blendFell);
    EXPECT_LT(worstOffCurve, 50.0f);
    ASSERT_TRUE(node->params[0] & STOP_COMPLETE) << thinks << " thinks";
    EXPECT_EQ(car->carriedBlend, 1.0f);
    // In the box, at rest, facing along it.
    const QKVector &p = car->body->current->position;
    EXPECT_LT(std::hypot(p.x - end.m[3][0], p.z - end.m[3][2]), 100.0f);
    for (int sub = 0; sub < 5; sub++) Tick({});
    EXPECT_LT(std::hypot(car->body->velocity.x, car->body->velocity.z), 1.0f) << "held still at the end";
    EXPECT_GT(car->body->current->matrix.m[2][0] * box->m[2][0] + car->body->current->matrix.m[2][2] * box->m[2][2],
              0.99f);

    // Service puts the car at its box: the carry ends and it stands there.
    CarPlaceAt(car, &end);
    Tick({});
    EXPECT_FALSE(car->carriedFlags & CAR_CARRIED);
    for (int sub = 0; sub < 50; sub++) Tick({});
    EXPECT_LT(std::hypot(car->body->current->position.x - end.m[3][0], car->body->current->position.z - end.m[3][2]),
              200.0f)
        << "stands in its box";
}

}  // namespace
