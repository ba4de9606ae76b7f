/*
 * Reads keyboards, mice, joysticks and action-mapped devices through DirectInput and answers
 * questions about single controls. A control is a handle of device byte and code, which
 * QKInputResolve turns into a device record, following an action to the device that serves it.
 * QKInputPoll feeds events into the button bytes and axis slots of the records, and the game reads
 * these between polls. Arrow keys, sticks and hats also feed a built-in record of four menu
 * directions, whose presses repeat. QKInputInit must come first; it enumerates and acquires the
 * devices and then binds the default controls.
 */
#include "engine/QKInput.h"

#include "engine/QKDebug.h"
#include "engine/QKEngine.h"
#include "engine/QKForceFeedback.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"

#include <cstdio>
#include <cstring>

// ---- The action table ------------------------------------------------------------

#define ROW(id, semantic, name) {id, semantic, 0, name, {}, 0, 0}

// Rows may share an id, so that several keys and buttons feed one action. The id comes back with
// each event of a mapped device and indexes the record's buttons or axis slots, so it must stay
// below QKINPUT_ACTION_COUNT.
DIACTIONA gQKInputActions[QKINPUT_ACTION_ROWS] = {
    ROW(0, 0x02008A01, "Steer"),
    ROW(1, 0x0200CCE4, "Steer Left"),
    ROW(2, 0x0200CCEC, "Steer Right"),
    ROW(1, 0x810004CB, "Steer Left"),
    ROW(2, 0x810004CD, "Steer Right"),
    ROW(3, 0x02039202, "Accelerate"),
    ROW(4, 0x0203D4E0, "Accelerate"),
    ROW(4, 0x810004C8, "Accelerate"),
    ROW(5, 0x02041203, "Brake"),
    ROW(6, 0x02004C08, "Brake"),
    ROW(6, 0x810004D0, "Brake"),
    ROW(10, 0x02004C04, "Shift Up"),
    ROW(11, 0x02004C05, "Shift Down"),
    ROW(10, 0x8100042A, "Shift Up"),
    ROW(11, 0x8100041D, "Shift Down"),
    ROW(21, 0xFF004401, "Look Back"),
    ROW(21, 0x81000439, "Look Back"),
    ROW(13, 0x02004407, "Reset Car"),
    ROW(13, 0x8100041C, "Reset Car"),
    ROW(14, 0xFF004402, "Next Camera"),
    ROW(14, 0x810004D1, "Next Camera"),
    ROW(15, 0x810004C9, "Previous Camera"),
    ROW(16, 0x020044FC, "Pause"),
    ROW(16, 0x81000401, "Pause"),
    ROW(17, 0x02014A04, "Accelerate and Brake"),
    ROW(18, 0x8100049D, "Intelli-Shift"),
    ROW(25, 0x8100041E, "Fuel Mix Up"),
    ROW(26, 0x8100042C, "Fuel Mix Down"),
    ROW(27, 0x8100041F, "Jacker Up"),
    ROW(28, 0x8100042D, "Jacker Down"),
};

#undef ROW

// The data size is one 32-bit word per row. QKInputInit fills in the application id and the title
// before the first enumeration uses this.
DIACTIONFORMATA gQKInputActionFormat = {
    sizeof(DIACTIONFORMATA), sizeof(DIACTIONA), QKINPUT_ACTION_ROWS * sizeof(uint32_t),
    QKINPUT_ACTION_ROWS, gQKInputActions, {}, DIVIRTUAL_DRIVING_RACE, QKINPUT_BUFFER_SIZE,
    0, QKINPUT_AXIS_MAX, nullptr, 0, 0, "UnNamed",
};

// Events of these ids carry an axis value; the other ids carry a button state.
static bool IsAxisAction(uint32_t id) { return id == 0 || id == 3 || id == 5 || id == 7 || id == 17; }

// ---- Module state ---------------------------------------------------------------

uint32_t gQKTypingMode = 0;
char gQKTypedText[QKINPUT_TYPED_MAX + 1] = {};
uint32_t gQKKeyboardPresent = 0;
uint32_t gQKMousePresent = 0;
int32_t gQKPointerX = 0, gQKPointerY = 0;
int32_t gQKPointerDX = 0, gQKPointerDY = 0;
// Makes the next poll acquire the devices before it reads them.
uint32_t gQKInputReacquire = 0;

ControlHandle gQKCtlMenuUp, gQKCtlMenuDown, gQKCtlMenuLeft, gQKCtlMenuRight;
ControlHandle gQKCtlMenuUp2, gQKCtlMenuDown2, gQKCtlMenuLeft2, gQKCtlMenuRight2;
ControlHandle gQKCtlKeyW, gQKCtlKeyZ, gQKCtlKeyA, gQKCtlKeyS;
ControlHandle gQKCtlKeyLShift, gQKCtlKeyRShift;
ControlHandle gQKCtlPause;
ControlHandle gQKCtlAction32, gQKCtlAction33;
ControlHandle gQKCtlMouseLeft, gQKCtlMouseRight, gQKCtlMouseMiddle;
ControlHandle gQKCtlNone = QKINPUT_DEVICE_NONE;

// Records live at 1..64: device byte 0 always means an action, so no record
// is ever index 0 and a raw record's handles never read as action handles.
static InputDevice sRecords[QKINPUT_MAX_DEVICES + 1];
static uint32_t sCount;  // records in use are 1..sCount
// Lies outside sRecords and has its own device byte. It stands for no device: its four buttons are
// the menu directions.
static InputDevice sBuiltin;
// The record that last served an action, or null until an event of the action arrives.
static InputDevice *sActionDevice[QKINPUT_ACTION_COUNT];
// The code to read in the serving record. It equals the action id except where PointAction has put
// a raw key or button.
static uint32_t sActionSlot[QKINPUT_ACTION_COUNT];
// QKINPUT_DEVICE_NONE until a raw device of the kind has been found.
static uint32_t sFirstKeyboard, sFirstMouse, sFirstJoystick;

static ControlHandle sHeld;    // H: the control whose press may repeat
static uint32_t sRepeatTime;   // T
static ControlHandle sLast;    // L: the last control pressed
static int32_t sHeldCount;
static uint32_t sNow;          // the time of the poll in progress

