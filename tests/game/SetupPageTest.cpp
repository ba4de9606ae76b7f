// The car set-up page: values step by their group's step after snapping to
// it and stay within their limits; gears keep one step apart and within the
// speeds of their gear; wings step by whole degrees of the track's scales;
// the editor's buttons apply, drop or reset; the slot switch and the lesson.
#include "game/frontend/SetupPage.h"

#include "game/cars/CarData.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/shell/Season.h"
#include "game/view/CameraShot.h"
#include "tests/game/DemoSeasonFixture.h"
#include "tests/game/NameEntryFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t L = QKWIDGET_LEFT, R = QKWIDGET_RIGHT, U = QKWIDGET_UP, D = QKWIDGET_DOWN;

// A car whose gear settings are linear in speed: setting (mph) =
// (mph / 300 - 0.1) / 0.9 for every gear.
CarDataRecord LinearGearCar()
{
    CarDataRecord car = {};
    // Each gear gets the limits 1 and 10, which is where the formula's numbers come from: (10x -
    // 1) / (10 - 1) is the same as (x - 0.1) / 0.9.
    for (uint32_t g = 0; g < 10; g++) car.data.blocks[1].v[40 + g] = 10.0f, car.data.blocks[0].v[40 + g] = 1.0f;
    car.data.blocks[2].v[72] = 1000.0f;
    car.model.rearWheelRadius = 30.0f;
    car.data.blocks[2].v[50] = 1.0f;
    // Scale the final drive so that 300 mph gives x = 1.
    const float s300 = CarDataGearSettingForSpeed(&car, 2, 300.0f);
    car.data.blocks[2].v[50] = 1.0f / (s300 * 0.9f + 0.1f);
    return car;
}

class SetupSteppingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The global points at the fixture's own car, so TearDown has to clear it before the
        // fixture goes. The wing test does the same with a track record on its stack.
        car = LinearGearCar();
        gSetupCarData = &car;
        gSetupEditCopy = {};
        gSetupPairSelect = 1;
        gProfileChanged = 0;
    }
    void TearDown() override
    {
        gSetupCarData = nullptr;
        gCurrentTrackRecord = nullptr;
        gProfileChanged = 0;
    }
    // Sets one word of the edit copy, makes one step and returns that word. Other words keep what
    // earlier calls left, so a test with neighbouring gears must set those first.
    float Step(int32_t group, int32_t cell, uint32_t word, float start, uint32_t direction)
    {
        gSetupEditCopy.v[word] = start;
        SetupEditStep(group, cell, direction);
        return gSetupEditCopy.v[word];
    }
    CarDataRecord car;
};

TEST_F(SetupSteppingTest, ValuesSnapToTheirStepThenMoveOneAndStayWithinTheirLimits)
{
    struct Case {
        int32_t group, cell;
        uint32_t word;
        float start;
        uint32_t direction;
        float expected;
    };
    // For these groups a wheel's values lie 8 words apart, so cell 3 of group 0 is word 8 * 3 + 4
    // = 28. A pressure of 30.5 first snaps to 31: a step left gives 30 and a step right 32. At a
    // limit the value stays: 20 going left is still 20.
    const Case cases[] = {
        {0, 0, 4, 20.0f, L, 20.0f},          // pressure at its floor
        {0, 0, 4, 20.0f, R, 21.0f},
        {0, 3, 28, 50.0f, R, 50.0f},         // at its ceiling, rear-right
        {0, 1, 12, 30.5f, L, 30.0f},         // between steps: snap, then step
        {0, 1, 12, 30.5f, R, 32.0f},
        {1, 2, 16, 0.1f, L, 0.1f},
        {1, 2, 16, 0.5f, R, 0.525f},         // 1/40
        {1, 0, 0, 1.0f, R, 1.0f},
        {2, 1, 10, 0.2f, L, 0.2f},           // first of the pair
        {3, 0, 1, 0.1f, R, 0.1f},
        {3, 0, 1, 0.0f, L, 0.0f},
        {3, 0, 1, 0.05f, R, 0.0525f},        // 1/400
        {5, 3, 29, 0.5f, L, 0.495f},         // 1/200
        {5, 3, 29, 1.0f, R, 1.0f},
        {6, 1, 14, 0.0f, L, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " cell " << c.cell << " from " << c.start);
        EXPECT_NEAR(Step(c.group, c.cell, c.word, c.start, c.direction), c.expected, 1e-6f);
    }
    // After all the rows this is still 1: it is a flag and not a count of edits.
    EXPECT_EQ(gProfileChanged, 1u);
}

