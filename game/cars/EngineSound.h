// A car's engine note: three looping voices of the car sound bank, owned by
// the car's object so the sound layer places them at the car, pitched by the
// engine's revolutions and mixed by the throttle, and backfire pops when the
// throttle is lifted after running hard.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKSoundInstance.h"

#include <cstdint>

enum : uint32_t {
    ENGINE_SOUND_VOICES = 3,
    ENGINE_SOUND_POP = 3,            // bank entries 3 and 4: the two pops
    ENGINE_SOUND_HZ_PER_REV = 250,
    ENGINE_SOUND_MIN_HZ = 100,       // a sound instance keeps its rate in 16 bits
    ENGINE_SOUND_MAX_HZ = 65535,
};

struct EngineSoundVoices {
    SoundInstance *voice[ENGINE_SOUND_VOICES];  // bank entries 0, 1, 2; null none
    float backfirePotential;                     // 0..1
};

void EngineSoundClear(EngineSoundVoices *voices);
// Starts each voice that is none, owned by the car object, silent and looping.
void EngineSoundStart(EngineSoundVoices *voices, const QKGameObject *car, SoundBank bank);
void EngineSoundStop(EngineSoundVoices *voices);
// Once per drawn frame for a listed car: revolutions per second (at least
// 10), throttle 0..1, the car's index and whether the volumes are kept (the
// engine at its rev limit).
void EngineSoundUpdate(EngineSoundVoices *voices, const QKGameObject *car, float revsPerSecond, float throttle,
                       int32_t carIndex, bool keepVolume);
