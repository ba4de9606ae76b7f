/*
 * Plays a media file: FFmpeg demuxes and decodes it, sound goes to an audio output, and pictures
 * go to a presenter callback or a Direct3D device. Once running, playback advances only inside
 * DShowGraphPoll, which Run and the waiting calls also use. Each poll tops up the sound queue and
 * shows the newest picture whose time since Run has come. Both tracks share one demuxer, so
 * packets met while reading for one are kept in the other's DShowStream. DShowGraphRenderFile must
 * come before Run and already decodes the first frame of each track. The end, whether normal or by
 * failure, is recorded once through DShowEnd and queued as an event.
 */
#include "platform/dshow/dshow.h"

#include "platform/dshow/dshow_audio.h"
#include "platform/dshow/dshow_device.h"
#include "platform/win32/win32_base.h"
#include "platform/win32/win32_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <ctime>
#include <deque>
#include <new>
#include <string>
#include <vector>

// Sound is queued in buffers of this length.
static const uint32_t kDShowBufferMs = 250;
// Longest single sleep while waiting, so pictures stay on time.
static const uint32_t kDShowWaitStepMs = 10;
// Picture length when the stream does not state its rate.
static const uint32_t kDShowDefaultFrameMs = 40;

// One track of the file. A null codec means the track does not exist or was dropped, and the rest
// of the code tests just that.
struct DShowStream {
    int index = -1;
    AVStream *stream = nullptr;
    AVCodecContext *codec = nullptr;
    std::deque<AVPacket *> packets; // read ahead while demuxing for the other stream
    // The null packet that starts the decoder's drain has been sent; it goes in once.
    bool flushSent = false;
    bool ended = false;             // the decoder has given its last frame
};

// For EC_ERRORABORT param1 carries the error code; for completion and device loss it is 0.
struct DShowEvent {
    int32_t code;
    intptr_t param1;
    intptr_t param2;
};

// Reaching the end does not leave DSHOW_RUNNING; the graph's ended flag records that separately.
enum DShowState { DSHOW_EMPTY, DSHOW_STOPPED, DSHOW_RUNNING };

// Whole state of one player. DShowCloseMedia resets the media part, while the volume, window
// settings, presenter, device and queued events last across a replay.
struct DShowGraph {
    std::string path;
    std::string error;
    DShowState state = DSHOW_EMPTY;
    // Set by the first Run, so that a later one knows to reopen the file.
    bool everRun = false;
    // Tick count at Run; picture times and positionMs are measured from it.
    uint32_t runTick = 0;
    bool ended = false;   // ended with endCode; nothing more is decoded
    int32_t endCode = 0;
    std::deque<DShowEvent> events;

    AVFormatContext *format = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    bool demuxEnded = false;
    DShowStream audio;
    DShowStream video;

    // Sound: decoded 16-bit PCM not yet queued, from pcmHead on.
    SwrContext *resampler = nullptr;
    AVChannelLayout inLayout{};     // what the resampler was built for
    int32_t inRate = 0;
    int32_t inFormat = -1;
    int32_t outRate = 0;            // the output's, from the first frame; 0 before it
    int32_t outChannels = 0;
    std::vector<int16_t> pcm;
    // Counts single samples, not sample frames, so it moves in multiples of outChannels.
    size_t pcmHead = 0;
    DShowAudioOut *out = nullptr;
    int32_t volume = DSHOW_VOLUME_FULL;
    // The output device is gone; sound is no longer polled and counts as finished.
    bool audioLost = false;

    // Pictures: the next decoded one waits in pending until its time.
    SwsContext *scaler = nullptr;
    std::vector<uint8_t> rgba;
    AVFrame *pending = nullptr;
    bool havePending = false;
    uint32_t pendingMs = 0;
    uint32_t pendingIndex = 0;
    // The latest picture whose time has come, handed to DShowPresent within the same poll.
    AVFrame *due = nullptr;
    bool haveDue = false;
    uint32_t dueMs = 0;
    uint32_t dueIndex = 0;
    // Timestamp of the first picture in stream units; subtracting it makes the pictures start at
    // 0.
    int64_t videoBase = AV_NOPTS_VALUE;
    // Kept to work out a time for a picture that carries none.
    int64_t lastPts = AV_NOPTS_VALUE;
    uint32_t frameMs = kDShowDefaultFrameMs;
    // Time of the last picture that came due; the track ends one frameMs later.
    uint32_t lastFrameMs = 0;

    // Video window.
    int32_t style = DSHOW_STYLE_DEFAULT;
    int32_t styleEx = 0;
    void *owner = nullptr;
    void *drain = nullptr;
    void *focusWindow = nullptr;
    // A width or height of 0 stands for the picture's own size.
    int32_t winX = 0, winY = 0, winW = 0, winH = 0;
    bool autoShow = true;
    int32_t windowState = DSHOW_WINDOW_HIDDEN;
    DShowPresentFn present = nullptr;
    void *presentUser = nullptr;
    DShowDeviceWindow deviceWindow;

