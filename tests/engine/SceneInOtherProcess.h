// Runs one test of this test program in a second process and reads back the
// words it wrote: for scenes that must give the same results in every
// process. The test named by filter writes its words to the file named by
// the environment variable envName (and skips itself when it is not set).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// The words, at most expected + 1 of them; empty when the process failed.
inline std::vector<uint32_t> SceneInOtherProcess(const char *envName, const char *filter, size_t expected)
{
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qk-scene-" + std::string(filter) + "-" + std::to_string(getpid()) + ".bin"))
                           .string();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = std::string(envName) + "='" + path + "' '" + self + "' --gtest_filter=" + filter +
                          " > /dev/null 2>&1";
    std::vector<uint32_t> words;
    if (std::system(command.c_str()) != 0) return words;
    std::ifstream in(path, std::ios::binary);
    words.resize(expected + 1);
    in.read(reinterpret_cast<char *>(words.data()), std::streamsize(words.size() * 4));
    words.resize(size_t(in.gcount()) / 4);
    std::filesystem::remove(path);
    return words;
}

// The other side: writes the words where the first process asked.
inline void WriteSceneFor(const char *path, const std::vector<uint32_t> &words)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(words.data()), std::streamsize(words.size() * 4));
}
