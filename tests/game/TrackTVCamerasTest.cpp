// TV cameras: the group selector, zones by depth, the look back along the
// centre line, and the camera order of a car driven round the demo oval.
#include "game/track/TrackData.h"
#include "game/track/TrackStubs.h"
#include "game/track/TrackTVCameras.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// One camera record. Bit g of groups makes the camera a member of group g, so 0x20 means group 5,
// and a camera may have no bits at all. The path is signed and is what TVCameraValue returns.
struct Cam {
    uint16_t groups;
    int32_t path;
    float x, y, z;
};
// A zone around a centre, naming by index the camera to use inside it. Several zones may hold the
// same point; the deepest one among the selected cameras wins.
struct Zone {
    float x, y, z, radius;
    uint32_t camera;
};

// Builds a section image: a 24-byte header with the two counts at 4 and 8 and the two offsets at
// 16 and 20, then 64 bytes per camera and 32 per zone. With one camera and one zone the zones
// begin at 24 + 64 = 88 and the image ends at 120.
std::vector<uint8_t> Section(const std::vector<Cam> &cams, const std::vector<Zone> &zones)
{
    std::vector<uint8_t> b(24 + 64 * cams.size() + 32 * zones.size(), 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto f32 = [&](size_t at, float v) { std::memcpy(&b[at], &v, 4); };
    u32(4, uint32_t(cams.size()));
    u32(8, uint32_t(zones.size()));
    u32(16, 24);
    u32(20, uint32_t(24 + 64 * cams.size()));
    for (size_t i = 0; i < cams.size(); i++) {
        const size_t at = 24 + 64 * i;
        f32(at, cams[i].x);
        f32(at + 4, cams[i].y);
        f32(at + 8, cams[i].z);
        f32(at + 12, 1.0f);
        u32(at + 56, uint32_t(cams[i].path));
        // Only two bytes are copied, the last two of the 64-byte record, so a camera can name
        // groups 0 to 15.
        std::memcpy(&b[at + 62], &cams[i].groups, 2);
    }
    for (size_t i = 0; i < zones.size(); i++) {
        const size_t at = 24 + 64 * cams.size() + 32 * i;
        f32(at, zones[i].x);
        f32(at + 4, zones[i].y);
        f32(at + 8, zones[i].z);
        f32(at + 16, zones[i].radius);
        u32(at + 20, zones[i].camera);
    }
    return b;
}

// A current camera whose placements the tests count: each placing asks for a
// re-initialisation, which the count takes back.
struct PlacedCamera {
    QKGameObject object{};
    CameraRecord record{};
    uint32_t placements = 0;
    QKVector last{};
    // The object's data holds a pointer to the record, not the record itself, so the pointer's
    // bytes are copied in. Both live in this struct, and the destructor clears gCameraCurrent
    // before they go.
    PlacedCamera()
    {
        CameraRecord *r = &record;
        std::memcpy(object.data, &r, sizeof r);
        gCameraCurrent = &object;
    }
    ~PlacedCamera() { gCameraCurrent = nullptr; }
    // Clearing the flag is what makes the next placing visible. Two placings without a Take
    // between them would count as one, so the tests call it after each choice that may place the
    // eye.
    void Take()
    {
        if (!(record.flags & CAMERA_REINIT)) return;
        record.flags &= ~uint32_t(CAMERA_REINIT);
        last = record.eye;
        placements++;
    }
};

class TVCameras : public testing::Test {
protected:
    // gTVCameras points into mSection, so the section is unloaded before the fixture and its
    // buffer are destroyed.
    void TearDown() override { TVCamerasSectionHandler(nullptr, 0); }
    void Install(const std::vector<uint8_t> &s)
    {
        // The handler keeps the pointer it is given, as the assertion below shows. The tests pass
        // temporaries, so the bytes are copied into a member that outlives the call.
        mSection = s;
        TVCamerasSectionHandler(mSection.data(), uint32_t(mSection.size()));
        ASSERT_EQ(gTVCameras, mSection.data());
    }
    // Chooses for a bare point with no object, and with a last argument of 0, which leaves the
    // current camera unplaced. The default current camera 7 does not exist in these sections, so a
    // result of 7 means that no zone was found. The selector goes in by pointer because the call
    // may replace it.
    int32_t Choose(int32_t selector, const QKVector &p, int32_t current = 7)
    {
        mSelector = selector;
        return TVCameraChoose(QK_NO_OBJECT, &p, current, &mSelector, 0);
    }
    std::vector<uint8_t> mSection;
    int32_t mSelector = -1;
};

TEST_F(TVCameras, TheSelectorPicksAllCamerasAGroupOrAPositionInTheGroupList)
{
    // Camera g belongs to group g (camera 3 to group 5); all zones hold the
    // origin, camera 1's deepest.
    Install(Section({{0x01, 10, 0, 0, 0}, {0x02, 11, 0, 0, 0}, {0x04, 12, 0, 0, 0}, {0x20, -2, 5, 6, 7}},
                    {{100, 0, 0, 1000, 0}, {0, 0, 0, 1000, 1}, {50, 0, 0, 1000, 2}, {300, 0, 0, 1000, 3}}));
    // The list holds the groups that have a camera, in rising order. Its position 3 is therefore
    // group 5, which is why a position and a group number must not be confused.
    ASSERT_EQ(gTVCameraGroupCount, 4u);
    EXPECT_EQ(std::vector<uint8_t>(gTVCameraGroups, gTVCameraGroups + 4), (std::vector<uint8_t>{0, 1, 2, 5}));
    const QKVector origin = {0, 0, 0, 1};
    struct Row {
        int32_t selector, camera;
    };
    // The zones have equal radii and lie 100, 0, 50 and 300 from the origin, so camera 1 wins
    // whenever all cameras are allowed. 0x40000003 has the low bits 3, meaning group 2 and camera
    // 2, while a plain 3 is position 3, meaning group 5 and camera 3.
    const Row rows[] = {
        {-1, 1},                                        // every camera
        {0x40000002, 1}, {0x40000001, 0}, {0x40000003, 2},  // bit 30: group (low bits - 1)
        {0x40000000, 1},                                // low bits 0: every camera
        {0, 0}, {2, 2}, {3, 3},                         // positions in the group list
        {6, 2},                                         // kept from a track with more groups: wraps
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Choose(row.selector, origin), row.camera) << std::hex << row.selector;
        // These selectors come back unchanged. The 6 is wrapped to 6 % 4 = 2 for the lookup only
        // and stays 6 in the variable.
        EXPECT_EQ(mSelector, row.selector);
    }
    // Another negative selector is replaced by a random position and kept.
    CrtSrand(4321);
    // -5 without its sign bit is 0x7ffffffb, to which a random number from 0 to 15 is added before
    // taking the remainder by the four groups. The sum is unsigned because it can pass the largest
    // int32_t. A random 1 would give 0x7ffffffc % 4 = 0.
    const int32_t expected = int32_t((0x7ffffffbu + uint32_t(CrtRand() & 15)) % 4u);
    CrtSrand(4321);
    const int32_t camera = Choose(-5, origin);
    EXPECT_EQ(mSelector, expected);
    // Each group here has one camera and the list is in camera order, so the position and the
    // camera number are the same value.
    EXPECT_EQ(camera, expected);
    // The selector is now a position from 0 to 3, so this call uses it as it stands and draws
    // nothing.
    EXPECT_EQ(TVCameraChoose(QK_NO_OBJECT, &origin, 7, &mSelector, 0), expected) << "the kept position";

    EXPECT_EQ(TVCameraGet(-1), nullptr);
    EXPECT_EQ(TVCameraGet(4), nullptr);
    EXPECT_EQ(TVCameraValue(-1), -1);
    EXPECT_EQ(TVCameraValue(4), -1);
    EXPECT_EQ(TVCameraValue(2), 12);
    // A stored negative path comes back as it is, so -2 here is data, whereas the -1 above stands
    // for a camera number out of range.
    EXPECT_EQ(TVCameraValue(3), -2);
    ASSERT_NE(TVCameraGet(3), nullptr);
    EXPECT_EQ(TVCameraGet(3)->position[2], 7.0f);

    // Cameras without groups: every selector uses every camera.
    Install(Section({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{100, 0, 0, 1000, 0}, {0, 0, 0, 1000, 1}}));
    EXPECT_EQ(gTVCameraGroupCount, 0u);
    EXPECT_EQ(Choose(0x40000002, origin), 1);
    EXPECT_EQ(Choose(-9, origin), 1);
    // With an empty group list there is no position to draw, so the negative selector is left
    // alone.
    EXPECT_EQ(mSelector, -9);
}

