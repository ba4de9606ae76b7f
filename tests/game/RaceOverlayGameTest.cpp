// The in-race overlay and the race's views in the whole game, keyed from the
// main menu as a player goes: on a grid start the pre-race introduces every
// driver on the TV camera, card by card, and then gives the player his own
// view back; in the race the viewed car's chase view shows the car, and once
// the leader has a lap the running order pages through the field six cars
// at a time.
#include "tests/game/WholeGame.h"

#include "engine/QK3D/QKCamera.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/race/RaceStubs.h"
#include "game/view/HudStubs.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/RaceSetup.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/view/Camera.h"
#include "game/view/HudOverlay.h"
#include "game/view/HudPanels.h"
#include "game/view/Views.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

QKObjectHandle PlayerCarHandle()
{
    return gPlayerDriver >= 0 ? gDriverSlots[gPlayerDriver].carObject : QK_NO_OBJECT;
}

// Where the main view's camera, drawn again at its world's time, puts a
// car's origin on the screen; false behind the eye or off the screen.
bool Projected(QKObjectHandle handle, int *x, int *y)
{
    const CarRecord *car = CarGetRecord(handle);
    QKGameObject *camera = ViewCameraObject(gMainView);
    const CameraRecord *record = CameraGetRecord(camera);
    if (!car || !car->frame || !record) return false;
    CameraDraw(camera, record->world->clock.current);
    const QKMatrix *m = QKFrameGetWorld(car->frame);
    const QKVector p = {m->m[3][0], m->m[3][1], m->m[3][2], 1.0f};
    QKVector v;
    QKCameraToView(&p, &v);
    if (v.z <= 0.0f) return false;
    QKCameraProject(&v);
    *x = int(std::floor(v.x)), *y = int(std::floor(v.y));
    return *x >= 0 && *y >= 0 && *x < 640 && *y < 480;
}

class RaceOverlayGame : public WholeGame {
protected:
    void SetUp() override
    {
        WholeGame::SetUp();
        sSelf = this;
        sDraw = gFrontEndClass.draw;
        // The overlay draws from the front end's draw: each frame's render
        // time and what the overlay showed are watched there.
        gFrontEndClass.draw = [](QKGameObject *o, uint32_t time) {
            sDraw(o, time);
            // A race that must start rolling: the launch's choice of the
            // standing start is taken back in the frame that asks for the
            // race, before the session switch reads it.
            if (sSelf->rollingStart && gPendingSessionRequest) gGameOptions[23] = 0;
            if (sSelf->watch) sSelf->watch(time);
        };
        // The first launch from the main menu plays the race intro.
        gFrontEndIntroPending = 0;
    }
    void TearDown() override
    {
        gFrontEndClass.draw = sDraw;
        gGameMode = 0;
        gGameOptions[23] = 1;
        gGameOptions[21] = 1;
        sSelf = nullptr;
        WholeGame::TearDown();
    }
    // The main menu's race up to the pre-race, by keys: page 70's "Start
    // Race", the race intro skipped with the accept key.
    std::vector<Step> MainMenuToPreRace()
    {
        return {
            {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; }, nullptr},
            {"the race item", Focused(70, kStartRaceText), [this] { Tap(DIK_RETURN); }},
            {"race intro", [] { return At(SESSION_RACE_INTRO); }, nullptr},
            {"faded in", [] { return gFrontEndLaunchState == 0; }, [this] { Tap(DIK_RETURN); }},
            {"pre-race", [] { return At(SESSION_PRE_RACE); }, nullptr},
        };
    }
    // From the pre-race into the race, whichever start the launch chose: on
    // the grid the accept key starts it, a rolling start runs by itself.
    std::vector<Step> PreRaceToRace()
    {
        return {
            {"grid or rolling start", [] { return RaceControlGetState() == 4 || At(SESSION_RACE); },
             [this] {
                 if (RaceControlGetState() == 4) Tap(DIK_RETURN);
             }},
            {"race", [] { return At(SESSION_RACE); }, nullptr},
        };
    }

    std::vector<Step> MainMenuToRace()
    {
        std::vector<Step> script = MainMenuToPreRace();
        const std::vector<Step> start = PreRaceToRace();
        script.insert(script.end(), start.begin(), start.end());
        return script;
    }

    std::function<void(uint32_t)> watch;
    // Takes the rolling start whatever the launch chose.
    bool rollingStart = false;
    static constexpr uint32_t kStartRaceText = 34;

