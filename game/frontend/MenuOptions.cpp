// Option values between the pages, the profile and the game's settings.
#include "game/frontend/MenuOptions.h"

#include "engine/QKForceFeedback.h"
#include "engine/QKMusic.h"
#include "engine/QKSound.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysDevice.h"
#include "engine/QKTimer.h"
#include "game/ai/AIGenes.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/view/Camera.h"
#include "game/view/Hud.h"

#include <bit>
#include <cstring>
#include <strings.h>

// Moves option values between the menu pages' items, a 64-byte block and the game's settings. A
// save walks kOptionBytes and copies item values into gMenuOptions. A load copies a block in,
// checks the bytes it reads back against their items' maxima, then applies sound, colour scheme
// and draw detail. Other functions turn item values into difficulty, car, driver and reward
// settings, so the pages must hold the wanted values before they run. FrontEndSetListLimits
// belongs before a load, since the maxima decide which stored bytes are accepted.
uint8_t gMenuOptions[MENU_OPTION_BYTES];
int32_t gPlayerOptions[MENU_LOCAL_PLAYERS][MENU_PLAYER_OPTION_WORDS];
uint32_t gDifficultyPreset = 0;
uint32_t gAICarCount = 0;
uint32_t gRaceSwitch80 = 0, gRaceSwitch10000000 = 0, gRaceSwitch10000 = 0;
const char *gPlayerTeamNames[2] = {"", ""};
int32_t gPlayerDriverChoice = 0;

