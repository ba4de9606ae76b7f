// The camera: the mode table, the history ring, the chase placement and its
// spring, the car-mounted eyes, fly mode and the matrix and projection a
// frame gets.
#include "game/view/Camera.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackData.h"
#include "game/track/TrackStubs.h"
#include "game/view/ViewStubs.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKEngine.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/StartedEngine.h"
#include "tests/game/CameraFixture.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/SplineWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The viewed driver is the slot of the car the camera was created for, and that car becomes its
// target.
TEST_F(CameraFixture, CreateEndsInChase3AndLeavesThePreferredModeEvenInPlayback)
{
    EXPECT_EQ(record->mode, CAMERA_MODE_CHASE3);
    EXPECT_EQ(gCameraMode, CAMERA_MODE_CHASE3);
    EXPECT_EQ(gPreferredCameraMode, uint32_t(CAMERA_MODE_TV));
    EXPECT_EQ(gViewedDriver, 3);
    EXPECT_EQ(record->target, car->handle);

    gReplayState = REPLAY_PLAYBACK;
    // Creating a camera selects its starting mode, and that must not count as a choice by the
    // player, also while a replay runs.
    QKGameObject *second = QKGameObjectCreate(&gCameraClass, car->handle);
    EXPECT_EQ(CameraGetRecord(second)->mode, CAMERA_MODE_CHASE3);
    EXPECT_EQ(gPreferredCameraMode, uint32_t(CAMERA_MODE_TV)) << "create keeps the player's choice";
    CameraSetMode(CAMERA_MODE_ROOF);
    EXPECT_EQ(gPreferredCameraMode, uint32_t(CAMERA_MODE_ROOF)) << "a mode chosen in playback is kept";
    // With both bits set the mode still changes, but the preference stays at the roof chosen
    // before.
    gReplayState = REPLAY_PLAYBACK | REPLAY_END_REACHED;
    CameraSetMode(CAMERA_MODE_BONNET);
    EXPECT_EQ(gPreferredCameraMode, uint32_t(CAMERA_MODE_ROOF)) << "not at the recorded end";
    QKGameObjectDestroy(second);
}

// Enters each mode from the same earlier mode and compares the record with one table row. The
// flags column includes 0x800, the re-initialise bit, which is taken off before comparing: 0x2804
// in the table is 0x2004 in the record.
TEST_F(CameraFixture, EachModeSetsItsRow)
{
    struct Row {
        uint32_t mode, flags;
        float eye, look, distance, elevation;
        QKWorld *world;
        float pitch, yaw;
    };
    // No real value comes near it, so it can mark a column whose mode leaves the earlier value
    // alone.
    const float K = -999.0f;  // kept from the mode before (the test comes from Side-on: 2.0 / 2.0 / 50000)
    QKWorld *A = &gGameWorld, *R = &gCameraWorld;
    const Row rows[] = {
        {0, 0x801, 3.0f, 4.0f, 45000, -0.34f, A, -0.17453293f, 0},
        {2, 0x802, 4.0f, 4.0f, K, -0.34f, R, 0, 0},
        {3, 0x802, 4.0f, 4.0f, K, -0.34f, R, 0, 0},
        {4, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 0},
        {5, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 3.14159265f},
        {6, 0x804, 2.0f, 2.0f, 50000, 0.0f, A, 0, 0},
        {8, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 0},
        {9, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 0},
        {10, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 0},
        {11, 0x2804, 2.0f, 2.0f, K, -0.34f, A, 0, 0},
        {12, 0x801, 16.0f, 4.0f, 300000, -1.2f, A, 0, 0},
        {13, 0x800, K, K, K, -0.34f, R, 0, 0},
        {15, 0x804, 3.0f, 5.5f, 70000, -0.35f, A, 0, 0},
        {16, 0x801, 2.0f, 4.0f, 300000, -1.2f, A, 0, 0},
        {18, 0x801, 1.5f, 2.0f, 45000, -0.34f, A, -0.17453293f, 0},
        {19, 0x804, 2.0f, 2.0f, 50000, -0.9599311f, A, 0, 0},
        {20, 0x801, 2.0f, 2.5f, 45000, -0.34f, A, -0.17453293f, 0},
    };
    for (const Row &row : rows) {
        // Gives every row the same starting values, which is what makes the K columns checkable
        // and fixes previousMode.
        CameraSetMode(CAMERA_MODE_SIDE_ON);
        CameraSetMode(row.mode);
        SCOPED_TRACE(gCameraModeNames[row.mode]);
        EXPECT_EQ(record->mode, row.mode);
        EXPECT_EQ(record->previousMode, CAMERA_MODE_SIDE_ON);
        // The one update that the change runs clears the re-initialise bit.
        EXPECT_EQ(record->flags, row.flags & ~0x800u);
        EXPECT_FLOAT_EQ(record->eyeResponse, row.eye == K ? 2.0f : row.eye);
        EXPECT_FLOAT_EQ(record->lookResponse, row.look == K ? 2.0f : row.look);
        // Distance and elevation are not compared for modes 2 and 3, so those two columns of their
        // rows are not checked.
        if (row.mode != 2 && row.mode != 3) {
            EXPECT_FLOAT_EQ(record->distance, row.distance == K ? 50000.0f : row.distance);
        }
        if (row.mode != 2 && row.mode != 3) {
            EXPECT_NEAR(record->elevation, row.elevation, 1e-6f);
        }
        EXPECT_EQ(record->world, row.world);
        EXPECT_FLOAT_EQ(record->pitch.actual, row.pitch);
        EXPECT_FLOAT_EQ(record->yaw.actual, row.yaw);
        // The two modes with an elevation of -1.2 and a distance of 300000 start at index 0, the
        // others in the table at 1.
        EXPECT_EQ(record->elevationIndex, row.mode == 12 || row.mode == 16 ? 0 : 1);
    }
    EXPECT_STREQ(gCameraModeNames[5], "In-car (R)");
    EXPECT_STREQ(gCameraModeNames[15], "Chase Reverse");
    // The modes run from 0 to 20, and the names are looked up by mode.
    EXPECT_EQ(gCameraModeNameCount, 21u);
}

