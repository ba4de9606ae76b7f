// Render commands between the lights and transforms and the device: light
// sets turned into at most eight device lights and an ambient colour (at once
// or through a render item), object transforms loaded with the projection,
// the device lights and the shader constants, the default material, and
// two-bone skinning of positions and normals.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    QK3D_DEVICE_LIGHTS = 8,
    QK3D_BONES = 128,
    QK3D_MATRIX_TRANSFORM = 1,  // transform and projection only
    QK3D_MATRIX_SHADER = 2,     // also the shader constants
};

struct LightSetItem {
    RenderItem header;
    uint32_t count;                           // 0..8
    uint32_t kind[QK3D_DEVICE_LIGHTS];        // device light type: 3 directional, 1 point
    float range[QK3D_DEVICE_LIGHTS];          // device units
    float attenuation[QK3D_DEVICE_LIGHTS];    // linear attenuation of point lights
    QKVector vector[QK3D_DEVICE_LIGHTS];      // point: position; directional: direction
    float colour[QK3D_DEVICE_LIGHTS][3];      // diffuse red, green, blue
    uint32_t ambient;                         // ARGB
};

struct ObjectMatrixItem {
    RenderItem header;
    uint8_t mode;  // QK3D_MATRIX_TRANSFORM or QK3D_MATRIX_SHADER
    QKMatrix matrix;
    float nearDistance;
    float farDistance;
    float projectionDistance;
};

// A skinned vertex (48 bytes in mesh images): its point in the space of each
// of its two bones and their weights.
struct SkinRecord {
    uint32_t bone0;
    int32_t bone1;  // -1: none
    float point0[4];
    float weight0;
    float point1[4];
    float weight1;
};
static_assert(sizeof(SkinRecord) == 48, "skin records are 48 bytes");

// One record of a skinned mesh's index list (12 bytes); its first u16 is the
// vertex index.
enum : uint32_t { QK3D_SKIN_INDEX_RECORD = 12 };

extern uint32_t gQKDeviceLightCount;
extern uint32_t gQKDeviceAmbient;
extern uint8_t gQK3DLightSetType;      // 0xff until registered
extern uint8_t gQK3DObjectMatrixType;  // 0xff until registered
extern QKMatrix gQKBoneMatrices[QK3D_BONES];
extern FrameNode *gQKBoneOwners[QK3D_BONES];
extern FrameNode *gQKCurrentSkinNode;
extern QKMatrix gQKObjectMatrix;

void QK3DCommandInit();
void QK3DCommandShutdown();
void QK3DMatrixCommandInit();
void QK3DMatrixCommandShutdown();
void QK3DSetDefaultMaterial();

// The caller zeroes count and ambient before the first add.
void QK3DLightSetAdd(LightSetItem *item, const LightSetEntry *entry);
void QK3DLightSetApply(RenderItem *item);
void QK3DDeviceLightsBegin();
void QK3DDeviceLightAdd(const LightSetEntry *entry);
void QK3DDeviceLightsEnd();

void QK3DMatrixCommandSet(ObjectMatrixItem *item, const QKMatrix *matrix, uint32_t mode);
void QK3DMatrixCommandReset(ObjectMatrixItem *item, uint32_t mode);
void QK3DMatrixCommandApply(RenderItem *item);
void QK3DLoadTransform(const QKMatrix *matrix, bool deviceLights, bool shaderConstants);

QKMatrix *QK3DGetBoneMatrix(uint32_t n);
void QK3DSetupInstanceBones(ModelInstance *instance, RenderList *list);
// Both refuse, writing nothing, a record naming a bone outside the 128 bone
// matrices, and the normals an index-list entry beyond the skin records.
bool QK3DSkinPositions(const QKVector *positions, QKVector *out, const SkinRecord *skins, uint32_t count);
// normalPairs: two vectors per index-list record (the normal in bone 0's and
// in bone 1's space).
bool QK3DSkinNormals(QKVector *out, const SkinRecord *skins, uint32_t skinCount, const QKVector *normalPairs,
                     const uint8_t *indexList, uint32_t count);
