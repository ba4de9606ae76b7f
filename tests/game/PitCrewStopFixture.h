// The pit crew's stop on the demo oval "Tracks\Texas" for tests: the viewed
// player's car (driver slot 3) carried into pit box 0 while the crew's nine
// figures from the demo models run their sequences.
#pragma once

#include "tests/game/CameraFixture.h"
#include "tests/game/PitCrewClasses.h"
#include "tests/support/TexasTrack.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QKMemory.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarOps.h"
#include "game/race/PitCrew.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/Main.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "game/view/AnimObject.h"
#include "game/view/Director.h"
#include "game/view/PitCameras.h"
#include "game/view/Views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Runs a pit stop update by update and records what can be seen of it. SetUp brings the car's
// record, the view and the session into the state a stop needs. Run creates the crew, then steps
// the car, the clock, the crew and the director in that order and gathers times, lift, wheels and
// cuts into a StopRun. It leaves the crew alive, so that a test can still read its data;
// destroying it is left to the test or to TearDown, which also puts the changed globals back.
struct Cut {
    // An arrival time such as -1200 is stored wrapped, as 4294966096; a cast back to int32_t gives
    // -1200 again.
    uint32_t at;  // ms after the car stopped (negative while it arrives)
    float eye[3], look[3];
};

// What one stop showed, times in ms from the moment the car stopped.
struct StopRun {
    int32_t firstStart[PIT_CREW_MEMBERS];  // the member's first animation began moving
    int32_t releasedAt = -1;
    int32_t serviceDoneAt = -1;
    float highest = 0.0f;  // the lift along the box's up axis
    // One bad update clears it for good. It also stays true when the jack never lifts the car, so
    // read it together with highest.
    bool heldOnJack = true;     // carried at the box's rotation whenever the jack holds it up
    bool standsAfter = false;   // on its own wheels again once released
    uint32_t wheelsSeenOff = 0;
    bool midStopSaved = false;
    std::vector<uint8_t> midStop;
    uint32_t midStopState = 0;
    std::vector<Cut> cuts;
};

class PitCrewStop : public CameraFixture {
protected:
    void SetUp() override
    {
        savedConfig = gQKSysPCConfig;
        // The path is in place before the base fixture sets up, and TearDown restores it only
        // after the base has torn down.
        std::snprintf(gQKSysPCConfig.localPath, sizeof gQKSysPCConfig.localPath, "%s/", QK_TEST_DATA_DIR);
        CameraFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        texas.Install(false);
        texas.InstallGridPositions();
        ASSERT_TRUE(classes.Start());
        ASSERT_NE(gPitRootFrame, nullptr);
        // Must not be 0: Run takes a stop time of 0 to mean that the car is still moving, and with
        // no arrival the stop time is this clock.
        gQKCurrentTime = 100000;
        gDirector = DirectorState{{}, -1.0f, 0, 0, nullptr};
        view = std::make_unique<View>();
        view->camera = camera->handle;
        savedView = gMainView;
        gMainView = view.get();
        savedViewed = gViewedDriver;
        savedSession = gCurrentSession;
        gCurrentSession = 1;  // one screen: the car is seen in the main view
        gViewedDriver = 3;
        r = CarGetRecord(car->handle);
        ASSERT_NE(r, nullptr);
        r->flags |= CAR_HUMAN;
        r->procedure.car = r->handle;
        r->aiState.car = r->handle;
        r->pitBox = 0;
        block.v[39] = 6.0f;  // gears, for the mechanics' repair
        r->setupBlock = &block;
        // Half full, so that fuelling shows: a plan with a fuel share of 1.0 ends at 1000, one
        // with 0.75 at 750.
        r->fuelCapacity = 1000;
        r->fuel = 500;
        box = GridPositionFind(1, 0);
        ASSERT_NE(box, nullptr);
        // Set last: only from here on do all the saved globals hold values that TearDown may write
        // back.
        registered = true;
    }
    void TearDown() override
    {
        // This also destroys a crew that a test left alive, so it comes before the track and the
        // base are taken down.
        classes.Stop();
        if (registered) {
            gMainView = savedView;
            gViewedDriver = savedViewed;
            gCurrentSession = savedSession;
            texas.Remove();
        }
        CameraFixture::TearDown();
        gQKSysPCConfig = savedConfig;
    }

