/*
 * Decides which session the game moves to next, which behaviour flags and race options that
 * session runs with, and how the music, sequences and snapshot data follow it. A request number or
 * the end of a session becomes a target through a fixed flow table, with code for the cases that
 * depend on the game mode. Flags and options feed each other: the options are built partly from
 * the session's flags, and the pre-race flags read the options back. The state lives in globals,
 * which SessionInit registers as snapshot blocks, many with a range check.
 */
#include "game/shell/Session.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMusic.h"
#include "engine/QKTimer.h"
#include "game/cars/CarRecordStubs.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"

#include <cstdio>
#include <cstring>

int32_t gCurrentSession = SESSION_INIT;
int32_t gPreviousSession = SESSION_INIT;
uint32_t gSessionFlags = 0;
// Word 0 is the bit set built by SessionSetRaceOptions; word 1 is a copy of gDifficulty taken
// whenever that set is rebuilt.
uint32_t gRaceOptions[2] = {3, 0};
uint32_t gRecordSession = 0;
uint32_t gHideHud = 0;
int32_t gHudLayout = -1;
float gWearScale = 0.0f;
uint32_t gMusicList = MUSIC_NONE;
// One resume position per music list, indexed by list number minus one, since MUSIC_NONE has no
// position.
int32_t gMusicPositions[2] = {0, 0};
uint32_t gSessionSwitching = 0;
int32_t gGarageReturnSession = SESSION_FRONTEND;
int32_t gAwardCardReturn = SESSION_PODIUM;
// -1 means no lap count is set, and wear then runs at its unscaled rate.
int32_t gRaceLaps = -1;
int32_t gRaceLapsDefault = -1;
int32_t gSessionCopy = SESSION_INIT;
const SeasonTrackRecord *gCurrentTrackRecord = nullptr;
// Has the form of a track record's folder text; folder and variant together are what
// SeasonFindTrack looks up.
char gTrackName[256] = "Tracks\\Texas";
int32_t gTrackVariant = 0;

// clang-format off
const SessionFlowEntry gSessionFlow[SESSION_COUNT] = {
    {-1, 0, 0, 0x0000},   // Init
    {-1, 1, 1, 0x2002},   // FrontEnd
    {-1, 10, 0, 0x2192},  // Masterclass
    {1, 0, 0, 0x0002},    // TimeDemo
    {5, 0, 0, 0x2002},    // Season Intro
    {-1, 0, 0, 0x2002},   // Race Intro
    {1, 0, 2, 0x3e9f},    // Practice
    {-1, 0, 0, 0x3402},   // Pre-Qualify
    {9, 0, 2, 0x369f},    // Qualify
    {10, 0, 0, 0x0002},   // Qualify Debrief
    {11, 5, 2, 0x3797},   // Pre-Race
    {12, 4, 2, 0x3f9d},   // Race
    {-1, 6, 2, 0x1115},   // Race Debrief
    {14, 0, 0, 0x2002},   // Podium
    {5, 0, 0, 0x2002},    // ScoreBoard
    {-1, 0, 0, 0x2002},   // Award Card
    {1, 0, 0, 0x2002},    // Trading Card Album
    {-1, 2, 0, 0x2042},   // Garage
};
// clang-format on

static const char *const kSessionNames[SESSION_COUNT] = {
    "Init",     "FrontEnd",        "Masterclass", "TimeDemo",     "Season Intro", "Race Intro",
    "Practice", "Pre-Qualify",     "Qualify",     "Qualify Debrief", "Pre-Race", "Race",
    "Race Debrief", "Podium",      "ScoreBoard",  "Award Card",   "Trading Card Album", "Garage"};

static bool ValidSession(int32_t session) { return session >= 0 && session < SESSION_COUNT; }

// An invalid number gives "?" rather than null, so the result can go straight into a message.
const char *SessionName(int32_t session) { return ValidSession(session) ? kSessionNames[session] : "?"; }

// These event types have no podium: the debrief, the award card and request 5 all route around it.
static bool SpecialEvent() { return gEventType == 1 || gEventType == 2; }

