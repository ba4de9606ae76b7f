/*
 * Implements the Direct3D 8 entry object, device and resources on top of system-memory copies, and
 * leaves real drawing, clearing, presenting and read-back to the device's Backend methods. A
 * typical call writes a log line, asks Injected for a scripted failure, checks its arguments and
 * then changes stored state; logging and scripted failures act only while the D3D8Direct3D object
 * is recording. Unlocking a texture level tells the backend at once, whereas buffers collect a
 * dirty byte range. The device lists live resources in mResources without owning them, but holds
 * counted references to bound textures, stream and indices. Init creates the backend before it
 * sets default states, and draws are accepted only between BeginScene and EndScene.
 */
#include "platform/d3d8/d3d8_device.h"

#include "platform/d3d8/d3d8_shader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Used for log text. A value outside the three named pools also comes back as SCRATCH, so the
// result can't be used to tell whether a pool value is valid.
const char *PoolName(D3DPOOL pool)
{
    switch (pool) {
    case D3DPOOL_DEFAULT: return "DEFAULT";
    case D3DPOOL_MANAGED: return "MANAGED";
    case D3DPOOL_SYSTEMMEM: return "SYSTEMMEM";
    default: return "SCRATCH";
    }
}

const char *PrimitiveName(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return "POINTLIST";
    case D3DPT_LINELIST: return "LINELIST";
    case D3DPT_LINESTRIP: return "LINESTRIP";
    case D3DPT_TRIANGLELIST: return "TRIANGLELIST";
    case D3DPT_TRIANGLESTRIP: return "TRIANGLESTRIP";
    case D3DPT_TRIANGLEFAN: return "TRIANGLEFAN";
    default: return "?";
    }
}

// Returns either a string literal or the caller's buffer, so the result must not outlive that
// buffer. Only the texture matrices need it: D3DTS_TEXTURE0 + 3 is written as TEXTURE3, which fits
// easily in the 16 bytes the callers pass.
const char *TransformName(D3DTRANSFORMSTATETYPE state, char *buffer, size_t size)
{
    if (state == D3DTS_WORLD) return "WORLD";
    if (state == D3DTS_VIEW) return "VIEW";
    if (state == D3DTS_PROJECTION) return "PROJECTION";
    if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) {
        snprintf(buffer, size, "TEXTURE%u", (unsigned)(state - D3DTS_TEXTURE0));
        return buffer;
    }
    return "?";
}

// Direct3D passes every render state as a DWORD, and these four carry the bit pattern of a float.
// SetRenderState uses this to choose the log format; the stored value is the same DWORD either
// way.
bool IsFloatRenderState(D3DRENDERSTATETYPE state)
{
    return state == D3DRS_FOGSTART || state == D3DRS_FOGEND || state == D3DRS_FOGDENSITY || state == D3DRS_POINTSIZE;
}

bool IsFloatStageState(D3DTEXTURESTAGESTATETYPE state)
{
    // The range test relies on the four bump matrix states being consecutive in the enum. The
    // other float states lie elsewhere and are tested one by one.
    return (state >= D3DTSS_BUMPENVMAT00 && state <= D3DTSS_BUMPENVMAT11) || state == D3DTSS_MIPMAPLODBIAS ||
           state == D3DTSS_BUMPENVLSCALE || state == D3DTSS_BUMPENVLOFFSET;
}

// Reinterprets the bits and does not convert the number: 0x3f800000 becomes 1.0f, where a cast
// would give about 1.07e9. The memcpy avoids the aliasing rules a pointer cast would break.
float AsFloat(DWORD v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// Inverse of AsFloat, used to store float defaults in the DWORD state table: 1.0f becomes
// 0x3f800000.
DWORD FloatBits(float f)
{
    DWORD v;
    memcpy(&v, &f, 4);
    return v;
}

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

// Formats into a fixed buffer, so a log line is cut after 511 characters; vsnprintf still
// terminates it. Keep long values early in the format if a reader of the log depends on them.
std::string Vformat(const char *format, va_list args)
{
    char buffer[512];
    vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// Bounds the light index in SetLight and LightEnable. Both grow a vector to index + 1, so without
// a limit one large index would ask for a huge allocation.
const uint32_t kMaxLights = 4096;
// Largest accepted width or height, inclusive, for textures, cube edges, image surfaces and the
// back buffer alike.
const uint32_t kMaxTextureEdge = 4096;

}  // namespace

// --------------------------------------------------------------- resources

D3D8Resource::~D3D8Resource()
{
    // Takes the resource out of the device's list before its memory goes, otherwise the device's
    // destructor and Reset would walk over a dangling pointer. The pointer is null for a resource
    // that outlived its device.
    if (device) device->Untrack(this);
}

// A scripted failure of a resource's method; none once the device is gone.
static HRESULT ResourceInjected(D3D8Device *device, const char *method)
{
    return device ? device->Injected(method) : D3D_OK;
}

// Lays out the levels of a texture and allocates them zero-filled. A level count of zero, or one
// above the full chain, becomes the full chain. For 8x2 the loop halves the sizes until neither
// exceeds 1 and gives four levels: 8x2, 4x1, 2x1 and 1x1.
void D3D8InitTexStore(D3D8TexStore *store, D3DRESOURCETYPE type, uint32_t width, uint32_t height, uint32_t levels,
                      D3DFORMAT format)
{
    uint32_t full = 1;
    for (uint32_t w = width, h = height; w > 1 || h > 1; w >>= 1, h >>= 1) ++full;
    if (levels == 0 || levels > full) levels = full;
    store->type = type;
    store->format = format;
    store->width = width;
    store->height = height;
    store->levelCount = levels;
    store->faceCount = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    // One flat array holds the levels of all faces, so a cube with edge 4 and a full chain has 6 *
    // 3 = 18 entries. Pointers from Level point into this array and would be invalidated by
    // another resize.
    store->levels.resize(store->faceCount * levels);
    for (uint32_t f = 0; f < store->faceCount; ++f)
        for (uint32_t l = 0; l < levels; ++l) {
            D3D8Level *lv = store->Level(f, l);
            lv->format = format;
            // A side that has shifted down to zero stays at 1. In the 8x2 case level 2 is 2x1,
            // although 2 >> 2 is 0.
            lv->width = width >> l ? width >> l : 1;
            lv->height = height >> l ? height >> l : 1;
            lv->pitch = D3D8FormatPitch(format, lv->width);
            lv->bits.assign(D3D8FormatLevelSize(format, lv->width, lv->height), 0);
        }
}

// Finds the storage behind a texture interface for either concrete class. Gives null for a null
// pointer or another implementation, which UpdateTexture turns into an invalid call.
D3D8TexStore *D3D8StoreOf(IDirect3DBaseTexture8 *texture)
{
    if (!texture) return nullptr;
    if (auto *t = dynamic_cast<D3D8Texture *>(texture)) return &t->store;
    if (auto *c = dynamic_cast<D3D8CubeTexture *>(texture)) return &c->store;
    return nullptr;
}

// Shared by textures, cube faces and surfaces. The lock flag sits in the level itself, so a
// texture level and a surface made from it exclude each other. Output is the level's own storage
// plus an offset, with no copy, and the level is left unlocked if the rectangle is refused.
HRESULT D3D8LockLevel(D3D8Level *level, D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags)
{
    if (!locked || level->locked) return D3DERR_INVALIDCALL;
    uint32_t x = 0, y = 0;
    if (rect) {
        // A rectangle must lie inside the level and cover at least one pixel; right and bottom are
        // exclusive and may equal the level's size.
        if (rect->left < 0 || rect->top < 0 || rect->right > (int32_t)level->width ||
            rect->bottom > (int32_t)level->height || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        x = (uint32_t)rect->left;
        y = (uint32_t)rect->top;
        if (D3D8FormatIsCompressed(level->format)) {
            // Compressed formats are addressed in 4x4 blocks, so the corner must be a multiple of
            // 4. With DXT1, left 8 and top 4 become block column 2 and block row 1, and the
            // pointer is one pitch plus 2 * 8 = 16 bytes into the level. Other compressed formats
            // use 16 bytes a block.
            if ((x | y) & 3) return D3DERR_INVALIDCALL;
            x /= 4;
            y /= 4;
            x *= level->format == D3DFMT_DXT1 ? 8 : 16;
        } else {
            // From here x is a byte offset and y is still a row, which is what the pointer sum
            // below expects.
            x *= D3D8FormatBytes(level->format);
        }
    }
    level->locked = true;
    // Remembered until the unlock, where a read-only lock does not report a change to the backend.
    level->lockedReadOnly = (flags & D3DLOCK_READONLY) != 0;
    locked->Pitch = (int32_t)level->pitch;
    locked->pBits = level->bits.data() + (size_t)y * level->pitch + x;
    return D3D_OK;
}

static void DescOfLevel(const D3D8Level &l, D3DRESOURCETYPE type, const D3D8Resource &r, D3DSURFACE_DESC *desc)
{
    desc->Format = l.format;
    desc->Type = type;
    desc->Usage = r.usage;
    desc->Pool = r.pool;
    // Size comes from the bytes held, so it is right only when the level's storage has been
    // allocated. D3D8Surface::GetDesc replaces it for the back buffer, whose storage is filled at
    // lock time.
    desc->Size = (UINT)l.bits.size();
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = l.width;
    desc->Height = l.height;
}

D3D8Texture::~D3D8Texture()
{
    // This body runs before the store member and the base class are destroyed, so the backend can
    // still look up its copy by the store's address and the device pointer is still set.
    if (device) device->BackendTextureDestroyed(&store);
}

HRESULT D3D8Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc)
{
    HRESULT injected = ResourceInjected(device, "GetLevelDesc");
    if (FAILED(injected)) return injected;
    if (!desc || level >= store.levelCount) return D3DERR_INVALIDCALL;
    DescOfLevel(*store.Level(0, level), D3DRTYPE_SURFACE, *this, desc);
    return D3D_OK;
}

// Creates a surface that owns no pixels but points at one face and level of its parent's store. It
// holds a reference on the parent, dropped in the surface's destructor, so the store stays alive
// as long as the surface does. Pool and usage are copied, which makes a surface of a default-pool
// texture count against Reset too.
static HRESULT MakeSubSurface(D3D8Device *device, D3D8Object *parent, D3D8Resource *parentRes,
                              D3D8TexStore *store, uint32_t face, uint32_t level, IDirect3DSurface8 **out)
{
    if (!out || !device) return D3DERR_INVALIDCALL;
    auto *s = new D3D8Surface;
    s->parent = parent;
    parent->AddRef();
    s->parentStore = store;
    s->face = face;
    s->level = level;
    s->pool = parentRes->pool;
    s->usage = parentRes->usage;
    // Track gives the surface its name, which the caller then logs.
    device->Track(s);
    *out = s;
    return D3D_OK;
}

HRESULT D3D8Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8 **surface)
{
    if (device) device->Log("GetSurfaceLevel %s %u", name.c_str(), level);
    HRESULT injected = ResourceInjected(device, "GetSurfaceLevel");
    if (FAILED(injected)) return injected;
    if (level >= store.levelCount) return D3DERR_INVALIDCALL;
    HRESULT hr = MakeSubSurface(device, this, this, &store, 0, level, surface);
    // The device pointer needs no test here, because MakeSubSurface fails without a device.
    if (SUCCEEDED(hr)) device->Log("  -> %s", static_cast<D3D8Surface *>(*surface)->name.c_str());
    return hr;
}

