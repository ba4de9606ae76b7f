/*
 * Drives the recording Direct3D 8 backend through the ordinary IDirect3D8 and IDirect3DDevice8
 * calls and checks three things: the returned codes, the values read back and the text log of
 * calls. The fixture selects the backend and clears its scripts before a test and again
 * afterwards, because the D3D8Recording functions work on state outside the device objects. A test
 * scripts a profile, a validation answer, a lost device or a one-time failure, makes the calls,
 * then compares results or log lines. Log lines with two leading spaces report the outcome of the
 * call logged above them, so their position matters where the whole sequence is compared.
 */
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Owns mD3D and mDevice: a test that fills them leaves their release to TearDown, while resources
// and devices kept in local variables are the test's own to release.
class D3D8Recording : public testing::Test {
protected:
    void SetUp() override
    {
        // Scripts are cleared before the backend is selected, so a test body starts without
        // profiles, failures or answers left by an earlier one and can add its own before calling
        // Direct3DCreate8.
        D3D8RecordingResetScripts();
        D3D8SetBackend(D3D8_BACKEND_RECORDING);
    }
    void TearDown() override
    {
        // The device goes before the interface that made it, and the backend is switched back only
        // once both are released. The null checks cover tests that stop early, make no device in
        // mDevice, or release it themselves.
        if (mDevice) mDevice->Release();
        if (mD3D) mD3D->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
        D3D8RecordingResetScripts();
    }
    D3DPRESENT_PARAMETERS Params(UINT w = 640, UINT h = 480)
    {
        return D3D8WindowedTestParams(w, h);
    }
    void Create()
    {
        mD3D = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(mD3D, nullptr);
        D3DPRESENT_PARAMETERS p = Params();
        ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &mDevice),
                  D3D_OK);
    }
    // The pointers start null and belong to the test that declares the struct. TearDown knows
    // nothing of them, so the test must release what CreateResources stored here.
    struct Resources {
        IDirect3DTexture8 *tex = nullptr;
        IDirect3DCubeTexture8 *cube = nullptr;
        IDirect3DVertexBuffer8 *vb = nullptr;
        IDirect3DIndexBuffer8 *ib = nullptr;
    };
    // A device with a texture and a cube of 8 x 8, a buffer of three 0x1c4
    // vertices and one of three 16-bit indices, all managed.
    void CreateResources(Resources *r)
    {
        // A fatal assertion leaves only the function it stands in. The wrapper makes this helper
        // stop too when Create fails, instead of calling through a null mDevice; callers wrap
        // CreateResources for the same reason.
        ASSERT_NO_FATAL_FAILURE(Create());
        ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &r->tex), D3D_OK);
        ASSERT_EQ(mDevice->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &r->cube), D3D_OK);
        // Three vertices of 32 bytes, the stride the tests later pass to SetStreamSource for this
        // buffer.
        ASSERT_EQ(mDevice->CreateVertexBuffer(32 * 3, 0, 0x1c4, D3DPOOL_MANAGED, &r->vb), D3D_OK);
        ASSERT_EQ(mDevice->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &r->ib), D3D_OK);
    }
    // Looks for an exact match of the whole line anywhere in the log, so leading spaces count and
    // order does not.
    bool Logged(const std::string &line)
    {
        const auto &log = D3D8RecordingLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    IDirect3D8 *mD3D = nullptr;
    IDirect3DDevice8 *mDevice = nullptr;
};

