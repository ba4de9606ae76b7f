/*
 * Feeds arbitrary bytes to the car data reader and to the car model loader, and fails when
 * something they accept breaks a limit the car code relies on. Car data is parsed straight from
 * memory and converted before its values are tested. A model is first written as a file under the
 * engine root, because the loader finds it by name, and it needs engine pools and a texture set
 * made on the first run. After a model load, taken or refused, no model may stay active and the
 * count of memory handles must be back where it began.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "engine/QKMemory.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelInstance.h"
#include "tools/datagen/CarModelWriter.h"

#include <cmath>
#include <cstring>
#include <memory>

int FuzzCarData(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    CarDataFile image;
    char error[256];
    if (!CarDataReadFile(data, uint32_t(size), "fuzz.bcd", &image, error, sizeof(error))) return 0;
    CarDataConvert(&image);
    // What the checks let through is what the car code divides by.
    const float *own = image.blocks[2].v;
    if (image.liveryCount > CAR_DATA_LIVERIES) FuzzFail("a livery count over 32 was taken");
    // Written as a negated range so that a NaN, for which both comparisons are false, fails too; a
    // plain test for below 2 or above 8 would let it pass.
    if (!(own[39] >= 2.0f && own[39] <= 8.0f)) FuzzFail("a gear count outside 2 to 8 was taken");
    if (!(own[50] > 0.0f) || !(own[72] > 0.0f)) FuzzFail("a final drive or rev limit of 0 was taken");
    for (uint32_t i = 1; i < CAR_MODEL_LOD_COUNT; i++)
        if (!(image.lodDistances[i] > image.lodDistances[i - 1])) FuzzFail("LOD distances that do not rise were taken");
    return 0;
}

int FuzzCarModel(const uint8_t *data, size_t size)
{
    const std::string &root = FuzzEngineRoot();
    static bool started = false;
    if (!started) {
        started = true;
        QKTexFileInit();
        QKCollideCacheInit();
        QK3DModelInit(64);
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        TextureSetWrite(root, "Cars\\Fuzz", CarModelDemoRacer().textures);
    }
    if (size > (1u << 22)) return 0;
    FuzzWriteFile("Cars/Fuzz/m1/Fuzz.mtm", data, size);
    FuzzIgnoreFatal ignore;
    // Counted after the one-time setup, so handles the engine keeps for later runs don't show up
    // as a leak of this load.
    const uint32_t blocks = QKMemoryGetUsedCount();
    static const uint16_t kLiveries[2] = {0, 1}, kTrims[2] = {2, 3};
    std::unique_ptr<CarDataRecord> record = std::make_unique<CarDataRecord>();
    CarModelRecord &m = record->model;
    if (CarModelLoad(&m, "Fuzz", "Fuzz", 800.0f, 2, kLiveries, kTrims)) {
        if (m.partCount > CAR_MODEL_MAX_PARTS) FuzzFail("over 12 parts were taken");
        if (m.collisionVertexCount > CAR_MODEL_COLLISION_VERTEX_LIMIT) FuzzFail("over 14 collision vertices were taken");
        if (m.liverySlotCount > CAR_MODEL_MAX_SLOTS || m.trimSlotCount > CAR_MODEL_MAX_SLOTS)
            FuzzFail("over 96 livery slots were taken");
        // Wheel w is paired with wheel w + 2, so 0 is compared with 2 and 1 with 3, on the third
        // component of each point.
        for (uint32_t w = 0; w < 2; w++)
            if (m.wheelPoints[w][2] == m.wheelPoints[w + 2][2]) FuzzFail("both axles at one z were taken");
        CarModelInstance instance{};
        instance.model = &m;
        CarModelSelectLivery(&instance, 1);
        CarModelSelectLivery(&instance, 0);
        CarModelSetLiveryTexture(&instance, m.textures, 4);
        Mesh *meshes[CAR_MODEL_MAX_SLOTS];
        CarModelCollectNodes(m.model, 0, meshes);
        // The release has to come before the two closing checks, which expect an empty model list
        // and the starting handle count.
        CarModelRelease(&m);
    } else if (m.model || m.textures >= 0) {
        FuzzFail("a refused car model left its model or texture set");
    }
    if (gQKModelsActive.head) FuzzFail("a car model left a model behind");
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a car model left memory handles behind");
    return 0;
}
