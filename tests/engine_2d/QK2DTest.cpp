// 2D drawing on the recording device: the vertices of sprites, rectangles
// and lines as they stand in the frame's vertex buffer, clipping against the
// screen, the draws that reach the device, and the software path into a
// 16-bit surface. Textures come from a texture set streamed into device
// textures.
#include "engine/QK2D/QK2D.h"

#include "engine/QK2D/QKTexFileRender.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_2d/TexSetFixture.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

enum : int32_t { kFlat64 = 0, kNarrow = 1, kHalfClear = 2, kNeverUsed = 3, kQuarters = 4 };
const uint32_t kLayer = 16;
const float kTol = 1.0e-3f;

class QK2DTest : public TexSetRoot {
protected:
    void SetUp() override
    {
        TexSetRoot::SetUp();
        std::vector<TextureSetImage> images;
        images.push_back(TextureSetGradient(64, 64, 0xff000000u, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
        images.push_back(TextureSetFlat(100, 60, 0xff808080u, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
        std::vector<uint32_t> halfClear(32 * 16);
        for (uint32_t i = 0; i < halfClear.size(); i++) halfClear[i] = (i % 32) < 16 ? 0xffff0000u : 0x00000000u;
        images.push_back(TextureSetFromArgb(32, 16, halfClear, TEXSET_RGBA,
                                            TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED));
        images.push_back(TextureSetFlat(16, 16, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
        // 48 x 24 in a 64 x 32 texture: red, clear; blue, green.
        std::vector<uint32_t> quarters(48 * 24);
        for (uint32_t i = 0; i < quarters.size(); i++) {
            const uint32_t x = i % 48, y = i / 48;
            quarters[i] = y < 12 ? (x < 24 ? 0xffff0000u : 0u) : (x < 24 ? 0xff0000ffu : 0xff00ff00u);
        }
        images.push_back(TextureSetFromArgb(48, 24, quarters, TEXSET_RGBA,
                                            TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED));
        WriteSet("Sprites", images);

        D3DPRESENT_PARAMETERS params;
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        SetTestTextureDevice(device, 0);
        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        for (RenderList &l : gRenderLists) l = nullptr;
        QKRenderStateHooks hooks = {};
        hooks.getTextureInfo = QKTexFileRenderInfo;
        hooks.useTexture = QKTexFileRenderUse;
        hooks.releaseTexture = QKTexFileRenderRelease;
        QKRenderStateSetHooks(&hooks);
        QKRenderStateInit();
        QKRenderStateSetDevice(device, 0);

        screen[0] = gQKScreenWidth, screen[1] = gQKScreenHeight;
        gQKScreenWidth = 640;
        gQKScreenHeight = 480;
        QK2DInit(nullptr);
        gQK2DClipRect = {0.0f, 0.0f, 639.0f, 479.0f};
        QKPrimInit(65536, 4096, 8192, 4096);
        QKPrimLockAll();

        set = QKTexFileOpen("Sprites");
        ASSERT_GE(set, 0);
        TextureInfo info;
        for (int32_t id : {kFlat64, kNarrow, kHalfClear, kQuarters}) QKTexFileUseTexture(set, id, &info);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) QK2DUpdate();
        for (int32_t id : {kFlat64, kNarrow, kHalfClear, kQuarters}) {
            QKTexFileGetInfo(set, id, &info);
            ASSERT_EQ(info.resident, 1u) << id;
        }
        fog = gQKFogFactor;
        projection = gQKProjectionDistance;
    }
    void TearDown() override
    {
        gQKFogFactor = fog;
        gQKProjectionDistance = projection;
        gQKScreenWidth = screen[0];
        gQKScreenHeight = screen[1];
        QK2DSetSurface(nullptr, 0, 0, 0, 0);
        QKPrimUnlockAll();
        for (RenderList &l : gRenderLists) l = nullptr;
        if (set >= 0) {
            for (int32_t id : {kFlat64, kNarrow, kHalfClear, kQuarters}) QKTexFileReleaseTexture(set, id);
            QKTexFileClose(set);
        }
        for (DWORD stage = 0; stage < QKRENDER_TEXTURE_STAGES; stage++)
            if (device) device->SetTexture(stage, nullptr);
        QKPrimShutdown();
        QK2DShutdown();
        QKRenderStateShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        QKRenderStateSetHooks(nullptr);
        QKTextureSetDevice(nullptr, 0, nullptr);
        TexSetRoot::TearDown();
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }

    Sprite MakeSprite(uint32_t flags, int32_t id = kFlat64) const
    {
        Sprite s = {};
        s.flags = flags;
        s.library = set;
        s.textureId = uint32_t(id);
        s.list = &gRenderLists[kLayer];
        s.x = 100.0f;
        s.y = 50.0f;
        s.colour = 0x80402010u;
        s.scaleX = 2.0f;  // 128 x 64 on the screen with QK2D_SPRITE_SCALE
        s.scaleY = 1.0f;
        return s;
    }
    static Rect2D MakeRect(uint32_t flags, float x, float y, float w, float h)
    {
        Rect2D r = {};
        r.flags = flags;
        r.list = &gRenderLists[kLayer];
        r.x = x, r.y = y, r.width = w, r.height = h;
        r.colour = 0xffff0000u;
        r.colour2 = 0xff0000ffu;
        return r;
    }
    // The items on the layer, the last pushed first.
    static std::vector<const Item2D *> Items(uint32_t list = kLayer)
    {
        std::vector<const Item2D *> items;
        for (RenderItem *i = gRenderLists[list]; i; i = i->next) items.push_back(reinterpret_cast<const Item2D *>(i));
        return items;
    }
    static const Item2D *Only()
    {
        std::vector<const Item2D *> items = Items();
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? nullptr : items[0];
    }
    // The item's triangles as corner triples (fans and strips unrolled).
    static float TriangleArea(const Vertex2D &a, const Vertex2D &b, const Vertex2D &c)
    {
        return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }
    void Flush()
    {
        QKPrimUnlockAll();
        mark = D3D8RecordingLog().size();
        QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS);
    }
    std::vector<std::string> Since(const std::string &prefix) const
    {
        std::vector<std::string> out;
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++)
            if (log[i].compare(0, prefix.size(), prefix) == 0) out.push_back(log[i]);
        return out;
    }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    int32_t set = -1;
    uint32_t screen[2] = {};
    QKFogFactorRoutine fog = nullptr;
    float projection = 0.0f;
    size_t mark = 0;
};

struct Corner {
    float x, y, u, v;
};

void ExpectVertex(const Vertex2D &got, const Corner &want, const std::string &where)
{
    EXPECT_NEAR(got.x, want.x, kTol) << where;
    EXPECT_NEAR(got.y, want.y, kTol) << where;
    EXPECT_NEAR(got.u, want.u, 1.0e-5f) << where;
    EXPECT_NEAR(got.v, want.v, 1.0e-5f) << where;
}

// ------------------------------------------------------------ sprite vertices

// A 64 x 64 texture drawn 128 x 64 (scale 2 by 1) at (100, 50) in each
// orientation, plain and centred on (300, 200). The quad is emitted as the
// fan P0, P3, P2, P1; P0..P3 carry the window's corners (uL, vT), (uR, vT),
// (uR, vB), (uL, vB).
TEST_F(QK2DTest, SpriteCornersByOrientation)
{
    const float t = 1.0f / 64.0f;
    const float uL = 0.5f * t, uR = 63.75f * t;  // half a texel in, plus half a texel over the scale
    const float vT = 0.5f * t, vB = 64.0f * t;
    struct Case {
        const char *what;
        uint32_t flags;
        float x, y;
        float p[4][2];  // P0..P3
        float shift;    // of the window's rows
    };
    const Case cases[] = {
        {"upright", 0, 100, 50, {{100, 50}, {228, 50}, {228, 114}, {100, 114}}, 0},
        {"half turn", QK2D_SPRITE_FLIP, 100, 50, {{228, 114}, {100, 114}, {100, 50}, {228, 50}}, 0},
        {"quarter clockwise", QK2D_SPRITE_TURN, 100, 50, {{164, 50}, {164, 178}, {100, 178}, {100, 50}}, t},
        {"quarter counter-clockwise", QK2D_SPRITE_TURN | QK2D_SPRITE_FLIP, 100, 50,
         {{100, 178}, {100, 50}, {164, 50}, {164, 178}}, t},
        {"upright centred", QK2D_SPRITE_CENTRED, 300, 200, {{236, 168}, {364, 168}, {364, 232}, {236, 232}}, 0},
        {"quarter centred", QK2D_SPRITE_TURN | QK2D_SPRITE_CENTRED, 300, 200,
         {{332, 136}, {332, 264}, {268, 264}, {268, 136}}, t},
    };
    const float z = 0.5001f, rhw = 5000.0f;  // twice the near depth
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (RenderList &l : gRenderLists) l = nullptr;
        Sprite s = MakeSprite(c.flags | QK2D_SPRITE_SCALE);
        s.x = c.x, s.y = c.y;
        QK2DDrawSprite(&s);
        const Item2D *item = Only();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->header.type, gQK2DItemType);
        EXPECT_EQ(item->flags, QK2D_TEXTURED | QK2D_TRIANGLEFAN | QK2D_CLIPPED);
        EXPECT_EQ(item->vertexCount, 4u);
        EXPECT_EQ(item->textureSet, set);
        EXPECT_EQ(item->textureId, kFlat64);
        EXPECT_EQ(item->shaderMode, 4u);
        EXPECT_EQ(item->blendMode, 0u);
        const Corner corners[4] = {{c.p[0][0], c.p[0][1], uL, vT - c.shift},
                                   {c.p[1][0], c.p[1][1], uR, vT - c.shift},
                                   {c.p[2][0], c.p[2][1], uR, vB - c.shift},
                                   {c.p[3][0], c.p[3][1], uL, vB - c.shift}};
        const int order[4] = {0, 3, 2, 1};
        for (int i = 0; i < 4; i++) {
            const Vertex2D &v = item->vertices[i];
            ExpectVertex(v, corners[order[i]], "vertex " + std::to_string(i));
            EXPECT_NEAR(v.z, z, 1.0e-4f);
            EXPECT_FLOAT_EQ(v.rhw, rhw);
            EXPECT_EQ(v.diffuse, 0xffffffffu) << "without its colour flag a sprite is white";
            EXPECT_EQ(v.specular, 0xff000000u);
        }
    }
}

// Rotation ignores the orientation bits; a quarter turn takes the top edge
// downwards (clockwise on the screen) about the top-left corner, the centre
// or the pivot.
TEST_F(QK2DTest, SpriteRotation)
{
    const float half = 1.5707964f;
    struct Case {
        const char *what;
        uint32_t flags;
        float x, y, angle, pivotX, pivotY;
        float p[4][2];
    };
    const Case cases[] = {
        {"angle 0", 0, 100, 50, 0.0f, 0, 0, {{100, 50}, {228, 50}, {228, 114}, {100, 114}}},
        {"quarter about the corner", 0, 100, 50, half, 0, 0, {{100, 50}, {100, 178}, {36, 178}, {36, 50}}},
        {"quarter about the centre", QK2D_SPRITE_CENTRED, 300, 200, half, 0, 0,
         {{332, 136}, {332, 264}, {268, 264}, {268, 136}}},
        {"centre pivot", QK2D_SPRITE_PIVOT, 300, 200, half, 0.5f, 0.5f,
         {{332, 136}, {332, 264}, {268, 264}, {268, 136}}},
        {"far-corner pivot", QK2D_SPRITE_PIVOT, 300, 200, half, 1.0f, 1.0f,
         {{364, 72}, {364, 200}, {300, 200}, {300, 72}}},
        {"half turn, orientation bits ignored", QK2D_SPRITE_TURN | QK2D_SPRITE_FLIP, 300, 200, 2 * half, 0, 0,
         {{300, 200}, {172, 200}, {172, 136}, {300, 136}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (RenderList &l : gRenderLists) l = nullptr;
        Sprite s = MakeSprite(c.flags | QK2D_SPRITE_SCALE | QK2D_SPRITE_ROTATE);
        s.x = c.x, s.y = c.y, s.angle = c.angle, s.pivotX = c.pivotX, s.pivotY = c.pivotY;
        QK2DDrawSprite(&s);
        const Item2D *item = Only();
        ASSERT_NE(item, nullptr);
        const int order[4] = {0, 3, 2, 1};
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(item->vertices[i].x, c.p[order[i]][0], kTol) << i;
            EXPECT_NEAR(item->vertices[i].y, c.p[order[i]][1], kTol) << i;
        }
    }
}

// +0.1 rad turns a sprite clockwise and a rectangle counter-clockwise: the
// right end of the top edge goes down for one and up for the other.
TEST_F(QK2DTest, PositiveAnglesTurnSpritesClockwiseAndRectanglesCounterClockwise)
{
    Sprite s = MakeSprite(QK2D_SPRITE_ROTATE);
    s.angle = 0.1f;
    QK2DDrawSprite(&s);
    Rect2D r = MakeRect(QK2D_RECT_ROTATE, 100, 300, 64, 64);
    r.angle = 0.1f;
    QK2DDrawRect(&r);
    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 2u);
    const Vertex2D *rect = items[0]->vertices, *sprite = items[1]->vertices;
    // Emitted P0, P3, P2, P1: P1 is the last.
    EXPECT_GT(sprite[3].y, sprite[0].y + 5.0f);
    EXPECT_LT(rect[3].y, rect[0].y - 5.0f);
    EXPECT_NEAR(sprite[3].y - sprite[0].y, 64.0f * std::sin(0.1f), kTol);
}

// Which corners take the current 2D colour.
TEST_F(QK2DTest, SpriteGradientsByEdgeAndOrientation)
{
    const uint32_t A = 0x80402010u, B = 0x11223344u;
    const uint32_t both = QK2D_SPRITE_TURN | QK2D_SPRITE_FLIP;
    struct Case {
        uint32_t flags;
        uint32_t colour[4];  // P0..P3
    };
    const Case cases[] = {
        {QK2D_SPRITE_GRADIENT1, {B, B, A, A}},
        {QK2D_SPRITE_GRADIENT2, {A, A, B, B}},
        {QK2D_SPRITE_GRADIENT1 | both, {A, B, B, A}},
        {QK2D_SPRITE_GRADIENT2 | both, {B, A, A, B}},
        {QK2D_SPRITE_GRADIENT1 | QK2D_SPRITE_SIDE_GRADIENT, {B, A, A, B}},
        {QK2D_SPRITE_GRADIENT2 | QK2D_SPRITE_SIDE_GRADIENT, {A, B, B, A}},
        {QK2D_SPRITE_GRADIENT1 | QK2D_SPRITE_SIDE_GRADIENT | both, {B, B, A, A}},
        {QK2D_SPRITE_GRADIENT2 | QK2D_SPRITE_SIDE_GRADIENT | both, {A, A, B, B}},
        {QK2D_SPRITE_GRADIENT1 | QK2D_SPRITE_TURN, {B, B, A, A}},
        {QK2D_SPRITE_GRADIENT1 | QK2D_SPRITE_GRADIENT2, {B, B, B, B}},
    };
    QK2DSetColour(B);
    EXPECT_EQ(QK2DGetColour(), B);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        for (RenderList &l : gRenderLists) l = nullptr;
        Sprite s = MakeSprite(c.flags | QK2D_SPRITE_COLOUR);
        QK2DDrawSprite(&s);
        const Item2D *item = Only();
        ASSERT_NE(item, nullptr);
        const int order[4] = {0, 3, 2, 1};
        for (int i = 0; i < 4; i++) EXPECT_EQ(item->vertices[i].diffuse, c.colour[order[i]]) << "vertex " << i;
    }
}