HRESULT D3D8Texture::LockRect(UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags)
{
    // Locking still works after the device is gone, since the pixels belong to the texture; only
    // logging and scripted failures are skipped.
    if (device) {
        device->Log("LockRect %s %u 0x%x", name.c_str(), level, flags);
        HRESULT hr = device->Injected("LockRect");
        if (FAILED(hr)) return hr;
    }
    if (level >= store.levelCount) return D3DERR_INVALIDCALL;
    return D3D8LockLevel(store.Level(0, level), locked, rect, flags);
}

HRESULT D3D8Texture::UnlockRect(UINT level)
{
    if (device) device->Log("UnlockRect %s %u", name.c_str(), level);
    HRESULT injected = ResourceInjected(device, "UnlockRect");
    if (FAILED(injected)) return injected;
    if (level >= store.levelCount || !store.Level(0, level)->locked) return D3DERR_INVALIDCALL;
    D3D8Level *l = store.Level(0, level);
    l->locked = false;
    // The level is marked unlocked before the backend is told. The report names the whole level,
    // not the locked rectangle, and is left out for a read-only lock.
    if (device && !l->lockedReadOnly) device->BackendTextureChanged(&store, 0, level);
    return D3D_OK;
}

// The rectangle is neither stored nor logged; changes reach the backend through UnlockRect, which
// reports complete levels.
HRESULT D3D8Texture::AddDirtyRect(const D3D8Rect *)
{
    if (device) device->Log("AddDirtyRect %s", name.c_str());
    HRESULT injected = ResourceInjected(device, "AddDirtyRect");
    if (FAILED(injected)) return injected;
    return D3D_OK;
}

D3D8CubeTexture::~D3D8CubeTexture()
{
    if (device) device->BackendTextureDestroyed(&store);
}

HRESULT D3D8CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc)
{
    HRESULT injected = ResourceInjected(device, "GetLevelDesc");
    if (FAILED(injected)) return injected;
    if (!desc || level >= store.levelCount) return D3DERR_INVALIDCALL;
    DescOfLevel(*store.Level(0, level), D3DRTYPE_SURFACE, *this, desc);
    return D3D_OK;
}

HRESULT D3D8CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8 **surface)
{
    if (device) device->Log("GetCubeMapSurface %s %u %u", name.c_str(), face, level);
    HRESULT injected = ResourceInjected(device, "GetCubeMapSurface");
    if (FAILED(injected)) return injected;
    // The face must be checked as well as the level, because both go into the index of the flat
    // level array.
    if (face > 5 || level >= store.levelCount) return D3DERR_INVALIDCALL;
    HRESULT hr = MakeSubSurface(device, this, this, &store, face, level, surface);
    if (SUCCEEDED(hr)) device->Log("  -> %s", static_cast<D3D8Surface *>(*surface)->name.c_str());
    return hr;
}

HRESULT D3D8CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const D3D8Rect *rect,
                                  DWORD flags)
{
    if (device) {
        device->Log("LockRect %s %u %u 0x%x", name.c_str(), face, level, flags);
        HRESULT hr = device->Injected("LockRect");
        if (FAILED(hr)) return hr;
    }
    if (face > 5 || level >= store.levelCount) return D3DERR_INVALIDCALL;
    return D3D8LockLevel(store.Level(face, level), locked, rect, flags);
}

HRESULT D3D8CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (device) device->Log("UnlockRect %s %u %u", name.c_str(), face, level);
    HRESULT injected = ResourceInjected(device, "UnlockRect");
    if (FAILED(injected)) return injected;
    // The range tests come first so that Level is called only with a valid face and level.
    // Unlocking a level that isn't locked is an error.
    if (face > 5 || level >= store.levelCount || !store.Level(face, level)->locked) return D3DERR_INVALIDCALL;
    D3D8Level *l = store.Level(face, level);
    l->locked = false;
    if (device && !l->lockedReadOnly) device->BackendTextureChanged(&store, face, level);
    return D3D_OK;
}

HRESULT D3D8CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const D3D8Rect *)
{
    if (device) device->Log("AddDirtyRect %s %u", name.c_str(), face);
    HRESULT injected = ResourceInjected(device, "AddDirtyRect");
    if (FAILED(injected)) return injected;
    return D3D_OK;
}

// Balances the AddRef in MakeSubSurface. If this was the last reference, the parent texture is
// destroyed here, and parentStore with it. Image surfaces and back buffers have no parent.
D3D8Surface::~D3D8Surface()
{
    if (parent) parent->Release();
}

HRESULT D3D8Surface::GetDesc(D3DSURFACE_DESC *desc)
{
    HRESULT injected = ResourceInjected(device, "GetDesc");
    if (FAILED(injected)) return injected;
    if (!desc) return D3DERR_INVALIDCALL;
    // The back buffer's format and size are taken from the device at the time of the call, not
    // from when the surface object was made.
    if (backBuffer && device) {
        own.format = device->backFormat;
        own.width = device->backWidth;
        own.height = device->backHeight;
    }
    D3D8Level *l = Target();
    DescOfLevel(*l, D3DRTYPE_SURFACE, *this, desc);
    // The bytes of a back buffer surface may not have been read yet, so the size is computed from
    // the format and dimensions.
    if (backBuffer) desc->Size = D3D8FormatLevelSize(l->format, l->width, l->height);
    return D3D_OK;
}

// Image surfaces and texture levels go straight to the shared lock code. The back buffer first
// needs its pixels fetched, and so can't be locked once the device is gone.
HRESULT D3D8Surface::LockRect(D3DLOCKED_RECT *locked, const D3D8Rect *rect, DWORD flags)
{
    if (device) {
        device->Log("LockRect %s 0x%x", name.c_str(), flags);
        HRESULT hr = device->Injected("LockRect");
        if (FAILED(hr)) return hr;
    }
    if (backBuffer) {
        if (!device) return D3DERR_INVALIDCALL;
        // Must come before the storage is refilled: D3D8LockLevel would also refuse a second lock,
        // but by then the assign below would have overwritten the bytes the first lock handed out.
        if (own.locked) return D3DERR_INVALIDCALL;
        // The back buffer is read at the time of the lock; writes through
        // the lock do not reach it.
        own.format = device->backFormat;
        own.width = device->backWidth;
        own.height = device->backHeight;
        own.pitch = D3D8FormatPitch(own.format, own.width);
        own.bits.assign((size_t)own.pitch * own.height, 0);
        device->BackendReadBackBuffer(&own);
    }
    return D3D8LockLevel(Target(), locked, rect, flags);
}

HRESULT D3D8Surface::UnlockRect()
{
    if (device) device->Log("UnlockRect %s", name.c_str());
    HRESULT injected = ResourceInjected(device, "UnlockRect");
    if (FAILED(injected)) return injected;
    D3D8Level *l = Target();
    if (!l->locked) return D3DERR_INVALIDCALL;
    l->locked = false;
    // Only a surface made from a texture has a parent store. The backend is told about the
    // parent's face and level, just as if the texture itself had been unlocked.
    if (device && parentStore && !l->lockedReadOnly) device->BackendTextureChanged(parentStore, face, level);
    return D3D_OK;
}

// Common lock for vertex and index buffers. The owning resource is passed in as self because the
// device pointer and name used for logging live there. One lock at a time is allowed, and its
// range is kept for UnlockBits.
HRESULT D3D8Buffer::LockBits(D3D8Resource *self, UINT offset, UINT size, uint8_t **data, DWORD flags)
{
    if (self->device) {
        self->device->Log("Lock %s %u %u 0x%x", self->name.c_str(), offset, size, flags);
        HRESULT hr = self->device->Injected("Lock");
        if (FAILED(hr)) return hr;
    }
    // The size is compared with what remains after the offset, not with offset + size, as that sum
    // could wrap. With 100 bytes and offset 90, a size of 10 passes and 11 is refused. The offset
    // test must come first or the subtraction would wrap.
    if (!data || locked || offset > bits.size() || size > bits.size() - offset) return D3DERR_INVALIDCALL;
    // NOOVERWRITE and DISCARD only promise things about the GPU's copy; the
    // data live here in system memory either way.
    locked = true;
    *data = bits.data() + offset;
    mLockBegin = offset;
    // A size of zero means up to the end of the buffer: with 100 bytes and offset 40 the range is
    // 40 to 100. The end is exclusive.
    mLockEnd = size ? offset + size : (UINT)bits.size();
    mLockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    return D3D_OK;
}

// Ends the lock and adds its range to the dirty range. The backend isn't called here, in contrast
// to textures.
HRESULT D3D8Buffer::UnlockBits(D3D8Resource *self)
{
    if (self->device) self->device->Log("Unlock %s", self->name.c_str());
    HRESULT injected = ResourceInjected(self->device, "Unlock");
    if (FAILED(injected)) return injected;
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (!mLockReadOnly && mLockBegin < mLockEnd) {
        // Equal ends mean that nothing is dirty, so the lock's range is taken as it is. Otherwise
        // the two are joined into one span that also covers any gap: 0 to 16 joined with 64 to 80
        // gives 0 to 80.
        if (dirtyBegin == dirtyEnd) {
            dirtyBegin = mLockBegin;
            dirtyEnd = mLockEnd;
        } else {
            dirtyBegin = mLockBegin < dirtyBegin ? mLockBegin : dirtyBegin;
            dirtyEnd = mLockEnd > dirtyEnd ? mLockEnd : dirtyEnd;
        }
    }
    return D3D_OK;
}

D3D8VertexBuffer::~D3D8VertexBuffer()
{
    // Lets the backend drop what it holds for this buffer while the object is still whole. A
    // buffer that outlived its device has a null pointer and skips this.
    if (device) device->BackendBufferDestroyed(this);
}
HRESULT D3D8VertexBuffer::Lock(UINT offset, UINT size, uint8_t **data, DWORD flags)
{
    return LockBits(this, offset, size, data, flags);
}
HRESULT D3D8VertexBuffer::Unlock() { return UnlockBits(this); }
HRESULT D3D8VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC *desc)
{
    HRESULT injected = ResourceInjected(device, "GetDesc");
    if (FAILED(injected)) return injected;
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, (UINT)bits.size(), fvf};
    return D3D_OK;
}