static uint32_t sPointerWidth = 640, sPointerHeight = 480;
static int32_t sCursorX, sCursorY;  // window cursor at the last poll
static uint32_t sConfigureRequested;
static uint32_t sOption;

static DInput8 *sDI;
static DICONFIGUREDEVICESPARAMSA sConfigParams;

static const uint32_t kRepeatDelay = 400;
static const uint32_t kRepeatInterval = 150;
// An axis must change by more than this in one event to take an action from another device. That
// is about 2.4 percent of the 16384 range, so the small drift of a resting stick does not steal
// the steering.
static const uint32_t kTakeoverChange = 400;

// ---- Handles ----------------------------------------------------------------------

static uint32_t DeviceByte(ControlHandle h) { return h & 0xFF; }
static uint32_t Code(ControlHandle h) { return h >> 16; }
// Code in the upper 16 bits, device in the lowest byte: device 3 with code 28 gives 0x001C0003.
// Bits 8 to 15 stay 0.
static ControlHandle MakeHandle(uint32_t device, uint32_t code) { return (code << 16) | (device & 0xFF); }

static uint32_t RecordByte(const InputDevice *r)
{
    // This test must come first: sBuiltin is not part of the array, so subtracting pointers would
    // mean nothing for it.
    if (r == &sBuiltin) return QKINPUT_DEVICE_BUILTIN;
    return uint32_t(r - sRecords);
}

// The same device and code, with a consumed byte of 0 in the record.
static bool SameControl(ControlHandle record, ControlHandle h)
{
    return (record & 0xFF00) == 0 && DeviceByte(record) == DeviceByte(h) && Code(record) == Code(h);
}

// Besides finding the record it rewrites an action handle to the real device and code, so callers
// must take the code after this call. With the first keyboard as record 2, pressing Return makes
// the accept action resolve to 0x001C0002. An action nobody has served yet turns into a handle of
// no device.
InputDevice *QKInputResolve(ControlHandle *handle)
{
    uint32_t device = DeviceByte(*handle);
    if (device == QKINPUT_DEVICE_NONE) return nullptr;
    if (device == QKINPUT_DEVICE_ACTION) {
        uint32_t id = Code(*handle);
        InputDevice *r = id < QKINPUT_ACTION_COUNT ? sActionDevice[id] : nullptr;
        if (!r) {
            *handle = (*handle & ~0xFFu) | QKINPUT_DEVICE_NONE;
            return nullptr;
        }
        *handle = MakeHandle(RecordByte(r), sActionSlot[id]);
        return r;
    }
    if (device == QKINPUT_DEVICE_BUILTIN) return &sBuiltin;
    // A handle kept from an earlier enumeration may name a record that is gone; it resolves to
    // null.
    if (device > sCount || !(sRecords[device].flags & QKINPUT_FLAG_IN_USE)) return nullptr;
    return &sRecords[device];
}

// The state byte of a button, or null when the record has no such button.
static uint8_t *ButtonState(InputDevice *r, uint32_t code)
{
    return code < r->buttonCount ? &r->buttons[code] : nullptr;
}

// The axis slot of a code, or null when the record keeps no such axis.
static uint32_t *AxisSlot(InputDevice *r, uint32_t code)
{
    // Mapped records keep one slot per action id, raw joysticks eight by axis number. Raw
    // keyboards and mice have no axis slots.
    if (r->flags & QKINPUT_FLAG_MAPPED) return code < QKINPUT_ACTION_COUNT ? &r->values.slots[code] : nullptr;
    if (r->kind == QKINPUT_KIND_JOYSTICK) return code < 8 ? &r->values.slots[code] : nullptr;
    return nullptr;
}

// Typing mode silences the keyboard and the action-mapped records.
static bool Silenced(const InputDevice *r) { return gQKTypingMode && r->kind == QKINPUT_KIND_KEYBOARD; }

float QKInputAxis(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    uint32_t *slot = r ? AxisSlot(r, Code(handle)) : nullptr;
    // A slot of exactly 0 has not reported, so the axis reads as centred. A later reading of 0
    // keeps a flag in the upper half and gives a true 0.0.
    if (!slot || *slot == 0) return 0.5f;
    // The mask drops the two top bits and the factor is 1/16384: a raw 8192 gives 0.5 and 16384
    // gives 1.0.
    return float(*slot & 0x3fffffffu) * 6.1035156e-05f;
}

// Returns the flag bit itself, so test it against zero and not against 1.
uint32_t QKInputIsDown(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    if (!r || Silenced(r)) return 0;
    uint8_t *b = ButtonState(r, Code(handle));
    return b ? (*b & QKINPUT_BUTTON_HELD) : 0;
}

// Takes the press: a second call gives 0 until the next press or repeat, so two readers of one
// control compete for it. In typing mode it returns before clearing anything.
uint32_t QKInputWasPressed(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    if (!r || Silenced(r)) return 0;
    uint8_t *b = ButtonState(r, Code(handle));
    if (!b) return 0;
    uint32_t pressed = *b & QKINPUT_BUTTON_PRESSED;
    *b &= uint8_t(~QKINPUT_BUTTON_PRESSED);
    // A press that was taken must not be offered again by QKInputTakeLastControl.
    if (SameControl(sLast, handle)) sLast = QKINPUT_DEVICE_NONE;
    return pressed;
}

// Leaves the press for others, and unlike QKInputWasPressed it also answers for keyboards in
// typing mode.
uint32_t QKInputPeekPressed(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    uint8_t *b = r ? ButtonState(r, Code(handle)) : nullptr;
    return b ? (*b & QKINPUT_BUTTON_PRESSED) : 0;
}

// Drops the press but leaves the last control as it is.
void QKInputClearPressed(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    uint8_t *b = r ? ButtonState(r, Code(handle)) : nullptr;
    if (b) *b &= uint8_t(~QKINPUT_BUTTON_PRESSED);
}

uint32_t QKInputAxisMoved(ControlHandle handle)
{
    InputDevice *r = QKInputResolve(&handle);
    uint32_t *slot = r ? AxisSlot(r, Code(handle)) : nullptr;
    return slot ? (*slot & QKINPUT_AXIS_MOVED) : 0;
}

