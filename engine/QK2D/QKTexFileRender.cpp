/*
 * Passes the render-state cache's texture queries and reference counts on to the texture sets and
 * keeps no state.
 */
#include "engine/QK2D/QKTexFileRender.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKRenderState.h"

bool QKTexFileRenderInfo(int32_t library, int32_t id, QKRenderTextureInfo *out)
{
    TextureInfo info;
    QKTexFileGetInfo(library, id, &info);
    out->texture = QKTextureGetD3D(&info);
    // A texture that is not resident has no device record, so the palette number is read only
    // after a Direct3D texture came back.
    out->palette = out->texture ? info.texture->paletteNumber : 0;
    return out->texture != nullptr;
}

void QKTexFileRenderUse(int32_t library, int32_t id)
{
    TextureInfo info;
    QKTexFileUseTexture(library, id, &info);
}

void QKTexFileRenderRelease(int32_t library, int32_t id) { QKTexFileReleaseTexture(library, id); }
