// The pit crew's and the flag marshals' demo figures for a car world whose
// data root is a temporary folder: the models of "Season\2002\m1\", the
// "GlobTex" set as the season's textures and "Misc\pitcam.dat" written
// there; the animated objects' class; the models read as the engine's
// frames would read them. Start the crew or the marshals, or both.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKGameObject.h"
#include "game/race/Marshals.h"
#include "game/race/PitCrew.h"
#include "game/shell/Season.h"
#include "game/view/AnimObject.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/shell/GameControl.h"
#include "tests/game/CarTexasWorld.h"
#include "tools/datagen/CrewModelWriter.h"
#include "tools/datagen/PitCamWriter.h"
#include "tools/datagen/TextureSetWriter.h"

#include <string>

struct PitCrewFigures {
    // false when a file could not be written or "GlobTex" does not open.
    // A root of "" reads the data root's own files (written by the build).
    bool Start(const std::string &root, bool crew, bool marshals)
    {
        if (!root.empty() && (!CrewModelWriteDemo(root) || !PitCamWriteDemo(root) || !TextureSetWriteDemoSets(root)))
            return false;
        savedSeason = gSeasonTextures;
        gSeasonTextures = QKTexFileOpen("GlobTex");
        if (gSeasonTextures < 0) return false;
        textures = true;
        QKGameObjectClassRegister(&gAnimObjectClass);
        AnimSeqModuleInit();
        animation = true;
        if (crew) QKGameObjectClassRegister(&gPitCrewClass);
        crewUp = crew;
        if (marshals) MarshalsLoad();
        marshalsUp = marshals;
        for (int i = 0; i < 20; i++) QK3DModelUpdate();
        return true;
    }
    // Every model of what was started is read and usable.
    bool Usable() const
    {
        for (uint32_t k = 0; crewUp && k < 7; k++)
            if (!QKMeshTreeUsable(PitCrewModel(k))) return false;
        for (uint32_t k = 0; marshalsUp && k < 5; k++)
            if (!QKMeshTreeUsable(gMarshalModels[k])) return false;
        return true;
    }
    // After the world's objects are gone.
    void Stop()
    {
        if (marshalsUp) {
            for (uint8_t id = 0; id < MARSHAL_SLOTS; id++) MarshalsRemove(id);
            MarshalsFree();
        }
        if (crewUp) QKGameObjectClassUnregister(&gPitCrewClass);
        if (animation) {
            AnimSeqModuleShutdown();
            QKGameObjectClassUnregister(&gAnimObjectClass);
        }
        if (textures) QKTexFileClose(gSeasonTextures);
        gSeasonTextures = savedSeason;
        marshalsUp = crewUp = animation = textures = false;
    }
    // The figures' 40 ms update (they were made before their owners).
    static void Update()
    {
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gAnimObjectClass) gAnimObjectClass.update(o);
        if (gPitCrew) gPitCrewClass.update(gPitCrew);
    }

    int32_t savedSeason = -1;
    bool textures = false, animation = false, crewUp = false, marshalsUp = false;
};

// Real cars on "Tracks\Texas" in a race session with the figures of the
// crew, the marshals or both, the AI's tuning (a procedure state installs
// its AI mode) and driver slot 0 the player's.
class PitFiguresTexasWorld : public CarTexasWorld {
protected:
    PitFiguresTexasWorld(bool crew, bool marshals) : mCrew(crew), mMarshals(marshals) {}
    void SetUp() override
    {
        CarTexasWorld::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mFigures.Start(mRoot.string(), mCrew, mMarshals));
        ASSERT_TRUE(mFigures.Usable()) << "the demo figures";
        AIBInit();
        AIBLoadTuning();
        gCurrentSession = SESSION_RACE;
        mSavedPlayer = gPlayerDriver;
        gPlayerDriver = 0;
    }
    void TearDown() override
    {
        gPlayerDriver = mSavedPlayer;
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        mFigures.Stop();
        AIBFreeTuning();
        AIBInit();
        CarTexasWorld::TearDown();
    }

    PitCrewFigures mFigures;
    bool mCrew, mMarshals;
    int32_t mSavedPlayer = -1;
};
