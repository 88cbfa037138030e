/*
 * Records a match to a video file through FFmpeg libraries opened at run time. OpenMatchRecorder
 * checks its arguments, binds the libraries, picks the container from the file name, places the
 * file in a Replay sub-folder named for the container kind, opens one video and one audio encoder
 * and writes the header; the Recorder it fills becomes the single global g_rec. WriteRecorderFrame
 * takes each emulated frame: it stamps the logo, encodes pictures at a fixed 30 per second chosen
 * by a frame-rate table and a drift count, and queues the sound in a ring that is encoded in the
 * encoder's frame size. CloseMatchRecorder drains both encoders and writes the trailer.
 */
#include "emuvs/MatchRecorder.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- FFmpeg, bound on first use ----------------------------------------------------------

enum Lib { kAvcodec, kAvformat, kAvutil, kSwscale, kSwresample, kLibCount };
// These are the shared-object names the libraries are opened by unless SetRecorderLibraryNames
// replaces them.
constexpr const char* kRealNames[kLibCount] = {"libavcodec.so.59", "libavformat.so.59", "libavutil.so.57",
                                               "libswscale.so.6", "libswresample.so.4"};

// One list of every FFmpeg call used, each with the library it comes from. It expands both into
// the pointer table and into the lookups, so a call added here is declared and bound at once.
#define TOLVEX_FFMPEG_CALLS(X)                                                                              \
    X(kAvcodec, avcodec_find_encoder)                                                                      \
    X(kAvcodec, avcodec_find_encoder_by_name)                                                              \
    X(kAvcodec, avcodec_alloc_context3)                                                                    \
    X(kAvcodec, avcodec_open2)                                                                             \
    X(kAvcodec, avcodec_free_context)                                                                      \
    X(kAvcodec, avcodec_parameters_from_context)                                                           \
    X(kAvcodec, avcodec_send_frame)                                                                        \
    X(kAvcodec, avcodec_receive_packet)                                                                    \
    X(kAvcodec, av_packet_alloc)                                                                           \
    X(kAvcodec, av_packet_free)                                                                            \
    X(kAvcodec, av_packet_rescale_ts)                                                                      \
    X(kAvformat, av_guess_format)                                                                          \
    X(kAvformat, avformat_alloc_output_context2)                                                           \
    X(kAvformat, avformat_new_stream)                                                                      \
    X(kAvformat, avformat_write_header)                                                                    \
    X(kAvformat, av_interleaved_write_frame)                                                               \
    X(kAvformat, av_write_trailer)                                                                         \
    X(kAvformat, avformat_free_context)                                                                    \
    X(kAvformat, avio_open)                                                                                \
    X(kAvformat, avio_closep)                                                                              \
    X(kAvformat, av_dump_format)                                                                           \
    X(kAvutil, av_frame_alloc)                                                                             \
    X(kAvutil, av_frame_free)                                                                              \
    X(kAvutil, av_frame_get_buffer)                                                                        \
    X(kAvutil, av_frame_make_writable)                                                                     \
    X(kAvutil, av_opt_set)                                                                                 \
    X(kAvutil, av_channel_layout_default)                                                                  \
    X(kAvutil, av_channel_layout_copy)                                                                     \
    X(kAvutil, av_channel_layout_uninit)                                                                   \
    X(kAvutil, av_log_set_level)                                                                           \
    X(kSwscale, sws_getContext)                                                                            \
    X(kSwscale, sws_scale)                                                                                 \
    X(kSwscale, sws_freeContext)                                                                           \
    X(kSwresample, swr_alloc_set_opts2)                                                                    \
    X(kSwresample, swr_init)                                                                               \
    X(kSwresample, swr_convert)                                                                            \
    X(kSwresample, swr_free)

struct Ffmpeg {
// Each pointer gets the exact type of the function as the FFmpeg headers declare it.
#define TOLVEX_FFMPEG_POINTER(lib, name) decltype(&::name) name = nullptr;
    TOLVEX_FFMPEG_CALLS(TOLVEX_FFMPEG_POINTER)
#undef TOLVEX_FFMPEG_POINTER
};

