// The device objects of the DirectInput stand-in: enumeration, data formats,
// the racing genre's action map, buffered events and force-feedback effects.
// The physical devices behind them live in dinput8_sdl.cpp and
// dinput8_script.cpp.
#include "platform/dinput8/dinput8.h"
#include "platform/dinput8/dinput8_source.h"
#include "platform/win32/win32_base.h"

#include <cstdio>
#include <cstring>

// Turns changes in physical sources into what an application reads through device objects.
// Backends fill slots of gDInputSources and report changes through the DInputSourceSet functions;
// DInputSourceEmit passes each change to the acquired devices on that source, which queue it in a
// ring buffer as raw or action-mapped events. Applications create the one DInput8 object,
// enumerate, create a device, give it a data format or action map, and only then acquire it.
// Devices and effects hold a slot index and serial, not a pointer, so a lost source is noticed on
// the next call.
const DIDATAFORMAT c_dfDIKeyboard = {1, 256};
const DIDATAFORMAT c_dfDIMouse2 = {2, sizeof(DIMOUSESTATE2)};
const DIDATAFORMAT c_dfDIJoystick2 = {3, sizeof(DIJOYSTATE2)};

const DIGUID GUID_Spring = {{'Q', 'K', 'D', 'I', 'e', 'f', 'f', 'e', 'c', 't', 0, 0, 0, 0, 0, 1}};
const DIGUID GUID_Friction = {{'Q', 'K', 'D', 'I', 'e', 'f', 'f', 'e', 'c', 't', 0, 0, 0, 0, 0, 2}};
const DIGUID GUID_Sine = {{'Q', 'K', 'D', 'I', 'e', 'f', 'f', 'e', 'c', 't', 0, 0, 0, 0, 0, 3}};

