/*
 * Builds the demo driver's figures in memory as small trees of boxes and writes them to disk
 * together with their two flat textures. Box and At supply the meshes and placed nodes, Turn and
 * Tracks the key frames of the arm bone, and the body and head builders join these into trees.
 * DriverFigureWriteDemo then serialises each tree, building the body four times for left or right
 * and in-car or not.
 */
#include "tools/datagen/DriverFigureWriter.h"

#include "tools/datagen/DataGen.h"
#include "tools/datagen/TextureSetWriter.h"

#include <cmath>

namespace {

const int32_t kHelmetTexture = 1;

// A box of the given half edge, prelit (untextured) or with the texture.
MeshWriterImage Box(float half, int32_t texture)
{
    // The divisor takes the demo box to reach 10000 from its centre, so a half edge of 200 gives a
    // scale of 0.02. Facing distances must shrink with the corners or the planes would leave the
    // faces; a uniform scale leaves their directions alone.
    MeshWriterImage m = MeshWriterDemoBox(false, texture);
    const float s = half / 10000.0f;
    for (MeshWriterVector &p : m.positions) p.x *= s, p.y *= s, p.z *= s;
    for (auto &f : m.facings) f.distance *= s;
    return m;
}

MeshTreeWriterNode At(const char *name, float x, float y, float z)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.local[12] = x, n.local[13] = y, n.local[14] = z;
    return n;
}

std::array<float, 5> Turn(float time, int axis, float angle)
{
    // A key is time, then x, y, z, w. A rotation is a unit quaternion, hence the half angle: -0.3
    // about axis 2 puts sin(-0.15), about -0.149, in slot 3 and about 0.989 in slot 4. The axis
    // must be 0 to 2.
    std::array<float, 5> key = {time, 0.0f, 0.0f, 0.0f, std::cos(angle * 0.5f)};
    key[size_t(1 + axis)] = std::sin(angle * 0.5f);
    return key;
}

// Tracks 0 to 7 of a bone placed at (x, y, z).
std::vector<MeshTreeWriterTrack> Tracks(float x, float y, float z)
{
    std::vector<MeshTreeWriterTrack> tracks(8);
    const std::array<float, 5> still = {0.0f, x, y, z, 1.0f};
    for (uint32_t t : {0u, 4u, 6u}) {
        const float k = t == 0 ? 1.0f : 0.5f;  // the service car steers with less lock
        tracks[t].rotation = {Turn(0.0f, 2, -0.3f * k), Turn(0.5f, 2, 0.0f), Turn(1.0f, 2, 0.3f * k)};
        tracks[t].position = {still};
    }
    for (uint32_t t : {1u, 2u, 7u}) {
        // Tracks 1 and 2 peak at 0.4 rad and track 7 at 0.8. The turn is back at zero at time 1,
        // while the position ends 200 higher.
        const float a = 0.4f * float(t == 7 ? 2 : 1);
        tracks[t].rotation = {Turn(0.0f, 0, 0.0f), Turn(0.5f, 0, a), Turn(1.0f, 0, 0.0f)};
        tracks[t].position = {still, {1.0f, x, y + 200.0f, z, 1.0f}};
    }
    return tracks;
}

}  // namespace

MeshTreeWriterTree DriverFigureDemoBody(bool left, bool inCar)
{
    MeshTreeWriterTree t;
    t.textureIds = {0, uint32_t(kHelmetTexture)};
    t.root = At("root_null", 0.0f, 0.0f, 0.0f);
    const float side = left ? -250.0f : 250.0f;
    MeshTreeWriterNode body = At(left ? "driverbody" : "driverbodyright", side, 0.0f, 0.0f);
    body.meshes.push_back(Box(200.0f, -1));
    MeshTreeWriterNode arm = At(left ? "arm_l" : "arm_r", 0.0f, 300.0f, 400.0f);
    arm.flags = 0x4;
    // Same offsets as the arm's node, so the position keys start from its resting place.
    arm.tracks = Tracks(0.0f, 300.0f, 400.0f);
    arm.meshes.push_back(Box(80.0f, -1));
    MeshTreeWriterNode hand = At(left ? "hand_l" : "hand_r", 0.0f, 0.0f, 300.0f);
    hand.meshes.push_back(Box(60.0f, inCar ? kHelmetTexture : -1));
    // Children are moved in from the innermost outwards, so each node must be complete before its
    // parent takes it.
    arm.children.push_back(std::move(hand));
    body.children.push_back(std::move(arm));
    t.root.children.push_back(std::move(body));
    return t;
}

MeshTreeWriterTree DriverFigureDemoHead()
{
    MeshTreeWriterTree t;
    t.textureIds = {0, uint32_t(kHelmetTexture)};
    t.root = At("root_null", 0.0f, 0.0f, 0.0f);
    MeshTreeWriterNode helmet = At("helmet", 0.0f, 0.0f, 0.0f);
    helmet.meshes.push_back(Box(150.0f, kHelmetTexture));
    t.root.children.push_back(std::move(helmet));
    return t;
}

bool DriverFigureWriteDemo(const std::string &root)
{
    const uint16_t ui = TEXSET_FLAG_UNCOMPRESSED;
    const std::vector<TextureSetImage> images = {TextureSetFlat(32, 32, 0xffe0e0e0u, TEXSET_RGB, ui),
                                                 TextureSetFlat(32, 32, 0xffffd000u, TEXSET_RGB, ui)};
    // The first failure stops the chain and returns false; files already written stay.
    return TextureSetWrite(root, "Drivers\\Demo", images) &&
           DataGenWriteFile(root, "Drivers/Demo/m1/Head.mtm", MeshTreeWriteImage(DriverFigureDemoHead())) &&
           DataGenWriteFile(root, "Drivers/Demo/m1/DriverL.mtm", MeshTreeWriteImage(DriverFigureDemoBody(true, false))) &&
           DataGenWriteFile(root, "Drivers/Demo/m1/DriverR.mtm",
                            MeshTreeWriteImage(DriverFigureDemoBody(false, false))) &&
           DataGenWriteFile(root, "Drivers/Demo/m1/INCARL.MTM", MeshTreeWriteImage(DriverFigureDemoBody(true, true))) &&
           DataGenWriteFile(root, "Drivers/Demo/m1/INCARR.MTM", MeshTreeWriteImage(DriverFigureDemoBody(false, true)));
}
