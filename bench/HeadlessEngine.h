// Starts the whole engine windowed (640 x 480 unless told) on SDL's offscreen
// video driver, for the benchmarks that draw real frames headless.
#pragma once

#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

inline bool HeadlessEngineStart(uint32_t width = 640, uint32_t height = 480)
{
    static QKSysPCConfig platform;
    static QKEngineConfig config;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform = gQKSysPCConfig;
    platform.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
    platform.windowWidth = width;
    platform.windowHeight = height;
    config = gQKEngineConfig;
    config.platform = &platform;
    gQKQuit = 0;
    return QKEngineInit(&config) == 0;
}

// Empty worlds, the main loop's state and the mesh-tree type, as main
// leaves them before the first track loads (for benchmarks that load one).
inline void HeadlessGameWorlds()
{
    for (QKWorld *world : {&gSystemWorld, &gGameWorld, &gCameraWorld}) {
        *world = QKWorld{};
        QKGameObjectResetWorld(world);
    }
    gActiveWorld = &gGameWorld;
    QKGameObjectSelectWorld(&gGameWorld);
    MainLoopReset();
    QK3DModelTypeRegister(&QKMeshTreeType.base);
}
