/*
 * Turns a CarModelDescription into a tree of named nodes with box and wheel meshes, and writes
 * that tree together with the car's flat-coloured textures. The demo functions fill a description;
 * CarModelTree then has Body build four levels of detail from it, each adding the wheels, links,
 * fittings and breakable parts that belong to its level. Texture ids in a description are
 * positions in its own texture list, so the two must be changed together. CarModelWrite turns the
 * tree into bytes first and touches the disk only if that succeeds. CarModelSmallTree builds a
 * reduced tree with a single body from the race car's data.
 */
#include "tools/datagen/CarModelWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Indexed by wheel number, so the wheels array of a description must keep this order: front before
// rear, left (negative x) before right.
const char *const kSuffix[4] = {"fl", "fr", "rl", "rr"};

std::string Named(const char *stem, int wheel) { return std::string(stem) + kSuffix[wheel]; }

// A box of the demo box's 24 faces' corners mapped exactly onto c +- h.
MeshWriterImage Box(const float c[3], const float h[3], int32_t texture, uint32_t extraFlags = 0)
{
    // The demo box supplies vertices, indices and normals; only its positions and plane distances
    // are replaced below.
    MeshWriterImage m = MeshWriterDemoBox(true, texture);
    for (MeshWriterVector &p : m.positions) {
        // Only the sign of each demo corner is used, so its size doesn't matter. With centre y
        // 5000 and half height 2500, corners land on 7500 or 2500.
        p.x = c[0] + (p.x > 0.0f ? h[0] : -h[0]);
        p.y = c[1] + (p.y > 0.0f ? h[1] : -h[1]);
        p.z = c[2] + (p.z > 0.0f ? h[2] : -h[2]);
    }
    // Moving the corners makes the stored plane distances stale. The normals still hold because
    // the box stays aligned with the axes, so each distance is taken again as normal times the
    // triangle's first corner: a face with normal (0, 1, 0) and its corners at y 7500 gets 7500.
    for (size_t t = 0; t < m.facings.size(); t++) {
        const MeshWriterVector &n = m.faceNormals[size_t(m.facings[t].faceNormal)];
        const MeshWriterVector &p = m.positions[m.vertices[m.indices[3 * t]].position];
        m.facings[t].distance = n.x * p.x + n.y * p.y + n.z * p.z;
    }
    // Added to the flags the demo box already has, not put in their place.
    m.flags |= extraFlags;
    return m;
}

// The edge is a half extent: 100 gives a cube 200 across.
MeshWriterImage SmallBox(float x, float y, float z, float edge, int32_t texture)
{
    const float c[3] = {x, y, z}, h[3] = {edge, edge, edge};
    return Box(c, h, texture);
}

// A mesh of points only: positions, no records to draw.
MeshWriterImage Points(const std::vector<MeshWriterVector> &points)
{
    // Callers may still add morph frames to the result, as is done for the collision vertices.
    MeshWriterImage m;
    m.parts = MESHWRITER_POSITIONS;
    m.positions = points;
    return m;
}

// Elements 12 to 14 of the local matrix hold the translation; the others keep their defaults, so a
// node is unturned unless BoxNode changes it.
MeshTreeWriterNode Node(const std::string &name, float x, float y, float z)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.local[12] = x, n.local[13] = y, n.local[14] = z;
    return n;
}

// The mesh is taken by value and moved in. A caller that passes a named mesh keeps its own copy
// and can use it for several nodes, as Wheels does.
MeshTreeWriterNode NodeWith(const std::string &name, float x, float y, float z, MeshWriterImage mesh)
{
    MeshTreeWriterNode n = Node(name, x, y, z);
    n.meshes.push_back(std::move(mesh));
    return n;
}

// A box node: its mesh centred on the node, turned about z by the angle.
MeshTreeWriterNode BoxNode(const CarModelBoxDescription &b, int32_t texture, uint32_t extraFlags = 0)
{
    // The box is built around the origin because the node's matrix does the placing; using the
    // position in both would shift it twice.
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    MeshTreeWriterNode n = NodeWith(b.node, b.at[0], b.at[1], b.at[2], Box(zero, b.half, texture, extraFlags));
    if (b.angleZ != 0.0f) {
        const float c = std::cos(b.angleZ), s = std::sin(b.angleZ);
        // Each row holds the image of one axis: x goes to (c, s) and y to (-s, c). A positive
        // angle therefore turns x towards y.
        n.local[0] = c, n.local[1] = s, n.local[4] = -s, n.local[5] = c;
    }
    return n;
}

