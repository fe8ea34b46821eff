// Reads a movie file through FFmpeg: the first video stream decoded to
// 32-bit BGRA pictures in order, the first audio stream's samples converted
// to interleaved signed 16-bit (mono or stereo) as they come in the file.
#pragma once

#include <cstdint>
#include <vector>

class MovieReader {
public:
    static constexpr int32_t kMaxSide = 4096;
    static constexpr double kMaxFrameRate = 240.0;

    MovieReader();
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    // False when the file cannot be read or holds no usable video stream.
    bool Open(const char* path);
    void Close();

    bool HasAudio() const;
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    double FrameRate() const { return rate_; }
    int32_t AudioRate() const { return audioRate_; }
    int32_t AudioChannels() const { return audioChannels_; }

    // Decodes the next picture (Width() x Height() x 4 bytes, rows top first)
    // and its frame number on the clock; false at the end or on a bad stream.
    bool NextFrame(std::vector<uint8_t>* bgra, int64_t* frame);
    // Moves the samples decoded so far (interleaved) into out.
    void TakeAudio(std::vector<int16_t>* out);
    bool AtEnd() const { return ended_; }

private:
    struct State;
    bool ReceiveVideo(std::vector<uint8_t>* bgra, int64_t* frame);
    void DecodeAudioPacket();

    State* s_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double rate_ = 0.0;
    int32_t audioRate_ = 0;
    int32_t audioChannels_ = 0;
    int64_t nextFrame_ = 0;
    bool ended_ = false;
    bool flushed_ = false;
};
