#include "tools/datagen/DemoOval.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLap = 1.5 * 1609.344 * 10000.0; // 1.5 miles in 0.1 mm
constexpr int32_t kNodes = 256;
constexpr double kSpacing = kLap / kNodes;         // 94297.5
constexpr double kRadius = 2600000.0;
// The racing lines take their turn speeds 40 m ahead of each turn.
constexpr double kTurnSpeedLead = 400000.0;
// The pit lines' speeds (mph) where they meet the lane's node set, and what
// each node further from it adds, up to the racing speed.
constexpr int32_t kPitLineSpeedAtLane = 60;
constexpr int32_t kPitLineSpeedPerNode = 5;
constexpr double kStraight = (kLap - 2.0 * kPi * kRadius) * 0.5;

double Deg(double d) { return d * kPi / 180.0; }
double SmoothStep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}
double Wrap(double s)
{
    s = std::fmod(s, kLap);
    return s < 0.0 ? s + kLap : s;
}
// Distance s as a signed offset from node 0, in (-lap/2, lap/2].
double AroundStart(double s)
{
    s = Wrap(s);
    return s > kLap * 0.5 ? s - kLap : s;
}

const uint8_t kFractionTextures[] = {12};
const DemoOvalTimedTexture kTimedTextures[] = {{13, 100}, {14, 250}};

const DemoOvalObject kObjects[] = {
    // The record name carries the "outside" suffix the track data cuts off.
    {"Tree", "Treeoutside", 3, {500000.0f, 1500000.0f, 0, 0, 0}, 0.0f, 3000000.0f, {1, 1, 1, 0, 0}, true},
    {"Sign", "Sign", 2, {800000.0f, 0, 0, 0, 0}, 0.0f, 2500000.0f, {0, 0, 0, 0, 0}, false},
    // Far distance 4000000: drawn every frame, outside the draw octree.
    {"LightTower", "LightTower", 1, {0, 0, 0, 0, 0}, 0.0f, 4000000.0f, {0, 0, 0, 0, 0}, true},
};

const DemoOvalPlacement kPlacements[] = {
    {0, 0, 5500000.0, 4.0, 0.0, false, 0, 0},   {0, 1, 6000000.0, 4.5, 0.0, false, 0, 0},
    {0, 2, 6500000.0, 4.0, 0.0, true, 0.0f, 2000000.0f},
    {0, 3, 17000000.0, 4.0, 0.0, false, 0, 0},  {0, 4, 18000000.0, 4.5, 0.0, false, 0, 0},
    {0, 5, 700000.0, -5.0, 0.0, false, 0, 0},   // between the pit area's wall and the grandstand
    {1, 0, 800000.0, -5.2, 0.0, false, 0, 0},   {1, 1, 12500000.0, -2.2, 0.0, true, 0.0f, 1800000.0f},
    {2, 0, 3000000.0, -3.0, 0.0, false, 0, 0},  {2, 1, 9000000.0, -3.0, 0.0, false, 0, 0},
    {2, 2, 15000000.0, -3.0, 0.0, false, 0, 0}, {2, 3, 21000000.0, -3.0, 0.0, false, 0, 0},
};

const DemoOvalSound kSounds[] = {
    {12, true, 0.0, -3.5, 60000.0, 20.0f, 400.0f},           // main grandstand crowd
    {12, true, kStraight * 0.5 + kPi * kRadius * 0.5, -3.5, 60000.0, 20.0f, 300.0f},
    {16, false, -600000.0, -3.6, 30000.0, 10.0f, 200.0f},    // pit horn, started on demand
};

const DemoOvalTVCamera kTVCameras[] = {
    {0.0, -3.0, 150000.0, 0x05, -1, 1.0f, 0.0f, 0x01, 0.0, 2000000.0f},
    {kLap * 1 / 8, -3.0, 150000.0, 0x03, -1, 1.0f, 0.0f, 0x00, kLap * 1 / 8, 2000000.0f},
    {kLap * 2 / 8, 5.0, 200000.0, 0x01, -1, 1.5f, 0.0f, 0x04, kLap * 2 / 8, 2000000.0f},
    {kLap * 3 / 8, -3.0, 150000.0, 0x03, -1, 1.0f, 0.0f, 0x00, kLap * 3 / 8, 2000000.0f},
    {kLap * 4 / 8, -3.0, 150000.0, 0x01, 0, 1.0f, 5.0f, 0x00, kLap * 4 / 8, 2000000.0f},
    {kLap * 5 / 8, -3.0, 150000.0, 0x03, -1, 1.0f, 0.0f, 0x00, kLap * 5 / 8, 2000000.0f},
    {kLap * 6 / 8, 5.0, 200000.0, 0x01, -1, 1.0f, 0.0f, 0x00, kLap * 6 / 8, 2000000.0f},
    {kLap * 7 / 8, -3.0, 150000.0, 0x03, -1, 1.0f, 0.0f, 0x00, kLap * 7 / 8, 2000000.0f},
};

