/*
 * Runs an incident on the track, from choosing a damaged car to the departure of the three
 * vehicles sent out to it. SafetyCarsStartIncident picks the car and an access point,
 * SafetyCarsUpdate then counts ticks, launches the vehicles and advances the shared flags, and
 * SafetyCarsVehicleUpdate moves a single vehicle through its states. Those moves go through
 * SafetyCarsSetVehicleState, which also drives the car's procedure and affects the other vehicles
 * and the incident car. SafetyCarsTrackInit must have found an access point first, or no incident
 * starts. The state can be saved in full or as a short summary from which the vehicles are made
 * again.
 */
#include "game/race/SafetyCars.h"

#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/GridPositions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

uint32_t gIncidentActive = 0;
// Can be none while the incident is still active: the vehicles then drive home and the incident
// ends once they are gone.
QKObjectHandle gIncidentCar = QK_NO_OBJECT;
// As reset, before any track or session has reset it.
SafetyCarState gSafetyCars = {0, 0, 0, 0, SAFETY_CARS_NO_NODE, -1,
                              {{SCV_LAUNCHED, QK_NO_OBJECT}, {SCV_LAUNCHED, QK_NO_OBJECT}, {SCV_LAUNCHED, QK_NO_OBJECT}},
                              {SAFETY_CARS_NO_MARSHAL, SAFETY_CARS_NO_MARSHAL, SAFETY_CARS_NO_MARSHAL}};
// create takes the vehicle number plus 1 and returns a driver slot, negative on failure; destroy
// takes the slot.
SafetyCarsCarMaker gSafetyCarsCarMaker = {GameControlCreateCar, GameControlDestroyCar};
// Only the first gSafetyCarAccessCount entries are filled.
SafetyCarAccess gSafetyCarAccess[SAFETY_CARS_ACCESS_POINTS];
uint32_t gSafetyCarAccessCount = 0;
static FrameNode *sRideContext = nullptr;

void SafetyCarsSetContext(FrameNode *frame) { sRideContext = frame; }
FrameNode *SafetyCarsGetContext() { return sRideContext; }