TEST_F(CameraFixture, PathModeWithoutPathsFliesAndABadIndexPlaysPathZero)
{
    // No path section has been loaded yet, so there is nothing to play and the camera falls back
    // to fly mode.
    CameraSetMode(CAMERA_MODE_PATH);
    EXPECT_EQ(record->mode, CAMERA_MODE_FLY);

    const std::vector<float> key(8, 0.0f);
    const std::vector<uint8_t> set =
        DataGenSplineSet({{{key, key}, {1000, 1000}, false}, {{key, key}, {1000, 1000}, false}});
    std::vector<uint8_t> section(60, 0);
    section.insert(section.end(), set.begin(), set.end());
    ASSERT_EQ(CameraPathsSection(section.data(), uint32_t(section.size())), 0);
    // The set has paths 0 and 1, so 2 is the first index out of range.
    gCameraRequestedPath = 2;
    CameraSetMode(CAMERA_MODE_PATH);
    EXPECT_EQ(record->mode, CAMERA_MODE_PATH);
    EXPECT_EQ(record->pathIndex, 0);
    // The request itself is put right as well, not just the camera's own index.
    EXPECT_EQ(gCameraRequestedPath, 0);
    EXPECT_EQ(record->pathPlaying, 1u);

    const uint32_t many = 1000;
    // Offset 60 is the set's path count; 1000 paths cannot fit in these bytes.
    std::memcpy(&section[60], &many, 4);
    QK_EXPECT_FATAL(CameraPathsSection(section.data(), uint32_t(section.size())), "count 1000");
    // A refused section leaves no paths at all, not the two loaded before.
    EXPECT_EQ(CameraPathCount(), 0u);
    // 40 bytes end before the set would even begin at 60.
    QK_EXPECT_FATAL(CameraPathsSection(section.data(), 40), "too few");
}

TEST_F(CameraFixture, VelocityMessageGivesTheCarsInCarRelativeModes)
{
    sCarBody.velocity = {10.0f, 0.0f, 300.0f, 0.0f};
    CameraSetMode(CAMERA_MODE_ROOF);
    const QKVector *v = reinterpret_cast<const QKVector *>(QKGameObjectSend(camera->handle, MSG_GET_VELOCITY));
    ASSERT_NE(v, nullptr);
    // Velocities are stored per tick and reported per second; at 50 ticks a second 10 becomes 500
    // and 300 becomes 15000.
    EXPECT_FLOAT_EQ(v->x, 500.0f);
    EXPECT_FLOAT_EQ(v->z, 15000.0f);
    CameraSetMode(CAMERA_MODE_CHASE);
    // Written after the mode change, because the update that runs with the change works on the eye
    // as well.
    record->eyeVelocity = {1.0f, 2.0f, 3.0f, 0.0f};
    v = reinterpret_cast<const QKVector *>(QKGameObjectSend(camera->handle, MSG_GET_VELOCITY));
    EXPECT_FLOAT_EQ(v->y, 100.0f) << "world modes give the eye's";
}

TEST_F(CameraFixture, SequencerModeWithNoShotHoldsThePresentPose)
{
    sCarBody.velocity = {0, 0, 500.0f, 0};
    // The spring is following a moving car by now, so the eye and look have speeds that the
    // sequencer has to stop.
    Ticks(20);
    EXPECT_EQ(reinterpret_cast<CameraRecord *>(QKGameObjectSend(camera->handle, 1)), record) << "message 1";
    const QKVector eye = record->eye, look = record->look;
    CameraSetMode(CAMERA_MODE_SEQUENCER);
    Ticks(20);
    EXPECT_EQ(record->world, &gCameraWorld);
    EXPECT_EQ(std::memcmp(&record->eye, &eye, sizeof eye), 0);
    EXPECT_EQ(std::memcmp(&record->look, &look, sizeof look), 0);
    QKMatrix later;
    // 15 ms after a tick a moving camera would be drawn ahead of its last pose; an equal matrix
    // shows that nothing is carried forward.
    CameraBuildMatrix(camera, record, record->world->clock.current + 15, nullptr, &later);
    EXPECT_EQ(std::memcmp(&later, &record->matrix, sizeof later), 0) << "and draws there between ticks";
}

TEST_F(CameraFixture, ANinthCameraIsFatalNamingThePool)
{
    std::vector<QKGameObject *> more;
    // With the fixture's own camera these seven make eight, which fills the pool.
    for (int i = 1; i < 8; i++) more.push_back(QKGameObjectCreate(&gCameraClass, car->handle));
    QK_EXPECT_FATAL(QKGameObjectCreate(&gCameraClass, car->handle), "CameraRecords");
    for (QKGameObject *o : more) QKGameObjectDestroy(o);
}

TEST_F(CameraFixture, ACarThatLeftItsSlotHandsTheCameraToThePlayersCar)
{
    QKGameObject *other = QKGameObjectCreate(&sCarClass, 0);
    // A second car in slot 7, the one the camera has to find.
    gDriverSlots[7] = {7, other->handle, 0, -1};
    CarStubSetFlags(other->handle, 0);
    CarGetRecord(other->handle)->index = 7;
    // Names neither car, so the search has to move on to an occupied slot, and the player's driver
    // is changed to match.
    gPlayerDriver = 5;
    // An index of -1 marks a slot as empty; the car's own record is cleared to agree.
    gDriverSlots[3].index = -1;
    CarGetRecord(car->handle)->index = -1;
    Ticks(1);
    EXPECT_EQ(record->target, other->handle);
    EXPECT_EQ(gPlayerDriver, 7);
    EXPECT_EQ(gViewedDriver, 7);
    gDriverSlots[7].index = -1;
    CarGetRecord(other->handle)->index = -1;
    Ticks(1);  // every slot empty: the search ends and the camera follows nothing
    EXPECT_EQ(record->target, QK_NO_OBJECT);
    EXPECT_EQ(gViewedDriver, -1);
    // With nothing to follow, the target is a fixed point in place of a car's position.
    EXPECT_FLOAT_EQ(record->targetPosition.y, 20000.0f);
    EXPECT_FLOAT_EQ(record->targetPosition.z, 10.0f);
    QKGameObjectDestroy(other);
}

