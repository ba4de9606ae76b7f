// Broken-off parts of the demo race car ("Racer": front wing of 8 kg, rear
// wing and nose, each with a "cv_" node of nine points): a break-off makes a
// "CarPart" object that holds five at most; its saved record carries the
// car, the part, the livery, the mass, the body and the world position of
// body point 1, and a load checks every field before anything is made.
#include "engine/QKDynamicsStep.h"
#include "game/cars/CarContact.h"
#include "game/cars/DynamicObjects.h"
#include "game/cars/CarPart.h"
#include "tests/game/CarWorldFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The dynamic-object nodes in use.
uint32_t LiveNodes()
{
    uint32_t n = 0;
    for (const QKPoolLink *l = gDynamicObjectsPool.usedHead; l; l = l->next) n++;
    return n;
}

class CarPartTest : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        QKGameObjectClassRegister(&gCarPartClass);
        gQKCurrentTime = 1000;
        mCar = Car(Create(3, 7, CONTROLLER_AI, 0x80000 | 0x20000));
        ASSERT_NE(mCar->model.flags & CAR_MODEL_DEFORMATION_ON, 0u);
        mWing = CarModelPartOrdinal(&mCar->model, CAR_PART_WING_F);
        ASSERT_GE(mWing, 0);
    }
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        gDynamicsWorld = nullptr;
        QKGameObjectClassUnregister(&gCarPartClass);
        CarWorldTest::TearDown();
    }
    // A part object of the car's front wing, as the damage code makes one.
    QKGameObject *Spawn()
    {
        CarPartSpawn s{};
        s.instance = &mCar->model;
        s.partIndex = int8_t(mWing);
        s.liveryTextureSet = 255;
        s.liveryIndex = 1;
        QKMatrixIdentity(&s.matrix);
        s.matrix.m[3][1] = 50000.0f;
        s.linearVelocity = {10.0f, 0.0f, 0.0f, 0.0f};
        s.mass = 8.0f;
        return QKGameObjectCreateAfter(&gCarPartClass, CarPartSpawnArgument(&s), QKGameObjectGetRecord(mCar->handle & 0xffffu));
    }
    // The part's tick, then the bodies' step.
    void Step(QKGameObject *o)
    {
        CarPartUpdate(o);
        gQKCurrentTime += 20;
        QKDynamicsUpdate(mDynamics);
    }
    std::vector<uint8_t> Save(QKGameObject *o)
    {
        std::vector<uint8_t> out(CAR_PART_SAVE_FIXED + QKDYNAMICS_RECORD_MAX);
        out.resize(CarPartSave(o, out.data()));
        return out;
    }
    // Loads the record into a fresh object as a restore does; the object,
    // or null when the load left it dead.
    QKGameObject *Load(const std::vector<uint8_t> &bytes)
    {
        QKGameObject *o = QKGameObjectAllocate(&gCarPartClass, 0);
        CarPartLoad(o, bytes.data(), uint32_t(bytes.size()));
        return o->objectClass ? o : nullptr;
    }

    QKGameObject *mDynamics = nullptr;
    CarRecord *mCar = nullptr;
    int32_t mWing = -1;
};

TEST_F(CarPartTest, ABrokenFrontWingBecomesAPartObjectOnItsCvPoints)
{
    CarBreakPart(mCar, CAR_PART_WING_F);
    const int32_t state = mCar->model.parts[mWing].state;
    ASSERT_NE(state, CAR_PART_ATTACHED);
    QKGameObject *o = QKGameObjectGetRecord(uint32_t(state) & 0xffffu);
    ASSERT_EQ(o->objectClass, &gCarPartClass);
    EXPECT_EQ(gCarPartCount, 1u);
    const CarPartRecord *r = CarPartRecordOf(o);
    EXPECT_EQ(r->car, mCar->handle);
    EXPECT_EQ(r->liveryTextureSet, 255) << "the car's own livery";
    ASSERT_NE(r->body, nullptr);
    EXPECT_EQ(r->body->mass, 8.0f) << "\"breakable_wing_f_m8\"";
    EXPECT_EQ(r->body->pointCount, 9u) << "its cv point and the eight box corners";
    EXPECT_EQ(r->body->contactCallback, nullptr);
    EXPECT_EQ(r->body->owner, o->handle);
    EXPECT_GT(r->body->inverseInertia.x, 0.0f);
    EXPECT_EQ(QKGameObjectSend(o->handle, 5), uintptr_t(r->body));
    EXPECT_NE(QKGameObjectSend(o->handle, 8), 0u) << "its cv node";
    // Drawn with the car's node for the part, which keeps its own frame.
    InstanceNode *node = mCar->model.parts[mWing].nodes[1];
    ASSERT_NE(node, nullptr);
    FrameNode *frame = node->frame;
    CarPartDraw(o, gQKCurrentTime);
    EXPECT_EQ(node->frame, frame);
    // The part runs right after its car.
    EXPECT_EQ(QKGameObjectGetRecord(mCar->handle & 0xffffu)->next, o);

    // It falls and is damped.
    const float y = r->body->current->position.y;
    for (uint32_t i = 0; i < 10; i++) Step(o);
    EXPECT_LT(r->body->current->position.y, y);
}

