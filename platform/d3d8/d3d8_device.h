// The part of the Direct3D 8 stand-in both backends share: the Direct3D
// object over a profile, the device's state, resources kept in system memory,
// argument checks and the call log. A backend derives from D3D8Device and
// fills in the hooks. Private to platform/d3d8.
#pragma once

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8_recording.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class D3D8Device;

// One level of one face of a texture, or a stand-alone surface.
struct D3D8Level {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> bits;
    bool locked = false;
    bool lockedReadOnly = false;
};

// What resources share: the device that made them and their log name.
class D3D8Resource {
public:
    virtual ~D3D8Resource();
    D3D8Device *device = nullptr;
    std::string name;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    DWORD usage = 0;
};

// Texel storage of a 2D texture (one face) or a cube texture (six faces).
struct D3D8TexStore {
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0, levelCount = 0, faceCount = 1;
    std::vector<D3D8Level> levels;  // face * levelCount + level
    uint32_t backendName = 0;       // the GL texture, 0 none
    D3D8Level *Level(uint32_t face, uint32_t level) { return &levels[face * levelCount + level]; }
};

class D3D8Texture final : public IDirect3DTexture8, public D3D8Resource {
public:
    ~D3D8Texture() override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return store.levelCount; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8 **surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const D3D8Rect *rect) override;
    D3D8TexStore store;
};

class D3D8CubeTexture final : public IDirect3DCubeTexture8, public D3D8Resource {
public:
    ~D3D8CubeTexture() override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return store.levelCount; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8 **surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const D3D8Rect *rect) override;
    D3D8TexStore store;
};

// A surface: its own level (image surfaces), a level of a texture (which it
// keeps referenced), or the back buffer (read from the backend on lock).
class D3D8Surface final : public IDirect3DSurface8, public D3D8Resource {
public:
    ~D3D8Surface() override;
    HRESULT GetDesc(D3DSURFACE_DESC *desc) override;
    HRESULT LockRect(D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    D3D8Level own;
    D3D8Object *parent = nullptr;  // the texture, referenced
    D3D8TexStore *parentStore = nullptr;
    uint32_t face = 0, level = 0;
    bool backBuffer = false;
    D3D8Level *Target() { return parentStore ? parentStore->Level(face, level) : &own; }
};

class D3D8Buffer {
public:
    std::vector<uint8_t> bits;
    bool locked = false;
    // The bytes written since a backend keeping its own copy last took
    // them (begin == end: none); a new buffer is written whole.
    UINT dirtyBegin = 0, dirtyEnd = 0;
    uint32_t backendName = 0;  // the backend's copy, 0 none
    HRESULT LockBits(D3D8Resource *self, UINT offset, UINT size, uint8_t **data, DWORD flags);
    HRESULT UnlockBits(D3D8Resource *self);

private:
    UINT mLockBegin = 0, mLockEnd = 0;
    bool mLockReadOnly = false;
};

class D3D8VertexBuffer final : public IDirect3DVertexBuffer8, public D3D8Resource, public D3D8Buffer {
public:
    ~D3D8VertexBuffer() override;
    HRESULT Lock(UINT offset, UINT size, uint8_t **data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC *desc) override;
    DWORD fvf = 0;
};

class D3D8IndexBuffer final : public IDirect3DIndexBuffer8, public D3D8Resource, public D3D8Buffer {
public:
    ~D3D8IndexBuffer() override;
    HRESULT Lock(UINT offset, UINT size, uint8_t **data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC *desc) override;
    D3DFORMAT format = D3DFMT_INDEX16;
};

// One checked draw, handed to the backend. Vertices start at vertices (the
// first vertex the draw or its indices count from) and vertexCapacity of
// them are readable; every index has been checked against it. The buffers
// they lie in are given (null for the caller's own memory), so a backend
// may draw from copies of them kept between draws.
struct D3D8DrawCall {
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    UINT vertexCount;  // vertices drawn (non-indexed) or indices read (indexed)
    const uint8_t *vertices;
    UINT vertexCapacity;
    UINT stride;
    const void *indices;  // null when not indexed
    bool indices32;
    UINT minIndex, maxIndex;  // of the indices, or 0 and vertexCount - 1
    D3D8Resource *vertexSource;
    D3D8Buffer *vertexBuffer;
    D3D8Resource *indexSource;
    D3D8Buffer *indexBuffer;
};

struct D3D8VertexShader {
    std::vector<DWORD> declaration;
    std::vector<DWORD> function;
    DWORD usage = 0;
};

// Shared log and scripts of the recording backend (d3d8_recording.cpp).
struct D3D8Script;
D3D8Script *D3D8RecordingScript();
// Records a line in the recording log.
void D3D8RecordingAppend(const std::string &line);
// The next scripted failure of a method, D3D_OK when none.
HRESULT D3D8RecordingTakeFailure(const char *method);

class D3D8Direct3D : public IDirect3D8 {
public:
    D3D8Direct3D(bool recording);
    ~D3D8Direct3D() override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8 *identifier) override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE *out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8 *caps) override;

    void Log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Scripted failure of a method (recording backend only).
    HRESULT Injected(const char *method);
    // The profile in force: the recording script's, or the backend's own.
    virtual const D3D8Profile &Profile() = 0;
    bool recording;
    uint32_t nextId[8] = {};
};

