// Instances, listeners and voices on the null device, whose play cursors move
// on the fake clock.
#include "tests/engine/SoundTestFixture.h"

#include "tests/support/FatalCapture.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

// Instances whose end callbacks ran, in order.
std::vector<SoundInstance *> gEnded;
void RecordEnd(SoundInstance *s) { gEnded.push_back(s); }

enum Entry : uint32_t {
    kClick2D,    // 2D, one second
    kLoop3D,     // 3D, one second
    kNewest3D,   // 3D, newest instance only, one second
    kLong2D,     // 2D, two seconds
    kTone3D,     // 3D, two seconds
};

class QKSoundInstanceTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        gEnded.clear();
    }
    void Start(uint32_t count2D = 2, uint32_t count3D = 16)
    {
        StartSound(count2D, count3D);
        std::vector<int16_t> second = SoundTestSine(22050, 22050, 441.0);
        std::vector<int16_t> two = SoundTestSine(44100, 22050, 441.0);
        mBank = QKSoundBankLoad(WriteBank("Mixer", {{0, false, 22050, second},
                                                    {SOUNDBANK_FLAG_3D, true, 22050, second},
                                                    {SOUNDBANK_FLAG_3D | SOUNDBANK_FLAG_NEWEST_ONLY, false, 22050, second},
                                                    {0, false, 22050, two},
                                                    {SOUNDBANK_FLAG_3D, false, 22050, two}})
                                    .c_str());
        ASSERT_NE(mBank, QK_MEMORY_NONE);
    }
    void TearDown() override
    {
        if (mBank != QK_MEMORY_NONE) QKSoundBankFree(mBank);
        SoundTest::TearDown();
    }
    SoundInstance *Play(uint32_t entry, const SoundParams *params, QKObjectHandle owner = QK_NO_OBJECT)
    {
        return QKSoundPlay(owner, mBank, entry, params);
    }
    static uint32_t Voices(const SoundInstance *s)
    {
        uint32_t n = 0;
        for (uint16_t v : s->voices) n += v != QKSOUND_NO_VOICE;
        return n;
    }
    static DSoundVector VoicePosition(const SoundInstance *s, uint32_t place)
    {
        DSoundVector p = {NAN, NAN, NAN};
        if (s->voices[place] != QKSOUND_NO_VOICE)
            DSound3DBufferGetPosition(QKSoundGetVoice(s->voices[place])->pair->buffer3D, &p);
        return p;
    }
    static int32_t VoiceVolume(const SoundInstance *s, uint32_t place)
    {
        int32_t v = 1;
        DSoundBuffer *b = VoiceBuffer(s, place);
        if (b) DSoundBufferGetVolume(b, &v);
        return v;
    }

    SoundBank mBank = QK_MEMORY_NONE;
    SoundParams mOnce = {0, 0, 0, RecordEnd};
    SoundParams mLoop = {SOUND_LOOP, 0, 0, RecordEnd};
};

TEST_F(QKSoundInstanceTest, PlayFillsTheInstanceAndWaitsForTheFrame)
{
    Start();
    SoundParams silent = {SOUND_START_SILENT | SOUND_STOP_FLAGGED | 0xf030, 3, 77, nullptr};
    SoundInstance *s = Play(kLoop3D, &silent);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bank, mBank);
    EXPECT_EQ(s->entry, kLoop3D);
    EXPECT_EQ(s->owner, QK_NO_OBJECT);
    // The params' low bits, without the instance's own; a 3D entry with no
    // owner uses its own position.
    EXPECT_EQ(s->flags, SOUND_START_SILENT | SOUND_STOP_FLAGGED | SOUND_INSTANCE_3D | SOUND_INSTANCE_OWN_POSITION);
    EXPECT_EQ(s->rate, 22050u);
    EXPECT_EQ(s->volume, 0.0f);
    EXPECT_EQ(s->minDistance, 50000.0f);
    EXPECT_EQ(s->maxDistance, 4000000.0f);
    EXPECT_EQ(s->gainFactor, 1.0f);
    EXPECT_EQ(Voices(s), 0u);
    EXPECT_EQ(Play(kClick2D, &mOnce)->volume, 1.0f);
    EXPECT_EQ(Play(kClick2D, &mOnce)->flags, 0u);

    // Entries outside the bank are refused, naming the entry and the bank;
    // a bank that was never loaded plays nothing, quietly.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Play(5, &mOnce), nullptr);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("No entry 5 in sound bank " + std::to_string(mBank)), std::string::npos) << refused;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKSoundPlay(QK_NO_OBJECT, QK_MEMORY_NONE, 0, &mOnce), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Two 2D voices: a third one-shot takes a voice from the oldest, which ends.
