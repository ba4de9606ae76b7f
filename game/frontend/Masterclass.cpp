/*
 * Runs the Masterclass driving lessons from a script compiled to bytes in memory, through which
 * one code pointer moves. MasterclassLoadScript builds the code, and MasterclassRunStep follows it
 * until a sequence starts or the lesson ends. While a sequence plays, prompts and tests are served
 * from the codes after its name: MasterclassShowPrompt and MasterclassSetupLesson move the pointer
 * onto the operands, and the answer or the grade picks the label to go on from. During a test,
 * hooks and a lap callback feed the grading functions, which share gMasterclassResult.
 * MasterclassEndLesson then turns that result into a panel, a medal and a label.
 */
#include "game/frontend/Masterclass.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKSound.h"
#include "engine/QK3D/QKWidgets.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/Rewards.h"
#include "game/frontend/Sequencer.h"
#include "game/frontend/SetupPage.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIGenes.h"
#include "game/ai/Catchup.h"
#include "game/race/LapTimes.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"
#include "game/view/HudOverlay.h"
#include "game/view/Speech.h"
#include "game/view/Views.h"

#include <cstdio>
#include <cstring>

uint32_t gMasterclassActive = 0;
// Points into the block held by sScript, so it dies with FreeScript. It rests on a code between
// steps, but on a code's first operand while a prompt is open or a test runs.
uint8_t *gMasterclassCode = nullptr;
// Pointers into the compiled code, indexed by label number. Null marks a label the script did not
// define, which LabelCode reports.
uint8_t *gMasterclassLabels[MASTERCLASS_LABELS];
// The lesson number read from the test code, -1 while no test has been set up. It selects the lap
// grading rule and the medal bit.
int32_t gMasterclassTestLesson = -1;
QKMemoryHandle gMasterclassBank = QK_MEMORY_NONE;
int32_t gMasterclassResult = MC_RESULT_NONE;
// Holds the code of the open prompt: 1 waits for accept alone, 2 offers accept and back, 0 means
// no prompt.
uint32_t gMasterclassPromptState = 0;
uint32_t gMasterclassStepSkippable = 0;
int32_t gMasterclassPanelTitle = -1, gMasterclassPanelReason = -1;
// The keep flag lets a result panel survive exactly one StartStep, which otherwise clears the
// panel title.
uint32_t gMasterclassPanelLines = 1, gMasterclassKeepPanel = 0;
// Race position the places gained are counted from; -1 until a lesson records one.
int32_t gMasterclassStartPosition = -1;
uint32_t gMasterclassLapCount = 0;
uint16_t gMasterclassThresholds[3] = {};
// In hundredths of a second. 65535 stands for no target, and the order of the three differs by
// lesson: lesson 2 puts gold first, lessons 1 and 3 put it last.
uint16_t gMasterclassTargets[3] = {65535, 65535, 65535};
uint16_t gMasterclassLapTimes[3] = {};
// The set-up used in lesson 2. gPlayerSetup points here during that lesson, so the contents must
// outlive a single attempt.
CarSetup gMasterclassSpareSetup = {};
// Nonzero once the spare set-up holds a copy of the player's. It stays set between attempts and is
// cleared by Leave or MasterclassReset.
uint32_t gMasterclassSetupSaved = 0;
uint32_t gMasterclassSetupLessonOn = 0;
int32_t gMasterclassHudLayout = -1;
uint32_t gMasterclassMenuMode = 0;

void (*gMasterclassDamageHook)(CarRecord *) = nullptr;
void (*gMasterclassEndHook)() = nullptr;
void (*gMasterclassPitHook)(QKObjectHandle) = nullptr;
void (*gMasterclassFinishHook)() = nullptr;
void (*gMasterclassRestartHook)() = nullptr;
void (*gMasterclassHoldHook)(QKObjectHandle) = nullptr;
void (*gMasterclassPenaltyHook)(QKObjectHandle) = nullptr;

// StartStep creates its sequencer through this pointer, so another creator can be put in place
// without changing the runner.
QKGameObject *(*gMasterclassCreateSequencer)(const SequencerCreateRecord *) = SequencerCreate;