TEST_F(TVCameras, DepthDecidesAndTheBoundaryOrAnUnselectedGroupDoesNot)
{
    PlacedCamera camera;
    Install(Section({{0x01, 0, 1, 2, 3}, {0x02, 0, 4, 5, 6}}, {{0, 0, 0, 1000, 0}, {0, 0, 0, 10, 1}}));
    EXPECT_EQ(Choose(0x40000001, {1000, 0, 0, 1}), 7) << "on the boundary: depth 0";
    EXPECT_EQ(Choose(0x40000001, {999, 0, 0, 1}), 0);
    EXPECT_EQ(Choose(0x40000001, {0, 0, 0, 1}), 0) << "camera 1's zone centre, but group 1 is not selected";
    EXPECT_EQ(Choose(0x40000002, {0, 0, 0, 1}), 1);
    EXPECT_EQ(Choose(-1, {0, 0, 0, 1}), 0) << "equal depths: the first zone";
    EXPECT_EQ(Choose(-1, {5000, 0, 0, 1}, 3), 3) << "no zone: the current camera";

    // Applying places the eye at a new camera only.
    mSelector = -1;
    // The point is inside both zones and camera 0 is chosen, but it is also passed as the current
    // camera, so the eye must not be placed again.
    const QKVector p = {0, 0, 5, 1};
    EXPECT_EQ(TVCameraChoose(QK_NO_OBJECT, &p, 0, &mSelector, 1), 0);
    camera.Take();
    EXPECT_EQ(camera.placements, 0u) << "already the current camera";
    // At x = 500 only the zone of radius 1000 holds the point. The current camera is given as 1,
    // so choosing 0 is a change and moves the eye to 1, 2, 3.
    const QKVector q = {500, 0, 0, 1};
    EXPECT_EQ(TVCameraChoose(QK_NO_OBJECT, &q, 1, &mSelector, 1), 0);
    camera.Take();
    ASSERT_EQ(camera.placements, 1u);
    EXPECT_EQ(camera.last.x, 1.0f);
    EXPECT_EQ(camera.last.z, 3.0f);
}

