// Stand-ins for the calls the music and video players make into engine
// modules that are not built yet: the frame and the viewport record.
// Each section keeps the contract of the
// module it stands in for and goes, with its twin in QKMediaStubs.cpp, when
// that module lands; the players then include the module's own header.
#pragma once

#include <cstdint>

class IDirect3DDevice8;

// ---- frame (QKEngine) --------------------------------------------------------

// Outside console mode with a device: opens the scene and clears the depth
// buffer, and the colour target too when the current viewport asks for it.
void QKEngineFrameBegin();
// Outside console mode with a device: closes the scene, presents, counts the
// present and handles the window's messages.
void QKEngineFrameEnd();

// ---- viewport (QKPrim) -------------------------------------------------------

struct Viewport {
    int32_t width, height, halfWidth, halfHeight;
    int32_t left, top, right, bottom, centreX, centreY;
    float fWidth, fHeight, fHalfWidth, fHalfHeight;
    float fLeft, fTop, fRight, fBottom, fCentreX, fCentreY;
    uint32_t clearTarget;  // nonzero: the frame's clear also clears the colour target
};
extern Viewport *gCurrentViewport;
