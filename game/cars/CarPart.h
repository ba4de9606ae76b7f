// A breakable part that has come off a car: a game object of its own
// ("CarPart") that tumbles under gravity and is drawn with the car's own node
// for that part. The creation record is shared by the car's damage code, which
// builds it, and the part's create slot, which reads it.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct CarModelInstance;

struct CarPartSpawn {
    CarModelInstance *instance;  // the owning car's model instance
    int8_t partIndex;            // the part's ordinal in that instance
    uint8_t liveryTextureSet;    // 255: none
    int16_t liveryIndex;
    QKMatrix matrix;             // placement, translation row = world position
    QKVector linearVelocity;
    QKVector angularVelocity;
    float mass;
};

struct DynamicObjectNode;
struct FrameNode;
struct QKGameObject;
struct QKGameObjectClass;
struct RigidBody;

enum : uint32_t {
    CAR_PART_LIMIT = 5,          // parts alive at once; a sixth is not made
    CAR_PART_PERIOD = 20,
    CAR_PART_CLASS_FLAGS = 0x20, // drawn in pass 1
    CAR_PART_SAVE_FIXED = 32,    // the saved record without the body's state
};

// The object's data. The part holds its car by handle: once the car is gone
// the part tumbles on and is drawn no more.
struct CarPartRecord {
    uint32_t car;                // QKObjectHandle of the owning car
    int8_t partIndex;
    uint8_t liveryTextureSet;
    int16_t liveryIndex;
    RigidBody *body;             // null: the object holds nothing
    FrameNode *frame;
    DynamicObjectNode *node;
};

extern QKGameObjectClass gCarPartClass;
extern uint32_t gCarPartCount;

// Passes a spawn through the object layer's 32-bit create argument: the
// record stays the caller's until the create returns.
uint32_t CarPartSpawnArgument(const CarPartSpawn *spawn);
CarPartRecord *CarPartRecordOf(QKGameObject *object);

void CarPartUpdate(QKGameObject *object);
void CarPartDraw(QKGameObject *object, uint32_t renderTime);
void CarPartCreate(QKGameObject *object, uint32_t argument);
void CarPartDestroy(QKGameObject *object);
uint32_t CarPartSave(QKGameObject *object, uint8_t *out);
void CarPartLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
void CarPartClassInit();
void CarPartClassShutdown();
// The stream check of a saved part before any object is made: its length
// against the body state it holds, the car and part indices, and at most
// five parts. 0 accepts; -1 refuses, with why naming the field.
int32_t CarPartCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
