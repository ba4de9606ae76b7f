// The podium on the GL device: the sequence's shot looks at its look point
// as it moves, and once it has come to rest the set and the car on display
// show where the camera projects them (the picture there changes when only
// the podium's sky is drawn), the car's top in its livery's colours, lit.
// Reached through a won race, the podium shows the same, and the bottle in
// the driver's hand.
#include "tests/game/PodiumGame.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKFrame.h"
#include "game/cars/CarModelInstance.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Podium.h"
#include "game/shell/GameControl.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/track/Sky.h"
#include "game/view/Camera.h"
#include "game/view/CameraShot.h"
#include "game/view/Views.h"
#include "platform/crt/crt_rand.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/PixelDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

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

// A point of the scene and where the camera puts it once the shot rests.
struct Point {
    const char *what;
    float x, y, z;
    int sx = -1, sy = -1;
    bool on = false;
};

class PodiumSceneGL : public PodiumGame {
protected:
    static inline void (*sPodiumDraw)(QKGameObject *, uint32_t) = nullptr;
    static inline uint32_t sSkyFrames = 0;

    // The look point of the podium shots, the middle of the winner's block
    // and the top of the car's body at "carpos".
    Point look = {"the look point", 0.0f, 12000.0f, 0.0f};
    Point points[2] = {{"the block", 0.0f, 5000.0f, 0.0f}, {"the car", 0.0f, 7400.0f, -40000.0f}};
    std::vector<uint32_t> whole, skyOnly;

    // The podium from the front end, its frame at rest and a frame of the
    // sky alone; `before` runs as the podium is asked for.
    void Run(std::function<void()> before)
    {
        drift = 16;
        std::vector<Step> script = {
            {"the front end", [] { return At(SESSION_FRONTEND) && gMenuPageId >= 0; },
             [before] {
                 FrontEndClosePage();
                 if (before) before();
                 CrtSrand(7);
                 gPendingSessionRequest = 5;
             }},
        };
        AtRest(&script);
        Play(script, D3D8_BACKEND_GL);
        gPodiumClass.draw = sPodiumDraw;
    }
    // The podium's shot a second in and at rest: the frame read back and the
    // points projected, then a frame of the sky alone.
    void AtRest(std::vector<Step> *script)
    {
        sPodiumDraw = gPodiumClass.draw;
        script->insert(script->end(), {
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
        });
    }

    // Pixels of the 9 x 9 square around a point that differ between the
    // whole frame and the sky's.
    uint32_t Differ(int cx, int cy) const
    {
        uint32_t n = 0;
        for (int y = cy - 4; y <= cy + 4; y++)
            for (int x = cx - 4; x <= cx + 4; x++)
                if (x >= 0 && y >= 0 && x < kW && y < kH)
                    n += (whole[size_t(y) * kW + size_t(x)] & 0xffffffu) != (skyOnly[size_t(y) * kW + size_t(x)] & 0xffffffu);
        return n;
    }
    // The set and the car drawn where the camera projects them, the sky in a
    // corner the same in both frames.
    void ExpectTheSetAndTheCarAtTheirPoints() const
    {
        for (const Point &p : points) {
            SCOPED_TRACE(p.what);
            ASSERT_TRUE(p.on);
            EXPECT_GE(Differ(p.sx, p.sy), 60u) << "drawn at " << p.sx << ", " << p.sy;
        }
        EXPECT_EQ(Differ(8, 8), 0u) << "the sky in a corner is the same in both frames";
    }

    bool Ran() const { return up && gQKDevice && whole.size() == size_t(kW * kH) && skyOnly.size() == whole.size(); }

    // The car's pixels in the 9 x 9 square around its projected point.
    std::vector<uint32_t> CarPixels() const
    {
        std::vector<uint32_t> out;
        const Point &car = points[1];
        for (int y = car.sy - 4; y <= car.sy + 4; y++)
            for (int x = car.sx - 4; x <= car.sx + 4; x++)
                if (x >= 0 && y >= 0 && x < kW && y < kH) out.push_back(whole[size_t(y) * kW + size_t(x)] & 0xffffffu);
        return out;
    }
};

std::string Hex(const std::vector<uint32_t> &pixels)
{
    std::string s;
    char b[12];
    for (uint32_t p : pixels) std::snprintf(b, sizeof b, " %06x", p), s += b;
    return s;
}

TEST_F(PodiumSceneGL, TheShotLooksAtItsPointAndTheSetAndTheCarShowWhereTheyProject)
{
    Run(nullptr);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_TRUE(Ran());
    ASSERT_TRUE(look.on);
    EXPECT_NEAR(look.sx, 320, 2) << "the moving shot looks at its point";
    EXPECT_NEAR(look.sy, 240, 2);
    ExpectTheSetAndTheCarAtTheirPoints();
    // The block's face towards the camera in its own colour, not black: the
    // face's shade 0xd0 times the podium's texture (0x6c, 0x64, 0x54),
    // doubled as prelit meshes draw. The season set's first texture, the
    // portraits' strip, starts with a black frame.
    const uint32_t block = whole[size_t(points[0].sy) * kW + size_t(points[0].sx)];
    EXPECT_TRUE(D3D8ArgbNear(block | 0xff000000u, 0xffb0a389u, 12)) << std::hex << "the block drawn at " << block;
}