TEST_F(D3D8Recording, AnswersEnumerationFromTheScriptedProfile)
{
    // Starting from the default profile keeps every field not assigned below at a usable value.
    D3D8Profile p = D3D8RecordingDefaultProfile();
    strcpy(p.identifier.Description, "Scripted");
    p.identifier.VendorId = 0x1039;
    p.desktop = {1280, 1024, 75, D3DFMT_X8R8G8B8};
    p.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 85, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8}};
    // One flag governs both queries: without a REF device, GetDeviceCaps and CheckDeviceType for
    // it answer D3DERR_NOTAVAILABLE below.
    p.hasDevice[D3DDEVTYPE_REF] = false;
    p.caps[D3DDEVTYPE_HAL].RasterCaps = D3DPRASTERCAPS_FOGTABLE;
    p.caps[D3DDEVTYPE_HAL].VertexShaderVersion = 0;
    // Supported formats are bit masks, one bit per format. A format left out is refused, which is
    // what the A4R4G4B4, DXT1, D24S8 and D32 checks below rely on.
    p.textureFormats = D3D8_FORMAT_BIT(D3DFMT_R5G6B5) | D3D8_FORMAT_BIT(D3DFMT_A1R5G5B5);
    p.depthFormats = D3D8_FORMAT_BIT(D3DFMT_D16);
    D3D8RecordingSetProfile(p);
    mD3D = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(mD3D, nullptr);

    D3DADAPTER_IDENTIFIER8 id;
    ASSERT_EQ(mD3D->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Scripted");
    EXPECT_EQ(id.VendorId, 0x1039u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(mD3D->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    ASSERT_EQ(mD3D->GetAdapterModeCount(0), 3u);
    // Modes are numbered from 0 in the order they were scripted: index 1 is the 800 x 600 entry at
    // 85 Hz, and with three modes index 3 is the first one out of range.
    ASSERT_EQ(mD3D->EnumAdapterModes(0, 1, &mode), D3D_OK);
    EXPECT_EQ(mode.RefreshRate, 85u);
    EXPECT_EQ(mD3D->EnumAdapterModes(0, 3, &mode), D3DERR_INVALIDCALL);

    D3DCAPS8 caps;
    ASSERT_EQ(mD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.RasterCaps, (DWORD)D3DPRASTERCAPS_FOGTABLE);
    EXPECT_EQ(mD3D->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);

    // The usage decides which mask answers: the plain texture rows are checked against
    // textureFormats and the depth-stencil rows against depthFormats. Both lists have accepted and
    // refused formats.
    struct FormatCase {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expect;
    } cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A1R5G5B5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
    };
    for (const FormatCase &c : cases)
        EXPECT_EQ(mD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expect)
            << D3D8FormatName(c.format);
    EXPECT_EQ(mD3D->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
    EXPECT_EQ(mD3D->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D32),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(mD3D->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    // R5G6B5 is among the texture formats of this profile, yet it is refused here: being usable
    // for textures does not make a format usable for display.
    EXPECT_EQ(mD3D->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(mD3D->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);

    // The fields are adapter 0, device type 1 (HAL), adapter format, usage, resource type 3
    // (texture) and the format asked about. This query was refused, so a refusal does not keep a
    // call out of the log.
    EXPECT_TRUE(Logged("CheckDeviceFormat 0 1 X8R8G8B8 0x0 3 A4R4G4B4")) << D3D8RecordingDump();
}

TEST_F(D3D8Recording, CreationChecksVertexProcessingAgainstTheCaps)
{
    D3D8Profile p = D3D8RecordingDefaultProfile();
    // Only this capability bit is cleared, so the refusals below can be put down to it: hardware
    // and mixed vertex processing both need it, software processing does not.
    p.caps[D3DDEVTYPE_HAL].DevCaps &= ~(DWORD)D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    D3D8RecordingSetProfile(p);
    mD3D = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params = Params();
    IDirect3DDevice8 *device = nullptr;
    EXPECT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &params, &device),
              D3DERR_INVALIDCALL);
    // The device is kept in a local variable, so TearDown does not see it and the test releases it
    // below while mD3D is still alive.
    ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device),
              D3D_OK);
    // 0x40 is the hardware vertex processing flag, so this line comes from the first, refused
    // attempt. Creation is logged with its parameters whether or not it succeeds.
    EXPECT_TRUE(Logged("CreateDevice 0 HAL 0x40 640x480 A8R8G8B8 windowed 1 depth D24S8")) << D3D8RecordingDump();
    device->Release();
    // D3D_SDK_VERSION is 220 in Direct3D 8. Another number yields a null interface and not an
    // error code, so callers must test the pointer.
    EXPECT_EQ(Direct3DCreate8(219), nullptr);
}

