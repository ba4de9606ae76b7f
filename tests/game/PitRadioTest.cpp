// The pit radio on the null sound device with the demo speech bank and the
// program's seeded generator: the gap weights, the age factor and the draw,
// laps down, a place gained, the spotter's calls, the damage report chained
// in the queue, the silence after a car is finished, and the samples a gap
// call queues.
#include "game/cars/Car.h"
#include "game/race/PitRadio.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/race/RaceRules.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Session.h"
#include "game/track/TrackStubs.h"
#include "game/view/Speech.h"
#include "platform/crt/crt_rand.h"
#include "tests/engine/SoundTestFixture.h"
#include "tools/datagen/SpeechBankWriter.h"

#include <cstring>
#include <vector>

namespace {

class PitRadioTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        mFlags = gSessionFlags;
        gSessionFlags |= 0x400;
        gLanguage = 0;
        gSpeechMute = 0;
        mSpeechHook = gSpeechSayHook;
        gSpeechSayHook = nullptr;
        std::memset(gSpeechContext, 0, sizeof gSpeechContext);
        SpeechSetUtteranceCounter(0);
        StartSound();
        AddListenerAt(0, 0, 0);
        ASSERT_TRUE(SpeechBankWritePitRadA(mRoot.string()));
        ASSERT_EQ(SpeechLoadBank("Sound\\PitRadA"), 1);
        CarStubClear();
        RunningOrderReset();
        for (DriverSlot &s : gDriverSlots) s = {};
        gTrackLength = 1000000.0f;
        gTrackCondition = 0;
        gCurrentCameraMode = 4;
        gViewedDriver = 0;
        gQKCurrentTime = 100000;
        PitRadioReset();
    }
    void TearDown() override
    {
        SpeechUnloadBank();
        RunningOrderReset();
        CarStubClear();
        for (DriverSlot &s : gDriverSlots) s = {};
        gViewedDriver = -1;
        gCurrentCameraMode = 0;
        gSessionFlags = mFlags;
        gSpeechSayHook = mSpeechHook;
        SoundTest::TearDown();
    }
    // A race entrant in slot, driver id 100 + slot, at distance laps.
    CarRecord *Car(int32_t slot, float laps)
    {
        const QKObjectHandle h = 0x20000u + uint32_t(slot);
        EXPECT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 1.0f}));
        CarRecord *r = CarGetRecord(h);
        r->index = int8_t(slot);
        r->flags = CAR_RACE_ENTRANT;
        gDriverSlots[slot].index = slot;
        gDriverSlots[slot].carObject = h;
        RaceStubSetDriverId(slot, 100 + slot);
        Place(r, laps);
        RunningOrderAdd(h, 1);
        return r;
    }
    static void Place(CarRecord *r, float laps)
    {
        r->raceDistance = r->countedDistance = laps;
        r->lapFraction = laps - float(int32_t(laps));
    }
    // Every sample said since: the one playing, then the queue.
    static std::vector<int> Said()
    {
        std::vector<int> out;
        if (SpeechPlaying()) out.push_back(SpeechPlaying()->sample);
        for (uint32_t i = 0; i < SpeechQueueCount(); i++) out.push_back(SpeechQueueAt(i)->sample);
        return out;
    }
    // The null device's clock on by ms, the sound frame run every 10 ms.
    void Play(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10) {
            mClock.Advance(10);
            QKSoundFrame();
        }
    }
    uint32_t mFlags = 0;
    void (*mSpeechHook)(int32_t, int32_t) = nullptr;
};

TEST_F(PitRadioTest, AGapWeighsSixtyThousandOverItsMillisecondsAndIsNotRepeatedWithinAFifth)
{
    struct Row {
        int32_t lastValue;
        int16_t gap;  // 1/100 s
        int32_t weight, slot;
    };
    const Row rows[] = {
        {0, 60, 100, 600},      // 0.6 s: the most
        {0, 40, 100, 400},      // closer still: held at 100
        {0, 600, 10, 6000},     // 6 s
        {0, 5, 0, 50},          // 50 ms is no gap to speak of
        {0, 0, 0, 7},           // none: the slot keeps what it held
        {600, 75, 0, 750},      // within 0.2 s of what was said
        {600, 81, 74, 810},     // just past it
        {6000, 580, 0, 5800},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.gap);
        PitRadioMessage m = {213, PIT_RADIO_NEVER, 0, 0, r.lastValue, 0};
        gSpeechContext[SPEECH_SLOT_TIME1] = 7;
        PitRadioGapRule(&m, r.gap, SPEECH_SLOT_TIME1);
        EXPECT_EQ(m.weight, r.weight);
        EXPECT_EQ(gSpeechContext[SPEECH_SLOT_TIME1], r.slot);
    }
}

