// Sound output of the media graphs: a streaming OpenAL source, or a silent
// output that consumes queued sound at the rate of GetTickCount. Private to
// platform/dshow.
#pragma once

#include <cstdint>

struct DShowAudioOut;

// Buffers kept queued per output.
enum : int32_t { DSHOW_AUDIO_BUFFERS = 4 };

// 16-bit interleaved PCM, 1 or 2 channels. Falls back to the silent output when
// OpenAL cannot be opened (or forceNull). Null only when out of memory.
DShowAudioOut *DShowAudioOpen(int32_t rate, int32_t channels, bool forceNull);
void DShowAudioClose(DShowAudioOut *out);
// Takes back the buffers played by now; returns how many more may be queued.
int32_t DShowAudioUpdate(DShowAudioOut *out, uint32_t now);
bool DShowAudioQueue(DShowAudioOut *out, const int16_t *pcm, uint32_t frames);
// Starts, or restarts after running dry, when something is queued.
void DShowAudioPlay(DShowAudioOut *out, uint32_t now);
// Stops at once and drops everything queued.
void DShowAudioStop(DShowAudioOut *out);
// Nothing queued or playing.
bool DShowAudioIdle(const DShowAudioOut *out);
void DShowAudioSetGain(DShowAudioOut *out, float gain);
// The OpenAL device has been disconnected.
bool DShowAudioDeviceLost(DShowAudioOut *out);
bool DShowAudioIsNull(const DShowAudioOut *out);
// Closes the device and context this module opened (no output may be open).
void DShowAudioShutdown();
