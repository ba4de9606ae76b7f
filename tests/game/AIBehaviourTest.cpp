// The behaviour framework: node lists and the pool, the car hooks, the
// half-field schedule of the AIBUpdate object and the AI state record.
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/shell/Language.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "tests/support/FileBytes.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Gives each test loaded tuning, no stub cars, no replay and one zeroed behaviour state that
// belongs to no car. The base fixture is set up first and torn down last, with the AI parts inside
// it. The node pool is shared by all states, so a test that counts free nodes also counts what
// other states hold.
class AIBehaviourTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        AIBInit();
        AIBLoadTuning();
        AICarStubClear();
        gReplayState = 0;
        mState = std::make_unique<AIBState>();
        // Zero bytes mean an empty list, no cached nodes and no flags. The cast to a void pointer
        // avoids the compiler's warning about clearing a class type with memset.
        std::memset(static_cast<void *>(mState.get()), 0, sizeof(AIBState));
    }
    void TearDown() override
    {
        AICarStubClear();
        AIBFreeTuning();
        GameDataRoot::TearDown();
    }
    // A state that runs its lists on its own, outside any car.
    AIBState *S() { return mState.get(); }
    // Reads priorities by following the next links from the head, so the result shows the real
    // list order and not a sorted copy.
    std::vector<float> Priorities(const AIBState *s)
    {
        std::vector<float> out;
        for (const BehaviourNode *n = s->head; n; n = n->next) out.push_back(n->priority);
        return out;
    }
    // Reserves room for the largest record plus 64 spare bytes, then cuts the buffer to the size
    // the save returns. The 0xEE filling makes a byte that was counted but not written stand out,
    // where a zeroed buffer would hide it.
    Bytes Save(const AIBState *s)
    {
        Bytes b(AIBStateRecordBytes(AIB_STATE_MAX_NODES) + 64, 0xEE);
        b.resize(AIBSaveState(s, b.data()));
        return b;
    }
    std::unique_ptr<AIBState> mState;
};