namespace {

constexpr uint32_t kTextContinue = 154, kTextTryAgain = 155, kTextFailed = 674;
const char kGridSwapName[] = "MstrClss\\MC8\\part1\\mc8_2";

QKMemoryHandle sScript = QK_MEMORY_NONE;
// Start and length of the compiled code. The length is the one the compiler reports, not the size
// of the allocated block, and bounds the runner's loop.
uint8_t *sCodeBase = nullptr;
uint32_t sCodeSize = 0;
uint8_t sLapCallbackId = LAP_CALLBACK_FREE;
// Kept after the script is freed, because it only labels debug messages.
char sScriptName[QK_FILE_NAME_SIZE];

QKGameObject *RaceControlObject()
{
    for (QKGameObject *o = gActiveWorld ? gActiveWorld->head : nullptr; o; o = o->next)
        if (o->objectClass == &gRaceControlClass) return o;
    return nullptr;
}

CarRecord *PlayerCar() { return GameControlSlotCar(gPlayerDriver); }
QKObjectHandle PlayerHandle() { return GameControlSlotHandle(gPlayerDriver); }

// Sets the five hooks and also clears the restart and hold hooks, so nothing from an earlier test
// survives. A lesson that needs those two must set them afterwards, as lesson 6 does.
void SetHooks(void (*damage)(CarRecord *), void (*end)(), void (*pit)(QKObjectHandle), void (*finish)(),
              void (*penalty)(QKObjectHandle))
{
    gMasterclassDamageHook = damage;
    gMasterclassEndHook = end;
    gMasterclassPitHook = pit;
    gMasterclassFinishHook = finish;
    gMasterclassRestartHook = nullptr;
    gMasterclassHoldHook = nullptr;
    gMasterclassPenaltyHook = penalty;
}

void ClearHooks() { SetHooks(nullptr, nullptr, nullptr, nullptr, nullptr); }

// Clears the code pointer and the labels together with the block, since they all point into it.
// Calling it with no script loaded is harmless.
void FreeScript()
{
    if (sScript != QK_MEMORY_NONE) QKMemoryFree(sScript);
    sScript = QK_MEMORY_NONE;
    sCodeBase = gMasterclassCode = nullptr;
    sCodeSize = 0;
    for (uint8_t *&l : gMasterclassLabels) l = nullptr;
}

void FreeBank()
{
    if (gMasterclassBank != QK_MEMORY_NONE) QKSoundBankFree(gMasterclassBank);
    gMasterclassBank = QK_MEMORY_NONE;
    SequencerFreeSubtitles();
}

// Everything a lesson leaves behind when it ends or is abandoned.
void Leave()
{
    // Speech and flagged sounds are stopped before FreeBank releases the sound bank.
    // gMasterclassResult is not reset here; MasterclassSetupLesson and MasterclassReset do that.
    SpeechCancel(-1);
    QKSoundStopFlagged();
    gMasterclassActive = 0;
    FreeScript();
    FreeBank();
    gMasterclassLesson = uint32_t(-1);
    gMasterclassPanelTitle = -1;
    gMasterclassPromptState = 0;
    gMasterclassTestLesson = -1;
    ClearHooks();
    gMasterclassSetupSaved = 0;
    gMasterclassSetupLessonOn = 0;
}

// Requests the next session, aborts the run and then drops the lesson's state. Returns 1 so that
// the runner can pass it on as "ended". After the call the code pointer is null, so callers must
// return at once.
uint32_t EndMasterclass()
{
    // With award cards waiting, the request goes to session 7 and the cards are told to return to
    // the front end; otherwise session 3 is requested directly.
    if (gAwardCardsPending > 0) {
        gAwardReturnSession = SESSION_FRONTEND;
        gPendingSessionRequest = 7;
        gFrontEndLaunchState = 7;
    } else {
        gPendingSessionRequest = 3;
    }
    gQKRunAbort = 1;
    gGameMode = 0;
    Leave();
    return 1;
}

// The code pointer at a label; null (and a message) for one the script
// never defined, which the compiler refuses, or a pointer outside the code.
uint8_t *LabelCode(uint32_t label)
{
    if (label < MASTERCLASS_LABELS && gMasterclassLabels[label]) return gMasterclassLabels[label];
    QKDebugPrint("%s: label %u is not defined; the lesson ends.", sScriptName, label);
    return nullptr;
}

// Distance of p from the start of the code. A null pointer, or one below the start, gives
// sCodeSize, an offset just past the end, so that it cannot be taken for a valid code.
uint32_t Offset(const uint8_t *p) { return p && sCodeBase && p >= sCodeBase ? uint32_t(p - sCodeBase) : sCodeSize; }

// Bytes of the code at p, 0 for no code.
uint32_t CodeLength(const uint8_t *p) { return MasterclassCodeLength(sCodeBase, sCodeSize, Offset(p)); }

bool SequenceFileExists(const char *name)
{
    // A descriptor alone does not prove that the file is there, so existence is asked separately,
    // and the descriptor is closed on both outcomes.
    QKFileDescriptor fd = QKFileOpen(name);
    if (fd == QK_INDEX_NONE) return false;
    const bool exists = QKFileExists(fd) != 0;
    QKFileClose(fd);
    return exists;
}

void ApplyLayout(uint8_t hud, uint8_t overlay)
{
    // Any nonzero byte selects layout 2; zero selects -1.
    gMasterclassHudLayout = hud ? 2 : -1;
    // The main view counts only while it has a listener; otherwise the first split-screen view is
    // used.
    View *view = gMainView && gMainView->listener ? gMainView : SplitScreenView(0);
    if (view) {
        // The low 16 bits of the handle pick the record. The full handle is compared afterwards,
        // so a record that now belongs to another object is not used as the camera.
        QKGameObject *camera = view->camera != QK_NO_OBJECT ? QKGameObjectGetRecord(view->camera & 0xffffu) : nullptr;
        if (camera && camera->objectClass && camera->handle == view->camera) CameraSetCurrent(camera);
        CameraSetTargetCar(PlayerHandle());
        HudPanelsApplyLayout(view, gMasterclassHudLayout);
    }
    gFrontEndLayoutIndex = overlay;
    gMasterclassMenuMode = overlay;
}

// Starts the sequence named at the code pointer, after an optional layout code, and leaves the
// pointer on the code behind the name. Returns 0 when a step started and 1 when the lesson ended
// for want of a name.
uint32_t StartStep()
{
    uint8_t *p = gMasterclassCode;
    // A layout takes three bytes: the code, the HUD byte and the overlay byte. It must be followed
    // by a name, as checked below.
    if (*p == MC_LAYOUT) {
        ApplyLayout(p[1], p[2]);
        p += 3;
    }
    const uint32_t length = CodeLength(p);
    if (*p != MC_NAME || length == 0) {
        QKDebugPrint("%s: a step has no sequence name; the lesson ends.", sScriptName);
        return EndMasterclass();
    }
    // The code byte is itself the first character of the file name, so the string starts at p and
    // not one byte later.
    const char *name = reinterpret_cast<const char *>(p);
    gMasterclassCode = p + length;
    if (std::strstr(name, kGridSwapName)) gGridSwapRequested = 1;

    char file[QK_FILE_NAME_SIZE];
    std::snprintf(file, sizeof file, "%s", name);
    // A sequence may exist per audio language, with the language letter in front of the extension:
    // with letter X, "part.seq" becomes "partX.seq". The variant replaces the plain name only if
    // it fits the buffer and the file exists. A language out of range falls back to language 0.
    if (const char *dot = std::strrchr(name, '.')) {
        const char letter = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][gLanguage < LANGUAGE_COUNT ? gLanguage : 0];
        char variant[QK_FILE_NAME_SIZE];
        const int n = std::snprintf(variant, sizeof variant, "%.*s%c.%s", int(dot - name), name, letter, dot + 1);
        if (n > 0 && size_t(n) < sizeof variant && SequenceFileExists(variant)) std::memcpy(file, variant, size_t(n) + 1);
    }
    const SequencerCreateRecord record = {file, name, -1, int32_t(gMasterclassBank)};
    // The sequencer lives in the system world, so that world is selected while the old one is
    // destroyed and the new one is created; the caller's world is put back afterwards.
    QKWorld *previous = gQKCurrentWorld;
    QKGameObjectSelectWorld(&gSystemWorld);
    if (gCurrentSequencer) QKGameObjectDestroy(gCurrentSequencer);
    // The pointer already stands behind the name, so this looks ahead: a sequence that leads into
    // a test may not be skipped.
    gMasterclassStepSkippable = *gMasterclassCode == MC_TEST ? 0 : 1;
    gMasterclassCreateSequencer(&record);
    if (previous) QKGameObjectSelectWorld(previous);
    // Presses still waiting from the previous step are consumed here, otherwise they could answer
    // the new one.
    QKWidgetsTakeAccept();
    QKWidgetsTakeBack();
    if (gMasterclassKeepPanel) gMasterclassKeepPanel = 0;
    else gMasterclassPanelTitle = -1;
    return 0;
}

void OnLap(LapCallback *, QKObjectHandle car) { MasterclassLapDone(car); }

