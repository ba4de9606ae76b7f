// Writer of the lesson scripts ".spt" (a text of one statement per line,
// each line ending in CR LF) and of the demo lessons: "MstrClss\MC1\MC1.spt"
// to "MC8\MC8.spt" and the continuation "MC3\MC3B.spt", all on "Texas", with
// their step sequences, narration banks "MC<k>A.bsw" and subtitles
// "MC<k>A.txt"; and the season intro's narration "Season\2002\sintroA.bsw".
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

// One script line per entry: the text is written as given, then CR LF.
std::string MasterclassWriteScript(const std::vector<std::string> &lines);
// The text of demo script n: lessons 0 to 7, and 8 the continuation of
// lesson 2 after the garage.
std::string MasterclassScriptText(uint32_t n);
bool MasterclassWriteDemo(const std::string &root);
// The season intro's bank: one narration sample per event of the demo
// season and two more.
bool MasterclassWriteSeasonIntroBank(const std::string &root);
