// Mesh images: the creation layout, relocation, copies, checking of damaged
// images, texture fitting, morph blending, list flags, the reflection values,
// the lighting bake and the mesh model type's slots.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/TestDevice.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QKDebug.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "tests/engine_3d/TexSetDeviceFixture.h"
#include "tools/datagen/MeshWriter.h"

#include "tests/engine_3d/ScriptedSight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {


// Copies 32 bits from a byte offset. Going through memcpy makes the read legal at any alignment
// and over any object type, so the same helper serves Mesh pointers, byte vectors and vertex
// output. It has no bounds check: offset + 4 must lie inside the block.
uint32_t Word(const void *image, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(image) + offset, 4);
    return v;
}

float Float(const void *image, uint32_t offset)
{
    float v;
    std::memcpy(&v, static_cast<const uint8_t *>(image) + offset, 4);
    return v;
}

// Base fixture for tests that work on meshes held in the engine's memory. Meshes made through
// Create or Keep are remembered by handle, and TearDown gives them back, so a test body doesn't
// free them itself. SetUp puts the global lighting and reflection settings to known values, which
// lets tests change these without restoring them.
class MeshTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        QKEngineStubClearLog();
        QKEngineStubRecording(true);
        gQKModulateScale = 0;
        gQKLightingMode = 0;
        gQKLightCount = 0;
        gQKShadingLight = nullptr;
        gQKMeshReflectScale = 1.0f;
        gQKMeshChromeLevel = 0.7f;
        BlockNextSweeps(0);
        // The result is dropped on purpose: the call is there so that sweeps counted earlier don't
        // show up in a test that checks the count.
        TakeSweepCount();
    }
    void TearDown() override
    {
        QKEngineStubRecording(false);
        // The order matters: QKMeshForget takes the mesh pointer, which is looked up from the
        // handle, so it has to run before the handle is freed, and both before the memory system
        // shuts down.
        for (QKMemoryHandle h : mHandles) {
            QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(h)));
            QKMemoryFree(h);
        }
        QKMemoryShutdown();
    }
    // The arguments go to QKMeshCreate unchanged, and calls pass them by position: flags, parts
    // mask, then eleven counts from sub-bounds to morph frames. The mesh belongs to the fixture
    // from here on; freeing it in a test as well would free the handle twice.
    Mesh *Create(uint32_t flags, uint32_t parts, uint32_t sb, uint32_t p, uint32_t n, uint32_t fn, uint32_t v,
                 uint32_t ix, uint32_t c, uint32_t lr, uint32_t g, uint32_t fc, uint32_t morph)
    {
        QKMemoryHandle h = QKMeshCreate(flags, parts, sb, p, n, fn, v, ix, c, lr, g, fc, morph);
        mHandles.push_back(h);
        return static_cast<Mesh *>(QKMemoryGetPointer(h));
    }
    // Takes over a handle made elsewhere, such as the one QKMeshDuplicate returns, so that
    // TearDown releases it like the meshes from Create.
    Mesh *Keep(QKMemoryHandle h)
    {
        mHandles.push_back(h);
        return static_cast<Mesh *>(QKMemoryGetPointer(h));
    }
    // Finds the block's size by trying handles upwards from 0 until one resolves to this pointer.
    // The loop has no other exit, so m must be the start of a live block; a pointer into a
    // std::vector image must not be passed here.
    static uint32_t Size(const Mesh *m)
    {
        for (uint32_t h = 0;; h++)
            if (QKMemoryGetPointer(h) == m) return QKMemoryGetSize(h);
    }
    static bool Logged(const std::string &line)
    {
        const auto &log = QKEngineStubLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // The image QKMeshCreate makes for the writer's counts, filled with the
    // writer's data through the accessors.
    Mesh *Recreate(const MeshWriterImage &w)
    {
        // Sub-bounds and morph frames are passed as 0, so this suits writer images that have
        // neither.
        Mesh *m = Create(w.flags, w.parts, 0, uint32_t(w.positions.size()), uint32_t(w.normals.size()),
                         uint32_t(w.faceNormals.size()), uint32_t(w.vertices.size()), uint32_t(w.indices.size()),
                         uint32_t(w.colours.size()), uint32_t(w.lit.size()), uint32_t(w.groups.size()),
                         uint32_t(w.facings.size()), 0);
        // These header fields aren't parameters of QKMeshCreate, so they are copied by hand. A
        // byte comparison with the writer's image covers the header too and would fail without
        // them.
        m->library = w.library;
        m->textureId = w.textureId;
        m->blendMode = w.blendMode;
        m->alpha = w.alpha;
        for (size_t i = 0; i < w.positions.size(); i++)
            QKMeshPositions(m)[i] = {w.positions[i].x, w.positions[i].y, w.positions[i].z, w.positions[i].w};
        for (size_t i = 0; i < w.normals.size(); i++)
            QKMeshNormals(m)[i] = {w.normals[i].x, w.normals[i].y, w.normals[i].z, w.normals[i].w};
        for (size_t i = 0; i < w.faceNormals.size(); i++)
            QKMeshFaceNormals(m)[i] = {w.faceNormals[i].x, w.faceNormals[i].y, w.faceNormals[i].z,
                                       w.faceNormals[i].w};
        for (size_t i = 0; i < w.vertices.size(); i++) {
            MeshVertexRecord *r = QKMeshVertex(m, uint32_t(i));
            r->position = w.vertices[i].position;
            r->second = w.vertices[i].second;
            // Untextured records are 4 bytes and end after the two indices. Writing u and v into
            // one would run over the next records.
            if (m->flags & QK_MESH_TEXTURED) {
                r->u = w.vertices[i].u;
                r->v = w.vertices[i].v;
            }
        }
        for (size_t i = 0; i < w.indices.size(); i++) QKMeshIndices(m)[i] = w.indices[i];
        for (size_t i = 0; i < w.colours.size(); i++) QKMeshColours(m)[i] = w.colours[i];
        for (size_t i = 0; i < w.lit.size(); i++)
            QKMeshLitRecords(m)[i] = {w.lit[i].position, w.lit[i].normal, w.lit[i].colour};
        for (size_t i = 0; i < w.groups.size(); i++) {
            const MeshWriterGroup &g = w.groups[i];
            // The initialiser follows the record's memory order: 16-bit fields with flags at byte
            // 0, sub-bound at 2, first facing at 4, a zero at 6, count at 8 and first at 10. The
            // damage cases further down write to these same byte offsets.
            QKMeshGroups(m)[i] = {g.flags, g.subBound, g.firstFacing, 0, g.count, g.first};
        }
        for (size_t i = 0; i < w.facings.size(); i++)
            QKMeshFacings(m)[i] = {w.facings[i].faceNormal, 0, w.facings[i].distance};
        return m;
    }
    std::vector<QKMemoryHandle> mHandles;
};

// ---- creation layout

struct LayoutCase {
    // One row of the layout table. The counts are in the order QKMeshCreate takes them, and the
    // first ten are also the header words at 72 to 108. The offsets are the ten words that follow
    // them, with 0 for a section that wasn't asked for.
    const char *name;
    uint32_t flags, parts;
    uint32_t counts[11];  // sub-bounds .. facings, morph frames
    uint32_t size;
    uint32_t offsets[10];  // the section fields at 112..148
};