void SetTargets(uint16_t a, uint16_t b, uint16_t c)
{
    gMasterclassTargets[0] = a;
    gMasterclassTargets[1] = b;
    gMasterclassTargets[2] = c;
}

// Lap time for an average speed, capped at 65534 so that a real target can never equal 65535, the
// value for none.
uint16_t SpeedTime(float mph)
{
    const uint32_t t = LapTimesSpeedToTime(mph);
    return uint16_t(t > 65534 ? 65534 : t);
}

// Ends the player's race: reason 7 for a failure, else 1.
void EndRace()
{
    CarEndRace(PlayerHandle(), gMasterclassResult == MC_RESULT_FAILED ? CAR_END_OTHER : CAR_END_FINISHED);
}

// The result is stored first because EndRace reads it to choose the end reason.
void SetResult(int32_t result)
{
    gMasterclassResult = result;
    EndRace();
}

// The mapping of end reasons every finish grade shares; true when it set
// the result.
bool CommonFinish(int32_t reason, uint32_t flags2)
{
    switch (reason) {
    case 2: gMasterclassResult = MC_RESULT_PENALTY; return true;
    case 3: gMasterclassResult = MC_RESULT_END_3; return true;
    case 4:
    case 5:
    case 6: gMasterclassResult = (flags2 & 0x800u) ? MC_RESULT_BREAKDOWN : MC_RESULT_DAMAGED; return true;
    default: return false;
    }
}

// Collects the player's end reason, position and flags for the grading. A missing car record
// counts as flags 0.
void PlayerFinished(uint32_t lesson)
{
    const QKObjectHandle h = PlayerHandle();
    const CarRecord *car = PlayerCar();
    MasterclassGradeFinishOf(lesson, CarGetEndReason(h), CarGetRacePosition(h), car ? car->flags2 : 0);
}

void Caution()
{
    RaceFlagRaise(1, -1, -1);
    RaceControlSetState(2);
}

// Tests a lesson's bit in one medal byte; byte 0 is bronze, 1 silver and 2 gold.
bool Earned(uint32_t byte, uint32_t lesson) { return (gMasterclassMedals[byte] >> lesson) & 1; }

bool DamagedLevel(const CarRecord *car) { return car->damageLevel >= 1 && car->damageLevel <= 3; }

void ForActiveCars(void (*f)(CarRecord *))
{
    for (int32_t i = 0; i < gActiveCount; i++)
        if (CarRecord *car = GameControlSlotCar(gActiveSlots[i])) f(car);
}

// Keeps the two measures of progress in step: the lap counter and the race distance, which is
// whole laps plus the fraction of the current one. Lap 4 at fraction 0.25 gives 4.25.
void SetLap(CarRecord *car, int16_t lap)
{
    if (car->lapTimes) LapTimesSetLap(car->lapTimes, lap);
    car->raceDistance = car->lapFraction + float(lap);
}

void FuelForLaps(CarRecord *car, float laps)
{
    // The capacity is the divisor, so a car without one keeps the fuel it has.
    if (car->fuelCapacity > 0) CarSetFuelFraction(car, CarFuelFromLaps(laps) / float(car->fuelCapacity));
}

void PaceCarLeaves()
{
    // The pace car drives off through the pit lane.
    for (int32_t i = 0; i < gActiveCount; i++) {
        CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        if (!car || !RaceProcedureIsPaceCar(car)) continue;
        RaceProcedureSetState(&car->procedure, 7);
        car->procedure.requestKind = 2;
        car->aiState.line = 7;
    }
    // The player's lap counter is put back to -1, so the laps before the timed ones do not count
    // as race laps.
    if (CarRecord *player = PlayerCar(); player && player->lapTimes) LapTimesSetLap(player->lapTimes, -1);
}

