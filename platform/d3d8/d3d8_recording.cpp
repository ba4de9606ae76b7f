/*
 * Provides a Direct3D 8 backend that draws nothing: it logs calls and answers them from a script.
 * One process-wide D3D8Script holds the adapter profile, the log, the queued answers and the
 * device-loss state, and the interface objects and the D3D8Recording functions all work on it. A
 * test sets up the script, runs engine code against the interface from D3D8CreateRecording, then
 * inspects the log. Since the state is shared, whatever one test leaves behind reaches the next
 * unless D3D8RecordingResetScripts is called.
 */
#include "platform/d3d8/d3d8_recording.h"

#include "platform/d3d8/d3d8_device.h"

#include <cstring>
#include <deque>
#include <utility>

// The member initialisers define the fresh state: default profile, empty log and queues, device
// running, validation succeeding in one pass. D3D8RecordingResetScripts depends on them.
struct D3D8Script {
    D3D8Profile profile = D3D8RecordingDefaultProfile();
    std::vector<std::string> log;
    std::deque<std::pair<HRESULT, DWORD>> validate;
    HRESULT validateDefault = D3D_OK;
    DWORD validateDefaultPasses = 1;
    enum { Running, Lost, NotReset } state = Running;
    // Cooperative-level tests still to be answered as lost; 0 while Lost means there is no
    // countdown and only D3D8RecordingAllowReset or a reset ends it.
    uint32_t lostTests = 0;
    std::deque<std::pair<std::string, HRESULT>> failures;
};

namespace {

// Built on first use, so it is ready even when called during static initialisation.
D3D8Script &Script()
{
    static D3D8Script script;
    return script;
}

class RecordingDirect3D final : public D3D8Direct3D {
public:
    RecordingDirect3D() : D3D8Direct3D(true) {}
    const D3D8Profile &Profile() override { return Script().profile; }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window *focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device) override;
};

class RecordingDevice final : public D3D8Device {
public:
    using D3D8Device::D3D8Device;

    // A scripted failure returns before the countdown, so it does not use up one of the lost
    // tests.
    HRESULT TestCooperativeLevel() override
    {
        D3D8Script &s = Script();
        HRESULT hr = Injected("TestCooperativeLevel");
        if (FAILED(hr)) return hr;
        hr = BackendCooperativeLevel();
        // The answer was taken above, before this step, so the change shows on the next call.
        // After D3D8RecordingLoseDevice(2) the first two calls return D3DERR_DEVICELOST and the
        // third D3DERR_DEVICENOTRESET.
        if (s.state == D3D8Script::Lost && s.lostTests > 0 && --s.lostTests == 0) s.state = D3D8Script::NotReset;
        Log("TestCooperativeLevel -> %s", D3D8ResultName(hr));
        return hr;
    }

    void Size(const D3DPRESENT_PARAMETERS &params)
    {
        // Without a window a windowed back buffer of size 0 takes the
        // smallest mode the engine accepts.
        backWidth = params.BackBufferWidth ? params.BackBufferWidth : 640;
        // Each dimension falls back on its own, so 800 by 0 becomes 800 by 480.
        backHeight = params.BackBufferHeight ? params.BackBufferHeight : 480;
    }
    HRESULT BackendCreate(const D3DPRESENT_PARAMETERS &params) override
    {
        Size(params);
        return D3D_OK;
    }
    HRESULT BackendReset(const D3DPRESENT_PARAMETERS &params) override
    {
        Size(params);
        // Ends any simulated loss, so later cooperative-level checks return D3D_OK.
        Script().state = D3D8Script::Running;
        return D3D_OK;
    }
    HRESULT BackendPresent() override { return D3D_OK; }
    void BackendClear(DWORD, const D3DRECT *, DWORD, D3DCOLOR, float, DWORD) override {}
    void BackendDraw(const D3D8DrawCall &) override {}
    // The level is not written, so its contents stay as they were.
    void BackendReadBackBuffer(D3D8Level *) override {}
    void BackendTextureCreated(D3D8TexStore *, D3DPOOL) override {}
    void BackendTextureDestroyed(D3D8TexStore *) override {}
    void BackendTextureChanged(D3D8TexStore *, uint32_t, uint32_t) override {}
    HRESULT BackendValidate(DWORD *passes) override
    {
        D3D8Script &s = Script();
        // Queued answers are used once each, in order; when none remain, the default repeats
        // without limit.
        if (s.validate.empty()) {
            *passes = s.validateDefaultPasses;
            return s.validateDefault;
        }
        auto answer = s.validate.front();
        s.validate.pop_front();
        *passes = answer.second;
        return answer.first;
    }
    // Reports the state without advancing the countdown, so other callers can ask without
    // disturbing a scripted loss.
    HRESULT BackendCooperativeLevel() override
    {
        switch (Script().state) {
        case D3D8Script::Lost: return D3DERR_DEVICELOST;
        case D3D8Script::NotReset: return D3DERR_DEVICENOTRESET;
        default: return D3D_OK;
        }
    }
};

