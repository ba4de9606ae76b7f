// The Direct3D 8 stand-in: one device interface with two backends.
//
// The GL backend draws for real with OpenGL on Mesa, windowed on an SDL
// window or headless through EGL without a display. The recording backend
// draws nothing: it logs every call as a text line, answers with the
// capabilities, modes and formats a test sets and can simulate a lost
// device (d3d8_recording.h).
//
// Types and constants carry the names the engine uses; their values are our
// own except where data files or vertex-format codes fix them.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;

typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef uint32_t D3DCOLOR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define D3D_SDK_VERSION 220
#define D3DADAPTER_DEFAULT 0

inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// Results. E_FAIL keeps its well-known value because engine code returns it.
enum : HRESULT {
    D3D_OK = 0,
    E_FAIL = (HRESULT)0x80004005u,
    E_OUTOFMEMORY = (HRESULT)0x8a000001u,
    D3DERR_INVALIDCALL = (HRESULT)0x8a000002u,
    D3DERR_NOTAVAILABLE = (HRESULT)0x8a000003u,
    D3DERR_DEVICELOST = (HRESULT)0x8a000004u,
    D3DERR_DEVICENOTRESET = (HRESULT)0x8a000005u,
    D3DERR_OUTOFVIDEOMEMORY = (HRESULT)0x8a000006u,
    D3DERR_WASSTILLDRAWING = (HRESULT)0x8a000007u,
    D3DERR_UNSUPPORTEDCOLOROPERATION = (HRESULT)0x8a000010u,
    D3DERR_UNSUPPORTEDALPHAOPERATION = (HRESULT)0x8a000011u,
    D3DERR_TOOMANYOPERATIONS = (HRESULT)0x8a000012u,
};

// Names of results, for diagnostics ("D3DERR_DEVICELOST").
const char *D3D8ResultName(HRESULT hr);

// ---------------------------------------------------------------- formats

enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8,
    D3DFMT_A8R8G8B8,
    D3DFMT_X8R8G8B8,
    D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5,
    D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4,
    D3DFMT_P8,
    D3DFMT_L6V5U5,
    D3DFMT_DXT1,
    D3DFMT_DXT3,
    D3DFMT_D32,
    D3DFMT_D24S8,
    D3DFMT_D24X8,
    D3DFMT_D24X4S4,
    D3DFMT_D16,
    D3DFMT_D15S1,
    D3DFMT_INDEX16,
    D3DFMT_INDEX32,
    D3DFMT_VERTEXDATA,
    D3DFMT_COUNT
};

// "A8R8G8B8" and so on; "?" for values out of range.
const char *D3D8FormatName(D3DFORMAT format);
// Bytes per texel of an uncompressed format, 0 for block-compressed ones.
uint32_t D3D8FormatBytes(D3DFORMAT format);
// Row pitch of a level of the given width (DXT rows are rows of 4x4 blocks).
uint32_t D3D8FormatPitch(D3DFORMAT format, uint32_t width);
// Bytes of a whole level.
uint32_t D3D8FormatLevelSize(D3DFORMAT format, uint32_t width, uint32_t height);
bool D3D8FormatIsCompressed(D3DFORMAT format);
bool D3D8FormatIsDepth(D3DFORMAT format);

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

enum D3DRESOURCETYPE : uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME,
    D3DRTYPE_TEXTURE,
    D3DRTYPE_VOLUMETEXTURE,
    D3DRTYPE_CUBETEXTURE,
    D3DRTYPE_VERTEXBUFFER,
    D3DRTYPE_INDEXBUFFER,
};

enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };

enum : DWORD {
    D3DUSAGE_RENDERTARGET = 0x1,
    D3DUSAGE_DEPTHSTENCIL = 0x2,
    D3DUSAGE_WRITEONLY = 0x8,
    D3DUSAGE_SOFTWAREPROCESSING = 0x10,  // value fixed by the engine's shader code
    D3DUSAGE_DONOTCLIP = 0x20,
    D3DUSAGE_POINTS = 0x40,
    D3DUSAGE_DYNAMIC = 0x200,
};