void LessonSetup(uint32_t lesson, CarRecord *player)
{
    // Read before the switch because lesson 2 prepares the car differently when this bit is set;
    // MasterclassEndLesson clears it.
    const uint32_t fromGarage = gRaceOptions[0] & 0x400000u;
    switch (lesson) {
    case 0:
        PaceCarLeaves();
        gRaceLaps = 1;
        // A higher speed is a shorter time, so the thresholds rise from gold to bronze. Only the
        // bronze time is published as a target.
        gMasterclassThresholds[0] = SpeedTime(226.0f);
        gMasterclassThresholds[1] = SpeedTime(224.0f);
        gMasterclassThresholds[2] = SpeedTime(222.0f);
        SetTargets(gMasterclassThresholds[2], 65535, 65535);
        break;
    case 1:
        PaceCarLeaves();
        gRaceLaps = 3;
        // Bronze, silver and gold in hundredths: 42.00, 40.00 and 39.00 seconds.
        // MasterclassLapTimed repeats the same numbers, so change both together.
        SetTargets(4200, 4000, 3900);
        break;
    case 2:
        gGameMode = 1;
        gMasterclassHudLayout = 1;
        if (gMainView) HudPanelsApplyLayout(gMainView, 1);
        HudOverlaySetMode(4);
        if (fromGarage) {
            gPracticeFuel = 0.5f;
            if (player) CarPlaceForSessionType(player->handle, 6);
        } else if (player && player->lapTimes) {
            LapTimesSetLap(player->lapTimes, -1);
        }
        gRaceLaps = -1;
        gRaceLapsDefault = -1;
        // Clears the default pit hook, which would end the test as soon as the player pits.
        gMasterclassPitHook = nullptr;
        gMasterclassSetupLessonOn = 1;
        if (player) {
            // The first attempt copies the player's set-up to the spare. Later attempts put the
            // spare back on the car, so changes made to it carry over from one try to the next.
            if (!gMasterclassSetupSaved) {
                gMasterclassSpareSetup = player->setup;
                gMasterclassSetupSaved = 1;
            } else {
                CarApplySetup(player, &gMasterclassSpareSetup, true);
            }
        }
        gPlayerSetup = &gMasterclassSpareSetup;
        // Gold comes first here, the reverse of lesson 3. MasterclassLapTimed relies on this
        // order.
        SetTargets(SpeedTime(235.0f), SpeedTime(233.0f), SpeedTime(231.0f));
        break;
    case 3:
        gGameMode = 2;
        gMasterclassHudLayout = 1;
        if (gMainView) HudPanelsApplyLayout(gMainView, 1);
        // Bronze first and gold last; the grading in MasterclassLapTimed and
        // MasterclassOnPitLesson3 reads them this way.
        SetTargets(SpeedTime(226.0f), SpeedTime(228.0f), SpeedTime(230.0f));
        HudOverlaySetMode(5);
        if (player && player->lapTimes) LapTimesSetLap(player->lapTimes, -2);
        gRaceLaps = 2;
        if (player) player->procedure.savedCameraMode = 4;   // the byte after the request kind
        // Pitting is ignored for now. MasterclassLapTimed installs the lesson's own pit hook once
        // lap 0 is done.
        gMasterclassPitHook = nullptr;
        break;
    case 4:
        gMasterclassFinishHook = MasterclassGradePlaces4;
        // The race ends four laps on from the current one: from lap 10, the count becomes 14.
        if (player && player->lapTimes) gRaceLaps = LapTimesGetLap(player->lapTimes) + 4;
        gMasterclassStartPosition = player ? player->racePosition : -1;
        HudOverlaySetPage(6);
        gMasterclassDamageHook = MasterclassOnDamageAny;
        gRaceOptions[0] = (gRaceOptions[0] & ~0x1000000u) | 0x10000u;
        HudOverlayReset();
        break;
    case 5:
        gMasterclassStartPosition = player ? player->racePosition : -1;
        gMasterclassFinishHook = MasterclassGradePlaces5;
        if (player) {
            // Bit 0x4000 is cleared because MasterclassLapTimed tests it: a lap completed with the
            // bit still clear fails the lesson.
            player->procedure.flags = (player->procedure.flags & ~0x4000u) | 0x400u;
            // Fuel for 1.3 laps, although the race is set four laps ahead, so the tank cannot last
            // to the end without a stop.
            if (player->fuelCapacity > 0)
                CarSetFuelFraction(player, CarFuelFromLaps(1.0f) * 1.3f / float(player->fuelCapacity));
            if (player->lapTimes) gRaceLaps = LapTimesGetLap(player->lapTimes) + 4;
        }
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
            if (!car) continue;
            if (car->flags & 0x80000u) {
                static const int32_t kWear[4] = {0x5999997F, 0x2666667F, 0x3FFFFFFF, 0x3333333F};
                std::memcpy(car->tyreWear, kWear, sizeof kWear);
            }
            // Positions count from 0, so this picks the last two cars: with 20 running, positions
            // 18 and 19. They are put one lap down in both counter and distance, while the others
            // are sent to the pits.
            if (car->racePosition >= int32_t(RunningOrderCount()) - 2) {
                if (car->lapTimes) LapTimesSetLap(car->lapTimes, int16_t(LapTimesGetLap(car->lapTimes) - 1));
                car->raceDistance -= 1.0f;
                car->aiState.decision.flags &= uint8_t(~4u);
            } else {
                // The bit is raised only around the pit request and dropped right after it, so it
                // does not stay on for the rest of the race.
                car->procedure.flags |= 0x40u;
                RaceProcedureRequestPit(&car->procedure, 2, 0);
                car->procedure.flags &= ~0x40u;
            }
        }
        gRaceOptions[0] = (gRaceOptions[0] & ~0x1000000u) | 0x10000u;
        gMasterclassPitHook = nullptr;
        gMasterclassDamageHook = MasterclassOnDamageAny;
        break;
    case 6:
        // No position is taken yet; MasterclassRecordStart fills it through the restart hook set
        // below.
        gMasterclassStartPosition = -1;
        if (player) {
            FuelForLaps(player, 6.0f);
            if (const SeasonTrackRecord *t = gCurrentTrackRecord) {
                CarSetup setup;
                static_assert(sizeof setup.v == sizeof t->computerSetup, "a track's set-up is a car set-up");
                std::memcpy(setup.v, t->computerSetup, sizeof setup.v);
                CarApplySetup(player, &setup, true);
            }
        }
        // Clears bit 0x10, which MasterclassSetupLesson had set. MasterclassOnDamageAny sets it
        // again when the test fails on damage.
        gRaceOptions[0] = (gRaceOptions[0] & ~0x40010u) | 0x2080000u;
        gMasterclassPitHook = nullptr;
        gMasterclassDamageHook = MasterclassOnDamageAny;
        gMasterclassRestartHook = MasterclassRecordStart;
        gMasterclassFinishHook = MasterclassGradePlaces6;
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
            if (!car) continue;
            // Keeps the field together across the start line. A car just past it at 0.02 gets lap
            // 4 and distance 4.02; one just short of it at 0.98 gets lap 3 and 3.98, still close
            // behind.
            SetLap(car, car->lapFraction < 0.5f ? 4 : 3);
            if (car != player) FuelForLaps(car, 10.0f);
            car->aiState.decision.flags |= 1u;
        }
        gRaceLaps = 10;
        gMasterclassHoldHook = MasterclassStageBreakdown;
        RaceCountdownArm(&gRaceRestartCountdown, RaceProcedureHoldTick, 4.0f, 11, 40.0f);
        gRaceOptions[0] = (gRaceOptions[0] & ~0x1000000u) | 0x10000u;
        break;
    case 7:
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
            if (!car) continue;
            // Puts each car on lap 184 of 200, leaving 16 laps, with fuel for 20.
            SetLap(car, 184);
            FuelForLaps(car, 20.0f);
            car->aiState.decision.flags |= 1u;
        }
        gRaceLaps = 200;
        gMasterclassFinishHook = MasterclassGradeFinish7;
        gMasterclassDamageHook = MasterclassOnDamageAny;
        gRaceOptions[0] = (gRaceOptions[0] & ~0x1000000u) | 0x10000u;
        break;
    default: break;
    }
}

} // namespace

// ---- module

void MasterclassInit() { sLapCallbackId = LapCallbacksRegister(OnLap); }
void MasterclassShutdown() {}

// Lessons 4 to 7 are kind 4; the rest, and no test at all, are kind 3.
uint32_t MasterclassLessonKind() { return gMasterclassTestLesson >= 4 && gMasterclassTestLesson <= 7 ? 4 : 3; }

uint32_t MasterclassPromptActive() { return gMasterclassPromptState != 0; }

uint32_t MasterclassBranchPromptTexts(const uint32_t **texts)
{
    *texts = nullptr;
    return 0;
}

// Drops the script, bank, hooks and grading state without requesting a session, unlike
// EndMasterclass.
void MasterclassReset()
{
    FreeScript();
    FreeBank();
    ClearHooks();
    gMasterclassActive = 0;
    gMasterclassPromptState = 0;
    gMasterclassTestLesson = -1;
    gMasterclassResult = MC_RESULT_NONE;
    gMasterclassPanelTitle = -1;
    gMasterclassKeepPanel = 0;
    gMasterclassSetupSaved = gMasterclassSetupLessonOn = 0;
    SetTargets(65535, 65535, 65535);
}

