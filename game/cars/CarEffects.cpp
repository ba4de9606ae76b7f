/*
 * Turns what the wheels and a damaged car do into skid marks, smoke, dust, flung gravel and tyre
 * sound. CarWheelEffects takes one wheel's contact state and slide intensity, extends its skid
 * mark, starts particles by surface, then updates tyre dirt and loop volumes. A mark is carried
 * from tick to tick in a SkidMarkTrack, where the stamp tells a continuing mark from a new one, so
 * CarSkidMarkAdd and CarSkidMarkEnd depend on the 20-unit tick. Lit particles borrow the shared
 * sun light for the length of their spawn. The smoke emitters count their own calls and stop after
 * a fixed number.
 */
#include "game/cars/CarEffects.h"

#include "engine/QK3D/QKLight.h"
#include "engine/QKGameObject.h"
#include "game/ai/AIGenes.h"
#include "game/cars/Car.h"
#include "game/view/Particles.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarSuspension.h"
#include "game/track/Sky.h"
#include "game/track/TrackAI.h"
#include "game/view/Decals.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float gSkidMarkTexCoords[4][8];
// Segments are added and removed through this pair, so a replacement must change both: the ids one
// returns are handed to the other.
int32_t (*gCarMarkAdd)(QKGameObject *, const QKVector[4], const float[8], uint32_t) = DecalAddMark;
void (*gCarMarkRemove)(QKGameObject *, int32_t) = DecalRemoveMark;

namespace {

enum : uint16_t { LIGHT_LENT = 0x10 };  // the light's shade value is fixed by the car
enum : uint8_t { PARTICLE_MIRRORED = 0x80 };  // a right wheel's particle, in the flags byte

// Marks start at a lower intensity than smoke, so a tyre can leave a mark without smoking but not
// the reverse for a race entrant on surface 1.
constexpr float kMarkIntensity = 2.0404802e10f;
constexpr float kSmokeIntensity = 2.3544e10f;
constexpr float kNewMarkDistance2 = 1000000.0f;  // 0.1 m, squared
constexpr float kCommitDistance2 = 2.5e7f;      // 0.5 m, squared
constexpr uint32_t kTick = 20;

float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
QKVector Scaled(const QKVector &v, float k) { return {v.x * k, v.y * k, v.z * k, 0.0f}; }
// The w comes from a alone, so callers that need a point must set w themselves afterwards.
QKVector Plus(const QKVector &a, const QKVector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }
float Length(const QKVector &v) { return std::sqrt(Dot(v, v)); }
QKIVector Integer(const QKVector &v) { return {int32_t(v.x), int32_t(v.y), int32_t(v.z), 0}; }
float Random255() { return float(CrtRand() & 0xff); }
int16_t Clamp16(float v) { return int16_t(std::clamp(int32_t(v), -32767, 32767)); }

// A car-space point in the world, by the body's current pose.
QKVector CarToWorld(const CarRecord *car, const QKVector &p)
{
    const BodyPose *pose = car->body->current;
    const float(&m)[4][4] = pose->matrix.m;
    return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + pose->position.x,
            p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + pose->position.y,
            p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + pose->position.z, 1.0f};
}

// Lighting for a lit particle: the track's node lights, else the shade of
// the car's last draw. False when neither applies and nothing may start.
bool LightParticle(CarRecord *car)
{
    // A car off the track nodes borrows node 0 only to learn whether node lights exist; without a
    // node of its own the lights are left as they are and the particle may still start.
    const int32_t node = car->trackNode >= 0 ? car->trackNode : 0;
    if (const TrackAINodeLights *lights = TrackAIGetNodeLights(node)) {
        if (car->trackNode >= 0)
            if (const TrackAINode *n = TrackAIGetNode(car->trackNode, car->route)) {
                const QKVector at = car->body->current->position;
                TrackAISetNodeLights(n, lights, &at);
            }
        return true;
    }
    return CarUseOwnLight(car) != 0;
}

void EndLighting()
{
    // Clears the flag whichever way the particle was lit. The light values copied in by
    // CarUseOwnLight stay until something else overwrites them.
    if (gSkySunLight) gSkySunLight->flags &= uint16_t(~LIGHT_LENT);
}

// The light has to be set before the spawn and released straight after it. Null means either no
// lighting or no particle, and callers treat both alike.
Particle *SpawnLit(CarRecord *car, uint32_t type, const QKIVector &at)
{
    if (!LightParticle(car)) return nullptr;
    Particle *p = ParticleSpawn(type, &at);
    EndLighting();
    return p;
}

