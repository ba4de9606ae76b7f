/*
 * Collects lower and upper lateral limits in ten records, one per kind bit, and reduces them to
 * one pair on request. An add keeps the tighter value of its kind and keeps the target records
 * inside the corridor and limit records. A query picks the winning record on each side and answers
 * with the winners' kinds. Rotation turns that answer into the "previous" pair and starts an
 * otherwise empty set, while save, load and check move the set as raw bytes.
 */
#include "game/ai/AISupport.h"

#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIVars.h"

#include <cmath>
#include <cstring>

// The level of a set of kind bits: the first of 0..4 with a bit present.
static uint32_t KindLevel(uint32_t kinds)
{
    for (uint32_t level = 0; level < 5; level++)
        if (kinds & (3u << (2 * level))) return level;
    return 5;
}

// Index of the record of the lowest level present, the lower kind first.
static int32_t KindRecordIndex(uint32_t kinds)
{
    uint32_t level = KindLevel(kinds);
    if (level >= 5) return -1;
    // Record index and kind bit match: 0x008 is level 1 with its lower bit clear, so index 3, and
    // 1 << 3 is 0x008 again.
    return int32_t(2 * level + ((kinds >> (2 * level)) & 1 ? 0 : 1));
}

// The records keep their old contents; a query reads a record only when its bit in flags is set.
void AISupportBoundsClear(LateralBoundsSet *set)
{
    set->flags = 0;
    set->previousKinds = 0;
}

void AISupportBoundsAdd(LateralBoundsSet *set, uint32_t kinds, float x, QKObjectHandle car, uint8_t kindByte)
{
    int32_t r = KindRecordIndex(kinds);
    if (r < 0) return;
    uint32_t level = KindLevel(kinds);
    bool lower = (r & 1) == 0;
    uint32_t kind = 1u << r;

    // A target is first pulled inside the corridor and limit records already stored. The step at
    // the end of this function covers the other order, where the limit arrives after the target.
    if (level == 0) {
        LateralBound lo, hi;
        uint32_t found = AISupportBoundsQuery(set, 0x03C, &lo, &hi);
        if (found & 0x15) x = std::fmax(x, lo.lateral);
        if (found & 0x2A) x = std::fmin(x, hi.lateral);
    }
    LateralBound &rec = set->records[r];
    if (set->flags & kind) {
        // 0x040 counts as an upper kind here: only the rotation adds it, to an empty set.
        bool keepsLarger = kind == 0x001 || kind == 0x004 || kind == 0x010 || kind == 0x100;
        // Equal values leave the record alone, so the first car to cause a limit stays its owner.
        if (keepsLarger ? !(x > rec.lateral) : !(x < rec.lateral)) return;
    }
    rec.lateral = x;
    rec.car = car;
    rec.kindByte = kindByte;
    set->flags |= kind;

    // A later corridor or limit record also moves stored targets: with a target of 0.2, a new
    // lower limit of 0.5 raises it to 0.5. Its car and kind byte stay.
    if ((level == 1 || level == 2) && (set->flags & 0x003)) {
        for (uint32_t k = 0; k < 2; k++) {
            if (!(set->flags & (1u << k))) continue;
            LateralBound &target = set->records[k];
            if (lower ? target.lateral < x : target.lateral > x) target.lateral = x;
        }
    }
}

