// Sound banks: loading, checking, the entries' device buffers, freeing.
#include "tests/engine/SoundTestFixture.h"

#include "platform/dsound/msacm.h"

#include <cstdint>
#include <functional>

namespace {

// The tests share one path: StartSound brings the module up, WriteBank or WriteBytes puts a bank
// on disk, QKSoundBankLoad turns its name into a handle, and the handle is what the queries,
// BufferBytes and QKSoundBankFree take.
class QKSoundBankTest : public SoundTest {
protected:
    // The whole of an entry's device buffer.
    static std::vector<uint8_t> BufferBytes(SoundBank bank, uint32_t i)
    {
        DSoundBuffer *b = QKSoundBankEntryBuffer(bank, i);
        // An entry without a buffer gives an empty vector, so a caller's size check fails instead
        // of the lock being tried on null.
        if (!b) return {};
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        // With DSBLOCK_ENTIREBUFFER the byte count of 0 is ignored. A lock of the whole buffer
        // from offset 0 does not wrap, so everything lies in the first region and the copy below
        // can leave p2 out.
        EXPECT_EQ(DSoundBufferLock(b, 0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
        // The bytes are copied out before the unlock, because the locked pointers may not be used
        // after it.
        std::vector<uint8_t> out(static_cast<uint8_t *>(p1), static_cast<uint8_t *>(p1) + n1);
        DSoundBufferUnlock(b, p1, n1, p2, n2);
        return out;
    }
};

TEST_F(QKSoundBankTest, MixedBankLoadsWithDurationsAndBuffers)
{
    StartSound();
    std::vector<int16_t> pcm = SoundTestSine(44100, 22050, 441.0);
    std::vector<int16_t> adpcm = SoundTestSine(44100, 22000, 300.0);
    // The entries cover 2D PCM, 3D MS-ADPCM and a newest-only 3D sound of just two samples, so
    // that one load exercises both formats and both flags.
    std::string name = WriteBank("Mixed", {{0, false, 22050, pcm},
                                           {SOUNDBANK_FLAG_3D, true, 22000, adpcm},
                                           {SOUNDBANK_FLAG_3D | SOUNDBANK_FLAG_NEWEST_ONLY, false, 11025, {1, 2}}});
    SoundBank bank = QKSoundBankLoad(name.c_str());
    ASSERT_NE(bank, QK_MEMORY_NONE);
    ASSERT_EQ(QKSoundBankCount(bank), 3);

    // 44100 samples * 1000 / 22050 Hz = 2000 ms.
    EXPECT_EQ(QKSoundBankDuration(bank, 0), 2000u);
    EXPECT_EQ(QKSoundBankDuration(bank, 1), 2004u);  // 44100000 / 22000, truncated
    EXPECT_EQ(QKSoundBankRate(bank, 1), 22000u);
    EXPECT_EQ(QKSoundBankFlags(bank, 0), 0u);
    // The ADPCM flag comes from the entry's format, since WriteBank was given SOUNDBANK_FLAG_3D
    // alone for it.
    EXPECT_EQ(QKSoundBankFlags(bank, 1), uint32_t(SOUND_ENTRY_3D | SOUND_ENTRY_ADPCM));
    EXPECT_EQ(QKSoundBankFlags(bank, 2), uint32_t(SOUND_ENTRY_3D | SOUND_ENTRY_NEWEST_ONLY));
    // The size is that of the stored data: 44100 samples of 2 bytes for PCM, the encoded length
    // for MS-ADPCM.
    EXPECT_EQ(QKSoundBankSize(bank, 0), 88200u);
    EXPECT_EQ(QKSoundBankSize(bank, 1), AcmMsAdpcmEncodedSize(44100));
    EXPECT_EQ(QKSoundBankIsValid(bank, 2), 1);
    // Index 3 equals the count and is the first one outside; -1 checks the lower end. Lookups
    // outside the bank answer null or 0.
    EXPECT_EQ(QKSoundBankIsValid(bank, 3), 0);
    EXPECT_EQ(QKSoundBankIsValid(bank, -1), 0);
    EXPECT_EQ(QKSoundBankEntry(bank, 3), nullptr);
    EXPECT_EQ(QKSoundBankDuration(bank, 3), 0u);

    // PCM is copied as stored; MS-ADPCM gets the size its decoding gives, not
    // the stored size.
    std::vector<uint8_t> b0 = BufferBytes(bank, 0);
    // This has to stop the test on a mismatch, as memcmp reads b0.size() bytes from pcm as well.
    ASSERT_EQ(b0.size(), 88200u);
    EXPECT_EQ(std::memcmp(b0.data(), pcm.data(), b0.size()), 0);
    uint32_t decoded = 0;
    {
        AcmAdpcmWaveFormat src;
        QKSoundBankEntryFormat(QKSoundBankEntry(bank, 1), &src);
        EXPECT_EQ(src.wfx.formatTag, WAVE_FORMAT_ADPCM);
        EXPECT_EQ(src.wfx.samplesPerSec, 22000u);
        // Half a byte per sample, 22000 / 2, with the block headers left out of the figure.
        EXPECT_EQ(src.wfx.avgBytesPerSec, 11000u);
        EXPECT_EQ(src.wfx.blockAlign, MSADPCM_BLOCK_BYTES);
        // Mono 16-bit PCM at the source's own rate, so the conversion only decodes: 2 bytes a
        // frame, 22000 * 2 = 44000 bytes a second.
        DSoundWaveFormat dst = {WAVE_FORMAT_PCM, 1, 22000, 44000, 2, 16, 0};
        AcmStream *stream = nullptr;
        ASSERT_EQ(AcmStreamOpen(&stream, &src.wfx, &dst, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
        // ACM_STREAMSIZEF_SOURCE says that the size passed in is the compressed one; decoded
        // receives the PCM bytes it needs. This gives the expected buffer size without relying on
        // the bank's own sum.
        AcmStreamSize(stream, QKSoundBankSize(bank, 1), &decoded, ACM_STREAMSIZEF_SOURCE);
        AcmStreamClose(stream, 0);
    }
    std::vector<uint8_t> b1 = BufferBytes(bank, 1);
    EXPECT_EQ(b1.size(), decoded);
    EXPECT_NE(b1.size(), QKSoundBankSize(bank, 1));

    // 3D entries get their distances, 2D entries no 3D controls.
    EXPECT_EQ(QKSoundBankEntryBuffer3D(bank, 0), nullptr);
    ASSERT_NE(QKSoundBankEntryBuffer3D(bank, 1), nullptr);
    float minimum = 0, maximum = 0;
    DSound3DBufferGetMinDistance(QKSoundBankEntryBuffer3D(bank, 1), &minimum);
    DSound3DBufferGetMaxDistance(QKSoundBankEntryBuffer3D(bank, 1), &maximum);
    // The minimum equals an instance's default of 50000 units times 0.0001. The maximum belongs to
    // the bank's buffer: a playing voice takes its instance's distances, and QKSoundInstanceTest
    // expects 400 there.
    EXPECT_EQ(minimum, 5.0f);
    EXPECT_EQ(maximum, 800.0f);
    QKSoundBankFree(bank);
}

TEST_F(QKSoundBankTest, AdpcmDecodesCloseToTheSource)
{
    StartSound();
    // The lengths leave different remainders after blocks of 1012 samples: 1500 leaves 488, and
    // 1013 leaves a single sample, the case where the last block is hardly more than its header.
    struct Case {
        uint32_t samples, rate;
        double freq;
    } cases[] = {{44100, 22050, 441.0}, {1500, 11025, 200.0}, {1013, 22050, 1000.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<int16_t> src = SoundTestSine(c.samples, c.rate, c.freq);
        // The string WriteBank returns lives until the end of this statement, so its c_str() holds
        // for the whole load.
        SoundBank bank = QKSoundBankLoad(WriteBank("Adpcm", {{0, true, c.rate, src}}).c_str());
        ASSERT_NE(bank, QK_MEMORY_NONE);
        // A last block too short for more than its header still holds the
        // header's two samples.
        std::vector<uint8_t> bytes = BufferBytes(bank, 0);
        // The lower bound keeps the comparison loop inside the buffer. The upper one allows one
        // extra sample: 1013 samples decode to 1012 + 2 = 1014, which is 2028 bytes against 2026.
        ASSERT_GE(bytes.size(), c.samples * 2u);
        ASSERT_LE(bytes.size(), c.samples * 2u + 2);
        const int16_t *out = reinterpret_cast<const int16_t *>(bytes.data());
        double signal = 0, noise = 0;
        for (uint32_t i = 0; i < c.samples; i++) {
            signal += double(src[i]) * src[i];
            // The product is taken in double because a difference can reach 65535, whose square
            // does not fit a 32-bit int.
            noise += double(out[i] - src[i]) * (out[i] - src[i]);
        }
        // Both sums are powers, so a ratio of 100 to 1 is 10 * log10(100) = 20 dB.
        EXPECT_LT(noise, signal * 0.01) << "worse than 20 dB";  // 4-bit ADPCM of a sine does far better
        QKSoundBankFree(bank);
    }
}

TEST_F(QKSoundBankTest, EmptyBankAndTwoLoadsOfOneBank)
{
    StartSound();
    // Taken after StartSound, so that memory the module holds for itself is part of the baseline
    // and only what the banks leave behind would show.
    uint32_t handles = QKMemoryGetUsedCount();
    SoundBank empty = QKSoundBankLoad(WriteBank("Empty", {}).c_str());
    // An empty bank is a successful load. The count cannot tell it from a failed one, as
    // QK_MEMORY_NONE also counts 0 entries.
    ASSERT_NE(empty, QK_MEMORY_NONE);
    EXPECT_EQ(QKSoundBankCount(empty), 0);
    QKSoundBankFree(empty);

    std::string name = WriteBank("Twice", {{0, false, 22050, SoundTestSine(100, 22050, 441.0)}});
    SoundBank a = QKSoundBankLoad(name.c_str());
    SoundBank b = QKSoundBankLoad(name.c_str());
    ASSERT_NE(a, QK_MEMORY_NONE);
    ASSERT_NE(b, QK_MEMORY_NONE);
    EXPECT_NE(a, b);
    // Without this check a null buffer in a would pass the comparison below; a null one in b shows
    // up as size 0 further down.
    ASSERT_NE(QKSoundBankEntryBuffer(a, 0), nullptr);
    EXPECT_NE(QKSoundBankEntryBuffer(a, 0), QKSoundBankEntryBuffer(b, 0));
    QKSoundBankFree(a);
    EXPECT_EQ(BufferBytes(b, 0).size(), 200u);  // b's buffer outlives a's
    QKSoundBankFree(b);
    EXPECT_EQ(QKMemoryGetUsedCount(), handles);
}

TEST_F(QKSoundBankTest, MissingBankGivesNone)
{
    StartSound();
    EXPECT_EQ(QKSoundBankLoad("Sound\\Nothing"), QK_MEMORY_NONE);
    EXPECT_EQ(QKFileGetUsedCount(), 0u);
    EXPECT_EQ(QKSoundBankCount(QK_MEMORY_NONE), 0);
    // There is nothing to compare here: the test passes if freeing no bank simply returns.
    QKSoundBankFree(QK_MEMORY_NONE);
}

// A well-formed bank of two entries, spoilt one field at a time.
TEST_F(QKSoundBankTest, MalformedBanksAreRefusedNamingTheFile)
{
    StartSound();
    DataGenBuffer good;
    // Built in memory rather than written by WriteBank, so that its bytes can be patched. Entry 0
    // is PCM with 64 samples in 128 bytes, entry 1 is 3D MS-ADPCM with 2000 samples in 1012 bytes.
    ASSERT_TRUE(SoundBankBuild({{0, false, 22050, SoundTestSine(64, 22050, 441.0)},
                                {SOUNDBANK_FLAG_3D, true, 22050, SoundTestSine(2000, 22050, 441.0)}},
                               &good));
    const uint32_t size = uint32_t(good.Size());
    // The header takes 12 bytes, with the count at 4 and the table offset at 8; entries are 32
    // bytes each. Within an entry the patches rely on flags at 0, format at 1, sample count at 4,
    // rate at 8, data size at 12 and data offset at 20.
    const uint32_t e1 = 12 + 32;  // the second entry
    struct Case {
        const char *what;
        // A std::function rather than a plain pointer, because some of the lambdas capture size.
        std::function<void(DataGenBuffer &)> spoil;
        // Text the error message must contain. It tells which check refused the bank: a data
        // offset of 0xfffffff0 plus 1012 bytes wraps to 996 in 32 bits, so a test of the sum alone
        // would accept it. A table at size - 32 starts inside the file but has room for one entry
        // of the two, hence "entry count".
        const char *field;
    } cases[] = {
        {"count past the end", [&](DataGenBuffer &b) { b.PatchU32(4, size / 32); }, "entry count"},
        {"negative count", [](DataGenBuffer &b) { b.PatchU32(4, 0xffffffffu); }, "entry count"},
        {"table offset past the end", [&](DataGenBuffer &b) { b.PatchU32(8, size + 4); }, "entry table offset"},
        {"table reaching past the end", [&](DataGenBuffer &b) { b.PatchU32(8, size - 32); }, "entry count"},
        {"data offset past the end", [&](DataGenBuffer &b) { b.PatchU32(e1 + 20, size + 1); }, "data offset"},
        {"data offset overflowing", [](DataGenBuffer &b) { b.PatchU32(e1 + 20, 0xfffffff0u); }, "data offset"},
        {"size past the end", [&](DataGenBuffer &b) { b.PatchU32(e1 + 12, size); }, "data size"},
        {"size overflowing", [](DataGenBuffer &b) { b.PatchU32(e1 + 12, 0xffffffffu); }, "data size"},
        {"rate 0", [](DataGenBuffer &b) { b.PatchU32(e1 + 8, 0); }, "sample rate 0"},
        {"unknown format", [](DataGenBuffer &b) { b.bytes[e1 + 1] = 7; }, "unknown format"},
        {"shorter than the header", [](DataGenBuffer &b) { b.bytes.resize(10); }, "shorter than its header"},
        // Entries that could not become a buffer.
        {"odd PCM size", [](DataGenBuffer &b) { b.PatchU32(12 + 12, 127); }, "entry 0 data size 127 is odd"},
        {"PCM size 0", [](DataGenBuffer &b) { b.PatchU32(12 + 12, 0); }, "entry 0 has data size 0"},
        {"MS-ADPCM size 0", [](DataGenBuffer &b) { b.PatchU32(e1 + 12, 0); }, "entry 1 has data size 0"},
        {"PCM flagged compressed", [](DataGenBuffer &b) { b.bytes[12] |= 0x08; },
         "entry 0 has format 0 with flags 0x08"},
        {"MS-ADPCM not flagged", [](DataGenBuffer &b) { b.bytes[e1] &= uint8_t(~0x08); },
         "entry 1 has format 1 with flags 0x01"},
        {"MS-ADPCM shorter than a block header", [](DataGenBuffer &b) { b.PatchU32(e1 + 12, 6); },
         "entry 1 data size 6 is shorter than an MS-ADPCM block header (7 bytes)"},
        {"rate below 100 Hz", [](DataGenBuffer &b) { b.PatchU32(e1 + 8, 99); }, "entry 1 has sample rate 99"},
        {"rate above 200000 Hz", [](DataGenBuffer &b) { b.PatchU32(12 + 8, 200001); },
         "entry 0 has sample rate 200001"},
        {"more PCM samples than data", [](DataGenBuffer &b) { b.PatchU32(12 + 4, 65); },
         "entry 0 sample count 65 is more than its 128 bytes of data hold (64)"},
        // 2000 samples take one block of 1012 and one of 7 + 494 bytes.
        {"more MS-ADPCM samples than data", [](DataGenBuffer &b) { b.PatchU32(e1 + 4, 2001); },
         "entry 1 sample count 2001 is more than its 1012 bytes of data hold (2000)"},
    };
    uint32_t handles = QKMemoryGetUsedCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the spoilt fields from adding up.
        DataGenBuffer bad = good;
        c.spoil(bad);
        WriteBytes("Bad", bad.bytes);
        // The capture spans just the load, and is ended before the checks so that their own output
        // is not swallowed.
        testing::internal::CaptureStderr();
        SoundBank bank = QKSoundBankLoad("Sound\\Bad");
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bank, QK_MEMORY_NONE);
        // The load is given the name without its extension; the message has to show the file's
        // full name.
        EXPECT_NE(said.find("Sound\\Bad.bsw"), std::string::npos) << said;
        EXPECT_NE(said.find(c.field), std::string::npos) << said;
        // Some cases fail at entry 1, after entry 0 has passed, so a refusal must also give back
        // whatever was taken by then and close the file.
        EXPECT_EQ(QKMemoryGetUsedCount(), handles);
        EXPECT_EQ(QKFileGetUsedCount(), 0u);
    }
    // The limits themselves are accepted.
    const std::function<void(DataGenBuffer &)> edges[] = {
        [](DataGenBuffer &) {},
        [](DataGenBuffer &b) { b.PatchU32(12 + 8, 100); },
        [](DataGenBuffer &b) { b.PatchU32(e1 + 8, 200000); },
        [](DataGenBuffer &b) { b.PatchU32(e1 + 12, 7); b.PatchU32(e1 + 4, 2); },
    };
    // The edges are the unchanged bank, rates of exactly 100 and 200000 Hz, and an MS-ADPCM entry
    // that is a bare 7-byte block header. That last one lowers the sample count to 2 as well, the
    // two samples a header holds, or the count check would refuse it.
    for (const auto &edge : edges) {
        DataGenBuffer fine = good;
        edge(fine);
        WriteBytes("Fine", fine.bytes);
        SoundBank bank = QKSoundBankLoad("Sound\\Fine");
        ASSERT_NE(bank, QK_MEMORY_NONE);
        EXPECT_NE(QKSoundBankEntryBuffer(bank, 0), nullptr);
        EXPECT_NE(QKSoundBankEntryBuffer(bank, 1), nullptr);
        QKSoundBankFree(bank);
    }
}

TEST_F(QKSoundBankTest, FreeingABankStopsItsInstancesWithoutCallbacks)
{
    StartSound();
    std::string name = WriteBank("Stop", {{0, false, 22050, SoundTestSine(22050, 22050, 441.0)}});
    // A second load of the same file serves as the control: its instance must survive the freeing
    // of the other bank.
    SoundBank keep = QKSoundBankLoad(name.c_str());
    SoundBank bank = QKSoundBankLoad(name.c_str());
    // Static because a lambda used as a plain callback cannot capture a local, and set to 0
    // separately so that a repeated run starts afresh.
    static int ended;
    ended = 0;
    SoundParams loop = {SOUND_LOOP, 0, 0, [](SoundInstance *) { ended++; }};
    QKSoundPlay(QK_NO_OBJECT, bank, 0, &loop);
    SoundInstance *other = QKSoundPlay(QK_NO_OBJECT, keep, 0, &loop);
    // Voices are handed out in the frame, not by QKSoundPlay, so without it the bank would be
    // freed with nothing playing yet.
    QKSoundFrame();
    ASSERT_NE(VoiceBuffer(other, 0), nullptr);
    QKSoundBankFree(bank);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(QKSoundGetInstanceCount(), 1u);
    // With one instance left, the first in the list must be the one from keep.
    EXPECT_EQ(QKSoundNextInstance(nullptr), other);
    QKSoundBankFree(keep);
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
}

// Without a device (console mode, or no channels) banks load without
// buffers, one-shots end at the next frame with their callbacks and loops
// stay until stopped.
TEST_F(QKSoundBankTest, WithoutADeviceTheGameRunsSilent)
{
    struct Case {
        const char *what;
        uint32_t console, count2D, count3D;
    } cases[] = {{"console mode", 1, 2, 16}, {"no channels", 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before StartSound, as the state checked right after it already depends on the mode.
        gQKConsoleMode = c.console;
        StartSound(c.count2D, c.count3D);
        EXPECT_EQ(QKSoundIsInitialised(), 0);
        EXPECT_EQ(QKSoundGetDirectSound(), nullptr);
        EXPECT_EQ(QKSoundGetVoiceCount2D() + QKSoundGetVoiceCount3D(), 0u);
        SoundBank bank = QKSoundBankLoad(WriteBank("Quiet", {{0, false, 22050, {1, 2}}}).c_str());
        ASSERT_NE(bank, QK_MEMORY_NONE);
        EXPECT_EQ(QKSoundBankEntryBuffer(bank, 0), nullptr);
        static int ended;
        // Both cases share the static counter, so it starts again at 0 in each pass.
        ended = 0;
        SoundParams once = {0, 0, 0, [](SoundInstance *) { ended++; }};
        SoundParams loop = {SOUND_LOOP, 0, 0, nullptr};
        QKSoundPlay(QK_NO_OBJECT, bank, 0, &once);
        SoundInstance *looping = QKSoundPlay(QK_NO_OBJECT, bank, 0, &loop);
        // The clock is not moved: the one-shot ends because there is no device to play it, not
        // because its time has run out.
        QKSoundFrame();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(QKSoundGetInstanceCount(), 1u);
        QKSoundStop(looping);
        QKSoundBankFree(bank);
        // Each case needs its own start of the module, so it is shut down within the loop, and the
        // fixture's flag is cleared by hand to match.
        QKSoundShutdown();
        mSoundStarted = false;
        // The mode is a global and would otherwise carry over into later tests in the same
        // process.
        gQKConsoleMode = 0;
    }
}

TEST_F(QKSoundBankTest, DriversAreEnumeratedPrimaryFirst)
{
    StartSound();
    // At least one driver is required before entry 0 is read through its pointer.
    ASSERT_GE(QKSoundGetDriverCount(), 1u);
    ASSERT_LE(QKSoundGetDriverCount(), uint32_t(QKSOUND_MAX_DRIVERS));
    // DirectSound lists its primary driver with a null GUID, which is how the default device is
    // recognised.
    EXPECT_EQ(QKSoundGetDriver(0)->guidPointer, nullptr);
    EXPECT_STRNE(QKSoundGetDriver(0)->description, "");
    EXPECT_EQ(QKSoundIsInitialised(), 1);
    EXPECT_EQ(DSoundIsNullDevice(QKSoundGetDirectSound()), 1);
    float rolloff = 0;
    DSoundListenerGetRolloffFactor(QKSoundGetListener3D(), &rolloff);
    // DirectSound's default rolloff is 1.0, so 0.4 shows that the module's own value reached the
    // listener.
    EXPECT_EQ(rolloff, 0.4f);
}

}  // namespace
