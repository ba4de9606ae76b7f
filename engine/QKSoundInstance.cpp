/*
 * Shares a limited set of device voices among the sounds being played. QKSoundPlay only fills in
 * an instance record; the sound is first heard when QKSoundFrame runs an update, which ranks 3D
 * instances against each active listener, takes 2D ones in list order, stops the voices that lost
 * their place and starts the newly chosen. An instance notes its voice for each listener place and
 * the voice points back at its instance, so starting and stopping change both links together.
 * Finished one-shots, and those left without a voice, end with their callback. Voices must be
 * freed before the instance pool, because stopping one writes to its instance.
 */
#include "engine/QKSoundInstance.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKPool.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "engine/QKSysDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// One (3D instance, listener place) pair in the ranking; order keeps equal
// gains in list order (newest instance first).
struct SoundPair {
    SoundInstance *instance;
    // Place in sActive, which also indexes the instance's voices and gains.
    uint32_t listener;
    float gain;
    // The pair's index in sPairs when it was collected.
    uint32_t order;
};

// Scales positions, velocities and distances on their way to the device: 10000 engine units become
// 1 metre.
static const float kUnitsToMetres = 0.0001f;
// Share of the target volume taken in at each update: from 0 towards 1 the smoothed volume goes
// 0.125, then 0.234.
static const float kSmoothing = 0.125f;
// A pair that already holds a voice ranks 10% higher, so near-equal sounds do not swap voices
// every frame: against a playing gain of 0.5 a newcomer needs more than 0.55.
static const float kPlayingBonus = 1.1f;
// Instance flag bits kept out of reach of the parameters; one let through could pass for a pause,
// or for smoothing that has already begun.
static const uint16_t kParamFlagsReserved = SOUND_INSTANCE_3D | SOUND_INSTANCE_PAUSED |
                                            SOUND_INSTANCE_OWN_POSITION | SOUND_INSTANCE_SMOOTHED |
                                            0xf000;

static QKIndexPool sPool = {QK_INDEX_NONE, QK_INDEX_NONE, QK_INDEX_NONE, QK_MEMORY_NONE, 0, 0, 0,
                            "Sound Instances"};
// Last number given to an instance. Records are reused, so a saved pointer is known to mean the
// same sound only if its serial still matches.
static uint32_t sSerial = 0;

static SoundListener sListeners[QKSOUND_MAX_LISTENERS];
// Listeners in use, packed from the front. A "place" elsewhere is an index into this array, not
// into sListeners.
static SoundListener *sActive[QKSOUND_MAX_LISTENERS];
static uint32_t sActiveCount = 0;

static QKMemoryHandle sVoiceStorage = QK_MEMORY_NONE;
// The 3D voices come first, at 0 to sVoices3D - 1, and the 2D voices follow, so an index alone
// tells the kind.
static SoundVoice *sVoices = nullptr;
static uint32_t sVoices3D = 0;
static uint32_t sVoices2D = 0;

static SoundCategory sCategories[QKSOUND_CATEGORIES] = {
    {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f},
};

// Attenuation in hundredths of a decibel, as DirectSound takes it; the extra last entry is full
// volume.
static int32_t sAttenuation[QKSOUND_ATTENUATION_STEPS + 1];
static bool sAttenuationBuilt = false;

static SoundPair sPairs[QKSOUND_MAX_PAIRS];
static uint32_t sPairCount = 0;
// Pointers into sPairs, so that ranking moves pointers and leaves the records where they are.
static SoundPair *sRanked[QKSOUND_MAX_PAIRS];
static SoundPair *sCandidates3D[QKSOUND_MAX_VOICES];
static uint32_t sCandidateCount3D = 0;
static SoundInstance *sCandidates2D[QKSOUND_MAX_VOICES];
static uint32_t sCandidateCount2D = 0;

// --- The instance pool -----------------------------------------------------------------

void QKSoundInstanceInit(uint32_t count, uint32_t extraBytes)
{
    // extraBytes widens every record beyond SoundInstance, so records must be reached through the
    // pool and not by indexing an array of SoundInstance.
    sPool.elementSize = uint32_t(sizeof(SoundInstance)) + extraBytes;
    sPool.elementCount = count;
    sPool.name = "Sound Instances";
    QKIndexPoolCreate(&sPool);
    if (sPool.storage != QK_MEMORY_NONE) {
        QKMemorySetFlags(sPool.storage, QK_MEMORY_MARK);
        // Live tells a free record by its bank, so records that have not been used yet must start
        // with none.
        for (uint32_t i = 0; i < sPool.elementCount; i++)
            static_cast<SoundInstance *>(QKIndexPoolGetElement(&sPool, i))->bank = QK_MEMORY_NONE;
    }
}

void QKSoundInstanceShutdown()
{
    QKIndexPoolDestroy(&sPool);
    sPool.elementCount = 0;
}

SoundInstance *QKSoundInstanceAlloc()
{
    if (sPool.storage == QK_MEMORY_NONE) return nullptr;
    return static_cast<SoundInstance *>(QKIndexPoolAlloc(&sPool));
}

