/*
 * Serialises a mesh description into a binary image: a 192-byte header, then the sections the mesh
 * has, each padded to 16 bytes. MeshWriterBuild works in two passes, first laying out all the
 * offsets and then writing the bytes, and the two must agree on order and size because the header
 * goes out before the sections it points at. The rest generates simple demo shapes. Each shape
 * collects vertices and triangles in a DemoBuilder, whose Image call derives indices, face normals
 * and plane distances; the arm and the bump box then add skin or tangent data to that result.
 */
#include "tools/datagen/MeshWriter.h"

#include <algorithm>
#include <cmath>

// Rounds up to a multiple of 16, so 16 stays 16 and 17 becomes 32.
static size_t Padded(size_t n) { return (n + 15) & ~size_t(15); }

// Measures from the section's own start and not from the buffer's, so the padding matches the
// layout pass wherever in a larger file the image begins.
static void Pad(DataGenBuffer *out, size_t start)
{
    out->Zeros(Padded(out->Size() - start) - (out->Size() - start));
}

static void Vec(DataGenBuffer *out, const MeshWriterVector &v)
{
    out->F32(v.x);
    out->F32(v.y);
    out->F32(v.z);
    out->F32(v.w);
}

// The image is appended to out. Offsets are worked out relative to the image, and base, the
// image's position in the enclosing file, is added only as they are written. A new section has to
// be added in both passes at the same place in the order.
void MeshWriterBuild(const MeshWriterImage &m, uint32_t base, DataGenBuffer *out)
{
    // Flag bit 0 decides whether a vertex record carries u and v: 12 bytes with them, 4 without.
    // The vertex section's writer tests the same flag, so the size reserved and the size written
    // stay equal.
    const bool textured = (m.flags & 1) != 0;
    const size_t recordSize = textured ? 12 : 4;
    // A section exists when everything is asked for, when its part bit is set, or when it has
    // data. A requested but empty section takes no room of its own and shares its offset with
    // whatever follows.
    const auto want = [&](uint32_t bit, size_t count) { return m.allSections || (m.parts & bit) || count; };
    // Section offsets from the image start, in image order.
    // The morph block: its frame count is the header's last word, its frames
    // (positions then normals each) follow the header.
    const size_t morphBytes = m.morphFrames.empty() ? (m.allSections ? 16 : 0)
                                                    : Padded(m.morphFrames.size() * m.morphFrames[0].size() * 16 + 4);
    // The header is 192 bytes, so no real section can start at 0 and an offset of 0 can stand for
    // "absent" throughout this function.
    size_t at = 192 + morphBytes;
    // Reserves no bytes: its count is written as 0, and with all sections present it equals the
    // positions' offset.
    const uint32_t oSub = m.allSections ? uint32_t(at) : 0;
    // Hands out the next free offset and advances past the padded section. The lead is the size of
    // an extra record in front of the data: bytes includes it, but the returned offset points
    // behind it, so that record sits at index -1.
    const auto place = [&](uint32_t bit, size_t count, size_t bytes, size_t lead) -> uint32_t {
        if (!want(bit, count)) return 0;
        const uint32_t offset = uint32_t(at + lead);
        at += Padded(bytes);
        return offset;
    };
    const uint32_t oPos = place(MESHWRITER_POSITIONS, m.positions.size(), m.positions.size() * 16, 0);
    const uint32_t oNor = place(MESHWRITER_NORMALS, m.normals.size(), m.normals.size() * 16, 0);
    const uint32_t oFn = place(MESHWRITER_FACE_NORMALS, m.faceNormals.size(), (m.faceNormals.size() + 1) * 16, 16);
    const uint32_t oVtx = place(MESHWRITER_VERTICES, m.vertices.size(), m.vertices.size() * recordSize, 0);
    const uint32_t oIdx = place(MESHWRITER_INDICES, m.indices.size(), m.indices.size() * 2, 0);
    const uint32_t oCol = place(MESHWRITER_COLOURS, m.colours.size(), m.colours.size() * 4, 0);
    const uint32_t oLit = place(MESHWRITER_LIT, m.lit.size(), m.lit.size() * 8, 0);
    const uint32_t oGrp = place(MESHWRITER_GROUPS, m.groups.size(), m.groups.size() * 12, 0);
    const uint32_t oFac = place(MESHWRITER_FACINGS, m.facings.size(), (m.facings.size() + 1) * 8, 8);
    const bool skinned = !m.skins.empty();
    const uint32_t oSkin = skinned ? uint32_t(at) : 0;
    // Two offsets (8 bytes), two 16-byte normals per vertex record, and one 48-byte weight record
    // per skin entry.
    if (skinned) at += Padded(8 + m.vertices.size() * 32 + m.skins.size() * 48);
    const bool bumped = m.bumpTexture >= 0;
    const uint32_t oBump = bumped ? uint32_t(at) : 0;
    // The extra 32 bytes are the block's own header; each vertex record then takes a tangent and a
    // binormal of 16 bytes each.
    if (bumped) at += Padded((m.vertices.size() + 1) * 32);

    out->U32(0xb1a3be54u);
    out->U32(1);
    const bool bound = m.bound && !m.positions.empty();
    // The bits for morph frames, skin, bump data and bound are derived from the contents, so a
    // caller needs only to fill in the data.
    out->U32((m.morphFrames.empty() ? m.flags : m.flags | 0x10000u) | (skinned ? 0x200000u : 0u) |
             (bumped ? 0x10u : 0u) | (bound ? 0x20u : 0u));
    out->U32(m.library);
    // Writes 48 bytes either way, which keeps the later header words in place: centre, half
    // extents, a flag word, the sphere radius and 8 zero bytes. A bar spanning x 0 to 20000 and y
    // and z -1000 to 1000 gives centre (10000, 0, 0), half extents (10000, 1000, 1000) and a
    // radius just above 10099.5.
    if (bound) {
        float lo[3] = {m.positions[0].x, m.positions[0].y, m.positions[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
        for (const MeshWriterVector &p : m.positions) {
            const float v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
        }
        float c[3];
        for (int a = 0; a < 3; a++) c[a] = float((double(hi[a]) + double(lo[a])) * 0.5);
        // The radius is taken from the actual positions and not from the box corners, so it can be
        // smaller than the box's half diagonal.
        double r2 = 0.0;
        for (const MeshWriterVector &p : m.positions) {
            const double dx = p.x - c[0], dy = p.y - c[1], dz = p.z - c[2];
            r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
        }
        for (float v : {c[0], c[1], c[2], 0.0f, hi[0] - c[0], hi[1] - c[1], hi[2] - c[2], 1.0f}) out->F32(v);
        // Bit 4 is added only when the centre is exactly the origin.
        out->U32(3u | (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f ? 4u : 0u));
        // Rounded up, so every position lies inside the sphere.
        out->F32(std::nextafter(float(std::sqrt(r2)), 1e30f));
        out->Zeros(8);
    } else {
        out->Zeros(48);
    }
    out->I32(m.textureId);
    out->U32(m.blendMode);
    // The same ten slots in the same order as the offsets below; slot 0 belongs to oSub. The face
    // normal and facing counts leave out their lead records.
    const size_t counts[10] = {0,
                               m.positions.size(),
                               m.normals.size(),
                               m.faceNormals.size(),
                               m.vertices.size(),
                               m.indices.size(),
                               m.colours.size(),
                               m.lit.size(),
                               m.groups.size(),
                               m.facings.size()};
    for (size_t c : counts) out->U32(uint32_t(c));
    const uint32_t offsets[10] = {oSub, oPos, oNor, oFn, oVtx, oIdx, oCol, oLit, oGrp, oFac};
    for (uint32_t o : offsets) out->U32(o + base);
    out->U32(0);
    out->F32(m.alpha);
    out->U32(0);
    out->U32(bumped ? oBump + base : 0);
    out->U32(skinned ? oSkin + base : 0);
    out->Zeros(16);  // procedural slot, reserved
    out->U32(uint32_t(m.morphFrames.size()));
    const size_t morphStart = out->Size();
    for (const std::vector<MeshWriterVector> &frame : m.morphFrames)
        for (const MeshWriterVector &v : frame) Vec(out, v);
    // Fills up to the size reserved above. Two frames of three vectors take 96 bytes, and 112 were
    // reserved, so 16 zeros follow. The reservation uses the first frame's length for all frames,
    // so they must be equally long; a longer one would make this unsigned difference wrap.
    out->Zeros(morphBytes - (out->Size() - morphStart));

    // The offset only tells whether the section is present; the bytes land wherever the buffer
    // ends. The calls below must therefore keep the order in which the offsets were handed out.
    const auto section = [&](uint32_t offset, const auto &write) {
        if (!offset) return;
        const size_t start = out->Size();
        write();
        Pad(out, start);
    };
    section(oPos, [&] {
        for (const MeshWriterVector &v : m.positions) Vec(out, v);
    });
    section(oNor, [&] {
        for (const MeshWriterVector &v : m.normals) Vec(out, v);
    });
    section(oFn, [&] {
        // The lead record at index -1: an upward normal, which the lead facing record refers to.
        Vec(out, MeshWriterVector{0.0f, 1.0f, 0.0f, 0.0f});
        for (const MeshWriterVector &v : m.faceNormals) Vec(out, v);
    });
    section(oVtx, [&] {
        for (const MeshWriterVertex &v : m.vertices) {
            out->U16(v.position);
            out->U16(v.second);
            if (textured) {
                out->F32(v.u);
                out->F32(v.v);
            }
        }
    });
    section(oIdx, [&] {
        for (uint16_t i : m.indices) out->U16(i);
    });
    section(oCol, [&] {
        for (uint32_t c : m.colours) out->U32(c);
    });
    section(oLit, [&] {
        for (const MeshWriterLit &l : m.lit) {
            out->U16(l.position);
            out->U16(l.normal);
            out->U32(l.colour);
        }
    });
    // Six 16-bit values, 12 bytes per group, as reserved above.
    section(oGrp, [&] {
        for (const MeshWriterGroup &g : m.groups) {
            out->U16(g.flags);
            out->I16(g.subBound);
            out->I16(g.firstFacing);
            out->U16(0);
            out->U16(g.count);
            out->U16(g.first);
        }
    });
    section(oFac, [&] {
        // The lead facing, 8 bytes at index -1: face normal -1, the lead normal, at distance 0.
        out->I16(-1);
        out->I16(0);
        out->F32(0.0f);
        for (const MeshWriterFacing &f : m.facings) {
            out->I16(f.faceNormal);
            out->I16(0);
            out->F32(f.distance);
        }
    });
    section(oSkin, [&] {
        // The normals start right after the two offsets and the weights follow them, yet the
        // weights' offset is written first. With 4 vertex records the normals are at oSkin + 8 and
        // the weights at oSkin + 136.
        const size_t normals = size_t(oSkin) + 8;
        out->U32(uint32_t(normals + m.vertices.size() * 32) + base);
        out->U32(uint32_t(normals) + base);
        for (size_t i = 0; i < m.vertices.size(); i++)
            for (size_t k = 0; k < 2; k++) {
                const size_t n = 2 * i + k;
                // A short normal list is filled up with upward normals, so the weights still start
                // where the offset above says.
                Vec(out, n < m.skinNormals.size() ? m.skinNormals[n] : MeshWriterVector{0.0f, 1.0f, 0.0f, 0.0f});
            }
        // Each record is two bone ids, then for each bone a position of three floats, a zero and
        // its weight: 8 + 20 + 20 = 48 bytes.
        for (const MeshWriterSkin &w : m.skins) {
            out->I32(w.boneA);
            out->I32(w.boneB);
            for (float f : w.a) out->F32(f);
            out->F32(0.0f);
            out->F32(w.weightA);
            for (float f : w.b) out->F32(f);
            out->F32(0.0f);
            out->F32(w.weightB);
        }
    });
    section(oBump, [&] {
        out->I32(m.bumpTexture);
        out->U32(0);
        out->F32(m.bumpScale[0]);
        out->F32(m.bumpScale[1]);
        out->Zeros(16);
        const MeshWriterVector none = {0.0f, 0.0f, 0.0f, 0.0f};
        // Runs over the vertex records and not over the tangents, so short lists are completed
        // with zero vectors and the block keeps its reserved size.
        for (size_t i = 0; i < m.vertices.size(); i++) {
            MeshWriterVector t = i < m.tangents.size() ? m.tangents[i] : none;
            MeshWriterVector b = i < m.binormals.size() ? m.binormals[i] : none;
            t.w = b.w = 0.0f;
            Vec(out, t);
            Vec(out, b);
        }
    });
}

// ---- demo meshes

namespace {
// One corner with all its attributes. The normal also decides which way a triangle faces, so it
// must be set even for unlit meshes, where it isn't stored.
struct DemoVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
    uint32_t colour;
};

// Triangles over vertices, each with its face normal pointing the way its
// vertices' normals do, stored in the winding mesh files use: the cross
// product of the first two edges points inwards.
struct DemoBuilder {
    std::vector<DemoVertex> vertices;
    std::vector<uint16_t> triangles;

    // Returns the index to use in Triangle and Quad. It is 16 bits wide, so a builder can hold at
    // most 65536 vertices.
    uint16_t Add(const DemoVertex &v)
    {
        vertices.push_back(v);
        return uint16_t(vertices.size() - 1);
    }
    void Triangle(uint16_t a, uint16_t b, uint16_t c)
    {
        triangles.insert(triangles.end(), {a, b, c});
    }
    // Takes the corners in order around the quad and splits it along a to c. Either direction of
    // turn will do, since Image orients each triangle by its normals.
    void Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
    {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }
    MeshWriterImage Image(bool lit, int32_t textureId) const;
};
}  // namespace

// A vector of length zero, as from a triangle with no area, becomes the up vector instead of
// dividing by zero.
static MeshWriterVector Normalised(float x, float y, float z)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    return l > 0.0f ? MeshWriterVector{x / l, y / l, z / l, 0.0f} : MeshWriterVector{0.0f, 1.0f, 0.0f, 0.0f};
}