TEST_F(D3D8Recording, LogsStatesResourcesAndDraws)
{
    Create();
    // Drops the lines written by device creation, so that the first SetRenderState becomes log[0]
    // and the indices match the expected array.
    D3D8RecordingClearLog();
    float fogStart = 0.1f;
    DWORD fogBits;
    // Float render states travel as the raw bits of the float in a DWORD. Copying the bytes keeps
    // them intact, where a cast would turn 0.1 into 0. The log prints the value as a float again.
    memcpy(&fogBits, &fogStart, 4);
    mDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    mDevice->SetRenderState(D3DRS_FOGSTART, fogBits);
    mDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff102030);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    IDirect3DTexture8 *tex = nullptr;
    // A level count of 0 asks for the full mip chain: 256, 128, 64, 32, 16, 8, 4, 2 and 1 make the
    // nine levels checked next. The log keeps the 0 that was passed.
    ASSERT_EQ(mDevice->CreateTexture(256, 256, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &tex), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 9u);
    mDevice->SetTexture(0, tex);
    IDirect3DVertexBuffer8 *vb = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(32 * 6, D3DUSAGE_DYNAMIC, 0x1c4, D3DPOOL_DEFAULT, &vb), D3D_OK);
    uint8_t *data = nullptr;
    // Offset 0 with size 0 locks the whole buffer. The discard flag goes with the D3DUSAGE_DYNAMIC
    // the buffer was created with, and appears in the log as 0x2000.
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    vb->Unlock();
    mDevice->SetStreamSource(0, vb, 32);
    mDevice->SetVertexShader(0x1c4);
    mDevice->BeginScene();
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    // Three triangles need nine vertices; the buffer holds six.
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3), D3DERR_INVALIDCALL);
    mDevice->EndScene();
    // Unbinding first means the releases at the end of the test are not outlived by references the
    // device holds through its bindings.
    mDevice->SetTexture(0, nullptr);
    mDevice->SetStreamSource(0, nullptr, 0);

    // Objects are logged by name, numbered separately for each kind: the first texture is tex1 and
    // the first vertex buffer vb1. The refused draw gives two lines, the call and then the reason,
    // with 3 x 3 = 9 vertices needed against 192 / 32 = 6 available.
    const char *expected[] = {
        "SetRenderState ZWRITEENABLE 1",
        "SetRenderState FOGSTART 0.1",
        "SetRenderState FOGCOLOR 0xff102030",
        "SetTextureStageState 1 COLOROP 5",
        "CreateTexture 256 256 0 0x0 R5G6B5 MANAGED",
        "  -> tex1",
        "SetTexture 0 tex1",
        "CreateVertexBuffer 192 0x200 0x1c4 DEFAULT",
        "  -> vb1",
        "Lock vb1 0 0 0x2000",
        "Unlock vb1",
        "SetStreamSource 0 vb1 32",
        "SetVertexShader 0x1c4",
        "BeginScene",
        "DrawPrimitive TRIANGLELIST 0 2",
        "DrawPrimitive TRIANGLELIST 0 3",
        "  DrawPrimitive refused: 9 vertices, 6 available",
        "EndScene",
        "SetTexture 0 null",
    };
    const auto &log = D3D8RecordingLog();
    // The log may be longer than the array, since the last SetStreamSource is not listed. A
    // shorter log must stop the test here, before the loop indexes past its end.
    ASSERT_GE(log.size(), std::size(expected)) << D3D8RecordingDump();
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(log[i], expected[i]) << "line " << i;
    EXPECT_EQ(D3D8RecordingCount("SetRenderState"), 3u);

    // Reading the state back shows that a set call also stores the value and does not merely log
    // it.
    DWORD value = 0;
    mDevice->GetRenderState(D3DRS_FOGCOLOR, &value);
    EXPECT_EQ(value, 0xff102030u);
    tex->Release();
    vb->Release();
}

TEST_F(D3D8Recording, IndexedDrawsCheckEveryIndexAgainstTheVertices)
{
    Create();
    IDirect3DVertexBuffer8 *vb = nullptr;
    IDirect3DIndexBuffer8 *ib = nullptr;
    // Four vertices of 24 bytes make 0 to 3 the valid vertex numbers. The index buffer below has
    // 12 bytes, room for six 16-bit indices.
    ASSERT_EQ(mDevice->CreateVertexBuffer(24 * 4, 0, 0x142, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    uint8_t *p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    // The first triangle stays within the four vertices. The second ends with 4, one past the last
    // vertex, and so spoils any draw that includes it.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 4};
    memcpy(p, indices, sizeof indices);
    ib->Unlock();
    mDevice->SetStreamSource(0, vb, 24);
    mDevice->SetIndices(ib, 0);
    mDevice->SetVertexShader(0x142);
    mDevice->BeginScene();
    // Vertices 0 to 2 and one triangle from index 0: the draw reads only 0, 1 and 2, so the bad
    // index further on does no harm.
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    // Two triangles read all six indices. The declared range of five vertices, 0 to 4, admits
    // index 4, but the buffer has only four vertices, so a generous range does not get the draw
    // through.
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 5, 0, 2), D3DERR_INVALIDCALL);
    // Two triangles from index 3 need entries 3 to 8, but the buffer ends at entry 5. Index 4 also
    // lies outside the declared vertices 0 to 2.
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 3, 2), D3DERR_INVALIDCALL);
    mDevice->EndScene();
    // Each refusal adds one reason line. The count is given only part of that line, so it does not
    // depend on the details that follow.
    EXPECT_EQ(D3D8RecordingCount("  DrawIndexedPrimitive refused"), 2u) << D3D8RecordingDump();
    mDevice->SetStreamSource(0, nullptr, 0);
    mDevice->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}

