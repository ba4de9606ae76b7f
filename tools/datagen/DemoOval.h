// The demo oval "Tracks\Texas": a 1.5-mile banked oval described once, so
// that the track data file, the track geometry, the season database and the
// sky files all agree on where the road, the pit lane, the gates and the
// track-side objects are.
//
// Coordinates are the game's: y up, lengths in 0.1 mm. The oval is a stadium
// shape run with the inside of the turns on the lateral +1 side: node
// positions (lateral -1) lie on the outer, higher edge, and the lateral vector
// points across and down the banking towards the inside. Node 0 lies on the
// front straight, at the point (0, 0, 0), heading +z. The pit lane lies
// beyond the low-lateral edge, as the race procedure and the AI expect it:
// outside the front straight, behind a pit wall, reached over an outer apron.
#pragma once

#include <cstdint>

struct DemoOvalVec {
    double x, y, z;
};

// The centre line at one distance along the lap.
struct DemoOvalSample {
    DemoOvalVec centre;   // on the road surface
    DemoOvalVec forward;  // horizontal unit vector along the lap
    DemoOvalVec lateral;  // unit vector from lateral -1 to +1, along the banked surface
    DemoOvalVec edge;     // the point at lateral -1 (outer edge)
    double width;         // between lateral -1 and +1
    double bank;          // radians; the inner edge is the lower one
    double heading;       // atan2(forward.x, forward.z), radians
};

// A timing gate: a vertical plane across the track at a distance along the
// lap, reaching halfReach either side of the centre line.
struct DemoOvalGate {
    const char *name;
    double distance;
    double halfReach;
    float radiusFactor;
};

// A surface material entry, in the order of the built-in table.
struct DemoOvalMaterial {
    const char *name;
    float friction, restitution, suspension, unused;
};

// An animated track texture of the track's texture set.
struct DemoOvalTimedTexture {
    uint8_t textureId;
    int16_t periodMs;
};

// A track-side object of the instance part "I": levels of detail nearest
// first, with the depth at which each switches to the next.
struct DemoOvalObject {
    const char *name;         // node name in the instance part
    const char *recordName;   // name in the track data's object record
    uint32_t levels;          // 1..5
    float switchDistance[5];
    float nearDistance, farDistance;
    uint8_t kinds[5];         // per level: 0 solid, 1 camera-facing billboard
    bool collides;            // its first level's meshes are its collision model
};

// One placement of an object, numbered within it.
struct DemoOvalPlacement {
    uint32_t object;          // index into objects
    int32_t number;
    double distance, lateral; // on the lap centre line
    double height;            // above the road surface at that point
    bool record;              // has its own placement record in the track data
    float nearDistance, farDistance;
};

// A signal light node of the instance part, beside the track or pit lane.
struct DemoOvalSignal {
    const char *nodeName;     // contains the light's name
    double distance, lateral, height;
};

// A looping sound source of "Sound\GlobSnd".
struct DemoOvalSound {
    uint16_t bankEntry;
    bool startsWithOthers;
    double distance, lateral, height;
    float minDistance, maxDistance; // in units of 10000
};

// A TV camera and the ball-shaped zone that selects it.
struct DemoOvalTVCamera {
    double distance, lateral, height; // camera position by the track
    uint16_t groupMask;
    int32_t pathIndex;                // -1 none
    float zoom, rollDegrees;
    uint8_t flags;                    // bit 0 fixed look point, bit 2 fixed zoom
    double zoneDistance;              // zone centre on the centre line
    float zoneRadius;
};

// Surface ids carried by the track's collision polygons; the "Matter" id map
// sends each to its material entry.
enum DemoOvalSurface : uint8_t {
    DEMO_SURFACE_DEFAULT = 0,
    DEMO_SURFACE_ROAD = 1,        // Tarmac
    DEMO_SURFACE_GRASS = 2,
    DEMO_SURFACE_GRAVEL = 3,
    DEMO_SURFACE_RUMBLE = 4,
    DEMO_SURFACE_WALL = 5,        // Concrete
    DEMO_SURFACE_GUARD_RAIL = 6,  // Metal
    DEMO_SURFACE_FENCE = 7,       // Wire Fence
    DEMO_SURFACE_APRON = 8,       // User1
    DEMO_SURFACE_PIT_LANE = 9,    // User2
    DEMO_SURFACE_PIT_BOX = 10,    // mapped to Concrete
    DEMO_SURFACE_COUNT = 11,
};

// Texture ids of the track's texture set "Tracks\Texas". A collision
// triangle's surface id is its mesh's texture id, so the surfaces' textures
// carry their surface ids; the animated ones are those the track data names.
enum DemoOvalTexture : uint8_t {
    DEMO_TEX_MARKINGS = 11,
    DEMO_TEX_BOARD = 12,          // animated by a fraction
    DEMO_TEX_FLAG = 13,           // timed, 100 ms
    DEMO_TEX_LAMP = 14,           // timed, 250 ms
    DEMO_TEX_STAND = 15,
    DEMO_TEX_TREE = 16,
    DEMO_TEX_SIGN = 17,
    DEMO_TEX_TOWER = 18,
    DEMO_TEX_CROWD = 19,
    DEMO_TEX_FAR = 20,
    DEMO_TEX_COUNT = 21,
};

// One sky of the "Skys" set: its texture ids (base + 0 to 4: the faces the
// sampler names), the face colours and its settings text.
struct DemoOvalSky {
    uint32_t number;
    uint32_t baseTexture;
    uint32_t faceColours[5];
    const char *settings;
};

