// Media graphs: play a music file or a ".wmv" video decoded by FFmpeg, sound
// through OpenAL (or a silent output driven by the tick), pictures handed to a
// presentation callback. Single-threaded: all decoding and stream refilling
// happens in DShowGraphPoll, which GetEvent and WaitForCompletion call, so a
// caller that polls events once per frame keeps the stream fed.
//
// The calls mirror a filter graph's: create, RenderFile, Run, Stop, events,
// volume, the video window's settings, WaitForCompletion, Release.
#pragma once

#include <cstdint>

class IDirect3DDevice8;

// Results; negative values are failures.
enum : int32_t {
    DSHOW_OK = 0,
    DSHOW_E_ABORT = -1,        // timed out (GetEvent, WaitForCompletion)
    DSHOW_E_FAIL = -2,         // unexpected failure (out of memory, decoder set-up)
    DSHOW_E_INVALIDARG = -3,   // argument out of range or null
    DSHOW_E_NOT_FOUND = -4,    // the file does not exist or cannot be read
    DSHOW_E_BAD_MEDIA = -5,    // the file holds nothing that can be decoded
    DSHOW_E_WRONG_STATE = -6,  // no file rendered yet, or one already rendered
    DSHOW_E_NO_INTERFACE = -7, // the graph has no stream of that kind (volume without sound, ...)
};
typedef int32_t DShowResult;

// Event codes.
enum : int32_t {
    EC_COMPLETE = 1,       // every stream has played to its end (posted once)
    EC_USERABORT = 2,
    EC_ERRORABORT = 3,     // reading or decoding failed mid-stream; param1 is the result
    EC_SHUTTING_DOWN = 12,
    EC_DEVICE_LOST = 31,   // the sound device went away; the sound track is dropped
};

// Volume range of DShowGraphSetVolume, in hundredths of a decibel.
enum : int32_t {
    DSHOW_VOLUME_SILENT = -10000,
    DSHOW_VOLUME_FULL = 0,
};

// Video window states.
enum : int32_t {
    DSHOW_WINDOW_HIDDEN = 0,
    DSHOW_WINDOW_SHOWN = 5,
};

// Style bits of the video window: a new video window has a caption and a
// sizing frame, like an ordinary top-level window.
enum : int32_t {
    DSHOW_STYLE_THICKFRAME = 0x00040000,
    DSHOW_STYLE_CAPTION = 0x00C00000,
    DSHOW_STYLE_DEFAULT = 0x06CF0000,
};

// One decoded picture, 8-bit RGBA rows top-down. The pixels stay valid only
// during the presentation call. x, y, w, h are the video window's placement
// (by default the picture's own size at (0, 0)).
struct DShowVideoFrame {
    int32_t width;
    int32_t height;
    int32_t pitch;
    const uint8_t *rgba;
    uint32_t index;  // number of the picture in the stream, from 0
    uint32_t timeMs; // presentation time from the start of the stream
    int32_t x, y, w, h;
};
typedef void (*DShowPresentFn)(void *user, const DShowVideoFrame *frame);

// What a graph has done so far (diagnostics and tests).
struct DShowStats {
    uint64_t audioFramesDecoded; // sample frames, at audioRate
    int32_t audioRate;
    int32_t audioChannels;
    uint32_t videoFramesDecoded;
    uint32_t videoFramesPresented;
    int32_t videoWidth;
    int32_t videoHeight;
    uint32_t positionMs;         // stream time while running
};

struct DShowGraph;

DShowResult DShowGraphCreate(DShowGraph **out);
// Stops the graph and frees it (null is allowed).
void DShowGraphRelease(DShowGraph *graph);

// Opens the file and prepares its best sound stream and, if it has one, its
// best picture stream. The path is a Windows-style or a host path, resolved as
// the file stand-in resolves it. A missing, unreadable or undecodable file
// fails at once; DShowGraphGetError then names the file and the reason.
DShowResult DShowGraphRenderFile(DShowGraph *graph, const char *path);
// Why RenderFile (or a Run that reopened the file) last failed, naming the
// file; "" after a successful RenderFile.
const char *DShowGraphGetError(const DShowGraph *graph);
bool DShowGraphHasAudio(const DShowGraph *graph);
bool DShowGraphHasVideo(const DShowGraph *graph);

