#include "tools/datagen/TrackGeometryWriter.h"

#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TextureSetWriter.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>

namespace {

struct V3 {
    double x, y, z;
};

// Builds one prelit, textured mesh of quads and triangles: one facing record
// and face normal per triangle, wound so its normal points to the side the
// caller names.
struct Builder {
    MeshWriterImage m;
    explicit Builder(int32_t texture, bool collides)
    {
        m.flags = 1u | (collides ? 0x40u : 0u);
        m.textureId = texture;
        m.bound = true;
        m.parts = MESHWRITER_POSITIONS | MESHWRITER_VERTICES | MESHWRITER_INDICES | MESHWRITER_COLOURS |
                  MESHWRITER_GROUPS | MESHWRITER_FACE_NORMALS | MESHWRITER_FACINGS;
        // Prelit colours are taken under the doubled modulation: grey shows
        // the texture as it is, white would double it.
        m.colours.push_back(0xff808080u);
    }
    bool Full() const { return m.positions.size() > 60000 || m.facings.size() > 30000; }
    uint16_t Vertex(const V3 &p, float u, float v)
    {
        m.positions.push_back({float(p.x), float(p.y), float(p.z), 1.0f});
        m.vertices.push_back({uint16_t(m.positions.size() - 1), 0, u, v});
        return uint16_t(m.vertices.size() - 1);
    }
    // up: the side the face looks to.
    void Triangle(uint16_t a, uint16_t b, uint16_t c, const V3 &up)
    {
        const MeshWriterVector &p0 = m.positions[a], &p1 = m.positions[b], &p2 = m.positions[c];
        const double ex = p1.x - p0.x, ey = p1.y - p0.y, ez = p1.z - p0.z;
        const double fx = p2.x - p0.x, fy = p2.y - p0.y, fz = p2.z - p0.z;
        double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(l > 0.0)) return;
        nx /= l, ny /= l, nz /= l;
        // The engine's front faces (and collision normals, (c - a) x (b - a))
        // are counter-clockwise in its left-handed axes: the face looks to
        // up when (b - a) x (c - a) points away from it.
        if (nx * up.x + ny * up.y + nz * up.z > 0.0) std::swap(b, c);
        else nx = -nx, ny = -ny, nz = -nz;
        m.indices.insert(m.indices.end(), {a, b, c});
        m.facings.push_back({int16_t(m.faceNormals.size()),
                             float(nx * p0.x + ny * p0.y + nz * p0.z)});
        m.faceNormals.push_back({float(nx), float(ny), float(nz), 0.0f});
    }
    void Quad(const V3 &a, const V3 &b, const V3 &c, const V3 &d, const V3 &up, float u0 = 0.0f, float v0 = 0.0f,
              float u1 = 1.0f, float v1 = 1.0f)
    {
        const uint16_t ia = Vertex(a, u0, v0), ib = Vertex(b, u1, v0), ic = Vertex(c, u1, v1), id = Vertex(d, u0, v1);
        Triangle(ia, ib, ic, up);
        Triangle(ia, ic, id, up);
    }
    // A box from min to max, every face looking out.
    void Box(const V3 &lo, const V3 &hi, bool bottom = false)
    {
        const V3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z},
                         {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        Quad(c[4], c[5], c[6], c[7], {0, 1, 0});
        Quad(c[0], c[1], c[5], c[4], {0, 0, -1});
        Quad(c[1], c[2], c[6], c[5], {1, 0, 0});
        Quad(c[2], c[3], c[7], c[6], {0, 0, 1});
        Quad(c[3], c[0], c[4], c[7], {-1, 0, 0});
        if (bottom) Quad(c[0], c[1], c[2], c[3], {0, -1, 0});
    }
    MeshWriterImage Image()
    {
        // One indexed triangle list per group, each under the u16 count.
        const size_t per = 3 * 20000;
        for (size_t first = 0; first < m.indices.size(); first += per) {
            const size_t n = std::min(per, m.indices.size() - first);
            m.groups.push_back({uint16_t(4 | 8 | 0x1000), -1, int16_t(first / 3), uint16_t(n), uint16_t(first)});
        }
        return m;
    }
};

