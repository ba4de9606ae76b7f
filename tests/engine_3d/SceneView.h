// What the headless 3D scene tests draw and look with: a flat-colour surface
// routine (one colour per mesh, transformed by the matrix the node routine
// leaves in gQKObjectToView and projected by the camera), a level camera
// looking from an eye at a target, and where that camera puts a world point.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"

#include <cmath>
#include <map>
#include <vector>

// The colour each mesh is drawn in; meshes not listed draw nothing.
inline std::map<const Mesh *, uint32_t> gSceneColours;
// The light count when a mesh of this colour was last drawn.
inline uint32_t gSceneWatchedColour = 0, gSceneLightsAtWatched = 0;

struct SceneVertexTL {
    float x, y, z, rhw;
    uint32_t colour;
};

// Every triangle of the mesh's indexed lists in the mesh's flat colour;
// triangles reaching in front of the near plane are left out.
inline void SceneFlatSurface(Mesh *mesh, RenderList *)
{
    const auto found = gSceneColours.find(mesh);
    if (found == gSceneColours.end()) return;
    const uint32_t colour = found->second;
    if (colour == gSceneWatchedColour) gSceneLightsAtWatched = gQKLightCount;
    std::vector<SceneVertexTL> out;
    const MeshGroup *groups = QKMeshGroups(mesh);
    const uint16_t *indices = QKMeshIndices(mesh);
    const QKVector *positions = QKMeshPositions(mesh);
    for (uint32_t g = 0; g < mesh->groupCount; g++) {
        const MeshGroup &group = groups[g];
        if ((group.flags & (QK_MESH_PRIM_MASK | QK_MESH_GROUP_INDEXED)) != (QK_MESH_PRIM_TRIANGLE_LIST | QK_MESH_GROUP_INDEXED))
            continue;
        for (uint32_t t = 0; t + 2 < group.count; t += 3) {
            SceneVertexTL v[3];
            bool inFront = true;
            for (int k = 0; k < 3; k++) {
                const uint16_t p = QKMeshVertex(mesh, indices[group.first + t + uint32_t(k)])->position;
                QKVector view;
                QKCameraToView(&positions[p], &view);
                inFront = inFront && view.z > 1000.0f;
                const float z = view.z;
                QKCameraProject(&view);
                v[k] = {view.x, view.y, gQK2DDepth.q - gQK2DDepth.p / z + gQK2DDepth.bias, 1.0f / z, colour};
            }
            if (inFront) out.insert(out.end(), v, v + 3);
        }
    }
    if (out.empty()) return;
    gQKDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    gQKDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(out.size() / 3), out.data(), sizeof(SceneVertexTL));
}

inline QKVector SceneNormalised(QKVector v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l, 0.0f};
}

inline QKVector SceneCross(const QKVector &a, const QKVector &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// A camera at the eye looking at the target, level (y up).
inline void SceneLookAt(QKVector eye, QKVector target)
{
    const QKVector f = SceneNormalised({target.x - eye.x, target.y - eye.y, target.z - eye.z, 0.0f});
    const QKVector x = SceneNormalised(SceneCross({0.0f, 1.0f, 0.0f, 0.0f}, f));
    const QKVector y = SceneCross(f, x);
    CameraItem camera = {};
    camera.fieldOfView = 1.2f;
    const QKVector rows[4] = {x, y, f, eye};
    for (int r = 0; r < 4; r++) {
        camera.matrix.m[r][0] = rows[r].x;
        camera.matrix.m[r][1] = rows[r].y;
        camera.matrix.m[r][2] = rows[r].z;
        camera.matrix.m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    camera.nearDepth = gQK2DDepth.nearDepth;
    camera.farDepth = gQK2DDepth.farDepth;
    camera.bias = gQK2DDepth.bias;
    camera.w = gQK2DDepth.w;
    QKCameraApply(&camera);
}

// Where the camera puts a world point.
inline QKVector SceneProjected(float x, float y, float z)
{
    const QKMatrix *saved = gQKObjectToView;
    gQKObjectToView = QKFrameGetChain(gQKRootFrame);
    QKVector p = {x, y, z, 1.0f}, view;
    QKCameraToView(&p, &view);
    QKCameraProject(&view);
    gQKObjectToView = saved;
    return view;
}
