// Car-path blocks: a 32-byte header, extra data and samples of every car per
// tick, raw (32 bytes) or packed (16 bytes). The demo block has two cars
// lapping the demo oval once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One sample: a position and the car's axis rows (right, up, forward).
struct CarPathWriterSample {
    double x, y, z;
    uint32_t word;
    double rows[3][3];
};

// The header words after the sample size: player team, cars (formats 0 to
// 2: path cars - 1), session id, the two race option words. The extra size
// is written as given (format 3 states it 4 bytes short).
struct CarPathWriterHeader {
    uint32_t playerTeam, cars, session, options, difficulty;
};

std::vector<uint8_t> CarPathWriteBlock(uint32_t format, const CarPathWriterHeader &header,
                                       const std::vector<uint8_t> &extra, uint32_t statedExtraSize,
                                       const std::vector<CarPathWriterSample> &samples);
// The 16 packed bytes of one sample.
void CarPathWritePacked(const CarPathWriterSample &s, uint8_t out[16]);

// The demo block: cars 0 and 1 once round "Tracks\Texas" at 160 mph, in
// 20 ms ticks, car 1 starting 80000 units behind and on the other lane.
std::vector<CarPathWriterSample> CarPathDemoSamples();
bool CarPathWriteDemo(const std::string &root);
