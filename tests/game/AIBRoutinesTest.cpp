// The behaviour routines and their geometry on cars placed on the demo oval:
// closing speeds, predicted windows, and each routine's results and refusals.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIBFollow.h"

#include <gtest/gtest.h>

namespace {

// Speeds in these tests are lengths moved in one tick, with 50 ticks to a second. 10 mph is
// therefore 893.889 a tick, or about 44694 lengths a second, which is why closing times below
// divide by a speed times 50.
constexpr float kMph = 89.3889f;
constexpr double kStraight = 200000.0;
// Lateral runs from -1 to 1 over a width of 150000, so a lateral of 1 lies 75000 from the centre.
// A sideways speed of 1000 a tick moves a car by 0.0133 lateral each tick.
constexpr float kScale = 2.0f / 150000.0f;  // lateral per length on the lap

// Most tests here follow one order: place cars with Car(), adjust their poses, call Picture(),
// overwrite chosen inputs, then add a node and Run() it. Values written straight into a car's
// record come after Picture(), so that nothing it works out can replace them. Loops over cases end
// with Reset(), which lets the next case place cars 0 and 1 afresh.
class AIBRoutines : public AIBFixture {
protected:
    // The node of a routine on the car, its params given as words.
    BehaviourNode *Node(CarRecord *car, uint8_t type, uint8_t mask, std::initializer_list<uint32_t> params = {})
    {
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, type, mask, 0.5f);
        uint32_t i = 0;
        for (uint32_t p : params) n->params[i++] = p;
        return n;
    }
    // Node parameters are plain words, so a float has to go in as its bit pattern; a numeric
    // conversion would turn 0.3 into 0.
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
    // Clears the outputs but leaves flags and params as they are. Zeros after a refusal therefore
    // show that the routine wrote nothing, while valid bits, remembered handles and other state in
    // the node carry over from one call to the next.
    static void Run(BehaviourNode *n, CarRecord *car)
    {
        n->lateralTarget = n->speedTarget = n->lateralWeight = n->speedWeight = n->placement = 0.0f;
        gBehaviourRoutines[n->type](n, &car->aiState);
    }
    // Turns the car on the spot by adding to its heading and posing it again at the position it
    // already has. It has to come before Picture() for the new heading to count there.
    void Yaw(CarRecord *r, float by)
    {
        Kinematic &k = *mKin[r->index];
        k.heading += by;
        SetPose(r, k, k.pose.position);
    }
};

TEST_F(AIBRoutines, ClosingSpeedAlongTheHeadingWhenCloseAlongTheLinesWhenNot)
{
    // A (180 mph) yawed 0.1 rad off the straight, B (170 mph) straight on.
    struct Case {
        double gap;
        uint8_t lineB;
        float mph;
    };
    // cos 0.1 is 0.995. Along A's heading the closing speed is 180 - 169.15 = 10.85 mph, and along
    // the line it is 179.10 - 170 = 9.10 mph. The 1.75 mph between them is far more than the 0.05
    // tolerance, so each case can tell which direction was used.
    const float c = std::cos(0.1f);
    const Case cases[] = {
        {300000.0, 2, 180.0f - 170.0f * c},   // within 20 half-lengths (480000): A's heading
        {300000.0, 0, 180.0f - 170.0f * c},
        {1000000.0, 2, 180.0f * c - 170.0f},  // beyond: A's line at each car
        {1000000.0, 0, 180.0f * c - 170.0f},  // B's own line does not count
    };
    for (const Case &k : cases) {
        CarRecord *a = Car(0, 2, kStraight, -0.5, 180.0f);
        CarRecord *b = Car(1, k.lineB, kStraight + k.gap, -0.5, 170.0f);
        Yaw(a, 0.1f);
        Picture();
        EXPECT_NEAR(AIBClosingSpeed(a, b) / kMph, k.mph, 0.05f) << k.gap << " line " << int(k.lineB);
        // This function measures along the lines at either distance, so one expected value serves
        // the near and the far cases alike.
        EXPECT_NEAR(AIBClosingSpeedAlongLines(a, b) / kMph, 180.0f * c - 170.0f, 0.05f);
        EXPECT_LT(AIBClosingSpeed(b, a), 0.0f) << "B is the slower";
        Reset();
    }
}

