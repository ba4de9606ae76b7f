/*
 * Simulates and draws two groups of short-lived effects: particles such as smoke, sparks and
 * spinning shards, and stones of gravel. A game object of each class owns index pools, and a
 * static pointer names the owning object, so update and draw calls for another object do nothing.
 * Spawning takes an element from the pool's head and gives up the tail when it is full; the caller
 * then sets plane and velocity. Updates advance elements by one 40-unit step and draws extrapolate
 * between steps. An element's slot number supplies its lasting variation, so no field is needed
 * for it.
 */
#include "game/view/Particles.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RaceBytes.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/track/Sky.h"
#include "game/track/TrackMaterials.h"
#include "game/view/Camera.h"
#include "game/view/Glow.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QKIndexPool gParticlePool = {};
// Index 0 holds flying stones and index 1 resting ones; the index is also the kind passed to
// GravelSpawn.
QKIndexPool gGravelPools[2] = {};
// Count of live sparks, raised in ParticleSpawn and lowered in FreeParticle. ParticleSpawn refuses
// sparks once it reaches PARTICLE_SPARKS_MAX.
uint32_t gParticleSparks = 0;

namespace {

enum : uint32_t {
    PERIOD = 40,
    OPTION_PARTICLES = 13,  // the drawing view's particles-and-gravel switch
    FREED = 0xff,           // kind of an element back in its pool
};

constexpr float kGravity = -39.24f;          // per 20-ms tick squared
// An update moves a particle by twice its velocity, so velocity is per half update and one update
// adds gravity twice: -78.48.
constexpr float kGravityStep = 2.0f * kGravity;
// Stones keep integer velocities, so gravity is truncated to -39 before it is doubled.
constexpr int32_t kGravelGravity = 2 * int32_t(kGravity);   // -78
// Compared with |vx| + |vy| + |vz|, not with the true length. It equals two updates' worth of
// stone gravity.
constexpr int32_t kRestingSpeed = 4 * int32_t(-kGravity);   // 156
constexpr float kTwoPi = 6.2831855f;

struct KindRow {
    uint8_t life, lifeRandom;  // life - rand mod lifeRandom
    uint8_t frame, flags;
    uint8_t colour;            // 0 lit, 1 black with alpha 0, 2 white
    float drag;
    bool gravity;
};
// Indexed by particle kind, so the rows must stay in the order of the kind enum. With life 100 and
// lifeRandom 32, a particle starts with 69 to 100 updates to live; a lifeRandom of 0 means no
// variation and must not reach the modulo.
const KindRow kKinds[PARTICLE_KINDS] = {
    {100, 32, 0, PARTICLE_GROUND, 0, 0.15f, false}, {100, 0, 0, 0, 0, 0.8f, false},
    {100, 0, 0, 0, 1, 0.8f, false},                 {250, 16, 4, PARTICLE_GROUND, 0, 0.15f, false},
    {75, 32, 0, 0, 2, 0.95f, true},                 {50, 0, 0, 0, 2, 0.99f, true},
    {2, 0, 12, 0, 2, 0.8f, false},
};

// Shard texture coordinates in 256ths of texture 11, a row per slot.
const uint8_t kShardUv[16][6] = {
    {2, 118, 22, 118, 2, 154},    {38, 114, 90, 114, 54, 126},  {98, 114, 54, 130, 70, 142},
    {106, 114, 86, 142, 122, 142}, {6, 6, 62, 14, 6, 78},       {6, 170, 2, 234, 58, 158},
    {202, 74, 226, 158, 254, 114}, {186, 150, 194, 254, 254, 198}, {66, 154, 70, 254, 2, 254},
    {62, 34, 6, 114, 102, 106},   {70, 6, 118, 118, 174, 30},   {158, 6, 254, 2, 254, 110},
    {178, 34, 126, 142, 218, 142}, {70, 150, 170, 150, 78, 254}, {182, 150, 186, 254, 102, 250},
    {2, 118, 22, 118, 2, 154},
};
const uint32_t kGravelTints[4] = {0x6E634B, 0x7C7457, 0x888163, 0x8D8567};

// The objects that own the pools at present, or null. The callbacks compare their object with
// these, so an object whose creation was refused stays inert.
QKGameObject *sParticles = nullptr, *sGravel = nullptr;
int32_t sParticleSet = -1;
uint32_t sParticleTexture = 0;
int32_t sGravelSet = -1;
uint32_t sGravelTexture = 0;
// One mesh shared by the shards, refilled from the start on each draw. It stays QK_MEMORY_NONE
// when the pool is too large for 16-bit corner indices.
QKMemoryHandle sShardMesh = QK_MEMORY_NONE;
uint16_t *sWalkOrder = nullptr;  // the used list copied at the start of an update
QKMemoryHandle sWalkOrderHandle = QK_MEMORY_NONE;
uint8_t sWalk = 0;               // nonzero while an update walks
// Set only around QKGameObjectCreate, to hand the record to a create callback that has no
// parameter for it.
const ParticlesCreateRecord *sPendingParticles = nullptr;
const GravelCreateRecord *sPendingGravel = nullptr;

// Rounds to the nearest integer and limits to plus or minus 32767, so a fast particle can't wrap
// round and reverse. NaN fails the self-comparison and becomes 0.
int16_t Saturate(float v)
{
    if (!(v == v)) return 0;
    return int16_t(std::clamp(lrintf(v), -32767l, 32767l));
}
int32_t Round(float v) { return int32_t(lrintf(v)); }

// Turns an element's address into its slot number by its byte offset from the pool's storage. The
// number is fixed while the element lives, which is what makes the per-slot values below steady.
template <typename T> uint32_t IndexOf(const QKIndexPool &pool, const T *e)
{
    return uint32_t(reinterpret_cast<const uint8_t *>(e) - static_cast<const uint8_t *>(QKMemoryGetPointer(pool.storage))) /
           pool.elementSize;
}
template <typename T> T *At(const QKIndexPool &pool, uint32_t i) { return static_cast<T *>(QKIndexPoolGetElement(&pool, i)); }

// A zeroed element at the head of the pool (its links kept), its ground
// normal straight up.
template <typename T> T *TakeZeroed(QKIndexPool &pool)
{
    T *e = static_cast<T *>(QKIndexPoolAlloc(&pool));
    if (!e) return nullptr;
    // The links were set by the allocation and belong to the used list; clearing them would cut
    // the list at this element.
    const uint16_t next = e->next, previous = e->previous;
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->next = next, e->previous = previous;
    e->ny = 127;
    return e;
}

// Per-slot values that stay put: a shard's spin step and texture row, its
// size factor, and a sprite's angle hash.
uint32_t SpinOf(uint32_t slot) { return slot & 15; }
uint32_t RowOf(uint32_t slot) { return (slot >> 4) & 15; }
float SizeOf(uint32_t slot) { return 0.5f + float((slot * 7) & 15) / 16.0f; }
uint32_t HashOf(uint32_t slot)
{
    uint32_t h = slot * uint32_t(sizeof(Particle));
    for (int i = 0; i < 3; i++) h ^= h << 1;
    return h;
}

// Lights a point once and packs the result as an opaque colour. The lighting mode is global, so it
// is switched to 3 only for this call and then put back for other drawing.
uint32_t LitColour(int32_t x, int32_t y, int32_t z)
{
    QKLightSelect(float(x), float(y), float(z), 2.0f, 0xffffffffu);
    const uint32_t mode = gQKLightingMode;
    gQKLightingMode = 3;
    ColourRecord acc{};
    const QKVector at = {float(x), float(y), float(z), 1.0f};
    QKLightApply(&at, &acc);
    gQKLightingMode = mode;
    acc.alpha = 255;
    return QKColourPack(&acc);
}

float Normal(int8_t n) { return float(n) / 127.0f; }
// Signed height of a point over the plane n.p = d: negative below it, zero on it. The normal is
// held as bytes in 127ths, so d has to be computed from the same rounded bytes or the plane shifts
// away from its point.
float Side(const int8_t n[3], float d, float x, float y, float z)
{
    return Normal(n[0]) * x + Normal(n[1]) * y + Normal(n[2]) * z - d;
}

// An object whose next update is exactly one period away counts as on time. Anything spawned at
// another moment is marked late, and drawing then takes half an update off its extrapolation.
bool LateNow(const QKGameObject *object) { return object && object->due - gQKCurrentTime != PERIOD; }

// Marks the element before returning it, because ParticlesUpdate may still hold its index in the
// copied order and tests kind to skip it.
void FreeParticle(Particle *p)
{
    if (p->kind == PARTICLE_SPARK && gParticleSparks) gParticleSparks--;
    p->kind = FREED;
    QKIndexPoolFree(&gParticlePool, p);
}

// A bounce off the ground plane, keeping keep/256 of the reflected speed.
void Bounce(int16_t &vx, int16_t &vy, int16_t &vz, const int8_t n[3], int32_t keep)
{
    const float nx = Normal(n[0]), ny = Normal(n[1]), nz = Normal(n[2]);
    const float vn = float(vx) * nx + float(vy) * ny + float(vz) * nz;
    const int32_t rx = Round(float(vx) - 2.0f * vn * nx), ry = Round(float(vy) - 2.0f * vn * ny),
                  rz = Round(float(vz) - 2.0f * vn * nz);
    vx = Saturate(float((rx * keep) >> 8));
    vy = Saturate(float((ry * keep) >> 8));
    vz = Saturate(float((rz * keep) >> 8));
}

// ---- particles

void UpdateParticle(Particle *p)
{
    // Life is tested before it is lowered, so a particle gets one update per unit of life and is
    // freed on the one after. A life of 2 is freed at the third update.
    if (p->life == 0) {
        FreeParticle(p);
        return;
    }
    p->life--;
    p->x += 2 * p->vx, p->y += 2 * p->vy, p->z += 2 * p->vz;
    const int8_t n[3] = {p->nx, p->ny, p->nz};
    // Kinds with this flag slide instead of bouncing. One that went below its plane is pushed back
    // by its depth along the normal, and only the part of its velocity heading into the plane is
    // removed.
    if (p->flags & PARTICLE_GROUND) {
        const float s = Side(n, p->d, float(p->x), float(p->y), float(p->z));
        if (s < 0.0f) {
            p->x += Round(-s * Normal(n[0])), p->y += Round(-s * Normal(n[1])), p->z += Round(-s * Normal(n[2]));
            const float vn = float(p->vx) * Normal(n[0]) + float(p->vy) * Normal(n[1]) + float(p->vz) * Normal(n[2]);
            if (vn < 0.0f) {
                p->vx = Saturate(float(p->vx) - vn * Normal(n[0]));
                p->vy = Saturate(float(p->vy) - vn * Normal(n[1]));
                p->vz = Saturate(float(p->vz) - vn * Normal(n[2]));
            }
        }
    }
    if (p->kind == PARTICLE_SPARK) {
        // Each axis is scaled separately by 241/256 to 272/256, so the path of a spark wavers and
        // an axis can even gain a little speed.
        p->vx = int16_t((int32_t(p->vx) * (241 + CrtRand() % 32)) >> 8);
        p->vy = int16_t((int32_t(p->vy) * (241 + CrtRand() % 32)) >> 8);
        p->vz = int16_t((int32_t(p->vz) * (241 + CrtRand() % 32)) >> 8);
        if (Side(n, p->d, float(p->x), float(p->y), float(p->z)) < 0.0f) {
            // A spark survives two contacts and is freed at the third.
            if (++p->contacts > 2) {
                FreeParticle(p);
                return;
            }
            Bounce(p->vx, p->vy, p->vz, n, 200);
            // For a spark, frame counts the child sparks still owed. The first bounce uses it up,
            // so later bounces make none, and it falls even when ParticleSpawn refuses, which
            // keeps the loop finite at the spark limit.
            for (; p->frame; p->frame--) {
                const QKIVector at = {p->x, p->y, p->z, 0};
                Particle *c = ParticleSpawn(PARTICLE_SPARK, &at);
                if (!c) continue;
                c->vx = Saturate(float(p->vx + int32_t(CrtRand() % 128) - 64));
                // Offsets of -32 to 95 here, against -64 to 63 on the other axes, tend to throw
                // the children upwards.
                c->vy = Saturate(float(p->vy + int32_t(CrtRand() % 128) - 32));
                c->vz = Saturate(float(p->vz + int32_t(CrtRand() % 128) - 64));
                // A child needs its parent's plane to bounce on the same ground; a fresh particle
                // has only the level plane at height 0.
                c->nx = p->nx, c->ny = p->ny, c->nz = p->nz, c->d = p->d;
                // Children live up to 15 updates less than the parent has left, but at least 15.
                // With 40 left and a random 9 the child gets 31; with 20 left and 9 it gets 15.
                const int32_t life = std::max(int32_t(p->life) - int32_t(CrtRand() % 16), 15);
                c->life = c->initialLife = uint8_t(life);
            }
        }
    } else if (p->kind == PARTICLE_SHARD) {
        // For a shard, frame is its angle in 256ths of a turn, so the wrap of the byte is a full
        // turn. The step comes from the slot and matches the one used in ParticlesDraw.
        p->frame = uint8_t(p->frame + SpinOf(IndexOf(gParticlePool, p)));
        if (Side(n, p->d, float(p->x), float(p->y), float(p->z)) < 0.0f) {
            // A shard bounces once and is freed at its second contact.
            if (++p->contacts > 1) {
                FreeParticle(p);
                return;
            }
            Bounce(p->vx, p->vy, p->vz, n, 200);
        }
    }
    // Drag and gravity follow the move, so the stored velocity is the one the next update will
    // move by. ParticlesDraw extrapolates with it, and an on-time particle therefore reaches its
    // next position without a jump unless the ground stops it.
    const KindRow &row = kKinds[p->kind];
    float vy = float(p->vy) * row.drag;
    if (row.gravity) vy += kGravityStep;
    p->vx = Saturate(float(p->vx) * row.drag);
    p->vy = Saturate(vy);
    p->vz = Saturate(float(p->vz) * row.drag);
}

void ParticlesUpdate(QKGameObject *object)
{
    if (object != sParticles || !sWalkOrder) return;
    uint32_t n = 0;
    // Updating a particle can free it or spawn others, both of which relink the used list. Walking
    // a copy of the indices keeps the loop independent of those changes; the array has room for
    // the whole pool.
    for (uint16_t i = gParticlePool.usedHead; i != QK_INDEX_NONE; i = At<Particle>(gParticlePool, i)->next)
        sWalkOrder[n++] = i;
    sWalk = uint8_t(sWalk % 255 + 1);
    for (uint32_t k = 0; k < n; k++) {
        Particle *p = At<Particle>(gParticlePool, sWalkOrder[k]);
        // Freed, or spawned into a recycled slot during this walk: not visited.
        if (p->kind == FREED || p->walk == sWalk) continue;
        UpdateParticle(p);
    }
    const uint8_t done = sWalk;
    sWalk = 0;
    (void)done;
}

Mesh *ShardMesh() { return sShardMesh == QK_MEMORY_NONE ? nullptr : static_cast<Mesh *>(QKMemoryGetPointer(sShardMesh)); }

// Draws one 32 by 32 cell as a sprite facing the camera. It moves the point into view space, drops
// it outside the near and far limits, picks the depth-sort list from its view depth and then
// projects it. Size is half the drawn width, since the cell is scaled by size / 16.
void DrawSprite(const Particle *p, const QKVector &at, float size, uint32_t colour, uint32_t blend, float f,
                bool rotate)
{
    QKVector c;
    QKCameraToView(&at, &c);
    // Written as a negated test so that a NaN depth is rejected too.
    if (!(c.z > gCameraNearDistance && c.z < 2.0f * gViewDetailScale)) return;
    Sprite s{};
    s.flags = rotate ? 0x7Fu : 0x7Bu;
    s.library = p ? sParticleSet : sGravelSet;
    s.textureId = p ? sParticleTexture : sGravelTexture;
    s.list = QKDepthSortBucketFor(c.z);
    QKVector screen = c;
    QKCameraProject(&screen);
    s.x = screen.x, s.y = screen.y;
    s.depth = c.z;
    s.colour = colour;
    s.blendMode = blend;
    const uint32_t cell = p ? p->frame : 0;
    // The low four bits of frame pick a cell in a 4 by 4 grid, column first: cell 6 starts at x
    // 64, y 32. Higher bits are ignored here, which lets dust keep a size factor in them.
    s.sourceX = p ? int32_t(32 * (cell & 3)) : 0;
    s.sourceY = p ? int32_t(32 * ((cell >> 2) & 3)) : 0;
    s.sourceWidth = s.sourceHeight = 32;
    s.scaleX = s.scaleY = size / 16.0f;
    // The starting angle and the turning rate both come from the slot's hash. The second term
    // follows life, so the sprite turns steadily as life runs down, by at most 0.064 radians per
    // update and in either direction.
    if (rotate && p) {
        const uint32_t h = HashOf(IndexOf(gParticlePool, p));
        s.angle = std::clamp(float(h) / 1000.0f, -3.1415927f, 3.1415927f) +
                  float(int32_t(h % 256) - 128) * float(p->life) * 0.0005f;
    }
    (void)f;
    if (s.list) gFxSpriteRoutine(&s);
}

uint32_t Alpha(uint32_t colour, uint32_t a) { return (colour & 0xffffffu) | std::min(a, 255u) << 24; }

// Draws from the position of the last update plus a share of the next step. Sprites go to
// depth-sorted lists one at a time, sparks go to FxSparkDraw, and shards are gathered into one
// mesh drawn after the loop.
void ParticlesDraw(QKGameObject *object, uint32_t renderTime)
{
    if (!gGameOptions[OPTION_PARTICLES] || object != sParticles || sParticleSet < 0) return;
    // Share of the period gone since the last update: with due at 1040 and a render time of 1010
    // it is 10 / 40 = 0.25. The signed conversion lets a render time before that update give a
    // small negative share.
    const float base = float(int32_t(renderTime - (object->due - PERIOD))) / float(PERIOD);
    Mesh *mesh = ShardMesh();
    uint32_t shards = 0;
    for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) {
        const float f = p->late ? base - 0.5f : base;
        const QKVector at0 = {float(p->x) + 2.0f * float(p->vx) * f, float(p->y) + 2.0f * float(p->vy) * f,
                              float(p->z) + 2.0f * float(p->vz) * f, 1.0f};
        const float L = float(p->life), L0 = float(p->initialLife);
        float s = 0.0f, a = 0.0f;
        uint32_t colour = 0, blend = 2;
        bool offset = false;
        switch (p->kind) {
        case PARTICLE_SMOKE:
            // Smoke grows from 1500 at life 100 to 10000 at life 0 while its alpha falls from 200
            // to 0.
            a = L / 100.0f, s = (1.0f - a) * 8500.0f + 1500.0f, offset = true;
            colour = Alpha(p->colour, uint32_t(lrintf(200.0f * a)));
            break;
        case PARTICLE_PUFF:
            // Spawners may replace the initial life, and a zero would be divided by below.
            if (!p->initialLife) continue;
            a = L / L0, s = (1.0f - L / 100.0f) * 10000.0f + 10000.0f;
            colour = Alpha(p->colour, uint32_t(lrintf(200.0f * a)));
            break;
        case PARTICLE_DARK_PUFF:
            if (!p->initialLife) continue;
            a = L / L0, s = (1.0f - a) * 9999.999f + 3000.0f, offset = true;
            colour = Alpha(0, uint32_t(200.0f * a));
            break;
        case PARTICLE_DUST: {
            // The high four bits of frame scale the cloud and its expected life. With frame 0xF4,
            // k is 16 and life is measured against 250: size is 2000 at life 250 and 38000 at life
            // 125.
            const float k = float((p->frame >> 4) + 1);
            a = L / (15.625f * k), s = 3000.0f * k * (1.0f - a * a) + 2000.0f, offset = true;
            colour = QKColourModulate(p->colour, Alpha(0x8C8A76, uint32_t(lrintf(80.0f * std::max(a, 0.0f)))));
            break;
        }
        case PARTICLE_FLASH:
            a = L / 2.0f, s = 3000.0f, blend = 3;
            colour = Alpha(0x969614, uint32_t(255.0f * a));
            break;
        case PARTICLE_SPARK: {
            // The streak runs from one stored velocity behind the spark to the spark itself, so
            // faster sparks leave longer lines. Both ends are raised by 800.
            const QKVector b = {at0.x, at0.y + 800.0f, at0.z, 1.0f};
            const QKVector from = {b.x - float(p->vx), b.y - float(p->vy), b.z - float(p->vz), 1.0f};
            FxSparkDraw(&from, &b, L / 75.0f);
            continue;
        }
        case PARTICLE_SHARD: {
            if (!mesh) continue;
            QKVector c;
            QKCameraToView(&at0, &c);
            // Shards skip DrawSprite and so need its depth limits repeated here.
            if (!(c.z > gCameraNearDistance && c.z < 2.0f * gViewDetailScale)) continue;
            const uint32_t slot = IndexOf(gParticlePool, p);
            const float r = SizeOf(slot);
            // Adding the spin step times f carries the angle on smoothly to the value the next
            // update will store.
            const float theta = (float(p->frame) + float(SpinOf(slot)) * f) * kTwoPi / 256.0f;
            const float q = r * std::cos(theta), t = r * std::sin(theta);
            // Three corners of a 4000 by 2000 rectangle, scaled by r and turned by theta. They are
            // offset in view space at one depth, so the triangle always faces the camera.
            const QKVector corners[3] = {{c.x - 2000.0f * q - 1000.0f * t, c.y - 1000.0f * q + 2000.0f * t, c.z, 1.0f},
                                         {c.x + 2000.0f * q - 1000.0f * t, c.y - 1000.0f * q - 2000.0f * t, c.z, 1.0f},
                                         {c.x + 2000.0f * q + 1000.0f * t, c.y + 1000.0f * q - 2000.0f * t, c.z, 1.0f}};
            const uint8_t *uv = kShardUv[RowOf(slot)];
            for (uint32_t k = 0; k < 3; k++) {
                // Shards are packed from the start of the mesh whatever their slots are. The mesh
                // holds three corners for each pool element, so this index stays in range.
                QKMeshPositions(mesh)[3 * shards + k] = corners[k];
                MeshVertexRecord *v = QKMeshVertex(mesh, 3 * shards + k);
                v->u = float(uv[2 * k]) / 256.0f;
                v->v = float(uv[2 * k + 1]) / 256.0f;
            }
            shards++;
            continue;
        }
        default: continue;
        }
        QKVector at = at0;
        // Size is the sprite's half width, so moving the centre that far along the normal lifts
        // the sprite clear of the ground as it grows.
        if (offset) {
            at.x += Normal(p->nx) * s, at.y += Normal(p->ny) * s, at.z += Normal(p->nz) * s;
        }
        DrawSprite(p, at, s, colour, blend, f, true);
    }
    if (shards && mesh) {
        // Limits the mesh to the corners written in this draw; what lies beyond them is left from
        // earlier draws.
        mesh->positionCount = mesh->vertexCount = 3 * shards;
        QKMeshGroups(mesh)->count = uint16_t(3 * shards);
        const QKMatrix *saved = gQKObjectToView;
        static const QKMatrix kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        // The corners are already in view space, so the object transform must be the identity
        // here. The caller's matrix is put back afterwards.
        gQKObjectToView = &kIdentity;
        QKSysQueueRenderState(QKRS_CULL, 1, &gRenderLists[3]);
        QKMeshDraw(mesh, nullptr, &gRenderLists[3]);
        QKSysQueueRenderState(QKRS_CULL, 0, &gRenderLists[3]);
        gQKObjectToView = saved;
    }
}