// Positions, vertex records and normals or colours are made one to one, so index i means the same
// corner in each list. A lit mesh stores normals and white lit records and drops the vertex
// colours; an unlit one stores the colours and drops the normals.
MeshWriterImage DemoBuilder::Image(bool lit, int32_t textureId) const
{
    MeshWriterImage m;
    m.flags = lit ? 3u : 1u;
    m.textureId = textureId;
    m.parts = MESHWRITER_POSITIONS | MESHWRITER_VERTICES | MESHWRITER_INDICES | MESHWRITER_GROUPS |
              MESHWRITER_FACE_NORMALS | MESHWRITER_FACINGS | (lit ? MESHWRITER_NORMALS | MESHWRITER_LIT : MESHWRITER_COLOURS);
    for (size_t i = 0; i < vertices.size(); i++) {
        const DemoVertex &v = vertices[i];
        m.positions.push_back({v.x, v.y, v.z, 1.0f});
        m.vertices.push_back({uint16_t(i), uint16_t(i), v.u, v.v});
        if (lit) {
            m.normals.push_back({v.nx, v.ny, v.nz, 0.0f});
            m.lit.push_back({uint16_t(i), uint16_t(i), 0xffffffffu});
        } else {
            m.colours.push_back(v.colour);
        }
    }
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        uint16_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        const DemoVertex &p0 = vertices[a], &p1 = vertices[b], &p2 = vertices[c];
        const float ex = p1.x - p0.x, ey = p1.y - p0.y, ez = p1.z - p0.z;
        const float fx = p2.x - p0.x, fy = p2.y - p0.y, fz = p2.z - p0.z;
        MeshWriterVector n = Normalised(ey * fz - ez * fy, ez * fx - ex * fz, ex * fy - ey * fx);
        // Compares the computed normal with the sum of the corner normals; a negative result means
        // the triangle was given the other way round. On the box's -x face the cross product gives
        // (1, 0, 0) and the sum is (-3, 0, 0), so along is -3: b and c are swapped and the normal
        // becomes (-1, 0, 0).
        const float along = n.x * (p0.nx + p1.nx + p2.nx) + n.y * (p0.ny + p1.ny + p2.ny) + n.z * (p0.nz + p1.nz + p2.nz);
        if (along < 0.0f) {
            std::swap(b, c);
            n = MeshWriterVector{-n.x, -n.y, -n.z, 0.0f};
        }
        // Stored against the face normal's turn: the device's index builder
        // reverses list triangles, and the engine's screen mirrors x.
        m.indices.insert(m.indices.end(), {a, c, b});
        // Must come before the push below, because the current size is the index the new normal
        // will get. The distance is the plane's, normal times corner: 10000 for each face of the
        // demo box.
        m.facings.push_back({int16_t(m.faceNormals.size()), n.x * p0.x + n.y * p0.y + n.z * p0.z});
        m.faceNormals.push_back(n);
    }
    // One group covers the whole index list. Its count is 16 bits, which limits a builder to 65535
    // indices, or 21845 triangles.
    m.groups.push_back({uint16_t(4 | 0x0008 | 0x1000), -1, 0, uint16_t(m.indices.size()), 0});
    return m;
}

