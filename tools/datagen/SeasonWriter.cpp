#include "tools/datagen/SeasonWriter.h"

#include "tools/datagen/DemoOval.h"
#include "tools/datagen/DriverFigureWriter.h"
#include "tools/datagen/TextureSetWriter.h"

#include <map>
#include <string>
#include <vector>

namespace {

// Texture ids of the demo set.
enum : uint32_t {
    TEX_HEADER = 0,        // 9; header 2 holds one picture frame per team
    TEX_CARDS = 9,         // 42
    TEX_HELMETS = 51,      // 16, teams 5 to 20
    TEX_THIRDS = 67,       // 16
    TEX_LIVERIES = 83,     // 16
    TEX_CARD_PICTURES = 99,  // 42, the cards' zoomed pictures
    TEX_PODIUM = 141,      // the podium's sets and figures
    TEX_COUNT = 142,
};

// Teams 21 to 70 are the feature event's qualifying entrants; 21 to 25 are
// also the choosable ones of the first releases, 26 to 70 have drivers of
// their own made from the name lists below.
enum : uint32_t { SEASON_DEMO_TRACK_PICTURES = 32 };
enum : uint32_t { TEAMS = 71, NAMED_DRIVERS = 25, DRIVERS = NAMED_DRIVERS + TEAMS - 26, CARDS = 42 };

// Texts of the text area, each once, "" at offset 0.
class TextArea {
public:
    TextArea() { Add(""); }
    uint32_t Add(const std::string &text)
    {
        auto found = mOffsets.find(text);
        if (found != mOffsets.end()) return found->second;
        uint32_t offset = uint32_t(mBytes.size());
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        mBytes.push_back(0);
        mOffsets.emplace(text, offset);
        return offset;
    }
    const std::vector<uint8_t> &Bytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
    std::map<std::string, uint32_t> mOffsets;
};

struct DemoDriver {
    const char *name, *surname, *nationality;
    uint16_t list;         // byte 74: 2 puts the driver into the second list
};

// 0 service car, 1 to 3 incident crews, 4 unused, 5 to 20 the field, then
// the drivers of the choosable teams.
const DemoDriver kDrivers[NAMED_DRIVERS] = {
    {"Sam Keller", "Keller", "USA", 0},   {"Rita Vance", "Vance", "USA", 0},    {"Omar Hale", "Hale", "USA", 0},
    {"Lee Dunn", "Dunn", "USA", 0},       {"Nobody", "Nobody", "USA", 0},       {"Jack Moreau", "Moreau", "FRA", 0},
    {"Luis Serra", "Serra", "ESP", 0},    {"Tom Baxter", "Baxter", "GBR", 0},   {"Ken Ito", "Ito", "JPN", 0},
    {"Max Brandt", "Brandt", "GER", 0},   {"Gil Costa", "Costa", "BRA", 0},     {"Ian Reid", "Reid", "SCO", 0},
    {"Paul Nowak", "Nowak", "POL", 0},    {"Ray Quinn", "Quinn", "IRL", 0},     {"Dan Fisher", "Fisher", "USA", 0},
    {"Eli Novak", "Novak", "CZE", 0},     {"Ben Lowe", "Lowe", "AUS", 0},       {"Carlo Neri", "Neri", "ITA", 0},
    {"Hugo Lind", "Lind", "SWE", 0},      {"Yves Petit", "Petit", "CAN", 0},    {"Matt Cole", "Cole", "USA", 0},
    {"Zoe Marsh", "Marsh", "USA", 2},     {"Adam Price", "Price", "GBR", 0},    {"Carl Weber", "Weber", "GER", 0},
    {"Beth Ortiz", "Ortiz", "MEX", 2},
};

struct DemoTeam {
    uint32_t driver;
    const char *text2;
    uint8_t carNumber, carDataId, listA, listB;
};

// Teams 21 to 25: numbers 4 and 51 may be chosen; 24 shares team 21's driver.
const DemoTeam kChoosable[5] = {
    {21, "Marsh Racing", 4, 0, 0, 0},
    {22, "Price Motorsport", 51, 0, 1, 0},
    {23, "Weber GP", 7, 0, 0, 1},
    {21, "Marsh Racing", 4, 0, 0, 1},
    {24, "Ortiz Racing", 51, 0, 1, 1},
};

void Texts(DataGenBuffer *b, TextArea *area, const std::vector<std::string> &texts, size_t total)
{
    for (size_t n = 0; n < total; n++) b->U32(area->Add(n < texts.size() ? texts[n] : std::string()));
}

// A set-up of 44 values a little off the set-up pages' steps, so that
// loading has something to round.
void DemoSetup(float *v, float bias)
{
    for (uint32_t wheel = 0; wheel < 4; wheel++) {
        float *w = v + wheel * 8;
        w[0] = 0.51f + bias;           // 1/40 steps
        w[1] = 0.3333f;                // 1/400
        w[2] = 0.26f;                  // 1/40
        w[3] = 0.74f;                  // 1/40
        w[4] = 2.4f;                   // whole number
        w[5] = 0.503f;                 // 1/200
        w[6] = 0.497f;                 // 1/200
        w[7] = 0.123456f;              // kept
    }
    v[32] = 0.42f;                     // front wing
    v[33] = 0.38f;                     // rear wing
    for (uint32_t k = 34; k < SEASON_FILE_SETUP; k++) v[k] = 0.1f * float(k - 34) + 0.003f;
}

} // namespace