// Checks a record read from a snapshot, whose values may not fit the textures now loaded. A
// texture number must be below the set's count: a set of 12 accepts 0 to 11.
bool CheckParticles(const ParticlesCreateRecord &r)
{
    if (r.capacity == 0 || r.capacity > 65535) {
        QKDebugPrint("Particles: creation refused: capacity %u is not 1 to 65535.", r.capacity);
        return false;
    }
    if (r.textureSet < 0 || QKTexFileGetCount(r.textureSet) <= r.textureId) {
        QKDebugPrint("Particles: creation refused: texture %d of set %d does not exist.", int32_t(r.textureId),
                     r.textureSet);
        return false;
    }
    return true;
}

// A live particle object other than this one keeps the pool.
bool OtherLive(const QKGameObject *kept, const QKGameObject *object, const QKGameObjectClass *c)
{
    return kept && kept != object && kept->objectClass == c;
}

// Shared by normal creation and snapshot loading. The record is stored in the object's data for
// ParticlesSave, and sParticles is set only after the checks pass. A refused object keeps zeroed
// data and has no pool.
void CreateParticles(QKGameObject *object, const ParticlesCreateRecord &r, bool fromSnapshot)
{
    std::memset(object->data, 0, sizeof object->data);
    if (OtherLive(sParticles, object, &gParticlesClass) || (fromSnapshot && !CheckParticles(r))) return;
    if (r.capacity == 0 || r.capacity > 65535) return;
    std::memcpy(object->data, &r, sizeof r);
    gParticlePool = QKIndexPool{};
    gParticlePool.elementSize = sizeof(Particle);
    gParticlePool.elementCount = r.capacity;
    gParticlePool.name = "Particles";
    QKIndexPoolCreate(&gParticlePool);
    sWalkOrderHandle = QKMemoryAlloc(r.capacity * sizeof(uint16_t), QK_MEMORY_ZERO);
    sWalkOrder = static_cast<uint16_t *>(QKMemoryGetPointer(sWalkOrderHandle));
    gParticleSparks = 0;
    sParticleSet = r.textureSet;
    sParticleTexture = r.textureId;
    sParticles = object;
    const uint32_t corners = 3 * r.capacity;
    // Corner numbers are 16-bit, so the mesh exists only up to a capacity of 21845, which needs
    // 65535 corners. Above that the other kinds still draw and shards are skipped.
    sShardMesh = corners <= 65535 ? QKMeshCreate(QK_MESH_TEXTURED | QK_MESH_LIST_LATER,
                                                 QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_COLOURS |
                                                     QK_MESH_PART_GROUPS | QK_MESH_PART_FACE_NORMALS |
                                                     QK_MESH_PART_FACINGS,
                                                 0, corners, 0, 0, corners, 0, 1, 0, 1, 0, 0)
                                  : QK_MEMORY_NONE;
    if (Mesh *m = ShardMesh()) {
        m->library = uint32_t(r.textureSet);
        m->textureId = 11;
        m->blendMode = 2;
        float sun[3] = {0.0f, 0.0f, 0.0f};
        SkyGetSunParams(sun);
        const auto half = [](float c) { return uint32_t(std::clamp(c * 0.5f, 0.0f, 255.0f)); };
        // One colour serves the whole mesh: half the sun's colour at creation, limited to 255 per
        // channel. It doesn't follow later changes of the sun.
        QKMeshColours(m)[0] = 0xff000000u | half(sun[0]) << 16 | half(sun[1]) << 8 | half(sun[2]);
        // Each vertex is tied to the position with its own number once, so drawing has only
        // positions and texture coordinates to fill in.
        for (uint32_t k = 0; k < corners; k++) *QKMeshVertex(m, k) = MeshVertexRecord{uint16_t(k), 0, 0.0f, 0.0f};
        *QKMeshGroups(m) = MeshGroup{4, -1, -1, 0, 0, 0};
    }
}

