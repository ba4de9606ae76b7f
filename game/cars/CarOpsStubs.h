// Stand-ins for the modules the car operations and the car control call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (with the matching section of
// CarOpsStubs.cpp).
#pragma once

#include "engine/QKGameObject.h"
#include "game/shell/GameControl.h"

#include <cstdint>

struct CarRecord;

// ---- front end stand-in: the input lock the menu dispatcher holds while it
// serves a page (the page on screen is gCurrentMenuPage of the menu pages).
#include "game/frontend/MenuPages.h"
extern uint32_t gFrontEndInputLock;
