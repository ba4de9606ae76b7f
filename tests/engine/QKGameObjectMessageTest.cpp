/*
 * Exercises message dispatch by the class in a handle, the word-aligned string format, the save
 * pointer lists, and above all the snapshot and restore of a world. Most snapshot tests make
 * tagged objects, take the stream, empty the world and restore into it, then compare tags, due
 * times and remapped handles. The world has to be emptied first because a restore onto live
 * objects is refused. The callbacks report through global logs, which the fixture clears for each
 * test. The later tests damage streams and expect a refusal that leaves the world empty.
 */
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An object that remembers a tag and the handle of another object.
struct LinkData {
    uint32_t tag;
    QKObjectHandle other;
};
// Views the object's data bytes as LinkData, which holds just for objects of the saved class.
LinkData *Data(QKGameObject *o) { return reinterpret_cast<LinkData *>(o->data); }

uint32_t SaveLink(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, sizeof(LinkData));
    return sizeof(LinkData);
}
// What each load was given, and whether it ran inside a restore.
std::vector<uint32_t> gLoadSizes;
std::vector<uint32_t> gRestoringSeen;
// The stored handle dates from the time of the snapshot, so it is translated while the restore's
// map is still there. The size is logged for the tests and does not limit the copy: the restore
// must already have refused records shorter than loadSize.
void LoadLink(QKGameObject *o, const uint8_t *in, uint32_t size)
{
    gLoadSizes.push_back(size);
    gRestoringSeen.push_back(gQKRestoring);
    std::memcpy(o->data, in, sizeof(LinkData));
    Data(o)->other = QKGameObjectRemapHandle(Data(o)->other);
}
int gCreatedWithoutSave = 0;
void CreateUnsaved(QKGameObject *, uint32_t) { gCreatedWithoutSave++; }
// A saved class without a load: a restore creates it again.
uint32_t SaveNothing(QKGameObject *, uint8_t *) { return 0; }
// Also runs on ordinary creation and then logs 0, so a test clears the log before it restores.
void CreateRecreated(QKGameObject *, uint32_t) { gRestoringSeen.push_back(gQKRestoring); }

// Packs the arguments into one number so that a test can see each arrive: message 5 with 4 and 2
// adds 5000 + 40 + 2 to the handle.
uintptr_t BodyHandler(QKObjectHandle h, uint32_t msg, uintptr_t a0, uintptr_t a1, uintptr_t, uintptr_t)
{
    return uintptr_t(h) + msg * 1000 + a0 * 10 + a1;
}

uint32_t gBlockA = 0;
uint8_t gBlockB[6] = {};

// Provides an empty selected world and three classes that differ in their save side: one with save
// and load, one with neither, and one with a save but no load. Memory is started first and shut
// down last, as snapshots are held in memory handles.
class QKSnapshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        // The reset keeps the pause count it finds, so the bytes must be zeroed before it.
        std::memset(&world, 0, sizeof(world));
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        saved = {};
        saved.classId = QKCLASS_UNREGISTERED;
        saved.save = SaveLink;
        saved.load = LoadLink;
        saved.period = 40;
        saved.name = "Linked";
        // The smallest record that LoadLink can read; a shorter one has to be refused before the
        // load runs.
        saved.loadSize = sizeof(LinkData);
        unsaved = {};
        unsaved.classId = QKCLASS_UNREGISTERED;
        unsaved.create = CreateUnsaved;
        unsaved.period = 40;
        recreated = {};
        recreated.classId = QKCLASS_UNREGISTERED;
        recreated.save = SaveNothing;
        recreated.create = CreateRecreated;
        recreated.period = 40;
        // Ids are given out from 0 upwards, so unsaved is 0, saved is 1 and recreated is 2. The
        // corruption tests rely on this when they build a handle for class 1.
        QKGameObjectClassRegister(&unsaved);
        QKGameObjectClassRegister(&saved);
        QKGameObjectClassRegister(&recreated);
        gCreatedWithoutSave = 0;
        gLoadSizes.clear();
        gRestoringSeen.clear();
    }
    void TearDown() override { QKMemoryShutdown(); }

    // The saved class has no create callback, so tag and link are filled in here. The object falls
    // due at gQKCurrentTime plus the delay.
    QKGameObject *Make(uint32_t tag, uint32_t delay)
    {
        QKGameObject *o = QKGameObjectCreateDelayed(&saved, 0, delay);
        Data(o)->tag = tag;
        Data(o)->other = QK_NO_OBJECT;
        return o;
    }
    // Copies the stream without its lead bytes, so the result stays valid after the memory handle
    // is freed.
    std::vector<uint8_t> StreamOf(QKMemoryHandle h, uint32_t lead)
    {
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        return std::vector<uint8_t>(p + lead, p + QKMemoryGetSize(h));
    }
    // The world's stream; the world is emptied.
    std::vector<uint8_t> TakeStream()
    {
        QKMemoryHandle snap = QKGameObjectSnapshot(0);
        std::vector<uint8_t> s = StreamOf(snap, 0);
        QKMemoryFree(snap);
        QKGameObjectDestroyAll();
        return s;
    }
    QKGameObject *FindTag(uint32_t tag)
    {
        // The class is compared first because data of the other classes is not a LinkData. Null
        // means that no object carries the tag.
        for (QKGameObject *o = world.head; o; o = o->next)
            if (o->objectClass == &saved && Data(o)->tag == tag) return o;
        return nullptr;
    }

    FakeClock clock;
    QKWorld world;
    QKGameObjectClass saved, unsaved, recreated;
};

