// Writes fail for everyone, root included, while one lives: the folder is
// read-only and no file may grow past a few bytes.
#pragma once

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

class WritesFail {
public:
    explicit WritesFail(const std::string &folder) : mFolder(folder)
    {
        chmod(folder.c_str(), 0555);
        getrlimit(RLIMIT_FSIZE, &mOld);
        rlimit small = mOld;
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        mOldSignal = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~WritesFail()
    {
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldSignal);
        chmod(mFolder.c_str(), 0755);
    }
    WritesFail(const WritesFail &) = delete;
    WritesFail &operator=(const WritesFail &) = delete;

private:
    std::string mFolder;
    rlimit mOld;
    void (*mOldSignal)(int);
};
