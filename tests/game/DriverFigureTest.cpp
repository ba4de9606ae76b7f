// The driver figure: gestures and their weight, the bone-track reader with
// hostile images, the track sampling and the bone pose, the draw queue, and
// the flush of the demo season's figures (the tracks each figure is posed
// from, the team's helmet texture).
#include "game/cars/DriverFigure.h"

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "game/cars/Car.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tools/datagen/DriverFigureWriter.h"
#include "tools/datagen/MeshTreeWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copies the word through memcpy because the byte vector gives no alignment promise for a 32-bit
// read at any offset. There is no bounds check, so at + 4 must not pass the end of the vector.
uint32_t Get(const std::vector<uint8_t> &b, uint32_t at)
{
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}
void Put(std::vector<uint8_t> &b, uint32_t at, uint32_t w) { std::memcpy(b.data() + at, &w, 4); }
void PutF(std::vector<uint8_t> &b, uint32_t at, float f) { std::memcpy(b.data() + at, &f, 4); }

// A one-node tree whose root is a bone: track 0 of three rotation keys and
// one position key, track 1 empty, track 2 of two rotation keys.
MeshTreeWriterTree Bone()
{
    // The rotation keys of track 0 turn 0, 45 and 90 degrees about z at times 0, 0.5 and 1
    // (0.38268343 is the sine of 22.5 degrees). Track 2 turns from 90 to 180 degrees about x. The
    // different axes show in a pose which track it came from.
    MeshTreeWriterTree t;
    t.root.name = "arm";
    t.root.flags = 0x4;
    // Resizing to three leaves track 1 present but without keys, which the sampling test needs for
    // the fallback to the node's own transform.
    t.root.tracks.resize(3);
    t.root.tracks[0].rotation = {{0.0f, 0, 0, 0, 1}, {0.5f, 0, 0, 0.38268343f, 0.9238795f}, {1.0f, 0, 0, 0.70710677f, 0.70710677f}};
    t.root.tracks[0].position = {{0.0f, 10.0f, 20.0f, 30.0f, 1.0f}};
    t.root.tracks[2].rotation = {{0.0f, 0.70710677f, 0, 0, 0.70710677f}, {1.0f, 1.0f, 0, 0, 0}};
    return t;
}

// The relocated image of bytes (a copy kept alive by the vector of words).
struct Image {
    // Words rather than bytes, so that the image is aligned for the offsets and floats read in
    // place. The count is rounded up, while size keeps the exact byte length that the checks are
    // made against.
    std::vector<uint32_t> words;
    uint32_t size;
    bool relocated;
    explicit Image(const std::vector<uint8_t> &bytes) : words((bytes.size() + 3) / 4), size(uint32_t(bytes.size()))
    {
        std::memcpy(words.data(), bytes.data(), bytes.size());
        // Relocation rewrites the words in place, so the raw file offsets that KeyAt follows must
        // be read from the original bytes, never from here.
        relocated = QKMeshTreeRelocateChecked(words.data(), size, "arm.mtm");
    }
};

bool Read(const std::vector<uint8_t> &bytes, DriverBoneTable *table)
{
    // The image dies on return while callers go on using the table, so the table must hold its own
    // copies of the keys. A false result can come from the relocation check or from the track
    // reader; the caller cannot tell which.
    Image image(bytes);
    if (!image.relocated) return false;
    return DriverReadBoneTracks(image.words.data(), image.size, "arm.mtm", table);
}

// Key i of kind k (0 rotation, 1 position) of track t.
uint32_t KeyAt(const std::vector<uint8_t> &b, uint32_t t, uint32_t k)
{
    // Word 20 of the unrelocated file leads to the root node, and the word 96 into that node leads
    // to the track block. After 8 bytes the block has 16 per track: rotation offset and count,
    // then position offset and count. Track 0's position offset is thus at block + 16. The result
    // is the file offset of the first key.
    const uint32_t block = Get(b, Get(b, 20) + 96);
    return Get(b, block + 8 + 16 * t + 8 * k);
}

