// The option values of the menu pages bound to the player profile: the
// 64-byte block the profile keeps, gathered from the pages before a save and
// spread back over them on a load, and the operations that turn option
// values into game settings (difficulty presets, a car's driving aids, the
// player car's identity, sound, force feedback, the season lists' maxima).
#pragma once

#include <cstdint>

struct CarRecord;
struct SeasonTrackRecord;

enum : uint32_t {
    MENU_OPTION_BYTES = 64,
    MENU_LOCAL_PLAYERS = 4,
    MENU_PLAYER_OPTION_WORDS = 5,
    MENU_OPTION_CAMERA_BYTE = 63,
    MENU_CAMERA_MODES = 21,        // a stored camera mode past 20 reads as 0
};

extern uint8_t gMenuOptions[MENU_OPTION_BYTES];
// One record per local player: word 0 a byte, word 1 two bits, word 2 four
// bits, word 3 the force-feedback switch, word 4 the steering option.
extern int32_t gPlayerOptions[MENU_LOCAL_PLAYERS][MENU_PLAYER_OPTION_WORDS];
extern uint32_t gDifficultyPreset;   // the last preset applied, 0..3
extern uint32_t gAICarCount;
extern uint32_t gRaceSwitch80, gRaceSwitch10000000, gRaceSwitch10000;
// The player team's two names: a season team's name words, or the profile's
// team name for the custom team.
extern const char *gPlayerTeamNames[2];
extern int32_t gPlayerDriverChoice;

void FrontEndGatherOptions();
// The block of the guest and of a newly created profile: every page option at
// the value its page starts with; the rest 0.
void FrontEndDefaultOptions(uint8_t *block);
// Copies the block and restores the pages and settings from it. A byte above
// its item's maximum restores as 0.
void FrontEndSetOptions(const uint8_t *block);
void FrontEndApplyDifficulty(uint32_t preset);
void FrontEndApplyCarAssists(CarRecord *car, uint32_t fromPages);
void FrontEndApplyPlayerCar();
// Only the car data of the chosen team (or of the custom team's car).
void FrontEndApplyPlayerCarData();
void FrontEndApplyRewards();
void FrontEndApplySoundOptions();
void FrontEndBindInputs();
void FrontEndResetInput();
void FrontEndSetListLimits();
// The first season event whose track has this name and variant; the event
// count when none has.
uint32_t FrontEndFindEntry(const char *name, int32_t variant);
// The first track record with this name (respectively folder) and variant;
// the address just past the table when none has.
const SeasonTrackRecord *FrontEndFindTrackByName(const char *name, int32_t variant);
const SeasonTrackRecord *FrontEndFindTrack(const char *folder, int32_t variant);
