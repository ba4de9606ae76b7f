// Player profiles: file names, the chunked file written and read back at the
// offsets of its layout, chunks of every version, damaged files refused by
// field with the profile kept, the list's limits, failed saves that change
// nothing, and a saved session that resumes the world it saved.
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/view/Speech.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/race/RunningOrder.h"
#include "game/track/TrackStubs.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/frontend/Masterclass.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/NameEntry.h"
#include "game/frontend/Rewards.h"
#include "game/view/Camera.h"
#include "tests/game/FileBytes.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FakeClock.h"
#include "tests/support/WritesFail.h"
#include "tools/datagen/ProfileWriter.h"
#include "tools/datagen/SeasonWriter.h"

#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

// A stand-in car at the head of the running order with laps driven.
void LeadWith(QKObjectHandle car, int32_t laps)
{
    CarStubAdd(car, QKVector{0.0f, 0.0f, 0.0f, 0.0f});
    CarGetRecord(car)->raceDistance = float(laps);
    RunningOrderAdd(car, 1);
}


namespace fs = std::filesystem;

ProfileFileRecord Record(const std::string &name)
{
    ProfileFileRecord r;
    r.name = name;
    r.driverName = name + " D";
    r.teamName = "Team " + name;
    r.fourthName = "Fourth";
    r.unlock[0] = 0x5, r.unlock[2] = 0x80000000u;
    r.racesStarted = 12, r.racesFinished = 10, r.poles = 3, r.wins = 2;
    r.bestGrid = 1, r.bestFinish = 2;
    r.tutorial[0] = 9, r.tutorial[1] = 8, r.tutorial[2] = 7, r.tutorial[3] = 6;
    r.marks = 0x3, r.seasonEvent = 4;
    r.raceLap = 17, r.raceLaps = 40;
    return r;
}

std::vector<uint32_t> Ids(uint32_t n)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; i++) ids.push_back((i * 7) % 32);   // distinct, not in order
    return ids;
}

Bytes DemoFile(const std::string &name, uint32_t tracks)
{
    return ProfileWriteFile(ProfileDemo(Record(name), Ids(tracks))).bytes;
}

// Load overloads for both shapes of a class's load operation: the one that
// fits the engine's pointer type is taken, the other stays unused.
struct Linked {
    uint32_t tag;
    QKObjectHandle other;
    uint32_t counter;
};
Linked *Data(QKGameObject *o) { return reinterpret_cast<Linked *>(o->data); }
uint32_t SaveLinked(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, sizeof(Linked));
    return sizeof(Linked);
}
[[maybe_unused]] void LoadLinked(QKGameObject *o, const uint8_t *in)
{
    std::memcpy(o->data, in, sizeof(Linked));
    Data(o)->other = QKGameObjectRemapHandle(Data(o)->other);
}
[[maybe_unused]] void LoadLinked(QKGameObject *o, const uint8_t *in, uint32_t size)
{
    ASSERT_EQ(size, sizeof(Linked));
    LoadLinked(o, in);
}
uint32_t gSessionBlock = 0;

class PlayerProfileTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        char base[] = "/tmp/qkprofile.XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        mHome = base;
        const char *old = std::getenv("XDG_DATA_HOME");
        mOldHome = old ? old : "";
        setenv("XDG_DATA_HOME", base, 1);
        mOldTitle = gQKSysPCConfig.title;
        gQKSysPCConfig.title = "Profile Test";
        mPlayers = mHome + "/Profile Test/Players";
        fs::create_directories(mPlayers);

        LanguageLoad();
        Bytes season = SeasonBuildDemo('A').bytes;
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(season.size()), 0);
        std::memcpy(QKMemoryGetPointer(handle), season.data(), season.size());
        char error[256];
        ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\2002_A.bsd", SeasonDemoTextureCount(), error, sizeof(error)))
            << error;
        gCurrentTrackRecord = SeasonTrack(0);
        gProfileCount = 0;
        gProfileOnDisk = 0;
        gProfileError = 0;
        gSeasonMode = 0;
        PlayerProfileReset();
        PlayerProfileLoad(0);
        FrontEndStubClear();
    }
    void TearDown() override
    {
        SeasonFreeBlock();
        LanguageFree();
        gCurrentTrackRecord = nullptr;
        chmod(mPlayers.c_str(), 0755);
        fs::remove_all(mHome);
        if (mOldHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", mOldHome.c_str(), 1);
        gQKSysPCConfig.title = mOldTitle;
        GameDataRoot::TearDown();
    }

    std::string PathOf(const std::string &name) const { return mPlayers + "/" + name; }
    void Put(const std::string &name, const Bytes &bytes) const
    {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes Get(const std::string &name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Folder() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(mPlayers)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Index of a listed file name, -1 when it is not listed.
    int Listed(const char *file) const
    {
        for (uint32_t i = 0; i < gProfileCount; i++)
            if (std::strcmp(gProfileFiles[i], file) == 0) return int(i);
        return -1;
    }
    std::string SaveNew(const char *name, uint32_t kind = 0)
    {
        PlayerProfileLoad(0);
        std::snprintf(gProfile.record.name, sizeof(gProfile.record.name), "%s", name);
        EXPECT_EQ(PlayerProfileSave(kind), 1u);
        return gProfileFileName;
    }

    std::string mHome, mOldHome, mPlayers;
    const char *mOldTitle = nullptr;
};

// ---- names

TEST(PlayerProfileNames, RunsOfOtherCharactersBecomeOneUnderscore)
{
    const std::string longest(47, 'a');
    struct Case {
        std::string name, file;
    } cases[] = {
        {"!!!", "NoName.bpd"},
        {"", "NoName.bpd"},
        {"Al  Bo!", "Al_Bo_.bpd"},
        {"Guest", "Guest.bpd"},
        {"_x__y_", "_x_y_.bpd"},
        {"Jos\xe9 M\xfcller", "Jos_M_ller.bpd"},
        {"\xc0\xc1\xff", "NoName.bpd"},
        {longest, longest + ".bpd"},
    };
    for (const Case &c : cases) {
        char out[52];
        ASSERT_EQ(PlayerProfileMakeFileName(c.name.c_str(), out, sizeof(out)), 1u) << c.name;
        EXPECT_EQ(std::string(out), c.file) << c.name;
    }
    char out[52];
    EXPECT_EQ(std::strlen((longest + ".bpd").c_str()), 51u);
    EXPECT_EQ(PlayerProfileMakeFileName(std::string(48, 'a').c_str(), out, sizeof(out)), 0u);
}

// ---- saving new profiles

TEST_F(PlayerProfileTest, NewProfileWritesItsEmptySavedSessionsAndIsListed)
{
    EXPECT_EQ(SaveNew("Al  Bo!"), "Al_Bo_.bpd");
    EXPECT_EQ(gProfileOnDisk, 1u);
    for (const char *companion : {"Al_Bo_.bpd.2", "Al_Bo_.bpd.4", "Al_Bo_.bpd.8"}) {
        Bytes b = Get(companion);
        ASSERT_EQ(b.size(), 158720u) << companion;
        EXPECT_EQ(std::count(b.begin(), b.end(), 0), 158720) << companion;
    }
    EXPECT_EQ(Folder(), (std::vector<std::string>{"Al_Bo_.bpd", "Al_Bo_.bpd.2", "Al_Bo_.bpd.4", "Al_Bo_.bpd.8"}));

    PlayerProfileScan(1);
    ASSERT_EQ(gProfileCount, 2u);
    EXPECT_STREQ(gProfileFiles[0], "Guest.bpd");
    EXPECT_STREQ(gProfileList[0].name, "Guest");
    EXPECT_STREQ(gProfileFiles[1], "Al_Bo_.bpd");
    EXPECT_STREQ(gProfileList[1].name, "Al  Bo!");
    EXPECT_EQ(gProfileNewest, 1u);
    EXPECT_EQ(PlayerProfileIsCurrent(1), 1u);
    EXPECT_EQ(PlayerProfileIsCurrent(0), 0u);
    EXPECT_EQ(PlayerProfileNameExists("Al  Bo!"), 1u);
    EXPECT_EQ(gProfileError, 183u);
    gProfileError = 0;
    EXPECT_EQ(PlayerProfileNameExists("Al  Bo"), 0u);
    EXPECT_EQ(gProfileError, 0u);

    // A different name with the same file name, in another letter case, is
    // taken; so is the guest's file name.
    for (const char *taken : {"al bo?", "Guest", "guest", "GUEST"}) {
        gProfileError = 0;
        PlayerProfileLoad(0);
        std::snprintf(gProfile.record.name, sizeof(gProfile.record.name), "%s", taken);
        EXPECT_EQ(PlayerProfileSave(0), 0u) << taken;
        EXPECT_EQ(gProfileError, 183u) << taken;
        EXPECT_EQ(gProfileOnDisk, 0u) << taken;
    }
    EXPECT_EQ(Folder().size(), 4u);

    ASSERT_EQ(PlayerProfileDelete(1), 1u);
    EXPECT_TRUE(Folder().empty());
    EXPECT_EQ(PlayerProfileDelete(0), 0u);
}

// ---- the round trip at the layout's offsets

TEST_F(PlayerProfileTest, ThirtyTwoTrackRecordsRoundTripAsThirtyEightChunks)
{
    const Bytes written = DemoFile("Al  Bo!", 32);
    ASSERT_EQ(written.size(), 16160u);
    Put("Al_Bo_.bpd", written);
    PlayerProfileScan(0);
    ASSERT_EQ(Listed("Al_Bo_.bpd"), 1);
    EXPECT_EQ(gProfileList[1].racesStarted, 12u);
    gRewardSpecialA = 1;
    ASSERT_EQ(PlayerProfileLoad(1), 1u);
    EXPECT_EQ(gProfileOnDisk, 1u);
    EXPECT_NE(gFrontEndProfileFlags & FRONTEND_PROFILE_LOADED, 0u);
    EXPECT_EQ(gRewardSpecialA, RewardIsUnlocked(10, 0));   // the rewards were applied

    // The blocks as the writer laid them out.
    EXPECT_STREQ(gProfile.record.name, "Al  Bo!");
    EXPECT_STREQ(gProfile.record.teamName, "Team Al  Bo!");
    EXPECT_EQ(gProfile.record.unlockBits[2], 0x80000000u);
    EXPECT_EQ(RewardIsUnlocked(31, 2), 1u);
    EXPECT_EQ(RewardIsUnlocked(1, 0), 0u);
    EXPECT_EQ(RewardIsUnlocked(2, 0), 1u);
    EXPECT_EQ(gProfile.record.wins, 2u);
    EXPECT_EQ(gProfile.record.tutorial[3], 6u);
    EXPECT_EQ(gProfile.record.marks, 0x3u);
    EXPECT_EQ(gProfile.record.raceLaps, 40u);
    EXPECT_EQ(gProfile.controlSettings[3], 0.125f);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gProfile.startRecord)[0], 0x81u);   // bit 0x2 cleared
    EXPECT_EQ(gProfile.startRecord[11], 0x100bu);
    EXPECT_EQ(gMenuOptions[63], 64u);
    EXPECT_EQ(gProfile.championship.entries[99].points, 3u * 99 + 7);
    EXPECT_EQ(gProfile.championship.results[31].statistic, 1031u);
    EXPECT_EQ(gProfile.bestLaps[31], 3031u);
    EXPECT_STREQ(gProfile.bestLapNames[31], "Holder 31");
    ASSERT_EQ(gTrackSetupCount, 32u);
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(gProfile.tracks[i].trackId, (i * 7) % 32);
        EXPECT_EQ(gProfile.tracks[i].raceSetup.v[43], float((i * 7) % 32) + 0.5f + 43.0f / 64.0f);
        EXPECT_EQ(gProfile.tracks[i].qualifySetup.v[0], float((i * 7) % 32));
    }
    EXPECT_EQ(PlayerProfileFindTrackRecord(7), &gProfile.tracks[1]);
    EXPECT_EQ(PlayerProfileFindTrackRecord(32), nullptr);

    ASSERT_EQ(PlayerProfileSave(0), 1u);
    EXPECT_EQ(Folder(), (std::vector<std::string>{"Al_Bo_.bpd"}));    // an existing profile: no companions made
    const Bytes saved = Get("Al_Bo_.bpd");
    ASSERT_EQ(saved.size(), 16160u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "2002");
    EXPECT_EQ(U32(saved, 4), 8u);
    EXPECT_EQ(U32(saved, 8), 38u);
    const uint32_t offsets[7] = {16, 288, 320, 384, 464, 2192, 3872};
    const uint16_t versions[6] = {6, 4, 16, 11, 1, 2};
    for (uint32_t type = 0; type < 6; type++) {
        EXPECT_EQ(U16(saved, offsets[type]), type);
        EXPECT_EQ(U16(saved, offsets[type] + 2), versions[type]);
        EXPECT_EQ(U32(saved, offsets[type] + 4), offsets[type + 1] - offsets[type]);
    }
    for (uint32_t k = 0; k < 32; k++) {
        const uint32_t at = 3872 + 384 * k;
        EXPECT_EQ(U16(saved, at), 6u);
        EXPECT_EQ(U16(saved, at + 2), 0u);
        EXPECT_EQ(U32(saved, at + 4), 384u);
        EXPECT_EQ(U32(saved, at + 16), (k * 7) % 32);
    }
    // Byte for byte the writer's file, but for the start record's cleared bit,
    // the reward picture ids and the options as the pages gathered them.
    Bytes expected = written;
    expected[336] = 0x81;
    std::memcpy(expected.data() + 32 + 228, gProfile.record.frontEnd, 4);
    std::memcpy(expected.data() + 400, gMenuOptions, 64);
    EXPECT_EQ(gMenuOptions[4], 5u) << "a byte no option uses is kept";
    EXPECT_TRUE(saved == expected);
    // The list entry follows the saved record.
    EXPECT_EQ(gProfileList[1].racesStarted, 12u);
}

