// 3D text: ".3df" preparation and its refusal of damaged files, the layout
// of strings into glyph lists and bounds, the colours, and drawing with the
// tint and the glyph offsets.
#include "engine/QK3D/QKFont3D.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "tools/datagen/Font3DWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a word at a byte offset. The copy avoids an unaligned access, which matters because the
// offsets come from file data; the caller must keep at + 4 within the buffer.
uint32_t U32(const std::vector<uint8_t> &b, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and never grows the buffer, so the offset has to lie within it.
void Put(std::vector<uint8_t> &b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A flat glyph facing -z (towards an eye on the -z side): x from -half to
// +half, y from bottom to top, one colour per corner, untextured.
MeshWriterImage Glyph(float half, float bottom, float top, const uint32_t colours[4])
{
    MeshWriterImage m;
    m.flags = 0;
    m.parts = MESHWRITER_POSITIONS | MESHWRITER_VERTICES | MESHWRITER_INDICES | MESHWRITER_COLOURS |
              MESHWRITER_GROUPS | MESHWRITER_FACE_NORMALS | MESHWRITER_FACINGS;
    // The corners run top right, top left, bottom left, bottom right when +x is taken as right.
    // The drawing tests rely on this: corner 0 lies at +half and corner 1 at -half.
    const float xs[4] = {half, -half, -half, half}, ys[4] = {top, top, bottom, bottom};
    for (uint16_t k = 0; k < 4; k++) {
        m.positions.push_back({xs[k], ys[k], 0.0f, 1.0f});
        m.vertices.push_back({k, k, 0.0f, 0.0f});
        m.colours.push_back(colours[k]);
    }
    // Two triangles cover the rectangle and share the single face normal below.
    m.indices = {0, 2, 1, 0, 3, 2};
    m.faceNormals.push_back({0.0f, 0.0f, -1.0f, 0.0f});
    m.facings = {{0, 0.0f}, {0, 0.0f}};
    m.groups.push_back({uint16_t(4 | 0x0008 | 0x1000), -1, 0, 6, 0});
    return m;
}

const uint32_t kWhite[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
// One corner for each tint rule: white, black, an opaque grey, and a red whose own alpha is 0x80.
const uint32_t kMixed[4] = {0xffffffffu, 0xff000000u, 0xff808080u, 0x80ff0000u};

// Holds a small font in engine memory, one model and one instance of it, and the buffers that
// drawing writes to. A test builds a file with File, prepares it with Load, and then lays out text
// or draws. Drawn reads the result straight out of the vertex buffer, so no device is needed.
class Font3DTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        QKFrameInit(8);
        mFrame = QKFrameCreate(nullptr);
        mFrame->local.m[3][2] = 100000.0f;  // in front of the eye
        // The matrix was written directly, so the frame has to be told that its cached world
        // matrix is out of date.
        QKFrameInvalidate(mFrame);
        // The light routines are a global table. It is saved here and put back in TearDown, and
        // meanwhile Select only notes the mode and Shade leaves the colours alone.
        mSelect = gQKLightRoutines;
        gQKLightRoutines = {Select, Shade};
        sModes.clear();
        gQKLightCount = 0;
        // The arenas point into vectors owned by the fixture, so TearDown has to detach them
        // before those vectors go away.
        QKRenderSetArena(QKRENDER_ARENA_VERTICES1, mVertices.data(), mVertices.size());
        QKRenderSetArena(QKRENDER_ARENA_INDICES, mIndices.data(), mIndices.size());
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, mItems.data(), mItems.size());
        gQK2DDepth = {10000.0f, 5.0e7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        QK2DUpdateDepth();
        // 'a' and 'i' 600 wide and 1400 high from the baseline, 'b' 400
        // wide from 200 below it to 1000 above, 'c' white on every corner.
        a = Glyph(300.0f, 0.0f, 1400.0f, kMixed);
        b = Glyph(200.0f, -200.0f, 1000.0f, kMixed);
        c = Glyph(300.0f, 0.0f, 1400.0f, kWhite);
        // Codes left null have no glyph. 'a' and 'i' share one image on purpose: the file then
        // stores a single mesh for both, and any difference in their layout must come from the
        // character code.
        glyphs.fill(nullptr);
        glyphs['a'] = &a;
        glyphs['i'] = &a;
        glyphs['b'] = &b;
        glyphs['c'] = &c;
    }
    // The order matters: the instance's text goes first, then the glyph meshes are forgotten while
    // the model's memory still holds them, and only then is that memory freed. The frame and
    // memory systems close last because everything above lives in them.
    void TearDown() override
    {
        if (mInstance.data != QK_MEMORY_NONE) QKFont3DType.destroyInstance(&mInstance);
        for (QKRenderArena r : {QKRENDER_ARENA_VERTICES1, QKRENDER_ARENA_INDICES, QKRENDER_ARENA_ITEMS})
            QKRenderSetArena(r, nullptr, 0);
        Forget();
        if (mModel.handle != QK_MEMORY_NONE) QKMemoryFree(mModel.handle);
        gQKLightRoutines = mSelect;
        QKFrameShutdown();
        QKMemoryShutdown();
    }
    // Goes through all 256 codes, so a mesh that two codes share is forgotten twice.
    void Forget()
    {
        for (uint32_t code = 0; code < 256; code++)
            if (Mesh *m = QKFont3DGlyphMesh(&mModel, code)) QKMeshForget(m);
    }
    std::vector<uint8_t> File(uint32_t flags = 0)
    {
        DataGenBuffer out;
        Font3DBuildFile(glyphs, flags, &out);
        return out.bytes;
    }
    // The file as the model layer hands it over, prepared and ready.
    void Load(const std::vector<uint8_t> &bytes)
    {
        // Works on a copy in engine memory, since preparation changes the data in place. The
        // caller's bytes stay as the file was, and tests can compare them with Image.
        mModel.handle = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(mModel.handle), bytes.data(), bytes.size());
        mModel.data = QKMemoryGetPointer(mModel.handle);
        mModel.type = &QKFont3DType;
        mModel.library = 3;
        QKFont3DType.prepare(&mModel);
        mModel.flags = QK_MODEL_READY;
        mInstance.model = &mModel;
        mInstance.frame = mFrame;
        mInstance.data = QK_MEMORY_NONE;
    }
    std::vector<uint8_t> Image() const
    {
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(mModel.handle));
        return std::vector<uint8_t>(p, p + QKMemoryGetSize(mModel.handle));
    }
    // Lays the text out and returns each glyph as a pair of character code and centre offset, in
    // drawing order.
    std::vector<std::pair<uint32_t, int32_t>> Laid(const char *text)
    {
        Font3DText *t = QKFontSetText3D(&mInstance, text);
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (uint32_t i = 0; i < t->count; i++) out.push_back({QKFont3DGlyphs(t)[i].code, QKFont3DGlyphs(t)[i].offset});
        return out;
    }
    // The output vertices the draws projected (rhw set): screen x and diffuse.
    std::vector<std::pair<float, uint32_t>> Drawn() const
    {
        std::vector<std::pair<float, uint32_t>> drawn;
        // Output vertices are 32 bytes each, with x at 0, rhw at 12 and the diffuse colour at 16.
        // The buffer starts zeroed, so a slot that was never written has an rhw of 0 and is passed
        // over. Only the first 64 slots are looked at, so a test that draws more corners needs a
        // higher limit.
        for (uint32_t i = 0; i < 64; i++) {
            float rhw, x;
            uint32_t diffuse;
            std::memcpy(&x, mVertices.data() + i * 32, 4);
            std::memcpy(&rhw, mVertices.data() + i * 32 + 12, 4);
            std::memcpy(&diffuse, mVertices.data() + i * 32 + 16, 4);
            if (rhw > 0.0f) drawn.push_back({x, diffuse});
        }
        return drawn;
    }
    // Records one entry for each light selection, which lets the tests count selections as well as
    // check the mode.
    static void Select(const Bound *, FrameNode *, uint32_t mode) { sModes.push_back(mode); }
    static void Shade(const QKVector *, const QKVector *, ColourRecord *) {}

    // Static because the routine table holds plain function pointers. It therefore outlives each
    // test, and SetUp clears it.
    static inline std::vector<uint32_t> sModes;
    MeshWriterImage a, b, c;
    Font3DGlyphs glyphs;
    FrameNode *mFrame = nullptr;
    LightRoutineTable mSelect;
    Model mModel{nullptr, nullptr, nullptr, nullptr, nullptr, QK_MEMORY_NONE, 0, 0, -1, 0, 0, 0, 0};
    ModelInstance mInstance{};
    std::vector<uint8_t> mVertices = std::vector<uint8_t>(1 << 16), mIndices = std::vector<uint8_t>(1 << 14);
    std::vector<uint8_t> mItems = std::vector<uint8_t>(1 << 16);
};

