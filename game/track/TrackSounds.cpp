/*
 * Checks and installs the track section that lists looping sound sources, then starts and stops
 * one sound per source. Installing points sSources into the caller's memory without copying it, so
 * the section must outlive its use here, and sizes sPlaying to match, so that index i means the
 * same source in both. Creating a "TrackSound" object starts the sources not flagged notStarted,
 * and destroying it stops whatever still plays. The other functions reach a playing instance
 * through TrackSoundInstance, which drops stale ones.
 */
#include "game/track/TrackSounds.h"

#include "engine/QKDebug.h"
#include "engine/QKSound.h"
#include "game/track/TrackData.h"
#include "game/track/TrackStubs.h"
#include "platform/crt/crt_rand.h"

#include <cstdio>
#include <cstring>
#include <vector>

const uint8_t *gTrackSounds = nullptr;

static const TrackSoundSource *sSources = nullptr;
static uint32_t sCount = 0;

// The playing instance of each source, with the serial it had when started
// so that a record the sound module has since reused is never stopped.
struct Playing {
    // Null while the source has not been started or after it was stopped.
    SoundInstance *instance;
    uint32_t serial;
};
static std::vector<Playing> sPlaying;

static const SoundParams kLoop = {SOUND_LOOP, 0, 0, nullptr};

static void Create(QKGameObject *, uint32_t) { TrackSoundStartAll(); }
static void Destroy(QKGameObject *) { TrackSoundStopAll(); }
static uint32_t Save(QKGameObject *, uint8_t *) { return 0; }

QKGameObjectClass gTrackSoundClass = {
    0x20, QKCLASS_UNREGISTERED, nullptr, nullptr, Create, Destroy, Save, nullptr, nullptr, nullptr, 40,
    "TrackSound", 0,
};

bool TrackSoundSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < TRACKSOUNDS_HEADER) {
        std::snprintf(why, whySize, "%u bytes, its header needs %u", bytes, TRACKSOUNDS_HEADER);
        return false;
    }
    int32_t count;
    uint32_t offset;
    std::memcpy(&count, section, 4);
    std::memcpy(&offset, section + 4, 4);
    if (count < 0) {
        std::snprintf(why, whySize, "the number of sources is %d", count);
        return false;
    }
    return TrackDataArrayFits(bytes, TRACKSOUNDS_HEADER, uint32_t(count), offset, TRACKSOUND_SOURCE, 4, "sources",
                              why, whySize);
}

void TrackSoundSetSection(uint8_t *section, uint32_t bytes)
{
    // This has to come before sPlaying is reassigned below, because those records are the only way
    // here to reach the running instances.
    TrackSoundStopAll();
    char why[160];
    // A section that fails the check is treated like null: no sources, and the text in why is
    // dropped.
    if (!section || !TrackSoundSectionCheck(section, bytes, why, sizeof why)) {
        gTrackSounds = nullptr;
        sSources = nullptr;
        sCount = 0;
    } else {
        gTrackSounds = section;
        int32_t count;
        uint32_t offset;
        std::memcpy(&count, section, 4);
        std::memcpy(&offset, section + 4, 4);
        sSources = reinterpret_cast<const TrackSoundSource *>(section + offset);
        sCount = uint32_t(count);
    }
    sPlaying.assign(sCount, Playing{nullptr, 0});
}

int32_t TrackSoundSectionHandler(uint8_t *section, uint32_t bytes)
{
    TrackSoundSetSection(section, bytes);
    return 0;
}

uint32_t TrackSoundCount() { return sCount; }
const TrackSoundSource *TrackSoundGet(uint32_t i) { return i < sCount ? &sSources[i] : nullptr; }

SoundInstance *TrackSoundInstance(uint32_t i)
{
    if (i >= sPlaying.size() || !sPlaying[i].instance) return nullptr;
    const Playing &p = sPlaying[i];
    // A matching serial alone is not enough: an instance whose bank is gone counts as not playing
    // too.
    return p.instance->serial == p.serial && p.instance->bank != QK_MEMORY_NONE ? p.instance : nullptr;
}

// Starts source i; false when its entry is not in the bank.
static bool Start(uint32_t i)
{
    // True here means "nothing to report". A source that already plays is left alone, so starting
    // twice never layers a second loop over the first.
    if (i >= sCount || TrackSoundInstance(i)) return true;
    const TrackSoundSource &s = sSources[i];
    const SoundBank bank = gGlobalSoundBank;
    if (bank == QK_MEMORY_NONE || int32_t(s.entry) >= QKSoundBankCount(bank)) return false;
    SoundInstance *instance = QKSoundPlay(QK_NO_OBJECT, bank, s.entry, &kLoop);
    // The entry exists but no instance was given, so this is not counted as missing. The record
    // stays empty and a later start tries again.
    if (!instance) return true;
    sPlaying[i] = {instance, instance->serial};
    // The section holds distances in units of 10000, so a minDistance of 2.5 is passed on as
    // 25000.
    QKSoundSetDistances(instance, s.minDistance * 10000.0f, s.maxDistance * 10000.0f);
    const QKVector at = {s.position[0], s.position[1], s.position[2], 1.0f};
    QKSoundSetPosition(instance, &at);
    QKSoundSetGain(instance, 4.0f);
    // Adds 0 to 255 to the entry's own rate, so sources sharing an entry seldom run at exactly the
    // same rate.
    QKSoundSetFrequency(instance, QKSoundBankRate(bank, s.entry) + uint32_t(CrtRand() & 255));
    return true;
}

void TrackSoundStart(uint32_t i)
{
    // Start fails only for i below sCount, which keeps the sSources read in the message in range.
    if (!Start(i))
        QKDebugPrint("TrackSound: Source %u plays entry %u, which \"Sound\\GlobSnd\" does not hold.", i,
                     sSources[i].entry);
}

void TrackSoundStop(uint32_t i)
{
    SoundInstance *instance = TrackSoundInstance(i);
    if (instance) QKSoundStop(instance);
    // Cleared even when the instance was stale, so the old pointer is not looked at again.
    if (i < sPlaying.size()) sPlaying[i] = {nullptr, 0};
}

void TrackSoundStartAll()
{
    // Missing entries are counted to give one message for the whole track instead of one per
    // source.
    uint32_t missing = 0;
    for (uint32_t i = 0; i < sCount; i++)
        if (!sSources[i].notStarted && !Start(i)) missing++;
    if (missing)
        QKDebugPrint("TrackSound: %u sources play entries that \"Sound\\GlobSnd\" does not hold.", missing);
}

void TrackSoundStopAll()
{
    for (uint32_t i = 0; i < sPlaying.size(); i++) TrackSoundStop(i);
}
