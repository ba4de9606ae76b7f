// Demo cars on the road of "Tracks\Texas" (its "N" part's collision
// polygons), through the car tick, the wheels' ground probe and the engine's
// dynamics step: a car dropped at grid spot 0 settles on its springs at its
// ride height, its body off the road; held on the grid at full throttle it revs against its
// limiter; a hard landing sounds one crash; driven flat out with automatic
// gears and steered at the racing line it goes through its gears and holds
// the banked turns for three laps, twice bit for bit; with realism on,
// shifting up from its limiter at full throttle it keeps its engine; from 150 mph full
// brake locks a wheel and stops it; with damage on, nose first into the
// outside wall at 150 mph it sheds its front wing, which falls as a part,
// comes to rest on the track and sleeps.
#include "engine/QKCollide.h"
#include "engine/QKDynamicsStep.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarContact.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPart.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/track/TrackMaterials.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/game/TexasRoad.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kNeutral = 1u << 20;
constexpr uint32_t kFullThrottle = 31u << 10;
constexpr uint32_t kFullBrake = 31u << 15;
constexpr float kMph = 89.38889f;

class CarTexasTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        ASSERT_TRUE(mRoad.LoadDemo()) << "the demo oval's N part";
        CarRenderClassInit();
        QKGameObjectClassRegister(&gCarPartClass);
        gQKCurrentTime = 1000;
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    }
    void TearDown() override
    {
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gCarPartClass);
        CarRenderClassShutdown();
        mRoad.Unload();
        CarWorldTest::TearDown();
    }

    // The demo oval's grid spot n (two by two behind the start line), its
    // road point and heading.
    static double SpotDistance(uint32_t n)
    {
        return DemoOvalGet().gates[0].distance - 80000.0 - (n / 2) * 110000.0 - (n % 2) * 30000.0;
    }
    static DemoOvalSample Spot(uint32_t n, DemoOvalVec *at)
    {
        const DemoOvalSample s = DemoOvalGet().Sample(SpotDistance(n));
        *at = DemoOval::At(s, (n % 2) ? 0.45 : -0.45);
        return s;
    }

    // A race car of driver slot slot at grid spot slot, its wheel mounts
    // drop above the road.
    CarRecord *Place(uint32_t slot, uint32_t controller, float drop, uint32_t flags = 0x80000)
    {
        QKGameObject *o = Create(slot, 7, controller, flags, 0x400);
        EXPECT_NE(o, nullptr);
        CarRecord *car = Car(o);
        // What game control does with a slot's start record: the drive
        // layout marks the driven wheels.
        CarApplyStartRecord(car, car->startRecord);
        DemoOvalVec at;
        Spot(slot, &at);
        TexasPlace(car, SpotDistance(slot), (slot % 2) ? 0.45 : -0.45);
        if (drop != 0.0f) {
            QKVector p = car->body->current->position;
            p.y += drop;
            QKDynamicsSetPosition(car->body, &p);
        }
        car->heldPosition[0] = float(at.x), car->heldPosition[2] = float(at.z);
        gDriverSlots[slot] = {int32_t(slot), o->handle, 0, -1};
        mObjects[slot] = o;
        mRoadY[slot] = float(at.y);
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
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gCarPartClass) CarPartUpdate(o);
        gQKCurrentTime += 20;
        QKDynamicsUpdate(mDynamics);
    }

    int32_t NearestNode(const QKVector &p) { return TexasNearestNode(p, &mNode); }
    uint32_t Drive(const CarRecord *car) { return TexasDrive(car, &mNode); }

    // The car's lateral coordinate at its nearest node: -1 and +1 the edges.
    float Lateral(const CarRecord *car)
    {
        const DemoOval &o = DemoOvalGet();
        const QKVector &p = car->body->current->position;
        const DemoOvalSample s = o.Node(NearestNode(p));
        const double d = (p.x - s.centre.x) * s.lateral.x + (p.z - s.centre.z) * s.lateral.z;
        const double flat = std::sqrt(s.lateral.x * s.lateral.x + s.lateral.z * s.lateral.z);
        return float(d / flat / (s.width * 0.5));
    }

    QKGameObject *mDynamics = nullptr;
    QKGameObject *mObjects[2] = {};
    TexasRoad mRoad;
    float mRoadY[2] = {};
    int32_t mNode = 0;
};