TEST_F(AIBRoutines, PredictedWindowDriftsWithTheCarsLateralSpeed)
{
    // s = 1000 a tick over 0.5 s: k = 0.5, drift = 0.5 x 1000 x 0.5 x 50 x scale.
    const float drift = 0.5f * 1000.0f * 0.5f * 50.0f * kScale;
    struct Case {
        const char *what;
        float sB, sA, t;
        uint32_t mode;
        float lo, hi;  // of the window less B's lateral, with extents 0.1
    };
    const Case cases[] = {
        {"drifting up", 1000, 0, 0.5f, 0, -0.1f + 0.7f * drift, 0.1f + drift},
        {"drifting down", -1000, 0, 0.5f, 0, -0.1f - drift, 0.1f - 0.7f * drift},
        {"both edges, less A's own drift", 1000, 400, 0.5f, 1, -0.1f + 0.6f * drift, 0.1f + 0.6f * drift},
        {"far ahead in time: no drift", 1000, 0, 2.0f, 0, -0.1f, 0.1f},
        {"factor 0.5 halves it", 1000, 0, 0.5f, 0, -0.1f + 0.35f * drift, 0.1f + 0.5f * drift},
    };
    for (const Case &c : cases) {
        CarRecord *a = Car(0, 2, kStraight, -0.5, 150.0f);
        CarRecord *b = Car(1, 2, kStraight + 300000.0, 0.2, 150.0f);
        Picture();
        b->lineLateralSpeedSmoothed = c.sB;
        a->lineLateralSpeedSmoothed = c.sA;
        float lo, hi;
        // The label is more than a message here: a case whose text contains "factor" runs with 0.5
        // and the others with 1. Rewording a label can therefore change what is tested.
        const float factor = std::string(c.what).find("factor") != std::string::npos ? 0.5f : 1.0f;
        AIBPredictLateral(b, a, 0.1f, 0.1f, c.t, c.mode, factor, &lo, &hi);
        EXPECT_NEAR(lo - Vars(b).carLateral, c.lo, 1e-4f) << c.what;
        EXPECT_NEAR(hi - Vars(b).carLateral, c.hi, 1e-4f) << c.what;
        Reset();
    }
}

TEST_F(AIBRoutines, PredictedWindowOfACarOnAnotherLineOrNodeSet)
{
    // B on another line, from the straight into the turn, where the two
    // lines part: B's lateral speed gains their parting times B's distance
    // over its speed, if B is not slower than 5 mph.
    const DemoOval &o = DemoOvalGet();
    // The straight is centred on distance 0, so half its length is where the turn begins. A stands
    // 1500000 before that point and B 500000 past it, which puts them about 2000000 apart.
    const double turn = o.straightLength * 0.5;
    struct Case {
        float mphB;
        bool moves;
    };
    for (const Case c : {Case{6.0f, true}, Case{4.9f, false}}) {
        CarRecord *a = Car(0, 0, turn - 1500000.0, -0.2, 150.0f);
        CarRecord *b = Car(1, 2, turn + 500000.0, 0.1, c.mphB);
        Picture();
        // With B's own smoothed speed at zero, whatever drift the window shows must come from the
        // parting of the lines.
        b->lineLateralSpeedSmoothed = 0.0f;
        float lo, hi;
        AIBPredictLateral(b, a, 0.1f, 0.1f, 0.5f, 1, 1.0f, &lo, &hi);
        const TrackPosition pa{a->trackNode, a->route, a->trackFraction, 0}, pb{b->trackNode, b->route, b->trackFraction, 0};
        const float parting = (AIBLineLateralAt(0, &pa) - AIBLineLateralAt(2, &pa)) -
                              (AIBLineLateralAt(0, &pb) - AIBLineLateralAt(2, &pb));
        // Guards the test itself. Even a parting of only -0.05 gives B at 6 mph a lateral speed of
        // about -186 a tick and a drift of about -0.031, well clear of the 0.001 tolerance. With
        // hardly any parting, the moving and the still case would look the same.
        ASSERT_LT(parting, -0.05f) << "the lines part into the turn";
        // The distance over B's speed is a time in ticks: at 6 mph, 2000000 / 536 is about 3729.
        // Below 5 mph the term is dropped and the window stays centred on B.
        const float s = c.moves ? parting * Vars(a).distance[1] / b->speed : 0.0f;
        const float drift = 0.5f * s * 0.5f * 50.0f * kScale;
        EXPECT_NEAR(lo - Vars(b).carLateral, -0.1f + drift, 1e-3f) << c.mphB;
        EXPECT_NEAR(hi - Vars(b).carLateral, 0.1f + drift, 1e-3f) << c.mphB;
        Reset();
    }
    // B in the pit lane beside A: its window moves onto the lap's nodes, the
    // pit lane's centre lying 185000 out from the lap's (lateral -2.47).
    CarRecord *a = Car(0, 2, 0.0, 0.0, 100.0f);
    CarRecord *b = Car(1, 7, 20000.0, -185000.0 / 75000.0, 100.0f);
    Picture();
    // The case means something only if B was really found on the pit lane's nodes; on the lap's
    // own nodes there would be nothing to convert.
    ASSERT_EQ(b->route, 1);
    float lo, hi;
    AIBPredictLateral(b, a, 0.1f, 0.1f, 0.5f, 0, 1.0f, &lo, &hi);
    EXPECT_NEAR((lo + hi) * 0.5f - Vars(b).carLateral, -185000.0f / 75000.0f, 0.05f);
    // Moving to the other nodes shifts the window without stretching it: the extents of 0.1 on
    // each side still add up to 0.2.
    EXPECT_NEAR(hi - lo, 0.2f, 1e-4f);
}

