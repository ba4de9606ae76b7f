// Demo music tracks and videos, generated and encoded with FFmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MediaClip {
    const char *path;     // below the data root
    uint32_t lengthMs;    // length of its sound (and pictures)
    int32_t frameCount;   // pictures; 0 for music
    int32_t fps;
    int32_t width;
    int32_t height;
    int32_t sampleRate;
    int32_t channels;
};

// The clips the writers produce, music first.
const MediaClip *MediaGetClips(size_t *count);

bool MediaWriteMusic(const std::string &root);
bool MediaWriteVideos(const std::string &root);
