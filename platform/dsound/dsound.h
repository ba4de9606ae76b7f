// The sound-device stand-in: a device with its primary buffer and listener,
// secondary buffers holding PCM samples, duplicates that share those samples,
// volume, pan and frequency, and 3D buffers placed in the listener's space.
//
// Backed by OpenAL Soft. When no audio device can be opened (or only OpenAL
// Soft's "No Output" device exists) the same calls run on a null device that
// plays nothing but moves every buffer's play cursor on the engine clock
// (GetTickCount), so one-shots end and loops wrap exactly as they would when
// heard.
//
// Units follow the classic sound-API conventions: volumes in hundredths of a
// decibel (0 full, -10000 silent), pan -10000 (left) to 10000 (right),
// frequencies in Hz (0 = the buffer's own rate), positions in bytes of the
// buffer's format, 3D coordinates left-handed (x right, y up, z ahead) in
// metres.
#pragma once

#include <cstdint>

typedef int32_t DSResult;

enum : int32_t {
    DS_OK = 0,
    DSERR_GENERIC = -1,
    DSERR_INVALIDPARAM = -2,
    DSERR_BADFORMAT = -3,
    DSERR_OUTOFMEMORY = -4,
    DSERR_UNINITIALIZED = -5,
    DSERR_ALREADYINITIALIZED = -6,
    DSERR_CONTROLUNAVAIL = -7,
    DSERR_PRIOLEVELNEEDED = -8,
    DSERR_INVALIDCALL = -9,
    DSERR_NODRIVER = -10,
};

// Wave formats as RIFF files store them: 18 bytes, followed by extraSize
// bytes of format-specific data.
enum : uint16_t {
    WAVE_FORMAT_PCM = 1,
    WAVE_FORMAT_ADPCM = 2,
};
#pragma pack(push, 2)
struct DSoundWaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(DSoundWaveFormat) == 18, "wave format header is 18 bytes");

struct DSoundGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct DSoundVector {
    float x, y, z;
};

// Buffer capability flags.
enum : uint32_t {
    DSBCAPS_PRIMARYBUFFER = 0x00000001,
    DSBCAPS_LOCSOFTWARE = 0x00000008,
    DSBCAPS_CTRL3D = 0x00000010,
    DSBCAPS_CTRLFREQUENCY = 0x00000020,
    DSBCAPS_CTRLPAN = 0x00000040,
    DSBCAPS_CTRLVOLUME = 0x00000080,
    DSBCAPS_GETCURRENTPOSITION2 = 0x00010000,
    DSBCAPS_MUTE3DATMAXDISTANCE = 0x00020000,
    DSBCAPS_LOCDEFER = 0x00040000,
};

// Play flags.
enum : uint32_t {
    DSBPLAY_LOOPING = 0x1,
    DSBPLAY_TERMINATEBY_TIME = 0x8,
};

// Status bits.
enum : uint32_t {
    DSBSTATUS_PLAYING = 0x1,
    DSBSTATUS_LOOPING = 0x4,
    DSBSTATUS_TERMINATED = 0x20,
};

// Lock flags.
enum : uint32_t {
    DSBLOCK_ENTIREBUFFER = 0x2,
};

// Cooperative levels.
enum : uint32_t {
    DSSCL_NORMAL = 1,
    DSSCL_PRIORITY = 2,
};

// How a 3D setting takes effect: now, or at the listener's next commit.
enum : uint32_t {
    DS3D_IMMEDIATE = 0,
    DS3D_DEFERRED = 1,
};

// 3D processing modes.
enum : uint32_t {
    DS3DMODE_NORMAL = 0,
    DS3DMODE_HEADRELATIVE = 1,
    DS3DMODE_DISABLE = 2,
};

enum : int32_t {
    DSBVOLUME_MIN = -10000,
    DSBVOLUME_MAX = 0,
    DSBPAN_LEFT = -10000,
    DSBPAN_RIGHT = 10000,
};
enum : uint32_t {
    DSBFREQUENCY_ORIGINAL = 0,
    DSBFREQUENCY_MIN = 100,
    DSBFREQUENCY_MAX = 200000,
};

// What a new 3D buffer starts with.
constexpr float DS3D_DEFAULTMINDISTANCE = 1.0f;
constexpr float DS3D_DEFAULTMAXDISTANCE = 1000000000.0f;
constexpr float DS3D_DEFAULTROLLOFFFACTOR = 1.0f;