// The window of a source rectangle, and of an image narrower than its
// texture (100 x 60 in 128 x 64): a texel is a texture row high, so the
// window ends at the image's last row.
TEST_F(QK2DTest, SpriteTextureWindows)
{
    Sprite s = MakeSprite(QK2D_SPRITE_SOURCE);
    s.sourceX = 8, s.sourceY = 16, s.sourceWidth = 20, s.sourceHeight = 10;
    float w = 0, h = 0;
    QK2DSpriteSize(&s, &w, &h);
    EXPECT_EQ(w, 20.0f);
    EXPECT_EQ(h, 10.0f);
    QK2DDrawSprite(&s);
    Sprite narrow = MakeSprite(0, kNarrow);
    QK2DSpriteSize(&narrow, &w, &h);
    EXPECT_EQ(w, 100.0f);
    EXPECT_EQ(h, 60.0f);
    QK2DDrawSprite(&narrow);
    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 2u);

    const Vertex2D *v = items[1]->vertices;  // P0, P3, P2, P1
    ExpectVertex(v[0], {100, 50, 8.5f / 64, 16.5f / 64}, "source P0");
    ExpectVertex(v[2], {120, 60, 28.0f / 64, 26.0f / 64}, "source P2");
    v = items[0]->vertices;
    ExpectVertex(v[0], {100, 50, 0.5f / 128, 0.5f / 64}, "narrow P0");
    ExpectVertex(v[2], {200, 110, 100.0f / 128, 60.0f / 64}, "narrow P2");
}

