// The key script reader: a script as written is read line by line into its
// waits, taps and reports; a damaged one is refused naming the file, the
// line and what is wrong with it, one check a case; at the limits a script
// is still taken.
#include "game/shell/KeyScript.h"

#include "game/shell/Session.h"
#include "platform/dinput8/dinput8.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The outcome of one parse. The script is held by pointer, so a Parsed is returned without copying
// the KeyScript itself, and ok must be checked before the script's lines are relied on.
struct Parsed {
    bool ok;
    std::string why;
    std::unique_ptr<KeyScript> script;
};

// Passes the text by pointer and size, so a zero byte inside the string reaches the reader instead
// of ending the text. The name "keys.txt" is what the expected messages start with.
Parsed Parse(const std::string &text)
{
    Parsed p{false, "", std::make_unique<KeyScript>()};
    // Starts as an empty string, so why can be copied below even if the reader writes no message.
    char why[300] = "";
    p.ok = KeyScriptParse("keys.txt", text.data(), text.size(), p.script.get(), why, sizeof(why));
    p.why = why;
    return p;
}

std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST(KeyScript, AScriptIsReadIntoItsWaitsTapsAndReports)
{
    // Mixes CR LF and bare LF ends, a blank line, a comment behind words, a tab before the first
    // word and a last line without an end. Eight lines are written and six of them are to run.
    const Parsed p = Parse("# the main menu's race\r\n"
                           "page 70 report\r\n"
                           "\n"
                           "row 70 1 tapping down return   # Start Race\n"
                           "session \"Race Intro\"\n"
                           "\tsession Pre-Race tapping return\n"
                           "frames 30 report escape pagedown f12 z 9\n"
                           "session \"Trading Card Album\"");
    ASSERT_TRUE(p.ok) << p.why;
    const KeyScript &s = *p.script;
    EXPECT_STREQ(s.file, "keys.txt");
    ASSERT_EQ(s.count, 6u) << "comments and blank lines are skipped";

    EXPECT_EQ(s.lines[0].number, 2u);
    EXPECT_EQ(s.lines[0].condition, KEY_SCRIPT_PAGE);
    EXPECT_EQ(s.lines[0].value, 70);
    // Zero stands for a line that taps no key while it waits.
    EXPECT_EQ(s.lines[0].tapping, 0u);
    ASSERT_EQ(s.lines[0].actionCount, 1u);
    EXPECT_EQ(s.lines[0].actions[0], KEY_SCRIPT_REPORT);

    EXPECT_EQ(s.lines[1].number, 4u);
    EXPECT_EQ(s.lines[1].condition, KEY_SCRIPT_ROW);
    // A row condition needs two numbers: the page goes into value, as for a page condition, and
    // the row into its own field.
    EXPECT_EQ(s.lines[1].value, 70);
    EXPECT_EQ(s.lines[1].row, 1);
    EXPECT_EQ(s.lines[1].tapping, DIK_DOWN);
    ASSERT_EQ(s.lines[1].actionCount, 1u) << "the comment after the words is not read";
    EXPECT_EQ(s.lines[1].actions[0], DIK_RETURN);

    EXPECT_EQ(s.lines[2].condition, KEY_SCRIPT_SESSION);
    // What value means depends on the condition: a page, a count of frames or, as here, a session
    // id looked up from the name.
    EXPECT_EQ(s.lines[2].value, SESSION_RACE_INTRO) << "a quoted name keeps its space";
    EXPECT_EQ(s.lines[2].actionCount, 0u);

    EXPECT_EQ(s.lines[3].value, SESSION_PRE_RACE);
    EXPECT_EQ(s.lines[3].tapping, DIK_RETURN);

    EXPECT_EQ(s.lines[4].number, 7u);
    EXPECT_EQ(s.lines[4].condition, KEY_SCRIPT_FRAMES);
    EXPECT_EQ(s.lines[4].value, 30);
    ASSERT_EQ(s.lines[4].actionCount, 6u);
    // Reports and key codes share one byte array in the order written, so the report must have a
    // code apart from the keys. The word pagedown gives DIK_NEXT.
    const uint8_t actions[] = {KEY_SCRIPT_REPORT, DIK_ESCAPE, DIK_NEXT, DIK_F12, DIK_Z, DIK_9};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(s.lines[4].actions[i], actions[i]) << i;

    EXPECT_EQ(s.lines[5].number, 8u) << "the last line needs no line end";
    EXPECT_EQ(s.lines[5].value, SESSION_CARD_ALBUM);
}

