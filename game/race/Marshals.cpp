/*
 * Keeps marshals in a fixed table of slots, where the in-use flag alone decides whether a slot
 * counts. MarshalsLoad comes first: it loads the models and gives each slot a frame that stays
 * until MarshalsFree. MarshalsAdd claims a slot, places its frame, makes the animated figure on it
 * and hangs the flag from the figure; calls that take an id then reach the figure through the
 * handle in the slot. Saving writes the used slots, and restoring links them to figures already
 * rebuilt in the world.
 */
#include "game/race/Marshals.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollide.h"
#include "engine/QKFile.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/view/AnimObject.h"

// figure and flag index gMarshalModels, so this table has to follow the order of kModelNames. The
// two turns are 126 and -45 degrees. A rate of 0.0125 adds 1.0 of phase in 80 ticks, 0.025 in 40.
const MarshalKind gMarshalKinds[MARSHAL_KINDS] = {
    {0, 2, 0, 0.0f, 0.0125f},
    {0, 3, 0, 0.0f, 0.0125f},
    {0, 4, 1, 0.0f, 0.008333334f},
    {1, -1, 1, 2.1991148812580974f, 0.025f},
    {1, -1, 0, -0.7853982f, 0.025f},
};

MarshalSlot gMarshalSlots[MARSHAL_SLOTS];
uint32_t gMarshalCount = 0;
Model *gMarshalModels[5];

namespace {

const char *const kModelNames[5] = {"flagmar", "firemar", "flagg", "flagy", "flagc"};
QKFileDescriptor sModelFiles[5];
bool sModelOpen[5];  // descriptor 0 is a file like any other

// Clears everything but the frame, which MarshalsLoad makes once for the slot. The flag pointers
// are wiped without being freed, so a slot that may hold a flag needs FreeFlag first.
void EmptySlot(MarshalSlot &s, uint8_t id)
{
    FrameNode *frame = s.frame;
    s = {};
    s.frame = frame;
    s.kind = 255;
    s.id = id;
    s.animation = QK_NO_OBJECT;
}

// The instance goes before the frame it was created on, and the nulled pointers make a second call
// do nothing.
void FreeFlag(MarshalSlot &s)
{
    if (s.flagInstance) QK3DInstanceDestroy(s.flagInstance);
    if (s.flagFrame) QKFrameDestroy(s.flagFrame);
    s.flagInstance = nullptr;
    s.flagFrame = nullptr;
}

// The kind's flag, on a frame carried at the figure's prop guide.
void GiveFlag(MarshalSlot &s)
{
    // s.kind and s.animation must be set by now: the first picks the model, the second finds the
    // figure that carries it. Kinds without a flag, and models that failed to load, leave the slot
    // without one.
    const int8_t flag = gMarshalKinds[s.kind].flag;
    Model *model = flag >= 0 ? gMarshalModels[flag] : nullptr;
    if (!model) return;
    s.flagFrame = QKFrameCreate(gQKRootFrame);
    s.flagInstance = QK3DInstanceCreate(s.flagFrame, model);
    if (QKGameObject *figure = AnimObjectFromHandle(s.animation)) AnimObjectAttachToGuide(figure, s.flagFrame);
}

QKVector Row(const QKMatrix &m, uint32_t r) { return {m.m[r][0], m.m[r][1], m.m[r][2], 0.0f}; }
void SetRow(QKMatrix &m, uint32_t r, const QKVector &v)
{
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

// Stands the matrix on whatever lies along its up axis within 100000 units
// either way; the matrix stays as given without a hit.
void StandOnGround(QKMatrix &m)
{
    const QKIVector at = {int32_t(std::lround(m.m[3][0])), int32_t(std::lround(m.m[3][1])),
                          int32_t(std::lround(m.m[3][2])), 0};
    // The up axis is rounded to whole numbers for the integer sweep, so a slight tilt is dropped:
    // (0.1, 0.99, 0) becomes (0, 1, 0), and a figure at height 500 is swept from 100500 down to
    // -99500.
    const int32_t ux = int32_t(std::lround(m.m[1][0])), uy = int32_t(std::lround(m.m[1][1])),
                  uz = int32_t(std::lround(m.m[1][2]));
    const QKIVector from = {at.x + 100000 * ux, at.y + 100000 * uy, at.z + 100000 * uz, 0};
    const QKIVector to = {at.x - 100000 * ux, at.y - 100000 * uy, at.z - 100000 * uz, 0};
    // The collision flags are global, so they are put back whether or not the sweep hits.
    const uint32_t saved = gQKCollideFlags;
    gQKCollideFlags = 1;
    const bool hit = QKCollideSweepBox(&from, &to, &gQKCollideHit) != nullptr;
    gQKCollideFlags = saved;
    if (!hit) return;
    CollisionHitInfo info;
    QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &info);
    m.m[3][0] = info.point.x;
    m.m[3][1] = info.point.y;
    m.m[3][2] = info.point.z;
    const QKVector y = {info.normal.x, info.normal.y, info.normal.z, 0.0f};
    QKVector x, z = Row(m, 2);
    // Row 0 is made from the normal and the old row 2, then row 2 again from the new row 0 and the
    // normal. That leaves the rows perpendicular, with the figure standing along the normal and
    // still facing roughly its old way.
    QKVectorCross(&y, &z, &x);
    QKVectorCross(&x, &y, &z);
    SetRow(m, 0, x);
    SetRow(m, 1, y);
    SetRow(m, 2, z);
}

void TurnAboutUp(QKMatrix &m, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    // Both rows are copied first because each new row mixes the two old ones. A quarter turn makes
    // row 0 the negated old row 2, and row 2 the old row 0; the up row and the position stay.
    const QKVector x = Row(m, 0), z = Row(m, 2);
    SetRow(m, 0, {c * x.x - s * z.x, c * x.y - s * z.y, c * x.z - s * z.z, 0.0f});
    SetRow(m, 2, {s * x.x + c * z.x, s * x.y + c * z.y, s * x.z + c * z.z, 0.0f});
}

MarshalSlot *Live(uint8_t id)
{
    return id < MARSHAL_SLOTS && (gMarshalSlots[id].flags & MARSHAL_IN_USE) ? &gMarshalSlots[id] : nullptr;
}

}  // namespace