TEST_F(AIBehaviourTest, EqualPrioritiesKeepTheOrderTheyWereAddedIn)
{
    BehaviourNode *first = AIBAddBehaviour(S(), BT_GAP_KEEP, 2, 0.4f);
    AIBAddBehaviour(S(), BT_DEFEND, 1, 0.9f);
    BehaviourNode *second = AIBAddBehaviour(S(), BT_GAP_KEEP, 2, 0.4f);
    AIBAddBehaviour(S(), BT_OVERTAKE, 3, 0.5f);
    EXPECT_EQ(Priorities(S()), (std::vector<float>{0.9f, 0.5f, 0.4f, 0.4f}));
    EXPECT_EQ(S()->head->next->next, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(first->flags, BN_ACTIVE);
    EXPECT_EQ(first->placement, 0.0f);
}

// The slots are shortcuts into the same list, so removing a node must also clear a slot that
// points to it. The other slots must stay as they are, since their nodes are still linked.
TEST_F(AIBehaviourTest, RemovingTheHeadOrACachedNodeTouchesOnlyWhatNamesIt)
{
    BehaviourNode *a = AIBAddBehaviour(S(), BT_OVERTAKE, 3, 0.9f);
    BehaviourNode *b = AIBAddBehaviour(S(), BT_LANE_CHOICE, 1, 0.5f);
    BehaviourNode *c = AIBAddBehaviour(S(), BT_YIELD_BEHIND, 2, 0.1f);
    S()->slots[AIB_SLOT_OVERTAKE] = a;
    S()->slots[AIB_SLOT_LANE_CHOICE] = b;
    S()->slots[AIB_SLOT_COMMON_YIELD] = c;
    const uint32_t freeBefore = AIBFreeNodeCount();

    AIBRemoveBehaviour(S(), a);
    EXPECT_EQ(S()->head, b);
    EXPECT_EQ(S()->slots[AIB_SLOT_OVERTAKE], nullptr);
    EXPECT_EQ(S()->slots[AIB_SLOT_LANE_CHOICE], b);
    EXPECT_EQ(S()->slots[AIB_SLOT_COMMON_YIELD], c);
    // The node is pool storage, so its pointer can still be read after the removal; the type is
    // what marks it as free.
    EXPECT_EQ(a->type, BT_FREE);
    EXPECT_EQ(AIBFreeNodeCount(), freeBefore + 1);

    // A node named by two slots: only the first slot in the removal order (the
    // speed-limit slot before the path-follow slot) is cleared.
    S()->slots[AIB_SLOT_PATH_FOLLOW] = c;
    S()->slots[AIB_SLOT_SPEED_LIMIT] = c;
    AIBRemoveBehaviour(S(), c);
    EXPECT_EQ(S()->slots[AIB_SLOT_SPEED_LIMIT], nullptr);
    EXPECT_EQ(S()->slots[AIB_SLOT_PATH_FOLLOW], c);
    // This slot has named the node since the start of the test, and it keeps the pointer even
    // though the node is back in the pool. Code that shares a node between slots can't count on
    // removal to clear them all.
    EXPECT_EQ(S()->slots[AIB_SLOT_COMMON_YIELD], c);
}

TEST_F(AIBehaviourTest, The385thNodeAndAForeignNodeAreFatal)
{
    AIBState other{};
    // Even numbers go to the other state and odd ones to the fixture's, 192 each, so the limit of
    // 384 is shown to hold for the pool as a whole and not for one list.
    for (int i = 0; i < 384; i++) ASSERT_NE(AIBAddBehaviour(i % 2 ? S() : &other, BT_NONE, 1, float(i)), nullptr);
    EXPECT_EQ(AIBFreeNodeCount(), 0u);
    QK_EXPECT_FATAL(AIBAddBehaviour(S(), BT_NONE, 1, 0.0f), "File AIBehaviour, Line 1732");
    // The node is live but sits in another state's list. Removal has to find it in the list it was
    // given, and the length check below shows that its real owner kept all 192.
    QK_EXPECT_FATAL(AIBRemoveBehaviour(S(), other.head), "File AIBehaviour, Line 1818");
    EXPECT_EQ(AIBListLength(&other), 192u);
    AIBState empty{};
    QK_EXPECT_FATAL(AIBRemoveBehaviour(&empty, S()->head), "Line 1818");
}

TEST_F(AIBehaviourTest, BestCandidateWaitTimerAndWideBand)
{
    AIBBestReset();
    AIBBestOffer(5.0f, 0.2f);
    // An equal score doesn't replace the leader, so 5.0 stays the best value, yet the offer is
    // still counted.
    AIBBestOffer(7.0f, 0.2f);
    float v, s;
    AIBBestGet(&v, &s);
    EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(s, 0.2f);
    EXPECT_EQ(AIBBestCount(), 2u);
    // A score of -3.0 loses to 0.2, and 0.3 then beats it, so the best value goes from 5.0
    // straight to 9.0.
    AIBBestOffer(-1.0f, -3.0f);
    AIBBestOffer(9.0f, 0.3f);
    AIBBestGet(&v, &s);
    EXPECT_EQ(v, 9.0f);

    // A counter of zero isn't enough to report expiry: the timer must first have been set. The
    // same zero gives 0 here and 1 after the call to AIBSetWaitTimer.
    S()->waitCounter = 0;
    EXPECT_EQ(AIBWaitTimerExpired(S()), 0u);
    AIBSetWaitTimer(S(), 2);
    EXPECT_EQ(AIBWaitTimerExpired(S()), 0u);
    S()->waitCounter = 0;
    EXPECT_EQ(AIBWaitTimerExpired(S()), 1u);

    struct Case {
        uint8_t line, previous, mode;
        uint32_t flags, wide;
    } cases[] = {
        {8, 0, 0, 0, 1},       {10, 0, 0, 0, 1},     {7, 0, 0, 0, 0},          {0, 9, 0, 0x40, 1},
        {0, 9, 0, 0x80, 0},    {0, 0, 6, 0, 1},      {0, 0, 8, 0, 1},          {0, 0, 5, 0x80000, 1},
        {0, 0, 5, 0, 0},       {0, 0, 4, 0x80000, 0}, {0, 0, 0, 0x40000, 1},  {255, 255, 255, 0, 0},
    };
    for (const Case &c : cases) {
        AIBState st{};
        st.line = c.line, st.previousLine = c.previous, st.mode = c.mode, st.flags = c.flags;
        EXPECT_EQ(AIBUsesWideBand(&st), c.wide) << int(c.line) << " " << int(c.previous) << " " << int(c.mode);
    }
}

// A team record of the given skill (word 6).
SeasonTeamRecord Team(float skill)
{
    SeasonTeamRecord t{};
    t.strength = skill;
    return t;
}

TEST_F(AIBehaviourTest, TheDefaultLineFollowsTheDriversSkill)
{
    struct Case {
        uint32_t teamIndex;
        float skill;
        uint8_t line;
    } cases[] = {
        {5, 1.0f, 0}, {6, 0.8f, 0}, {7, 0.75f, 1}, {8, 0.5f, 2}, {9, 0.3f, 2}, {10, 0.1f, 3}, {11, 0.0f, 3},
        {12, 2.5f, 0}, {13, -4.0f, 3}, {14, std::numeric_limits<float>::quiet_NaN(), 3},
        {15, std::numeric_limits<float>::infinity(), 0}, {0, 1.0f, 5}, {3, 0.0f, 5},
    };
    std::vector<SeasonTeamRecord> teams;
    // All records are added before their addresses are taken below, because a growing vector may
    // move its elements and leave the driver slots with stale pointers.
    for (const Case &c : cases) teams.push_back(Team(c.skill));
    for (size_t i = 0; i < std::size(cases); i++) {
        const QKObjectHandle car = 0x100 + uint32_t(i);
        ASSERT_TRUE(AICarStubAdd(car, int32_t(i), cases[i].teamIndex));
        // Must come before AIBCarInit, which picks the default line from the skill in this record.
        gDriverSlots[int32_t(i)].team = &teams[i];
        AIBCarInit(CarGetAIBState(car), car);
        EXPECT_EQ(CarGetAIBState(car)->defaultLine, cases[i].line) << cases[i].skill;
        EXPECT_EQ(CarGetAIBState(car)->line, cases[i].line);
        // The driver slots are global and the records are local to this test, so the pointer must
        // not outlive them.
        gDriverSlots[int32_t(i)].team = nullptr;
    }
    SeasonTeamRecord values{};
    // The three values are read back by number: 9 is defence, 8 is gapKeeping and 7 is teamValue.
    // NaN and negative values come out as 0, and a value inside the range is returned unchanged.
    values.defence = std::numeric_limits<float>::quiet_NaN();
    values.gapKeeping = -0.5f;
    values.teamValue = 0.25f;
    EXPECT_EQ(AIBDriverValue(&values, 9), 0.0f);
    EXPECT_EQ(AIBDriverValue(&values, 8), 0.0f);
    EXPECT_EQ(AIBDriverValue(&values, 7), 0.25f);
}

// Gives the fields values that differ from what a reset writes, so that a field that was reset and
// one that was left alone can be told apart afterwards.
TEST_F(AIBehaviourTest, ResetClearsTheListAndKeepsWhatItMustKeep)
{
    const QKObjectHandle car = 0x200;
    ASSERT_TRUE(AICarStubAdd(car, 0, 6));
    AIBState *s = CarGetAIBState(car);
    AIBCarInit(s, car);
    // The reset enters the current mode again, which may add that mode's behaviours. Mode 4 adds
    // none, so the pool can be expected to be completely full afterwards.
    s->mode = 4;
    s->flags = 0xFFFFFFFFu;
    s->flags2 = 0x07;
    s->field3 = 0.7f, s->slotMask = 0x103, s->pitShift = 0.25f, s->setModeTime = 1234;
    s->changeBudget = 0.1f, s->placement = 0.3f, s->lateralTarget = 0.5f, s->lastLateralError = 0.2f;
    s->second = s->third = 0x10005;
    s->spare = 9, s->blendLength = 10, s->blendProgress = 3, s->holdCountdown = 4;
    AISupportBoundsAdd(&s->bounds, BOUNDS_LIMIT_LOW, -0.5f, QK_NO_OBJECT, 1);
    s->slots[AIB_SLOT_OVERTAKE] = AIBAddBehaviour(s, BT_OVERTAKE, 3, 0.5f);
    AIBAddBehaviour(s, BT_DEFEND, 1, 0.2f);
    // Puts the car in the formation queue behind the present tail, so that the reset has a
    // membership to end.
    CarSetFlags(car, 0x80000), AIBFormationInsertBehind(car, AIBFormationGetTail());
    const uint32_t freeBefore = AIBFreeNodeCount();

    // The mode's start time is taken from this clock during the reset; the 1234 stored above must
    // give way to 5000.
    gQKCurrentTime = 5000;
    AIBReset(s);
    EXPECT_EQ(s->head, nullptr);
    EXPECT_GE(AIBFreeNodeCount(), freeBefore + 2);
    EXPECT_EQ(AIBFreeNodeCount(), 384u) << "mode 4 has no behaviours";
    EXPECT_EQ(s->slots[AIB_SLOT_OVERTAKE], nullptr);
    // Of 32 set bits only 0x20000000 survives. It says which half of the field the car thinks
    // with, so a reset doesn't move the car to the other half.
    EXPECT_EQ(s->flags, 0x20000000u);
    EXPECT_EQ(s->flags2 & 0x04, 0) << "the pit chain is left";
    EXPECT_EQ(s->flags2 & 0x02, 0) << "the pit chain is not wanted in mode 4";
    EXPECT_EQ(s->flags2 & 0x01, 0x01) << "the second flag byte is otherwise kept";
    EXPECT_EQ(s->field3, 0.7f);
    EXPECT_EQ(s->slotMask, 0x103);
    EXPECT_EQ(s->pitShift, 0.25f);
    EXPECT_EQ(s->mode, 4) << "the car re-enters its mode";
    EXPECT_EQ(s->setModeTime, 5000u);
    EXPECT_EQ(s->changeBudget, 2.0f);
    EXPECT_EQ(s->placement, 1.0f);
    EXPECT_EQ(s->lateralTarget, 0.0f);
    EXPECT_EQ(s->lastLateralError, 0.0f);
    EXPECT_EQ(s->second, QK_NO_OBJECT);
    EXPECT_EQ(s->third, QK_NO_OBJECT);
    EXPECT_EQ(s->spare, 0);
    EXPECT_EQ(s->blendLength + s->blendProgress + s->holdCountdown, 0);
    EXPECT_EQ(AISupportBoundsFlags(&s->bounds), 0u);
    EXPECT_EQ(AIBFormationIsInQueue(car), 0u);
    EXPECT_EQ(s->decision.car, car);
    EXPECT_EQ(s->decision.flags, 5);

    // During a replay seek the formation queue is left alone.
    CarSetFlags(car, 0x80000), AIBFormationInsertBehind(car, AIBFormationGetTail());
    gReplayState = REPLAY_SEEKING;
    AIBReset(s);
    EXPECT_EQ(AIBFormationIsInQueue(car), 1u);
    gReplayState = 0;
    // Released: a car without physics stays in the queue.
    CarSetFlags(car, CAR_FLAG_NO_PHYSICS);
    AIBAddBehaviour(s, BT_DEFEND, 1, 0.2f);
    AIBCarRelease(s);
    EXPECT_EQ(s->head, nullptr);
    EXPECT_EQ(AIBFormationGetIndex(car), 0) << "no membership is reported for it, but it keeps its place";
}

// ------------------------------------------------------------------ the schedule

class AIBUpdateTest : public AIBehaviourTest {
protected:
    // Adds what the schedule needs on top of the base fixture: an object system with a selected
    // world, the update class, and a demo season that supplies the team records. The world must be
    // selected before a test creates objects, and the season installed before AddCar asks for a
    // team.
    void SetUp() override
    {
        AIBehaviourTest::SetUp();
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        std::memset(&mWorld, 0, sizeof(mWorld));
        QKGameObjectResetWorld(&mWorld);
        QKGameObjectSelectWorld(&mWorld);
        QKGameObjectClassRegister(&gAIBUpdateClass);
        gActiveCount = 0;
        LanguageLoad();
        Bytes season = SeasonBuildDemo('A').bytes;
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(season.size()), 0);
        // The season is built in an ordinary vector but installed by memory handle, so its bytes
        // are copied into an engine block first.
        std::memcpy(QKMemoryGetPointer(handle), season.data(), season.size());
        char error[256] = "";
        ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\2002_A.bsd", SeasonDemoTextureCount(), error,
                                       sizeof(error)))
            << error;
        std::snprintf(gTrackName, sizeof(gTrackName), "%s", "Tracks\\Texas");
    }
    // Objects go before their class is unregistered, and the team pointers are cleared before the
    // season they point into is shut down. The base teardown comes last because the base setup
    // came first.
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gAIBUpdateClass);
        for (int32_t i = 0; i < int32_t(GAMECONTROL_SLOTS); i++) gDriverSlots[i].team = nullptr;
        gActiveCount = 0;
        SeasonShutdown();
        LanguageFree();
        AIBehaviourTest::TearDown();
    }
    // A car of a demo field team in the next driver slot, made now.
    QKObjectHandle AddCar()
    {
        const int32_t slot = gActiveCount;
        const QKObjectHandle car = 0x7000 + uint32_t(slot);
        EXPECT_TRUE(AICarStubAdd(car, slot, uint32_t(5 + slot)));
        gDriverSlots[slot].team = SeasonTeam(uint32_t(5 + slot % 16));
        gDriverSlots[slot].index = slot;
        gDriverSlots[slot].carObject = car;
        gActiveSlots[gActiveCount++] = slot;
        AIBCarInit(CarGetAIBState(car), car);
        return car;
    }
    // Counts the AI's visits of a car: each visit's procedure update ticks
    // the car's hold countdown by 1 ms (race options 0x20 and 0x40).
    static void CountVisits(QKObjectHandle c)
    {
        RaceProcedure *p = CarGetRaceProcedure(c);
        ASSERT_NE(p, nullptr);
        p->car = c;
        CarGetRecord(c)->trackNode = 0;
        // Starts at 1000 seconds, far more than the tests use up at 1 ms a visit.
        RaceCountdownArm(&p->holdCountdown, RaceProcedureHoldTick, 1000.0f, 65535, 1.0f);
    }
    // Turns the time used up into a count: 999997 ms left means 3 visits. Whole numbers of this
    // size are exact in a float, so the subtraction loses nothing.
    static uint32_t Visits(QKObjectHandle c)
    {
        return uint32_t(1000000.0f - CarGetRaceProcedure(c)->holdCountdown.remainingMs);
    }
    // Jumps straight to the given time and runs the objects once. Callers step by 20 ms, the
    // update class's period, to get one tick for each call.
    void RunTo(uint32_t t)
    {
        mWorld.clock.time = t;
        QKGameObjectSelectWorld(&mWorld);
        QKGameObjectRun();
    }
    QKWorld mWorld;
};

