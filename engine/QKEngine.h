// The engine's start-up, frame and shut-down: every module brought up and down
// in one fixed order, and the device half of each frame.
//
// The game's entry point sets the product title and the settings company,
// reads the settings (QKEngineReadSettings), makes its language choice, calls
// QKEngineInit, runs its main loop with QKEngineFrameBegin and
// QKEngineFrameEnd around the drawing of each frame until gQKQuit is set, and
// finally calls QKEngineShutdown, QKSysStoreDisplaySettings and
// QKEngineWriteSettings.
#pragma once

#include "engine/QKSettings.h"

#include <cstdint>

extern uint32_t gQKFrameCount;    // frames ended, with or without present
extern uint32_t gQKInScene;       // 1 between BeginScene and EndScene
extern uint32_t gQKCommandFlush;  // SysDX.doCommandFlush: read back before each full-screen flip

// 0 when the engine is up; 1 when the quit flag was set while the platform
// came up (the platform is then shut down again).
int32_t QKEngineInit(QKEngineConfig *config);
void QKEngineShutdown();

// Frame begin: 2D and 3D frame starts, sound, the device frame, music.
void QKEngineFrameBegin();
// Frame end with the present, then sound, models, 2D; one frame more.
void QKEngineFrameEnd();
// The same without presenting (the picture is dropped).
void QKEngineFrameEndNoPresent();

// The platform half: core modules, data roots, window and, outside console
// mode, the device, its texture formats, the primitive buffers and the
// device's window hook.
void QKSysInit(QKEngineConfig *config);
void QKSysShutdown();
void QKSysInitCore(QKEngineConfig *config);
void QKSysShutdownCore();

// Scene opened, depth state, viewport cleared, buffers locked, states reset.
void QKSysFrameBegin();
// Buffers unlocked, the frame's render lists flushed, scene closed.
void QKSysFrameEnd();
// QKSysFrameEnd, then present and pump the window messages.
void QKSysFrameEndPresent();