// Compiles a script and makes it the current lesson; returns 0 with no script loaded on failure.
// The old script is freed first, so the text must not lie inside it. The sound bank is left alone.
uint32_t MasterclassLoadScriptText(const char *text, uint32_t size, const char *file)
{
    FreeScript();
    std::snprintf(sScriptName, sizeof sScriptName, "%s", file ? file : "(script)");
    // The text is compiled in place, in a block with spare room behind it, because the compiler
    // writes its code into the buffer it reads.
    sScript = QKMemoryAlloc(size + MASTERCLASS_SCRIPT_SPARE, 0);
    if (sScript == QK_MEMORY_NONE) return 0;
    uint8_t *code = static_cast<uint8_t *>(QKMemoryGetPointer(sScript));
    if (size) std::memcpy(code, text, size);
    MasterclassProgram program;
    char why[256];
    if (!MasterclassCompileScript(code, size, size + MASTERCLASS_SCRIPT_SPARE, sScriptName, &program, why,
                                  sizeof why)) {
        QKDebugPrint("%s; the lesson does not run.", why);
        FreeScript();
        gMasterclassActive = 0;
        return 0;
    }
    // The compiler reports offsets from the start of the block; from here on they are turned into
    // pointers.
    sCodeBase = code;
    sCodeSize = program.codeSize;
    for (uint32_t i = 0; i < MASTERCLASS_LABELS; i++)
        gMasterclassLabels[i] = program.labels[i] == MASTERCLASS_NO_LABEL ? nullptr : code + program.labels[i];
    gMasterclassCode = code + program.start;
    const char *track = reinterpret_cast<const char *>(code + program.track);
    // An unknown track is only reported: the lesson still loads and the current track stays as it
    // was.
    if (const SeasonTrackRecord *t = FrontEndFindTrackByName(track, 0)) {
        gCurrentTrackRecord = t;
        std::snprintf(gTrackName, sizeof gTrackName, "%s", SeasonText(t->texts[1]));
        gTrackVariant = t->variant;
    } else {
        QKDebugPrint("%s: no track \"%s\" in the season.", sScriptName, track);
    }
    gMasterclassPromptState = 0;
    ClearHooks();
    gMasterclassActive = 1;
    gMasterclassPanelTitle = -1;
    return 1;
}

uint32_t MasterclassLoadScript(uint32_t lesson)
{
    char file[QK_FILE_NAME_SIZE];
    // Numbers 0 to 7 name the main scripts and 8 to 15 the B scripts of the same folders: 0 gives
    // MC1, 8 gives MC1B.
    if (lesson >= 2 * MASTERCLASS_LESSONS) {
        QKDebugPrint("Masterclass: no lesson %u.", lesson);
        return 0;
    }
    if (lesson < MASTERCLASS_LESSONS)
        std::snprintf(file, sizeof file, "MstrClss\\MC%u\\MC%u.spt", lesson + 1, lesson + 1);
    else
        std::snprintf(file, sizeof file, "MstrClss\\MC%u\\MC%uB.spt", lesson - 7, lesson - 7);
    QKFileDescriptor fd = QKFileOpen(file);
    QKMemoryHandle image = QK_MEMORY_NONE;
    if (fd != QK_INDEX_NONE && QKFileExists(fd)) image = QKFileLoad(fd);
    if (fd != QK_INDEX_NONE) QKFileClose(fd);
    if (image == QK_MEMORY_NONE) {
        QKDebugPrint("%s: missing; the lesson does not run.", file);
        return 0;
    }
    // The load must be complete before the image's pointer and size are used. The image can be
    // freed afterwards because MasterclassLoadScriptText works on its own copy.
    QKFileWaitLoaded(image);
    const uint32_t ok = MasterclassLoadScriptText(static_cast<const char *>(QKMemoryGetPointer(image)),
                                                  QKMemoryGetSize(image), file);
    QKMemoryFree(image);
    if (!ok) return 0;
    // A bank already loaded is kept, so loading a script again does not fetch the sounds twice.
    if (gMasterclassBank == QK_MEMORY_NONE) {
        const uint32_t language = gLanguage < LANGUAGE_COUNT ? gLanguage : 0;
        char name[QK_FILE_NAME_SIZE];
        std::snprintf(name, sizeof name, "%s", file);
        // The extension gives way to a language letter, so "MC1.spt" with letter X becomes "MC1X".
        // The audio letter names the bank; the text letter is then written over it for the
        // subtitles. The dot is present because the name was built above.
        char *dot = std::strrchr(name, '.');
        dot[0] = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][language];
        dot[1] = 0;
        gMasterclassBank = QKSoundBankLoad(name);
        dot[0] = gLanguageLetters[LANGUAGE_LETTERS_TEXT][language];
        SequencerLoadSubtitles(name);
    }
    return 1;
}

// ---- the runner

uint32_t MasterclassRunStep()
{
    gMasterclassStepRequest = 0;
    if (!gMasterclassActive || !gMasterclassCode) return 0;
    // Every pass either starts a step or moves on; a script whose jumps
    // meet no step within its own length goes round in a circle.
    for (uint32_t guard = 0; guard <= sCodeSize; guard++) {
        uint8_t *p = gMasterclassCode;
        const uint32_t length = CodeLength(p);
        if (length == 0) {
            QKDebugPrint("%s: no code at byte %u; the lesson ends.", sScriptName, Offset(p));
            return EndMasterclass();
        }
        switch (*p) {
        // Two bytes, the code and its text byte; the script goes on behind them.
        case MC_CONTINUE: gMasterclassCode = p + 2; break;
        case MC_BRANCH:
            // An unanswered branch goes the way of accept: byte 2 is the label belonging to the
            // first text.
            gMasterclassCode = LabelCode(p[2]);
            gMasterclassPanelTitle = -1;
            if (!gMasterclassCode) return EndMasterclass();
            break;
        case MC_TEST:
            // A test passed over follows its first label, the one for gold. Byte 1 is the lesson
            // number. No medal is awarded on this route.
            gMasterclassCode = LabelCode(p[2]);
            if (!gMasterclassCode) return EndMasterclass();
            break;
        case MC_GOTO:
            gMasterclassCode = LabelCode(p[1]);
            if (!gMasterclassCode) return EndMasterclass();
            // A jump goes straight into a step, so its label has to stand on a layout or a name.
            return StartStep();
        case MC_LAYOUT:
        case MC_NAME: return StartStep();
        case MC_END: return EndMasterclass();
        default: break;
        }
    }
    QKDebugPrint("%s: the script goes round without a step; the lesson ends.", sScriptName);
    return EndMasterclass();
}

// ---- prompts