uint32_t SeasonDemoTextureCount() { return TEX_COUNT; }
uint32_t SeasonDemoPodiumTexture() { return TEX_PODIUM; }

uint32_t SeasonDemoCardPictureColour(uint32_t card)
{
    return 0xff000000u | (0x40u + card * 4u) << 16 | (0xc0u - card * 2u) << 8 | (0x20u + card * 5u);
}

DataGenBuffer SeasonWriteBlock(const SeasonFile &season)
{
    TextArea area;
    DataGenBuffer b;
    for (uint32_t id : season.headerTextures) b.U32(id);
    for (const SeasonFileCard &card : season.cards) {
        b.U16(card.picture);
        b.U16(card.texture);
        Texts(&b, &area, card.texts, 15);
        b.U32(card.value);
    }
    b.U32(uint32_t(season.cars.size()));
    for (const SeasonFileCar &car : season.cars) {
        Texts(&b, &area, {car.folder, car.file, car.name}, 3);
        b.U32(car.driverModel);
    }
    b.U32(uint32_t(season.listA.size()));
    Texts(&b, &area, season.listA, season.listA.size());
    b.U32(uint32_t(season.listB.size()));
    Texts(&b, &area, season.listB, season.listB.size());
    b.U32(uint32_t(season.driverModels.size()));
    for (const SeasonFileDriverModel &m : season.driverModels)
        Texts(&b, &area, {m.folder, m.left, m.right, m.head}, 4);
    b.U32(uint32_t(season.drivers.size()));
    for (const SeasonFileDriver &d : season.drivers) {
        Texts(&b, &area, d.texts, 16);
        b.U32(0);                      // 64
        b.U16(d.value68);              // 68
        b.U8(d.value70);               // 70
        b.U8(0);
        b.U16(0);                      // 72
        b.U16(d.list);                 // 74
    }
    b.U32(uint32_t(season.teams.size()));
    for (const SeasonFileTeam &t : season.teams) {
        Texts(&b, &area, {t.name, t.text2, t.text3}, 3);
        b.Zeros(12);
        b.F32(t.strength);             // 24
        b.F32(t.teamValue);            // 28
        b.F32(t.gapKeeping);           // 32
        b.F32(t.defence);              // 36
        b.U32(t.driver);               // 40
        b.U32(t.colour);               // 44
        b.U16(t.helmet);               // 48
        b.U16(t.third);                // 50
        b.U16(t.livery);               // 52
        b.U16(0);
        b.U16(t.picture);              // 56
        b.U8(t.carNumber);             // 58
        b.U8(t.carDataId);             // 59
        b.U8(t.listA);                 // 60
        b.U8(t.listB);                 // 61
        b.U16(0);
    }
    b.U32(uint32_t(season.tracks.size()));
    for (const SeasonFileTrack &t : season.tracks) {
        b.U32(t.id);
        Texts(&b, &area, t.texts, 8);
        b.F32(t.airDensity);           // 36
        b.U32(0);
        b.F32(t.lapLength);            // 44
        b.F32(t.poleSpeed);            // 48
        b.F32(t.slowestSpeed);         // 52
        b.F32(t.sunAzimuth);           // 56
        b.U32(0);
        b.U32(t.lapRecordDriver);      // 64
        b.U32(t.defaultBestLap);       // 68
        b.Zeros(6);
        b.I16(t.defaultLaps);          // 78
        b.U8(uint8_t(t.variant));      // 80
        b.U8(t.carDataBase);           // 81
        b.U8(t.byte82);                // 82
        b.U8(t.flags);                 // 83
        for (float v : t.playerSetup) b.F32(v);    // 84
        for (float v : t.computerSetup) b.F32(v);  // 260
    }

    const size_t textBaseAt = b.Size();
    b.U32(0);
    const size_t countAt = b.Size();
    b.U32(uint32_t(season.events.size()));
    const size_t offsetsAt = b.Size();
    b.Zeros(4 * season.events.size());
    for (size_t e = 0; e < season.events.size(); e++) {
        const SeasonFileEvent &event = season.events[e];
        b.PatchU32(offsetsAt + 4 * e, uint32_t(b.Size() - countAt));
        b.U32(area.Add(event.name));
        b.U32(event.track);
        b.U32(0);
        b.I16(event.laps);             // 12
        b.I16(event.fieldSize);        // 14
        for (uint32_t entry : event.entries) b.U32(entry);
    }
    b.PatchU32(textBaseAt, uint32_t(b.Size()));
    b.Bytes(area.Bytes().data(), area.Bytes().size());
    return b;
}

