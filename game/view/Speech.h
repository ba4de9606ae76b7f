// Speech: phrase banks (".bsd") over a sound bank (".bsw") of the same base
// name, and the queue of samples they expand into. One sample plays at a time;
// the end of each starts the next.
#pragma once

#include "engine/QKSoundInstance.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SPEECH_QUEUE_SIZE = 64,
    SPEECH_CONTEXT_SLOTS = 15,
    // Nested phrase levels a say call may open; the next one says nothing.
    SPEECH_MAX_DEPTH = 15,
    SPEECH_HEADER_SIZE = 16,
    SPEECH_LIST_END = 0xffff,
    SPEECH_ITEM_SAMPLE = 0x8000,
};

// The context slots that substitution ids 250 to 266 read.
enum : uint32_t {
    SPEECH_SLOT_PHRASE = 0,     // 252: a phrase said as is
    SPEECH_SLOT_POSITION = 1,   // 251: phrase value + 111
    SPEECH_SLOT_VALUE = 2,      // 265: phrase value + 111
    SPEECH_SLOT_DRIVER1 = 3,    // 253: a driver's name phrase (index - 17)
    SPEECH_SLOT_DRIVER2 = 4,    // 254
    SPEECH_SLOT_DRIVER3 = 5,    // 255
    SPEECH_SLOT_DRIVER_PAIR = 6,  // 261: the name phrase, then the index as a phrase
    SPEECH_SLOT_DRIVER4 = 7,    // 262
    SPEECH_SLOT_DRIVER5 = 8,    // 263
    SPEECH_SLOT_DRIVER6 = 9,    // 266
    SPEECH_SLOT_TIME1 = 10,     // 256: a time in ms
    SPEECH_SLOT_TIME2 = 11,     // 257
    SPEECH_SLOT_TIME3 = 12,     // 258
    SPEECH_SLOT_COUNT = 13,     // 259: a number 0..999
    SPEECH_SLOT_NUMBER = 14,    // 260
};

extern int32_t gSpeechContext[SPEECH_CONTEXT_SLOTS];
// Nonzero: nothing is said (sequences, loading).
extern uint32_t gSpeechMute;
// Called with every phrase a caller asks to say while speech is allowed
// (not muted, session speech on), whether or not a bank is loaded; the
// record of what the game said, for tests. Null: nothing is called.
extern void (*gSpeechSayHook)(int32_t phrase, int32_t variant);

struct SpeechQueueEntry {
    uint16_t sample;     // entry of the sound bank
    uint16_t phrase;     // the id of the say call that queued it
    int16_t utterance;
    uint32_t time;       // ms, when queued
    uint32_t duration;   // ms
};

void SpeechInit();
void SpeechFrame();
void SpeechShutdown();

// Loads "<name>.bsw" and "<name>.bsd" (kept when that bank is loaded already;
// another bank is unloaded first). A missing or malformed file leaves no bank
// and prints one message naming the file and the field. Returns 1 when the
// bank is loaded.
int SpeechLoadBank(const char *name);
void SpeechUnloadBank();
// The loaded bank's name, "" without a bank.
const char *SpeechBankName();

// Checks a phrase-bank image against a sound bank of sampleCount entries.
// Returns 1, or 0 with a message naming file and field in error.
int SpeechBankCheck(const uint8_t *data, size_t size, uint32_t sampleCount, const char *file, char *error,
                    size_t errorSize);

// Queues a phrase; the new utterance id (never 0), or 0 when nothing is said.
int16_t SpeechSay(int32_t phrase, int32_t variant);
// As SpeechSay, queued right after the last queued sample of the utterance.
int16_t SpeechSayAfter(int32_t phrase, int32_t variant, int16_t utterance);
// -1: empties the queue and stops the playing sample; else removes the
// phrase's samples (stopping the playing one when it is the phrase's).
void SpeechCancel(int32_t phrase);
uint32_t SpeechCountUtterances(int32_t phrase);
int16_t SpeechLastUtterance(int32_t phrase);
uint32_t SpeechQueuedLength();
// 0 not queued, 1 at the head, 2 further back.
uint32_t SpeechIsQueued(int16_t utterance);

// The queue as it stands (not counting the sample playing).
uint32_t SpeechQueueCount();
const SpeechQueueEntry *SpeechQueueAt(uint32_t i);
// The entry playing, null when silent.
const SpeechQueueEntry *SpeechPlaying();
// Test set-up: the next utterance id is counter + 1.
void SpeechSetUtteranceCounter(int16_t counter);
