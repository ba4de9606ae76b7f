// Full-screen video: plays one ".wmv" over the game window and returns when it
// has ended or the player skipped it. No game frame runs meanwhile.
#pragma once

#include <cstdint>

// name: without its extension, below the data root ("Video\Intro"). A missing
// or unplayable file returns at once, as if it had been played.
void QKVideoPlay(const char *name);
// The name QKVideoPlay was given while its video plays (the skip hook may
// ask), else null.
const char *QKVideoPlaying();

// Asked every 100 ms while a video plays; nonzero skips the rest. By default
// it polls the input and takes a new press of the back control. Null
// restores the default.
typedef uint32_t (*QKVideoSkipFn)();
void QKVideoSetSkipHook(QKVideoSkipFn skip);