// The Masterclass medal bytes (bronze, silver, gold) are bytes 224 to 226
// of the first block: a profile's medals load with it, and a medal won is
// in the file the next save writes.
TEST_F(PlayerProfileTest, MasterclassMedalsLoadAndSaveWithTheFirstBlock)
{
    ProfileFileRecord r = Record("Medals");
    r.tutorial[0] = 0x07, r.tutorial[1] = 0x03, r.tutorial[2] = 0x01, r.tutorial[3] = 0x00;
    Put("Medals.bpd", ProfileWriteFile(ProfileDemo(r, Ids(1))).bytes);
    PlayerProfileScan(0);
    ASSERT_EQ(Listed("Medals.bpd"), 1);
    ASSERT_EQ(PlayerProfileLoad(1), 1u);
    EXPECT_EQ(gMasterclassMedals[0], 0x07);
    EXPECT_EQ(gMasterclassMedals[1], 0x03);
    EXPECT_EQ(gMasterclassMedals[2], 0x01);

    gProfileChanged = 0;
    MasterclassAwardMedal(5, 0);   // a gold in lesson 5
    EXPECT_EQ(gProfileChanged, 1u);
    ASSERT_EQ(PlayerProfileSave(0), 1u);
    const Bytes saved = Get("Medals.bpd");
    ASSERT_GE(saved.size(), 32u + 248u);
    const uint32_t at = 16 + 16 + 224;   // the file header, the first chunk's header
    EXPECT_EQ(saved[at + 0], 0x27);
    EXPECT_EQ(saved[at + 1], 0x23);
    EXPECT_EQ(saved[at + 2], 0x21);
    EXPECT_EQ(saved[at + 3], 0x00);

    // The guest starts without medals.
    PlayerProfileLoad(0);
    EXPECT_EQ(gMasterclassMedals[0] | gMasterclassMedals[1] | gMasterclassMedals[2], 0);
}

// ---- chunk versions, applied one by one