DemoOval Build()
{
    DemoOval o{};
    o.folder = "Tracks\\Texas";
    o.baseName = "Texas";
    o.title = "Texas";
    o.variant = 0;
    o.skyFlags = 0;                 // sky pair 0 and 1: also the pair loaded at start-up
    o.sunAzimuthDegrees = 135.0f;
    // Sky 0 gives its colours; sky 1 leaves ambient and sun to the sampler
    // and has no fog. The baked light is doubled on the device, so sun and
    // ambient together come to about half brightness on the road.
    o.skies[0] = {0, 0, {0xff6f9fd8u, 0xff3f6fc0u, 0xff7aa6dcu, 0xff82acdeu, 0xff76a2dau},
                  "Ambient_Colour 90 90 100\nAmbient_Brightness 0.5\nSun_Colour 255 240 220\n"
                  "Sun_Brightness 0.5\nSun_Azimuth 135\nSun_Elevation 35\nFog_Colour 170 185 200\n"
                  "Fog_Brightness 1.0\nFog_Start 800\nFog_End 9000\n"};
    o.skies[1] = {1, 5, {0xffd89f6fu, 0xff8f5f9fu, 0xffdca67au, 0xffdeac82u, 0xffdaa276u},
                  "Ambient_Brightness 0.4\nSun_Brightness 0.6\nSun_Elevation 25\n"};
    const uint32_t colours[DEMO_TEX_COUNT] = {
        0xff808080u, 0xff3a3a3eu, 0xff2f8f2fu, 0xffa08060u, 0xffc03030u, 0xffe8e8e8u, 0xffb0b0b8u,
        0xff909090u, 0xff5a5a60u, 0xff707078u, 0xff9a9aa0u, 0xfff8f8f8u, 0xfff0c020u, 0xff2050e0u,
        0xffe0e040u, 0xff4060a0u, 0xff1f5f1fu, 0xffe02020u, 0xff606070u, 0xffc06080u, 0xff5f7f3fu};
    std::copy(colours, colours + DEMO_TEX_COUNT, o.textureColours);
    o.wallHeight = 12000.0;
    o.grassOutside = 600000.0;
    o.grassInside = 900000.0;
    o.markingWidth = 2000.0;

    o.lapLength = kLap;
    o.nodeCount = kNodes;
    o.nodeSpacing = kSpacing;
    o.straightLength = kStraight;
    o.turnRadius = kRadius;
    o.trackWidth = 150000.0;
    o.bankStraight = Deg(5.0);
    o.bankTurn = Deg(24.0);
    // The banking eases over 120 m about each end of a turn: a car on a
    // racing line, which swings from high on the straights to low in the
    // turns, drops and climbs about 2 m there, and over the 40 m this took
    // before it came off the crest at a turn's exit with its front wheels in
    // the air (and the AI, which lets go while they are, off its line).
    o.bankTransition = 1200000.0;

    // The lane's node set reaches from the outer edge at the end of turn two
    // (228) to the outer edge beyond the first turn's start (28): a car
    // crossing the edge for the lane is on the lane's nodes at once. Its full
    // width, behind the pit wall, lies between the markers "Pit Lane Start"
    // (238) and "Pit Lane End" (18).
    o.pitFirstNode = 228;
    o.pitLastNode = 28;
    o.pitWidth = 120000.0;
    o.apronWidth = 40000.0;
    o.garageWidth = 80000.0;
    // Outer track edge, outer apron, a 10000-wide pit wall, then half the
    // pit lane.
    o.pitOffset = o.trackWidth * 0.5 + o.apronWidth + 10000.0 + o.pitWidth * 0.5;
    // At its ends the lane's lines meet on its pit line, just beyond the
    // outer edge (lap lateral -1.01) and within the lap nodes' reach (1.1),
    // so a car on them is on one node set or the other; a node on the lane
    // is beyond that reach and the car is on the lane's nodes, clear of the
    // track before "Pit Entry".
    o.pitTaperStart = 100000.0;
    o.pitTaperNodes = 10;
    o.pitAreaFirstNode = 219;
    o.pitAreaLastNode = 37;
    o.pitRampNodes = 8;
    o.pitApronLateral = -1.0;

    const uint16_t markers[DEMO_OVAL_MARKERS] = {
        // In lap order: late start 222, approach 226, line blend end 229,
        // rolling start 230, speed blend 232, late end 234, crawl approach
        // 236, pit lane 238, crawl request end 239, entry 240, player entry
        // 242, wait 250..6, exit 14, player exit 18 with the lane's end,
        // depart 24, park-up 29..33. The line blend ends on the lane's
        // tapered start, ahead of the stretch where a car bound for the lane
        // must be off the lap. The pace car parks up beyond the low edge, on
        // the outer apron past the lane's last node (a car there is on the
        // lap's nodes, not the lane's) and before the outer wall steps in.
        238, 18,  // Pit Lane Start, Pit Lane End
        240, 14,  // Pit Entry, Pit Exit
        206, 24,  // Pit Approach, Pit Depart
        242, 18,  // Pit Player Entry, Pit Player Exit
        250, 6,   // Pit Wait Start, Pit Wait End
        236, 239, // Crawl Pit Approach, Crawl Pit Req End
        220, 229, // Pit Caution Approach, Pit Line Blend End
        232,      // Pit Speed Blend Start
        202, 234, // Pit Request Late Start, Pit Request Late End
        230,      // Rolling Start Accel
        29, 33,   // Safety ParkUp Start, Safety ParkUp End
    };
    std::copy(markers, markers + DEMO_OVAL_MARKERS, o.markers);

    o.gates[0] = {"Start", kSpacing * 0.5, 450000.0, 1.0f};
    o.gates[1] = {"Split 1", kLap * 0.5, 250000.0, 1.0f};
    o.gates[2] = {"Split 2", kLap * 0.75, 250000.0, 1.0f};
    o.gates[3] = {"S.C. Lights Off", kLap - kStraight * 0.5 + 200000.0, 250000.0, 1.0f};
    o.gates[4] = {"Rolling Start", 230.0 * kSpacing, 250000.0, 1.0f};

    // Edge factor: node values are bank angles in units of pi (0.028 on the
    // straights, 0.133 in the turns), curvatures those of the driving lines
    // (about 0.046 in the turns). The AI steering's words: 5 (byte 20) and 6
    // and 17 (24, 68) the curvature gains with and against the error (4: a
    // car pushed wide of its line in a turn closes on it four times as
    // firmly), 7 (28) the load scale, 8 (32) the corridor look-ahead of the
    // behaviour merge (1000: one second of travel ahead), 9 (36) the
    // high-speed curvature feed-forward, small enough that a car holds its
    // line through the turns instead of cutting inside it, 10 (40) the
    // look-ahead time, 11 (44) the least steering gain (0.8: a car alone,
    // whose lateral weight from the lane choice is a few hundredths, closes
    // on its line within about a second; at 0.1 it ran 0.4 off it), 12 (48)
    // the curvature shaping, 14 (56) the curvature damping, 15 (60) no load
    // offset and 16 (64) the throttle floor.
    const float info[19] = {0.0f,  0.05f, 0.2f, 0.01f, 0.06f, 4.0f, 0.3f, 1.0f, 1000.0f, 0.045f,
                            1.0f, 0.8f,  1.0f, 0.01f, 0.5f, 0.0f, 0.5f, 0.3f, 1.0f};
    std::copy(info, info + 19, o.info);

    // Slots, even ones lower limits and odd ones upper: 0 the wall, 1 the
    // inner edge, 2 the outer edge, 3 the apron's inner end, 4 the wall's
    // foot (the wide band), 5 the apron's end, and the side slots around the
    // pit wall between the outer apron and the pit lane: 6 its apron side, a
    // lower limit for a car on the track, 7 its lane side, an upper limit for
    // a car in the lane. The pit modes ask for upper limits only (1 and 5),
    // so a car bound for the pits may cross the outer edge. The inner edge
    // narrows at speed (narrowing).
    const float limits[8] = {-0.9f, 0.95f, -1.0f, 1.5f, -0.95f, 1.5f, -1.5f, -1.7f};
    std::copy(limits, limits + 8, o.limits);
    o.limitMask = 0x000000ffu | (1u << 17) | (1u << 19) | (1u << 21) | (1u << 23);
    o.narrowing = 1.25f;
    // In the pit lane: 0 and 1 its edges' margins, 2 and 3 its edges, 4 and
    // 5 the wide band, 6 and 7 a kerb beyond its outer edge (lateral -1, the
    // boxes' side; +1 is the pit wall's).
    const float pitLimits[8] = {-0.9f, 0.9f, -1.0f, 1.0f, -0.95f, 0.95f, -1.2f, -1.4f};
    std::copy(pitLimits, pitLimits + 8, o.pitLimits);

    const DemoOvalMaterial materials[DEMO_OVAL_MATERIALS] = {
        {"Default", 1.0f, 0.0f, 1.0f, 0.0f},  {"Tarmac", 1.0f, 0.0f, 1.0f, 0.0f},
        {"Grass", 1.0f, 0.0f, 0.8f, 0.0f},    {"Gravel", 1.0f, 0.0f, 0.8f, 0.0f},
        {"Rumble", 0.8f, 0.0f, 0.8f, 0.0f},   {"Concrete", 1.1f, 0.1f, 0.8f, 0.0f},
        {"Metal", 0.7f, 0.1f, 0.7f, 0.0f},    {"Wire Fence", 0.9f, 0.3f, 0.8f, 0.0f},
        {"User1", 1.0f, 0.0f, 0.95f, 0.0f},   {"User2", 1.0f, 0.0f, 0.9f, 0.0f},
    };
    std::copy(materials, materials + DEMO_OVAL_MATERIALS, o.materials);
    for (uint8_t id = 0; id < DEMO_SURFACE_COUNT; id++) o.surfaceToMaterial[id] = id;
    o.surfaceToMaterial[DEMO_SURFACE_PIT_BOX] = 5;
    o.fractionTextures = kFractionTextures;
    o.fractionTextureCount = sizeof(kFractionTextures) / sizeof(kFractionTextures[0]);
    o.timedTextures = kTimedTextures;
    o.timedTextureCount = sizeof(kTimedTextures) / sizeof(kTimedTextures[0]);

    o.objects = kObjects;
    o.objectCount = sizeof(kObjects) / sizeof(kObjects[0]);
    o.placements = kPlacements;
    o.placementCount = sizeof(kPlacements) / sizeof(kPlacements[0]);
    // The three track lights on a gantry over the start line, the pit lights
    // at the pit lane's two ends, beyond its outer edge.
    o.signals[0] = {"Sig_trackred", kSpacing * 0.5, -1.2, 120000.0};
    o.signals[1] = {"Sig_trackyellow", kSpacing * 0.5, -1.2, 110000.0};
    o.signals[2] = {"Sig_trackgreen", kSpacing * 0.5, -1.2, 100000.0};
    o.signals[3] = {"Sig_pitinred", 240.0 * kSpacing, -2.7, 40000.0};
    o.signals[4] = {"Sig_pitingreen", 240.0 * kSpacing, -2.7, 30000.0};
    o.signals[5] = {"Sig_pitoutred", 16.0 * kSpacing, -2.7, 40000.0};
    o.signals[6] = {"Sig_pitoutgreen", 16.0 * kSpacing, -2.7, 30000.0};

    o.sounds = kSounds;
    o.soundCount = sizeof(kSounds) / sizeof(kSounds[0]);
    o.tvCameras = kTVCameras;
    o.tvCameraCount = sizeof(kTVCameras) / sizeof(kTVCameras[0]);
    // Round the lap from the back of the first turn; nodes 29 to 227 are
    // clear of the pit lane's nodes. The third pair stands on the back
    // straight: from a spot on the 24-degree banking the service car's rear
    // wheels spin and it cannot pull away.
    o.serviceNodes[0] = 46;
    o.serviceNodes[1] = 95;
    o.serviceNodes[2] = 112;
    o.serviceNodes[3] = 205;
    o.serviceLateral = 1.2;
    o.serviceGap = 60000.0;
    return o;
}

