// The session manager's racing half: the track load, the grid order of the
// qualifying table and the objects of a racing session's game world.
#include "game/shell/Session.h"
#include "game/track/VertexLighting.h"

#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIVars.h"
#include "game/ai/Catchup.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/CarRender.h"
#include "game/race/PitMenu.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackMap.h"
#include "game/track/TrackSounds.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/PathObjects.h"
#include "game/view/Decals.h"
#include "game/view/Particles.h"

#include <algorithm>
#include <cstring>

// Builds the world of a racing session: it loads the track, settles who starts where, then creates
// the race objects, the cars and the scenery. The grid order lives in gQualifyTable, where
// SessionBuildGrid fills or ranks records that SessionCreateRaceObjects then reads to create and
// place the computer cars. Player cars come first, because the grid builder looks up the teams of
// local players through gLocalPlayerSlot. The grid is built at most once per world, as a build can
// also count a race start and check rewards. Object classes that are not registered are skipped or
// replaced by a stub.
uint32_t gRaceObjectsCreated = 0;
uint32_t gTrackFlags = 0;
float gSunAzimuth = 0.0f;
uint32_t gGridSwapRequested = 0;
const char *gGridSwapSurnames[2] = {"Marsh", "Weber"};

// Not constant: the third record's b is rewritten for every full race world, before the decals are
// created.
SessionDecalRecord gSessionDecalRecords[SESSION_DECALS] = {
    {"GlobTex", 1, 2, 0x80000000u, 384, 0, 1},
    {"GlobTex", 1, 2, 0x80000000u, 64, 1, 1},
    {"GlobTex", 2, 4, 0xb4000000u, 192, 2, 3},
};

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;

// A record's team is -1 when empty, 5 + i as the marker of local player i, or else an index into
// the season's teams. Its position is the grid place counted from 0, with 0xffff for none.
int16_t RecordTeam(uint32_t k) { return gQualifyTable[k].team; }
void SetRecordTeam(uint32_t k, int16_t team) { gQualifyTable[k].team = team; }
uint16_t RecordPosition(uint32_t k) { return gQualifyTable[k].position; }
void SetRecordPosition(uint32_t k, uint16_t p) { gQualifyTable[k].position = p; }

QKGameObject *CreateStub(const char *name, uint32_t period, uint32_t argument = 0)
{
    QKGameObjectClass *c = StubClass(name, period);
    return c && c->classId != QKCLASS_UNREGISTERED ? QKGameObjectCreate(c, argument) : nullptr;
}

// Returns null for an unregistered class, so callers that use the object must test the result.
QKGameObject *Create(QKGameObjectClass *c, uint32_t argument = 0)
{
    return c->classId != QKCLASS_UNREGISTERED ? QKGameObjectCreate(c, argument) : nullptr;
}

// With two players the markers are 5 and 6; team 7 is then an ordinary entry.
bool IsPlayerMarker(int32_t team, uint32_t players) { return team >= 5 && team < int32_t(5 + players); }

// Profile statistics of a race start from grid position `position` (-1: no
// ranking of its own).
void CountRaceStart(int32_t position)
{
    if (gGameMode != 3 || gSequenceObject != QK_NO_OBJECT) return;
    PlayerProfileRecord &p = gProfile.record;
    if (position >= 0) {
        // bestGrid counts from 1 and keeps 0 for "no result yet". Position 4 is stored as 5; a
        // later position 6 gives 7 and leaves it alone, while position 1 replaces it with 2.
        if (p.bestGrid == 0 || p.bestGrid > position + 1) p.bestGrid = uint8_t(position + 1);
        if (position == 0) p.poles++;
    }
    p.racesStarted++;
    gFrontEndProfileFlags |= FRONTEND_PROFILE_STATS_CHANGED;
}

