// Game control and driver slots.
#include "game/shell/GameControl.h"
#include "game/view/Views.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIStubs.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarData.h"
#include "game/cars/CarOps.h"
#include "game/frontend/MenuOptions.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"
#include "game/view/HudPanels.h"

#include <cstdio>
#include <cstring>

// Links driver slots to cars. A create takes the lowest free slot, loads car data and textures,
// then makes the car object, whose own create registers it in the active list. The update walks
// that list in registration order, gets a control word from the slot's controller and stores it
// beside an edge-masked copy for the car. Destroying goes the other way: the object first, then
// the resources, then the slot. The slot table is shared by all these steps, while the active and
// field lists hold only slot numbers. A slot counts as free exactly when its index is -1.
DriverSlot gDriverSlots[GAMECONTROL_SLOTS];
int32_t gActiveSlots[GAMECONTROL_SLOTS];
int32_t gActiveCount = 0;
int32_t gFieldSlots[GAMECONTROL_SLOTS];
uint32_t gFieldCount = 0;
// Moves together with sTaken, not with registration: a car registered without TakeSlot appears in
// gActiveSlots but is not counted here.
uint32_t gSlotCount = 0;
int32_t gServiceSlot = -1;
int32_t gIncidentSlot = -1;
int32_t gPlayerDriver = -1;
int32_t gGridTable[GAMECONTROL_GRID_SLOTS];
int32_t gPauseMenuDriver = -1;
int32_t gPauseMenuInput = 0;
QKGameObject *gGameControlObject = nullptr;
uint32_t gCarResourceRefs = 0;
CarResourceEntry gCarResourceTable[GAMECONTROL_SLOTS];
uint32_t gCarResourceCount = 0;

namespace {

constexpr char kModule[] = "GameControl";

// The names of a player's car that no season text holds (team number 0).
struct PlayerNames {
    char driver[32];
};
PlayerNames sPlayerNames[GAMECONTROL_SLOTS];
// Slots taken by a create, which hold their car's data and textures.
bool sTaken[GAMECONTROL_SLOTS];

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS); }

void FreeSlot(DriverSlot &s)
{
    // The fields not listed fall back to their member defaults, so the control word turns neutral,
    // the controller 0, the start record all zeros and the team null. Whatever still needs the old
    // start record or team must run before this.
    s = DriverSlot{-1, QK_NO_OBJECT, GAMECONTROL_NEUTRAL_WORD, -1};
}

int32_t FirstFreeSlot()
{
    for (int32_t i = 0; i < int32_t(GAMECONTROL_SLOTS); i++)
        if (gDriverSlots[i].index == -1) return i;
    return -1;
}

int32_t TextureId(uint16_t id) { return id == SEASON_NO_TEXTURE ? -1 : int32_t(id); }

void UseTexture(int32_t id)
{
    // Both -1 (no texture) and a season without an open texture file make this a no-op.
    // ReleaseTexture tests the same two conditions, so the pair stays balanced as long as
    // gSeasonTextures does not change between them.
    if (id < 0 || gSeasonTextures < 0) return;
    TextureInfo info;
    QKTexFileUseTexture(gSeasonTextures, id, &info);
}

void ReleaseTexture(int32_t id)
{
    if (id >= 0 && gSeasonTextures >= 0) QKTexFileReleaseTexture(gSeasonTextures, id);
}

// The car data id of a team's car: its own, plus the track's car-data base
// for the race field.
int32_t TeamCarData(const SeasonTeamRecord *team, uint32_t teamIndex)
{
    int32_t id = team->carDataId;
    // Only teams from the first field team on are shifted. With an own id of 3 and a track base of
    // 10, team 8 gets car data 13 while team 2 keeps 3; without a current track every team keeps
    // its own id.
    if (teamIndex >= SEASON_FIELD_FIRST_TEAM && gCurrentTrackRecord) id += gCurrentTrackRecord->carDataBase;
    return id;
}

void ReleaseSlotResources(const DriverSlot &s)
{
    // The taken mark makes the release happen once per take: a second call, or a slot that was
    // registered without TakeSlot, gives back nothing and leaves gSlotCount alone.
    if (!ValidSlot(s.index) || !sTaken[s.index]) return;
    sTaken[s.index] = false;
    gSlotCount--;
    // Byte 2 is the id TakeSlot stored, track base included, so the same record is found even if
    // the current track has changed since.
    if (CarDataRecord *d = CarDataFind(s.startRecord[2])) CarDataRelease(d);
    if (s.team) {
        ReleaseTexture(TextureId(s.team->liveryTexture));
        ReleaseTexture(TextureId(s.team->helmetTexture));
    }
}

