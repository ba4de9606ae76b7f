// MS-ADPCM through the compression stand-in: the format the engine asks for,
// the sizes it plans its buffers with, and a round trip of a real tone.
#include "platform/dsound/msacm.h"

#include "tests/platform/DSoundTestFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The format the sound module builds once: a zeroed block of the tag's size
// with the tag, channel count and rate filled in, completed by the suggestion.
AcmAdpcmWaveFormat SuggestedAdpcm(uint32_t rate)
{
    // The tag details call fills in the size of the largest header for the tag. That one number
    // then serves twice: as the base for extraSize and as the capacity passed to the suggestion.
    uint32_t size = 0;
    EXPECT_EQ(AcmFormatTagDetails(WAVE_FORMAT_ADPCM, &size), MMSYSERR_NOERROR);
    EXPECT_EQ(size, sizeof(AcmAdpcmWaveFormat));
    AcmAdpcmWaveFormat f;
    memset(&f, 0, sizeof(f));
    f.wfx.formatTag = WAVE_FORMAT_ADPCM;
    f.wfx.channels = 1;
    f.wfx.samplesPerSec = rate;
    // The base wave header takes 18 bytes and extraSize counts only what follows it. Here that is
    // 32: two bytes for samplesPerBlock, two for numCoef and 7 * 4 for the coefficient pairs.
    f.wfx.extraSize = uint16_t(size - 18);
    DSoundWaveFormat pcm = DSoundTestPcm16Mono(rate);
    // The flags name the fields already filled in as fixed wishes, and the suggestion completes
    // the others. These checks are EXPECT because ASSERT needs a function returning void.
    EXPECT_EQ(AcmFormatSuggest(&pcm, &f.wfx, size,
                               ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                   ACM_FORMATSUGGESTF_NSAMPLESPERSEC),
              MMSYSERR_NOERROR);
    return f;
}

