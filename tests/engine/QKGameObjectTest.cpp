/*
 * Tests the scheduler that runs a world's objects in order of due time, along with its record
 * pool, class table, draw passes and frame rate estimate. Objects carry a one-letter tag in their
 * data, and each update logs that tag with the current time, so a test compares the log with the
 * expected sequence. A test makes a special case by placing a function in gOnUpdate, which runs
 * inside the update and may destroy, move or create objects. Time moves when RunTo sets a target
 * and runs the selected world up to it.
 */
#include "engine/QKGameObject.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Event {
    char tag;
    uint32_t time;
    bool operator==(const Event &o) const { return tag == o.tag && time == o.time; }
};

std::vector<Event> gLog;
// May hold references to a test's locals, so it must not outlive the test.
std::function<void(QKGameObject *)> gOnUpdate;  // extra behaviour, by tag
// The second world is never run here; it serves as a place to move objects to.
QKWorld gWorld, gOther;

char Tag(const QKGameObject *o) { return char(o->data[0]); }

// Logs before calling the hook, because the hook may destroy or move the object.
void LogUpdate(QKGameObject *o)
{
    gLog.push_back({Tag(o), gQKCurrentTime});
    if (gOnUpdate) gOnUpdate(o);
}
// Used as the create callback, so the argument given at creation becomes the tag.
void SetTag(QKGameObject *o, uint32_t arg) { o->data[0] = uint8_t(arg); }

// Returns a description that is not yet registered. The class table keeps the address it is given,
// so the caller registers its own copy and keeps it in place. The id must be set to the
// unregistered mark, since a zeroed one would read as the valid class 0.
QKGameObjectClass MakeClass(uint32_t period, uint16_t flags = 0)
{
    QKGameObjectClass c = {};
    c.flags = flags;
    c.classId = QKCLASS_UNREGISTERED;
    c.update = LogUpdate;
    c.create = SetTag;
    c.period = period;
    c.name = "Test";
    return c;
}

// Gives each test a fresh pool, two empty worlds with gWorld selected, and one registered class
// with a period of 40.
class QKGameObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        gLog.clear();
        gOnUpdate = nullptr;
        QKGameObjectInit();
        // The worlds are globals and a reset keeps their pause count, so without the zeroing a
        // paused world would carry over into the next test.
        std::memset(&gWorld, 0, sizeof(gWorld));
        std::memset(&gOther, 0, sizeof(gOther));
        QKGameObjectResetWorld(&gWorld);
        QKGameObjectResetWorld(&gOther);
        QKGameObjectSelectWorld(&gWorld);
        period40 = MakeClass(40);
        QKGameObjectClassRegister(&period40);
    }
    void TearDown() override
    {
        // These globals can point at functions, objects and worlds of the finished test, so they
        // are cleared here.
        gOnUpdate = nullptr;
        gQKCameraObject = nullptr;
        gQKFrameRateWorld = nullptr;
    }
    // Runs gWorld up to and including the target. The same target may be given again, which runs
    // whatever is still due then.
    void RunTo(uint32_t target)
    {
        gWorld.clock.time = target;
        QKGameObjectSelectWorld(&gWorld);
        QKGameObjectRun();
    }
    int Count(char tag) const
    {
        int n = 0;
        for (const Event &e : gLog) n += e.tag == tag;
        return n;
    }

    FakeClock clock;
    QKGameObjectClass period40;
};

TEST_F(QKGameObjectTest, EqualDueTimesRunInCreationOrderEveryPeriod)
{
    QKGameObjectCreate(&period40, 'A');
    QKGameObjectCreate(&period40, 'B');
    QKGameObjectCreate(&period40, 'C');
    RunTo(80);
    // Times 0, 40 and 80 give three rounds of A, B, C. An object put back after its update must go
    // behind others with the same due time, or the order would change from round to round.
    std::vector<Event> expect;
    for (uint32_t t = 0; t <= 80; t += 40)
        for (char c : {'A', 'B', 'C'}) expect.push_back({c, t});
    EXPECT_EQ(gLog, expect);
    gLog.clear();
    RunTo(120);
    EXPECT_EQ(gLog, (std::vector<Event>{{'A', 120}, {'B', 120}, {'C', 120}}));
}

