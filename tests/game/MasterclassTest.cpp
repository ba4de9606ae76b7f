// The lesson scripts: the compiler's byte code and its refusals, the runner
// on a fake sequencer (steps, prompts, a test that never set up), the
// grading of fed laps and finishes, the medal bytes and the result panel.
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/frontend/Masterclass.h"
#include "game/frontend/MasterclassScript.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Rewards.h"
#include "game/frontend/Sequencer.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "tools/datagen/MasterclassWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes lesson scripts from text to medal: a script is compiled to byte code, a runner walks that
// code step by step, and laps or finishes are graded into a result that picks the next branch.
// Compile returns the code as a string, or "refused". The runner tests load a script, run a step
// and answer prompts in that order, reading the steps back from sStarted, since no real sequencer
// is made. The grading tests build on the same fixture but set the test's globals by hand. Those
// globals outlive a test, so the fixture resets them.
std::string Compile(const std::string &text, std::string *why = nullptr, MasterclassProgram *out = nullptr)
{
    // The code is written over the text in this same buffer, so the spare bytes are needed when it
    // comes out longer than its source: "Texas\rMstrClss\\x" has 16 characters and becomes 18
    // bytes.
    std::vector<uint8_t> buffer(text.begin(), text.end());
    buffer.resize(text.size() + MASTERCLASS_SCRIPT_SPARE);
    MasterclassProgram program;
    char message[256];
    const uint32_t ok = MasterclassCompileScript(buffer.data(), uint32_t(text.size()), uint32_t(buffer.size()),
                                                 "MC9.spt", &program, message, sizeof message);
    if (why) *why = message;
    if (out) *out = program;
    // The code holds zero bytes, so the string is built from codeSize bytes and not up to the
    // first zero.
    return ok ? std::string(buffer.begin(), buffer.begin() + program.codeSize) : std::string("refused");
}

TEST(MasterclassScript, EveryStatementCompilesToItsByteCode)
{
    // The text mixes "\r\n" with a bare "\r" and has a comment, an empty line, leading blanks and
    // a tab between words; none of these may leave a byte in the code.
    const std::string text = "Texas\r\n"
                             "; the lesson\r\n"
                             "\r\n"
                             "#3\r\n"
                             "  \tMstrClss\\MC1\\a.seq\r\n"
                             "continue ST_CONTINUE\r"
                             "layout 1 4\r\n"
                             "MstrClss\\MC1\\b.seq\r\n"
                             "#0\r\n"
                             "branch ST_TRY_AGAIN 3 ST_NEXT 0\r\n"
                             "test 7 0 3 0 3 0 39\r\n"
                             "#39\r\n"
                             "goto\t3\r\n"
                             "endless\r\n";
    MasterclassProgram program;
    std::string why;
    const std::string code = Compile(text, &why, &program);
    // The lengths are given because a plain literal would stop at its first zero. Numbers become
    // single bytes: label 39 is \x27, and the branch is its 2 followed by a byte and a label for
    // each choice, 1 3 and 2 0. Of the two closing 'e' bytes one is the script's own "endless",
    // the other is added to every script.
    const std::string expected = std::string("Texas\0", 6) + std::string("MstrClss\\MC1\\a.seq\0", 19) +
                                 std::string("\x01\x00", 2) + std::string("l\x01\x04", 3) +
                                 std::string("MstrClss\\MC1\\b.seq\0", 19) +
                                 std::string("\x02\x01\x03\x02\x00", 5) +
                                 std::string("t\x07\x00\x03\x00\x03\x00\x27", 8) + std::string("g\x03", 2) +
                                 std::string("ee", 2);
    ASSERT_EQ(code, expected) << why;
    // Labels are offsets into the code, not line numbers. The steps start at 6, past "Texas" and
    // its zero; label 0 is at 6 + 19 + 2 + 3 + 19 = 49 and label 39 at 49 + 5 + 8 = 62.
    EXPECT_EQ(program.start, 6u);
    EXPECT_EQ(program.labels[3], 6u);
    EXPECT_EQ(program.labels[0], 6u + 19 + 2 + 3 + 19);
    EXPECT_EQ(program.labels[39], program.labels[0] + 5 + 8);
    EXPECT_EQ(program.labels[1], MASTERCLASS_NO_LABEL);
}

