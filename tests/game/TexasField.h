// The scripted field of the race-management tests on the demo oval: eight
// cars moved along the lap without dynamics, two a row on the grid, each
// with its own top speed; under caution each closes up to the car ahead in
// the formation queue. And the line the tests log each lap: the running
// order with every car's last lap time.
#pragma once

#include "game/ai/AIStubs.h"
#include "game/cars/CarOps.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/frontend/FrontEndPages.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/MainLoop.h"

#include <cstdio>
#include <cstring>
#include <string>

constexpr double kTexasCarLength = 46000.0;

// What a race run before leaves behind: requests, pages, the carried
// field and the formation words.
inline void TexasFieldFreshRace()
{
    gPendingSessionRequest = 0;
    gQKRunAbort = 0;
    gRaceResultsFinal = 0;
    gRaceCarriedFlags = 0;
    gRaceFieldState = -1;
}

// Car i's place behind the line, and its top speed in units per tick.
inline double TexasGridDistance(int i)
{
    return -kTexasCarLength * 10.0 * double(i / 2 + 1) - kTexasCarLength * 2.0 * double(i % 2);
}
inline double TexasTopSpeed(int i) { return 17878.0 - 240.0 * i; }

// Under caution: pace speed, faster beyond 5 car lengths behind the car
// ahead in the queue, slower inside 3.
inline double TexasCautionSpeed(QKObjectHandle car, const double *distance, int i, double lap)
{
    double want = 8000.0;
    QKObjectHandle ahead = AIBFormationGetIndex(car) > 0 ? AIBFormationCarAhead(car) : QK_NO_OBJECT;
    if (ahead != QK_NO_OBJECT) {
        double gap = distance[CarGetIndex(ahead)] - distance[i];
        while (gap < 0.0) gap += lap;
        if (gap > 5.0 * kTexasCarLength) want = 12000.0;
        else if (gap < 3.0 * kTexasCarLength) want = 6000.0;
    }
    return want;
}

// "lap N: car/last lap ..." in running order.
inline std::string TexasLapLine(int lap)
{
    char line[256];
    int n = std::snprintf(line, sizeof line, "lap %d:", lap);
    for (uint32_t p = 0; p < RunningOrderCount(); p++) {
        QKObjectHandle c = RunningOrderGetCar(int32_t(p));
        n += std::snprintf(line + n, sizeof line - size_t(n), " %d/%u", CarGetIndex(c),
                           LapTimesRecord(CarGetLapTimes(c))->lastLap);
    }
    return line;
}
