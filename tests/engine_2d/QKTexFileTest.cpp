/*
 * Drives the texture-file streamer one QKTexFileUpdate at a time, with set files written to disk
 * and a fake device in place of a real one. Use queues a texture, one update reads a run of
 * neighbouring sectors, the next hands the pixels to FakeCreate, and the one after ends the run
 * and can already read another. The fakes record into global lists, which QKTexFileTest empties
 * before each test and the tests compare with the entry states. Exact update counts therefore
 * matter: an extra or missing update changes what a test sees. QKTexFileDamage adds a well-formed
 * two-texture set that its tests spoil or remove to check the messages and that nothing stays
 * allocated.
 */
#include "engine/QK2D/QKTexFile.h"
#include "tests/engine_2d/TexSetFixture.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// A device-texture builder that records what it is given and fails when
// told to.
struct Build {
    TextureEntry *entry;
    // The pointer as received, not a copy of the pixels. It points into the block the run was read
    // into, so a test must look at the bytes before the update that ends the run.
    const uint8_t *data;
    uint32_t bytes;
};
std::vector<Build> gBuilds;
std::vector<TextureEntry *> gFreed;
// Entries whose build is to fail. Membership is by address, so an entry has to be looked up in an
// open set before it is inserted.
std::set<TextureEntry *> gFailing;
std::vector<int32_t> gReady;

// Returns 1 for a built texture and 0 for a failure. A failure returns before anything is
// recorded, so gBuilds holds successful builds only. The device texture number is the length of
// gBuilds after the push: 1 for the first build, 2 for the second.
int FakeCreate(TextureEntry *e, const uint8_t *data, uint32_t bytes, TextureInfo *info)
{
    if (gFailing.count(e)) return 0;
    gBuilds.push_back({e, data, bytes});
    e->deviceTexture = uint16_t(gBuilds.size());
    std::memset(info, 0, sizeof *info);
    info->resident = 1;
    return 1;
}
void FakeFree(TextureEntry *e) { gFreed.push_back(e); }
// Passes the device texture number back as the height, so a test can tell from a TextureInfo which
// build it describes.
void FakeInfo(TextureEntry *e, TextureInfo *info)
{
    info->textureWidth = 1;
    info->textureHeight = e->deviceTexture;
}
void Ready(int32_t library, TextureInfo *) { gReady.push_back(library); }

// Create, free and info are supplied and the other six routines are null. A new test that depends
// on one of those needs a fake for it here.
const QKTexFileTextureRoutines kFake = {FakeCreate, FakeFree, FakeInfo, nullptr, nullptr,
                                        nullptr,    nullptr,  nullptr,  nullptr};

class QKTexFileTest : public TexSetRoot {
protected:
    // The base comes first, then the lists are emptied, because they are globals that outlive a
    // test. An old address left in gFailing could match an entry of the next test and make its
    // build fail for no visible reason.
    void SetUp() override
    {
        TexSetRoot::SetUp();
        gBuilds.clear();
        gFreed.clear();
        gFailing.clear();
        gReady.clear();
        QKTexFileSetTextureRoutines(&kFake);
        gQKTexFileReadyHook = Ready;
    }
    // Reads the entry without a check, so the set must be open and the id one that it holds.
    uint8_t State(int32_t set, int32_t id) { return QKTexFileGetEntry(set, id)->state; }
    // Each call adds a reference as well as asking for the texture, so a test that wants it
    // evicted must release it as many times as it was used.
    TextureInfo Use(int32_t set, int32_t id)
    {
        TextureInfo info;
        QKTexFileUseTexture(set, id, &info);
        return info;
    }
    // Ids of the entries built so far, in order.
    std::vector<int32_t> Built(int32_t set)
    {
        // The outer loop keeps build order, while the inner one turns each entry address back into
        // an id. Builds of other sets match nothing and are skipped, and a closed set has a count
        // of 0, so an empty result does not prove that nothing was built; the tests check gBuilds
        // for that.
        std::vector<int32_t> ids;
        for (const Build &b : gBuilds)
            for (uint32_t id = 0; id < QKTexFileGetCount(set); id++)
                if (QKTexFileGetEntry(set, int32_t(id)) == b.entry) ids.push_back(int32_t(id));
        return ids;
    }
};

