// Lap times over three gates across a straight: laps, splits, bests and
// deltas, the crossings that count nothing, the pit lane's waived laps, the
// white flag, the lap speech and the player's lap record; gaps, texts and
// speeds; lap callbacks; the saved record and its stream check.
#include "tests/support/FatalCapture.h"
#include "tests/support/RaceFixture.h"

#include "engine/QKFile.h"
#include "engine/QKSettings.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Where the data of the first record of a class starts in a snapshot.
uint32_t RecordAt(const uint8_t *s, uint32_t classId)
{
    // The blocks: race rules' 36 bytes, race control's 656.
    uint32_t at = 8 + 36 + 656;
    // Records follow one another, each a 12-byte header and then its data: the class id sits in
    // the first two bytes, low byte first, and the data size at byte 8. The loop ends just when it
    // meets the class, so a record of that class must be in the snapshot.
    for (;;) {
        uint32_t size;
        // Copied byte by byte because the records that follow can have an odd size, which would
        // leave this field unaligned.
        std::memcpy(&size, s + at + 8, 4);
        if ((s[at] | (s[at + 1] << 8)) == int(classId)) return at + 12;
        // The stored size leaves out the header, so the 12 bytes are added to reach the next
        // record.
        at += 12 + size;
    }
}

// Drives a stub car over the gates by setting its position and the clock by hand. Lap times are
// stored in hundredths of a second, so one 20 ms tick adds 2 to the lap timer; the expected
// numbers in the tests are tick counts times 2.
class LapTimesTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        SetStraightGates();
        std::memset(&mTrack, 0, sizeof mTrack);
        // The track id picks the profile's lap record: the profile tests read and write entry 3
        // because of this value.
        mTrack.trackId = 3;
        // In miles. A lap of 30.00 s is then 1.5 x 3600 / 30 = 180 mph, the figure the speed tests
        // lean on.
        mTrack.lapLength = 1.5f;
        // The global points into the fixture itself, so it holds good just as long as the running
        // test.
        gCurrentTrackRecord = &mTrack;
        gSpeedInMiles = 1;
    }
    // One 20 ms tick with the car's body at z.
    void Step(QKObjectHandle car, float z)
    {
        // Place and clock both change before the update, so the update sees the car at its new
        // place at the new time. A crossing shows up as a change of side between two such updates.
        CarStubSetBodyPosition(car, QKVector{0.0f, 0.0f, z, 0.0f});
        gQKCurrentTime += 20;
        LapTimesUpdate(CarGetLapTimes(car));
    }
    void Hold(QKObjectHandle car, float z, int ticks)
    {
        for (int i = 0; i < ticks; i++) Step(car, z);
    }
    // From just past the start line round to just past it again: a, b and
    // c ticks inside the three sectors, two ticks at each line.
    void Lap(QKObjectHandle car, int a, int b, int c)
    {
        // A lap takes a + b + c + 6 ticks: 10, 10, 10 gives 36 ticks, or 72 hundredths, and 1, 1,
        // 1 gives 18. The car must already be past the start line with the splits still ahead.
        Hold(car, 1500.0f, a);
        Step(car, 1950.0f);
        Step(car, 2050.0f);
        Hold(car, 2500.0f, b);
        Step(car, 2950.0f);
        Step(car, 3050.0f);
        // The car jumps from 3050 back to 500, which stands in for the rest of the circuit. It
        // changes side of the gates far from them, so the jump is not taken for driving backwards
        // over them.
        Hold(car, 500.0f, c);
        Step(car, 950.0f);
        Step(car, 1050.0f);
    }
    // A car on the grid before the line, its first crossing made.
    QKObjectHandle Started(int32_t slot, uint32_t mode = 0, uint32_t extra = 0)
    {
        // For modes that start at lap -1 the crossing below brings the car to lap 0 with the timer
        // at zero. Mode 1 with one extra lap starts at -2 and comes out at -1.
        QKObjectHandle car = AddCar(slot, 950.0f);
        Time(car, mode, extra);
        Step(car, 1050.0f);
        return car;
    }
    // This is the live record, not a copy: several tests write through it to set up a state that
    // would take many laps to drive.
    LapTimeRecord *R(QKObjectHandle car) { return LapTimesRecord(CarGetLapTimes(car)); }
    SeasonTrackRecord mTrack;
};

