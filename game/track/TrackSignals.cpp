/*
 * Draws signal lights through per-light draw routines that a node's name selects. Each routine
 * passes its light's current state and colour to TrackSignalDrawNode, so a change made by
 * TrackSignalSet shows at the next draw. Nodes are registered once with their switch distances,
 * and TrackSignalDrawRegistered then runs each node's own routine. The list keeps bare pointers,
 * so it has to be cleared before anything draws after the nodes are freed.
 */
#include "game/track/TrackSignals.h"

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKFrame.h"
#include "game/track/TrackStubs.h"

#include "engine/QKDebug.h"
#include "game/view/Camera.h"

#include <cmath>
#include <cstring>

const char *const gTrackSignalNames[SIGNAL_LIGHTS] = {
    "trackred", "trackyellow", "trackgreen", "pitinred", "pitingreen", "pitoutred", "pitoutgreen",
};
uint32_t gTrackSignalStates[SIGNAL_LIGHTS];
const uint32_t gTrackSignalColours[SIGNAL_LIGHTS] = {
    0x00ff0000u, 0x00ffff00u, 0x0000ff00u, 0x00ff0000u, 0x0000ff00u, 0x00ff0000u, 0x0000ff00u,
};

// Neither pointer is owned. TrackSignalDrawNode reads at most four switch distances, and no more
// than the node has further levels.
struct Registered {
    InstanceNode *node;
    const float *switchDistances;
};
static Registered sRegistered[SIGNAL_MAX_NODES];
static uint32_t sRegisteredCount;

// Each call writes one slot and leaves the others alone: turning green on does not turn red off.
// For kind 0 an index outside 0 to 2 is ignored, while for kinds 1 and 2 any index but 2 means
// red.
void TrackSignalSet(int32_t kind, int32_t index, uint32_t state)
{
    switch (kind) {
    case 0:
        // Relies on red, yellow and green being consecutive in the enum: index 1 lands on
        // SIGNAL_TRACK_YELLOW.
        if (index >= 0 && index <= 2) gTrackSignalStates[SIGNAL_TRACK_RED + uint32_t(index)] = state;
        break;
    case 1: gTrackSignalStates[index == 2 ? SIGNAL_PIT_IN_GREEN : SIGNAL_PIT_IN_RED] = state; break;
    case 2: gTrackSignalStates[index == 2 ? SIGNAL_PIT_OUT_GREEN : SIGNAL_PIT_OUT_RED] = state; break;
    default: break;
    }
}

// A draw routine is a plain function pointer that carries no light number, so each light gets its
// own function with the number built in.
#define SIGNAL_DRAW(name, light)                                                                    \
    void name(InstanceNode *node, void *, RenderList *list)                                               \
    {                                                                                               \
        TrackSignalDrawNode(node, list, gTrackSignalStates[light], gTrackSignalColours[light]);    \
    }
SIGNAL_DRAW(TrackSignalDrawTrackRed, SIGNAL_TRACK_RED)
SIGNAL_DRAW(TrackSignalDrawTrackYellow, SIGNAL_TRACK_YELLOW)
SIGNAL_DRAW(TrackSignalDrawTrackGreen, SIGNAL_TRACK_GREEN)
SIGNAL_DRAW(TrackSignalDrawPitInRed, SIGNAL_PIT_IN_RED)
SIGNAL_DRAW(TrackSignalDrawPitInGreen, SIGNAL_PIT_IN_GREEN)
SIGNAL_DRAW(TrackSignalDrawPitOutRed, SIGNAL_PIT_OUT_RED)
SIGNAL_DRAW(TrackSignalDrawPitOutGreen, SIGNAL_PIT_OUT_GREEN)
#undef SIGNAL_DRAW

static const MeshTreeNodeRoutine kDraw[SIGNAL_LIGHTS] = {
    TrackSignalDrawTrackRed,   TrackSignalDrawTrackYellow, TrackSignalDrawTrackGreen, TrackSignalDrawPitInRed,
    TrackSignalDrawPitInGreen, TrackSignalDrawPitOutRed,   TrackSignalDrawPitOutGreen,
};

MeshTreeNodeRoutine TrackSignalNodeHook(const char *nodeName)
{
    // The name may stand anywhere in the node name, in matching case. kDraw shares this index, so
    // it must keep the order of the names.
    for (uint32_t i = 0; i < SIGNAL_LIGHTS; i++)
        if (std::strstr(nodeName, gTrackSignalNames[i])) return kDraw[i];
    return nullptr;
}

void TrackSignalRegister(InstanceNode *node, const float *switchDistances)
{
    if (sRegisteredCount >= SIGNAL_MAX_NODES) {
        QKFatalError("TrackSignals: The list of signal nodes is full: it holds %u nodes, \"%.31s\" is one more.",
                     SIGNAL_MAX_NODES, node && node->source ? node->source->name : "");
        return;
    }
    sRegistered[sRegisteredCount++] = {node, switchDistances};
}

