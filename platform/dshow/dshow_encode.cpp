/*
 * Encodes 16-bit PCM and drawn RGBA pictures with FFmpeg and muxes them into a byte vector in
 * memory. DShowEncodeFile keeps the state in one DShowEncoder on the stack, and DShowEncRun sets
 * up the container, opens the requested codecs, attaches the memory output and only then writes
 * the header, because the muxer needs the streams' parameters by that point. A loop then runs one
 * sound or picture step at a time; each step sends a frame, or the closing flush, and drains the
 * packets that result. The trailer follows once both tracks are flushed. DShowEncFree releases
 * whatever was set up, after success and failure alike.
 */
#include "platform/dshow/dshow_encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>

// Output into a growing byte vector; seekable, so muxers can patch headers.
struct DShowMemOut {
    // Borrowed from the caller of DShowEncodeFile; its size is the length of the file so far.
    std::vector<uint8_t> *bytes;
    // Where the next write lands; a seek can put it before or beyond the end.
    size_t pos;
};

// Write callback for avio. It overwrites what is there and grows the vector only past its end:
// with 100 bytes held and pos at 90, a write of 20 replaces 10, appends 10 and leaves pos at 110.
static int DShowMemWrite(void *opaque, uint8_t *buf, int size)
{
    DShowMemOut *m = static_cast<DShowMemOut *>(opaque);
    if (size <= 0) return 0;
    // After a seek beyond the end this also fills the gap with zeros.
    if (m->pos + size_t(size) > m->bytes->size()) m->bytes->resize(m->pos + size_t(size));
    std::memcpy(m->bytes->data() + m->pos, buf, size_t(size));
    m->pos += size_t(size);
    return size;
}

// Seek callback for avio. It moves pos and leaves the vector's size alone, so a target beyond the
// end takes effect at the next write.
static int64_t DShowMemSeek(void *opaque, int64_t offset, int whence)
{
    DShowMemOut *m = static_cast<DShowMemOut *>(opaque);
    int64_t base = 0;
    // AVSEEK_FORCE is a flag that may be mixed into whence, so it is masked off first. AVSEEK_SIZE
    // only asks for the length and must not move pos.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return int64_t(m->bytes->size());
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = int64_t(m->pos); break;
    case SEEK_END: base = int64_t(m->bytes->size()); break;
    default: return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    m->pos = size_t(base + offset);
    return int64_t(m->pos);
}

// State of one encode. Pointers start null so that cleanup can follow a failure at any step, and
// both done flags start true so that a track nobody asked for counts as finished.
struct DShowEncoder {
    const DShowEncodeParams *params = nullptr;
    std::string *error = nullptr;
    DShowMemOut mem{};
    // Holds the address of mem, so the encoder must stay where it is once this exists.
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVPacket *packet = nullptr;

    AVCodecContext *audio = nullptr;
    AVStream *audioStream = nullptr;
    AVFrame *audioFrame = nullptr;
    SwrContext *resampler = nullptr;
    // Samples per channel in a full frame; 1024 when the codec states no size.
    int32_t audioFrameSize = 0;
    // Next input sample frame. It doubles as the pts, since the sound time base is 1/sampleRate.
    size_t audioPos = 0;
    bool audioDone = true;

    AVCodecContext *video = nullptr;
    AVStream *videoStream = nullptr;
    AVFrame *videoFrame = nullptr;
    SwsContext *scaler = nullptr;
    std::vector<uint8_t> rgba;
    // Next picture to draw, and its pts in units of 1/fps.
    int32_t videoIndex = 0;
    bool videoDone = true;
};

// Stores the message and returns false, so callers can return the call itself. A negative err adds
// FFmpeg's own text; 0 leaves the message alone.
static bool DShowEncFail(DShowEncoder *e, const char *what, int err)
{
    char text[128] = "";
    if (err < 0) av_strerror(err, text, sizeof(text));
    *e->error = std::string("DShowEncode: ") + what + (err < 0 ? std::string(": ") + text : std::string());
    return false;
}

// The streams belong to format and go with it, so they are not freed one by one.
static void DShowEncFree(DShowEncoder *e)
{
    avcodec_free_context(&e->audio);
    avcodec_free_context(&e->video);
    av_frame_free(&e->audioFrame);
    av_frame_free(&e->videoFrame);
    swr_free(&e->resampler);
    sws_freeContext(e->scaler);
    av_packet_free(&e->packet);
    avformat_free_context(e->format);
    // Freed through io because avio may have replaced the buffer it was first given, and
    // avio_context_free does not release it.
    if (e->io) av_freep(&e->io->buffer);
    avio_context_free(&e->io);
}