TEST(QKGameObjectMessage, HandlersAnswerAndBadRowsGetTheDefault)
{
    QKGameObjectInitHandlers();
    QKGameObjectSetHandler(3, MSG_GET_BODY, BodyHandler, nullptr);
    QKObjectHandle h = (3u << 16) | 7;
    // 42 is 4 * 10 + 2, from the two arguments.
    EXPECT_EQ(QKGameObjectSend(h, MSG_GET_BODY, 4, 2), h + 5000 + 42);
    EXPECT_EQ(QKGameObjectSend(h, MSG_GET_POSITION), 0u);        // no handler set
    EXPECT_EQ(QKGameObjectSend((4u << 16) | 7, MSG_GET_BODY), 0u);  // other class
    EXPECT_EQ(QKGameObjectSend(QK_NO_OBJECT, MSG_GET_BODY), 0u);
    EXPECT_EQ(QKGameObjectSend((200u << 16) | 1, MSG_GET_BODY), 0u);
    EXPECT_EQ(QKGameObjectSend(h, 40), 0u);
    // The alternative send must not fall back to BodyHandler, which would return a nonzero number
    // here.
    EXPECT_EQ(QKGameObjectSendAlt(h, MSG_GET_BODY, 9), 0u);
}

TEST(QKGameObjectMessage, StringsAdvanceToTheNextWordAndPointerIndices)
{
    alignas(4) uint8_t buf[32] = {};
    uint8_t *c = buf;
    QKGameObjectWriteString("ab", &c);
    // Two characters and the terminator make 3 bytes, padded to 4. The next text takes 5 bytes,
    // padded to 8, so the cursor ends at 12.
    EXPECT_EQ(c - buf, 4);
    QKGameObjectWriteString("abcd", &c);
    EXPECT_EQ(c - buf, 12);
    const uint8_t *r = buf;
    char text[3];
    EXPECT_EQ(QKGameObjectReadString(text, sizeof(text), &r, buf + sizeof(buf)), 0);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(QKGameObjectReadString(text, sizeof(text), &r, buf + sizeof(buf)), 0);
    EXPECT_STREQ(text, "ab");  // cut to the buffer
    // Cutting the text does not shorten the step: the cursor passes the whole stored string, or
    // the next read would start inside it.
    EXPECT_EQ(r - buf, 12);

    QKGameObjectClearSaveLists();
    static int a, b, n;
    QKGameObjectAddSavePointer(&a);
    QKGameObjectAddSavePointer(&b);
    QKGameObjectAddNullPointer(&n);
    EXPECT_EQ(QKGameObjectPointerToIndex(&b), 1);
    // A registered null pointer gives -1 and an unknown address -2, so the two cases can be told
    // apart.
    EXPECT_EQ(QKGameObjectPointerToIndex(&n), -1);
    EXPECT_EQ(QKGameObjectPointerToIndex(&text), -2);
    EXPECT_EQ(QKGameObjectIndexToPointer(0), &a);
    EXPECT_EQ(QKGameObjectIndexToPointer(5), nullptr);
}

