// Sound instances owned by game objects. Until the sound module lands only the
// owner hook the scheduler calls exists.
#pragma once

#include <cstdint>

// Stops and frees every sound instance owned by the object handle.
void QKSoundStopOwner(uint32_t owner);
