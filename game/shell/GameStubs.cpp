// Stand-ins for game modules not built yet, one section per module; a
// section is deleted when its module lands.
#include "game/shell/GameStubs.h"

#include "engine/QKGameObject.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- call recording

static bool sRecording = false;
static std::vector<std::string> sLog;

// Turning recording off keeps the lines logged so far; GameStubClearLog drops them.
void GameStubRecording(bool on) { sRecording = on; }
const std::vector<std::string> &GameStubLog() { return sLog; }
void GameStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Record(const char *format, ...)
{
    // Calls are logged just while recording is on, and a line longer than 199 characters is cut.
    if (!sRecording) return;
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
}

// ---- cars

struct Car {
    int32_t slot;
};
static Car sCars[40];

void CarPlaceAt(Car *car, const QKMatrix *m, uint32_t locateLap)
{
    Record("CarPlaceAt %d %.3f %.3f %.3f fwd %.4f %.4f %.4f lap %u", car->slot, m->m[3][0], m->m[3][1], m->m[3][2],
           m->m[0][0], m->m[0][1], m->m[0][2], locateLap);
}

void CarSetVelocity(Car *car, const QKVector *v)
{
    Record("CarSetVelocity %d %.3f %.3f %.3f", car->slot, v->x, v->y, v->z);
}

void CarClearRestCounter(Car *car) { Record("CarClearRestCounter %d", car->slot); }

// Bytes 0 and 175 are read even while recording is off, so setup must hold at least 176 bytes.
void CarApplySetup(Car *car, const uint8_t *setup, uint32_t copy)
{
    Record("CarApplySetup %d first %u last %u copy %u", car->slot, setup[0], setup[175], copy);
}

// ---- driver slots

int32_t gPlayerDriver = 0;

Car *GameControlSlotCar(int32_t slot)
{
    if (slot < 0 || slot >= 40) return nullptr;
    sCars[slot].slot = slot;
    return &sCars[slot];
}

// ---- sequencer

uint32_t gSequenceFlags = 0;

// ---- track geometry

char gTrackGeomFolder[64] = "";
uint32_t gTrackGeomVariant = 0;
uint32_t gTrackGeomPrepared = 0;

// Loading clears the prepared mark, so TrackGeomPrepare has to follow each load to set it again. A
// folder name over 63 characters is cut in gTrackGeomFolder.
void TrackGeomLoad(const char *folder, uint32_t variant)
{
    Record("TrackGeomLoad %s %u", folder, variant);
    std::snprintf(gTrackGeomFolder, sizeof(gTrackGeomFolder), "%s", folder);
    gTrackGeomVariant = variant;
    gTrackGeomPrepared = 0;
}

void TrackGeomPrepare()
{
    Record("TrackGeomPrepare");
    gTrackGeomPrepared = 1;
}


// ---- main loop and session

uint32_t gSessionFlags = 0;

void MainStopRaceWorld() { Record("MainStopRaceWorld"); }
void MainFrame() { Record("MainFrame"); }

QKWorld gGameWorld;
QKWorld gSystemWorld;
QKWorld gCameraWorld;
QKWorld *gActiveWorld = &gGameWorld;
uint32_t GameStubModelsPending() { return 0; }

// ---- engine snapshot stream check

__attribute__((weak)) int32_t QKGameObjectCheckStream(const uint8_t *, uint32_t length) { return length >= 8; }
