/*
 * Runs arbitrary bytes through the path-object section handler and the animation-sequence loader,
 * and builds seed records for the sequence and object-stream formats. Both targets compare the
 * loader's verdict with that of a separate check and then run updates on the result. The path
 * target needs the demo track's camera paths and model, which are built once and shared by later
 * runs. The sequence code calls Registry first, because steps refer to registered functions.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/track/TrackGeometry.h"
#include "game/view/AnimObject.h"
#include "game/view/Camera.h"
#include "game/view/PathObjects.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"
#include "tools/datagen/TrackGeometryWriter.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The demo oval's camera paths and path-object model, built once.
bool BuildDemoPaths()
{
    // Marked as tried before the work starts, so a failure is not repeated on half-built modules;
    // later calls return the first result.
    static bool tried = false, built = false;
    static std::vector<uint8_t> paths;
    if (tried) return built;
    tried = true;
    if (!gQKRootFrame) QKFrameInit(256);
    QKCollideCacheInit();
    QK3DModelInit(16);
    QK3DInstanceInit(32);
    QK3DModelTypeRegister(&QKMeshTreeType.base);
    paths = TrackDataBuildCameraPaths(DemoOvalGet());
    if (CameraPathsSection(paths.data(), uint32_t(paths.size())) != 0) return false;
    // Untextured: no texture set is open here.
    MeshTreeWriterTree blimp = TrackGeometryPart("OB");
    // Both the model's texture list and each mesh's index have to go, or the meshes would refer
    // into an empty list.
    blimp.textureIds.clear();
    for (MeshWriterImage &m : blimp.root.meshes) m.textureId = -1;
    const std::vector<uint8_t> image = MeshTreeWriteImage(blimp);
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(image.size()), 0);
    if (h == QK_MEMORY_NONE) return false;
    std::memcpy(QKMemoryGetPointer(h), image.data(), image.size());
    gTrackParts[TRACK_PART_OB].model = QK3DModelCreate(h, 0, 0xff, &QKMeshTreeType.base);
    built = QKMeshTreeUsable(gTrackParts[TRACK_PART_OB].model);
    return built;
}

void Note(QKGameObject *, AnimEvent *, float, uint32_t *) {}
uint32_t Answer(void *data)
{
    // Copying the word out works for any alignment of the argument bytes; only the lowest bit
    // decides, so 1 gives 1 and 4 gives 0.
    uint32_t w;
    std::memcpy(&w, data, 4);
    return w & 1u;
}

// The registry as the program builds it: the step kinds, then what the
// owners add.
void Registry()
{
    // The lists are emptied first so that repeated runs register the same entries in the same
    // order.
    QKGameObjectClearSaveLists();
    AnimSeqModuleInit();
    AnimSeqAddFunction(Answer);
}

}  // namespace

int FuzzPathObjects(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 16)) return 0;
    FuzzIgnoreFatal ignore;
    if (!BuildDemoPaths()) FuzzFail("the demo camera paths and blimp did not build");
    QKGameObjectInit();
    QKWorld world{};
    QKGameObjectResetWorld(&world);
    QKGameObjectSelectWorld(&world);
    QKGameObjectClassRegister(&gEffectsClass);
    QKGameObject *effects = QKGameObjectCreate(&gEffectsClass, 0);
    // The handler keeps the track data's bytes: a copy of the input's exact
    // size, so a read past it is a sanitizer report.
    std::vector<uint8_t> section(data, data + size);
    char why[160];
    const bool accepted = PathObjectsSectionCheck(section.data(), uint32_t(size), why, sizeof why);
    const int32_t result = PathObjectsSection(section.data(), uint32_t(size));
    if (accepted != (result == 0)) FuzzFail("the handler and the check disagree");
    // The updates run for refused sections too, where the handler must have left nothing that
    // breaks them. The pose is tested by its x translation, which a NaN or infinity from the path
    // would spoil.
    for (int i = 0; i < 400; i++) {
        gEffectsClass.update(effects);
        for (uint32_t k = 0; k < PATH_OBJECTS; k++) {
            QKMatrix m;
            if (PathObjectsPose(k, 0.5f, &m) && !std::isfinite(m.m[3][0])) FuzzFail("a pose off its path");
        }
    }
    // A null section takes the path objects down while the game objects still exist; the loop
    // after the shutdown checks that no frame or instance is left.
    PathObjectsSection(nullptr, 0);
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&gEffectsClass);
    QKGameObjectShutdown();
    for (const PathObjectEntry &e : gPathObjects)
        if (e.frame || e.instance) FuzzFail("a path object outlived its section");
    return 0;
}

int FuzzAnimSequence(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 12)) return 0;
    FuzzIgnoreFatal ignore;
    Registry();
    // Eight steps of room, the same limit that the check is given; were they to differ, the two
    // could disagree on a longer sequence.
    AnimSeqStep room[8] = {};
    AnimSequence seq;
    AnimSeqInit(&seq, QK_NO_OBJECT, room, 8, "fuzz");
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    const bool accepted = AnimSeqCheck(in.data(), uint32_t(size), 8, why, sizeof why) == 0;
    const int32_t read = AnimSeqLoad(&seq, in.data(), uint32_t(size));
    if (accepted != (read >= 0)) FuzzFail("the load and the check disagree");
    if (!accepted) {
        if (seq.count != 0) FuzzFail("a refused sequence changed the record");
        return 0;
    }
    if (uint32_t(read) > size) FuzzFail("the load read past its record");
    std::vector<uint8_t> again(ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * 8);
    const uint32_t saved = AnimSeqSave(&seq, again.data());
    if (saved != uint32_t(read)) FuzzFail("the saved length differs from the loaded");
    // Outside a restore the handle maps to none; the rest comes back.
    if (std::memcmp(again.data(), in.data(), 3) != 0 ||
        std::memcmp(again.data() + ANIMSEQ_SAVE_BYTES, in.data() + ANIMSEQ_SAVE_BYTES, saved - ANIMSEQ_SAVE_BYTES) != 0)
        FuzzFail("a loaded sequence saved different bytes");
    // Running comes after the comparison, as it can move the sequence on from its loaded state.
    for (int i = 0; i < 20; i++) AnimSeqRun(&seq);
    return 0;
}

std::vector<uint8_t> FuzzAnimSequenceSeed()
{
    Registry();
    AnimSeqStep room[8] = {};
    AnimSequence seq;
    AnimSeqInit(&seq, QK_NO_OBJECT, room, 8, "seed");
    // Answer reads only the first word of each: 1 answers yes and 4 answers no, so the seed holds
    // both outcomes.
    const uint32_t data[3] = {1, 2, 3}, word = 4;
    // The add calls name no sequence; they append to the one opened here until AnimSeqEnd.
    AnimSeqBegin(&seq);
    AnimSeqAddPlay(2, 2, 0.01f, 1);
    AnimSeqAddWait(300);
    AnimSeqAddCall(Answer, data, 12);
    AnimSeqAddPlayUntil(1, 0, 0.02f, Answer, &word);
    AnimSeqEnd();
    seq.owner = 7;
    std::vector<uint8_t> out(ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * 4);
    out.resize(AnimSeqSave(&seq, out.data()));
    return out;
}

void FuzzObjectStreamAnimClass()
{
    QKGameObjectClassRegister(&gAnimObjectClass);
    AnimObjectAddCallback(Note);
}

std::vector<uint8_t> FuzzAnimObjectStreamSeed()
{
    FuzzObjectStreamWorld();
    QKWorld *world = FuzzObjectStreamWorldOf();
    world->clock.time = 5000;
    QKGameObjectSelectWorld(world);
    // Without a model the object keeps its phase and events only.
    QKGameObject *o = QKGameObjectCreate(&gAnimObjectClass, 0);
    AnimObjectPlay(o, 1, 0.05f, ANIM_HOLD);
    const uint32_t a = 5, b = 6;
    // The later phase is added first, so the events are not given in phase order.
    AnimObjectAddEvent(o, Note, 0.5f, &a);
    AnimObjectAddEvent(o, Note, 0.25f, &b);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    // The bytes are copied out before the snapshot's memory is freed.
    std::vector<uint8_t> out(p, p + QKMemoryGetSize(snap));
    QKMemoryFree(snap);
    FuzzObjectStreamEnd();
    return out;
}