// A sprite placed at a depth: twice the near depth is where ordinary
// sprites lie; the fog factor comes from the depth; a scaled sprite shrinks
// with the depth; no depth at all draws nothing.
TEST_F(QK2DTest, SpritesPlacedAtADepth)
{
    gQKFogFactor = [](float d) { return d > 30000.0f ? 0x40000000u : 0xff000000u; };
    gQKProjectionDistance = 1000.0f;
    Sprite plain = MakeSprite(0), near = MakeSprite(QK2D_SPRITE_DEPTH);
    near.depth = 20000.0f;
    QK2DDrawSprite(&plain);
    QK2DDrawSprite(&near);
    Sprite far = MakeSprite(QK2D_SPRITE_DEPTH | QK2D_SPRITE_SCALE);
    far.depth = 40000.0f;
    QK2DDrawSprite(&far);
    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]->vertices[0].z, items[2]->vertices[0].z);
    EXPECT_EQ(items[1]->vertices[0].rhw, items[2]->vertices[0].rhw);
    EXPECT_EQ(items[1]->vertices[0].specular, 0xff000000u);
    const Vertex2D *v = items[0]->vertices;
    EXPECT_EQ(v[0].specular, 0x40000000u);
    EXPECT_FLOAT_EQ(v[0].rhw, 2500.0f);
    EXPECT_NEAR(v[0].z, 1.0002f - 10002.0f / 40000.0f, 1.0e-4f);
    // 64 texels at scale 2 by 1, times 1000 / 40000.
    EXPECT_NEAR(v[2].x - v[0].x, 3.2f, kTol);
    EXPECT_NEAR(v[2].y - v[0].y, 1.6f, kTol);
    float w = 0, h = 0;
    QK2DSpriteSize(&far, &w, &h);
    EXPECT_NEAR(w, 3.2f, kTol);
    EXPECT_NEAR(h, 1.6f, kTol);

    for (RenderList &l : gRenderLists) l = nullptr;
    far.depth = 80000.0f;  // 1.6 x 0.8
    QK2DDrawSprite(&far);
    near.depth = 0.0f;
    QK2DDrawSprite(&near);
    EXPECT_TRUE(Items().empty()) << "below a pixel, or at depth 0, nothing is drawn";
}