enum : DWORD {
    D3DLOCK_READONLY = 0x10,
    D3DLOCK_NOSYSLOCK = 0x800,
    D3DLOCK_NOOVERWRITE = 0x1000,
    D3DLOCK_DISCARD = 0x2000,
    D3DLOCK_NO_DIRTY_UPDATE = 0x8000,
};

enum : DWORD {
    D3DCREATE_FPU_PRESERVE = 0x2,
    D3DCREATE_MULTITHREADED = 0x4,
    D3DCREATE_PUREDEVICE = 0x10,
    D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
    D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40,
    D3DCREATE_MIXED_VERTEXPROCESSING = 0x80,
};

enum : DWORD { D3DCLEAR_TARGET = 0x1, D3DCLEAR_ZBUFFER = 0x2, D3DCLEAR_STENCIL = 0x4 };

enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum : uint32_t {
    D3DPRESENT_INTERVAL_DEFAULT = 0,
    D3DPRESENT_INTERVAL_ONE = 1,
    D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u,
};
enum D3DBACKBUFFER_TYPE : uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0 };

enum D3DCUBEMAP_FACES : uint32_t {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X,
    D3DCUBEMAP_FACE_POSITIVE_Y,
    D3DCUBEMAP_FACE_NEGATIVE_Y,
    D3DCUBEMAP_FACE_POSITIVE_Z,
    D3DCUBEMAP_FACE_NEGATIVE_Z,
};

// ------------------------------------------------------------ capabilities

enum : DWORD { D3DCAPS2_CANRENDERWINDOWED = 0x1, D3DCAPS2_FULLSCREENGAMMA = 0x2, D3DCAPS2_DYNAMICTEXTURES = 0x4 };
enum : DWORD {
    D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x1,
    D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x2,
    D3DDEVCAPS_PUREDEVICE = 0x4,
    D3DDEVCAPS_HWRASTERIZATION = 0x8,
};
enum : DWORD {
    D3DPMISCCAPS_CLIPTLVERTS = 0x1,
    D3DPMISCCAPS_COLORWRITEENABLE = 0x2,
    D3DPMISCCAPS_CULLNONE = 0x4,
    D3DPMISCCAPS_CULLCW = 0x8,
    D3DPMISCCAPS_CULLCCW = 0x10,
    D3DPMISCCAPS_BLENDOP = 0x20,
};
enum : DWORD {
    D3DPRASTERCAPS_FOGVERTEX = 0x1,
    D3DPRASTERCAPS_FOGTABLE = 0x2,
    D3DPRASTERCAPS_WBUFFER = 0x4,
    D3DPRASTERCAPS_ANISOTROPY = 0x8,
    D3DPRASTERCAPS_WFOG = 0x10,
    D3DPRASTERCAPS_ZTEST = 0x20,
    D3DPRASTERCAPS_MIPMAPLODBIAS = 0x40,
};
enum : DWORD {
    D3DPSHADECAPS_COLORGOURAUDRGB = 0x1,
    D3DPSHADECAPS_SPECULARGOURAUDRGB = 0x2,
    D3DPSHADECAPS_ALPHAGOURAUDBLEND = 0x4,
    D3DPSHADECAPS_FOGGOURAUD = 0x8,
};
enum : DWORD {
    D3DPTEXTURECAPS_PERSPECTIVE = 0x1,
    D3DPTEXTURECAPS_ALPHA = 0x2,
    D3DPTEXTURECAPS_POW2 = 0x4,
    D3DPTEXTURECAPS_CUBEMAP = 0x8,
    D3DPTEXTURECAPS_MIPMAP = 0x10,
    D3DPTEXTURECAPS_PROJECTED = 0x20,
};
enum : DWORD {
    D3DPTFILTERCAPS_MINFPOINT = 0x1,
    D3DPTFILTERCAPS_MINFLINEAR = 0x2,
    D3DPTFILTERCAPS_MINFANISOTROPIC = 0x4,
    D3DPTFILTERCAPS_MIPFPOINT = 0x8,
    D3DPTFILTERCAPS_MIPFLINEAR = 0x10,
    D3DPTFILTERCAPS_MAGFPOINT = 0x20,
    D3DPTFILTERCAPS_MAGFLINEAR = 0x40,
    D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x80,
};
enum : DWORD {
    D3DPTADDRESSCAPS_WRAP = 0x1,
    D3DPTADDRESSCAPS_MIRROR = 0x2,
    D3DPTADDRESSCAPS_CLAMP = 0x4,
    D3DPTADDRESSCAPS_BORDER = 0x8,
};
enum : DWORD {
    D3DTEXOPCAPS_DISABLE = 0x1,
    D3DTEXOPCAPS_SELECTARG1 = 0x2,
    D3DTEXOPCAPS_SELECTARG2 = 0x4,
    D3DTEXOPCAPS_MODULATE = 0x8,
    D3DTEXOPCAPS_MODULATE2X = 0x10,
    D3DTEXOPCAPS_MODULATE4X = 0x20,
    D3DTEXOPCAPS_ADD = 0x40,
    D3DTEXOPCAPS_BLENDTEXTUREALPHA = 0x80,
    D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR = 0x100,
    D3DTEXOPCAPS_BUMPENVMAP = 0x200,
    D3DTEXOPCAPS_BUMPENVMAPLUMINANCE = 0x400,
    D3DTEXOPCAPS_DOTPRODUCT3 = 0x800,
};

