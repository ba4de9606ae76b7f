// Starts the whole engine windowed at 640 x 480 on SDL's offscreen video
// driver, for the benchmarks that draw real frames headless.
#pragma once

#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"

#include <cstdlib>

inline bool HeadlessEngineStart()
{
    static QKSysPCConfig platform;
    static QKEngineConfig config;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform = gQKSysPCConfig;
    platform.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
    platform.windowWidth = 640;
    platform.windowHeight = 480;
    config = gQKEngineConfig;
    config.platform = &platform;
    gQKQuit = 0;
    return QKEngineInit(&config) == 0;
}