TEST_F(AIBUpdateTest, TwentyCarsEachThinkOncePer40ms)
{
    std::vector<QKObjectHandle> cars;
    QKGameObject *update = QKGameObjectCreate(&gAIBUpdateClass, 0);
    ASSERT_EQ(AIBUpdateObject(), update);
    for (int i = 0; i < 10; i++) cars.push_back(AddCar());  // half flag 0
    // This tick serves half 0 and turns the flag to 1, so the ten cars made next fall in the other
    // half. It comes before counting starts and adds no visits.
    RunTo(0);
    for (int i = 0; i < 10; i++) cars.push_back(AddCar());  // half flag 1

    gRaceOptions[0] = 0x60;
    for (QKObjectHandle c : cars) CountVisits(c);
    std::vector<uint32_t> lines(4, 0);
    for (QKObjectHandle c : cars) {
        ASSERT_LE(CarGetAIBState(c)->defaultLine, 3);
        lines[CarGetAIBState(c)->defaultLine]++;
    }
    // Checks that the demo field is mixed, with at least one driver on each of the four default
    // lines.
    for (uint32_t l = 0; l < 4; l++) EXPECT_GT(lines[l], 0u) << "demo drivers on line " << l;

    for (uint32_t t = 20; t < 400; t += 20) {
        RunTo(t);
        for (size_t i = 0; i < cars.size(); i++) {
            // From the tick at 20: the first half's cars at 40, 80, ...
            EXPECT_EQ(Visits(cars[i]), i < 10 ? t / 40 : (t + 20) / 40) << "car " << i << " at " << t;
        }
    }
    gRaceOptions[0] = 3;
    AIBUpdateCountTick();
    // The counter rises with AIBUpdateCountTick: one call gives 1, so the twenty ticks before it
    // left nothing in the counter.
    EXPECT_EQ(reinterpret_cast<AIBUpdateData *>(update->data)->thinks, 1u);
    QKGameObjectDestroy(update);
    EXPECT_EQ(AIBUpdateObject(), nullptr);
}

