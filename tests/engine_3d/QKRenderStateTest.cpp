/*
 * Checks the render-state layer by driving it against a recording Direct3D 8 device, whose calls
 * are kept as lines of text. The fixture empties the shared handler table and lists, installs
 * hooks that record shader modes and answer texture lookups from a map, and applies the default
 * states. A test then sets states directly or through queued items, places a mark in the log and
 * asks what was written since, or what value a state was last given. Many checks concern writes
 * that must not happen, because the layer keeps a cache and leaves out redundant calls.
 */
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shader modes handed to the applyShaderMode hook, in call order. The three globals outlive a
// fixture, so SetUp empties them before each test.
std::vector<uint32_t> gShaderModes;
// Textures the lookup hook can find, keyed by library and id. A key that is absent plays the part
// of a texture still to be loaded.
std::map<std::pair<int32_t, int32_t>, QKRenderTextureInfo> gResident;
// Lookups are noted before the result is known, so misses are here as well as hits. Tests use this
// to see which library and id an item was unpacked into.
std::vector<std::pair<int32_t, int32_t>> gLookups;

void RecordShaderMode(uint32_t mode) { gShaderModes.push_back(mode); }

// A miss returns false and leaves *info untouched. A hit copies the pointer without adding a
// reference, so the fixture's textures must outlive the lookups.
bool LookUpTexture(int32_t library, int32_t id, QKRenderTextureInfo *info)
{
    gLookups.push_back({library, id});
    auto it = gResident.find({library, id});
    if (it == gResident.end()) return false;
    *info = it->second;
    return true;
}

class RenderStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenRecordingDevice(&d3d, &device, &params));
        for (int i = 0; i < 2; i++) {
            // Managed textures may stay alive across device->Reset, which the device reset test
            // calls while both still exist.
            ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i]), D3D_OK);
        }

        // Handlers and lists are globals. A list left over from an earlier test would point into
        // that fixture's arena, which no longer exists, so both are emptied before
        // QKRenderStateInit runs.
        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        for (RenderList &l : gRenderLists) l = nullptr;
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, arena, sizeof(arena));
        gShaderModes.clear();
        gResident.clear();
        gLookups.clear();
        QKRenderStateHooks hooks = {};
        hooks.applyShaderMode = RecordShaderMode;
        hooks.getTextureInfo = LookUpTexture;
        QKRenderStateSetHooks(&hooks);
        QKRenderStateInit();
        Start(QKDEVOPT_DEFAULT, QKCAPS_TABLE_FOG | QKCAPS_ANISOTROPIC);
    }
    // Hooks, device and arena are withdrawn from the render layer while the objects behind them
    // still exist; the references are released after that. The null checks cover a SetUp that
    // stopped early, since TearDown still runs then.
    void TearDown() override
    {
        QKRenderStateShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        QKRenderStateSetHooks(nullptr);
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);
        // Unbound first: the device must not be left holding the last reference.
        for (DWORD stage = 0; stage < QKRENDER_TEXTURE_STAGES; stage++) device->SetTexture(stage, nullptr);
        for (IDirect3DTexture8 *t : textures)
            if (t) t->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
        // The backend choice outlasts the fixture, so GL is selected again for whatever test comes
        // next.
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    // The device as after creation: options, capabilities, defaults.
    void Start(uint32_t options, uint32_t caps)
    {
        QKRenderStateSetDeviceOptions(options);
        QKRenderStateSetDevice(device, caps);
        QKRenderApplyDefaults();
        // Marking last keeps the writes of the defaults out of what Since and Writes report to the
        // test.
        Mark();
    }
    // Remembers the length of the log instead of clearing it, so Last and LastStage can still find
    // values written before the mark.
    void Mark() { mark = D3D8RecordingLog().size(); }
    // Lines logged since the mark that begin with prefix.
    std::vector<std::string> Since(const std::string &prefix) const
    {
        // Each result has the prefix cut off: "SetRenderState SRCBLEND 5" asked for with
        // "SetRenderState SRCBLEND " gives "5". The trailing space matters, since a bare
        // "SetTexture" also matches SetTextureStageState lines.
        std::vector<std::string> out;
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++)
            if (log[i].compare(0, prefix.size(), prefix) == 0) out.push_back(log[i].substr(prefix.size()));
        return out;
    }
    size_t Writes() const { return D3D8RecordingLog().size() - mark; }
    // The last value the whole log wrote to a render state, "" if none.
    static std::string Last(const std::string &state)
    {
        std::string prefix = "SetRenderState " + state + " ";
        const std::vector<std::string> &log = D3D8RecordingLog();
        // Searches backwards and ignores the mark, so a state whose redundant write was left out
        // still reports the value the device holds. The decrement inside the condition lets the
        // unsigned index reach 0 and ends at once on an empty log.
        for (size_t i = log.size(); i-- > 0;)
            if (log[i].compare(0, prefix.size(), prefix) == 0) return log[i].substr(prefix.size());
        return "";
    }
    static std::string LastStage(uint32_t stage, const std::string &state)
    {
        std::string prefix = "SetTextureStageState " + std::to_string(stage) + " " + state + " ";
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = log.size(); i-- > 0;)
            if (log[i].compare(0, prefix.size(), prefix) == 0) return log[i].substr(prefix.size());
        return "";
    }
    // Can be called in the middle of a test to let a texture arrive late; texture is an index into
    // the fixture's two textures.
    void MakeResident(int32_t library, int32_t id, int texture, uint32_t palette = 0)
    {
        gResident[{library, id}] = {textures[texture], palette};
    }
    void Flush() { QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS); }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    IDirect3DTexture8 *textures[2] = {nullptr, nullptr};
    D3DPRESENT_PARAMETERS params;
    size_t mark = 0;
    // Queued items contain pointers and are placed in these raw bytes, which would have no
    // suitable alignment by themselves. The buffer is part of the fixture, so nothing queued may
    // be used after the test ends.
    alignas(16) uint8_t arena[1024];
};

