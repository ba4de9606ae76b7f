// The garage: the camera positions that follow the set-up page's tiles and
// the tyre temperatures the player's car keeps while it stands there.
#pragma once

#include <cstdint>

struct CameraShot;
struct CarRecord;
struct View;

enum : uint32_t { GARAGE_CAMERA_ROWS = 9, GARAGE_MOVE_MS = 1000 };

extern float gGarageTyreSnapshot[12];
extern CameraShot gGarageShot;
extern View *gGarageView;

// The view, then a cut to row 0; later moves take 1000 ms.
void GarageEnterCamera();
// Glides to a row of the table (0 to 8; others are ignored).
void GarageSetCamera(int32_t row);
void GarageCopyTyreData(const CarRecord *car);
// Writes the snapshot into a car's tyres.
void GarageRestoreTyreData(CarRecord *car);
