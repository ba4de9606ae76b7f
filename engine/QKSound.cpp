#include "engine/QKSound.h"

// No sound instances exist before the sound module is built, so there is
// nothing for an owner to stop.
void QKSoundStopOwner(uint32_t) {}
