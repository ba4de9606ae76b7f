// BigText: one large message in the middle of the screen (bitmap-font text,
// 3-D glyph text or a picture) that fades in, holds, fades out, may grow,
// and removes itself when its time is up.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint16_t {
    BIGTEXT_PICTURE = 0x1,
    BIGTEXT_3D = 0x2,
    BIGTEXT_FONT_C = 0x4,      // 3-D text in "Fonts\m1\C.3df", else "A.3df"
    BIGTEXT_GROW = 0x8,        // scale 4 to 5 over the total time
    BIGTEXT_GROW_MORE = 0x10,  // scale 6 to 10
    BIGTEXT_LIFT = 0x40,       // 3-D text 1100 units higher
    BIGTEXT_PLACE_X = 0x100,   // 3-D text at (x, y) as given
    BIGTEXT_PLACE_Y = 0x200,   // 3-D text at (x - cx, cy - y)
    BIGTEXT_VISIBLE = 0x8000,
};

enum : int32_t {
    BIGTEXT_SET_GLOBTEX = -1,
    BIGTEXT_SET_STANDARD = -2,
    BIGTEXT_SET_GLOBTEX_TOO = -3,
};

struct BigTextPicture {
    int32_t u, v, w, h;        // source rectangle, texels
    int32_t set;               // BIGTEXT_SET_*, or a texture-set handle
    uint32_t texture;
};

// What the creator hands over; the string or picture must outlive the object.
struct BigTextRecord {
    uint16_t flags;
    const char *text;
    const BigTextPicture *picture;
    uint32_t hold, total;      // ms
    uint32_t colour;           // ARGB
    uint16_t x, y, size;       // 3-D text
};

struct BigTextFractions {
    float time;   // of the total time
    float hold;   // of the hold time
    float fade;   // of the time from the hold's end to the total's
};

// The three fractions elapsed ms after the start, each clamped to 0..1.
BigTextFractions BigTextGetFractions(uint32_t elapsed, float hold, float total);
// Fades in over the first 5 % of the hold, out over the fade.
float BigTextAlpha(const BigTextFractions &f);
float BigTextScale(uint16_t flags, float timeFraction);

extern QKGameObjectClass gBigTextClass;
// Creates a BigText object in the current world from the record.
QKGameObject *BigTextCreate(const BigTextRecord *record);