    DShowStats stats{};
};

// Shared by all graphs in the process, like the flag below.
static void (*gDShowSleepHook)(uint32_t ms);
// Read when a file is opened, so a change reaches a graph at its next opening.
static bool gDShowForceNull;

// With a hook set no real sleep takes place, while DShowWait still goes by GetTickCount for its
// timeout.
static void DShowSleep(uint32_t ms)
{
    if (gDShowSleepHook) {
        gDShowSleepHook(ms);
        return;
    }
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Formats the message into g->error, cut to 511 characters, and hands result back so that callers
// can report and return in one statement.
static DShowResult DShowFail(DShowGraph *g, DShowResult result, const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    g->error = text;
    return result;
}

static std::string DShowAvError(int err)
{
    char text[128];
    av_strerror(err, text, sizeof(text));
    return text;
}

static void DShowPost(DShowGraph *g, int32_t code, intptr_t param1)
{
    g->events.push_back(DShowEvent{code, param1, 0});
}

// The first call wins and later ones post nothing, so endCode keeps the original reason. Polls do
// no more work from here on.
static void DShowEnd(DShowGraph *g, int32_t code, intptr_t param1)
{
    if (g->ended) return;
    g->ended = true;
    g->endCode = code;
    DShowPost(g, code, param1);
}

// Also drops the packets read ahead. The AVStream belongs to format, so it is only forgotten here.
static void DShowStreamClose(DShowStream *s)
{
    for (AVPacket *p : s->packets) av_packet_free(&p);
    s->packets.clear();
    avcodec_free_context(&s->codec);
    *s = DShowStream{};
}

// Leaves outRate and outChannels alone, because a resampler built next for other input must still
// produce the output's format.
static void DShowFreeResampler(DShowGraph *g)
{
    swr_free(&g->resampler);
    av_channel_layout_uninit(&g->inLayout);
    g->inRate = 0;
    g->inFormat = -1;
}

// Runs after a failed opening as well as on release and before a replay, so it has to cope with
// any part being set up. The path and the error text stay: the first is needed to reopen, the
// second for the caller to read.
static void DShowCloseMedia(DShowGraph *g)
{
    DShowStreamClose(&g->audio);
    DShowStreamClose(&g->video);
    avformat_close_input(&g->format);
    av_packet_free(&g->packet);
    av_frame_free(&g->frame);
    av_frame_free(&g->pending);
    av_frame_free(&g->due);
    DShowFreeResampler(g);
    g->outRate = g->outChannels = 0;
    sws_freeContext(g->scaler);
    g->scaler = nullptr;
    DShowAudioClose(g->out);
    g->out = nullptr;
    g->pcm.clear();
    g->pcmHead = 0;
    g->demuxEnded = false;
    g->havePending = g->haveDue = false;
    g->videoBase = g->lastPts = AV_NOPTS_VALUE;
    g->lastFrameMs = 0;
    g->audioLost = false;
    g->ended = false;
    g->endCode = 0;
    g->stats = DShowStats{};
}

// Reads packets until one for stream s arrives (returned, owned by the caller)
// or the file ends (null). Packets of the other stream are kept for it.
static int DShowDemux(DShowGraph *g, DShowStream *s, AVPacket **out)
{
    *out = nullptr;
    while (!g->demuxEnded) {
        int r = av_read_frame(g->format, g->packet);
        if (r == AVERROR_EOF) {
            g->demuxEnded = true;
            break;
        }
        // This call reports the error; later calls treat the file as ended, which lets the
        // decoders give what they still hold.
        if (r < 0) {
            g->demuxEnded = true;
            return r;
        }
        DShowStream *target = nullptr;
        // A dropped track has no codec, so its packets match neither test and are discarded
        // instead of piling up.
        if (g->packet->stream_index == g->audio.index && g->audio.codec) target = &g->audio;
        if (g->packet->stream_index == g->video.index && g->video.codec) target = &g->video;
        if (!target) {
            av_packet_unref(g->packet);
            continue;
        }
        AVPacket *copy = av_packet_alloc();
        if (!copy) return AVERROR(ENOMEM);
        // Moves the reference without copying data and leaves g->packet blank for the next read.
        av_packet_move_ref(copy, g->packet);
        if (target == s) {
            *out = copy;
            return 0;
        }
        target->packets.push_back(copy);
    }
    return 0;
}

// Next decoded frame of stream s into frame: 0, AVERROR_EOF at its end, or
// another error. Damaged packets are skipped, as a player would.
static int DShowDecode(DShowGraph *g, DShowStream *s, AVFrame *frame)
{
    if (s->ended) return AVERROR_EOF;
    for (;;) {
        // Output is asked for first and a packet fed only on EAGAIN, so a packet that holds
        // several frames is used up before the next goes in.
        int r = avcodec_receive_frame(s->codec, frame);
        if (r == 0) return 0;
        if (r == AVERROR_EOF) {
            s->ended = true;
            return r;
        }
        if (r != AVERROR(EAGAIN)) return r;
        AVPacket *p = nullptr;
        // Packets read ahead are older than anything still in the file and must reach the decoder
        // first.
        if (!s->packets.empty()) {
            p = s->packets.front();
            s->packets.pop_front();
        } else {
            r = DShowDemux(g, s, &p);
            if (r < 0) return r;
        }
        if (p) {
            r = avcodec_send_packet(s->codec, p);
            av_packet_free(&p);
            if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) return r;
        } else if (!s->flushSent) {
            // The file has no more packets. The null packet makes the decoder release its delayed
            // frames, and the loop goes on receiving them until EOF.
            s->flushSent = true;
            avcodec_send_packet(s->codec, nullptr);
        } else {
            // The decoder asks for input even after the flush; ending the track here keeps the
            // loop from running forever.
            s->ended = true;
            return AVERROR_EOF;
        }
    }
}

