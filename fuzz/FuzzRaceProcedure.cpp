/*
 * Checks a race-procedure record, loads it and saves it back. A refused record must leave the
 * procedure as it was; an accepted one must come back the same but for its handles and one flag
 * bit.
 */
#include "fuzz/FuzzTargets.h"

#include "game/race/RaceProcedure.h"

#include <cstring>

int FuzzRaceProcedureRecord(const uint8_t *data, size_t size)
{
    if (size < RACE_PROCEDURE_SAVE_BYTES) return 0;
    uint8_t in[RACE_PROCEDURE_SAVE_BYTES];
    std::memcpy(in, data, sizeof in);
    RaceProcedure p = {};
    RaceProcedureInit(&p, QK_NO_OBJECT);
    const RaceProcedure before = p;
    const bool accepted = RaceProcedureCheck(in) == nullptr;
    // The load runs even after a refusal, because it has to turn the record down by itself and
    // return 0.
    const uint32_t read = RaceProcedureLoad(&p, in);
    if (!accepted) {
        if (read != 0 || std::memcmp(&p, &before, sizeof p) != 0) FuzzFail("a refused record changed the procedure");
        return 0;
    }
    if (read != RACE_PROCEDURE_SAVE_BYTES) FuzzFail("an accepted record was not read whole");
    if (p.requestKind > 6) FuzzFail("a request kind above 6 was taken");
    uint8_t out[RACE_PROCEDURE_SAVE_BYTES];
    RaceProcedureSave(&p, out);
    // Bit 0 of byte 37 is not carried through: the saved record must have it clear even if the
    // input had it set.
    in[37] &= uint8_t(~0x1u);
    // Handles go through the restore's map, empty outside a restore.
    std::memcpy(in, out, 4);
    std::memcpy(in + 28, out + 28, 8);
    if (std::memcmp(in, out, sizeof out) != 0) FuzzFail("an accepted record saved back differently");
    return 0;
}
