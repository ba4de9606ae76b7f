/*
 * Puts cars in place without driving them there. CarPlaceAt is the base that session starts,
 * resets to a line and the rolling start end in: it moves the body to a matrix, stops it, then
 * finds track node, lap progress and contacts anew. Callers therefore set speed, lap number and
 * procedure state after it. CarResetTriggers decides when a car is reset and CarReset where it
 * goes. Carried, towed and ghost cars work through the body's target pose instead: CarTowPose
 * fills carriedPath, CarPlaceCarried turns that into a target, and CarGhostDrive builds its target
 * from the racing line.
 */
#include "game/cars/CarPlace.h"

#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarProgress.h"
#include "game/cars/CarModelStubs.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarStubs.h"
#include "game/cars/CarTick.h"
#include "game/race/LapTimes.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/view/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static const char *const kModule = "Car";

// On the scale of the 100 mph constant below, 13/100 of 8938.889. It is the speed under which
// CarResetTriggers accepts the reset control.
static constexpr float kMph13 = 1162.0555f;
static constexpr float kRollingStartSpeed = 8938.889f;   // 100 mph

// Leaves the fourth column alone, so the matrix must start as an identity or have m[3][3] set by
// the caller.
static void SetRow(QKMatrix *m, uint32_t row, const QKVector &v)
{
    m->m[row][0] = v.x, m->m[row][1] = v.y, m->m[row][2] = v.z;
}
static QKVector Row(const QKMatrix &m, uint32_t row) { return {m.m[row][0], m.m[row][1], m.m[row][2], 0.0f}; }
static float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// This and Sum drop w to zero, so a position built with them needs its 1 put back before it serves
// as a translation row.
static QKVector Scaled(const QKVector &a, float k) { return {a.x * k, a.y * k, a.z * k, 0.0f}; }
static QKVector Sum(const QKVector &a, const QKVector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
static QKVector Cross(const QKVector &a, const QKVector &b)
{
    QKVector out{};
    QKVectorCross(&a, &b, &out);
    return out;
}
// A unit copy, false for a zero vector (which has no direction to keep).
static bool Unit(QKVector *v)
{
    const float len = std::sqrt(Dot(*v, *v));
    // Written as a negated test so that a NaN length is refused as well as zero; the vector is
    // then left unchanged.
    if (!(len > 0.0f)) return false;
    *v = Scaled(*v, 1.0f / len);
    return true;
}

static bool IsViewed(const CarRecord *car) { return car->index >= 0 && car->index == gViewedDriver; }
static bool IsHuman(const CarRecord *car) { return (car->flags & CAR_HUMAN) != 0; }

// ---- placing at a matrix

void CarPlaceAt(CarRecord *car, const QKMatrix *m, uint32_t locateLap)
{
    RigidBody *body = car->body;
    if (!body) return;
    // With the frame attached, the new local matrix must be in place and the frame invalidated
    // before the body syncs from it, or the body would take up the old placement.
    if (car->frame && body->frameNode == car->frame) {
        car->frame->local = *m;
        QKFrameInvalidate(car->frame);
        QKDynamicsSyncFromFrame(body);
    } else {
        // A body without its frame takes the matrix straight.
        const QKMatrix target = body->target;
        // The target is only lent to the reset, which takes its pose from there. The former target
        // goes back afterwards, so placing the car does not alter the pose a carried or ghost car
        // is heading for.
        body->target = *m;
        QKDynamicsResetState(body);
        body->target = target;
    }
    const QKVector &p = body->current->position;
    // Both remembered positions jump along with the body, so neither still holds the spot the car
    // has left.
    for (uint32_t k = 0; k < 3; k++) car->predictedPosition[k] = car->heldPosition[k] = (&p.x)[k];
    car->predictedPosition[3] = car->heldPosition[3] = p.w;

    body->velocity = body->angularVelocity = QKVector{};
    body->markerCount = 0;
    body->asleep = 0;
    body->restCounter = 0;
    for (uint32_t w = 0; w < 4; w++) {
        car->wheelHeight[w] = 0.0f;
        car->wheelFrictionPrev[w] = QKVector{};
    }

    // Clearing node and route makes the update below search afresh instead of continuing from the
    // old spot. The search can still end with -1, which CarReset checks for after placing.
    car->trackNode = -1;
    car->route = -1;
    // Placed anew, a car lost before searches at once.
    car->trackSearchResult = 0;
    CarUpdateTrackPosition(car, &p);
    // Needs the track position just found. The furthest distance is then taken from the new race
    // distance, so a car put further back does not keep a maximum it has not reached from here.
    CarUpdateLapProgress(car);
    car->reverseTicks = 0;
    car->maxRaceDistance = car->raceDistance;
    if (IsViewed(car)) CameraRequestReset();
    if (car->lapTimes && !(car->flags & CAR_RACE_ENDED)) {
        // CarPlaceOnLine passes 0 and skips this, while the session and rolling placements pass 1.
        // The sides are refreshed in both cases.
        if (locateLap) LapTimesLocateCar(car->lapTimes);
        LapTimesUpdateSides(car->lapTimes);
    }

    car->flags2 &= ~(CAR2_DRAWN_LATELY | CAR2_RESET_DELAY);
    car->lineLateralSpeed = car->lineLateralSpeedSmoothed = 0.0f;
    car->resetDelay = 0;
    car->engineSpeed = 0.0f;
    for (uint32_t w = 0; w < 4; w++) car->wheelSpin[w] = car->wheelSpinAngle[w] = 0.0f;
    car->aiState.flags2 = 0;
    car->carriedFlags &= uint8_t(~CAR_CARRIED_STAYS);
    car->flags3 &= ~CAR3_RESET_AT_ONCE;
    // Without a track record the car keeps the air factor it had.
    car->airFactor = gCurrentTrackRecord ? gCurrentTrackRecord->airDensity : car->airFactor;

    // Contacts and the ground probe depend on the pose, so they come after the body has moved.
    CarBodyGatherContacts(body, &body->sweptBox, 0);
    CarRenderProbeGround(car);
    // Only the positions are overwritten here; the rest of each stored pose stays as it was.
    for (BodyPose &pose : body->poses) pose.position = p;
    for (uint32_t w = 0; w < 4; w++) car->wheelAirTicks[w] = 0;

    car->steer = 0.0f;
    // Clears the low ten bits of the slot's pressed word and keeps the others. The index is tested
    // first because a car may have none.
    if (car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS)) gDriverSlots[car->index].pressedWord &= 0xfffffc00u;
}