TEST_F(QKSoundInstanceTest, TwoDimensionalStealingEndsTheOldestOneShot)
{
    Start(2, 16);
    SoundInstance *a = Play(kClick2D, &mOnce);
    QKSoundFrame();
    mClock.Advance(100);
    SoundInstance *b = Play(kClick2D, &mOnce);
    QKSoundFrame();
    ASSERT_NE(VoiceBuffer(a, 0), nullptr);
    ASSERT_NE(VoiceBuffer(b, 0), nullptr);
    EXPECT_TRUE(gEnded.empty());

    mClock.Advance(100);
    SoundInstance *c = Play(kClick2D, &mOnce);
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{a});
    EXPECT_NE(VoiceBuffer(b, 0), nullptr);
    EXPECT_NE(VoiceBuffer(c, 0), nullptr);
    EXPECT_EQ(QKSoundGetInstanceCount(), 2u);
    // b kept its voice and its place in the sample.
    EXPECT_EQ(PlayCursor(b, 0), 2205u * 2);

    // A looping 2D sound that loses its place lives on without a voice.
    gEnded.clear();
    SoundInstance *loop = Play(kClick2D, &mLoop);
    QKSoundFrame();
    SoundInstance *d = Play(kClick2D, &mOnce);
    SoundInstance *e = Play(kClick2D, &mOnce);
    QKSoundFrame();
    EXPECT_EQ(Voices(loop), 0u);
    EXPECT_EQ(QKSoundGetInstanceCount(), 3u);
    EXPECT_EQ(gEnded.size(), 2u);  // b and c
    EXPECT_NE(VoiceBuffer(d, 0), nullptr);
    EXPECT_NE(VoiceBuffer(e, 0), nullptr);
}

TEST_F(QKSoundInstanceTest, OneShotsEndWhenTheirSampleEnds)
{
    Start();
    AddListenerAt(0, 0, 0);
    SoundInstance *flat = Play(kClick2D, &mOnce);
    SoundInstance *placed = Play(kTone3D, &mOnce);
    SoundInstance *loop = Play(kLoop3D, &mLoop);
    QKSoundFrame();
    mClock.Advance(999);
    QKSoundFrame();
    EXPECT_TRUE(gEnded.empty());
    mClock.Advance(1);
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{flat});
    mClock.Advance(1000);
    QKSoundFrame();
    EXPECT_EQ(gEnded, (std::vector<SoundInstance *>{flat, placed}));
    mClock.Advance(5000);
    QKSoundFrame();
    EXPECT_EQ(Voices(loop), 1u);
    QKSoundStop(loop);  // no callback
    EXPECT_EQ(gEnded.size(), 2u);
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
}