// ---- the history ring

TEST_F(CameraFixture, HistoryRingAnswersBetweenItsSamples)
{
    // The test reads history[0] directly, so that ring is emptied and made the one in use.
    record->history[0] = {};
    record->historyInUse = 0;
    QKVector p, v, f;
    EXPECT_EQ(CameraHistorySample(1000, &p, &v, &f), 0u) << "an empty ring";
    // The velocity is twice the position, so a sample mixed from the wrong neighbours would show
    // in either value.
    auto add = [](uint32_t t, float x) {
        const QKVector pos = {x, 0, 0, 1}, vel = {x * 2, 0, 0, 0}, fwd = {0, 0, 1, 0};
        CameraHistoryRecord(t, &pos, &vel, &fwd);
    };
    add(1000, 0.0f);
    EXPECT_EQ(CameraHistorySample(1000, &p, &v, &f), 0u) << "one sample has nothing to interpolate";
    // Ten samples from 1000 to 1180, 20 ms and 100 units apart, so x grows by 5 per millisecond.
    for (int i = 1; i < 10; i++) add(1000 + 20 * i, 100.0f * i);
    const CameraHistory &ring = record->history[0];
    EXPECT_EQ(ring.count, 10u);
    struct Case {
        uint32_t time;
        uint32_t answered;
        float x;
    };
    // 1170 lies between 800 and 900 and gives 850. The newest time, 1180, is refused because no
    // later sample follows it. Before the oldest, the first pair is extended back by less than one
    // interval: 981 gives -95, and 980 is refused.
    const Case cases[] = {
        {1000, 1, 0.0f},    {1010, 1, 50.0f},  {1170, 1, 850.0f}, {1179, 1, 895.0f},
        {1180, 0, 0.0f},    {1990, 0, 0.0f},   {990, 1, -50.0f},  {981, 1, -95.0f},
        {980, 0, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_EQ(CameraHistorySample(c.time, &p, &v, &f), c.answered);
        if (c.answered) {
            EXPECT_NEAR(p.x, c.x, 1e-3f);
            EXPECT_NEAR(v.x, 2 * c.x, 2e-3f);
        }
    }
    // Fill to 50, then a 51st drops the oldest.
    for (int i = 10; i < 51; i++) add(1000 + 20 * i, 100.0f * i);
    EXPECT_EQ(ring.count, 50u);
    // Sample 51, at time 2000, pushes out the one at 1000.
    EXPECT_EQ(ring.oldestTime, 1020u);
    ASSERT_EQ(CameraHistorySample(1020, &p, &v, &f), 1u);
    EXPECT_FLOAT_EQ(p.x, 100.0f);
    ASSERT_EQ(CameraHistorySample(1970, &p, &v, &f), 1u);
    // Halfway between the samples at 1960 (4800) and 1980 (4900).
    EXPECT_FLOAT_EQ(p.x, 4850.0f) << "samples stay in time order across the wrap";
    // A gap empties the ring and starts it at the new sample.
    add(5000, 7.0f);
    EXPECT_EQ(ring.count, 1u);
    EXPECT_EQ(ring.oldestTime, 5000u);
    // A time going backwards does too.
    add(5020, 8.0f);
    // Earlier than anything in the ring, so the ring starts over with this sample, as it does
    // after a gap.
    add(4000, 9.0f);
    EXPECT_EQ(ring.count, 1u);
    EXPECT_EQ(ring.oldestTime, 4000u);
    // A time inside the ring drops the samples after it.
    add(4020, 1.0f);
    add(4040, 2.0f);
    add(4020, 3.0f);
    // The ring held 4000, 4020 and 4040. The second 4020 replaces the first and drops 4040, so two
    // samples are left.
    EXPECT_EQ(ring.count, 2u);
}

// ---- chase placement and the spring

TEST(CameraSpring, BiasOfHalfAUnitAndTheOneUnitRule)
{
    float p = 100.0f, v = 0.0f;
    // Already at the target and still: the step is (2 x 0 + 9 / 2) / 9 = 0.5 whatever the
    // response, so the spring always pushes half a unit upwards here.
    CameraSpringAxis(&p, &v, 100.0f, 3.0f);
    EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_FLOAT_EQ(p, 100.5f);
    // R = 2, target one below: the new velocity is exactly 0.
    p = 10.0f;
    v = 0.0f;
    // (2 x -1 + 2) / 4 = 0 gives no speed, and the eye would stay at 10. Instead it is placed on
    // the target at 9, which is the one-unit rule.
    CameraSpringAxis(&p, &v, 9.0f, 2.0f);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(p, 9.0f);
    // A general step: v + (2 (t - p - R v) + R^2 / 2) / R^2.
    p = 0.0f;
    v = 1.0f;
    CameraSpringAxis(&p, &v, 40.0f, 4.0f);
    // 1 + (2 x 36 + 8) / 16 = 6, and the position moves by that new velocity and not by the old
    // one.
    EXPECT_FLOAT_EQ(v, 1.0f + (2.0f * (40.0f - 4.0f) + 8.0f) / 16.0f);
    EXPECT_FLOAT_EQ(p, v);
}

TEST_F(CameraFixture, AStandingCarPullsTheEyeToTheWeightedElevatedPoint)
{
    CameraSetMode(CAMERA_MODE_CHASE);
    PlaceCar(1000.0f, 500.0f, -2000.0f);
    sCarBody.velocity = {0, 0, 0, 0};
    // Sampling fills in the target that the placement reads, so it has to come first. No tick
    // runs, so gCameraMotion holds the plain targets before the spring.
    CameraSampleTarget(record);
    record->flags = 0;  // the heading gives the direction
    CameraChasePlace(record);
    const CameraMotion &m = gCameraMotion;
    EXPECT_FLOAT_EQ(m.lookTarget.x, 1000.0f);
    EXPECT_FLOAT_EQ(m.lookTarget.y, 500.0f);
    EXPECT_FLOAT_EQ(m.lookTarget.z, -2000.0f);
    // For a standing car the elevated point counts 256 times and the chase point once, hence the
    // 257 below.
    EXPECT_FLOAT_EQ(m.elevatedWeight, 256.0f);
    // Heading +z: the chase point 45000 behind, the elevated point raised by
    // 0.34 rad.
    const float d = 45000.0f, e = -0.34f;
    const float chaseZ = -2000.0f - d;
    // Since e is negative, subtracting its sine raises the eye: 500 + 45000 x 0.3335 is about
    // 15507, and the weighting brings it down to about 15450.
    const float elevY = 500.0f - d * std::sin(e), elevZ = -2000.0f - d * std::cos(e);
    EXPECT_NEAR(m.eyeTarget.x, 1000.0f, 1e-2f);
    EXPECT_NEAR(m.eyeTarget.y, (1.0f * 500.0f + 256.0f * elevY) / 257.0f, 0.05f);
    EXPECT_NEAR(m.eyeTarget.z, (1.0f * chaseZ + 256.0f * elevZ) / 257.0f, 0.05f);
    EXPECT_GT(m.eyeTarget.y, 500.0f) << "a negative elevation puts the eye above";
}

TEST_F(CameraFixture, InCarHeadOfAnUpsideDownCarRestsAtTwoHundred)
{
    // Both signs change so that the matrix stays a rotation, half a turn about the X axis.
    sCarMatrix.m[1][1] = -1.0f;
    sCarMatrix.m[2][2] = -1.0f;
    CameraSetMode(CAMERA_MODE_IN_CAR);
    Ticks(60);
    EXPECT_NEAR(record->eye.y, 200.0f, 1e-3f);
    EXPECT_NEAR(record->eye.z, 800.0f, 1e-3f);
    sCarMatrix.m[1][1] = 1.0f;
    sCarMatrix.m[2][2] = 1.0f;
    // Upright again, the head climbs back from 200 to its usual 1900; 200 ticks are 4 s, ample
    // time to settle.
    Ticks(200);
    EXPECT_NEAR(record->eye.y, 1900.0f, 1e-2f);
}

TEST_F(CameraFixture, AStandingCarSettlesEveryPosedModeAtItsTable)
{
    // The car stands at grid spot 0 of the demo oval.
    TrackDataLoad(DemoOvalGet().folder, DemoOvalGet().variant);
    ASSERT_NE(GridPositionFind(0, 0), nullptr);
    // Copied by value, because the track is unloaded on the next line and the rest of the test
    // needs this matrix alone.
    sCarMatrix = *GridPositionFind(0, 0);
    TrackDataUnload();
    const QKMatrix *spot = &sCarMatrix;
    // The world-space modes place the eye about the car's horizontal heading
    // with the world's up: their poses are in that frame.
    QKMatrix car;
    // Flattens the spot's forward axis to the ground plane and scales it to length 1; the side
    // axis is at right angles to it and up stays the world's. On a level spot this equals the
    // car's own matrix.
    QKMatrixIdentity(&car);
    const float hx = spot->m[2][0], hz = spot->m[2][2], hl = std::sqrt(hx * hx + hz * hz);
    car.m[2][0] = hx / hl;
    car.m[2][2] = hz / hl;
    car.m[0][0] = hz / hl;
    car.m[0][2] = -hx / hl;
    for (int k = 0; k < 3; k++) car.m[3][k] = spot->m[3][k];
    struct Pose {
        uint32_t mode;
        float ex, ey, ez;  // eye and look in car space
        float lx, ly, lz;
        float eyeR, lookR;  // spring responses; 0 for eyes the spring does not move
    };
    // The same distances and elevations as in the mode table: -0.34, -1.2, -0.9599311 and -0.35
    // radians.
    const float d = 45000.0f, c = std::cos(-0.34f), s = std::sin(-0.34f);
    const float hc = std::cos(-1.2f), hs = std::sin(-1.2f);
    const float pc = std::cos(-0.9599311f), ps = std::sin(-0.9599311f);
    const float rc = std::cos(-0.35f), rs = std::sin(-0.35f);
    // Eye target (chase + 256 elevated) / 257; the spring settles half a unit
    // per axis beyond it at most.
    auto mix = [](float chase, float elevated) { return (chase + 256.0f * elevated) / 257.0f; };
    // In the rows with responses of 0 the eye is mounted on the car. Apart from mode 4 they look
    // 100000 ahead of the eye, mode 5 included: its backward view comes from its yaw and not from
    // the look point.
    const Pose poses[] = {
        {0, 0, mix(0, -d * s), mix(-d, -d * c), 0, 0, 0, 3.0f, 4.0f},
        {12, 0, mix(0, -300000 * hs), mix(-300000, -300000 * hc), 0, 0, 0, 16.0f, 4.0f},
        {16, 0, mix(0, -300000 * hs), mix(-300000, -300000 * hc), 0, 0, 0, 2.0f, 4.0f},
        {6, 50000, 0, 0, 0, 0, 0, 2.0f, 2.0f},
        {19, mix(-50000, -50000 * pc), mix(0, -50000 * ps), 0, 0, 0, 0, 2.0f, 2.0f},
        {15, 0, mix(0, -70000 * rs), mix(70000, 70000 * rc), 0, 0, 0, 3.0f, 5.5f},
        {18, 0, mix(0, -d * s), mix(-d, -d * c), 0, 0, 0, 1.5f, 2.0f},
        {20, 0, mix(0, -d * s), mix(-d, -d * c), 0, 0, 0, 2.0f, 2.5f},
        {5, 0, 2000, -10000, 0, 2000, 90000, 0, 0},
        {8, 5000, 4000, -8000, 5000, 4000, 92000, 0, 0},
        {9, 0, 10000, -11000, 0, 10000, 89000, 0, 0},
        {10, 0, 4000, 2000, 0, 4000, 102000, 0, 0},
        {11, 0, 2000, 10000, 0, 2000, 110000, 0, 0},
        {4, 0, 1900, 800, 0, 0, 100000, 0, 0},
    };
    for (const Pose &pose : poses) {
        SCOPED_TRACE(gCameraModeNames[pose.mode]);
        CameraSetMode(pose.mode);
        // 4 s, enough for the eye to travel from the previous mode's pose and come to rest.
        Ticks(200);
        // The spring rests R^2 / 4 above its target on every axis; the eye's
        // height axis has the response 8.
        const float eb = pose.eyeR * pose.eyeR / 4, hb = pose.eyeR ? 16.0f : 0.0f, lb = pose.lookR * pose.lookR / 4;
        // Car-mounted eyes are held in car space; the others in the world.
        QKVector eye = {pose.ex, pose.ey, pose.ez, 1.0f}, look = {pose.lx, pose.ly, pose.lz, 1.0f};
        // The table is in car space; the record of a world-space mode is not, so those poses are
        // moved into the world first.
        if (!(record->flags & CAMERA_CAR_RELATIVE)) {
            QKMatrixTransformPoint(&car, &eye);
            QKMatrixTransformPoint(&car, &look);
        }
        // The rest offset follows from the spring step: it stops where 2 (t - p) + R² / 2 is 0, so
        // at p = t + R² / 4. For mode 0 that is 2.25 for the eye, 16 for its height (response 8)
        // and 4 for the look.
        const float tol = 1.0f;
        EXPECT_NEAR(record->eye.x, eye.x + eb, tol);
        EXPECT_NEAR(record->eye.y, eye.y + hb, tol);
        EXPECT_NEAR(record->eye.z, eye.z + eb, tol);
        EXPECT_NEAR(record->look.x, look.x + lb, tol);
        EXPECT_NEAR(record->look.y, look.y + lb, tol);
        EXPECT_NEAR(record->look.z, look.z + lb, tol);
    }
}

TEST_F(CameraFixture, CarRelativeVelocityIsTheCarsTimesFifty)
{
    sCarBody.velocity = {0, 0, 200.0f, 0};
    CameraSetMode(CAMERA_MODE_NOSE);
    const QKVector *v = reinterpret_cast<const QKVector *>(QKGameObjectSend(camera->handle, MSG_GET_VELOCITY));
    // 200 units a tick at 50 ticks a second.
    EXPECT_FLOAT_EQ(v->z, 10000.0f);
    EXPECT_FLOAT_EQ(record->eyeVelocity.z, 0.0f) << "the car-mounted eye itself stands still in car space";
}

TEST_F(CameraFixture, Chase3DropsBackWhenAPlayersCarAccelerates)
{
    sCarBody.velocity = {0, 0, 100.0f, 0};
    CameraSetMode(CAMERA_MODE_CHASE3);
    // At a steady speed the offset is 0, so what follows comes from the change of speed alone.
    Ticks(5);
    EXPECT_EQ(record->accelOffset.z, 0.0f);
    sCarBody.velocity = {0, 0, 110.0f, 0};
    Ticks(1);
    // A = 10 x 100 along the velocity; the offset takes a tenth of it.
    EXPECT_FLOAT_EQ(record->accelOffset.z, 100.0f);
    Ticks(1);
    EXPECT_FLOAT_EQ(record->accelOffset.z, 90.0f) << "no change of speed: the offset fades by 0.9";
    CarStubSetFlags(car->handle, CAR_FLAG_PLAYER_DRIVEN | CAR_FLAG_AI_DRIVES_PLAYER);
    // The speed rises by 20, which by the figures above would add 200 to the offset; with the AI
    // at the wheel the offset is cleared at once.
    sCarBody.velocity = {0, 0, 130.0f, 0};
    Ticks(1);
    EXPECT_EQ(record->accelOffset.z, 0.0f) << "the AI drives";
}

TEST_F(CameraFixture, GloryBreathesAndCirclesOnTheWorldClock)
{
    for (uint32_t mode : {uint32_t(CAMERA_MODE_GLORY), uint32_t(CAMERA_MODE_GLORY2)}) {
        SCOPED_TRACE(mode);
        // The second mode runs the same motion at twice the rate.
        const float f = mode == CAMERA_MODE_GLORY ? 1.0f : 2.0f;
        CameraSetMode(mode);
        // Read after the mode change, whose own update may already have turned the camera.
        const float yaw = record->orbitYaw;
        Ticks(1);
        const float T = float(record->world->clock.current);
        // The distance swings between 45000 and 80000.
        EXPECT_NEAR(record->distance, 62500.0f + 17500.0f * std::sin(T * f * 0.0001f), 0.01f);
        // Between -0.1 and -0.6, so the camera stays above the car throughout.
        EXPECT_NEAR(record->elevation, -0.1f - 0.25f * (std::sin(f * T * 0.00035f) + 1.0f), 1e-6f);
        // 0.01 radians a tick is a full circle in about 628 ticks, or 12.6 s; half that time for
        // the second mode.
        EXPECT_NEAR(record->orbitYaw, yaw + 0.01f * f, 1e-6f);
        EXPECT_NEAR(gCameraMotion.chaseDirection.x, std::sin(record->orbitYaw), 1e-6f);
    }
}

TEST_F(CameraFixture, LockedModeZoomsToKeepTheCarInFrame)
{
    PlaceCar(0, 0, 0);
    CameraPlaceAt(0, 0, -120000.0f, 1.0f);
    CameraSetMode(CAMERA_MODE_LOCKED);
    // Put back after the mode change, so that the distance to the car is exactly 120000.
    record->eye = {0, 0, -120000.0f, 1.0f};
    Ticks(1);
    // 2 atan(60000 / 120000) x 2 / pi.
    EXPECT_NEAR(record->zoom.desired, 2.0f * std::atan(0.5f) * 0.63661975f, 1e-5f);
    // From this far the angle would give a zoom of about 0.0008, so the lower limit of 0.05
    // applies.
    record->eye = {0, 0, -1.0e8f, 1.0f};
    Ticks(1);
    EXPECT_FLOAT_EQ(record->zoom.desired, 0.05f);
}

TEST_F(CameraFixture, ReflectionFlipMirrorsTheLastCameraAndASecondUndoesIt)
{
    ASSERT_EQ(gCameraReflectionFrame, record->frame);
    // A reference to the live matrix that the flip changes, which is why before is a copy.
    QKMatrix &local = record->frame->local;
    // Turned about two axes, so that the rows have several parts that are not zero and a wrong
    // sign shows.
    QKMatrixSetRotationY(&local, 0.5f);
    QKMatrixRotateX(&local, 0.3f);
    local.m[3][1] = 7000.0f;
    const QKMatrix before = local;
    CameraFlipForReflection();
    // The mirror is the plane y = 0: the height changes sign, the up row is negated and the
    // forward row stays.
    EXPECT_EQ(local.m[3][1], -7000.0f);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(local.m[1][k], -before.m[1][k], 1e-6f);
        EXPECT_NEAR(local.m[2][k], before.m[2][k], 1e-6f);
    }
    EXPECT_EQ(gQKCameraMatrix.m[3][1], -7000.0f) << "the mirror is the engine camera";
    CameraFlipForReflection();
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(local.m[r][k], before.m[r][k], 1e-6f);
}

