// Animation sequences: the four step kinds run one step per call against an
// animated object, the owner's room, and the saved sequence with hostile
// copies of it.
#include "tests/support/FatalCapture.h"
#include "tests/view/AnimFixture.h"

#include <string>

namespace {

uint32_t sCallbacks = 0;
uint32_t sAnswer = 0;
uint32_t sSeen[3];

void Count(QKObjectHandle) { sCallbacks++; }
// Stands in for a step's function: 0 keeps the step going, 1 tells it to finish. What it was
// handed stays in sSeen for the test to look at.
uint32_t Answer(void *data)
{
    std::memcpy(sSeen, data, sizeof sSeen);
    return sAnswer;
}

class AnimSeqTest : public AnimWorld {
protected:
    void SetUp() override
    {
        AnimWorld::SetUp();
        sCallbacks = 0;
        sAnswer = 0;
        object = Figure();
        ASSERT_NE(object, nullptr);
        AnimSeqInit(&seq, object->handle, steps, 4, "crew");
        gQKCurrentTime = 1000;
    }
    // The owner's update: the sequence, then the object.
    void Tick()
    {
        // The sequence goes first, so it sees the phase left by the previous tick's update, and
        // what it sets on the object counts in this tick's. The run numbers in the tests rest on
        // this order.
        AnimSeqRun(&seq);
        gAnimObjectClass.update(object);
        gQKCurrentTime += 40;
    }
    QKGameObject *object = nullptr;
    AnimSequence seq;
    // The owner's room: seq keeps its steps in this array, so the array has to live as long as seq
    // is used.
    AnimSeqStep steps[4];
};

}  // namespace

// Run n sees the phase after n - 1 updates. Run 1 starts the play. Run 9 finds the phase wrapped
// after 8 x 0.125 = 1 and sets the hold for the second and last pass. Run 17 finds it at 1 and
// ends the step.
TEST_F(AnimSeqTest, APlayOfTwoPassesLoopsOnceThenHoldsAndEndsAtTheEnd)
{
    // The Add calls name no sequence: they fill the one opened here, until AnimSeqEnd.
    AnimSeqBegin(&seq);
    AnimSeqAddPlay(1, 2, 0.125f, 0);
    AnimSeqEnd();
    seq.callback = Count;
    // Set beforehand, so that its absence after the first tick shows that the step cleared it.
    AnimObjectSetFlags(object, ANIM_HOLD);
    Tick();
    EXPECT_EQ(AnimObjectGetAnim(object), 1u);
    EXPECT_FALSE(AnimObjectGetFlags(object) & ANIM_HOLD) << "two passes: the first loops";
    EXPECT_EQ(sCallbacks, 1u);
    int runs = 1;
    // The limit of 100 lets a step that does not end fail the test instead of hanging it.
    while (seq.current == 0 && runs < 100) {
        const bool heldBefore = AnimObjectGetFlags(object) & ANIM_HOLD;
        Tick();
        runs++;
        if (!heldBefore && (AnimObjectGetFlags(object) & ANIM_HOLD)) {
            EXPECT_EQ(runs, 9) << "held from the wrap";
        }
    }
    // 8 updates of 0.125 a pass: the wrap is seen at run 9, the end at 17.
    EXPECT_EQ(runs, 17);
    EXPECT_EQ(sCallbacks, 3u);
    EXPECT_GE(AnimObjectGetPhase(object), 1.0f);
    const int8_t done = seq.current;
    Tick();
    EXPECT_EQ(seq.current, done) << "a finished sequence does nothing";
}

// The first run of a wait notes the time, and a later run ends it once the clock is strictly past
// start plus length. The wait of 0 begun at 1000 is over at 1001; the 100 ms begun at 1001 are
// over at 1102, not yet at 1101. The run that ends a step does not start the next, hence the extra
// run in between.
TEST_F(AnimSeqTest, AWaitOfNoTimeIsDoneAtItsSecondRunOnceTheClockMoved)
{
    AnimSeqBegin(&seq);
    AnimSeqAddWait(0);
    AnimSeqAddWait(100);
    AnimSeqEnd();
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 0);
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 0) << "the clock has not moved";
    gQKCurrentTime += 1;
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 1);
    AnimSeqRun(&seq);  // starts the 100 ms at 1001
    gQKCurrentTime = 1101;
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 1) << "not past the end yet";
    gQKCurrentTime = 1102;
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 2);
}