// A particle at a wheel's contact: direction the ground normal, the bounce
// plane through the contact when its type keeps one, right wheels mirrored.
void AtContact(Particle *p, uint32_t wheel, const QKVector &normal, const QKVector &contact)
{
    ParticleSetDirection(p, &normal);
    if (p->flags & PARTICLE_GROUND) ParticleSetSpeedAlong(p, &contact);
    if (wheel & 1) p->flags |= PARTICLE_MIRRORED;
}

void Gravel(CarRecord *car, uint32_t w, const CarWheelWork &work, bool driven)
{
    const QKVector &ground = work.contactVelocity;
    const float roll = car->wheelRadius[w] * car->wheelSpin[w];
    // k lies between 0.5 and 1. With roll and ground velocity both 1000 along the rolling
    // direction the stone leaves at 400 to 900 forwards; a locked wheel gives 1400 forwards, and a
    // wheel spinning at rest 500 to 1000 backwards.
    const float k = Random255() * 0.0019607844f + 0.5f;
    QKVector v = Plus(Scaled(work.rolling, -roll * k), Scaled(ground, 1.4f));
    const float speed = Length(v);
    // The chance passed grows with speed and reaches 1 at 1787.78, the same limit above which
    // nothing is thrown. That is 20 mph in units per tick.
    if (!(speed < 1787.7777f) || !GeneRandomChance(speed * 0.0005593537f)) return;
    v = Plus(v, Scaled(work.frame[1], Random255() * speed * 0.001953125f));
    // Separate factors of 0.8 to 1 on x and z scatter the heading as well as the speed, so the
    // length is measured again before the 5 mph minimum is applied.
    v.x *= Random255() * 0.0007843137f + 0.8f;
    v.z *= Random255() * 0.0007843137f + 0.8f;
    const float flung = Length(v);
    if (!(flung > 446.94443f)) return;
    const QKIVector at = Integer(work.contactPoint);
    GravelParticle *g = GravelSpawn(0, &at);
    if (!g) return;
    GravelSetDirection(g, &work.frame[1]);
    GravelSetSpeedAlong(g, &work.contactPoint);
    g->size = driven ? uint8_t(std::min(flung * 0.0015f, 2.0f)) : 0;
    GravelSetVelocity(g, Clamp16(v.x), Clamp16(v.y), Clamp16(v.z));
}

// A segment from the mark's previous edge points to its current ones, in
// the order the style's texture coordinates follow.
int32_t AddSegment(uint32_t ring, const SkidMarkTrack *mark, uint32_t style)
{
    const QKVector corners[4] = {mark->previousRight, mark->currentRight, mark->currentLeft, mark->previousLeft};
    return gCarMarkAdd(gDecals[ring], corners, gSkidMarkTexCoords[style & 3], 128);
}

// The track holds an unsigned 16-bit id, so its "no segment" value is turned back into the -1 the
// remover takes.
void RemoveSegment(uint32_t ring, uint16_t id) { gCarMarkRemove(gDecals[ring], id == SKID_NO_SEGMENT ? -1 : id); }

void Sound(CarRecord *car, uint32_t w, uint32_t surface, float intensity)
{
    // The car's kind sets the range: a human car starts to skid audibly at about 4.7e7 and is at
    // full volume near 4.7e8, while other cars start near 3.1e9 and are full at about 2.35e10, the
    // smoke threshold.
    float k = car->flags & CAR_HUMAN ? (intensity - 47088004.0f) * 2.359648e-9f
                                     : (intensity - 3139200256.0f) * 4.9008072e-11f;
    float *v = car->loopSoundVolume;
    if (k > 0.0f) {
        // After the factor of 4 a full skid adds 1 on surfaces 1 and 3 but 0.5 on surface 2.
        // Wheels add into the same slots, and a skidding wheel adds no rolling sound.
        k = std::min(k, 1.0f) * 4.0f;
        if (surface == 1) v[CAR_LOOP_SKID_1] += k * 0.25f;
        else if (surface == 2) v[CAR_LOOP_SKID_2] += k * 0.125f;
        else if (surface == 3) v[CAR_LOOP_SKID_3] += k * 0.25f;
        return;
    }
    const float roll = std::fabs(car->wheelSpin[w]) * 0.17777778f * 0.25f;
    if (surface == 1) v[CAR_LOOP_ROLL_1] += roll;
    else if (surface == 2) v[CAR_LOOP_ROLL_2] += roll;
    else if (surface == 3) v[CAR_LOOP_ROLL_3] += roll;
}

}  // namespace

