// The two screens of the award cards: the award card, which announces the
// cards just won one at a time, and the card album, 14 pages of three cards
// that slide in and out as the player pages, with a zoomed view of a held
// card's picture and back. Both draw only while the launch sequence holds
// the logo (launch state 9).
#pragma once

#include "engine/QK3D/QKWidgets.h"

#include <cstdint>

enum : uint32_t {
    ALBUM_TRANSITION_MS = 300,
    ALBUM_CARD_BACK = 48,          // "GlobTex": the card back, the ribbon and the
    ALBUM_RIBBON = 49,             // locked driver and team cards
    ALBUM_LOCKED_DRIVER = 50,
    ALBUM_LOCKED_TEAM = 51,
};

// The album's window (top, bottom, left, right) and its fade bands (top,
// bottom, sides).
struct AlbumWindow {
    float top, bottom, left, right;
    float bandTop, bandBottom, bandSide;
};
extern AlbumWindow gAlbumWindow;
extern uint32_t gAlbumTransitionStart;
extern float gAlbumFraction;

Widget *AwardCardCreate(Widget *parent);
uint32_t AwardCardUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void AwardCardDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// The card the award screen shows (3 p + s), -1 none.
int32_t AwardCardShown();

Widget *CardAlbumCreate(Widget *parent);
uint32_t CardAlbumUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void CardAlbumDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// The caption text of the selected card.
uint32_t CardAlbumCaption(uint32_t page, uint32_t slot);
// The alpha of a piece at y within the window's vertical bands; 0 outside.
uint32_t CardAlbumBandAlpha(float y);