TEST_F(AIBUpdateTest, ACarMadeWhileTheHalfFlagIsOneThinksInThoseTicks)
{
    const QKObjectHandle early = AddCar();
    QKGameObject *update = QKGameObjectCreate(&gAIBUpdateClass, 0);
    RunTo(0);  // the tick of half 0; the flag is 1 now
    ASSERT_EQ(reinterpret_cast<AIBUpdateData *>(update->data)->half, 1u);
    const QKObjectHandle late = AddCar();
    EXPECT_EQ(CarGetAIBState(late)->flags & 0x20000000u, 0x20000000u);
    gRaceOptions[0] = 0x60;
    CountVisits(early);
    CountVisits(late);

    // The expected numbers are totals since counting began, not visits in this tick.
    auto expectTick = [&](uint32_t t, uint32_t earlyThinks, uint32_t lateThinks) {
        RunTo(t);
        EXPECT_EQ(Visits(early), earlyThinks) << t;
        EXPECT_EQ(Visits(late), lateThinks) << t;
    };
    expectTick(20, 0, 1);
    expectTick(40, 1, 1);
    // Both cars are reset while the flag is 1, just after the tick at 40. The early car still
    // waits until 80 and the late one still runs at 60, so a reset keeps the half a car has and
    // doesn't take the current one.
    AIBReset(CarGetAIBState(late));
    AIBReset(CarGetAIBState(early));
    expectTick(60, 1, 2);
    expectTick(80, 2, 2);
    gRaceOptions[0] = 3;
}

