// Shader modes, the device probe and the fog factors on the recording device:
// what each set-up leaves in the texture stages, which variants a device's
// ValidateDevice answers select, and the per-vertex fog table.
#include "engine/QK3D/QKDeviceSetup.h"

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lives outside the fixture because the texture hook is a plain function and has no fixture to
// ask. SetUp fills it and TearDown releases it.
IDirect3DTexture8 *gHeldTexture = nullptr;

// Texture hook for the render state: only library 3, id 4 resolves, and only while the fixture
// holds a texture. Every other pair is reported as not available, so a test that wants a held
// texture must ask for exactly (3, 4).
bool HeldTextureOnly(int32_t library, int32_t id, QKRenderTextureInfo *info)
{
    if (library != 3 || id != 4 || !gHeldTexture) return false;
    info->texture = gHeldTexture;
    info->palette = 0;
    return true;
}

class DeviceSetupTest : public testing::Test {
protected:
    // Builds the render state from nothing for each test: the hooks go in before the state is
    // initialised, and the device is set before its objects are created. The mode variables are
    // globals that an earlier test may have changed, so they are put back to 0 here, which means
    // no variant chosen and no doubling.
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS params;
        ASSERT_TRUE(OpenRecordingDevice(&d3d, &device, &params));
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &gHeldTexture), D3D_OK);

        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        QKRenderStateHooks hooks = {};
        hooks.applyShaderMode = QKRenderApplyShaderMode;
        hooks.selectFogFactor = QKRenderSelectFogFactor;
        hooks.getTextureInfo = HeldTextureOnly;
        QKRenderStateSetHooks(&hooks);
        QKRenderStateInit();
        QKRenderStateSetDeviceOptions(QKDEVOPT_DEFAULT);
        QKRenderStateSetDevice(device, QKCAPS_TABLE_FOG);
        QKRenderCreateDeviceObjects();
        QKMatrixIdentity(&gQKCameraMatrix);
        gQKModulateScale = 0;
        gQKFalloffModeVariant = gQKLayerModeVariant = gQKGlossModeValid = 0;
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        QKRenderApplyShaderMode(2);  // leaves no extended mark behind
    }
    // Takes things down against the order of SetUp. The held texture is dropped and the stages are
    // unbound before the texture, the device and the Direct3D object are released, and the last
    // call selects the GL backend again for the tests that follow.
    void TearDown() override
    {
        QKRenderHoldTexture(-1, -1);
        QKRenderStateShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        QKRenderStateSetHooks(nullptr);
        for (DWORD stage = 0; stage < QKRENDER_TEXTURE_STAGES; stage++) device->SetTexture(stage, nullptr);
        gHeldTexture->Release();
        gHeldTexture = nullptr;
        device->Release();
        d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state)
    {
        // The odd start value makes a failed read show up as a mismatch instead of passing for a
        // real state such as 0.
        DWORD value = 0xdeadbeef;
        device->GetTextureStageState(stage, state, &value);
        return value;
    }
    D3DMATRIX Transform(D3DTRANSFORMSTATETYPE state)
    {
        D3DMATRIX m = {};
        device->GetTransform(state, &m);
        return m;
    }
    // Remembers the current length of the recording, so that Find and Since look only at calls
    // made afterwards. Without a new mark they would also see the calls of SetUp.
    void Mark() { mark = D3D8RecordingLog().size(); }
    // Index of the first line since the mark that equals text, or -1.
    int Find(const std::string &text) const
    {
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++)
            if (log[i] == text) return int(i);
        return -1;
    }
    std::vector<std::string> Since() const
    {
        const std::vector<std::string> &log = D3D8RecordingLog();
        return std::vector<std::string>(log.begin() + long(mark), log.end());
    }
    // Spells a call the way the recording does, with the value in decimal. States that are logged
    // in hexadecimal, such as TEXCOORDINDEX, cannot be built with it.
    static std::string Tss(DWORD stage, const char *state, DWORD value)
    {
        return "SetTextureStageState " + std::to_string(stage) + " " + state + " " + std::to_string(value);
    }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    size_t mark = 0;
};

TEST_F(DeviceSetupTest, Mode12Then2PutsTheTextureArgumentBackBeforeModulating)
{
    QKRenderApplyShaderMode(12);
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_TFACTOR));
    Mark();
    QKRenderApplyShaderMode(2);
    // Both positions are needed because the order is the point: the final state alone could not
    // tell whether the texture argument came back before the modulate operation was set.
    int restore = Find(Tss(0, "COLORARG1", D3DTA_TEXTURE));
    int modulate = Find(Tss(0, "COLOROP", D3DTOP_MODULATE));
    ASSERT_GE(restore, 0) << D3D8RecordingDump();
    ASSERT_GE(modulate, 0);
    EXPECT_LT(restore, modulate);
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
}

