// The replay ring, its world snapshots, playback and seeks, and replay file
// blocks.
#include "game/shell/Replay.h"

#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKSettings.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackMap.h"
#include "platform/win32/win32_file.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// One allocation holds the ReplayBuffer header with the ring straight behind it. QK_MEMORY_NONE
// means there is no replay, and ReplayGetBuffer then returns null.
QKMemoryHandle gReplay = QK_MEMORY_NONE;
uint32_t gReplayState = 0;
// Nonzero makes ReplayCheckEnd stop the world clock at the end of the recording. Zero makes it set
// REPLAY_END_REACHED instead, which lets recording go on from there.
uint32_t gReplayPauseAtEnd = 1;
// The active world's clock rate, kept by ReplayCheckEnd just before it sets the rate to 0.
float gReplaySavedRate = 1.0f;

// The control word handed out when the ring has no record to give.
static constexpr uint32_t kNeutralControlWord = 0x200000;

ReplayBuffer *ReplayGetBuffer()
{
    if (gReplay == QK_MEMORY_NONE) return nullptr;
    return static_cast<ReplayBuffer *>(QKMemoryGetPointer(gReplay));
}

// The ring begins right behind the header, which the static_assert in the header file holds at 276
// bytes.
static uint8_t *Ring(ReplayBuffer *r) { return reinterpret_cast<uint8_t *>(r) + REPLAY_HEADER_BYTES; }

static uint32_t WorldTime() { return gActiveWorld ? gActiveWorld->clock.current : 0; }

// Only the handle is cleared: time and ringOffset keep their old values, so whether a slot is in
// use must be judged by its snapshot alone. Calling it on an empty slot does nothing.
static void FreeSlot(ReplaySlot *slot)
{
    if (slot->snapshot != QK_MEMORY_NONE) QKMemoryFree(slot->snapshot);
    slot->snapshot = QK_MEMORY_NONE;
}

static uint32_t NextIndex(uint32_t i) { return (i + 1) % REPLAY_SLOTS; }

// size covers the header and the ring together, so it must be larger than REPLAY_HEADER_BYTES. A
// size of 65812 gives a ring of 65536 bytes.
void ReplayInit(uint32_t size)
{
    gReplay = QKMemoryAlloc(size, QK_MEMORY_ZERO);
    ReplayBuffer *r = ReplayGetBuffer();
    r->ringSize = size - REPLAY_HEADER_BYTES;
    r->readOffset = 0;
    // ReplayReset frees every slot whose handle is not QK_MEMORY_NONE, so the handles must be set
    // before it is called.
    for (ReplaySlot &slot : r->slots) slot = {QK_MEMORY_NONE, 0, 0};
    ReplayReset();
}

void ReplayShutdown()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return;
    for (ReplaySlot &slot : r->slots) FreeSlot(&slot);
    QKMemoryFree(gReplay);
    gReplay = QK_MEMORY_NONE;
}

// Empties the replay by its offsets and slots; the ring bytes stay until they are overwritten.
// readOffset and gReplayState are left alone. With lastSnapshotTime at -1, the next
// ReplayTakeSnapshot takes one whatever the time.
void ReplayReset()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return;
    r->empty = 1;
    r->writeOffset = 0;
    r->wrapEnd = r->ringSize;
    r->nextSlot = 0;
    r->oldestSlot = 0;
    r->lastSnapshotTime = -1;
    r->endTime = WorldTime();
    for (ReplaySlot &slot : r->slots) FreeSlot(&slot);
}

// Playback suspends recording until its end is reached. State 0x01 gives 1, 0x03 (recording and
// playing) gives 0, and 0x0B (the end reached as well) gives 1 again.
uint32_t ReplayIsRecording()
{
    if (!(gReplayState & REPLAY_RECORDING)) return 0;
    return !(gReplayState & REPLAY_PLAYBACK) || (gReplayState & REPLAY_END_REACHED) ? 1 : 0;
}

