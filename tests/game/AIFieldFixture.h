// The demo oval "Tracks\Texas" with its Track AI and Info sections installed
// and stand-in cars placed on it by driver slot, each with a body the AI
// reads (pose, velocity, yaw). Cars can be driven by a kinematic stand-in of
// the car tick: the control word's steering turns the front wheels (0.7 rad
// at full lock) of a 3 m wheelbase without slip, its pedals push a 1 g
// engine against a drag that tops out at 224 mph, and the car rides on the
// banked road.
#pragma once

#include "tests/support/RaceFixture.h"

#include "engine/QKFrame.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// The demo oval's track data built, its triggers, Track AI and Info
// sections installed; false when one is refused.
inline bool AIInstallDemoOval(std::vector<uint8_t> *file)
{
    TrackAIInit();
    *file = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
    uint32_t triggers, ai, info;
    std::memcpy(&triggers, file->data() + 8 + 12 * 1, 4);
    std::memcpy(&ai, file->data() + 8 + 12 * 3, 4);
    std::memcpy(&info, file->data() + 8 + 12 * 7, 4);
    uint8_t *d = file->data();
    const size_t n = file->size();
    return TriggersSectionHandler(d + triggers, uint32_t(n - triggers)) == 0 &&
           TrackAISectionHandler(d + ai, uint32_t(n - ai)) == 0 &&
           TrackInfoSectionHandler(d + info, uint32_t(n - info)) == 0;
}
inline void AIRemoveDemoOval()
{
    TrackInfoSectionHandler(nullptr, 0);
    TrackAISectionHandler(nullptr, 0);
    TriggersSectionHandler(nullptr, 0);
    TrackAIShutdown();
}

class AIFieldFixture : public RaceFixture {
protected:
    struct Kinematic {
        float heading = 0.0f, speed = 0.0f;
        float power = 1.0f;  // of the engine: the top speed goes with its root
        RigidBody body;
        BodyPose pose;
    };

    void SetUp() override
    {
        RaceFixture::SetUp();
        QKFrameInit(64);
        TrackAIInit();
        AIBInit();
        ASSERT_TRUE(AIInstallDemoOval(&mFile));
        std::memset(gAIVars, 0, sizeof gAIVars);
        ObstacleZonesReset();
        gActiveCount = 0;
        gAISpeedFactor = 1.0f;
        gCatchup = nullptr;
        gIncidentActive = 0;
        gIncidentCar = QK_NO_OBJECT;
        mTeam.strength = 0.8f;
        for (auto &k : mKin) k = std::make_unique<Kinematic>();
    }
    void TearDown() override
    {
        for (int32_t s = 0; s < int32_t(GAMECONTROL_SLOTS); s++) gDriverSlots[s].team = nullptr;
        gActiveCount = 0;
        AIRemoveDemoOval();
        QKFrameShutdown();
        RaceFixture::TearDown();
    }

    static QKVector Vec(const DemoOvalVec &v) { return QKVector{float(v.x), float(v.y), float(v.z), 1.0f}; }

    // A car in driver slot slot on AI line line, standing at a lateral on
    // the lap's centre line at a distance along the lap, heading along it.
    CarRecord *Place(int32_t slot, uint8_t line, double distance, double lateral, float speed = 0.0f)
    {
        const QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->handle = h;
        r->trackNode = -1;  // found by the global search
        r->teamIndex = 21;
        r->flags = CAR_RACE_ENTRANT;
        r->halfExtent[0] = 9000.0f;
        r->halfExtent[2] = 24000.0f;
        r->gear = r->requestedGear = 2;
        r->meanWing = 0.5f;
        r->aiRamp = 1.0f;
        r->airFactor = 1.0f;  // clean air: no car ahead
        r->engineLoad = 1.0f;
        r->fuel = r->fuelCapacity = 12672000;  // a full tank: no car heads for the pits
        for (int w = 0; w < 4; w++) {
            r->tyreWear[w] = 0x7fffffff;
            for (int k = 0; k < 3; k++) r->tyreTemperature[w][k] = 100.0f;
            r->wheelSurface[w] = 1;
        }
        r->aiState.car = h;
        r->aiState.mode = 0;
        r->aiState.line = line;
        r->aiState.defaultLine = line;
        r->aiState.previousLine = AIB_NO_LINE;
        gDriverSlots[slot].team = &mTeam;
        Kinematic &k = *mKin[slot];
        std::memset(static_cast<void *>(&k.body), 0, sizeof k.body);
        k.body.current = &k.pose;
        k.body.pointBound.halfExtents = QKVector{9000.0f, 6000.0f, 24000.0f, 0.0f};
        r->body = &k.body;
        const DemoOvalSample s = DemoOvalGet().Sample(distance);
        k.heading = float(s.heading);
        k.speed = speed;
        SetPose(r, k, Vec(DemoOval::At(s, lateral)));
        gActiveSlots[gActiveCount++] = slot;
        return r;
    }

