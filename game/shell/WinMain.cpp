// Program entry point: settings, the language choice, the engine, the main
// loop of frames until the quit flag, shut-down and the settings written back.
//
// The program takes no command-line options. Headless runs (console mode, or
// SDL's offscreen or dummy video driver) have no window to close, so they run
// a fixed number of frames: QK_FRAMES in the environment, else one. QK_FRAMES
// also ends a windowed run after that many frames. With no display and no
// headless run asked for, the engine's start fails and so does the program.
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKSysDevice.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"

#include <cstdlib>
#include <cstring>

static const char kProductTitle[] = "Vantor Series Cover Disk Demo";

// The game's language choice reads the registry before the engine starts.
static void ChooseLanguage() { LanguageSelect(); }

// The language table, the season and the AI's node pool and tuning, loaded
// until the game's own start-up does it, and released again before the
// engine goes.
static void LoadLanguageAndSeason()
{
    AIBInit();
    AIBLoadTuning();
    LanguageLoad();
    PlayerProfileReset();
    SeasonInit();
    SeasonUseTeamTextures();
    SeasonLoadCarData();
    QKDebugPrint("Language %u: \"%s\"; season \"%s\": %u teams, %u tracks, %u events.", gLanguage,
                 LanguageFileName(gLanguage), gSeasonText, gSeason.teamCount, gSeason.trackCount, gSeason.eventCount);
}

static void FreeLanguageAndSeason()
{
    AIBFreeTuning();
    AIBShutdown();
    SeasonShutdown();
    LanguageFree();
}

// Known once the engine is up (console mode is chosen by the engine).
static bool Headless()
{
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    return gQKConsoleMode || (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
}

// Frames to run before quitting; 0 for no limit.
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
    ChooseLanguage();

    if (QKEngineInit(config) != 0) return -1;
    LoadLanguageAndSeason();

    const uint32_t limit = FrameLimit();
    uint32_t frames = 0;
    while (!gQKQuit) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        if (limit && ++frames >= limit) gQKQuit = 1;
    }

    FreeLanguageAndSeason();
    QKEngineShutdown();
    QKSysStoreDisplaySettings(config);
    QKEngineWriteSettings(config);
    return 0;
}
