#include "game/track/TrackStubs.h"

#include <cmath>
#include <cstring>

// ---- Track AI stand-in: keeps the section and finds its nodes
int32_t gTrackNodeCount = 0;
float gTrackLength = 0.0f;

static uint8_t *sTrackAI = nullptr;
static uint32_t sTrackAIBytes = 0;

template <typename T>
static T Field(uint32_t at)
{
    T v;
    std::memcpy(&v, sTrackAI + at, sizeof v);
    return v;
}

const TrackAINode *TrackAIGetNode(int32_t n, int32_t set)
{
    if (!sTrackAI || set < 0 || set > 1 || n < 0 || n >= gTrackNodeCount) return nullptr;
    const uint32_t header = 60 + 16 * uint32_t(set);
    const int32_t first = Field<int16_t>(header + 4), last = Field<int16_t>(header + 6);
    const uint32_t nodes = Field<uint32_t>(header + 12);
    int32_t element;
    if (first <= last) {
        if (n < first || n > last) return nullptr;
        element = n - first;
    } else {
        if (n < first && n > last) return nullptr;
        element = n >= first ? n - first : n + gTrackNodeCount - first;
    }
    const uint64_t at = uint64_t(nodes) + uint64_t(element) * sizeof(TrackAINode);
    if (nodes % 4 || at + sizeof(TrackAINode) > sTrackAIBytes) return nullptr;
    return reinterpret_cast<const TrackAINode *>(sTrackAI + at);
}

int32_t TrackAIWrapNode(int32_t n, int32_t delta)
{
    n += delta;
    if (n >= gTrackNodeCount) n -= gTrackNodeCount;
    else if (n < 0) n += gTrackNodeCount;
    return n;
}

// ---- Track AI stand-in: the calls of the grid placement
float gStartLineOffset = 0.0f;

static float Spacing(int32_t set) { return Field<float>(60 + 16 * uint32_t(set) + 8); }

float TrackAIToLapFraction(float f)
{
    f += gStartLineOffset;
    return f >= 1.0f ? f - 1.0f : f;
}

static void NodePoint(const TrackAINode *a, float t, QKVector *out)
{
    const float k = a->width * (t + 1.0f) * 0.5f;
    *out = {a->position[0] + a->lateral[0] * k, a->position[1] + a->lateral[1] * k,
            a->position[2] + a->lateral[2] * k, 1.0f};
}

int32_t TrackAIPointAtDistance(int32_t set, QKVector *out, float lapFraction, float lateral)
{
    if (gTrackNodeCount <= 0) return 0;
    float p = lapFraction * float(gTrackNodeCount);
    if (p >= float(gTrackNodeCount)) p -= float(gTrackNodeCount);
    const int32_t node = int32_t(p);
    const TrackAINode *a = TrackAIGetNode(node, set);
    if (!a) return 0;
    NodePoint(a, lateral, out);
    const float along = Spacing(0) * (p - float(node));
    out->x += a->forward[0] * along;
    out->y += a->forward[1] * along;
    out->z += a->forward[2] * along;
    return 1;
}

static float sFindAlong, sFindDistSq;

static int32_t Contains(int32_t n, int32_t set, const QKVector *p)
{
    const TrackAINode *a = TrackAIGetNode(n, set), *b = TrackAIGetNode(TrackAIWrapNode(n, 1), set);
    if (!a || !b) return 0;
    QKVector ca, cb;
    NodePoint(a, 0.0f, &ca);
    NodePoint(b, 0.0f, &cb);
    if (ca.y - 80000.0f > p->y || p->y > ca.y + 50000.0f) return 0;
    if ((p->x - cb.x) * b->forward[0] + (p->z - cb.z) * b->forward[2] > 0.0f) return 0;
    const float along = (p->x - ca.x) * a->forward[0] + (p->z - ca.z) * a->forward[2];
    if (along < 0.0f) return 0;
    const float dx = p->x - ca.x, dy = p->y - ca.y, dz = p->z - ca.z, d2 = dx * dx + dy * dy + dz * dz;
    const float r = a->width * 15.0f * 0.5f;
    if (d2 > r * r) return 0;
    sFindAlong = along;
    sFindDistSq = d2;
    return 1;
}

