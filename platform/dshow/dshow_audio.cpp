/*
 * Streams 16-bit sound through an OpenAL source, or imitates one with frame counts and tick
 * arithmetic when that is forced or OpenAL cannot be opened. DShowAudioUpdate reclaims played
 * buffers, DShowAudioQueue fills a free one, and DShowAudioPlay starts the output, or restarts it
 * once it has run dry. That order matters: queueing needs the buffers an update frees, and playing
 * needs something queued. Outputs can share one context opened here, which DShowAudioShutdown
 * closes only when no output counts on it.
 */
#include "platform/dshow/dshow_audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <new>

struct DShowAudioOut {
    bool isNull;
    int32_t rate;
    int32_t channels;
    float gain;

    // OpenAL
    ALCcontext *context;
    ALuint source;
    ALuint buffers[DSHOW_AUDIO_BUFFERS];
    // The first freeCount entries work as a stack of the names in buffers that are not queued on
    // the source.
    ALuint freeBuffers[DSHOW_AUDIO_BUFFERS];
    int32_t freeCount;
    bool lost;

    // Silent output: the frame counts of the queued buffers, oldest first,
    // and how far playback has gone into the oldest.
    uint32_t queued[DSHOW_AUDIO_BUFFERS];
    int32_t queuedCount;
    uint32_t headUsed;
    bool playing;
    uint32_t startTick;
    uint64_t consumed; // frames consumed since startTick
};

// The device and context opened here when no context was current.
static ALCdevice *gDShowAlDevice;
static ALCcontext *gDShowAlContext;
// Counts only the open outputs on gDShowAlContext. A context borrowed from another module is not
// counted, because it is never destroyed here.
static int32_t gDShowAlUsers;

// Makes the output's context current for a few calls and puts the caller's
// back afterwards, so that sharing a context with another module, or owning
// one beside it, disturbs nobody.
struct DShowAlScope {
    ALCcontext *previous;
    bool switched;
    explicit DShowAlScope(ALCcontext *context)
    {
        previous = alcGetCurrentContext();
        switched = previous != context;
        if (switched) alcMakeContextCurrent(context);
    }
    ~DShowAlScope()
    {
        // previous may be null, in which case no context is current again.
        if (switched) alcMakeContextCurrent(previous);
    }
};

// Borrows the context that is already current, otherwise opens the default device once and reuses
// it. A context made here is not made current; DShowAlScope does that around each group of calls.
// If the context cannot be created the device is closed again, so a later attempt starts afresh.
static ALCcontext *DShowAlAcquireContext()
{
    ALCcontext *current = alcGetCurrentContext();
    if (current) return current;
    if (!gDShowAlContext) {
        gDShowAlDevice = alcOpenDevice(nullptr);
        if (!gDShowAlDevice) return nullptr;
        gDShowAlContext = alcCreateContext(gDShowAlDevice, nullptr);
        if (!gDShowAlContext) {
            alcCloseDevice(gDShowAlDevice);
            gDShowAlDevice = nullptr;
            return nullptr;
        }
    }
    return gDShowAlContext;
}

