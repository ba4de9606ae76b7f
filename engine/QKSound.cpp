/*
 * Starts and stops the DirectSound device and turns sound bank files into one sound buffer per
 * entry. A bank is a single memory block: the file's bytes, padding, then a table of run-time
 * slots. Loading checks the whole file first, grows the block, and converts each entry; the
 * accessors afterwards rely on that check and only test the handle and index. Addresses are worked
 * out from the handle on each call. The device must be running before a bank is loaded for its
 * entries to get buffers; otherwise the bank loads with null ones.
 */
#include "engine/QKSound.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKSysWindow.h"

#include <cstdio>
#include <cstring>

// The run-time side of one entry, in the table after the file's bytes.
struct SoundBankSlot {
    // Null until QKSoundBankConvertEntry succeeds; QKSoundBankFree releases it.
    DSoundBuffer *buffer;
    // Stays null for 2D entries and when the 3D interface could not be obtained.
    DSound3DBuffer *buffer3D;
    // Only stored and handed back here, through QKSoundBankSetNewest and QKSoundBankGetNewest; it
    // is not released with the slot.
    SoundInstance *newest;
};

static const float kRolloff = 0.4f;
static const float kEntryMinDistance = 5.0f;
static const float kEntryMaxDistance = 800.0f;
static const uint32_t kDefaultFrequency = 22050;
// LOCDEFER leaves the choice between hardware and software mixing until the buffer is played;
// sSoftware3D replaces it at conversion.
static const uint32_t kEntryFlags3D = DSBCAPS_LOCDEFER | DSBCAPS_MUTE3DATMAXDISTANCE |
                                      DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME |
                                      DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D;
static const uint32_t kEntryFlags2D = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME |
                                      DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;

static DSoundDevice *sDevice = nullptr;
static DSoundBuffer *sPrimary = nullptr;
static DSoundListener *sListener = nullptr;
static QKSoundDriver sDrivers[QKSOUND_MAX_DRIVERS];
static uint32_t sDriverCount = 0;
static uint32_t sChosenDriver = 0;
static AcmAdpcmWaveFormat *sAdpcmFormat = nullptr;
static uint32_t sAdpcmFormatSize = 0;
// Read when an entry is converted, so a change affects only entries converted later. Stopping the
// device resets it.
static int sSoftware3D = 0;
// Set last in QKSoundStartDevice; conversion and QKSoundStopDevice do nothing while it is 0.
static int sInitialised = 0;
static uint32_t sDeviceIndex = 1;
static uint32_t sPrimaryFrequency = kDefaultFrequency;

// --- Start-up and shut-down -------------------------------------------------------

int QKSoundEnumDriverCallback(const DSoundGuid *guid, const char *description, const char *module,
                              void *)
{
    // Returning 0 ends the enumeration, so a full table is never written past.
    if (sDriverCount >= QKSOUND_MAX_DRIVERS) return 0;
    QKSoundDriver *d = &sDrivers[sDriverCount++];
    std::memset(d, 0, sizeof(*d));
    // DirectSound passes a null GUID for the default driver; guidPointer then stays null from the
    // memset.
    if (guid) {
        d->guid = *guid;
        // Points into the record itself, so a copied record would still refer to the table entry.
        d->guidPointer = &d->guid;
    }
    std::snprintf(d->description, sizeof(d->description), "%s", description ? description : "");
    std::snprintf(d->module, sizeof(d->module), "%s", module ? module : "");
    return sDriverCount < QKSOUND_MAX_DRIVERS ? 1 : 0;
}

// Starting again from zero overwrites the table, so records obtained from QKSoundGetDriver change
// with the next enumeration.
void QKSoundEnumDrivers()
{
    sDriverCount = 0;
    sChosenDriver = 0;
    DSoundEnumerate(QKSoundEnumDriverCallback, nullptr);
}

uint32_t QKSoundGetDriverCount() { return sDriverCount; }

const QKSoundDriver *QKSoundGetDriver(uint32_t i) { return i < sDriverCount ? &sDrivers[i] : nullptr; }

