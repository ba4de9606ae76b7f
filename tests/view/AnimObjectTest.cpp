// Animated objects: the phase and its hold, the drawn phase, the event list
// and its shared pool, the prop guide, and the saved record with hostile
// copies of it.
#include "tests/support/FatalCapture.h"
#include "tests/view/AnimFixture.h"

#include "engine/QK3D/QKMeshTreeInstance.h"

#include <cmath>
#include <string>

namespace {

float F(const uint8_t *p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
uint32_t U(const uint8_t *p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

std::vector<uint32_t> sFired;
// Cleared after its one use, since a second call of RemoveVictim would otherwise remove an event
// that is already back in the pool.
AnimEvent *sVictim = nullptr;

void Note(QKGameObject *, AnimEvent *, float, uint32_t *data) { sFired.push_back(*data); }
// The word is noted before the removal, so nothing of the event is read once it is out of the
// list.
void RemoveSelf(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    sFired.push_back(*data);
    AnimObjectRemoveEvent(o, e);
}
void RemoveVictim(QKGameObject *o, AnimEvent *, float, uint32_t *data)
{
    sFired.push_back(*data);
    if (sVictim) AnimObjectRemoveEvent(o, sVictim);
    sVictim = nullptr;
}

class AnimObjectTest : public AnimWorld {
protected:
    void SetUp() override
    {
        AnimWorld::SetUp();
        sFired.clear();
        sVictim = nullptr;
    }
};

}  // namespace

// The default rate makes a pass 1 / 0.002 = 500 updates, and 1200 updates hold two wraps. Sums of
// 0.002 are not exact in a float: at update 500 the phase still stands near 1, so the first wrap
// may be one update off, while the two wraps are 500 apart.
TEST_F(AnimObjectTest, APassTakes500UpdatesAtTheDefaultRateAndAHeldPhaseStopsAt2)
{
    QKGameObject *o = Figure();
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(AnimObjectGetRate(o), 0.002f);
    std::vector<int> wraps;
    float last = AnimObjectGetPhase(o);
    for (int i = 1; i <= 1200; i++) {
        Update(o);
        if (AnimObjectGetPhase(o) < last) wraps.push_back(i);
        last = AnimObjectGetPhase(o);
        if (i == 500) {
            EXPECT_NEAR(AnimObjectGetPhase(o), 1.0f, 1e-4f);
        }
    }
    ASSERT_EQ(wraps.size(), 2u);
    EXPECT_EQ(wraps[1] - wraps[0], 500);
    EXPECT_NEAR(float(wraps[0]), 500.0f, 1.0f);

    AnimObjectPlay(o, 0, 0.125f, ANIM_HOLD);
    // 40 updates of 0.125 would add up to 5, but the held phase stops at 2. Steps of 0.125 add up
    // exactly in a float, which allows a comparison without tolerance.
    for (int i = 0; i < 40; i++) Update(o);
    EXPECT_EQ(AnimObjectGetPhase(o), 2.0f);
    EXPECT_EQ(AnimObjectDrawnPhase(AnimObjectGet(o), 1000, 990), 1.0f);
}

TEST_F(AnimObjectTest, TheDrawnPhaseInterpolatesByTheRateAndIsLimited)
{
    QKGameObject *o = Figure();
    AnimObjectData *d = AnimObjectGet(o);
    // An update covers 40 ms, so the drawn phase is phase + rate x (render - 960) / 40. At 980
    // that is 0.5 + 0.125 x 20 / 40 = 0.5625. At 1000 it is 0.9375 + 0.125 = 1.0625, which loops
    // to 0.0625 or holds at 1. At 940 it is -0.0625 and becomes 0.
    const struct {
        const char *what;
        float phase, rate;
        uint8_t flags;
        uint32_t render;  // the next update is due at 1000
        float drawn;
    } cases[] = {
        {"half way to the next update", 0.5f, 0.125f, 0, 980, 0.5625f},
        {"at the last update", 0.5f, 0.125f, 0, 960, 0.5f},
        {"past the end loops", 0.9375f, 0.125f, 0, 1000, 0.0625f},
        {"past the end holds", 0.9375f, 0.125f, ANIM_HOLD, 1000, 1.0f},
        {"held beyond 1 draws 1", 1.5f, 0.125f, ANIM_HOLD, 960, 1.0f},
        {"before the last update is 0 at least", 0.0f, 0.125f, 0, 940, 0.0f},
        {"paused draws the phase", 0.25f, 0.125f, ANIM_PAUSED, 1000, 0.25f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        d->phase = c.phase;
        d->rate = c.rate;
        d->flags = c.flags;
        EXPECT_FLOAT_EQ(AnimObjectDrawnPhase(d, 1000, c.render), c.drawn);
    }
    // Paused, the update leaves the phase alone.
    d->phase = 0.25f;
    // The paused flag and the rate of 0.125 are those the table's last row left in the object, so
    // the paused row has to stay last.
    Update(o);
    EXPECT_EQ(d->phase, 0.25f);
}

// A new event goes in behind those whose phase is not greater than its own: 3 lands in front of 1
// and 2, which keep their order. The rate of 0 keeps the phase at 0.6, short of the event at 0.75.
TEST_F(AnimObjectTest, EventsFireInPhaseOrderEqualPhasesInTheOrderAdded)
{
    QKGameObject *o = Figure();
    const uint32_t one = 1, two = 2, three = 3, four = 4;
    AnimObjectAddEvent(o, Note, 0.5f, &one);
    AnimObjectAddEvent(o, Note, 0.5f, &two);
    AnimObjectAddEvent(o, Note, 0.25f, &three);
    AnimObjectAddEvent(o, Note, 0.75f, &four);
    AnimObjectSetRate(o, 0.0f);
    AnimObjectSetPhase(o, 0.6f);
    Update(o);
    EXPECT_EQ(sFired, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(AnimEventsFree(), 60u);
    QKGameObjectDestroy(o);
    EXPECT_EQ(AnimEventsFree(), 64u) << "a destroyed object's events go back to the pool";
}

// Reaching an event's phase is not a one-time crossing: the event fires again at each update until
// the wrap. 16 updates of 0.125 make two passes with four such phases in each, so 7 is seen 2 x 4
// = 8 times.
TEST_F(AnimObjectTest, AnEventFiresEveryUpdateFromItsPhaseToTheWrapUnlessItRemovesItself)
{
    QKGameObject *o = Figure();
    const uint32_t keep = 7, once = 9;
    AnimObjectPlay(o, 0, 0.125f, 0);
    AnimObjectAddEvent(o, Note, 0.5f, &keep);
    AnimObjectAddEvent(o, RemoveSelf, 0.5f, &once);
    for (int i = 0; i < 16; i++) Update(o);
    // Phases 0.5, 0.625, 0.75 and 0.875 of each of two passes.
    EXPECT_EQ(std::count(sFired.begin(), sFired.end(), 7u), 8);
    EXPECT_EQ(std::count(sFired.begin(), sFired.end(), 9u), 1);
    EXPECT_EQ(AnimObjectEventCount(o), 1u);
}

// The three events share a phase, so they run in the order added, and the first removes its
// neighbour while the update is still walking the list. The walk must not step onto the removed
// event and must still reach the third.
TEST_F(AnimObjectTest, ACallbackMayRemoveTheEventAfterItsOwn)
{
    QKGameObject *o = Figure();
    const uint32_t first = 1, second = 2, third = 3;
    AnimObjectAddEvent(o, RemoveVictim, 0.25f, &first);
    sVictim = AnimObjectAddEvent(o, Note, 0.25f, &second);
    AnimObjectAddEvent(o, Note, 0.25f, &third);
    AnimObjectSetRate(o, 0.0f);
    AnimObjectSetPhase(o, 0.5f);
    Update(o);
    EXPECT_EQ(sFired, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(AnimObjectEventCount(o), 2u);
    EXPECT_EQ(AnimEventsFree(), 62u);
}

// The pool is shared by the objects: 32 events on each of two use up the 64 nodes, so the next one
// fails although its object holds just 32. The data may be null because no update runs to call
// Note.
TEST_F(AnimObjectTest, TheSixtyFifthEventIsFatalNamingThePool)
{
    QKGameObject *a = Figure(), *b = Figure();
    for (int i = 0; i < 32; i++) {
        AnimObjectAddEvent(a, Note, 0.1f, nullptr);
        AnimObjectAddEvent(b, Note, 0.1f, nullptr);
    }
    EXPECT_EQ(AnimEventsFree(), 0u);
    QK_EXPECT_FATAL(AnimObjectAddEvent(a, Note, 0.2f, nullptr), "64 animation events");
}

TEST_F(AnimObjectTest, AMissingTreeMakesNoObjectAndAPlayFindsTheGuideOnlyWhenAsked)
{
    EXPECT_EQ(AnimObjectCreate(nullptr), nullptr);
    QKGameObject *o = Figure();
    EXPECT_EQ(AnimObjectGet(o)->guide, nullptr);
    EXPECT_EQ(AnimObjectGet(o)->boneId, -1);
    AnimObjectPlay(o, 1, 0.01f, ANIM_GUIDE);
    ASSERT_NE(AnimObjectGet(o)->guide, nullptr);
    EXPECT_STREQ(AnimObjectGet(o)->guide->source->name, "propguide");
    EXPECT_EQ(AnimObjectGetAnim(o), 1u);
    EXPECT_EQ(AnimObjectGetPhase(o), 0.0f);
    // Pinned: the first textured mesh's own texture id.
    QKGameObject *pinned = Figure(ANIM_BONE_PIN);
    EXPECT_EQ(AnimObjectGet(pinned)->boneId, int16_t(MESHWRITER_DEMO_TEXTURE));
}

namespace {

struct Quat {
    double x, y, z, w;
};
// q and -q are the same rotation, so b is negated on a negative dot product to take the shorter
// way round. Nearly equal ends are blended linearly, because the sine in the divisor goes to 0
// there. From no turn to a quarter turn about y, t = 0.5 gives ka = kb = 0.5412 and (0, 0.3827, 0,
// 0.9239), an eighth of a turn.
Quat Slerp(Quat a, Quat b, double t)
{
    double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0) b = {-b.x, -b.y, -b.z, -b.w}, d = -d;
    if (d > 0.9995) return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    const double th = std::acos(d), s = std::sin(th), ka = std::sin((1 - t) * th) / s, kb = std::sin(t * th) / s;
    return {ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w};
}
// A point of the shoulder's space in the figure's: the rows of a rotation
// matrix transform row vectors (p' = p R), then the shoulder's translation.
void ShoulderToFigure(Quat q, const double p[3], const double t[3], double out[3])
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int j = 0; j < 3; j++) out[j] = p[0] * r[0][j] + p[1] * r[1][j] + p[2] * r[2][j] + t[j];
}

}  // namespace

TEST_F(AnimObjectTest, TheGuideFollowsTheKeysAndADroppedPropStaysWhereItWas)
{
    QKGameObject *o = Figure(ANIM_GUIDE);
    FrameNode *propFrame = QKFrameCreate(gQKRootFrame);
    AnimObjectAttachToGuide(o, propFrame);
    const double h = std::sqrt(0.5);
    // The keys stand at phases 0, 0.5 and 1 and turn the shoulder by 0, 90 and 180 degrees about
    // y. Phase 0.8 lies 0.3 / 0.5 = 0.6 of the way between the last two, at 144 degrees.
    const Quat keys[3] = {{0, 0, 0, 1}, {0, h, 0, h}, {0, 1, 0, 0}};
    const double guideInShoulder[3] = {30000.0, -3000.0, 0.0}, shoulder[3] = {0.0, 20000.0, 0.0};
    for (float phase : {0.0f, 0.25f, 0.5f, 0.8f}) {
        SCOPED_TRACE(phase);
        QKMatrix guide;
        // This poses the figure for the phase asked, which carries the attached prop along, yet
        // the object keeps its own phase.
        ASSERT_TRUE(AnimObjectGuideAt(o, phase, &guide));
        const Quat q = phase <= 0.5f ? Slerp(keys[0], keys[1], phase / 0.5) : Slerp(keys[1], keys[2], (phase - 0.5) / 0.5);
        double e[3];
        ShoulderToFigure(q, guideInShoulder, shoulder, e);
        EXPECT_NEAR(guide.m[3][0], e[0], 1.0);
        EXPECT_NEAR(guide.m[3][1], e[1], 1.0);
        EXPECT_NEAR(guide.m[3][2], e[2], 1.0);
        // The prop rides on the guide.
        const float *p = QKFrameGetWorld(propFrame)->m[3];
        EXPECT_NEAR(p[0], e[0], 1.0);
        EXPECT_NEAR(p[2], e[2], 1.0);
        EXPECT_EQ(AnimObjectGetPhase(o), 0.0f) << "the object's phase is left as it was";
    }
    // The loop left the figure posed at 0.8. The drop has to place the prop by the object's own
    // phase, 0.5, where the guide is at (0, 17000, 30000).
    AnimObjectSetPhase(o, 0.5f);
    AnimObjectDropFromGuide(o, propFrame);
    EXPECT_EQ(propFrame->parent, gQKRootFrame);
    const QKMatrix dropped = *QKFrameGetWorld(propFrame);
    EXPECT_NEAR(dropped.m[3][0], 0.0f, 1.0f);
    EXPECT_NEAR(dropped.m[3][1], 17000.0f, 1.0f);
    EXPECT_NEAR(std::fabs(dropped.m[3][2]), 30000.0f, 1.0f);
    QKMatrix elsewhere;
    AnimObjectGuideAt(o, 0.0f, &elsewhere);
    EXPECT_EQ(std::memcmp(QKFrameGetWorld(propFrame), &dropped, sizeof dropped), 0) << "dropped, it stays put";
}

// Phase 0.5 makes the difference visible: animation 0 would have turned the guide to x = 0, while
// the rest pose leaves it at (30000, 20000 - 3000, 0).
TEST_F(AnimObjectTest, AnimationsPastTheTableKeepTheRestPose)
{
    QKGameObject *o = Figure(ANIM_GUIDE);
    AnimObjectPlay(o, 5, 0.01f, ANIM_GUIDE);
    QKMatrix guide;
    ASSERT_TRUE(AnimObjectGuideAt(o, 0.5f, &guide));
    EXPECT_NEAR(guide.m[3][0], 30000.0f, 1.0f);
    EXPECT_NEAR(guide.m[3][1], 17000.0f, 1.0f);
    EXPECT_NEAR(guide.m[3][2], 0.0f, 1.0f);
}

// ---------------------------------------------------------------- saving

namespace {

class AnimSaveTest : public AnimObjectTest {
protected:
    void SetUp() override
    {
        AnimObjectTest::SetUp();
        // A record holds a callback as its registry index, so both functions are registered before
        // a figure is saved. They come after the base set-up, so the frame and the model keep
        // places 4 and 5.
        AnimObjectAddCallback(Note);
        AnimObjectAddCallback(RemoveSelf);
    }
    // A figure playing animation 1 with three events, saved.
    std::vector<uint8_t> Saved()
    {
        QKGameObject *o = Figure(ANIM_GUIDE);
        AnimObjectPlay(o, 1, 0.004f, ANIM_GUIDE | ANIM_HOLD);
        AnimObjectSetPhase(o, 0.3f);
        const uint32_t a = 11, b = 22, c = 33;
        AnimObjectAddEvent(o, Note, 0.75f, &a);
        AnimObjectAddEvent(o, RemoveSelf, 0.25f, &b);
        AnimObjectAddEvent(o, Note, 0.75f, &c);
        // Room for the largest record, 28 fixed bytes and 12 for each of 64 events, then cut to
        // the length save returns, here 28 + 3 x 12 = 64.
        std::vector<uint8_t> out(28 + 12 * 64);
        out.resize(gAnimObjectClass.save(o, out.data()));
        return out;
    }
    int32_t Check(const std::vector<uint8_t> &r, std::string *why)
    {
        char text[160] = "";
        const int32_t result = AnimObjectRecordCheck(r.data(), uint32_t(r.size()), 0, text, sizeof text);
        *why = text;
        return result;
    }
};

void PutU(std::vector<uint8_t> &b, uint32_t at, uint32_t w) { std::memcpy(b.data() + at, &w, 4); }
void PutF(std::vector<uint8_t> &b, uint32_t at, float f) { std::memcpy(b.data() + at, &f, 4); }

}  // namespace

TEST_F(AnimSaveTest, TheRecordIsLaidOutWordByWordAndSavesAgainByteForByte)
{
    const std::vector<uint8_t> first = Saved();
    ASSERT_EQ(first.size(), 64u);
    // The registry holds the four step kinds, then the frame and the model.
    EXPECT_EQ(U(&first[0]), 4u);
    EXPECT_EQ(U(&first[4]), 5u);
    EXPECT_FLOAT_EQ(F(&first[8]), 0.3f);
    EXPECT_FLOAT_EQ(F(&first[12]), 0.004f);
    EXPECT_EQ(first[16], 0x3);
    EXPECT_EQ(first[17], 1);
    EXPECT_EQ(first[18] | first[19] << 8, 0xFFFF);
    EXPECT_EQ(U(&first[20]), 0xFFFFFFFFu);
    EXPECT_EQ(U(&first[24]), 3u);
    // Events in phase order: 0.25 (22), then 0.75 in the order added (11, 33).
    EXPECT_FLOAT_EQ(F(&first[32]), 0.25f);
    EXPECT_EQ(U(&first[36]), 22u);
    EXPECT_EQ(U(&first[48]), 11u);
    EXPECT_EQ(U(&first[60]), 33u);
    EXPECT_EQ(U(&first[44]), U(&first[56])) << "one callback, one index";
    std::string why;
    ASSERT_EQ(Check(first, &why), 0) << why;

    // The saved figure goes first, so that its three events are back in the pool and the 61 at the
    // end counts the loaded ones alone.
    QKGameObjectDestroyAll();
    ASSERT_EQ(AnimEventsFree(), 64u);
    QKGameObject *o = QKGameObjectAllocate(&gAnimObjectClass, 0);
    gAnimObjectClass.load(o, first.data(), uint32_t(first.size()));
    ASSERT_NE(AnimObjectGet(o)->instance, nullptr);
    ASSERT_NE(AnimObjectGet(o)->guide, nullptr) << "the guide is found again";
    std::vector<uint8_t> again(first.size() + 64);
    again.resize(gAnimObjectClass.save(o, again.data()));
    EXPECT_EQ(again, first);
    EXPECT_EQ(AnimEventsFree(), 61u);
}

TEST_F(AnimSaveTest, DamagedRecordsAreRefusedNamingTheField)
{
    const std::vector<uint8_t> good = Saved();
    // 52 bytes hold two events where the count says three. 12 x 0x15555556 is 2^32 + 8, so a
    // 32-bit length would come out as 28 + 8 = 36; the count has to be refused before it is
    // multiplied. An index that names a registered entry of the wrong kind is refused like one out
    // of range, and an infinite phase like a NaN.
    const struct {
        const char *what;
        void (*damage)(std::vector<uint8_t> &);
        const char *field;
    } cases[] = {
        {"too short for its fixed part", [](std::vector<uint8_t> &b) { b.resize(27); }, "record length"},
        {"one event missing", [](std::vector<uint8_t> &b) { b.resize(52); }, "record length"},
        {"more events than the pool", [](std::vector<uint8_t> &b) { PutU(b, 24, 65); }, "event count"},
        {"a count that wraps the length", [](std::vector<uint8_t> &b) { PutU(b, 24, 0x15555556u); }, "event count"},
        {"a frame index past the registry", [](std::vector<uint8_t> &b) { PutU(b, 0, 99); }, "frame index"},
        {"the model's index as the frame", [](std::vector<uint8_t> &b) { PutU(b, 0, 5); }, "frame index"},
        {"the frame's index as the model", [](std::vector<uint8_t> &b) { PutU(b, 4, 4); }, "model index"},
        {"a step kind as an event callback", [](std::vector<uint8_t> &b) { PutU(b, 28, 0); }, "event callback index"},
        {"a negative callback index", [](std::vector<uint8_t> &b) { PutU(b, 40, 0xFFFFFFFFu); }, "event callback index"},
        {"a phase not a number", [](std::vector<uint8_t> &b) { PutF(b, 8, std::nanf("")); }, "phase"},
        {"an event phase not a number", [](std::vector<uint8_t> &b) { PutF(b, 44, INFINITY); }, "event phase"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        std::string why;
        EXPECT_EQ(Check(bad, &why), -1);
        EXPECT_NE(why.find(c.field), std::string::npos) << why;
    }
    // Records of one stream share the 64 nodes.
    char why[160];
    std::vector<uint8_t> big(28 + 12 * 40);
    std::memcpy(big.data(), good.data(), 28);
    PutU(big, 24, 40);
    for (uint32_t i = 0; i < 40; i++) std::memcpy(&big[28 + 12 * i], &good[28], 12);
    EXPECT_EQ(AnimObjectRecordCheck(big.data(), uint32_t(big.size()), 0, why, sizeof why), 0) << why;
    // One record of 40 events fits in the pool. A second one in the same stream would bring the
    // need to 80 nodes, so the same bytes are now refused.
    EXPECT_EQ(AnimObjectRecordCheck(big.data(), uint32_t(big.size()), 1, why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("event count"), std::string::npos);
}