SeasonFile SeasonDemo(char letter)
{
    const bool american = letter == 'A';
    const DemoOval &oval = DemoOvalGet();
    SeasonFile s;
    for (uint32_t i = 0; i < 9; i++) s.headerTextures[i] = TEX_HEADER + i;
    for (uint32_t i = 0; i < CARDS; i++)
        s.cards[i] = {uint16_t(TEX_CARD_PICTURES + i), uint16_t(TEX_CARDS + i),
                      {"Card " + std::to_string(i + 1), "Reward card"}, 0};

    // 0 the race car, 1 the service car; 2 to 5 the service vehicles' ids
    // (all the pace car here) and 6 to 9 the racing chassis (all the race
    // car). Only a player's car of id 6 and up takes a set-up and runs the
    // tyre model; entries that name the same files share their car data.
    s.cars = {{"Racer", "Racer", "Racer", 0}, {"Pace", "Pace", "Pace Car", 0}};
    for (uint32_t id = 2; id < 6; id++) s.cars.push_back({"Pace", "Pace", "Pace Car", 0});
    for (uint32_t id = 6; id < 10; id++) s.cars.push_back({"Racer", "Racer", "Racer", 0});
    s.listA = {"Standard Engine", "Tuned Engine"};
    s.listB = {american ? "Hard Tires" : "Hard Tyres", american ? "Soft Tires" : "Soft Tyres"};
    s.driverModels = {{"Drivers\\Demo", "DriverL", "DriverR", "Head"}};
    static const char *const kFirst[9] = {"Alan", "Bo", "Cy", "Dee", "Ed", "Flo", "Gus", "Hal", "Ivy"};
    static const char *const kLast[5] = {"Archer", "Brooks", "Carver", "Dalton", "Ellis"};
    for (uint32_t i = 0; i < DRIVERS; i++) {
        SeasonFileDriver driver;
        driver.texts.assign(16, "");
        if (i < NAMED_DRIVERS) {
            const DemoDriver &d = kDrivers[i];
            driver.texts[0] = d.name;
            driver.texts[1] = d.surname;
            driver.texts[15] = d.nationality;
            driver.list = d.list;
        } else {
            const uint32_t k = i - NAMED_DRIVERS;
            driver.texts[1] = kLast[k % 5];
            driver.texts[0] = std::string(kFirst[k / 5]) + " " + kLast[k % 5];
            driver.texts[15] = "USA";
        }
        driver.value68 = 25;
        driver.value70 = 1;
        s.drivers.push_back(driver);
    }
    for (uint32_t t = 0; t < TEAMS; t++) {
        const bool field = t >= 5 && t <= 20;
        const uint16_t k = uint16_t(t >= 5 ? (t - 5) % 16 : 0);
        SeasonFileTeam team;
        if (t >= 26) {
            const SeasonFileDriver &d = s.drivers[NAMED_DRIVERS + t - 26];
            team.name = d.texts[1] + " Entry " + std::to_string(t);
            team.text2 = d.texts[1] + " Racing";
            team.text3 = "Entrant";
            team.driver = NAMED_DRIVERS + t - 26;
            team.carNumber = uint8_t(t + 30), team.carDataId = 0, team.listA = uint8_t(t % 2), team.listB = uint8_t(t / 2 % 2);
        } else if (t >= 21) {
            const DemoTeam &c = kChoosable[t - 21];
            team.name = team.text2 = c.text2;
            team.text3 = "Choosable";
            team.driver = c.driver;
            team.carNumber = c.carNumber, team.carDataId = c.carDataId, team.listA = c.listA, team.listB = c.listB;
        } else {
            team.name = field ? "Team " + std::to_string(t - 4) : "Service " + std::to_string(t);
            team.text2 = field ? team.name + " Racing" : team.name;
            team.driver = t;
            team.carNumber = uint8_t(field ? t + 6 : 0);
            // Team 6 races chassis 6, so a player who takes its car gets
            // the garage's set-up; the other teams keep the race car 0.
            team.carDataId = uint8_t(t == 6 ? 6 : field ? 0 : 1);
            team.listA = uint8_t(t % 2);
        }
        // The field's skills run from 0.1 to 1 so that every racing line has drivers.
        // The entrants of the feature event's qualifying run from 0.5 to 1.
        team.strength = field ? 0.1f + 0.06f * float(t - 5) : t >= 21 ? 0.5f + 0.5f * float(t - 21) / 49.0f : 0.5f;
        team.defence = field ? 0.2f + 0.05f * float((t - 5) % 16) : 0.5f;
        team.colour = 0xff000000u | (t * 0x0a1b2cu & 0xffffffu);
        if (t >= 5) team.helmet = uint16_t(TEX_HELMETS + k), team.third = uint16_t(TEX_THIRDS + k);
        if (field) team.livery = uint16_t(TEX_LIVERIES + k);
        team.picture = uint16_t(t);
        s.teams.push_back(team);
    }

    SeasonFileTrack track;
    track.texts = {"Texas", oval.folder, "Texas Motor Oval", "Fort Worth", "A fast banked oval"};
    track.airDensity = 1.2041f;
    track.lapLength = 1.5f;
    track.poleSpeed = 215.0f;
    track.slowestSpeed = 205.0f;
    track.sunAzimuth = oval.sunAzimuthDegrees;
    track.lapRecordDriver = 5;
    track.defaultBestLap = 2512;       // 1.5 miles at 215 mph, in hundredths
    track.byte82 = 24;                 // banking in degrees
    track.flags = oval.skyFlags;
    track.defaultLaps = 4;
    DemoSetup(track.playerSetup, 0.0f);
    DemoSetup(track.computerSetup, 0.1f);
    s.tracks.push_back(track);
    // The feature event's track: the demo oval under its own name.
    SeasonFileTrack feature = track;
    feature.id = 1;
    feature.texts = {"Varnholm", oval.folder, "Varnholm Speedway", "Varnholm", "The feature event's oval"};
    feature.poleSpeed = 222.0f;
    feature.slowestSpeed = 214.0f;
    feature.defaultBestLap = 2432;     // 1.5 miles at 222 mph
    s.tracks.push_back(feature);

    // "Texas" and the feature event "Varnholm" are counted; the last event is
    // stored but not counted: the one race scenes read, and the front end's
    // single races and resumed qualifying races too. Every event fields
    // computer cars from team 21 on only: teams 5 to 20 are the players' (a
    // player takes its slot + 5), and a race ends when every car of those
    // teams has finished, which only a player's car does. "Texas" and the
    // race scenes field teams 21 to 40, "Varnholm" 33 of its qualifying
    // entrants. Every event is 4 laps long.
    SeasonFileEvent race{"Texas 500", 0, 4, 20, {}}, varnholm{"Varnholm 500", 1, 4, 33, {}},
        scene{"Texas", 0, 4, 20, {}};
    for (uint32_t t = 21; t < 41; t++) race.entries.push_back(t), scene.entries.push_back(t);
    for (uint32_t t = 21; t < 54; t++) varnholm.entries.push_back(t);
    s.events = {race, varnholm, scene};
    return s;
}