// Hands out the last pressed control once; later calls give no device until another press.
ControlHandle QKInputTakeLastControl()
{
    ControlHandle last = sLast;
    sLast = QKINPUT_DEVICE_NONE;
    return last;
}

// Presses less releases since start-up. An arrow key on the first keyboard counts twice, once as a
// key and once as a menu direction; raw mouse buttons do not count.
int32_t QKInputHeldCount() { return sHeldCount; }

// The handle is tied to the record that is first at the time of the call. Without a keyboard its
// device byte is QKINPUT_DEVICE_NONE and reading it gives nothing.
ControlHandle QKInputKeyControl(uint32_t code) { return MakeHandle(sFirstKeyboard, code); }
ControlHandle QKInputMouseControl(uint32_t code) { return MakeHandle(sFirstMouse, code); }
ControlHandle QKInputJoystickControl(uint32_t code) { return MakeHandle(sFirstJoystick, code); }
ControlHandle QKInputActionControl(uint32_t action) { return MakeHandle(QKINPUT_DEVICE_ACTION, action); }
ControlHandle QKInputSystemControl(uint32_t code) { return MakeHandle(QKINPUT_DEVICE_BUILTIN, code); }
ControlHandle QKInputNoControl(uint32_t) { return QKINPUT_DEVICE_NONE; }

// An action is valid only once a device has served it, so a newly bound action answers 0 until its
// first event.
uint32_t QKInputIsValid(ControlHandle handle)
{
    if (DeviceByte(handle) == QKINPUT_DEVICE_NONE) return 0;
    return QKInputResolve(&handle) ? 1 : 0;
}

// Answers with the force flag, which the enumeration gives to action-mapped devices with force
// feedback.
uint32_t QKInputIsAttached(ControlHandle handle)
{
    if (DeviceByte(handle) == QKINPUT_DEVICE_NONE) return 0;
    InputDevice *r = QKInputResolve(&handle);
    return r ? (r->flags & QKINPUT_FLAG_FORCE) : 0;
}

uint32_t QKInputIsWheel(ControlHandle handle)
{
    if (DeviceByte(handle) == QKINPUT_DEVICE_NONE) return 0;
    InputDevice *r = QKInputResolve(&handle);
    return r && (r->instance.devType & 0xFF) == DI8DEVTYPE_DRIVING ? 1 : 0;
}

void QKInputGetPointer(int32_t *x, int32_t *y)
{
    if (x) *x = gQKPointerX;
    if (y) *y = gQKPointerY;
}

// ---- Typed text ---------------------------------------------------------------------

// Typed text names player files, so characters that a file name cannot hold
// never enter it; the editing codes stay for the name entry to act on.
static bool TypedCharKept(uint8_t c)
{
    switch (c) {
    case 8: case 9: case 13: case 27: case 31:
        return true;
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case 0x7F:
        return false;
    }
    // Bytes from 0x80 up pass as well; other control codes are dropped.
    return c >= 0x20;
}

// Text typed before stays in place; QKInputClearTyped empties it.
void QKInputSetTyping(uint32_t on) { gQKTypingMode = on; }

void QKInputTypeChar(uint8_t character)
{
    if (!gQKTypingMode || !TypedCharKept(character)) return;
    size_t n = std::strlen(gQKTypedText);
    // When the text is full, further characters are dropped, the editing codes among them.
    if (n >= QKINPUT_TYPED_MAX) return;
    gQKTypedText[n] = char(character);
    gQKTypedText[n + 1] = 0;
}

void QKInputClearTyped() { gQKTypedText[0] = 0; }

// ---- Events ----------------------------------------------------------------------------

// A short press let go before anything took it. Several polls can run in one
// slow frame (and a press and its release can arrive in one poll), so
// clearing it at the release lost a tap before any reader had looked. A
// press counts as a tap while the frame it was seen in has not ended or
// fewer than three polls have run since; a tap is kept, not held, for as
// long again after its release: the readers that run between polls (on the
// poll's own period) and those that run once a frame after them each have a
// look. A press held past that had its readers, and its release clears it.
struct RecentPress {
    InputDevice *record;
    uint32_t code;
    uint32_t frame;  // gQKFrameCount at the press, or at the release once let go
    uint32_t poll;   // sPolls likewise
    bool released;
};
static RecentPress sRecent[32];
static uint32_t sRecentCount;
static uint32_t sPolls;

// Either condition is enough. A press at poll 10 is recent through poll 12, and from poll 13 on
// only while its frame lasts. The unsigned difference stays right when the poll counter wraps.
static bool StillRecent(const RecentPress &p) { return gQKFrameCount == p.frame || sPolls - p.poll < 3; }

static RecentPress *FindRecent(InputDevice *r, uint32_t code)
{
    for (uint32_t i = 0; i < sRecentCount; i++)
        if (sRecent[i].record == r && sRecent[i].code == code) return &sRecent[i];
    return nullptr;
}

// A new press; when no room is left, a quick release of it is lost.
static void NotePress(InputDevice *r, uint32_t code)
{
    // An entry already there is reused, so a button has at most one entry and a quick second press
    // restarts its time.
    RecentPress *p = FindRecent(r, code);
    if (!p && sRecentCount < sizeof(sRecent) / sizeof(sRecent[0])) p = &sRecent[sRecentCount++];
    if (p) *p = {r, code, gQKFrameCount, sPolls, false};
}

// A release: true when it ends a tap nothing took, which is then kept.
static bool KeepTap(InputDevice *r, uint32_t code, bool untaken)
{
    RecentPress *p = FindRecent(r, code);
    if (!p || !untaken || !StillRecent(*p)) return false;
    // The time starts again at the release, so a tap let go just before its limit still gets its
    // full span.
    p->frame = gQKFrameCount;
    p->poll = sPolls;
    p->released = true;
    return true;
}

