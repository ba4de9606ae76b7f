// The results widget drawn headless on the GL device over a grey field; the
// widget's panel and the running order put back as found after each test.
#pragma once

#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "tests/support/GreyFieldGL.h"

#include "game/cars/CarStubs.h"
#include "game/shell/GameControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

class ResultsWidgetGL : public GreyFieldGL {
protected:
    void TearDown() override
    {
        RunningOrderReset();
        gResultsPanelX = 176;
        gResultsPanelY = 60;
        gResultsCount = 0;
        gResultsRowsShown = 0;
        GreyFieldGL::TearDown();
    }

    // A race's nine classified cars (words: slot and laps, by position) in
    // the widget: a row for each under the half-dark frame box and between
    // the column rules, and nothing below it.
    void ExpectNineClassifiedRows(const std::vector<uint32_t> &w)
    {
        ASSERT_EQ(w.size(), 18u);
        for (uint32_t i = 0; i < 9; i++) {
            const QKObjectHandle h = 0x10000u + w[2 * i];
            ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
            CarRecord *r = CarGetRecord(h);
            r->index = int8_t(w[2 * i]);
            r->countedDistance = float(w[2 * i + 1]) - 0.01f * float(i);
            r->flags = CAR_RACE_ENDED;
            gDriverSlots[r->index] = {r->index, h, 0, -1};
            RunningOrderAdd(h, 1);
        }
        gResultsPanelX = 96;
        gResultsPanelY = 60;
        gResultsCount = 9;
        gResultsFirstRow = 0;
        gResultsRowsShown = 9;
        gResultsCatchupShown = 0;
        const std::vector<uint32_t> back =
            DrawOverGreyField([] { RunningOrderWidgetDraw(nullptr, 0, 0.0f, DrawList()); });
        auto green = [&](uint32_t x, uint32_t y) { return (back[size_t(y) * 640u + x] >> 8) & 0xffu; };
        // The box from y 84 to 16 below the ninth row's line at 60 + 38 + 9 x 13
        // = 215: grey 0x80 under alpha 0xb4 is about 0x26.
        for (uint32_t y : {90u, 150u, 210u, 225u}) EXPECT_NEAR(green(540, y), 0x26u, 4u) << y;
        EXPECT_EQ(green(540, 236), 0x80u) << "below the box";
        // The rules at x0 + 430 and x0 + 350 run down past the ninth row.
        for (uint32_t x : {96u + 430u, 96u + 350u}) {
            uint32_t brightest = 0;
            for (uint32_t dx = x - 1; dx <= x + 1; dx++) brightest = std::max(brightest, green(dx, 205));
            EXPECT_GE(brightest, 0x80u) << x;
        }
    }
};
