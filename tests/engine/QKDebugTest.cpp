/*
 * Checks the fatal-error, assertion and debug-print calls by what they write to stderr, to the log
 * file and to a FatalCapture. With a capture set to Ignore, a fatal call returns and its prefix
 * and message can be inspected. The death test installs no capture, so there the call ends the
 * process.
 */
#include "engine/QKDebug.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

TEST(QKDebug, PassingAssertionIsSilentAndReturnsCondition)
{
    FatalCapture capture(FatalCapture::Ignore);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKAssert(1, "never %s", "shown"), 1);
    // The condition's own value comes back, 7 rather than a normalised 1.
    EXPECT_EQ(QKAssert(7, "never"), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(capture.Caught().empty());
}

TEST(QKDebug, FatalAndAssertCarryTheirPrefixAndMessage)
{
    FatalCapture capture(FatalCapture::Ignore);
    testing::internal::CaptureStderr();
    QKFatalError("QKTest: bad value %d", 42);
    QKAssert(0, "QKTest: %s", "pool empty");
    std::string err = testing::internal::GetCapturedStderr();
    // An ASSERT, because the indexing below needs both entries to exist.
    ASSERT_EQ(capture.Caught().size(), 2u);
    EXPECT_EQ(capture.Caught()[0].prefix, "Fatal Error: ");
    EXPECT_EQ(capture.Caught()[0].message, "QKTest: bad value 42");
    EXPECT_EQ(capture.Caught()[1].prefix, "Assertion Failure: ");
    EXPECT_EQ(capture.Caught()[1].message, "QKTest: pool empty");
    EXPECT_EQ(err, "Fatal Error: QKTest: bad value 42\nAssertion Failure: QKTest: pool empty\n");
}

TEST(QKDebug, PercentInDataReachesLogAndDebuggerUnchanged)
{
    std::string path = testing::TempDir() + "qkdebug_log.txt";
    QKLogSetFileName(path.c_str());
    QKLogOpen();
    testing::internal::CaptureStderr();
    // The conversions sit in the argument, so formatting the finished text a second time would
    // read arguments that were never passed.
    QKDebugPrint("QKTest: %s", "100%s %d %n");
    QKDebugOutput("raw %d\n");
    std::string err = testing::internal::GetCapturedStderr();
    // Closed before the file is read back, so buffered output has reached it.
    QKLogClose();
    QKLogSetFileName("");

    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    // QKDebugPrint ends its line itself, while QKDebugOutput's newline comes from the caller's
    // text.
    EXPECT_EQ(err, "QKTest: 100%s %d %n\nraw %d\n");
    EXPECT_EQ(log.str(), err);
    std::remove(path.c_str());
}

TEST(QKDebug, LongMessageIsCutToTheBuffer)
{
    FatalCapture capture(FatalCapture::Ignore);
    std::string big(3000, 'x');
    testing::internal::CaptureStderr();
    QKFatalError("%s", big.c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(capture.Caught().size(), 1u);
    // 3000 characters are cut to 1023, which with the terminator makes 1024 bytes.
    EXPECT_EQ(capture.Caught()[0].message.size(), 1023u);
}

TEST(QKDebugDeathTest, HeadlessFatalErrorPrintsAndExitsNonZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(QKFatalError("QKTest: cannot go on (%d)", 5), testing::ExitedWithCode(3),
                "Fatal Error: QKTest: cannot go on \\(5\\)");
}
