/*
 * Shows a timed message in large form, as flat text, a picture or 3-D text, each held by one game
 * object. BigTextCreate hands its record to Create through sPending, and Create copies the fields
 * and the start time into the object's data. The string or picture is kept by address, so it must
 * outlive the object. From then on everything follows from the elapsed time: Update destroys the
 * object once its total has run out, and Draw derives opacity and, for flat text and pictures,
 * scale from the same fractions.
 */
#include "game/view/BigText.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKFont3D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "game/shell/Main.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/Views.h"

#include <algorithm>
#include <cstring>

namespace {

enum : uint32_t { kRenderList = 16 };
// Camera-space depth of 3-D text before its size scales it.
constexpr float kText3DDepth = 10000.0f;

struct BigTextItem {
    uint16_t flags, x, y, size;
    const void *source;        // the string or the picture record
    uint32_t start;
    float hold, total;
    uint32_t colour;
    ModelInstance *instance;   // 3-D kind; its frame is the item's own
    float width;
};
static_assert(sizeof(BigTextItem) <= QKGAMEOBJECT_DATA_SIZE, "a big text fits its object");

// Set only while BigTextCreate runs; Create takes it and clears it at once, so a later object
// cannot pick up an old record.
const BigTextRecord *sPending = nullptr;

BigTextItem *Item(QKGameObject *object) { return reinterpret_cast<BigTextItem *>(object->data); }

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

BigTextFractions Fractions(const BigTextItem *item)
{
    // Unsigned subtraction, so the elapsed time stays right when the clock wraps.
    return BigTextGetFractions(gQKCurrentTime - item->start, item->hold, item->total);
}

void Create(QKGameObject *object, uint32_t)
{
    BigTextItem *item = Item(object);
    // Cleared before any early return, so Destroy finds a null instance when no 3-D text was made.
    std::memset(item, 0, sizeof *item);
    const BigTextRecord *r = sPending;
    sPending = nullptr;
    if (!r) return;
    item->flags = r->flags;
    item->x = r->x, item->y = r->y, item->size = r->size;
    item->source = (r->flags & BIGTEXT_PICTURE) ? static_cast<const void *>(r->picture) : r->text;
    item->hold = float(r->hold), item->total = float(r->total);
    item->colour = r->colour;
    item->start = gQKCurrentTime;
    // The picture flag wins when both are set, matching the order of the branches in Draw.
    if ((r->flags & (BIGTEXT_PICTURE | BIGTEXT_3D)) == BIGTEXT_3D) {
        Model *font = MainFont3D((r->flags & BIGTEXT_FONT_C) ? 0 : 1);
        if (!font) return;
        FrameNode *frame = QKFrameCreate(nullptr);
        frame->local.m[3][2] = kText3DDepth;
        QKFrameInvalidate(frame);
        item->instance = QK3DInstanceCreate(frame, font);
        Font3DText *text = QKFontSetText3D(item->instance, r->text);
        item->width = text ? 2.0f * text->bound.halfExtents.x : 0.0f;
    }
}

void Destroy(QKGameObject *object)
{
    BigTextItem *item = Item(object);
    if (item->instance) {
        // The frame is reachable only through the instance, so its address is taken before the
        // instance goes.
        FrameNode *frame = item->instance->frame;
        QK3DInstanceDestroy(item->instance);
        QKFrameDestroy(frame);
        item->instance = nullptr;
    }
    // A view still tied to this object is released, so that it doesn't keep the handle of a
    // destroyed object.
    if (View *view = ViewFindByHandle(object->handle, nullptr)) {
        view->flags &= ~VIEW_NAMED;
        view->owned = QK_NO_OBJECT;
    }
}

void Update(QKGameObject *object)
{
    // A total of 0 gives a time fraction of 0, so such an item stays until something else destroys
    // it.
    if (Fractions(Item(object)).time >= 1.0f) QKGameObjectDestroy(object);
}

int32_t PictureLibrary(int32_t set)
{
    // A set is either one of the named values or a library number already; Draw skips the picture
    // when the result is negative.
    if (set == BIGTEXT_SET_GLOBTEX || set == BIGTEXT_SET_GLOBTEX_TOO) return HudGlobTex();
    if (set == BIGTEXT_SET_STANDARD) return gStandardLibrary;
    return set;
}

void Draw(QKGameObject *object, uint32_t)
{
    const BigTextItem *item = Item(object);
    // A hidden item still ages, since Update doesn't look at this flag.
    if (!(item->flags & BIGTEXT_VISIBLE)) return;
    const BigTextFractions f = Fractions(item);
    // The colour's top byte is its own opacity, scaled by the fade: 0x80 halfway through the fade
    // gives 64.
    const uint32_t alpha = uint32_t(float(item->colour >> 24) * BigTextAlpha(f));
    const uint32_t colour = (item->colour & 0x00ffffffu) | alpha << 24;
    const float scale = BigTextScale(item->flags, f.time);
    const Viewport *vp = gCurrentViewport;
    const bool sized = vp && vp->width > 0;
    const float cx = sized ? vp->fCentreX : 320.0f, cy = sized ? vp->fCentreY : 240.0f;
    RenderList *list = &gRenderLists[kRenderList];

    if (item->flags & BIGTEXT_PICTURE) {
        const BigTextPicture *p = static_cast<const BigTextPicture *>(item->source);
        if (!p) return;
        Sprite s = {};
        s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_SCALE | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE |
                  QK2D_SPRITE_CENTRED;
        if (f.fade > 0.0f) {
            s.flags |= QK2D_SPRITE_JITTER;
            s.jitter = f.fade;
            s.jitterSeed = item->start;
        }
        s.library = PictureLibrary(p->set);
        if (s.library < 0) return;
        s.textureId = p->texture;
        s.list = list;
        s.x = cx, s.y = cy;
        s.colour = colour;
        s.blendMode = 2;
        s.sourceX = p->u, s.sourceY = p->v, s.sourceWidth = p->w, s.sourceHeight = p->h;
        s.scaleX = s.scaleY = scale;
        QK2DDrawSprite(&s);
    } else if (item->flags & BIGTEXT_3D) {
        if (!item->instance) return;
        QKFontSetText3DColour(item->instance, colour, colour);
        // By default the position is an offset from the centre. For a centre of 320, 240 and an
        // item at 400, 100 that is 80, -140; PLACE_X takes 400, 100 as they are, and PLACE_Y flips
        // the vertical offset to give 80, 140. PLACE_X wins over PLACE_Y.
        float px = float(item->x) - cx, py = float(item->y) - cy;
        if (item->flags & BIGTEXT_PLACE_X)
            px = float(item->x), py = float(item->y);
        else if (item->flags & BIGTEXT_PLACE_Y)
            px = float(item->x) - cx, py = cy - float(item->y);
        if (item->flags & BIGTEXT_LIFT) py += 1100.0f;
        // Size 0 would divide by zero: the farthest placement instead.
        const float k = item->size ? std::min(item->width / float(item->size), 25.0f) : 25.0f;
        // Offsets and depth are scaled by the same k, so in perspective the text keeps its place
        // on screen and only its apparent size changes. A width of 3000 at size 300 gives k = 10;
        // size 600 gives k = 5, half as far away and twice as large.
        FrameNode *frame = item->instance->frame;
        frame->local.m[3][0] = -px * k;
        frame->local.m[3][1] = -py * k;
        frame->local.m[3][2] = kText3DDepth * k;
        frame->local.m[3][3] = 1.0f;
        QKFrameInvalidate(frame);
        QK3DInstanceDraw(item->instance, list);
    } else {
        QKFontSetStyle(0, 2, scale, 0);
        HudText(static_cast<const char *>(item->source), int32_t(cx), int32_t(cy), colour, 1,
                QKFONT_ALIGN_CENTRE | QKFONT_ALIGN_MIDDLE, list);
        // The font style outlasts this call, so the scale is put back to 1 for text drawn later.
        QKFontSetStyle(0, 2, 1.0f, 0);
    }
}

}  // namespace

