// The AI's picture of the field on the demo oval: each car's record, the
// pair values of twenty cars, the obstacle zones and the saved table.
#include "tests/game/AIFieldFixture.h"

#include <gtest/gtest.h>

#include "engine/QKFile.h"
#include "engine/QKSettings.h"

#include <bit>
#include <cstdio>
#include <functional>
#include <string>
#include <cmath>
#include <limits>

namespace {

// Places cars on the demo oval, lets AIVarsUpdate fill the global gAIVars table from them, and
// checks the stored values by slot. ObstacleZonesRebuild then groups slow cars into
// gObstacleZones, which ObstacleZonesQuery reads by kind and lap fraction, so a test must place,
// update and rebuild before it queries. All of this state is global, as is the tuning loaded in
// SetUp, and the fixtures therefore set up and tear down around each test. A derived fixture ties
// a game object to the same table to save it, load it back and refuse damaged bytes.
class AIVarsTest : public AIFieldFixture {
protected:
    void SetUp() override
    {
        AIFieldFixture::SetUp();
        QKFileInit(16);
        // The global configuration is copied, so pointing the local path at the test data leaves
        // the original as it was. The roots must be in place before AIBLoadTuning looks for its
        // file.
        QKSysPCConfig pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        AIBLoadTuning();  // the demo's "Misc\AIB.dat"
        ASSERT_NE(AIBTuningWords(), nullptr);
        // The tuning is addressed by byte offset, so word 11 sits at 44. A fatal failure here
        // keeps the test body from running with tuning other than its expected numbers rest on.
        ASSERT_EQ(AIBTuningFloat(11 * 4), 20000.0f);
    }
    void TearDown() override
    {
        AIBFreeTuning();
        QKFileShutdown();
        // The search sets are global, so they are zeroed to keep the data root added in SetUp from
        // reaching the next test.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        AIFieldFixture::TearDown();
    }
    double Lap() const { return DemoOvalGet().lapLength; }
    // A stopped race entrant on the lap at a distance and lateral.
    CarRecord *Stopped(int32_t slot, double distance, double lateral)
    {
        // Kind 0 of Place gives a car with a speed of its own, so both speed fields are cleared
        // afterwards.
        CarRecord *r = Place(slot, 0, distance, lateral);
        r->speed = r->forwardSpeed = 0.0f;
        return r;
    }
};

TEST_F(AIVarsTest, TwentyCarsGetEachPairOnceAndTheSameBothWays)
{
    const double lap = Lap();
    double at[20];
    // The cars stand a twentieth of a lap apart, with 50000 added so that car 0 is not on the
    // start line itself.
    for (int32_t i = 0; i < 20; i++) at[i] = lap * i / 20.0 + 50000.0;
    at[5] = at[4] + 15000.0;    // alongside car 4
    at[10] = at[9] + 150000.0;  // just behind car 9's reach, farther than both lengths and word 11
    // Even slots run at lateral -0.4 and odd ones at 0.4, which puts the close pairs 4 and 5, and
    // 9 and 10, on opposite sides of the road.
    for (int32_t i = 0; i < 20; i++) Place(i, uint8_t(i % 4), at[i], i % 2 ? 0.4 : -0.4, 12000.0f);
    AIVarsUpdate(nullptr);
    for (int32_t i = 0; i < 20; i++)
        for (int32_t j = 0; j < 20; j++) {
            if (i == j) continue;
            // Comparing bit patterns demands the very same stored float in both records, not two
            // results that merely come out close.
            EXPECT_EQ(std::bit_cast<uint32_t>(gAIVars[i].gap[j]), std::bit_cast<uint32_t>(gAIVars[j].gap[i])) << i << j;
            EXPECT_EQ(std::bit_cast<uint32_t>(gAIVars[i].separation[j]),
                      std::bit_cast<uint32_t>(gAIVars[j].separation[i]));
            // Distance is measured forwards only, so the way from i to j and the way from j to i
            // together make one lap.
            EXPECT_NEAR(gAIVars[i].distance[j] + gAIVars[j].distance[i], gTrackLength, 2.0f);
        }
    // The car just behind is nearly a lap ahead; its gap goes the shorter way.
    EXPECT_NEAR(gAIVars[1].distance[0], lap * 19.0 / 20.0, 200.0);
    // From car 1 forwards to car 0 is 19/20 of a lap, but from car 0 to car 1 only 1/20, and the
    // shared gap takes that shorter one.
    EXPECT_FLOAT_EQ(gAIVars[1].gap[0], gAIVars[0].distance[1]);
    // Alongside: the straight-line distance between the bodies.
    QKVector a, b;
    // A car handle here is 0x10000 plus the slot, so these are cars 4 and 5.
    CarGetBodyPosition(0x10004, &a);
    CarGetBodyPosition(0x10005, &b);
    const float straight = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    EXPECT_FLOAT_EQ(gAIVars[4].gap[5], straight);
    EXPECT_GT(straight, 50000.0f);  // mostly across: far more than the 15000 along
    // 150000 apart: the distance along the track, and a lateral separation.
    EXPECT_FLOAT_EQ(gAIVars[9].gap[10], gAIVars[9].distance[10]);
    EXPECT_NEAR(gAIVars[9].gap[10], 150000.0f, 500.0f);
    EXPECT_NE(gAIVars[9].separation[10], 0.0f);
    // Cars 0 and 1 also differ in lateral, but a twentieth of a lap apart their separation stays
    // 0.
    EXPECT_EQ(gAIVars[0].separation[1], 0.0f);
}

TEST_F(AIVarsTest, ACarOnANodeGetsItsLineItsLateralAndItsLineSpeed)
{
    CarRecord *r = Place(3, 0, 100000.0, -0.45, 16000.0f);
    CarRecord *lost = Place(4, 0, 100000.0, 0.0);
    // A node of -1 means the car has no place on the track, which must give fallback values
    // instead of a lookup with a negative index.
    lost->trackNode = -1;
    lost->route = 0;
    AIVarsUpdate(nullptr);
    const AIVarsRecord &v = gAIVars[3];
    EXPECT_EQ(v.position.node, r->trackNode);
    EXPECT_NEAR(v.carLateral, -0.45f, 1e-3f);
    EXPECT_NEAR(v.lineLateral, -0.2f, 1e-3f);      // racing line 0 on the front straight
    // Speeds are held in units of 89.38889 to the mph, so 192 mph is about 17163.
    EXPECT_NEAR(v.speedLimit, 192.0f * 89.38889f, 0.5f);
    EXPECT_NEAR(v.clearance, 8000.0f, 1e-3f);      // tuning word 12 on the lap
    // Square to the road: twice the half width across the 5 degree banking.
    EXPECT_NEAR(v.footprint, 18000.0f * std::cos(5.0f * 3.14159265f / 180.0f), 1.0f);
    // No node: line and car lateral 0, 255 mph, twice the half width.
    EXPECT_EQ(gAIVars[4].position.node, -1);
    EXPECT_EQ(gAIVars[4].lineLateral, 0.0f);
    // The fallback of 255 mph times 89.38889 gives this limit.
    EXPECT_NEAR(gAIVars[4].speedLimit, 22794.166f, 0.01f);
    EXPECT_EQ(gAIVars[4].footprint, 18000.0f);
}

TEST_F(AIVarsTest, ACarThatDoesNotThinkKeepsItsOldValuesPastTheFootprint)
{
    CarRecord *r = Place(0, 0, 100000.0, -0.45, 16000.0f);
    Place(1, 0, 200000.0, -0.45, 16000.0f);
    // The top bit of flags2 marks a car that does not think.
    r->flags2 |= 0x80000000u;
    // Each -7 is a marker the update would not produce for these cars, so finding it afterwards
    // shows that the field was not written.
    gAIVars[0].clearance = -7.0f;
    gAIVars[0].distance[1] = -7.0f;
    gAIVars[0].gap[1] = gAIVars[1].gap[0] = -7.0f;
    AIVarsUpdate(nullptr);
    EXPECT_NEAR(gAIVars[0].carLateral, -0.45f, 1e-3f);
    EXPECT_NEAR(gAIVars[0].footprint, 18000.0f * std::cos(5.0f * 3.14159265f / 180.0f), 1.0f);
    EXPECT_EQ(gAIVars[0].clearance, -7.0f);
    EXPECT_EQ(gAIVars[0].distance[1], -7.0f);
    EXPECT_EQ(gAIVars[1].gap[0], -7.0f);  // the pair is the lower slot's to make
    // Car 1 still thinks, so its own distance to car 0 is filled even though the gap they share is
    // not.
    EXPECT_GT(gAIVars[1].distance[0], 0.0f);
}

TEST_F(AIVarsTest, TwoStoppedCarsMakeAZoneAndOneDoesNot)
{
    // A single stopped car is below the two that a zone needs. The second one, 400000 further on,
    // completes it.
    Stopped(0, 5000000.0, 0.0);
    AIVarsUpdate(nullptr);
    ObstacleZonesRebuild();
    EXPECT_EQ(gObstacleZoneCount, 0u);
    Stopped(1, 5400000.0, 0.3);
    AIVarsUpdate(nullptr);
    ObstacleZonesRebuild();
    ASSERT_EQ(gObstacleZoneCount, 1u);
    const ObstacleZone &z = gObstacleZones[0];
    EXPECT_EQ(z.count, 2);
    EXPECT_EQ(z.kind, OBSTACLE_KIND_LAP);
    EXPECT_FLOAT_EQ(z.weight, 0.25f);
    float distance;
    // The query point lies a hundredth of a lap past the first car. Mask 1 takes in the lap kind
    // and finds the weight, while mask 2 leaves that kind out and gets 0.
    EXPECT_FLOAT_EQ(ObstacleZonesQuery(1, &distance, CarGetRecord(0x10000)->lapFraction + 0.01f), 0.25f);
    EXPECT_EQ(ObstacleZonesQuery(2, &distance, CarGetRecord(0x10000)->lapFraction + 0.01f), 0.0f);
}

TEST_F(AIVarsTest, AZoneAcrossTheStartLineHoldsBothSides)
{
    const double lap = Lap();
    // The cars are 350000 apart across the line, one near the end of the lap and one just after
    // its start, so grouping by plain lap distance would put them at opposite ends.
    Stopped(0, lap - 200000.0, 0.0);
    Stopped(1, 150000.0, 0.0);
    AIVarsUpdate(nullptr);
    ObstacleZonesRebuild();
    ASSERT_EQ(gObstacleZoneCount, 1u);
    const ObstacleZone &z = gObstacleZones[0];
    // An end below the start is how a wrapped zone is stored, so code that tests a fraction
    // against it cannot assume start <= end.
    EXPECT_LT(z.end, z.start);
    float distance;
    EXPECT_FLOAT_EQ(ObstacleZonesQuery(1, &distance, 0.999f), 0.25f);
    EXPECT_FLOAT_EQ(ObstacleZonesQuery(1, &distance, 0.001f), 0.25f);
    EXPECT_EQ(ObstacleZonesQuery(1, &distance, 0.5f), 0.0f);
    // The zone still starts before the first car: it reaches 500000 back
    // from it, less the 250000 the zone's start gives up.
    float back = CarGetRecord(0x10000)->lapFraction - z.start;
    // Fractions wrap at 1, so a negative difference is brought back into the lap before it is
    // compared.
    if (back < 0.0f) back += 1.0f;
    EXPECT_NEAR(back, 250000.0f / gTrackLength, 1e-4f);
}

TEST_F(AIVarsTest, WhoIsAnObstacle)
{
    // Off the racing surface: never, however slow.
    Stopped(0, 5000000.0, 1.3);
    Stopped(1, 5100000.0, -1.2);
    AIVarsUpdate(nullptr);
    ObstacleZonesRebuild();
    EXPECT_EQ(gObstacleZoneCount, 0u);
    // A car that does not think counts at any speed; one at 40 mph does not.
    CarRecord *fast = Place(2, 0, 5200000.0, 0.0, 3575.5554f);
    Stopped(3, 5300000.0, 0.0);
    AIVarsUpdate(nullptr);
    ObstacleZonesRebuild();
    EXPECT_EQ(gObstacleZoneCount, 0u);
    fast->flags2 |= 0x80000000u;
    // No new AIVarsUpdate is needed here, because the rebuild sees the changed flag by itself. The
    // two cars counted are slots 2 and 3, since 0 and 1 are still off the surface.
    ObstacleZonesRebuild();
    ASSERT_EQ(gObstacleZoneCount, 1u);
    EXPECT_EQ(gObstacleZones[0].count, 2);
    // Not a race entrant, or in its procedure's pit zone: none.
    fast->flags &= ~uint32_t(CAR_RACE_ENTRANT);
    // Without its entrant flag slot 2 drops out, which leaves one obstacle and so no zone.
    ObstacleZonesRebuild();
    EXPECT_EQ(gObstacleZoneCount, 0u);
}

TEST_F(AIVarsTest, QueriesAddTheWeightsOfTheKindsAskedCappedAtOne)
{
    // The zones are planted by hand so the arithmetic can be followed. The first three numbers are
    // where the approach window opens, where the zone proper begins and where it ends, and the
    // fourth is the weight.
    gObstacleZones[0] = ObstacleZone{0.3f, 0.4f, 0.6f, 0.75f, 0.0f, 4, OBSTACLE_KIND_LAP};
    gObstacleZones[1] = ObstacleZone{0.35f, 0.45f, 0.55f, 0.5f, 0.0f, 3, OBSTACLE_KIND_PIT};
    gObstacleZoneCount = 2;
    struct Case {
        uint8_t mask;
        float at, strength, distance;
    } cases[] = {
        {3, 0.5f, 1.0f, 0.0f},
        {1, 0.5f, 0.75f, 0.0f},
        {2, 0.5f, 0.5f, 0.0f},
        {1, 0.35f, 0.75f, 0.5f * 2500000.0f},   // halfway through the approach window
        {3, 0.4f, 1.0f, 0.0f},                  // inside zone 0 the distance stays 0
        {2, 0.4f, 0.5f, 0.5f * 2500000.0f},     // half way into zone 1's window
        {3, 0.2f, 0.0f, 0.0f},
    };
    // At 0.35 zone 0 has (0.4 - 0.35) / (0.4 - 0.3) = 0.5 of its window left, which is 1250000 in
    // distance. At 0.4 with mask 3 the weights add up to 1.25 and are capped at 1.
    for (const Case &c : cases) {
        // Starting from -1 shows that the query writes the distance even when no zone matches, as
        // at 0.2.
        float d = -1.0f;
        EXPECT_NEAR(ObstacleZonesQuery(c.mask, &d, c.at), c.strength, 1e-5f) << int(c.mask) << " " << c.at;
        EXPECT_NEAR(d, c.distance, 1.0f) << int(c.mask) << " " << c.at;
    }
}

TEST_F(AIVarsTest, StartUpAndTheSessionStartEmptyTheZones)
{
    // Setting the count alone is enough here, as it is what decides how many zones are in use.
    gObstacleZoneCount = 3;
    AISupportInit();
    EXPECT_EQ(gObstacleZoneCount, 0u);
    gObstacleZoneCount = 2;
    ObstacleZonesReset();
    EXPECT_EQ(gObstacleZoneCount, 0u);
}

TEST_F(AIVarsTest, TheZoneKindsForACarFollowItsModeAndItsLateral)
{
    CarRecord *r = Place(0, 0, 100000.0, 0.0);
    AIVarsUpdate(nullptr);
    // Bit 1 asks for lap zones and bit 2 for pit zones. Mode 0 on the track gives 1, mode 6 gives
    // both, and from lateral 1.0 the same car is left with the pit kind alone.
    EXPECT_EQ(ObstacleZoneKindsForCar(r), 1);
    r->aiState.mode = 6;
    EXPECT_EQ(ObstacleZoneKindsForCar(r), 3);
    gAIVars[0].carLateral = 1.0f;
    EXPECT_EQ(ObstacleZoneKindsForCar(r), 2);
    gAIVars[0].position.set = 1;
    EXPECT_EQ(ObstacleZoneKindsForCar(r), 2);
}

// Calls the class's create and destroy directly on a member object, so the table's saved form can
// be tested without a registered game object.
class AIVarsSaved : public AIVarsTest {
protected:
    void SetUp() override
    {
        AIVarsTest::SetUp();
        std::memset(static_cast<void *>(&mObject), 0, sizeof mObject);
        gAIVarsClass.create(&mObject, 0);
    }
    void TearDown() override
    {
        // The object is destroyed while the tuning and the files of the base fixture are still up.
        gAIVarsClass.destroy(&mObject);
        AIVarsTest::TearDown();
    }
    std::vector<uint8_t> Save()
    {
        // The buffer has room for the largest possible table, then shrinks to the byte count that
        // save returns.
        std::vector<uint8_t> out(AIVARS_FIXED_BYTES + OBSTACLE_ZONE_BYTES * OBSTACLE_ZONES_MAX);
        out.resize(gAIVarsClass.save(&mObject, out.data()));
        return out;
    }
    QKGameObject mObject;
};

TEST_F(AIVarsSaved, ATableSavesAndLoadsBackWithItsFlagsAndZones)
{
    EXPECT_EQ(AIVarsObject(), &mObject);
    Stopped(0, 5000000.0, 0.0);
    Stopped(1, 5100000.0, 0.0);
    AIVarsSetFlags(AIVARS_BUILD_ZONES);
    AIVarsSetFlags(AIVARS_SORT_RUNNING_ORDER);
    // Given the object, the update obeys its flags, so the zones are built here with no separate
    // rebuild call.
    AIVarsUpdate(&mObject);
    ASSERT_EQ(gObstacleZoneCount, 1u);
    const std::vector<uint8_t> first = Save();
    // The fixed part is 40 records of 528 bytes, the flag word at 21120 and the zone count at
    // 21124. The single zone adds 24 bytes from 21128.
    ASSERT_EQ(first.size(), 21128u + 24u);
    EXPECT_EQ(first[21120], 3);
    // Records, zones and flags are all wiped first, so what the second save holds can only have
    // come from load.
    std::memset(gAIVars, 0, sizeof gAIVars);
    ObstacleZonesReset();
    mObject.data[0] = 0;
    gAIVarsClass.load(&mObject, first.data(), uint32_t(first.size()));
    EXPECT_EQ(AIVarsGetFlags(), 3);
    EXPECT_EQ(gObstacleZoneCount, 1u);
    EXPECT_EQ(Save(), first);
}

TEST_F(AIVarsSaved, ABadTableIsRefusedNamingItsFieldAndChangesNothing)
{
    Place(0, 0, 100000.0, 0.0);
    AIVarsUpdate(nullptr);
    gObstacleZones[0] = ObstacleZone{0.3f, 0.4f, 0.6f, 0.75f, 0.0f, 4, OBSTACLE_KIND_LAP};
    gObstacleZoneCount = 1;
    const std::vector<uint8_t> good = Save();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Overwrites one 32-bit word at a byte offset. Record k starts at 528 * k, so 528 * 39 + 4 *
    // 131 is the last word of the last record.
    auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // Some cases sit on the edge of a rule: node -2 is refused although -1 means no node, a
    // fraction must stay below 1, and a count of 2 is legal in itself but asks for 24 bytes that
    // are not there.
    struct Case {
        const char *field;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } cases[] = {
        {"length", [](std::vector<uint8_t> &b) { b.pop_back(); }},
        {"obstacle zone count", [&](std::vector<uint8_t> &b) { put(b, 21124, 5); }},
        {"length", [&](std::vector<uint8_t> &b) { put(b, 21124, 2); }},
        {"flag word", [&](std::vector<uint8_t> &b) { put(b, 21120, 0x100); }},
        {"track position node", [&](std::vector<uint8_t> &b) { put(b, 0, 256); }},
        {"track position node", [&](std::vector<uint8_t> &b) { put(b, 528, uint32_t(-2)); }},
        {"track position node set", [&](std::vector<uint8_t> &b) { put(b, 4, 2); }},
        {"track position fraction", [&](std::vector<uint8_t> &b) { put(b, 8, std::bit_cast<uint32_t>(1.0f)); }},
        {"record float", [&](std::vector<uint8_t> &b) { put(b, 16, std::bit_cast<uint32_t>(nan)); }},
        {"record float", [&](std::vector<uint8_t> &b) { put(b, 528 * 39 + 4 * 131, std::bit_cast<uint32_t>(INFINITY)); }},
        {"zone float", [&](std::vector<uint8_t> &b) { put(b, 21128 + 16, std::bit_cast<uint32_t>(nan)); }},
        {"zone fraction", [&](std::vector<uint8_t> &b) { put(b, 21128 + 4, std::bit_cast<uint32_t>(1.5f)); }},
        {"zone weight", [&](std::vector<uint8_t> &b) { put(b, 21128 + 12, std::bit_cast<uint32_t>(2.0f)); }},
        {"zone kind", [&](std::vector<uint8_t> &b) { b[21128 + 21] = 3; }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        const char *why = AIVarsCheck(bad.data(), uint32_t(bad.size()));
        ASSERT_NE(why, nullptr) << c.field;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why;
        gAIVarsClass.load(&mObject, bad.data(), uint32_t(bad.size()));
        // Saving again after each refused load shows that no part of the bad table was taken over
        // before the fault was found.
        EXPECT_EQ(Save(), good) << c.field;
    }
    EXPECT_EQ(AIVarsCheck(good.data(), uint32_t(good.size())), nullptr);
}

}  // namespace