// ---- matrix and projection

TEST_F(CameraFixture, FractionZeroGivesTheTicksMatrixExactly)
{
    PlaceCar(0, 0, 0);
    sCarBody.velocity = {30.0f, 0, 400.0f, 0};
    CameraSetMode(CAMERA_MODE_CHASE);
    Ticks(5);
    // The time of the last tick, so nothing has to be carried forward and the matrix must match
    // bit for bit.
    const uint32_t t = record->world->clock.current;
    QKMatrix m;
    QKVector look;
    CameraBuildMatrix(camera, record, t, &look, &m);
    EXPECT_EQ(std::memcmp(&m, &record->matrix, sizeof m), 0);
    // A whole tick later the eye and look have moved on by one full tick of velocity.
    CameraBuildMatrix(camera, record, t + 20, &look, &m);
    EXPECT_FLOAT_EQ(m.m[3][0], record->eye.x + record->eyeVelocity.x);
    EXPECT_FLOAT_EQ(m.m[3][2], record->eye.z + record->eyeVelocity.z);
    EXPECT_FLOAT_EQ(look.z, record->look.z + record->lookVelocity.z);
}

TEST_F(CameraFixture, ALookPointStraightAboveKeepsTheAxes)
{
    CameraSetMode(CAMERA_MODE_FLY);
    const QKMatrix before = record->matrix;
    // Straight up gives no horizontal heading to build the axes from, so the earlier ones have to
    // be kept.
    record->look = {record->eye.x, record->eye.y + 5000.0f, record->eye.z, 1.0f};
    // Any speed would shift the eye or look at drawing time and tilt the line between them.
    record->lookVelocity = record->eyeVelocity = {0, 0, 0, 0};
    QKMatrix m;
    CameraBuildMatrix(camera, record, record->world->clock.current, nullptr, &m);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(m.m[r][k], before.m[r][k]);
    // With the look point on the eye there is no direction at all, and the axes are kept here too.
    record->look = record->eye;
    CameraBuildMatrix(camera, record, record->world->clock.current, nullptr, &m);
    EXPECT_EQ(m.m[2][2], before.m[2][2]);
}