TEST_F(AnimSeqTest, ACallGetsItsTwelveBytesUntilItAnswersDone)
{
    const uint32_t data[4] = {5, 6, 7, 8};
    AnimSeqBegin(&seq);
    AnimSeqAddCall(Answer, data, 16);
    AnimSeqEnd();
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 0);
    EXPECT_EQ(sSeen[0], 5u);
    EXPECT_EQ(sSeen[2], 7u);
    sAnswer = 1;
    AnimSeqRun(&seq);
    EXPECT_EQ(seq.current, 1);
}

// 20 ticks of 0.125 are two and a half passes, so the phase is at 0.5 when the answer turns to 1.
// The step then sets the hold and waits for the phase to reach 1. The limit of 9 is a whole pass
// of 8 ticks and one more for the sequence to see the end.
TEST_F(AnimSeqTest, APlayUntilFinishesThePassInProgressOnceTold)
{
    const uint32_t word = 42;
    AnimSeqBegin(&seq);
    AnimSeqAddPlayUntil(1, 0, 0.125f, Answer, &word);
    AnimSeqEnd();
    seq.callback = Count;
    for (int i = 0; i < 20; i++) Tick();
    EXPECT_EQ(seq.current, 0) << "loops while the function says go on";
    EXPECT_EQ(sSeen[0], 42u);
    EXPECT_FALSE(AnimObjectGetFlags(object) & ANIM_HOLD);
    sAnswer = 1;
    Tick();
    EXPECT_TRUE(AnimObjectGetFlags(object) & ANIM_HOLD);
    int runs = 0;
    while (seq.current == 0 && runs < 40) Tick(), runs++;
    EXPECT_EQ(seq.current, 1);
    EXPECT_GE(AnimObjectGetPhase(object), 1.0f) << "the pass ran to its end";
    EXPECT_LE(runs, 9);
}

TEST_F(AnimSeqTest, AStepPastTheOwnersRoomIsFatalNamingTheSequence)
{
    AnimSeqBegin(&seq);
    for (int i = 0; i < 4; i++) AnimSeqAddWait(10);
    // The refused step is not counted: the sequence still has its four and is closed as usual.
    QK_EXPECT_FATAL(AnimSeqAddWait(10), "\"crew\"");
    AnimSeqEnd();
    EXPECT_EQ(seq.count, 4);
    EXPECT_EQ(AnimSeqFindPlayAnim(&seq), -1);
    AnimSequence other;
    AnimSeqStep room[3];
    AnimSeqInit(&other, object->handle, room, 3, "podium");
    AnimSeqBegin(&other);
    AnimSeqAddWait(1);
    AnimSeqAddPlayOnce(6, 1, 0.01f);
    AnimSeqAddPlay(2, 3, 0.01f, 0);
    AnimSeqEnd();
    // The wait is passed over and the first of the two play steps gives the answer. With no play
    // step at all it is -1, as above.
    EXPECT_EQ(AnimSeqFindPlayAnim(&other), 6);
    EXPECT_EQ(other.steps[1].p[1], 1u) << "once is a pass count of 1";
}

// ---------------------------------------------------------------- saving

namespace {

void PutU(std::vector<uint8_t> &b, uint32_t at, uint32_t w) { std::memcpy(b.data() + at, &w, 4); }
uint32_t U(const std::vector<uint8_t> &b, uint32_t at)
{
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}

}  // namespace

