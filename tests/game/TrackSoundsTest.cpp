// Track sound sources on the null sound device: which start, at what
// frequency and place, stopping twice, and a new section or the unload
// leaving nothing playing.
#include "engine/QKSoundInstance.h"
#include "game/track/TrackSounds.h"
#include "game/track/TrackStubs.h"
#include "platform/crt/crt_rand.h"
#include "tests/engine/SoundTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One sound source as the tests describe it. A non-zero notStarted goes into byte 1 of the record
// and keeps the source out of a start of all sources, though a start by its own number still plays
// it.
struct Source {
    uint8_t notStarted;
    uint16_t entry;
    float x, y, z, minimum, maximum;
};

// Builds the section image the handler reads: an 8-byte header with the source count and the
// offset of the records, then 48 bytes per source. Four sources give 8 + 4 * 48 = 200 bytes. Bytes
// not written here stay zero.
std::vector<uint8_t> Section(const std::vector<Source> &sources)
{
    std::vector<uint8_t> b(8 + 48 * sources.size(), 0);
    const int32_t count = int32_t(sources.size());
    const uint32_t offset = 8;
    std::memcpy(&b[0], &count, 4);
    std::memcpy(&b[4], &offset, 4);
    for (size_t i = 0; i < sources.size(); i++) {
        uint8_t *r = &b[8 + 48 * i];
        r[1] = sources[i].notStarted;
        std::memcpy(r + 2, &sources[i].entry, 2);
        const uint32_t stale = 0xdeadbeefu;  // whatever the file holds is never used
        std::memcpy(r + 4, &stale, 4);
        const float p[3] = {sources[i].x, sources[i].y, sources[i].z};
        std::memcpy(r + 16, p, 12);
        std::memcpy(r + 28, &sources[i].minimum, 4);
        std::memcpy(r + 44, &sources[i].maximum, 4);
    }
    return b;
}

class TrackSoundTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        StartSound();
        const std::vector<int16_t> tone = SoundTestSine(2205, 22050, 440.0);
        // The bank has two entries, 0 at 22050 and 1 at 11025, so the rate of an instance tells
        // which entry it plays. The sources refer to entries by number, so the bank is loaded
        // before anything is started.
        gGlobalSoundBank = QKSoundBankLoad(
            WriteBank("GlobSnd", {{SOUNDBANK_FLAG_3D, false, 22050, tone}, {SOUNDBANK_FLAG_3D, false, 11025, tone}}).c_str());
        ASSERT_NE(gGlobalSoundBank, QK_MEMORY_NONE);
        QKGameObjectClassRegister(&gTrackSoundClass);
        // Sources 0 and 2 can start together with the others, source 1 has byte 1 set, and source
        // 3 asks for entry 7 of a bank with two entries. A start of everything therefore gives two
        // instances.
        mSection = Section({{0, 0, 100, 200, 300, 20, 400},
                            {1, 1, 0, 0, 0, 10, 200},
                            {0, 1, -5, 0, 5, 10, 300},
                            {0, 7, 0, 0, 0, 10, 300}});  // an entry the bank does not hold
        TrackSoundSectionHandler(mSection.data(), uint32_t(mSection.size()));
    }
    void TearDown() override
    {
        // The unload comes first because it stops the instances still playing from the bank, which
        // is freed on the next line.
        TrackSoundSectionHandler(nullptr, 0);
        QKSoundBankFree(gGlobalSoundBank);
        gGlobalSoundBank = QK_MEMORY_NONE;
        SoundTest::TearDown();
    }
    std::vector<uint8_t> mSection;
};

