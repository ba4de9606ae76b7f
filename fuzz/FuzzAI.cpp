/*
 * Feeds arbitrary bytes to the loaders of the AI's tuning file and saved records and calls
 * FuzzFail when a promise is broken. Where a separate check exists, its verdict is compared with
 * what the loader did; refused data must leave the state as it was, and where a save is tried,
 * accepted data must survive the round trip. The modules keep global state, so targets reset or
 * release it around a run to keep one input from deciding the result of the next.
 */
#include "fuzz/FuzzTargets.h"

#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBFormation.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIVars.h"
#include "game/ai/Catchup.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

int FuzzAITuning(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    FuzzWriteFile("Misc/AIB.dat", data, size);
    FuzzIgnoreFatal ignore;
    AIBLoadTuning();
    const uint32_t *w = AIBTuningWords();
    // The loader may refuse the file but must still leave a block, so the checks below hold for
    // any input.
    if (!w) FuzzFail("no tuning block after a load");
    if (w[0] != AIB_TUNING_MAGIC || w[1] != AIB_TUNING_VERSION) FuzzFail("the block is not of the current layout");
    for (uint32_t i = 2; i < AIB_TUNING_WORDS; i++) {
        // Words 23 to 28 hold integers up to 255; the rest after the two header words are read as
        // floats, where infinity and NaN are refused.
        if (i >= 23 && i <= 28) {
            if (w[i] > 255) FuzzFail("a stop byte word outside 0 to 255 was taken");
        } else if (!std::isfinite(std::bit_cast<float>(w[i]))) {
            FuzzFail("a float word that is not finite was taken");
        }
    }
    for (uint32_t i : {5u, 9u, 29u, 33u})
        if (!(std::bit_cast<float>(w[i]) > 0.0f)) FuzzFail("a base margin not above 0 was taken");
    AIBFreeTuning();
    return 0;
}

int FuzzAIState(const uint8_t *data, size_t size)
{
    static bool sStarted = false;
    // The pool is set up once per process; later runs rely on the earlier ones having returned
    // their nodes, which the count at the end proves.
    if (!sStarted) AIBInit(), sStarted = true;
    FuzzIgnoreFatal ignore;
    auto a = std::make_unique<AIBState>(), b = std::make_unique<AIBState>();
    std::memset(static_cast<void *>(a.get()), 0, sizeof(AIBState));
    std::memset(static_cast<void *>(b.get()), 0, sizeof(AIBState));
    // The record arrives in a buffer of its own length, as a car's load gets it.
    std::vector<uint8_t> in(data, data + size);
    const uint32_t used = AIBLoadState(a.get(), in.data(), uint32_t(in.size()));
    if (used > size) FuzzFail("the load claims more bytes than it was given");
    if (used) {
        // The comparison starts from the first save, not the input, so the loader may normalise
        // what it reads; after that a load and save must change nothing. Both buffers start at the
        // size for the largest node count and shrink to what was written.
        std::vector<uint8_t> first(AIBStateRecordBytes(AIB_STATE_MAX_NODES)), second(first.size());
        first.resize(AIBSaveState(a.get(), first.data()));
        if (AIBLoadState(b.get(), first.data(), uint32_t(first.size())) != first.size())
            FuzzFail("a saved record was refused");
        second.resize(AIBSaveState(b.get(), second.data()));
        if (first != second) FuzzFail("save, load and save again differ");
    } else if (a->head) {
        FuzzFail("a refused record made nodes");
    }
    // Both states are released on the refused path too, so the pool must be back at its full size
    // whatever the input was.
    AIBCarRelease(a.get());
    AIBCarRelease(b.get());
    if (AIBFreeNodeCount() != AIB_POOL_NODES) FuzzFail("nodes leaked from the pool");
    return 0;
}

int FuzzAIDecision(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    if (size < AI_DECISION_BYTES) return 0;
    // The block arrives in a buffer of its own, as the AI state's load hands it on.
    std::vector<uint8_t> in(data, data + AI_DECISION_BYTES);
    // A nonzero answer is a refusal and ends the run before the load; input past the first 40
    // bytes is ignored.
    if (AIStateCheck(in.data())) return 0;
    AIDecisionBlock block{};
    if (AIStateLoad(&block, in.data()) != AI_DECISION_BYTES) FuzzFail("the load read other than 40 bytes");
    if (block.flags > 15) FuzzFail("a flag byte above 15 was taken");
    for (float f : block.factors)
        if (!std::isfinite(f)) FuzzFail("a factor that is not finite was taken");
    if (!std::isfinite(block.pitWindowStart) || !std::isfinite(block.pitWindowEnd))
        FuzzFail("a window bound that is not finite was taken");
    // Free to race or not, the test answers from what was taken.
    (void)AIStateThresholdTest(&block);
    std::vector<uint8_t> out(AI_DECISION_BYTES);
    if (AIStateSave(&block, out.data()) != AI_DECISION_BYTES) FuzzFail("the save wrote other than 40 bytes");
    if (out != in) FuzzFail("an accepted block saves back to other bytes");
    return 0;
}

