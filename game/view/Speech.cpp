/*
 * Expands a phrase id into sound samples and plays them back to back. A say call sets the
 * insertion point and a new utterance id, then walks the bank's phrase record recursively, putting
 * numbers, times and names from gSpeechContext in place of the substitution ids. The samples found
 * go into a fixed queue, whose head moves out into the playing slot; the end callback of the sound
 * then pulls the next one. The expansion reads bank bytes with few checks of its own, so a bank
 * has to pass SpeechBankCheck before it is installed. Context slots must be filled before the say
 * call, because they are read during it.
 */
#include "game/view/Speech.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSound.h"
#include "game/shell/Language.h"
#include "game/shell/Session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t gSpeechContext[SPEECH_CONTEXT_SLOTS] = {};
uint32_t gSpeechMute = 0;
void (*gSpeechSayHook)(int32_t, int32_t) = nullptr;

namespace {

struct Bank {
    char name[64];
    SoundBank sound = QK_MEMORY_NONE;
    QKMemoryHandle file = QK_MEMORY_NONE;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t phraseCount = 0;
    uint32_t phraseTable = 0;
    uint32_t sampleMap = 0;
};

Bank sBank;
SpeechQueueEntry sQueue[SPEECH_QUEUE_SIZE];
int32_t sCount = 0;
// Where the next sample goes. It advances with each insertion, so the samples of one utterance
// stay in order even when it lands in the middle of the queue.
int32_t sInsert = 0;
// A copy of the entry, since its queue slot is overwritten as soon as it starts to play.
SpeechQueueEntry sPlayingEntry;
SoundInstance *sPlaying = nullptr;
int16_t sUtterance = 0;
// The id the caller asked for, not the nested phrase being expanded, so that cancelling by phrase
// catches all the samples of an utterance.
uint16_t sPhrase = 0;

void SampleFinished(SoundInstance *instance);
const SoundParams kPlayParams = {0, 2, 0, &SampleFinished};

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool Loaded() { return sBank.data != nullptr; }

void StartHead()
{
    if (sCount <= 0 || sPlaying) return;
    sPlayingEntry = sQueue[0];
    // Closes the gap at the front. sInsert is an index into the same array, so it moves down with
    // the entries below.
    std::memmove(&sQueue[0], &sQueue[1], sizeof(sQueue[0]) * size_t(sCount - 1));
    sCount--;
    if (sInsert > 0) sInsert--;
    sPlaying = QKSoundPlay(QK_NO_OBJECT, sBank.sound, sPlayingEntry.sample, &kPlayParams);
}

void SampleFinished(SoundInstance *instance)
{
    // Ignores the end of a sound that is no longer the current one, such as one StopPlaying has
    // already let go.
    if (instance != sPlaying) return;
    sPlaying = nullptr;
    StartHead();
}

void StopPlaying()
{
    if (!sPlaying) return;
    SoundInstance *s = sPlaying;
    // Cleared before the stop: should stopping the sound run SampleFinished, the instance no
    // longer matches and the next sample is not started from inside the stop.
    sPlaying = nullptr;
    QKSoundStop(s);
}

void Queue(uint16_t sample)
{
    // A full queue drops the sample, so a long phrase can lose its tail. The check also keeps the
    // shift below inside the array.
    if (sCount >= int32_t(SPEECH_QUEUE_SIZE)) return;
    if (sInsert < 0 || sInsert > sCount) sInsert = sCount;
    // With 3 entries and sInsert 1, entries 1 and 2 move to 2 and 3, the new one takes 1, and
    // sInsert becomes 2 for the sample that follows.
    std::memmove(&sQueue[sInsert + 1], &sQueue[sInsert], sizeof(sQueue[0]) * size_t(sCount - sInsert));
    sQueue[sInsert] = {sample, sPhrase, sUtterance, gQKCurrentTime, QKSoundBankDuration(sBank.sound, sample)};
    sInsert++;
    sCount++;
}

// The record's variant table ends where its first choice block begins.
uint32_t TableLength(const uint8_t *data, uint32_t size, uint32_t record)
{
    uint32_t end = 256;
    for (uint32_t v = 0; v < end; v++) {
        if (record + v >= size) return v;
        uint8_t off = data[record + v];
        if (off != 0 && off < end) end = off;
    }
    return end;
}

void SayPhrase(int32_t id, int32_t variant, uint32_t depth);

uint32_t DriverPhrase(int32_t d) { return d < 17 ? 0 : uint32_t(d - 17); }

// Builds 1 to 999 from hundreds, tens and units phrases; anything else is silent. With 342,
// language 0 says 100, 92, 102, and other languages except 3 put the joining phrase 110 after the
// hundreds. Language 3 puts the units before the tens: 100, 72, 110, 92. Remainders from 1 to 19
// have phrases of their own, from 71 to 89.
void SayNumber(int32_t n, int32_t variant, uint32_t depth)
{
    if (n <= 0 || n > 999) return;
    const int32_t h = n / 100, r = n % 100, t = r / 10, u = r % 10;
    if (gLanguage != 3) {
        if (h > 0) {
            SayPhrase(97 + h, variant, depth);
            if (gLanguage != 0 && r > 0) SayPhrase(110, variant, depth);
        }
        if (r > 19) {
            SayPhrase(88 + t, variant, depth);
            if (u > 0) SayPhrase(100 + u, variant, depth);
        } else if (r > 0) {
            SayPhrase(70 + r, variant, depth);
        }
    } else {
        if (h > 0) SayPhrase(97 + h, variant, depth);
        if (r > 19) {
            SayPhrase(70 + u, variant, depth);
            if (u > 0) SayPhrase(110, variant, depth);
            SayPhrase(88 + t, variant, depth);
        } else if (r > 0) {
            SayPhrase(70 + r, variant, depth);
        }
    }
}

// Says a time in milliseconds, rounded to tenths of a second. 3450 becomes 35 tenths and is said
// as 73, 144, 75, 146. From ten seconds up the tenths are dropped: 12340 gives 12 and phrase 146.
void SayTime(int32_t v, int32_t variant, uint32_t depth)
{
    if (v < 0) return;
    // Widened to 64 bits because adding 50 to a value near the int32_t limit would overflow. The
    // rounding can carry into a full second: 950 gives 10 tenths, so it is said as one second.
    const int64_t k = (int64_t(v) + 50) / 100;
    const int64_t s = k / 10, d = k % 10;
    if (s >= 1) {
        if (s > 999) return;
        SayNumber(int32_t(s), variant, depth);
        if (s == 1 && d == 0) {
            SayPhrase(145, variant, depth);
        } else if (s >= 2 && (d == 0 || s >= 10)) {
            SayPhrase(146, variant, depth);
        } else {
            SayPhrase(144, variant, depth);
            SayNumber(int32_t(d), variant, depth);
            SayPhrase(146, variant, depth);
        }
    } else {
        // Below a second the tenths are said directly, with their own phrase for zero, because
        // SayNumber is silent for 0. A single tenth skips the number and uses phrase 148 instead.
        if (d != 1) SayPhrase(int32_t(70 + d), variant, depth);
        SayPhrase(d != 1 ? 149 : 148, variant, depth);
        SayPhrase(147, variant, depth);
    }
}

// Resolves substitution ids, picks one of the variant's choices, then queues its samples and
// recurses into its nested phrases. Bad ids, variants and depths are silent rather than errors.
// The depth limit is what stops phrases that refer to each other.
void SayPhrase(int32_t id, int32_t variant, uint32_t depth)
{
    if (depth >= SPEECH_MAX_DEPTH || !Loaded()) return;
    // A slot may name another substitution; a chain longer than the table
    // is a cycle.
    for (uint32_t steps = 0; id >= 250 && id <= 266 && id != 264; steps++) {
        if (steps > 17) return;
        switch (id) {
        case 250: id = 154; break;
        case 251: id = gSpeechContext[SPEECH_SLOT_POSITION] + 111; break;
        case 265: id = gSpeechContext[SPEECH_SLOT_VALUE] + 111; break;
        case 252: id = gSpeechContext[SPEECH_SLOT_PHRASE]; break;
        case 253: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER1])); break;
        case 254: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER2])); break;
        case 255: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER3])); break;
        case 262: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER4])); break;
        case 263: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER5])); break;
        case 266: id = int32_t(DriverPhrase(gSpeechContext[SPEECH_SLOT_DRIVER6])); break;
        case 261: {
            const int32_t d = gSpeechContext[SPEECH_SLOT_DRIVER_PAIR];
            // Says the first half of the pair here; the loop then carries on with the slot's raw
            // value as the id of the second half.
            SayPhrase(int32_t(DriverPhrase(d)), variant, depth + 1);
            id = d;
            break;
        }
        case 256: SayTime(gSpeechContext[SPEECH_SLOT_TIME1], variant, depth + 1); return;
        case 257: SayTime(gSpeechContext[SPEECH_SLOT_TIME2], variant, depth + 1); return;
        case 258: SayTime(gSpeechContext[SPEECH_SLOT_TIME3], variant, depth + 1); return;
        case 259: SayNumber(gSpeechContext[SPEECH_SLOT_COUNT], variant, depth + 1); return;
        default: SayNumber(gSpeechContext[SPEECH_SLOT_NUMBER], variant, depth + 1); return;  // 260
        }
    }
    // Checked after the substitution, since a context slot can hold any value.
    if (id < 0 || uint32_t(id) >= sBank.phraseCount || variant < 0) return;
    const uint8_t *data = sBank.data;
    const uint32_t record = U32(data + sBank.phraseTable + 4 * uint32_t(id));
    if (uint32_t(variant) >= TableLength(data, sBank.size, record)) return;
    const uint32_t off = data[record + uint32_t(variant)];
    if (off == 0) return;
    const uint8_t *block = data + record + off;
    const uint16_t c = U16(block);
    if (c == 0) return;
    // A single choice doesn't draw a random number, so it leaves the rand sequence where it was.
    const uint16_t choice = c == 1 ? U16(block + 2) : U16(block + 2 + 2 * (uint32_t(std::rand()) % c));
    // The walk has no bound of its own: SpeechBankCheck has made sure that each list a choice can
    // start ends inside the file.
    for (const uint8_t *item = data + sBank.sampleMap + 2 * uint32_t(choice);; item += 2) {
        const uint16_t v = U16(item);
        // Tested before the sample bit, because the end mark 0xffff has that bit set too and would
        // otherwise be queued as sample 0x7fff.
        if (v == SPEECH_LIST_END) break;
        if (v & SPEECH_ITEM_SAMPLE)
            Queue(uint16_t(v & 0x7fff));
        else
            SayPhrase(v, variant, depth + 1);
    }
}