void ParticlesCreate(QKGameObject *object, uint32_t)
{
    // Without a pending record the capacity is 0, which CreateParticles refuses, so the object
    // exists but does nothing.
    const ParticlesCreateRecord r = sPendingParticles ? *sPendingParticles : ParticlesCreateRecord{0, -1, 0};
    sPendingParticles = nullptr;
    CreateParticles(object, r, false);
}

// An object that doesn't own the pool returns early; otherwise destroying a refused duplicate
// would free the live object's storage.
void ParticlesDestroy(QKGameObject *object)
{
    if (object != sParticles) return;
    QKIndexPoolDestroy(&gParticlePool);
    gParticlePool = QKIndexPool{};
    if (sWalkOrderHandle != QK_MEMORY_NONE) QKMemoryFree(sWalkOrderHandle);
    sWalkOrderHandle = QK_MEMORY_NONE;
    sWalkOrder = nullptr;
    if (sShardMesh != QK_MEMORY_NONE) QKMemoryFree(sShardMesh);
    sShardMesh = QK_MEMORY_NONE;
    gParticleSparks = 0;
    sParticles = nullptr;
}

void PutWord(uint8_t *out, uint32_t i, uint32_t v) { RacePutU32(out + 4 * i, v); }
uint32_t GetWord(const uint8_t *in, uint32_t i) { return RaceGetU32(in + 4 * i); }