TEST_F(AIBUpdateTest, TheObjectSavesAndRestoresItsHalfFlagAndCounter)
{
    QKGameObject *update = QKGameObjectCreate(&gAIBUpdateClass, 0);
    // Moves the half flag off its starting value of 0, so that the 1 found after loading can only
    // have come from the record.
    RunTo(0);
    AIBUpdateCountTick();
    AIBUpdateCountTick();
    uint8_t rec[8];
    ASSERT_EQ(gAIBUpdateClass.save(update, rec), 8u);
    EXPECT_EQ(GetU32(Bytes(rec, rec + 8), 0), 1u);
    EXPECT_EQ(GetU32(Bytes(rec, rec + 8), 4), 2u);
    QKGameObjectDestroy(update);
    QKGameObject *again = QKGameObjectCreate(&gAIBUpdateClass, 0);
    gAIBUpdateClass.load(again, rec, 8);
    EXPECT_EQ(AIBUpdateObject(), again);
    EXPECT_EQ(reinterpret_cast<AIBUpdateData *>(again->data)->half, 1u);
    EXPECT_EQ(gAIBUpdateClass.loadSize, 8u);
    EXPECT_EQ(gAIBUpdateClass.period, 20u);
    EXPECT_STREQ(gAIBUpdateClass.name, "AIBUpdate");
}

// ------------------------------------------------------------------ the state record

// A state of n nodes whose types start at typeBase, every field set apart,
// the cache slots naming the first nodes. Handles are none, as a record
// loaded outside a snapshot restore remaps every handle to none.
void Fill(AIBState *s, uint32_t n, uint32_t typeBase)
{
    s->flags = 0x20000105u, s->flags2 = 0x03;
    s->mode = 3, s->spare = 7, s->line = 2, s->previousLine = 1, s->defaultLine = 2, s->formationFlags = 0x12;
    // The progress must not exceed the length, or the record check refuses the state.
    s->blendLength = 10, s->blendProgress = 4, s->waitCounter = 6, s->holdCountdown = 2, s->slotMask = 0x103;
    s->second = s->third = QK_NO_OBJECT;
    // These values are sums of powers of two and so exact in a float, which lets the offset test
    // compare them with plain equality.
    s->blendStart = 0.25f, s->blendEnd = 0.5f, s->field3 = 0.75f, s->lateralWeight = 0.125f;
    s->placement = 0.875f, s->smoothedTarget = -0.0625f, s->lateralTarget = 0.1875f, s->speedTarget = 1234.5f;
    s->speedWeight = 0.375f, s->changeBudget = 1.5f, s->previousLateralTarget = -0.3125f, s->pitShift = 0.0078125f;
    s->setModeTime = 987654u, s->lastLateralError = 0.015625f;
    AISupportBoundsClear(&s->bounds);
    // Unused bounds are saved as well. A zero handle in one of them would be remapped on loading,
    // and the second save would then differ from the first.
    for (LateralBound &r : s->bounds.records) r.car = QK_NO_OBJECT;
    AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_LOW, -0.5f, QK_NO_OBJECT, 3);
    AISupportBoundsAdd(&s->bounds, BOUNDS_AHEAD_HIGH, 0.625f, QK_NO_OBJECT, 4);
    AIStateInitBlock(&s->decision, QK_NO_OBJECT);
    s->decision.factors[1] = 0.5f;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t type = uint8_t((typeBase + i) % BT_TYPES);
        // Node 4 repeats node 3's arithmetic, so both priorities are the same down to the last
        // bit. The tie shows whether loading keeps the order of equals.
        const float priority = i == 4 ? 1.0f - 0.1f * 3.0f : 1.0f - 0.1f * float(i);  // nodes 3 and 4 tie
        // The result mask cycles through 1, 2 and 3; the record check refuses 0 and 4.
        BehaviourNode *node = AIBAddBehaviour(s, type, uint8_t(1 + i % 3), priority);
        node->flags = uint8_t(BN_ACTIVE | (i % 4));
        node->lateralTarget = 0.01f * float(i), node->speedTarget = 100.0f * float(i);
        node->lateralWeight = 0.5f, node->speedWeight = 0.25f, node->placement = 0.9f;
        // Gives each word of each node its own value, so a swapped or shifted parameter shows up.
        for (uint32_t k = 0; k < 4; k++) node->params[k] = 0x01020304u * (i + 1) + k;
        // These types keep byte offsets into the tuning words, which the check tests on loading.
        // Offset 24 is word 6 and 148 is accepted as word 37, while 152 and the uneven 6 are
        // refused.
        if (type == BT_PATH_FOLLOW) node->params[0] = 8, node->params[1] = 12;
        if (type == BT_LANE_CHOICE) node->params[1] = 24, node->params[2] = 28, node->params[3] = 148;
        if (type == BT_FORMATION_FOLLOW || type == BT_FOLLOW_CAR) node->params[0] = QK_NO_OBJECT;
    }
    uint32_t i = 0;
    // Slots are filled from 1, so slot 1 names the head and slot 2 the node after it. Slots beyond
    // the list keep the null the caller gave them.
    for (BehaviourNode *node = s->head; node && i < AIB_SLOTS; node = node->next, i++) s->slots[i + 1] = node;
}