// How far s lies inside the nearer turn (negative: outside it).
double IntoTurn(double s)
{
    const double t1 = kStraight * 0.5, t2 = t1 + kPi * kRadius + kStraight;
    double best = -kLap;
    for (double a : {t1, t2}) {
        double b = a + kPi * kRadius;
        double d = (s >= a && s <= b) ? std::min(s - a, b - s) : -std::min(std::fabs(s - a), std::fabs(s - b));
        best = std::max(best, d);
    }
    return best;
}

} // namespace

DemoOvalSample DemoOval::Sample(double distance) const
{
    double s = Wrap(distance);
    const double a = straightLength * 0.5, b = a + kPi * turnRadius, c = b + straightLength, d = c + kPi * turnRadius;
    DemoOvalSample r{};
    if (s < a) {
        r.centre = {0.0, 0.0, s};
        r.heading = 0.0;
    } else if (s < b) {
        double phi = (s - a) / turnRadius;
        r.centre = {-turnRadius + turnRadius * std::cos(phi), 0.0, a + turnRadius * std::sin(phi)};
        r.heading = -phi;
    } else if (s < c) {
        r.centre = {-2.0 * turnRadius, 0.0, a - (s - b)};
        r.heading = -kPi;
    } else if (s < d) {
        double phi = (s - c) / turnRadius;
        r.centre = {-turnRadius - turnRadius * std::cos(phi), 0.0, -a - turnRadius * std::sin(phi)};
        r.heading = kPi - phi;
    } else {
        r.centre = {0.0, 0.0, -a + (s - d)};
        r.heading = 0.0;
    }
    r.forward = {std::sin(r.heading), 0.0, std::cos(r.heading)};
    r.width = trackWidth;
    r.bank = bankStraight + (bankTurn - bankStraight) * SmoothStep((IntoTurn(s) + bankTransition * 0.5) / bankTransition);
    const double cb = std::cos(r.bank);
    r.lateral = {-r.forward.z * cb, -std::sin(r.bank), r.forward.x * cb};
    r.edge = At(r, -1.0);
    return r;
}