enum : uint32_t {
    DEMO_OVAL_SKIES = 2,
    DEMO_OVAL_MARKERS = 20,
    DEMO_OVAL_GATES = 5,
    DEMO_OVAL_LINES = 11,
    DEMO_OVAL_MATERIALS = 10,
    DEMO_OVAL_SIGNALS = 7,
    DEMO_OVAL_GRID_SLOTS = 34,
    DEMO_OVAL_PIT_SIDE_SPOTS = 8,
    DEMO_OVAL_AI_SPOTS = 4,
    DEMO_OVAL_SERVICE_PAIRS = 4,
};

struct DemoOval {
    // Where the track lives and what the season calls it.
    const char *folder;          // "Tracks\Texas"
    const char *baseName;        // last component of the folder: "Texas"
    const char *title;
    int32_t variant;

    // Sky and sun, as the season's track record carries them: the track
    // flags byte (its sky number; bit 0 is replaced by the sky variant) and
    // the sun's azimuth.
    uint8_t skyFlags;
    float sunAzimuthDegrees;
    // The pair the sky flags name: skyFlags and skyFlags | 1.
    DemoOvalSky skies[DEMO_OVAL_SKIES];

    // The look of the track: one flat colour per texture (frames of the
    // animated ones alternate with a darker copy), the walls, the grass.
    uint32_t textureColours[DEMO_TEX_COUNT];
    double wallHeight;           // outer wall and pit wall, above the surface
    double grassOutside;         // grass beyond the outer wall
    double grassInside;          // infield grass, inward from the inner verge
    double markingWidth;

    // The lap.
    double lapLength;            // 1.5 miles
    int32_t nodeCount;
    double nodeSpacing;          // lapLength / nodeCount, under 100000
    double straightLength;
    double turnRadius;
    double trackWidth;
    double bankStraight, bankTurn; // radians
    double bankTransition;       // length over which the banking changes

    // The pit lane: node set 1 from pitFirstNode through node 0 to
    // pitLastNode, outside the front straight (beyond lateral -1). Its
    // nodes' lateral vectors point the lap's way (towards the track), so the
    // pit boxes lie at negative pit-lane lateral and the pit line at positive.
    int16_t pitFirstNode, pitLastNode;
    double pitWidth;
    double pitOffset;            // pit lane centre, outward from the track centre
    double pitTaperStart;        // pit centre offset at its two ends
    int32_t pitTaperNodes;       // the pit wall stands where the taper is done
    double apronWidth;           // inside all round; outside in the pit area
    double garageWidth;          // the forecourt behind the pit boxes
    // The pit area outside the track: the outer wall stands back behind the
    // pit lane from pitAreaFirstNode to pitAreaLastNode. The pit, crawl and
    // service lines cross the track to the lane's first node over the
    // pitRampNodes before it, and back over as many after its last.
    int16_t pitAreaFirstNode, pitAreaLastNode;
    int32_t pitRampNodes;
    double pitApronLateral;      // where the ramps meet the lane, on the lap

    uint16_t markers[DEMO_OVAL_MARKERS];
    DemoOvalGate gates[DEMO_OVAL_GATES];

    // Info section words 1 to 18 (word 0 unused).
    float info[19];

    // The lateral-limit slots of every node: values and the section's mask.
    float limits[8];
    uint32_t limitMask;
    float pitLimits[8];
    float narrowing;       // of the lap nodes' inner edge; 1 none

    DemoOvalMaterial materials[DEMO_OVAL_MATERIALS];
    uint8_t surfaceToMaterial[DEMO_SURFACE_COUNT];
    const uint8_t *fractionTextures;    // texture ids animated by a fraction
    uint32_t fractionTextureCount;
    const DemoOvalTimedTexture *timedTextures;
    uint32_t timedTextureCount;

    const DemoOvalObject *objects;
    uint32_t objectCount;
    const DemoOvalPlacement *placements;
    uint32_t placementCount;
    DemoOvalSignal signals[DEMO_OVAL_SIGNALS];

    const DemoOvalSound *sounds;
    uint32_t soundCount;
    const DemoOvalTVCamera *tvCameras;
    uint32_t tvCameraCount;

    // The incident vehicles' service spots (kind 2): pair k stands beside
    // the outer edge at lap node serviceNodes[k] (spot 2k + 1, the one the
    // access point is found from) and one spot behind it (spot 2k), far
    // enough from the pit lane that the 150 m stretches either side of the
    // node stay clear of it.
    int32_t serviceNodes[DEMO_OVAL_SERVICE_PAIRS];
    double serviceLateral;
    double serviceGap;           // along the track between the two of a pair

    // The centre line at a distance along the lap (any distance; wrapped).
    DemoOvalSample Sample(double distance) const;
    // Lap node n (wrapped).
    DemoOvalSample Node(int32_t n) const;
    // Pit-lane node n, for n inside the pit range.
    DemoOvalSample PitNode(int32_t n) const;
    bool InPitRange(int32_t n) const;
    // Lap node n lies where the outer wall stands back (the pit area), or
    // where the pit wall stands (the lane at its full offset).
    bool InPitArea(int32_t n) const;
    bool InPitWall(int32_t n) const;
    // The point at a lateral coordinate on a sample, raised by height.
    static DemoOvalVec At(const DemoOvalSample &s, double lateral, double height = 0.0);
    // The point of driving line L (Racing Line 0 to ParkUp Line) at lap
    // node n; the pit, crawl and service lines run in the pit lane inside the
    // pit range.
    DemoOvalVec LinePoint(uint32_t line, int32_t n) const;
    // Speed of a line at node n in mph, 255 for none.
    uint16_t LineSpeed(uint32_t line, int32_t n) const;
};

const DemoOval &DemoOvalGet();