const DemoOval &Oval() { return DemoOvalGet(); }

V3 Of(const DemoOvalVec &v) { return {v.x, v.y, v.z}; }
V3 Add(V3 a, V3 b, double k = 1.0) { return {a.x + b.x * k, a.y + b.y * k, a.z + b.z * k}; }
V3 Up() { return {0.0, 1.0, 0.0}; }

// The cross-section of the lap at a distance.
struct Section {
    DemoOvalSample s;
    V3 outer;      // outer road edge (lateral -1)
    V3 inner;      // inner road edge (lateral +1)
    V3 out;        // horizontal, away from the infield
    V3 in;         // horizontal, towards the infield
    double yIn;    // height of everything inside the inner edge
};

Section SectionAt(double distance)
{
    Section c;
    c.s = Oval().Sample(distance);
    c.outer = Of(DemoOval::At(c.s, -1.0));
    c.inner = Of(DemoOval::At(c.s, 1.0));
    c.in = {-c.s.forward.z, 0.0, c.s.forward.x};
    c.out = {c.s.forward.z, 0.0, -c.s.forward.x};
    c.yIn = c.inner.y;
    return c;
}

// A point inside the inner edge, d further in (horizontally).
V3 Inside(const Section &c, double d) { return {c.inner.x + c.in.x * d, c.yIn, c.inner.z + c.in.z * d}; }
V3 Outside(const Section &c, double d) { return {c.outer.x + c.out.x * d, c.outer.y, c.outer.z + c.out.z * d}; }

// Distances from a road edge: the apron's end, the pit wall's end and the pit
// lane's far end. Inside the inner edge an apron and a verge run all round
// (the infield grass starts at the lane's end); outside the outer edge, in the
// pit area, the outer apron, the pit wall, the pit lane and the garages'
// forecourt behind its boxes, with the outer wall behind that.
double ApronEnd() { return Oval().apronWidth; }
double PitWallEnd() { return ApronEnd() + 10000.0; }
double PitLaneEnd() { return PitWallEnd() + Oval().pitWidth; }
double GarageEnd() { return PitLaneEnd() + Oval().garageWidth; }

int32_t NodeAt(double distance)
{
    const DemoOval &o = Oval();
    double n = std::fmod(distance / o.nodeSpacing, double(o.nodeCount));
    if (n < 0.0) n += o.nodeCount;
    return int32_t(std::floor(n));
}
bool InPit(double distance) { return Oval().InPitRange(NodeAt(distance)); }
bool InPitArea(double distance) { return Oval().InPitArea(NodeAt(distance)); }
// How far out the outer wall stands.
double OuterWallAt(double distance) { return InPitArea(distance) ? GarageEnd() : 0.0; }

constexpr int kSamples = 512;

// Strips between consecutive sections: corner(c, k) gives the k-th point of
// a section across, from 0 to columns.
// Samples first to last of them only, when last is set.
void Strips(Builder *b, int samples, int columns, const std::function<V3(const Section &, int)> &corner,
            const std::function<bool(double)> &where = nullptr, V3 up = Up(), int first = 0, int last = -1)
{
    const double lap = Oval().lapLength;
    for (int i = first; i < (last < 0 ? samples : last); i++) {
        const double d0 = lap * i / samples, d1 = lap * (i + 1) / samples;
        if (where && !where((d0 + d1) * 0.5)) continue;
        const Section a = SectionAt(d0), c = SectionAt(d1);
        for (int k = 0; k < columns; k++)
            b->Quad(corner(a, k), corner(a, k + 1), corner(c, k + 1), corner(c, k), up, float(k), float(d0 / 100000.0),
                    float(k + 1), float(d1 / 100000.0));
    }
}

MeshTreeWriterNode Node(const std::string &name, uint32_t flags = 0)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.flags = flags;
    return n;
}

void Translate(MeshTreeWriterNode *n, const V3 &p, double heading = 0.0)
{
    const float c = float(std::cos(heading)), s = float(std::sin(heading));
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, float(p.x), float(p.y), float(p.z), 1};
    std::memcpy(n->local, m, sizeof m);
}

