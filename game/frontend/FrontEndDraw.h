// The menus' common look: a thin frame of corner and edge pieces cut from
// one texture, a translucent panel with that frame, text with a soft drop
// shadow, and the four button prompts (accept, back, change, move) at the
// bottom of the screen, each a shadowed text beside a button icon.
#pragma once

#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

enum : uint32_t {
    FRONTEND_FRAME_LIST = 11,
    FRONTEND_PROMPT_LIST = 19,
    FRONTEND_FRAME_TEXTURE = 18,   // of "GlobTex"
};

// The two prompt columns, set from the screen width by the overlay layout.
extern float gFrontEndPromptLeftX, gFrontEndPromptRightX;
// The overlay layout index; 1 and 7 give panels their tab.
extern uint32_t gFrontEndLayoutIndex;

// Left column (W - 448) / 2 + 30, right column W / 2 + 30.
void FrontEndLayoutPrompts(uint32_t screenWidth);
void FrontEndDrawFrame(float x, float y, float width, float height);
void FrontEndDrawPanel(uint32_t alpha, float x, float y, float width, float height);
void FrontEndDrawTextShadowed(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font,
                              RenderList *list, uint32_t align);
void FrontEndDrawPromptAccept(const char *text, float y, uint32_t textColour, uint32_t iconColour);
void FrontEndDrawPromptBack(const char *text, float y, uint32_t textColour, uint32_t iconColour);
void FrontEndDrawPromptChange(const char *text, float y, uint32_t textColour, uint32_t iconColour);
void FrontEndDrawPromptMove(const char *text, float y, uint32_t textColour, uint32_t iconColour);
