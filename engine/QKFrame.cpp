#include "engine/QKFrame.h"

#include "engine/QKDebug.h"

#include <cstring>

// Cache invariant: when a node whose parent is neither the root nor null has
// both cache bits clear, every node below it has both bits clear too. Children
// of the root never cache their world matrix (it is their local matrix) and
// parentless nodes never cache their camera-space matrix (likewise), so below
// those two kinds valid caches may hide under a node that shows none.

FrameNode *gQKRootFrame = nullptr;
QKMatrix gQKCameraMatrix;
QKMatrix gQKDeviceViewMatrix;

static FrameNode sPool[QKFRAME_POOL_SIZE];
static uint32_t sPoolCount;  // nodes of sPool in use as the pool
static uint32_t sHighWater;  // nodes below this index have been handed out
static FrameNode *sFree;
static uint32_t sLive;

static QKMatrix sRecordedView;
static uint32_t sRecordedCount;

static void RecordView(const QKMatrix *view)
{
    sRecordedView = *view;
    sRecordedCount++;
}

static QKFrameViewHook sViewHook = RecordView;

void QKFrameSetViewHook(QKFrameViewHook hook) { sViewHook = hook ? hook : RecordView; }

const QKMatrix *QKFrameRecordedView(uint32_t *sendCount)
{
    if (sendCount) *sendCount = sRecordedCount;
    return &sRecordedView;
}

void QKFrameInit(uint32_t count)
{
    if (count < 1 || count > QKFRAME_POOL_SIZE) {
        QKFatalError("QKFrame: %u FrameNodes asked for; the pool holds 1 to %u.", count, QKFRAME_POOL_SIZE);
        count = count < 1 ? 1 : QKFRAME_POOL_SIZE;
    }
    std::memset(sPool, 0, sizeof(sPool));
    sPoolCount = count;
    for (uint32_t i = 1; i + 1 < count; i++) sPool[i].next = &sPool[i + 1];
    sFree = count > 1 ? &sPool[1] : nullptr;
    sHighWater = 1;
    sLive = 0;

    FrameNode *root = &sPool[0];
    root->flags = QKFRAME_CHAIN_VALID | QKFRAME_WORLD_VALID;
    QKMatrixIdentity(&root->local);
    QKMatrixIdentity(&root->world);
    QKMatrixIdentity(&root->chain);
    gQKRootFrame = root;
    QKMatrixIdentity(&gQKCameraMatrix);
    QKMatrixIdentity(&gQKDeviceViewMatrix);
    if (!gQKConsoleMode) QKFrameSetCamera(root);
}

void QKFrameShutdown()
{
    gQKRootFrame = nullptr;
    sFree = nullptr;
    sPoolCount = 0;
    sHighWater = 0;
    sLive = 0;
}

uint32_t QKFrameLiveCount() { return sLive; }

static void LinkUnder(FrameNode *node, FrameNode *parent)
{
    node->parent = parent;
    node->next = parent->firstChild;
    parent->firstChild = node;
}

static void Unlink(FrameNode *node)
{
    FrameNode *parent = node->parent;
    if (!parent) return;
    for (FrameNode **link = &parent->firstChild; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    node->parent = nullptr;
    node->next = nullptr;
}

// Clears the caches below node, descending only through children that hold
// any; by the invariant nothing valid lies below the others.
static void ClearCaches(FrameNode *node)
{
    for (FrameNode *c = node->firstChild; c; c = c->next) {
        if (!c->flags) continue;
        c->flags = 0;
        ClearCaches(c);
    }
}

// Clears one cache bit below node, descending only through nodes that had it.
static void ClearBelow(FrameNode *node, uint32_t bit)
{
    for (FrameNode *c = node->firstChild; c; c = c->next) {
        if (!(c->flags & bit)) continue;
        c->flags &= ~bit;
        ClearBelow(c, bit);
    }
}

bool QKFrameIsPoolNode(const void *address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address), first = reinterpret_cast<uintptr_t>(sPool);
    return a >= first && a < first + sPoolCount * sizeof(FrameNode) && (a - first) % sizeof(FrameNode) == 0;
}

FrameNode *QKFrameCreate(FrameNode *parent)
{
    FrameNode *node = sFree;
    if (!node) {
        QKFatalError("QKFrame: Run out of free FrameNodes (pool of %u).", sPoolCount);
        return nullptr;
    }
    sFree = node->next;
    uint32_t index = uint32_t(node - sPool);
    if (index >= sHighWater) sHighWater = index + 1;
    node->flags = 0;
    node->next = nullptr;
    node->parent = nullptr;
    node->firstChild = nullptr;
    QKMatrixIdentity(&node->local);
    QKMatrixIdentity(&node->world);
    QKMatrixIdentity(&node->chain);
    if (parent) LinkUnder(node, parent);
    sLive++;
    return node;
}

void QKFrameDestroy(FrameNode *node)
{
    FrameNode *c = node->firstChild;
    while (c) {
        FrameNode *next = c->next;
        c->parent = nullptr;
        c->next = nullptr;
        c->flags = 0;
        ClearCaches(c);
        c = next;
    }
    node->firstChild = nullptr;
    Unlink(node);
    // Free nodes read as parentless with no cache, so the camera's sweep of
    // parentless nodes passes over them.
    node->flags = 0;
    node->next = sFree;
    sFree = node;
    sLive--;
}