int QKSoundCreateDevice()
{
    if (DSoundCreate(&sDevice) != DS_OK) {
        sDevice = nullptr;
        QKDebugPrint("QKSound: Failed to create DirectSound object.");
        return 0;
    }
    // A null GUID, also used when no driver was listed, selects the default device.
    const DSoundGuid *driver = sDriverCount ? sDrivers[sChosenDriver].guidPointer : nullptr;
    if (DSoundInitialize(sDevice, driver) != DS_OK) {
        QKSoundReleaseDevice();
        return 0;
    }
    // The priority level is what allows QKSoundCreatePrimary to set the format of the primary
    // buffer.
    if (DSoundSetCooperativeLevel(sDevice, gQKWindow, DSSCL_PRIORITY) != DS_OK)
        QKFatalError("QKSound: Failed to set DirectSound cooperative level.");
    return 1;
}

void QKSoundCreatePrimary(uint32_t frequency)
{
    DSoundBufferDesc desc;
    // A primary buffer must be described with zero bytes and no format, which the cleared fields
    // provide; the format is set on the finished buffer below.
    std::memset(&desc, 0, sizeof(desc));
    desc.size = sizeof(desc);
    desc.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    if (DSoundCreateSoundBuffer(sDevice, &desc, &sPrimary) != DS_OK) {
        sPrimary = nullptr;
        return;
    }
    DSoundWaveFormat f;
    std::memset(&f, 0, sizeof(f));
    f.formatTag = WAVE_FORMAT_PCM;
    f.channels = 2;
    f.bitsPerSample = 16;
    f.samplesPerSec = frequency;
    // Two channels of two bytes make a 4-byte frame, so 22050 Hz gives 88200 bytes per second.
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * frequency;
    DSoundBufferSetFormat(sPrimary, &f);
    if (DSoundBufferGetListener(sPrimary, &sListener) != DS_OK) sListener = nullptr;
    // A deferred setting takes effect only when the listener's deferred settings are next
    // committed.
    if (sListener) DSoundListenerSetRolloffFactor(sListener, kRolloff, DS3D_DEFERRED);
    // Looping the primary buffer keeps the mixer running through silence instead of stopping and
    // restarting between sounds.
    DSoundBufferPlay(sPrimary, 0, 0, DSBPLAY_LOOPING);
}

// Serves both as the format of PCM entries and as the target ADPCM is decoded to. A mono frame is
// 2 bytes, so 22050 Hz gives 44100 bytes per second.
static void PcmMonoFormat(DSoundWaveFormat *f, uint32_t rate)
{
    std::memset(f, 0, sizeof(*f));
    f->formatTag = WAVE_FORMAT_PCM;
    f->channels = 1;
    f->bitsPerSample = 16;
    f->samplesPerSec = rate;
    f->blockAlign = 2;
    f->avgBytesPerSec = rate * 2;
}

// Asks the codec how large its format is, then lets AcmFormatSuggest fill in the fields not fixed
// by the flags. The result is a template kept until the device stops. Without it,
// QKSoundBankEntryFormat asks for a format per entry.
void QKSoundBuildAdpcmFormat()
{
    if (sAdpcmFormat) return;
    uint32_t size = 0;
    if (AcmFormatTagDetails(WAVE_FORMAT_ADPCM, &size) != MMSYSERR_NOERROR ||
        size < sizeof(DSoundWaveFormat))
        return;
    // The block is at least a whole MS-ADPCM format, so it can be read as one.
    uint32_t block = size > sizeof(AcmAdpcmWaveFormat) ? size : uint32_t(sizeof(AcmAdpcmWaveFormat));
    DSoundWaveFormat *f = static_cast<DSoundWaveFormat *>(QKMemoryAllocPointer(block, QK_MEMORY_ZERO));
    if (!f) return;
    f->formatTag = WAVE_FORMAT_ADPCM;
    f->channels = 1;
    f->samplesPerSec = kDefaultFrequency;
    // Counts only the codec's bytes after the common header, as reported by the codec, not any
    // room added by the minimum block size.
    f->extraSize = uint16_t(size - sizeof(DSoundWaveFormat));
    DSoundWaveFormat pcm;
    PcmMonoFormat(&pcm, kDefaultFrequency);
    AcmFormatSuggest(&pcm, f, size,
                     ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                         ACM_FORMATSUGGESTF_NSAMPLESPERSEC);
    sAdpcmFormat = reinterpret_cast<AcmAdpcmWaveFormat *>(f);
    sAdpcmFormatSize = size;
}

