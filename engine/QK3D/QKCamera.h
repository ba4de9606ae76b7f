// The camera: a render item carries the game's camera (world matrix, field of
// view and depth mapping) through the render lists and, when flushed, sets
// the view transform, the projection distance, the clip planes and the depth
// range. Also the engine's screen projection: a view-space point becomes the
// screen point x = cx - D x / z, y = cy - a D y / z.
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMath.h"

#include <cstdint>

// Field of view in radians (the vertical extent), within the two limits once
// set; 70 degrees at start.
extern float gQKFieldOfView;
// D in pixels: half the viewport height / (tan(fov / 2) x a).
extern float gQKProjectionDistance;
// a: screen height / screen width x the display aspect.
extern float gQKPixelAspect;
// The camera item's render-item type; 0xff while unregistered.
extern uint8_t gQKCameraItemType;
// The camera-space matrix of the object being drawn; the root frame's (the
// view of world points) unless drawing code points it elsewhere.
extern const QKMatrix *gQKObjectToView;

#define QKCAMERA_FOV_MIN 0.034906585f
#define QKCAMERA_FOV_MAX 2.1f
#define QKCAMERA_FOV_START 1.2217305f

struct CameraItem {
    RenderItem header;
    float fieldOfView;
    QKMatrix matrix;      // the camera's world matrix
    float nearDepth, farDepth, bias, w;  // the depth mapping
};

void QKCameraInit();
void QKCameraShutdown();
// A camera item from the frame's arena with the current camera, field of view
// and depth mapping, pushed on the list.
void QKCameraQueue(RenderList *list);
// The item handler; the game also calls it directly.
void QKCameraApply(CameraItem *item);
void QKCameraSetFov(float radians);

// point x gQKObjectToView; w := 1.
void QKCameraToView(const QKVector *point, QKVector *out);
// Each as QKCameraToView with the fourth word 0 (not yet projected), and 1.
void QKCameraToViewArray(const QKVector *points, QKVector *out, uint32_t n);
void QKCameraToViewArrayW(const QKVector *points, QKVector *out, uint32_t n);
// In place, through the current viewport's centre; z and w unchanged.
void QKCameraProject(QKVector *p);
void QKCameraProjectArray(QKVector *points, uint32_t n);
