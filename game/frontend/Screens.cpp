/*
 * Draws tiled full-screen pictures and timed vector strokes, and keeps a table of interface sprite
 * rectangles. A picture is loaded, drawn and freed through one shared texture library whose use
 * counts decide when another library may take its place. Shape lists are byte blocks that go
 * through ShapeListCheck once. After that ShapeListDraw turns elapsed time into the list's clock
 * and builds one triangle strip for each shape with two or more reached points. ShapesInit has to
 * open the stroke texture before strips reach a render list, while pictures and strips both end up
 * in list 19.
 */
#include "game/frontend/Screens.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- pictures

void (*gScreensDrawHook)(uint32_t picture, uint32_t alpha) = nullptr;
void (*gScreensTraceHook)(const char *line) = nullptr;

static void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats only when a hook is set, and cuts the line to 63 characters plus the terminator.
static void Trace(const char *format, ...)
{
    if (!gScreensTraceHook) return;
    char line[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gScreensTraceHook(line);
}

// One library serves all loaded pictures. It can change only while sScreensInUse is 0, because
// tile lookups and releases take the library from here and not from their caller.
static int32_t sScreensLibrary = -1;
// Loads not yet freed for each picture; sScreensInUse counts the pictures whose entry is above
// zero.
static uint32_t sScreensUse[SCREENS_PICTURE_COUNT];
static uint32_t sScreensInUse = 0;

void ScreensLoadPicture(int32_t library, uint32_t picture)
{
    Trace("ScreensLoadPicture %u", picture);
    if (picture >= SCREENS_PICTURE_COUNT) return;
    TextureInfo info;
    for (uint32_t i = 0; i < SCREENS_TILES; i++) QKTexFileUseTexture(library, int32_t(picture * 12 + i), &info);
    // This test has to come before the counting below, which makes sScreensInUse nonzero.
    if (sScreensInUse == 0) sScreensLibrary = library;
    if (sScreensUse[picture]++ == 0) sScreensInUse++;
}

// 1 ready, 0 not yet, -1 a tile the set does not hold (reported by the
// texture module).
static int32_t TilesReady(uint32_t picture)
{
    // Before the first load there is no library to ask, so the answer is -1 and ScreenWait returns
    // at once instead of running frames.
    if (sScreensLibrary < 0) return -1;
    int32_t ready = 1;
    for (uint32_t i = 0; i < SCREENS_TILES; i++) {
        TextureInfo info;
        if (QKTexFileGetInfo(sScreensLibrary, int32_t(picture * 12 + i), &info) == 0) return -1;
        // The loop goes on after a tile that is still pending, since a later tile that the set
        // lacks must turn the answer into -1.
        if (!info.resident) ready = 0;
    }
    return ready;
}

uint32_t ScreenReady(uint32_t picture) { return picture < SCREENS_PICTURE_COUNT && TilesReady(picture) == 1; }

void ScreenWait(uint32_t picture)
{
    if (picture >= SCREENS_PICTURE_COUNT) return;
    // Without a device no texture can arrive: the wait ends with the streamer.
    int32_t ready;
    // Each turn runs a whole frame without presenting it, then asks again. The wait also ends,
    // with no message, when the streamer is idle and a tile is still not resident.
    while ((ready = TilesReady(picture)) == 0 && QKTexFileBusy()) {
        QKEngineFrameBegin();
        QKEngineFrameEndNoPresent();
    }
    if (ready < 0) QKDebugPrint("Screens: picture %u is missing from its texture set; not waited for.", picture);
}

static void AppendInOrder(RenderList *list, RenderList local)
{
    // local holds the newest item first; the frame list flushes from its head.
    RenderItem *reversed = nullptr;
    // Reverses the links in place, so a local list C, B, A becomes A, B, C.
    while (local) {
        RenderItem *next = local->next;
        local->next = reversed;
        reversed = local;
        local = next;
    }
    // Walks to the end so that the items land behind what the frame list already holds; an empty
    // list gets them as its head.
    RenderItem **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = reversed;
}

void ScreensDrawPicture(uint32_t picture, uint32_t frames, uint32_t alpha)
{
    Trace("ScreensDrawPicture %u %u %u", picture, frames, alpha);
    if (picture >= SCREENS_PICTURE_COUNT || sScreensLibrary < 0 || !gQKDevice) return;
    ScreenWait(picture);
    Sprite s = {};
    s.library = sScreensLibrary;
    s.depth = 100000.0f;
    s.flags = QK2D_SPRITE_SCALE;
    // Full alpha leaves out the colour and blend flags. Otherwise alpha becomes the top byte over
    // white, so 128 gives 0x80ffffff.
    if (alpha != 255) {
        s.flags |= QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND;
        s.blendMode = 2;
        s.colour = alpha * 0x1000000u + 0xffffffu;
    }
    const uint32_t count = frames ? frames : 1;
    for (uint32_t f = 0; f < count; f++) {
        if (frames) QKEngineFrameBegin();
        // The factors are 1/800 and 1/600, which map the 800 x 600 layout to the screen: at a
        // width of 1600 sx is 2 and the second tile starts at 512. They are worked out again for
        // each frame.
        const float sx = float(gQKScreenWidth) * 0.00125f, sy = float(gQKScreenHeight) * 0.0016666667f;
        RenderList local = nullptr;
        // The list head lives inside the loop, so the sprite must be pointed at it again on each
        // pass.
        s.list = &local;
        s.scaleX = sx;
        s.scaleY = sy;
        // The tiles have to lie between this state change and the one after the loop. That is why
        // they are gathered in a local list and appended in order.
        QKSysQueueRenderState(QKRS_ADDRESSING, 0, &local);
        float x = 0.0f, y = 0.0f;
        for (uint32_t i = 0; i < SCREENS_TILES; i++) {
            s.textureId = picture * 12 + i;
            s.x = x * sx;
            s.y = y * sy;
            QK2DDrawSprite(&s);
            x += 256.0f;
            // Columns start at 0, 256, 512 and 768; the next step, 1024, is past 800 and opens a
            // new row. Twelve tiles thus make three rows, the last column and row reaching beyond
            // the layout.
            if (x >= 800.0f) {
                x = 0.0f;
                y += 256.0f;
            }
        }
        QKSysQueueRenderState(QKRS_ADDRESSING, 1, &local);
        AppendInOrder(&gRenderLists[SCREENS_LIST], local);
        if (gScreensDrawHook) gScreensDrawHook(picture, alpha);
        if (frames) QKEngineFrameEnd();
    }
}

void ScreensFreePicture(uint32_t picture)
{
    Trace("ScreensFreePicture %u", picture);
    // A free without a matching load is ignored, which keeps the counts from wrapping below zero.
    if (picture >= SCREENS_PICTURE_COUNT || sScreensUse[picture] == 0) return;
    if (--sScreensUse[picture] == 0) sScreensInUse--;
    // Tiles are released on each free, not just the last, because each load took its own use of
    // them.
    for (uint32_t i = 0; i < SCREENS_TILES; i++) QKTexFileReleaseTexture(sScreensLibrary, int32_t(picture * 12 + i));
}

// ---- shape lists

void (*gShapeStripHook)(const Vertex2D *vertices, uint32_t count) = nullptr;

static int32_t sShapesLibrary = -1;

// Reads go byte by byte, low byte first, so list data needs no alignment.
static uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
static int16_t I16(const uint8_t *p) { return int16_t(U16(p)); }
static uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint32_t ShapeListCheck(const uint8_t *list, uint32_t size, char *why, uint32_t whySize)
{
    if (size < SHAPE_LIST_HEADER) {
        std::snprintf(why, whySize, "shape list of %u bytes is shorter than its 8-byte header", size);
        return 0;
    }
    const int32_t shapes = I16(list);
    if (shapes < 0) {
        std::snprintf(why, whySize, "shape count %d is negative", shapes);
        return 0;
    }
    uint32_t at = SHAPE_LIST_HEADER;
    for (int32_t i = 0; i < shapes; i++) {
        // at never exceeds size here, so the unsigned subtraction cannot wrap: the header test and
        // the point test below keep it so.
        if (size - at < SHAPE_HEADER) {
            std::snprintf(why, whySize, "shape count %d: shape %d lies past the list's %u bytes", shapes, i, size);
            return 0;
        }
        const int32_t points = I16(list + at);
        if (points < 0) {
            std::snprintf(why, whySize, "point count %d of shape %d is negative", points, i);
            return 0;
        }
        if (list[at + 3] > 4) {
            std::snprintf(why, whySize, "anchor %u of shape %d is not 0..4", list[at + 3], i);
            return 0;
        }
        at += SHAPE_HEADER;
        // Comparing with the remaining bytes avoids adding to at first. The count is at most
        // 32767, so the product, 131068 at most, cannot overflow.
        if (uint32_t(points) * 4u > size - at) {
            std::snprintf(why, whySize, "point count %d of shape %d runs past the list's %u bytes", points, i, size);
            return 0;
        }
        at += uint32_t(points) * 4u;
    }
    return 1;
}

uint32_t ShapeListDuration(const uint8_t *list) { return U32(list + 4); }

// Speed is in 256ths: 128 turns 1000 ms into 500. The 64-bit product keeps long times from
// overflowing. Speed 0 leaves the time as it is, and SHAPE_SPEED_ALL gives a clock so late that a
// list with ordinary start times shows whole.
uint32_t ShapeListClock(const uint8_t *list, uint32_t elapsed)
{
    const uint32_t speed = U16(list + 2);
    if (speed == 0) return elapsed;
    if (speed == SHAPE_SPEED_ALL) return 0x7fffffffu;
    return uint32_t(uint64_t(elapsed) * speed / 256u);
}

uint32_t ShapeReachedPoints(const uint8_t *shape, uint32_t t)
{
    const uint32_t start = U32(shape + 4);
    if (t < start) return 0;
    const uint32_t since = t - start;
    // The top 10 bits of a point hold its time in 20 ms steps after the shape's start, so 50 means
    // 1000 ms. Counting stops at the first point not yet due, even if a later one has an earlier
    // time.
    const int32_t points = I16(shape);
    uint32_t r = 0;
    while (int32_t(r) < points && (U32(shape + SHAPE_HEADER + 4 * r) >> 22) * 20u <= since) r++;
    return r;
}

// Moves bit 10 to the sign bit and back, giving -1024 to 1023: 0x7ff becomes -1.
static float Signed11(uint32_t bits) { return float(int32_t(bits << 21) >> 21); }

void ShapePointPosition(uint32_t point, uint32_t anchor, float *x, float *y)
{
    const float px = Signed11(point & 0x7ffu), py = Signed11((point >> 11) & 0x7ffu);
    const float w = float(gQKScreenWidth), h = float(gQKScreenHeight);
    switch (anchor) {
    // The factor is 1/1023, so the largest coordinate, 1023, falls on the right or bottom edge.
    // The other anchors take coordinates as unscaled pixels from a corner with a 20 pixel margin.
    case 0: *x = px * (w * 0.0009775171f); *y = py * (h * 0.0009775171f); return;
    case 1: *x = 20.0f + px; *y = 20.0f + py; return;
    case 2: *x = w - 20.0f + px; *y = 20.0f + py; return;
    case 3: *x = 20.0f + px; *y = h - 20.0f + 10.0f + py; return;
    default: *x = w - 20.0f + px; *y = h - 20.0f + 12.0f + py; return;
    }
}

static const uint32_t kShapeColours[5] = {0xffc8c800u, 0xffc80000u, 0xff00c800u, 0xff000000u, 0xffc8c8c8u};
static const float kShapeWidths[3] = {2.0f, 5.0f, 10.0f};

// An arena with neither used nor free space has not been set up, so nothing may be allocated from
// it.
static bool RegionExists(QKRenderArena arena) { return QKRenderArenaUsed(arena) + QKRenderArenaLeft(arena) != 0; }

// Answers 1 when at least one point is reached.
static uint32_t DrawShape(const uint8_t *shape, uint32_t t)
{
    const uint32_t r = ShapeReachedPoints(shape, t);
    // One point makes no strip, but it still answers 1 so that ShapeListDraw goes on to the next
    // shape.
    if (r < 2) return r;
    const uint32_t style = shape[2], anchor = shape[3];
    // Styles past the tables take their last entry.
    const uint32_t colour = kShapeColours[(style & 0xf) < 5 ? (style & 0xf) : 4];
    // The low four bits of the style pick the colour and the high four the width: 0x21 takes
    // colour 1 and width 10. The width is applied to both sides of the line, so the stroke is
    // twice as wide.
    const float width = kShapeWidths[(style >> 4) < 3 ? (style >> 4) : 2];
    if (!RegionExists(QKRENDER_ARENA_VERTICES1) || !RegionExists(QKRENDER_ARENA_ITEMS)) return 1;
    Vertex2D *v = static_cast<Vertex2D *>(QKRenderAllocVertices(size_t(2 * r) * sizeof(Vertex2D)));
    Item2D *item = static_cast<Item2D *>(QKRenderAllocItem(sizeof(Item2D)));
    if (!v || !item) return 1;
    const float d = 10000.0f;
    float z = gQK2DDepth.q - gQK2DDepth.p / d + gQK2DDepth.bias;
    z = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
    const float rhw = gQK2DDepth.r / d;
    const uint8_t *points = shape + SHAPE_HEADER;
    float lastX = 1.0f, lastY = 0.0f;
    for (uint32_t j = 0; j < r; j++) {
        // The direction at a point runs from its previous to its next neighbour, and an end point
        // stands in for its missing one. With three points the middle one uses 0 and 2, the first
        // 0 and 1.
        const uint32_t a = j == 0 ? 0 : j - 1, b = j == r - 1 ? r - 1 : j + 1;
        float ax, ay, bx, by, px, py;
        ShapePointPosition(U32(points + 4 * a), anchor, &ax, &ay);
        ShapePointPosition(U32(points + 4 * b), anchor, &bx, &by);
        ShapePointPosition(U32(points + 4 * j), anchor, &px, &py);
        float dx = bx - ax, dy = (by - ay) * 0.75f;
        const float length = std::sqrt(dx * dx + dy * dy);
        // Equal neighbours have no direction: keep the last one.
        if (length > 0.0f) {
            dx /= length;
            dy /= length;
            lastX = dx;
            lastY = dy;
        } else {
            dx = lastX;
            dy = lastY;
        }
        const float nx = width * dy, ny = -width * dx;
        // The texture's two ends sit on the first and the last reached point, with its middle
        // between them, so the end moves along as the stroke grows.
        const float u = j == 0 ? 0.0f : j == r - 1 ? 1.0f : 0.5f;
        v[2 * j] = {px + nx, py + ny, z, rhw, colour, 0xff000000u, u, 1.0f};
        v[2 * j + 1] = {px - nx, py - ny, z, rhw, colour, 0xff000000u, u, 0.0f};
    }
    // Runs before the library test, so strips can be observed without the texture being loaded.
    if (gShapeStripHook) gShapeStripHook(v, 2 * r);
    if (sShapesLibrary < 0) return 1;  // no stroke texture: nothing to draw with
    std::memset(static_cast<void *>(item), 0, sizeof *item);
    item->header.type = gQK2DItemType;
    item->vertices = v;
    item->flags = QK2D_TRIANGLESTRIP | QK2D_TEXTURED;
    item->vertexCount = uint16_t(2 * r);
    item->textureId = SHAPE_TEXTURE;
    item->textureSet = uint8_t(sShapesLibrary < 0 ? 0 : sShapesLibrary);
    item->shaderMode = 4;
    if (QK2DClipItem(item)) QKRenderPush(&item->header, &gRenderLists[SHAPES_LIST]);
    return 1;
}

// Trusts the counts in the list, so the list must have passed ShapeListCheck. The first shape with
// no reached point ends the drawing, which means shapes have to be stored in order of their start.
void ShapeListDraw(const uint8_t *list, uint32_t elapsed)
{
    const uint32_t t = ShapeListClock(list, elapsed);
    const int32_t shapes = I16(list);
    const uint8_t *shape = list + SHAPE_LIST_HEADER;
    for (int32_t i = 0; i < shapes; i++) {
        if (!DrawShape(shape, t)) return;
        shape += SHAPE_HEADER + 4u * uint32_t(I16(shape));
    }
}

void ShapesInit()
{
    sShapesLibrary = QKTexFileOpen("GlobTex");
    if (sShapesLibrary < 0) return;
    TextureInfo info;
    QKTexFileUseTexture(sShapesLibrary, SHAPE_TEXTURE, &info);
}

// The texture is released while its library is still open, and the reset makes a second call do
// nothing.
void ShapesShutdown()
{
    if (sShapesLibrary < 0) return;
    QKTexFileReleaseTexture(sShapesLibrary, SHAPE_TEXTURE);
    QKTexFileClose(sShapesLibrary);
    sShapesLibrary = -1;
}

// ---- interface sprites

UISpriteRect gUISprites[UISPRITE_COUNT] = {
    {1, 1, 44, 29, 0, 3},    {1, 61, 44, 29, 0, 3},   {31, 99, 44, 29, 0, 3}, {46, 1, 36, 21, 0, 3},
    {46, 23, 36, 21, 0, 3},  {46, 45, 36, 21, 0, 3},  {1, 31, 29, 29, 0, 3},  {1, 91, 29, 29, 0, 3},
    {83, 1, 21, 21, 0, 3},   {83, 23, 21, 21, 0, 3},  {83, 45, 21, 21, 0, 3}, {31, 44, 12, 12, 0, 3},
    {31, 31, 12, 12, 0, 3},  {105, 14, 8, 12, 0, 3},  {113, 1, 8, 12, 0, 3},  {115, 15, 11, 10, 0, 3},
    {46, 67, 15, 15, 0, 3},  {66, 83, 15, 15, 0, 3},  {85, 83, 13, 15, 0, 3}, {85, 67, 12, 15, 0, 3},
    {46, 83, 19, 15, 0, 3},  {62, 67, 19, 15, 0, 3},  {106, 1, 6, 11, 0, 3},
};

void UISpritesSetTexture(int32_t library)
{
    for (UISpriteRect &r : gUISprites) r.library = uint32_t(library);
}
