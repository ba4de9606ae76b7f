// The AI tuning file "Misc\AIB.dat": the current layout (version 5, 38
// words) and the five older layouts the game still reads.
#pragma once

#include "tools/datagen/DataGen.h"

#include <array>
#include <cstdint>
#include <string>

// The 38 words of a version-5 block: magic, version, then the tuning values.
typedef std::array<uint32_t, 38> AITuningWords;

// The demo tuning the game ships with.
AITuningWords AITuningDemoWords();
// A file of the given layout (0 to 5) holding those of the version-5 words
// that layout has; words 0 and 1 are the magic and the version.
DataGenBuffer AITuningBuildFile(uint32_t version, const AITuningWords &words);
bool AITuningWriteDemo(const std::string &root);