// The estimated gain of a 3D instance with one listener at the origin, for
// volume 1 and gain factor 1 unless the case says otherwise.
TEST_F(QKSoundInstanceTest, GainTable)
{
    Start();
    AddListenerAt(0, 0, 0);
    const float m = 50000.0f, M = 4000000.0f;
    const float cut = std::sqrt(m * m + (M - m) * (M - m));
    struct Case {
        const char *what;
        float distance;
        float volume, factor;
        float gain;
    } cases[] = {
        {"at the listener", 0.0f, 1.0f, 1.0f, 2.0f},
        {"half way to the minimum", m * std::sqrt(0.5f), 1.0f, 1.0f, 1.5f},
        {"at the minimum distance", m, 1.0f, 1.0f, 1.0f},
        {"half way out in squares", std::sqrt(m * m + 0.5f * (M - m) * (M - m)), 1.0f, 1.0f, 0.5f},
        {"just inside the cut-off", std::sqrt(m * m + 0.99f * (M - m) * (M - m)), 1.0f, 1.0f, 0.01f},
        {"at the cut-off", cut, 1.0f, 1.0f, 0.0f},
        {"at the maximum, past the cut-off", M, 1.0f, 1.0f, 0.0f},
        {"just past the cut-off", cut * 1.0001f, 1.0f, 1.0f, 0.0f},
        {"volume one half", m, 0.5f, 1.0f, 0.5f},
        {"gain factor four", m, 1.0f, 4.0f, 4.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SoundInstance *s = Play(kLoop3D, &mLoop);
        QKVector at = {c.distance, 0.0f, 0.0f, 1.0f};
        QKSoundSetPosition(s, &at);
        QKSoundSetVolume(s, c.volume);
        QKSoundSetGain(s, c.factor);
        QKSoundUpdateGains(s);
        EXPECT_NEAR(s->gains[0], c.gain, 1e-5f * (1.0f + c.gain));
        QKSoundStop(s);
    }

    // A listener slot that already has a voice gets 10 % more, and the
    // smoothed volume follows a change by an eighth per update.
    SoundInstance *s = Play(kLoop3D, &mLoop);
    QKVector at = {m, 0.0f, 0.0f, 1.0f};
    QKSoundSetPosition(s, &at);
    QKSoundFrame();
    ASSERT_EQ(Voices(s), 1u);
    QKSoundUpdateGains(s);
    EXPECT_FLOAT_EQ(s->gains[0], 1.1f);
    QKSoundSetVolume(s, 0.0f);
    QKSoundUpdateGains(s);
    EXPECT_FLOAT_EQ(s->smoothedVolume, 0.875f);
    QKSoundUpdateGains(s);
    EXPECT_FLOAT_EQ(s->smoothedVolume, 0.875f * 0.875f);
}

// One 3D voice, two sounds: the louder wins; a playing pair keeps its voice
// against a newcomer less than 10 % louder.
TEST_F(QKSoundInstanceTest, TheLoudestPairsGetTheThreeDimensionalVoices)
{
    Start(0, 1);
    AddListenerAt(0, 0, 0);
    SoundInstance *far = Play(kLoop3D, &mLoop);
    QKVector farAt = {1000000.0f, 0.0f, 0.0f, 1.0f};
    QKSoundSetPosition(far, &farAt);
    QKSoundFrame();
    ASSERT_EQ(Voices(far), 1u);

    SoundInstance *near = Play(kLoop3D, &mLoop);
    QKVector nearAt = {950000.0f, 0.0f, 0.0f, 1.0f};  // louder, by less than 10 %
    QKSoundSetPosition(near, &nearAt);
    QKSoundFrame();
    EXPECT_EQ(Voices(far), 1u);
    EXPECT_EQ(Voices(near), 0u);

    nearAt.x = 0.0f;
    QKSoundSetPosition(near, &nearAt);
    QKSoundFrame();
    EXPECT_EQ(Voices(far), 0u);
    EXPECT_EQ(Voices(near), 1u);

    // A one-shot that wins no voice is dropped in the frame it would start.
    SoundInstance *quiet = Play(kTone3D, &mOnce);
    QKSoundSetPosition(quiet, &farAt);
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{quiet});
}