TEST_F(QKTexFileTest, ThreeRequestsStreamInOneRunInSectorOrder)
{
    WriteSet("Standard", Flats(8));
    int32_t set = QKTexFileOpen("Standard");
    ASSERT_EQ(set, 0);
    ASSERT_EQ(QKTexFileGetCount(set), 8u);
    // The requests are out of order on purpose, so that request order and sector order differ.
    // Texture 5 is asked for first, yet the run has to begin at 3, which means gathering also
    // reaches below the first request. The image size is known before any pixels are read.
    for (int32_t id : {5, 3, 4}) {
        TextureInfo info = Use(set, id);
        EXPECT_EQ(info.resident, 0u);
        EXPECT_EQ(info.imageWidth, 16);
        EXPECT_EQ(State(set, id), QK_TEXSTATE_REQUESTED);
    }
    EXPECT_EQ(QKTexFileBusy(), 1u);

    QKTexFileUpdate();  // one read gathers all three
    for (int32_t id : {3, 4, 5}) EXPECT_EQ(State(set, id), QK_TEXSTATE_LOADING) << id;
    EXPECT_TRUE(gBuilds.empty());

    QKTexFileUpdate();  // and builds them from it in sector order
    EXPECT_EQ(Built(set), (std::vector<int32_t>{3, 4, 5}));
    ASSERT_EQ(gBuilds.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gBuilds[i].data, gBuilds[0].data + 2048 * i);  // consecutive sectors of one block
        EXPECT_EQ(gBuilds[i].bytes, 2048u);
        EXPECT_EQ(gBuilds[i].data[0], 3 + i);                   // that texture's own pixels
        EXPECT_EQ(State(set, int32_t(3 + i)), QK_TEXSTATE_RESIDENT);
    }
    // The hook fires once per texture with the set's slot, so three builds give the same number
    // three times.
    EXPECT_EQ(gReady, (std::vector<int32_t>{set, set, set}));
    TextureInfo info;
    // Texture 4 was the second of 3, 4, 5 to be built, so its device texture is 2, and that is the
    // height FakeInfo reports.
    EXPECT_EQ(QKTexFileGetInfo(set, 4, &info), 16u);
    EXPECT_EQ(info.resident, 1u);
    EXPECT_EQ(info.textureHeight, 2);  // filled by the builder

    QKTexFileUpdate();  // the run ends
    EXPECT_EQ(QKTexFileBusy(), 0u);
    QKTexFileClose(set);
}

TEST_F(QKTexFileTest, RunsStopAtAGapAndAt128SectorsUnlessTheFirstIsLonger)
{
    // 48-sector textures (128 x 256 RGB), then one of 150 sectors (320 x 320).
    std::vector<TextureSetImage> images;
    for (int i = 0; i < 4; i++) images.push_back(TextureSetFlat(128, 256, 0xff000000u | uint32_t(i), TEXSET_RGB));
    images.push_back(TextureSetFlat(320, 320, 0xff000004u, TEXSET_RGB));
    WriteSet("Track", images);
    int32_t set = QKTexFileOpen("Track");
    // Leaving 3 out makes the gap. With 48 sectors each, textures 0 to 3 start at sectors 0, 48,
    // 96 and 144, and 4 starts at 192, so 2 and 4 do not touch.
    for (int32_t id : {0, 1, 2, 4}) Use(set, id);

    QKTexFileUpdate();
    // 0 and 1 make 96 sectors; 2 would make 144.
    EXPECT_EQ(State(set, 0), QK_TEXSTATE_LOADING);
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_LOADING);
    EXPECT_EQ(State(set, 2), QK_TEXSTATE_REQUESTED);
    // Each run costs two updates here. The first of these four builds 0 and 1, the second ends
    // that run and reads 2, the third builds 2, and the fourth ends that run and reads 4.
    for (int i = 0; i < 4; i++) QKTexFileUpdate();
    // Then 2 alone: 3 was not requested, so 4 does not follow on.
    EXPECT_EQ(Built(set), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(State(set, 4), QK_TEXSTATE_LOADING);
    QKTexFileUpdate();
    EXPECT_EQ(Built(set), (std::vector<int32_t>{0, 1, 2, 4}));
    // A texture longer than the limit is still read whole when it is the first of its run: 320 x
    // 320 x 3 is 307200 bytes, exactly 150 sectors. Cutting it at 128 would leave it impossible to
    // load.
    EXPECT_EQ(gBuilds.back().bytes, 150u * 2048);
    EXPECT_EQ(gBuilds.back().data[0], 0);  // red of 0xff000004
    EXPECT_EQ(gBuilds.back().data[2], 4);
}