TEST_F(QKGameObjectTest, WorldBehindCatchesUpOncePerPeriod)
{
    QKGameObjectCreate(&period40, 'A');
    RunTo(1000);
    // 1000 / 40 = 25 periods plus the run at time 0. Each update sees its own due time as the
    // current time, not the target.
    ASSERT_EQ(gLog.size(), 26u);
    for (size_t i = 0; i < gLog.size(); i++) EXPECT_EQ(gLog[i].time, 40 * i);
    EXPECT_EQ(gWorld.clock.current, 1000u);
}

TEST_F(QKGameObjectTest, ObjectCreatedDuringUpdateRunsInTheSameRunAfterItsCreator)
{
    QKGameObjectCreate(&period40, 'A');
    gOnUpdate = [this](QKGameObject *o) {
        // Limited to time 0 so that A makes one object. It falls due at once and stands behind A,
        // so this same run reaches it.
        if (Tag(o) == 'A' && gQKCurrentTime == 0) QKGameObjectCreate(&period40, 'N');
    };
    RunTo(0);
    EXPECT_EQ(gLog, (std::vector<Event>{{'A', 0}, {'N', 0}}));
}

// What the first object does to itself during its update; in every case the
// other two objects must still run exactly once per period.
struct SelfChange {
    const char *name;
    std::function<void(QKGameObject *self, QKGameObjectClass *cls)> act;
    // The run to 200 visits 0, 40, 80, 120, 160 and 200, which makes six updates for an object
    // that keeps its period. One that puts itself 100 ahead runs at 0, 100 and 200, so three.
    int expectSelfRuns;  // updates of A in the run to 200
};

class QKGameObjectSelfChange : public QKGameObjectTest,
                               public testing::WithParamInterface<SelfChange> {};

