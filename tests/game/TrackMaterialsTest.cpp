// Surface materials: the built-in table, a section's id map, the demo
// oval's "Matter" read back, and the animated track textures' frames.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKEngineStubs.h"
#include "game/track/TrackData.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackStubs.h"
#include "tests/engine_2d/TexSetFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// A "Matter" section: entries, id map, fraction ids and {id, period} pairs.
std::vector<uint8_t> Matter(const std::vector<MaterialEntry> &entries, const std::vector<uint8_t> &map,
                            const std::vector<uint32_t> &fraction,
                            const std::vector<std::pair<uint8_t, int16_t>> &timed)
{
    // The header is eight words, a count and an offset for each of the four blocks. Each offset is
    // taken from the size just before its block is appended, so the order of these steps fixes the
    // layout.
    std::vector<uint8_t> b(32, 0);
    // Indexes b afresh on each call, because the appends in between may move its storage.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put(0, uint32_t(entries.size()));
    put(4, uint32_t(map.size()));
    put(8, uint32_t(b.size()));
    b.resize(b.size() + 16 * entries.size());
    // Without entries the section is still 32 bytes long, and b[32] would be out of range.
    if (!entries.empty()) std::memcpy(&b[32], entries.data(), 16 * entries.size());
    put(12, uint32_t(b.size()));
    b.insert(b.end(), map.begin(), map.end());
    while (b.size() % 4) b.push_back(0);
    // The id map is padded to a multiple of four first, so the id words and records after it are
    // aligned. The map's count in the header leaves the padding out.
    put(16, uint32_t(fraction.size()));
    put(20, uint32_t(b.size()));
    for (uint32_t id : fraction) {
        b.resize(b.size() + 4);
        std::memcpy(&b[b.size() - 4], &id, 4);
    }
    put(24, uint32_t(timed.size()));
    put(28, uint32_t(b.size()));
    for (const auto &t : timed) {
        // A timed record is 8 bytes: the texture id in byte 0, the period in bytes 2 and 3, and
        // zeros elsewhere.
        uint8_t r[8] = {t.first, 0};
        std::memcpy(r + 2, &t.second, 2);
        b.insert(b.end(), r, r + 8);
    }
    return b;
}

TEST(TrackMaterials, WithoutASectionEveryIdSelectsDefault)
{
    MaterialsSectionHandler(nullptr, 0);
    EXPECT_STREQ(gMaterialNames[0], "Default");
    EXPECT_EQ(MaterialsIdCount(), 1u);
    // Ids go through the id map and do not index the entries directly. The map has one id here, so
    // id 3 gives the value 1.0 of entry 0, although entry 3 holds 0.8.
    for (uint32_t id : {0u, 1u, 3u, 9u, 200u, 255u}) {
        // Values that entry 0 does not have, so a select that failed to write the two globals
        // would show.
        gQKDynamicsFriction = 5.0f;
        gQKDynamicsRestitution = 5.0f;
        const MaterialEntry *e = MaterialsSelect(id);
        EXPECT_EQ(e, MaterialsEntry(0)) << id;
        EXPECT_EQ(gQKDynamicsFriction, 1.0f);
        EXPECT_EQ(gQKDynamicsRestitution, 0.0f);
        EXPECT_EQ(MaterialsValueOfId(id), 1.0f);
    }
    // The built-in entries by index.
    EXPECT_STREQ(gMaterialNames[5], "Concrete");
    EXPECT_FLOAT_EQ(MaterialsEntry(5)->friction, 1.1f);
    EXPECT_FLOAT_EQ(MaterialsEntry(5)->restitution, 0.1f);
    EXPECT_FLOAT_EQ(MaterialsEntryValue(6), 0.7f);
    EXPECT_FLOAT_EQ(MaterialsEntry(7)->restitution, 0.3f);
    EXPECT_FLOAT_EQ(MaterialsEntryValue(3), 0.8f);
    EXPECT_FLOAT_EQ(MaterialsEntry(4)->friction, 0.8f);
    EXPECT_EQ(MaterialsEntry(10), MaterialsEntry(0)) << "past the entries";
}

