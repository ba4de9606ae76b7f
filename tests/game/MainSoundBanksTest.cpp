// The game's two sound banks as the start-up loads them, on the null sound
// device: both there, one missing, one damaged; and the menu and HUD sounds,
// whose instances keep their parameter block for as long as they play.
#include "game/shell/Main.h"

#include "engine/QKSoundInstance.h"
#include "game/view/HudPanels.h"
#include "tests/engine/SoundTestFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// At namespace scope because a playing instance holds a pointer to its parameters, so the block
// has to outlive the call that started the sound.
const SoundParams kPlayParams = {0, 0, 0, nullptr};

class MainSoundBanks : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        StartSound();
        // 441 samples at 22050 a second make a tone of 20 ms.
        tone = SoundTestSine(441, 22050, 440.0);
    }
    void TearDown() override
    {
        // Banks go before the base fixture takes the sound down. The first test has already freed
        // them by then, so the call must also work with nothing loaded.
        MainSoundBanksFree();
        SoundTest::TearDown();
    }
    // A bank of n entries, its bytes.
    std::vector<uint8_t> Bank(uint32_t n) const
    {
        // All n entries hold the same tone, so banks built here differ only in their entry count.
        DataGenBuffer bank;
        EXPECT_TRUE(SoundBankBuild(std::vector<SoundBankSound>(n, {SOUNDBANK_FLAG_3D, false, 22050, tone}), &bank));
        return bank.bytes;
    }
    std::vector<int16_t> tone;
};

TEST_F(MainSoundBanks, BothLoadAndAMissingOrDamagedOneIsNamedAndLeftOut)
{
    // MISSING writes no file, CUT keeps the first half of the bytes, and EMPTY writes a file of
    // zero bytes.
    enum File { GOOD, MISSING, CUT, EMPTY };
    struct Case {
        const char *what;
        File global, car;
        std::vector<std::string> said;  // in the log, in this order
    };
    const std::string globalName = "\"Sound\\GlobSnd.bsw\"", carName = "\"Sound\\DefCar.bsw\"";
    const std::string notPlayed = " is missing or refused; its sounds are not played.";
    const Case cases[] = {
        {"both there", GOOD, GOOD, {}},
        {"the global bank missing", MISSING, GOOD, {"Main: the sound bank " + globalName + notPlayed}},
        {"the car bank cut short", GOOD, CUT,
         {"QKSound: Sound bank " + carName + " refused", "Main: the sound bank " + carName + notPlayed}},
        {"both empty files", EMPTY, EMPTY,
         {"Main: the sound bank " + globalName + notPlayed, "Main: the sound bank " + carName + notPlayed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before wrote; otherwise its file would still be found where this
        // case wants one missing.
        std::filesystem::remove_all(mRoot / "Sound");
        const std::pair<File, const char *> files[] = {{c.global, "GlobSnd"}, {c.car, "DefCar"}};
        for (const auto &[file, name] : files) {
            // Different counts, 27 and 5, would show the two banks loaded into each other's
            // handle.
            std::vector<uint8_t> bytes = Bank(name[0] == 'G' ? 27 : 5);
            if (file == CUT) bytes.resize(bytes.size() / 2);
            if (file == EMPTY) bytes.clear();
            if (file != MISSING) WriteBytes(name, bytes);
        }
        testing::internal::CaptureStderr();
        MainSoundBanksLoad();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gGlobalSoundBank != QK_MEMORY_NONE, c.global == GOOD);
        EXPECT_EQ(gCarSoundBank != QK_MEMORY_NONE, c.car == GOOD);
        if (c.global == GOOD) {
            EXPECT_EQ(QKSoundBankCount(gGlobalSoundBank), 27);
        }
        if (c.car == GOOD) {
            EXPECT_EQ(QKSoundBankCount(gCarSoundBank), 5);
        }
        // Each search starts where the last line was found, which enforces the order but allows
        // other text between. After a miss the position is npos, so the later lines fail too.
        size_t at = 0;
        for (const std::string &line : c.said) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        }
        if (c.said.empty()) {
            EXPECT_EQ(log.find("Main:"), std::string::npos) << log;
        }
        // A bank left out is quiet, not a fault.
        EXPECT_EQ(QKSoundPlay(QK_NO_OBJECT, gGlobalSoundBank, 1, &kPlayParams) != nullptr, c.global == GOOD);
        // With a good global bank the play above has left an instance behind, so the zero count
        // below shows that the free removed it.
        MainSoundBanksFree();
        EXPECT_EQ(gGlobalSoundBank, QK_MEMORY_NONE);
        EXPECT_EQ(gCarSoundBank, QK_MEMORY_NONE);
        EXPECT_EQ(QKSoundGetInstanceCount(), 0u) << "freeing a bank stops its sounds";
    }
}

// Deeper on the stack than its caller: a block on the stack of the call
// would lie elsewhere each time.
__attribute__((noinline)) void PlayDeeper(uint32_t n)
{
    // Volatile keeps the array from being optimised away, so the call below runs at least 2 KB
    // further down the stack.
    volatile char room[2048];
    room[0] = 1;
    GameSoundPlay(n);
    // An access after the call keeps this frame alive during it; the call can't become a tail call
    // that gives the room back first.
    room[1] = room[0];
}

TEST_F(MainSoundBanks, TheMenuSoundsKeepTheirParametersWhileTheyPlay)
{
    WriteBytes("GlobSnd", Bank(27));
    WriteBytes("DefCar", Bank(5));
    MainSoundBanksLoad();
    ASSERT_NE(gGlobalSoundBank, QK_MEMORY_NONE);
    GameSoundPlay(0);
    PlayDeeper(13);
    std::vector<const SoundInstance *> played;
    // Passing null starts the walk at the first instance.
    for (SoundInstance *s = QKSoundNextInstance(nullptr); s; s = QKSoundNextInstance(s)) played.push_back(s);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0]->params, played[1]->params) << "one block for every play, wherever it was called from";
    const SoundParams *p = played[0]->params;
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->category, 3u);
    EXPECT_EQ(p->endCallback, nullptr);
}

}  // namespace
