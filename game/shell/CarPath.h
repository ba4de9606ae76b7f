// Recorded runs of cars: blocks of position and orientation samples that the
// sequencer plays back in place of the simulation. Samples are raw (32 bytes)
// or packed into 16 bytes with fixed ranges; every sample is read back
// through the packed form so that both kinds play identically.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

// Block header words (all little-endian u32).
enum {
    CARPATH_HEADER_SAMPLE_SIZE = 0,
    CARPATH_HEADER_PLAYER_TEAM = 1,
    CARPATH_HEADER_CARS = 2,
    CARPATH_HEADER_SESSION = 3,
    CARPATH_HEADER_OPTIONS = 4,
    CARPATH_HEADER_DIFFICULTY = 5,
    CARPATH_HEADER_EXTRA_SIZE = 6,
    CARPATH_HEADER_FORMAT = 7,
    CARPATH_HEADER_WORDS = 8,
    CARPATH_HEADER_BYTES = 32,
};

enum {
    CARPATH_RAW_SAMPLE_BYTES = 32,
    CARPATH_PACKED_SAMPLE_BYTES = 16,
    CARPATH_SETUP_BYTES = 176,
    CARPATH_MAX_FORMAT = 7,
    CARPATH_MAX_CARS = 40,
};

struct CarPathSample {
    float x, y, z;     // position, game units
    uint32_t word;     // the car's control word, carried unchanged
    float angle[3];    // heading, roll about the forward axis, pitch
    uint32_t zero;
};

extern uint32_t gCarPathHeader[CARPATH_HEADER_WORDS];
extern uint32_t gCarPathFormat;
extern uint32_t gCarPathRead;
extern uint32_t gCarPathCount;

// Installs a block (the caller keeps it alive while it plays). Returns 1, or
// 0 after printing why the block was refused; a refused block leaves no path
// installed.
int CarPathStart(const uint8_t *block, uint32_t length);
// Places the path cars at their first samples and applies the recorded set-up.
void CarPathPlay();
// The next sample, once through packing; 0 (and the sequencer's used-up bit)
// at the end.
int CarPathNextSample(CarPathSample *sample);
void CarPathSampleToMatrix(const CarPathSample *sample, QKMatrix *m);
void CarPathMatrixToAngles(const QKMatrix *m, float angle[3]);
// Sample n of the installed block, unpacked (raw ones through their matrix).
void CarPathGetSample(uint32_t n, CarPathSample *sample);
// The number of cars the installed block drives.
uint32_t CarPathCarCount();
// The installed block's extra data (checked at the start to hold what its
// format needs) and its size; null none.
const uint8_t *CarPathExtra(uint32_t *size);

void CarPathPack(const CarPathSample *sample, uint8_t out[CARPATH_PACKED_SAMPLE_BYTES]);
void CarPathUnpack(const uint8_t in[CARPATH_PACKED_SAMPLE_BYTES], CarPathSample *sample);

// The block builder: header words, extra data and sample bytes copied into
// one memory block; returns its memory handle.
uint32_t CarPathBuildBlock(const uint32_t header[CARPATH_HEADER_WORDS], const uint8_t *extra, uint32_t extraSize,
                           const uint8_t *samples, uint32_t sampleSize);
