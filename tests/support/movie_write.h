// Writes a small AVI through FFmpeg for tests: uncompressed pictures whose
// top and bottom halves have given colours, and an optional 16-bit PCM tone.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

// Describes a small test AVI and writes it with FFmpeg. For each frame WriteTestMovie fills a
// two-colour picture and, with sound on, a matching stretch of a 440 Hz tone, and passes both
// through Encode to the muxer. Once ok turns false the remaining encoding and writing is skipped,
// and control falls to the shared clean-up at the end.
struct TestMovie {
    int width = 32;
    int height = 24;
    int fps = 10;
    // Its size sets the number of frames; bottom is read at the same indices and must be at least
    // as long.
    std::vector<uint32_t> top;    // 0xRRGGBB per frame
    std::vector<uint32_t> bottom; // 0xRRGGBB per frame
    int audioRate = 22050;        // 0: no sound stream
    int channels = 1;
};

namespace movie_write_detail {
// Sends one frame and writes every packet the encoder has ready; a null frame flushes the encoder
// at the end.
inline bool Encode(AVCodecContext* c, AVFrame* f, AVFormatContext* out, AVStream* st) {
    if (avcodec_send_frame(c, f) < 0) return false;
    AVPacket* p = av_packet_alloc();
    bool ok = p != nullptr;
    while (ok && avcodec_receive_packet(c, p) >= 0) {
        // The muxer may choose its own stream time base when the header is written, so timestamps
        // are converted from the encoder's units.
        av_packet_rescale_ts(p, c->time_base, st->time_base);
        p->stream_index = st->index;
        // This call takes over the packet's data and leaves p blank for the next round.
        ok = av_interleaved_write_frame(out, p) >= 0;
    }
    av_packet_free(&p);
    return ok;
}
} // namespace movie_write_detail

// Samples per channel of the tone for frame i.
inline int TestMovieSamplesPerFrame(const TestMovie& m) { return m.audioRate / m.fps; }

inline bool WriteTestMovie(const char* path, const TestMovie& m) {
    using namespace movie_write_detail;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path) < 0) return false;
    bool ok = true;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    AVCodecContext* v = avcodec_alloc_context3(vcodec);
    v->width = m.width;
    v->height = m.height;
    v->pix_fmt = AV_PIX_FMT_BGR24;
    // One tick is one frame, so the frame index serves directly as pts.
    v->time_base = AVRational{1, m.fps};
    v->framerate = AVRational{m.fps, 1};
    AVStream* vs = avformat_new_stream(out, nullptr);
    ok = ok && avcodec_open2(v, vcodec, nullptr) >= 0 &&
         avcodec_parameters_from_context(vs->codecpar, v) >= 0;
    vs->time_base = v->time_base;
    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    if (ok && m.audioRate > 0) {
        const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        a = avcodec_alloc_context3(acodec);
        a->sample_rate = m.audioRate;
        a->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&a->ch_layout, m.channels);
        a->time_base = AVRational{1, m.audioRate};
        as = avformat_new_stream(out, nullptr);
        ok = avcodec_open2(a, acodec, nullptr) >= 0 &&
             avcodec_parameters_from_context(as->codecpar, a) >= 0;
        as->time_base = a->time_base;
    }
    ok = ok && avio_open(&out->pb, path, AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVFrame* f = av_frame_alloc();
    // Whole samples only: 22050 / 10 gives 2205 per frame.
    const int per = m.audioRate > 0 ? TestMovieSamplesPerFrame(m) : 0;
    for (size_t i = 0; ok && i < m.top.size(); ++i) {
        // The same AVFrame carries pictures and sound in turn, so the previous contents are
        // released before new fields and buffers are set.
        av_frame_unref(f);
        f->format = v->pix_fmt;
        f->width = m.width;
        f->height = m.height;
        ok = av_frame_get_buffer(f, 0) >= 0;
        for (int y = 0; ok && y < m.height; ++y) {
            // With height 24, rows 0 to 11 take the top colour and 12 to 23 the bottom; an odd
            // height gives the bottom the extra row.
            const uint32_t c = y < m.height / 2 ? m.top[i] : m.bottom[i];
            for (int x = 0; x < m.width; ++x) {
                // Rows are stepped by linesize, which may exceed width * 3 through padding.
                uint8_t* px = f->data[0] + y * f->linesize[0] + x * 3;
                // BGR24 stores blue first: 0xFF8000 becomes 00, 80, FF.
                px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);
            }
        }
        f->pts = int64_t(i);
        ok = ok && Encode(v, f, out, vs);
        if (ok && a) {
            av_frame_unref(f);
            f->format = a->sample_fmt;
            f->nb_samples = per;
            f->sample_rate = a->sample_rate;
            av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
            ok = av_frame_get_buffer(f, 0) >= 0;
            auto* s = reinterpret_cast<int16_t*>(f->data[0]);
            for (int k = 0; ok && k < per; ++k) {
                // Time counts from the movie's start, not the frame's, so the sine runs on without
                // a jump: frame 1 begins at sample 2205, or 0.1 s.
                const double t = double(int64_t(i) * per + k) / m.audioRate;
                for (int ch = 0; ch < m.channels; ++ch)
                    s[k * m.channels + ch] = int16_t(8000.0 * std::sin(2 * M_PI * 440.0 * t));
            }
            f->pts = int64_t(i) * per;
            ok = ok && Encode(a, f, out, as);
        }
    }
    // Both encoders are flushed before the trailer, since no packet may follow it.
    ok = ok && Encode(v, nullptr, out, vs) && (!a || Encode(a, nullptr, out, as));
    ok = ok && av_write_trailer(out) >= 0;
    av_frame_free(&f);
    avcodec_free_context(&v);
    avcodec_free_context(&a);
    // The file is closed through out, so this precedes freeing out; pb is null if opening failed.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}
