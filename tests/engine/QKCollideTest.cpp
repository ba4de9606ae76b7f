/*
 * Checks the sweeps of points, segments and whole bodies against polygon lists, along with the
 * node words, handlers, matrices and hooks that feed them. A list is a node word, with an instance
 * word after it for handler nodes, followed by the words of that node's polygons. Tests build
 * records with Floor, pass a list directly to QKCollideBody or install it with Preset for the
 * other sweeps, then read the contact or the collision globals. Much of this state is global, so
 * the fixture resets it before each test and restores the hooks afterwards.
 */
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

QKVector V(float x, float y, float z, float w = 1.0f) { return {x, y, z, w}; }
QKIVector I(int32_t x, int32_t y, int32_t z) { return {x, y, z, 0}; }

// A node frame that sits `sOffset` from the world: points go in by
// subtracting it.
QKVector sOffset;
// With sOffset.y at 1000, a world height of 1200 becomes 200 in the node's frame.
void IntoNode(const QKVector *in, QKVector *out)
{
    *out = {in->x - sOffset.x, in->y - sOffset.y, in->z - sOffset.z, in->w};
}

struct HandlerLog {
    std::vector<uint32_t> prepared;
    std::vector<BodyContact *> velocities;
} sHandlerLog;

// Installs the transforms for the node about to be swept and logs the instance word, so that a
// test can count the preparations.
uint32_t TestPrepare(uint32_t instance)
{
    sHandlerLog.prepared.push_back(instance);
    gQKCollideTransform.toNodeStart = IntoNode;
    gQKCollideTransform.toNodeEnd = IntoNode;
    return 1;
}
// Up (0, 1, 0) comes out as (-1, 0, 0). The w of 1 tells a turned normal from an unturned one,
// whose w is the plane distance.
void TestToWorld(uint32_t, const QKVector *direction, QKVector *out)
{
    *out = {-direction->y, direction->x, direction->z, 1.0f};  // a quarter turn about z
}
// Keeps the contact's address so that a test can tell whether the body's own contact or a copy was
// passed in.
void TestVelocity(BodyContact *contact)
{
    sHandlerLog.velocities.push_back(contact);
    contact->otherVelocity = V(1, 2, 3);
}

// The body a handler node's instance word names, for the overlap rule.
RigidBody *sOtherBody;
// Ignores which object is asked and returns the body's address as the message result.
uintptr_t AnswerBody(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(sOtherBody);
}
// The upper half is the 3 under which the overlap test registers AnswerBody; the lower half is an
// arbitrary 7.
const QKObjectHandle kOtherHandle = (3u << 16) | 7;

std::vector<int32_t> sMaterials;
// Stands in for the default material hook and keeps each argument in call order.
void CountMaterial(int32_t material) { sMaterials.push_back(material); }

class QKCollideTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKGameObjectInitHandlers();  // handler nodes ask their instance for its body
        QKCollideReset();
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gQKCollideSmallestFraction = 0.0f;
        gQKCollidePresetList = nullptr;
        gQKCollidePresetCount = 0;
        sHandlerLog = {};
        sOffset = V(0, 0, 0);
        // The leading 0 is the index, which registration assigns; 3 is the tag that hits on this
        // handler's nodes report.
        handler = {0, 3, TestPrepare, TestToWorld, TestVelocity};
    }
    void TearDown() override
    {
        gQKCollidePresetList = nullptr;
        gQKCollidePresetCount = 0;
        gQKCollideSmallestFraction = 0.0f;
        QKCollideCollectHook = savedCollect;
        QKDynamicsDefaultMaterialHook = savedMaterial;
        QKCollideCacheInit();
    }

    // An up-facing triangle at height y covering x and z from -10000 to
    // beyond 10000.
    CollisionCacheRecord *Floor(float y)
    {
        uint32_t id = model.Add(V(-10000, y, -10000), V(30000, y, -10000), V(-10000, y, 30000));
        return model.Polygon(id);
    }
    // Copies the words into the fixture because the global holds only a pointer. This is what lets
    // tests pass a temporary list.
    void Preset(const std::vector<uint32_t> &words)
    {
        list = words;
        gQKCollidePresetList = list.data();
        gQKCollidePresetCount = uint32_t(list.size());
    }
    static uint32_t W(const CollisionCacheRecord *r) { return QKCollidePolygonWord(r); }
    // The low two bits hold the tag and the index sits above them, so index 2 gives 8 with the
    // handler tag added.
    static uint32_t HandlerWord(uint32_t index) { return index << 2 | QKCOLLIDE_TAG_HANDLER; }

    // A body of the given points moving from `from` to `to` (world).
    RigidBody *Body(const std::vector<QKVector> &from, const std::vector<QKVector> &to)
    {
        // Each call replaces the previous body, so a pointer from an earlier call is no longer
        // valid. Both lists must have the same length, at most QKDYNAMICS_MAX_POINTS, because the
        // poses use the fixture's fixed arrays.
        bodyStore = std::make_unique<RigidBody>();
        RigidBody *b = bodyStore.get();
        b->pointCount = uint8_t(from.size());
        // All bits set, here and in the point masks, so nothing is masked off unless a test
        // narrows it.
        b->maskA = b->maskB = 0xff;
        b->subIndex = 0;
        b->current = &b->poses[0];
        b->next = &b->poses[1];
        b->current->points = currentPoints;
        b->next->points = nextPoints;
        b->current->position = V(0, 0, 0);
        for (size_t k = 0; k < from.size(); k++) {
            currentPoints[k] = from[k];
            nextPoints[k] = to[k];
            b->points[k].mask = 0xff;
            b->contacts[k].pointIndex = int8_t(k);
            // This value reads as 2.0, beyond any real crossing, and stays in place for a point
            // that hits nothing.
            b->contacts[k].fraction = QKCOLLIDE_NO_FRACTION;
        }
        return b;
    }

    CollideTestModel model;
    std::vector<uint32_t> list;
    CollisionHandler handler;
    std::unique_ptr<RigidBody> bodyStore;
    QKVector currentPoints[QKDYNAMICS_MAX_POINTS];
    QKVector nextPoints[QKDYNAMICS_MAX_POINTS];
    // Both hooks are saved when the fixture is constructed, before a test can replace them.
    decltype(QKCollideCollectHook) savedCollect = QKCollideCollectHook;
    decltype(QKDynamicsDefaultMaterialHook) savedMaterial = QKDynamicsDefaultMaterialHook;
};

// The fraction is the place along the segment where it meets the plane; 2 means no hit.
struct SegmentCase {
    const char *name;
    QKIVector start, end;
    bool hit;
    float fraction;
};

// The fraction is the start's height over the drop. Starting 1000 behind and going 500 further
// gives -1000 / 500 = -2, still a hit; one unit deeper is a miss. Segments that run outward or
// along the face never hit.
TEST_F(QKCollideTest, SegmentSweepTable)
{
    CollisionCacheRecord *floor = Floor(0);
    Preset({QKCOLLIDE_TAG_WORLD, W(floor)});
    const SegmentCase cases[] = {
        {"through", I(0, 500, 0), I(0, -500, 0), true, 0.5f},
        {"starting on the face", I(0, 0, 0), I(0, -500, 0), true, 0.0f},
        {"ending on the face", I(0, 500, 0), I(0, 0, 0), true, 1.0f},
        {"starting 1000 behind", I(0, -1000, 0), I(0, -1500, 0), true, -2.0f},
        {"starting 1001 behind", I(0, -1001, 0), I(0, -1501, 0), false, 2.0f},
        {"from behind outward", I(0, -500, 0), I(0, 500, 0), false, 2.0f},
        {"above, along the face", I(0, 10, 0), I(1000, 10, 0), false, 2.0f},
        {"beside the face", I(40000, 500, 0), I(40000, -500, 0), false, 2.0f},
    };
    for (const SegmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        BodyContact hit{};
        CollisionCacheRecord *p = QKCollideSweepBox(&c.start, &c.end, &hit);
        EXPECT_EQ(p, c.hit ? floor : nullptr);
        EXPECT_EQ(hit.fraction, c.fraction);
        if (!c.hit) continue;
        EXPECT_EQ(hit.polygon, floor);
        EXPECT_EQ(hit.surface, 7);
        EXPECT_EQ(hit.nodeWord, QKCOLLIDE_TAG_WORLD);
        // start + fraction (end - start)
        EXPECT_FLOAT_EQ(gQKCollideLastPoint.y, float(c.start.y) + c.fraction * float(c.end.y - c.start.y));
    }
}