class D3D8Device : public IDirect3DDevice8 {
public:
    D3D8Device(D3D8Direct3D *d3d, D3DDEVTYPE type, DWORD behaviour);
    ~D3D8Device() override;

    // Called by CreateDevice after construction; fails like CreateDevice.
    HRESULT Init(const D3DPRESENT_PARAMETERS &params);

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceCaps(D3DCAPS8 *caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE *mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS *params) override;
    HRESULT Present(const D3D8Rect *source, const D3D8Rect *dest, SDL_Window *window,
                    const void *dirtyRegion) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8 **surface) override;
    HRESULT GetRenderTarget(IDirect3DSurface8 **surface) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8 **texture) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8 **texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8 **buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8 **buffer) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8 **surface) override;
    HRESULT CopyRects(IDirect3DSurface8 *source, const D3D8Rect *rects, UINT count, IDirect3DSurface8 *dest,
                      const D3D8Point *points) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture8 *source, IDirect3DBaseTexture8 *dest) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8 *viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8 *viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8 *material) override;
    HRESULT GetMaterial(D3DMATERIAL8 *material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8 *light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8 *light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL *enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8 *texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8 **texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD *value) override;
    HRESULT ValidateDevice(DWORD *passes) override;
    HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY *entries) override;
    HRESULT SetCurrentTexturePalette(UINT palette) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8 *buffer, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8 *buffer, UINT baseVertex) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                 UINT count) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                   const void *indices, D3DFORMAT indexFormat, const void *vertices,
                                   UINT stride) override;
    HRESULT CreateVertexShader(const DWORD *declaration, const DWORD *function, DWORD *handle,
                               DWORD usage) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT GetVertexShader(DWORD *handle) override;
    HRESULT DeleteVertexShader(DWORD handle) override;
    HRESULT SetVertexShaderConstant(DWORD reg, const void *data, DWORD count) override;
    HRESULT CreatePixelShader(const DWORD *function, DWORD *handle) override;
    HRESULT SetPixelShader(DWORD handle) override;
    HRESULT DeletePixelShader(DWORD handle) override;
    HRESULT SetPixelShaderConstant(DWORD reg, const void *data, DWORD count) override;

    // Resource bookkeeping (called by the resources).
    void Track(D3D8Resource *resource);
    void Untrack(D3D8Resource *resource);
    void Log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool Logging() const { return d3d->recording; }
    // Scripted failure of a method (recording backend only).
    HRESULT Injected(const char *method);
    std::string NameOf(D3D8Object *object);

    // Backend hooks.
    virtual HRESULT BackendCreate(const D3DPRESENT_PARAMETERS &params) = 0;
    virtual HRESULT BackendReset(const D3DPRESENT_PARAMETERS &params) = 0;
    virtual HRESULT BackendPresent() = 0;
    virtual void BackendClear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                              DWORD stencil) = 0;
    virtual void BackendDraw(const D3D8DrawCall &call) = 0;
    virtual void BackendReadBackBuffer(D3D8Level *level) = 0;
    virtual void BackendTextureCreated(D3D8TexStore *store, D3DPOOL pool) = 0;
    virtual void BackendTextureDestroyed(D3D8TexStore *store) = 0;
    virtual void BackendTextureChanged(D3D8TexStore *store, uint32_t face, uint32_t level) = 0;
    // A buffer with a backend copy goes.
    virtual void BackendBufferDestroyed(D3D8Buffer *) {}
    virtual HRESULT BackendValidate(DWORD *passes) = 0;
    virtual HRESULT BackendCooperativeLevel() = 0;

    // State, read by the backends.
    D3D8Direct3D *d3d;
    D3DDEVTYPE devType;
    DWORD behaviour;
    D3DPRESENT_PARAMETERS present = {};
    uint32_t backWidth = 0, backHeight = 0;
    D3DFORMAT backFormat = D3DFMT_UNKNOWN;
    DWORD renderStates[D3DRS_COUNT] = {};
    DWORD stageStates[D3D8_MAX_STAGES][D3DTSS_COUNT] = {};
    IDirect3DBaseTexture8 *textures[D3D8_MAX_STAGES] = {};
    D3DMATRIX world = {}, view = {}, projection = {}, textureMatrix[D3D8_MAX_STAGES] = {};
    D3DVIEWPORT8 viewport = {};
    D3DMATERIAL8 material = {};
    std::vector<D3DLIGHT8> lights;
    std::vector<uint8_t> lightEnabled;
    IDirect3DVertexBuffer8 *streamBuffer = nullptr;
    UINT streamStride = 0;
    IDirect3DIndexBuffer8 *indexBuffer = nullptr;
    UINT baseVertex = 0;
    DWORD vertexShader = 0;
    std::map<DWORD, D3D8VertexShader> vertexShaders;
    std::map<DWORD, std::vector<DWORD>> pixelShaders;
    DWORD pixelShader = 0;
    float vertexConstants[256][4] = {};
    float pixelConstants[8][4] = {};
    std::map<UINT, std::vector<PALETTEENTRY>> palettes;
    UINT currentPalette = 0;
    bool inScene = false;