// Shader versions: 0xfffe0000 | major << 8 | minor (vertex), 0xffff0000 | ... (pixel).
#define D3DVS_VERSION(major, minor) (0xfffe0000u | ((major) << 8) | (minor))
#define D3DPS_VERSION(major, minor) (0xffff0000u | ((major) << 8) | (minor))

struct D3DCAPS8 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps2;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD ShadeCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps;
    DWORD CubeTextureFilterCaps;
    DWORD TextureAddressCaps;
    DWORD TextureOpCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    DWORD MaxAnisotropy;
    float GuardBandLeft;
    float GuardBandTop;
    float GuardBandRight;
    float GuardBandBottom;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD MaxActiveLights;
    DWORD MaxStreams;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    DWORD VertexShaderVersion;
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;
};

struct D3DADAPTER_IDENTIFIER8 {
    char Driver[512];
    char Description[512];
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
};

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    SDL_Window *hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT FullScreen_PresentationInterval;
};

// ------------------------------------------------------------------- states

enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 1,
    D3DRS_FILLMODE,
    D3DRS_SHADEMODE,
    D3DRS_ZWRITEENABLE,
    D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND,
    D3DRS_DESTBLEND,
    D3DRS_CULLMODE,
    D3DRS_ZFUNC,
    D3DRS_ALPHAREF,
    D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE,
    D3DRS_ALPHABLENDENABLE,
    D3DRS_FOGENABLE,
    D3DRS_SPECULARENABLE,
    D3DRS_ZVISIBLE,
    D3DRS_FOGCOLOR,
    D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_EDGEANTIALIAS,
    D3DRS_ZBIAS,
    D3DRS_RANGEFOGENABLE,
    D3DRS_STENCILENABLE,
    D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS,
    D3DRS_STENCILFUNC,
    D3DRS_STENCILREF,
    D3DRS_STENCILMASK,
    D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR,
    D3DRS_WRAP0,
    D3DRS_CLIPPING,
    D3DRS_LIGHTING,
    D3DRS_AMBIENT,
    D3DRS_FOGVERTEXMODE,
    D3DRS_COLORVERTEX,
    D3DRS_LOCALVIEWER,
    D3DRS_NORMALIZENORMALS,
    D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE,
    D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE,
    D3DRS_SOFTWAREVERTEXPROCESSING,
    D3DRS_POINTSIZE,
    D3DRS_MULTISAMPLEANTIALIAS,
    D3DRS_COLORWRITEENABLE,
    D3DRS_BLENDOP,
    D3DRS_COUNT
};
// "ZWRITEENABLE" and so on.
const char *D3D8RenderStateName(D3DRENDERSTATETYPE state);

