/*
 * Routes engine fatal errors to the active capture, which records each one and then throws or
 * returns IDIGNORE.
 */
#include "tests/support/FatalCapture.h"

#include "engine/QKDebug.h"
#include "platform/win32/win32_base.h"

static FatalCapture *sActive = nullptr;

FatalCapture::FatalCapture(Mode mode) : mMode(mode)
{
    sActive = this;
    QKSetFatalHook(&FatalCapture::Hook);
}

FatalCapture::~FatalCapture()
{
    QKSetFatalHook(nullptr);
    sActive = nullptr;
}

int FatalCapture::Hook(const char *prefix, const char *message)
{
    FatalCapture *self = sActive;
    // Recorded before the throw, so Caught() has it in either mode.
    self->mCaught.push_back({prefix, message});
    if (self->mMode == Throw) throw FatalErrorCaught{prefix, message};
    return IDIGNORE;
}
