/*
 * Loads a season data block, checks it and serves its records in place through lookups that return
 * null, -1 or an empty text when there is nothing to give. SeasonDatabaseLoad reads the file for
 * the current language, and SeasonInstallBlock lets SeasonParseBlock check it before it replaces
 * the old one, rounds the set-ups and builds the front-end lists with their language texts.
 * Records refer to each other by index and to texts by offset, and the parser checks these once so
 * that later code can follow them directly. Record pointers and texts point into the block, so
 * they end with SeasonFreeBlock. SeasonShutdown therefore releases whatever needs the block's ids
 * before freeing it.
 */
#include "game/shell/Season.h"
#include "game/cars/DriverFigure.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "game/cars/CarData.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

// The installed season. A handle of QK_MEMORY_NONE means there is none, and the lookups test that
// before they touch a table.
SeasonDatabase gSeason;
SeasonFrontEndTables gSeasonTables;
// The base name of both the season's data file and its texture set.
const char *gSeasonText = "2002";
// The open texture set, or -1 when none is open.
int32_t gSeasonTextures = -1;
// Filled by SeasonInit from the start record inside the guest profile.
uint32_t gSeasonDefaultStart[12];

// First language text id and room of each list, indexed by SeasonList. The ranges follow each
// other without gaps: 821 + 20 = 841, 841 + 64 = 905, and so on, so changing one room moves every
// list behind it.
const SeasonListInfo kSeasonLists[SEASON_LIST_COUNT] = {
    {821, 20}, {841, 64}, {905, 64}, {969, 64}, {1033, 8}, {1041, 8}, {1049, 8},
};

// These two flags record which textures were taken, so that SeasonShutdown releases just those.
static bool sHeaderTexturesTaken = false;
static bool sCardTexturesTaken = false;
static CarDataRecord *sCarData[256];
// Also serves as the mark that the car data is loaded: while it is not 0, SeasonLoadCarData does
// nothing.
static uint32_t sCarDataCount = 0;

// Record sizes as stored in the block, used to walk and bound each part. They must equal the sizes
// of the structs that are laid over the same bytes, or the walk and the reads drift apart.
enum : uint32_t {
    CARD_BYTES = 68, CAR_BYTES = 16, DRIVER_MODEL_BYTES = 16, DRIVER_BYTES = 76, TEAM_BYTES = 64,
    TRACK_BYTES = 436, EVENT_BYTES = 16, LIST_B_COUNT_MASK = 0x3fffffffu,
};

// ------------------------------------------------------------------ parsing

namespace {

// Carries the block and the message buffer through the checks. Each check returns true, or writes
// a message naming the record and returns false, so checks can be chained and the first failure is
// the one reported.
struct Parser {
    uint8_t *block;
    uint32_t size;
    const char *fileName;
    uint32_t textureCount;
    char *error;
    size_t errorSize;
    // Stays 0 until the tail of the block has been read; Text measures from it, so no text may be
    // checked before that.
    uint32_t textBase = 0;

