/*
 * Builds well-formed car state records to seed the fuzzer and runs the state check on arbitrary
 * ones. The check gets its outside facts from a fixed car description and from the team and node
 * counts, which a scoped object swaps in and puts back. A refusal must return -1 with a reason; an
 * accepted record must keep every index and small enumeration tested here within its range. The
 * seed writer and the checks share the same byte offsets, so a change in layout touches both.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKDynamics.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarState.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"

#include <cstring>
#include <vector>

namespace {

// Car-list entry 0 is a car of five gears (reverse and neutral counted) and
// six model parts; no other entry has car data.
bool Facts(uint32_t listIndex, CarStateCarFacts *out)
{
    *out = {7, 6};
    // The facts are filled in for any index; only the return value says whether the entry has car
    // data. The 7 gears are also the bound on byte 519 in the record checks below.
    return listIndex == 0;
}
constexpr uint32_t kTeams = 24;
constexpr int32_t kNodes = 64;

// The season's team count and the track's node count, as the check reads
// them, for the length of one call.
class CheckWorld {
public:
    // The old counts are saved in the initialiser list, before the body overwrites them. The
    // destructor puts them back on every way out of the caller, early returns included.
    CheckWorld() : mTeams(gSeason.teamCount), mNodes(gTrackNodeCount)
    {
        gSeason.teamCount = kTeams;
        gTrackNodeCount = kNodes;
    }
    ~CheckWorld()
    {
        gSeason.teamCount = mTeams;
        gTrackNodeCount = mNodes;
    }
    // A copy would restore the counts a second time when destroyed, so copying is ruled out.
    CheckWorld(const CheckWorld &) = delete;
    CheckWorld &operator=(const CheckWorld &) = delete;

private:
    uint32_t mTeams;
    int32_t mNodes;
};

void Put32(std::vector<uint8_t> *r, uint32_t at, uint32_t v)
{
    // Stores the lowest byte first, so 0x00010002 becomes 02 00 01 00. The vector must already
    // reach at + 4, since nothing here grows it.
    for (int i = 0; i < 4; i++) (*r)[at + i] = uint8_t(v >> (8 * i));
}

uint32_t Get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Appends the sections in record order: fixed bytes, driver and texts for a human, a padded block,
// wheels, body, model, AI state, race procedure and a 12-byte tail. Offsets are constant only up
// to CAR_STATE_TEAM_AT; beyond it they are taken from the current size, because the human texts
// make the later sections move.
std::vector<uint8_t> FuzzCarStateSeed(bool human)
{
    std::vector<uint8_t> r(CAR_STATE_FIXED_BYTES, 0);
    r[48] = 3;                         // index
    r[49] = 7;                         // teamIndex
    r[52] = uint8_t(human ? CONTROLLER_LOCAL_PLAYER : CONTROLLER_AI);
    r[54] = 4;                         // fuelMix
    r[519] = 2;                        // first gear
    r[162] = 0xff;                     // route: none
    // Both bytes are set because the node is a signed 16-bit value, which makes it -1.
    r[166] = r[167] = 0xff;            // trackNode: none
    Put32(&r, 56, human ? uint32_t(CAR_HUMAN) : 0u);
    uint32_t at = CAR_STATE_TEAM_AT;
    if (human) {
        r.resize(at + 8, 0);
        Put32(&r, at, 0x00010002);
        Put32(&r, at + 4, 42);
        at += 8;
        for (const char *s : {"Ann Other", "", "Team", "Second text", "3"}) {
            // The terminator is counted, and zeros then fill up to a multiple of 4 from the
            // record's start. From an aligned start, "Ann Other" takes 10 bytes padded to 12, and
            // the empty text takes 4.
            const size_t n = std::strlen(s) + 1;
            r.insert(r.end(), s, s + n);
            while (r.size() % 4) r.push_back(0);
        }
        at = uint32_t(r.size());
    }
    r.resize(at + 16, 0);
    // The padding that follows brings the size to a multiple of 16, so the wheel blocks begin on
    // such an offset whatever length the texts had.
    Put32(&r, at + 8, 0x11);
    while (r.size() % 16) r.push_back(0);
    r.resize(r.size() + 4 * CAR_STATE_WHEEL_BYTES, 0);

    // A body at rest at the origin with no markers and no contacts.
    r.resize(r.size() + QKDYNAMICS_RECORD_FIXED + 4, 0);

    const size_t model = r.size();
    r.resize(model + CAR_MODEL_SAVE_FIXED, 0);
    Put32(&r, uint32_t(model), 3);

    AIBState state{};
    state.line = state.previousLine = AIB_NO_LINE;
    state.mode = AIB_NO_MODE;
    state.second = state.third = QK_NO_OBJECT;
    for (LateralBound &b : state.bounds.records) b.car = QK_NO_OBJECT;
    AIStateInitBlock(&state.decision, QK_NO_OBJECT);
    std::vector<uint8_t> ai(AIBStateRecordBytes(0));
    AIBSaveState(&state, ai.data());
    r.insert(r.end(), ai.begin(), ai.end());

    RaceProcedure procedure;
    RaceProcedureInit(&procedure, QK_NO_OBJECT);
    uint8_t saved[RACE_PROCEDURE_SAVE_BYTES];
    RaceProcedureSave(&procedure, saved);
    r.insert(r.end(), saved, saved + sizeof saved);
    r.resize(r.size() + 12, 0);
    // The value goes in the first word of the 12 tail bytes; the other two words stay zero.
    Put32(&r, uint32_t(r.size() - 12), 0x200000);
    return r;
}

int FuzzCarStateRecord(const uint8_t *data, size_t size)
{
    if (size > (1u << 16)) return 0;
    // Exactly the input's bytes on the heap, so any read past them shows.
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    // Emptied first, so that a refusal which writes no text is caught below.
    why[0] = 0;
    // Must exist before the check runs, as the check reads the team and node counts from the
    // globals it replaces.
    const CheckWorld world;
    const int32_t result = CarCheckStateWith(in.data(), uint32_t(size), Facts, why, sizeof why);
    if (result != 0) {
        if (result != -1 || why[0] == 0) FuzzFail("a refused record gave no reason");
        return 0;
    }
    // What the restore indexes with must hold in an accepted record.
    const uint8_t *r = in.data();
    // Tested ahead of the reads at fixed offsets below, which depend on the record having at least
    // this length.
    if (size < CAR_STATE_BYTES) FuzzFail("a record shorter than its wheel blocks was taken");
    if (r[48] >= CAR_POOL_SIZE) FuzzFail("an index of 40 or more was taken");
    if (r[49] >= kTeams) FuzzFail("a team outside the season was taken");
    if (r[52] < 1 || r[52] > 5) FuzzFail("a controller outside 1 to 5 was taken");
    if (r[54] > 7) FuzzFail("a fuel mix past the table was taken");
    // The byte is read as signed, so 0xf8 is -8 and passes, while 0xf7 is -9 and fails.
    if (int8_t(r[53]) < -8 || int8_t(r[53]) > 8) FuzzFail("a jacker step outside -8 to 8 was taken");
    if (int8_t(r[163]) < -6 || int8_t(r[163]) > 4) FuzzFail("a shift timer outside -6 to 4 was taken");
    const uint32_t damage = Get32(r + 540);
    if (damage != 0 && damage != 1 && damage != 3) FuzzFail("a damage level other than 0, 1 or 3 was taken");
    // Two 0xff bytes give -1, meaning no node, which passes; otherwise the node has to be below
    // the 64 set by CheckWorld.
    const int16_t node = int16_t(uint16_t(r[166] | r[167] << 8));
    if (r[2] != 0) FuzzFail("a car-list index without car data was taken");
    if (r[519] >= 7) FuzzFail("a gear past the gearbox was taken");
    if (node < -1 || node >= kNodes) FuzzFail("a node past the track was taken");
    if (r[162] != 0 && r[162] != 1 && r[162] != 0xff) FuzzFail("a route other than 0, 1 or none was taken");
    return 0;
}
