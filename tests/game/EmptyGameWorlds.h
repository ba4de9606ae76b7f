#pragma once

#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKGameObject.h"
#include "game/shell/MainLoop.h"

// Empty worlds, the main loop's state and the mesh-tree type, as main leaves
// them before the first track loads.
inline void StartEmptyGameWorlds()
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