TEST_F(CarPartTest, APartOutlivesItsCarAndIsDrawnNoMore)
{
    QKGameObject *o = Spawn();
    ASSERT_EQ(o->objectClass, &gCarPartClass);
    EXPECT_NE(QKGameObjectSend(o->handle, 6), 0u) << "the bound of its cv node";
    QKGameObjectDestroy(QKGameObjectGetRecord(mCar->handle & 0xffffu));
    // The car's model state is gone with it: nothing of it is read again.
    CarPartDraw(o, gQKCurrentTime);
    EXPECT_EQ(QKGameObjectSend(o->handle, 6), 0u);
    EXPECT_EQ(QKGameObjectSend(o->handle, 8), 0u);
    EXPECT_NE(QKGameObjectSend(o->handle, 5), 0u) << "it still tumbles";
    Step(o);
    std::vector<uint8_t> bytes = Save(o);
    EXPECT_EQ(int16_t(bytes[0] | bytes[1] << 8), -1) << "saved with no car";
    QKGameObjectDestroy(o);
    EXPECT_EQ(gCarPartCount, 0u);
    EXPECT_EQ(Load(bytes), nullptr) << "and refused";
}

TEST_F(CarPartTest, FivePartsAtMostAndADestroyedPartFreesItsPlace)
{
    QKGameObject *parts[5];
    for (QKGameObject *&p : parts) {
        p = Spawn();
        ASSERT_EQ(p->objectClass, &gCarPartClass);
    }
    EXPECT_EQ(gCarPartCount, 5u);
    const uint32_t live = LiveNodes();
    QKGameObject *sixth = Spawn();
    EXPECT_EQ(sixth->objectClass, nullptr) << "a sixth is not made";
    EXPECT_EQ(gCarPartCount, 5u);
    EXPECT_EQ(LiveNodes(), live);
    QKGameObjectDestroy(parts[2]);
    EXPECT_EQ(gCarPartCount, 4u);
    EXPECT_EQ(LiveNodes(), live - 1);
    EXPECT_EQ(Spawn()->objectClass, &gCarPartClass) << "made again";
    EXPECT_EQ(gCarPartCount, 5u);
}

TEST_F(CarPartTest, ASavedPartLoadsBackOnItsSavedPosition)
{
    QKGameObject *o = Spawn();
    for (uint32_t i = 0; i < 5; i++) Step(o);
    const std::vector<uint8_t> bytes = Save(o);
    const RigidBody *body = CarPartRecordOf(o)->body;
    const uint32_t n = uint32_t(bytes.size()) - 32;
    ASSERT_GT(n, 0x2a0u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 3) << "the car's slot";
    EXPECT_EQ(bytes[2], uint8_t(mWing));
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 1);
    float mass, x;
    std::memcpy(&mass, &bytes[8], 4);
    std::memcpy(&x, &bytes[12 + n], 4);
    EXPECT_EQ(mass, 8.0f);
    EXPECT_EQ(x, body->current->points[1].x) << "point 1 in the world";
    uint32_t checksum;
    std::memcpy(&checksum, &bytes[28 + n], 4);
    EXPECT_EQ(checksum, QKDynamicsChecksum(body));
    char why[96];
    EXPECT_EQ(CarPartCheckRecord(bytes.data(), uint32_t(bytes.size()), 0, why, sizeof why), 0) << why;

    QKGameObjectDestroy(o);
    EXPECT_EQ(gCarPartCount, 0u);
    QKGameObject *back = Load(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gCarPartCount, 1u);
    const RigidBody *b = CarPartRecordOf(back)->body;
    EXPECT_EQ(b->owner, back->handle);
    EXPECT_EQ(std::memcmp(&b->current->points[1], &bytes[12 + n], 12), 0);
    const std::vector<uint8_t> again = Save(back);
    ASSERT_EQ(again.size(), bytes.size());
    // All but the body's world handle, which only a restore maps back.
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i >= 12 + 0x290 && i < 12 + 0x294) continue;
        EXPECT_EQ(again[i], bytes[i]) << "byte " << i;
    }
}

