// What a car leaves behind and throws up: tyre marks on the road, tyre smoke,
// dust, gravel spray, the rolling and skidding sound levels of each wheel,
// the dirt on its tyres, and the smoke of a blown engine, a fire or a
// grinding gearbox. Marks go to the decal rings, the rest to the particles
// and the gravel (game/view/Decals.h, game/view/Particles.h).
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;
struct CarWheelWork;

// The tyre mark of one wheel.
struct SkidMarkTrack {
    QKVector previousLeft, previousRight;  // the edges the next segment starts from
    QKVector currentRight, currentLeft;
    QKVector committedAt;                  // contact point of the last committed segment
    QKVector normal;                       // ground normal of the last update
    uint32_t stamp;                        // game clock of the last update, ms
    uint16_t provisional;                  // id of the open provisional segment, 0xffff none
    uint16_t flags;                        // SKID_*
};

enum : uint16_t {
    SKID_PROVISIONAL_OPEN = 0x1,
    SKID_NEW_MARK = 0x2,
    SKID_COMMITTED = 0x4,
    SKID_PREVIOUS_VALID = 0x8,
    SKID_NO_SEGMENT = 0xffff,
};

// The four decal styles of a mark (rectangles of the tyre-mark texture).
enum CarMarkStyle : uint32_t {
    CAR_MARK_START = 0,
    CAR_MARK_BODY = 1,
    CAR_MARK_END_AFTER_START = 2,  // a mark that never committed a segment
    CAR_MARK_END = 3,
};

// The (u, v) of a mark's four corners by style, made at the car class init.
extern float gSkidMarkTexCoords[4][8];
// Where marks go: the tyre-mark decals of the two rings; a test may record
// them instead.
extern int32_t (*gCarMarkAdd)(QKGameObject *decal, const QKVector corners[4], const float uv[8],
                              uint32_t colourIndex);
extern void (*gCarMarkRemove)(QKGameObject *decal, int32_t id);

// The two decal rings marks go into (their decal slots).
enum : uint32_t {
    CAR_MARK_RING_COMMITTED = 0,
    CAR_MARK_RING_PROVISIONAL = 1,
};

// The loop-sound volumes (loopSoundVolume) by surface.
enum : uint32_t {
    CAR_LOOP_SKID_1 = 0,
    CAR_LOOP_SKID_3 = 1,
    CAR_LOOP_SKID_2 = 2,
    CAR_LOOP_ROLL_1 = 3,
    CAR_LOOP_ROLL_3 = 4,
    CAR_LOOP_ROLL_2 = 5,
};

// A fresh mark state: no mark for a second, no segment, no flags.
SkidMarkTrack CarSkidMarkFresh(uint32_t now);

// The effects of one loaded wheel after its friction, by its slip intensity
// (slip speed squared x load); the wheel's work record is gCarWheelWork.
void CarWheelEffects(CarRecord *car, uint32_t wheel, float intensity);
void CarSkidMarkAdd(SkidMarkTrack *mark, const CarWheelWork *work, const QKVector *groundNormal);
// After every wheel's spin update: closes a mark the wheel stopped making.
void CarSkidMarkEnd(SkidMarkTrack *mark);

void CarEmitEngineSmoke(CarRecord *car);
void CarEmitRearSmoke(CarRecord *car, bool secondPuff, float strength);
void CarEmitFireSmoke(CarRecord *car);
// 1 when the car lends the shade value of its last draw to the particles.
uint32_t CarUseOwnLight(CarRecord *car);
