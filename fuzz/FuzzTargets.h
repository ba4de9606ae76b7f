// Entry functions of the fuzz targets: one per reader of outside data. Each
// takes one input, runs the reader over it as the program would, and returns
// 0; a fault shows as a sanitizer report, or a trap where an input breaks a
// property the reader must keep. The same functions run under libFuzzer
// (fuzz/main) and replay the regression corpora in the test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settings file (the registry stand-in's ".reg" text) read into the
// engine's configuration; a rewrite then reads back the same values.
int FuzzSettings(const uint8_t *data, size_t size);
// A texture set: u32 length of the ".tx1", its bytes, then the ".tx2". The
// set is opened, every texture used, streamed and built on the recording
// device (its capabilities chosen by the input's length), sampled and
// released.
int FuzzTextureSet(const uint8_t *data, size_t size);
// A ".bsw" sound bank loaded on the null sound device and freed.
int FuzzSoundBank(const uint8_t *data, size_t size);
// A ".bsd" phrase bank loaded over a fixed sound bank of eight samples on the
// null device; every phrase is said in three variants, then the bank is
// unloaded with nothing left behind.
int FuzzSpeechBank(const uint8_t *data, size_t size);
// An object stream restored into a world of a few stand-in classes, then run
// for a few frames.
int FuzzObjectStream(const uint8_t *data, size_t size);
// A saved "Decal", "Particles" or "Gravel" record (the first byte picks
// the class) loaded into a fresh object; an accepted one is used, saves back
// to the same words and leaves nothing behind when destroyed.
int FuzzEffectRecords(const uint8_t *data, size_t size);
// A music file opened and decoded by the media graph on the silent output.
int FuzzMedia(const uint8_t *data, size_t size);
// A file name resolved under a data root; a name that resolves outside it
// traps.
int FuzzDataPath(const uint8_t *data, size_t size);
// The AI tuning file "Misc\AIB.dat" loaded; the block taken must hold only
// values the AI can use.
int FuzzAITuning(const uint8_t *data, size_t size);
// An AI state record loaded into a car's AI state; an accepted record saves,
// loads and saves again to the same bytes, and no node leaks from the pool.
int FuzzAIState(const uint8_t *data, size_t size);
// A car's 40-byte AI decision block through its check; an accepted block
// holds a flag byte of 0 to 15 and finite factors and window bounds, and
// loads and saves back to the same bytes.
int FuzzAIDecision(const uint8_t *data, size_t size);
// A saved AI picture of the field ("AIVars": 40 records, flags, zones)
// loaded; an accepted table saves back to the same bytes, a refused one
// changes nothing.
int FuzzAIVars(const uint8_t *data, size_t size);
// A saved formation queue through its checked load; a record taken saves
// back to the same bytes, a refused one leaves the queue empty.
int FuzzAIFormation(const uint8_t *data, size_t size);
// The approach chain's 8-byte record: taken exactly when its check accepts
// it, a refused one leaves the chain empty.
int FuzzAIRoutines(const uint8_t *data, size_t size);
// The catch-up object's nine words: taken exactly when its check accepts
// them (36 bytes, M in (0, 1], all finite), a refused record changes nothing.
int FuzzCatchupRecord(const uint8_t *data, size_t size);
// A saved "Race Flags" record through its stream check; one accepted is
// loaded, saved again and must come back byte for byte.
int FuzzRaceFlagsRecord(const uint8_t *data, size_t size);
// A saved "LapTimes" record through its stream check, into a pool some cars
// already use; one accepted is loaded, run and saved again.
int FuzzLapTimesRecord(const uint8_t *data, size_t size);
// An object stream restored into a world of the race classes and blocks,
// then run for a few ticks.
int FuzzRaceStream(const uint8_t *data, size_t size);
// A saved "RaceControl" record through its stream check into a race world
// of two ranked cars; one accepted is loaded, run for 30 ticks and saved.
int FuzzRaceControlRecord(const uint8_t *data, size_t size);
// A saved running-order record through its check; one accepted loads
// exactly the checked bytes, sorts and saves.
int FuzzRunningOrderRecord(const uint8_t *data, size_t size);
// A car's 44-byte race procedure record through its check; an accepted
// record loads and saves back to the same bytes (its radio-menu bit
// cleared, its handles unchanged outside a restore), a refused one changes
// nothing.
int FuzzRaceProcedureRecord(const uint8_t *data, size_t size);
// The 48-byte incident-vehicles record through its check; an accepted one
// loads and saves back to the same bytes (handles outside a restore aside),
// a refused one changes nothing. The 5-byte summary of a car path likewise,
// restored with no driver slot free.
int FuzzSafetyCarsRecord(const uint8_t *data, size_t size);
int FuzzSafetyCarsSummary(const uint8_t *data, size_t size);
// A car state record through the car class's stream check, against the demo
// season and the racer's car data; an accepted record holds only values the
// restore can index with. FuzzCarStateSeed builds a sound record (a computer
// car, or a human one with its team block) in the same world.
int FuzzCarStateRecord(const uint8_t *data, size_t size);
std::vector<uint8_t> FuzzCarStateSeed(bool human);
// A car's saved model state (car index, damaged-part mask, damage and state
// pairs) restored into a model of three parts; a refused record changes
// nothing, an accepted one is read in whole pairs within its length and
// holds damage 0..1 and no handle outside a restore.
int FuzzCarModelState(const uint8_t *data, size_t size);
// A saved "CarPart" record through its stream check; an accepted one holds a
// car index 0 to 39, a part index 0 to 11 and a body state that loads whole
// and saves back to its length, and a sixth record is always refused.
int FuzzCarPartRecord(const uint8_t *data, size_t size);
// A profile's 64-byte menu option block restored over the pages; every
// restored value must lie inside its item's range.
int FuzzMenuOptions(const uint8_t *data, size_t size);
// An 800-byte qualifying table through its restore check, a byte after it
// the count to rank; an accepted table ranks and bumps to distinct places.
int FuzzQualifyTable(const uint8_t *data, size_t size);
// A profile's 1712-byte championship through its check; an accepted block
// sorts, and a race scored into it keeps it acceptable.
int FuzzStandingsBlock(const uint8_t *data, size_t size);
// The race world of the race targets, for the seeds.
void FuzzRaceWorld();
void FuzzRaceWorldEnd();
// A ".mtm" mesh tree checked and prepared as a model; an accepted tree's
// polygons, collections and bounds are made, then it is un-relocated; a
// refused one must come back unchanged.
int FuzzMeshTree(const uint8_t *data, size_t size);
// A driver figure's ".mtm" image: checked and relocated as a mesh tree, then
// its bone tracks read and sampled; a refused figure keeps no tracks and an
// accepted one has no key time falling.
int FuzzDriverBones(const uint8_t *data, size_t size);
// An object stream restored into a world holding the session manager's
// blocks; an accepted one leaves the session state in range.
int FuzzSessionStream(const uint8_t *data, size_t size);
// That world, for the seeds.
void FuzzSessionWorld();
void FuzzSessionWorldEnd();
// A sky settings text ("Skys\P\Sky%d.txt") read; the fog range must open and
// the fog colour stay opaque, whatever the text.
int FuzzSkySettings(const uint8_t *data, size_t size);
// A ".bcd" car data file checked and converted; what it takes must hold
// the values the car code divides by.
int FuzzCarData(const uint8_t *data, size_t size);
// A ".mtm" loaded as a car model with the demo race car's texture set and
// liveries, its liveries selected, then released; a taken model keeps the
// part, vertex and slot limits, a refused one leaves nothing behind.
int FuzzCarModel(const uint8_t *data, size_t size);
// A stored set of splines (the "Camera Paths" set after its header) checked
// and installed, any dimensions and exactly 8; every spline taken must lie
// inside the set and evaluates across its times; the bytes are then checked
// and evaluated as one stored spline.
int FuzzBezierSet(const uint8_t *data, size_t size);
// A ".3df" glyph set prepared as a 3D-font model; every glyph kept must lie
// inside the file; strings of every code are laid out and drawn.
int FuzzFont3D(const uint8_t *data, size_t size);