Ffmpeg g_ff;
bool g_ffLoaded = false;
std::array<std::string, kLibCount> g_libNames = {kRealNames[0], kRealNames[1], kRealNames[2], kRealNames[3],
                                                 kRealNames[4]};

// The libraries stay loaded for the program run once every call was found; a failed
// attempt is made again at the next open.
bool LoadFfmpeg() {
    if (g_ffLoaded) return true;
    // Opening stops at the first library that fails to load.
    void* libs[kLibCount] = {};
    bool ok = true;
    for (int i = 0; i < kLibCount && ok; ++i) {
        libs[i] = dlopen(g_libNames[size_t(i)].c_str(), RTLD_NOW | RTLD_LOCAL);
        ok = libs[i] != nullptr;
    }
    // Binding goes into a local table that is copied to g_ff only once every lookup has succeeded,
    // so a partly bound table is never used.
    Ffmpeg ff;
#define TOLVEX_FFMPEG_BIND(lib, name)                                                         \
    if (ok) {                                                                                  \
        ff.name = reinterpret_cast<decltype(&::name)>(dlsym(libs[lib], #name));                \
        ok = ff.name != nullptr;                                                               \
    }
    TOLVEX_FFMPEG_CALLS(TOLVEX_FFMPEG_BIND)
#undef TOLVEX_FFMPEG_BIND
    if (!ok) {
        // On any failure, every library opened in this attempt is closed again.
        for (void* lib : libs)
            if (lib) dlclose(lib);
        return false;
    }
    g_ff = ff;
    g_ffLoaded = true;
    // Unless the debug environment variable is set, FFmpeg logs errors only.
    if (!std::getenv("TOLVEX_DEBUG")) g_ff.av_log_set_level(AV_LOG_ERROR);
    return true;
}

// ---- The logo --------------------------------------------------------------------------

// Letters of 5 x 7 cells, drawn 3 x 3 pixels a cell.
constexpr const char* kGlyphs[][7] = {
    {"11111", "00100", "00100", "00100", "00100", "00100", "00100"},  // T
    {"01110", "10001", "10001", "10001", "10001", "10001", "01110"},  // O
    {"10000", "10000", "10000", "10000", "10000", "10000", "11111"},  // L
    {"10001", "10001", "10001", "10001", "01010", "01010", "00100"},  // V
    {"11111", "10000", "10000", "11110", "10000", "10000", "11111"},  // E
    {"10001", "10001", "01010", "00100", "01010", "10001", "10001"},  // X
};

// The logo in both pixel forms the recorder stamps: 15-bit with five bits per channel, and 32-bit
// 0xRRGGBB. Pixels left at 0 are transparent.
struct Logo {
    uint16_t px16[kRecorderLogoWidth * kRecorderLogoHeight] = {};
    uint32_t px32[kRecorderLogoWidth * kRecorderLogoHeight] = {};
    Logo() {
        auto put = [this](int x, int y, uint32_t rgb) {
            const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
            px32[y * kRecorderLogoWidth + x] = rgb;
            // Each channel keeps its top five bits, so 0xF0A020 becomes red 30, green 20 and blue
            // 4.
            px16[y * kRecorderLogoWidth + x] = uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        };
        // A frame, and the name in white inside it.
        for (int x = 0; x < kRecorderLogoWidth; ++x) put(x, 0, 0xF0A020), put(x, kRecorderLogoHeight - 1, 0xF0A020);
        for (int y = 0; y < kRecorderLogoHeight; ++y) put(0, y, 0xF0A020), put(kRecorderLogoWidth - 1, y, 0xF0A020);
        const int letters = int(sizeof kGlyphs / sizeof kGlyphs[0]);
        // Each letter is 15 pixels wide with a 3-pixel gap, a step of 18 pixels. Six letters span
        // 6 × 18 − 3 = 105 pixels, centred across the logo and 21 pixels tall, starting at row 2.
        const int left = (kRecorderLogoWidth - (letters * 18 - 3)) / 2, top = 2;
        for (int l = 0; l < letters; ++l)
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (kGlyphs[l][row][col] == '1')
                        for (int dy = 0; dy < 3; ++dy)
                            for (int dx = 0; dx < 3; ++dx) put(left + l * 18 + col * 3 + dx, top + row * 3 + dy, 0xFFFFFF);
    }
};
// Built once, on first use, and shared by both pixel forms.
const Logo& TheLogo() {
    static const Logo logo;
    return logo;
}

// ---- Recorder state ----------------------------------------------------------------------

struct Recorder {
    // The source picture and sound format as given to OpenMatchRecorder; rate is the frame rate
    // cut to a whole number and indexes table.
    int32_t width = 0, height = 0, bytesPerPixel = 0, rate = 0, sampleRate = 0, channels = 0, bits = 0;
    double fps = 0;
    uint32_t flags = 0;
    std::string path;
    AVFormatContext* format = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVFrame* picture = nullptr;  // YUV 4:2:0 at the output size
    AVFrame* sound = nullptr;    // one encoder frame in the encoder's sample format
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // fileOpen tells Release to close the output; headerWritten tells CloseMatchRecorder to drain
    // the encoders and write the trailer.
    bool fileOpen = false, headerWritten = false;
    // Sound: a ring of at least six source frames, filled in order; encoded in the
    // encoder's own frame size.
    std::vector<uint8_t> ring, input;
    int64_t frameBytes = 0;   // B: one source frame of sound
    int64_t chunkBytes = 0;   // E: one encoder frame
    int32_t chunkSamples = 0;
    // Byte counts of sound since the start. buffered is what went into the ring and encoded what
    // went to the encoder, so buffered − encoded is what still waits. samplesOut is the next audio
    // timestamp, in samples.
    int64_t buffered = 0, encoded = 0, samplesOut = 0;
    // One entry per source frame of a second: 0 keeps the frame for the output and 1 drops it (see
    // BuildFrameRateTable).
    uint8_t table[kRecorderMaxRate] = {};
    // drift is the number of output pictures written minus the output frames' worth of sound
    // encoded; WriteRecorderFrame uses it to bring the pictures back in step with the sound.
    int32_t framesWritten = 0, drift = 0;
};
// The recording in progress, or null when there is none; only one exists at a time.
Recorder* g_rec = nullptr;

void Release(Recorder* r) {
    if (!r) return;
    Ffmpeg& ff = g_ff;
    // The output is closed before the format context is freed, because the close reaches it
    // through format->pb.
    if (r->fileOpen) ff.avio_closep(&r->format->pb);
    if (r->format) ff.avformat_free_context(r->format);
    // These free calls clear the pointers, and null members are skipped, so Release also works on
    // a half-built recorder left by any failed step of the open.
    if (r->video) ff.avcodec_free_context(&r->video);
    if (r->audio) ff.avcodec_free_context(&r->audio);
    if (r->picture) ff.av_frame_free(&r->picture);
    if (r->sound) ff.av_frame_free(&r->sound);
    if (r->packet) ff.av_packet_free(&r->packet);
    if (r->scaler) ff.sws_freeContext(r->scaler);
    if (r->resampler) ff.swr_free(&r->resampler);
    delete r;
}

// Writes every packet the encoder has ready; 1 when a write failed.
uint32_t WritePackets(Recorder& r, AVCodecContext* encoder, AVStream* stream, bool audio) {
    Ffmpeg& ff = g_ff;
    uint32_t failed = 0;
    for (;;) {
        // Takes packets until the encoder wants more input or has finished. An encoder error ends
        // at once with 1, while a failed write is only remembered and draining goes on.
        const int got = ff.avcodec_receive_packet(encoder, r.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return failed;
        if (got < 0) return 1;
        // Timestamps are in the encoder's time base and are converted to the stream's, which the
        // muxer may have changed when it wrote the header.
        ff.av_packet_rescale_ts(r.packet, encoder->time_base, stream->time_base);
        r.packet->stream_index = stream->index;
        if (audio) r.packet->flags |= AV_PKT_FLAG_KEY;
        if (ff.av_interleaved_write_frame(r.format, r.packet) < 0) failed = 1;
    }
}

uint32_t EncodeVideo(Recorder& r, const void* source) {
    Ffmpeg& ff = g_ff;
    // The encoder may still hold the previous picture's buffer; making the frame writable keeps
    // that picture intact before this one overwrites it.
    if (ff.av_frame_make_writable(r.picture) < 0) return 1;
    const uint8_t* planes[4] = {static_cast<const uint8_t*>(source), nullptr, nullptr, nullptr};
    // The source is one packed plane of width × bytes-per-pixel bytes per row.
    const int strides[4] = {r.width * r.bytesPerPixel, 0, 0, 0};
    ff.sws_scale(r.scaler, planes, strides, 0, r.height, r.picture->data, r.picture->linesize);
    // The caller counts this frame before encoding it, so the first written frame gets timestamp 0
    // in the 1/30-second time base.
    r.picture->pts = r.framesWritten - 1;
    if (ff.avcodec_send_frame(r.video, r.picture) < 0) return 1;
    return WritePackets(r, r.video, r.videoStream, false);
}

// Encodes `samples` source samples from the input buffer.
uint32_t EncodeSound(Recorder& r, int32_t samples) {
    Ffmpeg& ff = g_ff;
    if (ff.av_frame_make_writable(r.sound) < 0) return 1;
    const uint8_t* in[1] = {r.input.data()};
    // The count is below chunkSamples only for the last part-frame that DrainEncoders passes.
    r.sound->nb_samples = samples;
    // Rate and layout are the same on both sides, so only the sample format changes and the sample
    // count stays as given.
    if (ff.swr_convert(r.resampler, r.sound->data, samples, in, samples) < 0) return 1;
    // Audio timestamps count samples, matching the 1/sampleRate time base.
    r.sound->pts = r.samplesOut;
    r.samplesOut += samples;
    if (ff.avcodec_send_frame(r.audio, r.sound) < 0) return 1;
    return WritePackets(r, r.audio, r.audioStream, true);
}

// Copies n bytes from the ring, starting at byte `from` of the sound, into the input buffer.
void TakeFromRing(Recorder& r, int64_t from, int64_t n) {
    const int64_t size = int64_t(r.ring.size());
    // from counts bytes since the start; modulo the ring size it gives a position, and a read that
    // crosses the ring's end is split in two. With a ring of 17640 bytes, from 16000 and n 4096:
    // 1640 bytes from the end, then 2456 from the start.
    int64_t at = from % size;
    for (int64_t done = 0; done < n;) {
        const int64_t piece = std::min(n - done, size - at);
        std::memcpy(r.input.data() + done, r.ring.data() + at, size_t(piece));
        done += piece;
        at = (at + piece) % size;
    }
}

AVCodecContext* OpenVideo(Recorder& r, AVCodecID id) {
    Ffmpeg& ff = g_ff;
    // VP8 is taken from libvpx by name; any other id uses FFmpeg's default encoder.
    const AVCodec* codec = id == AV_CODEC_ID_VP8 ? ff.avcodec_find_encoder_by_name("libvpx") : ff.avcodec_find_encoder(id);
    if (!codec) return nullptr;
    AVCodecContext* c = ff.avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    const bool big = r.flags & kRecorder480Lines;
    // The output is 640 × 480 with kRecorder480Lines and the source size otherwise; the scaler
    // makes up the difference.
    c->width = big ? 640 : r.width;
    c->height = big ? 480 : r.height;
    // The output always runs at 30 frames per second, whatever the source rate; WriteRecorderFrame
    // chooses which frames to keep.
    c->time_base = AVRational{1, 30};
    c->framerate = AVRational{30, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (id == AV_CODEC_ID_FLV1) {
        c->bit_rate = 400000;
        c->gop_size = 160;
    } else if (id == AV_CODEC_ID_MPEG4) {
        c->bit_rate = 1500000;
        c->gop_size = 300;
        c->max_b_frames = 2;
    } else {
        c->bit_rate = 800000;
        c->gop_size = 120;
        c->qmin = 10;
        c->qmax = 51;
        // The export runs while the replay plays: libvpx's default "good" deadline takes
        // more than a frame's time at 640 x 480.
        ff.av_opt_set(c->priv_data, "deadline", "realtime", 0);
        ff.av_opt_set(c->priv_data, "cpu-used", "8", 0);
    }
    if (id == AV_CODEC_ID_FLV1 || id == AV_CODEC_ID_MPEG4) {
        // Four motion vectors, MV0, AC prediction, and rate-distortion choice of the coded
        // block pattern (FLV1) or of the quantiser (MPEG-4), with macroblock decision by
        // rate-distortion. CBP RD needs trellis quantisation.
        c->flags |= AV_CODEC_FLAG_4MV | AV_CODEC_FLAG_AC_PRED;
        c->mb_decision = FF_MB_DECISION_RD;
        if (id == AV_CODEC_ID_FLV1) c->trellis = 1;
        ff.av_opt_set(c->priv_data, "mpv_flags", id == AV_CODEC_ID_FLV1 ? "+mv0+cbp_rd" : "+mv0+qp_rd", 0);
    }
    // Containers that want global headers get the codec headers out of band.
    if (r.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // On failure the context is freed and c becomes null, which the caller treats as failure.
    if (ff.avcodec_open2(c, codec, nullptr) < 0) ff.avcodec_free_context(&c);
    return c;
}

AVCodecContext* OpenAudio(Recorder& r, AVCodecID id, int64_t bitRate) {
    Ffmpeg& ff = g_ff;
    const AVCodec* codec = id == AV_CODEC_ID_VORBIS ? ff.avcodec_find_encoder_by_name("libvorbis") : ff.avcodec_find_encoder(id);
    if (!codec) return nullptr;
    AVCodecContext* c = ff.avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->bit_rate = bitRate;
    c->sample_rate = r.sampleRate;
    ff.av_channel_layout_default(&c->ch_layout, r.channels);
    // Uses the encoder's first listed sample format, or signed 16-bit when it lists none.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = AVRational{1, r.sampleRate};
    if (r.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (ff.avcodec_open2(c, codec, nullptr) < 0) ff.avcodec_free_context(&c);
    return c;
}

bool OpenStreams(Recorder& r, const std::string& kind) {
    Ffmpeg& ff = g_ff;
    const AVOutputFormat* of = r.format->oformat;
    // The container must have both a default video codec and a default audio codec.
    if (of->video_codec == AV_CODEC_ID_NONE || of->audio_codec == AV_CODEC_ID_NONE) return false;
    // WebM is written as VP8 with Vorbis, not the muxer's current defaults (VP9, Opus).
    const AVCodecID videoId = kind == "WEBM" ? AV_CODEC_ID_VP8 : of->video_codec;
    const AVCodecID audioId = kind == "WEBM" ? AV_CODEC_ID_VORBIS : of->audio_codec;
    // The audio bit rate is 64 kb/s for FLV, 160 kb/s for AVI and 80 kb/s for WebM.
    const int64_t audioRate = kind == "FLV" ? 64000 : kind == "AVI" ? 160000 : 80000;

    r.videoStream = ff.avformat_new_stream(r.format, nullptr);
    r.audioStream = ff.avformat_new_stream(r.format, nullptr);
    if (!r.videoStream || !r.audioStream) return false;
    if (!(r.video = OpenVideo(r, videoId))) return false;
    if (!(r.audio = OpenAudio(r, audioId, audioRate))) return false;
    // The streams take the encoders' time bases before the parameters are copied and the header is
    // written.
    r.videoStream->time_base = r.video->time_base;
    r.audioStream->time_base = r.audio->time_base;
    if (ff.avcodec_parameters_from_context(r.videoStream->codecpar, r.video) < 0 ||
        ff.avcodec_parameters_from_context(r.audioStream->codecpar, r.audio) < 0)
        return false;

    // The picture side.
    r.picture = ff.av_frame_alloc();
    if (!r.picture) return false;
    r.picture->format = AV_PIX_FMT_YUV420P;
    r.picture->width = r.video->width;
    r.picture->height = r.video->height;
    if (ff.av_frame_get_buffer(r.picture, 0) < 0) return false;
    // A 2-byte source is read as little-endian RGB555 and a 4-byte source as BGR0.
    const AVPixelFormat source = r.bytesPerPixel == 2 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_BGR0;
    r.scaler = ff.sws_getContext(r.width, r.height, source, r.video->width, r.video->height, AV_PIX_FMT_YUV420P,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!r.scaler) return false;

    // The sound side.
    r.chunkSamples = r.audio->frame_size > 0 ? r.audio->frame_size : 1024;
    // Bytes for one sample across all channels: stereo 16-bit gives 4.
    const int64_t sampleBytes = int64_t(r.channels) * r.bits / 8;
    r.chunkBytes = int64_t(r.chunkSamples) * sampleBytes;
    // Samples per source frame, rounded, times the bytes per sample: 44100 Hz at 60 fps in stereo
    // 16-bit gives 735 × 4 = 2940 bytes.
    r.frameBytes = int64_t(double(r.sampleRate) / r.fps + 0.5) * sampleBytes;
    if (r.frameBytes <= 0) return false;
    // Six frames, or more when one encoder frame would not fit beside a new source frame.
    const int64_t slots = std::max<int64_t>(6, r.chunkBytes / r.frameBytes + 2);
    r.ring.assign(size_t(slots * r.frameBytes), 0);
    r.input.assign(size_t(r.chunkBytes), 0);
    r.sound = ff.av_frame_alloc();
    if (!r.sound) return false;
    r.sound->format = r.audio->sample_fmt;
    r.sound->nb_samples = r.chunkSamples;
    r.sound->sample_rate = r.sampleRate;
    if (ff.av_channel_layout_copy(&r.sound->ch_layout, &r.audio->ch_layout) < 0) return false;
    if (ff.av_frame_get_buffer(r.sound, 0) < 0) return false;
    // 8-bit source sound is unsigned, and 16-bit sound is signed.
    const AVSampleFormat in = r.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (ff.swr_alloc_set_opts2(&r.resampler, &r.audio->ch_layout, r.audio->sample_fmt, r.sampleRate,
                               &r.audio->ch_layout, in, r.sampleRate, 0, nullptr) < 0 ||
        ff.swr_init(r.resampler) < 0)
        return false;
    r.packet = ff.av_packet_alloc();
    return r.packet != nullptr;
}

bool IsPlainName(const std::string& name) {
    // Only a bare file name is accepted, so the file cannot end up outside its Replay folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Drains what the encoders still hold: the last part-frame of sound, then both encoders.
uint32_t DrainEncoders(Recorder& r) {
    Ffmpeg& ff = g_ff;
    uint32_t failed = 0;
    // Sound left in the ring short of a whole chunk is encoded as one shorter frame: 1000 bytes of
    // stereo 16-bit sound gives 250 samples.
    const int64_t rest = r.buffered - r.encoded;
    if (rest > 0 && rest < r.chunkBytes) {
        const int64_t sampleBytes = int64_t(r.channels) * r.bits / 8;
        TakeFromRing(r, r.encoded, rest);
        failed |= EncodeSound(r, int32_t(rest / sampleBytes));
        r.encoded += rest;
    }
    // A null frame puts each encoder into flushing; WritePackets then takes its last packets until
    // end of file.
    if (ff.avcodec_send_frame(r.video, nullptr) >= 0) failed |= WritePackets(r, r.video, r.videoStream, false);
    if (ff.avcodec_send_frame(r.audio, nullptr) >= 0) failed |= WritePackets(r, r.audio, r.audioStream, true);
    return failed;
}

}  // namespace

void SetRecorderLibraryNames(const char* const* names) {
    // names must hold one entry per library, in the order of kLibCount; null restores the built-in
    // names.
    for (int i = 0; i < kLibCount; ++i) g_libNames[size_t(i)] = names ? names[i] : kRealNames[i];
    g_ffLoaded = false;  // bound again, by these names, at the next open
}

const uint16_t* RecorderLogo16() { return TheLogo().px16; }
const uint32_t* RecorderLogo32() { return TheLogo().px32; }

void StampRecorderLogo(void* picture, int32_t width, int32_t height, int32_t bytesPerPixel) {
    // The logo sits 5 pixels from the left and 30 rows above the bottom edge; pictures too small
    // for that are left untouched.
    if (!picture || width <= 146 || height < 30) return;
    const Logo& logo = TheLogo();
    const int32_t top = height - 30, left = 5;
    for (int32_t y = 0; y < kRecorderLogoHeight; ++y)
        for (int32_t x = 0; x < kRecorderLogoWidth; ++x) {
            const size_t at = size_t(top + y) * size_t(width) + size_t(left + x);
            const size_t l = size_t(y) * kRecorderLogoWidth + size_t(x);
            if (bytesPerPixel == 2) {
                uint16_t* p = static_cast<uint16_t*>(picture) + at;
                // 15-bit pixels keep bit 15 and the low two bits of each channel, and take each
                // channel's top three bits from the logo.
                if (logo.px16[l]) *p = uint16_t((*p & 0x8C63) | (logo.px16[l] & 0x739C));
            } else if (bytesPerPixel == 4) {
                uint32_t* p = static_cast<uint32_t*>(picture) + at;
                // 32-bit pixels take each channel's top three bits from the logo and keep all
                // other bits, the top byte included.
                if (logo.px32[l]) *p = (*p & ~0xE0E0E0u) | (logo.px32[l] & 0xE0E0E0u);
            }
        }
}

void BuildFrameRateTable(int32_t framesPerSecond, uint8_t* table) {
    if (framesPerSecond <= 0 || framesPerSecond > kRecorderMaxRate) return;
    // Every source frame starts out dropped (1).
    std::fill(table, table + framesPerSecond, uint8_t(1));
    // For each of the 30 output frames of a second, at j × 1000 / 30 ms, the source frame nearest
    // in time is kept (0), with ties going to the earlier frame. At 60 fps every even frame is
    // kept, and at 59 fps 30 of 59 are kept; below 30 fps several output times share one frame, so
    // fewer are kept.
    for (int32_t j = 0; j < 30; ++j) {
        const int32_t at = j * 1000 / 30;
        int32_t best = 0, bestDistance = INT32_MAX;
        for (int32_t i = 0; i < framesPerSecond; ++i) {
            const int32_t distance = std::abs(i * 1000 / framesPerSecond - at);
            if (distance < bestDistance) best = i, bestDistance = distance;
        }
        table[best] = 0;
    }
}

uint32_t OpenMatchRecorder(int32_t width, int32_t height, int32_t bytesPerPixel, double framesPerSecond,
                           int32_t sampleRate, int32_t channels, int32_t bitsPerSample, uint32_t flags,
                           const char* fileName) {
    if (g_rec) return 1;  // one recording at a time
    // The frame rate must lie in [1, kRecorderMaxRate + 1) so that its whole part fits the table;
    // writing the test as a negation also rejects NaN.
    if (width <= 0 || height <= 0 || (bytesPerPixel != 2 && bytesPerPixel != 4) || !(framesPerSecond >= 1) ||
        framesPerSecond >= kRecorderMaxRate + 1 || sampleRate <= 0 || channels <= 0 || channels > 8 ||
        (bitsPerSample != 8 && bitsPerSample != 16) || !fileName || !IsPlainName(fileName))
        return 1;
    if (!LoadFfmpeg()) return 1;
    Ffmpeg& ff = g_ff;

    auto* r = new Recorder;
    r->width = width;
    r->height = height;
    r->bytesPerPixel = bytesPerPixel;
    r->fps = framesPerSecond;
    // The whole part indexes the frame-rate table: 59.94 fps uses a 59-slot table.
    r->rate = int32_t(framesPerSecond);
    r->sampleRate = sampleRate;
    r->channels = channels;
    r->bits = bitsPerSample;
    r->flags = flags;

    // The container is guessed from the file name's extension, and its default video codec then
    // names the Replay sub-folder.
    const AVOutputFormat* of = ff.av_guess_format(nullptr, fileName, nullptr);
    if (!of) return Release(r), 1;
    const std::string kind = of->video_codec == AV_CODEC_ID_FLV1    ? "FLV"
                             : of->video_codec == AV_CODEC_ID_MPEG4 ? "AVI"
                                                                    : "WEBM";
    std::error_code ec;
    // Folder errors are not checked here; a folder that cannot be made shows up later as a failure
    // to open the file.
    const fs::path folder = fs::current_path(ec) / "Replay" / kind;
    fs::create_directories(folder, ec);
    r->path = (folder / fileName).string();
    if (r->path.size() > 1023) return Release(r), 1;

    if (ff.avformat_alloc_output_context2(&r->format, of, nullptr, r->path.c_str()) < 0 || !r->format ||
        !OpenStreams(*r, kind))
        return Release(r), 1;
    if (std::getenv("TOLVEX_DEBUG")) ff.av_dump_format(r->format, 0, r->path.c_str(), 1);
    if (!(of->flags & AVFMT_NOFILE)) {
        if (ff.avio_open(&r->format->pb, r->path.c_str(), AVIO_FLAG_WRITE) < 0) return Release(r), 1;
        r->fileOpen = true;
    }
    if (ff.avformat_write_header(r->format, nullptr) < 0) {
        // The path is copied out first because Release deletes the recorder that holds it.
        const std::string path = r->path;
        Release(r);
        fs::remove(path, ec);
        return 1;
    }
    r->headerWritten = true;
    BuildFrameRateTable(r->rate, r->table);
    r->framesWritten = 0;
    r->drift = 0;
    // The recorder becomes current only after every step has succeeded, so a failed open leaves no
    // recording behind.
    g_rec = r;
    return 0;
}

uint32_t WriteRecorderFrame(const void* picture, const void* sound, int32_t frame) {
    Recorder* rp = g_rec;
    // Without a recorder or a picture nothing happens and 0 is returned, and that frame's sound is
    // not kept either.
    if (!rp || !picture) return 0;
    Recorder& r = *rp;
    // The logo goes into the caller's frame buffer, as the picture is shown too.
    StampRecorderLogo(const_cast<void*>(picture), r.width, r.height, r.bytesPerPixel);

    uint32_t videoResult = 0;
    // Folds the frame number into 0..rate−1, negative numbers included: frame −1 at rate 60 gives
    // slot 59.
    const int32_t slot = ((frame % r.rate) + r.rate) % r.rate;
    const bool keep = r.table[slot] == 0;
    bool write;
    // When the pictures are ahead of the sound, frames are held back, and each frame the table
    // would keep pays off one frame of drift.
    if (r.drift > 0) {
        write = false;
        if (keep) --r.drift;
    } else if (r.drift == 0) {
        write = keep;
    } else {
        // When the pictures are behind, every frame is written, and each one the table would drop
        // makes up one frame.
        write = true;
        if (!keep) ++r.drift;
    }
    if (write) {
        ++r.framesWritten;
        videoResult = EncodeVideo(r, picture);
    }

    uint32_t audioResult = 0;
    if (sound) {
        // Each frame's sound follows the one before it in the ring.
        const int64_t size = int64_t(r.ring.size());
        const auto* bytes = static_cast<const uint8_t*>(sound);
        // sound must hold frameBytes bytes; they follow the previous frame's bytes in the ring and
        // wrap at its end.
        for (int64_t done = 0, at = r.buffered % size; done < r.frameBytes;) {
            const int64_t piece = std::min(r.frameBytes - done, size - at);
            std::memcpy(r.ring.data() + at, bytes + done, size_t(piece));
            done += piece;
            at = (at + piece) % size;
        }
        r.buffered += r.frameBytes;
        const int64_t perSecond = int64_t(r.channels) * r.bits / 8 * r.sampleRate;
        // Whole encoder frames are encoded as soon as enough sound waits: with 2940 bytes per
        // source frame and 4096-byte chunks, the second frame brings 5880 bytes and sends the
        // first chunk, leaving 1784.
        while (r.buffered >= r.encoded + r.chunkBytes) {
            TakeFromRing(r, r.encoded, r.chunkBytes);
            if (EncodeSound(r, r.chunkSamples) != 0) return 1;
            // Counts the sound encoded before this chunk, in output frames, as bytes × 30 / bytes
            // per second. At 176400 bytes a second, 88200 encoded bytes make 15 frames, so 17
            // pictures written gives a drift of 2.
            r.drift = r.framesWritten - int32_t(r.encoded * 30 / perSecond);
            r.encoded += r.chunkBytes;
        }
    }
    return videoResult | audioResult;
}

uint32_t CloseMatchRecorder() {
    Recorder* r = g_rec;
    if (!r) return 0;
    // g_rec is cleared first, so any later WriteRecorderFrame finds no recording.
    g_rec = nullptr;
    if (r->headerWritten) {
        // Only a file whose header was written gets its remaining packets and the trailer.
        DrainEncoders(*r);
        g_ff.av_write_trailer(r->format);
    }
    Release(r);
    return 0;
}
