// The session manager's tables and rules: session names, the flow from one
// session to the next, the flags each session runs with, the race options and
// wear of a session, the music lists, sequence starts and the session state
// carried by world snapshots.
#pragma once

#include <cstdint>

enum SessionId : int32_t {
    SESSION_INIT = 0,
    SESSION_FRONTEND = 1,
    SESSION_MASTERCLASS = 2,
    SESSION_TIMEDEMO = 3,
    SESSION_SEASON_INTRO = 4,
    SESSION_RACE_INTRO = 5,
    SESSION_PRACTICE = 6,
    SESSION_PRE_QUALIFY = 7,
    SESSION_QUALIFY = 8,
    SESSION_QUALIFY_DEBRIEF = 9,
    SESSION_PRE_RACE = 10,
    SESSION_RACE = 11,
    SESSION_RACE_DEBRIEF = 12,
    SESSION_PODIUM = 13,
    SESSION_SCOREBOARD = 14,
    SESSION_AWARD_CARD = 15,
    SESSION_CARD_ALBUM = 16,
    SESSION_GARAGE = 17,
    SESSION_COUNT = 18,
    SESSION_NONE = -1,
};

enum : uint32_t {
    SESSION_FLAG_RACE_OBJECTS = 0x1,
    SESSION_FLAG_FRESH_WORLD = 0x2,
    SESSION_FLAG_OPTION_20 = 0x4,
    SESSION_FLAG_RECORD = 0x8,
    SESSION_FLAG_HUD = 0x10,
    SESSION_FLAG_CARS_HELD = 0x40,
    SESSION_FLAG_PAUSE_MENU = 0x80,
    SESSION_FLAG_TRACK_SOUND = 0x100,
    SESSION_FLAG_RACE_FLOW = 0x200,
    SESSION_FLAG_SPEECH = 0x400,
    SESSION_FLAG_DRIVING = 0x800,
    SESSION_FLAG_PIT_RADIO = 0x1000,
    SESSION_FLAG_RESET_REPLAY = 0x2000,
};

enum : uint32_t {
    MUSIC_NONE = 0,
    MUSIC_FRONTEND = 1,
    MUSIC_INGAME = 2,
};

enum : int32_t {
    // Computer cars a race can field: the 33 racers of the largest grid.
    SESSION_MAX_COMPUTER_CARS = 33,
    // Grid spots are numbered 0..33.
    SESSION_MAX_GRID_SLOT = 33,
};

struct SessionFlowEntry {
    int8_t next;      // -1: SessionNext decides
    uint8_t menuMode; // copied into gMenuMode
    uint8_t music;    // MUSIC_*
    uint32_t flags;
};
extern const SessionFlowEntry gSessionFlow[SESSION_COUNT];

// Session state.
extern int32_t gCurrentSession;       // 0 "Init" at start
extern int32_t gPreviousSession;
extern uint32_t gSessionFlags;
extern uint32_t gRaceOptions[2];      // 3 and 0 at start; the second is the difficulty
extern uint32_t gRecordSession;
extern uint32_t gHideHud;
extern int32_t gHudLayout;            // -1..5
extern float gWearScale;
extern uint32_t gMusicList;           // MUSIC_*
extern int32_t gMusicPositions[2];    // stored track of the front-end and in-game lists
extern uint32_t gSessionSwitching;
extern int32_t gGarageReturnSession;
extern int32_t gAwardCardReturn;
extern int32_t gRaceLaps;             // -1 unlimited
extern int32_t gRaceLapsDefault;
extern int32_t gSessionCopy;          // the copy of the current session snapshots carry
struct SeasonTrackRecord;
extern const SeasonTrackRecord *gCurrentTrackRecord;
extern char gTrackName[256];          // "Tracks\Texas" at start
extern int32_t gTrackVariant;