void MasterclassShowPrompt()
{
    if (!gMasterclassCode) return;
    SequencerFreeze(1);
    const uint8_t code = *gMasterclassCode;
    gMasterclassPromptState = code == MC_CONTINUE || code == MC_BRANCH ? code : 0;
    if (!gMasterclassPromptState) {
        // The step's sequence asked for a prompt the script does not hold.
        SequencerFreeze(0);
        return;
    }
    // Moves onto the operands, which drawing and answering index from 0: first text, first label,
    // second text, second label. A continue prompt has only the first text.
    gMasterclassCode++;
}

void MasterclassPromptInput()
{
    if (!gMasterclassPromptState || !gMasterclassCode) return;
    // Accept is taken first and wins if both were pressed; back is then left unread.
    const bool accept = QKWidgetsTakeAccept() != 0;
    // A continue prompt takes only accept; back stays for the front end.
    const bool back = !accept && gMasterclassPromptState == 2 && QKWidgetsTakeBack();
    MasterclassAnswerPrompt(accept, back);
}

// Moves the code pointer according to the answer and unfreezes the sequence. With no usable answer
// the prompt stays open and nothing changes.
void MasterclassAnswerPrompt(bool accept, bool back)
{
    if (!gMasterclassPromptState || !gMasterclassCode) return;
    if (gMasterclassPromptState == 1) {
        if (!accept) return;
        // Steps over the text byte, the only operand of a continue prompt.
        gMasterclassCode++;
    } else {
        const uint8_t *p = gMasterclassCode;
        if (accept) gMasterclassCode = LabelCode(p[1]);
        else if (back) gMasterclassCode = LabelCode(p[3]);
        else return;
        // An undefined label leads to the last byte of the code, which leaves ending the lesson to
        // the runner.
        if (!gMasterclassCode) gMasterclassCode = sCodeBase + sCodeSize - 1;   // the closing 'e'
    }
    SequencerFreeze(0);
    gMasterclassPromptState = 0;
    gSequenceTextPanelShown = 0;
}

// Text number for a prompt's state byte; a byte other than the two known states gives text 0.
static uint32_t StateText(uint8_t state)
{
    return state == MC_STATE_CONTINUE ? kTextContinue : state == MC_STATE_TRY_AGAIN ? kTextTryAgain : 0;
}

void MasterclassDrawPrompts()
{
    if (!gMasterclassPromptState || !gMasterclassCode) return;
    const uint8_t *p = gMasterclassCode;
    constexpr uint32_t white = 0xFFFFFFFFu;
    FrontEndDrawPromptAccept(LanguageText(StateText(p[0])), float(PAGE_PROMPT_ROW1), white, white);
    if (gMasterclassPromptState == 2)
        FrontEndDrawPromptBack(LanguageText(StateText(p[2])), float(PAGE_PROMPT_ROW2), white, white);
}

// ---- the test

void MasterclassSetupLesson()
{
    if (!gMasterclassCode || *gMasterclassCode != MC_TEST) return;
    SequencerPause(1);
    // Now on the lesson number. MasterclassEndLesson expects the pointer here, with the test code
    // one byte before and the six labels after.
    gMasterclassCode++;
    gSequenceFlags &= ~0x6u;
    SetHooks(MasterclassOnDamage, MasterclassEndLesson, MasterclassOnPit, MasterclassOnFinish, MasterclassOnPenalty);

    // The counter starts at zero before the callback is attached, since lessons 0 and 1 grade by
    // how many laps have been reported.
    gMasterclassLapCount = 0;
    if (QKGameObject *viewed = CarGetLapTimes(GameControlSlotHandle(gViewedDriver)))
        LapCallbacksAdd(LapTimesGetCallbacks(viewed), sLapCallbackId);
    HudOverlaySetMode(3);
    SetTargets(65535, 65535, 65535);

    ForActiveCars([](CarRecord *car) { car->flags |= 0x20000u; });
    CarRecord *player = PlayerCar();
    if (player) player->flags2 |= 0x2000000u;
    gRaceOptions[0] = (gRaceOptions[0] & ~0x50400u) | 0x4182013u | 0x80u;
    if (player) {
        player->flags2 = (player->flags2 & ~0x40u) | 0x400u;
        CarSetFuelFraction(player, 0.5f);
    }
    gSessionFlags |= 0x200u;
    if (player) player->procedure.flags &= ~0x400u;
    if (QKGameObject *rc = RaceControlObject()) RaceControlSetRaceRunning(rc, 1);
    gGameMode = 3;
    // Restarts the lap unless bit 0x400000 is set. It comes before LessonSetup, which may assign
    // another lap number.
    if (!(gRaceOptions[0] & 0x400000u) && player && player->lapTimes) LapTimesRestartLap(player->lapTimes);

    const uint32_t lesson = *gMasterclassCode;
    gMasterclassTestLesson = int32_t(lesson);
    // Grading does nothing once a result is set, so it has to be cleared before a new attempt.
    gMasterclassResult = MC_RESULT_NONE;
    LessonSetup(lesson, player);

    // Lessons 4 to 7 switch bit 0x10000 on; if the catch-up option is off it is taken back here
    // and the AI speed factor is zeroed.
    if ((gRaceOptions[0] & 0x10000u) && !gCatchup) {
        gRaceOptions[0] &= ~0x10000u;
        gAISpeedFactor = 0.0f;
    }
    gFrontEndLayoutIndex = lesson >= 4 && lesson <= 7 ? 4 : 3;
    if (lesson == 4) HudOverlaySetPage(6);
}

// Leaves for the garage with the sequence paused. The action is stored before the state that
// starts the launch.
void MasterclassOpenGarage()
{
    SequencerPause(1);
    gFrontEndLaunchAction = 11;
    gFrontEndLaunchState = 1;
}

// Puts the spare set-up on the player's car. Does nothing until lesson 2 has saved one.
void MasterclassApplyGarageSetup()
{
    if (CarRecord *player = PlayerCar(); player && gMasterclassSetupSaved)
        CarApplySetup(player, &gMasterclassSpareSetup, true);
}

// ---- grading

void MasterclassLapDone(QKObjectHandle car)
{
    QKGameObject *lapTimes = CarGetLapTimes(car);
    // Without lap times the lap counts as 655350 ms, which becomes 65535 hundredths, slower than
    // any target made by SpeedTime.
    MasterclassLapTimed(lapTimes ? LapTimesGetBestLine(lapTimes, 0) : 655350,
                        lapTimes ? LapTimesGetLap(lapTimes) : 0);
}

