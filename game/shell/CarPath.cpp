// Car paths: recorded samples that drive cars during attract-mode sequences.
#include "game/shell/CarPath.h"
#include "game/cars/CarOps.h"

#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "engine/QKQuaternion.h"
#include "game/cars/Car.h"
#include "game/cars/CarPlace.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/shell/Replay.h"

#include <cmath>
#include <cstring>

// The header as CarPathStart corrected it, not as the block states it: format 3 is held as 4, and
// the player team of formats below 6 is one higher. gCarPathRead is the index of the next sample
// to hand out.
uint32_t gCarPathHeader[CARPATH_HEADER_WORDS];
uint32_t gCarPathFormat = 0;
uint32_t gCarPathRead = 0;
uint32_t gCarPathCount = 0;

// These point into the block given to CarPathStart; nothing is copied out of it.
static const uint8_t *sExtra = nullptr;
static uint32_t sExtraSize = 0;
static const uint8_t *sSamples = nullptr;

static constexpr float kPi = 3.14159265f;

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 2C 01 00
// 00 reads as 300.
static uint32_t ReadU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static float ReadF32(const uint8_t *p)
{
    uint32_t bits = ReadU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

static void WriteU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Extra data each format needs: the player's set-up from format 2, the car
// count before it from format 3 (read as 4), the race, procedure and
// incident-vehicle states from 5, the pit plan from 7.
static uint32_t ExtraNeeded(uint32_t format)
{
    // Tested from the newest format down, so each takes the first size that applies: 226 for 5 and
    // 6, 4 + 176 = 180 for 3 and 4.
    if (format >= 7) return 248;
    if (format >= 5) return 226;
    if (format >= 3) return 4 + CARPATH_SETUP_BYTES;
    if (format == 2) return CARPATH_SETUP_BYTES;
    return 0;
}

// Up to format 2 the count comes from the header: a word of 5 with option bit 0x8 set gives 5 + 1
// + 1 = 7. The 64-bit sum keeps a word of 0xffffffff from wrapping to 0, so the range check
// refuses it. Later formats keep the count in the first extra word, so extra must not be null for
// them.
static uint32_t CarCountOf(const uint32_t header[CARPATH_HEADER_WORDS], const uint8_t *extra)
{
    if (header[CARPATH_HEADER_FORMAT] <= 2) {
        uint64_t n = uint64_t(header[CARPATH_HEADER_CARS]) + 1 + ((header[CARPATH_HEADER_OPTIONS] & 0x8) ? 1 : 0);
        return n > 0xffffffffu ? 0xffffffffu : uint32_t(n);
    }
    return ReadU32(extra);
}

// With the count at 0, CarPathNextSample reports the end at once. The 0 returned lets CarPathStart
// pass the refusal straight on.
static int Refuse(const char *field)
{
    QKDebugPrint("CarPath: block refused: %s\n", field);
    gCarPathCount = 0;
    gCarPathRead = 0;
    sExtra = nullptr;
    sExtraSize = 0;
    sSamples = nullptr;
    return 0;
}

// All checks work on a local header, and the new path is installed only when they have passed.
// ReplayReset runs even if the block is then refused.
int CarPathStart(const uint8_t *block, uint32_t length)
{
    ReplayReset();
    if (!block || length < CARPATH_HEADER_BYTES) return Refuse("header");
    uint32_t header[CARPATH_HEADER_WORDS];
    for (int i = 0; i < CARPATH_HEADER_WORDS; i++) header[i] = ReadU32(block + 4 * i);

    uint32_t format = header[CARPATH_HEADER_FORMAT];
    // The sizes are held in 64 bits so that adding two large 32-bit values cannot wrap and slip
    // under the length.
    uint64_t extraSize = header[CARPATH_HEADER_EXTRA_SIZE];
    if (format > CARPATH_MAX_FORMAT) return Refuse("format");
    // Format 3 blocks state their extra data 4 bytes short.
    if (format == 3) {
        // Done before the size checks, so a stated 176 is tested as the 180 bytes that format 4
        // needs.
        format = 4;
        extraSize += 4;
    }
    if (CARPATH_HEADER_BYTES + extraSize > length) return Refuse("extra data size");
    if (extraSize < ExtraNeeded(format)) return Refuse("extra data size");
    uint64_t sampleSize = header[CARPATH_HEADER_SAMPLE_SIZE];
    if (CARPATH_HEADER_BYTES + extraSize + sampleSize > length) return Refuse("sample data size");
    header[CARPATH_HEADER_FORMAT] = format;
    header[CARPATH_HEADER_EXTRA_SIZE] = uint32_t(extraSize);

    const uint8_t *extra = block + CARPATH_HEADER_BYTES;
    uint32_t sampleBytes = format == 0 ? CARPATH_RAW_SAMPLE_BYTES : CARPATH_PACKED_SAMPLE_BYTES;
    // The division drops an incomplete last sample: 100 packed bytes give 6 samples and the last 4
    // bytes are ignored.
    uint32_t count = uint32_t(sampleSize / sampleBytes);
    // A block without samples is accepted whatever its car count; with samples the count must be 1
    // to 40. ExtraNeeded has already made sure that the count word is there to read.
    if (count > 0) {
        uint32_t cars = CarCountOf(header, extra);
        if (cars < 1 || cars > CARPATH_MAX_CARS) return Refuse("car count");
    }

    // Brings older blocks to the numbering of format 6 on, so a stored 4 becomes 5 and later
    // readers need not look at the format.
    if (format < 6) header[CARPATH_HEADER_PLAYER_TEAM] += 1;
    std::memcpy(gCarPathHeader, header, sizeof(header));
    gCarPathFormat = format;
    gCarPathRead = 0;
    gCarPathCount = count;
    sExtra = extra;
    sExtraSize = uint32_t(extraSize);
    sSamples = extra + extraSize;
    return 1;
}

const uint8_t *CarPathExtra(uint32_t *size)
{
    if (size) *size = sExtra ? sExtraSize : 0;
    return sExtra;
}

uint32_t CarPathCarCount()
{
    // Only formats above 2 read the count from the extra data; the older ones need nothing but the
    // header.
    if (!sExtra && gCarPathHeader[CARPATH_HEADER_FORMAT] > 2) return 0;
    return CarCountOf(gCarPathHeader, sExtra);
}

// ---- packing

// Clamps a field to its n bits: NaN takes the middle of the range, values
// outside it the nearest end, so no field spills into its neighbour.
static uint32_t Clamp(float value, float lo, float hi, float scaled, uint32_t bits)
{
    uint32_t top = (1u << bits) - 1;
    if (std::isnan(value)) return top / 2 + 1;
    if (value <= lo) return 0;
    if (value >= hi) return top;
    // The range tests come first, so lrintf sees only values near 0 to top, and the last line
    // catches what float rounding adds at the edges. For 20 bits top is 1048575 and NaN gives
    // 524288.
    long r = lrintf(scaled);
    return r < 0 ? 0 : (r > long(top) ? top : uint32_t(r));
}

// The six fields take 20 + 16 + 20 + 14 + 13 + 13 = 96 bits, three words, and the control word
// follows whole. One step is about 19 units in x and z and about 10 in y, so a position is rounded
// to that grid.
void CarPathPack(const CarPathSample *s, uint8_t out[CARPATH_PACKED_SAMPLE_BYTES])
{
    uint32_t q[6];
    q[0] = Clamp(s->x, -1.0e7f, 1.0e7f, (s->x + 1.0e7f) * 5.0e-8f * 1048575.0f, 20);
    q[1] = Clamp(s->y, -327680.0f, 327680.0f, (s->y + 327680.0f) * (1.0f / 655360.0f) * 65535.0f, 16);
    q[2] = Clamp(s->z, -1.0e7f, 1.0e7f, (s->z + 1.0e7f) * 5.0e-8f * 1048575.0f, 20);
    q[3] = Clamp(s->angle[0], -kPi, kPi, (s->angle[0] + kPi) / (2.0f * kPi) * 16383.0f, 14);
    q[4] = Clamp(s->angle[1], -kPi, kPi, (s->angle[1] + kPi) / (2.0f * kPi) * 8191.0f, 13);
    q[5] = Clamp(s->angle[2], -kPi * 0.5f, kPi * 0.5f, (s->angle[2] + kPi * 0.5f) / kPi * 8191.0f, 13);
    // y's high 12 bits follow x in word 0 and its low 4 bits start word 1;
    // angle 0's high 8 bits end word 1 and its low 6 bits start word 2.
    uint32_t w0 = q[0] | (q[1] >> 4) << 20;
    // A y field of 0x1234 leaves 0x123 in the top of word 0 and puts 4 in the low bits here.
    uint32_t w1 = (q[1] & 0xf) | q[2] << 4 | (q[3] >> 6) << 24;
    // An angle 0 field of 0x2abc has put 0xaa in word 1 and leaves 0x3c here; the two 13-bit
    // angles fill the rest of the word.
    uint32_t w2 = (q[3] & 0x3f) | q[4] << 6 | q[5] << 19;
    WriteU32(out, w0);
    WriteU32(out + 4, w1);
    WriteU32(out + 8, w2);
    WriteU32(out + 12, s->word);
}

// Mirrors the bit layout of CarPathPack, so a change to one must be made in both. The small
// factors are 1 / 1048575 and 1 / 65535, which take a full field back to the top of its range and
// a 0 to the bottom.
void CarPathUnpack(const uint8_t in[CARPATH_PACKED_SAMPLE_BYTES], CarPathSample *s)
{
    uint32_t w0 = ReadU32(in), w1 = ReadU32(in + 4), w2 = ReadU32(in + 8);
    uint32_t qx = w0 & 0xfffff;
    uint32_t qy = (w0 >> 20) << 4 | (w1 & 0xf);
    uint32_t qz = (w1 >> 4) & 0xfffff;
    uint32_t qa0 = (w1 >> 24) << 6 | (w2 & 0x3f);
    uint32_t qa1 = (w2 >> 6) & 0x1fff;
    uint32_t qa2 = w2 >> 19;
    s->x = float(qx) * 9.536752e-7f * 2.0e7f - 1.0e7f;
    s->y = float(qy) * 1.5259022e-5f * 655360.0f - 327680.0f;
    s->z = float(qz) * 9.536752e-7f * 2.0e7f - 1.0e7f;
    s->angle[0] = float(qa0) / 16383.0f * (2.0f * kPi) - kPi;
    s->angle[1] = float(qa1) / 8191.0f * (2.0f * kPi) - kPi;
    s->angle[2] = float(qa2) / 8191.0f * kPi - kPi * 0.5f;
    s->word = ReadU32(in + 12);
    s->zero = 0;
}

// ---- angles and matrices

void CarPathSampleToMatrix(const CarPathSample *s, QKMatrix *m)
{
    // The rows are the car's axes and row 3 is the position; three zero angles give the identity
    // rotation. CarPathMatrixToAngles relies on where these products stand.
    float c0 = std::cos(s->angle[0]), s0 = std::sin(s->angle[0]);
    float c1 = std::cos(s->angle[1]), s1 = std::sin(s->angle[1]);
    float c2 = std::cos(s->angle[2]), s2 = std::sin(s->angle[2]);
    float rows[3][3] = {
        {c2 * c0, c2 * s0, -s2},
        {s2 * s1 * c0 - c1 * s0, s2 * s1 * s0 + c1 * c0, c2 * s1},
        {s2 * c1 * c0 + s1 * s0, s2 * c1 * s0 - s1 * c0, c2 * c1},
    };
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) m->m[r][c] = rows[r][c];
        m->m[r][3] = 0.0f;
    }
    m->m[3][0] = s->x;
    m->m[3][1] = s->y;
    m->m[3][2] = s->z;
    m->m[3][3] = 1.0f;
}

