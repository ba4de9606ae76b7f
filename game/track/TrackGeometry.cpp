/*
 * Turns a track folder and variant into sixteen slots of models, instances, instance sets and a
 * light block, held in globals, and draws them in passes 0 and 2. A load opens the texture file,
 * takes a descriptor per slot, starts the readers in kLoadOrder and runs frames while models are
 * pending; refused parts are then dropped before mesh flags are set. Baking the lighting and
 * creating the game objects both need that load and return at once without it. Whether "S0" is
 * there is shared state that changes how "N" and "R" are flagged, baked and drawn.
 */
#include "game/track/TrackGeometry.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Scenery.h"
#include "game/track/Sky.h"
#include "game/track/TrackAI.h"
#include "game/track/VertexLighting.h"
#include "game/view/Camera.h"
#include "game/view/DebugShapes.h"

#include <cstdio>
#include <cstring>

namespace {

// The kind picks the reader in LoadPart and where the result goes: models and instances into
// gTrackParts, sets into their own two globals, a whole file into gTrackLightsBlock. A
// DESCRIPTOR_ONLY file is opened and closed with the track but not read here.
enum PartKind : uint8_t { MODEL_AND_INSTANCE, INSTANCE_SET, MODEL_ONLY, DESCRIPTOR_ONLY, WHOLE_FILE };

struct PartInfo {
    const char *suffix;
    const char *extension;
    PartKind kind;
    uint16_t modelFlags;
    int32_t option;        // gGameOptions entry, -1 none
    // Handed to SceneryUpdateView when the part is drawn; slots without an instance never use
    // theirs.
    float clipNear, clipFar;
    uint32_t meshFlags;    // 0: none applied
};

// Indexed by TrackPart, so the rows must stay in the order of that enum. The first and last rows
// share the suffix "N" and differ only by extension.
const PartInfo kParts[TRACK_PARTS] = {
    {"N", "mtm", MODEL_AND_INSTANCE, 0x4100, 0, 0.0f, 1.0f, 0x900},
    {"NF", "mtm", MODEL_AND_INSTANCE, 0x4100, 3, 0.0f, 0.0f, 0x800},
    {"F", "mtm", MODEL_AND_INSTANCE, 0x4100, 1, 1.0f, 0.0f, 0x900},
    {"VF", "mtm", DESCRIPTOR_ONLY, 0, -1, 0.0f, 0.0f, 0},
    {"M", "mtm", MODEL_AND_INSTANCE, 0x4100, 4, 0.0f, 0.0f, 0x800},
    {"R", "mtm", MODEL_AND_INSTANCE, 0x4100, 9, 0.0f, 0.8f, 0x900},
    {"H", "mtm", MODEL_AND_INSTANCE, 0x4100, 6, 0.0f, 0.0f, 0x900},
    {"W", "mtm", MODEL_AND_INSTANCE, 0x5100, 7, 0.0f, 1.5f, 0x800},
    {"RL", "mtm", MODEL_AND_INSTANCE, 0x1100, 10, 0.0f, 2.0f, 0x900},
    {"C", "mtm", INSTANCE_SET, 0, 8, 0.0f, 0.0f, 0},
    {"CF", "mtm", MODEL_ONLY, 0, -1, 0.0f, 0.0f, 0},
    {"OB", "mtm", MODEL_ONLY, 0, -1, 0.0f, 0.0f, 0},
    {"I", "mtm", INSTANCE_SET, 0, 5, 0.0f, 0.0f, 0},
    {"S", "mtm", MODEL_ONLY, 0, -1, 0.0f, 0.0f, 0},
    {"S0", "mtm", MODEL_AND_INSTANCE, 0x4100, 14, 0.0f, 1.0f, 0x900},
    {"N", "pgl", WHOLE_FILE, 0, -1, 0.0f, 0.0f, 0},
};

// "S0" first: it decides the flags "N" and "R" are loaded with.
const TrackPart kLoadOrder[] = {TRACK_PART_S0, TRACK_PART_N,  TRACK_PART_NF, TRACK_PART_F,  TRACK_PART_M,
                                TRACK_PART_R,  TRACK_PART_H,  TRACK_PART_W,  TRACK_PART_RL, TRACK_PART_CF,
                                TRACK_PART_OB, TRACK_PART_C,  TRACK_PART_I,  TRACK_PART_S,  TRACK_PART_LIGHTS};

// The parts whose textures the scenes take and release.
const TrackPart kTextureParts[] = {TRACK_PART_N, TRACK_PART_F, TRACK_PART_NF, TRACK_PART_M,
                                   TRACK_PART_H, TRACK_PART_W, TRACK_PART_S0, TRACK_PART_R};

// Both sets start as this and are put back to it on unload, so the handle, model and instance
// tests elsewhere find nothing to use.
const InstanceSet kNoSet = {QK_MEMORY_NONE, 0xffffffffu, -1, QK_MEMORY_NONE, QK_MEMORY_NONE, 0.0f, 0.0f,
                            nullptr, nullptr};

}  // namespace

