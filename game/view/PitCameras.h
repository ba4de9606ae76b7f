// Pit-stop cameras: fixed camera set-ups around the pit box, cut to when
// chosen crew animations start.
//
// "\misc\pitcam.dat": n >= 29 records of 68 bytes, no header, little-endian,
// positions in the pit box's own space: 0 eye (x, y, z, a word read as 1),
// 16 second eye, 32 look point (x, y, z, a word read as 1), 48 second look
// point, 64 u32 moving (the move's length in ms, 0 a still shot). Every
// value of the first 64 bytes must be finite.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/QKGameObject.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "game/view/Director.h"

enum : uint32_t {
    PITCAM_RECORD_BYTES = 68,
    PITCAM_RECORDS = 29,    // the fewest a file holds: the shot table's records
    PIT_CAMERA_SHOTS = 39,
};

struct PitCamRecord {
    QKVector eye, eyeEnd, look, lookEnd;
    uint32_t moving;
};

struct PitCameraShot {
    uint8_t member;
    uint8_t animation;  // global crew animation id
    uint8_t record;
    float weight;       // the director's priority at the cut
};
extern const PitCameraShot gPitCameraShots[PIT_CAMERA_SHOTS];

extern const char kPitCamFile[];
extern std::vector<PitCamRecord> gPitCameraData;

// The file's records: 0, or -1 with why naming the file, the record and the
// field.
int32_t PitCamerasParse(const uint8_t *bytes, uint32_t size, const char *file, std::vector<PitCamRecord> *out,
                        char *why, uint32_t whySize);
// Reads the file into gPitCameraData; a missing or refused file is fatal.
void PitCamerasLoad();
void PitCamerasFree();

// The model offsets of global animation ids: pitman 0, fuelman 34, hose 39,
// pitmars 41 (by crew model kind 0..3).
uint32_t PitCrewAnimOffset(uint8_t modelKind);
// A shot's length: the duration of its global animation id to the nearest
// ms (0 past the table).
uint32_t PitCamerasShotLength(uint32_t globalAnimation);
struct CarRecord;
// Offers the director the shot of table row `row` for the crew member whose
// animation (a global id) has just started: only while the car is the
// viewed driver's and its view has a camera. 1 when the director took it.
uint32_t PitCamerasPostShot(uint32_t row, const CarRecord *car, FrameNode *pitRoot, uint32_t globalAnimation);
// The director's event for a record placed by the pit box's world matrix.
void PitCamerasMakeShot(const PitCamRecord &record, const QKMatrix *pitBox, float weight, uint32_t lengthMs,
                        QKObjectHandle camera, DirectorShotEvent *out);