// Writes capacity, set and texture as three 32-bit words. ParticlesLoad must read them in the same
// order. Only the settings are saved, so a loaded object starts with an empty pool.
uint32_t ParticlesSave(QKGameObject *object, uint8_t *out)
{
    ParticlesCreateRecord r;
    std::memcpy(&r, object->data, sizeof r);
    PutWord(out, 0, r.capacity), PutWord(out, 1, uint32_t(r.textureSet)), PutWord(out, 2, r.textureId);
    return PARTICLE_RECORD_BYTES;
}

void ParticlesLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    CreateParticles(object, ParticlesCreateRecord{GetWord(in, 0), int32_t(GetWord(in, 1)), GetWord(in, 2)}, true);
}

// Holds textures 0 and 11 of the shared library for as long as the class is set up;
// ParticlesClassShutdown gives them back. Shards use texture 11.
void ParticlesClassInit()
{
    if (gGlobTexLibrary < 0) return;
    TextureInfo info;
    QKTexFileUseTexture(gGlobTexLibrary, 11, &info);
    QKTexFileUseTexture(gGlobTexLibrary, 0, &info);
}

void ParticlesClassShutdown()
{
    if (gGlobTexLibrary < 0) return;
    QKTexFileReleaseTexture(gGlobTexLibrary, 0);
    QKTexFileReleaseTexture(gGlobTexLibrary, 11);
}

