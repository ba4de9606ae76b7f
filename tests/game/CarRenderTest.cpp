// The car renderer on the demo road: the shadow's ground plane, fade and
// sprites, the detail budget and the shadow sprites' texture coordinates.
#include "game/cars/CarRender.h"

#include "engine/QKCollide.h"
#include "game/cars/DriverFigure.h"
#include "game/frontend/FrontEnd.h"
#include "game/view/Camera.h"
#include "tests/game/CarTexasWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A shadow quad as the car renderer handed it to the quad decal.
struct ShadowQuad {
    QKVector corners[4];
    DecalUvRecord uv;
    uint8_t alpha;
};
// File-level because the hook is a plain function pointer with no context argument. Shadow()
// clears it before each draw, so it holds the quads of one draw at a time.
std::vector<ShadowQuad> sQuads;
// Stands in for the real emitter behind gCarShadowEmitQuad. The corners and coordinates arrive as
// pointers, so they are copied into the quad and stay valid after the draw returns.
void RecordQuad(QKGameObject *, const QKVector corners[4], const float uv[8], uint8_t alpha)
{
    ShadowQuad q{};
    std::copy(corners, corners + 4, q.corners);
    std::copy(uv, uv + 8, q.uv.uv);
    q.alpha = alpha;
    sQuads.push_back(q);
}

class CarRenderTest : public CarTexasWorld {
protected:
    // Gives a car that has had 50 ticks without input to come to rest on the road, or null when
    // the grid gives none. Callers must check for null before they touch its wheels.
    CarRecord *Settled()
    {
        CarRecord *car = Grid(0, CONTROLLER_AI, 0);
        if (!car) return nullptr;
        for (int i = 0; i < 50; i++) Tick({});
        return car;
    }
    // The shadow's quads; none when it casts none.
    static std::vector<ShadowQuad> Shadow(CarRecord *car)
    {
        sQuads.clear();
        auto *saved = gCarShadowEmitQuad;
        // The hook is swapped only around this one draw and then put back, so draws elsewhere
        // still reach the real emitter. The quads are returned as a copy, which a later call
        // cannot change.
        gCarShadowEmitQuad = RecordQuad;
        CarShadowDraw(car);
        gCarShadowEmitQuad = saved;
        return sQuads;
    }
    // Bit 0x40 of a wheel's flags marks it as on the ground. The bit is cleared on all four wheels
    // first, so the list gives the complete set; the other flag bits stay as they were. An empty
    // list puts the car in the air.
    static void SetGround(CarRecord *car, std::initializer_list<uint32_t> wheels)
    {
        for (uint32_t w = 0; w < 4; w++) car->wheelFlags[w] &= uint8_t(~0x40u);
        for (uint32_t w : wheels) car->wheelFlags[w] |= 0x40u;
    }
    // The road straight under the car's frame, by a sweep of its own.
    static float RoadBelow(CarRecord *car)
    {
        const float *t = QKFrameGetWorld(car->frame)->m[3];
        // The sweep runs from 200000 units above the frame to 200000 below it. At 10000 units to
        // the metre that is 20 m each way, so it still crosses the road when the car stands a
        // little above or below it.
        const QKIVector a = {int32_t(t[0]), int32_t(t[1]) + 200000, int32_t(t[2]), 0};
        const QKIVector b = {a.x, a.y - 400000, a.z, 0};
        const uint32_t *list = gQKCollidePresetList;
        // The preset list is set aside for this one sweep and put back straight after, so whoever
        // set it finds it unchanged.
        gQKCollidePresetList = nullptr;
        const bool hit = QKCollideSweepBox(&a, &b, &gQKCollideHit) != nullptr;
        gQKCollidePresetList = list;
        // A fatal assertion needs a function that returns void, so a miss is recorded here as a
        // failure and the test carries on.
        EXPECT_TRUE(hit) << "the road is under the car";
        CollisionHitInfo info;
        QKCollideGetHit(QKHIT_POINT, &info);
        return info.point.y;
    }
    static void Lift(CarRecord *car, float y)
    {
        // Row 3 of the matrix is the position and its element 1 the height. The frame must be
        // invalidated after a direct write to its local matrix, or readers of the world matrix
        // could get the old height.
        car->frame->local.m[3][1] = y;
        QKFrameInvalidate(car->frame);
    }
};

}  // namespace