protected:
    // Bound textures and buffers are released while the backend still
    // exists: the last reference to a texture may be the binding, and its
    // destruction calls the backend.
    void LastRelease() override { ReleaseBindings(); }
    void SetDefaultStates();
    void UnbindStream();
    void UnbindIndices();
    void ReleaseBindings();
    HRESULT CheckPresentParams(const D3DPRESENT_PARAMETERS &params);
    void TakePresentParams(const D3DPRESENT_PARAMETERS &params);
    HRESULT SubmitDraw(const char *what, D3D8DrawCall &call);
    // Every live resource, to detach them when the device goes first.
    std::set<D3D8Resource *> mResources;
    DWORD mNextShader = 1;
};

// A device surface's checked lock of a level; shared by textures and
// surfaces.
HRESULT D3D8LockLevel(D3D8Level *level, D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags);
// Sizes and zeroed storage of a texture's levels; levels 0 means a full chain.
void D3D8InitTexStore(D3D8TexStore *store, D3DRESOURCETYPE type, uint32_t width, uint32_t height, uint32_t levels,
                      D3DFORMAT format);
D3D8TexStore *D3D8StoreOf(IDirect3DBaseTexture8 *texture);
// The argument checks CreateDevice makes on every backend.
HRESULT D3D8CheckCreateArgs(const D3D8Profile &profile, UINT adapter, D3DDEVTYPE type, DWORD behaviour,
                            const D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 *const *device);
// Initialises a new device of a backend and hands it out, or releases it
// and returns the failure.
HRESULT D3D8FinishCreate(D3D8Device *device, D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **out);
