// The replay ring, its snapshots, playback, seeks and file blocks, on a world
// of stand-in cars whose state is a hash of every control word they consumed.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKTimer.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/shell/Replay.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "engine/QKSettings.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A stand-in car: while recording it makes a word from the time and records
// it; in playback it reads the recorded word. Either way it folds the word
// into its hash, so equal hashes mean equal input.
struct HashCar {
    uint32_t id;
    uint32_t hash;
};
HashCar *Car(QKGameObject *o) { return reinterpret_cast<HashCar *>(o->data); }

uint32_t WordFor(uint32_t id, uint32_t time) { return (time * 2654435761u) ^ (id * 40503u); }

void UpdateCar(QKGameObject *o)
{
    uint32_t word;
    if (gReplayState & REPLAY_PLAYBACK) {
        word = ReplayReadControl();
        if (gReplayState & REPLAY_END_REACHED) return;
    } else {
        word = WordFor(Car(o)->id, gQKCurrentTime);
        ReplayWriteControl(word);
    }
    Car(o)->hash = Car(o)->hash * 31u + word;
}
uint32_t SaveCar(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, sizeof(HashCar));
    return sizeof(HashCar);
}
void LoadCar(QKGameObject *o, const uint8_t *in, uint32_t) { std::memcpy(o->data, in, sizeof(HashCar)); }

QKGameObjectClass gCarClass;

class ReplayTest : public testing::Test {
protected:
    FakeClock clock{1000};
    QKSysPCConfig mPc;

    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        QKFileInit(64);
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&mPc);
        TrackDataInit();
        QKTimerInit();
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        for (QKWorld *w : {&gGameWorld, &gSystemWorld, &gCameraWorld}) {
            std::memset(w, 0, sizeof(*w));
            QKTimerStart(&w->clock);
            QKGameObjectResetWorld(w);
        }
        gActiveWorld = &gGameWorld;
        QKGameObjectSelectWorld(&gGameWorld);
        gCarClass = {};
        gCarClass.classId = QKCLASS_UNREGISTERED;
        gCarClass.update = UpdateCar;
        gCarClass.save = SaveCar;
        gCarClass.load = LoadCar;
        gCarClass.loadSize = sizeof(HashCar);
        gCarClass.period = REPLAY_TICK;
        gCarClass.name = "HashCar";
        QKGameObjectClassRegister(&gCarClass);
        gReplayState = REPLAY_RECORDING;
        gReplayPauseAtEnd = 1;
        gSessionFlags = 0;
        std::strcpy(gTrackGeomFolder, "Tracks\\Texas");
        gTrackGeomVariant = 0;
        gTrackGeomPrepared = 1;
        ShellStubClearLog();
        ShellStubRecording(true);
    }
    void TearDown() override
    {
        ShellStubRecording(false);
        ReplayShutdown();
        QKGameObjectClassUnregister(&gCarClass);
        TrackDataShutdown();
        QKFileShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        QKMemoryShutdown();
    }

    void MakeCars(uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) {
            QKGameObject *o = QKGameObjectCreateDelayed(&gCarClass, 0, REPLAY_TICK);
            Car(o)->id = i + 1;
            Car(o)->hash = 0;
        }
    }

    // One tick of the recording game: snapshot when due, then the world runs
    // 40 ms and the recorded time advances.
    void RecordTicks(uint32_t ticks)
    {
        for (uint32_t i = 0; i < ticks; i++) {
            ReplayTakeSnapshot();
            QKTimerSetTime(&gGameWorld.clock, gGameWorld.clock.current + REPLAY_TICK);
            QKGameObjectRun();
            ReplayAdvanceTime();
        }
    }
    void PlayTo(uint32_t t)
    {
        while (int32_t(t - gGameWorld.clock.current) > 0) {
            QKTimerSetTime(&gGameWorld.clock, gGameWorld.clock.current + REPLAY_TICK);
            QKGameObjectRun();
            ReplayCheckEnd();
        }
    }
    std::vector<uint32_t> Hashes()
    {
        std::vector<uint32_t> out;
        for (QKGameObject *o = gGameWorld.head; o; o = o->next)
            if (o->objectClass == &gCarClass) out.push_back(Car(o)->hash);
        return out;
    }
    ReplayBuffer *R() { return ReplayGetBuffer(); }
    uint32_t Occupied()
    {
        uint32_t n = 0;
        for (const ReplaySlot &s : R()->slots) n += s.snapshot != QK_MEMORY_NONE;
        return n;
    }
};