struct DSoundBufferDesc {
    uint32_t size;           // sizeof(DSoundBufferDesc)
    uint32_t flags;          // DSBCAPS_*
    uint32_t bufferBytes;    // 0 for the primary buffer
    uint32_t reserved;
    const DSoundWaveFormat *format;  // null for the primary buffer
    DSoundGuid algorithm3D;  // accepted and ignored: one 3D algorithm exists
};

struct DSoundCaps {
    uint32_t size;  // sizeof(DSoundCaps)
    uint32_t maxHw3DStaticBuffers;
    uint32_t freeHw3DStaticBuffers;
    uint32_t maxHwMixingStaticBuffers;
    uint32_t freeHwMixingStaticBuffers;
};

struct DSoundDevice;    // the sound object
struct DSoundBuffer;    // a primary, secondary or duplicated buffer
struct DSound3DBuffer;  // a 3D secondary buffer's 3D controls
struct DSoundListener;  // the primary buffer's listener

// --- Drivers and the device ----------------------------------------------

// Calls back once per output driver, the primary driver (null GUID) first;
// stops when the callback returns 0. Always reports at least the primary
// driver, which falls back to the null device when nothing can play.
typedef int (*DSoundEnumCallback)(const DSoundGuid *guid, const char *description,
                                  const char *module, void *context);
DSResult DSoundEnumerate(DSoundEnumCallback callback, void *context);

// Creates an uninitialised sound object (reference count 1).
DSResult DSoundCreate(DSoundDevice **out);
// Opens the driver (null: the primary driver) with a 22050 Hz mixer. When
// OpenAL has no device to give, the null device is used; the result is DS_OK.
DSResult DSoundInitialize(DSoundDevice *device, const DSoundGuid *driver);
DSResult DSoundSetCooperativeLevel(DSoundDevice *device, void *window, uint32_t level);
DSResult DSoundGetCaps(DSoundDevice *device, DSoundCaps *caps);
DSResult DSoundCreateSoundBuffer(DSoundDevice *device, const DSoundBufferDesc *desc,
                                 DSoundBuffer **out);
// A new buffer that shares the original's samples and starts with its
// volume, pan, frequency and 3D settings, stopped at position 0.
DSResult DSoundDuplicateSoundBuffer(DSoundDevice *device, DSoundBuffer *original,
                                    DSoundBuffer **out);
// Drops a reference; the device closes once it and every buffer made from it
// are released. Returns the remaining count.
uint32_t DSoundRelease(DSoundDevice *device);

// 1 when the device plays nothing (the null device), 0 when it is heard.
int DSoundIsNullDevice(const DSoundDevice *device);

// Tests: force the null device for every later DSoundInitialize (1), or let
// OpenAL be tried first again (0).
void DSoundForceNullDevice(int on);

// --- Buffers ---------------------------------------------------------------

// Primary buffer only: sets the mixer's output rate (PRIORITY level needed).
DSResult DSoundBufferSetFormat(DSoundBuffer *buffer, const DSoundWaveFormat *format);
DSResult DSoundBufferGetFormat(DSoundBuffer *buffer, DSoundWaveFormat *format);
// The 3D controls of a DSBCAPS_CTRL3D secondary buffer (adds a reference).
DSResult DSoundBufferGet3DBuffer(DSoundBuffer *buffer, DSound3DBuffer **out);
// The listener of a DSBCAPS_CTRL3D primary buffer (adds a reference).
DSResult DSoundBufferGetListener(DSoundBuffer *buffer, DSoundListener **out);

// Gives write access to bytes [offset, offset + bytes) of the samples, in at
// most two pieces (the second when the range wraps); DSBLOCK_ENTIREBUFFER
// locks everything. Unlock makes the written samples audible.
DSResult DSoundBufferLock(DSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                          void **ptr1, uint32_t *bytes1, void **ptr2, uint32_t *bytes2,
                          uint32_t flags);
DSResult DSoundBufferUnlock(DSoundBuffer *buffer, void *ptr1, uint32_t bytes1,
                            void *ptr2, uint32_t bytes2);

// Starts (or resumes) playback from the current position.
DSResult DSoundBufferPlay(DSoundBuffer *buffer, uint32_t reserved, uint32_t priority,
                          uint32_t flags);
