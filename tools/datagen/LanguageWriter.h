// The text lines the game uses, each with its id, its English wording and
// the kinds of the arguments the game formats it with, and the writer of the
// language files built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint32_t { LANGUAGE_WRITER_LINES = 820 };

struct LanguageLine {
    uint16_t id;           // 1..820
    const char *english;
    // One character per argument the game passes: 'd' integer, 'f'
    // floating point, 's' string; "" for a line shown as it is.
    const char *kinds;
};

// Every line, ascending by id.
const LanguageLine *LanguageLinesGet(size_t *count);
// The line of an id, or null when the game names no such id.
const LanguageLine *LanguageLineFind(uint32_t id);

// A whole language file: 820 lines ended by CR LF; ids without a line read
// "#<id>". American spelling when american is set.
std::string LanguageFileText(bool american);

// "Strings\AMERICAN.TXT" and "Strings\ENGLISH.TXT".
bool LanguageWriteFiles(const std::string &root);