enum D3DTEXTURESTAGESTATETYPE : uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1,
    D3DTSS_COLORARG2,
    D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,
    D3DTSS_ALPHAARG2,
    D3DTSS_BUMPENVMAT00,
    D3DTSS_BUMPENVMAT01,
    D3DTSS_BUMPENVMAT10,
    D3DTSS_BUMPENVMAT11,
    D3DTSS_TEXCOORDINDEX,
    D3DTSS_ADDRESSU,
    D3DTSS_ADDRESSV,
    D3DTSS_ADDRESSW,
    D3DTSS_BORDERCOLOR,
    D3DTSS_MAGFILTER,
    D3DTSS_MINFILTER,
    D3DTSS_MIPFILTER,
    D3DTSS_MIPMAPLODBIAS,
    D3DTSS_MAXMIPLEVEL,
    D3DTSS_MAXANISOTROPY,
    D3DTSS_BUMPENVLSCALE,
    D3DTSS_BUMPENVLOFFSET,
    D3DTSS_TEXTURETRANSFORMFLAGS,
    D3DTSS_COLORARG0,
    D3DTSS_ALPHAARG0,
    D3DTSS_RESULTARG,
    D3DTSS_COUNT
};
const char *D3D8StageStateName(D3DTEXTURESTAGESTATETYPE state);

#define D3D8_MAX_STAGES 8

enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1,
    D3DTOP_SELECTARG2,
    D3DTOP_MODULATE,
    D3DTOP_MODULATE2X,
    D3DTOP_MODULATE4X,
    D3DTOP_ADD,
    D3DTOP_ADDSIGNED,
    D3DTOP_ADDSIGNED2X,
    D3DTOP_SUBTRACT,
    D3DTOP_ADDSMOOTH,
    D3DTOP_BLENDDIFFUSEALPHA,
    D3DTOP_BLENDTEXTUREALPHA,
    D3DTOP_BLENDFACTORALPHA,
    D3DTOP_BLENDTEXTUREALPHAPM,
    D3DTOP_BLENDCURRENTALPHA,
    D3DTOP_PREMODULATE,
    D3DTOP_MODULATEALPHA_ADDCOLOR,
    D3DTOP_MODULATECOLOR_ADDALPHA,
    D3DTOP_MODULATEINVALPHA_ADDCOLOR,
    D3DTOP_MODULATEINVCOLOR_ADDALPHA,
    D3DTOP_BUMPENVMAP,
    D3DTOP_BUMPENVMAPLUMINANCE,
    D3DTOP_DOTPRODUCT3,
    D3DTOP_MULTIPLYADD,
    D3DTOP_LERP,
};

// Stage arguments: a source in the low bits, modifiers above.
enum : DWORD {
    D3DTA_SELECTMASK = 0x0f,
    D3DTA_DIFFUSE = 0x0,
    D3DTA_CURRENT = 0x1,
    D3DTA_TEXTURE = 0x2,
    D3DTA_TFACTOR = 0x3,
    D3DTA_SPECULAR = 0x4,
    D3DTA_TEMP = 0x5,
    D3DTA_COMPLEMENT = 0x10,
    D3DTA_ALPHAREPLICATE = 0x20,
};

// Texture-coordinate index: the set in the low bits, generation above.
enum : DWORD {
    D3DTSS_TCI_PASSTHRU = 0x0,
    D3DTSS_TCI_CAMERASPACENORMAL = 0x10000,
    D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000,
    D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
};

