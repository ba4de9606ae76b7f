// The in-race overlay: the panel's 300 ms transitions, index 4 in split
// screen, the lap counter's texts, the running-order pages of a field of 14
// and the driver introduction's cards and camera targets.
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Language.h"
#include "game/shell/Session.h"
#include "game/view/HudOverlay.h"
#include "tests/game/HudFixture.h"

#include <string>
#include <vector>

namespace {

class HudOverlay : public HudFixture {
protected:
    void SetUp() override
    {
        HudFixture::SetUp();
        gFrontEndLayoutIndex = 0;
        gFrontEndSplitScreen = 0;
        gLoadingDepth = 0;
        HudOverlayResetAll();
    }
    void TearDown() override
    {
        RunningOrderReset();
        CarStubClear();
        for (int32_t i = 0; i < 14; i++) gDriverSlots[i] = DriverSlot{};
        gFrontEndLayoutIndex = 0;
        gFrontEndSplitScreen = 0;
        HudOverlayResetAll();
        HudFixture::TearDown();
    }
    // n ranked cars in slots 0..n-1, car k in position k, laps done each.
    void Field(int32_t n, float laps)
    {
        for (int32_t i = 0; i < n; i++) {
            const QKObjectHandle h = 0x20000u + uint32_t(i);
            ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
            CarRecord *r = CarGetRecord(h);
            r->index = int8_t(i);
            r->raceDistance = laps;
            r->countedDistance = float(100 - i);
            r->racePosition = int16_t(i);
            r->flags = 0x80000u;
            gDriverSlots[i] = {i, h, 0, -1};
            RunningOrderAdd(h, 1);
        }
        RunningOrderSort();
    }
    // Shows index without a transition (as a restored page does).
    static void Show(int32_t index)
    {
        gFrontEndLayoutIndex = index;
        HudOverlaySetPage(0);
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const HudDrawCall &c : Of(HudDrawCall::TEXT)) out.push_back(c.text);
        return out;
    }
};

TEST_F(HudOverlay, ChangingTheIndexInterpolatesThePanelOver300Ms)
{
    Show(3);
    HudOverlayDraw(1000);
    EXPECT_EQ(HudOverlayGetState().drawn.width, 175.0f);
    gFrontEndLayoutIndex = 4;
    HudOverlayDraw(1000);  // starts the change; the old panel still shows
    EXPECT_EQ(HudOverlayGetState().drawn.width, 175.0f);
    HudOverlayDraw(1150);
    EXPECT_FLOAT_EQ(HudOverlayGetState().drawn.width, 167.5f);
    EXPECT_EQ(HudOverlayGetState().drawn.alpha, 120);
    HudOverlayDraw(1300);
    EXPECT_EQ(HudOverlayGetState().drawn.width, 160.0f);
    EXPECT_EQ(HudOverlayGetState().previous, 4);
    EXPECT_EQ(HudOverlayGetState().transitionStart, 0u);

    // Alpha from 255 (row 1) to 180 (row 5), truncated at a third.
    Show(1);
    gFrontEndLayoutIndex = 5;
    HudOverlayDraw(3000);
    HudOverlayDraw(3100);
    EXPECT_EQ(HudOverlayGetState().drawn.alpha, 230);
}

TEST_F(HudOverlay, IndexFourInSplitScreenIsEightAndABadIndexIsNothing)
{
    Show(8);
    gFrontEndSplitScreen = 1;
    gFrontEndLayoutIndex = 4;
    HudOverlayDraw(500);
    EXPECT_EQ(gFrontEndLayoutIndex, 8);
    EXPECT_EQ(HudOverlayGetState().drawnIndex, 8);
    EXPECT_EQ(HudOverlayGetState().transitionStart, 0u);

    gFrontEndLayoutIndex = 12;  // from a saved session
    HudOverlayDraw(600);
    EXPECT_EQ(gFrontEndLayoutIndex, 0);
    gFrontEndLayoutIndex = -3;
    HudOverlayDraw(700);
    EXPECT_EQ(gFrontEndLayoutIndex, 0);
}