TEST_F(D3D8Recording, ValidateDeviceAnswersAsScripted)
{
    Create();
    // Scripted answers form a queue taken in the order they were added, one per ValidateDevice
    // call. The second argument is the pass count to report.
    D3D8RecordingScriptValidate(D3DERR_UNSUPPORTEDCOLOROPERATION, 0);
    D3D8RecordingScriptValidate(D3D_OK, 2);
    // 99 is none of the scripted counts, so reading 0 after the failed call shows that the pass
    // count is written on failure as well.
    DWORD passes = 99;
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    EXPECT_EQ(passes, 0u);
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 2u);
    // With both queued answers used up, the default applies: success in one pass. The call after
    // this one shows that the default itself can be replaced.
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
    D3D8RecordingSetValidateDefault(D3DERR_TOOMANYOPERATIONS, 0);
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
    EXPECT_TRUE(Logged("ValidateDevice -> D3DERR_UNSUPPORTEDCOLOROPERATION 0")) << D3D8RecordingDump();
}

TEST_F(D3D8Recording, LostDeviceWaitsForTheScriptThenResets)
{
    Create();
    IDirect3DTexture8 *dynamic = nullptr;
    // A default-pool resource is chosen because Direct3D 8 requires those to be released before a
    // reset, while managed ones may stay.
    ASSERT_EQ(mDevice->CreateTexture(64, 64, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, &dynamic), D3D_OK);

    // The count is spent by TestCooperativeLevel alone: two such calls report the device lost and
    // the third says it can be reset. The Present and Reset calls in between fail without using it
    // up.
    D3D8RecordingLoseDevice(2);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS params = Params(800, 600);
    // Reset is refused while the device still reports lost; it has to wait until
    // TestCooperativeLevel answers D3DERR_DEVICENOTRESET.
    EXPECT_EQ(mDevice->Reset(&params), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A default-pool texture still alive keeps the reset from happening.
    EXPECT_EQ(mDevice->Reset(&params), D3DERR_INVALIDCALL);
    EXPECT_TRUE(Logged("  Reset refused: tex1 still exists")) << D3D8RecordingDump();
    // This drops the last reference to the texture, so the same Reset call with the same
    // parameters now succeeds.
    dynamic->Release();
    ASSERT_EQ(mDevice->Reset(&params), D3D_OK);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);
    // The viewport follows the new back buffer size: the device was created at 640 x 480 and reset
    // to 800 x 600, without any SetViewport call.
    D3DVIEWPORT8 vp;
    mDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 800u);
    EXPECT_EQ(vp.Height, 600u);

    // Lost with no count: only the script makes it resettable.
    D3D8RecordingLoseDevice();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3D8RecordingAllowReset();
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(mDevice->Reset(&params), D3D_OK);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(D3D8Recording, ScriptedFailuresHitTheNamedCallOnce)
{
    Create();
    // Failures are filed under the method name and can be pending together: the two CreateTexture
    // calls leave the one for Reset untouched until Reset is called.
    D3D8RecordingFailNext("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    D3D8RecordingFailNext("Reset", E_OUTOFMEMORY);
    IDirect3DTexture8 *tex = nullptr;
    EXPECT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &tex), D3DERR_OUTOFVIDEOMEMORY);
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DPRESENT_PARAMETERS params = Params();
    EXPECT_EQ(mDevice->Reset(&params), E_OUTOFMEMORY);
    // The managed texture is still alive here and does not block the reset, unlike the
    // default-pool texture in the lost device test.
    EXPECT_EQ(mDevice->Reset(&params), D3D_OK);
    tex->Release();
}

