/*
 * Formats diagnostic text into a fixed buffer and fans it out to the debugger, to the log file
 * when one is open and to the console in console mode. Fatal errors and failed assertions take the
 * same path, then wait for a choice that ends the process, traps or carries on. The log's name has
 * to be set before the log is opened, since opening without a name does nothing.
 */
#include "engine/QKDebug.h"

#include "platform/win32/win32_base.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t gQKConsoleMode = 0;

static FILE *sLogFile = nullptr;
static char sLogName[260] = "";
static QKFatalHook sFatalHook = nullptr;

enum { kMessageSize = 1024 };

static void SendToSinks(const char *text)
{
    OutputDebugStringA(text);
    if (sLogFile) std::fputs(text, sLogFile);
    if (gQKConsoleMode) WriteConsoleA(text);
}

void QKDebugOutput(const char *text)
{
    SendToSinks(text);
}

void QKDebugPrint(const char *format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    // The buffer takes 1023 characters and a terminator; the tail of a longer message is cut off.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    SendToSinks(message);
    SendToSinks("\n");
    if (sLogFile) std::fflush(sLogFile);
}

static void Stop(const char *prefix, const char *message)
{
    SendToSinks(prefix);
    SendToSinks(message);
    SendToSinks("\n");
    if (sLogFile) std::fflush(sLogFile);

    int choice;
    // A hook's IDIGNORE is honoured in NDEBUG builds too, because only the message box's answer is
    // turned into IDABORT there.
    if (sFatalHook) {
        choice = sFatalHook(prefix, message);
    } else {
        choice = MessageBoxA(Win32GetMessageBoxOwner(), message, "Quillon FatalError",
                             MB_ABORTRETRYIGNORE | MB_ICONERROR);
#ifdef NDEBUG
        // Carrying on past a fatal error is only for someone debugging.
        if (choice == IDIGNORE) choice = IDABORT;
#endif
    }
    if (choice == IDRETRY) {
        std::raise(SIGTRAP);
        return;
    }
    if (choice == IDIGNORE) return;
    QKLogClose();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no exit handlers and flushes no streams, which is why the log is closed and both
    // streams are flushed first.
    std::_Exit(3);
}

void QKFatalError(const char *format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    Stop("Fatal Error: ", message);
}

int QKAssert(int condition, const char *format, ...)
{
    if (condition) return condition;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    Stop("Assertion Failure: ", message);
    return 0;
}

void QKLogSetFileName(const char *name)
{
    std::snprintf(sLogName, sizeof(sLogName), "%s", name ? name : "");
}

void QKLogOpen()
{
    if (sLogFile || sLogName[0] == 0) return;
    sLogFile = std::fopen(sLogName, "w");
}

void QKLogClose()
{
    if (sLogFile) std::fclose(sLogFile);
    sLogFile = nullptr;
}

void QKSetFatalHook(QKFatalHook hook) { sFatalHook = hook; }