bool Allowed()
{
    if (gSpeechMute || !(gSessionFlags & 0x400)) return false;
    return true;
}

int16_t Say(int32_t phrase, int32_t variant, int32_t insertAt)
{
    if (!Allowed()) return 0;
    // Runs before the bank test, so that requests are recorded even with no bank loaded.
    if (gSpeechSayHook) gSpeechSayHook(phrase, variant);
    if (!Loaded()) return 0;
    // Counts through uint16_t so that 32767 wraps to -32768 without signed overflow; ids can
    // therefore be negative. After -1 comes 1, as 0 means refused.
    sUtterance = int16_t(uint16_t(sUtterance) + 1);
    if (sUtterance == 0) sUtterance = 1;
    sPhrase = uint16_t(phrase);
    sInsert = insertAt < 0 ? sCount : insertAt;
    SayPhrase(phrase, variant, 0);
    // Started after the expansion. If nothing was playing, the first sample leaves the queue at
    // once, and the queue queries no longer see it.
    StartHead();
    return sUtterance;
}

void Fail(char *error, size_t errorSize, const char *file, const char *field)
{
    std::snprintf(error, errorSize, "Speech: \"%s\" is malformed: %s.", file, field);
}

}  // namespace

void SpeechInit() {}
void SpeechFrame() {}
void SpeechShutdown() { SpeechUnloadBank(); }