private:
    static inline RaceOverlayGame *sSelf = nullptr;
    static inline void (*sDraw)(QKGameObject *, uint32_t) = nullptr;
};

// The grid start's introduction: after a second the first card, then a new
// card every 2000 ms for each of the 20 ranked cars in grid order; the TV
// camera takes grid cars 1, 5, 9, 13 and 17 (counted from 1) as their cards
// come; after the last card the player's camera is back on his car in his
// chosen mode with the race HUD, and the grid still waits for the start.
TEST_F(RaceOverlayGame, TheGridStartIntroducesEveryDriverOnTVThenGivesThePlayerHisView)
{
    struct Card {
        int32_t index;
        uint32_t time;
    };
    struct Shot {
        int32_t card;
        bool onGridCar, tv;
    };
    std::vector<Card> cards;
    std::vector<Shot> shots;
    uint32_t count = 0;
    int32_t lastIndex = -1, lastTarget = -1;
    std::vector<Step> script = MainMenuToPreRace();
    script.insert(script.end(), {
        {"on the grid", nullptr,
         [&] {
             ASSERT_EQ(RaceControlGetState(), 4u) << "the main menu's race starts from the grid";
             EXPECT_EQ(gFrontEndLayoutIndex, 5u) << "the driver introduction";
             count = RunningOrderCount();
             EXPECT_EQ(count, 20u) << "the player and the event's 19 computer cars";
             watch = [&](uint32_t time) {
                 const HudOverlayState &s = HudOverlayGetState();
                 if (gFrontEndLayoutIndex != 5) return;
                 if (s.lastTarget >= 0 && s.introIndex != lastIndex && s.introIndex < int32_t(count)) {
                     cards.push_back({s.introIndex, time});
                     lastIndex = s.introIndex;
                 }
                 if (s.lastTarget != lastTarget && s.lastTarget >= 0) {
                     lastTarget = s.lastTarget;
                     shots.push_back({s.lastTarget, CameraGetTargetCar() == RunningOrderGetCar(s.lastTarget),
                                      gCameraMode == CAMERA_MODE_TV});
                 }
             };
         }},
        {"the introduction's end", [] { return gFrontEndLayoutIndex == 0; },
         [&] {
             watch = nullptr;
             EXPECT_EQ(CameraGetTargetCar(), PlayerCarHandle());
             EXPECT_EQ(gCameraMode, gMenuOptions[MENU_OPTION_CAMERA_BYTE]) << "the player's chosen mode";
             EXPECT_EQ(ViewHudPanels(gMainView)->layout, 2) << "the race HUD of one local player";
             EXPECT_EQ(RaceControlGetState(), 4u) << "the grid waits for the start";
         }},
    });
    Play(script);
    ASSERT_TRUE(up);
    ASSERT_EQ(cards.size(), size_t(count));
    for (size_t i = 0; i < cards.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cards[i].index, int32_t(i));
        // A frame's step of slack: cards change on the first frame past
        // each 2000 ms.
        EXPECT_NEAR(double(cards[i].time - cards[0].time), 2000.0 * double(i), 60.0);
    }
    ASSERT_EQ(shots.size(), 5u);
    for (size_t k = 0; k < shots.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shots[k].card, int32_t(4 * k));
        EXPECT_TRUE(shots[k].onGridCar) << "the TV camera follows the card's car";
        EXPECT_TRUE(shots[k].tv);
    }
}