    void SetPose(CarRecord *r, Kinematic &k, const QKVector &p, float yaw = 0.0f)
    {
        const float sh = std::sin(k.heading), ch = std::cos(k.heading);
        QKMatrix &m = k.pose.matrix;
        std::memset(&m, 0, sizeof m);
        m.m[0][0] = ch, m.m[0][2] = -sh;
        m.m[1][1] = 1.0f;
        m.m[2][0] = sh, m.m[2][2] = ch;
        m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z, m.m[3][3] = 1.0f;
        k.pose.position = p;
        k.body.velocity = QKVector{sh * k.speed, 0.0f, ch * k.speed, 0.0f};
        k.body.angularVelocity = QKVector{0.0f, yaw, 0.0f, 0.0f};
        r->speed = r->forwardSpeed = k.speed;
        CarStubSetBodyPosition(r->handle, p);
        Find(r, p);
    }

    // The car's track position and lap fraction from its body position.
    static void Find(CarRecord *r, const QKVector &p)
    {
        TrackPosition t{r->trackNode, r->route, r->trackFraction, 0};
        if (TrackAIFindNode(&t, &p) != 0) return;
        r->trackNode = t.node, r->route = t.set, r->trackFraction = t.fraction;
        r->lapFraction = TrackAIFromLapFraction(gFindFraction);
    }

    // A car on a carried path (the AI's curve into a box or a parking spot)
    // rides it as the car tick carries it: the blend on by its rate each
    // tick, held at the end when the path says so.
    bool Carry(CarRecord *r, Kinematic &k)
    {
        if (!(r->carriedFlags & CAR_CARRIED) || (r->carriedFlags & CAR_CARRIED_MATRIX)) return false;
        if (r->carriedBlend < 1.0f) r->carriedBlend = std::fmin(r->carriedBlend + r->carriedRate, 1.0f);
        if (r->carriedBlend >= 1.0f && !(r->carriedFlags & CAR_CARRIED_STAYS)) r->carriedFlags &= ~CAR_CARRIED;
        const float t = r->carriedBlend, t2 = t * t, t3 = t2 * t;
        const float h[4] = {2 * t3 - 3 * t2 + 1, t3 - 2 * t2 + t, -2 * t3 + 3 * t2, t3 - t2};
        const float d[4] = {6 * t2 - 6 * t, 3 * t2 - 4 * t + 1, -6 * t2 + 6 * t, 3 * t2 - 2 * t};
        QKVector p{0.0f, 0.0f, 0.0f, 1.0f}, f{};
        for (int i = 0; i < 4; i++) {
            const QKVector &c = r->carriedPath[i];
            p.x += h[i] * c.x, p.y += h[i] * c.y, p.z += h[i] * c.z;
            f.x += d[i] * c.x, f.z += d[i] * c.z;
        }
        if (f.x != 0.0f || f.z != 0.0f) k.heading = std::atan2(f.x, f.z);
        const QKVector &was = k.pose.position;
        k.speed = std::hypot(p.x - was.x, p.z - was.z);
        SetPose(r, k, p);
        return true;
    }

    // One 20 ms tick of the kinematic stand-in under the car's control word.
    void Drive(CarRecord *r, uint32_t word)
    {
        Kinematic &k = *mKin[r->index];
        if (Carry(r, k)) return;
        r->steer = CarControlUnpackSteer(word);
        r->throttle = float((word >> 10) & 31) / 31.0f;
        r->brake = float((word >> 15) & 31) / 31.0f;
        // Steering to the right (positive) turns the heading up and the body
        // clockwise seen from above, as on the real car.
        const float yaw = k.speed * std::tan(r->steer * 0.7f) / 30000.0f;
        k.heading += yaw;
        const float drag = 40.0f * (k.speed / 20000.0f) * (k.speed / 20000.0f);
        k.speed = std::fmax(0.0f, k.speed + r->throttle * 40.0f * k.power - r->brake * 80.0f - drag);
        QKVector p = k.pose.position;
        p.x += std::sin(k.heading) * k.speed;
        p.z += std::cos(k.heading) * k.speed;
        // On the road surface: its height at the point's lateral, across the node.
        if (const TrackAINode *n = TrackAIGetNode(r->trackNode, r->route)) {
            const float lx = n->lateral[0], lz = n->lateral[2];
            const float t = ((p.x - n->position[0]) * lx + (p.z - n->position[2]) * lz) / (lx * lx + lz * lz);
            p.y = n->position[1] + n->lateral[1] * t;
        }
        SetPose(r, k, p, -yaw);
    }

    // One 40 ms AI step of every placed car: the AI picture, each car's think
    // and control word, then two ticks of the stand-in.
    void Step()
    {
        AIVarsUpdate(nullptr);
        uint32_t words[GAMECONTROL_SLOTS];
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *r = CarGetRecord(gDriverSlots[gActiveSlots[i]].carObject);
            AIBThink(&r->aiState);
            words[i] = AIDriverGetControls(r);
        }
        for (int tick = 0; tick < 2; tick++) {
            for (int32_t i = 0; i < gActiveCount; i++)
                Drive(CarGetRecord(gDriverSlots[gActiveSlots[i]].carObject), words[i]);
            Ticked();
        }
    }
    // After each 20 ms tick of Step: what a race world runs per tick.
    virtual void Ticked() {}

    std::vector<uint8_t> mFile;
    SeasonTeamRecord mTeam{};
    std::unique_ptr<Kinematic> mKin[GAMECONTROL_SLOTS];
};
