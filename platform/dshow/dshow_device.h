// The video window's drawing on a Direct3D device: the picture goes into a
// texture and is drawn as one pre-transformed quad. Private to platform/dshow.
#pragma once

#include "platform/dshow/dshow.h"

class IDirect3DTexture8;

struct DShowDeviceWindow {
    IDirect3DDevice8 *device = nullptr;
    IDirect3DTexture8 *texture = nullptr; // the picture's size, recreated when it changes
    int32_t width = 0;
    int32_t height = 0;
};

// Draws the picture over its placement and presents. False when the device
// refused (no texture, a scene already open); the device's states are put
// back either way.
bool DShowDeviceWindowDraw(DShowDeviceWindow *window, const DShowVideoFrame &frame);
// Frees the texture (the device must still exist).
void DShowDeviceWindowFree(DShowDeviceWindow *window);