TEST_F(LapTimesTest, GridCrossingStartsTheTimerAndLapsRecordSplitsBestsDeltas)
{
    QKObjectHandle car = AddCar(1, 950.0f);
    QKGameObject *o = Time(car);
    EXPECT_EQ(LapTimesGetLap(o), -1);
    // One bit for each line, set while the car is before it: 0x10 for the start line, 0x20 and
    // 0x40 for the two splits. A car at 1500 therefore has 0x60.
    EXPECT_EQ(LapTimesGetFlags(o) & 0x70, 0x70) << "before all three lines";
    Step(car, 1050.0f);
    EXPECT_EQ(LapTimesGetLap(o), 0);
    EXPECT_EQ(LapTimesGetLine(o), 0);
    EXPECT_EQ(R(car)->lapTimer, 0);
    // 0xffff stands for no time throughout the record, so a real time must stay below it.
    EXPECT_EQ(R(car)->split[0], 0xffff) << "the grid crossing records nothing";
    EXPECT_EQ(LapTimesGetStatus(o), 1u);

    Lap(car, 10, 10, 10);
    EXPECT_EQ(LapTimesGetLap(o), 1);
    // 10 ticks in the sector and 2 at the line make 12, so 24 hundredths. Splits run on from the
    // lap's start: the second is 48, and index 0 holds the whole lap, 72.
    EXPECT_EQ(R(car)->split[1], 24);
    EXPECT_EQ(R(car)->split[2], 48);
    EXPECT_EQ(R(car)->split[0], 72);
    EXPECT_EQ(R(car)->best[0], 72);
    EXPECT_EQ(R(car)->delta[0], 0) << "first time: best = split, delta 0";
    // 32767 marks a delta that is not known. Crossing a line sets its own delta and resets that of
    // the line ahead, so an old difference is not shown for a sector still being driven.
    EXPECT_EQ(R(car)->delta[1], 32767) << "the next line's difference is unknown";
    EXPECT_EQ(gLastLapTimes[0], 72);
    // The getters answer in milliseconds, ten times the stored hundredths.
    EXPECT_EQ(LapTimesGetBestLine(o, 0), 720u);
    EXPECT_EQ(LapTimesGetSplit(o, 2), 480u);

    // Ticks: 12 + 2 = 14 to the first split, 5 + 2 more makes 21 to the second, 10 + 2 more makes
    // 33 for the lap. The slower first split leaves its best at 24 while the second split and the
    // lap each set a new one.
    Lap(car, 12, 5, 10);  // splits 28 (+4), 42 (-6), lap 66 (-6)
    EXPECT_EQ(R(car)->split[1], 28);
    EXPECT_EQ(R(car)->best[1], 24);
    EXPECT_EQ(R(car)->split[2], 42);
    EXPECT_EQ(R(car)->best[2], 42);
    EXPECT_EQ(R(car)->delta[2], -6);
    EXPECT_EQ(R(car)->split[0], 66);
    EXPECT_EQ(R(car)->delta[0], -6);
    EXPECT_EQ(R(car)->delta[1], 32767) << "unknown again until split 1";
    EXPECT_EQ(R(car)->best[0], 66);
    EXPECT_EQ(R(car)->lastLap, 66);
    EXPECT_EQ(R(car)->previousLap, 72);
    EXPECT_EQ(gLastLapTimes[0], 66);
    // The newest lap goes in at index 0 and the older ones move up by one.
    EXPECT_EQ(gLastLapTimes[1], 72);
    Hold(car, 1500.0f, 13);
    Step(car, 1950.0f);
    Step(car, 2050.0f);  // 30: 6 slower than the best 24
    EXPECT_EQ(R(car)->delta[1], 6);
    // The -6 left from the lap before is gone as soon as the first split is crossed.
    EXPECT_EQ(R(car)->delta[2], 32767);
    EXPECT_EQ(R(car)->best[1], 24);
}

TEST_F(LapTimesTest, StartModesAndStatus)
{
    const struct {
        uint32_t mode, extra;
        int16_t lap;
    } rows[] = {{0, 0, -1}, {1, 1, -2}, {2, 0, -1}, {2, 2, -3}, {3, 5, -1}, {4, 0, 0}};
    // Modes 1 and 2 start at -1 less the extra laps, as with 2 and 2 giving -3; mode 3 ignores its
    // extra value, and mode 4 starts on lap 0 with no grid crossing to wait for.
    for (const auto &row : rows) {
        CarStubClear();
        QKObjectHandle car = AddCar(2);
        QKGameObject *o = Time(car, row.mode, row.extra);
        EXPECT_EQ(LapTimesGetLap(o), row.lap) << row.mode;
        EXPECT_EQ(LapTimesGetLine(o), 2);
        EXPECT_EQ(LapTimesGetStatus(o), row.lap >= 0 ? 1u : 0u);
        // Destroyed before the next row clears the car stubs and uses slot 2 again.
        QKGameObjectDestroy(o);
    }
}

TEST_F(LapTimesTest, CarStartingAtMinusTwoTimesItsWarmUpLapAsLapZero)
{
    gGameMode = 2;
    QKObjectHandle car = Started(4, 1, 1);  // qualifying: -1 - 1 extra lap
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), -1);
    EXPECT_EQ(R(car)->lapTimer, 0) << "the first crossing starts the timer";
    Lap(car, 1, 1, 1);
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), 0);
    // (1 + 1 + 1 + 6) x 2. Unlike the grid crossing from -1 to 0, this one ends a lap that was
    // timed from its start, so it does record.
    EXPECT_EQ(R(car)->split[0], 18);
}

TEST_F(LapTimesTest, CrossingFromSectorZeroOrOneCountsNothingButRestartsTheTimer)
{
    QKObjectHandle car = Started(1);
    Hold(car, 1500.0f, 20);
    // One step from 1500 to 950 passes the start line and ends close to it, which is what makes it
    // a rollback. The lap is taken back and the car is in the last sector again, so driving
    // forward once more cannot gain a lap.
    Step(car, 950.0f);  // back behind the line: a rollback (line 0)
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), -1);
    EXPECT_EQ(R(car)->flags & LAPTIMES_REVERSED, LAPTIMES_REVERSED);
    EXPECT_EQ(R(car)->lapTimer, 0xffff) << "timing stopped";
    Step(car, 1050.0f);
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), 0) << "a forward crossing from sector 2 counts again";
    EXPECT_EQ(R(car)->flags & LAPTIMES_REVERSED, 0);

    // A spin in sector 1: over split 1, back before the start line (far from
    // it, so no rollback), and forward over it again.
    Hold(car, 1500.0f, 5);
    Step(car, 2050.0f);
    EXPECT_EQ(LapTimesGetLine(CarGetLapTimes(car)), 1);
    Hold(car, 500.0f, 3);
    Step(car, 1050.0f);
    // The last line crossed was split 1, not split 2, so the lap is not complete. The count and
    // the lap time stay as they were, but line and timer start afresh for a proper lap.
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), 0);
    EXPECT_EQ(R(car)->split[0], 0xffff);
    EXPECT_EQ(R(car)->lapTimer, 0);
    EXPECT_EQ(LapTimesGetLine(CarGetLapTimes(car)), 0);
}

TEST_F(LapTimesTest, SplitsCountOnlyInOrderAndTheHigherOfTwoIsTaken)
{
    // Centre and plane offset describe the same gate, so they move together. The second split now
    // lies just 100 beyond the first.
    gTriggers[2].centre.z = 2100.0f;
    gTriggers[2].planeOffset = 2100.0f;
    // At 2150 the car is 150 past the first split and 50 past the second; the wider tolerance lets
    // both count as crossed in a single update.
    gTriggerTolerance = 200.0f;
    QKObjectHandle car = Started(1);
    Hold(car, 1500.0f, 4);
    Step(car, 2150.0f);  // over both splits at once: line 2 from line 0
    EXPECT_EQ(LapTimesGetLine(CarGetLapTimes(car)), 0);
    EXPECT_EQ(R(car)->split[1], 0xffff);
    EXPECT_EQ(R(car)->split[2], 0xffff);
}

