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
LinkData *Data(QKGameObject *o) { return reinterpret_cast<LinkData *>(o->data); }

uint32_t SaveLink(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, sizeof(LinkData));
    return sizeof(LinkData);
}
void LoadLink(QKGameObject *o, const uint8_t *in)
{
    std::memcpy(o->data, in, sizeof(LinkData));
    Data(o)->other = QKGameObjectRemapHandle(Data(o)->other);
}
int gCreatedWithoutSave = 0;
void CreateUnsaved(QKGameObject *, uint32_t) { gCreatedWithoutSave++; }

uintptr_t BodyHandler(QKObjectHandle h, uint32_t msg, uintptr_t a0, uintptr_t a1, uintptr_t, uintptr_t)
{
    return uintptr_t(h) + msg * 1000 + a0 * 10 + a1;
}

uint32_t gBlockA = 0;
uint8_t gBlockB[6] = {};

class QKSnapshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        std::memset(&world, 0, sizeof(world));
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        saved = {};
        saved.classId = QKCLASS_UNREGISTERED;
        saved.save = SaveLink;
        saved.load = LoadLink;
        saved.period = 40;
        saved.name = "Linked";
        unsaved = {};
        unsaved.classId = QKCLASS_UNREGISTERED;
        unsaved.create = CreateUnsaved;
        unsaved.period = 40;
        QKGameObjectClassRegister(&unsaved);
        QKGameObjectClassRegister(&saved);
        gCreatedWithoutSave = 0;
    }
    void TearDown() override { QKMemoryShutdown(); }

    QKGameObject *Make(uint32_t tag, uint32_t delay)
    {
        QKGameObject *o = QKGameObjectCreateDelayed(&saved, 0, delay);
        Data(o)->tag = tag;
        Data(o)->other = QK_NO_OBJECT;
        return o;
    }
    std::vector<uint8_t> StreamOf(QKMemoryHandle h, uint32_t lead)
    {
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        return std::vector<uint8_t>(p + lead, p + QKMemoryGetSize(h));
    }
    QKGameObject *FindTag(uint32_t tag)
    {
        for (QKGameObject *o = world.head; o; o = o->next)
            if (o->objectClass == &saved && Data(o)->tag == tag) return o;
        return nullptr;
    }

    FakeClock clock;
    QKWorld world;
    QKGameObjectClass saved, unsaved;
};

TEST(QKGameObjectMessage, HandlersAnswerAndBadRowsGetTheDefault)
{
    QKGameObjectInitHandlers();
    QKGameObjectSetHandler(3, MSG_GET_BODY, BodyHandler, nullptr);
    QKObjectHandle h = (3u << 16) | 7;
    EXPECT_EQ(QKGameObjectSend(h, MSG_GET_BODY, 4, 2), h + 5000 + 42);
    EXPECT_EQ(QKGameObjectSend(h, MSG_GET_POSITION), 0u);        // no handler set
    EXPECT_EQ(QKGameObjectSend((4u << 16) | 7, MSG_GET_BODY), 0u);  // other class
    EXPECT_EQ(QKGameObjectSend(QK_NO_OBJECT, MSG_GET_BODY), 0u);
    EXPECT_EQ(QKGameObjectSend((200u << 16) | 1, MSG_GET_BODY), 0u);
    EXPECT_EQ(QKGameObjectSend(h, 40), 0u);
    EXPECT_EQ(QKGameObjectSendAlt(h, MSG_GET_BODY, 9), 0u);
}

TEST(QKGameObjectMessage, StringsAdvanceToTheNextWordAndPointerIndices)
{
    alignas(4) uint8_t buf[32] = {};
    uint8_t *c = buf;
    QKGameObjectWriteString("ab", &c);
    EXPECT_EQ(c - buf, 4);
    QKGameObjectWriteString("abcd", &c);
    EXPECT_EQ(c - buf, 12);
    const uint8_t *r = buf;
    char text[3];
    QKGameObjectReadString(text, sizeof(text), &r);
    EXPECT_STREQ(text, "ab");
    QKGameObjectReadString(text, sizeof(text), &r);
    EXPECT_STREQ(text, "ab");  // cut to the buffer
    EXPECT_EQ(r - buf, 12);

    QKGameObjectClearSaveLists();
    static int a, b, n;
    QKGameObjectAddSavePointer(&a);
    QKGameObjectAddSavePointer(&b);
    QKGameObjectAddNullPointer(&n);
    EXPECT_EQ(QKGameObjectPointerToIndex(&b), 1);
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
    QKGameObject *far = Make(3, 70000);  // the offset wraps to 4464
    Data(a)->other = b->handle;
    Data(b)->other = far->handle;
    QKObjectHandle oldB = b->handle;

    QKMemoryHandle snap = QKGameObjectSnapshot(16);
    std::vector<uint8_t> stream = StreamOf(snap, 16);
    uint32_t count;
    std::memcpy(&count, stream.data() + 4, 4);
    EXPECT_EQ(count, 3u);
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
    QKGameObjectSelectWorld(&world);

    int createdBefore = gCreatedWithoutSave;
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 16), 0);
    EXPECT_EQ(gBlockA, 0xdeadbeefu);
    EXPECT_STREQ(reinterpret_cast<char *>(gBlockB), "block");
    EXPECT_EQ(world.clock.time, 1000u);
    QKGameObject *na = FindTag(1), *nb = FindTag(2), *nf = FindTag(3);
    ASSERT_TRUE(na && nb && nf);
    EXPECT_NE(nb->handle, oldB);
    EXPECT_EQ(na->due, 1020u);
    EXPECT_EQ(nb->due, 1040u);
    EXPECT_EQ(nf->due, 1000u + 4464u);
    EXPECT_EQ(Data(na)->other, nb->handle);
    EXPECT_EQ(Data(nb)->other, nf->handle);
    EXPECT_EQ(Data(nf)->other, QK_NO_OBJECT);
    EXPECT_EQ(gCreatedWithoutSave, createdBefore);  // the unsaved class is left out
    EXPECT_EQ(world.runDepth, 0u);
    EXPECT_EQ(gQKRestoring, 0u);
    QKMemoryFree(snap);
}

// Corruptions of a valid two-object stream: every one is refused before
// anything is created.
struct Corruption {
    const char *name;
    void (*apply)(std::vector<uint8_t> &s);
};

void PutU32(std::vector<uint8_t> &s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

class QKSnapshotCorrupt : public QKSnapshotTest, public testing::WithParamInterface<Corruption> {};

TEST_P(QKSnapshotCorrupt, IsRefusedAndTheWorldStaysEmpty)
{
    Make(1, 0);
    Make(2, 10);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    std::vector<uint8_t> s = StreamOf(snap, 0);
    QKMemoryFree(snap);
    QKGameObjectDestroyAll();
    GetParam().apply(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKGameObjectRestore(s.data(), uint32_t(s.size())), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Snapshot refused"), std::string::npos) << err;
    EXPECT_EQ(world.head, nullptr);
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
                               [](std::vector<uint8_t> &s) { PutU32(s, 8 + 4, 0x0001ffff); }}),
    [](const testing::TestParamInfo<Corruption> &info) { return std::string(info.param.name); });

}  // namespace