// Forgets a slot number in the globals that single out one car. Left in place, the number would
// point at whichever car takes the slot next.
void ClearSpecialSlots(int32_t slot)
{
    if (gServiceSlot == slot) gServiceSlot = -1;
    if (gIncidentSlot == slot) gIncidentSlot = -1;
    if (gViewedDriver == slot) gViewedDriver = -1;
    if (gPlayerDriver == slot) gPlayerDriver = -1;
}

// The low 16 bits of a handle pick the object record and the whole handle must then match, so an
// old handle whose record now holds another object gives null.
QKGameObject *ObjectOf(QKObjectHandle h)
{
    if (h == QK_NO_OBJECT) return nullptr;
    QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    return o && o->objectClass && o->handle == h ? o : nullptr;
}

// A new car goes right after the car of the last active slot, so it runs
// after the game-control object that fills its word.
QKGameObject *CreateCarObject(const CarCreateRecord *record)
{
    QKGameObject *after = nullptr;
    if (gActiveCount > 0) after = ObjectOf(gDriverSlots[gActiveSlots[gActiveCount - 1]].carObject);
    const uint32_t argument = CarCreateArgument(record);
    return after ? QKGameObjectCreateAfter(&gCarClass, argument, after) : QKGameObjectCreate(&gCarClass, argument);
}

// Takes slot for a car: false (and the slot left free) when a field is past
// the season's tables.
bool TakeSlot(int32_t slot, uint32_t teamIndex, const uint8_t *startRecord, int32_t carData)
{
    // Every check comes before the slot is written, so a refusal here leaves it untouched. The
    // limit of 255 on the car data id exists because the start record keeps it in a single byte.
    if (teamIndex >= gSeason.teamCount) {
        QKDebugPrint("GameControl: team index %u is past the season's %u teams; no car.\n", teamIndex,
                     gSeason.teamCount);
        return false;
    }
    if (carData < 0 || uint32_t(carData) >= gSeason.carCount || carData > 255) {
        QKDebugPrint("GameControl: car data id %d of team %u is past the season's %u cars; no car.\n", carData,
                     teamIndex, gSeason.carCount);
        return false;
    }
    DriverSlot &s = gDriverSlots[slot];
    // Clearing first removes what an earlier driver left. The team has to be set before
    // GameControlLoadDriverCar, which reads it from the slot to find the textures.
    FreeSlot(s);
    s.index = slot;
    s.team = &gSeason.teams[teamIndex];
    std::memcpy(s.startRecord, startRecord, GAMECONTROL_START_RECORD_BYTES);
    s.startRecord[2] = uint8_t(carData);
    if (!GameControlLoadDriverCar(slot, s.startRecord)) {
        FreeSlot(s);
        return false;
    }
    // The mark is set only after loading succeeded. The failure path above therefore uses plain
    // FreeSlot, as there is nothing to release.
    sTaken[slot] = true;
    gSlotCount++;
    return true;
}

// What follows the car object's creation for every car.
void AfterCreate(int32_t slot, bool entrant)
{
    CarRecord *car = GameControlSlotCar(slot);
    if (!car) return;
    CarApplyStartRecord(car, gDriverSlots[slot].startRecord);
    RunningOrderAdd(car->handle, entrant ? 1 : 0);
    car->procedure.flags |= 0x1;
}

// Gives up a slot taken for a car whose object did not come.
void UntakeSlot(int32_t slot)
{
    // The order matters: the release reads the index, start record and team that FreeSlot wipes.
    ReleaseSlotResources(gDriverSlots[slot]);
    FreeSlot(gDriverSlots[slot]);
    ClearSpecialSlots(slot);
}

void ApplyReplayGear(uint32_t *word, uint32_t previous)
{
    // Bits 20 to 22 are the gear field. Once both end flags are set, the gear comes from the
    // slot's last word and the other bits stay as read: a read word of 0x200000 with a last word
    // of 0x500000 gives 0x500000.
    if ((gReplayState & (REPLAY_END_REACHED | REPLAY_READ_PAST_END)) ==
        (REPLAY_END_REACHED | REPLAY_READ_PAST_END))
        *word = (*word & ~0x700000u) | (previous & 0x700000u);
}

