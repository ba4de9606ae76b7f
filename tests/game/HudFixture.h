// A fixture for the HUD's panels and instruments: the pieces they draw are
// caught instead of reaching the renderer, over scripted cars and stand-in
// views reset for every test.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKSysWindow.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"

#include <gtest/gtest.h>

#include <vector>

// Collects what the HUD hands to the draw hook in one static list, so that a test can draw and
// then check the pieces by kind. SetUp empties the list, installs the hook and makes one car in
// slot 3 the viewed driver. TearDown removes the hook and puts back the saved slot and screen
// size.
class HudFixture : public testing::Test {
protected:
    static std::vector<HudDrawCall> &Calls()
    {
        static std::vector<HudDrawCall> calls;
        return calls;
    }
    // Static, so the hook can call it without a fixture object; it keeps a copy of each piece, in
    // drawing order.
    static void Catch(const HudDrawCall &c) { Calls().push_back(c); }

    void SetUp() override
    {
        Calls().clear();
        gHudDrawHook = Catch;
        savedWidth = gQKScreenWidth, savedHeight = gQKScreenHeight;
        gQKScreenWidth = 640, gQKScreenHeight = 480;
        ViewStubReset();
        HudStubClearCars();
        HudSetColourScheme(0);
        HudResetBlinks();
        gRaceOptions[0] = 0;
        gRaceRulesCondition = 0;
        gGameOptionsHud = 1;
        gInRaceMenuOpen = 0;
        gHideHud = 0;
        gQKRenderTime = 0;
        // Must be copied before the next two lines overwrite the slot, since TearDown restores
        // from it.
        savedSlot = gDriverSlots[kSlot];
        gDriverSlots[kSlot].index = kSlot;
        gDriverSlots[kSlot].carObject = kCar;
        car = HudStubAddCar(kCar);
        car->index = int8_t(kSlot);
        gViewedDriver = kSlot;
    }
    void TearDown() override
    {
        // Runs before ViewStubReset, while the views still hold the layouts the test applied.
        for (uint32_t v = 0; v < VIEW_STUB_COUNT; v++) HudPanelsApplyLayout(ViewHudPanels(ViewGet(int32_t(v))), -1);
        gHudDrawHook = nullptr;
        gDriverSlots[kSlot] = savedSlot;
        gViewedDriver = -1;
        HudStubClearCars();
        ViewStubReset();
        gQKRenderTime = 0;
        gQKScreenWidth = savedWidth, gQKScreenHeight = savedHeight;
    }

    // Returns copies, so a result outlasts a later clearing of the list.
    std::vector<HudDrawCall> Of(HudDrawCall::Kind kind) const
    {
        std::vector<HudDrawCall> out;
        for (const HudDrawCall &c : Calls())
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    static const int32_t kSlot = 3;
    static const QKObjectHandle kCar = 0x10203u;
    HudCarValues *car = nullptr;
    DriverSlot savedSlot = {};
    uint32_t savedWidth = 0, savedHeight = 0;
};