// Leaves no source or buffers behind on failure, so DShowAudioOpen can turn the same object into a
// silent output.
static bool DShowAlOpenSource(DShowAudioOut *out)
{
    out->context = DShowAlAcquireContext();
    if (!out->context) return false;
    DShowAlScope scope(out->context);
    // Discards any older error, so that the checks below answer for these calls only.
    alGetError();
    alGenSources(1, &out->source);
    if (alGetError() != AL_NO_ERROR) return false;
    alGenBuffers(DSHOW_AUDIO_BUFFERS, out->buffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &out->source);
        return false;
    }
    // Music and video sound are not placed in the world.
    alSourcei(out->source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(out->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(out->source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(out->source, AL_GAIN, out->gain);
    for (int32_t i = 0; i < DSHOW_AUDIO_BUFFERS; i++) out->freeBuffers[i] = out->buffers[i];
    out->freeCount = DSHOW_AUDIO_BUFFERS;
    if (out->context == gDShowAlContext) gDShowAlUsers++;
    return true;
}

DShowAudioOut *DShowAudioOpen(int32_t rate, int32_t channels, bool forceNull)
{
    DShowAudioOut *out = new (std::nothrow) DShowAudioOut{};
    if (!out) return nullptr;
    out->rate = rate;
    out->channels = channels;
    // Must be set before opening, because DShowAlOpenSource passes this gain to the source.
    out->gain = 1.0f;
    out->isNull = forceNull || !DShowAlOpenSource(out);
    if (out->isNull) out->context = nullptr;
    return out;
}

void DShowAudioClose(DShowAudioOut *out)
{
    if (!out) return;
    if (!out->isNull) {
        {
            DShowAlScope scope(out->context);
            alSourceStop(out->source);
            // OpenAL refuses to delete a buffer that is still attached to a source, so the queue
            // is detached before anything is deleted.
            alSourcei(out->source, AL_BUFFER, 0);
            alDeleteSources(1, &out->source);
            alDeleteBuffers(DSHOW_AUDIO_BUFFERS, out->buffers);
        }
        if (out->context == gDShowAlContext) gDShowAlUsers--;
    }
    delete out;
}

// Turns elapsed time into frames and eats them from the oldest buffer on. With two buffers of
// 11025 frames and a delta of 12000, the first is dropped and headUsed becomes 975.
static void DShowNullAdvance(DShowAudioOut *out, uint32_t now)
{
    if (!out->playing) return;
    // The total is taken from startTick each time, so rounding does not add up: at 44100 Hz, 16 ms
    // gives 705 frames and 32 ms gives 1411, a second step of 706. The unsigned subtraction stays
    // right when the tick wraps past zero.
    uint64_t total = uint64_t(uint32_t(now - out->startTick)) * uint64_t(out->rate) / 1000u;
    uint64_t delta = total - out->consumed;
    out->consumed = total;
    while (out->queuedCount > 0 && delta > 0) {
        uint32_t left = out->queued[0] - out->headUsed;
        if (delta < left) {
            out->headUsed += uint32_t(delta);
            return;
        }
        delta -= left;
        out->headUsed = 0;
        for (int32_t i = 1; i < out->queuedCount; i++) out->queued[i - 1] = out->queued[i];
        out->queuedCount--;
    }
    // Ran dry: like a real source, it stops until it is played again.
    if (out->queuedCount == 0) out->playing = false;
}

int32_t DShowAudioUpdate(DShowAudioOut *out, uint32_t now)
{
    if (out->isNull) {
        DShowNullAdvance(out, now);
        return DSHOW_AUDIO_BUFFERS - out->queuedCount;
    }
    DShowAlScope scope(out->context);
    ALint processed = 0;
    alGetSourcei(out->source, AL_BUFFERS_PROCESSED, &processed);
    // The bound on freeCount keeps the write below inside freeBuffers.
    while (processed-- > 0 && out->freeCount < DSHOW_AUDIO_BUFFERS) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(out->source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) break;
        out->freeBuffers[out->freeCount++] = buffer;
    }
    return out->freeCount;
}

// Returns false when all buffers are in use or OpenAL reports an error. Zero frames succeed
// without using up a buffer. The silent output records only the length and ignores pcm.
bool DShowAudioQueue(DShowAudioOut *out, const int16_t *pcm, uint32_t frames)
{
    if (frames == 0) return true;
    if (out->isNull) {
        if (out->queuedCount >= DSHOW_AUDIO_BUFFERS) return false;
        out->queued[out->queuedCount++] = frames;
        return true;
    }
    if (out->freeCount == 0) return false;
    DShowAlScope scope(out->context);
    ALuint buffer = out->freeBuffers[out->freeCount - 1];
    ALenum format = out->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    alGetError();
    // The size is in bytes: 11025 stereo frames make 44100. OpenAL copies the samples, so the
    // caller may reuse pcm at once.
    alBufferData(buffer, format, pcm, ALsizei(frames * uint32_t(out->channels) * 2u), out->rate);
    alSourceQueueBuffers(out->source, 1, &buffer);
    if (alGetError() != AL_NO_ERROR) return false;
    out->freeCount--;
    return true;
}

// Does nothing while already playing, so it may be called after every refill. Call
// DShowAudioUpdate first: a stopped source starts from the head of its queue and would repeat
// played buffers still attached to it.
void DShowAudioPlay(DShowAudioOut *out, uint32_t now)
{
    if (out->isNull) {
        if (out->playing || out->queuedCount == 0) return;
        out->playing = true;
        // Time spent dry must not count as playback, so the clock starts anew here.
        out->startTick = now;
        out->consumed = 0;
        return;
    }
    DShowAlScope scope(out->context);
    ALint state = AL_STOPPED;
    ALint queued = 0;
    alGetSourcei(out->source, AL_SOURCE_STATE, &state);
    alGetSourcei(out->source, AL_BUFFERS_QUEUED, &queued);
    if (state != AL_PLAYING && queued > 0) alSourcePlay(out->source);
}

void DShowAudioStop(DShowAudioOut *out)
{
    if (out->isNull) {
        out->playing = false;
        out->queuedCount = 0;
        out->headUsed = 0;
        return;
    }
    DShowAlScope scope(out->context);
    alSourceStop(out->source);
    alSourcei(out->source, AL_BUFFER, 0); // unqueues everything
    // Refilled from buffers, since the names that were queued are missing from the free list.
    for (int32_t i = 0; i < DSHOW_AUDIO_BUFFERS; i++) out->freeBuffers[i] = out->buffers[i];
    out->freeCount = DSHOW_AUDIO_BUFFERS;
}

// An OpenAL output looks idle only after DShowAudioUpdate has taken back its last buffer, as
// freeCount changes nowhere else during playback.
bool DShowAudioIdle(const DShowAudioOut *out)
{
    if (out->isNull) return out->queuedCount == 0;
    return out->freeCount == DSHOW_AUDIO_BUFFERS;
}

void DShowAudioSetGain(DShowAudioOut *out, float gain)
{
    out->gain = gain;
    if (out->isNull) return;
    DShowAlScope scope(out->context);
    alSourcef(out->source, AL_GAIN, gain);
}

// Once seen, a loss is remembered for the life of the output. Without the disconnect extension a
// loss cannot be detected and the answer is false.
bool DShowAudioDeviceLost(DShowAudioOut *out)
{
    if (out->isNull) return false;
    if (out->lost) return true;
    ALCdevice *device = alcGetContextsDevice(out->context);
    if (!device || !alcIsExtensionPresent(device, "ALC_EXT_disconnect")) return false;
    ALCint connected = 1;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    out->lost = connected == 0;
    return out->lost;
}

bool DShowAudioIsNull(const DShowAudioOut *out) { return out->isNull; }

void DShowAudioShutdown()
{
    if (!gDShowAlContext || gDShowAlUsers > 0) return;
    // The context is released from current use before it is destroyed, and the device is closed
    // last because the context belongs to it.
    if (alcGetCurrentContext() == gDShowAlContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(gDShowAlContext);
    alcCloseDevice(gDShowAlDevice);
    gDShowAlContext = nullptr;
    gDShowAlDevice = nullptr;
}
