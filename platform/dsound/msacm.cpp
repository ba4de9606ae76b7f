/*
 * Converts mono 16-bit PCM to and from MS-ADPCM through libavcodec, using one fixed block layout
 * and one coefficient table. Format suggestion fills in a wave format that stream opening will
 * later accept as a source. Decoding then runs open, size query, prepare header, convert,
 * unprepare, close, and the header's status bits enforce that convert comes after prepare.
 * Encoding stands apart from streams as a single call. Both directions share the same size
 * arithmetic, so buffer sizes can be worked out before any codec runs.
 */
#include "platform/dsound/msacm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The seven predictor pairs every MS-ADPCM stream carries in its format.
static const AcmAdpcmCoef kAcmAdpcmCoefs[MSADPCM_COEF_COUNT] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232},
};

static const uint32_t kAcmBlockHeader = 7;  // predictor, delta, two samples

// Holds just the sample rate, because the codec context is built and freed inside AcmStreamConvert
// and no decoder state survives between conversions.
struct AcmStream {
    uint32_t rate;
};

AcmResult AcmFormatTagDetails(uint16_t formatTag, uint32_t *formatSize)
{
    if (!formatSize) return MMSYSERR_INVALPARAM;
    if (formatTag == WAVE_FORMAT_PCM) {
        *formatSize = sizeof(DSoundWaveFormat);
        return MMSYSERR_NOERROR;
    }
    if (formatTag == WAVE_FORMAT_ADPCM) {
        *formatSize = sizeof(AcmAdpcmWaveFormat);
        return MMSYSERR_NOERROR;
    }
    return ACMERR_NOTPOSSIBLE;
}

static bool AcmIsPcm16Mono(const DSoundWaveFormat *f)
{
    return f->formatTag == WAVE_FORMAT_PCM && f->channels == 1 && f->bitsPerSample == 16 &&
           f->blockAlign == 2 && f->samplesPerSec > 0;
}

// dst is both input and output: the fields named by flags are read as demands before the struct is
// overwritten. With no flags the tag defaults to PCM and the source format comes back unchanged
// apart from extraSize. A refusal leaves dst untouched.
AcmResult AcmFormatSuggest(const DSoundWaveFormat *src, DSoundWaveFormat *dst, uint32_t dstSize,
                           uint32_t flags)
{
    if (!src || !dst || dstSize < sizeof(DSoundWaveFormat)) return MMSYSERR_INVALPARAM;
    if (!AcmIsPcm16Mono(src)) return ACMERR_NOTPOSSIBLE;
    uint16_t tag = (flags & ACM_FORMATSUGGESTF_WFORMATTAG) ? dst->formatTag : uint16_t(WAVE_FORMAT_PCM);
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && dst->channels != 1) return ACMERR_NOTPOSSIBLE;
    uint32_t rate = (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? dst->samplesPerSec
                                                                : src->samplesPerSec;
    if (rate != src->samplesPerSec) return ACMERR_NOTPOSSIBLE;  // no resampling
    if (tag == WAVE_FORMAT_PCM) {
        if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst->bitsPerSample != 16)
            return ACMERR_NOTPOSSIBLE;
        *dst = *src;
        dst->extraSize = 0;
        return MMSYSERR_NOERROR;
    }
    if (tag != WAVE_FORMAT_ADPCM) return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst->bitsPerSample != 4)
        return ACMERR_NOTPOSSIBLE;
    // The ADPCM format is longer than the plain header checked at the top, so the larger size has
    // to be verified before the full struct is copied out.
    if (dstSize < sizeof(AcmAdpcmWaveFormat)) return MMSYSERR_INVALPARAM;
    AcmAdpcmWaveFormat f;
    memset(&f, 0, sizeof(f));
    f.wfx.formatTag = WAVE_FORMAT_ADPCM;
    f.wfx.channels = 1;
    f.wfx.samplesPerSec = rate;
    // Widened to 64 bits because rate times block bytes can exceed 32 bits; the division rounds
    // down.
    f.wfx.avgBytesPerSec = uint32_t(uint64_t(rate) * MSADPCM_BLOCK_BYTES / MSADPCM_BLOCK_SAMPLES);
    f.wfx.blockAlign = MSADPCM_BLOCK_BYTES;
    f.wfx.bitsPerSample = 4;
    f.wfx.extraSize = sizeof(AcmAdpcmWaveFormat) - sizeof(DSoundWaveFormat);
    f.samplesPerBlock = MSADPCM_BLOCK_SAMPLES;
    f.numCoef = MSADPCM_COEF_COUNT;
    memcpy(f.coef, kAcmAdpcmCoefs, sizeof(kAcmAdpcmCoefs));
    memcpy(dst, &f, sizeof(f));
    return MMSYSERR_NOERROR;
}