TEST_F(CarRenderTest, TheShadowSpritesAreTheTextureRectanglesFlippedWhereMarked)
{
    // Sprite 1 {30, 70, 30, 58}: left 30, top 70, right 59, bottom 127, in
    // texels of whatever size the texture has here.
    const DecalUvRecord &one = gCarShadowUvs[1];
    // Coordinates are taken at texel centres, so the left edge 30 gives 30.5 texels and the top 70
    // gives 70.5. Dividing the stored values by these yields the size of one texel in u and v, and
    // the test need not know the texture's size.
    const float su = one.uv[0] / 30.5f, sv = one.uv[5] / 70.5f;
    ASSERT_GT(su, 0.0f);
    ASSERT_GT(sv, 0.0f);
    const float u0 = 30.5f * su, u1 = 59.5f * su, v0 = 70.5f * sv, v1 = 127.5f * sv;
    // The corners run bottom left, bottom right, top right, top left. Right is 30 + 30 - 1 = 59
    // and bottom 70 + 58 - 1 = 127, since the last two numbers of a sprite are its width and
    // height.
    const float expected1[8] = {u0, v1, u1, v1, u1, v0, u0, v0};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(one.uv[i], expected1[i]) << i;
    // Sprite 0 {24, 44, 46, 26} is flipped: top 69, bottom 44.
    const DecalUvRecord &zero = gCarShadowUvs[0];
    const float a0 = 24.5f * su, a1 = 69.5f * su, t = 69.5f * sv, b = 44.5f * sv;
    // In sprite 1 corners 0 and 1 share a v; here they share a u, the right edge 24 + 46 - 1 = 69,
    // and corners 2 and 3 share the left edge 24. The sprite lies a quarter turn round on the
    // quad.
    const float expected0[8] = {a1, t, a1, b, a0, b, a0, t};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(zero.uv[i], expected0[i]) << i;
    DecalUvRecord before[10];
    std::copy(gCarShadowUvs, gCarShadowUvs + 10, before);
    // An init that scaled the table in place would shrink the coordinates again on a second call.
    // The comparison is exact, so even a rounding difference in one of the 80 values fails.
    CarRenderClassInit();
    for (int s = 0; s < 10; s++)
        for (int i = 0; i < 8; i++) EXPECT_EQ(gCarShadowUvs[s].uv[i], before[s].uv[i]) << "a second init changes nothing";
}

