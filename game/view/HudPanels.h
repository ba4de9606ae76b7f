// HUD panels: small instruments placed into the anchor slots of a view by a
// numbered layout, updated every game-control tick and drawn every frame.
#pragma once
#include "engine/QKGameObject.h"
#include <cstdint>

struct View;
struct CarRecord;

typedef void (*HudPanelCreate)(int32_t x, int32_t y);
typedef void (*HudPanelDestroy)();
typedef void (*HudPanelUpdate)(QKObjectHandle car, QKGameObject *object, CarRecord *record);
typedef void (*HudPanelDraw)(int32_t x, int32_t y, QKObjectHandle car, QKGameObject *object, CarRecord *record,
                             uint32_t time);

struct HudPanelType {
    uint32_t id;
    uint32_t reserved;
    HudPanelCreate create;
    HudPanelDestroy destroy;
    HudPanelUpdate update;
    HudPanelDraw draw;
    uint32_t width, height;
};

enum : uint32_t {
    HUD_PANEL_TYPES = 18,
    HUD_LAYOUTS = 7,
    HUD_SLOTS = 8,
    HUD_EDITABLE_IDS = 15,
    HUD_SET_PANELS = 10,
    HUD_OVERLAY_ANCHORS = 4,
};

extern HudPanelType gHudPanelTypes[HUD_PANEL_TYPES];

struct HudLayoutSlot {
    uint32_t *ids;                // ended by 0, or null
    uint32_t count;
    int16_t xStep, yStep;
};
struct HudLayout {
    HudLayoutSlot slots[HUD_SLOTS];
};
extern HudLayout gHudLayouts[HUD_LAYOUTS];
// Layout 0's editable lists.
extern uint32_t gHudEditableIds[HUD_SLOTS][HUD_EDITABLE_IDS + 1];

struct HudPlacedPanel {
    uint32_t id;
    uint32_t type;                // index in gHudPanelTypes
    int32_t x, y;                 // screen pixels
};
struct HudPanelSet {
    int32_t layout;               // -1 none
    int16_t view;
    uint16_t count;
    int16_t margin[4];            // left, right, top, bottom
    HudPlacedPanel panels[HUD_SET_PANELS];
};

struct HudOverlayAnchor {
    int32_t x, y;
    int32_t car;                  // car index, -1 none
};
extern HudOverlayAnchor gHudOverlayAnchors[HUD_OVERLAY_ANCHORS];

extern uint32_t gHudReplayCollapsed;
extern uint32_t gHudReplayCommand;

void HudPanelsInit();
void HudPanelsShutdown();
// The "GlobTex" set the HUD draws from (-1 while it is not open).
int32_t HudGlobTex();
// A reference on a "GlobTex" texture, opening the set with the first.
void HudGlobTexAcquire(uint32_t id);
void HudGlobTexRelease(uint32_t id);
void HudPanelSetInit(HudPanelSet *set, int32_t view);
void HudPanelsApplyLayout(HudPanelSet *set, int32_t layout);
void HudPanelsReapply(HudPanelSet *set);
int32_t HudPanelsGetLayout(const HudPanelSet *set);
void HudPanelsUpdate(HudPanelSet *set);
void HudPanelsDraw(HudPanelSet *set, uint32_t time);
void GameSoundPlay(uint32_t n);
