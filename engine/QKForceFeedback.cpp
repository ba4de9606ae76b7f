/*
 * Keeps three force effects as static parameter records and mirrors them to one DirectInput
 * device. Setters write into a record and mark it dirty without a DirectInput call;
 * QKInputSendEffects later pushes the dirty records whose effect exists. QKInputForceInit has to
 * run first, because creation reads each record's type pointer. The records outlive the device
 * objects, so effects created on another device start from the last values set.
 */
#include "engine/QKForceFeedback.h"

namespace {

struct ForceEffect {
    const DIGUID *type;
    DInputEffect *effect;  // null until created on the force device
    DIEFFECT header;
    DICONDITION condition;  // spring and friction
    DIPERIODIC periodic;    // vibration
    // Stays set while the effect does not exist, so a change made without a device goes out once
    // there is one.
    bool dirty;
};

}  // namespace

// Every effect drives the X axis, in one positive direction.
static const uint32_t kAxes[1] = {DIJOFS_X};
static const int32_t kDirection[1] = {1};

static ForceEffect sSpring, sFriction, sSine;
static ForceEffect *const sEffects[3] = {&sSpring, &sFriction, &sSine};
static InputDevice *sForceDevice;
static uint32_t sEnabled;
static uint32_t sLastSend;

// Values in 0..1 (or -1..1) become whole force units, truncated toward zero.
static int32_t ForceUnits(float v) { return int32_t(v * float(QKFORCE_SCALE)); }

static void InitEffect(ForceEffect *fx, const DIGUID *type)
{
    *fx = ForceEffect{};
    fx->type = type;
    DIEFFECT &h = fx->header;
    h.size = sizeof(DIEFFECT);
    // Object offsets let the axis list name DIJOFS_X; with Cartesian coordinates and a single axis
    // only the sign of the direction counts.
    h.flags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
    h.duration = DI_INFINITE;
    h.samplePeriod = 0;
    h.gain = QKFORCE_SCALE;
    h.triggerButton = DIEB_NOTRIGGER;
    h.triggerRepeatInterval = DI_INFINITE;
    h.axisCount = 1;
    h.axes = kAxes;
    h.direction = kDirection;
    h.envelope = nullptr;
    h.startDelay = 0;
}

// The header with its type-specific parameters pointing at the current values.
static const DIEFFECT *EffectParams(ForceEffect *fx)
{
    // The pointers lead into the record itself, which is why the records are static and must not
    // move while DirectInput reads them.
    if (fx == &sSine) {
        fx->header.typeSpecificParamsSize = sizeof(DIPERIODIC);
        fx->header.typeSpecificParams = &fx->periodic;
    } else {
        fx->header.typeSpecificParamsSize = sizeof(DICONDITION);
        fx->header.typeSpecificParams = &fx->condition;
    }
    return &fx->header;
}

void QKInputForceInit()
{
    InitEffect(&sSpring, &GUID_Spring);
    InitEffect(&sFriction, &GUID_Friction);
    // Friction keeps full saturation for good and varies its coefficients alone, whereas the
    // spring changes both together.
    sFriction.condition.positiveSaturation = QKFORCE_SCALE;
    sFriction.condition.negativeSaturation = QKFORCE_SCALE;
    InitEffect(&sSine, &GUID_Sine);
    sSine.periodic.period = QKFORCE_SINE_PERIOD;
    sForceDevice = nullptr;
    sEnabled = 0;
    sLastSend = 0;
}

void QKInputForceSetDevice(InputDevice *record) { sForceDevice = record; }
InputDevice *QKInputForceDevice() { return sForceDevice; }

uint32_t QKInputForceChanged(int32_t newValue, int32_t oldValue)
{
    // The ends are exact so that a force can really stop or reach full: 200 to 0 counts although
    // it is under the threshold, while 5000 to 5250 does not and 5251 does.
    if (newValue == 0) return oldValue != 0;
    if (newValue == QKFORCE_SCALE) return oldValue != QKFORCE_SCALE;
    int32_t d = newValue - oldValue;
    return (d < 0 ? -d : d) > QKFORCE_CHANGE;
}

// Release comes last because the other two calls need the object; the null makes a second call do
// nothing.
static void DestroyEffect(ForceEffect *fx)
{
    if (!fx->effect) return;
    DInputEffectStop(fx->effect);
    DInputEffectUnload(fx->effect);
    DInputEffectRelease(fx->effect);
    fx->effect = nullptr;
}

void QKInputReleaseEffects()
{
    for (ForceEffect *fx : sEffects) DestroyEffect(fx);
}

void QKInputCreateEffects()
{
    for (ForceEffect *fx : sEffects) {
        DestroyEffect(fx);
        // Tested after the destroy, so without a device this still drops the old effects.
        if (!sForceDevice || !sForceDevice->device) continue;
        DInputEffect *e = nullptr;
        // On failure the effect stays null and QKInputSendEffects passes over it.
        if (DI_SUCCEEDED(DInputDeviceCreateEffect(sForceDevice->device, *fx->type, EffectParams(fx), &e, nullptr)) && e) {
            fx->effect = e;
            DInputEffectStart(e, 1, 0);
        }
    }
}

