/*
 * Records the order of event callbacks as text: each callback appends one letter to a shared
 * string, which the tests compare with the expected sequence. SetUp starts the hub afresh, empties
 * the string and registers one type, so a test begins with one type and no subscribers. Some
 * callbacks unsubscribe or dispatch again while a dispatch is running, since that is where a walk
 * over the subscriber list can go astray.
 */
#include "engine/QKEvent.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string gCalls;
int32_t gType;

void A(QKEventRecord *) { gCalls += 'A'; }
void B(QKEventRecord *) { gCalls += 'B'; }
void C(QKEventRecord *) { gCalls += 'C'; }
void SelfRemoving(QKEventRecord *r)
{
    gCalls += 'S';
    // Unsubscribes the very node being called, so the dispatch must reach the next subscriber
    // without relying on this one.
    QKEventUnsubscribe(int32_t(r->type), SelfRemoving);
}
void RemovesA(QKEventRecord *r)
{
    gCalls += 'R';
    QKEventUnsubscribe(int32_t(r->type), A);
}

// Set by the nested test before it fires, as a callback gets nothing but the record.
int32_t gInnerType;
void Nests(QKEventRecord *)
{
    gCalls += 'N';
    QKEventRecord inner = {uint32_t(gInnerType)};
    QKEventDispatch(&inner);
}
void X(QKEventRecord *) { gCalls += 'x'; }
void Y(QKEventRecord *) { gCalls += 'y'; }

class QKEventTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKEventInit();
        gCalls.clear();
        gType = QKEventRegisterType(3, "Race Flag");
    }
    void Fire(int32_t type)
    {
        QKEventRecord r = {uint32_t(type)};
        QKEventDispatch(&r);
    }
};

// Subscribers in order, then the calls one dispatch makes and the calls of a
// second dispatch (what is left subscribed).
struct DispatchCase {
    const char *name;
    std::vector<QKEventCallback> subscribe;
    const char *first;
    const char *second;
};

class QKEventDispatchTest : public QKEventTest, public testing::WithParamInterface<DispatchCase> {};

TEST_P(QKEventDispatchTest, CallsSubscribersNewestFirst)
{
    const DispatchCase &c = GetParam();
    for (QKEventCallback cb : c.subscribe) QKEventSubscribe(gType, cb);
    Fire(gType);
    EXPECT_EQ(gCalls, c.first);
    gCalls.clear();
    Fire(gType);
    EXPECT_EQ(gCalls, c.second);
}

// With A, SelfRemoving and C subscribed, C runs first, then S, which drops itself, then A, so the
// second dispatch gives "CA". In removesEarlierOne A has already run when R removes it, so its
// letter is missing only from the second dispatch.
INSTANTIATE_TEST_SUITE_P(
    Hub, QKEventDispatchTest,
    testing::Values(DispatchCase{"newestFirst", {A, B, C}, "CBA", "CBA"},
                    DispatchCase{"selfRemoval", {A, SelfRemoving, C}, "CSA", "CA"},
                    // RemovesA runs before A (newer), so A is skipped at once.
                    DispatchCase{"removesNext", {A, RemovesA}, "R", "R"},
                    DispatchCase{"removesEarlierOne", {RemovesA, A}, "AR", "R"}),
    [](const testing::TestParamInfo<DispatchCase> &info) { return std::string(info.param.name); });

TEST_F(QKEventTest, NestedDispatchReachesEverySubscriberOfBoth)
{
    gInnerType = QKEventRegisterType(2, "highlight moveded");
    QKEventSubscribe(gInnerType, X);
    QKEventSubscribe(gInnerType, Y);
    QKEventSubscribe(gType, A);
    QKEventSubscribe(gType, Nests);
    QKEventSubscribe(gType, C);
    Fire(gType);
    // The inner dispatch runs to its end, y then x, before the outer one moves on to A.
    EXPECT_EQ(gCalls, "CNyxA");
}

TEST_F(QKEventTest, SixtyFifthTypeIsRefusedAndFreedIdsAreReused)
{
    // Starts at 1 because the type from SetUp holds id 0.
    for (int i = 1; i < QKEVENT_MAX_TYPES; i++) ASSERT_EQ(QKEventRegisterType(1, "t"), i);
    EXPECT_EQ(QKEventRegisterType(1, "extra"), -1);
    QKEventSubscribe(5, A);
    QKEventUnregisterType(5);
    EXPECT_EQ(QKEventRegisterType(7, "again"), 5);
    // The new type starts without the old type's subscribers.
    Fire(5);
    EXPECT_EQ(gCalls, "");
    EXPECT_STREQ(QKEventGetTypeName(5), "again");
}

TEST_F(QKEventTest, UnsubscribedNodesReturnToThePool)
{
    // The same callback may be subscribed many times, and each unsubscribe gives back one node. A
    // node lost in one round would make the next round run out early.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < QKEVENT_MAX_NODES; i++) QKEventSubscribe(gType, A);
        for (int i = 0; i < QKEVENT_MAX_NODES; i++) QKEventUnsubscribe(gType, A);
    }
    for (int i = 0; i < QKEVENT_MAX_NODES; i++) QKEventSubscribe(gType, A);
    QK_EXPECT_FATAL(QKEventSubscribe(gType, B), "Run out of event subscriber nodes");
}

TEST_F(QKEventTest, DispatchOfAnUnknownTypeDoesNothing)
{
    QKEventSubscribe(gType, A);
    // The record's type is unsigned, so -1 arrives as a huge value; QKEVENT_MAX_TYPES is the first
    // id past the end.
    Fire(-1);
    Fire(QKEVENT_MAX_TYPES);
    EXPECT_EQ(gCalls, "");
}

}  // namespace
