/*
 * Feeds lights and object transforms to the Direct3D device and skins vertices on the CPU. Lights
 * take one of two paths: QK3DLightSetAdd stores them in a render item that QK3DLightSetApply plays
 * back later, or the calls from QK3DDeviceLightsBegin to QK3DDeviceLightsEnd set them at once;
 * both convert through MakeDeviceLight and reach the device through SetDeviceLight. Matrix items
 * are likewise filled first and applied later. Skinning reads the shared bone matrices, their
 * owners and the current skin node, which must be set up before it runs.
 */
#include "engine/QK3D/QKRenderCommand.h"

#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/DX/QKShaderSkin.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKMemory.h"
#include "engine/QKSysDevice.h"

#include <cstring>

uint32_t gQKDeviceLightCount = 0;
uint32_t gQKDeviceAmbient = 0xff000000u;
// 0xff marks a type as unregistered; the shutdown functions test for it and restore it, so calling
// them twice does no harm.
uint8_t gQK3DLightSetType = 0xff;
uint8_t gQK3DObjectMatrixType = 0xff;
QKMatrix gQKBoneMatrices[QK3D_BONES];
// The node behind each bone matrix. Skinning compares it with gQKCurrentSkinNode to find vertices
// that skip the blend.
FrameNode *gQKBoneOwners[QK3D_BONES];
FrameNode *gQKCurrentSkinNode = nullptr;
QKMatrix gQKObjectMatrix = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
                             {0.0f, 0.0f, 0.0f, 1.0f}}};

// Only diffuse, direction, position, range and attenuation1 are ever filled.
static D3DLIGHT8 sDirectional;
static D3DLIGHT8 sPoint;

static const float kByte = 0.003921569f;  // 1/255
static const float kDeviceUnit = 0.0001f;

static void ResetTemplates()
{
    // Zeroing also fixes Attenuation0 and Attenuation2 at 0, which the point light falloff in
    // MakeDeviceLight relies on.
    std::memset(&sDirectional, 0, sizeof sDirectional);
    sDirectional.Type = D3DLIGHT_DIRECTIONAL;
    sDirectional.Diffuse.a = 1.0f;
    std::memset(&sPoint, 0, sizeof sPoint);
    sPoint.Type = D3DLIGHT_POINT;
    sPoint.Diffuse.a = 1.0f;
}

void QK3DSetDefaultMaterial()
{
    if (!gQKDevice) return;
    D3DMATERIAL8 m = {};
    m.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    m.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    m.Specular = {0.0f, 0.0f, 0.0f, 1.0f};
    m.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    m.Power = 0.0f;
    gQKDevice->SetMaterial(&m);
    QKSysSetFpuControl();
}

void QK3DCommandInit()
{
    // The registered callback receives the item at playback, so this must run before light-set
    // items are queued under the type.
    gQK3DLightSetType = uint8_t(QKRenderRegisterType(QK3DLightSetApply));
    QK3DSetDefaultMaterial();
    ResetTemplates();
}

void QK3DCommandShutdown()
{
    if (gQK3DLightSetType != 0xff) QKRenderUnregisterType(gQK3DLightSetType);
    gQK3DLightSetType = 0xff;
}

void QK3DMatrixCommandInit() { gQK3DObjectMatrixType = uint8_t(QKRenderRegisterType(QK3DMatrixCommandApply)); }

void QK3DMatrixCommandShutdown()
{
    if (gQK3DObjectMatrixType != 0xff) QKRenderUnregisterType(gQK3DObjectMatrixType);
    gQK3DObjectMatrixType = 0xff;
}

// ------------------------------------------------------------ light sets

// The light's colour, each channel shifted right by the modulate scale.
struct ScaledColour {
    int32_t r, g, b;
};

// Darkens by powers of two: with a modulate scale of 1, a red of 200 becomes 100.
static ScaledColour Scaled(const Light *light)
{
    const uint32_t s = gQKModulateScale;
    return {light->colour.red >> s, light->colour.green >> s, light->colour.blue >> s};
}