// Does not touch voices: callers stop them first, or a voice would go on pointing at a free
// record. Clearing the bank makes Live refuse the record, and serial 0 matches no number that
// QKSoundPlay gives out.
void QKSoundInstanceFree(SoundInstance *instance)
{
    instance->bank = QK_MEMORY_NONE;
    instance->serial = 0;
    QKIndexPoolFree(&sPool, instance);
}

// Null asks for the head of the list, and null comes back at its end. The link is read from the
// instance itself, so a loop that frees records must fetch the next one before freeing.
SoundInstance *QKSoundNextInstance(SoundInstance *instance)
{
    if (sPool.storage == QK_MEMORY_NONE) return nullptr;
    uint16_t i = instance ? instance->next : sPool.usedHead;
    return i == QK_INDEX_NONE ? nullptr : static_cast<SoundInstance *>(QKIndexPoolGetElement(&sPool, i));
}

uint32_t QKSoundGetInstanceCount() { return sPool.storage == QK_MEMORY_NONE ? 0 : sPool.usedCount; }

// Tells a used record from a free one, but cannot tell that a record has since been reused for
// another sound; code that must know compares serials.
static bool Live(const SoundInstance *instance) { return instance && instance->bank != QK_MEMORY_NONE; }

// --- Tables and categories -------------------------------------------------------------

void QKSoundBuildVolumeTable()
{
    // The logarithm of 0 has no finite value, so silence is set by hand. The other steps use 1000
    // x log10(volume): half volume gives -301, about 3 dB down.
    sAttenuation[0] = DSBVOLUME_MIN;
    for (uint32_t i = 1; i < QKSOUND_ATTENUATION_STEPS; i++)
        sAttenuation[i] = int32_t(1000.0 * std::log10(double(i) / double(QKSOUND_ATTENUATION_STEPS)));
    sAttenuation[QKSOUND_ATTENUATION_STEPS] = 0;
    sAttenuationBuilt = true;
}

// Category and music volumes can be any float: the index is held to the
// table (not a number counts as silence).
int32_t QKSoundVolumeToAttenuation(float volume)
{
    // Builds the table on demand, for a call that comes before QKSoundInitVoices.
    if (!sAttenuationBuilt) QKSoundBuildVolumeTable();
    float scaled = volume * float(QKSOUND_ATTENUATION_STEPS);
    int32_t i = 0;
    // The range is tested while the value is still a float, because converting a float that does
    // not fit, or is not a number, to an integer is undefined. Not a number fails both tests and
    // leaves index 0.
    if (scaled >= float(QKSOUND_ATTENUATION_STEPS))
        i = QKSOUND_ATTENUATION_STEPS;
    else if (scaled > 0.0f)
        i = int32_t(scaled);
    return sAttenuation[i];
}

// The limit acts as a ceiling and not as a factor: volume 0.8 with limit 0.5 gives 0.5, and
// raising the limit again brings back 0.8. InstanceVolume reads the result when a voice starts or
// an instance's volume is set.
void QKSoundUpdateCategory(uint32_t c)
{
    if (c >= QKSOUND_CATEGORIES) return;
    SoundCategory &k = sCategories[c];
    k.effective = k.volume < k.limit ? k.volume : k.limit;
}

void QKSoundSetCategoryVolume(uint32_t c, float volume)
{
    if (c >= QKSOUND_CATEGORIES) return;
    sCategories[c].volume = volume;
    QKSoundUpdateCategory(c);
}

void QKSoundSetCategoryLimit(uint32_t c, float limit)
{
    if (c >= QKSOUND_CATEGORIES) return;
    sCategories[c].limit = limit;
    QKSoundUpdateCategory(c);
}

float QKSoundGetCategoryVolume(uint32_t c) { return c < QKSOUND_CATEGORIES ? sCategories[c].volume : 1.0f; }
float QKSoundGetCategoryLimit(uint32_t c) { return c < QKSOUND_CATEGORIES ? sCategories[c].limit : 1.0f; }
float QKSoundGetCategoryEffective(uint32_t c)
{
    return c < QKSOUND_CATEGORIES ? sCategories[c].effective : 1.0f;
}

// The loudness sent to the device. Ranking does not use it; that works from the smoothed volume
// and the gain factor.
static float InstanceVolume(const SoundInstance *s)
{
    return QKSoundGetCategoryEffective(s->params->category) * s->volume;
}

void QKSoundResetCandidates()
{
    sPairCount = 0;
    sCandidateCount3D = 0;
    sCandidateCount2D = 0;
}

// Higher gain first; equal gains in list order.
static inline bool GainBefore(const SoundPair *p, const SoundPair *q)
{
    if (p->gain != q->gain) return p->gain > q->gain;
    // No two pairs of one update share an order, so ties always fall the same way and equal sounds
    // do not trade places at random.
    return p->order < q->order;
}

// The same order in the form qsort expects; it takes pointers to the pairs themselves, not to
// entries of sRanked.
int QKSoundCompareGain(const void *a, const void *b)
{
    const SoundPair *p = static_cast<const SoundPair *>(a);
    const SoundPair *q = static_cast<const SoundPair *>(b);
    if (GainBefore(p, q)) return -1;
    return GainBefore(q, p) ? 1 : 0;
}

