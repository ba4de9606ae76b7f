// The pit-stop cameras file, the marshals' snapshot record and the pit plan.
#include "fuzz/FuzzTargets.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/Marshals.h"
#include "game/race/PitCrew.h"
#include "game/view/AnimObject.h"
#include "game/race/PitMenu.h"
#include "game/view/PitCameras.h"

// Judges the bytes in memory first, then has the game load the same bytes from its file. The
// verdict is kept in accepted, and the two ways must agree.
int FuzzPitCam(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 16)) return 0;
    FuzzIgnoreFatal ignore;
    // The reader's copy is of the input's exact size: a read past it is a
    // sanitizer report.
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<PitCamRecord> records;
    char why[200];
    const bool accepted = PitCamerasParse(bytes.data(), uint32_t(size), "pitcam.dat", &records, why, sizeof why) == 0;
    if (accepted) {
        // At 68 bytes a record, the smallest file that may be accepted is 29 * 68 = 1972 bytes,
        // and no bytes may be left over.
        if (records.size() < 29 || records.size() * 68 != size) FuzzFail("a file of the wrong size was accepted");
        // All four vectors of a record must be finite with w exactly 1.
        for (const PitCamRecord &r : records)
            for (const QKVector *p : {&r.eye, &r.eyeEnd, &r.look, &r.lookEnd})
                if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z) || p->w != 1.0f)
                    FuzzFail("an accepted camera is not a point");
    } else if (!records.empty() || std::strstr(why, "pitcam.dat") == nullptr) {
        FuzzFail("a refusal kept records or did not name the file");
    }
    // The same bytes through the file: the program's own read.
    FuzzWriteFile("Misc/pitcam.dat", data, size);
    PitCamerasLoad();
    // The load returns nothing that is used here, so an empty table stands for a refusal. That
    // works because an accepted file holds at least 29 records.
    if (accepted != !gPitCameraData.empty()) FuzzFail("the file read and the check disagree");
    PitCamerasFree();
    return 0;
}

// Puts an accepted record through restore and save twice. The first save may differ from the input
// in content but not in size; the second must equal the first apart from the handles.
int FuzzMarshalsRecord(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 12)) return 0;
    FuzzIgnoreFatal ignore;
    std::vector<uint8_t> bytes(data, data + size);
    uint32_t used = 0;
    char why[160];
    // A refused record leaves before frames and objects are set up, so there is nothing to tear
    // down.
    if (MarshalsCheckRecord(bytes.data(), uint32_t(size), &used, why, sizeof why) != 0) return 0;
    // The record may be shorter than the input, so bytes after it are allowed.
    if (used > size) FuzzFail("the record's bytes run past the input");
    // Frames are set up, and later shut down, only if no root frame exists yet; one that was
    // already there is left alone.
    const bool ownFrames = gQKRootFrame == nullptr;
    if (ownFrames) QKFrameInit(64);
    QKGameObjectInit();
    QKGameObjectClearSaveLists();
    MarshalsLoad();
    if (MarshalsRestore(bytes.data()) != used) FuzzFail("the restore read other bytes than the check");
    std::vector<uint8_t> once(4 + MARSHAL_SLOTS * MARSHAL_RECORD_BYTES), twice(once.size());
    if (MarshalsSave(once.data()) != used) FuzzFail("an accepted record saved back to another size");
    // A saved record restores and saves back to the same bytes, without a
    // frame more or less.
    const uint32_t frames = QKFrameLiveCount();
    // The order matters: the restore on the left must run before the save on the right, which
    // writes out the state it produced.
    if (MarshalsRestore(once.data()) != used || MarshalsSave(twice.data()) != used)
        FuzzFail("a saved record did not come back");
    // Handles are remapped through the snapshot's table; the rest must match.
    for (uint32_t at = 4; at < used; at += MARSHAL_RECORD_BYTES) std::memset(&once[at + 68], 0, 4);
    // The handle takes four bytes at offset 68 of each record, so the first one lies at 4 + 68 =
    // 72.
    for (uint32_t at = 4; at < used; at += MARSHAL_RECORD_BYTES) std::memset(&twice[at + 68], 0, 4);
    if (std::memcmp(once.data(), twice.data(), used) != 0) FuzzFail("a saved record did not come back the same");
    // The second restore replaces marshals that are already there, so it must give back as many
    // frames as it takes.
    if (QKFrameLiveCount() != frames) FuzzFail("a restore leaked or lost frames");
    MarshalsFree();
    QKGameObjectClearSaveLists();
    QKGameObjectShutdown();
    if (ownFrames) QKFrameShutdown();
    return 0;
}