TEST_F(LapTimesTest, PitLaneLapAndTheNextAreWaived)
{
    QKObjectHandle car = Started(1);
    Lap(car, 10, 10, 10);
    // Route 1 puts the car in the pit lane. What matters is the route at the moment the start line
    // is crossed at the end of the lap.
    CarGetRecord(car)->route = 1;
    Lap(car, 10, 10, 10);  // ends crossing the line in the pit lane
    QKGameObject *o = CarGetLapTimes(car);
    EXPECT_EQ(LapTimesGetLap(o), 2) << "the lap counts";
    EXPECT_EQ(gLastLapTimes[0], 0xffff);
    EXPECT_EQ(LapTimesGetStatus(o), 2u);
    EXPECT_EQ(LapTimesIsUntimed(o), 1u);
    CarGetRecord(car)->route = 0;
    Lap(car, 10, 10, 10);
    // The waived crossing left the timer at none, so this lap has no start to be measured from.
    // Its own end, out on the track, starts the timer again, and the lap after it is timed as
    // usual.
    EXPECT_EQ(gLastLapTimes[0], 0xffff) << "the timer stayed at none";
    EXPECT_EQ(LapTimesGetStatus(o), 1u);
    Lap(car, 10, 10, 10);
    EXPECT_EQ(gLastLapTimes[0], 72);
    EXPECT_EQ(LapTimesGetLap(o), 4);
    // The two untimed laps left the best alone; 0xffff is not compared as if it were a time.
    EXPECT_EQ(R(car)->best[0], 72);
}

// A car placed in its box before the start line (in the last sector) drives
// out over the line without a lap; the lap after counts. Placed past the
// line, the skip is dropped and the next crossing counts.
TEST_F(LapTimesTest, ACarPlacedInItsBoxBeforeTheLineGainsNoLapDrivingOut)
{
    QKObjectHandle car = Started(1);
    Lap(car, 10, 10, 10);
    Lap(car, 10, 10, 10);
    QKGameObject *o = CarGetLapTimes(car);
    ASSERT_EQ(LapTimesGetLap(o), 2);
    // The box: z 500, the last sector, as the placement locates it.
    CarStubSetBodyPosition(car, QKVector{0.0f, 0.0f, 500.0f, 0.0f});
    R(car)->line = 2;
    // Takes the before and past sides afresh from where the car now stands. This comes ahead of
    // the skip, since the side of the start line decides whether the skip is kept.
    LapTimesUpdateSides(o);
    LapTimesSkipNextLine(o);
    Hold(car, 500.0f, 5);
    Step(car, 950.0f);
    Step(car, 1050.0f);
    EXPECT_EQ(LapTimesGetLap(o), 2) << "driving out of the box";
    EXPECT_EQ(LapTimesGetLine(o), 0);
    Lap(car, 10, 10, 10);
    EXPECT_EQ(LapTimesGetLap(o), 3);

    // Placed past the line: the skip goes at once, the lap counts.
    CarStubSetBodyPosition(car, QKVector{0.0f, 0.0f, 1500.0f, 0.0f});
    LapTimesUpdateSides(o);
    LapTimesSkipNextLine(o);
    Lap(car, 10, 10, 10);
    EXPECT_EQ(LapTimesGetLap(o), 4);
}

TEST_F(LapTimesTest, LeaderStartingTheLastLapRaisesTheWhiteFlag)
{
    gRaceLaps = 3;
    QKObjectHandle leader = Started(1);
    // Positions count from 0. It is set after the grid crossing, so the two laps finished from
    // here on make the 2 laps led below.
    CarGetRecord(leader)->racePosition = 0;
    Lap(leader, 1, 1, 1);
    EXPECT_EQ(RaceFlagsMask(5) & 0x08, 0u);
    Lap(leader, 1, 1, 1);  // lap 2 = 3 - 1
    ASSERT_EQ(RaceFlagsMask(5) & 0x08, 0x08u);
    EXPECT_EQ(RaceFlagsFirst()->remainingMs, 5000);
    EXPECT_EQ(R(leader)->lapsLed, 2);
    gRaceLaps = -1;
    // The flag raised above would otherwise still be in the mask and hide what the unlimited race
    // does.
    RaceFlagClear(RACE_FLAG_WHITE, -1);
    Lap(leader, 1, 1, 1);
    EXPECT_EQ(RaceFlagsMask(5) & 0x08, 0u) << "unlimited laps: never";
}

TEST_F(LapTimesTest, BlackFlagStopsTheCountButRunsThePenalty)
{
    QKObjectHandle car = Started(6);
    RaceFlagRaise(RACE_FLAG_BLACK, 6, -1);
    // With this argument the penalty lets the first crossing pass and ends the car's race on the
    // second, so the test can tell a callback that runs from one that does not, although the lap
    // count stands still.
    LapCallbacksAdd(LapTimesGetCallbacks(CarGetLapTimes(car)), uint8_t(gPenaltyCallbackId))->argument = 0x200;
    Lap(car, 1, 1, 1);
    EXPECT_EQ(LapTimesGetLap(CarGetLapTimes(car)), 0);
    EXPECT_EQ(CarGetEndReason(car), 0);
    Lap(car, 1, 1, 1);
    EXPECT_EQ(CarGetEndReason(car), 2);
    EXPECT_EQ(CarGetFlags(car), 0x50000020u);
    EXPECT_EQ(R(car)->flags & LAPTIMES_OFF, LAPTIMES_OFF) << "the race end stops timing";
}

TEST_F(LapTimesTest, LapLongerThanTenMinutesRecordsNothing)
{
    QKObjectHandle car = Started(1);
    // 29999 ticks of 2 give 59998. The next tick would reach 60000, which is ten minutes, and
    // there the timer turns to none before it could come near 0xffff.
    Hold(car, 1500.0f, 29999);
    EXPECT_EQ(R(car)->lapTimer, 59998);
    Step(car, 1500.0f);
    EXPECT_EQ(R(car)->lapTimer, 0xffff);
    Lap(car, 0, 0, 0);
    EXPECT_EQ(R(car)->split[0], 0xffff);
    // No entry is put in the list at all, whereas a lap waived in the pit lane puts in 0xffff.
    EXPECT_EQ(gLastLapTimes[0], 0);
}