// The car on display wears its livery, lit by the set's lights. Its top
// face takes (0.48, 0.35, 0.35) of a texel from the sky's ambient and sun,
// so the car's own first livery, red (0xc0, 0x10, 0x10), shows (0x5b, 0x06,
// 0x06), and a field team's checker of (0xe0, 0xe0, 0xe0) and near black
// shows (0x6e, 0x4e, 0x4f) and (0x04, 0x04, 0x03). Season texture 0, which a
// player's car once named before any race set-up, is the portraits' strip:
// its first frame is black.
uint32_t Near(const std::vector<uint32_t> &pixels, uint32_t argb)
{
    uint32_t n = 0;
    for (uint32_t p : pixels) n += D3D8ArgbNear(p | 0xff000000u, argb, 12);
    return n;
}

// The guest, as the program starts, has raced nothing: the car shows its own
// livery.
TEST_F(PodiumSceneGL, TheGuestsCarShowsItsOwnLiveryLit)
{
    Run(nullptr);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_TRUE(Ran());
    ASSERT_TRUE(points[1].on);
    EXPECT_EQ(PodiumRecord()[2], 0xffffffffu) << "no season livery";
    const std::vector<uint32_t> car = CarPixels();
    EXPECT_GE(Near(car, 0xff5b0606u), 60u) << "the car's top at " << points[1].sx << ", " << points[1].sy << ":" << Hex(car);
}

// A player who races team 6's car shows that team's season livery.
TEST_F(PodiumSceneGL, AFieldTeamsCarShowsItsSeasonLiveryLit)
{
    Run([] {
        uint8_t start[GAMECONTROL_START_RECORD_BYTES];
        std::memcpy(start, gProfile.startRecord, sizeof start);
        GameControlSetupDriverRecord(const_cast<SeasonTeamRecord *>(&gSeason.teams[5]), start, 6,
                                     gProfile.record.driverName, gProfile.record.teamName);
    });
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_TRUE(Ran());
    ASSERT_TRUE(points[1].on);
    EXPECT_EQ(PodiumRecord()[2], 84u) << "team 6's livery texture";
    const std::vector<uint32_t> car = CarPixels();
    EXPECT_GE(Near(car, 0xff6e4e4fu), 20u) << "the checker's light squares:" << Hex(car);
    EXPECT_GE(Near(car, 0xff040403u), 10u) << "and its dark ones:" << Hex(car);
    EXPECT_EQ(Near(car, 0xff5b0606u), 0u) << "not the car's own red";
}

// The podium reached through page 6's won race on the GL device: the set and
// the car show at their projected points, the car in its own livery (the
// first listed seat's team has no season livery), and the bottle in the
// driver's hand: with the world held, the picture round the bottle's point
// changes when only the bottle is taken away (79 and 38 pixels in kinds 2
// and 1; 12 change there without the bottle drawn), and comes back with it.
class PodiumRaceGL : public PodiumSceneGL {
protected:
    static inline uint32_t sFrames = 0;
    struct Bottle {
        int sx = -1, sy = -1;
        bool on = false;
        int feetX = -1, feetY = -1;  // the driver's node, where the figure stands
        bool feetOn = false;
        std::vector<uint32_t> with, without, again;
    };

    // The bottle's frame moved far off or back to the guide it hangs on.
    static void PutTheBottle(bool away)
    {
        FrameNode *bottle = PodiumBottleFrame();
        if (!bottle) return;
        const float at = away ? 1.0e9f : 0.0f;
        bottle->local.m[3][0] = bottle->local.m[3][1] = bottle->local.m[3][2] = at;
        QKFrameInvalidate(bottle);
    }
    static std::vector<uint32_t> ReadBack()
    {
        UINT w = 0, h = 0;
        return D3D8ReadBackBuffer(gQKDevice, &w, &h);
    }
    // Two frames drawn since the count was cleared; six after the pause,
    // as the world's clock catches up with the time it stands at.
    static bool TwoFrames() { return sFrames >= 2; }
    static bool SixFrames() { return sFrames >= 6; }