std::string Num(uint32_t v) { return std::to_string(v); }

TEST_F(RenderStateTest, BlendModeWritesTheDeviceOnlyWhenItChanges)
{
    // Starting from a known mode makes the next call a real change, whatever the defaults left
    // behind.
    QKRenderSetBlendMode(0);
    Mark();
    EXPECT_EQ(QKRenderSetBlendMode(2), 0u);
    EXPECT_EQ(Since("SetRenderState SRCBLEND ").size(), 1u);
    EXPECT_EQ(Since("SetRenderState DESTBLEND ").size(), 1u);
    EXPECT_EQ(Last("SRCBLEND"), Num(D3DBLEND_SRCALPHA));
    EXPECT_EQ(Last("DESTBLEND"), Num(D3DBLEND_INVSRCALPHA));
    Mark();
    // The return value is the mode that was in force before the call: 0 for the first change, 2
    // for this repeat. The repeat must cause no device call of any kind.
    EXPECT_EQ(QKRenderSetBlendMode(2), 2u);
    EXPECT_EQ(Writes(), 0u) << D3D8RecordingDump();
}

// One pair of modes with the alpha test state expected from it. A null ref means the test is off
// and the reference is not checked.
struct AlphaCase {
    uint32_t shader, blend;
    const char *enable;
    const char *ref;
};