namespace {

constexpr float kStoppedSpeed = 178.778f;  // 2 mph in units per tick
constexpr int32_t kExitClearNodes = 5;
constexpr int32_t kExitExtension = 30;

// launchAfter counts ticks from the start of the incident, extraWait ticks on top of the 500 spent
// at the scene.
struct VehicleTiming {
    uint16_t launchAfter, extraWait;
};
// Vehicle 0 launches at once and the others from tick 125 and 250. They leave the scene in a
// different order: 1, then 2, then 0.
constexpr VehicleTiming kTiming[SAFETY_CARS_VEHICLES] = {{0, 250}, {125, 0}, {250, 125}};
// Procedure state of each vehicle state; 255 leaves it unchanged.
constexpr uint8_t kProcedureState[SCV_STATES] = {9, 11, 12, 255, 14, 9, 13, 9, 255};
// Incident node ranges {from, to} round the incident node.
constexpr int16_t kRanges[8][2] = {{-60, 60}, {-45, 45}, {-60, -45}, {45, 60},
                                   {-45, 22}, {-22, 22}, {-60, -22}, {22, 60}};

// The C++ remainder keeps the sign, so negative results need the lap added: with 100 nodes, -2
// becomes 98. Without a track the answer is 0.
int32_t Wrap(int32_t n)
{
    const int32_t c = gTrackNodeCount;
    if (c <= 0) return 0;
    n %= c;
    return n < 0 ? n + c : n;
}

// Nodes from a forward to b.
int32_t Ahead(int32_t a, int32_t b) { return Wrap(b - a); }

// Half open and able to cross the start line. With 100 nodes, start 95 and length 10, node 3 is 8
// ahead and inside, node 5 is 10 ahead and outside.
bool InStretch(int32_t node, int32_t start, int32_t length) { return node >= 0 && Ahead(start, node) < length; }

CarRecord *VehicleCar(uint32_t k) { return k < SAFETY_CARS_VEHICLES ? CarGetRecord(gSafetyCars.vehicles[k].car) : nullptr; }

// Team indices 1 to 3 stand for vehicles 0 to 2. The handle must match as well, so a car no longer
// registered as the vehicle gives -1.
int32_t VehicleOf(const CarRecord *car)
{
    if (!car || car->teamIndex < 1 || car->teamIndex > 3) return -1;
    const int32_t k = int32_t(car->teamIndex) - 1;
    return gSafetyCars.vehicles[k].car == car->handle ? k : -1;
}

// SCV_LAUNCHED is also the state of a vehicle still waiting for its turn, so it does not count as
// being out.
bool Launched(uint32_t state) { return state != SCV_LAUNCHED && state != SCV_REMOVED; }

float LateralOf(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v ? v->carLateral : 0.0f;
}

float LowestUsable(int32_t node)
{
    // The full width is the fallback for a node that has no AI data.
    float lower = -1.0f, upper = 1.0f;
    if (const TrackAINode *n = TrackAIGetNode(node, 0)) TrackAILateralLimits(n, 16, &lower, &upper);
    return lower;
}

bool Parked(const CarRecord *car) { return RaceProcedureState(&car->procedure) == RP_STATE_PARKED; }

bool IncidentMoving()
{
    const CarRecord *car = CarGetRecord(gIncidentCar);
    return car && !Parked(car) && car->forwardSpeed >= kStoppedSpeed;
}

int32_t RangeCentre()
{
    // A recorded node wins over the car's live one, so the ranges stay at the scene while the car
    // is towed away.
    if (gSafetyCars.incidentNode != SAFETY_CARS_NO_NODE) return gSafetyCars.incidentNode;
    const CarRecord *car = gIncidentActive ? CarGetRecord(gIncidentCar) : nullptr;
    return car ? car->trackNode : -1;
}

bool InRange(uint32_t kind, int32_t node)
{
    RaceNodeRange r;
    // The range's end is exclusive. Comparing distances from the start, not node numbers, also
    // works for a range that crosses the start line.
    return node >= 0 && SafetyCarsIncidentRange(kind, &r) && Ahead(r.start, node) < Ahead(r.start, r.end);
}

// Progress 0..1 of a car through range kind.
float Progress(uint32_t kind, const CarRecord *car)
{
    RaceNodeRange r;
    if (!SafetyCarsIncidentRange(kind, &r)) return 0.0f;
    const int32_t span = Ahead(r.start, r.end);
    if (span <= 0) return 0.0f;
    // The fraction makes the value move smoothly between nodes. In a span of 38 nodes, a car 19
    // nodes in with fraction 0 gives 0.5.
    return (float(Ahead(r.start, car->trackNode)) + car->trackFraction) / float(span);
}

void StopColliding(CarRecord *car, uint32_t bits)
{
    if (car->body) car->body->collisionFlags &= ~bits;
    CarSetBodyCollides(car, false);
}

void ForceProcedure(CarRecord *car, uint32_t state)
{
    car->procedure.flags |= RP_FORCE;
    RaceProcedureSetState(&car->procedure, state);
}

// Null unless the slot really holds a follow behaviour, so callers may read params[0] as the
// handle of the followed car.
BehaviourNode *FollowNode(CarRecord *car)
{
    BehaviourNode *n = car ? car->aiState.slots[AIB_SLOT_FOLLOW] : nullptr;
    return n && n->type == BT_FOLLOW_CAR ? n : nullptr;
}

void TakeDriverAway(CarRecord *car)
{
    for (uint32_t lod = 0; lod < CAR_MODEL_MAX_LODS; lod++) {
        CarModelSetNodeHook(&car->model, lod, "driverseat_null", nullptr);
        CarModelSetNodeHook(&car->model, lod, "driverhead_null", nullptr);
    }
}

// The vehicle's car in a free driver slot, out of collisions with other
// bodies; without a slot or car it stays home and counts as gone.
CarRecord *MakeVehicle(uint32_t k)
{
    const int32_t slot = gSafetyCarsCarMaker.create(k + 1);
    CarRecord *car = slot >= 0 ? CarGetRecord(DriverSlotCar(slot)) : nullptr;
    if (!car) {
        gSafetyCars.vehicles[k] = {SCV_REMOVED, QK_NO_OBJECT};
        return nullptr;
    }
    gSafetyCars.vehicles[k].car = car->handle;
    // Matched by the decrement in SafetyCarsVehicleGone. A vehicle that could not be made is never
    // counted.
    gSafetyCars.aliveCount++;
    StopColliding(car, 0x2);
    return car;
}

// When the exit is occupied it returns without changing anything. The vehicle still waits without
// a car, so SafetyCarsUpdate tries again on the next tick.
void Launch(uint32_t k)
{
    const SafetyCarAccess &a = gSafetyCarAccess[gSafetyCars.accessPoint];
    for (uint32_t j = 0; j < SAFETY_CARS_VEHICLES; j++) {
        const CarRecord *other = VehicleCar(j);
        if (j != k && Launched(gSafetyCars.vehicles[j].state) && other &&
            InStretch(other->trackNode, a.exitStart, kExitClearNodes))
            return;  // wait until the one before has left the exit
    }
    CarRecord *car = MakeVehicle(k);
    if (!car) return;
    // For pair 3, vehicle 1 gets box 7 and the other two get box 6.
    car->pitBox = int8_t(2 * a.pair + (k == 1 ? 1 : 0));
    CarPlaceForSession(car, CAR_PLACE_SERVICE);
    // The procedure is forced into the starting state before the leaving one, and only after the
    // car has been placed.
    SafetyCarsSetVehicleState(k, SCV_LAUNCHED);
    SafetyCarsSetVehicleState(k, SCV_LEAVING);
}

void PlaceMarshals()
{
    const CarRecord *car = CarGetRecord(gIncidentCar);
    if (!car || car->trackNode < 0) return;
    const bool blocked = gSafetyCars.flags & SC_BLOCKED;
    const uint32_t kind = blocked ? 3 : 4, flags = gFastForward ? 4 : 6;
    // Distances along the track in tenths of a millimetre: 50 m and 20 m before the incident and
    // 25 m past it.
    static const float kAlong[3] = {-500000.0f, -200000.0f, 250000.0f};
    static const float kSide[3] = {3.0f, 0.0f, 1.5f};
    const float lapFraction = TrackAINodeFraction(car->trackNode);
    for (uint32_t i = 0; i < 3; i++) {
        const float f = lapFraction + kAlong[i] * gTrackInvLength;
        // Subtracting the floor carries a spot across the start line: -0.02 becomes 0.98.
        const float wrapped = f - std::floor(f);
        const int32_t node = Wrap(int32_t(wrapped * float(gTrackNodeCount)));
        const TrackAINode *n = TrackAIGetNode(node, 0);
        if (!n) continue;
        // The side is mirrored when the track counts as blocked, so the value of SC_BLOCKED at
        // this moment decides where the marshals stand.
        const float lateral = (blocked ? -kSide[i] : kSide[i]) * n->value * 10000.0f;
        // Facing against the direction of travel, on the node's reference line.
        QKMatrix m = {};
        for (uint32_t c = 0; c < 3; c++) {
            m.m[0][c] = -n->lateral[c];
            m.m[1][c] = c == 1 ? 1.0f : 0.0f;
            m.m[2][c] = -n->forward[c];
            m.m[3][c] = n->position[c] + n->lateral[c] * (0.5f * n->width + lateral);
        }
        m.m[3][3] = 1.0f;
        const int8_t added = MarshalsAdd(uint8_t(kind), uint8_t(flags), &m, wrapped);
        // A failed add is stored as no marshal, so the later removal loops skip it.
        const uint8_t id = added < 0 ? uint8_t(SAFETY_CARS_NO_MARSHAL) : uint8_t(added);
        gSafetyCars.marshals[i] = id;
        if (id == SAFETY_CARS_NO_MARSHAL) continue;
        const float s = MarshalsGetRate(id);
        // Rates of 0.95, 1 and 1.05 times the original and phases of 0, 0.33 and 0.66 keep the
        // three from moving in step.
        MarshalsSetRate(id, s * (1.0f + 0.05f * (float(i) - 1.0f)));
        MarshalsSetPhase(id, 0.33f * (float(i) - 1.0f) + 0.33f);
    }
}

void SetActive(bool on)
{
    gIncidentActive = on ? 1 : 0;
}

}  // namespace