void MarshalsLoad()
{
    for (uint32_t i = 0; i < 5; i++) {
        gMarshalModels[i] = nullptr;
        char name[64];
        std::snprintf(name, sizeof name, "Season\\2002\\m1\\%s.mtm", kModelNames[i]);
        sModelFiles[i] = QKFileOpen(name);
        sModelOpen[i] = true;
        // A missing file or a negative gSeasonTextures leaves the model null, and MarshalsAdd then
        // makes no figure from it.
        if (QKFileExists(sModelFiles[i]) && gSeasonTextures >= 0)
            gMarshalModels[i] =
                QK3DModelLoad(sModelFiles[i], 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
        if (gMarshalModels[i]) QKGameObjectAddSavePointer(gMarshalModels[i]);
    }
    for (uint8_t i = 0; i < MARSHAL_SLOTS; i++) {
        gMarshalSlots[i].frame = QKFrameCreate(gQKRootFrame);
        QKGameObjectAddSavePointer(gMarshalSlots[i].frame);
        EmptySlot(gMarshalSlots[i], i);
    }
    gMarshalCount = 0;
}

void MarshalsFree()
{
    for (MarshalSlot &s : gMarshalSlots) {
        // Flag instances go before the models they were created from, which the next loop frees.
        FreeFlag(s);
        if (s.frame) QKFrameDestroy(s.frame);
        s.frame = nullptr;
    }
    for (uint32_t i = 0; i < 5; i++) {
        if (gMarshalModels[i]) QK3DModelFree(gMarshalModels[i]);
        gMarshalModels[i] = nullptr;
        if (sModelOpen[i]) QKFileClose(sModelFiles[i]);
        sModelOpen[i] = false;
    }
    gMarshalCount = 0;
}

// The race control object of the current world; none without one.
static QKGameObject *RaceControlObject()
{
    for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
        if (o->objectClass == &gRaceControlClass) return o;
    return nullptr;
}

// Takes the lowest free slot. An unknown kind also gives -1. When the figure's model is missing
// the slot is still claimed and its id returned, just without a figure.
int8_t MarshalsAdd(uint8_t kind, uint8_t flags, const QKMatrix *matrix, float trackFraction)
{
    if (kind >= MARSHAL_KINDS) return -1;
    uint8_t id = 0;
    while (id < MARSHAL_SLOTS && (gMarshalSlots[id].flags & MARSHAL_IN_USE)) id++;
    if (id == MARSHAL_SLOTS) return -1;
    MarshalSlot &s = gMarshalSlots[id];
    s.flags |= uint8_t(MARSHAL_IN_USE | flags);
    gMarshalCount++;
    s.kind = kind;
    s.trackFraction = trackFraction;
    QKMatrix m = *matrix;
    if (flags & MARSHAL_ON_GROUND) StandOnGround(m);
    const MarshalKind &k = gMarshalKinds[kind];
    // Done after grounding, so the turn is about the ground's normal rather than the up axis
    // passed in.
    if (k.turn != 0.0f) TurnAboutUp(m, k.turn);
    if (s.frame) {
        s.frame->local = m;
        QKFrameInvalidate(s.frame);
    }
    const AnimObjectCreateRecord record = {gMarshalModels[k.figure], s.frame, uint8_t(k.flag >= 0 ? ANIM_GUIDE : 0),
                                           0xff, 0xffff, QK_NO_OBJECT};
    // Made ahead of race control: a snapshot keeps the world's order, and
    // race control's record gives the restored figures their flags, which
    // needs the figures' own records loaded first.
    QKGameObject *figure = record.model ? AnimObjectCreateBefore(&record, RaceControlObject()) : nullptr;
    s.animation = figure ? figure->handle : QK_NO_OBJECT;
    if (figure) AnimObjectPlay(figure, k.animation, (s.flags & MARSHAL_PLAYING) ? k.rate : 0.0f, AnimObjectGetFlags(figure));
    GiveFlag(s);
    return int8_t(id);
}

void MarshalsRemove(uint8_t id)
{
    MarshalSlot *s = Live(id);
    if (!s) return;
    // The flag goes first, while the figure whose guide carries it still exists.
    FreeFlag(*s);
    if (QKGameObject *figure = AnimObjectFromHandle(s->animation)) QKGameObjectDestroy(figure);
    s->animation = QK_NO_OBJECT;
    s->flags &= uint8_t(~MARSHAL_IN_USE);
    gMarshalCount--;
}

void MarshalsSetRate(uint8_t id, float rate)
{
    MarshalSlot *s = Live(id);
    if (!s) return;
    s->rate = rate;
    if (QKGameObject *figure = AnimObjectFromHandle(s->animation)) AnimObjectSetRate(figure, rate);
}

float MarshalsGetRate(uint8_t id)
{
    const MarshalSlot *s = Live(id);
    QKGameObject *figure = s ? AnimObjectFromHandle(s->animation) : nullptr;
    // Read from the figure, since MarshalsAdd starts it at the kind's rate without writing the
    // slot's own rate.
    return figure ? AnimObjectGetRate(figure) : 0.0f;
}

void MarshalsSetPhase(uint8_t id, float phase)
{
    const MarshalSlot *s = Live(id);
    if (QKGameObject *figure = s ? AnimObjectFromHandle(s->animation) : nullptr) AnimObjectSetPhase(figure, phase);
}

uint32_t MarshalsHumanNear(uint8_t id)
{
    const MarshalSlot *s = Live(id);
    if (!s) return 0;
    for (int32_t slot = 0; slot < int32_t(GAMECONTROL_SLOTS); slot++) {
        const QKObjectHandle car = DriverSlotCar(slot);
        const CarRecord *r = car != QK_NO_OBJECT ? CarGetRecord(car) : nullptr;
        if (r && (r->flags & CAR_HUMAN) && std::fabs(r->lapFraction - s->trackFraction) < 0.3f) return 1;
    }
    return 0;
}

uint32_t MarshalsSave(uint8_t *out)
{
    // The count's four bytes are left open and filled in last, once the used slots are known. out
    // needs room for up to 4 + 8 * 80 = 644 bytes.
    uint8_t *p = out + 4;
    uint32_t n = 0;
    for (const MarshalSlot &s : gMarshalSlots) {
        if (!(s.flags & MARSHAL_IN_USE)) continue;
        // Cleared first so that byte 67, and the matrix of a slot without a frame, are saved as
        // zero.
        std::memset(p, 0, MARSHAL_RECORD_BYTES);
        if (s.frame) QKFrameSave(s.frame, p);
        p[64] = s.flags;
        p[65] = s.kind;
        p[66] = s.id;
        RacePutU32(p + 68, s.animation);
        uint32_t bits;
        std::memcpy(&bits, &s.rate, 4);
        RacePutU32(p + 72, bits);
        std::memcpy(&bits, &s.trackFraction, 4);
        RacePutU32(p + 76, bits);
        p += MARSHAL_RECORD_BYTES;
        n++;
    }
    RacePutU32(out, n);
    return uint32_t(p - out);
}

int32_t MarshalsCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize)
{
    if (size < 4) {
        std::snprintf(why, whySize, "marshals: %u bytes are short of the count", size);
        return -1;
    }
    const uint32_t n = RaceGetU32(in);
    // Checked before the multiplication below, so a huge count cannot wrap need round to a small
    // number.
    if (n > MARSHAL_SLOTS) {
        std::snprintf(why, whySize, "marshals: count %u is over 8", n);
        return -1;
    }
    const uint32_t need = 4 + n * MARSHAL_RECORD_BYTES;
    if (size < need) {
        std::snprintf(why, whySize, "marshals: %u bytes are short of %u records' %u", size, n, need);
        return -1;
    }
    uint32_t seen = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *p = in + 4 + i * MARSHAL_RECORD_BYTES;
        if (p[65] >= MARSHAL_KINDS) {
            std::snprintf(why, whySize, "marshals: record %u: kind %u is not 0..4", i, p[65]);
            return -1;
        }
        if (p[66] >= MARSHAL_SLOTS) {
            std::snprintf(why, whySize, "marshals: record %u: id %u is not 0..7", i, p[66]);
            return -1;
        }
        // One bit per id: id 3 sets 8, and a second record with id 3 finds it set.
        if (seen & (1u << p[66])) {
            std::snprintf(why, whySize, "marshals: record %u: id %u comes twice", i, p[66]);
            return -1;
        }
        seen |= 1u << p[66];
        for (uint32_t w = 0; w < 16; w++) {
            float v;
            const uint32_t bits = RaceGetU32(p + 4 * w);
            std::memcpy(&v, &bits, 4);
            if (!std::isfinite(v)) {
                std::snprintf(why, whySize, "marshals: record %u: matrix value %u is not a number", i, w);
                return -1;
            }
        }
    }
    *bytes = need;
    return 0;
}