TEST_F(CarTexasTest, ADemoCarDropsOntoItsWheelsAndSettlesAtItsRideHeight)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 3000.0f);
    for (uint32_t i = 0; i < 250; i++) Tick(kNeutral);
    for (uint32_t w = 0; w < 4; w++) {
        EXPECT_NE(car->wheelFlags[w] & 0x40, 0u) << "wheel " << w << " on the road";
        EXPECT_EQ(car->wheelSurface[w], MaterialsEntryOfId(1)) << "the road's material";
        // At rest a spring carries the wheel's share of the weight: its
        // compression is the static deflection, the rest of its travel is
        // the set-up's ride height of 500 (0.05 m).
        EXPECT_NEAR(car->wheelProbeLength[w] - car->wheelHeight[w], 500.0f, 60.0f) << w;
    }
    const float weight = car->body->mass * 39.24f;
    EXPECT_NEAR(car->wheelLoad[0] + car->wheelLoad[1] + car->wheelLoad[2] + car->wheelLoad[3], weight,
                weight * 0.02f);
    // Below 0.1 mph a tyre has no slip angle and so no side grip: on the
    // banking the car creeps down at about that speed, no faster.
    EXPECT_LT(std::fabs(car->body->velocity.y), 2.0f);
    EXPECT_LT(car->speed, 12.0f);
    EXPECT_EQ(car->body->contacts[0].flags & QKCONTACT_ACTIVE, 0) << "the body itself stays off the road";
    EXPECT_EQ(car->body->maskB, 253) << "all four wheels down";
}

TEST_F(CarTexasTest, AHeldCarRevsAgainstItsLimiterBurningFuelAndAComputerCarGetsNoThrottle)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f);
    CarRecord *computer = Place(1, CONTROLLER_AI, 0.0f);
    ASSERT_NE(car->flags2 & CAR2_FUEL_MASS, 0u);
    for (uint32_t i = 0; i < 100; i++) Tick(kNeutral);

    car->heldPosition[0] = car->body->current->position.x, car->heldPosition[2] = car->body->current->position.z;
    gCarsHeld = 1;
    const float revLimit = car->revLimit;
    uint32_t cuts = 0;
    float top = 0.0f;
    int32_t fuel = car->fuel;
    const float inertia = car->setupBlock->v[74] * 1e8f;
    for (uint32_t i = 0; i < 600; i++) {
        const float before = car->engineSpeed;
        Tick(kNeutral | kFullThrottle);
        ASSERT_EQ(car->clutch, 0.0f) << "held: the clutch is open";
        // Fuel burns at the speed the open clutch let the engine reach in
        // this tick: its torque's gain, but never past the limiter.
        const float gained = before + 1.0f * car->engineTorque / inertia;
        const float w = car->engineTorque > 0.0f ? std::min(gained, std::max(before, revLimit)) : gained;
        const QKVector &p = car->body->current->position;
        // The tick puts the body back; within a step it may creep down the
        // banking, never further.
        ASSERT_NEAR(p.x, car->heldPosition[0], 5.0f) << "tick " << i;
        ASSERT_NEAR(p.z, car->heldPosition[2], 5.0f) << "tick " << i;
        const int32_t burnt = int32_t(lrintf((car->throttle * 0.9f + 0.1f) * w * 10.185916f * 1.0f));
        ASSERT_EQ(fuel - car->fuel, burnt) << "tick " << i;
        fuel = car->fuel;
        const float d0 = car->carData->data.blocks[0].v[32], d1 = car->carData->data.blocks[1].v[32];
        ASSERT_EQ(car->body->mass, d0 + (d1 - d0) * (float(car->fuel) / 12672000.0f)) << "tick " << i;
        // At the limiter the ignition is cut: the flag is up, and the
        // engine falls back from it at full throttle.
        if (car->engineSpeed == revLimit) {
            EXPECT_NE(car->flags & 0x100u, 0u) << "tick " << i;
        }
        cuts += car->engineSpeed < before && before == revLimit;
        top = std::max(top, car->engineSpeed);
        EXPECT_EQ(computer->throttle, 0.0f);
    }
    EXPECT_NEAR(revLimit, 30.36873f, 1e-5f) << "14500 rpm";
    EXPECT_EQ(top, revLimit) << "revs to the limiter, never past it";
    EXPECT_GE(cuts, 4u) << "the limiter cuts again and again";
    EXPECT_EQ(car->flags2 & 0x800u, 0u) << "the engine holds";
    EXPECT_NEAR(car->body->current->position.y - mRoadY[0], -car->wheelMount[0].y + 500.0f, 150.0f);
}

