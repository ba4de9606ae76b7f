// Debugging aid for the GL pictures: with QK_TEST_PICTURES naming a folder,
// a read-back frame (0xAARRGGBB, rows top first) is written there as a PPM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void DumpPixelsIfAsked(const std::vector<uint32_t> &pixels, uint32_t width, uint32_t height,
                              const char *name)
{
    const char *folder = std::getenv("QK_TEST_PICTURES");
    if (!folder || pixels.size() < size_t(width) * height) return;
    const std::string path = std::string(folder) + "/" + name + ".ppm";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    for (size_t i = 0; i < size_t(width) * height; i++) {
        const unsigned char rgb[3] = {uint8_t(pixels[i] >> 16), uint8_t(pixels[i] >> 8), uint8_t(pixels[i])};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}