    void Check(uint32_t seed, uint32_t kind)
    {
        Race race;
        Seen seen;
        Bottle bottle;
        std::vector<Step> script = WonRace(&race);
        Watch(&script, &seen, SESSION_SCOREBOARD);
        std::vector<Step> podium;
        AtRest(&podium);
        podium.insert(podium.end(), {
            {"the world held", nullptr,
             [] {
                 // The sequence drives the world's clock: paused, the world
                 // stands.
                 SequencerPause(1);
                 sFrames = 0;
                 gPodiumClass.draw = [](QKGameObject *o, uint32_t time) {
                     if (gQKDrawPass == 0) sFrames++;
                     sPodiumDraw(o, time);
                 };
             }},
            {"the bottle in the picture", SixFrames,
             [&bottle] {
                 bottle.with = ReadBack();
                 const QKMatrix *at = QKFrameGetWorld(PodiumBottleFrame());
                 const FrameNode *node = PodiumSetNode(PodiumRecord()[4] ? "femaledriver" : "maledriver");
                 if (at && node) {
                     const QKMatrix *feet = QKFrameGetWorld(const_cast<FrameNode *>(node));
                     bottle.feetOn = Projected(feet->m[3][0], feet->m[3][1], feet->m[3][2], &bottle.feetX, &bottle.feetY);
                     bottle.on = Projected(at->m[3][0], at->m[3][1], at->m[3][2], &bottle.sx, &bottle.sy);
                 }
                 PutTheBottle(true);
                 sFrames = 0;
             }},
            {"the bottle taken away", TwoFrames,
             [&bottle] {
                 bottle.without = ReadBack();
                 PutTheBottle(false);
                 sFrames = 0;
             }},
            {"the bottle back", TwoFrames,
             [&bottle] {
                 bottle.again = ReadBack();
                 DumpPixelsIfAsked(bottle.again, kW, kH, "podium_won_race");
                 gPodiumClass.draw = sPodiumDraw;
                 SequencerPause(0);
             }},
        });
        // At rest before accept on page 45.
        script.insert(script.end() - 2, podium.begin(), podium.end());
        PlayRace(seed, script, D3D8_BACKEND_GL);
        gPodiumClass.draw = sPodiumDraw;
        if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
        ASSERT_TRUE(Ran());
        EXPECT_EQ(race.finishPosition, 0) << "the player won";
        EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>FrontEnd",
                                                      "FrontEnd>Pre-Race", "Pre-Race>Race", "Race>Race Debrief",
                                                      "Race Debrief>Podium", "Podium>ScoreBoard"}));
        EXPECT_EQ(seen.kind, kind);
        EXPECT_TRUE(seen.bottleInHand);
        EXPECT_EQ(seen.driverAnimation, kind);
        ExpectTheSetAndTheCarAtTheirPoints();
        EXPECT_GE(Near(CarPixels(), 0xff5b0606u), 60u) << "the car's own red:" << Hex(CarPixels());

        ASSERT_TRUE(bottle.on) << "the bottle in the picture";
        // The hand the bottle hangs on is up on the figure, over its feet.
        ASSERT_TRUE(bottle.feetOn);
        EXPECT_NEAR(bottle.sx, bottle.feetX, 40) << "over the driver's feet at " << bottle.feetX;
        EXPECT_LT(bottle.sy, bottle.feetY - 20) << "above the driver's feet at " << bottle.feetY;
        ASSERT_EQ(bottle.without.size(), size_t(kW * kH));
        ASSERT_EQ(bottle.again.size(), size_t(kW * kH));
        // Round the bottle the picture changes as it goes and again as it
        // comes back; elsewhere next to nothing changes with the world held.
        // The bounds of any change elsewhere, for the message.
        auto differ = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, size_t i) {
            return (a[i] & 0xffffffu) != (b[i] & 0xffffffu);
        };
        uint32_t gone = 0, back = 0, elsewhere = 0;
        int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const size_t i = size_t(y) * kW + size_t(x);
                if (std::abs(x - bottle.sx) <= 12 && std::abs(y - bottle.sy) <= 12) {
                    gone += differ(bottle.with, bottle.without, i);
                    back += differ(bottle.again, bottle.without, i);
                } else if (differ(bottle.with, bottle.without, i) || differ(bottle.with, bottle.again, i)) {
                    elsewhere++;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
        std::printf("round the bottle at %d, %d: %u pixels go with it, %u come back; %u change elsewhere\n", bottle.sx,
                    bottle.sy, gone, back, elsewhere);
        EXPECT_GE(gone, 25u) << "the bottle drawn round " << bottle.sx << ", " << bottle.sy;
        EXPECT_GE(back, 25u) << "and drawn there again";
        // But for a few edge pixels of the girls' arms, whose poses are drawn
        // between their last two updates at each frame's time.
        EXPECT_LE(elsewhere, 16u) << "nothing else changes with the world held: " << x0 << ", " << y0 << " to " << x1
                                  << ", " << y1;
    }
};

TEST_F(PodiumRaceGL, TheSecondWinPodiumShowsTheSetTheCarAndTheBottleInTheDriversHand) { Check(7, 2); }
TEST_F(PodiumRaceGL, TheFirstWinPodiumShowsTheSetTheCarAndTheBottleInTheDriversHand) { Check(8, 1); }

}  // namespace