TEST_F(AIBRoutines, FixedSpeedKeepsAnEarlierLateralBit)
{
    CarRecord *car = Car(0, 2, kStraight, -0.5, 150.0f);
    Picture();
    BehaviourNode *n = Node(car, BT_FIXED_SPEED, BN_MASK_SPEED, {F(100 * kMph), F(0.3f)});
    // Stands for a lateral result given earlier. Bit 0 marks a valid lateral target and bit 1 a
    // valid speed target, so the value 3 below shows that the routine adds its own bit and does
    // not overwrite the flags.
    n->flags |= BN_LATERAL_VALID;
    Run(n, car);
    EXPECT_EQ(n->flags & 3u, 3u);
    EXPECT_FLOAT_EQ(n->speedTarget, 100 * kMph);
    EXPECT_FLOAT_EQ(n->speedWeight, 0.3f);
}

TEST_F(AIBRoutines, KeepNearLineMovesTheCarWithinReachOfItsLine)
{
    struct Case {
        const char *what;
        float mph;
        double offset;       // car lateral less line lateral
        bool noLineSpeed;
        bool gives;
        float target, weight;
    };
    // The furthest the target may step towards the line, 0.0133 lateral. Targets are relative to
    // the line, so a car 0.3 above it is given 0.2867, and one only 0.005 away is given 0, the
    // line itself.
    const float w = 1000.0f * kScale;
    // At 10 mph the weight is 0.9 x (0.75 - 0.2) + 0.1 = 0.595. At 40 mph the bracket would be
    // -0.05, and that case expects a refusal. The refused cases expect zeros, which are the values
    // Run() put there.
    const Case cases[] = {
        {"slow, above the line", 10.0f, 0.3, false, true, 0.3f - w, 0.9f * (0.75f - 10.0f / 50.0f) + 0.1f},
        {"slow, below the line", 10.0f, -0.3, false, true, -(0.3f - w), 0.9f * (0.75f - 10.0f / 50.0f) + 0.1f},
        {"within reach of the line", 10.0f, 0.005, false, true, 0.0f, 0.9f * (0.75f - 10.0f / 50.0f) + 0.1f},
        {"too fast", 40.0f, 0.3, false, false, 0, 0},
        {"a line of no speed", 10.0f, 0.3, true, false, 0, 0},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5 + c.offset, c.mph);
        Picture();
        // Gives the car a line speed of zero, with the flag that goes with it, to check that the
        // routine then declines and leaves a finite target.
        if (c.noLineSpeed) car->aiState.flags |= 0x2, car->aiState.speedTarget = 0.0f;
        BehaviourNode *n = Node(car, BT_KEEP_NEAR_LINE, BN_MASK_LATERAL);
        Run(n, car);
        EXPECT_EQ((n->flags & 1u) != 0, c.gives) << c.what;
        EXPECT_NEAR(n->lateralTarget, c.target, 2e-3f) << c.what;
        EXPECT_NEAR(n->lateralWeight, c.weight, 1e-4f) << c.what;
        EXPECT_TRUE(std::isfinite(n->lateralTarget));
        Reset();
    }
}

