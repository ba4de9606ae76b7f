// The demo season's race car ("Cars\Racer") loaded headless on the GL
// device under a sun and an ambient light, with its two livery textures in
// use: the scene the car drawing benchmarks fill with cars.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"

#include "bench/HeadlessEngine.h"
#include "tests/engine_3d/FrameAt.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

struct BenchRacerField {
    std::unique_ptr<CarDataRecord> data;
    std::vector<std::unique_ptr<CarRecord>> cars;
    bool loaded = false;

    bool StartScene(benchmark::State &state, int32_t width, int32_t height)
    {
        static const uint16_t kLiveries[2] = {0, 1}, kTrims[2] = {2, 3};
        if (!HeadlessEngineStart(width, height)) {
            state.SkipWithError("the engine did not start");
            return false;
        }
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        data = std::make_unique<CarDataRecord>();
        loaded = CarModelLoad(&data->model, "Racer", "Racer", 800.0f, 2, kLiveries, kTrims);
        if (!loaded) {
            state.SkipWithError("the demo race car did not load");
            return false;
        }
        for (int32_t t : {2, 3}) {
            TextureInfo info;
            QKTexFileUseTexture(data->model.textures, t, &info);
        }
        FrameNode *sun = FrameAt(0.0f, 0.0f, 0.0f);
        QKVector down = {0.3f, -1.0f, 0.4f, 0.0f};
        QKFrameSetDirection(sun, &down);
        QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffe0u, sun);
        QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, FrameAt(0.0f, 0.0f, 0.0f));
        return true;
    }
    // A car of the field at index i, not yet placed.
    CarRecord *AddCar(int32_t i)
    {
        cars.push_back(std::make_unique<CarRecord>());
        CarRecord *car = cars.back().get();
        car->index = int8_t(i);
        car->carData = data.get();
        car->trackNode = -1;
        return car;
    }
    void StopScene()
    {
        for (auto &c : cars) {
            CarModelReleaseRace(c.get());
            QKFrameDestroy(c->frame);
        }
        cars.clear();
        if (loaded) {
            for (int32_t t : {2, 3}) QKTexFileReleaseTexture(data->model.textures, t);
            CarModelRelease(&data->model);
        }
    }
};