void QKSoundStartDevice()
{
    QKSoundEnumDrivers();
    QKAssert(sDriverCount > 0, "QKSound: Unable to find a suitable sound driver.");
    // Leaving here keeps sInitialised at 0. A missing primary buffer, by contrast, does not
    // prevent the device from counting as started.
    if (!QKSoundCreateDevice()) return;
    QKSoundCreatePrimary(sPrimaryFrequency);
    QKSoundBuildAdpcmFormat();
    sInitialised = 1;
}

// The listener was obtained from the primary buffer, so it goes first. Clearing both pointers
// makes a second call harmless.
void QKSoundReleasePrimary()
{
    if (sListener) DSoundListenerRelease(sListener);
    sListener = nullptr;
    if (sPrimary) DSoundBufferRelease(sPrimary);
    sPrimary = nullptr;
}

void QKSoundReleaseDevice()
{
    // Buffers of banks still loaded keep the device open until they go.
    if (sDevice) DSoundRelease(sDevice);
    sDevice = nullptr;
}

void QKSoundStopDevice()
{
    if (!sInitialised) return;
    if (sAdpcmFormat) QKMemoryFreePointer(sAdpcmFormat);
    sAdpcmFormat = nullptr;
    sAdpcmFormatSize = 0;
    QKSoundReleasePrimary();
    QKSoundReleaseDevice();
    sSoftware3D = 0;
    sInitialised = 0;
}

void QKSoundInit(const QKSoundConfig *config)
{
    sPrimaryFrequency = config->pc ? config->pc->primaryBufferFrequency : kDefaultFrequency;
    // With no channels or in console mode there is no device, but the mixer is still set up.
    if ((config->nb2DChannels != 0 || config->nb3DChannels != 0) && !gQKConsoleMode)
        QKSoundStartDevice();
    QKSoundInitMixer(config);
}

void QKSoundShutdown()
{
    // The mixer goes before the device, the reverse of QKSoundInit.
    QKSoundShutdownMixer();
    QKSoundStopDevice();
}

void QKSoundSetDevice(uint32_t index)
{
    if (index != sDeviceIndex) sDeviceIndex = index;
}

uint32_t QKSoundGetDeviceIndex() { return sDeviceIndex; }

void QKSoundFrameEnd() {}

int QKSoundIsInitialised() { return sInitialised; }
DSoundDevice *QKSoundGetDirectSound() { return sDevice; }
DSoundListener *QKSoundGetListener3D() { return sListener; }
void QKSoundSetSoftware3D(int on) { sSoftware3D = on ? 1 : 0; }
int QKSoundGetSoftware3D() { return sSoftware3D; }

// --- Bank images --------------------------------------------------------------------

static uint32_t ReadU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Do not keep this address across a resize, which may move the block.
static uint8_t *Image(SoundBank bank) { return static_cast<uint8_t *>(QKMemoryGetPointer(bank)); }

// Offset 4 holds the entry count and offset 8 the table's offset; both are trusted only after
// CheckImage has passed.
static uint32_t Count(SoundBank bank) { return ReadU32(Image(bank) + 4); }

static SoundBankEntry *Entries(SoundBank bank)
{
    return reinterpret_cast<SoundBankEntry *>(Image(bank) + ReadU32(Image(bank) + 8));
}

// The side table is the last count records of the grown image.
static SoundBankSlot *Slots(SoundBank bank)
{
    // Counting back from the end avoids storing the file's size, but it needs QKMemoryGetSize to
    // return exactly the size set in QKSoundBankLoad.
    uint32_t count = Count(bank);
    return reinterpret_cast<SoundBankSlot *>(Image(bank) + QKMemoryGetSize(bank) -
                                             count * sizeof(SoundBankSlot));
}