// The track data's "Instances" section applied to the demo oval's instance
// set: the handler refuses exactly what the check refuses, a refused section
// changes no distance, and the section's bytes are only read.
int FuzzInstancesSection(const uint8_t *data, size_t size);
// The track data section "Path Objects" through its check and handler, over
// the demo oval's camera paths and blimp; the objects it makes run and are
// posed for 400 updates and go with the section.
int FuzzPathObjects(const uint8_t *data, size_t size);
// A saved animation sequence loaded against a room of 8 steps; an accepted
// one saves back to the same bytes (its handle mapped to none outside a
// restore) and runs.
int FuzzAnimSequence(const uint8_t *data, size_t size);
std::vector<uint8_t> FuzzAnimSequenceSeed();
// The object stream's world also holds the animated-object class and one
// event callback; the seed is a stream of an animated object with two events.
void FuzzObjectStreamAnimClass();
std::vector<uint8_t> FuzzAnimObjectStreamSeed();
// A ".seq" sequence image checked whole; an accepted one is walked command
// by command and shape by shape, which must stay inside it.
int FuzzSequence(const uint8_t *data, size_t size);
// A subtitle text loaded into its line table and freed.
int FuzzSubtitles(const uint8_t *data, size_t size);
// A ".spt" lesson script compiled in place with only the room it asks for;
// an accepted one must be whole byte code, every label and goto leading
// where the runner can go.
int FuzzMasterclassScript(const uint8_t *data, size_t size);

