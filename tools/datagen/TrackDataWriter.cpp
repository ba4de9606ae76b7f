/*
 * Turns the demo oval into a track data file of eleven binary sections. Each build function
 * returns one section as bytes, with the offsets inside counted from that section's own start, so
 * a section can be placed anywhere in the file. TrackDataBuildSections runs them in file order and
 * pairs each with its version, TrackDataAssemble puts a directory in front and aligns them, and
 * TrackDataWriteDemo saves the result. Most offsets are computed from fixed record sizes, so a
 * field added to a record must also change the arithmetic that steps over it.
 */
#include "tools/datagen/TrackDataWriter.h"

#include "tools/datagen/SplineWriter.h"

#include <cmath>
#include <cstring>

namespace {

// Minimum versions the game accepts; the demo writes exactly these.
const int32_t kVersions[TRACKDATA_WRITER_SECTIONS] = {2, 1, 7, 18, 1, 5, 1, 6, 0, 1, 0};

// Pads with zero bytes up to the next multiple of to, which must not be 0: size 13 grows to 16 for
// 4, while size 16 stays as it is.
void Align(DataGenBuffer &b, size_t to)
{
    while (b.Size() % to) b.U8(0);
}

void Vec3(DataGenBuffer &b, const DemoOvalVec &v)
{
    b.F32(float(v.x));
    b.F32(float(v.y));
    b.F32(float(v.z));
}

void Vec4(DataGenBuffer &b, const DemoOvalVec &v, float w)
{
    Vec3(b, v);
    b.F32(w);
}

double Dot(const DemoOvalVec &a, const DemoOvalVec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DemoOvalVec Sub(const DemoOvalVec &a, const DemoOvalVec &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DemoOvalVec Cross(const DemoOvalVec &a, const DemoOvalVec &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero-length vector gives the x axis instead of a division by zero.
DemoOvalVec Normalised(const DemoOvalVec &v)
{
    double l = std::sqrt(Dot(v, v));
    return l > 0.0 ? DemoOvalVec{v.x / l, v.y / l, v.z / l} : DemoOvalVec{1.0, 0.0, 0.0};
}

// A point by the track: lateral coordinate on the lap at a distance, raised.
DemoOvalVec Beside(const DemoOval &o, double distance, double lateral, double height)
{
    return DemoOval::At(o.Sample(distance), lateral, height);
}

// Projects p onto the node's lateral axis, measured from the edge, and scales it so that the edge
// is -1, the middle 0 and the far edge 1. With a width of 200000, a point 50000 in from the edge
// gives 50000 / 100000 - 1 = -0.5. The lateral vector must have unit length for this to hold.
double LateralOn(const DemoOvalSample &node, const DemoOvalVec &p)
{
    return Dot(node.lateral, Sub(p, node.edge)) / (node.width * 0.5) - 1.0;
}

// Counts both end nodes, and handles a lane that runs across the lap's node 0: with 100 nodes,
// first 90 and last 10, it gives 100 - 90 + 10 + 1 = 21.
int32_t PitNodeCount(const DemoOval &o)
{
    return o.pitFirstNode > o.pitLastNode ? o.nodeCount - o.pitFirstNode + o.pitLastNode + 1
                                          : o.pitLastNode - o.pitFirstNode + 1;
}

// Writes one 96-byte node, the stride TrackDataBuildTrackAI uses to place the pit nodes and the
// lines behind the lap.
void Node(DataGenBuffer &b, const DemoOvalSample &s, const float *limits, float narrowing)
{
    Vec3(b, s.edge);                                 // 0 position, lateral -1
    b.F32(float(s.bank / 3.14159265358979323846));   // 12 node value: the bank in units of pi
    Vec3(b, s.lateral);                              // 16
    b.F32(float(s.width));                           // 28
    Vec3(b, s.forward);                              // 32
    // 1 on a flat road, rising with the bank: 2 at 60 degrees.
    b.F32(float(1.0 / std::cos(s.bank)));            // 44 load value
    for (int k = 0; k < 8; k++) b.F32(limits[k]);    // 48 limit slots
    b.F32(narrowing);                                // 80 narrowing
    b.F32(float(2.0 / s.width));                     // 84 lateral per length unit
    for (int k = 0; k < 8; k++) b.U8(255);           // 88 shade samples: lit
}

// A placement matrix: rows lateral, up, forward, position.
void Matrix(DataGenBuffer &b, const DemoOvalVec &lateral, const DemoOvalVec &forward, const DemoOvalVec &at)
{
    // Up is derived from the other two axes, so lateral and forward must not be parallel. The four
    // rows take 64 bytes, the size TrackDataBuildGridPositions counts on.
    DemoOvalVec up = Normalised(Cross(lateral, forward));
    Vec4(b, lateral, 0.0f);
    Vec4(b, up, 0.0f);
    Vec4(b, forward, 0.0f);
    Vec4(b, at, 1.0f);
}

} // namespace

std::vector<uint8_t> TrackDataBuildMatter(const DemoOval &o)
{
    // The 32-byte header goes out with zero offsets first; each is patched when its table starts,
    // since the buffer's size at that moment is the table's offset.
    DataGenBuffer b;
    b.U32(DEMO_OVAL_MATERIALS);
    b.U32(DEMO_SURFACE_COUNT);
    b.U32(0);  // 8 entries, patched
    b.U32(0);  // 12 id map
    b.U32(o.fractionTextureCount);
    b.U32(0);  // 20
    b.U32(o.timedTextureCount);
    b.U32(0);  // 28
    b.PatchU32(8, uint32_t(b.Size()));
    for (const DemoOvalMaterial &m : o.materials) {
        b.F32(m.friction);
        b.F32(m.restitution);
        b.F32(m.suspension);
        b.F32(m.unused);
    }
    b.PatchU32(12, uint32_t(b.Size()));
    for (uint8_t id : o.surfaceToMaterial) b.U8(id);
    // The id map is single bytes and may end anywhere; the u32 list after it has to start on a
    // multiple of 4.
    Align(b, 4);
    b.PatchU32(20, uint32_t(b.Size()));
    for (uint32_t i = 0; i < o.fractionTextureCount; i++) b.U32(o.fractionTextures[i]);
    b.PatchU32(28, uint32_t(b.Size()));
    for (uint32_t i = 0; i < o.timedTextureCount; i++) {
        b.U8(o.timedTextures[i].textureId);
        b.U8(0);
        b.I16(o.timedTextures[i].periodMs);
        b.U32(0);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildTriggers(const DemoOval &o)
{
    DataGenBuffer b;
    b.I32(DEMO_OVAL_GATES);
    b.U32(8);
    for (const DemoOvalGate &g : o.gates) {
        DemoOvalSample s = o.Sample(g.distance);
        // Forward turned a quarter in the ground plane, so the gate crosses the track level at the
        // centre's height, whatever the bank. Forward (0, 0, 1) gives (-1, 0, 0), and the ends lie
        // halfReach to either side of the centre.
        const DemoOvalVec h = {-s.forward.z, 0.0, s.forward.x};
        const DemoOvalVec ends[2] = {{s.centre.x - h.x * g.halfReach, s.centre.y, s.centre.z - h.z * g.halfReach},
                                     {s.centre.x + h.x * g.halfReach, s.centre.y, s.centre.z + h.z * g.halfReach}};
        for (const DemoOvalVec &e : ends) {
            // Gate ends are stored as whole numbers; lrint rounds to the nearest, where a plain
            // cast would cut toward zero.
            b.I32(int32_t(std::lrint(e.x)));
            b.I32(int32_t(std::lrint(e.y)));
            b.I32(int32_t(std::lrint(e.z)));
        }
        b.U32(0);
        b.F32(g.radiusFactor);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildTVCameras(const DemoOval &o)
{
    DataGenBuffer b;
    b.U32(0);
    b.I32(int32_t(o.tvCameraCount));
    b.I32(int32_t(o.tvCameraCount));  // one zone per camera
    b.U32(0);
    b.U32(24);
    // Zones follow the 64-byte camera records: with 3 cameras they start at 24 + 192 = 216.
    b.U32(uint32_t(24 + 64 * o.tvCameraCount));
    for (uint32_t i = 0; i < o.tvCameraCount; i++) {
        const DemoOvalTVCamera &c = o.tvCameras[i];
        DemoOvalVec eye = Beside(o, c.distance, c.lateral, c.height);
        Vec4(b, eye, 1.0f);                                   // 0 position
        // With flag bit 0 set, the look value is the vector from the eye to the track's middle at
        // the zone's distance, not a point in the world. Otherwise it stays zero.
        DemoOvalVec look = (c.flags & 1) ? Sub(Beside(o, c.zoneDistance, 0.0, 0.0), eye) : DemoOvalVec{0, 0, 0};
        Vec4(b, look, 0.0f);                                  // 16 look offset
        b.Zeros(16);                                          // 32 camera module's
        b.F32(c.zoom);                                        // 48
        b.F32(c.rollDegrees);                                 // 52
        b.I32(c.pathIndex);                                   // 56
        b.U8(c.flags);                                        // 60
        b.U8(0);
        b.U16(c.groupMask);                                   // 62
    }
    for (uint32_t i = 0; i < o.tvCameraCount; i++) {
        const DemoOvalTVCamera &c = o.tvCameras[i];
        Vec3(b, o.Sample(c.zoneDistance).centre);             // 0 centre
        b.U32(0);
        b.F32(c.zoneRadius);                                  // 16
        // Zone i names camera i, so both loops must run over the cameras in the same order.
        b.U32(i);                                             // 20 camera
        b.Zeros(8);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildTrackAI(const DemoOval &o)
{
    const int32_t n = o.nodeCount, pitCount = PitNodeCount(o);
    // 184 is the sum of the fields written below: it holds only with 20 markers (16 to 56) and 11
    // lines of two offsets each (92 to 180). The arrays then follow without gaps in the order lap
    // nodes, pit nodes, lines.
    const uint32_t header = 184, lapNodes = header, pitNodes = lapNodes + 96 * n;
    const uint32_t lines = pitNodes + 96 * pitCount;
    DataGenBuffer b;
    b.Zeros(12);
    b.U32(1);                                                 // 12 the AI drives
    for (uint16_t m : o.markers) b.U16(m);                    // 16
    b.U32(o.limitMask);                                       // 56
    // 60 the lap
    b.U8(0);
    b.U8(0);
    b.I16(int16_t(n));
    b.I16(0);
    b.I16(int16_t(n - 1));
    b.F32(float(o.nodeSpacing));
    b.U32(lapNodes);
    // 76 the pit lane; its points may lie far across a node
    b.U8(1);
    b.U8(0);
    // The lap's node count again, not the number of pit nodes stored; that number follows from the
    // first and last node, both included.
    b.I16(int16_t(n));
    b.I16(o.pitFirstNode);
    b.I16(o.pitLastNode);
    b.F32(float(o.nodeSpacing));
    b.U32(pitNodes);
    // 92 the lines: points, then laterals
    for (uint32_t l = 0; l < DEMO_OVAL_LINES; l++) {
        b.U32(lines + l * (32 + 12) * n);
        b.U32(lines + l * (32 + 12) * n + 32 * n);
    }
    b.U32(0);                                                 // 180 no node lights

    for (int32_t i = 0; i < n; i++) Node(b, o.Node(i), o.limits, o.narrowing);
    // Pit nodes are stored from the lane's first node on, so entry k belongs to lap node (first +
    // k) % n, which carries a lane past the lap's end back to node 0.
    for (int32_t k = 0; k < pitCount; k++) Node(b, o.PitNode((o.pitFirstNode + k) % n), o.pitLimits, 1.0f);

    for (uint32_t l = 0; l < DEMO_OVAL_LINES; l++) {
        // Heading, direction and curvature are the loader's to compute.
        for (int32_t i = 0; i < n; i++) {
            Vec3(b, o.LinePoint(l, i));
            b.Zeros(20);
        }
        for (int32_t i = 0; i < n; i++) {
            DemoOvalVec p = o.LinePoint(l, i);
            b.F32(float(LateralOn(o.Node(i), p)));
            // The same point measured against the pit lane's node; outside the pit range there is
            // no such node to measure by, so 0 is stored.
            b.F32(o.InPitRange(i) ? float(LateralOn(o.PitNode(i), p)) : 0.0f);
            b.U16(o.LineSpeed(l, i));
            b.U16(0);
        }
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildCameraPaths(const DemoOval &o)
{
    DataGenBuffer b;
    b.Zeros(60);
    // Path 0: a fly-by down the front straight. Path 1: a closed loop high
    // over the infield, which the path object follows.
    std::vector<std::vector<float>> flyBy, loop;
    // Keys at -1500000, -500000, 500000 and 1500000, each looking at the track 600000 further on.
    // The eight values of a key are eye, look point, 0 and 1.
    for (int k = 0; k < 4; k++) {
        double s = -1500000.0 + k * 1000000.0;
        DemoOvalVec eye = Beside(o, s, -3.0, 80000.0), look = Beside(o, s + 600000.0, 0.0, 0.0);
        flyBy.push_back({float(eye.x), float(eye.y), float(eye.z), float(look.x), float(look.y), float(look.z), 0.0f,
                         1.0f});
    }
    // The key after the last would fall on key 0 again, so it is left out and the closed flag
    // joins the ends. Each key looks half a key step ahead.
    for (int k = 0; k < 8; k++) {
        double s = k * o.lapLength / 8.0;
        DemoOvalVec p = Beside(o, s, 6.0, 1500000.0), q = Beside(o, s + o.lapLength / 16.0, 6.0, 1500000.0);
        loop.push_back({float(p.x), float(p.y), float(p.z), float(q.x), float(q.y), float(q.z), 0.0f, 1.0f});
    }
    // The fly-by lasts 9000 ms, as an open spline's last duration is not counted; the loop lasts 8
    // x 5000 = 40000 ms.
    const std::vector<uint8_t> set = DataGenSplineSet(
        {{flyBy, {3000, 3000, 3000, 3000}, false}, {loop, std::vector<uint32_t>(8, 5000), true}});
    // The set's offsets count from its own start, so it can follow the 60 zero bytes unchanged.
    b.Bytes(set.data(), set.size());
    return b.bytes;
}

// Lists every spot as kind, number, pit lane or not, distance and lateral. Slots are set back from
// gate 0: grid slot 3 is in the second row on the right-hand value 0.45, at start - 80000 - 110000
// - 30000 = start - 220000.
std::vector<TrackDataGridSpot> TrackDataGridSpots(const DemoOval &o)
{
    std::vector<TrackDataGridSpot> spots;
    const double start = o.gates[0].distance;
    for (int16_t i = 0; i < int16_t(DEMO_OVAL_GRID_SLOTS); i++)  // two by two
        spots.push_back({0, i, false, start - 80000.0 - (i / 2) * 110000.0 - (i % 2) * 30000.0,
                         (i % 2) ? 0.45 : -0.45});
    // The pace car's spots (number -1): ahead of the grid, its pit box
    // beyond the field's, its park-up spot on the outer apron at the end of
    // the park-up stretch. The single file gives up three
    // so that the table keeps its 114.
    spots.push_back({0, -1, false, start + 200000.0, 0.0});
    // The same formula as the pit boxes below, one step past their last, so a change to their
    // start or spacing must be made here too.
    spots.push_back({1, -1, true, -1020000.0 + double(DEMO_OVAL_GRID_SLOTS) * 60000.0, -0.6});
    spots.push_back({3, -1, false, 35.0 * o.nodeSpacing, -1.08});
    for (int16_t i = 0; i < int16_t(DEMO_OVAL_GRID_SLOTS) - 3; i++)  // staggered single file
        spots.push_back({4, i, false, start - 60000.0 - i * 70000.0, (i % 2) ? 0.3 : -0.3});
    // Pit boxes on the lane's far side from the track (its lateral -1 side),
    // in a row between the lane's tapered ends.
    for (int16_t i = 0; i < int16_t(DEMO_OVAL_GRID_SLOTS); i++)
        spots.push_back({1, i, true, -1020000.0 + i * 60000.0, -0.6});
    // Two spots share one service node: 4 and 5 both use serviceNodes[2]. The odd one sits half a
    // spacing past the node, the even one serviceGap before it.
    for (int16_t i = 0; i < int16_t(DEMO_OVAL_PIT_SIDE_SPOTS); i++) {
        const double at = (o.serviceNodes[i / 2] + 0.5) * o.nodeSpacing;
        spots.push_back({2, i, false, (i % 2) ? at : at - o.serviceGap, o.serviceLateral});
    }
    for (int16_t i = 0; i < int16_t(DEMO_OVAL_AI_SPOTS); i++)
        spots.push_back({3, i, false, o.lapLength * (0.2 + 0.25 * i), 1.3});
    return spots;
}

std::vector<uint8_t> TrackDataBuildGridPositions(const DemoOval &o)
{
    std::vector<TrackDataGridSpot> spots = TrackDataGridSpots(o);
    DataGenBuffer b;
    b.I32(int32_t(spots.size()));
    b.Zeros(12);
    for (const TrackDataGridSpot &g : spots) {
        if (g.pitLane) {
            // Pit nodes sit at whole node distances; interpolate between two.
            double x = g.distance / o.nodeSpacing, f = x - std::floor(x);
            int32_t k = int32_t(std::floor(x));
            DemoOvalSample a = o.PitNode(k), c = o.PitNode(k + 1);
            DemoOvalVec pa = DemoOval::At(a, g.lateral), pc = DemoOval::At(c, g.lateral);
            DemoOvalVec at = {pa.x + (pc.x - pa.x) * f, pa.y + (pc.y - pa.y) * f, pa.z + (pc.z - pa.z) * f};
            Matrix(b, a.lateral, a.forward, at);
        } else {
            DemoOvalSample s = o.Sample(g.distance);
            Matrix(b, s.lateral, s.forward, DemoOval::At(s, g.lateral));
        }
    }
    // The matrix table has a fixed 114 places, so the kind and number pairs start at byte 7312
    // however many spots are used. More than 114 spots must not be passed, as the padding length
    // cannot go below zero.
    b.Zeros(16 + 114 * 64 - b.Size());
    // Runs in the same order as the matrices, since a pair belongs to its matrix only by index.
    for (const TrackDataGridSpot &g : spots) {
        b.I16(g.kind);
        b.I16(g.number);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildInstances(const DemoOval &o)
{
    uint32_t records = 0;
    // The header needs this count before the records are written, so the test must match the one
    // that skips placements below.
    for (uint32_t i = 0; i < o.placementCount; i++) records += o.placements[i].record ? 1 : 0;
    DataGenBuffer b;
    b.I32(int32_t(o.objectCount));
    b.I32(int32_t(records));
    b.U32(16);
    // Object records are 60 bytes (32 of text, seven floats), so with 3 objects the placement
    // records start at 196.
    b.U32(16 + 60 * o.objectCount);
    for (uint32_t i = 0; i < o.objectCount; i++) {
        const DemoOvalObject &obj = o.objects[i];
        b.FixedText(obj.recordName, 31);
        b.U8(0);
        for (int k = 0; k < 5; k++) b.F32(obj.switchDistance[k]);
        b.F32(obj.nearDistance);
        b.F32(obj.farDistance);
    }
    for (uint32_t i = 0; i < o.placementCount; i++) {
        const DemoOvalPlacement &p = o.placements[i];
        if (!p.record) continue;
        // Placements carry the object's name, while the object table above carries its recordName.
        b.FixedText(o.objects[p.object].name, 31);
        b.U8(0);
        b.I32(p.number);
        b.F32(p.nearDistance);
        b.F32(p.farDistance);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildInfo(const DemoOval &o)
{
    DataGenBuffer b;
    b.U32(0);
    // Word 0 is written as zero and info[0] is not read, so info[w] lands at byte 4 x w; the
    // section is 76 bytes.
    for (int w = 1; w < 19; w++) b.F32(o.info[w]);
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildRoadMap(const DemoOval &)
{
    // One service road outside the main straight with a lane each way,
    // between two junctions.
    const uint32_t roadOffsets = 52, junctionOffsets = 56, road = 64, lanes = 80, points = 120;
    // The offsets here are laid out by hand, with nothing patched: 2 lanes of 5 points of 24 bytes
    // put the junctions at 120 + 240 = 360 and 396. A change to any record's size has to be
    // carried into these constants.
    const uint32_t junctions = points + 2 * 5 * 24;
    DataGenBuffer b;
    b.I32(1);
    b.I32(2);
    b.Zeros(36);
    b.U32(roadOffsets);      // 44
    b.U32(junctionOffsets);  // 48
    b.U32(road);             // 52
    b.U32(junctions);        // 56
    b.U32(junctions + 36);
    // 64 the road
    b.U16(0);
    b.U16(2);
    b.U32(lanes);
    b.U32(junctions);
    b.U32(junctions + 36);
    // 80 lanes; the second runs against the road
    for (uint8_t lane = 0; lane < 2; lane++) {
        b.U32(0);
        b.U8(lane ? 0x02 : 0x00);
        b.U8(0);
        b.U16(5);
        // Equals the last point's running value below, 50 x 4 = 200.
        b.F32(200.0f);
        b.U32(0);
        b.U32(points + lane * 5 * 24);
    }
    // 120 points, both lanes stored in the road's direction
    for (uint8_t lane = 0; lane < 2; lane++)
        for (int k = 0; k < 5; k++) {
            b.F32(lane ? 620000.0f : 580000.0f);
            b.F32(0.0f);
            // Five points from -1000000 to 1000000, the lanes 40000 apart in x.
            b.F32(-1000000.0f + k * 500000.0f);
            b.F32(0.0f);
            b.F32(30.0f);
            b.F32(50.0f * k);
        }
    // junctions at the road's two ends, each with the one road
    for (int j = 0; j < 2; j++) {
        b.U32(0);
        b.U8(0);
        b.U8(0);
        b.U8(1);
        b.U8(0);
        b.Zeros(24);
        // Points back at the road, as the road's own record points at both junctions.
        b.U32(road);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildPathObjects(const DemoOval &)
{
    // The blimp of the path-object model twice: round the closed loop (camera
    // path 1) from the start, and down the open fly-by (path 0) after 2 s,
    // again 3 s after each run.
    const struct {
        uint32_t node, path;
        float start, repeat;
    } records[] = {{0, 1, 0.0f, 0.0f}, {0, 0, 2000.0f, 3000.0f}};
    DataGenBuffer b;
    b.U32(2);
    for (const auto &r : records) {
        b.U32(r.node);
        b.U32(r.path);
        b.F32(r.start);
        b.F32(r.repeat);
        b.U8(0x08);  // has an object
        b.Zeros(15);
    }
    return b.bytes;
}

std::vector<uint8_t> TrackDataBuildTrackSounds(const DemoOval &o)
{
    DataGenBuffer b;
    b.I32(int32_t(o.soundCount));
    b.U32(8);
    for (uint32_t i = 0; i < o.soundCount; i++) {
        const DemoOvalSound &s = o.sounds[i];
        b.U8(0);
        // The stored byte is the reverse of the field: 0 for a sound that starts with the others,
        // 1 for one that does not.
        b.U8(s.startsWithOthers ? 0 : 1);
        b.U16(s.bankEntry);
        b.U32(0);
        b.Zeros(8);
        Vec3(b, Beside(o, s.distance, s.lateral, s.height));  // 16
        b.F32(s.minDistance);                                 // 28
        b.Zeros(12);
        b.F32(s.maxDistance);                                 // 44
    }
    return b.bytes;
}

TrackDataWriterSections TrackDataBuildSections(const DemoOval &o)
{
    // A builder's place in this table is its section number, which also picks its version and its
    // bit in the file's mask; the three must stay in step.
    std::vector<uint8_t> (*const build[TRACKDATA_WRITER_SECTIONS])(const DemoOval &) = {
        TrackDataBuildMatter,        TrackDataBuildTriggers,  TrackDataBuildTVCameras, TrackDataBuildTrackAI,
        TrackDataBuildCameraPaths,   TrackDataBuildGridPositions, TrackDataBuildInstances, TrackDataBuildInfo,
        TrackDataBuildRoadMap,       TrackDataBuildPathObjects, TrackDataBuildTrackSounds,
    };
    TrackDataWriterSections s;
    for (uint32_t i = 0; i < TRACKDATA_WRITER_SECTIONS; i++) s.section[i] = {build[i](o), kVersions[i], true};
    return s;
}

// The directory is 8 + 11 x 12 = 140 bytes, so the first section present starts at 144. With all
// eleven present the mask is 0x7ff.
std::vector<uint8_t> TrackDataAssemble(const TrackDataWriterSections &s)
{
    DataGenBuffer b;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < TRACKDATA_WRITER_SECTIONS; i++) mask |= s.section[i].present ? 1u << i : 0u;
    b.U32(0);
    b.U32(mask);
    for (uint32_t i = 0; i < TRACKDATA_WRITER_SECTIONS; i++) {
        b.U32(0);
        b.I32(s.section[i].version);
        b.U32(0);
    }
    for (uint32_t i = 0; i < TRACKDATA_WRITER_SECTIONS; i++) {
        // A section that is absent keeps offset 0 and a clear mask bit, though its version is
        // still in the directory.
        if (!s.section[i].present) continue;
        Align(b, 16);
        // Fills the first word of entry i, after the two header words: entry 3 is at 8 + 36 = 44.
        // It must come after the alignment, or the offset would point at the padding.
        b.PatchU32(8 + 12 * i, uint32_t(b.Size()));
        b.Bytes(s.section[i].bytes.data(), s.section[i].bytes.size());
    }
    return b.bytes;
}

bool TrackDataWriteDemo(const std::string &root)
{
    const DemoOval &o = DemoOvalGet();
    std::string name = std::string(o.folder) + "/" + o.baseName + std::to_string(o.variant) + ".btd";
    // Turns backslashes in the folder or base name into forward slashes before the path goes to
    // DataGenWriteFile.
    for (char &c : name)
        if (c == '\\') c = '/';
    return DataGenWriteFile(root, name, TrackDataAssemble(TrackDataBuildSections(o)));
}
