#include "game/track/TrackMap.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QKGameObjectMessage.h"

#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kMaxTurn = 0.008f;

int32_t sGlobTex = -1;

} // namespace

int32_t gTrackMapCount = 0;
float gTrackMapAngle = 0.0f;
float gTrackMapTarget = 0.0f;
float gTrackMapTurn = 0.0f;
QKVector gTrackMapPosition = {0.0f, 0.0f, 0.0f, 0.0f};
QKVector gTrackMapShift = {0.0f, 0.0f, 0.0f, 0.0f};
uint32_t gTrackMapPalette[TRACKMAP_OUTLINE_COLOURS];
uint32_t gTrackMapFrameColour = 0;

// The two line meshes (200 and 84 vertices, index pairs (i, 0), primitive
// kinds 5 and 2) wait for the engine's mesh and model modules; the map holds
// no points and is never drawn, so only their colours are made here.
void TrackMapInit()
{
    for (uint32_t i = 0; i < TRACKMAP_OUTLINE_COLOURS; i++)
        gTrackMapPalette[i] = QKColourMake(80 + uint32_t(8.666667f * float(i)), 20 + uint32_t(2.6666667f * float(i)),
                                           uint32_t(0.6666667f * float(i)), 255);
    gTrackMapFrameColour = QKColourMake(10, 48, 10, 255);
    sGlobTex = QKTexFileOpen("GlobTex");
    if (sGlobTex >= 0) {
        TextureInfo info;
        QKTexFileUseTexture(sGlobTex, TRACKMAP_TEXTURE, &info);
    }
}

void TrackMapShutdown()
{
    if (sGlobTex < 0) return;
    QKTexFileReleaseTexture(sGlobTex, TRACKMAP_TEXTURE);
    QKTexFileClose(sGlobTex);
    sGlobTex = -1;
}

void TrackMapReset() { gTrackMapCount = 0; }

float TrackMapTargetAngle(const TrackPosition &position, float along)
{
    if (position.node == -1) return 0.0f;
    const TrackAINode *node = TrackAIGetNode(position.node, position.set);
    if (!node || gTrackNodeCount <= 0 || gTrackLength <= 0.0f) return 0.0f;
    const float f = along / (gTrackLength / float(gTrackNodeCount));
    // Past the last node of a set (the pit lane's end) there is no next
    // node: keep the node's own direction.
    const TrackAINode *next = TrackAIGetNode(TrackAIWrapNode(position.node, 1), position.set);
    if (!next) next = node;
    const float vx = node->forward[0] * (1.0f - f) + next->forward[0] * f;
    const float vz = node->forward[2] * (1.0f - f) + next->forward[2] * f;
    return std::atan2(-vx, vz);
}

void TrackMapTurnTowards(float target)
{
    gTrackMapTarget = target;
    // The short way round, however many turns the angle has made.
    float d = std::remainder(target - gTrackMapAngle, 2.0f * kPi);
    d = std::fmin(std::fmax(d, -kMaxTurn), kMaxTurn);
    const float before = gTrackMapAngle;
    gTrackMapAngle += d;
    gTrackMapTurn = gTrackMapAngle - before;
}

void TrackMapPanelUpdate(QKObjectHandle car)
{
    const QKMatrix *world = reinterpret_cast<const QKMatrix *>(QKGameObjectSend(car, 1));
    if (gTrackMapCount == 0) return;
    TrackPosition position;
    float along = 0.0f;
    CarGetTrackPosition(car, &position, &along);
    TrackMapTurnTowards(TrackMapTargetAngle(position, along));
    if (!world) return;
    const QKVector now = {world->m[3][0], world->m[3][1], world->m[3][2], 0.0f};
    gTrackMapShift = {gTrackMapPosition.x - now.x, gTrackMapPosition.y - now.y, gTrackMapPosition.z - now.z, 0.0f};
    gTrackMapPosition = now;
}

void TrackMapPanelDraw(int32_t, int32_t, int32_t, int32_t) {}