// Sections start after the 192-byte header and each is rounded up to 16 bytes. Five textured
// records take 60 bytes, so the image ends at 256 instead of 252. Face normals and facings have
// one extra entry in front, and their offset points past it: with two facings, three 8-byte
// entries start at 192, the offset is 200, and 216 rounds up to 224.
TEST_F(MeshTest, CreationLaysOutTheRequestedSectionsInOrder)
{
    const LayoutCase cases[] = {
        {"nothing", 0, 0, {0}, 192, {0}},
        {"face normals only", 0, 0x100, {0}, 208, {0, 0, 0, 208, 0, 0, 0, 0, 0, 0}},
        {"normals without face normals", 0, 0x4, {0, 0, 3}, 240, {0, 0, 192, 0, 0, 0, 0, 0, 0, 0}},
        {"untextured records", 0, 0x8, {0, 0, 0, 0, 5}, 224, {0, 0, 0, 0, 192, 0, 0, 0, 0, 0}},
        {"textured records", 1, 0x8, {0, 0, 0, 0, 5}, 256, {0, 0, 0, 0, 192, 0, 0, 0, 0, 0}},
        {"facings", 0, 0x200, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 224, {0, 0, 0, 0, 0, 0, 0, 0, 0, 200}},
        {"one of each", 0, 0x3ff, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 400,
         {192, 240, 256, 288, 304, 320, 336, 352, 368, 392}},
        {"morph frames first", 0x10000, 0x802, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 336,
         {0, 304, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bump block without the bump flag", 0, 0x2008, {0, 0, 0, 0, 1}, 208, {0, 0, 0, 0, 192, 0, 0, 0, 0, 0}},
    };
    // In the morph row the frames come before the positions: 3 frames of 2 vectors need 96 bytes,
    // 112 are set aside, and the positions start at 304. In the last row the parts mask asks for a
    // bump block but the flags don't, so the image ends after the single vertex record, at 208.
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t *n = c.counts;
        Mesh *m = Create(c.flags, c.parts, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10]);
        EXPECT_EQ(Size(m), c.size);
        EXPECT_EQ(Word(m, 0), 0xb1a3be54u);
        EXPECT_EQ(Word(m, 4), 1u);
        EXPECT_EQ(Word(m, 8), c.flags);
        for (uint32_t k = 0; k < 10; k++) {
            EXPECT_EQ(Word(m, 72 + 4 * k), n[k]) << "count " << k;
            EXPECT_EQ(Word(m, 112 + 4 * k), c.offsets[k]) << "section " << k;
        }
        // Words 164 and 168 are the bump and skin offsets, zero because no row sets those flags.
        // Word 188 is the morph frame count. It stays zero even for the row created with three
        // frames, so tests that use morphing set morphFrameCount themselves.
        for (uint32_t at : {152u, 156u, 160u, 164u, 168u, 184u, 188u}) EXPECT_EQ(Word(m, at), 0u) << at;
    }
}

// Both tables can be indexed with -1 because an entry lies directly in front of the place their
// offset names. For face normals it is (0, 1, 0, 0) at 192, with the offset at 208. It exists even
// when the count is 0, as here.
TEST_F(MeshTest, DummyEntriesBackIndexMinusOne)
{
    Mesh *m = Create(0, 0x300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Word(m, 124), 208u);
    EXPECT_EQ(Float(m, 192), 0.0f);
    EXPECT_EQ(Float(m, 196), 1.0f);
    EXPECT_EQ(Float(m, 200), 0.0f);
    EXPECT_EQ(Float(m, 204), 0.0f);
    // The facing section follows: {-1, 0, 0.0}, pointer past it.
    EXPECT_EQ(Word(m, 148), 216u);
    // The low half is a 16-bit -1, the facing's face normal index, which leads in turn to the
    // dummy face normal. The high half is the zero field beside it.
    EXPECT_EQ(Word(m, 208), 0x0000ffffu);
    EXPECT_EQ(Word(m, 212), 0u);
}

// The bump block has 32 bytes per vertex record plus 32 more: one record gives 64, from 208 to
// 272. The skin block starts with two offsets, 8 bytes, then 32 bytes per vertex record and 48 per
// position: 240 + 8 + 3 x 32 = 344 for the position weights, which end at 440, rounded to 448.
TEST_F(MeshTest, BumpAndSkinBlocksComeLastWithTheirFlags)
{
    Mesh *b = Create(0x10, 0x2008, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Size(b), 272u);
    EXPECT_EQ(Word(b, 164), 208u);
    Mesh *s = Create(0x200000, 0x100a, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Size(s), 448u);
    EXPECT_EQ(Word(s, 168), 240u);
    EXPECT_EQ(Word(s, 240), 344u);  // position weights after the vertex weights
    EXPECT_EQ(Word(s, 244), 248u);
    EXPECT_EQ(Word(s, 184), 0u);
}

// ---- the writer against creation

TEST_F(MeshTest, EveryDemoMeshIsWhatCreationMakesForItsData)
{
    const struct {
        const char *name;
        MeshWriterImage (*make)(bool, int32_t);
    } shapes[] = {{"box", MeshWriterDemoBox},
                  {"sphere", MeshWriterDemoSphere},
                  {"wheel", MeshWriterDemoWheel},
                  {"ground", MeshWriterDemoGround}};
    for (const auto &shape : shapes)
        for (bool lit : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (lit ? " lit" : " prelit"));
            const MeshWriterImage w = shape.make(lit, 2);
            EXPECT_EQ(w.flags, lit ? 3u : 1u);
            DataGenBuffer out;
            MeshWriterBuild(w, 0, &out);
            Mesh *m = Recreate(w);
            // The sizes have to agree before the memcmp, which reads that many bytes from both
            // images.
            ASSERT_EQ(out.Size(), Size(m));
            EXPECT_EQ(std::memcmp(out.bytes.data(), m, out.Size()), 0);
            EXPECT_TRUE(QKMeshCheck(m, Size(m), shape.name));
            EXPECT_GT(QKMeshCountTriangles(m), 0u);
        }
}

// Builds the same box for base 0 and base 0x100. All ten section offsets must differ by exactly
// the base, and relocating the second image by minus the base must turn it into the first, byte
// for byte.
TEST_F(MeshTest, TheWriterRebasesOffsetsForItsContainer)
{
    DataGenBuffer at0, at100;
    const MeshWriterImage w = MeshWriterDemoBox(false);
    MeshWriterBuild(w, 0, &at0);
    MeshWriterBuild(w, 0x100, &at100);
    for (uint32_t k = 0; k < 10; k++) {
        const uint32_t o = Word(at0.bytes.data(), 112 + 4 * k);
        EXPECT_EQ(Word(at100.bytes.data(), 112 + 4 * k), o + 0x100);
    }
    std::vector<uint8_t> image = at100.bytes;
    Mesh *m = reinterpret_cast<Mesh *>(image.data());
    // The delta is unsigned, and taking the base away relies on wraparound: 0 - 0x100 is
    // 0xffffff00, and adding that to an offset of 0x1c0 gives 0xc0.
    EXPECT_TRUE(QKMeshRelocateChecked(m, uint32_t(image.size()), 0u - 0x100u, "box.mesh"));
    EXPECT_EQ(image, at0.bytes);
}

// Asked for, the writer stores the sphere and box the engine would compute
// from the positions (the radius up to a rounding step above), marked valid;
// otherwise the bound stays zero and unmarked.
TEST_F(MeshTest, TheWriterStoresTheBoundItIsAskedFor)
{
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        MeshWriterImage w = MeshWriterDemoBox(false);
        // Moves the box away from the origin, so that a bound centred on zero can't pass for the
        // right one.
        for (MeshWriterVector &p : w.positions) p.x += 5000.0f, p.z -= 250.0f;
        w.bound = asked;
        DataGenBuffer out;
        MeshWriterBuild(w, 0, &out);
        std::vector<uint8_t> image = out.bytes;
        Mesh *m = reinterpret_cast<Mesh *>(image.data());
        ASSERT_TRUE(QKMeshCheck(m, uint32_t(image.size()), "box.mesh"));
        // This has to be a copy: QKMeshComputeBound below overwrites m->bound, and a reference
        // would compare the new bound with itself.
        const Bound written = m->bound;
        if (!asked) {
            EXPECT_EQ(m->flags & 0x20u, 0u);
            EXPECT_EQ(written.flags, 0u);
            EXPECT_EQ(written.radius, 0.0f);
            continue;
        }
        EXPECT_EQ(m->flags & 0x20u, 0x20u);
        EXPECT_EQ(written.flags, 3u) << "sphere and box";
        QKMeshComputeBound(m, 3);
        const Bound &own = m->bound;
        EXPECT_EQ(written.centre.x, own.centre.x);
        EXPECT_EQ(written.centre.y, own.centre.y);
        EXPECT_EQ(written.centre.z, own.centre.z);
        EXPECT_EQ(written.halfExtents.x, own.halfExtents.x);
        EXPECT_EQ(written.halfExtents.y, own.halfExtents.y);
        EXPECT_EQ(written.halfExtents.z, own.halfExtents.z);
        // The stored radius may be larger than the computed one by up to about a millionth, but
        // never smaller, because a sphere that is too small would leave some positions outside.
        EXPECT_GE(written.radius, own.radius);
        EXPECT_LE(written.radius, own.radius * 1.000001f);
        EXPECT_GT(written.centre.x, 4000.0f) << "around the moved positions";
    }
}

// ---- relocation and copies