DemoOvalSample DemoOval::Node(int32_t n) const
{
    n %= nodeCount;
    if (n < 0) n += nodeCount;
    return Sample(n * nodeSpacing);
}

static bool InNodeRange(int32_t n, int32_t first, int32_t last, int32_t count)
{
    n %= count;
    if (n < 0) n += count;
    first %= count;
    last %= count;
    if (first < 0) first += count;
    if (last < 0) last += count;
    return first > last ? (n >= first || n <= last) : (n >= first && n <= last);
}

bool DemoOval::InPitRange(int32_t n) const { return InNodeRange(n, pitFirstNode, pitLastNode, nodeCount); }
bool DemoOval::InPitArea(int32_t n) const { return InNodeRange(n, pitAreaFirstNode, pitAreaLastNode, nodeCount); }
bool DemoOval::InPitWall(int32_t n) const
{
    return InNodeRange(n, pitFirstNode + pitTaperNodes, pitLastNode - pitTaperNodes, nodeCount);
}

// Pit-lane centre at a distance: beside the front straight, offset outwards
// over the outer apron, tapering towards the apron at both ends of the pit
// range. The lane is level with the outer edge.
static DemoOvalVec PitCentre(const DemoOval &o, double distance)
{
    const double start = AroundStart(o.pitFirstNode * o.nodeSpacing), end = AroundStart(o.pitLastNode * o.nodeSpacing);
    const double s = AroundStart(distance);
    const double e = std::min(s - start, end - s);
    const double off =
        o.pitTaperStart + (o.pitOffset - o.pitTaperStart) * SmoothStep(e / (o.pitTaperNodes * o.nodeSpacing));
    DemoOvalSample t = o.Sample(distance);
    return {t.centre.x + t.forward.z * off, o.trackWidth * 0.5 * std::sin(t.bank), t.centre.z - t.forward.x * off};
}

