// Everything that puts a car somewhere without driving it there: at a
// matrix, at its start spot for the session, back on the crawl or pit line
// at a free node (the Reset Car response), the rolling-start placement, the
// reset triggers of the tick, and cars carried kinematically (towed, moved
// along a path, driven on rails as a ghost).
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;

// Where CarPlaceForSession puts a car.
enum CarPlacement : uint32_t {
    CAR_PLACE_GRID = 0,
    CAR_PLACE_PIT_BOX = 1,
    CAR_PLACE_SERVICE = 2,
    CAR_PLACE_MATRIX = 3,   // the matrix given
};

enum : uint32_t {
    CAR_LINE_PIT = 7,       // the pit line, on the pit set where the node has one
    CAR_LINE_TRACK = 8,     // the crawl line on the lap
};

// The car's pose at a spot of the track's grid positions (a grid slot, a pit
// box, a service spot: GridSpotKind and number), raised to its ride height.
// The spots are stored with their side flipped, a mirror image: the pose
// keeps the spot's up and forward and rebuilds the side as up x forward, so
// the body is a rotation the engine's straightening leaves alone. False when
// the track has no such spot.
bool CarSpotPose(const CarRecord *car, int32_t kind, int32_t number, QKMatrix *out);
// Puts the car at m: motion stopped, its track position found anew, lap
// progress from there; locateLap also lets the lap times find which side of
// each timing line the car is.
void CarPlaceAt(CarRecord *car, const QKMatrix *m, uint32_t locateLap);
// At the car's grid slot, pit box or service spot, or at *m for
// CAR_PLACE_MATRIX. A spot the track does not have leaves the car where it is.
void CarPlaceForSession(CarRecord *car, uint32_t where, const QKMatrix *m = nullptr);
// At the first free node of the line from the car's node on, moving step
// nodes past each taken one; withSpeed sets it moving at the line's speed.
void CarPlaceOnLine(CarRecord *car, uint32_t line, int32_t step, bool withSpeed);
// The Reset Car response: back on the track, or into the pit lane or box.
void CarReset(CarRecord *car);
// The tick's reset triggers and request handling; false when the tick ends
// here (an incident vehicle released).
bool CarResetTriggers(CarRecord *car, uint32_t word);
void CarRollingPlacement(CarRecord *car);
// The towed car's pose under the incident vehicle's ride frame, into
// carriedPath.
void CarTowPose(CarRecord *car);
// The carried pose at carriedBlend, on the ground found below the path's
// point and raised to the ride height, so a path laid at any height (the
// box-entry curve starts at the body's own position) keeps the wheels on the
// road; useWheels takes the ground normal from the wheels touching.
void CarPlaceCarried(CarRecord *car, bool useWheels);
void CarGhostDrive(CarRecord *car);