// Appends one record. An empty record, or one larger than the whole ring, is dropped silently.
// Readers must ask for the same sizes in the same order, because no length is stored with a
// record.
void ReplayWrite(const void *bytes, uint32_t size)
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r || size == 0 || size > r->ringSize) return;
    // A record never straddles the end of the ring. The wrap is decided
    // first, so a snapshot taken at offset 0 is seen as overwritten too.
    if (r->writeOffset + size > r->ringSize) {
        // wrapEnd marks where the valid bytes stop before the wrap. With a ring of 100 bytes and
        // writeOffset at 98, a 4-byte record sets wrapEnd to 98 and goes to offsets 0 to 3.
        r->wrapEnd = r->writeOffset;
        r->writeOffset = 0;
    }
    uint32_t start = r->writeOffset;
    std::memcpy(Ring(r) + start, bytes, size);
    r->writeOffset = start + size;
    r->empty = 0;
    // Every kept snapshot but the newest must still have its words: free the
    // oldest while this write has run over its ring offset.
    uint32_t newest = (r->nextSlot + REPLAY_SLOTS - 1) % REPLAY_SLOTS;
    // With start 0 and writeOffset 4 after the write, a snapshot at ring offset 2 is freed, since
    // its first word is gone, while one at offset 4 stays. The newest slot ends the loop, so a
    // write never frees the last snapshot kept.
    for (uint32_t n = 0; n < REPLAY_SLOTS; n++) {
        ReplaySlot *oldest = &r->slots[r->oldestSlot];
        if (r->oldestSlot == newest || oldest->snapshot == QK_MEMORY_NONE) break;
        if (!(start <= oldest->ringOffset && r->writeOffset > oldest->ringOffset)) break;
        FreeSlot(oldest);
        r->oldestSlot = NextIndex(r->oldestSlot);
    }
}

// The word is stored low byte first whatever the machine, and ReplayReadControl puts it together
// the same way. 0x200000 becomes the bytes 00 00 20 00.
void ReplayWriteControl(uint32_t word)
{
    uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    ReplayWrite(bytes, 4);
}

// Reads the next record; 0 (and the end bits) when there is none.
static int ReadRecord(void *bytes, uint32_t size)
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return 0;
    // The end is sticky: once it is marked, no read succeeds until ReplayStartPlayback clears the
    // bits, even if more has been written since.
    if (gReplayState & REPLAY_END_REACHED) {
        gReplayState |= REPLAY_READ_PAST_END;
        return 0;
    }
    // Standing exactly on the write position means every record has been read. The test is for
    // equality, so it depends on reads stepping by the sizes that were written.
    if (r->readOffset == r->writeOffset) {
        gReplayState |= REPLAY_END_REACHED;
        return 0;
    }
    if (size > r->ringSize) return 0;
    // The same test that ReplayWrite uses to wrap. With matching sizes the reader jumps to 0 at
    // the same record as the writer did, without looking at wrapEnd.
    if (r->readOffset + size > r->ringSize) r->readOffset = 0;
    std::memcpy(bytes, Ring(r) + r->readOffset, size);
    r->readOffset += size;
    return 1;
}

// The result is dropped. When there is no record the caller's bytes stay as they were, and only
// gReplayState shows it.
void ReplayRead(void *bytes, uint32_t size) { ReadRecord(bytes, size); }

uint32_t ReplayReadControl()
{
    uint8_t b[4];
    if (!ReadRecord(b, 4)) return kNeutralControlWord;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Moves the end of the recording on by one tick without looking at the world clock; 25 calls add
// 1000 ms.
void ReplayAdvanceTime()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (r) r->endTime += REPLAY_TICK;
}

void ReplayTakeSnapshot()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return;
    uint32_t now = WorldTime();
    // The signed difference still works when the millisecond counter wraps. With the last snapshot
    // at 5000, a call at 14960 returns and one at 15000 takes the next.
    if (r->lastSnapshotTime != -1 && int32_t(now - uint32_t(r->lastSnapshotTime)) < REPLAY_SNAPSHOT_PERIOD) return;
    // The first snapshot starts the timeline, and ReplayAdvanceTime counts on from here.
    if (r->lastSnapshotTime == -1) r->endTime = now;
    ReplaySlot *slot = &r->slots[r->nextSlot];
    // Slots fill in ring order, so an occupied next slot means that all are in use and this one is
    // the oldest. The oldest index has to move on with it.
    if (slot->snapshot != QK_MEMORY_NONE) {
        FreeSlot(slot);
        r->oldestSlot = NextIndex(r->oldestSlot);
    }
    if (gActiveWorld) QKGameObjectSelectWorld(gActiveWorld);
    slot->snapshot = QKGameObjectSnapshot(0);
    slot->time = now;
    // The offset of the first record written after this snapshot, which is where playback from it
    // must start reading.
    slot->ringOffset = r->writeOffset;
    r->lastSnapshotTime = int32_t(now);
    r->nextSlot = NextIndex(r->nextSlot);
}