TEST_F(CameraFixture, FieldOfViewAndNearClipFollowTheZoom)
{
    struct Case {
        uint32_t mode;
        float zoom, engineFov, nearClip;
    };
    // The engine's angle is three quarters of CameraFieldOfView (1.6353 x 0.75 = 1.2265) and grows
    // in step with the zoom: 0.5 halves it. Of these cases the near clip moves out for mode 12 at
    // the narrow zoom alone; mode 4 at the same zoom keeps 2000.
    const Case cases[] = {
        {4, 1.0f, 1.2265f, 2000.0f},   {4, 0.5f, 0.61325f, 2000.0f}, {12, 1.0f, 1.2265f, 2000.0f},
        {12, 0.5f, 0.61325f, 6315.0f}, {0, 1.15f, 1.41045f, 2000.0f},
    };
    for (const Case &c : cases) {
        // Packs both values into one number: 120.5 is mode 12 at zoom 0.5.
        SCOPED_TRACE(c.mode * 10 + c.zoom);
        CameraSetMode(c.mode);
        // Written after the mode change, with equal values at both ends, so the zoom is not on its
        // way anywhere when it is drawn.
        record->zoom = {c.zoom, 0.0f, c.zoom};
        // The next tick is a full 20 ms away, so the draw falls exactly on the last tick.
        camera->due = record->world->clock.current + 20;
        CameraDraw(camera, record->world->clock.current);
        EXPECT_NEAR(gQKFieldOfView, c.engineFov, 2e-4f);
        EXPECT_NEAR(gCameraNearClip, c.nearClip, 1.0f);
    }
    EXPECT_NEAR(CameraFieldOfView(1.0f), 1.6353f, 1e-4f);
    EXPECT_NEAR(CameraNearClipFor(12, 1.6353f) , 2000.0f, 1e-3f);
    // The scenery and detail distances: 1500000 / tan(fov / 2).
    record->zoom = {1.0f, 0.0f, 1.0f};
    CameraDraw(camera, record->world->clock.current);
    // tan(0.81765) is about 1.0667, which gives a distance of about 1406000.
    EXPECT_NEAR(gViewDetailScale, 1500000.0f / std::tan(1.6353f / 2), 50.0f);
    EXPECT_NEAR(gViewClipScale, 1500000.0f / std::tan(1.6353f / 2), 50.0f);
}

