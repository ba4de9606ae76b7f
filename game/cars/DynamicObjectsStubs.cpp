// Stand-ins for modules not built yet, one section per module.
#include "game/cars/DynamicObjectsStubs.h"

// ---- track-side instances stand-in

uint32_t InstancesGatherSegment(InstanceSet *, const QKIVector *, const QKIVector *, uint32_t *, uint32_t) { return 0; }