TEST_F(SetupSteppingTest, ThePairCellChangesTheValueUpOrDownChose)
{
    // Both words start equal so that the one that moves stands out. Down selects word 3 and up
    // selects word 2, neither changing a value; left and right then move the selected word by
    // 1/40, giving 0.525 and 0.475.
    gSetupEditCopy.v[2] = gSetupEditCopy.v[3] = 0.5f;
    SetupEditStep(2, 0, D);
    EXPECT_EQ(gSetupPairSelect, 0);
    SetupEditStep(2, 0, R);
    EXPECT_FLOAT_EQ(gSetupEditCopy.v[2], 0.5f);
    EXPECT_FLOAT_EQ(gSetupEditCopy.v[3], 0.525f);
    SetupEditStep(2, 0, U);
    SetupEditStep(2, 0, L);
    EXPECT_FLOAT_EQ(gSetupEditCopy.v[2], 0.475f);
}

TEST_F(SetupSteppingTest, AGearKeepsOneStepFromItsNeighboursAndWithinItsSpeeds)
{
    // Onto the gear below: one step (1/160) above it.
    gSetupEditCopy.v[38] = 96.0f / 160.0f;
    // Gear cells are words 36 to 41 in order, so cell 3 is word 39. A step left from 97/160 would
    // land on 96/160, the value of the gear below, so it stays at 97/160.
    EXPECT_FLOAT_EQ(Step(4, 3, 39, 97.0f / 160.0f, L), 97.0f / 160.0f);
    // Onto the gear above: one step below it.
    gSetupEditCopy.v[39] = 97.0f / 160.0f;
    EXPECT_FLOAT_EQ(Step(4, 2, 38, 96.0f / 160.0f, R), 96.0f / 160.0f);
    // Away from the neighbour: an ordinary step.
    gSetupEditCopy.v[39] = 120.0f / 160.0f;
    EXPECT_FLOAT_EQ(Step(4, 2, 38, 96.0f / 160.0f, R), 97.0f / 160.0f);

    // First gear: at least 70 mph, sixth at most 250 mph at the rev limit.
    const float first70 = (70.0f / 300.0f - 0.1f) / 0.9f, sixth250 = (250.0f / 300.0f - 0.1f) / 0.9f;
    // The gear above is moved far away so that only the speed limit can stop the step. The start
    // is 0.001 above the limit and a step is 1/160, or 0.00625, so a free step would go past it.
    gSetupEditCopy.v[37] = 1.0f;
    EXPECT_NEAR(Step(4, 0, 36, first70 + 0.001f, L), first70, 1e-5f);
    // The same for sixth gear: with the gear below at 0, only the 250 mph limit is left to hold
    // the value.
    gSetupEditCopy.v[40] = 0.0f;
    EXPECT_NEAR(Step(4, 5, 41, sixth250 - 0.001f, R), sixth250, 1e-5f);
}

TEST_F(SetupSteppingTest, TheGearClampKeepsEachGearInItsSpeedsAndTheLowBoundWinsWhenTheyCross)
{
    // Speed limits in mph for each gear, first to sixth. The clamp has to turn them into settings
    // through the car's data.
    const float low[6] = {70.0f, 113.0f, 140.0f, 167.0f, 179.0f, 179.0f};
    const float high[6] = {144.0f, 250.0f, 250.0f, 250.0f, 250.0f, 250.0f};
    CarSetup setup = {};
    // Even indexes start far below the range and odd ones far above, so first gear must end at its
    // low limit of 70 mph and second at its high limit of 250.
    for (uint32_t g = 0; g < 6; g++) setup.v[36 + g] = g % 2 ? 2.0f : -1.0f;
    // The words on either side of the six gears are marked with 7, so a loop that runs one too far
    // in either direction shows up.
    setup.v[35] = setup.v[42] = 7.0f;
    SetupClampGearRatios(&car, &setup);
    for (uint32_t g = 0; g < 6; g++) {
        const float mph = g % 2 ? high[g] : low[g];
        EXPECT_NEAR(setup.v[36 + g], (mph / 300.0f - 0.1f) / 0.9f, 1e-5f) << "gear " << g + 1;
    }
    EXPECT_EQ(setup.v[35], 7.0f);
    EXPECT_EQ(setup.v[42], 7.0f);

    // Swapped ratio blocks: the setting falls with speed, so every gear's
    // low bound lies above its high bound.
    CarDataRecord crossed = car;
    std::swap(crossed.data.blocks[0], crossed.data.blocks[1]);
    for (uint32_t g = 0; g < 6; g++) setup.v[36 + g] = 0.5f;
    // When the limits cross, no setting satisfies both. First gear must then end at the setting
    // for 70 mph, although that lies above the one for 144.
    SetupClampGearRatios(&crossed, &setup);
    for (uint32_t g = 0; g < 6; g++)
        EXPECT_FLOAT_EQ(setup.v[36 + g], CarDataGearSettingForSpeed(&crossed, g + 2, low[g])) << "gear " << g + 1;
}