void ReplayCheckEnd()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r || !(gReplayState & REPLAY_PLAYBACK)) return;
    if (int32_t(WorldTime() - r->endTime) >= 0) {
        // Without the pause, the end mark alone is set; ReplayIsRecording then reports 1 again if
        // the recording bit is on.
        if (!gReplayPauseAtEnd) {
            gReplayState = (gReplayState | REPLAY_END_REACHED) & ~REPLAY_PAUSED_AT_END;
        } else if (!(gReplayState & REPLAY_PAUSED_AT_END)) {
            // The bit makes this happen once per stop. A second pass would save the rate of 0 over
            // the real one.
            gReplayState |= REPLAY_PAUSED_AT_END;
            if (gActiveWorld) {
                gReplaySavedRate = gActiveWorld->clock.rate;
                gActiveWorld->clock.rate = 0.0f;
            }
        }
    } else {
        // The world is before the end again, for instance after a seek back, so the next arrival
        // at the end can pause anew.
        gReplayState &= ~REPLAY_PAUSED_AT_END;
    }
}

// With no snapshot kept, the first time equals the end time and the playable range is empty.
uint32_t ReplayFirstTime()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return 0;
    const ReplaySlot &oldest = r->slots[r->oldestSlot];
    return oldest.snapshot != QK_MEMORY_NONE ? oldest.time : r->endTime;
}

uint32_t ReplayEndTime()
{
    ReplayBuffer *r = ReplayGetBuffer();
    return r ? r->endTime : 0;
}

// Times are compared by signed difference, so the range may span a wrap of the counter. For a
// range of 10000 to 50000, 5000 gives 10000 and 60000 gives 50000. Without a buffer the result is
// 0.
uint32_t ReplayClampTime(uint32_t t)
{
    uint32_t first = ReplayFirstTime(), end = ReplayEndTime();
    if (int32_t(t - first) <= 0) return first;
    if (int32_t(t - end) < 0) return t;
    return end;
}

int32_t ReplayChooseSnapshot(uint32_t t)
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return -1;
    // A time past the end is served as the end.
    if (int32_t(t - r->endTime) > 0) t = r->endTime;
    int32_t chosen = -1;
    // Starting at nextSlot visits the slots from oldest to newest. The first occupied one is taken
    // even if it is later than t, so a time before the history still gets the oldest snapshot.
    // With snapshots at 10000, 20000 and 30000, t 25000 picks 20000 and t 5000 picks 10000.
    for (uint32_t k = 0; k < REPLAY_SLOTS; k++) {
        uint32_t i = (r->nextSlot + k) % REPLAY_SLOTS;
        const ReplaySlot &slot = r->slots[i];
        if (slot.snapshot == QK_MEMORY_NONE) continue;
        if (chosen < 0) {
            chosen = int32_t(i);
            continue;
        }
        if (int32_t(slot.time - t) > 0) break;
        chosen = int32_t(i);
    }
    return chosen;
}

// After a jump in world time, clock.time is brought level with clock.current, and the active,
// system and camera clocks are resynced together.
static void ResyncClocks()
{
    if (!gActiveWorld) return;
    gActiveWorld->clock.time = gActiveWorld->clock.current;
    QKTimerResync(&gActiveWorld->clock);
    QKTimerResync(&gSystemWorld.clock);
    QKTimerResync(&gCameraWorld.clock);
}

// paused is a count, so this removes one level only and stops at zero.
static void LowerPause()
{
    if (gActiveWorld && gActiveWorld->clock.paused) gActiveWorld->clock.paused--;
}