static const uint32_t kFaceColours[6] = {0xffffffffu, 0xffe0e0e0u, 0xffc0c0c0u,
                                         0xffa0a0a0u, 0xff808080u, 0xffd0d0d0u};

// A cube from -10000 to 10000 on each axis. Faces don't share corners, which gives 24 vertices, so
// each face has its own flat normal, colour and full 0 to 1 texture square.
MeshWriterImage MeshWriterDemoBox(bool lit, int32_t textureId)
{
    const float h = 10000.0f;
    DemoBuilder b;
    // Each face: its axis, sign and two in-plane axes.
    for (int face = 0; face < 6; face++) {
        // Faces come in pairs per axis, the positive side first. Face 3 gives axis 1 and sign -1,
        // with z and x as its in-plane axes. MeshWriterDemoBumpBox relies on this order.
        const int axis = face / 2;
        const float sign = (face % 2) ? -1.0f : 1.0f;
        const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
        uint16_t ids[4];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; k++) {
            float p[3], n[3] = {0, 0, 0};
            p[axis] = sign * h;
            p[ua] = corners[k][0] * h;
            p[va] = corners[k][1] * h;
            n[axis] = sign;
            ids[k] = b.Add({p[0], p[1], p[2], n[0], n[1], n[2], corners[k][0] > 0 ? 1.0f : 0.0f,
                            corners[k][1] > 0 ? 1.0f : 0.0f, kFaceColours[face]});
        }
        b.Quad(ids[0], ids[1], ids[2], ids[3]);
    }
    return b.Image(lit, textureId);
}