// index and stream are set only once the decoder is open, so a track that failed claims no
// packets.
static bool DShowOpenCodec(DShowGraph *g, DShowStream *s, int index)
{
    AVStream *st = g->format->streams[index];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    s->codec = avcodec_alloc_context3(codec);
    if (!s->codec) return false;
    if (avcodec_parameters_to_context(s->codec, st->codecpar) < 0 ||
        avcodec_open2(s->codec, codec, nullptr) < 0) {
        avcodec_free_context(&s->codec);
        return false;
    }
    s->index = index;
    s->stream = st;
    return true;
}

// Converts count input samples (none: what the resampler still holds) and
// appends them to g->pcm.
static int DShowConvert(DShowGraph *g, const uint8_t **in, int count)
{
    // An upper bound that includes what the resampler holds back from earlier calls.
    int maxOut = swr_get_out_samples(g->resampler, count);
    if (maxOut < 0) return maxOut;
    // Drop what has been queued already before growing the buffer.
    if (g->pcmHead > 0) {
        // Moves the waiting samples to the front, so pointers into pcm do not survive this call.
        g->pcm.erase(g->pcm.begin(), g->pcm.begin() + long(g->pcmHead));
        g->pcmHead = 0;
    }
    size_t at = g->pcm.size();
    // Grown to the bound and cut back afterwards: in stereo, with a bound of 1056 and 1024
    // delivered, it grows by 2112 values and keeps 2048.
    g->pcm.resize(at + size_t(maxOut) * size_t(g->outChannels));
    uint8_t *dst = reinterpret_cast<uint8_t *>(g->pcm.data() + at);
    int got = swr_convert(g->resampler, &dst, maxOut, in, count);
    if (got < 0) {
        // Removes the room added above, so a failure leaves no stray samples in the queue.
        g->pcm.resize(at);
        return got;
    }
    g->pcm.resize(at + size_t(got) * size_t(g->outChannels));
    g->stats.audioFramesDecoded += uint64_t(got);
    return 0;
}

// Converts the decoded sound frame in g->frame and appends it to g->pcm. The
// output keeps the rate and channels of the first frame; a frame of another
// layout, rate or sample format gets a resampler of its own, after the old
// one has given what it still held.
static int DShowAppendAudio(DShowGraph *g)
{
    AVFrame *f = g->frame;
    if (f->ch_layout.nb_channels <= 0 || f->sample_rate <= 0) return AVERROR_INVALIDDATA;
    if (g->resampler && (f->sample_rate != g->inRate || f->format != g->inFormat ||
                         av_channel_layout_compare(&f->ch_layout, &g->inLayout) != 0)) {
        int r = DShowConvert(g, nullptr, 0);
        DShowFreeResampler(g);
        if (r < 0) return r;
    }
    if (!g->resampler) {
        // Happens for the first frame only. Anything above two channels is mixed down to stereo,
        // so a 5.1 track gives 2 and a mono track 1.
        if (g->outChannels == 0) {
            g->outChannels = f->ch_layout.nb_channels >= 2 ? 2 : 1;
            g->outRate = f->sample_rate;
            g->stats.audioRate = g->outRate;
            g->stats.audioChannels = g->outChannels;
        }
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, g->outChannels);
        int r = swr_alloc_set_opts2(&g->resampler, &outLayout, AV_SAMPLE_FMT_S16, g->outRate,
                                    &f->ch_layout, AVSampleFormat(f->format), f->sample_rate, 0,
                                    nullptr);
        av_channel_layout_uninit(&outLayout);
        if (r >= 0 && swr_init(g->resampler) < 0) r = AVERROR(EINVAL);
        // A copy is needed because the frame, with the layout in it, is released after this call.
        if (r >= 0) r = av_channel_layout_copy(&g->inLayout, &f->ch_layout);
        if (r < 0) {
            DShowFreeResampler(g);
            return r;
        }
        g->inRate = f->sample_rate;
        g->inFormat = f->format;
    }
    // extended_data instead of data, since planar sound with more than eight channels has more
    // planes than data can list.
    return DShowConvert(g, const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
}