D3D8IndexBuffer::~D3D8IndexBuffer()
{
    if (device) device->BackendBufferDestroyed(this);
}
HRESULT D3D8IndexBuffer::Lock(UINT offset, UINT size, uint8_t **data, DWORD flags)
{
    return LockBits(this, offset, size, data, flags);
}
HRESULT D3D8IndexBuffer::Unlock() { return UnlockBits(this); }
HRESULT D3D8IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC *desc)
{
    HRESULT injected = ResourceInjected(device, "GetDesc");
    if (FAILED(injected)) return injected;
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format, D3DRTYPE_INDEXBUFFER, usage, pool, (UINT)bits.size()};
    return D3D_OK;
}

// ---------------------------------------------------------- Direct3D object

D3D8Direct3D::D3D8Direct3D(bool isRecording) : recording(isRecording) {}
D3D8Direct3D::~D3D8Direct3D() = default;

// Callers test the result with FAILED and return it unchanged, before any output is written. When
// not recording, the answer is D3D_OK and no script is consulted.
HRESULT D3D8Direct3D::Injected(const char *method)
{
    return recording ? D3D8RecordingTakeFailure(method) : D3D_OK;
}

// Returns before formatting when not recording, but the arguments have already been evaluated by
// the caller. Costly ones should be built behind a recording check, as SetTransform does.
void D3D8Direct3D::Log(const char *format, ...)
{
    if (!recording) return;
    va_list args;
    va_start(args, format);
    D3D8RecordingAppend(Vformat(format, args));
    va_end(args);
}

// With one adapter reported, the other methods accept adapter 0 and treat a different number as an
// error, or as having no modes.
UINT D3D8Direct3D::GetAdapterCount()
{
    Log("GetAdapterCount");
    return 1;
}

HRESULT D3D8Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8 *identifier)
{
    Log("GetAdapterIdentifier %u 0x%x", adapter, flags);
    HRESULT injected = Injected("GetAdapterIdentifier");
    if (FAILED(injected)) return injected;
    if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
    *identifier = Profile().identifier;
    return D3D_OK;
}

UINT D3D8Direct3D::GetAdapterModeCount(UINT adapter)
{
    Log("GetAdapterModeCount %u", adapter);
    return adapter == 0 ? (UINT)Profile().modes.size() : 0;
}

HRESULT D3D8Direct3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE *out)
{
    Log("EnumAdapterModes %u %u", adapter, mode);
    HRESULT injected = Injected("EnumAdapterModes");
    if (FAILED(injected)) return injected;
    const D3D8Profile &p = Profile();
    if (adapter != 0 || !out || mode >= p.modes.size()) return D3DERR_INVALIDCALL;
    *out = p.modes[mode];
    return D3D_OK;
}

HRESULT D3D8Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode)
{
    Log("GetAdapterDisplayMode %u", adapter);
    HRESULT hr = Injected("GetAdapterDisplayMode");
    if (FAILED(hr)) return hr;
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = Profile().desktop;
    return D3D_OK;
}

// Also guards the index into hasDevice and caps, which are looked up by device type from 1 to 3.
// Callers must run this before they read p.caps[type].
static bool HasDevice(const D3D8Profile &p, UINT adapter, D3DDEVTYPE type)
{
    return adapter == 0 && type >= 1 && type <= 3 && p.hasDevice[type];
}

HRESULT D3D8Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                      D3DFORMAT backBufferFormat, BOOL windowed)
{
    Log("CheckDeviceType %u %u %s %s %d", adapter, type, D3D8FormatName(displayFormat),
        D3D8FormatName(backBufferFormat), windowed);
    HRESULT injected = Injected("CheckDeviceType");
    if (FAILED(injected)) return injected;
    const D3D8Profile &p = Profile();
    // The range tests on the formats come before D3D8_FORMAT_BIT turns them into a position in a
    // 64-bit set.
    if (!HasDevice(p, adapter, type) || displayFormat >= D3DFMT_COUNT || backBufferFormat >= D3DFMT_COUNT)
        return D3DERR_NOTAVAILABLE;
    // Both formats are looked up in the same set of display formats. The windowed flag is logged
    // and has no effect on the answer.
    if (!(p.displayFormats & D3D8_FORMAT_BIT(displayFormat)) || !(p.displayFormats & D3D8_FORMAT_BIT(backBufferFormat)))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT D3D8Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                        D3DRESOURCETYPE resourceType, D3DFORMAT format)
{
    Log("CheckDeviceFormat %u %u %s 0x%x %u %s", adapter, type, D3D8FormatName(adapterFormat), usage,
        resourceType, D3D8FormatName(format));
    HRESULT injected = Injected("CheckDeviceFormat");
    if (FAILED(injected)) return injected;
    const D3D8Profile &p = Profile();
    if (!HasDevice(p, adapter, type) || format >= D3DFMT_COUNT || adapterFormat >= D3DFMT_COUNT ||
        !(p.displayFormats & D3D8_FORMAT_BIT(adapterFormat)))
        return D3DERR_NOTAVAILABLE;
    uint64_t set;
    // Usage decides before resource type, and depth before render target: a texture asked for with
    // D3DUSAGE_RENDERTARGET is looked up among the render target formats, not the texture formats.
    // Resource types without a set get an empty one and so are reported as not available.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        set = p.depthFormats;
    else if (usage & D3DUSAGE_RENDERTARGET)
        set = p.renderTargetFormats;
    else if (resourceType == D3DRTYPE_CUBETEXTURE)
        set = p.cubeFormats;
    else if (resourceType == D3DRTYPE_TEXTURE)
        set = p.textureFormats;
    else if (resourceType == D3DRTYPE_SURFACE)
        set = p.textureFormats | p.depthFormats | p.renderTargetFormats;
    else
        set = 0;
    return (set & D3D8_FORMAT_BIT(format)) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT D3D8Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                             D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat)
{
    Log("CheckDepthStencilMatch %u %u %s %s %s", adapter, type, D3D8FormatName(adapterFormat),
        D3D8FormatName(renderTargetFormat), D3D8FormatName(depthFormat));
    HRESULT injected = Injected("CheckDepthStencilMatch");
    if (FAILED(injected)) return injected;
    const D3D8Profile &p = Profile();
    if (!HasDevice(p, adapter, type) || depthFormat >= D3DFMT_COUNT || renderTargetFormat >= D3DFMT_COUNT)
        return D3DERR_NOTAVAILABLE;
    // A render target may be either a display format or an offscreen target format. A depth format
    // the profile lists matches any such target, since no pairs are stored; the adapter format is
    // only logged.
    bool rt = (p.displayFormats | p.renderTargetFormats) & D3D8_FORMAT_BIT(renderTargetFormat);
    return rt && (p.depthFormats & D3D8_FORMAT_BIT(depthFormat)) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT D3D8Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8 *caps)
{
    Log("GetDeviceCaps %u %u", adapter, type);
    HRESULT injected = Injected("GetDeviceCaps");
    if (FAILED(injected)) return injected;
    const D3D8Profile &p = Profile();
    // A null output is an invalid call even for a device type that isn't there, because this test
    // comes first.
    if (!caps) return D3DERR_INVALIDCALL;
    if (!HasDevice(p, adapter, type)) return D3DERR_NOTAVAILABLE;
    *caps = p.caps[type];
    return D3D_OK;
}

// ------------------------------------------------------------------ device

HRESULT D3D8FinishCreate(D3D8Device *d, D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device)
{
    // Last step of creating a device. If Init fails, the reference held on the new object is
    // released here and the caller's device pointer is left unwritten. On success the actual back
    // buffer size is written back, which matters when the caller passed zero.
    HRESULT hr = d->Init(*params);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    params->BackBufferWidth = d->backWidth;
    params->BackBufferHeight = d->backHeight;
    *device = d;
    return D3D_OK;
}