// ---- access points and state

void SafetyCarsTrackInit()
{
    gSafetyCarAccessCount = 0;
    std::memset(gSafetyCarAccess, 0, sizeof gSafetyCarAccess);
    const float spacing = gTrackAI ? gTrackAI->sets[0].spacing : 0.0f;
    // The spacing is divided by below, so zero, negative and non-finite values must be ruled out
    // first.
    if (gTrackNodeCount > 1 && spacing > 0.0f && std::isfinite(spacing)) {
        // 150 m, at least one node and short of the whole lap.
        const float l = 1500000.0f / spacing;
        // With nodes 10 m apart 150 m is 15 nodes; on a track of 10 nodes the length is held at 9.
        const int32_t length = l >= float(gTrackNodeCount - 1) ? gTrackNodeCount - 1 : (l < 1.0f ? 1 : int32_t(l));
        for (int32_t k = 0; k < int32_t(SAFETY_CARS_ACCESS_POINTS); k++) {
            const QKMatrix *m = GridPositionFind(GRID_PIT_SIDE, 2 * k + 1);
            // A missing grid place is skipped without leaving a hole. The list index can therefore
            // differ from pair, which keeps the original number.
            if (!m) continue;
            const QKVector at = {m->m[3][0], m->m[3][1], m->m[3][2], 0.0f};
            TrackPosition p = {-1, 0, 0.0f, 0};
            TrackAIFindNode(&p, &at);
            if (p.node < 0 || p.node >= gTrackNodeCount) continue;
            SafetyCarAccess &a = gSafetyCarAccess[gSafetyCarAccessCount++];
            a.pair = k;
            a.node = p.node;  // pit nodes share the lap's numbering
            // The exit stretch begins 2 nodes before the access node and the entry stretch ends at
            // it. With 200 nodes, node 1 and length 15 they start at 199 and 186.
            a.exitStart = Wrap(a.node - 2);
            a.entryStart = Wrap(a.node - length);
            a.length = length;
        }
    }
    // The access point in the state is an index into the table just rebuilt, so an earlier one
    // must not survive.
    SafetyCarsReset();
}

// Forgets the vehicles and marshals without destroying or removing them; SafetyCarsAbort does that
// first. The access points are kept.
void SafetyCarsReset()
{
    SetActive(false);
    gIncidentCar = QK_NO_OBJECT;
    gSafetyCars.flags = 0;
    gSafetyCars.arrivedCount = 0;
    gSafetyCars.ticks = 0;
    gSafetyCars.aliveCount = 0;
    gSafetyCars.incidentNode = SAFETY_CARS_NO_NODE;
    gSafetyCars.accessPoint = -1;
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        gSafetyCars.vehicles[k] = {SCV_LAUNCHED, QK_NO_OBJECT};
        gSafetyCars.marshals[k] = SAFETY_CARS_NO_MARSHAL;
    }
}

uint32_t SafetyCarsIsActive() { return gIncidentActive ? 1 : 0; }
// Reports none without an active incident, even if gIncidentCar has been set.
QKObjectHandle SafetyCarsGetIncidentCar() { return gIncidentActive ? gIncidentCar : QK_NO_OBJECT; }
void SafetyCarsSetIncidentCar(QKObjectHandle car) { gIncidentCar = car; }
int16_t SafetyCarsGetIncidentNode() { return int16_t(gSafetyCars.incidentNode); }

int32_t SafetyCarsAccessNode(int32_t n)
{
    return n >= 0 && n < int32_t(gSafetyCarAccessCount) ? 2 * gSafetyCarAccess[n].pair : 0;
}

float SafetyCarsScore(float lateral, float low)
{
    // a and b are the distances to the +1 and -1 edges. Cars within 0.25 of the middle score at
    // most 7.25, others more than 26, so those off to one side win. At 0 the score is 6; at 0.5
    // the larger distance is 1.5 and the score 31.
    const float a = 1.0f - lateral, b = 1.0f + lateral;
    if (a <= 1.25f && b <= 1.25f) {
        float v = a <= 1.0f ? a : b - (1.0f + low);
        if (v > 1.25f) v = 1.25f;
        return 5.0f * v + 1.0f;
    }
    return 20.0f * (a > b ? a : b) + 1.0f;
}

int32_t SafetyCarsNearestAccess(QKObjectHandle handle, uint32_t which)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!car || car->trackNode < 0 || gTrackNodeCount <= 0) return -1;
    int32_t best = -1, bestDistance = gTrackNodeCount;
    for (int32_t n = 0; n < int32_t(gSafetyCarAccessCount); n++) {
        const SafetyCarAccess &a = gSafetyCarAccess[n];
        const int32_t start = which ? a.exitStart : a.entryStart;
        int32_t d;
        // A car inside the stretch or within 30 nodes after it gets a full lap as distance. The
        // strict comparison below then rejects that point, and -1 results if no other is left.
        if (InStretch(car->trackNode, start, a.length + kExitExtension)) d = gTrackNodeCount;
        else if (which) d = Ahead(Wrap(start + a.length), car->trackNode);
        else d = Ahead(car->trackNode, start);
        if (d < bestDistance) best = n, bestDistance = d;
    }
    return best;
}