TEST_F(QK2DTest, SpritesThatDrawNothing)
{
    Sprite absent = MakeSprite(0, kNeverUsed);
    float w = 5, h = 5;
    QK2DSpriteSize(&absent, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    QK2DDrawSprite(&absent);
    Sprite tiny = MakeSprite(QK2D_SPRITE_SCALE);
    tiny.scaleX = 0.01f;
    QK2DDrawSprite(&tiny);
    Sprite outside = MakeSprite(0);
    outside.x = 700.0f;
    QK2DDrawSprite(&outside);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(QKRenderArenaUsed(QKRENDER_ARENA_ITEMS), sizeof(Item2D)) << "only the sprite off the screen was built";
}

// The descriptor is the caller's: drawing it leaves it as it was.
TEST_F(QK2DTest, DrawingLeavesTheDescriptorAlone)
{
    Sprite s = MakeSprite(QK2D_SPRITE_BLEND);
    s.blendMode = 5;
    QK2DDrawSprite(&s);
    EXPECT_EQ(s.colour, 0x80402010u);
    EXPECT_EQ(s.flags, uint32_t(QK2D_SPRITE_BLEND));
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->blendMode, 5u);
    EXPECT_EQ(item->vertices[0].diffuse, 0xffffffffu);
}

// The strip of 13 rows for amount 0.5 and seed 1234 (values worked out
// apart from the engine): rows 4 apart, centred on the quad's middle, each
// wobbling in width and offset.
TEST_F(QK2DTest, JitterStripForAFixedSeed)
{
    Sprite s = MakeSprite(QK2D_SPRITE_JITTER | QK2D_SPRITE_COLOUR);
    s.y = 100.0f;
    s.jitter = 0.5f;
    s.jitterSeed = 1234;
    QK2DDrawSprite(&s);
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->flags, QK2D_TEXTURED | QK2D_TRIANGLESTRIP | QK2D_CLIPPED);
    ASSERT_EQ(item->vertexCount, 26u);
    const float rows[13][3] = {
        {90.7238f, 173.2533f, 108}, {97.5819f, 166.4182f, 112}, {94.1094f, 169.8905f, 116},
        {88.5742f, 175.9201f, 120}, {96.0430f, 168.1949f, 124}, {89.2880f, 173.7581f, 128},
        {91.3484f, 172.6513f, 132}, {89.3274f, 176.1860f, 136}, {88.0458f, 174.8558f, 140},
        {96.3848f, 167.1094f, 144}, {99.5297f, 164.3842f, 148}, {90.4711f, 173.8777f, 152},
        {89.5474f, 174.4092f, 156},
    };
    const float uL = 0.5f / 64, uR = 1.0f, vT = 0.5f / 64, vB = 1.0f;
    for (int r = 0; r < 13; r++) {
        SCOPED_TRACE(r);
        const float v = vT + (vB - vT) * float(r) / 12.0f;
        ExpectVertex(item->vertices[2 * r], {rows[r][0], rows[r][2], uL, v}, "left");
        ExpectVertex(item->vertices[2 * r + 1], {rows[r][1], rows[r][2], uR, v}, "right");
        EXPECT_EQ(item->vertices[2 * r].diffuse, 0x80402010u);
    }
}