// The ground is met exactly at the end, fraction 1, and the shelf at (500 - 250) / 500 = 0.5. Both
// list orders are tried because the shelf must win whether it comes before or after the ground.
TEST_F(QKCollideTest, EndingOnAFaceCountsOnlyWhenNothingElseIsHit)
{
    CollisionCacheRecord *ground = Floor(0), *shelf = Floor(250);
    QKIVector start = I(0, 500, 0), end = I(0, 0, 0);
    for (const std::vector<uint32_t> &order : {std::vector<uint32_t>{QKCOLLIDE_TAG_WORLD, W(ground), W(shelf)},
                                               std::vector<uint32_t>{QKCOLLIDE_TAG_WORLD, W(shelf), W(ground)}}) {
        Preset(order);
        BodyContact hit{};
        EXPECT_EQ(QKCollideSweepBox(&start, &end, &hit), shelf);
        EXPECT_EQ(hit.fraction, 0.5f);
    }
    Preset({QKCOLLIDE_TAG_WORLD, W(ground)});
    BodyContact hit{};
    EXPECT_EQ(QKCollideSweepBox(&start, &end, &hit), ground);
    EXPECT_EQ(hit.fraction, 1.0f);
}

// The point sweep stops at the first polygon crossed, from either side. The segment sweep compares
// fractions and picks the shelf at (500 - 250) / 1000 = 0.25, although it is listed second.
TEST_F(QKCollideTest, PointSweepTakesTheFirstInListOrderSegmentSweepTheNearest)
{
    CollisionCacheRecord *ground = Floor(0), *shelf = Floor(250);
    QKIVector down0 = I(0, 500, 0), down1 = I(0, -500, 0);
    Preset({QKCOLLIDE_TAG_WORLD, W(ground), W(shelf)});
    EXPECT_EQ(QKCollideSweepPoint(&down0, &down1), ground);
    EXPECT_EQ(QKCollideSweepPoint(&down1, &down0), ground);  // either direction
    BodyContact hit{};
    EXPECT_EQ(QKCollideSweepBox(&down0, &down1, &hit), shelf);
    EXPECT_EQ(hit.fraction, 0.25f);

    Preset({QKCOLLIDE_TAG_WORLD, W(shelf), W(ground)});
    EXPECT_EQ(QKCollideSweepPoint(&down0, &down1), shelf);
    EXPECT_FLOAT_EQ(gQKCollideLastPoint.y, 250.0f);

    QKIVector beside0 = I(40000, 500, 0), beside1 = I(40000, -500, 0);
    EXPECT_EQ(QKCollideSweepPoint(&beside0, &beside1), nullptr);
}

// The segment's box is x 100..100 and y -500..500. Overlap is strict, so a polygon box that ends
// at x = 100 is rejected and one that ends at 101 is accepted.
TEST_F(QKCollideTest, ABoxThatOnlyTouchesThePolygonsBoxIsRejected)
{
    CollisionCacheRecord *floor = Floor(0);
    Preset({QKCOLLIDE_TAG_WORLD, W(floor)});
    QKIVector start = I(100, 500, 0), end = I(100, -500, 0);
    struct Case {
        const char *name;
        int32_t *field;
        int32_t value;
        bool hit;
    } cases[] = {
        {"max x at the segment", &floor->box.max.x, 100, false},
        {"max x past it", &floor->box.max.x, 101, true},
        {"min x at the segment", &floor->box.min.x, 100, false},
        {"min x short of it", &floor->box.min.x, 99, true},
        {"max y at the segment's bottom", &floor->box.max.y, -500, false},
        {"min y at the segment's top", &floor->box.min.y, 500, false},
        {"min y inside", &floor->box.min.y, 499, true},
    };
    // The cases write through pointers into the live record, so its box is put back before each
    // one to keep changes from adding up.
    const QKIBox original = floor->box;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        floor->box = original;
        *c.field = c.value;
        BodyContact hit{};
        EXPECT_EQ(QKCollideSweepPoint(&start, &end) != nullptr, c.hit);
        EXPECT_EQ(QKCollideSweepBox(&start, &end, &hit) != nullptr, c.hit);
    }
}