// Only the project's fixed MS-ADPCM parameters are accepted: a stream coded
// with others would decode to noise.
static bool AcmIsProjectAdpcm(const DSoundWaveFormat *f)
{
    // extraSize is tested here, before the longer struct is copied below, since a plain 18-byte
    // header would otherwise be read past its end.
    if (f->formatTag != WAVE_FORMAT_ADPCM || f->channels != 1 || f->bitsPerSample != 4 ||
        f->blockAlign != MSADPCM_BLOCK_BYTES || f->samplesPerSec == 0 ||
        f->extraSize < sizeof(AcmAdpcmWaveFormat) - sizeof(DSoundWaveFormat))
        return false;
    AcmAdpcmWaveFormat full;
    memcpy(&full, f, sizeof(full));
    return full.samplesPerBlock == MSADPCM_BLOCK_SAMPLES && full.numCoef == MSADPCM_COEF_COUNT &&
           memcmp(full.coef, kAcmAdpcmCoefs, sizeof(kAcmAdpcmCoefs)) == 0;
}

// The caller owns the stream and frees it with AcmStreamClose. Once the arguments pass the null
// check, *out is null on any failure. Only decoding is offered: the source must be ADPCM and the
// destination PCM at the same rate.
AcmResult AcmStreamOpen(AcmStream **out, const DSoundWaveFormat *src, const DSoundWaveFormat *dst,
                        uint32_t flags)
{
    (void)flags;
    if (!out || !src || !dst) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (!AcmIsProjectAdpcm(src) || !AcmIsPcm16Mono(dst) || dst->samplesPerSec != src->samplesPerSec)
        return ACMERR_NOTPOSSIBLE;
    if (!avcodec_find_decoder(AV_CODEC_ID_ADPCM_MS)) return ACMERR_NOTPOSSIBLE;
    AcmStream *s = static_cast<AcmStream *>(calloc(1, sizeof(AcmStream)));
    if (!s) return MMSYSERR_NOMEM;
    s->rate = src->samplesPerSec;
    *out = s;
    return MMSYSERR_NOERROR;
}

// Samples held by an MS-ADPCM block of the given size.
static uint32_t AcmBlockSamples(uint32_t bytes)
{
    if (bytes < kAcmBlockHeader) return 0;
    // The header itself carries two samples and each later byte packs two 4-bit ones: 10 bytes
    // give 2 + 3 * 2 = 8 samples.
    return 2 + (bytes - kAcmBlockHeader) * 2;
}

// Whole blocks count in full, and a short last block contributes what its bytes hold, or nothing
// if it is shorter than a header.
static uint32_t AcmDecodedSamples(uint32_t bytes)
{
    return (bytes / MSADPCM_BLOCK_BYTES) * MSADPCM_BLOCK_SAMPLES +
           AcmBlockSamples(bytes % MSADPCM_BLOCK_BYTES);
}

uint32_t AcmMsAdpcmEncodedSize(uint32_t samples)
{
    uint32_t full = samples / MSADPCM_BLOCK_SAMPLES;
    uint32_t rest = samples % MSADPCM_BLOCK_SAMPLES;
    uint32_t bytes = full * MSADPCM_BLOCK_BYTES;
    // One or two leftover samples fit in the 7-byte header; beyond that, an odd count rounds up to
    // a whole byte. Five left over need 7 + (3 + 1) / 2 = 9 bytes, which decode to six samples.
    if (rest) bytes += kAcmBlockHeader + (rest > 2 ? (rest - 2 + 1) / 2 : 0);
    return bytes;
}

