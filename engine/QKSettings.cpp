/*
 * Holds the built-in engine configuration and moves its fields to and from one registry key. The
 * key handle and a use count are shared by all calls: each getter or setter opens and closes
 * around its own access, and an outer open turns those inner pairs into mere counting. Getters
 * write to their destination only on success, so a field that already holds its default keeps it
 * when the stored value is missing or unsuitable. Reading therefore works in place on the
 * configuration block, and table sizes are clamped afterwards.
 */
#include "engine/QKSettings.h"

#include "engine/QKDebug.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstring>

// The initialisers are positional and must follow the member order of the struct. The paths and
// device names are arrays that settings overwrite in place, while title stays a pointer.
QKSysPCConfig gQKSysPCConfig = {
    "Vantor Series Cover Disk Demo", // title
    ".",                             // localPath
    ".",                             // remotePath
    nullptr,                         // logFile
    109,                             // icon
    115,                             // cursor
    nullptr,                         // applicationId
    0,                               // consoleMode
    800,                             // windowWidth
    600,                             // windowHeight
    0,                               // windowPosX
    0,                               // windowPosY
    32,                              // colourDepth
    "",                              // displayDeviceName
    "",                              // deviceName3D
    0xab,                            // deviceOptions
    0,                               // renderer
    0,                               // commandFlush
};

QKSoundPCConfig gQKSoundPCConfig = {1, 22050};

// The defaults for handles, primitive buffers and sound channels already lie within the limits of
// QKSettingsReadSys, so clamping leaves them alone when nothing is stored.
QKEngineConfig gQKEngineConfig = {
    800,                              // modeWidth
    600,                              // modeHeight
    8192,                             // memoryHandles
    8388608,                          // minMemory
    33554432,                         // maxMemory
    128,                              // fileHandles
    {1048576, 262144, 524288, 524288}, // primBufferSizes
    &gQKSysPCConfig,                  // platform
    {0},                              // config2D
    {6144, 2048, 6144, 512, 1024, nullptr}, // config3D
    {&gQKSoundPCConfig, 2, 16},       // sound
    nullptr,                          // media
    80,                               // functions
};

uint32_t gQKScreenDumpFormat = 0;
const char *gQKCompanyName = "Quillon";

// Can be null while sUseCount is above zero, when the key failed to open; code that uses the key
// has to test it.
static HKEY sKey = nullptr;
static uint32_t sUseCount = 0;

// A file that cannot be read whole is reported once, not at every access.
static void ReportUnreadFile()
{
    // Remembers only the last path reported, so a different file is reported in its turn.
    static char sReported[512] = "";
    const char *problem = RegGetKeyProblem(sKey);
    if (!problem[0] || std::strcmp(sReported, RegGetKeyFilePath(sKey)) == 0) return;
    std::snprintf(sReported, sizeof(sReported), "%s", RegGetKeyFilePath(sKey));
    QKDebugPrint("QKSettings: %s.", problem);
}

static void SetValue(const char *name, uint32_t type, const uint8_t *data, uint32_t size)
{
    if (!sKey) return;
    int32_t result = RegSetValueExA(sKey, name, 0, type, data, size);
    // Access denied gets its own text because it is taken to mean a settings file that was not
    // read whole, which must not be overwritten.
    if (result == ERROR_ACCESS_DENIED)
        QKDebugPrint("QKSettings: \"%s\" was not written: the settings file was not read whole.", name);
    else if (result != ERROR_SUCCESS)
        QKDebugPrint("QKSettings: \"%s\" was not written: %s.", name, RegGetKeyProblem(sKey));
}

// The title matters only when the count is zero. A nested call with another title keeps using the
// key already open.
void QKSettingsOpen(const char *title)
{
    if (sUseCount == 0) {
        char subKey[512];
        std::snprintf(subKey, sizeof(subKey), "SOFTWARE\\%s\\%s", gQKCompanyName ? gQKCompanyName : "",
                      title ? title : "");
        uint32_t disposition = 0;
        // A key that cannot be opened stays null: reads keep their defaults,
        // writes do nothing, and no message is printed.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, gQKCompanyName, REG_OPTION_NON_VOLATILE,
                            READ_CONTROL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr,
                            &sKey, &disposition) != ERROR_SUCCESS)
            sKey = nullptr;
        else
            ReportUnreadFile();
    }
    // Counted even when opening failed, so each open still pairs with one close. A failed open is
    // not tried again until the count is back at zero.
    sUseCount++;
}

void QKSettingsClose()
{
    // A close without an open is ignored; decrementing zero would wrap the unsigned count and keep
    // the key from being opened again.
    if (sUseCount == 0) return;
    if (--sUseCount == 0 && sKey) {
        RegCloseKey(sKey);
        sKey = nullptr;
    }
}