uint32_t gTrackGeomLoaded = 0;
char gTrackGeomFolder[TRACKGEOM_FOLDER] = "";
uint32_t gTrackGeomVariant = 0;
uint32_t gTrackGeomPrepared = 0;
// Set from the existence of the file before any part is loaded, and cleared again if its reader
// refuses it.
uint32_t gTrackHasS0 = 0;
int32_t gTrackTextures = -1;
// Counts calls, not models: below zero, releases outnumber takes. The value outlives an unload so
// that the next track can be brought to the same balance.
int32_t gTrackTextureUses = 0;
TrackGeomPart gTrackParts[TRACK_PARTS] = {};
InstanceSet gTrackInstanceSetI = kNoSet, gTrackInstanceSetC = kNoSet;
QKMemoryHandle gTrackLightsBlock = QK_MEMORY_NONE;

const char *TrackGeometryPartSuffix(uint32_t part) { return part < TRACK_PARTS ? kParts[part].suffix : "?"; }

bool TrackGeometryFileName(const char *folder, uint32_t variant, const char *suffix, const char *extension,
                           char *out, size_t size)
{
    // snprintf returns the full length even when it cuts the text, so a length equal to size is
    // already too long. Folder "t", variant 2 and part "NF" give "t\m1\2_NF.mtm", 13 characters,
    // which needs a size of 14.
    const int n = std::snprintf(out, size, "%s\\m1\\%u_%s.%s", folder, variant, suffix, extension);
    return n >= 0 && size_t(n) < size;
}

static InstanceSet *SetOf(uint32_t part)
{
    // LoadPart uses the result without a null test, so only "I" and "C" may have the kind
    // INSTANCE_SET.
    return part == TRACK_PART_I ? &gTrackInstanceSetI : part == TRACK_PART_C ? &gTrackInstanceSetC : nullptr;
}

static uint16_t ModelFlagsOf(uint32_t part)
{
    uint16_t flags = kParts[part].modelFlags;
    // With "S0" present, "N" and "R" go from 0x4100 to 0x4900.
    if (gTrackHasS0 && (part == TRACK_PART_N || part == TRACK_PART_R)) flags |= 0x800;
    return flags;
}

static void LoadPart(uint32_t part)
{
    TrackGeomPart &p = gTrackParts[part];
    const PartInfo &info = kParts[part];
    // A missing file is no error: the slot stays empty, and the later steps skip empty slots.
    if (!p.file || !QKFileExists(p.file)) return;
    switch (info.kind) {
    case MODEL_AND_INSTANCE:
    case MODEL_ONLY:
        // The cast is sound because parts are loaded only when gTrackTextures is 0 or more; the -1
        // of a closed texture file never gets here to become 255. The model may still be streaming
        // when this returns.
        p.model = QK3DModelLoad(p.file, 0, nullptr, uint8_t(gTrackTextures), &QKMeshTreeType.base);
        if (!p.model) return;
        if (info.kind == MODEL_AND_INSTANCE) {
            QK3DModelSetFlags(p.model, ModelFlagsOf(part));
            p.instance = QK3DInstanceCreate(gQKRootFrame, p.model);
        }
        return;
    case INSTANCE_SET: {
        InstanceSet *set = SetOf(part);
        set->handle = QKFileLoad(p.file);
        // Unlike the models, sets and the light block are waited for on the spot, since
        // InstancesBuild works on the loaded data.
        QKFileWaitLoaded(set->handle);
        set->textures = gTrackTextures;
        if (set->handle != QK_MEMORY_NONE) InstancesBuild(set, &QKMeshTreeType.base);
        return;
    }
    case WHOLE_FILE:
        gTrackLightsBlock = QKFileLoad(p.file);
        QKFileWaitLoaded(gTrackLightsBlock);
        return;
    case DESCRIPTOR_ONLY:
        return;
    }
}