TEST_F(QKTexFileTest, ARunOfExactlyTheSectorLimitTakesItsLastEntry)
{
    // 48 + 48 + 32 sectors make 128 exactly; a fourth of one sector would
    // make 129.
    std::vector<TextureSetImage> images;
    for (int i = 0; i < 2; i++) images.push_back(TextureSetFlat(128, 256, 0xff000000u | uint32_t(i), TEXSET_RGB));
    images.push_back(TextureSetFlat(128, 128, 0xff000002u, TEXSET_RGBA));
    images.push_back(TextureSetFlat(16, 16, 0xff000003u, TEXSET_RGB));
    WriteSet("Track", images);
    int32_t set = QKTexFileOpen("Track");
    // Checks the layout that the arithmetic rests on: 48 + 48 puts texture 2 at sector 96, and 128
    // x 128 x 4 bytes is 32 sectors. If the writer packed the set differently, the run below would
    // no longer land on the limit.
    EXPECT_EQ(QKTexFileGetEntry(set, 2)->firstSector, 96);
    EXPECT_EQ(QKTexFileGetEntry(set, 2)->sectorCount, 32);
    for (int32_t id = 0; id < 4; id++) Use(set, id);
    QKTexFileUpdate();
    for (int32_t id : {0, 1, 2}) EXPECT_EQ(State(set, id), QK_TEXSTATE_LOADING) << id;
    EXPECT_EQ(State(set, 3), QK_TEXSTATE_REQUESTED);
    QKTexFileUpdate();
    ASSERT_EQ(Built(set), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(gBuilds[2].data, gBuilds[0].data + 96 * 2048);  // one block of 128 sectors
    EXPECT_EQ(gBuilds[2].bytes, 32u * 2048);
    // The first of these ends the run and reads texture 3, the second builds it and the third ends
    // its run.
    QKTexFileUpdate();
    QKTexFileUpdate();
    QKTexFileUpdate();
    EXPECT_EQ(Built(set), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(QKTexFileTest, ClosingASetWhileItsRunLoadsBuildsNothingFromTheRun)
{
    WriteSet("Standard", Flats(4));
    WriteSet("Track", Flats(2));
    // Taken after the files are written and before any set is open, so the comparison at the end
    // covers everything that the opens, the reads and the builds allocated.
    uint32_t blocks = QKMemoryGetUsedCount();
    int32_t set = QKTexFileOpen("Standard");
    Use(set, 1);
    Use(set, 2);
    QKTexFileUpdate();  // the run of 1 and 2 is read
    ASSERT_EQ(State(set, 1), QK_TEXSTATE_LOADING);
    EXPECT_EQ(QKTexFileBusy(), 1u);
    QKTexFileReleaseTexture(set, 1);
    QKTexFileReleaseTexture(set, 2);
    QKTexFileClose(set);
    // Another set takes the slot before the pump runs again.
    int32_t track = QKTexFileOpen("Track");
    // The reused slot is the point of the test. A run that remembered its set by slot number alone
    // would take the new set for its own and give it the old pixels.
    ASSERT_EQ(track, set);
    Use(track, 0);
    QKTexFileUpdate();  // the old run is dropped unbuilt
    EXPECT_TRUE(gBuilds.empty());
    EXPECT_TRUE(gReady.empty());
    QKTexFileUpdate();  // and freed; the new set's request is read
    EXPECT_TRUE(gBuilds.empty());
    EXPECT_EQ(State(track, 0), QK_TEXSTATE_LOADING);
    QKTexFileUpdate();
    EXPECT_EQ(Built(track), (std::vector<int32_t>{0}));
    // Flat textures carry their id in the first byte. The dropped run started with texture 1, so a
    // 1 here would mean that stale pixels had got through.
    EXPECT_EQ(gBuilds[0].data[0], 0);  // its own pixels, not the closed set's texture 1
    QKTexFileReleaseTexture(track, 0);
    // Ends the run that built texture 0. Without it the run's block could still be counted in the
    // comparison below.
    QKTexFileUpdate();
    QKTexFileClose(track);
    EXPECT_EQ(QKMemoryGetUsedCount(), blocks);
    EXPECT_EQ(QKTexFileBusy(), 0u);
}

TEST_F(QKTexFileTest, ReferencesKeepAUsedTextureAndTheLastReleaseEvictsIt)
{
    WriteSet("Standard", Flats(4));
    int32_t set = QKTexFileOpen("Standard");
    // Texture 1's count goes 2, 1, 2, 1, 0 through the test and texture 2's goes 1, 0. Texture 2
    // is thus freed first, and the order of gFreed shows which release caused which eviction.
    Use(set, 1);
    Use(set, 1);
    Use(set, 2);
    QKTexFileUpdate();
    QKTexFileUpdate();
    TextureEntry *one = QKTexFileGetEntry(set, 1), *two = QKTexFileGetEntry(set, 2);
    EXPECT_EQ(one->references, 2);

    QKTexFileReleaseTexture(set, 1);
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_RESIDENT);  // still used
    EXPECT_TRUE(gFreed.empty());
    EXPECT_EQ(Use(set, 1).resident, 1u);          // a use of a resident texture draws at once
    QKTexFileReleaseTexture(set, 1);
    QKTexFileReleaseTexture(set, 2);
    EXPECT_EQ(State(set, 2), QK_TEXSTATE_ABSENT);  // unused: off the device at once
    EXPECT_EQ(gFreed, (std::vector<TextureEntry *>{two}));
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_RESIDENT);
    EXPECT_EQ(QKTexFileEvictOldest(), 0u);         // nothing resident is unreferenced

    QKTexFileReleaseTexture(set, 1);
    EXPECT_EQ(gFreed, (std::vector<TextureEntry *>{two, one}));
    EXPECT_EQ(one->references, 0);
    TextureInfo info;
    QKTexFileGetInfo(set, 1, &info);
    EXPECT_EQ(info.resident, 0u);
    // The count stops at 0. If it went to -1, the next use would bring it only to 0 and the
    // texture would look unused while it was being drawn.
    QKTexFileReleaseTexture(set, 1);  // one release too many changes nothing
    EXPECT_EQ(one->references, 0);
}

TEST_F(QKTexFileTest, ReleasesBeforeTheBuildDropTheRequest)
{
    WriteSet("Standard", Flats(4));
    int32_t set = QKTexFileOpen("Standard");
    Use(set, 0);
    Use(set, 1);
    QKTexFileReleaseTexture(set, 0);  // while requested: back to absent
    EXPECT_EQ(State(set, 0), QK_TEXSTATE_ABSENT);
    QKTexFileUpdate();
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_LOADING);
    // The run already covers this texture, so the release lowers the count but leaves the state
    // alone. The build step then finds no references and sets it to absent without calling the
    // builder.
    QKTexFileReleaseTexture(set, 1);  // while loading: stays in the run
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_LOADING);
    QKTexFileUpdate();
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_ABSENT);  // dropped unbuilt
    EXPECT_TRUE(gBuilds.empty());
}

