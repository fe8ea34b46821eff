// The intro movie: an AVI of uncompressed 24-bit frames with a 16-bit PCM
// sound track, written chunk by chunk (no time stamps, no encoder tags).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

namespace {

// Open and Close go in pairs, the innermost closed first: Close counts all bytes up to the present
// end of the buffer, so a chunk closed too late would take in what follows it.
struct Riff : ByteWriter {
    // Opens a chunk (or a list when `list` is given); returns where its size goes.
    size_t Open(const char* id, const char* list = nullptr) {
        Four(id);
        const size_t at = b.size();
        U32(0);
        if (list) Four(list);
        return at;
    }
    void Close(size_t at) {
        // The size leaves out its own four bytes: with the size field at 100 and a body of 40
        // bytes the buffer ends at 144, and 144 - 100 - 4 = 40. It is patched in low byte first.
        const auto size = static_cast<uint32_t>(b.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        // RIFF chunks start at even offsets. The pad byte is added after the size is taken, so the
        // chunk does not count it but the enclosing ones, closed later, do.
        if (b.size() % 2) b.push_back(0);
    }
};

} // namespace

void WriteMovie(OutputSet& out, const Faces& faces) {
    const MovieSpec spec = IntroMovie();
    const int frames = spec.fps * spec.seconds;
    const int samples = kMovieRate * spec.seconds;
    const std::vector<int16_t> sound = MovieSoundTrack(spec.seconds);
    // Rows are written without padding, while 24-bit DIB rows are aligned to four bytes, so the
    // spec's width has to be a multiple of 4.
    const uint32_t frameBytes = static_cast<uint32_t>(spec.width * spec.height * 3);

    Riff r;
    const size_t riff = r.Open("RIFF", "AVI ");
    const size_t hdrl = r.Open("LIST", "hdrl");
    size_t c = r.Open("avih");
    // Microseconds per frame, rounded down: 15 frames a second give 66666.
    r.U32(static_cast<uint32_t>(1000000 / spec.fps));
    r.U32(frameBytes * static_cast<uint32_t>(spec.fps) + kMovieRate * 2);
    r.U32(0);
    r.U32(0x10); // has an index
    r.U32(static_cast<uint32_t>(frames));
    r.U32(0);
    r.U32(2);
    r.U32(frameBytes);
    r.U32(static_cast<uint32_t>(spec.width));
    r.U32(static_cast<uint32_t>(spec.height));
    for (int i = 0; i < 4; ++i) r.U32(0);
    r.Close(c);
    // Video stream.
    size_t strl = r.Open("LIST", "strl");
    c = r.Open("strh");
    r.Four("vids");
    r.Four("DIB ");
    r.U32(0);
    r.U32(0);
    r.U32(0);
    r.U32(1);
    r.U32(static_cast<uint32_t>(spec.fps));
    r.U32(0);
    r.U32(static_cast<uint32_t>(frames));
    r.U32(frameBytes);
    r.U32(0xFFFFFFFFu);
    r.U32(0);
    r.U16(0);
    r.U16(0);
    r.U16(static_cast<uint16_t>(spec.width));
    r.U16(static_cast<uint16_t>(spec.height));
    r.Close(c);
    c = r.Open("strf");
    r.U32(40);
    r.U32(static_cast<uint32_t>(spec.width));
    r.U32(static_cast<uint32_t>(spec.height)); // rows from the bottom
    r.U16(1);
    r.U16(24);
    r.U32(0);
    r.U32(frameBytes);
    for (int i = 0; i < 4; ++i) r.U32(0);
    r.Close(c);
    r.Close(strl);
    // Sound stream.
    strl = r.Open("LIST", "strl");
    c = r.Open("strh");
    r.Four("auds");
    r.U32(0);
    r.U32(0);
    r.U32(0);
    r.U32(0);
    r.U32(1);
    r.U32(kMovieRate);
    r.U32(0);
    r.U32(static_cast<uint32_t>(samples));
    // Room for the largest sound chunk of one frame. At 22050 Hz and 12 frames a second a frame
    // has 1837.5 samples, so a chunk holds up to 1838 (3676 bytes), and this gives 3677.
    r.U32(kMovieRate * 2 / static_cast<uint32_t>(spec.fps) + 2);
    r.U32(0xFFFFFFFFu);
    r.U32(2);
    for (int i = 0; i < 4; ++i) r.U16(0);
    r.Close(c);
    c = r.Open("strf");
    r.U16(1);
    r.U16(1);
    r.U32(kMovieRate);
    r.U32(kMovieRate * 2);
    r.U16(2);
    r.U16(16);
    r.U16(0);
    r.Close(c);
    r.Close(strl);
    r.Close(hdrl);

    struct Entry {
        char id[4];
        uint32_t offset, size;
    };
    std::vector<Entry> index;
    const size_t movi = r.Open("LIST", "movi");
    // `movi` is where the list's size sits, so the type word is 4 further on; the first chunk's id
    // gets offset 4.
    const size_t moviData = movi + 4; // offsets count from the list's type word
    int sampleAt = 0;
    for (int f = 0; f < frames; ++f) {
        const Canvas picture = MovieFrame(faces, f, frames);
        size_t at = r.Open("00db");
        index.push_back(
            {{'0', '0', 'd', 'b'}, static_cast<uint32_t>(at - 4 - moviData), frameBytes});
        for (int y = spec.height - 1; y >= 0; --y) {
            for (int x = 0; x < spec.width; ++x) {
                const Colour p = picture.Get(x, y);
                r.b.push_back(p.b);
                r.b.push_back(p.g);
                r.b.push_back(p.r);
            }
        }
        r.Close(at);
        // Counted from the start rather than per frame, so rounding never adds up: 22050 samples
        // over 12 frames end at 1837, 3675 and so on, and the last frame ends exactly at
        // `samples`. The product is taken in 64 bits because it can outgrow an int.
        const int until = static_cast<int>(static_cast<int64_t>(samples) * (f + 1) / frames);
        at = r.Open("01wb");
        index.push_back({{'0', '1', 'w', 'b'},
                         static_cast<uint32_t>(at - 4 - moviData),
                         static_cast<uint32_t>((until - sampleAt) * 2)});
        for (; sampleAt < until; ++sampleAt)
            r.U16(static_cast<uint16_t>(sound[static_cast<size_t>(sampleAt)]));
        r.Close(at);
    }
    r.Close(movi);
    c = r.Open("idx1");
    for (const Entry& e : index) {
        r.b.insert(r.b.end(), e.id, e.id + 4);
        // Marks the pictures ('d' in "00db") as key frames, since each is complete in itself;
        // sound entries get 0.
        r.U32(e.id[2] == 'd' ? 0x10u : 0u);
        r.U32(e.offset);
        r.U32(e.size);
    }
    r.Close(c);
    r.Close(riff);
    out.Add("images/zelvo.avi", std::move(r.b));
}

} // namespace mkdata
