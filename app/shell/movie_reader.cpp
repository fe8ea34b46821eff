/*
 * Decodes a movie on demand. Each request for a picture pulls packets from the container until the
 * video decoder yields one, and audio packets met on the way are decoded into a pending buffer
 * that the caller empties separately, so sound builds up only while pictures are being asked for.
 * The FFmpeg objects sit in one state block, and both decoders share one packet and one frame,
 * which are unreferenced after each use. Opening closes whatever was open before, so one reader
 * can serve several files in turn.
 */
#include "app/shell/movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {
// A decoded audio packet larger than this is refused (about 1 s of 8 ch 192 kHz).
constexpr int kMaxAudioSamplesPerPacket = 1 << 18;
// The pending sound is capped so that a movie without pictures cannot grow it.
constexpr size_t kMaxPendingAudio = size_t(1) << 24;
} // namespace

// Owns the FFmpeg objects. The null defaults matter: the free calls in Close accept null, so a
// reader that never opened or only half opened is torn down the same way.
struct MovieReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    SwsContext* scale = nullptr;
    SwrContext* resample = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<int16_t> pending;
    // Seconds per timestamp tick of the video stream, as a fraction; ReceiveVideo uses it to turn
    // timestamps into frame numbers.
    AVRational videoBase{0, 1};
};

MovieReader::MovieReader() : s_(new State) {}

MovieReader::~MovieReader() {
    Close();
    delete s_;
}

// Works in any state and may be repeated. The reset of the whole block also drops pending samples
// and the scaler pointer, which sws_freeContext takes by value and so cannot null itself.
void MovieReader::Close() {
    sws_freeContext(s_->scale);
    swr_free(&s_->resample);
    avcodec_free_context(&s_->video);
    avcodec_free_context(&s_->audio);
    avformat_close_input(&s_->format);
    av_packet_free(&s_->packet);
    av_frame_free(&s_->frame);
    *s_ = State{};
    width_ = height_ = audioRate_ = audioChannels_ = 0;
    rate_ = 0.0;
    nextFrame_ = 0;
    ended_ = flushed_ = false;
}

static AVCodecContext* OpenDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->thread_count = 1;
    // avcodec_free_context also nulls c, so a failure in either step returns null to the caller.
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0 ||
        avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

