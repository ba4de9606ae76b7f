// The SDL side of the DirectInput stand-in: the keyboard and the mouse (read
// from SDL's events as they are queued, whoever drains the queue), game
// controllers, joysticks and wheels (read at each poll), and haptics.
#include "platform/dinput8/dinput8_source.h"

#include <SDL.h>

#include <cstring>

// ---- Keys --------------------------------------------------------------------

struct KeyPair {
    SDL_Scancode scancode;
    uint8_t dik;
};

// Two scancodes may share one key code: the backslash key and the non-US hash key both give
// DIK_BACKSLASH. A scancode left out of this list translates to 0.
static const KeyPair kKeys[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE}, {SDL_SCANCODE_1, DIK_1}, {SDL_SCANCODE_2, DIK_2},
    {SDL_SCANCODE_3, DIK_3}, {SDL_SCANCODE_4, DIK_4}, {SDL_SCANCODE_5, DIK_5},
    {SDL_SCANCODE_6, DIK_6}, {SDL_SCANCODE_7, DIK_7}, {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9}, {SDL_SCANCODE_0, DIK_0}, {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS}, {SDL_SCANCODE_BACKSPACE, DIK_BACK}, {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_Q, DIK_Q}, {SDL_SCANCODE_W, DIK_W}, {SDL_SCANCODE_E, DIK_E}, {SDL_SCANCODE_R, DIK_R},
    {SDL_SCANCODE_T, DIK_T}, {SDL_SCANCODE_Y, DIK_Y}, {SDL_SCANCODE_U, DIK_U}, {SDL_SCANCODE_I, DIK_I},
    {SDL_SCANCODE_O, DIK_O}, {SDL_SCANCODE_P, DIK_P}, {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET}, {SDL_SCANCODE_RETURN, DIK_RETURN},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL}, {SDL_SCANCODE_A, DIK_A}, {SDL_SCANCODE_S, DIK_S},
    {SDL_SCANCODE_D, DIK_D}, {SDL_SCANCODE_F, DIK_F}, {SDL_SCANCODE_G, DIK_G}, {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_J, DIK_J}, {SDL_SCANCODE_K, DIK_K}, {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON}, {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE}, {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH}, {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH},
    {SDL_SCANCODE_Z, DIK_Z}, {SDL_SCANCODE_X, DIK_X}, {SDL_SCANCODE_C, DIK_C}, {SDL_SCANCODE_V, DIK_V},
    {SDL_SCANCODE_B, DIK_B}, {SDL_SCANCODE_N, DIK_N}, {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_COMMA, DIK_COMMA}, {SDL_SCANCODE_PERIOD, DIK_PERIOD}, {SDL_SCANCODE_SLASH, DIK_SLASH},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT}, {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
    {SDL_SCANCODE_LALT, DIK_LMENU}, {SDL_SCANCODE_SPACE, DIK_SPACE}, {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1}, {SDL_SCANCODE_F2, DIK_F2}, {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4}, {SDL_SCANCODE_F5, DIK_F5}, {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7}, {SDL_SCANCODE_F8, DIK_F8}, {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10}, {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL}, {SDL_SCANCODE_KP_7, DIK_NUMPAD7}, {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9}, {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT}, {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5}, {SDL_SCANCODE_KP_6, DIK_NUMPAD6}, {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1}, {SDL_SCANCODE_KP_2, DIK_NUMPAD2}, {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0}, {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102}, {SDL_SCANCODE_F11, DIK_F11}, {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_F13, DIK_F13}, {SDL_SCANCODE_F14, DIK_F14}, {SDL_SCANCODE_F15, DIK_F15},
    {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA}, {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1},
    {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT}, {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
    {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN}, {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
    {SDL_SCANCODE_AUDIOPREV, DIK_PREVTRACK}, {SDL_SCANCODE_AUDIONEXT, DIK_NEXTTRACK},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER}, {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_AUDIOMUTE, DIK_MUTE}, {SDL_SCANCODE_AUDIOPLAY, DIK_PLAYPAUSE},
    {SDL_SCANCODE_AUDIOSTOP, DIK_MEDIASTOP}, {SDL_SCANCODE_VOLUMEDOWN, DIK_VOLUMEDOWN},
    {SDL_SCANCODE_VOLUMEUP, DIK_VOLUMEUP}, {SDL_SCANCODE_KP_COMMA, DIK_NUMPADCOMMA},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE}, {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_RALT, DIK_RMENU}, {SDL_SCANCODE_PAUSE, DIK_PAUSE}, {SDL_SCANCODE_HOME, DIK_HOME},
    {SDL_SCANCODE_UP, DIK_UP}, {SDL_SCANCODE_PAGEUP, DIK_PRIOR}, {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT}, {SDL_SCANCODE_END, DIK_END}, {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT}, {SDL_SCANCODE_INSERT, DIK_INSERT},
    {SDL_SCANCODE_DELETE, DIK_DELETE}, {SDL_SCANCODE_LGUI, DIK_LWIN}, {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_APPLICATION, DIK_APPS}, {SDL_SCANCODE_POWER, DIK_POWER}, {SDL_SCANCODE_SLEEP, DIK_SLEEP},
};