// ---- starting an incident

void SafetyCarsStartIncident()
{
    if (gIncidentActive) return;
    CarRecord *chosen = nullptr;
    float bestScore = 0.0f;
    for (int32_t slot = 0; slot < int32_t(GAMECONTROL_SLOTS); slot++) {
        CarRecord *car = CarGetRecord(DriverSlotCar(slot));
        if (!car || !(car->flags & CAR_RACE_ENTRANT) || (car->flags & CAR_HUMAN) || (car->flags & 0x10000000u))
            continue;
        // Only cars on route 0 with a known node and damage level 2 or 3 are candidates.
        if (car->route != 0 || car->trackNode < 0 || (car->damageLevel != 2 && car->damageLevel != 3)) continue;
        const float l = LateralOf(car);
        // The negated form drops a NaN lateral along with cars at or beyond the edges.
        if (!(std::fabs(l) < 1.0f)) continue;
        const float score = SafetyCarsScore(l, LowestUsable(car->trackNode));
        if (!chosen || score > bestScore) chosen = car, bestScore = score;
    }
    if (!chosen) return;
    // Looked up before any state is written, so a failure leaves no half-started incident.
    const int32_t access = SafetyCarsNearestAccess(chosen->handle, 1);
    if (access < 0) return;
    gSafetyCars.accessPoint = access;
    SetActive(true);
    gIncidentCar = chosen->handle;
    gSafetyCars.ticks = 0;
    // Without a recorded node the ranges follow the incident car wherever it comes to rest.
    gSafetyCars.incidentNode = SAFETY_CARS_NO_NODE;
}

// ---- the update

void SafetyCarsUpdate()
{
    if (!gIncidentActive) return;
    gSafetyCars.ticks++;
    if (gSafetyCars.accessPoint >= 0 && gSafetyCars.accessPoint < int32_t(gSafetyCarAccessCount)) {
        // Launching is retried while a vehicle waits without a car. Vehicle 1 is first tried at
        // tick 125 and then on later ticks until the exit is clear.
        for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++)
            if (gSafetyCars.vehicles[k].state == SCV_LAUNCHED && gSafetyCars.vehicles[k].car == QK_NO_OBJECT &&
                gSafetyCars.ticks >= kTiming[k].launchAfter)
                Launch(k);
    }
    // A marshal stays while a human is near and is tried again next tick. The flag falls once none
    // is left, and until then the incident cannot finish.
    if (gSafetyCars.flags & SC_MARSHALS) {
        uint32_t left = 0;
        for (uint8_t &id : gSafetyCars.marshals) {
            if (id == SAFETY_CARS_NO_MARSHAL) continue;
            if (MarshalsHumanNear(id)) {
                left++;
                continue;
            }
            MarshalsRemove(id);
            id = SAFETY_CARS_NO_MARSHAL;  // not removed again by an abort
        }
        if (!left) gSafetyCars.flags &= uint8_t(~SC_MARSHALS);
    }
    // Waiting vehicles count as well, or the incident would end on its first ticks before anything
    // was launched.
    bool launchedAny = gSafetyCars.aliveCount > 0;
    for (const SafetyCarVehicle &v : gSafetyCars.vehicles)
        if (v.state == SCV_LAUNCHED) launchedAny = true;  // still to come
    if (!launchedAny) {
        // None could be launched, or all are gone: nothing more will happen.
        SafetyCarsReset();
        return;
    }
    if (!(gSafetyCars.flags & SC_ON_SCENE)) {
        const uint32_t s0 = gSafetyCars.vehicles[0].state, s1 = gSafetyCars.vehicles[1].state;
        // Only vehicles 0 and 1 are waited for. The tick count restarts here, so from now on it
        // measures the time at the scene.
        if (s0 >= SCV_PAST_SCENE && s1 >= SCV_PAST_SCENE) {
            gSafetyCars.flags |= SC_ON_SCENE;
            gSafetyCars.ticks = 0;
            gSafetyCars.arrivedCount = 0;
        }
    } else if (!(gSafetyCars.flags & SC_WAIT_OVER)) {
        if (gSafetyCars.ticks >= 500) {
            gSafetyCars.flags |= SC_WAIT_OVER | SC_MARSHALS;
            for (int32_t slot = 0; slot < int32_t(GAMECONTROL_SLOTS); slot++) {
                CarRecord *car = CarGetRecord(DriverSlotCar(slot));
                // After 500 ticks at the scene, race entrants whose wait timer has run out are put
                // up for a reset. The incident car is left out because the vehicles deal with it.
                if (car && (car->flags & CAR_RACE_ENTRANT) && car->handle != gIncidentCar &&
                    AIBWaitTimerExpired(&car->aiState))
                    car->flags |= CAR_RESET_REQUESTED;
            }
        }
    } else if (!(gSafetyCars.flags & (SC_FINISHED | SC_MARSHALS)) && gSafetyCars.aliveCount == 0) {
        gSafetyCars.flags |= SC_FINISHED;
    }
    // The finish is reached only with the marshals and the vehicles gone, and the state is cleared
    // in the same tick.
    if (gSafetyCars.flags & SC_FINISHED) SafetyCarsReset();
}

// ---- a vehicle's step

