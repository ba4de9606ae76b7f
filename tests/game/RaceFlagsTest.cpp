// Race flags: raises and clears announced once, the list and mask a car
// sees, timed flags running out on the 100 ms tick, the phrases of the
// player's flags, and the saved list coming back in its order.
#include "tests/support/RaceFixture.h"

#include "engine/QKDebug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Adds nothing to RaceFixture but a suite name and a base for the speech table's fixture. Time
// moves only when a test calls RaceFlagsTick itself. Entries of Events() read {1 raised or 0
// cleared, type, car}, with car -1 for a flag that concerns all cars.
class RaceFlagsTest : public RaceFixture {};

TEST_F(RaceFlagsTest, SecondRaiseOnlyRestartsTheTime)
{
    // The phrase counted below needs a player's car: with none, a green flag is raised silently,
    // as the speech table's last row shows.
    AddCar(0);
    RaceFlagRaise(RACE_FLAG_GREEN, -1, 5000);
    for (int i = 0; i < 30; i++) RaceFlagsTick(flagsObject);  // 3 s of 5
    RaceFlagRaise(RACE_FLAG_GREEN, -1, 5000);
    EXPECT_EQ(Events(), (std::vector<RaceEventSeen>{{1, 0, -1}}));
    EXPECT_EQ(RaceStubCount("SpeechSay 207"), 1u);
    // Without the restart this would read 2000, the 5000 ms less 30 ticks of 100.
    EXPECT_EQ(RaceFlagsFirst()->remainingMs, 5000);
    // 50 ticks bring 5000 down to exactly 0, and a flag goes only once its time is below 0, so it
    // takes one more tick.
    for (int i = 0; i < 50; i++) RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(3), 1u) << "5 s after the second raise it still stands (at 0 ms)";
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(3), 0u);
    EXPECT_EQ(Events().back(), (RaceEventSeen{0, 0, -1}));
}

TEST_F(RaceFlagsTest, AllCarFlagsConcernEveryCarOwnFlagsOnlyTheirCar)
{
    RaceFlagRaise(RACE_FLAG_YELLOW, -1, -1);
    RaceFlagRaise(RACE_FLAG_BLACK, 4, -1);
    RaceFlagRaise(RACE_FLAG_CHEQUERED, 7, -1);
    // Bit n of the mask stands for type n: yellow (1) gives 0x02 and black (6) gives 0x40. Car 7
    // gets 0x02 with chequered (4), 0x10, and car 0 the yellow alone.
    EXPECT_EQ(RaceFlagsMask(4), 0x42u);
    EXPECT_EQ(RaceFlagsMask(7), 0x12u);
    EXPECT_EQ(RaceFlagsMask(0), 0x02u);
    const RaceFlag *list[8];
    ASSERT_EQ(RaceFlagsList(4, list, 8), 2u);
    EXPECT_EQ(list[0]->type, 6u) << "newest first";
    EXPECT_EQ(list[1]->type, 1u);
    EXPECT_EQ(RaceFlagsList(4, list, 1), 1u) << "the array's capacity holds";
    EXPECT_EQ(RaceFlagsList(39, list, 8), 1u);
}

TEST_F(RaceFlagsTest, TimedFlagRunsOutOnTheThirdTick)
{
    // The time runs 250, 150, 50, -50 over the three ticks. Type 5 is bit 0x20, so car 2 reads
    // 0x22 until it goes.
    RaceFlagRaise(RACE_FLAG_TYPE5, 2, 250);
    RaceFlagRaise(RACE_FLAG_YELLOW, -1, -1);
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(2), 0x22u);
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(2), 0x22u) << "50 ms left";
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(2), 0x02u) << "-50: gone; the untimed flag stays";
    EXPECT_EQ(Events().back(), (RaceEventSeen{0, 5, 2}));
    // The flag that ran out has given its pool entry back; only the yellow one still holds one.
    EXPECT_EQ(gRaceFlagPool.usedCount, 1u);
}