TEST(TrackMaterials, ASectionsIdMapSelectsItsEntriesAndIdsPastTheMapEntryZero)
{
    // The map sends id 0 to entry 2, id 1 to entry 1, id 2 to entry 0 and id 3 to entry 2 again.
    // The three entries differ in friction and in value, so each result below tells which entry
    // was reached.
    std::vector<uint8_t> s = Matter({{0.5f, 0.0f, 0.9f, 0}, {0.6f, 0.2f, 0.7f, 0}, {0.9f, 0.4f, 0.5f, 0}},
                                    {2, 1, 0, 2}, {}, {});
    char why[160];
    ASSERT_TRUE(MaterialsSectionCheck(s.data(), uint32_t(s.size()), why, sizeof why)) << why;
    MaterialsSectionHandler(s.data(), uint32_t(s.size()));
    EXPECT_EQ(MaterialsEntryCount(), 3u);
    EXPECT_EQ(MaterialsIdCount(), 4u);
    const MaterialEntry *e = MaterialsSelect(0);
    EXPECT_EQ(e->friction, 0.9f);
    EXPECT_EQ(gQKDynamicsFriction, 0.9f);
    EXPECT_EQ(gQKDynamicsRestitution, 0.4f);
    EXPECT_EQ(MaterialsSelect(1)->friction, 0.6f);
    EXPECT_EQ(MaterialsSelect(4)->friction, 0.5f) << "past the map";
    EXPECT_EQ(MaterialsSelect(4000000)->friction, 0.5f);
    EXPECT_EQ(MaterialsValueOfId(3), 0.5f);
    // Id 255 is past the four mapped ids and falls to entry 0, whose third field is 0.9.
    EXPECT_EQ(MaterialsValueOfId(255), 0.9f);
    EXPECT_EQ(MaterialsEntryOfId(0), 2u);
    EXPECT_EQ(MaterialsEntryOfId(2), 0u);
    EXPECT_EQ(MaterialsEntryOfId(9), 0u);
    EXPECT_EQ(MaterialsEntryValue(1), 0.7f);
    EXPECT_EQ(MaterialsEntryValue(3), 0.9f) << "past the entries";
    // A null section brings back the ten built-in entries, which also keeps the local vector's
    // data from staying in use after the test.
    MaterialsSectionHandler(nullptr, 0);
    EXPECT_EQ(MaterialsEntryCount(), 10u);
    EXPECT_EQ(MaterialsSelect(0)->friction, 1.0f);
}