// Decodes sound until at least `frames` sample frames wait, or the stream ends.
static int DShowDecodeAudio(DShowGraph *g, size_t frames)
{
    // The count is in sample frames: 2048 waiting values in stereo are 1024. Before the first
    // frame outChannels is 0, and 1 stands in to avoid a division by zero. Decoded frames are
    // appended whole, so more than asked may wait afterwards.
    while (!g->audio.ended && (g->pcm.size() - g->pcmHead) / size_t(g->outChannels ? g->outChannels : 1) < frames) {
        int r = DShowDecode(g, &g->audio, g->frame);
        if (r == AVERROR_EOF) break;
        if (r < 0) return r;
        r = DShowAppendAudio(g);
        av_frame_unref(g->frame);
        if (r < 0) return r;
    }
    return 0;
}

// Decodes the next picture into g->pending with its time.
static int DShowDecodeVideo(DShowGraph *g)
{
    int r = DShowDecode(g, &g->video, g->pending);
    if (r < 0) return r;
    int64_t pts = g->pending->best_effort_timestamp;
    AVRational tb = g->video.stream->time_base;
    // A picture without a timestamp follows the previous one by frameMs, or gets 0 if it is the
    // first. With 40 ms and a time base of 1/90000 the step is 3600.
    if (pts == AV_NOPTS_VALUE) {
        pts = g->lastPts == AV_NOPTS_VALUE ? 0 : g->lastPts + av_rescale_q(g->frameMs, AVRational{1, 1000}, tb);
    }
    // With a first pts of 9000 in units of 1/90000, a picture at 12600 is due at 40 ms.
    if (g->videoBase == AV_NOPTS_VALUE) g->videoBase = pts;
    g->lastPts = pts;
    int64_t ms = av_rescale_q(pts - g->videoBase, tb, AVRational{1, 1000});
    // A picture stamped earlier than the first is due at once; the plain cast would turn it into a
    // huge time.
    g->pendingMs = ms < 0 ? 0 : uint32_t(ms);
    // Numbers the decoded pictures from 0, so a presenter sees gaps where late ones were passed
    // over.
    g->pendingIndex = g->stats.videoFramesDecoded++;
    g->havePending = true;
    return 0;
}

// Opens g->path and prepares its tracks. A failure may leave some fields set, so the caller must
// follow it with DShowCloseMedia.
static DShowResult DShowOpenMedia(DShowGraph *g)
{
    const char *path = g->path.c_str();
    int r = avformat_open_input(&g->format, path, nullptr, nullptr);
    if (r < 0) {
        g->format = nullptr;
        if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR))
            return DShowFail(g, DSHOW_E_NOT_FOUND, "DShow: cannot open \"%s\": %s", path, DShowAvError(r).c_str());
        return DShowFail(g, DSHOW_E_BAD_MEDIA, "DShow: \"%s\" is not a media file: %s", path, DShowAvError(r).c_str());
    }
    r = avformat_find_stream_info(g->format, nullptr);
    if (r < 0)
        return DShowFail(g, DSHOW_E_BAD_MEDIA, "DShow: \"%s\" has no readable streams: %s", path, DShowAvError(r).c_str());
    g->packet = av_packet_alloc();
    g->frame = av_frame_alloc();
    g->pending = av_frame_alloc();
    g->due = av_frame_alloc();
    if (!g->packet || !g->frame || !g->pending || !g->due)
        return DShowFail(g, DSHOW_E_FAIL, "DShow: out of memory opening \"%s\"", path);

    int a = av_find_best_stream(g->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0 && !DShowOpenCodec(g, &g->audio, a)) DShowStreamClose(&g->audio);
    int v = av_find_best_stream(g->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A cover picture in a music file is not a video.
    if (v >= 0 && !(g->format->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        !DShowOpenCodec(g, &g->video, v))
        DShowStreamClose(&g->video);

    // Decode the first frame of each stream now, so that a file that cannot
    // be played fails here rather than after Run. A stream that gives nothing
    // is dropped; the file fails when none is left.
    if (g->audio.codec) {
        // A stream that ends without an error but gives no samples is dropped too. What was
        // decoded here stays in pcm and is the first sound queued after Run.
        if (DShowDecodeAudio(g, 1) < 0 || g->pcm.size() == g->pcmHead) {
            DShowStreamClose(&g->audio);
            DShowFreeResampler(g);
            g->outRate = g->outChannels = 0;
            g->pcm.clear();
            g->pcmHead = 0;
            g->stats.audioFramesDecoded = 0;
        }
    }
    if (g->video.codec) {
        AVRational rate = g->video.stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = g->video.stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            // At 25 fps this gives 40, at 30000/1001 it gives 33. A result of 0, or of ten seconds
            // and more, is not used.
            int64_t ms = av_rescale(1000, rate.den, rate.num);
            if (ms > 0 && ms < 10000) g->frameMs = uint32_t(ms);
        }
        if (DShowDecodeVideo(g) < 0 || g->pending->width <= 0 || g->pending->height <= 0) {
            DShowStreamClose(&g->video);
            g->havePending = false;
            g->stats.videoFramesDecoded = 0;
        } else {
            g->stats.videoWidth = g->pending->width;
            g->stats.videoHeight = g->pending->height;
        }
    }
    if (!g->audio.codec && !g->video.codec)
        return DShowFail(g, DSHOW_E_BAD_MEDIA, "DShow: \"%s\" holds no sound or picture that can be decoded", path);
    if (g->audio.codec) {
        // Opened only now because its rate and channels come from the first decoded frame.
        g->out = DShowAudioOpen(g->outRate, g->outChannels, gDShowForceNull);
        if (!g->out) return DShowFail(g, DSHOW_E_FAIL, "DShow: out of memory opening \"%s\"", path);
        // The graph remembers the volume, so the new output of a replay starts with the gain
        // chosen earlier.
        DShowAudioSetGain(g->out, g->volume <= DSHOW_VOLUME_SILENT ? 0.0f : std::pow(10.0f, float(g->volume) / 2000.0f));
    }
    return DSHOW_OK;
}