void QKSoundStub() {}

// --- Listeners ----------------------------------------------------------------------------

static void ResetListener(SoundListener *l)
{
    QKMatrixIdentity(&l->matrix);
    std::memset(&l->velocity, 0, sizeof(l->velocity));
    l->flags = 0;
}

SoundListener *QKSoundAddListener()
{
    for (SoundListener &l : sListeners) {
        // Bit 0 marks a slot as handed out.
        if (l.flags & 1) continue;
        if (sActiveCount >= QKSOUND_MAX_LISTENERS) return nullptr;
        l.flags |= 1;
        sActive[sActiveCount++] = &l;
        return &l;
    }
    return nullptr;
}

void QKSoundRemoveListener(SoundListener *listener)
{
    if (!listener) return;
    listener->flags &= ~1u;
    for (uint32_t i = 0; i < sActiveCount; i++) {
        if (sActive[i] != listener) continue;
        // Closes the gap, keeping the remaining listeners in the order they were added.
        for (uint32_t j = i + 1; j < sActiveCount; j++) sActive[j - 1] = sActive[j];
        sActive[--sActiveCount] = nullptr;
        return;
    }
}

// The two null cases differ: without a matrix the listener stays where it was, without a velocity
// it counts as standing still.
void QKSoundSetListener(SoundListener *listener, const QKMatrix *matrix, const QKVector *velocity)
{
    if (!listener) return;
    if (matrix) listener->matrix = *matrix;
    if (velocity)
        listener->velocity = *velocity;
    else
        std::memset(&listener->velocity, 0, sizeof(listener->velocity));
}

uint32_t QKSoundGetListenerCount() { return sActiveCount; }

SoundListener *QKSoundGetActiveListener(uint32_t place) { return place < sActiveCount ? sActive[place] : nullptr; }

// --- Voices ---------------------------------------------------------------------------------

void QKSoundCreateVoices(uint32_t count3D, uint32_t count2D, uint32_t pairSize)
{
    // The old voices must go while the old table and counts still describe them.
    QKSoundFreeVoices();
    uint32_t total = count3D + count2D;
    if (pairSize < sizeof(SoundBufferPair)) pairSize = sizeof(SoundBufferPair);
    // Rounds up to a multiple of 8, for example 12 to 16, so that each pair in the packed block
    // starts on an aligned offset.
    pairSize = (pairSize + 7u) & ~7u;
    sVoices3D = count3D;
    sVoices2D = count2D;
    if (total == 0) return;
    // One block holds all the voices, followed by all their buffer pairs. Zeroing matters: a null
    // buffer pointer is how the voice functions recognise a voice with nothing to play.
    sVoiceStorage = QKMemoryAlloc(total * uint32_t(sizeof(SoundVoice) + pairSize), QK_MEMORY_MARK | QK_MEMORY_ZERO);
    if (sVoiceStorage == QK_MEMORY_NONE) {
        // With both counts 0, QKSoundGetVoice gives null and the loops over voices do nothing, so
        // sounds stay silent without further checks.
        sVoices3D = sVoices2D = 0;
        return;
    }
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(sVoiceStorage));
    sVoices = reinterpret_cast<SoundVoice *>(base);
    uint8_t *pairs = base + total * sizeof(SoundVoice);
    for (uint32_t i = 0; i < total; i++) {
        sVoices[i].flags = i < count3D ? 1u : 0u;
        sVoices[i].instance = nullptr;
        sVoices[i].listener = 0;
        sVoices[i].pair = reinterpret_cast<SoundBufferPair *>(pairs + size_t(i) * pairSize);
    }
}

void QKSoundFreeVoices()
{
    // Stopping comes before freeing the block, since it releases the device buffers and clears the
    // voice numbers held by the instances.
    for (uint32_t i = 0; i < sVoices3D + sVoices2D; i++)
        if (sVoices[i].instance) QKSoundStopVoice(i);
    if (sVoiceStorage != QK_MEMORY_NONE) QKMemoryFree(sVoiceStorage);
    sVoiceStorage = QK_MEMORY_NONE;
    sVoices = nullptr;
    sVoices3D = sVoices2D = 0;
}

uint32_t QKSoundGetVoiceCount3D() { return sVoices3D; }
uint32_t QKSoundGetVoiceCount2D() { return sVoices2D; }
SoundVoice *QKSoundGetVoice(uint32_t voice) { return voice < sVoices3D + sVoices2D ? &sVoices[voice] : nullptr; }

static uint32_t Clamp32(uint32_t n) { return n < QKSOUND_MAX_VOICES ? n : uint32_t(QKSOUND_MAX_VOICES); }

