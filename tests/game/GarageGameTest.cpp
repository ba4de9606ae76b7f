// The garage in the whole game: practice on the demo oval from the main
// page, the pit menu's garage launch opens the set-up page over the room and
// the player's car, the keys move over the tiles (the camera follows), edit
// the front-left tyre pressure, apply and leave; back in practice the car
// and the profile carry the new pressure.
#include "tests/game/WholeGame.h"

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKWidgets.h"
#include "game/cars/Car.h"
#include "game/frontend/Garage.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/SetupPage.h"
#include "game/race/PitMenu.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/view/CameraShot.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

CarRecord *PlayerCar() { return gLocalPlayerSlot[0] >= 0 ? GameControlSlotCar(gLocalPlayerSlot[0]) : nullptr; }

QKGameObject *GarageObject()
{
    for (QKGameObject *o = gActiveWorld->head; o; o = o->next)
        if (o->objectClass == &gGarageClass) return o;
    return nullptr;
}

float ProfilePressure()
{
    ProfileTrackRecord *r = gCurrentTrackRecord ? PlayerProfileFindTrackRecord(gCurrentTrackRecord->trackId) : nullptr;
    return r ? r->raceSetup.v[4] : -1.0f;
}

class GarageGame : public WholeGame {
protected:
    void TearDown() override
    {
        gGameMode = 0;
        gFrontEndIntroPending = 0;
        gSetupSlot = 1;
        gLocalPlayerTeam[0] = 0;
        WholeGame::TearDown();
    }
    // Past the start's intro the main page's first item is practice, driven
    // for the given team.
    Step FirstPageToPractice(uint32_t team)
    {
        return {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70 && gQKWidgetsFocus; },
                [this, team] {
                    gFrontEndIntroPending = 1;
                    gLocalPlayerTeam[0] = team;
                    Tap(DIK_RETURN);
                }};
    }
    // A key tapped once the focus has settled where the last one led.
    Step Key(const char *name, Widget *const *focus, uint8_t dik)
    {
        return {name, [focus] { return focus && *focus && gQKWidgetsFocus == *focus; }, [this, dik] { Tap(dik); }};
    }
};