namespace {

// How a load treats an entry of kOptionBytes; a gather ignores this and stores every entry alike.
enum Restore : uint8_t {
    RESTORE,            // the value, 0 when above the item's maximum
    RESTORE_DIFFICULTY, // and the type: a choice exactly at 3
    RESTORE_LATE,       // after the sound, display and detail steps
    GATHER_ONLY,        // stored, never read back
};

struct OptionByte {
    uint8_t byte;
    uint8_t page;
    uint8_t item;
    Restore restore;
};

// The byte numbers are the layout of the stored block, so moving an entry to another byte changes
// the meaning of blocks already kept. Page and item numbers index gMenuPages directly; inserting
// an item into a page means renumbering its entries here.
constexpr OptionByte kOptionBytes[] = {
    {0, 2, 3, RESTORE},     {1, 2, 2, RESTORE},     {2, 2, 4, RESTORE},      {3, 2, 5, RESTORE},
    {5, 2, 6, RESTORE_DIFFICULTY},                  {6, 5, 1, RESTORE},      {7, 5, 2, RESTORE},
    {8, 5, 3, RESTORE_DIFFICULTY},                  {9, 8, 1, RESTORE},      {10, 8, 2, RESTORE},
    {11, 8, 3, RESTORE_DIFFICULTY},                 {12, 3, 1, RESTORE},     {13, 3, 2, RESTORE},
    {14, 3, 4, RESTORE},    {15, 3, 3, RESTORE},    {16, 11, 1, RESTORE},    {18, 11, 2, RESTORE},
    {19, 11, 3, RESTORE},   {20, 11, 4, RESTORE_DIFFICULTY},                 {21, 29, 1, RESTORE},
    {22, 29, 4, RESTORE},   {23, 29, 2, RESTORE},   {24, 29, 3, RESTORE},    {25, 22, 2, GATHER_ONLY},
    {26, 31, 1, RESTORE},   {27, 31, 2, RESTORE},   {30, 31, 4, RESTORE},    {31, 31, 5, RESTORE},
    {32, 24, 3, RESTORE},   {33, 24, 2, RESTORE},   {34, 24, 1, RESTORE},    {35, 24, 4, RESTORE},
    {36, 22, 3, GATHER_ONLY},                       {37, 24, 5, RESTORE},    {41, 21, 1, RESTORE},
    {42, 21, 2, RESTORE},   {43, 21, 3, RESTORE},   {44, 22, 1, RESTORE},    {46, 16, 1, RESTORE_LATE},
    {47, 16, 2, RESTORE},   {48, 16, 3, RESTORE_LATE},                       {49, 16, 4, RESTORE_LATE},
    {50, 16, 5, RESTORE_LATE},                      {51, 21, 5, RESTORE},    {52, 21, 4, RESTORE},
};

// The livery numbers kept for the two choices of page 31's car list.
enum : uint32_t { kLiveryByChoice0 = 28, kLiveryByChoice1 = 29, kPlayerWord0 = 53, kPlayerPacked = 57 };
enum : uint32_t { kCustomSetValues = 16, kCustomDesigns = 8 };

MenuItem &ItemOf(uint32_t page, uint32_t item) { return gMenuPages[page].items[item]; }
int32_t Value(uint32_t page, uint32_t item) { return gMenuPages[page].items[item].value; }

void RestoreValue(MenuItem &item, uint8_t stored)
{
    // The maximum is the item's current one: a stored 5 against a maximum of 3 becomes 0, not 3. A
    // list whose maximum is still 0 therefore loses its stored choice.
    item.value = int32_t(stored) <= item.maximum ? int32_t(stored) : 0;
}

void RestoreBytes(Restore kind)
{
    for (const OptionByte &o : kOptionBytes) {
        // A RESTORE pass takes the difficulty entries too, so they need no pass of their own.
        if (o.restore != kind && !(kind == RESTORE && o.restore == RESTORE_DIFFICULTY)) continue;
        MenuItem &item = ItemOf(o.page, o.item);
        RestoreValue(item, gMenuOptions[o.byte]);
        // The type follows the value in both directions, so an item left as a choice by an earlier
        // load turns back into an option when the new value is below 3.
        if (o.restore == RESTORE_DIFFICULTY) item.type = item.value == 3 ? MIT_CHOICE : MIT_OPTION;
    }
}

uint8_t PackPlayer(const int32_t *r)
{
    // Layout from the top bit: two bits, four bits, one, one. Words 2, 5, 1, 0 give 128 + 20 + 2 +
    // 0 = 150, which UnpackPlayer splits back into the same four. Larger values lose their high
    // bits. Word 0 is left out because it has a byte of its own.
    return uint8_t((uint32_t(r[1]) & 3) << 6 | (uint32_t(r[2]) & 15) << 2 | (uint32_t(r[3]) & 1) << 1 |
                   (uint32_t(r[4]) & 1));
}

void UnpackPlayer(uint8_t b, int32_t *r)
{
    r[1] = b >> 6;
    r[2] = (b >> 2) & 15;
    r[3] = (b >> 1) & 1;
    r[4] = b & 1;
}

uint8_t *DriverSetup() { return reinterpret_cast<uint8_t *>(gProfile.startRecord); }

// Copied bytewise because the record is addressed as plain bytes, with no typed 16-bit field to
// assign to.
void SetSetupWord(uint32_t offset, uint16_t v) { std::memcpy(DriverSetup() + offset, &v, 2); }

// One of the season's three custom sets (teams 5 to 20): 0 helmets, 2
// liveries; 0 for an index outside its 16 values.
uint16_t CustomSetValue(int32_t index, uint32_t set)
{
    if (index < 0 || uint32_t(index) >= kCustomSetValues) return 0;
    return gSeasonTables.fieldTextures[index][set];
}

uint32_t ListId(const uint32_t *ids, uint32_t list, int32_t index)
{
    // The sign test comes first; without it a negative index would turn into a huge unsigned one.
    // An index outside the list gives id 0.
    return index >= 0 && uint32_t(index) < gSeasonTables.counts[list] ? ids[index] : 0;
}

// An empty list gives 0 instead of wrapping round to -1.
int32_t LastIndex(uint32_t count) { return count ? int32_t(count) - 1 : 0; }

} // namespace

// The bytes whose source is a page item.
static void GatherPages(const MenuPage *pages, uint8_t *block)
{
    for (const OptionByte &o : kOptionBytes) block[o.byte] = uint8_t(pages[o.page].items[o.item].value);
    const MenuItem *custom = pages[31].items;
    // Only the livery byte of the selected car is written. With car 1 selected the number goes to
    // byte 29, and byte 28 keeps what the block held for car 0.
    block[custom[2].value ? kLiveryByChoice1 : kLiveryByChoice0] = uint8_t(custom[3].value);
}

