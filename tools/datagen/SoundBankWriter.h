// Writer of ".bsw" sound banks and the demo banks of synthesised sounds.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

// Entry flags as the bank file stores them.
enum : uint8_t {
    SOUNDBANK_FLAG_3D = 0x01,
    SOUNDBANK_FLAG_NEWEST_ONLY = 0x04,
    SOUNDBANK_FLAG_ADPCM = 0x08,  // set by the writer for compressed entries
};

// One sound to store: mono 16-bit samples at rate Hz, kept as PCM or
// compressed to MS-ADPCM.
struct SoundBankSound {
    uint8_t flags;  // SOUNDBANK_FLAG_3D, SOUNDBANK_FLAG_NEWEST_ONLY
    bool adpcm;
    uint32_t rate;
    std::vector<int16_t> pcm;
};

// Lays out a bank: the 12-byte header, the 32-byte entries right after it,
// then each entry's data, every block starting on a 4-byte boundary.
// Returns false (and says why) when a sound cannot be stored.
bool SoundBankBuild(const std::vector<SoundBankSound> &sounds, DataGenBuffer *out);

// A tone of freq Hz (with its octave), ms long, dying away by decay per
// second, after a 64-sample fade-in.
SoundBankSound SoundBankMakeTone(double freq, uint32_t ms, double decay, uint8_t flags, bool adpcm);

// The demo banks "Sound\GlobSnd" and "Sound\DefCar".
bool SoundBankWriteGlobSnd(const std::string &root);
bool SoundBankWriteDefCar(const std::string &root);
