/*
 * Keeps the track list as a fixed table of rows plus two parallel arrays of pointers into it,
 * through which callers read folders and titles as C strings. TrackListInit copies the constant
 * rows in and sets the count; TrackAdd then fills the next free row. Init has to come first:
 * before it the count already reads fourteen while the pointers are still null.
 */
#include "game/track/TrackList.h"

#include "engine/QKDebug.h"

#include <cstdio>
#include <cstring>

namespace {

struct TrackRow {
    char folder[TRACKLIST_FOLDER_SIZE];
    char title[TRACKLIST_TITLE_SIZE];
};

// "Tracks\Vorn" has 11 characters, so with its terminator it fills the 12-byte folder field
// exactly.
const TrackRow kBuiltIn[TRACKLIST_BUILT_IN] = {
    {"Tracks\\Vorn", "Vorn Test"}, {"UK", "U.K."},           {"USA", "U.S.A."},
    {"Grmny", "Germany"},          {"Alps", "Switzerland"},  {"Italy", "Italy"},
    {"Japan", "Japan"},            {"Hawaii", "Hawaii"},     {"Aust", "Australia"},
    {"Venes", "Venesuela"},        {"France", "France"},     {"Biaja", "Biaja (Demo Track)"},
    {"Kenya2", "Kenya 2"},         {"City", "City (KWD Demo)"},
};

TrackRow sRows[TRACKLIST_ROWS];

} // namespace

const char *gTrackFolders[TRACKLIST_ROWS];
const char *gTrackTitles[TRACKLIST_ROWS];
int32_t gTrackCount = TRACKLIST_BUILT_IN;
int32_t gTrackIndex = 0;

void TrackListInit()
{
    for (uint32_t i = 0; i < TRACKLIST_BUILT_IN; i++) {
        sRows[i] = kBuiltIn[i];
        gTrackFolders[i] = sRows[i].folder;
        gTrackTitles[i] = sRows[i].title;
    }
    // Rows added earlier drop out of the count here, and later TrackAdd calls overwrite them.
    gTrackCount = TRACKLIST_BUILT_IN;
}

void TrackListShutdown() {}

int32_t TrackAdd(const char *folder, const char *title)
{
    if (gTrackCount >= int32_t(TRACKLIST_ROWS)) {
        QKFatalError("TrackAdd: Cannot add another track.");
        return -1;
    }
    if (std::strlen(folder) > TRACKLIST_FOLDER_SIZE - 1) {
        QKFatalError("TrackAdd: Track name too long.");
        return -1;
    }
    TrackRow &row = sRows[gTrackCount];
    std::snprintf(row.folder, sizeof row.folder, "%s", folder);
    std::snprintf(row.title, sizeof row.title, "%.*s", int(sizeof row.title - 1), title);
    gTrackFolders[gTrackCount] = row.folder;
    gTrackTitles[gTrackCount] = row.title;
    gTrackCount++;
    return 0;
}
