// The season database: the demo block read back field by field at the
// offsets of its layout, set-up rounding, the event count, the front-end
// name lists in the text table, and damaged blocks refused by field.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/cars/CarData.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "game/cars/DriverFigure.h"
#include "game/shell/ShellStubs.h"
#include "tests/game/FileBytes.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/SeasonWriter.h"

#include "engine/QK3D/QKInstance.h"
#include "engine/QKFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where the parts of a block lie, walked by hand with the record sizes of
// the file layout: 9 header words, 42 cards of 68 bytes, cars 16, list A and
// B 4, driver models 16, drivers 76, teams 64, tracks 436.
struct Layout {
    // Each of these is the position of a list's count word; the records begin 4 bytes after it.
    size_t cars, listA, listB, models, drivers, teams, tracks, tail;
    // The text base is stored in the block and counts from its start. Event offsets count from the
    // stored event count, the word after the text base.
    size_t textBase, eventBase;

    // Each position follows from the count before it, so the walk must keep the file's order. The
    // cars start at 36 + 42 x 68 = 2892; with 10 of them list A is at 2892 + 4 + 160 = 3056. No
    // count is checked against the block's size, so pass only a well-formed block.
    explicit Layout(const Bytes &b)
    {
        size_t pos = 36 + 42 * 68;
        cars = pos, pos += 4 + U32(b, pos) * 16;
        listA = pos, pos += 4 + U32(b, pos) * 4;
        // Only the low 30 bits are taken as the count, which also keeps the product with 4 within
        // 32 bits.
        listB = pos, pos += 4 + (U32(b, pos) & 0x3fffffffu) * 4;
        models = pos, pos += 4 + U32(b, pos) * 16;
        drivers = pos, pos += 4 + U32(b, pos) * 76;
        teams = pos, pos += 4 + U32(b, pos) * 64;
        tracks = pos, pos += 4 + U32(b, pos) * 436;
        tail = pos;
        textBase = U32(b, tail);
        eventBase = tail + 4;
    }
    size_t Team(uint32_t i, size_t byte) const { return teams + 4 + i * 64 + byte; }
    size_t Driver(uint32_t i, size_t byte) const { return drivers + 4 + i * 76 + byte; }
    size_t Track(uint32_t i, size_t byte) const { return tracks + 4 + i * 436 + byte; }
    // Events vary in length with their entry lists, so they are found through the table of offsets
    // at tail + 8 and not by a fixed stride.
    size_t Event(const Bytes &b, uint32_t i, size_t byte) const { return eventBase + U32(b, tail + 8 + 4 * i) + byte; }
    // Text offsets count from the text base, and a text runs to its NUL.
    std::string Text(const Bytes &b, uint32_t offset) const
    {
        return reinterpret_cast<const char *>(b.data() + textBase + offset);
    }
};

const char kFile[] = "Season\\2002_A.bsd";
// Texture ids in a block must be below this: 141 is the last one taken, and the damage test has
// 142 refused.
const uint32_t kTextures = 142;

// The data root on the demo data set, texture sets started.
class SeasonTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        CarModelEngineUp();  // the season's cars load their models
        QKFrameInit(64);     // and the front end its logos
        QK3DInstanceInit(16);
        // The undamaged block. Tests change copies of it, so offsets taken from it stay good.
        mDemo = SeasonBuildDemo('A').bytes;
        gLanguage = 0;
        // SeasonInit looks for the current track by this name and variant; record 0 of the demo
        // block answers to them.
        std::snprintf(gTrackName, sizeof(gTrackName), "%s", "Tracks\\Texas");
        gTrackVariant = 0;
    }
    void TearDown() override
    {
        // The season lets go of its cars and textures while the engine parts that hold them are
        // still up.
        SeasonShutdown();
        LanguageFree();
        // The rounding test raises this minimum, and it would otherwise raise the rear wing in
        // later tests.
        gSetupRearWingMinimum = 0.0f;
        QK3DInstanceShutdown();
        QKFrameShutdown();
        CarModelEngineDown();
        GameDataRoot::TearDown();
    }
    // Installs a copy of the block; the error when it is refused.
    bool Install(const Bytes &bytes, std::string *error = nullptr)
    {
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        // An empty vector may have a null data pointer, which must not be given to memcpy.
        if (!bytes.empty()) std::memcpy(QKMemoryGetPointer(handle), bytes.data(), bytes.size());
        char message[256] = "";
        bool ok = SeasonInstallBlock(handle, kFile, kTextures, message, sizeof(message));
        // A block that is taken belongs to the season, which frees it in SeasonFreeBlock or
        // SeasonShutdown. A refused one stays with the caller, so it is freed here.
        if (!ok) QKMemoryFree(handle);
        if (error) *error = message;
        return ok;
    }
    Bytes mDemo;
};