// A key script (the text QK_KEYS names) read from its bytes and from a file
// of them: both give the same answer; a refusal names the file in a message
// that fits its buffer, and a script taken holds only pages, rows, sessions
// and waits the runner can act on.
int FuzzKeyScript(const uint8_t *data, size_t size);

// "\misc\pitcam.dat" through its check and the program's whole-file read;
// an accepted file holds 29 or more records of finite points.
int FuzzPitCam(const uint8_t *data, size_t size);
// The marshals' snapshot record through its check; an accepted one restores
// and saves back to a record that restores and saves to the same bytes.
int FuzzMarshalsRecord(const uint8_t *data, size_t size);
// The pit crew's saved record through its check; an accepted one loads and
// saves back to the same bytes (handles apart) without leaking a frame.
int FuzzCrewRecord(const uint8_t *data, size_t size);
// A pit plan's 16 bytes (a snapshot block, a replay item) through its check:
// what it keeps is a plan of the five services, fuel within the tank and a
// trim within half a notch, and a sound plan passes unchanged.
int FuzzPitPlan(const uint8_t *data, size_t size);

struct FuzzTarget {
    const char *name;  // also the folder of its corpus, fuzz/corpus/<name>
    int (*entry)(const uint8_t *data, size_t size);
};
// Every target, in a fixed order.
const FuzzTarget *FuzzGetTargets(size_t *count);

// The object-stream target's world of stand-in classes (0 linked, 1 named,
// 2 saving nothing), set up and torn down as each input is; for the seeds.
struct QKWorld;
struct QKGameObjectClass;
void FuzzObjectStreamWorld();
QKWorld *FuzzObjectStreamWorldOf();
QKGameObjectClass *FuzzObjectStreamClass(int which);
void FuzzObjectStreamEnd();

// --- Shared by the targets ---------------------------------------------------------

// Memory handles, file descriptors and a data root in a folder of this
// process's own, made on first use; the root's host path.
const std::string &FuzzEngineRoot();
// Writes a file below the data root (folders made as needed).
void FuzzWriteFile(const std::string &relPath, const uint8_t *data, size_t size);
// While alive, fatal errors and assertions return to their caller as if
// ignored, so a reader's own refusals are seen through.
// The sound module on the null device, started once for the process.
void FuzzStartNullSound();

class FuzzIgnoreFatal {
public:
    FuzzIgnoreFatal();
    ~FuzzIgnoreFatal();
    FuzzIgnoreFatal(const FuzzIgnoreFatal &) = delete;
    FuzzIgnoreFatal &operator=(const FuzzIgnoreFatal &) = delete;
};
// A broken property: stops the process where a sanitizer would.
[[noreturn]] void FuzzFail(const char *what);