const char *DevTypeName(D3DDEVTYPE type)
{
    return type == D3DDEVTYPE_HAL ? "HAL" : type == D3DDEVTYPE_REF ? "REF" : "SW";
}

HRESULT RecordingDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window *, DWORD behaviour,
                                        D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device)
{
    // Logged before any check, so refused attempts appear too. Params may still be null at this
    // point, hence the fallbacks.
    Log("CreateDevice %u %s 0x%x %ux%u %s windowed %d depth %s", adapter, DevTypeName(type), behaviour,
        params ? params->BackBufferWidth : 0, params ? params->BackBufferHeight : 0,
        params ? D3D8FormatName(params->BackBufferFormat) : "-", params ? params->Windowed : 0,
        params && params->EnableAutoDepthStencil ? D3D8FormatName(params->AutoDepthStencilFormat) : "none");
    // A scripted failure takes precedence over argument checking, so it is returned even when the
    // arguments are bad.
    HRESULT hr = D3D8RecordingTakeFailure("CreateDevice");
    if (FAILED(hr)) return hr;
    HRESULT check = D3D8CheckCreateArgs(Profile(), adapter, type, behaviour, params, device);
    if (FAILED(check)) return check;
    return D3D8FinishCreate(new RecordingDevice(this, type, behaviour), params, device);
}

}  // namespace

D3D8Script *D3D8RecordingScript() { return &Script(); }

void D3D8RecordingAppend(const std::string &line) { Script().log.push_back(line); }

// Removes and returns the oldest failure queued for this method, leaving those for other methods
// in place. Two failures queued for CreateDevice hit its next two calls in turn. D3D_OK means
// nothing was queued.
HRESULT D3D8RecordingTakeFailure(const char *method)
{
    auto &f = Script().failures;
    for (auto it = f.begin(); it != f.end(); ++it)
        if (it->first == method) {
            // Copied out first, because the erase below destroys the entry and invalidates the
            // iterator.
            HRESULT hr = it->second;
            f.erase(it);
            // The leading spaces keep this line out of D3D8RecordingCount when it is asked for the
            // method's name.
            D3D8RecordingAppend(std::string("  ") + method + " fails as scripted: " + D3D8ResultName(hr));
            return hr;
        }
    return D3D_OK;
}