// Checks what can be judged before a device object exists; the present parameters themselves are
// checked later by Init. Tests for a valid type come before caps is indexed with it.
HRESULT D3D8CheckCreateArgs(const D3D8Profile &p, UINT adapter, D3DDEVTYPE type, DWORD behaviour,
                            const D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 *const *device)
{
    if (!params || !device || adapter != 0 || type < 1 || type > 3 || !p.hasDevice[type]) return D3DERR_INVALIDCALL;
    DWORD vp = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                            D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one of the three processing flags must be set. Software and hardware together give a
    // combined value that equals none of them and is refused.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // Hardware and mixed processing need transform and lighting on the device.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(p.caps[type].DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

D3D8Device::D3D8Device(D3D8Direct3D *owner, D3DDEVTYPE type, DWORD flags)
    : d3d(owner), devType(type), behaviour(flags)
{
    // Log, Injected and the profile lookups go through d3d without a null check, so the device
    // keeps it alive for its whole life.
    d3d->AddRef();
}

D3D8Device::~D3D8Device()
{
    // The bindings went in LastRelease; resources the caller still holds
    // outlive the device and no longer call it.
    for (D3D8Resource *r : mResources) r->device = nullptr;
    mResources.clear();
    // Released last, as this may destroy the object that the rest of the device relies on.
    d3d->Release();
}

// Shares the recording with D3D8Direct3D::Log, so calls on the object and its devices appear in
// one sequence.
void D3D8Device::Log(const char *format, ...)
{
    if (!d3d->recording) return;
    va_list args;
    va_start(args, format);
    D3D8RecordingAppend(Vformat(format, args));
    va_end(args);
}

HRESULT D3D8Device::Injected(const char *method)
{
    return d3d->recording ? D3D8RecordingTakeFailure(method) : D3D_OK;
}

// Registers a resource with the device and names it for the log. The device stores a plain pointer
// without a reference; the resource's destructor removes it through Untrack.
void D3D8Device::Track(D3D8Resource *resource)
{
    resource->device = this;
    // A name set beforehand is kept and uses up no number, as with the back buffer's surfaces,
    // which are all called back.
    if (resource->name.empty()) {
        static const char *const kKinds[] = {"tex", "cube", "vb", "ib", "surf"};
        int kind = dynamic_cast<D3D8Texture *>(resource)        ? 0
                   : dynamic_cast<D3D8CubeTexture *>(resource)  ? 1
                   : dynamic_cast<D3D8VertexBuffer *>(resource) ? 2
                   : dynamic_cast<D3D8IndexBuffer *>(resource)  ? 3
                                                                : 4;
        // The counter belongs to the D3D8Direct3D object and there is one per kind, so numbers run
        // on across devices made from it. A texture created when its counter stands at 4 is named
        // tex5.
        resource->name = std::string(kKinds[kind]) + std::to_string(++d3d->nextId[kind]);
    }
    mResources.insert(resource);
}

void D3D8Device::Untrack(D3D8Resource *resource) { mResources.erase(resource); }

// Meant for log arguments that the caller may have passed as null. It can run before the arguments
// are checked, since an object that isn't one of these resources gives a question mark.
std::string D3D8Device::NameOf(D3D8Object *object)
{
    if (!object) return "null";
    if (auto *r = dynamic_cast<D3D8Resource *>(object)) return r->name;
    return "?";
}

// Puts all stored state at its Direct3D defaults after creation or a reset. It reads present,
// behaviour and the back buffer size, so it has to follow TakePresentParams and the backend call.
// Bindings are not released here, which is why Reset calls ReleaseBindings first. Created shaders,
// shader constants and palettes aren't touched.
void D3D8Device::SetDefaultStates()
{
    DWORD *rs = renderStates;
    memset(renderStates, 0, sizeof renderStates);
    // Depth testing starts switched on only when the device was asked to make its own depth
    // buffer.
    rs[D3DRS_ZENABLE] = present.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float states share the DWORD table, so the default must be stored as bits. A plain 1 would
    // be read back as a tiny denormal number.
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xffffffffu;
    rs[D3DRS_TEXTUREFACTOR] = 0xffffffffu;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xf;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    // Under mixed processing this starts as FALSE, because the flag tested is the one for pure
    // software processing.
    rs[D3DRS_SOFTWAREVERTEXPROCESSING] = (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    for (uint32_t s = 0; s < D3D8_MAX_STAGES; ++s) {
        DWORD *ts = stageStates[s];
        memset(stageStates[s], 0, sizeof stageStates[s]);
        // Stage 0 starts by modulating texture with current colour, and the later stages are
        // disabled, so a freshly reset device uses a single texture stage.
        ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Stage n reads texture coordinate set n unless told otherwise.
        ts[D3DTSS_TEXCOORDINDEX] = s;
        ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = ts[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
        ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        textureMatrix[s] = Identity();
    }
    world = view = projection = Identity();
    // Covers the whole back buffer with the full depth range, using the size left by the backend
    // call.
    viewport = {0, 0, backWidth, backHeight, 0.0f, 1.0f};
    material = {};
    lights.clear();
    lightEnabled.clear();
    vertexShader = 0;
    pixelShader = 0;
    currentPalette = 0;
}

// The stride is cleared with the buffer. DrawPrimitive and DrawIndexedPrimitive then refuse to run
// until SetStreamSource is called again.
void D3D8Device::UnbindStream()
{
    if (streamBuffer) streamBuffer->Release();
    streamBuffer = nullptr;
    streamStride = 0;
}

// The base vertex was given together with the buffer in SetIndices, so it goes back to zero along
// with it.
void D3D8Device::UnbindIndices()
{
    if (indexBuffer) indexBuffer->Release();
    indexBuffer = nullptr;
    baseVertex = 0;
}

// Drops each reference the device holds on bound resources. A resource with no other owner is
// destroyed here and removes itself from mResources, so this must not be called while that list is
// being walked.
void D3D8Device::ReleaseBindings()
{
    for (auto &t : textures)
        if (t) {
            t->Release();
            t = nullptr;
        }
    UnbindStream();
    UnbindIndices();
}

// Run before any state changes, by both Init and Reset, so refused parameters leave the present
// state as it was. A size of zero and an unknown back buffer format are accepted and settled
// later.
HRESULT D3D8Device::CheckPresentParams(const D3DPRESENT_PARAMETERS &params)
{
    if (params.BackBufferWidth > kMaxTextureEdge || params.BackBufferHeight > kMaxTextureEdge)
        return D3DERR_INVALIDCALL;
    D3DFORMAT f = params.BackBufferFormat;
    if (f != D3DFMT_UNKNOWN && f != D3DFMT_A8R8G8B8 && f != D3DFMT_X8R8G8B8 && f != D3DFMT_R5G6B5 &&
        f != D3DFMT_X1R5G5B5 && f != D3DFMT_A1R5G5B5)
        return D3DERR_INVALIDCALL;
    if (params.EnableAutoDepthStencil && !D3D8FormatIsDepth(params.AutoDepthStencilFormat))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// Stores the parameters with their open choices filled in: an unknown format becomes the
// desktop's, and a back buffer count of zero becomes one. Width and height are not settled here.
void D3D8Device::TakePresentParams(const D3DPRESENT_PARAMETERS &params)
{
    present = params;
    backFormat = params.BackBufferFormat == D3DFMT_UNKNOWN ? d3d->Profile().desktop.Format : params.BackBufferFormat;
    present.BackBufferFormat = backFormat;
    if (present.BackBufferCount == 0) present.BackBufferCount = 1;
}

HRESULT D3D8Device::Init(const D3DPRESENT_PARAMETERS &params)
{
    HRESULT hr = CheckPresentParams(params);
    if (FAILED(hr)) return hr;
    TakePresentParams(params);
    // The backend gets the completed copy in present, not the caller's structure, so the format it
    // sees is a real one.
    hr = BackendCreate(present);
    if (FAILED(hr)) return hr;
    SetDefaultStates();
    return D3D_OK;
}

HRESULT D3D8Device::TestCooperativeLevel()
{
    Log("TestCooperativeLevel");
    HRESULT injected = Injected("TestCooperativeLevel");
    if (FAILED(injected)) return injected;
    return BackendCooperativeLevel();
}

HRESULT D3D8Device::GetDeviceCaps(D3DCAPS8 *caps)
{
    Log("GetDeviceCaps");
    HRESULT injected = Injected("GetDeviceCaps");
    if (FAILED(injected)) return injected;
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = d3d->Profile().caps[devType];
    return D3D_OK;
}

HRESULT D3D8Device::GetDisplayMode(D3DDISPLAYMODE *mode)
{
    Log("GetDisplayMode");
    HRESULT injected = Injected("GetDisplayMode");
    if (FAILED(injected)) return injected;
    if (!mode) return D3DERR_INVALIDCALL;
    // In a window the desktop's mode applies, whatever the back buffer looks like. In full screen
    // the mode is put together from the back buffer size, its format and the requested refresh
    // rate.
    if (present.Windowed)
        *mode = d3d->Profile().desktop;
    else
        *mode = {backWidth, backHeight, present.FullScreen_RefreshRateInHz, backFormat};
    return D3D_OK;
}

// Refuses first and changes later: the cooperative level, the parameters and the surviving
// resources are all checked before bindings are dropped. After that the order is the one Init
// uses, parameters, backend, default states.
HRESULT D3D8Device::Reset(D3DPRESENT_PARAMETERS *params)
{
    // Has to come before the log line, which reads the structure. A null call is therefore neither
    // logged nor given a scripted failure.
    if (!params) return D3DERR_INVALIDCALL;
    Log("Reset %ux%u %s windowed %d depth %s", params->BackBufferWidth, params->BackBufferHeight,
        D3D8FormatName(params->BackBufferFormat), params->Windowed,
        params->EnableAutoDepthStencil ? D3D8FormatName(params->AutoDepthStencilFormat) : "none");
    HRESULT hr = Injected("Reset");
    if (FAILED(hr)) return hr;
    hr = BackendCooperativeLevel();
    // Only a device that is still lost is turned away. D3DERR_DEVICENOTRESET passes, because that
    // is the state a reset is there to end.
    if (hr == D3DERR_DEVICELOST) return hr;
    hr = CheckPresentParams(*params);
    if (FAILED(hr)) return hr;
    // As on the real interface, every default-pool object must be gone
    // before a reset: they belong to the old back buffer's memory.
    for (D3D8Resource *r : mResources)
        if (r->pool == D3DPOOL_DEFAULT) {
            Log("  Reset refused: %s still exists", r->name.c_str());
            return D3DERR_INVALIDCALL;
        }
    // This comes after the check above, so a default-pool texture that is still bound counts as
    // existing even if the caller has released it. The same goes for a back buffer surface the
    // caller still holds.
    ReleaseBindings();
    TakePresentParams(*params);
    hr = BackendReset(present);
    if (FAILED(hr)) return hr;
    SetDefaultStates();
    params->BackBufferWidth = backWidth;
    params->BackBufferHeight = backHeight;
    // A scene left open before the reset is dropped, so the caller starts again with BeginScene.
    inScene = false;
    return D3D_OK;
}

// Rectangles, window and region are accepted but not used; the whole back buffer is presented.
HRESULT D3D8Device::Present(const D3D8Rect *, const D3D8Rect *, SDL_Window *, const void *)
{
    Log("Present");
    HRESULT hr = Injected("Present");
    if (FAILED(hr)) return hr;
    hr = BackendCooperativeLevel();
    // A device waiting for a reset is also reported as lost here. The caller learns which of the
    // two it is from TestCooperativeLevel.
    if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET) return D3DERR_DEVICELOST;
    if (inScene) return D3DERR_INVALIDCALL;
    return BackendPresent();
}

// Makes a new surface object on each call, so two calls give different pointers to the same back
// buffer. The index is checked against the count and otherwise only logged. The caller must
// release the surface before Reset, as it is in the default pool.
HRESULT D3D8Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8 **surface)
{
    Log("GetBackBuffer %u", index);
    HRESULT injected = Injected("GetBackBuffer");
    if (FAILED(injected)) return injected;
    if (!surface || index >= present.BackBufferCount) return D3DERR_INVALIDCALL;
    auto *s = new D3D8Surface;
    s->backBuffer = true;
    s->pool = D3DPOOL_DEFAULT;
    s->usage = D3DUSAGE_RENDERTARGET;
    s->name = "back";
    // Only format and size are set. Pitch and bytes are filled in by LockRect when the pixels are
    // really needed.
    s->own.format = backFormat;
    s->own.width = backWidth;
    s->own.height = backHeight;
    Track(s);
    *surface = s;
    return D3D_OK;
}

HRESULT D3D8Device::GetRenderTarget(IDirect3DSurface8 **surface)
{
    Log("GetRenderTarget");
    HRESULT injected = Injected("GetRenderTarget");
    if (FAILED(injected)) return injected;
    // Goes through the public method, so a recording shows both calls, and a failure scripted for
    // GetBackBuffer applies here as well.
    return GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, surface);
}

// Checks the request, allocates zeroed levels in system memory and then tells the backend. The
// order matters: the store must be laid out before the backend sees it, and Track must run before
// the name is logged.
HRESULT D3D8Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DTexture8 **texture)
{
    Log("CreateTexture %u %u %u 0x%x %s %s", width, height, levels, usage, D3D8FormatName(format), PoolName(pool));
    HRESULT hr = Injected("CreateTexture");
    if (FAILED(hr)) return hr;
    if (!texture || width == 0 || height == 0 || width > kMaxTextureEdge || height > kMaxTextureEdge ||
        format >= D3DFMT_COUNT || D3D8FormatIsDepth(format) || format == D3DFMT_UNKNOWN ||
        format >= D3DFMT_INDEX16)
        return D3DERR_INVALIDCALL;
    // The size test allows small textures that fit in one block. 4x2 passes, since neither side is
    // above 4; 8x2 is refused, since 8 | 2 has a low bit set and the width is above 4.
    if (D3D8FormatIsCompressed(format) && ((width | height) & 3) && (width > 4 || height > 4)) {
        // Block formats need whole blocks on every level larger than a block.
        return D3DERR_INVALIDCALL;
    }
    // System-memory textures may use formats the device can't sample. They can't be bound, as
    // SetTexture refuses that pool, and serve as sources for UpdateTexture.
    if (pool != D3DPOOL_SYSTEMMEM && !(d3d->Profile().textureFormats & D3D8_FORMAT_BIT(format)))
        return D3DERR_INVALIDCALL;
    auto *t = new D3D8Texture;
    t->pool = pool;
    t->usage = usage;
    D3D8InitTexStore(&t->store, D3DRTYPE_TEXTURE, width, height, levels, format);
    Track(t);
    BackendTextureCreated(&t->store, pool);
    Log("  -> %s", t->name.c_str());
    *texture = t;
    return D3D_OK;
}