enum : DWORD {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 0x100,
};

enum : DWORD { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER };
enum : DWORD { D3DTEXF_NONE = 0, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC };
enum : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE,
    D3DBLEND_SRCCOLOR,
    D3DBLEND_INVSRCCOLOR,
    D3DBLEND_SRCALPHA,
    D3DBLEND_INVSRCALPHA,
    D3DBLEND_DESTALPHA,
    D3DBLEND_INVDESTALPHA,
    D3DBLEND_DESTCOLOR,
    D3DBLEND_INVDESTCOLOR,
    D3DBLEND_SRCALPHASAT,
};
enum : DWORD { D3DBLENDOP_ADD = 1, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX };
enum : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS,
    D3DCMP_EQUAL,
    D3DCMP_LESSEQUAL,
    D3DCMP_GREATER,
    D3DCMP_NOTEQUAL,
    D3DCMP_GREATEREQUAL,
    D3DCMP_ALWAYS,
};
enum : DWORD {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO,
    D3DSTENCILOP_REPLACE,
    D3DSTENCILOP_INCRSAT,
    D3DSTENCILOP_DECRSAT,
    D3DSTENCILOP_INVERT,
    D3DSTENCILOP_INCR,
    D3DSTENCILOP_DECR,
};
enum : DWORD { D3DCULL_NONE = 1, D3DCULL_CW, D3DCULL_CCW };
enum : DWORD {
    D3DCOLORWRITEENABLE_RED = 0x1,
    D3DCOLORWRITEENABLE_GREEN = 0x2,
    D3DCOLORWRITEENABLE_BLUE = 0x4,
    D3DCOLORWRITEENABLE_ALPHA = 0x8,
};
enum : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME, D3DFILL_SOLID };
enum : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD };
enum : DWORD { D3DFOG_NONE = 0, D3DFOG_EXP, D3DFOG_EXP2, D3DFOG_LINEAR };
enum : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE, D3DZB_USEW };
// The engine writes DIFFUSEMATERIALSOURCE 1 for the vertex colour.
enum : DWORD { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };

enum D3DTRANSFORMSTATETYPE : uint32_t {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1,
    D3DTS_TEXTURE2,
    D3DTS_TEXTURE3,
    D3DTS_TEXTURE4,
    D3DTS_TEXTURE5,
    D3DTS_TEXTURE6,
    D3DTS_TEXTURE7,
    D3DTS_WORLD = 256,
};

// Primitive types; the values are those stored in the meshes' group words.
enum D3DPRIMITIVETYPE : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};
// Vertices used by count primitives of a type.
uint32_t D3D8PrimitiveVertexCount(D3DPRIMITIVETYPE type, uint32_t count);

// Flexible vertex formats. The engine's format codes (0x1c4, 0x2c4, 0x42,
// 0x142, 0x152, 0x1d2, 0x3c03d2) are made of these bits.
enum : DWORD {
    D3DFVF_XYZ = 0x2,
    D3DFVF_XYZRHW = 0x4,
    D3DFVF_POSITION_MASK = 0xe,
    D3DFVF_NORMAL = 0x10,
    D3DFVF_PSIZE = 0x20,
    D3DFVF_DIFFUSE = 0x40,
    D3DFVF_SPECULAR = 0x80,
    D3DFVF_TEXCOUNT_MASK = 0xf00,
    D3DFVF_TEXCOUNT_SHIFT = 8,
    D3DFVF_TEX0 = 0x000,
    D3DFVF_TEX1 = 0x100,
    D3DFVF_TEX2 = 0x200,
    D3DFVF_TEX3 = 0x300,
    D3DFVF_TEX4 = 0x400,
};
// Per coordinate set k, two bits at 16 + 2k give its size: 0 two floats,
// 1 four, 2 one, 3 three.
#define D3DFVF_TEXCOORDSIZE1(k) (2u << (16 + (k) * 2))
#define D3DFVF_TEXCOORDSIZE2(k) (0u)
#define D3DFVF_TEXCOORDSIZE3(k) (3u << (16 + (k) * 2))
#define D3DFVF_TEXCOORDSIZE4(k) (1u << (16 + (k) * 2))