bool MovieReader::Open(const char* path) {
    Close();
    // The log level is global to the process, not to this reader.
    av_log_set_level(AV_LOG_QUIET);
    // A failed avformat_open_input frees the context and nulls the pointer, so there is nothing to
    // close here.
    if (!path || avformat_open_input(&s_->format, path, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(s_->format, nullptr) < 0) {
        Close();
        return false;
    }
    s_->videoIndex = av_find_best_stream(s_->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    s_->audioIndex = av_find_best_stream(s_->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s_->videoIndex < 0) {
        Close();
        return false;
    }
    const AVStream* vs = s_->format->streams[s_->videoIndex];
    // The average rate is preferred; r_frame_rate stands in when the container gives no average.
    // 30000/1001 becomes about 29.97.
    AVRational r = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    const double rate = r.den > 0 ? av_q2d(r) : 0.0;
    const int w = vs->codecpar->width;
    const int h = vs->codecpar->height;
    // The rate test is written as a negation so that NaN is refused too. The side limits bound the
    // picture buffer to 4096 x 4096 x 4 bytes.
    if (!(rate > 0.0 && rate <= kMaxFrameRate) || w <= 0 || h <= 0 || w > kMaxSide ||
        h > kMaxSide) {
        Close();
        return false;
    }
    s_->video = OpenDecoder(vs);
    s_->packet = av_packet_alloc();
    s_->frame = av_frame_alloc();
    if (!s_->video || !s_->packet || !s_->frame) {
        Close();
        return false;
    }
    s_->videoBase = vs->time_base;
    width_ = w;
    height_ = h;
    rate_ = rate;
    // Sound is optional: a failure in this block leaves a silent movie and Open still succeeds.
    if (s_->audioIndex >= 0) {
        const AVStream* as = s_->format->streams[s_->audioIndex];
        s_->audio = OpenDecoder(as);
        const int channels = s_->audio ? s_->audio->ch_layout.nb_channels : 0;
        const int sampleRate = s_->audio ? s_->audio->sample_rate : 0;
        if (channels > 0 && sampleRate >= 1000 && sampleRate <= 192000) {
            // More than two channels are mixed down to stereo by the resampler, so 6 becomes 2.
            // The sample rate stays the same on both sides.
            audioChannels_ = channels >= 2 ? 2 : 1;
            audioRate_ = sampleRate;
            AVChannelLayout out{};
            av_channel_layout_default(&out, audioChannels_);
            if (swr_alloc_set_opts2(&s_->resample, &out, AV_SAMPLE_FMT_S16, sampleRate,
                                    &s_->audio->ch_layout, s_->audio->sample_fmt, sampleRate, 0,
                                    nullptr) < 0 ||
                swr_init(s_->resample) < 0)
                swr_free(&s_->resample);
        }
        // Clearing the index and the decoder together keeps HasAudio, the reported format and the
        // packet routing in NextFrame in agreement.
        if (!s_->resample) {
            avcodec_free_context(&s_->audio);
            audioChannels_ = audioRate_ = 0;
            s_->audioIndex = -1;
        }
    }
    return true;
}

bool MovieReader::HasAudio() const { return s_->audio != nullptr; }

void MovieReader::DecodeAudioPacket() {
    if (avcodec_send_packet(s_->audio, s_->packet) < 0) return;
    while (avcodec_receive_frame(s_->audio, s_->frame) >= 0) {
        const int n = s_->frame->nb_samples;
        // The resampler was set up for one layout and sample format, so a frame that differs is
        // dropped, as is one that would push the pending sound over its cap.
        if (n > 0 && n <= kMaxAudioSamplesPerPacket &&
            s_->frame->ch_layout.nb_channels == s_->audio->ch_layout.nb_channels &&
            s_->frame->format == s_->audio->sample_fmt &&
            s_->pending.size() + size_t(n) * audioChannels_ <= kMaxPendingAudio) {
            const size_t at = s_->pending.size();
            // Room is made for the full n samples per channel, then trimmed to what was converted:
            // 1024 stereo samples reserve 2048 values, and a failed conversion leaves none.
            s_->pending.resize(at + size_t(n) * audioChannels_);
            uint8_t* out = reinterpret_cast<uint8_t*>(s_->pending.data() + at);
            const int got = swr_convert(s_->resample, &out, n,
                                        const_cast<const uint8_t**>(s_->frame->extended_data), n);
            s_->pending.resize(at + size_t(got > 0 ? got : 0) * audioChannels_);
        }
        av_frame_unref(s_->frame);
    }
}

bool MovieReader::ReceiveVideo(std::vector<uint8_t>* bgra, int64_t* frame) {
    AVFrame* f = s_->frame;
    while (avcodec_receive_frame(s_->video, f) >= 0) {
        // The output size is fixed at Open, so pictures of another size are skipped and the next
        // one is tried.
        if (f->width != width_ || f->height != height_ || f->format < 0) {
            av_frame_unref(f);
            continue;
        }
        s_->scale = sws_getCachedContext(s_->scale, width_, height_,
                                         static_cast<AVPixelFormat>(f->format), width_, height_,
                                         AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!s_->scale) {
            av_frame_unref(f);
            return false;
        }
        bgra->resize(size_t(width_) * height_ * 4);
        uint8_t* dst[4] = {bgra->data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {width_ * 4, 0, 0, 0};
        sws_scale(s_->scale, f->data, f->linesize, 0, height_, dst, dstStride);
        // The frame number on the movie's clock; never behind the previous one.
        int64_t number = nextFrame_;
        // With a 1/90000 time base and 29.97 pictures a second, timestamp 9009 gives 0.1001 s and
        // frame 3. If 2 was expected, 3 is reported and 4 is expected next; a late or repeated
        // timestamp just takes the expected number.
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
            const double t = double(f->best_effort_timestamp) * av_q2d(s_->videoBase) * rate_;
            if (std::isfinite(t) && t > double(number) && t < 1e9)
                number = static_cast<int64_t>(std::llround(t));
        }
        nextFrame_ = number + 1;
        *frame = number;
        av_frame_unref(f);
        return true;
    }
    return false;
}

bool MovieReader::NextFrame(std::vector<uint8_t>* bgra, int64_t* frame) {
    if (!s_->video || ended_) return false;
    for (;;) {
        // The decoder is emptied before it is fed, so it has room for the next packet.
        if (ReceiveVideo(bgra, frame)) return true;
        if (flushed_) {
            ended_ = true;
            return false;
        }
        // Decoders hold pictures back for reordering. At the end of the file, or on a read error,
        // the null packet makes the decoder release them, and the loop goes on until they are used
        // up.
        if (av_read_frame(s_->format, s_->packet) < 0) {
            avcodec_send_packet(s_->video, nullptr);
            flushed_ = true;
            continue;
        }
        if (s_->packet->stream_index == s_->videoIndex) avcodec_send_packet(s_->video, s_->packet);
        else if (s_->packet->stream_index == s_->audioIndex && s_->audio) DecodeAudioPacket();
        av_packet_unref(s_->packet);
    }
}

// Appends to what out already holds; the caller clears it if only new samples are wanted.
void MovieReader::TakeAudio(std::vector<int16_t>* out) {
    out->insert(out->end(), s_->pending.begin(), s_->pending.end());
    s_->pending.clear();
}