// At the start of a poll: forgets the presses that have had their time, and
// drops the kept taps among them; a control pressed again meanwhile keeps
// its new press.
static void ExpireTaps()
{
    // Counted before any device is read, so presses found in this poll carry its number.
    sPolls++;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < sRecentCount; i++) {
        // Copied because the list is packed in place while it is walked.
        const RecentPress p = sRecent[i];
        if (StillRecent(p)) {
            sRecent[kept++] = p;
            continue;
        }
        uint8_t *b = p.released ? ButtonState(p.record, p.code) : nullptr;
        // An old press not yet released just leaves the list, as its later release clears the
        // button. A button held again belongs to a newer press and must not be cleared here.
        if (!b || (*b & QKINPUT_BUTTON_HELD)) continue;
        *b = 0;
        if (SameControl(sLast, MakeHandle(RecordByte(p.record), p.code))) sLast = QKINPUT_DEVICE_NONE;
    }
    sRecentCount = kept;
}

// Every buffered press and release passes through here, as do the menu directions. Bit 7 of data
// means down. A press becomes the repeating and the last control; a release undoes this only where
// it still names the same control, so letting go of an older key does not stop the repeat of a
// newer one.
static void ButtonEvent(InputDevice *r, uint32_t code, uint32_t data)
{
    uint8_t *b = ButtonState(r, code);
    if (!b) return;
    ControlHandle c = MakeHandle(RecordByte(r), code);
    if (data & 0x80) {
        *b = QKINPUT_BUTTON_HELD | QKINPUT_BUTTON_PRESSED;
        NotePress(r, code);
        sHeld = c;
        sRepeatTime = sNow + kRepeatDelay;
        sLast = c;
        sHeldCount++;
    } else {
        // A kept tap has the pressed bit without the held bit: QKInputIsDown is already 0 while
        // QKInputWasPressed can still take it.
        const bool kept = KeepTap(r, code, (*b & QKINPUT_BUTTON_PRESSED) != 0);
        *b = kept ? QKINPUT_BUTTON_PRESSED : 0;
        if (!kept && SameControl(sLast, c)) sLast = QKINPUT_DEVICE_NONE;
        if (SameControl(sHeld, c)) sHeld = QKINPUT_DEVICE_NONE;
        sHeldCount--;
    }
}

// A menu direction made held or released; nothing when it already is.
static void SetDirection(uint32_t dir, bool down)
{
    // Hats report a position and not presses, so turning from up to up-right would otherwise press
    // up again and count it twice.
    bool held = sBuiltin.buttons[dir] & QKINPUT_BUTTON_HELD;
    if (held != down) ButtonEvent(&sBuiltin, dir, down ? 0x80 : 0);
}

static void UpdateAxisSlot(uint32_t *slot, uint32_t value)
{
    // The flags in the upper half survive and the value in the lower half is replaced.
    uint32_t s = (*slot & 0xFFFF0000u) | (value & 0xFFFF);
    if (value) s |= QKINPUT_AXIS_REPORTED;
    // The first value inside a moved zone sets the flag and wipes the rest of the upper half,
    // including REPORTED. Later values leave the flag set.
    if (QKInputInMovedZone(value) && !(s & QKINPUT_AXIS_MOVED)) s = (s & 0xFFFF) | 0x80000000u;
    *slot = s;
}

// -1 below a quarter, +1 above three quarters, 0 between and before the axis
// has reported. Setting the moved flag clears REPORTED until the next value,
// but the axis has reported all the same: counting it as unreported there
// would miss the release of a direction and leave it held.
static int32_t AxisClass(uint32_t slot)
{
    if (!(slot & (QKINPUT_AXIS_REPORTED | QKINPUT_AXIS_MOVED))) return 0;
    uint32_t v = slot & 0xFFFF;
    // The bounds themselves count as centre: 4095 is -1, while 4096 and 12288 are 0 and 12289 is
    // +1.
    return v < 4096 ? -1 : v > 12288 ? 1 : 0;
}

// Handles one event of an action-mapped device. Its id comes from the action table and picks both
// the slot or button and the entry in sActionDevice.
static void ActionEvent(InputDevice *r, const DIDEVICEOBJECTDATA &e)
{
    uintptr_t id = e.appData;
    if (id >= QKINPUT_ACTION_COUNT) return;
    if (IsAxisAction(uint32_t(id))) {
        uint32_t *slot = &r->values.slots[id];
        int32_t old = int16_t(*slot & 0xFFFF);
        // Stored even when another device serves the action, so the value is current at once if
        // this device takes over.
        UpdateAxisSlot(slot, e.data);
        int32_t change = int32_t(e.data & 0xFFFF) - old;
        if (change < 0) change = -change;
        InputDevice *&serving = sActionDevice[id];
        // A rest drift from 8192 to 8300 changes by 108 and takes nothing, while a move to 8700
        // changes by 508 and does. A device's first value is compared with an empty slot, so a
        // first report near the centre also takes over.
        if (!serving || (serving != r && uint32_t(change) > kTakeoverChange)) serving = r;
        return;
    }
    // Buttons change the serving device on any event, a release included, and before the event is
    // applied.
    sActionDevice[id] = r;
    ButtonEvent(r, uint32_t(id), e.data);
}

// Return, Escape and Backspace, or buttons 0 and 1, carry accept and back.
static void PointAction(uint32_t action, InputDevice *r, uint32_t code)
{
    sActionDevice[action] = r;
    sActionSlot[action] = code;
}

static void KeyEvent(InputDevice *r, uint32_t dik, uint32_t data)
{
    // Each raw keyboard keeps its own key states, but only the first one goes on to drive the
    // menus.
    ButtonEvent(r, dik, data);
    if (RecordByte(r) != sFirstKeyboard) return;
    switch (dik) {
    // The built-in record is not silenced by typing mode, so the arrows still move through menus
    // while text is entered.
    case DIK_UP: ButtonEvent(&sBuiltin, QKINPUT_DIR_UP, data); break;
    case DIK_DOWN: ButtonEvent(&sBuiltin, QKINPUT_DIR_DOWN, data); break;
    case DIK_LEFT: ButtonEvent(&sBuiltin, QKINPUT_DIR_LEFT, data); break;
    case DIK_RIGHT: ButtonEvent(&sBuiltin, QKINPUT_DIR_RIGHT, data); break;
    case DIK_RETURN: PointAction(INPUT_ACTION_ACCEPT, r, dik); break;
    // Both keys serve the same action; the one with the latest event is the one that is read.
    case DIK_ESCAPE:
    case DIK_BACK: PointAction(INPUT_ACTION_BACK, r, dik); break;
    }
}