void QKFrameAttach(FrameNode *node, FrameNode *parent)
{
    if (node->parent) {
        QKFatalError("QKFrame: Attaching a FrameNode that is already linked; detach it first.");
        return;
    }
    LinkUnder(node, parent ? parent : gQKRootFrame);
    // The node was parentless, so caches may lie below it even when its own
    // flags are clear: clear the whole subtree rather than stop early.
    node->flags = 0;
    ClearCaches(node);
}

void QKFrameDetach(FrameNode *node)
{
    if (!node->parent) return;
    Unlink(node);
    node->flags = 0;
    ClearCaches(node);
}

void QKFrameInvalidate(FrameNode *node)
{
    if (!node->flags && node->parent && node->parent != gQKRootFrame) return;
    node->flags = 0;
    ClearCaches(node);
}

QKMatrix *QKFrameGetWorld(FrameNode *node)
{
    if (node->flags & QKFRAME_WORLD_VALID) return &node->world;
    if (node->parent == gQKRootFrame) return &node->local;
    const QKMatrix *above = node->parent ? QKFrameGetWorld(node->parent) : &gQKCameraMatrix;
    QKMatrixMultiply(above, &node->local, &node->world);
    node->flags |= QKFRAME_WORLD_VALID;
    return &node->world;
}

QKMatrix *QKFrameGetChain(FrameNode *node)
{
    if (node->flags & QKFRAME_CHAIN_VALID) return &node->chain;
    if (!node->parent) return &node->local;
    QKMatrixMultiply(QKFrameGetChain(node->parent), &node->local, &node->chain);
    node->flags |= QKFRAME_CHAIN_VALID;
    return &node->chain;
}

void QKFrameRotateZ(FrameNode *node, float angle)
{
    QKMatrixRotateZ(&node->local, angle);
    QKFrameInvalidate(node);
}

void QKFrameRotateX(FrameNode *node, float angle)
{
    QKMatrixRotateX(&node->local, angle);
    QKFrameInvalidate(node);
}

void QKFrameRotateY(FrameNode *node, float angle)
{
    QKMatrixRotateY(&node->local, angle);
    QKFrameInvalidate(node);
}

void QKFrameSetDirection(FrameNode *node, QKVector *direction)
{
    QKMatrixFromDirection(&node->local, direction);
    QKFrameInvalidate(node);
}

uint32_t QKFrameSave(FrameNode *node, uint8_t *buffer)
{
    const float *f = &node->local.m[0][0];
    for (int i = 0; i < 16; i++) {
        uint32_t bits;
        std::memcpy(&bits, &f[i], 4);
        for (int b = 0; b < 4; b++) buffer[4 * i + b] = uint8_t(bits >> (8 * b));
    }
    return QKFRAME_SAVE_SIZE;
}

uint32_t QKFrameLoad(FrameNode *node, const uint8_t *buffer)
{
    float *f = &node->local.m[0][0];
    for (int i = 0; i < 16; i++) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; b++) bits |= uint32_t(buffer[4 * i + b]) << (8 * b);
        std::memcpy(&f[i], &bits, 4);
    }
    QKFrameInvalidate(node);
    return QKFRAME_SAVE_SIZE;
}

// A moved camera moves every parentless node with it: drop the world caches
// of those nodes and of their subtrees (camera-space caches stay valid).
static void ClearCameraSpaceWorlds()
{
    for (uint32_t i = 0; i < sHighWater; i++) {
        FrameNode *n = &sPool[i];
        if (n == gQKRootFrame || n->parent || !(n->flags & QKFRAME_WORLD_VALID)) continue;
        n->flags &= ~QKFRAME_WORLD_VALID;
        ClearBelow(n, QKFRAME_WORLD_VALID);
    }
}

void QKFrameSetCamera(FrameNode *node)
{
    QKMatrixOrthonormalise(&node->local);
    QKFrameSetCameraMatrix(QKFrameGetWorld(node));
}

void QKFrameSetCameraMatrix(const QKMatrix *camera)
{
    FrameNode *root = gQKRootFrame;
    if (root->flags & QKFRAME_CHAIN_VALID) {
        root->flags &= ~QKFRAME_CHAIN_VALID;
        ClearBelow(root, QKFRAME_CHAIN_VALID);
    }
    gQKCameraMatrix = *camera;
    QKMatrixInvertRigid(&gQKCameraMatrix, &root->chain);
    root->flags |= QKFRAME_CHAIN_VALID;
    ClearCameraSpaceWorlds();
    if (gQKConsoleMode) return;
    // The device works in units of 10000 engine units.
    gQKDeviceViewMatrix = root->chain;
    for (int j = 0; j < 3; j++) gQKDeviceViewMatrix.m[3][j] *= 0.0001f;
    sViewHook(&gQKDeviceViewMatrix);
}

void QKFrameApplyView()
{
    if (gQKConsoleMode) return;
    sViewHook(&gQKDeviceViewMatrix);
}