// Brings the world from its current time to t: at once when the gap is
// short, else with one frame drawn in which no world runs.
static void RunForward(uint32_t t)
{
    if (!gActiveWorld) return;
    QKGameObjectSelectWorld(gActiveWorld);
    // Measured before the clock is set to t. It is unsigned, so t must not lie before the current
    // time.
    uint32_t gap = t - gActiveWorld->clock.current;
    QKTimerSetTime(&gActiveWorld->clock, t);
    QKGameObjectRun();
    if (gap >= REPLAY_FAST_SEEK) {
        // The depths are counts, raised only around this one frame and lowered by the same amount
        // after it. A gap of 2499 ms skips the frame and one of 2500 ms draws it.
        gActiveWorld->runDepth++;
        gActiveWorld->createDepth++;
        MainFrame();
        gActiveWorld->runDepth--;
        gActiveWorld->createDepth--;
    }
}

// Seeks by running the world on from where it is, and returns 1 if that was done. It returns 0
// when playback is off, when t lies in the past, or when a snapshot between now and t gives a
// nearer start; ReplayStartPlayback handles such a seek by restoring.
uint32_t ReplaySeekPlayback(uint32_t t)
{
    gReplayState |= REPLAY_SEEKING;
    LowerPause();
    if (!(gReplayState & REPLAY_PLAYBACK) || int32_t(t - WorldTime()) < 0) return 0;
    int32_t chosen = ReplayChooseSnapshot(t);
    ReplayBuffer *r = ReplayGetBuffer();
    // At time 22000 with snapshots at 20000 and 30000, t 28000 chooses 20000 and runs on. For t
    // 35000 the choice is 30000, which is not behind the world, so 0 is returned.
    if (chosen < 0 || int32_t(r->slots[chosen].time - WorldTime()) >= 0) {
        gReplayState &= ~REPLAY_SEEKING;
        return 0;
    }
    RunForward(t);
    ResyncClocks();
    gReplayState &= ~REPLAY_SEEKING;
    return 1;
}

void ReplayStartPlayback(uint32_t t)
{
    gReplayState |= REPLAY_SEEKING;
    LowerPause();
    int32_t chosen = ReplayChooseSnapshot(t);
    ReplayBuffer *r = ReplayGetBuffer();
    if (chosen < 0) {
        QKDebugPrint("Replay: no snapshot to play from.\n");
        gReplayState &= ~REPLAY_SEEKING;
        return;
    }
    const ReplaySlot &slot = r->slots[chosen];
    // Set before the run forward, so that words read during it come from the snapshot's place in
    // the ring.
    r->readOffset = slot.ringOffset;
    // Worked out from the world's time before the restore. A seek forward plays from t itself, but
    // a seek back plays from the snapshot's time: at 50000, asking for 25000 with a snapshot at
    // 20000 starts at 20000.
    uint32_t playTime = int32_t(t - WorldTime()) >= 0 ? t : slot.time;
    if (gActiveWorld) QKGameObjectSelectWorld(gActiveWorld);
    QKGameObjectDestroyAll();
    QKGameObjectRestoreFromHandle(slot.snapshot, 0);
    gSessionFlags &= ~0x400u;
    if (int32_t(playTime - slot.time) > 0) RunForward(playTime);
    // ReadRecord gives nothing while the end is marked, so both end bits are dropped as playback
    // is switched on.
    gReplayState = (gReplayState & ~(REPLAY_END_REACHED | REPLAY_READ_PAST_END)) | REPLAY_PLAYBACK;
    if (!gTrackGeomPrepared) TrackGeometryPrepare(0);
    ResyncClocks();
    gReplayState &= ~REPLAY_SEEKING;
}

// ---- file blocks

static void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Distance along the ring from the oldest snapshot's offset to offset.
static uint32_t Unwrapped(const ReplayBuffer *r, uint32_t from, uint32_t offset)
{
    // Past the wrap the distance is the stretch up to wrapEnd plus the offset, since the bytes
    // after wrapEnd hold no record. With from 60 and wrapEnd 98, offset 80 gives 20 and offset 10
    // gives 48.
    return offset >= from ? offset - from : r->wrapEnd - from + offset;
}