// The result is half open: for the square, u = 0 is inside and u = 10 is not, while v = 0 is
// outside and v = 10 is inside. Skipping edges of constant u is what avoids dividing by a zero
// difference in u.
TEST_F(QKCollideTest, AnEdgeWhoseEndsShareTheirUIsNeverCrossed)
{
    // A hand-made outline with a vertical edge at u = 0 and one at u = 10.
    CollisionCacheRecord square{};
    square.vertexCount = 4;
    const float outline[4][2] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    std::memcpy(square.outline, outline, sizeof(outline));
    const float bounds[4] = {0, 0, 10, 10};
    std::memcpy(square.bounds, bounds, sizeof(bounds));
    // Shares the square's corners but counts only the first three, which leaves the part above the
    // diagonal v = u: at u = 5, v = 7 is inside and v = 3 is not.
    CollisionCacheRecord triangle = square;
    triangle.vertexCount = 3;  // (0,0), (0,10), (10,10)
    struct Case {
        const CollisionCacheRecord *polygon;
        float u, v;
        uint32_t inside;
    } cases[] = {
        {&square, 0, 5, 1},  {&square, 10, 5, 0}, {&square, 5, 5, 1},   {&square, 5, 0, 0},
        {&square, 5, 10, 1}, {&square, 5, 11, 0}, {&square, -1, 5, 0},  {&triangle, 0, 5, 1},
        {&triangle, 5, 7, 1}, {&triangle, 5, 3, 0}, {&triangle, 10, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.polygon->vertexCount << " corners at " << c.u << ", " << c.v);
        EXPECT_EQ(QKCollidePointInPolygon(c.polygon, c.u, c.v), c.inside);
    }
}

TEST_F(QKCollideTest, ABodySweepFillsTheContactsOfThePointsThatCross)
{
    CollisionCacheRecord *floor = Floor(0);
    const std::vector<uint32_t> nodes = {QKCOLLIDE_TAG_WORLD, W(floor)};
    RigidBody *b = Body({V(0.4f, 200.4f, 0), V(1000, 400, 0), V(2000, 100, 0), V(3000, 100, 0), V(4000, 100, 0)},
                        {V(0.3f, -199.6f, 0), V(1000, 100, 0), V(2000, -300, 0), V(3000, -300, 0),
                         V(4000, -300, 0)});
    // A point is swept against a world node only if (point mask | maskA) & maskB is not zero. Here
    // 0x02 | 0x01 passes against 0x02.
    b->maskA = 0x01;
    b->maskB = 0x02;
    b->points[0].mask = 0x02;
    b->points[1].mask = 0x02;
    b->points[2].mask = 0x04;  // (0x04 | 0x01) & 0x02 = 0: not swept
    b->points[3].mask = 0x02;
    b->contacts[3].flags = QKCONTACT_IGNORE;
    b->points[4].mask = 0x02;
    b->contacts[4].flags = QKCONTACT_ACTIVE;  // already resolved: untouched
    b->contacts[4].fraction = 0.75f;
    // A new hit moves the old depth to previousDepth before storing its own.
    b->contacts[0].depth = 3.0f;

    EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), 1u);
    const BodyContact &c = b->contacts[0];
    EXPECT_EQ(c.polygon, floor);
    // The fraction comes from the unrounded heights, 200.4 above and 199.6 below, while the
    // contact point is laid along the rounded ends.
    EXPECT_FLOAT_EQ(c.fraction, 200.4f / 400.0f);
    EXPECT_EQ(c.flags, QKCONTACT_ACTIVE);
    EXPECT_EQ(c.surface, 7);
    EXPECT_EQ(c.nodeTag, 0);
    EXPECT_EQ(c.otherHandle, QK_NO_OBJECT);
    EXPECT_EQ(c.nodeWord, QKCOLLIDE_TAG_WORLD);
    EXPECT_EQ(c.depth, 0.0f);
    EXPECT_EQ(c.previousDepth, 3.0f);
    // Along the rounded ends (0, 200, 0) to (0, -200, 0).
    EXPECT_FLOAT_EQ(c.point.x, 0.0f);
    EXPECT_FLOAT_EQ(c.point.y, 200.0f - 400.0f * (200.4f / 400.0f));
    EXPECT_EQ(c.normal.y, 1.0f);
    EXPECT_EQ(c.normal.w, 0.0f);  // the plane distance
    EXPECT_EQ(b->contacts[1].fraction, 2.0f);  // stays above
    EXPECT_EQ(b->contacts[1].flags, 0);
    EXPECT_EQ(b->contacts[2].fraction, 2.0f);  // masked off
    EXPECT_EQ(b->contacts[3].fraction, 2.0f);
    EXPECT_EQ(b->contacts[3].flags, QKCONTACT_IGNORE);
    EXPECT_EQ(b->contacts[4].fraction, 0.75f);

    // The polygon's own mask against the body's mask A and the point's.
    b = Body({V(0, 200, 0)}, {V(0, -200, 0)});
    // The polygon's mask is tested against maskA | point mask. 0x80 misses 0x7f | 0x7f, but is met
    // once the point's mask becomes 0xff.
    floor->collisionMask = 0x80;
    b->points[0].mask = 0x7f;
    b->maskA = 0x7f;
    EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), 0u);
    // The sweep above left the contact inactive, so the same body can be swept again.
    b->points[0].mask = 0xff;
    EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), 1u);
}

