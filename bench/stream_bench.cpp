/*
 * Times reads of a memory stream in small pieces and sets them beside plain memcpy of the same
 * pieces, so the gap between the two is the stream layer's cost per call. Both run at 4096 and at
 * 64 bytes a piece.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/engine_run.h"
#include "engine/src/plcore/stream.h"

namespace {

// A multiple of both piece sizes, so the loops end exactly at the last byte: 4096 reads of 4096
// bytes, or 262144 reads of 64.
constexpr size_t kBytes = 16u << 20;

// Reading a 16 MiB memory stream in pieces of state.range(0) bytes.
void BM_StreamRead(benchmark::State& state) {
    BenchEngine engine(HeadlessBenchOptions());
    std::vector<uint8_t> data(kBytes, 0x5A), out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        StreamMemory m{data.data(), static_cast<uint32_t>(data.size())};
        // Opened anew in each iteration, so reading starts again at the first byte.
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
        const uint32_t piece = static_cast<uint32_t>(out.size());
        for (size_t done = 0; done < kBytes; done += piece) {
            benchmark::DoNotOptimize(StreamRead(s, out.data(), piece));
        }
        StreamClose(s, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_StreamRead)->Arg(4096)->Arg(64);

// The same bytes copied with memcpy in the same pieces.
void BM_MemcpyPieces(benchmark::State& state) {
    std::vector<uint8_t> data(kBytes, 0x5A), out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const size_t piece = out.size();
        for (size_t done = 0; done < kBytes; done += piece) {
            std::memcpy(out.data(), data.data() + done, piece);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyPieces)->Arg(4096)->Arg(64);

} // namespace