TEST_F(QKTexFileTest, OpeningByNameSharesOnlyTheSameSet)
{
    WriteSet("Screens", Flats(2));
    WriteSet("Track1", Flats(2));
    WriteSet("Track10", Flats(3));
    WriteSet("Cars\\Car1", Flats(1));
    int32_t screens = QKTexFileOpen("Screens");
    EXPECT_EQ(QKTexFileOpen("Screens"), screens);
    // Opened before "Track1" so that the longer name is already there to be matched. A comparison
    // over the length of the requested name alone would return this set for "Track1".
    int32_t track10 = QKTexFileOpen("Track10");
    int32_t track1 = QKTexFileOpen("Track1");
    EXPECT_NE(track1, track10);  // "Track1" is not a prefix match of "Track10"
    EXPECT_EQ(QKTexFileGetCount(track1), 2u);
    EXPECT_EQ(QKTexFileGetCount(track10), 3u);
    int32_t car = QKTexFileOpen("Cars\\Car1");  // "Cars\Car1\8_16\Car1.tx1"
    EXPECT_EQ(QKTexFileGetCount(car), 1u);

    // Counted while "Screens" has two users. The first close takes one of them away; the second
    // releases the slot, and by then two open files are gone.
    uint32_t files = QKFileGetUsedCount();
    QKTexFileClose(screens);
    EXPECT_EQ(QKTexFileGetCount(screens), 2u);  // one user left
    QKTexFileClose(screens);
    EXPECT_EQ(QKTexFileGetCount(screens), 0u);
    EXPECT_EQ(QKFileGetUsedCount(), files - 2);
}

TEST_F(QKTexFileTest, ClosingFreesTheTexturesStillOnTheDevice)
{
    WriteSet("Standard", Flats(3));
    int32_t set = QKTexFileOpen("Standard");
    Use(set, 0);
    Use(set, 1);
    // Read ahead but never used, so this texture has pixels in memory and nothing on the device.
    // That is why the close frees two device textures and not three, although the uses of 0 and 1
    // were never released.
    QKTexFileReadEntry(set, 2);
    QKTexFileUpdate();
    QKTexFileUpdate();
    uint32_t blocks = QKMemoryGetUsedCount();
    QKTexFileClose(set);
    EXPECT_EQ(gFreed.size(), 2u);
    EXPECT_LT(QKMemoryGetUsedCount(), blocks);  // the image and the read-ahead slot
}

