#include "tools/datagen/SoundBankWriter.h"

#include "platform/dsound/msacm.h"

#include <cmath>
#include <cstdio>

// ".bsw" layout: u32 (unused, written 0), i32 entry count, u32 offset of the
// entry table; then 32-byte entries: u8 flags, u8 format (0 PCM, 1 MS-ADPCM),
// u16 0, u32 length in samples, u32 rate, u32 data size, u32 0, u32 data
// offset, u32 0, u32 0.
static const uint32_t kBankHeaderSize = 12;
static const uint32_t kBankEntrySize = 32;
static const uint8_t kBankFormatPcm = 0;
static const uint8_t kBankFormatAdpcm = 1;

static void SoundBankAlign4(DataGenBuffer *out)
{
    while (out->Size() % 4) out->U8(0);
}

bool SoundBankBuild(const std::vector<SoundBankSound> &sounds, DataGenBuffer *out)
{
    out->bytes.clear();
    out->U32(0);
    out->I32(int32_t(sounds.size()));
    out->U32(kBankHeaderSize);
    out->Zeros(kBankEntrySize * sounds.size());
    for (size_t i = 0; i < sounds.size(); i++) {
        const SoundBankSound &s = sounds[i];
        if (s.pcm.empty() || s.rate == 0 || (s.flags & ~(SOUNDBANK_FLAG_3D | SOUNDBANK_FLAG_NEWEST_ONLY))) {
            std::fprintf(stderr, "qkdatagen: sound bank entry %zu is empty or badly flagged\n", i);
            return false;
        }
        uint32_t samples = uint32_t(s.pcm.size());
        std::vector<uint8_t> data;
        if (s.adpcm) {
            data.resize(AcmMsAdpcmEncodedSize(samples));
            if (AcmMsAdpcmEncode(s.pcm.data(), samples, s.rate, data.data(),
                                 uint32_t(data.size())) != data.size()) {
                std::fprintf(stderr, "qkdatagen: MS-ADPCM encoding of entry %zu failed\n", i);
                return false;
            }
        } else {
            for (int16_t v : s.pcm) {
                data.push_back(uint8_t(uint16_t(v)));
                data.push_back(uint8_t(uint16_t(v) >> 8));
            }
        }
        SoundBankAlign4(out);
        uint32_t dataOffset = uint32_t(out->Size());
        out->Bytes(data.data(), data.size());

        DataGenBuffer e;
        e.U8(uint8_t(s.flags | (s.adpcm ? SOUNDBANK_FLAG_ADPCM : 0)));
        e.U8(s.adpcm ? kBankFormatAdpcm : kBankFormatPcm);
        e.U16(0);
        e.U32(samples);
        e.U32(s.rate);
        e.U32(uint32_t(data.size()));
        e.U32(0);
        e.U32(dataOffset);
        e.U32(0);
        e.U32(0);
        std::copy(e.bytes.begin(), e.bytes.end(),
                  out->bytes.begin() + long(kBankHeaderSize + kBankEntrySize * i));
    }
    SoundBankAlign4(out);
    return true;
}

// --- Synthesised sounds -----------------------------------------------------

static const uint32_t kRate = 22050;
static const double kTwoPi = 6.283185307179586;

static int16_t SoundBankClamp(double v)
{
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return int16_t(lrint(v));
}

