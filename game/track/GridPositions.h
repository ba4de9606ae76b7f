// The "Grid Positions" section of the track data: placement matrices of the
// track's fixed spots (two starting grids, the pit boxes, the spots beside
// them, the AI drivers' spots), looked up by kind and number; and the
// placement of cars on the track, aligned with it and dropped onto the road.
#pragma once

#include "engine/QKMath.h"
#include "game/track/TrackStubs.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    GRID_MAX_SPOTS = 114,
    GRID_MATRICES_AT = 16,      // 114 matrices of 64 bytes
    GRID_KINDS_AT = 7312,       // {i16 kind, i16 number} per spot
    GRID_TEXTURE = 10,          // of "GlobTex"
};

// Spot kinds and how many numbers each has.
enum GridSpotKind : int32_t {
    GRID_START = 0,       // 0..33
    GRID_PIT_BOX = 1,     // 0..33
    GRID_PIT_SIDE = 2,    // 0..7
    GRID_AI = 3,          // 0..3
    GRID_START_2 = 4,     // 0..33, the second grid
};

// The installed section, null when none is; gGridHint the search start of
// the next placement (null: an unknown node).
extern const uint8_t *gGridPositions;
extern const TrackPosition *gGridHint;

int32_t GridPositionsSectionHandler(uint8_t *section, uint32_t bytes);
// Refuses a spot count outside 0..114 or a kind table past the section.
bool GridPositionsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);

// How many numbers the kind's spots carry, from 0 (34, 34, 8, 4, 34); 0 for
// no kind.
int32_t GridPositionNumbers(int32_t kind);
// The spot's matrix (rows lateral, up, forward, position), or null.
const QKMatrix *GridPositionFind(int32_t kind, int32_t number);
// The lowest number of the kind that has a spot, or -1.
int32_t GridPositionLowestNumber(int32_t kind);
void GridPositionSetHint(const TrackPosition *hint);

// A car's matrix at a start-line fraction and lateral coordinate of node set
// `set`, facing along driving line `line` (-1: along the track); dropped
// onto the road unless a hint was set.
void GridPositionPlaceCar(int32_t set, int32_t line, float fraction, float lateral, QKMatrix *out);
// Moves the matrix's position onto the road surface below or above it.
void GridPositionPlaceAt(QKMatrix *m);

void GridPositionsLoadTexture();
void GridPositionsFreeTexture();
