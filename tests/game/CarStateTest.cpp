// The car state record: its layout at fixed offsets, save-restore-save byte
// for byte for cars in awkward states, the controller a restore gives by game
// mode, an outside set-up pointed at again, and damaged records refused by
// the stream check before any object is made.
#include "game/ai/AIBehaviour.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarState.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "tests/game/CarWorldFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds the value byte by byte, lowest first, so it can read at odd offsets in a stream and gives
// the same result on a host of either byte order.
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t U16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// One object record of a snapshot stream: where its data starts and its size.
struct StreamRecord {
    // Points past the record's 12-byte header, and size leaves the header out too. Offsets within
    // a car record can therefore be added to it directly.
    size_t at;
    uint32_t size;
};

class CarStateTest : public CarWorldTest {
protected:
    void TearDown() override
    {
        // The snapshots are freed before the base class takes its world down.
        for (uint32_t h : mSnaps) QKMemoryFree(h);
        CarWorldTest::TearDown();
    }

    // Cars as game control makes them: created, then their start record
    // applied (gearbox, livery, driven wheels).
    QKGameObject *Made(uint32_t slot, uint32_t team, uint32_t controller)
    {
        QKGameObject *o = Create(slot, team, controller);
        if (o) CarApplyStartRecord(Car(o), Car(o)->startRecord);
        return o;
    }
    QKGameObject *Ai(uint32_t slot = 2) { return Made(slot, 7, CONTROLLER_AI); }
    QKGameObject *Human(uint32_t slot = 3, uint32_t controller = CONTROLLER_LOCAL_PLAYER)
    {
        // Team 5 and the fixed name give the human car's record known contents. AI cars take team
        // 7, so the two kinds do not share a team.
        QKGameObject *o = Made(slot, 5, controller);
        GameControlSetDriverName(int32_t(slot), "Ann Other");
        return o;
    }

    static std::vector<uint8_t> Save(QKGameObject *o)
    {
        // The buffer is filled with 0xcd so that a byte the save skips shows up as 0xcd and cannot
        // pass for a written zero. It is then cut to the size the save returns.
        std::vector<uint8_t> out(8192, 0xcd);
        out.resize(CarSaveState(o, out.data()));
        return out;
    }

    // The world as a stream, kept until the test ends.
    std::vector<uint8_t> Stream()
    {
        const uint32_t h = QKGameObjectSnapshot(0);
        // The handle is kept for TearDown to free. Callers get a copy of the bytes, which they may
        // damage without touching the snapshot.
        mSnaps.push_back(h);
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        return std::vector<uint8_t>(p, p + QKMemoryGetSize(h));
    }

    // The records of the car class in a stream.
    static std::vector<StreamRecord> CarRecords(const std::vector<uint8_t> &s)
    {
        static std::vector<uint8_t> scratch(QKSNAPSHOT_BUFFER_SIZE);
        // The records begin after an 8-byte header and the save blocks. The length of those blocks
        // is not read from the stream but measured by saving them once into a scratch buffer.
        size_t at = 8 + QKGameObjectSaveBlocks(scratch.data());
        std::vector<StreamRecord> out;
        // The record count stands at byte 4. The bound on the size keeps a header from being read
        // past the end when the count is too high.
        for (uint32_t n = U32(&s[4]); n > 0 && at + 12 <= s.size(); n--) {
            const uint32_t size = U32(&s[at + 8]);
            // A record's header holds the class id in its first two bytes and the data size at
            // byte 8, so records of other classes can be stepped over without knowing their
            // layout.
            if (U16(&s[at]) == gCarClass.classId) out.push_back({at + 12, size});
            at += 12 + size;
        }
        return out;
    }