TEST_F(PlayerProfileTest, OlderChunksLoadTheirDefaults)
{
    const Bytes record = ProfileRecordBytes(Record("Ver"));
    const PlayerProfileBlocks before = gProfile;

    PlayerProfileLoadChunk(record.data(), 0, 6, 248);
    EXPECT_STREQ(gProfile.record.name, "Ver");
    EXPECT_EQ(gProfile.record.tutorial[0], 9u);
    PlayerProfileLoadChunk(record.data(), 0, 5, 248);
    EXPECT_STREQ(gProfile.record.driverName, "Ver D");
    EXPECT_EQ(gProfile.record.tutorial[0] | gProfile.record.tutorial[1] | gProfile.record.tutorial[2] |
                  gProfile.record.tutorial[3],
              0u);
    EXPECT_EQ(gProfile.record.wins, 2u);   // the rest is the chunk's
    gRewardSpecialA = 1 - RewardIsUnlocked(10, 0);
    PlayerProfileLoadChunk(record.data(), 0, 4, 248);
    EXPECT_EQ(gRewardSpecialA, RewardIsUnlocked(10, 0));   // the rewards were applied
    EXPECT_STREQ(gProfile.record.name, "Guest");
    EXPECT_STREQ(gProfile.record.fourthName, "Guest");
    EXPECT_EQ(gProfile.record.frontEnd[0], 65535u);
    EXPECT_EQ(gProfile.record.wins, 0u);

    const Bytes controls = ProfileDemoBlock(1);
    PlayerProfileLoadChunk(controls.data(), 1, 4, 16);
    EXPECT_EQ(gProfile.controlSettings[0], 1.5f);
    PlayerProfileLoadChunk(controls.data(), 1, 3, 16);
    EXPECT_EQ(gProfile.controlSettings[0], 2.0f);
    EXPECT_EQ(gProfile.controlSettings[1], 0.0f);
    EXPECT_EQ(gProfile.controlSettings[2], 0.5f);
    EXPECT_EQ(gProfile.controlSettings[3], 0.7f);

    const Bytes start = ProfileDemoBlock(2);
    PlayerProfileLoadChunk(start.data(), 2, 16, 48);
    EXPECT_EQ(gProfile.startRecord[0], 0x81u);
    EXPECT_EQ(gProfile.startRecord[1], 0x1001u);
    PlayerProfileLoadChunk(start.data(), 2, 15, 48);
    // The template's: no assist, and the u16 at byte 6 names no season
    // livery (65535), so a car built from it wears its own.
    EXPECT_EQ(gProfile.startRecord[1], 0xffff0000u);

    const Bytes options = ProfileDemoBlock(3);
    PlayerProfileLoadChunk(options.data(), 3, 11, 64);
    EXPECT_EQ(gMenuOptions[0], 1u);
    EXPECT_EQ(gProfile.menuOptions[63], 64u);
    PlayerProfileLoadChunk(options.data(), 3, 10, 64);
    EXPECT_EQ(gMenuOptions[0], 0u);

    // Type 4 version 0 clears the season and practice marks instead of
    // loading the championship.
    const Bytes championship = ProfileDemoBlock(4);
    gProfile.record.marks = 0xf;
    PlayerProfileLoadChunk(championship.data(), 4, 0, 1712);
    EXPECT_EQ(gProfile.record.marks, 0xcu);
    EXPECT_EQ(gProfile.championship.entries[0].bestFinish, before.championship.entries[0].bestFinish);
    PlayerProfileLoadChunk(championship.data(), 4, 1, 1712);
    EXPECT_EQ(gProfile.championship.entries[0].bestFinish, 40u);
    EXPECT_EQ(gProfile.record.marks, 0xcu);

    // Type 5 before version 2: every lap none but the season's, whose
    // default lap and holder come from its track record.
    const Bytes laps = ProfileDemoBlock(5);
    PlayerProfileLoadChunk(laps.data(), 5, 2, 1664);
    EXPECT_EQ(gProfile.bestLaps[0], 3000u);
    PlayerProfileLoadChunk(laps.data(), 5, 1, 1664);
    const SeasonTrackRecord *texas = SeasonTrack(0), *varnholm = SeasonTrack(1);
    ASSERT_NE(texas, nullptr);
    ASSERT_NE(varnholm, nullptr);
    for (uint32_t id = 0; id < 32; id++) {
        if (id == texas->trackId || id == varnholm->trackId) continue;
        EXPECT_EQ(gProfile.bestLaps[id], 65535u) << id;
        EXPECT_STREQ(gProfile.bestLapNames[id], "") << id;
    }
    EXPECT_EQ(gProfile.bestLaps[texas->trackId], 2512u);
    EXPECT_EQ(gProfile.bestLaps[varnholm->trackId], 2432u);
    EXPECT_STREQ(gProfile.bestLapNames[texas->trackId], SeasonText(SeasonTrackLapRecordHolder(texas)->texts[0]));

    const float setup[44] = {1.0f};
    const Bytes track = ProfileTrackBytes(9, setup, setup);
    const uint32_t count = gTrackSetupCount;
    PlayerProfileLoadChunk(track.data(), 6, 0, 356);
    ASSERT_EQ(gTrackSetupCount, count + 1);
    EXPECT_EQ(gProfile.tracks[count].trackId, 9u);
    EXPECT_EQ(gProfile.tracks[count].raceSetup.v[0], 1.0f);

    // A chunk too small for what it copies is left alone.
    const Bytes other(1712, 0xee);
    PlayerProfileLoadChunk(other.data(), 4, 2, 1711);
    EXPECT_EQ(gProfile.championship.entries[0].bestFinish, 40u);

    const PlayerProfileBlocks mid = gProfile;
    PlayerProfileLoadChunk(record.data(), 9, 6, 248);
    PlayerProfileLoadChunk(record.data(), 0xffff, 0xffff, 248);
    EXPECT_EQ(std::memcmp(&mid, &gProfile, sizeof(gProfile)), 0);
    EXPECT_EQ(gTrackSetupCount, count + 1);
}

TEST_F(PlayerProfileTest, TheGuestHasOneTrackRecordPerSeasonTrackAndNoFile)
{
    gProfileOnDisk = 1;
    gFrontEndProfileFlags = FRONTEND_PROFILE_AWARD_PENDING | FRONTEND_PROFILE_STATS_CHANGED;
    std::memset(gProfile.record.unlockBits, 0xff, 12);
    ASSERT_EQ(PlayerProfileLoad(0), 1u);
    EXPECT_EQ(gProfileOnDisk, 0u);
    EXPECT_EQ(gFrontEndProfileFlags & 3u, 0u);
    EXPECT_EQ(gProfile.record.unlockBits[0], 0u);
    EXPECT_STREQ(gProfile.record.name, "Guest");
    EXPECT_STREQ(gProfile.record.teamName, "Guest");
    EXPECT_EQ(gProfile.record.frontEnd[0], 65535u);
    EXPECT_EQ(gProfile.controlSettings[0], 2.0f);
    EXPECT_EQ(gProfile.controlSettings[3], 0.7f);
    ASSERT_EQ(gTrackSetupCount, gSeason.trackCount);
    const SeasonTrackRecord *texas = SeasonTrack(0);
    EXPECT_EQ(gProfile.tracks[0].trackId, texas->trackId);
    EXPECT_EQ(std::memcmp(gProfile.tracks[0].raceSetup.v, texas->playerSetup, 176), 0);
    EXPECT_EQ(std::memcmp(gProfile.tracks[0].qualifySetup.v, texas->playerSetup, 176), 0);
    // A track id not yet held is appended from the current track record.
    ProfileTrackRecord *added = PlayerProfileFindTrackRecord(31);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(gTrackSetupCount, gSeason.trackCount + 1);
    EXPECT_EQ(added->trackId, 31u);
    EXPECT_EQ(std::memcmp(added->qualifySetup.v, texas->playerSetup, 176), 0);
    EXPECT_EQ(PlayerProfileIsCurrent(0), 0u);   // nothing listed yet
}

// ---- the options a profile starts with

int32_t &Option(uint32_t page, uint32_t item) { return gMenuPages[page].items[item].value; }

// Options the pages show before any profile is loaded, with their values
// there, and other values a player may have chosen.
struct OptionDefault {
    const char *what;
    uint32_t page, item, byte;
    int32_t shown, chosen;
};
const OptionDefault kDefaults[] = {
    {"gearbox automatic", 24, 1, 34, 1, 0},
    {"music volume", 21, 1, 41, 20, 7},
    {"single race opponents", 2, 5, 3, 12, 3},
    {"single race length", 2, 4, 2, 2, 0},
    {"quick race length", 16, 3, 48, 2, 4},   // restored after the sound and display steps
};

// The camera a player who never chose one has: "Chase3" (20), as every
// camera starts; and one chosen (in-car, 4).
const uint32_t kFreshCamera = 20, kChosenCamera = 4;

void ChooseOthers()
{
    for (const OptionDefault &d : kDefaults) Option(d.page, d.item) = d.chosen;
    gPreferredCameraMode = kChosenCamera;
}

