// Player profiles: what the game remembers about a player between runs, kept
// as "Players\<name>.bpd" in the player's own data folder, and the saved
// practice, qualifying session or race beside it (".2", ".4", ".8": the
// qualifying table and a snapshot of the game world).
//
// A profile file is a 16-byte header and typed, versioned chunks, so that
// files of older versions still load. Files are outside input: a damaged or
// foreign one is refused with a message naming the file and the field, and
// the profile in memory stays as it was.
#pragma once

#include "game/race/Standings.h"
#include "engine/QKMemory.h"
#include "game/cars/CarData.h"
#include "game/shell/ShellStubs.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    PROFILE_NAME_SIZE = 48,
    PROFILE_MAX_TRACKS = 32,           // one record per track id 0..31
    PROFILE_MAX_ENTRIES = 32,          // the list, the guest included
    PROFILE_FILE_NAME_SIZE = 52,       // "<name>.bpd" and its terminator
    PROFILE_FILE_VERSION = 8,
    PROFILE_FIXED_CHUNKS = 6,
    PROFILE_HEADER_BYTES = 16,
    PROFILE_CHUNK_HEADER_BYTES = 16,
    PROFILE_FIXED_BYTES = 3752,        // the six fixed blocks
    PROFILE_START_RECORD = 264,        // offset of block 2 in the fixed blocks
    PROFILE_QUALIFY_BYTES = 640,       // of the qualifying table, in front of a saved session
    PROFILE_COMPANION_BYTES = 158720,  // a new profile's empty saved sessions
    PROFILE_FILE_MAX_BYTES = 1u << 20, // far above any profile; larger files are refused
    PROFILE_NO_LAP = 65535,
    PROFILE_TEXT_GUEST = 770,          // the guest's names
    PROFILE_ERROR_NAME_TAKEN = 183,
    PROFILE_SEARCH_SET = 1,            // the file layer's search set of the player's folder
};

// Marks byte (offset 232): a season in progress and the saved sessions; a
// saved session's kind is its bit.
enum : uint8_t {
    PROFILE_MARK_SEASON = 0x1,
    PROFILE_MARK_PRACTICE = 0x2,
    PROFILE_MARK_QUALIFY = 0x4,
    PROFILE_MARK_RACE = 0x8,
};

// Block 0, 248 bytes.
struct PlayerProfileRecord {
    char name[PROFILE_NAME_SIZE];          // the player's name
    char driverName[PROFILE_NAME_SIZE];    // shown for the player's car
    char teamName[PROFILE_NAME_SIZE];
    char fourthName[PROFILE_NAME_SIZE];
    uint32_t unlockBits[3];
    uint32_t racesStarted;
    uint32_t racesFinished;
    uint32_t poles;
    uint32_t wins;
    uint8_t bestGrid;                      // position + 1, 0 none
    uint8_t bestFinish;                    // position + 1, 0 none
    uint16_t unused222;
    // The front end's tutorial state: the three Masterclass medal bytes
    // (bronze, silver, gold; bit n lesson n) and one byte unused.
    uint8_t tutorial[4];
    uint16_t frontEnd[2];                  // the template holds 65535 and 0
    uint8_t marks;                         // PROFILE_MARK_*
    uint8_t seasonEvent;                   // event index of the season in progress
    uint8_t qualifyTrack;                  // saved qualifying: chosen track record
    uint8_t qualifyVariant;
    uint16_t qualifyLap;                   // the leader's lap + 1
    uint16_t qualifyLaps;
    uint16_t practiceLap;
    uint16_t practiceLaps;
    uint16_t raceLap;
    uint16_t raceLaps;
};

// One track's set-ups, 356 bytes.
struct ProfileTrackRecord {
    uint32_t trackId;
    CarSetup raceSetup;                    // set-up column 1
    CarSetup qualifySetup;                 // set-up column 0
};

// The current profile: the six fixed blocks back to back, then the track
// records.
struct PlayerProfileBlocks {
    PlayerProfileRecord record;            // block 0
    float controlSettings[4];              // block 1, handed to the player's car
    uint32_t startRecord[12];              // block 2, the player's car start record
    uint8_t menuOptions[64];               // block 3
    StandingsBlock championship;           // block 4: standings and race records
    uint32_t bestLaps[PROFILE_MAX_TRACKS]; // block 5, by track id, PROFILE_NO_LAP none
    char bestLapNames[PROFILE_MAX_TRACKS][PROFILE_NAME_SIZE];
    ProfileTrackRecord tracks[PROFILE_MAX_TRACKS];
};

