/*
 * Exercises the render lists, the depth sorter and the per-frame arenas without a device. An item
 * carries a type, the type selects a handler from a table, and flushing a list calls those
 * handlers and empties the list. Bucket sets and depth sorters are items themselves, so they can
 * sit in a list and draw their own lists at that point. The handlers here append a letter to one
 * shared string, which makes the draw order a plain text comparison. The arena tests stand apart
 * and work on a small local buffer.
 */
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKRenderList.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The header must stay the first member: handlers receive a RenderItem pointer and cast it back to
// the whole item.
struct LabelItem {
    RenderItem header;
    char label;
};

std::string gDrawn;
int8_t gLabelType;
// Global because it is linked into a list from inside a handler and has to outlive that call.
LabelItem gSpawned;

void DrawLabel(RenderItem *item) { gDrawn += reinterpret_cast<LabelItem *>(item)->label; }

// Links a spawned item directly behind itself, as a handler may.
void DrawAndSpawn(RenderItem *item)
{
    gDrawn += reinterpret_cast<LabelItem *>(item)->label;
    gSpawned.header.type = gLabelType;
    gSpawned.label = '+';
    gSpawned.header.next = item->next;
    // This works only if the flush reads the next pointer after the handler has returned; a
    // pointer saved beforehand would skip the spawned item.
    item->next = &gSpawned.header;
}

class RenderListTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A null handler marks a free type slot. Starting from an empty table makes the number of
        // free types predictable for the test that fills it.
        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        for (RenderList &l : gRenderLists) l = nullptr;
        gDrawn.clear();
        gLabelType = QKRenderRegisterType(DrawLabel);
        gRenderBucketSetType = QKRenderRegisterType(QKRenderFlushBucketSet);
        QKDepthSortInit();
        // Item returns pointers into this vector, so it must not reallocate. A test that makes
        // more than 64 items would leave its earlier ones dangling in the lists.
        items.reserve(64);
    }
    void TearDown() override
    {
        QKDepthSortShutdown();
        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        gRenderBucketSetType = -1;
    }
    RenderItem *Item(char label)
    {
        items.push_back({{nullptr, gLabelType}, label});
        return &items.back().header;
    }
    void Flush() { QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS); }
    std::vector<LabelItem> items;
};

TEST_F(RenderListTest, ListsFlushInIndexOrderLastPushedFirst)
{
    QKRenderPush(Item('a'), &gRenderLists[16]);
    QKRenderPush(Item('b'), &gRenderLists[16]);
    QKRenderPush(Item('c'), &gRenderLists[16]);
    QKRenderPush(Item('4'), &gRenderLists[4]);
    QKRenderPush(Item('3'), &gRenderLists[3]);
    QKRenderPush(Item('7'), &gRenderLists[7]);
    QKRenderPush(Item('6'), &gRenderLists[6]);
    QKRenderPush(Item('0'), &gRenderLists[0]);
    QKRenderPush(Item('z'), &gRenderLists[20]);
    Flush();
    // Lists go by index whatever the push order, and within a list the last push comes first,
    // hence "cba" for list 16.
    EXPECT_EQ(gDrawn, "03467cbaz");
    for (RenderList l : gRenderLists) EXPECT_EQ(l, nullptr);
    gDrawn.clear();
    // The first flush left each list null, so a second one draws nothing.
    Flush();
    EXPECT_EQ(gDrawn, "");
}

TEST_F(RenderListTest, PushReturnsThePreviousFirstItem)
{
    RenderItem *a = Item('a');
    RenderItem *b = Item('b');
    EXPECT_EQ(QKRenderPush(a, &gRenderLists[2]), nullptr);
    EXPECT_EQ(QKRenderPush(b, &gRenderLists[2]), a);
    EXPECT_EQ(b->next, a);
}

TEST_F(RenderListTest, HandlerMayLinkAnItemBehindItsOwn)
{
    int8_t spawner = QKRenderRegisterType(DrawAndSpawn);
    QKRenderPush(Item('a'), &gRenderLists[5]);
    RenderItem *s = Item('s');
    // Replaces the label type that Item filled in, so this one item goes to the spawning handler.
    s->type = spawner;
    QKRenderPush(s, &gRenderLists[5]);
    Flush();
    EXPECT_EQ(gDrawn, "s+a");
}