    // The car record of slot after restoring the stream into an empty world.
    static QKGameObject *RestoredCar(std::vector<uint8_t> s, uint32_t slot)
    {
        // The world is emptied first, so a car found afterwards can only come from the stream.
        // Pointers to objects from before the call are dead once it returns, so callers must use
        // the result.
        QKGameObjectDestroyAll();
        if (QKGameObjectRestore(s.data(), uint32_t(s.size())) != 0) return nullptr;
        // The restored car has a new handle, so it is looked up by its slot number. The low 16
        // bits of the handle pick the object record.
        for (CarRecord &r : gCarPool)
            if (r.index == int8_t(slot)) return QKGameObjectGetRecord(r.handle & 0xffffu);
        return nullptr;
    }

    static int32_t PartOrdinal(const CarRecord *car, int32_t id)
    {
        // Damage is stored by a part's position in the model's table, while the tests name parts
        // by id. This maps one to the other and gives -1 when the model has no such part.
        for (uint32_t p = 0; p < car->model.model->partCount; p++)
            if (car->model.model->parts[p].id == id) return int32_t(p);
        return -1;
    }

    std::vector<uint32_t> mSnaps;
};

TEST_F(CarStateTest, TheFixedFieldsLieAtTheirOffsetsAndACarWithoutTeamBlockHasItsWheelsAt640)
{
    QKGameObject *o = Ai(2);
    CarRecord *car = Car(o);
    // The values are chosen to be told apart in the bytes. Negative ones show the stored width: a
    // jacker of -3 must be 0xfd in one byte and a trackNode of -1 must be 0xffff in two.
    car->fuelMix = 6;
    car->jacker = -3;
    car->throttle = 0.25f;
    car->fuel = 123456;
    car->lostPosition[1] = 2.5f;
    car->route = 1;
    car->trackNode = -1;
    car->shiftTimer = -4;
    car->lineLateralSpeed = -1.5f;
    car->setup.v[0] = 0.75f;
    car->setup.v[43] = 0.125f;
    car->carriedState[0] = 0x5a;
    car->carriedState[63] = 0xa5;
    car->carriedBlend = 0.5f;
    car->carriedRate = 0.0625f;
    car->carriedFlags = CAR_CARRIED | CAR_CARRIED_MATRIX;
    car->throttleCutTicks = 9;
    car->speedCap = 80;
    car->carriedDrop = 3.0f;
    car->carriedPath[0].x = 11.0f;
    car->carriedPath[3].w = 12.0f;
    car->carriedNormal.y = 0.875f;
    car->trackFraction = 0.375f;
    car->racePosition = -1;
    car->damageLevel = 3;
    car->mechanicalDamage[2] = 0.5f;
    car->flags3 = 0x44;
    car->reverseTicks = 17;
    car->speed = 4.0f;
    car->forwardSpeed = -2.0f;
    car->controlSettings[0] = 0x11111111;
    car->controlSettings[1] = 0x22222222;
    car->wheelMount[0].x = 7.0f;
    car->tyreTemperature[0][0] = 90.0f;
    car->tyreTemperature[0][2] = 92.0f;
    car->wheelFlags[0] = 0x4c;
    car->tyreWear[1] = 1000;
    car->brakeLimit[3] = 0.5f;
    const std::vector<uint8_t> r = Save(o);
    // Four wheels of 104 bytes from offset 640 end at 640 + 416 = 1056. The table reads up to that
    // point, so a shorter record must stop the test here.
    ASSERT_GE(r.size(), 1056u);

    struct Field {
        // The value is the raw bit pattern as stored, so floats are given in their IEEE form: 0.25
        // is 0x3e800000. Comparing bits also catches a float that was converted on the way.
        uint32_t at, bytes, value;
        const char *name;
    };
    const Field table[] = {
        {48, 1, 2, "index"},
        {49, 1, 7, "teamIndex"},
        {52, 1, 4, "controller"},
        {53, 1, 0xfd, "jacker"},
        {54, 1, 6, "fuelMix"},
        {64, 4, 0x3e800000, "throttle"},
        {96, 4, 123456, "fuel"},
        {132, 4, 0x40200000, "lostPosition y"},
        {162, 1, 1, "route"},
        {163, 1, 0xfc, "shiftTimer"},
        {166, 2, 0xffff, "trackNode"},
        {168, 4, 0xbfc00000, "lineLateralSpeed"},
        {176, 4, 0x3f400000, "setup 0"},
        {348, 4, 0x3e000000, "setup 43"},
        {352, 1, 0x5a, "carriedState 0"},
        {415, 1, 0xa5, "carriedState 63"},
        {416, 4, 0x3f000000, "carriedBlend"},
        {420, 4, 0x3d800000, "carriedRate"},
        {424, 1, 5, "carriedFlags"},
        {425, 1, 9, "throttleCutTicks"},
        {426, 1, 80, "speedCap"},
        {427, 1, 0, "the byte after speedCap"},
        {428, 4, 0x40400000, "carriedDrop"},
        {432, 4, 0x41300000, "carriedPath 0 x"},
        {492, 4, 0x41400000, "carriedPath 3 w"},
        {500, 4, 0x3f600000, "carriedNormal y"},
        {512, 4, 0x3ec00000, "trackFraction"},
        {518, 1, 0xff, "racePosition"},
        {540, 4, 3, "damageLevel"},
        {556, 4, 0x3f000000, "mechanicalDamage 2"},
        {604, 4, 0x44, "flags3"},
        {612, 1, 17, "reverseTicks"},
        {616, 4, 0x40800000, "speed, as the tick measured it"},
        {620, 4, 0xc0000000, "forwardSpeed, as the tick measured it"},
        {624, 4, 0, "no team block"},
        {632, 4, 0x11111111, "controlSettings 0"},
        {636, 4, 0x22222222, "controlSettings 1"},
        {640, 4, 0x40e00000, "wheel 0 mount x"},
        {652, 4, 0x42b40000, "wheel 0 inner tyre temperature"},
        {684, 4, 0x42b80000, "wheel 0 outer tyre temperature"},
        {720, 1, 0x4c, "wheel 0 flags"},
        {744 + 88, 4, 1000, "wheel 1 tyre wear"},
        {952 + 100, 4, 0x3f000000, "wheel 3 brake limit"},
    };
    for (const Field &f : table) {
        const uint32_t got = f.bytes == 1 ? r[f.at] : f.bytes == 2 ? U16(&r[f.at]) : U32(&r[f.at]);
        EXPECT_EQ(got, f.value) << f.name << " at " << f.at;
    }
    // The bytes no field takes are zero.
    for (uint32_t at : {569u, 581u, 585u, 614u, 615u}) EXPECT_EQ(r[at], 0) << at;
    EXPECT_EQ(U32(&r[r.size() - 4]), 0u) << "no pit crew at work";
}