TEST_F(RaceFlagsTest, FlagsRunningOutTogetherAreAnnouncedInListOrder)
{
    RaceFlagRaise(RACE_FLAG_TYPE5, 1, 100);
    RaceFlagRaise(RACE_FLAG_TYPE5, 2, 50);
    // Drops the two raises, so the comparison below sees only the clears.
    Events().clear();
    // This tick takes car 2's flag from 50 to -50 and clears it, while car 1's goes from 100 to 0
    // and stays until the next tick takes it to -100.
    RaceFlagsTick(flagsObject);
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(Events(), (std::vector<RaceEventSeen>{{0, 5, 2}, {0, 5, 1}})) << "0 ms left is still standing";
}

TEST_F(RaceFlagsTest, PoolHoldsEveryTypeForEveryCar)
{
    RaceRulesShutdown();  // its listener would clear the all-car conditions
    // 8 types times 41 car values, -1 to 39, make the 328 entries counted below.
    for (uint32_t type = 0; type < 8; type++)
        for (int32_t car = -1; car < 40; car++) ASSERT_NE(RaceFlagRaise(type, car, -1), nullptr);
    EXPECT_EQ(gRaceFlagPool.usedCount, 328u);
    EXPECT_EQ(RaceFlagRaise(8, 0, -1), nullptr);
    EXPECT_EQ(RaceFlagRaise(0, 40, -1), nullptr);
    EXPECT_EQ(RaceFlagRaise(0, -2, -1), nullptr);
}

TEST_F(RaceFlagsTest, ClearAnnouncesOnceAndInactiveClearDoesNothing)
{
    RaceFlagRaise(RACE_FLAG_CHEQUERED, 3, -1);
    RaceFlagClear(RACE_FLAG_CHEQUERED, 3);
    // The flag is already down, and the one cleared next was never raised; neither call may add an
    // event to the pair expected.
    RaceFlagClear(RACE_FLAG_CHEQUERED, 3);
    RaceFlagClear(RACE_FLAG_OUT, 9);
    EXPECT_EQ(Events(), (std::vector<RaceEventSeen>{{1, 4, 3}, {0, 4, 3}}));
    EXPECT_EQ(gRaceFlagPool.usedCount, 0u);
}

struct SpeechRow {
    const char *what;
    uint32_t session;
    uint32_t type;
    int32_t car;
    // Written to car 0's record, so it counts only in rows with playerCar set. Level 2 still gets
    // the yellow phrase, level 3 silences it.
    uint32_t damage;
    bool playerCar;
    const char *said;  // "" nothing
};

class RaceFlagsSpeech : public RaceFlagsTest, public testing::WithParamInterface<SpeechRow> {};

