// Runs engine frames until every (texture set, texture id) given is
// resident on the device, at most frames of them; true when all are.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKEngine.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

inline bool WaitTexturesResident(std::initializer_list<std::pair<int32_t, uint32_t>> textures, int frames = 100)
{
    for (int frame = 0;; frame++) {
        bool all = true;
        for (const auto &t : textures) {
            TextureInfo info = {};
            QKTexFileGetInfo(t.first, t.second, &info);
            all = all && info.resident;
        }
        if (all) return true;
        if (frame >= frames) return false;
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
}
