// The model manager and model instances over a recording model type: queued
// reads, preparation and texture readiness, who frees the data handle,
// duplicates, the type registry, instance dispatch and the device passes.
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TexSetDeviceFixture.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// What the recording type was asked to do, one line per call:
// "prepare 3", "ready 3 tex 1", "draw 3" (model record numbers).
std::vector<std::string> gCalls;
// The texture ids every model of the type names.
std::vector<uint32_t> gIds;
// What the duplicate routine hands back, and the handle flags it sets.
QKMemoryHandle gDuplicate = QK_MEMORY_NONE;
// Zero leaves the flags of the block in gDuplicate as they are.
uint32_t gDuplicateFlags = 0;
uint32_t gTypeInits = 0;

// Lines carry the record number, so the expected strings depend on which record the manager hands
// out. With a fresh pool the first model of a test logs as 0, the next as 1.
void Call(const char *what, const Model *m) { gCalls.push_back(std::string(what) + " " + std::to_string(QK3DModelIndex(m))); }
// Draws and bakes are logged under the model's record, so two instances of one model log the same
// line.
uint32_t Index(const ModelInstance *i) { return QK3DModelIndex(i->model); }

void Nothing() {}
void Prepare(Model *m) { Call("prepare", m); }
void Release(Model *m) { Call("release", m); }
// Compares the address passed in with the handle's current one. A stale pointer logs "moved
// elsewhere 0" and so fails a test that expects "moved 0".
void Moved(Model *m, void *data) { Call(data == QKMemoryGetPointer(m->handle) ? "moved" : "moved elsewhere", m); }
void Ready(Model *m, TextureInfo *info)
{
    // The kind checks that the texture is one of its own.
    for (uint32_t id : gIds) {
        TextureInfo own = {};
        QKTexFileGetInfo(m->library, int32_t(id), &own);
        // The routine gets no texture id, just the info, so it looks up each id of gIds in the
        // model's set and compares entry offsets. If none matches, nothing is logged and the
        // texture is not reported as done.
        if (own.entryOffset == info->entryOffset) {
            Call(("ready tex" + std::to_string(id)).c_str(), m);
            // Reports one texture to the manager per call. The return that follows stops a second
            // id with the same offset from reporting it again.
            QK3DModelTextureDone(m);
            return;
        }
    }
}
// Hands out gIds itself, not a copy. Changing gIds therefore changes what models that already
// exist report, which the sub-model test uses.
void List(Model *, uint32_t **ids, int32_t *count)
{
    *ids = gIds.data();
    *count = int32_t(gIds.size());
}
std::vector<const ModelInstance *> gInstanceCalls[4];  // create, destroy, restore, release
void CreateInstance(ModelInstance *i) { gInstanceCalls[0].push_back(i); }
void DestroyInstance(ModelInstance *i) { gInstanceCalls[1].push_back(i); }
void RestoreInstance(ModelInstance *i) { gInstanceCalls[2].push_back(i); }
void ReleaseInstance(ModelInstance *i) { gInstanceCalls[3].push_back(i); }
void Draw(ModelInstance *i, RenderList *) { gCalls.push_back("draw " + std::to_string(Index(i))); }
void *Find(Model *, uint32_t) { return nullptr; }
void Bake(ModelInstance *i) { gCalls.push_back("bake " + std::to_string(Index(i))); }
void MeshFlags(Model *m, uint32_t) { Call("meshflags", m); }
void RestoreModel(Model *m) { Call("restore", m); }
void ReleaseModel(Model *m) { Call("devrelease", m); }
QKMemoryHandle Duplicate(Model *m)
{
    Call("duplicate", m);
    // The flags go on before the handle is returned, so the manager already sees a copy that is
    // still arriving. QK_MEMORY_NONE has no block to flag.
    if (gDuplicate != QK_MEMORY_NONE && gDuplicateFlags) QKMemorySetFlags(gDuplicate, gDuplicateFlags);
    return gDuplicate;
}
void TypeInit() { gTypeInits++; }

// Filled by position, so the entries must stay in the field order of ModelType. A test that needs
// a different routine copies this table and changes the field in its copy.
ModelType gType = {TypeInit,        Nothing,         Nothing,         Nothing,       Prepare,    Release,   Moved,
                   Ready,           List,            CreateInstance,  DestroyInstance, RestoreInstance,
                   ReleaseInstance, Draw,            Find,            Bake,          MeshFlags,  RestoreModel,
                   ReleaseModel,    Duplicate};