uint32_t TrackSignalRegisteredCount() { return sRegisteredCount; }

void TrackSignalClearRegistered() { sRegisteredCount = 0; }

void TrackSignalDrawRegistered()
{
    for (uint32_t i = 0; i < sRegisteredCount; i++) {
        InstanceNode *node = sRegistered[i].node;
        if (node->draw) node->draw(node, nullptr, &gRenderLists[3]);
    }
}

// A linear search, short because the list holds 16 at most. An unregistered node gets null and so
// stays at its first level.
static const float *SwitchDistances(const InstanceNode *node)
{
    for (uint32_t i = 0; i < sRegisteredCount; i++)
        if (sRegistered[i].node == node) return sRegistered[i].switchDistances;
    return nullptr;
}

// Each colour channel times s / 255.
static uint32_t Scaled(uint32_t argb, uint32_t s)
{
    uint32_t out = argb & 0xff000000u;
    // With s = 128, 0x00ffff00 becomes 0x00808000; the alpha byte is kept as it is.
    for (int shift = 0; shift < 24; shift += 8) out |= ((argb >> shift & 0xffu) * s / 255u) << shift;
    return out;
}

void TrackSignalDrawNode(InstanceNode *node, RenderList *list, uint32_t state, uint32_t colour)
{
    MeshTreeNode *source = node->source;
    // Mesh 0 is the lit look when its flag bit 1 is clear, the unlit one
    // when set: shown while that bit differs from the state.
    const Mesh *look = QKMeshTreeGetMesh(source, 0);
    const SurfaceRoutine kept = look ? QKMeshGetSurfaceRoutine(look) : nullptr;
    // With the state off and the bit clear, 0 equals 0 and mesh 0 loses its surface routine for
    // this call. The change is made on the source node, so the routine is put back at the end.
    if (look && ((look->flags >> 1) & 1u) == (state != 0 ? 1u : 0u)) QKMeshTreeSetMeshParam(source, 0, nullptr);
    const float *switches = SwitchDistances(node);
    // At a detail scale of 1500000 depths are used as they are; at 3000000 they are halved, so
    // levels switch and placements vanish twice as far away.
    const float depthScale = 1500000.0f / gViewDetailScale;
    // One temporary frame serves all the placements in turn.
    FrameNode *frame = QKFrameCreate(gQKRootFrame);
    for (MeshTreeNode *placement = QKMeshTreeNodeChild(source); placement;
         placement = QKMeshTreeNodeSibling(placement)) {
        const QKMatrix &m = placement->local;
        // Placements are in world axes: into view space by the root's chain.
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        QKVector centre, view;
        QKMatrixTransformPointTo(&m, &placement->bound.centre, &centre);
        QKCameraToView(&centre, &view);
        const float depth = view.z * depthScale;
        // Scaled depth is compared here; the negated test also skips a NaN.
        if (!(depth < placement->rangeFar)) continue;
        InstanceNode *level = node;
        uint32_t index = 0;
        // With distances 100 and 300 and three levels, a depth of 200 passes the first and stops
        // at the second, giving level 1.
        while (switches && level->sibling && index < 4 && depth > switches[index]) {
            level = level->sibling;
            index++;
        }
        frame->local = m;
        QKFrameInvalidate(frame);
        FrameNode *own = level->frame;
        // The level borrows the temporary frame just for the draw. Its own frame must return, or
        // it would keep a pointer to a frame destroyed below.
        level->frame = frame;
        QKMeshTreeNodeDraw(level, nullptr, list);
        level->frame = own;
        // Only a lit signal at one of its two nearest levels gets a glow.
        if (!state || index >= 2) continue;
        // Set again so that the glow's transforms do not depend on what the node draw left in this
        // global.
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        const QKVector at = {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
        const QKVector forward = {m.m[2][0], m.m[2][1], m.m[2][2], 0.0f};
        QKVector atView, forwardView;
        QKCameraToView(&at, &atView);
        QKCameraRotateToView(&forward, &forwardView);
        const float forwardZ = forwardView.z;
        // The light must be in front of the camera and its forward axis must point back towards
        // it.
        if (!(atView.z > 0.0f) || !(forwardZ < 0.0f)) continue;
        // Brightness follows how directly the light faces the viewer: -0.5 gives trunc(127.5) =
        // 127. The cap matters when a scaled placement makes the axis longer than 1.
        const float s = std::fmin(255.0f, std::trunc(forwardZ * -255.0f));
        // Size grows with depth up to 10000, where 0.003125 x 10000 = 31.25 meets the constant, so
        // there is no jump.
        const float size = atView.z < 10000.0f ? 0.003125f * atView.z : 31.25f;
        GlowSpriteDraw(Scaled(colour, uint32_t(s)), &atView, size, 2);
    }
    QKFrameDestroy(frame);
    if (look) QKMeshTreeSetMeshParam(source, 0, kept);
}