void FrontEndDefaultOptions(uint8_t *block)
{
    std::memset(block, 0, MENU_OPTION_BYTES);
    // Reads the constant starting table and not gMenuPages, so the player's current choices cannot
    // leak into a new block.
    GatherPages(MenuPagesInitial(), block);
    // A player who never chose a camera has the one the game starts with;
    // loading the block makes it the preferred mode.
    block[MENU_OPTION_CAMERA_BYTE] = uint8_t(CAMERA_MODE_CHASE3);
}

void FrontEndGatherOptions()
{
    // Bytes without a source keep their earlier contents, which is how the livery of the car not
    // selected survives a save.
    GatherPages(gMenuPages, gMenuOptions);
    for (uint32_t p = 0; p < MENU_LOCAL_PLAYERS; p++) {
        gMenuOptions[kPlayerWord0 + p] = uint8_t(gPlayerOptions[p][0]);
        // Player 0 uses bytes 53 and 57, player 3 bytes 56 and 60, so the two groups of four do
        // not overlap.
        gMenuOptions[kPlayerPacked + p] = PackPlayer(gPlayerOptions[p]);
    }
    gMenuOptions[MENU_OPTION_CAMERA_BYTE] = uint8_t(gPreferredCameraMode);
}

void FrontEndApplySoundOptions()
{
    // One step is a twentieth: 10 gives 0.5 and the top value 20 gives 1.0. Item 1 drives category
    // 0 and the music, item 2 both categories 1 and 3.
    QKSoundSetCategoryVolume(0, float(Value(21, 1)) * 0.05f);
    QKSoundSetCategoryVolume(1, float(Value(21, 2)) * 0.05f);
    QKSoundSetCategoryVolume(2, float(Value(21, 3)) * 0.05f);
    QKSoundSetCategoryVolume(3, float(Value(21, 2)) * 0.05f);
    QKSoundSetDevice(uint32_t(Value(21, 4)));
    QKMusicSetVolume(float(Value(21, 1)) * 0.05f);
    // The time spent loading does not count on the menu clock.
    FrontEndResyncClocks();
}

void FrontEndSetOptions(const uint8_t *block)
{
    std::memcpy(gMenuOptions, block, sizeof gMenuOptions);
    RestoreBytes(RESTORE);
    // The livery number is not in kOptionBytes because its byte depends on the stored car choice:
    // 28 for 0, 29 otherwise.
    RestoreValue(ItemOf(31, 3), gMenuOptions[gMenuOptions[27] ? kLiveryByChoice1 : kLiveryByChoice0]);
    const uint8_t camera = gMenuOptions[MENU_OPTION_CAMERA_BYTE];
    gPreferredCameraMode = camera < MENU_CAMERA_MODES ? camera : 0u;

    // These steps read their values from the pages, so they must follow the restore above.
    FrontEndApplySoundOptions();
    HudSetColourScheme(uint32_t(Value(22, 1)));
    const int32_t mode = QKSysGetDisplayMode();
    // The display mode comes from the device and not from the block; a mode outside the item's
    // range shows as 0. The draw detail below likewise uses what the page already holds.
    ItemOf(22, 2).value = mode >= 0 && mode <= ItemOf(22, 2).maximum ? mode : 0;
    FrontEndApplyDrawDetail(uint32_t(Value(22, 3)));

    RestoreBytes(RESTORE_LATE);
    for (uint32_t p = 0; p < MENU_LOCAL_PLAYERS; p++) {
        gPlayerOptions[p][0] = gMenuOptions[kPlayerWord0 + p];
        UnpackPlayer(gMenuOptions[kPlayerPacked + p], gPlayerOptions[p]);
    }
}

// The three fixed presets: AI speed, the share of the base opponents (as a
// shift), the race-rules level and three race switches.
struct DifficultyPreset {
    float speed;
    // With 20 base opponents, shifts 2, 1 and 0 leave 5, 10 and 20.
    uint32_t shift, rules, switch80, option28, switch10000000;
};
static const DifficultyPreset kPresets[3] = {
    {0.0f, 2, 0, 0, 0, 1},
    {0.5f, 1, 1, 0, 1, 0},
    {1.0f, 0, 2, 1, 1, 0},
};