extern PlayerProfileBlocks gProfile;
extern uint32_t gTrackSetupCount;          // track records in use
extern uint32_t *const gUnlockBits;        // the profile's three unlock words
extern uint8_t *const gMasterclassMedals;  // the profile's medal bytes: bronze, silver, gold; bit n lesson n

// The list the front end shows: the guest first.
extern uint32_t gProfileCount;
extern PlayerProfileRecord gProfileList[PROFILE_MAX_ENTRIES];
extern char gProfileFiles[PROFILE_MAX_ENTRIES][PROFILE_FILE_NAME_SIZE];
extern uint32_t gProfileNewest;            // the entry with the newest file
// The current profile.
extern uint32_t gProfileIndex;
extern char gProfileFileName[PROFILE_FILE_NAME_SIZE];
extern uint32_t gProfileOnDisk;
extern uint32_t gProfileError;             // PROFILE_ERROR_NAME_TAKEN when a new name is taken

// ---- the template and the guest

// The six fixed blocks of the guest's template.
const uint8_t *PlayerProfileGuestRecord();
// Copies the template over the six fixed blocks (start-up).
void PlayerProfileReset();
// The guest: template blocks, the guest's names, the season's best laps and
// one track record per track id of the season.
void PlayerProfileSetDefaults();

// ---- the list, loading and saving

// Lists the guest and the profiles of the player's folder (at most 32
// entries); with findNewest set, gProfileNewest becomes the entry of the
// latest written file. Files that cannot be read or are refused are left out.
void PlayerProfileScan(uint32_t findNewest);
// 0 sets the guest defaults; else loads list entry n. 1 on success. A file
// that is missing falls back to the guest; a damaged or foreign one leaves
// the current profile as it was. Either gives 0.
uint32_t PlayerProfileLoad(uint32_t n);
// Applies one chunk to the current profile; its data holds size bytes, which
// PlayerProfileCheckFile has found enough for what the chunk copies.
void PlayerProfileLoadChunk(const uint8_t *data, uint32_t type, uint32_t version, uint32_t size);
// Writes the current profile; kind 2, 4 or 8 also saves the running
// practice, qualifying session or race. 1 on success; on failure the files
// and the profile in memory stay as they were.
uint32_t PlayerProfileSave(uint32_t kind);
// The saved session of a kind of the current profile loaded whole, or
// QK_MEMORY_NONE when it is missing, shorter than the qualifying table or
// its snapshot fails the engine's stream check.
QKMemoryHandle PlayerProfileLoadCompanion(uint32_t kind);
// Resumes the saved session in gSavedSessionData. 1 when the world was
// restored; 0 when the companion was refused (nothing is changed).
uint32_t PlayerResumeSavedSession();

// 1 (and gProfileError 183) when a listed profile has exactly this name.
uint32_t PlayerProfileNameExists(const char *name);
// 1 when list entry n is the current profile's file.
uint32_t PlayerProfileIsCurrent(uint32_t n);
// Deletes list entry n's file and its saved sessions; 1 when its file went.
uint32_t PlayerProfileDelete(uint32_t n);
// The profile's record of a track id, appended with the current track
// record's player set-up when missing; null for an id of 32 or more.
ProfileTrackRecord *PlayerProfileFindTrackRecord(uint32_t trackId);
// 1 when bit (0..31) of unlock word (0..2) is set.
uint32_t RewardIsUnlocked(uint32_t bit, uint32_t word);
// Free bytes of the player's disk / 1024 - 475; 0x7fffffff when the free
// bytes do not fit in 31 bits; negative: too little room for a profile.
int32_t PlayerFreeDiskKB();

// ---- names and files

// "<name>.bpd": each run of characters other than ASCII letters and digits
// becomes one "_"; no letters or digits at all give "NoName". 0 when the
// result does not fit out.
uint32_t PlayerProfileMakeFileName(const char *name, char *out, size_t outSize);
// Checks a whole profile file. True when it loads; else false with a message
// naming the file and the field.
bool PlayerProfileCheckFile(const uint8_t *file, uint32_t size, const char *fileName, char *error,
                            size_t errorSize);
// Points the file layer's search set at the player's folder
// ($XDG_DATA_HOME/<product title>); 0 when there is none.
uint32_t PlayerProfileUseFolder();