void CarPathMatrixToAngles(const QKMatrix *m, float angle[3])
{
    // Angle 2 stays within a quarter turn either way, so its cosine is not negative and cancels
    // out of both arctangents. Near a full quarter turn that cosine nears 0 and the other two
    // angles can no longer be told apart.
    angle[0] = std::atan2(m->m[0][1], m->m[0][0]);
    angle[1] = std::atan2(m->m[1][2], m->m[2][2]);
    float s = -m->m[0][2];
    // Rounding can leave the element slightly beyond 1, where asin would give NaN, so the ends are
    // set directly.
    if (s <= -1.0f)
        angle[2] = -kPi * 0.5f;
    else if (s >= 1.0f)
        angle[2] = kPi * 0.5f;
    else
        angle[2] = std::asin(s);
}

// A raw sample's matrix: its quaternion's rotation with the axis rows made
// unit length, its position as the translation.
static void RawSampleMatrix(const uint8_t *raw, QKMatrix *m)
{
    QKQuaternion q = {ReadF32(raw + 16), ReadF32(raw + 20), ReadF32(raw + 24), ReadF32(raw + 28)};
    QKMatrixIdentity(m);
    QKQuaternionToMatrix(&q, m);
    // CarPathMatrixToAngles takes an arcsine of one element, which gives the right angle only if
    // the row has unit length.
    for (int r = 0; r < 3; r++) {
        QKVector row = {m->m[r][0], m->m[r][1], m->m[r][2], 0.0f};
        QKVectorNormalise(&row);
        m->m[r][0] = row.x;
        m->m[r][1] = row.y;
        m->m[r][2] = row.z;
        m->m[r][3] = 0.0f;
    }
    m->m[3][0] = ReadF32(raw);
    m->m[3][1] = ReadF32(raw + 4);
    m->m[3][2] = ReadF32(raw + 8);
    m->m[3][3] = 1.0f;
}

