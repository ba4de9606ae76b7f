// A scripted stand-in for the media graph the music player drives: it plays
// nothing, fails the files a test names and records what it was asked.
#pragma once

#include "engine/QKMusic.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct FakeGraph {
    std::string file; // the name after the last separator
    bool running = false;
    std::deque<int32_t> events;
};

// What the scripted player was asked to do.
struct Script {
    std::set<std::string> unrenderable; // RenderFile fails
    std::set<std::string> unrunnable;   // Run fails
    std::vector<std::string> started;   // files that were run, in order
    std::vector<int32_t> volumes;       // every volume set, in hundredths of a decibel
    std::vector<std::unique_ptr<FakeGraph>> graphs;
    int stops = 0;
    int live = 0;
    int eventsTaken = 0;
};
// The script the calls below record into; set by the test.
extern Script *gScript;
extern const QKMusicGraphCalls kScripted;
