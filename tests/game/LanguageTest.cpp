// The language table: the language id mapping, the line split of the file
// (CR ends a line, the byte after it is skipped), short and missing files,
// the checked formats, and the demo files against the list of lines.
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/shell/Language.h"
#include "tools/datagen/LanguageWriter.h"
#include "tests/game/GameDataRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// A data root of its own.
class LanguageRoot : public GameDataRoot {
protected:
    // Gives each test a folder named after it. The folder is removed first, because files left by
    // an earlier run could stand in for ones a test wants missing. The language is reset since
    // LanguageLoad both reads and changes it.
    void SetUp() override
    {
        GameDataRoot::SetUp();
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(testing::TempDir()) / (std::string("language_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "Strings");
        UseRoot(mRoot.string());
        gLanguage = 0;
    }
    // Frees the table for tests that end with it loaded. Others have freed it already, so
    // LanguageFree has to accept a second call. The base class is torn down last, in reverse of
    // SetUp.
    void TearDown() override
    {
        LanguageFree();
        gLanguage = 0;
        GameDataRoot::TearDown();
    }
    // Replaces the whole file. Binary mode keeps CR and LF as given, which the line split tests
    // depend on, and the stream closes at the end of the statement, before any load.
    void Write(const char *name, const std::string &bytes)
    {
        std::ofstream(mRoot / "Strings" / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    fs::path mRoot;
};

TEST(Language, WindowsLanguageIdsPickTheFiles)
{
    // The whole id has to match: 1034 gives Spanish, but 3082, another Spanish id, falls back to
    // American. So do 0 and 1042, which have no entry.
    const struct {
        uint32_t langId;
        uint32_t language;
        const char *file;
    } cases[] = {
        {2057, 1, "Strings\\ENGLISH.TXT"}, {1036, 2, "Strings\\FRENCH.TXT"},  {1031, 3, "Strings\\GERMAN.TXT"},
        {1040, 4, "Strings\\ITALIAN.TXT"}, {1034, 5, "Strings\\SPANISH.TXT"}, {1033, 0, "Strings\\AMERICAN.TXT"},
        {0, 0, "Strings\\AMERICAN.TXT"},   {1042, 0, "Strings\\AMERICAN.TXT"}, {3082, 0, "Strings\\AMERICAN.TXT"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LanguageFromLangId(c.langId), c.language) << c.langId;
        EXPECT_STREQ(LanguageFileName(LanguageFromLangId(c.langId)), c.file) << c.langId;
    }
    // Language 6 has a file name, though none of the ids tried above leads to it.
    EXPECT_STREQ(LanguageFileName(6), "Strings\\KOREAN.TXT");
    // Each row has seven letters, as many as the language numbers 0 to 6, and the two differ only
    // at position 1, the number of English.
    EXPECT_STREQ(gLanguageLetters[0], "AAFGISK");
    EXPECT_STREQ(gLanguageLetters[1], "AEFGISK");
}

TEST(Language, TheSettingChoosesTheLanguageAndItsAbsenceAmerican)
{
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    const std::string oldHome = old ? old : "";
    fs::path home = fs::path(testing::TempDir()) / "language_setting_home";
    fs::remove_all(home);
    // Points the settings at an emptied folder, so the first LanguageSelect finds no value and the
    // user's own settings stay untouched.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const char *oldTitle = gQKSysPCConfig.title;
    gQKSysPCConfig.title = "Language Test";

    // Starts from a language other than 0, so the 0 expected next must have been set by
    // LanguageSelect and not merely left there.
    gLanguage = 4;
    LanguageSelect();
    EXPECT_EQ(gLanguage, 0u) << "no value";
    QKSettingsSetDword("Language", 2057);
    LanguageSelect();
    EXPECT_EQ(gLanguage, 1u);
    // A second value shows that each call reads the setting anew and replaces the earlier choice.
    QKSettingsSetDword("Language", 1034);
    LanguageSelect();
    EXPECT_EQ(gLanguage, 5u);

    gQKSysPCConfig.title = oldTitle;
    setenv("XDG_CONFIG_HOME", oldHome.c_str(), 1);
    gLanguage = 0;
    fs::remove_all(home);
}

TEST_F(LanguageRoot, OnlyCarriageReturnsEndLines)
{
    const struct {
        const char *what;
        // Where a hex digit follows a hex escape the literal is split, as in "\xa3" "5"; written
        // together, the 5 would be read as part of the escape.
        std::string file;
        std::vector<std::pair<uint32_t, std::string>> texts;
    } cases[] = {
        {"CR LF lines", "one\r\ntwo\r\n", {{1, "one"}, {2, "two"}, {3, ""}, {820, ""}}},
        {"LF alone runs on", "one\ntwo\r\nthree\r\n", {{1, "one\ntwo"}, {2, "three"}, {3, ""}}},
        {"CR LF CR LF gives an empty line", "one\r\n\r\ntwo\r\n", {{1, "one"}, {2, ""}, {3, "two"}}},
        {"the byte after CR is skipped unread", "one\r\rtwo\r\n", {{1, "one"}, {2, "two"}, {3, ""}}},
        {"a last line without its CR", "one\r\nlast", {{1, "one"}, {2, "last"}, {3, ""}}},
        {"a CR as the last byte", "one\r", {{1, "one"}, {2, ""}, {820, ""}}},
        {"an empty file", "", {{1, ""}, {820, ""}}},
        {"8-bit text is kept", "Caf\xe9\r\n\xa3" "5\r\n", {{1, "Caf\xe9"}, {2, "\xa3" "5"}}},
    };
    for (const auto &c : cases) {
        Write("AMERICAN.TXT", c.file);
        LanguageLoad();
        // Id 0 is no line of the file and stays empty whatever the file holds.
        EXPECT_STREQ(gLanguageText[0], "") << c.what;
        for (const auto &[id, text] : c.texts) EXPECT_EQ(std::string(gLanguageText[id]), text) << c.what << ", id " << id;
        // Freed before the next load, so that no case sees lines of the one before.
        LanguageFree();
    }
}

TEST_F(LanguageRoot, ExactlyEightHundredTwentyLinesAreTaken)
{
    std::string file;
    // Ten lines more than are taken, so that the cut after 820 shows.
    for (int i = 1; i <= 830; i++) file += "line " + std::to_string(i) + "\r\n";
    Write("AMERICAN.TXT", file);
    LanguageLoad();
    EXPECT_STREQ(gLanguageText[1], "line 1");
    EXPECT_STREQ(gLanguageText[820], "line 820");
    EXPECT_STREQ(gLanguageText[821], "") << "ids from 821 belong to the season";
    EXPECT_STREQ(LanguageText(1153), "");
    // An id this far out still gives an empty text through the function; the array itself is not
    // indexed with it.
    EXPECT_STREQ(LanguageText(100000), "");
    LanguageFree();
    // The entry is an empty string again, not null, so it can still be read as text after the
    // free.
    EXPECT_STREQ(gLanguageText[1], "") << "a freed table reads empty";
    EXPECT_EQ(gLanguageFile, QK_MEMORY_NONE);
}

TEST_F(LanguageRoot, AMissingFrenchFileLoadsAmerican)
{
    Write("AMERICAN.TXT", "American\r\n");
    // The English file is there as well, to show that the fallback goes to American and not to the
    // nearest language present.
    Write("ENGLISH.TXT", "English\r\n");
    // Taken before the load, so that a descriptor kept by the failed open or by the fallback would
    // raise the later count.
    const uint32_t descriptors = QKFileGetUsedCount();
    gLanguage = 2;
    LanguageLoad();
    EXPECT_EQ(QKFileGetUsedCount(), descriptors) << "both descriptors are released";
    EXPECT_STREQ(gLanguageText[1], "American");
    // The load writes the language back: 2 was asked for, 0 was loaded. Code that picks by
    // gLanguage afterwards then agrees with the texts.
    EXPECT_EQ(gLanguage, 0u) << "the letters follow the file that was loaded";
    LanguageFree();

    // The opposite case: a file that exists is loaded and the language stays as asked.
    gLanguage = 1;
    LanguageLoad();
    EXPECT_STREQ(gLanguageText[1], "English");
    EXPECT_EQ(gLanguage, 1u);
}

TEST_F(LanguageRoot, SeasonAndSlotIdsAreSetOnlyAboveTheFileLines)
{
    Write("AMERICAN.TXT", "one\r\n");
    LanguageLoad();
    LanguageSetText(1, "replaced");
    LanguageSetText(821, "Texas");
    LanguageSetText(1153, "Profile");
    // The first id past the table, which must be dropped without a write.
    LanguageSetText(LANGUAGE_TEXT_COUNT, "outside");
    EXPECT_STREQ(gLanguageText[1], "one");
    EXPECT_STREQ(gLanguageText[821], "Texas");
    EXPECT_STREQ(gLanguageText[1153], "Profile");
    // Null clears an entry to an empty string, so readers still find text there.
    LanguageSetText(821, nullptr);
    EXPECT_STREQ(gLanguageText[821], "");
    LanguageSetText(1153, nullptr);
}

// ------------------------------------------------------------ formats

TEST(LanguageFormat, ConversionsMustMatchTheArgumentsPassed)
{
    char out[64];
    struct Case {
        const char *what;
        bool formatted;
        const char *expected;
        // Each case wraps its own call, because the number and types of the arguments differ and
        // could not be kept as values in one table. Lambdas without captures convert to this plain
        // function pointer.
        bool (*run)(char *, size_t);
    };
    // On a match the text is formatted; on a refusal the format itself is copied out unchanged, so
    // expected repeats it. Both too few and too many arguments are refused: "%d of %d" with one
    // number would make printf read an argument that was not passed. %n is refused since it writes
    // to memory, and a star since it takes an argument of its own. "100%%" needs no argument and
    // still becomes "100%".
    const Case cases[] = {
        {"one integer", true, "3 laps to go", [](char *b, size_t n) { return TextFormat(b, n, "%d laps to go", 3); }},
        {"two integers", true, "5:07", [](char *b, size_t n) { return TextFormat(b, n, "%d:%02d", 5, 7); }},
        {"mixed kinds", true, "+2 laps", [](char *b, size_t n) { return TextFormat(b, n, "%c%d %s", '+', 2, "laps"); }},
        {"float and percent", true, "12.5%", [](char *b, size_t n) { return TextFormat(b, n, "%.1f%%", 12.5); }},
        {"width and precision", true, " 1.50 laps",
         [](char *b, size_t n) { return TextFormat(b, n, "%5.2f %s", 1.5f, "laps"); }},
        {"only a percent sign", true, "100%", [](char *b, size_t n) { return TextFormat(b, n, "100%%"); }},
        {"wrong kind", false, "%d laps to go", [](char *b, size_t n) { return TextFormat(b, n, "%d laps to go", "x"); }},
        {"string for integer", false, "%s", [](char *b, size_t n) { return TextFormat(b, n, "%s", 7); }},
        {"extra conversion", false, "%d of %d", [](char *b, size_t n) { return TextFormat(b, n, "%d of %d", 3); }},
        {"extra argument", false, "Lap", [](char *b, size_t n) { return TextFormat(b, n, "Lap", 3); }},
        {"%n", false, "%d%n", [](char *b, size_t n) { return TextFormat(b, n, "%d%n", 3, 4); }},
        {"%n alone", false, "%n", [](char *b, size_t n) { return TextFormat(b, n, "%n", 3); }},
        {"star width", false, "%*d", [](char *b, size_t n) { return TextFormat(b, n, "%*d", 3, 4); }},
        {"star precision", false, "%.*f", [](char *b, size_t n) { return TextFormat(b, n, "%.*f", 3, 4.0); }},
        {"positional", false, "%1$d", [](char *b, size_t n) { return TextFormat(b, n, "%1$d", 3); }},
        {"length modifier", false, "%ld", [](char *b, size_t n) { return TextFormat(b, n, "%ld", 3); }},
        {"pointer", false, "%p", [](char *b, size_t n) { return TextFormat(b, n, "%p", 3); }},
        {"huge width", false, "%9999d", [](char *b, size_t n) { return TextFormat(b, n, "%9999d", 3); }},
        {"trailing percent", false, "50 %", [](char *b, size_t n) { return TextFormat(b, n, "50 %"); }},
        {"trailing flag", false, "50 %-", [](char *b, size_t n) { return TextFormat(b, n, "50 %-"); }},
    };
    for (const Case &c : cases) {
        // Wipes the text of the case before, which could otherwise pass for this one's result.
        std::memset(out, 'x', sizeof(out));
        EXPECT_EQ(c.run(out, sizeof(out)), c.formatted) << c.what;
        EXPECT_STREQ(out, c.expected) << c.what;
    }
}

TEST(LanguageFormat, OutputIsCutToTheBuffer)
{
    char out[8];
    // Four bytes hold three characters and the terminator. Being cut is no failure: the result is
    // still true.
    EXPECT_TRUE(TextFormat(out, 4, "%s", "abcdef"));
    EXPECT_STREQ(out, "abc");
    // A refused format is copied under the same limit, so "%n abcdef" leaves "%n " with its space.
    EXPECT_FALSE(TextFormat(out, 4, "%n abcdef"));
    EXPECT_STREQ(out, "%n ");
}

TEST_F(LanguageRoot, LinesFromTheFileAreFormattedOnlyWhenTheyMatch)
{
    Write("AMERICAN.TXT", "%d laps to go\r\n%n\r\n%s %s\r\n");
    LanguageLoad();
    char out[64];
    EXPECT_TRUE(LanguageFormat(out, sizeof(out), 1, 4));
    EXPECT_STREQ(out, "4 laps to go");
    EXPECT_FALSE(LanguageFormat(out, sizeof(out), 2, 4));
    EXPECT_STREQ(out, "%n");
    EXPECT_FALSE(LanguageFormat(out, sizeof(out), 3, "one"));
    EXPECT_STREQ(out, "%s %s");
    // An id outside the table counts as refused and leaves an empty text, not what the buffer held
    // before.
    EXPECT_FALSE(LanguageFormat(out, sizeof(out), 5000, 1));
    EXPECT_STREQ(out, "");
}

// ------------------------------------------------------------ the demo files

TEST(LanguageLines, EveryWrittenLineMatchesItsKinds)
{
    size_t count = 0;
    const LanguageLine *lines = LanguageLinesGet(&count);
    // Without a lower bound an empty list would pass the loop below unchecked.
    ASSERT_GT(count, 400u);
    // Starting at 0 makes the first id at least 1, as id 0 is no line of the file.
    uint32_t last = 0;
    for (size_t i = 0; i < count; i++) {
        EXPECT_GT(lines[i].id, last) << "ascending and distinct";
        EXPECT_LE(lines[i].id, 820u);
        last = lines[i].id;
        // kinds has one letter for each argument, such as "d" for an integer or "s" for a string,
        // and is empty for a line without conversions.
        EXPECT_TRUE(TextFormatMatches(lines[i].english, lines[i].kinds))
            << lines[i].id << " \"" << lines[i].english << "\" kinds \"" << lines[i].kinds << "\"";
        // A CR inside a text would end its line early and move each later text to the wrong id.
        EXPECT_EQ(std::strpbrk(lines[i].english, "\r\n"), nullptr) << lines[i].id;
    }
    // The lines the game formats, with what it passes.
    const struct {
        uint32_t id;
        const char *kinds;
    } formats[] = {{387, "d"}, {427, "d"}, {517, "s"}, {530, "s"}, {536, "s"}, {793, "d"}, {794, "d"}};
    for (const auto &f : formats) {
        const LanguageLine *line = LanguageLineFind(f.id);
        // Stops the test before line is used, since a null result would crash the next check.
        ASSERT_NE(line, nullptr) << f.id;
        EXPECT_STREQ(line->kinds, f.kinds) << f.id;
    }
    // Lines the game shows as they are.
    for (uint32_t id : {1u, 2u, 3u, 183u, 386u, 770u, 820u}) {
        const LanguageLine *line = LanguageLineFind(id);
        ASSERT_NE(line, nullptr) << id;
        EXPECT_STREQ(line->kinds, "") << id;
    }
    // The set-up page's names: the eight groups, the two wings and the four
    // wheels, each its own.
    std::set<std::string> names;
    for (uint32_t id = 303; id <= 328; id++) {
        // Leaves 303 to 310 and 323 to 328, 14 ids in all.
        if (id > 310 && id < 323) continue;
        const LanguageLine *line = LanguageLineFind(id);
        ASSERT_NE(line, nullptr) << id;
        EXPECT_STRNE(line->english, "") << id;
        // Only the wings and wheels are checked for being distinct; insert reports false for a
        // name already in the set. The groups need only be non-empty.
        if (id >= 323) {
            EXPECT_TRUE(names.insert(line->english).second) << id << " \"" << line->english << "\"";
        }
    }
}

TEST_F(LanguageRoot, TheDemoFilesHoldEightHundredTwentyLines)
{
    for (const char *name : {"AMERICAN.TXT", "ENGLISH.TXT"}) {
        // The bytes are counted here without the loader, so an error in its line split cannot hide
        // a wrong file. A file that fails to open gives an empty text and a count of 0.
        std::ifstream in(fs::path(QK_TEST_DATA_DIR) / "Strings" / name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t lines = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) lines++;
        EXPECT_EQ(lines, 820u) << name;
        // The last line must be ended too, or a text after the 820th line end would go uncounted.
        // The size is checked first because size() - 2 would wrap round for a shorter text.
        EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : "", "\r\n") << name;
    }

    // Leaves the test's own folder for the demo data, now read through LanguageLoad.
    UseRoot(QK_TEST_DATA_DIR);
    for (uint32_t language : {0u, 1u}) {
        gLanguage = language;
        LanguageLoad();
        size_t count = 0;
        const LanguageLine *lines = LanguageLinesGet(&count);
        // Walks the ids and the list together. This works only because the list is in ascending
        // order: next stays on the first line not yet met and moves on when its id comes up.
        size_t next = 0;
        for (uint32_t id = 1; id <= 820; id++) {
            if (next < count && lines[next].id == id) {
                // Compares conversions and not wording, which may differ between the two files, as
                // the text of id 303 does.
                EXPECT_TRUE(TextFormatMatches(gLanguageText[id], lines[next].kinds)) << id << " " << gLanguageText[id];
                next++;
            } else {
                // An id without a written line holds its own number as a placeholder: if 700 were
                // not in the list, its text would be "#700".
                EXPECT_EQ(std::string(gLanguageText[id]), "#" + std::to_string(id));
            }
        }
        EXPECT_STREQ(gLanguageText[770], "Guest");
        EXPECT_STREQ(gLanguageText[303], language == 0 ? "Tires" : "Tyres");
        LanguageFree();
    }
}

} // namespace