// The handle is tested first because Count reads through it.
static bool Valid(SoundBank bank, uint32_t i)
{
    return bank != QK_MEMORY_NONE && i < Count(bank);
}

// Rounds up to a multiple of 16: 100 becomes 112, and 112 stays 112.
static uint32_t Align16(uint32_t n) { return (n + 15u) & ~15u; }

// Rates a bank entry may have.
static const uint32_t kMinRate = 100;
static const uint32_t kMaxRate = 200000;
// An MS-ADPCM mono block starts with its predictor, delta and two samples.
static const uint32_t kAdpcmBlockHeader = 7;

// Samples that bytes of MS-ADPCM decode to: whole blocks, then a last block
// cut short, which holds its header's two samples and two per further byte.
static uint32_t AdpcmSamples(uint32_t bytes)
{
    // A rest shorter than the block header adds nothing; a rest of 10 bytes adds 2 + 2 * 3 = 8
    // samples.
    uint32_t rest = bytes % MSADPCM_BLOCK_BYTES;
    return (bytes / MSADPCM_BLOCK_BYTES) * MSADPCM_BLOCK_SAMPLES +
           (rest >= kAdpcmBlockHeader ? 2 + 2 * (rest - kAdpcmBlockHeader) : 0);
}

// Checks every field the engine reads against the file's size; prints why
// the file is refused.
static bool CheckImage(const uint8_t *p, uint32_t size, const char *file)
{
    // Must come first, since the count and table offset are read from the header next.
    if (size < QKSOUND_BANK_HEADER_SIZE) {
        QKDebugPrint("QKSound: Sound bank \"%s\" refused: %u bytes is shorter than its header.", file, size);
        return false;
    }
    int32_t count = int32_t(ReadU32(p + 4));
    uint32_t table = ReadU32(p + 8);
    // A count of 0 passes and gives an empty bank. Values from 0x80000000 up read as negative and
    // are refused.
    if (count < 0 || count > 0xffff) {
        QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry count %d.", file, count);
        return false;
    }
    if (table > size) {
        QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry table offset %u is past the end of the file "
                     "(%u bytes).", file, table, size);
        return false;
    }
    // The 64-bit sum cannot wrap, so a huge offset or count cannot slip under the size.
    if (uint64_t(table) + uint64_t(count) * sizeof(SoundBankEntry) > size) {
        QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry count %d at offset %u passes the end of the "
                     "file (%u bytes).", file, count, table, size);
        return false;
    }
    // The accessors read entries through a struct pointer, so their 32-bit fields must be aligned.
    if (table % 4) {
        QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry table offset %u is not a multiple of 4.", file,
                     table);
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *e = p + table + sizeof(SoundBankEntry) * uint32_t(i);
        uint8_t format = e[1];
        // These byte offsets must agree with the layout of SoundBankEntry, through which the rest
        // of the code reads the same fields.
        uint32_t rate = ReadU32(e + 8), bytes = ReadU32(e + 12), offset = ReadU32(e + 20);
        if (format != SOUND_FORMAT_PCM && format != SOUND_FORMAT_ADPCM) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d has unknown format %u.", file, i, format);
            return false;
        }
        if (rate < kMinRate || rate > kMaxRate) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d has sample rate %u, outside %u to %u Hz.",
                         file, i, rate, kMinRate, kMaxRate);
            return false;
        }
        if (offset > size) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d data offset %u is past the end of the "
                         "file (%u bytes).", file, i, offset, size);
            return false;
        }
        if (uint64_t(offset) + bytes > size) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d data size %u at offset %u passes the end "
                         "of the file (%u bytes).", file, i, bytes, offset, size);
            return false;
        }
        // What cannot become a buffer is refused here rather than leaving
        // the entry silent.
        uint8_t flags = e[0];
        bool compressed = (flags & SOUND_ENTRY_ADPCM) != 0;
        // Conversion decides by the flag whether to decode, while QKSoundBankEntryFormat decides
        // by the format field; a mismatch would pair the data with the wrong description.
        if (compressed != (format == SOUND_FORMAT_ADPCM)) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d has format %u with flags 0x%02x (%s the "
                         "compressed flag 0x08).", file, i, format, flags, compressed ? "with" : "without");
            return false;
        }
        if (bytes == 0) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d has data size 0.", file, i);
            return false;
        }
        uint32_t samples = ReadU32(e + 4), holds = 0;
        if (compressed) {
            if (bytes < kAdpcmBlockHeader) {
                QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d data size %u is shorter than an "
                             "MS-ADPCM block header (%u bytes).", file, i, bytes, kAdpcmBlockHeader);
                return false;
            }
            holds = AdpcmSamples(bytes);
        } else {
            if (bytes % 2) {
                QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d data size %u is odd for 16-bit PCM.",
                             file, i, bytes);
                return false;
            }
            holds = bytes / 2;
        }
        // Fewer samples than the data holds are accepted. For PCM, 300 bytes hold 150 samples, so
        // 151 is refused.
        if (samples > holds) {
            QKDebugPrint("QKSound: Sound bank \"%s\" refused: entry %d sample count %u is more than its %u "
                         "bytes of data hold (%u).", file, i, samples, bytes, holds);
            return false;
        }
    }
    return true;
}