// Reads a value of the given type that fits size bytes into a scratch buffer;
// returns its size, or -1.
static int64_t QueryTyped(const char *name, uint32_t wantedType, uint8_t *scratch, uint32_t size)
{
    if (!sKey) return -1;
    uint32_t type = REG_NONE;
    // Goes in as the room in scratch and comes back as the bytes stored. A value larger than that
    // makes the query fail, so it ends as -1.
    uint32_t got = size;
    if (RegQueryValueExA(sKey, name, nullptr, &type, scratch, &got) != ERROR_SUCCESS) return -1;
    if (type != wantedType) return -1;
    return got;
}

// The value passes through a local array, so the caller's four bytes change only when exactly four
// were read. The void pointer lets signed and unsigned fields share this call.
uint32_t QKSettingsGetDword(const char *name, void *buffer)
{
    QKSettingsOpen(gQKSysPCConfig.title);
    uint8_t value[4];
    int64_t got = QueryTyped(name, REG_DWORD, value, sizeof(value));
    if (got == 4) std::memcpy(buffer, value, 4);
    QKSettingsClose();
    return got == 4 ? 4 : 0;
}

void QKSettingsSetDword(const char *name, uint32_t value)
{
    QKSettingsOpen(gQKSysPCConfig.title);
    SetValue(name, REG_DWORD, reinterpret_cast<const uint8_t *>(&value), 4);
    QKSettingsClose();
}

uint32_t QKSettingsGetString(const char *name, char *buffer, uint32_t size)
{
    // No room even for a terminator, so the key is not opened at all.
    if (size == 0) return 0;
    QKSettingsOpen(gQKSysPCConfig.title);
    uint8_t scratch[4096];
    // The smaller of the caller's size and the scratch size bounds the query, so a text longer
    // than 4096 bytes counts as missing even for a larger buffer.
    uint32_t limit = size < sizeof(scratch) ? size : uint32_t(sizeof(scratch));
    int64_t got = QueryTyped(name, REG_SZ, scratch, limit);
    // Only a text that ends within the buffer is taken.
    const void *end = got > 0 ? std::memchr(scratch, 0, size_t(got)) : nullptr;
    uint32_t result = 0;
    if (end) {
        // The terminator is counted: a stored "abc" returns 4. Bytes after the first terminator
        // are not copied.
        result = uint32_t(static_cast<const uint8_t *>(end) - scratch) + 1;
        std::memcpy(buffer, scratch, result);
    }
    QKSettingsClose();
    return result;
}

void QKSettingsSetString(const char *name, const char *text)
{
    if (!text) text = "";
    QKSettingsOpen(gQKSysPCConfig.title);
    // The terminator is stored too, because QKSettingsGetString refuses a text without one.
    SetValue(name, REG_SZ, reinterpret_cast<const uint8_t *>(text), uint32_t(std::strlen(text) + 1));
    QKSettingsClose();
}

// Returns 0 for a missing value, another type or one larger than size; an empty stored value gives
// 0 as well, so the caller cannot tell these apart.
uint32_t QKSettingsGetBinary(const char *name, void *buffer, uint32_t size)
{
    QKSettingsOpen(gQKSysPCConfig.title);
    uint32_t result = 0;
    if (sKey) {
        uint32_t type = REG_NONE;
        uint32_t needed = 0;
        // Ask for the size first so that a value too large leaves the buffer as it was.
        if (RegQueryValueExA(sKey, name, nullptr, &type, nullptr, &needed) == ERROR_SUCCESS &&
            type == REG_BINARY && needed <= size) {
            // The second query needs the buffer's capacity again, not the size found by the first.
            uint32_t got = size;
            if (RegQueryValueExA(sKey, name, nullptr, &type, static_cast<uint8_t *>(buffer), &got) ==
                ERROR_SUCCESS)
                result = got;
        }
    }
    QKSettingsClose();
    return result;
}

void QKSettingsSetBinary(const char *name, const void *data, uint32_t size)
{
    QKSettingsOpen(gQKSysPCConfig.title);
    SetValue(name, REG_BINARY, static_cast<const uint8_t *>(data), size);
    QKSettingsClose();
}

// The two overloads let signed and unsigned fields be read alike. The result is dropped because a
// failed read simply keeps the default.
static void ReadDword(const char *name, uint32_t *field) { QKSettingsGetDword(name, field); }
static void ReadDword(const char *name, int32_t *field) { QKSettingsGetDword(name, field); }

// Both limits are inclusive, and low must not exceed high. With 16 and 65535, a value of 10
// becomes 16.
static void Clamp(uint32_t *value, uint32_t low, uint32_t high)
{
    if (*value < low) *value = low;
    if (*value > high) *value = high;
}