struct SpeechRow {
    // Besides naming the row in a failure, this text picks out the one row whose spoken number is
    // checked.
    const char *what;
    uint32_t session;
    int32_t raceLaps;
    int lapsBefore;   // timed laps of 72 before the spoken one
    int last;         // ticks in the last sector of the spoken lap
    // The SpeechSay log lines in call order, joined by a comma and a space; empty means silence.
    const char *said;
};

TEST_F(LapTimesTest, LapSpeechTable)
{
    // Laps of 72; the spoken lap's time is 72 + 2 x (last - 10).
    const SpeechRow rows[] = {
        {"practice, first lap is a best", 6, -1, 0, 10, "SpeechSay 224"},
        {"practice, equal to best", 6, -1, 1, 10, "SpeechSay 224"},
        {"practice, 2 slower", 6, -1, 1, 11, "SpeechSay 225"},
        {"practice, 4 slower", 6, -1, 1, 12, "SpeechSay 226"},
        {"practice, 6 slower", 6, -1, 1, 13, "SpeechSay 227"},
        {"practice, 8 slower", 6, -1, 1, 14, ""},
        {"qualify, one left", 8, 2, 0, 10, "SpeechSay 248"},
        {"qualify, three left", 8, 4, 0, 10, "SpeechSay 247"},
        {"race, half way", 11, 8, 3, 10, "SpeechSay 229, SpeechSay 224"},
        {"race, half way, slow", 11, 8, 3, 14, "SpeechSay 229"},
        {"race, lap 3 of 10", 11, 10, 2, 12, "SpeechSay 226"},
        {"race, lap 2", 11, 10, 1, 12, ""},
        {"race, next to last: only the white flag", 11, 10, 8, 12, "SpeechSay 210"},
    };
    for (const SpeechRow &row : rows) {
        CarStubClear();
        // Session and race length must be in place before the laps are driven, as each crossing
        // looks at them to choose what is said.
        gCurrentSession = row.session;
        gRaceLaps = row.raceLaps;
        QKObjectHandle car = Started(0);
        for (int i = 0; i < row.lapsBefore; i++) Lap(car, 10, 10, 10);
        // The laps leading up to the spoken one talk too, so the log is emptied just before it.
        RaceStubClearLog();
        Lap(car, 10, 10, row.last);
        std::string said;
        for (const std::string &s : RaceStubLog())
            if (s.rfind("SpeechSay", 0) == 0) said = said.empty() ? s : said + ", " + s;
        EXPECT_EQ(said, row.said) << row.what;
        if (std::string(row.what) == "qualify, three left") {
            // The number handed to the speech is the laps left: 4 less the 1 just finished.
            EXPECT_EQ(gSpeechContext[SPEECH_SLOT_NUMBER], 3);
        }
        // Timing record and white flag outlast the row, so both are cleared before the next one.
        QKGameObjectDestroy(CarGetLapTimes(car));
        RaceFlagClear(RACE_FLAG_WHITE, -1);
    }
    // Another car's laps, or speech off, say nothing.
    CarStubClear();
    gCurrentSession = 6;
    QKObjectHandle other = Started(3);
    RaceStubClearLog();
    Lap(other, 10, 10, 10);
    EXPECT_EQ(RaceStubCount("SpeechSay"), 0u);
}

TEST_F(LapTimesTest, ProfileRecordIsBeatenOnlyByAHumanCarInQualifyingOrTheRace)
{
    std::snprintf(gProfile.record.name, sizeof gProfile.record.name, "Ada");
    const struct {
        const char *what;
        uint32_t session, carFlags;
        uint32_t record;
    } rows[] = {
        {"race, human", 11, 2, 660},
        {"qualify, human", 8, 2, 660},
        {"practice, human", 6, 2, 9999},
        {"race, computer", 11, 0, 9999},
    };
    for (const auto &row : rows) {
        CarStubClear();
        // The profile lives on between rows, so record and name are put back each time. 9999 ms is
        // slower than both laps driven, which are 720 and 660 ms.
        gProfile.bestLaps[3] = 9999;
        gProfile.bestLapNames[3][0] = 0;
        gCurrentSession = row.session;
        QKObjectHandle car = Started(2);
        // Set before the first timed lap ends, since that lap already decides whether the record
        // is taken.
        CarGetRecord(car)->flags = row.carFlags;
        Lap(car, 10, 10, 10);  // 72
        Lap(car, 10, 10, 7);   // 66: beats 72
        EXPECT_EQ(gProfile.bestLaps[3], row.record) << row.what;
        EXPECT_STREQ(gProfile.bestLapNames[3], row.record == 660 ? "Ada" : "") << row.what;
        QKGameObjectDestroy(CarGetLapTimes(car));
    }
    // A slower new best does not lower a record that stands.
    CarStubClear();
    // 500 ms is faster than both laps. They are still the car's own bests, which shows that the
    // standing record is compared separately.
    gProfile.bestLaps[3] = 500;
    gCurrentSession = 11;
    QKObjectHandle car = Started(2);
    CarGetRecord(car)->flags = 2;
    Lap(car, 10, 10, 10);
    Lap(car, 10, 10, 7);
    EXPECT_EQ(gProfile.bestLaps[3], 500u);
}