TEST_F(SetupSteppingTest, WingScalesFollowTheTracksIdBaseAndWingsStepByDegrees)
{
    SeasonTrackRecord track = {};
    const float smallestRear = 2.0f;
    // The fields are written by byte offset: a float at 60 for the smallest rear angle and a
    // signed byte at 81 for the base, where 0xFE reads as -2.
    std::memcpy(reinterpret_cast<uint8_t *>(&track) + 60, &smallestRear, 4);
    reinterpret_cast<uint8_t *>(&track)[81] = 0xFE;   // base -2
    gCurrentTrackRecord = &track;
    // An angle is setting * scale + offset. The smallest rear setting follows from turning that
    // round: (2 + 4) / 22 is 6/22.
    SetupSetWingScales();
    EXPECT_EQ(gWingFrontScale, 17.0f);
    EXPECT_EQ(gWingFrontOffset, -3);
    EXPECT_EQ(gWingRearScale, 22.0f);
    EXPECT_EQ(gWingRearOffset, -4);
    EXPECT_FLOAT_EQ(gWingRearMinSetting, 6.0f / 22.0f);

    // The rear wing stops at the track's smallest angle, 2 degrees.
    gSetupEditCopy.v[33] = 8.0f / 22.0f;
    // 8/22 is 4 degrees. Two steps bring it down to 2, and the other two must leave it there. The
    // step up that follows gives 3 degrees, which is 7/22.
    for (int i = 0; i < 4; i++) SetupEditStep(7, 1, D);
    EXPECT_FLOAT_EQ(gSetupEditCopy.v[33] * 22.0f - 4.0f, 2.0f);
    SetupEditStep(7, 1, U);
    EXPECT_FLOAT_EQ(gSetupEditCopy.v[33], 7.0f / 22.0f);
    // The front stops at setting 0: -3 degrees here.
    gSetupEditCopy.v[32] = 1.0f / 17.0f;
    // The first step reaches 0 and the second has to stay there.
    SetupEditStep(7, 0, D);
    SetupEditStep(7, 0, D);
    EXPECT_EQ(gSetupEditCopy.v[32], 0.0f);
    gSetupEditCopy.v[32] = 1.0f;
    SetupEditStep(7, 0, U);
    EXPECT_EQ(gSetupEditCopy.v[32], 1.0f);
    // Left and right leave a wing alone.
    SetupEditStep(7, 0, L);
    EXPECT_EQ(gSetupEditCopy.v[32], 1.0f);

    const float smallest55 = 55.0f;
    std::memcpy(reinterpret_cast<uint8_t *>(&track) + 60, &smallest55, 4);
    reinterpret_cast<uint8_t *>(&track)[81] = 0;
    // The scales are kept in globals and do not follow a change to the track record, so they must
    // be set again. The smallest setting is now (55 - 49) / 16.
    SetupSetWingScales();
    EXPECT_EQ(gWingFrontScale, 12.0f);
    EXPECT_EQ(gWingFrontOffset, 12);
    EXPECT_EQ(gWingRearScale, 16.0f);
    EXPECT_EQ(gWingRearOffset, 49);
    EXPECT_FLOAT_EQ(gWingRearMinSetting, 6.0f / 16.0f);
    // Half a degree above the lowest setting: snapping and stepping down together must end at 0
    // and not below it.
    gSetupEditCopy.v[32] = 0.5f / 12.0f;   // between steps
    SetupEditStep(7, 0, D);
    EXPECT_EQ(gSetupEditCopy.v[32], 0.0f) << "the front at 12 degrees";
}