// A repeatable noise source, the same on every build.
struct SoundBankNoise {
    uint32_t state;
    double Next()
    {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

// An engine note: harmonics of rate / period, a whole number of periods long
// so that it loops without a click.
static SoundBankSound SoundBankEngine(uint32_t period, uint32_t periods, bool adpcm)
{
    SoundBankSound s{SOUNDBANK_FLAG_3D, adpcm, kRate, {}};
    s.pcm.resize(size_t(period) * periods);
    for (size_t i = 0; i < s.pcm.size(); i++) {
        double phase = kTwoPi * double(i % period) / period;
        double v = 0;
        for (int h = 1; h <= 8; h++) v += sin(h * phase + 0.7 * h) / h;
        s.pcm[i] = SoundBankClamp(v * 7000.0);
    }
    return s;
}

// A decaying tone (beeps, horns): frequency Hz, length ms, decay per second.
static SoundBankSound SoundBankTone(double freq, uint32_t ms, double decay, uint8_t flags,
                                    bool adpcm)
{
    SoundBankSound s{flags, adpcm, kRate, {}};
    s.pcm.resize(size_t(kRate) * ms / 1000);
    for (size_t i = 0; i < s.pcm.size(); i++) {
        double t = double(i) / kRate;
        double env = exp(-decay * t) * (i < 64 ? double(i) / 64.0 : 1.0);
        s.pcm[i] = SoundBankClamp(12000.0 * env * (sin(kTwoPi * freq * t) +
                                                   0.3 * sin(kTwoPi * 2 * freq * t)));
    }
    return s;
}

// Low-passed noise: a burst that dies away (decay per second > 0) or a steady
// loop (decay 0). smooth in (0, 1): higher is darker.
static SoundBankSound SoundBankNoiseSound(uint32_t ms, double smooth, double decay, double amp,
                                          uint32_t seed, uint8_t flags, uint32_t rate)
{
    SoundBankSound s{flags, true, rate, {}};
    s.pcm.resize(size_t(rate) * ms / 1000);
    SoundBankNoise n{seed};
    double y = 0;
    for (size_t i = 0; i < s.pcm.size(); i++) {
        double t = double(i) / rate;
        y = smooth * y + (1.0 - smooth) * n.Next();
        s.pcm[i] = SoundBankClamp(amp * exp(-decay * t) * y / (1.0 - smooth * 0.9));
    }
    return s;
}

// A short click for the menus.
static SoundBankSound SoundBankClick(double freq, uint32_t ms)
{
    SoundBankSound s{0, false, kRate, {}};
    s.pcm.resize(size_t(kRate) * ms / 1000);
    for (size_t i = 0; i < s.pcm.size(); i++) {
        double t = double(i) / kRate;
        s.pcm[i] = SoundBankClamp(16000.0 * exp(-t * 400.0) * sin(kTwoPi * freq * t));
    }
    return s;
}

SoundBankSound SoundBankMakeTone(double freq, uint32_t ms, double decay, uint8_t flags, bool adpcm)
{
    return SoundBankTone(freq, ms, decay, flags, adpcm);
}

static bool SoundBankWrite(const std::string &root, const char *relPath,
                           const std::vector<SoundBankSound> &sounds)
{
    DataGenBuffer bank;
    if (!SoundBankBuild(sounds, &bank)) {
        std::fprintf(stderr, "qkdatagen: sound bank %s not written\n", relPath);
        return false;
    }
    return DataGenWriteFile(root, relPath, bank.bytes);
}

// Menu sounds are 2D; sounds heard at a place on the track are 3D. Entries
// 1 to 3 are the cars' crash sounds and 4 the thump of a wheel dropping
// onto the road, 5 to 10 the cars' skid and rolling loops, 18 the pit
// crew's wrench.
bool SoundBankWriteGlobSnd(const std::string &root)
{
    const uint8_t k3D = SOUNDBANK_FLAG_3D;
    std::vector<SoundBankSound> s;
    s.push_back(SoundBankClick(1800.0, 40));                               // 0 select
    s.push_back(SoundBankNoiseSound(600, 0.50, 6.0, 13000.0, 23, k3D, kRate));  // 1 crash
    s.push_back(SoundBankNoiseSound(700, 0.55, 5.0, 14000.0, 11, k3D, kRate));  // 2 crash
    s.push_back(SoundBankNoiseSound(500, 0.40, 7.0, 12000.0, 12, k3D, kRate));  // 3 crash
    s.push_back(SoundBankNoiseSound(250, 0.80, 12.0, 11000.0, 24, k3D, kRate)); // 4 wheel drop
    s.push_back(SoundBankNoiseSound(1000, 0.20, 0.0, 7000.0, 13, k3D, kRate));  // 5 skid
    s.push_back(SoundBankNoiseSound(1000, 0.40, 0.0, 7000.0, 14, k3D, kRate));  // 6 skid
    s.push_back(SoundBankNoiseSound(1000, 0.60, 0.0, 7000.0, 15, k3D, kRate));  // 7 slide
    s.push_back(SoundBankNoiseSound(1000, 0.95, 0.0, 9000.0, 16, k3D, kRate));  // 8 rolling
    s.push_back(SoundBankNoiseSound(1000, 0.85, 0.0, 8000.0, 17, k3D, kRate));  // 9 gravel
    s.push_back(SoundBankNoiseSound(1000, 0.90, 0.0, 8000.0, 18, k3D, kRate));  // 10 grass
    s.push_back(SoundBankTone(660.0, 250, 4.0, 0, false));                 // 11 test sample
    s.push_back(SoundBankNoiseSound(2000, 0.97, 0.0, 6000.0, 19, k3D, kRate));  // 12 crowd
    s.push_back(SoundBankClick(900.0, 40));                                // 13 back
    s.push_back(SoundBankTone(440.0, 400, 2.0, 0, false));                 // 14 low beep
    s.push_back(SoundBankTone(1320.0, 400, 2.0, 0, false));                // 15 high beep
    s.push_back(SoundBankTone(330.0, 600, 3.0, k3D, true));                // 16 horn
    s.push_back(SoundBankNoiseSound(400, 0.70, 6.0, 10000.0, 20, k3D, kRate));  // 17 thud
    s.push_back(SoundBankNoiseSound(350, 0.10, 4.0, 9000.0, 21, k3D | SOUNDBANK_FLAG_NEWEST_ONLY,
                                    kRate));                               // 18 wrench
    s.push_back(SoundBankNoiseSound(900, 0.75, 3.5, 15000.0, 22, k3D, 11025));  // 19 big crash
    for (uint32_t i = 20; i < 26; i++) s.push_back(SoundBankClick(1200.0 + 50.0 * i, 30));  // 20-25 spare
    s.push_back(SoundBankNoiseSound(3000, 0.96, 0.0, 7000.0, 26, k3D, kRate));  // 26 podium crowd
    return SoundBankWrite(root, "Sound/GlobSnd.bsw", s);
}

// Entries 0 to 2 are the three looping engine voices, 3 and 4 the backfire
// pops.
bool SoundBankWriteDefCar(const std::string &root)
{
    std::vector<SoundBankSound> s;
    // The engine plays loops 0 and 1 at 250 Hz per revolution per second, so
    // periods of 63 and 125 samples sound four and two times the revolutions.
    s.push_back(SoundBankEngine(63, 350, true));   // 0: one second at the recorded rate
    s.push_back(SoundBankEngine(125, 176, true));  // 1
    s.push_back(SoundBankEngine(98, 225, false));  // 2: 225 Hz
    s.push_back(SoundBankNoiseSound(120, 0.50, 25.0, 16000.0, 31, SOUNDBANK_FLAG_3D, kRate));
    s.back().adpcm = false;                        // 3: pop
    s.push_back(SoundBankNoiseSound(160, 0.65, 20.0, 16000.0, 32, SOUNDBANK_FLAG_3D, kRate));
    return SoundBankWrite(root, "Sound/DefCar.bsw", s);  // 4: pop
}
