// Contacts, damage and penalties: every contact of a car's rigid body comes
// through CarContactCallback from the engine's dynamics step. It loads the
// wheels that touch, marks wall and ground scrapes, shakes the player's
// wheel, turns hard hits into part and mechanical damage, fire and stopped
// cars, raises cautions, throws sparks and scrape particles, remembers who
// hit whom and black-flags the hitter. The mechanical-damage channels and
// the part-breaking calls the other car modules use live here too.
#pragma once

#include "engine/QKDynamics.h"

#include <cstdint>

struct CarRecord;
struct SoundInstance;
struct SoundParams;

// Gears k + 2 broken in turn by mechanical damage.
extern const uint8_t kCarGearBreakOrder[6];

// The crash sounds' parameters: their end clears the crash-sound flag of the
// car that owns the sound, so the next crash can sound.
extern const SoundParams kCarCrashSoundParams;
void CarCrashSoundDone(SoundInstance *instance);

void CarContactCallback(RigidBody *body, BodyContact *contact, float normalImpulse, float slide);
// Adds to one of the three channels, or breaks a gear.
void CarAddMechanicalDamage(CarRecord *car, float amount);
// Damages the model's part of the id (CarPartId); a model without that part
// is left as it is.
void CarBreakPartStrength(CarRecord *car, int32_t partId, float strength);
void CarBreakPart(CarRecord *car, int32_t partId);
// The first body point that is a wheel: the wheels are the body's last four.
int32_t CarFirstWheelPoint(const CarRecord *car);