// The carriers with their wheels; with layers, the blurred and dirt layers
// of each wheel too.
void Wheels(const CarModelDescription &car, bool layers, MeshTreeWriterNode *body)
{
    for (int w = 0; w < 4; w++) {
        const CarModelWheelDescription &d = car.wheels[w];
        // The wheel hangs below its carrier, so its offset is counted from the carrier: the race
        // car's front left wheel sits at x -8000 - 300 = -8300. The carrier's own box has a half
        // edge of 0.4 of the wheel radius, 1160 for a radius of 2900, and so stays inside the
        // wheel's outline.
        MeshTreeWriterNode carrier =
            NodeWith(Named("brakes_", w), d.carrier[0], d.carrier[1], d.carrier[2],
                     SmallBox(0.0f, 0.0f, 0.0f, d.radius * 0.4f, car.lightTexture));
        const MeshWriterImage wheel = MeshWriterWheel(true, car.tyreTexture, d.radius, d.half);
        carrier.children.push_back(NodeWith(Named("wheel_", w), d.offset[0], d.offset[1], d.offset[2], wheel));
        // The layers reuse the plain wheel's mesh and offset and differ in name only. Each stem
        // ends in an underscore so that Named gives names such as "wheel_blurred_fl".
        if (layers)
            for (const char *stem : {"wheel_blurred_", "wheel_dirt_", "wheel_blurred_dirt_"})
                carrier.children.push_back(NodeWith(Named(stem, w), d.offset[0], d.offset[1], d.offset[2], wheel));
        // The carrier is moved into the body last; children added to it after this would not reach
        // the tree.
        body->children.push_back(std::move(carrier));
    }
}

// The instruments and the driver, seen from on board and from close by.
void Cockpit(const CarModelDescription &car, MeshTreeWriterNode *body)
{
    // Heights are measured from 600 below the top of the body box: 5000 + 2500 - 600 = 6900 for
    // the race car.
    const float top = car.bodyCentre[1] + car.bodyHalf[1] - 600.0f, mid = car.bodyCentre[2];
    const int32_t light = car.lightTexture;
    for (const char *name : {"rev_counter_needle", "speedo_needle"})
        body->children.push_back(NodeWith(name, 0.0f, top - 500.0f, mid + 9000.0f, SmallBox(0, 0, 0, 100.0f, light)));
    // Each light has an off and an on node at the same place. The x positions run from -900 to 600
    // in steps of 300, with light 4 on the centre line.
    for (int i = 1; i <= 6; i++)
        for (const char *state : {"_off", "_on"})
            body->children.push_back(NodeWith("revlight" + std::to_string(i) + state, float(i - 4) * 300.0f,
                                              top - 300.0f, mid + 9200.0f, SmallBox(0, 0, 0, 100.0f, light)));
    body->children.push_back(Node("driverseat_null", 0.0f, car.bodyCentre[1], mid - 2000.0f));
    body->children.push_back(Node("driverhead_null", 0.0f, top, mid - 2000.0f));
    body->children.push_back(NodeWith("driver", 0.0f, top, mid - 2000.0f, SmallBox(0, 0, 0, 500.0f, light)));
    body->children.push_back(
        NodeWith("interior_facing_glass", 0.0f, top, mid + 6000.0f, SmallBox(0, 0, 0, 400.0f, light)));
}