bool DInputGuidEqual(const DIGUID &a, const DIGUID &b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

bool DInputGuidIsNull(const DIGUID &g)
{
    // A static all-zero GUID to compare with; zero is the value an unmapped action row gets in
    // DInputDeviceBuildActionMap.
    static const DIGUID kNull = {};
    return DInputGuidEqual(g, kNull);
}

// ---- Sources -----------------------------------------------------------------

DInputSource gDInputSources[kDInputMaxSources];
// Raised for each source handed out, so a slot that is reused never carries the serial of its
// former occupant and old devices can tell the difference.
static uint32_t sSourceSerial;

// Takes the first free slot, wipes it and gives it a new identity. Returns null when all slots are
// in use. Axis, button and hat counts are left for the caller to fill in, since the setters reject
// indexes beyond them.
DInputSource *DInputSourceNew(DInputSourceKind kind, bool script, const char *name)
{
    for (DInputSource &s : gDInputSources) {
        if (s.used) continue;
        uint32_t serial = ++sSourceSerial;
        // The slot may hold state from an earlier source, so it is reset as a whole before any
        // field is set.
        s = DInputSource{};
        s.used = true;
        s.attached = true;
        s.script = script;
        s.kind = kind;
        s.serial = serial;
        s.joystickId = -1;
        const uint8_t tag[4] = {'Q', 'K', 'D', 'I'};
        // GUID layout: bytes 0 to 3 a fixed tag, byte 4 the kind, byte 5 the script flag, bytes 8
        // to 11 the serial. The serial makes the instance unique.
        std::memcpy(s.guid.bytes, tag, 4);
        s.guid.bytes[4] = uint8_t(kind);
        s.guid.bytes[5] = script ? 1 : 0;
        std::memcpy(s.guid.bytes + 8, &serial, sizeof(serial));
        // The product GUID is the instance GUID without its serial half, so two sources of the
        // same kind and script flag share one product.
        s.product = s.guid;
        std::memset(s.product.bytes + 8, 0, 8);
        // Indexed by kind, so the order here must follow the order of the DInputSourceKind values.
        static const uint32_t kTypes[] = {DI8DEVTYPE_KEYBOARD, DI8DEVTYPE_MOUSE, DI8DEVTYPE_GAMEPAD,
                                          DI8DEVTYPE_DRIVING, DI8DEVTYPE_JOYSTICK};
        s.devType = kTypes[kind];
        std::snprintf(s.name, sizeof(s.name), "%s", name ? name : "");
        // Zero is a real hat angle (up), so hats must be set to centred explicitly or they would
        // start out pressed.
        for (uint32_t &p : s.povs) p = DI_POV_CENTRED;
        s.force.autocentre = true;
        return &s;
    }
    return nullptr;
}

// Only clears the flags; the contents stay until DInputSourceNew reuses the slot. Devices and
// effects still pointing here get null from their source lookup and report DIERR_INPUTLOST.
void DInputSourceFree(DInputSource *src)
{
    src->used = false;
    src->attached = false;
}

// ---- Devices -----------------------------------------------------------------

// An action-mapped control: which native control feeds which action.
enum MapHow : uint8_t {
    MAP_AXIS,          // axis scaled to the format's range
    MAP_AXIS_INVERTED, // a trigger read as a pedal: the range's top at rest
    MAP_BUTTON,
    MAP_POV_DIRECTION, // one direction of a hat read as a button
};

// Object ids of hat directions: the hat's offset with the direction (1 up,
// 2 right, 3 down, 4 left) in bits 24 to 31.
static uint32_t PovDirectionObject(uint32_t pov, uint32_t dir) { return (DIJOFS_POV0 + 4 * pov) | (dir << 24); }

// The object holds the native offset in its low 24 bits and, for hats, the direction in the top 8.
// The appData value is handed back unchanged with every event the control produces.
struct Mapping {
    uint32_t object;
    uintptr_t appData;
    MapHow how;
};

constexpr uint32_t kMaxMappings = 64;
// Upper limit for a device's event buffer, in events; larger requests are cut down to it.
constexpr uint32_t kMaxBuffer = 1024;
constexpr uint32_t kMaxDevices = 128;

// One application-side device. Either format is set (raw use) or mapped is true (action use),
// never both; the two setup calls each undo the other. Several devices may share one source, each
// with its own buffer, ranges and acquired state.
struct DInputDevice {
    // Index and serial together identify the source; the index alone could lead to a newer source
    // in the same slot.
    uint32_t sourceIndex;
    uint32_t serial;
    const DIDATAFORMAT *format;
    bool mapped;
    Mapping maps[kMaxMappings];
    uint32_t mapCount;
    int32_t rangeMin, rangeMax;    // raw axes
    int32_t actionMin, actionMax;  // action-mapped axes
    uint32_t level;
    bool acquired;
    bool relativeMouse;

    uint32_t bufferSize;
    DIDEVICEOBJECTDATA *buffer;
    // Ring buffer state: head is the oldest unread event, count the number waiting.
    uint32_t head, count;
    // Set when an event had to be dropped, and reported once by DInputDeviceGetDeviceData.
    bool overflow;
    int32_t mouseMotion[3];  // since the last GetDeviceState
};

struct DInput8 {
    // Whether DInputSdlStart succeeded; scanning, pumping and stopping SDL depend on it.
    bool sdl;
};

static DInput8 sDInput;
static bool sCreated;
static DInputDevice *sDevices[kMaxDevices];
// Shared by all devices, so events from different devices can be put in the order they were
// queued.
static uint32_t sSequence;
static uint32_t sRelativeMice;  // acquired exclusive SDL mice

// Resolves the device to its source, or null if the slot was freed, reused or detached. Callers
// turn null into DIERR_INPUTLOST.
static DInputSource *DeviceSource(DInputDevice *dev)
{
    DInputSource *s = &gDInputSources[dev->sourceIndex];
    if (!s->used || s->serial != dev->serial || !s->attached) return nullptr;
    return s;
}

// Script sources are listed whenever attached; the others drop out while DInputScriptSystemHidden
// is true. Since creation checks it too, a hidden source cannot be opened even by a known GUID.
static bool SourceListed(const DInputSource &s)
{
    return s.used && s.attached && (s.script || !DInputScriptSystemHidden());
}

static void DeviceBufferEvent(DInputDevice *dev, uint32_t offset, uint32_t data, uintptr_t appData)
{
    if (dev->bufferSize == 0) return;
    // When the buffer is full the new event is dropped and the older ones are kept. A dropped
    // event takes no sequence number.
    if (dev->count == dev->bufferSize) {
        dev->overflow = true;
        return;
    }
    // The write position wraps: with a size of 8, head 6 and 3 events waiting, the next goes to
    // slot (6 + 3) % 8 = 1.
    DIDEVICEOBJECTDATA &e = dev->buffer[(dev->head + dev->count) % dev->bufferSize];
    e.offset = offset;
    e.data = data;
    e.timeStamp = GetTickCount();
    e.sequence = ++sSequence;
    e.appData = appData;
    dev->count++;
}

// Maps a native axis value onto lo to hi. Sticks run from -32768 to 32767, triggers from 0 to
// 32767. With a range of -1000 to 1000, a stick at 0 gives -1000 + 32768 * 2000 / 65535 = 0, and a
// trigger at rest gives -1000.
static int32_t ScaleAxis(const DInputSource *src, uint32_t slot, int32_t v, int32_t lo, int32_t hi)
{
    // The arithmetic is 64-bit because both the span of a wide range and the product with v can
    // exceed 32 bits.
    int64_t span = int64_t(hi) - lo;
    if (src->axisKind[slot] == DINPUT_AXIS_TRIGGER) {
        if (v < 0) v = 0;
        return int32_t(lo + int64_t(v) * span / 32767);
    }
    return int32_t(lo + (int64_t(v) + 32768) * span / 65535);
}

// Directions of a hat angle, within 67.5 degrees of each so the diagonals
// hold two.
static bool PovHolds(uint32_t angle, uint32_t dir)
{
    // Only the low 16 bits decide whether the hat is centred, so both 0xFFFF and 0xFFFFFFFF count
    // as centred.
    if ((angle & 0xFFFF) == 0xFFFF || dir < 1 || dir > 4) return false;
    int32_t centre = int32_t(dir - 1) * 9000;
    int32_t d = int32_t(angle % 36000) - centre;
    if (d < 0) d = -d;
    // Distance the short way round the circle: for up, an angle of 31500 is 31500 away at first,
    // which becomes 36000 - 31500 = 4500, so up is held.
    if (d > 18000) d = 36000 - d;
    return d < 6750;
}

// Queues one event for each mapping fed by this offset. A hat offset can match up to four
// mappings, one per direction, so the loop does not stop at the first match.
static void DeviceEmitMapped(DInputDevice *dev, DInputSource *src, uint32_t offset, int32_t oldValue,
                             int32_t newValue)
{
    for (uint32_t i = 0; i < dev->mapCount; i++) {
        const Mapping &m = dev->maps[i];
        // The direction bits are masked off before comparing, since sources report a hat by its
        // plain offset.
        if ((m.object & 0xFFFFFF) != offset) continue;
        switch (m.how) {
        case MAP_AXIS: {
            int32_t v = ScaleAxis(src, offset / 4, newValue, dev->actionMin, dev->actionMax);
            DeviceBufferEvent(dev, offset, uint32_t(v), m.appData);
            break;
        }
        case MAP_AXIS_INVERTED: {
            int32_t v = ScaleAxis(src, offset / 4, newValue, dev->actionMin, dev->actionMax);
            // Mirrors the scaled value within the range. With -1000 to 1000, a trigger at rest
            // scales to -1000 and becomes 1000 - (-1000 + 1000) = 1000; fully pressed it becomes
            // -1000.
            DeviceBufferEvent(dev, offset, uint32_t(dev->actionMax - (v - dev->actionMin)), m.appData);
            break;
        }
        case MAP_BUTTON:
            DeviceBufferEvent(dev, offset, newValue ? 0x80 : 0, m.appData);
            break;
        case MAP_POV_DIRECTION: {
            uint32_t dir = m.object >> 24;
            // A hat reports one angle, so presses and releases are found by comparing old and new.
            // Moving from 0 (up) to 4500 leaves up held and queues only a press for right; going
            // on to 9000 queues only the release of up.
            bool was = PovHolds(uint32_t(oldValue), dir), is = PovHolds(uint32_t(newValue), dir);
            if (was != is) DeviceBufferEvent(dev, offset, is ? 0x80 : 0, m.appData);
            break;
        }
        }
    }
}

// The same change for a device with a plain data format. The cases are the kind numbers of the
// three c_df formats, and appData is 0 because there are no actions.
static void DeviceEmitRaw(DInputDevice *dev, DInputSource *src, uint32_t offset, int32_t newValue)
{
    switch (dev->format->kind) {
    case 1:
        DeviceBufferEvent(dev, offset, uint32_t(newValue), 0);
        break;
    case 2:
        // Motion is summed here even when the device has no buffer, so DInputDeviceGetDeviceState
        // works unbuffered. Offsets below the first button are the three motion axes, 4 bytes
        // apart.
        if (offset < DIMOFS_BUTTON0) dev->mouseMotion[offset / 4] += newValue;
        DeviceBufferEvent(dev, offset, uint32_t(newValue), 0);
        break;
    case 3:
        // Axes are scaled to the device's own range; hats and buttons pass through as they are.
        if (offset < DIJOFS_POV0)
            DeviceBufferEvent(dev, offset, uint32_t(ScaleAxis(src, offset / 4, newValue, dev->rangeMin, dev->rangeMax)), 0);
        else
            DeviceBufferEvent(dev, offset, uint32_t(newValue), 0);
        break;
    }
}

// Delivers one change to every acquired device on the source. The setters store the new state
// before calling it, so a state read and the queued events agree.
void DInputSourceEmit(DInputSource *src, uint32_t offset, int32_t oldValue, int32_t newValue)
{
    uint32_t index = uint32_t(src - gDInputSources);
    for (DInputDevice *dev : sDevices) {
        // The serial is checked as well as the index, so a device opened on an earlier source in
        // this slot gets nothing.
        if (!dev || !dev->acquired || dev->sourceIndex != index || dev->serial != src->serial) continue;
        if (dev->mapped) DeviceEmitMapped(dev, src, offset, oldValue, newValue);
        else if (dev->format) DeviceEmitRaw(dev, src, offset, newValue);
    }
}

// Slots 2 and 5 are the triggers. GenreDefault relies on this layout when it picks brake and
// accelerator for a pad.
void DInputSourceSetPadLayout(DInputSource *src)
{
    src->axisCount = 6;
    for (uint32_t i = 0; i < 6; i++)
        src->axisKind[i] = (i == 2 || i == 5) ? DINPUT_AXIS_TRIGGER : DINPUT_AXIS_STICK;
    src->buttonCount = kDInputPadButtons;
    src->povCount = 1;
}

void DInputSourceSetKey(DInputSource *src, uint8_t dik, bool down)
{
    uint8_t v = down ? 0x80 : 0;
    // Key code 0 is ignored, and a repeat of the current state produces no event, so a held key
    // queues a single press.
    if (dik == 0 || src->keys[dik] == v) return;
    src->keys[dik] = v;
    DInputSourceEmit(src, dik, v ? 0 : 0x80, v);
}

void DInputSourceSetButton(DInputSource *src, uint32_t button, bool down)
{
    uint8_t v = down ? 0x80 : 0;
    if (button >= src->buttonCount || src->buttons[button] == v) return;
    src->buttons[button] = v;
    // Mouse and joystick formats place their buttons at different offsets, so the offset depends
    // on the source's kind.
    uint32_t offset = src->kind == DINPUT_SRC_MOUSE ? DIMOFS_BUTTON0 + button : DIJOFS_BUTTON0 + button;
    DInputSourceEmit(src, offset, v ? 0 : 0x80, v);
}

// Limits the value to the axis's native range before storing it, which ScaleAxis needs to stay
// within lo to hi. For example -40000 becomes -32768 on a stick and 0 on a trigger.
void DInputSourceSetAxis(DInputSource *src, uint32_t slot, int32_t value)
{
    if (slot >= src->axisCount) return;
    int32_t lo = src->axisKind[slot] == DINPUT_AXIS_TRIGGER ? 0 : -32768;
    if (value < lo) value = lo;
    if (value > 32767) value = 32767;
    int32_t old = src->axes[slot];
    if (old == value) return;
    src->axes[slot] = value;
    DInputSourceEmit(src, DIJOFS_X + 4 * slot, old, value);
}

// Brings the angle to one form before comparing: any centred value becomes DI_POV_CENTRED and
// others wrap below 36000, so 36000 is stored as 0 and a report of the same direction is not taken
// for a change.
void DInputSourceSetPov(DInputSource *src, uint32_t pov, uint32_t angle)
{
    if (pov >= src->povCount) return;
    if ((angle & 0xFFFF) == 0xFFFF) angle = DI_POV_CENTRED;
    else angle %= 36000;
    uint32_t old = src->povs[pov];
    if (old == angle) return;
    src->povs[pov] = angle;
    DInputSourceEmit(src, DIJOFS_POV0 + 4 * pov, int32_t(old), int32_t(angle));
}

// ---- The DirectInput object --------------------------------------------------

int32_t DirectInput8Create(void *instance, uint32_t version, DInput8 **out)
{
    (void)instance;
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (version != DIRECTINPUT_VERSION) return DIERR_INVALIDPARAM;
    // There is a single object at a time; a second create fails until DInput8Release has been
    // called.
    if (sCreated) return DIERR_ALREADYINITIALIZED;
    // The result is only remembered. Creation succeeds without SDL too, and script sources then
    // still work.
    sDInput.sdl = DInputSdlStart();
    sCreated = true;
    *out = &sDInput;
    return DI_OK;
}

// Releases the devices still open, then stops SDL. The order matters because releasing an acquired
// exclusive mouse still calls into SDL.
void DInput8Release(DInput8 *di)
{
    if (di != &sDInput || !sCreated) return;
    for (DInputDevice *&dev : sDevices) {
        if (!dev) continue;
        // The loop variable refers to the slot itself, which DInputDeviceRelease sets to null, so
        // the pointer is copied first.
        DInputDevice *d = dev;
        DInputDeviceRelease(d);
    }
    if (sDInput.sdl) DInputSdlStop();
    sCreated = false;
}

// Both names come from the source's one name and are cut to the size of their fields.
static void InstanceOf(const DInputSource &s, DIDEVICEINSTANCEA *inst)
{
    *inst = DIDEVICEINSTANCEA{};
    inst->size = sizeof(*inst);
    inst->guidInstance = s.guid;
    inst->guidProduct = s.product;
    inst->devType = s.devType;
    std::snprintf(inst->instanceName, sizeof(inst->instanceName), "%s", s.name);
    std::snprintf(inst->productName, sizeof(inst->productName), "%s", s.name);
}

// Enumeration order: wheels, pads, other joysticks, keyboards, mice.
static uint32_t SourceRank(const DInputSource &s)
{
    switch (s.kind) {
    case DINPUT_SRC_WHEEL: return 0;
    case DINPUT_SRC_PAD: return 1;
    case DINPUT_SRC_JOYSTICK: return 2;
    case DINPUT_SRC_KEYBOARD: return 3;
    case DINPUT_SRC_MOUSE: return 4;
    }
    return 5;
}

// The listed sources in enumeration order; returns their count.
static uint32_t ListSources(uint32_t *order, bool controllersFirst)
{
    // Scanning comes first so that the list is built from its result.
    if (sDInput.sdl) DInputSdlScan();
    uint32_t n = 0;
    for (uint32_t rank = 0; rank < 5; rank++) {
        // Without controllersFirst the ranks are visited as 3, 4, 0, 1, 2. Within a rank the slot
        // order is kept.
        uint32_t want = controllersFirst ? rank : (rank + 3) % 5;  // keyboards, mice, then controllers
        for (uint32_t i = 0; i < kDInputMaxSources; i++)
            if (SourceListed(gDInputSources[i]) && SourceRank(gDInputSources[i]) == want) order[n++] = i;
    }
    return n;
}

// Offers every listed source, whatever the action format asks for; matching is left to
// DInputDeviceBuildActionMap. The callback's third argument is the number still to come: with
// three devices it is 2, 1, 0.
int32_t DInput8EnumDevicesBySemantics(DInput8 *di, const char *userName, DIACTIONFORMATA *format,
                                      DIEnumDevicesBySemanticsCallback callback, void *context,
                                      uint32_t flags)
{
    (void)userName;
    (void)flags;
    if (di != &sDInput || !sCreated) return DIERR_NOTINITIALIZED;
    if (!format || !callback) return DIERR_INVALIDPARAM;
    uint32_t order[kDInputMaxSources];
    uint32_t n = ListSources(order, true);
    for (uint32_t i = 0; i < n; i++) {
        DIDEVICEINSTANCEA inst;
        InstanceOf(gDInputSources[order[i]], &inst);
        if (callback(&inst, 0, n - 1 - i, context) == DIENUM_STOP) break;
    }
    return DI_OK;
}

static bool ClassHolds(uint32_t devClass, const DInputSource &s)
{
    switch (devClass) {
    case DI8DEVCLASS_ALL: return true;
    case DI8DEVCLASS_POINTER: return s.kind == DINPUT_SRC_MOUSE;
    case DI8DEVCLASS_KEYBOARD: return s.kind == DINPUT_SRC_KEYBOARD;
    // Wheels, pads and joysticks are all game controllers, hence the test by exclusion.
    case DI8DEVCLASS_GAMECTRL: return s.kind != DINPUT_SRC_MOUSE && s.kind != DINPUT_SRC_KEYBOARD;
    }
    return false;
}

int32_t DInput8EnumDevices(DInput8 *di, uint32_t devClass, DIEnumDevicesCallback callback, void *context,
                           uint32_t flags)
{
    (void)flags;  // only attached devices are ever known
    if (di != &sDInput || !sCreated) return DIERR_NOTINITIALIZED;
    if (!callback) return DIERR_INVALIDPARAM;
    uint32_t order[kDInputMaxSources];
    uint32_t n = ListSources(order, false);
    for (uint32_t i = 0; i < n; i++) {
        const DInputSource &s = gDInputSources[order[i]];
        if (!ClassHolds(devClass, s)) continue;
        DIDEVICEINSTANCEA inst;
        InstanceOf(s, &inst);
        if (callback(&inst, context) == DIENUM_STOP) break;
    }
    return DI_OK;
}

// Opens a device on the listed source with this instance GUID. The caller owns the result and ends
// it with DInputDeviceRelease, or leaves that to DInput8Release.
int32_t DInput8CreateDevice(DInput8 *di, const DIGUID &guidInstance, DInputDevice **out)
{
    if (di != &sDInput || !sCreated) return DIERR_NOTINITIALIZED;
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    for (uint32_t i = 0; i < kDInputMaxSources; i++) {
        DInputSource &s = gDInputSources[i];
        if (!SourceListed(s) || !DInputGuidEqual(s.guid, guidInstance)) continue;
        for (DInputDevice *&slot : sDevices) {
            if (slot) continue;
            DInputDevice *dev = new DInputDevice{};
            dev->sourceIndex = i;
            dev->serial = s.serial;
            // Raw axes run from 0 to 65535 until DIPROP_RANGE is set; the minimum is already 0
            // from the value initialisation.
            dev->rangeMax = 65535;
            slot = dev;
            *out = dev;
            return DI_OK;
        }
        // The source was found but all kMaxDevices slots are taken.
        return DIERR_OUTOFMEMORY;
    }
    return DIERR_DEVICENOTREG;
}

// Shows no dialog: it checks its arguments, changes nothing and reports success, so the existing
// mappings stay in force.
int32_t DInput8ConfigureDevices(DInput8 *di, void *callback, DICONFIGUREDEVICESPARAMSA *params, uint32_t flags,
                                void *reference)
{
    (void)callback;
    (void)flags;
    (void)reference;
    if (di != &sDInput || !sCreated) return DIERR_NOTINITIALIZED;
    if (!params || (params->formatCount && !params->formats)) return DIERR_INVALIDPARAM;
    return DI_OK;
}

// ---- Device calls ------------------------------------------------------------

static bool DeviceLive(DInputDevice *dev)
{
    for (DInputDevice *d : sDevices)
        if (d && d == dev) return true;
    return false;
}

int32_t DInputDeviceGetCapabilities(DInputDevice *dev, DIDEVCAPS *caps)
{
    if (!dev || !caps) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    // The caller's size field is kept across the clearing.
    uint32_t size = caps->size;
    *caps = DIDEVCAPS{};
    caps->size = size;
    caps->flags = DIDC_ATTACHED | (s->forceFeedback ? DIDC_FORCEFEEDBACK : 0);
    caps->devType = s->devType;
    caps->axes = s->axisCount;
    // Keys are stored apart from the button array, so a keyboard's count is given as a fixed 256.
    caps->buttons = s->kind == DINPUT_SRC_KEYBOARD ? 256 : s->buttonCount;
    caps->povs = s->povCount;
    return DI_OK;
}

int32_t DInputDeviceGetDeviceInfo(DInputDevice *dev, DIDEVICEINSTANCEA *instance)
{
    if (!dev || !instance) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    InstanceOf(*s, instance);
    return DI_OK;
}

// The default control of a racing semantic on a joystick-like device, or false.
static bool GenreDefault(const DInputSource &s, uint32_t semantic, uint32_t *object, MapHow *how)
{
    // These three helpers write the outputs only when the device has the control, so a false
    // result leaves object and how untouched.
    auto axis = [&](uint32_t slot, MapHow h) {
        if (slot >= s.axisCount) return false;
        *object = DIJOFS_X + 4 * slot;
        *how = h;
        return true;
    };
    auto button = [&](uint32_t n) {
        if (n >= s.buttonCount) return false;
        *object = DIJOFS_BUTTON0 + n;
        *how = MAP_BUTTON;
        return true;
    };
    auto pov = [&](uint32_t dir) {
        if (s.povCount == 0) return false;
        *object = PovDirectionObject(0, dir);
        *how = MAP_POV_DIRECTION;
        return true;
    };
    bool pad = s.kind == DINPUT_SRC_PAD;
    switch (semantic) {
    case DIAXIS_DRIVINGR_STEER: return axis(0, MAP_AXIS);
    // A pad's triggers rest at 0, so they are turned over to read like pedals
    // (the top of the range at rest). A wheel's pedals already rest high.
    case DIAXIS_DRIVINGR_ACCELERATE:
        if (pad) return axis(5, MAP_AXIS_INVERTED);
        // Three axes or more mean steering plus two separate pedals. A wheel with fewer gets no
        // mapping here and is served by the combined semantic below.
        return s.kind == DINPUT_SRC_WHEEL && s.axisCount >= 3 && axis(1, MAP_AXIS);
    case DIAXIS_DRIVINGR_BRAKE:
        if (pad) return axis(2, MAP_AXIS_INVERTED);
        return s.kind == DINPUT_SRC_WHEEL && s.axisCount >= 3 && axis(2, MAP_AXIS);
    // One axis for both pedals: a wheel with a single pedal axis, or a
    // joystick's forward and back.
    case DIAXIS_DRIVINGR_ACCEL_AND_BRAKE:
        if (pad) return false;
        if (s.kind == DINPUT_SRC_WHEEL && s.axisCount >= 3) return false;
        return axis(1, MAP_AXIS);
    case DIBUTTON_DRIVINGR_STEER_LEFT_LINK: return pov(4);
    case DIBUTTON_DRIVINGR_STEER_RIGHT_LINK: return pov(2);
    case DIBUTTON_DRIVINGR_ACCELERATE_LINK: return pov(1);
    case DIBUTTON_DRIVINGR_BRAKE: return pov(3);
    case DIBUTTON_DRIVINGR_SHIFTUP: return button(pad ? 10 : 5);   // right shoulder / right paddle
    case DIBUTTON_DRIVINGR_SHIFTDOWN: return button(pad ? 9 : 4);  // left shoulder / left paddle
    case DIBUTTON_DRIVINGR_RESET: return button(3);
    case DIBUTTON_DRIVINGR_MENU: return button(pad ? 6 : 9);       // start
    }
    return false;
}

// The control of one action row on this source, or false.
static bool ActionControl(const DInputSource &s, const DIACTIONFORMATA &format, uint32_t semantic,
                          uint32_t *object, MapHow *how)
{
    bool joystickLike = s.kind != DINPUT_SRC_KEYBOARD && s.kind != DINPUT_SRC_MOUSE;
    // The low 8 bits hold the key code and the rest names the family. Key 0 is refused, as
    // DInputSourceSetKey never reports it.
    if ((semantic & 0xFFFFFF00u) == DIKEYBOARD(0)) {
        if (s.kind != DINPUT_SRC_KEYBOARD || (semantic & 0xFF) == 0) return false;
        *object = semantic & 0xFF;
        *how = MAP_BUTTON;
        return true;
    }
    if ((semantic & 0xFFFFFF00u) == DIBUTTON_ANY(0)) {
        uint32_t n = semantic & 0xFF;
        if (!joystickLike || n >= s.buttonCount) return false;
        *object = DIJOFS_BUTTON0 + n;
        *how = MAP_BUTTON;
        return true;
    }
    // Both the semantic and the format's genre must be racing; otherwise the genre defaults do not
    // apply.
    if ((semantic & 0xFF000000u) == DIVIRTUAL_DRIVING_RACE && format.genre == DIVIRTUAL_DRIVING_RACE &&
        joystickLike)
        return GenreDefault(s, semantic, object, how);
    return false;
}

// Fills in the rows this device can serve; the device itself is not changed until
// DInputDeviceSetActionMap takes the rows over.
int32_t DInputDeviceBuildActionMap(DInputDevice *dev, DIACTIONFORMATA *format, const char *userName, uint32_t flags)
{
    (void)userName;
    (void)flags;
    if (!dev || !format || (format->actionCount && !format->actions)) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    uint32_t used[kMaxMappings];
    uint32_t usedCount = 0;
    for (uint32_t i = 0; i < format->actionCount; i++) {
        DIACTIONA &a = format->actions[i];
        uint32_t object = 0;
        MapHow how = MAP_BUTTON;
        bool ok = ActionControl(*s, *format, a.semantic, &object, &how);
        // A control serves one action only: the first row that asks for it.
        for (uint32_t u = 0; ok && u < usedCount; u++)
            if (used[u] == object) ok = false;
        // Rows beyond kMaxMappings are treated like rows without a control.
        if (ok && usedCount < kMaxMappings) {
            used[usedCount++] = object;
            a.guidInstance = s->guid;
            a.object = object;
            a.how = DIAH_DEFAULT;
        } else if (DInputGuidEqual(a.guidInstance, s->guid) || a.how == DIAH_UNMAPPED) {
            a.guidInstance = DIGUID{};
            a.object = 0;
            a.how = DIAH_UNMAPPED;
        }
    }
    return DI_OK;
}

// Copies the rows that belong to this device into its own table, so later edits to the format have
// no effect. The device must not be acquired, since events are produced from this table.
int32_t DInputDeviceSetActionMap(DInputDevice *dev, DIACTIONFORMATA *format, const char *userName, uint32_t flags)
{
    (void)userName;
    (void)flags;
    if (!dev || !format || (format->actionCount && !format->actions)) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    if (dev->acquired) return DIERR_INVALIDPARAM;
    if (format->axisMin >= format->axisMax) return DIERR_INVALIDPARAM;
    dev->mapCount = 0;
    for (uint32_t i = 0; i < format->actionCount && dev->mapCount < kMaxMappings; i++) {
        const DIACTIONA &a = format->actions[i];
        if (a.how == DIAH_UNMAPPED || !DInputGuidEqual(a.guidInstance, s->guid)) continue;
        // Rebuild the control from the semantic so a row edited by hand
        // cannot point at a control the device lacks.
        uint32_t object = 0;
        MapHow how = MAP_BUTTON;
        // The row is dropped unless its stored object equals the one worked out from its semantic.
        if (!ActionControl(*s, *format, a.semantic, &object, &how) || object != a.object) continue;
        dev->maps[dev->mapCount++] = Mapping{object, a.appData, how};
    }
    dev->mapped = true;
    // With no data format, DInputDeviceGetDeviceState refuses the device; an action-mapped device
    // is read through its buffered events.
    dev->format = nullptr;
    dev->actionMin = format->axisMin;
    dev->actionMax = format->axisMax;
    // A size of 0 leaves the present buffer as it is.
    if (format->bufferSize) DInputDeviceSetProperty(dev, DIPROP_BUFFERSIZE, int32_t(format->bufferSize));
    return DI_OK;
}

int32_t DInputDeviceSetDataFormat(DInputDevice *dev, const DIDATAFORMAT *format)
{
    if (!dev || !format) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    if (dev->acquired) return DIERR_INVALIDPARAM;
    // Formats are recognised by address, so the caller must pass one of the exported c_df objects;
    // a copy with the same contents is refused.
    bool fits = (format == &c_dfDIKeyboard && s->kind == DINPUT_SRC_KEYBOARD) ||
                (format == &c_dfDIMouse2 && s->kind == DINPUT_SRC_MOUSE) ||
                (format == &c_dfDIJoystick2 && s->kind != DINPUT_SRC_KEYBOARD && s->kind != DINPUT_SRC_MOUSE);
    if (!fits) return DIERR_INVALIDPARAM;
    dev->format = format;
    dev->mapped = false;
    dev->mapCount = 0;
    return DI_OK;
}

int32_t DInputDeviceSetCooperativeLevel(DInputDevice *dev, void *window, uint32_t level)
{
    (void)window;
    if (!dev) return DIERR_INVALIDPARAM;
    if (!DeviceSource(dev)) return DIERR_INPUTLOST;
    bool excl = level & DISCL_EXCLUSIVE, nonexcl = level & DISCL_NONEXCLUSIVE;
    bool fg = level & DISCL_FOREGROUND, bg = level & DISCL_BACKGROUND;
    // Exactly one of each pair must be given: equal flags mean both or neither. The level takes
    // effect at the next DInputDeviceAcquire, which reads it for the mouse.
    if (excl == nonexcl || fg == bg) return DIERR_INVALIDPARAM;
    dev->level = level;
    return DI_OK;
}

int32_t DInputDeviceSetProperty(DInputDevice *dev, DIPROP prop, int32_t value, int32_t value2)
{
    if (!dev) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    switch (prop) {
    case DIPROP_BUFFERSIZE: {
        if (dev->acquired || value < 0) return DIERR_INVALIDPARAM;
        // A request for 5000 events gives 1024. Zero is allowed and turns buffering off.
        uint32_t size = uint32_t(value) > kMaxBuffer ? kMaxBuffer : uint32_t(value);
        delete[] dev->buffer;
        dev->buffer = size ? new DIDEVICEOBJECTDATA[size]() : nullptr;
        dev->bufferSize = size;
        // The old events went with the old array, so the ring starts empty. Refusing an acquired
        // device above keeps a running one from losing events here.
        dev->head = dev->count = 0;
        dev->overflow = false;
        return DI_OK;
    }
    case DIPROP_RANGE:
        // Equal ends are refused as well as reversed ones, so a raw axis range always has some
        // width. The range of action-mapped axes is separate and comes from the action format.
        if (value >= value2) return DIERR_INVALIDPARAM;
        if (s->kind == DINPUT_SRC_KEYBOARD || s->kind == DINPUT_SRC_MOUSE) return DIERR_UNSUPPORTED;
        dev->rangeMin = value;
        dev->rangeMax = value2;
        return DI_OK;
    case DIPROP_AUTOCENTER:
        if (!s->forceFeedback) return DIERR_UNSUPPORTED;
        // Script sources just record the setting; for others the SDL side decides whether it can
        // be applied.
        if (s->script) {
            s->force.autocentre = value != DIPROPAUTOCENTER_OFF;
            return DI_OK;
        }
        return DInputSdlSetAutocentre(s, value != DIPROPAUTOCENTER_OFF) ? DI_OK : DIERR_UNSUPPORTED;
    }
    return DIERR_UNSUPPORTED;
}

int32_t DInputDeviceAcquire(DInputDevice *dev)
{
    if (!dev) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    if (!dev->format && !dev->mapped) return DIERR_INVALIDPARAM;
    // Acquiring twice is harmless and leaves the waiting events and the mouse count alone.
    if (dev->acquired) return DI_OK;
    dev->acquired = true;
    // Starts with an empty buffer and no motion, so nothing from an earlier acquisition is
    // reported.
    dev->head = dev->count = 0;
    dev->overflow = false;
    std::memset(dev->mouseMotion, 0, sizeof(dev->mouseMotion));
    dev->relativeMouse = s->kind == DINPUT_SRC_MOUSE && !s->script && (dev->level & DISCL_EXCLUSIVE);
    // Relative mode is switched on by the first such mouse and off by the last one in
    // DInputDeviceUnacquire, so devices sharing the mouse do not cut each other off.
    if (dev->relativeMouse && sRelativeMice++ == 0) DInputSdlSetRelativeMouse(true);
    return DI_OK;
}

// Does not look up the source, so a device whose source is lost can still be unacquired and gives
// back its share of the relative mouse count. Unread events are discarded.
int32_t DInputDeviceUnacquire(DInputDevice *dev)
{
    if (!dev) return DIERR_INVALIDPARAM;
    if (!dev->acquired) return DI_OK;
    dev->acquired = false;
    dev->head = dev->count = 0;
    dev->overflow = false;
    if (dev->relativeMouse && --sRelativeMice == 0) DInputSdlSetRelativeMouse(false);
    dev->relativeMouse = false;
    return DI_OK;
}

// Brings the device's source up to date: SDL's events (the keyboard and the
// mouse arrive through them) and a joystick's state.
static DInputSource *DeviceRefresh(DInputDevice *dev)
{
    if (sDInput.sdl) DInputSdlPump();
    DInputSource *s = DeviceSource(dev);
    if (s && !s->script) DInputSdlRefresh(s);
    // Looked up again because pumping or refreshing may have changed the sources; one lost
    // meanwhile gives null.
    return DeviceSource(dev);
}

int32_t DInputDevicePoll(DInputDevice *dev)
{
    if (!dev) return DIERR_INVALIDPARAM;
    if (!DeviceRefresh(dev)) return DIERR_INPUTLOST;
    // The refresh happens even for a device that is not acquired, but its buffer gets nothing from
    // it.
    return dev->acquired ? DI_OK : DIERR_NOTACQUIRED;
}

// On entry count is the number wanted, on return the number taken. Only events already queued are
// handed out; the refresh that queues new ones is done by DInputDevicePoll and
// DInputDeviceGetDeviceState.
int32_t DInputDeviceGetDeviceData(DInputDevice *dev, DIDEVICEOBJECTDATA *data, uint32_t *count, uint32_t flags)
{
    (void)flags;
    if (!dev || !count) return DIERR_INVALIDPARAM;
    uint32_t want = *count;
    *count = 0;
    if (!DeviceSource(dev)) return DIERR_INPUTLOST;
    if (!dev->acquired) return DIERR_NOTACQUIRED;
    if (dev->bufferSize == 0) return DIERR_NOTBUFFERED;
    uint32_t n = want < dev->count ? want : dev->count;
    for (uint32_t i = 0; i < n; i++) {
        // With a null data pointer the events are still removed, which lets a caller flush the
        // buffer.
        if (data) data[i] = dev->buffer[dev->head];
        dev->head = (dev->head + 1) % dev->bufferSize;
    }
    dev->count -= n;
    *count = n;
    // Reported once and then cleared. The events returned with this code are valid; the lost ones
    // came after those that were in the full buffer.
    if (dev->overflow) {
        dev->overflow = false;
        return DI_BUFFEROVERFLOW;
    }
    return DI_OK;
}

int32_t DInputDeviceGetDeviceState(DInputDevice *dev, uint32_t size, void *state)
{
    if (!dev || !state) return DIERR_INVALIDPARAM;
    DInputSource *s = DeviceRefresh(dev);
    if (!s) return DIERR_INPUTLOST;
    if (!dev->acquired) return DIERR_NOTACQUIRED;
    // The size must match the format exactly, as the copies below write a whole structure into the
    // caller's memory.
    if (!dev->format || size != dev->format->dataSize) return DIERR_INVALIDPARAM;
    switch (dev->format->kind) {
    case 1:
        std::memcpy(state, s->keys, 256);
        break;
    case 2: {
        DIMOUSESTATE2 m{};
        m.x = dev->mouseMotion[0];
        m.y = dev->mouseMotion[1];
        m.z = dev->mouseMotion[2];
        // Motion is relative, so it is used up by reading: moves of 3 and 4 read together give 7,
        // and an immediate second read with no new motion gives 0.
        std::memset(dev->mouseMotion, 0, sizeof(dev->mouseMotion));
        for (uint32_t b = 0; b < 8 && b < s->buttonCount; b++) m.buttons[b] = s->buttons[b];
        std::memcpy(state, &m, sizeof(m));
        break;
    }
    case 3: {
        DIJOYSTATE2 j{};
        for (uint32_t a = 0; a < s->axisCount; a++) j.axes[a] = ScaleAxis(s, a, s->axes[a], dev->rangeMin, dev->rangeMax);
        // Hats the device lacks read as centred, since the zero they would otherwise hold means
        // up.
        for (uint32_t p = 0; p < kDInputMaxPovs; p++) j.povs[p] = p < s->povCount ? s->povs[p] : DI_POV_CENTRED;
        std::memcpy(j.buttons, s->buttons, sizeof(j.buttons));
        std::memcpy(state, &j, sizeof(j));
        break;
    }
    }
    return DI_OK;
}

void DInputDeviceRelease(DInputDevice *dev)
{
    if (!dev || !DeviceLive(dev)) return;
    // Done before deletion so that a relative mouse is given back and its count stays right.
    DInputDeviceUnacquire(dev);
    for (DInputDevice *&slot : sDevices)
        if (slot == dev) slot = nullptr;
    delete[] dev->buffer;
    delete dev;
}

// ---- Effects -----------------------------------------------------------------

static DInputSource *EffectSource(DInputEffect *e)
{
    DInputSource *s = &gDInputSources[e->sourceIndex];
    if (!s->used || s->serial != e->serial || !s->attached) return nullptr;
    return s;
}

// Copies the type-specific parameters of a DIEFFECT into the effect.
static bool EffectTakeParams(DInputEffect *e, const DIEFFECT *p)
{
    if (!p->typeSpecificParams) return false;
    if (DInputGuidEqual(e->type, GUID_Sine)) {
        if (p->typeSpecificParamsSize < sizeof(DIPERIODIC)) return false;
        std::memcpy(&e->periodic, p->typeSpecificParams, sizeof(DIPERIODIC));
    } else {
        if (p->typeSpecificParamsSize < sizeof(DICONDITION)) return false;
        std::memcpy(&e->condition, p->typeSpecificParams, sizeof(DICONDITION));
    }
    return true;
}

// Loads the effect unless it already is, so it can be called before every start; after an unload
// the next start loads it again.
static bool EffectLoad(DInputSource *s, DInputEffect *e)
{
    if (e->loaded) return true;
    e->loaded = s->script ? DInputScriptEffectLoad(s, e) : DInputSdlEffectLoad(s, e);
    return e->loaded;
}

int32_t DInputDeviceCreateEffect(DInputDevice *dev, const DIGUID &type, const DIEFFECT *effect, DInputEffect **out,
                                 void *outer)
{
    // Aggregation is not supported, so outer must be null.
    if (!dev || !effect || !out || outer) return DIERR_INVALIDPARAM;
    *out = nullptr;
    DInputSource *s = DeviceSource(dev);
    if (!s) return DIERR_INPUTLOST;
    if (!s->forceFeedback) return DIERR_UNSUPPORTED;
    if (!DInputGuidEqual(type, GUID_Spring) && !DInputGuidEqual(type, GUID_Friction) && !DInputGuidEqual(type, GUID_Sine))
        return DIERR_UNSUPPORTED;
    if (effect->envelope || effect->axisCount == 0 || !effect->axes) return DIERR_INVALIDPARAM;
    DInputEffect *e = new DInputEffect{};
    e->sourceIndex = dev->sourceIndex;
    e->serial = dev->serial;
    e->type = type;
    e->header = *effect;
    // These pointers belong to the caller and may not outlive the call, so the stored header must
    // not keep them. The type-specific data is copied separately below.
    e->header.axes = nullptr;
    e->header.direction = nullptr;
    e->header.typeSpecificParams = nullptr;
    e->sdlId = -1;
    e->slot = -1;
    // Parameters are taken first because loading hands the effect over with them. If either step
    // fails the effect is deleted and out stays null.
    if (!EffectTakeParams(e, effect) || !EffectLoad(s, e)) {
        delete e;
        return DIERR_UNSUPPORTED;
    }
    *out = e;
    return DI_OK;
}

int32_t DInputEffectStart(DInputEffect *e, uint32_t iterations, uint32_t flags)
{
    (void)flags;
    if (!e) return DIERR_INVALIDPARAM;
    DInputSource *s = EffectSource(e);
    if (!s) return DIERR_INPUTLOST;
    if (!EffectLoad(s, e)) return DIERR_UNSUPPORTED;
    if (!s->script && !DInputSdlEffectRun(s, e, iterations)) return DIERR_UNSUPPORTED;
    // Set only after an SDL effect has really started, and before the script side is synced, so
    // that it receives the effect already marked as playing.
    e->playing = true;
    if (s->script) DInputScriptEffectSync(s, e, false);
    return DI_OK;
}

int32_t DInputEffectStop(DInputEffect *e)
{
    if (!e) return DIERR_INVALIDPARAM;
    DInputSource *s = EffectSource(e);
    if (!s) return DIERR_INPUTLOST;
    // An effect that is not loaded cannot be playing, so stopping it succeeds without a call to
    // either backend.
    if (!e->loaded) return DI_OK;
    if (!s->script) DInputSdlEffectStop(s, e);
    e->playing = false;
    if (s->script) DInputScriptEffectSync(s, e, false);
    return DI_OK;
}

int32_t DInputEffectUnload(DInputEffect *e)
{
    if (!e) return DIERR_INVALIDPARAM;
    DInputSource *s = EffectSource(e);
    if (!s) return DIERR_INPUTLOST;
    if (e->loaded) {
        if (s->script) DInputScriptEffectUnload(s, e);
        else DInputSdlEffectUnload(s, e);
    }
    // Cleared for both backends, so that EffectLoad does real work on the next start.
    e->loaded = false;
    e->playing = false;
    return DI_OK;
}

int32_t DInputEffectSetParameters(DInputEffect *e, const DIEFFECT *params, uint32_t flags)
{
    if (!e || !params) return DIERR_INVALIDPARAM;
    // Only the type-specific block can be changed; a call without this flag succeeds and does
    // nothing.
    if (!(flags & DIEP_TYPESPECIFICPARAMS)) return DI_OK;
    DInputSource *s = EffectSource(e);
    if (!s) return DIERR_INPUTLOST;
    // Stored before the loaded check, so changes made to an unloaded effect are kept for its next
    // load.
    if (!EffectTakeParams(e, params)) return DIERR_INVALIDPARAM;
    if (!e->loaded) return DI_OK;  // sent when it is downloaded again
    if (s->script) DInputScriptEffectSync(s, e, true);
    else if (!DInputSdlEffectUpdate(s, e)) return DIERR_UNSUPPORTED;
    return DI_OK;
}

void DInputEffectRelease(DInputEffect *e)
{
    if (!e) return;
    // If the source is gone there is nothing left to unload from, but the effect's memory is still
    // freed.
    if (EffectSource(e)) DInputEffectUnload(e);
    delete e;
}