// Layout of a flexible vertex format: byte offsets, -1 for absent parts.
struct D3D8VertexLayout {
    uint32_t stride;
    int position;        // 3 floats, or 4 with rhw
    bool pretransformed; // XYZRHW
    int normal;
    int diffuse;
    int specular;
    uint32_t texCount;
    int tex[8];
    uint32_t texSize[8]; // floats per set
};
// False for codes with bits this stand-in does not know.
bool D3D8VertexLayoutFromFVF(DWORD fvf, D3D8VertexLayout *out);

// Vertex shader declarations: a token list, one stream, registers in stream
// order, terminated by D3DVSD_END().
enum : DWORD {
    D3DVSDT_FLOAT1 = 0,
    D3DVSDT_FLOAT2,
    D3DVSDT_FLOAT3,
    D3DVSDT_FLOAT4,
    D3DVSDT_D3DCOLOR,
    D3DVSDT_UBYTE4,
    D3DVSDT_SHORT2,
    D3DVSDT_SHORT4,
};
#define D3DVSD_STREAM(n) (0x10000000u | (n))
#define D3DVSD_REG(reg, type) (0x20000000u | ((type) << 16) | (reg))
#define D3DVSD_SKIP(dwords) (0x30000000u | (dwords))
#define D3DVSD_END() 0xffffffffu
// Bytes of one declaration data type.
uint32_t D3D8DeclTypeSize(DWORD type);
// The end token of a shader token stream; the first token is its version.
#define D3D8_SHADER_END 0x0000ffffu

// Shader instructions, this stand-in's own encoding. An instruction word
// (opcode in bits 0-7, operand count in bits 8-11; a comment carries the
// number of data words that follow in bits 16-30) is followed by its
// operands, the destination first. An operand word holds the register
// number (bits 0-7) and file (bits 8-11); a destination its write mask
// (bits 12-15), saturation (bit 16) and result scale (bits 17-18); a source
// its swizzle (bits 12-19, two bits per component naming the one read),
// negation (bit 20), modifier (bits 21-22) and, for vertex constants,
// indexing by a0.x (bit 23). Single-component operations read the w of
// their swizzled source.
enum : DWORD {
    D3DSIO_NOP = 0,
    D3DSIO_MOV,
    D3DSIO_ADD,
    D3DSIO_SUB,
    D3DSIO_MAD,
    D3DSIO_MUL,
    D3DSIO_RCP,
    D3DSIO_RSQ,
    D3DSIO_DP3,
    D3DSIO_DP4,
    D3DSIO_MIN,
    D3DSIO_MAX,
    D3DSIO_SLT,
    D3DSIO_SGE,
    D3DSIO_M4x4,
    D3DSIO_M4x3,
    D3DSIO_M3x3,
    D3DSIO_TEX,  // pixel: sample the stage of the texture register
    D3DSIO_LRP,  // pixel: s0 x s1 + (1 - s0) x s2
    D3DSIO_CND,  // pixel: s0.a > 0.5 ? s1 : s2
    D3DSIO_COMMENT,
    D3DSIO_COUNT
};
enum : DWORD {
    D3DSPR_TEMP = 0,    // r
    D3DSPR_INPUT,       // v: vertex inputs; pixel colours (v0 diffuse, v1 specular)
    D3DSPR_CONST,       // c
    D3DSPR_ADDR,        // a0 (vertex)
    D3DSPR_TEXTURE,     // t (pixel)
    D3DSPR_RASTOUT,     // vertex: 0 oPos, 1 oFog
    D3DSPR_ATTROUT,     // vertex: oD0, oD1
    D3DSPR_TEXCRDOUT,   // vertex: oT0 to oT3
};
enum : DWORD {
    D3DSPDM_SATURATE = 1u << 16,
    D3DSPDM_X2 = 1u << 17,
    D3DSPDM_X4 = 2u << 17,
    D3DSPDM_D2 = 3u << 17,
    D3DSPSM_NEG = 1u << 20,
    D3DSPSM_BIAS = 1u << 21,    // x - 0.5
    D3DSPSM_BX2 = 2u << 21,     // 2 x - 1
    D3DSPSM_COMP = 3u << 21,    // 1 - x
    D3DSPSM_ADDRESS = 1u << 23, // c[a0.x + n]
};
// Swizzle of four component indices (0 x, 1 y, 2 z, 3 w).
#define D3DSP_SWIZZLE(x, y, z, w) ((DWORD)(((x) | ((y) << 2) | ((z) << 4) | ((w) << 6)) << 12))
#define D3DSP_NOSWIZZLE D3DSP_SWIZZLE(0, 1, 2, 3)
#define D3DSP_WRITEMASK_ALL (0xfu << 12)
#define D3DSHADER_INSTRUCTION(op, operands) ((DWORD)(op) | ((DWORD)(operands) << 8))
#define D3DSHADER_COMMENT(words) (D3DSIO_COMMENT | ((DWORD)(words) << 16))
#define D3DSHADER_DST(file, reg, mask) ((DWORD)(reg) | ((DWORD)(file) << 8) | ((DWORD)(mask) << 12))
#define D3DSHADER_SRC(file, reg, swizzle) ((DWORD)(reg) | ((DWORD)(file) << 8) | (swizzle))