MeshTreeWriterTree TreeOf(MeshTreeWriterNode root)
{
    MeshTreeWriterTree t;
    std::vector<uint32_t> ids;
    const std::function<void(const MeshTreeWriterNode &)> walk = [&](const MeshTreeWriterNode &n) {
        for (const MeshWriterImage &m : n.meshes)
            if (m.textureId >= 0 && std::find(ids.begin(), ids.end(), uint32_t(m.textureId)) == ids.end())
                ids.push_back(uint32_t(m.textureId));
        for (const MeshTreeWriterNode &c : n.children) walk(c);
    };
    walk(root);
    t.textureIds = ids;
    t.root = std::move(root);
    t.collisionOctrees = true;
    t.octreeCentre[0] = -int32_t(Oval().turnRadius);
    t.octreeSize = 1 << 24;
    t.octreeLeaf = 1 << 17;
    return t;
}

// The wall quads wound towards the road (inward) and, for the visible walls,
// the top and back. Where the wall steps out round the pit area a cross piece
// closes the step, facing the area.
void OuterWall(Builder *b, bool full)
{
    const double h = Oval().wallHeight, t = 2000.0;
    const double lap = Oval().lapLength;
    for (int i = 0; i < kSamples; i++) {
        const double d0 = lap * i / kSamples, d1 = lap * (i + 1) / kSamples;
        const double out = OuterWallAt((d0 + d1) * 0.5);
        const Section a = SectionAt(d0), c = SectionAt(d1);
        const V3 a0 = Outside(a, out), c0 = Outside(c, out);
        b->Quad(a0, c0, Add(c0, Up(), h), Add(a0, Up(), h), a.in);
        const double before = OuterWallAt(d0 - lap * 0.5 / kSamples);
        if (before != out) {
            const V3 near = a.outer, far = Outside(a, GarageEnd());
            const V3 look = out > before ? Of(a.s.forward) : V3{-a.s.forward.x, 0.0, -a.s.forward.z};
            b->Quad(near, far, Add(far, Up(), h), Add(near, Up(), h), look);
        }
        if (!full) continue;
        const V3 ab = Outside(a, out + t), cb = Outside(c, out + t);
        b->Quad(Add(a0, Up(), h), Add(c0, Up(), h), Add(cb, Up(), h), Add(ab, Up(), h), Up());
        b->Quad(ab, cb, Add(cb, Up(), h), Add(ab, Up(), h), a.out);
    }
}

// Between the outer apron and the lane, where the lane has its full width
// beside it (not over its tapered ends, which the cars cross).
void PitWall(Builder *b, bool full)
{
    const double h = Oval().wallHeight * 0.8;
    const double lap = Oval().lapLength;
    for (int i = 0; i < kSamples; i++) {
        const double d0 = lap * i / kSamples, d1 = lap * (i + 1) / kSamples;
        if (!Oval().InPitWall(NodeAt((d0 + d1) * 0.5))) continue;
        const Section a = SectionAt(d0), c = SectionAt(d1);
        const V3 a0 = Outside(a, ApronEnd()), c0 = Outside(c, ApronEnd());
        const V3 a1 = Outside(a, PitWallEnd()), c1 = Outside(c, PitWallEnd());
        b->Quad(a0, c0, Add(c0, Up(), h), Add(a0, Up(), h), a.in);
        b->Quad(a1, c1, Add(c1, Up(), h), Add(a1, Up(), h), a.out);
        if (full) b->Quad(Add(a0, Up(), h), Add(c0, Up(), h), Add(c1, Up(), h), Add(a1, Up(), h), Up());
    }
}

// Stepped seats along the front straight, beyond the pit lane's wall and a
// stretch of grass.
double GrandstandFront() { return GarageEnd() + 100000.0; }
void Grandstand(Builder *b)
{
    const Section c = SectionAt(0.0);
    const double x0 = c.outer.x + GrandstandFront();
    for (int step = 0; step < 6; step++) {
        const double x = x0 + step * 50000.0;
        b->Box({x, c.outer.y, -1200000.0}, {x + 50000.0, c.outer.y + 25000.0 * (step + 1), 1200000.0});
    }
}

