// Writes media files with FFmpeg's encoders: a sound track, a picture track or
// both, in a container. Used by the demo-data builder and by tests that need
// media fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fills one RGBA picture (rows top-down, pitch bytes apart).
typedef void (*DShowDrawFrameFn)(void *user, int32_t index, uint8_t *rgba, int32_t pitch);

struct DShowEncodeParams {
    const char *container;   // FFmpeg muxer name: "ogg", "asf", "wav", ...

    // Sound track (audioCodec null: none): 16-bit interleaved samples.
    const char *audioCodec;  // encoder name: "libvorbis", "wmav2", "mp2", "pcm_s16le", ...
    int32_t sampleRate;
    int32_t channels;        // 1 or 2
    const int16_t *samples;
    size_t sampleFrames;
    int32_t audioBitRate;

    // Picture track (videoCodec null: none).
    const char *videoCodec;  // encoder name: "wmv2", ...
    int32_t width;
    int32_t height;
    int32_t fps;
    int32_t frameCount;
    int32_t videoBitRate;
    DShowDrawFrameFn drawFrame;
    void *drawUser;
};

// Encodes into bytes (the whole file). False with a message in *error.
bool DShowEncodeFile(const DShowEncodeParams &params, std::vector<uint8_t> *bytes, std::string *error);
