/*
 * Checks the two fixed-size pools, one linked by pointers and one by 16-bit indices, and the
 * growing array of memory handles. The fixture starts the memory manager before each test and
 * stops it after, because pools and arrays take their storage from it. The Make helpers fill in a
 * descriptor and create the pool, and UsedOrder walks the used list from its head so that a test
 * can compare the whole order with a literal list. Tests destroy or free what they made before the
 * memory manager goes down.
 */
#include "engine/QKMemory.h"
#include "engine/QKPool.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The link comes first, so the address of an element is also the address of its link. The payload
// after it makes the element larger than the bare link.
struct Item {
    QKPoolLink link;
    int value;
};

struct IndexItem {
    QKIndexLink link;
    int value;
};

class QKPoolTest : public testing::Test {
protected:
    void SetUp() override { QKMemoryInit(256, 0, 0); }
    void TearDown() override { QKMemoryShutdown(); }

    static QKPool MakePool(uint32_t count)
    {
        // Size, count and name are the caller's part and must be set before the create call; the
        // rest starts at zero. The name comes back in the message when the pool runs out.
        QKPool pool{};
        pool.elementSize = sizeof(Item);
        pool.elementCount = count;
        pool.name = "Lights";
        QKPoolCreate(&pool);
        return pool;
    }
    // The size can be given so that a very large pool may consist of bare links.
    static QKIndexPool MakeIndexPool(uint32_t count, uint32_t size = sizeof(IndexItem))
    {
        QKIndexPool pool{};
        pool.elementSize = size;
        pool.elementCount = count;
        pool.name = "Sound Instances";
        QKIndexPoolCreate(&pool);
        return pool;
    }
    static std::vector<int> UsedOrder(const QKPool &pool)
    {
        std::vector<int> order;
        // The byte distance from the base divided by the element size turns a link's address back
        // into its index. New elements go in at the head, so three allocations read 2, 1, 0.
        for (QKPoolLink *e = pool.usedHead; e; e = e->next)
            order.push_back(int((reinterpret_cast<char *>(e) - static_cast<char *>(pool.base)) / pool.elementSize));
        return order;
    }
    static std::vector<int> UsedOrder(const QKIndexPool &pool)
    {
        std::vector<int> order;
        // The list ends at QK_INDEX_NONE, since 0 is a valid element here.
        for (uint16_t i = pool.usedHead; i != QK_INDEX_NONE;
             i = static_cast<QKIndexLink *>(QKIndexPoolGetElement(&pool, i))->next)
            order.push_back(i);
        return order;
    }
};