// ---- the start spot of the session

bool CarSpotPose(const CarRecord *car, int32_t kind, int32_t number, QKMatrix *out)
{
    const QKMatrix *spot = GridPositionFind(kind, number);
    if (!spot) return false;
    *out = *spot;
    // Works on the caller's copy, so the track's stored spot stays as it is for the next car that
    // asks.
    QKMatrixOrthonormalise(out);
    CarRaiseToRideHeight(car, out);
    return true;
}

// Resets the AI and race procedure first, then picks a pose, places the car and sets what that
// kind of spot calls for. The reset happens even when no spot is found, so a car left where it is
// still loses its AI and procedure state. A car without a body is left entirely alone.
void CarPlaceForSession(CarRecord *car, uint32_t where, const QKMatrix *given)
{
    if (!car->body) return;
    AIBReset(&car->aiState);
    RaceProcedureReset(&car->procedure);

    QKMatrix m;
    bool found = false;
    switch (where) {
    case CAR_PLACE_GRID:
        found = CarSpotPose(car, gMasterclassActive ? GRID_START_2 : GRID_START, car->gridSlot, &m);
        break;
    case CAR_PLACE_PIT_BOX: found = CarSpotPose(car, GRID_PIT_BOX, car->pitBox, &m); break;
    case CAR_PLACE_SERVICE: found = CarSpotPose(car, GRID_PIT_SIDE, car->pitBox, &m); break;
    default:
        // The assignment is intended: found records whether a matrix was given, and m is filled
        // only in that case.
        if ((found = given != nullptr)) {
            m = *given;
            CarRaiseToRideHeight(car, &m);
        }
        break;
    }
    if (!found) {
        // An incident vehicle is made with the grid position count for its
        // spot, which no service spot carries: its launch gives it one and
        // places it there. A spot asked for by its number is the track's lack.
        const bool unnumbered =
            where == CAR_PLACE_SERVICE && (car->pitBox < 0 || car->pitBox >= GridPositionNumbers(GRID_PIT_SIDE));
        if (!unnumbered)
            QKDebugPrint("CarPlaceForSession: car %d has no spot of kind %u; left where it is\n", car->index, where);
        return;
    }
    CarPlaceAt(car, &m, 1);

    if (where == CAR_PLACE_GRID) {
        // Set after the RaceProcedureReset above, which would otherwise wipe it; the box flag in
        // the next branch follows for the same reason.
        RaceProcedureSetState(&car->procedure, car->teamIndex == 0 ? RP_STATE_PARKED : RP_STATE_RACING);
    } else if (where == CAR_PLACE_PIT_BOX) {
        car->procedure.flags |= RP_PLACED_IN_BOX;
        if (car->lapTimes) LapTimesSkipNextLine(car->lapTimes);
        RaceProcedureServiceCar(&car->procedure);
        if (gCurrentSession != SESSION_FRONTEND) {
            car->aiState.flags |= 0x400u;
            AIBSetLine(&car->aiState, TRACKAI_PIT_LINE, 0);
            car->aiState.lateralOffset = car->aiState.lateralOffset2 = 0.0f;
        }
    } else if (where == CAR_PLACE_SERVICE) {
        car->aiState.flags |= 0x400u;
        car->aiState.lateralOffset = car->aiState.lateralOffset2 = 0.0f;
    }

    if (car->carriedFlags & CAR_CARRIED) {
        // A carried car gets its target pose at once rather than on a later tick. CarPlaceCarried
        // may turn the steering towards the path's tangent, so the steering is zeroed again after
        // it.
        CarPlaceCarried(car, false);
        car->steer = 0.0f;
    }
    // Placing a car ends its tow: bit 0 of the collision flags goes on and the towed mark comes
    // off.
    if (car->flags2 & CAR2_TOWED) {
        car->body->collisionFlags |= 1u;
        car->flags2 &= ~CAR2_TOWED;
    }
}