// ---- preparation

TEST_F(Font3DTest, PreparationKeepsOffsetsMovesEachMeshOnceAndBoundsIt)
{
    const std::vector<uint8_t> file = File();
    // The offset table starts at byte 8 with four bytes per character code, so 'a' (97) is at 8 +
    // 4 * 97 = 396. An offset of 0 means that the character has no glyph.
    const uint32_t at = U32(file, 8 + 4 * 'a');
    ASSERT_EQ(at, U32(file, 8 + 4 * 'i'));  // one mesh for two codes
    ASSERT_EQ(U32(file, 8 + 4 * 'z'), 0u);
    Load(file);
    QKFont3DType.prepare(&mModel);  // a second preparation moves nothing
    const std::vector<uint8_t> image = Image();
    // The second word of the file is set to 1 once the meshes are relocated. The table's own
    // offsets still count from the start of the file, so finding a glyph means adding its offset
    // to the model's data pointer.
    EXPECT_EQ(U32(image, 4), 1u);
    EXPECT_EQ(U32(image, 8 + 4 * 'a'), at);
    // Own form: the positions follow the 192-byte header.
    EXPECT_EQ(U32(image, at + 116), U32(file, at + 116) - at);
    // This word counted from the start of the file before, and from the start of its own mesh now.
    EXPECT_EQ(U32(image, at + 116), 192u);
    Mesh *m = QKFont3DGlyphMesh(&mModel, 'a');
    ASSERT_EQ(reinterpret_cast<uint8_t *>(m), static_cast<uint8_t *>(mModel.data) + at);
    EXPECT_TRUE(m->flags & QK_MESH_BOUND_VALID);
    EXPECT_EQ(m->library, 3u);
    // The bound comes from the corners: x runs from -300 to 300, and y from 0 to 1400 with its
    // middle at 700.
    EXPECT_FLOAT_EQ(m->bound.halfExtents.x, 300.0f);
    EXPECT_FLOAT_EQ(m->bound.centre.y, 700.0f);
    EXPECT_EQ(QKFont3DGlyphMesh(&mModel, 'z'), nullptr);
    EXPECT_EQ(QKFont3DGlyphMesh(&mModel, ' '), nullptr);
}