// The log level is FFmpeg's global one, so this silences it for the whole process. *out is null
// when allocation fails.
DShowResult DShowGraphCreate(DShowGraph **out)
{
    if (!out) return DSHOW_E_INVALIDARG;
    // Failures are reported through results and DShowGraphGetError; the
    // libraries' own console chatter stays off.
    av_log_set_level(AV_LOG_QUIET);
    *out = new (std::nothrow) DShowGraph;
    return *out ? DSHOW_OK : DSHOW_E_FAIL;
}

// Null is accepted. A device that was set must still exist, because the texture made on it is
// freed here.
void DShowGraphRelease(DShowGraph *graph)
{
    if (!graph) return;
    DShowGraphStop(graph);
    DShowCloseMedia(graph);
    DShowDeviceWindowFree(&graph->deviceWindow);
    delete graph;
}

// Takes one file per graph. After a failure the state is still DSHOW_EMPTY, so another path can be
// tried.
DShowResult DShowGraphRenderFile(DShowGraph *graph, const char *path)
{
    if (!graph || !path) return DSHOW_E_INVALIDARG;
    if (graph->state != DSHOW_EMPTY)
        return DShowFail(graph, DSHOW_E_WRONG_STATE, "DShow: a file is already rendered; cannot add \"%s\"", path);
    graph->error.clear();
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) {
        graph->path = path;
        return DShowFail(graph, DSHOW_E_NOT_FOUND, "DShow: cannot open \"%s\": the path is too long", path);
    }
    // Kept because a replay opens the file again from this path.
    graph->path = host;
    DShowResult r = DShowOpenMedia(graph);
    if (r < 0) {
        DShowCloseMedia(graph);
        return r;
    }
    graph->state = DSHOW_STOPPED;
    return DSHOW_OK;
}

const char *DShowGraphGetError(const DShowGraph *graph) { return graph ? graph->error.c_str() : ""; }
bool DShowGraphHasAudio(const DShowGraph *graph) { return graph && graph->audio.codec; }
bool DShowGraphHasVideo(const DShowGraph *graph) { return graph && graph->video.codec; }

// Shows the newest due picture.
static void DShowPresent(DShowGraph *g)
{
    AVFrame *f = g->due;
    // Cleared first, since every path below uses the picture up.
    g->haveDue = false;
    // A hidden window still consumes its pictures, so the track keeps its pace and reaches its
    // end, but they do not count as presented.
    if (g->windowState == DSHOW_WINDOW_HIDDEN) {
        av_frame_unref(f);
        return;
    }
    // Reuses the scaler while size and format stay the same and replaces it when a picture
    // differs. The size is not changed here, only the pixel format.
    g->scaler = sws_getCachedContext(g->scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                                     f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!g->scaler) {
        av_frame_unref(f);
        DShowEnd(g, EC_ERRORABORT, DSHOW_E_FAIL);
        return;
    }
    int pitch = f->width * 4;
    g->rgba.resize(size_t(pitch) * size_t(f->height));
    uint8_t *dst[4] = {g->rgba.data(), nullptr, nullptr, nullptr};
    int dstPitch[4] = {pitch, 0, 0, 0};
    sws_scale(g->scaler, f->data, f->linesize, 0, f->height, dst, dstPitch);
    DShowVideoFrame frame{};
    frame.width = f->width;
    frame.height = f->height;
    frame.pitch = pitch;
    // The pixels remain the graph's and are overwritten by the next picture, so a presenter that
    // needs them longer must copy them.
    frame.rgba = g->rgba.data();
    frame.index = g->dueIndex;
    frame.timeMs = g->dueMs;
    frame.x = g->winX;
    frame.y = g->winY;
    frame.w = g->winW > 0 ? g->winW : f->width;
    frame.h = g->winH > 0 ? g->winH : f->height;
    av_frame_unref(f);
    g->stats.videoFramesPresented++;
    // A presenter takes precedence over the device; with neither, the picture is only counted.
    if (g->present)
        g->present(g->presentUser, &frame);
    else if (g->deviceWindow.device)
        DShowDeviceWindowDraw(&g->deviceWindow, frame);
}