TEST_F(QKPoolTest, PointerPoolHandsOutInOrderAndReusesTheLastFreed)
{
    QKPool pool = MakePool(3);
    EXPECT_EQ(QKMemoryGetFlags(pool.storage) & QK_MEMORY_MARK, uint32_t(QK_MEMORY_MARK));
    void *e[3];
    for (int i = 0; i < 3; i++) {
        e[i] = QKPoolAlloc(&pool);
        EXPECT_EQ(e[i], QKPoolGetElement(&pool, i));
    }
    EXPECT_EQ(UsedOrder(pool), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(pool.usedTail, e[0]);
    EXPECT_EQ(pool.freeHead, nullptr);
    // Element 1 is unlinked from the middle of the used list. The free list was empty, so this is
    // the one element the next allocation can return.
    QKPoolFree(&pool, e[1]);
    EXPECT_EQ(UsedOrder(pool), (std::vector<int>{2, 0}));
    EXPECT_EQ(QKPoolAlloc(&pool), e[1]);
    EXPECT_EQ(pool.usedCount, 3u);
    QKPoolDestroy(&pool);
    EXPECT_EQ(pool.storage, QK_MEMORY_NONE);
    EXPECT_EQ(pool.base, nullptr);
}

TEST_F(QKPoolTest, IndexPoolHandsOutInOrderAndReusesTheLastFreed)
{
    QKIndexPool pool = MakeIndexPool(3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(QKIndexPoolAllocIndex(&pool), i);
    EXPECT_EQ(UsedOrder(pool), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(pool.usedTail, 0);
    EXPECT_EQ(pool.freeHead, QK_INDEX_NONE);
    QKIndexPoolFreeIndex(&pool, 1);
    EXPECT_EQ(QKIndexPoolAlloc(&pool), QKIndexPoolGetElement(&pool, 1));
    QKIndexPoolDestroy(&pool);
    EXPECT_EQ(pool.storage, QK_MEMORY_NONE);
}

TEST_F(QKPoolTest, FreeingTheOnlyUsedElementEmptiesTheUsedList)
{
    QKPool pool = MakePool(2);
    // Head and tail name the same element here, so freeing it has to reset both.
    QKPoolFree(&pool, QKPoolAlloc(&pool));
    EXPECT_EQ(pool.usedHead, nullptr);
    EXPECT_EQ(pool.usedTail, nullptr);
    EXPECT_EQ(pool.usedCount, 0u);
    QKPoolDestroy(&pool);

    QKIndexPool ipool = MakeIndexPool(2);
    // The index is signed so that -1 can report failure; the cast is for the unsigned parameter of
    // the free call.
    QKIndexPoolFreeIndex(&ipool, uint32_t(QKIndexPoolAllocIndex(&ipool)));
    EXPECT_EQ(ipool.usedHead, QK_INDEX_NONE);
    EXPECT_EQ(ipool.usedTail, QK_INDEX_NONE);
    QKIndexPoolDestroy(&ipool);
}

TEST_F(QKPoolTest, IndexPoolFreeByPointerEqualsFreeByIndex)
{
    QKIndexPool a = MakeIndexPool(5), b = MakeIndexPool(5);
    for (int i = 0; i < 4; i++) {
        QKIndexPoolAllocIndex(&a);
        QKIndexPoolAllocIndex(&b);
    }
    // After four allocations the used list is 3, 2, 1, 0, so these frees take an element from the
    // middle, then the tail, then the head. The fifth element was never used and keeps the free
    // list from starting empty.
    for (uint32_t i : {2u, 0u, 3u}) {
        QKIndexPoolFreeIndex(&a, i);
        QKIndexPoolFree(&b, QKIndexPoolGetElement(&b, i));
        EXPECT_EQ(a.freeHead, b.freeHead);
        EXPECT_EQ(a.usedHead, b.usedHead);
        EXPECT_EQ(a.usedTail, b.usedTail);
        EXPECT_EQ(a.usedCount, b.usedCount);
        // The links of free elements are compared as well, so both ways of freeing must leave the
        // same free list.
        for (uint32_t k = 0; k < 5; k++) {
            auto *la = static_cast<QKIndexLink *>(QKIndexPoolGetElement(&a, k));
            auto *lb = static_cast<QKIndexLink *>(QKIndexPoolGetElement(&b, k));
            EXPECT_EQ(la->next, lb->next);
            EXPECT_EQ(la->prev, lb->prev);
        }
    }
    QKIndexPoolDestroy(&a);
    QKIndexPoolDestroy(&b);
}

TEST_F(QKPoolTest, ExhaustingAPoolIsFatalAndNamesIt)
{
    QKPool pool = MakePool(1);
    QKPoolAlloc(&pool);
    QK_EXPECT_FATAL(QKPoolAlloc(&pool), "\"Lights\"");
    {
        // With the fatal error ignored the call returns, and the caller must get null and not a
        // bad element.
        FatalCapture ignore(FatalCapture::Ignore);
        EXPECT_EQ(QKPoolAlloc(&pool), nullptr);
    }
    QKPoolDestroy(&pool);

    // A single-element index pool threads no link past its end.
    QKIndexPool ipool = MakeIndexPool(1);
    EXPECT_EQ(QKIndexPoolAllocIndex(&ipool), 0);
    QK_EXPECT_FATAL(QKIndexPoolAllocIndex(&ipool), "\"Sound Instances\"");
    {
        FatalCapture ignore(FatalCapture::Ignore);
        EXPECT_EQ(QKIndexPoolAllocIndex(&ipool), -1);
        EXPECT_EQ(QKIndexPoolAlloc(&ipool), nullptr);
    }
    // The failed allocations must leave the pool usable: index 0 can be freed and handed out
    // again.
    QKIndexPoolFreeIndex(&ipool, 0);
    EXPECT_EQ(QKIndexPoolAllocIndex(&ipool), 0);
    QKIndexPoolDestroy(&ipool);
}

TEST_F(QKPoolTest, IndicesFrom32768UpStayPositive)
{
    QKIndexPool pool = MakeIndexPool(40000, sizeof(QKIndexLink));
    int32_t last = 0;
    // The loop runs 32769 times, so the last index is 32768. That does not fit a signed 16-bit
    // number, where it would read as -32768 and look like a failure.
    for (int i = 0; i <= 32768; i++) last = QKIndexPoolAllocIndex(&pool);
    EXPECT_EQ(last, 32768);
    QKIndexPoolDestroy(&pool);
}

static int Descending(const void *a, const void *b)
{
    QKMemoryHandle x = *static_cast<const QKMemoryHandle *>(a), y = *static_cast<const QKMemoryHandle *>(b);
    // Comparing gives the sign without a subtraction, whose result might not fit an int.
    return x < y ? 1 : x > y ? -1 : 0;
}

TEST_F(QKPoolTest, HandleArrayGrowsBy32AndKeepsItsValues)
{
    QKHandleArray array;
    QKHandleArrayInit(&array);
    EXPECT_EQ(array.storage, QK_MEMORY_NONE);
    QKHandleArrayAppend(&array, 100);
    EXPECT_EQ(array.capacity, 32u);
    EXPECT_EQ(QKMemoryGetSize(array.storage), 32 * sizeof(QKMemoryHandle));
    // The values run from 100 to 132. The 33rd append finds 32 slots full and makes the capacity
    // 64.
    for (uint32_t i = 1; i < 33; i++) QKHandleArrayAppend(&array, 100 + i);
    EXPECT_EQ(array.capacity, 64u);
    EXPECT_EQ(array.count, 33u);
    for (uint32_t i = 0; i < 33; i++) EXPECT_EQ(QKHandleArrayGet(&array, i), 100 + i);

    // Removal returns the count left and closes the gap in order, so 106 moves into slot 5. A
    // value that is not held leaves the count at 32.
    EXPECT_EQ(QKHandleArrayRemove(&array, 105), 32u);
    EXPECT_EQ(QKHandleArrayGet(&array, 5), 106u);
    EXPECT_EQ(QKHandleArrayRemove(&array, 9999), 32u);
    QKHandleArraySort(&array, Descending);
    EXPECT_EQ(QKHandleArrayGet(&array, 0), 132u);
    EXPECT_EQ(QKHandleArrayGet(&array, 31), 100u);
    // The entries are plain numbers and not memory blocks, so the array is released with this call
    // and not with QKHandleArrayFreeAll.
    QKHandleArrayFree(&array);
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.capacity, 0u);
    EXPECT_EQ(array.storage, QK_MEMORY_NONE);
}

TEST_F(QKPoolTest, HandleArrayFreesWhatItHolds)
{
    uint32_t before = QKMemoryGetUsedCount();
    QKHandleArray array;
    QKHandleArrayInit(&array);
    for (int i = 0; i < 3; i++) QKHandleArrayAppendNew(&array, 64);
    // Three blocks and the array's own storage make four.
    EXPECT_EQ(QKMemoryGetUsedCount(), before + 4);
    QKHandleArrayFreeAll(&array);
    EXPECT_EQ(QKMemoryGetUsedCount(), before);

    // An array emptied by removals still gives its storage back.
    QKHandleArrayAppend(&array, 7);
    QKHandleArrayRemove(&array, 7);
    // The count is 0 by now but the storage remains, so the release cannot depend on the count.
    QKHandleArrayFree(&array);
    EXPECT_EQ(QKMemoryGetUsedCount(), before);
}

} // namespace