QKQuaternion Slerp(QKQuaternion a, QKQuaternion b, float t)
{
    // An independent reference worked in double precision, so the expected values do not come from
    // the code under test.
    double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    // A negative dot product means the two quaternions lie on opposite sides; negating one keeps
    // the same rotation and takes the shorter arc.
    if (d < 0) b = {-b.x, -b.y, -b.z, -b.w}, d = -d;
    // Near-equal rotations make the sine below approach zero, so they are blended linearly instead
    // of dividing by it.
    if (d > 0.9995) {
        return {float(a.x + (b.x - a.x) * t), float(a.y + (b.y - a.y) * t), float(a.z + (b.z - a.z) * t),
                float(a.w + (b.w - a.w) * t)};
    }
    const double th = std::acos(d), s = std::sin(th);
    // For the 0 and 45 degree keys at t = 0.5, th is 22.5 degrees and both factors are about
    // 0.5098. The result is z = 0.1951 and w = 0.9808, a turn of 22.5 degrees.
    const double ka = std::sin((1 - t) * th) / s, kb = std::sin(t * th) / s;
    return {float(ka * a.x + kb * b.x), float(ka * a.y + kb * b.y), float(ka * a.z + kb * b.z),
            float(ka * a.w + kb * b.w)};
}

// Compares component by component, so a quaternion and its negative count as different here
// although they stand for the same rotation.
void ExpectQuat(const QKQuaternion &q, const QKQuaternion &e)
{
    EXPECT_NEAR(q.x, e.x, 1e-4f);
    EXPECT_NEAR(q.y, e.y, 1e-4f);
    EXPECT_NEAR(q.z, e.z, 1e-4f);
    EXPECT_NEAR(q.w, e.w, 1e-4f);
}

class DriverFigureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Gestures and the draw queue are global and would otherwise carry over from the test
        // before.
        DriverFigureReset();
        std::memset(static_cast<void *>(&car), 0, sizeof car);
        // The index selects the car's entry in gDriverGestures, which the tests read directly as
        // entry 3.
        car.index = 3;
    }
    CarRecord car;
};

}  // namespace

TEST_F(DriverFigureTest, AGestureRestartsOnlyWhenForcedAndEndsWhenItsTimerFirstPasses500)
{
    DriverStartGesture(&car, 1, 1, false);
    DriverGesture &g = gDriverGestures[3].gesture[1];
    EXPECT_EQ(g.id, 1);
    EXPECT_EQ(g.limit, 500.0f);
    // One tick adds 20 to the timer. The unforced start that follows must leave both the id and
    // this progress alone.
    DriverGestureTick(&car);
    DriverStartGesture(&car, 1, 2, false);
    EXPECT_EQ(g.id, 1) << "a running gesture is not replaced unforced";
    EXPECT_EQ(g.timer, 20.0f);
    DriverStartGesture(&car, 1, 7, true);
    EXPECT_EQ(g.id, 7);
    EXPECT_EQ(g.timer, 0.0f) << "a forced start begins again";
    EXPECT_EQ(gDriverGestures[3].gesture[0].id, -1) << "the other slot is untouched";
    // 25 ticks of 20 bring the timer to exactly 500, which is not yet past the limit; the 26th
    // would make it 520 and frees the slot by setting its id to -1.
    for (int i = 0; i < 25; i++) DriverGestureTick(&car);
    EXPECT_EQ(g.timer, 500.0f);
    EXPECT_EQ(g.id, 7) << "reaching 500 does not end it";
    DriverGestureTick(&car);
    EXPECT_EQ(g.id, -1) << "passing 500 does";
}