// True when sound no longer holds up the end: there is no track, the device is lost, or everything
// has been played out. False means still busy or failed, and a failure has also set g->ended.
static bool DShowPollAudio(DShowGraph *g, uint32_t now)
{
    if (!g->audio.codec || g->audioLost) return true;
    if (DShowAudioDeviceLost(g->out)) {
        g->audioLost = true;
        DShowAudioStop(g->out);
        DShowPost(g, EC_DEVICE_LOST, 0);
        // With a video track the pictures play on and the loss is just an event; without one it
        // ends the graph.
        if (!g->video.codec) DShowEnd(g, EC_DEVICE_LOST, 0);
        return true;
    }
    // Sample frames in one buffer: 44100 Hz at 250 ms gives 11025.
    size_t chunk = size_t(g->outRate) * kDShowBufferMs / 1000u;
    int32_t room = DShowAudioUpdate(g->out, now);
    while (room-- > 0) {
        int r = DShowDecodeAudio(g, chunk);
        if (r < 0) {
            DShowEnd(g, EC_ERRORABORT, r);
            return false;
        }
        size_t waiting = (g->pcm.size() - g->pcmHead) / size_t(g->outChannels);
        if (waiting == 0) break;
        // Chunks are full until the stream runs out; what is left then goes as one short buffer.
        size_t n = waiting < chunk ? waiting : chunk;
        if (!DShowAudioQueue(g->out, g->pcm.data() + g->pcmHead, uint32_t(n))) break;
        // Moved only after the output took the samples, so refused ones are offered again at the
        // next poll.
        g->pcmHead += n * size_t(g->outChannels);
    }
    DShowAudioPlay(g->out, now);
    // Having queued everything is not enough; the output must also report that it is idle.
    return g->audio.ended && g->pcm.size() == g->pcmHead && DShowAudioIdle(g->out);
}

// Here t is the time since Run in milliseconds. The loop passes over late pictures: with one every
// 40 ms, the first already shown and t at 130, those at 40, 80 and 120 are decoded, only 120 is
// shown, and 160 waits in pending.
static bool DShowPollVideo(DShowGraph *g, uint32_t t)
{
    if (!g->video.codec) return true;
    for (;;) {
        if (!g->havePending) {
            int r = DShowDecodeVideo(g);
            if (r == AVERROR_EOF) break;
            if (r < 0) {
                DShowEnd(g, EC_ERRORABORT, r);
                return false;
            }
        }
        if (g->pendingMs > t) break;
        // Due: it replaces an older due picture that was never shown.
        av_frame_unref(g->due);
        // The target of av_frame_move_ref must be blank, or the buffers it held would leak; hence
        // the unref before it.
        av_frame_move_ref(g->due, g->pending);
        g->haveDue = true;
        g->dueMs = g->pendingMs;
        g->dueIndex = g->pendingIndex;
        g->lastFrameMs = g->pendingMs;
        g->havePending = false;
    }
    if (g->haveDue) DShowPresent(g);
    // The last picture keeps its full length: at 40 ms each and the last one due at 2000, the
    // track is done from 2040 on.
    return !g->havePending && g->video.ended && t >= g->lastFrameMs + g->frameMs;
}

DShowResult DShowGraphPoll(DShowGraph *graph)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    if (graph->state != DSHOW_RUNNING || graph->ended) return DSHOW_OK;
    uint32_t now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    uint32_t t = now - graph->runTick;
    graph->stats.positionMs = t;
    bool audioDone = DShowPollAudio(graph, now);
    // Sound may have ended the graph a moment ago, and then no further picture is shown.
    bool videoDone = !graph->ended && DShowPollVideo(graph, t);
    // A missing track reports done, so the other one alone decides.
    if (audioDone && videoDone) DShowEnd(graph, EC_COMPLETE, 0);
    return DSHOW_OK;
}

