// Scripted devices: sources whose state tests set, and a record of the
// force-feedback effects they are sent.
#include "platform/dinput8/dinput8_script.h"
#include "platform/dinput8/dinput8_source.h"

#include <cstdio>

// Drives input sources by hand, so a test can act as a keyboard, mouse or controller without
// hardware. Adding a device takes an entry in the shared source table, and its index there is the
// id that later calls use. The setters look the id up, check the kind where it matters and pass
// the change to the shared source functions. In the other direction, the effect functions copy
// each force-feedback effect into a slot of its source, where a test reads it back.
static bool sHideSystem;

// Gives null for an id that is out of range, freed, detached or not scripted, so callers quietly
// ignore a stale id.
static DInputSource *ScriptSource(int id)
{
    if (id < 0 || uint32_t(id) >= kDInputMaxSources) return nullptr;
    DInputSource *s = &gDInputSources[id];
    return s->used && s->script && s->attached ? s : nullptr;
}

int DInputScriptAdd(DInputScriptKind kind, const char *name, bool forceFeedback)
{
    // Indexed by the script kind, so the order must follow DInputScriptKind.
    static const DInputSourceKind kKinds[] = {DINPUT_SRC_KEYBOARD, DINPUT_SRC_MOUSE, DINPUT_SRC_PAD,
                                              DINPUT_SRC_WHEEL, DINPUT_SRC_JOYSTICK};
    if (uint32_t(kind) > DINPUT_SCRIPT_JOYSTICK) return -1;
    DInputSource *s = DInputSourceNew(kKinds[kind], true, name);
    if (!s) return -1;
    switch (kind) {
    case DINPUT_SCRIPT_KEYBOARD:
        break;
    case DINPUT_SCRIPT_MOUSE:
        s->axisCount = 3;
        s->buttonCount = 5;
        break;
    case DINPUT_SCRIPT_PAD:
        DInputSourceSetPadLayout(s);
        break;
    case DINPUT_SCRIPT_WHEEL:
        s->axisCount = 3;
        s->axes[1] = s->axes[2] = 32767;  // pedals at rest
        s->buttonCount = 12;
        s->povCount = 1;
        break;
    case DINPUT_SCRIPT_JOYSTICK:
        s->axisCount = 2;
        s->buttonCount = 8;
        s->povCount = 1;
        break;
    }
    // A keyboard or mouse never gets force feedback, even when the caller asks for it.
    s->forceFeedback = forceFeedback && kind != DINPUT_SCRIPT_KEYBOARD && kind != DINPUT_SCRIPT_MOUSE;
    return int(s - gDInputSources);
}

void DInputScriptReset()
{
    for (DInputSource &s : gDInputSources)
        if (s.used && s.script) DInputSourceFree(&s);
    sHideSystem = false;
}

void DInputScriptHideSystemDevices(bool hide) { sHideSystem = hide; }
bool DInputScriptSystemHidden() { return sHideSystem; }

void DInputScriptUnplug(int id)
{
    if (DInputSource *s = ScriptSource(id)) DInputSourceFree(s);
}

void DInputScriptSetKey(int id, uint8_t dik, bool down)
{
    DInputSource *s = ScriptSource(id);
    if (s && s->kind == DINPUT_SRC_KEYBOARD) DInputSourceSetKey(s, dik, down);
}

void DInputScriptSetButton(int id, uint32_t button, bool down)
{
    DInputSource *s = ScriptSource(id);
    if (s && s->kind != DINPUT_SRC_KEYBOARD) DInputSourceSetButton(s, button, down);
}

void DInputScriptSetAxis(int id, uint32_t slot, int32_t raw)
{
    DInputSource *s = ScriptSource(id);
    if (s && s->kind != DINPUT_SRC_KEYBOARD && s->kind != DINPUT_SRC_MOUSE) DInputSourceSetAxis(s, slot, raw);
}

void DInputScriptSetHat(int id, uint32_t hat, uint32_t angle)
{
    DInputSource *s = ScriptSource(id);
    if (s) DInputSourceSetPov(s, hat, angle);
}

void DInputScriptMoveMouse(int id, int32_t dx, int32_t dy, int32_t wheelNotches)
{
    DInputSource *s = ScriptSource(id);
    if (!s || s->kind != DINPUT_SRC_MOUSE) return;
    // Movement is relative, so a zero part sends no event. Two wheel notches go out as 240.
    if (dx) DInputSourceEmit(s, DIMOFS_X, 0, dx);
    if (dy) DInputSourceEmit(s, DIMOFS_Y, 0, dy);
    if (wheelNotches) DInputSourceEmit(s, DIMOFS_Z, 0, wheelNotches * 120);
}

// The pointer leads into the live source entry, so later effect changes show through it.
const DInputScriptForce *DInputScriptGetForce(int id)
{
    DInputSource *s = ScriptSource(id);
    return s && s->forceFeedback ? &s->force : nullptr;
}

const DInputScriptEffect *DInputScriptFindEffect(int id, const DIGUID &type)
{
    const DInputScriptForce *f = DInputScriptGetForce(id);
    if (!f) return nullptr;
    for (const DInputScriptEffect &e : f->effects)
        if (e.exists && DInputGuidEqual(e.type, type)) return &e;
    return nullptr;
}

// Takes the first free slot of the eight and remembers its index in the effect for later syncs.
// Returns false when all are taken.
bool DInputScriptEffectLoad(DInputSource *s, DInputEffect *e)
{
    for (int i = 0; i < 8; i++) {
        DInputScriptEffect &slot = s->force.effects[i];
        if (slot.exists) continue;
        slot = DInputScriptEffect{};
        slot.exists = true;
        slot.type = e->type;
        slot.duration = e->header.duration;
        e->slot = i;
        s->force.effectsCreated++;
        // The first copy of the parameters passes false so that updates counts later changes and
        // not the download itself.
        DInputScriptEffectSync(s, e, false);
        return true;
    }
    return false;
}

void DInputScriptEffectSync(DInputSource *s, DInputEffect *e, bool countUpdate)
{
    // A negative slot means the effect is not downloaded, so there is no record to refresh.
    if (e->slot < 0) return;
    DInputScriptEffect &slot = s->force.effects[e->slot];
    slot.playing = e->playing;
    slot.condition = e->condition;
    slot.periodic = e->periodic;
    if (countUpdate) slot.updates++;
}

void DInputScriptEffectUnload(DInputSource *s, DInputEffect *e)
{
    if (e->slot >= 0) s->force.effects[e->slot] = DInputScriptEffect{};
    e->slot = -1;
}
