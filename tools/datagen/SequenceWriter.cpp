#include "tools/datagen/SequenceWriter.h"

#include "tools/datagen/CarPathWriter.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/SoundBankWriter.h"
#include "tools/datagen/SplineWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::vector<uint8_t> SequenceWriteImage(const std::vector<SequenceWriterCommand> &commands)
{
    DataGenBuffer b;
    b.U32(0);
    b.U32(uint32_t(commands.size()));
    b.U32(0);
    for (const SequenceWriterCommand &c : commands) {
        b.U32(c.op);
        b.U32(c.time);
        b.U32(uint32_t(c.payload.size()));
        b.Bytes(c.payload.data(), c.payload.size());
    }
    return b.bytes;
}

std::vector<uint8_t> SequenceWord(uint32_t word) { return SequenceWords({word}); }

std::vector<uint8_t> SequenceWords(const std::vector<uint32_t> &words)
{
    DataGenBuffer b;
    for (uint32_t w : words) b.U32(w);
    return b.bytes;
}

std::vector<uint8_t> SequenceSpeed(float target, uint32_t ms)
{
    DataGenBuffer b;
    b.F32(target);
    b.U32(ms);
    return b.bytes;
}

std::vector<uint8_t> SequenceRaceScene(uint32_t opponents, const char *folder, uint32_t variant)
{
    DataGenBuffer b;
    b.U32(opponents);
    b.FixedText(folder, 64);
    b.bytes[4 + 63] = 0;
    b.U32(variant);
    return b.bytes;
}

std::vector<uint8_t> SequenceCameraShot(const float eyeStart[3], const float lookStart[3], const float eyeEnd[3],
                                        const float lookEnd[3], float zoom, uint32_t ms)
{
    // Words: eye end 0-3, look end 4-7, roll and zoom end 8-9, flags 10,
    // duration 11, eye start 12-15, look start 16-19, roll and zoom start
    // 20-21, start time 22.
    DataGenBuffer b;
    auto vec = [&](const float v[3]) {
        for (int i = 0; i < 3; i++) b.F32(v[i]);
        b.F32(1.0f);
    };
    vec(eyeEnd);
    vec(lookEnd);
    b.F32(0.0f);
    b.F32(zoom);
    b.U32(1);  // eased
    b.U32(ms);
    vec(eyeStart);
    vec(lookStart);
    b.F32(0.0f);
    b.F32(zoom);
    b.U32(0);
    return b.bytes;
}

std::vector<uint8_t> SequenceSceneSettings(const SequenceWriterSettings &s)
{
    DataGenBuffer b;
    b.U8(s.flags);
    b.Zeros(3);
    b.U32(s.hudLayout);
    b.F32(s.crowd[0]);
    b.F32(s.crowd[1]);
    b.F32(s.volume);
    b.I32(s.tvGroup);
    b.U8(uint8_t(s.breakSlot));
    b.U8(uint8_t(s.breakKind));
    return b.bytes;
}

std::vector<uint8_t> SequenceShapeList(uint16_t speed, uint32_t duration, const std::vector<SequenceWriterShape> &shapes)
{
    DataGenBuffer b;
    b.I16(int16_t(shapes.size()));
    b.U16(speed);
    b.U32(duration);
    for (const SequenceWriterShape &s : shapes) {
        b.I16(int16_t(s.points.size()));
        b.U8(uint8_t((s.colour & 0xf) | (s.width << 4)));
        b.U8(s.anchor);
        b.U32(s.start);
        for (const SequenceWriterPoint &p : s.points)
            b.U32((uint32_t(p.x) & 0x7ffu) | (uint32_t(p.y) & 0x7ffu) << 11 | (p.t20 & 0x3ffu) << 22);
    }
    return b.bytes;
}

// ---- the demo set