    // Always returns false, so a check can end with "return Fail(...)". Without a buffer it writes
    // nothing, and if the file name already fills the buffer the details are left out.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!error || !errorSize) return false;
        int n = std::snprintf(error, errorSize, "Season: \"%s\": ", fileName);
        if (n < 0 || size_t(n) >= errorSize) return false;
        va_list args;
        va_start(args, format);
        std::vsnprintf(error + n, errorSize - size_t(n), format, args);
        va_end(args);
        return false;
    }
    // Copies the bytes out instead of casting. The caller must have made sure that four bytes are
    // left at this position.
    uint32_t U32(uint32_t at) const
    {
        uint32_t v;
        std::memcpy(&v, block + at, 4);
        return v;
    }
    // A count word at pos followed by count records of bytes each.
    bool Part(uint32_t *pos, uint32_t bytes, const char *what, uint32_t *count, uint32_t mask = 0xffffffffu)
    {
        // Widened to 64 bits so that a position near the top of the range cannot wrap past the
        // test.
        if (uint64_t(*pos) + 4 > size) return Fail("the block of %u bytes ends before the %s count", size, what);
        *count = U32(*pos) & mask;
        *pos += 4;
        // The product needs 64 bits: a count of 0x10000000 with 16-byte records is 2 to the power
        // 32, which would be 0 in 32 bits and pass.
        if (uint64_t(*count) * bytes > size - *pos)
            return Fail("%s count %u does not fit the %u bytes left in the block", what, *count, size - *pos);
        *pos += *count * bytes;
        return true;
    }
    // Offsets count from textBase. Finding a zero before the end of the block lets SeasonText hand
    // the place out as a plain C string later.
    bool Text(uint32_t offset, const char *what, uint32_t index, uint32_t word)
    {
        const uint32_t area = size - textBase;
        if (offset >= area)
            return Fail("%s %u text %u: text offset %u is past the text area of %u bytes", what, index, word, offset,
                        area);
        if (!std::memchr(block + textBase + offset, 0, area - offset))
            return Fail("%s %u text %u: the text at offset %u has no NUL inside the text area", what, index, word,
                        offset);
        return true;
    }
    // Checks n neighbouring offset words. Some callers pass the address of a record's first text
    // field, so those fields must stay adjacent in the struct.
    bool Texts(const uint32_t *offsets, uint32_t n, const char *what, uint32_t index)
    {
        for (uint32_t k = 0; k < n; k++)
            if (!Text(offsets[k], what, index, k)) return false;
        return true;
    }
    // Only where noneAllowed is set does SEASON_NO_TEXTURE count as valid; elsewhere it has to
    // pass as an ordinary id.
    bool Texture(uint32_t id, bool noneAllowed, const char *what, uint32_t index)
    {
        if (noneAllowed && id == SEASON_NO_TEXTURE) return true;
        if (id >= textureCount)
            return Fail("%s %u: texture id %u is past the %u textures of the season set", what, index, id,
                        textureCount);
        return true;
    }
    bool Index(uint32_t value, uint32_t count, const char *what, uint32_t index, const char *field,
               const char *table)
    {
        if (value >= count)
            return Fail("%s %u: %s %u is past the %u %s", what, index, field, value, count, table);
        return true;
    }
};

// Views the bytes at a position as a record without copying them. Bounds and alignment must have
// been checked by the caller.
template <typename T> const T *At(const uint8_t *block, uint32_t at)
{
    return reinterpret_cast<const T *>(block + at);
}

} // namespace