TEST_F(QKSoundInstanceTest, NewestOnlyEntriesSilenceTheirPreviousInstance)
{
    Start();
    AddListenerAt(0, 0, 0);
    SoundInstance *first = Play(kNewest3D, &mOnce);
    SoundInstance *loop = Play(kNewest3D, &mLoop);
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{first});  // never got a voice
    EXPECT_EQ(Voices(loop), 1u);

    SoundInstance *second = Play(kNewest3D, &mOnce);
    QKSoundFrame();
    EXPECT_EQ(Voices(loop), 0u);  // a looping previous one lives on, silent
    EXPECT_EQ(Voices(second), 1u);
    SoundInstance *third = Play(kNewest3D, &mOnce);
    QKSoundFrame();
    EXPECT_EQ(gEnded, (std::vector<SoundInstance *>{first, second}));
    EXPECT_EQ(Voices(third), 1u);
    EXPECT_EQ(QKSoundGetInstanceCount(), 2u);
}

TEST_F(QKSoundInstanceTest, PauseAndResumeContinueOneShotsAndRestartLoops)
{
    Start();
    AddListenerAt(0, 0, 0);
    SoundInstance *once = Play(kLong2D, &mOnce);
    SoundInstance *loop = Play(kLoop3D, &mLoop);
    QKSoundFrame();
    mClock.Advance(500);
    QKSoundFrame();
    EXPECT_EQ(PlayCursor(loop, 0), 22050u);

    QKSoundPauseAll(1);
    EXPECT_EQ(Voices(once) + Voices(loop), 0u);
    EXPECT_EQ(once->savedPosition, 500u * 22050 * 2 / 1000);
    for (int i = 0; i < 3; i++) {
        mClock.Advance(5000);
        QKSoundFrame();
    }
    EXPECT_TRUE(gEnded.empty());  // paused one-shots are never ended
    EXPECT_EQ(Voices(once) + Voices(loop), 0u);

    QKSoundPauseAll(0);
    QKSoundFrame();
    EXPECT_EQ(PlayCursor(once, 0), 22050u);
    EXPECT_EQ(PlayCursor(loop, 0), 0u);
    mClock.Advance(1499);  // 1.5 s were left
    QKSoundFrame();
    EXPECT_TRUE(gEnded.empty());
    mClock.Advance(1);
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{once});
    EXPECT_EQ(Voices(loop), 1u);
}

// Removing listener 0 of two moves listener 1 to place 0; the next frame
// keeps the voice of place 0, now heard by the remaining listener.
TEST_F(QKSoundInstanceTest, RemovingAListenerShiftsTheOthers)
{
    Start();
    SoundListener *l0 = AddListenerAt(0, 0, 0);
    SoundListener *l1 = AddListenerAt(1000000.0f, 0, 0);
    ASSERT_NE(l1, nullptr);
    SoundInstance *s = Play(kLoop3D, &mLoop);
    QKVector at = {1000000.0f, 0.0f, 300000.0f, 1.0f};  // 30 m ahead of listener 1
    QKSoundSetPosition(s, &at);
    QKSoundFrame();
    ASSERT_EQ(Voices(s), 2u);
    EXPECT_NEAR(VoicePosition(s, 0).x, -100.0f, 1e-3f);
    EXPECT_NEAR(VoicePosition(s, 1).z, 30.0f, 1e-3f);
    uint16_t voice0 = s->voices[0];

    QKSoundRemoveListener(l0);
    EXPECT_EQ(QKSoundGetListenerCount(), 1u);
    EXPECT_EQ(QKSoundGetActiveListener(0), l1);
    EXPECT_EQ(l0->flags & 1, 0u);
    QKSoundFrame();
    EXPECT_EQ(Voices(s), 1u);
    EXPECT_EQ(s->voices[0], voice0);
    DSoundVector p = VoicePosition(s, 0);
    EXPECT_NEAR(p.x, 0.0f, 1e-3f);
    EXPECT_NEAR(p.z, 30.0f, 1e-3f);

    // The record is free again and goes to the end of the list.
    EXPECT_EQ(QKSoundAddListener(), l0);
    EXPECT_EQ(QKSoundGetActiveListener(1), l0);
    EXPECT_NE(QKSoundAddListener(), nullptr);
    EXPECT_NE(QKSoundAddListener(), nullptr);
    EXPECT_EQ(QKSoundAddListener(), nullptr);  // four at most
}

