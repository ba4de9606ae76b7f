// The suspension, the tyres and the wheels' ground probe on the stand-in car
// of the tick tests: a level body at the origin, its wheels given a probe
// result by hand (or probed against planes of triangles), the numbers the
// suspension and tyre rules give written out as literals.
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarSuspension.h"
#include "game/cars/CarTick.h"
#include "game/cars/CarTyres.h"
#include "game/shell/Session.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/game/CarTickFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class CarWheelTest : public CarTickTest {
protected:
    void SetUp() override
    {
        CarTickTest::SetUp();
        float *b2 = mData.data.blocks[2].v;
        b2[6] = b2[18] = 1.5f;   // grip
        b2[8] = b2[20] = 1.0f;   // wheel inertia
        b2[38] = 1e8f;           // brake torque
        for (uint32_t w = 0; w < 4; w++) {
            car->wheelMount[w] = {w & 1 ? 8000.0f : -8000.0f, -6000.0f, w < 2 ? 14000.0f : -16000.0f, 1.0f};
            car->wheelProbeLength[w] = 700.0f;
            car->springRate[w] = 32.0f;
            car->bumpDamping[w] = 5000.0f;
            car->reboundDamping[w] = 6000.0f;
            car->tyreWear[w] = 0x7fffffff;
            car->wheelNormal[w] = {0.0f, 1.0f, 0.0f, 0.0f};
            gCarWheelWork[w] = CarWheelWork{};
            gCarWheelWork[w].lateral = {1.0f, 0.0f, 0.0f, 0.0f};
        }
        QKMatrixIdentity(&car->body->current->matrix);
        car->body->current->position = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    // Wheel w on flat ground, its ground rise c.
    void Ground(uint32_t w, float rise)
    {
        car->wheelFlags[w] |= CAR_WHEEL_GROUND;
        const QKVector &m = car->wheelMount[w];
        car->groundPoint[w] = {m.x, m.y - car->wheelProbeLength[w] + rise, m.z, rise};
    }
};

TEST_F(CarWheelTest, CompressionIsHeldAtTheTravelAndMakesTheSpringAndDamperLoad)
{
    const struct {
        float rise, last, height, load;
    } cases[] = {
        // load = (c + h) x 32 x 0.5 - damper; damper = d x 0.02 x rebound (d = h - c >= 0) or bump
        {300.0f, 300.0f, 300.0f, 9600.0f},                   // at rest: no damper
        {900.0f, 700.0f, 700.0f, 22400.0f},                  // beyond the travel: held at 700
        {400.0f, 300.0f, 400.0f, 11200.0f + 100.0f * 100.0f},  // compressing by 100: bump 5000
        {300.0f, 400.0f, 300.0f, 11200.0f - 100.0f * 120.0f},  // extending by 100: rebound 6000
    };
    for (const auto &c : cases) {
        Ground(0, c.rise);
        car->wheelHeight[0] = c.last;
        CarUpdateSuspension(car);
        EXPECT_EQ(car->wheelHeight[0], c.height) << c.rise;
        EXPECT_FLOAT_EQ(car->wheelLoad[0], c.load) << c.rise;
        // The wheel centre hangs at the mount less the travel left.
        EXPECT_EQ(gCarWheelWork[0].centre.y, -6000.0f + c.height - 700.0f);
    }
}

