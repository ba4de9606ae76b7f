// Settings: named values in the product's registry key, and the engine's
// configuration block with the built-in default of every engine setting.
#pragma once

#include <cstdint>

// Platform part of the configuration.
struct QKSysPCConfig {
    const char *title;               // product title: window title and settings key
    char localPath[256];             // SysPC.localPath: the data root
    char remotePath[256];            // SysPC.remotePath: kept, names no root
    const char *logFile;             // debug log file name, or null for none
    uint32_t icon;                   // resource id of the window icon
    uint32_t cursor;                 // resource id of the window cursor
    const void *applicationId;       // GUID naming the program to the action mapping
    uint32_t consoleMode;            // nonzero: no window, device, sound or media
    uint32_t windowWidth;            // SysPC.windowWidth
    uint32_t windowHeight;           // SysPC.windowHeight
    int32_t windowPosX;              // SysPC.windowPosX; x and y both -1 centre the window
    int32_t windowPosY;              // SysPC.windowPosY
    uint32_t colourDepth;            // SysDX.prefferedBPP: 16 gives R5G6B5, else X8R8G8B8
    char displayDeviceName[64];      // SysDX.prefferedDisplayDeviceName; empty = first adapter
    char deviceName3D[64];           // SysDX.preffered3DDeviceName
    uint32_t deviceOptions;          // SysDX.deviceOptions; 0x40 = windowed
    uint32_t renderer;               // SysDX.preferredRenderer 0..3; larger counts as 0
    uint32_t commandFlush;           // SysDX.doCommandFlush
};

// Sound device part of the configuration.
struct QKSoundPCConfig {
    uint32_t useHardware;            // SoundPC.useHardware
    uint32_t primaryBufferFrequency; // SoundPC.primaryBufferFrequency, Hz
};

// Block handed to QK2DInit.
struct QK2DConfig {
    uint32_t word;
};

// Block handed to QK3DInit.
struct QK3DConfig {
    uint32_t frameNodes;
    uint32_t models;
    uint32_t instances;
    uint32_t lights;
    uint32_t reserved;               // not read by the 3D layer
    const void *gameTable;           // a table of the game; not read by the 3D layer
};

// Block handed to QKSoundInit.
struct QKSoundConfig {
    QKSoundPCConfig *pc;
    uint32_t nb2DChannels;           // Sound.nb2DChannels
    uint32_t nb3DChannels;           // Sound.nb3DChannels
};

struct QKEngineConfig {
    uint32_t modeWidth;              // Sys.defaultWidth: full-screen mode width
    uint32_t modeHeight;             // Sys.defaultHeight
    uint32_t memoryHandles;          // Sys.nbMemoryHandles: size of the handle table
    uint32_t minMemory;              // Sys.minMemory: passed to QKMemoryInit, unused
    uint32_t maxMemory;              // Sys.maxMemory: passed to QKMemoryInit, unused
    uint32_t fileHandles;            // Sys.nbFileHandles: size of the descriptor pool
    uint32_t primBufferSizes[4];     // Sys.primBufferSize1..4, bytes
    QKSysPCConfig *platform;
    QK2DConfig config2D;
    QK3DConfig config3D;
    QKSoundConfig sound;
    void *media;                     // passed to the media initialisation
    uint32_t functions;              // size of the sampled-function pool
};

// The engine's configuration, holding every default until the settings are
// read. gQKEngineConfig.platform points at gQKSysPCConfig and
// gQKEngineConfig.sound.pc at gQKSoundPCConfig.
extern QKEngineConfig gQKEngineConfig;
extern QKSysPCConfig gQKSysPCConfig;
extern QKSoundPCConfig gQKSoundPCConfig;

// Screen dump format (ScreenDumpBitmaps): 0 JPEG, 1 BMP, 2 TGA.
extern uint32_t gQKScreenDumpFormat;

// Company word of the settings key "SOFTWARE\<company>\<title>"; the game sets
// it before anything is read.
extern const char *gQKCompanyName;

// Limits the engine's tables put on sizes read from the settings; a stored
// value outside them is clamped.
enum : uint32_t {
    QK_SETTINGS_MIN_MEMORY_HANDLES = 1024,
    QK_SETTINGS_MAX_MEMORY_HANDLES = 1u << 20,
    QK_SETTINGS_MIN_FILE_HANDLES = 16,
    QK_SETTINGS_MAX_FILE_HANDLES = 65535,  // 16-bit descriptor, 0xffff = none
    QK_SETTINGS_MAX_SOUND_CHANNELS = 32,   // places in the voice candidate lists
    QK_SETTINGS_MIN_PRIM_BUFFER = 65536,   // bytes of one primitive buffer
    QK_SETTINGS_MAX_PRIM_BUFFER = 1u << 26,
};

// Opens the key on first use (title = product title); nested calls only count.
void QKSettingsOpen(const char *title);
void QKSettingsClose();

// Each single-value call opens the key around its own access (reusing an open
// one), with the title of gQKSysPCConfig. Reads return the bytes read, or 0
// when the value is missing or of another type, in which case the buffer is
// untouched. A write that fails on an open key prints why (a key that cannot
// be opened at all stays silent); so does opening a settings file that cannot
// be read whole, which is then left as it is.
uint32_t QKSettingsGetDword(const char *name, void *buffer);
void QKSettingsSetDword(const char *name, uint32_t value);
// A string must be a terminated REG_SZ that fits in size bytes, terminator
// included.
uint32_t QKSettingsGetString(const char *name, char *buffer, uint32_t size);
void QKSettingsSetString(const char *name, const char *text);
uint32_t QKSettingsGetBinary(const char *name, void *buffer, uint32_t size);
void QKSettingsSetBinary(const char *name, const void *data, uint32_t size);

// The Sys., SysPC. and Sound. values of the block.
void QKSettingsReadSys(QKEngineConfig *config);
void QKSettingsWriteSys(QKEngineConfig *config);

// All engine settings in one pass with the key held open; also hands the
// platform block's log file name to the debug log.
void QKEngineReadSettings(QKEngineConfig *config);
// The exit subset: QKSettingsWriteSys and SysDX.deviceOptions.
void QKEngineWriteSettings(QKEngineConfig *config);