// The smallest fraction to install, the heights a point moves between, and the contact values
// expected from them.
struct BodyCase {
    const char *name;
    float smallest, fromY, toY;
    bool hit;
    float fraction, depth, pointY;
};

// A point starting 1000 behind and moving 100 further has a raw fraction of -1000 / 100 = -10.
// That passes a smallest fraction of -1000000 and is refused by 0. An accepted one is reported as
// fraction 0 with the contact at the start, and depth 1 stands for 1000 units.
TEST_F(QKCollideTest, BodyPointsUpTo1000BehindAFaceHitItDuringAStep)
{
    CollisionCacheRecord *floor = Floor(0);
    const std::vector<uint32_t> nodes = {QKCOLLIDE_TAG_WORLD, W(floor)};
    const BodyCase cases[] = {
        {"1000 behind, in a step", -1000000.0f, -1000, -1100, true, 0.0f, 1.0f, -1000},
        {"1001 behind, in a step", -1000000.0f, -1001, -1100, false, 2.0f, 0.0f, 0},
        {"1000 behind, outside a step", 0.0f, -1000, -1100, false, 2.0f, 0.0f, 0},
        {"starting on the face", 0.0f, 0, -100, true, 0.0f, -0.0f, 0},
        {"ending on the face", 0.0f, 100, 0, true, 1.0f, 0.0f, 0},
        {"through", 0.0f, 300, -100, true, 0.75f, 0.0f, 0},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        gQKCollideSmallestFraction = c.smallest;
        RigidBody *b = Body({V(0, c.fromY, 0)}, {V(0, c.toY, 0)});
        EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), c.hit ? 1u : 0u);
        EXPECT_EQ(b->contacts[0].fraction, c.fraction);
        if (!c.hit) continue;
        EXPECT_EQ(b->contacts[0].depth, c.depth);
        EXPECT_EQ(b->contacts[0].point.y, c.pointY);
    }
}

TEST_F(QKCollideTest, HandlerNodesSweepInTheirFrameAndReportTheObject)
{
    QKCollideRegisterHandler(&handler);
    EXPECT_EQ(handler.index, 0u);
    CollisionCacheRecord *floor = Floor(0);
    sOffset = V(0, 1000, 0);  // the object's floor lies at world height 1000
    // Bit 0x100 plays no part in choosing the handler, as handler 0 still answers, but the contact
    // must report the node word with it intact.
    const std::vector<uint32_t> nodes = {HandlerWord(0) | 0x100, 42, W(floor)};
    RigidBody *b = Body({V(0, 1200, 0)}, {V(0, 800, 0)});
    b->maskB = 0;  // masks apply to world nodes only
    EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), 1u);
    const BodyContact &c = b->contacts[0];
    // In the node's frame the point runs from 200 to -200, so it crosses halfway.
    EXPECT_EQ(c.fraction, 0.5f);
    EXPECT_EQ(c.flags, QKCONTACT_ACTIVE | QKCONTACT_MOVING);
    EXPECT_EQ(c.nodeTag, 3);
    EXPECT_EQ(c.otherHandle, 42u);
    EXPECT_EQ(c.nodeWord, HandlerWord(0) | 0x100);
    EXPECT_EQ(c.instanceWord, 42u);
    EXPECT_EQ(c.point.y, 1000.0f);  // world
    EXPECT_EQ(c.normal.x, -1.0f);   // through the handler's to-world turn
    EXPECT_EQ(c.normal.w, 1.0f);
    // Prepared for the sweep and again for the velocity.
    EXPECT_EQ(sHandlerLog.prepared, (std::vector<uint32_t>{42, 42}));
    ASSERT_EQ(sHandlerLog.velocities.size(), 1u);
    // The handler is given the contact inside the body, so the velocity it writes lands where the
    // solver's data lives.
    EXPECT_EQ(sHandlerLog.velocities[0], &b->contacts[0]);
    EXPECT_EQ(c.otherVelocity.z, 3.0f);

    // The segment sweep reports the object through the hit query.
    Preset(nodes);
    QKIVector start = I(0, 1500, 0), end = I(0, 500, 0);
    // The hit is written to gQKCollideHit because QKCollideGetHit takes no contact and answers
    // from that global.
    EXPECT_EQ(QKCollideSweepBox(&start, &end, &gQKCollideHit), floor);
    EXPECT_EQ(gQKCollideHit.flags & QKCONTACT_MOVING, QKCONTACT_MOVING);
    CollisionHitInfo info{};
    QKCollideGetHit(QKHIT_TAG | QKHIT_POINT | QKHIT_NORMAL, &info);
    EXPECT_EQ(info.tag, 3u);
    EXPECT_EQ(info.handle, 42u);
    EXPECT_EQ(info.surface, 7u);
    EXPECT_EQ(info.point.y, 1000.0f);
    EXPECT_EQ(info.normal.x, -1.0f);
}