TEST_F(GarageGame, PracticeToTheGarageAndBackCarriesTheEditedPressure)
{
    float before = 0.0f, snapshot = 0.0f;
    Play({
        FirstPageToPractice(6),   // field team 6, whose livery is texture 84
        {"practice", [] { return At(SESSION_PRACTICE) && PlayerCar(); },
         [&] {
             EXPECT_EQ(gGameMode, 1u);
             EXPECT_STREQ(gTrackName, "Tracks\\Texas") << "the demo oval";
             CarRecord *car = PlayerCar();
             // The practice car runs on the track record's race set-up,
             // slot 0.
             gSetupSlot = 0;
             before = ProfilePressure();
             EXPECT_EQ(car->setup.v[4], before) << "the car takes the track record's set-up";
             car->tyreTemperature[0][1] = 77.0f;
             PitMenuOpenForStop(gLocalPlayerSlot[0]);
         }},
        // The pit menu's garage item, chosen with the keys; the menu keeps
        // the car's tyres for the garage.
        {"the pit menu's garage item",
         [this] {
             const Widget *menu = gPitMenus[0];
             if (!menu) return false;
             const Widget *item = gPitMenuItems[0][menu->user[PIT_MENU_WORD_SELECTED]];
             if (item && item->user[PIT_ITEM_WORD_KIND] == PIT_ITEM_GARAGE && ticks % 16 == 0) return true;
             if (ticks % 8 == 0) Tap(DIK_DOWN);
             return false;
         },
         [this] { Tap(DIK_RETURN); }},
        // The tyre model cools the warmed tyre from 77 degrees meanwhile.
        {"the garage asked for", [] { return gFrontEndLaunchAction == 11 || At(SESSION_GARAGE); },
         [&] {
             snapshot = gGarageTyreSnapshot[1];
             EXPECT_GT(snapshot, 70.0f);
             EXPECT_LE(snapshot, 77.0f);
         }},
        {"the garage", [] { return At(SESSION_GARAGE) && gMenuPageId == 47 && gSetupTiles[0] && gQKWidgetsFocus; },
         [&] {
             QKGameObject *garage = GarageObject();
             ASSERT_NE(garage, nullptr) << "the garage object stands in the garage's world";
             ASSERT_NE(GarageRoom(), nullptr) << "the demo room loaded at start-up";
             EXPECT_EQ(gGarageData.scene, GarageRoom());
             EXPECT_NE(gGarageData.car.instance, nullptr) << "the player's car stands in the room";
             EXPECT_EQ(gGarageData.carDataId, 6) << "team 5 takes team 6's chassis";
             EXPECT_EQ(gGarageData.livery, 84) << "team 6's livery texture";
             EXPECT_EQ(gGarageData.ownLivery, 98);
             EXPECT_EQ(gGarageData.liveryMeshCount, 2);
             EXPECT_NE(gGarageData.wheelRR, nullptr);
             // Entered with a cut to row 0: (369, -228, 50) cm.
             EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 36900.0f);
             EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.z, 22800.0f);
             EXPECT_EQ(gGarageShot.duration, 1000u);
             EXPECT_EQ(gPlayerSetup, SetupSlotPointer(0));
             // Its update writes the snapshot into driver slot 0's car, the
             // player's here.
             ASSERT_EQ(gLocalPlayerSlot[0], 0);
             gGarageClass.update(garage);
             EXPECT_EQ(PlayerCar()->tyreTemperature[0][1], snapshot);
             EXPECT_EQ(gQKWidgetsFocus, gSetupButtons[0]);
             Tap(DIK_DOWN);
         }},
        Key("tile 0, right", &gSetupTiles[0], DIK_RIGHT),
        {"tile 1 moves the camera", [] { return gQKWidgetsFocus == gSetupTiles[1] && gSetupLastTile == 1; },
         [&] {
             // Row 1: eye (310, -5, 235) cm, look (2, -2, 6) cm.
             EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 31000.0f);
             EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.y, 23500.0f);
             EXPECT_FLOAT_EQ(gGarageShot.lookEnd.y, 600.0f);
             EXPECT_EQ(gGarageShot.duration, 1000u);
             // The team's livery is resident by now: the room's banners wear it.
             ASSERT_EQ(gGarageData.liveryMeshCount, 2);
             for (int32_t i = 0; i < 2; i++) EXPECT_EQ(gGarageData.liveryMeshes[i]->textureId, 84) << i;
             Tap(DIK_LEFT);
         }},
        Key("tile 0, open", &gSetupTiles[0], DIK_RETURN),
        {"the tyre editor", [] { return gSetupEditPart == 0 && gSetupCells[0] && gQKWidgetsFocus == gSetupButtons[0]; },
         [&] { Tap(DIK_DOWN); }},
        Key("front-left, edit", &gSetupCells[0], DIK_RETURN),
        {"editing", [] { return gSetupEditMode == 1; }, [&] { Tap(DIK_RIGHT); }},
        {"one up", [&] { return gSetupEditCopy.v[4] == before + 1.0f; }, [&] { Tap(DIK_RIGHT); }},
        {"two up", [&] { return gSetupEditCopy.v[4] == before + 2.0f; }, [&] { Tap(DIK_RETURN); }},
        {"edited", [] { return gSetupEditMode == 0; }, [&] { Tap(DIK_UP); }},
        Key("apply", &gSetupButtons[0], DIK_RETURN),
        {"applied", [] { return gSetupEditPart == -1 && gSetupTiles[0] && gQKWidgetsFocus == gSetupTiles[0]; },
         [&] {
             EXPECT_EQ(gPlayerSetup->v[4], before + 2.0f);
             Tap(DIK_UP);
         }},
        Key("leave", &gSetupButtons[0], DIK_RETURN),
        {"left", [] { return gFrontEndLaunchAction == 12; },
         [&] {
             ASSERT_NE(PlayerCar(), nullptr);
             EXPECT_EQ(PlayerCar()->setup.v[4], before + 2.0f) << "the garage's car takes the set-up";
         }},
        {"back in practice", [&] { return At(SESSION_PRACTICE) && PlayerCar(); },
         [&] {
             EXPECT_EQ(PlayerCar()->setup.v[4], before + 2.0f) << "practice's new car takes the set-up";
             EXPECT_EQ(ProfilePressure(), before + 2.0f) << "the profile's track record";
             EXPECT_EQ(GarageObject(), nullptr) << "the garage's world is gone";
             EXPECT_EQ(gGarageData.livery, -1);
             EXPECT_EQ(gGarageData.car.instance, nullptr);
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Practice", "Practice>Garage",
                                                  "Garage>Practice"}));
}