TEST_F(SeasonTest, TheDemoFileReadsBackEveryFieldAtItsOffset)
{
    std::ifstream in(fs::path(QK_TEST_DATA_DIR) / "Season" / "2002_A.bsd", std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file on disk must equal what the builder makes now. Every offset below rests on this, so
    // the test stops here if they differ.
    ASSERT_EQ(file, mDemo);
    const Layout l(file);

    // The raw file at the layout's offsets.
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(U32(file, 4 * i), i);
    // A card's first word holds two 16-bit values, and this one is the upper half, at bytes 2 and
    // 3.
    EXPECT_EQ(U32(file, 36) >> 16, 9u) << "card 0's picture";
    EXPECT_EQ(U32(file, l.cars), 10u);
    EXPECT_EQ(U32(file, l.listA), 2u);
    EXPECT_EQ(U32(file, l.listB), 2u);
    EXPECT_EQ(U32(file, l.models), 1u);
    EXPECT_EQ(U32(file, l.drivers), 70u);
    EXPECT_EQ(U32(file, l.teams), 71u);
    EXPECT_EQ(U32(file, l.tracks), 2u);
    EXPECT_EQ(U32(file, l.tail + 4), 3u) << "stored event count";
    EXPECT_EQ(l.Text(file, U32(file, l.Track(1, 4))), "Varnholm") << "the feature event's track";
    EXPECT_EQ(l.Text(file, U32(file, l.Track(1, 8))), "Tracks\\Texas");
    EXPECT_EQ(l.Text(file, U32(file, l.Track(0, 8))), "Tracks\\Texas");
    EXPECT_EQ(l.Text(file, U32(file, l.Track(0, 4))), "Texas");
    EXPECT_EQ(F32(file, l.Track(0, 56)), DemoOvalGet().sunAzimuthDegrees);
    EXPECT_EQ(file[l.Track(0, 83)], DemoOvalGet().skyFlags);
    EXPECT_EQ(int8_t(file[l.Track(0, 80)]), 0) << "variant";
    EXPECT_EQ(U32(file, l.Track(0, 64)), 5u) << "lap-record holder";
    // Byte 58 is the car number, and 4 and 51 are the two numbers that make a team's driver
    // choosable.
    EXPECT_EQ(file[l.Team(21, 58)], 4) << "a choosable driver";
    EXPECT_EQ(file[l.Team(22, 58)], 51) << "a choosable driver";
    EXPECT_EQ(U32(file, l.Team(24, 40)), U32(file, l.Team(21, 40))) << "two teams share a driver";
    EXPECT_EQ(file[l.Driver(21, 74)], 2);
    int16_t field;
    // The field size is a 16-bit value at byte 14 of the event, copied out because U32 would take
    // in its neighbours.
    std::memcpy(&field, file.data() + l.Event(file, 0, 14), 2);
    EXPECT_EQ(field, 20);
    EXPECT_EQ(U32(file, l.Event(file, 0, 16)), 21u) << "first grid position";
    // Entries are 4 bytes each from byte 16, so the twentieth is at 16 + 19 x 4 = 92. The grid
    // runs 21 to 40 without a gap at its ends: 21 + 19 = 40.
    EXPECT_EQ(U32(file, l.Event(file, 0, 16 + 19 * 4)), 40u) << "last grid position";
    std::memcpy(&field, file.data() + l.Event(file, 1, 14), 2);
    EXPECT_EQ(field, 33);
    EXPECT_EQ(U32(file, l.Event(file, 1, 16 + 32 * 4)), 53u) << "the feature event's last entrant";

    // The same values through the loaded season.
    ASSERT_TRUE(Install(file));
    EXPECT_EQ(gSeason.carCount, 10u);
    EXPECT_EQ(gSeason.teamCount, 71u);
    EXPECT_EQ(gSeason.driverCount, 70u);
    EXPECT_EQ(gSeason.trackCount, 2u);
    EXPECT_EQ(gSeason.storedEventCount, 3u);
    for (uint32_t t = 0; t < 71; t++) {
        const SeasonTeamRecord *team = SeasonTeam(t);
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(team->carNumber, file[l.Team(t, 58)]) << t;
        EXPECT_EQ(team->carDataId, file[l.Team(t, 59)]) << t;
        EXPECT_EQ(team->listA, file[l.Team(t, 60)]) << t;
        EXPECT_EQ(team->listB, file[l.Team(t, 61)]) << t;
        EXPECT_EQ(team->strength, F32(file, l.Team(t, 24))) << t;
        EXPECT_EQ(team->teamValue, F32(file, l.Team(t, 28))) << t;
        EXPECT_EQ(team->gapKeeping, F32(file, l.Team(t, 32))) << t;
        EXPECT_EQ(team->defence, F32(file, l.Team(t, 36))) << t;
        if (t >= 5 && t < 21) {
            // The field's drivers: skills 0.1 to 1, every one defending.
            EXPECT_GE(team->strength, 0.1f - 1e-6f) << t;
            EXPECT_LE(team->strength, 1.0f) << t;
            EXPECT_GT(team->defence, 0.0f) << t;
        }
        if (t >= 21) {
            // The feature event's entrants: 0.5 to 1, stronger with the team.
            EXPECT_GE(team->strength, 0.5f) << t;
            EXPECT_LE(team->strength, 1.0f) << t;
            // Team 21 starts the group and has no one to compare with; team 20 belongs to the
            // field before it.
            if (t > 21) {
                EXPECT_GT(team->strength, SeasonTeam(t - 1)->strength) << t;
            }
        }
        EXPECT_EQ(team->driver, U32(file, l.Team(t, 40))) << t;
        EXPECT_EQ(team->colour, U32(file, l.Team(t, 44))) << t;
        EXPECT_EQ(team->helmetTexture, U32(file, l.Team(t, 48)) & 0xffffu) << t;
        EXPECT_EQ(team->liveryTexture, U32(file, l.Team(t, 52)) & 0xffffu) << t;
        // The picture is only the lower half of this word. The upper half holds the car number at
        // byte 58 and the car data id at 59, so the mask is needed.
        EXPECT_EQ(team->picture, U32(file, l.Team(t, 56)) & 0xffffu) << t;
        EXPECT_EQ(SeasonText(team->name), l.Text(file, U32(file, l.Team(t, 0)))) << t;
        // Both ways from a team to its driver, by the helper and by the index, must end at the
        // same record.
        EXPECT_EQ(SeasonTeamDriver(team), SeasonDriver(team->driver));
    }
    const SeasonTrackRecord *track = SeasonTrack(0);
    EXPECT_EQ(track->airDensity, F32(file, l.Track(0, 36)));
    EXPECT_EQ(track->lapLength, F32(file, l.Track(0, 44)));
    EXPECT_EQ(track->poleSpeed, F32(file, l.Track(0, 48)));
    EXPECT_EQ(track->slowestSpeed, F32(file, l.Track(0, 52)));
    EXPECT_EQ(track->sunAzimuth, 135.0f);
    EXPECT_EQ(track->defaultBestLap, U32(file, l.Track(0, 68)));
    EXPECT_EQ(track->flags, file[l.Track(0, 83)]);
    // The player's 44 values start at byte 84 and the computer's 44 at 84 + 176 = 260, ending the
    // record at 436. Only the first group is rounded when the block is installed.
    EXPECT_EQ(track->computerSetup[0], F32(file, l.Track(0, 260))) << "the computer set-up is not rounded";
    EXPECT_STREQ(SeasonText(SeasonTrackLapRecordHolder(track)->texts[0]), "Jack Moreau");
    EXPECT_STREQ(SeasonText(SeasonDriver(21)->texts[15]), "USA");
    EXPECT_STREQ(SeasonText(SeasonCar(1)->file), "Pace");
    EXPECT_STREQ(SeasonText(SeasonDriverModel(0)->head), "Head");
    EXPECT_STREQ(SeasonListBText(1), "Soft Tires");
    // The last of the 42 cards: card 0 has texture 9, and 9 + 41 = 50.
    EXPECT_EQ(SeasonCard(41)->texture, 50u);

    const SeasonEventRecord *event = SeasonEvent(0);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(SeasonText(event->name), "Texas 500");
    EXPECT_EQ(SeasonEventTrack(event), track);
    EXPECT_EQ(event->fieldSize, 20);
    // The computer cars of the championship's events come from team 21 on.
    EXPECT_EQ(SeasonEventTeam(event, 0), 21);
    EXPECT_EQ(SeasonEventTeam(event, 14), 35);
    EXPECT_EQ(SeasonEventTeam(event, 19), 40);
    // An entry past the list gives -1, which no team index can be.
    EXPECT_EQ(SeasonEventTeam(event, 20), -1) << "past the entry list";
    EXPECT_EQ(SeasonEventTrack(SeasonEvent(1)), SeasonTrack(1));

    // Out of range reads nothing.
    EXPECT_EQ(SeasonTeam(71), nullptr);
    EXPECT_EQ(SeasonTrack(2), nullptr);
    EXPECT_EQ(SeasonCard(42), nullptr);
    // An offset outside the text area gives an empty string and not null, so a caller can print
    // the result without a test.
    EXPECT_STREQ(SeasonText(0xffffffffu), "");
}

TEST_F(SeasonTest, TheLastStoredEventIsKeptButNotCounted)
{
    ASSERT_TRUE(Install(mDemo));
    // eventCount is one less than the 3 stored. Use it for the season's own events and
    // storedEventCount as the bound for reading, as SeasonEvent does: index 2 is found, index 3 is
    // not.
    EXPECT_EQ(gSeason.eventCount, 2u);
    ASSERT_NE(SeasonEvent(2), nullptr) << "the race scenes' event stays readable";
    EXPECT_STREQ(SeasonText(SeasonEvent(2)->name), "Texas");
    EXPECT_EQ(SeasonEvent(2)->fieldSize, 20);
    // Its computer cars come from team 21 on, as the championship's do.
    EXPECT_EQ(SeasonEventTeam(SeasonEvent(2), 0), 21);
    EXPECT_EQ(SeasonEventTeam(SeasonEvent(2), 19), 40);
    EXPECT_EQ(SeasonEvent(3), nullptr);
}

TEST_F(SeasonTest, ThePlayerSetupIsRoundedToTheSetupSteps)
{
    const Layout l(mDemo);
    const struct {
        // Index into the 44 values of the player's set-up; the index decides the step.
        uint32_t value;
        // The stored value and what must come out. Rounding multiplies by the steps in a unit,
        // adds a half and cuts toward zero, so 2.5 goes up to 3 and -2.5 to -2. Negative values
        // lean upward: -0.26 x 40 = -10.4, plus 0.5 is -9.9, cut to -9, and -9 / 40 = -0.225.
        float in, out;
    } cases[] = {
        {4, 2.5f, 3.0f},        {12, 2.4f, 2.0f},      {20, -2.5f, -2.0f},      // whole numbers
        {0, 0.26f, 0.25f},      {8, -0.26f, -0.225f},  {10, 0.74f, 0.75f},     // 1/40
        {1, 0.3333f, 0.3325f},  {25, 0.00124f, 0.0f},                           // 1/400
        {5, 0.503f, 0.505f},    {30, 0.497f, 0.495f},                           // 1/200
        {7, 0.123456f, 0.123456f},                                              // kept
        {32, 0.42f, 0.4f},      {33, 0.38f, 0.4f},                              // wing steps (20 a unit)
        {34, 0.003f, 0.0f},     {35, 0.103f, 0.1f},    {43, 0.9f, 0.9f},        // 1/160
    };
    Bytes block = mDemo;
    for (const auto &c : cases) PutF32(&block, l.Track(0, 84 + 4 * c.value), c.in);
    // The wing steps have to be set before the install, which is when the rounding happens. With
    // 20 to a unit, 0.42 gives 8.4, rounded to 8 and back to 0.4; 0.38 gives 7.6 and also ends at
    // 8.
    gSetupFrontWingSteps = 20.0f;
    gSetupRearWingSteps = 20.0f;
    ASSERT_TRUE(Install(block));
    const SeasonTrackRecord *track = SeasonTrack(0);
    for (const auto &c : cases) EXPECT_NEAR(track->playerSetup[c.value], c.out, 1e-6f) << "value " << c.value;

    // Raised to the rear-wing minimum.
    SeasonFreeBlock();
    gSetupRearWingMinimum = 0.45f;
    ASSERT_TRUE(Install(block));
    // The stored 0.38 rounds to 0.4 and is then raised to 0.45. The front wing, also at 0.4, has
    // to stay there.
    EXPECT_FLOAT_EQ(SeasonTrack(0)->playerSetup[33], 0.45f);
    EXPECT_FLOAT_EQ(SeasonTrack(0)->playerSetup[32], 0.4f);
}

TEST_F(SeasonTest, NameListsFillTheTextTableFrom821)
{
    ASSERT_TRUE(Install(mDemo));
    const struct {
        // Text table id. Each list has a fixed first id, and the row after its last name checks
        // that the next id is empty.
        uint32_t id;
        const char *text;
    } cases[] = {
        {821, "Texas"},          {822, "Varnholm"},         {823, ""},
        // Choosable drivers with 2 at byte 74, by name.
        {841, "Beth Ortiz"},     {842, "Zoe Marsh"},        {843, ""},
        // All choosable drivers (car number 4 or 51), by name; team 24's
        // driver is team 21's and is listed once; team 23 (number 7) is not.
        {905, "Adam Price"},     {906, "Beth Ortiz"},       {907, "Zoe Marsh"},    {908, ""},
        // Distinct second team texts of the teams from 21, the feature
        // event's entrants from 26 sharing five.
        {969, "Marsh Racing"},   {970, "Price Motorsport"}, {971, "Weber GP"},     {972, "Ortiz Racing"},
        {973, "Archer Racing"},  {977, "Ellis Racing"},     {978, ""},
        {1033, "Racer"},         {1034, ""},
        {1041, "Standard Engine"}, {1042, "Tuned Engine"},  {1043, ""},
        {1049, "Hard Tires"},    {1050, "Soft Tires"},      {1051, ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(LanguageText(c.id), c.text) << c.id;
    EXPECT_EQ(gSeasonTables.counts[SEASON_LIST_DRIVERS], 3u);
    // Entry 2 is the third name, Zoe Marsh, driven by teams 21 and 24; the list remembers the
    // lower team.
    EXPECT_EQ(gSeasonTables.drivers[2].team, 21u) << "the first team of a shared driver";
    // Rows are the 16 teams from 5 to 20, so the row is the team less 5. Column 0 is the helmet
    // and column 2 the livery.
    EXPECT_EQ(gSeasonTables.fieldTextures[0][0], 51u) << "team 5's helmet";
    EXPECT_EQ(gSeasonTables.fieldTextures[15][2], 98u) << "team 20's livery";

    SeasonFreeBlock();
    EXPECT_STREQ(LanguageText(821), "") << "the lists go with the block";
    EXPECT_STREQ(LanguageText(905), "");
}

TEST_F(SeasonTest, DriversSortByteWise)
{
    // "Adam Price" becomes "\xc9dam Price" (Windows-1252 E acute): byte-wise
    // it sorts after "Zoe Marsh", and "adam" after every capital.
    const Layout l(mDemo);
    Bytes block = mDemo;
    const uint32_t adam = U32(block, l.Driver(22, 0));
    // Only the first byte of the name changes, so its length and every text offset stay as they
    // were.
    block[l.textBase + adam] = 0xc9;
    const uint32_t beth = U32(block, l.Driver(24, 0));
    block[l.textBase + beth] = 'b';
    ASSERT_TRUE(Install(block));
    // The first bytes compare as 0x5a, 0x62 and 0xc9. They must be taken as unsigned: as a signed
    // char 0xc9 is negative and would come first.
    EXPECT_STREQ(LanguageText(905), "Zoe Marsh");
    EXPECT_STREQ(LanguageText(906), "beth Ortiz");
    // The literal is split because d and a are hex digits, and the escape would otherwise run on
    // into the name.
    EXPECT_STREQ(LanguageText(907), "\xc9" "dam Price");
    EXPECT_STREQ(LanguageText(841), "Zoe Marsh");
    EXPECT_STREQ(LanguageText(842), "beth Ortiz");
}

TEST_F(SeasonTest, ListsOverTheirRoomAreCutLeavingThePlayersEntry)
{
    // Each list's room holds the player's own entry after the season's.
    const struct {
        const char *what;
        std::function<void(SeasonFile *)> grow;
        SeasonList list;
        // The first text id of the list, and how many names remain: one less than the room, so 19
        // of 20, 63 of 64 and 7 of 8.
        uint32_t firstId, kept;
    } cases[] = {
        {"25 track names in a room of 20",
         [](SeasonFile *s) {
             for (uint32_t k = 1; k < 25; k++) {
                 SeasonFileTrack track = s->tracks[0];
                 // Each added track has its own id, and all stay below 32, the first id that is
                 // refused.
                 track.id = k;
                 track.texts[0] = "Track " + std::to_string(100 + k);
                 s->tracks.push_back(track);
             }
         },
         SEASON_LIST_TRACKS, 821, 19},
        {"70 choosable drivers in a room of 64",
         [](SeasonFile *s) {
             for (uint32_t k = 0; k < 70; k++) {
                 // Driver and team 21 serve as the pattern because that team's car number, 4,
                 // makes its driver choosable. Each new driver also needs a team, since the list
                 // is gathered from the teams.
                 SeasonFileDriver driver = s->drivers[21];
                 // Starting at 100 gives every name three digits, so sorting by bytes is also
                 // sorting by number.
                 driver.texts[0] = "Driver " + std::to_string(100 + k);
                 s->drivers.push_back(driver);
                 SeasonFileTeam team = s->teams[21];
                 team.driver = uint32_t(s->drivers.size() - 1);
                 s->teams.push_back(team);
             }
         },
         SEASON_LIST_DRIVERS, 905, 63},
        {"10 list B entries in a room of 8",
         [](SeasonFile *s) {
             for (uint32_t k = 2; k < 10; k++) s->listB.push_back("Compound " + std::to_string(k));
             for (uint32_t k = 0; k < 10; k++) {
                 SeasonFileTeam team = s->teams[21];
                 team.listB = uint8_t(k);
                 s->teams.push_back(team);
             }
         },
         SEASON_LIST_B, 1049, 7},
    };
    for (const auto &c : cases) {
        SeasonFile season = SeasonDemo('A');
        c.grow(&season);
        std::string error;
        ASSERT_TRUE(Install(SeasonWriteBlock(season).bytes, &error)) << c.what << ": " << error;
        EXPECT_EQ(gSeasonTables.counts[c.list], c.kept) << c.what;
        // The track list's room is ids 821 to 840. With 19 kept, 839 is the last one filled and
        // 840 must be empty; 841 already belongs to the next list.
        EXPECT_STRNE(LanguageText(c.firstId + c.kept - 1), "") << c.what;
        EXPECT_STREQ(LanguageText(c.firstId + c.kept), "") << c.what << ": the player's own entry";
        SeasonFreeBlock();
    }
}

TEST_F(SeasonTest, TheWriterWritesEachRecordAtItsLayoutOffsets)
{
    SeasonFile season = SeasonDemo('E');
    // The values set here are unlike the demo's, so a field written at the wrong offset cannot
    // pass by chance.
    season.teams[9].helmet = 0x1234;
    season.teams[9].carDataId = 2;
    season.tracks[0].variant = -3;
    season.tracks[0].computerSetup[43] = 7.5f;
    season.drivers[3].list = 0xbeef;
    season.events[1].fieldSize = 2;
    // The first entry uses its upper half as well, to show that the whole 32-bit word is written
    // and not only a team index.
    season.events[1].entries = {0x00070006u, 9};
    const Bytes b = SeasonWriteBlock(season).bytes;
    const Layout l(b);
    EXPECT_EQ(U32(b, l.Team(9, 48)) & 0xffffu, 0x1234u);
    EXPECT_EQ(b[l.Team(9, 59)], 2);
    EXPECT_EQ(int8_t(b[l.Track(0, 80)]), -3);
    // The last value of the last group, at 260 + 172 = 432, fills the final word of the 436-byte
    // record.
    EXPECT_EQ(F32(b, l.Track(0, 260 + 43 * 4)), 7.5f);
    // The upper half of the word at 72 is bytes 74 and 75; byte 74 is the one that picks the
    // shorter list of choosable drivers.
    EXPECT_EQ(U32(b, l.Driver(3, 72)) >> 16, 0xbeefu);
    EXPECT_EQ(U32(b, l.Event(b, 1, 12)) >> 16, 2u);
    EXPECT_EQ(U32(b, l.Event(b, 1, 16)), 0x00070006u);
    EXPECT_EQ(l.Text(b, U32(b, l.Event(b, 1, 0))), "Varnholm 500");
    EXPECT_EQ(l.Text(b, U32(b, l.listB + 4)), "Hard Tyres");
    // The text area follows the last event and ends the block.
    EXPECT_EQ(l.textBase, l.Event(b, 2, 16 + 20 * 4));
    // The closing NUL matters: without it the last text would have no end, and such a block is
    // refused.
    EXPECT_EQ(b.back(), 0);
}

TEST_F(SeasonTest, DamagedBlocksAreRefusedNamingTheField)
{
    const Layout l(mDemo);
    // The size of the text area, and so the first offset that lies outside it.
    const uint32_t area = uint32_t(mDemo.size() - l.textBase);
    const struct {
        const char *what;
        // Changes a copy of the demo block in place. The offsets come from the undamaged block, so
        // each damage lands on the field it names even when it spoils a count that the walk
        // depends on.
        std::function<void(Bytes *)> damage;
        // Part of the message the refusal must contain, so a block refused for some other reason
        // fails the test.
        const char *field;
    } cases[] = {
        {"car count past the end", [&](Bytes *b) { Put32(b, l.cars, 0x10000000u); }, "car count 268435456"},
        {"driver count past the end", [&](Bytes *b) { Put32(b, l.drivers, 0xffffffffu); }, "driver count"},
        {"list B count past the end", [&](Bytes *b) { Put32(b, l.listB, 0x3fffffffu); }, "list B count"},
        {"team count past the end", [&](Bytes *b) { Put32(b, l.teams, 100000u); }, "team count"},
        {"fewer than 21 teams", [&](Bytes *b) { Put32(b, l.teams, 20u); }, "team count 20 is below"},
        {"33 tracks", [&](Bytes *b) { Put32(b, l.tracks, 33u); }, "track count 33"},
        {"no track", [&](Bytes *b) { Put32(b, l.tracks, 0u); }, "track count 0"},
        {"track id 32", [&](Bytes *b) { Put32(b, l.Track(0, 0), 32u); }, "track id 32"},
        {"text base past the end", [&](Bytes *b) { Put32(b, l.tail, uint32_t(b->size() + 1)); }, "text base"},
        {"text offset past the end", [&](Bytes *b) { Put32(b, l.Team(5, 0), area); }, "team 5 text 0: text offset"},
        {"track text offset past the end", [&](Bytes *b) { Put32(b, l.Track(0, 8), area + 7); }, "track 0 text 1"},
        {"no NUL in the text area", [&](Bytes *b) { b->pop_back(); }, "no NUL"},
        {"driver record past its count", [&](Bytes *b) { Put32(b, l.Team(6, 40), 70u); },
         "team 6: driver record 70 is past the 70"},
        {"lap-record holder past its count", [&](Bytes *b) { Put32(b, l.Track(0, 64), 99u); }, "lap-record driver"},
        {"list A index past its count", [&](Bytes *b) { (*b)[l.Team(22, 60)] = 2; }, "team 22: list A index 2"},
        {"car data id past its count", [&](Bytes *b) { (*b)[l.Team(25, 59)] = 10; }, "team 25: car data id 10"},
        {"car's driver model past its count", [&](Bytes *b) { Put32(b, l.cars + 4 + 12, 1u); }, "car 0: driver model"},
        {"texture id past the set", [&](Bytes *b) { Put32(b, 8 * 4, 142u); }, "header texture 8: texture id 142"},
        // Card 3's zoomed picture (the record's first u16, at 36 + 68 x 3).
        {"card picture past the set", [&](Bytes *b) { (*b)[240] = 142, (*b)[241] = 0; },
         "card picture 3: texture id 142"},
        {"livery past the set", [&](Bytes *b) { Put32(b, l.Team(7, 52), 0x1234u); }, "team 7: texture id 4660"},
        {"event count 0", [&](Bytes *b) { Put32(b, l.tail + 4, 0u); }, "event count is 0"},
        {"event count past the end", [&](Bytes *b) { Put32(b, l.tail + 4, 0x40000000u); }, "event count"},
        {"event offset past the end", [&](Bytes *b) { Put32(b, l.tail + 8, uint32_t(b->size())); }, "event 0: event offset"},
        {"event offset not on a word", [&](Bytes *b) { Put32(b, l.tail + 12, U32(*b, l.tail + 12) + 2); },
         "event 1: event offset"},
        {"event track past its count", [&](Bytes *b) { Put32(b, l.Event(*b, 1, 4), 2u); }, "event 1: track record 2"},
        {"entry list past the end", [&](Bytes *b) {
             // The largest field size a signed 16-bit value can hold; its entries would need
             // 131068 bytes.
             int16_t n = 32767;
             std::memcpy(b->data() + l.Event(*b, 0, 14), &n, 2);
         }, "event 0: the entry list"},
        {"negative field size", [&](Bytes *b) {
             // A size below zero has to be refused as such. Turned into an unsigned number it
             // would be huge, and as a signed bound it would skip the entries without a word.
             int16_t n = -1;
             std::memcpy(b->data() + l.Event(*b, 1, 14), &n, 2);
         }, "event 1: field size -1"},
        {"entry team past its count", [&](Bytes *b) { Put32(b, l.Event(*b, 0, 16 + 4 * 3), 71u); },
         "event 0: entry 3 team 71"},
        {"event name past the text area", [&](Bytes *b) { Put32(b, l.Event(*b, 0, 0), area); }, "event 0 text 0"},
        {"a block of 100 bytes", [&](Bytes *b) { b->resize(100); }, "ends inside the header"},
    };
    for (const auto &c : cases) {
        Bytes block = mDemo;
        c.damage(&block);
        std::string error;
        EXPECT_FALSE(Install(block, &error)) << c.what;
        EXPECT_NE(error.find(c.field), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("Season\\2002_A.bsd"), std::string::npos) << c.what << ": " << error;
        // Nothing was installed before, so an empty handle shows that the refusal left nothing
        // behind. This matters because Install has already freed the block.
        EXPECT_EQ(gSeason.handle, QK_MEMORY_NONE) << c.what;
    }
    // The 65535 "none" texture stays allowed.
    Bytes block = mDemo;
    // Writes 65535 in the lower half of the word at byte 48, the helmet texture. It is far above
    // the set's 142, but stands for having none.
    Put32(&block, l.Team(7, 48), 0xffffu);
    EXPECT_TRUE(Install(block));
}

TEST_F(SeasonTest, EveryTruncationIsRefused)
{
    // 13 is odd, so the cuts fall on every position within a word as well as between records. Size
    // 0 tries an empty block, and the full size is never reached.
    for (size_t size = 0; size < mDemo.size(); size += 13) {
        Bytes block(mDemo.begin(), mDemo.begin() + long(size));
        EXPECT_FALSE(Install(block)) << size;
    }
}

TEST_F(SeasonTest, RandomlyDamagedBlocksLoadOrAreRefusedWithoutStrayReads)
{
    // Words overwritten at random, many of them in the counts, indices and
    // offsets; whatever loads must give readable lists.
    uint32_t seed = 12345;
    // A linear congruential generator. The low 8 bits are dropped because they repeat after short
    // periods, which leaves numbers of 24 bits.
    auto next = [&seed]() { return (seed = seed * 214013u + 2531011u) >> 8; };
    uint32_t loaded = 0;
    for (int round = 0; round < 400; round++) {
        Bytes block = mDemo;
        for (int k = 0; k < 4; k++) {
            // A word position below the block's size, so the write can never run past the end.
            const size_t at = (next() % (block.size() / 4)) * 4;
            const uint32_t kind = next() % 3;
            // Three kinds of damage: any 24-bit number, a small one from 0 to 63 that may pass as
            // a count or index, and one of the four highest 32-bit values, where adding or
            // multiplying would overflow.
            Put32(&block, at, kind == 0 ? next() : kind == 1 ? next() % 64 : 0xffffffffu - next() % 4);
        }
        // A refusal is as good a result as a load here, and Install has already freed the block.
        if (!Install(block)) continue;
        loaded++;
        // The ids cover the season's part of the text table. A length below the block's size shows
        // that each text ended inside it and did not run on into other memory.
        for (uint32_t id = 821; id < 1153; id++) EXPECT_LT(std::strlen(LanguageText(id)), block.size());
        for (uint32_t e = 0; e < gSeason.storedEventCount; e++) EXPECT_NE(SeasonEventTrack(SeasonEvent(e)), nullptr);
        SeasonFreeBlock();
    }
    // Without this the test would also pass if all 400 blocks were refused and none of the lists
    // were read.
    EXPECT_GT(loaded, 0u) << "damage in unread words still loads";
}

TEST_F(SeasonTest, StartUpFindsTheCurrentTrackAndShutDownReleasesEverything)
{
    SeasonInit();
    ASSERT_NE(gSeason.handle, QK_MEMORY_NONE);
    EXPECT_GE(gSeasonTextures, 0);
    EXPECT_EQ(QKTexFileGetCount(gSeasonTextures), SeasonDemoTextureCount());
    EXPECT_EQ(gCurrentTrackRecord, SeasonTrack(0));
    EXPECT_EQ(DriverModelsLoadedCount(), 1u);
    // Texture 4 is named by the header and held from the start. Texture 9 is looked at only after
    // the next call, which is the one expected to hold it.
    EXPECT_EQ(QKTexFileGetEntry(gSeasonTextures, 4)->references, 1u);
    SeasonUseTeamTextures();
    EXPECT_EQ(QKTexFileGetEntry(gSeasonTextures, 9)->references, 1u);
    SeasonLoadCarData();
    // Ten entries, two cars: the race car (0, 6 to 9) and the pace car (1
    // to 5), each loaded once and held once for every entry naming it.
    const CarDataRecord *cars[2] = {CarDataFind(0), CarDataFind(1)};
    for (const CarDataRecord *car : cars) {
        ASSERT_NE(car, nullptr);
        // Ids 0 and 6 to 9 make five holds on one car, and ids 1 to 5 make five on the other.
        EXPECT_EQ(car->references, 5u) << car->file;
    }
    for (uint32_t id = 6; id < 10; id++) EXPECT_EQ(CarDataFind(id), cars[0]) << id;
    for (uint32_t id = 2; id < 6; id++) EXPECT_EQ(CarDataFind(id), cars[1]) << id;
    SeasonShutdown();
    // Read after the shutdown on purpose: the car records outlive the season, and each of its five
    // holds must have been given back.
    for (const CarDataRecord *car : cars) EXPECT_EQ(car->references, 0u) << car->file;
    EXPECT_EQ(DriverModelsLoadedCount(), 0u);
    EXPECT_EQ(gSeasonTextures, -1);
    EXPECT_EQ(gCurrentTrackRecord, nullptr);

    // Case does not matter; an unknown track or variant takes record 0.
    const struct {
        const char *name;
        int32_t variant;
    } tracks[] = {{"TRACKS\\TEXAS", 0}, {"Tracks\\Nowhere", 0}, {"Tracks\\Texas", 1}};
    for (const auto &t : tracks) {
        std::snprintf(gTrackName, sizeof(gTrackName), "%s", t.name);
        gTrackVariant = t.variant;
        // The name and variant are looked up at start-up, so each case needs a start and a
        // shutdown of its own.
        SeasonInit();
        EXPECT_EQ(gCurrentTrackRecord, SeasonTrack(0)) << t.name << " " << t.variant;
        SeasonShutdown();
    }
    EXPECT_EQ(SeasonFindTrack("Tracks\\Nowhere", 0), nullptr);
}

TEST_F(SeasonTest, TheLanguageLetterPicksTheFile)
{
    // Has to be set before SeasonInit, which picks the file by it. The two files spell this entry
    // differently, "Tires" in _A and "Tyres" in _E, so the text tells which one was read.
    gLanguage = 1;
    SeasonInit();
    EXPECT_STREQ(LanguageText(1049), "Hard Tyres") << "\"_E\" for English";
    SeasonShutdown();
    gLanguage = 0;
}

TEST_F(SeasonTest, ADamagedFileIsFatalNamingTheFileAndTheField)
{
    // A full data set is written to a temporary directory and damaged there, so the shared demo
    // data stays as it is. The directory is cleared first in case an earlier run left something in
    // it.
    fs::path root = fs::path(testing::TempDir()) / "season_damaged";
    fs::remove_all(root);
    ASSERT_TRUE(SeasonWriteFiles(root.string()));
    Bytes block = mDemo;
    Put32(&block, Layout(block).tail + 4, 0u);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the load reads it.
    std::ofstream(root / "Season" / "2002_A.bsd", std::ios::binary)
        .write(reinterpret_cast<const char *>(block.data()), std::streamsize(block.size()));
    UseRoot(root.string());
    // The same refusal that Install reports as a message ends the program when the file is loaded
    // this way, and the text must name both the file and the field.
    QK_EXPECT_FATAL(SeasonDatabaseLoad("2002"), "\"Season\\2002_A.bsd\": event count is 0");
    EXPECT_EQ(gSeason.handle, QK_MEMORY_NONE);
    fs::remove_all(root);
}

} // namespace
