// The sound device and ".bsw" sound banks: the driver, the sound object with
// its 3D primary buffer and listener, and banks whose entries (16-bit PCM or
// MS-ADPCM) each become one device buffer at load, compressed data being
// turned into PCM on the way. Instances, listeners and voices, which play
// those buffers, are declared in QKSoundInstance.h (included below).
//
// A bank is the memory handle of its file image, used in place: header and
// entry offsets stay offsets, checked at load against the file's size. The
// run-time side of each entry (its device buffers and its newest instance)
// lives in a table the loader appends to the image, after the file's bytes.
#pragma once

#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/dsound/msacm.h"

#include <cstdint>

struct SoundInstance;

// A loaded bank: the memory handle of its image; QK_MEMORY_NONE (-1) for none.
typedef QKMemoryHandle SoundBank;

// Entry flags.
enum : uint8_t {
    SOUND_ENTRY_3D = 0x01,
    SOUND_ENTRY_NEWEST_ONLY = 0x04,  // only the most recent instance plays
    SOUND_ENTRY_ADPCM = 0x08,        // the data is MS-ADPCM, decoded at load
};

// Entry formats.
enum : uint8_t {
    SOUND_FORMAT_PCM = 0,    // 16-bit mono
    SOUND_FORMAT_ADPCM = 1,  // MS-ADPCM mono, with SOUND_ENTRY_ADPCM
};

// One entry as the file holds it (32 bytes, little-endian). The three run-time
// words are left as the file has them; their values live in the side table.
struct SoundBankEntry {
    uint8_t flags;
    uint8_t format;
    uint16_t reserved;
    uint32_t samples;     // length in samples
    uint32_t rate;        // Hz
    uint32_t size;        // bytes of data
    uint32_t runNewest;   // run time in the file's layout: not used
    uint32_t dataOffset;  // from the start of the file
    uint32_t runBuffer;   // run time in the file's layout: not used
    uint32_t runBuffer3D; // run time in the file's layout: not used
};
static_assert(sizeof(SoundBankEntry) == 32, "a bank entry is 32 bytes");

enum : uint32_t {
    QKSOUND_BANK_HEADER_SIZE = 12,
    QKSOUND_MAX_DRIVERS = 8,
    QKSOUND_DRIVER_TEXT = 64,
};

// An enumerated output driver.
struct QKSoundDriver {
    const DSoundGuid *guidPointer;  // null for the primary driver, else &guid
    DSoundGuid guid;
    char description[QKSOUND_DRIVER_TEXT];
    char module[QKSOUND_DRIVER_TEXT];
};

// Start-up: drivers, the sound object, the primary buffer and listener, the
// MS-ADPCM format, then the mixer (QKSoundInitMixer). With both channel counts
// 0 or in console mode only the mixer starts, without a device; a sound
// object that cannot be made leaves the game silent.
void QKSoundInit(const QKSoundConfig *config);
void QKSoundShutdown();
// Stores the device index; nothing else reads it.
void QKSoundSetDevice(uint32_t index);
uint32_t QKSoundGetDeviceIndex();

// Loads "<name>.bsw". Returns QK_MEMORY_NONE when the file does not exist, or
// when it is malformed (a message naming the file and the bad field is
// printed): every count, offset and size must lie inside the file, and every
// entry must be convertible: format and compressed flag agreeing, data of a
// nonzero size (even for PCM, at least a block header for MS-ADPCM) that
// holds its sample count, a rate of 100 to 200000 Hz.
SoundBank QKSoundBankLoad(const char *name);
// Stops the bank's instances, releases its buffers and frees it.
void QKSoundBankFree(SoundBank bank);
// Makes entry i's device buffer (nothing without a device; an entry whose
// data cannot be converted gets none).
void QKSoundBankConvertEntry(SoundBank bank, uint32_t i);

// Accessors. An index outside the bank gives null or 0.
SoundBankEntry *QKSoundBankEntry(SoundBank bank, uint32_t i);
int32_t QKSoundBankCount(SoundBank bank);
uint32_t QKSoundBankRate(SoundBank bank, uint32_t i);
// samples x 1000 / rate, whole milliseconds.
uint32_t QKSoundBankDuration(SoundBank bank, uint32_t i);
uint32_t QKSoundBankSize(SoundBank bank, uint32_t i);
uint32_t QKSoundBankFlags(SoundBank bank, uint32_t i);
int QKSoundBankIsValid(SoundBank bank, int32_t i);
// The wave format of the entry's stored data (PCM, or the MS-ADPCM format at
// the entry's rate); out must hold the full MS-ADPCM format.
void QKSoundBankEntryFormat(const SoundBankEntry *entry, AcmAdpcmWaveFormat *out);

// The steps of start-up and shut-down on their own.
int QKSoundEnumDriverCallback(const DSoundGuid *guid, const char *description, const char *module,
                              void *context);
void QKSoundEnumDrivers();
uint32_t QKSoundGetDriverCount();
const QKSoundDriver *QKSoundGetDriver(uint32_t i);
// 1 when the sound object exists with its cooperative level.
int QKSoundCreateDevice();
void QKSoundCreatePrimary(uint32_t frequency);
void QKSoundBuildAdpcmFormat();
void QKSoundStartDevice();
void QKSoundStopDevice();
void QKSoundReleaseDevice();
void QKSoundReleasePrimary();

// Called at the end of every frame; there is nothing to do there.
void QKSoundFrameEnd();

// --- For the voice code and tests -----------------------------------------------

// 1 between a successful device start-up and shut-down.
int QKSoundIsInitialised();
DSoundDevice *QKSoundGetDirectSound();
DSoundListener *QKSoundGetListener3D();
// Set when the card has too few hardware 3D buffers: 3D entries made after
// it are mixed in software and voices do not ask to be cut short.
void QKSoundSetSoftware3D(int on);
int QKSoundGetSoftware3D();
// Entry i's device buffers (null when it has none).
DSoundBuffer *QKSoundBankEntryBuffer(SoundBank bank, uint32_t i);
DSound3DBuffer *QKSoundBankEntryBuffer3D(SoundBank bank, uint32_t i);
// The most recent instance played from entry i (compared, never followed).
SoundInstance *QKSoundBankGetNewest(SoundBank bank, uint32_t i);
void QKSoundBankSetNewest(SoundBank bank, uint32_t i, SoundInstance *instance);
// Entry i's stored data (size bytes, inside the file).
const uint8_t *QKSoundBankEntryData(SoundBank bank, uint32_t i);

#include "engine/QKSoundInstance.h"