TEST_F(DriverFigureTest, TheGestureWeightIsOneOverItsLengthAndFallsOnlyPastIt)
{
    // The values past 1 fit 1 - 2 x (t - 1): 1.04 gives 0.92 and 1.5 gives 0. A time of 1.04
    // arises when the timer stands at 500 of 500 and a whole tick of 20 is added for rendering.
    const struct {
        float t, weight;
    } cases[] = {{0.0f, 1.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}, {1.04f, 0.92f}, {1.5f, 0.0f}};
    for (const auto &c : cases) EXPECT_NEAR(DriverGestureWeight(c.t), c.weight, 1e-5f) << c.t;
}

TEST_F(DriverFigureTest, TheReaderTakesEveryTrackOfTheDemoFigures)
{
    for (bool inCar : {false, true}) {
        DriverBoneTable table;
        ASSERT_TRUE(Read(MeshTreeWriteImage(DriverFigureDemoBody(true, inCar)), &table));
        ASSERT_EQ(table.nodes.size(), 4u) << "root, body, arm, hand";
        const std::vector<DriverTrack> &arm = table.nodes[2];
        ASSERT_EQ(arm.size(), 8u);
        // Tracks are found by their number, so the reader must keep empty ones in place; dropping
        // track 3 would shift every later track down by one.
        for (uint32_t t : {0u, 1u, 2u, 4u, 6u, 7u}) EXPECT_EQ(arm[t].rotation.size(), 3u) << t;
        EXPECT_TRUE(arm[3].rotation.empty() && arm[5].position.empty());
        // A node without tracks still has an entry, which keeps the table's index equal to the
        // node's index in the tree.
        EXPECT_TRUE(table.nodes[0].empty() && table.nodes[3].empty());
    }
}

TEST_F(DriverFigureTest, HostileTracksAreRefused)
{
    const std::vector<uint8_t> good = MeshTreeWriteImage(Bone());
    DriverBoneTable table;
    // The unchanged image has to be accepted first, or the refusals below would prove nothing
    // about the single word each case alters.
    ASSERT_TRUE(Read(good, &table));
    ASSERT_EQ(table.nodes.size(), 1u);
    ASSERT_EQ(table.nodes[0].size(), 3u);
    const uint32_t block = Get(good, Get(good, 20) + 96);
    // A key takes 20 bytes, its time first and then four floats, so keys + 20 below is the time of
    // the second key.
    const uint32_t keys = KeyAt(good, 0, 0);
    // Each case overwrites one word, with f when asFloat is set and with value otherwise. The
    // offset 0xfffffff0 also probes overflow: three keys of 20 bytes added to it in 32 bits would
    // wrap round to 44, which looks like a place inside the image.
    const struct {
        const char *what;
        uint32_t at;
        uint32_t value;
        bool asFloat;
        float f;
    } cases[] = {
        {"a key count past the image", block + 8 + 4, 0x10000000u, false, 0},
        {"a key count one past the file's end", block + 8 + 4, 0, false, 0},  // set below
        {"keys starting in the header", block + 8, 8, false, 0},
        {"keys past the end", block + 8, 0xfffffff0u, false, 0},
        {"position keys at an odd offset", block + 8 + 8, 0, false, 0},  // set below
        {"a missing rotation offset with keys", block + 8, 0, false, 0},
        {"falling key times", keys + 20, 0, true, -1.0f},
        {"a key time not a number", keys, 0, true, std::nanf("")},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.asFloat) PutF(bad, c.at, c.f);
        else Put(bad, c.at, c.value);
        // The quotient is the number of whole keys that fit between the first key and the end of
        // the file, so one more is the smallest count that must be refused. The case is found by
        // its text: rewording it would leave the placeholder 0 in the count.
        if (std::strstr(c.what, "one past")) Put(bad, c.at, (uint32_t(bad.size()) - keys) / 20 + 1);
        // Two bytes past a valid offset, so the keys are no longer aligned to four bytes. This
        // case too is found by its text.
        if (std::strstr(c.what, "odd offset")) Put(bad, c.at, KeyAt(good, 0, 1) + 2);
        DriverBoneTable t;
        EXPECT_FALSE(Read(bad, &t)) << c.what;
        // A refusal must not leave a half-filled table behind; t is new for each case, so nothing
        // is left from an earlier one.
        EXPECT_TRUE(t.nodes.empty()) << c.what;
    }
}