void FrontEndApplyDifficulty(uint32_t preset)
{
    gDifficultyPreset = preset;
    // The base count is read and not written here, so applying presets repeatedly does not shrink
    // the field further each time.
    const uint32_t n = gGameOptions[20];
    if (preset < 3) {
        const DifficultyPreset &p = kPresets[preset];
        gAISpeedFactor = p.speed;
        gAICarCount = n >> p.shift;
        gGameOptions[22] = p.rules;
        gRaceSwitch80 = p.switch80;
        gGameOptions[28] = p.option28;
        gRaceSwitch10000000 = p.switch10000000;
    } else if (preset == 3) {
        // The custom page.
        gAISpeedFactor = 1.0f;
        // 0 means no opponents, 1 half of the base count, and higher values the full count.
        const int32_t field = Value(3, 4);
        gAICarCount = field == 0 ? 0u : field == 1 ? n >> 1 : n;
        gGameOptions[22] = uint32_t(Value(3, 1));
        gRaceSwitch80 = uint32_t(Value(3, 2));
        gGameOptions[28] = uint32_t(Value(3, 3));
        gRaceSwitch10000000 = 0;
    }
    // Taken from page 24 whatever the preset; a preset above 3 changes only gDifficultyPreset and
    // these three.
    gGameOptions[26] = uint32_t(Value(24, 3));
    gRaceSwitch10000 = uint32_t(Value(24, 2));
    DriverSetup()[5] = Value(24, 1) ? 1 : 0;
}

void FrontEndApplyCarAssists(CarRecord *car, uint32_t fromPages)
{
    // Page 40 holds its own copies of the two aids, and the code below reads those. Without
    // fromPages, changes made on page 40 stay in force; with it, page 24 overwrites them, even
    // when there is no car.
    if (fromPages) {
        ItemOf(40, 1).value = Value(24, 4);
        ItemOf(40, 2).value = Value(24, 5);
        ItemOf(25, 1).value = Value(24, 1);
    }
    if (!car) return;
    // Depends on gDifficultyPreset, so FrontEndApplyDifficulty comes first. Preset 2 refuses both
    // aids, preset 1 permits this one but not the speed assist, and presets 0 and 3 permit both.
    // The setting word holds the float's bit pattern, not a converted integer.
    const float help = gDifficultyPreset != 2 && Value(40, 1) ? 0.8f : 0.0f;
    car->controlSettings[1] = std::bit_cast<uint32_t>(help);
    if ((gDifficultyPreset == 0 || gDifficultyPreset == 3) && Value(40, 2)) car->flags |= CAR_SPEED_ASSIST;
    else car->flags &= ~uint32_t(CAR_SPEED_ASSIST);
    // Cleared whether the aids are on or off, so no state from the previous setting carries over.
    car->flags2 &= ~uint32_t(CAR2_TRACTION_CUT | CAR2_SPEED_ASSIST_ACTED);
}

// The season team chosen on page 29; null for the custom team.
static const SeasonTeamRecord *ChosenTeam()
{
    const int32_t team = Value(29, 2);
    return team >= 0 && uint32_t(team) < gSeasonTables.counts[SEASON_LIST_TEAMS] ? SeasonTeam(gSeasonTables.teams[team])
                                                                                : nullptr;
}

static uint8_t ChosenCarData(const SeasonTeamRecord *record)
{
    return record ? record->carDataId : uint8_t(ListId(gSeasonTables.cars, SEASON_LIST_CARS, Value(31, 2)));
}

void FrontEndApplyPlayerCarData() { DriverSetup()[2] = ChosenCarData(ChosenTeam()); }