// A script at every limit is taken whole.
TEST(KeyScript, AScriptAtItsLimitsIsTaken)
{
    struct Case {
        const char *what;
        std::string text;
        uint32_t lines;
    };
    // The same key sixteen times is sixteen actions; repeats are not merged.
    const std::string sixteen = "frames 1" + Repeat(" a", 16) + "\n";
    // "frames 1000000" is 14 characters, so 186 spaces bring the line to exactly 200. Trailing
    // spaces count towards the length, the line feed does not.
    const std::string wide = "frames 1000000" + Repeat(" ", 200 - 14) + "\n";
    // 255 lines of 7 bytes and one of 9 make 1794 bytes with 256 lines to run. The line feeds
    // added next fill the file up to 65536 bytes; as blank lines they do not count towards the
    // 256.
    std::string big = Repeat("page 0\n", 255) + "frames 1\n";
    big += std::string(KEY_SCRIPT_FILE_BYTES - big.size(), '\n');
    const Case cases[] = {
        {"16 actions", sixteen, 1},
        {"a line of 200 characters, the most frames", wide, 1},
        {"256 lines in a file of 65536 bytes", big, 256},
        {"the last page and row", "row 70 15\n", 1},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_TRUE(p.ok) << c.what << ": " << p.why;
        EXPECT_EQ(p.script->count, c.lines) << c.what;
    }
    // Proves that the case sits on the limit; a shorter file would be taken as well and show
    // nothing about it.
    EXPECT_EQ(big.size(), size_t(KEY_SCRIPT_FILE_BYTES));
}

// One damage a case: the script is refused, the message naming the file,
// the line (none for the file as a whole) and the fault.
TEST(KeyScript, ADamagedScriptIsRefusedNamingTheFileTheLineAndTheFault)
{
    struct Case {
        // A std::string and not a char pointer, because one case holds a zero byte. That case
        // gives its length of 18, without which the text would end at the zero.
        std::string text;
        // Only the start of the message is given, so a case may leave out its tail.
        const char *why;
    };
    // Most cases go one step past a limit. "frames 1" with 192 spaces is 200 characters and the x
    // makes 201; the 257th line to run is refused under its own number. The twenty nines exceed 64
    // bits and must be refused, not wrapped round to a small page. Columns count from 1: in the
    // session line with code 27, the quote is at 9, Race fills 10 to 13 and the bad byte is at 14.
    const Case cases[] = {
        {std::string(KEY_SCRIPT_FILE_BYTES + 1, '\n'), "keys.txt: longer than 65536 bytes"},
        {"", "keys.txt: holds no lines to run"},
        {"# only a comment\n\n   \n", "keys.txt: holds no lines to run"},
        {"page 70\n\nframes 1" + Repeat(" ", 200 - 8) + "x\n", "keys.txt:3: longer than 200 characters"},
        {std::string("page 70\npage 7\0 0\n", 18), "keys.txt:2: a control character (code 0) at column 7"},
        {"session \"Race\x1b Intro\"\n", "keys.txt:1: a control character (code 27) at column 14"},
        {"pages 70\n", "keys.txt:1: no condition is named \"pages\""},
        // Words packed as tight as they go: each ends where the next begins.
        {Repeat("a\"\"", 66) + "\n", "keys.txt:1: no condition is named \"a\""},
        {"page\n", "keys.txt:1: the page is missing"},
        {"page 71\n", "keys.txt:1: the page \"71\" is not a number from 0 to 70"},
        {"page -1\n", "keys.txt:1: the page \"-1\" is not a number from 0 to 70"},
        {"page 7x\n", "keys.txt:1: the page \"7x\" is not a number from 0 to 70"},
        {"page 99999999999999999999\n", "keys.txt:1: the page \"99999999999999999999\" is not a number"},
        {"row 70\n", "keys.txt:1: the row is missing"},
        {"row 70 16\n", "keys.txt:1: the row \"16\" is not a number from 0 to 15"},
        {"session\n", "keys.txt:1: the session is missing"},
        {"session Racing\n", "keys.txt:1: no session is named \"Racing\""},
        {"session Race Intro\n", "keys.txt:1: no key is named \"Intro\""},
        {"session \"Race Intro\n", "keys.txt:1: the quote at column 9 is not closed"},
        {"frames 0\n", "keys.txt:1: the frames \"0\" is not a number from 1 to 1000000"},
        {"frames 1000001\n", "keys.txt:1: the frames \"1000001\" is not a number from 1 to 1000000"},
        {"frames 5 tapping down\n", "keys.txt:1: a wait in frames taps no key"},
        {"page 70 tapping\n", "keys.txt:1: the key to tap is missing"},
        {"page 70 tapping enter\n", "keys.txt:1: no key is named \"enter\""},
        {"page 70 Return\n", "keys.txt:1: no key is named \"Return\""},
        {"frames 1" + Repeat(" a", 17) + "\n", "keys.txt:1: more than 16 actions"},
        {Repeat("frames 1\n", 256) + "page 3\n", "keys.txt:257: more than 256 lines to run"},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_FALSE(p.ok) << c.why;
        // rfind from position 0 finds the text only at the very start, so this is a test for a
        // prefix. An empty message gives npos and fails.
        EXPECT_EQ(p.why.rfind(c.why, 0), 0u) << "expected \"" << c.why << "\", got \"" << p.why << "\"";
    }
}

