// Cars in traffic on "Tracks\Texas" under the behaviour merge and their own
// control words, driven by the kinematic stand-in of the car tick: a fast car
// closes on a slower one and follows it, holds its slipstream, and a leader
// defends against a car closing slowly from behind.
#include "tests/game/AIBFixture.h"

#include "game/cars/CarAero.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr float kMph = 89.3889f;
constexpr double kStraight = 200000.0;

class AIBFollowTexas : public AIBFixture {
protected:
    void SetUp() override
    {
        AIBFixture::SetUp();
        mSlowTeam.strength = 0.5f;
    }
    // A speed cap as the think installs it: a fixed speed of full weight.
    static BehaviourNode *Cap(CarRecord *r, float mph)
    {
        BehaviourNode *n = AIBAddBehaviour(&r->aiState, BT_FIXED_SPEED, BN_MASK_SPEED, 0.5f);
        n->params[0] = std::bit_cast<uint32_t>(mph * kMph);
        n->params[1] = std::bit_cast<uint32_t>(1.0f);
        return n;
    }
    static BehaviourNode *Follow(CarRecord *r)
    {
        BehaviourNode *n = AIBAddBehaviour(&r->aiState, BT_PATH_FOLLOW, BN_MASK_SPEED, 0.35f);
        n->params[0] = AIB_TUNE_PATH_LOOKAHEAD * 4;
        n->params[1] = AIB_TUNE_PATH_MARGIN * 4;
        n->params[2] = std::bit_cast<uint32_t>(1.0f);
        r->aiState.slots[AIB_SLOT_PATH_FOLLOW] = n;
        AIBAddBehaviour(&r->aiState, BT_GAP_KEEP, BN_MASK_SPEED, 0.2f);
        return n;
    }
    // One 40 ms step: the ring, each car's slipstream, then the AI step.
    void Go()
    {
        RunningOrderSort();
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *r = CarGetRecord(gDriverSlots[gActiveSlots[i]].carObject);
            r->airFactor = CarAirFactor(r);
        }
        Step();
    }
    // How far b is ahead of a along the lap, negative once a is ahead.
    static float Ahead(const CarRecord *a, const CarRecord *b)
    {
        float d = gAIVars[a->index].distance[b->index];
        if (d > gTrackHalfLength) d -= gTrackLength;
        return d;
    }
    static uint32_t Laps(const CarRecord *r, float *last)
    {
        const uint32_t lap = *last > 0.9f && r->lapFraction < 0.1f ? 1 : 0;
        *last = r->lapFraction;
        return lap;
    }
    SeasonTeamRecord mSlowTeam{};
};

TEST_F(AIBFollowTexas, AFastCarClosesOnASlowerOneAndFollowsItFiveLaps)
{
    // The slower car at 165 mph, the fast one 2 s behind it at 180 mph. The
    // fast car thinks first.
    CarRecord *fast = Car(0, 0, kStraight, -0.2, 180.0f);
    CarRecord *slow = Car(1, 0, kStraight + 2.0 * 50.0 * 165.0 * kMph, -0.2, 165.0f);
    gDriverSlots[1].team = &mSlowTeam;
    Cap(slow, 165.0f);
    BehaviourNode *path = Follow(fast);

    float lastFast = fast->lapFraction;
    uint32_t lapsFollowed = 0, steps = 0;
    bool closed = false;
    float nearest = 1e9f, farthestAfter = 0.0f;
    for (steps = 0; steps < 12000 && lapsFollowed < 5; steps++) {
        // As the think hands the path follow its weight: wanted while the
        // placement factor is below 0.5, else inactive.
        const float p = fast->aiState.placement;
        path->flags = uint8_t(p < 0.5f ? path->flags | BN_ACTIVE : path->flags & ~BN_ACTIVE);
        path->params[2] = std::bit_cast<uint32_t>(std::fmin(1.0f, 1.0f - (p - 0.3f) * 5.0000005f));
        Go();
        // The slower car runs with a car alongside (as its think finds in a
        // pack), so the gap keeper holds the fast one back from it.
        slow->aiState.decision.factors[3] = 1.0f;
        const float d = Ahead(fast, slow);
        nearest = std::fmin(nearest, d);
        ASSERT_GT(d, 2.0f * 24000.0f) << "contact or passed at step " << steps;
        if (!closed && d < 400000.0f) closed = true;
        if (closed) {
            farthestAfter = std::fmax(farthestAfter, d);
            lapsFollowed += Laps(fast, &lastFast);
        } else {
            lastFast = fast->lapFraction;
        }
    }
    std::printf("follow: closed %d, %u laps followed in %u steps, nearest %.0f, farthest after closing %.0f\n",
                closed, lapsFollowed, steps, nearest, farthestAfter);
    EXPECT_TRUE(closed);
    EXPECT_EQ(lapsFollowed, 5u);
    EXPECT_LT(farthestAfter, 600000.0f) << "it keeps following";
}