uint32_t MarshalsRestore(const uint8_t *in)
{
    for (uint8_t i = 0; i < MARSHAL_SLOTS; i++) {
        // Figures are not destroyed here; the slots only drop their handles.
        FreeFlag(gMarshalSlots[i]);
        EmptySlot(gMarshalSlots[i], i);
    }
    gMarshalCount = 0;
    const uint32_t n = RaceGetU32(in);
    for (uint32_t i = 0; i < n && i < MARSHAL_SLOTS; i++) {
        const uint8_t *p = in + 4 + i * MARSHAL_RECORD_BYTES;
        if (p[66] >= MARSHAL_SLOTS || p[65] >= MARSHAL_KINDS) continue;
        MarshalSlot &s = gMarshalSlots[p[66]];
        // Of two records with the same id, the first one wins.
        if (s.flags & MARSHAL_IN_USE) continue;
        s.flags = uint8_t(p[64] | MARSHAL_IN_USE);
        s.kind = p[65];
        const QKObjectHandle saved = RaceGetU32(p + 68);
        // The saved handle is from the world as it was saved and is translated to the rebuilt
        // figure's, so the figures must be loaded before this runs.
        s.animation = saved == QK_NO_OBJECT ? QK_NO_OBJECT : QKGameObjectRemapHandle(saved);
        uint32_t bits = RaceGetU32(p + 72);
        std::memcpy(&s.rate, &bits, 4);
        bits = RaceGetU32(p + 76);
        std::memcpy(&s.trackFraction, &bits, 4);
        if (s.frame) {
            QKFrameLoad(s.frame, p);
            QKFrameInvalidate(s.frame);
        }
        GiveFlag(s);
        gMarshalCount++;
    }
    // Skipped records count too, so a reader moves past the whole block: n 3 gives 244.
    return 4 + n * MARSHAL_RECORD_BYTES;
}