// Gets one tick's raw word from the slot's controller. It must run before the update stores the
// new word, because the replay case still needs s.controlWord from the tick before. Words are
// written to the recording here, so the order of the active list is also the order of the words
// within a tick.
uint32_t SlotWord(DriverSlot &s, CarRecord *car, uint32_t previousSlotWord)
{
    switch (s.controller) {
    case CONTROLLER_LOCAL_PLAYER: {
        // A slot without a car still gives a word, and that neutral word is recorded like any
        // other.
        const uint32_t w = car ? CarControlPlayer(car) : GAMECONTROL_NEUTRAL_WORD;
        if (ReplayIsRecording() && !(gSequenceFlags & 0x2)) ReplayWriteControl(w);
        return w;
    }
    case CONTROLLER_REPLAY: {
        uint32_t w = ReplayReadControl();
        ApplyReplayGear(&w, s.controlWord);
        if (ReplayIsRecording()) ReplayWriteControl(w);
        return w;
    }
    case CONTROLLER_AI: {
        if (!car) return GAMECONTROL_NEUTRAL_WORD;
        uint32_t w = AIDriverGetControls(car);
        if (car->flags & CAR_HUMAN) {
            if (gReplayState & REPLAY_PLAYBACK) {
                // A human's car under AI control is a mix: bits 0 to 22 are computed again by the
                // AI, and only bits 23 to 31 come from the recording.
                w = (w & 0x7fffffu) | (ReplayReadControl() & 0xff800000u);
            } else {
                // The polled buttons are moved up to bits 23 and above, with poll bits 0, 2 and 4
                // dropped first so that the player cannot set word bits 23, 25 and 27. A poll of
                // 0x17 leaves 0x02, which becomes 0x1000000 (bit 24).
                w |= (CarControlPollInput(car) & ~0x15u) << 23;
                if (ReplayIsRecording()) ReplayWriteControl(w);
            }
        }
        car->lastControlWord = w;
        return w;
    }
    case CONTROLLER_SPECIAL:
        // No word source belongs to these modes: the neutral word rather
        // than whatever the slot before it was given.
        (void)previousSlotWord;
        return GAMECONTROL_NEUTRAL_WORD;
    default: return GAMECONTROL_NEUTRAL_WORD;
    }
}

void SetViewLabel(View *view, const CarRecord *car, int32_t countdown)
{
    if (!view || view->car != car->handle) return;
    GameControlCarLabel(car, countdown, view->name);
}

void UpdateLabels()
{
    // A label is written only into a view whose car matches, so each human-driven car is offered
    // to the main view and to all four split views. The main view shares countdown 0 with the
    // first split view.
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        if (!car || !CarIsHumanDriven(car)) continue;
        SetViewLabel(gMainView, car, gSplitViewCountdown[0]);
        for (uint32_t v = 0; v < 4; v++) SetViewLabel(SplitScreenView(v), car, gSplitViewCountdown[v]);
    }
}

void Create(QKGameObject *object, uint32_t)
{
    std::memcpy(object->data, &gGameMode, 4);
    CarResetContactBuffers();
    gGameControlObject = object;
}

void Destroy(QKGameObject *object)
{
    // The pointer is cleared only if it still names this object, so a newer game-control object
    // that has already set it is kept.
    if (gGameControlObject == object) gGameControlObject = nullptr;
    gViewedDriver = -1;
    GameControlClearSlots();
}

uint32_t Save(QKGameObject *object, uint8_t *out)
{
    // The 8 bytes match the size given in gGameControlClass: 4 bytes of object data, then 4 zero
    // bytes so that the saved block has no undefined content.
    std::memcpy(out, object->data, 4);
    std::memset(out + 4, 0, 4);
    return 8;
}

void Load(QKGameObject *object, const uint8_t *, uint32_t)
{
    // The saved bytes are ignored: the object takes the game mode current at the time of loading,
    // just as a new one does in Create.
    std::memcpy(object->data, &gGameMode, 4);
    CarResetContactBuffers();
    gGameControlObject = object;
}

// The system world's frame rate over the picture while the switch is on.
void DrawFrameRate(QKGameObject *, uint32_t)
{
    if (!gGameControlShowFrameRate) return;
    char text[24];
    std::snprintf(text, sizeof text, "FPS: %d", int(gQKFrameRate));
    QKFontDrawText(text, 300, 16, 0xff6464c8u, 1, &gRenderLists[16], 0);
}
void NoShutdown() {}

}  // namespace

QKGameObjectClass gGameControlClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, GameControlUpdate, DrawFrameRate,
                                       Create,           Destroy,              Save,              Load,
                                       GameControlClassInit, NoShutdown,       40,                "GameControl",
                                       8};

// ---- slots by number

QKObjectHandle DriverSlotCar(int32_t slot)
{
    return ValidSlot(slot) && gDriverSlots[slot].index != -1 ? gDriverSlots[slot].carObject : QK_NO_OBJECT;
}

