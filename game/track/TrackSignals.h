// The track's signal lights: seven named light nodes of the track-side
// objects whose on/off state race control sets. A lit node shows its lit
// look and a glow.
#pragma once

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

enum TrackSignalLight : uint32_t {
    SIGNAL_TRACK_RED,
    SIGNAL_TRACK_YELLOW,
    SIGNAL_TRACK_GREEN,
    SIGNAL_PIT_IN_RED,
    SIGNAL_PIT_IN_GREEN,
    SIGNAL_PIT_OUT_RED,
    SIGNAL_PIT_OUT_GREEN,
    SIGNAL_LIGHTS,
};

enum : uint32_t { SIGNAL_MAX_NODES = 16 };

// By light: its node name ("trackred" ... "pitoutgreen"), state, glow colour
// (ARGB, alpha 0).
extern const char *const gTrackSignalNames[SIGNAL_LIGHTS];
extern uint32_t gTrackSignalStates[SIGNAL_LIGHTS];
extern const uint32_t gTrackSignalColours[SIGNAL_LIGHTS];

// kind 0: track light [index] (0 red, 1 yellow, 2 green); kind 1: the pit
// entry's green when index is 2, else its red; kind 2: the pit exit's.
void TrackSignalSet(int32_t kind, int32_t index, uint32_t state);

// The draw routine of a node whose name contains one of the seven names
// (the first in table order), or null.
MeshTreeNodeRoutine TrackSignalNodeHook(const char *nodeName);
// Appends an instance object's first-level node (its source's siblings are
// the further levels, its source's children the placements) with the
// object's switch distances (null: one level); a 17th is a fatal error.
void TrackSignalRegister(InstanceNode *node, const float *switchDistances);
uint32_t TrackSignalRegisteredCount();
// Forgets the registered nodes (the track-side objects were freed).
void TrackSignalClearRegistered();
// Each registered node's own draw routine, in registration order, into the
// opaque render list.
void TrackSignalDrawRegistered();

void TrackSignalDrawTrackRed(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawTrackYellow(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawTrackGreen(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawPitInRed(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawPitInGreen(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawPitOutRed(InstanceNode *node, void *parameter, RenderList *list);
void TrackSignalDrawPitOutGreen(InstanceNode *node, void *parameter, RenderList *list);

// Draws a registered node's placements at their levels of detail with mesh
// 0 in the look of the state, and a glow for a lit light seen from the front.
void TrackSignalDrawNode(InstanceNode *node, RenderList *list, uint32_t state, uint32_t colour);