TEST_F(AIBRoutines, GapKeepHoldsAGapToTheCarAhead)
{
    // 150 mph, not a short race, an early lap, skill 0.8: eager. The wanted
    // gap is 50000 + lerp(150000, 50000, 0.8) x speed x 6.21504e-5.
    const float speed = 150.0f * kMph;
    // At 150 mph the speed factor is 0.8333, so the ends of the lerp are 125000 and 41667, skill
    // 0.8 gives 58333, and the wanted gap is 108333.
    const float g = 50000.0f + QKLerp(150000.0f * speed * 6.21504e-5f, 50000.0f * speed * 6.21504e-5f, 0.8f);
    struct Case {
        const char *what;
        float mph, aheadMph;
        double gap;
        float alongside;  // the car ahead's F4
        bool gives;
    };
    // The refused rows each change one thing from the first row, apart from the one below 100 mph,
    // which slows both cars so that their closing speed stays small.
    const Case cases[] = {
        {"a gap beyond the wanted", 150.0f, 148.0f, 200000.0, 1.0f, true},
        {"a gap short of the wanted", 150.0f, 148.0f, 80000.0, 1.0f, true},
        {"below 100 mph", 95.0f, 94.0f, 200000.0, 1.0f, false},
        {"nobody alongside the car ahead", 150.0f, 148.0f, 200000.0, 0.0f, false},
        {"a car ahead much slower", 150.0f, 130.0f, 200000.0, 1.0f, false},
        {"too close along the lap", 150.0f, 148.0f, 50000.0, 1.0f, false},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, c.mph);
        CarRecord *ahead = Car(1, 2, kStraight + c.gap, -0.5, c.aheadMph);
        Picture();
        ahead->aiState.decision.factors[3] = c.alongside;
        BehaviourNode *n = Node(car, BT_GAP_KEEP, BN_MASK_SPEED);
        Run(n, car);
        ASSERT_EQ((n->flags & 2u) != 0, c.gives) << c.what;
        if (c.gives) {
            const float d = Vars(car).distance[1];
            // The gap error adds 1 mph for each 10000 of length, and the cut is limited to 10 mph
            // below the car ahead. A gap of 200000 asks for about 9.2 mph more than that car, and
            // one of 80000 for about 2.8 mph less.
            EXPECT_NEAR(n->speedTarget, ahead->speed + std::fmax(0.008938889f * (d - g), -893.889f), 0.5f) << c.what;
            // Only a gap that is too short raises the weight. At 80000 it is 0.3 + 0.2 x 28333 /
            // 50000 = 0.413, while at 200000 it stays at 0.3.
            EXPECT_NEAR(n->speedWeight, 0.3f + 0.2f * std::fmax(0.0f, (g - d) / 50000.0f), 1e-4f) << c.what;
        }
        Reset();
    }
}

TEST_F(AIBRoutines, ClosingLimitCapsACarClosingFastOnTheCarAhead)
{
    struct Case {
        const char *what;
        float aheadMph;
        bool incident;
        bool gives;
        float cap;
    };
    const Case cases[] = {
        {"closing at 30 mph", 150.0f, false, true, 120.0f},
        {"on the incident car", 150.0f, true, true, 70.0f},
        {"closing below 5 mph", 176.0f, false, false, 0},
        {"falling back", 185.0f, false, false, 0},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 180.0f);
        CarRecord *ahead = Car(1, 2, kStraight + 300000.0, -0.5, c.aheadMph);
        Picture();
        // Both globals are written in each case, so an incident set up by one case cannot leak
        // into the next.
        gIncidentActive = c.incident;
        gIncidentCar = c.incident ? ahead->handle : QK_NO_OBJECT;
        BehaviourNode *n = Node(car, BT_CLOSING_LIMIT, BN_MASK_SPEED);
        Run(n, car);
        ASSERT_EQ((n->flags & 2u) != 0, c.gives) << c.what;
        if (c.gives) {
            const float v = AIBClosingSpeed(car, ahead);
            // The urgency is 1 up to half a second from contact and would reach 0 at 6 seconds. At
            // 30 mph a gap of 300000 closes in about 2.24 s, giving 0.684 and a weight of 30 x
            // 0.684 / 120 = 0.171. The incident case divides by its lower cap of 70 and so weighs
            // more, 0.293.
            const float u = std::fmin(1.0f, 1.0f - (Vars(car).distance[1] / (v * 50.0f) - 0.5f) * 0.18181819f);
            EXPECT_NEAR(n->speedTarget, c.cap * kMph, 1.0f) << c.what;
            EXPECT_NEAR(n->speedWeight, (car->speed - ahead->speed) * u / (c.cap * kMph), 1e-3f) << c.what;
        }
        Reset();
    }
}