TEST_F(DriverFigureTest, SamplingFindsTheKeysAroundTheTimeAndHoldsAtTheEnds)
{
    DriverBoneTable table;
    ASSERT_TRUE(Read(MeshTreeWriteImage(Bone()), &table));
    const DriverTrack &steer = table.nodes[0][0];
    QKMatrix local;
    QKMatrixIdentity(&local);
    // The node's translation differs from the track's 10, 20, 30 on every axis, so the result
    // shows which of the two was used.
    local.m[3][0] = 1.0f, local.m[3][1] = 2.0f, local.m[3][2] = 3.0f;
    const QKQuaternion k0 = {0, 0, 0, 1}, k1 = {0, 0, 0.38268343f, 0.9238795f}, k2 = {0, 0, 0.70710677f, 0.70710677f};
    // Time 0.25 is halfway through the span from 0 to 0.5, and 0.75 halfway through that from 0.5
    // to 1, hence both blends of 0.5. Times before the first key or after the last hold that key
    // and do not extrapolate.
    const struct {
        float t;
        QKQuaternion expected;
    } cases[] = {{-0.5f, k0}, {0.0f, k0}, {0.25f, Slerp(k0, k1, 0.5f)}, {0.75f, Slerp(k1, k2, 0.5f)},
                 {1.0f, k2},  {1.04f, k2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        QKQuaternion q;
        QKVector p;
        DriverSampleBoneTrack(&steer, c.t, &local, &q, &p);
        ExpectQuat(q, c.expected);
        EXPECT_EQ(p.x, 10.0f) << "a single position key at any time";
        EXPECT_EQ(p.z, 30.0f);
    }
    {
        SCOPED_TRACE("an empty track keeps the node's own rotation and translation");
        QKQuaternion q;
        QKVector p;
        DriverSampleBoneTrack(&table.nodes[0][1], 0.5f, &local, &q, &p);
        ExpectQuat(q, k0);
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.y, 2.0f);
        EXPECT_EQ(p.z, 3.0f);
    }
    {
        SCOPED_TRACE("equal key times take the earlier key, without dividing by their span");
        // Both keys stand at 0.5, so their span is zero and an unguarded interpolation would
        // compute 0 / 0.
        DriverTrack twin;
        twin.rotation = {{0.5f, {0, 0, 0, 1}}, {0.5f, {1, 0, 0, 0}}};
        QKQuaternion q;
        QKVector p;
        DriverSampleBoneTrack(&twin, 0.5f, &local, &q, &p);
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w));
        ExpectQuat(q, k0);
    }
}