// Lights, instruments, driver mounts and glass, around the cockpit.
void Fittings(const CarModelDescription &car, bool all, MeshTreeWriterNode *body)
{
    // Lamps sit 600 inside the end of the body box: -22000 + 600 = -21400 at the race car's rear.
    const float back = car.bodyCentre[2] - car.bodyHalf[2] + 600.0f;
    const float top = car.bodyCentre[1] + car.bodyHalf[1] - 600.0f;
    const int32_t light = car.lightTexture;
    // Every lamp state is a node of its own at one shared position, not one node that changes.
    for (const char *name : {"tail_lights_off", "tail_lights_on", "brake_lights_off", "brake_lights_medium",
                             "brake_lights_on", "brake_light_glow", "tail_light_glow"})
        body->children.push_back(NodeWith(name, 0.0f, top - 1000.0f, back, SmallBox(0, 0, 0, 300.0f, light)));
    // The coarser level that passes false ends here, with rear lamps only.
    if (!all) return;
    const float front = car.bodyCentre[2] + car.bodyHalf[2] - 600.0f, mid = car.bodyCentre[2];
    for (const char *name : {"head_light_beam", "head_light_beam_L", "head_light_beam_R"})
        body->children.push_back(NodeWith(name, 0.0f, top - 1000.0f, front, SmallBox(0, 0, 0, 300.0f, light)));
    Cockpit(car, body);
    if (car.sirens) {
        // The boxes have a half edge of 400, so raising them by 400 rests them on the roof: for
        // the service car the roof is at 10000 and the centres are at 10400. The glow nodes carry
        // no mesh.
        const float roof = car.bodyCentre[1] + car.bodyHalf[1];
        for (const char *name : {"siren_off", "siren_on_a", "siren_on_b"})
            body->children.push_back(NodeWith(name, 0.0f, roof + 400.0f, mid, SmallBox(0, 0, 0, 400.0f, light)));
        for (const char *name : {"siren_glow_null", "siren_glow_a_null", "siren_glow_b_null"})
            body->children.push_back(Node(name, 0.0f, roof + 400.0f, mid));
    }
}

void Breakables(const CarModelDescription &car, bool withCv, MeshTreeWriterNode *body)
{
    // With withCv set, cvPoints is read at the same index as breakables and must have at least as
    // many entries. A car without breakables adds nothing here.
    for (size_t i = 0; i < car.breakables.size(); i++) {
        const CarModelBoxDescription &b = car.breakables[i];
        // The wings collide; the nose is drawn only.
        const bool wing = b.node.find("wing") != std::string::npos;
        // The name decides both choices: any node with "wing" in it gets the trim texture and flag
        // 0x40, the flag that the collision_polys box also carries.
        MeshTreeWriterNode n = BoxNode(b, wing ? car.trimTexture : car.bodyTexture, wing ? 0x40u : 0u);
        if (withCv) {
            // The prefix is ten characters long and the last underscore starts the suffix, so
            // "breakable_wing_f_m8" gives 16 - 10 = 6 characters, "wing_f", and the child is named
            // "cv_wing_f". Names must keep this form.
            const std::string part = b.node.substr(10, b.node.rfind('_') - 10);  // "breakable_" ... "_m<n>"
            // The given point, then the corners of the part's box: a part
            // that breaks off tumbles on these.
            std::vector<MeshWriterVector> cv = {car.cvPoints[i]};
            // Bits 0, 1 and 2 of k pick the negative side in x, y and z: k = 5 gives (-x, +y, -z).
            // With the given point first, the mesh has nine points, all relative to the part's
            // node.
            for (int k = 0; k < 8; k++)
                cv.push_back({k & 1 ? -b.half[0] : b.half[0], k & 2 ? -b.half[1] : b.half[1],
                              k & 4 ? -b.half[2] : b.half[2], 1.0f});
            n.children.push_back(NodeWith("cv_" + part, 0.0f, 0.0f, 0.0f, Points(cv)));
        }
        body->children.push_back(std::move(n));
    }
}