TEST_F(QKSnapshotTest, RoundTripRemapsHandlesAndKeepsDueOffsets)
{
    QKGameObjectRegisterBlock(&gBlockA, sizeof(gBlockA));
    QKGameObjectRegisterBlock(gBlockB, sizeof(gBlockB));
    gBlockA = 0xdeadbeef;
    std::memcpy(gBlockB, "block", 6);
    world.clock.time = 1000;
    QKGameObjectSelectWorld(&world);
    gQKCurrentTime = 1000;

    QKGameObject *a = Make(1, 20);
    QKGameObject *b = Make(2, 40);
    QKGameObjectCreate(&unsaved, 0);
    // 70000 - 65536 = 4464, as the stream keeps 16 bits of the offset.
    QKGameObject *far = Make(3, 70000);  // the offset wraps to 4464
    Data(a)->other = b->handle;
    // Both links point to objects later in the list. The restore must therefore know the new
    // handles before it runs the first load.
    Data(b)->other = far->handle;
    QKObjectHandle oldB = b->handle;

    QKMemoryHandle snap = QKGameObjectSnapshot(16);
    std::vector<uint8_t> stream = StreamOf(snap, 16);
    uint32_t count;
    std::memcpy(&count, stream.data() + 4, 4);
    // The second header word counts the records written. Four objects exist, but the one without a
    // save is left out.
    EXPECT_EQ(count, 3u);
    // The lead bytes belong to the caller and come back zeroed, with the stream starting after
    // them.
    for (int i = 0; i < 16; i++) EXPECT_EQ(static_cast<uint8_t *>(QKMemoryGetPointer(snap))[i], 0);

    // Occupy some records so the restored objects get new handles.
    QKGameObjectDestroyAll();
    QKGameObjectCreate(&unsaved, 0);
    QKGameObjectCreate(&unsaved, 0);
    QKGameObjectDestroyAll();
    gBlockA = 0;
    std::memset(gBlockB, 0, sizeof(gBlockB));
    QKGameObject *keep1 = QKGameObjectCreate(&unsaved, 0);
    QKGameObject *keep2 = QKGameObjectCreate(&unsaved, 0);
    QKGameObjectDestroyAll();
    (void)keep1;
    (void)keep2;

    world.clock.time = 0;
    QKWorld other;
    std::memset(&other, 0, sizeof(other));
    QKGameObjectResetWorld(&other);
    QKGameObjectSelectWorld(&other);
    QKGameObjectCreate(&unsaved, 0);  // taken in another world: restored handles differ
    // The restore goes into the selected world, so the test's own world is selected again.
    QKGameObjectSelectWorld(&world);

    int createdBefore = gCreatedWithoutSave;
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 16), 0);
    EXPECT_EQ(gBlockA, 0xdeadbeefu);
    EXPECT_STREQ(reinterpret_cast<char *>(gBlockB), "block");
    EXPECT_EQ(world.clock.time, 1000u);
    QKGameObject *na = FindTag(1), *nb = FindTag(2), *nf = FindTag(3);
    ASSERT_TRUE(na && nb && nf);
    EXPECT_NE(nb->handle, oldB);
    // Due times are rebuilt as the restored clock plus the offset: 1000 + 20.
    EXPECT_EQ(na->due, 1020u);
    EXPECT_EQ(nb->due, 1040u);
    EXPECT_EQ(nf->due, 1000u + 4464u);
    EXPECT_EQ(Data(na)->other, nb->handle);
    EXPECT_EQ(Data(nb)->other, nf->handle);
    EXPECT_EQ(Data(nf)->other, QK_NO_OBJECT);
    EXPECT_EQ(gCreatedWithoutSave, createdBefore);  // the unsaved class is left out
    EXPECT_EQ(world.runDepth, 0u);
    EXPECT_EQ(gQKRestoring, 0u);
    // Each load was given its record's 8 bytes; the map served that restore only.
    EXPECT_EQ(gLoadSizes, (std::vector<uint32_t>{8, 8, 8}));
    // Once the restore is over, the old handle no longer translates to anything.
    EXPECT_EQ(QKGameObjectRemapHandle(oldB), QK_NO_OBJECT);
    QKMemoryFree(snap);
}

