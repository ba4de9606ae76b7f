// The device layer on the recording backend: enumeration and its filters, the
// capability word, vertex processing, presentation parameters, texture
// formats, the release and re-create protocol, the window hook's state
// machine, suspension and a lost device.
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Shared record of the current test: the hooks and both game callbacks append their names here as
// they run, so the order of calls can be compared as one list. SetUp and Counted() empty it.
std::vector<std::string> gOrder;
uint32_t gCreates, gReleases;
// Length of the device log at the moment GameCreate ran. A log line at index i was written before
// that callback exactly when this value is greater than i, which is how the lost-device test
// proves that re-creation follows the reset.
size_t gCreateLogLine;

// Installed by SetUp as the game's create callback. It runs when the game's objects have to be
// made again after a reset, not on the first creation: the order test finds no "game create" right
// after Create().
void GameCreate()
{
    gCreates++;
    gCreateLogLine = D3D8RecordingLog().size();
    gOrder.push_back("game create");
}
void GameRelease()
{
    gReleases++;
    gOrder.push_back("game release");
}

// Defines a callback that appends its own name to gOrder. Because the text comes from the macro
// argument, the strings in an expected list are spelled exactly like the functions stored in
// gQKDeviceHooks.
#define QK_ORDER_HOOK(name) \
    void name() { gOrder.push_back(#name); }
QK_ORDER_HOOK(releaseLineBuffer)
QK_ORDER_HOOK(releasePrimBuffers)
QK_ORDER_HOOK(releaseTextures)
QK_ORDER_HOOK(releaseRenderer)
QK_ORDER_HOOK(releaseProceduralTextures)
QK_ORDER_HOOK(releaseInstances)
QK_ORDER_HOOK(releaseModels)
QK_ORDER_HOOK(createRenderer)
QK_ORDER_HOOK(createTextures)
QK_ORDER_HOOK(createProceduralTextures)
QK_ORDER_HOOK(createPrimBuffers)
QK_ORDER_HOOK(createLineBuffer)
QK_ORDER_HOOK(createDefaultMaterial)
QK_ORDER_HOOK(createModels)
QK_ORDER_HOOK(createInstances)
QK_ORDER_HOOK(setRendererDefaults)
#undef QK_ORDER_HOOK

const uint32_t kAllCaps = 0x3fed83;

// Everything the capability word looks at, P8 and the W features included.
D3D8Profile FullProfile()
{
    // Starts from the default profile and adds to it for the hardware and the reference device
    // alike. A caller gets its own copy, so a test can take single features away without touching
    // the next test's profile.
    D3D8Profile p = D3D8RecordingDefaultProfile();
    for (D3DDEVTYPE t : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        p.caps[t].RasterCaps |= D3DPRASTERCAPS_WBUFFER | D3DPRASTERCAPS_WFOG;
        // Assigned, not or-ed in: whatever the default profile lists here is replaced, so dot
        // product and luminance bump mapping are present for certain and a row can remove either
        // of them.
        p.caps[t].TextureOpCaps = D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_DOTPRODUCT3 | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE;
    }
    p.textureFormats |= D3D8_FORMAT_BIT(D3DFMT_P8);
    return p;
}

// Fixture for the tests below. A test adjusts a profile and the engine's globals, calls Create(),
// then Counted() to set the zero point, acts, and compares the callback counters, the device log
// and the globals. The device layer keeps its state in globals, so SetUp and TearDown have to put
// back whatever a test may have changed.
class SysDevice : public testing::Test {
protected:
    void SetUp() override
    {
        D3D8RecordingResetScripts();
        D3D8SetBackend(D3D8_BACKEND_RECORDING);
        // No option bits means a full-screen start. Together with the 800 x 600 X8R8G8B8 request
        // below, Create() with the default profile ends up in mode 1, while mode 0 is 640 x 480;
        // many tests switch to mode 0 for that reason.
        gQKDeviceOptions = 0;
        gQKModeWidth = 800;
        gQKModeHeight = 600;
        gQKModeFormat = D3DFMT_X8R8G8B8;
        gQKRenderer = 0;
        gQKDeviceObjects = 0;
        gQKSuspendCount = 0;
        gQKInputReacquire = 0;
        gQKQuit = 0;
        gOrder.clear();
        gCreates = gReleases = 0;
        gCreateLogLine = 0;
        QKSysSetDeviceCallbacks(GameCreate, GameRelease);
    }
    void TearDown() override
    {
        // Runs first, while the hooks, the callbacks and the recording backend are still those the
        // device was made with. Tests that loop have already released their device, so this call
        // must also work when none is left.
        QKSysReleaseAll();
        // The hook table is global and outlives the test. A hook left in it, such as the viewport
        // lambda or the order hooks, would be called by the device of the next test.
        gQKDeviceHooks = QKSysDeviceHooks{};
        QKSysSetDeviceCallbacks(nullptr, nullptr);
        gQKDeviceObjects = 0;
        gQKSuspended = 0;
        gQKSuspendCount = 0;
        gQKQuit = 0;
        D3D8SetBackend(D3D8_BACKEND_GL);
        D3D8RecordingResetScripts();
    }
    // As the engine's start-up brings the device up.
    void Create(const D3D8Profile &profile = D3D8RecordingDefaultProfile())
    {
        // The profile has to be in place before QKSysCreateDevice, which enumerates adapters,
        // modes and formats from it. Clearing the log here means that CreateLine() finds the
        // creation made by this call and not one of an earlier loop pass.
        D3D8RecordingSetProfile(profile);
        D3D8RecordingClearLog();
        QKSysCreateDevice();
        ASSERT_NE(gQKDevice, nullptr);
        QKSysSetFpuControl();
        // Marks the game's objects as existing. The release and reset protocol depends on this
        // flag: while it is set, QKSysResetDevice does nothing and a release really runs; once the
        // objects are released it is the other way round.
        gQKDeviceObjects = 1;
    }
    // Sets the zero point for ExpectCounts() and the log checks, so that work done by Create() or
    // by preparing a state is not counted. It leaves the device, the suspension state and
    // gQKDeviceObjects alone.
    void Counted()
    {
        gCreates = gReleases = 0;
        gOrder.clear();
        gQKInputReacquire = 0;
        D3D8RecordingClearLog();
    }
    // Calls the hook directly, without a window procedure or message queue, and hands back its
    // result. In the state machine table the rows expecting -1 leave all checked state as it was;
    // handled messages give 0.
    LRESULT Send(uint32_t message, WPARAM wparam, LPARAM lparam = 0)
    {
        return QKSysDeviceWindowHook(gQKWindow, message, wparam, lparam);
    }
    // Counts log lines by their text. The trailing space is part of the key, as in "Reset 640x480
    // ...".
    static uint32_t Resets() { return D3D8RecordingCount("Reset "); }
    // Releases of the game's objects, device resets and re-creations since
    // the last Counted().
    static void ExpectCounts(uint32_t releases, uint32_t resets, uint32_t creates)
    {
        EXPECT_EQ(gReleases, releases);
        EXPECT_EQ(Resets(), resets);
        EXPECT_EQ(gCreates, creates);
    }
    // Returns the first creation line in the log, or an empty string if no device was asked for.
    // The 13 is the length of "CreateDevice " with its space.
    static std::string CreateLine()
    {
        for (const std::string &line : D3D8RecordingLog())
            if (line.compare(0, 13, "CreateDevice ") == 0) return line;
        return "";
    }
    // Dereferences the current device record without a check, so call it only after Create() has
    // succeeded.
    const QKSysDeviceRecord &Device() { return *QKSysCurrentDevice(); }
};

// ------------------------------------------------------------- enumeration

TEST_F(SysDevice, ModeFilterKeepsLargeWideningThirtyTwoBitModesOnce)
{
    // The table is input and expectation in one: all rows are offered as adapter modes, and those
    // marked as listed must come back in the same order. The shape test keeps ratios from 4:3 to
    // 16:9 inclusive. 1920 x 1080 passes because 1920 * 9 equals 1080 * 16 (17280); with 1079
    // lines the right side is 17264 and the mode is too wide. 1279 x 960 fails at the other end,
    // 3837 against 3840.
    struct ModeCase {
        UINT width, height, refresh;
        D3DFORMAT format;
        bool listed;
    } cases[] = {
        {640, 480, 60, D3DFMT_X8R8G8B8, true},
        {639, 480, 60, D3DFMT_X8R8G8B8, false},    // too narrow
        {720, 470, 60, D3DFMT_X8R8G8B8, false},    // too low
        {800, 600, 60, D3DFMT_X8R8G8B8, true},
        {800, 600, 85, D3DFMT_X8R8G8B8, false},    // the same mode at another rate
        {800, 600, 60, D3DFMT_A8R8G8B8, true},
        {800, 600, 60, D3DFMT_R5G6B5, false},      // 16-bit
        {1280, 1024, 60, D3DFMT_X8R8G8B8, false},  // 5:4
        {1920, 1080, 60, D3DFMT_X8R8G8B8, true},   // 16:9 within the bound
        {1920, 1079, 60, D3DFMT_X8R8G8B8, false},  // just wider than 16:9
        {2560, 1080, 60, D3DFMT_X8R8G8B8, false},
        {1280, 960, 60, D3DFMT_X8R8G8B8, true},    // 4:3 exactly
        {1279, 960, 60, D3DFMT_X8R8G8B8, false},   // just narrower than 4:3
    };
    D3D8Profile p = D3D8RecordingDefaultProfile();
    p.modes.clear();
    for (const ModeCase &c : cases) p.modes.push_back({c.width, c.height, c.refresh, c.format});
    Create(p);

    const QKSysDeviceRecord &d = Device();
    // Index into the kept list. It moves on only for listed rows, so a dropped, swapped or
    // additional mode shifts the comparison and shows up.
    uint32_t n = 0;
    for (const ModeCase &c : cases) {
        if (!c.listed) continue;
        // Stops before modes[n] is read beyond the modes that were really kept.
        ASSERT_LT(n, d.modeCount);
        EXPECT_EQ(d.modes[n].width, c.width) << n;
        EXPECT_EQ(d.modes[n].height, c.height) << n;
        EXPECT_EQ(d.modes[n].format, c.format) << n;
        EXPECT_EQ(d.modes[n].depthFormat, D3DFMT_D24S8) << n;
        n++;
    }
    // Five of the rows are listed. The loop alone would miss extra modes at the end of the list;
    // this comparison catches them.
    EXPECT_EQ(d.modeCount, n);
    EXPECT_EQ(gQKAdapters[0].deviceCount, 2u);
    EXPECT_EQ(gQKAdapters[0].devices[1].type, D3DDEVTYPE_REF);
    // The requested 800 x 600 X8R8G8B8 mode is current.
    EXPECT_EQ(QKSysGetDisplayMode(), 1);
    // Both 32-bit formats read "32-bit".
    ASSERT_EQ(gQKModeCount, n);
    // Entry 2 is the A8R8G8B8 variant of 800 x 600. Its text gives only size and depth, so it
    // reads the same as a text for the X8R8G8B8 mode would.
    EXPECT_STREQ(gQKModeNames[0], "640x480 32-bit");
    EXPECT_STREQ(gQKModeNames[2], "800x600 32-bit");
    EXPECT_STREQ(gQKModeNames[3], "1920x1080 32-bit");
}

TEST_F(SysDevice, ModesOfAFormatTheDeviceCannotShowAreDropped)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    // Here 800 x 600 exists only as A8R8G8B8, which the display formats below leave out. Only 1024
    // x 768 survives, and the size requested by SetUp is no longer to be had.
    p.modes = {{800, 600, 60, D3DFMT_A8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
    p.displayFormats = D3D8_FORMAT_BIT(D3DFMT_X8R8G8B8);
    // Without D24S8 the depth choice has to fall back. Of the two formats offered, D16 is taken
    // before D15S1, for the mode as well as for windowed rendering.
    p.depthFormats = D3D8_FORMAT_BIT(D3DFMT_D16) | D3D8_FORMAT_BIT(D3DFMT_D15S1);
    Create(p);
    ASSERT_EQ(Device().modeCount, 1u);
    EXPECT_EQ(Device().modes[0].width, 1024u);
    EXPECT_EQ(Device().modes[0].depthFormat, D3DFMT_D16);
    EXPECT_EQ(gQKWindowedDepthFormat, D3DFMT_D16);
    // The requested mode is not offered: the first one is current.
    EXPECT_EQ(QKSysGetDisplayMode(), 0);
}

TEST_F(SysDevice, DevicesWithoutTheMinimumCapabilitiesAreNotKept)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    // Replaces the addressing modes by MIRROR alone, so the reference device has neither WRAP nor
    // CLAMP and fails the minimum. The hardware device is untouched and stays.
    p.caps[D3DDEVTYPE_REF].TextureAddressCaps = D3DPTADDRESSCAPS_MIRROR;
    Create(p);
    EXPECT_EQ(gQKAdapters[0].deviceCount, 1u);
    // The rejected device's slot lies just past deviceCount. It must hold no modes, so nothing
    // left from filling it in can be taken for a usable device.
    EXPECT_EQ(gQKAdapters[0].devices[1].modeCount, 0u);

    D3DCAPS8 caps = p.caps[D3DDEVTYPE_HAL];
    EXPECT_TRUE(QKSysDeviceUsable(&caps));
    // Each row names one capability field through a member pointer and the bits to keep in it. The
    // masks remove a whole group at once, for instance WRAP and CLAMP together.
    struct Missing {
        DWORD D3DCAPS8::*field;
        DWORD keep;
    } rows[] = {
        {&D3DCAPS8::DevCaps, ~(DWORD)D3DDEVCAPS_DRAWPRIMTLVERTEX},
        {&D3DCAPS8::ShadeCaps, ~(DWORD)(D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB)},
        {&D3DCAPS8::TextureCaps, ~(DWORD)(D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA)},
        {&D3DCAPS8::TextureAddressCaps, ~(DWORD)(D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP)},
    };
    for (const Missing &m : rows) {
        // A fresh copy for each row, so a refusal can come only from the one field changed here.
        D3DCAPS8 c = caps;
        c.*m.field &= m.keep;
        EXPECT_FALSE(QKSysDeviceUsable(&c));
    }
    // The counterpart of the rows above: one bit from each of these three groups is enough.
    // Specular Gouraud without RGB Gouraud, alpha without perspective and CLAMP without WRAP still
    // make a usable device.
    D3DCAPS8 one = caps;
    one.ShadeCaps = D3DPSHADECAPS_SPECULARGOURAUDRGB;
    one.TextureCaps = D3DPTEXTURECAPS_ALPHA;
    one.TextureAddressCaps = D3DPTADDRESSCAPS_CLAMP;
    EXPECT_TRUE(QKSysDeviceUsable(&one));
}

TEST_F(SysDevice, CapabilityWordHasAFlagPerCapability)
{
    // Each row takes one feature from a full profile and names the flags that must vanish. Index 1
    // in caps is D3DDEVTYPE_HAL. The lost masks of all rows together make up exactly kAllCaps, so
    // no flag of the word goes untested. Without table fog, for example, 0x3fed83 becomes
    // 0x3fed82.
    struct Row {
        const char *what;
        void (*change)(D3D8Profile *);
        uint32_t lost;
    } rows[] = {
        {"nothing", [](D3D8Profile *) {}, 0},
        {"table fog", [](D3D8Profile *p) { p->caps[1].RasterCaps &= ~(DWORD)D3DPRASTERCAPS_FOGTABLE; }, 0x1},
        {"vertex fog", [](D3D8Profile *p) { p->caps[1].RasterCaps &= ~(DWORD)D3DPRASTERCAPS_FOGVERTEX; }, 0x2},
        {"windowed", [](D3D8Profile *p) { p->caps[1].Caps2 = 0; }, 0x80},
        {"dot3", [](D3D8Profile *p) { p->caps[1].TextureOpCaps &= ~(DWORD)D3DTEXOPCAPS_DOTPRODUCT3; }, 0x40000},
        {"bump",
         [](D3D8Profile *p) {
             // Flag 0x100 stands for bump mapping by either method. The dot3 row shows that it
             // survives on luminance bump mapping alone, so both operations must go before it is
             // lost, and 0x40000 goes with them.
             p->caps[1].TextureOpCaps &= ~(DWORD)(D3DTEXOPCAPS_DOTPRODUCT3 | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
         },
         0x40100},
        {"mip linear", [](D3D8Profile *p) { p->caps[1].TextureFilterCaps = D3DPTFILTERCAPS_MIPFPOINT; }, 0x400},
        {"w buffer", [](D3D8Profile *p) { p->caps[1].RasterCaps &= ~(DWORD)D3DPRASTERCAPS_WBUFFER; }, 0x800},
        {"anisotropy", [](D3D8Profile *p) { p->caps[1].RasterCaps &= ~(DWORD)D3DPRASTERCAPS_ANISOTROPY; }, 0x2000},
        {"clip tl", [](D3D8Profile *p) { p->caps[1].PrimitiveMiscCaps &= ~(DWORD)D3DPMISCCAPS_CLIPTLVERTS; }, 0x4000},
        {"hw tnl", [](D3D8Profile *p) { p->caps[1].DevCaps &= ~(DWORD)D3DDEVCAPS_HWTRANSFORMANDLIGHT; }, 0x8000},
        {"w fog", [](D3D8Profile *p) { p->caps[1].RasterCaps &= ~(DWORD)D3DPRASTERCAPS_WFOG; }, 0x10000},
        {"cube", [](D3D8Profile *p) { p->caps[1].TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_CUBEMAP; }, 0x20000},
        {"p8", [](D3D8Profile *p) { p->textureFormats &= ~D3D8_FORMAT_BIT(D3DFMT_P8); }, 0x80000},
        {"dxt1", [](D3D8Profile *p) { p->textureFormats &= ~D3D8_FORMAT_BIT(D3DFMT_DXT1); }, 0x100000},
        {"colour write",
         [](D3D8Profile *p) { p->caps[1].PrimitiveMiscCaps &= ~(DWORD)D3DPMISCCAPS_COLORWRITEENABLE; }, 0x200000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        D3D8Profile p = FullProfile();
        r.change(&p);
        Create(p);
        EXPECT_EQ(QKSysGetDeviceCaps(), kAllCaps & ~r.lost);
        // The next pass calls Create() with another profile, so this pass's device must be gone
        // first.
        QKSysReleaseAll();
    }
    // Windowed rendering also needs a 32-bit desktop.
    D3D8Profile p = FullProfile();
    // The device is still allowed to show the 16-bit desktop format, which leaves the depth of the
    // desktop as the reason for refusing windowed mode.
    p.desktop.Format = D3DFMT_R5G6B5;
    p.displayFormats |= D3D8_FORMAT_BIT(D3DFMT_R5G6B5);
    Create(p);
    EXPECT_EQ(QKSysGetDeviceCaps() & 0x80u, 0u);
    EXPECT_FALSE(Device().canWindow);
}

TEST_F(SysDevice, AdapterVendorsSwitchTheirQuirksOn)
{
    D3D8Profile p = FullProfile();
    // Vendor numbers come from the adapter identifier and switch on workarounds that the
    // capability bits cannot express. The two vendors tried here set different flags.
    p.identifier.VendorId = 0x121a;
    Create(p);
    EXPECT_EQ(gQKNoSharedVertexBuffers, 1u);
    EXPECT_EQ(gQKClearDepthQuirk, 0u);
    QKSysReleaseAll();

    p.identifier.VendorId = 0x1039;
    Create(p);
    // The flag set by the first adapter is 0 again: creation decides the quirks afresh and does
    // not carry them over from an earlier device.
    EXPECT_EQ(gQKNoSharedVertexBuffers, 0u);
    EXPECT_EQ(gQKClearDepthQuirk, 1u);
    // No hardware vertex processing, no dot-product or bump mapping.
    EXPECT_EQ(QKSysGetDeviceCaps(), kAllCaps & ~0x40100u);
    // Vertex processing falls back to software, 0x20, although the profile offers hardware
    // transform and lighting. The 0x8000 flag for that feature stays in the capability word, so
    // the word alone does not tell how the device was created.
    EXPECT_EQ(gQKHWVertexShaders, 0u);
    EXPECT_EQ(CreateLine().rfind("CreateDevice 0 HAL 0x20 ", 0), 0u) << CreateLine();
}

// -------------------------------------------------------- vertex processing

TEST_F(SysDevice, VertexProcessingFollowsTheRendererSettingAndTheDevice)
{
    // Renderer 0 follows the device: hardware processing needs transform and lighting plus vertex
    // shaders 1.1, older or absent shaders give mixed processing, and no hardware transform gives
    // software. Renderers 1 and 2 force software even on a capable device, and 3 behaves like 0 in
    // the two cases tried. Hardware shaders are reported only where processing is pure hardware,
    // not when it is mixed.
    struct Row {
        uint32_t renderer;
        bool hwTnl;
        DWORD vertexShaders;
        DWORD behaviour;
        uint32_t hwShaders;
    } rows[] = {
        {0, true, D3DVS_VERSION(1, 1), D3DCREATE_HARDWARE_VERTEXPROCESSING, 1},
        {0, false, D3DVS_VERSION(1, 1), D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0},
        {0, true, D3DVS_VERSION(1, 0), D3DCREATE_MIXED_VERTEXPROCESSING, 0},
        {0, true, 0, D3DCREATE_MIXED_VERTEXPROCESSING, 0},
        {7, true, D3DVS_VERSION(1, 1), D3DCREATE_HARDWARE_VERTEXPROCESSING, 1},  // counts as 0
        {1, true, D3DVS_VERSION(1, 1), D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0},
        {2, true, D3DVS_VERSION(1, 1), D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0},
        {3, true, D3DVS_VERSION(1, 0), D3DCREATE_MIXED_VERTEXPROCESSING, 0},
        {3, true, D3DVS_VERSION(1, 1), D3DCREATE_HARDWARE_VERTEXPROCESSING, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "renderer " << r.renderer << " tnl " << r.hwTnl << " vs 0x" << std::hex
                                        << r.vertexShaders);
        D3D8Profile p = D3D8RecordingDefaultProfile();
        if (!r.hwTnl) p.caps[D3DDEVTYPE_HAL].DevCaps &= ~(DWORD)D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        p.caps[D3DDEVTYPE_HAL].VertexShaderVersion = r.vertexShaders;
        // Read during creation, so it has to be set before Create().
        gQKRenderer = r.renderer;
        Create(p);
        char expected[64];
        // The trailing space closes the number, so 0x40 cannot match a longer value that begins
        // alike. rfind with position 0 then tests whether the line starts with this text.
        std::snprintf(expected, sizeof expected, "CreateDevice 0 HAL 0x%x ", r.behaviour);
        EXPECT_EQ(CreateLine().rfind(expected, 0), 0u) << CreateLine();
        EXPECT_EQ(gQKHWVertexShaders, r.hwShaders);
        QKSysReleaseAll();
    }
}

// ---------------------------------------------------- presentation parameters

TEST_F(SysDevice, FullScreenPresentsTheCurrentModeWithFlipAndOneInterval)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    // Two guard bands on either side of the screen size. The right one, 700, is inside an 800 wide
    // screen, so the screen wins and the limit becomes 800 - 1 = 799. The bottom one is beyond the
    // 600 lines and is used itself: 4000 - 1 = 3999.
    p.caps[D3DDEVTYPE_HAL].GuardBandRight = 700.0f;
    p.caps[D3DDEVTYPE_HAL].GuardBandBottom = 4000.0f;
    Create(p);
    EXPECT_EQ(CreateLine(), "CreateDevice 0 HAL 0x40 800x600 A8R8G8B8 windowed 0 depth D24S8");
    EXPECT_EQ(gQKPresentParams.SwapEffect, D3DSWAPEFFECT_FLIP);
    EXPECT_EQ(gQKPresentParams.FullScreen_PresentationInterval, (UINT)D3DPRESENT_INTERVAL_ONE);
    EXPECT_EQ(gQKScreenWidth, 800u);
    EXPECT_EQ(gQKScreenHeight, 600u);
    EXPECT_FLOAT_EQ(gQKAspect, 800.0f / 600.0f);
    EXPECT_EQ(gQKGuardBandLeft, -2048.0f);
    EXPECT_EQ(gQKGuardBandRight, 799.0f);  // the screen is wider than the band
    EXPECT_EQ(gQKGuardBandBottom, 3999.0f);
    EXPECT_EQ(gQKCursorShown, 0u);
    // Lighting defaults on the new device.
    for (const char *line : {"SetRenderState DIFFUSEMATERIALSOURCE 1", "SetRenderState LIGHTING 1",
                             "SetRenderState COLORVERTEX 1", "SetRenderState SPECULARENABLE 0",
                             "SetRenderState LOCALVIEWER 1", "SetRenderState NORMALIZENORMALS 0"})
        EXPECT_EQ(D3D8RecordingCount(line), 1u) << line;
}

TEST_F(SysDevice, WindowedPresentsTheDesktopFormatUnlessTheDeviceCannotWindow)
{
    // Must be set before Create(), which picks windowed or full-screen parameters from it.
    gQKDeviceOptions = QKSYS_OPTION_WINDOWED;
    Create();
    // Without a window the device chooses the size of its back buffer.
    EXPECT_EQ(CreateLine(), "CreateDevice 0 HAL 0x40 0x0 A8R8G8B8 windowed 1 depth D24S8");
    EXPECT_EQ(gQKPresentParams.SwapEffect, D3DSWAPEFFECT_DISCARD);
    // The request was 0x0, so these numbers can only have been read back from the device after
    // creation. The engine must not take the screen size from its own request in windowed mode.
    EXPECT_EQ(gQKScreenWidth, 640u);
    EXPECT_EQ(gQKScreenHeight, 480u);
    EXPECT_EQ(gQKCursorShown, 1u);
    QKSysReleaseAll();

    D3D8Profile p = D3D8RecordingDefaultProfile();
    // Takes the windowed capability away while the windowed option is still set from the first
    // half. Creation has to clear the option itself and fall back to full screen, or the option
    // would disagree with the device.
    p.caps[D3DDEVTYPE_HAL].Caps2 = 0;
    Create(p);
    EXPECT_EQ(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);
    EXPECT_EQ(gQKPresentParams.Windowed, FALSE);
}

TEST_F(SysDevice, CreationFailuresAreFatal)
{
    // Armed before Create(), which clears the log but leaves scripted failures in place.
    D3D8RecordingFailNext("CreateDevice", D3DERR_NOTAVAILABLE);
    QK_EXPECT_FATAL(Create(), "QKSys: Failed to create Direct3DDevice");
    QKSysReleaseAll();
    // Enumeration reads the desktop mode first, then creation reads it again.
    D3D8RecordingFailNext("GetAdapterDisplayMode", D3DERR_NOTAVAILABLE);
    // Failures for the same call queue up. The first is used by enumeration, which carries on, and
    // the second reaches creation, where it is fatal. With a single failure the second read would
    // succeed.
    D3D8RecordingFailNext("GetAdapterDisplayMode", D3DERR_NOTAVAILABLE);
    QK_EXPECT_FATAL(Create(), "QKSys: Failed to GetAdapterDisplyMode()");
}

// ---------------------------------------------------------- texture formats

struct FormatExpect {
    // Expected layout of one texture format slot. Both arrays are in the order red, green, blue,
    // alpha.
    D3DFORMAT format;
    uint32_t bits[4], shifts[4];
};

// Compares all nine fields of a slot. The slot name goes into the trace, since one table row
// checks seven slots with this function.
void ExpectFormat(const QKTextureFormat &f, const FormatExpect &e, const char *slot)
{
    SCOPED_TRACE(slot);
    EXPECT_EQ(f.format, e.format) << D3D8FormatName(f.format);
    EXPECT_EQ(f.redBits, e.bits[0]);
    EXPECT_EQ(f.greenBits, e.bits[1]);
    EXPECT_EQ(f.blueBits, e.bits[2]);
    EXPECT_EQ(f.alphaBits, e.bits[3]);
    EXPECT_EQ(f.redShift, e.shifts[0]);
    EXPECT_EQ(f.greenShift, e.shifts[1]);
    EXPECT_EQ(f.blueShift, e.shifts[2]);
    EXPECT_EQ(f.alphaShift, e.shifts[3]);
}

// A shift is the position of a channel's lowest bit. Here blue takes bits 0 to 4, green 5 to 10
// and red 11 to 15, so full red is 31 << 11 = 0xf800. A channel with no bits has shift 0.
const FormatExpect kR5G6B5 = {D3DFMT_R5G6B5, {5, 6, 5, 0}, {11, 5, 0, 0}};
// The top bit is unused and not alpha, so alpha has 0 bits here; A1R5G5B5 has the same colour
// layout with alpha at shift 15.
const FormatExpect kX1R5G5B5 = {D3DFMT_X1R5G5B5, {5, 5, 5, 0}, {10, 5, 0, 0}};
const FormatExpect kA4R4G4B4 = {D3DFMT_A4R4G4B4, {4, 4, 4, 4}, {8, 4, 0, 12}};
const FormatExpect kA1R5G5B5 = {D3DFMT_A1R5G5B5, {5, 5, 5, 1}, {10, 5, 0, 15}};
const FormatExpect kR8G8B8 = {D3DFMT_R8G8B8, {8, 8, 8, 0}, {16, 8, 0, 0}};
const FormatExpect kX8R8G8B8 = {D3DFMT_X8R8G8B8, {8, 8, 8, 0}, {16, 8, 0, 0}};
const FormatExpect kA8R8G8B8 = {D3DFMT_A8R8G8B8, {8, 8, 8, 8}, {16, 8, 0, 24}};
// Block-compressed formats have no channels at fixed positions in a pixel, so bits and shifts are
// all expected to be 0.
const FormatExpect kDXT1 = {D3DFMT_DXT1, {}, {}};
const FormatExpect kDXT3 = {D3DFMT_DXT3, {}, {}};
// The layout expected for this format is four 8-bit channels, unlike the 6, 5 and 5 bits of its
// stored pixels. Code that uses the bits and shifts of this slot cannot derive them from the
// format's name.
const FormatExpect kL6V5U5 = {D3DFMT_L6V5U5, {8, 8, 8, 8}, {24, 8, 0, 16}};
const FormatExpect kNone = {D3DFMT_UNKNOWN, {}, {}};

uint64_t Formats(std::initializer_list<D3DFORMAT> formats)
{
    uint64_t set = 0;
    for (D3DFORMAT f : formats) set |= D3D8_FORMAT_BIT(f);
    return set;
}

TEST_F(SysDevice, TextureFormatsTakeTheFirstChoiceTheDeviceOffers)
{
    // The rows pin down the order of preference and the fallbacks. Writable takes R5G6B5 before
    // X1R5G5B5, and writable alpha A4R4G4B4 before A1R5G5B5. Opaque takes R8G8B8, then X8R8G8B8,
    // then the writable format; alpha takes A8R8G8B8, then writable alpha. A compressed slot
    // without its DXT format repeats the uncompressed one. Bump maps use DXT3 with dot product and
    // L6V5U5 with luminance bump mapping.
    struct Row {
        const char *what;
        uint64_t formats;
        DWORD textureOps;
        FormatExpect writable, writableAlpha, opaque, compressedOpaque, alpha, compressedAlpha, bump;
        bool bumpKept;
    } rows[] = {
        {"everything",
         Formats({D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8,
                  D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_L6V5U5}),
         D3DTEXOPCAPS_DOTPRODUCT3, kR5G6B5, kA4R4G4B4, kR8G8B8, kDXT1, kA8R8G8B8, kDXT3, kDXT3, true},
        {"no A4R4G4B4: A1R5G5B5; nothing wider: the 16-bit slots again",
         Formats({D3DFMT_R5G6B5, D3DFMT_A1R5G5B5}), 0, kR5G6B5, kA1R5G5B5, kR5G6B5, kR5G6B5, kA1R5G5B5, kA1R5G5B5,
         kNone, false},
        {"second choices", Formats({D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}), 0,
         kX1R5G5B5, kA4R4G4B4, kX8R8G8B8, kX8R8G8B8, kA8R8G8B8, kA8R8G8B8, kNone, false},
        {"luminance bump maps", Formats({D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_L6V5U5}),
         D3DTEXOPCAPS_BUMPENVMAPLUMINANCE, kR5G6B5, kA4R4G4B4, kR5G6B5, kR5G6B5, kA4R4G4B4, kA4R4G4B4, kL6V5U5, true},
        {"bump caps without a bump format", Formats({D3DFMT_R5G6B5, D3DFMT_A4R4G4B4}),
         D3DTEXOPCAPS_BUMPENVMAPLUMINANCE, kR5G6B5, kA4R4G4B4, kR5G6B5, kR5G6B5, kA4R4G4B4, kA4R4G4B4, kNone, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        D3D8Profile p = D3D8RecordingDefaultProfile();
        p.textureFormats = r.formats;
        p.caps[D3DDEVTYPE_HAL].TextureOpCaps = D3DTEXOPCAPS_MODULATE | r.textureOps;
        Create(p);
        // A separate step after creation, because it asks the existing device for its formats.
        QKSysChooseTextureFormats();
        ExpectFormat(gQKTexFormatWritable, r.writable, "writable");
        ExpectFormat(gQKTexFormatWritableAlpha, r.writableAlpha, "writable alpha");
        ExpectFormat(gQKTexFormatOpaque, r.opaque, "opaque");
        ExpectFormat(gQKTexFormatCompressedOpaque, r.compressedOpaque, "compressed opaque");
        ExpectFormat(gQKTexFormatAlpha, r.alpha, "alpha");
        ExpectFormat(gQKTexFormatCompressedAlpha, r.compressedAlpha, "compressed alpha");
        ExpectFormat(gQKTexFormatBump, r.bump, "bump");
        // Read after the choice, which can take the bump flag back. In the last row the device has
        // the texture operation but no L6V5U5, so the slot stays empty and 0x100 must go.
        EXPECT_EQ((QKSysGetDeviceCaps() & 0x100u) != 0, r.bumpKept);
        QKSysReleaseAll();
    }
}

TEST_F(SysDevice, WithoutA16BitFormatTheChoiceIsFatal)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    // 32-bit formats are on offer, but the writable slots accept 16-bit ones only, so wider
    // formats do not rescue the choice.
    p.textureFormats = Formats({D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8});
    Create(p);
    QK_EXPECT_FATAL(QKSysChooseTextureFormats(), "QkSys: Can't find a suitable 16-bit non-alpha texture format");
    QKSysReleaseAll();

    // Now the opaque 16-bit format is found and the search gets as far as the alpha one, where
    // neither A4R4G4B4 nor A1R5G5B5 is available.
    p.textureFormats = Formats({D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8});
    Create(p);
    QK_EXPECT_FATAL(QKSysChooseTextureFormats(), "QkSys: Can't find a suitable 16-bit alpha texture format");
}

// ------------------------------------------------- release and re-create

TEST_F(SysDevice, ResetReleasesAndRecreatesInTheFixedOrder)
{
    QKSysDeviceHooks &h = gQKDeviceHooks;
    h.releaseLineBuffer = releaseLineBuffer;
    h.releasePrimBuffers = releasePrimBuffers;
    h.releaseTextures = releaseTextures;
    h.releaseRenderer = releaseRenderer;
    h.releaseProceduralTextures = releaseProceduralTextures;
    h.releaseInstances = releaseInstances;
    h.releaseModels = releaseModels;
    h.createRenderer = createRenderer;
    h.createTextures = createTextures;
    h.createProceduralTextures = createProceduralTextures;
    h.createPrimBuffers = createPrimBuffers;
    h.createLineBuffer = createLineBuffer;
    h.createDefaultMaterial = createDefaultMaterial;
    h.createModels = createModels;
    h.createInstances = createInstances;
    h.setRendererDefaults = setRendererDefaults;
    Create();
    // A first creation calls just these two hooks. Textures, buffers, models and the game's own
    // objects are not made here; those hooks belong to the path after a reset.
    EXPECT_EQ(gOrder, (std::vector<std::string>{"createRenderer", "setRendererDefaults"}));

    Counted();
    QKSysSetDisplayMode(0);
    // Direct3D 8 refuses a Reset while resources in the default pool exist, so all releases come
    // before it. The game's callback is last on both sides: it releases after the engine's hooks
    // and creates once textures, buffers, models and instances are back. setRendererDefaults
    // belongs to first creation and must not appear here.
    const std::vector<std::string> expected = {
        "releaseLineBuffer", "releasePrimBuffers",       "releaseTextures",   "releaseRenderer",
        "releaseProceduralTextures", "releaseInstances", "releaseModels",     "game release",
        "createRenderer",    "createTextures",           "createProceduralTextures", "createPrimBuffers",
        "createLineBuffer",  "createDefaultMaterial",    "createModels",      "createInstances",
        "game create"};
    EXPECT_EQ(gOrder, expected);
    EXPECT_TRUE(D3D8RecordingCount("Reset 640x480 A8R8G8B8 windowed 0 depth D24S8") == 1) << D3D8RecordingDump();
    EXPECT_EQ(gQKScreenWidth, 640u);
    EXPECT_EQ(QKSysGetDisplayMode(), 0);
    // The view goes to the device again after the reset.
    EXPECT_EQ(D3D8RecordingCount("SetTransform VIEW"), 1u);

    // Objects that exist are not reset again; released ones only once.
    Counted();
    // Three calls with the objects present, then released, then released again. The reset is
    // skipped, the first release runs the callback and the second finds nothing to do. With the
    // objects gone, the later QKSysResetDevice does reset and brings them back.
    QKSysResetDevice();
    QKSysReleaseDeviceObjects();
    QKSysReleaseDeviceObjects();
    EXPECT_EQ(Resets(), 0u);
    EXPECT_EQ(gReleases, 1u);
    QKSysResetDevice();
    EXPECT_EQ(Resets(), 1u);
    EXPECT_EQ(gCreates, 1u);
}

TEST_F(SysDevice, ModeSwitchIgnoresModesOutsideTheList)
{
    Create();
    Counted();
    int32_t count = int32_t(Device().modeCount);
    // One below the list, one just past its end and one well past it. The index must be checked
    // before anything is released; otherwise a refused switch would still cost the game its
    // objects.
    for (int32_t n : {-1, count, count + 5}) QKSysSetDisplayMode(n);
    EXPECT_EQ(gReleases, 0u);
    EXPECT_EQ(Resets(), 0u);
    QKSysSetDisplayMode(count - 1);
    EXPECT_EQ(gReleases, 1u);
    EXPECT_EQ(Resets(), 1u);
    EXPECT_EQ(QKSysGetDisplayMode(), count - 1);
    EXPECT_EQ(gQKModeWidth, Device().modes[count - 1].width);
}

TEST_F(SysDevice, ModeTextsStopAtThirtyTwo)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    p.modes.clear();
    // Width grows by 8 and height by 6, so all 40 modes stay exactly 4:3 and pass the mode filter.
    // Entry 31 is 640 + 248 by 480 + 186, or 888 x 666, and the last mode is 952 wide.
    for (UINT i = 0; i < 40; i++) p.modes.push_back({640 + 8 * i, 480 + 6 * i, 60, D3DFMT_A8R8G8B8});
    Create(p);
    EXPECT_EQ(Device().modeCount, 40u);
    EXPECT_EQ(gQKModeCount, 32u);
    EXPECT_STREQ(gQKModeNames[31], "888x666 32-bit");
    // Every mode can still be chosen.
    QKSysSetDisplayMode(39);
    EXPECT_EQ(gQKScreenWidth, 952u);
}

TEST_F(SysDevice, StoredSettingsCountBothThirtyTwoBitFormats)
{
    // Works on copies, with the platform pointer turned to the local one, so storing does not
    // write into the global settings that other tests share.
    QKSysPCConfig pc = gQKSysPCConfig;
    QKEngineConfig config = gQKEngineConfig;
    config.platform = &pc;
    // The X8R8G8B8 mode is presented as A8R8G8B8: still 32-bit.
    Create();
    ASSERT_EQ(gQKPresentParams.BackBufferFormat, D3DFMT_A8R8G8B8);
    // Values set by hand, so finding them in the configuration shows they were copied from these
    // globals.
    gQKWindowWidth = 1000;
    gQKWindowX = 7;
    QKSysStoreDisplaySettings(&config);
    EXPECT_EQ(pc.colourDepth, 32u);
    EXPECT_EQ(config.modeWidth, 800u);
    EXPECT_EQ(config.modeHeight, 600u);
    EXPECT_EQ(pc.windowWidth, 1000u);
    EXPECT_EQ(pc.windowPosX, 7);
    EXPECT_EQ(pc.deviceOptions, gQKDeviceOptions);
}

TEST_F(SysDevice, FailedResetIsFatalByResultAndKeepsTheOldScreen)
{
    struct Row {
        HRESULT result;
        const char *message;
    } rows[] = {
        {E_OUTOFMEMORY, "QkSys: Reset failed on D3D Device: \"E_OUTOFMEMORY\""},
        {D3DERR_OUTOFVIDEOMEMORY, "QkSys: Reset failed on D3D Device: \"D3DERR_OUTOFVIDEOMEMORY\""},
        {D3DERR_INVALIDCALL, "QkSys: Reset failed on D3D Device: Unknown Error."},
    };
    Create();
    for (const Row &r : rows) {
        // In Ignore mode the fatal error is recorded and control returns to the device layer. Only
        // so can the state it leaves after a failed reset be examined.
        FatalCapture capture(FatalCapture::Ignore);
        D3D8RecordingFailNext("Reset", r.result);
        QKSysSetDisplayMode(0);  // 640 x 480 asked for
        EXPECT_EQ(capture.LastMessage(), r.message);
        // The 640 x 480 parameters must not stick: screen size and presentation parameters go on
        // describing the back buffer from before the failed reset.
        EXPECT_EQ(gQKScreenWidth, 800u);
        EXPECT_EQ(gQKPresentParams.BackBufferWidth, 800u);
        EXPECT_EQ(gQKDeviceObjects, 1u);
        // The failure was scripted for one call, so this reset succeeds. It returns to 800 x 600,
        // the size the next row assumes at its start.
        QKSysSetDisplayMode(1);
    }
}

TEST_F(SysDevice, AfterAResetTheStateCacheWritesItsStatesAgain)
{
    // Comes before Create(), so that the state cache is already connected when the device is made.
    QKRenderStateInit();
    Create();
    QKRenderSetLighting(0);
    Counted();
    // Same value as before, so the cache must swallow it. This shows that the write expected after
    // the reset is not simply one that happens on each call.
    QKRenderSetLighting(0);
    EXPECT_EQ(D3D8RecordingCount("SetRenderState LIGHTING"), 0u);
    QKSysSetDisplayMode(0);
    // The reset turned lighting back on; the cache must write it off again.
    Counted();
    QKRenderSetLighting(0);
    EXPECT_EQ(D3D8RecordingCount("SetRenderState LIGHTING 0"), 1u) << D3D8RecordingDump();
    // The device goes while the cache is still connected to the hooks; the shutdown afterwards
    // must also remove its hook.
    QKSysReleaseAll();
    QKRenderStateShutdown();
    EXPECT_EQ(gQKDeviceHooks.setStateCacheDevice, nullptr);
}

TEST_F(SysDevice, TextureStageStateGoesToTheFourStages)
{
    Create();
    Counted();
    // Only the first of the four calls fails. The function must still write the other three stages
    // and yet return the error, which a later success must not overwrite.
    D3D8RecordingFailNext("SetTextureStageState", D3DERR_INVALIDCALL);
    EXPECT_EQ(QKSysSetTextureStageStateAll(D3DTSS_MIPFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3D8RecordingCount("SetTextureStageState"), 4u);
    EXPECT_EQ(QKSysSetTextureStageStateAll(D3DTSS_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
    // Twice for stage 0 as well: the recording logs the failed call too. The value 2 is
    // D3DTEXF_LINEAR.
    for (const char *line : {"SetTextureStageState 0 MIPFILTER 2", "SetTextureStageState 3 MIPFILTER 2"})
        EXPECT_EQ(D3D8RecordingCount(line), 2u) << line;
}

TEST_F(SysDevice, ViewportClearsTakeTheirParts)
{
    Create();
    Counted();
    // The first argument selects the depth buffer, flag 0x2, and the second the colour target,
    // flag 0x1. With neither selected no call reaches the device, which is why four clears give
    // three log lines.
    QKSysClearViewport(1, 0, 0xff000000);
    QKSysClearViewport(0, 1, 0xff123456);
    QKSysClearViewport(0, 0, 0);
    // With a current viewport the clear is limited to its rectangle: the leading count in the log
    // line turns from 0 to 1. The log shows the number of rectangles, not their coordinates.
    gQKDeviceHooks.currentViewport = [](D3DRECT *r) {
        *r = D3DRECT{10, 20, 110, 70};
        return true;
    };
    QKSysClearViewport(1, 1, 0x80ffffff);
    const std::vector<std::string> expected = {"Clear 0 0x2 0xff000000 1 0", "Clear 0 0x1 0xff123456 1 0",
                                               "Clear 1 0x3 0x80ffffff 1 0"};
    EXPECT_EQ(D3D8RecordingLog(), expected);
    QKSysSetClearColour(0x12, 0x34, 0x56, 0x78);
    // Red, green and blue are passed first and alpha last, but alpha ends up in the top byte, as
    // D3DCOLOR has it.
    EXPECT_EQ(gQKClearColour, 0x78123456u);
}

// ------------------------------------------------------------- window hook

TEST_F(SysDevice, AltEnterTogglesOnceWhenWindowedModeIsPossible)
{
    Create();
    Counted();
    EXPECT_EQ(Send(WM_SYSKEYDOWN, VK_RETURN), 0);
    // One key press costs exactly one release, one reset and one re-creation; a second reset would
    // mean that the switch ran twice.
    ExpectCounts(1, 1, 1);
    EXPECT_EQ(gQKInputReacquire, 1u);
    EXPECT_NE(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);
    EXPECT_EQ(D3D8RecordingCount("Reset 0x0 A8R8G8B8 windowed 1"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(gQKCursorShown, 1u);
    // The mouse source changes with the mode: 0 in a window and 1 in full screen, always opposite
    // to the cursor being shown in this test.
    EXPECT_EQ(gQKMouseFromInput, 0u);

    Counted();
    Send(WM_SYSKEYDOWN, VK_RETURN);
    ExpectCounts(1, 1, 1);
    EXPECT_EQ(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);
    EXPECT_EQ(gQKCursorShown, 0u);
    EXPECT_EQ(gQKMouseFromInput, 1u);
}

TEST_F(SysDevice, AltEnterDoesNothingWhenWindowedModeIsImpossible)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    p.caps[D3DDEVTYPE_HAL].Caps2 = 0;
    Create(p);
    Counted();
    // The key still counts as handled, result 0, although nothing is released or reset.
    EXPECT_EQ(Send(WM_SYSKEYDOWN, VK_RETURN), 0);
    ExpectCounts(0, 0, 0);
    EXPECT_EQ(gQKInputReacquire, 0u);
}

TEST_F(SysDevice, HookStateMachine)
{
    // The four flags before the message are the starting state, the last four the state after it.
    // Restore in full screen switches to a window, or suspends where windows are impossible; when
    // suspended it resumes without changing mode. One row sends SC_MAXIMIZE | 2 because Windows
    // uses the low four bits of this parameter internally, so the hook must mask them off before
    // comparing.
    struct Row {
        const char *what;
        bool canWindow, windowed, suspended, active;
        uint32_t message;
        WPARAM wparam;
        LRESULT result;
        uint32_t releases, resets;
        bool suspendedAfter, windowedAfter, activeAfter, reacquire;
    } rows[] = {
        {"deactivated in full screen", true, false, false, true, WM_ACTIVATEAPP, 0, 0, 1, 0, true, false, false,
         false},
        {"activated in full screen", true, false, true, false, WM_ACTIVATEAPP, 1, 0, 0, 1, false, false, true, true},
        {"activated again", true, false, false, true, WM_ACTIVATEAPP, 1, 0, 0, 0, false, false, true, false},
        {"activated windowed", true, true, false, true, WM_ACTIVATEAPP, 1, 0, 0, 0, false, true, true, true},
        {"deactivated windowed", true, true, false, true, WM_ACTIVATEAPP, 0, 0, 0, 0, false, true, true, false},
        {"Alt+Enter suspended", true, false, true, true, WM_SYSKEYDOWN, VK_RETURN, 0, 0, 0, true, false, true,
         false},
        {"Alt+Enter inactive", true, false, false, false, WM_SYSKEYDOWN, VK_RETURN, 0, 0, 0, false, false, false,
         false},
        {"other Alt key", true, false, false, true, WM_SYSKEYDOWN, VK_TAB, 0, 0, 0, false, false, true, false},
        {"minimise", true, false, false, true, WM_SYSCOMMAND, SC_MINIMIZE, 0, 1, 0, true, false, true, false},
        {"minimise suspended", true, false, true, true, WM_SYSCOMMAND, SC_MINIMIZE, 0, 0, 0, true, false, true,
         false},
        {"maximise windowed", true, true, false, true, WM_SYSCOMMAND, SC_MAXIMIZE, 0, 1, 1, false, false, true, true},
        {"maximise suspended", true, true, true, true, WM_SYSCOMMAND, SC_MAXIMIZE | 2, 0, 0, 1, false, false, true,
         true},
        {"restore suspended", true, false, true, true, WM_SYSCOMMAND, SC_RESTORE, 0, 0, 1, false, false, true, true},
        {"restore", true, false, false, true, WM_SYSCOMMAND, SC_RESTORE, 0, 1, 1, false, true, true, true},
        {"restore suspended, no windows", false, false, true, true, WM_SYSCOMMAND, SC_RESTORE, 0, 0, 1, false, false,
         true, false},
        {"restore, no windows", false, false, false, true, WM_SYSCOMMAND, SC_RESTORE, 0, 1, 0, true, false, true,
         false},
        {"screen saver", true, false, false, true, WM_SYSCOMMAND, SC_SCREENSAVE, -1, 0, 0, false, false, true, false},
        {"key", true, false, false, true, WM_KEYDOWN, VK_RETURN, -1, 0, 0, false, false, true, false},
        {"sizing in full screen", true, false, false, true, WM_EXITSIZEMOVE, 0, -1, 0, 0, false, false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        D3D8Profile p = D3D8RecordingDefaultProfile();
        if (!r.canWindow) p.caps[D3DDEVTYPE_HAL].Caps2 = 0;
        gQKDeviceOptions = r.windowed ? uint32_t(QKSYS_OPTION_WINDOWED) : 0u;
        Create(p);
        // Suspends through the real function, so the objects are truly released. It happens before
        // Counted(), which is why rows that start suspended expect 0 releases and, on resuming, 1
        // reset.
        if (r.suspended) QKSysSuspend();
        gQKActive = r.active;
        Counted();
        EXPECT_EQ(Send(r.message, r.wparam), r.result);
        // Resets are passed twice on purpose: in each row the game's objects are re-created
        // exactly as often as the device is reset.
        ExpectCounts(r.releases, r.resets, r.resets);
        EXPECT_EQ(gQKSuspended != 0, r.suspendedAfter);
        EXPECT_EQ(gQKSuspendCount, r.suspendedAfter ? 1u : 0u);
        EXPECT_EQ((gQKDeviceOptions & QKSYS_OPTION_WINDOWED) != 0, r.windowedAfter);
        EXPECT_EQ(gQKActive != 0, r.activeAfter);
        EXPECT_EQ(gQKInputReacquire != 0, r.reacquire);
        QKSysReleaseAll();
        // SetUp runs once per test, not per row. A row that ends suspended would otherwise hand
        // its suspension to the next one.
        gQKDeviceObjects = 0;
        gQKSuspended = 0;
        gQKSuspendCount = 0;
    }
}

TEST_F(SysDevice, AltF4AsksToQuit)
{
    Create();
    Counted();
    EXPECT_EQ(Send(WM_SYSKEYDOWN, VK_F4), 0);
    // The hook merely raises the flag and releases nothing; the shutdown is left to whoever reads
    // gQKQuit.
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_EQ(gReleases, 0u);
}

TEST_F(SysDevice, SuspendAndResumeAroundTheInputConfiguration)
{
    Create();
    Counted();
    QKSysSuspend();
    QKSysSuspend();  // counted once
    EXPECT_EQ(gQKSuspendCount, 1u);
    EXPECT_EQ(gReleases, 1u);
    QKSysResume();
    EXPECT_EQ(gQKSuspendCount, 0u);
    EXPECT_EQ(gQKSuspended, 0u);
    // The whole pair costs one release, one reset and one re-creation. The second suspend neither
    // released again nor needed a second resume.
    ExpectCounts(1, 1, 1);

    Counted();
    // Returns 1 when it switched and 0 when the device was windowed already. The single reset
    // counted below shows that the second call leaves the device alone.
    EXPECT_EQ(QKSysEnterWindowed(), 1);
    EXPECT_EQ(QKSysEnterWindowed(), 0);
    EXPECT_EQ(Resets(), 1u);
    QKSysEnterFullScreen();
    EXPECT_EQ(Resets(), 2u);
    EXPECT_EQ(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);

    // The full-screen pair does nothing windowed.
    QKSysEnterWindowed();
    Counted();
    QKSysSuspendFullScreen();
    QKSysResumeFullScreen();
    EXPECT_EQ(gReleases + Resets(), 0u);
    QKSysEnterFullScreen();
    Counted();
    QKSysSuspendFullScreen();
    EXPECT_EQ(gQKSuspendCount, 1u);
    QKSysResumeFullScreen();
    EXPECT_EQ(gQKSuspendCount, 0u);
    ExpectCounts(1, 1, 1);
    // Resuming full screen also asks for the input devices to be acquired again.
    EXPECT_EQ(gQKInputReacquire, 1u);
}

// A lost device: nothing is reset or re-created, and only empty frames go to
// the device, until the system gives the device back.
TEST_F(SysDevice, LostDeviceDrawsEmptyFramesUntilItComesBack)
{
    Create();
    // Losing the focus in full screen suspends and releases the objects, so the activation below
    // has a device to reset and objects to bring back.
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_EQ(gQKSuspended, 1u);
    Counted();
    // Three more tests find the device lost, then it can be reset.
    D3D8RecordingLoseDevice(3);
    // The waiting happens inside this one call: it returns after the device has come back, so the
    // log then holds the whole sequence from the first test to the re-creation.
    Send(WM_ACTIVATEAPP, 1);

    const std::vector<std::string> &log = D3D8RecordingLog();
    // The log's size stands for "not found". The assertion after the loop relies on that and
    // prevents a scan up to a reset that never happened.
    size_t reset = log.size();
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].compare(0, 6, "Reset ") == 0) reset = i;
    ASSERT_LT(reset, log.size()) << D3D8RecordingDump();
    // Tallies what was sent before the reset. For 3 lost answers there must be 3 BeginScene and 3
    // EndScene lines, and no line that draws or presents.
    uint32_t lost = 0, begins = 0, ends = 0, others = 0;
    for (size_t i = 0; i < reset; i++) {
        const std::string &line = log[i];
        if (line == "TestCooperativeLevel -> D3DERR_DEVICELOST") {
            lost++;
        } else if (line == "BeginScene") {
            begins++;
        } else if (line == "EndScene") {
            ends++;
        } else if (line.compare(0, 4, "Draw") == 0 || line == "Present") {
            others++;
        }
    }
    EXPECT_EQ(lost, 3u);
    EXPECT_EQ(begins, 3u);
    EXPECT_EQ(ends, 3u);
    EXPECT_EQ(others, 0u) << D3D8RecordingDump();
    // The fourth test reports that the device can be reset. That is the one moment at which Reset
    // is allowed, hence a single reset afterwards.
    EXPECT_EQ(D3D8RecordingCount("TestCooperativeLevel -> D3DERR_DEVICENOTRESET"), 1u);
    EXPECT_EQ(Resets(), 1u);
    EXPECT_EQ(gCreates, 1u);
    EXPECT_GT(gCreateLogLine, reset);
    EXPECT_EQ(gQKSuspended, 0u);
    EXPECT_EQ(gQKDeviceObjects, 1u);
}

TEST_F(SysDevice, DragOnlyReshapesWindowedDevicesThatCanWindow)
{
    // Without a window the frame measures 0: the client is the proposed
    // rectangle.
    struct Row {
        // The dragged side decides which edge moves; the opposite one stays. A 500 x 500 client is
        // too narrow and becomes 500 * 4 / 3 = 666 wide: the right edge goes to 766, or the left
        // one to 600 - 666 = -66. 1000 x 400 is too wide and gets 1000 * 9 / 16 = 562 lines, so
        // top is 400 - 562 = -162. 600 x 450 has a good shape but is below 640 x 480 and grows to
        // that, with top at 550 - 480 = 70.
        WPARAM side;
        RECT proposed, expected;
    } rows[] = {
        {WMSZ_BOTTOMRIGHT, {100, 100, 600, 600}, {100, 100, 766, 600}},  // 500 x 500 -> 666 x 500
        {WMSZ_LEFT, {100, 100, 600, 600}, {-66, 100, 600, 600}},
        {WMSZ_TOPLEFT, {0, 0, 1000, 400}, {0, -162, 1000, 400}},     // 1000 x 400 -> 1000 x 562
        {WMSZ_TOP, {0, 100, 600, 550}, {0, 70, 640, 550}},
        {WMSZ_BOTTOM, {0, 0, 800, 600}, {0, 0, 800, 600}},           // already fine
    };
    gQKDeviceOptions = QKSYS_OPTION_WINDOWED;
    Create();
    Send(WM_ENTERSIZEMOVE, 0);
    for (const Row &r : rows) {
        // The hook changes the rectangle in place through the message parameter, as WM_SIZING
        // requires, so the table row is copied first.
        RECT rect = r.proposed;
        EXPECT_EQ(Send(WM_SIZING, r.side, reinterpret_cast<LPARAM>(&rect)), 0);
        EXPECT_EQ(rect.left, r.expected.left) << r.side;
        EXPECT_EQ(rect.top, r.expected.top) << r.side;
        EXPECT_EQ(rect.right, r.expected.right) << r.side;
        EXPECT_EQ(rect.bottom, r.expected.bottom) << r.side;
    }
    QKSysEnterFullScreen();
    // The same 500 x 500 square that was widened to 666 in a window. In full screen the message is
    // still answered with 0, but the rectangle stays as proposed.
    RECT rect = {0, 0, 500, 500};
    EXPECT_EQ(Send(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&rect)), 0);
    EXPECT_EQ(rect.right, 500);
}

}  // namespace