TEST(TrackMaterials, SectionCheckRefusesWhatWouldBeReadOutOfBounds)
{
    const std::vector<MaterialEntry> two = {{1, 0, 1, 0}, {1, 0, 1, 0}};
    struct Row {
        const char *what;
        std::vector<uint8_t> section;
        // Only the size passed to the check shrinks; the vector keeps its bytes.
        size_t cut;  // bytes taken off the end
        const char *why;
    };
    // The numbers in the messages are positions, not ids: the record {4, 0} is reported as texture
    // 1 because it is the second one. For the cut row, 32 header bytes, two entries of 16 and a
    // map padded to 4 put the records at offset 68; the section is 76 bytes long and 4 are taken
    // off, so the 8-byte record no longer fits in 72.
    const std::vector<Row> rows = {
        {"map byte past the entries", Matter(two, {0, 2}, {}, {}), 0,
         "the id map sends surface id 1 to entry 2, past the 2 entries"},
        {"period 0", Matter(two, {0}, {}, {{3, 100}, {4, 0}}), 0, "time-animated texture 1 has the period 0 ms"},
        {"negative period", Matter(two, {0}, {}, {{3, -5}}), 0, "time-animated texture 0 has the period -5 ms"},
        {"no entries", Matter({}, {}, {}, {}), 0, "it has no material entries"},
        {"timed records past the end", Matter(two, {0}, {}, {{3, 100}}), 4,
         "the 1 time-animated textures at offset 68 do not fit in its 72 bytes"},
        {"short header", Matter(two, {}, {}, {}), 50, "14 bytes, its header needs 32"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        char why[160] = "";
        EXPECT_FALSE(MaterialsSectionCheck(row.section.data(), uint32_t(row.section.size() - row.cut), why,
                                           sizeof why));
        EXPECT_STREQ(why, row.why);
    }
}

class DemoMatter : public GameDataRoot {};

TEST_F(DemoMatter, TheDemoOvalsMaterialsReadBack)
{
    const DemoOval &o = DemoOvalGet();
    // Loading reports trouble through the fatal handler. Recording it lets the next check print
    // the message instead of the test ending inside the load.
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad(o.folder, o.variant);
    ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
    ASSERT_EQ(MaterialsEntryCount(), 10u);
    EXPECT_EQ(MaterialsIdCount(), uint32_t(DEMO_SURFACE_COUNT));
    for (uint32_t i = 0; i < 10; i++) {
        SCOPED_TRACE(o.materials[i].name);
        EXPECT_EQ(MaterialsEntry(i)->friction, o.materials[i].friction);
        EXPECT_EQ(MaterialsEntry(i)->restitution, o.materials[i].restitution);
        EXPECT_EQ(MaterialsEntryValue(i), o.materials[i].suspension);
    }
    EXPECT_EQ(MaterialsEntryOfId(DEMO_SURFACE_PIT_BOX), 5u);
    EXPECT_FLOAT_EQ(MaterialsSelect(DEMO_SURFACE_PIT_BOX)->friction, 1.1f);
    EXPECT_FLOAT_EQ(MaterialsValueOfId(DEMO_SURFACE_APRON), 0.95f);
    // The surface ids run from 0 to DEMO_SURFACE_COUNT - 1, so the count itself is the first id
    // past the map and selects entry 0.
    EXPECT_EQ(MaterialsEntryOfId(DEMO_SURFACE_COUNT), 0u);
    TrackDataUnload();
    // One id again means the loaded section is no longer in use. The apron's value also tells the
    // tables apart: 0.95 from the demo, 1.0 from the built-in entry 0.
    EXPECT_EQ(MaterialsIdCount(), 1u);
    EXPECT_FLOAT_EQ(MaterialsValueOfId(DEMO_SURFACE_APRON), 1.0f) << "the built-in table again";
}

// Frames asked of the device textures, by entry.
std::vector<std::pair<TextureEntry *, int32_t>> gFrames;

// Reports each texture as resident at once without making anything, so the fixture needs no
// device.
int Create(TextureEntry *, const uint8_t *, uint32_t, TextureInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->resident = 1;
    return 1;
}
void SetFrame(TextureEntry *e, int32_t frame) { gFrames.push_back({e, frame}); }
const QKTexFileTextureRoutines kRoutines = {Create, nullptr, nullptr, SetFrame, nullptr,
                                            nullptr, nullptr, nullptr, nullptr};

class AnimatedTextures : public TexSetRoot {
protected:
    // The routines are installed before the set is opened and its textures are asked for, so that
    // creation goes through Create and frame changes through SetFrame.
    void SetUp() override
    {
        TexSetRoot::SetUp();
        gFrames.clear();
        QKTexFileSetTextureRoutines(&kRoutines);
        // Texture 0: 8 frames, 1: 5 frames, 2: a frame count of 0.
        std::vector<TextureSetImage> images;
        for (uint8_t frames : {8, 5, 0}) {
            TextureSetImage im = TextureSetFlat(8, 8, 0xff808080u, 4, 0x8000);
            // A separate copy of one frame's pixels, since a vector must not insert a range of its
            // own elements. With a frame count of 0 the loop does not run and the image keeps its
            // single frame of pixels.
            std::vector<uint8_t> one = im.pixels;
            for (int f = 1; f < frames; f++) im.pixels.insert(im.pixels.end(), one.begin(), one.end());
            im.frames = frames;
            images.push_back(im);
        }
        WriteSet("Anim", images);
        gTrackTextures = QKTexFileOpen("Anim");
        ASSERT_GE(gTrackTextures, 0);
        for (int32_t id = 0; id < 3; id++) {
            TextureInfo info;
            QKTexFileUseTexture(gTrackTextures, id, &info);
        }
        // Using a texture only asks for it; the updates carry the request through to the resident
        // state.
        for (int i = 0; i < 4; i++) QKTexFileUpdate();
        ASSERT_EQ(QKTexFileGetEntry(gTrackTextures, 0)->state, QK_TEXSTATE_RESIDENT);
        // Ids 77 and 90 do not exist in the set of three, and texture 2 has no frames. Both lists
        // therefore hold entries that must be passed over without a fatal report.
        mSection = Matter({{1, 0, 1, 0}}, {0}, {0, 1, 2, 77}, {{0, 100}, {1, 250}, {2, 100}, {90, 100}});
        MaterialsSectionHandler(mSection.data(), uint32_t(mSection.size()));
    }
    void TearDown() override
    {
        // The section is dropped while mSection still exists, and the routines are removed before
        // the base fixture takes down the texture files.
        MaterialsSectionHandler(nullptr, 0);
        gTrackTextures = -1;
        QKTexFileSetTextureRoutines(nullptr);
        TexSetRoot::TearDown();
    }
    // The frames set, as {texture id, frame}.
    std::vector<std::pair<int32_t, int32_t>> Shown()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        // Turns the logged entry pointers back into texture ids. A frame set on an entry outside
        // ids 0 to 2 would not appear in the result.
        for (const auto &f : gFrames)
            for (int32_t id = 0; id < 3; id++)
                if (QKTexFileGetEntry(gTrackTextures, id) == f.first) out.push_back({id, f.second});
        // Emptied so that each call returns only the frames set since the one before.
        gFrames.clear();
        return out;
    }
    using Frames = std::vector<std::pair<int32_t, int32_t>>;
    std::vector<uint8_t> mSection;
};

