// What activating a menu item does: open another page, apply the page's
// settings on the way back, or start a launch (the page closes, the launch
// sequence fades out and requests the session). Also the step that turns a
// typed name into the current profile's names, and the input set-up the
// starting actions share.
#pragma once

#include <cstdint>

struct Widget;

enum : uint32_t {
    MENU_ACTION_SOUND = 0,
    MENU_TEXT_GUEST = 770,
    // The profile's marks byte, by the set-up page whose mode they belong to.
    PROFILE_FLAG_CHAMPIONSHIP = 0x1,       // its event index is the next byte
    PROFILE_FLAG_CHAMPIONSHIP_SAVED = 0x2,
    PROFILE_FLAG_RACE_SAVED = 0x4,         // page 2's mode
    PROFILE_FLAG_SPECIAL_SAVED = 0x8,      // page 8's mode
};

extern int32_t gDiscardReturnPage;        // 2, 5 or 8: where page 57's discard leads
extern int32_t gFrontEndHomePage;         // 0, 2 or 18: the page after a session
extern uint32_t gRenameMode;              // the name entry renames the current profile
extern uint32_t gPlayerCarOption[4];      // per local player, for the player car's creation
extern int32_t gMenuPlayerDevice[4];      // each local player's input device
extern int32_t gMenuPlayerSlot;           // driver slot of the player using the in-race menu
#include "game/frontend/Masterclass.h"

void FrontEndItemActivate(Widget *widget);
void FrontEndConfirmProfileName();
// Draw detail 0, 1 or 2 (other values the middle one) into the scene and car
// renderers' distances.
void FrontEndApplyDrawDetail(uint32_t detail);
// Binds the local players' input devices before a session starts.
void FrontEndInputSetup();
// The team record of a driver choice through a season driver list (first
// choice text 841 or 905); 0 for the player's own entry or a value outside.
uint32_t FrontEndDriverChoiceTeam(uint32_t firstText, int32_t value);
