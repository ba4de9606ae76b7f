// The track map panel of the HUD: two line meshes (the track outline and its
// frame) and a rotation that follows the viewed car's direction of travel,
// turning at most 0.008 radians per update.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/track/TrackStubs.h"

#include <cstdint>

enum : uint32_t {
    TRACKMAP_OUTLINE_VERTICES = 200,
    TRACKMAP_OUTLINE_COLOURS = 16,
    TRACKMAP_FRAME_VERTICES = 84,
    TRACKMAP_TEXTURE = 7,        // of "GlobTex"
};

extern int32_t gTrackMapCount;   // points of the map; nothing adds any yet
extern float gTrackMapAngle;     // radians
extern float gTrackMapTarget;
extern float gTrackMapTurn;      // change of the angle in the last update
extern QKVector gTrackMapPosition; // the viewed car's position at the last update
extern QKVector gTrackMapShift;  // previous position minus the new one
// The outline's palette, dark red to orange, and the frame's one colour.
extern uint32_t gTrackMapPalette[TRACKMAP_OUTLINE_COLOURS];
extern uint32_t gTrackMapFrameColour;

void TrackMapInit();
void TrackMapShutdown();
// Empties the map; called whenever a track is loaded.
void TrackMapReset();

// The HUD panel's update and draw routines.
void TrackMapPanelUpdate(QKObjectHandle car);
void TrackMapPanelDraw(int32_t x, int32_t y, int32_t a, int32_t b);

// The direction of travel at a track position, as a map angle: the node's
// forward vector blended towards the next node's by the distance along it.
// 0 for no node.
float TrackMapTargetAngle(const TrackPosition &position, float along);
// One update's turn of the map towards target, the short way round.
void TrackMapTurnTowards(float target);