TEST_F(PlayerProfileTest, TheGuestAndANewProfileStartWithTheOptionsTheirPagesShow)
{
    const std::function<void()> starts[] = {
        [] { PlayerProfileLoad(0); },
        [] { PlayerProfileLoad(0); },   // a second guest start after the first one's choices
        [] {
            std::snprintf(gNameEntryBuffer, sizeof(gNameEntryBuffer), "%s", "Cy");
            NameEntryMakeProfile();
        },
        [] {
            gNameEntryBuffer[0] = 0;    // an empty name makes the guest
            NameEntryMakeProfile();
        },
    };
    for (size_t i = 0; i < std::size(starts); i++) {
        ChooseOthers();
        starts[i]();
        for (const OptionDefault &d : kDefaults) {
            EXPECT_EQ(Option(d.page, d.item), d.shown) << "start " << i << ": " << d.what;
            EXPECT_EQ(gMenuOptions[d.byte], uint8_t(d.shown)) << "start " << i << ": " << d.what;
        }
        EXPECT_EQ(gPreferredCameraMode, kFreshCamera) << "start " << i;
        EXPECT_EQ(gMenuOptions[63], kFreshCamera) << "start " << i;
        EXPECT_EQ(gProfileOnDisk, 0u) << i;
    }
    EXPECT_STREQ(gProfile.record.name, "Guest");
    // Nothing was written for the guest or the unsaved new profile.
    EXPECT_TRUE(Folder().empty());

    // An options chunk older than the block's layout loads the same defaults.
    ChooseOthers();
    const Bytes old(64, 0);
    PlayerProfileLoadChunk(old.data(), 3, 10, 64);
    for (const OptionDefault &d : kDefaults) EXPECT_EQ(Option(d.page, d.item), d.shown) << d.what;
    EXPECT_EQ(gPreferredCameraMode, kFreshCamera);
    gProfileChosen = gProfileNamed = 0;
}

TEST_F(PlayerProfileTest, ANamedProfileKeepsItsOwnOptionsThroughASaveAndALoad)
{
    PlayerProfileLoad(0);
    std::snprintf(gProfile.record.name, sizeof(gProfile.record.name), "%s", "Dee");
    ChooseOthers();
    ASSERT_EQ(PlayerProfileSave(0), 1u);
    // The options chunk's data lies at 400: the header, chunks of 272, 32
    // and 64 bytes, then its own header.
    const Bytes file = Get("Dee.bpd");
    ASSERT_GT(file.size(), 464u);
    for (const OptionDefault &d : kDefaults)
        EXPECT_EQ(file[400 + d.byte], uint8_t(d.chosen)) << d.what;
    EXPECT_EQ(file[400 + 63], kChosenCamera);

    // The next run starts as the guest, then picks her.
    PlayerProfileReset();
    PlayerProfileLoad(0);
    ASSERT_EQ(Option(24, 1), 1);
    EXPECT_EQ(gPreferredCameraMode, kFreshCamera);
    PlayerProfileScan(0);
    const int n = Listed("Dee.bpd");
    ASSERT_GT(n, 0);
    ASSERT_EQ(PlayerProfileLoad(uint32_t(n)), 1u);
    for (const OptionDefault &d : kDefaults) {
        EXPECT_EQ(Option(d.page, d.item), d.chosen) << d.what;
        EXPECT_EQ(gProfile.menuOptions[d.byte], uint8_t(d.chosen)) << d.what;
    }
    EXPECT_EQ(gPreferredCameraMode, kChosenCamera);
    PlayerProfileLoad(0);
}

// ---- damaged files