// ---- on a line at a free node

// Another active car's AI node lies within one node of n and either shares
// the set or is close across the road.
static bool NodeTaken(const CarRecord *car, int32_t n, int32_t set)
{
    for (int32_t i = 0; i < gActiveCount; i++) {
        const int32_t slot = gActiveSlots[i];
        // The range test has to come before the slot is used as an index into the driver and AI
        // tables.
        if (slot < 0 || slot >= int32_t(AIVARS_SLOTS) || slot == car->index) continue;
        if (!CarGetRecord(gDriverSlots[slot].carObject)) continue;
        const TrackPosition &other = gAIVars[slot].position;
        if (other.node < 0) continue;
        const int32_t lo = TrackAIWrapNode(n, -1), hi = TrackAIWrapNode(n, 1);
        // The three-node window can cross the end of the lap. With 100 nodes and n = 0, lo is 99
        // and hi is 1, so a node matches when it is at least 99 or at most 1.
        const bool inRange = lo <= hi ? other.node >= lo && other.node <= hi : other.node >= lo || other.node <= hi;
        if (!inRange) continue;
        // A car without an index has no separation row; its gap counts as 0, so a neighbour in the
        // window takes the node whatever its set.
        const float gap = car->index >= 0 ? std::fabs(gAIVars[car->index].separation[slot]) : 0.0f;
        if (other.set == set || gap < 40000.0f) return true;
    }
    return false;
}

// The ground below p, sweeping from 10000 above to 50000 below: the world
// first, then anything but the car itself.
static bool GroundBelow(const CarRecord *car, const QKVector &p, QKVector *point, QKVector *normal)
{
    const QKIVector from = {int32_t(lrintf(p.x)), int32_t(lrintf(p.y + 10000.0f)), int32_t(lrintf(p.z)), 0};
    const QKIVector to = {from.x, int32_t(lrintf(p.y - 50000.0f)), from.z, 0};
    // The collision flags are global and each pass overwrites them. The loop leaves by break, not
    // return, so that they are always put back.
    const uint32_t saved = gQKCollideFlags;
    bool hit = false;
    for (uint32_t pass : {1u, 2u}) {
        gQKCollideFlags = pass;
        if (!QKCollideSweepBox(&from, &to, &gQKCollideHit)) continue;
        CollisionHitInfo info;
        QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL | QKHIT_TAG, &info);
        // The sweep is not repeated past the car itself: such a hit only moves on to the next
        // pass, and on the last pass it means no ground. The outputs are written only when true is
        // returned.
        if (info.tag == 3 && QKObjectHandle(info.handle) == car->handle) continue;
        *point = {info.point.x, info.point.y, info.point.z, 1.0f};
        *normal = {info.normal.x, info.normal.y, info.normal.z, 0.0f};
        hit = true;
        break;
    }
    gQKCollideFlags = saved;
    return hit;
}