static void FreePart(TrackGeomPart &p)
{
    // The instance was created from the model, so it goes first. The descriptor is left open for
    // unload to close, and the cleared pointers make a second call do nothing.
    if (p.instance) QK3DInstanceDestroy(p.instance);
    p.instance = nullptr;
    if (p.model) QK3DModelFree(p.model);
    p.model = nullptr;
}

// A part whose file its reader refused (the reader has named the file and
// the field) is left empty rather than drawn or baked half-made.
static void DropRefusedParts()
{
    // Runs after the wait for streaming, because a model that has not arrived cannot yet be
    // judged.
    for (uint32_t part = 0; part < TRACK_PARTS; part++) {
        TrackGeomPart &p = gTrackParts[part];
        if (!p.model || QKMeshTreeUsable(p.model)) continue;
        QKDebugPrint("TrackGeometry: \"%s\" was refused; the part \"%s\" stays empty.",
                     p.file ? QKFileGetName(p.file) : "?", kParts[part].suffix);
        FreePart(p);
        // From here on "N" and "R" are baked and drawn as on a track without the part.
        if (part == TRACK_PART_S0) gTrackHasS0 = 0;
    }
}

int32_t TrackGeometryLoad(const char *folder, uint32_t variant)
{
    // A folder of 255 characters still fits with its terminator. The test comes before any change,
    // so a refused call leaves the loaded track as it was.
    if (std::strlen(folder) >= TRACKGEOM_FOLDER) {
        QKDebugPrint("TrackGeometry: the folder \"%.64s...\" is longer than %u characters; nothing is loaded.",
                     folder, TRACKGEOM_FOLDER - 1);
        return 0;
    }
    // Asking for the loaded track again skips the files, but the sky, the wait, the mesh flags and
    // the clear setting below are still gone through.
    const bool same = gTrackGeomLoaded && std::strcmp(folder, gTrackGeomFolder) == 0 && variant == gTrackGeomVariant;
    if (!same) {
        if (gTrackGeomLoaded) TrackGeometryUnload();
        std::snprintf(gTrackGeomFolder, sizeof gTrackGeomFolder, "%s", folder);
        gTrackGeomVariant = variant;
        gTrackGeomPrepared = 0;
        // Opened before the parts because each model and instance set is given this index.
        gTrackTextures = QKTexFileOpen(folder);
        for (uint32_t part = 0; part < TRACK_PARTS; part++) {
            // Always large enough, so the result needs no check: 255 for the folder, 4 for "\m1\",
            // 10 digits, "_", a suffix of 2, ".", an extension of 3 and the terminator make 277 of
            // 288 bytes.
            char name[TRACKGEOM_FOLDER + 32];
            TrackGeometryFileName(folder, variant, kParts[part].suffix, kParts[part].extension, name, sizeof name);
            gTrackParts[part] = TrackGeomPart{QKFileOpen(name), nullptr, nullptr};
        }
        TrackGeomPart &s0 = gTrackParts[TRACK_PART_S0];
        gTrackHasS0 = s0.file && QKFileExists(s0.file) ? 1 : 0;
        // Without a texture file no part is loaded, yet the descriptors are held and the track
        // counts as loaded, so unload still closes them.
        if (gTrackTextures >= 0)
            for (TrackPart part : kLoadOrder) LoadPart(part);
    }
    // The loop after this keeps whole frames running while models stream in, and ends early when
    // the game is quitting.
    SkyLoad(gTrackFlags);
    while (QK3DModelsPending() && !gQKQuit) MainFrame();
    DropRefusedParts();
    // A scene that released the previous track's textures gets the new
    // track's released as often. A model lists its textures only once it
    // has arrived, so this waits for the streaming.
    if (!same && gTrackTextureUses < 0) {
        // With a balance of -2 the count restarts at 0 and two release calls bring it back to -2,
        // this time applied to the new models.
        const int32_t old = gTrackTextureUses;
        gTrackTextureUses = 0;
        while (gTrackTextureUses > old) TrackGeometryUseTextures(0);
    }
    for (uint32_t part = 0; part < TRACK_PARTS; part++) {
        Model *m = gTrackParts[part].model;
        if (m && kParts[part].meshFlags) m->type->setMeshFlags(m, kParts[part].meshFlags);
    }
    // Recomputed on every load, so a track with both parts stops the clear
    // that an earlier one without them asked for.
    gClearTarget = gTrackParts[TRACK_PART_N].model && gTrackParts[TRACK_PART_M].model ? 0 : 1;
    gTrackGeomLoaded = 1;
    return 1;
}