TEST_F(PitRadioTest, TheDrawSaysAMessageByItsAgedWeightAboutOnceInThirtyAndOnceInOneEightyAfterAnother)
{
    const struct {
        float seconds, factor;
    } ages[] = {{0.0f, 0.0f}, {5.0f, 0.5f}, {10.0f, 1.0f}, {20.0f, 1.5f}, {30.0f, 2.0f},
                {45.0f, 2.5f}, {59.0f, 2.9666667f}, {60.0f, 4.0f}, {4000.0f, 4.0f}};
    for (const auto &a : ages) EXPECT_FLOAT_EQ(PitRadioAgeFactor(a.seconds), a.factor) << a.seconds;

    // Message 0 said 20 s ago (weight 50: effective 75), message 1 never
    // (weight 20: 80). T = 155; with the last message 30 s back D = 4650,
    // just after one D = 27900. The draw r says the first message whose
    // running sum reaches r, when r <= T.
    for (const float quiet : {30.0f, 0.0f}) {
        const int32_t d = quiet > 0.0f ? 4650 : 27900;
        uint32_t said[2] = {0, 0}, silent = 0;
        for (uint32_t seed = 1; seed <= 3000; seed++) {
            PitRadioReset();
            gPitRadioLastTime = gQKCurrentTime - uint32_t(quiet * 1000.0f);
            PitRadioMessage *m = gPitRadioMessages;
            m[0].kind = 0, m[0].weight = 50, m[0].saidAt = gQKCurrentTime - 20000;
            m[1].kind = 1, m[1].weight = 20;
            gSpeechContext[SPEECH_SLOT_TIME1] = 1000;
            CrtSrand(seed);
            const int32_t r = CrtRand() % d;
            CrtSrand(seed);
            PitRadioChoose(nullptr);
            EXPECT_EQ(m[0].effective, 75);
            EXPECT_EQ(m[1].effective, 80);
            const int expect = r > 155 ? -1 : r <= 75 ? 0 : 1;
            const int got = m[0].saidAt == gQKCurrentTime ? 0 : m[1].saidAt == gQKCurrentTime ? 1 : -1;
            ASSERT_EQ(got, expect) << "seed " << seed << " r " << r;
            if (got < 0) silent++;
            else said[got]++;
        }
        EXPECT_GT(said[0], 0u);
        EXPECT_GT(said[1], 0u);
        EXPECT_GT(silent, 10 * (said[0] + said[1])) << "most updates say nothing";
        SpeechCancel(-1);
    }
    // A weight that says at once needs no draw.
    PitRadioReset();
    gPitRadioMessages[7].kind = 7;
    gPitRadioMessages[7].weight = int32_t(PIT_RADIO_SAY_NOW);
    gSpeechContext[SPEECH_SLOT_POSITION] = 2;
    PitRadioChoose(nullptr);
    EXPECT_EQ(gPitRadioMessages[7].lastValue, 2);
    EXPECT_EQ(gPitRadioMessages[7].saidAt, PIT_RADIO_NEVER) << "the gain is said once";
    EXPECT_EQ(Said(), (std::vector<int>{191, 113}));
}

TEST_F(PitRadioTest, LapsDownSay217ForOneLapAnd216ForMoreButNotTheSameCountTwice)
{
    CarRecord *leader = Car(1, 10.5f);
    CarRecord *me = Car(0, 9.3f);
    ASSERT_EQ(me->racePosition, 1);
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[2].phrase, 217);
    EXPECT_EQ(gPitRadioMessages[2].weight, 5);
    EXPECT_EQ(gSpeechContext[SPEECH_SLOT_COUNT], 1);
    PitRadioSay(me, &gPitRadioMessages[2]);
    EXPECT_EQ(gSpeechContext[SPEECH_SLOT_DRIVER3], 101) << "the leader's driver";
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[2].weight, 0) << "one lap down was said";
    Place(leader, 12.0f);
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[2].phrase, 216);
    EXPECT_EQ(gPitRadioMessages[2].weight, 5);
    EXPECT_EQ(gSpeechContext[SPEECH_SLOT_COUNT], 2);
    // Not under yellow, nor before a quarter lap.
    gTrackCondition = 1;
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[2].weight, 0);
    gTrackCondition = 0;
}

