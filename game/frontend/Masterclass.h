// The Masterclass: eight lessons, each a compiled ".spt" script of narrated
// step sequences, prompts and one timed test on a prepared race scene,
// graded gold, silver, bronze or failed; the grade picks the script's next
// branch and is kept in the profile's medal bytes.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "game/frontend/MasterclassScript.h"
#include "game/shell/PlayerProfile.h"   // gMasterclassMedals

#include <cstdint>

struct CarRecord;
struct CarSetup;
struct SequencerCreateRecord;

// Result codes of a test.
enum : int32_t {
    MC_RESULT_NONE = -1,
    MC_RESULT_GOLD = 0,
    MC_RESULT_SILVER = 1,
    MC_RESULT_BRONZE = 2,
    MC_RESULT_FAILED = 3,
    MC_RESULT_DAMAGED = 4,
    MC_RESULT_OTHER_DAMAGED = 5,
    MC_RESULT_PENALTY = 6,
    MC_RESULT_PITTED = 7,
    MC_RESULT_END_3 = 8,
    MC_RESULT_NO_PLACES = 9,
    MC_RESULT_BREAKDOWN = 10,
};

extern uint32_t gMasterclassActive;
extern uint8_t *gMasterclassCode;                          // the next byte code to run
extern uint8_t *gMasterclassLabels[MASTERCLASS_LABELS];    // null undefined
extern int32_t gMasterclassTestLesson;                     // 0..7, -1 none
extern QKMemoryHandle gMasterclassBank;                    // the script's sound bank
extern int32_t gMasterclassResult;
extern uint32_t gMasterclassPromptState;                   // 0 none, 1 continue, 2 branch
extern uint32_t gMasterclassStepSkippable;                 // the step is not followed by a test
extern int32_t gMasterclassPanelTitle, gMasterclassPanelReason;
extern uint32_t gMasterclassPanelLines, gMasterclassKeepPanel;
extern int32_t gMasterclassStartPosition;
extern uint32_t gMasterclassLapCount;
extern uint16_t gMasterclassThresholds[3];                 // lesson 0's medal lap times, 1/100 s
extern uint16_t gMasterclassTargets[3];                    // shown target lap times, 1/100 s, 65535 none
extern uint16_t gMasterclassLapTimes[3];                   // the recorded lap times, 1/100 s
extern CarSetup gMasterclassSpareSetup;                    // the garage lesson's saved set-up
extern uint32_t gMasterclassSetupSaved;
extern uint32_t gMasterclassSetupLessonOn;
// The lesson's HUD layout (-1 none) and overlay layout, applied by the
// session switch.
extern int32_t gMasterclassHudLayout;
extern uint32_t gMasterclassMenuMode;

// The hooks other modules call while a test runs (null otherwise).
extern void (*gMasterclassDamageHook)(CarRecord *car);
extern void (*gMasterclassEndHook)();
extern void (*gMasterclassPitHook)(QKObjectHandle car);
extern void (*gMasterclassFinishHook)();
extern void (*gMasterclassRestartHook)();
extern void (*gMasterclassHoldHook)(QKObjectHandle car);
extern void (*gMasterclassPenaltyHook)(QKObjectHandle car);

// Creates a step's sequencer (SequencerCreate unless a test puts its own).
extern QKGameObject *(*gMasterclassCreateSequencer)(const SequencerCreateRecord *record);

void MasterclassInit();
void MasterclassShutdown();
// Loads and compiles lesson n's script (n >= 8: the continuation after the
// garage of lesson n - 8), its bank and subtitles, and sets its track.
// Returns 1 when the script runs; a script that is missing or refused
// leaves the Masterclass inactive, with a message naming the file.
uint32_t MasterclassLoadScript(uint32_t lesson);
// The same from a script image in memory (tests and the fuzzer's seeds).
uint32_t MasterclassLoadScriptText(const char *text, uint32_t size, const char *file);
// Runs the byte code to the next step; 1 when the Masterclass ended.
uint32_t MasterclassRunStep();
void MasterclassShowPrompt();
void MasterclassSetupLesson();
void MasterclassOpenGarage();
void MasterclassPromptInput();
// The answer to a shown prompt: accept, else back (a branch only).
void MasterclassAnswerPrompt(bool accept, bool back);
void MasterclassDrawPrompts();
void MasterclassAbort();
uint32_t MasterclassLessonKind();
// The saved set-up back on the player's car after the garage.
void MasterclassApplyGarageSetup();
// Whether the lesson's prompt is up; a branch prompt's own text list (no
// lesson has one: 0).
uint32_t MasterclassPromptActive();
uint32_t MasterclassBranchPromptTexts(const uint32_t **texts);

// ---- grading, callable on their own
void MasterclassLapDone(QKObjectHandle car);
// A lap of the test done, with the car's best lap (ms) and lap number.
void MasterclassLapTimed(uint32_t bestMs, int32_t lapNumber);
// The player's car ended its race: reason, race position (0 the leader)
// and second flag word, graded as lesson's finish hook does.
void MasterclassGradeFinishOf(uint32_t lesson, int32_t reason, int32_t position, uint32_t flags2);
void MasterclassEndLesson();
void MasterclassOnFinish();
void MasterclassGradePlaces4();
void MasterclassGradePlaces5();
void MasterclassGradePlaces6();
void MasterclassGradeFinish7();
void MasterclassOnDamage(CarRecord *car);
void MasterclassOnDamageAny(CarRecord *car);
void MasterclassOnPenalty(QKObjectHandle car);
void MasterclassOnPit(QKObjectHandle car);
void MasterclassOnPitLesson3(QKObjectHandle car);
void MasterclassRecordStart();
void MasterclassStageBreakdown(QKObjectHandle car);
// The class of a result: 0 to 5; no result or one above 10 is class 3.
uint32_t MasterclassResultClass(int32_t result);
// Sets the lesson's medal bits of a class (0 gold, 1 silver, 2 bronze).
void MasterclassAwardMedal(uint32_t lesson, uint32_t medalClass);
// Frees the script, bank and subtitles and clears every hook (tests).
void MasterclassReset();
