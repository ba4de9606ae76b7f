// The input module over scripted devices only, on a fake clock.
#pragma once

#include "engine/QKDebug.h"
#include "engine/QKForceFeedback.h"
#include "engine/QKInput.h"
#include "engine/QKSysWindow.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

// Tests add scripted devices, call Start once, then alternate script changes with Poll and read
// the module's answers. SetUp sets the console mode to 0 and keeps the old value for TearDown,
// because the setting is global and one test changes it. The clock moves only when told.
class QKInputFixture : public testing::Test {
protected:
    void SetUp() override
    {
        mConsole = gQKConsoleMode;
        gQKConsoleMode = 0;
        gQKMouseFromInput = 0;
        DInputScriptReset();
        DInputScriptHideSystemDevices(true);
    }
    void TearDown() override
    {
        // A test that never called Start has nothing to shut down. The module shuts down before
        // the script drops its devices.
        if (mStarted) QKInputShutdown();
        DInputScriptReset();
        gQKMouseFromInput = 0;
        gQKConsoleMode = mConsole;
    }

    // Enumerates the scripted devices added so far.
    void Start()
    {
        QKInputInit();
        mStarted = true;
    }
    void Poll(uint32_t advanceMs = 0)
    {
        clock.Advance(advanceMs);
        QKInputPoll();
    }

    // The stick position the stand-in reports as this value of 0..16384.
    static int32_t StickRaw(int32_t scaled)
    {
        auto scale = [](int32_t raw) { return int32_t((int64_t(raw) + 32768) * 16384 / 65535); };
        // Divides rounding up, the inverse of the truncating scale: 8192 gives 32768 - 32768 = 0,
        // and scale(0) is 8192 again.
        int32_t raw = int32_t((int64_t(scaled) * 65535 + 16383) / 16384) - 32768;
        while (raw > -32768 && scale(raw - 1) == scaled) raw--;
        while (raw < 32767 && scale(raw) < scaled) raw++;
        EXPECT_EQ(scale(raw), scaled) << "no stick position gives " << scaled;
        return raw;
    }

    FakeClock clock{100000};

private:
    uint32_t mConsole = 0;
    bool mStarted = false;
};