QKGameObjectClass gBigTextClass = {
    QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, Update, Draw, Create, Destroy, nullptr, nullptr, nullptr, nullptr, 40, "BigText", 0,
};

BigTextFractions BigTextGetFractions(uint32_t elapsed, float hold, float total)
{
    // No total means no end: fully opaque, never fading.
    if (total == 0.0f) return {0.0f, 1.0f, 0.0f};
    const float e = float(elapsed);
    BigTextFractions f;
    f.time = Clamp01(e / total);
    // No hold counts as already complete, which skips the fade-in. With hold 2000 and total 3000,
    // 2500 ms gives time 0.83, hold 1 and fade 0.5.
    f.hold = hold > 0.0f ? Clamp01(e / hold) : 1.0f;
    // A hold as long as the total ends at once.
    f.fade = total > hold ? Clamp01((e - hold) / (total - hold)) : (e >= total ? 1.0f : 0.0f);
    return f;
}

// Fades in over the first twentieth of the hold, stays opaque until the hold ends, then fades out.
// With a hold of 2000, 50 ms gives 0.025 * 20 = 0.5.
float BigTextAlpha(const BigTextFractions &f) { return f.hold < 0.05f ? f.hold * 20.0f : 1.0f - f.fade; }

// Grows from 6 to 10 or from 4 to 5 over the item's life, or stays at 5; GROW_MORE wins if both
// flags are set.
float BigTextScale(uint16_t flags, float timeFraction)
{
    if (flags & BIGTEXT_GROW_MORE) return timeFraction * 4.0f + 6.0f;
    if (flags & BIGTEXT_GROW) return timeFraction + 4.0f;
    return 5.0f;
}

QKGameObject *BigTextCreate(const BigTextRecord *record)
{
    sPending = record;
    QKGameObject *object = QKGameObjectCreate(&gBigTextClass, 0);
    // Cleared again in case Create never ran, since the record need only live as long as this
    // call.
    sPending = nullptr;
    return object;
}