// ------------------------------------------------------------------ records

struct D3DCOLORVALUE {
    float r, g, b, a;
};
struct D3DVECTOR {
    float x, y, z;
};
// Sixteen floats, row-vector layout: m[3][0..2] is the translation.
struct D3DMATRIX {
    float m[4][4];
};

enum D3DLIGHTTYPE : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };

struct D3DLIGHT8 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};

struct D3DMATERIAL8 {
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    float Power;
};

struct D3DVIEWPORT8 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

struct D3DRECT {
    int32_t x1, y1, x2, y2;
};
// A rectangle, right and bottom exclusive.
struct D3D8Rect {
    int32_t left, top, right, bottom;
};
struct D3D8Point {
    int32_t x, y;
};

struct D3DLOCKED_RECT {
    int32_t Pitch;
    void *pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    UINT Width;
    UINT Height;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};

// --------------------------------------------------------------- interfaces

// Reference counted; the last Release destroys the object.
class D3D8Object {
public:
    virtual ~D3D8Object() = default;
    UINT AddRef() { return ++mRefs; }
    UINT Release();

protected:
    // Runs on the last Release while the whole object still exists, before
    // its destructors: an object lets go of what it holds here, since what it
    // holds may call back into it as it goes.
    virtual void LastRelease() {}
    UINT mRefs = 1;
};

class IDirect3DSurface8 : public D3D8Object {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC *desc) = 0;
    // rect null locks the whole surface.
    virtual HRESULT LockRect(D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class IDirect3DBaseTexture8 : public D3D8Object {
public:
    virtual D3DRESOURCETYPE GetType() = 0;
    virtual DWORD GetLevelCount() = 0;
};

class IDirect3DTexture8 : public IDirect3DBaseTexture8 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) = 0;
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8 **surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
    // rect null marks the whole texture.
    virtual HRESULT AddDirtyRect(const D3D8Rect *rect) = 0;
};

class IDirect3DCubeTexture8 : public IDirect3DBaseTexture8 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8 **surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
    virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const D3D8Rect *rect) = 0;
};