TEST_F(MeshTest, RelocationAddsTheDeltaAndTakesItBack)
{
    // The parts mask has all 16 low bits set, but the flags ask for bump and not for skin. The
    // bump offset at 164 therefore moves with the sections, while the skin offset at 168 is 0 and
    // must stay 0 through relocation.
    Mesh *m = Create(QK_MESH_BUMP | 1, 0xffff, 1, 2, 2, 1, 3, 3, 1, 1, 1, 1, 0);
    const uint32_t size = Size(m);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(m), reinterpret_cast<uint8_t *>(m) + size);
    QKMeshRelocate(m, 0);
    EXPECT_EQ(std::memcmp(before.data(), m, size), 0);
    // Two steps of 0x1000 must add up to 0x2000, which shows that the delta is added to what is
    // stored and not set against some fixed base.
    QKMeshRelocate(m, 0x1000);
    QKMeshRelocate(m, 0x1000);
    for (uint32_t at = 112; at <= 148; at += 4) EXPECT_EQ(Word(m, at), Word(before.data(), at) + 0x2000) << at;
    EXPECT_EQ(Word(m, 164), Word(before.data(), 164) + 0x2000);
    EXPECT_EQ(Word(m, 168), 0u);
    // The negative delta takes both steps back, and the whole image is compared, so a relocation
    // that touched anything besides the offsets would show.
    QKMeshRelocate(m, 0u - 0x2000u);
    EXPECT_EQ(std::memcmp(before.data(), m, size), 0);
}

// A container's skinned image: every offset, the skin head's too, counts
// from the container's base; the head itself sits in the skin block.
TEST_F(MeshTest, RelocatingASkinnedImageRebasesItsSkinHead)
{
    Mesh *m = Create(QK_MESH_SKINNED | 1, 0xffff, 1, 2, 2, 1, 3, 3, 1, 1, 1, 1, 0);
    const uint32_t size = Size(m);
    std::vector<uint8_t> own(reinterpret_cast<uint8_t *>(m), reinterpret_cast<uint8_t *>(m) + size);
    const uint32_t base = 0x300;
    // Read before the offsets are changed. rebase(168) adds the base to the skin offset, and
    // afterwards m->skin no longer says where the head lies in this block.
    const uint32_t head = m->skin;
    // Adds the base to one stored offset. The argument is the word's byte position in the image as
    // it lies in memory, so it must not include the base.
    const auto rebase = [&](uint32_t at) {
        const uint32_t v = Word(m, at) + base;
        std::memcpy(reinterpret_cast<uint8_t *>(m) + at, &v, 4);
    };
    for (uint32_t at = 112; at <= 148; at += 4) rebase(at);
    rebase(168);
    // The skin head is two more offsets, to the position weights and to the vertex weights.
    // Relocation has to follow the skin offset to reach them, unlike the header's words.
    rebase(head);
    rebase(head + 4);
    ASSERT_TRUE(QKMeshRelocateChecked(m, size, 0u - base, "skinned"));
    EXPECT_EQ(std::memcmp(own.data(), m, size), 0);
}

// Fills a mesh that has every kind of section with a byte pattern, duplicates it and compares
// section by section. The device data, its flag and the surface routine belong to the original and
// must not carry over.
TEST_F(MeshTest, DuplicateCopiesEverySectionTheSkinAndTheSlotButNoDevice)
{
    Mesh *s = Create(QK_MESH_SKINNED | QK_MESH_BUMP | QK_MESH_MORPH | 3, 0xffff, 1, 2, 2, 1, 3, 3, 1, 2, 1, 1, 2);
    s->morphFrameCount = 2;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(s);
    const uint32_t size = Size(s);
    // Starts after the header. Since 7 is odd, the pattern repeats only after 256 bytes, so a
    // section copied from or to a place a few records off doesn't compare equal.
    for (uint32_t i = 192; i < size; i++) bytes[i] = uint8_t(i * 7 + 1);
    // Keep the offsets and the skin head the fill overwrote.
    QKMemoryHandle tidy = QKMeshCreate(s->flags, 0xffff, 1, 2, 2, 1, 3, 3, 1, 2, 1, 1, 2);
    Mesh *t = static_cast<Mesh *>(QKMemoryGetPointer(tidy));
    // A second mesh with the same flags and counts has the same layout, so its 8-byte skin head
    // holds just the values the fill destroyed. They must be back before QKMeshDuplicate runs,
    // because the head holds offsets and not plain data.
    std::memcpy(bytes + s->skin, reinterpret_cast<uint8_t *>(t) + t->skin, 8);
    QKMemoryFree(tidy);
    s->library = 3;
    s->textureId = 9;
    s->blendMode = 2;
    s->alpha = 0.25f;
    s->kept = 0x1234;
    s->proceduralSlot = 5;
    s->bound.radius = 7.0f;
    uint8_t device = 0;
    // Only the address of a local byte, to have something that isn't null. It must be taken out
    // again before the function ends, as the last line does, because TearDown still passes this
    // mesh to QKMeshForget.
    QKMeshSetDeviceData(s, reinterpret_cast<MeshDeviceData *>(&device));
    s->flags |= QK_MESH_DEVICE;

    Mesh *d = Keep(QKMeshDuplicate(s));
    ASSERT_EQ(Size(d), size);
    EXPECT_EQ(d->flags, s->flags & ~QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetDeviceData(d), nullptr);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(d), nullptr);
    // Same counts, same layout: every section's records are the same bytes.
    const struct {
        const char *what;
        uint32_t offset;
        uint32_t bytes;
    } sections[] = {
        {"header from the texture set slot", 12, 180},
        {"sub-bounds", s->subBounds, 48},
        {"positions", s->positions, 2 * 16},
        {"normals", s->normals, 2 * 16},
        {"face normals", s->faceNormals, 16},
        {"vertex records", s->vertices, 3 * 12},
        {"indices", s->indices, 3 * 2},
        {"colours", s->colours, 4},
        {"lit records", s->litRecords, 2 * 8},
        {"groups", s->groups, 12},
        {"facings", s->facings, 8},
        {"bump block", s->bump, 4 * 32},
        {"skin vertex weights", s->skin + 8, 3 * 32},
        {"skin position weights", s->skin + 8 + 3 * 32, 2 * 48},
        {"morph block", 188, 4 + 2 * 4 * 16},
    };
    // The table's offsets come from the source and are used for both images, which holds because
    // the copy has the same layout. The header row starts at 12 to leave out the flags at 8, which
    // differ by the device bit. The morph row starts at 188 with the frame count, followed by 2
    // frames of 2 positions and 2 normals.
    const uint8_t *sb = reinterpret_cast<const uint8_t *>(s), *db = reinterpret_cast<const uint8_t *>(d);
    for (const auto &c : sections) {
        ASSERT_LE(c.offset + c.bytes, size) << c.what;
        EXPECT_EQ(std::memcmp(sb + c.offset, db + c.offset, c.bytes), 0) << c.what;
    }
    EXPECT_EQ(Word(d, d->skin), Word(s, s->skin));
    EXPECT_EQ(Word(d, d->skin + 4), Word(s, s->skin + 4));
    EXPECT_EQ(d->proceduralSlot, 5);
    EXPECT_EQ(d->kept, 0x1234u);
    QKMeshSetDeviceData(s, nullptr);
}

// ---- checking images from files

class MeshCheckTest : public MeshTest {
protected:
    // The base SetUp runs first. mBox then holds the undamaged lit box at base 0, and tests damage
    // copies of it, never mBox itself.
    void SetUp() override
    {
        MeshTest::SetUp();
        MeshWriterBuild(MeshWriterDemoBox(true), 0, &mBox);
    }
    // A copy of exactly its size, so that any read past it is caught.
    struct Image {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size;
        Mesh *mesh() { return reinterpret_cast<Mesh *>(bytes.get()); }
    };
    // Allocates exactly as many bytes as the source has. A vector could have spare capacity behind
    // its end, where a stray read would go unnoticed.
    static Image Copy(const std::vector<uint8_t> &from)
    {
        Image i{std::make_unique<uint8_t[]>(from.size()), uint32_t(from.size())};
        std::memcpy(i.bytes.get(), from.data(), from.size());
        return i;
    }
    // Put and Put16 write one field at a byte offset into the copy, with no check that it lies
    // inside.
    static void Put(Image &i, uint32_t at, uint32_t value) { std::memcpy(i.bytes.get() + at, &value, 4); }
    static void Put16(Image &i, uint32_t at, uint16_t value) { std::memcpy(i.bytes.get() + at, &value, 2); }
    DataGenBuffer mBox;
};

