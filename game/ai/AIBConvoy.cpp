/*
 * Gives a car the speed that keeps its station behind another, and maintains the two chains that
 * say whom to follow on the way to the pits. A link is a car handle in params[0] of the member's
 * follow node, naming the car ahead, so the chains live in the cars and just the approach chain's
 * head and count are held here. AIBRoutineFormationFollow picks the car to follow, from the
 * formation queue or through ChainFollowed, which joins or repairs a chain on demand. It then
 * turns the gap into a speed target. Cars leave through the two Leave functions, and the save
 * functions carry the head and count.
 */
#include "game/ai/AIBConvoy.h"

#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/ai/AIBFormation.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

constexpr float kTopSpeed = 22794.166f;       // 255 mph
constexpr float kRollingTop = 21453.332f;     // 240 mph
constexpr float kMph20 = 1787.778f, kMph40 = 3575.556f, kMph50 = 4469.444f;
constexpr float kPassRange = 200000.0f;
constexpr uint32_t kBlackFlagOption = 0x200000;
constexpr uint32_t kPitRange = 6;
constexpr uint32_t kRollingStartAccel = 17;

// The head is the hindmost member: following the links from it leads forward through the chain to
// a car whose link is none.
struct ApproachChain {
    QKObjectHandle head;
    uint32_t count;
};
ApproachChain sChain{QK_NO_OBJECT, 0};

// Parameters are raw 32-bit words; 1 to 3 hold floats, while 0 holds a handle and must not be read
// this way.
float Param(const BehaviourNode *n, uint32_t k) { return std::bit_cast<float>(n->params[k]); }

bool PlayerDriven(const CarRecord *r) { return r && (r->flags & (CAR_AI_DRIVEN | CAR_HUMAN)) == CAR_HUMAN; }

CarRecord *Car(QKObjectHandle h) { return h == QK_NO_OBJECT ? nullptr : CarGetRecord(h); }

BehaviourNode *FollowNode(const AIBState *s)
{
    // The slot can hold a node of another type, whose params[0] is not a link, so the type is
    // checked. For such a car Link gives none and SetLink does nothing.
    BehaviourNode *n = s->slots[AIB_SLOT_FOLLOW];
    return n && n->type == BT_FORMATION_FOLLOW ? n : nullptr;
}

QKObjectHandle Link(const AIBState *s)
{
    const BehaviourNode *n = FollowNode(s);
    return n ? QKObjectHandle(n->params[0]) : QK_NO_OBJECT;
}

void SetLink(AIBState *s, QKObjectHandle to)
{
    if (BehaviourNode *n = FollowNode(s)) n->params[0] = uint32_t(to);
}

// The two chains differ only in the bit that marks a member.
enum Chain { APPROACH, BOX };

bool Member(const AIBState *s, Chain chain)
{
    return chain == APPROACH ? (s->flags & AIBF_FOLLOW_CHAIN_IN) != 0 : (s->flags2 & AIBF2_PIT_CHAIN_IN) != 0;
}

// Both chains keep their link in the same params[0], so joining one overwrites a link held for the
// other.
void SetMember(AIBState *s, Chain chain, bool in)
{
    if (chain == APPROACH) s->flags = in ? s->flags | AIBF_FOLLOW_CHAIN_IN : s->flags & ~uint32_t(AIBF_FOLLOW_CHAIN_IN);
    else s->flags2 = uint8_t(in ? s->flags2 | AIBF2_PIT_CHAIN_IN : s->flags2 & ~AIBF2_PIT_CHAIN_IN);
}

// The member (other than the car itself) whose link names to; null none.
AIBState *Follower(QKObjectHandle to, Chain chain, QKObjectHandle self)
{
    // Asking for QK_NO_OBJECT finds the member that follows nobody, the front of the chain. Join
    // relies on this to slip in ahead of it.
    for (int32_t slot = 0; slot < int32_t(GAMECONTROL_SLOTS); slot++) {
        const QKObjectHandle h = DriverSlotCar(slot);
        CarRecord *r = h == self ? nullptr : Car(h);
        if (r && Member(&r->aiState, chain) && Link(&r->aiState) == to) return &r->aiState;
    }
    return nullptr;
}

