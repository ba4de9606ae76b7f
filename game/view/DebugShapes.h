// Drawing aids for looking at geometry while it is tuned: a camera-facing
// textured ribbon between two world points, outline boxes made of ribbons, a
// batch of coloured triangles (collision triangles) and the camera-facing
// silhouette of an oriented box. Start-up and shut-down make and free the
// triangle batch; the drawing routines are there to be called by hand.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct Model;
struct TriangleBatch;

enum : uint32_t {
    DEBUG_TRIANGLES = 100,
    DEBUG_LINE_TEXTURE = 6,  // of "GlobTex"
    DEBUG_SILHOUETTE_ROWS = 24,
    DEBUG_BOUND_COLOUR = 0xFF8080FFu,
};

// The world width of a ribbon; callers may change it around their lines.
extern float gLineWidth;
extern TriangleBatch *gDebugTriangles;

// A ribbon from A to B (world points), each end half gLineWidth wide at its
// own depth, so that it narrows with distance.
void LineDraw3D(const QKVector *a, const QKVector *b, uint32_t argb);
// Sees every ribbon asked for (before it is drawn), while set.
extern void (*gLineDrawHook)(const QKVector *a, const QKVector *b, uint32_t argb);
// The ribbon's screen form under the current camera: 8 vertices (a strip)
// and 8 returned, depth the mean view depth of its ends; 1 when the ends
// project less than a pixel apart (the sprite's place in vertex 0, u the
// larger end width in pixels, depth A's view depth); 0 when nothing is drawn.
uint32_t LineBuild3D(const QKVector *a, const QKVector *b, uint32_t argb, Vertex2D out[8], float *depth);

// Outline boxes of 12 ribbons; the corners go through the matrix first when
// one is given.
void DebugBoxMinMax(const QKVector *minimum, const QKVector *maximum, uint32_t argb, const QKMatrix *matrix);
void DebugBoxCentre(const QKVector *centre, const QKVector *half, uint32_t argb, const QKMatrix *matrix);
void DebugBoxBound(const Bound *bound, const QKMatrix *matrix);
void DebugBoxInt(const int32_t minimum[3], const int32_t maximum[3], uint32_t argb, const QKMatrix *matrix);

void DebugDrawInit();
void DebugDrawShutdown();
// Lifted 500 units along its normal; a colour of 0 cycles red, green, blue,
// white by the batch's triangle count.
void DebugTriangleAdd(const QKVector *p, const QKVector *q, const QKVector *r, uint32_t argb);
// Every triangle of a collision node list in world space, in the colour with
// alpha 0x80.
void DebugTrianglesAddList(const uint32_t *list, uint32_t count, uint32_t argb);
void DebugTrianglesDraw();
void DebugTrianglesClear();

// The silhouette of a box (axis rows carry the half extents, the translation
// row the centre) seen from an eye point: the corners in order, at most 24;
// 0 when no face is seen edge-on to a hidden one (the eye inside).
uint32_t DebugBoxSilhouetteCorners(const QKMatrix *box, const QKVector *eye, uint32_t corners[DEBUG_SILHOUETTE_ROWS]);
void DebugBoxSilhouette(const QKMatrix *box, uint32_t argb);

// Small helpers.
void DebugFreeModel(Model *model, QKMemoryHandle data);
uint32_t DebugStripCount(uint32_t n, uint32_t k);  // ((n >> 1) - 1) k + 1
uint32_t DebugListCount(uint32_t n, uint32_t k);   // (n - 1) k + 1, 0 for n = 0
