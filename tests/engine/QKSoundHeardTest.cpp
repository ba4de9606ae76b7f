// What the player hears: the sound module on OpenAL's render-on-demand
// device, whose stereo mix is read frame by frame (no sound card, no
// wall-clock time).
#include "tests/engine/SoundTestFixture.h"

#include <cmath>

namespace {

struct Energy {
    double left = 0, right = 0;
};

class QKSoundHeardTest : public SoundTest {
protected:
    // Mixes 100 ms and measures its second half, after any gain ramp.
    Energy Render()
    {
        std::vector<int16_t> out(2 * 2205);
        EXPECT_EQ(DSoundRenderSamples(QKSoundGetDirectSound(), out.data(), 2205), DS_OK);
        Energy e;
        for (size_t i = 2 * 1102; i < out.size(); i += 2) {
            e.left += double(out[i]) * out[i];
            e.right += double(out[i + 1]) * out[i + 1];
        }
        return e;
    }
};

// A looping 3D sound goes twice round the listener, 3 m away (inside its
// minimum distance); the louder channel swaps as it passes either side. The
// engine's x axis is the listener's left (its sign turns on the way to the
// device).
TEST_F(QKSoundHeardTest, SoundCirclingTheListenerAlternatesChannels)
{
    StartSound(2, 16, true);
    ASSERT_EQ(QKSoundIsInitialised(), 1);
    ASSERT_EQ(DSoundIsNullDevice(QKSoundGetDirectSound()), 0) << "OpenAL render device unavailable";
    SoundBank bank = QKSoundBankLoad(
        WriteBank("Circle", {{SOUNDBANK_FLAG_3D, false, 22050, SoundTestSine(22050, 22050, 441.0)}}).c_str());
    ASSERT_NE(bank, QK_MEMORY_NONE);
    AddListenerAt(0, 0, 0);
    SoundParams loop = {SOUND_LOOP, 0, 0, nullptr};
    SoundInstance *s = QKSoundPlay(QK_NO_OBJECT, bank, 0, &loop);

    int swaps = 0, last = 0;
    for (int step = 0; step < 16; step++) {
        SCOPED_TRACE(step);
        double a = step * 6.283185307179586 / 8.0;
        QKVector at = {float(30000.0 * sin(a)), 0.0f, float(30000.0 * cos(a)), 1.0f};
        QKSoundSetPosition(s, &at);
        QKSoundFrame();
        ASSERT_NE(s->voices[0], QKSOUND_NO_VOICE);
        Energy e = Render();
        EXPECT_GT(e.left + e.right, 1e8);  // audible all the way round
        int side = 0;
        if (at.x > 15000.0f) {
            EXPECT_GT(e.left, 2.0 * e.right);
            side = -1;
        } else if (at.x < -15000.0f) {
            EXPECT_GT(e.right, 2.0 * e.left);
            side = 1;
        }
        if (side && last && side != last) swaps++;
        if (side) last = side;
    }
    EXPECT_EQ(swaps, 3);  // left, right, left, right

    // Past the cut-off the pair ranks 0 but still holds its voice; the device
    // mutes it beyond the maximum distance.
    QKVector far = {0.0f, 0.0f, 5000000.0f, 1.0f};
    QKSoundSetPosition(s, &far);
    QKSoundFrame();
    Render();
    Energy muted = Render();
    EXPECT_LT(muted.left + muted.right, 1e3);
    QKSoundBankFree(bank);
}

}  // namespace
