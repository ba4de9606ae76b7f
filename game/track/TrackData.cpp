/*
 * Loads one track's data file into memory and hands each of its sections to the module that uses
 * it. A section's index picks its mask bit, its header entry and its place in the name, version,
 * handler and check tables. TrackDataLoad reads and checks the new file while the old track is
 * still installed, then unloads the old one, records the new one in the globals and installs its
 * sections. TrackDataUnload runs the handlers with null before it frees the block they were given
 * pointers into.
 */
#include "game/track/TrackData.h"

#include "engine/QKDebug.h"
#include "game/track/GridPositions.h"
#include "game/track/RoadMap.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackSounds.h"
#include "game/track/TrackTVCameras.h"
#include "game/track/Instances.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/PathObjects.h"
#include "game/track/Triggers.h"

#include <cstdio>
#include <cstring>

const char *const gTrackDataSectionNames[TRACKDATA_SECTIONS] = {
    "Matter", "Triggers", "TV Cameras", "Track AI", "Camera Paths", "Grid Positions",
    "Instances", "Info", "Road Map", "Path Objects", "Track Sounds",
};

// Compared at install, not in CheckFile: a Track AI entry (index 3) with version 17 is reported,
// 18 is accepted.
const int32_t gTrackDataLowestVersions[TRACKDATA_SECTIONS] = {2, 1, 7, 18, 1, 5, 1, 6, 0, 1, 0};

// A handler gets a section and its byte limit to install, or null and 0 to let go. The order must
// match gTrackDataSectionNames.
TrackDataHandler gTrackDataHandlers[TRACKDATA_SECTIONS] = {
    MaterialsSectionHandler,     TriggersSectionHandler,  TVCamerasSectionHandler,
    TrackAISectionHandler,       CameraPathsSection,      GridPositionsSectionHandler,
    InstancesSectionHandler,     TrackInfoSectionHandler, RoadMapSectionHandler,
    PathObjectsSection,          TrackSoundSectionHandler,
};

// These run while the previous track is still installed, so a check must leave its module's state
// alone.
TrackDataCheck gTrackDataChecks[TRACKDATA_SECTIONS] = {
    MaterialsSectionCheck, TriggersSectionCheck, TVCamerasSectionCheck, TrackAISectionCheck,
    CameraPathsSectionCheck, GridPositionsSectionCheck, InstancesSectionCheck, TrackInfoSectionCheck, RoadMapSectionCheck, PathObjectsSectionCheck,
    TrackSoundSectionCheck,
};

// Non-null means a track is loaded. It points into the memory of gTrackDataHandle, so it is valid
// only until that handle is freed.
TrackDataBlock *gTrackDataBlock = nullptr;
uint32_t gTrackDataSize = 0;
QKMemoryHandle gTrackDataHandle = QK_MEMORY_NONE;
QKFileDescriptor gTrackDataFile = 0;
char gTrackDataName[TRACKDATA_KEPT_NAME_SIZE];

void TrackDataInit() {}
void TrackDataShutdown() {}

// The folder's last component is repeated as the file name: "tracks\oval" with variant 2 gives
// "tracks\oval\oval2.btd". A folder without a backslash is used whole.
bool TrackDataFormName(char *out, size_t size, const char *folder, int32_t variant)
{
    const char *slash = std::strrchr(folder, '\\');
    const char *last = slash ? slash + 1 : folder;
    int n = std::snprintf(out, size, "%s\\%s%d.btd", folder, last, variant);
    // snprintf returns the length it wanted without the terminator, so n equal to size already
    // means a cut name.
    if (n < 0 || size_t(n) >= size) {
        if (size) out[0] = 0;
        return false;
    }
    return true;
}

// Everything about the new file that can be checked before the loaded track
// is let go.
static bool CheckFile(const char *name, const uint8_t *data, uint32_t size)
{
    // Must come before the header copy, which would otherwise read past the end of a short file.
    if (size < TRACKDATA_TABLE_END) {
        QKFatalError("TrackData: %s is too short for its section table: %u bytes, %u needed.", name, size,
                     TRACKDATA_TABLE_END);
        return false;
    }
    TrackDataBlock header;
    std::memcpy(&header, data, sizeof header);
    if (!QKAssert((header.mask & TRACKDATA_MASK) != 0, "TrackData: %s is not up-to-date. (Use debug version).",
                  name))
        return false;
    for (uint32_t i = 0; i < TRACKDATA_SECTIONS; i++) {
        if (!(header.mask & (1u << i))) continue;
        const uint32_t offset = header.sections[i].offset;
        const char *section = gTrackDataSectionNames[i];
        char fault[80] = "";
        if (offset < TRACKDATA_TABLE_END)
            std::snprintf(fault, sizeof fault, "points into the section table, which ends at %u", TRACKDATA_TABLE_END);
        else if (offset >= size)
            std::snprintf(fault, sizeof fault, "lies past the end of the file (%u bytes)", size);
        else if (offset % 4)
            std::snprintf(fault, sizeof fault, "is not a multiple of 4");
        // Past this point offset is below size, so the unsigned size - offset below can't wrap.
        if (fault[0]) {
            QKFatalError("TrackData: %s: the offset of section \"%s\" (%u) %s.", name, section, offset, fault);
            return false;
        }
        char why[160];
        why[0] = 0;
        // The limit passed runs to the end of the file, not to the next section: offset 200 in a
        // 1000-byte file gives 800.
        if (gTrackDataChecks[i] && !gTrackDataChecks[i](data + offset, size - offset, why, sizeof why)) {
            QKFatalError("TrackData: %s: section \"%s\" is damaged: %s.", name, section, why);
            return false;
        }
    }
    return true;
}