// A next value of 0 or more in the flow table wins, so the switch only sees rows holding -1. This
// is not a pure query: leaving the award card can change gAwardCardReturn and gFeatureEvent.
int32_t SessionNext(int32_t session)
{
    if (!ValidSession(session)) return SESSION_NONE;
    if (gSessionFlow[session].next >= 0) return gSessionFlow[session].next;
    switch (session) {
    case SESSION_INIT: return SESSION_FRONTEND;
    case SESSION_FRONTEND:
        switch (gGameMode) {
        case 1: return SESSION_PRACTICE;
        case 2: return SESSION_PRE_QUALIFY;
        // A spectator race skips the pre-race session, which is why SessionSetRaceOptions has to
        // build its options afresh at the race itself.
        case 3: return gSpectatorRace ? SESSION_RACE : SESSION_PRE_RACE;
        case 4: return SESSION_SEASON_INTRO;
        case 5: return SESSION_RACE_INTRO;
        case 7: return SESSION_MASTERCLASS;
        case 8: return SESSION_TIMEDEMO;
        default: return gMasterclassActive ? SESSION_MASTERCLASS : SESSION_FRONTEND;
        }
    case SESSION_MASTERCLASS: return gMasterclassActive ? SESSION_MASTERCLASS : SESSION_FRONTEND;
    case SESSION_RACE_INTRO:
        switch (gGameMode) {
        case 1: return SESSION_PRACTICE;
        case 2: return SESSION_PRE_QUALIFY;
        case 3: return SESSION_PRE_RACE;
        default: return SESSION_FRONTEND;
        }
    // Only game mode 2 drives the qualifying session; other modes go to its debrief, whose table
    // entry leads on to the pre-race.
    case SESSION_PRE_QUALIFY: return gGameMode == 2 ? SESSION_QUALIFY : SESSION_QUALIFY_DEBRIEF;
    case SESSION_RACE_DEBRIEF:
        if (!gSeasonMode && !gFeatureEvent) return SESSION_FRONTEND;
        return SpecialEvent() ? SESSION_FRONTEND : SESSION_PODIUM;
    case SESSION_AWARD_CARD:
        // The podium return is replaced once: in a season it becomes the scoreboard, otherwise the
        // front end. A second call finds the new value, skips this branch and gives the same
        // answer.
        if (gAwardCardReturn == SESSION_PODIUM && SpecialEvent()) {
            gAwardCardReturn = gSeasonMode ? SESSION_SCOREBOARD : SESSION_FRONTEND;
            gFeatureEvent = 0;
        }
        return gAwardCardReturn;
    case SESSION_GARAGE: return gGarageReturnSession;
    default: return SESSION_NONE;
    }
}

// Turns a request number into a session, or SESSION_NONE when the request is unknown or does not
// apply. Request 2 restarts the race, so it works only from pre-race to race debrief: from the
// race it gives the pre-race, from practice nothing. Request 5 also clears gFeatureEvent for
// special events.
int32_t SessionRequestTarget(uint32_t request, int32_t current)
{
    switch (request) {
    case 1: return SessionNext(current);
    case 2:
        return current >= SESSION_PRE_RACE && current <= SESSION_RACE_DEBRIEF ? SESSION_PRE_RACE : SESSION_NONE;
    case 3: return SESSION_FRONTEND;
    case 4: return SESSION_QUALIFY;
    case 5:
        if (!SpecialEvent()) return SESSION_PODIUM;
        gFeatureEvent = 0;
        return gSeasonMode ? SESSION_SCOREBOARD : SESSION_FRONTEND;
    case 6: return SESSION_SCOREBOARD;
    case 7: return SESSION_AWARD_CARD;
    case 8: return SESSION_CARD_ALBUM;
    case 9: return SESSION_GARAGE;
    default: return SESSION_NONE;
    }
}

