// The "Track Sounds" section of the track data: looping sound sources of
// the global bank "Sound\GlobSnd" placed round the track, played while the
// session's "TrackSound" object lives.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKSoundInstance.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TRACKSOUNDS_HEADER = 8,
    TRACKSOUND_SOURCE = 48,
};

// 48 bytes as the file holds them. The instance word stays 0: the playing
// instances are kept beside the section.
struct TrackSoundSource {
    uint8_t unused0;
    uint8_t notStarted;   // nonzero: not started with the others
    uint16_t entry;       // of the global bank
    uint32_t instance;
    uint32_t unused8[2];
    float position[3];
    float minDistance;    // x 10000
    uint32_t unused32[3];
    float maxDistance;    // x 10000
};
static_assert(sizeof(TrackSoundSource) == TRACKSOUND_SOURCE, "a track sound source is 48 bytes");

// The installed section, null when none is.
extern const uint8_t *gTrackSounds;
// Class "TrackSound": created, it starts every source; destroyed, it stops
// them.
extern QKGameObjectClass gTrackSoundClass;

// Stops every playing source first; null leaves no section.
int32_t TrackSoundSectionHandler(uint8_t *section, uint32_t bytes);
bool TrackSoundSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
void TrackSoundSetSection(uint8_t *section, uint32_t bytes);

uint32_t TrackSoundCount();
const TrackSoundSource *TrackSoundGet(uint32_t i);
// Source i's playing instance, or null.
SoundInstance *TrackSoundInstance(uint32_t i);

// Plays source i looping at its place; an entry the bank does not hold is
// not started.
void TrackSoundStart(uint32_t i);
// Stops source i's instance, if it has one.
void TrackSoundStop(uint32_t i);
void TrackSoundStartAll();
void TrackSoundStopAll();