TEST_F(CarRenderTest, TheShadowFindsItsGroundPlaneByTheWheelsOnTheGround)
{
    CarRecord *car = Settled();
    ASSERT_NE(car, nullptr);
    for (uint32_t w = 0; w < 4; w++) ASSERT_NE(car->wheelFlags[w] & 0x40u, 0u) << "settled on four wheels";
    {
        SCOPED_TRACE("four wheels down: one undamaged race-entrant sprite, full strength");
        const auto q = Shadow(car);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].alpha, 254);
        for (int i = 0; i < 8; i++) EXPECT_EQ(q[0].uv.uv[i], gCarShadowUvs[1].uv[i]);
    }
    {
        SCOPED_TRACE("a diagonal pair: the plane of their average normal through their average corner");
        SetGround(car, {1, 2});
        // Both normals point straight up, so their average does too and the plane must come out
        // level whatever the slope of the road. The level is taken from the quad itself, so the
        // check is on flatness and not on absolute height.
        for (uint32_t w : {1u, 2u}) car->wheelNormal[w] = {0.0f, 1.0f, 0.0f, 0.0f};
        const auto q = Shadow(car);
        ASSERT_EQ(q.size(), 1u);
        // Wheel 1 owns corner 3, wheel 2 corner 1: a level plane at their mean height.
        const float level = 0.5f * (q[0].corners[3].y + q[0].corners[1].y);
        for (int c = 0; c < 4; c++) EXPECT_NEAR(q[0].corners[c].y, level, 0.5f) << c;
        EXPECT_EQ(q[0].alpha, 254);
    }
    // Measured once before the car is moved. The cases change only its height, so the same road
    // height serves them all.
    const float road = RoadBelow(car);
    // The y component of the car's own up axis: 1 when it stands level, less as it tilts. The
    // expected alpha is 254 times this, so a slight slope of the road under the car does not upset
    // the figures.
    const float up = std::fabs(QKFrameGetWorld(car->frame)->m[1][1]);
    const struct {
        const char *what;
        // A negative height leaves the car where it rests.
        float height;  // of the car above the road below it
        // The heights fit a straight fall from full strength at 1 m to nothing at 5 m: at 3 m the
        // factor is (5 - 3) / 4 = 0.5.
        int alpha;     // -1: no shadow
    } cases[] = {
        {"one axle down, at rest: the road below, full strength", -1.0f, int(std::lrint(254.0f * up))},
        {"1 m up: still full", 10000.0f, int(std::lrint(254.0f * up))},
        {"3 m up: half", 30000.0f, int(std::lrint(254.0f * up * 0.5f))},
        {"5 m up: none", 50000.0f, -1},
        {"6 m up: none", 60000.0f, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Wheels 0 and 1 share an axle, unlike the diagonal pair above, so they do not settle a
        // plane and the shadow falls back on the road below the car.
        SetGround(car, {0, 1});
        if (c.height >= 0.0f) Lift(car, road + c.height);
        const auto q = Shadow(car);
        if (c.alpha < 0) {
            EXPECT_TRUE(q.empty());
            continue;
        }
        ASSERT_EQ(q.size(), 1u);
        EXPECT_NEAR(q[0].alpha, c.alpha, 1);
    }
    {
        SCOPED_TRACE("on its side: the world y axis level, no shadow");
        SetGround(car, {});
        // Half a metre up is well inside the range of full strength, so only the tilt can take the
        // shadow away.
        Lift(car, road + 5000.0f);
        QKMatrix &m = car->frame->local;
        // The car's up axis becomes world x, so its y component is 0. The x axis becomes minus y
        // and z stays, which keeps the matrix a true rotation and not a mirror image.
        const float axes[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
        for (int r = 0; r < 3; r++)
            for (int a = 0; a < 3; a++) m.m[r][a] = axes[r][a];
        QKFrameInvalidate(car->frame);
        EXPECT_TRUE(Shadow(car).empty());
    }
}

TEST_F(CarRenderTest, TheBudgetCoarsensOtherCarsUntilItHoldsOrNothingIsLeft)
{
    CarRecord *cars[3] = {Grid(0, CONTROLLER_AI, 0), Grid(1, CONTROLLER_AI, 1), Grid(2, CONTROLLER_AI, 2)};
    for (CarRecord *c : cars) ASSERT_NE(c, nullptr);
    const CarModelRecord &m = cars[0]->carData->model;
    ASSERT_GT(m.lodCost[1], 0.0f);
    // Cost and level must agree on entry, so each cost is looked up from the level given. The
    // first car's model serves for all three.
    auto records = [&](int32_t level) {
        std::vector<CarRenderRecord> r;
        for (CarRecord *c : cars) r.push_back({nullptr, c, level, 0.0f, m.lodCost[size_t(level)], 1});
        return r;
    };
    auto sum = [](const std::vector<CarRenderRecord> &r) {
        float s = 0.0f;
        for (const CarRenderRecord &x : r) s += x.cost;
        return s;
    };
    {
        SCOPED_TRACE("a budget the field fits leaves every level");
        auto r = records(1);
        CarRenderApplyBudget(r.data(), 3, 0, 1e9f);
        for (const CarRenderRecord &x : r) EXPECT_EQ(x.level, 1);
    }
    {
        SCOPED_TRACE("a tight budget: the others coarsen, the viewed car keeps its level");
        auto r = records(1);
        // Three cars at level 1 cost 3 times lodCost[1]. The viewed car and one other would still
        // cost 2 times, over the 1.5 allowed, so both others have to coarsen.
        const float budget = m.lodCost[1] * 1.5f;
        CarRenderApplyBudget(r.data(), 3, 0, budget);
        EXPECT_EQ(r[0].level, 1);
        EXPECT_EQ(r[0].cost, m.lodCost[1]);
        EXPECT_GT(r[1].level, 1);
        EXPECT_GT(r[2].level, 1);
        // The loop may stop for two reasons: the total fits, or the other cars cost nothing and
        // there is no more to save.
        EXPECT_TRUE(sum(r) <= budget || (r[1].cost == 0.0f && r[2].cost == 0.0f));
    }
    {
        SCOPED_TRACE("the viewed car alone over the budget: the loop still ends");
        auto r = records(1);
        CarRenderApplyBudget(r.data(), 3, 0, m.lodCost[1] * 0.5f);
        EXPECT_EQ(r[0].level, 1);
        EXPECT_GT(sum(r), m.lodCost[1] * 0.5f);
    }
}

TEST_F(CarRenderTest, TheViewedCarIsLeftOutFromBehindTheWheelAndBehindTheCameraAndItsDriverIsNeverQueued)
{
    CarRecord *viewed = Grid(0, CONTROLLER_AI, 0), *other = Grid(1, CONTROLLER_AI, 1);
    ASSERT_TRUE(viewed && other);
    for (int i = 0; i < 5; i++) Tick({});
    gViewedDriver = 0;
    gGameOptions[16] = 1;
    // The camera 20 m behind and 5 m above the viewed car, looking along the lap.
    QKMatrix camera = *QKFrameGetWorld(viewed->frame);
    for (int a = 0; a < 3; a++) camera.m[3][a] += -200000.0f * camera.m[2][a] + 50000.0f * camera.m[1][a];
    QKFrameSetCameraMatrix(&camera);
    QKGameObject renderer{};
    // With due at time T the last step began at T - 20. The draws below use T - 10, so the
    // fraction is (T - 10 - (T - 20)) / 20 = 0.5.
    renderer.due = gQKCurrentTime;
    // Draws one frame in the given camera mode and returns the slots of the cars it recorded, in
    // record order. The camera matrix is left alone, so differences between modes come from the
    // mode itself.
    auto recorded = [&](uint32_t mode) {
        gCameraMode = uint16_t(mode);
        CarRenderDraw(&renderer, gQKCurrentTime - 10);
        const CarRenderRecord *r;
        std::vector<int32_t> cars;
        for (uint32_t i = 0, n = CarRenderRecorded(&r); i < n; i++) cars.push_back(r[i].car->index);
        return cars;
    };
    const std::vector<int32_t> chase = recorded(0);
    ASSERT_FALSE(chase.empty()) << "the cars ahead of the camera are drawn";
    EXPECT_NE(std::find(chase.begin(), chase.end(), 0), chase.end());
    for (uint32_t mode : {5u, 11u}) {
        const std::vector<int32_t> cars = recorded(mode);
        EXPECT_EQ(std::find(cars.begin(), cars.end(), 0), cars.end()) << "mode " << mode;
    }
    const std::vector<int32_t> cockpit = recorded(4);
    EXPECT_NE(std::find(cockpit.begin(), cockpit.end(), 0), cockpit.end()) << "drawn from its own cockpit";
    EXPECT_EQ(viewed->renderFraction, 0.5f) << "(render time - (due - 20)) / 20";
    {
        SCOPED_TRACE("loop volumes 0 and 2 may rise by 0.0625 a frame from what they were asked last");
        viewed->loopSoundVolume[0] = 0.5f;
        viewed->loopSoundVolume[2] = 0.25f;
        recorded(0);
        // 0.5 + 0.0625 = 0.5625 and 0.25 + 0.0625 = 0.3125. Cap 1 belongs to volume 2, not to
        // volume 1.
        EXPECT_EQ(viewed->loopSoundCap[0], 0.5625f);
        EXPECT_EQ(viewed->loopSoundCap[1], 0.3125f);
        viewed->loopSoundVolume[0] = viewed->loopSoundVolume[2] = 0.0f;
        recorded(0);
        // The cap starts from the volume last asked for and not from the previous cap, so it drops
        // to 0 + 0.0625 in one frame.
        EXPECT_EQ(viewed->loopSoundCap[0], 0.0625f);
        EXPECT_EQ(viewed->loopSoundCap[1], 0.0625f);
    }
    {
        SCOPED_TRACE("the detail budget off (high detail): every car keeps its level, however small the budget");
        auto levels = [&] {
            recorded(0);
            const CarRenderRecord *r;
            std::vector<int32_t> out;
            for (uint32_t i = 0, n = CarRenderRecorded(&r); i < n; i++) out.push_back(r[i].level);
            return out;
        };
        const float budget = gCarDetailBudget;
        gCarDetailBudgetOn = 0;
        const std::vector<int32_t> chosen = levels();
        gCarDetailBudget = 1.0f;
        EXPECT_EQ(levels(), chosen);
        gCarDetailBudgetOn = 1;
        const std::vector<int32_t> coarse = levels();
        gCarDetailBudgetOn = 0;
        EXPECT_EQ(chosen.size(), 2u);
        // The size check above does not stop the test, so the indexing needs its own guard against
        // a shorter list.
        if (chosen.size() == 2 && coarse.size() == 2) {
            EXPECT_EQ(coarse[0], chosen[0]) << "the viewed car keeps its level";
            EXPECT_GT(coarse[1], chosen[1]) << "on: the other car coarsens";
        }
        gCarDetailBudget = budget;
    }

    // Turned to face away: both cars lie behind the camera and nothing of
    // theirs is drawn or queued.
    for (int a = 0; a < 3; a++) camera.m[2][a] = -camera.m[2][a], camera.m[0][a] = -camera.m[0][a];
    // Negating the side and forward rows but not the up row is a half turn on the spot: the camera
    // keeps its position and the matrix is not mirrored.
    QKFrameSetCameraMatrix(&camera);
    EXPECT_TRUE(recorded(0).empty());
    int32_t queued[40];
    EXPECT_EQ(DriverFigureQueued(queued, 40), 0u);
    gGameOptions[16] = 0;
    gViewedDriver = -1;
    gCameraMode = 0;
}