// The fuel use's lap time: the lap at pole speed, held to 1 ms .. 1 h (a
// pole speed of 0 or a missing record would divide by zero).
int32_t FuelLapTime()
{
    const SeasonTrackRecord *t = gCurrentTrackRecord;
    // The negated comparisons also reject NaN, which a plain "<= 0" test would let through.
    // Without usable figures the lap counts as the full hour.
    if (!t || !(t->poleSpeed > 0.0f) || !(t->lapLength > 0.0f)) return 3600000;
    // Length over speed gives hours and 3.6e6 is the milliseconds in an hour, so a lap length of 4
    // at pole speed 200 gives 72000 ms. The limits below are applied before the cast, since
    // converting a float that int32_t cannot hold is undefined.
    const float ms = t->lapLength * 3.6e6f / t->poleSpeed;
    if (!(ms >= 1.0f)) return 1;
    if (ms > 3600000.0f) return 3600000;
    return int32_t(ms);
}

// Finds both drivers first and changes nothing unless both are in the table. The positions are
// exchanged, not the teams, so each record keeps its driver and the computer car loop places the
// car by the new position.
void SwapGridEntries()
{
    int32_t at[2] = {-1, -1};
    for (uint32_t k = 0; k < QUALIFY_RECORDS; k++) {
        const int16_t team = RecordTeam(k);
        if (team < 0 || uint32_t(team) >= gSeason.teamCount) continue;
        const SeasonDriverRecord *d = SeasonTeamDriver(&gSeason.teams[team]);
        if (!d) continue;
        for (uint32_t i = 0; i < 2; i++)
            if (at[i] < 0 && std::strcmp(SeasonText(d->texts[1]), gGridSwapSurnames[i]) == 0) at[i] = int32_t(k);
    }
    if (at[0] < 0 || at[1] < 0) return;
    const uint16_t p = RecordPosition(uint32_t(at[0]));
    SetRecordPosition(uint32_t(at[0]), RecordPosition(uint32_t(at[1])));
    SetRecordPosition(uint32_t(at[1]), p);
}

void PlaceOnGrid(int32_t slot, int32_t gridSlot)
{
    // The car is moved only when the grid slot was accepted.
    if (!CarSetGridSlot(slot, gridSlot)) return;
    if (CarRecord *car = GameControlSlotCar(slot)) CarPlaceForSession(car, 0);
}

// The main view's camera (the first split view's in split screen) made
// current; without a target it follows the leader.
void CameraFollowLeader()
{
    View *view = SplitScreenInUse() ? SplitScreenView(0) : gMainView;
    if (!view || view->camera == QK_NO_OBJECT) return;
    QKGameObject *o = QKGameObjectGetRecord(view->camera & 0xffffu);
    // The low 16 bits of a handle pick the record; comparing the whole handle rejects a record
    // that now belongs to another object.
    if (!o || o->handle != view->camera || o->objectClass != &gCameraClass) return;
    CameraSetCurrent(o);
    // The target functions take no camera argument, so the camera has to be made current first. A
    // target already set is kept, along with its mode.
    if (CameraGetTargetCar() != QK_NO_OBJECT) return;
    CameraSetTargetCar(RunningOrderGetCar(0));
    CameraSetMode(7);
}

}  // namespace

// Takes the smallest of several limits. With option 20 at 40, one player in one used slot and a
// service car, the limits are 32 racers, 38 slots and 49 records, giving 32; a track with 24 grid
// positions lowers that to 23. The result depends on gSlotCount at the time of the call.
int32_t SessionComputerCars(uint32_t players)
{
    int32_t n = int32_t(gGameOptions[20]);
    const int32_t racers = SESSION_MAX_COMPUTER_CARS - int32_t(players);
    const int32_t service = (gRaceOptions[0] & 0x8) ? 1 : 0;
    const int32_t slots = int32_t(GAMECONTROL_SLOTS) - int32_t(gSlotCount) - service;
    const int32_t records = int32_t(QUALIFY_RECORDS) - int32_t(players);
    for (int32_t limit : {racers, slots, records})
        if (n > limit) n = limit;
    // A grid position count of 0 sets no limit.
    if (gGridPositionCount > 0 && n > gGridPositionCount - int32_t(players)) n = gGridPositionCount - int32_t(players);
    return n < 0 ? 0 : n;
}

const SeasonEventRecord *SessionCurrentEvent() { return SeasonEvent(gCurrentEvent); }