class IDirect3DVertexBuffer8 : public D3D8Object {
public:
    // size 0 locks from offset to the end.
    virtual HRESULT Lock(UINT offset, UINT size, uint8_t **data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC *desc) = 0;
};

class IDirect3DIndexBuffer8 : public D3D8Object {
public:
    virtual HRESULT Lock(UINT offset, UINT size, uint8_t **data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC *desc) = 0;
};

class IDirect3DDevice8 : public D3D8Object {
public:
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8 *caps) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE *mode) = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS *params) = 0;
    // All arguments may be null (the whole back buffer to the device window).
    virtual HRESULT Present(const D3D8Rect *source, const D3D8Rect *dest, SDL_Window *window,
                            const void *dirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8 **surface) = 0;
    virtual HRESULT GetRenderTarget(IDirect3DSurface8 **surface) = 0;

    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DTexture8 **texture) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture8 **texture) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8 **buffer) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8 **buffer) = 0;
    virtual HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8 **surface) = 0;
    // Copies rectangles between surfaces of one format; rects null copies
    // the whole source to (0, 0) or to points[0].
    virtual HRESULT CopyRects(IDirect3DSurface8 *source, const D3D8Rect *rects, UINT count,
                              IDirect3DSurface8 *dest, const D3D8Point *points) = 0;
    // System-memory texture into a default-pool texture of the same shape.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture8 *source, IDirect3DBaseTexture8 *dest) = 0;

    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                          DWORD stencil) = 0;

    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT8 *viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT8 *viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8 *material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8 *material) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8 *light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8 *light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL *enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8 *texture) = 0;
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8 **texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD *value) = 0;
    virtual HRESULT ValidateDevice(DWORD *passes) = 0;
    virtual HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY *entries) = 0;
    virtual HRESULT SetCurrentTexturePalette(UINT palette) = 0;

    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8 *buffer, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8 *buffer, UINT baseVertex) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                         UINT count) = 0;
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                           const void *indices, D3DFORMAT indexFormat, const void *vertices,
                                           UINT stride) = 0;

    // Vertex shaders: a handle is either a flexible vertex format code or a
    // handle returned by CreateVertexShader (those have bit 0 set).
    virtual HRESULT CreateVertexShader(const DWORD *declaration, const DWORD *function, DWORD *handle,
                                       DWORD usage) = 0;
    virtual HRESULT SetVertexShader(DWORD handle) = 0;
    virtual HRESULT GetVertexShader(DWORD *handle) = 0;
    virtual HRESULT DeleteVertexShader(DWORD handle) = 0;
    virtual HRESULT SetVertexShaderConstant(DWORD reg, const void *data, DWORD count) = 0;
    virtual HRESULT CreatePixelShader(const DWORD *function, DWORD *handle) = 0;
    virtual HRESULT SetPixelShader(DWORD handle) = 0;
    virtual HRESULT DeletePixelShader(DWORD handle) = 0;
    virtual HRESULT SetPixelShaderConstant(DWORD reg, const void *data, DWORD count) = 0;
};

class IDirect3D8 : public D3D8Object {
public:
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8 *identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE *out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8 *caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window *focusWindow, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device) = 0;
};

// ------------------------------------------------------------------ creation

enum D3D8Backend { D3D8_BACKEND_GL = 0, D3D8_BACKEND_RECORDING = 1 };

// Chooses what Direct3DCreate8 returns (GL unless a test chose otherwise).
void D3D8SetBackend(D3D8Backend backend);
D3D8Backend D3D8GetBackend();

// The Direct3D object of the chosen backend, or null when the SDK version
// is not 220 or the backend cannot start. The GL backend draws into the
// device window given at CreateDevice; without a window it runs headless.
IDirect3D8 *Direct3DCreate8(UINT sdkVersion);
// Each backend directly.
IDirect3D8 *D3D8CreateGL();
IDirect3D8 *D3D8CreateRecording();
