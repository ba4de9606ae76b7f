// The running order over stand-in cars: the three comparisons and the two
// sorts, neighbours, adding and removing, the saved record (its checks and
// the handles remapped by a restore), the follow marker's placement, the
// lowest starter and the results widget's rows, scrolling and points.
#include "engine/QKFrame.h"
#include "game/ai/AIStubs.h"
#include "game/race/RaceBytes.h"
#include "game/race/Qualify.h"
#include "game/race/RunningOrder.h"
#include "game/track/TriangleBatch.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "game/track/TrackAI.h"
#include "tests/game/FormationStandIn.h"
#include "tests/support/RaceFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Drives the running order through its public calls and compares the two lists it keeps, one by
// race place and one by place round the lap. Car() fills in a record and then adds the car, Race()
// and Track() read the lists back as handles, and R() reaches a record to alter it or check its
// position and neighbours. A test that alters a record later calls RunningOrderSort before it
// reads the race list again. The order, its mode and the race globals are shared state, so SetUp
// and TearDown reset the order around each test. ResultsWidgetTest extends this fixture to the
// widget's rows and points.
class RunningOrderTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        RunningOrderReset();
        // Some tests switch to the best-lap mode, so the comparison is set here and not left to
        // whatever the previous test used.
        RunningOrderSetMode(RUNNING_ORDER_BY_DISTANCE);
        AIBFormationClear();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the order is emptied while the base fixture is still up, because it
        // holds handles of that fixture's cars.
        RunningOrderReset();
        RaceFixture::TearDown();
    }
    // A car with a lap fraction and counted distance, added to the order.
    QKObjectHandle Car(int32_t slot, float fraction, float distance, bool ranked = true)
    {
        QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        // Both sort keys are written before the add. Tests read the lists straight after calling
        // Car(), with no sort of their own, so the add must already see the final values.
        r->lapFraction = fraction;
        r->countedDistance = distance;
        RunningOrderAdd(h, ranked ? 1 : 0);
        return h;
    }
    std::vector<QKObjectHandle> Race()
    {
        // The result is a copy, so a list taken before a sort or a restore does not change with
        // it.
        std::vector<QKObjectHandle> v;
        for (uint32_t i = 0; i < RunningOrderCount(); i++) v.push_back(RunningOrderGetCar(int32_t(i)));
        return v;
    }
    std::vector<QKObjectHandle> Track()
    {
        std::vector<QKObjectHandle> v;
        for (uint32_t i = 0; i < RunningOrderTrackCount(); i++) v.push_back(RunningOrderGetTrackCar(int32_t(i)));
        return v;
    }
    static CarRecord *R(QKObjectHandle h) { return CarGetRecord(h); }
};

TEST_F(RunningOrderTest, DistanceOrderKeepsTiesFreezesStoppedCarsAndSinksOutCars)
{
    QKObjectHandle a = Car(0, 0.1f, 3.1f), b = Car(1, 0.2f, 3.2f), c = Car(2, 0.3f, 3.2f), d = Car(3, 0.4f, 2.0f);
    // b and c are tied on distance: b, added first, stays ahead.
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{b, c, a, d}));
    // Positions count from 0 and are already written by the adds, as no sort has been called yet.
    EXPECT_EQ(R(b)->racePosition, 0);
    EXPECT_EQ(R(d)->racePosition, 3);

    // b stopped by race control keeps its place while c and a drive on.
    R(b)->flags3 |= 0x1;
    // Both now exceed b's 3.2, so a plain distance sort would give c, a, b, d. Only the flag on b
    // keeps it first, and c stays ahead of a because 5.0 beats 4.0.
    R(c)->countedDistance = 5.0f;
    R(a)->countedDistance = 4.0f;
    RunningOrderSort();
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{b, c, a, d}));

    // An out car sinks below every car still in, even the slowest.
    R(c)->flags |= 0x40000000;
    // c has the greatest distance, 5.0, and still ends behind d's 2.0, so being out outweighs
    // distance. b keeps the head of the list, its flag still being set.
    RunningOrderSort();
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{b, a, d, c}));
    EXPECT_EQ(R(c)->racePosition, 3);
}

