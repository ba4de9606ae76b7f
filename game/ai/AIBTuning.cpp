/*
 * Keeps the AI tuning words in one heap block that the accessors read. Loading fills the block
 * with defaults first, then reads the file, lifts an older layout to the current one in a scratch
 * copy, checks that copy and copies it over the defaults once it has passed. Any refusal on the
 * way therefore leaves the defaults in force and a message in sRefusal. Before loading and after
 * freeing, the number accessors give 0 and the word pointer is null.
 */
#include "game/ai/AIBTuning.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

static const char kTuningFile[] = "Misc\\AIB.dat";

static QKMemoryHandle sTuningHandle = QK_MEMORY_NONE;
// Points into the memory of sTuningHandle, so the two are set and cleared together.
static uint32_t *sTuning = nullptr;
static char sRefusal[160];

// The block of a missing file. Words 17 to 20 have no original value: 17 is
// read by nothing; 18 to 20 weigh the lane choice (a lane's move, the change
// from the last think's lane, obstacles and bounds), set so that a faster car
// takes a lane past a slower one rather than braking behind it.
static void FillDefaults(uint32_t *w)
{
    static const float kFloats[AIB_TUNING_WORDS] = {
        0, 0, 1644999.875f, 47000, 4000, 5000, 42000, 2585000, 47000, 4000, 8000, 20000, 8000, 4000,
        90, 0.02f, 160, 0, 20, 10, 60, 1.0f, 1.0f, 0, 0, 0, 0, 0, 0,
        10000, 42000, 2585000, 47000, 10000, 15000, 30000, 8000, 4000};
    static const int32_t kStops[6] = {10, 50, 15, 20, 25, 10};
    for (uint32_t i = 0; i < AIB_TUNING_WORDS; i++) w[i] = std::bit_cast<uint32_t>(kFloats[i]);
    // Words 23 to 28 are integers, so the float zeros the table holds for them are replaced here.
    for (uint32_t i = 0; i < 6; i++) w[23 + i] = uint32_t(kStops[i]);
    w[0] = AIB_TUNING_MAGIC;
    w[1] = AIB_TUNING_VERSION;
}

// Copies count old words from `from` into the new block at `to`.
static void Move(uint32_t *w, const uint32_t *old, uint32_t to, uint32_t from, uint32_t count)
{
    std::memcpy(w + to, old + from, count * 4);
}

// Fills the version-5 block from an older layout; words the layout lacks keep
// the defaults already in w.
static void Upgrade(uint32_t *w, const uint32_t *old, uint32_t version)
{
    // Version 1 kept the present words 21 and 22 in front, at 2 and 3, so its other 15 words sit
    // two places later. Version 3 had no word 13: its old words 13 to 27 move up by one. Version 4
    // lacks words 29 to 37 and gets its own partner values instead of the defaults.
    switch (version) {
    case 0: Move(w, old, 2, 2, 15); break;
    case 1: Move(w, old, 2, 4, 15); Move(w, old, 21, 2, 2); break;
    case 2: Move(w, old, 2, 2, 21); break;
    case 3:
        Move(w, old, 2, 2, 11);
        w[13] = std::bit_cast<uint32_t>(4000.0f);
        Move(w, old, 14, 13, 15);
        break;
    case 4: {
        Move(w, old, 2, 2, 27);
        static const float kPartners[9] = {20000, 84000, 2585000, 47000, 20000, 30000, 80000, 15000, 4000};
        for (uint32_t i = 0; i < 9; i++) w[29 + i] = std::bit_cast<uint32_t>(kPartners[i]);
        break;
    }
    default: break;
    }
    w[0] = AIB_TUNING_MAGIC;
    w[1] = AIB_TUNING_VERSION;
}

// Null when the block is usable, else the field that is not.
static const char *CheckBlock(const uint32_t *w, char *field, size_t size)
{
    for (uint32_t i = 2; i < AIB_TUNING_WORDS; i++) {
        if (i >= 23 && i <= 28) {
            // The comparison is unsigned, so a negative integer fails it too.
            if (w[i] > 255) {
                std::snprintf(field, size, "word %u (%d, outside 0 to 255)", i, int32_t(w[i]));
                return field;
            }
        } else if (!std::isfinite(std::bit_cast<float>(w[i]))) {
            std::snprintf(field, size, "word %u (not a finite number)", i);
            return field;
        }
    }
    // Base margins divide the lane and overtaking costs.
    for (uint32_t i : {5u, 9u, 29u, 33u}) {
        if (!(std::bit_cast<float>(w[i]) > 0.0f)) {
            std::snprintf(field, size, "word %u (margin not above 0)", i);
            return field;
        }
    }
    return nullptr;
}

