// What the benchmarks over game objects start first: memory, files on the
// demo data set and the scheduler with one world selected.
#pragma once

#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"

#include <cstring>

inline void BenchStartScheduler(QKWorld *world)
{
    QKMemoryInit(4096, 0, 0);
    QKFileInit(64);
    static QKSysPCConfig pc;  // the file module keeps the data roots' address
    pc = gQKSysPCConfig;
    QKFileInitDataRoots(&pc);
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    std::memset(world, 0, sizeof(*world));
    QKGameObjectResetWorld(world);
    QKGameObjectSelectWorld(world);
}
