/*
 * Builds binary mesh-tree images from trees described in memory, and holds the demo and season
 * trees it writes out. MeshTreeWriteImage flattens the tree in depth-first order, appends each
 * node with its meshes and optional data block, then the node table, the collision groups and
 * their octrees. Many offsets are known only once later parts are placed, so zeros are written
 * first and patched afterwards. A node's index in the flattened list is also its place in the node
 * table, and collision items name nodes by it. MeshTreeWriteMerged instead puts all meshes under a
 * single node and works out its offsets beforehand.
 */
#include "tools/datagen/MeshTreeWriter.h"

#include "tools/datagen/OctreeWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Rounds up to a multiple of 16: 48 stays 48, 49 becomes 64.
static size_t Padded(size_t n) { return (n + 15) & ~size_t(15); }
static void PadTo16(DataGenBuffer *out) { out->Zeros(Padded(out->Size()) - out->Size()); }

// Reads back a little-endian value that is already in the buffer; all four bytes must exist.
static uint32_t ReadU32(const DataGenBuffer &b, size_t at)
{
    return uint32_t(b.bytes[at]) | uint32_t(b.bytes[at + 1]) << 8 | uint32_t(b.bytes[at + 2]) << 16 |
           uint32_t(b.bytes[at + 3]) << 24;
}