    // Carries the car in over arriveMs (20 ms car ticks), stops it, and runs
    // the crew at 40 ms until it lets the car go (or 30 s have passed).
    StopRun Run(const PitStopPlan &plan, uint32_t arriveMs, uint32_t saveAtMs = 0,
                const std::function<void(int32_t)> &watch = nullptr)
    {
        StopRun run;
        for (int32_t &t : run.firstStart) t = INT32_MIN;
        r->aiState.mode = RP_STATE_BOX_APPROACH;
        r->carriedFlags = CAR_CARRIED;
        r->carriedBlend = 0.0f;
        // The blend grows by this much per 20 ms tick: an arrival of 3000 ms gives 20 / 3000,
        // about 0.0067, and so about 150 ticks to reach 1.
        r->carriedRate = arriveMs ? 20.0f / float(arriveMs) : 0.0f;
        if (!arriveMs) r->aiState.mode = RP_STATE_PARKED;
        crew = PitCrewCreate(&plan);
        EXPECT_NE(crew, QK_NO_OBJECT);
        if (crew == QK_NO_OBJECT) return run;
        const uint32_t start = gQKCurrentTime;
        uint32_t stoppedAt = arriveMs ? 0 : start;
        uint32_t lastCut = gDirector.lastShotTime;
        float phases[PIT_CREW_MEMBERS] = {};
        for (int tick = 0; tick < 30000 / 40; tick++) {
            for (int sub = 0; sub < 2 && !stoppedAt; sub++) {
                r->carriedBlend = std::fmin(1.0f, r->carriedBlend + r->carriedRate);
                if (r->carriedBlend >= 1.0f) {
                    r->carriedFlags = 0;
                    r->aiState.mode = RP_STATE_PARKED;
                    // The clock has not moved on yet, so the stop is dated to the end of this
                    // tick: 20 ms ahead for the first, 40 ms for the second.
                    stoppedAt = gQKCurrentTime + 20u * uint32_t(sub + 1);
                }
            }
            gQKCurrentTime += 40;
            PitCrewClasses::Update();
            DirectorUpdate(nullptr);
            // Before the stop this counts up towards zero: with an arrival of 3000 ms the first
            // update gives -2960.
            const int32_t since = stoppedAt ? int32_t(gQKCurrentTime - stoppedAt) : -int32_t(arriveMs - (gQKCurrentTime - start));
            for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
                QKGameObject *o = AnimObjectFromHandle(gPitCrewMembers[m].object);
                if (!o) continue;
                // A changed phase means that the animation moved during the update just run, so
                // its start is dated 40 ms back.
                if (run.firstStart[m] == INT32_MIN && AnimObjectGetPhase(o) != phases[m]) run.firstStart[m] = since - 40;
                phases[m] = AnimObjectGetPhase(o);
            }
            const PitCrewData *d = PitCrewGet(crew);
            if (!d) break;
            run.wheelsSeenOff |= d->state >> 17 & 0xf;
            if (run.serviceDoneAt < 0 && (d->state & PIT_CREW_SERVICE_DONE)) run.serviceDoneAt = since;
            QKMatrix carried;
            std::memcpy(&carried, r->carriedPath, sizeof carried);
            QKMatrix raised = *box;
            CarRaiseToRideHeight(r, &raised);
            if ((d->state & PIT_CREW_CAR_UP) && d->jack > 0.0f &&
                (r->carriedFlags & (CAR_CARRIED | CAR_CARRIED_MATRIX)) != (CAR_CARRIED | CAR_CARRIED_MATRIX))
                run.heldOnJack = false;
            if (r->carriedFlags & CAR_CARRIED_MATRIX) {
                // The box's up and forward, and the side they give (up x
                // forward): a rotation, never the spot's mirror image.
                const float (&c)[4][4] = carried.m;
                // For up (0, 1, 0) and forward (0, 0, 1) this gives (1, 0, 0); a mirrored matrix
                // would hold (-1, 0, 0) in its first row and fail.
                const float side[3] = {c[1][1] * c[2][2] - c[1][2] * c[2][1], c[1][2] * c[2][0] - c[1][0] * c[2][2],
                                       c[1][0] * c[2][1] - c[1][1] * c[2][0]};
                for (uint32_t i = 0; i < 3; i++)
                    if (std::fabs(c[0][i] - side[i]) > 1e-5f || std::fabs(c[1][i] - box->m[1][i]) > 1e-5f ||
                        std::fabs(c[2][i] - box->m[2][i]) > 1e-5f)
                        run.heldOnJack = false;
            }
            if (d->state & (PIT_CREW_CAR_UP | PIT_CREW_JACK_LOWERING)) {
                float lift = 0.0f;
                // Only the part of the offset along the up axis counts: on a level box an offset
                // of (50, 1450, 0) gives 1450.
                for (uint32_t i = 0; i < 3; i++) lift += (carried.m[3][i] - raised.m[3][i]) * raised.m[1][i];
                run.highest = std::fmax(run.highest, lift);
            }
            if (gDirector.lastShotTime != lastCut) {
                lastCut = gDirector.lastShotTime;
                const DirectorShotEvent &s = gDirector.shot;
                run.cuts.push_back({uint32_t(since), {s.eyeStart.x, s.eyeStart.y, s.eyeStart.z},
                                    {s.lookStart.x, s.lookStart.y, s.lookStart.z}});
            }
            if (watch) watch(since);
            if (saveAtMs && !run.midStopSaved && stoppedAt && since >= int32_t(saveAtMs)) {
                run.midStop.resize(8192);
                // save is handed only a pointer, so the buffer has to be large enough beforehand;
                // the length it returns then cuts the vector to the record.
                run.midStop.resize(gPitCrewClass.save(gPitCrew, run.midStop.data()));
                run.midStopState = d->state;
                run.midStopSaved = true;
            }
            // Tested last, so that the update which releases the car is still measured and
            // watched.
            if (d->state & PIT_CREW_RELEASED) {
                run.releasedAt = since;
                run.standsAfter = !(r->carriedFlags & (CAR_CARRIED | CAR_CARRIED_MATRIX));
                break;
            }
        }
        return run;
    }
    // The demo car's tree "Demo\m1\Car.mtm" in the season set; null when unread.
    static Model *DemoCarModel()
    {
        std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Demo/m1/Car.mtm", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() < 44) return nullptr;
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        // The textures come from the season set, so classes.Start has to have opened it first. The
        // caller frees the model.
        return QK3DModelCreate(h, 0, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
    }
    static uint32_t ActiveMembers()
    {
        uint32_t bits = 0;
        // Bit m stands for member m: members 1, 7 and 8 alone give 0x182, all nine give 0x1ff.
        for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
            if (gPitCrewMembers[m].flags & 1) bits |= 1u << m;
        return bits;
    }

    QKSysPCConfig savedConfig;
    SetupBlock block{};
    TexasTrack texas;
    PitCrewClasses classes;
    std::unique_ptr<View> view;
    View *savedView = nullptr;
    int32_t savedViewed = -1;
    decltype(gCurrentSession) savedSession{};
    CarRecord *r = nullptr;
    const QKMatrix *box = nullptr;
    QKObjectHandle crew = QK_NO_OBJECT;
    bool registered = false;
};

}  // namespace
