// Incident vehicles: when a damaged car stands on the track, three service
// vehicles (cars of teams 1, 2 and 3, made in free driver slots) drive out
// from the nearest access point beside the track, wait at the scene while
// flag marshals wave, tow the car away and drive back. Each vehicle's leg is
// its race procedure state, which installs the AI behaviour that drives it.
// Race control runs the module every 40 ms; each vehicle's own step runs
// from its race procedure update.
#pragma once

#include "engine/QKGameObject.h"
#include "game/race/RaceProcedure.h"
#include "game/track/TrackAI.h"

#include <cstddef>
#include <cstdint>

struct CarRecord;
struct FrameNode;

enum : uint32_t {
    SAFETY_CARS_VEHICLES = 3,
    SAFETY_CARS_ACCESS_POINTS = 4,
    SAFETY_CARS_RECORD_BYTES = 48,
    SAFETY_CARS_SUMMARY_BYTES = 5,
    SAFETY_CARS_NO_NODE = 65535,
    SAFETY_CARS_NO_MARSHAL = 255,
};

// flags
enum : uint8_t {
    SC_ACTIVE = 0x1,
    SC_BLOCKED = 0x2,
    SC_ON_SCENE = 0x4,
    SC_WAIT_OVER = 0x8,
    SC_FINISHED = 0x10,
    SC_MARSHALS = 0x20,
};

// Vehicle states (the leg each is on).
enum : uint32_t {
    SCV_LAUNCHED = 0,
    SCV_LEAVING = 1,      // out of the access point
    SCV_TO_SCENE = 2,     // along the track
    SCV_APPROACH = 3,
    SCV_PAST_SCENE = 4,   // vehicle 2 only
    SCV_PARKED = 5,
    SCV_RETURNING = 6,
    SCV_DONE = 7,
    SCV_REMOVED = 8,
    SCV_STATES = 9,
};

struct SafetyCarVehicle {
    uint32_t state;
    QKObjectHandle car;
};

// The module state. Flag 0x1 and the incident car live in gIncidentActive
// and gIncidentCar, which the cars and the AI read directly.
struct SafetyCarState {
    uint8_t flags;           // without SC_ACTIVE
    uint8_t arrivedCount;
    uint16_t ticks;
    uint8_t aliveCount;
    uint16_t incidentNode;   // 65535 none
    int32_t accessPoint;     // -1 none
    SafetyCarVehicle vehicles[SAFETY_CARS_VEHICLES];
    uint8_t marshals[SAFETY_CARS_VEHICLES];  // 255 none
};

struct SafetyCarAccess {
    int32_t pair;        // service spots 2 x pair (vehicles 0, 2) and 2 x pair + 1 (vehicle 1)
    int32_t node;        // lap node nearest the spot
    int32_t exitStart;   // exit stretch [exitStart, exitStart + length)
    int32_t entryStart;  // entry stretch [entryStart, node)
    int32_t length;
};

// How a vehicle's car is made in a free driver slot (-1 refused) and
// destroyed with its slot: game control's, unless a test world puts its own.
struct SafetyCarsCarMaker {
    int32_t (*create)(uint32_t teamIndex);
    void (*destroy)(int32_t slot);
};
extern SafetyCarsCarMaker gSafetyCarsCarMaker;

extern uint32_t gIncidentActive;
extern QKObjectHandle gIncidentCar;
extern SafetyCarState gSafetyCars;
extern SafetyCarAccess gSafetyCarAccess[SAFETY_CARS_ACCESS_POINTS];
extern uint32_t gSafetyCarAccessCount;

void SafetyCarsTrackInit();
void SafetyCarsReset();
// Race control, while its incident flag is set and no incident is active.
void SafetyCarsStartIncident();
void SafetyCarsUpdate();
void SafetyCarsVehicleUpdate(RaceProcedure *procedure);
void SafetyCarsSetVehicleState(uint32_t vehicle, uint32_t state);
void SafetyCarsVehicleGone(CarRecord *car);
void SafetyCarsReleaseVehicle(QKObjectHandle car);
void SafetyCarsVehicleDone(QKObjectHandle car);
void SafetyCarsAbort();

uint32_t SafetyCarsIsActive();
QKObjectHandle SafetyCarsGetIncidentCar();
void SafetyCarsSetIncidentCar(QKObjectHandle car);
uint32_t SafetyCarsIncidentStopped();
uint32_t SafetyCarsTrackBlocked();
// -1 for a car that is not one of the three vehicles.
int32_t SafetyCarsGetVehicleState(QKObjectHandle car);
uint32_t SafetyCarsApproachSpeed(QKObjectHandle car, float *mph);
// which 1: over the exit stretches (where the vehicles leave the track's
// side), 0: over the entry stretches. -1 when none serves the car.
int32_t SafetyCarsNearestAccess(QKObjectHandle car, uint32_t which = 0);
QKObjectHandle SafetyCarsVehicleTarget(QKObjectHandle car);
int16_t SafetyCarsGetIncidentNode();
int32_t SafetyCarsAccessNode(int32_t accessPoint);
uint32_t SafetyCarsOffTrack();
uint32_t SafetyCarsCarNearIncident(QKObjectHandle car);

// The node range of kind 0..7 round the incident; false ({0, 0}) without
// an incident node or car.
uint32_t SafetyCarsIncidentRange(uint32_t kind, RaceNodeRange *range);
void SafetyCarsIncidentRange(uint32_t kind, TrackAIRange *out);

// The 48-byte snapshot record. Load refuses a bad record (false), naming
// the field in why, and keeps the state; cars are remapped by the caller's
// snapshot through QKObjectRemap.
uint32_t SafetyCarsSave(uint8_t *out);
bool SafetyCarsRecordCheck(const uint8_t *in, char *why, size_t whySize);
uint32_t SafetyCarsLoad(const uint8_t *in);
// The 5-byte summary a recorded car path carries.
void SafetyCarsSummarise(uint8_t out[SAFETY_CARS_SUMMARY_BYTES]);
bool SafetyCarsSummaryCheck(const uint8_t *in, char *why, size_t whySize);
bool SafetyCarsRestore(const uint8_t in[SAFETY_CARS_SUMMARY_BYTES]);

// The frame at which a carried car rides on the vehicle of team 2 (set
// when that vehicle's model is bound); null none.
void SafetyCarsSetContext(FrameNode *frame);
FrameNode *SafetyCarsGetContext();

// The candidate score of a car at lateral l on a node whose lowest usable
// lateral (slot mask 16) is low; the highest is the incident car.
float SafetyCarsScore(float lateral, float low);
