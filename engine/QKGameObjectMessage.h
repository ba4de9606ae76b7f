// Object messages (a handler per class and message number) and whole-state
// snapshots of the current world.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

#define QKMSG_MAX_MESSAGES 32

// Messages the engine itself sends.
#define MSG_GET_POSITION 0  // reply: QKVector * position
#define MSG_GET_VELOCITY 3  // reply: QKVector * velocity in units per second
#define MSG_GET_BODY 5      // reply: RigidBody * or null

// A reply is a word wide enough for a pointer. Up to four further arguments
// travel unchanged from the sender to the handler.
typedef uintptr_t (*QKMessageHandler)(QKObjectHandle handle, uint32_t message, uintptr_t a0, uintptr_t a1,
                                      uintptr_t a2, uintptr_t a3);
typedef uintptr_t (*QKMessageHandlerAlt)(QKObjectHandle handle, uintptr_t argument);

void QKGameObjectInitHandlers();
void QKGameObjectShutdownHandlers();
uintptr_t QKGameObjectDefaultHandler(QKObjectHandle handle, uint32_t message, uintptr_t a0, uintptr_t a1,
                                     uintptr_t a2, uintptr_t a3);
uintptr_t QKGameObjectDefaultHandlerAlt(QKObjectHandle handle, uintptr_t argument);
void QKGameObjectSetHandler(uint32_t classId, uint32_t message, QKMessageHandler handler,
                            QKMessageHandlerAlt alternative);
uintptr_t QKGameObjectSend(QKObjectHandle handle, uint32_t message, uintptr_t a0 = 0, uintptr_t a1 = 0,
                           uintptr_t a2 = 0, uintptr_t a3 = 0);
uintptr_t QKGameObjectSendAlt(QKObjectHandle handle, uint32_t message, uintptr_t argument);

// Snapshot registries.
#define QKSNAPSHOT_MAX_BLOCKS 48
#define QKSNAPSHOT_MAX_SAVE_POINTERS 96
#define QKSNAPSHOT_MAX_NULL_POINTERS 32
#define QKSNAPSHOT_BUFFER_SIZE 262144u
#define QKSNAPSHOT_RECORD_HEADER 12u

extern uint32_t gQKRestoring;

// Checks a block's bytes in a stream before the restore copies them: 0
// accepts; -1 refuses, with why naming the field.
typedef int32_t (*QKBlockCheck)(const uint8_t *bytes, char *why, uint32_t whySize);
void QKGameObjectRegisterBlock(void *address, uint32_t size, QKBlockCheck check = nullptr);
// Checks a record of a class in a stream before any object is made: size
// bytes at in (at least the class's loadSize); nth counts the class's
// records in the stream from 0, so a class can total what several records
// ask of a shared pool. 0 accepts; -1 refuses, with why naming the field.
typedef int32_t (*QKRecordCheck)(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
// One check per class; null removes it. The checks outlive stream resets.
void QKGameObjectSetRecordCheck(const QKGameObjectClass *objectClass, QKRecordCheck check);
void QKGameObjectAddSavePointer(const void *pointer);
void QKGameObjectAddNullPointer(const void *pointer);
void QKGameObjectClearSaveLists();
void QKGameObjectShutdownSaveLists();
int32_t QKGameObjectPointerToIndex(const void *pointer);
const void *QKGameObjectIndexToPointer(int32_t index);
QKObjectHandle QKGameObjectRemapHandle(QKObjectHandle oldHandle);
void QKGameObjectWriteString(const char *text, uint8_t **cursor);
// Reads the text at the cursor, never past end; copies at most bufferSize - 1
// characters and always terminates. Returns 0, or -1 when no terminator comes
// before end (the cursor is then left at end).
int32_t QKGameObjectReadString(char *buffer, uint32_t bufferSize, const uint8_t **cursor, const uint8_t *end);
uint32_t QKGameObjectSaveBlocks(uint8_t *buffer);
uint32_t QKGameObjectLoadBlocks(const uint8_t *buffer);
// The extra load callback is given what follows the last object record: size
// bytes at cursor.
void QKGameObjectSetSnapshotCallbacks(uint32_t (*save)(uint8_t *cursor),
                                      void (*load)(const uint8_t *cursor, uint32_t size));

// Snapshots. The stream is outside input (saved sessions and replays keep
// it), so a restore checks it whole before it changes anything; it returns 0,
// or -1 after printing why the stream was refused.
uint32_t QKGameObjectSnapshot(uint32_t leadingBytes);
// The check of a restore on its own: the stream's layout against its length,
// the registered blocks and classes, each record's size against what its
// class's load reads, and due times that stay below 2^32. Creates and changes
// nothing; 0, or -1 after printing why.
int32_t QKGameObjectCheckStream(const uint8_t *stream, uint32_t length);
// The current world must hold no live object: a restore replaces a world, it
// does not merge into one.
int32_t QKGameObjectRestore(const uint8_t *stream, uint32_t length);
int32_t QKGameObjectRestoreFromHandle(uint32_t memoryHandle, uint32_t offset);