TEST(QKGameObjectMessage, ReadStringStopsAtTheEndOfItsRecord)
{
    // Exactly sized: reading one byte past it is an error of its own.
    std::vector<uint8_t> record = {'a', 'b', 'c', 'd', 'e'};
    const uint8_t *r = record.data();
    char text[16] = "old";
    // No terminator before the end gives -1, yet the characters read are kept and terminated in
    // the output.
    EXPECT_EQ(QKGameObjectReadString(text, sizeof(text), &r, record.data() + record.size()), -1);
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(r, record.data() + record.size());
    // At the end already: an empty text, the cursor stays.
    EXPECT_EQ(QKGameObjectReadString(text, sizeof(text), &r, record.data() + record.size()), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(r, record.data() + record.size());
    // A terminated text whose padding would pass the end stops at the end.
    std::vector<uint8_t> padded = {'a', 'b', 0};
    r = padded.data();
    // The text takes 3 bytes and its padding would move the cursor to 4, one past the end. This
    // still counts as success because the terminator was found.
    EXPECT_EQ(QKGameObjectReadString(text, sizeof(text), &r, padded.data() + padded.size()), 0);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(r, padded.data() + padded.size());
}

// Records keep their own object when 16-bit due offsets wrap: the object due
// 70000 ms on comes back 4464 ms on, ahead of one due 10000 ms on that was
// written before it.
TEST_F(QKSnapshotTest, RecordsStayWithTheirObjectsWhenDueOffsetsWrap)
{
    Make('y', 10000);
    Make('x', 70000);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
    ASSERT_NE(world.head, nullptr);
    ASSERT_NE(world.head->next, nullptr);
    EXPECT_EQ(world.head->due, 4464u);
    // Matching records to objects by their place in the sorted list would swap the tags here,
    // since y was written first but x now leads.
    EXPECT_EQ(Data(world.head)->tag, uint32_t('x'));
    EXPECT_EQ(world.head->next->due, 10000u);
    EXPECT_EQ(Data(world.head->next)->tag, uint32_t('y'));
}

TEST_F(QKSnapshotTest, LoadsAndCreatesRunWhileRestoringIsSet)
{
    Make(1, 0);
    QKGameObjectCreate(&recreated, 0);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    // Making the recreated object above has already logged a 0.
    gRestoringSeen.clear();
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
    EXPECT_EQ(gRestoringSeen, (std::vector<uint32_t>{1, 1}));  // the load, then the create
    EXPECT_EQ(gQKRestoring, 0u);
}

std::vector<uint32_t> gExtraSizes;
uint32_t SaveExtra(uint8_t *cursor)
{
    std::memcpy(cursor, "extra", 6);
    // Five letters and the terminator, the same 6 bytes that LoadExtra must be told about.
    return 6;
}
void LoadExtra(const uint8_t *cursor, uint32_t size)
{
    gExtraSizes.push_back(size);
    EXPECT_EQ(std::memcmp(cursor, "extra", 6), 0);
}

TEST_F(QKSnapshotTest, ExtraLoadIsGivenWhatFollowsTheRecords)
{
    QKGameObjectSetSnapshotCallbacks(SaveExtra, LoadExtra);
    Make(1, 0);
    QKMemoryHandle snap = QKGameObjectSnapshot(4);
    QKGameObjectDestroyAll();
    gExtraSizes.clear();
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 4), 0);
    QKMemoryFree(snap);
    EXPECT_EQ(gExtraSizes, (std::vector<uint32_t>{6}));
}