// Starts playing (the first picture is presented at once). Run after Stop
// plays from the beginning again.
DShowResult DShowGraphRun(DShowGraph *graph);
// Halts playback: the sound stops, no picture or event follows.
DShowResult DShowGraphStop(DShowGraph *graph);

// Decodes what is due: refills the sound stream (four buffers of 250 ms kept
// queued, enough for a slow frame), presents the newest due picture, posts
// events. Nothing blocks.
DShowResult DShowGraphPoll(DShowGraph *graph);

// Takes the oldest event. Polls first; with a timeout, keeps polling (and
// sleeping) until an event arrives or the timeout passes (DSHOW_E_ABORT).
DShowResult DShowGraphGetEvent(DShowGraph *graph, int32_t *code, intptr_t *param1,
                               intptr_t *param2, uint32_t timeoutMs);
// Events own nothing; kept so that callers free what they took.
void DShowGraphFreeEventParams(DShowGraph *graph, int32_t code, intptr_t param1, intptr_t param2);
// Polls and sleeps until playback has ended (DSHOW_OK, *code the ending event:
// EC_COMPLETE, EC_ERRORABORT or EC_DEVICE_LOST) or the timeout passes
// (DSHOW_E_ABORT). Fails at once when the graph is not running. Does not take
// events from the queue.
DShowResult DShowGraphWaitForCompletion(DShowGraph *graph, uint32_t timeoutMs, int32_t *code);

// Sound volume in hundredths of a decibel, DSHOW_VOLUME_SILENT to 0.
DShowResult DShowGraphSetVolume(DShowGraph *graph, int32_t volume);
DShowResult DShowGraphGetVolume(const DShowGraph *graph, int32_t *volume);
// The window whose sound output the graph shares. Sound here never depends on
// focus; the window is only remembered.
DShowResult DShowGraphSetFocusWindow(DShowGraph *graph, void *window, bool global);

// The video window: its settings are kept for the presenter, which draws the
// pictures. Pictures are presented only while the window is shown; with
// auto-show on (the default) Run shows it. All fail with DSHOW_E_NO_INTERFACE
// when the graph has no picture stream.
DShowResult DShowVideoGetWindowStyle(const DShowGraph *graph, int32_t *style);
DShowResult DShowVideoSetWindowStyle(DShowGraph *graph, int32_t style);
DShowResult DShowVideoGetWindowStyleEx(const DShowGraph *graph, int32_t *style);
DShowResult DShowVideoSetWindowStyleEx(DShowGraph *graph, int32_t style);
DShowResult DShowVideoSetOwner(DShowGraph *graph, void *owner);
DShowResult DShowVideoGetOwner(const DShowGraph *graph, void **owner);
DShowResult DShowVideoSetMessageDrain(DShowGraph *graph, void *drain);
DShowResult DShowVideoSetWindowPosition(DShowGraph *graph, int32_t x, int32_t y, int32_t w, int32_t h);
DShowResult DShowVideoSetAutoShow(DShowGraph *graph, bool autoShow);
DShowResult DShowVideoSetWindowState(DShowGraph *graph, int32_t state);
DShowResult DShowVideoGetWindowState(const DShowGraph *graph, int32_t *state);
// The routine that draws each new picture (null: pictures are drawn on the
// device set below, or only decoded when there is none).
DShowResult DShowVideoSetPresenter(DShowGraph *graph, DShowPresentFn present, void *user);
// The device the video window draws on: each new picture is stretched over
// the window's placement on the back buffer (black around it) inside a scene
// of its own, and the back buffer is presented. The render states, stage
// states, stage texture, vertex shader and viewport it changes are put back
// afterwards; the pixel shader is left at none. The picture texture is freed
// by Release or by setting another device (null: none), which must happen
// while the device still exists.
DShowResult DShowVideoSetDevice(DShowGraph *graph, IDirect3DDevice8 *device);

DShowResult DShowGraphGetStats(const DShowGraph *graph, DShowStats *stats);

// Module settings. Sleeping while waiting goes through a hook so that tests
// on a fake tick can advance it (null restores the real sleep).
void DShowSetSleepHook(void (*sleep)(uint32_t ms));
// Forces the silent output (it plays nothing and consumes sound at the rate of
// GetTickCount). Graphs rendered afterwards use it. Without it, the silent
// output is used only when no OpenAL device can be opened.
void DShowSetNullOutput(bool force);
// Releases the OpenAL device and context this module opened, if any. Every
// graph must have been released.
void DShowShutdown();