TEST_P(QKGameObjectSelfChange, OthersKeepTheirTurn)
{
    QKGameObjectCreate(&period40, 'A');
    QKGameObjectCreate(&period40, 'B');
    QKGameObjectCreate(&period40, 'C');
    const SelfChange &sc = GetParam();
    gOnUpdate = [this, &sc](QKGameObject *o) {
        // A is the head when it acts, so the run has to find its way to B even if A has left the
        // list or gained a neighbour.
        if (Tag(o) == 'A') sc.act(o, &period40);
    };
    RunTo(200);
    EXPECT_EQ(Count('B'), 6) << sc.name;
    EXPECT_EQ(Count('C'), 6) << sc.name;
    EXPECT_EQ(Count('A'), sc.expectSelfRuns) << sc.name;
    // The list stays sorted by due time.
    uint32_t last = 0;
    // Equal due times are allowed; a smaller one after a larger one is not.
    for (QKGameObject *p = gWorld.head; p; p = p->next) {
        EXPECT_LE(last, p->due);
        last = p->due;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, QKGameObjectSelfChange,
    testing::Values(
        SelfChange{"leavesDueAlone", [](QKGameObject *, QKGameObjectClass *) {}, 6},
        // Writing its own due time: re-inserted there, period not added.
        SelfChange{"setsOwnDue", [](QKGameObject *o, QKGameObjectClass *) { o->due = gQKCurrentTime + 100; },
                   3},
        SelfChange{"reschedulesItself",
                   [](QKGameObject *o, QKGameObjectClass *) { QKGameObjectReschedule(o, gQKCurrentTime + 100); },
                   3},
        SelfChange{"reschedulesItselfToNow",
                   [](QKGameObject *o, QKGameObjectClass *) { QKGameObjectReschedule(o, gQKCurrentTime); }, 6},
        SelfChange{"movesToAnotherWorld",
                   [](QKGameObject *o, QKGameObjectClass *) {
                       // Runs once, because gWorld no longer holds the object and gOther is not
                       // run.
                       QKGameObjectMoveToWorld(o, &gWorld, &gOther, gQKCurrentTime);
                   },
                   1},
        SelfChange{"createsBeforeItself",
                   [](QKGameObject *o, QKGameObjectClass *cls) {
                       // X joins ahead of the object being updated, and A must still keep all of
                       // its six turns.
                       if (gQKCurrentTime == 0) QKGameObjectCreateBefore(cls, 'X', o);
                   },
                   6},
        SelfChange{"destroysItself", [](QKGameObject *o, QKGameObjectClass *) { QKGameObjectDestroy(o); }, 1}),
    [](const testing::TestParamInfo<SelfChange> &info) { return std::string(info.param.name); });

TEST_F(QKGameObjectTest, SelfDestroyedRecordIsReclaimedAndReused)
{
    QKGameObject *a = QKGameObjectCreate(&period40, 'A');
    QKGameObjectCreate(&period40, 'B');
    QKGameObject *reused = nullptr;
    gOnUpdate = [&](QKGameObject *o) {
        if (Tag(o) == 'A') QKGameObjectDestroy(o);
        // B runs after A in the same run, so A's record must be back in the pool by now. The delay
        // of 40 keeps R from running before the test looks at it.
        if (Tag(o) == 'B' && gQKCurrentTime == 0) reused = QKGameObjectCreateDelayed(&period40, 'R', 40);
    };
    uint32_t freeBefore = QKGameObjectGetFreeCount();
    RunTo(0);
    EXPECT_EQ(reused, a);
    // Two records were in use before the run and two are after it: B, and R in A's old place.
    EXPECT_EQ(QKGameObjectGetFreeCount(), freeBefore);
    // The low 16 bits of a handle are the index of the record in the pool.
    EXPECT_EQ(reused->handle & 0xffff, uint32_t(a - QKGameObjectGetRecord(0)));
}

TEST_F(QKGameObjectTest, RunAbortRepeatsTheSameObjectNextRun)
{
    QKGameObjectCreate(&period40, 'A');
    QKGameObjectCreate(&period40, 'B');
    bool abortOnce = true;
    gOnUpdate = [&](QKGameObject *o) {
        if (Tag(o) == 'A' && abortOnce) {
            abortOnce = false;
            // Stops the run after A's update without moving A on, so A is still due at 0 and B has
            // not had its turn.
            gQKRunAbort = 1;
        }
    };
    RunTo(0);
    EXPECT_EQ(gLog, (std::vector<Event>{{'A', 0}}));
    // The test does not clear the abort flag, yet this run goes through both objects.
    RunTo(0);
    EXPECT_EQ(gLog, (std::vector<Event>{{'A', 0}, {'A', 0}, {'B', 0}}));
}

TEST_F(QKGameObjectTest, WorldOfDeadRecordsIsReclaimedAndCaughtUp)
{
    QKGameObject *a = QKGameObjectCreate(&period40, 'A');
    QKGameObject *b = QKGameObjectCreate(&period40, 'B');
    QKGameObjectDestroy(a);
    QKGameObjectDestroy(b);
    // Destroyed objects stay in the list until a run takes them out. The clock must reach the
    // target even though nothing is left to update.
    RunTo(500);
    EXPECT_EQ(gWorld.head, nullptr);
    EXPECT_EQ(gWorld.clock.current, 500u);
    EXPECT_EQ(QKGameObjectGetFreeCount(), uint32_t(QKGAMEOBJECT_MAX_OBJECTS));
    EXPECT_TRUE(gLog.empty());
}

TEST_F(QKGameObjectTest, PausedOrNestedRunDoesNothing)
{
    QKGameObjectCreate(&period40, 'A');
    gWorld.clock.paused = 1;
    RunTo(100);
    EXPECT_TRUE(gLog.empty());
    gWorld.clock.paused = 0;
    // The inner call must return at once; otherwise A, still due at 0, could be updated again from
    // within its own update.
    gOnUpdate = [](QKGameObject *) { QKGameObjectRun(); };
    RunTo(0);
    EXPECT_EQ(gLog.size(), 1u);
}

TEST_F(QKGameObjectTest, DestroyAllEmptiesTheListAndFreesEveryRecord)
{
    for (char c = 'A'; c < 'F'; c++) QKGameObjectCreate(&period40, c);
    // Leaves a dead record in the middle of the list, which has to be freed exactly once with the
    // rest.
    QKGameObjectDestroy(QKGameObjectGetNth(2));
    QKGameObjectDestroyAll();
    EXPECT_EQ(gWorld.head, nullptr);
    EXPECT_EQ(QKGameObjectGetFreeCount(), uint32_t(QKGAMEOBJECT_MAX_OBJECTS));
}

TEST_F(QKGameObjectTest, ExhaustingThePoolIsAnAssertion)
{
    for (int i = 0; i < QKGAMEOBJECT_MAX_OBJECTS; i++) ASSERT_NE(QKGameObjectCreate(&period40, 'A'), nullptr);
    QK_EXPECT_FATAL(QKGameObjectCreate(&period40, 'A'), "Run out of free GameObjects");
}

TEST_F(QKGameObjectTest, SetWorldTimeShiftsEveryDueTime)
{
    QKGameObjectCreateDelayed(&period40, 'A', 10);
    QKGameObjectCreateDelayed(&period40, 'B', 30);
    gWorld.clock.time = 50;
    // The time given becomes the due time of the first object, not the clock. The shift is 1000 -
    // 10 = 990, so 30 becomes 1020 and the clock goes from 50 to 1040.
    QKGameObjectSetWorldTime(&gWorld, 1000);
    EXPECT_EQ(gWorld.head->due, 1000u);
    EXPECT_EQ(gWorld.head->next->due, 1020u);
    EXPECT_EQ(gWorld.clock.time, 1040u);
}

std::string Order(const QKWorld &w)
{
    std::string tags;
    // Dead records still in the list are included too.
    for (QKGameObject *p = w.head; p; p = p->next) tags += Tag(p);
    return tags;
}

uint32_t gCreateDepthSeen = 0;
// Reads the depth from inside the create callback, the one moment at which a raised value can be
// seen.
void SetTagNoteDepth(QKGameObject *o, uint32_t arg)
{
    SetTag(o, arg);
    gCreateDepthSeen = gWorld.createDepth;
}

TEST_F(QKGameObjectTest, CreateBeforeAndAfterStandNextToTheOtherAtItsDueTime)
{
    QKGameObjectClass noting = MakeClass(40);
    noting.create = SetTagNoteDepth;
    QKGameObjectClassRegister(&noting);
    QKGameObject *a = QKGameObjectCreate(&period40, 'A');
    QKGameObject *b = QKGameObjectCreateDelayed(&period40, 'B', 10);
    QKGameObject *c = QKGameObjectCreateDelayed(&period40, 'C', 10);
    QKGameObject *x = QKGameObjectCreateBefore(&noting, 'X', c);
    EXPECT_EQ(gCreateDepthSeen, 0u) << "no depth is raised for the create slot";
    QKGameObject *y = QKGameObjectCreateAfter(&noting, 'Y', a);
    QKGameObjectCreateBefore(&period40, 'H', a);  // before the head: the new head
    QKGameObjectCreateAfter(&period40, 'T', c);   // after the tail
    // Starting from A B C, X goes before C, Y after A, H before A and T after C. Each takes the
    // due time of its neighbour, so the list remains sorted.
    EXPECT_EQ(Order(gWorld), "HAYBXCT");
    EXPECT_EQ(x->due, 10u);
    EXPECT_EQ(y->due, 0u);
    EXPECT_EQ(gWorld.head->due, 0u);

    // An other record not in the list: the new one goes to the end.
    QKGameObject *elsewhere = b;
    QKGameObjectMoveToWorld(elsewhere, &gWorld, &gOther, 5);
    QKGameObjectCreateBefore(&period40, 'E', elsewhere);
    EXPECT_EQ(Order(gWorld), "HAYXCTE");
    EXPECT_EQ(Order(gOther), "B");

    QKGameObjectCreate(&noting, 'N');
    // The same callback as for X and Y, this time reached through an ordinary creation.
    EXPECT_EQ(gCreateDepthSeen, 1u) << "an ordinary creation raises the create depth";
}

TEST_F(QKGameObjectTest, ResetWorldKeepsThePauseCount)
{
    QKGameObjectCreate(&period40, 'A');
    QKGameObjectDestroyAll();
    // Every field is given a value that the reset has to replace, apart from the pause count,
    // which must survive.
    gWorld.clock.paused = 2;
    gWorld.renderOffset = 35;
    gWorld.runDepth = 3;
    gWorld.createDepth = 4;
    gWorld.head = QKGameObjectGetRecord(0);
    clock.Advance(5000);
    gWorld.clock.time = 777;
    QKGameObjectResetWorld(&gWorld);
    EXPECT_EQ(gWorld.clock.paused, 2u);
    EXPECT_EQ(gWorld.clock.time, 0u);
    // The starting render offset: drawing is set 20 ms behind the target time.
    EXPECT_EQ(gWorld.renderOffset, -20);
    EXPECT_EQ(gWorld.runDepth, 0u);
    EXPECT_EQ(gWorld.createDepth, 0u);
    EXPECT_EQ(gWorld.head, nullptr);
}

// ---- classes ---------------------------------------------------------------

TEST_F(QKGameObjectTest, RegisterTakesTheLowestFreeIdAndReusesIt)
{
    QKGameObjectClass b = MakeClass(40), c = MakeClass(40);
    QKGameObjectClassRegister(&b);
    QKGameObjectClassRegister(&c);
    EXPECT_EQ(period40.classId, 0);
    EXPECT_EQ(b.classId, 1);
    EXPECT_EQ(c.classId, 2);
    // Leaves a gap at 1 between two ids in use, which the next registration must fill.
    QKGameObjectClassUnregister(&b);
    EXPECT_EQ(b.classId, QKCLASS_UNREGISTERED);
    EXPECT_EQ(QKGameObjectGetClass(1), nullptr);
    QKGameObjectClassRegister(&b);
    EXPECT_EQ(b.classId, 1);
    QKGameObject *o = QKGameObjectCreate(&c, 'A');
    // The upper half of a handle is the class id.
    EXPECT_EQ(o->handle >> 16, 2u);
}

TEST_F(QKGameObjectTest, SixtyFifthClassIsFatalAndClassZeroSurvives)
{
    // The table keeps addresses, so the vector has its full size from the start and never moves
    // its elements.
    std::vector<QKGameObjectClass> classes(QKGAMEOBJECT_MAX_CLASSES, MakeClass(40));
    for (int i = 0; i < QKGAMEOBJECT_MAX_CLASSES - 1; i++) QKGameObjectClassRegister(&classes[i]);
    // period40 and these 63 fill the 64 places, so the last element is the 65th class.
    QK_EXPECT_FATAL(QKGameObjectClassRegister(&classes.back()), "No free class id");
    EXPECT_EQ(QKGameObjectGetClass(0), &period40);
    EXPECT_EQ(classes.back().classId, QKCLASS_UNREGISTERED);
}

// ---- drawing ---------------------------------------------------------------

std::vector<std::pair<char, uint32_t>> gDrawn;
void LogDraw(QKGameObject *o, uint32_t r) { gDrawn.push_back({Tag(o), r}); }

// A pass draws at target plus offset, held between 100 before and 1000 after the current time and
// never below 0. With target 6000 and current 4000, 5980 is cut to 5000; with 4000 and 4200, 3980
// is raised to 4100.
struct RenderClamp {
    uint32_t target, current;
    int32_t offset;
    uint32_t expect;
};

class QKGameObjectRenderTime : public QKGameObjectTest, public testing::WithParamInterface<RenderClamp> {};

TEST_P(QKGameObjectRenderTime, PassClampsTimedDoesNot)
{
    const RenderClamp &c = GetParam();
    QKGameObjectClass drawn = MakeClass(40, QKGOF_DRAW_PASS0 | QKGOF_DRAW_TIMED);
    drawn.draw = LogDraw;
    QKGameObjectClassRegister(&drawn);
    QKGameObjectCreate(&drawn, 'D');
    gWorld.clock.time = c.target;
    gWorld.renderOffset = c.offset;
    gQKCurrentTime = c.current;
    gDrawn.clear();
    QKGameObjectDrawPass(0);
    ASSERT_EQ(gDrawn.size(), 1u);
    EXPECT_EQ(gDrawn[0].second, c.expect);
    EXPECT_EQ(gQKRenderTime, c.expect);
    QKGameObjectDrawTimed();
    ASSERT_EQ(gDrawn.size(), 2u);
    // No limits apply here, not even at zero: target 10 with offset -20 wraps round to 4294967286.
    EXPECT_EQ(gDrawn[1].second, c.target + uint32_t(c.offset));
}

INSTANTIATE_TEST_SUITE_P(Scheduler, QKGameObjectRenderTime,
                         testing::Values(RenderClamp{10, 0, -20, 0},         // before the start
                                         RenderClamp{6000, 4000, -20, 5000},  // too far ahead
                                         RenderClamp{5000, 4000, -20, 4980},  // in range
                                         RenderClamp{4000, 4200, -20, 4100},  // too far behind
                                         RenderClamp{20, 0, -20, 0}));

TEST_F(QKGameObjectTest, CreateDepthSelectsTheCreatingClassesAndCameraIsSkipped)
{
    QKGameObjectClass withCreating = MakeClass(40, QKGOF_DRAW_PASS0 | QKGOF_DRAW_CREATING);
    QKGameObjectClass plain = MakeClass(40, QKGOF_DRAW_PASS0);
    QKGameObjectClass pass1 = MakeClass(40, QKGOF_DRAW_PASS1);
    for (QKGameObjectClass *c : {&withCreating, &plain, &pass1}) {
        c->draw = LogDraw;
        QKGameObjectClassRegister(c);
    }
    QKGameObjectCreate(&withCreating, 'W');
    QKGameObjectCreate(&plain, 'P');
    QKGameObjectCreate(&pass1, '1');
    QKGameObject *cam = QKGameObjectCreate(&plain, 'C');

    gDrawn.clear();
    QKGameObjectDrawPass(0);
    // W, P and C belong to pass 0; the object of pass 1 is left out.
    EXPECT_EQ(gDrawn.size(), 3u);

    gQKCameraObject = cam;
    gDrawn.clear();
    // While something is being created, a pass draws just the classes with the creating flag,
    // which leaves W.
    gWorld.createDepth = 1;
    QKGameObjectDrawPass(0);
    ASSERT_EQ(gDrawn.size(), 1u);
    EXPECT_EQ(gDrawn[0].first, 'W');
    gWorld.createDepth = 0;

    gDrawn.clear();
    QKGameObjectDrawCamera();
    ASSERT_EQ(gDrawn.size(), 1u);
    EXPECT_EQ(gDrawn[0].first, 'C');
}

uint32_t gTimedPassSeen = 0;
// Notes the timed flag during the draw, as it is cleared again once the pass is over.
void LogDrawTimedFlag(QKGameObject *o, uint32_t r)
{
    gTimedPassSeen = gQKTimedPass;
    LogDraw(o, r);
}

TEST_F(QKGameObjectTest, TimedPassDrawsOnlyItsFlaggedClassesInListOrder)
{
    QKGameObjectClass timed = MakeClass(40, QKGOF_DRAW_TIMED);
    QKGameObjectClass everyPass = MakeClass(40, QKGOF_DRAW_PASS0 | QKGOF_DRAW_PASS1 | QKGOF_DRAW_PASS2 |
                                                    QKGOF_DRAW_CREATING);
    for (QKGameObjectClass *c : {&timed, &everyPass}) {
        c->draw = LogDrawTimedFlag;
        QKGameObjectClassRegister(c);
    }
    QKGameObjectCreateDelayed(&timed, '2', 20);
    QKGameObjectCreate(&everyPass, 'P');
    QKGameObjectCreate(&timed, '1');
    QKGameObject *dead = QKGameObjectCreate(&timed, 'D');
    QKGameObjectDestroy(dead);
    gWorld.clock.time = 3000;
    gQKCurrentTime = 0;  // a pass would clamp to 1000; the timed pass does not
    gDrawn.clear();
    QKGameObjectDrawTimed();
    // Although '2' was made first, it is due at 20 and so comes after '1'. Both get 3000 - 20 =
    // 2980; the dead object and P are passed over.
    EXPECT_EQ(gDrawn, (std::vector<std::pair<char, uint32_t>>{{'1', 2980}, {'2', 2980}}));
    EXPECT_EQ(gTimedPassSeen, 1u);
    EXPECT_EQ(gQKTimedPass, 0u);
    gDrawn.clear();
    QKGameObjectDrawPass(1);
    EXPECT_EQ(gDrawn, (std::vector<std::pair<char, uint32_t>>{{'P', 1000}}));
    EXPECT_EQ(gTimedPassSeen, 0u);
}

// The estimate is rounded to the nearest frame per second, not truncated.
TEST_F(QKGameObjectTest, FrameRateIsRoundedToTheNearest)
{
    // The rate is (span / 2 + 8000) / span in whole numbers. For 5333 that is 10666 / 5333 = 2,
    // and for 5334 it is 10667 / 5334 = 1. A span of 0 is divided as 1.
    struct {
        uint32_t span;  // ms over eight runs
        uint32_t expect;
    } cases[] = {{4800, 2}, {5333, 2}, {5334, 1}, {320, 25}, {330, 24}, {3, 2667}, {0, 8000}};
    for (const auto &c : cases) {
        QKGameObjectInit();  // an empty ring: the span is the time fed
        EXPECT_EQ(QKGameObjectCountFrame(c.span), c.expect) << c.span;
        EXPECT_EQ(gQKFrameRate, c.expect) << c.span;
    }
}

TEST_F(QKGameObjectTest, FrameRateOverTheLastEightRuns)
{
    QKGameObjectSetFrameRateWorld(&gWorld);
    // Nine runs are needed to span eight intervals: 360 - 40 = 320 ms.
    for (uint32_t t = 40; t <= 40 * 9; t += 40) RunTo(t);
    EXPECT_EQ(gQKFrameRate, 25u);  // (160 + 8000) / 320
    // The same target as eight runs before: the divisor becomes 1.
    for (int i = 0; i < 8; i++) QKGameObjectCountFrame(5000);
    // The eight calls above fill the ring with 5000, so the span is now 0.
    EXPECT_EQ(QKGameObjectCountFrame(5000), 8000u);
}

}  // namespace