DShowResult DShowGraphRun(DShowGraph *graph)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    if (graph->state == DSHOW_EMPTY)
        return DShowFail(graph, DSHOW_E_WRONG_STATE, "DShow: Run without a rendered file");
    // This also holds after the end was reached, as the state is still running then; playing again
    // takes a Stop first.
    if (graph->state == DSHOW_RUNNING) return DSHOW_OK;
    if (graph->everRun) {
        // Played before: start again from the beginning.
        DShowCloseMedia(graph);
        DShowResult r = DShowOpenMedia(graph);
        if (r < 0) {
            DShowCloseMedia(graph);
            // Nothing is open any more, so the graph is back where DShowGraphRenderFile is
            // allowed.
            graph->state = DSHOW_EMPTY;
            return r;
        }
    }
    graph->everRun = true;
    graph->state = DSHOW_RUNNING;
    // Taken after any reopening, so the time spent there does not make the first pictures late.
    graph->runTick = GetTickCount();
    if (graph->video.codec && graph->autoShow) graph->windowState = DSHOW_WINDOW_SHOWN;
    // Polling at once queues the first sound and shows the first picture without waiting for the
    // caller.
    return DShowGraphPoll(graph);
}

// Posts no event and keeps the file open; polls do nothing until the next Run, which starts from
// the beginning.
DShowResult DShowGraphStop(DShowGraph *graph)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    if (graph->state != DSHOW_RUNNING) return DSHOW_OK;
    if (graph->out) DShowAudioStop(graph->out);
    graph->state = DSHOW_STOPPED;
    return DSHOW_OK;
}

// Polls, sleeping between polls, until done() holds or timeoutMs passes.
template <typename Done>
static bool DShowWait(DShowGraph *g, uint32_t timeoutMs, Done done)
{
    uint32_t start = GetTickCount();
    for (;;) {
        // Comes before the timeout test, so a timeout of 0 still polls once and then returns
        // without sleeping.
        DShowGraphPoll(g);
        if (done()) return true;
        uint32_t waited = GetTickCount() - start;
        // Outside the running state polls change nothing, so further waiting could not help.
        if (waited >= timeoutMs || g->state != DSHOW_RUNNING) return false;
        uint32_t left = timeoutMs - waited;
        // Never sleeps past the deadline: with 4 ms left it asks for 4, not 10.
        DShowSleep(left < kDShowWaitStepMs ? left : kDShowWaitStepMs);
    }
}

DShowResult DShowGraphGetEvent(DShowGraph *graph, int32_t *code, intptr_t *param1, intptr_t *param2,
                               uint32_t timeoutMs)
{
    if (!graph || !code || !param1 || !param2) return DSHOW_E_INVALIDARG;
    // Since the queue is tested before the state, events posted earlier can still be fetched after
    // a Stop.
    if (!DShowWait(graph, timeoutMs, [graph] { return !graph->events.empty(); })) return DSHOW_E_ABORT;
    DShowEvent e = graph->events.front();
    graph->events.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return DSHOW_OK;
}

// The parameters posted here are plain numbers, so there is nothing to free.
void DShowGraphFreeEventParams(DShowGraph *, int32_t, intptr_t, intptr_t) {}

// Leaves the event queue alone, so the final event can still be fetched afterwards. If the graph
// has already ended but was not stopped, it returns at once.
DShowResult DShowGraphWaitForCompletion(DShowGraph *graph, uint32_t timeoutMs, int32_t *code)
{
    if (!graph || !code) return DSHOW_E_INVALIDARG;
    *code = 0;
    if (graph->state != DSHOW_RUNNING) return DSHOW_E_WRONG_STATE;
    if (!DShowWait(graph, timeoutMs, [graph] { return graph->ended; })) return DSHOW_E_ABORT;
    *code = graph->endCode;
    return DSHOW_OK;
}

DShowResult DShowGraphSetVolume(DShowGraph *graph, int32_t volume)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    if (!graph->audio.codec) return DSHOW_E_NO_INTERFACE;
    if (volume < DSHOW_VOLUME_SILENT || volume > DSHOW_VOLUME_FULL) return DSHOW_E_INVALIDARG;
    graph->volume = volume;
    // -10000 is silence; above it the gain follows the decibels.
    float gain = volume <= DSHOW_VOLUME_SILENT ? 0.0f : std::pow(10.0f, float(volume) / 2000.0f);
    DShowAudioSetGain(graph->out, gain);
    return DSHOW_OK;
}

DShowResult DShowGraphGetVolume(const DShowGraph *graph, int32_t *volume)
{
    if (!graph || !volume) return DSHOW_E_INVALIDARG;
    if (!graph->audio.codec) return DSHOW_E_NO_INTERFACE;
    *volume = graph->volume;
    return DSHOW_OK;
}

DShowResult DShowGraphSetFocusWindow(DShowGraph *graph, void *window, bool)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    if (!graph->audio.codec) return DSHOW_E_NO_INTERFACE;
    graph->focusWindow = window;
    return DSHOW_OK;
}

// Gate for the video window calls. Without a video track they answer DSHOW_E_NO_INTERFACE, so
// settings can be made only after a file with pictures is rendered.
static DShowResult DShowVideoCheck(const DShowGraph *graph)
{
    if (!graph) return DSHOW_E_INVALIDARG;
    return graph->video.codec ? DSHOW_OK : DSHOW_E_NO_INTERFACE;
}

