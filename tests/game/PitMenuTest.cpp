// The pit-stop menu driven by a scripted keyboard through the input module
// and the widget tree: what it offers, its fuel and trim steps, the guard
// against the press that opened it, wrapping, the rebuild after the garage,
// the menu slot of a local player's car and the plan check.
#include "tests/support/RaceFixture.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKInput.h"
#include "engine/QKSysWindow.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/SetupPage.h"
#include "game/race/PitMenu.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/view/Views.h"
#include "platform/dinput8/dinput8_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Keys take the whole way a player's would: the scripted keyboard is polled, then the widget
// update lets the menu act on the press. Results are read back from the menu globals and from the
// plan. Menus and items are indexed by menu slot but plans by driver slot, and the two differ when
// the player's car is not in slot 0.
class PitMenuTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        mConsole = gQKConsoleMode;
        gQKConsoleMode = 0;
        DInputScriptReset();
        // With the system devices hidden, a real keyboard cannot disturb the script. The scripted
        // one is added before QKInputInit so that it is there when the input module starts.
        DInputScriptHideSystemDevices(true);
        mKeys = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        QKInputInit();
        QKWidgetsCreate(nullptr, 0);
        gQKScreenWidth = 800;
        gRaceOptions[0] = 0x80;
        gFuelPerLap = 1000.0f;
        gProfileNamed = 0;
        // With a scale of 17 a wing setting of 5/17 lies exactly on notch 5, which gives a trim of
        // 0.
        gWingFrontScale = 17.0f;
        gWingFrontOffset = -3;
        std::memset(gPitPlans, 0, sizeof gPitPlans);
        std::memset(gPitPlanSaved, 0, sizeof gPitPlanSaved);
        // Not 0, because a world clock of 0 after a garage visit makes PitMenuOpenForStop bring
        // back the saved plan.
        gGameWorld.clock.current = 5000;
        gQKCurrentTime = 5000;
    }
    void TearDown() override
    {
        // The widgets go while the input module is still up. The menu pointers are cleared next,
        // since what they pointed to is gone.
        QKWidgetsDestroyAll(nullptr);
        for (Widget *&w : gPitMenus) w = nullptr;
        QKInputShutdown();
        DInputScriptReset();
        gQKConsoleMode = mConsole;
        gFuelPerLap = 0.0f;
        // A test may have pointed these two at a record on its own stack, which no longer exists
        // here.
        gPlayerSetup = nullptr;
        gPlayerTrackRecord = nullptr;
        gSetupSlot = 0;
        gPreviousSession = 0;
        gRaceOptions[0] = 3;
        RaceFixture::TearDown();
    }

    // A human car of local player 0 in slot, a 10000-unit tank a quarter full,
    // its front wing on notch 5 of 17.
    CarRecord *Player(int32_t slot = 0)
    {
        CarRecord *car = CarGetRecord(AddCar(slot));
        car->flags |= CAR_HUMAN | CAR_RACE_ENTRANT;
        car->fuelCapacity = 10000;
        car->fuel = 2500;
        car->setup.v[32] = 5.0f / 17.0f;
        gDriverSlots[slot].controller = CONTROLLER_LOCAL_PLAYER;
        gDriverSlots[slot].inputIndex = 0;
        return car;
    }
    // One widget update 40 ms after the last, with these keys pressed at
    // its poll and let go after it.
    void Tick(std::vector<uint8_t> keys = {})
    {
        gQKCurrentTime += 40;
        for (uint8_t k : keys) DInputScriptSetKey(mKeys, k, true);
        // The first poll takes in the press and the update acts on it. The second poll sees the
        // key let go, so the next Tick with the same key counts as a new press.
        QKInputPoll();
        QKWidgetsUpdate(nullptr);
        for (uint8_t k : keys) DInputScriptSetKey(mKeys, k, false);
        QKInputPoll();
    }
    void Press(uint8_t key, int times = 1)
    {
        for (int i = 0; i < times; i++) Tick({key});
    }
    // Past the 250 ms in which the menu takes no accept.
    void Settle()
    {
        // Eight updates of 40 ms move the clock on by 320 ms.
        for (int i = 0; i < 8; i++) Tick();
    }
    std::vector<uint32_t> Kinds(uint32_t menuSlot = 0) const
    {
        // Empty places are skipped and the order is kept, so comparing the result checks the order
        // of the items as well as which are offered.
        std::vector<uint32_t> kinds;
        for (const Widget *w : gPitMenuItems[menuSlot])
            if (w) kinds.push_back(w->user[PIT_ITEM_WORD_KIND]);
        return kinds;
    }
    // Gives null when the menu does not offer the kind, so a caller that reads the item at once
    // must know it is there.
    Widget *Item(uint32_t kind, uint32_t menuSlot = 0) const
    {
        for (Widget *w : gPitMenuItems[menuSlot])
            if (w && w->user[PIT_ITEM_WORD_KIND] == kind) return w;
        return nullptr;
    }
    // An index into the menu's items, not a kind. The menu must be open.
    uint32_t Selected(uint32_t menuSlot = 0) const { return gPitMenus[menuSlot]->user[PIT_MENU_WORD_SELECTED]; }
    // Down until the item of this kind is selected.
    void SelectKind(uint32_t kind)
    {
        // The limit of eight presses makes a kind that is not offered end in the failed check
        // below instead of an endless loop. No item may be in edit mode, where down does not move
        // the selection.
        for (int i = 0; i < 8 && gPitMenuItems[0][Selected()]->user[PIT_ITEM_WORD_KIND] != kind; i++) Press(DIK_DOWN);
        ASSERT_EQ(gPitMenuItems[0][Selected()]->user[PIT_ITEM_WORD_KIND], kind);
    }
    static float Float(const Widget *w, uint32_t word)
    {
        // The widget's words are integers that hold the bits of a float, so the bits are copied
        // and not converted.
        float f;
        std::memcpy(&f, &w->user[word], 4);
        return f;
    }

    int mKeys = -1;
    uint32_t mConsole = 0;
};

