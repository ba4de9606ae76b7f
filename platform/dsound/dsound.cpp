/*
 * Implements a DirectSound-style device, its sound buffers, their 3D settings and a listener on
 * top of OpenAL, with a silent null device that works out play cursors from the tick count. A
 * device is created, then initialized, which picks OpenAL or the null output; buffers made after
 * that hold a reference on it and sit in its linked list. Sample data lives in a counted block
 * that duplicates share, while volume, pan, rate, 3D values and the OpenAL source belong to one
 * buffer. Setters store the value first and pass it on only if a source exists, so a source
 * created later picks up the stored state. 3D values are kept twice, as last set and as applied,
 * so that deferred changes can wait for the listener's commit.
 */
#include "platform/dsound/dsound.h"

#include "platform/win32/win32_base.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Samples shared by a buffer and its duplicates.
struct DSoundSamples {
    // One count for each buffer that uses the block. DSoundSamplesRelease frees the data and the
    // OpenAL buffer when it reaches zero.
    uint32_t refs;
    uint8_t *data;
    uint32_t bytes;
    DSoundWaveFormat format;
    ALuint alBuffer;  // 0 on the null device
};

struct DSound3DParams {
    DSoundVector position;
    DSoundVector velocity;
    float minDistance;
    float maxDistance;
    uint32_t mode;
};

// A view embedded in its DSoundBuffer, not a separate allocation. It has no count of its own:
// handing it out and releasing it change the owner's count.
struct DSound3DBuffer {
    DSoundBuffer *owner;
};

// Embedded in a buffer like the 3D view, but handed out only by a primary buffer with 3D control.
// The rolloff it sets is stored on the device.
struct DSoundListener {
    DSoundBuffer *owner;
};

struct DSoundBuffer {
    DSoundDevice *device;
    uint32_t refs;
    uint32_t flags;
    DSoundSamples *samples;  // null for the primary buffer
    int32_t volume;
    int32_t pan;
    uint32_t frequency;       // 0: the samples' own rate
    DSound3DParams params;    // latest values set
    DSound3DParams applied;   // values the mixer uses
    bool pending;             // params differ from applied
    bool locked;
    bool playing;             // primary buffer and null device
    bool looping;
    // Set by DSoundBufferTerminate and cleared by the next Play. While set, it replaces the other
    // status bits.
    bool terminated;          // stopped by the voice management
    uint32_t playFlags;       // of the last Play
    // Null device: play position in thousandths of a frame at baseTick.
    uint64_t baseMilliFrames;
    uint32_t baseTick;
    ALuint source;  // created on first play
    DSound3DBuffer i3d;
    DSoundListener listener;
    DSoundBuffer *prev, *next;  // the device's buffers
};

// Freed when the last reference goes. Each buffer in the list holds one, so the device outlives
// its buffers even if the caller releases it first.
struct DSoundDevice {
    uint32_t refs;
    bool initialized;
    bool nullOutput;
    // Copied from the global switch when the device opens, so changing the switch later does not
    // affect an open device.
    bool renderOutput;
    uint32_t level;
    ALCdevice *alDevice;
    ALCcontext *alContext;
    // Frequency asked for when the context is created, and the rate the primary buffer's format
    // reports.
    uint32_t mixRate;
    float rolloff;         // latest value set
    float appliedRolloff;  // value the mixer uses
    bool rolloffPending;
    DSoundBuffer *buffers;
    uint32_t sources;  // sources in use
    uint32_t maxSources;
};

// Both switches are read while a device is being initialized, so they must be set before
// DSoundInitialize to have an effect on it.
static bool gDSoundForceNull = false;
static bool gDSoundRenderDevice = false;

static const uint32_t kDSoundMixRate = 22050;
// OpenAL Soft's device that renders to nowhere: no better than ours, whose
// cursors move on the engine clock instead of a mixing thread.
static const char kDSoundAlNoOutput[] = "No Output";

void DSoundForceNullDevice(int on) { gDSoundForceNull = on != 0; }
void DSoundUseRenderDevice(int on) { gDSoundRenderDevice = on != 0; }

// --- OpenAL helpers --------------------------------------------------------

static bool DSoundAlCurrent(DSoundDevice *device)
{
    if (device->nullOutput || !device->alContext) return false;
    if (alcGetCurrentContext() != device->alContext) alcMakeContextCurrent(device->alContext);
    return true;
}