// Only handler 0 is registered, so the node of handler 2 has to be passed over together with its
// instance word and its polygons. The shelf would otherwise be hit first, at 250.
TEST_F(QKCollideTest, ANodeOfAnUnregisteredHandlerIsSkipped)
{
    QKCollideRegisterHandler(&handler);
    CollisionCacheRecord *floor = Floor(0), *shelf = Floor(250);
    const std::vector<uint32_t> nodes = {HandlerWord(2), 42, W(shelf), QKCOLLIDE_TAG_WORLD, W(floor)};
    RigidBody *b = Body({V(0, 500, 0)}, {V(0, -500, 0)});
    EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), 1u);
    EXPECT_EQ(b->contacts[0].polygon, floor);
    EXPECT_TRUE(sHandlerLog.prepared.empty());

    Preset(nodes);
    QKIVector start = I(0, 500, 0), end = I(0, -500, 0);
    EXPECT_EQ(QKCollideSweepPoint(&start, &end), floor);

    // A handler word with no instance word after it ends the list.
    Preset({QKCOLLIDE_TAG_WORLD, W(floor), HandlerWord(0)});
    QKCollideIterBegin(gQKCollidePresetList, gQKCollidePresetCount);
    EXPECT_EQ(QKCollideIterNext(), floor);
    EXPECT_EQ(QKCollideIterNext(), nullptr);
}

TEST_F(QKCollideTest, OverlappingBodiesDropHitsFromInside)
{
    QKGameObjectInitHandlers();
    QKGameObjectSetHandler(3, MSG_GET_BODY, AnswerBody, nullptr);
    auto other = std::make_unique<RigidBody>();
    // This number picks the entry of pairCounters that tells whether the two bodies overlap.
    other->subIndex = 5;
    sOtherBody = other.get();
    QKCollideRegisterHandler(&handler);
    CollisionCacheRecord *floor = Floor(0);
    const std::vector<uint32_t> nodes = {HandlerWord(0), kOtherHandle, W(floor)};
    struct Case {
        const char *name;
        uint8_t counter;
        float centreY;
        bool hit;
    } cases[] = {
        {"not overlapping", 0, -600, true},
        {"centre behind the face", 1, -600, false},
        {"centre as far behind as the point is in front", 1, -200, true},
        {"centre in front", 1, 100, true},
    };
    // The point starts 200 in front of the face. While the bodies overlap, the hit is dropped when
    // the body's centre is further behind the face than that: 600 is dropped, while exactly 200
    // still counts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RigidBody *b = Body({V(0, 200, 0)}, {V(0, -200, 0)});
        b->pairCounters[5] = c.counter;
        b->current->position = V(0, c.centreY, 0);
        EXPECT_EQ(QKCollideBody(b, nodes.data(), uint32_t(nodes.size())), c.hit ? 1u : 0u);
        EXPECT_EQ(b->contacts[0].fraction, c.hit ? 0.5f : 2.0f);
    }
    // Removes AnswerBody, which would otherwise keep returning a body that is destroyed when this
    // test ends.
    QKGameObjectInitHandlers();
}