DataGenBuffer SeasonBuildDemo(char letter) { return SeasonWriteBlock(SeasonDemo(letter)); }

// A 32 x 32 texture of frames, each a flat colour of its own.
static TextureSetImage SeasonFrames(uint32_t frames, uint32_t step)
{
    TextureSetImage pictures = TextureSetFlat(32, 32, 0xff000000u, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED);
    pictures.pixels.clear();
    for (uint32_t t = 0; t < frames; t++) {
        TextureSetImage frame = TextureSetFlat(32, 32, 0xff000000u | ((t * step) & 0xffffffu), TEXSET_RGB);
        pictures.pixels.insert(pictures.pixels.end(), frame.pixels.begin(), frame.pixels.end());
    }
    pictures.frames = uint8_t(frames);
    return pictures;
}

static std::vector<TextureSetImage> SeasonImages()
{
    std::vector<TextureSetImage> images;
    const uint16_t ui = TEXSET_FLAG_UNCOMPRESSED;
    for (uint32_t i = 0; i < 9; i++) {
        // Header 0 the drivers' portraits, 1 the helmets, 2 one driver picture
        // per team (the custom team's liveries among them), 3 the tracks'
        // pictures.
        if (i == 0) images.push_back(SeasonFrames(DRIVERS, 0x0b0a09u));
        else if (i == 1) images.push_back(SeasonFrames(16, 0x0f0b07u));
        else if (i == 2) images.push_back(SeasonFrames(TEAMS, 0x090a0bu));
        else if (i == 3) images.push_back(SeasonFrames(SEASON_DEMO_TRACK_PICTURES, 0x070b0fu));
        else images.push_back(TextureSetGradient(64, 64, 0xff203040u, 0xff000000u | (i * 0x1c1c1cu), TEXSET_RGB, ui));
    }
    for (uint32_t i = 0; i < CARDS; i++)
        images.push_back(TextureSetChecker(32, 32, 8, 0xffffffffu, 0xff000000u | (i * 0x050607u), TEXSET_RGB, ui));
    for (uint32_t k = 0; k < 16; k++)
        images.push_back(TextureSetFlat(32, 32, 0xff000000u | (k * 0x0f0e0du), TEXSET_RGB, ui));
    for (uint32_t k = 0; k < 16; k++)
        images.push_back(TextureSetGradient(32, 32, 0xff101010u, 0xff000000u | (k * 0x0d0f0eu), TEXSET_RGB, ui));
    for (uint32_t k = 0; k < 16; k++)
        images.push_back(TextureSetChecker(64, 64, 16, 0xffe0e0e0u, 0xff000000u | (k * 0x0e0d0fu), TEXSET_RGB,
                                           TEXSET_FLAG_MIPMAP));
    // Each card's zoomed picture a colour of its own, unlike its thumbnail's.
    for (uint32_t i = 0; i < CARDS; i++)
        images.push_back(TextureSetFlat(64, 64, SeasonDemoCardPictureColour(i), TEXSET_RGB, ui));
    images.push_back(TextureSetFlat(32, 32, SEASON_DEMO_PODIUM_COLOUR, TEXSET_RGB, ui));
    return images;
}

bool SeasonWriteFiles(const std::string &root)
{
    return DataGenWriteFile(root, "Season/2002_A.bsd", SeasonBuildDemo('A').bytes) &&
           DataGenWriteFile(root, "Season/2002_E.bsd", SeasonBuildDemo('E').bytes) &&
           TextureSetWrite(root, "Season\\2002", SeasonImages()) && DriverFigureWriteDemo(root);
}