// Finds every part from the counts first and then checks what the records refer to, because an
// index can be judged only once the size of its target table is known. The database is written
// only on success, and its handle is left to SeasonInstallBlock.
bool SeasonParseBlock(uint8_t *block, uint32_t size, const char *fileName, uint32_t textureCount,
                      SeasonDatabase *database, char *error, size_t errorSize)
{
    Parser p{block, size, fileName ? fileName : "season", textureCount, error, errorSize};
    if (error && errorSize) error[0] = 0;
    if (!block) return p.Fail("no block");
    // The records are read in place: the block must be word aligned.
    if (reinterpret_cast<uintptr_t>(block) % 4) return p.Fail("the block is not word aligned");

    // Filled as a local copy, so a failure halfway leaves the caller's database as it was.
    SeasonDatabase db;
    db.block = block;
    db.size = size;

    // Walk the counts to find every part.
    uint32_t pos = uint32_t(SEASON_HEADER_TEXTURES) * 4 + uint32_t(SEASON_CARDS) * CARD_BYTES;
    if (size < pos) return p.Fail("the block of %u bytes ends inside the header and the cards", size);
    db.headerTextures = At<uint32_t>(block, 0);
    db.cards = At<SeasonCardRecord>(block, SEASON_HEADER_TEXTURES * 4);
    // Part moves pos past the whole part, so at keeps the place of its count word and the records
    // begin at at + 4.
    uint32_t at = pos;
    if (!p.Part(&pos, CAR_BYTES, "car", &db.carCount)) return false;
    db.cars = At<SeasonCarEntry>(block, at + 4);
    at = pos;
    if (!p.Part(&pos, 4, "list A", &db.listACount)) return false;
    db.listA = At<uint32_t>(block, at + 4);
    at = pos;
    // The top two bits of this count word are not part of the count: 0xC0000005 means 5 entries.
    if (!p.Part(&pos, 4, "list B", &db.listBCount, LIST_B_COUNT_MASK)) return false;
    db.listB = At<uint32_t>(block, at + 4);
    at = pos;
    if (!p.Part(&pos, DRIVER_MODEL_BYTES, "driver model", &db.driverModelCount)) return false;
    db.driverModels = At<SeasonDriverModelEntry>(block, at + 4);
    at = pos;
    if (!p.Part(&pos, DRIVER_BYTES, "driver", &db.driverCount)) return false;
    db.drivers = At<SeasonDriverRecord>(block, at + 4);
    at = pos;
    if (!p.Part(&pos, TEAM_BYTES, "team", &db.teamCount)) return false;
    db.teams = At<SeasonTeamRecord>(block, at + 4);
    // The teams of the race field are later read by fixed indices, so a shorter table is refused
    // here.
    if (db.teamCount < SEASON_MIN_TEAMS)
        return p.Fail("team count %u is below the %u teams of the service cars and the race field", db.teamCount,
                      SEASON_MIN_TEAMS);
    at = pos;
    if (!p.Part(&pos, TRACK_BYTES, "track", &db.trackCount)) return false;
    // The one table kept writable: SeasonQuantiseSetup changes the player's set-up inside the
    // block.
    db.tracks = reinterpret_cast<SeasonTrackRecord *>(block + at + 4);
    // SeasonInit falls back to track 0, so at least one must exist.
    if (db.trackCount == 0 || db.trackCount > SEASON_MAX_TRACKS)
        return p.Fail("track count %u is not between 1 and %u", db.trackCount, SEASON_MAX_TRACKS);

    // The tail: text base, event count, event offsets.
    if (uint64_t(pos) + 8 > size) return p.Fail("the block of %u bytes ends before the text base", size);
    db.textBase = p.U32(pos);
    if (db.textBase > size) return p.Fail("text base %u is past the end of the block (%u bytes)", db.textBase, size);
    p.textBase = db.textBase;
    // Event offsets are measured from the event count word, not from the start of the block.
    db.eventBase = pos + 4;
    db.storedEventCount = p.U32(pos + 4);
    if (db.storedEventCount == 0) return p.Fail("event count is 0: the block holds no event");
    // The subtraction cannot go below zero, as the test before the text base made sure of these
    // eight bytes.
    if (uint64_t(db.storedEventCount) * 4 > size - (pos + 8))
        return p.Fail("event count %u does not fit the %u bytes left in the block", db.storedEventCount,
                      size - (pos + 8));
    db.eventOffsets = At<uint32_t>(block, pos + 8);
    // One less than is stored. With 18 stored the count is 17, yet all 18 are checked below and
    // SeasonEvent still accepts index 17.
    db.eventCount = db.storedEventCount - 1;

    // Every text, index and texture id of every record.
    for (uint32_t i = 0; i < SEASON_HEADER_TEXTURES; i++)
        if (!p.Texture(db.headerTextures[i], false, "header texture", i)) return false;
    for (uint32_t i = 0; i < SEASON_CARDS; i++) {
        const SeasonCardRecord &card = db.cards[i];
        if (!p.Texture(card.texture, false, "card", i) || !p.Texture(card.unused, false, "card picture", i) ||
            !p.Texts(card.texts, SEASON_CARD_TEXTS, "card", i))
            return false;
    }
    for (uint32_t i = 0; i < db.carCount; i++) {
        const SeasonCarEntry &car = db.cars[i];
        // Covers folder and the two text offsets behind it.
        if (!p.Texts(&car.folder, 3, "car", i)) return false;
        // 0xffffffff stands for a car without a driver model.
        if (car.driverModel != 0xffffffffu &&
            !p.Index(car.driverModel, db.driverModelCount, "car", i, "driver model", "driver models"))
            return false;
    }
    for (uint32_t i = 0; i < db.listACount; i++)
        if (!p.Text(db.listA[i], "list A entry", i, 0)) return false;
    for (uint32_t i = 0; i < db.listBCount; i++)
        if (!p.Text(db.listB[i], "list B entry", i, 0)) return false;
    for (uint32_t i = 0; i < db.driverModelCount; i++)
        if (!p.Texts(&db.driverModels[i].folder, 4, "driver model", i)) return false;
    for (uint32_t i = 0; i < db.driverCount; i++)
        if (!p.Texts(db.drivers[i].texts, SEASON_DRIVER_TEXTS, "driver", i)) return false;
    for (uint32_t i = 0; i < db.teamCount; i++) {
        const SeasonTeamRecord &team = db.teams[i];
        if (!p.Texts(&team.name, 3, "team", i) ||
            !p.Index(team.driver, db.driverCount, "team", i, "driver record", "driver records") ||
            !p.Texture(team.helmetTexture, true, "team", i) || !p.Texture(team.thirdTexture, true, "team", i) ||
            !p.Texture(team.liveryTexture, true, "team", i))
            return false;
        // The front-end lists read these of the choosable teams.
        if (i >= SEASON_CHOOSABLE_FIRST_TEAM &&
            (!p.Index(team.carDataId, db.carCount, "team", i, "car data id", "car entries") ||
             !p.Index(team.listA, db.listACount, "team", i, "list A index", "list A entries") ||
             !p.Index(team.listB, db.listBCount, "team", i, "list B index", "list B entries")))
            return false;
    }
    for (uint32_t i = 0; i < db.trackCount; i++) {
        const SeasonTrackRecord &track = db.tracks[i];
        // Track ids must stay below SEASON_MAX_TRACKS on their own, apart from the number of track
        // records.
        if (track.trackId >= SEASON_MAX_TRACKS)
            return p.Fail("track %u: track id %u is not below %u", i, track.trackId, SEASON_MAX_TRACKS);
        if (!p.Texts(track.texts, SEASON_TRACK_TEXTS, "track", i) ||
            !p.Index(track.lapRecordDriver, db.driverCount, "track", i, "lap-record driver record",
                     "driver records"))
            return false;
    }
    for (uint32_t i = 0; i < db.storedEventCount; i++) {
        // Computed in 64 bits, since a large offset could otherwise wrap to a place inside the
        // block.
        const uint64_t start = uint64_t(db.eventBase) + db.eventOffsets[i];
        if (start % 4 || start + EVENT_BYTES > size)
            return p.Fail("event %u: event offset %u does not place a record inside the block", i,
                          db.eventOffsets[i]);
        const SeasonEventRecord &event = *At<SeasonEventRecord>(block, uint32_t(start));
        // Refused before the size is widened below, where a negative number would turn into a huge
        // unsigned one.
        if (event.fieldSize < 0) return p.Fail("event %u: field size %d is negative", i, event.fieldSize);
        // The entry words follow the 16-byte record directly. An event at 1000 with 22 entries
        // ends at 1000 + 16 + 88 = 1104, which must not exceed size.
        if (start + EVENT_BYTES + uint64_t(event.fieldSize) * 4 > size)
            return p.Fail("event %u: the entry list of %d entries runs past the end of the block", i,
                          event.fieldSize);
        if (!p.Text(event.name, "event", i, 0) ||
            !p.Index(event.track, db.trackCount, "event", i, "track record", "track records"))
            return false;
        const uint32_t *entries = At<uint32_t>(block, uint32_t(start + EVENT_BYTES));
        for (int32_t k = 0; k < event.fieldSize; k++)
            if ((entries[k] & 0xffffu) >= db.teamCount)
                return p.Fail("event %u: entry %d team %u is past the %u teams", i, k, entries[k] & 0xffffu,
                              db.teamCount);
    }
    *database = db;
    return true;
}