static float LateralAt(const TrackAINode *a, const QKVector *p)
{
    const float d = a->lateral[0] * (p->x - a->position[0]) + a->lateral[1] * (p->y - a->position[1]) +
                    a->lateral[2] * (p->z - a->position[2]);
    return d / (a->width * 0.5f) - 1.0f;
}

int32_t TrackAIFindNode(TrackPosition *record, const QKVector *point)
{
    if (!sTrackAI || gTrackNodeCount <= 0) return 1;
    int32_t node = -1, set = 0;
    float along = 0.0f;
    if (record->node == -1) {
        float best = 0.0f;
        for (int32_t s = 0; s < 2; s++)
            for (int32_t n = 0; n < gTrackNodeCount; n++)
                if (Contains(n, s, point) && (node < 0 || sFindDistSq < best)) {
                    best = sFindDistSq;
                    node = n;
                    set = s;
                    along = sFindAlong;
                }
    } else {
        // Outwards from the record's node, its own set first.
        for (int32_t k = 0; k < 2 && node < 0; k++) {
            const int32_t s = k == 0 ? record->set : 1 - record->set;
            for (int32_t i = 0; i < 21 && node < 0; i++) {
                const int32_t n = TrackAIWrapNode(record->node, (i & 1) ? (i + 1) / 2 : -(i / 2));
                if (Contains(n, s, point) && std::fabs(LateralAt(TrackAIGetNode(n, s), point)) < 1.1f) {
                    node = n;
                    set = s;
                    along = sFindAlong;
                }
            }
        }
    }
    if (node < 0) return 2;
    record->node = node;
    record->set = set;
    record->fraction = std::fmin(along / Spacing(set), 0.999f);
    return 0;
}

void TrackAIConvertLateral(int32_t nodeA, int32_t nodeB, int32_t setA, int32_t setB, float *lateral)
{
    const TrackAINode *a = TrackAIGetNode(nodeA, setA), *b = TrackAIGetNode(nodeB, setB);
    if (!a || !b) return;
    const float k = a->width * *lateral * 0.5f;
    const float d = b->lateral[0] * a->lateral[0] * k + b->lateral[1] * a->lateral[1] * k +
                    b->lateral[2] * a->lateral[2] * k;
    *lateral = d / (b->width * 0.5f);
}

void TrackAILineDirection(uint32_t line, int32_t n, QKVector *out)
{
    *out = {1.0f, 0.0f, 0.0f, 0.0f};
    if (!sTrackAI || line >= 11 || n < 0 || n >= gTrackNodeCount) return;
    const uint32_t points = Field<uint32_t>(92 + 8 * line);
    const uint32_t next = uint32_t(TrackAIWrapNode(n, 1));
    const uint64_t last = uint64_t(points) + 32u * uint64_t(n > int32_t(next) ? n : int32_t(next)) + 12u;
    if (last > sTrackAIBytes) return;
    QKVector a, b;
    std::memcpy(&a, sTrackAI + points + 32u * uint32_t(n), 12);
    std::memcpy(&b, sTrackAI + points + 32u * next, 12);
    QKVector d = {b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len > 0.0f) *out = {d.x / len, d.y / len, d.z / len, 0.0f};
}

void TrackAILinePointAt(const TrackPosition *record, uint32_t line, float distance, QKVector *out)
{
    *out = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!sTrackAI || line >= 11 || gTrackNodeCount <= 0) return;
    const float spacing = Spacing(0);
    const float x = (spacing * record->fraction + distance) / spacing;
    const int32_t k = int32_t(x);
    int32_t m = (record->node + k) % gTrackNodeCount;
    if (m < 0) m += gTrackNodeCount;
    const int32_t next = TrackAIWrapNode(m, 1);
    const uint32_t points = Field<uint32_t>(92 + 8 * line);
    if (uint64_t(points) + 32u * uint64_t(gTrackNodeCount) > sTrackAIBytes) return;
    QKVector a, b;
    std::memcpy(&a, sTrackAI + points + 32u * uint32_t(m), 12);
    std::memcpy(&b, sTrackAI + points + 32u * uint32_t(next), 12);
    const float f = x - float(k);
    *out = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 1.0f};
}

