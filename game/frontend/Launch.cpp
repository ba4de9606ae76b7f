/*
 * Runs two timed state machines once a frame: the launch sequence, which covers a session change
 * with a moving logo, and the curtain, which frames the in-race menu with lines, a band and a
 * title. FrontEndLaunch stores an action and starts the fade; when the fade ends, the action posts
 * a session request and picks the state that waits for it. Both machines measure time from their
 * own stamps and share the curtain's state and action. FrontEndRunFrame steps the launch first, so
 * a curtain change it makes shows in the same frame. What was placed is noted in gFrontEndLook.
 */
#include "game/frontend/Launch.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKFrame.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/race/Standings.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackGeometry.h"
#include "game/view/HudOverlay.h"
#include "game/view/Views.h"

#include <algorithm>
#include <climits>

// Launch states: 0 idle, 1 and 2 fade out, 3 hold, 4 and 5 fade in, 6 wait for loading, 7 and 8
// zoom from rest, 9 hold zoomed, 10 and 11 zoom back, 12 wait for a replay seek. States 1, 4, 7
// and 10 only take the stamp and pass on.
uint32_t gFrontEndLaunchState = 0, gFrontEndLaunchAction = 0, gFrontEndLaunchStamp = 0;
// Curtain states: 0 off, 1 and 2 opening, 3 open, 4 and 5 closing. While closing, the stamp holds
// the end time instead of the start.
uint32_t gFrontEndCurtainState = 0, gFrontEndCurtainAction = 0, gFrontEndCurtainStamp = 0;
uint32_t gFrontEndBackdropStamp = UINT32_MAX;
int32_t gFrontEndLaunchPage = -1, gFrontEndLaunchItem = 0;
uint32_t gMasterclassStepRequest = 0;
float gLogoZoomScale = 1.0f, gLogoZoomOffset = 0.0f;
float gFrontEndPageLayoutWidth[8] = {};
int32_t gFrontEndSeasonLogoTexture = -1;
FrontEndFrameLook gFrontEndLook = {};

// The race-management names of the launch state and action.
uint32_t &gFrontEndRequest = gFrontEndLaunchState;
uint32_t &gFrontEndRequestPage = gFrontEndLaunchAction;