// ------------------------------------------------------------ rectangles and lines

TEST_F(QK2DTest, RectangleVerticesAndDepths)
{
    Rect2D r = MakeRect(QK2D_RECT_GRADIENT | QK2D_RECT_BLEND, 10, 20, 30, 40);
    r.blendMode = 3;
    QK2DDrawRect(&r);
    Rect2D far = MakeRect(QK2D_RECT_CENTRED | QK2D_RECT_FAR, 100, 100, 30, 40);
    QK2DDrawRect(&far);
    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 2u);
    const Item2D *g = items[1];
    EXPECT_EQ(g->flags, QK2D_TRIANGLEFAN | QK2D_CLIPPED);
    EXPECT_EQ(g->blendMode, 3u);
    // Emitted P0, P3, P2, P1: the left corners take the colour, the right
    // ones the second colour.
    const float expected[4][2] = {{10, 20}, {10, 60}, {40, 60}, {40, 20}};
    const uint32_t colours[4] = {0xffff0000u, 0xffff0000u, 0xff0000ffu, 0xff0000ffu};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g->vertices[i].x, expected[i][0]);
        EXPECT_EQ(g->vertices[i].y, expected[i][1]);
        EXPECT_EQ(g->vertices[i].diffuse, colours[i]);
        EXPECT_EQ(g->vertices[i].specular, 0xff000000u);
        EXPECT_EQ(g->vertices[i].z, 0.0f) << "nearer than the near depth: clamped to 0";
        EXPECT_FLOAT_EQ(g->vertices[i].rhw, 1.0e5f);
    }
    EXPECT_EQ(items[0]->vertices[0].x, 85.0f);
    EXPECT_EQ(items[0]->vertices[0].y, 80.0f);
    EXPECT_EQ(items[0]->vertices[0].z, 1.0f) << "beyond the far depth: clamped to 1";
    EXPECT_EQ(items[0]->vertices[2].diffuse, 0xffff0000u);
}

// Lines are one pixel wide: a list of two-point lines or one strip, drawn
// as line primitives with the points as their vertices.
TEST_F(QK2DTest, LinesBecomeLinePrimitives)
{
    Line2D single = {};
    single.list = &gRenderLists[kLayer];
    single.colour = 0xff00ff00u;
    single.start = {10, 20, 0, 1};
    single.end = {200, 20, 0, 1};
    QK2DDrawLine(&single);

    const QKVector points[4] = {{0.25f, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}, {0.5f, 0.75f, 0, 1}, {0.75f, 0.25f, 0, 1}};
    Line2D list = single;
    list.flags = QK2D_LINE_LIST | QK2D_LINE_FRACTIONS | QK2D_LINE_BLEND;
    list.blendMode = 6;
    list.pointCount = 4;
    list.points = points;
    QK2DDrawLine(&list);
    Line2D strip = list;
    strip.flags = QK2D_LINE_STRIP;
    strip.pointCount = 3;
    QK2DDrawLine(&strip);
    Line2D unused = list;
    unused.flags = 3;
    QK2DDrawLine(&unused);

    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 3u) << "mode 3 draws nothing";
    const Item2D *a = items[2], *b = items[1], *c = items[0];
    EXPECT_EQ(a->flags, QK2D_LINELIST | QK2D_CLIPPED);
    ASSERT_EQ(a->vertexCount, 2u);
    EXPECT_EQ(a->vertices[1].x, 200.0f);
    EXPECT_EQ(a->vertices[1].diffuse, 0xff00ff00u);
    EXPECT_EQ(a->vertices[1].specular, 0xff000000u);
    EXPECT_NEAR(a->vertices[1].z, 1.0002f - 10002.0f / 30000.0f, 1.0e-4f);
    EXPECT_EQ(b->flags, QK2D_LINELIST | QK2D_CLIPPED);
    EXPECT_EQ(b->blendMode, 6u);
    ASSERT_EQ(b->vertexCount, 4u);
    EXPECT_EQ(b->vertices[3].x, 480.0f) << "fractions of the screen";
    EXPECT_EQ(b->vertices[3].y, 120.0f);
    EXPECT_EQ(c->flags, QK2D_LINESTRIP | QK2D_CLIPPED);
    EXPECT_EQ(c->blendMode, 0u);
    EXPECT_EQ(c->vertices[2].y, 0.75f) << "points as given without the fraction flag";

    Flush();
    EXPECT_EQ(Since("Draw"), (std::vector<std::string>{"DrawPrimitive LINESTRIP 6 2", "DrawPrimitive LINELIST 2 2",
                                                       "DrawPrimitive LINELIST 0 1"}));
}