// The device draws a mesh whole, so a part's clip range ends it mesh by mesh:
// the near part's ground is cut along the lap into stretches of this many
// sections (about 190 m), one mesh each, or a surface made in one piece round
// the lap would show to the horizon.
constexpr int kStretchSamples = 4;

MeshTreeWriterNode Stretches(const std::string &name, int32_t texture, int columns,
                             const std::function<V3(const Section &, int)> &corner,
                             const std::function<bool(double)> &where = nullptr)
{
    MeshTreeWriterNode n = Node(name);
    for (int first = 0; first < kSamples; first += kStretchSamples) {
        Builder b(texture, true);
        Strips(&b, kSamples, columns, corner, where, Up(), first, first + kStretchSamples);
        if (!b.m.indices.empty()) n.meshes.push_back(b.Image());
    }
    return n;
}

MeshTreeWriterTree PartN()
{
    const DemoOval &o = Oval();
    MeshTreeWriterNode root = Node("N");
    // The walls collide but are drawn by "W".
    MeshTreeWriterNode walls = Node("N_walls", 0x8);
    Builder wall(DEMO_SURFACE_WALL, true);
    OuterWall(&wall, false);
    PitWall(&wall, false);
    walls.meshes.push_back(wall.Image());
    root.children.push_back(std::move(walls));
    root.children.push_back(Stretches("N_road", DEMO_SURFACE_ROAD, 4, [](const Section &c, int k) {
        return Of(DemoOval::At(c.s, -1.0 + 0.5 * k));
    }));
    root.children.push_back(Stretches("N_apron", DEMO_SURFACE_APRON, 1, [](const Section &c, int k) {
        return Inside(c, k ? ApronEnd() : 0.0);
    }));
    // Inside the apron the verge, then the infield. Outside the outer edge,
    // in the pit area: the outer apron, then in the pit range the pit wall's
    // footing, the pit lane and the forecourt (grass beside the ramps), the
    // outer wall behind them; the grass outside beyond.
    root.children.push_back(Stretches(
        "N_verge", DEMO_SURFACE_GRASS, 1, [](const Section &c, int k) { return Inside(c, k ? PitLaneEnd() : ApronEnd()); }));
    root.children.push_back(Stretches("N_infield", DEMO_SURFACE_GRASS, 1, [&](const Section &c, int k) {
        return Inside(c, k ? PitLaneEnd() + o.grassInside : PitLaneEnd());
    }));
    root.children.push_back(Stretches("N_outer_apron", DEMO_SURFACE_APRON, 1, [](const Section &c, int k) {
        return Outside(c, k ? ApronEnd() : 0.0);
    }, InPitArea));
    root.children.push_back(Stretches("N_pit", DEMO_SURFACE_PIT_LANE, 2, [](const Section &c, int k) {
        return Outside(c, k == 0 ? ApronEnd() : k == 1 ? PitWallEnd() : PitLaneEnd());
    }, InPit));
    root.children.push_back(Stretches("N_forecourt", DEMO_SURFACE_PIT_BOX, 1, [](const Section &c, int k) {
        return Outside(c, k ? GarageEnd() : PitLaneEnd());
    }, InPit));
    root.children.push_back(Stretches(
        "N_outer_verge", DEMO_SURFACE_GRASS, 1,
        [](const Section &c, int k) { return Outside(c, k ? GarageEnd() : ApronEnd()); },
        [](double d) { return InPitArea(d) && !InPit(d); }));
    root.children.push_back(Stretches("N_outfield", DEMO_SURFACE_GRASS, 1, [&](const Section &c, int k) {
        return Outside(c, k ? o.grassOutside : 0.0);
    }, [](double d) { return !InPitArea(d); }));
    root.children.push_back(Stretches("N_outfield_pit", DEMO_SURFACE_GRASS, 1, [&](const Section &c, int k) {
        return Outside(c, k ? o.grassOutside : GarageEnd());
    }, InPitArea));
    return TreeOf(std::move(root));
}