void QKSoundInitVoices(const QKSoundConfig *config)
{
    uint32_t count3D = 0, count2D = 0;
    DSoundDevice *device = QKSoundGetDirectSound();
    // Without a device both counts stay 0; the calls below still run, so old voices are dropped
    // and the volume table is built.
    if (QKSoundIsInitialised() && device) {
        // The candidate lists hold 32 of each kind, whatever the settings say.
        uint32_t wanted3D = Clamp32(config->nb3DChannels);
        DSoundCaps caps;
        std::memset(&caps, 0, sizeof(caps));
        // DirectSound requires the structure's size to be filled in before the call.
        caps.size = sizeof(caps);
        DSoundGetCaps(device, &caps);
        // With more than 4 free hardware buffers the count is held to what is free: 32 wanted and
        // 16 free gives 16. With 4 or fewer, up to 8 voices are made and mixed in software.
        if (caps.freeHw3DStaticBuffers > 4) {
            count3D = wanted3D < caps.freeHw3DStaticBuffers ? wanted3D : caps.freeHw3DStaticBuffers;
        } else {
            count3D = wanted3D < 8 ? wanted3D : 8;
            QKSoundSetSoftware3D(1);
        }
        count2D = Clamp32(config->nb2DChannels);
    }
    QKSoundCreateVoices(count3D, count2D, sizeof(SoundBufferPair));
    QKSoundBuildVolumeTable();
}

// Where the instance is: its own position, else the owner's answer; an owner
// that gives none leaves the sound where it last was.
static const QKVector *InstancePosition(SoundInstance *s)
{
    if (!(s->flags & SOUND_INSTANCE_OWN_POSITION)) {
        const QKVector *p = reinterpret_cast<const QKVector *>(QKGameObjectSend(s->owner, MSG_GET_POSITION));
        // The answer is copied but the own-position flag stays clear, so the owner is asked again
        // next time and this copy serves only when it stops answering.
        if (p) s->ownPosition = *p;
    }
    return &s->ownPosition;
}

void QKSoundPlaceVoice(uint32_t voice, uint32_t deferred)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    if (!v || !v->instance || !v->pair->buffer3D) return;
    const SoundListener *l = QKSoundGetActiveListener(v->listener);
    if (!l) return;  // its listener has gone; the next update stops it
    SoundInstance *s = v->instance;
    const QKVector *position = InstancePosition(s);
    const QKVector *velocity = nullptr;
    // Only a sound that follows its owner has a velocity; for one with its own position zero is
    // sent.
    if (!(s->flags & SOUND_INSTANCE_OWN_POSITION))
        velocity = reinterpret_cast<const QKVector *>(QKGameObjectSend(s->owner, MSG_GET_VELOCITY));

    // The buffers are head-relative, so the position is first taken from the listener's origin
    // (row 3 of its matrix) and then turned into its axes.
    QKVector rel = {position->x - l->matrix.m[3][0], position->y - l->matrix.m[3][1],
                    position->z - l->matrix.m[3][2], 0.0f};
    QKMatrixUnrotateVector(&l->matrix, &rel);
    QKVector relVelocity = {0.0f, 0.0f, 0.0f, 0.0f};
    if (velocity) {
        relVelocity = {velocity->x - l->velocity.x, velocity->y - l->velocity.y, velocity->z - l->velocity.z,
                       0.0f};
        QKMatrixUnrotateVector(&l->matrix, &relVelocity);
    }
    // Deferred changes wait for the commit in QKSoundFrame, so that all moved voices shift
    // together.
    uint32_t apply = deferred ? DS3D_DEFERRED : DS3D_IMMEDIATE;
    // The x axis is mirrored for the device: a sound 20000 units along the listener's x is placed
    // at x = -2 metres. The velocity below needs the same sign change.
    DSound3DBufferSetPosition(v->pair->buffer3D, -kUnitsToMetres * rel.x, kUnitsToMetres * rel.y,
                              kUnitsToMetres * rel.z, apply);
    DSound3DBufferSetVelocity(v->pair->buffer3D, -kUnitsToMetres * relVelocity.x,
                              kUnitsToMetres * relVelocity.y, kUnitsToMetres * relVelocity.z, apply);
}

void QKSoundVoiceSetFrequency(uint32_t voice, uint32_t frequency)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    if (v && v->pair->buffer) DSoundBufferSetFrequency(v->pair->buffer, frequency);
}

void QKSoundVoiceSetVolume(uint32_t voice, float volume)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    if (v && v->pair->buffer) DSoundBufferSetVolume(v->pair->buffer, QKSoundVolumeToAttenuation(volume));
}

void QKSoundVoiceSetDistances(uint32_t voice, float minimum, float maximum)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    if (!v || !v->pair->buffer3D) return;
    // Both distances are deferred and take effect at the next commit.
    DSound3DBufferSetMinDistance(v->pair->buffer3D, minimum * kUnitsToMetres, DS3D_DEFERRED);
    DSound3DBufferSetMaxDistance(v->pair->buffer3D, maximum * kUnitsToMetres, DS3D_DEFERRED);
}

