// "GameControl2": the in-race keys, run every 40 ms in the system world so
// they work while the game world is paused or slowed. A player's "Pause"
// opens the pause menu over the race and its second press leaves it (or
// quits to the front end when the quit choice is set); while a replay plays
// under HUD layout 4 the replay keys seek, change the rate and the viewed car
// and cycle the camera.
#include "game/shell/GameControl2.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"
#include "game/view/HudPanels.h"
#include "game/view/Views.h"
#include "platform/dinput8/dinput8.h"

#include <cstring>

const float gReplaySpeeds[GAMECONTROL_REPLAY_RATES] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f};
const int32_t gReplayCameraModes[6] = {7, 20, 4, 11, 5, -1};
uint32_t gReplaySpeedStep = 4;
uint32_t gReplayAction = 0;
uint32_t gReplayOverlayHidden = 0;

namespace {

constexpr uint32_t kPauseMenuPage = 36;
constexpr uint32_t kPitCameraMode = 19;
constexpr uint32_t kReplayHudLayout = 4;
constexpr uint32_t kReplayKeysOption = 15;
constexpr uint32_t kLocalPlayers = 4;

// Whether each input set's "Pause" control had a device at the last look:
// a device that goes away while a pausable session runs opens the menu once.
bool sDeviceSeen[kLocalPlayers];

bool Pressed(ControlHandle h) { return QKInputWasPressed(h) != 0; }
bool KeyPressed(uint8_t dik) { return Pressed(QKInputKeyControl(dik)); }
bool NavigationPressed(uint32_t n) { return Pressed(QKInputSystemControl(n)); }
bool PausePressed() { return Pressed(QKInputActionControl(INPUT_ACTION_PAUSE)); }

// True just on the look where the control goes from present to absent. The memory is rewritten at
// each look, so one loss is reported once, and a set not seen since ForgetDevices cannot count as
// lost.
bool DeviceLost(uint32_t set)
{
    const bool present = QKInputIsValid(QKInputActionControl(INPUT_ACTION_PAUSE)) != 0;
    const bool lost = sDeviceSeen[set] && !present;
    sDeviceSeen[set] = present;
    return lost;
}

void ForgetDevices()
{
    for (bool &seen : sDeviceSeen) seen = false;
}

bool Playing() { return (gReplayState & REPLAY_PLAYBACK) != 0; }

// The page is opened before the clock is touched, so a refused page leaves the pause count
// unchanged. The menu's driver is the car of the input set that asked, else the first active car,
// else -1.
void OpenPauseMenu(uint32_t set)
{
    if (Playing()) return;
    FrontEndResetInput();
    if (!FrontEndOpenPauseMenu(kPauseMenuPage)) return;
    gActiveWorld->clock.paused++;
    GameSoundPlay(0);
    const int32_t slot = set < kLocalPlayers ? gLocalPlayerSlot[set] : -1;
    gPauseMenuDriver = slot >= 0 ? slot : gActiveCount > 0 ? gActiveSlots[0] : -1;
    gPauseMenuInput = int32_t(set);
    QKWidgetsBindDevices();
}

// Leaves the race for the front end: the results page, or the award card
// first when one is waiting.
void QuitToFrontEnd()
{
    gInRaceMenuState = 0;
    if (gActiveWorld->clock.paused) gActiveWorld->clock.paused--;
    gReplayState &= ~uint32_t(REPLAY_PLAYBACK | REPLAY_PAUSED_AT_END | REPLAY_END_REACHED);
    const bool event = gSeasonMode || gFeatureEvent;
    // Without an award card waiting, a front-end request of 2 already made is kept; the award path
    // overwrites it with 1.
    if (!gAwardCardsPending) {
        gFrontEndRequestPage = event ? 14 : 25;
        if (gFrontEndRequest != 2) gFrontEndRequest = 1;
    } else {
        gAwardCardReturn = event ? SESSION_PODIUM : SESSION_FRONTEND;
        gFrontEndRequestPage = 27;
        gFrontEndRequest = 1;
    }
    FrontEndClosePage();
}

// Runs for each non-zero menu state, but Pause counts just in state 1 and while the menu may be
// closed.
void PauseMenuKeys()
{
    if (!FrontEndMenuClosable()) return;
    if (gInRaceMenuState != 1 || !PausePressed()) return;
    FrontEndBindInputs();
    if (gFrontEndHold) {
        QuitToFrontEnd();
        return;
    }
    FrontEndCloseMenu();
    GameSoundPlay(0);
}

void LookForPause()
{
    // Where pausing is not allowed the device memory is cleared too, so a device that went away
    // meanwhile does not open the menu once pausing is allowed again.
    if (!SessionIsFlag80(gCurrentSession) || gFrontEndRequest || gSessionMenuRequest || Playing()) {
        ForgetDevices();
        return;
    }
    const uint32_t players = gGameOptions[21];
    // Option 21 gives the number of input sets looked at, held to 1..4: 0 gives 1, 3 gives 3 and 6
    // gives 4.
    const uint32_t sets = players ? (players < kLocalPlayers ? players : kLocalPlayers) : 1;
    for (uint32_t i = 0; i < sets; i++) {
        // DeviceLost stands first so that the set's memory is refreshed even on a look where Pause
        // is pressed. The return lets one look open at most one menu.
        if (DeviceLost(i) || PausePressed()) {
            OpenPauseMenu(i);
            return;
        }
    }
}

bool LocalPlayerDrives()
{
    for (int32_t i = 0; i < gActiveCount; i++)
        if (GameControlSlotController(gActiveSlots[i]) == CONTROLLER_LOCAL_PLAYER) return true;
    return false;
}

View *ViewedView() { return SplitScreenInUse() && SplitScreenView(0) ? SplitScreenView(0) : gMainView; }

bool InPitBox(int32_t slot)
{
    const CarRecord *car = GameControlSlotCar(slot);
    return car && (car->procedure.flags & 0x8u);
}

void SetRate(float rate) { gActiveWorld->clock.rate = rate; }

// Does nothing unless the replay stands paused at its end. The backward seeks call it first, so
// that the replay goes on at the saved rate from the new place.
void LeavePausedAtEnd()
{
    if (!(gReplayState & REPLAY_PAUSED_AT_END)) return;
    gReplayState &= ~uint32_t(REPLAY_PAUSED_AT_END);
    SetRate(gReplaySavedRate);
}

uint32_t Now() { return gActiveWorld->clock.current; }

// Views the next (or previous) car in track order of the race field; one
// round at most, so a field without such a car leaves the view alone.
void ViewNeighbour(bool next)
{
    const int32_t count = int32_t(RunningOrderTrackCount());
    if (count <= 0) return;
    const QKObjectHandle viewed = GameControlSlotHandle(gViewedDriver);
    int32_t at = 0;
    for (int32_t i = 0; i < count; i++)
        if (RunningOrderGetTrackCar(i) == viewed) at = i;
    for (int32_t step = 1; step <= count; step++) {
        // Adding count keeps the place in range when stepping back past the front: with 20 cars,
        // at 0 and step 1, -1 % 20 is -1, which becomes 19. The last step, equal to count, comes
        // back to the starting car.
        const int32_t i = ((at + (next ? step : -step)) % count + count) % count;
        const QKObjectHandle h = RunningOrderGetTrackCar(i);
        const CarRecord *car = CarGetRecord(h);
        if (!car || car->teamIndex < 5) continue;
        gViewedDriver = car->index;
        CameraSetTargetCar(h);
        CameraSetMode(4);
        CameraRequestReset();
        if (car->procedure.flags & 0x8u) CameraSetMode(kPitCameraMode);
        return;
    }
}

bool InReplayModes(int32_t mode)
{
    for (const int32_t *m = gReplayCameraModes; *m != -1; m++)
        if (*m == mode) return true;
    return false;
}

// One chain, so at most one key is acted on per update and an earlier test wins. While the replay
// is paused at its end the forward, rate and pause keys are ignored, but back, the backward seeks
// and the car keys still work.
void RateKeys()
{
    const bool pausedAtEnd = (gReplayState & REPLAY_PAUSED_AT_END) != 0;
    const uint32_t step = GameControlReplayRateStep(gActiveWorld->clock.rate);
    if (QKWidgetsTakeBack()) {
        HudPanelsApplyLayout(gMainView, -1);
        if (gFrontEndRequest != 2) gFrontEndRequest = 1;
        gFrontEndRequestPage = 31;
    } else if (KeyPressed(DIK_D) && !pausedAtEnd) {
        GameControlRequestSeek(ReplayClampTime(Now() + 2000));
        gReplayAction = 1;
    } else if (KeyPressed(DIK_S)) {
        LeavePausedAtEnd();
        // The time is unsigned, so the test comes before the subtraction: 12500 gives 2500, while
        // 4000 gives 0 instead of wrapping to a huge time.
        GameControlRequestSeek(ReplayClampTime(Now() >= 10000 ? Now() - 10000 : 0));
        gReplayAction = 2;
    } else if (KeyPressed(DIK_A)) {
        LeavePausedAtEnd();
        GameControlRequestSeek(ReplayFirstTime());
        gReplayAction = 3;
    } else if (KeyPressed(DIK_F) && !pausedAtEnd) {
        GameControlRequestSeek(ReplayEndTime());
        gReplayAction = 4;
    } else if (NavigationPressed(2)) {
        ViewNeighbour(true);
        gReplayAction = 6;
    } else if (NavigationPressed(3)) {
        ViewNeighbour(false);
        gReplayAction = 5;
    } else if ((KeyPressed(DIK_MINUS) || KeyPressed(DIK_SUBTRACT)) && !pausedAtEnd) {
        if (step > 0) SetRate(gReplaySpeeds[step - 1]);
        gReplayAction = 8;
    } else if ((KeyPressed(DIK_EQUALS) || KeyPressed(DIK_ADD)) && !pausedAtEnd) {
        // A stopped replay also reads as step 0, so it is tested apart to start at 1/16 rather
        // than 1/8. At the top rate the key changes nothing.
        if (gActiveWorld->clock.rate == 0.0f) SetRate(gReplaySpeeds[0]);
        else if (step < GAMECONTROL_REPLAY_RATES - 1) SetRate(gReplaySpeeds[step + 1]);
        gReplayAction = 7;
    } else if (PausePressed() && !pausedAtEnd) {
        // Pausing keeps the step, not the rate: at 0.25 step 2 is kept, and the next press sets
        // gReplaySpeeds[2], 0.25 again.
        if (gActiveWorld->clock.rate == 0.0f) {
            SetRate(gReplaySpeeds[gReplaySpeedStep]);
        } else {
            gReplaySpeedStep = step;
            SetRate(0.0f);
        }
        gReplayAction = 11;
    }
}

void CameraKeys()
{
    int32_t mode = int32_t(gCameraMode);
    if (NavigationPressed(0)) {
        mode = CarControlCycleList(gReplayCameraModes, mode, true);
        gReplayAction = 9;
    } else if (NavigationPressed(1)) {
        mode = CarControlCycleList(gReplayCameraModes, mode, false);
        gReplayAction = 10;
    } else {
        return;
    }
    // The pit camera overrides the key's choice while the viewed car has the pit flag, so once
    // mode 19 is on the keys leave the camera as it is.
    if (InPitBox(gViewedDriver)) mode = int32_t(kPitCameraMode);
    if (mode == int32_t(gCameraMode)) return;
    CameraSetMode(uint32_t(InReplayModes(mode) || mode == int32_t(kPitCameraMode) ? mode : gReplayCameraModes[0]));
}

void Update(QKGameObject *) { GameControl2Update(); }
void NoDraw(QKGameObject *, uint32_t) {}
void Create(QKGameObject *, uint32_t) { ForgetDevices(); }
void Destroy(QKGameObject *) {}
// Writes 8 bytes, the game mode and four zeros, so out needs room for them. Load reads nothing
// back.
uint32_t Save(QKGameObject *, uint8_t *out)
{
    std::memcpy(out, &gGameMode, 4);
    std::memset(out + 4, 0, 4);
    return 8;
}
void Load(QKGameObject *, const uint8_t *, uint32_t) {}
void NoClass() {}

}  // namespace