TEST_F(Font3DTest, DamagedFilesAreRefusedNamingTheFieldAndKeepNoGlyph)
{
    const std::vector<uint8_t> good = File();
    const uint32_t at = U32(good, 8 + 4 * 'a'), bAt = U32(good, 8 + 4 * 'b');
    // Each case damages a fresh copy of a good file. The function receives the bytes and the
    // offsets of the meshes of 'a' and 'b', and field is text that must appear in the refusal
    // message.
    const struct {
        const char *what;
        std::string field;
        void (*damage)(std::vector<uint8_t> &, uint32_t, uint32_t);
    } cases[] = {
        {"short table", "glyph table", [](std::vector<uint8_t> &f, uint32_t, uint32_t) { f.resize(1000); }},
        {"offset past the end", "glyph mesh offset of character 98",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t) { Put(f, 8 + 4 * 'b', uint32_t(f.size()) - 100); }},
        {"offset into the table", "glyph mesh offset of character 98",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t) { Put(f, 8 + 4 * 'b', 512); }},
        {"unaligned offset", "glyph mesh offset of character 98",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t b) { Put(f, 8 + 4 * 'b', b + 2); }},
        {"overlapping headers", "overlapping glyph mesh",
         [](std::vector<uint8_t> &f, uint32_t a, uint32_t) { Put(f, 8 + 4 * 'b', a + 64); }},
        {"index past the vertices", "index",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t b) {
             // The word at 132 in a mesh gives the file offset of its indices. The first one is
             // made 9, but the glyph has only four vertices.
             const uint32_t indices = U32(f, b + 132);
             Put(f, indices, 0x00000009u);
         }},
        {"positions past the end", "positions",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t b) { Put(f, b + 76, 0x00100000u); }},
        {"sections reaching into the next glyph", "overlapping glyph mesh",
         [](std::vector<uint8_t> &f, uint32_t a, uint32_t b) {
             // The first glyph's colours become the second glyph's header.
             Put(f, a + 136, b);
             Put(f, a + 96, 4);
         }},
        {"relocated flag over unmoved meshes", "glyph mesh at offset",
         [](std::vector<uint8_t> &f, uint32_t, uint32_t) { Put(f, 4, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes, at, bAt);
        // Capturing has to start before Load, because preparation is what writes the message.
        testing::internal::CaptureStderr();
        Load(bytes);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.field), std::string::npos) << said;
        // The damage mostly concerns 'b', yet 'a' must be gone too: one bad glyph refuses the
        // whole font.
        for (uint32_t code = 0; code < 256; code++) EXPECT_EQ(QKFont3DGlyphMesh(&mModel, code), nullptr) << code;
        // Text on a refused font still gets its data block, only with no glyphs in it, so callers
        // receive a valid pointer.
        const Font3DText *t = QKFontSetText3D(&mInstance, "ab b");
        EXPECT_EQ(t->count, 0u);
        QKFont3DType.destroyInstance(&mInstance);
        QKMemoryFree(mModel.handle);
        // Marks the block as freed, so that TearDown does not free it again after the last case.
        mModel.handle = QK_MEMORY_NONE;
    }
}