TEST_F(ReplayTest, StartUpBlockHasTheRingSizeAndAnEmptyState)
{
    ReplayInit(0x20000);
    EXPECT_EQ(R()->ringSize, 130796u);
    EXPECT_EQ(R()->empty, 1u);
    EXPECT_EQ(R()->wrapEnd, 130796u);
    EXPECT_EQ(R()->lastSnapshotTime, -1);
    EXPECT_EQ(Occupied(), 0u);
}

TEST_F(ReplayTest, MixedRecordsNeverStraddleTheRingEndAndReadBackInOrder)
{
    ReplayInit(REPLAY_HEADER_BYTES + 100);
    // Records of 4 and 12 bytes in turn: six pairs fill 96 bytes, the next
    // 12-byte record does not fit and starts at 0, the 4-byte one follows it.
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < 14; i++) {
        std::vector<uint8_t> rec(i % 2 ? 12 : 4);
        for (size_t k = 0; k < rec.size(); k++) rec[k] = uint8_t(i * 16 + k);
        records.push_back(rec);
    }
    for (uint32_t i = 0; i < 12; i++) ReplayWrite(records[i].data(), uint32_t(records[i].size()));
    EXPECT_EQ(R()->writeOffset, 96u);
    EXPECT_EQ(R()->wrapEnd, 100u);
    ReplayWrite(records[13].data(), 12);
    EXPECT_EQ(R()->wrapEnd, 96u);
    EXPECT_EQ(R()->writeOffset, 12u);
    ReplayWrite(records[12].data(), 4);
    EXPECT_EQ(R()->writeOffset, 16u);

    // From record 6 (offset 48) the reader meets every record in order,
    // following the writer's wrap.
    R()->readOffset = 48;
    gReplayState = REPLAY_PLAYBACK;
    uint8_t buf[12];
    for (uint32_t i : {6u, 7u, 8u, 9u, 10u, 11u, 13u, 12u}) {
        uint32_t size = uint32_t(records[i].size());
        ReplayRead(buf, size);
        EXPECT_EQ(std::memcmp(buf, records[i].data(), size), 0) << i;
    }
    EXPECT_EQ(gReplayState & REPLAY_END_REACHED, 0u);
    EXPECT_EQ(ReplayReadControl(), 0x200000u);
    EXPECT_NE(gReplayState & REPLAY_END_REACHED, 0u);
    EXPECT_EQ(gReplayState & REPLAY_READ_PAST_END, 0u);
    EXPECT_EQ(ReplayReadControl(), 0x200000u);
    EXPECT_NE(gReplayState & REPLAY_READ_PAST_END, 0u);
}

TEST_F(ReplayTest, AFullRingKeepsOnlySnapshotsWhoseWordsSurvive)
{
    // One car writes 4 bytes a tick: 250 ticks (10 s) are 1000 bytes, so a
    // 2400-byte ring holds just over two snapshots' worth.
    ReplayInit(REPLAY_HEADER_BYTES + 2400);
    MakeCars(1);
    RecordTicks(250 * 6);
    ReplayBuffer *r = R();
    uint32_t newest = (r->nextSlot + REPLAY_SLOTS - 1) % REPLAY_SLOTS;
    for (uint32_t k = 0; k < REPLAY_SLOTS; k++) {
        uint32_t i = (r->oldestSlot + k) % REPLAY_SLOTS;
        const ReplaySlot &s = r->slots[i];
        if (s.snapshot == QK_MEMORY_NONE) continue;
        if (i == newest) continue;
        // The words after every kept snapshot up to the write position are
        // still there: the ring distance from it to the write offset is less
        // than the data the ring holds.
        uint32_t distance = r->writeOffset >= s.ringOffset ? r->writeOffset - s.ringOffset
                                                           : r->wrapEnd - s.ringOffset + r->writeOffset;
        EXPECT_LE(distance, r->ringSize) << i;
        EXPECT_EQ(int32_t(r->endTime - s.time) >= 0, true);
    }
    EXPECT_GE(Occupied(), 2u);
    EXPECT_LE(Occupied(), 3u);
    // Playing back from the oldest kept snapshot reaches the recorded hashes.
    std::vector<uint32_t> recorded = Hashes();
    uint32_t end = ReplayEndTime();
    ReplayStartPlayback(ReplayFirstTime());
    PlayTo(end);
    EXPECT_EQ(Hashes(), recorded);
}

