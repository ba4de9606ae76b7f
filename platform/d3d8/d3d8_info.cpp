// Tables of the stand-in: names for the log, format sizes, vertex layouts,
// and the choice of backend.
#include "platform/d3d8/d3d8.h"

namespace {

// Indexed directly by D3DFORMAT, so the order must match the enumerators. D3DFMT_COUNT sizes the
// array: a surplus name fails to compile, but a missing one leaves a null pointer at the end,
// which D3D8FormatName would hand out.
const char *const kFormatNames[D3DFMT_COUNT] = {
    "UNKNOWN", "R8G8B8", "A8R8G8B8", "X8R8G8B8", "R5G6B5",  "X1R5G5B5", "A1R5G5B5",
    "A4R4G4B4", "P8",     "L6V5U5",   "DXT1",     "DXT3",    "D32",      "D24S8",
    "D24X8",   "D24X4S4", "D16",      "D15S1",    "INDEX16", "INDEX32",  "VERTEXDATA",
};

// Slot 0 is filler that makes the names begin at index 1. A state added in the middle of the
// enumeration must be added at the same place here, or each later name shifts by one.
const char *const kRenderStateNames[D3DRS_COUNT] = {
    "?",
    "ZENABLE",
    "FILLMODE",
    "SHADEMODE",
    "ZWRITEENABLE",
    "ALPHATESTENABLE",
    "LASTPIXEL",
    "SRCBLEND",
    "DESTBLEND",
    "CULLMODE",
    "ZFUNC",
    "ALPHAREF",
    "ALPHAFUNC",
    "DITHERENABLE",
    "ALPHABLENDENABLE",
    "FOGENABLE",
    "SPECULARENABLE",
    "ZVISIBLE",
    "FOGCOLOR",
    "FOGTABLEMODE",
    "FOGSTART",
    "FOGEND",
    "FOGDENSITY",
    "EDGEANTIALIAS",
    "ZBIAS",
    "RANGEFOGENABLE",
    "STENCILENABLE",
    "STENCILFAIL",
    "STENCILZFAIL",
    "STENCILPASS",
    "STENCILFUNC",
    "STENCILREF",
    "STENCILMASK",
    "STENCILWRITEMASK",
    "TEXTUREFACTOR",
    "WRAP0",
    "CLIPPING",
    "LIGHTING",
    "AMBIENT",
    "FOGVERTEXMODE",
    "COLORVERTEX",
    "LOCALVIEWER",
    "NORMALIZENORMALS",
    "DIFFUSEMATERIALSOURCE",
    "SPECULARMATERIALSOURCE",
    "AMBIENTMATERIALSOURCE",
    "EMISSIVEMATERIALSOURCE",
    "VERTEXBLEND",
    "CLIPPLANEENABLE",
    "SOFTWAREVERTEXPROCESSING",
    "POINTSIZE",
    "MULTISAMPLEANTIALIAS",
    "COLORWRITEENABLE",
    "BLENDOP",
};

const char *const kStageStateNames[D3DTSS_COUNT] = {
    "?",
    "COLOROP",
    "COLORARG1",
    "COLORARG2",
    "ALPHAOP",
    "ALPHAARG1",
    "ALPHAARG2",
    "BUMPENVMAT00",
    "BUMPENVMAT01",
    "BUMPENVMAT10",
    "BUMPENVMAT11",
    "TEXCOORDINDEX",
    "ADDRESSU",
    "ADDRESSV",
    "ADDRESSW",
    "BORDERCOLOR",
    "MAGFILTER",
    "MINFILTER",
    "MIPFILTER",
    "MIPMAPLODBIAS",
    "MAXMIPLEVEL",
    "MAXANISOTROPY",
    "BUMPENVLSCALE",
    "BUMPENVLOFFSET",
    "TEXTURETRANSFORMFLAGS",
    "COLORARG0",
    "ALPHAARG0",
    "RESULTARG",
};

// Consulted when Direct3DCreate8 runs, so a switch affects only interfaces created afterwards.
D3D8Backend gD3D8Backend = D3D8_BACKEND_GL;

}  // namespace

const char *D3D8ResultName(HRESULT hr)
{
    switch (hr) {
    case D3D_OK: return "D3D_OK";
    case E_FAIL: return "E_FAIL";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
    case D3DERR_NOTAVAILABLE: return "D3DERR_NOTAVAILABLE";
    case D3DERR_DEVICELOST: return "D3DERR_DEVICELOST";
    case D3DERR_DEVICENOTRESET: return "D3DERR_DEVICENOTRESET";
    case D3DERR_OUTOFVIDEOMEMORY: return "D3DERR_OUTOFVIDEOMEMORY";
    case D3DERR_WASSTILLDRAWING: return "D3DERR_WASSTILLDRAWING";
    case D3DERR_UNSUPPORTEDCOLOROPERATION: return "D3DERR_UNSUPPORTEDCOLOROPERATION";
    case D3DERR_UNSUPPORTEDALPHAOPERATION: return "D3DERR_UNSUPPORTEDALPHAOPERATION";
    case D3DERR_TOOMANYOPERATIONS: return "D3DERR_TOOMANYOPERATIONS";
    default: return "unknown result";
    }
}

// A value at or above D3DFMT_COUNT gives "?" instead of reading past the table. The result points
// to static text, so callers must not free it.
const char *D3D8FormatName(D3DFORMAT format) { return format < D3DFMT_COUNT ? kFormatNames[format] : "?"; }

const char *D3D8RenderStateName(D3DRENDERSTATETYPE state)
{
    return state < D3DRS_COUNT ? kRenderStateNames[state] : "?";
}

