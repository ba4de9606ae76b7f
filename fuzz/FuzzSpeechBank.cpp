/*
 * Loads a phrase bank beside a fixed sound bank, says phrases from it with awkward context values,
 * and checks the queue limit and the cleanup. The sound bank is written once per process, while
 * the phrase file is replaced for each input. Session flags and the say hook are saved before the
 * run and put back after it.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSound.h"
#include "game/shell/Session.h"
#include "game/view/Speech.h"
#include "tools/datagen/SoundBankWriter.h"

#include <cstring>

namespace {

// A sound bank of eight short samples, written once for the process.
void StartSpeech()
{
    FuzzStartNullSound();
    static bool written = false;
    if (written) return;
    written = true;
    std::vector<SoundBankSound> sounds;
    // The samples are 5 to 12 values long, so no two have the same length.
    for (uint32_t i = 0; i < 8; i++) sounds.push_back({0, false, 1000, std::vector<int16_t>(5 + i, int16_t(100))});
    DataGenBuffer bank;
    SoundBankBuild(sounds, &bank);
    FuzzWriteFile("Sound/FuzzSpeech.bsw", bank.bytes.data(), bank.bytes.size());
}

}  // namespace

int FuzzSpeechBank(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    StartSpeech();
    FuzzWriteFile("Sound/FuzzSpeech.bsd", data, size);
    FuzzIgnoreFatal ignore;
    // Both counts follow StartSpeech, so the sound module's lasting allocations are already
    // included.
    const uint32_t blocks = QKMemoryGetUsedCount(), files = QKFileGetUsedCount();
    const uint32_t flags = gSessionFlags;
    gSessionFlags |= 0x400;
    gSpeechMute = 0;
    void (*hook)(int32_t, int32_t) = gSpeechSayHook;
    gSpeechSayHook = nullptr;
    if (SpeechLoadBank("Sound\\FuzzSpeech")) {
        // Every phrase in three variants, with context slots that name phrases,
        // drivers, times and numbers (some of them out of range).
        const int32_t context[SPEECH_CONTEXT_SLOTS] = {252, 3, 140, 30, 5, 17, 261, 40, 0, 99, 1240, 100, -7, 999, 1000};
        std::memcpy(gSpeechContext, context, sizeof context);
        // Ids 0 to 299 with three variants make 900 calls, whether or not the bank has such a
        // phrase.
        for (int32_t id = 0; id < 300; id++)
            for (int32_t v = 0; v < 3; v++) {
                SpeechSay(id, v);
                if (SpeechQueueCount() > SPEECH_QUEUE_SIZE) FuzzFail("the speech queue outgrew its 64 entries");
                // Cancelling at ids 0, 7, 14 and so on mixes removals with additions, so the queue
                // is also tried with entries taken out.
                if (id % 7 == 0) SpeechCancel(id);
            }
        SpeechSayAfter(1, 0, SpeechLastUtterance(1));
        SpeechQueuedLength();
        QKSoundFrame();
        SpeechCancel(-1);
        SpeechUnloadBank();
    } else if (SpeechBankName()[0]) {
        FuzzFail("a refused speech bank left its name behind");
    }
    std::memset(gSpeechContext, 0, sizeof gSpeechContext);
    gSpeechSayHook = hook;
    gSessionFlags = flags;
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a speech bank left memory handles behind");
    if (QKFileGetUsedCount() != files) FuzzFail("a speech bank left file descriptors behind");
    return 0;
}
