/*
 * Holds what the fuzz targets share: the table of names and entry functions, a private data root,
 * a file writer, a guard that ignores fatal errors, and the failure trap. The root is made on
 * first use, along with the memory and file modules, and lasts for the process. Targets call it
 * before they count handles, so its own allocations stay out of their leak checks.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/win32/win32_base.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace {

// A new target needs a row here to be found through FuzzGetTargets; its name must match its corpus
// folder.
const FuzzTarget kTargets[] = {
    {"settings", FuzzSettings},       {"texture_set", FuzzTextureSet}, {"sound_bank", FuzzSoundBank},
    {"object_stream", FuzzObjectStream}, {"media", FuzzMedia},          {"data_path", FuzzDataPath},
    {"ai_tuning", FuzzAITuning},       {"ai_state", FuzzAIState},
    {"ai_vars", FuzzAIVars},           {"ai_decision", FuzzAIDecision},
    {"ai_formation", FuzzAIFormation}, {"ai_routines", FuzzAIRoutines}, {"catchup_record", FuzzCatchupRecord},
    {"race_flags_record", FuzzRaceFlagsRecord}, {"lap_times_record", FuzzLapTimesRecord},
    {"race_stream", FuzzRaceStream},
    {"race_control_record", FuzzRaceControlRecord}, {"running_order_record", FuzzRunningOrderRecord},
    {"race_procedure_record", FuzzRaceProcedureRecord},
    {"car_model_state", FuzzCarModelState},
    {"car_part_record", FuzzCarPartRecord},
    {"car_state_record", FuzzCarStateRecord},
    {"mesh_tree", FuzzMeshTree},
    {"driver_bones", FuzzDriverBones},
    {"session_stream", FuzzSessionStream},
    {"sky_settings", FuzzSkySettings},
    {"car_data", FuzzCarData},        {"car_model", FuzzCarModel},
    {"bezier_set", FuzzBezierSet},
    {"menu_options", FuzzMenuOptions},
    {"qualify_table", FuzzQualifyTable},  {"standings_block", FuzzStandingsBlock},
    {"font3d", FuzzFont3D},
    {"instances_section", FuzzInstancesSection},
    {"speech_bank", FuzzSpeechBank},
    {"path_objects", FuzzPathObjects},
    {"anim_sequence", FuzzAnimSequence},
    {"effect_records", FuzzEffectRecords},
    {"safety_cars_record", FuzzSafetyCarsRecord}, {"safety_cars_summary", FuzzSafetyCarsSummary},
    {"sequence", FuzzSequence},       {"subtitles", FuzzSubtitles},
    {"pitcam", FuzzPitCam},
    {"marshals_record", FuzzMarshalsRecord},
    {"crew_record", FuzzCrewRecord},
    {"masterclass_script", FuzzMasterclassScript},
    {"pit_plan", FuzzPitPlan},
    {"key_script", FuzzKeyScript},
};

// Empty until the engine is set up, which makes it the flag for first use as well as the path.
std::string sRoot;
QKSysPCConfig sPc;

void RemoveRoot()
{
    // The error code overload keeps a failed removal from throwing during process exit.
    std::error_code ignored;
    if (!sRoot.empty()) std::filesystem::remove_all(sRoot, ignored);
}

int IgnoreHook(const char *, const char *) { return IDIGNORE; }

}  // namespace

const FuzzTarget *FuzzGetTargets(size_t *count)
{
    *count = sizeof kTargets / sizeof kTargets[0];
    return kTargets;
}

const std::string &FuzzEngineRoot()
{
    if (!sRoot.empty()) return sRoot;
    // The process id keeps processes running side by side out of each other's files.
    sRoot = (std::filesystem::temp_directory_path() / ("qkfuzz-" + std::to_string(getpid()))).string();
    std::error_code ignored;
    // A folder left by an earlier process with the same id would otherwise bring its files into
    // this run.
    std::filesystem::remove_all(sRoot, ignored);
    std::filesystem::create_directories(sRoot);
    // Registered after sRoot was constructed, so the handler runs before that string is destroyed.
    std::atexit(RemoveRoot);
    QKMemoryInit(4096, 0, 0);
    QKFileInit(256);
    // A copy is changed, so the engine's global configuration keeps its own local path.
    sPc = gQKSysPCConfig;
    std::snprintf(sPc.localPath, sizeof sPc.localPath, "%s/", sRoot.c_str());
    QKFileInitDataRoots(&sPc);
    return sRoot;
}

void FuzzWriteFile(const std::string &relPath, const uint8_t *data, size_t size)
{
    std::filesystem::path path = std::filesystem::path(FuzzEngineRoot()) / relPath;
    std::filesystem::create_directories(path.parent_path());
    // Truncating matters because targets reuse one file name: a short input must not keep the tail
    // of a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

FuzzIgnoreFatal::FuzzIgnoreFatal() { QKSetFatalHook(IgnoreHook); }
// The hook is cleared, not set back to an earlier one, so when guards are nested the inner one's
// end stops the ignoring for both.
FuzzIgnoreFatal::~FuzzIgnoreFatal() { QKSetFatalHook(nullptr); }

void FuzzFail(const char *what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    // A trap skips the exit handlers, so the message is flushed first and the data folder stays on
    // disk.
    __builtin_trap();
}