TEST_F(CarWheelTest, AGroundNormalBeyond45DegreesIsTurnedTo45DegreesFromUp)
{
    const struct {
        QKVector normal, limited;
    } cases[] = {
        {{1.0f, 0.0f, 0.0f, 0.0f}, {0.70710677f, 0.70710677f, 0.0f, 0.0f}},   // a vertical wall
        {{0.0f, -1.0f, 0.0f, 0.0f}, {0.0f, 0.70710677f, 0.70710677f, 0.0f}},  // a ceiling: toward the front
        {{0.0f, 0.8f, 0.6f, 0.0f}, {0.0f, 0.8f, 0.6f, 0.0f}},                 // 37 degrees: kept
    };
    for (const auto &c : cases) {
        Ground(0, 300.0f);
        car->wheelHeight[0] = 300.0f;
        car->wheelNormal[0] = c.normal;
        CarUpdateSuspension(car);
        EXPECT_NEAR(car->wheelNormal[0].x, c.limited.x, 1e-6f);
        EXPECT_NEAR(car->wheelNormal[0].y, c.limited.y, 1e-6f);
        EXPECT_NEAR(car->wheelNormal[0].z, c.limited.z, 1e-6f);
    }
    // The normal force on a wall acts along the limited normal.
    car->body->markerCount = 0;
    Ground(0, 300.0f);
    car->wheelHeight[0] = 300.0f;
    car->wheelNormal[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    CarUpdateSuspension(car);
    CarUpdateTyreContact(car);
    ASSERT_EQ(car->body->markerCount, 1u);
    const QKVector f = QKDynamicsMarkers(car->body)[0].impulse;
    EXPECT_NEAR(f.x, 9600.0f * 0.70710677f, 0.05f);
    EXPECT_NEAR(f.y, 9600.0f * 0.70710677f, 0.05f);
}

TEST_F(CarWheelTest, AntiRollMovesLoadTowardTheHeavierWheelAndKeepsTheAxlesSum)
{
    const struct {
        float k, left, right, newLeft, newRight;
    } cases[] = {
        {0.25f, 6000.0f, 4000.0f, 6500.0f, 3500.0f},
        {0.25f, 4000.0f, 6000.0f, 3500.0f, 6500.0f},
        {10.0f, 6000.0f, 1000.0f, 7000.0f, 0.0f},  // capped by the lighter wheel
        {10.0f, 1000.0f, 6000.0f, 0.0f, 7000.0f},  // the same the other way
        {0.25f, 0.0f, 6000.0f, 0.0f, 6000.0f},     // a wheel in the air: no transfer
    };
    for (const auto &c : cases) {
        mData.data.blocks[2].v[0] = mData.data.blocks[2].v[12] = c.k;
        for (uint32_t axle = 0; axle < 2; axle++) {
            car->wheelLoad[2 * axle] = c.left;
            car->wheelLoad[2 * axle + 1] = c.right;
        }
        CarApplyAntiRoll(car);
        for (uint32_t axle = 0; axle < 2; axle++) {
            EXPECT_EQ(car->wheelLoad[2 * axle], c.newLeft) << c.k << " " << c.left << " " << c.right;
            EXPECT_EQ(car->wheelLoad[2 * axle + 1], c.newRight) << c.k << " " << c.left << " " << c.right;
        }
    }
}

TEST_F(CarWheelTest, AWornTyreKeeps85PercentAndADetachedWheelDoesNothing)
{
    Ground(0, 300.0f);
    Ground(1, 300.0f);
    car->wheelHeight[0] = car->wheelHeight[1] = 300.0f;
    car->tyreWear[1] = 0;
    CarUpdateSuspension(car);
    // Surface 0 of the built-in table has the value 1.0; the axle's grip 1.5.
    EXPECT_FLOAT_EQ(gCarWheelWork[0].grip, 1.5f);
    EXPECT_FLOAT_EQ(gCarWheelWork[1].grip, 1.5f * 0.85f);

    gGlobalSoundBank = 0;  // any bank: a detached wheel must not ask for a sound
    car->wheelFlags[2] = CAR_WHEEL_MISSING;
    car->wheelExtraLoad[2] = 5000.0f;
    car->wheelHeight[2] = 900.0f;
    car->body->markerCount = 0;
    CarUpdateSuspension(car);
    CarUpdateTyreContact(car);
    EXPECT_EQ(car->wheelLoad[2], 0.0f);
    EXPECT_EQ(car->wheelExtraLoad[2], 0.0f);
    EXPECT_EQ(car->wheelFlags[2] & CAR_WHEEL_GROUND, 0u);
    EXPECT_EQ(car->body->markerCount, 2u) << "the two wheels on the ground only";
    EXPECT_EQ(car->flags2 & CAR2_CRASH_SOUND, 0u);
    gGlobalSoundBank = QK_MEMORY_NONE;
}

TEST_F(CarWheelTest, ASpinningBodysPointVelocityIsItsPointsMotionOverAStep)
{
    RigidBody *body = car->body;
    body->velocity = {100.0f, 0.0f, 0.0f, 0.0f};
    body->angularVelocity = {0.0f, 0.002f, 0.001f, 0.0f};
    const QKVector local = {8000.0f, -6000.0f, 14000.0f, 1.0f};
    const QKVector before = local;  // identity pose at the origin
    QKVector v;
    CarPointVelocity(car, &before, &v);
    QKDynamicsIntegrate(body, gQKCurrentTime + 20, 1.0f);
    const QKMatrix &m = body->next->matrix;
    const QKVector &p = body->next->position;
    const QKVector after = {p.x + local.x * m.m[0][0] + local.y * m.m[1][0] + local.z * m.m[2][0],
                            p.y + local.x * m.m[0][1] + local.y * m.m[1][1] + local.z * m.m[2][1],
                            p.z + local.x * m.m[0][2] + local.y * m.m[1][2] + local.z * m.m[2][2], 1.0f};
    EXPECT_NEAR(v.x, after.x - before.x, 0.5f);
    EXPECT_NEAR(v.y, after.y - before.y, 0.5f);
    EXPECT_NEAR(v.z, after.z - before.z, 0.5f);
    EXPECT_GT(std::fabs(v.y), 5.0f) << "the spin moves the point";
}

// ---- tyres

// Wheel w loaded with load, its contact frame level and looking forward.
void Loaded(CarRecord *car, uint32_t w, float load)
{
    car->wheelLoad[w] = load;
    CarWheelWork &work = gCarWheelWork[w];
    work.frame[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    work.frame[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    work.frame[2] = work.rolling = {0.0f, 0.0f, 1.0f, 0.0f};
    work.lateral = {1.0f, 0.0f, 0.0f, 0.0f};
    work.grip = work.lateralGrip = 1.0f;
}

TEST_F(CarWheelTest, FullBrakeLocksASlowForwardWheelInOneTickWithoutReversingIt)
{
    Loaded(car, 0, 6000.0f);
    car->wheelSpin[0] = 0.001f;
    gCarWheelWork[0].rollingSpeed = 0.001f;
    gCarWheelWork[0].brake = 1.0f;
    CarUpdateWheels(car);
    EXPECT_EQ(car->wheelSpin[0], 0.0f);
    EXPECT_NE(car->wheelFlags[0] & CAR_WHEEL_LOCKED, 0u);
}

TEST_F(CarWheelTest, AnAirborneWheelSpinsUpByItsInertia)
{
    car->wheelFlags[2] = CAR_WHEEL_DRIVEN;
    car->wheelDriveTorque[2] = 3e6f;
    car->wheelSpin[2] = 1.0f;
    // Driven: |0.002 x clutch x ratio^2 + 1.0 + 0| x 1e8.
    const float inertia = (0.002f * car->clutch * car->gearRatio * car->gearRatio + 1.0f) * 1e8f;
    EXPECT_FLOAT_EQ(CarWheelInertia(car, 2), inertia);
    EXPECT_FLOAT_EQ(CarWheelInertia(car, 0), 1e8f) << "an undriven wheel: its axle's value";
    CarUpdateWheels(car);
    EXPECT_FLOAT_EQ(car->wheelSpin[2], 1.0f + 3e6f / inertia);
    EXPECT_EQ(car->wheelSlip[2], 0.0f);
}

TEST_F(CarWheelTest, ALateralSlideKeepsWhatTheFrictionCircleLeaves)
{
    Loaded(car, 0, 6000.0f);
    gCarWheelWork[0].grip = 1.2f;
    gCarWheelWork[0].lateralGrip = 0.9f;
    const float fmax = 1.2f * 6000.0f;
    // A driving torque that leaves the road 0.6 of the circle: b = net / radius.
    car->wheelDriveTorque[0] = 0.6f * fmax * 3000.0f;
    gCarWheelWork[0].impulse.impulse = {50000.0f, 0.0f, 0.0f, 1.0f};  // far past the circle
    car->wheelFrictionPrev[0] = QKVector{};
    CarUpdateWheels(car);
    // Averaged with last tick's nothing: half of sqrt(Fmax^2 - b^2) x 0.9 / 1.2.
    EXPECT_NEAR(car->wheelFrictionPrev[0].x, 0.5f * std::sqrt(fmax * fmax - 0.36f * fmax * fmax) * 0.75f, 0.01f);
    EXPECT_NEAR(car->wheelFrictionPrev[0].z, 0.5f * 0.6f * fmax, 0.01f);
}

TEST_F(CarWheelTest, ARearWheelPeaksAt04OfTheFrontAngleAndAnEntrantWithoutTheTyreModelHas093)
{
    car->flags = CAR_RACE_ENTRANT;
    CarUpdateTyreTemperatures(car);
    EXPECT_EQ(gCarWheelWork[0].meanTemperature, 21.0f);
    const struct {
        uint32_t wheel;
        float angle;
        bool sliding;
    } cases[] = {
        {0, 0.1f, false}, {0, 0.13f, true}, {2, 0.045f, false}, {2, 0.05f, true}, {2, 0.1f, true},
    };
    for (const auto &c : cases) {
        Loaded(car, c.wheel, 6000.0f);
        car->wheelFlags[c.wheel] = 0;
        CarWheelWork &work = gCarWheelWork[c.wheel];
        work.contactVelocity = {std::sin(c.angle) * 10000.0f, 0.0f, std::cos(c.angle) * 10000.0f, 0.0f};
        work.camber = 0.0f;
        CarTyreGrip(car, c.wheel);
        EXPECT_NEAR(work.slipAngle, c.angle, 1e-4f);
        EXPECT_EQ((car->wheelFlags[c.wheel] & CAR_WHEEL_SLIDING) != 0, c.sliding) << c.wheel << " " << c.angle;
        // 0.93 for a tyre at 21 degrees, then 0.6 for an entrant's slide.
        EXPECT_FLOAT_EQ(work.grip, c.sliding ? 0.93f * 0.6f : 0.93f) << c.wheel << " " << c.angle;
    }
}

TEST_F(CarWheelTest, WithTheTyreModelTyresCoolAndWearAndHeat)
{
    car->flags = CAR_TYRE_MODEL;
    car->flags2 = CAR2_FUEL_MASS;
    gWearScale = 1000.0f;
    for (float &t : car->tyreTemperature[0]) t = 100.0f;
    car->speed = 0.0f;
    CarUpdateTyreTemperatures(car);
    EXPECT_FLOAT_EQ(car->tyreTemperature[0][0], 100.0f - 79.0f * 0.00012f);
    Loaded(car, 0, 6000.0f);
    gCarWheelWork[0].localVelocity = {0.0f, 0.0f, 10000.0f, 0.0f};
    gCarWheelWork[0].longitudinalImpulse = 100.0f;
    gCarWheelWork[0].rollingSpeed = 10000.0f / 3000.0f;
    car->wheelSpin[0] = 10000.0f / 3000.0f;
    const float before = car->tyreTemperature[0][1];
    CarUpdateWheels(car);
    // Heat of the tick: 10000 x 1.8039156e-8 x sqrt(6000) rolling + 100 x
    // 4.5e-7 friction = 0.014, times the wear scale.
    EXPECT_EQ(car->tyreWear[0], 0x7fffffff - 14) << "wears";
    EXPECT_GT(car->tyreTemperature[0][1], before) << "and heats";
    gWearScale = 0.0f;
}

TEST_F(CarWheelTest, AWheelOfNoGripRadiusOrInertiaKeepsItsSpinAndPushesNothing)
{
    for (uint32_t k = 0; k < 3; k++) {
        Loaded(car, 0, 6000.0f);
        car->wheelSpin[0] = 2.0f;
        car->wheelRadius[0] = k == 1 ? 0.0f : 3000.0f;
        mData.data.blocks[2].v[8] = k == 2 ? 0.0f : 1.0f;
        if (k == 0) gCarWheelWork[0].grip = gCarWheelWork[0].lateralGrip = 0.0f;
        gCarWheelWork[0].longitudinalImpulse = 0.0f;
        gCarWheelWork[0].impulse.impulse = {100.0f, 0.0f, 0.0f, 1.0f};
        car->body->markerCount = 0;
        CarUpdateWheels(car);
        EXPECT_EQ(car->wheelSpin[0], 2.0f) << k;
        EXPECT_EQ(car->body->markerCount, 0u) << k;
        for (const float f : {car->wheelFrictionPrev[0].x, car->wheelFrictionPrev[0].z}) EXPECT_FALSE(std::isnan(f));
    }
}

// ---- the ground probe

CollideTestModel *sPlane = nullptr;
uint32_t CollectPlane(const QKIVector *a, const QKIVector *b, uint32_t *words, uint32_t capacity)
{
    const QKVector fa = {float(a->x), float(a->y), float(a->z), 1.0f}, fb = {float(b->x), float(b->y), float(b->z), 1.0f};
    QKIBox box;
    QKCollideSegmentBox(&fa, &fb, &box);
    return sPlane->NodeList(&box, words, capacity);
}

class CarProbeTest : public CarWheelTest {
protected:
    void SetUp() override
    {
        CarWheelTest::SetUp();
        QKCollideCacheInit();
        sPlane = &mPlane;
        mSaved = QKCollideCollectHook;
        QKCollideCollectHook = CollectPlane;
        gQKCollideFlags = 1;
    }
    void TearDown() override
    {
        QKCollideCollectHook = mSaved;
        QKCollideCacheInit();
        sPlane = nullptr;
        CarWheelTest::TearDown();
    }
    // A plane through the origin rising along x by slope, facing up.
    void Plane(float slope)
    {
        const float e = 100000.0f;
        const QKVector p00 = {-e, -e * slope, -e, 1.0f}, p10 = {e, e * slope, -e, 1.0f};
        const QKVector p01 = {-e, -e * slope, e, 1.0f}, p11 = {e, e * slope, e, 1.0f};
        mPlane.Add(p00, p10, p01);
        mPlane.Add(p10, p11, p01);
    }
    CollideTestModel mPlane;
    decltype(QKCollideCollectHook) mSaved = nullptr;
};

TEST_F(CarProbeTest, OnAFlatPlaneTheProbeFindsTheRiseAndClampsItAtTheTravel)
{
    Plane(0.0f);
    mPlane.surface = 255;
    // Mounts 6000 below the body: at 6300 every wheel hangs 300 above the road.
    car->body->current->position.y = 6300.0f;
    for (uint8_t &s : car->wheelSurface) s = 9;
    CarRenderProbeGround(car);
    for (uint32_t w = 0; w < 4; w++) {
        EXPECT_NE(car->wheelFlags[w] & CAR_WHEEL_GROUND, 0u) << w;
        EXPECT_NEAR(car->groundPoint[w].w, 700.0f - 300.0f, 0.01f) << w;
        EXPECT_NEAR(car->groundPoint[w].y, 0.0f, 0.01f);
        EXPECT_NEAR(car->wheelNormal[w].y, 1.0f, 1e-6f);
        EXPECT_EQ(car->wheelSurface[w], 0u) << "surface 255 reads as material 0";
    }
    EXPECT_EQ(car->body->maskB, 253) << "four wheels down";

    // 500 into the road: found from above, the rise held at the travel, and
    // the wheels do not count as touching.
    car->body->current->position.y = 5500.0f;
    CarRenderProbeGround(car);
    for (uint32_t w = 0; w < 4; w++) EXPECT_EQ(car->groundPoint[w].w, 700.0f) << w;
    EXPECT_EQ(car->body->maskB, 255);

    // Too high: no ground, rise 0.
    car->body->current->position.y = 7000.0f;
    CarRenderProbeGround(car);
    for (uint32_t w = 0; w < 4; w++) {
        EXPECT_EQ(car->wheelFlags[w] & CAR_WHEEL_GROUND, 0u);
        EXPECT_EQ(car->groundPoint[w].w, 0.0f);
    }
}

TEST_F(CarProbeTest, OnASlopedPlaneEachWheelRisesByItsOwnHeightAndADetachedWheelIsNotProbed)
{
    Plane(0.02f);  // rising 160 across the car's track of 16000
    car->body->current->position.y = 6300.0f;
    car->wheelFlags[3] = CAR_WHEEL_MISSING;
    CarRenderProbeGround(car);
    for (uint32_t w = 0; w < 3; w++) {
        const float ground = car->wheelMount[w].x * 0.02f;  // the plane's height under the wheel
        EXPECT_NEAR(car->groundPoint[w].w, 700.0f - (300.0f - ground), 0.05f) << w;
        EXPECT_NEAR(car->wheelNormal[w].x, -0.02f / std::sqrt(1.0004f), 1e-5f);
    }
    EXPECT_EQ(car->wheelFlags[3] & CAR_WHEEL_GROUND, 0u);
    EXPECT_EQ(car->groundPoint[3].w, 0.0f);
    EXPECT_EQ(car->body->maskB, 255) << "three wheels down";
}

TEST_F(CarProbeTest, TheListKeepsInsertionOrderAndRemovesTheFirstEntryOfACar)
{
    const uint32_t before = CarRenderList.count;
    CarRecord a{}, b{};
    CarRenderListAdd(nullptr, &a);
    CarRenderListAdd(nullptr, &b);
    CarRenderListAdd(nullptr, &a);
    CarRenderListRemove(&a);
    ASSERT_EQ(CarRenderList.count, before + 2);
    EXPECT_EQ(CarRenderList.entries[before].car, &b);
    EXPECT_EQ(CarRenderList.entries[before + 1].car, &a);
    CarRenderListRemove(&a);
    CarRenderListRemove(&b);
    EXPECT_EQ(CarRenderList.count, before);
}

}  // namespace
