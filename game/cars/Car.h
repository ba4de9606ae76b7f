// The car record and the game-object class "Car": every racing car and
// service vehicle is one object of the class, its class data a record of a
// pool of 40, one per driver slot. The record lives in memory only; what a
// car writes into world snapshots is the car state record.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKSoundInstance.h"
#include "game/ai/AIBehaviour.h"
#include "game/cars/CarData.h"
#include "game/cars/CarEffects.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/EngineSound.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/CarPath.h"
#include "game/shell/ShellStubs.h"

#include <cstdint>

struct DynamicObjectNode;

enum : uint32_t {
    CAR_POOL_SIZE = 40,
    CAR_PERIOD = 20,
    CAR_CLASS_FLAGS = 0x28,
    CAR_START_RECORD_BYTES = 48,
    CAR_TORQUE_SAMPLES = 19,
    CAR_ENGINE_BRAKE_SAMPLES = 4,
    CAR_FUEL_CAPACITY = 12672000,
    CAR_NEUTRAL_CONTROL_WORD = 0x200000,
};

// Creation controllers (ControllerType).
enum : uint32_t {
    CONTROLLER_LOCAL_PLAYER = 1,
    CONTROLLER_REPLAY = 2,
    CONTROLLER_SPECIAL = 3,
    CONTROLLER_AI = 4,
    CONTROLLER_PLACED = 5,
};

// CarFlags.
enum : uint32_t {
    CAR_NEUTRAL_SELECTABLE = 0x1,
    CAR_HUMAN = 0x2,
    CAR_SPEED_ASSIST = 0x4,
    CAR_STEER_ASSIST = 0x8,
    CAR_RACE_ENDED = 0x20,
    CAR_NO_MORE_LAPS = 0x40,
    CAR_PROGRESS_WATCH = 0x80,
    CAR_AT_REV_LIMIT = 0x100,
    CAR_VISIBLE = 0x4000,
    CAR_TYRE_MODEL = 0x8000,
    CAR_STOPPED = 0x2000,
    CAR_REALISM = 0x20000,
    CAR_RACE_ENTRANT = 0x80000,
    CAR_NO_PHYSICS = 0x200000,
    CAR_AI_DRIVEN = 0x400000,
    CAR_TEAM_LIVERY = 0x2000000,
    CAR_AI_BRAKE_ASSIST = 0x4000000,
    CAR_SIRENS = 0x8000000,
    CAR_STOPPED_BY_RACE_CONTROL = 0x20000000,
    CAR_OUT = 0x40000000,
};

// CarFlags2.
enum : uint32_t {
    CAR2_SIREN_A = 0x1,
    CAR2_SIREN_B = 0x2,
    CAR2_SIREN_DARK = 0x4,
    CAR2_LIGHTS = 0x8,
    CAR2_BRAKE_LIGHTS = 0x10,
    CAR2_CLEARED_AT_CREATE = 0x20,
    CAR2_AUTOMATIC = 0x40,
    CAR2_FUEL_MASS = 0x400,
    CAR2_ENGINE_BLOWN = 0x800,
    CAR2_ON_FIRE = 0x1000,
    CAR2_GEAR_BROKEN = 0x2000,      // << k: gear k + 2 unusable
    CAR2_NO_FORWARD_GEAR = 0xfe000, // gears 2 to 8 unusable
    CAR2_GHOST = 0x100000,
    CAR2_ROLLING_PLACEMENT = 0x200000,
    CAR2_PLACE_AT_REFERENCE = 0x400000,
    CAR2_TOWED = 0x800000,
    CAR2_CRASH_SOUND = 0x1000000,
    CAR2_REALISM = 0x2000000,
    CAR2_RESET_DELAY = 0x4000000,
    CAR2_AI_LATERAL_PUSH = 0x8000000,
    CAR2_HIT_BY_HUMAN = 0x10000000,
    CAR2_DRAWN_LATELY = 0x20000000,
    CAR2_SHAPE_UPDATE = 0x40000000,
    CAR2_FRONT_AIRBORNE = 0x80000000,
};

// CarFlags3.
enum : uint32_t {
    CAR3_RACE_FROZEN = 0x1,
    CAR3_PIT_CUE_SPOKEN = 0x2,
    CAR3_STUCK = 0x4,
    CAR3_PATH_CONTROLS = 0x8,
    CAR3_RESET_AT_ONCE = 0x10,
    CAR3_WALL_CONTACT = 0x20,
    CAR3_GROUND_CONTACT = 0x40,
};

// carriedFlags.
enum : uint8_t {
    CAR_CARRIED = 0x1,
    CAR_CARRIED_STAYS = 0x2,
    CAR_CARRIED_MATRIX = 0x4,
    CAR_CARRIED_FIRST = 0x8,
    CAR_CARRIED_RESET_BODY = 0x10,
};