TEST_F(ReplayTest, ASnapshotAtRingOffsetZeroIsFreedWhenTheWrapOverwritesIt)
{
    ReplayInit(REPLAY_HEADER_BYTES + 1200);
    MakeCars(1);
    RecordTicks(1);  // snapshot 0 at ring offset 0
    ASSERT_EQ(R()->slots[0].ringOffset, 0u);
    RecordTicks(260);  // snapshot 1 at 10 s; the ring wraps at 1200 bytes
    RecordTicks(50);
    EXPECT_EQ(R()->slots[0].snapshot, QK_MEMORY_NONE);
    EXPECT_EQ(R()->oldestSlot, 1u);
}

TEST_F(ReplayTest, SnapshotChoiceTable)
{
    ReplayInit(0x20000);
    MakeCars(1);
    RecordTicks(250 * 3 + 10);  // snapshots at 0, 10 s, 20 s, 30 s
    uint32_t t0 = R()->slots[0].time;
    ASSERT_EQ(Occupied(), 4u);
    struct Case {
        uint32_t t;
        int32_t slot;
    } cases[] = {
        {t0 - 1, 0},           // before every snapshot: the oldest
        {t0, 0},               {t0 + 9999, 0}, {t0 + 10000, 1}, {t0 + 25000, 2},
        {t0 + 30000, 3},       {t0 + 999999, 3},  // past the end: as the end
    };
    for (const Case &c : cases) EXPECT_EQ(ReplayChooseSnapshot(c.t), c.slot) << c.t - t0;
    EXPECT_EQ(ReplayClampTime(t0 - 5), t0);
    EXPECT_EQ(ReplayClampTime(t0 + 100), t0 + 100);
    EXPECT_EQ(ReplayClampTime(t0 + 999999), ReplayEndTime());
}

TEST_F(ReplayTest, SeeksBackwardAndForwardReachTheRecordedState)
{
    ReplayInit(0x20000);
    MakeCars(3);
    RecordTicks(250 * 3);
    std::vector<uint32_t> recorded = Hashes();
    uint32_t first = ReplayFirstTime(), end = ReplayEndTime();

    ReplayStartPlayback(first);
    EXPECT_EQ(gGameWorld.clock.current, first);
    EXPECT_NE(gReplayState & REPLAY_PLAYBACK, 0u);
    EXPECT_EQ(gReplayState & REPLAY_SEEKING, 0u);

    // From the snapshot's own time a restart is as short: the seek declines.
    EXPECT_EQ(ReplaySeekPlayback(first + 2000), 0u);
    ReplayStartPlayback(first + 2000);
    EXPECT_EQ(gGameWorld.clock.current, first + 2000);
    // A forward seek with no newer snapshot on the way is served in place.
    EXPECT_EQ(ReplaySeekPlayback(first + 4000), 1u);
    EXPECT_EQ(gGameWorld.clock.current, first + 4000);
    // A forward seek past a newer snapshot asks for a restart from it.
    EXPECT_EQ(ReplaySeekPlayback(first + 21000), 0u);
    ReplayStartPlayback(first + 21000);
    EXPECT_EQ(gGameWorld.clock.current, first + 21000);
    // A backward seek lands on the snapshot at or before the target.
    EXPECT_EQ(ReplaySeekPlayback(first + 15000), 0u);
    ReplayStartPlayback(first + 15000);
    EXPECT_EQ(gGameWorld.clock.current, first + 10000);
    PlayTo(end);
    EXPECT_EQ(Hashes(), recorded);
}

TEST_F(ReplayTest, PlaybackPausesAtTheEndWithRateZero)
{
    ReplayInit(0x20000);
    MakeCars(1);
    RecordTicks(100);
    uint32_t end = ReplayEndTime();
    gGameWorld.clock.rate = 2.0f;
    ReplayStartPlayback(ReplayFirstTime());
    PlayTo(end);
    EXPECT_NE(gReplayState & REPLAY_PAUSED_AT_END, 0u);
    EXPECT_EQ(gGameWorld.clock.rate, 0.0f);
    EXPECT_EQ(gReplaySavedRate, 2.0f);
    EXPECT_EQ(gReplayState & REPLAY_END_REACHED, 0u);

    gReplayPauseAtEnd = 0;
    ReplayCheckEnd();
    EXPECT_NE(gReplayState & REPLAY_END_REACHED, 0u);
    EXPECT_EQ(gReplayState & REPLAY_PAUSED_AT_END, 0u);
    EXPECT_EQ(ReplayIsRecording(), 1u);  // recording resumes once playback ended
}