void FrontEndApplyPlayerCar()
{
    // The helmet comes from page 29 for season and custom teams alike; car data, livery and names
    // depend on the team.
    SetSetupWord(8, CustomSetValue(Value(29, 3), 0));
    DriverSetup()[1] = '*';
    const SeasonTeamRecord *record = ChosenTeam();
    DriverSetup()[2] = ChosenCarData(record);
    if (record) {
        SetSetupWord(6, record->liveryTexture);
        DriverSetup()[3] = record->listA;
        DriverSetup()[4] = record->listB;
        // Pointers are stored, not copies, so the names last only as long as the text behind them.
        gPlayerTeamNames[0] = SeasonText(record->text2);
        gPlayerTeamNames[1] = SeasonText(record->text3);
    } else {
        // Designs lie in blocks of eight per car: car 1 with design 3 reads entry 8 + 3 = 11 of
        // the sixteen.
        SetSetupWord(6, CustomSetValue(Value(31, 3) + int32_t(kCustomDesigns) * Value(31, 2), 2));
        DriverSetup()[3] = uint8_t(ListId(gSeasonTables.listA, SEASON_LIST_A, Value(31, 4)));
        DriverSetup()[4] = uint8_t(ListId(gSeasonTables.listB, SEASON_LIST_B, Value(31, 5)));
        gPlayerTeamNames[0] = gPlayerTeamNames[1] = gProfile.record.teamName;
    }
    gPlayerDriverChoice = Value(29, 4);
}

void FrontEndApplyRewards()
{
    RewardsUpdateFlags();
    // Choice 0 is a real value here, so 65535 stands for none. The next word starts at 50, which
    // leaves 0 free for that: car 1 with design 3 gives 50 + 8 + 3 = 61.
    gProfile.record.frontEnd[0] = gRewardSpecialA ? uint16_t(Value(29, 3)) : uint16_t(65535);
    gProfile.record.frontEnd[1] =
        gRewardSpecialB ? uint16_t(50 + int32_t(kCustomDesigns) * Value(31, 2) + Value(31, 3)) : uint16_t(0);
}

void FrontEndBindInputs()
{
    if (gMasterclassStepSkippable) return;
    const uint32_t players = gGameOptions[21];
    for (uint32_t p = 0; p < MENU_LOCAL_PLAYERS && p < players; p++) {
        // A single player gets 1 whatever the stored switch says; with more players each one's own
        // switch is passed.
        const uint32_t on = players == 1 ? 1u : uint32_t(gPlayerOptions[p][3]);
        QKInputForceEnable(gQKCtlNone, on);
    }
}

void FrontEndResetInput() { QKInputForceEnable(gQKCtlNone, 0); }

void FrontEndSetListLimits()
{
    // Sets maxima only, as last indices: 14 tracks give 13. Current values are not clamped.
    // MenuPagesReset puts the table's own maxima back, so this has to run again after it.
    const int32_t tracks = LastIndex(gSeasonTables.counts[SEASON_LIST_TRACKS]);
    ItemOf(2, 3).maximum = ItemOf(11, 1).maximum = ItemOf(16, 2).maximum = tracks;
    ItemOf(29, 2).maximum = LastIndex(gSeasonTables.counts[SEASON_LIST_TEAMS]);
    ItemOf(31, 2).maximum = LastIndex(gSeasonTables.counts[SEASON_LIST_CARS]);
    ItemOf(31, 4).maximum = LastIndex(gSeasonTables.counts[SEASON_LIST_A]);
    ItemOf(31, 5).maximum = LastIndex(gSeasonTables.counts[SEASON_LIST_B]);
}

uint32_t FrontEndFindEntry(const char *name, int32_t variant)
{
    for (uint32_t i = 0; i < gSeason.eventCount; i++) {
        const SeasonTrackRecord *track = SeasonEventTrack(SeasonEvent(i));
        // The variant must match as well, since tracks can share a name, and the comparison is
        // case-sensitive.
        if (track && track->variant == variant && std::strcmp(SeasonText(track->texts[0]), name) == 0) return i;
    }
    return gSeason.eventCount;
}

const SeasonTrackRecord *FrontEndFindTrackByName(const char *name, int32_t variant)
{
    for (uint32_t i = 0; i < gSeason.trackCount; i++) {
        const SeasonTrackRecord *track = &gSeason.tracks[i];
        if (track->variant == variant && std::strcmp(SeasonText(track->texts[0]), name) == 0) return track;
    }
    // Callers must compare with this end address before dereferencing; a null test does not catch
    // a miss.
    return gSeason.tracks + gSeason.trackCount;
}

const SeasonTrackRecord *FrontEndFindTrack(const char *folder, int32_t variant)
{
    const SeasonTrackRecord *track = SeasonFindTrack(folder, variant);
    // Turns a null result into the same end address, so one test serves both track lookups.
    return track ? track : gSeason.tracks + gSeason.trackCount;
}
