// A car's place on the track each tick: its node, node set and lap
// fraction, its race distance, the watches for a car going backwards or
// standing still, the finish at the chequered lap, the formation laps, the
// pit-entry cue of the viewed car and the lapping flag for a car about to be
// lapped.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;

// The node search from the car's track position at position. After a lost
// search the next waits until the car has moved 10000 from where it was lost.
void CarUpdateTrackPosition(CarRecord *car, const QKVector *position);
// lapFraction, raceDistance and countedDistance from the last search.
void CarUpdateLapProgress(CarRecord *car);
// The tick's track position, lap progress and backwards check.
void CarTrackPositionUpdate(CarRecord *car);
// The tick's no-progress watch and finish.
void CarProgressWatch(CarRecord *car);
// The car's speed across its AI line at its node, 0 without one.
float CarCrossLineSpeed(const CarRecord *car);
void CarPitEntryCue(CarRecord *car);
void CarLappingFlag(CarRecord *car);