namespace {

void Request(uint32_t code)
{
    // The request is only noted here; the abort flag ends the current run so that it can be acted
    // on.
    gPendingSessionRequest = code;
    gQKRunAbort = 1;
}

// A session request and the launch state that waits for it.
void Go(uint32_t request, uint32_t next)
{
    Request(request);
    gFrontEndLaunchState = next;
}

void PauseSounds() { QKSoundPauseAll(1); }
void ResumeSounds() { QKSoundPauseAll(0); }

bool SeasonIntro() { return gCurrentSession == SESSION_SEASON_INTRO; }

// Render states and model draws take room in the frame's item arena, which a
// frame without a device (the console run) does not have.
bool CanQueue() { return QKRenderArenaLeft(QKRENDER_ARENA_ITEMS) >= 256; }

float Aspect()
{
    // At least 1, so a window of no height does not divide by zero. The result is 0 at 4:3 and 1
    // at 16:9.
    const float h = float(std::max<uint32_t>(gQKScreenHeight, 1));
    return QKInverseLerp(4.0f / 3.0f, 16.0f / 9.0f, float(gQKScreenWidth) / h);
}

// The logo's distance at rest: its model height, nearer on wider screens.
float LogoBase() { return gLogoModelHeight * QKLerp(0.999f, 0.8f, Aspect()); }

void PlaceLogo(float x, float y, float z, uint32_t kind, float t)
{
    // Noted before the frame is tested, so the placement can be read even when no logo is loaded.
    gFrontEndLook.logo = kind;
    gFrontEndLook.logoT = t;
    gFrontEndLook.logoX = x, gFrontEndLook.logoY = y, gFrontEndLook.logoZ = z;
    if (!gFrontEndLogoFrame) return;
    // Only the translation row is written, which leaves a rotation set beforehand in place.
    gFrontEndLogoFrame->local.m[3][0] = x;
    gFrontEndLogoFrame->local.m[3][1] = y;
    gFrontEndLogoFrame->local.m[3][2] = z;
    QKFrameInvalidate(gFrontEndLogoFrame);
}

void ResetLogoFrame()
{
    if (!gFrontEndLogoFrame) return;
    // Starts each placement from identity; otherwise the spin would add up from frame to frame.
    QKMatrixIdentity(&gFrontEndLogoFrame->local);
    QKFrameInvalidate(gFrontEndLogoFrame);
}

void DrawLogo(RenderList *list, bool depthOff)
{
    if (!gFrontEndLogoInstance || !CanQueue()) return;
    if (depthOff) {
        // The states are queued in the same list as the model, so they take effect around this
        // draw, and both are turned on again for whatever follows.
        QKSysQueueRenderState(QKRS_ZWRITE, 0, list);
        QKSysQueueRenderState(QKRS_ZTEST, 0, list);
    }
    QK3DInstanceDraw(gFrontEndLogoInstance, list);
    if (depthOff) {
        QKSysQueueRenderState(QKRS_ZWRITE, 1, list);
        QKSysQueueRenderState(QKRS_ZTEST, 1, list);
    }
}

bool StillLoading()
{
    // Covers the whole path of a request: posted, switching, and models still arriving. State 6
    // fades in only when all of these are clear.
    return QK3DModelsPending() || gPendingSessionRequest || gSessionSwitching || gMasterclassStepRequest ||
           gLoadingDepth;
}

void ApplySoundOptions()
{
    // The replay flags are dropped before the options are applied, so they are applied as for live
    // play.
    gReplayState &= ~uint32_t(REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED);
    gSessionExtraFlags &= ~0x6u;
    FrontEndApplySoundOptions();
}

bool RacePlaced() { return gRaceEndPosition == 1 || gRaceEndPosition == 2; }

// A refused set-up: no session starts and the launch page comes back.
void Refused()
{
    // State 4 fades back in without a session change. This overwrites the waiting state that some
    // actions set before they try the set-up.
    gFrontEndLaunchState = 4;
    if (gFrontEndLaunchPage >= 0) FrontEndGotoPage(gFrontEndLaunchPage, gFrontEndLaunchItem);
}

// Runs once, when the fade-out has ended and the logo hides the change. Each action must leave
// state 2, or the fade-out would start over. State 6 returns with a fade, state 7 with the zoom,
// and state 3 holds until other code moves it on.
void FadeOutAction(uint32_t action)
{
    uint32_t &state = gFrontEndLaunchState;
    switch (action) {
    case 1:
        if (!FrontEndSetupRace()) return Refused();
        Go(1, 3);
        break;
    case 8:
        state = 6;
        if (!FrontEndStartChampionship()) return Refused();
        Request(1);
        break;
    case 9:
        ApplySoundOptions();
        state = 6;
        if (gFrontEndIntroPending) {
            if (!FrontEndSetupRace()) return Refused();
            // This replaces the 6 set above, so the zoom follows instead of the loading wait.
            if (gGameMode == 2) state = 7;
        }
        Request(1);
        break;
    case 10:
        ApplySoundOptions();
        state = 6;
        // With neither flag set nothing is requested, and state 6 passes as soon as loading is
        // idle.
        if (gRaceIntroStarted) Request(1);
        if (gMasterclassActive) gMasterclassStepRequest = 1;
        break;
    case 11:
        gMenuPages[47].backPage = gMenuPageId;
        FrontEndClosePage();
        Go(9, 6);
        break;
    case 12:
        FrontEndClosePage();
        Go(1, 6);
        break;
    case 13:
        Go(6, 7);
        break;
    case 14:
        if (RacePlaced()) {
            if (gSeasonMode) {
                Go(6, 7);
            } else {
                gFeatureEvent = 0;
                Go(3, 4);
            }
        } else {
            Go(5, 6);
        }
        break;
    case 15:
        gFrontEndLayoutIndex = 0;
        Go(1, 7);
        break;
    case 16:
    case 17:
    case 18:
    case 19:
        // Set before the call so that a refusal can replace it with 4. The action number itself,
        // 16 to 19, tells the callee which session to resume.
        state = 3;
        if (!FrontEndResumeSession(action)) return Refused();
        break;
    case 21:
        gFeatureEvent = 0;
        Go(3, 6);
        break;
    case 25:
        gPostRaceReplay = 0;
        Go(3, 6);
        break;
    case 27:
        Request(7);
        gPostRaceReplay = 0;
        state = 7;
        break;
    case 28:
        gFrontEndCurtainAction = 0;
        // The caller has just switched the curtain off, so this puts it back as open. The stamp is
        // not renewed, so its age still counts from the last opening.
        gFrontEndCurtainState = 3;
        Go(8, 7);
        break;
    case 29:
        SequencerPause(0);
        gFrontEndCurtainAction = 0;
        state = 4;
        break;
    case 30: state = 6; break;
    case 31:
        gSeekRequested = 1;
        gFastForward = 1;
        gSeekTarget = ReplayEndTime();
        // No session is requested here; state 12 waits for the seek to arrive at the end time.
        state = 12;
        break;
    default: state = 3; break;
    }
}

// The counterpart of FadeOutAction for the end of the zoom back. Some numbers occur in both but
// can lead elsewhere: 28 requests session code 8 there and 3 here.
void ZoomOutAction(uint32_t action)
{
    uint32_t &state = gFrontEndLaunchState;
    switch (action) {
    case 13:
        Go(6, 7);
        break;
    case 14:
        if (RacePlaced()) {
            Request(gSeasonMode ? 6 : 3);
            gFeatureEvent = 0;
            state = 7;
        } else {
            Go(5, 6);
            gFrontEndCurtainState = 0;
            gFrontEndLayoutIndex = 0;
        }
        break;
    case 24:
        Go(4, 6);
        break;
    case 25:
        gPostRaceReplay = 0;
        Go(3, 6);
        break;
    case 26:
        Go(1, 6);
        break;
    case 28:
        Go(3, 6);
        break;
    default: break;
    }
}

void DropPause()
{
    // The pause is a count. One level is removed, and a clock that is not paused is left alone so
    // the count cannot go below zero.
    if (gActiveWorld && gActiveWorld->clock.paused) {
        gActiveWorld->clock.paused--;
        ResumeSounds();
    }
}

void ResumeRace()
{
    SplitScreenShowHud(1);
    // The cast to a signed value tests bit 31 of the view's flags.
    if (int32_t(gViews[0].flags) < 0) gViews[0].flags |= 1u << 27;
    else SplitScreenShowHud(1);
    gFrontEndCurtainState = 0;
    gInRaceMenuState = 0;
    if (gPausedPageId != -1) FrontEndGotoPage(gPausedPageId, 0);
    if (gMasterclassActive) SequencerFreeze(0);
    ResumeSounds();
}

// Runs when the curtain has closed, and also when a launch fade-in ends. Both callers clear the
// action afterwards so it is not run twice.
void CurtainActionSteps()
{
    switch (gFrontEndCurtainAction) {
    case 1:
        if (!(SessionGetFlags(gCurrentSession) & SESSION_FLAG_TRACK_SOUND)) SplitScreenApplyHudLayout(1);
        break;
    case 7:
        ResumeRace();
        if (gActiveWorld && gActiveWorld->clock.paused) gActiveWorld->clock.paused--;
        break;
    case 20:
        Request(2);
        DropPause();
        gInRaceMenuState = 0;
        break;
    case 22: {
        gReplayState |= REPLAY_PAUSED_AT_END;
        const uint32_t now = gActiveWorld ? gActiveWorld->clock.time : 0;
        // Goes back 30000 on the clock: 45000 becomes 15000, while 20000 becomes 0 because the
        // unsigned subtraction would wrap.
        GameControlRequestSeek(ReplayClampTime(now > 30000 ? now - 30000 : 0));
        gFrontEndLayoutIndex = 0;
        ResumeRace();
        break;
    }
    default: break;
    }
}

// ---- the curtain

void DrawStrip(float right, uint32_t alpha, bool first)
{
    const float y = float(gMenuHeaderHeight - 54);
    // Only the leading strip's position is noted, while every strip is counted, with or without a
    // texture library.
    if (first) gFrontEndLook.stripX = right - 128.0f;
    gFrontEndLook.strips++;
    if (gGlobTexLibrary < 0) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
    s.library = gGlobTexLibrary;
    s.textureId = CURTAIN_STRIP_TEXTURE;
    s.list = &gRenderLists[CURTAIN_LINE_LIST];
    s.colour = alpha << 24 | 0xFFFFFFu;
    s.blendMode = 2;
    s.sourceWidth = 128, s.sourceHeight = 54;
    // Two sprites side by side make one strip 256 wide that ends at right: the right half comes
    // from source row 55, the left half from row 0.
    s.x = right - 128.0f, s.y = y, s.sourceY = 55;
    QK2DDrawSprite(&s);
    s.x = right - 256.0f, s.sourceY = 0;
    QK2DDrawSprite(&s);
}

void Line(float y)
{
    Line2D l = {};
    l.flags = QK2D_LINE_SINGLE;
    l.list = &gRenderLists[CURTAIN_LINE_LIST];
    l.colour = 0xFFFFFFFFu;
    l.start = QKVector{0.0f, y, 0.0f, 1.0f};
    l.end = QKVector{float(gQKScreenWidth), y, 0.0f, 1.0f};
    QK2DDrawLine(&l);
}

// Draws the curtain at age p. Up to CURTAIN_MS the lines move in; beyond it the strips slide in,
// and past CURTAIN_TITLE_MS the title follows. Closing passes p from CURTAIN_MS down to 0, so
// strips and title vanish at once and only the lines run back.
void DrawCurtain(int32_t p)
{
    const int32_t H = int32_t(gQKScreenHeight);
    FrontEndDrawBackdrop();
    if (p > 0) {
        const float f = std::min(float(p) / float(CURTAIN_MS), 1.0f);
        const int32_t top = int32_t(float(gMenuHeaderHeight) * f);
        // Moves from the last screen row to gMenuBottom. With H 480 and gMenuBottom 400 it is 479
        // at f 0, 440 at f 0.5 (39.5 is cut to 39) and 400 at f 1.
        const int32_t bottom = H - int32_t(float(H - gMenuBottom - 1) * f) - 1;
        // The views get the rows strictly between the two lines: top 50 and bottom 400 give row 51
        // and a height of 349.
        SplitScreenSetViewport(float(top + 1), float(bottom - top - 1));
        Line(float(top));
        Line(float(bottom));
        const bool race = gActiveCount > 0;
        Rect2D r = {};
        r.list = &gRenderLists[CURTAIN_BAND_LIST];
        r.y = float(top);
        r.width = float(gQKScreenWidth);
        r.height = float(bottom - top);
        // Over a race the band is a faint tint whose alpha rises to 32 of 255, so the cars stay
        // visible. With no active cars it is solid black.
        if (race) {
            r.flags = QK2D_RECT_BLEND;
            r.blendMode = 2;
            r.colour = uint32_t(32.0f * f) << 24;
        } else {
            r.colour = 0xFF000000u;
        }
        QK2DDrawRect(&r);
        gFrontEndLook.bars = 1;
        gFrontEndLook.top = top, gFrontEndLook.bottom = bottom;
        gFrontEndLook.bandColour = r.colour;
    }
    if (p > int32_t(CURTAIN_MS)) {
        const float g = std::min(float(p - int32_t(CURTAIN_MS)) / float(CURTAIN_MS), 1.0f);
        const float R = float(gMenuRight);
        DrawStrip(g * R, 128, true);
        // The later strips start at 450 and 525 but share the first one's progress, and come to
        // rest at a half and three quarters of the menu's right edge.
        if (p > 450) DrawStrip(g * R * 0.5f, 48, false);
        if (p > 525) DrawStrip(g * R * 0.75f, 64, false);
    }
    if (p > int32_t(CURTAIN_TITLE_MS)) {
        const float h = std::min(float(p - int32_t(CURTAIN_TITLE_MS)) / 150.0f, 1.0f);
        // Slides in from 230 pixels left of the screen. With gMenuColumnX 40 it is at -230, then
        // -95 at half time, and rests at 40.
        const int32_t x = int32_t(float(gMenuColumnX + 230) * h) - 230;
        FrontEndDrawTextShadowed(LanguageText(1), x, gMenuHeaderHeight - 50, 0xFFFFFFFFu, 2,
                                 &gRenderLists[CURTAIN_TITLE_LIST], 0);
        gFrontEndLook.title = 1;
        gFrontEndLook.titleX = x;
    }
}

void RunCurtain(uint32_t time)
{
    int32_t p = 0;
    switch (gFrontEndCurtainState) {
    case 0: SplitScreenSetViewport(0.0f, float(gQKScreenHeight)); return;
    case 1:
        gFrontEndCurtainStamp = time;
        gFrontEndCurtainState = 2;
        break;
    case 2:
        p = int32_t(time - gFrontEndCurtainStamp);
        if (p > int32_t(CURTAIN_MS)) gFrontEndCurtainState = 3;
        break;
    // Capped so that a curtain left open for very long does not turn into a negative age.
    case 3: p = int32_t(std::min<uint32_t>(time - gFrontEndCurtainStamp, INT32_MAX)); break;
    case 4:
        // The stamp is set to the moment of closing, and state 5 counts down to it.
        gFrontEndCurtainStamp = time + CURTAIN_MS;
        gFrontEndCurtainState = 5;
        p = int32_t(CURTAIN_MS);
        break;
    case 5:
        // The signed difference finds the end even when the timer wraps. Nothing is drawn in this
        // frame; state 0 restores the full viewport in the next.
        if (int32_t(gFrontEndCurtainStamp - time) <= 0) {
            FrontEndRunCurtainAction();
            return;
        }
        p = int32_t(gFrontEndCurtainStamp - time);
        break;
    default: return;
    }
    DrawCurtain(p);
}

} // namespace