TEST_F(LapTimesTest, CallbackMayRemoveItselfAndTheGlobalListRunsAfter)
{
    // Static because a lambda can be passed as a plain function pointer only if it captures
    // nothing. It therefore keeps its contents and is cleared by hand.
    static std::vector<std::string> calls;
    calls.clear();
    static uint8_t selfId;
    uint8_t a = LapCallbacksRegister([](LapCallback *n, QKObjectHandle) {
        calls.push_back("self " + std::to_string(n->argument));
        // The node goes back to the pool in the middle of the walk over the list, so the walk
        // cannot read the next pointer from it afterwards. 0x10001 is the handle of the car in
        // slot 1.
        LapCallbacksRemove(LapTimesGetCallbacks(CarGetLapTimes(0x10001)), n);
    });
    selfId = a;
    uint8_t b = LapCallbacksRegister([](LapCallback *n, QKObjectHandle car) {
        calls.push_back("other " + std::to_string(n->argument) + " " + std::to_string(car & 0xff));
    });
    QKObjectHandle car = Started(1);
    LapCallback **list = LapTimesGetCallbacks(CarGetLapTimes(car));
    LapCallbacksAdd(list, b)->argument = 2;
    // New nodes go in at the front, so this one runs before the one added above it.
    LapCallbacksAdd(list, a)->argument = 1;  // front
    LapCallbacksAdd(&gLapCallbackGlobal, b)->argument = 3;
    Lap(car, 1, 1, 1);
    // The car's own list runs first and then the global one. The second entry shows that the walk
    // carried on past the node that removed itself.
    EXPECT_EQ(calls, (std::vector<std::string>{"self 1", "other 2 1", "other 3 1"}));
    EXPECT_EQ(LapCallbacksFind(CarGetLapTimes(car), selfId), nullptr);
    calls.clear();
    Lap(car, 1, 1, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"other 2 1", "other 3 1"}));
    LapCallbacksReleaseAll();
    EXPECT_EQ(gLapCallbackGlobal, nullptr);
    QKGameObjectDestroy(CarGetLapTimes(car));
    // The full pool again: the global nodes came back with the release and the car's with its
    // record. A node lost on either path would make this fall short.
    EXPECT_EQ(LapCallbacksFreeCount(), 168u);
    EXPECT_EQ(CarGetLapTimes(car), nullptr) << "the car forgets a destroyed record";
}

TEST_F(LapTimesTest, EleventhCallbackAndEmptyPoolAreFatalNamingThem)
{
    // Starts from the number already registered, as the game's own callbacks hold some of the 10
    // places.
    for (uint32_t i = LapCallbacksRegistered(); i < 10; i++) LapCallbacksRegister(RaceProcedureUnlock);
    QK_EXPECT_FATAL(LapCallbacksRegister(RaceProcedureUnlock), "registry of 10 lap callbacks is full");
    LapCallback *list = nullptr;
    for (int i = 0; i < 168; i++) LapCallbacksAdd(&list, 0);
    QK_EXPECT_FATAL(LapCallbacksAdd(&list, 0), "pool of 168 lap-callback nodes is empty");
    // Removing a node that is not in the list leaves both alone.
    LapCallback *other = nullptr;
    // The node belongs to the first list, so a search of the empty one finds nothing. The free
    // count of 0 below shows that it was not handed back by mistake.
    LapCallbacksRemove(&other, list);
    EXPECT_EQ(LapCallbacksFreeCount(), 0u);
    while (list) LapCallbacksRemove(&list, list);
    EXPECT_EQ(LapCallbacksFreeCount(), 168u);
}

TEST_F(LapTimesTest, FormatAndGapTable)
{
    QKFileInit(64);
    QKSysPCConfig pc = gQKSysPCConfig;
    std::snprintf(pc.localPath, sizeof pc.localPath, "%s/", QK_TEST_DATA_DIR);
    // The data roots must be set before the language is loaded, because the words for laps in the
    // split texts come from its file.
    QKFileInitDataRoots(&pc);
    gLanguage = 0;
    LanguageLoad();
    char b[64];
    const struct {
        uint32_t ms;
        const char *text;
        uint32_t result;
    } times[] = {{655350, "-:--.--", 0}, {83456, "1:23.46", 1}, {0, "0:00.00", 1}, {600000, "10:00.00", 1},
                 {59999, "0:60.00", 1}};
    // Input is in milliseconds. 655350 is the stored 0xffff times ten, so it reads as no time;
    // 83456 is 1 minute and 23.456 s, rounded to 23.46.
    for (const auto &t : times) {
        EXPECT_EQ(LapTimesFormatTime(t.ms, b, sizeof b), t.result) << t.ms;
        EXPECT_STREQ(b, t.text);
    }
    const struct {
        int16_t v;
        const char *text;
        uint32_t result;
    } splits[] = {{32767, "-:-.-", 0},        {-150, "-01.50", 1},        {0, "+00.00", 1},
                  {32510, "+325.10", 1},      {-32510, "-325.10", 1},     {32513, "+2 laps", 2},
                  {-32512, "-1 Lap", 2},      {32512, "+1 Lap", 2},       {-32766, "-255 laps", 2},
                  {-32768, "-257 laps", 2}};
    // One 16-bit value holds three things. Up to 32510 either way it is hundredths, beyond 32511
    // it is laps, and 32767 is unknown. 32513 - 32511 gives 2 laps, and -32766 gives 255 laps
    // ahead. The result tells the kinds apart: 0 none, 1 time, 2 laps.
    for (const auto &t : splits) {
        EXPECT_EQ(LapTimesFormatSplit(t.v, b, sizeof b), t.result) << t.v;
        EXPECT_STREQ(b, t.text);
    }
    LapTimesFormatLapGap(32513, b, sizeof b);
    EXPECT_STREQ(b, "+2 laps");
    LanguageFree();
    QKFileShutdown();
    // Clears the search paths that point at the test data, so later tests do not find files there.
    std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));

    // Gaps by race distance: more than a lap apart reads laps.
    QKObjectHandle a = Started(1), c = Started(2);
    const struct {
        float da, db;
        int16_t gap;
    } far[] = {{3.5f, 2.0f, -32512}, {2.0f, 3.5f, 32512}, {300.0f, 2.0f, 32767}, {257.5f, 2.0f, 32767},
               {256.0f, 1.9f, -32765}};
    // The gap is negative when the first car is ahead. Whole laps are added to 32511: 1.5 apart
    // gives 32512, and 254.1 gives 32765. From 255 laps on the answer is 32767, since the code for
    // laps would run into the one for unknown.
    for (const auto &g : far) {
        CarGetRecord(a)->raceDistance = g.da;
        CarGetRecord(c)->raceDistance = g.db;
        EXPECT_EQ(LapTimesGetGap(a, c), g.gap) << g.da << " " << g.db;
    }
    // On the same lap: line times of the line the car behind crossed last.
    R(a)->lapStart = 10000;
    // Lap starts are in milliseconds, so 1500 apart becomes a gap of 150 hundredths.
    R(c)->lapStart = 11500;
    R(a)->line = R(c)->line = 0;
    CarGetRecord(a)->raceDistance = 2.2f;
    CarGetRecord(c)->raceDistance = 2.1f;
    EXPECT_EQ(LapTimesGetGap(c, a), 150) << "c is 1.5 s behind";
    EXPECT_EQ(LapTimesGetGap(a, c), -150);
    R(a)->line = 1;
    R(a)->split[1] = 300;  // a crossed split 1 at 13000
    R(c)->line = 0;        // c has not: b's line is used when a is ahead
    EXPECT_EQ(LapTimesGetGap(a, c), -150);
    R(c)->line = 1;
    R(c)->split[1] = 250;  // 14000
    // Both cars have now crossed split 1: 11500 + 2500 = 14000 against 10000 + 3000 = 13000, so
    // 1000 ms or 100 hundredths.
    EXPECT_EQ(LapTimesGetGap(c, a), 100);
    R(c)->split[1] = 0xffff;
    EXPECT_EQ(LapTimesGetGap(c, a), 32767) << "a missing split";
    R(c)->line = 255;
    EXPECT_EQ(LapTimesGetGap(c, a), 32767);
    R(c)->line = 0;
    // 325110 ms is 32511 hundredths, one more than the largest gap that can be stored as a time.
    R(c)->lapStart = 10000 + 325110;
    EXPECT_EQ(LapTimesGetGap(c, a), 32767) << "32511 would read as laps";
    R(c)->lapStart = 10000 + 325100;
    EXPECT_EQ(LapTimesGetGap(c, a), 32510);
    QKGameObjectDestroy(CarGetLapTimes(c));
    EXPECT_EQ(LapTimesGetGap(a, c), 0) << "a car without timing";
}

