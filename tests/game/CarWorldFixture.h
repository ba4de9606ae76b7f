// A game world with the demo season (a car list of ten entries: 0 the race
// car "Racer", 7 the service car "Pace", the others names of cars with no
// file), the car data of entries 0 and 7 loaded, frames, rigid bodies, sound
// on the null device, the dynamic objects (their hooks put back at the end)
// and the classes "Car" and "LapTimes" registered; a
// track record of air density 1.225. Create makes a car of the class.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/DynamicObjects.h"
#include "game/race/RaceControl.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "tests/engine/SoundTestFixture.h"
#include "tests/game/CarModelFixture.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The engine hooks the dynamic objects install, kept and put back.
struct CarWorldHooks {
    decltype(QKCollideCollectBoxHook) box;
    decltype(QKCollideCollectHook) sweep;
    decltype(QKDynamicsMaterialHook) material;
    decltype(QKDynamicsDefaultMaterialHook) contact;
    float (*thickness)(uint32_t);
    void Save()
    {
        box = QKCollideCollectBoxHook, sweep = QKCollideCollectHook, material = QKDynamicsMaterialHook;
        contact = QKDynamicsDefaultMaterialHook, thickness = gQKCollideTransform.slabDepth;
    }
    void Restore() const
    {
        QKCollideCollectBoxHook = box, QKCollideCollectHook = sweep, QKDynamicsMaterialHook = material;
        QKDynamicsDefaultMaterialHook = contact, gQKCollideTransform.slabDepth = thickness;
    }
};

class CarWorldTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        StartSound(2, 16);
        const std::vector<int16_t> loop = SoundTestSine(2205, 22050, 440.0);
        gCarSoundBank = QKSoundBankLoad(WriteBank("DefCar", {{SOUNDBANK_FLAG_3D, false, 22050, loop},
                                                            {SOUNDBANK_FLAG_3D, false, 22050, loop},
                                                            {SOUNDBANK_FLAG_3D, false, 11025, loop},
                                                            {SOUNDBANK_FLAG_3D, false, 22050, loop},
                                                            {SOUNDBANK_FLAG_3D, false, 22050, loop}})
                                            .c_str());
        ASSERT_NE(gCarSoundBank, QK_MEMORY_NONE);
        // The demo season with a car list of ten entries: 0 and 6 the race
        // car (demo team 6 races entry 6), 7 the service car (entries 6 to 9
        // get the larger rear wheels), the others names of cars with no file.
        ASSERT_TRUE(SeasonWriteFiles(mRoot.string()));
        WriteDemoCars(mRoot.string());
        SeasonFile season = SeasonDemo('A');
        season.cars.clear();
        for (uint32_t i = 0; i < 10; i++) {
            const bool racer = i == 0 || i == 6;
            const std::string name = racer ? "Racer" : i == 7 ? "Pace" : "Spare" + std::to_string(i);
            season.cars.push_back({racer ? "Racer" : i == 7 ? "Pace" : "Spare", name, name, 0});
        }
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Season/2002_A.bsd", SeasonWriteBlock(season).bytes));
        CarModelEngineUp();  // no "GlobTex" in this data root: the class opens no textures
        gLanguage = 0;
        SeasonDatabaseLoad("2002");
        ASSERT_EQ(gSeason.carCount, 10u);
        CarDataEnableModels();
        QKFrameInit(QKFRAME_POOL_SIZE);  // every car's model instance has a frame a node
        QKDynamicsInit(64);
        mHooks.Save();
        DynamicObjectsInit();
        std::memset(mTeams, 0, sizeof mTeams);
        mSeasonTeams = gSeason.teams;
        mSeasonTeamCount = gSeason.teamCount;
        gSeason.teams = mTeams;
        gSeason.teamCount = 8;
        std::memset(&mTrack, 0, sizeof mTrack);
        mTrack.airDensity = 1.225f;
        gCurrentTrackRecord = &mTrack;
        for (uint32_t i : {0u, 7u}) {
            mData[i] = CarDataLoad(i);
            ASSERT_NE(mData[i], nullptr);
        }
        gRaceOptions[0] = gRaceOptions[1] = gGameMode = gMasterclassActive = gFastForward = 0;
        gCurrentSession = SESSION_INIT;
        gRaceLaps = 10;
        gRaceLapsDriven = 0;
        gRaceHumanFinishers = 0;
        gFuelPerLap = 500000.0f;
        gGridPositionCount = 22;
        gViewedDriver = 0;
        gCarViewMain = CameraView{QK_NO_OBJECT, 0};
        QKGameObjectClearSaveLists();
        QKGameObjectClassRegister(&gCarClass);
        QKGameObjectClassRegister(&gLapTimesClass);
    }
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gLapTimesClass);
        QKGameObjectClassUnregister(&gCarClass);
        // The slots name this fixture's team records.
        GameControlClearSlots();
        for (CarDataRecord *d : mData)
            if (d) CarDataRelease(d);
        gCurrentTrackRecord = nullptr;
        gSeason.teams = mSeasonTeams;
        gSeason.teamCount = mSeasonTeamCount;
        DynamicObjectsShutdown();
        mHooks.Restore();
        QKDynamicsShutdown();
        QKFrameShutdown();
        CarDataShutdown();
        SeasonShutdown();
        LanguageFree();
        QKSoundBankFree(gCarSoundBank);
        gCarSoundBank = QK_MEMORY_NONE;
        CarModelEngineDown();
        SoundTest::TearDown();
    }

    QKGameObject *Create(uint32_t slot, uint32_t team, uint32_t controller, uint32_t flags = 0x80000,
                         uint32_t flags2 = 0, uint8_t listIndex = 0)
    {
        std::memset(mStart, 0, sizeof mStart);
        mStart[2] = listIndex;
        CarCreateRecord cr{slot, team, controller, mStart, nullptr, flags, flags2, 0.75f};
        return CarCreateObject(&cr);
    }
    static CarRecord *Car(QKGameObject *o) { return CarRecordOf(o); }

    CarWorldHooks mHooks{};
    SeasonTeamRecord mTeams[8];
    SeasonTrackRecord mTrack;
    CarDataRecord *mData[8] = {};
    const SeasonTeamRecord *mSeasonTeams = nullptr;
    uint32_t mSeasonTeamCount = 0;
    uint8_t mStart[48];
};
