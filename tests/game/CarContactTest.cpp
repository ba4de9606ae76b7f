// The contact callback fed synthetic contact records: a car body of eight
// box points and four wheel points (8 to 11) whose model has one part, the
// rear-left wheel (wheel 2; its loss is damage level 3), owning collision vertex 0 with a break energy of 500000.
// Wheel points load and shake only; hard hits stop, burn, damage, bend and
// take off wheels and raise the caution by the race options; gear breaks
// follow their order and wrap; the blame of a hit passes along a chain of
// computer cars; the hitter of a damaged car is black-flagged for 2 laps;
// sparks stop at five and saturate their velocity words.
#include "engine/QKForceFeedback.h"
#include "game/cars/CarContact.h"
#include "game/cars/CarContactStubs.h"
#include "game/cars/DriverFigure.h"
#include "game/cars/CarEffectsStubs.h"
#include "tests/game/ParticlePoolFixture.h"
#include "game/cars/CarOpsStubs.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceRules.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "game/view/Speech.h"
#include "tests/game/CarTickFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The phrases the pit radio asked of speech: its report of a hit (195) or
// of a car finished by damage (196).
std::vector<int32_t> sRadioSaid;
void RecordRadio(int32_t phrase, int32_t) { sRadioSaid.push_back(phrase); }

constexpr uint32_t kHitState = 0x10000000;

class CarContactTest : public CarTickTest {
protected:
    void SetUp() override
    {
        CarTickTest::SetUp();
        Body(car);
        std::memset(static_cast<void *>(&mModel), 0, sizeof mModel);
        mModel.collisionVertexCount = 8;
        for (int32_t &p : mModel.collisionVertexPart) p = -1;
        mModel.collisionVertexPart[0] = 0;
        mModel.partCount = 1;
        mModel.parts[0].id = CAR_PART_WHEEL_RL;
        mModel.parts[0].breakEnergy = 500000.0f;
        for (int32_t &o : mModel.partOfId) o = -1;
        mModel.partOfId[CAR_PART_WHEEL_RL] = 0;
        car->model.model = &mModel;
        Reset();
        gViewedDriver = -1;
        QKInputForceInit();
        mDevice.flags = QKINPUT_FLAG_FORCE_ON;
        QKInputForceSetDevice(&mDevice);
        QKInputForceEnable(0, 1);
    }
    void TearDown() override
    {
        QKInputForceSetDevice(nullptr);
        CarTickTest::TearDown();
    }
    // The car undamaged, its model's part attached, no options.
    void Reset()
    {
        for (CarModelPartState &s : car->model.parts) s = {0.0f, CAR_PART_ATTACHED, {}};
        car->flags = CAR_REALISM;
        car->flags2 = 0;
        for (float &m : car->mechanicalDamage) m = 0.0f;
        for (uint32_t w = 0; w < 4; w++) car->wheelFlags[w] = 0, car->wheelDamage[w] = 0.0f;
        ParticleStubClear();
        gQKCurrentTime = 8000;  // (t / 20) & 3 = 0, (t / 20) % 3 = 1
        gRaceOptions[0] = 0;
    }
    static void Body(CarRecord *c)
    {
        if (!c->body) c->body = QKDynamicsCreateBody(nullptr);
        c->body->owner = c->handle;
        c->body->pointCount = 0;
        for (uint32_t i = 0; i < 12; i++) {
            const QKVector p = {i & 1 ? -9000.0f : 9000.0f, i & 2 ? -2000.0f : 4000.0f, i & 4 ? -20000.0f : 20000.0f,
                                1.0f};
            QKDynamicsAddPoint(c->body, &p, 1.0f, nullptr);
        }
    }
    // A contact of point `point` (-1 the other side of a pair): a wall
    // facing -x, or the floor, or another car's body.
    static BodyContact Contact(int32_t point, bool floor = false, QKObjectHandle other = QK_NO_OBJECT)
    {
        BodyContact c{};
        c.pointIndex = int8_t(point);
        c.surface = 0xff;
        c.point = {1000.0f, 0.0f, 0.0f, 1.0f};
        c.normal = floor ? QKVector{0.0f, 1.0f, 0.0f, 0.0f} : QKVector{-1.0f, 0.0f, 0.0f, 0.0f};
        if (other != QK_NO_OBJECT) {
            c.flags = QKCONTACT_MOVING;
            c.nodeTag = 3;
            c.otherHandle = other;
        }
        return c;
    }
    void Hit(CarRecord *c, BodyContact contact, float impulse, float slide = 0.0f)
    {
        CarContactCallback(c->body, &contact, impulse, slide);
    }
    float Vibration()
    {
        float a, b;
        QKInputForceGetVibration(0, &a, &b);
        return b;
    }

