// Writer of season databases (".bsd") and the demo season "2002": its two
// language variants and its texture set.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>

// The demo season's block for a language letter ('A' American, 'E' English).
DataGenBuffer SeasonBuildDemo(char letter);
// Textures of the set "Season\2002", all of which the demo season names.
uint32_t SeasonDemoTextureCount();

// "Season\2002_A.bsd", "Season\2002_E.bsd" and the texture set "Season\2002".
bool SeasonWriteFiles(const std::string &root);
