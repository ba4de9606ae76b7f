// The qualifying table: who starts where. An ordinary event gives every entry
// simulated speeds around the track's pole and slowest speeds and ranks them
// with the player's own laps. The feature event runs a three-day competition
// instead: up to 50 cars in a random running order, three attempts each, 33
// places, and on the last day a faster car bumps the slowest. The computer
// cars' runs are simulated step by step on a timing sheet.
//
// The table is carried by world snapshots (all 800 bytes) and saved
// sessions (the first 640), so its records keep their file layout.
#pragma once

#include "engine/QK3D/QKRenderList.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    QUALIFY_RECORDS = 50,
    QUALIFY_FIELD = 33,             // places in the feature event's race
    QUALIFY_LOG_SIZE = 100,         // runs of the second day the sheet lists
    QUALIFY_DAY_MINUTES = 420,
};

enum : uint16_t {
    QUALIFY_NOT_PLACED = 0xffff,
    QUALIFY_BUMPED = 4,             // attempts of a car bumped on the last day
    QUALIFY_MAX_ATTEMPTS = 3,
};

enum : int16_t { QUALIFY_PLAYER_TEAM = 5 };

// The state of an entry's last run.
enum QualifyRunState : uint16_t {
    QUALIFY_RUN_NONE = 0,
    QUALIFY_RUN_WAVED_OFF = 1,
    QUALIFY_RUN_STAYED_IN = 2,
    QUALIFY_RUN_CRASHED = 3,
    QUALIFY_RUN_COMPLETED = 4,
};

struct QualifyRecord {
    float speedA;                   // mph, higher is better
    float speedB;
    int16_t team;                   // TeamIndex, QUALIFY_PLAYER_TEAM for the local player
    uint16_t state;                 // QualifyRunState of the last run
    uint16_t attempts;              // 3: no more, QUALIFY_BUMPED: bumped
    uint16_t position;              // grid position, QUALIFY_NOT_PLACED
};
static_assert(sizeof(QualifyRecord) == 16 && offsetof(QualifyRecord, team) == 8 &&
                  offsetof(QualifyRecord, position) == 14,
              "a qualifying record keeps its stored layout");

struct QualifyLogEntry {
    QualifyRecord record;
    uint16_t state;
    uint16_t attempts;
};

extern QualifyRecord gQualifyTable[QUALIFY_RECORDS];
extern int32_t gQualifyLast;        // entries 0..gQualifyLast take part
extern int32_t gQualifyPlayer;      // the player's entry
extern int32_t gQualifyClock;       // minutes of the day left
extern int32_t gQualifyNext;        // running-order cursor
extern int32_t gQualifyPlaced;      // at most QUALIFY_FIELD
extern int32_t gQualifyBumped;      // extra places of the last day
extern int32_t gQualifySecondPass;  // second-day cursor
extern int32_t gQualifyBumpCursor;
extern int32_t gQualifyBumpPhase;   // 0 searching, 1 a car on track, 2 its result shown
extern int32_t gQualifyEmptyPass;   // the last-day search found nothing once
extern int32_t gQualifyBubble;      // the last place of the field
extern int32_t gQualifyBumpCar;     // the last day's car on track, -1 none
extern QualifyLogEntry gQualifyLog[QUALIFY_LOG_SIZE];
extern uint32_t gQualifyLogCount;

// Set by the front end before it skips a day ahead (1 from the first day's
// accept, 0 from its back); the skip itself goes by the session.
extern uint32_t gQualifyAdvanceFlag;

// The generator behind every simulated run: 0..32767. The program's own by
// default; tests replace it.
extern int32_t (*gQualifyRandom)();

void QualifyInitTable();
// 1 when entry i's run was simulated, 0 when the car waits (or is the
// player's, whose runs come from the lap timing).
uint32_t QualifySimulateAttempt(int32_t i);
// Gives grid positions among the first n entries; the number placed, at most 33.
uint32_t QualifyRank(uint32_t n);
void QualifyBump(int32_t i);
void QualifyEndAttempt();
void QualifyAdvance();
void QualifyRunSecondPass();
void QualifyRunBumpDay();
void QualifySayResult();
// The timing sheet's step at the given time (ms): simulates the next run
// when one is due.
void QualifySheetStep(uint32_t now);
// What the front end's debrief reads: the places given on the last day
// (placed and extra), the minutes left, the player's last run and attempts.
uint32_t QualifyRankedCount();
uint32_t QualifyTimeLeft();
uint32_t QualifyRunnerState();
uint32_t QualifyRunnerAttempts();
// The grid position of the team's entry, -1 when it has none.
int32_t QualifyPositionOfTeam(int32_t team);
// The entry of the team, -1 none.
int32_t QualifyFindTeam(int32_t team);

// Checks records restored from a snapshot (count 50) or a saved session
// (count 40); 0 when sound, else -1 with the reason.
int32_t QualifyCheckRecords(const uint8_t *bytes, uint32_t count, char *why, size_t whySize);

// ---- the timing-sheet widget
struct Widget;
// Item 0 of the qualifying pages; in "Pre-Qualify" it also sizes the field
// and fills the table.
Widget *QualifyCreateSheet(Widget *page);
// Lays the sheet out for the current day; kept until the screen layout changes.
struct QualifySheetLayout {
    int32_t left, top;
    int32_t rowHeight;
    int32_t rowsShown;
    int32_t firstRow;
    int32_t rowsBelow;
    uint32_t scrolledByHand;
    uint32_t valid;
};
extern QualifySheetLayout gQualifySheet;
void QualifyLayoutSheet();
// A screen-layout change lays the sheet out again at its next drawing.
inline void QualifySheetMarkStale() { gQualifySheet.valid = 0; }
void QualifySheetScroll(uint32_t navigation);
void QualifySheetDraw(RenderList *list);