TEST_F(RenderListTest, BucketSetDrawsItsListsWhereItStands)
{
    RenderBucketSet set;
    set.header.next = nullptr;
    QKRenderClearBucketSet(&set);
    EXPECT_EQ(set.header.type, gRenderBucketSetType);
    QKRenderPush(Item('x'), &set.lists[6]);
    QKRenderPush(Item('y'), &set.lists[3]);
    QKRenderPush(Item('w'), &set.lists[3]);

    RenderBucketSet inner;
    QKRenderClearBucketSet(&inner);
    QKRenderPush(Item('i'), &inner.lists[20]);
    QKRenderPush(Item('h'), &inner.lists[0]);
    QKRenderPush(&inner.header, &set.lists[4]);

    QKRenderPush(Item('B'), &gRenderLists[4]);
    QKRenderPush(&set.header, &gRenderLists[4]);
    QKRenderPush(Item('A'), &gRenderLists[4]);
    QKRenderPush(Item('5'), &gRenderLists[5]);
    Flush();
    // List 4 holds A, the set, then B. The set draws w and y from its list 3, the inner set's h
    // and i from list 4 and x from list 6, all before B and before list 5.
    EXPECT_EQ(gDrawn, "AwyhixB5");
    for (RenderList l : set.lists) EXPECT_EQ(l, nullptr);
    for (RenderList l : inner.lists) EXPECT_EQ(l, nullptr);
}

TEST_F(RenderListTest, FullTypeTableIsFatalAndLeavesTheTableAlone)
{
    int registered = 0;
    while (true) {
        bool full = true;
        for (QKRenderHandler h : gRenderItemTypes) full = full && h != nullptr;
        if (full) break;
        int8_t id = QKRenderRegisterType(DrawLabel);
        EXPECT_GE(id, 0);
        registered++;
    }
    // SetUp already took three slots: the label type, the bucket set and the depth sorter.
    EXPECT_EQ(registered, QKRENDER_MAX_TYPES - 3);
    EXPECT_EQ(gRenderItemTypes[127], DrawLabel);
    QK_EXPECT_FATAL(QKRenderRegisterType(DrawAndSpawn), "Run out of render-item types");
    for (QKRenderHandler h : gRenderItemTypes) EXPECT_NE(h, DrawAndSpawn);

    QKRenderUnregisterType(40);
    // 40 is the one free slot in a full table, so the next registration has to land there.
    EXPECT_EQ(QKRenderRegisterType(DrawAndSpawn), 40);
    QKRenderUnregisterType(-1);  // an unregistered type's id: nothing to do
}

TEST_F(RenderListTest, ItemOfAnUnregisteredTypeIsFatal)
{
    RenderItem *a = Item('a');
    a->type = 99;
    QKRenderPush(a, &gRenderLists[1]);
    QK_EXPECT_FATAL(Flush(), "unregistered type 99");
    // The item belongs to the fixture's vector, so it is unlinked by hand instead of staying in a
    // global list.
    gRenderLists[1] = nullptr;
}

// Depth-sort sets nest in a frame list and draw far to near.

TEST_F(RenderListTest, DepthSorterDrawsFarBucketsFirstAndNests)
{
    // Ten buckets of 100 units each, with bucket 0 the farthest. Depth 1150 lies 1.5 buckets from
    // the near end, which truncates to 1 and gives bucket 9 - 1 = 8.
    DepthSorter *outer = QKDepthSortCreate(10, 1000.0f, 2000.0f);
    DepthSorter *inner = QKDepthSortCreate(4, 0.0f, 100.0f);
    QKDepthSortSelect(outer);
    QKDepthSortPush(Item('n'), 1000.0f);   // bucket 9, nearest
    QKDepthSortPush(Item('f'), 1999.0f);   // bucket 0, farthest
    QKDepthSortPushBucket(Item('5'), 5);
    QKDepthSortPushBucket(Item('6'), 6);
    QKDepthSortPush(Item('p'), 1150.0f);   // bucket 8
    QKDepthSortPush(Item('q'), 1150.0f);   // same bucket, pushed later: drawn first
    QKDepthSortPushBucket(&inner->header, 7);

    // The inner sorter is already linked into bucket 7 of the outer one. It can still be filled,
    // because its buckets are read only when the flush reaches it.
    QKDepthSortSelect(inner);
    QKDepthSortPush(Item('N'), 10.0f);
    QKDepthSortPush(Item('F'), 90.0f);

    QKRenderPush(&outer->header, &gRenderLists[5]);
    QKRenderPush(Item('4'), &gRenderLists[4]);
    Flush();
    // After list 4 come f (bucket 0), 5, 6, the inner sorter's F and N at bucket 7, q and p at 8,
    // and n at 9.
    EXPECT_EQ(gDrawn, "4f56FNqpn");
    for (int i = 0; i < outer->count; i++) EXPECT_EQ(QKDepthSortBuckets(outer)[i], nullptr);

    QKDepthSortFree(inner);
    // The inner sorter was the selected one, so freeing it also clears the selection.
    EXPECT_EQ(QKDepthSortCurrent(), nullptr);
    QKDepthSortFree(outer);
}