// wheelFlags.
enum : uint8_t {
    CAR_WHEEL_EFFECT_SURFACE = 0x01,
    CAR_WHEEL_MISSING = 0x02,
    CAR_WHEEL_LOCKED = 0x04,
    CAR_WHEEL_DRIVEN = 0x08,
    CAR_WHEEL_SLIDING = 0x10,
    CAR_WHEEL_SKIDDING = 0x20,
    CAR_WHEEL_GROUND = 0x40,
    CAR_WHEEL_BENT = 0x80,
};

// ControlWord fields and buttons.
enum : uint32_t {
    CONTROL_STEER = 0x3ff,
    CONTROL_THROTTLE = 0x7c00,
    CONTROL_BRAKE = 0xf8000,
    CONTROL_GEAR = 0x700000,
    CONTROL_CLUTCH = 0x800000,
    CONTROL_RESET_CAR = 0x8000000,
    CONTROL_ONE_SHOT_KEEP = 0x5ffffff,   // bits 25 and 27 to 31 are one-shot
    CONTROL_FUEL_MIX_UP = 0x10000000,
    CONTROL_FUEL_MIX_DOWN = 0x20000000,
    CONTROL_JACKER_DOWN = 0x40000000,
    CONTROL_JACKER_UP = 0x80000000,
};

// The creation record game control hands to CarCreate.
struct CarCreateRecord {
    uint32_t slot;                     // driver slot 0..39
    uint32_t teamIndex;                // TeamIndex
    uint32_t controller;               // ControllerType
    const uint8_t *startRecord;        // the slot's 48-byte start record
    CarSetup *setup;                   // none: the car data's default; a race entrant's is clamped
    uint32_t flags;                    // initial CarFlags
    uint32_t flags2;                   // initial CarFlags2
    float creationValue;               // becomes catchUpWeight
};

// A sampled function over engine speed: equal steps from start to end.
struct TorqueCurve {
    float start, end;
    float samples[CAR_TORQUE_SAMPLES];
};
struct EngineBrakeCurve {
    float start, end;
    float samples[CAR_ENGINE_BRAKE_SAMPLES];
};