CarRecord *GameControlSlotCar(int32_t slot) { return CarGetRecord(DriverSlotCar(slot)); }
// Stricter than DriverSlotCar, which returns the stored handle as it is: here the handle is given
// only while a car record is found for it.
QKObjectHandle GameControlSlotHandle(int32_t slot) { return GameControlSlotCar(slot) ? DriverSlotCar(slot) : QK_NO_OBJECT; }
uint8_t *GameControlStartRecord(int32_t slot) { return ValidSlot(slot) ? gDriverSlots[slot].startRecord : nullptr; }
int32_t GameControlSlotInput(int32_t slot) { return ValidSlot(slot) ? gDriverSlots[slot].inputIndex : -1; }
uint32_t GameControlSlotController(int32_t slot) { return ValidSlot(slot) ? gDriverSlots[slot].controller : 0; }
uint32_t *GameControlSlotPressedWord(int32_t slot) { return ValidSlot(slot) ? &gDriverSlots[slot].pressedWord : nullptr; }
const SeasonTeamRecord *GameControlSlotTeamRecord(int32_t slot) { return ValidSlot(slot) ? gDriverSlots[slot].team : nullptr; }

void DriverSlotSetController(int32_t slot, uint32_t type)
{
    if (ValidSlot(slot)) gDriverSlots[slot].controller = type;
}

const char *GameControlDriverName(int32_t slot) { return ValidSlot(slot) ? sPlayerNames[slot].driver : ""; }

void GameControlSetDriverName(int32_t slot, const char *name)
{
    if (ValidSlot(slot)) std::snprintf(sPlayerNames[slot].driver, sizeof sPlayerNames[slot].driver, "%s", name);
}

// ---- resources

void GameControlFillCarEntry(const SeasonTeamRecord *team, int32_t carData, CarResourceEntry *entry)
{
    entry->carData = carData;
    entry->livery = team ? TextureId(team->liveryTexture) : -1;
    entry->helmet = team ? TextureId(team->helmetTexture) : -1;
}

bool GameControlLoadCarEntry(const CarResourceEntry *entry)
{
    // Car data is loaded before either texture is used, so a false result means no texture was
    // taken and the caller has nothing to undo.
    if (entry->carData < 0 || !CarDataLoad(uint32_t(entry->carData))) {
        QKDebugPrint("GameControl: car data %d could not be loaded.\n", entry->carData);
        return false;
    }
    UseTexture(entry->livery);
    UseTexture(entry->helmet);
    return true;
}

// Undoes GameControlLoadCarEntry and is meant for entries that loaded: one data release and one
// release per texture for each load.
void GameControlFreeCarEntry(const CarResourceEntry *entry)
{
    if (entry->carData >= 0)
        if (CarDataRecord *d = CarDataFind(uint32_t(entry->carData))) CarDataRelease(d);
    ReleaseTexture(entry->livery);
    ReleaseTexture(entry->helmet);
}

bool GameControlLoadDriverCar(int32_t slot, const uint8_t *startRecord)
{
    if (!ValidSlot(slot)) return false;
    CarResourceEntry e;
    GameControlFillCarEntry(gDriverSlots[slot].team, startRecord[2], &e);
    return GameControlLoadCarEntry(&e);
}

void GameControlAcquireCarResources()
{
    // Only the step from 0 to 1 references loads anything; later callers just raise the count and
    // share the same table.
    if (gCarResourceRefs++ != 0) return;
    gCarResourceCount = 0;
    for (int32_t i = 0; i < gActiveCount; i++) {
        const DriverSlot &s = gDriverSlots[gActiveSlots[i]];
        CarResourceEntry &e = gCarResourceTable[gCarResourceCount];
        GameControlFillCarEntry(s.team, s.startRecord[2], &e);
        // The count moves on only after a successful load, so a failed entry is overwritten by the
        // next car. If the third of four cars fails, the fourth lands in place 2 and the count
        // ends at 3.
        if (GameControlLoadCarEntry(&e)) gCarResourceCount++;
    }
}

void GameControlReleaseCarResources()
{
    // The last reference frees what the table lists, not what is active now, so cars that came or
    // went in between do not upset the balance. A call with no reference held is ignored, which
    // keeps the unsigned count from wrapping.
    if (gCarResourceRefs == 0 || --gCarResourceRefs != 0) return;
    for (uint32_t i = 0; i < gCarResourceCount; i++) GameControlFreeCarEntry(&gCarResourceTable[i]);
    gCarResourceCount = 0;
}

// ---- slots and cars

