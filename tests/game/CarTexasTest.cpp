// A demo car at grid spot 0 of "Tracks\Texas", through the car tick and the
// engine's dynamics step. The track's collision geometry and the car's
// suspension and collision body are not built yet: a flat ground triangle
// at the spot's road height stands in for the road, and four body points at
// the wheel contacts for the wheels. The car drops and settles; held on the
// grid at full throttle it revs against its limiter, keeps its x and z,
// burns fuel as computed and gets lighter with it; a computer car held
// beside it gets no throttle.
#include "engine/QKCollide.h"
#include "engine/QKDynamicsStep.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarTick.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/game/CarWorldFixture.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>

namespace {

// How far above the ground the reference point rests on the wheel points.
float RestHeight(const CarRecord *car)
{
    float lowest = float(car->carData->model.wheelPoints[0][1]);
    for (const int32_t *c : car->carData->model.wheelPoints) lowest = std::min(lowest, float(c[1]));
    return -lowest;
}


CollideTestModel *sGround = nullptr;
uint32_t CollectGround(const QKIBox *box, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    return sGround->NodeList(box, buffer, capacity);
}

class CarTexasTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        mGround = std::make_unique<CollideTestModel>();
        sGround = mGround.get();
        mSavedCollect = QKCollideCollectBoxHook;
        QKCollideCollectBoxHook = CollectGround;
        gQKCollideTransform.slabDepth = [](uint32_t) { return 1000.0f; };
        gQKCurrentTime = 1000;
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    }
    void TearDown() override
    {
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        QKCollideCollectBoxHook = mSavedCollect;
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        QKCollideCacheInit();
        mGround.reset();
        CarWorldTest::TearDown();
    }

    // The demo oval's grid spot n (two by two behind the start line), its
    // road point and heading.
    static DemoOvalSample Spot(uint32_t n, DemoOvalVec *at)
    {
        const DemoOval &o = DemoOvalGet();
        const double distance = o.gates[0].distance - 80000.0 - (n / 2) * 110000.0 - (n % 2) * 30000.0;
        const DemoOvalSample s = o.Sample(distance);
        *at = DemoOval::At(s, (n % 2) ? 0.45 : -0.45);
        return s;
    }

    // A car of driver slot slot at grid spot slot, dropped from drop above
    // the road, with body points at its wheel contacts.
    CarRecord *Place(uint32_t slot, uint32_t controller, float drop)
    {
        QKGameObject *o = Create(slot, 7, controller, 0x80000, 0x400);
        EXPECT_NE(o, nullptr);
        CarRecord *car = Car(o);
        DemoOvalVec at;
        const DemoOvalSample s = Spot(slot, &at);
        const float fx = float(s.forward.x), fz = float(s.forward.z);
        QKMatrix &m = car->frame->local;
        QKMatrixIdentity(&m);
        m.m[0][0] = fz, m.m[0][2] = -fx;
        m.m[2][0] = fx, m.m[2][2] = fz;
        m.m[3][0] = float(at.x), m.m[3][1] = float(at.y) + 3000.0f + drop, m.m[3][2] = float(at.z);
        QKFrameInvalidate(car->frame);
        QKDynamicsSyncFromFrame(car->body);
        QKDynamicsSetPosition(car->body, reinterpret_cast<const QKVector *>(m.m[3]));
        for (const int32_t *c : car->carData->model.wheelPoints) {
            const QKVector p = {float(c[0]), float(c[1]), float(c[2]), 1.0f};
            QKDynamicsAddPoint(car->body, &p, 1.0f, nullptr);
        }
        QKDynamicsComputeInertia(car->body);
        car->heldPosition[0] = float(at.x), car->heldPosition[2] = float(at.z);
        gDriverSlots[slot] = {int32_t(slot), o->handle, 0, -1};
        mObjects[slot] = o;
        // A flat stretch of road under the spot.
        const float y = float(at.y), x0 = float(at.x), z0 = float(at.z);
        mGround->Add({x0 - 100000.0f, y, z0 - 100000.0f, 1.0f}, {x0 + 300000.0f, y, z0 - 100000.0f, 1.0f},
                     {x0 - 100000.0f, y, z0 + 300000.0f, 1.0f});
        mRoad[slot] = y;
        return car;
    }

    // One 20 ms tick: the cars' controls, then the dynamics step.
    void Tick(uint32_t word)
    {
        for (uint32_t slot = 0; slot < 2; slot++)
            if (mObjects[slot]) {
                gDriverSlots[slot].pressedWord = word;
                CarProcess(mObjects[slot]);
            }
        gQKCurrentTime += 20;
        QKDynamicsUpdate(mDynamics);
    }

    QKGameObject *mDynamics = nullptr;
    QKGameObject *mObjects[2] = {};
    std::unique_ptr<CollideTestModel> mGround;
    decltype(QKCollideCollectBoxHook) mSavedCollect = nullptr;
    float mRoad[2] = {};
};

constexpr uint32_t kNeutral = 1u << 20;
constexpr uint32_t kFullThrottle = 31u << 10;

