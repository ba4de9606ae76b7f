// The pit crew: the plan of a stop, which crew members it puts to work, and
// the estimate of how long it lasts.
#pragma once

#include <cstdint>

#include "engine/QKGameObject.h"

enum : uint32_t {
    PIT_REQUEST_TYRES = 0x01,
    PIT_REQUEST_REPAIR = 0x02,
    PIT_REQUEST_NOSE = 0x04,
    PIT_REQUEST_FUEL = 0x08,
    PIT_REQUEST_STOP_ONLY = 0x10,
};
struct PitStopPlan {
    uint32_t requests;  // PIT_REQUEST_* bits
    QKObjectHandle car;
    float fuel;         // fraction of the tank to fill to
    float frontWing;    // the setting fitted with a new nose
};

enum : uint32_t { PIT_CREW_MEMBERS = 9, PIT_CREW_PROPS = 16 };

// Seconds of each crew animation by global id (pitman 0..33, fuelman
// 34..38, hose 39..40, pitmars 41).
extern const float gPitCrewDurations[42];

// What a plan puts the crew to: members that run a sequence, members that
// count as finished before the stop starts, the props laid out, and how
// long the fueller pumps.
struct PitCrewRoster {
    uint16_t active;         // bit m: member m runs a sequence
    uint16_t doneAtOnce;     // bit m: member m counts as finished at once
    uint16_t props;          // bit p: prop p is laid out
    uint32_t fuelMs;         // the fueller's wait
    uint8_t bent;            // bit w: wheel w is bent and is repaired
    bool frontWing, rearWing, wingMounted;
};
PitCrewRoster PitCrewPlanRoster(const PitStopPlan *plan);

// The fuel pumped in milliseconds: none for a car without a tank.
uint32_t PitCrewFuelMs(const PitStopPlan *plan);

// Estimated length of the stop in seconds.
double PitStopTime(const PitStopPlan *plan);