// Opens the named encoder and adds its stream to the container. On failure it returns null with
// the error set and the codec context freed; a stream already added stays with format.
static AVCodecContext *DShowEncOpenCodec(DShowEncoder *e, const char *name, AVStream **stream,
                                         void (*setup)(const DShowEncodeParams &, const AVCodec *, AVCodecContext *))
{
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        DShowEncFail(e, (std::string("no encoder ") + name).c_str(), 0);
        return nullptr;
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (!c) {
        DShowEncFail(e, "out of memory", 0);
        return nullptr;
    }
    // Must come before avcodec_open2, which fixes the configuration.
    setup(*e->params, codec, c);
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Some containers store codec headers once in the file header. The flag makes the encoder put
    // them in its extradata, which the parameter copy below passes to the stream.
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        avcodec_free_context(&c);
        DShowEncFail(e, (std::string("cannot open encoder ") + name).c_str(), r);
        return nullptr;
    }
    *stream = avformat_new_stream(e->format, nullptr);
    if (!*stream || avcodec_parameters_from_context((*stream)->codecpar, c) < 0) {
        avcodec_free_context(&c);
        DShowEncFail(e, "cannot add a stream", 0);
        return nullptr;
    }
    (*stream)->time_base = c->time_base;
    return c;
}

static void DShowEncSetupAudio(const DShowEncodeParams &s, const AVCodec *codec, AVCodecContext *c)
{
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->sample_rate = s.sampleRate;
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->bit_rate = s.audioBitRate;
    c->time_base = AVRational{1, s.sampleRate};
}

// A gop_size of fps means a key frame at least about once a second. Without B-frames, packets
// leave in display order.
static void DShowEncSetupVideo(const DShowEncodeParams &s, const AVCodec *, AVCodecContext *c)
{
    c->width = s.width;
    c->height = s.height;
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = s.fps;
    c->max_b_frames = 0;
    c->bit_rate = s.videoBitRate;
}

// Writes every packet the encoder has ready.
static bool DShowEncDrain(DShowEncoder *e, AVCodecContext *c, AVStream *st)
{
    for (;;) {
        int r = avcodec_receive_packet(c, e->packet);
        // EAGAIN means the encoder wants more input and EOF that its flush is complete; both end
        // the drain successfully.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return DShowEncFail(e, "encoding failed", r);
        // Writing the header may have changed the stream's time base. At 25 fps picture 30 has pts
        // 30, which becomes 1200 in a stream that counts milliseconds.
        av_packet_rescale_ts(e->packet, c->time_base, st->time_base);
        e->packet->stream_index = st->index;
        // Takes over the packet's reference and leaves e->packet blank for the next receive.
        r = av_interleaved_write_frame(e->format, e->packet);
        if (r < 0) return DShowEncFail(e, "writing failed", r);
    }
}

// Encodes one frame of sound, or flushes once the samples are used up. With 2500 sample frames and
// a frame size of 1024, the calls take 1024, 1024 and 452, and the fourth flushes.
static bool DShowEncAudioStep(DShowEncoder *e)
{
    const DShowEncodeParams &s = *e->params;
    AVCodecContext *c = e->audio;
    if (e->audioPos >= s.sampleFrames) {
        e->audioDone = true;
        // A null frame says that no input follows, so the drain also gets the packets the encoder
        // had held back.
        avcodec_send_frame(c, nullptr);
        return DShowEncDrain(e, c, e->audioStream);
    }
    size_t n = s.sampleFrames - e->audioPos;
    if (n > size_t(e->audioFrameSize)) n = size_t(e->audioFrameSize);
    // Encoders with a fixed frame size take a padded last frame.
    bool variable = c->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
    AVFrame *f = e->audioFrame;
    // Each step gets a new buffer, as the encoder may still hold a reference to the last one.
    av_frame_unref(f);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    f->nb_samples = variable || c->frame_size == 0 ? int(n) : e->audioFrameSize;
    int r = av_frame_get_buffer(f, 0);
    if (r < 0) return DShowEncFail(e, "out of memory", r);
    // Silencing the whole frame first provides the padding: when 452 samples go into a frame of
    // 1024, the remaining 572 stay silent.
    av_samples_set_silence(f->data, 0, f->nb_samples, c->ch_layout.nb_channels, c->sample_fmt);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(s.samples + e->audioPos * size_t(s.channels));
    r = swr_convert(e->resampler, f->data, f->nb_samples, &src, int(n));
    if (r < 0) return DShowEncFail(e, "sample conversion failed", r);
    f->pts = int64_t(e->audioPos);
    e->audioPos += n;
    r = avcodec_send_frame(c, f);
    if (r < 0) return DShowEncFail(e, "encoding failed", r);
    return DShowEncDrain(e, c, e->audioStream);
}

static bool DShowEncVideoStep(DShowEncoder *e)
{
    const DShowEncodeParams &s = *e->params;
    AVCodecContext *c = e->video;
    if (e->videoIndex >= s.frameCount) {
        e->videoDone = true;
        avcodec_send_frame(c, nullptr);
        return DShowEncDrain(e, c, e->videoStream);
    }
    int pitch = s.width * 4;
    s.drawFrame(s.drawUser, e->videoIndex, e->rgba.data(), pitch);
    // The encoder may still reference the picture sent before; this gives the frame its own buffer
    // in that case, so the conversion below cannot alter it.
    int r = av_frame_make_writable(e->videoFrame);
    if (r < 0) return DShowEncFail(e, "out of memory", r);
    const uint8_t *src[4] = {e->rgba.data(), nullptr, nullptr, nullptr};
    int srcPitch[4] = {pitch, 0, 0, 0};
    sws_scale(e->scaler, src, srcPitch, 0, s.height, e->videoFrame->data, e->videoFrame->linesize);
    e->videoFrame->pts = e->videoIndex++;
    r = avcodec_send_frame(c, e->videoFrame);
    if (r < 0) return DShowEncFail(e, "encoding failed", r);
    return DShowEncDrain(e, c, e->videoStream);
}