// Walks from the car's current node to a free one, builds a pose from that node and the line's
// point, and hands it to CarPlaceAt. The car must have a valid trackNode on entry, which is why
// CarReset sets node and route before sending a car to the pit line.
void CarPlaceOnLine(CarRecord *car, uint32_t line, int32_t step, bool withSpeed)
{
    // The track line always uses set 0; another line uses set 1 only when the car's route is
    // already 1.
    int32_t set = line == CAR_LINE_TRACK ? 0 : (car->route == 1 ? 1 : 0);
    int32_t node = car->trackNode;
    if (node < 0 || !gTrackAI || gTrackNodeCount <= 0) {
        QKFatalError("Assertion Failure. File %s, Line %d.", kModule, 4510);
        return;
    }
    // Each node is tried once: a full field (or a step of 0) ends on the
    // first node rather than going round for ever.
    const int32_t first = node, firstSet = set;
    bool found = false;
    for (int32_t tries = 0; tries < gTrackNodeCount; tries++) {
        if (!NodeTaken(car, node, set)) {
            found = true;
            break;
        }
        node = TrackAIWrapNode(node, step);
        // Where the walk reaches a node with no entry in set 1 it drops to set 0, and it stays
        // there for the remaining tries.
        if (set == 1 && !TrackAIGetNode(node, 1)) set = 0;
        if (step == 0) break;
    }
    // With no free node the car goes to its starting node even though that is taken, so a reset
    // always ends somewhere.
    if (!found) node = first, set = firstSet;

    const TrackAILinePoint *lp = TrackAIGetLinePoint(line, node);
    const TrackAILateral *lat = TrackAIGetLateral(line, node);
    const TrackAINode *n = TrackAIGetNode(node, set);
    if (!lp || !lat || !n) {
        QKFatalError("Assertion Failure. File %s, Line %d.", kModule, 4510);
        return;
    }
    QKVector x = {n->lateral[0], n->lateral[1], n->lateral[2], 0.0f};
    QKVector z = {n->forward[0], n->forward[1], n->forward[2], 0.0f};
    QKVector at = {lp->position[0], lp->position[1], lp->position[2], 1.0f};
    QKMatrix m;
    QKMatrixIdentity(&m);
    const float lineLateral = set == 1 ? lat->pit : lat->lap;
    QKVector ground, up;
    if (lineLateral <= -0.8f && GroundBelow(car, at, &ground, &up)) {
        // Off the road's edge: stand on what is there, facing along the line.
        at = ground;
        z = {lp->direction[0], lp->direction[1], lp->direction[2], 0.0f};
        x = Cross(up, z);
    }
    SetRow(&m, 0, x);
    SetRow(&m, 1, Cross(x, z));
    SetRow(&m, 2, z);
    QKDynamicsOrthonormalise(&m);
    // A car set down at rest starts 3000 higher and drops onto its wheels; one that is to move off
    // at speed gets only the ride height added below.
    if (!withSpeed) at.y += 3000.0f;
    at.y += car->setupBlock->v[29] + car->wheelRadius[2] + car->carData->data.blocks[1].v[3];
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z, m.m[3][3] = 1.0f;

    car->trackNode = node;
    car->route = set;
    CarPlaceAt(car, &m, 0);
    if (withSpeed) {
        // CarPlaceAt zeroes the velocity, so the speed must follow it. The factors multiply to
        // 89.38889, so a line speed of 100 gives 8938.889, the same as kRollingStartSpeed.
        const float speed = float(lat->speed) * 16090000.0f * 5.5555556e-6f;
        const QKVector v = Scaled(Row(car->body->current->matrix, 2), speed);
        CarSetVelocity(car, &v);
    }
}

// ---- the Reset Car response

void CarReset(CarRecord *car)
{
    if (!car->body) return;
    // Every placement below clears the track position and searches again. These copies are the
    // fallback if that search finds nothing.
    const int32_t keptNode = car->trackNode, keptRoute = car->route;
    const float keptFraction = car->trackFraction;
    const uint32_t keptWord = car->trackWord4;
    bool pit = false;
    // In the pit only when on the pit route and between the nodes of marker range 1; a car
    // elsewhere on that route still counts as on the track.
    if (car->route == 1 && car->trackNode >= 0) {
        pit = RaceNodeInRange(RaceMarkerRange(1), car->trackNode) != 0;
    }
    // Fit to carry on: damage below 2, fuel left, race not ended and not parking up. Failing one
    // of these sends the car to the lane or its box even from the track.
    const bool fit = car->damageLevel < 2 && car->fuel > 0 && !(car->flags & CAR_RACE_ENDED) &&
                     RaceProcedureState(&car->procedure) != RP_STATE_PARK_UP;
    // A car reset on its way out of its box has had its service.
    const bool served = RaceProcedureState(&car->procedure) == RP_STATE_LEAVE_BOX;
    if (!pit && fit) {
        CarPlaceOnLine(car, CAR_LINE_TRACK, 2, false);
        AIBReset(&car->aiState);
        RaceProcedureReset(&car->procedure);
        // The procedure reset would undo the state, so the state is set last.
        RaceProcedureSetState(&car->procedure, car->teamIndex == 0 ? RP_STATE_CAUTION_HELD : RP_STATE_RACING);
    } else {
        const bool practice = gCurrentSession == SESSION_PRACTICE || gCurrentSession == SESSION_PRE_QUALIFY;
        if (IsHuman(car) && (car->aiState.flags & 0x200u) && !practice && gTrackAI) {
            const uint16_t *marker = gTrackAI->markers;
            // Two nodes before whichever marker has the lower number: markers at 40 and 70 give
            // node 38. The step of -2 below then backs away from the lane, trying 36, 34 and so on
            // while nodes are taken.
            const int32_t n = TrackAIWrapNode(std::min<int32_t>(marker[TRACKAI_PIT_LANE_START], marker[TRACKAI_PIT_LANE_END]), -2);
            car->trackNode = n;
            car->route = TrackAIGetNode(n, 1) ? 1 : 0;
            CarPlaceOnLine(car, CAR_LINE_PIT, -2, true);
            // The menu is closed while the procedure still knows it is open, before the reset.
            if (RaceProcedureMenuOpen(&car->procedure)) RaceProcedureCloseMenu(&car->procedure);
            AIBReset(&car->aiState);
            RaceProcedureReset(&car->procedure);
            RaceProcedureSetState(&car->procedure, RP_STATE_BOX_APPROACH);
            car->procedure.flags |= RP_RESET_INTO_LANE;
        } else {
            // This also resets the procedure and starts a service, which is why the request is
            // cancelled below for a car that had already been served.
            CarPlaceForSession(car, CAR_PLACE_PIT_BOX);
            if (served && (car->flags & CAR_RACE_ENTRANT) && !(car->flags & CAR_RACE_ENDED)) {
                // Put back in the box to leave it again: nothing to serve.
                car->procedure.requestKind = PIT_REQUEST_NONE;
                car->procedure.serviceTime = 0.0f;
            }
        }
        // Shared by the lane and box resets; a car put back on the track skips it.
        CarModelDropLooseParts(&car->model);
    }
    // The search in CarPlaceAt failed, so the node from before the reset is restored. The
    // assertion is left for a car that had no node to begin with.
    if (car->trackNode == -1) {
        car->trackNode = keptNode, car->route = keptRoute;
        car->trackFraction = keptFraction, car->trackWord4 = keptWord;
        if (car->trackNode == -1) QKFatalError("Assertion Failure. File %s, Line %d.", kModule, 4841);
    }
    car->flags |= CAR_VISIBLE;
    car->flags3 &= ~CAR3_RESET_AT_ONCE;
    // Time and distance marks restart here, so progress measured from them does not reach back
    // before the reset.
    car->markTime = gQKCurrentTime;
    car->markDistance = car->raceDistance;
    if (SafetyCarsIsActive() && SafetyCarsGetIncidentCar() == car->handle) gIncidentCar = QK_NO_OBJECT;
}