TEST_F(AIBehaviourTest, SaveLoadSaveIsByteIdenticalForEveryTypeAndLength)
{
    for (uint32_t n = 0; n <= 9; n++) {
        for (uint32_t base = 0; base < BT_TYPES; base++) {
            AIBState a{}, b{};
            Fill(&a, n, base);
            const Bytes first = Save(&a);
            // A record is 312 bytes plus 44 for each node, so nine nodes take 708.
            ASSERT_EQ(first.size(), 312u + 44u * n);
            EXPECT_EQ(first[4] | first[5] << 8, int(n));
            ASSERT_EQ(AIBLoadState(&b, first.data(), uint32_t(first.size())), first.size()) << n << " " << base;
            EXPECT_EQ(Save(&b), first) << n << " nodes from type " << base;
            EXPECT_EQ(Priorities(&b), Priorities(&a));
            for (uint32_t slot = 1; slot <= AIB_SLOTS; slot++)
                EXPECT_EQ(b.slots[slot] == nullptr, a.slots[slot] == nullptr) << slot;
            // One starting type uses 90 nodes over all lengths, so without these releases the pool
            // of 384 would run dry at the fifth type.
            AIBCarRelease(&a);
            AIBCarRelease(&b);
        }
    }
    EXPECT_EQ(AIBFreeNodeCount(), 384u);
}