TEST_F(RunningOrderTest, BestLapOrderPutsCarsWithoutATimeLast)
{
    QKObjectHandle a = Car(0, 0.1f, 0.0f), b = Car(1, 0.2f, 0.0f), c = Car(2, 0.3f, 0.0f);
    QKGameObject *ta = Time(a), *tb = Time(b), *tc = Time(c);
    // The lap times are attached after the cars were added, so the earlier adds could not have
    // used them. The explicit sort below is the first to see them.
    R(a)->lapTimes = ta;
    R(b)->lapTimes = tb;
    R(c)->lapTimes = tc;
    // A lower time is better: c with 30500 goes ahead of b with 31000. a has a times object but no
    // best lap, and comes last although it was added first.
    LapTimesSetBestLap(tb, 31000);
    LapTimesSetBestLap(tc, 30500);
    RunningOrderSetMode(RUNNING_ORDER_BY_BEST_LAP);
    RunningOrderSort();
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{c, b, a}));
    // Any other mode keeps the comparison in force.
    RunningOrderSetMode(7);
    // Under the distance comparison 9.0 would put a in front. The unchanged result shows that mode
    // 7 did not bring that comparison back, and the final sort shows that a leads once it returns.
    R(a)->countedDistance = 9.0f;
    RunningOrderSort();
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{c, b, a}));
    RunningOrderSetMode(RUNNING_ORDER_BY_DISTANCE);
    RunningOrderSort();
    EXPECT_EQ(Race().front(), a);
}

TEST_F(RunningOrderTest, NeighboursWrapAroundTheTrackOrder)
{
    QKObjectHandle a = Car(0, 0.5f, 0.0f);
    // A car alone on the track has no neighbour. It is not linked to itself, so code that follows
    // these links has to expect QK_NO_OBJECT.
    EXPECT_EQ(R(a)->prevCar, QK_NO_OBJECT);
    EXPECT_EQ(R(a)->nextCar, QK_NO_OBJECT);
    QKObjectHandle b = Car(1, 0.7f, 0.0f);
    // With two cars the ring closes on itself, and each is both the one ahead and the one behind
    // the other.
    EXPECT_EQ(R(a)->prevCar, b);
    EXPECT_EQ(R(a)->nextCar, b);
    EXPECT_EQ(R(b)->prevCar, a);
    EXPECT_EQ(R(b)->nextCar, a);
    // Equal fractions keep their order; the unranked car is on the track
    // order only.
    QKObjectHandle c = Car(2, 0.1f, 0.0f, false), d = Car(3, 0.7f, 0.0f);
    // The track order runs by rising lap fraction: 0.1, 0.5, 0.7, 0.7. b comes before d because it
    // was added first.
    EXPECT_EQ(Track(), (std::vector<QKObjectHandle>{c, a, b, d}));
    EXPECT_EQ(R(c)->racePosition, -1);
    EXPECT_EQ(RunningOrderCount(), 3u);
    // prevCar is the car ahead on the track, nextCar the one behind.
    EXPECT_EQ(R(c)->prevCar, a);
    // c is at index 0, so the car behind it wraps to the last entry, d. In the same way d's car
    // ahead wraps to c, so the links form a closed ring.
    EXPECT_EQ(R(c)->nextCar, d);
    EXPECT_EQ(R(d)->prevCar, c);
    EXPECT_EQ(R(d)->nextCar, b);
}

TEST_F(RunningOrderTest, AddingAHeldCarOrRemovingOneNotHeldChangesNothing)
{
    QKObjectHandle a = Car(0, 0.2f, 1.0f), b = Car(1, 0.4f, 2.0f);
    // A second entry for a would raise the counts to 3 and make a its own neighbour somewhere on
    // the ring.
    RunningOrderAdd(a, 1);
    EXPECT_EQ(RunningOrderTrackCount(), 2u);
    EXPECT_EQ(RunningOrderCount(), 2u);
    RunningOrderRemove(0x12345u);
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{b, a}));
    RunningOrderRemove(b);
    EXPECT_EQ(Race(), (std::vector<QKObjectHandle>{a}));
    // One car is left, so index 1 is just past the end. Both that and a negative index give
    // QK_NO_OBJECT and do not read outside the list.
    EXPECT_EQ(RunningOrderGetCar(1), QK_NO_OBJECT);
    EXPECT_EQ(RunningOrderGetCar(-1), QK_NO_OBJECT);
    // Removal relinks the cars that stay: back to a single car, a loses the neighbour it had in b.
    EXPECT_EQ(R(a)->prevCar, QK_NO_OBJECT);
    RunningOrderRemove(a);
    EXPECT_EQ(RunningOrderTrackCount(), 0u);
}