// ------------------------------------------------------------------ accessors

const char *SeasonText(uint32_t offset)
{
    // Anything outside the text area gives an empty text, so callers need no null test. Offsets
    // taken from checked records are known to end in a zero.
    if (gSeason.handle == QK_MEMORY_NONE || offset >= gSeason.size - gSeason.textBase) return "";
    return reinterpret_cast<const char *>(gSeason.block + gSeason.textBase + offset);
}

// The handle test matters most for the cards: their count is a constant, so without a block the
// index test alone would let a null table through.
template <typename T> static const T *Record(const T *table, uint32_t count, uint32_t index)
{
    return gSeason.handle != QK_MEMORY_NONE && index < count ? table + index : nullptr;
}

const SeasonCardRecord *SeasonCard(uint32_t index) { return Record(gSeason.cards, SEASON_CARDS, index); }
const SeasonCarEntry *SeasonCar(uint32_t index) { return Record(gSeason.cars, gSeason.carCount, index); }
const char *SeasonListAText(uint32_t index)
{
    const uint32_t *entry = Record(gSeason.listA, gSeason.listACount, index);
    return entry ? SeasonText(*entry) : "";
}
const char *SeasonListBText(uint32_t index)
{
    const uint32_t *entry = Record(gSeason.listB, gSeason.listBCount, index);
    return entry ? SeasonText(*entry) : "";
}
const SeasonDriverModelEntry *SeasonDriverModel(uint32_t index)
{
    return Record(gSeason.driverModels, gSeason.driverModelCount, index);
}
const SeasonDriverRecord *SeasonDriver(uint32_t index) { return Record(gSeason.drivers, gSeason.driverCount, index); }
const SeasonTeamRecord *SeasonTeam(uint32_t index) { return Record(gSeason.teams, gSeason.teamCount, index); }
const SeasonTrackRecord *SeasonTrack(uint32_t index)
{
    return Record<SeasonTrackRecord>(gSeason.tracks, gSeason.trackCount, index);
}

const SeasonEventRecord *SeasonEvent(uint32_t index)
{
    // Tested against the stored count, so the record behind eventCount can be reached too.
    const uint32_t *offset = Record(gSeason.eventOffsets, gSeason.storedEventCount, index);
    return offset ? At<SeasonEventRecord>(gSeason.block, gSeason.eventBase + *offset) : nullptr;
}