TEST_F(CarStateTest, AHumanCarsTeamBlockHoldsItsTeamWordsAndFiveStringsThenSixteenAlignedWheels)
{
    // The four team words have different values, so two of them stored in each other's place would
    // be noticed.
    mTeams[5].liveryTexture = 0x1234;
    mTeams[5].helmetTexture = 0x2345;
    mTeams[5].thirdTexture = 0x3456;
    mTeams[5].carNumber = 42;
    QKGameObject *o = Human(3);
    Car(o)->controlSettings[0] = 0xabcdef01;
    Car(o)->wheelMount[0].x = 7.0f;
    const std::vector<uint8_t> r = Save(o);
    EXPECT_EQ(U16(&r[624]), 0x1234u) << "word 26";
    EXPECT_EQ(U16(&r[626]), 0x2345u) << "word 24";
    EXPECT_EQ(U16(&r[628]), 0x3456u) << "word 25";
    EXPECT_EQ(U16(&r[630]), 42u) << "the car number";
    const SeasonDriverRecord *driver = SeasonTeamDriver(&mTeams[5]);
    // A team may have no driver record; the second string is then expected to be empty, but it
    // still takes its place in the block.
    const std::string expected[5] = {"Ann Other", driver ? SeasonText(driver->texts[1]) : "", SeasonText(mTeams[5].name),
                                     SeasonText(mTeams[5].text2), SeasonText(mTeams[5].text3)};
    uint32_t at = 632;
    for (const std::string &s : expected) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[at])), s) << at;
        // Each string ends in a zero byte and is padded to a multiple of 4. "Ann Other" takes 9 +
        // 1 bytes from 632 to 642, so the next string starts at 644.
        at += uint32_t(s.size()) + 1;
        while (at % 4) EXPECT_EQ(r[at++], 0) << "padding";
    }
    EXPECT_EQ(U32(&r[at + 8]), 0xabcdef01u) << "control setting 0, eight bytes after the strings";
    // The two control settings end 16 bytes after the strings, and the wheels start at the next
    // multiple of 16. Strings ending at 660 would give 676, rounded up to 688.
    uint32_t wheels = at + 16;
    while (wheels % 16) wheels++;
    EXPECT_EQ(U32(&r[wheels]), 0x40e00000u) << "wheel 0 at the first 16-aligned offset after them";

    // The restore puts the team's words and the player's name back.
    const std::vector<uint8_t> s = Stream();
    // Overwritten after the stream is taken, so the old values can only come back through the
    // restore.
    mTeams[5].liveryTexture = mTeams[5].helmetTexture = mTeams[5].thirdTexture = 7;
    mTeams[5].carNumber = 9;
    GameControlSetDriverName(3, "");
    ASSERT_NE(RestoredCar(s, 3), nullptr);
    EXPECT_EQ(mTeams[5].liveryTexture, 0x1234);
    EXPECT_EQ(mTeams[5].helmetTexture, 0x2345);
    EXPECT_EQ(mTeams[5].thirdTexture, 0x3456);
    EXPECT_EQ(mTeams[5].carNumber, 42);
    EXPECT_STREQ(GameControlDriverName(3), "Ann Other");
}