// ---- shell stand-in
SoundBank gGlobalSoundBank = QK_MEMORY_NONE;

// ---- track geometry stand-in
int32_t gTrackTextures = -1;

// ---- incident vehicles stand-in
void SafetyCarsTrackInit() {}

// ---- camera stand-in
static QKMatrix sWorldToView = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
float gViewDetailScale = 1500000.0f;

void QKCameraStandInSetView(const QKMatrix *worldToView) { sWorldToView = *worldToView; }

void QKCameraToView(const QKVector *point, QKVector *out)
{
    const float (*m)[4] = sWorldToView.m;
    const QKVector p = *point;
    out->x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    out->y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    out->z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
    out->w = 1.0f;
}

void QKCameraRotateToView(const QKVector *direction, QKVector *out)
{
    const float (*m)[4] = sWorldToView.m;
    const QKVector d = *direction;
    out->x = d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0];
    out->y = d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1];
    out->z = d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2];
    out->w = 0.0f;
}

std::vector<QKVector> &CameraStandInPlacements()
{
    static std::vector<QKVector> sPlaced;
    return sPlaced;
}

void CameraPlaceAt(float x, float y, float z, float w) { CameraStandInPlacements().push_back({x, y, z, w}); }

// ---- glow sprite stand-in
std::vector<GlowSpriteCall> &GlowSpriteStandInCalls()
{
    static std::vector<GlowSpriteCall> sCalls;
    return sCalls;
}

void GlowSpriteDraw(uint32_t argb, const QKVector *viewPoint, float size, uint32_t flags)
{
    GlowSpriteStandInCalls().push_back({argb, *viewPoint, size, flags});
}

// ---- mesh-tree stand-in
Mesh *QKMeshTreeGetMesh(MeshTreeNode *node, uint32_t n)
{
    return node && n < uint32_t(node->meshCount) ? node->meshes[n] : nullptr;
}

MeshDrawRoutine QKMeshTreeSetMeshParam(MeshTreeNode *node, uint32_t n, MeshDrawRoutine routine)
{
    Mesh *mesh = QKMeshTreeGetMesh(node, n);
    if (!mesh) return nullptr;
    MeshDrawRoutine previous = mesh->draw;
    mesh->draw = routine;
    return previous;
}

void QKMeshDrawAt(MeshTreeNode *node, const QKMatrix *, RenderList *list)
{
    for (int32_t i = 0; i < node->meshCount; i++)
        if (node->meshes[i]->draw) node->meshes[i]->draw(node->meshes[i], list);
}

// ---- section handlers of the other track modules: nothing is installed
int32_t TriggersSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes)
{
    sTrackAI = nullptr;
    sTrackAIBytes = 0;
    gTrackNodeCount = 0;
    gTrackLength = 0.0f;
    if (!section || bytes < 184) return 0;
    sTrackAI = section;
    sTrackAIBytes = bytes;
    gTrackNodeCount = Field<int16_t>(62);
    gTrackLength = Field<float>(68) * float(gTrackNodeCount);
    return 0;
}
int32_t CameraPathsSection(uint8_t *, uint32_t) { return 0; }
int32_t InstancesSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t PathObjectsSection(uint8_t *, uint32_t) { return 0; }

// ---- car stand-in
static TrackPosition sCarPosition = {-1, 0, 0.0f, 0};

void CarStandInSetTrackPosition(const TrackPosition *position) { sCarPosition = *position; }

void CarGetTrackPosition(QKObjectHandle, TrackPosition *position, float *along)
{
    *position = sCarPosition;
    *along = 0.0f;
}