// Each case changes one field of a sound box and expects the check to refuse it. Values such as
// positionCount are the smallest wrong index, one past the last entry. Face normals at 192 are
// refused because their dummy would need the 16 bytes before it, which are header.
TEST_F(MeshCheckTest, DamagedFieldsAreRefused)
{
    Image good = Copy(mBox.bytes);
    ASSERT_TRUE(QKMeshCheck(good.mesh(), good.size, "box"));
    const Mesh &h = *good.mesh();
    const struct {
        const char *what;
        uint32_t at;
        uint32_t value;
        bool half;
    } cases[] = {
        {"position count past the end", 76, 100000, false},
        {"group count past the end", 104, 0xffffffffu, false},
        {"positions offset past the end", 116, good.size, false},
        {"positions offset inside the header", 116, 64, false},
        {"misaligned lit records", 140, h.litRecords + 2, false},
        {"face normals without their dummy", 124, 192, false},
        {"vertex record position past its table", h.vertices, h.positionCount, true},
        {"vertex record lit index past its table", h.vertices + 2, h.litCount, true},
        {"lit record normal past its table", h.litRecords + 2, h.normalCount, true},
        {"index past the vertex records", h.indices, h.vertexCount, true},
        {"facing record face normal past its table", h.facings, h.faceNormalCount, true},
        {"group range past the indices", h.groups + 8, uint16_t(h.indexCount + 3), true},
        {"group sub-bound without sub-bounds", h.groups + 2, 0, true},
        {"group facing records past their table", h.groups + 4, uint16_t(h.facingCount), true},
        {"bump flag without a bump block", 8, h.flags | QK_MESH_BUMP, false},
        {"skin flag without a skin block", 8, h.flags | QK_MESH_SKINNED, false},
        {"morph frames past the end", 188, 1000, false},
        {"device data in an image", 8, h.flags | QK_MESH_DEVICE, false},
        // Sections that lie over each other: drawing writes into some.
        {"face normals over the vertex records", 124, h.vertices + 16, false},
        {"normals over the positions", 120, h.positions + 16, false},
        {"facing records over the groups", 148, h.groups + 8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Image bad = Copy(mBox.bytes);
        if (c.half)
            Put16(bad, c.at, uint16_t(c.value));
        else
            Put(bad, c.at, c.value);
        // The frame count matters together with the morph flag, so this case needs a second edit.
        // The other cases are complete with the one.
        if (std::string(c.what) == "morph frames past the end") Put(bad, 8, h.flags | QK_MESH_MORPH);
        EXPECT_FALSE(QKMeshCheck(bad.mesh(), bad.size, "box"));
    }
    // One byte less than the 192-byte header.
    EXPECT_FALSE(QKMeshCheck(good.mesh(), 191, "box"));
    // Sections are padded to 16 bytes, but the check asks just for the records: an image cut right
    // after the last facing is accepted, and one byte less is refused.
    const uint32_t end = h.facings + h.facingCount * 8;  // the last section's last record
    EXPECT_TRUE(QKMeshCheck(good.mesh(), end, "box"));
    EXPECT_FALSE(QKMeshCheck(good.mesh(), end - 1, "box"));
}

// Bone numbers from -1 to 127 are accepted. The test tries both ends and the first value beyond
// each, 128 and -2.
TEST_F(MeshCheckTest, SkinBonesPastTheBoneTableAreRefused)
{
    int32_t bones[2] = {127, -1};
    uint8_t *w;
    Mesh *c = Create(QK_MESH_SKINNED, 0x102a, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0);
    // Skips the 8-byte head and the single 32-byte vertex weight record, which lands on the first
    // position weight record. Its first two words are bone numbers.
    w = QKMeshSkinBlock(c) + 8 + 32;
    std::memcpy(w, bones, 8);
    EXPECT_TRUE(QKMeshCheck(c, Size(c), "skin"));
    bones[0] = 128;
    std::memcpy(w, bones, 8);
    EXPECT_FALSE(QKMeshCheck(c, Size(c), "skin"));
    bones[0] = 0;
    bones[1] = -2;
    std::memcpy(w, bones, 8);
    EXPECT_FALSE(QKMeshCheck(c, Size(c), "skin"));
}

// Relocation has to write through the skin offset to reach the head, so an offset far outside the
// image must be caught first. The refusal also has to leave every byte as it was, with no section
// offset already moved.
TEST_F(MeshCheckTest, AFileSkinHeadOutsideTheImageIsRefusedBeforeRelocation)
{
    Image bad = Copy(mBox.bytes);
    Put(bad, 8, bad.mesh()->flags | QK_MESH_SKINNED);
    Put(bad, 168, 0x7ffffff0u);
    std::vector<uint8_t> before(bad.bytes.get(), bad.bytes.get() + bad.size);
    EXPECT_FALSE(QKMeshRelocateChecked(bad.mesh(), bad.size, 0x40, "box"));
    EXPECT_EQ(std::memcmp(before.data(), bad.bytes.get(), bad.size), 0);
}

// Random damage to a sound image: whatever the check accepts must be safe to
// use, and reads stay inside the image (AddressSanitizer watches).
TEST_F(MeshCheckTest, FuzzedImagesAreRefusedOrSafe)
{
    // The fixed seed makes each run produce the same damage, so a failing round can be repeated.
    // Adding or removing a call to next() changes all rounds after it.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 214013u + 2531011u;
        return (seed >> 16) & 0x7fffu;
    };
    const std::vector<DataGenBuffer> sources = [] {
        std::vector<DataGenBuffer> v(3);
        MeshWriterBuild(MeshWriterDemoBox(true), 0, &v[0]);
        MeshWriterBuild(MeshWriterDemoWheel(false), 0, &v[1]);
        MeshWriterBuild(MeshWriterDemoGround(true), 0, &v[2]);
        return v;
    }();
    uint32_t refused = 0, accepted = 0;
    for (int round = 0; round < 3000; round++) {
        Image img = Copy(sources[size_t(round) % sources.size()].bytes);
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; e++) {
            // Mostly the header's counts and offsets, sometimes the records.
            const uint32_t at = (next() % 3) ? 72 + (next() % 20) * 4 : next() % (img.size - 4);
            // Picks the damage: a random number up to 32767, all ones, a value from the image size
            // to 63 above it, or a small number from 0 to 7. The last kinds sit near the limits
            // the check compares against, where a plain random value seldom lands.
            const uint32_t kind = next() % 4;
            uint32_t v = kind == 0 ? next() : kind == 1 ? 0xffffffffu : kind == 2 ? img.size + next() % 64 : next() % 8;
            // The position is rounded down to the width written. It was below size - 4, so the
            // write always stays inside the image.
            if (next() % 2)
                Put(img, at & ~3u, v);
            else
                Put16(img, at & ~1u, uint16_t(v));
        }
        Mesh *m = img.mesh();
        const uint32_t flags = m->flags;
        if (!QKMeshCheck(m, img.size, "fuzz")) {
            refused++;
            continue;
        }
        accepted++;
        // Use the accepted image the way drawing and copying would.
        m->flags = flags & ~(QK_MESH_DEVICE | QK_MESH_SKINNED | QK_MESH_BUMP | QK_MESH_MORPH);
        // The flags decide which blocks the check looks at, so with some of them cleared the image
        // has to pass again before the code below may use it.
        if (!QKMeshCheck(m, img.size, "fuzz")) continue;
        QKMeshCountTriangles(m);
        QKMeshComputeBound(m, 3);
        QKMemoryHandle copy = QKMeshDuplicate(m);
        QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(copy)));
        QKMemoryFree(copy);
        const MeshGroup *g = QKMeshGroups(m);
        for (uint32_t i = 0; i < m->groupCount; i++) {
            const uint32_t first = g[i].first, count = g[i].count;
            for (uint32_t k = first; k < first + count; k++) {
                const uint32_t v = (g[i].flags & QK_MESH_GROUP_INDEXED) ? QKMeshIndices(m)[k] : k;
                const MeshVertexRecord *r = QKMeshVertex(m, v);
                // Volatile keeps the compiler from dropping a read whose result isn't used;
                // without the read there would be nothing for the sanitizer to catch.
                volatile float x = QKMeshPositions(m)[r->position].x;
                (void)x;
            }
            // The cast keeps the comparison signed. A first facing of -1 then goes on and reads
            // the dummy in front of the table; compared as unsigned it would count as huge and be
            // skipped.
            if (!QKMeshFacings(m) || g[i].firstFacing >= int32_t(m->facingCount)) continue;
            const int16_t fn = QKMeshFacings(m)[g[i].firstFacing].faceNormal;
            if (QKMeshFaceNormals(m)) {
                volatile float nx = QKMeshFaceNormals(m)[fn].x;
                (void)nx;
            }
        }
    }
    // Lower limits for both outcomes out of 3000 rounds. Without them the test would also pass if
    // the check refused everything or accepted everything.
    EXPECT_GT(refused, 1000u);
    EXPECT_GT(accepted, 10u);
}

