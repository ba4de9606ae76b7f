// Writer of ".btd" track data files: an 8-byte header {u32 unused, u32
// section mask}, a table of eleven 12-byte entries {u32 offset, i32 version,
// u32 unused} and the sections, each placed on a 16-byte boundary. Offsets
// inside a section count from the section's start.
#pragma once

#include "tools/datagen/DataGen.h"
#include "tools/datagen/DemoOval.h"

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    TRACKDATA_WRITER_SECTIONS = 11,
    TRACKDATA_WRITER_TABLE_END = 140,
};

// Section numbers, in table order.
enum TrackDataWriterSectionId : uint32_t {
    TDW_MATTER,
    TDW_TRIGGERS,
    TDW_TV_CAMERAS,
    TDW_TRACK_AI,
    TDW_CAMERA_PATHS,
    TDW_GRID_POSITIONS,
    TDW_INSTANCES,
    TDW_INFO,
    TDW_ROAD_MAP,
    TDW_PATH_OBJECTS,
    TDW_TRACK_SOUNDS,
};

struct TrackDataWriterSection {
    std::vector<uint8_t> bytes;
    int32_t version;
    bool present;
};

// The sections of a track, each at the version this program writes.
struct TrackDataWriterSections {
    TrackDataWriterSection section[TRACKDATA_WRITER_SECTIONS];
};

// Every section of the demo oval.
TrackDataWriterSections TrackDataBuildSections(const DemoOval &oval);
// The file: header, table, then each present section in table order.
std::vector<uint8_t> TrackDataAssemble(const TrackDataWriterSections &sections);

// The sections one by one, from the oval's description.
std::vector<uint8_t> TrackDataBuildMatter(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildTriggers(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildTVCameras(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildTrackAI(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildCameraPaths(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildGridPositions(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildInstances(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildInfo(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildRoadMap(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildPathObjects(const DemoOval &oval);
std::vector<uint8_t> TrackDataBuildTrackSounds(const DemoOval &oval);

// The grid spots: kind and number, and the spot on the lap (distance,
// lateral) or, for pit-lane spots, on the pit lane.
struct TrackDataGridSpot {
    int16_t kind, number;
    bool pitLane;
    double distance, lateral;
};
std::vector<TrackDataGridSpot> TrackDataGridSpots(const DemoOval &oval);

// "Tracks\Texas\Texas0.btd".
bool TrackDataWriteDemo(const std::string &root);