// A grid of 9 rings by 13 columns from the +y pole to the -y pole. The last column repeats the
// first one's positions, so that u can reach 1 at the seam instead of jumping back to 0.
MeshWriterImage MeshWriterDemoSphere(bool lit, int32_t textureId)
{
    const float r = 5000.0f;
    const int rings = 8, segments = 12;
    const float pi = 3.14159265f;
    DemoBuilder b;
    for (int i = 0; i <= rings; i++) {
        const float theta = pi * float(i) / float(rings);
        for (int j = 0; j <= segments; j++) {
            const float phi = 2.0f * pi * float(j) / float(segments);
            const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta), nz = std::sin(theta) * std::sin(phi);
            // Multiplying by 0x010101 copies one grey level into three channels. It runs from 160
            // at the first ring to 255 at the last, so no channel overflows into the next; ring 4
            // gets 207, which is 0xffcfcfcf.
            const uint32_t shade = 0xff000000u | 0x010101u * uint32_t(160 + 95 * i / rings);
            b.Add({nx * r, ny * r, nz * r, nx, ny, nz, float(j) / float(segments), float(i) / float(rings), shade});
        }
    }
    const auto at = [&](int i, int j) { return uint16_t(i * (segments + 1) + j); };
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            // Each grid cell makes two triangles, but in the first and last rows one of them has
            // two corners on the pole and no area, so it is left out. That leaves 168 triangles.
            if (i != 0) b.Triangle(at(i, j), at(i, j + 1), at(i + 1, j));
            if (i != rings - 1) b.Triangle(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
        }
    return b.Image(lit, textureId);
}