namespace {
// A node together with where it landed in the file. The pointer refers into the caller's tree,
// which must outlive the list.
struct Flat {
    const MeshTreeWriterNode *node;
    // Indices into the flattened list, -1 for none.
    int child = -1, sibling = -1;
    uint32_t at = 0;
    // Set just for nodes with an instance block, whose group offset is patched once the items are
    // known.
    uint32_t blockAt = 0;
    std::vector<uint32_t> meshAt;
};

// One collision triangle. primGroup is the file offset of its primitive group; the box goes into
// the octree and is not part of the written item.
struct Item {
    uint32_t primGroup;
    uint16_t mesh, triangle;
    uint32_t node;
    int32_t min[3], max[3];
};

void Flatten(const MeshTreeWriterNode &n, std::vector<Flat> *out)
{
    // Kept as an index, not a reference, because the recursion grows the vector and may move its
    // elements.
    const size_t me = out->size();
    out->push_back({&n, -1, -1, 0, 0, {}});
    int previous = -1;
    for (const MeshTreeWriterNode &c : n.children) {
        const int index = int(out->size());
        // The first child is linked from its parent and each later one from the child before it.
        // For a root with A (holding A1) and B the order is root 0, A 1, A1 2, B 3: the root's
        // child is 1 and A's sibling is 3.
        if (previous < 0)
            (*out)[me].child = index;
        else
            (*out)[size_t(previous)].sibling = index;
        Flatten(c, out);
        previous = index;
    }
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3, where a bare cast would cut towards
// zero.
int32_t Round(float v) { return int32_t(v < 0.0f ? v - 0.5f : v + 0.5f); }
}  // namespace

// Returns an empty vector when an octree cannot be built, so callers of trees with octrees must
// check for that.
std::vector<uint8_t> MeshTreeWriteImage(const MeshTreeWriterTree &tree)
{
    std::vector<Flat> nodes;
    Flatten(tree.root, &nodes);
    DataGenBuffer out;
    // Room for the header, filled in at the very end.
    out.Zeros(48);
    for (uint32_t id : tree.textureIds) out.U32(id);
    for (Flat &f : nodes) {
        PadTo16(&out);
        f.at = uint32_t(out.Size());
        out.U32(0);
        out.U32(0);  // child and sibling, patched below
        out.U32(0);
        out.FixedText(f.node->name.c_str(), 32);
        out.U32(f.node->flags);
        out.Zeros(48);
        // The offset of the node's data block, 96 bytes into the record; it stays 0 when none of
        // the three kinds below applies.
        out.U32(0);
        out.F32(f.node->rangeNear);
        out.F32(f.node->rangeFar);
        out.I32(int32_t(f.node->meshes.size()));
        for (float v : f.node->local) out.F32(v);
        // The record takes 180 bytes and is padded to 192, where the table of mesh offsets begins.
        out.U32(f.node->meshes.empty() ? 0 : f.at + 192);
        PadTo16(&out);
        const size_t table = out.Size();
        out.Zeros(4 * f.node->meshes.size());
        PadTo16(&out);
        for (size_t m = 0; m < f.node->meshes.size(); m++) {
            const uint32_t at = uint32_t(out.Size());
            out.PatchU32(table + 4 * m, at);
            // Remembered so that the collision pass can find each mesh's primitive groups in the
            // output.
            f.meshAt.push_back(at);
            MeshWriterBuild(f.node->meshes[m], at, &out);
        }
        PadTo16(&out);
        // A node gets at most one kind of data block: an instance block wins over animation
        // tracks, and those over raw bytes.
        if (f.node->instanceBlock) {
            f.blockAt = uint32_t(out.Size());
            out.PatchU32(f.at + 96, f.blockAt);
            // The distances are written in either case, but an offset of 0 is stored when they are
            // not in use. The fixed offsets 12 and 32 require them to take exactly 20 bytes, or
            // levelKinds would not begin at 32.
            out.U32(f.node->switchDistances ? f.blockAt + 12 : 0);
            out.U32(f.blockAt + 32);
            out.U32(0);  // the group, patched below
            for (float v : f.node->switchDistance) out.F32(v);
            out.Bytes(f.node->levelKinds, 8);
        } else if ((f.node->flags & 0x4) && !f.node->tracks.empty()) {
            const uint32_t block = uint32_t(out.Size());
            out.PatchU32(f.at + 96, block);
            out.U32(uint32_t(f.node->tracks.size()));
            out.U32(0);
            const size_t entries = out.Size();
            // Each track has a 16-byte entry: offset and count of its rotation keys, then the same
            // for its position keys. The position keys of track 1 are thus entered at bytes 24 and
            // 28. A kind without keys keeps 0 in both fields.
            out.Zeros(16 * f.node->tracks.size());
            for (size_t t = 0; t < f.node->tracks.size(); t++) {
                const MeshTreeWriterTrack &track = f.node->tracks[t];
                const std::vector<std::array<float, 5>> *kinds[2] = {&track.rotation, &track.position};
                for (uint32_t k = 0; k < 2; k++) {
                    if (kinds[k]->empty()) continue;
                    out.PatchU32(entries + 16 * t + 8 * k, uint32_t(out.Size()));
                    out.PatchU32(entries + 16 * t + 8 * k + 4, uint32_t(kinds[k]->size()));
                    for (const auto &key : *kinds[k])
                        for (float v : key) out.F32(v);
                }
            }
        } else if (!f.node->block.empty()) {
            out.PatchU32(f.at + 96, uint32_t(out.Size()));
            out.Bytes(f.node->block.data(), f.node->block.size());
        }
    }
    // Links wait until every node is placed, since a child or sibling lies further on in the file.
    // An offset of 0 means none and cannot be mistaken for a node, because the header is there.
    for (const Flat &f : nodes) {
        if (f.child >= 0) out.PatchU32(f.at + 4, nodes[size_t(f.child)].at);
        if (f.sibling >= 0) out.PatchU32(f.at + 8, nodes[size_t(f.sibling)].at);
    }
    const uint32_t nodeTable = uint32_t(out.Size());
    for (const Flat &f : nodes) out.U32(f.at);
    // Collision items and their groups.
    std::vector<std::vector<Item>> groups;
    std::vector<std::pair<uint32_t, std::vector<Item>>> ownGroups;  // node, items
    for (uint32_t ni = 0; ni < nodes.size(); ni++) {
        const MeshTreeWriterNode &n = *nodes[ni].node;
        const bool own = n.instanceBlock && n.ownGroup;
        // Added before any triangle is looked at, so the node gets a group even if that group ends
        // up empty.
        if (own) ownGroups.push_back({ni, {}});
        for (size_t m = 0; m < n.meshes.size(); m++) {
            const MeshWriterImage &mesh = n.meshes[m];
            if (!(mesh.flags & 0x40)) continue;
            // The mesh writer chose where the groups went, so their file offset is read back from
            // the mesh image just written.
            const uint32_t groupsAt = ReadU32(out, nodes[ni].meshAt[m] + 144);
            for (size_t g = 0; g < mesh.groups.size(); g++) {
                const MeshWriterGroup &pg = mesh.groups[g];
                // Only this kind is taken, and it is read as separate triangles of three entries
                // each; a remainder of one or two entries is dropped.
                if ((pg.flags & 7) != 4) continue;
                const uint32_t tris = pg.count / 3u;
                // Shared groups run on across meshes and nodes, and a primitive group is not split
                // between two. With five primitive groups of 10000 triangles the first four make
                // 40000; the fifth would reach 50000 and so opens a second group.
                if (!own && (groups.empty() || groups.back().size() + tris >= 50000)) groups.emplace_back();
                std::vector<Item> &into = own ? ownGroups.back().second : groups.back();
                for (uint32_t t = 0; t < tris; t++) {
                    Item item{groupsAt + uint32_t(12 * g), uint16_t(m), uint16_t(t), ni, {}, {}};
                    for (int k = 0; k < 3; k++) {
                        const size_t e = pg.first + 3 * size_t(t) + size_t(k);
                        // With flag 8 the entry goes through the index list; without it the entry
                        // is itself the vertex number.
                        const uint16_t v = (pg.flags & 8) ? mesh.indices[e] : uint16_t(e);
                        const MeshWriterVector &p = mesh.positions[mesh.vertices[v].position];
                        // These are the mesh's own coordinates; the node's matrix is not applied
                        // to the box.
                        const int32_t c[3] = {Round(p.x), Round(p.y), Round(p.z)};
                        for (int a = 0; a < 3; a++) {
                            // The first corner starts the box and the other two widen it.
                            item.min[a] = k ? std::min(item.min[a], c[a]) : c[a];
                            item.max[a] = k ? std::max(item.max[a], c[a]) : c[a];
                        }
                    }
                    into.push_back(item);
                }
            }
        }
    }
    // An own group is a 16-byte head with the item count and the item offset, followed by items of
    // 16 bytes. Its offset goes into the third word of the node's instance block; these groups are
    // not counted in the header.
    for (const auto &[ni, items] : ownGroups) {
        PadTo16(&out);
        const uint32_t g = uint32_t(out.Size());
        out.PatchU32(nodes[ni].blockAt + 8, g);
        out.U32(uint32_t(items.size()));
        out.U32(g + 16);
        out.U32(0);
        out.U32(0);
        for (const Item &item : items) {
            out.U32(0);
            out.U32(item.primGroup);
            out.U16(item.mesh);
            out.U16(item.triangle);
            out.U32(item.node);
        }
    }
    uint32_t groupsAt = 0;
    if (!groups.empty()) {
        PadTo16(&out);
        groupsAt = uint32_t(out.Size());
        // One 12-byte entry per shared group: item count, item offset and octree offset. The last
        // stays 0 without octrees.
        out.Zeros(12 * groups.size());
        for (size_t g = 0; g < groups.size(); g++) {
            PadTo16(&out);
            out.PatchU32(groupsAt + 12 * g, uint32_t(groups[g].size()));
            out.PatchU32(groupsAt + 12 * g + 4, uint32_t(out.Size()));
            for (const Item &item : groups[g]) {
                out.U32(0);
                out.U32(item.primGroup);
                out.U16(item.mesh);
                out.U16(item.triangle);
                out.U32(item.node);
            }
            if (!tree.collisionOctrees) continue;
            std::vector<OctreeWriterItem> boxes;
            for (size_t i = 0; i < groups[g].size(); i++) {
                // The octree names items by 16-bit position within the group, which is why the
                // groups are limited in size above.
                OctreeWriterItem b{uint16_t(i), {}, {}};
                std::memcpy(b.min, groups[g][i].min, sizeof b.min);
                std::memcpy(b.max, groups[g][i].max, sizeof b.max);
                boxes.push_back(b);
            }
            DataGenBuffer octree;
            if (!OctreeWriterBuild(tree.octreeCentre, tree.octreeSize, tree.octreeLeaf, boxes, &octree)) return {};
            PadTo16(&out);
            out.PatchU32(groupsAt + 12 * g + 8, uint32_t(out.Size()));
            out.Bytes(octree.bytes.data(), octree.Size());
        }
    }
    PadTo16(&out);
    // The header can be filled in now that all offsets are final. Its bytes from 36 to 47 stay 0.
    out.PatchU32(0, 0x80178E55u);
    out.PatchU32(4, 1);
    out.PatchU32(8, tree.flags);
    out.PatchU32(12, uint32_t(tree.textureIds.size()));
    out.PatchU32(16, 48);
    out.PatchU32(20, nodes[0].at);
    out.PatchU32(24, nodeTable);
    out.PatchU32(28, uint32_t(groups.size()));
    out.PatchU32(32, groupsAt);
    return out.bytes;
}

// The meshes are taken by value because allSections is switched on in each before it is built.
std::vector<uint8_t> MeshTreeWriteMerged(std::vector<MeshWriterImage> meshes, const char *name)
{
    std::vector<uint32_t> ids;
    for (MeshWriterImage &m : meshes) {
        m.allSections = true;
        // Collects the texture ids of textured meshes once each, in the order of first use.
        if ((m.flags & 1) && std::find(ids.begin(), ids.end(), uint32_t(m.textureId)) == ids.end())
            ids.push_back(uint32_t(m.textureId));
    }
    // What comes before the meshes has a known size, so these offsets need no patching. With two
    // ids the root is at 48 + 8 = 56, padded to 64, the node table at 256 and the mesh table at
    // 260, padded to 272. The writes below must keep to exactly this layout.
    const uint32_t root = uint32_t(Padded(48 + 4 * ids.size()));
    const uint32_t table = uint32_t(Padded(root + 192));
    const uint32_t meshTable = uint32_t(Padded(table + 4));
    DataGenBuffer out;
    out.U32(0x80178E55u);
    out.U32(1);
    out.U32(0);
    out.U32(uint32_t(ids.size()));
    out.U32(48);
    out.U32(root);
    out.U32(table);
    out.Zeros(16);
    PadTo16(&out);
    for (uint32_t id : ids) out.U32(id);
    PadTo16(&out);
    out.Zeros(12);
    out.FixedText(name, 32);
    out.U32(0);
    out.Zeros(48 + 12);
    out.I32(int32_t(meshes.size()));
    // The identity matrix: elements 0, 5, 10 and 15 are 1.
    for (int i = 0; i < 16; i++) out.F32(i % 5 == 0 ? 1.0f : 0.0f);
    out.U32(meshTable);
    // Fills the 180-byte record up to the node table, whose single entry is the root.
    out.Zeros(table - out.Size());
    out.U32(root);
    PadTo16(&out);
    out.Zeros(4 * meshes.size());
    PadTo16(&out);
    for (size_t i = 0; i < meshes.size(); i++) {
        out.PatchU32(meshTable + 4 * i, uint32_t(out.Size()));
        MeshWriterBuild(meshes[i], uint32_t(out.Size()), &out);
    }
    return out.bytes;
}

// ---- demo trees

static MeshTreeWriterNode NodeOf(const char *name, MeshWriterImage mesh, float x = 0.0f, float y = 0.0f, float z = 0.0f)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.meshes.push_back(std::move(mesh));
    // Elements 12 to 14 of the matrix hold the translation.
    n.local[12] = x, n.local[13] = y, n.local[14] = z;
    return n;
}