// Voices are placed head-relative: the offset from the listener in its own
// axes, times 0.0001, x turned round; velocities likewise.
TEST_F(QKSoundInstanceTest, VoicesArePlacedInTheListenersAxes)
{
    Start();
    SoundListener *l = QKSoundAddListener();
    QKMatrix m;
    QKMatrixIdentity(&m);
    // Turned a quarter about y: its x axis is the world's -z, its z axis +x.
    m.m[0][0] = 0.0f;
    m.m[0][2] = -1.0f;
    m.m[2][0] = 1.0f;
    m.m[2][2] = 0.0f;
    m.m[3][0] = 10000.0f;
    QKVector lv = {0.0f, 0.0f, 0.0f, 0.0f};
    QKSoundSetListener(l, &m, &lv);
    QKGameObject *owner = MakeOwner(10000.0f + 20000.0f, 5000.0f, -30000.0f);
    Owner(owner)->velocity = {1000.0f, 0.0f, 0.0f, 0.0f};
    SoundInstance *s = Play(kLoop3D, &mLoop, owner->handle);
    EXPECT_EQ(s->flags & SOUND_INSTANCE_OWN_POSITION, 0u);
    QKSoundFrame();
    DSound3DBuffer *b3 = QKSoundGetVoice(s->voices[0])->pair->buffer3D;
    DSoundVector p, v;
    DSound3DBufferGetPosition(b3, &p);
    DSound3DBufferGetVelocity(b3, &v);
    // Offset (20000, 5000, -30000): along the listener's x 30000, z 20000.
    EXPECT_FLOAT_EQ(p.x, -3.0f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(p.z, 2.0f);
    EXPECT_FLOAT_EQ(v.x, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.1f);
    uint32_t mode = 9;
    DSound3DBufferGetMode(b3, &mode);
    EXPECT_EQ(mode, uint32_t(DS3DMODE_HEADRELATIVE));
    float minimum = 0, maximum = 0;
    DSound3DBufferGetMinDistance(b3, &minimum);
    DSound3DBufferGetMaxDistance(b3, &maximum);
    EXPECT_FLOAT_EQ(minimum, 5.0f);
    EXPECT_FLOAT_EQ(maximum, 400.0f);

    // The owner moves; the frame places the voice again.
    Owner(owner)->position.y = 0.0f;
    QKSoundFrame();
    DSound3DBufferGetPosition(b3, &p);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    // An owner that gives no position leaves the sound where it was.
    Owner(owner)->answers = false;
    Owner(owner)->position.y = 90000.0f;
    QKSoundFrame();
    ASSERT_EQ(Voices(s), 1u);
    DSound3DBufferGetPosition(b3, &p);
    EXPECT_FLOAT_EQ(p.x, -3.0f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    DSound3DBufferGetVelocity(b3, &v);
    EXPECT_FLOAT_EQ(v.z, 0.0f);

    // Distances reach playing voices.
    QKSoundSetDistances(s, 100000.0f, 2000000.0f);
    DSound3DBufferGetMinDistance(b3, &minimum);
    DSound3DBufferGetMaxDistance(b3, &maximum);
    EXPECT_FLOAT_EQ(minimum, 10.0f);
    EXPECT_FLOAT_EQ(maximum, 200.0f);
}

// Position and velocity relative to the listener, in metres, with x turned
// round on each: the sign of every axis counts.
TEST_F(QKSoundInstanceTest, EveryAxisOfPositionAndVelocityKeepsItsSign)
{
    Start();
    SoundListener *l = AddListenerAt(1000.0f, 2000.0f, 3000.0f);
    l->velocity = {100.0f, -200.0f, 300.0f, 0.0f};
    QKGameObject *owner = MakeOwner(1000.0f + 10000.0f, 2000.0f - 20000.0f, 3000.0f + 30000.0f);
    Owner(owner)->velocity = {1100.0f, 1800.0f, -2700.0f, 0.0f};
    SoundInstance *s = Play(kLoop3D, &mLoop, owner->handle);
    QKSoundFrame();
    ASSERT_EQ(Voices(s), 1u);
    DSound3DBuffer *b3 = QKSoundGetVoice(s->voices[0])->pair->buffer3D;
    DSoundVector p, v;
    DSound3DBufferGetPosition(b3, &p);
    DSound3DBufferGetVelocity(b3, &v);
    EXPECT_FLOAT_EQ(p.x, -1.0f);
    EXPECT_FLOAT_EQ(p.y, -2.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    // Relative velocity (1000, 2000, -3000) units a second.
    EXPECT_FLOAT_EQ(v.x, -0.1f);
    EXPECT_FLOAT_EQ(v.y, 0.2f);
    EXPECT_FLOAT_EQ(v.z, -0.3f);
}

// 3D voices may be taken by the device's voice management (played to be
// terminated by time) unless the sound is mixed in software; a one-shot whose
// voice was taken ends, a loop keeps its place.
TEST_F(QKSoundInstanceTest, ThreeDimensionalVoicesMayBeTerminatedByTime)
{
    Start();
    AddListenerAt(0, 0, 0);
    QKVector at = {1000.0f, 0.0f, 0.0f, 1.0f};
    SoundInstance *once = Play(kTone3D, &mOnce);
    SoundInstance *loop = Play(kLoop3D, &mLoop);
    SoundInstance *flat = Play(kLong2D, &mOnce);
    QKSoundSetPosition(once, &at);
    QKSoundSetPosition(loop, &at);
    QKSoundFrame();
    ASSERT_EQ(Voices(once), 1u);
    ASSERT_EQ(Voices(loop), 1u);
    ASSERT_EQ(Voices(flat), 1u);
    EXPECT_EQ(DSoundBufferGetPlayFlags(VoiceBuffer(once, 0)), uint32_t(DSBPLAY_TERMINATEBY_TIME));
    EXPECT_EQ(DSoundBufferGetPlayFlags(VoiceBuffer(loop, 0)), uint32_t(DSBPLAY_TERMINATEBY_TIME | DSBPLAY_LOOPING));
    EXPECT_EQ(DSoundBufferGetPlayFlags(VoiceBuffer(flat, 0)), 0u);

    DSoundBufferTerminate(VoiceBuffer(once, 0));
    DSoundBufferTerminate(VoiceBuffer(loop, 0));
    QKSoundFrame();
    EXPECT_EQ(gEnded, std::vector<SoundInstance *>{once});
    EXPECT_EQ(QKSoundGetInstanceCount(), 2u);
    EXPECT_EQ(Voices(loop), 1u);

    // Mixed in software, nothing is played to be terminated.
    QKSoundStop(loop);
    QKSoundSetSoftware3D(1);
    SoundInstance *soft = Play(kTone3D, &mOnce);
    QKSoundSetPosition(soft, &at);
    QKSoundFrame();
    ASSERT_EQ(Voices(soft), 1u);
    EXPECT_EQ(DSoundBufferGetPlayFlags(VoiceBuffer(soft, 0)), 0u);
    QKSoundSetSoftware3D(0);
}

TEST_F(QKSoundInstanceTest, DestroyingTheOwnerEndsItsSounds)
{
    Start();
    AddListenerAt(0, 0, 0);
    QKGameObject *owner = MakeOwner(0, 0, 0);
    QKGameObject *other = MakeOwner(0, 0, 0);
    SoundInstance *a = Play(kLoop3D, &mLoop, owner->handle);
    SoundInstance *b = Play(kClick2D, &mOnce, owner->handle);
    SoundInstance *c = Play(kLoop3D, &mLoop, other->handle);
    QKSoundFrame();
    QKGameObjectDestroy(owner);
    EXPECT_EQ(gEnded, (std::vector<SoundInstance *>{b, a}));  // newest first
    EXPECT_EQ(QKSoundGetInstanceCount(), 1u);
    EXPECT_EQ(Voices(c), 1u);
    EXPECT_EQ(QKSoundNextInstance(nullptr), c);
}

TEST_F(QKSoundInstanceTest, StopFlaggedStopsOnlyFlaggedSounds)
{
    Start();
    SoundParams flagged = {SOUND_STOP_FLAGGED, 4, 0, RecordEnd};
    SoundInstance *keep = Play(kClick2D, &mLoop);
    Play(kClick2D, &flagged);
    Play(kLong2D, &flagged);
    QKSoundFrame();
    QKSoundStopFlagged();
    EXPECT_TRUE(gEnded.empty());
    EXPECT_EQ(QKSoundGetInstanceCount(), 1u);
    EXPECT_EQ(QKSoundNextInstance(nullptr), keep);
}

// End callbacks may play the next sound (a speech queue) or stop sounds.
TEST_F(QKSoundInstanceTest, EndCallbacksMayPlayAndStopSounds)
{
    Start();
    static SoundBank bank;
    static SoundInstance *victim;
    static int chained;
    bank = mBank;
    chained = 0;
    SoundParams stopper = {0, 0, 0, [](SoundInstance *s) {
                               QKSoundStop(victim);
                               QKSoundStop(s);
                               gEnded.push_back(s);
                           }};
    SoundParams chain = {0, 0, 0, [](SoundInstance *s) {
                             gEnded.push_back(s);
                             if (++chained < 3) QKSoundPlay(QK_NO_OBJECT, bank, kClick2D, s->params);
                         }};
    victim = Play(kClick2D, &mLoop);
    Play(kClick2D, &stopper);
    Play(kClick2D, &chain);
    QKSoundFrame();  // two 2D voices: the oldest (victim) loses its voice
    EXPECT_EQ(Voices(victim), 0u);
    EXPECT_TRUE(gEnded.empty());
    mClock.Advance(1000);
    QKSoundFrame();  // both end, the victim is stopped, the chain plays its next sound
    EXPECT_EQ(gEnded.size(), 2u);
    EXPECT_EQ(QKSoundGetInstanceCount(), 1u);
    QKSoundFrame();
    ASSERT_NE(QKSoundNextInstance(nullptr), nullptr);
    EXPECT_NE(VoiceBuffer(QKSoundNextInstance(nullptr), 0), nullptr);
    mClock.Advance(1000);
    QKSoundFrame();
    mClock.Advance(1000);
    QKSoundFrame();
    QKSoundFrame();
    mClock.Advance(1000);
    QKSoundFrame();
    EXPECT_EQ(chained, 3);
    EXPECT_EQ(QKSoundGetInstanceCount(), 0u);
}

TEST_F(QKSoundInstanceTest, VolumesAndAttenuation)
{
    struct Case {
        float volume;
        int32_t attenuation;
    } cases[] = {
        {1.0f, 0},       {1.5f, 0},      {0.5f, -301},        {1.0f / 128.0f, -2107},
        {0.005f, -10000}, {0.0f, -10000}, {-3.0f, -10000},     {std::numeric_limits<float>::quiet_NaN(), -10000},
        {1e30f, 0},      {-1e30f, -10000},
    };
    for (const Case &c : cases) EXPECT_EQ(QKSoundVolumeToAttenuation(c.volume), c.attenuation) << c.volume;

    Start();
    SoundInstance *s = Play(kClick2D, &mLoop);
    struct Set {
        float given, stored;
    } sets[] = {{1.5f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {-2.0f, 0.0f}, {0.25f, 0.25f}};
    for (const Set &c : sets) {
        QKSoundSetVolume(s, c.given);
        EXPECT_EQ(s->volume, c.stored) << c.given;
    }
    QKSoundFrame();
    EXPECT_EQ(VoiceVolume(s, 0), QKSoundVolumeToAttenuation(0.25f));
    QKSoundSetVolume(s, 0.5f);
    EXPECT_EQ(VoiceVolume(s, 0), -301);
    QKSoundSetFrequency(s, 0x10000 + 11025);  // 16 bits kept
    EXPECT_EQ(s->rate, 11025u);
    uint32_t f = 0;
    DSoundBufferGetFrequency(VoiceBuffer(s, 0), &f);
    EXPECT_EQ(f, 11025u);
}

// A limit below the volume lowers the effective volume of voices started
// afterwards; those already playing keep theirs.
TEST_F(QKSoundInstanceTest, CategoryLimitsReachNewVoicesOnly)
{
    Start();
    SoundParams speech = {SOUND_LOOP, 4, 0, nullptr};
    SoundInstance *before = Play(kClick2D, &speech);
    QKSoundFrame();
    EXPECT_EQ(VoiceVolume(before, 0), 0);

    QKSoundSetCategoryLimit(4, 0.5f);
    EXPECT_EQ(QKSoundGetCategoryVolume(4), 1.0f);
    EXPECT_EQ(QKSoundGetCategoryLimit(4), 0.5f);
    EXPECT_EQ(QKSoundGetCategoryEffective(4), 0.5f);
    QKSoundSetCategoryVolume(4, 0.25f);
    EXPECT_EQ(QKSoundGetCategoryEffective(4), 0.25f);
    QKSoundSetCategoryVolume(4, 0.75f);
    SoundInstance *after = Play(kClick2D, &speech);
    QKSoundFrame();
    EXPECT_EQ(VoiceVolume(before, 0), 0);
    EXPECT_EQ(VoiceVolume(after, 0), -301);
    EXPECT_EQ(QKSoundGetCategoryEffective(0), 1.0f);

    // Categories past the table read as full and ignore writes.
    QKSoundSetCategoryVolume(QKSOUND_CATEGORIES, 0.0f);
    EXPECT_EQ(QKSoundGetCategoryEffective(QKSOUND_CATEGORIES), 1.0f);
}

TEST_F(QKSoundInstanceTest, VoiceCountsAreHeldToThirtyTwo)
{
    Start(50, 100);
    EXPECT_EQ(QKSoundGetVoiceCount2D(), 32u);
    EXPECT_EQ(QKSoundGetVoiceCount3D(), 32u);
    for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(QKSoundGetVoice(i)->flags, i < 32 ? 1u : 0u);
    EXPECT_EQ(QKSoundGetVoice(64), nullptr);

    // Every voice busy at once: 40 3D loops heard by four listeners, 40 2D.
    for (int i = 0; i < 4; i++) AddListenerAt(float(i) * 100000.0f, 0, 0);
    for (int i = 0; i < 40; i++) {
        QKVector at = {float(i) * 10000.0f, 0, 0, 1};
        QKSoundSetPosition(Play(kLoop3D, &mLoop), &at);
        Play(kClick2D, &mLoop);
    }
    QKSoundFrame();
    for (uint32_t i = 0; i < 64; i++) EXPECT_NE(QKSoundGetVoice(i)->instance, nullptr) << i;
}

TEST_F(QKSoundInstanceTest, ThePoolHoldsTwoHundredAndFiftySixInstances)
{
    Start();
    for (int i = 0; i < 256; i++) ASSERT_NE(Play(kClick2D, &mLoop), nullptr);
    QK_EXPECT_FATAL(Play(kClick2D, &mLoop), "Sound Instances");
}

}  // namespace