// Describes a fixed adapter, so results do not depend on the machine running the test. Tests that
// need other capabilities can change a copy and pass it to D3D8RecordingSetProfile.
D3D8Profile D3D8RecordingDefaultProfile()
{
    D3D8Profile p = {};
    strcpy(p.identifier.Driver, "recording");
    strcpy(p.identifier.Description, "Recording adapter");
    p.identifier.VendorId = 0x1000;
    p.identifier.DeviceId = 1;
    p.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    p.modes = {{640, 480, 60, D3DFMT_X8R8G8B8},
               {800, 600, 60, D3DFMT_X8R8G8B8},
               {1024, 768, 60, D3DFMT_X8R8G8B8},
               {1280, 1024, 60, D3DFMT_X8R8G8B8}};
    D3DCAPS8 c = {};
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_DYNAMICTEXTURES;
    c.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CULLNONE |
                          D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    c.RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_ZTEST |
                   D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_POW2 |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_PROJECTED;
    c.TextureFilterCaps = 0xff;
    c.CubeTextureFilterCaps = 0xff;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
    c.TextureOpCaps = 0xfff;
    c.MaxTextureWidth = c.MaxTextureHeight = 2048;
    c.MaxAnisotropy = 4;
    c.GuardBandLeft = c.GuardBandTop = -2048.0f;
    c.GuardBandRight = c.GuardBandBottom = 2047.0f;
    // Eight blend stages but only four textures at once, so code must check the two limits
    // separately.
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 4;
    c.MaxActiveLights = 8;
    c.MaxStreams = 1;
    c.MaxPrimitiveCount = 0xffff;
    c.MaxVertexIndex = 0xffff;
    c.VertexShaderVersion = D3DVS_VERSION(1, 1);
    c.MaxVertexShaderConst = 96;
    c.PixelShaderVersion = D3DPS_VERSION(1, 0);
    // No software device is offered; its caps stay zero from the initialisation above.
    p.hasDevice[D3DDEVTYPE_HAL] = p.hasDevice[D3DDEVTYPE_REF] = true;
    p.caps[D3DDEVTYPE_HAL] = c;
    p.caps[D3DDEVTYPE_HAL].DeviceType = D3DDEVTYPE_HAL;
    p.caps[D3DDEVTYPE_REF] = c;
    p.caps[D3DDEVTYPE_REF].DeviceType = D3DDEVTYPE_REF;
    p.displayFormats = D3D8_FORMAT_BIT(D3DFMT_X8R8G8B8) | D3D8_FORMAT_BIT(D3DFMT_A8R8G8B8);
    uint64_t colour = 0;
    // P8 is absent, so paletted textures are not listed as supported.
    for (D3DFORMAT f : {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                        D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L6V5U5, D3DFMT_DXT1, D3DFMT_DXT3})
        colour |= D3D8_FORMAT_BIT(f);
    p.textureFormats = colour;
    p.cubeFormats = D3D8_FORMAT_BIT(D3DFMT_X8R8G8B8) | D3D8_FORMAT_BIT(D3DFMT_A8R8G8B8);
    p.renderTargetFormats = p.displayFormats;
    p.depthFormats = D3D8_FORMAT_BIT(D3DFMT_D24S8) | D3D8_FORMAT_BIT(D3DFMT_D24X8) | D3D8_FORMAT_BIT(D3DFMT_D16);
    return p;
}

// Existing interfaces see the change as well, because Profile() returns a reference to this same
// object.
void D3D8RecordingSetProfile(const D3D8Profile &profile) { Script().profile = profile; }

// A reference to the live log: it grows with further calls and empties on a clear, so copy it to
// compare before and after.
const std::vector<std::string> &D3D8RecordingLog() { return Script().log; }

void D3D8RecordingClearLog() { Script().log.clear(); }

// Matches the start of the line only, so a short prefix also counts longer method names that begin
// with it. An empty prefix counts every line.
uint32_t D3D8RecordingCount(const char *prefix)
{
    uint32_t n = 0;
    size_t len = strlen(prefix);
    for (const std::string &line : Script().log)
        if (line.compare(0, len, prefix) == 0) ++n;
    return n;
}

std::string D3D8RecordingDump()
{
    std::string out;
    for (const std::string &line : Script().log) out += line + "\n";
    return out;
}

void D3D8RecordingScriptValidate(HRESULT result, DWORD passes) { Script().validate.emplace_back(result, passes); }

void D3D8RecordingSetValidateDefault(HRESULT result, DWORD passes)
{
    Script().validateDefault = result;
    Script().validateDefaultPasses = passes;
}

// Pass 0 to stay lost until D3D8RecordingAllowReset is called; otherwise the count sets how many
// tests report the loss.
void D3D8RecordingLoseDevice(uint32_t lostTests)
{
    Script().state = D3D8Script::Lost;
    Script().lostTests = lostTests;
}

// Has no effect unless the device is lost, so a running device is not pushed into needing a reset.
void D3D8RecordingAllowReset()
{
    if (Script().state == D3D8Script::Lost) Script().state = D3D8Script::NotReset;
}

// The name is copied, so the caller's string need not outlive the call. It must equal the whole
// method name to match.
void D3D8RecordingFailNext(const char *method, HRESULT result) { Script().failures.emplace_back(method, result); }

// Clears more than the queues: the log and any custom profile go too. Read the log before calling
// this, and set the profile again afterwards.
void D3D8RecordingResetScripts() { Script() = D3D8Script(); }

// Creation is the first thing this object logs. Earlier lines remain, since the log belongs to the
// script and not to the interface.
IDirect3D8 *D3D8CreateRecording()
{
    auto *d3d = new RecordingDirect3D;
    d3d->Log("Direct3DCreate8");
    return d3d;
}