// The first call spreads the pair list into a table indexed by scancode; later calls are a bounds
// check and one read.
uint8_t DInputKeyFromScancode(int scancode)
{
    // Static storage starts as zero, which is what gives unlisted scancodes their "no key" result.
    static uint8_t table[SDL_NUM_SCANCODES];
    static bool built;
    if (!built) {
        for (const KeyPair &k : kKeys) table[k.scancode] = k.dik;
        built = true;
    }
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return table[scancode];
}

// ---- Subsystems and the event watch -------------------------------------------

static uint32_t sInited;  // SDL subsystems we brought up
// Both point into gDInputSources and are null while no such source exists, so the event watch
// tests them before use. Whatever frees one of these sources must also clear its pointer.
static DInputSource *sKeyboard, *sMouse;

// SDL numbers the middle button before the right one, while the mouse state here has right at 1
// and middle at 2, so the numbers can't be used directly. Other buttons give -1 and are dropped by
// the caller.
static int MouseButtonIndex(uint8_t sdlButton)
{
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    }
    return -1;
}

// Sees every event as it is queued (by SDL's pump or SDL_PushEvent), so the
// keyboard and mouse work whether the window's pump or nobody drains the queue.
static int SDLCALL EventWatch(void *, SDL_Event *ev)
{
    switch (ev->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Auto-repeat is skipped, so a held key counts as one press until it is released.
        if (sKeyboard && !ev->key.repeat)
            DInputSourceSetKey(sKeyboard, DInputKeyFromScancode(ev->key.keysym.scancode), ev->type == SDL_KEYDOWN);
        break;
    case SDL_MOUSEMOTION:
        // SDL also makes mouse events out of touches; those are left out here and for the buttons
        // below.
        if (sMouse && ev->motion.which != SDL_TOUCH_MOUSEID) {
            if (ev->motion.xrel) DInputSourceEmit(sMouse, DIMOFS_X, 0, ev->motion.xrel);
            if (ev->motion.yrel) DInputSourceEmit(sMouse, DIMOFS_Y, 0, ev->motion.yrel);
        }
        break;
    case SDL_MOUSEWHEEL:
        if (sMouse && ev->wheel.y) {
            // With a flipped wheel SDL reports the opposite sign, so it is turned back: a flipped
            // y of 1 becomes -1 notch and is sent as -120.
            int32_t notches = ev->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev->wheel.y : ev->wheel.y;
            DInputSourceEmit(sMouse, DIMOFS_Z, 0, notches * 120);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int b = MouseButtonIndex(ev->button.button);
        if (sMouse && b >= 0 && ev->button.which != SDL_TOUCH_MOUSEID)
            DInputSourceSetButton(sMouse, uint32_t(b), ev->type == SDL_MOUSEBUTTONDOWN);
        break;
    }
    }
    // SDL ignores the result of an event watch, so this neither keeps nor drops the event.
    return 1;
}

// Tries each subsystem on its own, because only events are essential. Without controllers or
// haptics the keyboard and mouse still work, and the clear bits in sInited make the later code
// skip what is absent.
bool DInputSdlStart()
{
    sInited = 0;
    const uint32_t wanted[] = {SDL_INIT_EVENTS, SDL_INIT_GAMECONTROLLER, SDL_INIT_HAPTIC};
    // SDL counts how often a subsystem is started, so only successful starts are recorded;
    // DInputSdlStop then gives back exactly those and leaves the program's own uses running.
    for (uint32_t flag : wanted)
        if (SDL_InitSubSystem(flag) == 0) sInited |= flag;
    if (!(sInited & SDL_INIT_EVENTS)) return false;
    SDL_AddEventWatch(EventWatch, nullptr);
    return true;
}

