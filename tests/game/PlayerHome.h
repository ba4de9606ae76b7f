// A fresh folder for the game's player files: XDG_DATA_HOME points at it and
// the program's title names the folder the profiles go under. Leave puts both
// back and removes the folder.
#pragma once

#include "engine/QKSettings.h"

#include <cstdlib>
#include <filesystem>
#include <string>

struct PlayerHome {
    std::string home, oldHome, players;
    const char *oldTitle = nullptr;

    bool EnterHome(const char *title)
    {
        char base[] = "/tmp/qkhome.XXXXXX";
        if (!mkdtemp(base)) return false;
        home = base;
        const char *old = std::getenv("XDG_DATA_HOME");
        oldHome = old ? old : "";
        setenv("XDG_DATA_HOME", base, 1);
        oldTitle = gQKSysPCConfig.title;
        gQKSysPCConfig.title = title;
        players = home + "/" + title + "/Players";
        std::filesystem::create_directories(players);
        return true;
    }
    void LeaveHome()
    {
        std::filesystem::remove_all(home);
        if (oldHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", oldHome.c_str(), 1);
        gQKSysPCConfig.title = oldTitle;
    }
};
