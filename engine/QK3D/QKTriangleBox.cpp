/*
 * Decides whether a polygon touches an integer box by running ever costlier tests on one array of
 * vertices scaled to a unit cube. QKTriangleBoxOverlap fills that array and ANDs the per-vertex
 * outcodes, so a bit left standing names a plane with the whole polygon outside it. What no plane
 * separates goes on to the edge test, and only when no edge meets the cube does QKPointInPolygon
 * look at the interior.
 */
#include "engine/QK3D/QKTriangleBox.h"

#include <cmath>
#include <vector>

static inline float Axis(const QKVector *v, int a) { return a == 0 ? v->x : a == 1 ? v->y : v->z; }

// Outside-the-pair bits of one sum against +limit (first bit) and -limit.
static inline uint32_t PairBits(float s, float limit, uint32_t bit)
{
    // Both comparisons are strict, so a point exactly on a plane counts as touching.
    return (s > limit ? bit : 0u) | (s < -limit ? bit << 1 : 0u);
}

static uint32_t FacePlanes(const QKVector *q)
{
    return PairBits(q->x, 0.5f, 1) | PairBits(q->y, 0.5f, 4) | PairBits(q->z, 0.5f, 16);
}

uint32_t QKTriangleBoxEdgeBevels(const QKVector *q)
{
    const float x = q->x, y = q->y, z = q->z;
    return PairBits(x + y, 1.0f, 0x1) | PairBits(x - y, 1.0f, 0x4) | PairBits(x + z, 1.0f, 0x10) |
           PairBits(x - z, 1.0f, 0x40) | PairBits(y + z, 1.0f, 0x100) | PairBits(y - z, 1.0f, 0x400);
}

uint32_t QKTriangleBoxCornerBevels(const QKVector *q)
{
    const float x = q->x, y = q->y, z = q->z;
    return PairBits(x + y + z, 1.5f, 0x1) | PairBits(x + y - z, 1.5f, 0x4) | PairBits(x - y + z, 1.5f, 0x10) |
           PairBits(x - y - z, 1.5f, 0x40);
}

// Separating-axis test of one edge against the unit cube: the three face
// normals (the edge's extent along each axis) and the three cross products
// of the edge with the axes (the edge's projection on each axis plane).
static bool EdgeTouchesCube(const QKVector *start, const QKVector *end)
{
    const float a[3] = {start->x, start->y, start->z}, b[3] = {end->x, end->y, end->z};
    float d[3], g[3];
    for (int j = 0; j < 3; j++) {
        d[j] = b[j] - a[j];
        // g turns the axis so that the edge runs upward along it: g * a is the low end and g * b
        // the high end, and two comparisons cover both sides of the cube.
        g[j] = d[j] >= 0.0f ? 1.0f : -1.0f;
        if (g[j] * a[j] > 0.5f || g[j] * b[j] < -0.5f) return false;
    }
    for (int j = 0; j < 3; j++) {
        const int u = (j + 1) % 3, v = (j + 2) % 3;
        const float cross = a[u] * d[v] - a[v] * d[u];
        // The sum in brackets is plus or minus (|d[u]| + |d[v]|) whatever signs d has, so
        // comparing squares replaces the absolute values. From (1.1, 0, 0) to (0, 1.1, 0), cross
        // is 1.21 and reach -1.1: 1.4641 > 1.21, a miss. With 0.9 it is 0.6561 against 0.81, no
        // separation.
        const float reach = (d[u] * g[v] + d[v] * g[u]) / 2.0f;
        if (cross * cross > reach * reach) return false;
    }
    return true;
}