void DInputSdlStop()
{
    // The watch goes first, so no event can reach a keyboard or mouse source while the sources are
    // being freed.
    SDL_DelEventWatch(EventWatch, nullptr);
    for (DInputSource &s : gDInputSources) {
        // Scripted sources hold no SDL handles and stay in the table.
        if (!s.used || s.script) continue;
        // Closing comes before freeing because it needs the handles stored in the source.
        DInputSdlClose(&s);
        DInputSourceFree(&s);
    }
    sKeyboard = sMouse = nullptr;
    // The reverse of the starting order. All devices are closed by now, as their handles must not
    // outlive the subsystem they came from.
    const uint32_t order[] = {SDL_INIT_HAPTIC, SDL_INIT_GAMECONTROLLER, SDL_INIT_EVENTS};
    for (uint32_t flag : order)
        if (sInited & flag) SDL_QuitSubSystem(flag);
    sInited = 0;
}

void DInputSdlPump()
{
    // Pumping queues new events, which runs EventWatch, so keyboard and mouse changes arrive
    // during this call. The events stay queued for whoever drains them.
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
}

void DInputSdlSetRelativeMouse(bool on)
{
    // Relative mode belongs to SDL's video side, so the request is dropped while video is not
    // running.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

// ---- Controllers -----------------------------------------------------------------

// Pad axis slots in SDL's terms: X, Y the left stick, Z the left trigger,
// Rx, Ry the right stick, Rz the right trigger.
static const SDL_GameControllerAxis kPadAxes[] = {
    SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};
// Pad buttons; the d-pad is hat 0.
static const SDL_GameControllerButton kPadButtons[] = {
    SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_MISC1, SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2, SDL_CONTROLLER_BUTTON_PADDLE3, SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};

// Hundredths of degrees clockwise from up for SDL's hat bits.
static uint32_t HatAngle(uint8_t hat)
{
    // Only the eight real directions have an angle. No bits, or opposite ones such as up with
    // down, fall through to centred.
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    }
    return DI_POV_CENTRED;
}

// ReadState indexes kPadButtons by button number, so an entry added or removed there must go with
// a change of kDInputPadButtons.
static_assert(sizeof(kPadButtons) / sizeof(kPadButtons[0]) == kDInputPadButtons);

