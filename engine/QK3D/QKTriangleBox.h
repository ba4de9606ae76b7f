// Polygon against integer box, the unit-cube test of Voorhies (Graphics
// Gems III): vertices are mapped into the cube [-0.5, 0.5]^3 around the box
// centre, rejected by face, edge and corner bevel planes, then accepted when
// an edge meets the cube or the cube's diagonal nearest the polygon normal
// pierces the polygon. The octree inserts triangles with it.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

// Nonzero when the polygon of count vertices touches the box. normal, when
// given, is the polygon's normal in world units; else it is computed from
// the first three vertices. A box less than 2 wide on any axis touches
// nothing.
int QKTriangleBoxOverlap(const QKIBox *box, uint32_t count, const QKVector *vertices, const QKVector *normal);

// The bevel-plane outcodes of one unit-cube point: bit set when the point is
// outside that bevel plane (edge bevels: x+y > 1 bit 0, x+y < -1 bit 1, x-y
// > 1, x-y < -1, x+z, x-z, y+z, y-z likewise up to bit 11; corner bevels:
// x+y+z against 1.5 and -1.5 bits 0 and 1, then x+y-z, x-y+z, x-y-z).
uint32_t QKTriangleBoxEdgeBevels(const QKVector *q);
uint32_t QKTriangleBoxCornerBevels(const QKVector *q);

// Winding number of the polygon about the point P in the plane of normal N,
// counted in the projection that drops N's largest axis; nonzero: inside.
int QKPointInPolygon(const QKVector *vertices, uint32_t count, const QKVector *P, const QKVector *N);