TEST_F(RenderStateTest, AlphaTestFollowsShaderAndBlendMode)
{
    // A resident texture has to be bound first: without one the shader mode drops to 0, and the
    // check of shaderMode in the loop would fail.
    MakeResident(0, 1, 0);
    QKRenderSetTexture(0, 1);
    // Neither mode decides alone: blend 2 tests against 0 under shader 1 but not at all under
    // shader 15. Rows with "128" compare with the current reference, still at its default here,
    // while rows with "0" use a fixed value.
    const AlphaCase cases[] = {
        {1, 0, "1", "128"}, {1, 2, "1", "0"},  {1, 1, "0", nullptr}, {0, 0, "0", nullptr},
        {2, 6, "1", "128"}, {2, 7, "1", "128"}, {6, 7, "1", "0"},     {2, 8, "0", nullptr},
        {4, 4, "0", nullptr}, {5, 4, "1", "0"}, {10, 0, "1", "0"},   {15, 0, "1", "0"},
        {15, 2, "0", nullptr}, {22, 0, "0", nullptr}, {13, 3, "1", "0"},
    };
    // The states are not reset between rows, so each row also tests the change from the row before
    // it.
    for (const AlphaCase &c : cases) {
        QKRenderSetShaderMode(c.shader);
        QKRenderSetBlendMode(c.blend);
        EXPECT_EQ(QKRenderGetStates()->shaderMode, c.shader);
        EXPECT_EQ(Last("ALPHATESTENABLE"), c.enable) << "shader " << c.shader << " blend " << c.blend;
        if (c.ref) {
            EXPECT_EQ(Last("ALPHAREF"), c.ref) << "shader " << c.shader << " blend " << c.blend;
        }
    }

    // A new reference reaches the device only while the entry tests against it.
    QKRenderSetShaderMode(1);
    QKRenderSetBlendMode(2);
    Mark();
    // Shader 1 with blend 2 tests against the fixed 0, so the new reference is only remembered.
    // Changing to blend 0 brings it into use, and 0x40 appears in the log as 64.
    QKRenderSetAlphaRef(0x40);
    EXPECT_EQ(Since("SetRenderState ALPHAREF").size(), 0u);
    QKRenderSetBlendMode(0);
    EXPECT_EQ(Last("ALPHAREF"), "64");
}

TEST_F(RenderStateTest, TheTwoDModeResetsTheAlphaReference)
{
    MakeResident(0, 1, 0);
    QKRenderSetTexture(0, 1);
    QKRenderSetShaderMode(1);
    QKRenderSetBlendMode(0);  // tests against the reference
    QKRenderSetAlphaRef(0x20);
    EXPECT_EQ(Last("ALPHAREF"), "32");
    QKRenderSetMode(1);  // 3D keeps it
    EXPECT_EQ(QKRenderGetStates()->alphaRef, 32u);
    EXPECT_EQ(Last("ALPHAREF"), "32");
    // Going to 2D has to restore 128 in both the cache and the device. If just one of them
    // changed, a later request for the same reference could be wrongly left out.
    QKRenderSetMode(0);
    EXPECT_EQ(QKRenderGetStates()->alphaRef, 128u);
    EXPECT_EQ(Last("ALPHAREF"), "128");
}

TEST_F(RenderStateTest, BlendedModesTurnZWritingOff)
{
    QKRenderSetBlendMode(0);
    QKRenderSetZWrite(1);
    EXPECT_EQ(Last("ZWRITEENABLE"), "1");
    // Blend 3 switches z writing off although it was asked for with 1. The request is remembered,
    // so returning to blend 0 switches it on again with no new call to QKRenderSetZWrite.
    QKRenderSetBlendMode(3);
    EXPECT_EQ(Last("ZWRITEENABLE"), "0");
    EXPECT_EQ(Last("STENCILENABLE"), "0");
    QKRenderSetBlendMode(0);
    EXPECT_EQ(Last("ZWRITEENABLE"), "1");
    Mark();
    QKRenderSetBlendMode(1);  // same mask: z writing stays as it is
    EXPECT_EQ(Since("SetRenderState ZWRITEENABLE").size(), 0u);
}

