// Body forces on the hand-made car of CarTickFixture (drag area 0.8, wings
// 2.0 and 3.0, mean wing 1.0, axles at z 14000 and -16000): nothing below
// 1 mph, drag and downforce at 100 and 180 mph against hand values, the
// slipstream of the cars ahead, and the wing loss of a player's car.
#include "game/cars/CarAero.h"
#include "tests/game/CarTickFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The car drives along +z at the given speed (units per tick).
void Drive(CarRecord *car, float speed)
{
    car->body->velocity = QKVector{0.0f, 0.0f, speed, 0.0f};
    car->speed = car->forwardSpeed = speed;
}

TEST_F(CarTickTest, BelowOneMphOnlyGravityActs)
{
    car->flags2 = 0;
    Drive(car, 89.38f);
    car->body->angularVelocity = QKVector{1.0f, -2.0f, 4.0f, 0.0f};
    CarApplyBodyForces(car);
    ASSERT_EQ(car->body->markerCount, 1u);
    const BodyMarker &g = QKDynamicsMarkers(car->body)[0];
    EXPECT_EQ(g.impulse.y, 700.0f * -39.24f);
    EXPECT_EQ(g.impulse.x, 0.0f);
    EXPECT_NE(g.kind, 0u) << "through the centre of mass";
    EXPECT_EQ(car->body->angularVelocity.x, 0.995f);
    EXPECT_EQ(car->body->angularVelocity.y, -1.99f);
    EXPECT_EQ(car->body->angularVelocity.z, 3.98f);
    EXPECT_EQ(car->airFactor, 1.22f);
}

TEST_F(CarTickTest, DragAndDownforceAt100And180Mph)
{
    const struct {
        float speed, mph;
    } cases[] = {{8938.889f, 100.0f}, {16090.0f, 180.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mph);
        car->body->markerCount = 0;
        Drive(car, c.speed);
        CarApplyBodyForces(car);
        ASSERT_EQ(car->body->markerCount, 4u) << "gravity, rolling, drag, lift";
        const BodyMarker *m = QKDynamicsMarkers(car->body);
        // Metres per second: 44.7 at 100 mph, 80.45 at 180.
        const float v = c.speed * 0.005f;
        EXPECT_NEAR(v, c.mph * 0.44704f, 0.02f);
        EXPECT_NEAR(m[1].impulse.z, -0.2796768f * c.speed, 0.01f) << "rolling";
        // q = 1.22 x 0.8 / 2; D = v^2 q x 4 newton units.
        const float q = 1.22f * 0.8f * 0.5f;
        EXPECT_NEAR(m[2].impulse.z, -v * v * q * 4.0f, v * v * q * 4.0f * 1e-4f) << "drag";
        // Lift on the up axis: (2 + 3) q2 at the point 5 x z = 2 x 14000 + 3 x -16000.
        const float lift = v * v * q * 4.0f * 5.0f;
        EXPECT_NEAR(m[3].impulse.y, lift, lift * 1e-4f);
        EXPECT_EQ(m[3].impulse.x, 0.0f);
        EXPECT_EQ(m[3].kind, 0u) << "at the centre of pressure";
        EXPECT_NEAR(m[3].point[2], (2.0f * 14000.0f - 3.0f * 16000.0f) / 5.0f, 0.01f);
    }
    // Yaw lift: sideways at 45 degrees the drift adds 1 - cos of it, placed
    // by value 87 between the axles.
    float *b = mData.data.blocks[2].v;
    b[86] = 10.0f;
    b[87] = 1.0f;
    car->frontWing = car->rearWing = 0.0f;
    car->body->markerCount = 0;
    const float s = 8938.889f;
    car->body->velocity = QKVector{s * 0.70710678f, 0.0f, s * 0.70710678f, 0.0f};
    car->speed = s;
    car->forwardSpeed = s * 0.70710678f;
    CarApplyBodyForces(car);
    ASSERT_EQ(car->body->markerCount, 4u);
    const BodyMarker &l = QKDynamicsMarkers(car->body)[3];
    const float fs = car->forwardSpeed * 0.005f;
    const float q2 = fs * fs * 1.22f * 0.8f * 0.5f * 4.0f;
    EXPECT_NEAR(l.impulse.y, (1.0f - 0.70710678f) * q2 * 10.0f, 0.5f);
    EXPECT_NEAR(l.point[2], -16000.0f, 0.01f) << "value 87 of 1 puts it on the rear axle";
}

