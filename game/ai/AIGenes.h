// The controller terms of car control: fourteen named input variables of a
// car (GV_*), eleven named functions (GF_*) and the AI reference line speed,
// evaluated as fixed formulas by the AI car control; and the random-chance
// test the car code uses. The class "Evolver" is registered with no
// operations: nothing in the game evolves the terms.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;

enum GPVariable : uint32_t {
    GV_ONE,
    GV_SPEED_RADAR,
    GV_SPEED_FORWARDS,
    GV_SPEED_LATERAL,
    GV_YAW,
    GV_YAW_SPEED,
    GV_DOWNFORCE_FRONT,
    GV_DOWNFORCE_REAR,
    GV_POSITION_LATERAL,
    GV_STEERING_MAX,
    GV_REF_LATERAL,
    GV_REF_SPEED,
    GV_REF_YAW,
    GV_REF_LATERAL_DIFF,
    GV_COUNT,
};

enum GPFunctionId : uint32_t {
    GF_LINEAR,
    GF_SQRT,
    GF_POW,
    GF_POW_2,
    GF_SIN,
    GF_SIN_CLAMPED,
    GF_ROAD_CURVATURE,
    GF_YAW,
    GF_SPEED_DELTA,
    GF_THROTTLE_ASSIST,
    GF_STEER_ASSIST,
    GF_COUNT,
};

enum GPOperator : uint32_t { GOP_ADD, GOP_MULTIPLY, GOP_DIVIDE, GOP_MIN, GOP_MAX, GOP_MIN_S, GOP_COUNT };

extern const char *const gGPVariableNames[GV_COUNT];
extern const char *const gGPFunctionNames[GF_COUNT];
extern const uint8_t gGPFunctionRanges[GF_COUNT];
extern const char *const gGPOperatorTokens[GOP_COUNT];
extern const char *const gGPOutputNames[3];

extern CarRecord *gGPCar;
extern float gGPVariables[GV_COUNT];
extern const CarRecord *gGPVariablesCar;
extern uint32_t gGPAbsolute;
extern uint32_t gGPUseLineOffset;
extern float gAISpeedFactor;

extern QKGameObjectClass gEvolverClass;

void GPSetCar(CarRecord *car);
void GPUpdateVariables(CarRecord *car);
float GPGetVariable(uint32_t index);
float GPFunction(uint32_t index, float a, float b);
// The reference speed of the line at the car's node as a fraction of 180 mph.
float AIRefLineSpeed(const CarRecord *car, uint32_t line);
uint32_t GeneRandomChance(float p);
float GPRandomInRange(uint32_t kind);
float GPClampToRange(uint32_t kind, float value);
// a for an empty span (b below a).
int32_t GPRandomInt(int32_t a, int32_t b);
int32_t GPRouletteIndex(int32_t n, const float *weights);

// What the terms read of a car's body: its forward axis, velocity and yaw
// rate (per tick, positive turning from +z towards +x); zero without a body.
QKVector AICarForward(const CarRecord *car);
QKVector AICarVelocity(const CarRecord *car);
// The car's steering in the AI's sense, positive to the left (the control
// word's and the car's are positive to the right).
float AICarSteer(const CarRecord *car);
float AICarYawRate(const CarRecord *car);
// The car's steering rate and return rate per call: start record words 10
// and 11, 0.15 and 0.4 where they hold no rate.
void AICarSteerRates(const CarRecord *car, float *rate, float *back);
