/*
 * Checks the pool of 2048 collision records behind the polygon cache: which record a take
 * recycles, how owners learn of it, and what a fill computes from three corners. Records are
 * mostly obtained through CollideTestModel, whose Polygon touches a cached record or takes and
 * fills a new one, and whose released list shows which ids the cache gave up. The fixture resets
 * the cache, the slab depth and the alpha switch around each test, since a fill depends on the
 * last two.
 */
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamics.h"
#include "tests/engine/CollideTestModel.h"

#include <gtest/gtest.h>

#include <set>

namespace {

QKVector V(float x, float y, float z) { return {x, y, z, 1.0f}; }

float Slab1000(uint32_t) { return 1000.0f; }

class QKCollideCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKCollideReset();
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gQKCollideAlphaTest = 0;
    }
    void TearDown() override
    {
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gQKCollideAlphaTest = 0;
        QKCollideCacheInit();
    }
    // n triangles side by side, none touching another.
    static void Strip(CollideTestModel &m, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) {
            float x = float(i) * 10000.0f;
            m.Add(V(x, 0, 0), V(x + 1000, 0, 0), V(x, 0, 1000));
        }
    }
    // Scans the whole pool, so it also finds records the model itself has lost track of.
    static uint32_t Owned(const Model *model)
    {
        uint32_t n = 0;
        for (const CollisionCacheRecord &r : gQKCollideCache) n += r.owner == model;
        return n;
    }
};

TEST_F(QKCollideCacheTest, The2049thTakeRecyclesTheFirstAndTellsItsOwner)
{
    CollideTestModel m;
    Strip(m, 2049);
    CollisionCacheRecord *first = m.Polygon(0);
    for (uint32_t id = 1; id < 2048; id++) m.Polygon(id);
    EXPECT_TRUE(m.released.empty());
    // The set shows that no record was handed out twice while unused ones remained.
    std::set<CollisionCacheRecord *> distinct(m.cached.begin(), m.cached.begin() + 2048);
    EXPECT_EQ(distinct.size(), 2048u);

    // Id 0 is the least recently used, so its record is reused. Its owner is told first through
    // the release slot, which clears cached[0]; otherwise the model would go on returning a record
    // that now describes triangle 2048.
    EXPECT_EQ(m.Polygon(2048), first);
    ASSERT_EQ(m.released, std::vector<uint32_t>{0});
    EXPECT_EQ(m.cached[0], nullptr);
    EXPECT_EQ(first->ownerIndex, 2048u);
    EXPECT_EQ(QKCollideCacheHead(), first);
}

TEST_F(QKCollideCacheTest, ATouchedRecordOutlivesEveryLessRecentOne)
{
    CollideTestModel m;
    // The first 2048 triangles fill the pool and the other 2048 push them out one by one.
    Strip(m, 2048 + 2048);
    for (uint32_t id = 0; id < 2048; id++) m.Polygon(id);
    CollisionCacheRecord *kept = m.cached[5];
    EXPECT_EQ(m.Polygon(5), kept);  // still cached: touched, not refilled
    EXPECT_TRUE(m.released.empty());

    // These 2047 takes use up every old record except the touched one. Without the touch, id 5
    // would have been the sixth to go.
    for (uint32_t id = 2048; id < 2048 + 2047; id++) m.Polygon(id);
    ASSERT_EQ(m.released.size(), 2047u);
    for (uint32_t id : m.released) EXPECT_NE(id, 5u);
    EXPECT_EQ(m.cached[5], kept);

    m.Polygon(2048 + 2047);  // now the least recently used
    EXPECT_EQ(m.released.back(), 5u);
    EXPECT_EQ(m.cached[2048 + 2047], kept);
}