int32_t SessionBuildGrid()
{
    const uint32_t players = gFieldCount;
    // Without held qualifying results the table is written afresh from the event's entry list;
    // otherwise the existing results are ranked.
    if (!gQualifyHeld) {
        const uint32_t total = players + uint32_t(SessionComputerCars(players));
        const SeasonEventRecord *event = SessionCurrentEvent();
        const int32_t entries = event ? event->fieldSize : 0;
        int32_t next = 0;
        for (uint32_t k = 0; k < QUALIFY_RECORDS; k++) {
            SetRecordPosition(k, 0xffff);
            SetRecordTeam(k, -1);
        }
        // Position equals record index here. With gPlayerGridSlot 3 and two players, records 3 and
        // 4 get markers 5 and 6, and the others take event entries in order. The cursor `next`
        // runs on across records, so no entry is read twice.
        for (uint32_t k = 0; k < total; k++) {
            int16_t team = -1;
            const int32_t player = int32_t(k) - gPlayerGridSlot;
            if (player >= 0 && player < int32_t(players)) {
                team = int16_t(5 + player);
            } else {
                // The event's next entry that no local player drives; only
                // the event's field is read.
                while (next < entries) {
                    const int32_t t = SeasonEventTeam(event, uint32_t(next++));
                    bool local = false;
                    for (uint32_t i = 0; i < players && i < 4; i++)
                        local |= gLocalPlayerSlot[i] >= 0 &&
                                 GameControlSlotTeamRecord(gLocalPlayerSlot[i]) == SeasonTeam(uint32_t(t));
                    if (t >= 0 && !local) {
                        team = int16_t(t);
                        break;
                    }
                }
            }
            // The entries have run out. Stopping here leaves the filled records in one block from
            // 0, with the rest still at -1.
            if (team < 0) break;
            SetRecordTeam(k, team);
            SetRecordPosition(k, uint16_t(k));
        }
        CountRaceStart(-1);
        return gPlayerGridSlot;
    }
    int32_t position;
    if (!gFeatureEvent) {
        QualifyRank(gGameOptions[20] + 1 > QUALIFY_RECORDS ? QUALIFY_RECORDS : gGameOptions[20] + 1);
        position = 0;
        // Marker 5 is the first local player. Without a ranked position the player is given place
        // 0.
        for (uint32_t k = 0; k < QUALIFY_RECORDS; k++)
            if (RecordTeam(k) == 5) position = RecordPosition(k) == 0xffff ? 0 : RecordPosition(k);
        if (position == 0 && players == 1 && gGameOptions[20] >= 12 && gDifficulty < 3) FrontEndRewardCheck(0);
    } else {
        position = gFeatureQualifyPosition < 0 ? 0 : gFeatureQualifyPosition;
        if (position == 0) {
            FrontEndRewardCheck(1);
            FrontEndRewardCheck(2);
        }
    }
    CountRaceStart(position);
    // Kept so that a later build from the entry list starts with the player in this slot.
    gPlayerGridSlot = position;
    return position;
}

void SessionLoadTrack(int32_t variant)
{
    const SeasonTrackRecord *t = gCurrentTrackRecord;
    if (!t) return;
    gTrackFlags = t->flags & ~1u;
    gSunAzimuth = t->sunAzimuth * kTwoPi / 360.0f;
    // Brings the azimuth into the half-open turn around zero: 270 degrees is 4.712 radians and
    // becomes -1.571.
    if (gSunAzimuth > kPi) gSunAzimuth -= kTwoPi;
    gLoadingDepth++;
    gTrackVariant = variant;
    const char *folder = SeasonText(t->texts[1]);
    // The track data is loaded only after its geometry loaded; the map is reset either way.
    if (TrackGeometryLoad(folder, uint32_t(variant))) TrackDataLoad(folder, variant);
    TrackMapReset();
    if (!gTrackGeomPrepared) TrackGeometryPrepare(1);
    gLoadingDepth--;
}

void SessionClearPitPlans()
{
    for (uint32_t slot = 0; slot < PIT_PLAN_DRIVERS; slot++) std::memset(&gPitPlans[PIT_PLAN_BYTES * slot], 0, 4);
}