void TrackGeometryUseTextures(uint32_t on)
{
    // Empty slots are skipped, but the count below moves by one per call whatever was found, so
    // takes and releases stay paired even on a track with few parts.
    for (TrackPart part : kTextureParts)
        if (gTrackParts[part].model) QK3DModelSetResident(gTrackParts[part].model, on);
    for (InstanceSet *set : {&gTrackInstanceSetI, &gTrackInstanceSetC})
        if (set->model) QK3DModelSetResident(set->model, on);
    gTrackTextureUses += on ? 1 : -1;
}

void TrackGeometryUnload()
{
    if (!gTrackGeomLoaded) return;
    gTrackGeomFolder[0] = 0;
    gTrackGeomVariant = 0;
    // Releases still outstanding are taken back before the models are freed, then the old count is
    // restored for the next load to repeat. At -1 this makes one call with 1, reaches 0 and writes
    // -1 again. A positive balance is left alone.
    if (gTrackTextureUses < 0) {
        const int32_t old = gTrackTextureUses;
        while (gTrackTextureUses < 0) TrackGeometryUseTextures(1);
        gTrackTextureUses = old;
    }
    // Every part once: "S0" and "S" are among them.
    for (TrackGeomPart &p : gTrackParts) FreePart(p);
    for (InstanceSet *set : {&gTrackInstanceSetI, &gTrackInstanceSetC}) {
        // The set was built from the block, so it is taken apart before the block is freed.
        InstancesFree(set);
        if (set->handle != QK_MEMORY_NONE) QKMemoryFree(set->handle);
        *set = kNoSet;
    }
    if (gTrackLightsBlock != QK_MEMORY_NONE) QKMemoryFree(gTrackLightsBlock);
    gTrackLightsBlock = QK_MEMORY_NONE;
    // Closed only after the models and sets that were loaded with this index are gone.
    if (gTrackTextures >= 0) QKTexFileClose(gTrackTextures);
    gTrackTextures = -1;
    for (TrackGeomPart &p : gTrackParts) {
        if (p.file) QKFileClose(p.file);
        p.file = 0;
    }
    SkyUnload();
    gTrackHasS0 = 0;
    gTrackGeomPrepared = 0;
    gTrackGeomLoaded = 0;
}

// The bake reads its light mask and mode from globals. They are set for this one instance and then
// put back to all lights and mode 0, so that a later bake or draw does not inherit them. An empty
// slot leaves them untouched.
static void Bake(uint32_t part, uint32_t mask, uint32_t mode)
{
    ModelInstance *instance = gTrackParts[part].instance;
    if (!instance) return;
    gQKLightMask = mask;
    gQKLightingMode = mode;
    QK3DInstanceBakeLighting(instance);
    gQKLightMask = 0xffffffffu;
    gQKLightingMode = 0;
}