TEST_F(RenderStateTest, ZTestOffClearsTheStencil)
{
    QKRenderSetZTest(1);
    EXPECT_EQ(Last("ZFUNC"), Num(D3DCMP_LESSEQUAL));
    // With the depth and stencil functions both at ALWAYS, the pass operation applies to each
    // pixel drawn. ZERO with the full write mask 255 therefore sets the stencil to 0 wherever
    // something is drawn with the z test off.
    QKRenderSetZTest(0);
    EXPECT_EQ(Last("ZFUNC"), Num(D3DCMP_ALWAYS));
    EXPECT_EQ(Last("STENCILENABLE"), "1");
    EXPECT_EQ(Last("STENCILFUNC"), Num(D3DCMP_ALWAYS));
    EXPECT_EQ(Last("STENCILWRITEMASK"), "255");
    EXPECT_EQ(Last("STENCILPASS"), Num(D3DSTENCILOP_ZERO));
}

TEST_F(RenderStateTest, OutOfRangeModesAreRefused)
{
    QKRenderSetBlendMode(3);
    Mark();
    // A refused call returns the mode still in force. Blend 8 and shader 22 are accepted in the
    // alpha test table, so 9 here and 23 below are the first values past the ranges.
    EXPECT_EQ(QKRenderSetBlendMode(9), 3u);
    EXPECT_EQ(QKRenderGetStates()->blendMode, 3u);
    MakeResident(0, 1, 0);
    QKRenderSetTexture(0, 1);
    QKRenderSetShaderMode(1);
    // Nothing after this mark may reach the device, so the single count at the end covers both the
    // refused shader mode and the refused item.
    Mark();
    QKRenderSetShaderMode(23);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 1u);
    // A queued item is held to the same range as a direct call: 200 is ignored and blend 3 stays.
    RenderStateItem item = {{nullptr, 0}, QKRS_BLENDMODE, 200};
    QKRenderApplyState(&item.header);
    EXPECT_EQ(QKRenderGetStates()->blendMode, 3u);
    EXPECT_EQ(Writes(), 0u) << D3D8RecordingDump();
}

// Device options and capabilities with the sampler values expected once filtering is on. The
// strings are compared with log text, and anisotropy0 and anisotropy1 are for stages 0 and 3.
struct FilterCase {
    const char *what;
    uint32_t options, caps;
    const char *mag, *min, *mip, *bias;
    const char *anisotropy0, *anisotropy1;
};

TEST_F(RenderStateTest, FilteringFollowsTheDeviceOptions)
{
    // The table below keeps pointers into these strings, so they must live as long as it does.
    const std::string lin = Num(D3DTEXF_LINEAR), pt = Num(D3DTEXF_POINT), none = Num(D3DTEXF_NONE),
                      an = Num(D3DTEXF_ANISOTROPIC);
    // Read by bits, 0x01 allows mips, 0x02 linear filtering, 0x04 linear mips and 0x80 anisotropy.
    // The last two rows share 0x83 and differ in the capability alone: without it the filters fall
    // back to linear.
    const FilterCase cases[] = {
        {"linear, point mips", 0x03, QKCAPS_ANISOTROPIC, lin.c_str(), lin.c_str(), pt.c_str(), "-0.75", "", ""},
        {"linear mips", 0x07, 0, lin.c_str(), lin.c_str(), lin.c_str(), "-0.75", "", ""},
        {"no mips", 0x02, 0, lin.c_str(), lin.c_str(), none.c_str(), "", "", ""},
        {"anisotropic", 0x83, QKCAPS_ANISOTROPIC, an.c_str(), an.c_str(), pt.c_str(), "-0.75", "4", "1"},
        {"anisotropic unsupported", 0x83, 0, lin.c_str(), lin.c_str(), pt.c_str(), "-0.75", "", ""},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.what);
        QKRenderStateSetDeviceOptions(c.options);
        QKRenderStateSetDevice(device, c.caps);
        // Filtering is switched off before the mark, so switching it on is a change and its writes
        // fall after the mark.
        QKRenderSetFiltering(0);
        Mark();
        QKRenderSetFiltering(1);
        EXPECT_EQ(LastStage(0, "MAGFILTER"), c.mag);
        EXPECT_EQ(LastStage(3, "MINFILTER"), c.min);
        EXPECT_EQ(LastStage(2, "MIPFILTER"), c.mip);
        // The first character decides the count. A value such as "-0.75" asks for one write of
        // exactly that; an empty one shortens the prefix to the state name, so that no value at
        // all may have been written.
        EXPECT_EQ(Since("SetTextureStageState 1 MIPMAPLODBIAS " + std::string(c.bias)).size(), c.bias[0] ? 1u : 0u);
        EXPECT_EQ(Since("SetTextureStageState 0 MAXANISOTROPY " + std::string(c.anisotropy0)).size(),
                  c.anisotropy0[0] ? 1u : 0u);
        EXPECT_EQ(Since("SetTextureStageState 3 MAXANISOTROPY " + std::string(c.anisotropy1)).size(),
                  c.anisotropy1[0] ? 1u : 0u);
    }

    // Without the filtering option, filtering on is point sampling.
    QKRenderStateSetDeviceOptions(0x01);
    QKRenderSetFiltering(1);
    EXPECT_EQ(LastStage(1, "MAGFILTER"), pt);
    EXPECT_EQ(LastStage(1, "MIPFILTER"), pt);
    // The call asked for 1, but the cache holds 0, which is what the device was really given.
    EXPECT_EQ(QKRenderGetStates()->filtering, 0u);
}

