// Replays record a race's input: every tick the recorded cars' control words
// (and other modules' records) go into a ring, and every 10 s a snapshot of
// the game world is kept beside it. Playback restores the snapshot at or
// before the wanted time, runs forward and feeds the recorded words back.
#pragma once

#include "engine/QKMemory.h"

#include <cstdint>

enum {
    REPLAY_HEADER_BYTES = 276,
    REPLAY_SLOTS = 20,
    REPLAY_SNAPSHOT_PERIOD = 10000,  // ms between world snapshots
    REPLAY_TICK = 40,                // ms of world time per recorded tick
    REPLAY_FAST_SEEK = 2500,         // seeks shorter than this run without drawing
    REPLAY_FILE_HEADER_BYTES = 88,
    REPLAY_FILE_ENTRY_BYTES = 16,
    REPLAY_FOLDER_BYTES = 64,
};

// gReplayState bits.
enum : uint32_t {
    REPLAY_RECORDING = 0x01,
    REPLAY_PLAYBACK = 0x02,
    REPLAY_PAUSED_AT_END = 0x04,
    REPLAY_END_REACHED = 0x08,
    REPLAY_READ_PAST_END = 0x10,
    REPLAY_SEEKING = 0x20,
};

struct ReplaySlot {
    QKMemoryHandle snapshot;  // QK_MEMORY_NONE when empty
    uint32_t time;
    uint32_t ringOffset;
};

// The block's header; the ring follows it.
struct ReplayBuffer {
    uint32_t empty;
    uint32_t ringSize;
    uint32_t writeOffset;
    uint32_t readOffset;
    uint32_t wrapEnd;
    uint32_t endTime;
    uint32_t nextSlot;
    uint32_t oldestSlot;
    int32_t lastSnapshotTime;  // -1 none
    ReplaySlot slots[REPLAY_SLOTS];
};
static_assert(sizeof(ReplayBuffer) == REPLAY_HEADER_BYTES, "the replay header is 276 bytes");

extern QKMemoryHandle gReplay;
extern uint32_t gReplayState;
extern uint32_t gReplayPauseAtEnd;
extern float gReplaySavedRate;

ReplayBuffer *ReplayGetBuffer();

void ReplayInit(uint32_t size);
void ReplayShutdown();
void ReplayReset();
uint32_t ReplayIsRecording();
void ReplayWrite(const void *bytes, uint32_t size);
void ReplayWriteControl(uint32_t word);
void ReplayRead(void *bytes, uint32_t size);
uint32_t ReplayReadControl();
void ReplayAdvanceTime();
void ReplayTakeSnapshot();
void ReplayCheckEnd();
uint32_t ReplayFirstTime();
uint32_t ReplayEndTime();
uint32_t ReplayClampTime(uint32_t t);
// The slot whose snapshot serves time t, or -1 when none is kept.
int32_t ReplayChooseSnapshot(uint32_t t);
uint32_t ReplaySeekPlayback(uint32_t t);
void ReplayStartPlayback(uint32_t t);

// A self-contained block of the replay (header, snapshots, ring data), or
// QK_MEMORY_NONE when none can be made.
QKMemoryHandle ReplayBuildFile();
// Installs a block after checking it whole; returns the first snapshot's
// time, or REPLAY_REFUSED (nothing changed) after printing why.
constexpr uint32_t REPLAY_REFUSED = 0xffffffffu;
uint32_t ReplayLoadBlock(const uint8_t *block, uint32_t length);
// Replay files live in "Replays" of the user data folder; name is a plain
// file name. Both return 1, or 0 after printing why.
int ReplaySaveFile(const char *name);
int ReplayLoadFile(const char *name);
