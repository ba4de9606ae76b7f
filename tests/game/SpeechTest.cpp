// Speech: phrase expansion with its substitutions, numbers and times, the
// queue and its queries, the checks of a phrase bank at load, and playing on
// the null device and on OpenAL's render-on-demand device.
#include "game/shell/Language.h"
#include "game/shell/Session.h"
#include "game/view/Speech.h"
#include "tests/engine/SoundTestFixture.h"
#include "tools/datagen/SpeechBankWriter.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t S = SPEECHBANK_SAMPLE;

// A bank where phrase p (0..266) is sample p alone; sample p lasts 10 + p ms.
std::vector<SpeechBankPhrase> OnePerPhrase(uint32_t count = 267)
{
    std::vector<SpeechBankPhrase> phrases(count);
    for (uint32_t p = 0; p < count; p++) phrases[p].variants = {{{uint16_t(S | p)}}};
    return phrases;
}

class SpeechTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        mHook = gSpeechSayHook;
        gSpeechSayHook = nullptr;
        mFlags = gSessionFlags;
        gSessionFlags |= 0x400;
        gLanguage = 0;
        gSpeechMute = 0;
        std::memset(gSpeechContext, 0, sizeof gSpeechContext);
        SpeechSetUtteranceCounter(0);
        StartSound();
        AddListenerAt(0, 0, 0);
    }
    void TearDown() override
    {
        SpeechUnloadBank();
        gSpeechSayHook = mHook;
        gSessionFlags = mFlags;
        gLanguage = 0;
        SoundTest::TearDown();
    }

    // Writes "Sound\<name>.bsw" with samples of 10 + i ms (at 1000 Hz) and
    // the phrase bank's image as "Sound\<name>.bsd".
    std::string WriteSpeech(const char *name, const std::vector<uint8_t> &bsd, uint32_t samples = 267)
    {
        std::vector<SoundBankSound> sounds;
        for (uint32_t i = 0; i < samples; i++)
            sounds.push_back({0, false, 1000, std::vector<int16_t>(10 + i, int16_t(1000))});
        std::string bank = WriteBank(name, sounds);
        EXPECT_TRUE(DataGenWriteFile(mRoot.string(), std::string("Sound/") + name + ".bsd", bsd));
        return bank;
    }
    static std::vector<uint8_t> Build(const std::vector<SpeechBankPhrase> &phrases)
    {
        DataGenBuffer b;
        EXPECT_TRUE(SpeechBankBuild(phrases, &b));
        return b.bytes;
    }
    void LoadOnePerPhrase() { ASSERT_EQ(SpeechLoadBank(WriteSpeech("Speak", Build(OnePerPhrase())).c_str()), 1); }

    // The samples said so far: the one playing, then the queue.
    static std::vector<int> Said()
    {
        std::vector<int> out;
        if (SpeechPlaying()) out.push_back(SpeechPlaying()->sample);
        for (uint32_t i = 0; i < SpeechQueueCount(); i++) out.push_back(SpeechQueueAt(i)->sample);
        return out;
    }
    static std::vector<int> QueuedUtterances()
    {
        std::vector<int> out;
        for (uint32_t i = 0; i < SpeechQueueCount(); i++) out.push_back(SpeechQueueAt(i)->utterance);
        return out;
    }

    void (*mHook)(int32_t, int32_t) = nullptr;
    uint32_t mFlags = 0;
};

struct SayCase {
    const char *name;
    uint32_t slot;     // context slot
    int32_t value;
    int32_t phrase;    // the substitution said
    uint32_t language;
    std::vector<int> said;
};