MeshWriterImage MeshWriterDemoWheel(bool lit, int32_t textureId) { return MeshWriterWheel(lit, textureId, 3300.0f, 1900.0f); }

// A closed cylinder around the x axis, from -half to half. Each of the 16 segments adds its own
// tread quad and one triangle per side, 10 vertices in all, because tread and sides need different
// normals at the same corner.
MeshWriterImage MeshWriterWheel(bool lit, int32_t textureId, float radius, float half)
{
    const int segments = 16;
    const float pi = 3.14159265f;
    DemoBuilder b;
    for (int j = 0; j < segments; j++) {
        // The last segment ends at a full turn and not at segment 0's vertices, so its u runs up
        // to 1.
        const float a0 = 2.0f * pi * float(j) / float(segments), a1 = 2.0f * pi * float(j + 1) / float(segments);
        const float y0 = std::cos(a0), z0 = std::sin(a0), y1 = std::cos(a1), z1 = std::sin(a1);
        const float u0 = float(j) / float(segments), u1 = float(j + 1) / float(segments);
        const uint32_t tread = 0xff404040u;
        const uint16_t p = b.Add({-half, y0 * radius, z0 * radius, 0, y0, z0, u0, 0.0f, tread});
        const uint16_t q = b.Add({half, y0 * radius, z0 * radius, 0, y0, z0, u0, 1.0f, tread});
        const uint16_t s = b.Add({half, y1 * radius, z1 * radius, 0, y1, z1, u1, 1.0f, tread});
        const uint16_t t = b.Add({-half, y1 * radius, z1 * radius, 0, y1, z1, u1, 0.0f, tread});
        b.Quad(p, q, s, t);
        for (int side = 0; side < 2; side++) {
            const float x = side ? half : -half, nx = side ? 1.0f : -1.0f;
            const uint32_t hub = 0xffc0c0c0u;
            const uint16_t c = b.Add({x, 0.0f, 0.0f, nx, 0, 0, 0.5f, 0.5f, hub});
            const uint16_t e0 = b.Add({x, y0 * radius, z0 * radius, nx, 0, 0, 0.5f + 0.5f * y0, 0.5f + 0.5f * z0, hub});
            const uint16_t e1 = b.Add({x, y1 * radius, z1 * radius, nx, 0, 0, 0.5f + 0.5f * y1, 0.5f + 0.5f * z1, hub});
            b.Triangle(c, e0, e1);
        }
    }
    return b.Image(lit, textureId);
}