SoundBank QKSoundBankLoad(const char *name)
{
    char file[QK_FILE_PATH_SIZE];
    int n = std::snprintf(file, sizeof(file), "%s.bsw", name ? name : "");
    // snprintf returns the length the full name needs, so a cut name is caught here as well as one
    // at or over the name limit.
    if (n < 0 || uint32_t(n) >= QK_FILE_NAME_SIZE) {
        QKDebugPrint("QKSound: Sound bank name \"%s\" is too long.", name ? name : "");
        return QK_MEMORY_NONE;
    }
    QKFileDescriptor fd = QKFileOpen(file);
    if (!QKFileExists(fd)) {
        QKFileClose(fd);
        return QK_MEMORY_NONE;
    }
    SoundBank bank = QKFileLoad(fd);
    // The load must be complete before the size and contents are looked at, and before the
    // descriptor is closed.
    QKFileWaitLoaded(bank);
    QKFileClose(fd);
    if (bank == QK_MEMORY_NONE) return QK_MEMORY_NONE;

    uint32_t size = QKMemoryGetSize(bank);
    if (!CheckImage(Image(bank), size, file)) {
        QKMemoryFree(bank);
        return QK_MEMORY_NONE;
    }
    uint32_t count = Count(bank);
    // Starts the slots at a multiple of 16 within the block, so the pointers they hold are aligned
    // relative to its start.
    uint32_t image = Align16(size);
    QKMemoryResize(bank, image + count * uint32_t(sizeof(SoundBankSlot)));
    // Clears the padding and the slots, so each entry starts with null pointers. The image address
    // is fetched again because the resize may have moved it.
    std::memset(Image(bank) + size, 0, QKMemoryGetSize(bank) - size);
    // An entry that cannot be converted keeps a null buffer and does not fail the load.
    for (uint32_t i = 0; i < count; i++) QKSoundBankConvertEntry(bank, i);
    return bank;
}

void QKSoundBankFree(SoundBank bank)
{
    if (bank == QK_MEMORY_NONE) return;
    SoundInstance *next = nullptr;
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = next) {
        // Taken before the stop, which may remove s from the list being walked. Instances of this
        // bank are stopped before their buffers are released below.
        next = QKSoundNextInstance(s);
        if (s->bank == bank) QKSoundStop(s);
    }
    uint32_t count = Count(bank);
    SoundBankSlot *slots = Slots(bank);
    for (uint32_t i = 0; i < count; i++) {
        // The 3D interface was obtained from the buffer, so it is released first.
        if (slots[i].buffer3D) DSound3DBufferRelease(slots[i].buffer3D);
        slots[i].buffer3D = nullptr;
        if (slots[i].buffer) DSoundBufferRelease(slots[i].buffer);
        slots[i].buffer = nullptr;
    }
    QKMemoryFree(bank);
}