// ---- gravel

void FreeStone(uint32_t pool, GravelParticle *g) { QKIndexPoolFree(&gGravelPools[pool], g); }

// Advances one stone. A resting stone only loses its GRAVEL_NEW mark, after which GravelDraw shows
// it. A flying one falls, moves and is tested against its stored plane; on contact it bounces, is
// freed, or is replaced by a stone in the resting pool.
void UpdateStone(GravelParticle *g)
{
    if ((g->kind & 0x7f) == 1) {
        g->kind &= 0x7f;
        return;
    }
    g->vy = Saturate(float(g->vy + kGravelGravity));
    g->x += g->vx, g->y += g->vy, g->z += g->vz;
    // The first update after a spawn moves the stone one and a half steps instead of one.
    if (g->kind & GRAVEL_NEW) {
        g->kind &= 0x7f;
        g->x += g->vx >> 1, g->y += g->vy >> 1, g->z += g->vz >> 1;
    }
    if (g->probe) g->probe--;
    const int8_t n[3] = {g->nx, g->ny, g->nz};
    const float s = Side(n, g->d, float(g->x), float(g->y), float(g->z));
    if (!(s < 0.0f)) return;
    g->x += Round(-s * Normal(n[0])), g->y += Round(-s * Normal(n[1])), g->z += Round(-s * Normal(n[2]));
    if (std::abs(g->vx) + std::abs(g->vy) + std::abs(g->vz) < kRestingSpeed) {
        // Clearing the counter forces a new probe, since the stored plane may come from a place
        // the stone has since left.
        g->probe = 0;
        // A stone with no ground below, or one that settles on the gravel surface itself,
        // disappears without leaving a resting stone.
        if (!GravelProbeGround(g) || g->surface == GRAVEL_SURFACE) {
            FreeStone(0, g);
            return;
        }
        const int8_t m[3] = {g->nx, g->ny, g->nz};
        // The new probe can find the real ground far lower than the old plane; the stone then
        // stays in flight and falls towards it.
        if (Side(m, g->d, float(g->x), float(g->y), float(g->z)) > 1000.0f) return;
        // The position is copied first because g goes back to the pool before the resting stone is
        // made.
        const QKIVector at = {g->x, g->y, g->z, 0};
        FreeStone(0, g);
        GravelSpawn(1, &at);
        return;
    }
    const float vn = float(g->vx) * Normal(n[0]) + float(g->vy) * Normal(n[1]) + float(g->vz) * Normal(n[2]);
    if (vn < 0.0f) {
        Bounce(g->vx, g->vy, g->vz, n, 180);
        // The bounce uses the old plane, and the probe then renews it for the next contact if its
        // counter has run out. A stone that finds no ground is dropped.
        if (!GravelProbeGround(g)) FreeStone(0, g);
    }
}

