// The null sound device: nothing is heard, but play cursors move on the
// engine clock so one-shots end and loops wrap as they would on a card.
#include "platform/dsound/dsound.h"
#include "tests/support/FakeClock.h"

#include "tests/platform/DSoundTestFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {


// Gives each test an initialised null device and a list of buffers to release at the end. Time
// moves only when a test advances the clock, in milliseconds, so cursor positions can be checked
// exactly.
class DSoundNull : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the device is created and initialised. The switch takes no device, so
        // TearDown turns it off again to keep it from reaching tests outside this fixture.
        DSoundForceNullDevice(1);
        ASSERT_EQ(DSoundCreate(&dev), DS_OK);
        ASSERT_EQ(DSoundInitialize(dev, nullptr), DS_OK);
        ASSERT_EQ(DSoundSetCooperativeLevel(dev, nullptr, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override
    {
        // Buffers go first because each holds a reference to the device. One left over would make
        // the device's release return more than 0.
        for (DSoundBuffer *b : buffers) DSoundBufferRelease(b);
        EXPECT_EQ(DSoundRelease(dev), 0u);
        DSoundForceNullDevice(0);
    }

    // Takes a length in frames and doubles it, as a 16-bit mono frame is two bytes. The buffer
    // joins the list released by TearDown, so a test that releases it by hand must take it off the
    // list.
    DSoundBuffer *MakeBuffer(uint32_t frames, uint32_t rate, uint32_t flags)
    {
        DSoundWaveFormat f = DSoundTestPcm16Mono(rate);
        DSoundBufferDesc desc = DSoundTestDesc(flags, frames * 2, &f);
        DSoundBuffer *b = nullptr;
        EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DS_OK);
        if (b) buffers.push_back(b);
        return b;
    }

    uint32_t Position(DSoundBuffer *b)
    {
        // The start value is no valid position, so a getter that wrote nothing cannot pass for a
        // cursor at 0. Results are in bytes, hence the \"* 2\" on expected frame counts.
        uint32_t play = 0xffffffffu;
        EXPECT_EQ(DSoundBufferGetCurrentPosition(b, &play, nullptr), DS_OK);
        return play;
    }

    uint32_t Status(DSoundBuffer *b)
    {
        uint32_t s = 0xffffffffu;
        EXPECT_EQ(DSoundBufferGetStatus(b, &s), DS_OK);
        return s;
    }

    FakeClock clock{5000};
    DSoundDevice *dev = nullptr;
    std::vector<DSoundBuffer *> buffers;
};

TEST_F(DSoundNull, OneShotAdvancesOnTheClockAndEnds)
{
    DSoundBuffer *b = MakeBuffer(22050, 22050, kDSoundTest2DFlags);  // one second
    EXPECT_EQ(Status(b), 0u);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    EXPECT_EQ(Position(b), 0u);
    clock.Advance(500);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);
    EXPECT_EQ(Position(b), 11025u * 2);
    // At 999 ms the cursor is near frame 22028 of 22050, so the voice still plays; the next
    // millisecond reaches the end exactly. An ended one-shot reports position 0, not the end of
    // the buffer.
    clock.Advance(499);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);
    clock.Advance(1);
    EXPECT_EQ(Status(b), 0u);
    EXPECT_EQ(Position(b), 0u);
    clock.Advance(5000);
    EXPECT_EQ(Status(b), 0u);
}

TEST_F(DSoundNull, LoopingVoiceWrapsAndKeepsPlaying)
{
    DSoundBuffer *b = MakeBuffer(22050, 22050, kDSoundTest2DFlags);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, DSBPLAY_LOOPING), DS_OK);
    clock.Advance(1250);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // One lap of 22050 frames is taken off 27562.5, and the half frame left over is dropped only
    // in the reported position.
    EXPECT_EQ(Position(b), 5512u * 2);  // 27562.5 frames, one lap done
    // Far more than one lap passes between two reads, so the wrap has to take off any number of
    // laps, not just one.
    clock.Advance(100000);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_LT(Position(b), 22050u * 2);
}

