// Background music: a playlist of up to 16 files from one folder, played one
// after the other through a media graph, wrapping to the first. A file that
// cannot be played is dropped from the rotation. The volume follows sound
// category 0; the graph's events are polled once per frame (QKMusicUpdate).
#pragma once

#include "engine/QKFile.h"
#include "platform/dshow/dshow.h"

#include <cstdint>

enum : uint32_t { QKMUSIC_MAX_TRACKS = 16 };

// Told the index of each track the playlist picks by itself: the next track
// after one ends, and the replacement of a track that could not be played.
extern void (*gQKMusicTrackHook)(int32_t index);

// The media block of the engine configuration is not used.
void QKMediaInit(void *media);

// Stops the music and lists up to 16 files of the folder, all playable; the
// current track becomes -1. A folder that does not exist is reported once and
// leaves the playlist empty. Nothing starts playing.
void QKMusicLoadFolder(const char *folder);
// Plays track index; when it cannot be played it is dropped and the next
// playable track plays instead (reported to the hook). Nothing for an index
// out of range or a dropped track.
void QKMusicPlay(int32_t index);
// Plays the next playable track after the current one, wrapping (the first
// after a folder load), and reports it to the hook.
void QKMusicNext();
void QKMusicStop();
// volume 0..1, applied when it differs from the last one applied.
void QKMusicSetVolume(float volume);
// Per frame: the volume of sound category 0, then the graph's events: a track
// that ended is followed by the next, an abort or a lost device stops.
void QKMusicUpdate();
// 0 when the track plays, 1 when it could not be started.
int32_t QKMusicOpenTrack(QKFileDescriptor file);
// Stops and closes every listed file; the playlist is empty after it.
void QKMusicClose();
// QKMusicClose, then the graph and the media module's sound device go.
void QKMusicShutdown();

// The media-graph calls the player makes. Tests put a scripted player in
// their place; null restores the FFmpeg graphs.
struct QKMusicGraphCalls {
    DShowResult (*create)(DShowGraph **graph);
    void (*release)(DShowGraph *graph);
    DShowResult (*renderFile)(DShowGraph *graph, const char *path);
    DShowResult (*run)(DShowGraph *graph);
    DShowResult (*stop)(DShowGraph *graph);
    DShowResult (*getEvent)(DShowGraph *graph, int32_t *code, intptr_t *param1, intptr_t *param2, uint32_t timeoutMs);
    void (*freeEventParams)(DShowGraph *graph, int32_t code, intptr_t param1, intptr_t param2);
    DShowResult (*setVolume)(DShowGraph *graph, int32_t volume);
    DShowResult (*setFocusWindow)(DShowGraph *graph, void *window, bool global);
};
void QKMusicSetGraphCalls(const QKMusicGraphCalls *calls);