static bool DShowEncRun(DShowEncoder *e)
{
    const DShowEncodeParams &s = *e->params;
    int r = avformat_alloc_output_context2(&e->format, nullptr, s.container, nullptr);
    if (r < 0 || !e->format) return DShowEncFail(e, (std::string("no container ") + s.container).c_str(), r);
    // Keeps varying data out of the file, so that equal input can give equal bytes.
    e->format->flags |= AVFMT_FLAG_BITEXACT;
    e->packet = av_packet_alloc();
    if (!e->packet) return DShowEncFail(e, "out of memory", 0);

    if (s.audioCodec) {
        if (s.channels < 1 || s.channels > 2 || s.sampleRate <= 0 || !s.samples)
            return DShowEncFail(e, "bad sound track", 0);
        e->audio = DShowEncOpenCodec(e, s.audioCodec, &e->audioStream, DShowEncSetupAudio);
        if (!e->audio) return false;
        e->audioFrameSize = e->audio->frame_size > 0 ? e->audio->frame_size : 1024;
        e->audioFrame = av_frame_alloc();
        AVChannelLayout in;
        av_channel_layout_default(&in, s.channels);
        r = swr_alloc_set_opts2(&e->resampler, &e->audio->ch_layout, e->audio->sample_fmt, s.sampleRate, &in,
                                AV_SAMPLE_FMT_S16, s.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || !e->audioFrame || swr_init(e->resampler) < 0)
            return DShowEncFail(e, "cannot set up sample conversion", r);
        e->audioDone = false;
    }
    if (s.videoCodec) {
        if (s.width <= 0 || s.height <= 0 || s.fps <= 0 || s.frameCount <= 0 || !s.drawFrame)
            return DShowEncFail(e, "bad picture track", 0);
        e->video = DShowEncOpenCodec(e, s.videoCodec, &e->videoStream, DShowEncSetupVideo);
        if (!e->video) return false;
        e->videoFrame = av_frame_alloc();
        if (!e->videoFrame) return DShowEncFail(e, "out of memory", 0);
        e->videoFrame->format = AV_PIX_FMT_YUV420P;
        e->videoFrame->width = s.width;
        e->videoFrame->height = s.height;
        r = av_frame_get_buffer(e->videoFrame, 0);
        if (r < 0) return DShowEncFail(e, "out of memory", r);
        e->scaler = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!e->scaler) return DShowEncFail(e, "cannot set up picture conversion", 0);
        e->rgba.assign(size_t(s.width) * size_t(s.height) * 4u, 0);
        e->videoDone = false;
    }
    if (!e->audio && !e->video) return DShowEncFail(e, "nothing to encode", 0);

    // avio needs memory from av_malloc. It is freed by hand only if no context could be made;
    // after that it is reached through io.
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(65536));
    if (!buffer) return DShowEncFail(e, "out of memory", 0);
    e->io = avio_alloc_context(buffer, 65536, 1, &e->mem, nullptr, DShowMemWrite, DShowMemSeek);
    if (!e->io) {
        av_free(buffer);
        return DShowEncFail(e, "out of memory", 0);
    }
    e->format->pb = e->io;
    e->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    r = avformat_write_header(e->format, nullptr);
    if (r < 0) return DShowEncFail(e, "cannot write the header", r);

    // Feed the two tracks in time order so the muxer interleaves them.
    while (!e->audioDone || !e->videoDone) {
        bool takeAudio = !e->audioDone;
        // Takes the track that is behind, comparing audioPos / sampleRate with videoIndex / fps in
        // cross-multiplied form. At 44100 Hz and 25 fps, after one picture, sound is taken as long
        // as audioPos is at most 1764; a tie goes to sound.
        if (!e->audioDone && !e->videoDone)
            takeAudio = int64_t(e->audioPos) * s.fps <= int64_t(e->videoIndex) * s.sampleRate;
        if (!(takeAudio ? DShowEncAudioStep(e) : DShowEncVideoStep(e))) return false;
    }
    r = av_write_trailer(e->format);
    if (r < 0) return DShowEncFail(e, "cannot write the trailer", r);
    // Nothing may remain in avio's buffer, because DShowEncFree discards it.
    avio_flush(e->io);
    return true;
}

// The vector is emptied at the start and again on failure, so a partial file is not handed out.
// *error is written only on failure.
bool DShowEncodeFile(const DShowEncodeParams &params, std::vector<uint8_t> *bytes, std::string *error)
{
    bytes->clear();
    DShowEncoder e;
    e.params = &params;
    e.error = error;
    e.mem.bytes = bytes;
    bool ok = DShowEncRun(&e);
    DShowEncFree(&e);
    if (!ok) bytes->clear();
    return ok;
}