TEST_F(D3D8Recording, ReleasingTheDeviceLetsGoOfItsBindingsFirst)
{
    Resources r;
    ASSERT_NO_FATAL_FAILURE(CreateResources(&r));
    mDevice->SetTexture(0, r.tex);
    // The cube is bound like the others, but the test keeps its own reference, so it ends up with
    // two holders.
    mDevice->SetTexture(1, r.cube);
    mDevice->SetStreamSource(0, r.vb, 32);
    mDevice->SetIndices(r.ib, 0);
    // The bindings are now the only references to the texture and buffers.
    r.tex->Release();
    r.vb->Release();
    r.ib->Release();
    // GetTexture hands out a reference of its own. It must be released again, or the texture would
    // still have an owner once the device is gone.
    IDirect3DBaseTexture8 *bound = nullptr;
    ASSERT_EQ(mDevice->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound->GetLevelCount(), 1u);
    bound->Release();

    mDevice->Release();
    // Cleared so that TearDown does not release the device a second time.
    mDevice = nullptr;
    // The r.cube the caller still holds outlives the device.
    EXPECT_EQ(r.cube->GetLevelCount(), 1u);
    // A count of 0 shows that the test held the last reference, so the device gave up its own when
    // it released its bindings.
    EXPECT_EQ(r.cube->Release(), 0u);
}

