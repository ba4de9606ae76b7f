// The game's start-up and shut-down: pictures and videos, the shared texture
// sets and fonts, the game-object classes, every game module in a fixed
// order, the season's car data and the default track behind the loading
// picture, the first objects, the main loop, and everything torn down again.
#pragma once

#include "engine/QK3D/QKCamera.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct DepthSorter;
struct View;

// The system world runs first in every frame (widgets, front end,
// "GameControl2", sequences); the game world holds the session's objects and
// is always the active world; the camera world runs after it.
extern QKWorld gSystemWorld;
extern QKWorld gGameWorld;
extern QKWorld gCameraWorld;
extern QKWorld *gActiveWorld;

extern View *gMainView;
// Raised while the start-up loads: frames then draw the busy icon.
extern uint32_t gBusyCount;
// The frame's camera item: field of view pi/2, depth range 1000 to 1.0e7.
extern CameraItem gMainCameraItem;
// The first is the frame's; the second is kept for other users.
extern DepthSorter *gMainDepthSorters[2];
// "Screens", "Standard" and "GlobTex".
extern int32_t gScreensLibrary;
extern int32_t gStandardLibrary;
extern int32_t gGlobTexLibrary;
// The 3-D fonts main loads: 0 "Fonts\m1\C.3df", 1 "Fonts\m1\A.3df"; null
// when missing.
struct Model;
Model *MainFont3D(uint32_t which);
// Loads them with the font texture set (start-up); frees them and closes
// their files (shut-down).
void MainFont3DLoad();
void MainFont3DFree();
// The sound banks the start-up loads and the shut-down frees, QK_MEMORY_NONE
// while not loaded: "Sound\GlobSnd" (crashes, wheels, track sources, menu
// and HUD sounds) and "Sound\DefCar" (entries 0-2 the engine voices, 3 and
// 4 the pops), which every car's engine note plays.
extern QKMemoryHandle gGlobalSoundBank;
extern QKMemoryHandle gCarSoundBank;
// Loads both; a bank missing or refused stays QK_MEMORY_NONE (its sounds are
// not played) and is named in the log.
void MainSoundBanksLoad();
void MainSoundBanksFree();
// The placeholder class created first in every session's game world.
extern QKGameObjectClass gSystemClass;
// The "FrontEnd" and "GameControl2" objects of the system world.
extern QKGameObject *gFrontEndObject;
extern QKGameObject *gGameControl2Object;

// Steps 4 and 5 of the entry point, once the engine is up: the model types
// of the mesh, multi-mesh and mesh tree, and the tyre-mark buffer's device
// callbacks.
void MainEngineStarted();
// Start-up, main loop and shut-down; returns when gQKQuit is set and all is
// torn down.
void GameMain();
// The program's run once its settings are read and its language chosen: the
// engine started with `config`, MainEngineStarted, GameMain with at most
// the main-loop passes `passLimit` answers once the engine is up (null or 0:
// no limit), the engine shut down and the settings written back. Returns the
// program's exit code: -1 when the engine could not start, else 0.
struct QKEngineConfig;
int32_t MainRun(QKEngineConfig *config, uint32_t (*passLimit)());

void MainDeviceRestored();
void MainDeviceLost();
void MainLoadingFrame();
// Garage units and axes to the game's: (100 x, 100 z, -100 y).
void MainToGameVector(const QKVector *in, QKVector *out);
// 1 while models or textures are still arriving.
uint32_t MainLoadsPending();
// The language picture of "Screens": 3 for languages 0 and 1, else index + 2.
uint32_t MainLanguagePicture(uint32_t language);