TEST_F(PlayerProfileTest, DamagedFilesAreRefusedByFieldAndTheProfileKept)
{
    typedef std::function<void(Bytes *)> Damage;
    const Bytes good = DemoFile("Damaged", 3);
    // Chunk offsets of the demo file: 16, 288, 320, 384, 464, 2192, 3872, 4256, 4640; end 5024.
    auto chunks = [](std::vector<ProfileFileChunk> list, int64_t count = -1) {
        return [list, count](Bytes *b) {
            ProfileFile f;
            f.chunks = list;
            f.chunkCount = count;
            *b = ProfileWriteFile(f).bytes;
        };
    };
    const ProfileFileRecord record = Record("Damaged");
    const float setup[44] = {};
    auto track = [&](uint32_t id) { return ProfileFileChunk{6, 0, ProfileTrackBytes(id, setup, setup), 0}; };
    std::vector<ProfileFileChunk> manyTracks = {{0, 6, ProfileRecordBytes(record), 0}};
    for (uint32_t i = 0; i < 33; i++) manyTracks.push_back(track(i % 32));
    struct Case {
        const char *what;
        Damage damage;
        const char *field;
    } cases[] = {
        {"short", [](Bytes *b) { b->resize(10); }, "shorter than the 16-byte header"},
        {"season", [](Bytes *b) { (*b)[3] = '1'; }, "season text \"2001\""},
        {"version", [](Bytes *b) { Put32(b, 4, 7); }, "file version 7"},
        {"no chunks", [](Bytes *b) { Put32(b, 8, 0); }, "chunk count is 0"},
        {"too many chunks", [](Bytes *b) { Put32(b, 8, 1000); }, "chunk count 1000"},
        {"one chunk more", [](Bytes *b) { Put32(b, 8, 10); }, "chunk 9 header at 5024"},
        {"length below 16", [](Bytes *b) { Put32(b, 320 + 4, 8); }, "chunk 2 length 8 is below 16"},
        {"length not 16s", [](Bytes *b) { Put32(b, 320 + 4, 72); }, "chunk 2 length 72 is not a multiple of 16"},
        {"length past the end", [](Bytes *b) { Put32(b, 4640 + 4, 400); }, "chunk 8 length 400 runs past the end"},
        {"truncated", [](Bytes *b) { b->resize(4700); }, "chunk 8 length 384 runs past the end"},
        {"first chunk not 0", [](Bytes *b) { (*b)[16] = 1; }, "first chunk type 1"},
        {"record too short",
         chunks({{0, 6, Bytes(100, 'x'), 0}}), "chunk 0 (type 0 version 6) size 112 is below the 248"},
        {"championship too short",
         chunks({{0, 6, ProfileRecordBytes(record), 0}, {4, 1, Bytes(16, 0), 0}}),
         "chunk 1 (type 4 version 1) size 16 is below the 1712"},
        {"championship driver id 100",
         chunks({{0, 6, ProfileRecordBytes(record), 0}, {4, 1, [] {
                      Bytes b(1712, 0);
                      b[3 * 12] = 100;
                      return b;
                  }(), 0}}),
         "chunk 1 standings entry 3 driver id"},
        {"championship winner id 200",
         chunks({{0, 6, ProfileRecordBytes(record), 0}, {4, 1, [] {
                      Bytes b(1712, 0);
                      b[1200 + 5 * 16 + 9] = 200;
                      return b;
                  }(), 0}}),
         "chunk 1 race result 5 winner"},
        {"track too short",
         chunks({{0, 6, ProfileRecordBytes(record), 0}, {6, 0, Bytes(100, 0), 0}}), "chunk 1 (type 6 version 0)"},
        {"name unended", [](Bytes *b) { std::memset(b->data() + 32, 'n', 48); }, "chunk 0 player name has no terminator"},
        {"team unended", [](Bytes *b) { std::memset(b->data() + 32 + 96, 't', 48); }, "chunk 0 team name"},
        {"holder unended", [](Bytes *b) { std::memset(b->data() + 2208 + 128 + 5 * 48, 'h', 48); },
         "chunk 5 record-holder name 5 has no terminator"},
        {"33 tracks", chunks(manyTracks), "chunk 33 is track record 33, more than 32"},
        {"track id 32", chunks({{0, 6, ProfileRecordBytes(record), 0}, track(32)}), "chunk 1 track id 32 is not below 32"},
        {"track id twice", [](Bytes *b) { Put32(b, 4640 + 16, 7); }, "chunk 8 track id 7 appears twice"},
    };

    Put("Damaged.bpd", good);
    PlayerProfileScan(0);
    ASSERT_EQ(Listed("Damaged.bpd"), 1);
    ASSERT_EQ(PlayerProfileLoad(1), 1u);
    std::snprintf(gProfile.record.teamName, 48, "%s", "kept");
    const PlayerProfileBlocks before = gProfile;
    const uint32_t tracksBefore = gTrackSetupCount;
    ASSERT_EQ(tracksBefore, 3u);
    for (const Case &c : cases) {
        Bytes bad = good;
        c.damage(&bad);
        char error[300] = "";
        EXPECT_FALSE(PlayerProfileCheckFile(bad.data(), uint32_t(bad.size()), "Damaged.bpd", error, sizeof(error)))
            << c.what;
        EXPECT_NE(std::string(error).find("\"Damaged.bpd\""), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(std::string(error).find(c.field), std::string::npos) << c.what << ": " << error;

        Put("Damaged.bpd", bad);
        EXPECT_EQ(PlayerProfileLoad(1), 0u) << c.what;
        EXPECT_EQ(std::memcmp(&before, &gProfile, sizeof(gProfile)), 0) << c.what;
        EXPECT_EQ(gTrackSetupCount, tracksBefore) << c.what;
        EXPECT_EQ(gProfileIndex, 1u) << c.what;
        gProfileCount = 2;
    }
    // The scan leaves every one of them out.
    for (const Case &c : cases) {
        Bytes bad = good;
        c.damage(&bad);
        Put("Damaged.bpd", bad);
        PlayerProfileScan(0);
        EXPECT_EQ(gProfileCount, 1u) << c.what;
    }
    // A file that went since the scan gives the guest.
    Put("Damaged.bpd", good);
    PlayerProfileScan(0);
    ASSERT_EQ(gProfileCount, 2u);
    fs::remove(PathOf("Damaged.bpd"));
    EXPECT_EQ(PlayerProfileLoad(1), 0u);
    EXPECT_STREQ(gProfile.record.name, "Guest");
    EXPECT_EQ(gProfileIndex, 0u);
    EXPECT_EQ(PlayerProfileLoad(7), 0u);
}

// ---- the list

TEST_F(PlayerProfileTest, ScanSkipsForeignOldShortAndGuestFiles)
{
    Put("Zed.bpd", DemoFile("Zed", 1));
    Put("guest.bpd", DemoFile("guest", 1));
    Put("GUEST.BPD", DemoFile("GUEST", 1));
    Put("short.bpd", Bytes(200, 0));
    Put("notes.txt", DemoFile("notes", 1));
    Put(std::string(48, 'L') + ".bpd", DemoFile("long", 1));   // 52 characters
    Put(std::string(47, 'M') + ".bpd", DemoFile("M47", 1));    // 51: listed
    ProfileFile old = ProfileDemo(Record("Old"), {});
    old.chunks[0].version = 5;
    Put("Old.bpd", ProfileWriteFile(old).bytes);
    ProfileFile foreign = ProfileDemo(Record("Foreign"), {});
    foreign.season = "2003";
    Put("Foreign.bpd", ProfileWriteFile(foreign).bytes);
    fs::create_directories(PathOf("Folder.bpd"));
    Put("Upper.BPD", DemoFile("Upper", 0));

    PlayerProfileScan(1);
    EXPECT_EQ(gProfileCount, 4u);
    EXPECT_GT(Listed("Zed.bpd"), 0);
    EXPECT_GT(Listed("Upper.BPD"), 0);
    EXPECT_GT(Listed((std::string(47, 'M') + ".bpd").c_str()), 0);
    EXPECT_STREQ(gProfileFiles[0], "Guest.bpd");

    // The version-5 first chunk still loads, through the chunk loader, with
    // its tutorial state cleared.
    const Bytes oldBytes = Get("Old.bpd");
    char error[300];
    EXPECT_TRUE(PlayerProfileCheckFile(oldBytes.data(), uint32_t(oldBytes.size()), "Old.bpd", error, sizeof(error)));
    PlayerProfileLoadChunk(oldBytes.data() + 32, 0, 5, 256);
    EXPECT_STREQ(gProfile.record.name, "Old");
    EXPECT_EQ(gProfile.record.tutorial[0], 0u);
}

TEST_F(PlayerProfileTest, TheListHoldsThirtyTwoAndTheNewestByWriteTime)
{
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 40; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "P%02d.bpd", i);
        Put(name, DemoFile(std::string(name, 3), 0));
        fs::last_write_time(PathOf(name), now - std::chrono::hours(100 - i));
    }
    // The newest listed file; a newer one past the cap is not listed.
    fs::last_write_time(PathOf("P17.bpd"), now - std::chrono::hours(1));
    fs::last_write_time(PathOf("P35.bpd"), now);
    PlayerProfileScan(1);
    ASSERT_EQ(gProfileCount, 32u);
    EXPECT_STREQ(gProfileFiles[31], "P30.bpd");
    EXPECT_STREQ(gProfileList[31].name, "P30");
    EXPECT_EQ(gProfileNewest, 18u);
    EXPECT_STREQ(gProfileFiles[gProfileNewest], "P17.bpd");
    // Without the question the newest stays what it was.
    gProfileNewest = 3;
    PlayerProfileScan(0);
    EXPECT_EQ(gProfileNewest, 3u);
}

