// The sound module on a data root in a temporary folder, with banks written
// by the data builder's bank writer, memory, files and the scheduler (owner
// objects answer MSG_GET_POSITION and MSG_GET_VELOCITY), on the null device
// and a fake clock unless a test asks for the render device.
#pragma once

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "platform/dsound/dsound.h"
#include "tests/support/FakeClock.h"
#include "tools/datagen/SoundBankWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// A sine of freq Hz, samples long, amplitude 12000.
inline std::vector<int16_t> SoundTestSine(uint32_t samples, uint32_t rate, double freq)
{
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; i++)
        pcm[i] = int16_t(lrint(12000.0 * sin(6.283185307179586 * freq * i / rate)));
    return pcm;
}

// Owner objects: a class whose objects keep a position and a velocity.
struct SoundTestOwner {
    QKVector position;
    QKVector velocity;
    bool answers;  // false: the object gives no position or velocity
};

class SoundTest : public testing::Test {
protected:
    // Channel counts handed to QKSoundInit; render: the OpenAL render device.
    void StartSound(uint32_t count2D = 2, uint32_t count3D = 16, bool render = false)
    {
        if (render)
            DSoundUseRenderDevice(1);
        else
            DSoundForceNullDevice(1);
        mConfig = {&mPc, count2D, count3D};
        QKSoundInit(&mConfig);
        DSoundUseRenderDevice(0);
        mSoundStarted = true;
    }

    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = std::filesystem::path(testing::TempDir()) /
                (std::string("qksound_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(mRoot);
        std::filesystem::create_directories(mRoot);
        QKMemoryInit(1024, 0, 0);
        QKFileInit(64);
        mSys = gQKSysPCConfig;
        std::snprintf(mSys.localPath, sizeof(mSys.localPath), "%s/", mRoot.c_str());
        QKFileInitDataRoots(&mSys);
        mPc = {1, 22050};

        QKGameObjectInit();
        QKGameObjectInitHandlers();
        std::memset(&mWorld, 0, sizeof(mWorld));
        QKGameObjectResetWorld(&mWorld);
        QKGameObjectSelectWorld(&mWorld);
        mOwnerClass = {};
        mOwnerClass.classId = QKCLASS_UNREGISTERED;
        mOwnerClass.period = 40;
        mOwnerClass.name = "Sound Owner";
        QKGameObjectClassRegister(&mOwnerClass);
        QKGameObjectSetHandler(mOwnerClass.classId, MSG_GET_POSITION, &OwnerAnswer, nullptr);
        QKGameObjectSetHandler(mOwnerClass.classId, MSG_GET_VELOCITY, &OwnerAnswer, nullptr);
    }

    void TearDown() override
    {
        if (mSoundStarted) QKSoundShutdown();
        DSoundForceNullDevice(0);
        gQKConsoleMode = 0;
        QKGameObjectShutdownHandlers();
        QKFileShutdown();
        QKMemoryShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
    }

    // Writes "Sound/<name>.bsw" and returns the name to load it by.
    std::string WriteBank(const char *name, const std::vector<SoundBankSound> &sounds)
    {
        DataGenBuffer bank;
        EXPECT_TRUE(SoundBankBuild(sounds, &bank));
        WriteBytes(name, bank.bytes);
        return std::string("Sound\\") + name;
    }
    void WriteBytes(const char *name, const std::vector<uint8_t> &bytes)
    {
        EXPECT_TRUE(DataGenWriteFile(mRoot.string(), std::string("Sound/") + name + ".bsw", bytes));
    }

    QKGameObject *MakeOwner(float x, float y, float z, bool answers = true)
    {
        QKGameObject *o = QKGameObjectCreate(&mOwnerClass, 0);
        SoundTestOwner *d = Owner(o);
        d->position = {x, y, z, 1.0f};
        d->velocity = {0.0f, 0.0f, 0.0f, 0.0f};
        d->answers = answers;
        return o;
    }
    static SoundTestOwner *Owner(QKGameObject *o) { return reinterpret_cast<SoundTestOwner *>(o->data); }

    // A listener at (x, y, z) with the identity axes.
    static SoundListener *AddListenerAt(float x, float y, float z)
    {
        SoundListener *l = QKSoundAddListener();
        if (!l) return nullptr;
        QKMatrix m;
        QKMatrixIdentity(&m);
        m.m[3][0] = x;
        m.m[3][1] = y;
        m.m[3][2] = z;
        QKSoundSetListener(l, &m, nullptr);
        return l;
    }

    static DSoundBuffer *VoiceBuffer(const SoundInstance *s, uint32_t place)
    {
        if (!s || s->voices[place] == QKSOUND_NO_VOICE) return nullptr;
        return QKSoundGetVoice(s->voices[place])->pair->buffer;
    }
    static uint32_t PlayCursor(const SoundInstance *s, uint32_t place)
    {
        uint32_t play = 0xffffffffu;
        DSoundBuffer *b = VoiceBuffer(s, place);
        if (b) DSoundBufferGetCurrentPosition(b, &play, nullptr);
        return play;
    }

    std::filesystem::path mRoot;
    QKSysPCConfig mSys;
    QKSoundPCConfig mPc;
    QKSoundConfig mConfig;
    bool mSoundStarted = false;
    QKWorld mWorld;
    QKGameObjectClass mOwnerClass;
    FakeClock mClock{100000};

private:
    static uintptr_t OwnerAnswer(QKObjectHandle h, uint32_t message, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
    {
        SoundTestOwner *d = Owner(QKGameObjectGetRecord(h & 0xffff));
        if (!d->answers) return 0;
        return reinterpret_cast<uintptr_t>(message == MSG_GET_POSITION ? &d->position : &d->velocity);
    }
};