SkidMarkTrack CarSkidMarkFresh(uint32_t now)
{
    SkidMarkTrack m{};
    // Any stamp that is neither now nor one tick ago will do: the first CarSkidMarkAdd then starts
    // a new mark and CarSkidMarkEnd has nothing to close.
    m.stamp = now - 1000u;
    m.provisional = SKID_NO_SEGMENT;
    m.flags = 0;
    return m;
}

void CarWheelEffects(CarRecord *car, uint32_t w, float intensity)
{
    if (car->flags & CAR_NO_PHYSICS) return;
    const CarWheelWork &work = gCarWheelWork[w];
    const uint32_t surface = car->wheelSurface[w];
    const bool driven = (car->wheelFlags[w] & CAR_WHEEL_DRIVEN) != 0;
    // Read before the flag is rewritten below. Surface 1 smoke needs the wheel to have been on an
    // effect surface at the previous call too, so the first contact gives none.
    const bool wasOnEffect = (car->wheelFlags[w] & CAR_WHEEL_EFFECT_SURFACE) != 0;
    if (intensity > kMarkIntensity && (car->flags & CAR_RACE_ENTRANT))
        CarSkidMarkAdd(&car->skidMarks[w], &work, &work.frame[1]);

    bool onEffect = false;
    if (surface == 1) {
        onEffect = true;
        if (intensity > kSmokeIntensity && wasOnEffect)
            if (Particle *p = SpawnLit(car, 0, Integer(work.contactPoint)))
                AtContact(p, w, work.frame[1], work.contactPoint);
    } else if (surface == 2 || surface == 3) {
        onEffect = true;
        const float g = Length(work.localVelocity) - 1000.0f;
        if (g > 0.0f)
            if (Particle *p = SpawnLit(car, 3, Integer(work.contactPoint))) {
                AtContact(p, w, work.frame[1], work.contactPoint);
                // Faster driven wheels get a higher frame and a longer life. At a local speed of
                // 1800, g is 800 and n is 1, so the particle keeps 2/16 of its life; an undriven
                // wheel keeps 1/16.
                const uint32_t n = driven ? uint32_t(std::min(g * 0.0015f, 2.0f)) : 0u;
                p->frame = uint8_t((p->frame & 0xf0) | n);
                // Both lives are scaled alike so that their ratio, and with it the particle's
                // apparent age, does not jump.
                for (uint8_t *a : {&p->life, &p->initialLife}) *a = uint8_t((n + 1) * *a / 16);
                ParticleSetVelocity(p, &work.contactVelocity, 1.0f);
            }
        if (surface == 3) Gravel(car, w, work, driven);
    }
    car->wheelFlags[w] = uint8_t(onEffect ? car->wheelFlags[w] | CAR_WHEEL_EFFECT_SURFACE
                                          : car->wheelFlags[w] & ~CAR_WHEEL_EFFECT_SURFACE);

    const float dirt = std::fabs(car->wheelSpin[w]) * 0.0033561219f;
    // Surface 1 cleans the tyre and any other surface dirties it. A clean tyre is fully dirty once
    // its spin, summed over the calls, reaches about 298.
    car->tyreDirt[w] = std::clamp(surface == 1 ? car->tyreDirt[w] - dirt : car->tyreDirt[w] + dirt, 0.0f, 1.0f);
    Sound(car, w, surface, intensity);
}