// A flat square in the xz plane, 2000000 units a side, in 4 by 4 cells. The texture coordinates
// grow by 4 per cell, so they reach 16 across the whole square.
MeshWriterImage MeshWriterDemoGround(bool lit, int32_t textureId)
{
    const float half = 1000000.0f;
    const int cells = 4;
    DemoBuilder b;
    for (int i = 0; i <= cells; i++)
        for (int j = 0; j <= cells; j++) {
            const float x = -half + 2.0f * half * float(j) / float(cells), z = -half + 2.0f * half * float(i) / float(cells);
            b.Add({x, 0.0f, z, 0, 1, 0, float(j * 4), float(i * 4), 0xff70a050u});
        }
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++) {
            // Rows hold cells + 1 vertices, so a + cells + 1 is the corner one row on. For i = 1,
            // j = 2 the quad is 7, 8, 13, 12.
            const uint16_t a = uint16_t(i * (cells + 1) + j);
            b.Quad(a, uint16_t(a + 1), uint16_t(a + cells + 2), uint16_t(a + cells + 1));
        }
    return b.Image(lit, textureId);
}

// A square bar along x from 0 to 20000, with rings of vertices every 5000 so that it can bend at
// the elbow, where the third ring lies.
MeshWriterImage MeshWriterDemoArm(int32_t textureId)
{
    const float h = 1000.0f, elbow = 10000.0f;
    const int stations = 5;
    // Each side: its normal and the two corner offsets (y, z) it spans.
    const float sides[4][3][2] = {{{0, 1}, {-1, 1}, {1, 1}},
                                  {{0, -1}, {1, -1}, {-1, -1}},
                                  {{1, 0}, {1, 1}, {1, -1}},
                                  {{-1, 0}, {-1, -1}, {-1, 1}}};
    DemoBuilder b;
    for (const auto &side : sides) {
        uint16_t ids[stations][2];
        for (int s = 0; s < stations; s++)
            for (int k = 0; k < 2; k++)
                ids[s][k] = b.Add({5000.0f * float(s), side[1 + k][0] * h, side[1 + k][1] * h, 0.0f, side[0][0],
                                   side[0][1], float(s) / float(stations - 1), float(k), 0xffffffffu});
        for (int s = 0; s + 1 < stations; s++) b.Quad(ids[s][0], ids[s + 1][0], ids[s + 1][1], ids[s][1]);
    }
    // The two ends closed.
    for (int end = 0; end < 2; end++) {
        const float x = end ? 20000.0f : 0.0f, n = end ? 1.0f : -1.0f;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        uint16_t ids[4];
        for (int k = 0; k < 4; k++)
            ids[k] = b.Add({x, corners[k][0] * h, corners[k][1] * h, n, 0.0f, 0.0f, corners[k][0] > 0 ? 1.0f : 0.0f,
                            corners[k][1] > 0 ? 1.0f : 0.0f, 0xffffffffu});
        b.Quad(ids[0], ids[1], ids[2], ids[3]);
    }
    MeshWriterImage m = b.Image(true, textureId);
    // Makes one weight record per position, in the same order. The positions are relative to the
    // bone that moves them: the upper bone's origin is at x 0, the lower one's at the elbow, so a
    // corner at x 15000 is stored as x 5000 of the lower bone.
    for (size_t i = 0; i < m.positions.size(); i++) {
        const MeshWriterVector &p = m.positions[i];
        const float lower[3] = {p.x - elbow, p.y, p.z};
        MeshWriterSkin w = {MESHWRITER_ARM_UPPER, -1, {p.x, p.y, p.z}, 1.0f, {0, 0, 0}, 0.0f};
        if (p.x > elbow) {
            w = {MESHWRITER_ARM_LOWER, -1, {lower[0], lower[1], lower[2]}, 1.0f, {0, 0, 0}, 0.0f};
        } else if (p.x == elbow) {
            w.boneB = MESHWRITER_ARM_LOWER;
            w.weightA = w.weightB = 0.5f;
            std::copy(lower, lower + 3, w.b);
        }
        m.skins.push_back(w);
    }
    // One normal per bone for each vertex record. Both are the same, since the lower bone's space
    // is only shifted against the upper one's and not turned.
    for (size_t i = 0; i < m.vertices.size(); i++) {
        m.skinNormals.push_back(m.normals[m.vertices[i].position]);
        m.skinNormals.push_back(m.normals[m.vertices[i].position]);
    }
    return m;
}

// Starts from the lit box and adds a tangent and a binormal per vertex record. Setting the bump
// texture is enough to have MeshWriterBuild write the block and its flag.
MeshWriterImage MeshWriterDemoBumpBox()
{
    MeshWriterImage m = MeshWriterDemoBox(true, MESHWRITER_BUMP_BOX_TEXTURE);
    m.flags |= 0x4;  // reflective
    m.bumpTexture = MESHWRITER_BUMP_BOX_BUMP;
    m.bumpScale[0] = m.bumpScale[1] = 4.0f;
    // The box's faces run four vertex records each, u along the face's
    // first in-plane axis and v along its second.
    for (size_t i = 0; i < m.vertices.size(); i++) {
        // Two faces of four records share an axis, hence 8. Record 13 is on face 3, axis 1: its
        // tangent is z and its binormal x, the directions in which that face's u and v grow.
        const int axis = int(i / 8);
        MeshWriterVector t = {0, 0, 0, 0}, b = {0, 0, 0, 0};
        (&t.x)[(axis + 1) % 3] = 1.0f;
        (&b.x)[(axis + 2) % 3] = 1.0f;
        m.tangents.push_back(t);
        m.binormals.push_back(b);
    }
    return m;
}