// Stops and keeps the position, so Play continues from there.
DSResult DSoundBufferStop(DSoundBuffer *buffer);
// DSBSTATUS_TERMINATED (alone) after DSoundBufferTerminate, until played again.
DSResult DSoundBufferGetStatus(DSoundBuffer *buffer, uint32_t *status);
// Tests: the flags of the buffer's last Play.
uint32_t DSoundBufferGetPlayFlags(DSoundBuffer *buffer);
// Tests: the device's voice management takes the buffer's voice, as it may
// for one played with a DSBPLAY_TERMINATEBY_ flag: it stops.
void DSoundBufferTerminate(DSoundBuffer *buffer);
// Play and write cursors in bytes (either may be null). A one-shot that has
// played to its end stands at 0.
DSResult DSoundBufferGetCurrentPosition(DSoundBuffer *buffer, uint32_t *play,
                                        uint32_t *write);
DSResult DSoundBufferSetCurrentPosition(DSoundBuffer *buffer, uint32_t position);
DSResult DSoundBufferSetVolume(DSoundBuffer *buffer, int32_t volume);
DSResult DSoundBufferGetVolume(DSoundBuffer *buffer, int32_t *volume);
DSResult DSoundBufferSetPan(DSoundBuffer *buffer, int32_t pan);
DSResult DSoundBufferGetPan(DSoundBuffer *buffer, int32_t *pan);
DSResult DSoundBufferSetFrequency(DSoundBuffer *buffer, uint32_t frequency);
DSResult DSoundBufferGetFrequency(DSoundBuffer *buffer, uint32_t *frequency);
uint32_t DSoundBufferRelease(DSoundBuffer *buffer);

// --- 3D buffers ----------------------------------------------------------
// Setters take DS3D_IMMEDIATE or DS3D_DEFERRED; getters return the latest
// value set, committed or not.

DSResult DSound3DBufferSetMode(DSound3DBuffer *b, uint32_t mode, uint32_t apply);
DSResult DSound3DBufferGetMode(DSound3DBuffer *b, uint32_t *mode);
DSResult DSound3DBufferSetPosition(DSound3DBuffer *b, float x, float y, float z,
                                   uint32_t apply);
DSResult DSound3DBufferGetPosition(DSound3DBuffer *b, DSoundVector *position);
DSResult DSound3DBufferSetVelocity(DSound3DBuffer *b, float x, float y, float z,
                                   uint32_t apply);
DSResult DSound3DBufferGetVelocity(DSound3DBuffer *b, DSoundVector *velocity);
DSResult DSound3DBufferSetMinDistance(DSound3DBuffer *b, float distance, uint32_t apply);
DSResult DSound3DBufferGetMinDistance(DSound3DBuffer *b, float *distance);
DSResult DSound3DBufferSetMaxDistance(DSound3DBuffer *b, float distance, uint32_t apply);
DSResult DSound3DBufferGetMaxDistance(DSound3DBuffer *b, float *distance);
uint32_t DSound3DBufferRelease(DSound3DBuffer *b);

// --- The listener ----------------------------------------------------------
// The listener stays at the origin facing +z; head-relative buffers are
// placed around it. Its rolloff scales the distance attenuation of every 3D
// buffer: gain = min / (min + rolloff x (distance - min)) between the
// buffer's minimum and maximum distances, full inside the minimum, constant
// beyond the maximum (silent there with DSBCAPS_MUTE3DATMAXDISTANCE).

DSResult DSoundListenerSetRolloffFactor(DSoundListener *l, float factor, uint32_t apply);
DSResult DSoundListenerGetRolloffFactor(DSoundListener *l, float *factor);
// Applies every deferred 3D setting of the device's buffers at once.
DSResult DSoundListenerCommitDeferredSettings(DSoundListener *l);
uint32_t DSoundListenerRelease(DSoundListener *l);

// --- Test output -----------------------------------------------------------

// Tests of what is heard: the next DSoundInitialize opens a render-on-demand
// OpenAL device (16-bit stereo at the mixer rate) instead of a sound card;
// DSoundRenderSamples then mixes the next frames into out (2 x frames
// values). Returns DSERR_UNINITIALIZED when the device is not of that kind.
void DSoundUseRenderDevice(int on);
DSResult DSoundRenderSamples(DSoundDevice *device, int16_t *out, uint32_t frames);