TEST(TVCamerasCheck, BadSectionsAreRefusedNamingTheField)
{
    char why[160];
    struct Row {
        std::vector<uint8_t> section;
        const char *why;
    };
    // Only the count is raised; the image still holds one zone. Forty zones from offset 88 would
    // need 88 + 40 * 32 = 1368 bytes, and there are 120.
    std::vector<uint8_t> past = Section({{1, 0, 0, 0, 0}}, {{0, 0, 0, 10, 0}});
    const uint32_t hugeCount = 40;
    std::memcpy(&past[8], &hugeCount, 4);
    // Indexes count from zero, so with one camera the number 1 is already out of range. A radius
    // must be greater than zero.
    const Row rows[] = {
        {Section({{1, 0, 0, 0, 0}}, {{0, 0, 0, 10, 1}}), "zone 0 names camera 1 of 1"},
        {Section({{1, 0, 0, 0, 0}}, {{0, 0, 0, 10, 0}, {0, 0, 0, 0, 0}}), "zone 1 has the radius 0"},
        {Section({{1, 0, 0, 0, 0}}, {{0, 0, 0, -3, 0}}), "zone 0 has the radius -3"},
        {past, "the 40 zones at offset 88 do not fit in its 120 bytes"},
    };
    for (const Row &row : rows) {
        EXPECT_FALSE(TVCamerasSectionCheck(row.section.data(), uint32_t(row.section.size()), why, sizeof why));
        EXPECT_STREQ(why, row.why);
    }
}

