/*
 * Carries the camera through the render lists and projects points with the settings it leaves
 * behind. QKCameraQueue copies the current globals into an item; at flush ApplyItem passes it to
 * QKCameraApply, which sets the matrix, then the field of view, then the depth range. The
 * projection routines read the distance and aspect last stored by QKCameraSetFov, so their results
 * follow the field of view most recently applied. QKCameraInit has to run before queueing, since
 * it supplies the item type.
 */
#include "engine/QK3D/QKCamera.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QK2D/QK2D.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"

#include <cmath>

float gQKFieldOfView = QKCAMERA_FOV_START;
float gQKProjectionDistance = 342.75551f;
float gQKPixelAspect = 1.0f;
uint8_t gQKCameraItemType = 0xff;

static const QKMatrix sIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                    {0.0f, 1.0f, 0.0f, 0.0f},
                                    {0.0f, 0.0f, 1.0f, 0.0f},
                                    {0.0f, 0.0f, 0.0f, 1.0f}}};
const QKMatrix *gQKObjectToView = &sIdentity;

// The cast holds because header is the first member of CameraItem.
static void ApplyItem(RenderItem *item) { QKCameraApply(reinterpret_cast<CameraItem *>(item)); }

void QKCameraInit()
{
    gQKCameraItemType = uint8_t(QKRenderRegisterType(ApplyItem));
    gQKObjectToView = gQKRootFrame ? &gQKRootFrame->chain : &sIdentity;
}

void QKCameraShutdown()
{
    if (gQKCameraItemType != 0xff) QKRenderUnregisterType(gQKCameraItemType);
    gQKCameraItemType = 0xff;
    gQKObjectToView = &sIdentity;
}

void QKCameraQueue(RenderList *list)
{
    CameraItem *item = static_cast<CameraItem *>(QKRenderAllocItem(sizeof(CameraItem)));
    if (!item) return;
    item->header.type = int8_t(gQKCameraItemType);
    item->fieldOfView = gQKFieldOfView;
    // Copied by value, so changes to the camera after this call do not reach the queued item.
    item->matrix = gQKCameraMatrix;
    item->nearDepth = gQK2DDepth.nearDepth;
    item->farDepth = gQK2DDepth.farDepth;
    item->bias = gQK2DDepth.bias;
    item->w = gQK2DDepth.w;
    QKRenderPush(&item->header, list);
}

void QKCameraSetFov(float f)
{
    // Without a screen (console mode) the aspect stays as it was.
    if (gQKScreenWidth && gQKScreenHeight) gQKPixelAspect = float(gQKScreenHeight) / float(gQKScreenWidth) * gQKAspect;
    // A NaN fails the first test too.
    if (!(f >= QKCAMERA_FOV_MIN))
        f = QKCAMERA_FOV_MIN;
    else if (f > QKCAMERA_FOV_MAX)
        f = QKCAMERA_FOV_MAX;
    // At 70 degrees with a half height of 240 and an aspect of 0.75, this is 240 / (0.7002 x
    // 0.75), about 457 pixels.
    gQKProjectionDistance = gCurrentViewport->fHalfHeight / (std::tan(f * 0.5f) * gQKPixelAspect);
    gQKFieldOfView = f;
    QK3DBuildClipPlanes(&gQKClipPlanes, gQKClipFar);
}

void QKCameraApply(CameraItem *item)
{
    // The view goes to the device (in device units) through the frame layer.
    QKFrameSetCameraMatrix(&item->matrix);
    QKCameraSetFov(item->fieldOfView);
    QK3DSetDepthRange(item->nearDepth, item->farDepth, item->bias, item->w);
}

// Row vector times matrix, with the translation in row 3. The two pointers must differ: out->x is
// written before p->x is read for y and z.
static void ToView(const QKVector *p, QKVector *out)
{
    const QKMatrix &m = *gQKObjectToView;
    out->x = p->x * m.m[0][0] + p->y * m.m[1][0] + p->z * m.m[2][0] + m.m[3][0];
    out->y = p->x * m.m[0][1] + p->y * m.m[1][1] + p->z * m.m[2][1] + m.m[3][1];
    out->z = p->x * m.m[0][2] + p->y * m.m[1][2] + p->z * m.m[2][2] + m.m[3][2];
}

void QKCameraToView(const QKVector *point, QKVector *out)
{
    ToView(point, out);
    out->w = 1.0f;
}

void QKCameraToViewArray(const QKVector *points, QKVector *out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        ToView(&points[i], &out[i]);
        out[i].w = 0.0f;
    }
}

void QKCameraToViewArrayW(const QKVector *points, QKVector *out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        ToView(&points[i], &out[i]);
        out[i].w = 1.0f;
    }
}

void QKCameraProject(QKVector *p)
{
    // z must not be zero. With D = 457, a = 0.75 and the point (10, 10, 100), k is 4.57, so 45.7
    // comes off the centre's x and 34.3 off its y.
    const float k = gQKProjectionDistance / p->z;
    p->x = gCurrentViewport->fCentreX - k * p->x;
    p->y = gCurrentViewport->fCentreY - gQKPixelAspect * k * p->y;
}

void QKCameraProjectArray(QKVector *points, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) QKCameraProject(&points[i]);
}
