/*
 * Derives game clocks from the millisecond tick count by moving each clock's origin, with unsigned
 * differences that survive the counter's wrap to zero. QKTimerStart must fill a clock before
 * QKTimerUpdate advances it.
 */
#include "engine/QKTimer.h"

#include "platform/crt/crt_rand.h"
#include "platform/win32/win32_base.h"

void QKTimerInit()
{
    uint32_t t = GetTickCount();
    CrtSrand(((t << 16) ^ t) + 931274681u);
}

void QKTimerShutdown() {}

uint32_t QKTimerGetTime() { return GetTickCount(); }

uint32_t QKTimerStart(QKTimer *timer)
{
    uint32_t now = GetTickCount();
    timer->time = 0;
    timer->current = 0;
    timer->rate = 1.0f;
    timer->paused = 0;
    timer->origin = now;
    timer->mode = 1;
    timer->step = 40;
    return now;
}

void QKTimerResync(QKTimer *timer) { timer->origin = GetTickCount() - timer->time; }

void QKTimerSetTime(QKTimer *timer, uint32_t t)
{
    timer->time = t;
    timer->origin = GetTickCount() - t;
}

void QKTimerShiftOrigin(QKTimer *timer, uint32_t d) { timer->origin += d; }

void QKTimerSetFixedStep(QKTimer *timer, uint32_t step)
{
    timer->mode = 0;
    timer->step = step;
}

void QKTimerUpdate(QKTimer *timer)
{
    uint32_t now = GetTickCount();
    if (timer->paused) {
        timer->origin = now - timer->time;
        return;
    }
    if (timer->mode) {
        uint32_t e = now - timer->origin - timer->time;
        if (e <= QKTIMER_MAX_GAP) {
            uint32_t s = uint32_t(float(e) * timer->rate);
            timer->time += s;
            // Origin takes the part that the rate left out, so nothing stays pending: 20 ms at
            // rate 0.5 adds 10 to time and 10 to origin.
            timer->origin += e - s;
        } else {
            timer->origin = now - timer->time;
        }
    } else {
        timer->time += timer->step;
        timer->origin = now - timer->time;
    }
}

uint32_t QKTimerConvertTime(uint32_t t, const QKTimer *from, const QKTimer *to)
{
    if (from == to) return t;
    if (to->paused) return to->time;
    // The signed difference lets t lie ahead of the clock. 100 ms ago at rate 1 becomes 50 ms ago
    // on a clock at rate 0.5.
    int32_t ago = int32_t(from->time - t);
    double real = double(ago) / double(from->rate) * double(to->rate) + 0.5;
    return to->time - uint32_t(int32_t(real));
}

void QKTimerWait(uint32_t ms)
{
    uint32_t start = GetTickCount();
    uint32_t waited = 0;
    while (waited < ms) {
        uint32_t e = GetTickCount() - start - waited;
        // A long gap moves start forward so that it does not count as waited.
        if (e > QKTIMER_MAX_GAP) start = GetTickCount() - waited;
        else waited += e;
    }
}