TEST_F(PitMenuTest, TheServicesOfferedFollowSessionPitsDamageAndFuel)
{
    struct Row {
        const char *what;
        int32_t session;
        bool closed, named, takenIn;
        int8_t damage;
        int32_t fuel, capacity;
        float perLap;
        uint8_t expect;
    };
    // The offer is a set of bits. 0x1a is tyres 0x02, fuel 0x08 and wing 0x10; the session menu
    // adds 0x01, repair 0x04 and practice 0x60. With the pits closed, 2000 units at 1000 a lap are
    // exactly two laps and still get fuel, marked with 0x80, but 2100 units get nothing.
    const Row rows[] = {
        {"race, open pits", SESSION_RACE, false, false, false, 0, 2500, 10000, 1000.0f, 0x1a},
        {"a named profile may ask for the session menu", SESSION_RACE, false, true, false, 0, 2500, 10000, 1000.0f,
         0x1b},
        {"not after being taken in", SESSION_RACE, false, true, true, 0, 2500, 10000, 1000.0f, 0x1a},
        {"damage adds repair", SESSION_RACE, false, false, false, 1, 2500, 10000, 1000.0f, 0x1e},
        {"closed pits, two laps of fuel: fuel for two laps only", SESSION_RACE, true, false, false, 0, 2000, 10000,
         1000.0f, 0x88},
        {"closed pits, more fuel: nothing", SESSION_RACE, true, false, false, 0, 2100, 10000, 1000.0f, 0x00},
        {"closed pits without a known fuel use: no fuel item", SESSION_RACE, true, false, false, 0, 0, 10000, 0.0f,
         0x00},
        {"a tank of no size: no fuel item", SESSION_RACE, false, false, false, 0, 0, 0, 1000.0f, 0x12},
        {"practice: garage and set-up swap", SESSION_PRACTICE, false, true, false, 0, 2500, 10000, 1000.0f, 0x7a},
    };
    CarRecord *car = Player();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        gCurrentSession = r.session;
        gProfileNamed = r.named;
        // The flags are assigned as a whole, so closed pits or a car taken in do not carry over to
        // the next row.
        car->procedure.flags = RP_ACTIVE | (r.closed ? RP_PITS_CLOSED : 0u) | (r.takenIn ? RP_TAKEN_IN : 0u);
        car->damageLevel = r.damage;
        car->fuel = r.fuel;
        car->fuelCapacity = r.capacity;
        gFuelPerLap = r.perLap;
        EXPECT_EQ(PitMenuAvailable(0), r.expect);
    }
    gProfileNamed = 0;
    gCurrentSession = SESSION_RACE;

    // The closed-pit menu: only the fuel item besides continue, its range
    // the fuel of two laps (0.2 of the tank) and its lowest level half that.
    car->procedure.flags = RP_ACTIVE | RP_PITS_CLOSED;
    car->damageLevel = 0;
    // Two laps at 1000 units in a tank of 10000 give the range of 0.2, and a fiftieth of it makes
    // a step of 0.004.
    car->fuel = 1500;
    car->fuelCapacity = 10000;
    gFuelPerLap = 1000.0f;
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 6}));
    EXPECT_FLOAT_EQ(Float(gPitMenus[0], PIT_MENU_WORD_FUEL_RANGE), 0.2f);
    EXPECT_FLOAT_EQ(PitPlanGet(0).fuel, 0.2f) << "a race fills to the range";
    Settle();
    SelectKind(6);
    Press(DIK_RETURN);
    // Forty steps of 0.004 would go down to 0.04. The car's level stops them first: 0.15 / 0.004 =
    // 37.5, cut to 37 steps, is 0.148.
    Press(DIK_LEFT, 40);
    EXPECT_NEAR(PitPlanGet(0).fuel, 0.148f, 1e-5f) << "the car's own level (0.15 cut to 0.004s) is above half";
    // With an empty tank the car's level no longer stops the steps, so the other lower bound, half
    // the range, shows.
    car->fuel = 0;
    PitMenuClose(0);
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    Settle();
    SelectKind(6);
    Press(DIK_RETURN);
    Press(DIK_LEFT, 40);
    EXPECT_FLOAT_EQ(PitPlanGet(0).fuel, 0.1f) << "half the range";
}