// Plays a duplicate of the bank's buffer, so several instances and listeners can share one entry,
// each with its own position, rate and volume. On 0 neither voice nor instance has changed, and
// the caller can offer the voice to another sound.
int QKSoundStartVoice(uint32_t voice, SoundInstance *s, uint32_t listener)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    DSoundDevice *device = QKSoundGetDirectSound();
    DSoundBuffer *source = QKSoundBankEntryBuffer(s->bank, s->entry);
    if (!v || !device || !source || listener >= QKSOUND_MAX_LISTENERS) return 0;
    DSoundBuffer *dup = nullptr;
    if (DSoundDuplicateSoundBuffer(device, source, &dup) != DS_OK || !dup) return 0;
    bool is3D = (s->flags & SOUND_INSTANCE_3D) != 0;
    DSound3DBuffer *dup3D = nullptr;
    if (is3D) {
        if (DSoundBufferGet3DBuffer(dup, &dup3D) != DS_OK) {
            // The voice does not own the duplicate yet, so it must be released here or it would
            // leak.
            DSoundBufferRelease(dup);
            return 0;
        }
        DSound3DBufferSetMode(dup3D, DS3DMODE_HEADRELATIVE, DS3D_DEFERRED);
    }
    // The links are set only once no step can send the function back with 0, and before the calls
    // below, which find the buffers and the instance through the voice.
    v->instance = s;
    v->listener = listener;
    v->pair->buffer = dup;
    v->pair->buffer3D = dup3D;
    s->voices[listener] = uint16_t(voice);

    uint32_t play = 0;
    // Lets the device cut this sound short when it runs out of hardware voices;
    // QKSoundUpdateVoices then sees it as terminated and ends it.
    if (is3D && !QKSoundGetSoftware3D()) play |= DSBPLAY_TERMINATEBY_TIME;
    // Only a one-shot is moved to the saved position: 0 for a new sound, or where a pause left it.
    if (s->params->flags & SOUND_LOOP)
        play |= DSBPLAY_LOOPING;
    else
        DSoundBufferSetCurrentPosition(dup, s->savedPosition);
    DSoundBufferSetFrequency(dup, s->rate);
    DSoundBufferSetVolume(dup, QKSoundVolumeToAttenuation(InstanceVolume(s)));
    if (is3D) {
        QKSoundVoiceSetDistances(voice, s->minDistance, s->maxDistance);
        // Applied at once, so that playback does not begin from a stale position before the
        // frame's commit.
        QKSoundPlaceVoice(voice, 0);
    }
    DSoundBufferPlay(dup, 0, 0, play);
    return 1;
}

// Clears both links and releases the buffers, but leaves the instance alive: it may hold voices
// for other listeners or be given one again later. Calling it on an idle voice does no harm, as
// each part is tested.
void QKSoundStopVoice(uint32_t voice)
{
    SoundVoice *v = QKSoundGetVoice(voice);
    if (!v) return;
    if (v->pair->buffer) DSoundBufferStop(v->pair->buffer);
    if (v->instance && v->listener < QKSOUND_MAX_LISTENERS) v->instance->voices[v->listener] = QKSOUND_NO_VOICE;
    v->instance = nullptr;
    if (v->pair->buffer3D) DSound3DBufferRelease(v->pair->buffer3D);
    v->pair->buffer3D = nullptr;
    if (v->pair->buffer) DSoundBufferRelease(v->pair->buffer);
    v->pair->buffer = nullptr;
}

static void StopVoices(SoundInstance *s)
{
    for (uint32_t slot = 0; slot < QKSOUND_MAX_LISTENERS; slot++)
        if (s->voices[slot] != QKSOUND_NO_VOICE) QKSoundStopVoice(s->voices[slot]);
}

// An instance has one saved position, so the first voice found speaks for all of them. Call it
// before the voices are stopped, because stopping releases the buffer that knows the position.
void QKSoundSaveVoicePosition(SoundInstance *s)
{
    for (uint32_t slot = 0; slot < QKSOUND_MAX_LISTENERS; slot++) {
        if (s->voices[slot] == QKSOUND_NO_VOICE) continue;
        SoundVoice *v = QKSoundGetVoice(s->voices[slot]);
        if (v && v->pair->buffer) DSoundBufferGetCurrentPosition(v->pair->buffer, &s->savedPosition, nullptr);
        return;
    }
}

// --- Instances ------------------------------------------------------------------------------