TEST_F(RenderStateTest, FogDistancesAndColourFollowTheBlendMode)
{
    // Distances reach the device divided by 10000: 1000 becomes 0.1 and 50000 becomes 5. SetUp
    // reported table fog, so the linear mode goes to the table and the vertex mode is NONE.
    QKRenderSetFog(1, 0x00336699, 1000.0f, 50000.0f);
    EXPECT_EQ(Last("FOGSTART"), "0.1");
    EXPECT_EQ(Last("FOGEND"), "5");
    EXPECT_EQ(Last("FOGTABLEMODE"), Num(D3DFOG_LINEAR));
    EXPECT_EQ(Last("FOGVERTEXMODE"), Num(D3DFOG_NONE));
    EXPECT_EQ(Last("FOGCOLOR"), "0x00336699");
    // Blend 3 replaces the fog colour with black and blend 5 with white, while blend 2 brings back
    // the colour given to QKRenderSetFog. That colour must therefore be kept apart from the one
    // last written.
    QKRenderSetBlendMode(3);
    EXPECT_EQ(Last("FOGCOLOR"), "0x00000000");
    QKRenderSetBlendMode(5);
    EXPECT_EQ(Last("FOGCOLOR"), "0x00ffffff");
    QKRenderSetBlendMode(2);
    EXPECT_EQ(Last("FOGCOLOR"), "0x00336699");

    // With fog off, the same blend changes must not send a colour, as the empty count below shows.
    QKRenderSetFog(0, 0, 0.0f, 0.0f);
    EXPECT_EQ(Last("FOGENABLE"), "0");
    Mark();
    QKRenderSetBlendMode(3);
    QKRenderSetBlendMode(5);
    EXPECT_EQ(Since("SetRenderState FOGCOLOR").size(), 0u);
    EXPECT_EQ(QKRenderGetStates()->fogColourMode, 1u);
}

TEST_F(RenderStateTest, CullThreeSwapsTheOrders)
{
    QKRenderSetCullMode(2);
    EXPECT_EQ(Last("CULLMODE"), Num(D3DCULL_CCW));
    QKRenderSetCullMode(1);
    EXPECT_EQ(Last("CULLMODE"), Num(D3DCULL_CW));
    Mark();
    // Mode 3 writes nothing itself. It exchanges what 1 and 2 mean from then on: 1 gave CW before
    // and gives CCW after, while 0 still means no culling.
    QKRenderSetCullMode(3);
    EXPECT_EQ(Writes(), 0u);
    QKRenderSetCullMode(1);
    EXPECT_EQ(Last("CULLMODE"), Num(D3DCULL_CCW));
    QKRenderSetCullMode(2);
    EXPECT_EQ(Last("CULLMODE"), Num(D3DCULL_CW));
    QKRenderSetCullMode(0);
    EXPECT_EQ(Last("CULLMODE"), Num(D3DCULL_NONE));
}