TEST_F(QKTexFileTest, ALastSectorStoredShortReadsAsZeros)
{
    WriteSet("Standard", Flats(2));
    // Keeps the whole first sector and the 768 bytes that a 16 x 16 RGB texture needs (16 x 16 x
    // 3). The open must count the partial sector as a sector, or it would refuse texture 1 as past
    // the end.
    std::filesystem::resize_file(mRoot / "Standard" / "8_16" / "Standard.tx2", 2048 + 768);
    int32_t set = QKTexFileOpen("Standard");
    Use(set, 0);
    Use(set, 1);
    QKTexFileUpdate();
    QKTexFileUpdate();
    ASSERT_EQ(gBuilds.size(), 2u);
    // Byte 767 is the last one stored and 768 the first that the file lacks. The rest of the
    // sector has to be zero, not whatever the block held before.
    EXPECT_EQ(gBuilds[1].data[767], 1);
    EXPECT_EQ(gBuilds[1].data[768], 0);
    EXPECT_EQ(gBuilds[1].data[2047], 0);
}

TEST_F(QKTexFileTest, ReadAheadBuildsOnFirstUse)
{
    WriteSet("Standard", Flats(3));
    int32_t set = QKTexFileOpen("Standard");
    QKTexFileReadEntry(set, 2);
    // Reading ahead leaves the state and the references as they were; only the use that follows
    // moves the texture on. No update runs in this test, so the build and the ready call both
    // happen inside Use.
    EXPECT_EQ(State(set, 2), QK_TEXSTATE_ABSENT);
    TextureInfo info = Use(set, 2);
    EXPECT_EQ(info.resident, 1u);
    EXPECT_EQ(State(set, 2), QK_TEXSTATE_RESIDENT);
    ASSERT_EQ(gBuilds.size(), 1u);
    EXPECT_EQ(gBuilds[0].data[0], 2);
    EXPECT_EQ(gReady, (std::vector<int32_t>{set}));
}

TEST_F(QKTexFileTest, NoReadStartsWhileModelsLoadButARunInFlightFinishes)
{
    WriteSet("Standard", Flats(4));
    int32_t set = QKTexFileOpen("Standard");
    Use(set, 0);
    QKTexFileUpdate();
    Use(set, 2);
    // Set between the read and the build of texture 0, so the next update must still finish that
    // run while 2 stays queued. QKTexFileTest::SetUp does not touch this global, so the test puts
    // it back itself.
    gQKTexFileModelsBusy = 1;
    QKTexFileUpdate();
    EXPECT_EQ(Built(set), (std::vector<int32_t>{0}));
    for (int i = 0; i < 5; i++) QKTexFileUpdate();
    EXPECT_EQ(State(set, 2), QK_TEXSTATE_REQUESTED);
    gQKTexFileModelsBusy = 0;
    QKTexFileUpdate();
    QKTexFileUpdate();
    EXPECT_EQ(Built(set), (std::vector<int32_t>{0, 2}));
}

TEST_F(QKTexFileTest, AtMostSixteenBuildsAFrame)
{
    WriteSet("GlobTex", Flats(20));
    int32_t set = QKTexFileOpen("GlobTex");
    for (int32_t id = 0; id < 20; id++) Use(set, id);
    // Twenty one-sector textures fit in one run, so this one read covers them all. The limit
    // applies to building: 16 in the next update and the remaining 4 in the one after, from the
    // same run.
    QKTexFileUpdate();
    QKTexFileUpdate();
    EXPECT_EQ(gBuilds.size(), 16u);
    QKTexFileUpdate();
    EXPECT_EQ(gBuilds.size(), 20u);
}

TEST_F(QKTexFileTest, TheOldestRequestIsServedFirstAcrossTheCounterWrap)
{
    WriteSet("Screens", Flats(2));
    WriteSet("Standard", Flats(2));
    int32_t a = QKTexFileOpen("Screens"), b = QKTexFileOpen("Standard");
    // Requests move the counter to 0xfffe.
    for (int i = 0; i < 0xfffe; i++) {
        // Each pass takes one sequence number, because the release returns the texture to absent
        // and the next use is a new request. Without the release the later uses would only add
        // references. The 65534 passes take the numbers 0 to 0xfffd.
        Use(b, 1);
        QKTexFileReleaseTexture(b, 1);
    }
    Use(a, 0);  // number 0xfffe
    Use(b, 0);  // 0xffff
    Use(b, 1);  // 0 after the wrap
    // A plain comparison would take this 0 for the oldest number and serve b first. The order has
    // to be judged by distance in 16 bits, where 0 comes two after 0xfffe.
    EXPECT_EQ(QKTexFileGetEntry(b, 1)->sequence, 0);
    QKTexFileUpdate();
    EXPECT_EQ(State(a, 0), QK_TEXSTATE_LOADING);
    EXPECT_EQ(State(b, 0), QK_TEXSTATE_REQUESTED);
}