// The video window's settings: read or write one field.
template <typename T>
static DShowResult DShowVideoRead(const DShowGraph *graph, T *out, T DShowGraph::*field)
{
    // The output pointer is checked before the graph, and *out is left untouched on failure.
    DShowResult r = out ? DShowVideoCheck(graph) : DSHOW_E_INVALIDARG;
    if (r == DSHOW_OK) *out = graph->*field;
    return r;
}

// T is deduced from both value and field, so their types must match exactly.
template <typename T>
static DShowResult DShowVideoWrite(DShowGraph *graph, T value, T DShowGraph::*field)
{
    DShowResult r = DShowVideoCheck(graph);
    if (r == DSHOW_OK) graph->*field = value;
    return r;
}

DShowResult DShowVideoGetWindowStyle(const DShowGraph *graph, int32_t *style)
{
    return DShowVideoRead(graph, style, &DShowGraph::style);
}

DShowResult DShowVideoSetWindowStyle(DShowGraph *graph, int32_t style)
{
    return DShowVideoWrite(graph, style, &DShowGraph::style);
}

DShowResult DShowVideoGetWindowStyleEx(const DShowGraph *graph, int32_t *style)
{
    return DShowVideoRead(graph, style, &DShowGraph::styleEx);
}

DShowResult DShowVideoSetWindowStyleEx(DShowGraph *graph, int32_t style)
{
    return DShowVideoWrite(graph, style, &DShowGraph::styleEx);
}

DShowResult DShowVideoSetOwner(DShowGraph *graph, void *owner)
{
    return DShowVideoWrite(graph, owner, &DShowGraph::owner);
}

DShowResult DShowVideoGetOwner(const DShowGraph *graph, void **owner)
{
    return DShowVideoRead(graph, owner, &DShowGraph::owner);
}

DShowResult DShowVideoSetMessageDrain(DShowGraph *graph, void *drain)
{
    return DShowVideoWrite(graph, drain, &DShowGraph::drain);
}

DShowResult DShowVideoSetWindowPosition(DShowGraph *graph, int32_t x, int32_t y, int32_t w, int32_t h)
{
    DShowResult r = DShowVideoCheck(graph);
    // Sizes must be positive because 0 marks the picture's own size in DShowPresent. On failure
    // the old placement stays whole.
    if (r == DSHOW_OK && (w <= 0 || h <= 0)) r = DSHOW_E_INVALIDARG;
    if (r == DSHOW_OK) {
        graph->winX = x;
        graph->winY = y;
        graph->winW = w;
        graph->winH = h;
    }
    return r;
}

// Looked at only in Run, so a change during playback counts from the next start.
DShowResult DShowVideoSetAutoShow(DShowGraph *graph, bool autoShow)
{
    return DShowVideoWrite(graph, autoShow, &DShowGraph::autoShow);
}

// With autoShow on, the next start shows the window again whatever was set here.
DShowResult DShowVideoSetWindowState(DShowGraph *graph, int32_t state)
{
    DShowResult r = DShowVideoCheck(graph);
    if (r == DSHOW_OK && state != DSHOW_WINDOW_HIDDEN && state != DSHOW_WINDOW_SHOWN) r = DSHOW_E_INVALIDARG;
    if (r == DSHOW_OK) graph->windowState = state;
    return r;
}

DShowResult DShowVideoGetWindowState(const DShowGraph *graph, int32_t *state)
{
    return DShowVideoRead(graph, state, &DShowGraph::windowState);
}

// A null presenter gives the drawing back to the device. user is passed along unchanged and must
// stay valid as long as the presenter needs it.
DShowResult DShowVideoSetPresenter(DShowGraph *graph, DShowPresentFn present, void *user)
{
    DShowResult r = DShowVideoCheck(graph);
    if (r == DSHOW_OK) {
        graph->present = present;
        graph->presentUser = user;
    }
    return r;
}

DShowResult DShowVideoSetDevice(DShowGraph *graph, IDirect3DDevice8 *device)
{
    DShowResult r = DShowVideoCheck(graph);
    // The texture was made on the old device, so it is freed before the pointer changes and while
    // that device still exists. Setting the same device again keeps the texture.
    if (r == DSHOW_OK && graph->deviceWindow.device != device) {
        DShowDeviceWindowFree(&graph->deviceWindow);
        graph->deviceWindow.device = device;
    }
    return r;
}

// Copies the counters as they stand; positionMs dates from the last working poll, not from this
// call.
DShowResult DShowGraphGetStats(const DShowGraph *graph, DShowStats *stats)
{
    if (!graph || !stats) return DSHOW_E_INVALIDARG;
    *stats = graph->stats;
    return DSHOW_OK;
}

// Null brings the real sleep back.
void DShowSetSleepHook(void (*sleep)(uint32_t ms)) { gDShowSleepHook = sleep; }
void DShowSetNullOutput(bool force) { gDShowForceNull = force; }
void DShowShutdown() { DShowAudioShutdown(); }