// Every mode that changes arguments, texture transforms or the pixel shader
// leaves the defaults to be put back by the next mode; mode 6 included, whose
// complemented diffuse would otherwise invert the lighting of modes 2, 4, 5.
TEST_F(DeviceSetupTest, ModesThatChangeArgumentsAreUndoneByTheNextMode)
{
    // Each marking mode is paired with each plain one, 21 pairs in all, since every plain mode has
    // to do the undoing by itself.
    const uint32_t marking[] = {6, 9, 11, 12, 13, 19, 20};
    const uint32_t next[] = {2, 4, 5};
    for (uint32_t m : marking) {
        for (uint32_t n : next) {
            QKRenderApplyShaderMode(m);
            QKRenderApplyShaderMode(n);
            SCOPED_TRACE("mode " + std::to_string(m) + " then " + std::to_string(n));
            EXPECT_EQ(StageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
            EXPECT_EQ(StageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_DIFFUSE));
            EXPECT_EQ(StageState(0, D3DTSS_ALPHAARG1), DWORD(D3DTA_TEXTURE));
            for (DWORD stage = 0; stage < 3; stage++)
                EXPECT_EQ(StageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_DISABLE)) << stage;
            EXPECT_EQ(StageState(1, D3DTSS_TEXCOORDINDEX), 1u);
        }
    }
    // A plain mode leaves nothing to undo.
    QKRenderApplyShaderMode(4);
    // Mode 4 has already put back whatever the loop left, so the switch to mode 2 must not write
    // the default argument again. A restore on every switch would leave the right state but fail
    // here.
    Mark();
    QKRenderApplyShaderMode(2);
    EXPECT_EQ(Find(Tss(0, "COLORARG2", D3DTA_DIFFUSE)), -1) << D3D8RecordingDump();
}

TEST_F(DeviceSetupTest, VertexFormatFollowsTheMode)
{
    // The steps depend on their order. Mode 9 keeps the format it finds, so it is run once after
    // mode 1, expecting 0x1c4, and once after mode 7, expecting 0x2c4.
    const struct {
        uint32_t mode, format;
    } steps[] = {{15, 0x2c4}, {1, 0x1c4}, {9, 0x1c4}, {7, 0x2c4}, {9, 0x2c4}, {10, 0x2c4}, {21, 0x2c4}, {0, 0x1c4}};
    for (const auto &s : steps) {
        QKRenderApplyShaderMode(s.mode);
        EXPECT_EQ(gQKTLVertexFormat, s.format) << "after mode " << s.mode;
    }
}

TEST_F(DeviceSetupTest, ModulateScaleDoublesTheLitModesOnly)
{
    // With a scale of 1 the lit modes use the doubling operation, mode 13 on stage 1 and the
    // others on stage 0. Modes 2 and 4 are listed to show that they stay plain.
    gQKModulateScale = 1;
    const struct {
        uint32_t mode;
        DWORD stage;
        DWORD op;
    } cases[] = {
        {3, 0, D3DTOP_MODULATE2X}, {5, 0, D3DTOP_MODULATE2X}, {14, 0, D3DTOP_MODULATE2X}, {13, 1, D3DTOP_MODULATE2X},
        {2, 0, D3DTOP_MODULATE},   {4, 0, D3DTOP_MODULATE},
    };
    for (const auto &c : cases) {
        QKRenderApplyShaderMode(c.mode);
        EXPECT_EQ(StageState(c.stage, D3DTSS_COLOROP), c.op) << "mode " << c.mode;
    }
    // The plain variants of the layer, falloff and gloss modes ignore the scale.
    gQKLayerModeVariant = 1;
    gQKFalloffModeVariant = 1;
    // The modes come in pairs, the first plain and the second doubled. The variants above must be
    // nonzero, because without one a mode such as 7 writes no colour operation and the stage would
    // still show that of an earlier mode.
    const struct {
        uint32_t mode;
        DWORD stage;
        DWORD op;
    } paired[] = {{7, 1, D3DTOP_MODULATE},  {8, 1, D3DTOP_MODULATE2X}, {15, 0, D3DTOP_MODULATE},
                  {16, 0, D3DTOP_MODULATE2X}, {21, 0, D3DTOP_MODULATE}, {22, 0, D3DTOP_MODULATE2X}};
    for (const auto &c : paired) {
        QKRenderApplyShaderMode(c.mode);
        EXPECT_EQ(StageState(c.stage, D3DTSS_COLOROP), c.op) << "mode " << c.mode;
    }
}