void GameControlSetupDriverRecord(SeasonTeamRecord *team, const uint8_t *startRecord, uint32_t teamNumber,
                                  const char *driverName, const char *teamName)
{
    // Reverses the slot to team mapping used by GameControlCreatePlayerCar: team record 7 belongs
    // to slot 2. A record below the field gives a negative slot, which the ValidSlot tests catch.
    const int32_t slot = int32_t(team - gSeason.teams) - int32_t(SEASON_FIELD_FIRST_TEAM);
    SeasonDriverRecord *driver = const_cast<SeasonDriverRecord *>(SeasonTeamDriver(team));
    // A nonzero team number makes the player drive as that season team, so its car, textures and
    // texts are copied and the player's own name is emptied. The number is used as an index
    // without a check here, so the caller has to check it, as GameControlCreatePlayerCar does.
    if (teamNumber != 0) {
        const SeasonTeamRecord *from = &gSeason.teams[teamNumber];
        if (const SeasonDriverRecord *d = SeasonTeamDriver(from); d && driver && d != driver) {
            driver->texts[0] = d->texts[0];
            driver->texts[1] = d->texts[1];
            driver->texts[15] = d->texts[15];
            driver->value68 = d->value68;
            driver->value70 = d->value70;
        }
        team->carDataId = from->carDataId;
        team->liveryTexture = from->liveryTexture;
        team->carNumber = from->carNumber;
        team->colour = from->colour;
        team->helmetTexture = from->helmetTexture;
        team->thirdTexture = from->thirdTexture;
        team->name = from->name;
        team->text2 = from->text2;
        team->text3 = from->text3;
        if (ValidSlot(slot)) sPlayerNames[slot].driver[0] = 0;
        return;
    }
    // A player's own team: the names are the player's (kept beside the
    // season block, whose texts cannot grow), the car and helmet from the
    // start record.
    if (ValidSlot(slot))
        std::snprintf(sPlayerNames[slot].driver, sizeof sPlayerNames[slot].driver, "%s", driverName ? driverName : "");
    (void)teamName;
    if (driver) {
        driver->value68 = 0;
        driver->value70 = 0;
    }
    uint16_t livery, helmet;
    // Two 16-bit texture ids sit at bytes 6 and 8 of the record; copying them as bytes avoids
    // reading through a pointer that may not be aligned.
    std::memcpy(&livery, startRecord + 6, 2);
    std::memcpy(&helmet, startRecord + 8, 2);
    team->carDataId = startRecord[2];
    team->liveryTexture = livery;
    team->carNumber = 42;
    team->colour = 0xffffffffu;
    team->helmetTexture = helmet;
}

int32_t GameControlCreatePlayerCar(uint32_t controller, const uint8_t *startRecord, const CarSetup *setup,
                                   uint32_t teamNumber, const char *driverName, const char *teamName,
                                   int32_t creationValue)
{
    const int32_t slot = FirstFreeSlot();
    if (slot < 0) {
        QKDebugPrint("GameControl: all %u driver slots are taken; no player car.\n", GAMECONTROL_SLOTS);
        return -1;
    }
    // Player cars use the team record that goes with their slot: slot 0 takes record 5. That
    // record is rewritten below, so both it and the team number are checked against the season
    // first.
    const uint32_t teamIndex = uint32_t(slot) + SEASON_FIELD_FIRST_TEAM;
    if (teamIndex >= gSeason.teamCount || teamNumber >= gSeason.teamCount) {
        QKDebugPrint("GameControl: team record %u (slot %d + 5) or team number %u is past the season's %u teams; "
                     "no player car.\n",
                     teamIndex, slot, teamNumber, gSeason.teamCount);
        return -1;
    }
    SeasonTeamRecord *team = const_cast<SeasonTeamRecord *>(&gSeason.teams[teamIndex]);
    GameControlSetupDriverRecord(team, startRecord, teamNumber, driverName, teamName);
    // Kept apart because it is the id without the track base, and the setup test below uses this
    // one. With an own id of 4 and a base of 10 the car loads data 14, yet the caller's setup is
    // not passed on.
    const uint8_t ownId = team->carDataId;
    uint8_t start[GAMECONTROL_START_RECORD_BYTES];
    std::memcpy(start, startRecord, sizeof start);
    start[0] |= 0x80;
    if (!TakeSlot(slot, teamIndex, start, TeamCarData(team, teamIndex))) return -1;
    // Set before the object is created; if the creation fails, UntakeSlot puts both back to -1.
    gPlayerDriver = gViewedDriver = slot;

    // The create record points at this local and at the slot's start record, so the setup pointer
    // is valid only until this function returns.
    CarSetup copy;
    if (setup) copy = *setup;
    const bool entrant = controller != 0;
    CarCreateRecord cr{uint32_t(slot),
                       teamIndex,
                       controller,
                       gDriverSlots[slot].startRecord,
                       setup && ownId >= 6 ? &copy : nullptr,
                       entrant ? uint32_t(CAR_RACE_ENTRANT) : 0u,
                       entrant && (gRaceOptions[0] & 0x80) ? 0x400u : 0u,
                       float(creationValue) * 0.5f};
    // The state is read before the reset and the flag set again after it, so the recording starts
    // afresh and carries on whatever the reset does to the flags.
    const bool recording = ReplayIsRecording();
    if (recording) {
        ReplayReset();
        gReplayState |= REPLAY_RECORDING;
    }
    // Getting an object is not enough: the car must also have registered itself in the slot,
    // otherwise the take is undone.
    if (!CreateCarObject(&cr) || !GameControlSlotCar(slot)) {
        UntakeSlot(slot);
        return -1;
    }
    CameraRequestReset();
    AfterCreate(slot, entrant);
    // The player's own control settings, then the front end's driving
    // assists over them (traction control is one of those settings).
    CarRecord *car = GameControlSlotCar(slot);
    uint32_t settings[4];
    std::memcpy(settings, gProfile.controlSettings, sizeof settings);
    CarSetControlSettings(car, settings);
    FrontEndApplyCarAssists(car, 0);
    return slot;
}