// A run that ends while the garage is shown gives the track its textures
// and the sky its lights back, so the next run starts even.
TEST_F(GarageGame, QuittingInTheGarageGivesBackTheTracksTexturesAndTheSkysLights)
{
    int32_t uses = 0;
    Play({
        FirstPageToPractice(0),
        {"practice", [] { return At(SESSION_PRACTICE) && PlayerCar(); },
         [&] {
             uses = gTrackTextureUses;
             FrontEndLaunch(11);
         }},
        {"the garage", [] { return At(SESSION_GARAGE) && gMenuPageId == 47; },
         [&] {
             EXPECT_EQ(gSkyLightCount, 1u) << "the garage's own: practice's sky left with its world";
             EXPECT_EQ(gTrackTextureUses, uses - 1);
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(gSkyLightCount, 0u);
    EXPECT_EQ(gTrackTextureUses, 0);
}

// On the GL device without a display: the garage's frames show the room
// from the camera's row 0; without the garage object's draw the same view
// is empty but for the set-up page.
TEST_F(GarageGame, OnTheGLDeviceTheGarageShowsItsRoomAndCar)
{
    drift = 16;
    std::vector<uint32_t> shown, hidden;
    uint32_t frame = 0;
    const uint16_t flags = gGarageClass.flags;
    auto readBack = [](std::vector<uint32_t> *to) {
        UINT w = 0, h = 0;
        *to = D3D8ReadBackBuffer(gQKDevice, &w, &h);
    };
    Play({
        FirstPageToPractice(0),
        {"practice", [] { return At(SESSION_PRACTICE) && PlayerCar(); }, [] { FrontEndLaunch(11); }},
        {"the garage", [] { return At(SESSION_GARAGE) && gMenuPageId == 47; },
         [&] {
             // Each frame starts clear: what is not drawn is black.
             gClearTarget = 1;
             frame = gMainFrameNumber;
         }},
        {"settled", [&] { return gMainFrameNumber > frame + 30; },
         [&] {
             readBack(&shown);
             gGarageClass.flags = 0;   // the object draws nothing
             frame = gMainFrameNumber;
         }},
        {"without the garage's draw", [&] { return gMainFrameNumber > frame + 3; },
         [&] {
             readBack(&hidden);
             gGarageClass.flags = flags;
         }},
    }, D3D8_BACKEND_GL);
    gGarageClass.flags = flags;
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(shown.size(), size_t(640 * 480));
    ASSERT_EQ(hidden.size(), shown.size());
    // Beside the set-up page's columns the room's floor fills the lower
    // part; its banner stands at the left edge.
    uint32_t beside = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        const size_t x = i % 640;
        if ((x < 95 || x > 548) && (shown[i] & 0xffffffu) != (hidden[i] & 0xffffffu)) beside++;
    }
    EXPECT_GT(beside, 15000u);
    EXPECT_EQ(shown[250 * 640 + 10] & 0xffffffu, 0xffffffu) << "the banner";
    EXPECT_EQ(hidden[250 * 640 + 10] & 0xffffffu, 0u);
    EXPECT_NE(shown[325 * 640 + 320] & 0xffffffu, 0u) << "the car's nose above the tiles";
    EXPECT_EQ(hidden[325 * 640 + 320] & 0xffffffu, 0u);
}

}  // namespace