// Hat sectors of 45 degrees centred on the eight directions; each excludes
// its lower bound and includes its upper one.
static uint32_t HatDirections(uint32_t angle)
{
    // One bit per direction number, which lets the caller test bit d for direction d.
    const uint32_t U = 1u << QKINPUT_DIR_UP, D = 1u << QKINPUT_DIR_DOWN;
    const uint32_t L = 1u << QKINPUT_DIR_LEFT, R = 1u << QKINPUT_DIR_RIGHT;
    // A centred hat reports 0xFFFF in the low word.
    if ((angle & 0xFFFF) == 0xFFFF) return 0;
    // Angles are in hundredths of a degree, clockwise from up. The sector for up wraps through 0,
    // so it needs two tests: 35000 and 2250 are up, 2251 is already up and right.
    if (angle > 33750 || angle <= 2250) return U;
    if (angle <= 6750) return U | R;
    if (angle <= 11250) return R;
    if (angle <= 15750) return D | R;
    if (angle <= 20250) return D;
    if (angle <= 24750) return D | L;
    if (angle <= 29250) return L;
    return U | L;
}

// A stick's class change presses the new direction and releases the old.
static void StickDirections(int32_t before, int32_t after, uint32_t minus, uint32_t plus)
{
    // Staying in one class sends nothing, so a stick held over causes one press and then the timed
    // repeat. A jump from -1 to +1 in one event presses plus and releases minus.
    if (before == after) return;
    if (after) ButtonEvent(&sBuiltin, after > 0 ? plus : minus, 0x80);
    if (before) ButtonEvent(&sBuiltin, before > 0 ? plus : minus, 0);
}

static void JoystickEvent(InputDevice *r, const DIDEVICEOBJECTDATA &e)
{
    uint32_t offset = e.offset;
    // Offsets 0 to 28 are eight 32-bit axis values, so offset 4 is slot 1. Of these, only slots 0
    // and 1 move the menus.
    if (offset <= 28) {
        uint32_t axis = offset / 4;
        uint32_t *slot = &r->values.slots[axis];
        // The class after the update takes the new value with the flags it
        // had before this event.
        uint32_t before = *slot;
        uint32_t after = (before & 0xFFFF0000u) | (e.data & 0xFFFF);
        UpdateAxisSlot(slot, e.data);
        if (axis == 0) StickDirections(AxisClass(before), AxisClass(after), QKINPUT_DIR_LEFT, QKINPUT_DIR_RIGHT);
        if (axis == 1) StickDirections(AxisClass(before), AxisClass(after), QKINPUT_DIR_UP, QKINPUT_DIR_DOWN);
        return;
    }
    // Four hats at offsets 32 to 44 share the four directions, so the hat that reported last sets
    // them all. Directions missing from its set are released.
    if (offset >= 32 && offset <= 44) {
        uint32_t dirs = HatDirections(e.data);
        for (uint32_t d = 0; d < 4; d++) SetDirection(d, dirs & (1u << d));
        return;
    }
    if (offset < DIJOFS_BUTTON0) return;
    // Numbers past the record's buttons are dropped by ButtonState.
    uint32_t button = offset - DIJOFS_BUTTON0;
    ButtonEvent(r, button, e.data);
    // Any raw joystick can serve accept and back, on release as well as on press.
    if (button == 0) PointAction(INPUT_ACTION_ACCEPT, r, 0);
    if (button == 1) PointAction(INPUT_ACTION_BACK, r, 1);
}

// Reads one record's buffered events; a failing call ends this poll's read.
static void ReadBuffered(InputDevice *r)
{
    // Devices that give no events by themselves must be polled before their buffer is read.
    if (!DI_SUCCEEDED(DInputDevicePoll(r->device))) return;
    for (;;) {
        // Events are taken one at a time until the buffer is empty, so presses and releases are
        // applied in the order they happened.
        DIDEVICEOBJECTDATA e;
        uint32_t n = 1;
        if (!DI_SUCCEEDED(DInputDeviceGetDeviceData(r->device, &e, &n, 0)) || n == 0) return;
        if (r->flags & QKINPUT_FLAG_MAPPED) ActionEvent(r, e);
        else if (r->kind == QKINPUT_KIND_KEYBOARD) KeyEvent(r, e.offset, e.data);
        else JoystickEvent(r, e);
    }
}

// Reads the mouse as a state and not as events. Its buttons therefore do not become the last or
// the repeating control and are not kept as taps.
static void ReadMouse(InputDevice *r)
{
    if (!DI_SUCCEEDED(DInputDeviceGetDeviceState(r->device, sizeof(DIMOUSESTATE2), &r->values.mouse))) {
        // A lost mouse has not moved; its last movement must not count again.
        r->values.mouse.x = r->values.mouse.y = r->values.mouse.z = 0;
        return;
    }
    for (uint32_t b = 0; b < r->buttonCount; b++) {
        uint8_t &state = r->buttons[b];
        // Only a button that was fully up gets the pressed bit; a held one keeps what is left of
        // it, so a press already taken does not come back. Letting go clears both bits.
        if (r->values.mouse.buttons[b]) state = state == 0 ? (QKINPUT_BUTTON_HELD | QKINPUT_BUTTON_PRESSED) : (state | QKINPUT_BUTTON_HELD);
        else state = 0;
    }
}

static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static void UpdatePointer()
{
    if (gQKMouseFromInput) {
        if (sFirstMouse > sCount || !(sRecords[sFirstMouse].flags & QKINPUT_FLAG_IN_USE)) return;
        const DIMOUSESTATE2 &m = sRecords[sFirstMouse].values.mouse;
        // The movement is relative and is added to the pointer, which is then kept within the
        // bounds: at width 640 the largest x is 639.
        gQKPointerDX = int16_t(m.x & 0xFFFF);
        gQKPointerDY = int16_t(m.y & 0xFFFF);
        gQKPointerX = Clamp(gQKPointerX + gQKPointerDX, 0, int32_t(sPointerWidth) - 1);
        gQKPointerY = Clamp(gQKPointerY + gQKPointerDY, 0, int32_t(sPointerHeight) - 1);
        return;
    }
    // Here the window's cursor is the pointer, and the movement is its distance from where the
    // last poll found it.
    gQKPointerDX = gQKMouseX - sCursorX;
    gQKPointerDY = gQKMouseY - sCursorY;
    gQKPointerX = sCursorX = gQKMouseX;
    gQKPointerY = sCursorY = gQKMouseY;
}

