// The start of a picture test's frame on the started engine: 640 x 480 at
// a field of view of 70 degrees (the track's load ran frames without a
// camera, which leave it at its least), the eye's camera applied with the
// near depth of 10 cm, and the target cleared to a colour of the test's.
#pragma once

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "game/view/Camera.h"

inline void PictureFrameBegin(const QKMatrix &eye, uint32_t cleared)
{
    QK3DSetViewport(0, 0, 640, 480);
    QKCameraSetFov(1.2217305f);
    QKEngineFrameBegin();
    QKFrameSetCameraMatrix(&eye);
    gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, cleared, 1.0f, 0);
    CameraItem item = {};
    item.fieldOfView = gQKFieldOfView;
    item.matrix = eye;
    item.nearDepth = 1000.0f;
    item.farDepth = 5.0e7f;
    item.w = 1.0f;
    QKCameraApply(&item);
}
