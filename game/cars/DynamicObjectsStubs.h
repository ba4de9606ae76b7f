// Stand-ins for the modules the dynamic objects call before they are built.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of DynamicObjectsStubs.cpp).
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct InstanceSet;

// ---- track-side instances stand-in: the collision polygons of the set's
// placements along a segment, as node-list words (each placement's header
// then its polygons); the number of words written, at most capacity. The
// stand-in's sets have no collision placements: it writes nothing.
uint32_t InstancesGatherSegment(InstanceSet *set, const QKIVector *start, const QKIVector *end, uint32_t *buffer,
                                uint32_t capacity);
