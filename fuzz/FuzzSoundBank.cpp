/*
 * Loads a sound bank from a file under the data root, queries its entries, plays the first one on
 * the null device and frees the bank. Handle and file counts must then match those taken before
 * the load.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSound.h"
#include "platform/dsound/dsound.h"

// The sound module on the null device, started once for the process.
void FuzzStartNullSound()
{
    static bool started = false;
    if (started) return;
    started = true;
    // Both configurations are static, so the pointers given to the sound module stay valid after
    // this function returns.
    static QKSoundPCConfig pc = {1, 22050};
    static QKSoundConfig config = {&pc, 2, 16};
    DSoundForceNullDevice(1);
    QKSoundInit(&config);
}

int FuzzSoundBank(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    FuzzStartNullSound();
    FuzzWriteFile("Sound/Fuzz.bsw", data, size);
    FuzzIgnoreFatal ignore;
    // Taken after the sound module has started, since what it holds for the whole process is not a
    // leak.
    uint32_t blocks = QKMemoryGetUsedCount(), files = QKFileGetUsedCount();
    SoundBank bank = QKSoundBankLoad("Sound\\Fuzz");
    if (bank != QK_MEMORY_NONE) {
        int32_t count = QKSoundBankCount(bank);
        for (int32_t i = 0; i < count && i < 64; i++) {
            QKSoundBankDuration(bank, uint32_t(i));
            if (!QKSoundBankEntryBuffer(bank, uint32_t(i)))
                FuzzFail("a sound bank entry was accepted without a buffer");
        }
        SoundParams params = {0, 0, 0, nullptr};
        // Entry 0 exists only in a bank that is not empty.
        if (count > 0) {
            QKSoundPlay(QK_NO_OBJECT, bank, 0, &params);
            QKSoundFrame();
        }
        QKSoundBankFree(bank);
    }
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a sound bank left memory handles behind");
    if (QKFileGetUsedCount() != files) FuzzFail("a sound bank left file descriptors behind");
    return 0;
}
