// A started engine with a camera following a stand-in car whose matrix and
// body the tests set; shared by the camera's test files.
#pragma once

#include "game/view/Camera.h"

#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/view/ViewStubs.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QKEngine.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A followed object that answers the matrix and body messages from statics
// the test sets.
QKMatrix sCarMatrix;
RigidBody sCarBody;

uintptr_t CarMatrix(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&sCarMatrix);
}
uintptr_t CarBody(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&sCarBody);
}
QKGameObjectClass sCarClass = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 20, "TestCar", 0};

class CameraFixture : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(Backend());
        ASSERT_TRUE(up);
        if (!gQKDevice) GTEST_SKIP() << "no device here";
        QKGameObjectResetWorld(&gGameWorld);
        QKGameObjectResetWorld(&gCameraWorld);
        gActiveWorld = &gGameWorld;
        QKGameObjectSelectWorld(&gGameWorld);
        QKGameObjectClassRegister(&gCameraClass);
        QKGameObjectClassRegister(&sCarClass);
        QKGameObjectSetHandler(sCarClass.classId, MSG_GET_MATRIX, CarMatrix, nullptr);
        QKGameObjectSetHandler(sCarClass.classId, MSG_GET_BODY, CarBody, nullptr);
        QKMatrixIdentity(&sCarMatrix);
        std::memset(&sCarBody, 0, sizeof sCarBody);
        for (DriverSlot &slot : gDriverSlots) slot = {-1, QK_NO_OBJECT, 0, -1};
        car = QKGameObjectCreate(&sCarClass, 0);
        gDriverSlots[3] = {3, car->handle, 0, -1};
        CarStubSetFlags(car->handle, CAR_FLAG_PLAYER_DRIVEN);
        CarGetRecord(car->handle)->index = 3;
        gReplayState = 0;
        gPreferredCameraMode = CAMERA_MODE_TV;
        gCameraRequestedPath = 0;
        camera = QKGameObjectCreate(&gCameraClass, car->handle);
        record = CameraGetRecord(camera);
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override
    {
        if (up) {
            CameraPathsSection(nullptr, 0);
            for (QKGameObject *o : {camera, car})
                if (o && o->objectClass) QKGameObjectDestroy(o);
            QKGameObjectDestroyAll();
            QKGameObjectSelectWorld(&gCameraWorld);
            QKGameObjectDestroyAll();
            QKGameObjectClassUnregister(&sCarClass);
            QKGameObjectClassUnregister(&gCameraClass);
            QKGameObjectResetWorld(&gGameWorld);
            QKGameObjectResetWorld(&gCameraWorld);
        }
        for (DriverSlot &slot : gDriverSlots) slot = {-1, QK_NO_OBJECT, 0, -1};
        gReplayState = 0;
        gCameraCurrent = nullptr;
        StartedEngine::TearDown();
    }
    virtual D3D8Backend Backend() const { return D3D8_BACKEND_RECORDING; }
    void PlaceCar(float x, float y, float z)
    {
        sCarMatrix.m[3][0] = x;
        sCarMatrix.m[3][1] = y;
        sCarMatrix.m[3][2] = z;
    }
    // Runs n ticks of the camera at 20 ms steps of its world's clock.
    void Ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            record->world->clock.current += 20;
            camera->due = record->world->clock.current + 20;
            CameraProcess(camera);
        }
    }

    QKGameObject *car = nullptr;
    QKGameObject *camera = nullptr;
    CameraRecord *record = nullptr;
};

// A box 10000 wide, 8000 high and 20000 long on the ground under a car's
// matrix, in one colour, drawn at once.
inline void DrawTestCarBox(IDirect3DDevice8 *d, const QKMatrix &c, uint32_t colour)
{
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    Vertex box[36];
    auto corner = [&](int i) {
        const QKVector local = {i & 1 ? 5000.0f : -5000.0f, i & 2 ? 8000.0f : 0.0f, i & 4 ? 10000.0f : -10000.0f, 1.0f};
        QKVector w;
        QKMatrixTransformPointTo(&c, &local, &w);
        return Vertex{w.x * 0.0001f, w.y * 0.0001f, w.z * 0.0001f, colour};
    };
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
    int n = 0;
    for (const auto &f : faces)
        for (int k : {f[0], f[1], f[2], f[1], f[3], f[2]}) box[n++] = corner(k);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 12, box, sizeof(Vertex));
}

// Plain-colour states with the depth test, the world at the origin, and a
// flat ground square of 2000 m in one colour: the scene the test boxes stand on.
inline void DrawTestGround(IDirect3DDevice8 *d, uint32_t colour)
{
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    PlainColourStates(d, D3DCMP_LESSEQUAL, TRUE);
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    QK3DSetWorldMatrix(&identity);
    const float g = 2.0e7f * 0.0001f;
    const Vertex ground[4] = {{-g, 0, -g, colour}, {g, 0, -g, colour}, {-g, 0, g, colour}, {g, 0, g, colour}};
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, sizeof(Vertex));
}

// One 640 x 480 frame through the camera as a view draws it: the camera at
// the time given, then the draw passes over the clear colour; read back.
inline std::vector<uint32_t> DrawCameraFrame(QKGameObject *camera, uint32_t time, uint32_t clear)
{
    QK3DSetViewport(0, 0, 640, 480);
    QKEngineFrameBegin();
    gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    CameraDraw(camera, time);
    CameraItem item = {};
    item.fieldOfView = gQKFieldOfView;
    item.matrix = gQKCameraMatrix;
    item.nearDepth = gCameraNearClip;
    item.farDepth = 5.0e7f;
    item.w = 1.0f;
    QKCameraApply(&item);
    for (uint32_t pass = 0; pass < 3; pass++) QKGameObjectDrawPass(pass);
    QKEngineFrameEndNoPresent();
    return D3D8ReadBackBuffer(gQKDevice);
}

// The colour of the pixel the engine projects a world point to; 0 off the
// screen or behind the eye.
inline uint32_t PixelAt(const std::vector<uint32_t> &pixels, const QKVector &world)
{
    QKVector p;
    QKCameraToView(&world, &p);
    if (p.z <= 0.0f) return 0;
    QKCameraProject(&p);
    const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
    if (x < 0 || y < 0 || x >= 640 || y >= 480 || pixels.size() < 640u * 480u) return 0;
    return pixels[size_t(y) * 640 + size_t(x)] | 0xff000000u;
}

}  // namespace
