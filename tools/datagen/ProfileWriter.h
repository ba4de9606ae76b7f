// Writer of player profile files (".bpd") from their layout: a 16-byte
// header (season text, version, chunk count) and chunks of a 16-byte header
// (type, version, length) and data, each padded to 16 bytes. Profiles live in
// the player's own folder, not in the data set: the writer serves fixtures.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t { PROFILE_FILE_TRACKS = 32, PROFILE_FILE_SETUP = 44 };

// The first block (248 bytes).
struct ProfileFileRecord {
    std::string name, driverName, teamName, fourthName;    // 48 bytes each
    uint32_t unlock[3] = {};
    uint32_t racesStarted = 0, racesFinished = 0, poles = 0, wins = 0;
    uint8_t bestGrid = 0, bestFinish = 0;
    uint8_t tutorial[4] = {};                               // offset 224
    uint16_t frontEnd[2] = {65535, 0};                      // offset 228
    uint8_t marks = 0, seasonEvent = 0, qualifyTrack = 0, qualifyVariant = 0;
    uint16_t qualifyLap = 0, qualifyLaps = 0, practiceLap = 0, practiceLaps = 0, raceLap = 0, raceLaps = 0;
};
std::vector<uint8_t> ProfileRecordBytes(const ProfileFileRecord &record);

// A track record (356 bytes): the id, the race set-up, the qualifying set-up.
std::vector<uint8_t> ProfileTrackBytes(uint32_t trackId, const float *raceSetup, const float *qualifySetup);

struct ProfileFileChunk {
    uint16_t type = 0, version = 0;
    std::vector<uint8_t> data;
    uint32_t length = 0;           // 0: header and data rounded up to 16
};
struct ProfileFile {
    std::string season = "2002";   // its first 4 characters are written
    uint32_t version = 8;
    int64_t chunkCount = -1;       // -1: the number of chunks
    std::vector<ProfileFileChunk> chunks;
};
// Chunks are laid out back to back, each taking its own data rounded up to
// 16 bytes whatever length its header states.
DataGenBuffer ProfileWriteFile(const ProfileFile &file);

// A whole profile as the game writes it: chunks 0 to 5 at the versions 6, 4,
// 16, 11, 1 and 2, then one version-0 chunk per track id. Blocks 1 to 5 and
// the set-ups hold recognisable values (ProfileDemo* below).
ProfileFile ProfileDemo(const ProfileFileRecord &record, const std::vector<uint32_t> &trackIds);

// The values ProfileDemo puts in blocks 1 to 5 and the set-ups.
std::vector<uint8_t> ProfileDemoBlock(uint32_t type);
float ProfileDemoSetup(uint32_t trackId, uint32_t column, uint32_t index);