TEST_F(CarTickTest, WingsLoseLiftOnlyForAPlayersCar)
{
    const struct {
        const char *what;
        uint32_t flags;
        bool frontOn, rearOn;
        float frontDamage;
        float wantWings;  // the sum of the wings that count
    } cases[] = {
        {"computer car, both gone", 0, false, false, 1.0f, 5.0f},
        {"AI-driven human car, rear gone", 0x400002, true, false, 0.0f, 5.0f},
        {"player, rear wing gone", 0x2, true, false, 0.0f, 2.0f},
        {"player, front half damaged", 0x2, true, true, 0.5f, 4.0f},
        {"player, both gone", 0x2, false, false, 0.0f, 0.0f},
    };
    // A model of the two wings alone: the front wing part 0, the rear part 1.
    static CarModelRecord wings;
    wings = CarModelRecord{};
    wings.partCount = 2;
    for (int32_t &p : wings.partOfId) p = -1;
    wings.parts[0].id = CAR_PART_WING_F, wings.partOfId[CAR_PART_WING_F] = 0;
    wings.parts[1].id = CAR_PART_WING_R, wings.partOfId[CAR_PART_WING_R] = 1;
    car->model.model = &wings;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        car->flags = c.flags;
        car->model.parts[0] = {c.frontDamage, c.frontOn ? CAR_PART_ATTACHED : CAR_PART_BROKEN_OFF, {}};
        car->model.parts[1] = {0.0f, c.rearOn ? CAR_PART_ATTACHED : CAR_PART_BROKEN_OFF, {}};
        car->body->markerCount = 0;
        Drive(car, 8938.889f);
        CarApplyBodyForces(car);
        const float v = 8938.889f * 0.005f;
        const float lift = v * v * 1.22f * 0.8f * 0.5f * 4.0f * c.wantWings;
        if (c.wantWings == 0.0f) {
            EXPECT_EQ(car->body->markerCount, 3u) << "no lift, no force";
        } else {
            ASSERT_EQ(car->body->markerCount, 4u);
            EXPECT_NEAR(QKDynamicsMarkers(car->body)[3].impulse.y, lift, lift * 1e-4f);
        }
    }
    car->model.model = nullptr;
}

class SlipstreamTest : public CarTickTest {
protected:
    void SetUp() override
    {
        CarTickTest::SetUp();
        ahead = AddCar(1);
        other = CarGetRecord(ahead);
        other->handle = ahead;
        other->body = QKDynamicsCreateBody(nullptr);
        other->prevCar = QK_NO_OBJECT;
        car->prevCar = ahead;
    }
    // The car ahead at (x, 0, z) driving along +z at speed.
    float Behind(float x, float z, float speed)
    {
        const QKVector at = {x, 0.0f, z, 1.0f};
        QKDynamicsSetPosition(other->body, &at);
        other->body->velocity = QKVector{0.0f, 0.0f, speed, 0.0f};
        other->speed = speed;
        return CarAirFactor(car);
    }
    QKObjectHandle ahead = QK_NO_OBJECT;
    CarRecord *other = nullptr;
};

TEST_F(SlipstreamTest, TheAirThinsCloseBehindAndNotBeside)
{
    const float s = 8938.889f;  // 100 mph: a reach of 0.41666 x 300000 = 125000
    const float r = s * 4.6612804e-5f, range = r * 300000.0f;
    const float close = Behind(0.0f, 10000.0f, s), far = Behind(0.0f, 100000.0f, s);
    EXPECT_NEAR(close, 1.22f - (range - 10000.0f) / range * (1.0f - 0.866f) * r * 7.4626865f * 0.4f, 1e-5f);
    EXPECT_LT(close, far);
    EXPECT_LT(far, 1.22f);
    EXPECT_EQ(Behind(0.0f, 130000.0f, s), 1.22f) << "beyond its reach";
    EXPECT_EQ(Behind(10000.0f, 0.0f, s), 1.22f) << "beside it";
    EXPECT_EQ(Behind(10000.0f, 10000.0f, s), 1.22f) << "45 degrees off its line";
    EXPECT_EQ(Behind(0.0f, -10000.0f, s), 1.22f) << "ahead of it";
    EXPECT_EQ(Behind(0.0f, 10000.0f, 0.0f), 1.22f) << "a standing car";
    EXPECT_EQ(Behind(0.0f, 0.0f, s), 1.22f) << "in the same place";
    // The floor.
    mTrack.airDensity = 0.8f;
    EXPECT_EQ(Behind(0.0f, 1000.0f, 26816.666f), 0.75f);
    // The ring names no live car: no slipstream, no crash.
    mTrack.airDensity = 1.22f;
    car->prevCar = 0x7777u;
    EXPECT_EQ(CarAirFactor(car), 1.22f);
    // The walk stops when it comes back to the car.
    car->prevCar = ahead;
    other->prevCar = handle;
    EXPECT_LT(Behind(0.0f, 10000.0f, s), 1.22f);
}

}  // namespace