void GravelUpdate(QKGameObject *object)
{
    if (object != sGravel) return;
    for (uint32_t pool = 0; pool < 2; pool++) {
        if (!sGravel) return;
        // Newest first; a stone that comes to rest goes to the other pool.
        for (uint16_t i = gGravelPools[pool].usedHead; i != QK_INDEX_NONE;) {
            GravelParticle *g = At<GravelParticle>(gGravelPools[pool], i);
            // The next index is read before the update, which may free the stone and relink it.
            // Pool 0 is walked first, so a stone that settles now also has its new mark cleared in
            // this same update.
            i = g->next;
            UpdateStone(g);
        }
    }
}

void GravelDraw(QKGameObject *object, uint32_t renderTime)
{
    if (!gGameOptions[OPTION_PARTICLES] || object != sGravel || sGravelSet < 0) return;
    const float base = float(int32_t(renderTime - (object->due - PERIOD))) / float(PERIOD);
    for (uint32_t pool = 0; pool < 2; pool++) {
        for (GravelParticle *g = GravelFirst(pool); g; g = GravelNext(pool, g)) {
            if (g->kind & GRAVEL_NEW) continue;
            QKVector at = {float(g->x), float(g->y), float(g->z), 1.0f};
            // Only flying stones are extrapolated. Their velocity is per full update, so it isn't
            // doubled as it is for particles.
            if (pool == 0) {
                const float f = g->late ? base - 0.5f : base;
                at.x += float(g->vx) * f, at.y += float(g->vy) * f, at.z += float(g->vz) * f;
            }
            // Sizes of 3 to 10 give 230 to 300. The stone is lifted by this much along its normal
            // so that it sits on the ground.
            const float s = 200.0f + 10.0f * float(g->size);
            at.x += Normal(g->nx) * s, at.y += Normal(g->ny) * s, at.z += Normal(g->nz) * s;
            QKVector c;
            QKCameraToView(&at, &c);
            if (c.z <= 1000.0f) continue;
            QKLightSelect(at.x, at.y, at.z, 1.0f, 0xffffffffu);
            ColourRecord acc{};
            QKLightApply(&at, &acc);
            const uint32_t tint = kGravelTints[IndexOf(gGravelPools[pool], g) % 4];
            // Light at the present position is added to the colour stored at spawn, then scaled by
            // the slot's tint. With light 40, stored red 100 and tint red 110 the result is 140 *
            // 110 / 256 = 60.
            const int32_t lit[3] = {acc.red + int32_t(g->colour >> 16 & 0xff), acc.green + int32_t(g->colour >> 8 & 0xff),
                                    acc.blue + int32_t(g->colour & 0xff)};
            ColourRecord out{};
            out.red = int16_t(lit[0] * int32_t(tint >> 16 & 0xff) / 256);
            out.green = int16_t(lit[1] * int32_t(tint >> 8 & 0xff) / 256);
            out.blue = int16_t(lit[2] * int32_t(tint & 0xff) / 256);
            out.alpha = 255;
            Sprite sp{};
            sp.flags = 0x7B;
            sp.library = sGravelSet;
            sp.textureId = sGravelTexture;
            sp.list = QKDepthSortBucketFor(c.z);
            QKVector screen = c;
            QKCameraProject(&screen);
            sp.x = screen.x, sp.y = screen.y, sp.depth = c.z;
            sp.colour = QKColourPack(&out);
            sp.blendMode = 2;
            sp.sourceWidth = sp.sourceHeight = 32;
            sp.scaleX = sp.scaleY = s / 16.0f;
            if (sp.list) gFxSpriteRoutine(&sp);
        }
    }
}