TEST(MasterclassScript, ALastLineWithoutItsReturnStillGetsItsZeroAndTheClosingEnd)
{
    EXPECT_EQ(Compile("Texas\rMstrClss\\x"), std::string("Texas\0MstrClss\\x\0e", 18));
}

TEST(MasterclassScript, BadScriptsAreRefusedNamingTheLine)
{
    const struct {
        const char *text, *line, *what;
    } cases[] = {
        {"Texas\r#40\r", "line 2", "outside 0..39"},
        {"Texas\rgoto 5\r", "line 2", "label 5 is not defined"},
        {"Texas\recho\r", "line 2", "neither a statement"},
        {"Texas\r#1\rMstrClss\\a\rtest 1 2 x\r", "line 4", "not a number"},
        {"Texas\r#1\rMstrClss\\a\rtest 1 1 1 1 1 1\r", "line 4", "missing"},
        {"Texas\rlayout 256 1\r", "line 2", "over 255"},
        {"Texas\r#1\rcontinue ST_CONTINUE\rgoto 1\r", "line 4", "leads to no step"},
        {"Texas\r#1\rMstrClss\\a\rtest 8 1 1 1 1 1 1\r", "line 4", "outside 0..7"},
        {"Texas\rlayout 1 1\rend\r", "line 2", "sequence name"},
        {"; no track\rend\r", "line 2", "name the track"},
        {"Texas\r#1\rMstrClss\\a\rgoto 1 2\r", "line 4", "unexpected"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(Compile(c.text, &why), "refused") << c.text;
        EXPECT_NE(why.find(std::string("MC9.spt ") + c.line), std::string::npos) << why;
        EXPECT_NE(why.find(c.what), std::string::npos) << why;
    }
}

TEST(MasterclassScript, TheDemoLessonsCompileAndTestTheirOwnLesson)
{
    for (uint32_t n = 0; n < 9; n++) {
        std::string why;
        MasterclassProgram program;
        const std::string code = Compile(MasterclassScriptText(n), &why, &program);
        ASSERT_NE(code, "refused") << n << ": " << why;
        EXPECT_EQ(code.substr(0, 6), std::string("Texas\0", 6));
        // Looks for the byte 't' followed by the lesson number. Script 8 is tested for lesson 2
        // because it carries on that lesson; script 2 itself need not hold a test, so it is left
        // out below.
        const size_t test = code.find(std::string("t") + char(n == 8 ? 2 : n));
        if (n != 2) {
            EXPECT_NE(test, std::string::npos) << "lesson " << n << " has its test";
        }
    }
}

// ---- the runner on a fake sequencer

std::vector<std::string> sStarted;

// Takes the place of SequencerCreate: it notes the step's name and returns no object, so nothing
// plays and a test moves the script on by calling MasterclassRunStep itself.
QKGameObject *FakeSequencer(const SequencerCreateRecord *record)
{
    sStarted.push_back(record->name);
    return nullptr;
}

class MasterclassRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Memory comes up before the file system and goes down after it in TearDown.
        QKMemoryInit(256, 0, 0);
        QKFileInit(64);
        // The data root of this test's own (the roots keep a pointer to it).
        pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        sStarted.clear();
        gMasterclassCreateSequencer = FakeSequencer;
        gMasterclassMedals[0] = gMasterclassMedals[1] = gMasterclassMedals[2] = 0;
        gPendingSessionRequest = 0;
    }
    void TearDown() override
    {
        MasterclassReset();
        gMasterclassCreateSequencer = SequencerCreate;
        // The reward test installs a hook of its own and a finished lesson leaves a session
        // request of 3; either would carry over into the next test.
        gRewardsCheckHook = nullptr;
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        QKFileShutdown();
        QKMemoryShutdown();
    }
    // A failed ASSERT in here leaves only Load, so the calling test still runs on with the failure
    // recorded.
    void Load(const std::string &text)
    {
        ASSERT_EQ(MasterclassLoadScriptText(text.data(), uint32_t(text.size()), "MC1.spt"), 1u);
        ASSERT_EQ(gMasterclassActive, 1u);
    }
    static std::string Last() { return sStarted.empty() ? "" : sStarted.back(); }
    QKSysPCConfig pc;
};