SoundInstance *QKSoundPlay(QKObjectHandle owner, SoundBank bank, uint32_t entry, const SoundParams *params)
{
    // A bank left out (missing or refused, which its load reported) plays
    // nothing and says nothing: its callers ask for its sounds all the time.
    if (bank == QK_MEMORY_NONE) return nullptr;
    // The record keeps the entry in 16 bits, so a larger index is refused and not cut down to
    // another entry.
    if (!params || !QKSoundBankIsValid(bank, int32_t(entry)) || entry > 0xffff) {
        QKDebugPrint("QKSound: No entry %u in sound bank %u.", entry, bank);
        return nullptr;
    }
    SoundInstance *s = QKSoundInstanceAlloc();
    if (!s) return nullptr;
    uint32_t entryFlags = QKSoundBankFlags(bank, entry);
    s->bank = bank;
    // Only the pointer is kept, and the mixer reads flags, category and callback through it for as
    // long as the sound lives. The parameters must therefore outlive the instance.
    s->params = params;
    s->owner = owner;
    s->entry = uint16_t(entry);
    // The instance's own bits cannot be set from the parameters.
    s->flags = uint16_t(params->flags & 0xffff) & uint16_t(~kParamFlagsReserved);
    s->rate = QKSoundBankRate(bank, entry);
    s->volume = (params->flags & SOUND_START_SILENT) ? 0.0f : 1.0f;
    s->smoothedVolume = 0.0f;
    for (uint32_t i = 0; i < QKSOUND_MAX_LISTENERS; i++) {
        s->voices[i] = QKSOUND_NO_VOICE;
        s->gains[i] = 0.0f;
    }
    s->minDistance = QKSOUND_DEFAULT_MIN_DISTANCE;
    s->maxDistance = QKSOUND_DEFAULT_MAX_DISTANCE;
    s->savedPosition = 0;
    s->gainFactor = 1.0f;
    s->ownPosition = {0.0f, 0.0f, 0.0f, 0.0f};
    // Skips 0 when the counter wraps, since 0 marks a freed record: after 0xffffffff the next
    // serial is 1.
    s->serial = ++sSerial ? sSerial : ++sSerial;
    if (entryFlags & SOUND_ENTRY_3D) {
        s->flags |= SOUND_INSTANCE_3D;
        // There is no owner to ask, so the sound sits at the origin until QKSoundSetPosition moves
        // it.
        if (owner == QK_NO_OBJECT) s->flags |= SOUND_INSTANCE_OWN_POSITION;
    }
    // The instance that was newest until now is passed over by the next update and loses its
    // voices; if it is a one-shot that is not paused, it then ends.
    if (entryFlags & SOUND_ENTRY_NEWEST_ONLY) QKSoundBankSetNewest(bank, entry, s);
    return s;
}

// Ends the sound without calling its end callback, unlike QKSoundStopOwner and a natural end.
void QKSoundStop(SoundInstance *s)
{
    if (!Live(s)) return;
    StopVoices(s);
    QKSoundInstanceFree(s);
}

// End callback, voices stopped, record freed; the callback may itself stop
// or start sounds, so the record is freed only if it is still this one.
static void EndInstance(SoundInstance *s)
{
    // If the callback stops this sound the serial becomes 0, and if the record is then reused it
    // becomes a new number; either way the test below leaves the record alone.
    uint32_t serial = s->serial;
    if (s->params->endCallback) s->params->endCallback(s);
    if (s->serial != serial) return;
    StopVoices(s);
    QKSoundInstanceFree(s);
}

// A list of instances taken before callbacks run, so a callback that plays
// or stops sounds cannot derail the walk.
struct EndList {
    SoundInstance *instance[QKSOUND_MAX_INSTANCES];
    uint32_t serial[QKSOUND_MAX_INSTANCES];
    uint32_t count;
};

static void EndAll(EndList *list)
{
    for (uint32_t i = 0; i < list->count; i++) {
        SoundInstance *s = list->instance[i];
        // A callback run earlier in this loop may already have freed or reused this record.
        if (s->serial == list->serial[i]) EndInstance(s);
    }
}

static void AddToList(EndList *list, SoundInstance *s)
{
    if (list->count >= QKSOUND_MAX_INSTANCES) return;
    list->instance[list->count] = s;
    list->serial[list->count++] = s->serial;
}

void QKSoundStopFlagged()
{
    SoundInstance *next = nullptr;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = next) {
        // Fetched first because QKSoundStop frees s; no callback runs here, so the saved pointer
        // stays good.
        next = QKSoundNextInstance(s);
        if (s->params->flags & SOUND_STOP_FLAGGED) QKSoundStop(s);
    }
}

// Matches are gathered before any of them ends, so a sound that an end callback starts for the
// same owner is not in the list and keeps playing.
void QKSoundStopOwner(uint32_t owner)
{
    EndList list;
    list.count = 0;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s))
        if (s->owner == owner) AddToList(&list, s);
    EndAll(&list);
}

void QKSoundPauseInstance(SoundInstance *s, int on)
{
    if (!Live(s)) return;
    if (!on) {
        // Only the flag changes here. The next update lets the sound compete for a voice again,
        // and a one-shot resumes from its saved position.
        s->flags &= uint16_t(~SOUND_INSTANCE_PAUSED);
        return;
    }
    s->flags |= SOUND_INSTANCE_PAUSED;
    QKSoundSaveVoicePosition(s);
    StopVoices(s);
}

void QKSoundPauseAll(int on)
{
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s))
        QKSoundPauseInstance(s, on);
}

void QKSoundSetFrequency(SoundInstance *s, uint32_t frequency)
{
    if (!Live(s)) return;
    s->rate = frequency & 0xffff;
    for (uint32_t slot = 0; slot < QKSOUND_MAX_LISTENERS; slot++)
        if (s->voices[slot] != QKSOUND_NO_VOICE) QKSoundVoiceSetFrequency(s->voices[slot], s->rate);
}

void QKSoundSetVolume(SoundInstance *s, float volume)
{
    if (!Live(s)) return;
    if (!(volume < 1.0f))
        volume = 1.0f;  // not a number counts as full
    else if (volume <= 0.0f)
        volume = 0.0f;
    // Voices already playing change at once, while the ranking volume moves to the new value over
    // several updates.
    s->volume = volume;
    for (uint32_t slot = 0; slot < QKSOUND_MAX_LISTENERS; slot++)
        if (s->voices[slot] != QKSOUND_NO_VOICE) QKSoundVoiceSetVolume(s->voices[slot], InstanceVolume(s));
}