MeshTreeWriterTree PartF()
{
    const DemoOval &o = Oval();
    MeshTreeWriterNode root = Node("F");
    Builder road(DEMO_SURFACE_ROAD, false), far(DEMO_TEX_FAR, false);
    // Both parts are opaque, so where they overlap (short of one clip unit
    // the near part's triangles are drawn, past it the far part's, and the
    // triangles across that depth of both) the depth test decides: the far
    // ground lies a little under the near ground, so N shows wherever it is
    // drawn and F only where it is not.
    const V3 down = {0.0, -3000.0, 0.0};
    Strips(&road, 64, 1, [&](const Section &c, int k) { return Add(k ? c.inner : c.outer, down); });
    Strips(&far, 64, 1, [&](const Section &c, int k) {
        return Add(Outside(c, k ? o.grassOutside + 3000000.0 : o.grassOutside), down);
    });
    Strips(&far, 64, 1, [&](const Section &c, int k) {
        return Add(Inside(c, k ? PitLaneEnd() + o.grassInside : 0.0), down);
    });
    root.meshes.push_back(road.Image());
    root.meshes.push_back(far.Image());
    return TreeOf(std::move(root));
}

MeshTreeWriterTree PartM()
{
    const DemoOval &o = Oval();
    MeshTreeWriterNode root = Node("M");
    Builder lines(DEMO_TEX_MARKINGS, false);
    const double w = o.markingWidth / o.trackWidth * 2.0, lift = 15.0;
    for (double l : {-0.97, 0.97})
        Strips(&lines, kSamples, 1, [&](const Section &c, int k) {
            return Add(Of(DemoOval::At(c.s, k ? l + w * 0.5 : l - w * 0.5)), Up(), lift);
        });
    // The start line across the road at the "Start" gate.
    const double d = o.gates[0].distance;
    const DemoOvalSample a = o.Sample(d - 5000.0), b = o.Sample(d + 5000.0);
    lines.Quad(Add(Of(DemoOval::At(a, -1.0)), Up(), lift), Add(Of(DemoOval::At(a, 1.0)), Up(), lift),
               Add(Of(DemoOval::At(b, 1.0)), Up(), lift), Add(Of(DemoOval::At(b, -1.0)), Up(), lift), Up());
    root.meshes.push_back(lines.Image());
    return TreeOf(std::move(root));
}

MeshTreeWriterTree PartW()
{
    MeshTreeWriterNode root = Node("W");
    Builder wall(DEMO_SURFACE_WALL, false);
    OuterWall(&wall, true);
    PitWall(&wall, true);
    root.meshes.push_back(wall.Image());
    return TreeOf(std::move(root));
}

MeshTreeWriterTree PartNF()
{
    MeshTreeWriterNode root = Node("NF");
    Builder stand(DEMO_TEX_STAND, false);
    Grandstand(&stand);
    root.meshes.push_back(stand.Image());
    return TreeOf(std::move(root));
}

// What the dynamic objects' sweeps and the sight lines hit: the walls and
// the grandstand.
MeshTreeWriterTree PartS()
{
    MeshTreeWriterNode root = Node("S");
    Builder wall(DEMO_SURFACE_WALL, true), stand(DEMO_SURFACE_WALL, true);
    OuterWall(&wall, true);
    PitWall(&wall, true);
    Grandstand(&stand);
    root.meshes.push_back(wall.Image());
    root.meshes.push_back(stand.Image());
    return TreeOf(std::move(root));
}

V3 PlacementPoint(double distance, double lateral, double height)
{
    const DemoOvalSample s = Oval().Sample(distance);
    const DemoOvalVec p = DemoOval::At(s, lateral);
    return {p.x, TrackGeometryGroundHeight(distance, lateral) + height, p.z};
}

// Object meshes in their own axes, standing on y = 0. The tree is a
// billboard: one upright quad in its y-z plane, looking along +x, which the
// drawing turns to the camera.
MeshWriterImage ObjectMesh(uint32_t object, uint32_t level)
{
    const double shrink = 1.0 - 0.2 * level;
    switch (object) {
    case 0: {
        Builder b(DEMO_TEX_TREE, level == 0);
        const double w = 10000.0 * shrink;
        b.Quad({0.0, 0.0, -w}, {0.0, 0.0, w}, {0.0, 60000.0, w}, {0.0, 60000.0, -w}, {1.0, 0.0, 0.0});
        return b.Image();
    }
    case 1: {
        Builder b(DEMO_TEX_SIGN, false);
        b.Box({-15000.0, 8000.0, -1000.0}, {15000.0, 23000.0, 1000.0});
        return b.Image();
    }
    default: {
        Builder b(DEMO_TEX_TOWER, true);
        b.Box({-2000.0, 0.0, -2000.0}, {2000.0, 250000.0, 2000.0});
        return b.Image();
    }
    }
}