TEST_F(PitRadioTest, APlaceGainedIsSaidTwoSecondsLaterOnlyWhenThePassedCarIsClear)
{
    Car(1, 5.50f);
    CarRecord *me = Car(0, 5.49f);
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].lastValue, 1);
    Place(me, 5.51f);
    RunningOrderSort();
    ASSERT_EQ(me->racePosition, 0);
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].saidAt, gQKCurrentTime);
    const uint32_t passed = gQKCurrentTime;
    gQKCurrentTime = passed + 2000;
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].weight, 0) << "2 s is not yet more than 2 s";
    gQKCurrentTime = passed + 2100;
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].weight, 0) << "10000 units clear is too close";
    Place(me, 5.545f);  // 45000 units ahead of the passed car
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].weight, int32_t(PIT_RADIO_SAY_NOW));

    // Passed back within the 2 s: nothing to say.
    PitRadioReset();
    Place(me, 5.49f);
    RunningOrderSort();
    PitRadioSetWeights(me);
    Place(me, 5.51f);
    RunningOrderSort();
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].saidAt, gQKCurrentTime);
    Place(me, 5.495f);
    RunningOrderSort();
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].saidAt, PIT_RADIO_NEVER);
    gQKCurrentTime += 5000;
    Place(me, 5.40f);
    PitRadioSetWeights(me);
    EXPECT_EQ(gPitRadioMessages[7].weight, 0);
}

TEST_F(PitRadioTest, TheSpotterRepeatsOnlyOnceItsCallHasLeftTheQueueAndSaysClearOnce)
{
    SpeechSay(70, 0);  // something playing, so the call waits in the queue
    PitRadioSpotter(1);
    EXPECT_EQ(Said(), (std::vector<int>{70, 202}));
    EXPECT_EQ(gSpotterActive, 1u);
    PitRadioSpotter(1);
    EXPECT_EQ(Said(), (std::vector<int>{70, 202})) << "202 is still queued";
    Play(200);
    ASSERT_EQ(SpeechQueueCount(), 0u);
    PitRadioSpotter(1);
    EXPECT_EQ(Said(), (std::vector<int>{202, 203}));
    Play(600);
    PitRadioSpotter(0);
    PitRadioSpotter(0);
    EXPECT_EQ(Said(), (std::vector<int>{206}));
    Play(300);
    PitRadioSpotter(0);
    EXPECT_TRUE(Said().empty()) << "clear is said once";
    EXPECT_EQ(gSpotterActive, 0u);
    // Away from the car-mounted cameras the spotter is quiet.
    gCurrentCameraMode = 7;
    PitRadioSpotter(2);
    EXPECT_EQ(gSpotterState, 0u);
}

TEST_F(PitRadioTest, TwoHitsGiveOneReportAndAFinishedCarSilencesTheSession)
{
    CarRecord *me = Car(0, 3.0f);
    me->mechanicalDamage[1] = 1.0f;  // bit 0x80
    PitRadioCarEvent(me->handle, 2);
    EXPECT_EQ(Said(), (std::vector<int>{197, 181, 199, 195}));
    // A second part before the report is over: it joins the report before
    // its closing words.
    me->mechanicalDamage[0] = 1.0f;  // bit 0x100
    PitRadioCarEvent(me->handle, 2);
    EXPECT_EQ(Said(), (std::vector<int>{197, 181, 198, 180, 199, 195}));
    EXPECT_EQ(me->damageFlags, 0x180);
    PitRadioCarEvent(me->handle, 2);
    EXPECT_EQ(Said(), (std::vector<int>{197, 181, 198, 180, 199, 195})) << "nothing new: only the one remark";

    PitRadioCarEvent(me->handle, 6);
    EXPECT_EQ(Said(), (std::vector<int>{196}));
    EXPECT_EQ(gSessionFlags & 0x400, 0u);
    EXPECT_EQ(SpeechSay(213, 0), 0) << "silent for the rest of the session";
}

TEST_F(PitRadioTest, AGapCallQueuesTheGapPhraseTheNameAndTheTime)
{
    CarRecord *me = Car(0, 4.0f);
    Car(23, 3.99f);  // driver id 123, its name phrase 106
    gRadioCarBehind = DriverSlotCar(23);
    PitRadioMessage &m = gPitRadioMessages[0];
    m.kind = 0;
    PitRadioGapRule(&m, 60, SPEECH_SLOT_TIME1);
    PitRadioSay(me, &m);
    EXPECT_EQ(gSpeechContext[SPEECH_SLOT_DRIVER1], 123);
    EXPECT_EQ(m.lastValue, 600);
    EXPECT_EQ(Said(), (std::vector<int>{213, 106, 76, 149, 147}));
}

}  // namespace