// Scales the positions only; any normals in the image stay as they were.
static MeshWriterImage Scaled(MeshWriterImage m, float sx, float sy, float sz)
{
    for (MeshWriterVector &p : m.positions) p.x *= sx, p.y *= sy, p.z *= sz;
    return m;
}

MeshTreeWriterTree MeshTreeDemoBox()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("box", MeshWriterDemoBox(true));
    return t;
}

MeshTreeWriterTree MeshTreeDemoSphere()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("sphere", MeshWriterDemoSphere(true));
    return t;
}

MeshTreeWriterTree MeshTreeDemoArm()
{
    MeshTreeWriterTree t;
    t.flags = 0x8;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("arm", MeshWriterDemoArm());
    t.root.flags = 0x8;
    MeshTreeWriterNode upper, lower;
    upper.name = "upper";
    upper.flags = 0x4;
    lower.name = "lower";
    lower.flags = 0x4;
    lower.local[12] = 10000.0f;
    // Children are stored as copies, so a node must be complete before it is pushed: lower into
    // upper, then upper into the root.
    upper.children.push_back(lower);
    t.root.children.push_back(upper);
    return t;
}

MeshTreeWriterTree MeshTreeDemoFigure()
{
    const float h = 0.70710677f;  // sin and cos of 45 degrees
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("figure", Scaled(MeshWriterDemoBox(true), 0.5f, 1.0f, 0.5f));
    MeshTreeWriterNode shoulder;
    shoulder.name = "shoulder";
    shoulder.flags = 0x4;
    shoulder.local[13] = 20000.0f;
    shoulder.tracks.resize(2);
    // A rotation key is a time and a quaternion x, y, z, w. This track turns half a circle about
    // y, passing 90 degrees at 0.5; the next turns 90 degrees about z and back.
    shoulder.tracks[0].rotation = {{0.0f, 0, 0, 0, 1}, {0.5f, 0, h, 0, h}, {1.0f, 0, 1, 0, 0}};
    shoulder.tracks[1].rotation = {{0.0f, 0, 0, 0, 1}, {0.5f, 0, 0, h, h}, {1.0f, 0, 0, 0, 1}};
    // Position keys have the same five floats, here a time, x, y, z and 1. The shoulder rises from
    // 20000 to 24000 and returns.
    shoulder.tracks[1].position = {{0.0f, 0, 20000, 0, 1}, {0.5f, 0, 24000, 0, 1}, {1.0f, 0, 20000, 0, 1}};
    MeshTreeWriterNode hand = NodeOf("hand", Scaled(MeshWriterDemoBox(true), 0.3f, 0.3f, 0.3f), 30000.0f);
    MeshTreeWriterNode guide;
    guide.name = "propguide";
    guide.local[13] = -3000.0f;
    hand.children.push_back(guide);
    shoulder.children.push_back(hand);
    t.root.children.push_back(shoulder);
    return t;
}