// ---- layout

TEST_F(Font3DTest, StringsAreLaidOutTowardsNegativeXAndCentred)
{
    Load(File());
    // The pen starts at 0 and moves towards -x, then everything is shifted by half the total
    // width. For "aa" the raw centres are -300 and -900 and the pen ends at -1200, so adding 600
    // gives 300 and -300. For "ii" the pen moves 250 before each glyph: raw centres -550 and
    // -1400, end -1700, and adding 850 gives 300 and -550. Spaces count towards the width even
    // with no glyph at all: three make 4500, half of which is 2250.
    const struct {
        const char *text;
        std::vector<std::pair<uint32_t, int32_t>> glyphs;
        float halfWidth, height;
    } cases[] = {
        // Two 600-wide glyphs: centres 300 either side of the origin.
        {"aa", {{'a', 300}, {'a', -300}}, 600.0f, 1400.0f},
        // Each i sits 250 further along: 500 wider in all.
        {"ii", {{'i', 300}, {'i', -550}}, 850.0f, 1400.0f},
        // Characters without a glyph other than the space are skipped.
        {"a?az", {{'a', 300}, {'a', -300}}, 600.0f, 1400.0f},
        // The space moves the pen 1500; b reaches 1000 above the baseline.
        {"a b", {{'a', 950}, {'b', -1050}}, 1250.0f, 1400.0f},
        {"b", {{'b', 0}}, 200.0f, 1000.0f},
        {"   ", {}, 2250.0f, 0.0f},
        {"", {}, 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Laid(c.text), c.glyphs);
        const Font3DText *t = QKFontGetText3D(&mInstance);
        ASSERT_NE(t, nullptr);
        // The block is 60 bytes of header plus 8 for each glyph kept; skipped characters take no
        // room.
        EXPECT_EQ(QKMemoryGetSize(mInstance.data), 60u + 8u * uint32_t(c.glyphs.size()));
        EXPECT_EQ(t->bound.halfExtents.x, c.halfWidth);
        // This extent is the full height above the baseline, not half of it, because the box is
        // centred on the baseline. The 200 that 'b' reaches below it does not count, so "b" gives
        // 1000.
        EXPECT_EQ(t->bound.halfExtents.y, c.height);
        EXPECT_EQ(t->bound.halfExtents.z, 0.0f);
        EXPECT_EQ(t->bound.centre.x, 0.0f);
        EXPECT_EQ(t->bound.centre.y, 0.0f);
        EXPECT_EQ(t->bound.flags, 7u);
        // The radius reaches the corner of the box: for "b" it is the root of 200 * 200 + 1000 *
        // 1000, about 1019.8.
        EXPECT_FLOAT_EQ(t->bound.radius, std::sqrt(c.halfWidth * c.halfWidth + c.height * c.height));
        EXPECT_EQ(t->tint, 0xffffffffu);
        EXPECT_EQ(t->secondColour, 0u);
    }
}