TEST_F(AIBRoutines, FollowCarHoldsTheGapOrDropsBehindACarJustPassed)
{
    struct Case {
        const char *what;
        double at;       // the followed car's distance along the lap from this car
        float capMph;
        float target;    // mph
    };
    // 150 mph: f = 1, so the target is the followed speed + half the gap error.
    const float e = (200000.0f - 100000.0f) * 0.008938889f;
    const Case cases[] = {
        {"ahead beyond the gap", 200000.0, 300.0f, 140.0f + 0.5f * e / kMph},
        {"ahead, capped", 200000.0, 100.0f, 100.0f},
        {"just behind", -20000.0, 300.0f, 0.9f * 140.0f},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 150.0f);
        CarRecord *other = Car(1, 2, kStraight + c.at, -0.5, 140.0f);
        Picture();
        // The cap is passed in mph, unlike the speed targets, which are in speed units. The third
        // word is the gap to hold.
        BehaviourNode *n = Node(car, BT_FOLLOW_CAR, BN_MASK_SPEED, {other->handle, F(c.capMph), F(100000.0f), F(50000.0f)});
        Run(n, car);
        EXPECT_EQ(n->flags & 2u, 2u) << c.what;
        EXPECT_NEAR(n->speedTarget / kMph, c.target, 0.2f) << c.what;
        EXPECT_FLOAT_EQ(n->speedWeight, 0.5f);
        Reset();
    }
}

TEST_F(AIBRoutines, PathFollowMatchesTheCarAheadInThePath)
{
    // These parameters are byte offsets of words in the tuning block, not the distances
    // themselves, hence the index times 4.
    const uint32_t a = AIB_TUNE_PATH_LOOKAHEAD * 4, b = AIB_TUNE_PATH_MARGIN * 4;
    struct Case {
        const char *what;
        double gap, lateralB;
        float mph, mphB, scale;
        uint8_t mode;
        bool gives;
        float target, weight;  // mph
    };
    // Centres 60000 apart leave 12000 between the bodies, inside the margin of 47000, so the
    // weight is full and the target is 2 mph under the car ahead. A weight of -1 marks a case
    // whose weight is worked out in the loop. The last two rows differ only in the mode, which
    // alone decides whether the slow car gets a result.
    const Case cases[] = {
        {"overlapping the margin: full weight, 2 mph less", 60000.0, -0.5, 150.0f, 140.0f, 1.0f, 0, true, 138.0f, 1.0f},
        {"far in the path", 1000000.0, -0.5, 150.0f, 140.0f, 0.5f, 0, true, 140.0f, -1.0f},
        {"a weight scale of 0", 60000.0, -0.5, 150.0f, 140.0f, 0.0f, 0, false, 0, 0},
        {"beside the path", 300000.0, 0.5, 150.0f, 140.0f, 1.0f, 0, false, 0, 0},
        {"not closing", 300000.0, -0.5, 150.0f, 155.0f, 1.0f, 0, false, 0, 0},
        {"slow by the pit box, bodies apart", 60000.0, -0.5, 19.0f, 15.0f, 1.0f, 8, false, 0, 0},
        {"slow elsewhere, bodies apart", 60000.0, -0.5, 19.0f, 15.0f, 1.0f, 0, true, 13.0f, 1.0f},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, c.mph);
        CarRecord *ahead = Car(1, 2, kStraight + c.gap, c.lateralB, c.mphB);
        for (CarRecord *r : {car, ahead}) {
            Kinematic &k = *mKin[r->index];
            k.body.next = &k.pose;
            // A half-length of 24000 for both cars is where the 48000 taken off the distance
            // between centres below comes from.
            k.body.bodyBox = QKIBox{{-9000, -6000, -24000, 0}, {9000, 6000, 24000, 0}};
        }
        car->aiState.mode = c.mode;
        Picture();
        BehaviourNode *n = Node(car, BT_PATH_FOLLOW, BN_MASK_SPEED, {a, b, F(c.scale), 0});
        Run(n, car);
        ASSERT_EQ((n->flags & 2u) != 0, c.gives) << c.what;
        if (c.gives) {
            EXPECT_NEAR(n->speedTarget / kMph, c.target, 0.05f) << c.what;
            if (c.weight > 0) {
                EXPECT_FLOAT_EQ(n->speedWeight, c.weight * c.scale) << c.what;
            } else {
                // The time until the gap between the bodies shrinks to the margin. The weight
                // falls from 1 at half a second to its floor of 0.1 at 4 seconds. A gap of 1000000
                // closing at 10 mph gives about 20 s, so the floor applies, and the scale of 0.5
                // makes it 0.05.
                const float t = (Vars(car).distance[1] - 48000.0f - 47000.0f) / (AIBClosingSpeed(car, ahead) * 50.0f);
                const float w = std::fmax(0.0f, std::fmin(1.0f, 1.0f - (t - 0.5f) * 0.2857143f)) * 0.9f + 0.1f;
                EXPECT_NEAR(n->speedWeight, w * c.scale, 1e-4f) << c.what;
            }
        }
        Reset();
    }
}