static uint32_t AmbientWord(const ScaledColour &c)
{
    // Channels are masked, not clamped, so a value of 256 would wrap to 0. Red 0x40, green 0x20
    // and blue 0x10 pack to 0xff402010.
    return 0xff000000u | (uint32_t(c.r) & 0xff) << 16 | (uint32_t(c.g) & 0xff) << 8 | (uint32_t(c.b) & 0xff);
}

// A device light made from one entry: D3D type, colour, vector, range and
// linear attenuation. False for kinds that make no device light, and for a
// point light of no range, whose attenuation would be 1/0.
struct DeviceLight {
    uint32_t kind;
    float colour[3];
    QKVector vector;
    float range, attenuation;
};

static bool MakeDeviceLight(const LightSetEntry *entry, DeviceLight *out)
{
    const Light *light = entry->light;
    const ScaledColour c = Scaled(light);
    if (entry->kind == QK_LIGHT_DIRECTIONAL) {
        const float i = entry->intensity;
        out->kind = D3DLIGHT_DIRECTIONAL;
        out->vector = entry->direction;
        // The entry's intensity scales directional lights here; the point branch below does not
        // use it and leaves the falloff to range and attenuation.
        out->colour[0] = float(c.r) * i * kByte;
        out->colour[1] = float(c.g) * i * kByte;
        out->colour[2] = float(c.b) * i * kByte;
        out->range = out->attenuation = 0.0f;
        return true;
    }
    if (entry->kind == QK_LIGHT_POINT) {
        const float range = (light->innerRange + light->rangeWidth) * kDeviceUnit;
        // Written as a negated comparison so that a NaN range is refused along with zero and
        // negative ones.
        if (!(range > 0.0f)) return false;
        const QKMatrix *world = QKFrameGetWorld(light->frame);
        out->kind = D3DLIGHT_POINT;
        // Row 3 of the world matrix is the translation. Position and range are scaled by the same
        // factor, so their proportions hold.
        out->vector = {world->m[3][0] * kDeviceUnit, world->m[3][1] * kDeviceUnit, world->m[3][2] * kDeviceUnit, 0.0f};
        out->colour[0] = float(c.r) * kByte;
        out->colour[1] = float(c.g) * kByte;
        out->colour[2] = float(c.b) * kByte;
        out->range = range;
        // With only the linear term set, Direct3D's factor is 1 / (attenuation x distance): 1 at a
        // fifth of the range and 0.2 at its edge. An inner range of 20000 plus a width of 30000
        // gives range 5 and attenuation 1.
        out->attenuation = 1.0f / (0.2f * range);
        return true;
    }
    return false;
}

void QK3DLightSetAdd(LightSetItem *item, const LightSetEntry *entry)
{
    if (!entry->light) return;
    // Ambient takes no device slot and overwrites the item's value, so the last ambient entry
    // wins. Without such an entry item->ambient is never written here, and whoever prepares the
    // item must give it a start value, as with count.
    if (entry->kind == QK_LIGHT_AMBIENT) {
        item->ambient = AmbientWord(Scaled(entry->light));
        return;
    }
    if (item->count >= QK3D_DEVICE_LIGHTS) return;
    DeviceLight d;
    if (!MakeDeviceLight(entry, &d)) return;
    // The slot is claimed after the conversion has succeeded, so a refused light leaves no gap.
    // Values are copied, and later changes to the light do not reach a queued item.
    const uint32_t n = item->count++;
    item->kind[n] = d.kind;
    item->vector[n] = d.vector;
    item->range[n] = d.range;
    item->attenuation[n] = d.attenuation;
    std::memcpy(item->colour[n], d.colour, sizeof d.colour);
}

// Fills the template of the light's type and sets it as device light index.
static void SetDeviceLight(uint32_t index, uint32_t kind, const float colour[3], const QKVector &v, float range,
                           float attenuation)
{
    // Fields not written here keep their template values. Callers run QKSysSetFpuControl once they
    // have finished with the device.
    D3DLIGHT8 *t;
    if (kind == D3DLIGHT_POINT) {
        t = &sPoint;
        t->Position = {v.x, v.y, v.z};
        t->Range = range;
        t->Attenuation1 = attenuation;
    } else {
        t = &sDirectional;
        t->Direction = {v.x, v.y, v.z};
    }
    // The kind again: the templates may not have been reset yet, and the
    // device refuses a light of no kind.
    t->Type = D3DLIGHTTYPE(kind);
    t->Diffuse.r = colour[0];
    t->Diffuse.g = colour[1];
    t->Diffuse.b = colour[2];
    gQKDevice->SetLight(index, t);
    gQKDevice->LightEnable(index, TRUE);
}

