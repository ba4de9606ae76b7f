// A race-management world without a track: the engine's memory, event hub
// and game objects, the "Race Flags" object, lap callbacks and race rules,
// and stand-in cars by driver slot. Every "Race Flag" event posted is kept.
// Timing gates can be set as planes across +z (SetStraightGates), so a car
// is "driven" by giving its body a z.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKEvent.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/ai/AIBehaviour.h"
#include "game/frontend/FrontEndPages.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/track/Triggers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

struct RaceEventSeen {
    uint32_t raised, type;
    int32_t car;
    bool operator==(const RaceEventSeen &o) const { return raised == o.raised && type == o.type && car == o.car; }
};

inline std::vector<RaceEventSeen> &RaceFixtureEvents()
{
    static std::vector<RaceEventSeen> events;
    return events;
}

class RaceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        if (!mEngineMemory) QKMemoryInit(1024, 0, 0);
        RaceStubStartGameWorld();
        AIBInit();  // a procedure state installs its AI mode's behaviours
        RaceRulesClearStats();
        QKEventSubscribe(gRaceFlagEventType, Record);
        RaceFixtureEvents().clear();
        RaceStubClearLog();
        CarStubClear();
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        gTrackCondition = 0;
        gCurrentSession = SESSION_RACE;
        gSessionFlags = 0x400;
        gGameMode = 3;
        gRaceLaps = -1;
        gPlayerDriver = 0;
        gViewedDriver = 0;
        raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
        gRaceControl->state = RACE_STATE_RACING;
        gQKCurrentTime = 0;
        gLapStampBase = 0;
        gCurrentTrackRecord = nullptr;
        LapTimesResetLastLaps();
        flagsObject = QKGameObjectCreate(&gRaceFlagsClass, 0);
    }
    void TearDown() override
    {
        QKEventUnsubscribe(gRaceFlagEventType, Record);
        if (mPageWidgets) FrontEndClosePage();
        RaceStubStopGameWorld();
        if (mPageWidgets) QKGameObjectClassUnregister(&gQKWidgetsClass);
        mPageWidgets = false;
        if (!mEngineMemory) QKMemoryShutdown();
        std::memset(gTriggers, 0, sizeof gTriggers);
        gTriggerTolerance = 0.0f;
        gSessionFlags = 0;
        gCurrentSession = 0;
        gGameMode = 0;
        gRaceLaps = -1;
        gCurrentTrackRecord = nullptr;
    }
    static void Record(QKEventRecord *record)
    {
        const RaceFlagEvent *e = reinterpret_cast<const RaceFlagEvent *>(record);
        RaceFixtureEvents().push_back({e->raised, e->flagType, int32_t(e->car)});
    }
    // Every standing marshal taken away (their figures and flags need no
    // models here, so none are loaded).
    static void ClearMarshals()
    {
        for (uint8_t id = 0; id < MARSHAL_SLOTS; id++) MarshalsRemove(id);
    }
    // A car in driver slot slot with the object handle 0x10000 + slot.
    QKObjectHandle AddCar(int32_t slot, float z = 0.0f)
    {
        QKObjectHandle h = 0x10000u + uint32_t(slot);
        EXPECT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, z, 0.0f}));
        CarRecord *r = CarGetRecord(h);
        r->index = slot;
        r->route = 0;
        r->trackNode = 0;
        // As game control makes a car for its slot: the procedure live.
        r->handle = h;
        r->aiState.car = h;
        RaceProcedureInit(&r->procedure, h);
        r->procedure.flags |= RP_ACTIVE;
        RaceStubSetDriverId(slot, 100 + slot);
        gDriverSlots[slot] = {slot, h, 0, -1};
        RaceStubSetDriverId(slot, 100 + slot);
        return h;
    }
    // A lap-timing object for the car, as the car's creation makes it.
    QKGameObject *Time(QKObjectHandle car, uint32_t mode = 0, uint32_t extra = 0, uint32_t options = 0)
    {
        LapTimesCreateArgs a = {car, options, mode, extra};
        return LapTimesCreateFor(&a);
    }
    // Gates across a straight along +z: the start line at z 1000, the
    // splits at 2000 and 3000, 100 thick, 500 wide.
    static void SetStraightGates()
    {
        const float at[3] = {1000.0f, 2000.0f, 3000.0f};
        for (uint32_t k = 0; k < 3; k++)
            gTriggers[k] = Trigger{{0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, at[k], 0.0f}, at[k], 500.0f};
        gTriggerTolerance = 100.0f;
    }
    std::vector<RaceEventSeen> &Events() { return RaceFixtureEvents(); }
    // The widget tree in the race world, for the front-end page that race
    // control opens at the race's end (the results page).
    void StartPageWidgets()
    {
        QKGameObjectClassRegister(&gQKWidgetsClass);
        QKGameObjectCreate(&gQKWidgetsClass, 0);
        mPageWidgets = true;
    }
    // Serves a session request as the session manager would from
    // "Pre-Race" on, in this one world: the change, then the next session's
    // start on the race-control object.
    void ServeSession(int32_t next)
    {
        RaceControlSessionChange(raceControl, gCurrentSession, next);
        gCurrentSession = next;
        RaceControlSessionStart(raceControl, next);
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
    }
    QKGameObject *flagsObject = nullptr;
    QKGameObject *raceControl = nullptr;
    // Set by a fixture that started the engine first: the race world uses
    // the engine's memory instead of its own.
    bool mEngineMemory = false;
    bool mPageWidgets = false;
};