// Starts from the table's flags and adjusts them to the live state, so the answer for one session
// can change while it runs. Call it again rather than keeping an old result.
uint32_t SessionGetFlags(int32_t session)
{
    if (!ValidSession(session)) return 0;
    uint32_t flags = gSessionFlow[session].flags;
    // Bit 0x4 comes from game option 23, so gRaceOptions[0] must be current before the pre-race
    // flags are asked for.
    if (session == SESSION_PRE_RACE && !(gRaceOptions[0] & 0x4)) flags |= SESSION_FLAG_CARS_HELD;
    if (session == SESSION_RACE) {
        // The race's table value 0x3f9d becomes 0x3d8d here, before the fresh-world flag is added.
        if (gSpectatorRace) flags = (flags & ~uint32_t(0x210)) | SESSION_FLAG_FRESH_WORLD;
        if (RaceAllFinished()) flags &= ~uint32_t(SESSION_FLAG_PAUSE_MENU);
    }
    if (gGameOptions[21] >= 2) flags &= ~uint32_t(SESSION_FLAG_SPEECH);
    return flags;
}

// Returns the masked bit, not 1, so test it for non-zero.
uint32_t SessionIsFlag80(int32_t session) { return SessionGetFlags(session) & SESSION_FLAG_PAUSE_MENU; }

// Reads the value as signed: 0xffffffff counts as -1 and so as off.
static bool Positive(uint32_t v) { return int32_t(v) > 0; }

// Rebuilds the options from the game options for sessions that start fresh. An ordinary race keeps
// what its pre-race built, and other sessions, such as the debrief, keep the previous set with few
// additions.
void SessionSetRaceOptions(int32_t session)
{
    uint32_t o = gRaceOptions[0];
    const bool spectatorRace = session == SESSION_RACE && gSpectatorRace;
    const bool fresh = session == SESSION_RACE_INTRO || session == SESSION_PRACTICE || session == SESSION_QUALIFY ||
                       session == SESSION_PRE_RACE || spectatorRace;
    if (session == SESSION_RACE && !spectatorRace) {
        o |= 0x8000;
    } else if (fresh) {
        gRaceOptions[1] = gDifficulty;
        const bool untimed = session != SESSION_PRACTICE && session != SESSION_QUALIFY;
        const bool racing = session == SESSION_PRACTICE || session == SESSION_QUALIFY || session == SESSION_RACE ||
                            (session == SESSION_PRE_RACE && Positive(gGameOptions[23]));
        // Only bit 0x800000 survives a rebuild, and only when racing: an old value of 0x808010
        // becomes 0x808000 for practice but 0 for the race intro.
        o = racing ? (o & 0x800000) | 0x8000 : 0;
        if (Positive(gWearSwitch)) o |= 0x80;
        if (Positive(gGameOptions[25])) o |= 0x40;
        if (Positive(gGameOptions[23])) o |= 0x4;
        // The flags a session runs with depend on the options computed so far.
        auto flagsSoFar = [&]() {
            // SessionGetFlags reads the global, not the local o, so without this store the
            // pre-race flags would follow the previous session's options.
            gRaceOptions[0] = o;
            return SessionGetFlags(session);
        };
        const bool hudSession = session == SESSION_QUALIFY || (flagsSoFar() & SESSION_FLAG_TRACK_SOUND);
        if ((o & 0x80) && hudSession) o |= 0x4000000;
        if (Positive(gLevelZeroSwitch)) o |= 0x10000000;
        if (gGameOptions[29] == 0) o |= 0x200;
        if (Positive(gGameOptions[28])) o |= 0x200000;
        // Bit 0x80000 stays clear only when option 26, the long race and option 28 are all on; a
        // race then gets 0x40000 further down.
        if (!(gGameOptions[26] && gLongRace && gGameOptions[28])) o |= 0x80000;
        if (Positive(gCatchupSwitch)) o |= 0x10000;
        if (gGameOptions[26] && session != SESSION_PRACTICE) o |= 0x10;
        if (untimed && Positive(gGameOptions[24])) o |= 0x8;
        switch (gGameOptions[22]) {
        case 1: o |= 0x403; break;
        case 2:
        case 3:
            o |= gGameOptions[22] == 2 ? 0x3 : 0x1;
            if (session == SESSION_QUALIFY || (flagsSoFar() & SESSION_FLAG_TRACK_SOUND)) o |= 0x2000;
            // Needs bit 0x200000, set from option 28 above, so this must stay after that line.
            if (o & 0x200000) o |= 0x1000000;
            break;
        default: break;
        }
    }
    if (session >= SESSION_PRE_RACE && session <= SESSION_RACE_DEBRIEF) o |= 0x1000;
    if (session == SESSION_RACE && gGameOptions[21] == 1) {
        o |= 0x800;
        // Bit 0x10 was normally set from option 26 when the pre-race built the set, and is carried
        // into the race.
        if (o & 0x10) o |= 0x20000;
    }
    if (!(o & 0x80000) && session == SESSION_RACE) o |= 0x40000;
    if (session == SESSION_PRACTICE || session == SESSION_QUALIFY || session == SESSION_RACE) o |= 0x104000;
    if (o & 0x40) {
        // Stored again because the flags depend on the options, which have grown since the last
        // store.
        gRaceOptions[0] = o;
        if (SessionGetFlags(session) & SESSION_FLAG_OPTION_20) o |= 0x20;
    }
    gRaceOptions[0] = o;

    if (!(o & 0x80)) {
        gWearScale = 0.0f;
        return;
    }
    float factor = 1.0f;
    // Short races wear faster: up to 10 laps gives 6 (1,680,000), 11 to 20 gives 3 (840,000), 21
    // to 50 gives 1.5 (420,000), and longer ones 280,000. The qualifying test reads
    // gCurrentSession, not the argument.
    if (gRaceLaps != -1 && gCurrentSession != SESSION_QUALIFY && gRaceLaps < 51)
        factor = gRaceLaps < 11 ? 6.0f : gRaceLaps <= 20 ? 3.0f : 1.5f;
    gWearScale = 280000.0f * factor;
}