// A saved record: t, r, the handles, the mode and an empty formation queue.
std::vector<uint8_t> OrderRecord(std::vector<uint32_t> track, std::vector<uint32_t> race, uint32_t queued = 0)
{
    // The layout is 8 bytes of counts, 4 per handle, 4 for the mode, then a queue block of 484
    // bytes plus 4 per queued car. The buffer starts zeroed, so whatever is not written below, the
    // mode included, reads as 0.
    std::vector<uint8_t> b(8 + 4 * (track.size() + race.size()) + 4 + 484 + 4 * queued, 0);
    RacePutU32(b.data(), uint32_t(track.size()));
    RacePutU32(b.data() + 4, uint32_t(race.size()));
    uint8_t *p = b.data() + 8;
    for (uint32_t h : track) RacePutU32(p, h), p += 4;
    for (uint32_t h : race) RacePutU32(p, h), p += 4;
    p += 4;
    RacePutU32(p, queued);
    // These 40 entries come after the queued handles, so their offset moves by 4 for each queued
    // car.
    for (uint32_t i = 0; i < 40; i++) RacePutU32(p + 4 + 4 * queued + 4 * i, 0xffffffffu);  // no car queued
    return b;
}

TEST_F(RunningOrderTest, SavedRecordsAreCheckedBeforeAnyLoad)
{
    uint32_t bytes = 0;
    char why[160];
    // The race list is a subset of the track list in a different order, which is valid: 3 and 1
    // are both on the track.
    std::vector<uint8_t> good = OrderRecord({1, 2, 3}, {3, 1});
    ASSERT_EQ(RunningOrderCheckRecord(good.data(), uint32_t(good.size()), &bytes, why, sizeof why), 0) << why;
    // 516 bytes in all, the 20 being five handles of 4 bytes each.
    EXPECT_EQ(bytes, 8u + 20u + 4u + 484u);
    std::vector<uint32_t> many(41);
    // The handles are all different, so the record fails on its count and not on a repeated entry.
    for (uint32_t i = 0; i < 41; i++) many[i] = i;
    // Each row spoils one thing and names a piece of the message expected for it. A nonzero size
    // cuts the record short: two track handles and one race handle need 8 + 12 = 20 bytes and get
    // 16. With one handle and the mode the queue block starts at 8 + 4 + 4 = 16, which is where
    // the count of 41 is written; two queued cars make that block 484 + 8 = 492 bytes, and the
    // last row leaves it 488.
    const struct {
        const char *name;
        std::vector<uint8_t> record;
        uint32_t size;  // 0: the whole record
        const char *field;
    } bad[] = {
        {"41 track cars", OrderRecord(many, {}), 0, "track count 41"},
        {"race above track", OrderRecord({1}, {1, 2}), 0, "race count 2"},
        {"repeated track car", OrderRecord({1, 1}, {}), 0, "track entry 1 repeats"},
        {"race car off the track", OrderRecord({1, 2}, {5}), 0, "race entry 0 is not in the track"},
        {"handle of no object", OrderRecord({0x10000u + 600}, {}), 0, "names no object"},
        {"counts cut off", OrderRecord({1}, {}), 6, "hold no counts"},
        {"lists cut off", OrderRecord({1, 2}, {1}), 16, "short of the lists"},
        {"queue of 41", [] { auto r = OrderRecord({1}, {}); RacePutU32(r.data() + 16, 41); return r; }(), 0, "count 41"},
        {"queue cut off", OrderRecord({1}, {}, 2), 16 + 484 + 4, "short of its 492"},
    };
    for (const auto &c : bad) {
        uint32_t size = c.size ? c.size : uint32_t(c.record.size());
        EXPECT_EQ(RunningOrderCheckRecord(c.record.data(), size, &bytes, why, sizeof why), -1) << c.name;
        // The message is checked as well as the -1, since a record refused for some other reason
        // would otherwise pass.
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << c.name << ": " << why;
    }
}