// Fixture that gives each test fresh pools of eight models and eight instances. Several tests
// leave models, instances or open texture sets behind and rely on TearDown to clear them.
class ModelTest : public TexSetOnRecordingDevice {
protected:
    void SetUp() override
    {
        // Set ahead of the base SetUp so that the value is in place when that runs.
        caps = 0;
        TexSetOnRecordingDevice::SetUp();
        // Both pool sizes are part of the tests: the run-out tests fill exactly eight records and
        // expect the ninth request to fail.
        QK3DModelInit(8);
        QK3DInstanceInit(8);
        // The recording state is global and outlives a test, so everything the routines write or
        // read is reset here.
        gCalls.clear();
        gIds.clear();
        for (auto &calls : gInstanceCalls) calls.clear();
        gDuplicate = QK_MEMORY_NONE;
        gDuplicateFlags = 0;
        gTypeInits = 0;
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of use: instances point at models, and models
        // hold references to textures of the sets closed below.
        QK3DInstanceShutdown();
        QK3DModelShutdown();
        // Tests open sets without closing them. A nonzero count picks out the ones still open.
        for (int32_t i = 0; i < int32_t(QK_TEXFILE_SETS); i++)
            if (QKTexFileGetCount(i)) QKTexFileClose(i);
        QKTextureFreeAll();
        // A test may end while this is still 1, as it is after the first update with five queued
        // models. Clearing it keeps the next test from starting with the streamer held as busy.
        gQKTexFileModelsBusy = 0;
        TexSetOnRecordingDevice::TearDown();
    }
    QKFileDescriptor WriteModelFile(const std::string &name, uint32_t bytes = 64)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is opened by name. The contents do not matter, since Prepare just
        // logs.
        std::ofstream(mRoot / name, std::ios::binary) << std::string(bytes, 'm');
        return QKFileOpen(name.c_str());
    }
    // The block belongs to the test. A model made from it with QK3DModelCreate does not free it,
    // while one returned through gDuplicate is freed with the copy.
    static QKMemoryHandle Block(uint32_t bytes = 64) { return QKMemoryAlloc(bytes, QK_MEMORY_ZERO); }
    // Frames of the model layer and the texture streamer until both are idle.
    static void Frames(int n = 64)
    {
        // The rounds are counted, not tested for idleness, so a test asserts the end state itself
        // afterwards.
        for (int i = 0; i < n; i++) {
            QK3DModelUpdate();
            QKTexFileUpdate();
        }
    }
    // Matches whole lines and accepts repeats. Where order or number of calls matters, the tests
    // compare gCalls as a whole.
    static bool Called(const std::string &line) { return std::count(gCalls.begin(), gCalls.end(), line) > 0; }
};

TEST_F(ModelTest, AQueuedModelIsPreparedThenWaitsForItsTexturesThenIsReady)
{
    WriteSet("Cars", Flats(3));
    int32_t library = QKTexFileOpen("Cars");
    ASSERT_GE(library, 0);
    gIds = {1, 2};
    QKFileDescriptor file = WriteModelFile("car.mtm");

    // Loading just queues the model: it counts as pending, but the type has not been called yet.
    Model *m = QK3DModelLoad(file, 0, nullptr, uint8_t(library), &gType);
    EXPECT_EQ(m->flags, 0x42);
    EXPECT_EQ(QK3DModelsPending(), 1u);
    EXPECT_TRUE(gCalls.empty());

    // One update carries the model through reading and preparation. It then waits for two
    // textures, one for each id in gIds.
    QK3DModelUpdate();
    EXPECT_EQ(m->flags, 0x05);
    EXPECT_EQ(m->texturesWaiting, 2u);
    ASSERT_NE(m->handle, QK_MEMORY_NONE);
    EXPECT_EQ(m->data, QKMemoryGetPointer(m->handle));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare 0"}));
    // No model is queued or loading, yet two textures are still to come.
    EXPECT_EQ(QK3DModelsPending(), 1u);

    // The flags go from 0x05 to 0x01 as the waiting count falls from 2 to 0, so the 0x04 bit is
    // gone once both textures have been reported.
    Frames();
    EXPECT_EQ(m->flags, 0x01);
    EXPECT_EQ(m->texturesWaiting, 0u);
    EXPECT_TRUE(Called("ready tex1 0"));
    EXPECT_TRUE(Called("ready tex2 0"));
    EXPECT_EQ(QK3DModelsPending(), 0u);

    QK3DModelFree(m);
    EXPECT_TRUE(Called("release 0"));
    // Freeing the model also gives back the reference it held on the texture.
    EXPECT_EQ(QKTexFileGetEntry(library, 1)->references, 0u);
}