// Relies on DSoundFormatValid having limited formats to one or two channels and 8 or 16 bits;
// other values would fall through to stereo or 16 bits.
static ALenum DSoundAlFormat(const DSoundWaveFormat &f)
{
    if (f.channels == 1) return f.bitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    return f.bitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// Volumes are hundredths of a decibel, so the amplitude is 10 to the power of volume / 2000: 0
// gives 1.0, -600 about 0.5 and -2000 gives 0.1. The minimum is mapped to true silence instead of
// a very small gain.
static float DSoundVolumeToGain(int32_t volume)
{
    if (volume <= DSBVOLUME_MIN) return 0.0f;
    return powf(10.0f, float(volume) / 2000.0f);
}

// Dereferences the samples when no rate is set, so it must not be called for a primary buffer.
static uint32_t DSoundBufferRate(const DSoundBuffer *b)
{
    return b->frequency ? b->frequency : b->samples->format.samplesPerSec;
}

// Mono sources carry the pan as a position on a unit circle in front of the
// listener: the far channel drops by the pan's attenuation.
static void DSoundAlApplyPan(DSoundBuffer *b)
{
    // With pan -2000 the far gain is 0.1, so the angle is 0.9 of a quarter turn to the left, about
    // -1.41 radians, and the source sits near x = -0.99, z = -0.16. Pan 0 gives angle 0, straight
    // ahead.
    float far = DSoundVolumeToGain(-std::abs(b->pan));
    float angle = (1.0f - far) * 1.5707963f * (b->pan < 0 ? -1.0f : 1.0f);
    alSourcei(b->source, AL_SOURCE_RELATIVE, AL_TRUE);
    // Without rolloff the position sets only the direction, so panning adds no distance
    // attenuation.
    alSourcef(b->source, AL_ROLLOFF_FACTOR, 0.0f);
    alSource3f(b->source, AL_POSITION, sinf(angle), 0.0f, -cosf(angle));
}

// Distance from the origin, since nothing here moves the OpenAL listener away from it. A disabled
// buffer counts as distance 0, so it is never muted for being too far away.
static float DSoundDistance(const DSound3DParams &p)
{
    if (p.mode == DS3DMODE_DISABLE) return 0.0f;
    return sqrtf(p.position.x * p.position.x + p.position.y * p.position.y +
                 p.position.z * p.position.z);
}

// Combines the volume with the mute beyond the maximum distance. It has to be redone whenever the
// volume or the applied 3D values change, which is why DSoundAlApply3D ends by calling it.
static void DSoundAlApplyGain(DSoundBuffer *b)
{
    float gain = DSoundVolumeToGain(b->volume);
    // The clamped distance model stops attenuating at the maximum distance but does not go silent
    // there, so the mute flag is carried out through the gain. The applied values are used, so a
    // deferred move does not mute early.
    if ((b->flags & DSBCAPS_CTRL3D) && (b->flags & DSBCAPS_MUTE3DATMAXDISTANCE) &&
        DSoundDistance(b->applied) > b->applied.maxDistance)
        gain = 0.0f;
    alSourcef(b->source, AL_GAIN, gain);
}

// OpenAL takes a ratio to the samples' own rate: playing 22050 Hz samples at 44100 Hz gives a
// pitch of 2.0.
static void DSoundAlApplyPitch(DSoundBuffer *b)
{
    float pitch = float(DSoundBufferRate(b)) / float(b->samples->format.samplesPerSec);
    alSourcef(b->source, AL_PITCH, pitch);
}

// Left-handed coordinates to OpenAL's right-handed ones: z turns around.
static void DSoundAlApply3D(DSoundBuffer *b)
{
    const DSound3DParams &p = b->applied;
    bool disabled = p.mode == DS3DMODE_DISABLE;
    // Head-relative and disabled sources are both placed relative to the listener. For a disabled
    // one, the zero position and zero rolloff below then take away direction and distance loss.
    alSourcei(b->source, AL_SOURCE_RELATIVE, p.mode != DS3DMODE_NORMAL ? AL_TRUE : AL_FALSE);
    alSourcef(b->source, AL_REFERENCE_DISTANCE, p.minDistance);
    alSourcef(b->source, AL_MAX_DISTANCE, p.maxDistance);
    // Uses the applied rolloff, not the latest one, so updating a single buffer does not let a
    // deferred rolloff through before the commit.
    alSourcef(b->source, AL_ROLLOFF_FACTOR, disabled ? 0.0f : b->device->appliedRolloff);
    if (disabled) {
        alSource3f(b->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(b->source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    } else {
        alSource3f(b->source, AL_POSITION, p.position.x, p.position.y, -p.position.z);
        alSource3f(b->source, AL_VELOCITY, p.velocity.x, p.velocity.y, -p.velocity.z);
    }
    DSoundAlApplyGain(b);
}

// Creates the source on first need, by Play or by setting the position, and loads it with the
// buffer's stored state. Buffers that are never used therefore take no source. Returns false for
// the null device, a primary buffer or when OpenAL has no source left.
static bool DSoundAlEnsureSource(DSoundBuffer *b)
{
    if (b->source) return true;
    DSoundDevice *d = b->device;
    if (!DSoundAlCurrent(d) || !b->samples || !b->samples->alBuffer) return false;
    // OpenAL keeps the first error until it is read, so an old one is cleared here to keep it from
    // being taken for a failure of alGenSources.
    alGetError();
    alGenSources(1, &b->source);
    if (alGetError() != AL_NO_ERROR) {
        b->source = 0;
        return false;
    }
    d->sources++;
    alSourcei(b->source, AL_BUFFER, ALint(b->samples->alBuffer));
    DSoundAlApplyPitch(b);
    // 3D and pan both write the source's position and rolloff, so exactly one of them is applied.
    if (b->flags & DSBCAPS_CTRL3D) {
        DSoundAlApply3D(b);
    } else {
        DSoundAlApplyPan(b);
        DSoundAlApplyGain(b);
    }
    return true;
}

// --- Null device clock -----------------------------------------------------

static uint32_t DSoundFrames(const DSoundBuffer *b)
{
    return b->samples->bytes / b->samples->format.blockAlign;
}

// Brings a null-device buffer's position up to the current tick.
static void DSoundNullAdvance(DSoundBuffer *b)
{
    uint32_t now = Win32PeekTickCount();
    if (b->playing) {
        uint64_t frames = DSoundFrames(b);
        // Milliseconds times frames per second gives thousandths of a frame: 100 ms at 22050 Hz
        // adds 2205000, or 2205 frames. The unsigned 32-bit tick difference stays right when the
        // counter wraps, and the 64-bit product keeps long gaps from overflowing.
        uint64_t pos = b->baseMilliFrames + uint64_t(now - b->baseTick) * DSoundBufferRate(b);
        uint64_t end = frames * 1000u;
        if (end == 0) {
            b->playing = false;
            pos = 0;
        } else if (b->looping) {
            // A 1000-frame loop ends at 1000000, so a position of 2300500 becomes 300500, in the
            // third pass. Keeping the fraction stops the cursor from drifting over many calls.
            pos %= end;
        } else if (pos >= end) {
            // A one-shot sound that has run out stops itself here and rewinds to 0, so its end is
            // noticed only when something asks for the status or position.
            b->playing = false;
            pos = 0;
        }
        b->baseMilliFrames = pos;
    }
    b->baseTick = now;
}

// --- Device ----------------------------------------------------------------

struct DSoundEnumState {
    DSoundEnumCallback callback;
    void *context;
};

// Builds an identifier from a fixed marker and the device's index in the list. DSoundAlDeviceName
// reads the index back, so both must agree on the layout.
static void DSoundMakeGuid(uint32_t index, DSoundGuid *guid)
{
    memset(guid, 0, sizeof(*guid));
    guid->data1 = 0x51534e44u;  // "QSND"
    guid->data2 = 1;
    guid->data4[7] = uint8_t(index);
}

// The OpenAL device names, one after another, each ending in 0, the list
// ending in an empty name.
static const char *DSoundAlDeviceList()
{
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        return alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
    return alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
}

// Reports the default device first with a null GUID, then the OpenAL devices in list order. The
// callback ends the enumeration by returning zero, which still counts as success.
DSResult DSoundEnumerate(DSoundEnumCallback callback, void *context)
{
    if (!callback) return DSERR_INVALIDPARAM;
    if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
    const char *names = DSoundAlDeviceList();
    // The index has to fit in the single GUID byte that stores it, hence the limit.
    for (uint32_t i = 0; names && *names && i < 255; i++) {
        DSoundGuid guid;
        DSoundMakeGuid(i, &guid);
        if (!callback(&guid, names, "openal", context)) break;
        names += strlen(names) + 1;
    }
    return DS_OK;
}

// Only allocates the object. No output is opened until DSoundInitialize, and creating buffers
// before that is refused.
DSResult DSoundCreate(DSoundDevice **out)
{
    if (!out) return DSERR_INVALIDPARAM;
    DSoundDevice *d = static_cast<DSoundDevice *>(calloc(1, sizeof(DSoundDevice)));
    if (!d) return DSERR_OUTOFMEMORY;
    d->refs = 1;
    d->rolloff = d->appliedRolloff = DS3D_DEFAULTROLLOFFFACTOR;
    d->mixRate = kDSoundMixRate;
    *out = d;
    return DS_OK;
}

// The OpenAL device name a driver GUID stands for; null for the default.
static const char *DSoundAlDeviceName(const DSoundGuid *driver)
{
    if (!driver) return nullptr;
    DSoundGuid probe;
    DSoundMakeGuid(0, &probe);
    // Identifiers that DSoundMakeGuid did not produce give null, which DSoundInitialize turns into
    // a missing driver error.
    if (driver->data1 != probe.data1 || driver->data2 != probe.data2) return nullptr;
    const char *names = DSoundAlDeviceList();
    // Walks the list again to the stored index, so the GUID names a place in the list: if the list
    // changes after enumeration, the same GUID can lead to another device.
    for (uint32_t i = 0; names && *names; i++) {
        if (i == driver->data4[7]) return names;
        names += strlen(names) + 1;
    }
    return nullptr;
}

// Opens the device and context and fills in the device's fields only once both exist. On failure
// nothing is left open and the caller falls back to the null output.
static bool DSoundOpenAl(DSoundDevice *d, const DSoundGuid *driver)
{
    ALCdevice *dev = nullptr;
    if (gDSoundRenderDevice) {
        dev = alcLoopbackOpenDeviceSOFT(nullptr);
    } else {
        dev = alcOpenDevice(DSoundAlDeviceName(driver));
        if (dev) {
            const char *name = alcIsExtensionPresent(dev, "ALC_ENUMERATE_ALL_EXT")
                                   ? alcGetString(dev, ALC_ALL_DEVICES_SPECIFIER)
                                   : alcGetString(dev, ALC_DEVICE_SPECIFIER);
            // Closing this device and failing makes DSoundInitialize choose the null output, whose
            // cursors follow the tick count.
            if (name && strcmp(name, kDSoundAlNoOutput) == 0) {
                alcCloseDevice(dev);
                dev = nullptr;
            }
        }
    }
    if (!dev) return false;
    // A zero-terminated list of key and value pairs. The spare zeros end it after the frequency,
    // or after the three pairs that a loopback device uses.
    ALCint attrs[] = {ALC_FREQUENCY, ALCint(d->mixRate), 0, 0, 0, 0, 0};
    if (gDSoundRenderDevice) {
        attrs[2] = ALC_FORMAT_CHANNELS_SOFT;
        attrs[3] = ALC_STEREO_SOFT;
        attrs[4] = ALC_FORMAT_TYPE_SOFT;
        attrs[5] = ALC_SHORT_SOFT;
    }
    ALCcontext *ctx = alcCreateContext(dev, attrs);
    if (!ctx) {
        alcCloseDevice(dev);
        return false;
    }
    d->alDevice = dev;
    d->alContext = ctx;
    d->renderOutput = gDSoundRenderDevice;
    alcMakeContextCurrent(ctx);
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    ALCint mono = 0;
    alcGetIntegerv(dev, ALC_MONO_SOURCES, 1, &mono);
    // Used for the reported capabilities; if the driver gives no number, 32 is assumed.
    d->maxSources = mono > 0 ? uint32_t(mono) : 32u;
    return true;
}

// Succeeds even when OpenAL cannot be opened, because the null output takes over; callers can find
// out with DSoundIsNullDevice. It fails only for a null device, a second call or an unknown
// driver, and a forced null device skips the driver check.
DSResult DSoundInitialize(DSoundDevice *d, const DSoundGuid *driver)
{
    if (!d) return DSERR_INVALIDPARAM;
    if (d->initialized) return DSERR_ALREADYINITIALIZED;
    if (driver && !gDSoundForceNull && !DSoundAlDeviceName(driver)) return DSERR_NODRIVER;
    d->nullOutput = gDSoundForceNull || !DSoundOpenAl(d, driver);
    if (d->nullOutput) d->maxSources = 64;
    d->initialized = true;
    return DS_OK;
}

DSResult DSoundSetCooperativeLevel(DSoundDevice *d, void *window, uint32_t level)
{
    (void)window;
    if (!d) return DSERR_INVALIDPARAM;
    if (!d->initialized) return DSERR_UNINITIALIZED;
    if (level != DSSCL_NORMAL && level != DSSCL_PRIORITY) return DSERR_INVALIDPARAM;
    d->level = level;
    return DS_OK;
}

DSResult DSoundGetCaps(DSoundDevice *d, DSoundCaps *caps)
{
    if (!d || !caps || caps->size != sizeof(DSoundCaps)) return DSERR_INVALIDPARAM;
    if (!d->initialized) return DSERR_UNINITIALIZED;
    // Sources are counted when created, not when buffers are, so this drops at the first Play or
    // position change of a buffer. The comparison keeps the unsigned subtraction from wrapping
    // below zero.
    uint32_t freeSources = d->maxSources > d->sources ? d->maxSources - d->sources : 0;
    caps->maxHw3DStaticBuffers = d->maxSources;
    caps->freeHw3DStaticBuffers = freeSources;
    caps->maxHwMixingStaticBuffers = d->maxSources;
    caps->freeHwMixingStaticBuffers = freeSources;
    return DS_OK;
}

int DSoundIsNullDevice(const DSoundDevice *d) { return d && d->nullOutput ? 1 : 0; }

static void DSoundDeviceClose(DSoundDevice *d)
{
    if (d->alContext) {
        // A context must not be current when it is destroyed, and it must be gone before its
        // device is closed.
        if (alcGetCurrentContext() == d->alContext) alcMakeContextCurrent(nullptr);
        alcDestroyContext(d->alContext);
    }
    if (d->alDevice) alcCloseDevice(d->alDevice);
    free(d);
}

uint32_t DSoundRelease(DSoundDevice *d)
{
    if (!d || d->refs == 0) return 0;
    if (--d->refs == 0) {
        DSoundDeviceClose(d);
        return 0;
    }
    return d->refs;
}

// Pulls mixed audio from a loopback device; other devices are refused. Output is 16-bit stereo as
// set when the context was created, so out needs room for two values per frame: 200 for 100
// frames.
DSResult DSoundRenderSamples(DSoundDevice *d, int16_t *out, uint32_t frames)
{
    if (!d || !d->renderOutput || !d->alDevice) return DSERR_UNINITIALIZED;
    if (!out) return DSERR_INVALIDPARAM;
    alcRenderSamplesSOFT(d->alDevice, out, ALCsizei(frames));
    return DS_OK;
}

// --- Buffers -----------------------------------------------------------------

static DSoundBuffer *DSoundBufferNew(DSoundDevice *d, uint32_t flags)
{
    DSoundBuffer *b = static_cast<DSoundBuffer *>(calloc(1, sizeof(DSoundBuffer)));
    if (!b) return nullptr;
    b->device = d;
    b->refs = 1;
    b->flags = flags;
    b->params.minDistance = DS3D_DEFAULTMINDISTANCE;
    b->params.maxDistance = DS3D_DEFAULTMAXDISTANCE;
    b->params.mode = DS3DMODE_NORMAL;
    b->applied = b->params;
    b->i3d.owner = b;
    b->listener.owner = b;
    b->baseTick = Win32PeekTickCount();
    b->next = d->buffers;
    if (d->buffers) d->buffers->prev = b;
    d->buffers = b;
    // Given back by the last DSoundBufferRelease, which keeps the device alive for as long as the
    // buffer can reach it.
    d->refs++;
    return b;
}

static bool DSoundFormatValid(const DSoundWaveFormat *f, bool is3D)
{
    if (f->formatTag != WAVE_FORMAT_PCM) return false;
    if (f->channels != 1 && f->channels != 2) return false;
    // OpenAL gives a position in space only to mono sources, so a stereo 3D buffer is refused.
    if (is3D && f->channels != 1) return false;
    if (f->bitsPerSample != 8 && f->bitsPerSample != 16) return false;
    // Two channels of 16 bits need a blockAlign of 4. Later code divides by this value, so it must
    // be correct and not zero.
    if (f->blockAlign != f->channels * f->bitsPerSample / 8) return false;
    return f->samplesPerSec >= DSBFREQUENCY_MIN && f->samplesPerSec <= DSBFREQUENCY_MAX;
}

DSResult DSoundCreateSoundBuffer(DSoundDevice *d, const DSoundBufferDesc *desc,
                                 DSoundBuffer **out)
{
    if (!d || !desc || !out || desc->size != sizeof(DSoundBufferDesc)) return DSERR_INVALIDPARAM;
    if (!d->initialized) return DSERR_UNINITIALIZED;
    *out = nullptr;
    bool primary = (desc->flags & DSBCAPS_PRIMARYBUFFER) != 0;
    if (primary) {
        // A primary buffer owns no samples, so a size or a format is an error; its format is set
        // later through DSoundBufferSetFormat.
        if (desc->bufferBytes != 0 || desc->format) return DSERR_INVALIDPARAM;
        DSoundBuffer *b = DSoundBufferNew(d, desc->flags);
        if (!b) return DSERR_OUTOFMEMORY;
        *out = b;
        return DS_OK;
    }
    if (!desc->format) return DSERR_INVALIDPARAM;
    if (!DSoundFormatValid(desc->format, (desc->flags & DSBCAPS_CTRL3D) != 0))
        return DSERR_BADFORMAT;
    uint32_t align = desc->format->blockAlign;
    if (desc->bufferBytes == 0 || desc->bufferBytes % align != 0) return DSERR_INVALIDPARAM;

    DSoundSamples *s = static_cast<DSoundSamples *>(calloc(1, sizeof(DSoundSamples)));
    uint8_t *data = static_cast<uint8_t *>(calloc(1, desc->bufferBytes));
    if (!s || !data) {
        free(s);
        free(data);
        return DSERR_OUTOFMEMORY;
    }
    s->refs = 1;
    s->data = data;
    s->bytes = desc->bufferBytes;
    s->format = *desc->format;
    // Only the fixed part of the format is copied, so no extra bytes are claimed to follow it.
    s->format.extraSize = 0;
    if (DSoundAlCurrent(d)) {
        alGetError();
        alGenBuffers(1, &s->alBuffer);
        if (alGetError() != AL_NO_ERROR) {
            free(data);
            free(s);
            return DSERR_OUTOFMEMORY;
        }
        // 8-bit samples are unsigned with silence at 0x80, while zero is silence for 16 bits. The
        // upload below gives a buffer that is played before any Lock defined contents.
        if (s->format.bitsPerSample == 8) memset(data, 0x80, s->bytes);
        alBufferData(s->alBuffer, DSoundAlFormat(s->format), data, ALsizei(s->bytes),
                     ALsizei(s->format.samplesPerSec));
    }
    DSoundBuffer *b = DSoundBufferNew(d, desc->flags);
    // The buffer is allocated last, so a failure here has to undo the OpenAL buffer as well as
    // both allocations.
    if (!b) {
        if (s->alBuffer) alDeleteBuffers(1, &s->alBuffer);
        free(data);
        free(s);
        return DSERR_OUTOFMEMORY;
    }
    b->samples = s;
    *out = b;
    return DS_OK;
}

// The copy shares the samples but gets its own source, and starts stopped at position 0. Volume,
// pan, rate and 3D values are copied once and then change independently, while data written
// through either buffer reaches both.
DSResult DSoundDuplicateSoundBuffer(DSoundDevice *d, DSoundBuffer *original, DSoundBuffer **out)
{
    if (!d || !original || !out || original->device != d) return DSERR_INVALIDPARAM;
    if (!original->samples) return DSERR_INVALIDCALL;  // the primary buffer
    *out = nullptr;
    DSoundBuffer *b = DSoundBufferNew(d, original->flags);
    if (!b) return DSERR_OUTOFMEMORY;
    b->samples = original->samples;
    b->samples->refs++;
    b->volume = original->volume;
    b->pan = original->pan;
    b->frequency = original->frequency;
    b->params = original->params;
    b->applied = original->applied;
    b->pending = original->pending;
    *out = b;
    return DS_OK;
}

static void DSoundSamplesRelease(DSoundDevice *d, DSoundSamples *s)
{
    if (--s->refs) return;
    // OpenAL refuses to delete a buffer that a source still holds, so callers must have dropped
    // their source first.
    if (s->alBuffer && DSoundAlCurrent(d)) alDeleteBuffers(1, &s->alBuffer);
    free(s->data);
    free(s);
}

// The last release tears down in a fixed order: source, samples, list entry, the buffer itself and
// finally its device reference. References handed out for the 3D view and the listener count here
// too.
uint32_t DSoundBufferRelease(DSoundBuffer *b)
{
    if (!b || b->refs == 0) return 0;
    if (--b->refs) return b->refs;
    DSoundDevice *d = b->device;
    if (b->source && DSoundAlCurrent(d)) {
        alSourceStop(b->source);
        // Detaching the samples before the source is deleted frees them for DSoundSamplesRelease
        // below.
        alSourcei(b->source, AL_BUFFER, 0);
        alDeleteSources(1, &b->source);
        d->sources--;
    }
    if (b->samples) DSoundSamplesRelease(d, b->samples);
    if (b->prev) b->prev->next = b->next;
    else d->buffers = b->next;
    if (b->next) b->next->prev = b->prev;
    free(b);
    // Comes last because it may free the device, whose source count and list are used above.
    DSoundRelease(d);
    return 0;
}

// For the primary buffer only, and only at priority level. Of a valid format just the sample rate
// is kept; channels and bits do not change the output.
DSResult DSoundBufferSetFormat(DSoundBuffer *b, const DSoundWaveFormat *f)
{
    if (!b || !f) return DSERR_INVALIDPARAM;
    if (b->samples) return DSERR_INVALIDCALL;
    DSoundDevice *d = b->device;
    if (d->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (!DSoundFormatValid(f, false)) return DSERR_BADFORMAT;
    if (f->samplesPerSec != d->mixRate && d->alDevice && !d->renderOutput) {
        ALCint attrs[] = {ALC_FREQUENCY, ALCint(f->samplesPerSec), 0};
        // alcResetDeviceSOFT comes with this extension, so it is called only if the extension is
        // there. Without it the new rate is still recorded and reported.
        if (alcIsExtensionPresent(d->alDevice, "ALC_SOFT_HRTF"))
            alcResetDeviceSOFT(d->alDevice, attrs);
    }
    d->mixRate = f->samplesPerSec;
    return DS_OK;
}

DSResult DSoundBufferGetFormat(DSoundBuffer *b, DSoundWaveFormat *f)
{
    if (!b || !f) return DSERR_INVALIDPARAM;
    if (b->samples) {
        *f = b->samples->format;
    } else {
        // The primary buffer is described as 16-bit stereo at the mix rate: at 22050 Hz that is 4
        // bytes per frame and 88200 bytes per second.
        memset(f, 0, sizeof(*f));
        f->formatTag = WAVE_FORMAT_PCM;
        f->channels = 2;
        f->bitsPerSample = 16;
        f->blockAlign = 4;
        f->samplesPerSec = b->device->mixRate;
        f->avgBytesPerSec = 4 * f->samplesPerSec;
    }
    return DS_OK;
}

DSResult DSoundBufferGet3DBuffer(DSoundBuffer *b, DSound3DBuffer **out)
{
    if (!b || !out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!b->samples || !(b->flags & DSBCAPS_CTRL3D)) return DSERR_CONTROLUNAVAIL;
    // The caller gets a pointer into the buffer itself, so it must be paired with
    // DSound3DBufferRelease to let the buffer go.
    b->refs++;
    *out = &b->i3d;
    return DS_OK;
}

DSResult DSoundBufferGetListener(DSoundBuffer *b, DSoundListener **out)
{
    if (!b || !out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    // The opposite of the 3D view's condition: having samples rules a buffer out, so only a
    // primary buffer qualifies.
    if (b->samples || !(b->flags & DSBCAPS_CTRL3D)) return DSERR_CONTROLUNAVAIL;
    b->refs++;
    *out = &b->listener;
    return DS_OK;
}

// Treats the buffer as a ring and hands out direct pointers into the shared samples. A range
// running past the end is split in two: in a 1000-byte buffer, offset 900 and 300 bytes give 100
// bytes at 900 and 200 at the start. One lock at a time is allowed per buffer.
DSResult DSoundBufferLock(DSoundBuffer *b, uint32_t offset, uint32_t bytes, void **ptr1,
                          uint32_t *bytes1, void **ptr2, uint32_t *bytes2, uint32_t flags)
{
    if (!b || !ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    if (!b->samples) return DSERR_INVALIDCALL;
    if (b->locked) return DSERR_INVALIDCALL;
    DSoundSamples *s = b->samples;
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = s->bytes;
    }
    if (offset >= s->bytes || bytes == 0 || bytes > s->bytes) return DSERR_INVALIDPARAM;
    uint32_t first = s->bytes - offset < bytes ? s->bytes - offset : bytes;
    // A caller that passed no second pointer could not write the wrapped part, so the lock is
    // refused instead of shortened.
    if (first < bytes && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
    *ptr1 = s->data + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = first < bytes ? s->data : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    b->locked = true;
    return DS_OK;
}

// Ignores the passed ranges and uploads the whole sample block again. The lock is dropped before
// the upload, so after a failed upload the buffer is unlocked all the same.
DSResult DSoundBufferUnlock(DSoundBuffer *b, void *ptr1, uint32_t bytes1, void *ptr2,
                            uint32_t bytes2)
{
    (void)ptr1;
    (void)bytes1;
    (void)ptr2;
    (void)bytes2;
    if (!b) return DSERR_INVALIDPARAM;
    if (!b->locked) return DSERR_INVALIDCALL;
    b->locked = false;
    DSoundSamples *s = b->samples;
    if (s->alBuffer && DSoundAlCurrent(b->device)) {
        // OpenAL refuses new data for samples a source holds: lock the
        // samples before the first play or duplicate.
        alGetError();
        alBufferData(s->alBuffer, DSoundAlFormat(s->format), s->data, ALsizei(s->bytes),
                     ALsizei(s->format.samplesPerSec));
        if (alGetError() != AL_NO_ERROR) return DSERR_INVALIDCALL;
    }
    return DS_OK;
}

// Starts or resumes from the current position. Calling it on a playing buffer does not restart the
// sound but does update looping and the stored flags.
DSResult DSoundBufferPlay(DSoundBuffer *b, uint32_t reserved, uint32_t priority, uint32_t flags)
{
    (void)priority;
    if (!b || reserved != 0) return DSERR_INVALIDPARAM;
    b->terminated = false;
    b->playFlags = flags;
    // A primary buffer has nothing to play, so only the state that GetStatus reports is kept.
    if (!b->samples) {
        b->playing = true;
        b->looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    if (b->device->nullOutput) {
        // Settles the position under the old state and moves baseTick to now, so the time before
        // this call is not counted as played.
        DSoundNullAdvance(b);
        b->playing = true;
        b->looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    if (!DSoundAlEnsureSource(b)) return DSERR_OUTOFMEMORY;
    alSourcei(b->source, AL_LOOPING, (flags & DSBPLAY_LOOPING) ? AL_TRUE : AL_FALSE);
    ALint state = AL_INITIAL;
    alGetSourcei(b->source, AL_SOURCE_STATE, &state);
    // alSourcePlay on a playing source would start it again from the beginning.
    if (state != AL_PLAYING) alSourcePlay(b->source);
    return DS_OK;
}

DSResult DSoundBufferStop(DSoundBuffer *b)
{
    if (!b) return DSERR_INVALIDPARAM;
    if (!b->samples || b->device->nullOutput) {
        // Fixes the position at the moment of the stop before the playing flag is cleared.
        if (b->samples) DSoundNullAdvance(b);
        b->playing = false;
        return DS_OK;
    }
    if (b->source && DSoundAlCurrent(b->device)) {
        ALint state = AL_INITIAL;
        alGetSourcei(b->source, AL_SOURCE_STATE, &state);
        // Pausing keeps the offset, so the next Play resumes there; alSourceStop would lose it.
        if (state == AL_PLAYING) alSourcePause(b->source);
    }
    return DS_OK;
}

DSResult DSoundBufferGetStatus(DSoundBuffer *b, uint32_t *status)
{
    if (!b || !status) return DSERR_INVALIDPARAM;
    *status = 0;
    bool playing = false, looping = false;
    if (!b->samples || b->device->nullOutput) {
        // Lets a one-shot sound that has run out clear its playing flag before that flag is read.
        if (b->samples) DSoundNullAdvance(b);
        playing = b->playing;
        looping = b->looping;
    } else if (b->source && DSoundAlCurrent(b->device)) {
        ALint state = AL_INITIAL, loop = AL_FALSE;
        alGetSourcei(b->source, AL_SOURCE_STATE, &state);
        alGetSourcei(b->source, AL_LOOPING, &loop);
        playing = state == AL_PLAYING;
        looping = loop == AL_TRUE;
    }
    // Looping is reported only together with playing, so a stopped loop gives 0.
    if (playing) *status = DSBSTATUS_PLAYING | (looping ? DSBSTATUS_LOOPING : 0u);
    if (b->terminated) *status = DSBSTATUS_TERMINATED;
    return DS_OK;
}

uint32_t DSoundBufferGetPlayFlags(DSoundBuffer *b) { return b ? b->playFlags : 0u; }

// Stops the sound and marks it so that the owner can tell this from a normal end. The stored play
// flags stay readable, and the next Play clears the mark.
void DSoundBufferTerminate(DSoundBuffer *b)
{
    if (!b) return;
    DSoundBufferStop(b);
    b->terminated = true;
}

// Either output pointer may be null. Positions are byte offsets on a frame boundary; a secondary
// buffer without a source reports 0.
DSResult DSoundBufferGetCurrentPosition(DSoundBuffer *b, uint32_t *play, uint32_t *write)
{
    if (!b) return DSERR_INVALIDPARAM;
    if (!b->samples) {
        if (play) *play = 0;
        if (write) *write = 0;
        return DS_OK;
    }
    uint32_t pos = 0;
    bool playing = false;
    if (b->device->nullOutput) {
        DSoundNullAdvance(b);
        // Drops the fraction of a frame before turning frames into bytes, which keeps the result
        // aligned.
        pos = uint32_t(b->baseMilliFrames / 1000u) * b->samples->format.blockAlign;
        playing = b->playing;
    } else if (b->source && DSoundAlCurrent(b->device)) {
        ALint offset = 0, state = AL_INITIAL;
        alGetSourcei(b->source, AL_BYTE_OFFSET, &offset);
        alGetSourcei(b->source, AL_SOURCE_STATE, &state);
        pos = offset > 0 ? uint32_t(offset) : 0u;
        pos -= pos % b->samples->format.blockAlign;
        if (pos >= b->samples->bytes) pos = 0;
        playing = state == AL_PLAYING;
    }
    if (play) *play = pos;
    // At 22050 Hz in 16-bit mono the lead is 330 frames, or 660 bytes, and it wraps at the end of
    // the buffer. When not playing, both cursors are equal.
    if (write) {
        // The write cursor runs about 15 ms ahead of a playing cursor.
        uint32_t ahead = playing ? (DSoundBufferRate(b) * 15u / 1000u) * b->samples->format.blockAlign : 0u;
        *write = uint32_t((uint64_t(pos) + ahead) % b->samples->bytes);
    }
    return DS_OK;
}

DSResult DSoundBufferSetCurrentPosition(DSoundBuffer *b, uint32_t position)
{
    if (!b) return DSERR_INVALIDPARAM;
    if (!b->samples) return DSERR_INVALIDCALL;
    if (position >= b->samples->bytes) return DSERR_INVALIDPARAM;
    // Rounds down to a whole frame: with a blockAlign of 4, 1003 becomes 1000.
    position -= position % b->samples->format.blockAlign;
    if (b->device->nullOutput) {
        // Moves baseTick to now, so that time already passed is not added to the new position.
        DSoundNullAdvance(b);
        b->baseMilliFrames = uint64_t(position / b->samples->format.blockAlign) * 1000u;
        return DS_OK;
    }
    // The offset is kept in the source, so one is created here even if the buffer has not been
    // played yet.
    if (!DSoundAlEnsureSource(b)) return DSERR_OUTOFMEMORY;
    alSourcei(b->source, AL_BYTE_OFFSET, ALint(position));
    return DS_OK;
}

DSResult DSoundBufferSetVolume(DSoundBuffer *b, int32_t volume)
{
    if (!b) return DSERR_INVALIDPARAM;
    if (!(b->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    b->volume = volume;
    // Without a source the value just waits in the buffer until DSoundAlEnsureSource applies it.
    if (b->source && DSoundAlCurrent(b->device)) DSoundAlApplyGain(b);
    return DS_OK;
}

DSResult DSoundBufferGetVolume(DSoundBuffer *b, int32_t *volume)
{
    if (!b || !volume) return DSERR_INVALIDPARAM;
    if (!(b->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = b->volume;
    return DS_OK;
}

DSResult DSoundBufferSetPan(DSoundBuffer *b, int32_t pan)
{
    if (!b) return DSERR_INVALIDPARAM;
    // Panning is done by moving the source, which would overwrite a 3D buffer's position.
    if (!(b->flags & DSBCAPS_CTRLPAN) || (b->flags & DSBCAPS_CTRL3D)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    b->pan = pan;
    if (b->source && DSoundAlCurrent(b->device)) DSoundAlApplyPan(b);
    return DS_OK;
}

DSResult DSoundBufferGetPan(DSoundBuffer *b, int32_t *pan)
{
    if (!b || !pan) return DSERR_INVALIDPARAM;
    if (!(b->flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    *pan = b->pan;
    return DS_OK;
}

DSResult DSoundBufferSetFrequency(DSoundBuffer *b, uint32_t frequency)
{
    if (!b) return DSERR_INVALIDPARAM;
    if (!b->samples || !(b->flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    if (b->device->nullOutput) DSoundNullAdvance(b);  // the old rate up to now
    b->frequency = frequency;
    // Changes only the pitch, so a playing sound goes on from where it is at the new speed.
    if (b->source && DSoundAlCurrent(b->device)) DSoundAlApplyPitch(b);
    return DS_OK;
}

DSResult DSoundBufferGetFrequency(DSoundBuffer *b, uint32_t *frequency)
{
    if (!b || !frequency) return DSERR_INVALIDPARAM;
    if (!b->samples || !(b->flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    *frequency = DSoundBufferRate(b);
    return DS_OK;
}

// --- 3D buffers ----------------------------------------------------------------

// Records a change; applies it at once unless it waits for the commit.
static DSResult DSound3DChanged(DSound3DBuffer *i3d, uint32_t apply)
{
    DSoundBuffer *b = i3d->owner;
    if (apply == DS3D_DEFERRED) {
        b->pending = true;
        return DS_OK;
    }
    // Copies the whole set, so an immediate change also carries out the buffer's earlier deferred
    // ones. If a position was deferred and a velocity is then set at once, both take effect.
    b->applied = b->params;
    b->pending = false;
    if (b->source && DSoundAlCurrent(b->device)) DSoundAlApply3D(b);
    return DS_OK;
}

static bool DSound3DApplyValid(uint32_t apply)
{
    return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED;
}

// Like the other 3D setters, it writes the latest values and leaves it to DSound3DChanged whether
// the mixer sees them now. The getters read the latest values, so a deferred change can be read
// back before the commit.
DSResult DSound3DBufferSetMode(DSound3DBuffer *i3d, uint32_t mode, uint32_t apply)
{
    if (!i3d || mode > DS3DMODE_DISABLE || !DSound3DApplyValid(apply)) return DSERR_INVALIDPARAM;
    i3d->owner->params.mode = mode;
    return DSound3DChanged(i3d, apply);
}

DSResult DSound3DBufferGetMode(DSound3DBuffer *i3d, uint32_t *mode)
{
    if (!i3d || !mode) return DSERR_INVALIDPARAM;
    *mode = i3d->owner->params.mode;
    return DS_OK;
}

DSResult DSound3DBufferSetPosition(DSound3DBuffer *i3d, float x, float y, float z, uint32_t apply)
{
    // Infinite or NaN coordinates are refused before they can reach the distance calculation or
    // OpenAL.
    if (!i3d || !DSound3DApplyValid(apply) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(z))
        return DSERR_INVALIDPARAM;
    i3d->owner->params.position = {x, y, z};
    return DSound3DChanged(i3d, apply);
}

DSResult DSound3DBufferGetPosition(DSound3DBuffer *i3d, DSoundVector *position)
{
    if (!i3d || !position) return DSERR_INVALIDPARAM;
    *position = i3d->owner->params.position;
    return DS_OK;
}

DSResult DSound3DBufferSetVelocity(DSound3DBuffer *i3d, float x, float y, float z, uint32_t apply)
{
    if (!i3d || !DSound3DApplyValid(apply) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(z))
        return DSERR_INVALIDPARAM;
    i3d->owner->params.velocity = {x, y, z};
    return DSound3DChanged(i3d, apply);
}

DSResult DSound3DBufferGetVelocity(DSound3DBuffer *i3d, DSoundVector *velocity)
{
    if (!i3d || !velocity) return DSERR_INVALIDPARAM;
    *velocity = i3d->owner->params.velocity;
    return DS_OK;
}

DSResult DSound3DBufferSetMinDistance(DSound3DBuffer *i3d, float distance, uint32_t apply)
{
    // Written as a negated comparison so that NaN fails as well as zero and negative distances.
    // The clamped model divides by this distance.
    if (!i3d || !DSound3DApplyValid(apply) || !(distance > 0.0f) || !std::isfinite(distance))
        return DSERR_INVALIDPARAM;
    i3d->owner->params.minDistance = distance;
    return DSound3DChanged(i3d, apply);
}

DSResult DSound3DBufferGetMinDistance(DSound3DBuffer *i3d, float *distance)
{
    if (!i3d || !distance) return DSERR_INVALIDPARAM;
    *distance = i3d->owner->params.minDistance;
    return DS_OK;
}

DSResult DSound3DBufferSetMaxDistance(DSound3DBuffer *i3d, float distance, uint32_t apply)
{
    if (!i3d || !DSound3DApplyValid(apply) || !(distance > 0.0f) || !std::isfinite(distance))
        return DSERR_INVALIDPARAM;
    i3d->owner->params.maxDistance = distance;
    return DSound3DChanged(i3d, apply);
}

DSResult DSound3DBufferGetMaxDistance(DSound3DBuffer *i3d, float *distance)
{
    if (!i3d || !distance) return DSERR_INVALIDPARAM;
    *distance = i3d->owner->params.maxDistance;
    return DS_OK;
}

// Drops the reference taken by DSoundBufferGet3DBuffer. If it was the last one, the buffer is
// destroyed and the view goes with it.
uint32_t DSound3DBufferRelease(DSound3DBuffer *i3d)
{
    return i3d ? DSoundBufferRelease(i3d->owner) : 0;
}

// --- The listener ----------------------------------------------------------------

DSResult DSoundListenerSetRolloffFactor(DSoundListener *l, float factor, uint32_t apply)
{
    // The negated comparison also rejects NaN; the accepted range is 0 to 10.
    if (!l || !DSound3DApplyValid(apply) || !(factor >= 0.0f) || factor > 10.0f)
        return DSERR_INVALIDPARAM;
    DSoundDevice *d = l->owner->device;
    d->rolloff = factor;
    d->rolloffPending = true;
    // An immediate rolloff goes through the full commit, so it also applies the deferred changes
    // of all the device's 3D buffers.
    if (apply == DS3D_IMMEDIATE) return DSoundListenerCommitDeferredSettings(l);
    return DS_OK;
}

DSResult DSoundListenerGetRolloffFactor(DSoundListener *l, float *factor)
{
    if (!l || !factor) return DSERR_INVALIDPARAM;
    *factor = l->owner->device->rolloff;
    return DS_OK;
}

// Moves the latest rolloff and 3D values into use for the whole device. It also runs on the null
// device, where only the stored values change.
DSResult DSoundListenerCommitDeferredSettings(DSoundListener *l)
{
    if (!l) return DSERR_INVALIDPARAM;
    DSoundDevice *d = l->owner->device;
    bool al = DSoundAlCurrent(d);
    bool batch = al && alIsExtensionPresent("AL_SOFT_deferred_updates");
    // Holds the source updates back until alProcessUpdatesSOFT, so that the mixer takes them up
    // together and no sound moves ahead of the others.
    if (batch) alDeferUpdatesSOFT();
    // Remembered before the flag is cleared, because the loop needs it to decide which buffers to
    // update.
    bool rolloff = d->rolloffPending;
    d->appliedRolloff = d->rolloff;
    d->rolloffPending = false;
    for (DSoundBuffer *b = d->buffers; b; b = b->next) {
        if (!(b->flags & DSBCAPS_CTRL3D) || !b->samples) continue;
        // Rolloff is set on each source, so a new value has to reach the 3D buffers without
        // changes of their own too. Otherwise only pending ones are touched.
        if (!b->pending && !rolloff) continue;
        b->applied = b->params;
        b->pending = false;
        // A buffer without a source keeps the applied values, and its source receives them when it
        // is created.
        if (al && b->source) DSoundAlApply3D(b);
    }
    if (batch) alProcessUpdatesSOFT();
    return DS_OK;
}

// Drops the reference taken by DSoundBufferGetListener, which may destroy the primary buffer and,
// with it, the last reference to the device.
uint32_t DSoundListenerRelease(DSoundListener *l)
{
    return l ? DSoundBufferRelease(l->owner) : 0;
}