TEST_F(D3D8Recording, EveryCallFailsOnceWhenScripted)
{
    Resources r;
    ASSERT_NO_FATAL_FAILURE(CreateResources(&r));
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    const DWORD psFunc[] = {D3DPS_VERSION(1, 0), D3D8_SHADER_END};
    DWORD vs = 0, ps = 0;
    // A null function makes a shader from the declaration alone, leaving vertex processing to the
    // fixed-function pipeline. It is enough here, as the handle is only needed for
    // DeleteVertexShader.
    ASSERT_EQ(mDevice->CreateVertexShader(decl, nullptr, &vs, 0), D3D_OK);
    ASSERT_EQ(mDevice->CreatePixelShader(psFunc, &ps), D3D_OK);
    PALETTEENTRY palette[256] = {};
    ASSERT_EQ(mDevice->SetPaletteEntries(3, palette), D3D_OK);
    const float constants[4] = {};
    const uint16_t indices[3] = {0, 1, 2};
    uint8_t vertices[32 * 3] = {};
    D3DMATRIX matrix = {};
    D3DVIEWPORT8 viewport = {0, 0, 64, 64, 0.0f, 1.0f};
    D3DMATERIAL8 material = {};
    D3DLIGHT8 light = {};
    // The zeroed struct has type 0, which is not a Direct3D light type, so SetLight needs a real
    // one to succeed.
    light.Type = D3DLIGHT_POINT;
    D3DCAPS8 caps;
    D3DDISPLAYMODE mode;
    D3DADAPTER_IDENTIFIER8 id;
    D3DSURFACE_DESC desc;
    D3DVERTEXBUFFER_DESC vbDesc;
    D3DINDEXBUFFER_DESC ibDesc;
    D3DLOCKED_RECT locked;
    DWORD value;
    BOOL enabled;
    IDirect3DSurface8 *surface = nullptr;
    IDirect3DBaseTexture8 *base = nullptr;
    uint8_t *bytes = nullptr;
    // Passes the result through and gives back the reference a successful getter returned.
    // Clearing the pointer afterwards keeps a later failed call from leaving an old surface to be
    // released twice.
    auto keepSurface = [&](HRESULT hr) {
        if (SUCCEEDED(hr) && surface) surface->Release();
        surface = nullptr;
        return hr;
    };
    auto keepBase = [&](HRESULT hr) {
        if (SUCCEEDED(hr) && base) base->Release();
        base = nullptr;
        return hr;
    };
    // Each call fails as scripted, then succeeds; a few need a step first
    // (LockRect and Lock leave the lock that UnlockRect and Unlock undo).
    struct Call {
        // The name must match the one the backend files its scripted failures under. Methods that
        // exist on two interfaces, such as GetDeviceCaps and GetDesc, share one name and have a
        // row for each.
        const char *method;
        std::function<HRESULT()> call;
        std::function<void()> before;
    };
    // The rows run in order on one device and build on each other. Texture, stream, indices and
    // vertex shader are set before the draws; the DrawPrimitive row opens the scene the draw rows
    // use, and the SetVertexShaderConstant row closes it. The shaders are deleted last, after
    // their handles have served. Moving a row can therefore break another.
    const Call calls[] = {
        {"GetAdapterIdentifier", [&] { return mD3D->GetAdapterIdentifier(0, 0, &id); }, {}},
        {"EnumAdapterModes", [&] { return mD3D->EnumAdapterModes(0, 0, &mode); }, {}},
        {"GetAdapterDisplayMode", [&] { return mD3D->GetAdapterDisplayMode(0, &mode); }, {}},
        {"CheckDeviceType",
         [&] { return mD3D->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE); }, {}},
        {"CheckDeviceFormat",
         [&] {
             // Expects success in the end, so it relies on the default profile listing DXT1 as a
             // texture format.
             return mD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1);
         },
         {}},
        {"CheckDepthStencilMatch",
         [&] {
             return mD3D->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16);
         },
         {}},
        {"GetDeviceCaps", [&] { return mD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps); }, {}},
        {"GetDeviceCaps", [&] { return mDevice->GetDeviceCaps(&caps); }, {}},
        {"TestCooperativeLevel", [&] { return mDevice->TestCooperativeLevel(); }, {}},
        {"GetDisplayMode", [&] { return mDevice->GetDisplayMode(&mode); }, {}},
        {"GetBackBuffer",
         [&] { return keepSurface(mDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface)); }, {}},
        {"GetRenderTarget", [&] { return keepSurface(mDevice->GetRenderTarget(&surface)); }, {}},
        {"BeginScene", [&] { return mDevice->BeginScene(); }, [&] { mDevice->EndScene(); }},
        {"EndScene", [&] { return mDevice->EndScene(); }, [&] { mDevice->BeginScene(); }},
        {"Clear", [&] { return mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }, {}},
        {"SetTransform", [&] { return mDevice->SetTransform(D3DTS_WORLD, &matrix); }, {}},
        {"GetTransform", [&] { return mDevice->GetTransform(D3DTS_WORLD, &matrix); }, {}},
        {"SetViewport", [&] { return mDevice->SetViewport(&viewport); }, {}},
        {"GetViewport", [&] { return mDevice->GetViewport(&viewport); }, {}},
        {"SetMaterial", [&] { return mDevice->SetMaterial(&material); }, {}},
        {"GetMaterial", [&] { return mDevice->GetMaterial(&material); }, {}},
        {"SetLight", [&] { return mDevice->SetLight(0, &light); }, {}},
        {"GetLight", [&] { return mDevice->GetLight(0, &light); }, {}},
        {"LightEnable", [&] { return mDevice->LightEnable(0, TRUE); }, {}},
        {"GetLightEnable", [&] { return mDevice->GetLightEnable(0, &enabled); }, {}},
        {"SetRenderState", [&] { return mDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0); }, {}},
        {"GetRenderState", [&] { return mDevice->GetRenderState(D3DRS_ZWRITEENABLE, &value); }, {}},
        {"SetTexture", [&] { return mDevice->SetTexture(0, r.tex); }, {}},
        {"GetTexture", [&] { return keepBase(mDevice->GetTexture(0, &base)); }, {}},
        {"SetTextureStageState", [&] { return mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD); }, {}},
        {"GetTextureStageState", [&] { return mDevice->GetTextureStageState(1, D3DTSS_COLOROP, &value); }, {}},
        {"ValidateDevice", [&] { return mDevice->ValidateDevice(&value); }, {}},
        {"SetPaletteEntries", [&] { return mDevice->SetPaletteEntries(3, palette); }, {}},
        {"SetCurrentTexturePalette", [&] { return mDevice->SetCurrentTexturePalette(3); }, {}},
        {"SetStreamSource", [&] { return mDevice->SetStreamSource(0, r.vb, 32); }, {}},
        {"SetIndices", [&] { return mDevice->SetIndices(r.ib, 0); }, {}},
        {"SetVertexShader", [&] { return mDevice->SetVertexShader(0x1c4); }, {}},
        {"GetVertexShader", [&] { return mDevice->GetVertexShader(&value); }, {}},
        {"DrawPrimitive", [&] { return mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); },
         [&] { mDevice->BeginScene(); }},
        {"DrawIndexedPrimitive", [&] { return mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1); }, {}},
        {"DrawPrimitiveUP", [&] { return mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 32); }, {}},
        {"DrawIndexedPrimitiveUP",
         [&] {
             // Vertices and indices come straight from the local arrays: three vertices from
             // number 0, one triangle, 32 bytes per vertex.
             return mDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_INDEX16, vertices,
                                                    32);
         },
         {}},
        {"SetVertexShaderConstant", [&] { return mDevice->SetVertexShaderConstant(0, constants, 1); },
         [&] { mDevice->EndScene(); }},
        {"SetPixelShader", [&] { return mDevice->SetPixelShader(ps); }, {}},
        {"SetPixelShaderConstant", [&] { return mDevice->SetPixelShaderConstant(0, constants, 1); }, {}},
        {"GetLevelDesc", [&] { return r.tex->GetLevelDesc(0, &desc); }, {}},
        {"GetSurfaceLevel", [&] { return keepSurface(r.tex->GetSurfaceLevel(0, &surface)); }, {}},
        {"LockRect", [&] { return r.tex->LockRect(0, &locked, nullptr, 0); }, {}},
        {"UnlockRect", [&] { return r.tex->UnlockRect(0); }, {}},
        {"AddDirtyRect", [&] { return r.tex->AddDirtyRect(nullptr); }, {}},
        {"GetCubeMapSurface",
         [&] { return keepSurface(r.cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &surface)); }, {}},
        {"GetDesc", [&] { return r.vb->GetDesc(&vbDesc); }, {}},
        {"GetDesc", [&] { return r.ib->GetDesc(&ibDesc); }, {}},
        {"Lock", [&] { return r.vb->Lock(0, 0, &bytes, 0); }, {}},
        {"Unlock", [&] { return r.vb->Unlock(); }, {}},
        {"DeletePixelShader", [&] { return mDevice->DeletePixelShader(ps); }, {}},
        {"DeleteVertexShader", [&] { return mDevice->DeleteVertexShader(vs); }, {}},
    };
    // A code that differs from the D3DERR_INVALIDCALL the backend gives for its own refusals, so a
    // match can be credited to the script.
    const HRESULT scripted = D3DERR_WASSTILLDRAWING;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.method);
        // Preparation runs before the failure is armed, so it cannot use the failure up. An empty
        // function tests as false and is skipped.
        if (c.before) c.before();
        D3D8RecordingFailNext(c.method, scripted);
        EXPECT_EQ(c.call(), scripted);
        // The repeat proves that the failure is spent after one call and that it had no effect:
        // UnlockRect still finds its lock, and the delete rows still find their shader.
        EXPECT_EQ(c.call(), D3D_OK) << D3D8RecordingDump();
    }
    // A failed state write leaves the state as it was.
    mDevice->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
    D3D8RecordingFailNext("SetTextureStageState", scripted);
    EXPECT_EQ(mDevice->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD), scripted);
    ASSERT_EQ(mDevice->GetTextureStageState(2, D3DTSS_COLOROP, &value), D3D_OK);
    EXPECT_EQ(value, (DWORD)D3DTOP_MODULATE);
    EXPECT_TRUE(Logged("  SetTextureStageState fails as scripted: D3DERR_WASSTILLDRAWING")) << D3D8RecordingDump();

    // The table left these objects bound. Clearing the bindings lets the releases below drop the
    // last references while the device is still alive.
    mDevice->SetTexture(0, nullptr);
    mDevice->SetStreamSource(0, nullptr, 0);
    mDevice->SetIndices(nullptr, 0);
    r.tex->Release();
    r.cube->Release();
    r.vb->Release();
    r.ib->Release();
}