// A placement's light record: {4 x f32 direction in the placement's axes,
// the directional colour, the ambient colour}, each colour 4 x i16 {blue,
// green, red, alpha}.
std::vector<uint8_t> LightRecord()
{
    DataGenBuffer b;
    for (float v : {0.0f, -0.7071068f, 0.7071068f, 0.0f}) b.F32(v);
    for (int16_t v : {int16_t(180), int16_t(200), int16_t(220), int16_t(255)}) b.I16(v);
    for (int16_t v : {int16_t(60), int16_t(60), int16_t(70), int16_t(255)}) b.I16(v);
    return b.bytes;
}

// Each object is a group holding its run of levels, nearest first, as
// instance nodes; the first carries the switch distances, the level kinds
// and (for objects that collide) its own collision group, and its children
// are the placements, named by their numbers.
MeshTreeWriterTree PartI()
{
    const DemoOval &o = Oval();
    MeshTreeWriterNode root = Node("I");
    for (uint32_t i = 0; i < o.objectCount; i++) {
        const DemoOvalObject &obj = o.objects[i];
        MeshTreeWriterNode group = Node(std::string("Group_") + obj.name);
        for (uint32_t level = 0; level < obj.levels; level++) {
            MeshTreeWriterNode n = Node(obj.name, 0x1);
            n.meshes.push_back(ObjectMesh(i, level));
            if (level == 0) {
                n.instanceBlock = true;
                std::copy(obj.switchDistance, obj.switchDistance + 5, n.switchDistance);
                std::copy(obj.kinds, obj.kinds + 5, n.levelKinds);
                n.ownGroup = obj.collides;
                if (!obj.collides) n.meshes.back().flags &= ~0x40u;
                for (uint32_t p = 0; p < o.placementCount; p++) {
                    const DemoOvalPlacement &pl = o.placements[p];
                    if (pl.object != i) continue;
                    MeshTreeWriterNode at = Node(std::to_string(pl.number));
                    Translate(&at, PlacementPoint(pl.distance, pl.lateral, pl.height),
                              o.Sample(pl.distance).heading);
                    if (i == 1) at.block = LightRecord();
                    n.children.push_back(std::move(at));
                }
            }
            group.children.push_back(std::move(n));
        }
        root.children.push_back(std::move(group));
    }
    // The signal lights: one instance node each with one placement.
    for (const DemoOvalSignal &sig : o.signals) {
        MeshTreeWriterNode group = Node(std::string("Group_") + sig.nodeName);
        MeshTreeWriterNode n = Node(sig.nodeName, 0x1);
        n.instanceBlock = true;
        n.switchDistances = false;
        Builder lamp(DEMO_TEX_LAMP, false);
        lamp.Box({-3000.0, -3000.0, -1000.0}, {3000.0, 3000.0, 1000.0});
        n.meshes.push_back(lamp.Image());
        MeshTreeWriterNode at = Node("0");
        // No record of the track data names the lights: their draw distance
        // is the tree's own.
        at.rangeFar = 2000000.0f;
        Translate(&at, PlacementPoint(sig.distance, sig.lateral, sig.height), o.Sample(sig.distance).heading);
        n.children.push_back(std::move(at));
        group.children.push_back(std::move(n));
        root.children.push_back(std::move(group));
    }
    return TreeOf(std::move(root));
}