int QKPointInPolygon(const QKVector *vertices, uint32_t count, const QKVector *P, const QKVector *N)
{
    int m = 0;
    if (fabsf(N->y) > fabsf(N->x)) m = 1;
    if (fabsf(N->z) > fabsf(Axis(N, m))) m = 2;
    int u = (m + 1) % 3, v = (m + 2) % 3;
    // A normal pointing down its axis mirrors the projection; swapping u and v keeps the sign of
    // the winding as seen from the normal's side.
    if (Axis(N, m) < 0.0f) {
        int t = u;
        u = v;
        v = t;
    }
    const float pu = Axis(P, u), pv = Axis(P, v);
    int winding = 0;
    for (uint32_t k = 0; k < count; k++) {
        const QKVector *a = &vertices[k], *b = &vertices[k + 1 < count ? k + 1 : 0];
        const float au = Axis(a, u), av = Axis(a, v), bu = Axis(b, u), bv = Axis(b, v);
        // Half-open on u, so a vertex level with P counts once: with pu = 2 and vertices at 1, 2,
        // 3, the first edge gives 0 and the second 1.
        const int c = int(pu < bu) - int(pu < au);
        if (!c) continue;
        if (int(pv < bv) - int(pv < av)) {
            const float fc = float(c);
            if ((pv - av) * (bu - au) * fc >= (pu - au) * (bv - av) * fc) winding += c;
        } else if (pv >= av) {
            winding += c;
        }
    }
    return winding;
}

int QKTriangleBoxOverlap(const QKIBox *box, uint32_t count, const QKVector *vertices, const QKVector *normal)
{
    if (count == 0) return 0;
    const int64_t lo[3] = {box->min.x, box->min.y, box->min.z}, hi[3] = {box->max.x, box->max.y, box->max.z};
    int64_t h[3];
    float centre[3], scale[3];
    for (int a = 0; a < 3; a++) {
        // Half the width, rounded down: 0 to 3 gives h = 1 and centre 1, so the cube stands for 0
        // to 2. The 64-bit difference cannot overflow for far-apart corners.
        h[a] = (hi[a] - lo[a]) >> 1;
        if (h[a] <= 0) return 0;
        centre[a] = float(lo[a] + h[a]);
        scale[a] = 0.5f / float(h[a]);
    }

    QKVector local[16];
    std::vector<QKVector> many;
    QKVector *q = local;
    if (count > 16) {
        many.resize(count);
        q = many.data();
    }
    uint32_t faces = ~0u;
    for (uint32_t k = 0; k < count; k++) {
        q[k] = QKVector{(vertices[k].x - centre[0]) * scale[0], (vertices[k].y - centre[1]) * scale[1],
                        (vertices[k].z - centre[2]) * scale[2], 1.0f};
        uint32_t code = FacePlanes(&q[k]);
        if (!code) return 1;
        faces &= code;
    }
    if (faces) return 0;
    uint32_t edges = ~0u, corners = ~0u;
    for (uint32_t k = 0; k < count; k++) edges &= QKTriangleBoxEdgeBevels(&q[k]);
    if (edges) return 0;
    for (uint32_t k = 0; k < count; k++) corners &= QKTriangleBoxCornerBevels(&q[k]);
    if (corners) return 0;

    for (uint32_t k = 0; k < count; k++)
        if (EdgeTouchesCube(&q[k], &q[k + 1 < count ? k + 1 : 0])) return 1;
    if (count < 3) return 0;

    // No edge reaches the cube: it meets the polygon only through the
    // interior, and then the plane crosses the diagonal nearest its normal
    // inside the cube.
    QKVector n;
    if (normal) {
        // Points were scaled by 0.5 / h, so the normal takes the inverse, 2h, to stay
        // perpendicular to the scaled polygon; its length cancels out in t.
        n = QKVector{normal->x * 2.0f * float(h[0]), normal->y * 2.0f * float(h[1]), normal->z * 2.0f * float(h[2]),
                     0.0f};
    } else {
        QKVector e0, e1;
        QKVectorSub(&q[1], &q[0], &e0);
        QKVectorSub(&q[2], &q[1], &e1);
        QKVectorCross(&e0, &e1, &n);
        QKVectorNormalise(&n);
    }
    const QKVector g = {n.x >= 0.0f ? 0.5f : -0.5f, n.y >= 0.0f ? 0.5f : -0.5f, n.z >= 0.0f ? 0.5f : -0.5f, 0.0f};
    const float t = (n.x * q[0].x + n.y * q[0].y + n.z * q[0].z) / (n.x * g.x + n.y * g.y + n.z * g.z);
    if (t > 1.0f || t < -1.0f) return 0;
    const QKVector P = {t * g.x, t * g.y, t * g.z, 1.0f};
    return QKPointInPolygon(q, count, &P, &n) != 0;
}