void Leave(AIBState *s, Chain chain)
{
    // The link is read first because it is handed to the follower before being cleared. If C
    // follows B and B follows A, then B leaving makes C follow A; if C, the head, leaves, B
    // becomes the head.
    const QKObjectHandle self = s->car, link = Link(s);
    if (AIBState *f = Follower(self, chain, self)) SetLink(f, link);
    if (chain == APPROACH) {
        if (sChain.head == self) sChain.head = link;
        if (sChain.count) sChain.count--;
    }
    SetLink(s, QK_NO_OBJECT);
    SetMember(s, chain, false);
}

// The box indices of the approach chain's computer cars, walked from the
// head along the links, are dealt back highest first.
void ReSortBoxes()
{
    CarRecord *cars[AIB_CHAIN_LINKS];
    int32_t boxes[AIB_CHAIN_LINKS];
    uint32_t n = 0;
    QKObjectHandle at = sChain.head;
    for (uint32_t i = 0; i < AIB_CHAIN_LINKS && at != QK_NO_OBJECT; i++) {
        CarRecord *r = Car(at);
        if (!r) break;
        // Human cars, cars that are not entrants and cars already in the lane zone keep their
        // boxes, but the walk goes on through them.
        if ((r->flags & CAR_RACE_ENTRANT) && !(r->flags & CAR_HUMAN) && !(r->procedure.flags & RP_ZONE_LANE)) {
            cars[n] = r;
            boxes[n++] = r->pitBox;
        }
        at = Link(&r->aiState);
    }
    std::qsort(boxes, n, sizeof boxes[0], AIBBoxOrderCompare);
    // Boxes 3, 9 and 5 counted from the head become 9, 5 and 3, so the hindmost car gets the
    // highest index and the foremost the lowest.
    for (uint32_t i = 0; i < n; i++) cars[i]->pitBox = int8_t(boxes[i]);
}

void Join(CarRecord *car, Chain chain)
{
    AIBState *s = &car->aiState;
    QKObjectHandle followed = QK_NO_OBJECT;
    QKObjectHandle k = car->prevCar;
    for (uint32_t i = 0; i < AIB_CHAIN_LINKS && k != QK_NO_OBJECT && k != car->handle; i++) {
        const CarRecord *K = Car(k);
        if (!K) break;
        // Past the lap's end the ring comes round to the cars behind.
        if (K->lapFraction < car->lapFraction) break;
        // A member that already follows this car is passed over, since following it back would
        // close a loop of two.
        if (Member(&K->aiState, chain) && Link(&K->aiState) != car->handle) {
            followed = k;
            break;
        }
        k = K->prevCar;
    }
    // Looked up while the links are still as they were. When B joins between C and A, followed is
    // A and behind is C, so B is linked to A and then C to B. If no member lies ahead, behind is
    // the chain's front car, which now follows this one.
    AIBState *behind = Follower(followed, chain, car->handle);
    SetLink(s, followed);
    SetMember(s, chain, true);
    if (behind) SetLink(behind, car->handle);
    if (chain != APPROACH) return;
    // A car that joins behind the old head, or into an empty chain, is the new hindmost and so the
    // new head.
    if (sChain.count == 0 || sChain.head == followed) sChain.head = car->handle;
    sChain.count++;
    // From the eleventh member on, each join deals the boxes out again.
    if (sChain.count > 10) ReSortBoxes();
}

// A member whose link names a car gone from the chain, or one it has passed,
// leaves and joins again.
void Revalidate(CarRecord *car, Chain chain)
{
    AIBState *s = &car->aiState;
    const QKObjectHandle link = Link(s);
    // The front car has nobody to check and stays as it is.
    if (link == QK_NO_OBJECT) return;
    const CarRecord *F = Car(link);
    bool bad = !F || !Member(&F->aiState, chain);
    if (!bad) {
        const float ahead = AIBDistanceAhead(F, car);
        // The distance runs from F forward to this car, so it is nearly a full lap while F is just
        // ahead. On a 4000 m lap, F 100 m ahead gives 3900 m and is kept. F 10 m behind gives 10
        // m, more than a car length, and the link is renewed, as it also is once F is over a tenth
        // of a lap ahead.
        bad = ahead > 2.0f * car->halfExtent[2] && ahead < 0.9f * gTrackLength;
    }
    if (!bad) return;
    Leave(s, chain);
    Join(car, chain);
}

