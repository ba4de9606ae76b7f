// The results page at a race's end on the GL device: race control opens page
// 42 once the player has won, and the page's results widget is drawn and
// read back. Its rows stand in the running order, one a row of 13 pixels:
// the winner's on its light bar, the cars still racing in the racing red,
// and, once the debrief has classified them, in white.
#include "game/frontend/FrontEndPages.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Season.h"
#include "tests/game/MenuGLFixture.h"
#include "tests/support/RaceFixture.h"

#include <gtest/gtest.h>

namespace {

class ResultsPageGL : public RaceFixture {
protected:
    void SetUp() override
    {
        mGl.SetUp();
        if (!mGl.started) GTEST_SKIP() << "no GL device here";
        mEngineMemory = true;
        RaceFixture::SetUp();
        StartPageWidgets();
        mRaceUp = true;
        RunningOrderReset();
        gRaceOptions[0] = 0;
        gGameOptions[20] = 3;
        gRaceLaps = 10;
        gServiceSlot = -1;
        gRaceResultsFinal = 0;
        gResultsPanelX = 176;
        gResultsPanelY = 60;
        QKGameObjectDestroy(raceControl);
        raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
    }
    void TearDown() override
    {
        if (mRaceUp) {
            gRaceOptions[0] = 3;
            gGameOptions[20] = 0;
            gFieldCount = 0;
            gPendingSessionRequest = 0;
            gQKRunAbort = 0;
            gSeasonMode = 0;
            gCurrentTrackRecord = nullptr;
            RaceFixture::TearDown();
        }
        mGl.TearDown();
    }
    void Tick(int n)
    {
        for (int i = 0; i < n; i++) {
            gQKCurrentTime += 40;
            RaceControlUpdate(raceControl);
        }
    }
    QKObjectHandle Entrant(int32_t slot, float distance, bool human)
    {
        QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->flags |= CAR_RACE_ENTRANT | (human ? CAR_HUMAN : 0u);
        r->teamIndex = uint8_t(human ? 5 : 21 + slot);
        r->countedDistance = r->raceDistance = distance;
        r->lapFraction = distance - float(int32_t(distance));
        r->lapTimes = Time(h);
        LapTimesSetLap(r->lapTimes, int32_t(distance));
        RunningOrderAdd(h, 1);
        return h;
    }
    // The page's results widget drawn over the grey field.
    void DrawResults(const char *name)
    {
        Widget *w = gMenuPages[42].items[0].widget;
        ASSERT_NE(w, nullptr) << "the results page holds its widget";
        mGl.Draw(name, [w] { w->draw(w, 0, 1.0f, &gRenderLists[16]); });
    }
    // Row r's pixels at the position number (x 178 to 190, inside the row's
    // band clear of the rules) that are lit white, or of the racing red.
    uint32_t Lit(int32_t row, bool white) const
    {
        uint32_t n = 0;
        const int32_t y0 = 60 + 37 + 13 * row;
        for (int32_t y = y0 + 2; y < y0 + 12; y++)
            for (int32_t x = 178; x < 190; x++) {
                const uint32_t p = mGl.At(x, y);
                const uint32_t r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
                n += white ? (r > 0xb0 && g > 0xb0 && b > 0xb0) : (r > 0x50 && g < r / 2 && b < r / 2);
            }
        return n;
    }
    // Row r's bar: the green channel in the empty team column.
    uint32_t Bar(int32_t row) const { return mGl.At(176 + 250, 60 + 37 + 13 * row + 7) >> 8 & 255; }

    MenuGLPart mGl;
    bool mRaceUp = false;
};

TEST_F(ResultsPageGL, TheWinnersRowLeadsOnItsBarAndTheFieldTurnsWhiteWhenClassified)
{
    SeasonTrackRecord track = {};
    track.lapLength = 1.5f;
    track.poleSpeed = 180.0f;
    gCurrentTrackRecord = &track;
    gSeasonMode = 1;
    QKObjectHandle player = Entrant(0, 10.2f, true);
    Entrant(1, 9.9f, false);
    Entrant(2, 9.6f, false);
    Entrant(3, 9.3f, false);
    gFieldCount = 1;
    gCurrentSession = SESSION_RACE;
    RaceControlSessionStart(raceControl, SESSION_RACE);
    RunningOrderSort();
    CarEndRace(player, 1);
    Tick(125);
    ASSERT_EQ(gMenuPageId, 42);
    EXPECT_EQ(gRaceResultsFinal, 0u) << "three cars still race";

    DrawResults("results_racing");
    // The winner's row on its bar, the three behind without one.
    EXPECT_GT(Bar(0), 0xb0u);
    for (int32_t row = 1; row < 4; row++) {
        SCOPED_TRACE(row);
        EXPECT_LT(Bar(row), 0x60u);
        EXPECT_GT(Lit(row, false), 4u) << "a car still racing is written in red";
        EXPECT_EQ(Lit(row, true), 0u);
    }
    // No fifth row.
    EXPECT_EQ(Lit(4, true) + Lit(4, false), 0u);

    // The debrief's 45 s: the field is classified, its rows turn white and
    // the results are final.
    RaceControlSessionChange(raceControl, SESSION_RACE, SESSION_RACE_DEBRIEF);
    gCurrentSession = SESSION_RACE_DEBRIEF;
    RaceControlSessionStart(raceControl, SESSION_RACE_DEBRIEF);
    gPendingSessionRequest = 0;
    gQKRunAbort = 0;
    Tick(1126);
    EXPECT_EQ(gRaceResultsFinal, 1u);
    ASSERT_EQ(gMenuPageId, 42);
    DrawResults("results_final");
    EXPECT_GT(Bar(0), 0xb0u);
    for (int32_t row = 1; row < 4; row++) {
        SCOPED_TRACE(row);
        EXPECT_GT(Lit(row, true), 4u) << "a classified car is written in white";
        EXPECT_EQ(Lit(row, false), 0u);
    }
    for (int32_t p = 0; p < 4; p++) EXPECT_EQ(CarGetRacePosition(RunningOrderGetCar(p)), p);
    EXPECT_EQ(RunningOrderGetCar(0), player);
}

}  // namespace
