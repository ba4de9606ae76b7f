// Flag and fire marshals: up to eight animated figures standing beside the
// track at an incident, each on a frame of its own slot, a flag marshal
// carrying its flag at the figure's prop guide.
//
// Saved form (little-endian): u32 count n (at most 8), then n records of 80
// bytes in slot order: 0 the slot frame's local matrix (16 f32), 64 u8
// flags, 65 u8 kind (0..4), 66 u8 id (0..7, each once), 67 u8 0, 68 u32 the
// animated object's handle, 72 f32 rate, 76 f32 track fraction.
#pragma once

#include <cstdint>

#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"

struct Model;
struct ModelInstance;

enum : uint32_t {
    MARSHAL_SLOTS = 8,
    MARSHAL_KINDS = 5,
    MARSHAL_RECORD_BYTES = 80,
};

// Slot flags.
enum : uint8_t {
    MARSHAL_IN_USE = 0x1,
    MARSHAL_ON_GROUND = 0x2,  // stood on the collision world when placed
    MARSHAL_PLAYING = 0x4,    // starts at its kind's rate, else a still pose
};

struct MarshalKind {
    int8_t figure;       // model index
    int8_t flag;         // model index, -1 none
    uint8_t animation;
    float turn;          // radians about the up axis, 0 none
    float rate;          // phase per tick when playing
};
extern const MarshalKind gMarshalKinds[MARSHAL_KINDS];

struct MarshalSlot {
    FrameNode *frame;          // kept from load to free
    uint8_t flags;
    uint8_t kind;              // 255 none
    uint8_t id;                // the slot index
    QKObjectHandle animation;  // -1 none
    float rate;
    float trackFraction;
    FrameNode *flagFrame;      // the flag's own frame and instance, none for fire marshals
    ModelInstance *flagInstance;
};
extern MarshalSlot gMarshalSlots[MARSHAL_SLOTS];
extern uint32_t gMarshalCount;
// The five models: "flagmar", "firemar", "flagg", "flagy", "flagc" (null
// when missing).
extern Model *gMarshalModels[5];

void MarshalsLoad();
void MarshalsFree();
// The slot id, -1 when every slot is in use.
int8_t MarshalsAdd(uint8_t kind, uint8_t flags, const QKMatrix *matrix, float trackFraction);
// Removing a free slot does nothing.
void MarshalsRemove(uint8_t id);
void MarshalsSetRate(uint8_t id, float rate);
float MarshalsGetRate(uint8_t id);
void MarshalsSetPhase(uint8_t id, float phase);
// 1 while any active human-driven car is within 0.3 of a lap of the marshal.
uint32_t MarshalsHumanNear(uint8_t id);

uint32_t MarshalsSave(uint8_t *out);
// The record's bytes in *bytes: 0, or -1 with why naming the field.
int32_t MarshalsCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize);
// Replaces every slot by the record's (checked first by MarshalsCheckRecord).
uint32_t MarshalsRestore(const uint8_t *in);
