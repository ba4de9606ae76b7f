/*
 * Puts arbitrary bytes through the checks for the qualifying table and the championship block,
 * then runs the game's own ranking, bumping, sorting and scoring on what was accepted. Bytes are
 * copied into the live game state only after the check passes. One byte after the record, or 0 if
 * there is none, picks the extra parameters. Event and placing globals are reset to zero after a
 * full run.
 */
#include "fuzz/FuzzTargets.h"

#include "game/race/Qualify.h"
#include "game/race/Standings.h"
#include "game/shell/ShellStubs.h"

#include <cstdlib>
#include <cstring>

namespace {

// Grid positions given are 0..count-1, each once.
void CheckRanked(uint32_t count)
{
    bool seen[QUALIFY_RECORDS] = {};
    uint32_t placed = 0;
    for (const QualifyRecord &r : gQualifyTable) {
        if (r.position == QUALIFY_NOT_PLACED) continue;
        // The range test must come before the lookup, as the position indexes seen.
        if (r.position >= QUALIFY_RECORDS || seen[r.position]) std::abort();
        seen[r.position] = true;
        placed++;
    }
    // Distinct places must also have no gaps: three placed records must hold exactly 0, 1 and 2.
    for (uint32_t p = 0; p < placed; p++)
        if (!seen[p]) std::abort();
    if (count > placed || count > QUALIFY_FIELD) std::abort();
}

}  // namespace

int FuzzQualifyTable(const uint8_t *data, size_t size)
{
    // Input shorter than the table is padded with zeros.
    uint8_t bytes[sizeof gQualifyTable] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    char why[128];
    if (QualifyCheckRecords(bytes, QUALIFY_RECORDS, why, sizeof why) != 0) return 0;
    const uint8_t tail = size > sizeof bytes ? data[sizeof bytes] : 0;
    std::memcpy(gQualifyTable, bytes, sizeof bytes);
    // Whatever a snapshot carried, ranking and the last day's bumps keep
    // the grid a set of distinct places inside the table.
    for (uint32_t day : {0u, 1u}) {
        gFeatureEvent = day;
        CheckRanked(QualifyRank(tail % 60));
    }
    gFeatureEvent = 3;
    // One byte gives both counts: 199 becomes 39 placed and 4 bumped.
    gQualifyPlaced = int32_t(tail % 40);
    gQualifyBumped = int32_t(tail / 40);
    for (int32_t i = 0; i < int32_t(QUALIFY_RECORDS); i++) {
        QualifyBump(i);
        if (gQualifyPlaced < 0 || gQualifyPlaced + gQualifyBumped > int32_t(QUALIFY_RECORDS)) std::abort();
    }
    gFeatureEvent = 0;
    gQualifyPlaced = gQualifyBumped = 0;
    return 0;
}

int FuzzStandingsBlock(const uint8_t *data, size_t size)
{
    uint8_t bytes[STANDINGS_BLOCK_BYTES] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    char why[128];
    if (!StandingsCheckBlock(bytes, why, sizeof why)) return 0;
    StandingsBlock &block = *StandingsCurrent();
    std::memcpy(&block, bytes, sizeof bytes);
    // An accepted block sorts and scores without leaving its ids.
    StandingsSort();
    // Equal points are allowed; only a rise from one entry to the next fails.
    for (uint32_t i = 1; i < STANDINGS_DRIVERS; i++)
        if (block.entries[i - 1].points < block.entries[i].points) std::abort();
    StandingsSortById();
    for (uint32_t i = 1; i < STANDINGS_DRIVERS; i++)
        if (block.entries[i - 1].driver > block.entries[i].driver) std::abort();
    gCurrentEvent = size > sizeof bytes ? data[sizeof bytes] : 0;
    StandingsAwardPoints(3);
    // Scoring must leave a block that the same check would accept again.
    if (!StandingsCheckBlock(reinterpret_cast<const uint8_t *>(&block), why, sizeof why)) std::abort();
    gCurrentEvent = 0;
    return 0;
}