const char *D3D8StageStateName(D3DTEXTURESTAGESTATETYPE state)
{
    return state < D3DTSS_COUNT ? kStageStateNames[state] : "?";
}

// Bytes per texel, or per index for the two index formats. Block-compressed formats have no
// whole-byte texel and fall to 0 with the unknown ones, so a size computed from this alone would
// be 0 for them; D3D8FormatPitch branches before calling it.
uint32_t D3D8FormatBytes(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_INDEX32: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_L6V5U5:
    case D3DFMT_D16:
    case D3DFMT_D15S1:
    case D3DFMT_INDEX16: return 2;
    case D3DFMT_P8: return 1;
    default: return 0;
    }
}

bool D3D8FormatIsCompressed(D3DFORMAT format) { return format == D3DFMT_DXT1 || format == D3DFMT_DXT3; }

// Relies on the depth formats sitting side by side in the enumeration, from D32 to D15S1. A colour
// format inserted between them would be taken for depth.
bool D3D8FormatIsDepth(D3DFORMAT format) { return format >= D3DFMT_D32 && format <= D3DFMT_D15S1; }

// For block formats the pitch spans one row of 4x4 blocks, not one row of texels. Width 5 in DXT1
// needs (5 + 3) / 4 = 2 blocks, so 16 bytes; in A8R8G8B8 it is 5 * 4 = 20, with no padding added.
uint32_t D3D8FormatPitch(D3DFORMAT format, uint32_t width)
{
    if (D3D8FormatIsCompressed(format)) return ((width + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    return width * D3D8FormatBytes(format);
}

// Rounds height up to whole blocks, as the pitch does for width. A 1x1 DXT1 level still takes a
// full 8-byte block, and a 6x2 DXT3 level takes 2 blocks * 16 bytes * 1 row = 32.
uint32_t D3D8FormatLevelSize(D3DFORMAT format, uint32_t width, uint32_t height)
{
    uint32_t rows = D3D8FormatIsCompressed(format) ? (height + 3) / 4 : height;
    return D3D8FormatPitch(format, width) * rows;
}

uint32_t D3D8PrimitiveVertexCount(D3DPRIMITIVETYPE type, uint32_t count)
{
    // Without this, strips and fans would report 1 or 2 vertices for a draw of nothing.
    if (count == 0) return 0;
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count * 2;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLELIST: return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count + 2;
    default: return 0;
    }
}

// Walks the vertex in its fixed order (position, normal, diffuse, specular, texture coordinates),
// with offset as the running byte position and finally the stride. XYZRHW with diffuse and one
// two-float coordinate set gives position 0, diffuse 16, texture 20 and stride 28. On failure *out
// is left untouched, because the layout is built in a local and copied at the end.
bool D3D8VertexLayoutFromFVF(DWORD fvf, D3D8VertexLayout *out)
{
    D3D8VertexLayout l = {};
    // -1 marks an absent element, since 0 is a real offset.
    l.position = l.normal = l.diffuse = l.specular = -1;
    for (int &t : l.tex) t = -1;
    // The upper 16 bits are let through because they hold the coordinate sizes, two bits per set.
    DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK |
                  0xffff0000u;
    if (fvf & ~known) return false;
    uint32_t offset = 0;
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZ) {
        l.position = 0;
        offset = 12;
    } else if (pos == D3DFVF_XYZRHW) {
        l.position = 0;
        l.pretransformed = true;
        offset = 16;
    } else if (pos != 0) {
        // Other position kinds are refused, while a code with no position at all passes and starts
        // at offset 0.
        return false;
    }
    if (fvf & D3DFVF_NORMAL) {
        l.normal = (int)offset;
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = (int)offset;
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = (int)offset;
        offset += 4;
    }
    l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Eight sets use up the 16 size bits; a ninth would make the shift below reach 32, which is
    // undefined for a 32-bit value.
    if (l.texCount > 8) return false;
    static const uint32_t kSizes[4] = {2, 4, 1, 3};
    for (uint32_t k = 0; k < l.texCount; ++k) {
        l.tex[k] = (int)offset;
        l.texSize[k] = kSizes[(fvf >> (16 + 2 * k)) & 3];
        offset += 4 * l.texSize[k];
    }
    l.stride = offset;
    *out = l;
    return true;
}

// Size in bytes of one vertex declaration element; 0 tells the caller the type is not recognised.
uint32_t D3D8DeclTypeSize(DWORD type)
{
    switch (type) {
    case D3DVSDT_FLOAT1: return 4;
    case D3DVSDT_FLOAT2: return 8;
    case D3DVSDT_FLOAT3: return 12;
    case D3DVSDT_FLOAT4: return 16;
    case D3DVSDT_D3DCOLOR:
    case D3DVSDT_UBYTE4:
    case D3DVSDT_SHORT2: return 4;
    case D3DVSDT_SHORT4: return 8;
    default: return 0;
    }
}

UINT D3D8Object::Release()
{
    // The count is kept in a local because the object, mRefs included, is gone after the delete.
    // LastRelease runs first, while the members can still be used.
    UINT left = --mRefs;
    if (left == 0) {
        LastRelease();
        delete this;
    }
    return left;
}

void D3D8SetBackend(D3D8Backend backend) { gD3D8Backend = backend; }
D3D8Backend D3D8GetBackend() { return gD3D8Backend; }

IDirect3D8 *Direct3DCreate8(UINT sdkVersion)
{
    // A version mismatch yields null, so callers must check the result before using it.
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return gD3D8Backend == D3D8_BACKEND_RECORDING ? D3D8CreateRecording() : D3D8CreateGL();
}
