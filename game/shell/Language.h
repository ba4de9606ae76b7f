// The language table: every text the player reads, addressed by text id.
// Ids 1 to 820 are the lines of the language file chosen at start-up; from
// 821 the season's name lists; from 1153 slots the page code fills at run
// time. Every id reads as a valid string: unset ones are the empty text.
//
// Lines are 8-bit Windows-1252 text, as the files hold them. A line used as
// a printf-style format goes through LanguageFormat, which prints it only
// when its conversions are exactly the arguments passed.
#pragma once

#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum : uint32_t {
    LANGUAGE_COUNT = 7,
    LANGUAGE_FILE_LINES = 820,
    LANGUAGE_SEASON_FIRST = 821,   // the season's name lists (Season.h)
    LANGUAGE_SLOT_FIRST = 1153,    // run-time text slots
    LANGUAGE_SLOT_COUNT = 64,      // 32 profiles and the lists pages put there
    LANGUAGE_TEXT_COUNT = LANGUAGE_SLOT_FIRST + LANGUAGE_SLOT_COUNT,
};

// Language letters: 0 for speech banks, sequence variants and scripts; 1 for
// the season database file and the sequence reader.
enum : uint32_t { LANGUAGE_LETTERS_AUDIO = 0, LANGUAGE_LETTERS_TEXT = 1 };

extern uint32_t gLanguage;                                   // 0..6
extern const char *gLanguageText[LANGUAGE_TEXT_COUNT];       // never null
extern QKMemoryHandle gLanguageFile;                         // QK_MEMORY_NONE when not loaded
extern const char gLanguageLetters[2][LANGUAGE_COUNT + 1];   // "AAFGISK", "AEFGISK"

// The file of a language index ("Strings\AMERICAN.TXT" ...); index 0's for
// an index out of range.
const char *LanguageFileName(uint32_t language);
// The language index of a Windows language id: 2057 English, 1036 French,
// 1031 German, 1040 Italian, 1034 Spanish, anything else American.
uint32_t LanguageFromLangId(uint32_t langId);
// Reads the setting "Language" (default 0) and sets gLanguage.
void LanguageSelect();
// Loads the file of gLanguage (American when that file is missing, which
// also makes gLanguage 0) and builds ids 1 to 820. Lines end at CR; the byte
// after a CR is skipped unread. A file with fewer lines leaves the rest
// empty; text after the last CR up to the end of the file is a last line.
void LanguageLoad();
// Frees the file; every id reads empty again.
void LanguageFree();

// The text of an id; the empty text for an id out of range.
const char *LanguageText(uint32_t id);
// Points a season-list or run-time id at a string (null: the empty text).
// Ids 0 to 820 and ids out of range are left alone.
void LanguageSetText(uint32_t id, const char *text);

// ---- checked formats

// Argument kinds, one character per argument: 'd' an integer (conversions
// d i u x X o c), 'f' a floating-point value (f F e E g G), 's' a string.
// True when the format's conversions are exactly these, in this order:
// flags "-+ #0", a width and a precision in digits, no length modifier,
// "%%" for a percent sign; never "%n", "*" or a positional "%1$".
bool TextFormatMatches(const char *format, const char *kinds);
// Writes the format with the arguments when it matches the kinds, else the
// format itself literally; always terminated, cut to size. True when the
// arguments were used. The arguments must be int, double and const char *
// in the order of kinds (the templates below see to that).
bool TextFormatChecked(char *buffer, size_t size, const char *format, const char *kinds, ...);

template <typename T> constexpr char TextFormatKind()
{
    using U = std::decay_t<T>;
    static_assert(std::is_integral_v<U> || std::is_floating_point_v<U> || std::is_same_v<U, const char *> ||
                      std::is_same_v<U, char *>,
                  "format arguments are integers, floating-point values or strings");
    static_assert(!std::is_integral_v<U> || sizeof(U) <= 4, "64-bit integers have no conversion here");
    return std::is_integral_v<U> ? 'd' : std::is_floating_point_v<U> ? 'f' : 's';
}

template <typename T> auto TextFormatPass(T value)
{
    using U = std::decay_t<T>;
    if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_unsigned_v<U> && sizeof(U) == 4) return static_cast<unsigned>(value);
        else return static_cast<int>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        return static_cast<double>(value);
    } else {
        return static_cast<const char *>(value);
    }
}

// printf with a format from a data file: the arguments are used only when
// the format's conversions match them in number and kind.
template <typename... Args> bool TextFormat(char *buffer, size_t size, const char *format, Args... args)
{
    static const char kinds[] = {TextFormatKind<Args>()..., 0};
    return TextFormatChecked(buffer, size, format, kinds, TextFormatPass(args)...);
}

// The line of a text id as the format.
template <typename... Args> bool LanguageFormat(char *buffer, size_t size, uint32_t id, Args... args)
{
    return TextFormat(buffer, size, LanguageText(id), args...);
}