void SafetyCarsVehicleUpdate(RaceProcedure *procedure)
{
    CarRecord *car = RaceProcedureCar(procedure);
    const int32_t k = VehicleOf(car);
    if (k < 0 || !gIncidentActive) return;
    const uint32_t state = gSafetyCars.vehicles[k].state;
    // A vehicle with this flag goes straight to done from whatever state it is in.
    if (car->aiState.flags & AIBF_WAIT_TIMER) {
        SafetyCarsSetVehicleState(uint32_t(k), SCV_DONE);
        return;
    }
    // Without a valid access point this is null, and a leaving vehicle then counts as already
    // clear of the exit.
    const SafetyCarAccess *a = gSafetyCars.accessPoint >= 0 && gSafetyCars.accessPoint < int32_t(gSafetyCarAccessCount)
                                   ? &gSafetyCarAccess[gSafetyCars.accessPoint]
                                   : nullptr;
    switch (state) {
    case SCV_LAUNCHED: SafetyCarsSetVehicleState(uint32_t(k), SCV_LEAVING); break;
    case SCV_LEAVING:
        if (!a || !InStretch(car->trackNode, a->exitStart, a->length))
            SafetyCarsSetVehicleState(uint32_t(k), SCV_TO_SCENE);
        break;
    case SCV_TO_SCENE:
        if (car->aiState.line == 4 || car->aiState.line == 5) SafetyCarsSetVehicleState(uint32_t(k), SCV_APPROACH);
        break;
    case SCV_APPROACH:
        if (AIBServiceLegArrived(car)) {
            // Vehicle 2 drives on past the scene before it parks, while the other two park on
            // arrival. Marshals are placed once, when vehicle 0 arrives, and only with the race
            // option set.
            SafetyCarsSetVehicleState(uint32_t(k), k == 2 ? SCV_PAST_SCENE : SCV_PARKED);
            if (k == 0 && (gRaceOptions[0] & 0x20000)) PlaceMarshals();
        }
        break;
    case SCV_PAST_SCENE:
        // Range 4 runs from 45 nodes before the incident to 22 past it, so vehicle 2 parks just
        // beyond the scene.
        if (!InRange(4, car->trackNode)) SafetyCarsSetVehicleState(uint32_t(k), SCV_PARKED);
        break;
    case SCV_PARKED:
        // The count starts when the first two are at the scene: vehicle 1 can leave at tick 501,
        // vehicle 2 at 626 and vehicle 0 at 751.
        if ((gSafetyCars.flags & SC_WAIT_OVER) && gSafetyCars.ticks > kTiming[k].extraWait + 500u)
            SafetyCarsSetVehicleState(uint32_t(k), SCV_RETURNING);
        break;
    case SCV_RETURNING:
        if (AIBServiceLegArrived(car)) SafetyCarsSetVehicleState(uint32_t(k), SCV_DONE);
        break;
    default: break;
    }
    // Read again because the switch may just have changed it.
    const uint32_t now = gSafetyCars.vehicles[k].state;
    const bool onTheWay = now >= SCV_TO_SCENE && now <= SCV_PARKED;
    CarRecord *incident = CarGetRecord(gIncidentCar);
    if (!incident) {
        if (onTheWay) SafetyCarsSetVehicleState(uint32_t(k), SCV_RETURNING);
        return;
    }
    // A wreck on the track, still coming to rest or standing, or on the tow,
    // is what they came for: the AI parks a car that has stood still through
    // its wait where it stands, on the track. One parked in the pit lane
    // (its box) is put back on the track elsewhere, and the vehicles' work
    // is over.
    if ((incident->flags2 & CAR2_TOWED) || !Parked(incident) || incident->route != 1) return;
    incident->flags |= CAR_RESET_REQUESTED;
    // Clearing the handle makes the other vehicles find no incident car on their next step and
    // turn back too.
    gIncidentCar = QK_NO_OBJECT;
    if (onTheWay) SafetyCarsSetVehicleState(uint32_t(k), SCV_RETURNING);
}

void SafetyCarsSetVehicleState(uint32_t k, uint32_t state)
{
    if (k >= SAFETY_CARS_VEHICLES) return;
    CarRecord *incident = CarGetRecord(gIncidentCar);
    // Without an incident car there is no scene to drive to or stand at, so such a state becomes
    // the return.
    if (!incident && state >= SCV_TO_SCENE && state <= SCV_PARKED) state = SCV_RETURNING;
    // Stored before the car is looked up, so a vehicle without a car still takes the state but
    // none of the effects below.
    gSafetyCars.vehicles[k].state = state;
    CarRecord *car = VehicleCar(k);
    if (state >= SCV_STATES || !car) return;
    if (kProcedureState[state] != 255) ForceProcedure(car, kProcedureState[state]);
    switch (state) {
    case SCV_PARKED:
        gSafetyCars.arrivedCount++;
        // Once vehicle 0 stands, vehicle 1 no longer waits on its target. Once vehicle 1 stands,
        // vehicle 2 follows vehicle 0 instead.
        if (k == 0) AIBServiceTargetClearWait(VehicleCar(1));
        if (k == 1) {
            if (BehaviourNode *n = FollowNode(VehicleCar(2))) n->params[0] = uint32_t(gSafetyCars.vehicles[0].car);
        }
        break;
    case SCV_RETURNING:
        // Parked at the scene along a curve that holds it there: the carry
        // ends, or the vehicle stands where it parked until its no-progress
        // watch calls it done.
        car->carriedFlags &= uint8_t(~(CAR_CARRIED | CAR_CARRIED_STAYS));
        // Vehicle 1 does the towing: the car is marked as towed, loses collision bits and its
        // driver, and its node is recorded so that the ranges stay at the scene.
        if (k == 1 && incident) {
            incident->flags2 |= CAR2_TOWED;
            if (incident->body) incident->body->collisionFlags &= ~0x3u;
            incident->carriedFlags |= CAR_CARRIED_RESET_BODY;
            TakeDriverAway(incident);
            gSafetyCars.incidentNode = uint16_t(incident->trackNode < 0 ? int32_t(SAFETY_CARS_NO_NODE) : incident->trackNode);
        }
        break;
    case SCV_DONE:
        gSafetyCars.arrivedCount++;
        car->flags |= CAR_RESET_REQUESTED;
        if (k == 1 && incident) {
            // Recorded before the handle is dropped, because RangeCentre could not find the place
            // through the car afterwards.
            gSafetyCars.incidentNode = uint16_t(incident->trackNode < 0 ? int32_t(SAFETY_CARS_NO_NODE) : incident->trackNode);
            incident->flags |= CAR_RESET_REQUESTED;
            gIncidentCar = QK_NO_OBJECT;
        }
        break;
    default: break;
    }
}