TEST_F(SetupSteppingTest, WithoutCarDataTheGearAndAngleGroupsTakeNoEdits)
{
    // Three groups need the car's data for their limits. Without it a step must leave the value
    // alone and must not read through the null pointer; pressures do not need it and still go from
    // 30 to 31.
    gSetupCarData = nullptr;
    for (int32_t group : {4, 5, 6}) EXPECT_FALSE(SetupGroupAvailable(group)) << group;
    EXPECT_FLOAT_EQ(Step(4, 2, 38, 0.5f, R), 0.5f);
    EXPECT_FLOAT_EQ(Step(5, 0, 5, 0.5f, L), 0.5f);
    EXPECT_FLOAT_EQ(Step(6, 0, 6, 0.5f, R), 0.5f);
    EXPECT_FLOAT_EQ(Step(0, 0, 4, 30.0f, R), 31.0f) << "the other groups still step";
}

// ---- the page on the menus

class SetupPageTest : public NameEntryFixture {
protected:
    void SetUp() override
    {
        // This calls the input fixture's SetUp, not the direct parent's, and starts the menus with
        // its own arguments. The season has to be installed before its first track can be asked
        // for.
        QKInputFixture::SetUp();
        StartMenus(true, false);
        InstallDemoSeason();
        gFrontEndCurtainState = 0;   // no curtain running: the tiles come up
        gCurrentTrackRecord = SeasonTrack(0);
        ASSERT_NE(gCurrentTrackRecord, nullptr);
        // The tests count on slot 1 being in use when the page opens. The track record starts as
        // null, so finding it set later proves that opening the page filled it.
        gSetupSlot = 1;
        gPlayerTrackRecord = nullptr;
    }
    // The lesson flag and the pointers are cleared before the season's block is freed, so none of
    // them is left pointing at released memory.
    void TearDown() override
    {
        gMasterclassSetupLessonOn = 0;
        gCurrentTrackRecord = nullptr;
        gPlayerTrackRecord = nullptr;
        gPlayerSetup = nullptr;
        gSetupEditPart = -1;
        SeasonFreeBlock();
        NameEntryFixture::TearDown();
    }
    // Calls the button's handler directly, without input or focus. What a button does depends on
    // the page: with an editor open, button 3 resets the open group; otherwise it copies a slot.
    void Press(int32_t button) { SetupButtonActivate(gSetupButtons[button]); }
    CarSetup *Slot(int32_t slot) { return SetupSlotPointer(slot); }
};

TEST_F(SetupPageTest, TheEditorAppliesOrDropsItsCopyAndResetsOnlyItsGroup)
{
    Open(47);
    ASSERT_NE(gPlayerTrackRecord, nullptr);
    ASSERT_EQ(gPlayerSetup, Slot(1));
    for (Widget *t : gSetupTiles) ASSERT_NE(t, nullptr);
    EXPECT_EQ(gQKWidgetsFocus, gSetupButtons[0]);
    gPlayerSetup->v[4] = 30.0f;
    gPlayerSetup->v[12] = 20.0f;
    gPlayerSetup->v[32] = 0.5f;

    SetupTileActivate(gSetupTiles[0]);
    EXPECT_EQ(gSetupEditPart, 0);
    // Opening an editor clears the tile pointers, and closing it sets them again. Tiles must
    // therefore be read from the array afresh after each change.
    for (Widget *t : gSetupTiles) EXPECT_EQ(t, nullptr);
    for (int c = 0; c < 4; c++) ASSERT_NE(gSetupCells[c], nullptr);
    EXPECT_EQ(gSetupButtons[0]->links[QKWIDGET_LEFT], gSetupButtons[3]) << "button 4 leaves the ring";
    EXPECT_EQ(gSetupButtons[3]->links[QKWIDGET_RIGHT], gSetupButtons[0]);
    SetupEditStep(0, 0, R);
    SetupEditStep(0, 0, R);
    EXPECT_EQ(gPlayerSetup->v[4], 30.0f) << "the editor works on a copy";
    Press(1);
    EXPECT_EQ(gSetupEditPart, -1);
    EXPECT_EQ(gPlayerSetup->v[4], 30.0f) << "button 1 drops the changes";
    EXPECT_EQ(gQKWidgetsFocus, gSetupTiles[0]) << "the closed group's tile takes the focus";

    SetupTileActivate(gSetupTiles[0]);
    // Two cells are changed before applying, so that button 0 is seen to write back the whole copy
    // and not just the last cell edited.
    SetupEditStep(0, 0, R);
    SetupEditStep(0, 1, R);
    Press(0);
    EXPECT_EQ(gPlayerSetup->v[4], 31.0f) << "button 0 applies every change";
    EXPECT_EQ(gPlayerSetup->v[12], 21.0f);

    // Reset from the slot in use: only the open group.
    SetupTileActivate(gSetupTiles[0]);
    // One word inside the open group and one outside it are changed. The reset must bring the
    // first back to the 31 applied earlier and leave the other at 0.9.
    gSetupEditCopy.v[4] = 45.0f;
    gSetupEditCopy.v[32] = 0.9f;
    Press(3);
    EXPECT_EQ(gSetupEditCopy.v[4], 31.0f);
    EXPECT_EQ(gSetupEditCopy.v[32], 0.9f) << "the wings are another group";
    EXPECT_EQ(gSetupEditPart, 0) << "the editor stays open";
    // Reset from the season's default set-up.
    CarSetup *def = SetupGetTrackDefault();
    ASSERT_NE(def, nullptr);
    // Both words of the default differ from the copy, so the wing word staying at 0.9 shows that
    // only the open group was taken.
    def->v[4] = 44.0f, def->v[32] = 0.1f;
    Press(2);
    EXPECT_EQ(gSetupEditCopy.v[4], 44.0f);
    EXPECT_EQ(gSetupEditCopy.v[32], 0.9f);
    Press(1);
}