void QKSoundSetDistances(SoundInstance *s, float minimum, float maximum)
{
    if (!Live(s)) return;
    s->minDistance = minimum;
    s->maxDistance = maximum;
    if (!(s->flags & SOUND_INSTANCE_3D)) return;
    for (uint32_t slot = 0; slot < QKSOUND_MAX_LISTENERS; slot++)
        if (s->voices[slot] != QKSOUND_NO_VOICE) QKSoundVoiceSetDistances(s->voices[slot], minimum, maximum);
}

void QKSoundSetPosition(SoundInstance *s, const QKVector *position)
{
    if (!Live(s) || !position) return;
    s->ownPosition = *position;
    // From here on the owner is no longer asked for position or velocity. A playing voice moves at
    // the next QKSoundUpdateVoices.
    s->flags |= SOUND_INSTANCE_OWN_POSITION;
}

// Changes only how the sound ranks when voices are shared out, not how loud it plays.
void QKSoundSetGain(SoundInstance *s, float factor)
{
    if (Live(s)) s->gainFactor = factor;
}

// --- The frame --------------------------------------------------------------------------------

void QKSoundUpdateGains(SoundInstance *s)
{
    const QKVector *p = InstancePosition(s);
    // The first update takes the volume whole, so a new sound does not have to climb from 0 before
    // it can win a voice.
    if (!(s->flags & SOUND_INSTANCE_SMOOTHED)) {
        s->smoothedVolume = s->volume;
        s->flags |= SOUND_INSTANCE_SMOOTHED;
    } else {
        s->smoothedVolume = s->smoothedVolume - s->smoothedVolume * kSmoothing + s->volume * kSmoothing;
    }
    float m2 = s->minDistance * s->minDistance;
    float w = s->maxDistance - s->minDistance;
    float w2 = w * w;
    for (uint32_t place = 0; place < sActiveCount; place++) {
        const QKMatrix &m = sActive[place]->matrix;
        float dx = p->x - m.m[3][0], dy = p->y - m.m[3][1], dz = p->z - m.m[3][2];
        float d2 = dx * dx + dy * dy + dz * dz;
        float gain = 0.0f;
        // Inside the minimum distance the gain runs from 2 at the listener to 1 at the edge;
        // beyond it falls with the squared distance. With minimum 1000 and maximum 3000, a sound
        // 2000 away gets 1 - 3000000 / 4000000 = 0.25. Neither division can be by zero: a zero m2
        // fails this test, and a zero w2 is caught below.
        if (d2 < m2)
            gain = 2.0f - d2 / m2;
        else if (d2 - m2 <= w2)
            gain = w2 > 0.0f ? 1.0f - (d2 - m2) / w2 : 1.0f;
        gain = gain * s->smoothedVolume * s->gainFactor;
        if (s->voices[place] != QKSOUND_NO_VOICE) gain *= kPlayingBonus;
        s->gains[place] = gain;
    }
}

static bool IsNewest(const SoundInstance *s)
{
    if (!(QKSoundBankFlags(s->bank, s->entry) & SOUND_ENTRY_NEWEST_ONLY)) return true;
    return QKSoundBankGetNewest(s->bank, s->entry) == s;
}

static bool HasVoice(const SoundInstance *s)
{
    // A 2D sound does not depend on listeners and uses slot 0 only.
    if (!(s->flags & SOUND_INSTANCE_3D)) return s->voices[0] != QKSOUND_NO_VOICE;
    for (uint16_t v : s->voices)
        if (v != QKSOUND_NO_VOICE) return true;
    return false;
}

// One flag bit for each listener place. QKSoundUpdate sets it on pairs that keep their voice and
// clears it again in the same update, so no mark is left for the next one.
static uint16_t KeepMark(uint32_t place) { return uint16_t(SOUND_INSTANCE_KEEP << place); }

// Ends every one-shot that is not paused and has no voice.
static void EndVoiceless()
{
    EndList list;
    list.count = 0;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s)) {
        if (s->flags & SOUND_INSTANCE_PAUSED) continue;
        // A loop without a voice stays alive and waits until a later update finds it one.
        if (s->params->flags & SOUND_LOOP) continue;
        if (!HasVoice(s)) AddToList(&list, s);
    }
    EndAll(&list);
}