int32_t SeasonEventTeam(const SeasonEventRecord *event, uint32_t position)
{
    // A negative field size counts as zero, so a position past the entries, or a null event, gives
    // -1.
    if (!event || position >= uint32_t(std::max<int16_t>(event->fieldSize, 0))) return -1;
    // The entries start right behind the record, so the struct has to stay at 16 bytes.
    const uint32_t *entries = reinterpret_cast<const uint32_t *>(event + 1);
    return int32_t(entries[position] & 0xffffu);
}

const SeasonTrackRecord *SeasonEventTrack(const SeasonEventRecord *event)
{
    return event ? SeasonTrack(event->track) : nullptr;
}

// Null in gives null out, so lookups can be chained: SeasonTeamDriver(SeasonTeam(i)) needs a test
// only at the end.
const SeasonDriverRecord *SeasonTeamDriver(const SeasonTeamRecord *team)
{
    return team ? SeasonDriver(team->driver) : nullptr;
}

const SeasonDriverRecord *SeasonTrackLapRecordHolder(const SeasonTrackRecord *track)
{
    return track ? SeasonDriver(track->lapRecordDriver) : nullptr;
}

// Turns a record pointer back into its index. A pointer from outside the current table, such as
// null, gives -1.
int32_t SeasonTrackIndex(const SeasonTrackRecord *track)
{
    if (!track || gSeason.handle == QK_MEMORY_NONE || track < gSeason.tracks ||
        track >= gSeason.tracks + gSeason.trackCount)
        return -1;
    return int32_t(track - gSeason.tracks);
}

const SeasonTrackRecord *SeasonFindTrack(const char *folder, int32_t variant)
{
    if (!folder) return nullptr;
    // The first record that matches both variant and folder wins. The folder is compared without
    // regard to case, from the record's second text.
    for (uint32_t i = 0; i < gSeason.trackCount && gSeason.handle != QK_MEMORY_NONE; i++) {
        const SeasonTrackRecord &track = gSeason.tracks[i];
        if (track.variant == variant && strcasecmp(SeasonText(track.texts[1]), folder) == 0) return &track;
    }
    return nullptr;
}

// ------------------------------------------------------------------ set-ups

float SeasonQuantise(float x, float steps)
{
    // truncf, not a conversion to int: no value can overflow.
    const float q = std::trunc(x * steps + 0.5f);
    // For values from zero up this rounds to the nearest step. With x 2.3 and 4 steps per unit,
    // 9.2 + 0.5 is cut to 9 and gives 2.25.
    return steps == 1.0f ? q : q / steps;
}

// Steps of the fixed per-wheel and gear values, stored as q times the step.
static float QuantiseStep(float x, float steps, float step)
{
    // step is the inverse of steps, given separately. For 0.26 with 40 and 0.025, 10.4 + 0.5 is
    // cut to 10 and gives 0.25.
    return std::trunc(x * steps + 0.5f) * step;
}

// Rounds a track's player set-up in place inside the block. Values 0 to 31 are four wheels of
// eight, 32 and 33 the wings, and the rest share one step.
void SeasonQuantiseSetup(uint32_t track)
{
    if (gSeason.handle == QK_MEMORY_NONE || track >= gSeason.trackCount) return;
    float *v = gSeason.tracks[track].playerSetup;
    for (uint32_t wheel = 0; wheel < 4; wheel++) {
        // The eighth value of each wheel, w[7], is left as it is.
        float *w = v + wheel * 8;
        w[4] = std::trunc(w[4] + 0.5f);
        w[0] = QuantiseStep(w[0], 40.0f, 0.025f);
        w[2] = QuantiseStep(w[2], 40.0f, 0.025f);
        w[3] = QuantiseStep(w[3], 40.0f, 0.025f);
        w[1] = QuantiseStep(w[1], 400.0f, 0.0025f);
        w[5] = QuantiseStep(w[5], 200.0f, 0.005f);
        w[6] = QuantiseStep(w[6], 200.0f, 0.005f);
    }
    // A step count of zero leaves the wing value alone, which also keeps SeasonQuantise from
    // dividing by zero.
    if (gSetupFrontWingSteps > 0.0f) v[32] = SeasonQuantise(v[32], gSetupFrontWingSteps);
    if (gSetupRearWingSteps > 0.0f) v[33] = SeasonQuantise(v[33], gSetupRearWingSteps);
    // Applied after rounding, so that rounding down cannot end below the minimum.
    if (v[33] < gSetupRearWingMinimum) v[33] = gSetupRearWingMinimum;
    for (uint32_t k = 34; k < SEASON_SETUP_VALUES; k++) v[k] = QuantiseStep(v[k], 160.0f, 0.00625f);
}