TEST_F(AIBehaviourTest, TheRecordHoldsEachFieldAtItsOffset)
{
    AIBState s{};
    Fill(&s, 1, BT_LANE_CHOICE);
    s.second = 0x00030011u, s.third = 0x00030022u;
    // Fill put the only node in slot 1. Moving it to the common-yield slot lets one record show
    // both an empty slot, stored as 255, and a used one, stored as the node's index 0.
    s.slots[AIB_SLOT_SPEED_LIMIT] = nullptr;
    s.slots[AIB_SLOT_COMMON_YIELD] = s.head;
    s.slots[AIB_SLOT_PATH_FOLLOW] = nullptr;
    const Bytes r = Save(&s);
    ASSERT_EQ(r.size(), 356u);
    // Copies the bits into a float with memcpy, since reading them through a cast pointer would
    // break the language's aliasing rules.
    auto f32 = [&](size_t at) {
        const uint32_t u = GetU32(r, at);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    auto u16 = [&](size_t at) { return uint32_t(r.at(at) | r.at(at + 1) << 8); };
    EXPECT_EQ(GetU32(r, 0), 0x20000105u);
    EXPECT_EQ(u16(4), 1u);
    EXPECT_EQ(r[6], 3);
    EXPECT_EQ(r[7], 7);
    EXPECT_EQ(r[8], 2);
    EXPECT_EQ(r[9], 1);
    EXPECT_EQ(u16(10), 10u);
    EXPECT_EQ(u16(12), 4u);
    EXPECT_EQ(u16(14), 6u);
    EXPECT_EQ(r[16], 255) << "slot 2";
    EXPECT_EQ(r[17], 255) << "slot 1";
    EXPECT_EQ(r[21], 2);
    EXPECT_EQ(r[26], 0x12);
    EXPECT_EQ(r[27], 0) << "slot 10 names node 0";
    EXPECT_EQ(GetU32(r, 28), 0x00030011u);
    EXPECT_EQ(f32(32), 0.25f);
    EXPECT_EQ(f32(36), 0.5f);
    EXPECT_EQ(f32(40), 0.75f);
    EXPECT_EQ(f32(44), 0.125f);
    EXPECT_EQ(f32(48), 0.875f);
    EXPECT_EQ(f32(52), -0.0625f);
    EXPECT_EQ(f32(56), 0.1875f);
    EXPECT_EQ(f32(60), 1234.5f);
    EXPECT_EQ(f32(64), 0.375f);
    EXPECT_EQ(f32(68), 1.5f);
    EXPECT_EQ(f32(72), -0.3125f);
    EXPECT_EQ(GetU32(r, 76), 0x00030022u);
    EXPECT_EQ(f32(80), 0.0078125f);
    EXPECT_EQ(GetU32(r, 84), 987654u);
    EXPECT_EQ(f32(88), 0.015625f);
    EXPECT_EQ(r[92], 2);
    EXPECT_EQ(r[93], 3);
    EXPECT_EQ(u16(94), 0x103u);
    // One bit for each bound in use: record 3 sets bit 2 and record 10 sets bit 9, which together
    // make 0x204.
    EXPECT_EQ(GetU32(r, 96), 0x204u) << "bounds flag word";
    // The bounds start at 96 with a 16-byte header, followed by 16 bytes for each record. Record 3
    // has index 2 and so lies at 144, with its handle 4 bytes in and its source byte 8 bytes in.
    EXPECT_EQ(f32(96 + 16 + 16 * 2), -0.5f) << "record 3: the corridor's lower limit";
    EXPECT_EQ(GetU32(r, 96 + 16 + 16 * 2 + 4), QK_NO_OBJECT);
    EXPECT_EQ(r[96 + 16 + 16 * 2 + 8], 3);
    EXPECT_EQ(f32(96 + 16 + 16 * 9), 0.625f) << "record 10: the upper limit ahead";
    // The node: type, flags, mask, a zero byte, then results and parameters.
    EXPECT_EQ(r[272], BT_LANE_CHOICE);
    EXPECT_EQ(r[273], BN_ACTIVE);
    EXPECT_EQ(r[274], 1);
    EXPECT_EQ(r[275], 0);
    EXPECT_EQ(f32(276), 0.0f);
    EXPECT_EQ(f32(284), 1.0f) << "priority";
    EXPECT_EQ(f32(288), 0.5f);
    EXPECT_EQ(f32(292), 0.25f);
    EXPECT_EQ(f32(296), 0.9f);
    EXPECT_EQ(GetU32(r, 300), 0x01020304u);
    EXPECT_EQ(GetU32(r, 304), 24u) << "tuning word 6 by its byte offset";
    EXPECT_EQ(GetU32(r, 308), 28u);
    EXPECT_EQ(GetU32(r, 312), 148u);
    // Then the decision block: handle, flag word, F1 to F5.
    EXPECT_EQ(GetU32(r, 316), QK_NO_OBJECT);
    EXPECT_EQ(GetU32(r, 320), 5u);
    EXPECT_EQ(f32(328), 0.5f);
}

TEST_F(AIBehaviourTest, ParametersATypeDoesNotUseAreNotSaved)
{
    // A clear bit means that the byte must be saved as zero. 0x000D drops byte 29 of the node,
    // 0xFFF3 drops bytes 30 and 31, and 0xFFFF keeps all four parameters.
    struct Case {
        uint8_t type;
        uint16_t kept;  // bit i: byte 28 + i
    } cases[] = {{0, 0x00FF}, {1, 0x000D}, {6, 0}, {7, 0}, {9, 0x03FF}, {10, 0}, {11, 0xFFF3}, {12, 0}, {4, 0xFFFF}};
    for (const Case &c : cases) {
        AIBState s{};
        BehaviourNode *node = AIBAddBehaviour(&s, c.type, 1, 0.5f);
        for (uint32_t &p : node->params) p = 0xA5A5A5A5u;
        const Bytes r = Save(&s);
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(r.at(272 + 28 + i), c.kept & (1u << i) ? 0xA5 : 0) << "type " << int(c.type) << " byte " << 28 + i;
        AIBCarRelease(&s);
    }
}

// The same node type can sit in either yield slot, so the type can't tell which slot to restore.
// The slot's own saved index has to decide, and 255 must empty a slot that held something before.
TEST_F(AIBehaviourTest, AnEmptyCommonYieldSlotRestoresEmpty)
{
    AIBState a{}, b{};
    Fill(&a, 0, 0);
    BehaviourNode *yield = AIBAddBehaviour(&a, BT_YIELD_BEHIND, 2, 0.3f);
    a.slots[AIB_SLOT_MODE_YIELD] = yield;
    const Bytes r = Save(&a);
    EXPECT_EQ(r[27], 255);
    EXPECT_EQ(r[25], 0);
    b.slots[AIB_SLOT_COMMON_YIELD] = reinterpret_cast<BehaviourNode *>(&a);  // stale, must go
    ASSERT_EQ(AIBLoadState(&b, r.data(), uint32_t(r.size())), r.size());
    EXPECT_EQ(b.slots[AIB_SLOT_COMMON_YIELD], nullptr);
    ASSERT_NE(b.slots[AIB_SLOT_MODE_YIELD], nullptr);
    EXPECT_EQ(b.slots[AIB_SLOT_MODE_YIELD]->type, BT_YIELD_BEHIND);
    AIBCarRelease(&a);
    AIBCarRelease(&b);
}

TEST_F(AIBehaviourTest, DamagedRecordsAreRefusedNamingTheFieldAndLeaveTheCarAlone)
{
    AIBState good{};
    Fill(&good, 3, BT_PATH_FOLLOW);  // types 2, 3, 4
    const Bytes base = Save(&good);
    struct Case {
        const char *field;
        void (*damage)(Bytes &);
    };
    // Static storage lets the lambdas below use it without a capture, and only lambdas without
    // captures convert to plain function pointers.
    static const float sNan = std::numeric_limits<float>::quiet_NaN();
    // Each case damages one field of a three-node record. Nodes start at 272, 316 and 360 and the
    // decision block at 404. The limits follow from the base record: a progress of 11 passes the
    // length of 10, a slot index of 3 passes the last node, 2, and a count of 4 asks for more
    // bytes than there are.
    const Case cases[] = {
        {"length", [](Bytes &b) { b.resize(271); }},
        {"node count (above 9)", [](Bytes &b) { PutU16(b, 4, 10); }},
        {"node count (past the record's length)", [](Bytes &b) { PutU16(b, 4, 4); }},
        {"node count (past the record's length)", [](Bytes &b) { b.pop_back(); }},
        {"AIMode", [](Bytes &b) { b[6] = 16; }},
        {"current AI line", [](Bytes &b) { b[8] = 11; }},
        {"previous AI line", [](Bytes &b) { b[9] = 254; }},
        {"default AI line", [](Bytes &b) { b[21] = 12; }},
        {"blend progress", [](Bytes &b) { PutU16(b, 12, 11); }},
        {"cache slot index", [](Bytes &b) { b[16] = 3; }},
        {"cache slot index", [](Bytes &b) { b[27] = 200; }},
        {"float field not finite", [](Bytes &b) { PutF32(b, 44, sNan); }},
        {"float field not finite", [](Bytes &b) { PutF32(b, 88, std::numeric_limits<float>::infinity()); }},
        {"bounds flag word", [](Bytes &b) { PutU32(b, 96, 0x400); }},
        {"bounds previous kinds", [](Bytes &b) { PutU32(b, 100, 0x40); }},
        {"bounds lateral", [](Bytes &b) { PutF32(b, 96 + 16 + 16 * 5, sNan); }},
        {"node type", [](Bytes &b) { b[272 + 44] = 14; }},
        {"node result mask", [](Bytes &b) { b[272 + 2] = 0; }},
        {"node result mask", [](Bytes &b) { b[272 + 88 + 2] = 4; }},
        {"node float field not finite", [](Bytes &b) { PutF32(b, 272 + 44 + 8, sNan); }},
        {"node priority", [](Bytes &b) { PutF32(b, 272 + 88 + 12, 5.0f); }},
        {"node tuning offset", [](Bytes &b) { PutU32(b, 272 + 28, 152); }},
        {"node tuning offset", [](Bytes &b) { PutU32(b, 272 + 32, 6); }},
        {"node tuning offset", [](Bytes &b) { PutU32(b, 272 + 44 + 40, 0x10000000u); }},
        {"decision float", [](Bytes &b) { PutF32(b, 272 + 132 + 12, sNan); }},
    };
    // The target has its own nodes and a mode unlike the good record's, so even a partly applied
    // load would change its saved bytes.
    AIBState car{};
    Fill(&car, 2, BT_DEFEND);
    car.mode = 9;
    const Bytes carBefore = Save(&car);
    const uint32_t freeBefore = AIBFreeNodeCount();
    for (const Case &c : cases) {
        Bytes bad = base;
        c.damage(bad);
        uint32_t used = 0;
        const char *why = AIBCheckState(bad.data(), uint32_t(bad.size()), &used);
        ASSERT_NE(why, nullptr) << c.field;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why << " for " << c.field;
        EXPECT_EQ(AIBLoadState(&car, bad.data(), uint32_t(bad.size())), 0u) << c.field;
        EXPECT_EQ(Save(&car), carBefore) << c.field;
        // A refused load must not keep nodes it took from the pool, nor give back the car's own.
        EXPECT_EQ(AIBFreeNodeCount(), freeBefore);
    }
    // The undamaged record and line 255 pass.
    Bytes ok = base;
    ok[8] = 255;
    EXPECT_EQ(AIBCheckState(ok.data(), uint32_t(ok.size()), nullptr), nullptr);
    AIBCarRelease(&good);
    AIBCarRelease(&car);
}

// Test cars whose AI states travel in a real snapshot, so handles remap.
AIBState gSnapStates[3];
// The object's data holds only an index into the states. It is written ahead of the state because
// it stays the same through a restore, while the handles change.
uint32_t SnapCarSave(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, 4);
    uint32_t k;
    std::memcpy(&k, o->data, 4);
    return 4 + AIBSaveState(&gSnapStates[k], out + 4);
}
// Puts the index back first, then loads into the state it names. The load must use up all the
// bytes after the index; a refused record would return 0.
void SnapCarLoad(QKGameObject *o, const uint8_t *in, uint32_t size)
{
    std::memcpy(o->data, in, 4);
    uint32_t k;
    std::memcpy(&k, in, 4);
    EXPECT_EQ(AIBLoadState(&gSnapStates[k], in + 4, size - 4), size - 4);
}
void SnapCarCreate(QKGameObject *o, uint32_t k) { std::memcpy(o->data, &k, 4); }