// Token streams this device cannot run are refused at creation, each with
// one fault in an otherwise good stream.
TEST_F(D3D8Recording, ShaderStreamsWithFaultsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    // Packs an opcode with the number of operand tokens that follow it. The faulty rows can thus
    // declare a count that disagrees with the tokens actually present.
    auto ins = [](DWORD op, DWORD n) { return D3DSHADER_INSTRUCTION(op, n); };
    const DWORD pos = D3DSHADER_DST(D3DSPR_RASTOUT, 0, 0xf), v0 = D3DSHADER_SRC(D3DSPR_INPUT, 0, D3DSP_NOSWIZZLE);
    const DWORD c0 = D3DSHADER_SRC(D3DSPR_CONST, 0, D3DSP_NOSWIZZLE);
    const DWORD vs11 = D3DVS_VERSION(1, 1), vs10 = D3DVS_VERSION(1, 0), end = D3D8_SHADER_END;
    // The good rows show that the building blocks are accepted, so a refusal elsewhere points at
    // the fault named in the row. For example, a 4 x 4 matrix takes four constants in a row: from
    // c0 it reads c0 to c3, but from c93 it would read c96, past the last register c95. The MAD
    // row declares four operands and supplies two before the end token.
    struct Case {
        const char *what;
        std::vector<DWORD> tokens;
        bool good;
    } cases[] = {
        {"good", {vs11, ins(D3DSIO_M4x4, 3), pos, v0, c0, end}, true},
        {"good comment", {vs11, D3DSHADER_COMMENT(2), 0x41414141, 0x42424242, end}, true},
        {"constant 96", {vs11, ins(D3DSIO_MOV, 2), pos, D3DSHADER_SRC(D3DSPR_CONST, 96, D3DSP_NOSWIZZLE), end}, false},
        {"matrix past c95", {vs11, ins(D3DSIO_M4x4, 3), pos, v0, D3DSHADER_SRC(D3DSPR_CONST, 93, D3DSP_NOSWIZZLE), end}, false},
        {"input 16", {vs11, ins(D3DSIO_MOV, 2), pos, D3DSHADER_SRC(D3DSPR_INPUT, 16, D3DSP_NOSWIZZLE), end}, false},
        {"a0 in 1.0", {vs10, ins(D3DSIO_MOV, 2), D3DSHADER_DST(D3DSPR_ADDR, 0, 1), v0, end}, false},
        {"write an input", {vs11, ins(D3DSIO_MOV, 2), D3DSHADER_DST(D3DSPR_INPUT, 0, 0xf), v0, end}, false},
        {"pixel-only op", {vs11, ins(D3DSIO_TEX, 1), D3DSHADER_DST(D3DSPR_TEXTURE, 0, 0xf), end}, false},
        {"unknown op", {vs11, ins(0x7f, 0), end}, false},
        {"wrong count", {vs11, ins(D3DSIO_MOV, 3), pos, v0, c0, end}, false},
        {"operands past end", {vs11, ins(D3DSIO_MAD, 4), pos, v0, end}, false},
        {"comment past end", {vs11, D3DSHADER_COMMENT(40), 0, end}, false},
        {"pixel version", {D3DPS_VERSION(1, 0), end}, false},
    };
    for (const Case &c : cases) {
        DWORD handle = 0;
        // Comparing two truth values lets one line serve both kinds of row. For a refused stream
        // any code other than D3D_OK will do.
        EXPECT_EQ(mDevice->CreateVertexShader(decl, c.tokens.data(), &handle, 0) == D3D_OK, c.good) << c.what;
    }
    // Input register 0 is declared twice. The shader code paired with it is just a version and an
    // end token, which leaves the declaration as the fault.
    const DWORD badDecl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                             D3DVSD_END()};
    const DWORD good[] = {vs11, end};
    DWORD handle = 0;
    EXPECT_EQ(mDevice->CreateVertexShader(badDecl, good, &handle, 0), D3DERR_INVALIDCALL) << "register twice";
    // Pixel shader 1.0 has texture registers 0 to 3, so 4 is the first one that does not exist.
    const DWORD ps[] = {D3DPS_VERSION(1, 0), ins(D3DSIO_TEX, 1), D3DSHADER_DST(D3DSPR_TEXTURE, 4, 0xf), end};
    EXPECT_EQ(mDevice->CreatePixelShader(ps, &handle), D3DERR_INVALIDCALL) << "texture register 4";
    // Constant 0 is a valid source by itself; the added address flag makes it an indexed read,
    // which pixel shader 1.0 does not have.
    const DWORD psRelative[] = {D3DPS_VERSION(1, 0), ins(D3DSIO_MOV, 2), D3DSHADER_DST(D3DSPR_TEMP, 0, 0xf),
                                D3DSHADER_SRC(D3DSPR_CONST, 0, D3DSP_NOSWIZZLE) | D3DSPSM_ADDRESS, end};
    EXPECT_EQ(mDevice->CreatePixelShader(psRelative, &handle), D3DERR_INVALIDCALL) << "indexed pixel constant";
}

}  // namespace
