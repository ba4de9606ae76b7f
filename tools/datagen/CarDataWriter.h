// Writer of car data files (".bcd"), versions 13 and 12, and the demo cars
// "Cars\Racer\Racer" and "Cars\Pace\Pace".
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>

// A car data file in file units: ride heights and positions in metres,
// spring rates and brake torque as the version-13 file holds them.
struct CarDataDescription {
    uint32_t word0 = 0;
    uint32_t words2[13] = {};          // words 2 to 14
    uint32_t liveryCount = 0;
    uint16_t liveryIds[32] = {};
    uint16_t trimIds[32] = {};
    int32_t writableTexture = -1;
    float lodDistances[10] = {};
    uint32_t words59[5] = {};          // words 59 to 63
    float blocks[3][96] = {};          // setting 0, setting 1, the car's own
};

// Version 13: 1408 bytes, the blocks at 0x100, 0x280 and 0x400.
DataGenBuffer CarDataWriteVersion13(const CarDataDescription &car);
// Version 12: 1232 bytes, words 0 to 48, values 0 to 83 of each block at
// 0x0e0, 0x230 and 0x380, the scaled values in internal units. What the
// version cannot hold (LOD distances, values 84 on) is left out.
DataGenBuffer CarDataWriteVersion12(const CarDataDescription &car);

// The demo cars: the race car (8 gears, two liveries and trims, a writable
// texture) and the service car (6 gears, no reverse-gear factor).
CarDataDescription CarDataDemoRacer();
CarDataDescription CarDataDemoPace();

// "Cars\Racer\Racer.bcd" and "Cars\Pace\Pace.bcd".
bool CarDataWriteDemo(const std::string &root);