TEST_F(DriverFigureTest, ABonePosesAsTheSlerpFromSteeringToGestureByTheWeight)
{
    DriverBoneTable bones;
    ASSERT_TRUE(Read(MeshTreeWriteImage(Bone()), &bones));
    DriverFigureModel figure{};
    figure.bones = bones;
    MeshTreeNode source{};
    source.flags = QK_MESHTREE_NODE_ARRAY | QK_MESHTREE_NODE_NO_DRAW;
    QKMatrixIdentity(&source.local);
    FrameNode frame{};
    InstanceNode node{};
    node.source = &source;
    node.frame = &frame;
    // The bone's tracks are looked up by this index in the figure's table, which has the one node
    // of Bone().
    node.index = 0;

    const QKQuaternion k0 = {0, 0, 0, 1}, k1 = {0, 0, 0.38268343f, 0.9238795f};
    const QKQuaternion g0 = {0.70710677f, 0, 0, 0.70710677f}, g1 = {1, 0, 0, 0};
    DriverGestureRecord r{};
    // The steering blend serves as the time in the steering track: 0.25 is halfway between its
    // keys at 0 and 0.5, which gives the first expected pose.
    r.steerBlend = 0.25f;
    r.renderFraction = 0.5f;
    // The gesture's id picks the track, so 2 finds one and 7 lies beyond the bone's three. In the
    // last-tick case the position blends as 10 x 0.08 + 0 x 0.92 = 0.8.
    const struct {
        const char *what;
        int32_t id;
        float timer;
        QKQuaternion expected;
        float x;  // steering track's position 10, the gesture track's (none: the node's own) 0
    } cases[] = {
        {"no gesture: the steering pose", -1, 0.0f, Slerp(k0, k1, 0.5f), 10.0f},
        // t = (0.5 x 20 + 240) / 500 = 0.5: weight 1, the gesture outright
        {"a gesture at half its length", 2, 240.0f, Slerp(g0, g1, 0.5f), 0.0f},
        // t = 1.04: weight 0.92 toward the gesture's last key
        {"the gesture's last tick", 2, 510.0f, Slerp(Slerp(k0, k1, 0.5f), g1, 0.92f), 0.8f},
        {"a gesture the bone has no track for", 7, 100.0f, Slerp(k0, k1, 0.5f), 10.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        r.gesture[1] = {c.id, c.timer, 500.0f};
        // DriverPoseBone is given just the node and the figure, so the record and slot must be set
        // here first, again for each case.
        DriverFigureSetPose(&r, 1, 0);
        DriverPoseBone(&node, &figure, nullptr);
        QKMatrix expected;
        QKMatrixIdentity(&expected);
        QKQuaternionToMatrix(&c.expected, &expected);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(frame.local.m[i][j], expected.m[i][j], 1e-4f) << i << j;
        EXPECT_NEAR(frame.local.m[3][0], c.x, 1e-4f);
    }
}

TEST_F(DriverFigureTest, EachCarIsQueuedOnceWhicheverHookComesFirstAndTheFlushEmptiesTheQueue)
{
    // Copied from the zeroed car, then given its own index so that it queues as a second entry.
    CarRecord other = car;
    other.index = 5;
    other.steer = 0.25f;
    // The first car comes in by its seat and the other by its head. The repeated seat call at the
    // end must not add a third entry, and the queue keeps the order of first arrival.
    DriverSeatHook(nullptr, &car, nullptr);
    DriverHeadHook(nullptr, &car, nullptr);
    DriverHeadHook(nullptr, &other, nullptr);
    DriverSeatHook(nullptr, &other, nullptr);
    DriverSeatHook(nullptr, &car, nullptr);
    int32_t queued[40];
    ASSERT_EQ(DriverFigureQueued(queued, 40), 2u);
    EXPECT_EQ(queued[0], 3);
    EXPECT_EQ(queued[1], 5);
    EXPECT_EQ(gDriverGestures[5].flags & 0x03u, 0x03u);
    EXPECT_EQ(gDriverGestures[5].steerBlend, 0.75f) << "(clamp(2 x 0.25) + 1) / 2";
    DriverFigureFlush();
    EXPECT_EQ(DriverFigureQueued(queued, 40), 0u);
    // The flush clears the hook flags as well as the queue; flags left set would carry this
    // frame's marks into the next.
    EXPECT_EQ(gDriverGestures[5].flags, 0u);
}

namespace {

// The demo season's driver figures over the demo data set, and one car in
// the car pool with its figures attached to a seat and a head node of its
// own, queued and flushed as the car model's hooks and the renderer do.
class DriverFigureFlushTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        CarModelEngineUp();
        QKFrameInit(64);
        gLanguage = 0;
        SeasonDatabaseLoad("2002");
        ASSERT_EQ(DriverModelsLoadedCount(), 1u);
        ASSERT_GE(gSeasonTextures, 0);
        DriverFigureReset();
        // The last pool record: the flush takes the last record of an index.
        mCar = &gCarPool[CAR_POOL_SIZE - 1];
        // The pool is global, so the record is saved before it is cleared and TearDown puts it
        // back.
        mSaved = *mCar;
        std::memset(static_cast<void *>(mCar), 0, sizeof *mCar);
        mCar->index = 3;
        mCar->teamIndex = 7;
        // The slot is about to point at a member of this fixture, so the old pointer is kept;
        // without restoring it the slot would dangle once the fixture is gone.
        mSavedTeam = gDriverSlots[3].team;
        mTeam = SeasonTeamRecord{};
        mTeam.helmetTexture = SEASON_NO_TEXTURE;
        gDriverSlots[3].team = &mTeam;
        for (InstanceNode *n : {&mSeat, &mHead}) {
            *n = InstanceNode{};
            n->frame = QKFrameCreate(gQKRootFrame);
        }
        DriverFigureAttach(mCar, &mSeat, &mHead);
        ASSERT_NE(gDriverGestures[3].left, nullptr);
        ASSERT_NE(gDriverGestures[3].right, nullptr);
        ASSERT_NE(gDriverGestures[3].head, nullptr);
    }
    void TearDown() override
    {
        // Detached while the record still holds this test's car, before the saved contents are
        // copied back over it.
        DriverFigureDetach(mCar);
        // The cockpit car is global state too, and the helmet test leaves it pointing at this pool
        // record.
        DriverSetInCarCar(nullptr);
        *mCar = mSaved;
        gDriverSlots[3].team = mSavedTeam;
        SeasonShutdown();
        LanguageFree();
        QKFrameShutdown();
        CarModelEngineDown();
        GameDataRoot::TearDown();
    }
    // Queued by both hooks, then flushed.
    void Draw()
    {
        DriverSeatHook(&mSeat, mCar, nullptr);
        DriverHeadHook(&mHead, mCar, nullptr);
        DriverFigureFlush();
    }
    // The frame of the first bone (a node with tracks) of a figure instance
    // and that node's index in the figure's tree.
    static FrameNode *Bone(ModelInstance *instance, const DriverFigureModel &figure, uint32_t *index)
    {
        const MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance);
        if (!data) return nullptr;
        for (uint32_t i = 0; i < data->nodeCount; i++) {
            InstanceNode *node = QKMeshTreeInstanceNodeAt(instance, i);
            // The index is checked against the table before it is used there. The node's own index
            // is returned rather than i, since that is what the table is ordered by; when no bone
            // is found, *index is left as it was.
            if (node && node->frame && node->index < figure.bones.nodes.size() &&
                !figure.bones.nodes[node->index].empty()) {
                *index = node->index;
                return node->frame;
            }
        }
        return nullptr;
    }

    CarRecord *mCar = nullptr;
    CarRecord mSaved;
    SeasonTeamRecord mTeam;
    const SeasonTeamRecord *mSavedTeam = nullptr;
    InstanceNode mSeat, mHead;
};

}  // namespace

