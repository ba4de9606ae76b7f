// The season intro: a map of the country flies in, a star drops onto it for
// each event of the season while a narrator speaks (star n once sample n + 2
// has started: the speech, not a timer, paces the stars), the picture of the
// event's track fades in beside it, and the map flies away.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct FrameNode;
struct SoundInstance;

enum : uint32_t {
    SEASON_INTRO_STARS = 15,          // star positions; later events have none
    SEASON_INTRO_PERIOD = 40,
};

enum : uint8_t {
    SEASON_INTRO_FLY_IN = 0,
    SEASON_INTRO_DROP = 1,
    SEASON_INTRO_WAIT = 2,
    SEASON_INTRO_FLY_AWAY = 3,
};

struct SeasonIntroData {
    uint32_t stateStart;              // ms, active world
    uint8_t state;
    int8_t star;                      // -1 before the first
    QKMemoryHandle bank;              // the narration
};
static_assert(sizeof(SeasonIntroData) <= QKGAMEOBJECT_DATA_SIZE, "the intro's data fits the object");

extern QKGameObjectClass gSeasonIntroClass;
extern QKGameObject *gSeasonIntro;            // the current intro, null none
extern int32_t gSeasonIntroSample;            // the narration sample playing, -1 before the first
extern FrameNode *gSeasonIntroMapFrame, *gSeasonIntroStarFrame;
extern float gSeasonIntroMapSize;
// The star positions, in map units / 100.
extern const float kSeasonIntroStars[SEASON_INTRO_STARS][2];
// The fades of the old and new track picture drawn last (0..1).
extern float gSeasonIntroFadeOld, gSeasonIntroFadeNew;

// Creates the intro object in the current world (the session switch).
void SeasonIntroCreate();
// The player left the intro's page: the map flies away now.
void SeasonIntroSkip();
// The end callback of every narration sample: the next one plays.
void SeasonIntroSampleEnded(SoundInstance *instance);
// Places the map and star frames for the intro's state at time now (what the
// draw does before it draws them).
void SeasonIntroPlace(const SeasonIntroData *data, uint32_t now);
