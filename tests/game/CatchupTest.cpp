// Catch-up: the pace of the cars ahead of a human by gap, lap time and
// weight; the lap minima; the field ratio.
#include "game/ai/Catchup.h"
#include "game/cars/CarData.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"
#include "tests/support/RaceFixture.h"

#include <cstring>

namespace {

// Exercises the catch-up code on a small hand-built field: one car ahead, one human behind, at a
// chosen gap in laps. SetUp fills the globals CatchupBegin works from and makes mData the live
// record, and Entrant then puts cars into the active list and the running order. CatchupTick turns
// gaps into power factors and lap minima, CatchupLapCompleted adds those minima up, and
// CatchupComputeFieldRatio reads the result. The last tests turn to the saved form of the record,
// first through the plain functions and then through the class slots.
class CatchupTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        RunningOrderReset();
        mLap = gTrackLength;
        gTrackLength = 10000000.0f;  // windows: 0.03 laps near, 0.2 (weight 0) to 1.8 (weight 1) far
        std::memset(&mBlock, 0, sizeof mBlock);
        mBlock.v[34] = 1.0f;
        // With 1 here CatchupBegin sets lapTimeWeight to 0.75; the first test later switches to 2
        // and gets 0.25.
        gGameOptions[21] = 1;
        mTrack = {};
        mTrack.lapLength = 1.5f;
        // 1.5 miles at 180 mph take 1.5 x 3600000 / 180 = 30000 ms.
        mTrack.slowestSpeed = 180.0f;  // 30000 ms
        gCurrentTrackRecord = &mTrack;
        gActiveCount = 0;
        // Comes last because the record is worked out from the values set above: the reference lap
        // from mTrack, invLapLength as 1 / 10000000.
        CatchupBegin(&mData);
    }
    void TearDown() override
    {
        CatchupEnd();
        gTrackLength = mLap;
        gActiveCount = 0;
        gCurrentTrackRecord = nullptr;
        RunningOrderReset();
        RaceFixture::TearDown();
    }
    // Cars enter the active list and the running order in call order, so the leader is added
    // first. Distance is in laps: 5.0 against 4.8 is a gap of 0.2. The car keeps a pointer to the
    // fixture's mBlock, shared by all entrants.
    CarRecord *Entrant(int32_t slot, uint32_t flags, int32_t position, float distance)
    {
        CarRecord *r = CarGetRecord(AddCar(slot));
        r->flags = flags;
        r->setupBlock = &mBlock;
        r->powerFactor = 1.0f;
        r->racePosition = int16_t(position);
        r->raceDistance = distance;
        r->aiState.mode = 0;
        gActiveSlots[gActiveCount++] = slot;
        RunningOrderAdd(r->handle, 1);
        return r;
    }
    SetupBlock mBlock;
    SeasonTrackRecord mTrack;
    CatchupData mData;
    float mLap = 0.0f;
};

TEST_F(CatchupTest, TheWordsComeFromTheTrackAndAMissingSlowestSpeedGivesNoReference)
{
    EXPECT_EQ(mData.referenceMs, 30000u);
    EXPECT_EQ(mData.slowMs, 31499u) << "30000 x 1.05 in float is just below 31500";
    EXPECT_EQ(mData.maxReduction, 0.3f);
    EXPECT_EQ(mData.lapTimeWeight, 0.75f);
    EXPECT_FLOAT_EQ(mData.invLapLength, 1e-7f);
    // Without a slowest speed there is nothing to divide by, so the reference must come out as 0.
    mTrack.slowestSpeed = 0.0f;
    gGameOptions[21] = 2;
    CatchupBegin(&mData);
    EXPECT_EQ(mData.referenceMs, 0u);
    EXPECT_EQ(mData.lapTimeWeight, 0.25f);
}

// The ramp between the windows is not linear: halfway, at (0.03 + 0.2) / 2 = 0.115 laps, three
// quarters of the 0.3 reduction already applies.
TEST_F(CatchupTest, ACarAheadOfAHumanLosesPaceByItsGap)
{
    const struct {
        float gap, weight;
        uint32_t humanFlags, mode;
        float pace;
    } cases[] = {
        {0.03f, 0.0f, 0x2, 0, 1.0f},           // at the near window: untouched
        {0.2f, 0.0f, 0x2, 0, 0.7f},            // at the far window: (1 - M)
        {0.5f, 0.0f, 0x2, 5, 0.7f},            // beyond it, in formation
        {0.115f, 0.0f, 0x2, 0, 0.775f},        // halfway: 1 - 0.75 x 0.3
        {1.8f, 1.0f, 0x2, 0, 0.85f},           // weight 1: half the reduction, far at 1.8 laps
        {0.2f, 0.0f, 0x22, 0, 1.0f},           // the human's race has ended
        {0.2f, 0.0f, 0x2, 1, 1.0f},            // the human in mode 1
        {0.2f, 0.0f, 0x0, 0, 1.0f},            // no human behind
    };
    for (const auto &c : cases) {
        CarStubClear();
        RunningOrderReset();
        // A lap minimum only falls, so the 0.7 of one case would hide the 0.775 of the next if it
        // were kept.
        CatchupResetLaps();
        gActiveCount = 0;
        CarRecord *a = Entrant(0, 0x80000, 0, 5.0f);
        CarRecord *h = Entrant(1, c.humanFlags, 1, 5.0f - c.gap);
        h->catchUpWeight = c.weight;
        h->aiState.mode = uint8_t(c.mode);
        // If the tick scaled the current factor instead of starting from the base, the first case
        // would give 0.5, and repeated ticks would compound.
        a->powerFactor = 0.5f;  // set back to its base first
        CatchupTick();
        EXPECT_NEAR(a->powerFactor, c.pace, 1e-5f) << c.gap << " " << c.weight << " " << c.humanFlags << " " << c.mode;
        EXPECT_EQ(h->powerFactor, 1.0f);
        EXPECT_NEAR(gCatchupLapPace[0].lapMinimum, c.pace, 1e-5f);
    }
}