TEST_F(DriverFigureFlushTest, TheServiceCarsFiguresArePosedFromTracks4And6AndEveryOtherCarsFromTrack0)
{
    // Each bone track of both halves holds one position key of its own
    // number (x = 1000 + track), so the pose tells which track was read.
    DriverModelSet &set = gDriverModelSets[0];
    FrameNode *bones[2];
    ModelInstance *halves[2] = {gDriverGestures[3].left, gDriverGestures[3].right};
    const DriverFigurePart parts[2] = {DRIVER_LEFT, DRIVER_RIGHT};
    for (int h = 0; h < 2; h++) {
        // A reference, not a copy: the flush poses from the loaded set, so the keys have to be
        // replaced there.
        DriverFigureModel &figure = set.parts[parts[h]];
        uint32_t node = 0;
        bones[h] = Bone(halves[h], figure, &node);
        ASSERT_NE(bones[h], nullptr) << h;
        std::vector<DriverTrack> &tracks = figure.bones.nodes[node];
        ASSERT_EQ(tracks.size(), 8u);
        for (uint32_t t = 0; t < 8; t++) {
            tracks[t].rotation.clear();
            // A single position key holds at any time, so the steering blend has no effect on x,
            // and 1004 can only mean track 4.
            tracks[t].position = {{0.0f, {1000.0f + float(t), 0.0f, 0.0f, 1.0f}}};
        }
    }
    const struct {
        const char *what;
        uint8_t team;
        float left, right;
    } cases[] = {
        {"the service car (team 0)", 0, 1004.0f, 1006.0f},
        {"a race car", 7, 1000.0f, 1000.0f},
        {"the pace car's team 1", 1, 1000.0f, 1000.0f},
        {"the service car again", 0, 1004.0f, 1006.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mCar->teamIndex = c.team;
        // A value no track holds, so a figure the flush fails to pose cannot pass on the result of
        // the case before.
        for (FrameNode *b : bones) b->local.m[3][0] = -1.0f;
        Draw();
        EXPECT_EQ(bones[0]->local.m[3][0], c.left) << "the left figure";
        EXPECT_EQ(bones[1]->local.m[3][0], c.right) << "the right figure";
    }
}

TEST_F(DriverFigureFlushTest, ATeamHelmetTextureOfMinusOneLeavesTheHelmetMeshesAsTheyAre)
{
    const DriverModelSet &set = gDriverModelSets[0];
    ASSERT_GT(set.helmetCount, 0u);
    struct Texture {
        uint32_t library;
        int32_t id;
    };
    // Taken by value before anything is drawn, because a draw may overwrite the texture in the
    // meshes themselves.
    const Texture loaded = {set.helmets[0]->library, set.helmets[0]->textureId};
    const uint32_t season = uint32_t(gSeasonTextures);
    // Without this difference the steps could not tell a helmet left alone from one given the
    // season's texture.
    ASSERT_NE(loaded.library, season) << "the helmets start on the folder's own set";
    // The in-car figure's textured meshes (its gloves) take the helmet too.
    std::vector<Mesh *> inCar(8);
    // The call returns how many meshes it stored, at most 8, and the vector is cut to that number
    // so that no null pointer is read below.
    inCar.resize(DriverCollectBones(set.parts[DRIVER_INCAR_LEFT].model, inCar.data(), 0, 8));
    ASSERT_FALSE(inCar.empty());
    const Texture inCarLoaded = {inCar[0]->library, inCar[0]->textureId};

    // The steps depend on their order, since a texture stays in the meshes until another replaces
    // it. The last one therefore expects 12 from the step before, not the loaded texture. The
    // value 65535 is -1 in sixteen bits.
    const struct {
        const char *what;
        uint16_t helmet;
        bool cockpit;
        Texture expected, expectedInCar;
    } steps[] = {
        {"no helmet texture: the loaded one stays", 65535, false, loaded, inCarLoaded},
        {"no helmet texture in the cockpit", 65535, true, loaded, inCarLoaded},
        {"helmet 9: the season's texture 9", 9, false, {season, 9}, inCarLoaded},
        {"helmet 12 in the cockpit", 12, true, {season, 12}, {season, 12}},
        {"then a team without one changes nothing", 65535, true, {season, 12}, {season, 12}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        mTeam.helmetTexture = s.helmet;
        // The in-car meshes change just when this car is the cockpit car: helmet 9 is drawn from
        // outside and leaves them alone, helmet 12 reaches them.
        DriverSetInCarCar(s.cockpit ? mCar : nullptr);
        Draw();
        for (uint32_t i = 0; i < set.helmetCount; i++) {
            EXPECT_EQ(set.helmets[i]->library, s.expected.library) << i;
            EXPECT_EQ(set.helmets[i]->textureId, s.expected.id) << i;
        }
        for (const Mesh *m : inCar) {
            EXPECT_EQ(m->library, s.expectedInCar.library);
            EXPECT_EQ(m->textureId, s.expectedInCar.id);
        }
    }
}
