// Race management's 40 ms tick with an incident under way on the demo oval:
// 37 cars moved along the lap without dynamics, their race procedures,
// race control with the incident vehicles' update, and the three vehicles'
// own steps (their legs' arrivals come from the AI stand-in at once, so an
// incident runs through in about 25 s of game time and race control starts
// the next from the wreck still standing).
// Reported per tick, in microseconds.
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "tests/game/ServiceLegArrival.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIVars.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/race/SafetyCars.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times a race tick in which positions are plain arithmetic while the procedures and race control
// are the real ones. MakeVehicle and DropVehicle are installed as the maker that supplies and
// takes back the service vehicles, using records created beforehand and kept in sVehicles. Each
// tick moves the field, updates its procedures, pushes every vehicle on according to its state,
// then advances the clock and runs race control. Setup must load the track sections before
// anything is placed, because placing divides by the node count.
constexpr int kCars = 37;
// This car is left out of the movement step, so it stays at the node where Put places it.
constexpr int kWreck = 20;
// Indexed by team number less one; the setup loop fills it before the first tick.
CarRecord *sVehicles[3];

// Node numbers past the end wrap round: on a track of 500 nodes, 510 becomes node 10 and lap
// fraction 0.02.
void Put(CarRecord *car, int32_t node)
{
    car->route = 0;
    car->trackNode = node % gTrackNodeCount;
    car->lapFraction = float(car->trackNode) / float(gTrackNodeCount);
}

int32_t MakeVehicle(uint32_t team)
{
    CarRecord *car = sVehicles[team - 1];
    // Teams 1 to 3 take slots 37 to 39, just after the field's 0 to 36.
    const int32_t slot = kCars + int32_t(team) - 1;
    gDriverSlots[slot] = {slot, car->handle, 0, -1};
    RaceProcedureInit(&car->procedure, car->handle);
    car->procedure.flags |= RP_ACTIVE;
    Put(car, gSafetyCarAccess[gSafetyCars.accessPoint].node);
    return slot;
}

void DropVehicle(int32_t slot)
{
    // The record is looked up first because the next line wipes the handle it is found by.
    CarRecord *car = CarGetRecord(gDriverSlots[slot].carObject);
    gDriverSlots[slot] = {-1, QK_NO_OBJECT, 0, -1};
    if (!car) return;
    // Race control is told while the car's procedure and AI state still exist; both are released
    // just after.
    if (gIncidentActive) SafetyCarsVehicleGone(car);
    RaceProcedureRelease(&car->procedure);
    AIBCarRelease(&car->aiState);
}