// Builds both pools at fixed sizes. Unlike particles, gravel accepts a negative texture set from
// normal creation: stones then move but GravelDraw returns early. A snapshot must name an existing
// texture.
void CreateGravel(QKGameObject *object, const GravelCreateRecord &r, bool fromSnapshot)
{
    std::memset(object->data, 0, sizeof object->data);
    if (OtherLive(sGravel, object, &gGravelClass)) return;
    if (fromSnapshot && (r.textureSet < 0 || QKTexFileGetCount(r.textureSet) <= r.textureId)) {
        QKDebugPrint("Gravel: creation refused: texture %d of set %d does not exist.", int32_t(r.textureId),
                     r.textureSet);
        return;
    }
    std::memcpy(object->data, &r, sizeof r);
    static const char *const kNames[2] = {"Gravel Temp", "Gravel Static"};
    const uint32_t counts[2] = {GRAVEL_FLYING, GRAVEL_RESTING};
    for (uint32_t i = 0; i < 2; i++) {
        gGravelPools[i] = QKIndexPool{};
        gGravelPools[i].elementSize = sizeof(GravelParticle);
        gGravelPools[i].elementCount = counts[i];
        gGravelPools[i].name = kNames[i];
        QKIndexPoolCreate(&gGravelPools[i]);
    }
    sGravelSet = r.textureSet;
    sGravelTexture = r.textureId;
    // Holds the texture under the same condition that GravelDestroy tests before it releases it,
    // so the two calls stay paired.
    if (sGravelSet >= 0) {
        TextureInfo info;
        QKTexFileUseTexture(sGravelSet, int32_t(sGravelTexture), &info);
    }
    sGravel = object;
}

void GravelCreate(QKGameObject *object, uint32_t)
{
    const GravelCreateRecord r = sPendingGravel ? *sPendingGravel : GravelCreateRecord{-1, 0};
    sPendingGravel = nullptr;
    CreateGravel(object, r, false);
}

void GravelDestroy(QKGameObject *object)
{
    if (object != sGravel) return;
    for (QKIndexPool &pool : gGravelPools) {
        QKIndexPoolDestroy(&pool);
        pool = QKIndexPool{};
    }
    if (sGravelSet >= 0) QKTexFileReleaseTexture(sGravelSet, int32_t(sGravelTexture));
    sGravel = nullptr;
}

uint32_t GravelSave(QKGameObject *object, uint8_t *out)
{
    GravelCreateRecord r;
    std::memcpy(&r, object->data, sizeof r);
    // The first word is written as 0 to keep the particles' three-word layout; GravelLoad skips
    // it.
    PutWord(out, 0, 0), PutWord(out, 1, uint32_t(r.textureSet)), PutWord(out, 2, r.textureId);
    return PARTICLE_RECORD_BYTES;
}

void GravelLoad(QKGameObject *object, const uint8_t *in, uint32_t)
{
    CreateGravel(object, GravelCreateRecord{int32_t(GetWord(in, 1)), GetWord(in, 2)}, true);
}

void GravelClassInit() {}

}  // namespace

// The period given here must match the one in LateNow and the draw callbacks. Velocities are
// distances per update, so changing it also changes how fast effects move.
QKGameObjectClass gParticlesClass = {
    QKGOF_DRAW_TIMED | QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, ParticlesUpdate, ParticlesDraw,
    ParticlesCreate, ParticlesDestroy, ParticlesSave, ParticlesLoad, ParticlesClassInit, ParticlesClassShutdown,
    PERIOD, "Particles", PARTICLE_RECORD_BYTES,
};

// The stones are drawn with the particles, in draw pass 1.
QKGameObjectClass gGravelClass = {
    QKGOF_DRAW_TIMED | QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, GravelUpdate, GravelDraw,
    GravelCreate, GravelDestroy, GravelSave, GravelLoad, GravelClassInit, nullptr,
    PERIOD, "Gravel", PARTICLE_RECORD_BYTES,
};

// The record is needed only during this call, because the create callback copies it. Clearing the
// pointer afterwards keeps a later creation from reading a stale one.
QKGameObject *ParticlesCreateObject(const ParticlesCreateRecord *record)
{
    sPendingParticles = record;
    QKGameObject *o = QKGameObjectCreate(&gParticlesClass, 0);
    sPendingParticles = nullptr;
    return o;
}

QKGameObject *GravelCreateObject(const GravelCreateRecord *record)
{
    sPendingGravel = record;
    QKGameObject *o = QKGameObjectCreate(&gGravelClass, 0);
    sPendingGravel = nullptr;
    return o;
}