TEST_F(SpeechTest, NumbersTimesAndSubstitutionsExpandToPhrases)
{
    LoadOnePerPhrase();
    const SayCase cases[] = {
        {"23", 14, 23, 260, 0, {90, 103}},
        {"23, language 1", 14, 23, 260, 1, {90, 103}},
        {"23, language 3", 14, 23, 260, 3, {73, 110, 90}},
        {"105, language 0", 14, 105, 260, 0, {98, 75}},
        {"105, language 1", 14, 105, 260, 1, {98, 110, 75}},
        {"105, language 3", 14, 105, 260, 3, {98, 75}},
        {"20", 14, 20, 260, 0, {90}},
        {"0", 13, 0, 259, 0, {}},
        {"1000 is past the numbers", 13, 1000, 259, 0, {}},
        {"-5", 14, -5, 260, 0, {}},
        {"time 1240", 10, 1240, 256, 0, {71, 144, 72, 146}},
        {"time 1000", 11, 1000, 257, 0, {71, 145}},
        {"time 2000", 12, 2000, 258, 0, {72, 146}},
        {"time 10400", 10, 10400, 256, 0, {80, 146}},
        {"time 100", 10, 100, 256, 0, {148, 147}},
        {"time 30", 10, 30, 256, 0, {70, 149, 147}},
        {"phrase slot", 0, 5, 252, 0, {5}},
        {"position", 1, 2, 251, 0, {113}},
        {"value", 2, 3, 265, 0, {114}},
        {"driver 20", 3, 20, 253, 0, {3}},
        {"driver below 17", 4, 10, 254, 0, {0}},
        {"driver 6", 9, 30, 266, 0, {13}},
        {"driver pair", 6, 20, 261, 0, {3, 20}},
        {"fixed 250", 0, 0, 250, 0, {154}},
        {"264 is itself", 0, 0, 264, 0, {264}},
        {"a slot naming itself", 0, 252, 252, 0, {}},
        {"a phrase past the count", 0, 0, 400, 0, {}},
    };
    for (const SayCase &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechCancel(-1);
        gLanguage = c.language;
        std::memset(gSpeechContext, 0, sizeof gSpeechContext);
        gSpeechContext[c.slot] = c.value;
        EXPECT_NE(SpeechSay(c.phrase, 0), 0);
        EXPECT_EQ(Said(), c.said);
    }
    SpeechCancel(-1);
    EXPECT_NE(SpeechSay(5, 1), 0);  // no variant 1
    EXPECT_TRUE(Said().empty());
}