// For ADPCM the template is copied and only the rate fields are replaced; without a template the
// codec is asked directly with just the tag fixed. PCM entries need no codec.
void QKSoundBankEntryFormat(const SoundBankEntry *entry, AcmAdpcmWaveFormat *out)
{
    std::memset(out, 0, sizeof(*out));
    if (entry->format == SOUND_FORMAT_ADPCM) {
        if (sAdpcmFormat) {
            std::memcpy(out, sAdpcmFormat, sizeof(*out));
        } else {
            DSoundWaveFormat pcm;
            PcmMonoFormat(&pcm, entry->rate);
            out->wfx.formatTag = WAVE_FORMAT_ADPCM;
            AcmFormatSuggest(&pcm, &out->wfx, sizeof(*out), ACM_FORMATSUGGESTF_WFORMATTAG);
        }
        out->wfx.samplesPerSec = entry->rate;
        // ADPCM takes four bits per mono sample, so 22050 Hz is about 11025 bytes per second,
        // block headers left out.
        out->wfx.avgBytesPerSec = entry->rate / 2;
        return;
    }
    PcmMonoFormat(&out->wfx, entry->rate);
}

// Decodes an MS-ADPCM entry into the locked buffer.
static void Decode(AcmStream *stream, const uint8_t *data, uint32_t size, void *dst, uint32_t dstSize)
{
    AcmStreamHeader h;
    std::memset(&h, 0, sizeof(h));
    h.size = sizeof(h);
    h.src = data;
    h.srcLength = size;
    h.dst = static_cast<uint8_t *>(dst);
    h.dstLength = dstSize;
    // A header has to be prepared before conversion and unprepared after it. If preparing fails,
    // nothing is decoded.
    if (AcmStreamPrepareHeader(stream, &h, 0) != MMSYSERR_NOERROR) return;
    AcmStreamConvert(stream, &h, 0);
    AcmStreamUnprepareHeader(stream, &h, 0);
}

