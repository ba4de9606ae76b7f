// A settings folder of the caller's own: from Enter to Leave XDG_CONFIG_HOME
// names a fresh empty folder, so the settings one test saves (a draw detail,
// the screen-dump counter) cannot change another test's outcome. Leave puts
// the old value back and removes the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

class SettingsHome {
public:
    bool Enter()
    {
        std::string name = testing::TempDir() + "qksettings.XXXXXX";
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data())) return false;
        mFolder = buffer.data();
        const char *old = std::getenv("XDG_CONFIG_HOME");
        mHadOld = old != nullptr;
        mOld = old ? old : "";
        setenv("XDG_CONFIG_HOME", mFolder.c_str(), 1);
        return true;
    }
    void Leave()
    {
        if (mFolder.empty()) return;
        if (mHadOld) setenv("XDG_CONFIG_HOME", mOld.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
        mFolder.clear();
    }
    const std::string &Folder() const { return mFolder; }

private:
    std::string mFolder, mOld;
    bool mHadOld = false;
};