// ------------------------------------------------------------ clipping

// A rectangle half off the left edge becomes triangles that cover exactly
// its visible half, with the colour interpolated at the cut.
TEST_F(QK2DTest, RectangleHalfOffTheScreenIsClippedToIt)
{
    struct Case {
        const char *what;
        float x, y, w, h;
        float visible;
    };
    const Case cases[] = {
        {"left", -50, 100, 100, 100, 5000},
        {"right and bottom", 600, 450, 80, 60, 39 * 29},
        {"every edge", -10, -10, 700, 500, 639 * 479},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (RenderList &l : gRenderLists) l = nullptr;
        Rect2D r = MakeRect(QK2D_RECT_GRADIENT, c.x, c.y, c.w, c.h);
        QK2DDrawRect(&r);
        const Item2D *item = Only();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->flags, QK2D_TRIANGLELIST | QK2D_CLIPPED);
        ASSERT_EQ(item->vertexCount % 3, 0u);
        float area = 0;
        for (uint32_t i = 0; i < item->vertexCount; i++) {
            const Vertex2D &v = item->vertices[i];
            EXPECT_GE(v.x, 0.0f);
            EXPECT_LE(v.x, 639.0f);
            EXPECT_GE(v.y, 0.0f);
            EXPECT_LE(v.y, 479.0f);
            EXPECT_EQ(v.specular, 0xff000000u);
            if (i % 3 == 2) {
                float a = TriangleArea(item->vertices[i - 2], item->vertices[i - 1], v);
                EXPECT_LT(a, 0.0f) << "the facing of the fan is kept";
                area += a;
            }
        }
        EXPECT_NEAR(-area, c.visible, 0.5f);
    }
    // The half off the left: the cut at x = 0 lies halfway from red to blue.
    for (RenderList &l : gRenderLists) l = nullptr;
    Rect2D r = MakeRect(QK2D_RECT_GRADIENT, -50, 100, 100, 100);
    QK2DDrawRect(&r);
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    uint32_t cuts = 0;
    for (uint32_t i = 0; i < item->vertexCount; i++)
        if (item->vertices[i].x == 0.0f) {
            EXPECT_EQ(item->vertices[i].diffuse, 0xff800080u);
            cuts++;
        }
    EXPECT_GE(cuts, 2u);
}

// A sprite cut at the top edge keeps its texture mapping: the cut lies a
// quarter of the way down the window.
TEST_F(QK2DTest, ClippedSpritesInterpolateTheirTextureAndDepth)
{
    Sprite s = MakeSprite(0);
    s.y = -16.0f;
    QK2DDrawSprite(&s);
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->flags, QK2D_TEXTURED | QK2D_TRIANGLELIST | QK2D_CLIPPED);
    const float vT = 0.5f / 64;
    for (uint32_t i = 0; i < item->vertexCount; i++) {
        const Vertex2D &v = item->vertices[i];
        EXPECT_GE(v.y, 0.0f);
        if (v.y == 0.0f) {
            EXPECT_NEAR(v.v, vT + (1.0f - vT) * 0.25f, 1.0e-5f);
        }
        EXPECT_FLOAT_EQ(v.rhw, 5000.0f);
    }
}

// Strip triangles alternate their order; cut into a list they keep the
// facing the strip gives them, so culling treats them alike.
TEST_F(QK2DTest, ClippedStripsKeepTheirFacing)
{
    Sprite s = MakeSprite(QK2D_SPRITE_JITTER);
    s.x = -32.0f;
    s.jitter = 0.5f;
    QK2DDrawSprite(&s);
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->flags & QK2D_PRIMITIVE_MASK, QK2D_TRIANGLELIST);
    int positive = 0, negative = 0;
    for (uint32_t i = 0; i + 2 < item->vertexCount; i += 3) {
        float a = TriangleArea(item->vertices[i], item->vertices[i + 1], item->vertices[i + 2]);
        positive += a > 0.0f;
        negative += a < 0.0f;
    }
    EXPECT_GT(positive, 0);
    EXPECT_EQ(negative, 0);
}