TEST_F(Font3DTest, ALongStringKeepsItsFirst128Glyphs)
{
    Load(File());
    // The 72 letters past the limit must not widen the bound either, so the text is centred on the
    // 128 glyphs that are kept.
    const std::string text(200, 'a');
    const std::vector<std::pair<uint32_t, int32_t>> laid = Laid(text.c_str());
    ASSERT_EQ(laid.size(), 128u);
    EXPECT_EQ(QKMemoryGetSize(mInstance.data), 60u + 8u * 128u);
    // 128 glyphs of 600: the first centred 300 in from the left end.
    EXPECT_EQ(laid.front().second, 128 * 300 - 300);
    EXPECT_EQ(laid.back().second, -(128 * 300 - 300));
    EXPECT_EQ(QKFontGetText3D(&mInstance)->bound.halfExtents.x, 128.0f * 300.0f);
}

TEST_F(Font3DTest, ColoursNeedDataAndNewTextReplacesIt)
{
    Load(File());
    // Colours are stored in the text's data block, so setting them before any text has no effect
    // and does not create a block.
    QKFontSetText3DColour(&mInstance, 0x11223344u, 0x80ffffffu);
    EXPECT_EQ(QKFontGetText3D(&mInstance), nullptr);
    QKFontSetText3D(&mInstance, "a");
    QKFontSetText3DColour(&mInstance, 0x11223344u, 0x80ffffffu);
    EXPECT_EQ(QKFontGetText3D(&mInstance)->secondColour, 0x11223344u);
    EXPECT_EQ(QKFontGetText3D(&mInstance)->tint, 0x80ffffffu);
    // New text starts over with the defaults.
    QKFontSetText3D(&mInstance, "ab");
    EXPECT_EQ(QKFontGetText3D(&mInstance)->tint, 0xffffffffu);
    EXPECT_EQ(QKFontGetText3D(&mInstance)->count, 2u);
    QKFont3DType.destroyInstance(&mInstance);
    // The handle is reset as well as freed, which is how a later lookup, or TearDown, knows that
    // there is no text.
    EXPECT_EQ(mInstance.data, QK_MEMORY_NONE);
    EXPECT_EQ(QKFontGetText3D(&mInstance), nullptr);
}

// ---- drawing