class ReplayFileTest : public ReplayTest {
protected:
    std::vector<uint8_t> BuildBlock()
    {
        QKMemoryHandle h = ReplayBuildFile();
        EXPECT_NE(h, QK_MEMORY_NONE);
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        std::vector<uint8_t> out(p, p + QKMemoryGetSize(h));
        QKMemoryFree(h);
        return out;
    }
    static uint32_t U32(const std::vector<uint8_t> &b, size_t at)
    {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    static void Put(std::vector<uint8_t> &b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
    }
    void RoundTrip(uint32_t ringBytes, uint32_t ticks)
    {
        ReplayInit(REPLAY_HEADER_BYTES + ringBytes);
        MakeCars(2);
        RecordTicks(ticks);
        std::vector<uint32_t> recorded = Hashes();
        uint32_t first = ReplayFirstTime(), end = ReplayEndTime();
        std::vector<uint8_t> block = BuildBlock();
        uint32_t n = U32(block, 72);
        EXPECT_EQ(n, Occupied());

        // Install into a fresh buffer and play it through.
        ReplayShutdown();
        ReplayInit(REPLAY_HEADER_BYTES + ringBytes);
        EXPECT_EQ(ReplayLoadBlock(block.data(), uint32_t(block.size())), first);
        EXPECT_EQ(ReplayEndTime(), end);
        ReplayStartPlayback(first);
        PlayTo(end);
        EXPECT_EQ(Hashes(), recorded);
    }
};

TEST_F(ReplayFileTest, BlockLayoutAndRoundTripUnwrapped)
{
    ReplayInit(0x20000);
    MakeCars(2);
    RecordTicks(300);
    std::vector<uint8_t> block = BuildBlock();
    EXPECT_STREQ(reinterpret_cast<const char *>(block.data()), "Tracks\\Texas");
    EXPECT_EQ(U32(block, 72), 2u);                 // snapshots at 0 and 10 s
    EXPECT_EQ(U32(block, 76), 300u * 2 * 4);       // two words a tick
    EXPECT_EQ(U32(block, 84), ReplayEndTime());
    EXPECT_EQ(U32(block, 88), R()->slots[0].time);  // first entry: time
    EXPECT_EQ(U32(block, 92), 0u);                  // its ring offset
    EXPECT_EQ(U32(block, 96), 88u + 32);            // data after both entries
    EXPECT_EQ(U32(block, 104 + 4), 250u * 2 * 4);   // second entry's ring offset
    EXPECT_EQ(U32(block, 80), block.size() - 300u * 2 * 4);
    ReplayShutdown();
    RoundTrip(0x20000, 300);
}

TEST_F(ReplayFileTest, RoundTripWrappedRing) { RoundTrip(5000, 1200); }

TEST_F(ReplayFileTest, RoundTripWithAllTwentySlotsFull) { RoundTrip(0x20000, 250 * 21 + 5); }

TEST_F(ReplayFileTest, DamagedBlocksAreRefusedAndChangeNothing)
{
    ReplayInit(0x20000);
    MakeCars(1);
    RecordTicks(300);
    std::vector<uint8_t> good = BuildBlock();
    uint32_t n = U32(good, 72);
    ASSERT_EQ(n, 2u);
    uint32_t snapOffset = U32(good, 96), snapSize = U32(good, 100);

    struct Damage {
        const char *name;
        void (*apply)(std::vector<uint8_t> &, uint32_t, uint32_t);
    } cases[] = {
        {"short", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { b.resize(80); }},
        {"folder without NUL", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { std::memset(b.data(), 'a', 64); }},
        {"absolute folder", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { std::memcpy(b.data(), "\\etc", 5); }},
        {"folder with ..", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { std::memcpy(b.data(), "a\\..\\..\\x", 10); }},
        {"count 0", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 72, 0); }},
        {"count 21", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 72, 21); }},
        {"ring past the end", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 76, U32(b, 76) + 1); }},
        {"ring over the ring size", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 76, 0x20000); }},
        {"ring offset past the end", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 80, uint32_t(b.size())); }},
        {"snapshot data past the end",
         [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 100, uint32_t(b.size())); }},
        {"snapshot offset into the entries", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 96, 8); }},
        {"snapshot stream damaged",
         [](std::vector<uint8_t> &b, uint32_t off, uint32_t size) { std::memset(b.data() + off, 0xff, size); }},
        {"times out of order", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 104, U32(b, 88) - 40); }},
        {"ring offsets out of order", [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 92, 400); Put(b, 108, 4); }},
        {"ring offset past the ring data",
         [](std::vector<uint8_t> &b, uint32_t, uint32_t) { Put(b, 108, U32(b, 76) + 4); }},
    };
    ReplayBuffer before;
    std::memcpy(&before, R(), sizeof(before));
    std::vector<uint8_t> ringBefore(reinterpret_cast<uint8_t *>(R()) + REPLAY_HEADER_BYTES,
                                    reinterpret_cast<uint8_t *>(R()) + REPLAY_HEADER_BYTES + 4000);
    std::vector<uint32_t> hashes = Hashes();
    for (const Damage &d : cases) {
        std::vector<uint8_t> bad = good;
        d.apply(bad, snapOffset, snapSize);
        ShellStubClearLog();
        EXPECT_EQ(ReplayLoadBlock(bad.data(), uint32_t(bad.size())), REPLAY_REFUSED) << d.name;
        EXPECT_EQ(std::memcmp(&before, R(), sizeof(before)), 0) << d.name;
        EXPECT_EQ(std::memcmp(ringBefore.data(), reinterpret_cast<uint8_t *>(R()) + REPLAY_HEADER_BYTES, 4000), 0)
            << d.name;
        EXPECT_TRUE(ShellStubLog().empty()) << d.name << ": " << ShellStubLog().front();
        EXPECT_EQ(Hashes(), hashes) << d.name;
    }
    EXPECT_NE(ReplayLoadBlock(good.data(), uint32_t(good.size())), REPLAY_REFUSED);
}