QKObjectHandle ChainFollowed(CarRecord *car, Chain chain)
{
    AIBState *s = &car->aiState;
    const bool wanted = chain == APPROACH ? (s->flags & AIBF_FOLLOW_CHAIN_WANTED) : (s->flags2 & AIBF2_PIT_CHAIN_WANTED);
    if (!Member(s, chain)) {
        if (!wanted) return QK_NO_OBJECT;
        Join(car, chain);
    } else {
        // A member is kept and checked even when the chain is no longer wanted; taking it out is
        // left to the Leave functions.
        Revalidate(car, chain);
    }
    return Link(s);
}

bool Queued(const CarRecord *r)
{
    if (!r) return false;
    // The pace car is not looked up in the formation queue; it counts as queued while it is
    // holding.
    if (r->teamIndex == 0) return (r->procedure.flags & RP_HOLDING) != 0;
    return AIBFormationIsInQueue(r->handle) != 0;
}

// The first queued car met walking ahead from from along the ring.
QKObjectHandle QueuedAhead(const CarRecord *from)
{
    QKObjectHandle k = from->prevCar;
    for (uint32_t i = 0; i < AIB_CHAIN_LINKS && k != QK_NO_OBJECT && k != from->handle; i++) {
        const CarRecord *K = Car(k);
        if (!K) break;
        if (Queued(K)) return k;
        k = K->prevCar;
    }
    return QK_NO_OBJECT;
}

bool NearRollingStartAccel(const CarRecord *car)
{
    if (!gTrackAI || car->route != 0) return false;
    const int32_t marker = gTrackAI->markers[kRollingStartAccel];
    // The range runs from 30 nodes before the mark to node 0, thus wrapping over the end of the
    // lap.
    const RaceNodeRange range{uint16_t(TrackAIWrapNode(marker, -30)), 0};
    return RaceNodeInRange(range, car->trackNode) != 0;
}

// Where the rolling-start ramp begins: the rolling-start acceleration mark.
float RampStart()
{
    // Without track data the ramp starts at 0 and so stretches over the whole lap.
    return gTrackAI && gTrackNodeCount > 0 ? TrackAINodeFraction(gTrackAI->markers[kRollingStartAccel]) : 0.0f;
}

}  // namespace

// Sorts in descending order. It compares rather than subtracts, so values far apart cannot
// overflow.
int AIBBoxOrderCompare(const void *a, const void *b)
{
    const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return x > y ? -1 : x < y ? 1 : 0;
}

void AIBFollowChainReset() { sChain = ApproachChain{QK_NO_OBJECT, 0}; }
QKObjectHandle AIBFollowChainHead() { return sChain.head; }
uint32_t AIBFollowChainCount() { return sChain.count; }
QKObjectHandle AIBChainLink(const AIBState *state) { return Link(state); }

void AIBFollowChainLeave(AIBState *state)
{
    if (Member(state, APPROACH)) Leave(state, APPROACH);
}

void AIBPitChainLeave(AIBState *state)
{
    if (Member(state, BOX)) Leave(state, BOX);
}

// Tells whether a car should be in the approach chain: a computer car in mode 7, or a player who
// also qualifies in modes 0 and 5. It must be moving at 50 mph or more on the lap, or 20 mph off
// it.
uint32_t AIBFollowChainWanted(QKObjectHandle handle, uint32_t mode)
{
    const CarRecord *car = Car(handle);
    if (!car) return 0;
    if (PlayerDriven(car)) {
        if (mode != 0 && mode != 5 && mode != 7) return 0;
        if (car->route == 0) {
            const AIVarsRecord *v = AIVarsOf(car);
            const TrackAINode *node = TrackAIGetNode(car->trackNode, 0);
            // The tests are written as negated comparisons so that a NaN is refused too.
            if (!v || !node || !(v->carLateral <= -1.0f)) return 0;
            const TrackPosition at = AIBPositionOf(car);
            const float line = TrackAILineLateral(at.node, at.set, TRACKAI_PIT_LINE, at.fraction);
            // Half the node's width turns the lateral gap into a length; a player on the lap must
            // be within 6 m of the pit line.
            if (!(std::fabs(v->carLateral - line) * node->width * 0.5f <= 60000.0f)) return 0;
        }
    } else if (mode != 7) {
        return 0;
    }
    // Under caution a car still on the lap counts once it is at or below the lower edge. A player
    // has passed the same test above, so this matters for computer cars.
    if (RaceControlGetState() == RACE_STATE_CAUTION && car->route == 0) {
        const AIVarsRecord *v = AIVarsOf(car);
        if (!v || !(v->carLateral <= -1.0f)) return 0;
    }
    return car->speed >= (car->route != 0 ? kMph20 : kMph50) ? 1 : 0;
}

