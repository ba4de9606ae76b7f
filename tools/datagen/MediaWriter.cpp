/*
 * Synthesises short tunes, video sound and moving pictures in code and hands them to the
 * FFmpeg-based encoder, writing one file per clip of a fixed table. The table sets each clip's
 * path, length, picture size and sample rate, and the generators size their output from it. Sound
 * is mixed as floats, clamped to 16-bit samples and described in the encoder's parameters; for a
 * video a draw callback and its state are added. Those parameters only point at the samples and
 * the picture state, so both must live until the encoder returns.
 */
#include "tools/datagen/MediaWriter.h"

#include "platform/dshow/dshow_encode.h"
#include "tools/datagen/DataGen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

static const float kPi = 3.14159265f;

// frameCount has to agree with lengthMs and fps: 4000 ms at 25 a second is 100 pictures, and 1030
// ms gives 25.75, cut to 25. Music clips leave the picture fields at 0. The first entry also
// serves as the fallback of MediaClipNamed.
static const MediaClip sClips[] = {
    {"Music/FrontEnd/Theme.ogg", 4000, 0, 0, 0, 0, 44100, 2},
    {"Music/InGame/Drive.ogg", 4000, 0, 0, 0, 0, 44100, 2},
    {"Video/MVSplash.wmv", 2000, 50, 25, 320, 240, 22050, 1},
    {"Video/Intro.wmv", 4000, 100, 25, 320, 240, 22050, 1},
    // About a second each: the award cards' bonus and unlock videos (1030 ms of
    // sound fill whole sound blocks but for a few ms).
    {"Video/bonus1.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus2.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus3.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus4.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus5.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus6.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus7.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus8.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus9.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus10.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/bonus11.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un2_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un3_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un4_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un5_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un6_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un7_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un8_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un10_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un11_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un12_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un13_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un14_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un15_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
    {"Video/un16_.wmv", 1030, 25, 25, 160, 120, 22050, 1},
};

// The table is static, so the caller gets a pointer that stays valid and must not be freed.
const MediaClip *MediaGetClips(size_t *count)
{
    *count = sizeof(sClips) / sizeof(sClips[0]);
    return sClips;
}

// The path must match an entry exactly; any other yields the first clip, whose own path then
// decides which file is written.
static const MediaClip &MediaClipNamed(const char *path)
{
    for (const MediaClip &c : sClips)
        if (std::string(c.path) == path) return c;
    return sClips[0];
}

// Equal temperament: 12 semitones double the pitch, so 12 gives 880 Hz, -12 gives 220 Hz and 3
// about 523 Hz.
static float MediaNoteHz(int semitonesFromA4) { return 440.0f * std::pow(2.0f, float(semitonesFromA4) / 12.0f); }

// Adds a plucked note (fundamental and a soft octave, quick attack,
// exponential decay) to interleaved samples, panned between the channels.
static void MediaAddNote(std::vector<float> &mix, const MediaClip &clip, float startS, float lengthS, float hz,
                         float level, float pan)
{
    size_t channels = size_t(clip.channels);
    size_t frames = mix.size() / channels;
    size_t first = size_t(startS * float(clip.sampleRate));
    size_t count = size_t(lengthS * float(clip.sampleRate));
    // A note that runs past the end of the mix is cut there, and one that starts beyond it adds
    // nothing.
    for (size_t i = 0; i < count && first + i < frames; i++) {
        float t = float(i) / float(clip.sampleRate);
        // The level climbs over the first 10 ms and decays to exp(-3), about 5 percent, by the end
        // of the note, whatever its length.
        float env = (t < 0.01f ? t / 0.01f : 1.0f) * std::exp(-3.0f * t / lengthS);
        float tail = float(count - i) / float(clip.sampleRate);
        // The remaining 5 percent is faded out over the last 10 ms, since stopping dead would
        // click.
        if (tail < 0.01f) env *= tail / 0.01f;
        float v = level * env * (std::sin(2.0f * kPi * hz * t) + 0.3f * std::sin(4.0f * kPi * hz * t));
        if (channels == 1) {
            mix[first + i] += v;
        } else {
            // A pan of 0 is fully left and 1 fully right; 0.5 puts half the level in each channel.
            // Mono clips ignore it.
            mix[(first + i) * 2] += v * (1.0f - pan);
            mix[(first + i) * 2 + 1] += v * pan;
        }
    }
}

static std::vector<int16_t> MediaToPcm(const std::vector<float> &mix)
{
    std::vector<int16_t> pcm(mix.size());
    for (size_t i = 0; i < mix.size(); i++) {
        // Overlapping notes can add up to more than 1. Unclamped, a sum of 1.1 would scale to
        // 35200 and overflow the 16-bit sample.
        float v = mix[i] < -1.0f ? -1.0f : (mix[i] > 1.0f ? 1.0f : mix[i]);
        pcm[i] = int16_t(std::lrintf(v * 32000.0f));
    }
    return pcm;
}

// A melody of eighth notes over a bass line, four seconds at 120 beats a
// minute. The two tunes differ in their notes and feel.
static std::vector<int16_t> MediaMakeTune(const MediaClip &clip, const int *melody, const int *bass, float step)
{
    // One float per channel and frame: 4000 ms at 44100 Hz in stereo is 176400 frames, or 352800
    // floats. Multiplying before dividing keeps lengths that are not whole seconds exact to the
    // frame.
    std::vector<float> mix(size_t(clip.lengthMs) * size_t(clip.sampleRate) / 1000u * size_t(clip.channels), 0.0f);
    float length = float(clip.lengthMs) / 1000.0f;
    int notes = int(length / step);
    for (int i = 0; i < notes; i++) {
        // Each note lasts one and a half steps and so rings into the next, while the pan
        // alternates between 0.3 and 0.7.
        MediaAddNote(mix, clip, float(i) * step, step * 1.5f, MediaNoteHz(melody[i % 8]), 0.30f,
                     0.3f + 0.4f * float(i % 2));
        // A bass note starts on every fourth melody note and fills those four steps. A step of
        // 0.25 s gives 16 notes and one pass through the bass; 0.125 s gives 32 notes and two
        // passes.
        if (i % 4 == 0) MediaAddNote(mix, clip, float(i) * step, step * 4.0f, MediaNoteHz(bass[(i / 4) % 4]), 0.35f, 0.5f);
    }
    return MediaToPcm(mix);
}

// Nothing is written when encoding fails; the encoder's message is printed with the clip's path.
static bool MediaWriteClip(const std::string &root, const MediaClip &clip, DShowEncodeParams params)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!DShowEncodeFile(params, &bytes, &error)) {
        std::fprintf(stderr, "qkdatagen: %s: %s\n", clip.path, error.c_str());
        return false;
    }
    return DataGenWriteFile(root, clip.path, bytes);
}