static void AutoRepeat()
{
    // Only the menu directions repeat; another control pressed later takes over sHeld and thereby
    // ends the repeat.
    if (DeviceByte(sHeld) != QKINPUT_DEVICE_BUILTIN || Code(sHeld) >= sBuiltin.buttonCount) return;
    // The signed difference keeps the comparison right when the clock wraps.
    if (int32_t(sNow - sRepeatTime) <= 0) return;
    sBuiltin.buttons[Code(sHeld)] = QKINPUT_BUTTON_HELD | QKINPUT_BUTTON_PRESSED;
    // Counted from the due time and not from now, which keeps the rate even. A press at 1000 is
    // due at 1400; a poll at 1410 repeats it and the next is due at 1550.
    sRepeatTime += kRepeatInterval;
    // After a long gap the missed repeats are dropped: a poll at 2000 moves the due time from 1550
    // up to 2000 instead of making up for them.
    if (int32_t(sRepeatTime - sNow) < 0) sRepeatTime = sNow;
}

// The order matters: old taps expire before new events arrive, the pointer uses the mouse state
// just read, and the repeat comes after the releases, so a direction let go in this poll does not
// fire again.
void QKInputPoll()
{
    if (gQKInputReacquire) {
        QKInputAcquireAll();
        gQKInputReacquire = 0;
    }
    // Read once, since presses and repeats in this poll are timed from the same value.
    sNow = QKTimerGetTime();
    ExpireTaps();
    for (uint32_t i = 1; i <= sCount; i++) {
        InputDevice *r = &sRecords[i];
        if (!(r->flags & QKINPUT_FLAG_IN_USE) || !r->device) continue;
        if (r->kind == QKINPUT_KIND_MOUSE && !(r->flags & QKINPUT_FLAG_MAPPED)) ReadMouse(r);
        else ReadBuffered(r);
    }
    QKInputSendEffects(sNow);
    UpdatePointer();
    AutoRepeat();
    // Comes last because it releases and rebuilds the records that the loop above walks.
    if (sConfigureRequested) QKInputConfigure();
}

// ---- Devices -------------------------------------------------------------------------

static InputDevice *NextRecord()
{
    // Returns the record after the last one, cleared but not counted. The caller raises sCount
    // once the device works, so a failed device leaves its record for the next.
    if (sCount >= QKINPUT_MAX_DEVICES) return nullptr;
    InputDevice *r = &sRecords[sCount + 1];
    *r = InputDevice{};
    return r;
}

static bool RowNamesDevice(const DIGUID &guid)
{
    // Building the action map writes the device's id into the rows it could serve, so this must
    // run after it. A device without a row gets no mapped record.
    for (const DIACTIONA &a : gQKInputActions)
        if (a.how != DIAH_UNMAPPED && DInputGuidEqual(a.guidInstance, guid)) return true;
    return false;
}

