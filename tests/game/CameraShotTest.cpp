// Shot-based camera behaviours: scripted shots and their eases, the director's
// slot and lock-out, TV cameras (groups, the forced switch, a fixed look
// point), the locked shot of mode 1 and camera paths.
#include "game/view/CameraShot.h"

#include "engine/QK3D/QKCamera.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackData.h"
#include "game/track/TrackTVCameras.h"
#include "platform/crt/crt_rand.h"
#include "tools/datagen/DemoOval.h"
#include "game/view/Bezier.h"
#include "game/view/Director.h"
#include "tests/game/CameraFixture.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/SplineWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The w of 1 marks a point; velocities in these tests are written out with a w of 0 instead.
QKVector V(float x, float y, float z) { return QKVector{x, y, z, 1.0f}; }

// Puts the globals that shots, the director and TV mode share into a known state before each test
// and clears them afterwards, so no test inherits another's shot, path or group mask. The tests
// then drive the one camera of CameraFixture, whose state they read through record.
class CameraShots : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so this one
        // has to stop by itself before it touches an engine that may not be up.
        if (IsSkipped() || HasFatalFailure()) return;
        // Far enough from zero that a last-shot time of 0 lies outside the director's 2000 ms
        // lock-out, so the first offer of a test is not dropped for its timing.
        gQKCurrentTime = 50000;
        // A priority of -1 is the free slot: offers of priority 0 and above beat it.
        gDirector = DirectorState{{}, -1.0f, 0, 0, nullptr};
        gCameraSequenceTVGroups = 0;
    }
    void TearDown() override
    {
        // InstallTV hands the handler a pointer into mTV, which dies with the fixture, so this
        // call comes while that buffer still exists.
        TVCamerasSectionHandler(nullptr, 0);
        CameraForgetCustomShot();
        // A custom path is held by address, as reading it back through CameraPathGet(-2) shows, so
        // it must not outlast the buffer of the test that set it.
        CameraSetCustomPath(nullptr, 0, nullptr);
        gCameraSequenceTVGroups = 0;
        CameraFixture::TearDown();
    }
    // The start values stay zero here; the camera fills them in when it takes the shot. Roll is
    // given in degrees: the 90 set here reads back from the record as 1.5707963 radians. A
    // duration of 0 makes the shot a cut.
    static CameraShot Shot(const QKVector &eye, const QKVector &look, uint32_t duration, uint32_t ease)
    {
        CameraShot s = {};
        s.eyeEnd = eye;
        s.lookEnd = look;
        s.zoomEnd = 0.5f;
        s.rollEnd = 90.0f;
        s.duration = duration;
        s.flags = ease;
        return s;
    }
    // Ticks with the engine's clock moving with the camera's world.
    void Run(int n)
    {
        for (int i = 0; i < n; i++) {
            // A tick is 20 ms, so Run(50) is one second. The director reads this clock while the
            // camera reads its world's, and a test that uses both needs them to advance together.
            gQKCurrentTime += 20;
            Ticks(1);
        }
    }
    // Start and end points differ (x goes from 100 to 900), so a test can tell a cut to the start
    // from the move to the end. Duration stays 0 unless the test sets it. Priority falls from
    // priority to finalPriority over fall milliseconds; equal values hold it level.
    DirectorShotEvent Event(float priority, float final, uint32_t fall) const
    {
        DirectorShotEvent e = {};
        e.eyeStart = V(100.0f, 200.0f, 300.0f);
        e.lookStart = V(0.0f, 0.0f, 0.0f);
        e.eyeEnd = V(900.0f, 200.0f, 300.0f);
        e.lookEnd = V(0.0f, 50.0f, 0.0f);
        e.priority = priority;
        e.finalPriority = final;
        e.fallTime = fall;
        e.camera = camera->handle;
        return e;
    }
    // A "TV Cameras" section: cameras {groups, flags, position, look offset,
    // zoom}, each with a zone of radius 1e9 at its own position.
    struct Cam {
        // A bit mask; a sequence picks cameras by it through gCameraSequenceTVGroups.
        uint16_t groups;
        // Bit 0x1 fixes the look point at position plus look; without it the camera follows the
        // car.
        uint8_t flags;
        QKVector position, look;
        float zoom;
    };
    // Builds the section by hand: a 24-byte header, then 64 bytes per camera, then 32 bytes per
    // zone. Two cameras take 24 + 128 + 64 = 216 bytes, with the zones starting at 152. The header
    // holds the two counts, which are equal here, and the offsets of both tables.
    void InstallTV(const std::vector<Cam> &cams)
    {
        // Clears the whole buffer first, so every field that is not written below is zero, also
        // when a test installs a second set.
        mTV.assign(24 + 64 * cams.size() + 32 * cams.size(), 0);
        // Copying bytes avoids writing a wider type through a pointer into a byte buffer.
        auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&mTV[at], &v, 4); };
        auto f32 = [&](size_t at, float v) { std::memcpy(&mTV[at], &v, 4); };
        u32(4, uint32_t(cams.size()));
        u32(8, uint32_t(cams.size()));
        u32(16, 24);
        u32(20, uint32_t(24 + 64 * cams.size()));
        for (size_t i = 0; i < cams.size(); i++) {
            const size_t at = 24 + 64 * i;
            // The look entry ends in 0 because it is an offset from the position, not a point of
            // its own.
            const float p[8] = {cams[i].position.x, cams[i].position.y, cams[i].position.z, 1.0f,
                                cams[i].look.x,     cams[i].look.y,     cams[i].look.z,     0.0f};
            for (int k = 0; k < 8; k++) f32(at + 4 * size_t(k), p[k]);
            f32(at + 48, cams[i].zoom);
            u32(at + 56, 0xffffffffu);
            mTV[at + 60] = cams[i].flags;
            std::memcpy(&mTV[at + 62], &cams[i].groups, 2);
            // Zones follow the whole camera table: with two cameras, zone 1 starts at 24 + 128 +
            // 32 = 184.
            const size_t z = 24 + 64 * cams.size() + 32 * i;
            f32(z, cams[i].position.x);
            f32(z + 4, cams[i].position.y);
            f32(z + 8, cams[i].position.z);
            // The cars in these hand-made sets stay within a few hundred thousand units of the
            // origin, so none ever leaves a zone and the zones do not decide a switch.
            f32(z + 16, 1e9f);
            // A zone names its camera by index, here one to one.
            u32(z + 20, uint32_t(i));
        }
        TVCamerasSectionHandler(mTV.data(), uint32_t(mTV.size()));
    }
    // A member and not a local of InstallTV, so the bytes handed to the section handler outlast
    // that call.
    std::vector<uint8_t> mTV;
};

