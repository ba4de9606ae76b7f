/*
 * Points the platform's tick hooks at static counters while an instance lives; a second live
 * instance would share them.
 */
#include "tests/support/FakeClock.h"

#include "platform/win32/win32_base.h"

uint32_t FakeClock::sNow = 0;
uint32_t FakeClock::sDrift = 0;

FakeClock::FakeClock(uint32_t start)
{
    sNow = start;
    sDrift = 0;
    Win32SetTickCountHook(&FakeClock::Tick);
    Win32SetTickPeekHook(&FakeClock::Peek);
}

FakeClock::~FakeClock()
{
    Win32SetTickCountHook(nullptr);
    Win32SetTickPeekHook(nullptr);
}