TEST_F(PitMenuTest, FuelMovesInFiftiethsOfItsRangeNeverBelowTheCarsLevelInARace)
{
    CarRecord *car = Player();
    car->procedure.flags |= RP_MENU_OPEN;
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 4, 6, 7}));
    EXPECT_EQ(PitPlanGet(0).plan, 0x0a) << "tyres and fuel start ticked";
    // The range is 1.0 here, so a step is 0.02 and 0.25 holds twelve whole steps, 0.24.
    EXPECT_FLOAT_EQ(Float(Item(6), PIT_ITEM_WORD_FUEL_MARK), 0.24f) << "0.25 cut to a whole fiftieth";
    Settle();
    SelectKind(6);
    Press(DIK_RETURN);
    EXPECT_EQ(gPitMenuEditMode[0], 1u);
    // Ten steps down from a full 1.0. The kept level follows each edit along with the fuel itself.
    Press(DIK_LEFT, 10);
    EXPECT_NEAR(PitPlanGet(0).fuel, 0.8f, 1e-5f);
    EXPECT_NEAR(PitPlanGet(0).keptFuel, 0.8f, 1e-5f);
    EXPECT_EQ(PitPlanGet(0).plan & 0x08, 0x08);
    Press(DIK_RIGHT, 20);
    EXPECT_FLOAT_EQ(PitPlanGet(0).fuel, 1.0f) << "at most the range";
    // Sixty steps are 1.2, more than the whole range, so the value has to stop at the mark.
    // Standing there takes the fuel bit out of the plan, and one step up brings it back.
    Press(DIK_LEFT, 60);
    EXPECT_FLOAT_EQ(PitPlanGet(0).fuel, 0.24f) << "never under the car's own level";
    EXPECT_EQ(PitPlanGet(0).plan & 0x08, 0) << "no fuel asked for while the level stays";
    Press(DIK_RIGHT);
    EXPECT_EQ(PitPlanGet(0).plan & 0x08, 0x08);
    // While the item is edited the menu's selection holds; accept ends it.
    const uint32_t selected = Selected();
    Press(DIK_DOWN);
    EXPECT_EQ(Selected(), selected);
    Press(DIK_RETURN);
    EXPECT_EQ(gPitMenuEditMode[0], 0u);
    // The level stays at the 0.26 reached by the single step up, since left and right act only in
    // edit mode.
    Press(DIK_LEFT);
    EXPECT_NEAR(PitPlanGet(0).fuel, 0.26f, 1e-5f) << "not edited any more";
}

