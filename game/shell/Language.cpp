/*
 * Turns the chosen language file into a table of text pointers and guards the printf-style formats
 * found in it. LanguageSelect sets gLanguage; LanguageLoad reads that file as one block, cuts it
 * into lines in place and points the file ids into it, so those texts live only as long as
 * gLanguageFile. Later ids point at strings handed in through LanguageSetText. TextFormatChecked
 * passes a format to vsnprintf only after TextFormatMatches has accepted it.
 */
#include "game/shell/Language.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

uint32_t gLanguage = 0;
const char *gLanguageText[LANGUAGE_TEXT_COUNT];
QKMemoryHandle gLanguageFile = QK_MEMORY_NONE;
const char gLanguageLetters[2][LANGUAGE_COUNT + 1] = {"AAFGISK", "AEFGISK"};

static const char kEmpty[] = "";

static const char *const kLanguageFiles[LANGUAGE_COUNT] = {
    "Strings\\AMERICAN.TXT", "Strings\\ENGLISH.TXT", "Strings\\FRENCH.TXT", "Strings\\GERMAN.TXT",
    "Strings\\ITALIAN.TXT",  "Strings\\SPANISH.TXT", "Strings\\KOREAN.TXT",
};

// Static storage starts null; every id reads empty until it is set.
static void ClearIds(uint32_t first, uint32_t end)
{
    for (uint32_t id = first; id < end; id++) gLanguageText[id] = kEmpty;
}

// Runs before main, so a lookup made before LanguageLoad finds a text. A static constructor in
// another file may still run earlier; LanguageText's null test covers that.
static struct LanguageTableInit {
    LanguageTableInit() { ClearIds(0, LANGUAGE_TEXT_COUNT); }
} sLanguageTableInit;

const char *LanguageFileName(uint32_t language)
{
    return kLanguageFiles[language < LANGUAGE_COUNT ? language : 0];
}

uint32_t LanguageFromLangId(uint32_t langId)
{
    switch (langId) {
    case 2057: return 1;
    case 1036: return 2;
    case 1031: return 3;
    case 1040: return 4;
    case 1034: return 5;
    default: return 0;
    }
}

void LanguageSelect()
{
    uint32_t langId = 0;
    QKSettingsGetDword("Language", &langId);
    gLanguage = LanguageFromLangId(langId);
}

void LanguageLoad()
{
    // An earlier block goes first, so no file id is left pointing into freed memory.
    LanguageFree();
    QKFileDescriptor file = QKFileOpenOnce(LanguageFileName(gLanguage));
    if (gLanguage != 0 && !QKFileExists(file)) {
        QKDebugPrint("Language: \"%s\" is missing; using \"%s\".", LanguageFileName(gLanguage),
                     LanguageFileName(0));
        QKFileClose(file);
        gLanguage = 0;
        file = QKFileOpenOnce(LanguageFileName(0));
    }
    QKMemoryHandle handle = QKFileLoad(file);
    if (handle == QK_MEMORY_NONE) return;
    QKFileWaitLoaded(handle);

    // One byte more than the file, so that a last line without its CR still
    // ends inside the block.
    const uint32_t size = QKMemoryGetSize(handle);
    // The pointer is taken after the resize, so it is right even if the block moved.
    QKMemoryResize(handle, size + 1);
    char *text = static_cast<char *>(QKMemoryGetPointer(handle));
    text[size] = 0;
    gLanguageFile = handle;

    uint32_t at = 0;
    for (uint32_t id = 1; id <= LANGUAGE_FILE_LINES && at < size; id++) {
        gLanguageText[id] = text + at;
        const void *cr = std::memchr(text + at, 13, size - at);
        if (!cr) break;
        uint32_t end = uint32_t(static_cast<const char *>(cr) - text);
        // For "AB", CR, LF, "CD" the first end is 2 and the next line starts at 4. With a CR as
        // the last byte, end + 2 exceeds size, so at becomes size and the loop stops.
        text[end] = 0;
        // The byte after the CR (the LF) is skipped without being looked at.
        at = end + 2 <= size ? end + 2 : size;
    }
}

void LanguageFree()
{
    // Ids from LANGUAGE_SEASON_FIRST on keep the strings LanguageSetText gave them.
    ClearIds(1, LANGUAGE_SEASON_FIRST);
    if (gLanguageFile != QK_MEMORY_NONE) QKMemoryFree(gLanguageFile);
    gLanguageFile = QK_MEMORY_NONE;
}

const char *LanguageText(uint32_t id)
{
    return id < LANGUAGE_TEXT_COUNT && gLanguageText[id] ? gLanguageText[id] : kEmpty;
}

void LanguageSetText(uint32_t id, const char *text)
{
    if (id < LANGUAGE_SEASON_FIRST || id >= LANGUAGE_TEXT_COUNT) return;
    // The pointer is kept, not a copy, so the string must outlive its place in the table.
    gLanguageText[id] = text ? text : kEmpty;
}

// ------------------------------------------------------------ checked formats

// The kind a conversion character takes, or 0 for one that is refused.
static char ConversionKind(char c)
{
    switch (c) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': return 'd';
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': return 'f';
    case 's': return 's';
    default: return 0;
    }
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool TextFormatMatches(const char *format, const char *kinds)
{
    if (!format || !kinds) return false;
    size_t used = 0;
    const size_t count = std::strlen(kinds);
    for (const char *p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) p++;
        // At most three digits of width and precision: enough for any line,
        // and no field can ask for a huge buffer.
        int digits = 0;
        while (IsDigit(*p) && digits < 4) p++, digits++;
        // The count stops at four, enough to tell that a number is too long: "%1000d" is refused,
        // "%999d" goes on. A '*' would take an argument that kinds does not list.
        if (digits > 3 || *p == '$' || *p == '*') return false;
        if (*p == '.') {
            p++;
            digits = 0;
            while (IsDigit(*p) && digits < 4) p++, digits++;
            if (digits > 3 || *p == '*') return false;
        }
        char kind = ConversionKind(*p);
        // A '%' at the end of the text has kind 0 and returns here, so the loop does not step past
        // the terminator.
        if (!kind || used >= count || kinds[used] != kind) return false;
        used++;
    }
    return used == count;
}

bool TextFormatChecked(char *buffer, size_t size, const char *format, const char *kinds, ...)
{
    if (!buffer || size == 0) return false;
    if (!format) format = kEmpty;
    if (!TextFormatMatches(format, kinds)) {
        // Printed through "%s", so its percent signs come out as they stand.
        std::snprintf(buffer, size, "%s", format);
        return false;
    }
    va_list args;
    va_start(args, kinds);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    return true;
}