// One awkward state per row; each saves, restores and saves the same bytes.
TEST_F(CarStateTest, SaveRestoreSaveGivesTheSameBytesForCarsInAwkwardStates)
{
    struct Case {
        const char *name;
        bool human;
        std::function<void(CarRecord *)> set;
    };
    const Case cases[] = {
        {"mid-shift", true,
         [](CarRecord *c) {
             CarSetGear(c, 3);
             c->shiftTimer = 3;
             c->clutch = 0.25f;
             *GameControlSlotPressedWord(c->index) = 4u << 20;
         }},
        {"locked wheels", false,
         [](CarRecord *c) {
             c->brake = 1.0f;
             for (uint32_t w = 0; w < 4; w++) c->wheelFlags[w] |= CAR_WHEEL_LOCKED, c->wheelSpin[w] = 0.0f;
             c->wheelSlip[2] = -0.75f;
         }},
        {"towed", false, [](CarRecord *c) { c->flags2 |= CAR2_TOWED; }},
        {"carried", true,
         [](CarRecord *c) {
             c->carriedFlags = CAR_CARRIED | CAR_CARRIED_STAYS;
             c->carriedBlend = 0.5f;
             c->carriedRate = 0.05f;
             c->carriedDrop = 120.0f;
             c->carriedPath[1] = QKVector{1.0f, 2.0f, 3.0f, 4.0f};
             c->carriedNormal = QKVector{0.0f, 1.0f, 0.0f, 0.0f};
             c->carriedState[10] = 99;
             c->speedCap = 60;
         }},
        {"broken wing", false,
         [](CarRecord *c) {
             const int32_t p = PartOrdinal(c, CAR_PART_WING_F);
             ASSERT_GE(p, 0);
             c->model.parts[p].damage = 1.0f;
             c->model.parts[p].state = CAR_PART_BROKEN_OFF;
             c->mechanicalDamage[0] = 0.25f;
             // Works the damage level and flags out again from the part and engine damage just
             // set, so that the car is consistent before it is saved.
             CarUpdateDamageLevel(c->handle);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QKGameObjectDestroyAll();
        QKGameObject *o = k.human ? Human(3) : Ai(3);
        k.set(Car(o));
        // A new car's AI bounds are zeroed, which names object 0 rather than
        // none until its first think; as a running car has them.
        for (LateralBound &b : Car(o)->aiState.bounds.records) b.car = QK_NO_OBJECT;
        const std::vector<uint8_t> first = Save(o);
        // The restore destroys the old car, so its handle is noted now for the comparison below.
        const QKObjectHandle before = o->handle;
        QKGameObject *back = RestoredCar(Stream(), 3);
        ASSERT_NE(back, nullptr);
        const std::vector<uint8_t> second = Save(back);
        ASSERT_EQ(second.size(), first.size());
        // Byte for byte, but for the car's own handle (its AI and race
        // procedure name it), which the restore maps to the new object's.
        for (size_t i = 0; i < first.size(); i++) {
            // A word is let off only if it is the old handle in the first save and the new one in
            // the second, at an offset that is a multiple of 4. Other differences still fail.
            // Adding 3 here and 1 in the loop passes the whole word.
            if (i % 4 == 0 && i + 4 <= first.size() && U32(&first[i]) == before && U32(&second[i]) == back->handle) {
                i += 3;
                continue;
            }
            ASSERT_EQ(second[i], first[i]) << "byte " << i;
        }
    }
    // The restored state itself, from the last row.
    const CarRecord &c = gCarPool[0];
    EXPECT_EQ(c.damageFlags & 0x110, 0x110) << "the front wing and the engine";
}

TEST_F(CarStateTest, TheRestoreMapsHandlesWidensBytesTakesTheLatchedWordsGearAndPointsTheWheels)
{
    QKGameObject *other = Ai(6);
    QKGameObject *o = Human(3);
    // Two fields name a real car, and nextCar names none. The first must change to the new handle,
    // while the marker for no object must come through untouched.
    Car(o)->prevCar = Car(o)->lastHitBy = other->handle;
    Car(o)->nextCar = QK_NO_OBJECT;
    Car(o)->trackNode = -1;
    Car(o)->route = -1;
    Car(o)->racePosition = -1;
    Car(o)->steer = 0.5f;
    // Gear 3 differs from the 5 in the latched word, so the checks can tell which source the
    // current and the requested gear were each taken from.
    Car(o)->gear = 3;
    Car(o)->shiftTimer = 2;
    *GameControlSlotPressedWord(3) = (5u << 20) | 0x1234;
    CarRecord *c = Car(RestoredCar(Stream(), 3));
    ASSERT_NE(c, nullptr);
    // The other car also has a new handle after the restore, so it is found by its slot before the
    // links are compared.
    const CarRecord *mapped = nullptr;
    for (const CarRecord &r : gCarPool)
        if (r.index == 6) mapped = &r;
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(c->prevCar, mapped->handle) << "the other car's new handle";
    EXPECT_EQ(c->lastHitBy, mapped->handle);
    EXPECT_EQ(c->nextCar, QK_NO_OBJECT);
    EXPECT_EQ(c->trackNode, -1) << "sign-extended from its low half";
    EXPECT_EQ(c->route, -1) << "sign-extended from its low byte";
    EXPECT_EQ(c->racePosition, -1);
    EXPECT_EQ(c->gear, 3);
    EXPECT_EQ(c->shiftTimer, 2);
    EXPECT_EQ(c->requestedGear, 5) << "from the latched word";
    EXPECT_EQ(c->lastControlWord, (5u << 20) | 0x1234);
    EXPECT_EQ(*GameControlSlotPressedWord(3), (5u << 20) | 0x1234);
    // The wheel angles follow from the restored steer: 0.5 times -0.7 is -0.35 on the front pair,
    // and the rear wheels stay straight.
    EXPECT_EQ(c->wheelSteerAngle[0], -0.35f);
    EXPECT_EQ(c->wheelSteerAngle[1], -0.35f);
    EXPECT_EQ(c->wheelSteerAngle[2], 0.0f);
    EXPECT_EQ(c->wheelMount[0].w, 1.0f);
}

TEST_F(CarStateTest, TheRestoredControllerFollowsTheGameMode)
{
    struct Case {
        uint32_t mode, saved, restored;
    };
    // Mode 6 turns both 1 and 3 into 2, modes 10 and 11 turn 1 into 3, and mode 3 leaves them
    // alone. The AI's 4 comes through unchanged in modes 6 and 10.
    const Case cases[] = {
        {6, 1, 2}, {6, 3, 2}, {6, 4, 4}, {10, 1, 3}, {11, 1, 3}, {10, 4, 4}, {3, 1, 1}, {3, 3, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " controller " << k.saved);
        QKGameObjectDestroyAll();
        // The stream is made in mode 3 in every row and the mode changes only before the restore,
        // so the result depends on the mode at restore time and not on the one that was saved.
        gGameMode = 3;
        k.saved == CONTROLLER_AI ? Made(4, 7, k.saved) : Human(4, k.saved);
        const std::vector<uint8_t> s = Stream();
        gGameMode = k.mode;
        ASSERT_NE(RestoredCar(s, 4), nullptr);
        EXPECT_EQ(GameControlSlotController(4), k.restored);
    }
}

TEST_F(CarStateTest, AnOutsideSetUpIsPointedAtAgainWithoutACopy)
{
    QKGameObject *o = Human(3);
    ProfileTrackRecord *track = PlayerProfileFindTrackRecord(mTrack.trackId);
    ASSERT_NE(track, nullptr);
    // The active set-up now points into the player's profile and not into the car. The car's own
    // set-up gets a value of its own, to show that the two are kept apart.
    Car(o)->activeSetup = &track->raceSetup;
    Car(o)->setup.v[5] = 0.3125f;
    const std::vector<uint8_t> r = Save(o);
    // Byte 563 records that the active set-up lies outside the car. The AI car made at the end
    // uses its own, and its byte is 0.
    EXPECT_EQ(r[563], 1);
    CarRecord *c = Car(RestoredCar(Stream(), 3));
    ASSERT_NE(c, nullptr);
    // The addresses are compared, not the contents, because an equal copy would miss later changes
    // to the profile.
    EXPECT_EQ(c->activeSetup, &track->raceSetup);
    EXPECT_EQ(c->setup.v[5], 0.3125f) << "the car's own set-up kept beside it";

    Ai(5);
    EXPECT_EQ(Save(QKGameObjectGetRecord(gCarPool[1].handle & 0xffffu))[563], 0);
}

TEST_F(CarStateTest, TheChecksumIsWrittenButNeverCompared)
{
    QKGameObject *o = Ai(3);
    Car(o)->engineSpeed = 300.0f;
    const std::vector<uint8_t> first = Save(o);
    // The checksum is the last word but one of the record, which is why the offset is counted from
    // the end.
    const uint32_t sum = U32(&first[first.size() - 8]);
    EXPECT_NE(sum, 0u);
    std::vector<uint8_t> s = Stream();
    const StreamRecord r = CarRecords(s).at(0);
    // Flips the lowest byte of the checksum inside the stream and leaves the data it covers alone,
    // so the stored sum is certain to be wrong.
    s[r.at + r.size - 8] ^= 0xff;
    QKGameObject *back = RestoredCar(s, 3);
    ASSERT_NE(back, nullptr) << "a wrong checksum is no reason to refuse";
    EXPECT_EQ(U32(&Save(back)[first.size() - 8]), sum) << "and the next save writes the true one";
}

// Every field the record indexes with is checked before any object is made;
// the field is named and the world stays empty.
TEST_F(CarStateTest, DamagedRecordsAreRefusedNamingTheirFieldBeforeAnythingIsMade)
{
    const CarRecord *aiCar = Car(Ai(3));
    Human(4);
    // The undamaged model's 8 bytes stand before the AI state, the race
    // procedure's 44 and the three trailing words.
    const uint32_t aiBytes = AIBStateRecordBytes(AIBListLength(&aiCar->aiState));
    const std::vector<uint8_t> good = Stream();
    const std::vector<StreamRecord> cars = CarRecords(good);
    ASSERT_EQ(cars.size(), 2u);
    const StreamRecord ai = cars[0], human = cars[1];
    // Confirms that the first record is the AI car in slot 3, since the cases below rely on the
    // records standing in the order the cars were made.
    ASSERT_EQ(good[ai.at + 48], 3);

    struct Case {
        const char *field;
        bool onHuman;
        uint32_t at, value;
    };
    // Signed fields are tried past both ends: 0xf7 is a jacker of -9 and 0xf9 a shiftTimer of -7.
    // Only one byte is written, so a wider field keeps its upper bytes. A damageLevel of 2 is
    // refused although 3 is a level that cars do store.
    const Case cases[] = {
        {"index", false, 48, 40},       {"teamIndex", false, 49, 8},   {"controller", false, 52, 0},
        {"controller", false, 52, 6},   {"jacker", false, 53, 9},      {"jacker", false, 53, 0xf7},
        {"fuelMix", false, 54, 8},      {"gear", false, 519, 8},       {"shiftTimer", false, 163, 5},
        {"shiftTimer", false, 163, 0xf9}, {"damageLevel", false, 540, 2}, {"route", false, 162, 2},
        {"trackNode", false, 166, 0},   {"driver string 0", true, 632 + 8, 'x'},
        // The restored start record's car data: past the season's 10 cars,
        // or in the table but with no car data loaded for it.
        {"startRecord", false, 2, 10},  {"startRecord", false, 2, 255}, {"startRecord", false, 2, 3},
        {"mask past the model's parts", false, 0, 0},
    };
    // A team's car number is among the things a restore writes, so it shows whether a refused
    // stream changed anything outside the objects.
    const uint8_t teamBefore = mTeams[5].carNumber;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.field);
        std::vector<uint8_t> s = good;
        const StreamRecord &r = k.onHuman ? human : ai;
        if (std::string(k.field) == "mask past the model's parts") {
            // A damaged-part mask bit past the racer's parts.
            s[r.at + r.size - 12 - 44 - aiBytes - 8 + 4 + 3] = 0x80;
        } else if (k.onHuman) {
            // The driver's name runs on past its 32 bytes of room.
            std::memset(&s[r.at + 632], 'x', 40);
        } else {
            s[r.at + k.at] = uint8_t(k.value);
        }
        char why[160] = "";
        EXPECT_EQ(CarCheckState(&s[r.at], r.size, 0, why, sizeof why), -1);
        // The reason must name the damaged field; otherwise a record refused for some other cause
        // would pass the test.
        EXPECT_NE(std::string(why).find(k.field), std::string::npos) << why;
        QKGameObjectDestroyAll();
        // The same damage is tried through the whole restore. It must fail with no object made, no
        // car taken from the pool and the team left as it was.
        EXPECT_EQ(QKGameObjectRestore(s.data(), uint32_t(s.size())), -1);
        EXPECT_EQ(QKGameObjectGetFirst(), nullptr);
        EXPECT_EQ(CarPoolInUse(), 0u);
        EXPECT_EQ(mTeams[5].carNumber, teamBefore);
    }

    // A body state cut short: the record ends inside it.
    char why[160] = "";
    // The AI car's wheels run from 640 for 416 bytes, so this size ends 100 bytes into the body
    // state that follows them.
    EXPECT_EQ(CarCheckState(&good[ai.at], 640 + 416 + 100, 0, why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("body state"), std::string::npos) << why;
    // The size has to match exactly, so records that are too long are refused like those cut
    // short. The AI record comes first in the stream, and the longer sizes run on into the human
    // car's record and not past the buffer.
    for (uint32_t cut : {1u, 12u, 44u, 400u}) {
        EXPECT_EQ(CarCheckState(&good[ai.at], ai.size - cut, 0, why, sizeof why), -1) << cut;
        EXPECT_EQ(CarCheckState(&good[ai.at], ai.size + cut, 0, why, sizeof why), -1) << cut;
    }
    // The untouched records pass, which shows that the refusals above were caused by the damage
    // done to them.
    EXPECT_EQ(CarCheckState(&good[ai.at], ai.size, 0, why, sizeof why), 0) << why;
    EXPECT_EQ(CarCheckState(&good[human.at], human.size, 0, why, sizeof why), 0) << why;
}

// Damage made the ways a race makes it, one row per source: the level the
// car stores (0 none, 1 damaged, 3 terminal; a level of 2 is kept as 1, and
// the easy-damage option keeps every level at 1 or below) goes through the
// record and comes back the same, and the stream check accepts it.
TEST_F(CarStateTest, EveryDamageLevelACarStoresSurvivesTheRecord)
{
    // Sets one part's damage directly, and its broken-off state when asked. It does not update the
    // car's level, so CarUpdateDamageLevel has to run afterwards.
    auto part = [](CarRecord *c, int32_t id, float damage, bool off = false) {
        const int32_t p = PartOrdinal(c, id);
        ASSERT_GE(p, 0) << id;
        c->model.parts[p].damage = damage;
        if (off) c->model.parts[p].state = CAR_PART_BROKEN_OFF;
    };
    struct Case {
        const char *name;
        bool easy;
        std::function<void(CarRecord *)> damage;
        int32_t level;
    };
    // The rows come in pairs around the limits: one broken front wheel is 1 but both are 3, and a
    // single broken rear wheel is 3 unless easy damage holds it at 1.
    const Case cases[] = {
        {"undamaged", false, [](CarRecord *) {}, 0},
        {"a bent front wheel", false, [&](CarRecord *c) { part(c, CAR_PART_WHEEL_FL, 0.5f); }, 1},
        {"a front wing hanging on", false, [&](CarRecord *c) { part(c, CAR_PART_WING_F, 0.6f); }, 1},
        {"a rear wing broken off", false, [&](CarRecord *c) { part(c, CAR_PART_WING_R, 1.0f, true); }, 1},
        {"one broken front wheel", false, [&](CarRecord *c) { part(c, CAR_PART_WHEEL_FR, 1.0f); }, 1},
        {"engine damage over a half", false, [](CarRecord *c) { c->mechanicalDamage[0] = 0.75f; }, 1},
        {"one broken rear wheel", false, [&](CarRecord *c) { part(c, CAR_PART_WHEEL_RL, 1.0f); }, 3},
        {"both front wheels broken", false,
         [&](CarRecord *c) {
             part(c, CAR_PART_WHEEL_FL, 1.0f);
             part(c, CAR_PART_WHEEL_FR, 1.0f);
         },
         3},
        {"a blown engine", false, [](CarRecord *c) { c->flags2 |= CAR2_ENGINE_BLOWN; }, 3},
        {"easy damage, a broken rear wheel", true, [&](CarRecord *c) { part(c, CAR_PART_WHEEL_RR, 1.0f); }, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QKGameObjectDestroyAll();
        // The option is set before the level is worked out, because the update reads it to limit
        // the result. It is written in every row, so an easy row does not affect the next one.
        gRaceOptions[0] = k.easy ? 0x400u : 0u;
        QKGameObject *o = Ai(3);
        k.damage(Car(o));
        ASSERT_EQ(CarUpdateDamageLevel(o->handle), k.level);
        EXPECT_EQ(Car(o)->damageLevel, k.level);
        // The level is read from the saved bytes at its fixed offset, so a fault in saving shows
        // up separately from one in restoring.
        EXPECT_EQ(U32(&Save(o)[540]), uint32_t(k.level));
        const std::vector<uint8_t> s = Stream();
        const StreamRecord r = CarRecords(s).at(0);
        char why[160] = "";
        EXPECT_EQ(CarCheckState(&s[r.at], r.size, 0, why, sizeof why), 0) << why;
        QKGameObject *back = RestoredCar(s, 3);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Car(back)->damageLevel, k.level);
        // The level is asked for again through the new handle, so the function and the field must
        // agree after the restore.
        EXPECT_EQ(CarGetDamageLevel(back->handle), k.level);
    }
    // The options are global and outlive the test, so easy damage is switched off for the tests
    // that follow.
    gRaceOptions[0] = 0;
}

}  // namespace