// Lays out an 88-byte header, one 16-byte entry per snapshot, the snapshot data and then the ring
// data, unrolled so that the oldest snapshot's words come first. The caller owns the returned
// handle and must free it.
QKMemoryHandle ReplayBuildFile()
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return QK_MEMORY_NONE;
    size_t folderLength = strnlen(gTrackGeomFolder, sizeof(gTrackGeomFolder));
    // At most 63 characters fit. The terminating zero comes from the zeroed allocation, as only
    // the characters are copied.
    if (folderLength >= REPLAY_FOLDER_BYTES) {
        QKDebugPrint("Replay: the track folder \"%.64s...\" is too long for a replay file.\n", gTrackGeomFolder);
        return QK_MEMORY_NONE;
    }
    // The kept snapshots, oldest first: every occupied slot from the oldest.
    uint32_t order[REPLAY_SLOTS];
    uint32_t n = 0;
    uint64_t snapshotBytes = 0;
    for (uint32_t k = 0; k < REPLAY_SLOTS; k++) {
        uint32_t i = (r->oldestSlot + k) % REPLAY_SLOTS;
        if (r->slots[i].snapshot == QK_MEMORY_NONE) continue;
        order[n++] = i;
        snapshotBytes += QKMemoryGetSize(r->slots[i].snapshot);
    }
    // Without a snapshot there is nothing to play from, so no ring data is stored. LoadBlockFrom
    // refuses such a block because its count is 0.
    uint32_t from = n ? r->slots[order[0]].ringOffset : r->writeOffset;
    uint32_t ringLength = Unwrapped(r, from, r->writeOffset);
    // Summed in 64 bits so that the limit below sees the true size. Two snapshots of 1000 bytes
    // with 500 ring bytes make 88 + 32 + 2000 + 500 = 2620.
    uint64_t total = REPLAY_FILE_HEADER_BYTES + uint64_t(REPLAY_FILE_ENTRY_BYTES) * n + snapshotBytes + ringLength;
    if (total > 0x7fffffffu) return QK_MEMORY_NONE;

    QKMemoryHandle handle = QKMemoryAlloc(uint32_t(total), QK_MEMORY_ZERO);
    uint8_t *p = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    std::memcpy(p, gTrackGeomFolder, folderLength);
    PutU32(p + 64, gTrackGeomVariant);
    PutU32(p + 72, n);
    PutU32(p + 76, ringLength);
    PutU32(p + 84, r->endTime);
    uint32_t data = REPLAY_FILE_HEADER_BYTES + REPLAY_FILE_ENTRY_BYTES * n;
    for (uint32_t k = 0; k < n; k++) {
        const ReplaySlot &slot = r->slots[order[k]];
        uint32_t size = QKMemoryGetSize(slot.snapshot);
        uint8_t *entry = p + REPLAY_FILE_HEADER_BYTES + REPLAY_FILE_ENTRY_BYTES * k;
        PutU32(entry, slot.time);
        PutU32(entry + 4, Unwrapped(r, from, slot.ringOffset));
        PutU32(entry + 8, data);
        PutU32(entry + 12, size);
        std::memcpy(p + data, QKMemoryGetPointer(slot.snapshot), size);
        data += size;
    }
    // By now data has passed the last snapshot, so it is the offset of the ring data.
    PutU32(p + 80, data);
    const uint8_t *ring = Ring(r);
    if (r->writeOffset >= from) {
        std::memcpy(p + data, ring + from, ringLength);
    } else {
        // The recording wraps: the older stretch up to wrapEnd goes first, then the newer one from
        // the start of the ring.
        std::memcpy(p + data, ring + from, r->wrapEnd - from);
        std::memcpy(p + data + (r->wrapEnd - from), ring, r->writeOffset);
    }
    return handle;
}

static uint32_t RefuseBlock(const char *source, const char *field)
{
    QKDebugPrint("Replay: \"%s\" refused: %s\n", source, field);
    return REPLAY_REFUSED;
}