// Crash sounds of the car's instances of "Sound\\GlobSnd" entries 1 to 4.
uint32_t CrashSounds(QKObjectHandle car, float *volume)
{
    uint32_t n = 0;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s))
        if (s->owner == car && s->bank == gGlobalSoundBank && s->entry >= 1 && s->entry <= 4) {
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
    float volume = 0.0f;
    uint32_t most = 0;
    for (uint32_t i = 0; i < 150; i++) {
        Tick(kNeutral);
        most = std::max(most, CrashSounds(car->handle, &volume));
    }
    EXPECT_EQ(most, 1u) << "one crash at a time";
    EXPECT_NE(car->flags2 & CAR2_CRASH_SOUND, 0u);
    EXPECT_GE(volume, 0.8f);
    EXPECT_LE(volume, 1.0f);
    // When it ends the next crash may sound.
    QKSoundStopOwner(car->handle);
    EXPECT_EQ(car->flags2 & CAR2_CRASH_SOUND, 0u);
    QKGameObjectDestroyAll();
    QKSoundBankFree(gGlobalSoundBank);
    gGlobalSoundBank = QK_MEMORY_NONE;
}

// A crash sounds one at a time until the sound device has played it; the
// shared random sequence (contacts, damage, the AI draw from it) is drawn at
// every hard impact all the same, so a landing leaves it where it does
// without a bank, whenever the device ends the sound.
TEST_F(CarTexasTest, TheSharedRandomSequenceDoesNotFollowTheCrashSounds)
{
    // Longer than both landings take.
    const std::vector<int16_t> tone = SoundTestSine(220500, 22050, 300.0);
    struct Landing {
        uint32_t seed = 0, hardImpacts = 0;
        bool sounding = false;
    };
    auto land = [&](bool bank) {
        if (bank)
            gGlobalSoundBank = QKSoundBankLoad(
                WriteBank("GlobSnd", std::vector<SoundBankSound>(5, {SOUNDBANK_FLAG_3D, false, 22050, tone})).c_str());
        gQKCurrentTime = 1000;
        if (!mDynamics) gDynamicsWorld = mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        CrtSrand(99);
        CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 100000.0f);  // 10 m up
        Landing l;
        for (uint32_t drop = 0; drop < 2; drop++) {
            if (drop) {
                // Lifted 10 m again while the first crash sounds.
                QKMatrix m = car->body->current->matrix;
                m.m[3][1] += 100000.0f;
                CarPlaceAt(car, &m, 0);
            }
            for (uint32_t i = 0; i < 150; i++) {
                Tick(kNeutral);
                l.hardImpacts += car->body->normalImpulseSum > 1000000.0f ? 1 : 0;
            }
        }
        l.seed = CrtGetSeed();
        l.sounding = (car->flags2 & CAR2_CRASH_SOUND) != 0;
        QKGameObjectDestroyAll();
        mObjects[0] = nullptr;
        mDynamics = gDynamicsWorld = nullptr;
        QKSoundBankFree(gGlobalSoundBank);
        gGlobalSoundBank = QK_MEMORY_NONE;
        return l;
    };
    const Landing quiet = land(false), heard = land(true);
    ASSERT_GE(heard.hardImpacts, 2u) << "a landing that hits hard more than once";
    EXPECT_EQ(heard.hardImpacts, quiet.hardImpacts);
    EXPECT_TRUE(heard.sounding) << "the first crash still sounds at the second";
    EXPECT_FALSE(quiet.sounding);
    EXPECT_EQ(heard.seed, quiet.seed);
}