static void SetAmbient(uint32_t colour)
{
    gQKDeviceAmbient = colour;
    gQKDevice->SetRenderState(D3DRS_AMBIENT, colour);
}

void QK3DLightSetApply(RenderItem *header)
{
    if (!gQKDevice) return;
    const LightSetItem *item = reinterpret_cast<const LightSetItem *>(header);
    // The clamp keeps the reads inside the item's arrays. Slots past the count are switched off,
    // or lights from an earlier item would go on shining.
    const uint32_t count = item->count < QK3D_DEVICE_LIGHTS ? item->count : QK3D_DEVICE_LIGHTS;
    for (uint32_t i = 0; i < QK3D_DEVICE_LIGHTS; i++) {
        if (i < count) {
            // Any stored kind other than point is treated as directional.
            const uint32_t kind = item->kind[i] == D3DLIGHT_POINT ? uint32_t(D3DLIGHT_POINT) : D3DLIGHT_DIRECTIONAL;
            SetDeviceLight(i, kind, item->colour[i], item->vector[i], item->range[i], item->attenuation[i]);
        } else {
            gQKDevice->LightEnable(i, FALSE);
        }
    }
    SetAmbient(item->ambient);
    QKSysSetFpuControl();
}

void QK3DDeviceLightsBegin()
{
    // Starts an immediate light set with black ambient, which remains if no ambient entry follows.
    // Lights enabled earlier stay on until they are overwritten or QK3DDeviceLightsEnd disables
    // them, so the three calls belong together.
    gQKDeviceLightCount = 0;
    if (!gQKDevice) return;
    SetAmbient(0xff000000u);
    QKSysSetFpuControl();
}

void QK3DDeviceLightAdd(const LightSetEntry *entry)
{
    if (gQKDeviceLightCount >= QK3D_DEVICE_LIGHTS || !gQKDevice || !entry->light) return;
    if (entry->kind == QK_LIGHT_AMBIENT) {
        SetAmbient(AmbientWord(Scaled(entry->light)));
        QKSysSetFpuControl();
        return;
    }
    DeviceLight d;
    if (!MakeDeviceLight(entry, &d)) return;
    SetDeviceLight(gQKDeviceLightCount, d.kind, d.colour, d.vector, d.range, d.attenuation);
    // Advances only for a light that was really set, which keeps the used slots contiguous from 0
    // for QK3DDeviceLightsEnd.
    gQKDeviceLightCount++;
    QKSysSetFpuControl();
}

void QK3DDeviceLightsEnd()
{
    if (!gQKDevice) return;
    for (uint32_t i = gQKDeviceLightCount; i < QK3D_DEVICE_LIGHTS; i++) gQKDevice->LightEnable(i, FALSE);
    QKSysSetFpuControl();
}

// ------------------------------------------------------ object matrices

void QK3DMatrixCommandSet(ObjectMatrixItem *item, const QKMatrix *matrix, uint32_t mode)
{
    // The projection distances are not filled here or in QK3DMatrixCommandReset. An item without
    // QK3D_MATRIX_SHADER in its mode needs them set separately, because QK3DMatrixCommandApply
    // reads them.
    item->matrix = *matrix;
    item->mode = uint8_t(mode);
}

void QK3DMatrixCommandReset(ObjectMatrixItem *item, uint32_t mode)
{
    QKMatrixIdentity(&item->matrix);
    item->mode = uint8_t(mode);
}

