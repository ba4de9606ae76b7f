// The sequencer: plays a ".seq" file of timed commands (scene builders,
// cameras, speed ramps, speech with subtitles, shapes, car states) in the
// system world, and slaves the active world's clock to the sequence clock.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"

#include <cstdint>

enum SequenceOp : uint32_t {
    SEQ_REPLAY = 0,
    SEQ_SPEED = 1,
    SEQ_CAMERA_MODE = 2,
    SEQ_CAMERA_SHOT = 3,
    SEQ_CAMERA_PATH = 4,
    SEQ_VIEW_CAR = 5,
    SEQ_SAMPLE = 6,
    SEQ_SHAPES = 7,
    SEQ_NOP = 8,
    SEQ_TEXT_PANEL = 9,
    SEQ_LESSON_PROMPT = 10,
    SEQ_RACE_SCENE = 11,
    SEQ_END = 12,
    SEQ_CAR_FLAG_CLEAR = 13,
    SEQ_LESSON_START = 14,
    SEQ_SPEECH = 15,
    SEQ_CAR_PATH_SCENE = 16,
    SEQ_CAR_FLAG_SET = 17,
    SEQ_LESSON_GARAGE = 18,
    SEQ_PRELOAD_CARS = 19,
    SEQ_LEAVE = 20,
    SEQ_SCENE_SETTINGS = 21,
    SEQ_TYRE_TEMPS = 22,
    SEQ_OP_COUNT = 23,
};

enum : uint32_t {
    SEQUENCE_HEADER = 12,
    SEQUENCE_COMMAND_HEADER = 12,
    SEQUENCE_MAX_COMMANDS = 32767,
    SEQUENCE_SHAPE_SLOTS = 8,
    SEQUENCE_SAMPLE_QUEUE = 32,
    SEQUENCE_SUBTITLE_LINES = 96,
    SEQUENCE_PERIOD = 100,
    SEQUENCE_CAR_FLAG = 0x4000,
};

// Sequencer flag word.
enum : uint16_t {
    SEQUENCER_FROZEN = 1,
    SEQUENCER_OWNS_FILE = 2,
    SEQUENCER_PAUSED = 4,
    SEQUENCER_OWNS_BANK = 8,
};

// The creation record: the sequence's file name (null: `memory` holds the
// sequence), the base name the bank and subtitles derive from, and the sound
// bank (-1 to load the sequence's own).
struct SequencerCreateRecord {
    const char *file;
    const char *name;
    int32_t memory;
    int32_t bank;
};

// The class data of the object (its first bytes).
struct SequencerData {
    uint32_t start;           // due time at creation or restart, moved on while paused
    QKMemoryHandle memory;    // the sequence
    uint32_t next;            // byte offset of the next command
    int16_t index;            // of the next command
    uint16_t flags;
    QKMemoryHandle bank;      // QK_MEMORY_NONE none
};
static_assert(sizeof(SequencerData) <= QKGAMEOBJECT_DATA_SIZE, "the sequencer's data fits the object");

extern QKGameObjectClass gSequencerClass;
extern QKGameObject *gCurrentSequencer;
// The handle of the sequence the session manager runs, QK_NO_OBJECT none.
extern uint32_t gSequenceObject;
// The car-path state: 2 car-path playback, 4 its end reached.
extern uint32_t gSequenceFlags;

// ---- the sequence clock
extern float gSequenceSpeed;
extern uint32_t gSequenceRamp;            // byte offset of the op-1 command being played, 0 none
extern uint32_t gSequenceBaseSystemTime;
extern uint32_t gSequenceBaseWorldTime;
uint32_t SequencerGetTime(uint32_t systemTime);
float SequencerGetSpeed(uint32_t systemTime);
void SequencerRebase();
void SequencerSyncClock();

// ---- the module state read by the front end
extern uint32_t gSequenceShapeSlots[SEQUENCE_SHAPE_SLOTS];   // byte offsets of op-7 commands, 0 empty
extern int32_t gSequenceSampleQueue[SEQUENCE_SAMPLE_QUEUE];
extern uint32_t gSequenceSampleCount;
extern int32_t gSequenceSubtitleLine;
extern const char *gSequenceSubtitles[SEQUENCE_SUBTITLE_LINES];
extern uint32_t gSequenceSubtitleCount;
extern int32_t gSequenceTextPanel;
extern uint32_t gSequenceTextPanelShown;
extern uint32_t gSequenceCarsHeld;

// Checks a whole sequence image: the header, every command inside the
// image and each payload against its opcode. On failure writes why, naming
// the file, the command and the field, and answers 0.
uint32_t SequenceCheck(const uint8_t *image, uint32_t size, const char *file, char *why, uint32_t whySize);

// ---- operations
QKGameObject *SequencerCreate(const SequencerCreateRecord *record);
void SequencerUpdate(QKGameObject *object);
void SequencerDraw(QKGameObject *object, uint32_t renderTime);
void SequencerDestroy(QKGameObject *object);
void SequencerRestart(QKGameObject *object);
void SequencerPause(int32_t on);
void SequencerFreeze(uint32_t on);
uint32_t SequencerIsFrozen();
void SequencerShiftBase(int32_t ms);
void SequencerLoadSubtitles(const char *name);
// The subtitle line of the speech sample playing; null while none plays or
// the subtitles have no such line.
const char *SequencerSubtitleLine();
void SequencerFreeSubtitles();
struct SoundInstance;
void SequencerSampleEnded(SoundInstance *instance);
// The sequence a sequencer plays (null none) and its size; for tests.
const uint8_t *SequencerImage(const QKGameObject *object, uint32_t *size);
// The race state of the car-path block being played, put on the race its
// scene has just built: the race state, each car's AI mode and, by mode,
// its lap mark or its way into its pit box (the step of op 16 after the
// scene's objects).
void SequencerApplyCarPathRaceState();
// Called with the opcode of every command performed; for tests.
extern void (*gSequencerCommandHook)(uint32_t op, uint32_t time);