// ------------------------------------------------------------------ front-end tables

static const char *DriverName(uint32_t driver) { return SeasonText(gSeason.drivers[driver].texts[0]); }

// Keeps at most the list's room less the player's own entry.
static uint32_t Cut(SeasonList list, size_t found)
{
    // A list with room for 64 keeps 63, so 70 found entries lose the last 7 and a debug line tells
    // how many were found.
    const uint32_t keep = kSeasonLists[list].room - 1;
    if (found <= keep) return uint32_t(found);
    QKDebugPrint("Season: %u entries for the list at text id %u, which keeps %u beside the player's own; the rest "
                 "are left out.",
                 unsigned(found), kSeasonLists[list].firstId, keep);
    return keep;
}

// The count and the copy use the same limit, so the table has to hold at least one entry less than
// the list's room.
template <typename T> static void Keep(SeasonList list, const std::vector<T> &found, T *table)
{
    gSeasonTables.counts[list] = Cut(list, found.size());
    std::copy_n(found.begin(), gSeasonTables.counts[list], table);
}

// Collects the distinct entries of each front-end list from the track and team records, then
// copies them, cut to size, into gSeasonTables. It follows record indices without testing them, so
// it may run only on a block that has passed SeasonParseBlock.
static void BuildTables()
{
    SeasonFrontEndTables &t = gSeasonTables;
    t = SeasonFrontEndTables{};

    std::vector<SeasonTrackName> tracks;
    for (uint32_t i = 0; i < gSeason.trackCount; i++) {
        const char *name = SeasonText(gSeason.tracks[i].texts[0]);
        bool seen = false;
        for (const SeasonTrackName &known : tracks) seen = seen || std::strcmp(known.name, name) == 0;
        // Tracks that share a name appear once, and the first record with that name stands for
        // them.
        if (!seen) tracks.push_back({name, i});
    }
    Keep(SEASON_LIST_TRACKS, tracks, t.tracks);

    for (uint32_t team = SEASON_FIELD_FIRST_TEAM; team <= SEASON_FIELD_LAST_TEAM; team++) {
        const SeasonTeamRecord &r = gSeason.teams[team];
        uint16_t *ids = t.fieldTextures[team - SEASON_FIELD_FIRST_TEAM];
        ids[0] = r.helmetTexture;
        ids[1] = r.thirdTexture;
        ids[2] = r.liveryTexture;
    }

    std::vector<SeasonChoosableDriver> drivers, drivers2;
    std::vector<uint32_t> teams, cars, listA, listB;
    for (uint32_t team = SEASON_CHOOSABLE_FIRST_TEAM; team < gSeason.teamCount; team++) {
        const SeasonTeamRecord &r = gSeason.teams[team];
        // Only teams with car number 4 or 51 supply drivers. A driver found in several of them is
        // listed once, with the first such team.
        if (r.carNumber == 4 || r.carNumber == 51) {
            bool seen = false;
            for (const SeasonChoosableDriver &d : drivers) seen = seen || d.driver == r.driver;
            if (!seen) {
                drivers.push_back({r.driver, team});
                // The second list is the part of the first whose driver record has list 2, so it
                // needs no duplicate test of its own.
                if (gSeason.drivers[r.driver].list == 2) drivers2.push_back({r.driver, team});
            }
        }
        bool seen = false;
        // Teams are told apart by their second text, not by index, so several records with the
        // same text give one entry.
        for (uint32_t known : teams) seen = seen || std::strcmp(SeasonText(gSeason.teams[known].text2),
                                                                SeasonText(r.text2)) == 0;
        if (!seen) teams.push_back(team);
        if (std::find(cars.begin(), cars.end(), r.carDataId) == cars.end()) cars.push_back(r.carDataId);
        if (std::find(listA.begin(), listA.end(), r.listA) == listA.end()) listA.push_back(r.listA);
        if (std::find(listB.begin(), listB.end(), r.listB) == listB.end()) listB.push_back(r.listB);
    }
    // Byte-wise by name; ties keep the team order.
    auto byName = [](const SeasonChoosableDriver &a, const SeasonChoosableDriver &b) {
        return std::strcmp(DriverName(a.driver), DriverName(b.driver)) < 0;
    };
    // Sorting must come before Keep, which cuts the end: entries left out are then the last by
    // name, not the last found.
    std::stable_sort(drivers.begin(), drivers.end(), byName);
    std::stable_sort(drivers2.begin(), drivers2.end(), byName);
    // Cars go in order of their car data id, while lists A and B stay in the order in which the
    // teams first name them.
    std::sort(cars.begin(), cars.end());

    Keep(SEASON_LIST_DRIVERS2, drivers2, t.drivers2);
    Keep(SEASON_LIST_DRIVERS, drivers, t.drivers);
    Keep(SEASON_LIST_TEAMS, teams, t.teams);
    Keep(SEASON_LIST_CARS, cars, t.cars);
    Keep(SEASON_LIST_A, listA, t.listA);
    Keep(SEASON_LIST_B, listB, t.listB);
}