DemoOvalSample DemoOval::PitNode(int32_t n) const
{
    const double s = n * nodeSpacing;
    DemoOvalSample r{};
    r.centre = PitCentre(*this, s);
    DemoOvalVec ahead = PitCentre(*this, s + 1000.0), behind = PitCentre(*this, s - 1000.0);
    double fx = ahead.x - behind.x, fz = ahead.z - behind.z, len = std::sqrt(fx * fx + fz * fz);
    r.forward = {fx / len, 0.0, fz / len};
    r.heading = std::atan2(r.forward.x, r.forward.z);
    r.width = pitWidth;
    r.bank = 0.0;
    r.lateral = {-r.forward.z, 0.0, r.forward.x};
    r.edge = At(r, -1.0);
    return r;
}

DemoOvalVec DemoOval::At(const DemoOvalSample &s, double lateral, double height)
{
    const double k = lateral * s.width * 0.5;
    return {s.centre.x + s.lateral.x * k, s.centre.y + s.lateral.y * k + height, s.centre.z + s.lateral.z * k};
}

// Racing lines swing from high on the straights to low in the turns.
static double RacingLateral(double s, double high, double low)
{
    double x = SmoothStep((IntoTurn(s) + 1500000.0) / 3000000.0);
    return high + (low - high) * x;
}