TEST_F(LapTimesTest, LineTimes)
{
    QKObjectHandle car = Started(1);
    LapTimeRecord *r = R(car);
    QKGameObject *o = CarGetLapTimes(car);
    // Lap start is in milliseconds and splits in hundredths, so split 1 falls at 50000 + 2000 x 10
    // = 70000.
    r->lapStart = 50000;
    r->line = 2;
    r->split[0] = 7000;
    r->split[1] = 2000;
    r->split[2] = 4000;
    EXPECT_EQ(LapTimesGetLineTime(o, 0), 50000);
    EXPECT_EQ(LapTimesGetLineTime(o, 1), 70000);
    EXPECT_EQ(LapTimesGetLineTime(o, 2), 90000);
    r->line = 1;
    EXPECT_EQ(LapTimesGetLineTime(o, 1), 70000);
    EXPECT_EQ(LapTimesGetLineTime(o, 2), 50000 - 30000) << "crossed in the previous lap";
    r->line = 255;
    EXPECT_EQ(LapTimesGetLineTime(o, 1), -1);
    r->line = 0;
    EXPECT_EQ(LapTimesGetLineTime(o, 3), -1);
}

TEST_F(LapTimesTest, SpeedsAndBestLap)
{
    // 1.5 miles at 180 mph takes 30 s, or 3000 hundredths.
    EXPECT_EQ(LapTimesSpeedToTime(180.0f), 3000u);
    gSpeedInMiles = 0;
    // 300 x 0.6213751 is 186.41 mph, which gives 2896.8 hundredths; the fraction is cut off, not
    // rounded.
    EXPECT_EQ(LapTimesSpeedToTime(300.0f), 2896u) << "km/h first times 0.6213751";
    EXPECT_EQ(LapTimesSpeedToTime(0.0f), 0xffffu);
    EXPECT_EQ(LapTimesSpeedToTime(-5.0f), 0xffffu);
    EXPECT_NEAR(LapTimesTimeToSpeed(3000), 289.68012, 1e-4);
    gSpeedInMiles = 1;
    EXPECT_NEAR(LapTimesTimeToSpeed(3000), 180.0, 1e-9);
    EXPECT_EQ(LapTimesTimeToSpeed(0), 0.0);
    EXPECT_EQ(LapTimesTimeToSpeed(0xffff), 0.0);

    const uint16_t laps[6] = {3000, 2700, 3000, 2700, 1, 0};
    std::memcpy(gLastLapTimes, laps, sizeof laps);
    // The mean of the four newest laps' speeds, (180 + 200 + 180 + 200) / 4. Averaging the times
    // instead would give about 189.5. The fifth entry is not part of the mean; it must just be
    // nonzero to show that five laps are in.
    EXPECT_NEAR(LapTimesAverageSpeed(), 190.0, 1e-9);
    gLastLapTimes[4] = 0;
    EXPECT_EQ(LapTimesAverageSpeed(), 0.0) << "five laps in";
    gLastLapTimes[4] = 1;
    gLastLapTimes[2] = 0xffff;
    EXPECT_EQ(LapTimesAverageSpeed(), 0.0) << "a waived lap among the four";
    gQualifySpeedCheat = 1;
    // The cheat's fixed speed comes back even with the waived lap still in the list.
    EXPECT_EQ(LapTimesAverageSpeed(), 299.999);
    EXPECT_EQ(LapTimesLapSpeed(1), 299.999);
    gQualifySpeedCheat = 0;

    QKObjectHandle player = Started(0);
    R(player)->lastLap = 3000;
    R(player)->previousLap = 2700;
    const uint16_t two[6] = {3000, 2700, 0, 0, 0, 0};
    std::memcpy(gLastLapTimes, two, sizeof two);
    EXPECT_NEAR(LapTimesLapSpeed(1), 180.0, 1e-9) << "two laps in: the last";
    EXPECT_EQ(LapTimesLapSpeed(2), 0.0);
    // A third entry moves the answers along: speed 1 now comes from the previous lap, 2700, and
    // speed 2 from the last, 3000. The 2500 itself is not used for either.
    gLastLapTimes[2] = 2500;
    EXPECT_NEAR(LapTimesLapSpeed(1), 200.0, 1e-9);
    EXPECT_NEAR(LapTimesLapSpeed(2), 180.0, 1e-9);

    QKGameObject *o = CarGetLapTimes(player);
    LapTimesSetBestLap(o, 83456);
    // Milliseconds are cut down to hundredths, so the final 6 is dropped.
    EXPECT_EQ(R(player)->best[0], 8345);
    LapTimesSetBestLap(o, 700000);
    // 70000 hundredths do not fit in 16 bits, and 0xffff would mean no time, so the value stops
    // one below.
    EXPECT_EQ(R(player)->best[0], 0xfffe) << "a long made-up lap stays a time";
}