QKGameObjectClass gGameControl2Class = {0,    QKCLASS_UNREGISTERED, Update,  NoDraw, Create, Destroy, Save,
                                        Load, NoClass,              NoClass, 40,     "GameControl2", 0};

// Each limit is halfway between 0.125 and the next entry, and the first limit above the rate wins.
// For 0.5 the limits 0.125, 0.1875 and 0.3125 are passed and 0.5625 gives step 3. A rate of 0
// gives step 0, and 1.0625 or more gives step 5.
uint32_t GameControlReplayRateStep(float rate)
{
    for (uint32_t j = 0; j + 1 < GAMECONTROL_REPLAY_RATES; j++)
        if ((0.125f + gReplaySpeeds[j + 1]) * 0.5f > rate) return j;
    return GAMECONTROL_REPLAY_RATES - 1;
}

void GameControlReplayKeys()
{
    if ((LocalPlayerDrives() && !Playing()) || gMenuPageId >= 0 || gViewedDriver < 0) return;
    // The viewed camera is made current even without a replay, when no local player drives; the
    // test below keeps the keys to playback.
    View *view = ViewedView();
    if (view) CameraSetCurrent(ViewCameraObject(view));
    if (!Playing() || !gMainView || ViewHudPanels(gMainView)->layout != int32_t(kReplayHudLayout)) return;
    if (gGameOptions[kReplayKeysOption]) {
        if (KeyPressed(DIK_H)) gReplayOverlayHidden ^= 1u;
        RateKeys();
    }
    CameraKeys();
}

void GameControl2Update()
{
    if (gLoadingDepth) return;
    GameControlReplayKeys();
    // One branch per update, so the press that opens the menu cannot also close it in the same
    // pass. Pause pressed in a replay opens no menu, as LookForPause gives up during playback.
    if (gInRaceMenuState == 0) LookForPause();
    else PauseMenuKeys();
}