TEST_F(HudOverlay, TheModeWidensTheLapTimePanel)
{
    HudOverlaySetMode(3);
    EXPECT_EQ(gHudOverlayRows[3].width, 250.0f);
    EXPECT_EQ(HudOverlayGetMode(), 3u);
    HudOverlaySetMode(2);
    EXPECT_EQ(gHudOverlayRows[3].width, 175.0f);
}

TEST_F(HudOverlay, LapCounterTextsOfATwentyLapRace)
{
    const char *saved[4];
    for (uint32_t k = 0; k < 4; k++) saved[k] = gLanguageText[386 + k];
    gLanguageText[386] = "Lap";
    gLanguageText[387] = "%d to go";
    gLanguageText[388] = "Final lap";
    gLanguageText[389] = "Finished";
    const struct {
        int32_t lap, leader;
        const char *text;
    } cases[] = {{1, 1, "Lap 1/20"},   {16, 16, "Lap 16/20"},   {17, 17, "4 to go"},   {19, 19, "2 to go"},
                 {20, 20, "Final lap"}, {21, 21, "Finished"},    {18, 21, "Final lap"}, {10, 21, "Final lap"}};
    for (const auto &c : cases) {
        char text[64];
        HudLapCounterText(text, sizeof text, c.lap, 20, c.leader);
        EXPECT_STREQ(text, c.text) << c.lap << " " << c.leader;
    }
    char text[64] = "x";
    HudLapCounterText(text, sizeof text, 3, -1, 3);
    EXPECT_STREQ(text, "");
    gLanguageText[387] = "%s to go";  // a format the count cannot fill: shown as it is
    HudLapCounterText(text, sizeof text, 18, 20, 18);
    EXPECT_STREQ(text, "%s to go");
    for (uint32_t k = 0; k < 4; k++) gLanguageText[386 + k] = saved[k];
}

TEST_F(HudOverlay, FourteenCarsPageSixAtATimeEveryFiveSeconds)
{
    Field(14, 3.0f);
    gHudOverlayAnchors[0] = {100, 200, -1};
    HudOverlayLayout();
    Show(4);
    // The sub-page, the first position and the position numbers drawn, as
    // they change, sampled every 10 ms.
    std::vector<std::string> seen;
    std::string last;
    for (uint32_t t = 0; t <= 22000; t += 10) {
        Calls().clear();
        HudOverlayDraw(t);
        std::string numbers;
        if (HudOverlayGetState().subPage == 1 && t % 1000 == 500)
            for (const HudDrawCall &c : Of(HudDrawCall::TEXT))
                if (c.x == 122.0f) numbers += c.text + " ";  // base x 112 + 10
        std::string now = std::to_string(HudOverlayGetState().subPage) + "@" +
                          std::to_string(HudOverlayGetState().firstPosition);
        if (now != last) seen.push_back(now + " t" + std::to_string(t));
        last = now;
        if (!numbers.empty() && (seen.empty() || seen.back().find(numbers) == std::string::npos))
            seen.push_back(numbers);
    }
    // 0 for 5001 ms, then three pages of 5000 ms, then the viewed car's
    // lap speeds (none viewed: done at once) and on to the gap table.
    ASSERT_GE(seen.size(), 8u) << testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "0@0 t0");
    EXPECT_EQ(seen[1], "1@0 t5010");
    EXPECT_EQ(seen[2], "1 2 3 4 5 6 ");
    EXPECT_EQ(seen[3], "1@6 t10020");
    EXPECT_EQ(seen[4], "7 8 9 10 11 12 ");
    EXPECT_EQ(seen[5], "1@12 t15030");
    EXPECT_EQ(seen[6], "13 14 ");
    EXPECT_EQ(seen[7].substr(0, 4), "2@0 ");
}