// The grid's accept taken at once: the rolling start reaches the race long
// before the introduction's last card, and the race still gives the player
// his own view on his car, which the change-view key steps through the list
// Chase3, Chase, In-car, Nose.
TEST_F(RaceOverlayGame, AStartTakenDuringTheIntroductionGivesThePlayerHisViewInTheRace)
{
    const CameraRecord *main = nullptr;
    int32_t introIndex = -1;
    uint32_t since = 0, tapped = 0, chosen = 99, stepped = 99, option = 98;
    QKObjectHandle target = QK_NO_OBJECT, player = 1;
    std::vector<Step> script = MainMenuToRace();
    script.insert(script.end(), {
        {"the race", nullptr,
         [&] {
             since = gActiveWorld->clock.current;
             introIndex = HudOverlayGetState().introIndex;
         }},
        {"under way", [&] { return gActiveWorld->clock.current > since + 1000; },
         [&] {
             main = CameraGetRecord(ViewCameraObject(gMainView));
             ASSERT_NE(main, nullptr);
             chosen = main->mode;
             target = main->target;
             player = PlayerCarHandle();
             option = gMenuOptions[MENU_OPTION_CAMERA_BYTE];
             Tap(DIK_NEXT);
             tapped = ticks;
         }},
        {"the next view", [&] { return ticks > tapped + 10; }, [&] { stepped = main->mode; }},
    });
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_LT(introIndex, 20) << "the race began before the last card";
    EXPECT_EQ(target, player);
    EXPECT_EQ(chosen, option) << "the player's chosen view";
    const struct {
        uint32_t from, to;
    } kNext[4] = {{20, 0}, {0, 4}, {4, 11}, {11, 20}};
    uint32_t expected = 99;
    for (const auto &n : kNext)
        if (n.from == chosen) expected = n.to;
    EXPECT_EQ(stepped, expected) << "from " << chosen;
}

// On the GL device without a display: the first card, slid in whole, over
// its TV shot of grid car 0. The card's dark backdrop, its white rule and
// the team's badges stand where the card lies; the view's camera is on TV
// following grid car 0.
TEST_F(RaceOverlayGame, OnTheGLDeviceTheFirstCardLiesOverItsTVShotOfGridCarZero)
{
    drift = 16;
    std::vector<uint32_t> shown;
    int cardX = 0, cardY = 0;
    uint32_t teamColour = 0;
    bool full = false;
    std::vector<Step> script = MainMenuToPreRace();
    script.insert(script.end(), {
        {"on the grid", nullptr,
         [&] {
             watch = [&](uint32_t time) {
                 const HudOverlayState &s = HudOverlayGetState();
                 const uint32_t e = time - s.subPageTimer;
                 // Fully in from 250 ms into the card until 500 ms.
                 full = gFrontEndLayoutIndex == 5 && s.introIndex == 0 && s.lastTarget == 0 && e >= 1260 &&
                        e < 1490;
             };
         }},
        {"the first card in whole", [&] { return full; },
         [&] {
             watch = nullptr;
             UINT w = 0, h = 0;
             shown = D3D8ReadBackBuffer(gQKDevice, &w, &h);
             EXPECT_EQ(CameraGetTargetCar(), RunningOrderGetCar(0));
             EXPECT_EQ(gCameraMode, CAMERA_MODE_TV);
             cardX = int(gHudOverlayRows[5].x), cardY = int(gHudOverlayRows[5].y);
             EXPECT_EQ(cardX, (640 - 360) / 2);
             if (const SeasonTeamRecord *t = SeasonTeam(uint32_t(CarGetTeamIndex(RunningOrderGetCar(0)))))
                 teamColour = t->colour;
         }},
    });
    Play(script, D3D8_BACKEND_GL);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(shown.size(), size_t(640 * 480));
    auto at = [&](int x, int y) { return shown[size_t(y) * 640 + size_t(x)] & 0xffffffu; };
    // The card's dark backdrop 360 x 96 from 24 below its row's corner,
    // alpha 0xb4 over the shot; the white rule 70 in; the first car's
    // team badges at (51, 26) and (3, 106) from the corner in the team's
    // colour.
    const int x0 = cardX, y0 = cardY;
    for (auto [x, y] : {std::pair{x0 + 260, y0 + 70}, std::pair{x0 + 350, y0 + 115}, std::pair{x0 + 160, y0 + 30}}) {
        const uint32_t p = at(x, y);
        EXPECT_LT(int((p >> 8) & 0xff), 0x50) << x << ", " << y;
        EXPECT_LT(int((p >> 16) & 0xff), 0x50) << x << ", " << y;
    }
    EXPECT_EQ(at(x0 + 70, y0 + 90), 0xffffffu);
    for (auto [x, y] : {std::pair{x0 + 52, y0 + 37}, std::pair{x0 + 4, y0 + 117}}) {
        const uint32_t p = at(x, y);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((p >> shift) & 0xff), int((teamColour >> shift) & 0xff), 8) << x << ", " << y;
    }
}