// Objects standing in for cars, so that a restore remaps their handles.
uint32_t SaveNothing(QKGameObject *, uint8_t *) { return 0; }
// Matches SaveNothing, which writes no bytes, so there is no data to read back.
void LoadNothing(QKGameObject *, const uint8_t *, uint32_t) {}
QKGameObjectClass gDummyCarClass = {0,       QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, SaveNothing,
                                    LoadNothing, nullptr,          nullptr, 20,      "Dummy Car", 0};

TEST_F(RunningOrderTest, ARestoredSnapshotRemapsEveryHandleAndKeepsTheMode)
{
    QKGameObjectClassRegister(&gDummyCarClass);
    std::vector<QKObjectHandle> cars;
    for (int32_t i = 0; i < 3; i++) {
        QKObjectHandle h = QKGameObjectCreate(&gDummyCarClass, 0)->handle;
        ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
        CarGetRecord(h)->lapFraction = 0.2f * float(i);
        CarGetRecord(h)->countedDistance = float(i);
        // The middle car is added unranked, so the lists differ in length: three on the track and
        // two in the race. A restore that mixed them up would show in the counts.
        RunningOrderAdd(h, i != 1);
        cars.push_back(h);
    }
    RunningOrderSetMode(RUNNING_ORDER_BY_BEST_LAP);
    // This handle is kept outside the running order and has to be remapped by the same restore.
    gRaceControl->leaderCar = cars[2];
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    // The mode is moved away from the saved one first; otherwise the check for the best-lap mode
    // would pass even if the restore ignored it.
    RunningOrderSetMode(RUNNING_ORDER_BY_DISTANCE);
    ASSERT_EQ(QKGameObjectRestore(static_cast<uint8_t *>(QKMemoryGetPointer(snap)), QKMemoryGetSize(snap)), 0);
    QKMemoryFree(snap);
    std::vector<QKObjectHandle> now;
    // The handles are collected afresh from the restored objects. Those in cars belong to
    // destroyed objects and must not be compared with the new ones.
    for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
        if (o->objectClass == &gDummyCarClass) now.push_back(o->handle);
    ASSERT_EQ(now.size(), 3u);
    // Every handle names a restored object.
    std::vector<QKObjectHandle> race = Race(), track = Track();
    EXPECT_EQ(RunningOrderGetMode(), uint32_t(RUNNING_ORDER_BY_BEST_LAP));
    ASSERT_EQ(race.size(), 2u);
    ASSERT_EQ(track.size(), 3u);
    for (QKObjectHandle h : track) EXPECT_NE(std::find(now.begin(), now.end(), h), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), gRaceControl->leaderCar), now.end());
    // The objects go before their class is unregistered, the reverse of the order in which they
    // were set up.
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&gDummyCarClass);
}

TEST_F(RunningOrderTest, MarkerScalesByDepthBand)
{
    QKVector at;
    // k is the scale and h the height before scaling, in which 2000 is the point's own y. For z
    // 50000, h is 90000 x 0.2857143 + 2000, about 27714, so y is 27714 x 0.6 - 3400, about 13229.
    // The middle band gives 42000 x 0.3 - 3400 = 9200, and the far one 102000 x 0.12 - 3400 =
    // 8840.
    const struct {
        float z;
        float k, h;
    } bands[] = {
        {50000.0f, 0.6f, (50000.0f + 40000.0f) * 0.2857143f + 2000.0f},
        {250000.0f, 0.3f, 2000.0f + 40000.0f},
        {1000000.0f, 0.12f, 12000.0f / 0.12f + 2000.0f},
    };
    for (const auto &b : bands) {
        ASSERT_TRUE(RunningOrderMarkerPlace(QKVector{1000.0f, 2000.0f, b.z, 1.0f}, &at)) << b.z;
        EXPECT_NEAR(at.x, 1000.0f * b.k, 0.01f) << b.z;
        EXPECT_NEAR(at.y, b.h * b.k - 3400.0f, 1.0f) << b.z;
        EXPECT_NEAR(at.z, b.z * b.k, 0.5f) << b.z;
    }
    // A depth of zero, one behind the viewer and one too far away are all refused, so callers must
    // check the result before using the point.
    EXPECT_FALSE(RunningOrderMarkerPlace(QKVector{0.0f, 0.0f, 0.0f, 1.0f}, &at));
    EXPECT_FALSE(RunningOrderMarkerPlace(QKVector{0.0f, 0.0f, 3500000.0f, 1.0f}, &at));
    EXPECT_FALSE(RunningOrderMarkerPlace(QKVector{0.0f, 0.0f, -5.0f, 1.0f}, &at));
}