void SafetyCarsVehicleDone(QKObjectHandle handle)
{
    const int32_t k = VehicleOf(CarGetRecord(handle));
    if (k >= 0) SafetyCarsSetVehicleState(uint32_t(k), SCV_DONE);
}

void SafetyCarsReleaseVehicle(QKObjectHandle handle)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!car) return;
    const int32_t slot = car->index;
    // Destruction goes by slot, so the slot must still hold this very car; otherwise another car
    // that took it over would be destroyed.
    if (slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS) && DriverSlotCar(slot) == handle) gSafetyCarsCarMaker.destroy(slot);
}

void SafetyCarsVehicleGone(CarRecord *car)
{
    const int32_t k = VehicleOf(car);
    if (k < 0) return;
    if (gSafetyCars.aliveCount > 0) gSafetyCars.aliveCount--;
    const bool recorded = gSequenceFlags & 0x2u;
    // With this sequence flag set, the followers are not redirected and the towed car is not reset
    // here.
    if (!recorded) {
        for (uint32_t j = 0; j < SAFETY_CARS_VEHICLES; j++) {
            if (int32_t(j) == k || !Launched(gSafetyCars.vehicles[j].state)) continue;
            CarRecord *other = VehicleCar(j);
            BehaviourNode *n = FollowNode(other);
            // Only vehicles following the departing one need attention. Vehicle 2 goes from
            // following 1 to following 0; other cases just stop waiting on a target that no longer
            // exists.
            if (!n || QKObjectHandle(n->params[0]) != car->handle) continue;
            if (j == 2 && k == 1) n->params[0] = uint32_t(gSafetyCars.vehicles[0].car);
            else AIBServiceTargetClearWait(other);
        }
    }
    gSafetyCars.vehicles[k] = {SCV_REMOVED, QK_NO_OBJECT};
    // With the towing vehicle gone nothing moves the towed car any more, so it is reset at once.
    if (k == 1 && !recorded) {
        CarRecord *towed = CarGetRecord(gIncidentCar);
        if (towed && (towed->flags2 & CAR2_TOWED)) CarReset(towed);
    }
    if (gSafetyCars.aliveCount == 0) SafetyCarsReset();
}

void SafetyCarsAbort()
{
    for (uint8_t &id : gSafetyCars.marshals) {
        if (id != SAFETY_CARS_NO_MARSHAL) MarshalsRemove(id);
        id = SAFETY_CARS_NO_MARSHAL;
    }
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        // The handle is copied out first because the record is cleared before the release that
        // needs it.
        const QKObjectHandle h = gSafetyCars.vehicles[k].car;
        gSafetyCars.vehicles[k] = {SCV_REMOVED, QK_NO_OBJECT};  // its destroy finds no vehicle
        SafetyCarsReleaseVehicle(h);
    }
    SafetyCarsReset();
}

// ---- questions

uint32_t SafetyCarsIncidentStopped()
{
    const CarRecord *car = CarGetRecord(SafetyCarsGetIncidentCar());
    // No incident car also answers 1, so a caller waiting for the stop is not held up by a missing
    // car.
    return !car || Parked(car) || car->forwardSpeed < kStoppedSpeed ? 1 : 0;
}

// More than a question: outside the wait-over case it also updates SC_BLOCKED, which PlaceMarshals
// reads.
uint32_t SafetyCarsTrackBlocked()
{
    if (IncidentMoving()) {
        gSafetyCars.flags &= uint8_t(~SC_BLOCKED);
        return 0;
    }
    // Once the wait is over the last verdict stands, even though the towed car's position changes.
    if (gSafetyCars.flags & SC_WAIT_OVER) return gSafetyCars.flags & SC_BLOCKED ? 1 : 0;
    bool blocked;
    const CarRecord *car = CarGetRecord(gIncidentCar);
    if (!car) {
        // Without an incident car the vehicles' own laterals decide. A sum of 0, which includes
        // having no vehicles, counts as blocked.
        float sum = 0.0f;
        for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++)
            if (const CarRecord *v = VehicleCar(k)) sum += LateralOf(v);
        blocked = !(sum > 0.0f);
    } else {
        const float l = LateralOf(car);
        // With a lowest usable lateral of -1, a car at 0.3 passes both tests, 0.7 <= 1.25 and 1.3
        // >= 0.7, and the track is not blocked. At -0.1 the second fails, 0.9 against 1.1, and it
        // is.
        blocked = !(1.0f - l <= 1.25f && (1.0f + l) - (1.0f + LowestUsable(car->trackNode)) >= 1.0f - l);
    }
    if (blocked) gSafetyCars.flags |= SC_BLOCKED;
    else gSafetyCars.flags &= uint8_t(~SC_BLOCKED);
    return blocked ? 1 : 0;
}

// Goes by team index alone and does not compare the handle as VehicleOf does. Other cars give -1.
int32_t SafetyCarsGetVehicleState(QKObjectHandle handle)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!car || car->teamIndex < 1 || car->teamIndex > 3) return -1;
    return int32_t(gSafetyCars.vehicles[car->teamIndex - 1].state);
}