// ---- reset triggers of the tick

static bool HumanCarNear(const CarRecord *car)
{
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *other = CarGetRecord(DriverSlotCar(gActiveSlots[i]));
        if (!other || other == car || !(other->flags & CAR_HUMAN)) continue;
        float d = std::fabs(other->lapFraction - car->lapFraction);
        // Takes the shorter way round the lap: fractions 0.95 and 0.05 differ by 0.9, which
        // becomes 0.1 and counts as near.
        d = std::min(d, 1.0f - d);
        if (d < 0.16f) return true;
    }
    return false;
}

// Handles two separate causes: an immediate reset for a fallen car or a pressed control, and then
// a pending request, which may wait. Returning true while a request waits lets the rest of the
// tick go on.
bool CarResetTriggers(CarRecord *car, uint32_t word)
{
    const bool fallen = car->body->current->position.y < -1000000.0f;
    const bool pressed = !gCarsHeld && (word & CONTROL_RESET_CAR) && car->speed < kMph13;
    if (fallen || pressed) {
        // CarReset starts from the car's node, so a car without one is repaired and placed for the
        // session instead.
        if (car->trackNode == -1) {
            CarRepairAll(car->handle);
            CarPlaceForSessionType(car->handle, uint32_t(gCurrentSession));
        } else {
            CarReset(car);
        }
    }
    if (car->flags & CAR_RESET_REQUESTED) {
        if (!(car->flags3 & CAR3_RESET_AT_ONCE)) {
            // The first tick of a request starts the count. CarPlaceAt clears this flag, so the
            // next request gets its full wait.
            if (!(car->flags2 & CAR2_RESET_DELAY)) {
                car->flags2 |= CAR2_RESET_DELAY;
                car->resetDelay = 0;
            }
            // Adding 20 a call, the wait lasts at most 250 calls, and only while a human car is
            // within 0.16 of a lap. With none near, the reset goes ahead at once.
            if (car->resetDelay < 5000) {
                car->resetDelay = uint16_t(car->resetDelay + 20);
                if (HumanCarNear(car)) return true;
            }
        }
        // Teams 1 to 3 are released rather than reset unless bit 1 of the sequence flags is set.
        // The false return ends the tick for the car.
        if (car->teamIndex >= 1 && car->teamIndex <= 3 && !(gSequenceFlags & 0x2u)) {
            SafetyCarsReleaseVehicle(car->handle);
            return false;
        }
        CarReset(car);
        car->flags &= ~CAR_RESET_REQUESTED;
    }
    return true;
}

// ---- rolling start