// The crowd over the grandstand's seats: one group whose first child holds
// the crowd elements in pairs, each near model ("Crowd_H_<n>", with the
// rectangle-animated texture) followed by its far model ("Crowd_L_<n>",
// frame-animated). An element's matrix places it at the middle of its half
// of the stand; its rows of spectators face the track (-x).
MeshTreeWriterTree PartC()
{
    MeshTreeWriterNode root = Node("C");
    MeshTreeWriterNode group = Node("Stand");
    MeshTreeWriterNode elements = Node("Elements");
    const Section c = SectionAt(0.0);
    for (int half = 0; half < 2; half++) {
        const V3 centre = {c.outer.x + GrandstandFront() + 150000.0, c.outer.y + 90000.0, half ? 550000.0 : -550000.0};
        for (const char *kind : {"H", "L"}) {
            MeshTreeWriterNode n = Node(std::string("Crowd_") + kind + "_" + std::to_string(half));
            Builder b(DEMO_TEX_CROWD, false);
            const int rows = kind[0] == 'H' ? 6 : 3;
            for (int step = 0; step < rows; step++) {
                const double k = 6.0 / rows;
                const double x = c.outer.x + GrandstandFront() + step * k * 50000.0 + 10000.0 - centre.x;
                const double y = c.outer.y + 25000.0 * (step * k + 1) - centre.y;
                b.Quad({x, y, -540000.0}, {x, y, 540000.0}, {x, y + 15000.0 * k, 540000.0},
                       {x, y + 15000.0 * k, -540000.0}, {-1.0, 0.0, 0.0});
            }
            n.meshes.push_back(b.Image());
            Translate(&n, centre);
            elements.children.push_back(std::move(n));
        }
    }
    group.children.push_back(std::move(elements));
    root.children.push_back(std::move(group));
    return TreeOf(std::move(root));
}

// The path-object model: a blimp, long along z, the way its path object
// faces (from its look point back to itself).
MeshTreeWriterTree PartOB()
{
    MeshTreeWriterNode root = Node("blimp");
    Builder b(DEMO_TEX_SIGN, false);
    b.Box({-40000.0, -40000.0, -150000.0}, {40000.0, 40000.0, 150000.0}, true);
    root.meshes.push_back(b.Image());
    return TreeOf(std::move(root));
}

TextureSetImage Animated(uint32_t argb, uint8_t frames)
{
    TextureSetImage im = TextureSetFlat(16, 16, argb, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED);
    const TextureSetImage dark = TextureSetFlat(16, 16, 0xff000000u | ((argb >> 1) & 0x7f7f7fu), TEXSET_RGB,
                                                TEXSET_FLAG_UNCOMPRESSED);
    const std::vector<uint8_t> lit = im.pixels;
    for (uint8_t f = 1; f < frames; f++) {
        const std::vector<uint8_t> &frame = f & 1 ? dark.pixels : lit;
        im.pixels.insert(im.pixels.end(), frame.begin(), frame.end());
    }
    im.frames = frames;
    return im;
}

}  // namespace

double TrackGeometryGroundHeight(double distance, double lateral)
{
    const DemoOvalSample s = Oval().Sample(distance);
    const double l = lateral < -1.0 ? -1.0 : lateral > 1.0 ? 1.0 : lateral;
    return DemoOval::At(s, l).y;
}

MeshTreeWriterTree TrackGeometryPart(const char *suffix)
{
    const struct {
        const char *suffix;
        MeshTreeWriterTree (*make)();
    } parts[] = {{"N", PartN}, {"F", PartF}, {"M", PartM}, {"W", PartW},
                 {"NF", PartNF}, {"S", PartS}, {"I", PartI}, {"C", PartC}, {"OB", PartOB}};
    for (const auto &p : parts)
        if (std::strcmp(p.suffix, suffix) == 0) return p.make();
    return {};
}

std::vector<uint8_t> TrackGeometryLights()
{
    const DemoOval &o = Oval();
    DataGenBuffer b;
    b.U32(0);
    uint32_t count = 0;
    b.U32(0);
    for (uint32_t p = 0; p < o.placementCount; p++) {
        const DemoOvalPlacement &pl = o.placements[p];
        if (pl.object != 2) continue;  // a light on every light tower
        const V3 at = PlacementPoint(pl.distance, pl.lateral, 240000.0);
        b.U8(3);      // takes the sky's shadow colour
        b.U8(0x02);
        b.U16(0);
        b.U32(0xfffff0d0u);
        for (double v : {at.x, at.y, at.z}) b.I32(int32_t(std::lround(v)));
        for (float v : {0.0f, -1.0f, 0.0f, 0.0f}) b.F32(v);
        b.F32(200000.0f);
        b.F32(600000.0f);
        b.F32(30.0f);
        b.F32(45.0f);
        b.U32(0);
        b.U32(0);
        count++;
    }
    // A record without the created flag, which the loader skips.
    b.U8(1);
    b.U8(0);
    b.Zeros(58);
    count++;
    b.PatchU32(4, count);
    return b.bytes;
}