TEST_F(CameraFixture, TrackTexturesRunWithTheSpeedAlongTheNodeInCarMountedModes)
{
    TrackDataLoad(DemoOvalGet().folder, DemoOvalGet().variant);
    const TrackAINode *node = TrackAIGetNode(10, 0);
    ASSERT_NE(node, nullptr);
    const TrackPosition at = {10, 0, 0.5f, 0};
    CarStubSetTrackPosition(car->handle, &at);
    // 3000 units a tick along the node's forward axis gives 0.6, so the fraction reaches 1 at
    // 5000.
    const QKVector along = {node->forward[0] * 3000.0f, node->forward[1] * 3000.0f, node->forward[2] * 3000.0f, 0};
    record->targetVelocity = along;
    record->eyeVelocity = {0, 0, 0, 0};
    struct Case {
        uint32_t mode, flags;
        float fraction;
    };
    const Case cases[] = {
        {CAMERA_MODE_ROOF, CAMERA_CAR_RELATIVE, 0.6f},  // the car's velocity
        {CAMERA_MODE_CHASE, 0, 0.0f},                    // the eye's, standing
        {CAMERA_MODE_HELI, CAMERA_CAR_RELATIVE, 0.0f},   // not car-mounted
    };
    for (const Case &c : cases) {
        // Mode and flags are written straight into the record; going through CameraSetMode would
        // run an update and replace the velocities set above.
        record->mode = uint16_t(c.mode);
        record->flags = c.flags;
        EXPECT_NEAR(CameraTextureFraction(record), c.fraction, 1e-5f) << c.mode;
    }
    record->mode = CAMERA_MODE_CHASE;
    record->flags = 0;
    // 9000 backwards would make 1.8, so this covers both the sign and the upper limit.
    record->eyeVelocity = {-along.x * 3, -along.y * 3, -along.z * 3, 0};
    EXPECT_EQ(CameraTextureFraction(record), 1.0f) << "backwards counts, held at 1";
    const TrackPosition none = {-1, 0, 0.0f, 0};
    CarStubSetTrackPosition(car->handle, &none);
    // Node -1 gives no direction to measure the speed along.
    EXPECT_EQ(CameraTextureFraction(record), 0.0f) << "no track position";
    TrackDataUnload();
}