// The test line gives lesson 0 and then six labels: 0 gold, 1 silver, 2 bronze, 3 failed, 4
// damaged, 5 other. Only the gold step is followed by a branch, whose accept goes to label 6 and
// whose back goes to label 7.
const char kBranchScript[] = "Texas\r"
                             "MstrClss\\s1.seq\r"
                             "test 0 0 1 2 3 4 5\r"
                             "#0\rMstrClss\\gold.seq\r"
                             "branch ST_CONTINUE 6 ST_TRY_AGAIN 7\r"
                             "#1\rMstrClss\\silver.seq\rend\r"
                             "#2\rMstrClss\\bronze.seq\rend\r"
                             "#3\rMstrClss\\failed.seq\rend\r"
                             "#4\rMstrClss\\damaged.seq\rend\r"
                             "#5\rMstrClss\\other.seq\rend\r"
                             "#6\rMstrClss\\next.seq\rcontinue ST_CONTINUE\rMstrClss\\after.seq\rend\r"
                             "#7\rMstrClss\\again.seq\rend\r";

TEST_F(MasterclassRun, ATestWhoseSetUpNeverRanGoesOnAtTheGoldBranch)
{
    Load(kBranchScript);
    EXPECT_EQ(MasterclassRunStep(), 0u);
    EXPECT_EQ(Last(), "MstrClss\\s1.seq");
    EXPECT_EQ(gMasterclassStepSkippable, 0u) << "a test follows the step";
    // This step meets the test byte. MasterclassSetupLesson was not called, so there is no result
    // to wait for and the runner takes the first label, 0.
    EXPECT_EQ(MasterclassRunStep(), 0u);
    EXPECT_EQ(Last(), "MstrClss\\gold.seq");
    EXPECT_EQ(gMasterclassStepSkippable, 1u);
}

TEST_F(MasterclassRun, ABranchPromptAnsweredBackGoesToItsSecondLabel)
{
    Load(kBranchScript);
    MasterclassRunStep();
    MasterclassRunStep();   // gold.seq, followed by the branch
    MasterclassShowPrompt();
    // The prompt state tells the kind of prompt: 2 for a branch, 1 for a continue, 0 for none. The
    // statement after the running step decides it, so the prompt is shown only after that step has
    // started.
    EXPECT_EQ(gMasterclassPromptState, 2u);
    EXPECT_EQ(MasterclassPromptActive(), 1u);
    MasterclassAnswerPrompt(false, false);
    EXPECT_EQ(gMasterclassPromptState, 2u) << "no answer, no change";
    MasterclassAnswerPrompt(false, true);
    EXPECT_EQ(gMasterclassPromptState, 0u);
    MasterclassRunStep();
    EXPECT_EQ(Last(), "MstrClss\\again.seq");
}

TEST_F(MasterclassRun, AcceptedPromptsFollowTheFirstLabelAndPlayOnPastAContinue)
{
    Load(kBranchScript);
    MasterclassRunStep();
    MasterclassRunStep();
    MasterclassShowPrompt();
    MasterclassAnswerPrompt(true, false);
    MasterclassRunStep();
    EXPECT_EQ(Last(), "MstrClss\\next.seq");
    MasterclassShowPrompt();
    EXPECT_EQ(gMasterclassPromptState, 1u);
    MasterclassAnswerPrompt(false, true);
    EXPECT_EQ(gMasterclassPromptState, 1u) << "a continue takes accept only";
    MasterclassAnswerPrompt(true, false);
    MasterclassRunStep();
    EXPECT_EQ(Last(), "MstrClss\\after.seq");
    // The return value is 1 when the lesson has ended and 0 otherwise; the end also asks for the
    // session change.
    EXPECT_EQ(MasterclassRunStep(), 1u) << "'e' ends the Masterclass";
    EXPECT_EQ(gMasterclassActive, 0u);
    EXPECT_EQ(gPendingSessionRequest, 3u);
}