TEST_F(SpeechTest, LongAndDeepExpansionsAreCut)
{
    std::vector<SpeechBankPhrase> phrases = OnePerPhrase(40);
    std::vector<uint16_t> seventy;
    for (uint16_t i = 0; i < 70; i++) seventy.push_back(uint16_t(S | i));
    phrases[39].variants = {{seventy}};
    // Phrase k says phrase k + 1, then its own sample: the 16th level (phrase
    // 15) says nothing.
    for (uint16_t k = 0; k < 30; k++) phrases[k].variants = {{{uint16_t(k + 1), uint16_t(S | k)}}};
    ASSERT_EQ(SpeechLoadBank(WriteSpeech("Deep", Build(phrases), 70).c_str()), 1);

    SpeechSay(39, 0);
    std::vector<int> first64;
    for (int i = 0; i < 64; i++) first64.push_back(i);
    EXPECT_EQ(Said(), first64);

    SpeechCancel(-1);
    SpeechSay(0, 0);
    EXPECT_EQ(Said(), (std::vector<int>{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST_F(SpeechTest, QueueOrderAndQueries)
{
    std::vector<SpeechBankPhrase> phrases = OnePerPhrase(10);
    phrases[5].variants = {{{uint16_t(S | 5), uint16_t(S | 6)}}};
    ASSERT_EQ(SpeechLoadBank(WriteSpeech("Queue", Build(phrases), 10).c_str()), 1);

    SpeechSetUtteranceCounter(2);
    EXPECT_EQ(SpeechSay(1, 0), 3);  // plays at once
    EXPECT_EQ(SpeechSay(4, 0), 4);
    EXPECT_EQ(SpeechSay(5, 0), 5);
    EXPECT_EQ(SpeechSay(8, 0), 6);
    EXPECT_EQ(QueuedUtterances(), (std::vector<int>{4, 5, 5, 6}));
    EXPECT_EQ(SpeechSayAfter(2, 0, 5), 7);
    EXPECT_EQ(QueuedUtterances(), (std::vector<int>{4, 5, 5, 7, 6}));
    EXPECT_EQ(SpeechSayAfter(3, 0, 99), 8);  // not queued: at the end
    EXPECT_EQ(QueuedUtterances(), (std::vector<int>{4, 5, 5, 7, 6, 8}));
    EXPECT_EQ(Said(), (std::vector<int>{1, 4, 5, 6, 2, 8, 3}));

    // Durations 10 + sample: 14 + 15 + 16 + 12 + 18 + 13.
    EXPECT_EQ(SpeechQueuedLength(), 88u);
    EXPECT_EQ(SpeechIsQueued(4), 1u);
    EXPECT_EQ(SpeechIsQueued(6), 2u);
    EXPECT_EQ(SpeechIsQueued(3), 0u);  // playing, not queued
    EXPECT_EQ(SpeechLastUtterance(5), 5);
    EXPECT_EQ(SpeechLastUtterance(9), 0);
    SpeechSay(5, 0);
    EXPECT_EQ(SpeechCountUtterances(5), 2u);
    EXPECT_EQ(SpeechLastUtterance(5), 9);

    SpeechCancel(5);
    EXPECT_EQ(Said(), (std::vector<int>{1, 4, 2, 8, 3}));
    SpeechCancel(1);  // the playing one: the head starts
    EXPECT_EQ(Said(), (std::vector<int>{4, 2, 8, 3}));
    SpeechCancel(-1);
    EXPECT_TRUE(Said().empty());
    EXPECT_EQ(SpeechQueuedLength(), 0u);
}

TEST_F(SpeechTest, UtteranceIdsWrapPastZero)
{
    LoadOnePerPhrase();
    SpeechSetUtteranceCounter(32766);
    EXPECT_EQ(SpeechSay(1, 0), 32767);
    EXPECT_EQ(SpeechSay(1, 0), -32768);
    SpeechSetUtteranceCounter(-1);
    EXPECT_EQ(SpeechSay(1, 0), 1);
}

TEST_F(SpeechTest, NothingIsSaidMutedWithoutSpeechOrWithoutABank)
{
    std::vector<int> asked;
    static std::vector<int> *sAsked;
    sAsked = &asked;
    gSpeechSayHook = [](int32_t phrase, int32_t) { sAsked->push_back(phrase); };

    EXPECT_EQ(SpeechSay(3, 0), 0);  // no bank: asked, not said
    LoadOnePerPhrase();
    gSpeechMute = 1;
    EXPECT_EQ(SpeechSay(4, 0), 0);
    gSpeechMute = 0;
    gSessionFlags &= ~0x400u;
    EXPECT_EQ(SpeechSay(5, 0), 0);
    gSessionFlags |= 0x400;
    EXPECT_TRUE(Said().empty());
    EXPECT_EQ(SpeechSay(6, 0), 1);
    EXPECT_EQ(Said(), std::vector<int>{6});
    EXPECT_EQ(asked, (std::vector<int>{3, 6}));

    EXPECT_STREQ(SpeechBankName(), "Sound\\Speak");
    EXPECT_EQ(SpeechLoadBank("Sound\\Speak"), 1);  // kept: the sample still plays
    EXPECT_EQ(Said(), std::vector<int>{6});
    SpeechUnloadBank();
    EXPECT_STREQ(SpeechBankName(), "");
    EXPECT_EQ(SpeechSay(6, 0), 0);
}

// Byte patches of a good image that a load must refuse, with the field the
// message names.
struct Damage {
    const char *name;
    uint32_t at;      // byte offset; 0xffffffff: cut the file to `value` bytes
    uint32_t value;
    uint32_t width;   // 1, 2 or 4 bytes
    const char *field;
};

TEST_F(SpeechTest, DamagedBanksAreRefusedNamingTheField)
{
    // Two phrases: 0 = samples 0 and 1; 1 = a choice of sample 2 or phrase 0.
    std::vector<SpeechBankPhrase> phrases(2);
    phrases[0].variants = {{{uint16_t(S | 0), uint16_t(S | 1)}}};
    phrases[1].variants = {{{uint16_t(S | 2)}, {0}}};
    const std::vector<uint8_t> good = Build(phrases);
    // Layout: header 16, table 8 (24), record 0 at 24: byte table, pad,
    // block at +2: count 1, choice 0 (30); record 1 at 30: block at +2 (32):
    // count 2, choices 3 and 5 (38); map at 38: S0 S1 END S2 END 0 END.
    ASSERT_EQ(good.size(), 38u + 14u);
    {
        char error[200];
        EXPECT_EQ(SpeechBankCheck(good.data(), good.size(), 3, "Sound\\Good.bsd", error, sizeof error), 1);
    }
    const uint32_t cut = 0xffffffffu;
    const Damage cases[] = {
        {"short header", cut, 12, 0, "the header"},
        {"phrase count", 4, 0x40000000, 4, "the phrase count"},
        {"table offset", 8, 48, 4, "the phrase table offset"},
        {"map offset past the end", 12, 60, 4, "the sample map offset"},
        {"phrase offset", 20, 52, 4, "the offset of phrase 1"},
        {"choice block past the end", 30, 250, 1, "the choice count of phrase 1 variant 0"},
        {"choice count", 32, 20, 2, "the choice count of phrase 1 variant 0"},
        {"choice past the map", 34, 7, 2, "choice 0 of phrase 1 variant 0"},
        {"sample index", 38, 0x8003, 2, "the sample index of map item 0"},
        {"list end", 50, 0x8000, 2, "the list end of map item 5"},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bad = good;
        if (d.at == cut)
            bad.resize(d.value);
        else
            for (uint32_t k = 0; k < d.width; k++) bad[d.at + k] = uint8_t(d.value >> (8 * k));
        char error[200] = "";
        EXPECT_EQ(SpeechBankCheck(bad.data(), bad.size(), 3, "Sound\\Bad.bsd", error, sizeof error), 0);
        EXPECT_NE(std::strstr(error, "Sound\\Bad.bsd"), nullptr) << error;
        EXPECT_NE(std::strstr(error, d.field), nullptr) << error;
        EXPECT_EQ(SpeechLoadBank(WriteSpeech("Bad", bad, 3).c_str()), 0);
        EXPECT_STREQ(SpeechBankName(), "");
        EXPECT_EQ(SpeechSay(0, 0), 0);
    }
    // A sound bank too short for the samples named.
    EXPECT_EQ(SpeechLoadBank(WriteSpeech("Few", good, 2).c_str()), 0);
    // The sound bank without its phrase bank.
    WriteBank("Lone", {{0, false, 1000, std::vector<int16_t>(10, 1)}});
    EXPECT_EQ(SpeechLoadBank("Sound\\Lone"), 0);
    EXPECT_EQ(SpeechLoadBank("Sound\\Nothing"), 0);
    EXPECT_EQ(SpeechLoadBank(WriteSpeech("Good", good, 3).c_str()), 1);
}

// On the null device each sample starts where the one before it ends.
TEST_F(SpeechTest, EachSampleStartsAtItsPredecessorsEnd)
{
    LoadOnePerPhrase();
    gSpeechContext[SPEECH_SLOT_TIME1] = 1240;
    const uint32_t t0 = mClock.Now();
    SpeechSay(256, 0);
    std::vector<std::pair<int, uint32_t>> starts;
    const SpeechQueueEntry *last = nullptr;
    int lastSample = -1;
    uint32_t silentBetween = 0;
    for (uint32_t ms = 0; ms <= 600; ms++) {
        QKSoundFrame();
        const SpeechQueueEntry *p = SpeechPlaying();
        const int sample = p ? p->sample : -1;
        if (sample != lastSample && p) starts.push_back({sample, mClock.Now() - t0});
        if (!p && starts.size() > 0 && starts.size() < 4) silentBetween++;
        lastSample = sample;
        last = p;
        mClock.Advance(1);
    }
    EXPECT_EQ(last, nullptr);
    // Samples 71, 144, 72, 146 last 81, 154, 82 and 156 ms; each starts in the
    // 1 ms frame its predecessor ends in.
    ASSERT_EQ(starts.size(), 4u);
    const int order[4] = {71, 144, 72, 146};
    const uint32_t length[3] = {81, 154, 82};
    for (int i = 0; i < 4; i++) EXPECT_EQ(starts[size_t(i)].first, order[i]);
    EXPECT_EQ(starts[0].second, 0u);
    for (int i = 0; i < 3; i++) {
        const uint32_t gap = starts[size_t(i) + 1].second - starts[size_t(i)].second;
        EXPECT_GE(gap, length[i]) << i;
        EXPECT_LE(gap, length[i] + 1) << i;
    }
    EXPECT_EQ(silentBetween, 0u);
}

// The demo bank on the render device: four tone bursts pitched as phrases
// 71, 144, 72 and 146 (200 + 8 x id Hz), in that order.
TEST_F(SpeechTest, TheDemoBankRendersTheTimeAsPitchedBursts)
{
    SpeechUnloadBank();
    QKSoundShutdown();
    DSoundForceNullDevice(0);
    StartSound(2, 16, true);
    ASSERT_EQ(DSoundIsNullDevice(QKSoundGetDirectSound()), 0) << "OpenAL render device unavailable";
    AddListenerAt(0, 0, 0);
    ASSERT_TRUE(SpeechBankWritePitRadA(mRoot.string()));
    ASSERT_EQ(SpeechLoadBank("Sound\\PitRadA"), 1);
    gSpeechContext[SPEECH_SLOT_TIME1] = 1240;
    SpeechSay(256, 0);

    // 10 ms blocks: the sound frame, then the mix. Blocks of one rough pitch
    // (zero crossings) are a burst; the pitch of a burst is measured over its
    // inner blocks from the first to the last rising crossing.
    struct Burst {
        double rough;
        std::vector<std::vector<int16_t>> blocks;
    };
    std::vector<Burst> bursts;
    for (int block = 0; block < 80; block++) {
        QKSoundFrame();
        std::vector<int16_t> out(2 * 220);
        ASSERT_EQ(DSoundRenderSamples(QKSoundGetDirectSound(), out.data(), 220), DS_OK);
        mClock.Advance(10);
        std::vector<int16_t> left;
        double energy = 0;
        int crossings = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            left.push_back(out[i]);
            energy += double(out[i]) * out[i];
            if (i >= 2 && (out[i - 2] < 0) != (out[i] < 0)) crossings++;
        }
        if (energy < 1e6) continue;
        const double rough = crossings / 2.0 / (220.0 / 22050.0);
        if (bursts.empty() || std::fabs(bursts.back().rough - rough) > 150.0) bursts.push_back({rough, {}});
        bursts.back().blocks.push_back(left);
    }
    std::vector<int> phrases;
    for (const Burst &b : bursts) {
        std::vector<int16_t> pcm;
        for (size_t k = 1; k + 1 < b.blocks.size(); k++) pcm.insert(pcm.end(), b.blocks[k].begin(), b.blocks[k].end());
        double first = -1, lastAt = -1;
        int rising = 0;
        for (size_t i = 1; i < pcm.size(); i++) {
            if (pcm[i - 1] < 0 && pcm[i] >= 0) {
                const double at = double(i - 1) + double(-pcm[i - 1]) / double(pcm[i] - pcm[i - 1]);
                if (first < 0) first = at;
                lastAt = at;
                rising++;
            }
        }
        if (rising < 2) continue;
        const double f = (rising - 1) / ((lastAt - first) / 22050.0);
        phrases.push_back(int(std::lround((f - 200.0) / 8.0)));
    }
    EXPECT_EQ(phrases, (std::vector<int>{71, 144, 72, 146}));
}

}  // namespace