// ---- texture fitting

class MeshFitTest : public TexSetOnRecordingDevice {
protected:
    void SetUp() override
    {
        TexSetOnRecordingDevice::SetUp();
    }
    // Closes the sets that still hold a count and frees the textures while the recording device is
    // there, then lets the base class take it down.
    void TearDown() override
    {
        for (int32_t i = 0; i < 16; i++)
            if (QKTexFileGetCount(i)) QKTexFileClose(i);
        QKTextureFreeAll();
        TexSetOnRecordingDevice::TearDown();
    }
    // Runs the texture loader until it is idle, then updates once more. The limit of 1000 turns a
    // load that never finishes into a failed expectation instead of a hang.
    static void Pump()
    {
        for (int i = 0; i < 1000 && QKTexFileBusy(); i++) QKTexFileUpdate();
        QKTexFileUpdate();
    }
};

// Coordinates written for the image must shrink to the part of the texture it covers: 200 / 256
// and 100 / 128 are both 0.78125. All expected values are exact in binary, so plain equality
// works. A coordinate of 2.0 becomes 1.5625, so repeats are scaled and not clamped.
TEST_F(MeshFitTest, A200By100ImageInA256By128TextureScalesOnce)
{
    WriteSet("Fit", {TextureSetFlat(200, 100, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED)});
    int32_t set = QKTexFileOpen("Fit");
    ASSERT_GE(set, 0);
    QKMemoryHandle h = QKMeshCreate(QK_MESH_TEXTURED, 0x8, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0);
    Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
    m->library = uint32_t(set);
    m->textureId = 0;
    QKMeshVertex(m, 0)->u = 1.0f;
    QKMeshVertex(m, 0)->v = 1.0f;
    QKMeshVertex(m, 1)->u = 0.5f;
    QKMeshVertex(m, 1)->v = 2.0f;
    // Not resident yet: left for a later call.
    QKMeshFitTexCoords(m);
    TextureInfo info;
    // Skipped if the first call already fitted the mesh; otherwise the texture is requested,
    // loaded and its rounded-up size confirmed before fitting again.
    if (!(m->flags & QK_MESH_FITTED)) {
        QKTexFileUseTexture(set, 0, &info);
        Pump();
        QKTexFileGetInfo(set, 0, &info);
        ASSERT_EQ(info.textureWidth, 256);
        ASSERT_EQ(info.textureHeight, 128);
        QKMeshFitTexCoords(m);
    }
    EXPECT_TRUE(m->flags & QK_MESH_FITTED);
    EXPECT_EQ(QKMeshVertex(m, 0)->u, 0.78125f);
    EXPECT_EQ(QKMeshVertex(m, 0)->v, 0.78125f);
    EXPECT_EQ(QKMeshVertex(m, 1)->u, 0.390625f);
    EXPECT_EQ(QKMeshVertex(m, 1)->v, 1.5625f);
    // A further call must change nothing. Scaling again would give 0.78125 x 0.78125, about 0.61.
    QKMeshFitTexCoords(m);
    EXPECT_EQ(QKMeshVertex(m, 0)->u, 0.78125f);
    QKTexFileReleaseTexture(set, 0);
    QKMemoryFree(h);
}

// Texture 1 has the bump flag and texture 0 doesn't. With a plain texture the mesh loses its bump
// but stays reflective; without shaders it loses both. The fade flag also takes the bump away,
// keeps the reflection and sets the alpha to 0.4.
TEST_F(MeshFitTest, BumpMeshesKeepTheirBumpOnlyWithABumpTextureAndShaders)
{
    TextureSetImage plain = TextureSetFlat(16, 16, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED);
    TextureSetImage bump = TextureSetFlat(16, 16, 0xff8080ffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED | TEXSET_FLAG_BUMP);
    WriteSet("Bumps", {plain, bump});
    int32_t set = QKTexFileOpen("Bumps");
    ASSERT_GE(set, 0);
    const uint32_t saved = gQKShaderPath;
    const struct {
        int32_t bumpId;
        uint32_t shaders, extra;
        uint32_t flags;
        float alpha;
    } cases[] = {
        {1, 1, 0, QK_MESH_BUMP | QK_MESH_REFLECTIVE | 1, 1.0f},
        {0, 1, 0, QK_MESH_REFLECTIVE | 1, 1.0f},
        {1, 0, 0, 1, 1.0f},
        {1, 1, QK_MESH_BUMP_FADE, QK_MESH_BUMP_FADE | QK_MESH_REFLECTIVE | 1, 0.4f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "bump id " << c.bumpId << " shaders " << c.shaders << " extra " << c.extra);
        gQKShaderPath = c.shaders;
        QKMemoryHandle h = QKMeshCreate(QK_MESH_BUMP | QK_MESH_REFLECTIVE | 1 | c.extra, 0x2008, 0, 0, 0, 0, 1, 0, 0,
                                        0, 0, 0, 0);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        m->textureId = 0;
        // Blend mode 2 keeps preparation from adding the 0x900 bits that opaque meshes get, which
        // would upset the exact flag comparison.
        m->blendMode = 2;
        m->alpha = 1.0f;
        // The bump texture's number is the first word of the bump block.
        std::memcpy(QKMeshBumpBlock(m), &c.bumpId, 4);
        QKMeshPrepare(m, set, 0);
        EXPECT_EQ(m->flags, c.flags);
        EXPECT_EQ(m->alpha, c.alpha);
        QKMeshForget(m);
        QKMemoryFree(h);
    }
    gQKShaderPath = saved;
}

// The types use Direct3D's numbers: 4 is a list, 5 a strip, 6 a fan, 2 and 3 are lines. A list of
// 9 gives 3 triangles, a strip of 6 gives 4, a fan of 5 gives 3 and lines give none. The strip of
// 1 must count as 0; its 1 - 2 must not wrap.
TEST_F(MeshTest, TrianglesAreCountedByPrimitiveType)
{
    Mesh *m = Create(0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0);
    const uint16_t types[6] = {4, 5, 6, 2, 3, 5};
    const uint16_t counts[6] = {9, 6, 5, 8, 8, 1};
    for (int i = 0; i < 6; i++) QKMeshGroups(m)[i] = {types[i], -1, 0, 0, counts[i], 0};
    EXPECT_EQ(QKMeshCountTriangles(m), 3u + 4u + 3u);
    // Despite the name, the result matches the size of a vertex record, 4 bytes plain and 12 with
    // texture coordinates, and not that of a 16-bit index.
    EXPECT_EQ(QKMeshIndexSize(m), 4u);
    m->flags = QK_MESH_TEXTURED | QK_MESH_LIT;
    EXPECT_EQ(QKMeshIndexSize(m), 12u);
}