TEST_F(QKCollideTest, FailuresOfTheTransformTableAndTheHandlerTable)
{
    CollisionHandler more[QKCOLLIDE_MAX_HANDLERS];
    // Indices are given out in order of registration, so filling the table leaves the last one
    // with 3 and no room for a fifth.
    for (CollisionHandler &h : more) {
        h = handler;
        QKCollideRegisterHandler(&h);
    }
    EXPECT_EQ(more[3].index, 3u);
    CollisionHandler fifth = handler;
    QK_EXPECT_FATAL(QKCollideRegisterHandler(&fifth), "QKCollide: Too many collision handlers.");

    // After a handler node, points cannot go back to world.
    CollisionCacheRecord *floor = Floor(0);
    const uint32_t words[2] = {HandlerWord(1), 42};
    const uint32_t *cursor = words;
    EXPECT_EQ(QKCollideSelectNode(&cursor), 1u);
    // Selecting a handler node leaves the cursor on the instance word, not past it.
    EXPECT_EQ(cursor, words + 1);
    QKVector out[3];
    QK_EXPECT_FATAL(QKCollideVerticesToWorld(floor, out), "QKCollide: Transform mode not assigned.");

    const uint32_t world = QKCOLLIDE_TAG_WORLD;
    cursor = &world;
    // Choosing a world node makes the conversion available again, and it returns the corners
    // unchanged.
    QKCollideSelectNode(&cursor);
    QKCollideVerticesToWorld(floor, out);
    EXPECT_EQ(out[1].x, 30000.0f);
    EXPECT_EQ(out[2].z, 30000.0f);
}

