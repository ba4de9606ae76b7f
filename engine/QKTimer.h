// Clocks: the real millisecond clock and game clocks that run in real time
// times a rate or in fixed steps, pause by count and drop long gaps.
#pragma once

#include <cstdint>

struct QKTimer {
    uint32_t time;     // the clock's time; a world's target time
    uint32_t current;  // a world's current time (not read by the clock)
    float rate;        // speed in real-time mode
    uint32_t paused;   // pause count; nonzero holds the time
    uint32_t origin;   // real clock - origin - time = real time not yet taken
    uint32_t mode;     // 1 real time times rate, 0 fixed step
    uint32_t step;     // increment per update in fixed-step mode
};

// Gaps of real time above this are dropped instead of caught up.
#define QKTIMER_MAX_GAP 5000u

void QKTimerInit();
void QKTimerShutdown();
uint32_t QKTimerGetTime();
uint32_t QKTimerStart(QKTimer *timer);
void QKTimerResync(QKTimer *timer);
void QKTimerSetTime(QKTimer *timer, uint32_t t);
void QKTimerShiftOrigin(QKTimer *timer, uint32_t d);
void QKTimerSetFixedStep(QKTimer *timer, uint32_t step);
void QKTimerUpdate(QKTimer *timer);
uint32_t QKTimerConvertTime(uint32_t t, const QKTimer *from, const QKTimer *to);
void QKTimerWait(uint32_t ms);