TEST_F(ModelTest, TexturesAlreadyResidentLeaveNoWaitingFlag)
{
    WriteSet("Cars", Flats(2));
    int32_t library = QKTexFileOpen("Cars");
    TextureInfo info;
    // Bring both textures in before the model exists. These references belong to the test and are
    // released at its end.
    QKTexFileUseTexture(library, 0, &info);
    QKTexFileUseTexture(library, 1, &info);
    Frames();
    ASSERT_NE(QKTexFileGetInfo(library, 1, &info), 0u);
    gIds = {0, 1};

    // From a handle that has finished loading: prepared before the call returns.
    QKMemoryHandle h = Block();
    // No update runs after this, so the prepare and both ready calls in the log were made inside
    // the create call. The offset 16 puts the data 16 bytes into the block.
    Model *m = QK3DModelCreate(h, 16, uint8_t(library), &gType);
    EXPECT_EQ(m->flags, 0x81);
    EXPECT_EQ(m->data, static_cast<uint8_t *>(QKMemoryGetPointer(h)) + 16);
    EXPECT_EQ(m->descriptor, 0u);
    EXPECT_EQ(m->fileOffset, -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare 0", "ready tex0 0", "ready tex1 0"}));
    QK3DModelFree(m);
    QKMemoryFree(h);
    QKTexFileReleaseTexture(library, 0);
    QKTexFileReleaseTexture(library, 1);
}

TEST_F(ModelTest, FiveQueuedModelsStartFourReadsThisFrameAndTheFifthNext)
{
    Model *m[5];
    for (int i = 0; i < 5; i++) m[i] = QK3DModelLoad(WriteModelFile("m" + std::to_string(i)), 0, nullptr, 0, &gType);
    // The first four models go all the way to 0x01 in this one update, while the fifth stays
    // queued without a handle.
    QK3DModelUpdate();
    for (int i = 0; i < 4; i++) EXPECT_EQ(m[i]->flags, 0x01) << i;
    EXPECT_EQ(m[4]->flags, 0x42);
    EXPECT_EQ(m[4]->handle, QK_MEMORY_NONE);
    EXPECT_EQ(gQKTexFileModelsBusy, 1u);
    QK3DModelUpdate();
    EXPECT_EQ(m[4]->flags, 0x01);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare 0", "prepare 1", "prepare 2", "prepare 3", "prepare 4"}));
    // A further update with nothing left to load brings the busy mark back to 0.
    QK3DModelUpdate();
    EXPECT_EQ(gQKTexFileModelsBusy, 0u);
    for (Model *model : m) QK3DModelFree(model);
}

TEST_F(ModelTest, ARangedReadFillsAHandleOfItsSizeFromTheFileOffset)
{
    // The read starts at byte 50 and takes 100 bytes, so it ends at 150, inside the 256-byte file.
    QKFileDescriptor file = WriteModelFile("group.bin", 256);
    ModelGroupRecord group = {};
    group.count = 3;
    group.values[0] = 100;  // bytes of the read
    group.values[1] = 32;
    // Places the third model in the shared block: its data must come out at base + 64.
    group.values[2] = 64;
    QK3DModelLoadGroup(file, 50, nullptr, &group, &gType);
    Model *head = group.models[0];
    EXPECT_EQ(head->flags, 0x52);
    EXPECT_EQ(head->sub, group.models[1]);
    EXPECT_EQ(group.models[1]->sub, group.models[2]);
    QK3DModelUpdate();
    ASSERT_NE(head->handle, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(head->handle), 100u);
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(head->handle));
    EXPECT_EQ(head->data, base);
    EXPECT_EQ(group.models[2]->data, base + 64);
    EXPECT_EQ(group.models[2]->handle, head->handle);
    EXPECT_EQ(group.models[1]->flags, 0x11);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare 0", "prepare 1", "prepare 2"}));

    // The shared handle is freed once, with the head; the records come back.
    uint32_t used = QKMemoryGetUsedCount();
    gCalls.clear();
    // Three records share the handle, yet the used count must drop by exactly one. A free per
    // record would release the same block three times.
    QK3DModelFree(head);
    EXPECT_EQ(QKMemoryGetUsedCount(), used - 1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"release 0", "release 1", "release 2"}));
    // Eight creations need the whole pool. If the group's three records had not come back, the
    // sixth would fail, as just five would be left.
    Model *again[8];
    for (Model *&a : again) a = QK3DModelCreate(Block(), 0, 0, &gType);
    for (Model *a : again) EXPECT_NE(a, nullptr);
}