MeshTreeWriterTree MeshTreeDemoProp()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("prop", Scaled(MeshWriterDemoBox(true), 0.2f, 0.2f, 0.2f));
    return t;
}

MeshTreeWriterTree MeshTreeDemoBumpBox()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_BUMP_BOX_TEXTURE), uint32_t(MESHWRITER_BUMP_BOX_BUMP)};
    t.root = NodeOf("bumpbox", MeshWriterDemoBumpBox());
    return t;
}

MeshTreeWriterTree MeshTreeDemoCar()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root.name = "car";
    t.root.children.push_back(NodeOf("body_lod0", Scaled(MeshWriterDemoBox(true), 1.0f, 0.5f, 2.2f), 0.0f, 6000.0f, 0.0f));
    t.root.children.push_back(NodeOf("body_lod1", Scaled(MeshWriterDemoBox(false), 1.0f, 0.5f, 2.2f), 0.0f, 6000.0f, 0.0f));
    const char *wheels[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
    // Odd wheels stand at +x and the first two at +z, so wheel 1 is at (9000, 3300, 15000).
    for (int i = 0; i < 4; i++)
        t.root.children.push_back(NodeOf(wheels[i], MeshWriterDemoWheel(true), (i % 2) ? 9000.0f : -9000.0f, 3300.0f,
                                         i < 2 ? 15000.0f : -15000.0f));
    t.root.children.push_back(NodeOf("driver", MeshWriterDemoSphere(true), 0.0f, 12000.0f, -2000.0f));
    return t;
}

