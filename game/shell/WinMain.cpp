// Program entry point: settings, the language choice, the engine, the game's
// start-up, main loop and shut-down, and the settings written back.
//
// The program takes no command-line options. Headless runs (console mode, or
// SDL's offscreen or dummy video driver) have no window to close, so their
// main loop makes a fixed number of passes: QK_FRAMES in the environment,
// else one. QK_FRAMES also ends a windowed run after that many passes.
// With no display and no headless run asked for, the engine's start fails and
// so does the program.
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"

#include <cstdlib>
#include <cstring>

static const char kProductTitle[] = "Vantor Series Cover Disk Demo";

// Known once the engine is up (console mode is chosen by the engine).
static bool Headless()
{
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    return gQKConsoleMode || (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
}

// Main-loop passes to run before quitting; 0 for no limit.
static uint32_t FrameLimit()
{
    const char *text = std::getenv("QK_FRAMES");
    if (text && *text) {
        char *end = nullptr;
        unsigned long n = std::strtoul(text, &end, 10);
        if (end && *end == 0 && n > 0 && n <= 0xffffffffu) return uint32_t(n);
    }
    return Headless() ? 1 : 0;
}

int main()
{
    gQKSysPCConfig.title = kProductTitle;
    gQKCompanyName = "Morvenda";
    QKEngineConfig *config = &gQKEngineConfig;
    QKEngineReadSettings(config);
    LanguageSelect();

    return MainRun(config, FrameLimit);
}