// A long word is cut short in the message, which stays within its buffer.
TEST(KeyScript, TheMessageKeepsWithinItsBufferForALongWord)
{
    // With "page 1 " before it the line has 157 characters, under the limit of 200, so the unknown
    // key is the fault reported.
    const std::string word(150, 'q');
    auto script = std::make_unique<KeyScript>();
    char why[48];
    // Leaves no zero byte in the buffer, so the message ends properly only if the reader writes
    // the terminator itself.
    std::memset(why, 'x', sizeof(why));
    const std::string text = "page 1 " + word + "\n";
    EXPECT_FALSE(KeyScriptParse("keys.txt", text.data(), text.size(), script.get(), why, sizeof(why)));
    // 47 characters fit before the terminator. The text up to and including the opening quote
    // takes 29, which leaves room for 18 of the 150 letters.
    EXPECT_EQ(std::string(why), std::string("keys.txt:1: no key is named \"" + word).substr(0, sizeof(why) - 1));
}

TEST(KeyScript, TheFileIsReadOrItsAbsenceSaid)
{
    // The process id keeps test runs at the same time from sharing the file.
    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / ("keys-" + std::to_string(getpid()) + ".txt");
    auto script = std::make_unique<KeyScript>();
    char why[300] = "";
    // Must come before the file is first written, since the message expected is the one for a
    // missing file.
    EXPECT_FALSE(KeyScriptRead(file.c_str(), script.get(), why, sizeof(why)));
    EXPECT_EQ(std::string(why), file.string() + ": cannot be opened");
    // The unnamed stream is closed at the end of the statement, so the bytes are on file before
    // the read.
    std::ofstream(file) << "session FrontEnd report\n";
    EXPECT_TRUE(KeyScriptRead(file.c_str(), script.get(), why, sizeof(why))) << why;
    EXPECT_EQ(script->count, 1u);
    EXPECT_EQ(std::string(script->file), file.string());
    EXPECT_FALSE(KeyScriptRead(testing::TempDir().c_str(), script.get(), why, sizeof(why))) << "a folder";
    // Opening for output empties the file first, so the session line is gone and only line feeds
    // remain, ten over the limit.
    std::ofstream(file) << std::string(KEY_SCRIPT_FILE_BYTES + 10, '\n');
    EXPECT_FALSE(KeyScriptRead(file.c_str(), script.get(), why, sizeof(why)));
    EXPECT_EQ(std::string(why), file.string() + ": longer than 65536 bytes");
    std::filesystem::remove(file);
}

}  // namespace