void FrontEndLaunch(uint32_t action)
{
    // Restarts the fade from the beginning, even when one is already running.
    gFrontEndLaunchAction = action;
    gFrontEndLaunchState = 1;
}

void FrontEndLaunchKeepFade(uint32_t action)
{
    gFrontEndLaunchAction = action;
    // A fade already under way keeps its stamp and only the action is swapped, so the logo does
    // not jump back to its start.
    if (gFrontEndLaunchState != 2) gFrontEndLaunchState = 1;
}

void FrontEndDrawBackdrop()
{
    // Launch and curtain can both ask for the backdrop in one frame; the frame number lets only
    // the first call draw it.
    if (gFrontEndBackdropStamp == gQKFrameCount) return;
    gFrontEndBackdropStamp = gQKFrameCount;
    gFrontEndLook.backdrops++;
    if (!gFrontEndFlagFrame || !gFrontEndFlagInstance || !CanQueue()) return;
    QKMatrixIdentity(&gFrontEndFlagFrame->local);
    // The flag stands a little nearer on wide screens: 17000 at 4:3, 16000 at 16:9.
    gFrontEndFlagFrame->local.m[3][2] = QKLerp(17000.0f, 16000.0f, Aspect());
    QKFrameInvalidate(gFrontEndFlagFrame);
    RenderList *list = &gRenderLists[LAUNCH_BACKDROP_LIST];
    QKSysQueueRenderState(QKRS_ZWRITE, 0, list);
    QKSysQueueRenderState(QKRS_ZTEST, 0, list);
    QK3DInstanceDraw(gFrontEndFlagInstance, list);
    QKSysQueueRenderState(QKRS_ZWRITE, 1, list);
    QKSysQueueRenderState(QKRS_ZTEST, 1, list);
}