// Proves what SayPhrase relies on when it reads without bounds checks: tables, choice blocks and
// lists lie inside the file, and sample indices exist in the sound bank. Nested phrase ids are not
// checked, as SayPhrase rejects bad ones itself.
int SpeechBankCheck(const uint8_t *data, size_t size, uint32_t sampleCount, const char *file, char *error,
                    size_t errorSize)
{
    if (size < SPEECH_HEADER_SIZE || size > 0x7fffffffu) return Fail(error, errorSize, file, "the header"), 0;
    const uint32_t n = U32(data + 4), table = U32(data + 8), map = U32(data + 12);
    const uint64_t fileSize = size;
    // Done in 64 bits, because four times a huge count would wrap in 32 bits and pass.
    if (table < SPEECH_HEADER_SIZE || uint64_t(table) + 4ull * n > fileSize)
        return Fail(error, errorSize, file, "the phrase count or the phrase table offset"), 0;
    if (map < SPEECH_HEADER_SIZE || map > fileSize || (fileSize - map) % 2)
        return Fail(error, errorSize, file, "the sample map offset"), 0;
    // Choices count 16-bit items, not bytes: a 100-byte file with its map at 60 has 20 items, so
    // 19 is the last valid choice.
    const uint32_t mapItems = uint32_t((fileSize - map) / 2);
    for (uint32_t id = 0; id < n; id++) {
        const uint32_t record = U32(data + table + 4 * id);
        char what[96];
        std::snprintf(what, sizeof what, "the offset of phrase %u", id);
        if (record >= fileSize) return Fail(error, errorSize, file, what), 0;
        // The same length rule as in SayPhrase, so the variants checked are the ones that can be
        // said.
        const uint32_t length = TableLength(data, uint32_t(size), record);
        for (uint32_t v = 0; v < length; v++) {
            const uint32_t off = data[record + v];
            if (off == 0) continue;
            const uint64_t block = uint64_t(record) + off;
            std::snprintf(what, sizeof what, "the choice count of phrase %u variant %u", id, v);
            if (block + 2 > fileSize) return Fail(error, errorSize, file, what), 0;
            const uint32_t c = U16(data + block);
            if (block + 2 + 2ull * c > fileSize) return Fail(error, errorSize, file, what), 0;
            for (uint32_t k = 0; k < c; k++) {
                const uint32_t choice = U16(data + block + 2 + 2 * k);
                std::snprintf(what, sizeof what, "choice %u of phrase %u variant %u", k, id, v);
                if (choice >= mapItems) return Fail(error, errorSize, file, what), 0;
                uint32_t i = choice;
                for (; i < mapItems; i++) {
                    const uint16_t item = U16(data + map + 2 * i);
                    if (item == SPEECH_LIST_END) break;
                    if ((item & SPEECH_ITEM_SAMPLE) && (item & 0x7fffu) >= sampleCount) {
                        std::snprintf(what, sizeof what, "the sample index of map item %u (the sound bank has %u)", i,
                                      sampleCount);
                        return Fail(error, errorSize, file, what), 0;
                    }
                }
                // The list ran off the end of the file without meeting its end mark.
                if (i >= mapItems) {
                    std::snprintf(what, sizeof what, "the list end of map item %u", choice);
                    return Fail(error, errorSize, file, what), 0;
                }
            }
        }
    }
    return 1;
}