TEST_F(CarPartTest, AWorldSnapshotBringsTheCarAndItsPartBack)
{
    QKGameObject *o = Spawn();
    for (uint32_t i = 0; i < 3; i++) Step(o);
    const QKVector at = CarPartRecordOf(o)->body->current->points[1];
    const QKMemoryHandle snap = QKGameObjectSnapshot(0);
    ASSERT_NE(snap, QK_MEMORY_NONE);
    QKGameObjectDestroyAll();
    ASSERT_EQ(gCarPartCount, 0u);
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
    EXPECT_EQ(gCarPartCount, 1u);
    QKGameObject *part = nullptr;
    for (QKGameObject *p = QKGameObjectGetFirst(); p; p = p->next)
        if (p->objectClass == &gCarPartClass) part = p;
    ASSERT_NE(part, nullptr);
    const CarPartRecord *r = CarPartRecordOf(part);
    const CarRecord *car = nullptr;
    for (const CarRecord &c : gCarPool)
        if (c.index == 3) car = &c;
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(r->car, car->handle) << "held by the restored car";
    EXPECT_EQ(std::memcmp(&r->body->current->points[1], &at, 12), 0);
}

TEST_F(CarPartTest, ABadSavedPartIsRefusedNamingItsFieldAndNothingIsMade)
{
    QKGameObject *o = Spawn();
    const std::vector<uint8_t> good = Save(o);
    QKGameObjectDestroy(o);
    const uint32_t carNodes = LiveNodes();  // the car's own body is one
    const uint32_t n = uint32_t(good.size()) - 32;
    struct Case {
        const char *name;
        uint32_t at;           // byte to change, or the new length with `length`
        uint8_t value;
        int32_t length;        // change of length
        uint32_t nth;
        const char *field;     // named by the stream check, null: only the load refuses
    };
    const Case cases[] = {
        {"car index 40", 0, 40, 0, 0, "car index"},
        {"car index -1", 1, 0xff, 0, 0, "car index"},
        {"a car index of no car", 0, 9, 0, 0, nullptr},
        {"part index 12", 2, 12, 0, 0, "part index"},
        {"a part the model lacks", 2, 9, 0, 0, nullptr},
        {"one byte short", 0, 0, -1, 0, "record length"},
        {"one byte long", 0, 0, 1, 0, "record length"},
        {"a sixth part", 0, 0, 0, 5, "count"},
        {"the body's marker count", 12 + 0x160, 99, 0, 0, "body state"},
        {"the mass", 11, 0xff, 0, 0, "mass"},
        {"a moved point 1", 12 + n, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        if (c.length) bad.resize(size_t(int32_t(bad.size()) + c.length));
        else bad[c.at] = uint8_t(bad[c.at] ^ (c.value ? c.value ^ bad[c.at] : 1));
        char why[96] = "";
        const int32_t checked = CarPartCheckRecord(bad.data(), uint32_t(bad.size()), c.nth, why, sizeof why);
        if (c.field) {
            EXPECT_EQ(checked, -1);
            EXPECT_NE(std::strstr(why, c.field), nullptr) << why;
        } else {
            EXPECT_EQ(checked, 0) << why;
        }
        if (c.nth) continue;
        EXPECT_EQ(Load(bad), nullptr);
        EXPECT_EQ(gCarPartCount, 0u) << "nothing made";
        EXPECT_EQ(LiveNodes(), carNodes);
    }
}

}  // namespace