void CarPathGetSample(uint32_t n, CarPathSample *s)
{
    // Cleared first, so an index past the end or a missing path gives an all-zero sample.
    std::memset(s, 0, sizeof(*s));
    if (n >= gCarPathCount || !sSamples) return;
    if (gCarPathFormat == 0) {
        const uint8_t *raw = sSamples + size_t(n) * CARPATH_RAW_SAMPLE_BYTES;
        QKMatrix m;
        RawSampleMatrix(raw, &m);
        s->x = m.m[3][0];
        s->y = m.m[3][1];
        s->z = m.m[3][2];
        s->word = ReadU32(raw + 12);
        CarPathMatrixToAngles(&m, s->angle);
    } else {
        CarPathUnpack(sSamples + size_t(n) * CARPATH_PACKED_SAMPLE_BYTES, s);
    }
}

static void SampleMatrix(uint32_t n, QKMatrix *m)
{
    // A raw sample keeps its full precision here, without the detour through angles. The caller
    // must keep n below gCarPathCount, since this branch does not test it.
    if (gCarPathFormat == 0) {
        RawSampleMatrix(sSamples + size_t(n) * CARPATH_RAW_SAMPLE_BYTES, m);
    } else {
        CarPathSample s;
        CarPathGetSample(n, &s);
        CarPathSampleToMatrix(&s, m);
    }
}