static int32_t Magnitude(const DIPERIODIC &p) { return int32_t(p.magnitude); }

void QKInputForceEnable(ControlHandle, uint32_t on)
{
    // Forces are zeroed here, on the change from on to off, because the setters return early once
    // sEnabled is 0.
    if (!on && sEnabled) {
        DICONDITION &s = sSpring.condition;
        if (s.positiveSaturation != 0 || s.offset > QKFORCE_OFFSET_CHANGE || s.offset < -QKFORCE_OFFSET_CHANGE) {
            s.offset = 0;
            s.positiveCoefficient = s.negativeCoefficient = 0;
            s.positiveSaturation = s.negativeSaturation = 0;
            sSpring.dirty = true;
        }
        DICONDITION &f = sFriction.condition;
        if (f.positiveCoefficient != 0) {
            f.positiveCoefficient = f.negativeCoefficient = 0;
            sFriction.dirty = true;
        }
        // Reads the flag from the enabled state, so this must come before the flag is cleared
        // below.
        if (sForceDevice && (sForceDevice->flags & QKINPUT_FLAG_FORCE_ON)) {
            if (Magnitude(sSine.periodic) != 0) {
                sSine.periodic.magnitude = 0;
                sSine.dirty = true;
            }
            sForceDevice->forceMagnitude = 0.0f;
            sForceDevice->forceCompanion = 0.0f;
        }
    }
    sEnabled = on;
    if (!sForceDevice) return;
    if (on) {
        sForceDevice->flags |= QKINPUT_FLAG_FORCE_ON;
    } else {
        sForceDevice->flags &= uint8_t(~QKINPUT_FLAG_FORCE_ON);
        sForceDevice->forceMagnitude = 0.0f;
        sForceDevice->forceCompanion = 0.0f;
    }
}

void QKInputForceSetSpring(float strength, float offset)
{
    if (!sEnabled) return;
    int32_t s = ForceUnits(strength), o = ForceUnits(offset);
    DICONDITION &c = sSpring.condition;
    int32_t moved = o - c.offset;
    if (!QKInputForceChanged(s, int32_t(c.positiveSaturation)) && moved <= QKFORCE_OFFSET_CHANGE &&
        moved >= -QKFORCE_OFFSET_CHANGE)
        return;
    c.offset = o;
    // Strength is both slope and limit: 0.5 puts 5000 in all four fields.
    c.positiveCoefficient = c.negativeCoefficient = s;
    c.positiveSaturation = c.negativeSaturation = uint32_t(s);
    sSpring.dirty = true;
}

void QKInputForceSetFriction(float coefficient)
{
    if (!sEnabled) return;
    int32_t v = ForceUnits(coefficient);
    DICONDITION &c = sFriction.condition;
    if (!QKInputForceChanged(v, c.positiveCoefficient)) return;
    c.positiveCoefficient = c.negativeCoefficient = v;
    sFriction.dirty = true;
}

void QKInputForceSetVibration(ControlHandle, float companion, float magnitude)
{
    if (!sEnabled || !sForceDevice || !(sForceDevice->flags & QKINPUT_FLAG_FORCE_ON)) return;
    int32_t m = ForceUnits(magnitude);
    if (QKInputForceChanged(m, Magnitude(sSine.periodic))) {
        sSine.periodic.magnitude = uint32_t(m);
        sSine.dirty = true;
    }
    // Stored even when the change is too small to send: going from 0.5 to 0.52 leaves the device
    // alone, yet QKInputForceGetVibration reports 0.52.
    sForceDevice->forceMagnitude = magnitude;
    sForceDevice->forceCompanion = companion;
}

void QKInputForceGetVibration(ControlHandle, float *companion, float *magnitude)
{
    float c = sForceDevice ? sForceDevice->forceCompanion : 0.0f;
    float m = sForceDevice ? sForceDevice->forceMagnitude : 0.0f;
    if (companion) *companion = c;
    if (magnitude) *magnitude = m;
}

void QKInputSelectForceDevice(ControlHandle handle)
{
    if ((handle & 0xFF) == QKINPUT_DEVICE_NONE) return;
    InputDevice *r = QKInputResolve(&handle);
    if (!r || !(r->flags & QKINPUT_FLAG_FORCE) || r == sForceDevice) return;
    sForceDevice = r;
    QKInputCreateEffects();
}

void QKInputSendEffects(uint32_t now)
{
    // The unsigned difference survives timer wrap: from 0xFFFFFFF0 to 0x20 is 48 ms, still too
    // early.
    if (!sForceDevice || uint32_t(now - sLastSend) <= QKFORCE_SEND_INTERVAL) return;
    bool sent = false;
    for (ForceEffect *fx : sEffects) {
        if (!fx->dirty || !fx->effect) continue;
        fx->dirty = false;
        DInputEffectSetParameters(fx->effect, EffectParams(fx), DIEP_TYPESPECIFICPARAMS);
        sent = true;
    }
    // An idle poll leaves the time alone, so the first change after a quiet spell is sent at once.
    if (sent) sLastSend = now;
}