TEST_F(CameraFixture, DrawSwitchesTheHistoryRingEveryFrame)
{
    // There are two rings, numbered 0 and 1, and each draw changes over to the other.
    const uint32_t ring = record->historyInUse;
    CameraDraw(camera, record->world->clock.current);
    EXPECT_EQ(record->historyInUse, ring ^ 1u);
    CameraDraw(camera, record->world->clock.current);
    EXPECT_EQ(record->historyInUse, ring);
}

TEST_F(CameraFixture, AFlyZoomOnlyStartsForATargetAhead)
{
    CameraSetMode(CAMERA_MODE_CHASE);
    CameraDraw(camera, record->world->clock.current);
    record->zoom = {0.5f, 0.0f, 0.5f};
    // The target has no depth in front of the eye, so there is no size to keep and no zoom is
    // started.
    record->targetPosition = record->eye;  // level with the eye
    CameraSetMode(CAMERA_MODE_FLY);
    EXPECT_EQ(gCameraMotion.flyZoomPending, 0u);

    // From a chase at zoom 0.5 the fly eye moves along the view axis so the
    // target keeps its size at zoom 1.
    CameraSetMode(CAMERA_MODE_CHASE);
    // Lets the eye settle behind the car again, so that the target is ahead of it.
    Ticks(50);
    record->zoom = {0.5f, 0.0f, 0.5f};
    CameraDraw(camera, record->world->clock.current);
    // Saved now, as the next draw replaces the projection distance.
    const float narrowD = gQKProjectionDistance;
    const QKVector forward = {gQKCameraMatrix.m[2][0], gQKCameraMatrix.m[2][1], gQKCameraMatrix.m[2][2], 0};
    const QKVector target = record->targetPosition;
    // The target's depth along the view axis, which together with the projection distance sets its
    // size on screen.
    const float ahead = (target.x - record->eye.x) * forward.x + (target.y - record->eye.y) * forward.y +
                        (target.z - record->eye.z) * forward.z;
    ASSERT_GT(ahead, 0.0f);
    CameraSetMode(CAMERA_MODE_FLY);
    // The mode change only asks for the move; the next draw carries it out and clears the request.
    ASSERT_EQ(gCameraMotion.flyZoomPending, 1u);
    CameraDraw(camera, record->world->clock.current);
    EXPECT_EQ(gCameraMotion.flyZoomPending, 0u);
    const float wideD = gQKProjectionDistance;
    EXPECT_LT(wideD, narrowD);
    // Size on screen goes with projection distance over depth, so the new depth is ahead x wideD /
    // narrowD. If the projection distance halved, the eye would end at half the depth.
    EXPECT_NEAR(record->eye.x, target.x - forward.x * ahead * wideD / narrowD, 1.0f);
    EXPECT_NEAR(record->eye.z, target.z - forward.z * ahead * wideD / narrowD, 1.0f);
    EXPECT_EQ(record->flags, uint32_t(CAMERA_REINIT));
}

// ---- headless GL: the picture the camera gives a view

// The scene's colours: sky (the clear), road (the ground plane at y = 0) and
// the car's body (a box about the car's position).
const uint32_t kSky = 0xff3060c0u, kRoad = 0xff808080u, kBody = 0xffe02020u;
// Lets a test leave out the car's body, which would otherwise block the view of an eye mounted on
// or in it.
bool sDrawBody = true;

// The ground is drawn for every view; the body comes after it and can be switched off.
void SceneDraw(QKGameObject *, uint32_t)
{
    IDirect3DDevice8 *d = gQKDevice;
    DrawTestGround(d, kRoad);
    if (!sDrawBody) return;
    DrawTestCarBox(d, sCarMatrix, kBody);
}

QKGameObjectClass sSceneClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, nullptr, SceneDraw, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 40, "TestScene", 0};