// Many small clock steps must add up like one big step: no rounding loss.
TEST_F(DSoundNull, SmallStepsDoNotLoseTime)
{
    DSoundBuffer *b = MakeBuffer(22050, 22050, kDSoundTest2DFlags);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    for (int i = 0; i < 300; i++) {
        // Three milliseconds are 66.15 frames. Dropping the fraction at every read would give 300
        // * 66 = 19800 frames instead of 19845, so the remainder must carry over.
        clock.Advance(3);
        // Reading the position each time gives the device a chance to round at every step, which
        // is the case under test.
        Position(b);
    }
    EXPECT_EQ(Position(b), 19845u * 2);  // 900 ms
}

TEST_F(DSoundNull, FrequencyChangesTheRateFromThatMoment)
{
    DSoundBuffer *b = MakeBuffer(22050, 22050, kDSoundTest2DFlags);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    clock.Advance(250);
    // Time already played must be counted at the old rate before the new one applies. Using 44100
    // for the whole 500 ms would put the cursor at the end of the buffer.
    ASSERT_EQ(DSoundBufferSetFrequency(b, 44100), DS_OK);
    clock.Advance(250);
    EXPECT_EQ(Position(b), 16537u * 2);  // 5512.5 + 11025 frames
    // 5512.5 frames remain, which take 125 ms at 44100, so the voice is still playing after 124.
    // The half frame has to survive the rate change for the end to fall on the right millisecond.
    clock.Advance(124);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);
    clock.Advance(1);
    EXPECT_EQ(Status(b), 0u);
}

TEST_F(DSoundNull, StopKeepsThePositionAndPlayResumes)
{
    DSoundBuffer *b = MakeBuffer(22050, 22050, kDSoundTest2DFlags);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    clock.Advance(400);
    // 400 ms are 8820 frames. The 10 seconds spent stopped must not count, and the next play goes
    // on from there instead of rewinding.
    ASSERT_EQ(DSoundBufferStop(b), DS_OK);
    clock.Advance(10000);
    EXPECT_EQ(Status(b), 0u);
    EXPECT_EQ(Position(b), 8820u * 2);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    clock.Advance(100);
    EXPECT_EQ(Position(b), 11025u * 2);

    // A saved position set on a stopped buffer is where the next play starts.
    ASSERT_EQ(DSoundBufferStop(b), DS_OK);
    ASSERT_EQ(DSoundBufferSetCurrentPosition(b, 40001), DS_OK);  // rounded to a frame
    EXPECT_EQ(Position(b), 40000u);
    ASSERT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    clock.Advance(100);
    EXPECT_EQ(Status(b), 0u);  // 20000 + 2205 frames pass the end
    // 44100 bytes is the buffer's own length; valid positions lie below it.
    EXPECT_EQ(DSoundBufferSetCurrentPosition(b, 44100), DSERR_INVALIDPARAM);
}