TEST_F(AIBRoutines, DraftHoldKeepsTheOffsetBehindACarAhead)
{
    struct Case {
        const char *what;
        float mph, mphAhead;
        double gap, offset;
        bool freeToRace;
        uint32_t lastWinners;
        bool gives;
        float target, weight;
    };
    // The target is an offset from the line: 0 asks for the line itself and 0.1 keeps the car
    // where it is. Each refused row departs from the second row in a single value.
    const Case cases[] = {
        {"below 100 mph: the line itself", 90.0f, 90.0f, 98000.0, 0.1, true, 0, true, 0.0f, 0.2f},
        {"from 120 mph within 8 m: the offset kept", 130.0f, 130.0f, 98000.0, 0.1, true, 0, true, 0.1f, 0.45f},
        {"closing too fast", 130.0f, 120.0f, 98000.0, 0.1, true, 0, false, 0, 0},
        {"not free to race", 130.0f, 130.0f, 98000.0, 0.1, false, 0, false, 0, 0},
        {"too far behind", 130.0f, 130.0f, 400000.0, 0.1, true, 0, false, 0, 0},
        {"an overtake won last: not evaluated", 130.0f, 130.0f, 98000.0, 0.1, true, 0x800, false, 0, 0},
        {"too far off its line", 130.0f, 130.0f, 98000.0, 0.35, true, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5 + c.offset, c.mph);
        Car(1, 2, kStraight + c.gap, -0.5 + c.offset, c.mphAhead);
        Picture();
        AIDecisionBlock &d = car->aiState.decision;
        d.factors[0] = c.freeToRace ? 1.0f : 0.0f, d.factors[2] = 1.0f, d.factors[3] = 0.0f;
        car->aiState.flagsCopy = c.lastWinners;
        BehaviourNode *n = Node(car, BT_DRAFT_HOLD, BN_MASK_LATERAL);
        Run(n, car);
        ASSERT_EQ((n->flags & 1u) != 0, c.gives) << c.what;
        EXPECT_NEAR(n->lateralTarget, c.target, 2e-3f) << c.what;
        EXPECT_NEAR(n->lateralWeight, c.weight, 1e-3f) << c.what;
        Reset();
    }
    // Not evaluated while another type wins: the 50th call evaluates.
    CarRecord *car = Car(0, 2, kStraight, -0.4, 130.0f);
    Car(1, 2, kStraight + 98000.0, -0.4, 130.0f);
    Picture();
    car->aiState.decision.factors[0] = 1.0f, car->aiState.decision.factors[2] = 1.0f;
    car->aiState.decision.factors[3] = 0.0f;
    car->aiState.flagsCopy = 0x1000;
    // One node serves all fifty calls, because the routine's state between calls lives in it and a
    // new node would start again.
    BehaviourNode *n = Node(car, BT_DRAFT_HOLD, BN_MASK_LATERAL);
    for (int i = 1; i <= 50; i++) {
        Run(n, car);
        EXPECT_EQ((n->flags & 1u) != 0, i == 50) << i;
    }
    // The upper half of params[1] has to be back at 0 once the evaluating call is done.
    EXPECT_EQ(n->params[1] >> 16, 0u);
}