void TrackGeometryPrepare(uint32_t)
{
    if (!gTrackGeomLoaded) return;
    // Baking needs the sky's lights. With no sky object they are acquired for this call and
    // released at its end; with one they are left to it.
    const bool borrowed = gSkyObject == nullptr;
    if (borrowed) SkyAcquireLights();
    gVertexLightingSet = uint32_t(gTrackVariant);
    gTrackGeomPrepared = 1;
    // With "S0" these two are not baked; pass 2 of the drawing lights them instead.
    if (!gTrackHasS0) {
        Bake(TRACK_PART_N, 0xffffffffu, 3);
        Bake(TRACK_PART_R, 0xffffffffu, 3);
    }
    Bake(TRACK_PART_W, 0xffffffffu, 3);
    Bake(TRACK_PART_H, 0xffffffffu, 0);
    // The masks are sets of bits: 100 is 64 + 32 + 4, and the 102 used for "M" adds 2.
    Bake(TRACK_PART_NF, 100, 0);
    Bake(TRACK_PART_F, 0xffffffffu, 0);
    Bake(TRACK_PART_M, 102, 0);
    TrackAIBuildLateralFlags();
    if (borrowed) SkyReleaseLights();
}

void TrackGeometryCreateObjects()
{
    if (!gTrackGeomLoaded) return;
    QKGameObjectCreate(&gTrackGeometryClass, 0);
    // The record takes the address of the global slot, not the instance itself, and
    // TrackGeometryClassInit registers that same address as a save pointer.
    if (gTrackParts[TRACK_PART_N].instance) {
        // "Near": never drawn, for collision only.
        const SceneryRecord near = {gTrackHasS0 ? 0x580u : 0x480u, nullptr, &gTrackParts[TRACK_PART_N].instance,
                                    0.0f, 1.0f};
        SceneryCreateObject(&near);
    }
    if (gTrackInstanceSetC.handle != QK_MEMORY_NONE) InstancesCreateObject(&gTrackInstanceSetC);
    if (gTrackInstanceSetI.handle != QK_MEMORY_NONE) InstancesCreateObject(&gTrackInstanceSetI);
}

// ---- drawing

static bool Shown(uint32_t part)
{
    // The option is tested for -1 before it is used as an index.
    return gTrackParts[part].instance && kParts[part].option >= 0 && gGameOptions[kParts[part].option];
}

// The caller must have checked the instance, as Shown does. The view is set up first because the
// draw works with the clip range it leaves.
static void DrawPart(uint32_t part, float clipNear, float clipFar)
{
    SceneryUpdateView(clipNear, clipFar);
    QK3DInstanceDraw(gTrackParts[part].instance, &gRenderLists[3]);
}

static void DrawSet(InstanceSet *set, uint32_t part, uint32_t renderTime)
{
    // Takes no clip range and has no -1 test, as both sets have an option: 5 for "I" and 8 for
    // "C".
    if (set->instance && gGameOptions[kParts[part].option]) InstancesDraw(set, renderTime);
}

