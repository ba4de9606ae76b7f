// One texel of a procedural lighting texture's cube faces, as last built.
#pragma once

#include "engine/QK3D/QK3D.h"
#include "engine/QKMemory.h"

#include <cstdint>

inline uint32_t ProceduralTexel(uint32_t texture, uint32_t face, uint32_t row, uint32_t column)
{
    const ProceduralTexture &p = gQKProceduralTextures[texture];
    const uint32_t *f = static_cast<const uint32_t *>(QKMemoryGetPointer(p.faces));
    const uint32_t n = uint32_t(p.size);
    return f[face * n * n + row * n + column];
}