void CarRollingPlacement(CarRecord *car)
{
    // Cleared before the checks, so a car that cannot be placed does not try again every tick.
    car->flags2 &= ~CAR2_ROLLING_PLACEMENT;
    if (!car->body || !gTrackAI || !(gTrackLength > 0.0f)) return;
    int32_t lap = 0;
    float f = 0.0f;
    RaceControlGetStartInfo(&lap, &f);
    float lateral = 0.0f;
    bool wrapped = false;
    if (car->flags & CAR_RACE_ENTRANT) {
        const float startSpacing = car->halfExtent[2] * 2.0f;
        // startSpacing is one car length, so rows lie 5 lengths apart, or 8 in a masterclass, and
        // half a length staggers the cars within a row.
        const float spacing = (gMasterclassActive ? 8.0f : 5.0f) * startSpacing, half = startSpacing * 0.5f;
        const float base = (gRaceOptions[0] & 0x10000000u) ? 600000.0f : 1000000.0f;
        const int32_t slot = std::max<int32_t>(car->gridSlot, 0);
        // Slot 5 normally sits in row 2 on the odd side, 2 × 5 + 0.5 = 10.5 car lengths behind the
        // base distance. In a masterclass it is third in row 1, 8 + 2 × 0.5 = 9 lengths behind.
        const float distance = gMasterclassActive ? base + float(slot / 3) * spacing + float(slot % 3) * half
                                            : base + float(slot >> 1) * spacing + ((slot & 1) ? half : 0.0f);
        f -= distance / gTrackLength;
        // A grid longer than a lap wraps more than once.
        while (f < 0.0f) {
            // A start at 0.01 less 0.05 of a lap gives -0.04, which becomes 0.96 on the lap
            // before.
            f += 1.0f;
            lap--;
            wrapped = true;
        }
        // Adding 1 to a tiny negative fraction can round to exactly 1, which this brings back to
        // 0.
        f = std::fmod(f, 1.0f);
        float along = TrackAIToLapFraction(f) * float(gTrackNodeCount);
        int32_t node = std::clamp(int32_t(along), 0, gTrackNodeCount - 1);
        if (const TrackAILateral *l = TrackAIGetLateral(car->aiState.line, node)) lateral = l->lap;
    }
    QKMatrix m;
    GridPositionPlaceCar(0, -1, f, lateral, &m);
    CarRaiseToRideHeight(car, &m);
    CarPlaceAt(car, &m, 1);
    // Uses the body's forward row after placement, and must follow CarPlaceAt because that stops
    // the car. The lap number is likewise set over what the placement worked out.
    const QKVector v = Scaled(Row(car->body->current->matrix, 2), kRollingStartSpeed);
    CarSetVelocity(car, &v);
    if (car->lapTimes) LapTimesSetLap(car->lapTimes, int16_t(lap));
    if (wrapped) car->procedure.formationLaps = int16_t(car->procedure.formationLaps - 1);
}

// ---- the tow pose

// a rotated about the unit axis v by angle: Rodrigues' form.
static QKVector RotateAbout(const QKVector &a, const QKVector &v, float angle)
{
    // The axis must be of unit length, since the formula does not divide by it; CarTowPose
    // normalises it first.
    const float c = std::cos(angle), s = std::sin(angle);
    return Sum(Sum(Scaled(a, c), Scaled(Cross(v, a), s)), Scaled(v, Dot(v, a) * (1.0f - c)));
}

void CarTowPose(CarRecord *car)
{
    const CarRecord *vehicle = CarGetRecord(DriverSlotCar(gIncidentSlot));
    FrameNode *ride = SafetyCarsGetContext();
    // Leaving early keeps the last carried path and flags as they are.
    if (!vehicle || !vehicle->body || !ride) return;
    // The vehicle's frame is brought up to the current time before the ride frame's world matrix
    // is read, so the towed car does not trail behind it.
    QKDynamicsApplyToFrame(vehicle->body, gQKCurrentTime, 0.0f);
    const QKMatrix *world = QKFrameGetWorld(ride);
    QKVector y = {0.0f, 1.0f, 0.0f, 0.0f};
    // Keeps only the heading: the hanging car does not take on the pitch or roll of the vehicle.
    QKVector z = {world->m[2][0], 0.0f, world->m[2][2], 0.0f};
    // Straight up or down the ride frame has no level heading: keep the
    // last pose.
    if (!Unit(&z)) return;
    QKVector x = Cross(y, z);
    // A sine with a period of 4000 time units and a peak of 0.1745 radians, 10 degrees. The peak
    // grows with speed up to about 1788, 20 mph on the scale of kRollingStartSpeed, so a standing
    // vehicle gives no swing.
    const float swing = std::sin(6.2831855f * float(gQKCurrentTime % 4000u) * 0.00025f) *
                        std::min(vehicle->speed * 0.0005593537f, 1.0f) * 0.17453294f;
    const float j = float(CarMisfireHash(gQKCurrentTime)) * 1000.0f * 1.5259022e-5f;
    // Mostly the car's side axis, tilted a little: against its length of 10000, the second
    // component reaches 1000 at full swing and a hash of 65535 makes the third 1000.
    QKVector axis = Sum(Scaled(x, 10000.0f), QKVector{0.0f, swing * 1000.0f * 5.7295775f, j, 0.0f});
    if (swing != 0.0f && Unit(&axis)) {
        x = RotateAbout(x, axis, -swing);
        y = RotateAbout(y, axis, -swing);
        z = RotateAbout(z, axis, -swing);
    }
    // The car hangs 10000 down the swung up axis, so its position sways too. Taken before the
    // fixed tilt below, which therefore does not shift it.
    const QKVector at = {world->m[3][0] - 10000.0f * y.x, world->m[3][1] - 10000.0f * y.y,
                         world->m[3][2] - 10000.0f * y.z, 1.0f};
    const float c = std::cos(-0.17453293f), s = std::sin(-0.17453293f);
    // Tilts up and forward by a fixed 10 degrees about the side axis, raising the nose.
    const QKVector y2 = Sum(Scaled(y, c), Scaled(z, s));
    const QKVector z2 = Sum(Scaled(z, c), Scaled(y, -s));
    QKVector rows[3] = {x, y2, z2};
    for (QKVector &r : rows) Unit(&r);
    QKMatrix m;
    QKMatrixIdentity(&m);
    for (uint32_t r = 0; r < 3; r++) SetRow(&m, r, rows[r]);
    SetRow(&m, 3, at);
    static_assert(sizeof car->carriedPath == sizeof m, "a carried matrix fills the path's four vectors");
    std::memcpy(car->carriedPath, &m, sizeof m);
    // The second flag tells CarPlaceCarried to copy the path's storage as a finished matrix rather
    // than read it as a curve.
    car->carriedFlags |= CAR_CARRIED | CAR_CARRIED_MATRIX;
}