// The race after the start: the main view's camera in a chase mode on the
// player's car; its eye stands a few metres
// behind and above the car, which projects into the lower middle of the
// picture.
TEST_F(RaceOverlayGame, TheRaceShowsThePlayersCarInTheChaseView)
{
    rollingStart = true;
    uint32_t since = 0;
    std::vector<Step> script = MainMenuToRace();
    script.insert(script.end(), {
        {"the race", nullptr, [&] { since = gActiveWorld->clock.current; }},
        {"under way", [&] { return gActiveWorld->clock.current > since + 2000; },
         [&] {
             EXPECT_EQ(gFrontEndLayoutIndex, 4u) << "race information";
             const CameraRecord *r = CameraGetRecord(ViewCameraObject(gMainView));
             ASSERT_NE(r, nullptr);
             EXPECT_TRUE(r->mode == CAMERA_MODE_CHASE || r->mode == CAMERA_MODE_CHASE2 || r->mode == CAMERA_MODE_CHASE3)
                 << r->mode;
             EXPECT_EQ(CameraGetTargetCar(), PlayerCarHandle());
             const CarRecord *car = CarGetRecord(PlayerCarHandle());
             ASSERT_TRUE(car && car->frame);
             const QKMatrix *m = QKFrameGetWorld(car->frame);
             const float dx = r->eye.x - m->m[3][0], dy = r->eye.y - m->m[3][1], dz = r->eye.z - m->m[3][2];
             const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
             EXPECT_GT(distance, 20000.0f);
             EXPECT_LT(distance, 100000.0f) << "within 10 m";
             EXPECT_GT(dy, 5000.0f) << "above the car";
             int x = -1, y = -1;
             EXPECT_TRUE(Projected(PlayerCarHandle(), &x, &y));
             EXPECT_NEAR(x, 320, 40);
             EXPECT_GT(y, 240);
         }},
    });
    Play(script);
    ASSERT_TRUE(up);
}

// The same on the GL device: the picture at the car's projected point
// changes when the cars are not drawn.
TEST_F(RaceOverlayGame, OnTheGLDeviceThePlayersCarShowsAtItsProjectedPoint)
{
    drift = 40;
    rollingStart = true;
    std::vector<uint32_t> shown, hidden;
    int carX = -1, carY = -1;
    uint32_t frame = 0, since = 0;
    const uint16_t carFlags = gCarRenderClass.flags;
    std::vector<Step> script = MainMenuToRace();
    script.insert(script.end(), {
        {"the race", nullptr, [&] { since = gActiveWorld->clock.current; }},
        {"under way", [&] { return gActiveWorld->clock.current > since + 2000; },
         [&] {
             UINT w = 0, h = 0;
             shown = D3D8ReadBackBuffer(gQKDevice, &w, &h);
             EXPECT_TRUE(Projected(PlayerCarHandle(), &carX, &carY));
             gCarRenderClass.flags = 0;  // the cars draw nothing
             frame = gMainFrameNumber;
         }},
        {"without the cars", [&] { return gMainFrameNumber > frame + 2; },
         [&] {
             UINT w = 0, h = 0;
             hidden = D3D8ReadBackBuffer(gQKDevice, &w, &h);
             gCarRenderClass.flags = carFlags;
         }},
    });
    Play(script, D3D8_BACKEND_GL);
    gCarRenderClass.flags = carFlags;
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(shown.size(), size_t(640 * 480));
    ASSERT_EQ(hidden.size(), shown.size());
    ASSERT_GE(carX, 2);
    ASSERT_GE(carY, 2);
    // A few pixels about the point: the car's body covers them all.
    uint32_t differ = 0;
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            const size_t i = size_t(carY + dy) * 640 + size_t(carX + dx);
            differ += (shown[i] & 0xffffffu) != (hidden[i] & 0xffffffu) ? 1 : 0;
        }
    EXPECT_GE(differ, 20u) << carX << ", " << carY;
}