// flags says which side input measures: a source length in ADPCM bytes yields PCM bytes, a
// destination length in PCM bytes yields ADPCM bytes. The factor of 2 is the size of a 16-bit mono
// sample.
AcmResult AcmStreamSize(AcmStream *stream, uint32_t input, uint32_t *output, uint32_t flags)
{
    if (!stream || !output) return MMSYSERR_INVALPARAM;
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        *output = AcmDecodedSamples(input) * 2;
        return MMSYSERR_NOERROR;
    }
    if (flags == ACM_STREAMSIZEF_DESTINATION) {
        *output = AcmMsAdpcmEncodedSize(input / 2);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_INVALPARAM;
}

AcmResult AcmStreamPrepareHeader(AcmStream *stream, AcmStreamHeader *h, uint32_t flags)
{
    (void)flags;
    if (!stream || !h || h->size != sizeof(AcmStreamHeader) || !h->src || !h->dst)
        return MMSYSERR_INVALPARAM;
    // Assigned rather than or-ed, so preparing a header again also clears an earlier DONE bit.
    h->status = ACMSTREAMHEADER_STATUSF_PREPARED;
    h->srcLengthUsed = 0;
    h->dstLengthUsed = 0;
    return MMSYSERR_NOERROR;
}

AcmResult AcmStreamUnprepareHeader(AcmStream *stream, AcmStreamHeader *h, uint32_t flags)
{
    (void)flags;
    if (!stream || !h) return MMSYSERR_INVALPARAM;
    if (!(h->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    h->status &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

AcmResult AcmStreamClose(AcmStream *stream, uint32_t flags)
{
    (void)flags;
    if (!stream) return MMSYSERR_INVALPARAM;
    free(stream);
    return MMSYSERR_NOERROR;
}

// Copies a decoded mono frame into the output, as far as it fits.
static uint32_t AcmTakeFrame(const AVFrame *frame, uint8_t *dst, uint32_t room)
{
    // Two bytes per mono sample. Whatever exceeds the room is dropped without an error.
    uint32_t bytes = uint32_t(frame->nb_samples) * 2;
    if (bytes > room) bytes = room;
    memcpy(dst, frame->data[0], bytes);  // mono: packed and planar agree
    return bytes;
}

// Returns an opened context the caller must free, or null. The fields are set before avcodec_open2
// because the codec reads its configuration there.
static AVCodecContext *AcmOpenCodec(const AVCodec *codec, uint32_t rate, bool encoder)
{
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->sample_rate = int(rate);
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->block_align = MSADPCM_BLOCK_BYTES;
    ctx->bits_per_coded_sample = 4;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    if (encoder) {
        const AVSampleFormat *f = codec->sample_fmts;
        if (f && *f != AV_SAMPLE_FMT_NONE) ctx->sample_fmt = *f;
        // The encoder derives its samples per packet from this block size, which AcmMsAdpcmEncode
        // checks through frame_size.
        av_opt_set_int(ctx->priv_data, "block_size", MSADPCM_BLOCK_BYTES, 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

// Decodes block by block with a fresh decoder, so the source must begin on a block boundary. On
// failure the used lengths and DONE bit keep their earlier values, though some PCM may already be
// in dst.
AcmResult AcmStreamConvert(AcmStream *stream, AcmStreamHeader *h, uint32_t flags)
{
    (void)flags;
    if (!stream || !h) return MMSYSERR_INVALPARAM;
    if (!(h->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_MS);
    AVCodecContext *ctx = codec ? AcmOpenCodec(codec, stream->rate, false) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AcmResult result = (ctx && pkt && frame) ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
    uint32_t in = 0, out = 0;
    // A tail shorter than a block header holds no samples, so it ends the loop, yet it still
    // counts as consumed in srcLengthUsed.
    while (result == MMSYSERR_NOERROR && h->srcLength - in >= kAcmBlockHeader) {
        uint32_t block = h->srcLength - in;
        if (block > MSADPCM_BLOCK_BYTES) block = MSADPCM_BLOCK_BYTES;
        // The packet gets its own buffer because libavcodec requires padding after the data, which
        // the caller's source may not have.
        if (av_new_packet(pkt, int(block)) < 0) {
            result = MMSYSERR_NOMEM;
            break;
        }
        memcpy(pkt->data, h->src + in, block);
        int err = avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        if (err < 0) {
            result = MMSYSERR_ERROR;
            break;
        }
        // Drained after every packet, so output stays in order and the decoder has room for the
        // next one.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            out += AcmTakeFrame(frame, h->dst + out, h->dstLength - out);
            av_frame_unref(frame);
        }
        in += block;
    }
    if (result == MMSYSERR_NOERROR) {
        h->srcLengthUsed = h->srcLength;
        h->dstLengthUsed = out;
        h->status |= ACMSTREAMHEADER_STATUSF_DONE;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return result;
}

// Appends one encoded block, cut to the bytes that carry real samples.
static uint32_t AcmTakePacket(const AVPacket *pkt, uint32_t realSamples, uint8_t *out,
                              uint32_t room)
{
    uint32_t bytes = uint32_t(pkt->size);
    // Only a short last block is cut, dropping the bytes that encode padding. With 5 real samples,
    // 9 bytes are kept.
    if (realSamples < MSADPCM_BLOCK_SAMPLES) {
        uint32_t cut = AcmMsAdpcmEncodedSize(realSamples);
        if (cut < bytes) bytes = cut;
    }
    // Zero means the block did not fit, and the caller treats it as failure.
    if (bytes > room) return 0;
    memcpy(out, pkt->data, bytes);
    return bytes;
}

// Returns the bytes written, or 0 on any failure, in which case out may hold a partial result. A
// final short block is padded for the codec and then trimmed, so the result matches
// AcmMsAdpcmEncodedSize exactly.
uint32_t AcmMsAdpcmEncode(const int16_t *pcm, uint32_t samples, uint32_t rate, uint8_t *out,
                          uint32_t outSize)
{
    if (!pcm || !out || samples == 0 || rate == 0 || outSize < AcmMsAdpcmEncodedSize(samples))
        return 0;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_MS);
    if (!codec) return 0;
    AVCodecContext *ctx = AcmOpenCodec(codec, rate, true);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    uint32_t written = 0;
    // A different frame size would mean the encoder's blocks do not match the layout the size
    // arithmetic assumes.
    bool ok = ctx && pkt && frame && ctx->frame_size == int(MSADPCM_BLOCK_SAMPLES);
    for (uint32_t at = 0; ok && at < samples; at += MSADPCM_BLOCK_SAMPLES) {
        uint32_t n = samples - at < MSADPCM_BLOCK_SAMPLES ? samples - at : MSADPCM_BLOCK_SAMPLES;
        // Set again on each pass because av_frame_unref below resets the frame's fields.
        frame->nb_samples = int(MSADPCM_BLOCK_SAMPLES);  // the codec takes whole blocks
        frame->format = ctx->sample_fmt;
        frame->sample_rate = int(rate);
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame, 0) < 0) {
            ok = false;
            break;
        }
        int16_t *dst = reinterpret_cast<int16_t *>(frame->data[0]);
        memcpy(dst, pcm + at, n * 2);
        // Padding repeats the last real sample instead of dropping to zero, which avoids a sudden
        // jump for the predictor to follow.
        for (uint32_t i = n; i < MSADPCM_BLOCK_SAMPLES; i++) dst[i] = pcm[samples - 1];
        ok = avcodec_send_frame(ctx, frame) >= 0;
        av_frame_unref(frame);
        while (ok && avcodec_receive_packet(ctx, pkt) == 0) {
            uint32_t got = AcmTakePacket(pkt, n, out + written, outSize - written);
            av_packet_unref(pkt);
            if (!got) ok = false;
            written += got;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok && written == AcmMsAdpcmEncodedSize(samples) ? written : 0;
}
