// Drawing helpers of the front end's race sheets (the qualifying timing
// sheet and the championship tables): texts, rules and boxes on the list a
// widget draws on, texts clipped to the sheet or to their own column.
//
// A render list draws its last item first, so the boxes under the texts are
// kept and pushed when the sheet is finished: the first box given lies
// lowest, every text and rule above them all.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"

#include <cstdint>

struct SheetPen {
    RenderList *list;
    QKFontRect clip;                // the whole sheet
    int32_t left, top;              // every position is from here
    struct Box {
        float x, y, w, h;
        uint32_t colour;
    } boxes[48];
    int32_t boxCount;
};

inline void SheetText(const SheetPen &pen, const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align,
                      int32_t font = 0, int32_t clipRight = 0)
{
    QKFontRect clip = pen.clip;
    if (clipRight) clip.right = pen.left + clipRight;
    QKFontDrawTextClipped(text, pen.left + x, pen.top + y, colour, font, pen.list, align, &clip);
}

inline void SheetLine(const SheetPen &pen, float x0, float y0, float x1, float y1, uint32_t colour)
{
    const float l = float(pen.left), t = float(pen.top);
    Line2D line = {QK2D_LINE_SINGLE, pen.list, colour, 0, {l + x0, t + y0, 0.0f, 1.0f}, {l + x1, t + y1, 0.0f, 1.0f},
                   0, nullptr};
    QK2DDrawLine(&line);
}

inline void SheetBox(SheetPen &pen, float x, float y, float w, float h, uint32_t colour)
{
    if (pen.boxCount < int32_t(sizeof pen.boxes / sizeof pen.boxes[0])) pen.boxes[pen.boxCount++] = {x, y, w, h, colour};
}

inline void SheetFinish(SheetPen &pen)
{
    while (pen.boxCount > 0) {
        const SheetPen::Box &b = pen.boxes[--pen.boxCount];
        Rect2D r = {QK2D_RECT_BLEND, pen.list, float(pen.left) + b.x, float(pen.top) + b.y, 0, b.w, b.h, 0.0f,
                    b.colour, 0, 2};
        QK2DDrawRect(&r);
    }
}