class CameraPictureGL : public CameraFixture {
protected:
    // These tests read pixels back, so the fixture has to start on a backend that draws.
    D3D8Backend Backend() const override { return D3D8_BACKEND_GL; }
    void SetUp() override
    {
        CameraFixture::SetUp();
        if (IsSkipped()) return;
        QKGameObjectClassRegister(&sSceneClass);
        QKGameObjectCreate(&sSceneClass, 0);
        // A test may leave this false, as the one that goes through the mounted modes does.
        sDrawBody = true;
    }
    void TearDown() override
    {
        if (up && gQKDevice) {
            // Objects first, then their class, and both while the engine is still up.
            QKGameObjectDestroyClass(&sSceneClass);
            QKGameObjectClassUnregister(&sSceneClass);
            QK3DSetClipRange(0.0f, 0.0f);
        }
        CameraFixture::TearDown();
    }
    // The camera draws at the time of its last tick, then the passes, as a
    // view draws them.
    void Frame()
    {
        pixels = DrawCameraFrame(camera, record->world->clock.current, kSky);
        ASSERT_EQ(pixels.size(), 640u * 480u);
    }
    uint32_t At(const QKVector &world) const { return PixelAt(pixels, world); }
    // A point in the car's space.
    static QKVector CarPoint(float x, float y, float z)
    {
        // The point is turned into the world by the car's matrix as it stands now, so a test has
        // to place the car before it asks.
        const QKVector local = {x, y, z, 1.0f};
        QKVector w;
        QKMatrixTransformPointTo(&sCarMatrix, &local, &w);
        return w;
    }
    // The car on a circle of radius 500000, one lap in 40 s.
    void Lap(uint32_t tick)
    {
        // 2000 ticks of 20 ms make the 40 s lap; w is about 0.00314 radians a tick, which gives a
        // speed of about 1571 units a tick.
        const float r = 500000.0f, w = float(2.0 * M_PI / 2000.0), a = w * float(tick);
        QKMatrixIdentity(&sCarMatrix);
        // Heading along the circle: Z axis the tangent, X axis outwards.
        const float fx = std::cos(a), fz = -std::sin(a);
        sCarMatrix.m[2][0] = fx;
        sCarMatrix.m[2][2] = fz;
        sCarMatrix.m[0][0] = -fz;
        sCarMatrix.m[0][2] = fx;
        PlaceCar(r * std::sin(a), 0.0f, r * std::cos(a));
        // Heading times arc length per tick, so the velocity agrees with how far the next call
        // moves the car.
        sCarBody.velocity = {fx * r * w, 0.0f, fz * r * w, 0.0f};
    }

    std::vector<uint32_t> pixels;
};

TEST_F(CameraPictureGL, TheChaseCameraKeepsTheLappingCarOnTheRoadUnderTheSky)
{
    // Puts the car on the circle and in motion before the mode change places the camera behind it.
    Lap(0);
    CameraSetMode(CAMERA_MODE_CHASE);
    for (uint32_t tick = 1; tick <= 500; tick++) {
        Lap(tick);
        Ticks(1);
        // A picture every 50 ticks, ten in all, over the 500 ticks that make a quarter of the lap.
        if (tick % 50) continue;
        SCOPED_TRACE(tick);
        Frame();
        // The three points test the picture as a whole: the body in its place, the road at its
        // side and the sky above. A camera that was tilted or turned away would miss one of them.
        EXPECT_EQ(At(CarPoint(0, 4000, 0)), kBody) << "the body at its projected centre";
        EXPECT_EQ(At(CarPoint(20000, 0, -5000)), kRoad) << "road beside and below the car";
        // 3 million up over 20 million ahead is a gentle slope, but the road plane lies below it
        // at any distance.
        EXPECT_EQ(At(CarPoint(0, 3.0e6f, 2.0e7f)), kSky) << "sky above the horizon ahead";
    }
}

TEST_F(CameraPictureGL, EachPosedModeShowsTheCarOrTheRoadAhead)
{
    struct Shot {
        uint32_t mode;
        bool mounted;
    };
    const Shot shots[] = {{0, false},  {2, false}, {3, false}, {6, false},  {12, false}, {15, false}, {16, false},
                          {18, false}, {19, false}, {20, false}, {4, true},  {5, true},   {8, true},   {9, true},
                          {10, true},  {11, true}};
    PlaceCar(100000.0f, 0.0f, -30000.0f);
    for (const Shot &shot : shots) {
        SCOPED_TRACE(gCameraModeNames[shot.mode]);
        CameraSetMode(shot.mode);
        Ticks(200);
        // For a mounted eye the road ahead is looked for instead, so the body must not cover it.
        sDrawBody = !shot.mounted;
        Frame();
        if (shot.mounted) {
            // Mode 5 looks backwards, so its road point lies behind the car.
            const float ahead = shot.mode == 5 ? -100000.0f : 100000.0f;
            EXPECT_EQ(At(CarPoint(0, 0, ahead)), kRoad);
        } else {
            EXPECT_EQ(At(CarPoint(0, 4000, 0)), kBody);
        }
    }
}

TEST(CameraEase, InOutCurve)
{
    EXPECT_FLOAT_EQ(CameraEaseInOut(0.0f), 0.0f);
    // The curve moves from t towards 2t² by the share t: 0.25 - 0.125 x 0.25 = 0.21875.
    EXPECT_FLOAT_EQ(CameraEaseInOut(0.25f), 0.25f + (0.125f - 0.25f) * 0.25f);
    // In the second half the other end is 1 - 2 (1 - t)², here 0.875, which gives 0.84375. The two
    // halves do not mirror each other, since 1 - 0.84375 is 0.15625 and not 0.21875.
    EXPECT_FLOAT_EQ(CameraEaseInOut(0.75f), 0.75f + (0.875f - 0.75f) * 0.75f);
    EXPECT_FLOAT_EQ(CameraEaseInOut(1.0f), 1.0f);
}

}  // namespace