TEST_F(Font3DTest, TheTintReplacesWhiteAndBlackAndModulatesTheRest)
{
    // Built without the lit flag, so the corner colours reach the output with only the tint
    // applied.
    Load(File());
    QKFontSetText3D(&mInstance, "a");
    QKFontSetText3DColour(&mInstance, 0x55667788u, 0x80ffffffu);
    RenderList list = nullptr;
    QKFont3DType.drawInstance(&mInstance, &list);
    ASSERT_NE(list, nullptr);
    // Corners come out in mesh order, matching kMixed. The red corner shows the product: alpha 128
    // * 128 / 256 = 0x40 and red 255 * 255 / 256 = 0xfe.
    std::vector<uint32_t> colours;
    for (const auto &[x, diffuse] : Drawn()) colours.push_back(diffuse);
    // White takes the tint, black the tint's alpha alone, others the
    // channel-wise product over 256.
    EXPECT_EQ(colours, (std::vector<uint32_t>{0x80ffffffu, 0x80000000u, 0x7f7f7f7fu, 0x40fe0000u}));
    Mesh *m = QKFont3DGlyphMesh(&mModel, 'a');
    EXPECT_EQ(m->kept, 0x55667788u);
    // The mesh is shared by every use of the glyph, so its own colours must be unchanged after
    // drawing, or a second draw would tint them twice.
    const uint32_t *own = QKMeshColours(m);
    EXPECT_EQ(std::vector<uint32_t>(own, own + 4), std::vector<uint32_t>(kMixed, kMixed + 4));
    EXPECT_TRUE(sModes.empty());  // an unlit font selects no lights
}

TEST_F(Font3DTest, GlyphsAreDrawnAtTheirOffsetsAndTheFrameIsPutBack)
{
    Load(File(QKFONT3D_LIT));
    // A frame position other than 0 tells a true restoration from a frame that was merely reset.
    mFrame->local.m[3][0] = 50.0f;
    QKFrameInvalidate(mFrame);
    // 'c' (code 99) is hidden: its mesh draws nothing.
    QKFont3DGlyphMesh(&mModel, 'c')->flags |= QK_MESH_NO_SURFACE;
    QKFontSetText3D(&mInstance, "acb");
    mInstance.flags = QK_INSTANCE_BAKED;
    RenderList list = nullptr;
    QKFont3DType.drawInstance(&mInstance, &list);
    // Exactly one entry: lights are selected once for the whole string and not again for each
    // glyph.
    EXPECT_EQ(sModes, std::vector<uint32_t>{103});
    EXPECT_EQ(mFrame->local.m[3][0], 50.0f);
    // Drawing moves the frame for each glyph, so the world matrix is checked too; a stale cached
    // one would still hold the last glyph's offset.
    EXPECT_EQ(QKFrameGetWorld(mFrame)->m[3][0], 50.0f);
    const std::vector<std::pair<float, uint32_t>> drawn = Drawn();
    // The hidden 'c' adds no corners but keeps its 600 of width in the layout, so the gap between
    // 'a' and 'b' stays open.
    ASSERT_EQ(drawn.size(), 8u);  // a and b, 4 corners each
    // Pen: a at -300, c at -900, b at -1400, ending at -1600; centred, a sits
    // at +500 and b at -600, each drawn with its own half width.
    const float aPlus = drawn[0].first, aMinus = drawn[1].first, bPlus = drawn[4].first, bMinus = drawn[5].first;
    // Calibrates the screen scale from the known width of 'a', so the checks below hold whatever
    // the projection is. 'b' must then be 400 units wide, and the centres 500 + 600 = 1100 units
    // apart.
    const float perUnit = (aPlus - aMinus) / 600.0f;  // signed: the projection's x may run either way
    ASSERT_NE(perUnit, 0.0f);
    EXPECT_NEAR(bPlus - bMinus, perUnit * 400.0f, 0.05f);
    EXPECT_NEAR((aPlus + aMinus) / 2.0f - (bPlus + bMinus) / 2.0f, perUnit * 1100.0f, 0.5f);
}

TEST_F(Font3DTest, AnInstanceWithoutTextDrawsNothing)
{
    // The font is loaded and valid, so the empty result is due to the missing text alone.
    Load(File());
    RenderList list = nullptr;
    QKFont3DType.drawInstance(&mInstance, &list);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(Drawn().empty());
}

}  // namespace