// Makes an action-mapped record. If any step fails the device is released and the enumeration goes
// on with the next.
static int EnumActionCallback(const DIDEVICEINSTANCEA *instance, uint32_t, uint32_t, void *)
{
    InputDevice *r = NextRecord();
    if (!r) return DIENUM_STOP;
    r->instance = *instance;
    DInputDevice *dev = nullptr;
    if (!DI_SUCCEEDED(DInput8CreateDevice(sDI, instance->guidInstance, &dev))) return DIENUM_CONTINUE;
    r->caps.size = sizeof(DIDEVCAPS);
    bool ok = DI_SUCCEEDED(DInputDeviceGetCapabilities(dev, &r->caps)) &&
              DI_SUCCEEDED(DInputDeviceBuildActionMap(dev, &gQKInputActionFormat, nullptr, DIDBAM_DEFAULT)) &&
              RowNamesDevice(instance->guidInstance) &&
              DI_SUCCEEDED(DInputDeviceSetActionMap(dev, &gQKInputActionFormat, nullptr, DIDSAM_DEFAULT));
    // DirectInput plays force effects only on a device held exclusively, hence the different
    // level.
    bool force = ok && (r->caps.flags & DIDC_FORCEFEEDBACK);
    uint32_t level = force ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND) : (DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    ok = ok && DI_SUCCEEDED(DInputDeviceSetCooperativeLevel(dev, gQKWindow, level));
    if (!ok) {
        DInputDeviceRelease(dev);
        *r = InputDevice{};
        return DIENUM_CONTINUE;
    }
    r->device = dev;
    // The keyboard kind is what makes typing mode silence mapped records. ReadBuffered looks at
    // the mapped flag first, so their events are not taken for keys.
    r->kind = QKINPUT_KIND_KEYBOARD;
    r->valueSize = QKINPUT_ACTION_COUNT * sizeof(uint32_t);
    r->buttonCount = QKINPUT_ACTION_COUNT;
    r->flags = QKINPUT_FLAG_IN_USE | QKINPUT_FLAG_MAPPED;
    if (force) {
        DInputDeviceSetProperty(dev, DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF);
        r->flags |= QKINPUT_FLAG_FORCE;
        // The first force device found keeps the effects; later ones get the flag alone.
        if (!QKInputForceDevice()) QKInputForceSetDevice(r);
    }
    sCount++;
    return sCount >= QKINPUT_MAX_DEVICES ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Makes a raw record for an attached device. A device that already has a mapped record gets this
// second one too, for controls bound by key or button number.
static int EnumDeviceCallback(const DIDEVICEINSTANCEA *instance, void *)
{
    InputDevice *r = NextRecord();
    if (!r) return DIENUM_STOP;
    // The number this record will have once sCount is raised below.
    uint32_t index = sCount + 1;
    r->instance = *instance;
    DInputDevice *dev = nullptr;
    if (!DI_SUCCEEDED(DInput8CreateDevice(sDI, instance->guidInstance, &dev))) return DIENUM_CONTINUE;
    r->caps.size = sizeof(DIDEVCAPS);
    bool ok = DI_SUCCEEDED(DInputDeviceGetCapabilities(dev, &r->caps));
    const DIDATAFORMAT *format = nullptr;
    uint32_t level = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;
    uint32_t type = instance->devType & 0xFF;
    uint32_t *first = nullptr;
    if (type == DI8DEVTYPE_MOUSE) {
        r->kind = QKINPUT_KIND_MOUSE;
        format = &c_dfDIMouse2;
        // Exclusive use hides the system cursor, which fits the mode where the pointer is moved
        // from the device's own movement.
        if (gQKMouseFromInput) level = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
        // The mouse state has room for eight buttons.
        r->buttonCount = r->caps.buttons < 8 ? r->caps.buttons : 8;
        first = &sFirstMouse;
    } else if (type == DI8DEVTYPE_KEYBOARD) {
        r->kind = QKINPUT_KIND_KEYBOARD;
        format = &c_dfDIKeyboard;
        // Keys are looked up by their DIK code, which can be higher than the number of keys the
        // device reports.
        r->caps.buttons = QKINPUT_MAX_BUTTONS;
        r->buttonCount = QKINPUT_MAX_BUTTONS;
        level = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY;
        first = &sFirstKeyboard;
    } else {
        r->kind = QKINPUT_KIND_JOYSTICK;
        format = &c_dfDIJoystick2;
        // The thresholds for directions and movement assume this range, so a stick that refuses it
        // is not used.
        ok = ok && DI_SUCCEEDED(DInputDeviceSetProperty(dev, DIPROP_RANGE, 0, QKINPUT_AXIS_MAX));
        r->buttonCount = r->caps.buttons < QKINPUT_MAX_BUTTONS ? r->caps.buttons : QKINPUT_MAX_BUTTONS;
        first = &sFirstJoystick;
    }
    ok = ok && DI_SUCCEEDED(DInputDeviceSetDataFormat(dev, format)) &&
         DI_SUCCEEDED(DInputDeviceSetProperty(dev, DIPROP_BUFFERSIZE, QKINPUT_BUFFER_SIZE)) &&
         DI_SUCCEEDED(DInputDeviceSetCooperativeLevel(dev, gQKWindow, level));
    if (!ok) {
        DInputDeviceRelease(dev);
        *r = InputDevice{};
        return DIENUM_CONTINUE;
    }
    if (r->kind == QKINPUT_KIND_MOUSE) gQKMousePresent = 1;
    if (r->kind == QKINPUT_KIND_KEYBOARD) gQKKeyboardPresent = 1;
    // The first device of a kind keeps its place when more are found.
    if (*first == QKINPUT_DEVICE_NONE) *first = index;
    r->device = dev;
    r->valueSize = uint16_t(format->dataSize);
    r->flags = QKINPUT_FLAG_IN_USE;
    sCount++;
    return sCount >= QKINPUT_MAX_DEVICES ? DIENUM_STOP : DIENUM_CONTINUE;
}

void QKInputEnumerate()
{
    if (sCount) QKInputReleaseDevices();
    sCount = 0;
    gQKKeyboardPresent = 0;
    gQKMousePresent = 0;
    QKInputForceSetDevice(nullptr);
    // Without DirectInput, or in console mode, the records stay empty and reads find no device.
    if (gQKConsoleMode || !sDI) return;
    // Rows filled by an earlier enumeration would make RowNamesDevice accept devices on old
    // results.
    for (DIACTIONA &a : gQKInputActions) {
        a.guidInstance = DIGUID{};
        a.object = 0;
        a.how = DIAH_UNMAPPED;
    }
    // Mapped devices are enumerated first and take the lower record numbers.
    DInput8EnumDevicesBySemantics(sDI, nullptr, &gQKInputActionFormat, EnumActionCallback, nullptr, 0);
    DInput8EnumDevices(sDI, DI8DEVCLASS_ALL, EnumDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
}

void QKInputAcquireAll()
{
    for (uint32_t i = 1; i <= sCount; i++)
        if ((sRecords[i].flags & QKINPUT_FLAG_IN_USE) && sRecords[i].device) DInputDeviceAcquire(sRecords[i].device);
    // Effects are created after the devices are acquired, and QKInputUnacquireAll releases them
    // before it lets the devices go.
    if (QKInputForceDevice()) QKInputCreateEffects();
}

void QKInputUnacquireAll()
{
    QKInputReleaseEffects();
    for (uint32_t i = 1; i <= sCount; i++)
        if ((sRecords[i].flags & QKINPUT_FLAG_IN_USE) && sRecords[i].device) DInputDeviceUnacquire(sRecords[i].device);
    // Actions resolve to no device until a new event arrives for them.
    for (InputDevice *&d : sActionDevice) d = nullptr;
    // The release of a held direction may not arrive once the device is let go, and the direction
    // would repeat without end.
    sHeld = QKINPUT_DEVICE_NONE;
}

// Leaves sActionDevice alone, which is why QKInputConfigure and QKInputShutdown call
// QKInputUnacquireAll before it.
void QKInputReleaseDevices()
{
    for (uint32_t i = 1; i <= sCount; i++) {
        InputDevice &r = sRecords[i];
        if (!(r.flags & QKINPUT_FLAG_IN_USE)) continue;
        if (r.device) DInputDeviceRelease(r.device);
        r = InputDevice{};
    }
    sCount = 0;
    // The entries point into the records that were just cleared.
    sRecentCount = 0;
    QKInputForceSetDevice(nullptr);
}

// Only notes the wish; the screen opens at the end of the next poll.
void QKInputRequestConfigure() { sConfigureRequested = 1; }

void QKInputConfigure()
{
    // The configuration screen needs the desktop: leave full screen and let
    // the device go while it is up.
    int32_t switched = QKSysEnterWindowed();
    QKSysSuspend();
    ShowCursor(1);
    QKInputUnacquireAll();
    if (sDI) DInput8ConfigureDevices(sDI, nullptr, &sConfigParams, DICD_EDIT, nullptr);
    QKInputUnacquireAll();
    QKInputReleaseDevices();
    QKInputEnumerate();
    // The new devices are acquired by the next poll, after the window has been restored.
    gQKInputReacquire = 1;
    QKSysResume();
    ShowCursor(0);
    if (switched) QKSysEnterFullScreen();
    sConfigureRequested = 0;
}

uint32_t QKInputInMovedZone(uint32_t raw)
{
    // Two bands, one on each side of the centre. They leave out 512 around 8192 and 1024 at either
    // end, so neither a resting axis nor one lying at its stop counts as moved.
    return (raw >= 1025 && raw <= 7679) || (raw >= 8705 && raw <= 15359) ? 1 : 0;
}

// Must run after the enumeration, because the key and mouse handles take the record numbers found
// there.
void QKInputDefaultControls()
{
    gQKCtlMenuUp = QKInputSystemControl(QKINPUT_DIR_UP);
    gQKCtlMenuDown = QKInputSystemControl(QKINPUT_DIR_DOWN);
    gQKCtlMenuLeft = QKInputSystemControl(QKINPUT_DIR_LEFT);
    gQKCtlMenuRight = QKInputSystemControl(QKINPUT_DIR_RIGHT);
    gQKCtlMenuUp2 = gQKCtlMenuUp;
    gQKCtlMenuDown2 = gQKCtlMenuDown;
    gQKCtlMenuLeft2 = gQKCtlMenuLeft;
    gQKCtlMenuRight2 = gQKCtlMenuRight;
    gQKCtlKeyW = QKInputKeyControl(DIK_W);
    gQKCtlKeyZ = QKInputKeyControl(DIK_Z);
    gQKCtlKeyA = QKInputKeyControl(DIK_A);
    gQKCtlKeyS = QKInputKeyControl(DIK_S);
    gQKCtlKeyLShift = QKInputKeyControl(DIK_LSHIFT);
    gQKCtlKeyRShift = QKInputKeyControl(DIK_RSHIFT);
    gQKCtlPause = QKInputActionControl(INPUT_ACTION_PAUSE);
    gQKCtlAction32 = QKInputActionControl(INPUT_ACTION_ACCEPT);
    gQKCtlAction33 = QKInputActionControl(INPUT_ACTION_BACK);
    gQKCtlMouseLeft = QKInputMouseControl(0);
    gQKCtlMouseRight = QKInputMouseControl(1);
    gQKCtlMouseMiddle = QKInputMouseControl(2);
    gQKCtlNone = QKINPUT_DEVICE_NONE;
}

// ---- Start-up and shut-down ----------------------------------------------------------

static void ResetState()
{
    sCount = 0;
    for (InputDevice &r : sRecords) r = InputDevice{};
    for (InputDevice *&d : sActionDevice) d = nullptr;
    // By default an action is read at its own id, which suits the mapped records.
    for (uint32_t i = 0; i < QKINPUT_ACTION_COUNT; i++) sActionSlot[i] = i;
    sFirstKeyboard = sFirstMouse = sFirstJoystick = QKINPUT_DEVICE_NONE;
    sHeld = sLast = gQKCtlNone = QKINPUT_DEVICE_NONE;
    sRepeatTime = 0;
    sHeldCount = 0;
    sRecentCount = 0;
    sConfigureRequested = 0;
    gQKInputReacquire = 0;
    gQKTypingMode = 0;
    gQKTypedText[0] = 0;
    gQKKeyboardPresent = gQKMousePresent = 0;
    gQKPointerX = gQKPointerY = gQKPointerDX = gQKPointerDY = 0;
    // Starting from the present cursor keeps the first poll from seeing a jump.
    sCursorX = gQKMouseX;
    sCursorY = gQKMouseY;

    sBuiltin = InputDevice{};
    sBuiltin.flags = QKINPUT_FLAG_IN_USE;
    sBuiltin.kind = QKINPUT_KIND_BUILTIN;
    sBuiltin.buttonCount = 4;
}

// The action format and the reset state must be ready before the enumeration, which hands the
// format to DirectInput and counts records from 0. The window must exist already, as devices are
// tied to it.
void QKInputInit()
{
    if (gQKApplicationId) std::memcpy(&gQKInputActionFormat.guidActionMap, gQKApplicationId, sizeof(DIGUID));
    std::snprintf(gQKInputActionFormat.actionMapName, sizeof(gQKInputActionFormat.actionMapName), "%s",
                  gQKProductTitle ? gQKProductTitle : "");
    sConfigParams = DICONFIGUREDEVICESPARAMSA{};
    sConfigParams.size = sizeof(sConfigParams);
    sConfigParams.formatCount = 1;
    sConfigParams.formats = &gQKInputActionFormat;
    sConfigParams.window = gQKWindow;
    sConfigParams.colours = DICOLORSET{sizeof(DICOLORSET), 0xFF808080, 0xFFFFFFFF, 0xFFA0A0A0, 0xFFFFFFFF,
                                       0x80800000, 0x80008000, 0x8040A040, 0x80000000};

    ResetState();
    QKInputForceInit();
    QKSysSetCharHook(QKInputTypeChar);

    // In console mode the state is reset and the typing hook set, but no devices are opened and no
    // default controls bound.
    if (gQKConsoleMode) return;
    if (!DI_SUCCEEDED(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &sDI))) {
        QKDebugPrint("QKInput: DirectInput is not available; no input devices.\n");
        sDI = nullptr;
    }
    QKInputEnumerate();
    QKInputAcquireAll();
    QKInputDefaultControls();
}

// Takes things down in dependent order: the typing hook, then effects and acquisition, the
// devices, and DirectInput itself last.
void QKInputShutdown()
{
    QKSysSetCharHook(nullptr);
    if (gQKConsoleMode) return;
    QKInputUnacquireAll();
    QKInputReleaseDevices();
    if (sDI) DInput8Release(sDI);
    sDI = nullptr;
}

void QKInputSetPointerBounds(uint32_t width, uint32_t height)
{
    // At least 1, so that the largest pointer position, width minus 1, does not become negative.
    sPointerWidth = width ? width : 1;
    sPointerHeight = height ? height : 1;
}

// ---- Small calls the game makes ----------------------------------------------------

void QKInputSetOption(uint32_t word) { sOption = word; }
uint32_t QKInputNot(uint32_t value) { return value == 0 ? 1 : 0; }
uint32_t QKInputDeviceSlots() { return 1; }
void QKInputStub1() {}
void QKInputStub2() {}
uint32_t QKInputQueryStub() { return 0; }