static void ClearLanguageLists()
{
    // Covers every season text id up to the slot texts, so ids that a longer earlier list had used
    // are emptied as well.
    for (uint32_t id = LANGUAGE_SEASON_FIRST; id < LANGUAGE_SLOT_FIRST; id++) LanguageSetText(id, nullptr);
}

// Gives each kept entry its text id. Everything is cleared first, so ids behind the end of a list
// stay empty.
static void SetLanguageLists()
{
    ClearLanguageLists();
    const SeasonFrontEndTables &t = gSeasonTables;
    for (uint32_t list = 0; list < SEASON_LIST_COUNT; list++) {
        for (uint32_t k = 0; k < t.counts[list]; k++) {
            const char *text = "";
            switch (list) {
            case SEASON_LIST_TRACKS: text = t.tracks[k].name; break;
            case SEASON_LIST_DRIVERS2: text = DriverName(t.drivers2[k].driver); break;
            case SEASON_LIST_DRIVERS: text = DriverName(t.drivers[k].driver); break;
            case SEASON_LIST_TEAMS: text = SeasonText(gSeason.teams[t.teams[k]].text2); break;
            case SEASON_LIST_CARS: text = SeasonText(gSeason.cars[t.cars[k]].name); break;
            case SEASON_LIST_A: text = SeasonListAText(t.listA[k]); break;
            case SEASON_LIST_B: text = SeasonListBText(t.listB[k]); break;
            }
            // Entry k gets the list's first id plus k: in the list starting at 841, entry 2 is
            // text 843. As Cut keeps one place free, the last id of each range, here 904, is not
            // set.
            LanguageSetText(kSeasonLists[list].firstId + k, text);
        }
    }
}

// On success the season owns the handle and SeasonFreeBlock will free it. On failure it still
// belongs to the caller, and the season installed before stays in use.
bool SeasonInstallBlock(QKMemoryHandle handle, const char *fileName, uint32_t textureCount, char *error,
                        size_t errorSize)
{
    SeasonDatabase db;
    if (handle == QK_MEMORY_NONE) {
        std::snprintf(error, errorSize, "Season: \"%s\": not loaded", fileName);
        return false;
    }
    if (!SeasonParseBlock(static_cast<uint8_t *>(QKMemoryGetPointer(handle)), QKMemoryGetSize(handle), fileName,
                          textureCount, &db, error, errorSize))
        return false;
    // The old block goes only once the new one has passed, and before gSeason is overwritten, as
    // its handle would otherwise be lost.
    SeasonFreeBlock();
    // The lookups treat a missing handle as no season, so it must be set before the set-ups are
    // rounded and the tables built.
    db.handle = handle;
    gSeason = db;
    for (uint32_t i = 0; i < gSeason.trackCount; i++) SeasonQuantiseSetup(i);
    BuildTables();
    SetLanguageLists();
    return true;
}

// Works without a season too, and then just resets the structs. Textures, driver models and car
// data are not released here; SeasonShutdown does that first.
void SeasonFreeBlock()
{
    if (gSeason.handle != QK_MEMORY_NONE) {
        // Emptied while the block still exists, so no language id is left with a text from freed
        // memory.
        ClearLanguageLists();
        QKMemoryFree(gSeason.handle);
    }
    gSeason = SeasonDatabase{};
    gSeasonTables = SeasonFrontEndTables{};
}

// ------------------------------------------------------------------ start-up and shut-down