// All values are read before any is clamped, so the limits also apply to fields the settings did
// not supply. Mode and window sizes, positions and the two memory bounds are taken as stored.
void QKSettingsReadSys(QKEngineConfig *config)
{
    QKSysPCConfig *pc = config->platform;
    ReadDword("Sys.defaultWidth", &config->modeWidth);
    ReadDword("Sys.defaultHeight", &config->modeHeight);
    ReadDword("Sys.nbMemoryHandles", &config->memoryHandles);
    ReadDword("Sys.minMemory", &config->minMemory);
    ReadDword("Sys.maxMemory", &config->maxMemory);
    ReadDword("Sys.nbFileHandles", &config->fileHandles);
    ReadDword("Sys.primBufferSize1", &config->primBufferSizes[0]);
    ReadDword("Sys.primBufferSize2", &config->primBufferSizes[1]);
    ReadDword("Sys.primBufferSize3", &config->primBufferSizes[2]);
    ReadDword("Sys.primBufferSize4", &config->primBufferSizes[3]);
    ReadDword("SysPC.windowWidth", &pc->windowWidth);
    ReadDword("SysPC.windowHeight", &pc->windowHeight);
    ReadDword("SysPC.windowPosX", &pc->windowPosX);
    ReadDword("SysPC.windowPosY", &pc->windowPosY);
    QKSettingsGetString("SysPC.localPath", pc->localPath, sizeof(pc->localPath));
    QKSettingsGetString("SysPC.remotePath", pc->remotePath, sizeof(pc->remotePath));
    ReadDword("Sound.nb2DChannels", &config->sound.nb2DChannels);
    ReadDword("Sound.nb3DChannels", &config->sound.nb3DChannels);

    // Sizes of engine tables: keep them within what the tables can hold.
    Clamp(&config->memoryHandles, QK_SETTINGS_MIN_MEMORY_HANDLES, QK_SETTINGS_MAX_MEMORY_HANDLES);
    Clamp(&config->fileHandles, QK_SETTINGS_MIN_FILE_HANDLES, QK_SETTINGS_MAX_FILE_HANDLES);
    for (uint32_t &size : config->primBufferSizes) Clamp(&size, QK_SETTINGS_MIN_PRIM_BUFFER, QK_SETTINGS_MAX_PRIM_BUFFER);
    // With a low limit of 0 only the upper one can act: 40 channels become 32.
    Clamp(&config->sound.nb2DChannels, 0, QK_SETTINGS_MAX_SOUND_CHANNELS);
    Clamp(&config->sound.nb3DChannels, 0, QK_SETTINGS_MAX_SOUND_CHANNELS);
}

// Writes fewer values than QKSettingsReadSys reads: handle counts, memory bounds and primitive
// buffer sizes are left as they are stored.
void QKSettingsWriteSys(QKEngineConfig *config)
{
    QKSysPCConfig *pc = config->platform;
    QKSettingsSetDword("Sys.defaultWidth", config->modeWidth);
    QKSettingsSetDword("Sys.defaultHeight", config->modeHeight);
    QKSettingsSetDword("SysPC.windowWidth", pc->windowWidth);
    QKSettingsSetDword("SysPC.windowHeight", pc->windowHeight);
    // The cast keeps the bit pattern: -1 is stored as 0xffffffff and comes back as -1 through the
    // signed ReadDword.
    QKSettingsSetDword("SysPC.windowPosX", uint32_t(pc->windowPosX));
    QKSettingsSetDword("SysPC.windowPosY", uint32_t(pc->windowPosY));
    QKSettingsSetString("SysPC.localPath", pc->localPath);
    QKSettingsSetString("SysPC.remotePath", pc->remotePath);
    QKSettingsSetDword("Sound.nb2DChannels", config->sound.nb2DChannels);
    QKSettingsSetDword("Sound.nb3DChannels", config->sound.nb3DChannels);
}

// Needs both the platform and the sound.pc pointers to be set, since their fields are filled in
// directly.
void QKEngineReadSettings(QKEngineConfig *config)
{
    QKSysPCConfig *pc = config->platform;
    QKSoundPCConfig *sound = config->sound.pc;
    QKSettingsOpen(pc->title);
    QKSettingsReadSys(config);
    // The spelling of these names is what finds the stored values, so it must stay exactly as it
    // is.
    ReadDword("SysDX.prefferedBPP", &pc->colourDepth);
    QKSettingsGetString("SysDX.prefferedDisplayDeviceName", pc->displayDeviceName,
                        sizeof(pc->displayDeviceName));
    QKSettingsGetString("SysDX.preffered3DDeviceName", pc->deviceName3D, sizeof(pc->deviceName3D));
    ReadDword("SysDX.deviceOptions", &pc->deviceOptions);
    ReadDword("SysDX.preferredRenderer", &pc->renderer);
    ReadDword("SysDX.doCommandFlush", &pc->commandFlush);
    ReadDword("SoundPC.useHardware", &sound->useHardware);
    ReadDword("SoundPC.primaryBufferFrequency", &sound->primaryBufferFrequency);
    ReadDword("ScreenDumpBitmaps", &gQKScreenDumpFormat);
    QKSettingsClose();

    // The file name comes from the block itself, not from the settings; null or empty leaves the
    // log's name unchanged.
    if (pc->logFile && pc->logFile[0]) QKLogSetFileName(pc->logFile);
}

void QKEngineWriteSettings(QKEngineConfig *config)
{
    QKSettingsOpen(config->platform->title);
    QKSettingsWriteSys(config);
    QKSettingsSetDword("SysDX.deviceOptions", config->platform->deviceOptions);
    QKSettingsClose();
}