// Checks a crew record, loads it into an object built by hand, saves it and compares the bytes
// after masking the fields that may rightly change. A refusal has to mention the pit crew in its
// reason.
int FuzzCrewRecord(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    if (size > (1u << 14)) return 0;
    FuzzIgnoreFatal ignore;
    std::vector<uint8_t> bytes(data, data + size);
    const bool ownFrames = gQKRootFrame == nullptr;
    if (ownFrames) QKFrameInit(256);
    QKGameObjectInit();
    QKGameObjectClearSaveLists();
    AnimSeqModuleInit();
    PitCrewAddSavePointers();
    // Starts empty so that the search for the crew's name below has a terminated string to read in
    // any case.
    char why[200] = "";
    if (PitCrewRecordCheck(bytes.data(), uint32_t(size), 0, why, sizeof why) == 0) {
        // An accepted record loads and saves back to its own bytes, but for
        // the handles (remapped), the pit box (the car's) and whether a prop
        // has its own model (there are none here).
        const uint32_t frames = QKFrameLiveCount();
        // This object is not made through QKGameObjectCreate, so load, save and destroy are called
        // directly through its class.
        QKGameObject crew{};
        crew.objectClass = &gPitCrewClass;
        gPitCrewClass.load(&crew, bytes.data(), uint32_t(size));
        // The 4096 spare bytes let a save that runs somewhat long be caught by its size.
        std::vector<uint8_t> again(size + 4096);
        const uint32_t n = gPitCrewClass.save(&crew, again.data());
        if (n != size) FuzzFail("an accepted crew record saved back to another size");
        // Clears the changeable fields in either buffer. Two lie in the fixed first 28 bytes; the
        // others are found by walking the members, whose lengths vary.
        auto mask = [](std::vector<uint8_t> &b) {
            std::memset(&b[4], 0, 4);
            std::memset(&b[24], 0, 4);
            uint32_t at = 28;
            for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
                std::memset(&b[at + 4], 0, 4);
                std::memset(&b[at + 12 + 4], 0, 4);
                // The byte at offset 12 of a member is its step count, which sets where the next
                // member begins. The clears above cover offsets 4 to 7 and 16 to 19, so the count
                // is still intact here.
                at += 12 + ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * b[at + 12];
            }
            // After the last member, at stands on the first prop; each prop takes one byte and
            // loses only its own-model bit.
            for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) b[at + p] &= uint8_t(~PIT_PROP_OWN_MODEL);
        };
        if (n == size) {
            mask(bytes);
            mask(again);
            if (std::memcmp(bytes.data(), again.data(), size) != 0) FuzzFail("a crew record did not come back the same");
        }
        // The destroy has to come before the count, since the loaded crew may hold frames until
        // then.
        gPitCrewClass.destroy(&crew);
        if (QKFrameLiveCount() != frames) FuzzFail("a crew load leaked frames");
    } else if (std::strstr(why, "pit crew") == nullptr) {
        FuzzFail("a refused crew record was not named");
    }
    AnimSeqModuleShutdown();
    QKGameObjectClearSaveLists();
    QKGameObjectShutdown();
    if (ownFrames) QKFrameShutdown();
    return 0;
}

// Checks one pit plan entry, stores the result and checks it again: what the check lets through
// must pass a second time.
int FuzzPitPlan(const uint8_t *data, size_t size)
{
    if (size < PIT_PLAN_BYTES) return 0;
    std::vector<uint8_t> bytes(data, data + PIT_PLAN_BYTES);
    PitPlanEntry e;
    const uint32_t sound = PitPlanCheck(bytes.data(), &e);
    // The mask 0x1f leaves bits 0 to 4; a plan of 0x3f, for example, fails on bit 5.
    if (e.plan & ~0x1fu) FuzzFail("a plan kept a service that does not exist");
    // The range test is written as a negated "inside", so a NaN, for which both comparisons are
    // false, fails as well.
    for (float f : {e.keptFuel, e.fuel})
        if (!(f >= 0.0f && f <= 1.0f)) FuzzFail("a fuel level outside the tank was kept");
    if (!(e.wingTrim >= -0.5f && e.wingTrim <= 0.5f)) FuzzFail("a trim past half a notch was kept");
    if (e.allowed != bytes[1]) FuzzFail("the offered services were changed");
    // The entry written back is sound, and a sound plan is taken as it is.
    PitPlanPut(0, e);
    PitPlanEntry again;
    if (!PitPlanCheck(&gPitPlans[0], &again)) FuzzFail("a checked plan does not pass its own check");
    // Bytes 0 and 4 to 15 must be unchanged. Bytes 1 to 3 are not compared here; byte 1 was tested
    // above through e.allowed.
    if (sound && (std::memcmp(&gPitPlans[4], &bytes[4], 12) != 0 || gPitPlans[0] != bytes[0]))
        FuzzFail("a sound plan was changed");
    // The plan table is global, so the entry is wiped before the next input.
    std::memset(gPitPlans, 0, PIT_PLAN_BYTES);
    return 0;
}