TEST_F(AnimSeqTest, ASavedSequenceLoadsAndSavesAgainByteForByte)
{
    AnimSeqAddFunction(Answer);  // registry index 6
    const uint32_t data[3] = {1, 2, 3}, word = 9;
    AnimSeqBegin(&seq);
    AnimSeqAddPlay(3, 2, 0.25f, 1);
    AnimSeqAddWait(500);
    AnimSeqAddCall(Answer, data, 12);
    AnimSeqAddPlayUntil(4, 1, 0.5f, Answer, &word);
    AnimSeqEnd();
    seq.owner = 0x5A;
    Tick();  // the play step has started
    // A header of 8 bytes, then 20 for each step: the kind's index and four words. Step i starts
    // at 8 + 20 i, so the call, step 2, has its function at 8 + 40 + 4 = 52.
    std::vector<uint8_t> first(8 + 20 * 4);
    ASSERT_EQ(AnimSeqSave(&seq, first.data()), 88u);
    EXPECT_EQ(first[0], 4);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 0x5A);
    EXPECT_EQ(U(first, 4), object->handle);
    // Kinds by their registry place: play 0, wait 1, call 2, play-until 3.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(U(first, 8 + 20 * i), i);
    EXPECT_EQ(U(first, 12), 3u);
    EXPECT_EQ(U(first, 20) & 1, 1u) << "started";
    EXPECT_EQ(U(first, 32), 500u);
    EXPECT_EQ(U(first, 52), 6u) << "the call's function";
    EXPECT_EQ(U(first, 56), 1u);
    EXPECT_EQ(U(first, 64), 3u);
    EXPECT_EQ(U(first, 72), 6u) << "the play-until's function";
    EXPECT_EQ(U(first, 84), 9u);

    AnimSequence back;
    AnimSeqStep room[4];
    AnimSeqInit(&back, QK_NO_OBJECT, room, 4, "back");
    ASSERT_EQ(AnimSeqLoad(&back, first.data(), uint32_t(first.size())), 88);
    EXPECT_EQ(back.owner, 0x5A) << "the owner's byte comes back too";
    EXPECT_EQ(back.steps[2].function, Answer);
    std::vector<uint8_t> again(88);
    AnimSeqSave(&back, again.data());
    // The handle is mapped through the restore's table, outside a restore none.
    PutU(again, 4, object->handle);
    EXPECT_EQ(again, first);
}

TEST_F(AnimSeqTest, DamagedSequencesAreRefusedNamingTheField)
{
    AnimSeqAddFunction(Answer);
    AnimSeqBegin(&seq);
    AnimSeqAddWait(5);
    AnimSeqAddCall(Answer, nullptr, 0);
    AnimSeqEnd();
    std::vector<uint8_t> good(48);
    ASSERT_EQ(AnimSeqSave(&seq, good.data()), 48u);
    // The good record has two steps in 8 + 2 x 20 = 48 bytes. 0x80 is -128 as a signed byte. A
    // current step of 2 would be a finished sequence, so 3 is the first value past the count.
    // Index 4 is registered but is the frame, and 1 is a step kind, so neither may stand where it
    // is put.
    const struct {
        const char *what;
        void (*damage)(std::vector<uint8_t> &);
        const char *field;
    } cases[] = {
        {"shorter than its header", [](std::vector<uint8_t> &b) { b.resize(7); }, "record length"},
        {"shorter than its steps", [](std::vector<uint8_t> &b) { b.resize(47); }, "record length"},
        {"more steps than the room", [](std::vector<uint8_t> &b) { b[0] = 3; }, "step count"},
        {"a negative count", [](std::vector<uint8_t> &b) { b[0] = 0x80; }, "step count"},
        {"a current step past the count", [](std::vector<uint8_t> &b) { b[1] = 3; }, "current step"},
        {"a kind naming the frame", [](std::vector<uint8_t> &b) { PutU(b, 8, 4); }, "step kind index"},
        {"a kind past the registry", [](std::vector<uint8_t> &b) { PutU(b, 28, 77); }, "step kind index"},
        {"a function naming a step kind", [](std::vector<uint8_t> &b) { PutU(b, 32, 1); }, "step function index"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        char why[160] = "";
        EXPECT_EQ(AnimSeqCheck(bad.data(), uint32_t(bad.size()), 2, why, sizeof why), -1);
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why;
        AnimSequence back;
        AnimSeqStep room[2] = {};
        AnimSeqInit(&back, QK_NO_OBJECT, room, 2, "back");
        EXPECT_EQ(AnimSeqLoad(&back, bad.data(), uint32_t(bad.size())), -1);
        EXPECT_EQ(back.count, 0) << "a refused load changes nothing";
    }
}