void SeasonDatabaseLoad(const char *season)
{
    // Season 2002 gives "Season\2002_" plus the language's letter and ".bsd", with the texture set
    // "Season\2002". A language out of range uses the first letter.
    char name[QK_FILE_NAME_SIZE], setName[QK_FILE_NAME_SIZE];
    std::snprintf(name, sizeof(name), "Season\\%s_%c.bsd", season,
                  gLanguageLetters[LANGUAGE_LETTERS_TEXT][gLanguage < LANGUAGE_COUNT ? gLanguage : 0]);
    std::snprintf(setName, sizeof(setName), "Season\\%s", season);

    QKMemoryHandle handle = QKFileLoad(QKFileOpenOnce(name));
    // Without the file the season stays empty, and SeasonInit ends early.
    if (handle == QK_MEMORY_NONE) return;
    QKFileWaitLoaded(handle);
    // Opened before the install, because the parser needs the number of textures to judge the ids.
    gSeasonTextures = QKTexFileOpen(setName);

    char error[256];
    if (!SeasonInstallBlock(handle, name, QKTexFileGetCount(gSeasonTextures), error, sizeof(error))) {
        // A refused block was not taken over, so it has to be freed here.
        QKMemoryFree(handle);
        QKFatalError("%s", error);
        return;
    }
    // One load per driver model entry, undone one by one in SeasonShutdown.
    for (uint32_t i = 0; i < gSeason.driverModelCount; i++) DriverModelsLoad(int32_t(i));
}

void SeasonInit()
{
    // Copied before the season is loaded, so the defaults are there even when no season file is
    // found.
    std::memcpy(gSeasonDefaultStart, PlayerProfileGuestRecord() + PROFILE_START_RECORD, sizeof(gSeasonDefaultStart));
    SeasonDatabaseLoad(gSeasonText);
    if (gSeason.handle == QK_MEMORY_NONE) return;
    FrontEndSetListLimits();
    for (uint32_t i = 0; i < SEASON_HEADER_TEXTURES; i++) {
        TextureInfo info;
        QKTexFileUseTexture(gSeasonTextures, int32_t(gSeason.headerTextures[i]), &info);
        // All header textures are taken, but only those from the fifth on are marked resident.
        if (i >= 4) QKTexFileSetResident(gSeasonTextures, int32_t(gSeason.headerTextures[i]), 1);
    }
    sHeaderTexturesTaken = true;
    gCurrentTrackRecord = SeasonFindTrack(gTrackName, gTrackVariant);
    if (!gCurrentTrackRecord) {
        QKDebugPrint("Season: no track record for \"%s\" variant %d; using the first.", gTrackName, gTrackVariant);
        // Cannot be null at this point, as a block without tracks is refused by the parser.
        gCurrentTrackRecord = SeasonTrack(0);
    }
}

void SeasonUseTeamTextures()
{
    // The flag makes a second call do nothing, so each card texture is taken once and released
    // once.
    if (gSeason.handle == QK_MEMORY_NONE || sCardTexturesTaken) return;
    for (uint32_t i = 0; i < SEASON_CARDS; i++) {
        TextureInfo info;
        QKTexFileUseTexture(gSeasonTextures, gSeason.cards[i].texture, &info);
        QKTexFileSetResident(gSeasonTextures, gSeason.cards[i].texture, 1);
    }
    sCardTexturesTaken = true;
    FrontEndLoadLogos();
}

void SeasonLoadCarData()
{
    if (gSeason.handle == QK_MEMORY_NONE || sCarDataCount) return;
    // Entries past the 256 places of sCarData are not loaded.
    const uint32_t n = std::min<uint32_t>(gSeason.carCount, sizeof(sCarData) / sizeof(sCarData[0]));
    for (uint32_t i = 0; i < n; i++) sCarData[i] = CarDataLoad(i);
    sCarDataCount = n;
}

// Undoes the loads in an order that matters: texture ids and the driver model count are read from
// the block, so the block is freed last, and the textures are released before their set is closed.
// Parts that were never loaded are skipped by their flags and counts.
void SeasonShutdown()
{
    if (gSeason.handle != QK_MEMORY_NONE)
        for (uint32_t i = 0; i < gSeason.driverModelCount; i++) DriverModelsFree(int32_t(i));
    for (uint32_t i = 0; i < sCarDataCount; i++) CarDataRelease(sCarData[i]);
    sCarDataCount = 0;
    if (sHeaderTexturesTaken)
        for (uint32_t i = 0; i < SEASON_HEADER_TEXTURES; i++)
            QKTexFileReleaseTexture(gSeasonTextures, int32_t(gSeason.headerTextures[i]));
    if (sCardTexturesTaken)
        for (uint32_t i = 0; i < SEASON_CARDS; i++) QKTexFileReleaseTexture(gSeasonTextures, gSeason.cards[i].texture);
    sHeaderTexturesTaken = sCardTexturesTaken = false;
    if (gSeasonTextures >= 0) QKTexFileClose(gSeasonTextures);
    gSeasonTextures = -1;
    // This points into the block's track table, so it is dropped before the block is freed.
    gCurrentTrackRecord = nullptr;
    SeasonFreeBlock();
}