struct LapRun {
    std::vector<uint32_t> lapTicks;
    int32_t topGear = 0;
    float topSpeed = 0.0f, worstLateral = 0.0f;
    uint32_t checksum = 0;
    QKVector position{};
};

TEST_F(CarTexasTest, ThreeLapsFlatOutHoldTheBankedTurnsAndRepeatBitForBit)
{
    const DemoOval &o = DemoOvalGet();
    auto run = [&]() {
        LapRun r;
        gQKCurrentTime = 1000;
        if (!mDynamics) gDynamicsWorld = mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f);
        mNode = int32_t((o.gates[0].distance - 80000.0) / o.nodeSpacing);
        for (uint32_t i = 0; i < 50; i++) Tick(kNeutral);
        int32_t last = mNode;
        uint32_t ticks = 0;
        bool timing = false;
        for (uint32_t i = 0; i < 20000 && r.lapTicks.size() < 3; i++) {
            Tick(Drive(car));
            ticks++;
            const int32_t node = NearestNode(car->body->current->position);
            // A lap ends where the nearest node wraps to node 0, just before
            // the start line; the grid stands behind it, so timing starts at
            // the first wrap.
            if (node < last - o.nodeCount / 2) {
                if (timing) r.lapTicks.push_back(ticks);
                timing = true;
                ticks = 0;
            }
            last = node;
            r.topGear = std::max(r.topGear, int32_t(car->gear));
            r.topSpeed = std::max(r.topSpeed, car->speed);
            r.worstLateral = std::max(r.worstLateral, std::fabs(Lateral(car)));
            r.checksum = r.checksum * 31u + QKDynamicsChecksum(car->body);
        }
        r.position = car->body->current->position;
        QKGameObjectDestroyAll();
        mObjects[0] = nullptr;
        mDynamics = gDynamicsWorld = nullptr;
        return r;
    };
    const LapRun first = run();
    ASSERT_EQ(first.lapTicks.size(), 3u) << "three laps";
    for (uint32_t t : first.lapTicks) {
        EXPECT_LT(t, 2500u) << "a lap of 1.5 miles in under 50 s";
        std::printf("lap %.2f s\n", double(t) * 0.02);
    }
    std::printf("top speed %.1f mph, gear %d, worst lateral %.3f\n", double(first.topSpeed / kMph), first.topGear,
                double(first.worstLateral));
    EXPECT_EQ(first.topGear, 7) << "through every gear";
    EXPECT_LT(first.worstLateral, 1.0f) << "on the road all the way";
    const LapRun second = run();
    EXPECT_EQ(second.lapTicks, first.lapTicks);
    EXPECT_EQ(second.checksum, first.checksum) << "bit for bit";
    EXPECT_EQ(std::memcmp(&second.position, &first.position, sizeof(QKVector)), 0);
}