TEST_F(AIBUpdateTest, HandlesInTheRecordAreRemappedOnRestore)
{
    QKGameObjectClass carClass{};
    carClass.classId = QKCLASS_UNREGISTERED;
    carClass.create = SnapCarCreate;
    carClass.save = SnapCarSave;
    carClass.load = SnapCarLoad;
    carClass.period = 40;
    carClass.name = "AISnapCar";
    carClass.loadSize = 4 + 312;
    QKGameObjectClassRegister(&carClass);
    QKObjectHandle h[3];
    for (uint32_t k = 0; k < 3; k++) h[k] = QKGameObjectCreate(&carClass, k)->handle;
    for (AIBState &s : gSnapStates) std::memset(static_cast<void *>(&s), 0, sizeof(s)), Fill(&s, 0, 0);
    AIBState &s = gSnapStates[0];
    // Car 0 now names the other two cars and itself through each kind of handle the record holds:
    // the two car fields, a bound, a node parameter and the decision block.
    s.second = h[1], s.third = h[2];
    AISupportBoundsAdd(&s.bounds, BOUNDS_LIMIT_LOW, -0.25f, h[1], 9);
    BehaviourNode *follow = AIBAddBehaviour(&s, BT_FOLLOW_CAR, 2, 0.5f);
    follow->params[0] = h[2];
    // An ordinary number beside a handle, which must come back unchanged and not be remapped.
    follow->params[1] = 0x12345678u;
    s.decision.car = h[0];

    const uint32_t snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    QKGameObjectResetWorld(&mWorld);
    QKWorld other{};
    QKGameObjectResetWorld(&other);
    QKGameObjectSelectWorld(&other);
    QKGameObjectCreate(&carClass, 0);  // takes a record, so the restored cars get new handles
    QKGameObjectSelectWorld(&mWorld);
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);

    QKObjectHandle now[3] = {QK_NO_OBJECT, QK_NO_OBJECT, QK_NO_OBJECT};
    // Finds the restored cars by their saved index, so the test doesn't depend on the order in
    // which the restore links them.
    for (QKGameObject *o = mWorld.head; o; o = o->next) {
        uint32_t k;
        std::memcpy(&k, o->data, 4);
        if (o->objectClass == &carClass && k < 3) now[k] = o->handle;
    }
    ASSERT_NE(now[1], h[1]) << "the restore must hand out new handles for this test to mean anything";
    EXPECT_EQ(s.second, now[1]);
    EXPECT_EQ(s.third, now[2]);
    EXPECT_EQ(s.decision.car, now[0]);
    EXPECT_EQ(s.bounds.records[4].car, now[1]);
    EXPECT_EQ(s.bounds.records[0].car, QK_NO_OBJECT) << "-1 stays -1";
    ASSERT_NE(s.head, nullptr);
    EXPECT_EQ(s.head->params[0], now[2]) << "the followed car";
    EXPECT_EQ(s.head->params[1], 0x12345678u);
    QKGameObjectDestroyAll();
    for (AIBState &st : gSnapStates) AIBCarRelease(&st);
    // The class is a local variable, so its objects must be destroyed and its registration ended
    // before the test returns.
    QKGameObjectClassUnregister(&carClass);
}

}  // namespace
