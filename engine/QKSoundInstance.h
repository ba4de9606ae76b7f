// Sound instances, listeners and voices. The game plays a bank entry as an
// instance for an owner object (or at a fixed place); up to four listeners,
// one per view, hear the world. Voices are few, so every frame the loudest
// (3D instance, listener) pairs get the 3D voices and the newest 2D instances
// the 2D voices; voices that lose their place stop, and one-shots that
// finished or won no voice end with their callback. A voice is a duplicate of
// its entry's device buffer, placed relative to its listener each frame.
//
// Lengths are world units (0.1 mm); the device gets them times 0.0001.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct QKSoundConfig;
struct SoundInstance;
struct DSoundBuffer;
struct DSound3DBuffer;
typedef QKMemoryHandle SoundBank;

typedef void (*SoundEndCallback)(SoundInstance *instance);

// SoundParams flags.
enum : uint32_t {
    SOUND_LOOP = 0x01,          // repeats and never ends by itself
    SOUND_START_SILENT = 0x04,  // starts with volume 0
    SOUND_STOP_FLAGGED = 0x08,  // stopped by QKSoundStopFlagged
};

// Owned by the caller, which keeps it alive while its instances live.
struct SoundParams {
    uint32_t flags;
    uint32_t category;              // volume category
    uint32_t user;                  // not read by the engine
    SoundEndCallback endCallback;   // ended by itself or by QKSoundStopOwner; may be null
};

// SoundInstance flags beside the params' own.
enum : uint16_t {
    SOUND_INSTANCE_3D = 0x0010,
    SOUND_INSTANCE_PAUSED = 0x0020,
    SOUND_INSTANCE_OWN_POSITION = 0x0100,
    SOUND_INSTANCE_SMOOTHED = 0x0400,  // the smoothed volume has started
    SOUND_INSTANCE_KEEP = 0x1000,      // << listener place: keeps its voice this frame
};

enum : uint32_t {
    QKSOUND_MAX_INSTANCES = 256,
    QKSOUND_MAX_LISTENERS = 4,
    QKSOUND_MAX_PAIRS = 256,       // (3D instance, listener) pairs ranked per frame
    QKSOUND_MAX_VOICES = 32,       // of each kind: places in the candidate lists
    QKSOUND_CATEGORIES = 5,        // the game uses 0 to 4; 0 is also the music volume
    QKSOUND_ATTENUATION_STEPS = 128,
};
constexpr uint16_t QKSOUND_NO_VOICE = 0xffff;
constexpr float QKSOUND_DEFAULT_MIN_DISTANCE = 50000.0f;
constexpr float QKSOUND_DEFAULT_MAX_DISTANCE = 4000000.0f;

// A record of the pool "Sound Instances".
struct SoundInstance {
    uint16_t next, prev;  // pool links
    SoundBank bank;       // QK_MEMORY_NONE while the record is free
    const SoundParams *params;
    QKObjectHandle owner;  // QK_NO_OBJECT for none
    uint16_t entry;
    uint16_t flags;
    uint32_t rate;  // Hz
    float volume;   // 0..1
    float smoothedVolume;
    uint16_t voices[QKSOUND_MAX_LISTENERS];  // voice index per listener place
    float minDistance;
    float maxDistance;
    float gains[QKSOUND_MAX_LISTENERS];  // estimated loudness per listener place
    uint32_t savedPosition;              // play cursor in bytes, saved at pause
    float gainFactor;
    // The instance's own position with SOUND_INSTANCE_OWN_POSITION; otherwise
    // the owner's last answer, kept for when it gives none.
    QKVector ownPosition;
    uint32_t serial;  // tells a live record from a reused one across callbacks
};

struct SoundListener {
    QKMatrix matrix;    // rows 0-2 the axes, row 3 the position
    QKVector velocity;  // world units per second
    uint32_t flags;     // bit 0: in use
};

struct SoundBufferPair {
    DSoundBuffer *buffer;      // the duplicate while the voice plays
    DSound3DBuffer *buffer3D;  // its 3D controls (3D entries)
};