// Grades a completed lap by the current lesson's rule. Lessons 4, 6 and 7 have none and are
// decided at the finish or by damage.
void MasterclassLapTimed(uint32_t bestMs, int32_t lapNumber)
{
    if (gMasterclassResult != MC_RESULT_NONE) return;
    gMasterclassLapCount++;
    const uint32_t t = bestMs / 10;   // centiseconds, as the targets
    // Capped so that a very long lap cannot wrap into a short one: 70000 hundredths would
    // otherwise be stored as 4464.
    const uint16_t t16 = uint16_t(t > 65535 ? 65535 : t);
    switch (gMasterclassTestLesson) {
    case 0:
        // The first reported lap is not graded; the second alone decides the lesson.
        if (gMasterclassLapCount == 2) {
            gMasterclassResult = t <= gMasterclassThresholds[0]   ? MC_RESULT_GOLD
                                 : t <= gMasterclassThresholds[1] ? MC_RESULT_SILVER
                                 : t <= gMasterclassThresholds[2] ? MC_RESULT_BRONZE
                                                                  : MC_RESULT_FAILED;
            EndRace();
        }
        break;
    case 1: {
        if (gMasterclassLapCount < 2) break;
        // The first report is skipped, so reports 2, 3 and 4 become laps 0, 1 and 2.
        const uint32_t i = gMasterclassLapCount - 2;
        if (i < 3) gMasterclassLapTimes[i] = t16;
        // Missing the first target ends the lesson at once. Otherwise the third lap settles it:
        // 4150, 3990 and 3920 miss 3900 for gold but meet 4000 for silver. Bronze needs no further
        // test, as the first lap has passed.
        if (i == 0 && gMasterclassLapTimes[0] > 4200) {
            SetResult(MC_RESULT_FAILED);
        } else if (i == 2) {
            SetResult(gMasterclassLapTimes[2] <= 3900   ? MC_RESULT_GOLD
                      : gMasterclassLapTimes[1] <= 4000 ? MC_RESULT_SILVER
                                                        : MC_RESULT_BRONZE);
        }
        break;
    }
    case 2: {
        const uint32_t lesson = 2;
        // Runs until a medal is won; a slow lap never fails it. Silver and bronze end the lesson
        // only if not yet earned, so a player who holds them can go on for a better one.
        if (bestMs <= 10u * gMasterclassTargets[0]) SetResult(MC_RESULT_GOLD);
        else if (bestMs <= 10u * gMasterclassTargets[1] && !Earned(1, lesson)) SetResult(MC_RESULT_SILVER);
        else if (bestMs <= 10u * gMasterclassTargets[2] && !Earned(0, lesson)) SetResult(MC_RESULT_BRONZE);
        break;
    }
    case 3: {
        const int32_t n = lapNumber;
        if (n == 0) {
            // From here a pit entry ends the run and is graded; earlier ones had no hook.
            gMasterclassPitHook = MasterclassOnPitLesson3;
            break;
        }
        if (n >= 1 && n <= 3) gMasterclassLapTimes[n - 1] = t16;
        // A lap under the gold target ends the run at once. If none does, the better of laps 1 and
        // 2 decides after lap 2: with 4000 and 3950, 3950 is compared.
        if (t16 < gMasterclassTargets[2]) {
            SetResult(MC_RESULT_GOLD);
        } else if (n == 2) {
            const uint16_t b = gMasterclassLapTimes[0] < gMasterclassLapTimes[1] ? gMasterclassLapTimes[0]
                                                                                 : gMasterclassLapTimes[1];
            SetResult(b <= gMasterclassTargets[1]   ? MC_RESULT_SILVER
                      : b <= gMasterclassTargets[0] ? MC_RESULT_BRONZE
                                                    : MC_RESULT_FAILED);
        }
        break;
    }
    case 5:
        if (CarRecord *player = PlayerCar(); player && !(player->procedure.flags & 0x4000u))
            SetResult(MC_RESULT_FAILED);
        break;
    default: break;
    }
}

void MasterclassOnPitLesson3(QKObjectHandle)
{
    if (gMasterclassResult != MC_RESULT_NONE) return;
    gMasterclassResult = MC_RESULT_PITTED;
    QKGameObject *lapTimes = CarGetLapTimes(PlayerHandle());
    // The first timed lap can still bring silver or bronze here. Gold is not tested because
    // MasterclassLapTimed would already have awarded it.
    if (lapTimes && LapTimesGetLap(lapTimes) == 2) {
        if (gMasterclassLapTimes[0] < gMasterclassTargets[1]) gMasterclassResult = MC_RESULT_SILVER;
        else if (gMasterclassLapTimes[0] < gMasterclassTargets[0]) gMasterclassResult = MC_RESULT_BRONZE;
    }
    CarEndRace(PlayerHandle(), gMasterclassResult == MC_RESULT_PITTED ? CAR_END_OTHER : CAR_END_FINISHED);
}

// Turns the end of a race into a result, unless one is already set. Takes plain values and not the
// car, so it does not depend on a running race except for the recorded start position.
void MasterclassGradeFinishOf(uint32_t lesson, int32_t reason, int32_t position, uint32_t flags2)
{
    if (gMasterclassResult != MC_RESULT_NONE) return;
    if (CommonFinish(reason, flags2)) return;
    if (lesson <= 3) {
        // Lessons 0 to 3 get their medals from lap times, so an ordinary finish leaves the result
        // unset.
        if (reason == 7) gMasterclassResult = MC_RESULT_FAILED;
        return;
    }
    // Failure is the default from lesson 4 on; only a proper finish, reason 1, can better it.
    gMasterclassResult = MC_RESULT_FAILED;
    if (reason != 1) return;
    // Places gained; smaller positions are further ahead. Starting at 12 and finishing at 7 gives
    // 5, which is gold in lessons 4, 5 and 6.
    const int32_t g = gMasterclassStartPosition - position;
    switch (lesson) {
    case 4:
        gMasterclassResult = g >= 5 ? MC_RESULT_GOLD : g >= 3 ? MC_RESULT_SILVER : g >= 1 ? MC_RESULT_BRONZE
                                                                                         : MC_RESULT_NO_PLACES;
        break;
    case 5:
        // Holding the starting place is enough for bronze here, whereas lesson 6 needs a gain of
        // one. A loss keeps the failure set above.
        if (g >= 5) gMasterclassResult = MC_RESULT_GOLD;
        else if (g >= 1) gMasterclassResult = MC_RESULT_SILVER;
        else if (g == 0) gMasterclassResult = MC_RESULT_BRONZE;
        break;
    case 6:
        if (g >= 4) gMasterclassResult = MC_RESULT_GOLD;
        else if (g >= 2) gMasterclassResult = MC_RESULT_SILVER;
        else if (g == 1) gMasterclassResult = MC_RESULT_BRONZE;
        break;
    case 7:
        // Positions 0, 1 and 2 are also the result values for gold, silver and bronze.
        if (position >= 0 && position <= 2) gMasterclassResult = position;
        break;
    default: break;
    }
}