// Level 0 is the view from on board and level 1 the full car, the only one with links other than
// the steering wheel, collision meshes, shadow and cv points. Level 2 keeps plain wheels, rear
// lamps and breakables; level 3 has just the shell and plain wheels.
MeshTreeWriterNode Body(const CarModelDescription &car, int lod)
{
    MeshTreeWriterNode body = Node("body_lod" + std::to_string(lod), 0.0f, 0.0f, 0.0f);
    body.meshes.push_back(Box(car.bodyCentre, car.bodyHalf, car.bodyTexture));
    if (lod == 0) {
        // The finest body carries a second shell.
        const float h[3] = {car.bodyHalf[0] * 0.5f, car.bodyHalf[1] * 0.5f, car.bodyHalf[2] * 0.5f};
        body.meshes.push_back(Box(car.bodyCentre, h, car.bodyTexture));
        // Seen from on board: plain wheels, the steering wheel, the cockpit
        // and the breakable parts, few enough nodes that a full field of
        // cars fits the engine's frames.
        Wheels(car, false, &body);
        // The steering wheel is found by its exact node name; a car without such a link simply
        // gets none at this level.
        for (const CarModelBoxDescription &link : car.links)
            if (link.node == "steering_wheel") body.children.push_back(BoxNode(link, car.lightTexture));
        Cockpit(car, &body);
        Breakables(car, false, &body);
        return body;
    }
    // Level 0 has already returned, so from here on "lod <= 1" means level 1 alone.
    Wheels(car, lod <= 1, &body);
    if (lod <= 1)
        for (const CarModelBoxDescription &link : car.links) body.children.push_back(BoxNode(link, car.lightTexture));
    if (lod <= 2) Fittings(car, lod <= 1, &body);
    if (lod <= 2) Breakables(car, lod == 1, &body);
    if (lod == 1) {
        // The base positions are the intact points, and the morph frames hold the intact set again
        // as frame 0 and the broken set as frame 1. All must list the 12 points in the same order,
        // since a point is matched by its index.
        MeshWriterImage vertices = Points(std::vector<MeshWriterVector>(car.collisionVertices[0], car.collisionVertices[0] + 12));
        for (const auto &frame : car.collisionVertices) vertices.morphFrames.emplace_back(frame, frame + 12);
        body.children.push_back(NodeWith("collision_vertices", 0.0f, 0.0f, 0.0f, std::move(vertices)));
        body.children.push_back(NodeWith("collision_polys", 0.0f, 0.0f, 0.0f,
                                         Box(car.collisionPolyCentre, car.collisionPolyHalf, car.bodyTexture, 0x40u)));
        // The underside of the body box, 2500 for the race car; the shadow and both hard points
        // lie at this height, the hard points at the front and rear ends.
        const float y = car.bodyCentre[1] - car.bodyHalf[1];
        body.children.push_back(
            NodeWith("shadow", 0.0f, y, car.bodyCentre[2], SmallBox(0, 0, 0, 500.0f, car.lightTexture)));
        body.children.push_back(Node("hard_point_1", 0.0f, y, car.bodyCentre[2] + car.bodyHalf[2]));
        body.children.push_back(Node("hard_point_2", 0.0f, y, car.bodyCentre[2] - car.bodyHalf[2]));
    }
    return body;
}

// The position is the carrier's; the offset moves the wheel sideways only, away from the car's
// centre when it has the sign of x.
void SetWheel(CarModelWheelDescription *w, float x, float y, float z, float offset, float radius, float half)
{
    *w = CarModelWheelDescription{{x, y, z}, {offset, 0.0f, 0.0f}, radius, half};
}

// Suspension and steering links of the left side and their right twins.
void Links(CarModelDescription *car, const std::vector<CarModelBoxDescription> &left)
{
    // Each left link is followed at once by its twin, mirrored across x = 0. Mirroring reverses a
    // turn about z, so the angle changes sign too: "shock_top_fl" at x -1500 with angle 0.3 gives
    // "shock_top_fr" at 1500 with -0.3. Only the last letter of the name is replaced, so left
    // names must end in "l".
    for (const CarModelBoxDescription &l : left) {
        car->links.push_back(l);
        CarModelBoxDescription r = l;
        r.node.replace(r.node.size() - 1, 1, "r");
        r.at[0] = -l.at[0];
        r.angleZ = -l.angleZ;
        car->links.push_back(r);
    }
}

// Fills frame 0 with the intact points and frame 1 with the broken ones; w is 1 throughout.
void Vertices(CarModelDescription *car, const float (*points)[3], const float (*broken)[3])
{
    for (int i = 0; i < 12; i++) {
        car->collisionVertices[0][i] = MeshWriterVector{points[i][0], points[i][1], points[i][2], 1.0f};
        car->collisionVertices[1][i] = MeshWriterVector{broken[i][0], broken[i][1], broken[i][2], 1.0f};
    }
}