// The track a block names is loaded from the data root: it must be a relative
// name that stays there.
static int FolderIsSafe(const char *folder)
{
    if (folder[0] == '\\' || folder[0] == '/' || std::strchr(folder, ':')) return 0;
    const char *p = folder;
    while (*p) {
        size_t len = std::strcspn(p, "\\/");
        // Only a whole part equal to two dots is refused: "a\..\b" fails at its second part, while
        // "a..b" passes.
        if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
        p += len;
        if (*p) p++;
    }
    return 1;
}

// Works in two stages: every field is checked before anything is changed, so a refused block
// leaves the current replay and track as they were. Only then is the track loaded if it differs,
// and the block copied in.
static uint32_t LoadBlockFrom(const char *source, const uint8_t *block, uint32_t length)
{
    ReplayBuffer *r = ReplayGetBuffer();
    if (!r) return RefuseBlock(source, "no replay buffer");
    if (!block || length < REPLAY_FILE_HEADER_BYTES) return RefuseBlock(source, "header");
    // A zero must lie within the 64 bytes before the folder can be used as a string.
    if (!std::memchr(block, 0, REPLAY_FOLDER_BYTES)) return RefuseBlock(source, "track folder");
    const char *folder = reinterpret_cast<const char *>(block);
    if (!FolderIsSafe(folder)) return RefuseBlock(source, "track folder");
    uint32_t variant = GetU32(block + 64);
    uint32_t n = GetU32(block + 72);
    uint32_t ringLength = GetU32(block + 76);
    uint32_t ringData = GetU32(block + 80);
    uint32_t endTime = GetU32(block + 84);
    if (n < 1 || n > REPLAY_SLOTS) return RefuseBlock(source, "snapshot count");
    uint64_t entriesEnd = REPLAY_FILE_HEADER_BYTES + uint64_t(REPLAY_FILE_ENTRY_BYTES) * n;
    if (entriesEnd > length) return RefuseBlock(source, "snapshot entries");
    if (ringLength > r->ringSize) return RefuseBlock(source, "ring data length");
    // Added in 64 bits, as offset and length both come from the file and their 32-bit sum could
    // wrap to a small number.
    if (ringData < entriesEnd || uint64_t(ringData) + ringLength > length) return RefuseBlock(source, "ring data offset");
    uint32_t lastTime = 0, lastOffset = 0;
    for (uint32_t k = 0; k < n; k++) {
        const uint8_t *entry = block + REPLAY_FILE_HEADER_BYTES + REPLAY_FILE_ENTRY_BYTES * k;
        uint32_t time = GetU32(entry), offset = GetU32(entry + 4);
        uint32_t dataOffset = GetU32(entry + 8), size = GetU32(entry + 12);
        // ReplayChooseSnapshot stops at the first later snapshot, so times must not go backwards.
        // Equal times are accepted.
        if (k > 0 && int32_t(time - lastTime) < 0) return RefuseBlock(source, "snapshot time");
        if (offset > ringLength || (k > 0 && offset < lastOffset)) return RefuseBlock(source, "snapshot ring offset");
        if (dataOffset < entriesEnd || uint64_t(dataOffset) + size > length) return RefuseBlock(source, "snapshot data");
        if (QKGameObjectCheckStream(block + dataOffset, size) != 0) return RefuseBlock(source, "snapshot data");
        lastTime = time;
        lastOffset = offset;
    }
    if (int32_t(endTime - lastTime) < 0) return RefuseBlock(source, "end time");

    if (strcasecmp(folder, gTrackGeomFolder) != 0 || variant != gTrackGeomVariant) {
        MainStopRaceWorld();
        TrackGeometryLoad(folder, variant);
        TrackDataLoad(folder, int32_t(variant));
        // Loading goes on across frames, so frames are run without presenting until nothing is
        // pending; the snapshots belong to the new track.
        while (MainLoadsPending()) {
            QKEngineFrameBegin();
            QKEngineFrameEndNoPresent();
        }
        TrackMapReset();
    }
    // Must come before the slots are filled, because it frees whatever they hold. It also sets
    // oldestSlot to 0, which matches the oldest-first order of the entries.
    ReplayReset();
    // Three snapshots make slot 3 the next; a full set of 20 makes it slot 0, the oldest.
    r->nextSlot = n % REPLAY_SLOTS;
    for (uint32_t k = 0; k < n; k++) {
        const uint8_t *entry = block + REPLAY_FILE_HEADER_BYTES + REPLAY_FILE_ENTRY_BYTES * k;
        uint32_t size = GetU32(entry + 12);
        ReplaySlot &slot = r->slots[k];
        slot.time = GetU32(entry);
        slot.ringOffset = GetU32(entry + 4);
        slot.snapshot = QKMemoryAlloc(size, 0);
        std::memcpy(QKMemoryGetPointer(slot.snapshot), block + GetU32(entry + 8), size);
    }
    r->lastSnapshotTime = int32_t(r->slots[n - 1].time);
    r->endTime = endTime;
    // The ring data was unrolled when it was saved, so it sits at offset 0 without a wrap and the
    // next write follows it.
    r->writeOffset = ringLength;
    std::memcpy(Ring(r), block + ringData, ringLength);
    r->empty = 0;
    return r->slots[0].time;
}