TEST_F(SetupPageTest, TheSlotButtonsSwitchAndCopySlots)
{
    Open(47);
    ASSERT_NE(gPlayerTrackRecord, nullptr);
    const uint32_t *words = reinterpret_cast<const uint32_t *>(gPlayerTrackRecord);
    // Slot 0 begins one word into the track record and slot 1 begins 44 words after that. The
    // tests rely on this layout, so moving a field ahead of the slots breaks it.
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(Slot(0)), words + 1);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(Slot(1)), words + 45);
    Slot(0)->v[4] = 25.0f;
    Slot(1)->v[4] = 40.0f;
    Press(4);
    EXPECT_EQ(gSetupSlot, 0);
    EXPECT_EQ(gPlayerSetup->v[4], 25.0f) << "the other slot at once";
    Press(3);
    EXPECT_EQ(Slot(0)->v[4], 40.0f) << "slot 1 copied over the slot in use";
    Press(4);
    EXPECT_EQ(gPlayerSetup, Slot(1));
    // The copy goes from the other slot to the one in use, so its direction turns round with the
    // switch: now 22 goes from slot 0 to slot 1.
    Slot(0)->v[4] = 22.0f;
    Press(3);
    EXPECT_EQ(Slot(1)->v[4], 22.0f);
    EXPECT_EQ(Slot(7), Slot(1)) << "a slot that does not exist answers slot 1";
}

TEST_F(SetupPageTest, TheStripFitsTheButtonsShownAndTheCameraMovesOnlyOnANewTile)
{
    Open(47);
    // The width is 20 for each button shown plus 4: five buttons make 104, four in the editor make
    // 84, and two in the lesson make 44.
    EXPECT_EQ(SetupButtonStripWidth(), 104);
    gGarageShot.eyeEnd.x = 0.0f;
    QKWidgetsSetFocus(gSetupTiles[1]);
    // Setting the focus does not count as a highlight by itself here; the menus are moved on
    // first, and the assertion makes sure that the flag has arrived.
    At(now + 40);
    ASSERT_TRUE(gSetupTiles[1]->focusFlags & QKWIDGET_HIGHLIGHTED);
    SetupTileDraw(gSetupTiles[1], 0, 1.0f, nullptr);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 31000.0f) << "row 1's eye, 310 cm";
    // Zero serves as a marker: the camera's target would be written over it if the same tile,
    // still highlighted, moved the camera again.
    gGarageShot.eyeEnd.x = 0.0f;
    for (int frame = 0; frame < 3; frame++) SetupTileDraw(gSetupTiles[1], 0, 1.0f, nullptr);
    EXPECT_EQ(gGarageShot.eyeEnd.x, 0.0f) << "not on every frame";
    EXPECT_EQ(gFrontEndHelpText, 304u);
    SetupTileDraw(gSetupTiles[2], 0, 1.0f, nullptr);
    EXPECT_EQ(gGarageShot.eyeEnd.x, 0.0f) << "a tile not highlighted moves nothing";
    SetupTileActivate(gSetupTiles[1]);
    EXPECT_EQ(SetupButtonStripWidth(), 84);
    Press(1);
    gMasterclassSetupLessonOn = 1;
    EXPECT_EQ(SetupButtonStripWidth(), 44);
}