HRESULT D3D8Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture8 **texture)
{
    Log("CreateCubeTexture %u %u 0x%x %s %s", edge, levels, usage, D3D8FormatName(format), PoolName(pool));
    HRESULT hr = Injected("CreateCubeTexture");
    if (FAILED(hr)) return hr;
    // Relies on the order of the format enum: D3DFMT_D32 and the values after it are refused in
    // one comparison.
    if (!texture || edge == 0 || edge > kMaxTextureEdge || format == D3DFMT_UNKNOWN || format >= D3DFMT_D32)
        return D3DERR_INVALIDCALL;
    const D3D8Profile &p = d3d->Profile();
    // A device without cube maps answers with D3DERR_NOTAVAILABLE, while a format it doesn't
    // support for cubes is an invalid call. Callers can tell the two apart.
    if (!(p.caps[devType].TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_NOTAVAILABLE;
    if (pool != D3DPOOL_SYSTEMMEM && !(p.cubeFormats & D3D8_FORMAT_BIT(format))) return D3DERR_INVALIDCALL;
    auto *t = new D3D8CubeTexture;
    t->pool = pool;
    t->usage = usage;
    D3D8InitTexStore(&t->store, D3DRTYPE_CUBETEXTURE, edge, edge, levels, format);
    Track(t);
    BackendTextureCreated(&t->store, pool);
    Log("  -> %s", t->name.c_str());
    *texture = t;
    return D3D_OK;
}

HRESULT D3D8Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8 **buffer)
{
    Log("CreateVertexBuffer %u 0x%x 0x%x %s", length, usage, fvf, PoolName(pool));
    HRESULT hr = Injected("CreateVertexBuffer");
    if (FAILED(hr)) return hr;
    D3D8VertexLayout layout;
    // The limit is 64 MiB, inclusive. A vertex format of zero is accepted unchecked, for buffers
    // whose layout comes from a shader declaration; any other value must describe a layout.
    if (!buffer || length == 0 || length > (64u << 20) || (fvf && !D3D8VertexLayoutFromFVF(fvf, &layout)))
        return D3DERR_INVALIDCALL;
    auto *b = new D3D8VertexBuffer;
    b->pool = pool;
    b->usage = usage;
    b->fvf = fvf;
    b->bits.assign(length, 0);
    // Extends the dirty range over the whole zeroed buffer, so that its first contents count as
    // changed even if the buffer is never locked.
    b->dirtyEnd = length;
    Track(b);
    Log("  -> %s", b->name.c_str());
    *buffer = b;
    return D3D_OK;
}

HRESULT D3D8Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8 **buffer)
{
    Log("CreateIndexBuffer %u 0x%x %s %s", length, usage, D3D8FormatName(format), PoolName(pool));
    HRESULT hr = Injected("CreateIndexBuffer");
    if (FAILED(hr)) return hr;
    // Index buffers take just the two index formats. DrawIndexedPrimitive depends on that, since
    // it treats anything but D3DFMT_INDEX32 as two bytes an index.
    if (!buffer || length == 0 || length > (64u << 20) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    auto *b = new D3D8IndexBuffer;
    b->pool = pool;
    b->usage = usage;
    b->format = format;
    b->bits.assign(length, 0);
    b->dirtyEnd = length;
    Track(b);
    Log("  -> %s", b->name.c_str());
    *buffer = b;
    return D3D_OK;
}

// A plain block of pixels in system memory. It has no parent store, so locking it or copying into
// it is never reported to the backend, and it doesn't stand in the way of Reset.
HRESULT D3D8Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8 **surface)
{
    Log("CreateImageSurface %u %u %s", width, height, D3D8FormatName(format));
    HRESULT hr = Injected("CreateImageSurface");
    if (FAILED(hr)) return hr;
    if (!surface || width == 0 || height == 0 || width > kMaxTextureEdge || height > kMaxTextureEdge ||
        format == D3DFMT_UNKNOWN || format >= D3DFMT_INDEX16)
        return D3DERR_INVALIDCALL;
    auto *s = new D3D8Surface;
    s->pool = D3DPOOL_SYSTEMMEM;
    s->own.format = format;
    s->own.width = width;
    s->own.height = height;
    s->own.pitch = D3D8FormatPitch(format, width);
    s->own.bits.assign(D3D8FormatLevelSize(format, width, height), 0);
    Track(s);
    Log("  -> %s", s->name.c_str());
    *surface = s;
    return D3D_OK;
}

// Copies pixels between two surfaces of the same format without scaling or conversion. No
// rectangles means the whole source; no points means each rectangle keeps its position. The back
// buffer can be a source but not a destination.
HRESULT D3D8Device::CopyRects(IDirect3DSurface8 *source, const D3D8Rect *rects, UINT count, IDirect3DSurface8 *dest,
                              const D3D8Point *points)
{
    Log("CopyRects %s %u %s", NameOf(source).c_str(), rects ? count : 0, NameOf(dest).c_str());
    HRESULT hr = Injected("CopyRects");
    if (FAILED(hr)) return hr;
    auto *src = dynamic_cast<D3D8Surface *>(source);
    auto *dst = dynamic_cast<D3D8Surface *>(dest);
    if (!src || !dst || src == dst || dst->backBuffer) return D3DERR_INVALIDCALL;
    D3D8Level *from;
    D3D8Level back;
    if (src->backBuffer) {
        // The back buffer has no bytes of its own here, so it is read into a local level that
        // lives until the end of this call.
        back.format = backFormat;
        back.width = backWidth;
        back.height = backHeight;
        back.pitch = D3D8FormatPitch(backFormat, backWidth);
        back.bits.assign((size_t)back.pitch * backHeight, 0);
        BackendReadBackBuffer(&back);
        from = &back;
    } else {
        from = src->Target();
    }
    D3D8Level *to = dst->Target();
    // Compressed formats are refused because the copy below counts in whole pixels. A locked level
    // on either side is refused, as its bytes are in the caller's hands.
    if (from->format != to->format || D3D8FormatIsCompressed(from->format) || from->locked || to->locked)
        return D3DERR_INVALIDCALL;
    D3D8Rect whole = {0, 0, (int32_t)from->width, (int32_t)from->height};
    const D3D8Rect *list = rects ? rects : &whole;
    // Without a list there is exactly one rectangle, whatever count says.
    UINT n = rects ? count : 1;
    uint32_t bpp = D3D8FormatBytes(from->format);
    for (UINT i = 0; i < n; ++i) {
        const D3D8Rect &r = list[i];
        D3D8Point at = points ? points[i] : D3D8Point{r.left, r.top};
        if (!rects && points) at = points[0];
        int32_t w = r.right - r.left, h = r.bottom - r.top;
        // Checks the rectangle against the source and its target position against the destination.
        // A 16-wide rectangle placed at x 50 needs a destination at least 66 wide.
        if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > (int32_t)from->width ||
            r.bottom > (int32_t)from->height || at.x < 0 || at.y < 0 || at.x + w > (int32_t)to->width ||
            at.y + h > (int32_t)to->height)
            return D3DERR_INVALIDCALL;
        // Goes row by row because the two pitches can differ. At 4 bytes a pixel, a rectangle
        // starting at x 2 begins 8 bytes into its row.
        for (int32_t y = 0; y < h; ++y)
            memcpy(to->bits.data() + (size_t)(at.y + y) * to->pitch + (size_t)at.x * bpp,
                   from->bits.data() + (size_t)(r.top + y) * from->pitch + (size_t)r.left * bpp, (size_t)w * bpp);
    }
    // One report after the last rectangle is enough, as the backend is told about a complete
    // level. An image surface has no parent store and needs none.
    if (dst->parentStore) BackendTextureChanged(dst->parentStore, dst->face, dst->level);
    return D3D_OK;
}

// Moves a system-memory texture into a default-pool one of the same type and format, level by
// level and face by face. Other pool combinations are refused.
HRESULT D3D8Device::UpdateTexture(IDirect3DBaseTexture8 *source, IDirect3DBaseTexture8 *dest)
{
    Log("UpdateTexture %s %s", NameOf(source).c_str(), NameOf(dest).c_str());
    HRESULT hr = Injected("UpdateTexture");
    if (FAILED(hr)) return hr;
    D3D8TexStore *from = D3D8StoreOf(source), *to = D3D8StoreOf(dest);
    auto *srcRes = dynamic_cast<D3D8Resource *>(source);
    auto *dstRes = dynamic_cast<D3D8Resource *>(dest);
    if (!from || !to || !srcRes || !dstRes || srcRes->pool != D3DPOOL_SYSTEMMEM || dstRes->pool != D3DPOOL_DEFAULT ||
        from->type != to->type || from->format != to->format || from->levelCount < to->levelCount)
        return D3DERR_INVALIDCALL;
    // The source may have more levels than the destination: its top levels
    // are skipped so that sizes line up.
    uint32_t skip = 0;
    while (skip < from->levelCount && (from->width >> skip) > to->width) ++skip;
    // The loop above compares widths alone, so the height must be checked here. A 256x256 source
    // and a 64x64 destination give a skip of 2, and the source must still have as many levels left
    // as the destination has.
    if ((from->width >> skip) != to->width || (from->height >> skip) != to->height ||
        from->levelCount - skip < to->levelCount)
        return D3DERR_INVALIDCALL;
    for (uint32_t f = 0; f < to->faceCount; ++f)
        for (uint32_t l = 0; l < to->levelCount; ++l) {
            to->Level(f, l)->bits = from->Level(f, l + skip)->bits;
            // Reported for each face and level on its own, because the backend tracks changes at
            // that grain.
            BackendTextureChanged(to, f, l);
        }
    return D3D_OK;
}