TEST_F(DSoundNull, DuplicatesShareSamplesButPlayOnTheirOwn)
{
    DSoundBuffer *orig = MakeBuffer(2205, 22050, kDSoundTest3DFlags);  // 100 ms
    // These settings are made before duplicating and differ from the rate the buffer was made with
    // and from full volume, so the duplicate's getters show that they were carried over.
    ASSERT_EQ(DSoundBufferSetVolume(orig, -600), DS_OK);
    ASSERT_EQ(DSoundBufferSetFrequency(orig, 11025), DS_OK);
    DSound3DBuffer *o3d = nullptr;
    ASSERT_EQ(DSoundBufferGet3DBuffer(orig, &o3d), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMinDistance(o3d, 5.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(DSound3DBufferSetMaxDistance(o3d, 800.0f, DS3D_IMMEDIATE), DS_OK);

    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // The entire-buffer flag overrides the byte count of 0. All 4410 bytes come as one piece, so
    // the second part is empty.
    ASSERT_EQ(DSoundBufferLock(orig, 0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, 4410u);
    EXPECT_EQ(n2, 0u);
    memset(p1, 0x11, n1);
    ASSERT_EQ(DSoundBufferUnlock(orig, p1, n1, p2, n2), DS_OK);

    DSoundBuffer *dup = nullptr;
    ASSERT_EQ(DSoundDuplicateSoundBuffer(dev, orig, &dup), DS_OK);
    DSound3DBufferRelease(o3d);
    DSoundBufferRelease(orig);  // the duplicate keeps the samples alive
    // The original has just been released by hand. Leaving it in the list would make TearDown
    // release it a second time.
    buffers.clear();
    buffers.push_back(dup);

    int32_t volume = 0;
    uint32_t freq = 0;
    float minD = 0, maxD = 0;
    DSound3DBuffer *d3d = nullptr;
    ASSERT_EQ(DSoundBufferGet3DBuffer(dup, &d3d), DS_OK);
    EXPECT_EQ(DSoundBufferGetVolume(dup, &volume), DS_OK);
    EXPECT_EQ(DSoundBufferGetFrequency(dup, &freq), DS_OK);
    EXPECT_EQ(DSound3DBufferGetMinDistance(d3d, &minD), DS_OK);
    EXPECT_EQ(DSound3DBufferGetMaxDistance(d3d, &maxD), DS_OK);
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(freq, 11025u);
    EXPECT_EQ(minD, 5.0f);
    EXPECT_EQ(maxD, 800.0f);

    // From byte 4400 only 10 bytes are left before the end at 4410, so the other 10 come from the
    // start as the second part. Finding 0x11 there shows that the duplicate sees what was written
    // through the original.
    ASSERT_EQ(DSoundBufferLock(dup, 4400, 20, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 10u);  // the range wraps to the start
    EXPECT_EQ(n2, 10u);
    EXPECT_EQ(static_cast<uint8_t *>(p2)[0], 0x11);
    ASSERT_EQ(DSoundBufferUnlock(dup, p1, n1, p2, n2), DS_OK);

    // Half rate: 100 ms of samples last 200 ms.
    ASSERT_EQ(DSoundBufferPlay(dup, 0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    clock.Advance(199);
    EXPECT_EQ(Status(dup), DSBSTATUS_PLAYING);
    clock.Advance(1);
    EXPECT_EQ(Status(dup), 0u);
    DSound3DBufferRelease(d3d);
}

// One setter call and its expected outcome. The value is 64 bits wide so that one field can hold
// negative volumes and pans as well as unsigned frequencies.
struct SetterCase {
    const char *name;
    uint32_t flags;
    int what;  // 0 volume, 1 pan, 2 frequency
    int64_t value;
    DSResult result;
    // After a refused value this is the setting that was there before. It is not looked at when
    // the control is missing, as the getter is then not called.
    int64_t readBack;  // what the getter then reports
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DSoundNullSetters : public DSoundNull, public testing::WithParamInterface<SetterCase> {};

TEST_P(DSoundNullSetters, RecordsOrRefuses)
{
    const SetterCase &c = GetParam();
    DSoundBuffer *b = MakeBuffer(100, 22050, c.flags);
    switch (c.what) {
    case 0: {
        // Starts at 1, which no row expects to read back, so a getter that wrote nothing would
        // fail the comparison.
        int32_t v = 1;
        EXPECT_EQ(DSoundBufferSetVolume(b, int32_t(c.value)), c.result);
        if (c.result != DSERR_CONTROLUNAVAIL) {
            EXPECT_EQ(DSoundBufferGetVolume(b, &v), DS_OK);
            EXPECT_EQ(v, c.readBack);
        }
        break;
    }
    case 1: {
        int32_t v = 1;
        EXPECT_EQ(DSoundBufferSetPan(b, int32_t(c.value)), c.result);
        if (c.result != DSERR_CONTROLUNAVAIL) {
            EXPECT_EQ(DSoundBufferGetPan(b, &v), DS_OK);
            EXPECT_EQ(v, c.readBack);
        }
        break;
    }
    default: {
        uint32_t v = 1;
        EXPECT_EQ(DSoundBufferSetFrequency(b, uint32_t(c.value)), c.result);
        if (c.result != DSERR_CONTROLUNAVAIL) {
            EXPECT_EQ(DSoundBufferGetFrequency(b, &v), DS_OK);
            EXPECT_EQ(v, c.readBack);
        }
        break;
    }
    }
}

// The refused volumes 1 and -10001 lie just outside the range -10000 to 0, and pan 10001 just
// above its limit. Frequency 0 is no error but returns to the rate of the buffer's format, 22050.
// The printed names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DSoundNullSetters,
    testing::Values(
        SetterCase{"VolumeSilent", kDSoundTest2DFlags, 0, -10000, DS_OK, -10000},
        SetterCase{"VolumeHalf", kDSoundTest3DFlags, 0, -301, DS_OK, -301},
        SetterCase{"VolumeAboveFull", kDSoundTest2DFlags, 0, 1, DSERR_INVALIDPARAM, 0},
        SetterCase{"VolumeBelowSilent", kDSoundTest2DFlags, 0, -10001, DSERR_INVALIDPARAM, 0},
        SetterCase{"VolumeWithoutControl", DSBCAPS_CTRLFREQUENCY, 0, -100, DSERR_CONTROLUNAVAIL, 0},
        SetterCase{"PanLeft", kDSoundTest2DFlags | DSBCAPS_CTRLPAN, 1, -10000, DS_OK, -10000},
        SetterCase{"PanRight", kDSoundTest2DFlags | DSBCAPS_CTRLPAN, 1, 2500, DS_OK, 2500},
        SetterCase{"PanOutOfRange", kDSoundTest2DFlags | DSBCAPS_CTRLPAN, 1, 10001, DSERR_INVALIDPARAM, 0},
        SetterCase{"PanWithoutControl", kDSoundTest2DFlags, 1, 100, DSERR_CONTROLUNAVAIL, 0},
        SetterCase{"FrequencySet", kDSoundTest2DFlags, 2, 30000, DS_OK, 30000},
        SetterCase{"FrequencyOriginal", kDSoundTest3DFlags, 2, 0, DS_OK, 22050},
        SetterCase{"FrequencyTooLow", kDSoundTest2DFlags, 2, 99, DSERR_INVALIDPARAM, 22050},
        SetterCase{"FrequencyWithoutControl", DSBCAPS_CTRLVOLUME, 2, 30000, DSERR_CONTROLUNAVAIL, 0}),
    [](const testing::TestParamInfo<SetterCase> &i) { return std::string(i.param.name); });

TEST_F(DSoundNull, PrimaryBufferListenerAndCaps)
{
    // A primary buffer is described with no size and no format; its format is set by a separate
    // call afterwards.
    DSoundBufferDesc desc = DSoundTestDesc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
    DSoundBuffer *primary = nullptr;
    ASSERT_EQ(DSoundCreateSoundBuffer(dev, &desc, &primary), DS_OK);
    buffers.push_back(primary);

    DSoundWaveFormat f;
    memset(&f, 0, sizeof(f));
    f.formatTag = WAVE_FORMAT_PCM;
    f.channels = 2;
    f.bitsPerSample = 16;
    f.samplesPerSec = 22050;
    // Two channels of two bytes each make a 4-byte frame, and the byte rate follows from it.
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * 22050;
    EXPECT_EQ(DSoundBufferSetFormat(primary, &f), DS_OK);
    DSoundWaveFormat got;
    EXPECT_EQ(DSoundBufferGetFormat(primary, &got), DS_OK);
    EXPECT_EQ(got.samplesPerSec, 22050u);
    EXPECT_EQ(got.channels, 2);

    DSoundListener *l = nullptr;
    ASSERT_EQ(DSoundBufferGetListener(primary, &l), DS_OK);
    float rolloff = 0;
    EXPECT_EQ(DSoundListenerGetRolloffFactor(l, &rolloff), DS_OK);
    EXPECT_EQ(rolloff, DS3D_DEFAULTROLLOFFFACTOR);
    EXPECT_EQ(DSoundListenerSetRolloffFactor(l, 0.4f, DS3D_DEFERRED), DS_OK);
    // The getter reports a deferred value at once, before the commit below.
    EXPECT_EQ(DSoundListenerGetRolloffFactor(l, &rolloff), DS_OK);
    EXPECT_EQ(rolloff, 0.4f);
    EXPECT_EQ(DSoundListenerCommitDeferredSettings(l), DS_OK);
    EXPECT_EQ(DSoundBufferPlay(primary, 0, 0, DSBPLAY_LOOPING), DS_OK);
    DSoundListenerRelease(l);

    DSoundCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.size = sizeof(caps);
    ASSERT_EQ(DSoundGetCaps(dev, &caps), DS_OK);
    EXPECT_GT(caps.freeHw3DStaticBuffers, 4u);

    // A 2D buffer has no 3D controls; a secondary buffer no listener.
    DSoundBuffer *b2 = MakeBuffer(10, 22050, kDSoundTest2DFlags);
    // Starts as a junk non-null pointer so that the check for null proves the failed call cleared
    // it.
    DSound3DBuffer *i3d = reinterpret_cast<DSound3DBuffer *>(1);
    EXPECT_EQ(DSoundBufferGet3DBuffer(b2, &i3d), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(i3d, nullptr);
    EXPECT_EQ(DSoundBufferGetListener(b2, &l), DSERR_CONTROLUNAVAIL);
}

TEST_F(DSoundNull, RefusesBadBuffers)
{
    DSoundWaveFormat f = DSoundTestPcm16Mono(22050);
    DSoundBufferDesc desc = DSoundTestDesc(kDSoundTest3DFlags, 100, &f);
    DSoundBuffer *b = nullptr;

    // The description was built with the address of f, so edits to f change the format the next
    // create call sees. It is reset between cases to leave one fault at a time.
    f.channels = 2;  // 3D buffers are mono
    f.blockAlign = 4;
    EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DSERR_BADFORMAT);
    f = DSoundTestPcm16Mono(22050);
    f.formatTag = WAVE_FORMAT_ADPCM;  // compressed data must be converted first
    EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DSERR_BADFORMAT);
    f = DSoundTestPcm16Mono(22050);
    // The format is valid again by now, so only the size can be refused: 101 bytes do not divide
    // into 2-byte frames, and an empty secondary buffer is not allowed.
    desc.bufferBytes = 101;  // not whole frames
    EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DSERR_INVALIDPARAM);
    desc.bufferBytes = 0;
    EXPECT_EQ(DSoundCreateSoundBuffer(dev, &desc, &b), DSERR_INVALIDPARAM);
    EXPECT_EQ(b, nullptr);
}

TEST_F(DSoundNull, DeviceOutlivesItsLastBuffer)
{
    DSoundBuffer *b = MakeBuffer(2205, 22050, kDSoundTest2DFlags);
    // Taken off the list because this test releases the buffer itself at the end.
    buffers.clear();
    DSoundDevice *d = dev;
    // The return value is the number of references left. The device must keep running for its
    // buffer, so playing and reading the cursor still work below: 50 ms are 1102.5 frames,
    // reported as 1102.
    EXPECT_EQ(DSoundRelease(d), 1u);  // the buffer still holds it
    EXPECT_EQ(DSoundBufferPlay(b, 0, 0, 0), DS_OK);
    clock.Advance(50);
    EXPECT_EQ(Position(b), 1102u * 2);
    // TearDown releases whatever dev points to and expects 0, so the released pointer has to be
    // replaced by a fresh device.
    ASSERT_EQ(DSoundCreate(&dev), DS_OK);  // TearDown's device
    ASSERT_EQ(DSoundInitialize(dev, nullptr), DS_OK);
    EXPECT_EQ(DSoundBufferRelease(b), 0u);  // closes the first device
}

int CountDrivers(const DSoundGuid *guid, const char *desc, const char *module, void *ctx)
{
    (void)module;
    // The context pointer carries the list of names. While it is still empty this is the first
    // driver reported, the one that must have no GUID.
    auto *seen = static_cast<std::vector<std::string> *>(ctx);
    if (seen->empty()) {
        EXPECT_EQ(guid, nullptr);  // the primary driver comes first
    }
    seen->push_back(desc);
    // A nonzero return asks for the enumeration to go on.
    return 1;
}

TEST(DSoundDevice, AlwaysFindsTheFallbackDriverAndRunsSilentWithoutOutput)
{
    // OpenAL Soft's own null output counts as no device at all.
    setenv("ALSOFT_DRIVERS", "null", 1);
    std::vector<std::string> seen;
    ASSERT_EQ(DSoundEnumerate(CountDrivers, &seen), DS_OK);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Primary Sound Driver");

    DSoundDevice *dev = nullptr;
    ASSERT_EQ(DSoundCreate(&dev), DS_OK);
    // Created but not yet initialised, the device refuses other work; once initialised, it refuses
    // a second initialisation and goes on working.
    EXPECT_EQ(DSoundSetCooperativeLevel(dev, nullptr, DSSCL_PRIORITY), DSERR_UNINITIALIZED);
    ASSERT_EQ(DSoundInitialize(dev, nullptr), DS_OK);
    EXPECT_EQ(DSoundInitialize(dev, nullptr), DSERR_ALREADYINITIALIZED);
    EXPECT_EQ(DSoundIsNullDevice(dev), 1);
    EXPECT_EQ(DSoundRelease(dev), 0u);
}

}  // namespace