TEST_F(MasterclassRun, AnUnansweredBranchOrAStrayTestByteStillEndsAtAStep)
{
    // Without a prompt the runner takes a branch's first label.
    Load("Texas\rMstrClss\\a\r#1\rbranch X 2 Y 1\r#2\rMstrClss\\b\rend\r");
    // The second call below reaches the branch with no answer given. Its second label leads back
    // to the branch itself, so only the first label, 2, gets to the step "b".
    MasterclassRunStep();
    MasterclassRunStep();
    EXPECT_EQ(Last(), "MstrClss\\b");
}

TEST_F(MasterclassRun, AScriptGoingRoundWithoutAStepEndsTheLesson)
{
    // The compiler accepts this loop, unlike a goto that circles, because a branch has choices.
    // Both lead back to label 1 here, so the runner has to notice the loop and end the lesson;
    // otherwise the second call would not return.
    Load("Texas\rMstrClss\\a\r#1\rbranch X 1 Y 1\r");
    MasterclassRunStep();
    EXPECT_EQ(MasterclassRunStep(), 1u);
    EXPECT_EQ(gMasterclassActive, 0u);
}

TEST_F(MasterclassRun, ABadScriptLeavesTheMasterclassInactive)
{
    const std::string text = "Texas\recho\r";
    EXPECT_EQ(MasterclassLoadScriptText(text.data(), uint32_t(text.size()), "MC1.spt"), 0u);
    EXPECT_EQ(gMasterclassActive, 0u);
    // With no active lesson the runner also returns 0, so a 0 alone does not prove that a step was
    // started.
    EXPECT_EQ(MasterclassRunStep(), 0u);
    EXPECT_TRUE(sStarted.empty());
}