int32_t GameControlCreateCar(uint32_t teamIndex)
{
    const int32_t slot = FirstFreeSlot();
    if (slot < 0) {
        QKDebugPrint("GameControl: all %u driver slots are taken; no car for team %u.\n", GAMECONTROL_SLOTS,
                     teamIndex);
        return -1;
    }
    if (teamIndex >= gSeason.teamCount) {
        QKDebugPrint("GameControl: team index %u is past the season's %u teams; no car.\n", teamIndex,
                     gSeason.teamCount);
        return -1;
    }
    const SeasonTeamRecord *team = &gSeason.teams[teamIndex];
    uint8_t start[GAMECONTROL_START_RECORD_BYTES];
    std::memcpy(start, gSeasonDefaultStart, sizeof start);
    // Bit 0x80 of byte 0 is set only for teams with a livery texture, whereas a player's car has
    // it set in every case.
    if (team->liveryTexture != SEASON_NO_TEXTURE) start[0] |= 0x80;
    if (!TakeSlot(slot, teamIndex, start, TeamCarData(team, teamIndex))) return -1;
    if (teamIndex == 0) gServiceSlot = slot;
    if (teamIndex == 2) gIncidentSlot = slot;

    // The two limits differ by one: team 4 is a race entrant, but the track's computer setup and
    // car-data base start at team 5.
    const bool entrant = teamIndex >= 4;
    CarSetup setup;
    const bool field = teamIndex >= SEASON_FIELD_FIRST_TEAM && gCurrentTrackRecord;
    if (field) std::memcpy(setup.v, gCurrentTrackRecord->computerSetup, sizeof setup.v);
    CarCreateRecord cr{uint32_t(slot),
                       teamIndex,
                       CONTROLLER_AI,
                       gDriverSlots[slot].startRecord,
                       field ? &setup : nullptr,
                       entrant ? uint32_t(CAR_RACE_ENTRANT) : 0u,
                       entrant && (gRaceOptions[0] & 0x80) ? 0x400u : 0u,
                       1.0f};
    if (!CreateCarObject(&cr) || !GameControlSlotCar(slot)) {
        UntakeSlot(slot);
        return -1;
    }
    AfterCreate(slot, entrant);
    return slot;
}

void GameControlDestroyCar(int32_t slot)
{
    if (!ValidSlot(slot) || gDriverSlots[slot].index == -1) return;
    // Copied first because the car's own destroy unregisters it, which blanks carObject in the
    // slot. The running order is also cleared by this handle while the car still exists.
    const QKObjectHandle h = gDriverSlots[slot].carObject;
    // Broken-off parts return to the car before it goes.
    if (CarFromHandle(h)) CarRepairAll(h);
    RunningOrderRemove(h);
    if (CarFromHandle(h))
        if (QKGameObject *o = ObjectOf(h)) QKGameObjectDestroy(o);
    UntakeSlot(slot);
}

void GameControlDestroyAllCars()
{
    // The car's own destroy unregisters it; a slot whose object is gone
    // already is freed as it is met.
    while (gActiveCount > 0) {
        // The first entry is taken each time because every removal closes up the list. If the
        // destroy did not take the slot off the list, the unregister call below does, so each pass
        // shortens it.
        const int32_t slot = gActiveSlots[0];
        GameControlDestroyCar(slot);
        if (gActiveCount > 0 && gActiveSlots[0] == slot) GameControlUnregisterCar(slot);
    }
}

void GameControlRegisterCar(int32_t slot, uint32_t teamIndex, QKObjectHandle car, uint32_t controller)
{
    if (!ValidSlot(slot) || gActiveCount >= int32_t(GAMECONTROL_SLOTS)) return;
    DriverSlot &s = gDriverSlots[slot];
    // Both words start neutral, so the first tick compares against a word with no buttons held.
    // The start record is left as it is, since TakeSlot has already filled it.
    s.controlWord = s.pressedWord = GAMECONTROL_NEUTRAL_WORD;
    s.controller = controller;
    s.carObject = car;
    s.index = slot;
    s.team = teamIndex < gSeason.teamCount ? &gSeason.teams[teamIndex] : nullptr;
    for (int32_t i = 0; i < gActiveCount; i++)
        if (gActiveSlots[i] == slot) return;
    // Reached only for a slot not listed yet, so registering again refreshes the slot's fields
    // without a second entry in either list. The field list is always a subset of the active list,
    // so the capacity check on the active count covers both.
    gActiveSlots[gActiveCount++] = slot;
    if (teamIndex >= SEASON_FIELD_FIRST_TEAM && teamIndex <= SEASON_FIELD_LAST_TEAM) gFieldSlots[gFieldCount++] = slot;
}