TEST_F(DeviceSetupTest, LayerModeWithoutAVariantSetsOnlyCoordinatesFormatAndHeldTexture)
{
    QKRenderHoldTexture(3, 4);
    Mark();
    QKRenderApplyShaderMode(7);
    // The whole list is compared, so one additional state call fails the test as surely as a
    // missing one. The coordinate index is written out by hand because it is logged as 0x1.
    EXPECT_EQ(Since(), (std::vector<std::string>{Tss(1, "ALPHAOP", D3DTOP_DISABLE), "SetTextureStageState 1 TEXCOORDINDEX 0x1",
                                                  "SetTexture 1 tex1"}))
        << D3D8RecordingDump();
    EXPECT_EQ(gQKTLVertexFormat, 0x2c4u);

    // Nothing held: no texture call.
    QKRenderHoldTexture(-1, -1);
    // The mark comes after the texture is let go, so only the mode's own calls count: the alpha
    // operation and the coordinate index.
    Mark();
    QKRenderApplyShaderMode(7);
    EXPECT_EQ(Since().size(), 2u) << D3D8RecordingDump();
}

TEST_F(DeviceSetupTest, EnvironmentReflectionDropsTheCameraTranslation)
{
    // The rotation is the identity, so anything but the plain map must come from the translation.
    // If it leaked in, the last row would start with 5000 * 0.5 + 0.5 = 2500.5 instead of 0.5.
    QKMatrixIdentity(&gQKCameraMatrix);
    gQKCameraMatrix.m[3][0] = 5000.0f;
    gQKCameraMatrix.m[3][1] = -70.0f;
    gQKCameraMatrix.m[3][2] = 9.0f;

    // Without cube textures: the hemisphere map through R x T.
    QKRenderApplyShaderMode(11);
    // Maps a reflection component from -1..1 to a texture coordinate in 0..1, with y turned over:
    // x = -1 gives 0 and x = 1 gives 1, while y = 1 gives 0.
    const float texture[4][4] = {{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}};
    D3DMATRIX m1 = Transform(D3DTS_TEXTURE1);
    D3DMATRIX m0 = Transform(D3DTS_TEXTURE0);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            EXPECT_FLOAT_EQ(m1.m[r][c], texture[r][c]) << r << "," << c;
            EXPECT_FLOAT_EQ(m0.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
        }
    EXPECT_EQ(StageState(1, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_COUNT2));
    EXPECT_EQ(StageState(1, D3DTSS_TEXCOORDINDEX), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));

    // With them: the cube map through the camera rotation alone.
    QKRenderStateSetDevice(device, QKCAPS_TABLE_FOG | QKCAPS_CUBE_TEXTURES);
    QKRenderApplyShaderMode(20);
    m1 = Transform(D3DTS_TEXTURE1);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(m1.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
    EXPECT_EQ(StageState(1, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_COUNT3));
    EXPECT_EQ(StageState(0, D3DTSS_ALPHAARG1), DWORD(D3DTA_TFACTOR));
}

// ---------------------------------------------------------------- probing

struct ProbeCase {
    const char *name;
    uint32_t options;
    std::vector<HRESULT> answers;  // ValidateDevice in order; then success
    uint32_t scale, falloff, gloss, layer;
    uint32_t validations;
};