// An image's place in the list is its texture id, so a colour inserted in the middle renumbers
// those after it.
std::vector<TextureSetImage> Textures(const std::vector<uint32_t> &colours)
{
    std::vector<TextureSetImage> images;
    for (uint32_t c : colours) images.push_back(TextureSetFlat(32, 32, c, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
    return images;
}

}  // namespace

CarModelDescription CarModelDemoRacer()
{
    CarModelDescription car;
    car.name = "racer";
    const float centre[3] = {0.0f, 5000.0f, 0.0f}, half[3] = {4500.0f, 2500.0f, 22000.0f};
    std::copy(centre, centre + 3, car.bodyCentre);
    std::copy(half, half + 3, car.bodyHalf);
    SetWheel(&car.wheels[0], -8000.0f, 3300.0f, 16000.0f, -300.0f, 2900.0f, 1700.0f);
    SetWheel(&car.wheels[1], 8000.0f, 3300.0f, 16000.0f, 300.0f, 2900.0f, 1700.0f);
    SetWheel(&car.wheels[2], -8200.0f, 3493.0f, -14000.0f, -300.0f, 3293.0f, 2000.0f);
    SetWheel(&car.wheels[3], 8200.0f, 3493.0f, -14000.0f, 300.0f, 3293.0f, 2000.0f);
    Links(&car, {{"suspension_top_fl", {-3000.0f, 4500.0f, 16000.0f}, {200.0f, 200.0f, 200.0f}},
                 {"suspension_bottom_fl", {-2500.0f, 2000.0f, 16000.0f}, {200.0f, 200.0f, 200.0f}},
                 {"shock_top_fl", {-1500.0f, 6000.0f, 15000.0f}, {200.0f, 200.0f, 200.0f}, 0.3f},
                 {"suspension_top_rl", {-3000.0f, 4700.0f, -14000.0f}, {200.0f, 200.0f, 200.0f}},
                 {"suspension_bottom_rl", {-3000.0f, 2200.0f, -14000.0f}, {200.0f, 200.0f, 200.0f}, -0.2f},
                 {"shock_top_rl", {-1000.0f, 6500.0f, -13000.0f}, {200.0f, 200.0f, 200.0f}, 0.5f},
                 {"steer_rodend_fl", {-6000.0f, 3600.0f, 17500.0f}, {150.0f, 150.0f, 150.0f}}});
    // Links on the centre line have no twin, so they are added directly and not through Links,
    // which would double them.
    car.links.push_back({"steer_center", {0.0f, 3600.0f, 17500.0f}, {300.0f, 150.0f, 150.0f}});
    car.links.push_back({"steering_wheel", {0.0f, 6000.0f, 8000.0f}, {800.0f, 800.0f, 100.0f}});
    // The order matters twice: cvPoints below follows it, and CarModelSmallTree keeps only the
    // first entry, the front wing.
    car.breakables = {{"breakable_wing_f_m8", {0.0f, 2800.0f, 20000.0f}, {6000.0f, 300.0f, 1500.0f}},
                      {"breakable_wing_r_m6", {0.0f, 8000.0f, -21000.0f}, {4500.0f, 800.0f, 1000.0f}},
                      {"breakable_nose_m12", {0.0f, 4000.0f, 19000.0f}, {2000.0f, 1000.0f, 3000.0f}}};
    car.cvPoints = {{0.0f, 0.0f, 1000.0f, 1.0f}, {0.0f, 500.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 2000.0f, 1.0f}};
    // Three points on the front wing (the middle one inside the nose's box
    // too), one on the nose, two on the rear wing, six on the body alone.
    const float points[12][3] = {{-5500, 2800, 21000}, {5500, 2800, 21000}, {0, 3000, 21000},  {0, 5000, 22000},
                                 {-4000, 8500, -21000}, {4000, 8500, -21000}, {-4500, 2500, 10000}, {4500, 2500, 10000},
                                 {-4500, 2500, -10000}, {4500, 2500, -10000}, {-4500, 7500, 0},    {4500, 7500, 0}};
    float broken[12][3];
    // The index tests rely on the order of the points above. A front wing point goes from z 21000
    // to 19000, a rear wing point from y 8500 to 7000; the others are the same in both frames.
    for (int i = 0; i < 12; i++) {
        std::copy(points[i], points[i] + 3, broken[i]);
        if (i < 3) broken[i][2] -= 2000.0f;    // the front wing folds back
        if (i == 4 || i == 5) broken[i][1] -= 1500.0f;  // the rear wing drops
    }
    Vertices(&car, points, broken);
    // The collision box is the body box itself, so wheels and wings lie outside it.
    std::copy(centre, centre + 3, car.collisionPolyCentre);
    std::copy(half, half + 3, car.collisionPolyHalf);
    // 0, 1 the liveries, 2, 3 their trims, 4 the number panel (made
    // writable), 5 the tyres, 6 the lights.
    car.bodyTexture = 0, car.trimTexture = 2, car.tyreTexture = 5, car.lightTexture = 6;
    // CarDataDemoRacer uses the same numbers for its liveries, trims and writable texture, so a
    // change of order here must be made there too.
    car.textures = Textures({0xffc01010u, 0xff1030c0u, 0xffffffffu, 0xfff0d000u, 0xff202020u, 0xff181818u, 0xffffe0a0u});
    return car;
}

CarModelDescription CarModelDemoPace()
{
    CarModelDescription car;
    car.name = "pace";
    const float centre[3] = {0.0f, 6000.0f, 0.0f}, half[3] = {9000.0f, 4000.0f, 24000.0f};
    std::copy(centre, centre + 3, car.bodyCentre);
    std::copy(half, half + 3, car.bodyHalf);
    SetWheel(&car.wheels[0], -8400.0f, 3400.0f, 14500.0f, -250.0f, 3100.0f, 1800.0f);
    SetWheel(&car.wheels[1], 8400.0f, 3400.0f, 14500.0f, 250.0f, 3100.0f, 1800.0f);
    SetWheel(&car.wheels[2], -8400.0f, 3400.0f, -13500.0f, -250.0f, 3100.0f, 1800.0f);
    SetWheel(&car.wheels[3], 8400.0f, 3400.0f, -13500.0f, 250.0f, 3100.0f, 1800.0f);
    // A saloon: struts without shock nodes.
    Links(&car, {{"suspension_top_fl", {-6000.0f, 6000.0f, 14500.0f}, {200.0f, 200.0f, 200.0f}},
                 {"suspension_bottom_fl", {-5000.0f, 2500.0f, 14500.0f}, {200.0f, 200.0f, 200.0f}},
                 {"suspension_top_rl", {-6000.0f, 6000.0f, -13500.0f}, {200.0f, 200.0f, 200.0f}},
                 {"suspension_bottom_rl", {-5000.0f, 2500.0f, -13500.0f}, {200.0f, 200.0f, 200.0f}},
                 {"steer_rodend_fl", {-7000.0f, 3000.0f, 12500.0f}, {150.0f, 150.0f, 150.0f}}});
    // Left of the centre line, unlike the race car's; it has no twin and so bypasses Links.
    car.links.push_back({"steering_wheel", {-3500.0f, 7000.0f, 4000.0f}, {800.0f, 800.0f, 100.0f}});
    car.sirens = true;
    const float points[12][3] = {{-9000, 2000, 24000},  {9000, 2000, 24000},  {-9000, 10000, 24000},
                                 {9000, 10000, 24000},  {-9000, 2000, -24000}, {9000, 2000, -24000},
                                 {-9000, 10000, -24000}, {9000, 10000, -24000}, {-9000, 6000, 0},
                                 {9000, 6000, 0},       {0, 10000, 12000},    {0, 10000, -12000}};
    float broken[12][3];
    // The first four points are the front corners; they move from z 24000 to 22500.
    for (int i = 0; i < 12; i++) {
        std::copy(points[i], points[i] + 3, broken[i]);
        if (i < 4) broken[i][2] -= 1500.0f;  // a crumpled front
    }
    Vertices(&car, points, broken);
    std::copy(centre, centre + 3, car.collisionPolyCentre);
    std::copy(half, half + 3, car.collisionPolyHalf);
    // Body and trim share texture 0, which CarModelTree then lists once.
    car.bodyTexture = 0, car.trimTexture = 0, car.tyreTexture = 1, car.lightTexture = 2;
    car.textures = Textures({0xfff0f0f0u, 0xff181818u, 0xffffd000u});
    return car;
}

MeshTreeWriterTree CarModelTree(const CarModelDescription &car)
{
    MeshTreeWriterTree t;
    // Lists each id once, in order of first use: 0, 2, 5, 6 for the race car and 0, 1, 2 for the
    // service car. Textures that no mesh uses, such as the race car's second livery, are written
    // with the set but not listed here.
    for (int32_t id : {car.bodyTexture, car.trimTexture, car.tyreTexture, car.lightTexture})
        if (std::find(t.textureIds.begin(), t.textureIds.end(), uint32_t(id)) == t.textureIds.end())
            t.textureIds.push_back(uint32_t(id));
    t.root.name = car.name;
    for (int lod = 0; lod < 4; lod++) t.root.children.push_back(Body(car, lod));
    return t;
}

MeshTreeWriterTree CarModelSmallTree()
{
    const CarModelDescription car = CarModelDemoRacer();
    MeshTreeWriterTree t;
    // Every mesh below must use one of these two ids, which is why wheels and link take the trim
    // texture here.
    t.textureIds = {uint32_t(car.bodyTexture), uint32_t(car.trimTexture)};
    t.root.name = "small";
    MeshTreeWriterNode body = Node("body_lod1", 0.0f, 0.0f, 0.0f);
    body.meshes.push_back(Box(car.bodyCentre, car.bodyHalf, car.bodyTexture));
    for (int w = 0; w < 4; w++) {
        const CarModelWheelDescription &d = car.wheels[w];
        MeshTreeWriterNode carrier = Node(Named("brakes_", w), d.carrier[0], d.carrier[1], d.carrier[2]);
        // The wheels are plain boxes here: half the width along x, the radius along y and z. Their
        // carriers have no mesh.
        const float zero[3] = {0.0f, 0.0f, 0.0f}, half[3] = {d.half, d.radius, d.radius};
        carrier.children.push_back(
            NodeWith(Named("wheel_", w), d.offset[0], d.offset[1], d.offset[2], Box(zero, half, car.trimTexture)));
        body.children.push_back(std::move(carrier));
    }
    // Entry 0 is "suspension_top_fl", the first link given to Links.
    body.children.push_back(BoxNode(car.links[0], car.trimTexture));
    // Works on a copy cut down to one breakable. Its cvPoints keep all three entries, of which
    // only the first is read.
    CarModelDescription one = car;
    one.breakables.resize(1);
    Breakables(one, true, &body);
    MeshWriterImage vertices = Points(std::vector<MeshWriterVector>(car.collisionVertices[0], car.collisionVertices[0] + 12));
    for (const auto &frame : car.collisionVertices) vertices.morphFrames.emplace_back(frame, frame + 12);
    body.children.push_back(NodeWith("collision_vertices", 0.0f, 0.0f, 0.0f, std::move(vertices)));
    body.children.push_back(NodeWith("collision_polys", 0.0f, 0.0f, 0.0f,
                                     Box(car.collisionPolyCentre, car.collisionPolyHalf, car.bodyTexture, 0x40u)));
    t.root.children.push_back(std::move(body));
    return t;
}

bool CarModelWrite(const std::string &root, const std::string &folder, const std::string &file,
                   const CarModelDescription &car)
{
    const std::vector<uint8_t> bytes = MeshTreeWriteImage(CarModelTree(car));
    // An empty image is the sign of failure; returning here leaves both the model file and the
    // textures unwritten.
    if (bytes.empty()) {
        std::fprintf(stderr, "CarModelWriter: the tree of %s does not fit its layout\n", file.c_str());
        return false;
    }
    // The model goes to a path such as "Cars/Racer/m1/Racer.mtm". Textures are tried only after it
    // is written, so if they fail the new model file stays behind.
    return DataGenWriteFile(root, "Cars/" + folder + "/m1/" + file + ".mtm", bytes) &&
           TextureSetWrite(root, "Cars\\" + folder, car.textures);
}

bool CarModelWriteDemo(const std::string &root)
{
    // The service car is not attempted if the race car fails.
    return CarModelWrite(root, "Racer", "Racer", CarModelDemoRacer()) &&
           CarModelWrite(root, "Pace", "Pace", CarModelDemoPace());
}
