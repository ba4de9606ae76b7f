// What OpenAL actually mixes: a render-on-demand device gives the stereo
// output frame by frame, so placement, deferral, muting and pan are heard
// without a sound card or wall-clock time.
#include "platform/dsound/dsound.h"

#include "tests/platform/DSoundTestFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Sums of squared samples for each output channel, so a ratio of two readings compares power, not
// amplitude: half the amplitude gives a quarter of the energy.
struct Energy {
    double left = 0, right = 0;
};

// Owns a device that mixes only when asked, plus the primary buffer and the listener taken from
// it. A test makes its sounds with MakeTone, changes a setting, then calls Render to pull the next
// stretch of output and compare channel energies.
class DSoundOpenAl : public testing::Test {
protected:
    void SetUp() override
    {
        // The render switch is read while the device is being set up, so it is on for create and
        // initialize and off again straight after. It is not tied to this device, and leaving it
        // on would reach devices made later in the process.
        DSoundUseRenderDevice(1);
        ASSERT_EQ(DSoundCreate(&dev), DS_OK);
        ASSERT_EQ(DSoundInitialize(dev, nullptr), DS_OK);
        DSoundUseRenderDevice(0);
        ASSERT_EQ(DSoundIsNullDevice(dev), 0) << "OpenAL render device unavailable";
        ASSERT_EQ(DSoundSetCooperativeLevel(dev, nullptr, DSSCL_PRIORITY), DS_OK);
        // The listener is obtained from the primary buffer, which therefore needs DSBCAPS_CTRL3D.
        // A primary buffer is described with zero bytes and no format.
        DSoundBufferDesc desc = DSoundTestDesc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
        ASSERT_EQ(DSoundCreateSoundBuffer(dev, &desc, &primary), DS_OK);
        ASSERT_EQ(DSoundBufferGetListener(primary, &listener), DS_OK);
        ASSERT_EQ(DSoundListenerSetRolloffFactor(listener, 0.4f, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(DSoundListenerCommitDeferredSettings(listener), DS_OK);
    }
    void TearDown() override
    {
        // Interfaces go before the buffers they were taken from, and the device last. A count of 0
        // from DSoundRelease then shows that nothing still holds the device.
        if (i3d) DSound3DBufferRelease(i3d);
        for (DSoundBuffer *b : buffers) DSoundBufferRelease(b);
        if (listener) DSoundListenerRelease(listener);
        if (primary) DSoundBufferRelease(primary);
        EXPECT_EQ(DSoundRelease(dev), 0u);
    }

    // One second of a 441 Hz tone, mono.
    DSoundBuffer *MakeTone(uint32_t flags)
    {
        DSoundWaveFormat f = DSoundTestPcm16Mono(22050);
        // 44100 bytes are 22050 16-bit samples, one second at 22050 Hz.
        DSoundBufferDesc desc = DSoundTestDesc(flags, 44100, &f);
        DSoundBuffer *b = nullptr;
        EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DS_OK);
        if (!b) return nullptr;
        // Recorded before the lock, so TearDown frees the buffer even if filling it fails.
        buffers.push_back(b);
        void *p = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(DSoundBufferLock(b, 0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        int16_t *s = static_cast<int16_t *>(p);
        // One period is 50 samples, so the buffer holds exactly 441 periods and loops without a
        // jump at the seam.
        for (uint32_t i = 0; i < n / 2; i++) s[i] = int16_t(lrint(10000.0 * sin(i * 6.283185307 / 50.0)));
        EXPECT_EQ(DSoundBufferUnlock(b, p, n, nullptr, 0), DS_OK);
        return b;
    }

    // Mixes 100 ms and measures the second half, after any gain ramp.
    Energy Render()
    {
        std::vector<int16_t> out(2 * 2205);
        EXPECT_EQ(DSoundRenderSamples(dev, out.data(), 2205), DS_OK);
        Energy e;
        // Samples are interleaved left, right. Starting at index 2204 skips the first 1102 frames
        // and measures the remaining 1103.
        for (size_t i = 2 * 1102; i < out.size(); i += 2) {
            e.left += double(out[i]) * out[i];
            e.right += double(out[i + 1]) * out[i + 1];
        }
        return e;
    }

    DSoundDevice *dev = nullptr;
    DSoundBuffer *primary = nullptr;
    DSoundListener *listener = nullptr;
    DSound3DBuffer *i3d = nullptr;
    std::vector<DSoundBuffer *> buffers;
};


TEST_F(DSoundOpenAl, SoundCirclingTheListenerSwapsChannels)
{
    DSoundBuffer *b = MakeTone(kDSoundTest3DFlags);
    ASSERT_EQ(DSoundBufferGet3DBuffer(b, &i3d), DS_OK);
    // Deferred on purpose: the mode takes effect with the first commit in the loop below, together
    // with the first position.
    ASSERT_EQ(DSound3DBufferSetMode(i3d, DS3DMODE_HEADRELATIVE, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMinDistance(i3d, 5.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMaxDistance(i3d, 800.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, DSBPLAY_LOOPING), DS_OK);
    for (int step = 0; step < 16; step++) {
        SCOPED_TRACE(step);
        // Each step turns 45 degrees at radius 3, inside the minimum distance of 5, so distance
        // does not change the loudness and direction alone does. Step 1 gives x = 2.12, step 2
        // gives x = 3, step 4 gives x near 0 with the sound behind.
        double a = step * 6.283185307 / 8.0;  // two laps, x right, z ahead
        float x = float(3.0 * sin(a)), z = float(3.0 * cos(a));
        ASSERT_EQ(DSound3DBufferSetPosition(i3d, x, 0.0f, z, DS3D_DEFERRED), DS_OK);
        ASSERT_EQ(DSoundListenerCommitDeferredSettings(listener), DS_OK);
        Energy e = Render();
        EXPECT_GT(e.left + e.right, 1e8);  // audible all the way round
        // x takes sizes near 0, 2.12 or 3, so 1.5 separates the sideways steps from those straight
        // ahead or behind, where neither side has to win.
        if (x > 1.5f) {
            EXPECT_GT(e.right, 2.0 * e.left);
        } else if (x < -1.5f) {
            EXPECT_GT(e.left, 2.0 * e.right);
        }
    }
    // Sixteen renders of 100 ms outlast the one-second buffer, so it has wrapped at least once and
    // must still report looping.
    uint32_t status = 0;
    EXPECT_EQ(DSoundBufferGetStatus(b, &status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST_F(DSoundOpenAl, DeferredSettingsWaitForTheCommit)
{
    DSoundBuffer *b = MakeTone(kDSoundTest3DFlags);
    ASSERT_EQ(DSoundBufferGet3DBuffer(b, &i3d), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMode(i3d, DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMinDistance(i3d, 5.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMaxDistance(i3d, 800.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSound3DBufferSetPosition(i3d, 3.0f, 0.0f, 0.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, DSBPLAY_LOOPING), DS_OK);
    // Here and below, a render after a change is thrown away so that the next one measures the
    // settled level.
    Render();

    ASSERT_EQ(DSound3DBufferSetPosition(i3d, -3.0f, 0.0f, 0.0f, DS3D_DEFERRED), DS_OK);
    Render();
    // The new position is still pending, so the sound must remain on the right.
    Energy before = Render();
    EXPECT_GT(before.right, 2.0 * before.left);
    ASSERT_EQ(DSoundListenerCommitDeferredSettings(listener), DS_OK);
    Render();
    Energy after = Render();
    EXPECT_GT(after.left, 2.0 * after.right);

    // Past the maximum distance the buffer is muted; inside it, a far sound
    // is quieter than a near one (rolloff 0.4 from 5 m).
    ASSERT_EQ(DSound3DBufferSetPosition(i3d, 0.0f, 0.0f, 200.0f, DS3D_IMMEDIATE), DS_OK);
    Render();
    Energy far = Render();
    // By the usual inverse-distance law the gain at 200 is 5 / (5 + 0.4 * 195), about 0.06, or
    // 0.0036 of the power. The lower bound shows that the sound is faint but not yet muted.
    EXPECT_LT(far.left + far.right, 0.25 * (after.left + after.right));
    EXPECT_GT(far.left + far.right, 1e6);
    // 900 lies beyond the maximum of 800. The silence depends on DSBCAPS_MUTE3DATMAXDISTANCE in
    // the buffer's flags; without it DirectSound merely stops attenuating further.
    ASSERT_EQ(DSound3DBufferSetPosition(i3d, 0.0f, 0.0f, 900.0f, DS3D_IMMEDIATE), DS_OK);
    Render();
    Energy muted = Render();
    EXPECT_LT(muted.left + muted.right, 1e3);
}

TEST_F(DSoundOpenAl, TwoDimensionalPanAndVolume)
{
    DSoundBuffer *b = MakeTone(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY);
    ASSERT_EQ(DSoundBufferSetPan(b, DSBPAN_LEFT), DS_OK);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, DSBPLAY_LOOPING), DS_OK);
    Render();
    Energy left = Render();
    EXPECT_GT(left.left, 10.0 * left.right);

    ASSERT_EQ(DSoundBufferSetPan(b, 0), DS_OK);
    Render();
    Energy centre = Render();
    EXPECT_NEAR(centre.left / centre.right, 1.0, 0.05);

    // -600 hundredths of a decibel: a quarter of the power.
    ASSERT_EQ(DSoundBufferSetVolume(b, -602), DS_OK);
    Render();
    Energy quiet = Render();
    // -602 is -6.02 dB, and 10 to the power -0.602 is 0.25. The centred reading is the reference,
    // so the tone's own level cancels out.
    EXPECT_NEAR(quiet.left / centre.left, 0.25, 0.03);

    ASSERT_EQ(DSoundBufferSetVolume(b, DSBVOLUME_MIN), DS_OK);
    Render();
    Energy silent = Render();
    EXPECT_LT(silent.left + silent.right, 1e3);

    // A one-shot stops by itself; its cursor is then back at the start.
    ASSERT_EQ(DSoundBufferStop(b), DS_OK);
    // The offset is in bytes: 4100 bytes remain, or 2050 samples, about 93 ms. A single 100 ms
    // render therefore runs past the end. The volume is still at its minimum, which must not keep
    // the cursor from advancing.
    ASSERT_EQ(DSoundBufferSetCurrentPosition(b, 40000), DS_OK);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    uint32_t status = 0, pos = 0;
    EXPECT_EQ(DSoundBufferGetStatus(b, &status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);
    Render();
    EXPECT_EQ(DSoundBufferGetStatus(b, &status), DS_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(DSoundBufferGetCurrentPosition(b, &pos, nullptr), DS_OK);
    EXPECT_EQ(pos, 0u);
}

}  // namespace
