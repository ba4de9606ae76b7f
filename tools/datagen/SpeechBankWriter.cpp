#include "tools/datagen/SpeechBankWriter.h"

#include "tools/datagen/SoundBankWriter.h"

#include <cmath>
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

namespace {

const char *const kOnes[20] = {"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                               "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                               "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
const char *const kTens[10] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const char *const kOrdinals[20] = {"first",      "second",     "third",      "fourth",     "fifth",
                                   "sixth",      "seventh",    "eighth",     "ninth",      "tenth",
                                   "eleventh",   "twelfth",    "thirteenth", "fourteenth", "fifteenth",
                                   "sixteenth",  "seventeenth", "eighteenth", "nineteenth", "twentieth"};

// The radio's own words; ids the table leaves out say a short call.
struct Wording {
    uint16_t id;
    const char *words;
};
const Wording kWords[] = {
    {110, "and"},
    {144, "point"},
    {145, "second"},
    {146, "seconds"},
    {147, "of a second"},
    {148, "tenth"},
    {149, "tenths"},
    {154, "the pace car"},
    {171, "left front wheel"},
    {172, "right front wheel"},
    {173, "left rear wheel"},
    {174, "right rear wheel"},
    {176, "front wing"},
    {177, "rear wing"},
    {179, "gearbox"},
    {180, "suspension"},
    {181, "engine"},
    {182, "bodywork"},
    {189, "backmarker ahead"},
    {190, "the leader is just ahead"},
    {191, "nice move you are up to"},
    {195, "take it easy out there"},
    {196, "that is it your race is over"},
    {197, "you have damaged the"},
    {198, "and the"},
    {199, "bring it in if you need to"},
    {200, "car inside"},
    {201, "still inside"},
    {202, "car outside"},
    {203, "still outside"},
    {204, "three wide"},
    {205, "still three wide"},
    {206, "clear"},
    {213, "the car behind is"},
    {214, "you are chasing"},
    {215, "the gap to the leader"},
    {216, "laps down to"},
    {217, "one lap down to"},
    {219, "is closing fast behind you"},
    {228, "laps to go"},
};

uint32_t WordCount(const std::string &text)
{
    uint32_t n = 0;
    bool in = false;
    for (char c : text) {
        const bool letter = c != ' ';
        if (letter && !in) n++;
        in = letter;
    }
    return n ? n : 1;
}

// Two formants over the phrase's pitch (the fundamental and its octave), a
// syllable swell per word, 120 ms a word.
SoundBankSound SpeechTone(double freq, uint32_t words)
{
    const uint32_t rate = 22050, perWord = rate * 120 / 1000;
    SoundBankSound s{0, true, rate, {}};
    s.pcm.resize(size_t(perWord) * words);
    const double twoPi = 6.283185307179586;
    for (size_t i = 0; i < s.pcm.size(); i++) {
        const double t = double(i) / rate;
        const double u = double(i % perWord) / perWord;
        double env = 0.55 + 0.45 * std::sin(3.141592653589793 * u);
        if (i < 64) env *= double(i) / 64.0;
        if (s.pcm.size() - i < 64) env *= double(s.pcm.size() - i) / 64.0;
        const double v = 12000.0 * env * (std::sin(twoPi * freq * t) + 0.3 * std::sin(twoPi * 2.0 * freq * t));
        s.pcm[i] = int16_t(std::lrint(v));
    }
    return s;
}

}  // namespace

std::string SpeechBankPhraseWords(uint32_t id)
{
    for (const Wording &w : kWords)
        if (w.id == id) return w.words;
    if (id <= 69) return id == 0 ? "your rival" : "driver " + std::to_string(id + 17);
    if (id <= 89) return kOnes[id - 70];
    if (id <= 97) return kTens[id - 88];
    if (id <= 100) return std::string(kOnes[id - 97]) + " hundred";
    if (id <= 109) return kOnes[id - 100];
    if (id <= 143) {
        const uint32_t p = id - 111;  // 0 the leader
        if (p < 20) return kOrdinals[p];
        if (p == 29) return "thirtieth";
        return std::string(p < 29 ? "twenty " : "thirty ") + kOrdinals[p < 29 ? p - 20 : p - 30];
    }
    return "radio check";
}

// Every phrase is a tone of its own pitch, a word's length for each of its
// English words, so a listener can tell which phrases were said. The
// phrases that name a driver, a time, a count or a place carry the
// substitutions the callers fill, in the order an English sentence says
// them; 245 (the qualifying place) and 247 (laps left) say slot 260 first.
// Ids 249 up are the substitution ids, each one tone.
bool SpeechBankWritePitRadA(const std::string &root)
{
    const uint32_t kPhrases = 267;
    std::vector<SpeechBankPhrase> phrases(kPhrases);
    std::vector<SoundBankSound> sounds;
    const uint16_t self = 0xffff;  // the phrase's own sample
    struct Sentence {
        uint16_t id;
        std::vector<uint16_t> items;
    };
    const Sentence kSentences[] = {
        {191, {self, 251}},           // a place gained: the new position
        {197, {self, 252}},           // a damage report opens with a part
        {198, {self, 252}},           // and goes on with the next
        {213, {self, 253, 256}},      // the car behind, its gap
        {214, {self, 254, 257}},      // the car ahead, my gap to it
        {215, {self, 255, 258}},      // the leader, my gap to it
        {216, {259, self, 255}},      // laps down to the leader
        {217, {self, 255}},
        {219, {253, self}},           // who is closing
        {228, {260, self}},           // laps to go
        {245, {260, self}},
        {247, {260, self}},
    };
    for (uint32_t id = 0; id < kPhrases; id++) {
        std::vector<uint16_t> items = {uint16_t(SPEECHBANK_SAMPLE | id)};
        for (const Sentence &sentence : kSentences) {
            if (sentence.id != id) continue;
            items.clear();
            for (uint16_t item : sentence.items) items.push_back(item == self ? uint16_t(SPEECHBANK_SAMPLE | id) : item);
        }
        phrases[id].variants = {{items}};
        const uint32_t words = id < 249 ? WordCount(SpeechBankPhraseWords(id)) : 1;
        sounds.push_back(SpeechTone(SpeechBankPhrasePitch(id), words));
    }
    DataGenBuffer bsd, bsw;
    if (!SpeechBankBuild(phrases, &bsd) || !SoundBankBuild(sounds, &bsw)) {
        std::fprintf(stderr, "qkdatagen: Sound\\PitRadA not written\n");
        return false;
    }
    return DataGenWriteFile(root, "Sound/PitRadA.bsd", bsd.bytes) &&
           DataGenWriteFile(root, "Sound/PitRadA.bsw", bsw.bytes);
}
