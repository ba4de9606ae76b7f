// The season database: teams, drivers, cars, tracks, events, reward cards
// and the season's textures, loaded once from "Season\<season>_<letter>.bsd"
// as one block and read in place for the whole run.
//
// The records below lie in the block as the file holds them. Their text and
// record references stay offsets and indices; the accessors resolve them,
// and every one was checked against the block when it was loaded, so an
// accessor never reads outside it.
#pragma once

#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SEASON_HEADER_TEXTURES = 9,
    SEASON_CARDS = 42,
    SEASON_CARD_TEXTS = 15,
    SEASON_DRIVER_TEXTS = 16,
    SEASON_TRACK_TEXTS = 8,
    SEASON_SETUP_VALUES = 44,      // a 176-byte car set-up
    SEASON_MIN_TEAMS = 21,         // the service cars and the race field
    SEASON_MAX_TRACKS = 32,        // track ids 0..31
    SEASON_FIELD_FIRST_TEAM = 5,
    SEASON_FIELD_LAST_TEAM = 20,
    SEASON_CHOOSABLE_FIRST_TEAM = 21,
    SEASON_NO_TEXTURE = 65535,
};

struct SeasonCardRecord {
    uint16_t unused;
    uint16_t texture;              // card picture
    uint32_t texts[SEASON_CARD_TEXTS];
    uint32_t value;
};

struct SeasonCarEntry {
    uint32_t folder, file, name;   // text offsets
    uint32_t driverModel;          // driver model entry of the car's figures
};

struct SeasonDriverModelEntry {
    uint32_t folder, left, right, head;  // text offsets
};

struct SeasonDriverRecord {
    uint32_t texts[SEASON_DRIVER_TEXTS]; // 0 name, 1 surname, 15 nationality
    uint32_t word64;
    uint16_t value68;
    uint8_t value70;
    uint8_t unused71;
    uint16_t unused72;
    uint16_t list;                 // 2: also in the second driver list
};

struct SeasonTeamRecord {
    uint32_t name, text2, text3;   // text offsets
    uint32_t unused12[3];
    float strength;                // skill 0..1
    float teamValue;
    float gapKeeping;              // early-lap gap keeping
    float defence;                 // defence strength
    uint32_t driver;               // driver record index
    uint32_t colour;
    uint16_t helmetTexture;        // SEASON_NO_TEXTURE none
    uint16_t thirdTexture;
    uint16_t liveryTexture;        // SEASON_NO_TEXTURE none
    uint16_t unused54;
    uint16_t picture;              // frame of the third header texture
    uint8_t carNumber;
    uint8_t carDataId;
    uint8_t listA;
    uint8_t listB;
    uint16_t unused62;
};

struct SeasonTrackRecord {
    uint32_t trackId;              // 0..31
    uint32_t texts[SEASON_TRACK_TEXTS]; // 0 name, 1 folder ("Tracks\Texas")
    float airDensity;              // kg/m3
    uint32_t unused40;
    float lapLength;               // miles
    float poleSpeed;               // mph
    float slowestSpeed;            // mph
    float sunAzimuth;              // degrees
    uint32_t unused60;
    uint32_t lapRecordDriver;      // driver record index
    uint32_t defaultBestLap;
    uint32_t unused72;
    uint16_t unused76;
    int16_t defaultLaps;           // of a race on the track
    int8_t variant;
    uint8_t carDataBase;
    uint8_t unused82;
    uint8_t flags;                 // bit 0 dropped; the rest are the sky flags
    float playerSetup[SEASON_SETUP_VALUES];
    float computerSetup[SEASON_SETUP_VALUES];
};

// An event record; its entry list (one u32 per grid position, the low 16
// bits a team index) follows it, fieldSize entries long.
struct SeasonEventRecord {
    uint32_t name;                 // text offset
    uint32_t track;                // track record index
    uint32_t word2;
    int16_t laps;
    int16_t fieldSize;
};

static_assert(sizeof(SeasonCardRecord) == 68 && sizeof(SeasonCarEntry) == 16 &&
                  sizeof(SeasonDriverModelEntry) == 16 && sizeof(SeasonDriverRecord) == 76 &&
                  sizeof(SeasonTeamRecord) == 64 && sizeof(SeasonTrackRecord) == 436 &&
                  sizeof(SeasonEventRecord) == 16,
              "season records have their file sizes");

// The name lists kept in the language table for the front end: first text id
// and room, the player's own entry included.
enum SeasonList : uint32_t {
    SEASON_LIST_TRACKS = 0,        // distinct track names, record order
    SEASON_LIST_DRIVERS2,          // choosable drivers with list value 2, by name
    SEASON_LIST_DRIVERS,           // all choosable drivers, by name
    SEASON_LIST_TEAMS,             // distinct second team texts
    SEASON_LIST_CARS,              // distinct cars, by car data id
    SEASON_LIST_A,
    SEASON_LIST_B,
    SEASON_LIST_COUNT
};
struct SeasonListInfo {
    uint32_t firstId;
    uint32_t room;
};
extern const SeasonListInfo kSeasonLists[SEASON_LIST_COUNT];
enum : uint32_t { SEASON_LIST_MAX_ROOM = 64 };

