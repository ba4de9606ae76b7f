// The audio-compression stand-in: MS-ADPCM turned into 16-bit PCM (and back,
// for the data builder) through FFmpeg's MS-ADPCM codec.
//
// The sound banks do not store MS-ADPCM block parameters, so this project
// fixes them: mono, 4 bits per sample, 512-byte blocks of 1012 samples, the
// seven standard coefficient pairs. The last block of a stream may be cut
// short; it then holds 2 + 2 x (bytes - 7) samples.
#pragma once

#include "platform/dsound/dsound.h"

#include <cstdint>

typedef uint32_t AcmResult;

enum : uint32_t {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_INVALPARAM = 11,
    ACMERR_NOTPOSSIBLE = 512,
    ACMERR_UNPREPARED = 514,
};

// Format suggestion constraints.
enum : uint32_t {
    ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000,
    ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000,
    ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000,
    ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000,
};

enum : uint32_t {
    ACM_STREAMOPENF_NONREALTIME = 0x4,
    ACM_STREAMSIZEF_SOURCE = 0x0,
    ACM_STREAMSIZEF_DESTINATION = 0x1,
    ACM_STREAMCONVERTF_BLOCKALIGN = 0x4,
    ACM_STREAMCONVERTF_START = 0x10,
    ACM_STREAMCONVERTF_END = 0x20,
};

enum : uint32_t {
    ACMSTREAMHEADER_STATUSF_DONE = 0x00010000,
    ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000,
};

enum : uint32_t {
    MSADPCM_BLOCK_BYTES = 512,
    MSADPCM_BLOCK_SAMPLES = 1012,
    MSADPCM_COEF_COUNT = 7,
};

struct AcmAdpcmCoef {
    int16_t coef1;
    int16_t coef2;
};

// An MS-ADPCM wave format: the 18-byte header, then 32 bytes (extraSize).
#pragma pack(push, 2)
struct AcmAdpcmWaveFormat {
    DSoundWaveFormat wfx;
    uint16_t samplesPerBlock;
    uint16_t numCoef;
    AcmAdpcmCoef coef[MSADPCM_COEF_COUNT];
};
#pragma pack(pop)
static_assert(sizeof(AcmAdpcmWaveFormat) == 50, "MS-ADPCM format is 50 bytes");

// The largest format size of a format tag (the 18-byte header included).
AcmResult AcmFormatTagDetails(uint16_t formatTag, uint32_t *formatSize);

// Fills dst (dstSize bytes, its formatTag already set) with the format that
// src (16-bit PCM) converts to; the constraint flags name which of dst's
// fields were given and must be kept.
AcmResult AcmFormatSuggest(const DSoundWaveFormat *src, DSoundWaveFormat *dst, uint32_t dstSize,
                           uint32_t flags);

struct AcmStream;

struct AcmStreamHeader {
    uint32_t size;  // sizeof(AcmStreamHeader)
    uint32_t status;
    const uint8_t *src;
    uint32_t srcLength;
    uint32_t srcLengthUsed;
    uint8_t *dst;
    uint32_t dstLength;
    uint32_t dstLengthUsed;
};

// Opens a conversion from MS-ADPCM (the fixed block parameters) to 16-bit
// mono PCM at the same rate; ACMERR_NOTPOSSIBLE for anything else.
AcmResult AcmStreamOpen(AcmStream **out, const DSoundWaveFormat *src, const DSoundWaveFormat *dst,
                        uint32_t flags);
// ACM_STREAMSIZEF_SOURCE: the PCM bytes that input bytes of MS-ADPCM give.
// ACM_STREAMSIZEF_DESTINATION: the MS-ADPCM bytes needed for input PCM bytes.
AcmResult AcmStreamSize(AcmStream *stream, uint32_t input, uint32_t *output, uint32_t flags);
AcmResult AcmStreamPrepareHeader(AcmStream *stream, AcmStreamHeader *header, uint32_t flags);
// Decodes the whole source (its last block may be short) into dst; the
// decoded bytes that do not fit are dropped.
AcmResult AcmStreamConvert(AcmStream *stream, AcmStreamHeader *header, uint32_t flags);
AcmResult AcmStreamUnprepareHeader(AcmStream *stream, AcmStreamHeader *header, uint32_t flags);
AcmResult AcmStreamClose(AcmStream *stream, uint32_t flags);

// --- The data builder's direction ------------------------------------------

// Bytes of MS-ADPCM that hold samples samples (the last block cut short).
uint32_t AcmMsAdpcmEncodedSize(uint32_t samples);
// Encodes mono 16-bit PCM at rate Hz into out (outSize bytes, at least
// AcmMsAdpcmEncodedSize). Returns the bytes written, 0 on failure.
uint32_t AcmMsAdpcmEncode(const int16_t *pcm, uint32_t samples, uint32_t rate, uint8_t *out,
                          uint32_t outSize);