static void RemoveFrom(int32_t *list, int32_t *count, int32_t slot)
{
    // Closes the gap in place and keeps the order of the rest, filling the tail with -1: removing
    // 7 from 3, 7, 9 leaves 3, 9, -1 and a count of 2.
    int32_t n = 0;
    for (int32_t i = 0; i < *count; i++)
        if (list[i] != slot) list[n++] = list[i];
    for (int32_t i = n; i < *count; i++) list[i] = -1;
    *count = n;
}

void GameControlUnregisterCar(int32_t slot)
{
    // A slot the lists no longer hold (the game-control object emptied them
    // before the world's cars went) is left alone.
    if (!ValidSlot(slot)) return;
    bool listed = false;
    for (int32_t i = 0; i < gActiveCount; i++) listed |= gActiveSlots[i] == slot;
    if (!listed) return;
    RemoveFrom(gActiveSlots, &gActiveCount, slot);
    int32_t field = int32_t(gFieldCount);
    RemoveFrom(gFieldSlots, &field, slot);
    gFieldCount = uint32_t(field);
    // Only the handle is dropped. The index, start record and team stay, because UntakeSlot still
    // needs them to release the car data and textures.
    gDriverSlots[slot].carObject = QK_NO_OBJECT;
}

// Acts only on cars flagged human. AI driving wins over any game mode, and a mode not listed, or
// mode 6 without playback, keeps the controller the slot already has.
void GameControlChooseController(int32_t slot)
{
    CarRecord *car = GameControlSlotCar(slot);
    if (!car || !(car->flags & CAR_HUMAN)) return;
    uint32_t &c = gDriverSlots[slot].controller;
    if (car->flags & CAR_AI_DRIVEN) {
        c = CONTROLLER_AI;
        return;
    }
    switch (gGameMode) {
    case 1:
    case 2:
    case 3: c = CONTROLLER_LOCAL_PLAYER; break;
    case 5: c = CONTROLLER_AI; break;
    case 6:
        if (gReplayState & REPLAY_PLAYBACK) c = CONTROLLER_REPLAY;
        break;
    case 9:
    case 10:
    case 11: c = CONTROLLER_SPECIAL; break;
    default: break;
    }
}

void GameControlAssignControllers()
{
    for (int32_t i = 0; i < gActiveCount; i++) GameControlChooseController(gActiveSlots[i]);
    for (int32_t i = 0; i < gActiveCount; i++)
        if (gDriverSlots[gActiveSlots[i]].controller == CONTROLLER_REPLAY)
            QKFatalError("Assertion Failure. File %s, Line %d.", kModule, 3903);
}

// ---- the words

uint32_t GameControlPressedWord(uint32_t word, uint32_t previous)
{
    // The double shift inverts bits 23 to 31 of the previous word and leaves the lower bits zero;
    // GAMECONTROL_HELD_BITS then lets bits 0 to 24 and 26 through. With bit 25 newly set,
    // 0x2200000 passes whole after 0x200000, but a second tick of the same word gives 0x200000.
    return word & ((~(previous >> 23)) << 23 | GAMECONTROL_HELD_BITS);
}

void GameControlCarLabel(const CarRecord *car, int32_t countdown, char label[GAMECONTROL_LABEL_BYTES])
{
    label[0] = 0;
    if ((car->flags & CAR_RACE_ENDED) || car->aiState.mode == 9 || (gReplayState & REPLAY_PLAYBACK) ||
        !(gSessionFlags & SESSION_FLAG_RACE_FLOW))
        return;
    if (car->flags & CAR_AI_DRIVEN) {
        // For an AI-driven car a countdown of 3 gives "S3", 0 gives an empty label, and any other
        // value outside 1 to 5 gives "AUTODRIVE".
        if (countdown >= 1 && countdown <= 5) std::snprintf(label, GAMECONTROL_LABEL_BYTES, "S%d", countdown);
        else if (countdown != 0) std::snprintf(label, GAMECONTROL_LABEL_BYTES, "AUTODRIVE");
        return;
    }
    if (RaceControlCarCautioned(car->handle) && AIBFormationCarAhead(car->handle) != QK_NO_OBJECT)
        std::snprintf(label, GAMECONTROL_LABEL_BYTES, "MP");
}