    CarModelRecord mModel;
    InputDevice mDevice{};
};

TEST_F(CarContactTest, AWheelPointLoadsItsWheelAndShakesItButNeverDamagesOrMarksTheCar)
{
    gDriverSlots[0].inputIndex = 0;
    Hit(car, Contact(9), 3000000.0f);
    EXPECT_EQ(car->wheelExtraLoad[1], 3000000.0f) << "point 9 is wheel 1";
    EXPECT_EQ(car->flags3 & 0x60u, 0u) << "no wall or ground bit";
    EXPECT_EQ(car->flags2 & 0x1000u, 0u) << "no fire";
    EXPECT_EQ(car->mechanicalDamage[0] + car->mechanicalDamage[1] + car->mechanicalDamage[2], 0.0f);
    EXPECT_EQ(car->model.parts[0].damage, 0.0f);
    EXPECT_EQ(ParticleStubCount(), 0u) << "no sparks";
    EXPECT_EQ(Vibration(), 1.0f) << "the wheel shakes";

    // 0xff, the other side of a pair, is no wheel point.
    Hit(car, Contact(-1), 3000000.0f);
    for (float l : car->wheelExtraLoad) EXPECT_NE(l, 6000000.0f);
    EXPECT_EQ(car->flags3 & 0x60u, 0x20u) << "a wall";
    EXPECT_NE(car->flags2 & 0x1000u, 0u) << "a hard hit burns";
    gDriverSlots[0].inputIndex = -1;
}