struct CarRecord {
    QKVector wheelNormal[4];
    QKVector wheelMount[4];
    QKVector groundPoint[4];
    const float *wheelAxleSetup[4];
    float wheelSteerAngle[4];
    float wheelSpinAngle[4];
    float wheelSpin[4];
    float wheelSlip[4];
    float wheelHeight[4];
    float wheelLoad[4];
    float wheelExtraLoad[4];
    QKVector wheelFrictionPrev[4];
    SkidMarkTrack skidMarks[4];
    float wheelDriveTorque[4];
    uint8_t wheelSurface[4];
    uint8_t wheelDustDelay[4];
    uint8_t wheelAirTicks[4];
    uint8_t wheelFlags[4];
    float wheelRadius[4];
    float tyreTemperature[4][3];
    int32_t tyreWear[4];
    float tyreDeflection[4];
    float tyreDirt[4];
    float wheelDamage[4];
    float brakeLimit[4];
    float springRate[4];
    float wheelProbeLength[4];
    float bumpDamping[4];
    float reboundDamping[4];
    float tyrePressure[4];
    float wheelToe[4];
    float wheelCamber[4];
    float wheelMaxRide[4];
    int8_t index;                      // driver slot; -1 free
    uint8_t teamIndex;
    uint8_t gear;                      // 0 reverse, 1 neutral, 2 first gear
    uint8_t requestedGear;
    CarDataRecord *carData;
    RigidBody *body;
    FrameNode *frame;
    FrameNode *modelFrame;
    TorqueCurve *torqueCurve;
    EngineBrakeCurve *engineBrakeCurve;
    uint32_t flags;                    // CarFlags
    uint32_t flags2;                   // CarFlags2
    void *ownLight;
    uint32_t ownLightData;
    float throttle;
    float brake;
    float steer;
    float clutch;
    float shaftSpeed;
    float engineTorque;
    float engineLoad;
    float engineSpeed;
    float speed;
    float wheelSpeed;
    float forwardSpeed;
    float airFactor;
    float lapFraction;
    float countedDistance;
    float raceDistance;
    float markDistance;
    float trackPosAlong;
    float frontSlipAngle;
    float lineLateralSpeed;
    float lineLateralSpeedSmoothed;
    float gearRatio;
    float gearRatioUp;
    float gearRatioDown;
    float renderFraction;
    uint8_t slideTicks;
    uint8_t hitTimer;
    uint8_t stuckTicks;
    uint8_t reverseTicks;
    int8_t topGear;
    int8_t lowestGear;
    int8_t gearUp;
    int8_t gearDown;
    float loopSoundVolume[6];
    float loopSoundCap[2];
    uint8_t blurredWheelBits;
    int8_t shiftTimer;
    int32_t fuel;
    int32_t fuelCapacity;
    int8_t gridSlot;
    int8_t pitBox;
    int8_t damageLevel;
    uint8_t aiCounter;
    float aiFilter;
    SoundInstance *loopSound[6];
    DynamicObjectNode *dynamicObject;  // none without physics
    QKGameObject *lapTimes;            // the car's "LapTimes" object, null none
    QKObjectHandle prevCar;
    QKObjectHandle nextCar;
    QKObjectHandle handle;
    uint32_t markTime;
    uint32_t trackSearchResult;
    int16_t racePosition;
    int16_t lapAtLeaderFinish;
    uint16_t blinkTicks;
    uint16_t lappingTicks;
    uint8_t blinkToggle;
    uint8_t endReason;
    int16_t liveryIndex;
    const SetupBlock *setupBlock;
    float frontWing;
    float rearWing;
    float meanWing;
    float heldPosition[4];
    float predictedPosition[4];
    float lostPosition[3];
    float lateralAssistShown;
    float aiRamp;
    float powerFactor;
    float aiDemand;
    uint32_t lastControlWord;
    uint8_t fuelMix;
    int8_t jacker;
    uint8_t engineSmokeTicks;
    uint8_t fireTicks;
    float mechanicalDamage[3];         // engine, gearbox, third: fractions
    CarSetup setup;
    uint8_t carriedState[64];
    float carriedBlend;
    float carriedRate;
    uint8_t carriedFlags;
    uint8_t throttleCutTicks;
    uint8_t speedCap;                  // mph, 255 none
    float carriedDrop;
    QKVector carriedPath[4];
    QKVector carriedNormal;
    EngineSoundVoices soundVoices;
    int32_t trackNode;
    int32_t route;
    float trackFraction;
    uint32_t trackWord4;
    uint32_t controlSettings[4];
    uint8_t startRecord[CAR_START_RECORD_BYTES];
    CarModelInstance model;
    AIBState aiState;
    RaceProcedure procedure;
    CarPathSample pathSample;
    uint32_t pathControlWord;
    float aiValue;
    float revLimit;                    // radians per tick
    float catchUpWeight;
    uint8_t spareByte;
    uint8_t wheelEffectCount;
    uint16_t damageFlags;
    uint16_t pendingMarkRemove[2];
    uint16_t flashTicks;
    uint8_t flashByte;
    uint8_t formationCounter;
    const CarSetup *activeSetup;
    uint16_t resetDelay;
    float aiLateralGain;
    uint32_t aiLateralTime;
    uint32_t lightTime;
    uint32_t light;
    float nodeCentre[3];
    float aiBrakeAssist;
    float halfExtent[3];
    float aiZoneValue;
    QKObjectHandle lastHitBy;
    uint32_t flags3;
    float maxRaceDistance;
    // Words the Parts name beside the table: the race-control word, the
    // ghost counter and the AI push words, cleared at create.
    uint32_t raceControlWord;
    uint32_t ghostTicks;
    uint32_t aiPushWords[2];
};

// The class "Car".
extern QKGameObjectClass gCarClass;
extern CarRecord gCarPool[CAR_POOL_SIZE];
// Object index to the car index of its record, 255 for none.
extern uint8_t gObjectToCar[QKGAMEOBJECT_MAX_OBJECTS];

// One tyre table: five coefficients; the fifth is 1 / (fourth x 400).
struct TyreTable {
    float c[5];
};
extern const TyreTable *gTyreTables[4];

// Passes a creation record through the object layer's 32-bit create
// argument: the record stays the caller's until the create returns.
uint32_t CarCreateArgument(const CarCreateRecord *record);
// Creates a car object in the current world from the record.
QKGameObject *CarCreateObject(const CarCreateRecord *record);

void CarCreate(QKGameObject *object, uint32_t argument);
void CarDestroy(QKGameObject *object);
void CarClassInit();
void CarClassShutdown();
// The record of a car object (its class data).
CarRecord *CarRecordOf(const QKGameObject *object);
// The record of the live "Car" object of the handle, null for any other.
CarRecord *CarFromHandle(QKObjectHandle handle);
// Records of the pool in use; for tests.
uint32_t CarPoolInUse();
// Builds the car's torque and engine-brake curves from its car data.
void CarBuildCurves(CarRecord *car);
// Places the car's frame at the render time, extrapolating its body.
void CarPlaceAtRenderTime(CarRecord *car);
// Chooses the tyre tables by byte 81 of the current season track record and
// sets their fifth coefficients.
void CarSelectTyreTables();