void TrackDataLoad(const char *folder, int32_t variant)
{
    // The descriptor keeps the shortest copy of the name; a longer one would
    // be cut and name another file.
    char name[TRACKDATA_NAME_SIZE];
    if (!TrackDataFormName(name, QK_FILE_NAME_SIZE, folder, variant)) {
        QKFatalError("TrackData: The track folder \"%.64s\" is too long: its data file name must fit in %u "
                     "characters.",
                     folder, QK_FILE_NAME_SIZE - 1);
        return;
    }
    if (gTrackDataBlock && std::strcmp(name, gTrackDataName) == 0) return;

    QKFileDescriptor file = QKFileOpen(name);
    if (!QKFileExists(file)) {
        QKFatalError("TrackData: %s does not exist. (Use debug version).", QKFileGetName(file));
        QKFileClose(file);
        return;
    }
    QKMemoryHandle handle = QKFileLoad(file);
    if (handle == QK_MEMORY_NONE) {
        QKFileClose(file);
        return;
    }
    QKMemorySetFlags(handle, QK_MEMORY_MARK);
    // The size and contents are read only after this wait.
    QKFileWaitLoaded(handle);
    const uint32_t size = QKMemoryGetSize(handle);
    if (!CheckFile(name, static_cast<const uint8_t *>(QKMemoryGetPointer(handle)), size)) {
        QKMemoryFree(handle);
        QKFileClose(file);
        return;
    }

    // Has to precede the assignments below, since it frees and clears whatever the globals hold.
    // Until here a failed load leaves the old track in place.
    TrackDataUnload();
    std::memcpy(gTrackDataName, name, std::strlen(name) + 1);  // fits: shorter than the descriptor's
    gTrackDataFile = file;
    gTrackDataHandle = handle;
    gTrackDataSize = size;
    gTrackDataBlock = static_cast<TrackDataBlock *>(QKMemoryGetPointer(handle));
    TrackDataInstallAll();
}

void TrackDataUnload()
{
    if (!gTrackDataBlock) return;
    // Every handler is told, even for sections the file lacked.
    for (uint32_t i = 0; i < TRACKDATA_SECTIONS; i++)
        if (gTrackDataHandlers[i]) gTrackDataHandlers[i](nullptr, 0);
    QKMemoryFree(gTrackDataHandle);
    QKFileClose(gTrackDataFile);
    gTrackDataHandle = QK_MEMORY_NONE;
    gTrackDataBlock = nullptr;
    gTrackDataSize = 0;
    gTrackDataName[0] = 0;
}

// Returns the handler's result, or 0 when there is no track, section or handler.
int32_t TrackDataInstallSection(uint32_t i)
{
    // The range test also keeps the shift and the table lookups below valid.
    if (!gTrackDataBlock || i >= TRACKDATA_SECTIONS) return 0;
    if (!(gTrackDataBlock->mask & (1u << i))) {
        QKFatalError("TrackData: %s is missing.", gTrackDataSectionNames[i]);
        return 0;
    }
    const TrackDataSection &entry = gTrackDataBlock->sections[i];
    uint8_t *section = reinterpret_cast<uint8_t *>(gTrackDataBlock) + entry.offset;
    if (entry.version < gTrackDataLowestVersions[i])
        QKFatalError("TrackData: %s is out of date.", gTrackDataSectionNames[i]);
    return gTrackDataHandlers[i] ? gTrackDataHandlers[i](section, gTrackDataSize - entry.offset) : 0;
}

// The result is the file's section mask; what the handlers returned is dropped.
uint32_t TrackDataInstallAll()
{
    if (!gTrackDataBlock) return 0;
    for (uint32_t i = 0; i < TRACKDATA_SECTIONS; i++) TrackDataInstallSection(i);
    return gTrackDataBlock->mask;
}

// For the section checks: offset counts from the section's start. With 1000 bytes and a 184-byte
// header, 8 entries of 96 at 184 end at 952 and fit; 10 end at 1144 and are refused.
bool TrackDataArrayFits(uint32_t bytes, uint32_t header, uint32_t count, uint32_t offset, uint32_t size,
                        uint32_t align, const char *what, char *why, size_t whySize)
{
    // An empty array passes with any offset, so callers must not follow the offset when count is
    // 0.
    if (count == 0) return true;
    // In 32 bits, 0x10000000 entries of 16 bytes would wrap to 0 and seem to fit.
    const uint64_t end = uint64_t(offset) + uint64_t(count) * size;
    if (offset < header || end > bytes) {
        std::snprintf(why, whySize, "the %u %s at offset %u do not fit in its %u bytes", count, what, offset, bytes);
        return false;
    }
    if (align > 1 && offset % align) {
        std::snprintf(why, whySize, "the %s at offset %u are not on a %u-byte boundary", what, offset, align);
        return false;
    }
    return true;
}