// Who frees the data handle when a model goes.
TEST_F(ModelTest, FreeingFreesTheHandleOnlyWhereTheManagerOwnsIt)
{
    // The ways a model can come by its handle and how far it has got when it is freed. Together
    // they decide both expectations in the table.
    enum How { Loaded, FromHandle, Queued, LoadingDuplicate, LoadingCallerHandle };
    const struct {
        const char *name;
        How how;
        bool handleFreed;
        // The type's release runs for a model that was prepared. One still queued or loading goes
        // without any call to the type.
        bool releaseCalled;
    } cases[] = {
        {"read from a file", Loaded, true, true},
        {"made from the caller's handle", FromHandle, false, true},
        {"still queued", Queued, false, false},
        {"loading into its own handle", LoadingDuplicate, true, false},
        {"loading into the caller's handle", LoadingCallerHandle, false, false},
    };
    QKFileDescriptor file = WriteModelFile("a.mtm");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        QKMemoryHandle h = QK_MEMORY_NONE;
        Model *m = nullptr;
        switch (c.how) {
        case Loaded:
            m = QK3DModelLoad(file, 0, nullptr, 0, &gType);
            QK3DModelUpdate();
            h = m->handle;
            break;
        case FromHandle:
            h = Block();
            m = QK3DModelCreate(h, 0, 0, &gType);
            break;
        // h stays QK_MEMORY_NONE here, as a queued model has no block yet, so the clean-up at the
        // end of the loop skips it.
        case Queued:
            m = QK3DModelLoad(file, 0, nullptr, 0, &gType);
            break;
        case LoadingDuplicate: {
            Model *source = QK3DModelCreate(Block(), 0, 0, &gType);
            gDuplicate = h = Block();
            // Marks the copy as arriving, so it is not prepared and is still loading when it is
            // freed.
            gDuplicateFlags = QK_MEMORY_ARRIVING;
            m = QK3DModelDuplicate(source);
            gDuplicateFlags = 0;
            // Read before the model is freed, because the record should not be used for it
            // afterwards. The source was made from the test's own block, which must be freed by
            // hand.
            QKMemoryHandle sourceHandle = source->handle;
            QK3DModelFree(source);
            QKMemoryFree(sourceHandle);
            // Drops what was logged for the source, leaving the calls that come from freeing m.
            gCalls.clear();
            break;
        }
        case LoadingCallerHandle:
            h = Block();
            // Must be set before the create call, which prepares a model at once when its block
            // has already arrived.
            QKMemorySetFlags(h, QK_MEMORY_ARRIVING);
            m = QK3DModelCreate(h, 0, 0, &gType);
            break;
        }
        ASSERT_NE(m, nullptr);
        // Counted after all the allocations of the case, so the difference comes from the free
        // alone.
        uint32_t used = QKMemoryGetUsedCount();
        QK3DModelFree(m);
        EXPECT_EQ(QKMemoryGetUsedCount(), c.handleFreed ? used - 1 : used);
        // The number is computed because it differs between cases: the duplicate is made while its
        // source still holds a record.
        EXPECT_EQ(Called("release " + std::to_string(QK3DModelIndex(m))), c.releaseCalled);
        if (!c.releaseCalled) {
            EXPECT_TRUE(gCalls.empty());
        }
        if (!c.handleFreed && h != QK_MEMORY_NONE) QKMemoryFree(h);
    }
}