uint32_t SafetyCarsApproachSpeed(QKObjectHandle handle, float *mph)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!gIncidentActive || !car || handle == gIncidentCar || !InRange(0, car->trackNode)) return 0;
    float t;
    // t is 0 within 22 nodes of the incident and climbs to 1 at 60 nodes before or after. Ranges 6
    // and 7 adjoin range 5, so there is no jump between them.
    if (InRange(5, car->trackNode)) t = 0.0f;
    else if (InRange(6, car->trackNode)) t = 1.0f - Progress(6, car);
    else t = Progress(7, car);
    const float e = float(gQKCurrentTime - gRaceFlagTimes[1]);
    // Fades from 1 to 0 over 3000 time units after the flag time, easing the slowdown in. With t
    // at 0.5 and 1500 units elapsed v is 0.75, which gives 105 mph for a race car and 52.5 for a
    // vehicle.
    float w = 1.0f - e * 0.00033333333f;
    if (w < 0.0f) w = 0.0f;
    const float v = w * (1.0f - t) + t;
    const bool vehicle = car->teamIndex >= 1 && car->teamIndex <= 3;
    *mph = vehicle ? v * 30.0f + 30.0f : v * 60.0f + 60.0f;
    return 1;
}

QKObjectHandle SafetyCarsVehicleTarget(QKObjectHandle handle)
{
    const CarRecord *car = CarGetRecord(handle);
    const int32_t k = VehicleOf(car);
    if (k < 0) return QK_NO_OBJECT;
    const uint32_t mode = car->aiState.mode;
    const QKObjectHandle v0 = gSafetyCars.vehicles[0].car, v1 = gSafetyCars.vehicles[1].car;
    // Sets who drives behind whom. In modes 11 and 12 the line is 0, 1, 2; in mode 13 vehicle 1
    // leads, 0 follows it and 2 follows 0.
    switch (k) {
    case 0: return mode == 13 ? v1 : QK_NO_OBJECT;
    case 1: return mode == 11 || mode == 12 ? v0 : QK_NO_OBJECT;
    default: return mode == 13 || mode == 14 ? v0 : v1;
    }
}

uint32_t SafetyCarsOffTrack()
{
    const CarRecord *car = CarGetRecord(SafetyCarsGetIncidentCar());
    // Answers 1 while the incident car's lateral is within -1 to 1, and 0 beyond that or without a
    // car.
    return car && std::fabs(LateralOf(car)) <= 1.0f ? 1 : 0;
}

uint32_t SafetyCarsCarNearIncident(QKObjectHandle handle)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!gIncidentActive || !car) return 0;
    const CarRecord *incident = CarGetRecord(gIncidentCar);
    if (car == incident) {
        RaceNodeRange r;
        if (car->route != 1 || !SafetyCarsIncidentRange(1, &r)) return 0;
        // For the incident car itself, on route 1 only, range 1 is widened by 10 nodes at both
        // ends to 55 nodes either way.
        const int32_t from = Wrap(r.start - 10), span = Ahead(r.start, r.end) + 20;
        return InStretch(car->trackNode, from, span) ? 1 : 0;
    }
    if (!incident || !InRange(0, car->trackNode)) return 0;
    const float l = LateralOf(car), li = LateralOf(incident);
    // Other cars count only on one side of the incident car, chosen by whether the track is
    // blocked, and only when more than 0.1 away laterally.
    return (SafetyCarsTrackBlocked() ? l > li + 0.1f : l < li - 0.1f) ? 1 : 0;
}

uint32_t SafetyCarsIncidentRange(uint32_t kind, RaceNodeRange *range)
{
    const int32_t centre = kind < 8 ? RangeCentre() : -1;
    if (centre < 0 || gTrackNodeCount <= 0) {
        *range = {0, 0};
        return 0;
    }
    // Both ends wrap, so start can be above end. With 200 nodes and the centre at 10, kind 2 gives
    // 150 to 165.
    range->start = uint16_t(Wrap(centre + kRanges[kind][0]));
    range->end = uint16_t(Wrap(centre + kRanges[kind][1]));
    return 1;
}

void SafetyCarsIncidentRange(uint32_t kind, TrackAIRange *out)
{
    RaceNodeRange r;
    // The result can be ignored because the range is written as 0, 0 on failure as well.
    SafetyCarsIncidentRange(kind, &r);
    out->start = r.start;
    out->end = r.end;
}

// ---- snapshot record and summary

uint32_t SafetyCarsSave(uint8_t *out)
{
    // Zeroes the bytes not written below. SafetyCarsRecordCheck refuses a record in which those
    // reserved bytes are not 0.
    std::memset(out, 0, SAFETY_CARS_RECORD_BYTES);
    out[0] = uint8_t(gSafetyCars.flags | (gIncidentActive ? SC_ACTIVE : 0));
    out[1] = gSafetyCars.arrivedCount;
    RacePutU16(out + 2, gSafetyCars.ticks);
    out[4] = gSafetyCars.aliveCount;
    RacePutU16(out + 6, gSafetyCars.incidentNode);
    RacePutU32(out + 12, uint32_t(gSafetyCars.accessPoint));
    RacePutU32(out + 16, uint32_t(gIncidentCar));
    // Vehicles take 8 bytes apiece, so vehicle 2 has its state at 36 and its car at 40; the
    // marshal ids follow from 44.
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        RacePutU32(out + 20 + 8 * k, gSafetyCars.vehicles[k].state);
        RacePutU32(out + 24 + 8 * k, uint32_t(gSafetyCars.vehicles[k].car));
        out[44 + k] = gSafetyCars.marshals[k];
    }
    return SAFETY_CARS_RECORD_BYTES;
}

// Returning false lets a caller report and fail in one statement. The text is skipped when there
// is no buffer.
static bool Refuse(char *why, size_t whySize, const char *what, const char *field)
{
    if (why && whySize) std::snprintf(why, whySize, "%s: bad %s", what, field);
    return false;
}