TEST_F(QKSnapshotTest, CheckAloneCreatesNothing)
{
    Make(1, 0);
    Make(2, 10);
    std::vector<uint8_t> s = TakeStream();
    // A check on its own accepts the stream but takes no pool record and calls no load.
    EXPECT_EQ(QKGameObjectCheckStream(s.data(), uint32_t(s.size())), 0);
    EXPECT_EQ(world.head, nullptr);
    EXPECT_EQ(QKGameObjectGetFreeCount(), 512u);
    EXPECT_TRUE(gLoadSizes.empty());
    testing::internal::CaptureStderr();
    // One missing byte is enough for a refusal.
    EXPECT_EQ(QKGameObjectCheckStream(s.data(), uint32_t(s.size()) - 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Snapshot refused"), std::string::npos);
    EXPECT_EQ(QKGameObjectCheckStream(nullptr, 0), -1);
}

// A restore never leaves the next run a catch-up of the whole clock: live
// objects of the world are not mixed with the stream's, and due times past
// 2^32 are refused.
TEST_F(QKSnapshotTest, RestoreOntoLiveObjectsIsRefused)
{
    gQKCurrentTime = 100000000;
    Make(1, 0);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    // Puts the clock back to 0, so that the later check can show that the refused restore did not
    // bring in the stream's time.
    world.clock.time = world.clock.current = 0;
    QKGameObjectSelectWorld(&world);
    QKGameObject *live = Make(2, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKGameObjectRestoreFromHandle(snap, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("live objects"), std::string::npos);
    QKMemoryFree(snap);
    // A refusal leaves the world as it was: the same single object, the same clock, no run depth
    // and no restoring flag.
    EXPECT_EQ(world.head, live);
    EXPECT_EQ(live->next, nullptr);
    EXPECT_EQ(world.clock.time, 0u);
    EXPECT_EQ(world.runDepth, 0u);
    EXPECT_EQ(gQKRestoring, 0u);

    // Dead records left in the list do not count as live.
    QKGameObjectDestroy(live);
    snap = QKGameObjectSnapshot(0);
    EXPECT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
}

TEST_F(QKSnapshotTest, DueTimesPastTheClocksEndAreRefused)
{
    gQKCurrentTime = 0xffffff00u;
    Make(1, 0xff);  // due at 0xffffffff: the last time there is
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    QKGameObjectDestroyAll();
    EXPECT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    EXPECT_EQ(world.head->due, 0xffffffffu);
    QKMemoryFree(snap);
    QKGameObjectDestroyAll();

    // In 32 bits 0xffffff00 + 0x100 is 0, which would place the object almost the whole clock
    // range behind.
    Make(1, 0x100);  // due at 2^32, which the clock never reaches
    std::vector<uint8_t> s = TakeStream();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKGameObjectRestore(s.data(), uint32_t(s.size())), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Snapshot refused"), std::string::npos);
    EXPECT_EQ(world.head, nullptr);
}

// Corruptions of a valid two-object stream: every one is refused before
// anything is created.
struct Corruption {
    const char *name;
    // Edits the stream in place and may change its length.
    void (*apply)(std::vector<uint8_t> &s);
};

// Overwrites four bytes in the machine's byte order with no bounds check, so at + 4 must not pass
// the end of the stream.
void PutU32(std::vector<uint8_t> &s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

class QKSnapshotCorrupt : public QKSnapshotTest, public testing::WithParamInterface<Corruption> {};

TEST_P(QKSnapshotCorrupt, IsRefusedAndTheWorldStaysEmpty)
{
    Make(1, 0);
    Make(2, 10);
    std::vector<uint8_t> s = TakeStream();
    // The world is already empty at this point, so the refusal cannot come from live objects.
    GetParam().apply(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKGameObjectRestore(s.data(), uint32_t(s.size())), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Snapshot refused"), std::string::npos) << err;
    EXPECT_EQ(world.head, nullptr);
    // A full pool shows that nothing was created and then left behind.
    EXPECT_EQ(QKGameObjectGetFreeCount(), uint32_t(QKGAMEOBJECT_MAX_OBJECTS));
    EXPECT_EQ(world.runDepth, 0u);
}

// Record layout: 8-byte header, then per object 12 bytes + 8 bytes of data.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, QKSnapshotCorrupt,
    testing::Values(Corruption{"truncatedHeader", [](std::vector<uint8_t> &s) { s.resize(5); }},
                    Corruption{"truncatedRecord", [](std::vector<uint8_t> &s) { s.resize(s.size() - 3); }},
                    Corruption{"unknownClass", [](std::vector<uint8_t> &s) { s[8 + 20] = 60; }},
                    Corruption{"sizePastTheEnd", [](std::vector<uint8_t> &s) { PutU32(s, 8 + 8, 1u << 30); }},
                    Corruption{"countPastTheRecords", [](std::vector<uint8_t> &s) { PutU32(s, 4, 3); }},
                    Corruption{"countPastThePool", [](std::vector<uint8_t> &s) { PutU32(s, 4, 100000); }},
                    Corruption{"handleOutsideThePool",
                               [](std::vector<uint8_t> &s) { PutU32(s, 8 + 4, 0x0001ffff); }},
                    // The last record holds 4 of the 8 bytes its class's load reads.
                    Corruption{"recordShorterThanItsLoad",
                               [](std::vector<uint8_t> &s) {
                                   // The second record starts at 8 + 20 = 28 and its size word is
                                   // at 36. Dropping 4 bytes as well keeps the size in step with
                                   // the data left, so the record is short only against loadSize.
                                   PutU32(s, 8 + 20 + 8, 4);
                                   s.resize(s.size() - 4);
                               }}),
    [](const testing::TestParamInfo<Corruption> &info) { return std::string(info.param.name); });

}  // namespace
