// The libFuzzer side of one target: the target's name is built in
// (QK_FUZZ_TARGET), and the process runs in a home of its own so that the
// settings and player folders it writes are not the user's.
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

int (*sEntry)(const uint8_t *, size_t) = nullptr;
std::string sHome;

void RemoveHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(sHome, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    size_t count = 0;
    const FuzzTarget *targets = FuzzGetTargets(&count);
    for (size_t i = 0; i < count; i++)
        if (std::strcmp(targets[i].name, QK_FUZZ_TARGET) == 0) sEntry = targets[i].entry;
    if (!sEntry) {
        std::fprintf(stderr, "no fuzz target named %s\n", QK_FUZZ_TARGET);
        std::exit(2);
    }
    sHome = (std::filesystem::temp_directory_path() / ("qkfuzz-home-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(sHome);
    std::atexit(RemoveHome);
    setenv("XDG_CONFIG_HOME", (sHome + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (sHome + "/data").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return sEntry(data, size); }
