// The track's geometry: the mesh-tree parts of "<folder>\m1\<variant>_<part>"
// (near and far scenery, road, horizon, walls, shadow geometry, collision
// models, the two instance sets and the track-light records), loaded with
// the track's texture set, baked once and drawn every frame by the
// "TrackGeometry" object in a fixed order with each part's clip range,
// light mask and front-end switch.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"
#include "game/track/Instances.h"
#include "game/track/TrackStubs.h"

#include <cstdint>

// Parts, in the order their descriptors are taken.
enum TrackPart : uint32_t {
    TRACK_PART_N,
    TRACK_PART_NF,
    TRACK_PART_F,
    TRACK_PART_VF,
    TRACK_PART_M,
    TRACK_PART_R,
    TRACK_PART_H,
    TRACK_PART_W,
    TRACK_PART_RL,
    TRACK_PART_C,
    TRACK_PART_CF,
    TRACK_PART_OB,
    TRACK_PART_I,
    TRACK_PART_S,
    TRACK_PART_S0,
    TRACK_PART_LIGHTS,  // "N" with the extension "pgl"
    TRACK_PARTS
};

enum : uint32_t { TRACKGEOM_FOLDER = 256 };

struct TrackGeomPart {
    QKFileDescriptor file;
    Model *model;
    ModelInstance *instance;
};

extern uint32_t gTrackGeomLoaded;
extern char gTrackGeomFolder[TRACKGEOM_FOLDER];
extern uint32_t gTrackGeomVariant;
extern uint32_t gTrackGeomPrepared;
extern uint32_t gTrackHasS0;
extern int32_t gTrackTextures;        // -1 while none is open
extern int32_t gTrackTextureUses;     // balance of TrackGeometryUseTextures
extern TrackGeomPart gTrackParts[TRACK_PARTS];
extern InstanceSet gTrackInstanceSetI, gTrackInstanceSetC;
extern QKMemoryHandle gTrackLightsBlock;
extern QKGameObjectClass gTrackGeometryClass;

// The part's suffix ("N", "NF", ...).
const char *TrackGeometryPartSuffix(uint32_t part);
// Always 1. A folder of TRACKGEOM_FOLDER characters or more is refused (and
// reported): nothing changes.
int32_t TrackGeometryLoad(const char *folder, uint32_t variant);
void TrackGeometryUnload();
void TrackGeometryPrepare(uint32_t flag);
void TrackGeometryCreateObjects();
void TrackGeometryUseTextures(uint32_t on);
void TrackGeometryDraw(QKGameObject *object, uint32_t renderTime);
void TrackGeometryClassInit();
// "%s\m1\%d_%s.%s" into out (size bytes); false when it does not fit.
bool TrackGeometryFileName(const char *folder, uint32_t variant, const char *suffix, const char *extension,
                           char *out, size_t size);
// Debug drawing of a quad's four edges, four segments each.
struct TrackGeomQuad {
    QKVector corners[4];
};
void TrackGeometryDrawBox(const TrackGeomQuad *quad);