TEST_F(DeviceSetupTest, ProbeKeepsTheFirstVariantThatValidates)
{
    const HRESULT no = D3DERR_UNSUPPORTEDCOLOROPERATION;
    // The counts add up from one leading check, up to two tries each for scale, falloff and layer,
    // and one for gloss: 5 when each first try passes, 8 when all of them fail. Plain modulation
    // skips the scale tries, and the no-falloff option skips falloff and gloss, which leaves 1 + 1
    // + 2 = 4 in the last case.
    const ProbeCase cases[] = {
        {"all accepted", QKDEVOPT_DEFAULT, {}, 1, 1, 1, 1, 5},
        {"second variants", QKDEVOPT_DEFAULT, {D3D_OK, no, D3D_OK, no, D3D_OK, D3D_OK, no}, 2, 2, 1, 2, 8},
        {"nothing accepted", QKDEVOPT_DEFAULT, {D3D_OK, no, no, no, no, no, no, no}, 0, 0, 0, 0, 8},
        {"plain modulate", QKDEVOPT_DEFAULT | QKDEVOPT_PLAIN_MODULATE, {}, 0, 1, 1, 1, 4},
        {"no falloff", QKDEVOPT_DEFAULT | QKDEVOPT_NO_FALLOFF, {D3D_OK, D3D_OK, no, D3D_OK}, 1, 0, 0, 2, 4},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No outcome is 7, so a variable that the probe forgets to write is caught. Left at its
        // previous value, it could match the next case by chance.
        gQKModulateScale = 7;
        gQKFalloffModeVariant = gQKGlossModeValid = gQKLayerModeVariant = 7;
        // The answers are queued before the probe runs and used up in order. No case queues more
        // than it validates, so nothing is left over for the next one.
        for (HRESULT a : c.answers) D3D8RecordingScriptValidate(a);
        QKRenderStateSetDeviceOptions(c.options);
        Mark();
        QKRenderSetDefaults();
        EXPECT_EQ(gQKModulateScale, c.scale);
        EXPECT_EQ(gQKFalloffModeVariant, c.falloff);
        EXPECT_EQ(gQKGlossModeValid, c.gloss);
        EXPECT_EQ(gQKLayerModeVariant, c.layer);
        uint32_t validations = 0;
        // rfind with position 0 matches only at the start of the line, so this counts the calls
        // and ignores other lines that mention the name.
        for (const std::string &line : Since()) validations += line.rfind("ValidateDevice", 0) == 0;
        EXPECT_EQ(validations, c.validations) << D3D8RecordingDump();
        // The probe leaves no scene open and no blank texture bound or alive.
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        device->EndScene();
        // Starts as a non-null dummy, so that null afterwards can only have been written by
        // GetTexture. The pointer is compared and never followed.
        IDirect3DBaseTexture8 *bound = reinterpret_cast<IDirect3DBaseTexture8 *>(1);
        device->GetTexture(0, &bound);
        EXPECT_EQ(bound, nullptr);
        EXPECT_EQ(QKRenderGetStates()->stageTexture[0], nullptr);
    }
}

TEST_F(DeviceSetupTest, PlainModulateOptionMakesTheLitModesModulatePlainly)
{
    QKRenderStateSetDeviceOptions(QKDEVOPT_DEFAULT | QKDEVOPT_PLAIN_MODULATE);
    QKRenderSetDefaults();
    // Stops here if the probe still chose a scale, since the modes below read this variable when
    // they pick their operation.
    ASSERT_EQ(gQKModulateScale, 0u);
    for (uint32_t mode : {3u, 5u, 14u}) {
        QKRenderApplyShaderMode(mode);
        EXPECT_EQ(StageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE)) << "mode " << mode;
    }
    QKRenderApplyShaderMode(13);
    EXPECT_EQ(StageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
}

// ------------------------------------------------------------------- fog

TEST_F(DeviceSetupTest, LinearFogFactorTable)
{
    // 255 steps spread over the 1000 units between start and end make 0.255 per unit.
    EXPECT_FLOAT_EQ(QKFogScale(1000.0f, 2000.0f), 0.255f);
    QKRenderStateSetDevice(device, QKCAPS_VERTEX_FOG);
    QKRenderSetFog(1, 0xff808080u, 1000.0f, 2000.0f);
    ASSERT_EQ(gQKFogFactor, &QKFogFactorLinear);
    // The factor sits in the top byte, 0xff for no fog and 0 for full fog. The values are 255 less
    // the truncated product: at 1500, 500 * 0.255 = 127.5 gives 255 - 127 = 0x80, and at 1999,
    // 254.745 gives 255 - 254 = 1. Distances outside the range stick to the ends.
    const struct {
        float distance;
        uint32_t factor;
    } table[] = {{0.0f, 0xff000000u},  {1000.0f, 0xff000000u}, {1500.0f, 0x80000000u},
                 {1999.0f, 0x01000000u}, {2000.0f, 0u},         {1.0e9f, 0u}};
    for (const auto &row : table) EXPECT_EQ(gQKFogFactor(row.distance), row.factor) << row.distance;

    // A table-fog device fogs by itself; with fog off nothing is fogged.
    QKRenderStateSetDevice(device, QKCAPS_TABLE_FOG);
    QKRenderSetFog(1, 0xff808080u, 1000.0f, 2000.0f);
    EXPECT_EQ(gQKFogFactor, &QKFogFactorNone);
    // Vertex fog is switched on first, so that the factor below proves that switching it off
    // replaces the linear routine.
    QKRenderStateSetDevice(device, QKCAPS_VERTEX_FOG);
    QKRenderSetFog(1, 0xff808080u, 1000.0f, 2000.0f);
    QKRenderSetFog(0, 0, 0.0f, 0.0f);
    EXPECT_EQ(gQKFogFactor(1500.0f), 0xff000000u);
}

}  // namespace