// ---- carried cars

void CarPlaceCarried(CarRecord *car, bool useWheels)
{
    // Expects a body, unlike CarPlaceAt, which tests for one. The result is a target pose; the
    // body itself jumps to it only through the reset at the end.
    RigidBody *body = car->body;
    QKMatrix &ref = body->target;
    if (car->carriedFlags & CAR_CARRIED_MATRIX) {
        std::memcpy(&ref, car->carriedPath, sizeof ref);
    } else {
        // The blend runs from 0 at the first point to 1 at the second. Halfway, the weights are
        // 0.5, 0.125, 0.5 and -0.125.
        const float t = car->carriedBlend, t2 = t * t, t3 = t2 * t;
        // Hermite basis: p0, m0, p1, m1 and their derivatives.
        const float h[4] = {2.0f * t3 - 3.0f * t2 + 1.0f, t3 - 2.0f * t2 + t, -2.0f * t3 + 3.0f * t2, t3 - t2};
        const float d[4] = {6.0f * t2 - 6.0f * t, 3.0f * t2 - 4.0f * t + 1.0f, -6.0f * t2 + 6.0f * t, 3.0f * t2 - 2.0f * t};
        QKVector at{}, forward{};
        for (uint32_t k = 0; k < 4; k++) {
            at = Sum(at, Scaled(car->carriedPath[k], h[k]));
            forward = Sum(forward, Scaled(car->carriedPath[k], d[k]));
        }
        // The ground normal: the wheels when enough touch, else the ground below.
        uint32_t touching = 0;
        QKVector normal{};
        if (useWheels)
            for (uint32_t w = 0; w < 4; w++)
                if (car->wheelFlags[w] & CAR_WHEEL_GROUND) touching++, normal = Sum(normal, car->wheelNormal[w]);
        // Three wheels, or two at opposite corners, span the car in both directions. Two on one
        // side or one axle do not, so the ground sweep's normal is used then.
        const bool diagonal = touching == 2 && (((car->wheelFlags[0] & car->wheelFlags[3]) & CAR_WHEEL_GROUND) ||
                                                ((car->wheelFlags[1] & car->wheelFlags[2]) & CAR_WHEEL_GROUND));
        // The path's height is not the car's: the target always drops onto
        // the ground below it before the lift to ride height. Dropped only
        // when the wheels were off the ground, a path laid at ride height
        // (the box-entry curve) put the car a ride height up each tick its
        // wheels touched and back down on the next.
        const bool wheelsGive = touching >= 3 || diagonal;
        bool have = wheelsGive && Unit(&normal);
        QKVector ground, below;
        if (GroundBelow(car, at, &ground, &below)) {
            car->carriedDrop = at.y - ground.y;
            at.y -= car->carriedDrop;
            if (!wheelsGive) normal = below, have = Unit(&normal);
        }
        if (have) {
            const bool first = car->carriedNormal.x == 0.0f && car->carriedNormal.y == 0.0f && car->carriedNormal.z == 0.0f;
            // A zero stored normal means no history, so the first one is taken whole. Later each
            // call moves a fifth of the way, and after five calls about a third of the old normal
            // remains, which smooths bumps and edges.
            QKVector blended = first ? normal : Sum(Scaled(car->carriedNormal, 0.8f), Scaled(normal, 0.2f));
            if (Unit(&blended)) car->carriedNormal = blended;
        }
        QKVector up = car->carriedNormal;
        QKVector x = Cross(up, forward);
        // A tangent of zero or one along the normal gives no frame: keep the last.
        if (Unit(&up) && Unit(&x)) {
            // Rebuilt from side and up, so the rows are square to each other even when the path
            // climbs or dips against the ground.
            QKVector z = Cross(x, up);
            Unit(&z);
            QKMatrixIdentity(&ref);
            SetRow(&ref, 0, x);
            SetRow(&ref, 1, up);
            SetRow(&ref, 2, z);
        }
        // Written even when the axes were kept, so the car still follows the path. Lifting to ride
        // height comes last, once axes and position are both in.
        SetRow(&ref, 3, at);
        ref.m[3][3] = 1.0f;
        CarRaiseToRideHeight(car, &ref);

        // Steers by the tangent 0.15 further along, capped at the end of the path: a blend of 0.9
        // looks at 1.
        const float ahead = std::min(car->carriedBlend + 0.15f, 1.0f), a2 = ahead * ahead;
        const float da[4] = {6.0f * a2 - 6.0f * ahead, 3.0f * a2 - 4.0f * ahead + 1.0f, -6.0f * a2 + 6.0f * ahead,
                             3.0f * a2 - 2.0f * ahead};
        QKVector tangent{};
        for (uint32_t k = 0; k < 4; k++) tangent = Sum(tangent, Scaled(car->carriedPath[k], da[k]));
        // The tangent's share along the car's present side axis sets the steering; full lock is
        // reached at a share of about 0.643. A zero tangent leaves the steering as it was.
        if (Unit(&tangent))
            car->steer = std::clamp(-1.5557423f * Dot(tangent, Row(body->current->matrix, 0)), -1.0f, 1.0f);
        if (car->carriedBlend >= 1.0f && (car->carriedFlags & CAR_CARRIED_STAYS))
            body->velocity = body->angularVelocity = QKVector{};
    }
    body->targetWeight = 1.0f;
    // Done once: the body is put straight onto the target and the flag dropped, so later calls
    // leave it to follow the target.
    if (!(car->flags3 & CAR3_PATH_CONTROLS) && (car->carriedFlags & CAR_CARRIED_RESET_BODY)) {
        QKDynamicsResetState(body);
        car->carriedFlags &= uint8_t(~CAR_CARRIED_RESET_BODY);
    }
}