void QK3DMatrixCommandApply(RenderItem *header)
{
    const ObjectMatrixItem *item = reinterpret_cast<const ObjectMatrixItem *>(header);
    if (item->mode & QK3D_MATRIX_SHADER) {
        // Shader items use the cached projection instead of their own distances, and leave the
        // device lights as they are.
        QK3DLoadTransform(&item->matrix, false, true);
        return;
    }
    QK3DSetWorldMatrix(&item->matrix);
    QK3DSetProjection(item->projectionDistance, item->nearDistance, item->farDistance);
}

// The shading light's colour for the shader constants: its channels shifted
// by the modulate scale, scaled by a fixed intensity below 1.
static uint32_t ShadingColour(const Light *light)
{
    const uint32_t s = gQKModulateScale;
    // The record is ordered blue, green, red, alpha. Alpha is passed on unshifted.
    ColourRecord c = {int16_t(light->colour.blue >> s), int16_t(light->colour.green >> s),
                      int16_t(light->colour.red >> s), light->colour.alpha};
    if ((light->flags & QK_LIGHT_FIXED) && light->intensity < 1.0f) QKColourScaleF(&c, light->intensity);
    return QKColourPack(&c);
}

void QK3DLoadTransform(const QKMatrix *matrix, bool deviceLights, bool shaderConstants)
{
    // The copy keeps the value steady if the pointer leads into state that the calls below change.
    const QKMatrix copy = *matrix;
    const QK3DProjectionCache *p = QK3DGetProjectionCache();
    QK3DSetWorldMatrix(&copy);
    // A cached near distance of 0 is replaced by 10000, since a perspective projection cannot have
    // its near plane at zero.
    QK3DSetProjection(p->distance, p->nearDistance == 0.0f ? 10000.0f : p->nearDistance, p->farDistance);
    if (deviceLights) {
        QK3DDeviceLightsBegin();
        for (uint32_t i = 0; i < gQKLightCount; i++) QK3DDeviceLightAdd(&gQKLightSet[i]);
        QK3DDeviceLightsEnd();
    }
    if (shaderConstants) {
        QKShaderSetConstants();
        QKShaderSetMatrices();
        const Light *light = gQKShadingLight;
        // The light's entry is read only once the light is known to be in the set. Otherwise the
        // shaders get a straight-down direction with colour 0 in place of values from an earlier
        // object.
        if (QKLightInSet(light)) {
            gQKShadingDirection = light->entry->direction;
            gQKShadingColour = ShadingColour(light);
        } else {
            gQKShadingDirection = {0.0f, -1.0f, 0.0f, 0.0f};
            gQKShadingColour = 0;
        }
        QKShaderSetLighting(&gQKShadingDirection, gQKShadingColour);
    }
    gQKObjectMatrix = copy;
}

// ---------------------------------------------------------------- skinning

QKMatrix *QK3DGetBoneMatrix(uint32_t n) { return n < QK3D_BONES ? &gQKBoneMatrices[n] : nullptr; }

void QK3DSetupInstanceBones(ModelInstance *instance, RenderList *list)
{
    if (!instance || instance->data == QK_MEMORY_NONE) return;
    void *data = QKMemoryGetPointer(instance->data);
    if (!data) return;
    InstanceNode *root;
    // The instance's data block begins with the pointer to its root node; memcpy reads it without
    // assuming type or alignment.
    std::memcpy(&root, data, sizeof root);
    uint32_t index = 0;
    QKShaderDrawSkinnedNode(root, list, &index);
}

static bool BonesValid(const SkinRecord &r)
{
    // A second bone of -1 means the vertex has just one. Other negatives are refused before the
    // cast could turn them into large unsigned numbers.
    return r.bone0 < QK3D_BONES && (r.bone1 == -1 || (r.bone1 >= 0 && uint32_t(r.bone1) < QK3D_BONES));
}

static bool CheckBones(const SkinRecord *skins, uint32_t k)
{
    if (BonesValid(skins[k])) return true;
    QKDebugPrint("QK3D: Skin record %u names bone %u/%d outside the %u bones; not skinned.\n", k, skins[k].bone0,
                 skins[k].bone1, QK3D_BONES);
    return false;
}

// p x m with the translation, w of the result 0.
static QKVector TransformPoint(const QKMatrix &m, const float p[3])
{
    QKVector v = {p[0], p[1], p[2], 1.0f};
    QKMatrixTransformPoint(&m, &v);
    return v;
}