struct BucketCase {
    int32_t count;
    float nearDepth, farDepth, z;
    int32_t bucket;
};

TEST_F(RenderListTest, BucketOfDepth)
{
    // The index counts from the near end and is then flipped: (1.0e7 - 0) * 4096 / 2.0e7 = 2048,
    // and 4095 - 2048 = 2047. Depths outside the range clamp to the nearest end, so -100 gives
    // 4095 and 3.0e7 gives 0.
    const BucketCase cases[] = {
        {4096, 0.0f, 2.0e7f, 1.0e7f, 2047},
        {4096, 0.0f, 2.0e7f, 1.9999e7f, 0},
        {4096, 0.0f, 2.0e7f, 0.0f, 4095},
        {4096, 0.0f, 2.0e7f, -100.0f, 4095},
        {4096, 0.0f, 2.0e7f, 3.0e7f, 0},
        {10, 1000.0f, 2000.0f, 1000.0f, 9},
        {10, 1000.0f, 2000.0f, 1150.0f, 8},
        {10, 1000.0f, 2000.0f, 1999.0f, 0},
        {10, 1000.0f, 2000.0f, 999.5f, 9},
        // An empty depth range gives an infinite scale; it must still land in range.
        {8, 500.0f, 500.0f, 500.0f, 7},
        {8, 500.0f, 500.0f, 600.0f, 0},
        {8, 500.0f, 500.0f, 400.0f, 7},
    };
    for (const BucketCase &c : cases) {
        DepthSorter *s = QKDepthSortCreate(c.count, c.nearDepth, c.farDepth);
        QKDepthSortSelect(s);
        EXPECT_EQ(QKDepthSortBucketIndex(c.z), c.bucket) << c.count << " over " << c.nearDepth << ".." << c.farDepth
                                                           << " at " << c.z;
        EXPECT_EQ(QKDepthSortBucketFor(c.z), &QKDepthSortBuckets(s)[c.bucket]);
        QKDepthSortFree(s);
    }
}

TEST_F(RenderListTest, EmptySorterDrawsNothingAndRefusesPushes)
{
    DepthSorter *s = QKDepthSortCreate(0, 0.0f, 100.0f);
    EXPECT_EQ(s->header.type, QKDepthSortTypeId());
    QKRenderPush(&s->header, &gRenderLists[5]);
    Flush();
    EXPECT_EQ(gDrawn, "");
    QKDepthSortSelect(s);
    QK_EXPECT_FATAL(QKDepthSortPush(Item('a'), 50.0f), "no buckets");
    QKDepthSortFree(s);
    // Freeing the selected sorter leaves none selected, so the same push now fails with a
    // different message from the one about missing buckets.
    QK_EXPECT_FATAL(QKDepthSortPush(Item('a'), 50.0f), "no sorter selected");
}

TEST_F(RenderListTest, PushIntoABucketOutsideTheSorterIsRefused)
{
    DepthSorter *s = QKDepthSortCreate(4, 0.0f, 100.0f);
    QKDepthSortSelect(s);
    QK_EXPECT_FATAL(QKDepthSortPushBucket(Item('a'), 4), "bucket 4 outside 0..3");
    QK_EXPECT_FATAL(QKDepthSortPushBucket(Item('a'), -1), "bucket -1 outside");
    // A refused push must leave the valid buckets as they were, here all empty.
    for (int i = 0; i < 4; i++) EXPECT_EQ(QKDepthSortBuckets(s)[i], nullptr);
    QKDepthSortFree(s);
}

// The per-frame arenas.

class RenderArenaTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The region is a member of the fixture and goes away with it, so no arena may keep
        // pointing at it.
        for (int a = 0; a < QKRENDER_ARENA_COUNT; a++) QKRenderSetArena(QKRenderArena(a), nullptr, 0);
    }
    alignas(16) uint8_t region[256];
};

TEST_F(RenderArenaTest, ItemsAreCarvedInOrderAndTheLockRewinds)
{
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, region, sizeof(region));
    uint8_t *a = static_cast<uint8_t *>(QKRenderAllocItem(16));
    uint8_t *b = static_cast<uint8_t *>(QKRenderAllocItem(16));
    EXPECT_EQ(a, region);
    EXPECT_EQ(b, a + 16);
    // Items hold pointers: an odd size is rounded up so the next item stays aligned.
    uint8_t *c = static_cast<uint8_t *>(QKRenderAllocItem(12));
    uint8_t *d = static_cast<uint8_t *>(QKRenderAllocItem(8));
    EXPECT_EQ(d - c, 16);
    // 16 + 16 + 16 + 8 = 56: the request for 12 was rounded up to 16, while 8 needed no rounding.
    EXPECT_EQ(QKRenderArenaUsed(QKRENDER_ARENA_ITEMS), 56u);
    // Setting the same region again puts the cursor back to its start, so the next item reuses the
    // first address.
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, region, sizeof(region));
    EXPECT_EQ(QKRenderAllocItem(16), region);
}

// Pairs an arena with its allocator, the size of one request and the text expected in the fatal
// message.
struct ArenaCase {
    QKRenderArena arena;
    void *(*alloc)(size_t);
    size_t unit;
    const char *name;
};

TEST_F(RenderArenaTest, OverflowIsFatalAndNamesTheArena)
{
    const ArenaCase cases[] = {
        {QKRENDER_ARENA_VERTICES1, QKRenderAllocVertices, 32, "vertex buffer1 overflow"},
        {QKRENDER_ARENA_INDICES, QKRenderAllocIndices, 2, "index buffer overflow"},
        {QKRENDER_ARENA_ITEMS, QKRenderAllocItem, 16, "render-item arena overflow"},
        {QKRENDER_ARENA_VERTICES4, QKRenderAllocVertices4, 32, "vertex buffer4 overflow"},
        {QKRENDER_ARENA_VERTICES5, QKRenderAllocVertices5, 40, "vertex buffer5 overflow"},
    };
    for (const ArenaCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(region, 0xcd, sizeof(region));
        // The arena is cut to a whole number of units so that it fills exactly: for the 40-byte
        // unit 128 / 40 gives 3, an arena of 120 bytes. The next request then fails with nothing
        // left over.
        size_t fits = 128 / c.unit;
        QKRenderSetArena(c.arena, region, fits * c.unit);
        for (size_t i = 0; i < fits; i++) EXPECT_NE(c.alloc(c.unit), nullptr);
        EXPECT_EQ(QKRenderArenaLeft(c.arena), 0u);
        QK_EXPECT_FATAL(c.alloc(c.unit), c.name);
        {
            // Ignoring the error still writes nothing past the region.
            FatalCapture ignore(FatalCapture::Ignore);
            EXPECT_EQ(c.alloc(c.unit), nullptr);
            EXPECT_EQ(ignore.Caught().size(), 1u);
        }
        // Neither refused request moved the cursor.
        EXPECT_EQ(QKRenderArenaUsed(c.arena), fits * c.unit);
    }
}

// Frames drawn while the device is lost do not rewind the cursors: they stay
// bounded by the last region, and a released region has no space at all.
TEST_F(RenderArenaTest, CursorStaysBoundedWhileTheRegionIsNotRelocked)
{
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, region, 64);
    // Four items of 16 bytes use up the 64, and no call between the frames rewinds the cursor.
    for (int frame = 0; frame < 4; frame++) EXPECT_NE(QKRenderAllocItem(16), nullptr);
    QK_EXPECT_FATAL(QKRenderAllocItem(16), "render-item arena overflow: 16 bytes asked, 0 of 64 left");

    QKRenderSetArena(QKRENDER_ARENA_VERTICES1, nullptr, 0);
    QK_EXPECT_FATAL(QKRenderAllocVertices(32), "vertex buffer1 overflow");
}

}  // namespace