bool SafetyCarsRecordCheck(const uint8_t *in, char *why, size_t whySize)
{
    static const char kWhat[] = "incident vehicles record";
    if (in[0] & 0xc0) return Refuse(why, whySize, kWhat, "flags");
    if (in[1] > 3) return Refuse(why, whySize, kWhat, "arrivedCount");
    if (in[4] > 3) return Refuse(why, whySize, kWhat, "aliveCount");
    const uint16_t node = RaceGetU16(in + 6);
    // Node and access point are checked against the current track, so that track must be set up
    // before a record is checked or loaded.
    if (node != SAFETY_CARS_NO_NODE && (gTrackNodeCount <= 0 || node >= gTrackNodeCount))
        return Refuse(why, whySize, kWhat, "incidentNode");
    const int32_t access = int32_t(RaceGetU32(in + 12));
    if (access < -1 || access >= int32_t(gSafetyCarAccessCount)) return Refuse(why, whySize, kWhat, "accessPoint");
    auto badHandle = [](uint32_t h) { return h != uint32_t(QK_NO_OBJECT) && (h & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS; };
    if (badHandle(RaceGetU32(in + 16))) return Refuse(why, whySize, kWhat, "incidentCar");
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        if (RaceGetU32(in + 20 + 8 * k) >= SCV_STATES) return Refuse(why, whySize, kWhat, "vehicle state");
        if (badHandle(RaceGetU32(in + 24 + 8 * k))) return Refuse(why, whySize, kWhat, "vehicle car");
        if (in[44 + k] != SAFETY_CARS_NO_MARSHAL && in[44 + k] >= MARSHAL_SLOTS)
            return Refuse(why, whySize, kWhat, "marshal id");
    }
    if (in[5] || in[8] || in[9] || in[10] || in[11] || in[47]) return Refuse(why, whySize, kWhat, "reserved byte");
    return true;
}

// A refused record changes nothing and gives 0, so the caller can tell it from the record length
// returned on success.
uint32_t SafetyCarsLoad(const uint8_t *in)
{
    char why[96];
    if (!SafetyCarsRecordCheck(in, why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return 0;
    }
    SetActive(in[0] & SC_ACTIVE);
    gSafetyCars.flags = uint8_t(in[0] & ~SC_ACTIVE);
    gSafetyCars.arrivedCount = in[1];
    gSafetyCars.ticks = RaceGetU16(in + 2);
    gSafetyCars.aliveCount = in[4];
    gSafetyCars.incidentNode = RaceGetU16(in + 6);
    gSafetyCars.accessPoint = int32_t(RaceGetU32(in + 12));
    gIncidentCar = QKGameObjectRemapHandle(RaceGetU32(in + 16));
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        gSafetyCars.vehicles[k].state = RaceGetU32(in + 20 + 8 * k);
        const uint32_t h = RaceGetU32(in + 24 + 8 * k);
        gSafetyCars.vehicles[k].car = h == uint32_t(QK_NO_OBJECT) ? QK_NO_OBJECT : QKGameObjectRemapHandle(h);
        gSafetyCars.marshals[k] = in[44 + k];
    }
    return SAFETY_CARS_RECORD_BYTES;
}

void SafetyCarsSummarise(uint8_t out[SAFETY_CARS_SUMMARY_BYTES])
{
    out[0] = uint8_t(gSafetyCars.flags | (gIncidentActive ? SC_ACTIVE : 0));
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) out[1 + k] = uint8_t(gSafetyCars.vehicles[k].state);
    const CarRecord *car = CarGetRecord(gIncidentCar);
    // The driver slot is stored instead of the handle, and 0xff means no incident car.
    out[4] = car && car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) ? uint8_t(car->index) : 0xff;
}

bool SafetyCarsSummaryCheck(const uint8_t *in, char *why, size_t whySize)
{
    static const char kWhat[] = "incident vehicles summary";
    if (in[0] & 0xc0) return Refuse(why, whySize, kWhat, "flags");
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++)
        if (in[1 + k] >= SCV_STATES) return Refuse(why, whySize, kWhat, "vehicle state");
    if (in[4] != 0xff && in[4] >= GAMECONTROL_SLOTS) return Refuse(why, whySize, kWhat, "driver slot");
    return true;
}

bool SafetyCarsRestore(const uint8_t in[SAFETY_CARS_SUMMARY_BYTES])
{
    char why[96];
    if (!SafetyCarsSummaryCheck(in, why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return false;
    }
    // Destroys the present vehicles and marshals and zeroes the tick count. The summary holds no
    // ticks, so a restored incident counts from 0.
    SafetyCarsAbort();
    if (!(in[0] & SC_ACTIVE)) return true;
    const QKObjectHandle incident = in[4] == 0xff ? QK_NO_OBJECT : DriverSlotCar(in[4]);
    // Must be set before the vehicles are restored, since SafetyCarsSetVehicleState turns a state
    // at the scene into the return when there is no incident car.
    gIncidentCar = incident;
    SetActive(true);
    gSafetyCars.flags = uint8_t(in[0] & ~SC_ACTIVE);
    gSafetyCars.accessPoint = SafetyCarsNearestAccess(incident, 1);
    // The summary names no access point. If the nearest one cannot be found, the first stands in
    // so that the vehicles can still be handled.
    if (gSafetyCars.accessPoint < 0 && gSafetyCarAccessCount > 0) gSafetyCars.accessPoint = 0;
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++) {
        const uint32_t state = in[1 + k];
        // Nothing is made for these: a waiting vehicle is launched later by SafetyCarsUpdate and a
        // removed one stays away. Without an access point the state is merely noted.
        if (state == SCV_LAUNCHED || state == SCV_REMOVED || gSafetyCars.accessPoint < 0) {
            gSafetyCars.vehicles[k].state = state;
            continue;
        }
        // A vehicle that cannot be made has already been marked as removed.
        if (!MakeVehicle(k)) continue;
        SafetyCarsSetVehicleState(k, SCV_LAUNCHED);
        SafetyCarsSetVehicleState(k, state);
    }
    return true;
}