// ---- ghost drive on rails

void CarGhostDrive(CarRecord *car)
{
    RigidBody *body = car->body;
    const QKVector &v = body->velocity;
    car->speed = std::sqrt(Dot(v, v));
    car->wheelSpeed = car->wheelRadius[0] * car->wheelSpin[0];
    // Backward motion counts as zero, and setting the velocity along the forward row strips out
    // any sideways slip. The full speed is taken before that, slip included.
    car->forwardSpeed = std::max(Dot(v, Row(body->current->matrix, 2)), 0.0f);
    const QKVector aligned = Scaled(Row(body->current->matrix, 2), car->forwardSpeed);
    CarSetVelocity(car, &aligned);
    body->targetWeight = 1.0f;

    const int32_t set = car->route == 1 ? 1 : 0;
    const TrackAINode *node = car->trackNode >= 0 ? TrackAIGetNode(car->trackNode, set) : nullptr;
    // Without a node the earlier target stays, still at full weight.
    if (!node) return;
    const TrackPosition here = {car->trackNode, set, car->trackFraction, car->trackWord4};
    const float aiLateral = AIBGetLineLateral(&car->aiState, &here);
    // Aims a tenth of the way from the line to the wanted lateral: from 0 towards 0.5 gives 0.05.
    float target = aiLateral + (car->aiState.lateralTarget - aiLateral) * 0.1f;
    if (car->aiState.flags & 1u) target += car->aiState.lateralOffset2;
    GridPositionPlaceCar(set, -1, car->lapFraction, target, &body->target);
    // Laterals are fractions of half the road's width, so a difference of 0.1 on a width of 200
    // moves the car 10.
    const float across = (target - aiLateral) * node->width * 0.5f;
    // Replaces the position GridPositionPlaceCar gave with one beside the car's own frame, keeping
    // only that call's axes.
    for (uint32_t k = 0; k < 3; k++) body->target.m[3][k] = car->frame->local.m[3][k] + across * node->lateral[k];

    float speed = car->forwardSpeed;
    // Braking takes precedence over throttle. A brake of 1 takes off 3 mph a call on the scale of
    // kRollingStartSpeed.
    if (car->brake > 0.0f) speed += car->brake * -268.16666f;
    else if (car->throttle > 0.0f && car->wheelRadius[2] > 0.0f)
        speed += car->gearRatio / car->wheelRadius[2] * car->engineTorque * body->inverseMass;
    // The cap is 180 mph on that scale, and the lower bound keeps braking from turning into
    // reverse.
    speed = std::clamp(speed, 0.0f, 16090.0f);
    // Speed is distance per step, so adding it once along the target's forward row puts the target
    // one step ahead.
    for (uint32_t k = 0; k < 3; k++) body->target.m[3][k] += body->target.m[2][k] * speed;
}
