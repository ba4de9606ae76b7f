// The race a sequence's race scene builds (20 opponents and no player on
// "Tracks\Texas", the scene's race options and 10 laps, the season's
// uncounted event), on a world that already holds the road, the track's AI,
// trigger and grid sections and the demo season: the race objects made as
// the scene makes them, race control started, and the world run in 20 ms
// steps, each object at its own period. Shared by the test and the bench.
#pragma once

#include "engine/QKGameObject.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/frontend/MenuOptions.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/PathObjects.h"

#include <cstdint>
#include <vector>

struct AIRaceSceneResult {
    std::vector<int32_t> order;      // driver slots by finishing place
    std::vector<uint32_t> finishMs;  // race time at each one's finish
    int32_t finished = 0;
    uint32_t elapsedMs = 0;
};

class AIRaceSceneWorld {
public:
    // Takes over from a world whose own rigid-body object (dynamics, none)
    // the race objects replace; teams: the demo season's own team records.
    void Open(QKGameObject *dynamics, const SeasonTeamRecord *teams, uint32_t teamCount)
    {
        if (dynamics) QKGameObjectDestroy(dynamics);
        gDynamicsWorld = nullptr;
        gSeason.teams = teams;
        gSeason.teamCount = teamCount;
        // The world's car list has files for the race car (0, 6) and the
        // service car (7) only: every team races the race car, the service
        // team the service car.
        mCarData.clear();
        for (uint32_t t = 0; t < gSeason.teamCount; t++) {
            mCarData.push_back(gSeason.teams[t].carDataId);
            Team(t)->carDataId = t == 0 ? 7 : 0;
        }
        if (const SeasonTrackRecord *t = SeasonFindTrack("Tracks\\Texas", 0)) mTrack = *t;
        mTrack.carDataBase = 0;
        gCurrentTrackRecord = &mTrack;
        for (QKGameObjectClass *c : Classes()) QKGameObjectClassRegister(c);
        for (const char *n : kStubs) QKGameObjectClassRegister(StubClass(n, 40));
        mOpen = true;
    }
    void Close()
    {
        if (!mOpen) return;
        GameControlDestroyAllCars();
        QKGameObjectDestroyAll();
        gDynamicsWorld = nullptr;
        for (QKGameObjectClass *c : Classes()) QKGameObjectClassUnregister(c);
        for (const char *n : kStubs) QKGameObjectClassUnregister(StubClass(n, 40));
        GameControlClearSlots();
        for (uint32_t t = 0; t < mCarData.size() && t < gSeason.teamCount; t++) Team(t)->carDataId = mCarData[t];
        gGameOptions[20] = 4;
        gPlayerGridSlot = 0;
        gCurrentEvent = 0;
        gPlayerDriver = gViewedDriver = -1;
        gGameMode = 0;
        mOpen = false;
    }
    // Gives the drivers of the uncounted event's 20 entries, in entry order
    // (the grid's order), skills from lo to hi in even steps.
    static void SpreadSkills(float lo, float hi)
    {
        const SeasonEventRecord *event = SeasonEvent(gSeason.eventCount);
        for (uint32_t k = 0; k < 20; k++) {
            const int32_t t = event ? SeasonEventTeam(event, k) : -1;
            if (t >= 0 && uint32_t(t) < gSeason.teamCount)
                Team(uint32_t(t))->strength = lo + (hi - lo) * float(k) / 19.0f;
        }
    }
    // As the race scene: its options, the uncounted event's grid, the
    // objects and race control's start of the race. Without enginesCanBlow
    // race option 0x400 is added (no engine blows when it over-revs); more
    // options (fuel simulated, 0x80) join the scene's own.
    void Build(bool enginesCanBlow = true, uint32_t moreOptions = 0)
    {
        gGameOptions[20] = 20;
        gPlayerGridSlot = 20;
        gRaceOptions[0] = 0x4F879u | (enginesCanBlow ? 0u : 0x400u) | moreOptions;
        gGameMode = 3;
        gRaceLaps = 10;
        gQualifyHeld = 0;
        gCurrentSession = SESSION_RACE;
        gSessionFlags = SessionGetFlags(SESSION_RACE) & ~uint32_t(SESSION_FLAG_TRACK_SOUND);
        gCurrentEvent = gSeason.eventCount;
        SessionCreateRaceObjects(0, SESSION_RACE);
        for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next)
            if (o->objectClass == &gRaceControlClass) RaceControlSessionStart(o, SESSION_RACE);
    }
    // The computer cars racing: every active car but the service car.
    static int32_t FieldCount() { return gActiveCount - (gServiceSlot >= 0 ? 1 : 0); }
    // One step of the world, each object run as often as its period fits.
    static void Step(uint32_t ms = 20)
    {
        gQKCurrentWorld->clock.time += ms;
        QKGameObjectRun();
    }
    // Until every computer car has finished laps laps, or limitMs of world time.
    AIRaceSceneResult RunToFinish(int32_t laps, uint32_t limitMs)
    {
        return RunToFinish(laps, limitMs, [] { return true; });
    }
    // The same with observe () looking at the world after every step; the
    // race stops where it answers false.
    template <typename Observe>
    AIRaceSceneResult RunToFinish(int32_t laps, uint32_t limitMs, Observe observe)
    {
        AIRaceSceneResult r;
        std::vector<bool> done(GAMECONTROL_SLOTS, false);
        const uint32_t start = gQKCurrentWorld->clock.time;
        while (r.finished < FieldCount() && gQKCurrentWorld->clock.time - start < limitMs) {
            Step();
            if (!observe()) break;
            for (int32_t i = 0; i < gActiveCount; i++) {
                const int32_t slot = gActiveSlots[i];
                const CarRecord *car = GameControlSlotCar(slot);
                if (!car || done[size_t(slot)] || slot == gServiceSlot) continue;
                if (!car->lapTimes || LapTimesGetLap(car->lapTimes) < laps) continue;
                done[size_t(slot)] = true;
                r.order.push_back(slot);
                r.finishMs.push_back(gQKCurrentWorld->clock.time - start);
                r.finished++;
            }
        }
        r.elapsedMs = gQKCurrentWorld->clock.time - start;
        return r;
    }

private:
    static SeasonTeamRecord *Team(uint32_t t) { return const_cast<SeasonTeamRecord *>(&gSeason.teams[t]); }
    static std::vector<QKGameObjectClass *> Classes()
    {
        return {&gSystemClass, &gRaceControlClass, &gAIVarsClass, &gAIBUpdateClass, &gRaceFlagsClass,
                &gEffectsClass, &gGameControlClass};
    }
    static constexpr const char *kStubs[] = {"Car Render", "TrackLights", "Particles", "Gravel", "PitRadio", "Decal"};
    SeasonTrackRecord mTrack{};
    std::vector<uint8_t> mCarData;
    bool mOpen = false;
};
