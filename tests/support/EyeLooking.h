// A camera matrix for the picture tests: the eye at a point, looking along
// a heading (radians about y, 0 along +z) and pitched down by pitch radians;
// x to the right, y up.
#pragma once

#include "engine/QKMath.h"

#include <cmath>

inline QKMatrix EyeLooking(double x, double y, double z, double heading, double pitch)
{
    const float ch = float(std::cos(heading)), sh = float(std::sin(heading));
    const float cp = float(std::cos(pitch)), sp = float(std::sin(pitch));
    QKMatrix m;
    QKMatrixIdentity(&m);
    const float ax[3] = {ch, 0.0f, -sh}, ay[3] = {sh * sp, cp, ch * sp}, az[3] = {sh * cp, -sp, ch * cp};
    for (int k = 0; k < 3; k++) m.m[0][k] = ax[k], m.m[1][k] = ay[k], m.m[2][k] = az[k];
    m.m[3][0] = float(x), m.m[3][1] = float(y), m.m[3][2] = float(z);
    return m;
}