int SpeechLoadBank(const char *name)
{
    if (Loaded() && std::strcmp(sBank.name, name) == 0) return 1;
    // The old bank goes before the new one is tried, so a failed load leaves speech without a
    // bank. Each failure below frees what was acquired so far.
    SpeechUnloadBank();

    SoundBank sound = QKSoundBankLoad(name);
    if (sound == QK_MEMORY_NONE) {
        QKDebugPrint("Speech: the sound bank \"%s.bsw\" is missing or malformed; no speech.", name);
        return 0;
    }
    char file[QK_FILE_NAME_SIZE];
    std::snprintf(file, sizeof file, "%s.bsd", name);
    QKFileDescriptor fd = QKFileOpenOnce(file);
    if (!QKFileExists(fd)) {
        QKFileClose(fd);
        QKSoundBankFree(sound);
        QKDebugPrint("Speech: the phrase bank \"%s\" is missing; no speech.", file);
        return 0;
    }
    QKMemoryHandle handle = QKFileLoad(fd);
    if (handle == QK_MEMORY_NONE) {
        QKSoundBankFree(sound);
        return 0;
    }
    // The size and contents are read only after this wait.
    QKFileWaitLoaded(handle);
    const uint8_t *data = static_cast<const uint8_t *>(QKMemoryGetPointer(handle));
    const uint32_t size = QKMemoryGetSize(handle);
    const int32_t samples = QKSoundBankCount(sound);
    char error[256];
    if (!SpeechBankCheck(data, size, samples < 0 ? 0 : uint32_t(samples), file, error, sizeof error)) {
        QKDebugPrint("%s", error);
        QKMemoryFree(handle);
        QKSoundBankFree(sound);
        return 0;
    }
    // Installed after the check has passed; setting data is what makes Loaded() true.
    std::snprintf(sBank.name, sizeof sBank.name, "%s", name);
    sBank.sound = sound;
    sBank.file = handle;
    sBank.data = data;
    sBank.size = size;
    sBank.phraseCount = U32(data + 4);
    sBank.phraseTable = U32(data + 8);
    sBank.sampleMap = U32(data + 12);
    sCount = sInsert = 0;
    return 1;
}