TEST_F(ModelTest, ADuplicateOwnsItsCopyAndFreesIt)
{
    QKMemoryHandle original = Block();
    // gIds is empty, so the model names no textures and the set number 3 is simply carried over to
    // the copy.
    Model *source = QK3DModelCreate(original, 0, 3, &gType);
    gDuplicate = Block();
    Model *copy = QK3DModelDuplicate(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->handle, gDuplicate);
    EXPECT_EQ(copy->library, 3u);
    EXPECT_EQ(copy->type, &gType);
    // The same value as for a model read from a file, not the 0x81 of one made from a caller's
    // handle. Both kinds with 0x01 take their block with them when freed.
    EXPECT_EQ(copy->flags, 0x01);
    uint32_t used = QKMemoryGetUsedCount();
    QK3DModelFree(copy);
    EXPECT_EQ(QKMemoryGetUsedCount(), used - 1);
    QK3DModelFree(source);
    QKMemoryFree(original);
}

TEST_F(ModelTest, AHandleStillArrivingIsPreparedInTheFirstUpdateAfterIt)
{
    QKMemoryHandle h = Block();
    QKMemorySetFlags(h, QK_MEMORY_ARRIVING);
    Model *m = QK3DModelCreate(h, 0, 0, &gType);
    EXPECT_EQ(m->flags, 0x82);
    // With the block still marked as arriving, an update changes nothing and the model stays
    // pending. Clearing the mark lets the next one prepare it.
    QK3DModelUpdate();
    EXPECT_EQ(m->flags, 0x82);
    EXPECT_EQ(QK3DModelsPending(), 1u);
    QKMemoryClearFlags(h, QK_MEMORY_ARRIVING);
    QK3DModelUpdate();
    EXPECT_EQ(m->flags, 0x81);

    // A moved block is reported once, with its new address.
    QKMemoryResize(h, 4096);
    // The test sets the mark by hand. The first update reports the move and clears it, so the
    // second finds nothing to report.
    QKMemorySetFlags(h, QK_MEMORY_MARK2);
    gCalls.clear();
    QK3DModelUpdate();
    QK3DModelUpdate();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"moved 0"}));
    EXPECT_EQ(QKMemoryGetFlags(h) & QK_MEMORY_MARK2, 0u);
    QK3DModelFree(m);
    QKMemoryFree(h);
}

TEST_F(ModelTest, RunningOutOfRecordsOrTypeEntriesIsFatal)
{
    // With Ignore a fatal error is recorded and the call returns, so its null result can be
    // checked.
    FatalCapture capture(FatalCapture::Ignore);
    std::vector<QKMemoryHandle> blocks;
    for (int i = 0; i < 8; i++) {
        blocks.push_back(Block());
        ASSERT_NE(QK3DModelCreate(blocks.back(), 0, 0, &gType), nullptr);
    }
    EXPECT_TRUE(capture.Caught().empty());
    // The pool is full, so loading from a file and creating from a handle must each return null
    // and raise one fatal error: two caught.
    EXPECT_EQ(QK3DModelLoad(1, 0, nullptr, 0, &gType), nullptr);
    EXPECT_EQ(QK3DModelCreate(Block(), 0, 0, &gType), nullptr);
    ASSERT_EQ(capture.Caught().size(), 2u);
    EXPECT_NE(capture.LastMessage().find("Run out of free Models"), std::string::npos) << capture.LastMessage();

    // Static because the registry still holds these tables when TearDown shuts the model layer
    // down, after the test body has ended.
    static ModelType types[17];
    for (ModelType &t : types) {
        t = gType;
        QK3DModelTypeRegister(&t);
    }
    // All 17 inits run although one registration is fatal, so a table that does not fit still has
    // its init called. The third error caught is that one, after the two from the models.
    EXPECT_EQ(gTypeInits, 17u);
    ASSERT_EQ(capture.Caught().size(), 3u);
    EXPECT_NE(capture.LastMessage().find("model types"), std::string::npos) << capture.LastMessage();
}