uint32_t AIBPitChainWanted(QKObjectHandle handle, uint32_t mode)
{
    const CarRecord *car = Car(handle);
    return car && mode == 8 && car->speed >= kMph40 && !(car->procedure.flags & RP_ZONE_LANE) ? 1 : 0;
}

void AIBRoutineFormationFollow(BehaviourNode *node, AIBState *state)
{
    // Clears the valid bits that the mask covers, since the merge resets results but not flags.
    // Placement 1 keeps this node from lowering the merged placement. A return from here on leaves
    // no result valid.
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    node->placement = 1.0f;
    CarRecord *car = AIBCarOf(state);
    if (!car) return;
    const uint8_t mode = state->mode;
    const bool pace = car->teamIndex == 0;
    const bool queued = Queued(car);
    const bool head = !pace && queued && AIBFormationGetHead() == car->handle;
    const float pitProgress = mode == 7 ? TrackAIRangeProgress(kPitRange, car->trackNode) : 0.0f;
    // Remembered before the flag is cleared, because step 8 may give the head its place back.
    const bool hadPlace = (state->flags & AIBF_IN_PLACE) != 0;
    state->flags &= ~uint32_t(AIBF_IN_PLACE);
    // In a chain this word is the link; otherwise it is the car followed last time. It is saved
    // for step 9 and then cleared for a car in neither chain, so that an old followed car is not
    // mistaken for a link.
    const QKObjectHandle before = QKObjectHandle(node->params[0]);
    if (!Member(state, APPROACH) && !Member(state, BOX)) node->params[0] = uint32_t(QK_NO_OBJECT);

    // 2. The cap, and the most that following a car may ask for.
    const float cap = Param(node, 1);
    const bool capped = cap != -1.0f;
    float c = capped ? cap * AIB_MPH : kTopSpeed;
    // The pace car never goes beyond its cap to close a gap, while other cars may exceed theirs,
    // up to 255 mph, to catch up.
    float C = pace ? c : kTopSpeed;

    // 3. A prescribed procedure speed: the rolling-start head ramps up.
    bool prescribed = false, silent = false;
    if ((car->procedure.flags & RP_AT_RESTART_MARK) && capped && (queued || pace)) {
        prescribed = true;
        if (head) {
            if (RaceControlGetState() == RACE_STATE_ROLLING_START) {
                const float start = RampStart();
                // At or past the line the ramp is complete (it would divide by 1 - start).
                const float r = start >= 1.0f ? 1.0f : std::clamp((car->lapFraction - start) / (1.0f - start), 0.0f, 1.0f);
                // With a cap of 60 mph and a ramp from 0.9, a head at lap fraction 0.95 is halfway
                // and asks for 150 mph.
                c = QKLerp(cap * AIB_MPH, kRollingTop, r);
                C = 21453.33f;
            } else {
                // In other race states the head at the restart mark gets no speed from this node.
                silent = true;
            }
        }
    }

    // 4. The pace car.
    bool paceToTail = false;
    if (pace) {
        if (!RaceControlFieldFormed() && mode != 7 && mode != 8) c *= 0.8f;
        paceToTail = state->line == 5 && mode != 1 && mode != 10;
    }

    // 5. The car to follow.
    float gap = Param(node, 2), limit = Param(node, 3);
    QKObjectHandle F = QK_NO_OBJECT;
    if (!queued) {
        if (mode == 7) {
            F = ChainFollowed(car, APPROACH);
            if (F != QK_NO_OBJECT) {
                // The more cars are queued, the larger the spacing: 10 cars give q 0.5, so the gap
                // grows by 1.25 and the limit by 1.375. From 20 cars on, the factors stay at 1.5
                // and 1.75.
                const float q = std::fmin(0.05f * float(RaceProcedureCountQueued(&car->procedure)), 1.0f);
                gap *= 1.0f + 0.5f * q;
                limit *= 1.0f + 0.75f * q;
            }
        } else if (mode == 8) {
            F = ChainFollowed(car, BOX);
            if (F != QK_NO_OBJECT) gap *= 1.5f, limit *= 1.5f;
        } else if (!pace) {
            c *= 0.9f;
        }
    } else if (!pace) {
        F = AIBFormationCarAhead(car->handle);
        const CarRecord *ahead = Car(F);
        if (head) {
            // Once the car ahead has reached the restart mark, the head stops following it and
            // runs on its own speed.
            if (ahead && (ahead->procedure.flags & RP_AT_RESTART_MARK)) F = QK_NO_OBJECT;
        } else if ((car->procedure.flags & RP_HELD) && RaceProcedurePaceCar()) {
            F = RaceProcedurePaceCar()->handle;
        } else if ((car->procedure.flags & RP_HOLDING) && ahead) {
            // Only the pace car holds cars; kept for a queued car given the bit.
            const QKObjectHandle q = QueuedAhead(ahead);
            if (q != QK_NO_OBJECT) F = q;
        }
    }
    if (paceToTail) F = AIBFormationGetTail();
    // A car that turns out to follow itself, or a handle with no record, is treated as following
    // nobody.
    const CarRecord *followed = F == car->handle ? nullptr : Car(F);
    if (!followed) F = QK_NO_OBJECT;

    // 6. Station keeping behind F.
    float target = c;
    if (followed) {
        bool settled = false;
        if (!queued || pace || head) {
            // A small distance from the followed car forward to this one means this car has got
            // past it, so it drops to 90 percent of that car's speed. Other queued cars are judged
            // by formation distance instead.
            if (AIBDistanceAhead(followed, car) < 2.0f * limit) target = 0.9f * followed->speed, settled = true;
            else if (paceToTail) settled = true;
        } else if (followed->procedure.formationDistance < car->procedure.formationDistance) {
            target = 0.9f * followed->speed;
            settled = true;
        }
        if (!settled) {
            if (head) {
                // L is the car's length, so the head keeps a gap of 15.5 lengths instead of the
                // node's own gap.
                const float L = 2.0f * car->halfExtent[2];
                gap = 15.5f * L;
                limit = 18.0f * L;
            }
            const float D = AIBDistanceAhead(car, followed);
            if (queued && D < limit) {
                const bool ahead = Queued(followed);
                // Places settle from the front: a queued car is in place once the car it follows
                // is in place with a lower index, or is not in the queue at all. The pace car
                // needs just the distance.
                if (pace || !ahead ||
                    ((followed->aiState.flags & AIBF_IN_PLACE) &&
                     AIBFormationGetIndex(F) < AIBFormationGetIndex(car->handle)))
                    state->flags |= AIBF_IN_PLACE;
            }
            // s is 1 at 70 mph. The gap is a quarter of its full size at rest, full at 70 mph and
            // 1.75 times at 140 mph.
            const float s = car->speed * 0.00015981533f;
            if (mode == 1 && (followed->flags & CAR_HUMAN) && NearRollingStartAccel(car)) gap = 0.0f;
            else if (!prescribed) gap *= 0.25f + 0.75f * s;
            // Each metre of error is worth 1 mph, so a car 10 m too far back asks for 10 mph more
            // than the followed car. From 70 to 140 mph this fades to half, which damps the
            // correction at speed. The floor lets a car fall at most 20 mph below the followed
            // one.
            float e = (D - gap) * 0.008938889f;
            if (!prescribed) e -= 0.5f * QKInverseLerpClamped(1.0f, 2.0f, s) * e;
            e = std::fmax(e, -1787.778f);
            target = std::fmin(e + followed->speed, C);
        }
    }

    // 7. The result.
    if (!silent && (followed || capped)) {
        // f sets the weight between queue positions: index 3 gives 0.2 and a weight of 0.55, and
        // cars further back weigh more. A head running alone gets -1 and thus 0.25, so other speed
        // results outweigh it more easily.
        float f = 0.0f;
        if (head && !followed && !prescribed) f = -1.0f;
        else if (queued && !pace && AIBFormationGetCount() > 0) f = float(AIBFormationGetIndex(car->handle) + 1) * 0.05f;
        else if (mode == 7) f = std::fmin(0.05f * float(RaceProcedureCountQueued(&car->procedure)) + pitProgress, 1.0f);
        node->flags |= BN_SPEED_VALID;
        node->speedTarget = target;
        node->speedWeight = 0.5f + 0.25f * f;
    }

    // 8. The link, and the head's place held.
    if (!(state->flags & AIBF_FOLLOW_CHAIN_WANTED) && !(state->flags2 & AIBF2_PIT_CHAIN_WANTED))
        node->params[0] = uint32_t(F);
    if (head && hadPlace && (!followed || (mode == 5 && RaceControlFieldFormed()))) state->flags |= AIBF_IN_PLACE;

    // 9. A player who passes the car he must follow lifts and drops back.
    if (followed && mode != 7 && mode != 8 && AIBFormationIsInQueue(car->handle)) {
        // A change of followed car clears the flag, so that having been near the old one does not
        // count as passing the new one.
        if (F != before) state->flags2 = uint8_t(state->flags2 & ~AIBF2_NEAR_FOLLOWED);
        const float behind = AIBDistanceAhead(car, followed), passed = AIBDistanceAhead(followed, car);
        const bool was = (state->flags2 & AIBF2_NEAR_FOLLOWED) != 0;
        bool near = false;
        // On a lap the smaller of the two distances tells who is in front. 5 m past the followed
        // car gives passed 5 m and behind nearly a full lap.
        if (behind <= passed) {
            near = behind <= kPassRange;
            // Dropped back behind it, the player has his throttle again (the
            // cap set below would otherwise hold him for the rest of the race).
            if (PlayerDriven(car)) car->speedCap = 255;
        } else if (passed <= kPassRange) {
            // Up to 20 m past it, the car still counts as near and nothing happens. Beyond that
            // the cut applies, and near becomes false, so it strikes once until the car has been
            // near again.
            near = true;
        } else if (was && PlayerDriven(car)) {
            car->throttleCutTicks = 25;
            // 255 means no cap.
            car->speedCap = uint8_t(std::clamp(followed->speed / AIB_MPH, 0.0f, 254.0f));
            if ((gRaceOptions[0] & kBlackFlagOption) && mode == 5) RaceProcedureBlackFlag(&car->procedure, 2);
        }
        state->flags2 = uint8_t(near ? state->flags2 | AIBF2_NEAR_FOLLOWED : state->flags2 & ~AIBF2_NEAR_FOLLOWED);
    }
}

// ------------------------------------------------------------------ save

uint32_t AIBRoutinesSave(uint8_t *out)
{
    RacePutU32(out, uint32_t(sChain.head));
    RacePutU32(out + 4, sChain.count);
    return AIB_ROUTINES_SAVE_BYTES;
}

// Gives null for good data, else the name of the bad field. The low 16 bits of a handle are its
// object index, which must be within the object table.
const char *AIBRoutinesCheck(const uint8_t *in)
{
    const uint32_t head = RaceGetU32(in);
    if (head != QK_NO_OBJECT && (head & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS) return "approach chain head";
    if (RaceGetU32(in + 4) > AIB_CHAIN_LINKS) return "approach chain count";
    return nullptr;
}

uint32_t AIBRoutinesLoad(const uint8_t *in)
{
    // Checked before anything is assigned, so bad data leaves the present chain untouched and
    // yields 0.
    if (AIBRoutinesCheck(in)) return 0;
    // The saved handle is translated, since the object may have another handle once loaded.
    sChain.head = QKGameObjectRemapHandle(RaceGetU32(in));
    sChain.count = RaceGetU32(in + 4);
    return AIB_ROUTINES_SAVE_BYTES;
}
