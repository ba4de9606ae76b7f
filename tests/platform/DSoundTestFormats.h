// Formats and descriptions the sound-device tests build their buffers from.
#pragma once

#include "platform/dsound/dsound.h"

#include <cstring>

// Uncompressed 16-bit mono: a frame is one 2-byte sample, so 22050 Hz gives 44100 bytes per
// second. The zero fill covers whatever is not set here.
inline DSoundWaveFormat DSoundTestPcm16Mono(uint32_t rate)
{
    DSoundWaveFormat f;
    memset(&f, 0, sizeof(f));
    f.formatTag = WAVE_FORMAT_PCM;
    f.channels = 1;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = rate * 2;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    return f;
}

// The description stores the format pointer, not a copy, so the caller's format must outlive its
// use. Pass 0 and null for a primary buffer.
inline DSoundBufferDesc DSoundTestDesc(uint32_t flags, uint32_t bytes, const DSoundWaveFormat *format)
{
    DSoundBufferDesc desc;
    memset(&desc, 0, sizeof(desc));
    desc.size = sizeof(desc);
    desc.flags = flags;
    desc.bufferBytes = bytes;
    desc.format = format;
    return desc;
}

// The flags of a bank entry's buffer: 3D, and plain 2D.
const uint32_t kDSoundTest3DFlags = DSBCAPS_LOCDEFER | DSBCAPS_MUTE3DATMAXDISTANCE |
                                    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME |
                                    DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D;
// Has no pan control, so a test that pans must supply its own flags.
const uint32_t kDSoundTest2DFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME |
                                    DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
