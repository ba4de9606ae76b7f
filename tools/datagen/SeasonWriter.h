// Writer of season databases (".bsd") from a description of their records,
// and the demo season "2002": its two language variants and its texture set.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t { SEASON_FILE_CARDS = 42, SEASON_FILE_SETUP = 44 };

// Texts are written once each into the text area at the end of the block;
// a record's text list shorter than its slots is padded with "".
struct SeasonFileCard {
    uint16_t picture = 0;             // the zoomed picture
    uint16_t texture = 0;             // the thumbnail
    std::vector<std::string> texts;   // up to 15
    uint32_t value = 0;
};
struct SeasonFileCar {
    std::string folder, file, name;
    uint32_t driverModel = 0;         // 0xffffffff: no figures
};
struct SeasonFileDriverModel {
    std::string folder, left, right, head;
};
struct SeasonFileDriver {
    std::vector<std::string> texts;   // up to 16: 0 name, 1 surname, 15 nationality
    uint16_t value68 = 0;
    uint8_t value70 = 0;
    uint16_t list = 0;                // byte 74
};
struct SeasonFileTeam {
    std::string name, text2, text3;
    float strength = 0.5f;         // skill, 0..1
    float teamValue = 0.5f;
    float gapKeeping = 0.5f;
    float defence = 0.5f;
    uint32_t driver = 0;
    uint32_t colour = 0xff000000u;
    uint16_t helmet = 65535, third = 65535, livery = 65535, picture = 0;
    uint8_t carNumber = 0, carDataId = 0, listA = 0, listB = 0;
};
struct SeasonFileTrack {
    uint32_t id = 0;
    std::vector<std::string> texts;   // up to 8: 0 name, 1 folder
    float airDensity = 1.2f, lapLength = 1.0f, poleSpeed = 200.0f, slowestSpeed = 190.0f, sunAzimuth = 0.0f;
    uint32_t lapRecordDriver = 0, defaultBestLap = 0;
    int16_t defaultLaps = 0;
    int8_t variant = 0;
    uint8_t carDataBase = 0, byte82 = 0, flags = 0;
    float playerSetup[SEASON_FILE_SETUP] = {};
    float computerSetup[SEASON_FILE_SETUP] = {};
};
struct SeasonFileEvent {
    std::string name;
    uint32_t track = 0;
    int16_t laps = 0;
    int16_t fieldSize = 0;
    std::vector<uint32_t> entries;    // one per grid position, the low 16 bits a team
};
struct SeasonFile {
    uint32_t headerTextures[9] = {};
    SeasonFileCard cards[SEASON_FILE_CARDS];
    std::vector<SeasonFileCar> cars;
    std::vector<std::string> listA, listB;
    std::vector<SeasonFileDriverModel> driverModels;
    std::vector<SeasonFileDriver> drivers;
    std::vector<SeasonFileTeam> teams;
    std::vector<SeasonFileTrack> tracks;
    std::vector<SeasonFileEvent> events;   // all stored; the last is the uncounted one
};

// The block: 9 header texture ids, 42 cards of 68 bytes, then counted parts
// (cars 16 bytes, list A and list B text offsets, driver models 16, drivers
// 76, teams 64, tracks 436), the tail (text base, event count, one offset
// per event from the event count word, the events) and the text area.
DataGenBuffer SeasonWriteBlock(const SeasonFile &season);

// The demo season for a language letter ('A' American, 'E' English).
SeasonFile SeasonDemo(char letter);
DataGenBuffer SeasonBuildDemo(char letter);
// Textures of the set "Season\2002", all of which the demo season names.
uint32_t SeasonDemoTextureCount();
// The podium's texture: one flat colour under the sets' and the figures'
// own vertex shades. Prelit meshes draw shade times texture doubled, so it
// is half the stone colour it shows.
enum : uint32_t { SEASON_DEMO_PODIUM_COLOUR = 0xff6c6454u };
uint32_t SeasonDemoPodiumTexture();
// The flat colour of card k's zoomed picture (0 to 41).
uint32_t SeasonDemoCardPictureColour(uint32_t card);

// "Season\2002_A.bsd", "Season\2002_E.bsd" and the texture set "Season\2002".
// Also writes the driver folder the season names (DriverFigureWriter).
bool SeasonWriteFiles(const std::string &root);