// Returns a particle at rest whose plane is level at height 0, so the caller sets direction, plane
// distance and velocity as needed. It returns null for a bad kind or point, with no live particle
// object, or at the spark limit. The pointer holds only until the particle is freed or recycled.
Particle *ParticleSpawn(uint32_t kind, const QKIVector *point)
{
    if (!sParticles || sParticles->objectClass != &gParticlesClass || kind >= PARTICLE_KINDS || !point)
        return nullptr;
    // Tested before recycling, so a refused spark doesn't cost an existing particle its slot.
    if (kind == PARTICLE_SPARK && gParticleSparks >= PARTICLE_SPARKS_MAX) return nullptr;
    // The used list runs newest first, so its tail is the oldest particle. It goes through
    // FreeParticle to keep the spark count right.
    if (gParticlePool.freeHead == QK_INDEX_NONE) FreeParticle(At<Particle>(gParticlePool, gParticlePool.usedTail));
    Particle *p = TakeZeroed<Particle>(gParticlePool);
    if (!p) return nullptr;
    p->kind = uint8_t(kind);
    p->late = LateNow(sParticles) ? 1 : 0;
    p->walk = sWalk;
    const KindRow &row = kKinds[kind];
    p->life = uint8_t(row.life - (row.lifeRandom ? CrtRand() % row.lifeRandom : 0));
    p->initialLife = p->life;
    p->frame = row.frame;
    p->flags = row.flags;
    if (kind == PARTICLE_SPARK) gParticleSparks++;
    p->x = point->x, p->y = point->y, p->z = point->z;
    // Lit kinds take their light once, at the spawn point, and keep that colour as they move.
    p->colour = row.colour == 0 ? LitColour(p->x, p->y, p->z) : row.colour == 1 ? 0u : 0xffffffffu;
    return p;
}

void ParticleSetDirection(Particle *p, const QKVector *d)
{
    p->nx = int8_t(std::clamp(lrintf(127.0f * d->x), -127l, 127l));
    p->ny = int8_t(std::clamp(lrintf(127.0f * d->y), -127l, 127l));
    p->nz = int8_t(std::clamp(lrintf(127.0f * d->z), -127l, 127l));
}

// Despite its name this stores the distance of the plane through the point. It reads the
// particle's normal, so ParticleSetDirection has to come first.
void ParticleSetSpeedAlong(Particle *p, const QKVector *point)
{
    p->d = Normal(p->nx) * point->x + Normal(p->ny) * point->y + Normal(p->nz) * point->z;
}

void ParticleSetVelocity(Particle *p, const QKVector *v, float scale)
{
    // Halved because an update moves by twice the stored value: v of 1000 with scale 1 stores 500
    // and travels 1000 per update.
    p->vx = Saturate(v->x * scale * 0.5f);
    p->vy = Saturate(v->y * scale * 0.5f);
    p->vz = Saturate(v->z * scale * 0.5f);
}

// Works like ParticleSpawn on the pool for the kind. A new stone carries GRAVEL_NEW, which hides
// it until its first update, and its probe counter of 50 lets it trust the plane its spawner gives
// it for that many updates.
GravelParticle *GravelSpawn(uint32_t kind, const QKIVector *point)
{
    if (!sGravel || sGravel->objectClass != &gGravelClass || kind > 1 || !point) return nullptr;
    QKIndexPool &pool = gGravelPools[kind];
    if (pool.freeHead == QK_INDEX_NONE) FreeStone(kind, At<GravelParticle>(pool, pool.usedTail));
    GravelParticle *g = TakeZeroed<GravelParticle>(pool);
    if (!g) return nullptr;
    g->kind = uint8_t(kind | GRAVEL_NEW);
    g->surface = GRAVEL_SURFACE;
    g->probe = 50;
    g->size = uint8_t(3 + CrtRand() % 8);
    g->late = LateNow(sGravel) ? 1 : 0;
    g->x = point->x, g->y = point->y, g->z = point->z;
    g->colour = LitColour(g->x, g->y, g->z);
    return g;
}

// Truncates without limiting, so the components must lie between -1 and 1 to fit a byte.
void GravelSetDirection(GravelParticle *g, const QKVector *d)
{
    g->nx = int8_t(127.0f * d->x), g->ny = int8_t(127.0f * d->y), g->nz = int8_t(127.0f * d->z);
}

// Sets the plane distance from the stored normal, so it must follow GravelSetDirection.
void GravelSetSpeedAlong(GravelParticle *g, const QKVector *point)
{
    g->d = Normal(g->nx) * point->x + Normal(g->ny) * point->y + Normal(g->nz) * point->z;
}

// Stored as given: a stone moves by its full velocity in each update, with no halving.
void GravelSetVelocity(GravelParticle *g, int16_t vx, int16_t vy, int16_t vz) { g->vx = vx, g->vy = vy, g->vz = vz; }

// Refreshes a stone's plane and surface by sweeping from 20000 above it to 20000 below. While the
// counter is above zero it keeps the stored plane and reports success without a sweep, which
// limits the cost of frequent bounces. False means that no ground was found.
bool GravelProbeGround(GravelParticle *g)
{
    if (g->probe) return true;
    g->probe = 50;
    const QKIVector from = {g->x, g->y + 20000, g->z, 0}, to = {g->x, g->y - 20000, g->z, 0};
    if (!QKCollideSweepBox(&from, &to, &gQKCollideHit)) return false;
    CollisionHitInfo info{};
    QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &info);
    g->nx = int8_t(info.normal.x * 127.0f), g->ny = int8_t(info.normal.y * 127.0f), g->nz = int8_t(info.normal.z * 127.0f);
    // Computed from the rounded bytes rather than the exact normal, so that Side gives zero at the
    // hit point.
    g->d = Normal(g->nx) * info.point.x + Normal(g->ny) * info.point.y + Normal(g->nz) * info.point.z;
    g->surface = info.surface == 255 ? 0 : uint8_t(MaterialsEntryOfId(info.surface));
    return true;
}

Particle *ParticleFirst()
{
    if (!sParticles || gParticlePool.usedHead == QK_INDEX_NONE) return nullptr;
    return At<Particle>(gParticlePool, gParticlePool.usedHead);
}
// Reads the link from p itself, so a caller that frees p during a walk must fetch the next one
// first.
Particle *ParticleNext(const Particle *p)
{
    return p->next == QK_INDEX_NONE ? nullptr : At<Particle>(gParticlePool, p->next);
}
GravelParticle *GravelFirst(uint32_t pool)
{
    if (!sGravel || pool > 1 || gGravelPools[pool].usedHead == QK_INDEX_NONE) return nullptr;
    return At<GravelParticle>(gGravelPools[pool], gGravelPools[pool].usedHead);
}
GravelParticle *GravelNext(uint32_t pool, const GravelParticle *g)
{
    return g->next == QK_INDEX_NONE ? nullptr : At<GravelParticle>(gGravelPools[pool], g->next);
}
