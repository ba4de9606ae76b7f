// Car control: the control word a car receives every game-control tick, and
// the code that turns a local player's devices into it (steering shaped and
// rate-limited by the player's settings, pedals, traction control, speed
// assist and cap, gears by hand or automatic, the wheel's force feedback),
// the player's camera-view choice and a few steering and gearing routines
// for the AI.
#pragma once

#include <cstdint>

struct CarRecord;

// Bits 0-9 steering (10-bit two's complement, negative left), 10-14
// throttle, 15-19 brake (x 31), 20-22 requested gear (0 reverse, 1 neutral,
// 2 first), 23-31 the event bits.
typedef uint32_t ControlWord;

enum : uint32_t {
    CONTROL_NEUTRAL_WORD = 0x200000,
    CONTROL_THROTTLE_SHIFT = 10,
    CONTROL_BRAKE_SHIFT = 15,
    CONTROL_GEAR_SHIFT = 20,
    CONTROL_EVENT_SHIFT = 23,
};

// Events (CarControlPollInput; the word carries them << 23).
enum : uint32_t {
    CONTROL_EVENT_CLUTCH = 0x1,
    CONTROL_EVENT_LOOK_BACK = 0x8,
    CONTROL_EVENT_RESET = 0x10,
    CONTROL_EVENT_FUEL_UP = 0x20,
    CONTROL_EVENT_FUEL_DOWN = 0x40,
    CONTROL_EVENT_JACKER_UP = 0x80,
    CONTROL_EVENT_JACKER_DOWN = 0x100,
};

// CarFlags bits owned by the control.
enum : uint32_t {
    CAR_ANALOGUE_STEER = 0x200,
    CAR_ANALOGUE_THROTTLE = 0x400,
    CAR_ANALOGUE_BRAKE = 0x800,
    CAR_COMBINED_PEDALS = 0x1000,
    CAR_COUNTER_STEER = 0x10000,
};
// CarFlags2 bits owned by the control.
enum : uint32_t {
    CAR2_TRACTION_CUT = 0x80,
    CAR2_SPEED_ASSIST_ACTED = 0x200,
};

// Camera-view lists, -1-terminated.
extern const int32_t kCarViewsSingle[5];
extern const int32_t kCarViewsSplit[4];

// Steering -1..1 into bits 0-9 (held to -1..1, NaN as 0).
void CarControlPackSteer(ControlWord *word, float steer);
float CarControlUnpackSteer(ControlWord word);
// Polls the car's driver slot's input device (none: the first input set).
uint32_t CarControlPollInput(CarRecord *car);
ControlWord CarControlPlayer(CarRecord *car);
int32_t CarControlCycleList(const int32_t *list, int32_t current, bool forward);
uint32_t CarControlChooseView(CarRecord *car, int32_t input, uint32_t mode);
int32_t CarControlAutoGear(const CarRecord *car);
void CarControlSteerRange(const CarRecord *car, float *low, float *middle, float *high);
float CarControlSpeedFactor(const void *ignored, float x);
float CarControlSpeedBlend(float a, float b, float speed);
void CarControlInit();
void CarControlShutdown();

// The axis state of the last poll, for tests: steer, accelerate, brake,
// accelerate-and-brake.
struct CarControlAxis {
    float value;
    bool active;
};
const CarControlAxis *CarControlAxes();