HRESULT D3D8Device::BeginScene()
{
    Log("BeginScene");
    HRESULT injected = Injected("BeginScene");
    if (FAILED(injected)) return injected;
    // Scenes don't nest. SubmitDraw depends on this flag to refuse draws, and Present to refuse
    // showing an unfinished frame.
    if (inScene) return D3DERR_INVALIDCALL;
    inScene = true;
    return D3D_OK;
}

HRESULT D3D8Device::EndScene()
{
    Log("EndScene");
    HRESULT injected = Injected("EndScene");
    if (FAILED(injected)) return injected;
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    return D3D_OK;
}

HRESULT D3D8Device::Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    Log("Clear %u 0x%x 0x%08x %g %u", rects ? count : 0, flags, colour, z, stencil);
    HRESULT injected = Injected("Clear");
    if (FAILED(injected)) return injected;
    // Depth and stencil can be cleared only if the device was created or reset with an automatic
    // depth buffer.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !present.EnableAutoDepthStencil) return D3DERR_INVALIDCALL;
    // A count without rectangles is an error, while no count and no rectangles clears the whole
    // target area.
    if (count && !rects) return D3DERR_INVALIDCALL;
    BackendClear(rects ? count : 0, rects, flags, colour, z, stencil);
    return D3D_OK;
}

// Gives SetTransform and GetTransform one shared mapping from state to matrix, so both accept the
// same states. Null means that the state isn't stored and becomes an invalid call.
static D3DMATRIX *TransformSlot(D3D8Device *d, D3DTRANSFORMSTATETYPE state)
{
    if (state == D3DTS_WORLD) return &d->world;
    if (state == D3DTS_VIEW) return &d->view;
    if (state == D3DTS_PROJECTION) return &d->projection;
    if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) return &d->textureMatrix[state - D3DTS_TEXTURE0];
    return nullptr;
}

HRESULT D3D8Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
    char name[16];
    // The sixteen values are turned into text only while logging, as this would be wasted work on
    // every matrix otherwise. They appear in memory order, row by row. A null matrix isn't logged
    // but still goes through the scripted failure and the check below.
    if (Logging() && matrix) {
        const float *m = &matrix->m[0][0];
        std::string values;
        for (int i = 0; i < 16; ++i) {
            char v[24];
            snprintf(v, sizeof v, " %g", m[i]);
            values += v;
        }
        Log("SetTransform %s%s", TransformName(state, name, sizeof name), values.c_str());
    }
    HRESULT injected = Injected("SetTransform");
    if (FAILED(injected)) return injected;
    D3DMATRIX *slot = TransformSlot(this, state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *slot = *matrix;
    return D3D_OK;
}

