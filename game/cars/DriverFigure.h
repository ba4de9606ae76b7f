// The driver in every car: a head on the car model's "driverhead_null" node
// and a body of a left and a right figure on its "driverseat_null" node,
// whose bones are posed every frame from the figures' animation tracks (a
// steering pose blended toward a timed gesture). The car model's node hooks
// only queue the car; the car renderer flushes the queue when it chooses.
// The cockpit view's car wears the in-car figures "INCARL.MTM" and
// "INCARR.MTM" in place of the two body halves.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKQuaternion.h"

#include <cstdint>
#include <vector>

struct CarRecord;
struct Mesh;

enum : uint32_t {
    DRIVER_CARS = 40,
    DRIVER_HELMET_MESHES = 8,
    DRIVER_MODEL_SETS = 32,
    DRIVER_KEY_BYTES = 20,  // f32 time, then four floats
    DRIVER_TRACK_BYTES = 16,
    // Draw flags of a gesture record.
    DRIVER_BODY_QUEUED = 0x01,
    DRIVER_HEAD_QUEUED = 0x02,
    DRIVER_SHADE_CAPTURED = 0x04,
    // Gesture ids in use (all on the right figure).
    DRIVER_GESTURE_GEAR = 1,
    DRIVER_GESTURE_COLLISION = 2,
    DRIVER_GESTURE_RACE = 7,
};

// ---- bone tracks, read from the array blocks of a figure's bone nodes
struct DriverKey {
    float time;
    float v[4];  // a quaternion (x, y, z, w) or a position
};
struct DriverTrack {
    std::vector<DriverKey> rotation;
    std::vector<DriverKey> position;
};
// Per node of the tree in pre-order; a node without an array block has no
// tracks.
struct DriverBoneTable {
    std::vector<std::vector<DriverTrack>> nodes;
};
// Reads every bone node's tracks of a relocated image of size bytes: a
// block {u32 count, u32}, then count entries {rotation keys offset, count,
// position keys offset, count}, keys 20 bytes each with their times never
// falling. False, with a message naming the file and the field, for a block
// whose offsets, counts or times do not hold.
bool DriverReadBoneTracks(const void *image, uint32_t size, const char *file, DriverBoneTable *out);
// One track at time t: with no keys of a kind, the local matrix's rotation
// or translation; a time before the first or past the last key takes that
// key; equal times take the earlier key.
void DriverSampleBoneTrack(const DriverTrack *track, float t, const QKMatrix *local, QKQuaternion *rotation,
                           QKVector *position);

// ---- driver model sets, one per season driver-model entry
struct DriverFigureModel {
    QKFileDescriptor file;
    QKMemoryHandle image;
    Model *model;  // null when the file was missing or refused
    DriverBoneTable bones;
};
enum DriverFigurePart : uint32_t {
    DRIVER_HEAD = 0,
    DRIVER_RIGHT,
    DRIVER_INCAR_RIGHT,
    DRIVER_LEFT,
    DRIVER_INCAR_LEFT,
    DRIVER_PARTS
};
struct DriverModelSet {
    int32_t textures;  // -1 none
    DriverFigureModel parts[DRIVER_PARTS];
    uint32_t helmetCount;
    Mesh *helmets[DRIVER_HELMET_MESHES];
    bool loaded;
};
extern DriverModelSet gDriverModelSets[DRIVER_MODEL_SETS];

// ---- the per-car records
struct DriverGesture {
    int32_t id;   // -1 none
    float timer;  // ms
    float limit;  // ms
};
struct DriverGestureRecord {
    ModelInstance *head;
    FrameNode *seat;  // the seat node's frame, set when queued
    ModelInstance *right;
    ModelInstance *left;
    float renderFraction;
    float steerBlend;  // 0..1
    float shade;
    uint32_t flags;
    DriverGesture gesture[2];  // 0 the left figure, 1 the right
    int32_t set;               // the driver model set the instances came from, -1 none
};
extern DriverGestureRecord gDriverGestures[DRIVER_CARS];
extern int32_t gDriverInCarCar;  // car index + 1, 0 none

void DriverFigureReset();
// The set of season driver-model entry n; -1 (or any entry the season lacks)
// does nothing.
void DriverModelsLoad(int32_t entry);
void DriverModelsFree(int32_t entry);
// Sets loaded and not freed.
uint32_t DriverModelsLoadedCount();
// The helmet meshes of a model's tree, depth first (a node's first child and
// next sibling before its own meshes), every textured mesh until 8 are held.
uint32_t DriverCollectBones(Model *model, Mesh **out, uint32_t count, uint32_t room);

void DriverFigureAttach(CarRecord *car, InstanceNode *seat, InstanceNode *head);
void DriverFigureDetach(CarRecord *car);
// Without force nothing changes while the slot's gesture runs.
void DriverStartGesture(CarRecord *car, uint32_t slot, uint32_t gesture, bool force);
void DriverGestureTick(CarRecord *car);
void DriverSeatHook(InstanceNode *node, void *car, RenderList *list);
void DriverHeadHook(InstanceNode *node, void *car, RenderList *list);
// Draws the node, then poses it: the slerp from the steering track's sample
// to the gesture track's by the gesture weight (positions blended alike).
void DriverPoseBone(InstanceNode *node, void *parameter, RenderList *list);
// What the pose hooks use while figure slot (0 left, 1 right) of the record
// is drawn: the steering blend as the time on steerTrack, and the slot's
// gesture (its id as the track) at (render fraction x 20 + timer) / limit.
void DriverFigureSetPose(const DriverGestureRecord *record, uint32_t slot, uint32_t steerTrack);
// The car drawn with the in-car figures, null none.
void DriverSetInCarCar(const CarRecord *car);
void DriverFigureFlush();
// The queue, for tests.
uint32_t DriverFigureQueued(int32_t *cars, uint32_t room);
// The weight of a gesture at time t of its length.
float DriverGestureWeight(float t);