// The loaded database: where each part of the block lies.
struct SeasonDatabase {
    QKMemoryHandle handle = QK_MEMORY_NONE;  // while nothing is loaded
    uint8_t *block;
    uint32_t size;
    uint32_t textBase;             // the text area: [textBase, size)
    const uint32_t *headerTextures;
    const SeasonCardRecord *cards;
    uint32_t carCount;
    const SeasonCarEntry *cars;
    uint32_t listACount;
    const uint32_t *listA;         // text offsets
    uint32_t listBCount;
    const uint32_t *listB;
    uint32_t driverModelCount;
    const SeasonDriverModelEntry *driverModels;
    uint32_t driverCount;
    const SeasonDriverRecord *drivers;
    uint32_t teamCount;
    const SeasonTeamRecord *teams;
    uint32_t trackCount;
    SeasonTrackRecord *tracks;
    uint32_t storedEventCount;     // as the file holds it
    uint32_t eventCount;           // one less: the last event is not counted
    uint32_t eventBase;            // event offsets are relative to it
    const uint32_t *eventOffsets;  // storedEventCount of them
};

// What the front end reads: the lists, with the entries they hold.
struct SeasonTrackName {
    const char *name;
    uint32_t firstRecord;
};
struct SeasonChoosableDriver {
    uint32_t driver;               // driver record index
    uint32_t team;                 // TeamIndex
};
struct SeasonFrontEndTables {
    uint32_t counts[SEASON_LIST_COUNT];
    SeasonTrackName tracks[SEASON_LIST_MAX_ROOM];
    SeasonChoosableDriver drivers2[SEASON_LIST_MAX_ROOM];
    SeasonChoosableDriver drivers[SEASON_LIST_MAX_ROOM];
    uint32_t teams[SEASON_LIST_MAX_ROOM];   // TeamIndex of the first team with the text
    uint32_t cars[SEASON_LIST_MAX_ROOM];    // car data ids
    uint32_t listA[SEASON_LIST_MAX_ROOM];   // list A indices
    uint32_t listB[SEASON_LIST_MAX_ROOM];
    // Teams 5 to 20: helmet, third and livery texture ids.
    uint16_t fieldTextures[SEASON_FIELD_LAST_TEAM - SEASON_FIELD_FIRST_TEAM + 1][3];
};

extern SeasonDatabase gSeason;
extern SeasonFrontEndTables gSeasonTables;
extern const char *gSeasonText;             // "2002"
extern int32_t gSeasonTextures;             // texture set "Season\<season>", -1 none
extern uint32_t gSeasonDefaultStart[12];    // start record of computer cars

// ---- start-up and shut-down

// Start record, database, list limits, header textures, current track record.
void SeasonInit();
// "Season\<season>_<letter>.bsd" with the texture set "Season\<season>"; a
// damaged block is a fatal error naming the file and the field.
void SeasonDatabaseLoad(const char *season);
// Takes and makes resident the 42 card pictures, then the front end's logos.
void SeasonUseTeamTextures();
// Loads the car data of every car entry; held until shut-down.
void SeasonLoadCarData();
void SeasonShutdown();

// ---- the block

// Checks a whole block and, when it is sound, fills database with where its
// parts lie. textureCount is the size of the season texture set that its
// texture ids index. False with a message naming the file and the field.
bool SeasonParseBlock(uint8_t *block, uint32_t size, const char *fileName, uint32_t textureCount,
                      SeasonDatabase *database, char *error, size_t errorSize);
// Parses the loaded block (the handle passes to the season on success),
// quantises every track's player set-up, builds the front-end tables and
// puts the name lists into the language table.
bool SeasonInstallBlock(QKMemoryHandle handle, const char *fileName, uint32_t textureCount, char *error,
                        size_t errorSize);
// Frees the block and clears the name lists; nothing else.
void SeasonFreeBlock();

// Rounds track record n's player set-up to the steps the set-up pages offer.
void SeasonQuantiseSetup(uint32_t track);
// One value: the whole part, cut toward zero, of x * steps + 0.5, times
// 1 / steps (steps 1 keeps the whole number).
float SeasonQuantise(float x, float steps);

// ---- accessors: null (or the empty text) for an index out of range

const char *SeasonText(uint32_t offset);
const SeasonCardRecord *SeasonCard(uint32_t index);
const SeasonCarEntry *SeasonCar(uint32_t index);
const char *SeasonListAText(uint32_t index);
const char *SeasonListBText(uint32_t index);
const SeasonDriverModelEntry *SeasonDriverModel(uint32_t index);
const SeasonDriverRecord *SeasonDriver(uint32_t index);
const SeasonTeamRecord *SeasonTeam(uint32_t index);
const SeasonTrackRecord *SeasonTrack(uint32_t index);
const SeasonEventRecord *SeasonEvent(uint32_t index);   // up to storedEventCount - 1
// The team index at a grid position of an event's entry list, -1 past it.
int32_t SeasonEventTeam(const SeasonEventRecord *event, uint32_t position);
const SeasonTrackRecord *SeasonEventTrack(const SeasonEventRecord *event);
const SeasonDriverRecord *SeasonTeamDriver(const SeasonTeamRecord *team);
const SeasonDriverRecord *SeasonTrackLapRecordHolder(const SeasonTrackRecord *track);
// Index of a track record of the block, -1 for any other pointer.
int32_t SeasonTrackIndex(const SeasonTrackRecord *track);
// The first track record with this folder (case ignored) and variant, or
// null.
const SeasonTrackRecord *SeasonFindTrack(const char *folder, int32_t variant);
