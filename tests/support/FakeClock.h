// A replaceable millisecond tick for tests of anything that reads the clock.
#pragma once

#include <cstdint>

class FakeClock {
public:
    explicit FakeClock(uint32_t start = 100000);
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    void Set(uint32_t now) { sNow = now; }
    void Advance(uint32_t ms) { sNow += ms; }
    uint32_t Now() const { return sNow; }
    // Every read of the clock moves it on by ms (0: it stands still), for code
    // that waits on the clock itself; a reader that only looks at it (the
    // null sound device playing out its buffers) does not move it.
    void SetDrift(uint32_t ms) { sDrift = ms; }

private:
    static uint32_t Tick()
    {
        uint32_t now = sNow;
        sNow += sDrift;
        return now;
    }
    static uint32_t Peek() { return sNow; }
    static uint32_t sNow;
    static uint32_t sDrift;
};
