// Frames, panels, shadowed text and the button prompts of the menus.
#include "game/frontend/FrontEndDraw.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKWidgets.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/Main.h"

// Builds the menus' look by queuing sprites, rectangles and text on render lists. Frames and
// panels both pass through Outline, which places each corner and edge with FramePiece. The four
// prompt functions differ only in the Icon they hand to Prompt, which draws its label through
// FrontEndDrawTextShadowed. Prompts read the two column positions at draw time, so
// FrontEndLayoutPrompts has to run again when the screen width changes; the starting values are
// the ones it gives for a width of 800.
float gFrontEndPromptLeftX = 206.0f, gFrontEndPromptRightX = 430.0f;
// Read afresh by each FrontEndDrawPanel call, so a change shows from the next panel drawn.
uint32_t gFrontEndLayoutIndex = 0;

namespace {

// A source rectangle in a texture, used for both the frame texture and the icon sheet.
struct Piece {
    int32_t x, y, width, height;
};
// Corners are 3 by 3; edges are one pixel long so that scaling by a length stretches them to it.
// kTabEnd is 32 wide to span the tab's fading strip exactly.
constexpr Piece kTop = {7, 110, 1, 3}, kBottom = {7, 114, 1, 3}, kLeft = {4, 113, 3, 1}, kRight = {8, 113, 3, 1},
                kTopLeft = {4, 110, 3, 3}, kTopRight = {8, 110, 3, 3}, kBottomLeft = {4, 114, 3, 3},
                kBottomRight = {8, 114, 3, 3}, kPanelTop = {10, 118, 1, 3}, kPanelBottom = {10, 122, 1, 3},
                kTabEnd = {96, 117, 32, 3};

// The flags go to the sprite unchanged, dx and dy are offsets from the label's position, and right
// selects the column.
struct Icon {
    uint32_t flags;
    float dx, dy;
    Piece source;
    bool right;
};
constexpr Icon kAccept = {25, -23.0f, 2.0f, {0, 0, 21, 17}, false};
constexpr Icon kBack = {25, -28.0f, 3.0f, {0, 18, 30, 14}, false};
constexpr Icon kChange = {25, -30.0f, 4.0f, {31, 0, 33, 13}, true};
constexpr Icon kMove = {0x1819, -22.0f, -7.0f, {33, 14, 31, 13}, true};

// scaleX alone decides on scaling: at 0 the piece keeps its own size and scaleY is ignored.
void FramePiece(const Piece &p, float x, float y, float scaleX = 0.0f, float scaleY = 0.0f)
{
    if (gGlobTexLibrary < 0) return;  // no "GlobTex": the panel is drawn without its frame
    Sprite s = {};
    s.flags = QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
    if (scaleX > 0.0f) {
        s.flags |= QK2D_SPRITE_SCALE;
        s.scaleX = scaleX, s.scaleY = scaleY;
    }
    s.library = gGlobTexLibrary;
    s.textureId = FRONTEND_FRAME_TEXTURE;
    s.list = &gRenderLists[FRONTEND_FRAME_LIST];
    s.x = x, s.y = y;
    s.blendMode = 2;
    s.sourceX = p.x, s.sourceY = p.y, s.sourceWidth = p.width, s.sourceHeight = p.height;
    QK2DDrawSprite(&s);
}

// Corners and edges; the right-hand pieces are the caller's.
void Outline(float x, float y, float width, float height, const Piece &topRight, const Piece &bottomRight,
             bool rightEdge)
{
    // The pieces lie outside the rectangle, so they never cover the panel's fill. With x = 100 and
    // width = 200 the left corners cover 97 to 99 and the right ones start at 300.
    FramePiece(kTopLeft, x - 3.0f, y - 3.0f);
    FramePiece(topRight, x + width, y - 3.0f);
    FramePiece(kBottomLeft, x - 3.0f, y + height);
    FramePiece(bottomRight, x + width, y + height);
    // Without this test a zero width would reach FramePiece as "no scaling" and leave a one-pixel
    // edge between the corners.
    if (width > 0.0f) {
        FramePiece(kTop, x, y - 3.0f, width, 1.0f);
        FramePiece(kBottom, x, y + height, width, 1.0f);
    }
    if (height > 0.0f) {
        FramePiece(kLeft, x - 3.0f, y, 1.0f, height);
        if (rightEdge) FramePiece(kRight, x + width, y, 1.0f, height);
    }
}

void Prompt(const Icon &icon, const char *text, float y, uint32_t textColour, uint32_t iconColour)
{
    if (!QKWidgetsCanDraw()) return;
    const float column = icon.right ? gFrontEndPromptRightX : gFrontEndPromptLeftX;
    RenderList *list = &gRenderLists[FRONTEND_PROMPT_LIST];
    // The label drops the column's fraction while the icon keeps it: at width 641 the left column
    // is 126.5, so the text starts at 126.
    FrontEndDrawTextShadowed(text, int32_t(column), int32_t(y), textColour, 0, list, 0);
    Sprite s = {};
    s.flags = icon.flags;
    s.library = gGlobTexLibrary;
    // A negative sheet number falls back to texture 32.
    s.textureId = uint32_t(gFrontEndIconSheet >= 0 ? gFrontEndIconSheet : 32);
    s.list = list;
    s.x = column + icon.dx, s.y = y + icon.dy;
    s.colour = iconColour;
    s.blendMode = 2;
    s.sourceX = icon.source.x, s.sourceY = icon.source.y;
    s.sourceWidth = icon.source.width, s.sourceHeight = icon.source.height;
    QK2DDrawSprite(&s);
}

} // namespace

