// What the render-state cache asks of the texture sets, answered from the
// sets and their device textures: the routines QKRenderStateHooks takes.
#pragma once

#include <cstdint>

struct QKRenderTextureInfo;

// Without taking a reference: true, with the Direct3D texture and its
// palette number, when the texture is resident.
bool QKTexFileRenderInfo(int32_t library, int32_t id, QKRenderTextureInfo *info);
// A reference taken and dropped, for the texture the cache holds.
void QKTexFileRenderUse(int32_t library, int32_t id);
void QKTexFileRenderRelease(int32_t library, int32_t id);