TEST_F(RunningOrderTest, MarkerTrianglesPointDownAboveTheCarAheadInTheQueue)
{
    QKFrameInit(64);
    FrameNode *frames[2] = {QKFrameCreate(gQKRootFrame), QKFrameCreate(gQKRootFrame)};
    QKObjectHandle ahead = Car(0, 0.30f, 2.0f), viewed = Car(1, 0.29f, 1.0f);
    R(ahead)->frame = frames[0];
    R(viewed)->frame = frames[1];
    R(ahead)->flags |= CAR_RACE_ENTRANT;
    R(viewed)->flags |= CAR_RACE_ENTRANT;
    // Depth 250000 falls in the band scaled by 0.3, so the marker is expected at z 75000.
    frames[0]->local.m[3][2] = 250000.0f;
    QKFrameInvalidate(frames[0]);
    QK3DModelInit(4);
    QK3DInstanceInit(4);
    RunningOrderInit();
    gViewedDriver = 1;
    gRaceControl->state = RACE_STATE_CAUTION;
    AIBMarkCautionCars();
    // The track length is a global, so it is kept here and put back at the end of the test.
    const float lap = gTrackLength;
    gTrackLength = 20000000.0f;  // a hundredth of a lap: 200000 units
    FormationStandInUpdate(ahead);
    FormationStandInUpdate(viewed);
    // The car ahead in the queue runs behind the viewed car on the ring and
    // has made less formation progress: the viewed car may not advance.
    R(ahead)->procedure.formationDistance = 0.5f;
    R(viewed)->procedure.formationDistance = 1.0f;
    // The batch is emptied after its draw; its mesh keeps the corners and
    // the colours written.
    TriangleBatch *batch = RunningOrderMarkerTriangles();
    ASSERT_NE(batch, nullptr);
    Mesh *m = TriangleBatchMesh(batch);
    QKVector *p = QKMeshPositions(m);
    uint32_t *colour = QKMeshColours(m);
    RunningOrderDraw();
    EXPECT_EQ(batch->count, 0u);
    // Close behind: may not advance, red.
    for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(colour[k], 0xffc80000u) << k;
    const float az = 250000.0f * 0.3f;
    // Corners 0 to 2 belong to the left triangle and 3 to 5 to the right one. In each, corner 2 is
    // the tip, on the centre line and lower than the other two, which sit 3000 to either side.
    for (uint32_t i = 0; i < 2; i++) {
        const float centre = (i == 0 ? -8000.0f : 8000.0f);
        const QKVector *t = p + 3 * i;
        EXPECT_FLOAT_EQ(t[2].x, centre);
        EXPECT_FLOAT_EQ(t[0].x, centre - 3000.0f);
        EXPECT_FLOAT_EQ(t[1].x, centre + 3000.0f);
        EXPECT_LT(t[2].y, t[0].y);
        EXPECT_FLOAT_EQ(t[0].z, az);
    }
    // On the grid nothing is added.
    for (uint32_t k = 0; k < 6; k++) colour[k] = 0;
    // The mesh keeps colours from the previous draw, so they were cleared first; the old red would
    // otherwise look like a new marker.
    gRaceControl->state = RACE_STATE_GRID;
    RunningOrderDraw();
    for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(colour[k], 0u) << k;
    // Its progress made good: green.
    R(viewed)->procedure.formationDistance = 0.25f;
    gRaceControl->state = RACE_STATE_CAUTION;
    RunningOrderDraw();
    // The viewed car's 0.25 is now below the 0.5 of the car ahead, where its earlier 1.0 was above
    // it. The last corner is enough to tell the two colours apart.
    EXPECT_EQ(colour[5], 0xff00c800u);
    gTrackLength = lap;
    RunningOrderShutdown();
    QK3DInstanceShutdown();
    QK3DModelShutdown();
    for (FrameNode *f : frames) QKFrameDestroy(f);
    QKFrameShutdown();
}