// Extends a mark at most once per tick. The stretch since the last committed point is drawn as a
// provisional segment, replaced as the wheel moves on, and becomes permanent at 5000 units. At
// 2000 units a tick, the mark starts at 0, is provisional at 2000 and 4000, and is committed at
// 6000.
void CarSkidMarkAdd(SkidMarkTrack *mark, const CarWheelWork *work, const QKVector *groundNormal)
{
    const uint32_t now = gQKCurrentTime;
    if (mark->stamp == now) return;
    const QKVector &contact = work->contactPoint;
    uint32_t mode = 0;
    // Continuing demands a stamp exactly one tick old; a gap of even one more tick starts a new
    // mark.
    if (mark->stamp == now - kTick) {
        const QKVector d = {contact.x - mark->committedAt.x, contact.y - mark->committedAt.y,
                            contact.z - mark->committedAt.z, 0.0f};
        const float d2 = Dot(d, d);
        if (d2 < kNewMarkDistance2) {
            // Distance is measured from the committed point, not the last tick, so a slow slide
            // still adds up. Refreshing the stamp keeps the mark alive meanwhile.
            mark->stamp = now;
            return;
        }
        // True only on the first step after a start or commit. The old current edge becomes the
        // anchor once; later provisional steps move the current edge and leave the anchor in
        // place.
        if (mark->flags & SKID_PREVIOUS_VALID) {
            mark->previousLeft = mark->currentLeft;
            mark->previousRight = mark->currentRight;
            mark->flags &= uint16_t(~SKID_PREVIOUS_VALID);
        }
        mode = d2 >= kCommitDistance2 ? 2 : 1;
        if (mark->flags & SKID_PROVISIONAL_OPEN) {
            RemoveSegment(CAR_MARK_RING_PROVISIONAL, mark->provisional);
            mark->flags &= uint16_t(~SKID_PROVISIONAL_OPEN);
            mark->provisional = SKID_NO_SEGMENT;
        }
    } else {
        mark->flags |= SKID_NEW_MARK;
    }

    const QKVector normal = {groundNormal->x, groundNormal->y, groundNormal->z, 0.0f};
    mark->normal = normal;
    QKVector ground = work->contactVelocity, side;
    ground.w = 0.0f;
    // Spinning on the spot the wheel has no ground velocity to lie across:
    // the mark then lies along the wheel's own axis.
    const bool moving = QKVectorNormalise(&ground) != 0.0f;
    QKVectorCross(&ground, &normal, &side);
    if (!moving || QKVectorNormalise(&side) == 0.0f) side = {work->lateral.x, work->lateral.y, work->lateral.z, 0.0f};
    const float c = Dot(side, work->lateral), a = std::fabs(c);
    // The half width is 1900 when the wheel travels along its own heading and 500 when it slides
    // fully sideways. The sign of c keeps the right edge on the wheel's lateral side when travel
    // reverses: c of -0.5 gives -1200, and side points the other way as well.
    const float width = std::copysign(a * 1900.0f + (1.0f - a) * 500.0f, c);
    const QKVector lift = Scaled(normal, 400.0f);
    mark->currentRight = Plus(Plus(contact, Scaled(side, width)), lift);
    mark->currentLeft = Plus(Plus(contact, Scaled(side, -width)), lift);
    mark->currentRight.w = mark->currentLeft.w = 1.0f;

    const uint32_t style = mark->flags & SKID_NEW_MARK ? CAR_MARK_START : CAR_MARK_BODY;
    if (mode == 1) {
        const int32_t id = AddSegment(CAR_MARK_RING_PROVISIONAL, mark, style);
        if (id >= 0) {
            mark->provisional = uint16_t(id);
            mark->flags |= SKID_PROVISIONAL_OPEN;
        }
        // committedAt is left alone here, so the next distance still counts from the last
        // permanent point.
        mark->stamp = now;
        return;
    }
    if (mode == 2) {
        AddSegment(CAR_MARK_RING_COMMITTED, mark, style);
        mark->flags = uint16_t((mark->flags & ~SKID_PROVISIONAL_OPEN) | SKID_COMMITTED);
    } else {
        // A new mark starts where it stands.
        mark->previousLeft = mark->currentLeft;
        mark->previousRight = mark->currentRight;
    }
    mark->committedAt = contact;
    mark->flags |= SKID_PREVIOUS_VALID;
    mark->stamp = now;
}

// Closes a mark that was not extended this tick, so it must run after CarSkidMarkAdd: a mark just
// extended carries the current stamp and skips the block.
void CarSkidMarkEnd(SkidMarkTrack *mark)
{
    if (mark->stamp == gQKCurrentTime - kTick) {
        // Clearing the committed bit first also keeps the final test below from acting on a mark
        // that has just been closed.
        mark->flags &= uint16_t(~(SKID_COMMITTED | SKID_PREVIOUS_VALID));
        if (mark->flags & SKID_PROVISIONAL_OPEN) {
            RemoveSegment(CAR_MARK_RING_PROVISIONAL, mark->provisional);
            mark->flags &= uint16_t(~SKID_PROVISIONAL_OPEN);
            mark->provisional = SKID_NO_SEGMENT;
        }
        // Still flagged new means no segment has been committed, so the single piece needs the
        // style that is both start and end.
        if (mark->flags & SKID_NEW_MARK) {
            AddSegment(CAR_MARK_RING_COMMITTED, mark, CAR_MARK_END_AFTER_START);
            mark->flags &= uint16_t(~SKID_NEW_MARK);
        } else {
            AddSegment(CAR_MARK_RING_COMMITTED, mark, CAR_MARK_END);
        }
    }
    // The new-mark flag is dropped only in this function. It therefore has to be called on ticks
    // that extend the mark too, or later segments would keep the start style.
    if ((mark->flags & (SKID_NEW_MARK | SKID_COMMITTED)) == (SKID_NEW_MARK | SKID_COMMITTED))
        mark->flags &= uint16_t(~SKID_NEW_MARK);
}

