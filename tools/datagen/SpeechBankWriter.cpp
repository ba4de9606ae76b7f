#include "tools/datagen/SpeechBankWriter.h"

#include "tools/datagen/SoundBankWriter.h"

#include <cstdio>

bool SpeechBankBuild(const std::vector<SpeechBankPhrase> &phrases, DataGenBuffer *out)
{
    const uint32_t n = uint32_t(phrases.size());
    DataGenBuffer &b = *out;
    b.bytes.clear();
    b.U32(0);
    b.U32(n);
    b.U32(16);
    b.U32(0);  // the sample map's offset, patched below
    b.Zeros(4 * size_t(n));

    std::vector<uint16_t> map;
    for (uint32_t id = 0; id < n; id++) {
        if (b.Size() % 2) b.U8(0);
        const size_t record = b.Size();
        b.PatchU32(16 + 4 * size_t(id), uint32_t(record));
        const auto &variants = phrases[id].variants;
        const size_t tableSize = variants.empty() ? 1 : variants.size();
        b.Zeros(tableSize);
        for (size_t v = 0; v < variants.size(); v++) {
            if (variants[v].empty()) continue;
            if (b.Size() % 2) b.U8(0);
            const size_t off = b.Size() - record;
            if (off > 255) {
                std::fprintf(stderr, "qkdatagen: phrase %u variant %zu lies past its record's byte offsets\n", id, v);
                return false;
            }
            b.bytes[record + v] = uint8_t(off);
            b.U16(uint16_t(variants[v].size()));
            for (const auto &items : variants[v]) {
                b.U16(uint16_t(map.size()));
                map.insert(map.end(), items.begin(), items.end());
                map.push_back(SPEECHBANK_END);
            }
        }
    }
    if (b.Size() % 2) b.U8(0);
    b.PatchU32(12, uint32_t(b.Size()));
    for (uint16_t item : map) b.U16(item);
    return true;
}

double SpeechBankPhrasePitch(uint32_t phrase) { return 200.0 + 8.0 * phrase; }

// Every phrase id 0 to 266 is one tone of its own pitch, so a listener can
// tell which phrases were said. The phrases that name a number carry the
// number ahead of their own tone: 245 (the qualifying place) and 247 (laps
// left) say slot 260.
bool SpeechBankWritePitRadA(const std::string &root)
{
    const uint32_t kPhrases = 267;
    std::vector<SpeechBankPhrase> phrases(kPhrases);
    std::vector<SoundBankSound> sounds;
    for (uint32_t id = 0; id < kPhrases; id++) {
        std::vector<uint16_t> items;
        if (id == 245 || id == 247) items.push_back(260);
        items.push_back(uint16_t(SPEECHBANK_SAMPLE | id));
        phrases[id].variants = {{items}};
        sounds.push_back(SoundBankMakeTone(SpeechBankPhrasePitch(id), 120, 3.0, 0, true));
    }
    DataGenBuffer bsd, bsw;
    if (!SpeechBankBuild(phrases, &bsd) || !SoundBankBuild(sounds, &bsw)) {
        std::fprintf(stderr, "qkdatagen: Sound\\PitRadA not written\n");
        return false;
    }
    return DataGenWriteFile(root, "Sound/PitRadA.bsd", bsd.bytes) &&
           DataGenWriteFile(root, "Sound/PitRadA.bsw", bsw.bytes);
}