TEST_F(RenderStateTest, TextureNotYetResidentDrawsUntexturedWithoutBreakingTheBoundOne)
{
    MakeResident(1, 3, 0);
    QKRenderSetTexture(1, 3);
    QKRenderSetShaderMode(2);
    EXPECT_EQ(Since("SetTexture 0 ").size(), 1u);
    EXPECT_EQ(QKRenderGetStates()->textured, 1u);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 2u);

    Mark();
    gShaderModes.clear();
    // A miss draws untextured by dropping to shader mode 0, which the hook sees once. The texture
    // on the device stays bound, so it can be used again without another SetTexture.
    QKRenderSetTexture(1, 4);  // not resident
    EXPECT_EQ(QKRenderGetStates()->textured, 0u);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 0u);
    EXPECT_EQ(gShaderModes, std::vector<uint32_t>{0});
    EXPECT_EQ(Since("SetTexture").size(), 0u);

    // The one still bound is asked for again: it draws textured.
    QKRenderSetTexture(1, 3);
    EXPECT_EQ(QKRenderGetStates()->textured, 1u);
    // The miss reset the shader mode to 0, so mode 2 is asked for again once the bound texture is
    // back in use.
    QKRenderSetShaderMode(2);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 2u);
    EXPECT_EQ(Since("SetTexture").size(), 0u);

    // The missing one arrives and is bound on the next request.
    MakeResident(1, 4, 1, 3);
    QKRenderSetTexture(1, 4);
    // Counted from the mark set before the miss, so this is the one bind in the whole sequence of
    // miss, return and arrival.
    EXPECT_EQ(Since("SetTexture 0 ").size(), 1u);
    EXPECT_EQ(Since("SetCurrentTexturePalette 3").size(), 1u);
    Mark();
    QKRenderSetTexture(1, 4);
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(RenderStateTest, StateAndSurfaceItemsBindTheSameTexture)
{
    MakeResident(2, 5, 0);
    // A state item carries the library in the upper 16 bits and the id in the lower 16, so this is
    // library 2, id 5.
    RenderStateItem state = {{nullptr, 0}, QKRS_TEXTURE, 2u << 16 | 5u};
    QKRenderApplyState(&state.header);
    ASSERT_EQ(gLookups.size(), 1u);
    EXPECT_EQ(gLookups[0], std::make_pair(2, 5));
    // Without this the second request would match the texture remembered from the first and might
    // not reach the lookup hook.
    QKRenderClearTextureCache();
    // A surface item packs the same pair into 16 bits with the library from bit 10 up: 2 << 10 | 5
    // is 2053. The next two fields are blend mode 3 and shader mode 1.
    SurfaceStateItem surface = {{nullptr, 0}, uint16_t(2u << 10 | 5u), 3, 1};
    QKRenderApplySurface(&surface.header);
    ASSERT_EQ(gLookups.size(), 2u);
    EXPECT_EQ(gLookups[1], std::make_pair(2, 5));
    EXPECT_EQ(QKRenderGetStates()->blendMode, 3u);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 1u);
}

