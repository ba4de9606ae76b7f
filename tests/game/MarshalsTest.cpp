/*
 * Exercises the table of eight marshal slots: filling and freeing, the pose, rate and flag each
 * kind gets, and the trip through a saved byte record and back. The fixture puts demo models in
 * the global model array, and the tests call the marshal functions, then read the global slots and
 * count to see what was left behind. Records go through save, check and restore in that order.
 * Because all this state is global, the fixture empties it after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/race/Marshals.h"
#include "tests/view/AnimFixture.h"

namespace {

// The slots over the demo figure (both figures) and the demo prop (the
// three flags), in a world without collision.
class MarshalsTest : public AnimWorld {
protected:
    void SetUp() override
    {
        AnimWorld::SetUp();
        MarshalsLoad();
        // Indexed as the module does it: two figures, then three flags. Copied in after the load,
        // so that later adds use these.
        Model *models[5] = {figure, figure, prop, prop, prop};
        std::memcpy(gMarshalModels, models, sizeof models);
        // The baseline before any marshal exists; a count back at this value means that marshals
        // have released every frame they took.
        frames = QKFrameLiveCount();
    }
    void TearDown() override
    {
        // Removing a free slot does nothing, so the loop needn't know which ones a test left in
        // use.
        for (uint8_t id = 0; id < MARSHAL_SLOTS; id++) MarshalsRemove(id);
        // Cleared first, so that MarshalsFree finds no pointer to the fixture's models in the
        // array.
        std::memset(gMarshalModels, 0, sizeof gMarshalModels);
        MarshalsFree();
        AnimWorld::TearDown();
    }
    static QKMatrix At(float x, float z)
    {
        QKMatrix m;
        QKMatrixIdentity(&m);
        // Row 3 of the matrix is the position; the height stays 0 from the identity.
        m.m[3][0] = x;
        m.m[3][2] = z;
        return m;
    }
    static QKGameObject *Figure(uint8_t id) { return AnimObjectFromHandle(gMarshalSlots[id].animation); }
    uint32_t frames = 0;
};

TEST_F(MarshalsTest, SlotsFillLowestFirstAndANinthIsRefused)
{
    const QKMatrix m = At(0.0f, 0.0f);
    // The kinds run 0 to 4 and then 0 to 2, and the returned value is the slot number.
    for (int id = 0; id < 8; id++) EXPECT_EQ(MarshalsAdd(uint8_t(id % 5), 0, &m, 0.1f), id);
    EXPECT_EQ(MarshalsAdd(0, 0, &m, 0.1f), -1);
    EXPECT_EQ(gMarshalCount, 8u);
    // Freed in the order 5, 2 but handed out again as 2, 5: the lowest free slot wins, not the one
    // freed first or last.
    MarshalsRemove(5);
    MarshalsRemove(2);
    EXPECT_EQ(gMarshalCount, 6u);
    MarshalsRemove(2);  // already free
    MarshalsRemove(200);
    EXPECT_EQ(gMarshalCount, 6u);
    EXPECT_EQ(MarshalsAdd(1, 0, &m, 0.1f), 2);
    EXPECT_EQ(MarshalsAdd(1, 0, &m, 0.1f), 5);
    EXPECT_EQ(MarshalsAdd(9, 0, &m, 0.1f), -1) << "no such kind";
}

TEST_F(MarshalsTest, FireMarshalsAreTurnedAndOnlyFlagMarshalsCarryAFlag)
{
    struct Row {
        uint8_t kind;
        float x[3], z[3];
        bool flag;
        float playingRate;
    };
    // x and z are the expected first and third matrix rows. With rows (cos, 0, -sin) and (sin, 0,
    // cos), kind 3 is turned by 126 degrees, cos -0.588 and sin 0.809, and kind 4 by -45 degrees.
    // Kinds 0 to 2 keep the identity.
    const Row rows[] = {
        {0, {1, 0, 0}, {0, 0, 1}, true, 0.0125f},
        {1, {1, 0, 0}, {0, 0, 1}, true, 0.0125f},
        {2, {1, 0, 0}, {0, 0, 1}, true, 0.008333334f},
        {3, {-0.5877853f, 0, -0.8090170f}, {0.8090170f, 0, -0.5877853f}, false, 0.025f},
        {4, {0.7071068f, 0, 0.7071068f}, {-0.7071068f, 0, 0.7071068f}, false, 0.025f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << int(row.kind));
        QKMatrix m = At(1000.0f, -2000.0f);
        const int8_t still = MarshalsAdd(row.kind, 0, &m, 0.5f);
        const int8_t playing = MarshalsAdd(row.kind, MARSHAL_PLAYING, &m, 0.5f);
        ASSERT_GE(still, 0);
        ASSERT_GE(playing, 0);
        // A reference into the live frame, so it may only be read before the marshal is removed.
        const QKMatrix &l = gMarshalSlots[still].frame->local;
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(l.m[0][c], row.x[c], 1e-6f);
            EXPECT_NEAR(l.m[2][c], row.z[c], 1e-6f);
        }
        EXPECT_EQ(l.m[1][1], 1.0f);
        // The position comes through unchanged, so the turn is about the marshal's own origin; a
        // turn about the world's would have moved it.
        EXPECT_EQ(l.m[3][0], 1000.0f);
        EXPECT_EQ(l.m[3][2], -2000.0f);
        ASSERT_NE(Figure(still), nullptr);
        EXPECT_EQ(AnimObjectGetRate(Figure(still)), 0.0f) << "a still pose";
        EXPECT_EQ(MarshalsGetRate(uint8_t(playing)), row.playingRate);
        EXPECT_EQ(gMarshalSlots[still].flagInstance != nullptr, row.flag);
        if (row.flag) {
            EXPECT_NE(gMarshalSlots[still].flagFrame->parent, gQKRootFrame) << "held at the guide";
        }
        MarshalsRemove(uint8_t(still));
        MarshalsRemove(uint8_t(playing));
        EXPECT_EQ(QKFrameLiveCount(), frames) << "the flag's frame goes with its marshal";
        // Only the in-use bit is cleared on removal; a live playing slot holds both bits.
        EXPECT_EQ(gMarshalSlots[playing].flags, MARSHAL_PLAYING) << "the caller's flags stay in a freed slot";
    }
}

TEST_F(MarshalsTest, WithoutGroundBelowTheMatrixStaysAsGiven)
{
    QKMatrix m = At(12.5f, 7.25f);
    // Makes the up axis differ from the identity's, so a rebuilt axis would show in the byte
    // comparison. Kind 0 is used because it isn't turned.
    m.m[1][0] = 0.25f;  // a leaning up axis
    const int8_t id = MarshalsAdd(0, MARSHAL_ON_GROUND, &m, 0.0f);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(std::memcmp(&gMarshalSlots[0].frame->local, &m, sizeof m), 0);
}

TEST_F(MarshalsTest, ARestoreReplacesEverySlotAndItsFlags)
{
    const QKMatrix a = At(100.0f, 200.0f), b = At(-300.0f, 400.0f);
    MarshalsAdd(1, MARSHAL_PLAYING, &a, 0.25f);
    MarshalsAdd(3, 0, &b, 0.75f);
    // Differs from the 0.0125 that kind 1 gets when added, so the restored value must come from
    // the record.
    MarshalsSetRate(0, 0.02f);
    gMarshalSlots[1].animation = QK_NO_OBJECT;  // a figure that could not be made
    // Room for a full table, 644 bytes; the save writes 4 for the count and 80 for each marshal in
    // use, here 164.
    std::vector<uint8_t> saved(4 + 8 * 80);
    ASSERT_EQ(MarshalsSave(saved.data()), 4u + 2 * 80);

    for (uint8_t id = 0; id < 2; id++) MarshalsRemove(id);
    // Three marshals of other kinds, so the restore of two has to overwrite slots 0 and 1 and also
    // empty slot 2.
    MarshalsAdd(0, 0, &b, 0.5f);
    MarshalsAdd(2, 0, &b, 0.5f);
    MarshalsAdd(2, 0, &b, 0.5f);

    // A snapshot load empties the world before race control restores.
    QKGameObjectDestroyAll();
    // The restore takes no size, so the record's length and fields have to be checked before it
    // runs.
    uint32_t bytes = 0;
    char why[128] = "";
    ASSERT_EQ(MarshalsCheckRecord(saved.data(), 4 + 2 * 80, &bytes, why, sizeof why), 0) << why;
    EXPECT_EQ(bytes, 164u);
    EXPECT_EQ(MarshalsRestore(saved.data()), 164u);
    EXPECT_EQ(gMarshalCount, 2u);
    EXPECT_EQ(gMarshalSlots[0].kind, 1u);
    EXPECT_EQ(gMarshalSlots[0].flags, MARSHAL_IN_USE | MARSHAL_PLAYING);
    EXPECT_EQ(gMarshalSlots[0].rate, 0.02f);
    EXPECT_EQ(gMarshalSlots[0].trackFraction, 0.25f);
    EXPECT_EQ(gMarshalSlots[0].frame->local.m[3][2], 200.0f);
    EXPECT_NE(gMarshalSlots[0].flagInstance, nullptr) << "the restored flag marshal holds a flag";
    EXPECT_EQ(gMarshalSlots[1].kind, 3u);
    EXPECT_EQ(gMarshalSlots[1].animation, QK_NO_OBJECT);
    EXPECT_EQ(gMarshalSlots[1].trackFraction, 0.75f);
    // 255 is the kind of an empty slot.
    EXPECT_EQ(gMarshalSlots[2].kind, 255u);
    EXPECT_EQ(gMarshalSlots[2].flagInstance, nullptr);
    // Restoring over live marshals frees their flags' frames.
    const uint32_t restored = QKFrameLiveCount();
    // Without that release the live count would grow with every restore.
    MarshalsRestore(saved.data());
    EXPECT_EQ(QKFrameLiveCount(), restored);
}

TEST_F(MarshalsTest, AHostileRecordIsRefusedNamingTheField)
{
    const QKMatrix m = At(0.0f, 0.0f);
    MarshalsAdd(0, 0, &m, 0.0f);
    MarshalsAdd(4, 0, &m, 0.0f);
    std::vector<uint8_t> good(4 + 8 * 80);
    MarshalsSave(good.data());
    struct Row {
        const char *what;
        // Null leaves the record as saved, so only the size given is wrong.
        void (*spoil)(std::vector<uint8_t> &);
        uint32_t size;
        const char *named;
    };
    // Offsets count from the 4-byte head: in each 80-byte entry the kind is byte 65 and the slot
    // id byte 66, so 4 + 80 + 65 is the second marshal's kind. Two marshals need 164 bytes, and 4
    // + 80 + 79 is one short of that.
    const Row rows[] = {
        {"nine", [](std::vector<uint8_t> &b) { b[0] = 9; }, 4 + 8 * 80, "count 9"},
        {"short of its records", nullptr, 4 + 80 + 79, "short"},
        {"short of the count", nullptr, 3, "count"},
        {"a kind past 4", [](std::vector<uint8_t> &b) { b[4 + 80 + 65] = 5; }, 164, "kind 5"},
        {"an id past 7", [](std::vector<uint8_t> &b) { b[4 + 66] = 8; }, 164, "id 8"},
        {"an id twice", [](std::vector<uint8_t> &b) { b[4 + 80 + 66] = 0; }, 164, "twice"},
        {"a matrix value not a number",
         [](std::vector<uint8_t> &b) {
             const float nan = std::nanf("");
             // Byte 48 of the second entry lies within its matrix; memcpy writes the float into
             // the byte buffer without a pointer cast.
             std::memcpy(&b[4 + 80 + 48], &nan, 4);
         },
         164, "matrix"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bad = good;
        if (row.spoil) row.spoil(bad);
        uint32_t bytes = 0;
        char why[128] = "";
        // Only the size passed is shortened; the buffer itself keeps its full 644 bytes.
        EXPECT_EQ(MarshalsCheckRecord(bad.data(), row.size, &bytes, why, sizeof why), -1);
        EXPECT_NE(std::string(why).find("marshals"), std::string::npos) << why;
        EXPECT_NE(std::string(why).find(row.named), std::string::npos) << why;
    }
}

}  // namespace