static void Refuse(const char *field)
{
    std::snprintf(sRefusal, sizeof(sRefusal), "%s: bad %s; the default AI tuning is used", kTuningFile, field);
    QKDebugPrint("%s", sRefusal);
}

void AIBLoadTuning()
{
    AIBFreeTuning();
    sRefusal[0] = 0;
    sTuningHandle = QKMemoryAlloc(AIB_TUNING_BYTES, QK_MEMORY_ZERO);
    sTuning = static_cast<uint32_t *>(QKMemoryGetPointer(sTuningHandle));
    // Defaults go in before the file is touched, so each early return below leaves a complete
    // block.
    FillDefaults(sTuning);

    QKFileDescriptor file = QKFileOpen(kTuningFile);
    if (!QKFileExists(file)) {
        QKFileClose(file);
        return;
    }
    QKMemoryHandle loaded = QKFileLoadMarked(file);
    if (loaded != QK_MEMORY_NONE) QKFileWaitLoaded(loaded);
    QKFileClose(file);
    if (loaded == QK_MEMORY_NONE) return;

    static const uint32_t kLengths[AIB_TUNING_VERSION + 1] = {68, 76, 92, 112, 116, 152};
    const uint32_t size = QKMemoryGetSize(loaded);
    uint32_t old[AIB_TUNING_WORDS] = {};
    // The copy is cut to the buffer's size; a longer file is still refused further down because
    // its real size is compared.
    std::memcpy(old, QKMemoryGetPointer(loaded), size < AIB_TUNING_BYTES ? size : AIB_TUNING_BYTES);
    QKMemoryFree(loaded);

    char field[96];
    if (size < 8) {
        Refuse("length (no version word)");
        return;
    }
    const uint32_t version = old[1];
    // Must come before the length test, which uses the version as an index into kLengths.
    if (version > AIB_TUNING_VERSION) {
        std::snprintf(field, sizeof(field), "version word (%u, newest known 5)", version);
        Refuse(field);
        return;
    }
    if (size != kLengths[version]) {
        std::snprintf(field, sizeof(field), "length (%u bytes, version %u has %u)", size, version,
                      kLengths[version]);
        Refuse(field);
        return;
    }
    // Starting from the defaults gives Upgrade values for the words an old layout lacks, and
    // working on a copy keeps sTuning whole if the check fails.
    uint32_t block[AIB_TUNING_WORDS];
    std::memcpy(block, sTuning, sizeof(block));
    if (version == AIB_TUNING_VERSION)
        std::memcpy(block, old, sizeof(block));
    else
        Upgrade(block, old, version);
    if (const char *bad = CheckBlock(block, field, sizeof(field))) {
        Refuse(bad);
        return;
    }
    std::memcpy(sTuning, block, sizeof(block));
}

void AIBFreeTuning()
{
    if (sTuningHandle != QK_MEMORY_NONE) QKMemoryFree(sTuningHandle);
    sTuningHandle = QK_MEMORY_NONE;
    sTuning = nullptr;
}

const uint32_t *AIBTuningWords() { return sTuning; }

uint32_t AIBTuningOffsetValid(uint32_t byteOffset)
{
    // An offset must be a multiple of 4 below 152: 148 names word 37, the last, while 150 and 152
    // are refused.
    return byteOffset < AIB_TUNING_BYTES && (byteOffset & 3) == 0;
}

float AIBTuningFloat(uint32_t byteOffset)
{
    if (!sTuning || !AIBTuningOffsetValid(byteOffset)) return 0.0f;
    return std::bit_cast<float>(sTuning[byteOffset / 4]);
}

int32_t AIBTuningInt(uint32_t word)
{
    return sTuning && word < AIB_TUNING_WORDS ? int32_t(sTuning[word]) : 0;
}

const char *AIBTuningRefusal() { return sRefusal; }
