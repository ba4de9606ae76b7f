// Program entry point. Starts the engine in its fixed order as far as it is
// built, and shuts it down again in reverse order.
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKTimer.h"

int main()
{
    QKLogOpen();
    QKTimerInit();
    QKGameObjectInit();

    QKDebugPrint("Vantor Series Cover Disk Demo: engine started, nothing to run yet.");

    QKGameObjectShutdown();
    QKTimerShutdown();
    QKLogClose();
    return 0;
}