TEST_F(QK2DTest, ClippingDropsWhatLiesOutsideAndLinesThatCross)
{
    Rect2D outside = MakeRect(0, -100, 100, 50, 50);
    QK2DDrawRect(&outside);
    Rect2D below = MakeRect(0, 100, 480, 50, 50);
    QK2DDrawRect(&below);
    Rect2D corner = MakeRect(0, -100, -100, 50, 50);
    QK2DDrawRect(&corner);
    Line2D crossing = {};
    crossing.list = &gRenderLists[kLayer];
    crossing.start = {-10, 20, 0, 1};
    crossing.end = {200, 20, 0, 1};
    QK2DDrawLine(&crossing);
    EXPECT_TRUE(Items().empty());
    Line2D edge = crossing;
    edge.start = {0, 479, 0, 1};
    edge.end = {639, 479, 0, 1};
    QK2DDrawLine(&edge);
    EXPECT_EQ(Items().size(), 1u) << "an exact edge value is inside";
}

// A device that clips pre-transformed vertices itself gets items as built.
TEST_F(QK2DTest, DeviceThatClipsGetsItemsUncut)
{
    QKRenderStateSetDevice(device, QKSYS_CAPS_CLIP_TL_VERTICES);
    Rect2D r = MakeRect(0, -50, 100, 100, 100);
    QK2DDrawRect(&r);
    Line2D crossing = {};
    crossing.list = &gRenderLists[kLayer];
    crossing.start = {-10, 20, 0, 1};
    crossing.end = {200, 20, 0, 1};
    QK2DDrawLine(&crossing);
    std::vector<const Item2D *> items = Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->flags, QK2D_TRIANGLEFAN | QK2D_CLIPPED);
    EXPECT_EQ(items[1]->vertices[0].x, -50.0f);
    EXPECT_EQ(items[0]->flags, QK2D_LINELIST | QK2D_CLIPPED);
}

// An indexed item of another module: its triangles are read through the
// indices, and it comes back a plain triangle list.
TEST_F(QK2DTest, IndexedItemsAreClippedThroughTheirIndices)
{
    Vertex2D *v = static_cast<Vertex2D *>(QKRenderAllocVertices(4 * sizeof(Vertex2D)));
    const float xy[4][2] = {{-20, 0}, {20, 0}, {20, 40}, {-20, 40}};
    for (int i = 0; i < 4; i++) v[i] = {xy[i][0], xy[i][1], 0.5f, 1.0f, 0xffffffffu, 0xff000000u, 0, 0};
    uint16_t *indices = static_cast<uint16_t *>(QKRenderAllocIndices(6 * sizeof(uint16_t)));
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(indices, order, sizeof order);
    Item2D item = {};
    item.header.type = gQK2DItemType;
    item.vertices = v;
    item.indices = indices;
    item.flags = QK2D_TRIANGLELIST | QK2D_INDEXED;
    item.vertexCount = 4;
    item.indexCount = 6;
    ASSERT_EQ(QK2DClipItem(&item), 1);
    EXPECT_EQ(item.flags, QK2D_TRIANGLELIST | QK2D_CLIPPED);
    EXPECT_EQ(item.indices, nullptr);
    float area = 0;
    for (uint32_t i = 0; i + 2 < item.vertexCount; i += 3)
        area += TriangleArea(item.vertices[i], item.vertices[i + 1], item.vertices[i + 2]);
    EXPECT_NEAR(area, 800.0f, 0.01f);
}

// ------------------------------------------------------------ drawing

// At the flush each item binds its own texture, shader and blend modes and
// draws from where its vertices stand in the buffer.
TEST_F(QK2DTest, FlushDrawsEachItemWithItsStates)
{
    Sprite s = MakeSprite(QK2D_SPRITE_BLEND);
    s.blendMode = 1;
    QK2DDrawSprite(&s);
    Rect2D r = MakeRect(0, 10, 10, 20, 20);
    QK2DDrawRect(&r);
    Sprite kept = MakeSprite(0, kNarrow);
    QK2DDrawSprite(&kept);
    Item2D *keep = reinterpret_cast<Item2D *>(gRenderLists[kLayer]);
    keep->flags |= QK2D_KEEP_STATES | QK2D_NO_DEVICE_CLIPPING;
    Flush();
    // Last pushed, first drawn.
    EXPECT_EQ(Since("Draw"), (std::vector<std::string>{"DrawPrimitive TRIANGLEFAN 8 2", "DrawPrimitive TRIANGLEFAN 4 2",
                                                       "DrawPrimitive TRIANGLEFAN 0 2"}));
    std::vector<std::string> textures = Since("SetTexture ");
    ASSERT_EQ(textures.size(), 1u) << "the kept item binds nothing; the rectangle needs no texture";
    EXPECT_EQ(QKRenderGetStates()->blendMode, 1u);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 4u);
    EXPECT_EQ(QKRenderGetStates()->clipping, 1u);
    EXPECT_EQ(Since("SetRenderState CLIPPING"), (std::vector<std::string>{"SetRenderState CLIPPING 0",
                                                                          "SetRenderState CLIPPING 1"}));
    EXPECT_EQ(Since("SetVertexShader"), std::vector<std::string>(3, "SetVertexShader 0x1c4"));
}

// ------------------------------------------------------------ software path

