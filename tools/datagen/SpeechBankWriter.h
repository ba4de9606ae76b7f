// Writer of ".bsd" phrase banks and the demo pit-radio bank "Sound\PitRadA"
// (its ".bsd" and the ".bsw" of tones it names).
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

enum : uint16_t {
    SPEECHBANK_SAMPLE = 0x8000,  // an item naming a sound-bank entry (low 15 bits)
    SPEECHBANK_END = 0xffff,
};

// One phrase: per variant its choices, each a list of items (samples with
// SPEECHBANK_SAMPLE, or phrase ids) without the end mark. A variant with no
// choices has nothing to say.
struct SpeechBankPhrase {
    std::vector<std::vector<std::vector<uint16_t>>> variants;
};

// Lays out a bank: the 16-byte header, the phrase table, the phrase records
// (a variant byte table, then the choice blocks, each on a 2-byte boundary),
// then the sample map with every list ended. Returns false (and says why)
// when a record outgrows its byte offsets.
bool SpeechBankBuild(const std::vector<SpeechBankPhrase> &phrases, DataGenBuffer *out);

// The demo bank's tone for a phrase id: 200 + 8 x id Hz, 120 ms for each
// word of its English wording.
double SpeechBankPhrasePitch(uint32_t phrase);
std::string SpeechBankPhraseWords(uint32_t phrase);
bool SpeechBankWritePitRadA(const std::string &root);