void FrontEndLayoutPrompts(uint32_t screenWidth)
{
    // The columns stay 224 apart at every width: 640 gives 126 and 350.
    const float w = float(screenWidth);
    gFrontEndPromptLeftX = (w - 448.0f) / 2.0f + 30.0f;
    gFrontEndPromptRightX = w / 2.0f + 30.0f;
}

void FrontEndDrawFrame(float x, float y, float width, float height)
{
    Outline(x, y, width, height, kTopRight, kBottomRight, true);
}

void FrontEndDrawPanel(uint32_t alpha, float x, float y, float width, float height)
{
    // A tabbed panel keeps its full width but gives the last 32 to a fading strip: width 200
    // becomes a solid 168 plus the strip.
    const bool tab = gFrontEndLayoutIndex == 1 || gFrontEndLayoutIndex == 7;
    const float w = tab ? width - 32.0f : width;
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND;
    r.list = &gRenderLists[FRONTEND_FRAME_LIST];
    r.blendMode = 2;
    r.height = height;
    // Black, with the low eight bits of alpha in the top byte: 128 gives 0x80000000, and 256 wraps
    // to 0.
    r.colour = (alpha & 255u) << 24;
    if (tab) {
        r.flags |= QK2D_RECT_GRADIENT;
        r.x = x + w, r.y = y;
        r.width = 32.0f;
        r.colour2 = 0;
        QK2DDrawRect(&r);
        // The same record is reused for the solid part, so the gradient flag must come off first.
        r.flags = QK2D_RECT_BLEND;
    }
    r.x = x, r.y = y;
    r.width = w;
    QK2DDrawRect(&r);
    // Passes the reduced width, so the tab's end pieces start where the strip does. A panel has no
    // right edge in either layout.
    Outline(x, y, w, height, tab ? kTabEnd : kPanelTop, tab ? kTabEnd : kPanelBottom, false);
}

void FrontEndDrawTextShadowed(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font,
                              RenderList *list, uint32_t align)
{
    // A list draws its newest item first, so shadows queued after the text
    // lie under it.
    QKFontDrawText(text, x, y, colour, font, list, align);
    // Black at alpha 50 of 255. The four offset copies overlap and darken towards their middle,
    // which softens the shadow's rim.
    constexpr uint32_t kShadow = 50u << 24;
    QKFontDrawText(text, x + 2, y + 2, kShadow, font, list, align);
    QKFontDrawText(text, x + 2, y + 4, kShadow, font, list, align);
    QKFontDrawText(text, x + 4, y + 2, kShadow, font, list, align);
    QKFontDrawText(text, x + 4, y + 4, kShadow, font, list, align);
}

void FrontEndDrawPromptAccept(const char *text, float y, uint32_t tc, uint32_t ic) { Prompt(kAccept, text, y, tc, ic); }
void FrontEndDrawPromptBack(const char *text, float y, uint32_t tc, uint32_t ic) { Prompt(kBack, text, y, tc, ic); }
void FrontEndDrawPromptChange(const char *text, float y, uint32_t tc, uint32_t ic) { Prompt(kChange, text, y, tc, ic); }
void FrontEndDrawPromptMove(const char *text, float y, uint32_t tc, uint32_t ic) { Prompt(kMove, text, y, tc, ic); }