TEST_F(RenderStateTest, QueuedStatesApplyInListOrder)
{
    QKSysQueueSurfaceState(0, 7, 5, 0, &gRenderLists[16]);
    QKSysQueueRenderState(QKRS_BLENDMODE, 3, &gRenderLists[16]);  // pushed last: applied first
    QKSysQueueRenderState(QKRS_FILL, 1, &gRenderLists[2]);
    Mark();
    Flush();
    // Blend 3 writes SRCALPHA and blend 5 then writes ZERO. Applied in the order they were queued,
    // the list would end in mode 3 instead of 5.
    std::vector<std::string> blends = Since("SetRenderState SRCBLEND ");
    ASSERT_EQ(blends.size(), 2u);
    EXPECT_EQ(blends[0], Num(D3DBLEND_SRCALPHA));
    EXPECT_EQ(blends[1], Num(D3DBLEND_ZERO));
    EXPECT_EQ(Last("FILLMODE"), Num(D3DFILL_WIREFRAME));
    EXPECT_EQ(QKRenderGetStates()->blendMode, 5u);
}

TEST_F(RenderStateTest, FrameResetRestoresDefaultsAndQueuesTheModes)
{
    MakeResident(0, 1, 0);
    QKRenderSetTexture(0, 1);
    QKRenderSetBlendMode(3);
    QKRenderSetWireframe(1);
    Mark();
    // The reset works in two steps: defaults are written at once, and the switches to 3D and 2D
    // are queued. The checks up to the flush see just the first step.
    QKRenderResetStates();
    const RenderStateCache *c = QKRenderGetStates();
    EXPECT_EQ(c->blendMode, 2u);
    EXPECT_EQ(c->fill, 0u);
    EXPECT_EQ(c->zTest, 1u);
    EXPECT_EQ(c->addressing, 0u);
    // Library -1 marks stage 0 as holding no known texture, so the next request cannot be mistaken
    // for a repeat.
    EXPECT_EQ(c->stageLibrary[0], -1);
    EXPECT_EQ(Last("SRCBLEND"), Num(D3DBLEND_SRCALPHA));
    EXPECT_EQ(Last("ZFUNC"), Num(D3DCMP_LESSEQUAL));
    EXPECT_EQ(LastStage(0, "ADDRESSU"), Num(D3DTADDRESS_WRAP));
    EXPECT_EQ(LastStage(1, "ADDRESSU"), Num(D3DTADDRESS_CLAMP));
    EXPECT_EQ(LastStage(2, "ADDRESSV"), Num(D3DTADDRESS_WRAP));

    // The texture cache was cleared: the same request binds again.
    Mark();
    QKRenderSetTexture(0, 1);
    EXPECT_EQ(Since("SetTexture 0 ").size(), 1u);

    // List 0 switches to 3D, list 7 to 2D: after the flush the 2D states hold.
    Flush();
    EXPECT_EQ(Last("ZFUNC"), Num(D3DCMP_ALWAYS));
    EXPECT_EQ(LastStage(0, "ADDRESSU"), Num(D3DTADDRESS_CLAMP));
    EXPECT_EQ(QKRenderGetStates()->filtering, 0u);
}

TEST_F(RenderStateTest, DeviceResetForgetsWhatTheDeviceHeld)
{
    MakeResident(0, 1, 0);
    QKRenderSetTexture(0, 1);
    QKRenderSetShaderMode(1);
    QKRenderSetBlendMode(0);
    EXPECT_EQ(Last("ALPHAREF"), "128");

    // A reset device has lost its states, but the cache still matches the requests made above.
    // Handing the device over again must drop that knowledge, or the same texture and reference
    // would be skipped as unchanged and never reach the device.
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    QKRenderStateSetDevice(device, QKCAPS_TABLE_FOG);
    QKRenderApplyDefaults();
    // Placed after the defaults, so the two writes counted below come from the repeated requests
    // themselves.
    Mark();
    QKRenderSetTexture(0, 1);
    QKRenderSetShaderMode(1);
    QKRenderSetBlendMode(0);
    EXPECT_EQ(Since("SetTexture 0 ").size(), 1u);
    EXPECT_EQ(Since("SetRenderState ALPHAREF 128").size(), 1u) << D3D8RecordingDump();
}

}  // namespace