TEST_F(TrackSoundTest, TheObjectStartsTheSourcesThatStartWithOthersAndStopsThem)
{
    // No start function is called here: creating the object is what starts the sources, and
    // destroying it below stops them.
    QKGameObject *object = QKGameObjectCreate(&gTrackSoundClass, 0);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(TrackSoundInstance(0), nullptr);
    EXPECT_EQ(TrackSoundInstance(1), nullptr) << "byte 1 set";
    ASSERT_NE(TrackSoundInstance(2), nullptr);
    EXPECT_EQ(TrackSoundInstance(3), nullptr) << "not in the bank";
    EXPECT_EQ(QKSoundGetInstanceCount(), 2u);

    const SoundInstance *s = TrackSoundInstance(0);
    EXPECT_EQ(s->owner, QK_NO_OBJECT);
    EXPECT_EQ(s->entry, 0);
    EXPECT_TRUE(s->params->flags & SOUND_LOOP);
    // The distances in the section are multiplied by 10000: 20 becomes 200000 and 400 becomes
    // 4000000. The position is taken over unscaled, so x stays 100.
    EXPECT_EQ(s->minDistance, 200000.0f);
    EXPECT_EQ(s->maxDistance, 4000000.0f);
    EXPECT_EQ(s->gainFactor, 4.0f);
    EXPECT_EQ(s->ownPosition.x, 100.0f);
    EXPECT_EQ(s->ownPosition.z, 300.0f);
    EXPECT_EQ(s->ownPosition.w, 1.0f);
    // The rate is the entry's own 22050 plus a random number from 0 to 255, so only a range can be
    // checked without a known seed.
    EXPECT_GE(s->rate, 22050u);
    EXPECT_LE(s->rate, 22050u + 255u);
    EXPECT_GE(TrackSoundInstance(2)->rate, 11025u);
    EXPECT_LE(TrackSoundInstance(2)->rate, 11025u + 255u);
    // The last byte is widened to unsigned before the shift, since 0xde << 24 does not fit in a
    // signed int.
    const uint32_t word = mSection[8 + 4] | mSection[8 + 5] << 8 | mSection[8 + 6] << 16 | uint32_t(mSection[8 + 7]) << 24;
    EXPECT_EQ(word, 0xdeadbeefu) << "the file image is not written";

    QKGameObjectDestroy(object);
    EXPECT_EQ(TrackSoundInstance(0), nullptr);
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
    TrackSoundStop(0);  // a second stop finds nothing
    TrackSoundStopAll();
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
}

TEST_F(TrackSoundTest, EachStartAddsAFreshRandomNumberToTheRate)
{
    // Seeding twice with the same value lets the test draw the number first and then have the
    // start draw the same one, so the exact rate can be predicted.
    CrtSrand(77);
    const uint32_t first = uint32_t(CrtRand() & 255);
    CrtSrand(77);
    TrackSoundStart(0);
    EXPECT_EQ(TrackSoundInstance(0)->rate, 22050u + first);
    TrackSoundStart(1);  // asked alone, a source with byte 1 set plays
    ASSERT_NE(TrackSoundInstance(1), nullptr);
    TrackSoundStart(3);
    EXPECT_EQ(TrackSoundInstance(3), nullptr);
    std::vector<uint32_t> rates;
    for (int i = 0; i < 8; i++) {
        // The stop makes way for a new instance, so that each round draws its own number.
        TrackSoundStop(2);
        TrackSoundStart(2);
        // The subtraction is unsigned: a rate below 11025 would wrap to a huge value and fail the
        // check against 255 as well.
        rates.push_back(TrackSoundInstance(2)->rate - 11025u);
    }
    for (uint32_t r : rates) EXPECT_LE(r, 255u);
    EXPECT_NE(*std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()));
}

TEST_F(TrackSoundTest, ANewSectionOrTheUnloadLeavesNothingPlaying)
{
    TrackSoundStartAll();
    ASSERT_EQ(QKSoundGetInstanceCount(), 2u);
    // The only source of the new section has byte 1 set, so it does not start by itself, and a
    // count of 0 shows that the two old instances were stopped.
    std::vector<uint8_t> other = Section({{1, 0, 0, 0, 0, 1, 2}});
    TrackSoundSectionHandler(other.data(), uint32_t(other.size()));
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
    EXPECT_EQ(TrackSoundCount(), 1u);
    // Starting the source by number gives the unload below something to stop.
    TrackSoundStart(0);
    ASSERT_EQ(QKSoundGetInstanceCount(), 1u);
    TrackSoundSectionHandler(nullptr, 0);
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
    EXPECT_EQ(gTrackSounds, nullptr);
    TrackSoundStartAll();  // no section: nothing
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);

    // Bad sections are refused.
    char why[160];
    // One source makes an image of 8 + 48 = 56 bytes. Moving the records to offset 12 would end
    // them at 60, four bytes past the end.
    std::vector<uint8_t> past = Section({{0, 0, 0, 0, 0, 1, 2}});
    const uint32_t offset = 12;
    std::memcpy(&past[4], &offset, 4);
    EXPECT_FALSE(TrackSoundSectionCheck(past.data(), uint32_t(past.size()), why, sizeof why));
    EXPECT_STREQ(why, "the 1 sources at offset 12 do not fit in its 56 bytes");
    // The offset is still the bad 12, yet the message names the count, so the count is checked
    // before the fit.
    const int32_t negative = -1;
    std::memcpy(&past[0], &negative, 4);
    EXPECT_FALSE(TrackSoundSectionCheck(past.data(), uint32_t(past.size()), why, sizeof why));
    EXPECT_STREQ(why, "the number of sources is -1");
}

}  // namespace
