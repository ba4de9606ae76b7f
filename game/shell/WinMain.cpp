// Program entry point. Starts the engine in its fixed order as far as it is
// built, and shuts it down again in reverse order.
#include "engine/QKDebug.h"
#include "engine/QKEvent.h"
#include "engine/QKFile.h"
#include "engine/QKFunction.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKTimer.h"

static const char kProductTitle[] = "Vantor Series Cover Disk Demo";

int main()
{
    gQKSysPCConfig.title = kProductTitle;
    gQKCompanyName = "Morvenda";
    QKEngineConfig *config = &gQKEngineConfig;
    QKEngineReadSettings(config);

    QKLogOpen();
    QKMemoryInit(config->memoryHandles, config->minMemory, config->maxMemory);
    QKFileInit(config->fileHandles);
    QKTimerInit();
    QKFileInitDataRoots(&gQKSysPCConfig);
    QKGameObjectInit();
    QKEventInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    QKFunctionInit(config->functions);

    QKDebugPrint("%s: engine started, nothing to run yet.", kProductTitle);

    QKFunctionShutdown();
    QKGameObjectShutdownSaveLists();
    QKGameObjectShutdownHandlers();
    QKEventShutdown();
    QKGameObjectShutdown();
    QKTimerShutdown();
    QKFileShutdown();
    QKMemoryShutdown();
    QKLogClose();
    QKEngineWriteSettings(config);
    return 0;
}