void QKSoundUpdate()
{
    QKSoundResetCandidates();
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s)) {
        if (s->flags & SOUND_INSTANCE_PAUSED) continue;
        if (!IsNewest(s)) continue;
        if (s->flags & SOUND_INSTANCE_3D) {
            // Skips only this instance, because 2D sounds further down the list must still be
            // collected.
            if (sPairCount >= QKSOUND_MAX_PAIRS) continue;
            QKSoundUpdateGains(s);
            for (uint32_t place = 0; place < sActiveCount && sPairCount < QKSOUND_MAX_PAIRS; place++) {
                sPairs[sPairCount] = {s, place, s->gains[place], sPairCount};
                sPairCount++;
            }
        } else if (sCandidateCount2D < sVoices2D) {
            // 2D sounds are not ranked: the first in the list take the places, so newer ones win.
            sCandidates2D[sCandidateCount2D++] = s;
            if (s->voices[0] != QKSOUND_NO_VOICE) s->flags |= KeepMark(0);
        }
    }

    // Only the places the 3D voices can take need to be in order.
    for (uint32_t k = 0; k < sPairCount; k++) sRanked[k] = &sPairs[k];
    // QKSoundInitVoices holds the 3D count to QKSOUND_MAX_VOICES, so the chosen pairs fit
    // sCandidates3D.
    uint32_t ranked = sPairCount < sVoices3D ? sPairCount : sVoices3D;
    std::partial_sort(sRanked, sRanked + ranked, sRanked + sPairCount, GainBefore);
    for (uint32_t k = 0; k < ranked; k++) {
        SoundPair *p = sRanked[k];
        sCandidates3D[sCandidateCount3D++] = p;
        if (p->instance->voices[p->listener] != QKSOUND_NO_VOICE) p->instance->flags |= KeepMark(p->listener);
    }

    uint32_t total = sVoices3D + sVoices2D;
    // Losing voices are stopped before any new one starts, so that the loops below find them free.
    for (uint32_t i = 0; i < total; i++) {
        SoundVoice *v = &sVoices[i];
        if (!v->instance) continue;
        uint16_t mark = KeepMark(v->listener);
        if (v->instance->flags & mark)
            v->instance->flags &= uint16_t(~mark);
        else
            QKSoundStopVoice(i);
    }

    uint32_t k = 0;
    for (uint32_t i = 0; i < sVoices3D && k < sCandidateCount3D; i++) {
        if (sVoices[i].instance) continue;
        // When a start fails, the same voice is offered to the next candidate. k is not reset
        // between voices, so each candidate is looked at once.
        while (k < sCandidateCount3D) {
            SoundPair *p = sCandidates3D[k++];
            if (p->instance->voices[p->listener] != QKSOUND_NO_VOICE) continue;
            if (QKSoundStartVoice(i, p->instance, p->listener)) break;
        }
    }
    k = 0;
    for (uint32_t i = sVoices3D; i < total && k < sCandidateCount2D; i++) {
        if (sVoices[i].instance) continue;
        while (k < sCandidateCount2D) {
            SoundInstance *s = sCandidates2D[k++];
            if (s->voices[0] != QKSOUND_NO_VOICE) continue;
            if (QKSoundStartVoice(i, s, 0)) break;
        }
    }

    // Runs after the starts, so a one-shot that won no voice ends in the same update and does not
    // come in late.
    EndVoiceless();
}

void QKSoundUpdateVoices()
{
    uint32_t total = sVoices3D + sVoices2D;
    for (uint32_t i = 0; i < total; i++) {
        // Read afresh on every pass: ending an instance stops its voices for all listeners, and
        // its callback may stop other sounds, so a later voice can be empty by the time it is
        // reached.
        SoundInstance *s = sVoices[i].instance;
        if (!s || (s->params->flags & SOUND_LOOP)) continue;
        uint32_t status = 0;
        DSoundBufferGetStatus(sVoices[i].pair->buffer, &status);
        // A one-shot is over when its buffer has run out or the device has taken the voice for
        // another sound. The first of its voices to finish ends the whole instance.
        if (!(status & DSBSTATUS_PLAYING) || (status & DSBSTATUS_TERMINATED)) EndInstance(s);
    }
    for (uint32_t i = 0; i < sVoices3D; i++)
        if (sVoices[i].instance) QKSoundPlaceVoice(i, 1);
}

void QKSoundFrame()
{
    if (!QKSoundIsInitialised()) {
        // Nothing can play: one-shots end at once, with their callbacks,
        // instead of filling the pool.
        EndVoiceless();
        return;
    }
    QKSoundUpdate();
    QKSoundUpdateVoices();
    if (QKSoundGetListener3D()) DSoundListenerCommitDeferredSettings(QKSoundGetListener3D());
    QKSysSetFpuControl();
}

// --- Set-up ----------------------------------------------------------------------------------

void QKSoundInitMixer(const QKSoundConfig *config)
{
    QKSoundInstanceInit(QKSOUND_MAX_INSTANCES, 0);
    // Asks the sound object for its capabilities, so the device must have been started before the
    // mixer.
    QKSoundInitVoices(config);
    QKSoundResetCandidates();
    for (SoundListener &l : sListeners) ResetListener(&l);
    sActiveCount = 0;
    for (uint32_t c = 0; c < QKSOUND_CATEGORIES; c++) sCategories[c] = {1.0f, 1.0f, 1.0f};
}

void QKSoundShutdownMixer()
{
    while (sActiveCount) QKSoundRemoveListener(sActive[sActiveCount - 1]);
    // Must come before the pool is destroyed, since each stopped voice writes to its instance. End
    // callbacks are not called.
    QKSoundFreeVoices();
    QKSoundInstanceShutdown();
}