TEST_P(RaceFlagsSpeech, SaysThePlayersFlags)
{
    const SpeechRow &row = GetParam();
    // Session, player's car and damage must all be set before the raise, because the log is read
    // straight after it with no tick between.
    gCurrentSession = row.session;
    if (row.playerCar) CarGetRecord(AddCar(0))->damageLevel = row.damage;
    // Present in every row, so that the black flag for car 5 concerns a car that exists and is not
    // the player's.
    AddCar(5);
    RaceFlagRaise(row.type, row.car, -1);
    const std::vector<std::string> &log = RaceStubLog();
    if (row.said[0]) {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], row.said);
    } else {
        // The streamed log[0] is evaluated only when the check fails, that is when the log has an
        // entry, so an empty log is never indexed.
        EXPECT_TRUE(log.empty()) << log[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RaceFlagsSpeech,
    testing::Values(SpeechRow{"green", 11, 0, -1, 0, true, "SpeechSay 207"},
                    SpeechRow{"yellow", 11, 1, -1, 2, true, "SpeechSay 208"},
                    SpeechRow{"yellow, wrecked", 11, 1, -1, 3, true, ""},
                    SpeechRow{"type 2", 11, 2, -1, 0, true, "SpeechSay 209"},
                    SpeechRow{"white", 11, 3, -1, 0, true, "SpeechSay 210"},
                    SpeechRow{"black for the player", 11, 6, 0, 0, true, "SpeechSay 211"},
                    SpeechRow{"black for another car", 11, 6, 5, 0, true, ""},
                    SpeechRow{"chequered", 11, 4, 0, 0, true, ""},
                    SpeechRow{"qualifying", 8, 0, -1, 0, true, ""},
                    SpeechRow{"no player car", 11, 0, -1, 0, false, ""}),
    [](const testing::TestParamInfo<SpeechRow> &i) {
        // GoogleTest takes only letters, digits and underscores here and needs each name to be
        // unique: "yellow, wrecked" becomes "yellow__wrecked". Two descriptions differing only in
        // punctuation would collide.
        std::string s = i.param.what;
        for (char &c : s)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return s;
    });

TEST_F(RaceFlagsTest, SaveWritesTheListAndLoadKeepsItsOrder)
{
    RaceFlagRaise(RACE_FLAG_YELLOW, -1, -1);
    RaceFlagRaise(RACE_FLAG_BLACK, 12, -1);
    RaceFlagRaise(RACE_FLAG_TYPE5, 3, 1700);
    uint8_t buffer[64] = {};
    // 4 bytes of count and 8 for each of the three flags.
    ASSERT_EQ(RaceFlagsSave(flagsObject, buffer), 28u);
    // Each entry is a 16-bit type, a 16-bit car and a 32-bit time, low byte first: 1700 is 0x6a4,
    // stored as a4 06 00 00. All ff bytes are -1, for all cars or for no time limit.
    const uint8_t expect[28] = {3, 0, 0, 0,                     // count
                                5, 0, 3, 0, 0xa4, 6, 0, 0,      // newest: type 5, car 3, 1700 ms
                                6, 0, 12, 0, 0xff, 0xff, 0xff, 0xff,
                                1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(buffer, expect, sizeof expect), 0);

    // Destroying the object takes its flags down. They must be gone before the check below, which
    // refuses an entry that is still active.
    QKGameObjectDestroy(flagsObject);
    EXPECT_EQ(RaceFlagsMask(3), 0u);
    Events().clear();
    char why[128] = "";
    ASSERT_EQ(RaceFlagsCheckRecord(buffer, 28, 0, why, sizeof why), 0) << why;
    QKGameObject *o = QKGameObjectCreate(&gRaceFlagsClass, 0);
    RaceFlagsLoad(o, buffer, 28);
    EXPECT_TRUE(Events().empty()) << "load posts nothing";
    const RaceFlag *list[8];
    // Car 12 sees its black flag and the yellow one; the type 5 flag belongs to car 3 and shows up
    // only through RaceFlagsFirst.
    ASSERT_EQ(RaceFlagsList(12, list, 8), 2u);
    EXPECT_EQ(list[0]->type, 6u);
    EXPECT_EQ(list[1]->type, 1u);
    EXPECT_EQ(list[1]->car, -1) << "65535 reads -1";
    EXPECT_EQ(RaceFlagsFirst()->type, 5u);
    EXPECT_EQ(RaceFlagsFirst()->remainingMs, 1700);
    EXPECT_EQ(RaceFlagsObject(), o);
}

struct BadFlagsRow {
    const char *what;
    std::vector<uint8_t> record;
    // Text the refusal message must contain, so a record refused for some other reason fails the
    // test.
    const char *field;
};

TEST_F(RaceFlagsTest, StreamCheckRefusesBadRecordsNamingTheField)
{
    // Each row breaks one rule. Two entries need 20 bytes, not 12; fe ff is car -2; the "twice"
    // entries differ only in time, so type and car alone make a duplicate; 0x149 is 329, one more
    // than the pool's 328.
    const BadFlagsRow rows[] = {
        {"count past the record", {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "count 2 passes the record's 12 bytes"},
        {"type 8", {1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}, "entry 0: type 8 is not 0..7"},
        {"type 32", {1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0}, "type 32"},
        {"car 40", {1, 0, 0, 0, 1, 0, 40, 0, 0, 0, 0, 0}, "entry 0: car 40 is not -1..39"},
        {"car -2", {1, 0, 0, 0, 1, 0, 0xfe, 0xff, 0, 0, 0, 0}, "car -2"},
        {"twice", {2, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 1, 0, 3, 0, 5, 0, 0, 0}, "entry 1: type 1 for car 3 is there twice"},
        {"count past the pool", {0x49, 1, 0, 0}, "count 329"},
    };
    for (const BadFlagsRow &row : rows) {
        std::vector<uint8_t> r = row.record;
        // Gives the record the full 2636 bytes that 329 entries need, so its length cannot be the
        // reason for the refusal.
        if (std::string(row.what) == "count past the pool") r.resize(4 + 8 * 329);
        char why[128] = "";
        EXPECT_EQ(RaceFlagsCheckRecord(r.data(), uint32_t(r.size()), 0, why, sizeof why), -1) << row.what;
        EXPECT_NE(std::string(why).find(row.field), std::string::npos) << row.what << ": " << why;
    }
    // An entry active now, or one an earlier record of the stream holds,
    // is refused too.
    RaceFlagRaise(RACE_FLAG_YELLOW, 3, -1);
    const uint8_t one[12] = {1, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0};
    char why[128] = "";
    EXPECT_EQ(RaceFlagsCheckRecord(one, 12, 0, why, sizeof why), -1);
    RaceFlagClear(RACE_FLAG_YELLOW, 3);
    // Accepted now that the flag is down. This call also matters to the next one, which passes the
    // same entry as record 1 and is refused because record 0 held it.
    EXPECT_EQ(RaceFlagsCheckRecord(one, 12, 0, why, sizeof why), 0);
    EXPECT_EQ(RaceFlagsCheckRecord(one, 12, 1, why, sizeof why), -1) << "the second record of one stream";
}

TEST_F(RaceFlagsTest, SnapshotWithABadRecordIsRefusedBeforeAnythingIsMade)
{
    RaceFlagRaise(RACE_FLAG_BLACK, 2, -1);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    // Points into the snapshot's own memory, so the edits below change the stream itself; the
    // handle must not be freed before the last restore.
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(snap));
    uint32_t length = QKMemoryGetSize(snap);
    QKGameObjectDestroyAll();
    // The untouched stream has to restore first, which shows that the later refusals come from the
    // edited bytes.
    ASSERT_EQ(QKGameObjectRestore(s, length), 0);
    EXPECT_EQ(RaceFlagsMask(2), 0x40u);
    // Takes the restored black flag down again, so it cannot cause the refusal, and leaves no
    // objects, so the null check below proves that nothing was made.
    QKGameObjectDestroyAll();
    // The entry's type word: after the time, count, the blocks (race rules'
    // 36 bytes, race control's 656), in the flags' record after its header
    // and the flag count.
    uint32_t at = 8 + 36 + 656;
    while ((s[at] | (s[at + 1] << 8)) != int(gRaceFlagsClass.classId)) at += 12 + (s[at + 8] | (s[at + 9] << 8));
    // Skips the record's 12-byte header and the 4-byte flag count to reach the low byte of the
    // first entry's type.
    const uint32_t type = at + 12 + 4;
    // Confirms the offset really lands on the black flag's type before that byte is overwritten.
    ASSERT_EQ(s[type], 6);
    s[type] = 9;
    EXPECT_EQ(QKGameObjectCheckStream(s, length), -1);
    EXPECT_EQ(QKGameObjectRestore(s, length), -1);
    EXPECT_EQ(QKGameObjectGetFirst(), nullptr);
    // Mends the flag record, so the last refusal can come only from the block byte changed next.
    s[type] = 6;
    s[8] = 3;  // the track condition block
    EXPECT_EQ(QKGameObjectRestore(s, length), -1);
    QKMemoryFree(snap);
}

} // namespace
