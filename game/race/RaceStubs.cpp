// Stand-ins for modules not built yet, one section per module.
#include "game/race/RaceStubs.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/shell/Season.h"
#include "game/cars/Car.h"

#include "engine/QKEvent.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"

#include <cstdio>
#include <cstring>

// ---- call recording

static std::vector<std::string> sLog;

static void Log(const char *format, int a, int b = 0, int c = 0)
{
    char line[96];
    std::snprintf(line, sizeof line, format, a, b, c);
    sLog.push_back(line);
}

const std::vector<std::string> &RaceStubLog() { return sLog; }
void RaceStubClearLog() { sLog.clear(); }

uint32_t RaceStubCount(const char *prefix)
{
    uint32_t n = 0;
    size_t length = std::strlen(prefix);
    for (const std::string &s : sLog)
        if (s.compare(0, length, prefix) == 0) n++;
    return n;
}

// ---- main stand-in

uint32_t gSpeedInMiles = 1;

// ---- front end stand-in

uint32_t gQualifySpeedCheat = 0;
uint16_t gMasterclassTargetTimes[3] = {};
uint16_t gMasterclassLapTimes[3] = {};

// ---- speech and HUD stand-in

uint32_t gSpeechNumber = 0;
static uint32_t sUtterance = 0;

uint32_t SpeechSay(uint32_t phrase, uint32_t)
{
    if (!(gSessionFlags & 0x400)) return 0;
    Log("SpeechSay %d", int(phrase));
    return ++sUtterance;
}

uint32_t gHudOverlayMode = 0;
uint32_t HudOverlayGetMode() { return gHudOverlayMode; }

void HudDrawCarNumber(uint32_t team, int32_t x, int32_t y, RenderList *, const QKFontRect *)
{
    Log("HudDrawCarNumber %d %d %d", int(team), x, y);
}

const char *DriverName(int32_t driverId)
{
    static char name[32];
    std::snprintf(name, sizeof name, "Driver %d", driverId);
    return name;
}

// ---- race control stand-in

uint32_t gRaceControlState = 0;
uint32_t RaceControlGetState() { return gRaceControlState; }
int32_t gRaceRunning = 0;

// ---- race procedure stand-in

uint32_t RaceAllFinished()
{
    return gFieldCount != 0 && int64_t(gFieldCount) == int64_t(gRaceHumanFinishers) ? 1 : 0;
}

void RaceProcedureUnlock(LapCallback *, QKObjectHandle car)
{
    if (CarRecord *r = CarGetRecord(car)) r->procedure.flags &= ~uint32_t(0x401000);
}

// ---- AI stand-in

uint32_t AIBIsInPitMode(const AIBState *ai)
{
    if (ai->mode >= 6 && ai->mode <= 8) return 1;
    if (ai->mode != 9) return 0;
    const CarRecord *r = CarGetRecord(ai->car);
    return r && (r->procedure.flags & 0x8) ? 1 : 0;
}

// ---- game control stand-in

static SeasonTeamRecord sDriverTeams[40];
void RaceStubSetDriverId(int32_t slot, int32_t id)
{
    if (slot < 0 || slot >= 40) return;
    sDriverTeams[slot] = SeasonTeamRecord{};
    sDriverTeams[slot].driver = uint32_t(id);
    GameControlStubSetTeamRecord(slot, &sDriverTeams[slot]);
}

QKObjectHandle DriverSlotCar(int32_t slot)
{
    if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) return QK_NO_OBJECT;
    const DriverSlot &s = gDriverSlots[slot];
    return s.index == -1 ? QK_NO_OBJECT : s.carObject;
}

// ---- program start-up stand-in

void RaceStubStartGameWorld()
{
    QKEventInit();
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    std::memset(&gGameWorld, 0, sizeof gGameWorld);
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectClassRegister(&gRaceFlagsClass);
    QKGameObjectClassRegister(&gLapTimesClass);
    LapCallbacksInit();
    RaceRulesInit();
}

void RaceStubStopGameWorld()
{
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectDestroyAll();
    RaceRulesShutdown();
    QKGameObjectClassUnregister(&gLapTimesClass);
    QKGameObjectClassUnregister(&gRaceFlagsClass);
    QKGameObjectSetRecordCheck(&gLapTimesClass, nullptr);
    QKGameObjectClearSaveLists();
    QKEventShutdown();
    CarStubClear();
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
}
