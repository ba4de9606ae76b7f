// The engine's diagnostic channel: debugger output, an optional log file, the
// console, fatal errors and assertions.
#pragma once

#include <cstdint>

// Nonzero in console mode: output also goes to standard output.
extern uint32_t gQKConsoleMode;

void QKDebugOutput(const char *text);
void QKDebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void QKFatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));
int QKAssert(int condition, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The log file named by the platform configuration; none when name is empty.
void QKLogSetFileName(const char *name);
void QKLogOpen();
void QKLogClose();

// A fatal error or failed assertion asks this hook instead of the message box
// when one is installed (tests). prefix is "Fatal Error: " or
// "Assertion Failure: ". The hook returns IDABORT, IDRETRY or IDIGNORE; it may
// also leave by throwing, which lets a test unwind out of the failing call.
typedef int (*QKFatalHook)(const char *prefix, const char *message);
void QKSetFatalHook(QKFatalHook hook);