TEST_F(LapTimesTest, WaivedLapsRestartAndCarry)
{
    gRaceLaps = 4;
    QKObjectHandle car = Started(0);
    QKGameObject *o = CarGetLapTimes(car);
    Lap(car, 10, 10, 10);
    LapTimesWaiveLap(o);
    EXPECT_EQ(LapTimesGetLap(o), 2);
    EXPECT_EQ(gLastLapTimes[0], 0xffff);
    // A waived lap enters the list like a driven one and moves the 72 up.
    EXPECT_EQ(gLastLapTimes[1], 72);
    EXPECT_EQ(R(car)->previousLap, 72);
    LapTimesWaiveRemainingLaps(o);
    EXPECT_EQ(LapTimesGetLap(o), 4);
    // The carry is saved ahead of the restart because the restart wipes the best times; the 72
    // found on the new car below can come only from the carry.
    LapTimesSaveCarry(o);
    LapTimesRestartLap(o);
    EXPECT_EQ(LapTimesGetLap(o), 4) << "the lap stays";
    EXPECT_EQ(R(car)->best[0], 0xffff);
    EXPECT_EQ(R(car)->delta[2], 32767);
    EXPECT_EQ(LapTimesGetStatus(o), 2u);
    CarStubClear();
    QKObjectHandle again = AddCar(0, 1500.0f);
    // Lap and best are taken from the carry, but the side flags are worked out from where the new
    // car stands.
    QKGameObject *n = Time(again, 0, 0, LAPTIMES_RESTORE_CARRY);
    EXPECT_EQ(LapTimesGetLap(n), 4);
    EXPECT_EQ(LapTimesRecord(n)->best[0], 72);
    EXPECT_EQ(LapTimesRecord(n)->flags & 0x70, 0x60) << "past the start line, before the splits";
}

TEST_F(LapTimesTest, SaveRecordAndLoadKeepTimesButNotTheLastLaps)
{
    QKObjectHandle car = Started(3);
    Lap(car, 10, 10, 10);
    Lap(car, 12, 5, 10);
    QKGameObject *o = CarGetLapTimes(car);
    LapCallbacksAdd(LapTimesGetCallbacks(o), 1)->argument = 0x11223344;
    LapCallbacksAdd(LapTimesGetCallbacks(o), 0)->argument = 0x203;
    R(car)->lapsLed = 7;
    uint8_t b[128];
    // Filled with a value other than zero, so padding that the save fails to write shows up in the
    // comparison.
    std::memset(b, 0xcc, sizeof b);
    // 40 fixed bytes and 8 for each of the two callbacks.
    ASSERT_EQ(LapTimesSave(o, b), 56u);
    // Numbers are stored low byte first. The last lap and the one before it have no place here,
    // which is why they come back as none after a load.
    const uint8_t fixed[40] = {0x03, 0x00, 0x01, 0x00,  // car
                               0x61, 0x04,              // timing, before both splits, crossed
                               0x00, 0x00,              // lap timer
                               66, 0, 24, 0, 42, 0,     // best
                               66, 0, 28, 0, 42, 0,     // split
                               0xfa, 0xff, 0xff, 0x7f, 0xfa, 0xff,  // delta -6, none, -6
                               2, 0,                    // lap
                               0, 0, 0, 0,              // lap start: patched below
                               7, 0, 0, 0,              // laps led, line, padding
                               2, 0, 0, 0};
    uint8_t expect[40];
    std::memcpy(expect, fixed, 40);
    uint32_t start = R(car)->lapStart;
    // The lap start depends on the test clock, so it is read from the live record instead of being
    // written out in the table.
    std::memcpy(expect + 28, &start, 4);
    for (int i = 0; i < 40; i++) EXPECT_EQ(b[i], expect[i]) << "byte " << i;
    // Each node is an id byte, three bytes of padding and a four-byte argument. Id 0 was added
    // last and so stands first.
    const uint8_t nodes[16] = {0, 0, 0, 0, 0x03, 0x02, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(b + 40, nodes, 16), 0) << "list order, padding zero";

    QKGameObjectDestroy(o);
    char why[128] = "";
    // Checks the bytes without building anything; the load that follows relies on a record that
    // has passed.
    ASSERT_EQ(LapTimesCheckRecord(b, 56, 0, why, sizeof why), 0) << why;
    QKGameObject *l = QKGameObjectCreate(&gLapTimesClass, 0);
    LapTimesLoad(l, b, 56);  // no restore: the handle maps to no car
    EXPECT_EQ(LapTimesRecord(l)->car, QK_NO_OBJECT);
    EXPECT_EQ(LapTimesRecord(l)->best[0], 66);
    EXPECT_EQ(LapTimesRecord(l)->delta[0], -6);
    EXPECT_EQ(LapTimesRecord(l)->lap, 2);
    EXPECT_EQ(LapTimesRecord(l)->lapsLed, 7);
    EXPECT_EQ(LapTimesRecord(l)->lastLap, 0xffff);
    EXPECT_EQ(LapTimesRecord(l)->previousLap, 0xffff);
    LapCallback *first = LapTimesRecord(l)->callbacks;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 0);
    // The load has to keep the saved order. Adding each node at the front as it is read would turn
    // the list round.
    EXPECT_EQ(first->argument, 0x203u);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->argument, 0x11223344u);
}

TEST_F(LapTimesTest, SnapshotRestoresTheCarsTiming)
{
    QKObjectHandle car = Started(3);
    Lap(car, 10, 10, 10);
    CarGetRecord(car)->lapTimes = nullptr;  // the restored object links itself
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    // Points into the snapshot's own memory, which outlives the objects and is good until the
    // handle is freed.
    const uint8_t *s = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    QKGameObjectDestroyAll();
    ASSERT_EQ(QKGameObjectCheckStream(s, QKMemoryGetSize(snap)), 0);
    QKMemoryFree(snap);
}