HRESULT D3D8Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix)
{
    char name[16];
    Log("GetTransform %s", TransformName(state, name, sizeof name));
    HRESULT injected = Injected("GetTransform");
    if (FAILED(injected)) return injected;
    D3DMATRIX *slot = TransformSlot(this, state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
}

HRESULT D3D8Device::SetViewport(const D3DVIEWPORT8 *v)
{
    // Tested before logging because the log line reads the fields. SetMaterial and SetLight start
    // in the same way.
    if (!v) return D3DERR_INVALIDCALL;
    Log("SetViewport %u %u %u %u %g %g", v->X, v->Y, v->Width, v->Height, v->MinZ, v->MaxZ);
    HRESULT injected = Injected("SetViewport");
    if (FAILED(injected)) return injected;
    // The sums are made in 64 bits. In 32 bits an X of 0xffffffff with a width of 2 would wrap to
    // 1 and pass. The viewport has to lie within the back buffer and may touch its far edges.
    if (v->Width == 0 || v->Height == 0 || (uint64_t)v->X + v->Width > backWidth ||
        (uint64_t)v->Y + v->Height > backHeight)
        return D3DERR_INVALIDCALL;
    viewport = *v;
    return D3D_OK;
}

HRESULT D3D8Device::GetViewport(D3DVIEWPORT8 *v)
{
    Log("GetViewport");
    HRESULT injected = Injected("GetViewport");
    if (FAILED(injected)) return injected;
    if (!v) return D3DERR_INVALIDCALL;
    *v = viewport;
    return D3D_OK;
}

HRESULT D3D8Device::SetMaterial(const D3DMATERIAL8 *m)
{
    if (!m) return D3DERR_INVALIDCALL;
    Log("SetMaterial diffuse %g %g %g %g ambient %g %g %g %g specular %g %g %g %g emissive %g %g %g %g power %g",
        m->Diffuse.r, m->Diffuse.g, m->Diffuse.b, m->Diffuse.a, m->Ambient.r, m->Ambient.g, m->Ambient.b,
        m->Ambient.a, m->Specular.r, m->Specular.g, m->Specular.b, m->Specular.a, m->Emissive.r, m->Emissive.g,
        m->Emissive.b, m->Emissive.a, m->Power);
    HRESULT injected = Injected("SetMaterial");
    if (FAILED(injected)) return injected;
    material = *m;
    return D3D_OK;
}

HRESULT D3D8Device::GetMaterial(D3DMATERIAL8 *m)
{
    Log("GetMaterial");
    HRESULT injected = Injected("GetMaterial");
    if (FAILED(injected)) return injected;
    if (!m) return D3DERR_INVALIDCALL;
    *m = material;
    return D3D_OK;
}

HRESULT D3D8Device::SetLight(DWORD index, const D3DLIGHT8 *l)
{
    if (!l) return D3DERR_INVALIDCALL;
    Log("SetLight %u type %u diffuse %g %g %g %g specular %g %g %g %g ambient %g %g %g %g position %g %g %g "
        "direction %g %g %g range %g falloff %g att %g %g %g theta %g phi %g",
        index, l->Type, l->Diffuse.r, l->Diffuse.g, l->Diffuse.b, l->Diffuse.a, l->Specular.r, l->Specular.g,
        l->Specular.b, l->Specular.a, l->Ambient.r, l->Ambient.g, l->Ambient.b, l->Ambient.a, l->Position.x,
        l->Position.y, l->Position.z, l->Direction.x, l->Direction.y, l->Direction.z, l->Range, l->Falloff,
        l->Attenuation0, l->Attenuation1, l->Attenuation2, l->Theta, l->Phi);
    HRESULT injected = Injected("SetLight");
    if (FAILED(injected)) return injected;
    if (index >= kMaxLights || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    // Both vectors grow together, so a check against lights.size() also covers lightEnabled.
    // Lights in between are zeroed and stay switched off: setting light 3 when only light 0 exists
    // adds entries 1, 2 and 3. Setting a light doesn't enable it.
    if (index >= lights.size()) {
        lights.resize(index + 1, D3DLIGHT8{});
        lightEnabled.resize(index + 1, 0);
    }
    lights[index] = *l;
    return D3D_OK;
}

HRESULT D3D8Device::GetLight(DWORD index, D3DLIGHT8 *l)
{
    Log("GetLight %u", index);
    HRESULT injected = Injected("GetLight");
    if (FAILED(injected)) return injected;
    if (!l || index >= lights.size()) return D3DERR_INVALIDCALL;
    *l = lights[index];
    return D3D_OK;
}

HRESULT D3D8Device::LightEnable(DWORD index, BOOL enable)
{
    Log("LightEnable %u %d", index, enable ? 1 : 0);
    HRESULT injected = Injected("LightEnable");
    if (FAILED(injected)) return injected;
    if (index >= kMaxLights) return D3DERR_INVALIDCALL;
    if (index >= lights.size()) {
        // Enabling a light never set gives the default white directional light.
        D3DLIGHT8 def = {};
        def.Type = D3DLIGHT_DIRECTIONAL;
        def.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        def.Direction = {0.0f, 0.0f, 1.0f};
        // The new entries below index get the default light as well, but only the one asked for is
        // switched on. A light that was already set keeps its values, since this branch runs only
        // when the vector is too short.
        lights.resize(index + 1, def);
        lightEnabled.resize(index + 1, 0);
    }
    lightEnabled[index] = enable ? 1 : 0;
    return D3D_OK;
}

HRESULT D3D8Device::GetLightEnable(DWORD index, BOOL *enable)
{
    Log("GetLightEnable %u", index);
    HRESULT injected = Injected("GetLightEnable");
    if (FAILED(injected)) return injected;
    if (!enable || index >= lights.size()) return D3DERR_INVALIDCALL;
    *enable = lightEnabled[index];
    return D3D_OK;
}

HRESULT D3D8Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // Picks a readable form by state: floats as numbers, colours as eight hex digits, the rest as
    // unsigned. The choice affects the log alone, and the names and conversions are skipped when
    // not logging.
    if (Logging()) {
        if (IsFloatRenderState(state))
            Log("SetRenderState %s %g", D3D8RenderStateName(state), AsFloat(value));
        else if (state == D3DRS_FOGCOLOR || state == D3DRS_TEXTUREFACTOR || state == D3DRS_AMBIENT)
            Log("SetRenderState %s 0x%08x", D3D8RenderStateName(state), value);
        else
            Log("SetRenderState %s %u", D3D8RenderStateName(state), value);
    }
    HRESULT injected = Injected("SetRenderState");
    if (FAILED(injected)) return injected;
    // Guards the index into renderStates; zero isn't a state. The value itself is stored
    // unchecked, so whoever reads the table has to cope with odd values.
    if (state == 0 || state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    renderStates[state] = value;
    return D3D_OK;
}

HRESULT D3D8Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD *value)
{
    Log("GetRenderState %s", D3D8RenderStateName(state));
    HRESULT injected = Injected("GetRenderState");
    if (FAILED(injected)) return injected;
    if (!value || state == 0 || state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    *value = renderStates[state];
    return D3D_OK;
}

// Binds or, with null, unbinds a texture and holds a reference for as long as it is bound. The
// caller may release its own reference right away.
HRESULT D3D8Device::SetTexture(DWORD stage, IDirect3DBaseTexture8 *texture)
{
    Log("SetTexture %u %s", stage, NameOf(texture).c_str());
    HRESULT injected = Injected("SetTexture");
    if (FAILED(injected)) return injected;
    if (stage >= D3D8_MAX_STAGES) return D3DERR_INVALIDCALL;
    auto *res = dynamic_cast<D3D8Resource *>(texture);
    // A texture must belong to this very device and must not be in system memory. One whose device
    // is gone has a null pointer and is refused too.
    if (texture && (!res || res->device != this || res->pool == D3DPOOL_SYSTEMMEM)) return D3DERR_INVALIDCALL;
    // The new reference is taken before the old one is dropped. If the same texture is bound again
    // and the binding is its last owner, the reverse order would destroy it in between.
    if (texture) texture->AddRef();
    if (textures[stage]) textures[stage]->Release();
    textures[stage] = texture;
    return D3D_OK;
}

HRESULT D3D8Device::GetTexture(DWORD stage, IDirect3DBaseTexture8 **texture)
{
    Log("GetTexture %u", stage);
    HRESULT injected = Injected("GetTexture");
    if (FAILED(injected)) return injected;
    if (!texture || stage >= D3D8_MAX_STAGES) return D3DERR_INVALIDCALL;
    *texture = textures[stage];
    // The caller gets its own reference and must release it, or the texture will live on after it
    // is unbound.
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
}

HRESULT D3D8Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value)
{
    if (Logging()) {
        if (IsFloatStageState(state))
            Log("SetTextureStageState %u %s %g", stage, D3D8StageStateName(state), AsFloat(value));
        else if (state == D3DTSS_TEXCOORDINDEX || state == D3DTSS_BORDERCOLOR)
            Log("SetTextureStageState %u %s 0x%x", stage, D3D8StageStateName(state), value);
        else
            Log("SetTextureStageState %u %s %u", stage, D3D8StageStateName(state), value);
    }
    HRESULT injected = Injected("SetTextureStageState");
    if (FAILED(injected)) return injected;
    // Both indexes into stageStates are checked. Zero is refused here as a state because render
    // states and stage states follow the same rule in this device.
    if (stage >= D3D8_MAX_STAGES || state == 0 || state >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    stageStates[stage][state] = value;
    return D3D_OK;
}

HRESULT D3D8Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD *value)
{
    Log("GetTextureStageState %u %s", stage, D3D8StageStateName(state));
    HRESULT injected = Injected("GetTextureStageState");
    if (FAILED(injected)) return injected;
    if (!value || stage >= D3D8_MAX_STAGES || state == 0 || state >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    *value = stageStates[stage][state];
    return D3D_OK;
}

// Logged after the work and not before it, because the line includes the result and the number of
// passes.
HRESULT D3D8Device::ValidateDevice(DWORD *passes)
{
    DWORD n = 0;
    HRESULT hr = Injected("ValidateDevice");
    if (SUCCEEDED(hr)) hr = BackendValidate(&n);
    Log("ValidateDevice -> %s %u", D3D8ResultName(hr), n);
    // Written on failure too, so the caller sees zero passes when a scripted failure stops the
    // backend from being asked.
    if (passes) *passes = n;
    return hr;
}

HRESULT D3D8Device::SetPaletteEntries(UINT palette, const PALETTEENTRY *entries)
{
    Log("SetPaletteEntries %u", palette);
    HRESULT injected = Injected("SetPaletteEntries");
    if (FAILED(injected)) return injected;
    if (!entries || palette > 0xffff) return D3DERR_INVALIDCALL;
    // The caller must pass a full table of 256 entries, as the length isn't given. Setting a
    // palette again replaces it and doesn't make it current.
    palettes[palette].assign(entries, entries + 256);
    return D3D_OK;
}

HRESULT D3D8Device::SetCurrentTexturePalette(UINT palette)
{
    Log("SetCurrentTexturePalette %u", palette);
    HRESULT injected = Injected("SetCurrentTexturePalette");
    if (FAILED(injected)) return injected;
    // Uses count so that asking for an unknown palette doesn't create an empty one. A palette must
    // be set before it can be chosen.
    if (!palettes.count(palette)) return D3DERR_INVALIDCALL;
    currentPalette = palette;
    return D3D_OK;
}

HRESULT D3D8Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8 *buffer, UINT stride)
{
    Log("SetStreamSource %u %s %u", stream, NameOf(buffer).c_str(), stride);
    HRESULT injected = Injected("SetStreamSource");
    if (FAILED(injected)) return injected;
    // This device has one vertex stream. The draw calls read their vertices from that single
    // buffer.
    if (stream != 0) return D3DERR_INVALIDCALL;
    // Same order as in SetTexture: take the new reference, then drop the old, so that setting the
    // same buffer again can't destroy it. SetIndices does likewise.
    if (buffer) buffer->AddRef();
    if (streamBuffer) streamBuffer->Release();
    streamBuffer = buffer;
    streamStride = stride;
    return D3D_OK;
}

HRESULT D3D8Device::SetIndices(IDirect3DIndexBuffer8 *buffer, UINT base)
{
    Log("SetIndices %s %u", NameOf(buffer).c_str(), base);
    HRESULT injected = Injected("SetIndices");
    if (FAILED(injected)) return injected;
    if (buffer) buffer->AddRef();
    if (indexBuffer) indexBuffer->Release();
    indexBuffer = buffer;
    // Added to every index at the draw, by moving the start of the vertex data forward.
    baseVertex = base;
    return D3D_OK;
}

// Common end of the four draw methods. They describe where vertices and indices lie; this checks
// that the scene is open and that no index reaches past the vertices, fills in the index range and
// hands the call to the backend. Each refusal is logged with its reason.
HRESULT D3D8Device::SubmitDraw(const char *what, D3D8DrawCall &call)
{
    if (!inScene) {
        Log("  %s refused: outside BeginScene/EndScene", what);
        return D3DERR_INVALIDCALL;
    }
    // Also needed by the code below: with at least one vertex, the scan always sets lo and hi, and
    // vertexCount - 1 can't wrap.
    if (call.stride == 0 || call.vertexCount == 0) {
        Log("  %s refused: nothing to draw", what);
        return D3DERR_INVALIDCALL;
    }
    if (call.indices) {
        UINT lo = 0xffffffffu, hi = 0;
        for (UINT i = 0; i < call.vertexCount; ++i) {
            UINT v = call.indices32 ? static_cast<const uint32_t *>(call.indices)[i]
                                    : static_cast<const uint16_t *>(call.indices)[i];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        // Indices count from the first vertex of the call, so the highest must be below the
        // capacity. With 4 vertices available, indices 0 to 3 pass and 4 is refused.
        if (hi >= call.vertexCapacity) {
            Log("  %s refused: index %u beyond the %u vertices available", what, hi, call.vertexCapacity);
            return D3DERR_INVALIDCALL;
        }
        call.minIndex = lo;
        call.maxIndex = hi;
    } else {
        if (call.vertexCount > call.vertexCapacity) {
            Log("  %s refused: %u vertices, %u available", what, call.vertexCount, call.vertexCapacity);
            return D3DERR_INVALIDCALL;
        }
        // An unindexed draw uses its vertices in order, so 6 vertices give the range 0 to 5.
        call.minIndex = 0;
        call.maxIndex = call.vertexCount - 1;
    }
    BackendDraw(call);
    return D3D_OK;
}

HRESULT D3D8Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count)
{
    Log("DrawPrimitive %s %u %u", PrimitiveName(type), startVertex, count);
    HRESULT injected = Injected("DrawPrimitive");
    if (FAILED(injected)) return injected;
    auto *vb = dynamic_cast<D3D8VertexBuffer *>(streamBuffer);
    // A locked buffer can't be drawn from, since the caller may be writing to it. The stride test
    // keeps the division below from dividing by zero.
    if (!vb || vb->locked || streamStride == 0) return D3DERR_INVALIDCALL;
    UINT capacity = (UINT)(vb->bits.size() / streamStride);
    // Starting exactly at the end passes here and leaves a capacity of zero, which SubmitDraw then
    // refuses for any draw that has vertices. With 96 bytes and a stride of 24 there are 4
    // vertices; starting at 1 leaves 3.
    if (startVertex > capacity) return D3DERR_INVALIDCALL;
    // The structure is filled by position, so its fields and this list must stay in the same
    // order. The two zeros are the index range, which SubmitDraw fills in.
    D3D8DrawCall call = {type, count, D3D8PrimitiveVertexCount(type, count),
                         vb->bits.data() + (size_t)startVertex * streamStride, capacity - startVertex,
                         streamStride, nullptr, false, 0, 0, vb, vb, nullptr, nullptr};
    return SubmitDraw("DrawPrimitive", call);
}

// The caller's minIndex and vertexCount are logged but not relied on. SubmitDraw finds the real
// range by reading the indices.
HRESULT D3D8Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                         UINT count)
{
    Log("DrawIndexedPrimitive %s %u %u %u %u", PrimitiveName(type), minIndex, vertexCount, startIndex, count);
    HRESULT injected = Injected("DrawIndexedPrimitive");
    if (FAILED(injected)) return injected;
    auto *vb = dynamic_cast<D3D8VertexBuffer *>(streamBuffer);
    auto *ib = dynamic_cast<D3D8IndexBuffer *>(indexBuffer);
    if (!vb || !ib || vb->locked || ib->locked || streamStride == 0) return D3DERR_INVALIDCALL;
    UINT capacity = (UINT)(vb->bits.size() / streamStride);
    UINT indexSize = ib->format == D3DFMT_INDEX32 ? 4 : 2;
    UINT n = D3D8PrimitiveVertexCount(type, count);
    // The sum is made in 64 bits so that a large start can't wrap. A 12-byte buffer of 16-bit
    // indices holds 6, so one listed triangle may start at index 3 but not at 4.
    if (baseVertex > capacity || (uint64_t)startIndex + n > ib->bits.size() / indexSize) {
        Log("  DrawIndexedPrimitive refused: indices %u..%u beyond the buffer", startIndex, startIndex + n);
        return D3DERR_INVALIDCALL;
    }
    // The vertex pointer starts at baseVertex and the capacity shrinks to match. With 64 vertices
    // and a base of 10, the highest index that passes is 53.
    D3D8DrawCall call = {type,
                         count,
                         n,
                         vb->bits.data() + (size_t)baseVertex * streamStride,
                         capacity - baseVertex,
                         streamStride,
                         ib->bits.data() + (size_t)startIndex * indexSize,
                         indexSize == 4,
                         0,
                         0,
                         vb,
                         vb,
                         ib,
                         ib};
    return SubmitDraw("DrawIndexedPrimitive", call);
}