TEST_F(CarContactTest, HardHitsStopBurnDamageAndRaiseTheCautionByTheRaceOptions)
{
    struct Case {
        const char *name;
        uint32_t options, flags;
        int32_t point;
        float impulse;
        bool stopped, fire;
        float mechanical;          // channel 0
        uint8_t wheelFlags;        // of wheel 2
        float wheelDamage;
        bool caution;
    };
    const Case cases[] = {
        {"below a hard hit", 0, 0x20000, 0, 500000.0f, false, false, 0.0f, 0x00, 0.0f, false},
        {"bends the wheel", 0, 0x20000, 0, 600000.0f, false, false, 0.0f, 0x80, 0.2f, false},
        {"a very hard hit burns and takes the wheel off", 0, 0x20000, 0, 3000000.0f, false, true, 1.0f, 0x82, 1.0f,
         false},
        {"0x400: bent, never off, no fire, no mechanics", 0x400, 0x20000, 0, 3000000.0f, false, false, 0.0f, 0x80, 1.0f,
         false},
        {"0x100 stops a computer car", 0x100, 0x20000, 0, 3000000.0f, true, true, 1.0f, 0x82, 1.0f, false},
        {"0x100 leaves a human car", 0x100, 0x20002, 0, 3000000.0f, false, true, 1.0f, 0x82, 1.0f, false},
        {"0x100 needs more than 2500000", 0x100, 0x20000, 3, 2500000.0f, false, false, 0.8f, 0x00, 0.0f, false},
        {"0x200 stops a badly damaged car", 0x200, 0x20002, 0, 1000000.0f, true, false, 0.0f, 0x82, 1.0f, false},
        {"0x1000000 raises the caution", 0x1000000, 0x20000, 0, 1000000.0f, false, false, 0.0f, 0x82, 1.0f, true},
        {"damage off: no damage, no caution", 0x1000000, 0, 0, 3000000.0f, false, false, 0.0f, 0x00, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        gRaceOptions[0] = c.options;
        car->flags = c.flags;
        RaceControlSetState(1);
        Hit(car, Contact(c.point), c.impulse);
        EXPECT_EQ((car->flags & 0x2000u) != 0, c.stopped);
        EXPECT_EQ((car->flags2 & 0x1000u) != 0, c.fire);
        EXPECT_NEAR(car->mechanicalDamage[0], c.mechanical, 1e-6f);
        EXPECT_EQ(car->wheelFlags[2] & 0x82, c.wheelFlags);
        EXPECT_NEAR(car->wheelDamage[2], c.wheelDamage, 1e-6f);
        EXPECT_EQ(RaceControlGetState() == 2, c.caution);
        EXPECT_EQ((RaceFlagsMask(5) & (1u << RACE_FLAG_YELLOW)) != 0, c.caution) << "for every car";
        RaceFlagClear(RACE_FLAG_YELLOW, -1);
    }
}

TEST_F(CarContactTest, ABadlyDamagedViewedCarCallsItsPitAndAReplayedHumanEndsTheSession)
{
    struct Case {
        uint32_t options;
        float impulse;
        uint32_t event;  // pit-radio event, 0 none
    };
    // Level 1 (the wheel bent), then level 3 (the wheel off) with and
    // without option 0x2000.
    const Case cases[] = {{0, 600000.0f, 2}, {0, 1000000.0f, 2}, {0x2000, 1000000.0f, 6}};
    gViewedDriver = 0;
    void (*const speech)(int32_t, int32_t) = gSpeechSayHook;
    gSpeechSayHook = RecordRadio;
    const uint32_t sessionFlags = gSessionFlags;
    for (const Case &c : cases) {
        Reset();
        gRaceOptions[0] = c.options;
        gSessionFlags = sessionFlags | 0x400;
        sRadioSaid.clear();
        Hit(car, Contact(0), c.impulse);
        const int32_t closing = c.event == 6 ? 196 : 195;
        EXPECT_EQ(std::count(sRadioSaid.begin(), sRadioSaid.end(), 195) +
                      std::count(sRadioSaid.begin(), sRadioSaid.end(), 196),
                  1);
        EXPECT_EQ(std::count(sRadioSaid.begin(), sRadioSaid.end(), closing), 1) << "event " << c.event;
    }
    gSessionFlags = sessionFlags;
    gSpeechSayHook = speech;
    gViewedDriver = -1;

    Reset();
    car->flags |= CAR_HUMAN;
    gRaceOptions[0] = 0x200;
    gSessionFlags = 8;
    gPendingSessionRequest = 0;
    gQKRunAbort = 0;
    Hit(car, Contact(0), 1000000.0f);
    EXPECT_EQ(gPendingSessionRequest, 1u) << "the next session";
    EXPECT_EQ(gQKRunAbort, 1u);
    gSessionFlags = 0;
    gQKRunAbort = 0;
}

TEST_F(CarContactTest, GearBreaksFollowTheirOrderAndWrapPastBrokenGears)
{
    // Time 20 x (4m + 3): channel 3, order entry m mod 6.
    struct Case {
        uint32_t m;
        uint32_t broken;  // gear bits already broken
        uint32_t breaks;  // the bit that breaks
    };
    const Case cases[] = {
        {0, 0, 0x2000u << 3},
        {1, 0, 0x2000u << 5},
        {0, 0x2000u << 3, 0x2000u << 5},
        {4, (0x2000u << 0) | (0x2000u << 4), 0x2000u << 3},  // entries 4 and 5 broken: wraps to entry 0
        {5, 0x2000u << 4, 0x2000u << 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m);
        car->flags2 = c.broken;
        car->mechanicalDamage[0] = car->mechanicalDamage[1] = car->mechanicalDamage[2] = 0.0f;
        gQKCurrentTime = 20 * (4 * c.m + 3);
        CarAddMechanicalDamage(car, 0.5f);
        EXPECT_EQ(car->flags2 & 0x7e000u, c.broken | c.breaks) << "gears 2 to 7";
        EXPECT_EQ(car->mechanicalDamage[0] + car->mechanicalDamage[1] + car->mechanicalDamage[2], 0.0f);
    }
    // Small amounts and a gearbox with nothing left go to the three channels.
    car->flags2 = 0;
    gQKCurrentTime = 20 * 5;  // (t / 20) % 3 = 2
    CarAddMechanicalDamage(car, 0.4f);
    EXPECT_EQ(car->mechanicalDamage[2], 0.4f);
    car->flags2 = 0xfe000u;
    gQKCurrentTime = 20 * 3;  // & 3 would be 3; % 3 is 0
    CarAddMechanicalDamage(car, 0.9f);
    CarAddMechanicalDamage(car, 0.9f);
    EXPECT_EQ(car->mechanicalDamage[0], 1.0f) << "held at 1";
}

TEST_F(CarContactTest, BlamePassesAlongComputerCarsAndTheHitterIsBlackFlaggedForTwoLaps)
{
    const QKObjectHandle hh = AddCar(1), bh = AddCar(2);
    CarRecord *human = CarGetRecord(hh), *b = CarGetRecord(bh);
    Body(human);
    Body(b);
    human->flags = CAR_HUMAN;
    human->lastHitBy = b->lastHitBy = QK_NO_OBJECT;
    car->lastHitBy = QK_NO_OBJECT;
    human->lapTimes = Time(hh);

    // The human rams car 0: blame, the hit state, a gesture.
    DriverFigureReset();
    Hit(car, Contact(-1, false, hh), 100000.0f);
    EXPECT_EQ(car->lastHitBy, hh);
    EXPECT_NE(car->flags2 & kHitState, 0u);
    EXPECT_EQ(car->hitTimer, 255);
    EXPECT_EQ(AIBHitTicks(&car->aiState), 50);
    EXPECT_EQ(gDriverGestures[car->index].gesture[1].id, 2) << "the driver's right arm gestures";
    // Car 0, still in the hit state, rams car 2: the human is to blame.
    Hit(b, Contact(-1, false, handle), 100000.0f);
    EXPECT_EQ(b->lastHitBy, hh);
    // Car 0 rams the human back: the human registers nothing.
    Hit(human, Contact(-1, false, handle), 100000.0f);
    EXPECT_EQ(human->lastHitBy, QK_NO_OBJECT);
    EXPECT_EQ(human->flags2 & kHitState, 0u);

    // Penalties on: car 0's damage black-flags the human, who follows the
    // caution (procedure state 1).
    gRaceOptions[0] = 0x200000;
    human->aiState.mode = 0;
    Hit(car, Contact(0), 1000000.0f);
    EXPECT_EQ(RaceFlagsMask(1) & (1u << RACE_FLAG_BLACK), 0u) << "racing under green: no flag";
    human->aiState.mode = 1;
    car->model.parts[0].damage = 0.0f;
    Hit(car, Contact(0), 1000000.0f);
    ASSERT_NE(RaceFlagsMask(1) & (1u << RACE_FLAG_BLACK), 0u);
    const LapCallback *penalty = *LapTimesGetCallbacks(human->lapTimes);
    ASSERT_NE(penalty, nullptr);
    EXPECT_EQ(penalty->argument, 2u * 256u) << "2 penalty laps";

    // Blame on a car that is gone lands on nobody.
    RaceFlagClear(RACE_FLAG_BLACK, 1);
    car->lastHitBy = 0x7777u;
    car->model.parts[0].damage = 0.0f;
    Hit(car, Contact(0), 1000000.0f);
    for (int32_t slot = -1; slot < 4; slot++) EXPECT_EQ(RaceFlagsMask(slot) & (1u << RACE_FLAG_BLACK), 0u) << slot;
}

TEST_F(CarContactTest, UnderCautionTheHitterIsFlaggedOnlyTwentySecondsAfterTheYellow)
{
    const QKObjectHandle hh = AddCar(1);
    CarRecord *human = CarGetRecord(hh);
    human->flags = CAR_HUMAN;
    human->aiState.mode = 0;
    car->lastHitBy = hh;
    car->flags2 |= kHitState;
    gRaceOptions[0] = 0x200000;
    RaceControlSetState(2);
    for (const uint32_t since : {20000u, 20020u}) {
        gRaceFlagTimes[RACE_FLAG_YELLOW] = 100000;
        gQKCurrentTime = 100000 + since;
        car->model.parts[0].damage = 0.0f;
        Hit(car, Contact(0), 1000000.0f);
        EXPECT_EQ((RaceFlagsMask(1) & (1u << RACE_FLAG_BLACK)) != 0, since > 20000) << since;
    }
}

TEST_F(CarContactTest, SparksStopAtFiveAndSaturateTheirVelocity)
{
    BodyContact c = Contact(3, true);
    c.relativeVelocity = {1.0e6f, -50.0f, -1.0e6f, 1.0f};
    Hit(car, c, 5.0e7f);
    uint32_t sparks = 0;
    for (uint32_t i = 0; i < ParticleStubCount(); i++) {
        const Particle *p = ParticleStubAt(i);
        if (p->kind != 5) continue;
        sparks++;
        EXPECT_EQ(p->vx, 32767);
        EXPECT_EQ(p->vz, -32767);
        EXPECT_EQ(p->ny, 127) << "off the floor";
        EXPECT_EQ(p->x, 1000);
    }
    EXPECT_EQ(sparks, 5u);
    // Against a wall with no ground below there is nothing to bounce off.
    ParticleStubClear();
    Hit(car, Contact(3), 5.0e7f);
    EXPECT_EQ(ParticleStubCount(), 0u);
    // Without a particle object every spawn gives none, written to by nobody.
    QKGameObjectDestroy(particle_pool_fixture::Live(&gParticlesClass));
    particle_pool_fixture::Live(&gParticlesClass) = nullptr;
    Hit(car, Contact(3, true), 5.0e7f);
    EXPECT_EQ(ParticleStubCount(), 0u);
    ParticleStubClear();
}

TEST_F(CarContactTest, ScrapesNeedAnImpulseOrASlideAndAMaterialThatThrows)
{
    struct Case {
        const char *name;
        uint8_t surface;
        float impulse, slide;
        uint32_t masterclass;
        uint32_t particles;
    };
    const Case cases[] = {
        {"a touch on the road", 1, 20000.0f, 0.0f, 0, 1},
        {"too light", 1, 10000.0f, 0.0f, 0, 0},
        {"no scrapes in a lesson", 1, 20000.0f, 0.0f, 1, 0},
        {"a slide scrapes in a lesson too", 1, 0.0f, 150001.0f, 1, 1},
        {"a slide too slow", 1, 20000.0f, 150000.0f, 0, 0},
        {"no material", 0xff, 20000.0f, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParticleStubClear();
        gMasterclassActive = c.masterclass;
        BodyContact contact = Contact(9, true);
        contact.surface = c.surface;
        contact.relativeVelocity = {400.0f, -30.0f, 0.0f, 1.0f};
        Hit(car, contact, c.impulse, c.slide);
        ASSERT_EQ(ParticleStubCount(), c.particles);
        if (c.particles) {
            const Particle *p = ParticleStubAt(0);
            EXPECT_EQ(p->kind, 4);
            // Half of 0.8 x 400 along x, then at most +-128.
            EXPECT_GE(p->vx, 160 - 128);
            EXPECT_LE(p->vx, 160 + 127);
        }
    }
    gMasterclassActive = 0;
}

}  // namespace