class TVCamerasOnTheOval : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        // The capture is in place during the load, so a fatal message raised there fails the
        // set-up with its text.
        FatalCapture capture(FatalCapture::Ignore);
        TrackDataLoad(DemoOvalGet().folder, DemoOvalGet().variant);
        ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
    }
    void TearDown() override
    {
        CarStubClear();
        TrackDataUnload();
        GameDataRoot::TearDown();
    }
    // The point passed is 1e9 away, outside the zones, so a camera can only be found from the
    // car's place on the track. The selector is a copy, so a replaced value is lost to the caller.
    static int32_t ChooseForCar(const TrackPosition &at, int32_t current, int32_t selector = -1)
    {
        CarStubSetTrackPosition(1, &at);
        const QKVector far = {1e9f, 0, 0, 1};
        return TVCameraChoose(1, &far, current, &selector, 1);
    }
};

TEST_F(TVCamerasOnTheOval, ACarOutsideEveryZoneLooksBackAtMostFiftyOneProbes)
{
    // The probes go back from the car in steps of 100000: the first is at 0 and the 51st at 50 *
    // 100000 = 5000000. A zone at 5100000 would need a 52nd. The zone radius of 30000 is less than
    // a third of a step.
    const TrackPosition car = {130, 0, 0.25f, 0};
    QKVector back50, back51, here;
    TrackAILinePointAt(&car, 6, -5000000.0f, &back50);
    TrackAILinePointAt(&car, 6, -5100000.0f, &back51);
    TrackAILinePointAt(&car, 6, 0.0f, &here);
    // Camera 0's zone 5000000 back, camera 1's 5100000 back.
    std::vector<uint8_t> s = Section({{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}},
                                     {{back51.x, back51.y, back51.z, 30000, 1}, {back50.x, back50.y, back50.z, 30000, 0},
                                      {here.x, here.y, here.z, 30000, 2}});
    TVCamerasSectionHandler(s.data(), uint32_t(s.size()));
    // Selector 0 is the first group, which holds cameras 0 and 1. Camera 2 is left out, so its
    // zone at the car itself does not end the search, and camera 1's zone lies one step too far
    // although it is listed first.
    EXPECT_EQ(ChooseForCar(car, 5, 0), 0) << "the 51st probe, 5000000 back";
    std::vector<uint8_t> only51 = Section({{1, 0, 0, 0, 0}}, {{back51.x, back51.y, back51.z, 30000, 0}});
    TVCamerasSectionHandler(only51.data(), uint32_t(only51.size()));
    EXPECT_EQ(ChooseForCar(car, 5), 5) << "5100000 back is beyond the probes";
    // A car on no node probes only the point it is given.
    TVCamerasSectionHandler(s.data(), uint32_t(s.size()));
    CarStubSetTrackPosition(1, &car);
    int32_t selector = -1;
    EXPECT_EQ(TVCameraChoose(1, &here, 5, &selector, 0), 2);
    const TrackPosition lost = {-1, 0, 0.0f, 0};
    CarStubSetTrackPosition(1, &lost);
    EXPECT_EQ(TVCameraChoose(1, &back50, 5, &selector, 0), 0);
    // The installed section is a local vector, so it is unloaded before the vector goes out of
    // scope.
    TVCamerasSectionHandler(nullptr, 0);
}

TEST_F(TVCamerasOnTheOval, ACarDrivenRoundTheLapSeesTheCamerasInOrder)
{
    ASSERT_EQ(TVCameraCount(), 8u);
    PlacedCamera placed;
    std::vector<std::pair<int32_t, int32_t>> cuts;  // {node, camera}
    // Starting from -1 makes the first choice a change too, so the opening camera counts both as a
    // cut and as a placing.
    int32_t camera = -1;
    for (int32_t n = 0; n < 256; n++) {
        // The last choice is passed back as the current camera, so the eye is placed only when the
        // camera changes. That is why placements and cuts must agree at the end.
        const int32_t next = ChooseForCar({n, 0, 0.5f, 0}, camera);
        placed.Take();
        if (next != camera) cuts.push_back({n, next});
        camera = next;
    }
    // After the start, camera k takes over at node 32 * k - 16, for example camera 3 at node 80.
    // Node 240 would be camera 8 and is camera 0 again, as the lap closes.
    const std::vector<std::pair<int32_t, int32_t>> golden = {
        {0, 0}, {16, 1}, {48, 2}, {80, 3}, {112, 4}, {144, 5}, {176, 6}, {208, 7}, {240, 0},
    };
    EXPECT_EQ(cuts, golden);
    EXPECT_EQ(placed.placements, golden.size());
}

}  // namespace