int CarPathNextSample(CarPathSample *sample)
{
    // At the end the caller's sample is left as it was and only the flag and the 0 tell of it.
    if (gCarPathRead >= gCarPathCount) {
        gSequenceFlags |= 0x4;
        return 0;
    }
    CarPathSample s;
    CarPathGetSample(gCarPathRead++, &s);
    uint8_t packed[CARPATH_PACKED_SAMPLE_BYTES];
    CarPathPack(&s, packed);
    CarPathUnpack(packed, sample);
    return 1;
}

// Samples lie tick by tick, one for each car in slot order: with 6 cars, car 2 has samples 2, 8
// and 14. The first two ticks are read by index, so gCarPathRead does not move.
void CarPathPlay()
{
    uint32_t n = CarPathCarCount();
    for (uint32_t i = 0; i < n && i < gCarPathCount; i++) {
        CarRecord *car = GameControlSlotCar(int32_t(i));
        if (!car) continue;
        QKMatrix a, b;
        SampleMatrix(i, &a);
        // A car with a single sample has no second tick to move towards.
        if (uint64_t(i) + n < gCarPathCount)
            SampleMatrix(i + n, &b);
        else
            b = a;
        QKVector velocity = {b.m[3][0] - a.m[3][0], b.m[3][1] - a.m[3][1], b.m[3][2] - a.m[3][2], 0.0f};
        QKMatrix place = a;
        // The car is put two ticks behind its first sample: with x at 100 and then 103, the
        // velocity is 3 and the car starts at 94.
        place.m[3][0] = a.m[3][0] - 2.0f * velocity.x;
        place.m[3][1] = a.m[3][1] - 2.0f * velocity.y;
        place.m[3][2] = a.m[3][2] - 2.0f * velocity.z;
        CarPlaceAt(car, &place, 1);
        CarSetVelocity(car, &velocity);
        CarClearRestCounter(car);
    }
    if (gCarPathFormat >= 2 && sExtra) {
        CarRecord *player = GameControlSlotCar(gPlayerDriver);
        if (player) {
            CarSetup setup;
            static_assert(sizeof setup == CARPATH_SETUP_BYTES, "a set-up is 44 floats");
            // From format 3 the car count fills the first 4 bytes, so the set-up starts after it.
            // CarPathStart has checked that the extra data is long enough for this copy.
            std::memcpy(&setup, sExtra + (gCarPathFormat >= 3 ? 4 : 0), sizeof setup);
            CarApplySetup(player, &setup, true);
        }
    }
}

uint32_t CarPathBuildBlock(const uint32_t header[CARPATH_HEADER_WORDS], const uint8_t *extra, uint32_t extraSize,
                           const uint8_t *samples, uint32_t sampleSize)
{
    uint32_t size = CARPATH_HEADER_BYTES + extraSize + sampleSize;
    QKMemoryHandle handle = QKMemoryAlloc(size, QK_MEMORY_ZERO);
    uint8_t *p = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    // The header goes in first and the two sizes are then overwritten with the real ones, so the
    // caller's values for them do not matter. The other words are written as given; below format
    // 6, CarPathStart adds 1 to the player team when the block is installed.
    for (int i = 0; i < CARPATH_HEADER_WORDS; i++) WriteU32(p + 4 * i, header[i]);
    WriteU32(p + 4 * CARPATH_HEADER_SAMPLE_SIZE, sampleSize);
    WriteU32(p + 4 * CARPATH_HEADER_EXTRA_SIZE, extraSize);
    // The size tests allow a null pointer for an empty part, which memcpy does not accept even for
    // 0 bytes.
    if (extraSize) std::memcpy(p + CARPATH_HEADER_BYTES, extra, extraSize);
    if (sampleSize) std::memcpy(p + CARPATH_HEADER_BYTES + extraSize, samples, sampleSize);
    return handle;
}
