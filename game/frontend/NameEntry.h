// Typing a name: the entry widget of the name pages (a new profile, the
// driver's name, the custom team's name) and the on-screen keyboard that
// stands in for a missing keyboard device. Both feed on the input layer's
// typed-character buffer, so an on-screen key reaches the entry exactly as
// a typed character does. A new profile's entry also takes five codes.
#pragma once

#include "engine/QK3D/QKWidgets.h"

#include <cstdint>

enum : uint32_t {
    NAME_ENTRY_SIZE = 48,
    KEYBOARD_KEYS = 40,
    KEYBOARD_UPPER = 40,           // gKeyboardCase of the upper case
    NAME_ENTRY_CURSOR = 172,
};

// The edit buffer and the copy the entry draws (with the cursor).
extern char gNameEntryBuffer[NAME_ENTRY_SIZE], gNameEntryEdit[NAME_ENTRY_SIZE];
// Set when a new profile was refused the guest's name.
extern uint32_t gNameEntryRefused;
extern uint32_t gKeyboardCase;
extern int32_t gKeyboardFocusKey;
extern int32_t gKeyboardClip[4];   // left, top, right, bottom
// The 80 key characters, 40 a case, row by row.
extern const uint8_t kKeyboardKeys[2 * KEYBOARD_KEYS];

// 1 for a character a name may hold: a Windows-1252 byte with a glyph, or a
// blank.
uint32_t NameEntryPrintable(uint8_t c);

void FrontEndNameEntryActivate(Widget *widget);
uint32_t FrontEndNameEntryUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndNameEntryDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

Widget *FrontEndCreateKeyboard();
uint32_t FrontEndKeyboardUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndKeyboardDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndKeyActivate(Widget *widget);
uint32_t FrontEndKeyUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndKeyDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

// The prompt bar's name of the focused key: a text id (a run-time slot for
// a plain character), and whether it shows bright.
uint32_t FrontEndKeyboardKeyText();
uint32_t FrontEndKeyboardKeyBright();

// The profile made from the edit buffer: the guest's defaults under the
// name (an empty name or the guest's own gives the guest), with its team
// name and the reward flags.
void NameEntryMakeProfile();