MeshTreeWriterTree MeshTreeDemoGround()
{
    // 125 by 200 squares of 10000 by 10000 units over 200 m: 50000
    // triangles, in five primitive groups of 40 rows.
    const int nx = 125, nz = 200, rowsPerGroup = 40;
    const float edge = 10000.0f, x0 = -625000.0f, z0 = -1000000.0f;
    MeshWriterImage m;
    // Flag 0x40 is what makes the image writer turn this mesh's triangles into collision items.
    m.flags = 1 | 0x40;
    m.textureId = MESHWRITER_DEMO_TEXTURE;
    m.parts = MESHWRITER_POSITIONS | MESHWRITER_VERTICES | MESHWRITER_INDICES | MESHWRITER_COLOURS | MESHWRITER_GROUPS |
              MESHWRITER_FACE_NORMALS | MESHWRITER_FACINGS;
    // There is one more grid point than squares each way: 126 * 201 = 25326 vertices, which 16-bit
    // indices can still address. The texture coordinates grow by 1 per square.
    for (int k = 0; k <= nz; k++)
        for (int i = 0; i <= nx; i++) {
            m.positions.push_back({x0 + float(i) * edge, 0.0f, z0 + float(k) * edge, 1.0f});
            m.vertices.push_back({uint16_t(m.positions.size() - 1), 0, float(i), float(k)});
        }
    m.colours.push_back(0xff70a050u);
    m.faceNormals.push_back({0.0f, 1.0f, 0.0f, 0.0f});
    for (int g = 0; g < nz / rowsPerGroup; g++) {
        const uint16_t first = uint16_t(m.indices.size());
        for (int k = g * rowsPerGroup; k < (g + 1) * rowsPerGroup; k++)
            for (int i = 0; i < nx; i++) {
                // The corners of a square: a and b in row k, c and d in the next. For k = 1, i = 2
                // they are 128, 129, 254 and 255. Both triangles are wound the same way, their
                // edge cross products pointing along +y like the face normal.
                const uint16_t a = uint16_t(k * (nx + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + nx + 1),
                               d = uint16_t(c + 1);
                m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
            }
        m.facings.push_back({0, 0.0f});
        m.groups.push_back({uint16_t(4 | 8), -1, int16_t(g), uint16_t(m.indices.size() - first), first});
    }
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHWRITER_DEMO_TEXTURE)};
    t.root = NodeOf("ground", std::move(m));
    t.collisionOctrees = true;
    return t;
}

