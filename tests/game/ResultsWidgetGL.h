// The results widget drawn headless on the GL device over a grey field; the
// widget's panel and the running order put back as found after each test.
#pragma once

#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "tests/support/GreyFieldGL.h"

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
};