struct SoundVoice {
    uint32_t flags;  // 1: 3D voice
    SoundInstance *instance;
    uint32_t listener;  // place in the active listener list
    SoundBufferPair *pair;
};

struct SoundCategory {
    float volume;
    float limit;
    float effective;  // the smaller of the two
};

// Instances.
SoundInstance *QKSoundPlay(QKObjectHandle owner, SoundBank bank, uint32_t entry, const SoundParams *params);
void QKSoundStop(SoundInstance *instance);
void QKSoundStopFlagged();
void QKSoundStopOwner(uint32_t owner);
void QKSoundPauseInstance(SoundInstance *instance, int on);
void QKSoundPauseAll(int on);
void QKSoundSetFrequency(SoundInstance *instance, uint32_t frequency);
void QKSoundSetVolume(SoundInstance *instance, float volume);
void QKSoundSetDistances(SoundInstance *instance, float minimum, float maximum);
void QKSoundSetPosition(SoundInstance *instance, const QKVector *position);
void QKSoundSetGain(SoundInstance *instance, float factor);

// Categories (0 to QKSOUND_CATEGORIES - 1; others read as 1 and ignore writes).
void QKSoundSetCategoryVolume(uint32_t category, float volume);
void QKSoundSetCategoryLimit(uint32_t category, float limit);
float QKSoundGetCategoryVolume(uint32_t category);
float QKSoundGetCategoryLimit(uint32_t category);
float QKSoundGetCategoryEffective(uint32_t category);
void QKSoundUpdateCategory(uint32_t category);

// Listeners.
SoundListener *QKSoundAddListener();
void QKSoundRemoveListener(SoundListener *listener);
void QKSoundSetListener(SoundListener *listener, const QKMatrix *matrix, const QKVector *velocity);
uint32_t QKSoundGetListenerCount();
SoundListener *QKSoundGetActiveListener(uint32_t place);

// Volume 0..1 to hundredths of a decibel (clamped first): 0 gives -10000.
int32_t QKSoundVolumeToAttenuation(float volume);

// The frame: voice assignment, voice life, the commit of deferred 3D settings.
void QKSoundFrame();
void QKSoundUpdate();
void QKSoundUpdateGains(SoundInstance *instance);
void QKSoundUpdateVoices();
// 1 when the voice started; a voice that cannot start stays free.
int QKSoundStartVoice(uint32_t voice, SoundInstance *instance, uint32_t listener);
void QKSoundStopVoice(uint32_t voice);
void QKSoundPlaceVoice(uint32_t voice, uint32_t deferred);
void QKSoundVoiceSetFrequency(uint32_t voice, uint32_t frequency);
void QKSoundVoiceSetVolume(uint32_t voice, float volume);
void QKSoundVoiceSetDistances(uint32_t voice, float minimum, float maximum);
void QKSoundSaveVoicePosition(SoundInstance *instance);

// Set-up of the mixer side.
void QKSoundInitMixer(const QKSoundConfig *config);
void QKSoundShutdownMixer();
void QKSoundInitVoices(const QKSoundConfig *config);
void QKSoundCreateVoices(uint32_t count3D, uint32_t count2D, uint32_t pairSize);
void QKSoundFreeVoices();
uint32_t QKSoundGetVoiceCount3D();
uint32_t QKSoundGetVoiceCount2D();
// Voices 0 to count3D - 1 are the 3D ones, then the 2D ones.
SoundVoice *QKSoundGetVoice(uint32_t voice);

// The instance pool; iteration is newest first. QKSoundNextInstance(null)
// gives the newest.
void QKSoundInstanceInit(uint32_t count, uint32_t extraBytes);
void QKSoundInstanceShutdown();
SoundInstance *QKSoundInstanceAlloc();
void QKSoundInstanceFree(SoundInstance *instance);
SoundInstance *QKSoundNextInstance(SoundInstance *instance);
uint32_t QKSoundGetInstanceCount();

void QKSoundBuildVolumeTable();
void QKSoundResetCandidates();
int QKSoundCompareGain(const void *a, const void *b);
void QKSoundStub();