// Places the logo between its rest in the screen centre (t 0) and its spot in the overlay layout
// (t 1). The fade-out runs t from 1 to 0 and the fade-in from 0 to 1.
void FrontEndPlaceLogoSpin(float t)
{
    const float base = LogoBase();
    ResetLogoFrame();
    // The tilt grows, holds and goes back: t 0.2 gives 0.2, t 0.5 gives 0.4 and t 0.8 gives 0.2.
    // The largest turn is 0.4 x 90 = 36 degrees, and both ends are upright.
    const float a = t < 0.4f ? t : t < 0.6f ? 0.4f : 1.0f - t;
    if (gFrontEndLogoFrame) QKFrameRotateZ(gFrontEndLogoFrame, -(a * 90.0f) * 0.017453292f);
    const float s = std::clamp(t * t, 0.0f, 1.0f);
    // The layout index is held to the last row, so a larger value cannot read past the table.
    const HudOverlayPageRow &row = gHudOverlayRows[std::min<uint32_t>(gFrontEndLayoutIndex, HUD_OVERLAY_ROWS - 1)];
    // The offsets are pixels from the screen centre, scaled to world units at the logo's end
    // distance; only x needs the pixel aspect.
    const float W = float(gQKScreenWidth), H = float(gQKScreenHeight);
    const float x = (W / 2.0f - row.x - row.dx - 16.0f) * gLogoTitleScale * s * gQKPixelAspect;
    const float y = (H / 2.0f - row.y - row.dy - 10.5f) * gLogoTitleScale * s;
    const float z = base + (gLogoTitleDistance - base) * s;
    PlaceLogo(x, y, z, 1, t);
    DrawLogo(&gRenderLists[LAUNCH_LOGO_LIST], false);
}