TEST_F(RunningOrderTest, LowestStarterIsTheLeaderOfALapFromFurthestBack)
{
    QKObjectHandle a = Car(0, 0.1f, 3.0f), b = Car(1, 0.2f, 2.0f), c = Car(2, 0.3f, 1.0f);
    R(a)->teamIndex = 21;
    R(b)->teamIndex = 22;
    R(c)->teamIndex = 23;
    for (QKObjectHandle h : {a, b, c}) R(h)->lapTimes = Time(h);
    // Unused rows get team -1, so nothing left from another test can match a car.
    for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    gQualifyTable[0] = {0.0f, 0.0f, 21, 0, 0, 4};
    gQualifyTable[1] = {0.0f, 0.0f, 22, 0, 0, 9};
    gQualifyTable[2] = {0.0f, 0.0f, 23, 0, 0, 12};
    gResultsCount = 3;
    // Nobody has led a lap yet, and the answer is then 0 and not a team.
    EXPECT_EQ(RunningOrderLowestStarter(), 0);
    LapTimesRecord(R(a)->lapTimes)->lapsLed = 3;
    LapTimesRecord(R(b)->lapTimes)->lapsLed = 1;
    // The result is a team number. Team 21 led more laps but started from 4, and team 22 started
    // from 9, so only having led matters, not how often.
    EXPECT_EQ(RunningOrderLowestStarter(), 22);
    // Only the first gResultsCount positions count.
    LapTimesRecord(R(c)->lapTimes)->lapsLed = 1;
    // c is third, at index 2, and falls outside a count of 2 although its start from 12 is the
    // furthest back.
    gResultsCount = 2;
    EXPECT_EQ(RunningOrderLowestStarter(), 22);
    gResultsCount = 3;
    EXPECT_EQ(RunningOrderLowestStarter(), 23);
    gResultsCount = 0;
}

TEST_F(RunningOrderTest, NumbersPastTheTableAreFormatted)
{
    char b[16];
    // The checks use the returned pointer and not b, which is only the space offered for the text.
    EXPECT_STREQ(RunningOrderNumberText(0, b, sizeof b), "0");
    EXPECT_STREQ(RunningOrderNumberText(55, b, sizeof b), "55");
    EXPECT_STREQ(RunningOrderNumberText(60, b, sizeof b), "60");
    EXPECT_STREQ(RunningOrderNumberText(132, b, sizeof b), "132");
}

} // namespace