// A tree of one node: a box of texture 0 of the season set, scaled.
static MeshTreeWriterTree OneBox(const char *name, float x, float y, float z)
{
    MeshTreeWriterTree t;
    // Must list the same texture number as the box is made with below.
    t.textureIds = {0};
    t.root = NodeOf(name, Scaled(MeshWriterDemoBox(false, 0), x, y, z));
    return t;
}

// The menu scene's logo (a wide slab, 4 x 1.2 x 0.2 boxes) and the flag
// behind it (3 x 2 x 0.05), both textured from texture 0 of the season set.
MeshTreeWriterTree MeshTreeDemoLogo() { return OneBox("logo", 4.0f, 1.2f, 0.2f); }

MeshTreeWriterTree MeshTreeDemoFlag() { return OneBox("flag", 3.0f, 2.0f, 0.05f); }

MeshTreeWriterTree MeshTreeDemoGarage()
{
    MeshTreeWriterTree t;
    t.textureIds = {uint32_t(MESHTREE_GARAGE_FLOOR_TEXTURE), uint32_t(MESHTREE_GARAGE_LIVERY_TEXTURE)};
    t.root = NodeOf("floor", Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_FLOOR_TEXTURE), 6.0f, 0.05f, 6.0f),
                    0.0f, -500.0f, 0.0f);
    // The floor's top is at height 0, where the car's wheels stand. The
    // car's stands: the racers' (car data 0 and the chassis 6) are bare (the
    // car's own body goes there), the service car's brings a body of its own.
    for (const char *name : {"body_0", "body_6"}) {
        MeshTreeWriterNode racer;
        racer.name = name;
        // Cancels the -500 of the floor node that these stands hang below.
        racer.local[13] = 500.0f;
        t.root.children.push_back(racer);
    }
    t.root.children.push_back(
        NodeOf("body_1", Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_FLOOR_TEXTURE), 1.0f, 0.4f, 2.0f), 0.0f,
               500.0f, 0.0f));
    t.root.children.push_back(NodeOf("spare_rr", Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_FLOOR_TEXTURE),
                                                        0.3f, 0.3f, 0.3f),
                                     -40000.0f, 9000.0f, 30000.0f));
    const char *const noses[4] = {"nose_6_0", "nose_6_1", "nose_8_0", "nose_8_1"};
    // The four noses stand in a row at x = -30000, -10000, 10000 and 30000.
    for (int i = 0; i < 4; i++)
        t.root.children.push_back(NodeOf(noses[i], Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_FLOOR_TEXTURE),
                                                          0.6f, 0.3f, 0.3f),
                                         -30000.0f + 20000.0f * float(i), 10000.0f, -45000.0f));
    // The team's banners: every mesh of the livery texture takes the team's.
    t.root.children.push_back(NodeOf("livery", Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_LIVERY_TEXTURE),
                                                      3.0f, 1.0f, 0.05f),
                                     0.0f, 30000.0f, -55000.0f));
    t.root.children.push_back(NodeOf("banner", Scaled(MeshWriterDemoBox(false, MESHTREE_GARAGE_LIVERY_TEXTURE),
                                                      0.05f, 1.0f, 2.0f),
                                     55000.0f, 30000.0f, 0.0f));
    return t;
}