// The race information in the race: the overlay's index 4 from the race's
// start, its sub-pages held at the first (nothing shown) while the leader
// has no lap.
TEST_F(RaceOverlayGame, TheRaceShowsItsInformationHeldOnItsFirstPageBeforeTheLeadersLap)
{
    rollingStart = true;
    uint32_t since = 0, frames = 0, held = 0;
    std::vector<Step> script = MainMenuToRace();
    script.insert(script.end(), {
        {"the race", nullptr,
         [&] {
             EXPECT_EQ(gFrontEndLayoutIndex, 4u) << "race information";
             since = gActiveWorld->clock.current;
             watch = [&](uint32_t) {
                 if (CarGetLapsRounded(RunningOrderGetCar(0)) >= 1) return;
                 frames++;
                 held += HudOverlayGetState().subPage == 0 ? 1 : 0;
             };
         }},
        {"ten seconds on", [&] { return gActiveWorld->clock.current > since + 10000; }, [&] { watch = nullptr; }},
    });
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_GT(frames, 100u);
    EXPECT_EQ(held, frames) << "no page before the leader's first lap";
}

// Once the leader has a lap, 5000 ms later, the running order pages 1-6,
// 7-12, 13-18 and 19-20 of the field of 20, 5000 ms each, then the lap
// speeds follow. The viewed car is the player's, whose race procedure is
// active as every racing car's is.
TEST_F(RaceOverlayGame, TheRaceInformationPagesTheRunningOrderOnceTheLeaderHasALap)
{
    rollingStart = true;
    std::vector<int32_t> firsts;
    std::vector<uint32_t> starts;
    uint32_t leadersLap = 0;
    uint32_t lastPage = 0;
    int32_t lastFirst = -1;
    bool speeds = false;
    std::vector<Step> script = MainMenuToRace();
    script.insert(script.end(), {
        {"the race", nullptr,
         [&] {
             const CarRecord *player = CarGetRecord(PlayerCarHandle());
             ASSERT_NE(player, nullptr);
             EXPECT_EQ(gViewedDriver, gPlayerDriver);
             EXPECT_EQ(player->procedure.flags & 0x1u, 0x1u) << "the player's procedure is active";
             watch = [&](uint32_t time) {
                 const HudOverlayState &s = HudOverlayGetState();
                 if (!leadersLap && CarGetLapsRounded(RunningOrderGetCar(0)) >= 1) leadersLap = time;
                 if (s.subPage == 1 && (lastPage != 1 || s.firstPosition != lastFirst)) {
                     firsts.push_back(s.firstPosition);
                     starts.push_back(time);
                 }
                 // The lap speeds' page lasts a frame when the viewed car
                 // has no lap time yet.
                 if (s.subPage == 2 && lastPage == 1) speeds = true;
                 lastPage = s.subPage;
                 lastFirst = s.firstPosition;
             };
         }},
        {"the lap speeds", [&] { return speeds; }, [&] { watch = nullptr; }},
    });
    maxTicksPerStep = 12000;
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_EQ(firsts, (std::vector<int32_t>{0, 6, 12, 18}));
    ASSERT_FALSE(starts.empty());
    ASSERT_NE(leadersLap, 0u);
    // The frame that sees the lap may come a step after the lap itself.
    EXPECT_NEAR(double(starts[0] - leadersLap), 5000.0, 60.0);
    for (size_t i = 1; i < starts.size(); i++) EXPECT_NEAR(double(starts[i] - starts[i - 1]), 5000.0, 60.0) << i;
}

}  // namespace
