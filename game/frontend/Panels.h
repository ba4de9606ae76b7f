// The front end's self-contained panels, all with one look (a dark blue
// box whose ends fade out over 32 pixels): the player's profile card with
// its statistics and pictures, the helmet and livery pictures of the player
// and team pages, the disk message box, the subtitles and text panels of
// sequences and lessons, the pit menu's button prompts; and leaving the
// garage.
#pragma once

#include "engine/QK3D/QKWidgets.h"

#include <cstdint>

// The season texture set's picture textures, by the header slot that names
// them.
enum SeasonPicture : uint32_t {
    SEASON_PICTURE_PORTRAIT = 0,
    SEASON_PICTURE_HELMET = 1,
    SEASON_PICTURE_LIVERY = 2,
    SEASON_PICTURE_TRACK = 3,
};

enum : uint32_t {
    PANEL_COLOUR = 0xFF082471u,    // (8, 36, 113)
    PANEL_FADE = 32,
    SUBTITLE_ROW = 398 - 20,
};

// The texture id of a season picture texture, -1 without a season.
int32_t FrontEndSeasonTexture(SeasonPicture picture);
// A frame of a season picture texture, blended at (x, y).
void FrontEndDrawSeasonPicture(SeasonPicture picture, int32_t frame, float x, float y, RenderList *list);
// The panel box with its fading left and right ends.
void FrontEndDrawPanelBox(RenderList *list, float x, float y, float width, float height, bool leftFade,
                          bool rightFade);
// Set bits among bits 0 to 13 of the three unlock words.
uint32_t FrontEndUnlockCount(const uint32_t words[3]);

// The life of a widget that opens openMs after its appear time, stamps the
// time (word 6) while open and closes over closeMs from its closing stamp;
// with skipClose it closes at once.
uint32_t FrontEndTimedWidgetUpdate(Widget *widget, uint32_t openMs, uint32_t closeMs, bool skipClose);

uint32_t FrontEndProfileCardUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndProfileCardDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// The card's width at a fade for a profile name.
float FrontEndProfileCardWidth(const char *name, float f);
void FrontEndHelmetPictureDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndLiveryPictureDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndMessageBoxDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

void FrontEndDrawSubtitles();
// Splits a line at spaces into rows no wider than width (a word wider than
// that keeps a row of its own); calls row for each. The line is unchanged.
void FrontEndWrapText(const char *line, int32_t width, int32_t font, void (*row)(const char *text, void *user),
                      void *user);
void FrontEndDrawTextPanel();
void FrontEndLeaveGarage();
void PitMenuDrawPrompts(int32_t driver);