int FuzzAIVars(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    QKGameObject object;
    std::memset(static_cast<void *>(&object), 0, sizeof object);
    const size_t most = AIVARS_FIXED_BYTES + OBSTACLE_ZONE_BYTES * OBSTACLE_ZONES_MAX;
    auto save = [&]() {
        std::vector<uint8_t> out(most);
        out.resize(gAIVarsClass.save(&object, out.data()));
        return out;
    };
    // Saved from a zeroed object to serve as the reference for a refused table, since the load
    // runs either way.
    const std::vector<uint8_t> before = save();
    // The table arrives in a buffer of its own length, as the object's load gets it.
    std::vector<uint8_t> in(data, data + size);
    const bool accepted = AIVarsCheck(in.data(), uint32_t(in.size())) == nullptr;
    gAIVarsClass.load(&object, in.data(), uint32_t(in.size()));
    const std::vector<uint8_t> after = save();
    if (!accepted) {
        if (after != before) FuzzFail("a refused table changed the AI picture");
    } else {
        if (after.size() != in.size()) FuzzFail("a loaded table saves to another length");
        for (size_t i = 0; i < in.size(); i++) {
            // Bytes from offset 22 of each zone record are left out of the comparison, as the save
            // need not reproduce them; the fixed part before the zones is compared in full.
            const bool padding = i >= AIVARS_FIXED_BYTES && (i - AIVARS_FIXED_BYTES) % OBSTACLE_ZONE_BYTES >= 22;
            if (!padding && after[i] != in[i]) FuzzFail("a loaded table saves back differently");
        }
        gAIVarsClass.load(&object, after.data(), uint32_t(after.size()));
        if (save() != after) FuzzFail("save, load and save again differ");
    }
    gAIVarsClass.destroy(&object);
    return 0;
}

int FuzzAIFormation(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    // Emptying the queue first makes a count of 0 the proof that a refused record changed nothing.
    AIBFormationReset();
    std::vector<uint8_t> in(data, data + size);
    uint32_t used = 0;
    const bool sound = AIBFormationCheckRecord(in.data(), uint32_t(in.size()), &used) == nullptr;
    if (sound && used > size) FuzzFail("the check claims more bytes than it was given");
    const uint32_t loaded = AIBFormationLoad(in.data(), uint32_t(in.size()));
    // A record with bytes left over may pass the check but must not load: if 12 bytes are used of
    // 16 given, a result of 12 fails here.
    if (loaded != 0 && (!sound || loaded != size)) FuzzFail("a record the check refuses, or of another length, loaded");
    if (AIBFormationGetCount() > AIB_FORMATION_CARS) FuzzFail("more than 40 cars queued");
    if (loaded) {
        std::vector<uint8_t> out(AIB_FORMATION_SAVE_FIXED + 4 * AIB_FORMATION_CARS);
        out.resize(AIBFormationSave(out.data()));
        if (out != in) FuzzFail("a loaded record saves differently");
    } else if (AIBFormationGetCount() != 0) {
        FuzzFail("a refused record changed the queue");
    }
    return 0;
}

int FuzzAIRoutines(const uint8_t *data, size_t size)
{
    // The check and the load take no length, so a shorter input must be turned away here.
    if (size < AIB_ROUTINES_SAVE_BYTES) return 0;
    AIBFollowChainReset();
    const bool sound = AIBRoutinesCheck(data) == nullptr;
    const uint32_t loaded = AIBRoutinesLoad(data);
    if (loaded != (sound ? AIB_ROUTINES_SAVE_BYTES : 0u)) FuzzFail("the load and the check disagree");
    if (AIBFollowChainCount() > AIB_CHAIN_LINKS) FuzzFail("more than 40 cars in the approach chain");
    if (!sound && (AIBFollowChainCount() != 0 || AIBFollowChainHead() != QK_NO_OBJECT))
        FuzzFail("a refused record changed the chain");
    return 0;
}

int FuzzCatchupRecord(const uint8_t *data, size_t size)
{
    CatchupEnd();
    CatchupData d{};
    // A pattern other than zero makes a stray write of zeros by a refused load visible in the
    // comparison.
    std::memset(&d, 0xA5, sizeof d);
    const CatchupData before = d;
    const bool sound = CatchupCheckRecord(data, uint32_t(size)) == nullptr;
    const uint32_t loaded = CatchupLoadRecord(&d, data, uint32_t(size));
    if (loaded != (sound ? sizeof d : 0u)) FuzzFail("the load and the check disagree");
    if (!sound) {
        if (std::memcmp(&d, &before, sizeof d) != 0 || gCatchup) FuzzFail("a refused record changed the words");
    } else {
        if (std::memcmp(&d, data, sizeof d) != 0) FuzzFail("a loaded record differs from its bytes");
        // Negated so that NaN fails too.
        if (!(d.maxReduction > 0.0f && d.maxReduction <= 1.0f)) FuzzFail("a reduction outside (0, 1] was taken");
    }
    CatchupEnd();
    return 0;
}