// The sound track of a clip, encoded with codec at bitRate.
static DShowEncodeParams MediaSoundSpec(const MediaClip &clip, const std::vector<int16_t> &pcm, const char *container,
                                      const char *codec, int32_t bitRate)
{
    // Zeroing the rest leaves the picture fields unset, which is how music stays sound only;
    // MediaWriteVideo fills them in afterwards.
    DShowEncodeParams params{};
    params.container = container;
    params.audioCodec = codec;
    params.sampleRate = clip.sampleRate;
    params.channels = clip.channels;
    // This borrows the caller's vector, which must be neither resized nor destroyed before the
    // encoding is done.
    params.samples = pcm.data();
    params.sampleFrames = pcm.size() / size_t(clip.channels);
    params.audioBitRate = bitRate;
    return params;
}

static bool MediaWriteTune(const std::string &root, const char *path, const int *melody, const int *bass, float step)
{
    const MediaClip &clip = MediaClipNamed(path);
    std::vector<int16_t> pcm = MediaMakeTune(clip, melody, bass, step);
    return MediaWriteClip(root, clip, MediaSoundSpec(clip, pcm, "ogg", "libvorbis", 96000));
}

bool MediaWriteMusic(const std::string &root)
{
    // Semitones from A4: a bright major arpeggio for the menus, a driving
    // minor figure for the races.
    static const int themeMelody[8] = {3, 7, 10, 15, 10, 7, 5, 8};
    static const int themeBass[4] = {-21, -16, -14, -19};
    static const int driveMelody[8] = {0, 0, 12, 0, 10, 0, 7, 3};
    static const int driveBass[4] = {-24, -24, -29, -26};
    bool ok = MediaWriteTune(root, "Music/FrontEnd/Theme.ogg", themeMelody, themeBass, 0.25f);
    // The call stands before "&& ok" so that the second tune is still written when the first has
    // failed.
    ok = MediaWriteTune(root, "Music/InGame/Drive.ogg", driveMelody, driveBass, 0.125f) && ok;
    return ok;
}

// Pictures: a colour wash that turns through the hues, bands drifting down
// and a light square crossing the screen; the splash draws a widening ring.
struct MediaPicture {
    const MediaClip *clip;
    bool splash;
};

