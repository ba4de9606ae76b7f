// The pit stop's two menus answered with the X server's real keyboard, as in
// the race on "Tracks\Texas": Left and Return say yes to the radio's offer;
// in the lane's pit menu Down twice, Return, Left ten times and Return take
// the fuel to 0.8 and leave the tyres ticked.
#include "engine/QK3D/QKWidgets.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/PitMenu.h"
#include "game/race/PitRadio.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/track/TrackStubs.h"
#include "tests/game/MenuWidgetWorld.h"
#include "tests/x11/X11InputFixture.h"

#include <cstring>

namespace {

class PitStopX11Test : public QKInputX11Test {
protected:
    void SetUp() override
    {
        QKInputX11Test::SetUp();
        if (!started || HasFatalFailure()) return;
        menu.Start();
        CarStubClear();
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        ASSERT_TRUE(CarStubAdd(kCar, QKVector{0.0f, 0.0f, 0.0f, 1.0f}));
        car = CarGetRecord(kCar);
        car->index = 0;
        car->handle = kCar;
        car->flags = CAR_HUMAN | CAR_RACE_ENTRANT;
        // A third of a tank, 20 laps in a full one.
        car->fuelCapacity = 12672000;
        car->fuel = car->fuelCapacity / 3;
        RaceProcedureInit(&car->procedure, kCar);
        car->procedure.flags |= RP_ACTIVE | RP_MENU_OPEN;
        gDriverSlots[0] = {0, kCar, 0, -1};
        gDriverSlots[0].controller = CONTROLLER_LOCAL_PLAYER;
        gDriverSlots[0].inputIndex = 0;
        gCurrentSession = SESSION_RACE;
        gRaceOptions[0] = 0x80;
        gFuelPerLap = float(car->fuelCapacity) / 20.0f;
        gQKScreenWidth = 800;
        std::memset(gPitPlans, 0, sizeof gPitPlans);
        running = true;
    }
    void TearDown() override
    {
        if (running) {
            QKWidgetsDestroyAll(nullptr);
            for (Widget *&w : gPitMenus) w = nullptr;
            for (Widget *&w : gPitRadioMenus) w = nullptr;
            menu.Stop();
            CarStubClear();
            for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
            gCurrentSession = 0;
            gRaceOptions[0] = 3;
            gFuelPerLap = 0.0f;
        }
        QKInputX11Test::TearDown();
    }
    // Widget updates of 40 ms.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 40) {
            clock.Advance(40);
            QKInputPoll();
            menu.Tick();
        }
    }
    // A key pressed on the X server, seen by one widget update, let go.
    void Press(unsigned long keysym, ControlHandle control)
    {
        PressKey(keysym, control, [&] { menu.Tick(); });
        menu.Tick();
    }

    static constexpr QKObjectHandle kCar = 0x30000u;
    MenuWidgetWorld menu;
    CarRecord *car = nullptr;
    bool running = false;
};

TEST_F(PitStopX11Test, KeysFromTheServerSayYesToTheRadioAndChooseFuelToEightTenthsWithTyres)
{
    // The radio's offer: "yes" is the item to the left.
    car->procedure.menuFlags |= RP_MENU_RADIO_OPEN;
    ASSERT_NE(PitRadioMenuCreate(0), nullptr);
    Run(400);
    Press(kXKeyLeft, QKInputSystemControl(QKINPUT_DIR_LEFT));
    Press(kXKeyReturn, gQKCtlAction32);
    EXPECT_EQ(gPitRadioMenus[0], nullptr) << "the answer closes the offer";
    EXPECT_TRUE(car->procedure.menuFlags & RP_MENU_ANSWER_YES) << "the answer is yes";

    // The menu of the lane: continue, tyres, fuel; past its first quarter
    // second the fuel is edited down ten steps of a fiftieth of its range.
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    EXPECT_EQ(PitPlanGet(0).plan & 0x0a, 0x0a) << "tyres and fuel start ticked";
    for (int i = 0; i < 2; i++) Press(kXKeyDown, gQKCtlMenuDown);
    Run(400);
    Press(kXKeyReturn, gQKCtlAction32);
    for (int i = 0; i < 10; i++) Press(kXKeyLeft, QKInputSystemControl(QKINPUT_DIR_LEFT));
    Press(kXKeyReturn, gQKCtlAction32);
    const PitPlanEntry plan = PitPlanGet(0);
    EXPECT_EQ(plan.plan & 0x0a, 0x0a) << "tyres and fuel";
    EXPECT_NEAR(plan.fuel, 0.8f, 1e-4f);
}

}  // namespace
