// A device on the GL backend without a display, for tests that look at the
// pixels something drew.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <cstdint>
#include <vector>

class HeadlessDevice {
public:
    // device stays null when the backend cannot start.
    HeadlessDevice(UINT width, UINT height);
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice &) = delete;
    HeadlessDevice &operator=(const HeadlessDevice &) = delete;

    // The back buffer as ARGB words, rows top-down; empty when it cannot be read.
    std::vector<uint32_t> ReadBack() const;
    uint32_t Pixel(const std::vector<uint32_t> &pixels, UINT x, UINT y) const { return pixels[size_t(y) * mWidth + x]; }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;

private:
    UINT mWidth, mHeight;
};