void FrontEndPlaceLogoZoom(float t)
{
    const float base = LogoBase();
    ResetLogoFrame();
    const float s = t * t;
    const float H = float(gQKScreenHeight);
    const float y = (H / 2.0f - gLogoBoxTop - gLogoBoxHeight / 2.0f) * gLogoScale * s;
    const float z = base + (gLogoCentreDistance - base) * s;
    // Published so that other drawing can follow the logo. With a base of 1000, an end distance of
    // 4000 and t 0.5, z is 1750 and the scale about 0.57. A z of zero keeps the previous values.
    if (z != 0.0f) {
        gLogoZoomScale = base / z;
        gLogoZoomOffset = y / z;
    }
    PlaceLogo(0.0f, y, z, 2, t);
    // In the season intro the logo shares the backdrop's list without depth, so the flag cannot
    // cover it by distance. Elsewhere it changes lists halfway through the zoom.
    if (SeasonIntro()) DrawLogo(&gRenderLists[LAUNCH_BACKDROP_LIST], true);
    else DrawLogo(&gRenderLists[t <= 0.5f ? LAUNCH_LOGO_LIST : LAUNCH_LOGO_NEAR_LIST], false);
}

void FrontEndRunCurtainAction()
{
    CurtainActionSteps();
    // Cleared after the steps, so the curtain ends off whatever the action did to its state.
    gFrontEndCurtainAction = 0;
    gFrontEndCurtainState = 0;
}

