// The pit-stop menu drawn headless on the GL device at 800 x 600: centred at
// x = (800 - 150) / 2, y = 40, the tyres item's box ticked with the tick of
// "GlobTex" texture 0, the fuel bar filled to the chosen level.
#include "tests/game/MenuGLFixture.h"

#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/PitMenu.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/track/TrackStubs.h"

#include <cstring>

namespace {

class PitMenuGL : public MenuGL {
protected:
    void SetUp() override
    {
        MenuGL::SetUp();
        if (!started) return;
        widgets.Start();
        CarStubClear();
        for (DriverSlot &s : gDriverSlots) s = {};
        ASSERT_TRUE(CarStubAdd(0x30000u, QKVector{0.0f, 0.0f, 0.0f, 1.0f}));
        car = CarGetRecord(0x30000u);
        car->index = 0;
        car->flags = CAR_HUMAN | CAR_RACE_ENTRANT;
        car->fuelCapacity = 10000;
        car->fuel = 2500;
        gDriverSlots[0].index = 0;
        gDriverSlots[0].carObject = 0x30000u;
        gDriverSlots[0].controller = CONTROLLER_LOCAL_PLAYER;
        gDriverSlots[0].inputIndex = 0;
        gCurrentSession = SESSION_RACE;
        gRaceOptions[0] = 0x80;
        gFuelPerLap = 1000.0f;
        gQKScreenWidth = kW;
        std::memset(gPitPlans, 0, sizeof gPitPlans);
        // The tick's texture, taken as the front end takes its own.
        TextureInfo tick = {};
        QKTexFileUseTexture(gGlobTexLibrary, 0, &tick);
        for (int frame = 0; frame < 100 && !tick.resident; frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
            QKTexFileGetInfo(gGlobTexLibrary, 0, &tick);
        }
        ASSERT_EQ(tick.resident, 1u);
    }
    void TearDown() override
    {
        if (started) {
            QKTexFileReleaseTexture(gGlobTexLibrary, 0);
            widgets.Stop();
            for (Widget *&w : gPitMenus) w = nullptr;
            CarStubClear();
            for (DriverSlot &s : gDriverSlots) s = {};
            gCurrentSession = 0;
            gRaceOptions[0] = 3;
            gFuelPerLap = 0.0f;
        }
        MenuGL::TearDown();
    }
    void DrawMenu(const char *name)
    {
        Draw(name, [] {
            Widget *menu = gPitMenus[0];
            PitMenuDraw(menu, 0, 1.0f, nullptr);
            for (Widget *item : gPitMenuItems[0])
                if (item) PitMenuItemDraw(item, 0, 1.0f, nullptr);
        }, 1);  // the grey field under the set-up kit's lists 9 and 10
    }
    MenuGLWidgetWorld widgets;
    CarRecord *car = nullptr;
};

TEST_F(PitMenuGL, TheMenuSitsCentredWithTheTyresTickedAndTheFuelBarFull)
{
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    // Items: continue, tyres (y 60), fuel (y 83), wing (y 141).
    DrawMenu("pit_menu_ticked");
    const int32_t x = (800 - 150) / 2;
    EXPECT_EQ(gPitMenus[0]->x, 325);
    // The tyres box at (x + 130, 67): its black outline, and the tick's
    // black texels inside the sprite's 11 x 10 at (x + 133, 65).
    EXPECT_GE(Count(x + 130, x + 142, 78, 79, 0x000000u), 10u) << "the box's bottom edge";
    const uint32_t ticked = Count(x + 133, x + 141, 69, 77, 0x000000u);
    EXPECT_GE(ticked, 8u);
    // The fuel bar (100 wide at (x + 25, 108)) filled black to 1.0.
    EXPECT_GE(Count(x + 27, x + 120, 110, 115, 0x000000u), 93u * 5u - 20u);

    // Tyres unticked and the fuel down to the car's own level: no tick,
    // and the bar filled only to a quarter.
    PitPlanEntry e = PitPlanGet(0);
    e.plan &= uint8_t(~PIT_PLAN_TYRES);
    e.fuel = 0.25f;
    PitPlanPut(0, e);
    DrawMenu("pit_menu_unticked");
    EXPECT_LE(Count(x + 133, x + 141, 69, 77, 0x000000u), 1u) << "no tick";
    EXPECT_GE(Count(x + 27, x + 45, 110, 115, 0x000000u), 18u * 5u - 10u);
    EXPECT_LE(Count(x + 60, x + 120, 110, 115, 0x000000u), 5u);
}

}  // namespace
