// Writer of packed octrees, the spatial index model images carry: items
// inserted by integer box into a power-of-two cube, laid out as
//   0 i32 leaf size, 4 u16 item count (highest item + 1), 6 u8 shift (lowest
//   set bit of the leaf size - 3, at least 0), 7 u8 flags 0x1, 8 u32 offset
//   of the list table, 12 3 x i32 cube centre, 24 i32 cube size;
//   28 the nodes in pre-order, 20 bytes each: u32 leaf mask (bit i: child i
//   is a list), 8 x u16 child (node number, list number, 0 empty);
//   the list table, 8 bytes per list from list 0 (zero): u32 item count,
//   u32 offset of its items from the record;
//   the lists' u16 items, each list's rounded up to an even count;
//   the whole rounded up to a multiple of 4.
// A cell {centre, size} covers [centre - size/2, centre + size/2) per axis;
// a closed box [min, max] meets it when min < cell max and max >= cell min.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <vector>

struct OctreeWriterItem {
    uint16_t item;
    int32_t min[3];
    int32_t max[3];
};

// Lays out the octree of the items over the cube {centre, size} with leaves
// of leafSize (both powers of two, leafSize from 2 to size / 2). Returns
// false (and says why) when the layout cannot hold it: more than 65534 nodes
// or lists, or an item count above 65535.
bool OctreeWriterBuild(const int32_t centre[3], int32_t size, int32_t leafSize,
                       const std::vector<OctreeWriterItem> &items, DataGenBuffer *out);