void FrontEndDrawBusyIcon(uint32_t withSquare, uint32_t elapsed)
{
    gFrontEndLook.busy = 1;
    if (!CanQueue()) return;
    RenderList *list = &gRenderLists[LAUNCH_LOGO_LIST];
    // The centre lies 68 pixels above the bottom edge: 412 on a screen 480 high. The square below
    // reaches 34 pixels to each side of it.
    const float y = float(gQKScreenHeight) - 20.0f - 48.0f;
    QKSysQueueRenderState(QKRS_FILTERING, 0, list);
    if (gGlobTexLibrary >= 0) {
        Sprite s = {};
        s.flags = QK2D_SPRITE_BLEND | QK2D_SPRITE_CENTRED | QK2D_SPRITE_ROTATE;
        s.library = gGlobTexLibrary;
        s.textureId = LAUNCH_BUSY_TEXTURE;
        s.list = list;
        s.x = 62.0f, s.y = y;
        s.blendMode = 2;
        // One full turn for every 500 of elapsed time; 125 gives a quarter turn, about 1.57
        // radians.
        s.angle = float(elapsed % 500u) * 0.012566371f;
        QK2DDrawSprite(&s);
    }
    QKSysQueueRenderState(QKRS_FILTERING, 1, list);
    if (!withSquare) return;
    Rect2D r = {};
    r.list = list;
    r.x = 62.0f - 34.0f, r.y = y - 34.0f;
    r.width = r.height = 68.0f;
    r.colour = 0xFF000000u;
    QK2DDrawRect(&r);
}