TEST_F(ModelTest, FreeingAModelWithLiveInstancesIsFatalAndKeepsIt)
{
    QKMemoryHandle h = Block();
    Model *m = QK3DModelCreate(h, 0, 0, &gType);
    ModelInstance *i = QK3DInstanceCreate(nullptr, m);
    {
        // Scoped to the one call expected to fail, so a fatal error in the second free below would
        // not be swallowed.
        FatalCapture capture(FatalCapture::Ignore);
        QK3DModelFree(m);
        ASSERT_EQ(capture.Caught().size(), 1u);
        EXPECT_NE(capture.LastMessage().find("1 live instances"), std::string::npos) << capture.LastMessage();
    }
    // The refused free must leave the model as it was. Once its instance is destroyed, the same
    // call goes through.
    EXPECT_EQ(m->flags, 0x81);
    EXPECT_FALSE(Called("release 0"));
    QK3DInstanceDestroy(i);
    QK3DModelFree(m);
    EXPECT_TRUE(Called("release 0"));
    QKMemoryFree(h);
}

TEST_F(ModelTest, ShutdownCallsEveryRegisteredTypeShutdown)
{
    // Static so the lambda can reach it without a capture and still convert to a plain function
    // pointer. It is zeroed separately because it keeps its value if the test is repeated in one
    // run.
    static uint32_t shutdowns;
    shutdowns = 0;
    ModelType a = gType, b = gType, c = gType;
    a.typeShutdown = b.typeShutdown = [] { shutdowns++; };
    c.typeShutdown = nullptr;
    QK3DModelTypeRegister(&a);
    QK3DModelTypeRegister(&b);
    QK3DModelTypeRegister(&a);  // the same table twice
    QK3DModelTypeRegister(&c);
    QK3DModelShutdown();
    // The registry does not merge repeats: a, b and a again give 3, and c is skipped for its null
    // routine.
    EXPECT_EQ(shutdowns, 3u);
    // Starts the layer again because TearDown shuts it down once more. The shutdown above had to
    // happen here, while the local tables still exist.
    QK3DModelInit(8);
}

TEST_F(ModelTest, InstancesDispatchToTheirTypeAndDrawOnlyPreparedModels)
{
    QKFileDescriptor file = WriteModelFile("tree.mtm");
    // Takes record 0 and stays queued, while the next model takes record 1 and is prepared at
    // once. The numbers in the log below follow from this.
    Model *m = QK3DModelLoad(file, 0, nullptr, 0, &gType);
    Model *other = QK3DModelCreate(Block(), 0, 0, &gType);
    EXPECT_EQ(QK3DInstanceCount(m), 0u);
    EXPECT_EQ(QK3DInstanceFind(m), nullptr);

    ModelInstance *i[3];
    for (ModelInstance *&x : i) x = QK3DInstanceCreate(nullptr, m);
    ModelInstance *o = QK3DInstanceCreate(nullptr, other);
    EXPECT_EQ(gInstanceCalls[0], (std::vector<const ModelInstance *>{i[0], i[1], i[2], o}));
    EXPECT_EQ(i[0]->flags, 0u);
    EXPECT_EQ(i[0]->data, QK_MEMORY_NONE);
    EXPECT_EQ(m->instances, 3u);
    EXPECT_EQ(QK3DInstanceCount(m), 3u);

    // Still queued: nothing is drawn.
    RenderList list = nullptr;
    QK3DInstanceDraw(i[0], &list);
    EXPECT_FALSE(Called("draw 0"));
    QK3DModelUpdate();
    QK3DInstanceDraw(i[0], &list);
    EXPECT_TRUE(Called("draw 0"));

    QK3DInstanceDestroy(i[1]);
    EXPECT_EQ(gInstanceCalls[1], (std::vector<const ModelInstance *>{i[1]}));
    EXPECT_EQ(m->instances, 2u);
    EXPECT_EQ(QK3DInstanceCount(m), 2u);
    ModelInstance *found = QK3DInstanceFind(m);
    // Either remaining instance will do, as the search order is not fixed here.
    EXPECT_TRUE(found == i[0] || found == i[2]);

    QK3DInstancesReleaseDevice();
    QK3DInstancesRestoreDevice();
    // Indexes into gInstanceCalls: 2 is restore, 3 is release. Both sides are sorted because the
    // visiting order is left open, but a missing, repeated or destroyed instance still shows.
    for (int pass : {2, 3}) {
        std::vector<const ModelInstance *> seen = gInstanceCalls[pass];
        std::sort(seen.begin(), seen.end());
        std::vector<const ModelInstance *> live = {i[0], i[2], o};
        std::sort(live.begin(), live.end());
        EXPECT_EQ(seen, live) << pass;
    }

    // Baking runs only where the type has the routine.
    QK3DInstanceBakeLighting(i[0]);
    EXPECT_EQ(i[0]->flags, 0x1u);
    ModelType unbaked = gType;
    unbaked.bakeLighting = nullptr;
    m->type = &unbaked;
    QK3DInstanceBakeLighting(i[2]);
    EXPECT_EQ(i[2]->flags, 0u);
    // Put back before the instances and the model go, since those calls are dispatched through
    // m->type and unbaked is local to this test.
    m->type = &gType;

    // The device passes over models visit the prepared heads.
    gCalls.clear();
    QK3DModelsReleaseDevice();
    QK3DModelsRestoreDevice();
    // Both passes visit record 1 before record 0, the later model first.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"devrelease 1", "devrelease 0", "restore 1", "restore 0"}));

    // Instances go before their models, because freeing a model that still has some is fatal.
    for (ModelInstance *x : {i[0], i[2], o}) QK3DInstanceDestroy(x);
    QKMemoryHandle h = other->handle;
    QK3DModelFree(other);
    QKMemoryFree(h);
    QK3DModelFree(m);
}

