// Program entry point: settings, the language choice, the engine, the game's
// start-up, main loop and shut-down, and the settings written back.
//
// The program takes no command-line options. Headless runs (console mode, or
// SDL's offscreen or dummy video driver) have no window to close, so their
// main loop makes a fixed number of passes: QK_FRAMES in the environment,
// else one. QK_FRAMES also ends a windowed run after that many passes.
// With no display and no headless run asked for, the engine's start fails and
// so does the program.
//
// QK_KEYS names a key script (game/shell/KeyScript.h): the program is then
// played from it on a scripted keyboard, the system's devices left out, and
// runs until it ends itself (or QK_FRAMES passes). A script that cannot be
// read stops the start with exit status 2; one whose line waited too long, or
// after whose last line the program did not end, gives exit status 1.
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "game/shell/KeyScript.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "platform/dinput8/dinput8_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char kProductTitle[] = "Vantor Series Cover Disk Demo";

// Known once the engine is up (console mode is chosen by the engine).
static bool Headless()
{
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    return gQKConsoleMode || (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
}

static bool sScripted = false;

// Main-loop passes to run before quitting; 0 for no limit. A key script's
// run ends itself.
static uint32_t FrameLimit()
{
    const char *text = std::getenv("QK_FRAMES");
    if (text && *text) {
        char *end = nullptr;
        unsigned long n = std::strtoul(text, &end, 10);
        if (end && *end == 0 && n > 0 && n <= 0xffffffffu) return uint32_t(n);
    }
    return Headless() && !sScripted ? 1 : 0;
}

static KeyScript sKeyScript;

int main()
{
    const char *keys = std::getenv("QK_KEYS");
    sScripted = keys && *keys;
    if (sScripted) {
        char why[300];
        if (!KeyScriptRead(keys, &sKeyScript, why, sizeof(why))) {
            std::fprintf(stderr, "Keys: %s\n", why);
            return 2;
        }
        DInputScriptHideSystemDevices(true);
        KeyScriptStart(&sKeyScript, DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys"));
        gMainPassHook = KeyScriptPass;
    }
    gQKSysPCConfig.title = kProductTitle;
    gQKCompanyName = "Morvenda";
    QKEngineConfig *config = &gQKEngineConfig;
    QKEngineReadSettings(config);
    LanguageSelect();

    const int32_t status = MainRun(config, FrameLimit);
    if (status != 0) return status;
    return KeyScriptFailed() ? 1 : 0;
}
