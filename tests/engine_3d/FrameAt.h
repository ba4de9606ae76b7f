// A frame node under the root, placed at a point: where the light and
// render-command tests put their lights and objects.
#pragma once

#include "engine/QKFrame.h"

inline FrameNode *FrameAt(float x, float y, float z)
{
    FrameNode *n = QKFrameCreate(gQKRootFrame);
    n->local.m[3][0] = x;
    n->local.m[3][1] = y;
    n->local.m[3][2] = z;
    QKFrameInvalidate(n);
    return n;
}