// With its engine free to blow (realism on), the demo Racer driven flat out
// holds each gear until it rides its limiter (14500 rpm, 30.36873 radians a
// tick), then asks for the next gear at full throttle just below it: the
// tick the shift starts opens the clutch with the throttle still full, and
// the free engine must not gain the 500 rpm to 15000 rpm (31.415928) in it,
// nor at the launch in first, where the clutch closed on spinning wheels
// leaves the engine only its own and the wheels' inertia.
TEST_F(CarTexasTest, ShiftingUpFromTheLimiterAtFullThrottleKeepsTheEngineWhole)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f);
    car->flags |= 0x20000u;
    ASSERT_EQ(gRaceOptions[0] & 0x400u, 0u) << "breakdowns on";
    mNode = int32_t((DemoOvalGet().gates[0].distance - 80000.0) / DemoOvalGet().nodeSpacing);
    for (uint32_t i = 0; i < 50; i++) Tick(kNeutral);
    EXPECT_NEAR(car->revLimit, 30.36873f, 1e-5f) << "14500 rpm";
    uint32_t shifts = 0;
    for (uint32_t gear = 2; gear < 7; gear++) {
        SCOPED_TRACE(testing::Message() << "up from gear " << gear);
        auto word = [&](uint32_t g) { return (Drive(car) & ~(7u << 20)) | (g << 20); };
        // Held in the gear until it has hit its limiter and is climbing back
        // to it with the rev flag clear, within 50 rpm and not past it, so
        // that the shift's first tick runs the free engine at full power.
        bool limited = false, ready = false;
        for (uint32_t i = 0; i < 3000 && !ready; i++) {
            Tick(word(gear));
            ASSERT_EQ(car->flags2 & 0x800u, 0u) << "tick " << i << " in the gear: the engine blew";
            limited |= (car->flags & 0x100u) != 0;
            const float w = car->engineSpeed;
            ready = limited && !(car->flags & 0x100u) && w > 30.36873f - 0.1047198f && w <= 30.36873f;
        }
        if (!ready) break;  // this gear's limiter lies beyond the car's top speed
        ASSERT_EQ(car->gear, gear);
        for (uint32_t i = 0; i < 8; i++) {
            Tick(word(gear + 1));
            ASSERT_EQ(car->flags2 & 0x800u, 0u) << "tick " << i << " of the shift: the engine blew";
            ASSERT_LE(car->engineSpeed, 31.415928f) << "tick " << i;
            ASSERT_GT(car->engineSpeed, 0.0f) << "tick " << i;
        }
        EXPECT_EQ(car->gear, gear + 1);
        shifts++;
    }
    EXPECT_EQ(shifts, 5u) << "first to seventh, each from its limiter";
    EXPECT_EQ(car->damageLevel, 0);
}

TEST_F(CarTexasTest, FullBrakeFrom150MphLocksAWheelAndStopsTheCar)
{
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f);
    mNode = int32_t((DemoOvalGet().gates[0].distance - 80000.0) / DemoOvalGet().nodeSpacing);
    for (uint32_t i = 0; i < 50; i++) Tick(kNeutral);
    uint32_t i = 0;
    while (car->speed < 150.0f * kMph && i++ < 5000) Tick(Drive(car));
    ASSERT_GE(car->speed, 150.0f * kMph);
    bool locked = false;
    uint32_t ticks = 0;
    while (car->speed > 0.5f * kMph && ticks++ < 3000) {
        const uint32_t word = (Drive(car) & ~(kFullThrottle | 0x700000u)) | kFullBrake | (uint32_t(car->gear) << 20);
        Tick(word);
        for (uint8_t f : car->wheelFlags) locked = locked || (f & 0x04);
    }
    EXPECT_TRUE(locked) << "a wheel locks";
    EXPECT_LT(car->speed, 0.5f * kMph) << "and the car stops";
    std::printf("stopped from 150 mph in %.2f s\n", double(ticks) * 0.02);
}