// Passes the whole current state to the source setters. A pad has both handles set, so the pad
// test must come first to get SDL's mapped layout and not the raw joystick numbering.
static void ReadState(DInputSource *s)
{
    if (s->pad) {
        for (uint32_t i = 0; i < s->axisCount; i++)
            DInputSourceSetAxis(s, i, SDL_GameControllerGetAxis(s->pad, kPadAxes[i]));
        for (uint32_t i = 0; i < s->buttonCount; i++)
            DInputSourceSetButton(s, i, SDL_GameControllerGetButton(s->pad, kPadButtons[i]) != 0);
        // SDL reports the d-pad as four buttons. They are joined into hat bits so both kinds of
        // device share HatAngle: up and right together make SDL_HAT_RIGHTUP, which gives 4500.
        uint8_t hat = 0;
        if (SDL_GameControllerGetButton(s->pad, SDL_CONTROLLER_BUTTON_DPAD_UP)) hat |= SDL_HAT_UP;
        if (SDL_GameControllerGetButton(s->pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) hat |= SDL_HAT_DOWN;
        if (SDL_GameControllerGetButton(s->pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) hat |= SDL_HAT_LEFT;
        if (SDL_GameControllerGetButton(s->pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) hat |= SDL_HAT_RIGHT;
        DInputSourceSetPov(s, 0, HatAngle(hat));
    } else if (s->joystick) {
        for (uint32_t i = 0; i < s->axisCount; i++) DInputSourceSetAxis(s, i, SDL_JoystickGetAxis(s->joystick, int(i)));
        for (uint32_t i = 0; i < s->buttonCount; i++)
            DInputSourceSetButton(s, i, SDL_JoystickGetButton(s->joystick, int(i)) != 0);
        for (uint32_t i = 0; i < s->povCount; i++) DInputSourceSetPov(s, i, HatAngle(SDL_JoystickGetHat(s->joystick, int(i))));
    }
}

// Opens the device at an SDL device index and gives it a source. If opening fails or no source can
// be had, the handles are closed again and nothing is added.
static void OpenJoystick(int index)
{
    // The wheel test comes first, so a wheel that SDL could also map as a game controller is still
    // opened as a plain joystick and keeps its own axis order.
    bool wheel = SDL_JoystickGetDeviceType(index) == SDL_JOYSTICK_TYPE_WHEEL;
    bool pad = !wheel && SDL_IsGameController(index);
    SDL_GameController *gc = nullptr;
    SDL_Joystick *joy = nullptr;
    if (pad) {
        gc = SDL_GameControllerOpen(index);
        // This joystick belongs to the controller handle and is closed with it, so it must not be
        // closed separately.
        joy = gc ? SDL_GameControllerGetJoystick(gc) : nullptr;
    } else {
        joy = SDL_JoystickOpen(index);
    }
    if (!joy) {
        if (gc) SDL_GameControllerClose(gc);
        return;
    }
    const char *name = gc ? SDL_GameControllerName(gc) : SDL_JoystickName(joy);
    DInputSource *s = DInputSourceNew(pad ? DINPUT_SRC_PAD : wheel ? DINPUT_SRC_WHEEL : DINPUT_SRC_JOYSTICK, false,
                                      name ? name : "Joystick");
    if (!s) {
        if (gc) SDL_GameControllerClose(gc);
        else SDL_JoystickClose(joy);
        return;
    }
    s->pad = gc;
    s->joystick = joy;
    // The device index can shift when something is plugged in or out, but the instance id stays
    // with the device. DInputSdlScan uses it to recognise devices that are already open.
    s->joystickId = SDL_JoystickInstanceID(joy);
    SDL_JoystickGUID g = SDL_JoystickGetGUID(joy);
    // SDL's GUID describes the model and not the single unit, so two identical devices share this
    // product GUID.
    std::memcpy(s->product.bytes, g.data, sizeof(s->product.bytes));
    if (pad) {
        DInputSourceSetPadLayout(s);
    } else {
        // SDL reports an error as a negative count, which becomes 0. Counts above the source's
        // limits are cut, so extra controls are ignored and the fixed arrays are not overrun.
        auto clamp = [](int n, uint32_t max) { return n < 0 ? 0u : uint32_t(n) > max ? max : uint32_t(n); };
        s->axisCount = clamp(SDL_JoystickNumAxes(joy), kDInputMaxAxes);
        s->buttonCount = clamp(SDL_JoystickNumButtons(joy), kDInputMaxButtons);
        s->povCount = clamp(SDL_JoystickNumHats(joy), kDInputMaxPovs);
    }
    // SDL_JoystickIsHaptic returns 1 for yes, 0 for no and a negative value on error, hence the
    // exact comparison.
    if ((sInited & SDL_INIT_HAPTIC) && SDL_JoystickIsHaptic(joy) == 1) {
        s->haptic = SDL_HapticOpenFromJoystick(joy);
        uint32_t q = s->haptic ? SDL_HapticQuery(s->haptic) : 0;
        // One of the three effect types is enough to count as force feedback. DInputSdlEffectLoad
        // checks the particular type later.
        s->forceFeedback = q & (SDL_HAPTIC_SPRING | SDL_HAPTIC_FRICTION | SDL_HAPTIC_SINE);
        // A haptic device with none of these effects, such as one that only rumbles, is of no use
        // here and is closed at once.
        if (!s->forceFeedback && s->haptic) {
            SDL_HapticClose(s->haptic);
            s->haptic = nullptr;
        }
    }
    // Start from the current state so the first poll reports only changes.
    ReadState(s);
}

// Brings the source table in line with what SDL sees now: the keyboard and mouse come and go with
// SDL video, detached joysticks are closed and freed, and then newly found ones are opened.
// Devices already open keep their source.
void DInputSdlScan()
{
    bool video = SDL_WasInit(SDL_INIT_VIDEO);
    if (video && !sKeyboard) {
        sKeyboard = DInputSourceNew(DINPUT_SRC_KEYBOARD, false, "Keyboard");
        sMouse = DInputSourceNew(DINPUT_SRC_MOUSE, false, "Mouse");
        if (sMouse) {
            sMouse->axisCount = 3;
            sMouse->buttonCount = 5;
        }
    } else if (!video && sKeyboard) {
        DInputSourceFree(sKeyboard);
        if (sMouse) DInputSourceFree(sMouse);
        sKeyboard = sMouse = nullptr;
    }
    if (!(sInited & SDL_INIT_GAMECONTROLLER)) return;
    for (DInputSource &s : gDInputSources) {
        // Scripted sources have no joystick handle to ask about, so they are never dropped here.
        if (s.used && !s.script && s.joystick && !SDL_JoystickGetAttached(s.joystick)) {
            DInputSdlClose(&s);
            DInputSourceFree(&s);
        }
    }
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        // The id can be read without opening the device. A negative id means the index is no
        // longer valid, and such an entry is skipped below.
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        bool known = false;
        for (const DInputSource &s : gDInputSources)
            if (s.used && !s.script && s.joystick && s.joystickId == id) known = true;
        if (!known && id >= 0) OpenJoystick(i);
    }
}

// Reads a joystick-like device again; the keyboard and mouse return at once because EventWatch
// keeps them up to date. If the device has gone, its source is freed here, so the caller must not
// assume it is still in use afterwards.
void DInputSdlRefresh(DInputSource *s)
{
    if (!s->joystick) return;
    if (!SDL_JoystickGetAttached(s->joystick)) {
        DInputSdlClose(s);
        DInputSourceFree(s);
        return;
    }
    // SDL's pump reads joysticks only while their events are on.
    if (SDL_JoystickEventState(SDL_QUERY) != SDL_ENABLE) SDL_JoystickUpdate();
    ReadState(s);
}

// Closes the handles but leaves the table entry to DInputSourceFree. Since every handle is
// cleared, a second call does nothing.
void DInputSdlClose(DInputSource *s)
{
    // The haptic handle was opened from the joystick, so it is closed while the joystick is still
    // open.
    if (s->haptic) SDL_HapticClose(s->haptic);
    // Closing a controller also closes its joystick, so the joystick is closed directly only when
    // there is no controller.
    if (s->pad) SDL_GameControllerClose(s->pad);
    else if (s->joystick) SDL_JoystickClose(s->joystick);
    s->haptic = nullptr;
    s->pad = nullptr;
    s->joystick = nullptr;
    // Without this the event watch would go on writing to a source that is no longer the keyboard
    // or mouse.
    if (s == sKeyboard) sKeyboard = nullptr;
    if (s == sMouse) sMouse = nullptr;
}

// ---- Haptics ---------------------------------------------------------------------

static int16_t Force16(int32_t v)  // -10000..10000 to SDL's signed range
{
    if (v < -10000) v = -10000;
    if (v > 10000) v = 10000;
    // Full force gives 32767 or -32767, so both directions are equally strong; 5000 gives 16383,
    // as the division drops the fraction.
    return int16_t(int64_t(v) * 32767 / 10000);
}

static uint16_t Level16(int64_t v)  // 0..10000 to SDL's unsigned range
{
    // The 64-bit parameter takes signed and unsigned settings alike: a negative dead band becomes
    // 0, and a huge unsigned saturation stays positive and is cut to 10000.
    if (v < 0) v = 0;
    if (v > 10000) v = 10000;
    // 10000 gives 65535 and 5000 gives 32767.
    return uint16_t(v * 65535 / 10000);
}

// Infinity is translated by name and not divided, or an endless effect would get a finite length.
// Otherwise 1500000 microseconds become 1500, and anything under 1000 becomes 0.
static uint32_t Milliseconds(uint32_t us) { return us == DI_INFINITE ? SDL_HAPTIC_INFINITY : us / 1000; }

// Translates the effect's stored parameters into SDL's union, for both the first download and
// later updates. A sine fills the periodic member; a spring, or else friction, fills the condition
// member.
static bool BuildEffect(const DInputEffect *e, SDL_HapticEffect *out)
{
    *out = SDL_HapticEffect{};
    // The direction is the unit vector along the first axis, the only one that is driven.
    SDL_HapticDirection dir{};
    dir.type = SDL_HAPTIC_CARTESIAN;
    dir.dir[0] = 1;
    if (DInputGuidEqual(e->type, GUID_Sine)) {
        SDL_HapticPeriodic &p = out->periodic;
        p.type = SDL_HAPTIC_SINE;
        p.direction = dir;
        p.length = Milliseconds(e->header.duration);
        p.delay = uint16_t(e->header.startDelay / 1000);
        // A period under one millisecond would round to 0, so it is raised to 1: 20000
        // microseconds give 20, and 500 give 1.
        p.period = uint16_t(e->periodic.period / 1000 ? e->periodic.period / 1000 : 1);
        // The limit is applied while the value is still unsigned; after the cast a very large
        // magnitude could turn negative and reverse the force.
        p.magnitude = Force16(int32_t(e->periodic.magnitude > 10000 ? 10000 : e->periodic.magnitude));
        p.offset = Force16(e->periodic.offset);
        // Whole turns are removed first, so 45000 becomes 9000 and the result fits 16 bits.
        p.phase = uint16_t(e->periodic.phase % 36000);
        return true;
    }
    // Only index 0 of the per-axis arrays is filled; the other axes stay zero from the clearing
    // above.
    SDL_HapticCondition &c = out->condition;
    c.type = DInputGuidEqual(e->type, GUID_Spring) ? SDL_HAPTIC_SPRING : SDL_HAPTIC_FRICTION;
    c.direction = dir;
    c.length = Milliseconds(e->header.duration);
    c.delay = uint16_t(e->header.startDelay / 1000);
    // SDL's right side is the positive direction of the axis and its left side the negative one.
    c.right_sat[0] = Level16(e->condition.positiveSaturation);
    c.left_sat[0] = Level16(e->condition.negativeSaturation);
    c.right_coeff[0] = Force16(e->condition.positiveCoefficient);
    c.left_coeff[0] = Force16(e->condition.negativeCoefficient);
    c.deadband[0] = Level16(e->condition.deadBand);
    c.center[0] = Force16(e->condition.offset);
    return true;
}

// Creates the effect on the device without starting it and keeps SDL's id for the run, stop,
// update and unload calls. Fails when there is no haptic device, the type is not supported or SDL
// cannot create the effect, for example when the device is full.
bool DInputSdlEffectLoad(DInputSource *s, DInputEffect *e)
{
    if (!s->haptic) return false;
    SDL_HapticEffect fx;
    if (!BuildEffect(e, &fx)) return false;
    // The device was accepted for having any one of the three types, so this particular one may
    // still be missing.
    if (!(SDL_HapticQuery(s->haptic) & fx.type)) return false;
    e->sdlId = SDL_HapticNewEffect(s->haptic, &fx);
    return e->sdlId >= 0;
}

bool DInputSdlEffectRun(DInputSource *s, DInputEffect *e, uint32_t iterations)
{
    // An iteration count of 0 plays the effect once. DI_INFINITE has the same value as
    // SDL_HAPTIC_INFINITY, so it passes through as endless.
    return s->haptic && SDL_HapticRunEffect(s->haptic, e->sdlId, iterations ? iterations : 1) == 0;
}

bool DInputSdlEffectStop(DInputSource *s, DInputEffect *e)
{
    return s->haptic && SDL_HapticStopEffect(s->haptic, e->sdlId) == 0;
}

// Rebuilds the whole effect from its stored parameters and replaces it under the same id, so the
// caller must store the new values in the effect first.
bool DInputSdlEffectUpdate(DInputSource *s, DInputEffect *e)
{
    SDL_HapticEffect fx;
    return s->haptic && BuildEffect(e, &fx) && SDL_HapticUpdateEffect(s->haptic, e->sdlId, &fx) == 0;
}

void DInputSdlEffectUnload(DInputSource *s, DInputEffect *e)
{
    // A negative id means nothing was downloaded. Resetting it below makes a repeated unload
    // harmless.
    if (s->haptic && e->sdlId >= 0) SDL_HapticDestroyEffect(s->haptic, e->sdlId);
    e->sdlId = -1;
}

bool DInputSdlSetAutocentre(DInputSource *s, bool on)
{
    // A device without an adjustable centring spring reports success for switching it off and
    // failure for switching it on.
    if (!s->haptic || !(SDL_HapticQuery(s->haptic) & SDL_HAPTIC_AUTOCENTER)) return !on;
    // SDL takes the strength as 0 to 100, so on means full strength.
    return SDL_HapticSetAutocenter(s->haptic, on ? 100 : 0) == 0;
}