// ---- music

static const char *const kMusicFolders[2] = {"Music\\FrontEnd", "Music\\InGame"};

void SessionSetMusic(uint32_t list)
{
    // Asking for the list already chosen does nothing, so its music plays on without restarting.
    if (list > MUSIC_INGAME || list == gMusicList) return;
    // Set before the player is touched, so positions reported from here on land in the new list's
    // slot and the old list keeps its own.
    gMusicList = list;
    if (list == MUSIC_NONE) {
        QKMusicStop();
        return;
    }
    // Loading a folder stops whatever played.
    QKMusicLoadFolder(kMusicFolders[list - 1]);
    QKMusicPlay(gMusicPositions[list - 1]);
}

void SessionStoreMusicPosition(int32_t position)
{
    if (gMusicList == MUSIC_FRONTEND || gMusicList == MUSIC_INGAME) gMusicPositions[gMusicList - 1] = position;
    // The active world's clock is resynced even when no list is chosen and no position was stored.
    if (gActiveWorld) QKTimerResync(&gActiveWorld->clock);
}

// ---- sequences

static bool FileExists(const char *name)
{
    QKFileDescriptor file = QKFileOpen(name);
    if (!file) return false;
    // Getting a descriptor does not settle it; QKFileExists decides, and the descriptor is closed
    // either way.
    const bool exists = QKFileExists(file) != 0;
    QKFileClose(file);
    return exists;
}