void SessionCreateRaceObjects(uint32_t n, int32_t session)
{
    // A race built without the front end's set-up (a sequence's race scene)
    // must not take over the stops the last race planned.
    SessionClearPitPlans();
    gRaceObjectsCreated = 1;
    Create(&gSystemClass);
    // These two modes get only the system and game control objects, with no cars or scenery.
    if (gGameMode == 10 || gGameMode == 11) {
        Create(&gGameControlClass);
        return;
    }
    Create(&gRaceControlClass);
    // The update object is created relative to the AI variables object, so it is left out when
    // that one could not be made.
    if (QKGameObject *vars = Create(&gAIVarsClass))
        if (gAIBUpdateClass.classId != QKCLASS_UNREGISTERED) QKGameObjectCreateAfter(&gAIBUpdateClass, 0, vars);
    if (gRaceOptions[0] & 0x10000) Create(&gCatchupClass);
    Create(&gGameControlClass);
    if (QKGameObject *dynamics = Create(&gQKDynamicsClass)) gDynamicsWorld = dynamics;
    if (gCarRenderClass.classId != QKCLASS_UNREGISTERED) Create(&gCarRenderClass);
    else CreateStub("Car Render", 20);

    CarSetFuelPerLap(FuelLapTime());

    const bool onGrid = gGameMode == 3 || gGameMode == 6;
    // Guards against a second SessionBuildGrid, which in mode 3 could count the race start twice.
    bool gridBuilt = false;
    int32_t playerGrid = gPlayerGridSlot;
    if (n == 0) {
        playerGrid = SessionBuildGrid();
        gridBuilt = true;
    }
    int32_t lastPlayer = -1;
    for (uint32_t i = 0; i < n && i < 4; i++) {
        uint8_t start[GAMECONTROL_START_RECORD_BYTES];
        // Works on a copy, so the per-player assist byte set for several players does not alter
        // the profile.
        std::memcpy(start, gProfile.startRecord, sizeof start);
        if (n > 1) start[5] = gLocalPlayerAssist[i] ? 1 : 0;
        const SeasonTrackRecord *t = gCurrentTrackRecord;
        ProfileTrackRecord *tr = t ? PlayerProfileFindTrackRecord(t->trackId) : nullptr;
        const CarSetup *setup = tr ? (session == SESSION_QUALIFY ? &tr->qualifySetup : &tr->raceSetup) : nullptr;
        const int32_t slot = GameControlCreatePlayerCar(1, start, setup, gLocalPlayerTeam[i],
                                                        gProfile.record.driverName, gProfile.record.teamName, 2);
        if (slot < 0) continue;
        lastPlayer = slot;
        // Must be stored before SessionBuildGrid runs below, which reads it to keep this player's
        // team out of the computer entries.
        gLocalPlayerSlot[i] = slot;
        gDriverSlots[slot].inputIndex = int32_t(i);
        if (gGameMode == 1 || gGameMode == 2) {
            CarSetPitBox(DriverSlotCar(slot), slot);
            if (CarRecord *car = GameControlSlotCar(slot)) CarPlaceForSession(car, 1);
        } else if (onGrid) {
            if (!gridBuilt) {
                playerGrid = SessionBuildGrid();
                gridBuilt = true;
            }
            // Players line up one behind the other: with playerGrid 3, player 0 takes slot 3 and
            // player 1 slot 4.
            PlaceOnGrid(slot, playerGrid + int32_t(i));
        }
    }

    // Done after the players are placed and before the computer cars are, so only the latter take
    // up swapped positions. Clearing the request makes it apply to one world.
    if (gGridSwapRequested) {
        SwapGridEntries();
        gGridSwapRequested = 0;
    }

    if (onGrid) {
        // Reached without a grid when no player car could be created.
        if (!gridBuilt) SessionBuildGrid();
        const int32_t computer = SessionComputerCars(n);
        int32_t made = 0;
        // Only cars really created count towards the limit; empty records, player markers and
        // failed creations are passed over. A car without a position is still created but not put
        // on the grid.
        for (uint32_t k = 0; k < QUALIFY_RECORDS && made < computer; k++) {
            const int16_t team = RecordTeam(k);
            if (team < 0 || IsPlayerMarker(team, n)) continue;
            const int32_t slot = GameControlCreateCar(uint32_t(team));
            if (slot < 0) continue;
            made++;
            const uint16_t grid = RecordPosition(k);
            if (grid != 0xffff) PlaceOnGrid(slot, grid);
        }
    }

    for (int32_t i = 0; i < gActiveCount; i++) {
        CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        if (!car) continue;
        // Up to 12 active cars all get the flag. Above that the first quarter of the active list
        // goes without: with 20 cars, entries 0 to 4 have it cleared and 5 to 19 have it set. The
        // service car is created later and takes no part in this pass.
        const bool on = gActiveCount <= 12 || i >= gActiveCount / 4;
        if (on) car->aiState.flags |= 0x20000000u;
        else car->aiState.flags &= ~0x20000000u;
    }

    if (gPlayerDriver < 0 && n == 0) gPlayerDriver = 0;
    gViewedDriver = -1;

    if (gRaceOptions[0] & 0x8) {
        SeasonTeamRecord *service = gSeason.teamCount ? const_cast<SeasonTeamRecord *>(&gSeason.teams[0]) : nullptr;
        // The livery is written into team 0 before the service car is created from that team.
        if (service)
            service->liveryTexture =
                gFeatureEvent && gSeason.teamCount > 4 ? gSeason.teams[4].liveryTexture : uint16_t(SEASON_NO_TEXTURE);
        const int32_t slot = GameControlCreateCar(0);
        if (CarRecord *car = GameControlSlotCar(slot)) CarPlaceForSession(car, (gRaceOptions[0] & 0x4) ? 0 : 1);
    }

    // With several players the last car created is viewed; with none, driver 0.
    gViewedDriver = lastPlayer >= 0 ? lastPlayer : 0;
    CameraFollowLeader();

    TrackGeometryCreateObjects();
    const SkyCreateRecord sky = {0, -1.0f};
    if (gSkyClass.classId != QKCLASS_UNREGISTERED) SkyCreateObject(&sky);
    CreateStub("TrackLights", 100, uint32_t(gTrackLightsBlock));
    // The particle capacity is shared among the players, 192 each for two. Testing n first avoids
    // a division by zero in a world without players.
    const ParticlesCreateRecord particles = {n ? 384 / n : 384, gGlobTexLibrary, 0};
    if (gParticlesClass.classId != QKCLASS_UNREGISTERED) ParticlesCreateObject(&particles);
    else CreateStub("Particles", 40, particles.capacity);
    if (gSessionFlags & SESSION_FLAG_TRACK_SOUND) Create(&gTrackSoundClass);
    // Each active car adds 0.04 on top of a base of 0.2: 15 cars give 0.8, and from 20 cars on the
    // density stays at 1.
    gCrowdDensity = std::min(1.0f, float(gActiveCount + 5) * 0.04f);
    Create(&gEffectsClass);
    const GravelCreateRecord gravel = {gGlobTexLibrary, 8};
    if (gGravelClass.classId != QKCLASS_UNREGISTERED) GravelCreateObject(&gravel);
    else CreateStub("Gravel", 40, 8);
    Create(&gRaceFlagsClass);
    if (gPitRadioClass.classId != QKCLASS_UNREGISTERED) Create(&gPitRadioClass);
    else CreateStub("PitRadio", 1000);
    // Has to precede the loop, which copies the record into the creation data.
    gSessionDecalRecords[2].b = gVertexLightingSet ? 2 : 4;
    for (uint32_t i = 0; i < SESSION_DECALS; i++) {
        const SessionDecalRecord &d = gSessionDecalRecords[i];
        const DecalCreateRecord r = {uint32_t(gGlobTexLibrary), d.a, d.b, d.colour, d.count, d.kind};
        if (gDecalClass.classId != QKCLASS_UNREGISTERED) DecalCreateObject(&r);
        else CreateStub("Decal", 20, i);
    }

    MainReleaseCarResources();
    // This option bit outlives the build only in the garage session.
    if (session != SESSION_GARAGE) gRaceOptions[0] &= ~0x800000u;
}