MeshTreeWriterTree TrackGeometrySkyBox(uint32_t sky)
{
    const DemoOval &o = Oval();
    const DemoOvalSky *k = &o.skies[0];
    for (const DemoOvalSky &s : o.skies)
        if (s.number == sky) k = &s;
    const int32_t base = int32_t(k->baseTexture);
    const double h = 500000.0;
    MeshTreeWriterNode root = Node("Sky");
    // Faces seen from inside: the top (base + 1) and the four sides (base +
    // 2, 4, 3, 0 around from +z).
    const struct {
        int32_t offset;
        V3 a, b, c, d, look;
    } faces[] = {
        {1, {-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}, {0, -1, 0}},
        {2, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, -1}},
        {4, {h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}, {-1, 0, 0}},
        {3, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, 1}},
        {0, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {1, 0, 0}},
    };
    for (const auto &f : faces) {
        Builder b(base + f.offset, false);
        b.Quad(f.a, f.b, f.c, f.d, f.look, 0.0f, 1.0f, 1.0f, 0.0f);
        root.meshes.push_back(b.Image());
    }
    MeshTreeWriterTree t;
    // The base texture first: the sampler counts the faces from it.
    t.textureIds = {uint32_t(base)};
    for (int32_t f = 1; f < 5; f++) t.textureIds.push_back(uint32_t(base + f));
    t.root = std::move(root);
    return t;
}

bool TrackGeometryWriteDemo(const std::string &root)
{
    const DemoOval &o = Oval();
    std::vector<TextureSetImage> images;
    for (uint32_t id = 0; id < DEMO_TEX_COUNT; id++) {
        const uint8_t frames =
            id == DEMO_TEX_BOARD || id == DEMO_TEX_FLAG || id == DEMO_TEX_CROWD ? 4 : id == DEMO_TEX_LAMP ? 2 : 1;
        images.push_back(Animated(o.textureColours[id], frames));
    }
    if (!TextureSetWrite(root, o.folder, images)) return false;
    for (const char *suffix : {"N", "F", "M", "W", "NF", "S", "I", "C", "OB"}) {
        const std::vector<uint8_t> bytes = MeshTreeWriteImage(TrackGeometryPart(suffix));
        if (bytes.empty()) {
            std::fprintf(stderr, "TrackGeometryWriter: the part %s does not fit its layout\n", suffix);
            return false;
        }
        char name[64];
        std::snprintf(name, sizeof name, "/m1/%d_%s.mtm", o.variant, suffix);
        if (!DataGenWriteFile(root, std::string("Tracks/") + o.baseName + name, bytes)) return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/m1/%d_N.pgl", o.variant);
    return DataGenWriteFile(root, std::string("Tracks/") + o.baseName + name, TrackGeometryLights());
}

bool TrackGeometryWriteSkies(const std::string &root)
{
    const DemoOval &o = Oval();
    std::vector<TextureSetImage> images;
    for (const DemoOvalSky &s : o.skies)
        for (uint32_t colour : s.faceColours)
            images.push_back(TextureSetFlat(16, 16, colour, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
    if (!TextureSetWrite(root, "Skys", images)) return false;
    for (const DemoOvalSky &s : o.skies) {
        char name[64];
        std::snprintf(name, sizeof name, "Skys/m1/Sky%u.mtm", s.number);
        if (!DataGenWriteFile(root, name, MeshTreeWriteImage(TrackGeometrySkyBox(s.number)))) return false;
        std::snprintf(name, sizeof name, "Skys/P/Sky%u.txt", s.number);
        if (!DataGenWriteText(root, name, s.settings)) return false;
    }
    return true;
}
