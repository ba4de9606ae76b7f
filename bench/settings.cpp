// Opening a settings file of many values: the parse and the name look-up of
// every value, as the settings key does at the first access of a run.
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

static void BM_OpenSettingsFile(benchmark::State &state)
{
    fs::path home = fs::temp_directory_path() / "bench_settings";
    fs::create_directories(home / "Co");
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Co\\Prod]\n";
    for (int64_t i = 0; i < state.range(0); i++) {
        char line[64];
        std::snprintf(line, sizeof(line), "\"v%ld\"=dword:%08lx\n", long(i), long(i));
        text += line;
    }
    std::ofstream(home / "Co" / "Prod.reg", std::ios::binary) << text;
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Co\\Prod", 0, "Co", 0, 0x20007, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            state.SkipWithError("the key cannot be opened");
        RegCloseKey(key);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    fs::remove_all(home);
}
BENCHMARK(BM_OpenSettingsFile)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