// Into a 16-bit surface: texels replace the pixels (transparent ones too),
// clipped to the surface, nothing queued; a texture that is not resident
// draws nothing.
TEST_F(QK2DTest, SoftwarePathOverwritesTheSurface)
{
    const int32_t W = 24, H = 8, pitch = 32;
    std::vector<uint16_t> pixels(size_t(pitch) * H, 0x1234);
    QK2DSetSurface(pixels.data(), pitch, W, H, 1);
    Sprite s = MakeSprite(0, kHalfClear);  // 32 x 16: left half red, right half clear
    s.x = -4.0f;
    s.y = 2.0f;
    QK2DDrawSprite(&s);
    EXPECT_TRUE(Items().empty());
    const uint16_t red = QKTextureTo16Bit(0xffff0000u), clear = QKTextureTo16Bit(0);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < pitch; x++) {
            uint16_t want = 0x1234;
            if (y >= 2 && x < W) want = x < 12 ? red : clear;  // the texture's column 16 lands on x 12
            ASSERT_EQ(pixels[size_t(y) * pitch + x], want) << x << ", " << y;
        }

    // The opaque format scales each colour by its alpha; the colour flag
    // modulates first.
    std::fill(pixels.begin(), pixels.end(), 0x1234);
    QK2DSetSurface(pixels.data(), pitch, W, H, 0);
    s.flags = QK2D_SPRITE_COLOUR;
    s.colour = 0x80ffffffu;
    s.y = 0.0f;
    QK2DDrawSprite(&s);
    const uint32_t modulated = QKColourModulate(0xffff0000u, 0x80ffffffu);
    EXPECT_EQ(pixels[0], QKTextureToOpaque16(QKColourScale(modulated, int32_t(modulated >> 24))));
    EXPECT_EQ(pixels[20], QKTextureToOpaque16(0));

    // An image smaller than its texture is drawn whole, at its own size.
    // Each row steps down before it samples, so row y shows the image's row
    // y + 1 (the last one again at the bottom).
    std::vector<uint16_t> big(64 * 32, 0x1234);
    QK2DSetSurface(big.data(), 64, 64, 32, 1);
    Sprite quarters = MakeSprite(0, kQuarters);
    quarters.x = quarters.y = 0.0f;
    QK2DDrawSprite(&quarters);
    const uint16_t blue = QKTextureTo16Bit(0xff0000ffu), green = QKTextureTo16Bit(0xff00ff00u);
    for (int32_t y = 0; y < 32; y++)
        for (int32_t x = 0; x < 64; x++) {
            uint16_t want = 0x1234;
            if (x < 48 && y < 24) want = y + 1 < 12 ? (x < 24 ? red : clear) : (x < 24 ? blue : green);
            ASSERT_EQ(big[size_t(y) * 64 + x], want) << x << ", " << y;
        }

    QK2DSetSurface(pixels.data(), pitch, W, H, 0);
    std::fill(pixels.begin(), pixels.end(), 0x1234);
    Sprite absent = MakeSprite(0, kNeverUsed);
    absent.x = 0.0f;
    QK2DDrawSprite(&absent);
    Sprite past = s;
    past.x = 25.0f;
    QK2DDrawSprite(&past);
    for (uint16_t p : pixels) ASSERT_EQ(p, 0x1234);
}

// ------------------------------------------------------------ module

TEST_F(QK2DTest, DepthMappingAndStartState)
{
    EXPECT_NEAR(gQK2DDepth.q, 5.0e7f / (5.0e7f - 1.0e4f), 1.0e-6f);
    EXPECT_NEAR(gQK2DDepth.p, 1.0e4f * 5.0e7f / (5.0e7f - 1.0e4f), 0.01f);
    EXPECT_EQ(gQK2DDepth.r, 1.0e8f);
    gQK2DDepth.bias = 0.25f;
    gQK2DDepth.w = 0.75f;
    QK2DUpdateDepth();
    EXPECT_NEAR(gQK2DDepth.q, 0.5f * 5.0e7f / (5.0e7f - 1.0e4f), 1.0e-6f);
    Rect2D r = MakeRect(QK2D_RECT_FAR, 10, 10, 10, 10);
    QK2DDrawRect(&r);
    const Item2D *item = Only();
    ASSERT_NE(item, nullptr);
    EXPECT_NEAR(item->vertices[0].z, 0.75f, 1.0e-4f) << "the far depth maps to the w, the bias added";

    EXPECT_EQ(gQK2DColour, 0xffffffu);
    EXPECT_GE(gQK2DItemType, 0);
    EXPECT_EQ(gRenderItemTypes[gQK2DItemType], &QK2DRenderItem);
}

// The cache's texture routines answer from the sets: a resident texture by
// its device texture, others not at all; a held texture keeps a reference.
TEST_F(QK2DTest, RenderStateHooksAnswerFromTheSets)
{
    QKRenderTextureInfo info = {};
    EXPECT_TRUE(QKTexFileRenderInfo(set, kFlat64, &info));
    TextureInfo t;
    QKTexFileGetInfo(set, kFlat64, &t);
    EXPECT_EQ(info.texture, QKTextureGetD3D(&t));
    EXPECT_EQ(info.palette, 0u);
    EXPECT_FALSE(QKTexFileRenderInfo(set, kNeverUsed, &info));
    EXPECT_EQ(info.texture, nullptr);

    QKRenderHoldTexture(set, kNeverUsed);
    EXPECT_EQ(QKTexFileGetEntry(set, kNeverUsed)->references, 1u);
    EXPECT_EQ(QKTexFileGetEntry(set, kNeverUsed)->state, QK_TEXSTATE_REQUESTED);
    QKRenderHoldTexture(-1, -1);
    EXPECT_EQ(QKTexFileGetEntry(set, kNeverUsed)->references, 0u);
}

}  // namespace
