// Reads a recorded video back with libavformat and libavcodec: its codecs, size and frame
// rate, where its streams end, and the number each decoded picture carries in eight black
// or white stripes across its upper rows (pictures of other kinds read as some number).
#pragma once
#include <algorithm>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace recordertest {

constexpr int kWidth = 304, kHeight = 224;
constexpr int kStripes = 8, kStripeRows = 150;

struct ReadBack {
    bool opened = false;
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    double frameRate = 0, audioEnd = 0, videoEnd = 0;  // ends in seconds
    int videoPackets = 0;
    std::vector<int> stamps;  // the number each decoded picture carries
};

inline ReadBack Read(const std::filesystem::path& file) {
    ReadBack out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return out;
    out.opened = avformat_find_stream_info(format, nullptr) >= 0;
    const int vi = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi < 0 || ai < 0) {
        avformat_close_input(&format);
        return out;
    }
    AVStream* vs = format->streams[vi];
    AVStream* as = format->streams[ai];
    out.video = vs->codecpar->codec_id;
    out.audio = as->codecpar->codec_id;
    out.width = vs->codecpar->width;
    out.height = vs->codecpar->height;
    out.frameRate = av_q2d(av_guess_frame_rate(format, vs, nullptr));

    const AVCodec* codec = avcodec_find_decoder(out.video);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, vs->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto collect = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            int n = 0;
            for (int s = 0; s < kStripes; ++s) {
                const int x = (s * kWidth / kStripes + kWidth / kStripes / 2) * frame->width / kWidth;
                const int y = (kStripeRows / 2) * frame->height / kHeight;
                if (frame->data[0][y * frame->linesize[0] + x] > 128) n |= 1 << s;
            }
            out.stamps.push_back(n);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == vi) {
            ++out.videoPackets;
            // AVI keeps decoding times only.
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            out.videoEnd = std::max(out.videoEnd, double(at + std::max<int64_t>(packet->duration, 1)) * av_q2d(vs->time_base));
            avcodec_send_packet(decoder, packet);
            collect();
        } else if (packet->stream_index == ai) {
            out.audioEnd = std::max(out.audioEnd, double(packet->pts + packet->duration) * av_q2d(as->time_base));
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    collect();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}

}  // namespace recordertest