// With the default tolerance of 0 the three coordinates have to be equal; w is not compared.
void ExpectPoint(const QKVector &got, const QKVector &want, float tolerance = 0.0f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// ---- scripted shots

TEST_F(CameraShots, ACutEndsTheUpdateExactlyOnItsEyeAndLook)
{
    // Large values with fractions, so a pose worked out as start plus a share of the difference
    // could miss the end by a rounding step, which the bytewise checks below would show.
    const CameraShot shot = Shot(V(12345.5f, 678.25f, -91011.125f), V(-3.5f, 7.75f, 1e6f), 0, 0);
    CameraSetCustomShot(&shot);
    // Taking a shot switches the mode by itself and runs an update, since the pose is checked here
    // before any tick has passed.
    ASSERT_EQ(record->mode, CAMERA_MODE_SEQUENCER);
    // Twelve bytes cover x, y and z and leave out w.
    EXPECT_EQ(std::memcmp(&record->eye, &shot.eyeEnd, 12), 0);
    EXPECT_EQ(std::memcmp(&record->look, &shot.lookEnd, 12), 0);
    // Three more ticks show that a finished cut goes on holding its pose.
    Run(3);
    EXPECT_EQ(std::memcmp(&record->eye, &shot.eyeEnd, 12), 0);
    EXPECT_EQ(std::memcmp(&record->look, &shot.lookEnd, 12), 0);
    EXPECT_FLOAT_EQ(record->zoom.actual, 0.5f);
    EXPECT_NEAR(record->roll.actual, 1.5707963f, 1e-6f);
    const CameraShot *kept = CameraGetCustomShot();
    ASSERT_NE(kept, nullptr);
    // Shot left the start values at zero; after a cut they equal the end values, so a later reader
    // finds a complete shot.
    EXPECT_EQ(std::memcmp(&kept->eyeStart, &shot.eyeEnd, 12), 0) << "the start values are written back";
    EXPECT_NEAR(kept->rollStart, 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ(kept->zoomStart, 0.5f);
    CameraSetMode(CAMERA_MODE_CHASE);
    EXPECT_EQ(CameraHasCustomShot(), 0u) << "another mode forgets the shot";
}

TEST_F(CameraShots, TheFourEasesAtAQuarterOfTheShot)
{
    // At t = 0.25, 2t² gives 0.125, 3t² - 2t³ gives 0.15625 and t itself 0.25; 0.21875 is also
    // what CameraEaseInOut returns for 0.25. All four differ, so a mixed-up ease index fails.
    const float want[4] = {0.125f, 0.21875f, 0.15625f, 0.25f};
    for (uint32_t ease = 0; ease < 4; ease++) {
        SCOPED_TRACE(ease);
        EXPECT_FLOAT_EQ(CameraShotEase(ease, 0.25f), want[ease]);
        // The cut parks the camera at the origin first, because the move names no start and so
        // begins from the present pose.
        CameraShot cut = Shot(V(0.0f, 0.0f, 0.0f), V(0.0f, 0.0f, 1000.0f), 0, 0);
        // Shot would give 0.5, the same as the move's end, and then the zoom would have nothing to
        // ease.
        cut.zoomEnd = 1.0f;
        CameraSetCustomShot(&cut);
        const CameraShot move = Shot(V(1000.0f, 2000.0f, -4000.0f), V(0.0f, 0.0f, 1000.0f), 1000, ease);
        CameraSetCustomShot(&move);
        const uint32_t start = CameraGetCustomShot()->startTime;
        // Run adds 20 ms before the pose is read, so the clock is set to 230 ms and the tick lands
        // on 250, a quarter of the 1000 ms shot.
        record->world->clock.current = start + 250 - 20;
        Run(1);
        // With the start at the origin, the eye is the end point times the eased share: ease 0
        // gives (125, 250, -500).
        ExpectPoint(record->eye, V(1000.0f * want[ease], 2000.0f * want[ease], -4000.0f * want[ease]), 0.01f);
        // For ease 0 this is 1 - 0.5 x 0.125 = 0.9375.
        EXPECT_NEAR(record->zoom.desired, 1.0f + (0.5f - 1.0f) * want[ease], 1e-5f);
    }
}

// ---- the director

TEST_F(CameraShots, AnOfferWithin2000msOfTheLastIsDroppedEvenWithAHigherPriority)
{
    // Equal start and final priorities keep the held shot at 1, so a refusal of the 9 below can
    // come from the lock-out alone.
    DirectorShotEvent first = Event(1.0f, 1.0f, 100000);
    EXPECT_EQ(DirectorPostShot(&first), 1u);
    ExpectPoint(record->eye, first.eyeStart);
    gQKCurrentTime += 1500;
    DirectorShotEvent second = Event(9.0f, 9.0f, 100000);
    second.eyeStart = V(-5.0f, -5.0f, -5.0f);
    EXPECT_EQ(DirectorPostShot(&second), 0u);
    // A dropped offer leaves the slot as it was, at 1 and not 9.
    EXPECT_FLOAT_EQ(gDirector.priority, 1.0f);
    // Now 2001 ms after the first shot but 501 ms after the refused one, so a refusal does not
    // start the lock-out again.
    gQKCurrentTime += 501;
    EXPECT_EQ(DirectorPostShot(&second), 1u);
    EXPECT_EQ(record->mode, CAMERA_MODE_SEQUENCER);
}

TEST_F(CameraShots, APriorityFallsOverItsFallTimeAndThenFreesTheSlot)
{
    DirectorShotEvent held = Event(5.0f, 0.0f, 4000);
    // A duration above zero turns the offer into a move from the start point to the end point,
    // played as the camera's custom shot.
    held.duration = 3000;
    ASSERT_EQ(DirectorPostShot(&held), 1u);
    // The eased move from the cut's point is playing.
    ASSERT_NE(CameraGetCustomShot(), nullptr);
    EXPECT_EQ(CameraGetCustomShot()->duration, 3000u);
    ExpectPoint(CameraGetCustomShot()->eyeStart, held.eyeStart);
    ExpectPoint(CameraGetCustomShot()->eyeEnd, held.eyeEnd);

    const uint32_t posted = gQKCurrentTime;
    gQKCurrentTime = posted + 2000;
    DirectorUpdate(nullptr);
    // Halfway through the fall: 5 + (0 - 5) x 2000 / 4000 = 2.5.
    EXPECT_FLOAT_EQ(gDirector.priority, 2.5f);
    // One just below and one just above the fallen priority, so the pair pins down the comparison.
    DirectorShotEvent weak = Event(2.4f, 0.0f, 4000), strong = Event(2.6f, 0.0f, 4000);
    // One millisecond past the lock-out, so the priority decides. In that time it falls to about
    // 2.499, which still lies between 2.4 and 2.6.
    gQKCurrentTime = posted + 2001;
    EXPECT_EQ(DirectorPostShot(&weak), 0u);
    EXPECT_EQ(DirectorPostShot(&strong), 1u);

    gQKCurrentTime += 4000;
    DirectorUpdate(nullptr);
    // The strong shot's final priority was 0, yet the slot reads -1: the end of the fall frees it
    // instead of leaving it at the final value.
    EXPECT_EQ(gDirector.priority, -1.0f);
    DirectorShotEvent any = Event(0.0f, 0.0f, 4000);
    EXPECT_EQ(DirectorPostShot(&any), 1u) << "any priority above -1 is taken once free";
}

TEST_F(CameraShots, AFallTimeOfZeroFreesAndAnOfferWithoutALiveCameraIsDropped)
{
    // The final priority is 1, but with no fall time the first update frees the slot, even though
    // the clock has not moved.
    DirectorShotEvent e = Event(3.0f, 1.0f, 0);
    ASSERT_EQ(DirectorPostShot(&e), 1u);
    DirectorUpdate(nullptr);
    EXPECT_EQ(gDirector.priority, -1.0f);

    // Well past the lock-out, so the refusals below are due to the handle and not to the time.
    gQKCurrentTime += 5000;
    // No object at all, a live object that is not a camera, and the camera's handle altered above
    // its low sixteen bits so that it no longer names the camera.
    for (QKObjectHandle handle : {QK_NO_OBJECT, car->handle, camera->handle + 0x10000u}) {
        DirectorShotEvent bad = Event(9.0f, 9.0f, 1000);
        bad.camera = handle;
        EXPECT_EQ(DirectorPostShot(&bad), 0u) << std::hex << handle;
    }
    EXPECT_EQ(gDirector.priority, -1.0f);
    EXPECT_NE(record->mode, CAMERA_MODE_CHASE3 + 100);

    // Create and load free the slot; save writes nothing.
    ASSERT_EQ(DirectorPostShot(&e), 1u);
    // Up to here the director has worked on its global state with no object behind it; creating
    // the object resets that state.
    QKGameObjectClassRegister(&gDirectorClass);
    QKGameObject *director = QKGameObjectCreate(&gDirectorClass, 0);
    EXPECT_EQ(gDirector.object, director);
    EXPECT_EQ(gDirector.priority, -1.0f);
    // The shot just taken had stored a time; clearing it also lifts the lock-out.
    EXPECT_EQ(gDirector.lastShotTime, 0u);
    uint8_t buffer[16];
    EXPECT_EQ(gDirectorClass.save(director, buffer), 0u);
    QKGameObjectDestroy(director);
    EXPECT_EQ(gDirector.object, nullptr);
    // The class must not stay registered once the fixture goes, and its object has to be destroyed
    // before this.
    QKGameObjectClassUnregister(&gDirectorClass);
}

// ---- TV cameras

TEST_F(CameraShots, SequenceGroupsStopTheForcedSwitch)
{
    // Both zones take in the car and the groups differ, so the group mask can tell the two cameras
    // apart.
    InstallTV({{0x1, 0x1, V(0.0f, 5000.0f, 0.0f), V(0.0f, 0.0f, 100.0f), 1.0f},
               {0x2, 0x1, V(1000.0f, 5000.0f, 0.0f), V(0.0f, 0.0f, 100.0f), 1.0f}});
    CameraSetMode(CAMERA_MODE_TV);
    EXPECT_NE(record->tvCamera, -1);
    uint32_t forcedAt = 0;
    // Up to 600 ticks, or 12 s, and the loop ends at the first tick whose choice flags carry the
    // top bit, which marks a forced switch.
    for (uint32_t tick = 1; tick <= 600 && !forcedAt; tick++) {
        Run(1);
        if (record->tvChoiceFlags & 0x80000000u) forcedAt = tick;
    }
    // 10 s are 500 ticks; the window from 495 to 506 allows for a few ticks of offset at the
    // start.
    EXPECT_GE(forcedAt, 495u) << "a new set is forced once 10 s have passed";
    EXPECT_LE(forcedAt, 506u);

    gCameraSequenceTVGroups = 2;
    // Setting the mode again makes the camera choose anew under the mask just set; the low bits of
    // the choice flags then hold that mask.
    CameraSetMode(CAMERA_MODE_TV);
    EXPECT_EQ(record->tvChoiceFlags, 0x40000002u);
    // 30 x 20 ticks are 12 s, longer than the 10 s after which the switch was forced above.
    for (int i = 0; i < 30; i++) {
        Run(20);
        ASSERT_EQ(record->tvChoiceFlags, 0x40000002u) << "tick " << 20 * i;
    }
}

TEST_F(CameraShots, AFixedLookTVCameraKeepsItsLookPointWhileTheCarPasses)
{
    // The look point is position plus offset: (0 + 300, 5000 - 5000, 0 + 40000) = (300, 0, 40000).
    InstallTV({{0x1, 0x1 | 0x4, V(0.0f, 5000.0f, 0.0f), V(300.0f, -5000.0f, 40000.0f), 0.7f}});
    PlaceCar(-200000.0f, 0.0f, 40000.0f);
    CameraSetMode(CAMERA_MODE_TV);
    ASSERT_EQ(record->tvCamera, 0);
    ExpectPoint(record->eye, V(0.0f, 5000.0f, 0.0f));
    for (int i = 0; i < 40; i++) {
        // The car is moved before the tick so that the tick sees it. It goes from x = -200000
        // through 0 at i = 20 to 190000, passing the look point on its way.
        PlaceCar(-200000.0f + 10000.0f * float(i), 0.0f, 40000.0f);
        Run(1);
        ExpectPoint(record->look, V(300.0f, 0.0f, 40000.0f));
        ExpectPoint(record->eye, V(0.0f, 5000.0f, 0.0f));
    }
    EXPECT_FLOAT_EQ(record->zoom.actual, 0.7f) << "a fixed zoom is the camera's own";
    // The look spline belongs to cameras that follow the car; a fixed look point has no use for
    // it.
    EXPECT_EQ(record->flags & CAMERA_LOCKED_SPLINE, 0u);
}

TEST_F(CameraShots, AFollowingTVCameraStandsAndTurnsWithTheCar)
{
    // Without bit 0x1 the look point comes from the car, and the zero offset plays no part in the
    // check.
    InstallTV({{0x1, 0x0, V(0.0f, 5000.0f, 0.0f), V(0.0f, 0.0f, 0.0f), 1.0f}});
    PlaceCar(-100000.0f, 0.0f, 40000.0f);
    CameraSetMode(CAMERA_MODE_TV);
    ASSERT_EQ(record->tvCamera, 0);
    EXPECT_TRUE(record->flags & CAMERA_LOCKED_SPLINE);
    QKVector before, after;
    // Takes the look point used for drawing at this tick as the value to compare with after the
    // drive.
    CameraBuildMatrix(camera, record, record->world->clock.current, &before, &record->matrix);
    for (int i = 0; i < 100; i++) {
        PlaceCar(-100000.0f + 1000.0f * float(i), 0.0f, 40000.0f);
        // Velocity is in units per tick, so it has to match the 1000 the car is moved each time;
        // the look path is built ahead from it.
        sCarBody.velocity = {1000.0f, 0.0f, 0.0f, 0.0f};
        Run(1);
        ExpectPoint(record->eye, V(0.0f, 5000.0f, 0.0f));
    }
    CameraBuildMatrix(camera, record, record->world->clock.current, &after, &record->matrix);
    EXPECT_GT(after.x, before.x) << "the look point follows the car along +x";
}

// ---- the locked shot

TEST_F(CameraShots, InModeOneTheEyeStandsAndTheLookFollowsTheCar)
{
    PlaceCar(0.0f, 0.0f, 50000.0f);
    CameraSetMode(CAMERA_MODE_LOCKED);
    // A copy, since the record goes on changing while the car drives away.
    const QKVector eye = record->eye;
    QKVector look0;
    CameraBuildMatrix(camera, record, record->world->clock.current, &look0, &record->matrix);
    ExpectPoint(look0, V(0.0f, 0.0f, 50000.0f), 1.0f);
    // The car covers 100000 units in 100 ticks, or 2 s, while the look path is built with keys
    // only about half a second either side of its time.
    for (int i = 1; i <= 100; i++) {
        PlaceCar(1000.0f * float(i), 0.0f, 50000.0f);
        sCarBody.velocity = {1000.0f, 0.0f, 0.0f, 0.0f};
        Run(1);
        ExpectPoint(record->eye, eye);
    }
    QKVector look;
    CameraBuildMatrix(camera, record, record->world->clock.current, &look, &record->matrix);
    // Half the car's distance is enough to show that the look went along, without fixing how far
    // it lags.
    EXPECT_GT(look.x, 50000.0f) << "the spline was extended after the car";
    EXPECT_GT(record->lockedStartTime, 0u);
}

TEST_F(CameraShots, TheLockedSplineOfAStandingPointIsItsThreeKeys)
{
    const QKVector p = V(10.0f, 20.0f, 30.0f), v = QKVector{1.0f, 0.0f, -2.0f, 0.0f};
    // The keys lie 25 ticks of velocity before and after the point: (10 - 25, 20, 30 + 50) = (-15,
    // 20, 80) and (10 + 25, 20, 30 - 50) = (35, 20, -20).
    CameraLockedPathBuild(record, QK_NO_OBJECT, &p, &v, 10000, 25);
    // 25 ticks of 20 ms are 500 ms, so the middle key, the point itself, falls on the time asked
    // for.
    EXPECT_EQ(record->lockedStartTime, 10000u - 500u);
    float k[3];
    BezierGetKey(QKMemoryGetPointer(record->lockedSpline), 0, k, nullptr, nullptr, nullptr);
    ExpectPoint(V(k[0], k[1], k[2]), V(-15.0f, 20.0f, 80.0f));
    BezierGetKey(QKMemoryGetPointer(record->lockedSpline), 2, k, nullptr, nullptr, nullptr);
    ExpectPoint(V(k[0], k[1], k[2]), V(35.0f, 20.0f, -20.0f));
    ExpectPoint(record->lockedAhead, V(35.0f, 20.0f, -20.0f));
    QKVector look;
    CameraLockedShotLook(record, 10000, &look);
    // Half a second into the spline is its middle key; the small tolerance is for evaluating the
    // curve.
    ExpectPoint(look, p, 1e-4f);
}

// ---- camera paths

TEST_F(CameraShots, APathShowsItsEvaluatedPoseAndStopsPlayingAtItsEnd)
{
    // Each key holds the eye in its first three values and the look point in the next three. Three
    // keys of 1000 ms play for 2000 ms, because the last key only ends the curve.
    std::vector<float> a = {0, 1000, 0, 0, 0, 50000, 0.0f, 1.0f}, b = {20000, 1000, 0, 20000, 0, 50000, 0.1f, 0.8f},
                       c = {40000, 3000, 0, 40000, 0, 50000, 0.0f, 0.6f};
    const std::vector<uint8_t> set = DataGenSplineSet({{{a, b, c}, {1000, 1000, 1000}, false}});
    // The spline set starts 60 bytes into the section; the bytes before it are left zero here.
    std::vector<uint8_t> section(60, 0);
    section.insert(section.end(), set.begin(), set.end());
    ASSERT_EQ(CameraPathsSection(section.data(), uint32_t(section.size())), 0);
    // Must be set before the mode change, which reads it to choose the path.
    gCameraRequestedPath = 0;
    CameraSetMode(CAMERA_MODE_PATH);
    ASSERT_EQ(record->mode, CAMERA_MODE_PATH);
    const void *path = CameraTrackPath(0);
    ASSERT_NE(path, nullptr);
    for (int32_t t : {0, 1000, 2000}) {
        SCOPED_TRACE(t);
        float v[8];
        BezierEvaluate(path, t, v);
        // No key has a coordinate of -1, so a pose that was not written would be noticed.
        QKVector eye = V(-1, -1, -1), look = V(-1, -1, -1);
        CameraPathPose(record, record->shotStartTime + uint32_t(t), &eye, &look);
        ExpectPoint(eye, V(v[0], v[1], v[2]));
        ExpectPoint(look, V(v[3], v[4], v[5]));
        EXPECT_EQ(record->pathPlaying, 1u);
    }
    QKVector eye, look;
    // One millisecond past the end stops the playing, and the pose stays at the last key.
    CameraPathPose(record, record->shotStartTime + 2001, &eye, &look);
    EXPECT_EQ(record->pathPlaying, 0u);
    ExpectPoint(eye, V(40000.0f, 3000.0f, 0.0f));
    record->pathIndex = 7;  // names no path: the pose stays
    eye = V(1, 2, 3);
    CameraPathPose(record, 0, &eye, &look);
    ExpectPoint(eye, V(1, 2, 3));
}

TEST_F(CameraShots, ACustomPathIsCheckedBeforeItIsTaken)
{
    std::vector<float> a(8, 1.0f);
    std::vector<uint8_t> set = DataGenSplineSet({{{a, a}, {100, 100}, false}});
    // The set puts 12 bytes before its spline; a custom path is the bare spline, so start and
    // length both skip them.
    const uint8_t *spline = set.data() + 12;
    EXPECT_EQ(CameraSetCustomPath(spline, uint32_t(set.size() - 12), "Seq\\Intro.seq"), 1u);
    // Index -2 names the custom path, and the address returned is the one passed in, so the
    // caller's buffer has to stay alive while the path is set.
    EXPECT_EQ(CameraPathGet(-2), spline);
    std::string message;
    {
        // Lets the call return after its fatal report, so that its result can be checked. The
        // message is copied out because the capture ends with this block.
        FatalCapture capture(FatalCapture::Ignore);
        // Two keys of eight floats need 64 bytes for their values alone, so 40 bytes cannot hold
        // them.
        EXPECT_EQ(CameraSetCustomPath(spline, 40, "Seq\\Intro.seq"), 0u);
        message = capture.LastMessage();
    }
    EXPECT_NE(message.find("Seq\\Intro.seq"), std::string::npos) << message;
    EXPECT_NE(message.find("key count 2"), std::string::npos) << message;
    // A refused path also clears the accepted one before it, so no old path stays in place.
    EXPECT_EQ(CameraPathGet(-2), nullptr);
}

// ---- on the demo oval

class CameraShotsOnTheOval : public CameraShots {
protected:
    void SetUp() override
    {
        CameraShots::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Turns a fatal report during the load into a test failure that shows its message.
        FatalCapture capture(FatalCapture::Ignore);
        TrackDataLoad(DemoOvalGet().folder, DemoOvalGet().variant);
        ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
        // A fixed seed makes choices drawn from the random generator repeat, which the fixed order
        // of cuts relies on.
        CrtSrand(12345);
    }
    void TearDown() override
    {
        // Takes the car off its node before the track data goes away.
        const TrackPosition none = {-1, 0, 0.0f, 0};
        CarStubSetTrackPosition(car->handle, &none);
        // If SetUp stopped early the engine or device may be absent, and then there is no track to
        // unload.
        if (up && gQKDevice) TrackDataUnload();
        CameraShots::TearDown();
    }
    // The car on the centre line at a node and fraction, heading along it.
    void Drive(int32_t node, float fraction)
    {
        const TrackPosition at = {node, 0, fraction, 0};
        CarStubSetTrackPosition(car->handle, &at);
        QKVector p, ahead;
        TrackAILinePointAt(&at, 6, 0.0f, &p);
        // A second point 1000 units further along the same line; the difference between the two
        // gives the heading.
        TrackAILinePointAt(&at, 6, 1000.0f, &ahead);
        QKMatrixIdentity(&sCarMatrix);
        QKVector f = {ahead.x - p.x, ahead.y - p.y, ahead.z - p.z, 0.0f};
        QKVectorNormalise(&f);
        // Row 2 is the car's forward axis. Row 0 becomes (f.z, 0, -f.x), at right angles to it,
        // and row 1 keeps the up axis of the identity.
        sCarMatrix.m[2][0] = f.x, sCarMatrix.m[2][1] = f.y, sCarMatrix.m[2][2] = f.z;
        sCarMatrix.m[0][0] = f.z, sCarMatrix.m[0][2] = -f.x;
        PlaceCar(p.x, p.y, p.z);
        // Units per tick: one fifth of a node each tick.
        if (mDriven) sCarBody.velocity = {p.x - mLast.x, p.y - mLast.y, p.z - mLast.z, 0.0f};
        mLast = p;
        mDriven = true;
    }
    // The car's last point, from which Drive works out its velocity. mDriven is false until there
    // is one, since otherwise the first call would take the distance from the origin as the speed.
    QKVector mLast{};
    bool mDriven = false;
    // The same lap serves two tests: one passes null and checks numbers, the other passes a
    // function that draws and checks a picture.
    void LapInTV(const std::function<void()> &dump);
    void PathZero(const std::function<void(const float *pose)> &dump);
    // The car's point on the screen through the camera's draw; false behind
    // the eye.
    bool Projected(float *x, float *y)
    {
        // Drawing sets the engine camera, which the two calls below use, so it has to come first.
        CameraDraw(camera, record->world->clock.current);
        const QKVector car = {sCarMatrix.m[3][0], sCarMatrix.m[3][1] + 4000.0f, sCarMatrix.m[3][2], 1.0f};
        QKVector v;
        QKCameraToView(&car, &v);
        // A point at or behind the eye has no place on the screen, so it is turned away before the
        // projection divides by its depth.
        if (v.z <= 0.0f) return false;
        QKCameraProject(&v);
        *x = v.x, *y = v.y;
        return true;
    }
};

// The car lapping the oval in TV mode: each cut puts the eye at its camera
// (or its path's start), a fixed-look camera keeps its look point, a
// following one the car in its picture; the cameras come in the golden
// order. `dump` runs at each cut and every 8th node.
void CameraShotsOnTheOval::LapInTV(const std::function<void()> &dump)
{
    ASSERT_EQ(TVCameraCount(), 8u);
    // The car has to be on the track before TV mode chooses its first camera.
    Drive(0, 0.0f);
    CameraSetMode(CAMERA_MODE_TV);
    std::vector<std::pair<int32_t, int32_t>> cuts;
    // Neither a camera index nor the -1 of no camera, so the first tick counts as a cut and the
    // list starts with {0, 0}.
    int32_t current = -2;
    uint32_t paths = 0;
    for (int32_t n = 0; n < 256; n++) {
        // Five ticks per node, each a fifth of the way, so the 256 nodes take 1280 ticks, or 25.6
        // s.
        for (int k = 0; k < 5; k++) {
            Drive(n, 0.2f * float(k));
            Run(1);
            if (record->tvCamera != current) {
                SCOPED_TRACE(n);
                current = record->tvCamera;
                cuts.push_back({n, current});
                const TVCamera *tv = TVCameraGet(current);
                ASSERT_NE(tv, nullptr);
                // The eye at the camera, or at the start of the camera's path.
                QKVector eye = V(tv->position[0], tv->position[1], tv->position[2]);
                // A camera that travels starts its path at the cut, so its eye is the path's pose
                // at time 0 and not its own position.
                if (const void *path = CameraPathGet(tv->path)) {
                    float v[8];
                    BezierEvaluate(path, 0, v);
                    eye = V(v[0], v[1], v[2]);
                    paths++;
                }
                ExpectPoint(record->eye, eye);
                if (dump) dump();
            } else if (dump && k == 0 && n % 8 == 4) {
                // Between cuts one picture is taken at nodes 4, 12, 20 and so on, 32 in all. The
                // cuts fall on multiples of 16, so the two kinds never share a node.
                SCOPED_TRACE(n);
                dump();
            }
        }
        SCOPED_TRACE(n);
        const TVCamera *tv = TVCameraGet(current);
        if (tv->flags & 0x1) {
            ExpectPoint(record->look, V(tv->position[0] + tv->look[0], tv->position[1] + tv->look[1],
                                        tv->position[2] + tv->look[2]));
        } else {
            // A following camera keeps the car in its picture.
            float x, y;
            ASSERT_TRUE(Projected(&x, &y));
            EXPECT_TRUE(x >= 0.0f && x < 640.0f && y >= 0.0f && y < 480.0f) << x << " " << y;
        }
    }
    // Camera 0 covers nodes 240 to 255 and 0 to 15, across the start line, and so comes first and
    // last; each other camera has 32 nodes.
    const std::vector<std::pair<int32_t, int32_t>> golden = {
        {0, 0}, {16, 1}, {48, 2}, {80, 3}, {112, 4}, {144, 5}, {176, 6}, {208, 7}, {240, 0},
    };
    EXPECT_EQ(cuts, golden);
    // Without this the branch for travelling cameras could go unused and the lap would still pass.
    EXPECT_GT(paths, 0u) << "a camera of the oval travels along a path";
}

TEST_F(CameraShotsOnTheOval, ALappingCarInTVModeCutsBetweenTheCamerasInTheirOrder) { LapInTV(nullptr); }

// Camera path 0 played at its start, middle and end: the camera's matrix
// and look point are the path's evaluated pose; `dump` sees each pose.
void CameraShotsOnTheOval::PathZero(const std::function<void(const float *pose)> &dump)
{
    ASSERT_GE(CameraPathCount(), 1u);
    gCameraRequestedPath = 0;
    CameraSetMode(CAMERA_MODE_PATH);
    const void *path = CameraTrackPath(0);
    const uint32_t total = BezierHeader(path).total;
    // Fixes the length, so the times tried below are 0, 4500 and 9000 ms.
    ASSERT_EQ(total, 9000u);
    const uint32_t start = record->shotStartTime;
    for (uint32_t t : {0u, total / 2, total}) {
        SCOPED_TRACE(t);
        // The clock is set by hand and no tick is run, so the pose belongs to exactly this time;
        // the drawing in dump reads the same clock.
        record->world->clock.current = start + t;
        float v[8];
        BezierEvaluate(path, int32_t(t), v);
        QKVector look;
        QKMatrix m;
        CameraBuildMatrix(camera, record, start + t, &look, &m);
        // Row 3 of the matrix is the eye's position.
        ExpectPoint(V(m.m[3][0], m.m[3][1], m.m[3][2]), V(v[0], v[1], v[2]));
        ExpectPoint(look, V(v[3], v[4], v[5]));
        EXPECT_EQ(record->pathPlaying, 1u);
        if (dump) dump(v);
    }
    QKVector look;
    QKMatrix m;
    // One tick past the end is enough to stop the path.
    CameraBuildMatrix(camera, record, start + total + 20, &look, &m);
    EXPECT_EQ(record->pathPlaying, 0u) << "run out";
}

TEST_F(CameraShotsOnTheOval, CameraPathZeroShowsItsPoseAtStartMiddleAndEnd) { PathZero(nullptr); }

// The locked shot of a car on no track node is built as without a target:
// its keys straddle the car's point along its velocity. On a node the keys
// follow the track's centre line instead.
TEST_F(CameraShotsOnTheOval, ACarOnNoTrackNodeIsShotAsWithoutATarget)
{
    const QKVector p = V(1000.0f, 2000.0f, 3000.0f), v = QKVector{10.0f, 0.0f, -20.0f, 0.0f};
    // Looks the spline up again on each call, because every build may replace it.
    auto key = [this](int32_t k) {
        float f[3];
        BezierGetKey(QKMemoryGetPointer(record->lockedSpline), k, f, nullptr, nullptr, nullptr);
        return V(f[0], f[1], f[2]);
    };
    const TrackPosition none = {-1, 0, 0.0f, 0};
    CarStubSetTrackPosition(car->handle, &none);
    CameraLockedPathBuild(record, car->handle, &p, &v, 10000, 25);
    // 25 ticks of (10, 0, -20) are (250, 0, -500), taken off the point for the first key and added
    // for the last.
    ExpectPoint(key(0), V(750.0f, 2000.0f, 3500.0f));
    ExpectPoint(key(1), p);
    ExpectPoint(key(2), V(1250.0f, 2000.0f, 2500.0f));
    ExpectPoint(record->lockedAhead, V(1250.0f, 2000.0f, 2500.0f));

    // The first Drive only records a point; the second, a fifth of a node on, gives the car a
    // velocity.
    Drive(10, 0.5f);
    Drive(10, 0.7f);
    // Set by hand because no tick runs here to sample the car.
    record->targetVelocity = sCarBody.velocity;
    const QKVector on = V(sCarMatrix.m[3][0], sCarMatrix.m[3][1], sCarMatrix.m[3][2]);
    CameraLockedPathBuild(record, car->handle, &on, &v, 10000, 25);
    const QKVector k0 = key(0);
    // (on.x - 250, on.z + 500) is where the first key would lie if the velocity v still decided
    // it; the key has to be clearly elsewhere.
    EXPECT_GT(std::fabs(k0.x - (on.x - 250.0f)) + std::fabs(k0.z - (on.z + 500.0f)), 100.0f)
        << "on a node the keys are the line's, not the velocity's";
}

// ---- the same on the GL device: the car (a box) drawn where the camera
// looks, over the sky.

const uint32_t kSky = 0xff3060c0u, kBody = 0xffe02020u;

void CarBoxDraw(QKGameObject *, uint32_t)
{
    IDirect3DDevice8 *d = gQKDevice;
    PlainColourStates(d, D3DCMP_LESSEQUAL, TRUE);
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    QKMatrix identity;
    // DrawTestCarBox is given the car's matrix, so the world matrix must not move the box a second
    // time.
    QKMatrixIdentity(&identity);
    QK3DSetWorldMatrix(&identity);
    DrawTestCarBox(d, sCarMatrix, kBody);
}

// The draw function is the one callback set, so the object does nothing except draw the box in the
// first pass.
QKGameObjectClass sCarBoxClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, nullptr, CarBoxDraw, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 40, "TestCarBox", 0};

class CameraShotsOnTheOvalGL : public CameraShotsOnTheOval {
protected:
    // The base SetUp starts the engine on the backend named here, so the pictures can be read
    // back.
    D3D8Backend Backend() const override { return D3D8_BACKEND_GL; }
    void SetUp() override
    {
        CameraShotsOnTheOval::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        QKGameObjectClassRegister(&sCarBoxClass);
        QKGameObjectCreate(&sCarBoxClass, 0);
    }
    void TearDown() override
    {
        if (up && gQKDevice) {
            // The object goes before its class, and both before the base takes the engine down.
            QKGameObjectDestroyClass(&sCarBoxClass);
            QKGameObjectClassUnregister(&sCarBoxClass);
            QK3DSetClipRange(0.0f, 0.0f);
        }
        CameraShotsOnTheOval::TearDown();
    }
    // The frame at the camera's last tick: the car's middle, 4000 up, shows
    // its body wherever it projects into the picture, which a following
    // camera always keeps it in.
    void DumpShowsTheCar()
    {
        const std::vector<uint32_t> pixels = DrawCameraFrame(camera, record->world->clock.current, kSky);
        ASSERT_EQ(pixels.size(), 640u * 480u);
        // Counted after the size check, so a frame that could not be read does not count.
        dumps++;
        const QKVector middle = {sCarMatrix.m[3][0], sCarMatrix.m[3][1] + 4000.0f, sCarMatrix.m[3][2], 1.0f};
        const uint32_t p = PixelAt(pixels, middle);
        const TVCamera *tv = TVCameraGet(record->tvCamera);
        // A zero pixel stands for a point outside the picture. That is accepted from a fixed-look
        // camera alone; from a following camera it goes on to fail the check.
        if (p || !(tv && (tv->flags & 0x1))) {
            EXPECT_EQ(p, kBody) << "the car at its projected point";
            shown++;
        }
    }
    uint32_t dumps = 0, shown = 0;
};

// Dumped on the GL device at every cut and every 8th node of the lap: the
// car at its projected point in each.
TEST_F(CameraShotsOnTheOvalGL, TheLappingCarShowsAtItsProjectedPointInEveryTVDump)
{
    LapInTV([this] { DumpShowsTheCar(); });
    // Nine cuts and at least 25 of the 32 pictures between them.
    EXPECT_GE(dumps, 9u + 25u);
    EXPECT_GE(shown, dumps / 2) << "most dumps show the car";
}

// The path's pose on the GL device: a box standing at the evaluated look
// point fills the middle of the picture.
TEST_F(CameraShotsOnTheOvalGL, CameraPathZeroLooksAtItsEvaluatedLookPoint)
{
    PathZero([this](const float *pose) {
        QKMatrixIdentity(&sCarMatrix);
        // The box's middle is 4000 above the car's position, so the car goes 4000 below the look
        // point to put the middle on it.
        PlaceCar(pose[3], pose[4] - 4000.0f, pose[5]);
        const std::vector<uint32_t> pixels = DrawCameraFrame(camera, record->world->clock.current, kSky);
        ASSERT_EQ(pixels.size(), 640u * 480u);
        // Row 240, column 320 is the centre of a 640 x 480 picture. The alpha bits are forced on
        // so that only the colour is compared.
        EXPECT_EQ(pixels[240 * 640 + 320] | 0xff000000u, kBody) << "the look point at the picture's centre";
        const QKVector look = {pose[3], pose[4], pose[5], 1.0f};
        EXPECT_EQ(PixelAt(pixels, look), kBody);
    });
}

}  // namespace