HRESULT D3D8Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride)
{
    Log("DrawPrimitiveUP %s %u %u", PrimitiveName(type), count, stride);
    HRESULT injected = Injected("DrawPrimitiveUP");
    if (FAILED(injected)) return injected;
    if (!vertices) return D3DERR_INVALIDCALL;
    UINT n = D3D8PrimitiveVertexCount(type, count);
    // The length of the caller's array isn't known, so the capacity is set to the number of
    // vertices the primitives need. The buffer fields are null because the data come from no
    // buffer.
    D3D8DrawCall call = {type,   count, n,       static_cast<const uint8_t *>(vertices), n, stride, nullptr, false, 0, 0,
                         nullptr, nullptr, nullptr, nullptr};
    // The caller's data replace the stream source, as on the real interface.
    UnbindStream();
    return SubmitDraw("DrawPrimitiveUP", call);
}

HRESULT D3D8Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                           const void *indices, D3DFORMAT indexFormat, const void *vertices,
                                           UINT stride)
{
    Log("DrawIndexedPrimitiveUP %s %u %u %u %s %u", PrimitiveName(type), minIndex, vertexCount, count,
        D3D8FormatName(indexFormat), stride);
    HRESULT injected = Injected("DrawIndexedPrimitiveUP");
    if (FAILED(injected)) return injected;
    if (!vertices || !indices || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // The vertex pointer stands for index 0, so the capacity is minIndex + vertexCount. With 4 and
    // 8, indices up to 11 pass the check in SubmitDraw.
    D3D8DrawCall call = {type,    count,  D3D8PrimitiveVertexCount(type, count),
                         static_cast<const uint8_t *>(vertices), minIndex + vertexCount,
                         stride,  indices, indexFormat == D3DFMT_INDEX32, 0, 0, nullptr, nullptr, nullptr, nullptr};
    // Both bindings go, even if SubmitDraw then refuses the call. A later DrawIndexedPrimitive
    // needs SetStreamSource and SetIndices again.
    UnbindStream();
    UnbindIndices();
    return SubmitDraw("DrawIndexedPrimitiveUP", call);
}

// Tokens up to and including the end token, or 0 when none within limit.
static size_t TokenCount(const DWORD *tokens, DWORD end, size_t limit)
{
    for (size_t i = 0; i < limit; ++i)
        if (tokens[i] == end) return i + 1;
    return 0;
}

// Checks a declaration and an optional shader function, and stores a copy of their tokens under a
// new handle. Without a function, only the declaration is checked and kept. The failure script is
// asked first, but the call is logged before that failure is returned.
HRESULT D3D8Device::CreateVertexShader(const DWORD *declaration, const DWORD *function, DWORD *handle, DWORD usage)
{
    HRESULT hr = Injected("CreateVertexShader");
    // The limit stops the search in a stream that has no end token; the count is then zero and the
    // call is refused below.
    size_t declCount = declaration ? TokenCount(declaration, D3DVSD_END(), 256) : 0;
    size_t funcCount = function ? TokenCount(function, D3D8_SHADER_END, 65536) : 0;
    Log("CreateVertexShader decl %zu tokens function %zu tokens version 0x%08x usage 0x%x", declCount, funcCount,
        function ? function[0] : 0u, usage);
    if (FAILED(hr)) return hr;
    if (!handle || !declaration || declCount == 0 || (function && funcCount == 0)) return D3DERR_INVALIDCALL;
    const D3DCAPS8 &caps = d3d->Profile().caps[devType];
    // With mixed processing the choice is made per shader, through the usage flag.
    bool software = (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ||
                    ((behaviour & D3DCREATE_MIXED_VERTEXPROCESSING) && (usage & D3DUSAGE_SOFTWAREPROCESSING));
    // Software processing runs every 1.x shader; hardware only up to the
    // version the device reports.
    if (function && !software && (function[0] & 0xffff) > (caps.VertexShaderVersion & 0xffff))
        return D3DERR_INVALIDCALL;
    // The high half of the first token marks a vertex shader and the low half holds the version,
    // so 0xfffe0101 is vertex shader 1.1. A pixel shader, which starts with 0xffff, is refused
    // here.
    if (function && (function[0] & 0xffff0000u) != 0xfffe0000u) return D3DERR_INVALIDCALL;
    D3D8VertexShader vs;
    vs.declaration.assign(declaration, declaration + declCount);
    if (function) vs.function.assign(function, function + funcCount);
    vs.usage = usage;
    // Streams this device cannot run are refused here, not at the draw.
    std::string glsl, error;
    std::vector<D3D8VertexElement> elements;
    uint32_t stride = 0;
    // Translation is run for its verdict and error text. The generated source is thrown away when
    // this function returns, and only the tokens are stored.
    if (!D3D8ParseDeclaration(vs.declaration, &elements, &stride, &error) ||
        (function && !D3D8TranslateVertexShader(vs.function, &glsl, &error))) {
        Log("  refused: %s", error.c_str());
        return D3DERR_INVALIDCALL;
    }
    // Shader handles are made odd by the low bit, which keeps them apart from vertex format codes
    // in SetVertexShader. A counter of 5 gives 5 * 2 + 1 = 11, logged as 0xb. The handle written
    // to the caller is also the map key.
    vertexShaders[*handle = (mNextShader++ << 1) | 1] = std::move(vs);
    Log("  -> vs 0x%x", *handle);
    return D3D_OK;
}

HRESULT D3D8Device::SetVertexShader(DWORD handle)
{
    Log("SetVertexShader 0x%x", handle);
    HRESULT injected = Injected("SetVertexShader");
    if (FAILED(injected)) return injected;
    // An odd handle must name a shader that was created and not yet deleted. An even one is a
    // fixed-function vertex format and must describe a valid layout.
    if (handle & 1) {
        if (!vertexShaders.count(handle)) return D3DERR_INVALIDCALL;
    } else {
        D3D8VertexLayout layout;
        if (!D3D8VertexLayoutFromFVF(handle, &layout)) return D3DERR_INVALIDCALL;
    }
    vertexShader = handle;
    return D3D_OK;
}

HRESULT D3D8Device::GetVertexShader(DWORD *handle)
{
    Log("GetVertexShader");
    HRESULT injected = Injected("GetVertexShader");
    if (FAILED(injected)) return injected;
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = vertexShader;
    return D3D_OK;
}

HRESULT D3D8Device::DeleteVertexShader(DWORD handle)
{
    Log("DeleteVertexShader 0x%x", handle);
    HRESULT injected = Injected("DeleteVertexShader");
    if (FAILED(injected)) return injected;
    if (!vertexShaders.erase(handle)) return D3DERR_INVALIDCALL;
    // Deleting the current shader also unbinds it, so vertexShader doesn't keep a handle that is
    // no longer in the map.
    if (vertexShader == handle) vertexShader = 0;
    return D3D_OK;
}

HRESULT D3D8Device::SetVertexShaderConstant(DWORD reg, const void *data, DWORD count)
{
    Log("SetVertexShaderConstant %u %u", reg, count);
    HRESULT injected = Injected("SetVertexShaderConstant");
    if (FAILED(injected)) return injected;
    // Software processing always offers the 96 registers of shader 1.1.
    DWORD limit = d3d->Profile().caps[devType].MaxVertexShaderConst;
    // A device whose caps report fewer than 96 registers, even none, still gets 96 here when
    // software or mixed processing is in use.
    if ((behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING)) && limit < 96)
        limit = 96;
    if (limit > 256) limit = 256;
    // With a limit of 96, writing 2 registers from 94 passes and 3 is refused. The 64-bit sum
    // keeps a huge register number from wrapping. One register is four floats, hence the 16 bytes
    // in the copy.
    if (!data || (uint64_t)reg + count > limit) return D3DERR_INVALIDCALL;
    memcpy(vertexConstants[reg], data, (size_t)count * 16);
    return D3D_OK;
}

// Follows the same steps as CreateVertexShader, but the function is required and there is no
// software path that lifts the version limit.
HRESULT D3D8Device::CreatePixelShader(const DWORD *function, DWORD *handle)
{
    HRESULT hr = Injected("CreatePixelShader");
    size_t count = function ? TokenCount(function, D3D8_SHADER_END, 65536) : 0;
    Log("CreatePixelShader %zu tokens version 0x%08x", count, function ? function[0] : 0u);
    if (FAILED(hr)) return hr;
    if (!handle || !function || count == 0 || (function[0] & 0xffff0000u) != 0xffff0000u) return D3DERR_INVALIDCALL;
    // Compares the low halves, which hold the version: a 1.4 shader has 0x0104 and is refused on a
    // device that reports 0x0101.
    if ((function[0] & 0xffff) > (d3d->Profile().caps[devType].PixelShaderVersion & 0xffff)) return D3DERR_INVALIDCALL;
    std::vector<DWORD> tokens(function, function + count);
    std::string glsl, error;
    // Translated once here so that an unsupported stream fails at creation. The result is
    // discarded and the tokens are what gets stored.
    if (!D3D8TranslatePixelShader(tokens, 0, &glsl, &error)) {
        Log("  refused: %s", error.c_str());
        return D3DERR_INVALIDCALL;
    }
    // Draws on the same counter as vertex shaders but without the shift. The two kinds sit in
    // separate maps, so an equal number in both would not clash.
    pixelShaders[*handle = mNextShader++] = std::move(tokens);
    Log("  -> ps %u", *handle);
    return D3D_OK;
}

HRESULT D3D8Device::SetPixelShader(DWORD handle)
{
    Log("SetPixelShader %u", handle);
    HRESULT injected = Injected("SetPixelShader");
    if (FAILED(injected)) return injected;
    // Zero needs no entry in the map; it selects no pixel shader.
    if (handle && !pixelShaders.count(handle)) return D3DERR_INVALIDCALL;
    pixelShader = handle;
    return D3D_OK;
}

HRESULT D3D8Device::DeletePixelShader(DWORD handle)
{
    Log("DeletePixelShader %u", handle);
    HRESULT injected = Injected("DeletePixelShader");
    if (FAILED(injected)) return injected;
    if (!pixelShaders.erase(handle)) return D3DERR_INVALIDCALL;
    // As with vertex shaders, deleting the current one falls back to none.
    if (pixelShader == handle) pixelShader = 0;
    return D3D_OK;
}

HRESULT D3D8Device::SetPixelShaderConstant(DWORD reg, const void *data, DWORD count)
{
    Log("SetPixelShaderConstant %u %u", reg, count);
    HRESULT injected = Injected("SetPixelShaderConstant");
    if (FAILED(injected)) return injected;
    // Pixel shaders have eight constant registers here whatever the device reports. Register 6
    // with a count of 2 passes, and a count of 3 is refused.
    if (!data || (uint64_t)reg + count > 8) return D3DERR_INVALIDCALL;
    memcpy(pixelConstants[reg], data, (size_t)count * 16);
    return D3D_OK;
}