// The season intro's map: a flat plate 200 by 140 (star positions reach
// about 96 x 100 from its centre), and the star that drops onto it.
MeshTreeWriterTree MeshTreeDemoMap() { return OneBox("map", 10000.0f, 7000.0f, 100.0f); }

MeshTreeWriterTree MeshTreeDemoStar() { return OneBox("star", 300.0f, 300.0f, 100.0f); }

bool MeshTreeWriteSeasonModels(const std::string &root)
{
    // The chain stops at the first file that cannot be written; files written before it stay.
    return DataGenWriteFile(root, "Season/2002/m1/OVX_Logo.mtm", MeshTreeWriteImage(MeshTreeDemoLogo())) &&
           DataGenWriteFile(root, "Season/2002/m1/USFlag.mtm", MeshTreeWriteImage(MeshTreeDemoFlag())) &&
           DataGenWriteFile(root, "Season/2002/m1/Garage.mtm", MeshTreeWriteImage(MeshTreeDemoGarage())) &&
           DataGenWriteFile(root, "Season/2002/m1/USMap.mtm", MeshTreeWriteImage(MeshTreeDemoMap())) &&
           DataGenWriteFile(root, "Season/2002/m1/Star.mtm", MeshTreeWriteImage(MeshTreeDemoStar()));
}

bool MeshTreeWriteDemo(const std::string &root)
{
    // Holds functions, not finished trees, so each tree is built only when its turn comes and is
    // released before the next.
    const struct {
        const char *name;
        MeshTreeWriterTree (*make)();
    } demos[] = {{"Box", MeshTreeDemoBox}, {"Sphere", MeshTreeDemoSphere}, {"Arm", MeshTreeDemoArm}, {"BumpBox", MeshTreeDemoBumpBox},
                 {"Car", MeshTreeDemoCar}, {"Figure", MeshTreeDemoFigure}, {"Prop", MeshTreeDemoProp},
                 {"Ground", MeshTreeDemoGround}};
    for (const auto &d : demos) {
        const std::vector<uint8_t> bytes = MeshTreeWriteImage(d.make());
        // An empty image can only come from a failed octree build, because any other image has at
        // least its header.
        if (bytes.empty()) {
            std::fprintf(stderr, "MeshTreeWriter: the %s tree's octree does not fit its layout\n", d.name);
            return false;
        }
        if (!DataGenWriteFile(root, std::string("Demo/m1/") + d.name + ".mtm", bytes)) return false;
    }
    return true;
}