void RaceManagementWithIncident(benchmark::State &state)
{
    const DemoOval &o = DemoOvalGet();
    std::vector<uint8_t> file = TrackDataAssemble(TrackDataBuildSections(o));
    uint32_t ai, grid;
    // Directory entries are 12 bytes long after an 8-byte head, so entry 3 starts at byte 44 and
    // entry 5 at byte 68. The first four bytes of each give the section's offset in the file.
    std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
    std::memcpy(&grid, file.data() + 8 + 12 * 5, 4);
    QKMemoryInit(1024, 0, 0);
    QKFrameInit(64);
    RaceStubStartGameWorld();
    AIBInit();  // a procedure state installs its AI mode's behaviours
    TrackAIInit();
    // The length passed runs to the end of the file, so it is an upper limit rather than the
    // section's own size.
    TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai));
    GridPositionsSectionHandler(file.data() + grid, uint32_t(file.size() - grid));
    QKGameObject *control = QKGameObjectCreate(&gRaceControlClass, 0);
    gCurrentSession = SESSION_RACE;
    gRaceLaps = 200;
    gRaceOptions[0] = 0x1000000 | 0x60u | 0x40000u | 0x20000u;
    RaceControlSessionStart(control, SESSION_RACE);
    const SafetyCarsCarMaker saved = gSafetyCarsCarMaker;
    gSafetyCarsCarMaker = {MakeVehicle, DropVehicle};

    double d[kCars], step[kCars];
    CarRecord *cars[kCars];
    // The last three passes only create the service vehicles' records and leave through the
    // continue, so those cars get no driver slot, procedure or running-order place here.
    for (int c = 0; c < kCars + 3; c++) {
        QKObjectHandle h = 0x30000u + uint32_t(c);
        CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f});
        CarRecord *r = CarGetRecord(h);
        r->index = int8_t(c);
        r->handle = h;
        r->pitBox = -1;
        r->prevCar = r->nextCar = QK_NO_OBJECT;
        r->aiState.car = h;
        if (c >= kCars) {
            r->teamIndex = uint8_t(c - kCars + 1);
            sVehicles[c - kCars] = r;
            continue;
        }
        cars[c] = r;
        r->route = 0;
        r->flags = CAR_RACE_ENTRANT;
        gDriverSlots[c] = {c, h, 0, -1};
        RaceProcedureInit(&r->procedure, h);
        r->procedure.flags |= RP_ACTIVE;
        // Cars start 60000 units apart behind the line, so all but car 0 begin at a negative
        // distance.
        d[c] = -60000.0 * c;
        // Twice a 20 ms step, for the 40 ms tick. As 7 and 37 share no factor, every car gets its
        // own speed: car 0 moves 32180 a tick, car 1 about 32857 and the fastest about 35659, so
        // cars keep passing each other.
        step[c] = 2.0 * (16090.0 + 1788.0 * ((c * 7) % kCars) / kCars);
        RunningOrderAdd(h, 1);
    }
    CarRecord *wreck = cars[kWreck];
    wreck->damageLevel = 3;
    const double lap = o.lapLength;
    for (auto _ : state) {
        if (!SafetyCarsIsActive()) {
            // Race control starts the next one from the stopped wreck; this
            // only covers a start it has not made yet.
            Put(wreck, 120);
            wreck->flags &= ~0x40000u;
            SafetyCarsStartIncident();
        }
        for (int c = 0; c < kCars; c++) {
            if (c == kWreck) continue;
            d[c] += step[c];
            double laps = d[c] / lap;
            // Rounds down for negative distances as well, where a plain cast would round towards
            // zero: -0.25 laps gives -1, leaving a lap fraction of 0.75.
            double whole = laps < 0.0 ? -1.0 - double(int64_t(-laps)) : double(int64_t(laps));
            cars[c]->lapFraction = float(laps - whole);
            cars[c]->raceDistance = cars[c]->countedDistance = float(laps);
            // The modulo is needed because the fraction can come out as exactly 1.0, for example
            // at -1.0 laps, which would otherwise give a node one past the last.
            cars[c]->trackNode = int32_t(cars[c]->lapFraction * float(gTrackNodeCount)) % gTrackNodeCount;
        }
        for (int c = 0; c < kCars; c++) RaceProcedureUpdate(&cars[c]->procedure);
        for (uint32_t k = 0; k < 3; k++) {
            CarRecord *v = CarGetRecord(gSafetyCars.vehicles[k].car);
            // A vehicle entry may have no car at this moment, in which case there is nothing to
            // move.
            if (!v) continue;
            RaceProcedureUpdate(&v->procedure);
            // Read after the procedure update, so a state changed there is acted on in the same
            // tick. At most one branch runs, so a vehicle gets one push per tick.
            const uint32_t s = gSafetyCars.vehicles[k].state;
            if (s == SCV_LEAVING) Put(v, v->trackNode + 20);
            else if (s == SCV_TO_SCENE) v->aiState.line = 4;
            else if (s == SCV_APPROACH || s == SCV_RETURNING) ServiceLegArrive(v->handle);
            else if (s == SCV_PAST_SCENE) Put(v, 150);
            else if (s == SCV_DONE) SafetyCarsReleaseVehicle(v->handle);
        }
        // Advanced before race control runs, so that it sees the new time.
        gQKCurrentTime += 40;
        RaceControlUpdate(control);
        benchmark::DoNotOptimize(RunningOrderGetCar(0));
    }
    // The abort comes before the saved maker is put back, so any vehicle it drops still goes
    // through DropVehicle.
    SafetyCarsAbort();
    gSafetyCarsCarMaker = saved;
    // The sections are cleared in the reverse order of loading, while the file buffer is still
    // alive.
    GridPositionsSectionHandler(nullptr, 0);
    TrackAISectionHandler(nullptr, 0);
    TrackAIShutdown();
    RaceStubStopGameWorld();
    QKFrameShutdown();
    QKMemoryShutdown();
}

} // namespace

BENCHMARK(RaceManagementWithIncident)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