// The box runs from the lowest to the highest position on each axis: y from 0 to 40 gives a centre
// of 20 and a half extent of 20.
TEST_F(MeshTest, TheBoundComesFromTheCurrentPositions)
{
    Mesh *m = Create(0, 0x2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    QKMeshPositions(m)[0] = {-100.0f, 0.0f, 0.0f, 1.0f};
    QKMeshPositions(m)[1] = {100.0f, 40.0f, -20.0f, 1.0f};
    QKMeshComputeBound(m, 3);
    EXPECT_TRUE(m->flags & QK_MESH_BOUND_VALID);
    EXPECT_EQ(m->bound.flags & 3u, 3u);
    EXPECT_EQ(m->bound.halfExtents.x, 100.0f);
    EXPECT_EQ(m->bound.halfExtents.y, 20.0f);
    EXPECT_EQ(m->bound.centre.y, 20.0f);
}

// Without texture coordinates there is nothing to scale, so the mesh counts as fitted at once. A
// textured mesh whose texture number is -1 is left unmarked.
TEST_F(MeshTest, FittingAnUntexturedMeshOnlySetsTheFlag)
{
    Mesh *m = Create(0, 0x8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    QKMeshFitTexCoords(m);
    EXPECT_EQ(m->flags, uint32_t(QK_MESH_FITTED));
    Mesh *t = Create(QK_MESH_TEXTURED, 0x8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    t->textureId = -1;
    QKMeshFitTexCoords(t);
    EXPECT_EQ(t->flags, uint32_t(QK_MESH_TEXTURED));
}

// ---- morph frames

TEST_F(MeshTest, BlendingPastTheLastFrameWrapsOrHolds)
{
    Mesh *m = Create(QK_MESH_MORPH, 0x806, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3);
    m->morphFrameCount = 3;
    for (uint32_t f = 0; f < 3; f++) {
        QKVector *frame = QKMeshMorphFrame(m, f);
        frame[0] = {float(f) * 100.0f + 8.0f, -4.0f * float(f), 1.0f, 1.0f};
        frame[1] = {0.0f, 1.0f - float(f) * 0.5f, float(f), 0.0f};
    }
    ASSERT_TRUE(QKMeshBlendMorph(m, 1, 2.25f));
    // frame 2 + (frame 0 - frame 2) x 0.25
    EXPECT_EQ(QKMeshPositions(m)[0].x, 158.0f);
    EXPECT_EQ(QKMeshPositions(m)[0].y, -6.0f);
    EXPECT_EQ(QKMeshNormals(m)[0].y, 0.25f);
    EXPECT_EQ(QKMeshNormals(m)[0].z, 1.5f);
    ASSERT_TRUE(QKMeshBlendMorph(m, 0, 2.25f));
    EXPECT_EQ(QKMeshPositions(m)[0].x, 208.0f);
    EXPECT_EQ(QKMeshNormals(m)[0].y, 0.0f);
    ASSERT_TRUE(QKMeshBlendMorph(m, 0, 0.5f));
    EXPECT_EQ(QKMeshPositions(m)[0].x, 58.0f);

    // The time must be at least 0 and below the frame count, so 3.0 is already refused. None of
    // the refused calls may touch the positions, which still show the 58 of the last good blend.
    EXPECT_FALSE(QKMeshBlendMorph(m, 1, 3.0f));
    EXPECT_FALSE(QKMeshBlendMorph(m, 1, -0.5f));
    EXPECT_FALSE(QKMeshSetMorphFrame(m, 0, 3));
    EXPECT_FALSE(QKMeshSetMorphFrame(m, 1, 0));
    EXPECT_FALSE(QKMeshCopyMorphFrame(m, 3));
    EXPECT_EQ(QKMeshPositions(m)[0].x, 58.0f);
    ASSERT_TRUE(QKMeshSetMorphFrame(m, 0, 1));
    EXPECT_EQ(QKMeshPositions(m)[0].x, 108.0f);
    EXPECT_EQ(QKMeshMorphFrameCount(m), 3u);
    // Without the morph flag the answer is 1, even though morphFrameCount still says 3.
    m->flags = 0;
    EXPECT_EQ(QKMeshMorphFrameCount(m), 1u);
}

// ---- list flags

TEST_F(MeshTest, ListFlagsFollowTheBlendMode)
{
    const struct {
        uint32_t blend, flags, value, expected;
    } cases[] = {
        {1, 0, 0x800, 0x900},     {3, 0x100, 0x800, 0x800}, {3, 0, 0x800, 0},     {3, 0x900, 0, 0},
        {3, 0x800, 0x100, 0x100}, {0, 0, 0, 0x900},         {3, 0, 0x900, 0x900}, {2, 0x100, 0x400, 0x500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << " flags " << c.flags << " value " << c.value);
        Mesh *m = Create(c.flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        m->blendMode = c.blend;
        QKMeshSetListFlags(m, c.value, 0);
        EXPECT_EQ(m->flags, c.expected);
    }
}

// ---- preparation

TEST_F(MeshTest, PreparationMarksOpaqueMeshesAndBuildsTheSurface)
{
    Mesh *m = Create(QK_MESH_TEXTURED, 0x8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    m->blendMode = 1;
    QKMeshPrepare(m, 7, 0x200);
    EXPECT_EQ(m->library, 7u);
    EXPECT_EQ(m->flags & 0x900u, 0x900u);
    // No device: the software draw.
    EXPECT_EQ(QKMeshGetSurfaceRoutine(m), QKMeshDrawSurface);
    Mesh *t = Create(QK_MESH_TEXTURED, 0x8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    t->blendMode = 2;
    QKMeshPrepare(t, -1, 0);
    EXPECT_EQ(t->library, 0u);
    EXPECT_EQ(t->flags & 0x900u, 0u);
    // A bump mesh without a base texture loses bump and reflection.
    Mesh *b = Create(QK_MESH_BUMP | QK_MESH_REFLECTIVE | 1, 0x2008, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    b->textureId = -1;
    QKMeshPrepare(b, -1, 0);
    EXPECT_EQ(b->flags & (QK_MESH_BUMP | QK_MESH_REFLECTIVE), 0u);
}

// 255 means that no draw item type is registered. Outside console mode, init registers one and
// sets the alpha to 0.5 whatever it was; in console mode it leaves the alpha at 0.9. The last
// shutdown needs console mode off again, or the type would stay registered for later tests.
TEST_F(MeshTest, TheTypeInitRegistersTheDrawItemAndDerivesFromHalfAlpha)
{
    const uint32_t console = gQKConsoleMode;
    gQKConsoleMode = 0;
    gQKMeshAlpha = 0.9f;
    QKMeshType.typeInit();
    EXPECT_NE(gQKMeshDrawItemType, 255);
    EXPECT_EQ(gQKMeshAlpha, 0.5f);
    EXPECT_EQ(gQKMeshReflectLevel, 128u);
    gQKConsoleMode = 1;
    gQKMeshAlpha = 0.9f;
    QKMeshType.typeInit();
    EXPECT_EQ(gQKMeshAlpha, 0.9f);
    QKMeshType.typeShutdown();
    EXPECT_NE(gQKMeshDrawItemType, 255);  // console mode leaves the registry alone
    gQKConsoleMode = 0;
    QKMeshType.typeShutdown();
    EXPECT_EQ(gQKMeshDrawItemType, 255);
    gQKConsoleMode = console;
    gQKMeshAlpha = 0.5f;
}

// ---- reflection values

TEST_F(MeshTest, AlphaDerivationRoundsToEvenAndClamps)
{
    QKMeshDeriveAlpha(0.5f);  // 127.5
    EXPECT_EQ(gQKMeshReflectLevel, 128u);
    EXPECT_EQ(gQKMeshReflectColour, 0xff808080u);
    EXPECT_EQ(gQKMeshReflectAlpha, 0x80000000u);
    EXPECT_EQ(gQKMeshChromeByte, 178u);
    QKMeshDeriveAlpha(0.3f);  // 76.5
    EXPECT_EQ(gQKMeshReflectLevel, 76u);
    EXPECT_EQ(gQKMeshAlpha, 0.3f);
    gQKMeshReflectScale = 2.0f;
    QKMeshDeriveAlpha(1.0f);
    EXPECT_EQ(gQKMeshReflectLevel, 255u);
    EXPECT_EQ(gQKMeshReflectColour, 0xffffffffu);
    gQKMeshReflectScale = -1.0f;
    QKMeshDeriveAlpha(1.0f);
    EXPECT_EQ(gQKMeshReflectLevel, 0u);
    EXPECT_EQ(gQKMeshReflectColour, 0xff000000u);
    gQKMeshChromeLevel = 0.0f;
    QKMeshDeriveAlpha(0.5f);
    EXPECT_EQ(gQKMeshChromeByte, 0u);
}

// ---- lighting bake

ColourRecord gShade{100, 200, 400, 0};
// Starts at -1, a value no light here has, so a shade call that never happened can't be taken for
// a light held at 0.
float gHeldIntensity = -1.0f;
Light *gHeldLight = nullptr;

// Takes the place of the light module's shading. It ignores position and normal and returns the
// same sum each time, so the baked colours depend just on what the bake does with it. It also
// notes the held light's intensity at the moment of shading, which can't be seen once the bake has
// returned.
void FixedShade(const QKVector *, const QKVector *, ColourRecord *sum)
{
    *sum = gShade;
    if (gHeldLight) gHeldIntensity = gHeldLight->entry->intensity;
}

class MeshBakeTest : public MeshTest {
protected:
    // Two lit records share one normal and differ in position and material alpha, 0x80 and 0xff,
    // so the output shows which record an alpha came from. Clearing gHeldLight matters, as it may
    // still point at a local of an earlier test.
    void SetUp() override
    {
        MeshTest::SetUp();
        mSaved = gQKLightRoutines;
        gQKLightRoutines.shadeVertex = FixedShade;
        gHeldLight = nullptr;
        mMesh = Create(QK_MESH_LIT | QK_MESH_TEXTURED, 0x4e, 0, 2, 1, 0, 2, 0, 0, 2, 0, 0, 0);
        QKMeshLitRecords(mMesh)[0] = {0, 0, 0x80ffffffu};
        QKMeshLitRecords(mMesh)[1] = {1, 0, 0xffffffffu};
        QKMeshPositions(mMesh)[1] = {10.4f, -20.6f, 3.0f, 1.0f};
    }
    void TearDown() override
    {
        gQKLightRoutines = mSaved;
        MeshTest::TearDown();
    }
    LightRoutineTable mSaved;
    Mesh *mMesh = nullptr;
};

// The sums are shifted right by gQKModulateScale + 1. With 0, red 400 becomes 200, or 0xc8; with 1
// the values are quartered, so 200 becomes 50 and 100 becomes 25, or 0x19.
TEST_F(MeshBakeTest, SumsAreShiftedByTheModulationAndKeepTheMaterialAlpha)
{
    uint32_t out[2] = {};
    QKMeshBakeLighting(mMesh, out, 0x100);
    EXPECT_EQ(out[0], 0x80c86432u);  // red 400, green 200, blue 100, halved
    EXPECT_EQ(out[1], 0xffc86432u);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(mMesh), QKMeshDrawSurface);
    gQKModulateScale = 1;
    gShade = {100, 200, 2000, 0};
    QKMeshBakeLighting(mMesh, out, 0);
    EXPECT_EQ(out[0], 0x80ff3219u);  // 2000 / 4 clamps to 255
    // gShade is a global that SetUp doesn't reset, and the later bake tests expect these values.
    gShade = {100, 200, 400, 0};
}

// While a bump mesh is baked, the shading light's intensity is set to 0 and afterwards put back to
// 0.75, so that light isn't part of the baked sum. The first colour has alpha 0xff here, not the
// record's 0x80.
TEST_F(MeshBakeTest, ABumpMeshStoresThePackedValueAndHoldsTheShadingLightAtZero)
{
    FrameNode *frame = nullptr;
    Light light{};
    light.kind = 0;
    light.frame = frame;
    gQKLightSet[0].light = &light;
    gQKLightSet[0].intensity = 0.75f;
    light.entry = &gQKLightSet[0];
    gQKLightCount = 1;
    gQKShadingLight = &light;
    gHeldLight = &light;
    mMesh->flags |= QK_MESH_BUMP;
    uint32_t out[2] = {};
    QKMeshBakeLighting(mMesh, out, 0);
    EXPECT_EQ(out[0], 0xffc86432u);
    EXPECT_EQ(gHeldIntensity, 0.0f);
    EXPECT_EQ(gQKLightSet[0].intensity, 0.75f);
    // The light is a local, so the global pointer and the count have to be cleared before it goes
    // out of scope.
    gQKShadingLight = nullptr;
    gQKLightCount = 0;
}

TEST_F(MeshBakeTest, InLightingMode3ARecordShadowedFromTheMainLightGetsAlphaZero)
{
    QKFrameInit(8);
    QKLightInit(8);
    FrameNode *sun = QKFrameCreate(nullptr);
    Light *main = QKLightCreate(6, 0xffffffffu, sun);
    gQKLightingMode = 3;
    mMesh->flags |= QK_MESH_BUMP;
    mMesh->bump = 0;  // the bump block's texture is not read by the bake
    // One blocked sweep is enough to tell the records apart: the bake makes one sweep per lit
    // record, in order, so the first is in shadow and gets alpha 0 while the second keeps 0xff.
    // The colours are the same for both.
    BlockNextSweeps(1);
    uint32_t out[2] = {};
    QKMeshBakeLighting(mMesh, out, 0);
    EXPECT_EQ(out[0], 0x00c86432u);
    EXPECT_EQ(out[1], 0xffc86432u);
    EXPECT_EQ(TakeSweepCount(), 2u);
    QKLightDestroy(main);
    QKLightShutdown();
    QKFrameShutdown();
}

// ---- the model type

// Light selections asked of the light module, by their flags.
std::vector<uint32_t> sSelections;
// Stands in the light module's routine table and notes the flags of each selection. It selects no
// lights, and ShadeNothing adds none, so lighting gives black unless baked colours are supplied.
void RecordSelection(const Bound *, FrameNode *, uint32_t flags) { sSelections.push_back(flags); }
void ShadeNothing(const QKVector *, const QKVector *, ColourRecord *accumulator) { *accumulator = {0, 0, 0, 0}; }
bool Selected(uint32_t flags) { return std::find(sSelections.begin(), sSelections.end(), flags) != sSelections.end(); }

// Runs a lit box through the slots of QKMeshType the way a loaded model would go, with plain
// vectors as the render arenas, so that tests can read the vertices a draw writes.
class MeshModelTest : public MeshTest {
protected:
    void SetUp() override
    {
        MeshTest::SetUp();
        mSelect = gQKLightRoutines;
        gQKLightRoutines = {RecordSelection, ShadeNothing};
        sSelections.clear();
        QKFrameInit(8);
        mFrame = QKFrameCreate(nullptr);
        DataGenBuffer box;
        MeshWriterBuild(MeshWriterDemoBox(true), 0, &box);
        // The image is copied into engine memory because the model refers to it by handle and by
        // pointer. This mesh isn't in mHandles; TearDown below forgets and frees it separately.
        mHandle = QKMemoryAlloc(uint32_t(box.Size()), 0);
        std::memcpy(QKMemoryGetPointer(mHandle), box.bytes.data(), box.Size());
        mModel.handle = mHandle;
        mModel.data = QKMemoryGetPointer(mHandle);
        mModel.type = &QKMeshType;
        mModel.flags = QK_MODEL_READY | 0x0200;
        mInstance.model = &mModel;
        mInstance.frame = mFrame;
        mInstance.data = QK_MEMORY_NONE;
        // Drawing writes into the frame's regions: plain memory here.
        mFrame->local.m[3][2] = 100000.0f;  // in front of the eye
        // The local matrix was written directly, so the frame has to be told that results worked
        // out from it are out of date.
        QKFrameInvalidate(mFrame);
        QKRenderSetArena(QKRENDER_ARENA_VERTICES1, mVertices.data(), mVertices.size());
        QKRenderSetArena(QKRENDER_ARENA_INDICES, mIndices.data(), mIndices.size());
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, mItems.data(), mItems.size());
        gQK2DDepth = {10000.0f, 5.0e7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        QK2DUpdateDepth();
    }
    // The arenas are taken away first because they point into this fixture's vectors. The mesh is
    // forgotten before its block is freed, and the base TearDown comes last because it shuts the
    // memory system down.
    void TearDown() override
    {
        for (QKRenderArena a : {QKRENDER_ARENA_VERTICES1, QKRENDER_ARENA_INDICES, QKRENDER_ARENA_ITEMS})
            QKRenderSetArena(a, nullptr, 0);
        QKMeshForget(Mesh());
        QKMemoryFree(mHandle);
        QKFrameShutdown();
        gQKLightRoutines = mSelect;
        MeshTest::TearDown();
    }
    ::Mesh *Mesh() { return static_cast<::Mesh *>(mModel.data); }
    // The diffuse colours of the output vertices the draw projected (rhw
    // set), by vertex number; the box shows the eye one face of 4 vertices.
    std::vector<std::pair<uint32_t, uint32_t>> Drawn() const
    {
        // Output vertices are 32 bytes, with rhw at 12 and the diffuse colour at 16. The buffer
        // starts as zeros, so an rhw above 0 marks a vertex the draw wrote. A test that draws
        // twice would see both draws together.
        std::vector<std::pair<uint32_t, uint32_t>> drawn;
        for (uint32_t i = 0; i < 24; i++)
            if (Float(mVertices.data(), i * 32 + 12) > 0.0f) drawn.push_back({i, Word(mVertices.data(), i * 32 + 16)});
        return drawn;
    }
    std::vector<uint8_t> mVertices = std::vector<uint8_t>(1 << 16), mIndices = std::vector<uint8_t>(1 << 14);
    std::vector<uint8_t> mItems = std::vector<uint8_t>(1 << 16);
    LightRoutineTable mSelect;
    FrameNode *mFrame = nullptr;
    QKMemoryHandle mHandle = QK_MEMORY_NONE;
    Model mModel{};
    ModelInstance mInstance{};
};

TEST_F(MeshModelTest, ALitInstanceBakesItsColoursAndDrawsWithThem)
{
    QKMeshType.prepare(&mModel);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(Mesh()), QKMeshDrawSurface);
    uint32_t *ids = nullptr;
    int32_t count = -1;
    QKMeshType.listTextures(&mModel, &ids, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(int32_t(ids[0]), 10);

    // Has to be set before createInstance: with this flag the instance gets a block of one 32-bit
    // colour per lit record, without it the instance's data stays QK_MEMORY_NONE.
    mInstance.flags = QK_INSTANCE_BAKED;
    QKEngineStubClearLog();
    QKMeshType.createInstance(&mInstance);
    ASSERT_NE(mInstance.data, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(mInstance.data), Mesh()->litCount * 4);
    EXPECT_TRUE(Selected(2));
    EXPECT_EQ(QKMeshGetSurfaceRoutine(Mesh()), QKMeshDrawSurface);
    // Colours of our own in place of the baked ones: drawing, with no light
    // selected, passes them through.
    uint32_t *baked = static_cast<uint32_t *>(QKMemoryGetPointer(mInstance.data));
    // Adding i gives each record its own colour. A draw that reads the wrong record then shows up,
    // which one shared colour would hide.
    for (uint32_t i = 0; i < Mesh()->litCount; i++) baked[i] = 0xff102030u + i;
    RenderList list = nullptr;
    QKMeshType.drawInstance(&mInstance, &list);
    // A draw with baked colours asks for lights with 101, a draw without them with 103, as the
    // next test shows. The bake itself asked with 2.
    EXPECT_TRUE(Selected(101));
    ASSERT_NE(list, nullptr);
    const auto drawn = Drawn();
    EXPECT_EQ(drawn.size(), 4u);
    for (const auto &[i, diffuse] : drawn) EXPECT_EQ(diffuse, 0xff102030u + i) << i;
    QKMeshType.destroyInstance(&mInstance);
    EXPECT_EQ(mInstance.data, QK_MEMORY_NONE);
    QKMeshType.release(&mModel);
}

// The flags stay 0, so createInstance allocates nothing and the draw has to select lights itself.
TEST_F(MeshModelTest, AnUnlitInstanceSelectsLightsEachDrawWithoutColours)
{
    QKMeshType.prepare(&mModel);
    QKMeshType.createInstance(&mInstance);
    EXPECT_EQ(mInstance.data, QK_MEMORY_NONE);
    RenderList list = nullptr;
    QKMeshType.drawInstance(&mInstance, &list);
    EXPECT_TRUE(Selected(103));
    // No light and no colours: black in the material's alpha.
    ASSERT_NE(list, nullptr);
    const auto drawn = Drawn();
    EXPECT_EQ(drawn.size(), 4u);
    for (const auto &[i, diffuse] : drawn) EXPECT_EQ(diffuse, 0xff000000u) << i;
    QKMeshType.destroyInstance(&mInstance);
}

TEST_F(MeshModelTest, AReflectiveMeshDerivesItsReflectionFromAlphaOrBrightness)
{
    QKMeshType.prepare(&mModel);
    Mesh()->flags |= QK_MESH_REFLECTIVE;
    Mesh()->alpha = 0.8f;
    gQKLightBrightness = 0.5f;
    RenderList list = nullptr;
    QKMeshType.drawInstance(&mInstance, &list);
    EXPECT_EQ(gQKMeshReflectLevel, 102u);  // 0.5 x 0.8 x 255 = 102
    // A baked instance leaves the light brightness out: 0.8 x 255 = 204, twice the level of the
    // draw before. The flag is read at draw time, so changing it between two draws is enough.
    mInstance.flags = QK_INSTANCE_BAKED;
    QKMeshType.drawInstance(&mInstance, &list);
    EXPECT_EQ(gQKMeshReflectLevel, 204u);
    QKMeshType.destroyInstance(&mInstance);
    QKMeshType.release(&mModel);
}

// The eye is given relative to the object: camera x 1500 less the object's 500 is 1000, y stays
// 30, and z is -200 + 200 = 0. The object matrix keeps the world position.
TEST_F(MeshModelTest, DrawingPlacesTheObjectAndTheEyeInItsAxes)
{
    QKMeshType.prepare(&mModel);
    FrameNode *placed = QKFrameCreate(gQKRootFrame);  // in world space
    mInstance.frame = placed;
    placed->local.m[3][0] = 500.0f;
    placed->local.m[3][2] = -200.0f;
    QKFrameInvalidate(placed);
    // The camera matrix is a global that the fixture doesn't reset, so it is saved here and put
    // back at the end.
    const QKMatrix camera = gQKCameraMatrix;
    gQKCameraMatrix.m[3][0] = 1500.0f;
    gQKCameraMatrix.m[3][1] = 30.0f;
    gQKCameraMatrix.m[3][2] = -200.0f;
    RenderList list = nullptr;
    QKMeshType.drawInstance(&mInstance, &list);
    EXPECT_EQ(gQKObjectMatrix.m[3][0], 500.0f);
    EXPECT_EQ(gQKObjectToView, QKFrameGetChain(placed));
    EXPECT_EQ(gQKEyePoint.x, 1000.0f);
    EXPECT_EQ(gQKEyePoint.y, 30.0f);
    EXPECT_EQ(gQKEyePoint.z, 0.0f);
    gQKCameraMatrix = camera;
    QKMeshType.destroyInstance(&mInstance);
    QKMeshType.release(&mModel);
}

// An offset near the top of the 32-bit range can't lie in the image, so prepare refuses it and
// sets no surface routine. The other slots must then do nothing with the mesh: no textures listed,
// no colours allocated, no list made and no vertices taken from the arena.
TEST_F(MeshModelTest, ADamagedModelImageIsRefusedAndNeverUsed)
{
    Mesh()->positions = 0xfffffff0u;
    QKEngineStubClearLog();
    QKMeshType.prepare(&mModel);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(Mesh()), nullptr);
    uint32_t *ids = nullptr;
    // Starts at -1 so that the 0 below proves listTextures wrote it.
    int32_t count = -1;
    QKMeshType.listTextures(&mModel, &ids, &count);
    EXPECT_EQ(count, 0);
    mInstance.flags = QK_INSTANCE_BAKED;
    QKMeshType.createInstance(&mInstance);
    RenderList list = nullptr;
    QKMeshType.drawInstance(&mInstance, &list);
    EXPECT_EQ(mInstance.data, QK_MEMORY_NONE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QKRenderArenaUsed(QKRENDER_ARENA_VERTICES1), 0u);
    QKMeshType.release(&mModel);
}

// Restoring a model that still has device data must release the old buffers before making new
// ones. The count of 2 shows the rebuild, and the Reset at the end shows that no buffer was left
// behind.
TEST_F(MeshModelTest, DeviceDataIsReleasedBeforeItIsBuiltAgain)
{
    IDirect3D8 *d3d = nullptr;
    D3DPRESENT_PARAMETERS params;
    gQKDevice = CreateRecordingDevice(&d3d, &params);
    ASSERT_NE(gQKDevice, nullptr);
    QKMeshType.prepare(&mModel);
    ASSERT_TRUE(Mesh()->flags & QK_MESH_DEVICE);
    MeshDeviceData *first = QKMeshGetDeviceData(Mesh());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer"), 1u);
    EXPECT_EQ(D3D8RecordingCount("CreateIndexBuffer"), 1u);
    QKMeshType.restoreModel(&mModel);
    EXPECT_TRUE(Mesh()->flags & QK_MESH_DEVICE);
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer"), 2u);
    // Has to come before the device is reset and released, since the mesh's buffers belong to that
    // device. It clears both the flag and the pointer, so the mesh no longer refers to them.
    QKMeshType.releaseModel(&mModel);
    EXPECT_FALSE(Mesh()->flags & QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetDeviceData(Mesh()), nullptr);
    // Every buffer went back: the device resets.
    EXPECT_EQ(gQKDevice->Reset(&params), D3D_OK);
    gQKDevice->Release();
    d3d->Release();
    // Cleared before TearDown, which would otherwise run with a pointer to a released device.
    gQKDevice = nullptr;
}

}  // namespace
