// The podium on the GL device: the sequence's shot looks at its look point
// as it moves, and once it has come to rest the set and the car on display
// show where the camera projects them (the picture there changes when only
// the podium's sky is drawn).
#include "tests/game/WholeGame.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKFrame.h"
#include "game/cars/CarModelInstance.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Podium.h"
#include "game/shell/MainLoop.h"
#include "game/track/Sky.h"
#include "game/view/Camera.h"
#include "game/view/CameraShot.h"
#include "game/view/Views.h"
#include "platform/crt/crt_rand.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/PixelDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

bool At(int32_t session) { return gCurrentSession == session; }

// Where the main view's camera, drawn again at its world's time, puts a
// world point on the screen; false behind the eye or off the screen.
bool Projected(float x, float y, float z, int *sx, int *sy)
{
    QKGameObject *camera = ViewCameraObject(gMainView);
    const CameraRecord *record = CameraGetRecord(camera);
    if (!record) return false;
    CameraDraw(camera, record->world->clock.current);
    const QKVector p = {x, y, z, 1.0f};
    QKVector v;
    const QKMatrix *objectToView = gQKObjectToView;
    gQKObjectToView = QKFrameGetChain(gQKRootFrame);  // a world point
    QKCameraToView(&p, &v);
    gQKObjectToView = objectToView;
    if (v.z <= 0.0f) return false;
    QKCameraProject(&v);
    *sx = int(std::floor(v.x)), *sy = int(std::floor(v.y));
    return *sx >= 0 && *sy >= 0 && *sx < kW && *sy < kH;
}

// The shot's time on the camera's clock; -1 without a shot.
int32_t ShotTime()
{
    const CameraShot *shot = CameraGetCustomShot();
    const CameraRecord *record = CameraGetRecord(ViewCameraObject(gMainView));
    if (!shot || !record || record->mode != CAMERA_MODE_SEQUENCER) return -1;
    return int32_t(record->world->clock.current - shot->startTime);
}

class PodiumSceneGL : public WholeGame {
protected:
    static inline void (*sPodiumDraw)(QKGameObject *, uint32_t) = nullptr;
    static inline uint32_t sSkyFrames = 0;
};

TEST_F(PodiumSceneGL, TheShotLooksAtItsPointAndTheSetAndTheCarShowWhereTheyProject)
{
    drift = 16;
    sPodiumDraw = gPodiumClass.draw;
    std::vector<uint32_t> whole, skyOnly;
    struct Point {
        const char *what;
        float x, y, z;
        int sx = -1, sy = -1;
        bool on = false;
    };
    // The look point of the podium shots, the middle of the winner's block
    // and the car at "carpos", a little above the ground.
    Point look = {"the look point", 0.0f, 12000.0f, 0.0f};
    Point points[2] = {{"the block", 0.0f, 5000.0f, 0.0f}, {"the car", 0.0f, 3000.0f, -40000.0f}};
    Play(
        {
            {"the front end", [] { return At(SESSION_FRONTEND) && gMenuPageId >= 0; },
             [] {
                 FrontEndClosePage();
                 CrtSrand(7);
                 gPendingSessionRequest = 5;
             }},
            {"a second into the shot",
             [] { return At(SESSION_PODIUM) && PodiumDisplayCar() && PodiumSceneInstance() && ShotTime() >= 1000; },
             [&] { look.on = Projected(look.x, look.y, look.z, &look.sx, &look.sy); }},
            // The shot runs 6000 ms; from then on the camera stands.
            {"the shot at rest", [] { return ShotTime() >= 6400; },
             [&] {
                 UINT w = 0, h = 0;
                 whole = D3D8ReadBackBuffer(gQKDevice, &w, &h);
                 DumpPixelsIfAsked(whole, w, h, "podium_at_rest");
                 for (Point &p : points) p.on = Projected(p.x, p.y, p.z, &p.sx, &p.sy);
                 sSkyFrames = 0;
                 gPodiumClass.draw = [](QKGameObject *, uint32_t) {
                     if (gQKDrawPass != 0) return;
                     MainSetClipPreset(0);
                     SkyDraw();
                     SkyApplyFog();
                     sSkyFrames++;
                 };
             }},
            {"a frame of the sky alone", [] { return sSkyFrames >= 2; },
             [&] {
                 UINT w = 0, h = 0;
                 skyOnly = D3D8ReadBackBuffer(gQKDevice, &w, &h);
                 gPodiumClass.draw = sPodiumDraw;
             }},
        },
        D3D8_BACKEND_GL);
    gPodiumClass.draw = sPodiumDraw;
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(whole.size(), size_t(kW * kH));
    ASSERT_EQ(skyOnly.size(), size_t(kW * kH));
    ASSERT_TRUE(look.on);
    EXPECT_NEAR(look.sx, 320, 2) << "the moving shot looks at its point";
    EXPECT_NEAR(look.sy, 240, 2);
    auto differ = [&](int cx, int cy) {
        uint32_t n = 0;
        for (int y = cy - 4; y <= cy + 4; y++)
            for (int x = cx - 4; x <= cx + 4; x++)
                if (x >= 0 && y >= 0 && x < kW && y < kH)
                    n += (whole[size_t(y) * kW + size_t(x)] & 0xffffffu) != (skyOnly[size_t(y) * kW + size_t(x)] & 0xffffffu);
        return n;
    };
    for (const Point &p : points) {
        SCOPED_TRACE(p.what);
        ASSERT_TRUE(p.on);
        EXPECT_GE(differ(p.sx, p.sy), 60u) << "drawn at " << p.sx << ", " << p.sy;
    }
    EXPECT_EQ(differ(8, 8), 0u) << "the sky in a corner is the same in both frames";
    // The block's face towards the camera in its own colour, not black: the
    // face's shade 0xd0 times the podium's texture (0x6c, 0x64, 0x54),
    // doubled as prelit meshes draw. The season set's first texture, the
    // portraits' strip, starts with a black frame.
    const uint32_t block = whole[size_t(points[0].sy) * kW + size_t(points[0].sx)];
    EXPECT_TRUE(D3D8ArgbNear(block | 0xff000000u, 0xffb0a389u, 12)) << std::hex << "the block drawn at " << block;
}

}  // namespace