void FrontEndRunLaunch(uint32_t time)
{
    uint32_t &state = gFrontEndLaunchState;
    uint32_t &stamp = gFrontEndLaunchStamp;
    // A signed difference, so it stays right when the unsigned timer wraps between stamp and now.
    const auto since = [&] { return float(int32_t(time - stamp)); };
    switch (state) {
    case 1:
        stamp = time;
        state = 2;
        PauseSounds();
        // Falling through draws the first step in the same frame, so no frame is left without the
        // logo.
        [[fallthrough]];
    case 2: {
        const float f = 1.0f - since() / float(LAUNCH_FADE_MS);
        if (f >= 0.0f) {
            FrontEndPlaceLogoSpin(f);
            break;
        }
        stamp = time;
        // Switched off before the action runs, because action 28 turns the curtain on again.
        gFrontEndCurtainState = 0;
        FadeOutAction(gFrontEndLaunchAction);
        FrontEndPlaceLogoSpin(0.0f);
        break;
    }
    case 3:
        // The icon waits for a while so that short holds do not flash it. Nothing in this function
        // leaves state 3.
        if (time > stamp + LAUNCH_BUSY_DELAY_MS) FrontEndDrawBusyIcon(0, time - stamp);
        FrontEndPlaceLogoSpin(0.0f);
        break;
    case 4:
        stamp = time;
        state = 5;
        // A paused world stays silent after the fade-in.
        if (!gActiveWorld || !gActiveWorld->clock.paused) ResumeSounds();
        [[fallthrough]];
    case 5: {
        const float f = since() / float(LAUNCH_FADE_MS);
        if (f <= 1.0f) {
            FrontEndPlaceLogoSpin(f);
            break;
        }
        // An action stored for the curtain is carried out here if the launch ended first.
        CurtainActionSteps();
        gFrontEndCurtainAction = 0;
        stamp = time;
        state = 0;
        break;
    }
    case 6:
        if (StillLoading()) {
            FrontEndDrawBusyIcon(0, time - stamp);
        } else {
            stamp = time;
            gFrontEndCurtainAction = 0;
            // A close that was asked for but has not begun is dropped together with its action.
            if (gFrontEndCurtainState == 4) gFrontEndCurtainState = 0;
            state = 4;
        }
        FrontEndPlaceLogoSpin(0.0f);
        break;
    case 7:
        stamp = time;
        state = 8;
        ResumeSounds();
        [[fallthrough]];
    case 8: {
        float g = since() / float(LAUNCH_ZOOM_MS);
        if (g > 1.0f) {
            g = 1.0f;
            stamp = time;
            state = 9;
            // Done once, on the frame that reaches the end, since state 9 only holds the picture.
            if (SeasonIntro()) FrontEndGotoPage(45, 0);
        }
        FrontEndDrawBackdrop();
        FrontEndPlaceLogoZoom(g);
        break;
    }
    case 9:
        FrontEndDrawBackdrop();
        FrontEndPlaceLogoZoom(1.0f);
        break;
    case 10:
        stamp = time;
        state = 11;
        [[fallthrough]];
    case 11: {
        float g = 1.0f - since() / float(LAUNCH_ZOOM_MS);
        if (g < 0.0f) {
            PauseSounds();
            stamp = time;
            g = 0.0f;
            // Leaving the season intro sets up the first event itself. The action runs after this,
            // so one that ZoomOutAction knows replaces both the request and the state.
            if (SeasonIntro()) {
                FrontEndUseFirstEvent();
                gGameMode = 5;
                Request(1);
                StandingsReset();
                TrackGeometryUseTextures(1);
                state = 3;
            }
            ZoomOutAction(gFrontEndLaunchAction);
        }
        FrontEndDrawBackdrop();
        FrontEndPlaceLogoZoom(g);
        break;
    }
    case 12: {
        const uint32_t now = gActiveWorld ? gActiveWorld->clock.current : 0;
        // Both must be over: the seek itself and the clock's way to the end time. Without a world
        // the clock counts as 0.
        if ((gReplayState & REPLAY_SEEKING) || now < ReplayEndTime()) {
            FrontEndDrawBusyIcon(0, time - stamp);
        } else {
            gReplayState |= REPLAY_END_REACHED;
            gSessionFlags |= SESSION_FLAG_SPEECH;
            stamp = time;
            gFrontEndCurtainState = gFrontEndCurtainAction = 0;
            state = 4;
        }
        FrontEndPlaceLogoSpin(0.0f);
        break;
    }
    default: break;
    }
}

void FrontEndRunFrame(uint32_t time)
{
    gFrontEndLook = FrontEndFrameLook{};
    // The title slides through negative positions, so the lowest integer marks a frame without
    // one.
    gFrontEndLook.titleX = INT32_MIN;
    FrontEndRunLaunch(time);
    RunCurtain(time);
}

void FrontEndLaunchReset()
{
    gFrontEndLaunchState = gFrontEndLaunchAction = gFrontEndLaunchStamp = 0;
    gFrontEndCurtainState = gFrontEndCurtainAction = gFrontEndCurtainStamp = 0;
    // No ordinary frame number matches this, so the next backdrop call draws even in frame 0. Page
    // layout widths and the season logo texture are left as they are.
    gFrontEndBackdropStamp = UINT32_MAX;
    gFrontEndLaunchPage = -1;
    gFrontEndLaunchItem = 0;
    gMasterclassStepRequest = 0;
    gLogoZoomScale = 1.0f, gLogoZoomOffset = 0.0f;
    gFrontEndLook = FrontEndFrameLook{};
}