TEST_F(AnimatedTextures, TimeStepsFramesByThePeriodAndFractionsSpanTheFrames)
{
    FatalCapture capture(FatalCapture::Ignore);
    // The frame is time / period modulo the frame count: 1250 / 100 = 12 and 12 % 8 = 4 for
    // texture 0, 1250 / 250 = 5 and 5 % 5 = 0 for texture 1.
    MaterialsAnimateByTime(1250);
    EXPECT_EQ(Shown(), (Frames{{0, 4}, {1, 0}})) << "12 % 8 and 5 % 5; no frames and no texture 90 skipped";
    MaterialsAnimateByTime(800);
    EXPECT_EQ(Shown(), (Frames{{0, 0}, {1, 3}}));
    // 4294967295 / 250 = 17179869, and modulo 5 that is 4. Read as a signed number the time would
    // be -1 and the frame 0.
    MaterialsAnimateByTime(4294967295u);
    EXPECT_EQ(Shown(), (Frames{{0, 0}, {1, 4}})) << "unsigned division";

    MaterialsAnimateByFraction(1.0f);
    EXPECT_EQ(Shown(), (Frames{{0, 7}, {1, 4}}));
    // The fraction scales the last frame's index and is truncated: 0.5 * 7 = 3.5 gives frame 3,
    // 0.5 * 4 gives frame 2.
    MaterialsAnimateByFraction(0.5f);
    EXPECT_EQ(Shown(), (Frames{{0, 3}, {1, 2}}));
    MaterialsAnimateByFraction(3.0f);
    EXPECT_EQ(Shown(), (Frames{{0, 7}, {1, 4}})) << "held to 1";
    MaterialsAnimateByFraction(-2.0f);
    EXPECT_EQ(Shown(), (Frames{{0, 0}, {1, 0}}));
    EXPECT_TRUE(capture.Caught().empty()) << capture.LastMessage();

    // Without the track's texture set nothing is asked.
    gTrackTextures = -1;
    MaterialsAnimateByTime(1250);
    MaterialsAnimateByFraction(1.0f);
    // gFrames is read directly because Shown looks entries up through gTrackTextures, which is -1
    // now.
    EXPECT_TRUE(gFrames.empty());
    EXPECT_TRUE(capture.Caught().empty()) << capture.LastMessage();
}

}  // namespace