TEST_F(QKCollideTest, NormalsToWorldByTheNodeWordsTag)
{
    CollisionCacheRecord *shelf = Floor(250);
    // The second row is where the y axis goes, so up becomes (-1, 0, 0). The last row is a
    // translation, which must not show in a turned normal.
    QKMatrix turn = {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 5, 5, 1}}};
    uint32_t matrixWord = QKCollideMatrixWord(&turn);
    EXPECT_EQ(matrixWord & 3u, QKCOLLIDE_TAG_MATRIX);
    // Asking again for the same matrix gives the same word rather than using up another entry.
    EXPECT_EQ(QKCollideMatrixWord(&turn), matrixWord);
    QKCollideRegisterHandler(&handler);
    struct Case {
        const char *name;
        uint32_t words[2];
        QKVector expected;
    } cases[] = {
        {"world", {QKCOLLIDE_TAG_WORLD, 0}, V(0, 1, 0, 250)},
        {"matrix", {matrixWord, 0}, V(-1, 0, 0, 1)},
        {"handler", {HandlerWord(0), 42}, V(-1, 0, 0, 1)},
        {"polygon word", {0, 0}, V(9, 9, 9, 9)},
        {"unknown matrix", {(900u << 2) | QKCOLLIDE_TAG_MATRIX, 0}, V(9, 9, 9, 9)},
        {"unregistered handler", {HandlerWord(3), 42}, V(9, 9, 9, 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The nines are a marker: a word that leads to no frame must leave the output untouched.
        QKVector out = V(9, 9, 9, 9);
        QKCollideNormalToWorld(shelf, &out, c.words);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
        EXPECT_EQ(out.w, c.expected.w);
    }
    // The table refers to a matrix local to this test, so it is forgotten before the matrix goes
    // away.
    QKCollideForgetMatrix(&turn);
    EXPECT_EQ(QKCollideMatrixOfWord(matrixWord), nullptr);
}

TEST_F(QKCollideTest, TheListWalkSelectsNodesAndCallsTheDefaultMaterialHook)
{
    QKDynamicsDefaultMaterialHook = CountMaterial;
    sMaterials.clear();
    QKCollideRegisterHandler(&handler);
    CollisionCacheRecord *a = Floor(0), *b = Floor(10), *c = Floor(20);
    const std::vector<uint32_t> words = {QKCOLLIDE_TAG_WORLD, W(a), W(b), HandlerWord(0), 9, W(c),
                                         QKCOLLIDE_TAG_WORLD, (5000u << 2)};
    QKCollideIterBegin(words.data(), uint32_t(words.size()));
    EXPECT_EQ(QKCollideIterNext(), a);
    EXPECT_EQ(QKCollideIterNodeChanged(), 1u);
    EXPECT_EQ(QKCollideIterNext(), b);
    EXPECT_EQ(QKCollideIterNodeChanged(), 0u);
    EXPECT_EQ(QKCollideIterNext(), c);
    EXPECT_EQ(QKCollideIterNodeChanged(), 1u);
    EXPECT_EQ(gQKCollideInstance, 9u);
    EXPECT_EQ(QKCollideIterNext(), nullptr);  // a word naming no record is passed over
    // One call for each node selected, including the last world node, whose only word names no
    // record.
    EXPECT_EQ(sMaterials, (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(gQKCollideNodeTag, QKCOLLIDE_TAG_WORLD);
    // Selecting a world node clears the instance 9 left by the handler node.
    EXPECT_EQ(gQKCollideInstance, QK_NO_OBJECT);
}

// Fills the whole buffer and claims more.
CollisionCacheRecord *sHookFloor;
uint32_t sHookCapacity;
// The only real polygon sits in the last slot, so it is found only if the walk reads the full
// capacity, while the inflated count would carry an uncut walk past the end of the buffer.
uint32_t OverfullCollect(const QKIVector *, const QKIVector *, uint32_t *buffer, uint32_t capacity)
{
    sHookCapacity = capacity;
    buffer[0] = QKCOLLIDE_TAG_WORLD;
    for (uint32_t i = 1; i < capacity; i++) buffer[i] = 5000u << 2;  // names no record
    buffer[capacity - 1] = QKCollidePolygonWord(sHookFloor);
    return capacity + 1000;
}

uint32_t OverfullBoxCollect(const QKIBox *, uint32_t, uint32_t *, uint32_t capacity) { return capacity + 1; }

TEST_F(QKCollideTest, ACollectHooksCountIsCutToItsCapacity)
{
    // Restored by hand below, because the fixture saves only the segment hook and the material
    // hook.
    auto savedBox = QKCollideCollectBoxHook;
    QKCollideCollectBoxHook = OverfullBoxCollect;
    QKIBox box{};
    uint32_t words[8];
    EXPECT_EQ(QKCollideCollectBox(&box, words, 8), 8u);
    QKCollideCollectBoxHook = savedBox;

    CollisionCacheRecord *floor = Floor(0);
    sHookFloor = floor;
    // With no preset list installed, the sweeps collect their polygons through this hook.
    QKCollideCollectHook = OverfullCollect;
    QKIVector start = I(0, 500, 0), end = I(0, -500, 0);
    EXPECT_EQ(QKCollideSweepPoint(&start, &end), floor);
    EXPECT_EQ(sHookCapacity, 4096u);
    BodyContact hit{};
    EXPECT_EQ(QKCollideSweepBox(&start, &end, &hit), floor);
}

TEST_F(QKCollideTest, BodySweepsRepeatBitForBit)
{
    CollideTestModel ground;
    // 30 x 30 squares make 1800 triangles, fewer than the 2048 pooled records, so none is recycled
    // during a run.
    ground.Ground(30, 30, 4000.0f, -60000.0f, -60000.0f);
    ground.BuildGrid(20000.0f);
    gQKCollideTransform.slabDepth = [](uint32_t) { return 1000.0f; };
    gQKCollideSmallestFraction = -1000000.0f;
    std::vector<QKVector> from, to;
    // Starts may lie below the swell, which reaches 160, so the slab and the smallest fraction
    // above let them count. Ends lie between about -60 and -31, under its lowest height of 0, so
    // every point has a face to hit.
    for (uint32_t k = 0; k < QKDYNAMICS_MAX_POINTS; k++) {
        float x = float(k % 3) * 3100.3f - 3000.0f, z = float(k / 3) * 1700.7f - 4000.0f;
        from.push_back(V(x, 120.5f + float(k) * 13.1f, z));
        to.push_back(V(x * 0.99f + 250.0f, -60.25f + float(k % 5) * 7.3f, z * 1.01f - 90.0f));
    }
    auto run = [&](std::vector<uint8_t> &contacts) {
        RigidBody *b = Body(from, to);
        QKIBox box = CollideTestModel::PathsBox(from.data(), to.data(), QKDYNAMICS_MAX_POINTS);
        std::vector<uint32_t> words(QKCOLLIDE_SCRATCH_WORDS);
        uint32_t n = ground.NodeList(&box, words.data(), QKCOLLIDE_SCRATCH_WORDS);
        EXPECT_GT(n, 10u);
        // The result is a flag, not a count: it is 1 although every point hits.
        EXPECT_EQ(QKCollideBody(b, words.data(), n), 1u);
        uint32_t active = 0;
        for (const BodyContact &c : b->contacts) active += c.flags & QKCONTACT_ACTIVE;
        EXPECT_EQ(active, QKDYNAMICS_MAX_POINTS);
        contacts.resize(sizeof b->contacts);
        // The raw bytes include the polygon pointers, so the runs compare equal only if they take
        // the same records in the same order.
        std::memcpy(contacts.data(), b->contacts, sizeof b->contacts);
    };
    std::vector<uint8_t> first, second;
    run(first);
    // The second run starts from a fresh cache and takes the same records.
    QKCollideCacheInit();
    // The model's pointers are cleared by hand to match the fresh cache; otherwise Polygon would
    // touch old records instead of filling new ones.
    ground.cached.assign(ground.Count(), nullptr);
    run(second);
    EXPECT_EQ(first, second);
}

}  // namespace