TEST_F(QKTexFileTest, AGivenUpTextureDoesNotStallTheStreaming)
{
    WriteSet("Standard", Flats(4));
    WriteSet("Track", Flats(2));
    int32_t set = QKTexFileOpen("Standard"), track = QKTexFileOpen("Track");
    gFailing.insert(QKTexFileGetEntry(set, 0));
    gFailing.insert(QKTexFileGetEntry(set, 1));
    Use(set, 0);
    Use(set, 1);
    Use(set, 2);
    Use(track, 0);  // waits behind the run
    QKTexFileUpdate();
    std::vector<uint32_t> busy;
    for (int frame = 0; frame < 10; frame++) {
        // Sampled before the update, so element n is the answer after n failed tries. The element
        // after nine failures is the first 0: a texture that keeps failing must not hold up a
        // caller that waits for busy to clear.
        busy.push_back(QKTexFileBusy());
        QKTexFileUpdate();
    }
    // Nine failures report busy until the ninth; the tenth gives texture 0 up.
    EXPECT_EQ(busy, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // Giving up keeps the reference and the request, so the texture is tried again later without
    // another Use. It goes behind the requests already waiting, or it would be read again ahead of
    // the other set's texture.
    EXPECT_EQ(State(set, 0), QK_TEXSTATE_REQUESTED);
    EXPECT_EQ(QKTexFileGetEntry(set, 0)->references, 1);
    // Texture 1 gets ten tries of its own, then 2 is built.
    for (int frame = 0; frame < 10; frame++) QKTexFileUpdate();
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_REQUESTED);
    EXPECT_EQ(Built(set), (std::vector<int32_t>{2}));
    // The other set's request, older than the given-up ones, comes next.
    QKTexFileUpdate();
    QKTexFileUpdate();
    QKTexFileUpdate();
    EXPECT_EQ(State(track, 0), QK_TEXSTATE_RESIDENT);
    // Once it can be built the given-up texture arrives.
    gFailing.clear();
    for (int frame = 0; frame < 6; frame++) QKTexFileUpdate();
    EXPECT_EQ(State(set, 0), QK_TEXSTATE_RESIDENT);
    EXPECT_EQ(State(set, 1), QK_TEXSTATE_RESIDENT);
}

TEST_F(QKTexFileTest, BadReferencesAreReportedAndChangeNothing)
{
    WriteSet("Standard", Flats(2));
    int32_t set = QKTexFileOpen("Standard");
    TextureInfo info;
    QK_EXPECT_FATAL(QKTexFileUseTexture(set, 2, &info), "texture 2, which \"Standard\\8_16\\Standard.tx1\" does not hold");
    QK_EXPECT_FATAL(QKTexFileUseTexture(set, -1, &info), "does not hold");
    QK_EXPECT_FATAL(QKTexFileReleaseTexture(5, 0), "set slot 5, which is not open");
    // With Ignore a reported error returns to the caller, so the fallback results can be checked:
    // a texture that is not resident, and a sample of 0. Each of the two calls must report exactly
    // once.
    FatalCapture ignore(FatalCapture::Ignore);
    QKTexFileUseTexture(set, 7, &info);
    EXPECT_EQ(info.resident, 0u);
    EXPECT_EQ(QKTexFileSample(9, 0, 0.5f, 0.5f), 0u);
    EXPECT_EQ(ignore.Caught().size(), 2u);
}

// The two files of a set, to damage.
struct SetFiles {
    std::vector<uint8_t> tx1, tx2;
    // Writes little-endian, lowest byte first: 1000 becomes e8 03 00 00. The at() calls make an
    // offset past the end throw instead of writing outside the vector, so a wrong offset in a case
    // shows up at once.
    void Put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) tx1.at(at + i) = uint8_t(v >> (8 * i));
    }
    uint32_t Get16(size_t at) const { return uint32_t(tx1.at(at)) | uint32_t(tx1.at(at + 1)) << 8; }
    void Put16(size_t at, uint32_t v)
    {
        tx1.at(at) = uint8_t(v);
        tx1.at(at + 1) = uint8_t(v >> 8);
    }
};

// A set of two textures as the writer lays it out: entries at 76 and 108
// (the second palettised, with 2 colours), the pixels at sectors 0 and 1.
class QKTexFileDamage : public QKTexFileTest {
protected:
    void SetUp() override
    {
        QKTexFileTest::SetUp();
        std::vector<TextureSetImage> images = Flats(1);
        images.push_back(TextureSetChecker(4, 4, 1, 0xff000000u, 0xffffffffu, TEXSET_PALETTE));
        DataGenBuffer a, b;
        ASSERT_TRUE(TextureSetBuild(images, &a, &b));
        // Reached only if the set was built. A failed ASSERT in SetUp leaves this function, and
        // GoogleTest then skips the test body, so no test works on empty files.
        good = {a.bytes, b.bytes};
    }
    SetFiles good;
    // The 68-byte header and two 4-byte offsets end at 76, the first entry takes 32 bytes, and the
    // second takes 32 more plus 8 for its two colours. That makes 148 bytes, the size quoted in
    // the messages. A change to the writer's layout moves these offsets and those in the cases.
    static constexpr uint32_t e0 = 76, e1 = 108;
};