void GameControlUpdate(QKGameObject *)
{
    // Nothing is drawn, read or recorded while loading, so slots keep their last words. The end of
    // a replay is checked before the words are filled, so the tick that finds it reads no further
    // word.
    if (gLoadingDepth) return;
    if (gReplayState & REPLAY_PLAYBACK) {
        ReplayCheckEnd();
        if (gReplayState & REPLAY_END_REACHED) {
            gQKRunAbort = 1;
            return;
        }
    }
    ViewsDrawHud();
    if (gReplayState & REPLAY_PAUSED_AT_END) {
        gQKRunAbort = 1;
        return;
    }
    // The order around the loop counts: the snapshot is taken before this tick's words are
    // written, and the recording's time moves on only after all slots have written theirs.
    if (ReplayIsRecording()) ReplayTakeSnapshot();

    uint32_t previousSlotWord = GAMECONTROL_NEUTRAL_WORD;
    for (int32_t i = 0; i < gActiveCount; i++) {
        DriverSlot &s = gDriverSlots[gActiveSlots[i]];
        CarRecord *car = CarGetRecord(s.carObject);
        // Only the human-driven car the camera is following may switch the view, so input for
        // another car does not change the camera.
        if (car && gMenuMode != 5 && (car->flags & CAR_HUMAN) && gMainView && gMainView->camera != QK_NO_OBJECT &&
            CameraGetTargetCar() == car->handle) {
            const uint32_t mode = CarControlChooseView(car, s.inputIndex, gCameraMode);
            if (mode != gCameraMode) CameraSetMode(mode);
        }
        const uint32_t word = SlotWord(s, car, previousSlotWord);
        // The edge mask needs last tick's controlWord, so pressedWord must be worked out before
        // controlWord is overwritten.
        s.pressedWord = GameControlPressedWord(word, s.controlWord);
        s.controlWord = word;
        previousSlotWord = word;
    }
    if (ReplayIsRecording()) ReplayAdvanceTime();
    UpdateLabels();
}

// ---- requests and small operations

void GameControlRequestSeek(uint32_t time)
{
    gSeekTarget = time;
    gSeekCleanupGame = 1;
    gSeekRequested = 1;
    // The run is aborted only when a world is in the middle of one; otherwise the request flags
    // alone are left set.
    if (gQKCurrentWorld && gQKCurrentWorld->runDepth) gQKRunAbort = 1;
}

uint32_t GameControlForcePitCamera()
{
    const CarRecord *car = GameControlSlotCar(gViewedDriver);
    if (!car || !(car->procedure.flags & 0x8)) return 0;
    // The camera is reset only when the mode actually changes, so repeated calls do not restart
    // it. The answer is 1 whenever the viewed car has procedure flag 0x8, even if mode 19 was
    // already on.
    if (gCameraMode != 19) {
        CameraSetMode(19);
        CameraRequestReset();
    }
    return 1;
}

// ---- life cycle

void GameControlClearSlots()
{
    // Only marks and lists are reset; no car data or texture is released. Code that still holds
    // them through slots must release them first, as GameControlShutdown does.
    for (DriverSlot &s : gDriverSlots) FreeSlot(s);
    for (bool &t : sTaken) t = false;
    gSlotCount = 0;
    for (int32_t &a : gActiveSlots) a = -1;
    for (int32_t &f : gFieldSlots) f = -1;
    for (int32_t &g : gGridTable) g = -1;
    gActiveCount = 0;
    gFieldCount = 0;
}

// Validates the 4 bytes of a registered block: 0 accepts them, -1 refuses and puts the reason in
// why. Without the range test a bad value could later serve as a slot number.
static int32_t CheckSpecialSlot(const uint8_t *bytes, char *why, uint32_t whySize)
{
    int32_t v;
    std::memcpy(&v, bytes, 4);
    if (v >= -1 && v < int32_t(GAMECONTROL_SLOTS)) return 0;
    std::snprintf(why, whySize, "special driver slot %d is outside -1..39", v);
    return -1;
}

void GameControlClassInit()
{
    GameControlClearSlots();
    gSlotCount = 0;
    gServiceSlot = gIncidentSlot = -1;
    QKGameObjectRegisterBlock(&gServiceSlot, 4, CheckSpecialSlot);
    QKGameObjectRegisterBlock(&gIncidentSlot, 4, CheckSpecialSlot);
}

void GameControlShutdown()
{
    gActiveCount = 0;
    gFieldCount = 0;
    gSlotCount = 0;
    // Releases each occupied slot before GameControlClearSlots wipes the taken marks and start
    // records that the release depends on. Car objects themselves are not destroyed here.
    for (int32_t i = 0; i < int32_t(GAMECONTROL_SLOTS); i++) {
        if (gDriverSlots[i].index == -1) continue;
        ReleaseSlotResources(gDriverSlots[i]);
        ClearSpecialSlots(i);
    }
    GameControlClearSlots();
}
