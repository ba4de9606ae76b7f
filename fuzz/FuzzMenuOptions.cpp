#include "fuzz/FuzzTargets.h"

#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/view/Camera.h"

#include <cstdlib>
#include <cstring>

int FuzzMenuOptions(const uint8_t *data, size_t size)
{
    uint8_t block[MENU_OPTION_BYTES] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    MenuPagesReset();
    FrontEndSetOptions(block);
    // Whatever the profile held, every value stays inside its item's range,
    // so a shown text id or list index stays inside its table.
    for (const MenuPage &page : gMenuPages)
        for (const MenuItem &item : page.items) {
            if (item.type != MIT_OPTION && item.type != MIT_CHOICE) continue;
            if (item.value < 0 || item.value > item.maximum) std::abort();
            if (item.caption == 51 && (item.type == MIT_CHOICE) != (item.value == 3)) std::abort();
        }
    if (gPreferredCameraMode >= MENU_CAMERA_MODES) std::abort();
    // What was restored gathers back to the bytes it came from, or to 0 for
    // a byte its item could not hold.
    FrontEndGatherOptions();
    for (uint32_t b : {3u, 12u, 41u, 52u, 53u, 57u})
        if (gMenuOptions[b] != block[b] && gMenuOptions[b] != 0) std::abort();
    MenuPagesReset();
    return 0;
}