// The name of a session as the session log line prints it; "?" outside.
const char *SessionName(int32_t session);
// The next session by the flow table and, where it leaves it open, by the
// game mode and the front end's state. "Award Card" stores its adjusted
// return session back and may clear gFeatureEvent.
int32_t SessionNext(int32_t session);
// The session a request (1..9) leads to from the current session, or
// SESSION_NONE when it leads nowhere (a restart outside "Pre-Race" to "Race
// Debrief", an unknown code). Request 5 clears gFeatureEvent after a
// special event, as ending such an event does.
int32_t SessionRequestTarget(uint32_t request, int32_t current);
// The flow table's flags with the run-time changes; 0 outside 0..17.
uint32_t SessionGetFlags(int32_t session);
uint32_t SessionIsFlag80(int32_t session);
// Computes gRaceOptions and gWearScale for a session.
void SessionSetRaceOptions(int32_t session);
// 0 stops the music; 1 and 2 load their list and play it from where it
// stood. Nothing when the list already plays.
void SessionSetMusic(uint32_t list);
// The music module's hook: the track the list now playing is at.
void SessionStoreMusicPosition(int32_t position);
// Starts a "Sequencer" on the system world when the file (or its language
// variant) exists; 1 when a sequence started, 0 when there is no file or the
// name with its language letter does not fit.
uint32_t SessionPlaySequence(const char *file, int32_t argument);
// Serves a SessionRequest (main loop and start-up only): the old session
// torn down, the new one built. A request that leads nowhere changes
// nothing; a switch to the current session only checks the music.
void SessionSwitch(uint32_t request);
// The current session from the copy a snapshot carried.
void SessionRestoreCopy();
// One view with the listener and its camera, or the split views.
void SessionSetupViews();
extern uint32_t gReplayRestoring;     // the replay-restore flag
extern uint32_t gGameMode;
extern uint32_t gSequenceObject;      // handle of the running sequence, QK_NO_OBJECT none
// 1 while the sequence playing is a race intro (the sequencer's end reads it).
extern uint32_t gSessionIntroMark;
extern int32_t gPodiumNumber;         // the podium scene of the "Podium" session
// Switches served that changed the session, from start-up.
extern uint32_t gSessionSwitchCount;
// The time demo: its sequence, and the figures of the last run (frames and
// ms from entering "TimeDemo" to leaving it), which leaving prints.
extern const char kTimeDemoSequence[];
extern uint32_t gTimeDemoFrames;
extern uint32_t gTimeDemoMs;
// The frame-rate display of the game-control object; on during the time demo.
extern uint32_t gGameControlShowFrameRate;
// Registrations, initial race options, the music hook.
void SessionInit();
void SessionShutdown();

// ---- the racing half: track, grid and race objects
struct SeasonEventRecord;
extern uint32_t gRaceObjectsCreated;
// The current track's sky flags (bit 0 clear) and sun azimuth (radians in
// [-pi, pi]), from its season record.
extern uint32_t gTrackFlags;
extern float gSunAzimuth;
// The front end's one-shot request to swap two drivers' grid places, and
// the surnames of the two drivers.
extern uint32_t gGridSwapRequested;
extern const char *gGridSwapSurnames[2];
// The creation records of the session's three "Decal" objects; object i is
// created with argument i.
struct SessionDecalRecord {
    const char *textureSet;
    uint32_t a, b;
    uint32_t colour;
    uint32_t count;
    uint32_t kind;
    uint32_t c;
};
enum : uint32_t { SESSION_DECALS = 3 };
extern SessionDecalRecord gSessionDecalRecords[SESSION_DECALS];
// Loads the track of gCurrentTrackRecord: geometry, then data, then the map.
void SessionLoadTrack(int32_t variant);
// The computer cars a race fields beside `players` local players: game
// option 20 held to what 33 racers, 40 driver slots (a service car's
// included), the 50 qualifying records and the track's grid leave.
int32_t SessionComputerCars(uint32_t players);
// The event whose entry list the grid reads (gCurrentEvent; the extra,
// uncounted event in race scenes); null when there is none.
const SeasonEventRecord *SessionCurrentEvent();
// Fills or ranks the qualifying table's grid order and updates the
// profile's race statistics; the player's grid slot.
int32_t SessionBuildGrid();
// Builds the game world (selected by the caller) of a racing session with n
// local player cars. Every race starts with no pit stop chosen or offered.
void SessionCreateRaceObjects(uint32_t n, int32_t session);
// Clears the services chosen and offered in every driver's pit plan (its
// first four bytes); the fuel and trim kept, and the copies saved when a
// menu closed, stay for the menus that are rebuilt from them.
void SessionClearPitPlans();

// The checks the snapshot blocks run before a restore copies them.
int32_t SessionCheckSession(const uint8_t *bytes, char *why, uint32_t whySize);