void SpeechUnloadBank()
{
    if (!Loaded()) return;
    // Emptied before the stop so that nothing is left to start, and the sound is stopped before
    // its bank is freed.
    sCount = sInsert = 0;
    StopPlaying();
    QKSoundBankFree(sBank.sound);
    QKMemoryFree(sBank.file);
    sBank = Bank{};
}

const char *SpeechBankName() { return Loaded() ? sBank.name : ""; }

int16_t SpeechSay(int32_t phrase, int32_t variant) { return Say(phrase, variant, -1); }

int16_t SpeechSayAfter(int32_t phrase, int32_t variant, int16_t utterance)
{
    // If the utterance has no queued sample left, for instance because its last one is playing,
    // this stays -1 and the phrase goes to the back.
    int32_t at = -1;
    for (int32_t i = 0; i < sCount; i++)
        if (sQueue[i].utterance == utterance) at = i + 1;
    return Say(phrase, variant, at);
}

void SpeechCancel(int32_t phrase)
{
    if (phrase == -1) {
        sCount = sInsert = 0;
        StopPlaying();
        return;
    }
    if (sPlaying && sPlayingEntry.phrase == uint16_t(phrase)) StopPlaying();
    int32_t kept = 0;
    // Compacts in place; kept never passes i, so no entry is overwritten before it is read.
    for (int32_t i = 0; i < sCount; i++)
        if (sQueue[i].phrase != uint16_t(phrase)) sQueue[kept++] = sQueue[i];
    sCount = kept;
    if (sInsert > sCount) sInsert = sCount;
    // StopPlaying starts nothing itself, so the first surviving entry is started here.
    if (Loaded()) StartHead();
}

// Counts changes of utterance among the phrase's entries, skipping other phrases: utterances 4, 4,
// 5 give 2.
uint32_t SpeechCountUtterances(int32_t phrase)
{
    uint32_t runs = 0;
    bool any = false;
    int16_t last = 0;
    for (int32_t i = 0; i < sCount; i++) {
        if (sQueue[i].phrase != uint16_t(phrase)) continue;
        if (!any || sQueue[i].utterance != last) runs++;
        any = true;
        last = sQueue[i].utterance;
    }
    return runs;
}

int16_t SpeechLastUtterance(int32_t phrase)
{
    int16_t last = 0;
    for (int32_t i = 0; i < sCount; i++)
        if (sQueue[i].phrase == uint16_t(phrase)) last = sQueue[i].utterance;
    return last;
}

uint32_t SpeechQueuedLength()
{
    uint32_t total = 0;
    for (int32_t i = 0; i < sCount; i++) total += sQueue[i].duration;
    return total;
}

uint32_t SpeechIsQueued(int16_t utterance)
{
    for (int32_t i = 0; i < sCount; i++)
        if (sQueue[i].utterance == utterance) return i == 0 ? 1 : 2;
    return 0;
}

uint32_t SpeechQueueCount() { return uint32_t(sCount); }
// Points into the live queue, where the entries shift on each start, insertion or cancel, so don't
// keep it.
const SpeechQueueEntry *SpeechQueueAt(uint32_t i) { return i < uint32_t(sCount) ? &sQueue[i] : nullptr; }
const SpeechQueueEntry *SpeechPlaying() { return sPlaying ? &sPlayingEntry : nullptr; }
void SpeechSetUtteranceCounter(int16_t counter) { sUtterance = counter; }