TEST_F(SetupPageTest, AnEditedCellKeepsTheFocusUntilChosenAgain)
{
    Open(47);
    SetupTileActivate(gSetupTiles[7]);
    Widget *front = gSetupCells[0], *rear = gSetupCells[1];
    ASSERT_NE(rear, nullptr);
    EXPECT_EQ(gSetupCells[2], nullptr);
    EXPECT_EQ(front->links[QKWIDGET_UP], gSetupButtons[0]);
    EXPECT_EQ(front->links[QKWIDGET_DOWN], rear);
    SetupCellActivate(rear);
    EXPECT_EQ(gSetupEditMode, 2) << "a wing edits with up and down";
    // With all its links pointing to itself, the cell keeps the focus while the direction keys
    // change its value.
    for (Widget *link : rear->links) EXPECT_EQ(link, rear);
    // Only one cell is edited at a time: choosing another ends the first one's edit and gives it
    // back its links.
    SetupCellActivate(front);
    EXPECT_EQ(rear->user[SETUP_WORD_EDITING], 0u);
    EXPECT_EQ(front->user[SETUP_WORD_EDITING], 1u);
    EXPECT_EQ(rear->links[QKWIDGET_UP], front) << "the cell left behind moves along its links again";
    // Choosing the cell being edited ends the edit, so the mode returns to 0 and the link down
    // leads to the rear cell again.
    SetupCellActivate(front);
    EXPECT_EQ(gSetupEditMode, 0);
    EXPECT_EQ(front->links[QKWIDGET_DOWN], rear);
    Press(1);

    SetupTileActivate(gSetupTiles[2]);
    // Set to the second value on purpose, so that the return to 1 can be put down to starting the
    // edit.
    gSetupPairSelect = 0;
    SetupCellActivate(gSetupCells[3]);
    EXPECT_EQ(gSetupEditMode, 1);
    EXPECT_EQ(gSetupPairSelect, 1) << "the pair starts on its first value";
    Press(1);
}

TEST_F(SetupPageTest, TheLessonHasTwoButtons)
{
    // The flag must be set before the page opens, since the buttons are created then. The two that
    // remain link to each other as a ring.
    gMasterclassSetupLessonOn = 1;
    Open(47);
    EXPECT_EQ(gSetupButtonCount, 2);
    EXPECT_EQ(gSetupButtons[2], nullptr);
    EXPECT_EQ(gSetupButtons[0]->links[QKWIDGET_LEFT], gSetupButtons[1]);
    EXPECT_EQ(gSetupButtons[1]->links[QKWIDGET_RIGHT], gSetupButtons[0]);
    EXPECT_EQ(Slot(2), &gMasterclassSpareSetup);
}

} // namespace

namespace {

// Ten pixels a character.
int32_t TenPerChar(const char *line) { return int32_t(std::strlen(line)) * 10; }

// Reads the wrapped text as strings lying one after another, stepping over each terminator. The
// count must be the one the wrap returned; a larger one would read past the buffer.
std::vector<std::string> Lines(char *text, uint32_t count)
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < count; i++) {
        lines.emplace_back(text);
        text += std::strlen(text) + 1;
    }
    return lines;
}

TEST(SetupWrapTest, LinesBreakAtTheLastSpaceThatFitsAndALongWordEndsItsOwnLine)
{
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    const std::string w10(10, 'a'), w12(12, 'b'), w25(25, 'c');
    // At ten pixels a character, 220 pixels hold 22 characters. Two words of ten with a space make
    // 21 and share a line; ten, a space and twelve make 23, so the break falls after the first
    // word. A word of 25 cannot fit anywhere and is left whole.
    const Case cases[] = {
        {"short text", {"short text"}},
        // 22 characters fit (220 px): the space before the third word ends the line.
        {"aaaaaaaaaa bbbbbbbbbbbb cc", {w10, w12 + " cc"}},
        {"aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa", {w10 + " " + w10, w10}},
        // A word of 250 px first: no space fits, so it ends its own line.
        {"ccccccccccccccccccccccccc dd ee", {w25, "dd ee"}},
        {"x ccccccccccccccccccccccccc y", {"x", w25, "y"}},
        {"ccccccccccccccccccccccccc", {w25}},
    };
    for (const Case &c : cases) {
        // The wrap ends lines inside the text it is given, so it gets a writable copy with the
        // terminator included, not the literal itself.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        const uint32_t count = SetupWrapText(text.data(), 220, TenPerChar);
        EXPECT_EQ(Lines(text.data(), count), c.lines) << c.text;
    }
}

} // namespace
