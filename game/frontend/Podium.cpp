#include "game/frontend/Podium.h"

#include "game/shell/Main.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/view/Camera.h"
#include "game/view/Views.h"

uint32_t gPodiumKind = 0;
uint32_t gPodiumActive = 0;

uint32_t PodiumChooseKind(int32_t endPosition, uint32_t specialStage, uint32_t r)
{
    if (endPosition != 0) return 4 + r % 4;
    return specialStage == 0 ? 1 + r % 3 : 0;
}

void PodiumStart(uint32_t kind)
{
    gPodiumKind = kind;
    gPodiumActive = 1;
    TrackGeometryUseTextures(0);
}

void PodiumStop()
{
    gPodiumActive = 0;
    TrackGeometryUseTextures(1);
}

static void Update(QKGameObject *) {}
static void Draw(QKGameObject *, uint32_t) {}
static void Create(QKGameObject *, uint32_t) {}
static void Destroy(QKGameObject *) {}
static void ClassInit() {}
static void ClassShutdown()
{
    if (gPodiumActive) PodiumStop();
}

QKGameObjectClass gPodiumClass = {QKGOF_DRAW_PASS0, QKCLASS_UNREGISTERED, Update, Draw, Create, Destroy, nullptr,
                                  nullptr, ClassInit, ClassShutdown, 40, "Podium", 0};

void PodiumCreateScene()
{
    QKWorld *previous = gQKCurrentWorld;
    QKGameObjectSelectWorld(gActiveWorld);
    if (gMainView) ViewAttachCamera(gMainView, QK_NO_OBJECT, CAMERA_MODE_FLY);
    if (gPodiumClass.classId != QKCLASS_UNREGISTERED) QKGameObjectCreate(&gPodiumClass, 0);
    const SkyCreateRecord sky = {0, -1.0f};
    if (gSkyClass.classId != QKCLASS_UNREGISTERED) SkyCreateObject(&sky);
    QKGameObjectSelectWorld(previous);
}