// Creates the entry's buffer, fills it with PCM and stores it in the slot. Failure to open the
// decoder or create the buffer leaves the slot as it was. The slot should be empty on entry,
// because the old pointers are replaced without being released.
void QKSoundBankConvertEntry(SoundBank bank, uint32_t i)
{
    if (!sInitialised || !sDevice || !Valid(bank, i)) return;
    SoundBankEntry *e = QKSoundBankEntry(bank, i);
    SoundBankSlot *slot = &Slots(bank)[i];
    const uint8_t *data = QKSoundBankEntryData(bank, i);

    AcmAdpcmWaveFormat source;
    QKSoundBankEntryFormat(e, &source);
    DSoundBufferDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.size = sizeof(desc);
    if (e->flags & SOUND_ENTRY_3D) {
        desc.flags = kEntryFlags3D;
        // The two location flags exclude each other, so LOCDEFER is removed as LOCSOFTWARE is
        // added.
        if (sSoftware3D) desc.flags = (desc.flags & ~DSBCAPS_LOCDEFER) | DSBCAPS_LOCSOFTWARE;
    } else {
        desc.flags = kEntryFlags2D;
    }

    AcmStream *stream = nullptr;
    DSoundWaveFormat target;
    if (e->flags & SOUND_ENTRY_ADPCM) {
        PcmMonoFormat(&target, e->rate);
        if (AcmStreamOpen(&stream, &source.wfx, &target, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
            return;
        uint32_t decoded = 0;
        // Asks how many PCM bytes the compressed data can decode to; that becomes the buffer's
        // size.
        AcmStreamSize(stream, e->size, &decoded, ACM_STREAMSIZEF_SOURCE);
        desc.bufferBytes = decoded;
        desc.format = &target;
    } else {
        desc.bufferBytes = e->size;
        desc.format = &source.wfx;
    }

    DSoundBuffer *buffer = nullptr;
    if (DSoundCreateSoundBuffer(sDevice, &desc, &buffer) != DS_OK) {
        // The decoder stream is open only for ADPCM entries and must be closed on this path too.
        if (stream) AcmStreamClose(stream, 0);
        return;
    }
    if (e->flags & SOUND_ENTRY_3D) {
        if (DSoundBufferGet3DBuffer(buffer, &slot->buffer3D) == DS_OK) {
            // Applied at once, unlike the listener's rolloff, so no commit is needed before the
            // first play.
            DSound3DBufferSetMinDistance(slot->buffer3D, kEntryMinDistance, DS3D_IMMEDIATE);
            DSound3DBufferSetMaxDistance(slot->buffer3D, kEntryMaxDistance, DS3D_IMMEDIATE);
        } else {
            slot->buffer3D = nullptr;
        }
    }
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // Locking the entire buffer from offset 0 does not wrap, so all the room is in the first span
    // and only p1 is filled.
    if (DSoundBufferLock(buffer, 0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER) == DS_OK) {
        if (stream)
            Decode(stream, data, e->size, p1, n1);
        else
            std::memcpy(p1, data, n1 < e->size ? n1 : e->size);
        // The buffer must be unlocked before it is played, and both spans are handed back as they
        // were received.
        DSoundBufferUnlock(buffer, p1, n1, p2, n2);
    }
    if (stream) AcmStreamClose(stream, 0);
    slot->buffer = buffer;
}

// --- Accessors ----------------------------------------------------------------------

SoundBankEntry *QKSoundBankEntry(SoundBank bank, uint32_t i)
{
    return Valid(bank, i) ? &Entries(bank)[i] : nullptr;
}

int32_t QKSoundBankCount(SoundBank bank) { return bank == QK_MEMORY_NONE ? 0 : int32_t(Count(bank)); }

uint32_t QKSoundBankRate(SoundBank bank, uint32_t i) { return Valid(bank, i) ? Entries(bank)[i].rate : 0; }

uint32_t QKSoundBankDuration(SoundBank bank, uint32_t i)
{
    if (!Valid(bank, i)) return 0;
    const SoundBankEntry &e = Entries(bank)[i];
    // The product is 64-bit because 32 bits would overflow beyond 4294967 samples, about 195
    // seconds at 22050 Hz. 44100 samples at that rate give 2000 ms. CheckImage refuses rates below
    // 100, so the divisor is not zero.
    return uint32_t(uint64_t(e.samples) * 1000u / e.rate);
}

uint32_t QKSoundBankSize(SoundBank bank, uint32_t i) { return Valid(bank, i) ? Entries(bank)[i].size : 0; }

uint32_t QKSoundBankFlags(SoundBank bank, uint32_t i) { return Valid(bank, i) ? Entries(bank)[i].flags : 0; }

// Takes a signed index, so a negative one is turned away before the cast makes it a large unsigned
// number.
int QKSoundBankIsValid(SoundBank bank, int32_t i) { return i >= 0 && Valid(bank, uint32_t(i)) ? 1 : 0; }

DSoundBuffer *QKSoundBankEntryBuffer(SoundBank bank, uint32_t i)
{
    // Null means either a bad index or an entry that has no buffer, so callers must test it.
    return Valid(bank, i) ? Slots(bank)[i].buffer : nullptr;
}

DSound3DBuffer *QKSoundBankEntryBuffer3D(SoundBank bank, uint32_t i)
{
    return Valid(bank, i) ? Slots(bank)[i].buffer3D : nullptr;
}

SoundInstance *QKSoundBankGetNewest(SoundBank bank, uint32_t i)
{
    return Valid(bank, i) ? Slots(bank)[i].newest : nullptr;
}

void QKSoundBankSetNewest(SoundBank bank, uint32_t i, SoundInstance *instance)
{
    if (Valid(bank, i)) Slots(bank)[i].newest = instance;
}

const uint8_t *QKSoundBankEntryData(SoundBank bank, uint32_t i)
{
    // Points into the bank's own block and is good only while the bank is loaded. For ADPCM
    // entries these are still the compressed bytes.
    return Valid(bank, i) ? Image(bank) + Entries(bank)[i].dataOffset : nullptr;
}