namespace {

// Adds the widget class and one object of it to the running order fixture, for tests that create,
// update and destroy the results widget. TearDown destroys that object before unregistering its
// class, and puts back the interface and panel globals the tests overwrite.
class ResultsWidgetTest : public RunningOrderTest {
protected:
    void SetUp() override
    {
        RunningOrderTest::SetUp();
        QKGameObjectClassRegister(&gQKWidgetsClass);
        widgets = QKGameObjectCreate(&gQKWidgetsClass, 0);
    }
    QKGameObject *widgets = nullptr;
    void TearDown() override
    {
        QKGameObjectDestroy(widgets);
        QKGameObjectClassUnregister(&gQKWidgetsClass);
        gInterfaceHeight = 600;
        gResultsPanelY = 60;
        gLapsLedLeader = -1;
        RunningOrderTest::TearDown();
    }
};

TEST_F(ResultsWidgetTest, ShowsTheRowsThatFitAndScrollsWithinBothEnds)
{
    // Distances fall from 30 to 1, so car i takes place i.
    for (int32_t i = 0; i < 30; i++) Car(i, 0.01f * float(i), float(30 - i));
    gResultsPanelY = 60;
    gInterfaceHeight = 300;  // (300 - 60 - 49) / 13 = 14 rows
    Widget *w = RunningOrderCreateWidget(7);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->user[0], 7u);
    EXPECT_EQ(gResultsCount, 30u);
    // 191 / 13 is 14.7, and a row that fits only in part is not counted. The remaining 30 - 14 =
    // 16 are hidden below.
    EXPECT_EQ(gResultsRowsShown, 14);
    EXPECT_EQ(gResultsRowsHidden, 16);
    EXPECT_EQ(RunningOrderWidgetUpdate(w, 0, 0, 0), uint32_t(QKWIDGET_ACTIVE));  // opening: ready at once
    w->state = QKWIDGET_ACTIVE;
    // One press is offered before each update that should scroll. Here the list is already at the
    // top, so the first row stays 0.
    gRaceStubUpPresses = 1;
    RunningOrderWidgetUpdate(w, 0, 0, 0);
    EXPECT_EQ(gResultsFirstRow, 0);
    // There are four presses more than the 16 hidden rows, and the extra ones must not scroll past
    // the last row.
    for (int i = 0; i < 20; i++) {
        gRaceStubDownPresses = 1;
        EXPECT_EQ(RunningOrderWidgetUpdate(w, 0, 0, 0), uint32_t(QKWIDGET_ACTIVE));
    }
    EXPECT_EQ(gResultsFirstRow, 16);
    EXPECT_EQ(gResultsRowsHidden, 0);
    gRaceStubUpPresses = 1;
    RunningOrderWidgetUpdate(w, 0, 0, 0);
    EXPECT_EQ(gResultsFirstRow, 15);
    // The hidden count covers only rows below the window: 30 - 15 - 14 = 1.
    EXPECT_EQ(gResultsRowsHidden, 1);
    w->state = QKWIDGET_CLOSING;
    EXPECT_EQ(RunningOrderWidgetUpdate(w, 0, 0, 0), uint32_t(QKWIDGET_FINISHED));
    QKWidgetsDestroy(w);

    // A panel lower than its header shows no rows, never fewer than none.
    gInterfaceHeight = 40;
    w = RunningOrderCreateWidget(0);
    // (40 - 60 - 49) / 13 is negative and is held at 0, which leaves all 30 rows hidden.
    EXPECT_EQ(gResultsRowsShown, 0);
    EXPECT_EQ(gResultsRowsHidden, 30);
    QKWidgetsDestroy(w);
}

TEST_F(ResultsWidgetTest, LapsLedBonusCountsOnceEveryCarHasFinished)
{
    QKObjectHandle a = Car(0, 0.1f, 3.0f), b = Car(1, 0.2f, 2.0f), c = Car(2, 0.3f, 1.0f);
    const uint8_t teams[3] = {21, 22, 23}, led[3] = {2, 5, 5};
    const QKObjectHandle cars[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        R(cars[i])->teamIndex = teams[i];
        R(cars[i])->flags |= CAR_RACE_ENTRANT;
        R(cars[i])->lapTimes = Time(cars[i]);
        LapTimesRecord(R(cars[i])->lapTimes)->lapsLed = led[i];
    }
    // Only the effects of creating the widget are wanted, among them gResultsCount being set from
    // the running order, so it is destroyed at once.
    QKWidgetsDestroy(RunningOrderCreateWidget(0));
    R(a)->flags |= 0x20;
    R(b)->flags |= 0x20;
    // c is neither finished nor out, so the bonus is not settled and b gets only the 40 points of
    // its place.
    EXPECT_EQ(RunningOrderSettleWinner(), 0u);
    EXPECT_EQ(RunningOrderResultPoints(1, b), 40);
    R(c)->flags |= 0x10000000;  // out of fuel counts as done
    EXPECT_EQ(RunningOrderSettleWinner(), 1u);
    // b and c led five laps each: the better position wins the bonus.
    EXPECT_EQ(gLapsLedLeader, 22);
    // The bonus is 2 points and goes to one car: b rises from 40 to 42, while c stays at 35
    // despite leading as many laps.
    EXPECT_EQ(RunningOrderResultPoints(0, a), 50);
    EXPECT_EQ(RunningOrderResultPoints(1, b), 42);
    EXPECT_EQ(RunningOrderResultPoints(2, c), 35);
    EXPECT_EQ(RunningOrderResultPoints(39, c), 0);
}

} // namespace
