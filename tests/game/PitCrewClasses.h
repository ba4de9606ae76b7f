// The pit crew's classes on a started engine: "GlobTex" open as the season's
// texture set for the demo crew models, the animated objects and their
// sequences, the crew class; the models usable once their textures are
// resident, after a few engine frames.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKEngine.h"
#include "game/race/PitCrew.h"
#include "game/shell/Season.h"
#include "game/view/AnimObject.h"

struct PitCrewClasses {
    // false when "GlobTex" does not open.
    bool Start()
    {
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        savedSeason = gSeasonTextures;
        gSeasonTextures = QKTexFileOpen("GlobTex");
        if (gSeasonTextures < 0) return false;
        QKGameObjectClassRegister(&gAnimObjectClass);
        AnimSeqModuleInit();
        QKGameObjectClassRegister(&gPitCrewClass);
        started = true;
        for (int i = 0; i < 20; i++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        return true;
    }
    void Stop()
    {
        if (!started) return;
        QKGameObjectDestroyClass(&gPitCrewClass);
        QKGameObjectClassUnregister(&gPitCrewClass);
        AnimSeqModuleShutdown();
        QKGameObjectDestroyClass(&gAnimObjectClass);
        QKGameObjectClassUnregister(&gAnimObjectClass);
        QKTexFileClose(gSeasonTextures);
        gSeasonTextures = savedSeason;
        started = false;
    }
    // The crew's 40 ms update: its figures first (created before it), then
    // the crew.
    static void Update()
    {
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gAnimObjectClass) gAnimObjectClass.update(o);
        if (gPitCrew) gPitCrewClass.update(gPitCrew);
    }

    int32_t savedSeason = -1;
    bool started = false;
};