// Prefers the spoken-language variant of a sequence and falls back to the plain name. Returns 1
// when the sequencer object was created, and 0 for a null or overlong name, a missing file or a
// failed creation.
uint32_t SessionPlaySequence(const char *file, int32_t argument)
{
    if (!file) return 0;
    char chosen[QK_FILE_NAME_SIZE];
    const size_t length = std::strlen(file);
    if (length >= sizeof(chosen)) {
        QKDebugPrint("Session: sequence name too long: %.64s...", file);
        return 0;
    }
    std::memcpy(chosen, file, length + 1);
    // The language variant puts the letter before the extension; a name
    // without one has no variant.
    if (const char *dot = std::strrchr(file, '.')) {
        const char letter = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][gLanguage < LANGUAGE_COUNT ? gLanguage : 0];
        char variant[QK_FILE_NAME_SIZE];
        // With letter E, "Intro.seq" becomes "IntroE.seq". A result that was cut short fails the
        // size test below and is not used.
        const int n = std::snprintf(variant, sizeof(variant), "%.*s%c.%s", int(dot - file), file, letter, dot + 1);
        if (n > 0 && size_t(n) < sizeof(variant) && FileExists(variant)) std::memcpy(chosen, variant, size_t(n) + 1);
    }
    if (!FileExists(chosen)) return 0;
    QKWorld *previous = gQKCurrentWorld;
    // The sequencer is created in the system world; the caller's world is put back whether or not
    // creation worked.
    QKGameObjectSelectWorld(&gSystemWorld);
    const SequencerCreateRecord record = {chosen, chosen, -1, argument};
    QKGameObject *o = SequencerCreate(&record);
    QKGameObjectSelectWorld(previous);
    return o ? 1 : 0;
}

// ---- snapshot blocks

static int32_t ReadI32(const uint8_t *b)
{
    // Each byte is widened to unsigned before shifting, so a high top byte cannot overflow a
    // signed int; four 0xff bytes read as -1. Reading by bytes also needs no alignment.
    return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
}

// Both bounds are allowed. The text is written only on failure, for example "HUD layout 6 is not
// -1..5".
static int32_t Range(const uint8_t *bytes, int32_t low, int32_t high, const char *field, char *why, uint32_t whySize)
{
    const int32_t v = ReadI32(bytes);
    if (v >= low && v <= high) return 0;
    std::snprintf(why, whySize, "%s %d is not %d..%d", field, v, low, high);
    return -1;
}

int32_t SessionCheckSession(const uint8_t *b, char *why, uint32_t n)
{
    return Range(b, 0, SESSION_COUNT - 1, "session", why, n);
}

// The check callback has no room for bounds or a field name, so each field gets its own small
// function with them built in.
#define SESSION_RANGE_CHECK(name, field, low, high)                                                                   \
    static int32_t name(const uint8_t *b, char *why, uint32_t n) { return Range(b, low, high, field, why, n); }
SESSION_RANGE_CHECK(CheckSessionCopy, "session copy", 0, SESSION_COUNT - 1)
SESSION_RANGE_CHECK(CheckHudLayout, "HUD layout", -1, 5)
SESSION_RANGE_CHECK(CheckOption23, "game option 23", 0, 1)
SESSION_RANGE_CHECK(CheckOption25, "game option 25", 0, 1)
SESSION_RANGE_CHECK(CheckWearSwitch, "wear switch", 0, 1)
SESSION_RANGE_CHECK(CheckOption29, "game option 29", 0, 1)
SESSION_RANGE_CHECK(CheckEasySwitch, "easy-handling switch", 0, 1)
SESSION_RANGE_CHECK(CheckOption28, "game option 28", 0, 1)
SESSION_RANGE_CHECK(CheckLevelZeroSwitch, "level-zero switch", 0, 1)
SESSION_RANGE_CHECK(CheckOption26, "game option 26", 0, 1)
SESSION_RANGE_CHECK(CheckCatchupSwitch, "catch-up switch", 0, 1)
SESSION_RANGE_CHECK(CheckOption24, "game option 24", 0, 1)
SESSION_RANGE_CHECK(CheckOption22, "game option 22", 0, 3)
SESSION_RANGE_CHECK(CheckPlayerDriver, "player slot", -1, 39)
SESSION_RANGE_CHECK(CheckViewedDriver, "viewed slot", -1, 39)
SESSION_RANGE_CHECK(CheckOption20, "game option 20", 0, SESSION_MAX_COMPUTER_CARS)
SESSION_RANGE_CHECK(CheckQualifyHeld, "qualifying held", 0, 1)
SESSION_RANGE_CHECK(CheckFeaturePosition, "feature-qualifying position", -1, QUALIFY_RECORDS - 1)
SESSION_RANGE_CHECK(CheckGridSlot, "player grid slot", 0, SESSION_MAX_GRID_SLOT)
#undef SESSION_RANGE_CHECK