TEST_F(CatchupTest, LapMinimaAddUpOnlyWithCatchUpOnAndGiveTheFieldRatio)
{
    EXPECT_FLOAT_EQ(CatchupComputeFieldRatio(), 100.0f) << "no car counted";
    CarRecord *a = Entrant(0, 0x80000, 0, 5.0f);
    Entrant(1, 0x2, 1, 4.8f);
    CatchupTick();
    EXPECT_NEAR(gCatchupLapPace[0].lapMinimum, 0.7f, 1e-6f);
    gRaceOptions[0] = 0;
    CatchupLapCompleted(nullptr, a->handle);
    // The lap minimum survives this call, which is why the next completed lap, with the option on,
    // can still add 0.7 without another tick.
    EXPECT_EQ(gCatchupLapPace[0].sum, 0.0f) << "catch-up off";
    // Before its first lap the car counts with its lap minimum: fully held.
    EXPECT_NEAR(CatchupComputeFieldRatio(), 40.02f, 1e-3f);
    gRaceOptions[0] = 0x10000;
    CatchupLapCompleted(nullptr, a->handle);
    EXPECT_NEAR(gCatchupLapPace[0].sum, 0.7f, 1e-6f);
    // 2 to the power 32 marks a lap without an update; real paces lie far below it, so the first
    // tick replaces it.
    EXPECT_EQ(gCatchupLapPace[0].lapMinimum, 4294967296.0f);
    // A lap with no update adds nothing.
    CatchupLapCompleted(nullptr, a->handle);
    EXPECT_NEAR(gCatchupLapPace[0].sum, 0.7f, 1e-6f);
    EXPECT_NEAR(CatchupComputeFieldRatio(), 100.0f, 1e-3f) << "no lap counted and no minimum: skipped";
    gRaceOptions[0] = 0;
}

TEST_F(CatchupTest, SavedRecordsOutsideTheirRangeAreRefused)
{
    uint8_t good[36];
    std::memcpy(good, &mData, 36);
    EXPECT_EQ(CatchupCheckRecord(good, 36), nullptr);
    EXPECT_STREQ(CatchupCheckRecord(good, 35), "length");
    // Word 2 is the reduction: 0, negative values and 1.5 are refused while the fixture's 0.3
    // passes. NaN needs its own case because ordered comparisons with it are false.
    const struct {
        uint32_t word;
        float value;
    } bad[] = {{2, 0.0f}, {2, 1.5f}, {2, -0.1f}, {3, NAN}, {8, INFINITY}};
    for (const auto &c : bad) {
        uint8_t b[36];
        // Each case starts from the good record, so the one replaced word alone causes the
        // refusal.
        std::memcpy(b, good, 36);
        std::memcpy(b + 4 * c.word, &c.value, 4);
        EXPECT_NE(CatchupCheckRecord(b, 36), nullptr) << c.word << " " << c.value;
        CatchupData d{};
        EXPECT_EQ(CatchupLoadRecord(&d, b, 36), 0u);
    }
    CatchupData d{};
    EXPECT_EQ(CatchupLoadRecord(&d, good, 36), 36u);
    EXPECT_EQ(gCatchup, &d);
    // gCatchup points at the local d, so catch-up is ended while d still exists.
    CatchupEnd();
}

}  // namespace

namespace {

TEST_F(CatchupTest, TheClassSlotsMakeTheObjectLiveSaveItsWordsAndRefuseABadRecord)
{
    // SetUp left mData live; ending it first means the pointer checked below can only come from
    // create.
    CatchupEnd();
    QKGameObject object{};
    gCatchupClass.create(&object, 7);
    const CatchupData *d = reinterpret_cast<const CatchupData *>(object.data);
    EXPECT_EQ(gCatchup, d);
    EXPECT_EQ(d->referenceMs, 30000u);
    EXPECT_EQ(gCatchupClass.period, 1000u);
    EXPECT_STREQ(gCatchupClass.name, "Catchup");
    uint8_t saved[64];
    ASSERT_EQ(gCatchupClass.save(&object, saved), 36u);
    EXPECT_EQ(std::memcmp(saved, d, 36), 0);
    gCatchupClass.destroy(&object);
    EXPECT_EQ(gCatchup, nullptr);

    // Loaded back into another object, which becomes the live one.
    QKGameObject other{};
    gCatchupClass.load(&other, saved, 36);
    EXPECT_EQ(gCatchup, reinterpret_cast<CatchupData *>(other.data));
    EXPECT_EQ(std::memcmp(other.data, saved, 36), 0);
    // A reduction of 2 is refused whole: nothing changes.
    uint8_t bad[36];
    std::memcpy(bad, saved, 36);
    const float two = 2.0f;
    std::memcpy(bad + 8, &two, 4);
    QKGameObject third{};
    // The load slot returns nothing here, so the refusal shows in gCatchup still naming other.
    gCatchupClass.load(&third, bad, 36);
    EXPECT_EQ(gCatchup, reinterpret_cast<CatchupData *>(other.data));
    gCatchupClass.destroy(&other);
}

}  // namespace