TEST_F(ReplayFileTest, ABlockOfAnotherTrackLoadsThatTrackFirst)
{
    // A data root with the track's data, texture set and skies but no mesh
    // parts: the geometry load opens the set and reads the sky, and nothing
    // streams.
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / "replay_other_track";
    fs::remove_all(root);
    const fs::path data = QK_TEST_DATA_DIR;
    for (const char *part : {"Tracks/Texas/8_16", "Skys/P"}) {
        fs::create_directories(root / part);
        fs::copy(data / part, root / part, fs::copy_options::recursive);
    }
    for (const fs::directory_entry &e : fs::directory_iterator(data / "Tracks/Texas"))
        if (e.is_regular_file()) fs::copy_file(e.path(), root / "Tracks/Texas" / e.path().filename());
    std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", root.c_str());
    QKFileInitDataRoots(&mPc);
    QKTexFileInit();

    ReplayInit(0x20000);
    MakeCars(1);
    RecordTicks(20);
    std::vector<uint8_t> block = BuildBlock();
    std::strcpy(gTrackGeomFolder, "Tracks\\Other");
    gMainCarResourcesHeld = 0;
    ShellStubClearLog();
    EXPECT_NE(ReplayLoadBlock(block.data(), uint32_t(block.size())), REPLAY_REFUSED);
    // The game world is emptied (main keeps its car resources) before the track loads.
    EXPECT_EQ(gMainCarResourcesHeld, 1u);
    EXPECT_EQ(gActiveCount, 0);
    EXPECT_STREQ(gTrackGeomFolder, "Tracks\\Texas");
    EXPECT_EQ(gTrackGeomLoaded, 1u);
    EXPECT_NE(std::string(gTrackDataName).find("Texas0.btd"), std::string::npos) << gTrackDataName;
    ShellStubClearLog();
    EXPECT_NE(ReplayLoadBlock(block.data(), uint32_t(block.size())), REPLAY_REFUSED);
    EXPECT_TRUE(ShellStubLog().empty());
    TrackGeometryUnload();
    fs::remove_all(root);
}

TEST_F(ReplayFileTest, FilesRoundTripThroughTheUserDataFolder)
{
    ReplayInit(0x20000);
    MakeCars(2);
    RecordTicks(60);
    EXPECT_EQ(ReplaySaveFile("demo.rpl"), 1);
    std::vector<uint8_t> block = BuildBlock();
    ReplayShutdown();
    ReplayInit(0x20000);
    EXPECT_EQ(ReplayLoadFile("demo.rpl"), 1);
    EXPECT_EQ(BuildBlock(), block);
    EXPECT_EQ(ReplaySaveFile("..\\escape"), 0);
    EXPECT_EQ(ReplayLoadFile("missing.rpl"), 0);
}

TEST_F(ReplayFileTest, ATrackFolderOfSixtyFourCharactersMakesNoFile)
{
    ReplayInit(0x20000);
    std::memset(gTrackGeomFolder, 'x', 63);
    gTrackGeomFolder[63] = 0;
    QKMemoryHandle ok = ReplayBuildFile();
    EXPECT_NE(ok, QK_MEMORY_NONE);
    QKMemoryFree(ok);
    std::memset(gTrackGeomFolder, 'x', 64);  // no terminator inside the field
    EXPECT_EQ(ReplayBuildFile(), QK_MEMORY_NONE);
}

}  // namespace