void MasterclassOnFinish() { PlayerFinished(0); }
void MasterclassGradePlaces4() { PlayerFinished(4); }
void MasterclassGradePlaces5() { PlayerFinished(5); }
void MasterclassGradePlaces6() { PlayerFinished(6); }
void MasterclassGradeFinish7() { PlayerFinished(7); }

// Damage hook for lessons 0 to 3: only the player's own car counts. Reason 6 is mapped by
// CommonFinish to the same two results, so both routes agree.
void MasterclassOnDamage(CarRecord *car)
{
    if (!car || car != PlayerCar() || !DamagedLevel(car)) return;
    // A wait already running is not restarted.
    if (AIBWaitTimerExpired(&car->aiState)) AIBSetWaitTimer(&car->aiState, 10000);
    CarEndRace(car->handle, 6);
    gMasterclassResult = (car->flags2 & 0x800u) ? MC_RESULT_BREAKDOWN : MC_RESULT_DAMAGED;
}

void MasterclassOnDamageAny(CarRecord *car)
{
    if (!car || !DamagedLevel(car)) return;
    // Damage to another car counts only if it carries bit 0x10000000. The result is set before the
    // race is ended, so finish grading keeps it and cannot replace it with the player's own
    // damage.
    if (car == PlayerCar()) gMasterclassResult = (car->flags2 & 0x800u) ? MC_RESULT_BREAKDOWN : MC_RESULT_DAMAGED;
    else if (car->flags2 & 0x10000000u) gMasterclassResult = MC_RESULT_OTHER_DAMAGED;
    else return;
    gRaceOptions[0] |= 0x10u;
    Caution();
    CarEndRace(PlayerHandle(), 6);
}

void MasterclassOnPenalty(QKObjectHandle car)
{
    if (car == QK_NO_OBJECT || car != PlayerHandle()) return;
    RaceFlagRaise(6, CarGetIndex(car), -1);
    CarEndRace(car, CAR_END_DISQUALIFIED);
    gMasterclassResult = MC_RESULT_PENALTY;
}

void MasterclassOnPit(QKObjectHandle)
{
    gMasterclassResult = MC_RESULT_PITTED;
    CarEndRace(PlayerHandle(), CAR_END_OTHER);
}

// Restart hook of lesson 6: places are counted from the order at the restart, not from the order
// when the test was set up.
void MasterclassRecordStart() { gMasterclassStartPosition = CarGetRacePosition(PlayerHandle()); }

void MasterclassStageBreakdown(QKObjectHandle handle)
{
    CarRecord *car = CarGetRecord(handle);
    // The damage hook is off while the car is broken on purpose, otherwise updating its damage
    // level could end the lesson as a failure. It is set again once the caution is out.
    gMasterclassDamageHook = nullptr;
    if (car) {
        car->flags2 |= 0x800u;
        CarUpdateDamageLevel(handle);
    }
    Caution();
    gMasterclassDamageHook = MasterclassOnDamageAny;
}

// Reduces a result to one of six classes, which index the six labels of a test: 0 to 2 are the
// medals, 3 to 5 the other outcomes. A value outside the table, such as no result, counts as class
// 3.
uint32_t MasterclassResultClass(int32_t result)
{
    static const uint8_t kClass[11] = {0, 1, 2, 3, 4, 3, 3, 3, 5, 3, 4};
    return result >= 0 && result <= 10 ? kClass[result] : 3;
}

void MasterclassAwardMedal(uint32_t lesson, uint32_t medalClass)
{
    if (medalClass > 2 || lesson >= MASTERCLASS_LESSONS) return;
    const uint8_t bit = uint8_t(1u << lesson);
    // Gold first: a gold marks the gold, silver and bronze bytes.
    for (int32_t byte = 2 - int32_t(medalClass); byte >= 0; byte--) {
        uint8_t &b = gMasterclassMedals[byte];
        if (b & bit) continue;
        b |= bit;
        gProfileChanged = 1;
        // Reached only when a bit is new, so the reward check runs once, when the eighth lesson
        // completes the byte.
        if (b == 0xFF) RewardsCheck(uint32_t(byte), 4);
    }
}

// Closes the test: restores the HUD, removes the hooks, prepares the failure panel, awards a medal
// and sends the script to the label for the result before the paused sequence resumes.
void MasterclassEndLesson()
{
    gFrontEndLayoutIndex = 0;
    HudOverlaySetMode(0);
    HudOverlaySetPage(0);
    ClearHooks();
    FrontEndResetInput();
    gRaceOptions[0] &= ~0x400000u;
    gMasterclassPanelTitle = -1;
    const int32_t result = gMasterclassResult;
    if (result >= MC_RESULT_FAILED) {
        gMasterclassPanelTitle = int32_t(kTextFailed);
        static const int32_t kReason[11] = {0, 0, 0, 0, 670, 672, 669, 671, 449, 673, 763};
        gMasterclassPanelReason = result <= 10 ? kReason[result] : 0;
        gMasterclassPanelLines = result >= MC_RESULT_DAMAGED && result <= 10 ? 2 : 1;
        // The next StartStep would clear the title; this keeps the panel up through the following
        // sequence.
        gMasterclassKeepPanel = 1;
    } else if (result == MC_RESULT_NONE) {
        gMasterclassPanelTitle = int32_t(kTextFailed);
        gMasterclassPanelLines = 1;
        gMasterclassKeepPanel = 1;
    }
    const uint32_t cls = MasterclassResultClass(result);
    if (cls <= 2 && gMasterclassTestLesson >= 0) MasterclassAwardMedal(uint32_t(gMasterclassTestLesson), cls);
    // The code is at K: the six labels follow it.
    if (gMasterclassCode && gMasterclassCode > sCodeBase && CodeLength(gMasterclassCode - 1) == 8 &&
        gMasterclassCode[-1] == MC_TEST) {
        uint8_t *labels = gMasterclassCode + 1;
        // The class indexes the labels directly: gold takes the first, class 5 the sixth.
        gMasterclassCode = LabelCode(labels[cls]);
        if (!gMasterclassCode) gMasterclassCode = sCodeBase + sCodeSize - 1;
    }
    SequencerPause(0);
}

// Drops the lesson without requesting a session or aborting the run; that is left to the caller.
void MasterclassAbort()
{
    Leave();
}