// ---- failed saves

TEST_F(PlayerProfileTest, AFailedSaveKeepsTheFilesAndTheProfile)
{
    QKGameObjectInit();
    QKGameObjectClearSaveLists();
    std::memset(&gGameWorld, 0, sizeof(gGameWorld));
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);

    SaveNew("Keeper");
    const Bytes profile = Get("Keeper.bpd");
    const std::vector<std::string> files = Folder();
    gRaceLaps = 25;
    LeadWith(3, 9);
    gSeasonMode = 1;
    gCurrentEvent = 0;
    const PlayerProfileBlocks before = gProfile;
    {
        WritesFail fail(mPlayers);
        EXPECT_EQ(PlayerProfileSave(4), 0u);
        EXPECT_EQ(PlayerProfileSave(0), 0u);
    }
    EXPECT_EQ(std::memcmp(&before, &gProfile, sizeof(gProfile)), 0);
    EXPECT_EQ(gProfile.record.marks, 0u);
    EXPECT_TRUE(Get("Keeper.bpd") == profile);
    EXPECT_EQ(Get("Keeper.bpd.4").size(), 158720u);
    EXPECT_EQ(Folder(), files);                 // no temporary files left

    // A new profile that cannot be written leaves nothing behind.
    PlayerProfileLoad(0);
    std::snprintf(gProfile.record.name, 48, "%s", "Second");
    {
        WritesFail fail(mPlayers);
        EXPECT_EQ(PlayerProfileSave(8), 0u);
    }
    EXPECT_EQ(gProfileOnDisk, 0u);
    EXPECT_STREQ(gProfileFileName, "Guest.bpd");
    EXPECT_EQ(Folder(), files);

    // Once writes work again, the season mark and the saved qualifying land.
    gProfileOnDisk = 0;
    ASSERT_EQ(PlayerProfileSave(4), 1u);
    const Bytes second = Get("Second.bpd");
    EXPECT_EQ(second[16 + 16 + 232], 0x5u);       // marks: season and qualifying
    EXPECT_EQ(U16(second, 16 + 16 + 236), 10u);   // the leader's lap + 1
    EXPECT_EQ(U16(second, 16 + 16 + 238), 25u);
    EXPECT_EQ(gProfile.record.marks, 0x5u);
    EXPECT_GT(Get("Second.bpd.4").size(), 640u);
    EXPECT_EQ(Get("Second.bpd.2").size(), 158720u);
    gSeasonMode = 0;
    RunningOrderReset();
    CarStubClear();
    gRaceLaps = -1;
}

// ---- saved sessions

class SavedSessionTest : public PlayerProfileTest {
protected:
    void SetUp() override
    {
        PlayerProfileTest::SetUp();
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        QKGameObjectClearSaveLists();
        std::memset(&gGameWorld, 0, sizeof(gGameWorld));
        QKGameObjectResetWorld(&gGameWorld);
        QKGameObjectSelectWorld(&gGameWorld);
        mClass = {};
        mClass.classId = QKCLASS_UNREGISTERED;
        mClass.save = SaveLinked;
        mClass.load = LoadLinked;
        mClass.period = 40;
        mClass.name = "StandIn";
        QKGameObjectClassRegister(&mClass);
        QKGameObjectRegisterBlock(&gSessionBlock, sizeof(gSessionBlock));
        // The session's track counts as loaded already, so the resume finds
        // nothing to load (the track modules are not started here).
        const char *folder = SeasonText(SeasonTrack(0)->texts[1]);
        std::snprintf(gTrackGeomFolder, sizeof gTrackGeomFolder, "%s", folder);
        gTrackGeomVariant = 0;
        gTrackGeomLoaded = gTrackGeomPrepared = 1;
        static TrackDataBlock sLoaded;
        gTrackDataBlock = &sLoaded;
        TrackDataFormName(gTrackDataName, sizeof gTrackDataName, folder, 0);
    }
    void TearDown() override
    {
        SpeechUnloadBank();  // a resumed session loads the pit-radio bank
        gTrackGeomLoaded = gTrackGeomPrepared = 0;
        gTrackGeomFolder[0] = 0;
        gTrackDataBlock = nullptr;
        gTrackDataName[0] = 0;
        QKGameObjectSelectWorld(&gGameWorld);
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&mClass);
        QKGameObjectClearSaveLists();
        if (gSavedSessionData != QK_MEMORY_NONE) QKMemoryFree(gSavedSessionData);
        gSavedSessionData = QK_MEMORY_NONE;
        PlayerProfileTest::TearDown();
    }
    QKGameObject *Make(uint32_t tag, uint32_t delay)
    {
        QKGameObject *o = QKGameObjectCreateDelayed(&mClass, 0, delay);
        *Data(o) = {tag, QK_NO_OBJECT, tag * 3};
        return o;
    }
    // Class, due offset, tag, linked object's tag of every object in order.
    std::vector<uint32_t> World()
    {
        std::vector<uint32_t> state;
        for (QKGameObject *o = gGameWorld.head; o; o = o->next) {
            state.insert(state.end(), {o->objectClass->classId, o->due - gGameWorld.clock.current, Data(o)->tag,
                                       Data(o)->counter});
            uint32_t linked = 0;
            for (QKGameObject *p = gGameWorld.head; p; p = p->next)
                if (p->handle == Data(o)->other) linked = Data(p)->tag;
            state.push_back(linked);
        }
        return state;
    }
    FakeClock mClock;
    QKGameObjectClass mClass;
};

