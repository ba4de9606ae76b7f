// The track data file ".btd": one file per track and variant, loaded whole
// and kept in memory while its eleven sections are in use. Each section is
// handed, in table order, to the module that owns it.
//
// The file is checked whole before anything of the loaded track is touched:
// a file that is too short, has no section, or whose section offsets or
// section contents are bad is refused with a message naming the file and the
// field, and the track already loaded stays. Entries keep their file offsets;
// a handler gets its section's address and the bytes from there to the end
// of the file.
#pragma once

#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TRACKDATA_SECTIONS = 11,
    TRACKDATA_TABLE_END = 140,     // header and section table; section data follows
    TRACKDATA_MASK = 0x7ffu,       // bits 0 to 10
    TRACKDATA_NAME_SIZE = 260,     // buffer the name is formed in
    TRACKDATA_KEPT_NAME_SIZE = 256,
};

// Section numbers, in table order.
enum TrackDataSectionId : uint32_t {
    TRACKDATA_MATTER,
    TRACKDATA_TRIGGERS,
    TRACKDATA_TV_CAMERAS,
    TRACKDATA_TRACK_AI,
    TRACKDATA_CAMERA_PATHS,
    TRACKDATA_GRID_POSITIONS,
    TRACKDATA_INSTANCES,
    TRACKDATA_INFO,
    TRACKDATA_ROAD_MAP,
    TRACKDATA_PATH_OBJECTS,
    TRACKDATA_TRACK_SOUNDS,
};

struct TrackDataSection {
    uint32_t offset;    // from the start of the file
    int32_t version;
    uint32_t unused;
};

struct TrackDataBlock {
    uint32_t unused;
    uint32_t mask;      // bit i: section i is present
    TrackDataSection sections[TRACKDATA_SECTIONS];
};
static_assert(sizeof(TrackDataBlock) == TRACKDATA_TABLE_END, "header and table are 140 bytes");

// A section handler: the section and its bytes to the end of the file, or
// null and 0 when the track data is unloaded.
typedef int32_t (*TrackDataHandler)(uint8_t *section, uint32_t bytes);
// A section's own checks, run on the new file before it replaces the loaded
// one: false refuses the file, with what is wrong written to why.
typedef bool (*TrackDataCheck)(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);

// The section table, by section number: names, lowest accepted versions,
// handlers and checks (null: nothing to check).
extern const char *const gTrackDataSectionNames[TRACKDATA_SECTIONS];
extern const int32_t gTrackDataLowestVersions[TRACKDATA_SECTIONS];
extern TrackDataHandler gTrackDataHandlers[TRACKDATA_SECTIONS];
extern TrackDataCheck gTrackDataChecks[TRACKDATA_SECTIONS];

extern TrackDataBlock *gTrackDataBlock;   // null when none is loaded
extern uint32_t gTrackDataSize;           // bytes of the loaded file
extern QKMemoryHandle gTrackDataHandle;
extern QKFileDescriptor gTrackDataFile;
extern char gTrackDataName[TRACKDATA_KEPT_NAME_SIZE];

void TrackDataInit();
void TrackDataShutdown();

// "%s\%s%d.btd" from the folder, its last component (after the last
// backslash, or the whole folder) and the variant. False when the name does
// not fit in size characters with its terminator.
bool TrackDataFormName(char *out, size_t size, const char *folder, int32_t variant);

// Loads and installs a track's data file; the same file again does nothing.
void TrackDataLoad(const char *folder, int32_t variant);
// Every handler told null, the block freed, the file closed.
void TrackDataUnload();
// Section i of the loaded block: presence and version reported, handler
// called. Returns what the handler returns; 0 when the section is missing.
int32_t TrackDataInstallSection(uint32_t i);
// All eleven in table order; returns the section mask.
uint32_t TrackDataInstallAll();

// For the sections' checks: an array of count records of size bytes at the
// offset lies after the section's header, inside its bytes, on an align
// boundary; otherwise why says so, naming the array.
bool TrackDataArrayFits(uint32_t bytes, uint32_t header, uint32_t count, uint32_t offset, uint32_t size,
                        uint32_t align, const char *what, char *why, size_t whySize);