uint32_t CarUseOwnLight(CarRecord *car)
{
    // The signed difference keeps the age test right when the clock wraps. The stored shade serves
    // for less than 100 time units, five ticks.
    if (!(car->flags2 & CAR2_DRAWN) || !(int32_t(gQKCurrentTime - car->lightTime) < 100)) return 0;
    if (gSkySunLight) {
        // Copies over the sun light from its intensity onwards, so car->light must match the
        // layout of those fields.
        std::memcpy(&gSkySunLight->intensity, &car->light, sizeof car->light);
        gSkySunLight->flags |= LIGHT_LENT;
    }
    return 1;
}

void CarEmitEngineSmoke(CarRecord *car)
{
    const uint32_t n = car->engineSmokeTicks;
    // Counts 0 to 250 emit, and the stored 251 then blocks further smoke and still fits a byte.
    // The count advances even when no particle could be started.
    if (n >= 251) return;
    const float k = n < 50 ? QKInverseLerp(50.0f, 0.0f, float(n)) * 0.5f + 0.5f
                           : QKInverseLerp(250.0f, 50.0f, float(n)) * 0.5f;
    car->engineSmokeTicks = uint8_t(n + 1);
    const float rx = QKRandomUnit(), ry = QKRandomUnit(), rz = QKRandomUnit();
    const QKVector local = {(rx - 0.5f) * 10000.0f, 3000.0f + (ry - 0.5f) * 2500.0f, -14000.0f + (rz - 0.5f) * 2500.0f,
                            1.0f};
    Particle *p = SpawnLit(car, 1, Integer(CarToWorld(car, local)));
    if (!p) return;
    // Life grows with speed, so a slow car's smoke is short-lived, with a floor of 2 percent. With
    // k at 1 the full life is reached at a speed of 20000 units per tick.
    const float a = std::clamp(car->speed * 5e-5f * k, 0.02f, 1.0f);
    for (uint8_t *life : {&p->life, &p->initialLife}) *life = uint8_t(float(*life) * a);
    const QKVector up = {0.0f, 1.0f, 0.0f, 0.0f};
    ParticleSetDirection(p, &up);
    ParticleSetVelocity(p, &car->body->velocity, 2.0f);
    // The extra upward speed is added in 32 bits and capped, since the sum could overflow the
    // 16-bit field.
    p->vy = int16_t(std::min(int32_t(p->vy) + 1500, 32767));
}

// Unlike the engine smoke this needs no lighting, so it also starts for a car that was not drawn
// lately. CarGearChange uses it with k at 1 and no second puff when a damaged gearbox shifts.
void CarEmitRearSmoke(CarRecord *car, bool second, float k)
{
    const float rx = QKRandomUnit(), ry = QKRandomUnit(), rz = QKRandomUnit();
    const QKVector local = {(rx - 0.5f) * 5000.0f, (ry - 0.5f) * 2500.0f, -16000.0f + (rz - 0.5f) * 2500.0f, 1.0f};
    const QKVector up = {0.0f, 1.0f, 0.0f, 0.0f};
    const QKIVector at = Integer(CarToWorld(car, local));
    if (Particle *p = ParticleSpawn(2, &at)) {
        // k moves the factor only between 0.25 and 0.75, so the smoke thins but does not vanish at
        // k 0; the clamp keeps at least 5 percent of the life.
        const float a = std::clamp(car->speed * 7.6923076e-5f * (k * 0.5f + 0.25f), 0.05f, 1.0f);
        for (uint8_t *life : {&p->life, &p->initialLife}) *life = uint8_t(float(*life) * a);
        ParticleSetDirection(p, &up);
        ParticleSetVelocity(p, &car->body->velocity, 2.0f);
    }
    if (!second) return;
    const QKIVector puff = Integer(CarToWorld(car, {0.0f, 0.0f, -19000.0f, 1.0f}));
    if (Particle *p = ParticleSpawn(6, &puff)) ParticleSetVelocity(p, &car->body->velocity, 2.0f);
}

void CarEmitFireSmoke(CarRecord *car)
{
    if (car->fireTicks >= 251) return;
    // k falls in a straight line to 0 at count 150 and stays there to 250. The second puff thus
    // accompanies roughly the first 75 calls, and thin smoke carries on for the rest.
    const float k = car->fireTicks < 150 ? 1.0f - float(car->fireTicks) * 0.006666667f : 0.0f;
    car->fireTicks++;
    CarEmitRearSmoke(car, k > 0.5f, k);
}
