// A folder under the test temporary folder named for the running test case:
// ctest runs the cases of one program side by side, and a case that empties
// a folder shared by name would remove what another is writing there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// "<prefix>_<case name>"; a parameterised case's "/" becomes "_".
inline std::string CaseTempFolder(const std::string &prefix)
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "_" + (info ? info->name() : "outside-a-case");
    for (char &c : name)
        if (c == '/') c = '_';
    return (std::filesystem::path(testing::TempDir()) / name).string();
}