TEST_F(AIBRoutines, DefendMovesTowardsASlowlyClosingCarBehind)
{
    mTeam.defence = 0.5f;
    CarRecord *car = Car(0, 2, kStraight + 100000.0, -0.5, 150.0f);
    CarRecord *behind = Car(1, 2, kStraight, -0.3, 152.0f);
    CarRecord *other = Car(2, 2, kStraight - 1500000.0, -0.5, 100.0f);
    Picture();
    car->racePosition = 0, behind->racePosition = 1, other->racePosition = 2;
    // The first word remembers the car being defended against. No object there means that no
    // defence is running, so the next one starts from its own aim without smoothing.
    BehaviourNode *n = Node(car, BT_DEFEND, BN_MASK_LATERAL, {uint32_t(QK_NO_OBJECT), 0, 0});
    const float line = Vars(car).lineLateral;

    // A new defence starts from the aim: halfway from the line to the car behind.
    Run(n, car);
    // With the line at -0.5 and the car behind at -0.3 the aim is -0.4, and the target, relative
    // to the line, is 0.1.
    const float aim1 = line + 0.5f * (Vars(behind).carLateral - line);
    ASSERT_EQ(n->flags & 1u, 1u);
    EXPECT_NEAR(n->lateralTarget, aim1 - line, 1e-4f);
    EXPECT_FLOAT_EQ(n->lateralWeight, 0.1f * 0.5f + 0.05f);
    EXPECT_EQ(n->params[0], behind->handle);

    // On the next call it smooths towards the new aim.
    Kinematic &k = *mKin[1];
    SetPose(behind, k, Vec(DemoOval::At(DemoOvalGet().Sample(kStraight), -0.1)));
    Picture();
    car->racePosition = 0, behind->racePosition = 1;
    Run(n, car);
    const float aim2 = line + 0.5f * (Vars(behind).carLateral - line);
    // The new aim is -0.3, and four fifths of the old one are kept: 0.8 x -0.4 + 0.2 x -0.3 =
    // -0.38.
    const float smoothed = 0.8f * aim1 + 0.2f * aim2;
    EXPECT_NEAR(n->lateralTarget, smoothed - line, 1e-4f);

    // Defending on against another car, the aim goes on smoothing.
    Kinematic &ko = *mKin[2];
    ko.speed = 152.0f * kMph;
    ko.heading = float(DemoOvalGet().Sample(kStraight).heading);
    other->trackNode = behind->trackNode = -1;  // found afresh, far from where they were
    SetPose(other, ko, Vec(DemoOval::At(DemoOvalGet().Sample(kStraight + 20000.0), -0.2)));
    // Drops the first car well back, which leaves the other one, 80000 behind, as the nearest
    // threat. The remembered handle must change while the smoothed aim carries on, to 0.8 x -0.38
    // + 0.2 x -0.35 = -0.374.
    SetPose(behind, k, Vec(DemoOval::At(DemoOvalGet().Sample(kStraight - 500000.0), -0.1)));
    Picture();
    car->racePosition = 0, behind->racePosition = 1, other->racePosition = 2;
    Run(n, car);
    ASSERT_EQ(n->params[0], other->handle);
    const float aim3 = line + 0.5f * (Vars(other).carLateral - line);
    EXPECT_NEAR(n->lateralTarget, 0.8f * smoothed + 0.2f * aim3 - line, 1e-4f);
    other->trackNode = behind->trackNode = -1;
    SetPose(other, ko, Vec(DemoOval::At(DemoOvalGet().Sample(kStraight - 1500000.0), -0.5)));
    SetPose(behind, k, Vec(DemoOval::At(DemoOvalGet().Sample(kStraight), -0.1)));
    Picture();
    car->racePosition = 0, behind->racePosition = 1, other->racePosition = 2;

    // A call that does not defend (the car behind ahead in the race) forgets
    // the aim; the next defence restarts from its own aim.
    car->racePosition = 2;
    Run(n, car);
    EXPECT_EQ(n->flags & 1u, 0u);
    EXPECT_EQ(n->params[0], uint32_t(QK_NO_OBJECT));
    car->racePosition = 0;
    Run(n, car);
    // A fresh start gives an aim of -0.3. Had the old aim survived the refused call, smoothing
    // would give about -0.359, so this tells the two apart.
    EXPECT_NEAR(n->lateralTarget, aim2 - line, 1e-4f);

    // Closing too fast, or a driver with no defence: nothing.
    behind->body->velocity.z += 10.0f * kMph;
    Run(n, car);
    EXPECT_EQ(n->flags & 1u, 0u);
    behind->body->velocity.z -= 10.0f * kMph;
    mTeam.defence = 0.0f;
    Run(n, car);
    EXPECT_EQ(n->flags & 1u, 0u);
}

}  // namespace