bool QK3DSkinPositions(const QKVector *positions, QKVector *out, const SkinRecord *skins, uint32_t count)
{
    // All records are checked before the first write, so a false return leaves out untouched.
    for (uint32_t k = 0; k < count; k++)
        if (!CheckBones(skins, k)) return false;
    const QKMatrix *chain = gQKCurrentSkinNode ? QKFrameGetChain(gQKCurrentSkinNode) : nullptr;
    for (uint32_t k = 0; k < count; k++) {
        const SkinRecord &r = skins[k];
        QKVector v;
        // A vertex whose first bone belongs to the node being skinned takes its plain position
        // through the node's chain matrix, ignoring weights and second bone. Testing chain first
        // keeps a null owner from matching a null current node.
        if (chain && gQKBoneOwners[r.bone0] == gQKCurrentSkinNode) {
            v = positions[k];
            QKMatrixTransformPoint(chain, &v);
        } else {
            // Each bone has its own copy of the point, and the transformed results are summed by
            // weight: x values 8 and 4 with weights 0.75 and 0.25 give 7. Weights are not
            // normalised, so a single-bone vertex needs weight0 of 1 to keep its place.
            v = TransformPoint(gQKBoneMatrices[r.bone0], r.point0);
            QKVectorScaleBy(&v, r.weight0);
            if (r.bone1 != -1) {
                QKVector b = TransformPoint(gQKBoneMatrices[r.bone1], r.point1);
                QKVectorScaleBy(&b, r.weight1);
                QKVectorAddTo(&b, &v);
            }
        }
        v.w = 0.0f;
        out[k] = v;
    }
    return true;
}

bool QK3DSkinNormals(QKVector *out, const SkinRecord *skins, uint32_t skinCount, const QKVector *normalPairs,
                     const uint8_t *indexList, uint32_t count)
{
    // The vertex number is the first two bytes of each index record. Both it and the bones it
    // leads to are checked before any normal is written.
    for (uint32_t k = 0; k < count; k++) {
        uint16_t vertex;
        std::memcpy(&vertex, indexList + size_t(k) * QK3D_SKIN_INDEX_RECORD, sizeof vertex);
        if (vertex >= skinCount) {
            QKDebugPrint("QK3D: Index record %u names vertex %u of %u skin records; normals not skinned.\n", k,
                         vertex, skinCount);
            return false;
        }
        if (!CheckBones(skins, vertex)) return false;
    }
    const QKMatrix *chain = gQKCurrentSkinNode ? QKFrameGetChain(gQKCurrentSkinNode) : nullptr;
    for (uint32_t k = 0; k < count; k++) {
        uint16_t vertex;
        std::memcpy(&vertex, indexList + size_t(k) * QK3D_SKIN_INDEX_RECORD, sizeof vertex);
        const SkinRecord &r = skins[vertex];
        // Normals go by index record, not by vertex: record 3 uses entries 6 and 7, one for each
        // bone, and writes out[3].
        const QKVector *pair = &normalPairs[size_t(k) * 2];
        if (chain && gQKBoneOwners[r.bone0] == gQKCurrentSkinNode) {
            // Already relative to the current node, so it is copied whole, including its w.
            out[k] = pair[0];
            continue;
        }
        QKVector n;
        QKMatrixRotateVectorTo(&gQKBoneMatrices[r.bone0], &pair[0], &n);
        QKVectorScaleBy(&n, r.weight0);
        if (r.bone1 != -1) {
            QKVector b;
            QKMatrixRotateVectorTo(&gQKBoneMatrices[r.bone1], &pair[1], &b);
            QKVectorScaleBy(&b, r.weight1);
            QKVectorAddTo(&b, &n);
        }
        // Bone matrices turn the normal out of the node's own space, so the chain rotation is
        // undone to match the normals copied above. The blended result is not brought back to unit
        // length.
        if (chain) QKMatrixUnrotateVector(chain, &n);
        n.w = 1.0f;
        out[k] = n;
    }
    return true;
}
