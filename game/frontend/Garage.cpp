// The garage's camera rows and tyre snapshot.
#include "game/frontend/Garage.h"

#include "engine/QKDebug.h"
#include "game/cars/Car.h"
#include "game/shell/Main.h"
#include "game/view/Camera.h"
#include "game/view/CameraShot.h"
#include "game/view/Views.h"

#include <cstring>

float gGarageTyreSnapshot[12] = {};
CameraShot gGarageShot = {};
View *gGarageView = nullptr;

namespace {

// Eye and look point of each row, centimetres, z up.
const float kRows[GARAGE_CAMERA_ROWS][2][3] = {
    {{369, -228, 50}, {2, -2, -12}},   {{310, -5, 235}, {2, -2, 6}},       {{310, -5, 235}, {2, -2, 6}},
    {{302, -315, 8}, {0, -27, 7}},     {{163, 337, 122}, {-163, 63, -158}}, {{-2, -380, 11}, {2, -2, -12}},
    {{6, -213, 237}, {7, -119, -52}},  {{-290, -312, 22}, {-38, -41, -37}}, {{-290, -312, 22}, {-33, -41, -42}},
};

void Play(int32_t row)
{
    const QKVector eye = {kRows[row][0][0], kRows[row][0][1], kRows[row][0][2], 1.0f};
    const QKVector look = {kRows[row][1][0], kRows[row][1][1], kRows[row][1][2], 1.0f};
    MainToGameVector(&look, &gGarageShot.lookEnd);
    MainToGameVector(&eye, &gGarageShot.eyeEnd);
    gGarageShot.eyeEnd.w = gGarageShot.lookEnd.w = 1.0f;
    gGarageShot.rollEnd = 0.0f;
    gGarageShot.zoomEnd = 1.0f;
    gGarageShot.flags = CAMERA_SHOT_EASE_IN_OUT | CAMERA_SHOT_RAISE_VIEW;
    if (QKGameObject *camera = gGarageView ? ViewCameraObject(gGarageView) : nullptr) {
        CameraSetCurrent(camera);
        CameraSetCustomShot(&gGarageShot);
    }
}

} // namespace

void GarageEnterCamera()
{
    gGarageView = SplitScreenInUse() == 1 ? SplitScreenView(0) : gMainView;
    if (gGarageView) ViewAttachCamera(gGarageView, QK_NO_OBJECT, -1);
    gGarageShot.duration = 0;
    Play(0);
    gGarageShot.duration = GARAGE_MOVE_MS;
}

void GarageSetCamera(int32_t row)
{
    if (row < 0 || row >= int32_t(GARAGE_CAMERA_ROWS)) {
        QKDebugPrint("Garage: camera row %d does not exist.\n", int(row));
        return;
    }
    Play(row);
}

void GarageCopyTyreData(const CarRecord *car)
{
    if (car) std::memcpy(gGarageTyreSnapshot, car->tyreTemperature, sizeof gGarageTyreSnapshot);
}

void GarageRestoreTyreData(CarRecord *car)
{
    if (car) std::memcpy(car->tyreTemperature, gGarageTyreSnapshot, sizeof gGarageTyreSnapshot);
}
