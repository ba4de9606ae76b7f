// Catch-up: once a second the cars running ahead of a human driver lose
// engine pace, more the further ahead they are and the slower the human's
// best lap is against the track's reference lap; and the field ratio, how
// strongly the computer field was held back over the race (40.02 to 100).
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

// The nine words of a "Catchup" object, which are also its save record.
struct CatchupData {
    uint32_t referenceMs;   // R
    uint32_t slowMs;        // S = R x 1.05
    float maxReduction;     // M
    float lapTimeWeight;    // W
    float nearWindow;       // units of 10000000 track units
    float farWindowFull;    // for a catch-up weight of 1
    float farWindowNone;    // for a catch-up weight of 0
    float unused;           // kept and saved
    float invLapLength;
};
static_assert(sizeof(CatchupData) == 36, "the record is nine words");

struct CatchupLapPace {
    float lapMinimum;  // CATCHUP_NONE before the first update of a lap
    float sum;         // of the completed laps' minima
};
constexpr float CATCHUP_NONE = 4294967296.0f;

// The class "Catchup": period 1000 ms, the nine words its record; class init
// adds the lap callback and registers the lap records as a snapshot block.
extern QKGameObjectClass gCatchupClass;

extern CatchupData *gCatchup;  // the live object's data, null none
extern CatchupLapPace gCatchupLapPace[40];
extern float gCatchupFieldRatio;

// Fills the words from the current track record, the number of local players
// and the lap length, makes d the live object and resets the lap records.
void CatchupBegin(CatchupData *d);
void CatchupEnd();
void CatchupResetLaps();
// The once-a-second step.
void CatchupTick();
void CatchupLapCompleted(void *argument, QKObjectHandle car);
float CatchupComputeFieldRatio();
float CatchupGetFieldRatio();
// The largest reduction M of the live object; false while there is none.
bool CatchupMaxReduction(float *reduction);
// Null when length bytes hold a sound record (exactly 36 bytes, M in (0, 1],
// every float finite), else the name of the first field that is not.
const char *CatchupCheckRecord(const uint8_t *in, uint32_t length);
// A refused record leaves d alone and gives 0; otherwise 36, d live.
uint32_t CatchupLoadRecord(CatchupData *d, const uint8_t *in, uint32_t length);