void TrackGeometryDraw(QKGameObject *, uint32_t renderTime)
{
    // Each DrawPart sets up a view of its own, so the caller's planes are kept here and put back
    // at the end, along with the light and mesh flag masks. Passes other than 0 and 2 draw
    // nothing.
    ClipPlaneSet *const planes = gQKCurrentClipPlanes;
    const uint32_t pass = QKGameObjectGetDrawPass();
    if (pass == 0) {
        // Sky and fog come before the parts, so the parts are drawn with this frame's fog.
        SkyDraw();
        SkyApplyFog();
        for (TrackPart part : {TRACK_PART_H, TRACK_PART_F, TRACK_PART_NF})
            if (Shown(part)) DrawPart(part, kParts[part].clipNear, kParts[part].clipFar);
        DrawSet(&gTrackInstanceSetI, TRACK_PART_I, renderTime);
        DrawSet(&gTrackInstanceSetC, TRACK_PART_C, renderTime);
        for (TrackPart part : {TRACK_PART_N, TRACK_PART_M, TRACK_PART_R, TRACK_PART_S0}) {
            if (!Shown(part) || (part == TRACK_PART_S0 && !gTrackHasS0)) continue;
            // On a track with "S0" these two are drawn twice: here with mesh flag mask 1, and in
            // pass 2 with mask 0 and light mask 32.
            const bool switched = gTrackHasS0 && (part == TRACK_PART_N || part == TRACK_PART_R);
            if (switched) QK3DSetMeshFlagMask(1);
            DrawPart(part, kParts[part].clipNear, kParts[part].clipFar);
            if (switched) gQKLightMask = 0xffffffffu;
        }
    } else if (pass == 2) {
        if (gTrackHasS0) {
            for (TrackPart part : {TRACK_PART_N, TRACK_PART_R}) {
                if (!Shown(part)) continue;
                gQKLightMask = 32;
                QK3DSetMeshFlagMask(0);
                // The range is fixed at 0 to 1 for both, so "R" reaches further here than the 0.8
                // of its table row.
                DrawPart(part, 0.0f, 1.0f);
            }
            if (Shown(TRACK_PART_RL)) DrawPart(TRACK_PART_RL, 0.0f, 2.0f);
        }
        if (Shown(TRACK_PART_W)) {
            // The first limit is three quarters of the second: a clip scale of 1000000 gives 112.5
            // and 150.
            QK3DSetFogRange(gViewClipScale * 0.0001125f, gViewClipScale * 0.00015f);
            DrawPart(TRACK_PART_W, kParts[TRACK_PART_W].clipNear, kParts[TRACK_PART_W].clipFar);
        }
    }
    gQKCurrentClipPlanes = planes;
    gQKLightMask = 0xffffffffu;
    QK3DSetMeshFlagMask(0);
}

void TrackGeometryDrawBox(const TrackGeomQuad *quad)
{
    gLineWidth = 5000.0f;
    for (int e = 0; e < 4; e++) {
        // The mask wraps the last edge from corner 3 back to corner 0.
        const QKVector &a = quad->corners[e], &b = quad->corners[(e + 1) & 3];
        for (int k = 0; k < 4; k++) {
            // Segment k covers a quarter of the edge: on an edge from x = 0 to x = 8, segment 1
            // runs from 2 to 4.
            const float t0 = float(k) * 0.25f, t1 = float(k + 1) * 0.25f;
            const QKVector p = {a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0, a.z + (b.z - a.z) * t0, 0.0f};
            const QKVector q = {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1, a.z + (b.z - a.z) * t1, 0.0f};
            LineDraw3D(&p, &q, 0xffc83232u);
        }
    }
    gLineWidth = 1000.0f;
}

// Registers the addresses that saved objects refer to by index. TrackLights stores the index of
// gTrackLightsBlock, and its check refuses a record whose index does not lead back to that
// address.
void TrackGeometryClassInit()
{
    for (TrackPart part : {TRACK_PART_NF, TRACK_PART_F, TRACK_PART_VF, TRACK_PART_M, TRACK_PART_W, TRACK_PART_RL,
                           TRACK_PART_N, TRACK_PART_H, TRACK_PART_R})
        QKGameObjectAddSavePointer(&gTrackParts[part].instance);
    QKGameObjectAddSavePointer(&gTrackInstanceSetC);
    QKGameObjectAddSavePointer(&gTrackInstanceSetI);
    QKGameObjectAddSavePointer(&gTrackLightsBlock);
    QKGameObjectAddSavePointer(&gTrackParts[TRACK_PART_S0].instance);
}

static void Nothing(QKGameObject *) {}
static void NothingCreated(QKGameObject *, uint32_t) {}
// The object has no state of its own to save, as everything it draws is in the globals above.
static uint32_t NothingSaved(QKGameObject *, uint8_t *) { return 0; }
static void NothingLoaded(QKGameObject *, const uint8_t *, uint32_t) {}
static void NoShutdown() {}

QKGameObjectClass gTrackGeometryClass = {
    0x78,          QKCLASS_UNREGISTERED,    Nothing,    TrackGeometryDraw, NothingCreated, Nothing, NothingSaved,
    NothingLoaded, TrackGeometryClassInit, NoShutdown, 40,                "TrackGeometry", 0,
};