TEST_F(PitMenuTest, TheTrimStepsATenthWithinAHalfAndASwapTakesItAsFortyNineHundredths)
{
    CarRecord *car = Player();
    gCurrentSession = SESSION_PRACTICE;
    ProfileTrackRecord record = {};
    // The two set-ups differ in their part between notches: 5.0 gives a trim of 0 and 8.2 gives
    // 0.2, so the trim shows which one is in use after a swap.
    record.raceSetup.v[32] = 5.0f / 17.0f;
    record.qualifySetup.v[32] = 8.2f / 17.0f;
    gPlayerTrackRecord = &record;
    gSetupSlot = 0;
    gPlayerSetup = &record.raceSetup;
    car->setup.v[32] = 5.0f / 17.0f;
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 2, 4, 6, 7, 8}));
    EXPECT_FLOAT_EQ(PitPlanGet(0).wingTrim, 0.0f);
    Settle();
    SelectKind(7);
    Press(DIK_RETURN);
    // Edit mode is 2 for the wing, where up and down change the value, and 1 for fuel, where left
    // and right do.
    ASSERT_EQ(gPitMenuEditMode[0], 2u);
    Press(DIK_UP, 3);
    EXPECT_NEAR(PitPlanGet(0).wingTrim, 0.3f, 1e-5f);
    EXPECT_EQ(PitPlanGet(0).plan & 0x10, 0x10);
    // 0.3 plus four steps would be 0.7 and is held at 0.5. The same happens below, where nine
    // steps down from 0 stop at -0.5, and eleven steps up from there stop at 0.5 again.
    Press(DIK_UP, 4);
    EXPECT_FLOAT_EQ(PitPlanGet(0).wingTrim, 0.5f);
    Press(DIK_DOWN, 5);
    EXPECT_NEAR(PitPlanGet(0).wingTrim, 0.0f, 1e-5f);
    Press(DIK_DOWN, 9);
    EXPECT_FLOAT_EQ(PitPlanGet(0).wingTrim, -0.5f);
    Press(DIK_UP, 11);
    EXPECT_FLOAT_EQ(PitPlanGet(0).wingTrim, 0.5f);
    Press(DIK_RETURN);

    // The swap keeps the trimmed wing in the set-up left, half a step short
    // of the next notch, and takes the other set-up's own trim.
    SelectKind(8);
    Press(DIK_RETURN);
    EXPECT_EQ(gSetupSlot, 1);
    // The trim of 0.5 is stored as 0.49, so the setting becomes 5.49 / 17. That is still nearest
    // to notch 5, where 5.5 would lie midway between 5 and 6.
    EXPECT_FLOAT_EQ(record.raceSetup.v[32], 5.0f / 17.0f + 0.49f / 17.0f);
    EXPECT_NEAR(PitPlanGet(0).wingTrim, 0.2f, 1e-5f);
    // The selection is still on the swap item, so another accept goes straight back to the first
    // set-up.
    Press(DIK_RETURN);
    EXPECT_EQ(gSetupSlot, 0);
    // The lesson's spare set-up has no partner: no swap.
    gSetupSlot = 2;
    Press(DIK_RETURN);
    EXPECT_EQ(gSetupSlot, 2);
}