TEST_F(QKTexFileDamage, DamagedSetsAreRefusedNamingTheFileAndTheFault)
{
    struct Case {
        const char *what;
        std::function<void(SetFiles &)> damage;
        const char *message;
    };
    // Most cases spoil one field, and the numbers in the messages follow from the layout. A count
    // of 1000 needs 68 + 4 x 1000 = 4068 bytes. Sector 9 starts at 18432, and 16 palettised pixels
    // end at 18448. First sector 1 with a count of 500 ends at sector 500. The offset of texture 1
    // is stored at byte 72, and an entry begins with its link to the next one in the chain.
    const Case cases[] = {
        {"truncated header", [](SetFiles &t) { t.tx1.resize(40); }, "40 bytes, fewer than its 68-byte header"},
        {"count past the file", [](SetFiles &t) { t.Put32(4, 1000); },
         "texture count 1000 needs an entry table to byte 4068, past the end of the file (148 bytes)"},
        {"entry past the end", [](SetFiles &t) { t.Put32(72, 200); },
         "texture 1 has its entry at offset 200, past the end of the file"},
        {"truncated entry", [](SetFiles &t) { t.tx1.resize(e1 + 20); }, "texture 1 has its entry at offset 108, past the end"},
        {"palette too short", [](SetFiles &t) { t.Put16(e1 + 28, 40); },
         "texture 1 has a palette of 40 entries that runs past the end of the file"},
        {"palette count meaning 256", [](SetFiles &t) { t.Put16(e1 + 28, 0xffff); },
         "palette of 256 entries that runs past"},
        {"entry in the table", [](SetFiles &t) { t.Put32(72, 60); }, "inside the header or the entry table"},
        {"entry off its boundary", [](SetFiles &t) { t.Put32(72, e1 + 2); }, "off a 4-byte boundary"},
        {"entries overlap", [](SetFiles &t) { t.Put32(72, e0); },
         "texture 1 has its entry at offset 76, inside that of texture 0"},
        {"pixels past the sectors", [](SetFiles &t) { t.Put16(e0 + 14, 0); }, "more than its 0 sectors hold"},
        {"sectors past the data file", [](SetFiles &t) { t.Put16(e1 + 12, 9); },
         "at sector 9 to byte 18448, past the end of the data file (4096 bytes)"},
        {"short data file", [](SetFiles &t) { t.tx2.resize(2048); }, "past the end of the data file"},
        {"sector count past the data file", [](SetFiles &t) { t.Put16(e1 + 14, 500); },
         "texture 1 has sectors 1 to 500, past the 2 sectors of the data file"},
        {"unknown format", [](SetFiles &t) { t.tx1.at(e0 + 16) = 7; }, "pixel format 7, which is not supported"},
        {"empty image", [](SetFiles &t) { t.Put16(e0 + 24, 0); }, "is 0 x 16"},
        {"oversized image", [](SetFiles &t) { t.Put16(e0 + 26, 2000); }, "is 16 x 2000"},
        {"state value", [](SetFiles &t) { t.Put32(44 + 8, 4); }, "list 3 has the state value 4"},
        {"chain loops", [](SetFiles &t) { t.Put32(e1, e0); }, "comes back to texture 0"},
        {"chain into nothing", [](SetFiles &t) { t.Put32(e0, e0 + 8); }, "links to offset 84, where no entry starts"},
        {"chain stops short", [](SetFiles &t) { t.Put32(e0, 0); }, "holds 1 of its 2 textures"},
        {"palettised flag on a true-colour entry", [](SetFiles &t) { t.Put16(e0 + 20, t.Get16(e0 + 20) | 0x2000); },
         "texture 0 has the palettised flag 0x2000"},
        {"bump format without the bump flag", [](SetFiles &t) { t.tx1.at(e0 + 16) = 15; },
         "texture 0 has the bump-map format 15 without the bump flag 0x10"},
        {"stored chain of a tall palettised image",
         [](SetFiles &t) {
             // Both edits are needed, the flag for a stored chain and a height greater than the
             // width. The 32 bytes of a 4 x 8 image still fit in its sector, so the size check
             // cannot refuse the set first.
             t.Put16(e1 + 20, t.Get16(e1 + 20) | 0x80);
             t.Put16(e1 + 26, 8);
         },
         "texture 1 is a palettised 4 x 8 image with a stored mip chain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that damage does not add up and the message belongs to
        // this case's fault.
        SetFiles copy = good;
        c.damage(copy);
        WriteFiles("Bad", copy.tx1, copy.tx2);
        std::string message;
        {
            // This capture throws on a fatal error, which carries the message out of the open. If
            // the damage went unnoticed, the message would stay empty and both checks below would
            // fail.
            FatalCapture capture;
            try {
                QKTexFileOpen("Bad");
            } catch (const FatalErrorCaught &e) {
                message = e.message;
            }
        }
        EXPECT_EQ(message.rfind("QKTexFile: The texture set \"Bad\\8_16\\Bad.tx1\" is damaged: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // Nothing was kept of them: the good set takes the first slot.
    WriteFiles("Good", good.tx1, good.tx2);
    // Slot 0 is free only if every refused open gave its slot back.
    EXPECT_EQ(QKTexFileOpen("Good"), 0);
    FatalCapture ignore(FatalCapture::Ignore);
    std::vector<uint8_t> shortFile(good.tx1.begin(), good.tx1.begin() + 50);
    WriteFiles("Bad", shortFile, good.tx2);
    EXPECT_EQ(QKTexFileOpen("Bad"), -1);
}

// A set that is not there, or a folder where one of its files should be, is
// one message with the host path under the data root and the system's text;
// a name reaching outside the roots is refused before any is looked for.
TEST_F(QKTexFileDamage, AMissingSetOrAFolderInItsPlaceIsSaidOnce)
{
    WriteFiles("Half", good.tx1, good.tx2);
    // Leaves the header file in place, so the failure concerns the second file alone. Anything
    // already opened or allocated for the set by then has to be given back, which the counts at
    // the end check.
    std::filesystem::remove(mRoot / "Half" / "8_16" / "Half.tx2");
    WriteFiles("Folder", good.tx1, good.tx2);
    std::filesystem::remove(mRoot / "Folder" / "8_16" / "Folder.tx1");
    std::filesystem::create_directory(mRoot / "Folder" / "8_16" / "Folder.tx1");
    WriteFiles("Data", good.tx1, good.tx2);
    std::filesystem::remove(mRoot / "Data" / "8_16" / "Data.tx2");
    std::filesystem::create_directory(mRoot / "Data" / "8_16" / "Data.tx2");
    struct Case {
        const char *set, *file, *state, *text;
    } cases[] = {
        {"Nowhere", "Nowhere/8_16/Nowhere.tx1", "not found", "No such file or directory"},
        {"Half", "Half/8_16/Half.tx2", "not found", "No such file or directory"},
        {"Folder", "Folder/8_16/Folder.tx1", "is a folder", "Is a directory"},
        {"Data", "Data/8_16/Data.tx2", "is a folder", "Is a directory"},
    };
    uint32_t files = QKFileGetUsedCount(), blocks = QKMemoryGetUsedCount();
    // A name that would reach outside the data roots is not looked for.
    for (const char *outside : {"..\\Half", "Cars\\..\\..\\Half", "/tmp", "\\tmp", "C:\\Half"}) {
        // The names cover a leading "..", a path that climbs above the root after first going
        // down, a root given with either slash, and a drive letter.
        SCOPED_TRACE(outside);
        FatalCapture capture(FatalCapture::Ignore);
        EXPECT_EQ(QKTexFileOpen(outside), -1);
        ASSERT_EQ(capture.Caught().size(), 1u);
        EXPECT_EQ(capture.LastMessage(),
                  std::string("QKTexFile: The texture set name \"") + outside + "\" leaves its data root.");
        EXPECT_EQ(QKFileGetUsedCount(), files);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        FatalCapture capture(FatalCapture::Ignore);
        EXPECT_EQ(QKTexFileOpen(c.set), -1);
        // Exactly one report: a lower layer that also announced the failed open would make it two.
        ASSERT_EQ(capture.Caught().size(), 1u);
        std::string message = capture.LastMessage();
        std::string expected = std::string("QKTexFile: The texture set \"") + c.set + "\" cannot be opened: \"" +
                               (mRoot / c.file).string() + "\" " + c.state + " (" + c.text + ").";
        EXPECT_EQ(message, expected);
        EXPECT_EQ(message.find("Error "), std::string::npos);
        EXPECT_EQ(QKFileGetUsedCount(), files);
        EXPECT_EQ(QKMemoryGetUsedCount(), blocks);
    }
}

}  // namespace