namespace {

const DemoOval &Oval() { return DemoOvalGet(); }

// A camera spot beside the lap at a distance: outside the outer wall,
// raised, and the centre line point it looks at.
void Spot(double distance, double out, double height, float eye[3], float look[3])
{
    const DemoOvalSample s = Oval().Sample(distance);
    const DemoOvalVec e = DemoOval::At(s, -1.0, 0.0);
    const double dx = e.x - s.centre.x, dz = e.z - s.centre.z;
    const double len = std::sqrt(dx * dx + dz * dz);
    eye[0] = float(e.x + dx / len * out);
    eye[1] = float(e.y + height);
    eye[2] = float(e.z + dz / len * out);
    look[0] = float(s.centre.x);
    look[1] = float(s.centre.y + 10000.0);
    look[2] = float(s.centre.z);
}

// A circle of n points around (cx, cy) of radius r (11-bit units), drawn
// over ms.
SequenceWriterShape Circle(int32_t cx, int32_t cy, int32_t r, uint32_t n, uint32_t ms, uint8_t colour,
                           uint8_t anchor, uint32_t start)
{
    SequenceWriterShape s{colour, 1, anchor, start, {}};
    for (uint32_t i = 0; i <= n; i++) {
        const double a = 6.283185307179586 * double(i) / double(n);
        s.points.push_back({cx + int32_t(std::lround(r * std::cos(a))), cy + int32_t(std::lround(r * std::sin(a))),
                            ms / 20u * i / n});
    }
    return s;
}

// The title page's strip: an underline drawn left to right, an arrow, and
// a ring, in turn.
std::vector<uint8_t> AttractShapes()
{
    SequenceWriterShape underline{0, 2, 0, 0, {{200, 700, 0}, {500, 700, 25}, {820, 700, 50}}};
    SequenceWriterShape arrow{2, 1, 1, 1200, {{0, 0, 0}, {60, 30, 10}, {0, 60, 20}}};
    std::vector<SequenceWriterShape> shapes = {underline, arrow, Circle(512, 400, 120, 12, 1200, 4, 0, 2000)};
    return SequenceShapeList(0, 6000, shapes);
}

std::vector<uint8_t> CarPathBlock()
{
    // One car once round the lap in the race session, the player's team.
    CarPathWriterHeader header = {0, 1, 11, 0, 0};
    return CarPathWriteBlock(1, header, {}, 0, CarPathDemoSamples());
}

bool Attract(const std::string &root)
{
    std::vector<SequenceWriterCommand> c;
    c.push_back({16, 0, CarPathBlock()});
    c.push_back({5, 0, SequenceWord(0)});
    c.push_back({2, 0, SequenceWord(0)});      // chase
    c.push_back({7, 500, AttractShapes()});
    c.push_back({2, 4000, SequenceWord(7)});   // TV
    c.push_back({1, 6000, SequenceSpeed(0.5f, 1000)});
    c.push_back({1, 9000, SequenceSpeed(1.0f, 500)});
    c.push_back({2, 10000, SequenceWord(12)}); // heli
    c.push_back({12, 15000, {}});
    return DataGenWriteFile(root, "Tracks/Texas/attract0.seq", SequenceWriteImage(c));
}

// A camera path of 8 dimensions (eye, look, roll, zoom) along the front
// straight.
std::vector<uint8_t> IntroPath()
{
    std::vector<std::vector<float>> keys;
    for (int i = 0; i < 4; i++) {
        float eye[3], look[3];
        Spot(200000.0 * i, 150000.0, 120000.0 - 25000.0 * i, eye, look);
        keys.push_back({eye[0], eye[1], eye[2], look[0], look[1], look[2], 0.0f, 1.0f});
    }
    DataGenBuffer b;
    DataGenSpline(b, keys, {2000, 2000, 2000, 0}, false);
    return b.bytes;
}

// A narration sample: a voiced buzz at about 120 Hz through two formant
// resonators whose centres move syllable by syllable.
SoundBankSound Narration(uint32_t line, uint32_t syllables)
{
    const uint32_t rate = 22050, perSyllable = rate * 180 / 1000;
    static const double kFormants[6][2] = {{730, 1090}, {270, 2290}, {530, 1840}, {570, 840}, {300, 870}, {660, 1720}};
    std::vector<int16_t> pcm;
    double y1[2] = {0, 0}, y2[2] = {0, 0};
    for (uint32_t s = 0; s < syllables; s++) {
        const double *f = kFormants[(line * 7 + s * 3) % 6];
        const double pitch = 110.0 + 15.0 * std::sin(double(s + line));
        for (uint32_t i = 0; i < perSyllable; i++) {
            const double t = double(i) / rate;
            const double phase = std::fmod(t * pitch, 1.0);
            const double source = phase < 0.1 ? 1.0 : 0.0;
            double out = 0.0;
            for (int k = 0; k < 2; k++) {
                const double r = 0.97, w = 6.283185307179586 * f[k] / rate;
                const double y = source + 2.0 * r * std::cos(w) * y1[k] - r * r * y2[k];
                y2[k] = y1[k];
                y1[k] = y;
                out += y * (k == 0 ? 1.0 : 0.5);
            }
            // Each syllable swells and dies away.
            const double envelope = std::sin(3.141592653589793 * double(i) / perSyllable);
            double v = out * envelope * 600.0;
            v = v > 30000.0 ? 30000.0 : v < -30000.0 ? -30000.0 : v;
            pcm.push_back(int16_t(v));
        }
        for (uint32_t i = 0; i < rate / 25; i++) pcm.push_back(0);  // the gap between syllables
    }
    return {0, true, rate, pcm};
}

bool Intro(const std::string &root)
{
    const std::vector<std::string> &lines = SequenceIntroLines();
    std::vector<SoundBankSound> sounds;
    std::string text;
    for (uint32_t i = 0; i < lines.size(); i++) {
        sounds.push_back(Narration(i, 4 + i % 3));
        text += lines[i] + "\r\n";
    }
    DataGenBuffer bank;
    if (!SoundBankBuild(sounds, &bank)) return false;
    float eye[3], look[3], eye2[3], look2[3];
    Spot(0.0, 60000.0, 30000.0, eye, look);
    Spot(100000.0, 40000.0, 15000.0, eye2, look2);
    const SequenceWriterSettings settings = {1, 0, {0.6f, 0.8f}, 1.0f, 0, -1, 0};
    std::vector<SequenceWriterCommand> c;
    c.push_back({11, 0, SequenceRaceScene(19, Oval().folder, uint32_t(Oval().variant))});
    c.push_back({21, 0, SequenceSceneSettings(settings)});
    c.push_back({4, 0, IntroPath()});
    c.push_back({15, 500, SequenceWords({0, uint32_t(lines.size())})});
    c.push_back({3, 6000, SequenceCameraShot(eye, look, eye2, look2, 1.0f, 3000)});
    c.push_back({5, 9000, SequenceWord(0)});
    c.push_back({2, 9000, SequenceWord(0)});
    c.push_back({12, 14000, {}});
    return DataGenWriteFile(root, "Tracks/Texas/intro0/intro0.seq", SequenceWriteImage(c)) &&
           DataGenWriteFile(root, "Tracks/Texas/intro0/intro0A.bsw", bank.bytes) &&
           DataGenWriteText(root, "Tracks/Texas/intro0/intro0A.txt", text);
}

// A race of 20 cars (19 opponents) on the demo oval watched through the
// camera modes in turn; the demo ends at 60 s.
bool TimeDemo(const std::string &root)
{
    // HUD layout 4, the one the session shows the demo with.
    const SequenceWriterSettings settings = {0, 4, {0.5f, 0.5f}, 1.0f, 0, -1, 0};
    std::vector<SequenceWriterCommand> c;
    c.push_back({11, 0, SequenceRaceScene(19, Oval().folder, uint32_t(Oval().variant))});
    c.push_back({21, 0, SequenceSceneSettings(settings)});
    c.push_back({5, 0, SequenceWord(0)});
    static const uint32_t kModes[6] = {0, 7, 4, 12, 6, 10};
    for (uint32_t i = 0; i < 12; i++) {
        c.push_back({2, i * 5000, SequenceWord(kModes[i % 6])});
        if (i % 3 == 2) c.push_back({5, i * 5000, SequenceWord(i)});
    }
    c.push_back({12, 60000, {}});
    return DataGenWriteFile(root, "Seqs/TimeDemo.seq", SequenceWriteImage(c));
}

// The podium sequences: the ceremony watched from the fly camera, kind by
// kind, each about eight seconds.
bool Podiums(const std::string &root)
{
    for (uint32_t kind = 0; kind < 8; kind++) {
        const SequenceWriterSettings settings = {0, 0, {1.0f, 1.0f}, 1.0f, 0, -1, 0};
        const float eye[3] = {0.0f, 25000.0f, -110000.0f}, look[3] = {0.0f, 12000.0f, 0.0f};
        const float eye2[3] = {kind < 4 ? 25000.0f : -25000.0f, 14000.0f, -90000.0f};
        std::vector<SequenceWriterCommand> c;
        c.push_back({21, 0, SequenceSceneSettings(settings)});
        // A move starts from wherever the camera stands: cut to the first
        // eye, then move from there, the car and the set in view throughout.
        c.push_back({3, 0, SequenceCameraShot(eye, look, eye, look, 1.0f, 0)});
        c.push_back({3, 0, SequenceCameraShot(eye, look, eye2, look, 1.0f, 6000)});
        c.push_back({12, 8000, {}});
        char name[32];
        std::snprintf(name, sizeof name, "Seqs/Podium%u.seq", kind);
        if (!DataGenWriteFile(root, name, SequenceWriteImage(c))) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string> &SequenceIntroLines()
{
    static const std::vector<std::string> kLines = {
        "Welcome to the Texas Motor Oval.",
        "A mile and a half of high banks, and not one place to rest.",
        "Twenty cars take the green flag today.",
        "Keep it off the wall, and save your tyres for the finish."};
    return kLines;
}

bool SequenceWriteDemo(const std::string &root)
{
    return Attract(root) && Intro(root) && TimeDemo(root) && Podiums(root);
}