TEST_F(PitMenuTest, TheOpeningPressIsIgnoredForAQuarterSecondAndTheSelectionWraps)
{
    CarRecord *car = Player();
    car->procedure.flags |= RP_MENU_OPEN;
    // The key goes down and up between two polls with no widget update, so the press is already
    // with the input module when the menu is built.
    DInputScriptSetKey(mKeys, DIK_RETURN, true);
    QKInputPoll();
    DInputScriptSetKey(mKeys, DIK_RETURN, false);
    QKInputPoll();
    ASSERT_NE(PitMenuCreate(0, 0), nullptr);
    Tick();
    ASSERT_NE(gPitMenus[0], nullptr) << "the press made before the menu opened is dropped";
    // These accepts fall inside the guard time with continue selected, so one that got through
    // would close the menu.
    for (int i = 0; i < 5; i++) Press(DIK_RETURN);  // up to 240 ms after the first update
    EXPECT_NE(gPitMenus[0], nullptr);
    EXPECT_EQ(Selected(), 0u);

    // Moving is not held back by the guard, unlike accept. This menu has four items, so going up
    // from 0 lands on 3.
    Press(DIK_UP);
    EXPECT_EQ(Selected(), 3u) << "from the first to the last";
    EXPECT_NE(gPitMenuItems[0][3]->user[PIT_ITEM_WORD_FLAGS] & PIT_ITEM_HIGHLIGHTED, 0u);
    EXPECT_EQ(gPitMenuItems[0][0]->user[PIT_ITEM_WORD_FLAGS] & PIT_ITEM_HIGHLIGHTED, 0u);
    Press(DIK_DOWN);
    EXPECT_EQ(Selected(), 0u) << "from the last to the first";
    // By now 320 ms have passed since the first update, so the accept counts.
    Press(DIK_RETURN);
    EXPECT_EQ(gPitMenus[0], nullptr) << "continue closes the menu";
    EXPECT_EQ(car->procedure.flags & RP_MENU_OPEN, 0u);
}

TEST_F(PitMenuTest, AGarageVisitRestoresTheMenuExactly)
{
    CarRecord *car = Player();
    gCurrentSession = SESSION_PRACTICE;
    gPreviousSession = SESSION_PRACTICE;
    PitPlanEntry kept = PitPlanGet(0);
    kept.keptFuel = 0.5f;
    PitPlanPut(0, kept);
    PitMenuOpenForStop(0);
    ASSERT_NE(gPitMenus[0], nullptr);
    Settle();
    SelectKind(4);
    // The plan opens as 0x0a. Unticking the tyres takes out 0x02 and trimming the wing below adds
    // 0x10, which leaves 0x18.
    Press(DIK_RETURN);  // tyres unticked
    SelectKind(6);
    Press(DIK_RETURN);
    Press(DIK_RIGHT, 3);
    Press(DIK_RETURN);
    SelectKind(7);
    Press(DIK_RETURN);
    Press(DIK_DOWN, 2);
    Press(DIK_RETURN);
    uint8_t before[16];
    // An entry is 16 bytes. Comparing it whole also covers the fuel, the kept fuel and the trim,
    // not just the plan bits.
    std::memcpy(before, &gPitPlans[0], 16);
    EXPECT_EQ(before[0], 0x18) << "fuel and wing, no tyres";
    PitMenuClose(0);
    EXPECT_EQ(std::memcmp(&gPitPlanSaved[0], before, 16), 0);

    // Back from the garage: the first update of the practice world.
    std::memset(&gPitPlans[0], 0, 16);
    // The restore needs both the garage as the previous session and a world clock of 0.
    gPreviousSession = SESSION_GARAGE;
    gGameWorld.clock.current = 0;
    car->fuel = 9000;  // refuelled meanwhile: the build would have reset these
    PitMenuOpenForStop(0);
    ASSERT_NE(gPitMenus[0], nullptr);
    EXPECT_EQ(std::memcmp(&gPitPlans[0], before, 16), 0);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 2, 4, 6, 7, 8}));

    // Any other reopening builds afresh.
    PitMenuClose(0);
    // The previous session is still the garage, so the clock alone makes this a fresh build, and
    // the plan is back at tyres and fuel.
    gGameWorld.clock.current = 40;
    PitMenuOpenForStop(0);
    EXPECT_EQ(gPitPlans[0], 0x0a);
}