DemoOvalVec DemoOval::LinePoint(uint32_t line, int32_t n) const
{
    n %= nodeCount;
    if (n < 0) n += nodeCount;
    const DemoOvalSample lap = Node(n);
    const double s = n * nodeSpacing;
    switch (line) {
    // Racing lines 0 to 3 run from tight to wide, side by side all round.
    case 0: return At(lap, RacingLateral(s, -0.2, 0.6));
    case 1: return At(lap, RacingLateral(s, -0.35, 0.35));
    case 2: return At(lap, RacingLateral(s, -0.5, 0.1));
    case 3: return At(lap, RacingLateral(s, -0.65, -0.15));
    case 4: return At(lap, -0.6);   // High Line
    case 5: return At(lap, 0.6);    // Low Line
    case 6: return At(lap, 0.0);    // Centre Line
    case 7: case 8: case 9: {       // Pit, Crawl and Service lines
        // In the lane the pit line runs on its track side, the service line
        // on its boxes' side; over the lane's tapered ends the three meet on
        // the pit line. Round the lap they run low, by the inner edge, and
        // cross the track to the outer edge over the ramps either side of
        // the lane.
        if (InPitRange(n)) {
            const int32_t fromEnd = std::min((n - pitFirstNode + nodeCount) % nodeCount,
                                             (pitLastNode - n + nodeCount) % nodeCount);
            const double own = line == 9 ? -0.5 : line == 8 ? 0.1 : 0.4;
            return At(PitNode(n), 0.4 + (own - 0.4) * SmoothStep(double(fromEnd) / pitTaperNodes));
        }
        const double low = 0.7 + 0.1 * (line - 7);
        const int32_t before = (pitFirstNode - n + nodeCount) % nodeCount;
        const int32_t after = (n - pitLastNode + nodeCount) % nodeCount;
        const int32_t ramp = std::min(before, after);
        const double x = ramp > pitRampNodes ? 0.0 : SmoothStep(double(pitRampNodes + 1 - ramp) / pitRampNodes);
        return At(lap, low + (pitApronLateral - low) * x);
    }
    // ParkUp Line: beyond the low edge, on the pit area's outer apron, yet
    // within the reach (1.1) at which the lap's nodes still find a car.
    default: return At(lap, -1.08);
    }
}

uint16_t DemoOval::LineSpeed(uint32_t line, int32_t n) const
{
    n %= nodeCount;
    if (n < 0) n += nodeCount;
    const bool turn = IntoTurn(n * nodeSpacing) > -kTurnSpeedLead;
    // The wider the line, the more speed it carries through the turns.
    if (line <= 3) return uint16_t(turn ? 174 + 2 * line : 192);
    if (line >= 7 && line <= 9) {
        if (InPitRange(n)) return line == 8 ? 20 : 55;
        // Into the lane a car slows from its racing speed over the stretch
        // where its line crosses the road, and gathers speed again out of it.
        const int32_t before = (pitFirstNode - n + nodeCount) % nodeCount;
        const int32_t after = (n - pitLastNode + nodeCount) % nodeCount;
        const int32_t k = std::min(before, after);
        const int32_t racing = turn ? 174 : 192;
        return uint16_t(std::min(racing, kPitLineSpeedAtLane + kPitLineSpeedPerNode * k));
    }
    return 255;
}

const DemoOval &DemoOvalGet()
{
    static const DemoOval sOval = Build();
    return sOval;
}