TEST_F(CarTexasTest, ADemoCarDropsOntoTheRoadAndSettles)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 5000.0f);
    const float x = car->body->current->position.x, z = car->body->current->position.z;
    bool landed = false;
    for (uint32_t i = 0; i < 200; i++) {
        Tick(kNeutral);
        landed = landed || (car->body->contacts[0].flags & QKCONTACT_ACTIVE);
    }
    EXPECT_TRUE(landed);
    const QKVector &p = car->body->current->position;
    EXPECT_NEAR(p.y, mRoad[0] + RestHeight(car), 200.0f) << "on its wheel contacts";
    EXPECT_NEAR(p.x, x, 50.0f);
    EXPECT_NEAR(p.z, z, 50.0f);
    EXPECT_LT(std::fabs(car->body->velocity.y), 1.0f);
    EXPECT_LT(car->speed, 10.0f);
    EXPECT_GT(car->body->current->matrix.m[1][1], 0.999f) << "level";
}

TEST_F(CarTexasTest, AHeldCarRevsAgainstItsLimiterBurningFuelAndAComputerCarGetsNoThrottle)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f);
    CarRecord *computer = Place(1, CONTROLLER_AI, 0.0f);
    ASSERT_NE(car->flags2 & CAR2_FUEL_MASS, 0u);
    for (uint32_t i = 0; i < 50; i++) Tick(kNeutral);

    gCarsHeld = 1;
    const float revLimit = car->revLimit;
    uint32_t toggles = 0;
    bool limited = false;
    float top = 0.0f;
    int32_t fuel = car->fuel;
    const float inertia = car->setupBlock->v[74] * 1e8f;
    for (uint32_t i = 0; i < 600; i++) {
        const float before = car->engineSpeed;
        Tick(kNeutral | kFullThrottle);
        ASSERT_EQ(car->clutch, 0.0f) << "held: the clutch is open";
        // Fuel burns at the speed the open clutch let the engine reach in
        // this tick, before the limit holds it.
        const float w = before + 1.0f * car->engineTorque / inertia;
        // The tick puts the body back; the step's contacts may nudge it
        // within a tick, never further.
        const QKVector &p = car->body->current->position;
        ASSERT_NEAR(p.x, car->heldPosition[0], 1.0f) << "tick " << i;
        ASSERT_NEAR(p.z, car->heldPosition[2], 1.0f) << "tick " << i;
        const int32_t burnt =
            int32_t(lrintf((car->throttle * 0.9f + 0.1f) * w * 10.185916f * 1.0f));
        ASSERT_EQ(fuel - car->fuel, burnt) << "tick " << i;
        fuel = car->fuel;
        const float d0 = car->carData->data.blocks[0].v[32], d1 = car->carData->data.blocks[1].v[32];
        ASSERT_EQ(car->body->mass, d0 + (d1 - d0) * (float(car->fuel) / 12672000.0f)) << "tick " << i;
        const bool now = car->flags & 0x100u;
        toggles += now != limited;
        limited = now;
        top = std::max(top, car->engineSpeed);
        EXPECT_EQ(computer->throttle, 0.0f);
    }
    EXPECT_NEAR(revLimit, 30.36873f, 1e-5f) << "14500 rpm";
    EXPECT_GT(top, revLimit) << "revs to the limiter";
    EXPECT_LE(top, 31.415928f) << "and never past 15000 rpm";
    EXPECT_GE(toggles, 4u) << "the rev flag toggles";
    EXPECT_EQ(car->flags2 & 0x800u, 0u) << "the engine holds";
    EXPECT_NEAR(car->body->current->position.y, mRoad[0] + RestHeight(car), 200.0f);
}

// Crash sounds of the car's instances of "Sound\\GlobSnd" entries 1 to 3.
uint32_t CrashSounds(QKObjectHandle car, float *volume)
{
    uint32_t n = 0;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s))
        if (s->owner == car && s->bank == gGlobalSoundBank && s->entry >= 1 && s->entry <= 3) {
            n++;
            *volume = s->volume;
        }
    return n;
}

TEST_F(CarTexasTest, AHardLandingSoundsOneCrashUntilItEnds)
{
    const std::vector<int16_t> tone = SoundTestSine(22050, 22050, 300.0);
    gGlobalSoundBank = QKSoundBankLoad(WriteBank("GlobSnd", {{SOUNDBANK_FLAG_3D, false, 22050, tone},
                                                             {SOUNDBANK_FLAG_3D, false, 22050, tone},
                                                             {SOUNDBANK_FLAG_3D, false, 22050, tone},
                                                             {SOUNDBANK_FLAG_3D, false, 22050, tone},
                                                             {SOUNDBANK_FLAG_3D, false, 22050, tone}})
                                           .c_str());
    ASSERT_NE(gGlobalSoundBank, QK_MEMORY_NONE);
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 100000.0f);  // 10 m up
    float volume = 0.0f, impact = 0.0f;
    uint32_t most = 0;
    for (uint32_t i = 0; i < 150; i++) {
        impact = std::max(impact, car->body->normalImpulseSum);
        Tick(kNeutral);
        most = std::max(most, CrashSounds(car->handle, &volume));
    }
    ASSERT_GT(impact, 1000000.0f) << "a hard landing";
    EXPECT_EQ(most, 1u) << "one crash at a time";
    EXPECT_NE(car->flags2 & CAR2_CRASH_SOUND, 0u);
    EXPECT_GT(volume, 0.8f);
    EXPECT_LE(volume, 1.0f);
    // When it ends the next crash may sound.
    QKSoundStopOwner(car->handle);
    EXPECT_EQ(car->flags2 & CAR2_CRASH_SOUND, 0u);
    QKGameObjectDestroyAll();
    QKSoundBankFree(gGlobalSoundBank);
    gGlobalSoundBank = QK_MEMORY_NONE;
}

}  // namespace
