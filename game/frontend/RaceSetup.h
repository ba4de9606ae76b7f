// Race set-up from the front end: the choices of the page that started a
// launch become the variables the session manager builds the session from
// (event, track and variant, laps, computer cars, the driver the player
// replaces, the difficulty and the game mode). A race launched from the
// single-race page or the reduced main menu plays its event's intro first:
// the first pass leaves the game mode at Race Intro, the second, when the
// intro ends, gives the real one.
#pragma once

#include <cstdint>

struct SeasonTrackRecord;

// The session manager keeps these under its own names: the chosen track
// record, the grid held from a qualifying table, the saved session to resume.
extern uint32_t &gCurrentTrackIndex;
extern uint32_t gRaceLengthChoice;
extern uint32_t &gPreQualifyFlag;
extern float gPracticeFuel;
extern uint32_t gFrontEndIntroPending;
extern uint32_t &gSavedSessionKind;       // 2, 4 or 8
// The team record of the computer driver whose seat the player takes, 0 none.
extern uint32_t gReplacedDriver;

// 10, 20, a quarter or half of the default, or the default itself.
int32_t FrontEndLapsRule(uint32_t choice, int16_t defaultLaps);
// The default laps of a track record and the laps and field of an event.
int16_t SeasonTrackDefaultLaps(const SeasonTrackRecord *track);
// Fills the session variables from the launch page; 0 when the page names
// an event or a track the season lacks: nothing is started, a message
// names it and the launch page comes back.
uint32_t FrontEndSetupRace();
// The season's first event becomes current with no computer cars; 0 when
// the season has none.
uint32_t FrontEndUseFirstEvent();
// Launch action 8: a new championship from its first event.
uint32_t FrontEndStartChampionship();
// Launch actions 16 to 19: continue or resume a saved session.
uint32_t FrontEndResumeSession(uint32_t action);
void FrontEndSetupEventDriver(uint32_t kind);
// The player drives for the team of the player page: its two names, or the
// profile's team name for the custom team.
void FrontEndChoosePlayerTeam();
// The refused launch's message, empty when none.
extern char gFrontEndSetupError[128];
