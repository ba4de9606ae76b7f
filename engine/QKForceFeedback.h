// Force feedback on one device: a centring spring, a friction and a sine
// vibration that run for ever. The setters only record values and mark an
// effect dirty when it moved enough to matter; QKInputPoll sends dirty
// effects at most once every 50 ms.
#pragma once

#include "engine/QKInput.h"

#include <cstdint>

#define QKFORCE_SCALE 10000          // 0..1 becomes 0..10000
#define QKFORCE_SEND_INTERVAL 50     // ms between sends
#define QKFORCE_CHANGE 250           // change that counts, away from both ends
#define QKFORCE_OFFSET_CHANGE 150    // spring centre change that counts
#define QKFORCE_SINE_PERIOD 50000    // microseconds

// Whether new (0..10000) differs enough from old to be sent: a new 0 or
// 10000 whenever old differs, else a difference above 250.
uint32_t QKInputForceChanged(int32_t newValue, int32_t oldValue);

// Stops, unloads and releases the three effects, then creates and starts
// them on the force device with the last values set.
void QKInputCreateEffects();
void QKInputForceEnable(ControlHandle ignored, uint32_t on);
// Strength 0..1, centre offset -1..1.
void QKInputForceSetSpring(float strength, float offset);
void QKInputForceSetFriction(float coefficient);
void QKInputForceSetVibration(ControlHandle ignored, float companion, float magnitude);
void QKInputForceGetVibration(ControlHandle ignored, float *companion, float *magnitude);
// Makes the handle's record the force device when it supports force
// feedback and is not the force device already.
void QKInputSelectForceDevice(ControlHandle handle);

// Used by QKInput: start-up values, the force device chosen at enumeration,
// the effects stopped at un-acquisition and the send of the poll.
void QKInputForceInit();
void QKInputForceSetDevice(InputDevice *record);
InputDevice *QKInputForceDevice();
void QKInputReleaseEffects();
void QKInputSendEffects(uint32_t now);