static int32_t CheckQualifyTable(const uint8_t *b, char *why, uint32_t n)
{
    return QualifyCheckRecords(b, QUALIFY_RECORDS, why, n);
}

static void MusicTrackHook(int32_t index) { SessionStoreMusicPosition(index); }

// Registers addresses and byte sizes, so a variable that changes type needs its size and check
// changed here too.
void SessionInit()
{
    gRaceOptions[0] = 3;
    gRaceOptions[1] = 0;
    gQKMusicTrackHook = MusicTrackHook;
    QKGameObjectRegisterBlock(&gCurrentSession, 4, SessionCheckSession);
    QKGameObjectRegisterBlock(&gRaceLapsDefault, 4);
    QKGameObjectRegisterBlock(&gRaceLaps, 4);
    QKGameObjectRegisterBlock(&gRaceEndedCount, 4);
    QKGameObjectRegisterBlock(&gRaceHumanFinishers, 4);
    QKGameObjectRegisterBlock(&gRaceStopStamped, 4);
    QKGameObjectRegisterBlock(&gRaceRunning, 4);
    QKGameObjectRegisterBlock(&gSessionFlags, 4);
    QKGameObjectRegisterBlock(&gHudLayout, 4, CheckHudLayout);
    QKGameObjectRegisterBlock(gRaceOptions, 8);
    QKGameObjectRegisterBlock(&gRecordSession, 4);
    QKGameObjectRegisterBlock(&gSessionCopy, 4, CheckSessionCopy);
    QKGameObjectRegisterBlock(&gWearScale, 4);
    // Options are registered one element at a time, each with its own range, not as a whole array.
    QKGameObjectRegisterBlock(&gGameOptions[23], 4, CheckOption23);
    QKGameObjectRegisterBlock(&gGameOptions[25], 4, CheckOption25);
    QKGameObjectRegisterBlock(&gWearSwitch, 4, CheckWearSwitch);
    QKGameObjectRegisterBlock(&gGameOptions[29], 4, CheckOption29);
    QKGameObjectRegisterBlock(&gEasyHandlingSwitch, 4, CheckEasySwitch);
    QKGameObjectRegisterBlock(&gGameOptions[28], 4, CheckOption28);
    QKGameObjectRegisterBlock(&gLevelZeroSwitch, 4, CheckLevelZeroSwitch);
    QKGameObjectRegisterBlock(&gGameOptions[26], 4, CheckOption26);
    QKGameObjectRegisterBlock(&gCatchupSwitch, 4, CheckCatchupSwitch);
    QKGameObjectRegisterBlock(&gGameOptions[24], 4, CheckOption24);
    QKGameObjectRegisterBlock(&gGameOptions[22], 4, CheckOption22);
    QKGameObjectRegisterBlock(&gPlayerDriver, 4, CheckPlayerDriver);
    QKGameObjectRegisterBlock(&gViewedDriver, 4, CheckViewedDriver);
    QKGameObjectRegisterBlock(&gGameOptions[20], 4, CheckOption20);
    QKGameObjectRegisterBlock(&gDifficulty, 4);
    QKGameObjectRegisterBlock(&gQualifyHeld, 4, CheckQualifyHeld);
    QKGameObjectRegisterBlock(&gFeatureQualifyPosition, 4, CheckFeaturePosition);
    QKGameObjectRegisterBlock(gQualifyTable, sizeof gQualifyTable, CheckQualifyTable);
    QKGameObjectRegisterBlock(&gPlayerGridSlot, 4, CheckGridSlot);
    QKGameObjectRegisterBlock(&gAISkill, 4);
    QKGameObjectRegisterBlock(&gLongRace, 4);
}

void SessionShutdown()
{
    // Cleared only while it is still this hook, so one installed later by other code stays in
    // place.
    if (gQKMusicTrackHook == MusicTrackHook) gQKMusicTrackHook = nullptr;
}
