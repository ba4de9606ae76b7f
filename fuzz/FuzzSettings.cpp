#include "fuzz/FuzzTargets.h"

#include "engine/QKSettings.h"
#include "platform/win32/win32_file.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

// One settings file per process: the suite replays the corpus in
// processes side by side.
const char *Company()
{
    static std::string name = "QKFuzz" + std::to_string(getpid());
    return name.c_str();
}
const char kTitle[] = "Settings";

// What the engine takes from the settings, with the pointers left out.
struct Read {
    QKEngineConfig engine;
    QKSysPCConfig pc;
    QKSoundPCConfig sound;
    uint32_t dumpFormat;
};

void ReadAll(Read *out)
{
    std::memset(out, 0, sizeof *out);
    out->engine = gQKEngineConfig;
    out->pc = gQKSysPCConfig;
    out->sound = gQKSoundPCConfig;
    out->pc.title = kTitle;
    out->engine.platform = &out->pc;
    out->engine.sound.pc = &out->sound;
    uint32_t dump = gQKScreenDumpFormat;
    QKEngineReadSettings(&out->engine);
    out->dumpFormat = gQKScreenDumpFormat;
    gQKScreenDumpFormat = dump;
    out->engine.platform = nullptr;
    out->engine.sound.pc = nullptr;
    out->pc.title = nullptr;
    out->pc.logFile = nullptr;
}

}  // namespace

int FuzzSettings(const uint8_t *data, size_t size)
{
    static std::string file;
    if (file.empty()) {
        char folder[WIN32_PATH_SIZE];
        if (!Win32GetConfigFolder(Company(), folder, sizeof folder)) return 0;
        std::filesystem::create_directories(folder);
        file = std::string(folder) + "/" + kTitle + ".reg";
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    FuzzIgnoreFatal ignore;
    const char *company = gQKCompanyName;
    gQKCompanyName = Company();
    static Read before, after;
    ReadAll(&before);
    // Any write rewrites the whole file from what was read: reading it back
    // must give the same settings.
    QKSettingsOpen(kTitle);
    QKSettingsSetDword("Fuzz.rewritten", 1);
    QKSettingsClose();
    ReadAll(&after);
    gQKCompanyName = company;
    if (std::memcmp(&before, &after, sizeof before) != 0) FuzzFail("rewriting the settings changed what they read");
    return 0;
}
