#include "game/cars/EngineSound.h"

#include "game/cars/CarRecordStubs.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

static const SoundParams kVoiceParams = {SOUND_LOOP | SOUND_START_SILENT, 0, 0, nullptr};
static const SoundParams kPopParams = {0, 0, 0, nullptr};
// The backfire draws come from a sequence of their own: the note is driven
// from the draw, as often as frames are drawn, and the game's shared
// sequence (contacts, damage, the AI) must not depend on the frame rate.
static uint32_t sBackfireSeed = 1;

// The throttle above which the engine builds up backfire potential.
static constexpr float kBackfireThrottle = 0.8f;

void EngineSoundClear(EngineSoundVoices *voices)
{
    // All three: a voice left over from an earlier record would otherwise
    // keep voice 2 from starting (or be stopped twice).
    for (SoundInstance *&v : voices->voice) v = nullptr;
}

void EngineSoundStart(EngineSoundVoices *voices, const QKGameObject *car, SoundBank bank)
{
    for (uint32_t i = 0; i < ENGINE_SOUND_VOICES; i++)
        if (!voices->voice[i]) voices->voice[i] = QKSoundPlay(car->handle, bank, i, &kVoiceParams);
}

void EngineSoundStop(EngineSoundVoices *voices)
{
    for (SoundInstance *&v : voices->voice)
        if (v) {
            QKSoundStop(v);
            v = nullptr;
        }
}

void EngineSoundUpdate(EngineSoundVoices *voices, const QKGameObject *car, float revsPerSecond, float throttle,
                       int32_t carIndex, bool keepVolume)
{
    if (!voices->voice[0]) return;
    const bool viewed = carIndex == gViewedDriver;

    // A sound instance keeps 16 bits of rate: past 262 revolutions per second
    // the note would wrap low, so it is held at the top.
    float hz = revsPerSecond * float(ENGINE_SOUND_HZ_PER_REV);
    uint32_t rate = hz >= float(ENGINE_SOUND_MAX_HZ) ? ENGINE_SOUND_MAX_HZ
                    : hz <= float(ENGINE_SOUND_MIN_HZ) ? ENGINE_SOUND_MIN_HZ
                                                       : uint32_t(hz);
    QKSoundSetFrequency(voices->voice[0], rate);
    if (voices->voice[1]) QKSoundSetFrequency(voices->voice[1], rate);

    if (!keepVolume) {
        QKSoundSetVolume(voices->voice[0], (throttle * 0.3f + 0.7f) * 0.8f);
        float upper = viewed ? throttle * 0.784f : 0.0f;
        if (voices->voice[1]) QKSoundSetVolume(voices->voice[1], upper);
        if (voices->voice[2]) QKSoundSetVolume(voices->voice[2], upper);
    }

    float &potential = voices->backfirePotential;
    if (throttle > kBackfireThrottle) {
        potential += (throttle - kBackfireThrottle) * revsPerSecond * 0.0005f;
        if (potential > 1.0f) potential = 1.0f;
    } else if (potential < 0.2f) {
        potential -= (kBackfireThrottle - throttle) * 0.005f;
        if (potential < 0.0f) potential = 0.0f;
    } else {
        int32_t r = CrtRandNext(&sBackfireSeed) & 0xff;
        if (throttle * 80.0f + 192.0f < float(r)) {
            potential -= 0.2f;
            if (viewed) {
                uint32_t entry = ENGINE_SOUND_POP + uint32_t(CrtRandNext(&sBackfireSeed) & 1);
                QKSoundPlay(car->handle, voices->voice[0]->bank, entry, &kPopParams);
            }
        }
    }
}