TEST_F(SavedSessionTest, AWorldSavedAsQualifyingResumesAsItWas)
{
    gGameWorld.clock.time = gGameWorld.clock.current = 5000;
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObject *a = Make(11, 40);
    QKGameObject *b = Make(22, 120);
    Make(33, 700);
    Data(a)->other = b->handle;
    Data(b)->other = a->handle;
    gSessionBlock = 77;
    for (uint32_t i = 0; i < QUALIFY_RECORDS; i++) gQualifyTable[i] = {float(i + 1), 0.0f, 5, 4, 1, uint16_t(i)};
    const std::vector<uint32_t> world = World();
    ASSERT_EQ(world.size(), 15u);

    gRaceLaps = 30;
    LeadWith(5, 11);
    gChosenTrackRecord = 0;
    gTrackVariant = 0;
    SaveNew("Resumer", 4);
    const Bytes profile = Get("Resumer.bpd");
    EXPECT_EQ(profile[32 + 232], 0x4u);
    EXPECT_EQ(U16(profile, 32 + 236), 12u);
    EXPECT_EQ(U16(profile, 32 + 238), 30u);
    const Bytes companion = Get("Resumer.bpd.4");
    ASSERT_GT(companion.size(), 640u + 8u);
    EXPECT_EQ(U32(companion, 0), 0x3f800000u);  // record 0's speed A, 1.0
    EXPECT_EQ(U16(companion, 39 * 16 + 14), 39u);
    EXPECT_EQ(U32(companion, 640), 5000u);      // the snapshot's time
    EXPECT_EQ(U32(companion, 644), 3u);         // its objects
    EXPECT_EQ(U32(companion, 648), 77u);        // the registered block

    QKGameObjectDestroyAll();
    gSessionBlock = 0;
    std::memset(gQualifyTable, 0, sizeof(gQualifyTable));
    gFrontEndRequest = 0;
    gMenuMode = 0;
    gRaceObjectsCreated = 0;
    gHideHud = 1;
    gReplayState = 0;

    gSavedSessionData = PlayerProfileLoadCompanion(4);
    ASSERT_NE(gSavedSessionData, QK_MEMORY_NONE);
    ASSERT_EQ(PlayerResumeSavedSession(), 1u);
    EXPECT_EQ(World(), world);
    EXPECT_EQ(gSessionBlock, 77u);
    EXPECT_EQ(gQualifyTable[0].speedA, 1.0f);
    EXPECT_EQ(gQualifyTable[39].position, 39u);   // the saved 640 bytes: 40 records
    EXPECT_EQ(gQualifyTable[40].speedA, 0.0f);
    EXPECT_EQ(gSavedSessionData, QK_MEMORY_NONE);
    EXPECT_EQ(gLoadingDepth, 0u);
    EXPECT_EQ(gGameWorld.runDepth, 0u);
    EXPECT_EQ(gGameWorld.createDepth, 0u);
    EXPECT_EQ(gGameWorld.clock.time, gGameWorld.clock.current);
    EXPECT_EQ(gReplayRestoring, 0u);
    EXPECT_EQ(gReplayState & 1u, 1u);
    EXPECT_STREQ(SpeechBankName(), "Sound\\PitRadA");
    EXPECT_STREQ(gTrackName, SeasonText(SeasonTrack(0)->texts[1]));
    EXPECT_EQ(gFrontEndRequest, 4u);
    EXPECT_EQ(gMenuMode, 4u);
    EXPECT_EQ(gRaceObjectsCreated, 1u);
    EXPECT_EQ(gHideHud, 0u);
    gRaceLaps = -1;
    RunningOrderReset();
    CarStubClear();
}

TEST_F(SavedSessionTest, CompanionsTooShortOrMissingAreRefused)
{
    SaveNew("Short");
    EXPECT_EQ(PlayerProfileLoadCompanion(16), QK_MEMORY_NONE);           // no such file
    Put("Short.bpd.2", Bytes(639, 0));
    EXPECT_EQ(PlayerProfileLoadCompanion(2), QK_MEMORY_NONE);
    Put("Short.bpd.2", Bytes(647, 0));                                   // the header does not fit
    EXPECT_EQ(PlayerProfileLoadCompanion(2), QK_MEMORY_NONE);
    QKMemoryHandle empty = PlayerProfileLoadCompanion(8);                // a new profile's: no objects
    ASSERT_NE(empty, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(empty), 158720u);
    QKMemoryFree(empty);
    // Nothing loaded: nothing is resumed and nothing changes.
    gFrontEndRequest = 0;
    EXPECT_EQ(PlayerResumeSavedSession(), 0u);
    EXPECT_EQ(gFrontEndRequest, 0u);
}

// The saved session is written before the profile whose marks name it: when
// it cannot be written, the profile file keeps its old marks.
TEST_F(SavedSessionTest, ASavedSessionThatCannotBeWrittenLeavesTheProfileFile)
{
    static uint8_t sLarge[8000];
    QKGameObjectRegisterBlock(sLarge, sizeof(sLarge));
    SaveNew("Order");
    const Bytes profile = Get("Order.bpd");
    ASSERT_LT(profile.size(), 6000u);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 6000;    // room for the profile, not for the saved session
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    const uint32_t saved = PlayerProfileSave(8);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(saved, 0u);
    EXPECT_TRUE(Get("Order.bpd") == profile);
    EXPECT_EQ(gProfile.record.marks, 0u);
    EXPECT_EQ(Get("Order.bpd.8").size(), 158720u);
}

TEST_F(SavedSessionTest, ACompanionNamingAnUnknownClassIsRefused)
{
    Make(11, 40);
    SaveNew("Unknown", 2);
    Bytes companion = Get("Unknown.bpd.2");
    ASSERT_GT(companion.size(), 640u + 12u + 4u);
    companion[640 + 8 + 4] = 63;   // the object's class id, after the header and the 4-byte block
    Put("Unknown.bpd.2", companion);
    EXPECT_EQ(PlayerProfileLoadCompanion(2), QK_MEMORY_NONE);
}

TEST_F(PlayerProfileTest, FreeDiskSpaceIsKilobytesLessTheProfileReserve)
{
    struct statvfs vfs;
    ASSERT_EQ(statvfs(mHome.c_str(), &vfs), 0);
    const uint64_t bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    const int32_t kb = PlayerFreeDiskKB();
    if (bytes > 0x7fffffffu) EXPECT_EQ(kb, 0x7fffffff);
    else EXPECT_NEAR(double(kb), double(bytes / 1024) - 475.0, 64.0);
}

} // namespace
