// The track list: folders with display titles, fourteen built in, which the
// front end searches for the folder of the default track.
#pragma once

#include <cstdint>

enum : uint32_t {
    TRACKLIST_ROWS = 20,
    TRACKLIST_FOLDER_SIZE = 12,  // 11 characters and the terminator
    TRACKLIST_TITLE_SIZE = 32,   // 31 characters and the terminator
    TRACKLIST_BUILT_IN = 14,
};

extern const char *gTrackFolders[TRACKLIST_ROWS];
extern const char *gTrackTitles[TRACKLIST_ROWS];
extern int32_t gTrackCount;
// The row whose folder the front end chose; 0 when none matches.
extern int32_t gTrackIndex;

// Points the tables at the built-in rows.
void TrackListInit();
void TrackListShutdown();
// Appends a row; 0, or -1 after a fatal error when the list is full or the
// folder is longer than 11 characters. A longer title is cut to 31.
int32_t TrackAdd(const char *folder, const char *title);