TEST_F(CarTexasTest, NoseFirstIntoTheWallAt150MphTheFrontWingComesOffAndComesToRest)
{
    const DemoOval &o = DemoOvalGet();
    CarRecord *car = Place(0, CONTROLLER_LOCAL_PLAYER, 0.0f, 0x80000 | 0x20000);
    ASSERT_NE(car->model.flags & CAR_MODEL_DEFORMATION_ON, 0u);
    const int32_t wing = CarModelPartOrdinal(&car->model, CAR_PART_WING_F);
    ASSERT_GE(wing, 0);
    for (uint32_t i = 0; i < 50; i++) Tick(kNeutral);
    // On the front straight, halfway to the outer edge (lateral -1), turned
    // 15 degrees toward it and moving at 150 mph along its nose: it crosses
    // the pit lane's mouth to the pit wall, some 7 m out (about 21 ticks).
    // (At 12 degrees the front wheel takes the hit: the car glances off,
    // crosses the road and leaves its wing at the inner wall, 100 ticks on.)
    const double distance = SpotDistance(0) + 300000.0;
    TexasPlace(car, distance, -0.5);
    const DemoOvalSample lap = o.Sample(distance);
    const double a = 0.26179939;
    const double len = std::sqrt(lap.lateral.x * lap.lateral.x + lap.lateral.z * lap.lateral.z);
    const float fx = float(lap.forward.x * std::cos(a) - lap.lateral.x / len * std::sin(a));
    const float fz = float(lap.forward.z * std::cos(a) - lap.lateral.z / len * std::sin(a));
    QKMatrix &m = car->frame->local;
    m.m[0][0] = fz, m.m[0][2] = -fx;
    m.m[2][0] = fx, m.m[2][2] = fz;
    QKFrameInvalidate(car->frame);
    QKDynamicsSyncFromFrame(car->body);
    const float v = 150.0f * kMph;
    car->body->velocity = {fx * v, 0.0f, fz * v, 0.0f};
    for (uint32_t w = 0; w < 4; w++) car->wheelSpin[w] = v / car->wheelRadius[w];
    CarSetGear(car, 7);
    // Its engine turns with its driven wheels, as in a car running at 150 mph
    // in seventh, not at idle (the clutch would spin it up by braking the
    // rear wheels).
    car->shaftSpeed = (car->wheelSpin[2] + car->wheelSpin[3]) * 0.5f;
    car->engineSpeed = car->shaftSpeed * car->gearRatio;

    ControlWord straight = kFullThrottle | (7u << 20);
    CarControlPackSteer(&straight, 0.0f);
    uint32_t ticks = 0;
    while (car->model.parts[wing].state == CAR_PART_ATTACHED && ticks++ < 200) Tick(straight);
    ASSERT_NE(car->model.parts[wing].state, CAR_PART_ATTACHED) << "the front wing breaks off";
    EXPECT_LT(ticks, 40u) << "at the wall it meets first";
    EXPECT_NE(car->flags3 & 0x20u, 0u) << "against the wall";
    EXPECT_EQ(car->model.parts[wing].damage, 1.0f);
    QKGameObject *part = QKGameObjectGetRecord(uint32_t(car->model.parts[wing].state) & 0xffffu);
    ASSERT_EQ(part->objectClass, &gCarPartClass);
    EXPECT_EQ(gCarPartCount, 1u);
    RigidBody *body = CarPartRecordOf(part)->body;
    const float broke = body->current->position.y;
    std::printf("the wing broke off after %u ticks at the wall\n", ticks);

    // The car brakes; the wing tumbles down onto the road and sleeps.
    uint32_t rest = 0;
    while (!body->asleep && rest++ < 3000)
        Tick(kFullBrake | (uint32_t(car->gear) << 20));
    EXPECT_TRUE(body->asleep) << "asleep after " << rest << " ticks";
    const float y = body->current->position.y;
    EXPECT_LE(y, broke + 1.0f);
    EXPECT_LT(std::fabs(body->velocity.y), 1.0f);
    const DemoOvalVec ground = DemoOval::At(o.Sample((NearestNode(body->current->position) + 0.5) * o.nodeSpacing), 0.0);
    EXPECT_GT(y, float(ground.y) - 30000.0f) << "on the track, not through it";
    std::printf("the wing came to rest after %u ticks\n", rest);

    // With five parts alive a sixth break-off makes no object.
    for (uint32_t k = 0; k < 4; k++) {
        CarPartSpawn s{};
        s.instance = &car->model;
        s.partIndex = int8_t(wing);
        s.liveryTextureSet = 255;
        QKMatrixIdentity(&s.matrix);
        s.matrix.m[3][1] = 1.0e6f;
        s.mass = 8.0f;
        ASSERT_EQ(QKGameObjectCreateAfter(&gCarPartClass, CarPartSpawnArgument(&s), mObjects[0])->objectClass,
                  &gCarPartClass);
    }
    EXPECT_EQ(gCarPartCount, 5u);
    const int32_t rear = CarModelPartOrdinal(&car->model, CAR_PART_WING_R);
    ASSERT_GE(rear, 0);
    CarBreakPart(car, CAR_PART_WING_R);
    EXPECT_EQ(gCarPartCount, 5u);
    EXPECT_EQ(car->model.parts[rear].damage, 1.0f);
    EXPECT_EQ(car->model.parts[rear].state, CAR_PART_ATTACHED) << "counts as broken, stays on the car";
}

}  // namespace
