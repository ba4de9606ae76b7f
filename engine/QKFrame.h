// The transform hierarchy and the camera. Every placed thing hangs on a
// FrameNode whose local matrix is relative to its parent; world and
// camera-space matrices are computed on demand and cached per node.
//
// Three kinds of node:
// - under the root: world = local, camera space = local x view;
// - deeper: world = local x parent world, camera space = local x parent's;
// - parentless: the node lives in camera space, world = local x camera,
//   camera space = local.
// The root stands for the world origin; its camera-space matrix is the view
// matrix, the inverse of the camera's world matrix.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

#define QKFRAME_CHAIN_VALID 0x1u  // camera-space matrix cached
#define QKFRAME_WORLD_VALID 0x2u  // world matrix cached

// Nodes in the pool, the root included (the engine configuration's count).
#define QKFRAME_POOL_SIZE 6144u

// Bytes QKFrameSave writes and QKFrameLoad reads: the 16 floats of the local
// matrix, little-endian.
#define QKFRAME_SAVE_SIZE 64u

struct FrameNode {
    uint32_t flags;
    FrameNode *next;        // next sibling; in the free list, the next free node
    FrameNode *parent;      // null for a parentless (camera-space) node
    FrameNode *firstChild;  // newest child first
    QKMatrix local;
    QKMatrix world;  // cache
    QKMatrix chain;  // camera-space cache; in the root, the view matrix
};

extern FrameNode *gQKRootFrame;
extern QKMatrix gQKCameraMatrix;      // the camera's world matrix
extern QKMatrix gQKDeviceViewMatrix;  // the view as last sent to the device

// count nodes, the root included, at most QKFRAME_POOL_SIZE. Outside console
// mode the root becomes the camera.
void QKFrameInit(uint32_t count);
void QKFrameShutdown();
// Nodes in use, the root not counted.
uint32_t QKFrameLiveCount();

// A new node with identity matrices, first child of parent, or parentless
// when parent is null. Running out of nodes is a fatal error.
FrameNode *QKFrameCreate(FrameNode *parent);
// The node's children become parentless and keep their local matrices.
void QKFrameDestroy(FrameNode *node);
// Whether an address (one read from saved data) is a record of the frame
// pool, in use or not.
bool QKFrameIsPoolNode(const void *address);
// Links a node that has no parent under parent, or under the root when parent
// is null. Attaching a node that is already linked is a fatal error.
void QKFrameAttach(FrameNode *node, FrameNode *parent);
// Leaves the node parentless.
void QKFrameDetach(FrameNode *node);
// Call after changing a node's local matrix. Never on the root.
void QKFrameInvalidate(FrameNode *node);
QKMatrix *QKFrameGetWorld(FrameNode *node);
QKMatrix *QKFrameGetChain(FrameNode *node);
// local := rotation x local (a turn about the node's own axis).
void QKFrameRotateZ(FrameNode *node, float angle);
void QKFrameRotateX(FrameNode *node, float angle);
void QKFrameRotateY(FrameNode *node, float angle);
// Z axis along direction (normalised in place), X horizontal, translation 0.
void QKFrameSetDirection(FrameNode *node, QKVector *direction);
// Return QKFRAME_SAVE_SIZE, the bytes written or read.
uint32_t QKFrameSave(FrameNode *node, uint8_t *buffer);
uint32_t QKFrameLoad(FrameNode *node, const uint8_t *buffer);

// Makes the node the camera: re-orthonormalises its local rotation, takes its
// world matrix as the camera matrix and its inverse as the view, and (outside
// console mode) sends the view to the device with its translation in device
// units (x 0.0001).
void QKFrameSetCamera(FrameNode *node);
// The same from a camera world matrix that no node holds (a queued camera).
void QKFrameSetCameraMatrix(const QKMatrix *camera);
// Sends gQKDeviceViewMatrix again (after a device reset).
void QKFrameApplyView();

// The device's view transform goes through this hook; the device module sets
// it when it starts, null restores the default, which only records the view.
typedef void (*QKFrameViewHook)(const QKMatrix *view);
void QKFrameSetViewHook(QKFrameViewHook hook);
// What the default hook recorded: the last view and how many were sent.
const QKMatrix *QKFrameRecordedView(uint32_t *sendCount);
