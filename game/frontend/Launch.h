// The launch sequence and the page curtain. A launch is the one way out of
// the front end: a module stores an action and sets the launch state to 1;
// the screen fades out with the logo flying to the centre, the action runs
// (usually a session request), the program waits while the session loads and
// fades back in. The curtain frames every menu page: two bars close in from
// the screen edges, a header strip and the title slide in from the left.
// Both run once per frame from the FrontEnd object's draw.
#pragma once

#include <cstdint>

enum : uint32_t {
    LAUNCH_FADE_MS = 1000,
    LAUNCH_ZOOM_MS = 300,
    LAUNCH_BUSY_DELAY_MS = 100,
    CURTAIN_MS = 300,
    CURTAIN_TITLE_MS = 450,        // the title starts; it takes 150 ms more
    LAUNCH_BACKDROP_LIST = 3,
    CURTAIN_BAND_LIST = 8,
    CURTAIN_LINE_LIST = 10,
    CURTAIN_TITLE_LIST = 11,
    LAUNCH_LOGO_LIST = 20,
    LAUNCH_LOGO_NEAR_LIST = 16,
    CURTAIN_STRIP_TEXTURE = 18,    // of "GlobTex"
    LAUNCH_BUSY_TEXTURE = 41,      // of "GlobTex"
};

// Launch state 0..12 (0 idle), the action performed when the fade-out ends,
// and the time the state began.
extern uint32_t gFrontEndLaunchState, gFrontEndLaunchAction, gFrontEndLaunchStamp;
// Curtain state: 0 none, 1 start opening, 2 opening, 3 open, 4 start
// closing, 5 closing; its action (0, 1, 7, 20 or 22) runs when a closing
// ends; the stamp is when the opening began or when the closing ends.
extern uint32_t gFrontEndCurtainState, gFrontEndCurtainAction, gFrontEndCurtainStamp;
extern uint32_t gFrontEndBackdropStamp;   // gQKFrameCount of the last backdrop draw
// The page and item that started the launch.
extern int32_t gFrontEndLaunchPage, gFrontEndLaunchItem;
// Set by action 10 while a Masterclass runs; the runner clears it when its
// next step starts.
extern uint32_t gMasterclassStepRequest;
// What the logo zoom publishes for the Season Intro screen: base / z and y / z.
extern float gLogoZoomScale, gLogoZoomOffset;
// The width of the curtain's page layouts.
extern float gFrontEndPageLayoutWidth[8];
// The season's logo texture in the season set, -1 none.
extern int32_t gFrontEndSeasonLogoTexture;

// What the last frame of the front end drew, for the dumps and the tests.
struct FrontEndFrameLook {
    uint32_t backdrops;            // backdrop draws this frame
    uint32_t logo;                 // 0 none, 1 spin, 2 zoom
    float logoT;
    float logoX, logoY, logoZ;
    uint32_t busy;                 // the busy icon drawn
    uint32_t bars;                 // the curtain's lines and band drawn
    int32_t top, bottom;
    uint32_t bandColour;           // ARGB
    uint32_t strips;               // header strip copies drawn (0..3)
    float stripX;                  // x of the lower half of the first copy
    uint32_t title;
    int32_t titleX;
};
extern FrontEndFrameLook gFrontEndLook;

void FrontEndRunFrame(uint32_t time);
void FrontEndRunLaunch(uint32_t time);
// Starts a launch with an action: the fade restarts from state 1.
void FrontEndLaunch(uint32_t action);
// Replaces the action; a fade-out already running keeps its timing.
void FrontEndLaunchKeepFade(uint32_t action);
void FrontEndDrawBackdrop();
void FrontEndPlaceLogoSpin(float t);
void FrontEndPlaceLogoZoom(float t);
void FrontEndRunCurtainAction();
void FrontEndDrawBusyIcon(uint32_t withSquare, uint32_t elapsed);
// Back to the start-up state (tests).
void FrontEndLaunchReset();