uint32_t ReplayLoadBlock(const uint8_t *block, uint32_t length) { return LoadBlockFrom("block", block, length); }

// "<user data folder>Replays\<name>" for a plain file name.
static int ReplayPath(const char *name, char *path)
{
    // Separators, drive colons and the two dot names are refused, so the file lands directly in
    // the Replays folder.
    if (!name || !*name || std::strpbrk(name, "\\/:") || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
        QKDebugPrint("Replay: \"%s\" is not a plain file name.\n", name ? name : "");
        return 0;
    }
    char base[QK_FILE_PATH_SIZE];
    const char *title = gQKSysPCConfig.title ? gQKSysPCConfig.title : "";
    if (!Win32GetUserDataFolder(title, base, sizeof(base))) {
        QKDebugPrint("Replay: no user data folder.\n");
        return 0;
    }
    int n = std::snprintf(path, QK_FILE_PATH_SIZE, "%sReplays", base);
    // snprintf returns the length it needed, so a value at or above the buffer size means the path
    // was cut short.
    if (n < 0 || n >= int(QK_FILE_PATH_SIZE)) return 0;
    if (!Win32CreateDirectories(path)) {
        QKDebugPrint("Replay: cannot make the folder \"%s\".\n", path);
        return 0;
    }
    n = std::snprintf(path, QK_FILE_PATH_SIZE, "%sReplays\\%s", base, name);
    return n >= 0 && n < int(QK_FILE_PATH_SIZE);
}

static QKFileDescriptor OpenAsGiven(const char *path)
{
    QKFileDescriptor file = QKFileOpen(path);
    QKFileSetRoot(file, QK_FILE_ROOT_AS_GIVEN);
    return file;
}

int ReplaySaveFile(const char *name)
{
    char path[QK_FILE_PATH_SIZE];
    if (!ReplayPath(name, path)) return 0;
    QKMemoryHandle block = ReplayBuildFile();
    if (block == QK_MEMORY_NONE) return 0;
    QKFileDescriptor file = OpenAsGiven(path);
    // The file is closed and the block freed whether or not the write succeeded; only the result
    // differs.
    int ok = QKFileWrite(file, block, 0, QKMemoryGetSize(block));
    QKFileClose(file);
    QKMemoryFree(block);
    return ok;
}

int ReplayLoadFile(const char *name)
{
    char path[QK_FILE_PATH_SIZE];
    if (!ReplayPath(name, path)) return 0;
    QKFileDescriptor file = OpenAsGiven(path);
    if (!QKFileExists(file)) {
        QKFileClose(file);
        QKDebugPrint("Replay: \"%s\" refused: not found\n", path);
        return 0;
    }
    QKMemoryHandle handle = QKFileLoad(file);
    QKFileClose(file);
    if (handle == QK_MEMORY_NONE) return 0;
    // The handle is returned before its bytes are sure to be there, so the block may be read only
    // after this wait.
    QKFileWaitLoaded(handle);
    uint32_t first = LoadBlockFrom(path, static_cast<const uint8_t *>(QKMemoryGetPointer(handle)),
                                   QKMemoryGetSize(handle));
    // Snapshots and ring data were copied into their own memory, so the file's block is no longer
    // needed on either outcome.
    QKMemoryFree(handle);
    return first != REPLAY_REFUSED;
}