// Writes an output only for a side that has a winner, so callers must test the returned kinds or
// preset both records.
uint32_t AISupportBoundsQuery(const LateralBoundsSet *set, uint32_t mask, LateralBound *lower, LateralBound *upper)
{
    if (set->flags == 0) return 0;
    uint32_t m = set->flags & mask;
    const LateralBound *lo = nullptr, *hi = nullptr;
    uint32_t loKind = 0, hiKind = 0;

    auto takeLower = [&](uint32_t kind) {
        if (!(m & kind)) return;
        const LateralBound *r = &set->records[KindRecordIndex(kind)];
        if (!lo || r->lateral > lo->lateral) lo = r, loKind = kind;
    };
    auto takeUpper = [&](uint32_t kind) {
        if (!(m & kind)) return;
        const LateralBound *r = &set->records[KindRecordIndex(kind)];
        if (!hi || r->lateral < hi->lateral) hi = r, hiKind = kind;
    };
    if (m & 0x055) {
        takeLower(0x004);
        takeLower(0x010);
        takeLower(0x001);
        // The previous record replaces the winner so far without comparison, and reports the kind
        // it had before the rotation rather than 0x040.
        if (m & 0x040) lo = &set->records[6], loKind = set->previousKinds & 0x15;
        takeLower(0x100);
    }
    if (m & 0x0AA) {
        takeUpper(0x008);
        takeUpper(0x020);
        takeUpper(0x002);
        if (m & 0x080) hi = &set->records[7], hiKind = set->previousKinds & 0x2A;
        takeUpper(0x200);
    }
    LateralBound a = lo ? *lo : LateralBound{}, b = hi ? *hi : LateralBound{};
    // Crossed limits collapse to their midpoint: lower 0.4 and upper 0.2 both become 0.3, so the
    // pair is never inverted.
    if (lo && hi && a.lateral > b.lateral) a.lateral = b.lateral = (a.lateral + b.lateral) * 0.5f;
    if (lo) *lower = a;
    if (hi) *upper = b;
    return loKind | hiKind;
}

LateralBound *AISupportBoundsRecord(LateralBoundsSet *set, uint32_t kinds)
{
    int32_t r = KindRecordIndex(kinds);
    return r < 0 ? nullptr : &set->records[r];
}

void AISupportBoundsRotate(LateralBoundsSet *set)
{
    LateralBound a{}, b{};
    // The mask leaves out levels 3 and 4, so a carried limit lasts one rotation unless it is added
    // afresh. The query must run before flags is cleared.
    uint32_t r = AISupportBoundsQuery(set, 0x03F, &a, &b);
    set->previousKinds = r;
    set->flags = 0;
    set->previousBytes = (set->previousBytes & 0xFFFF0000u) | (a.kindByte & 0xFF) | (b.kindByte & 0xFF) << 8;
    if (r & 0x15) AISupportBoundsAdd(set, 0x040, a.lateral, a.car, uint8_t(a.kindByte));
    if (r & 0x2A) AISupportBoundsAdd(set, 0x080, b.lateral, b.car, uint8_t(b.kindByte));
}

uint32_t AISupportBoundsFlags(const LateralBoundsSet *set) { return set->flags; }

void AISupportBoundsSetFlags(LateralBoundsSet *set, uint32_t bits) { set->flags |= bits; }

uint32_t AISupportBoundsPrevFlags(const LateralBoundsSet *set) { return set->previousKinds; }

uint32_t AISupportBoundsSave(const LateralBoundsSet *set, uint8_t *out)
{
    std::memcpy(out, set, BOUNDS_SET_BYTES);
    return BOUNDS_SET_BYTES;
}

uint32_t AISupportBoundsLoad(LateralBoundsSet *set, const uint8_t *in)
{
    std::memcpy(set, in, BOUNDS_SET_BYTES);
    // Saved handles need remapping before they can name cars in the running game.
    for (LateralBound &r : set->records) r.car = QKGameObjectRemapHandle(r.car);
    return BOUNDS_SET_BYTES;
}

const char *AISupportBoundsCheck(const uint8_t *in)
{
    LateralBoundsSet s;
    std::memcpy(&s, in, BOUNDS_SET_BYTES);
    if (s.flags & ~(BOUNDS_KIND_BITS | BOUNDS_MARK_RAISED | BOUNDS_MARK_LOWERED)) return "bounds flag word";
    // Rotation stores only winners of levels 0 to 2 here, hence the narrower mask.
    if (s.previousKinds & ~0x3Fu) return "bounds previous kinds";
    for (const LateralBound &r : s.records)
        if (!std::isfinite(r.lateral)) return "bounds lateral";
    return nullptr;
}

void AISupportInit() { ObstacleZonesReset(); }

void AISupportShutdown() {}
