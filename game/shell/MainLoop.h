// The main loop and the frame. Other modules post requests in plain
// variables; each pass of the loop serves them (a session change, a saved
// session resumed, the session menu, a replay seek or the end of a replay)
// and then draws one frame, so that no world is torn down inside a run.
#pragma once

#include "engine/QKFile.h"

#include <cstdint>

// Requests, written by other modules and served at the top of a pass.
extern uint32_t gPendingSessionRequest;  // SessionRequest 1..9; 0 none; 1 at start
extern uint32_t gSessionMenuRequest;     // nonzero: open the front end's session menu
extern uint32_t gSavedSessionRequest;    // 2, 4 or 8 (16 from the pit menu): resume a saved session
extern uint32_t gSeekRequested;
extern uint32_t gSeekTarget;             // ms
extern uint32_t gSeekCleanupGame;
extern uint32_t gSeekCleanupCamera;
extern uint32_t gFastForward;            // run the active world in fixed steps until cleared
extern uint32_t gLoadingDepth;           // nonzero while a track or session loads: no world runs
extern uint32_t gScreenDumpRequested;    // dump every frame

extern uint32_t gMainCarResourcesHeld;
extern int32_t gClipPreset;              // -1 at start
// The camera's near distance, which clip presets 0 and 1 follow.
extern float gCameraNearDistance;
// Frames MainFrame has drawn in this run, from 0.
extern uint32_t gMainFrameNumber;
// Passes of the main loop after which the loop sets the quit flag; 0 for no
// limit (the program's headless runs have no window to close).
extern uint32_t gMainPassLimit;
// Called after each pass of the loop when set (outside every session switch
// and load): the program's key scripts.
extern void (*gMainPassHook)();
// The descriptor dumps are written through, and the dump folder
// ("OVX.screenDumpPath"); set up by the start-up.
extern QKFileDescriptor gScreenDumpFile;
extern char gScreenDumpPath[QK_FILE_PATH_SIZE];

struct QKWorld;
// Restarts a world's clock, keeping its paused count.
void MainRestartClock(QKWorld *world);
void MainFrame();
void MainStopRaceWorld();
void MainAcquireCarResources();
void MainReleaseCarResources();
void MainSetClipPreset(int32_t preset);
// One numbered dump; returns 1 when it was written.
int MainScreenDumpTake();
// One pass of the loop, and the loop itself (until gQKQuit).
void MainLoopPass();
void MainLoop();
// Forgets the playback state and the frame count (start-up and tests).
void MainLoopReset();
