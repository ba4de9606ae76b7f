/*
 * Turns a profile description into the bytes of a profile file and builds a demo profile whose
 * contents can be predicted. ProfileDemo packs a record, five generated blocks and one block per
 * track id into typed chunks, and ProfileWriteFile then adds the file header, chunk headers and
 * padding. The functions share no state and append fields in file order, so moving or resizing one
 * write shifts everything after it.
 */
#include "tools/datagen/ProfileWriter.h"

std::vector<uint8_t> ProfileRecordBytes(const ProfileFileRecord &r)
{
    DataGenBuffer b;
    b.FixedText(r.name.c_str(), 48);          // 0
    b.FixedText(r.driverName.c_str(), 48);    // 48
    b.FixedText(r.teamName.c_str(), 48);      // 96
    b.FixedText(r.fourthName.c_str(), 48);    // 144
    for (uint32_t w : r.unlock) b.U32(w);     // 192
    b.U32(r.racesStarted);                    // 204
    b.U32(r.racesFinished);                   // 208
    b.U32(r.poles);                           // 212
    b.U32(r.wins);                            // 216
    b.U8(r.bestGrid);                         // 220
    b.U8(r.bestFinish);                       // 221
    // Two filler bytes that keep the tutorial bytes at offset 224.
    b.U16(0);                                 // 222
    b.Bytes(r.tutorial, 4);                   // 224
    b.U16(r.frontEnd[0]);                     // 228
    b.U16(r.frontEnd[1]);
    b.U8(r.marks);                            // 232
    b.U8(r.seasonEvent);                      // 233
    b.U8(r.qualifyTrack);                     // 234
    b.U8(r.qualifyVariant);                   // 235
    b.U16(r.qualifyLap);                      // 236
    b.U16(r.qualifyLaps);                     // 238
    b.U16(r.practiceLap);                     // 240
    b.U16(r.practiceLaps);                    // 242
    b.U16(r.raceLap);                         // 244
    b.U16(r.raceLaps);                        // 246
    return b.bytes;
}

// Both pointers must give at least PROFILE_FILE_SETUP floats, as no length is passed or checked.
std::vector<uint8_t> ProfileTrackBytes(uint32_t trackId, const float *raceSetup, const float *qualifySetup)
{
    DataGenBuffer b;
    b.U32(trackId);
    for (uint32_t i = 0; i < PROFILE_FILE_SETUP; i++) b.F32(raceSetup[i]);      // 4
    for (uint32_t i = 0; i < PROFILE_FILE_SETUP; i++) b.F32(qualifySetup[i]);   // 180
    return b.bytes;
}

DataGenBuffer ProfileWriteFile(const ProfileFile &file)
{
    DataGenBuffer b;
    b.FixedText(file.season.c_str(), 4);
    b.U32(file.version);
    // A count of zero or more is written as given, even if it differs from the chunks that follow;
    // only a negative one is replaced by the real number.
    b.U32(file.chunkCount < 0 ? uint32_t(file.chunks.size()) : uint32_t(file.chunkCount));
    b.U32(0);
    for (const ProfileFileChunk &c : file.chunks) {
        // Rounds header plus data up to a multiple of 16: the 248-byte record gives 264, so 272
        // with 8 zeros behind the data.
        uint32_t padded = (16u + uint32_t(c.data.size()) + 15u) & ~15u;
        b.U16(c.type);
        b.U16(c.version);
        b.U32(c.length ? c.length : padded);
        b.Zeros(8);
        b.Bytes(c.data.data(), c.data.size());
        b.Zeros(padded - 16u - c.data.size());
    }
    return b;
}

// Halves and 64ths are exact in binary, so for small ids the values survive a float round trip:
// track 3, column 1, index 16 gives 3.75.
float ProfileDemoSetup(uint32_t trackId, uint32_t column, uint32_t index)
{
    return float(trackId) + 0.5f * float(column) + float(index) / 64.0f;
}

std::vector<uint8_t> ProfileDemoBlock(uint32_t type)
{
    DataGenBuffer b;
    switch (type) {
    case 1:
        b.F32(1.5f), b.F32(0.25f), b.F32(0.75f), b.F32(0.125f);
        break;
    case 2:
        // Byte 0 with bit 0x2 set, which a load clears.
        for (uint32_t i = 0; i < 12; i++) b.U32(i == 0 ? 0x83u : 0x1000u + i);
        break;
    case 3:
        for (uint32_t i = 0; i < 64; i++) b.U8(uint8_t(i + 1));
        break;
    case 4:
        // The championship: 100 driver entries of 12 bytes, then 32 event
        // results of 16.
        for (uint32_t i = 0; i < 100; i++) {
            b.U8(uint8_t(i)), b.U8(uint8_t(i % 11)), b.U8(uint8_t(i % 3)), b.U8(uint8_t(i % 2));
            // Two opposite rankings: entry 0 gets 1 and 40, entry 39 gets 40 and 1, and entries
            // from 40 on get 99 twice.
            b.U8(uint8_t(i < 40 ? i + 1 : 99)), b.U8(uint8_t(i < 40 ? 40 - i : 99));
            // Reaches 304 at entry 99, so it needs the 16 bits.
            b.U16(uint16_t(3 * i + 7));
            b.Zeros(4);
        }
        for (uint32_t k = 0; k < 32; k++) {
            b.U32(1000 + k), b.U32(0);
            b.U8(uint8_t(5 + k % 16)), b.U8(uint8_t(20 - k % 16)), b.U8(20), b.U8(uint8_t(k)), b.U8(uint8_t(2 * k));
            b.Zeros(3);
        }
        break;
    case 5:
        for (uint32_t i = 0; i < PROFILE_FILE_TRACKS; i++) b.U32(3000 + i);
        for (uint32_t i = 0; i < PROFILE_FILE_TRACKS; i++) b.FixedText(("Holder " + std::to_string(i)).c_str(), 48);
        break;
    // Type 0 also ends here and yields no bytes; ProfileDemo fills that chunk from the record
    // instead.
    default:
        break;
    }
    return b.bytes;
}

ProfileFile ProfileDemo(const ProfileFileRecord &record, const std::vector<uint32_t> &trackIds)
{
    static const uint16_t kVersions[6] = {6, 4, 16, 11, 1, 2};
    ProfileFile file;
    file.chunks.push_back({0, kVersions[0], ProfileRecordBytes(record), 0});
    // The closing 0 leaves the length to be worked out when the file is written.
    for (uint16_t type = 1; type < 6; type++) file.chunks.push_back({type, kVersions[type], ProfileDemoBlock(type), 0});
    for (uint32_t id : trackIds) {
        float race[PROFILE_FILE_SETUP], qualify[PROFILE_FILE_SETUP];
        for (uint32_t i = 0; i < PROFILE_FILE_SETUP; i++) {
            // Column 1 is the race and column 0 the qualifying set-up, though the race values come
            // first in the block.
            race[i] = ProfileDemoSetup(id, 1, i);
            qualify[i] = ProfileDemoSetup(id, 0, i);
        }
        file.chunks.push_back({6, 0, ProfileTrackBytes(id, race, qualify), 0});
    }
    return file;
}
