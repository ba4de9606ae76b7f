/*
 * Tests the handle-based allocator through its public calls and, for alignment, through its record
 * table. The fixture starts a fresh heap before each test and shuts it down afterwards, so handle
 * numbers and counts begin anew and blocks left allocated do not leak into the next test. Misuse
 * is checked by capturing the fatal error and then looking at the allocator's state.
 */
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class QKMemoryTest : public testing::Test {
protected:
    void SetUp() override { QKMemoryInit(64, 8388608, 33554432); }
    void TearDown() override { QKMemoryShutdown(); }
};

TEST_F(QKMemoryTest, BlocksAreAlignedStrictlyAboveTheHeapAddress)
{
    for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 100u, 4095u, 65536u}) {
        QKMemoryHandle h = QKMemoryAlloc(size, 0);
        const QKMemoryRecord &r = gQKMemoryTable[h];
        uintptr_t data = reinterpret_cast<uintptr_t>(QKMemoryGetPointer(h));
        uintptr_t raw = reinterpret_cast<uintptr_t>(r.raw);
        EXPECT_EQ(data % 16, 0u) << size;
        EXPECT_GT(data, raw);
        // The gap is 1 to 16 bytes: a raw address that is already a multiple of 16 still moves up
        // by a full 16.
        EXPECT_LE(data - raw, 16u);
        EXPECT_EQ(QKMemoryGetSize(h), size);
        std::memset(QKMemoryGetPointer(h), 0x5a, size); // the whole size is usable
    }
}

TEST_F(QKMemoryTest, ZeroSizeAndZeroFill)
{
    QKMemoryHandle h = QKMemoryAlloc(0, QK_MEMORY_ZERO);
    EXPECT_NE(h, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(h), 0u);
    // The allocator adds the owned bit to the flags the caller asked for.
    EXPECT_EQ(QKMemoryGetFlags(h), uint32_t(QK_MEMORY_ZERO | QK_MEMORY_OWNED));

    unsigned char *p = static_cast<unsigned char *>(QKMemoryAllocPointer(3000, QK_MEMORY_ZERO));
    for (int i = 0; i < 3000; i++) ASSERT_EQ(p[i], 0) << i;
    QKMemoryFreePointer(p);
}

TEST_F(QKMemoryTest, ResizeKeepsTheSmallerOfTheTwoSizes)
{
    for (uint32_t newSize : {40u, 400u}) {
        QKMemoryHandle h = QKMemoryAlloc(100, QK_MEMORY_MARK);
        unsigned char *p = static_cast<unsigned char *>(QKMemoryGetPointer(h));
        // The values run from 1 to 100 and are never 0, so a block that was merely cleared cannot
        // pass as a copied one.
        for (int i = 0; i < 100; i++) p[i] = uint8_t(i + 1);
        QKMemoryResize(h, newSize);
        EXPECT_EQ(QKMemoryGetSize(h), newSize);
        EXPECT_EQ(QKMemoryGetFlags(h), uint32_t(QK_MEMORY_MARK | QK_MEMORY_OWNED));
        // The pointer is fetched again because a resize may move the block; the handle stays the
        // same.
        unsigned char *q = static_cast<unsigned char *>(QKMemoryGetPointer(h));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
        uint32_t kept = newSize < 100 ? newSize : 100;
        for (uint32_t i = 0; i < kept; i++) ASSERT_EQ(q[i], i + 1);
        std::memset(q, 0, newSize);
        QKMemoryFree(h);
    }
}

TEST_F(QKMemoryTest, FlagsSetAndClearLeaveTheOwnedBit)
{
    QKMemoryHandle h = QKMemoryAlloc(8, 0);
    uint32_t before = QKMemoryGetFlags(h);
    QKMemorySetFlags(h, QK_MEMORY_MARK);
    EXPECT_EQ(QKMemoryGetFlags(h), before | QK_MEMORY_MARK);
    QKMemoryClearFlags(h, QK_MEMORY_MARK);
    EXPECT_EQ(QKMemoryGetFlags(h), before);
    EXPECT_EQ(before, uint32_t(QK_MEMORY_OWNED));
}

TEST_F(QKMemoryTest, FreedHandlesAreReusedAndFreeByAddressFindsTheRecord)
{
    QKMemoryHandle a = QKMemoryAlloc(10, 0);
    QKMemoryHandle b = QKMemoryAlloc(10, 0);
    EXPECT_EQ(a, 0u); // handle 0 is an ordinary handle
    QKMemoryFree(a);
    EXPECT_EQ(QKMemoryGetFlags(a), 0u);
    // The freed slot is handed out again, so an old copy of a handle can come to name a different
    // block.
    EXPECT_EQ(QKMemoryAlloc(20, 0), a);
    QKMemoryFreePointer(QKMemoryGetPointer(b));
    EXPECT_EQ(QKMemoryGetFlags(b), 0u);
    // One block remains: a was allocated again and b was freed through its address.
    EXPECT_EQ(QKMemoryGetUsedCount(), 1u);
    EXPECT_EQ(QKMemoryGetFreeSpace(), 0x7ffffffu);
}

TEST_F(QKMemoryTest, MisuseIsCaughtBeforeTheTableIsDamaged)
{
    QKMemoryHandle h = QKMemoryAlloc(10, 0);
    QKMemoryFree(h);
    QK_EXPECT_FATAL(QKMemoryFree(h), "QKMemory: Handle 0 is not allocated.");
    int local = 0;
    QK_EXPECT_FATAL(QKMemoryFreePointer(&local), "QKMemory: No handle holds");
    // The count is still 0, so the rejected calls did not lower it a second time.
    EXPECT_EQ(QKMemoryGetUsedCount(), 0u);
}

TEST_F(QKMemoryTest, AFullHandleTableIsFatalAndNamesThePool)
{
    // Fills all 64 handles the fixture asked for, so the next allocation is the first to fail.
    for (int i = 0; i < 64; i++) QKMemoryAlloc(1, 0);
    QK_EXPECT_FATAL(QKMemoryAlloc(1, 0), "\"Memory Handles\"");
    // With fatal errors ignored the call returns, which lets the test see the failure values:
    // QK_MEMORY_NONE for a handle and null for a pointer.
    FatalCapture ignore(FatalCapture::Ignore);
    EXPECT_EQ(QKMemoryAlloc(1, 0), QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryAllocPointer(1, 0), nullptr);
}

TEST_F(QKMemoryTest, FragmentationReportListsBlocksOfAtMostFourMegabytes)
{
    testing::internal::CaptureStderr();
    QKMemoryReportFragmentation();
    std::string out = testing::internal::GetCapturedStderr();
    // A match at position 0 means that the report starts with this heading.
    EXPECT_EQ(out.rfind("QKMemory: Fragmentation Report...\n", 0), 0u);
    EXPECT_NE(out.find("QKMemory: Free memory block 0: 4194304.\n"), std::string::npos);
    // Block numbers start at 0, so a report without number 128 lists at most 128 blocks.
    EXPECT_EQ(out.find("QKMemory: Free memory block 128:"), std::string::npos);
}

} // namespace