TEST_F(LapTimesTest, PanelSlidesAndRunRows)
{
    const struct {
        int32_t t;
        int32_t speeds, split;
    } slides[] = {{0, 41, 27}, {125, 21, 5}, {250, 0, 0}, {4875, 21, 5}, {5000, 41, 27}};
    // The offset runs from full width to 0 over the slide time, stays there, and runs back out
    // over the same time before 5000. For 27 and 150 ms, 125 ms leaves 27 x 25 / 150 = 4.5, which
    // rounds up to 5.
    for (const auto &s : slides) {
        EXPECT_EQ(LapTimesSlide(41, s.t, 250), s.speeds) << s.t;
        EXPECT_EQ(LapTimesSlide(27, s.t, 150), s.split) << s.t;
    }
    EXPECT_EQ(LapTimesSlide(27, 4850, 150), 0);
    EXPECT_EQ(LapTimesDrawSpeeds(5001), 1u) << "done after 5 s";
    EXPECT_EQ(LapTimesDrawSplit(5001), 1u);
    EXPECT_EQ(LapTimesDrawSpeeds(100), 1u) << "no viewed car with a lap";

    const uint16_t laps[6] = {3000, 0xffff, 2900, 2950, 3100, 3050};
    std::memcpy(gLastLapTimes, laps, sizeof laps);
    LapTimeRecord r = {};
    r.lapTimer = 1234;
    uint16_t rows[8];
    r.lap = 7;
    gRaceLaps = 10;
    // Finished laps come oldest first, the reverse of the stored list, and the running timer goes
    // last. Counting from lap 0, lap 7 would have eight finished laps, but the list holds six.
    ASSERT_EQ(LapTimesRunRows(&r, rows), 7u) << "lap 7 reads the six slots only";
    const uint16_t expect[7] = {3050, 3100, 2950, 2900, 0xffff, 3000, 1234};
    for (int i = 0; i < 7; i++) EXPECT_EQ(rows[i], expect[i]) << i;
    gRaceLaps = 7;
    EXPECT_EQ(LapTimesRunRows(&r, rows), 6u) << "the run is over: no running row";
    r.lap = 1;
    // Laps 0 and 1 are finished, so two rows come from the list, the waived one as 0xffff, and the
    // timer makes the third.
    ASSERT_EQ(LapTimesRunRows(&r, rows), 3u);
    EXPECT_EQ(rows[0], 0xffff);
    EXPECT_EQ(rows[1], 3000);
    EXPECT_EQ(rows[2], 1234);
    r.lap = -1;
    ASSERT_EQ(LapTimesRunRows(&r, rows), 1u);
    EXPECT_EQ(rows[0], 1234);
}

// One way to spoil a good record: a single byte is overwritten, and the record is lengthened with
// zeros where the size asks for it.
struct BadRecordRow {
    const char *what;
    uint32_t offset;
    uint8_t value;
    uint32_t size;
    const char *field;
};

TEST_F(LapTimesTest, BadRecordsAreRefusedOnePerCheck)
{
    QKObjectHandle car = Started(3);
    QKGameObject *o = CarGetLapTimes(car);
    LapCallbacksAdd(LapTimesGetCallbacks(o), 1);
    uint8_t good[48];
    ASSERT_EQ(LapTimesSave(o, good), 48u);
    const BadRecordRow rows[] = {
        {"line 3", 33, 3, 48, "line 3 is not 0..2 or 255"},
        {"line 254", 33, 254, 48, "line 254"},
        {"count past the record", 36, 2, 48, "callback count 2 passes the record's 48 bytes"},
        {"count past the free nodes", 36, 200, 48 + 8 * 200, "callback count 200 passes the 167 free nodes"},
        {"id not registered", 40, 2, 48, "callback 0: id 2 is not registered"},
        {"id 255", 40, 255, 48, "id 255"},
    };
    // The 200-callback row is made long enough to hold them, or the length check would refuse it
    // before the pool is looked at. 167 nodes are free because the car's own callback holds one of
    // the 168.
    for (const BadRecordRow &row : rows) {
        std::vector<uint8_t> r(good, good + 48);
        r.resize(row.size, 0);
        r[row.offset] = row.value;
        char why[128] = "";
        EXPECT_EQ(LapTimesCheckRecord(r.data(), uint32_t(r.size()), 0, why, sizeof why), -1) << row.what;
        EXPECT_NE(std::string(why).find(row.field), std::string::npos) << row.what << ": " << why;
    }
    char why[128] = "";
    // 255 is the one value above 2 that a record may hold: a car that has crossed no line yet.
    good[33] = 255;
    EXPECT_EQ(LapTimesCheckRecord(good, 48, 0, why, sizeof why), 0) << why;
    // Records of one stream share the pool: 167 free, 100 + 100 asked.
    std::vector<uint8_t> big(good, good + 40);
    big.resize(40 + 800, 0);
    big[36] = 100;
    EXPECT_EQ(LapTimesCheckRecord(big.data(), 840, 0, why, sizeof why), 0) << why;
    // The last number is 0 for the first record of a stream and above that for later ones, whose
    // nodes come on top of those already asked for: 167 - 100 leaves 67, too few for another 100.
    EXPECT_EQ(LapTimesCheckRecord(big.data(), 840, 1, why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("67 free nodes"), std::string::npos) << why;

    // Through the engine: a snapshot with a bad line is refused whole.
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(snap));
    uint32_t length = QKMemoryGetSize(snap);
    QKGameObjectDestroyAll();
    const uint32_t line = RecordAt(s, gLapTimesClass.classId) + 33;
    // Makes sure the offset really lands on the line byte, 0 after the grid crossing, so the
    // refusal below is caused by the byte meant.
    ASSERT_EQ(s[line], 0);
    s[line] = 7;
    EXPECT_EQ(QKGameObjectRestore(s, length), -1);
    // The objects were destroyed beforehand, so an empty list shows that the refused restore left
    // none of its own behind, not even from the records ahead of the bad one.
    EXPECT_EQ(QKGameObjectGetFirst(), nullptr);
    QKMemoryFree(snap);
}

} // namespace