TEST(DSoundAcm, SuggestsTheProjectsBlockLayout)
{
    AcmAdpcmWaveFormat f = SuggestedAdpcm(22050);
    EXPECT_EQ(f.wfx.formatTag, WAVE_FORMAT_ADPCM);
    EXPECT_EQ(f.wfx.blockAlign, 512);
    EXPECT_EQ(f.wfx.bitsPerSample, 4);
    EXPECT_EQ(f.wfx.extraSize, 32);
    // A 512-byte mono block starts with a 7-byte header that carries two samples. The other 505
    // bytes hold two 4-bit samples each, so 2 + 1010 = 1012.
    EXPECT_EQ(f.samplesPerBlock, 1012);
    EXPECT_EQ(f.numCoef, 7);
    EXPECT_EQ(f.coef[1].coef1, 512);
    EXPECT_EQ(f.coef[1].coef2, -256);
    EXPECT_EQ(f.coef[6].coef2, -232);

    // Too small a block for the coefficients is refused, not overrun.
    DSoundWaveFormat pcm = DSoundTestPcm16Mono(22050);
    // Only the base header is copied, yet its extraSize still announces 32 more bytes. The size
    // argument is what has to reveal that there is no room for them.
    DSoundWaveFormat small = f.wfx;
    EXPECT_EQ(AcmFormatSuggest(&pcm, &small, sizeof(small), ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_INVALPARAM);
}

struct SizeCase {
    uint32_t adpcmBytes;
    uint32_t pcmBytes;
};

class DSoundAcmSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DSoundAcmSizes, SourceSizeGivesDecodedSize)
{
    // The stream is opened from the full suggested header, since the coefficients behind the base
    // part are checked on opening.
    AcmAdpcmWaveFormat src = SuggestedAdpcm(22050);
    DSoundWaveFormat dst = DSoundTestPcm16Mono(22050);
    AcmStream *s = nullptr;
    ASSERT_EQ(AcmStreamOpen(&s, &src.wfx, &dst, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
    // Starts at 1 so that the rows expecting 0 prove the call wrote a result.
    uint32_t out = 1;
    EXPECT_EQ(AcmStreamSize(s, GetParam().adpcmBytes, &out, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(out, GetParam().pcmBytes);
    EXPECT_EQ(AcmStreamClose(s, 0), MMSYSERR_NOERROR);
}

// Six bytes are less than a block header and give nothing; seven give its two samples, 4 bytes. An
// eighth byte adds two more samples, 8 bytes in all. 1024 + 7 is two full blocks and a bare
// header: 2 * 2024 + 4.
INSTANTIATE_TEST_SUITE_P(Table, DSoundAcmSizes,
                         testing::Values(SizeCase{0, 0}, SizeCase{6, 0}, SizeCase{7, 4},
                                         SizeCase{8, 8}, SizeCase{512, 2024},
                                         SizeCase{1024 + 7, 4048 + 4},
                                         SizeCase{5 * 512, 5 * 2024}));

TEST(DSoundAcm, RefusesFormatsOutsideTheFixedLayout)
{
    AcmAdpcmWaveFormat good = SuggestedAdpcm(22050);
    DSoundWaveFormat pcm = DSoundTestPcm16Mono(22050);
    AcmStream *s = nullptr;

    // Each ADPCM case starts again from the good format and breaks one thing, so a refusal can
    // have only that cause.
    AcmAdpcmWaveFormat f = good;
    f.wfx.blockAlign = 256;
    EXPECT_EQ(AcmStreamOpen(&s, &f.wfx, &pcm, 0), ACMERR_NOTPOSSIBLE);
    f = good;
    f.coef[3].coef1 = 100;
    EXPECT_EQ(AcmStreamOpen(&s, &f.wfx, &pcm, 0), ACMERR_NOTPOSSIBLE);
    f = good;
    f.wfx.channels = 2;
    EXPECT_EQ(AcmStreamOpen(&s, &f.wfx, &pcm, 0), ACMERR_NOTPOSSIBLE);
    DSoundWaveFormat other = DSoundTestPcm16Mono(11025);  // no resampling
    EXPECT_EQ(AcmStreamOpen(&s, &good.wfx, &other, 0), ACMERR_NOTPOSSIBLE);
    other = pcm;
    other.bitsPerSample = 8;
    other.blockAlign = 1;
    EXPECT_EQ(AcmStreamOpen(&s, &good.wfx, &other, 0), ACMERR_NOTPOSSIBLE);
    // None of the five refused opens may leave a handle behind, so there is nothing to close here.
    EXPECT_EQ(s, nullptr);
}

// A synthesised engine-like tone (two partials) through the encoder and the
// stream conversion the sound banks use.
TEST(DSoundAcm, EncodedToneDecodesCloseToTheSource)
{
    const uint32_t rate = 22050;
    // 5000 is four full blocks and a part of 952, 1012 is exactly one block, 1013 spills a single
    // sample into a second block, and 3 is one short block with an odd count.
    for (uint32_t samples : {5000u, 1012u, 1013u, 3u}) {
        SCOPED_TRACE(samples);
        std::vector<int16_t> tone(samples);
        for (uint32_t i = 0; i < samples; i++) {
            double t = double(i) / rate;
            // The partials add up to 12000 at most, so the cast to 16 bits cannot overflow.
            tone[i] = int16_t(lrint(9000.0 * sin(2 * M_PI * 220.0 * t) +
                                    3000.0 * sin(2 * M_PI * 660.0 * t)));
        }
        uint32_t size = AcmMsAdpcmEncodedSize(samples);
        std::vector<uint8_t> adpcm(size);
        ASSERT_EQ(AcmMsAdpcmEncode(tone.data(), samples, rate, adpcm.data(), size), size);

        AcmAdpcmWaveFormat src = SuggestedAdpcm(22050);
        src.wfx.samplesPerSec = rate;
        // Four bits a sample make half a byte, 11025 bytes a second at 22050; the block headers
        // are not counted.
        src.wfx.avgBytesPerSec = rate / 2;
        DSoundWaveFormat dst = DSoundTestPcm16Mono(rate);
        AcmStream *s = nullptr;
        ASSERT_EQ(AcmStreamOpen(&s, &src.wfx, &dst, ACM_STREAMOPENF_NONREALTIME),
                  MMSYSERR_NOERROR);
        uint32_t pcmBytes = 0;
        ASSERT_EQ(AcmStreamSize(s, size, &pcmBytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        // A short last block decodes to an even count of at least two.
        uint32_t rest = samples % 1012;
        // The header always yields two samples and each data byte two more, so odd remainders
        // round up: 1013 decodes to 1014 and 3 to 4.
        uint32_t decoded = samples - rest + (rest == 0 ? 0 : rest <= 2 ? 2 : (rest + 1) & ~1u);
        EXPECT_EQ(pcmBytes, decoded * 2);

        // Eight marked samples follow the real output. dstLength leaves them out, so a write past
        // the end shows up in the first of them.
        std::vector<int16_t> pcm(pcmBytes / 2 + 8, int16_t(0x5a5a));
        AcmStreamHeader h;
        memset(&h, 0, sizeof(h));
        h.size = sizeof(h);
        h.src = adpcm.data();
        h.srcLength = size;
        h.dst = reinterpret_cast<uint8_t *>(pcm.data());
        h.dstLength = pcmBytes;
        // Converting before preparing must fail and leave the header fit for the proper sequence
        // below: prepare, convert, unprepare, close.
        EXPECT_EQ(AcmStreamConvert(s, &h, 0), ACMERR_UNPREPARED);
        ASSERT_EQ(AcmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
        ASSERT_EQ(AcmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(h.dstLengthUsed, pcmBytes);
        EXPECT_EQ(h.srcLengthUsed, size);
        EXPECT_TRUE(h.status & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_EQ(AcmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(AcmStreamClose(s, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(pcm[pcmBytes / 2], int16_t(0x5a5a));  // nothing past the buffer

        double err2 = 0, sig2 = 0;
        int maxErr = 0;
        // Runs over the source count, not the decoded one, because a padding sample has no
        // original to compare with.
        for (uint32_t i = 0; i < samples; i++) {
            int e = std::abs(int(pcm[i]) - int(tone[i]));
            maxErr = std::max(maxErr, e);
            err2 += double(e) * e;
            sig2 += double(tone[i]) * tone[i];
        }
        // The block headers hold the first two samples exactly.
        EXPECT_EQ(pcm[0], tone[0]);
        if (samples > 1) {
            EXPECT_EQ(pcm[1], tone[1]);
        }
        // With 3 samples the first two are exact and all the error would come from the third, so
        // the ratio is checked only on longer runs.
        if (samples > 100) {
            EXPECT_LT(sqrt(err2 / sig2), 0.05);  // better than -26 dB
            EXPECT_LT(maxErr, 2500);
        }
    }
}

TEST(DSoundAcm, ConversionStopsAtTheDestinationSize)
{
    std::vector<int16_t> tone(3000, 1000);
    uint32_t size = AcmMsAdpcmEncodedSize(3000);
    std::vector<uint8_t> adpcm(size);
    ASSERT_EQ(AcmMsAdpcmEncode(tone.data(), 3000, 22050, adpcm.data(), size), size);
    // One byte short of the planned size makes the encoder return 0 instead of a partial count.
    EXPECT_EQ(AcmMsAdpcmEncode(tone.data(), 3000, 22050, adpcm.data(), size - 1), 0u);

    AcmAdpcmWaveFormat src = SuggestedAdpcm(22050);
    DSoundWaveFormat dst = DSoundTestPcm16Mono(22050);
    AcmStream *s = nullptr;
    ASSERT_EQ(AcmStreamOpen(&s, &src.wfx, &dst, 0), MMSYSERR_NOERROR);
    // 1000 bytes hold 500 samples, so the output ends in the middle of the first block. Running
    // out of room still counts as success, and dstLengthUsed tells how much was written.
    std::vector<uint8_t> pcm(1000);
    AcmStreamHeader h;
    memset(&h, 0, sizeof(h));
    h.size = sizeof(h);
    h.src = adpcm.data();
    h.srcLength = size;
    h.dst = pcm.data();
    h.dstLength = uint32_t(pcm.size());
    ASSERT_EQ(AcmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(AcmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(h.dstLengthUsed, 1000u);
    AcmStreamUnprepareHeader(s, &h, 0);
    AcmStreamClose(s, 0);
}

}  // namespace