TEST_F(AIBFollowTexas, DraftHoldKeepsItsOffsetInTheSlipstream)
{
    CarRecord *lead = Car(1, 0, kStraight + 150000.0, -0.2, 165.0f);
    gDriverSlots[1].team = &mSlowTeam;
    Cap(lead, 165.0f);
    CarRecord *car = Car(0, 0, kStraight, -0.1, 165.0f);
    // Held at the leader's pace and composed (gap keeping 1): its think
    // finds it free to race whenever its pace is its own.
    Cap(car, 165.0f);
    mTeam.gapKeeping = 1.0f;
    BehaviourNode *hold = AIBAddBehaviour(&car->aiState, BT_DRAFT_HOLD, BN_MASK_LATERAL, 0.6f);

    uint32_t held = 0, samples = 0;
    float worstOffset = 0.0f, leastDraft = 1.0f;
    for (uint32_t step = 0; step < 2500; step++) {
        Go();
        if (step < 250) continue;  // settled behind it
        const float gap = Ahead(car, lead) - 48000.0f;
        EXPECT_GE(gap, 10000.0f) << step;
        EXPECT_LE(gap, 300000.0f) << step;
        samples++;
        if (hold->flags & BN_LATERAL_VALID) held++;
        const AIVarsRecord &v = Vars(car);
        worstOffset = std::fmax(worstOffset, std::fabs(v.carLateral - v.lineLateral));
        leastDraft = std::fmin(leastDraft, lead->airFactor - car->airFactor);
    }
    std::printf("draft hold: held %u of %u thinks, worst offset %.3f, least draft %.4f\n", held, samples, worstOffset,
                leastDraft);
    EXPECT_GT(held, samples * 9 / 10);
    EXPECT_GT(leastDraft, 0.0f) << "in the slipstream throughout";
    EXPECT_LT(worstOffset, 0.3f);
}

TEST_F(AIBFollowTexas, ADefenderMovesTowardsACarClosingSlowlyAndBackWhenItDropsAway)
{
    SeasonTeamRecord defender{};
    defender.strength = 0.8f;
    defender.defence = 1.0f;
    CarRecord *lead = Car(0, 2, kStraight + 120000.0, -0.5, 170.0f);
    gDriverSlots[0].team = &defender;
    Cap(lead, 170.0f);
    AIBAddBehaviour(&lead->aiState, BT_DEFEND, BN_MASK_LATERAL, 0.3f)->params[0] = uint32_t(QK_NO_OBJECT);
    CarRecord *chaser = Car(1, 0, kStraight, -0.2, 172.0f);
    BehaviourNode *chaserCap = Cap(chaser, 172.0f);

    // Along the front straight (about 6 s at 170 mph) the leader moves over.
    float most = 0.0f;
    for (uint32_t step = 0; step < 120; step++) {
        Go();
        const AIVarsRecord &v = Vars(lead);
        most = std::fmax(most, v.carLateral - v.lineLateral);
    }
    std::printf("defend: moved %.3f towards the car behind\n", most);
    EXPECT_GT(most, 0.05f) << "towards the chaser's side (its line lies above)";

    // The chaser drops away: back to the line.
    chaserCap->params[0] = std::bit_cast<uint32_t>(120.0f * kMph);
    float last = 1.0f;
    for (uint32_t step = 0; step < 250; step++) {
        Go();
        const AIVarsRecord &v = Vars(lead);
        last = std::fabs(v.carLateral - v.lineLateral);
    }
    EXPECT_GT(Ahead(chaser, lead), 300000.0f);
    EXPECT_LT(last, 0.03f) << "back on its line";
}

}  // namespace