TEST_F(QKCollideCacheTest, ReleasedRecordsNameNoOneAndAreRecycledNext)
{
    CollideTestModel a, b, c;
    Strip(a, 10);
    Strip(b, 10);
    Strip(c, 20);
    // Alternating the owners mixes their records in order of use, so the release has to pick out
    // a's from among b's.
    for (uint32_t id = 0; id < 10; id++) {
        a.Polygon(id);
        b.Polygon(id);
    }
    CollisionCacheRecord *fixed = QKCollideCacheTakeFixed();
    fixed->owner = &a.model;
    fixed->ownerIndex = 10;
    // The release slot writes cached[10] for this record, so the entry has to exist.
    a.cached.push_back(fixed);
    // Copied before the release, which sets the entries of a.cached to null.
    std::set<CollisionCacheRecord *> ofA(a.cached.begin(), a.cached.end());

    QKCollideCacheRelease(&a.model);
    EXPECT_EQ(Owned(&a.model), 0u);
    EXPECT_EQ(a.released.size(), 11u);
    EXPECT_EQ(std::set<uint32_t>(a.released.begin(), a.released.end()),
              (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Owned(&b.model), 10u);

    // The next eleven takes get exactly a's records, and tell no one.
    std::set<CollisionCacheRecord *> taken;
    // Only 21 records were ever used, yet the released ones, the fixed one included, come back
    // ahead of the unused rest of the pool.
    for (uint32_t id = 0; id < 11; id++) taken.insert(c.Polygon(id));
    EXPECT_EQ(taken, ofA);
    EXPECT_TRUE(b.released.empty());
    EXPECT_EQ(Owned(&b.model), 10u);
}

TEST_F(QKCollideCacheTest, AFixedRecordIsNeverRecycled)
{
    CollideTestModel m;
    Strip(m, 2048);
    CollisionCacheRecord *fixed = QKCollideCacheTakeFixed();
    // With one of the 2048 records held fixed, the last of these takes finds none free and
    // recycles id 0.
    for (uint32_t id = 0; id < 2048; id++) EXPECT_NE(m.Polygon(id), fixed);
    EXPECT_EQ(m.released, std::vector<uint32_t>{0});  // 2047 records left in recycling
}

// One triangle with the slab depth to install and the normal, axis, flip and truncated box its
// record should get.
struct FillCase {
    const char *name;
    QKVector p, q, r;
    float (*slab)(uint32_t);
    float normal[3];
    uint8_t axis, flip;
    QKIBox box;
};

// The box is the corners' extent widened by 1400 on every side, plus the slab depth behind the
// face. For "up" that makes y run from 0 - 1400 - 500 = -1900 to 1400, and a slab of 1000 lowers
// the minimum to -2400. The normal follows (r - p) x (q - p), so swapping q and r turns the face
// over.
TEST_F(QKCollideCacheTest, FillTable)
{
    const FillCase cases[] = {
        // Up-facing, z the longer remaining axis: u = z.
        {"up", V(0, 0, 0), V(1000, 0, 0), V(0, 0, 2000), QKCollideDefaultSlabDepth, {0, 1, 0}, 1, 1,
         {{-1400, -1900, -1400, 0}, {2400, 1400, 3400, 0}}},
        {"up, slab 1000", V(0, 0, 0), V(1000, 0, 0), V(0, 0, 2000), Slab1000, {0, 1, 0}, 1, 1,
         {{-1400, -2400, -1400, 0}, {2400, 1400, 3400, 0}}},
        // The same face turned over reaches behind on the other side.
        {"down", V(0, 0, 0), V(0, 0, 2000), V(1000, 0, 0), QKCollideDefaultSlabDepth, {0, -1, 0}, 1, 1,
         {{-1400, -1400, -1400, 0}, {2400, 1900, 3400, 0}}},
        {"down, slab 1000", V(0, 0, 0), V(0, 0, 2000), V(1000, 0, 0), Slab1000, {0, -1, 0}, 1, 1,
         {{-1400, -1400, -1400, 0}, {2400, 2400, 3400, 0}}},
        // x the longer remaining axis: no flip.
        {"up, wide", V(0, 0, 0), V(2000, 0, 0), V(0, 0, 1000), QKCollideDefaultSlabDepth, {0, 1, 0}, 1, 0,
         {{-1400, -1900, -1400, 0}, {3400, 1400, 2400, 0}}},
        {"equal extents", V(0, 0, 0), V(1000, 0, 0), V(0, 0, 1000), QKCollideDefaultSlabDepth, {0, 1, 0}, 1, 1,
         {{-1400, -1900, -1400, 0}, {2400, 1400, 2400, 0}}},
        // A wall facing -x at x = 500.5: bounds truncate toward zero.
        {"wall -x", V(500.5f, 0, 0), V(500.5f, 1000, 0), V(500.5f, 0, 3000), QKCollideDefaultSlabDepth, {-1, 0, 0},
         0, 1, {{-899, -1400, -1400, 0}, {2400, 2400, 4400, 0}}},
        // A wall facing +z: remaining x, y.
        {"wall +z", V(0, 0, -300), V(0, 1000, -300), V(1000, 0, -300), QKCollideDefaultSlabDepth, {0, 0, 1}, 2,
         1, {{-1400, -1400, -2200, 0}, {2400, 2400, 1100, 0}}},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        gQKCollideTransform.slabDepth = c.slab;
        CollisionCacheRecord r{};
        const QKVector *v[3] = {&c.p, &c.q, &c.r};
        QKCollideCacheFill(&r, 3, v, nullptr, 0.0f);
        EXPECT_EQ(r.vertexCount, 3);
        EXPECT_EQ(r.collisionMask, 1u);
        EXPECT_EQ(r.flags, 0);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(r.normal[i], c.normal[i]);
        EXPECT_EQ(r.axis, c.axis);
        // Flip is 1 when the second remaining axis is at least as long as the first, so equal
        // extents flip too.
        EXPECT_EQ(r.flip, c.flip);
        EXPECT_EQ(r.box.min.x, c.box.min.x);
        EXPECT_EQ(r.box.min.y, c.box.min.y);
        EXPECT_EQ(r.box.min.z, c.box.min.z);
        EXPECT_EQ(r.box.max.x, c.box.max.x);
        EXPECT_EQ(r.box.max.y, c.box.max.y);
        EXPECT_EQ(r.box.max.z, c.box.max.z);
    }
}

TEST_F(QKCollideCacheTest, FillInflatesTheOutlineAwayFromItsCentre)
{
    // Up-facing: u = z, v = x; outline (0,0), (0,1000), (2000,0), centre
    // (2000/3, 1000/3).
    QKVector p = V(0, 0, 0), q = V(1000, 0, 0), r = V(0, 0, 2000);
    const QKVector *v[3] = {&p, &q, &r};
    CollisionCacheRecord rec{};
    gQKCollideAlphaTest = 1;
    QKCollideCacheFill(&rec, 3, v, nullptr, 0.0f);
    EXPECT_EQ(rec.flags, QKPOLYGON_ALPHA_TEST);
    EXPECT_FLOAT_EQ(rec.distance, 0.0f);
    // Ordered as minimum u, minimum v, maximum u, maximum v: 0..2000 and 0..1000, each widened by
    // 1400.
    const float bounds[4] = {-1400, -1400, 3400, 2400};
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(rec.bounds[i], bounds[i]);
    // p0 - c = (-666.67, -333.33), length 745.36: moved 1400 along it.
    EXPECT_NEAR(rec.outline[0][0], -1252.19f, 0.05f);
    EXPECT_NEAR(rec.outline[0][1], -626.10f, 0.05f);
    // p2 - c = (1333.33, -333.33), length 1374.39.
    EXPECT_NEAR(rec.outline[2][0], 2000.0f + 1358.19f, 0.05f);
    EXPECT_NEAR(rec.outline[2][1], -339.55f, 0.05f);

    // A given plane is kept as given.
    QKVector n = {0, 1, 0, 0};
    // The corners give a distance of 0, so 12.5 shows that it was not recomputed.
    QKCollideCacheFill(&rec, 3, v, &n, 12.5f);
    EXPECT_FLOAT_EQ(rec.distance, 12.5f);
}

TEST_F(QKCollideCacheTest, ADegenerateFaceIsNeverHit)
{
    struct Case {
        const char *name;
        QKVector p, q, r;
    } cases[] = {
        {"collinear", V(0, 0, 0), V(1000, 0, 0), V(3000, 0, 0)},
        {"centre on a corner", V(0, 0, 0), V(1000, 0, 0), V(2000, 0, 0)},
        {"coincident", V(0, 0, 0), V(0, 0, 0), V(0, 0, 1000)},
        {"a point", V(5, 5, 5), V(5, 5, 5), V(5, 5, 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from the pool rather than made locally, because a polygon word can only name a
        // pooled record.
        CollisionCacheRecord &r = *QKCollideCacheTake();
        const QKVector *v[3] = {&c.p, &c.q, &c.r};
        QKCollideCacheFill(&r, 3, v, nullptr, 0.0f);
        // A corner lying on the centre has no direction to be moved in, and normalising a zero
        // length would give NaN.
        for (float value : r.bounds) EXPECT_FALSE(std::isnan(value));
        for (const auto &point : r.outline) EXPECT_FALSE(std::isnan(point[0]) || std::isnan(point[1]));
        // A segment straight through the corners finds nothing.
        uint32_t list[2] = {QKCOLLIDE_TAG_WORLD, QKCollidePolygonWord(&r)};
        gQKCollidePresetList = list;
        gQKCollidePresetCount = 2;
        QKIVector from = {500, 1000, 0, 0}, to = {500, -1000, 0, 0};
        BodyContact hit{};
        EXPECT_EQ(QKCollideSweepPoint(&from, &to), nullptr);
        EXPECT_EQ(QKCollideSweepBox(&from, &to, &hit), nullptr);
        // The list belongs to this pass of the loop, so the global must not keep pointing at it.
        gQKCollidePresetList = nullptr;
        gQKCollidePresetCount = 0;
    }
}

}  // namespace