TEST_F(MasterclassRun, TheGradeOfATestPicksItsBranchAndKeepsThePanel)
{
    // A result of 0 to 2 is a medal and shows no panel title, while the others share title 674 and
    // differ in reason and branch. Results outside 0 to 10, tried here with -1 and 11, count as a
    // plain failure. Medals add up downwards: silver, result 1, marks the bronze and silver bytes,
    // {1, 1, 0}.
    const struct {
        int32_t result;
        const char *branch;
        int32_t title, reason;
        uint32_t lines;
        uint8_t medals[3];
    } cases[] = {
        {0, "gold.seq", -1, -1, 1, {1, 1, 1}},     {1, "silver.seq", -1, -1, 1, {1, 1, 0}},
        {2, "bronze.seq", -1, -1, 1, {1, 0, 0}},   {3, "failed.seq", 674, -1, 1, {0, 0, 0}},
        {4, "damaged.seq", 674, 670, 2, {0, 0, 0}}, {5, "failed.seq", 674, 672, 2, {0, 0, 0}},
        {6, "failed.seq", 674, 669, 2, {0, 0, 0}}, {7, "failed.seq", 674, 671, 2, {0, 0, 0}},
        {8, "other.seq", 674, 449, 2, {0, 0, 0}},  {9, "failed.seq", 674, 673, 2, {0, 0, 0}},
        {10, "damaged.seq", 674, 763, 2, {0, 0, 0}}, {-1, "failed.seq", 674, -1, 1, {0, 0, 0}},
        {11, "failed.seq", 674, -1, 1, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        gMasterclassMedals[0] = gMasterclassMedals[1] = gMasterclassMedals[2] = 0;
        gMasterclassPanelReason = -1;
        Load(kBranchScript);
        MasterclassRunStep();
        // The set-up reads the test that follows the running step, so it has to come after
        // MasterclassRunStep. It also installs the end hook called below.
        MasterclassSetupLesson();
        EXPECT_EQ(gMasterclassTestLesson, 0);
        ASSERT_NE(gMasterclassEndHook, nullptr);
        gMasterclassResult = c.result;
        // The hook turns the result into the medal, the panel and the branch; the next
        // MasterclassRunStep then starts that branch's step.
        gMasterclassEndHook();
        EXPECT_EQ(gMasterclassEndHook, nullptr) << "the hooks are cleared";
        EXPECT_EQ(gMasterclassPanelTitle, c.title) << c.result;
        if (c.reason >= 0) {
            EXPECT_EQ(gMasterclassPanelReason, c.reason) << c.result;
        }
        if (c.title >= 0) {
            EXPECT_EQ(gMasterclassPanelLines, c.lines) << c.result;
        }
        for (int i = 0; i < 3; i++) EXPECT_EQ(gMasterclassMedals[i], c.medals[i]) << c.result << " byte " << i;
        MasterclassRunStep();
        EXPECT_EQ(Last(), std::string("MstrClss\\") + c.branch) << c.result;
        EXPECT_EQ(gMasterclassPanelTitle, c.title) << "the next step keeps the panel";
    }
}

// ---- grading

class MasterclassGrade : public MasterclassRun {
protected:
    // Puts the grader in the state of a freshly set-up test without a script. It has to be called
    // before each case, because a result once given is not replaced.
    void Lesson(int32_t lesson)
    {
        gMasterclassTestLesson = lesson;
        gMasterclassResult = MC_RESULT_NONE;
        gMasterclassLapCount = 0;
    }
};

TEST_F(MasterclassGrade, LessonOneFailsAtTheSecondLapWhenTheFirstTimedLapIsOver42Seconds)
{
    // Targets are in hundredths of a second and laps in milliseconds, so 4200 stands for 42000 ms.
    // That time still passes at the second lap and 42010 fails. The medal waits for the last lap:
    // 38900 is within 39000 for gold, 39500 within 40000 for silver, 40100 within 42000 for
    // bronze.
    gMasterclassTargets[0] = 4200, gMasterclassTargets[1] = 4000, gMasterclassTargets[2] = 3900;
    const struct {
        uint32_t laps[4];   // best lap in ms after each lap
        int32_t afterSecond, result;
    } cases[] = {
        {{50000, 42010, 0, 0}, 3, 3},
        {{50000, 42000, 41000, 38900}, -1, 0},
        {{50000, 42000, 39990, 39500}, -1, 1},
        {{50000, 41000, 40100, 40100}, -1, 2},
    };
    for (const auto &c : cases) {
        Lesson(1);
        MasterclassLapTimed(c.laps[0], 0);   // the flying start
        EXPECT_EQ(gMasterclassResult, -1);
        MasterclassLapTimed(c.laps[1], 1);
        EXPECT_EQ(gMasterclassResult, c.afterSecond) << c.laps[1];
        if (c.afterSecond >= 0) continue;
        MasterclassLapTimed(c.laps[2], 2);
        EXPECT_EQ(gMasterclassResult, -1);
        MasterclassLapTimed(c.laps[3], 3);
        EXPECT_EQ(gMasterclassResult, c.result) << c.laps[3];
        MasterclassLapTimed(1000, 4);
        EXPECT_EQ(gMasterclassResult, c.result) << "a result stays";
    }
}

TEST_F(MasterclassGrade, LessonTwoAwardsASilverOrBronzeOnlyWhileNotYetEarned)
{
    // For this lesson the targets run from gold to bronze, the reverse of lesson 1.
    gMasterclassTargets[0] = 3000, gMasterclassTargets[1] = 3100, gMasterclassTargets[2] = 3200;
    Lesson(2);
    // Each medal byte holds one bit per lesson, so lesson 2 is 1 << 2 = 0x4.
    gMasterclassMedals[1] = gMasterclassMedals[0] = 0x4;   // lesson 2's silver earned
    MasterclassLapTimed(31000, 1);
    EXPECT_EQ(gMasterclassResult, -1) << "a silver lap again: the session goes on";
    MasterclassLapTimed(30000, 2);
    EXPECT_EQ(gMasterclassResult, 0);
    Lesson(2);
    gMasterclassMedals[1] = gMasterclassMedals[0] = 0;
    MasterclassLapTimed(31500, 1);
    EXPECT_EQ(gMasterclassResult, 2);
}

TEST_F(MasterclassGrade, PlaceTablesOfLessonsFourToSeven)
{
    // Lessons 4 to 6 grade the finish against the start position: from 10, lesson 4 gives gold at
    // 5, silver to 7, bronze to 9 and result 9 for no place gained. Lesson 7 takes the position
    // itself, counted from 0. Only reason 1 is graded by place; the other reasons map straight to
    // a failure, and lesson 0 gets no result from a finish with reason 1.
    const struct {
        uint32_t lesson;
        int32_t start, reason, position;
        uint32_t flags2;
        int32_t result;
    } cases[] = {
        {4, 10, 1, 5, 0, 0},  {4, 10, 1, 7, 0, 1},  {4, 10, 1, 6, 0, 1},  {4, 10, 1, 8, 0, 2},
        {4, 10, 1, 9, 0, 2},  {4, 10, 1, 10, 0, 9}, {4, 10, 1, 12, 0, 9}, {4, 10, 7, 0, 0, 3},
        {5, 10, 1, 5, 0, 0},  {5, 10, 1, 9, 0, 1},  {5, 10, 1, 6, 0, 1},  {5, 10, 1, 10, 0, 2},
        {5, 10, 1, 11, 0, 3}, {6, 10, 1, 6, 0, 0},  {6, 10, 1, 7, 0, 1},  {6, 10, 1, 8, 0, 1},
        {6, 10, 1, 9, 0, 2},  {6, 10, 1, 10, 0, 3}, {7, 0, 1, 0, 0, 0},   {7, 0, 1, 1, 0, 1},
        {7, 0, 1, 2, 0, 2},   {7, 0, 1, 3, 0, 3},   {7, 0, 2, 0, 0, 6},   {7, 0, 3, 0, 0, 8},
        {6, 0, 5, 0, 0x800, 10}, {5, 0, 6, 0, 0, 4}, {0, 0, 7, 0, 0, 3},  {0, 0, 1, 0, 0, -1},
    };
    for (const auto &c : cases) {
        Lesson(int32_t(c.lesson));
        gMasterclassStartPosition = c.start;
        MasterclassGradeFinishOf(c.lesson, c.reason, c.position, c.flags2);
        EXPECT_EQ(gMasterclassResult, c.result)
            << "lesson " << c.lesson << " reason " << c.reason << " from " << c.start << " to " << c.position;
    }
}

// The hook's lambda captures nothing, so its calls are collected at file scope.
std::vector<uint32_t> sChecks;

TEST_F(MasterclassGrade, EightGoldsCallTheRewardCheckThreeTimesOnce)
{
    gRewardsCheckHook = [](uint32_t level, uint32_t code) { sChecks.push_back(level * 10 + code); };
    sChecks.clear();
    gProfileChanged = 0;
    for (uint32_t lesson = 0; lesson < 8; lesson++) MasterclassAwardMedal(lesson, 0);
    EXPECT_EQ(gMasterclassMedals[0], 0xFF);
    EXPECT_EQ(gMasterclassMedals[1], 0xFF);
    EXPECT_EQ(gMasterclassMedals[2], 0xFF);
    // Each entry is level * 10 + code, so 24 is level 2 with code 4. The calls come once the
    // eighth lesson fills the bytes to 0xFF, and a repeated medal sets no new bit, so it neither
    // calls the hook nor marks the profile as changed.
    EXPECT_EQ(sChecks, (std::vector<uint32_t>{24, 14, 4})) << "gold, silver, bronze";
    EXPECT_EQ(gProfileChanged, 1u);
    gProfileChanged = 0;
    for (uint32_t lesson = 0; lesson < 8; lesson++) MasterclassAwardMedal(lesson, 0);
    EXPECT_EQ(sChecks.size(), 3u) << "the second time earns nothing";
    EXPECT_EQ(gProfileChanged, 0u);
}

TEST_F(MasterclassGrade, ASilverMarksTheSilverAndBronzeBytes)
{
    MasterclassAwardMedal(3, 1);
    EXPECT_EQ(gMasterclassMedals[0], 0x08);
    EXPECT_EQ(gMasterclassMedals[1], 0x08);
    EXPECT_EQ(gMasterclassMedals[2], 0x00);
    MasterclassAwardMedal(5, 2);
    // Lesson 5's bronze adds 0x20 to the 0x08 of lesson 3, in the bronze byte alone.
    EXPECT_EQ(gMasterclassMedals[0], 0x28);
    EXPECT_EQ(gMasterclassMedals[1], 0x08);
}

} // namespace