TEST_F(PitMenuTest, DriverSlotSixOfLocalPlayerZeroGetsMenuZero)
{
    // Driver slot 6 has input index 0, so its menu and items are in place 0 while its plan stays
    // in entry 6.
    CarRecord *car = Player(6);
    car->procedure.flags |= RP_MENU_OPEN;
    ASSERT_NE(PitMenuCreate(6, 0), nullptr);
    ASSERT_NE(gPitMenus[0], nullptr);
    EXPECT_EQ(gPitMenus[0]->user[PIT_MENU_WORD_DRIVER], 6u);
    for (uint32_t m = 1; m < 4; m++) EXPECT_EQ(gPitMenus[m], nullptr);
    Settle();
    SelectKind(4);
    Press(DIK_RETURN);
    EXPECT_EQ(PitPlanGet(6).plan & 0x02, 0) << "the slot's own plan";
    // A computer car has no menu.
    CarGetRecord(AddCar(7))->flags &= ~uint32_t(CAR_HUMAN);
    EXPECT_EQ(PitMenuCreate(7, 0), nullptr);
    // Closing for a driver without a menu must leave the other driver's menu open.
    PitMenuClose(7);
    EXPECT_NE(gPitMenus[0], nullptr);
}

TEST_F(PitMenuTest, ASnapshotsPlanComesBackMaskedAndClamped)
{
    Player();
    const float nan = std::numeric_limits<float>::quiet_NaN(), big = 7.0f, low = -3.0f;
    // The bytes of entry 2 are written directly: plan at 0, allowed at 1, then floats for the kept
    // fuel at 4, the fuel at 8 and the trim at 12.
    uint8_t *p = &gPitPlans[16 * 2];
    p[0] = 0xff;
    p[1] = 0x9f;
    std::memcpy(p + 4, &low, 4);
    std::memcpy(p + 8, &nan, 4);
    std::memcpy(p + 12, &big, 4);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *s = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    // The bytes are copied out because the snapshot's memory is freed before the restore.
    std::vector<uint8_t> stream(s, s + QKMemoryGetSize(snap));
    QKMemoryFree(snap);
    QKGameObjectDestroyAll();
    ASSERT_EQ(QKGameObjectRestore(stream.data(), uint32_t(stream.size())), 0);
    // Each bad value is mended on its own: 0xff is masked to 0x1f, the kept fuel of -3 rises to 0,
    // a NaN fuel becomes 0 and a trim of 7 is cut to 0.5.
    const PitPlanEntry e = PitPlanGet(2);
    EXPECT_EQ(e.plan, 0x1f);
    EXPECT_EQ(e.allowed, 0x9f);
    EXPECT_EQ(e.keptFuel, 0.0f);
    EXPECT_EQ(e.fuel, 0.0f);
    EXPECT_EQ(e.wingTrim, 0.5f);

    // The check itself: a sound plan passes unchanged, NaN trim is no trim.
    uint8_t bytes[16] = {0x0a, 0x1a};
    const float f = 0.8f, t = -0.3f;
    std::memcpy(bytes + 8, &f, 4);
    std::memcpy(bytes + 12, &t, 4);
    PitPlanEntry out;
    EXPECT_EQ(PitPlanCheck(bytes, &out), 1u);
    EXPECT_EQ(out.fuel, 0.8f);
    EXPECT_EQ(out.wingTrim, -0.3f);
    // A result of 0 tells that something had to be changed. The output entry is filled in all the
    // same, with the trim set to 0.
    std::memcpy(bytes + 12, &nan, 4);
    EXPECT_EQ(PitPlanCheck(bytes, &out), 0u);
    EXPECT_EQ(out.wingTrim, 0.0f);
}

}  // namespace