static void MediaDrawFrame(void *user, int32_t index, uint8_t *rgba, int32_t pitch)
{
    const MediaPicture *p = static_cast<const MediaPicture *>(user);
    const MediaClip &c = *p->clip;
    float t = float(index) / float(c.frameCount);
    for (int32_t y = 0; y < c.height; y++) {
        // Rows are pitch bytes apart, which need not equal width * 4.
        uint8_t *row = rgba + size_t(y) * size_t(pitch);
        for (int32_t x = 0; x < c.width; x++) {
            float r, g, b;
            if (p->splash) {
                float dx = float(x - c.width / 2), dy = float(y - c.height / 2);
                float d = std::sqrt(dx * dx + dy * dy);
                // The ring's radius grows by 140 pixels over the clip and its brightness falls to
                // nothing 12 pixels either side. Halfway through, the radius is 70, so a pixel 76
                // from the centre gets v = 1 - 6 / 12 = 0.5.
                float ring = std::fabs(d - t * 140.0f);
                float v = ring < 12.0f ? 1.0f - ring / 12.0f : 0.0f;
                r = 0.1f + 0.9f * v;
                g = 0.1f + 0.6f * v * t;
                b = 0.2f + 0.3f * v;
            } else {
                // The hue makes one full turn over the clip and a quarter turn across the width;
                // 2.1 and 4.2 radians set the channels about a third of a turn apart.
                float hue = 2.0f * kPi * (t + float(x) / float(c.width) * 0.25f);
                r = 0.5f + 0.4f * std::sin(hue);
                g = 0.5f + 0.4f * std::sin(hue + 2.1f);
                b = 0.5f + 0.4f * std::sin(hue + 4.2f);
                // Bands 20 rows high are darkened alternately, and the pattern shifts by two rows
                // a frame.
                if (((y + index * 2) / 20) % 2 == 0) r *= 0.7f, g *= 0.7f, b *= 0.7f;
                // The square's left edge runs from 0 towards width - 40, so the square stays
                // inside the picture.
                int32_t sx = int32_t(t * float(c.width - 40));
                if (x >= sx && x < sx + 40 && y >= c.height / 2 - 20 && y < c.height / 2 + 20) r = g = b = 0.95f;
            }
            // Both branches keep the channels between 0 and 1, so no clamp is needed before the
            // conversion to a byte.
            row[x * 4 + 0] = uint8_t(std::lrintf(r * 255.0f));
            row[x * 4 + 1] = uint8_t(std::lrintf(g * 255.0f));
            row[x * 4 + 2] = uint8_t(std::lrintf(b * 255.0f));
            row[x * 4 + 3] = 255;
        }
    }
}

// Sound of a video: a rising swell for the splash, a slow chord for the intro.
static std::vector<int16_t> MediaMakeVideoSound(const MediaClip &clip, bool splash)
{
    std::vector<float> mix(size_t(clip.lengthMs) * size_t(clip.sampleRate) / 1000u * size_t(clip.channels), 0.0f);
    float length = float(clip.lengthMs) / 1000.0f;
    if (splash) {
        float phase = 0.0f;
        // The index is used as the frame number, so the splash clip has to be mono.
        for (size_t i = 0; i < mix.size(); i++) {
            float t = float(i) / float(clip.sampleRate);
            // The pitch slides from 200 to 800 Hz. Summing the phase sample by sample keeps the
            // wave continuous while the frequency changes.
            phase += 2.0f * kPi * (200.0f + 600.0f * t / length) / float(clip.sampleRate);
            mix[i] = 0.4f * std::sin(phase) * std::sin(kPi * t / length);
        }
    } else {
        static const int chord[3] = {-9, -5, -2};
        for (int n : chord) MediaAddNote(mix, clip, 0.0f, length, MediaNoteHz(n), 0.25f, 0.5f);
        // One note starts each second. In a 1030 ms clip the second note sounds for just 30 ms and
        // the last two fall beyond the end.
        for (int i = 0; i < 4; i++) MediaAddNote(mix, clip, float(i), 0.5f, MediaNoteHz(3 + 2 * i), 0.2f, 0.5f);
    }
    return MediaToPcm(mix);
}

static bool MediaWriteVideo(const std::string &root, const char *path, bool splash)
{
    const MediaClip &clip = MediaClipNamed(path);
    std::vector<int16_t> pcm = MediaMakeVideoSound(clip, splash);
    MediaPicture picture{&clip, splash};
    DShowEncodeParams params = MediaSoundSpec(clip, pcm, "asf", "wmav2", 48000);
    params.videoCodec = "wmv2";
    params.width = clip.width;
    params.height = clip.height;
    params.fps = clip.fps;
    params.frameCount = clip.frameCount;
    params.videoBitRate = 600000;
    params.drawFrame = MediaDrawFrame;
    params.drawUser = &picture;
    return MediaWriteClip(root, clip, params);
}

bool MediaWriteVideos(const std::string &root)
{
    bool ok = MediaWriteVideo(root, "Video/MVSplash.wmv", true);
    ok = MediaWriteVideo(root, "Video/Intro.wmv", false) && ok;
    // The splash and the intro match neither prefix, so they are not encoded a second time. A
    // failed clip does not stop the ones after it.
    for (const MediaClip &c : sClips)
        if (std::strncmp(c.path, "Video/bonus", 11) == 0 || std::strncmp(c.path, "Video/un", 8) == 0)
            ok = MediaWriteVideo(root, c.path, false) && ok;
    return ok;
}