TEST_F(HudOverlay, ThePagesWaitForTheLeadersFirstLap)
{
    Field(3, 0.5f);
    Show(4);
    for (uint32_t t = 0; t <= 12000; t += 100) HudOverlayDraw(t);
    EXPECT_EQ(HudOverlayGetPage(), 0u);
}

// The viewed car's race procedure: a car that races has its procedure
// active (flag word bit 0x1), which must not hold the pages; its pit-radio
// menu open (bit 0x1 of the menu flag byte) holds them at 0, and closing
// the menu lets them go on.
TEST_F(HudOverlay, ThePagesWaitWhileTheViewedCarsPitRadioMenuIsOpen)
{
    struct Case {
        uint32_t flags;
        uint8_t menuFlags;
        uint32_t page;  // at 6000 ms
    };
    const Case cases[] = {
        {0x1u, 0x00u, 1u},            // racing, no menu
        {0x1u | 0x8000u, 0x00u, 1u},  // the pit menu is not the radio's
        {0x1u, 0x3cu, 1u},            // the radio's other bits
        {0x1u, 0x01u, 0u},            // the radio menu open (last: closed below)
    };
    Field(14, 3.0f);
    CarRecord *viewed = CarGetRecord(gDriverSlots[gViewedDriver].carObject);
    ASSERT_NE(viewed, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << int(c.menuFlags));
        HudOverlayResetAll();
        Show(4);
        viewed->procedure.flags = c.flags;
        viewed->procedure.menuFlags = c.menuFlags;
        for (uint32_t t = 0; t <= 6000; t += 10) HudOverlayDraw(t);
        EXPECT_EQ(HudOverlayGetPage(), c.page);
    }
    // The menu closed at 6000 ms: 5001 ms on page 0 from then, then the
    // first page.
    viewed->procedure.menuFlags = 0;
    for (uint32_t t = 6010; t <= 11000; t += 10) HudOverlayDraw(t);
    EXPECT_EQ(HudOverlayGetPage(), 0u);
    for (uint32_t t = 11010; t <= 11030; t += 10) HudOverlayDraw(t);
    EXPECT_EQ(HudOverlayGetPage(), 1u);
    EXPECT_EQ(HudOverlayGetState().firstPosition, 0);
}

TEST_F(HudOverlay, TheIntroductionShowsACardEveryTwoSecondsAndRetargetsEveryFourth)
{
    Field(14, 0.0f);
    Show(5);
    std::vector<int32_t> targets;
    std::vector<std::pair<uint32_t, int32_t>> cards;  // (time, card number) when a card first shows
    int32_t lastCard = -1;
    uint32_t t = 0;
    for (; t <= 40000 && gFrontEndLayoutIndex == 5; t += 10) {
        Calls().clear();
        HudOverlayDraw(t);
        const int32_t target = HudOverlayGetState().lastTarget;
        if (target >= 0 && (targets.empty() || targets.back() != target)) targets.push_back(target);
        for (const HudDrawCall &c : Of(HudDrawCall::TEXT))
            if (c.font == 1 && c.flags == QKFONT_ALIGN_RIGHT) {
                const int32_t n = std::stoi(c.text);
                if (n != lastCard) cards.push_back({t, n});
                lastCard = n;
            }
    }
    EXPECT_EQ(targets, (std::vector<int32_t>{0, 4, 8, 12}));
    ASSERT_EQ(cards.size(), 14u);
    for (size_t k = 0; k < cards.size(); k++) {
        EXPECT_EQ(cards[k].second, int32_t(k) + 1);
        EXPECT_EQ(cards[k].first, 1000u + 2000u * uint32_t(k)) << k;
    }
    // After the last card the index drops to 0.
    EXPECT_EQ(gFrontEndLayoutIndex, 0);
    EXPECT_LE(t, 1000u + 2000u * 14u + 600u);
}

}  // namespace