TEST_F(ModelTest, SubModelsShareTheHeadsDataAndTextureQueriesCoverThem)
{
    WriteSet("Track", Flats(4));
    int32_t library = QKTexFileOpen("Track");
    gIds = {3};
    QKMemoryHandle h = Block(256);
    Model *head = QK3DModelCreate(h, 0, uint8_t(library), &gType);
    Model *sub = QK3DModelCreateSub(head, 128);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(head->sub, sub);
    EXPECT_EQ(sub->handle, h);
    EXPECT_EQ(sub->library, uint8_t(library));
    EXPECT_EQ(sub->data, static_cast<uint8_t *>(QKMemoryGetPointer(h)) + 128);
    EXPECT_EQ(sub->flags, 0x82);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare 0", "prepare 1"}));

    // Users of texture 3 of the set are marked, head and sub alike; a model
    // of another set is not.
    gIds.clear();
    Model *other = QK3DModelCreate(Block(), 0, uint8_t(library + 1), &gType);
    // Filled again once the other model exists. All three models now report texture 3, so the
    // marking has to tell them apart by their set.
    gIds = {3};
    QK3DModelMarkTextureUsers(&gQKModelsActive, uint8_t(library), 3);
    EXPECT_TRUE(head->flags & QK_MODEL_TEXTURE_USER);
    EXPECT_TRUE(sub->flags & QK_MODEL_TEXTURE_USER);
    EXPECT_FALSE(other->flags & QK_MODEL_TEXTURE_USER);

    QK3DModelSetResident(head, 1);
    EXPECT_EQ(QKTexFileGetEntry(library, 3)->residency, 1);
    QK3DModelSetResident(head, 0);
    EXPECT_EQ(QKTexFileGetEntry(library, 3)->residency, 0);

    QK3DModelSetFlags(head, 0x900);
    // Compares the upper byte alone, as the lower one holds the load state seen in the other
    // tests.
    EXPECT_EQ(head->flags & 0xff00, 0x900);

    // The head takes its sub-model with it; the handle stays the caller's.
    QK3DModelFree(head);
    // Head and sub-model both name texture 3, so a count of 0 shows that neither kept a reference.
    EXPECT_EQ(QKTexFileGetEntry(library, 3)->references, 0u);
    EXPECT_EQ(gCalls.back(), "release 1");
    // The other model was created while gIds was empty. Emptying it again keeps its free from
    // naming a texture it never asked for.
    gIds.clear();
    QK3DModelFree(other);
    QKMemoryFree(h);
}

TEST_F(ModelTest, RunningOutOfInstancesIsFatalNamingThePool)
{
    Model *m = QK3DModelCreate(Block(), 0, 0, &gType);
    for (int n = 0; n < 8; n++) ASSERT_NE(QK3DInstanceCreate(nullptr, m), nullptr);
    // Starts after the eight creations, so a fatal error in one of those is not hidden.
    FatalCapture capture(FatalCapture::Ignore);
    EXPECT_EQ(QK3DInstanceCreate(nullptr, m), nullptr);
    EXPECT_NE(capture.LastMessage().find("ModelInstances"), std::string::npos) << capture.LastMessage();
    // The failed creation must not be counted: the model stays at 8, not 9.
    EXPECT_EQ(m->instances, 8u);
}

}  // namespace
