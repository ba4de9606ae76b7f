#include "tools/datagen/SeasonWriter.h"

#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TextureSetWriter.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// The block, in file order (32-bit little-endian words): 9 header texture
// ids; 42 cards of 68 bytes; then counted parts: cars (16 bytes), list A and
// list B (text offsets), driver models (16), drivers (76), teams (64), tracks
// (436); then the tail: the text base, the event count, one offset per event
// (from the event count word), the events; last the text area.

namespace {

// Texture ids of the demo set.
enum : uint32_t {
    TEX_HEADER = 0,        // 9; header 2 holds one picture frame per team
    TEX_CARDS = 9,         // 42
    TEX_HELMETS = 51,      // 16, teams 5 to 20
    TEX_THIRDS = 67,       // 16
    TEX_LIVERIES = 83,     // 16
    TEX_COUNT = 99,
};

enum : uint32_t { TEAMS = 26, DRIVERS = 25, CARDS = 42, NONE16 = 65535 };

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
const DemoDriver kDrivers[DRIVERS] = {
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
const DemoTeam kChoosable[TEAMS - 21] = {
    {21, "Marsh Racing", 4, 0, 0, 0},
    {22, "Price Motorsport", 51, 1, 1, 0},
    {23, "Weber GP", 7, 0, 0, 1},
    {21, "Marsh Racing", 4, 1, 0, 1},
    {24, "Ortiz Racing", 51, 2, 1, 1},
};

void Texts(DataGenBuffer *b, TextArea *area, std::initializer_list<std::string> texts, size_t total)
{
    size_t n = 0;
    for (const std::string &text : texts) b->U32(area->Add(text)), n++;
    for (; n < total; n++) b->U32(area->Add(""));
}

// A set-up of 44 values a little off the set-up pages' steps, so that
// loading has something to round.
void Setup(DataGenBuffer *b, float bias)
{
    for (uint32_t wheel = 0; wheel < 4; wheel++) {
        b->F32(0.51f + bias);          // 0: 1/40 steps
        b->F32(0.3333f);               // 1: 1/400
        b->F32(0.26f);                 // 2: 1/40
        b->F32(0.74f);                 // 3: 1/40
        b->F32(2.4f);                  // 4: whole number
        b->F32(0.503f);                // 5: 1/200
        b->F32(0.497f);                // 6: 1/200
        b->F32(0.123456f);             // 7: kept
    }
    b->F32(0.42f);                     // 32 front wing
    b->F32(0.38f);                     // 33 rear wing
    for (uint32_t k = 34; k < 44; k++) b->F32(0.1f * float(k - 34) + 0.003f);
}

} // namespace

uint32_t SeasonDemoTextureCount() { return TEX_COUNT; }

DataGenBuffer SeasonBuildDemo(char letter)
{
    const bool american = letter == 'A';
    const DemoOval &oval = DemoOvalGet();
    TextArea area;
    DataGenBuffer b;

    for (uint32_t i = 0; i < 9; i++) b.U32(TEX_HEADER + i);
    for (uint32_t i = 0; i < CARDS; i++) {
        b.U16(0);
        b.U16(uint16_t(TEX_CARDS + i));
        Texts(&b, &area, {"Card " + std::to_string(i + 1), "Reward card"}, 15);
        b.U32(0);
    }

    // Cars: folder, file, name, driver model entry.
    const char *const cars[3][3] = {{"DemoCar", "DemoCar", "Demo Car Mk1"},
                                    {"DemoCar", "DemoCarB", "Demo Car Mk2"},
                                    {"DemoCar", "DemoCarC", "Demo Car Mk3"}};
    b.U32(3);
    for (const auto &car : cars) Texts(&b, &area, {car[0], car[1], car[2]}, 3), b.U32(0);

    b.U32(2);
    Texts(&b, &area, {"Standard Engine", "Tuned Engine"}, 2);
    b.U32(2);
    Texts(&b, &area, {american ? "Hard Tires" : "Hard Tyres", american ? "Soft Tires" : "Soft Tyres"}, 2);

    b.U32(1);
    Texts(&b, &area, {"Drivers\\Demo", "DriverL", "DriverR", "Head"}, 4);

    b.U32(DRIVERS);
    for (const DemoDriver &d : kDrivers) {
        Texts(&b, &area, {d.name, d.surname}, 15);
        b.U32(area.Add(d.nationality));        // word 15
        b.U32(0);                              // 64
        b.U16(25);                             // 68
        b.U8(1);                               // 70
        b.U8(0);
        b.U16(0);                              // 72
        b.U16(d.list);                         // 74
    }

    b.U32(TEAMS);
    for (uint32_t t = 0; t < TEAMS; t++) {
        const bool field = t >= 5 && t <= 20;
        DemoTeam team = t >= 21 ? kChoosable[t - 21]
                                : DemoTeam{t, field ? "Field Team" : "Service", uint8_t(field ? t - 4 + 10 : 0),
                                           uint8_t(t % 2), uint8_t(t % 2), 0};
        std::string name = t >= 21 ? std::string(team.text2) : field ? "Team " + std::to_string(t - 4)
                                                                     : "Service " + std::to_string(t);
        std::string text2 = t >= 21 ? std::string(team.text2) : field ? name + " Racing" : name;
        Texts(&b, &area, {name, text2, t >= 21 ? "Choosable" : ""}, 3);
        b.Zeros(12);
        b.F32(field ? 0.5f + 0.03f * float(t - 5) : 0.5f);   // 24 strength
        b.Zeros(12);
        b.U32(team.driver);                                  // 40
        b.U32(0xff000000u | (t * 0x0a1b2cu & 0xffffffu));     // 44 colour
        const uint32_t k = t >= 5 ? (t - 5) % 16 : 0;
        b.U16(t >= 5 ? uint16_t(TEX_HELMETS + k) : uint16_t(NONE16));  // 48 helmet
        b.U16(t >= 5 ? uint16_t(TEX_THIRDS + k) : uint16_t(NONE16));   // 50 third
        b.U16(field ? uint16_t(TEX_LIVERIES + k) : uint16_t(NONE16));  // 52 livery
        b.U16(0);
        b.U16(uint16_t(t));                                  // 56 picture frame
        b.U8(team.carNumber);                                // 58
        b.U8(team.carDataId);                                // 59
        b.U8(team.listA);                                    // 60
        b.U8(team.listB);                                    // 61
        b.U16(0);
    }

    b.U32(1);
    b.U32(0);                                                // track id
    Texts(&b, &area, {"Texas", oval.folder, "Texas Motor Oval", "Fort Worth", "A fast banked oval"}, 8);
    b.F32(1.2041f);                                          // 36 air density
    b.U32(0);
    b.F32(1.5f);                                             // 44 lap length
    b.F32(215.0f);                                           // 48 pole speed
    b.F32(205.0f);                                           // 52 slowest speed
    b.F32(oval.sunAzimuth);                                  // 56
    b.U32(0);
    b.U32(5);                                                // 64 lap-record holder
    b.U32(2512);                                             // 68 default best lap
    b.Zeros(8);
    b.U8(0);                                                 // 80 variant
    b.U8(0);                                                 // 81 car-data base
    b.U8(24);                                                // 82 banking
    b.U8(oval.skyFlags);                                     // 83
    Setup(&b, 0.0f);                                         // 84 player
    Setup(&b, 0.1f);                                         // 260 computer

    // Tail: the second event is the feature event, stored but not counted.
    const size_t textBaseAt = b.Size();
    b.U32(0);
    const size_t countAt = b.Size();
    b.U32(2);
    const size_t offsetsAt = b.Size();
    b.Zeros(8);
    const char *const events[2] = {"Texas 500", "Texas Feature"};
    for (uint32_t e = 0; e < 2; e++) {
        b.PatchU32(offsetsAt + 4 * e, uint32_t(b.Size() - countAt));
        b.U32(area.Add(events[e]));
        b.U32(0);                                            // track record
        b.U32(0);
        b.U16(0);
        b.I16(16);                                           // 14 field size
        for (uint32_t k = 0; k < 16; k++) b.U32(e == 0 ? 5 + k : 20 - k);
    }
    b.PatchU32(textBaseAt, uint32_t(b.Size()));
    b.Bytes(area.Bytes().data(), area.Bytes().size());
    return b;
}

static std::vector<TextureSetImage> SeasonImages()
{
    std::vector<TextureSetImage> images;
    const uint16_t ui = TEXSET_FLAG_UNCOMPRESSED;
    for (uint32_t i = 0; i < 9; i++) {
        if (i == 2) {
            // One 32 x 32 driver picture per team.
            TextureSetImage pictures = TextureSetFlat(32, 32, 0xff000000u, TEXSET_RGB, ui);
            pictures.pixels.clear();
            for (uint32_t t = 0; t < TEAMS; t++) {
                TextureSetImage frame = TextureSetFlat(32, 32, 0xff000000u | (t * 0x090a0bu), TEXSET_RGB);
                pictures.pixels.insert(pictures.pixels.end(), frame.pixels.begin(), frame.pixels.end());
            }
            pictures.frames = TEAMS;
            images.push_back(pictures);
        } else {
            images.push_back(TextureSetGradient(64, 64, 0xff203040u, 0xff000000u | (i * 0x1c1c1cu), TEXSET_RGB, ui));
        }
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
    return images;
}

bool SeasonWriteFiles(const std::string &root)
{
    return DataGenWriteFile(root, "Season/2002_A.bsd", SeasonBuildDemo('A').bytes) &&
           DataGenWriteFile(root, "Season/2002_E.bsd", SeasonBuildDemo('E').bytes) &&
           TextureSetWrite(root, "Season\\2002", SeasonImages());
}
