// The season's championship, kept in the player profile: one entry per
// driver (starts, poles, wins, best places, points) and one result record per
// event, 1712 bytes together in the profile's stored layout.
#pragma once

#include "engine/QK3D/QKRenderList.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    STANDINGS_DRIVERS = 100,
    STANDINGS_RESULTS = 32,
    STANDINGS_POINTS_PLACES = 40,
    STANDINGS_NO_PLACE = 99,
    STANDINGS_BLOCK_BYTES = 1712,
};

struct StandingsEntry {
    uint8_t driver;                 // TeamIndex 0..99
    uint8_t starts;
    uint8_t poles;
    uint8_t wins;
    uint8_t bestStart;              // position + 1, STANDINGS_NO_PLACE none
    uint8_t bestFinish;
    uint16_t points;
    uint8_t unused[4];
};

struct RaceResult {
    uint32_t statistic;             // word 0 of the race-rule statistics
    uint32_t zero;
    uint8_t pole;                   // driver ids
    uint8_t winner;
    uint8_t count;                  // field or finishers
    uint8_t statistic4;
    uint8_t statistic8;
    uint8_t unused[3];
};

struct StandingsBlock {
    StandingsEntry entries[STANDINGS_DRIVERS];
    RaceResult results[STANDINGS_RESULTS];
};
static_assert(sizeof(StandingsEntry) == 12 && sizeof(RaceResult) == 16 &&
                  sizeof(StandingsBlock) == STANDINGS_BLOCK_BYTES,
              "the standings keep the profile's layout");

// Where the standings live: the current profile's block.
StandingsBlock *StandingsCurrent();
extern const uint16_t gStandingsPoints[STANDINGS_POINTS_PLACES];

void StandingsReset();
void StandingsSort();
void StandingsSortById();
// The first entry's driver id and wins (after a sort: the leader's).
uint32_t StandingsFirstDriver();
uint32_t StandingsFirstWins();
// Adds the current event's result by kind (0 simulated, 1 and 2 after a
// feature qualifying the player did not survive, 3 after a race), then moves
// the season on to the next event.
void StandingsAwardPoints(uint32_t kind);
// A block read from a profile; true when sound, else false with the field.
bool StandingsCheckBlock(const uint8_t *bytes, char *why, size_t whySize);

struct Widget;
Widget *StandingsCreateWidget(Widget *page);
// The table's top, centred when it holds fewer rows than fit; the scroll
// state reset and the table sorted. The widget's creation runs it.
void StandingsLayoutTable();
extern uint32_t gScoreBoardShown;   // the championship, else the results
void StandingsDrawTable(RenderList *list);
void StandingsWidgetInput(uint32_t navigation);
