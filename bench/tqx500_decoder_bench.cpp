/*
 * Measures how fast FrameDecoder cuts a byte stream into frames, alone and together with
 * decodeSamples. Both benchmarks build the same synthetic stream once, before the timed loop, then
 * feed it in order, chunk by chunk, to a decoder created anew for each iteration. Frame and byte
 * totals grow over all iterations and become the reported rates.
 */
#include "tqx500/frame_decoder.h"
#include "tqx500/protocol.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace mirast::tqx500;

// A sample stream as the device sends it at full rate: plain and electrical
// sample frames with an occasional acknowledgement in between.
std::vector<std::uint8_t> sampleStream(std::size_t frames)
{
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < frames; ++i) {
        const bool electrical = i % 2 == 1;
        std::vector<std::uint8_t> frame(140, 0);
        frame[0] = electrical ? kFrameElectricalSamples : kFrameSamples;
        // The sample count sits above the lowest bit, so 15 is stored as 30.
        frame[1] = electrical ? 15 << 1 : 0;
        writeU16(frame, 2, static_cast<std::uint16_t>(i));
        writeU32(frame, 4, static_cast<std::uint32_t>(i));
        // The 32 words fill bytes 12 to 139; in electrical frames the writes below replace the
        // last two.
        for (std::size_t s = 0; s < 32; ++s)
            writeU32(frame, 12 + 4 * s, static_cast<std::uint32_t>(i * 32 + s));
        if (electrical) {
            writeU16(frame, 132, 0x7FFF);
            frame[134] = 1;
            frame[135] = 1;
            writeU32(frame, 136, 7);
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
        // An 8-byte acknowledgement follows every 64th frame, so later frames shift against the
        // chunk grid.
        if (i % 64 == 63) {
            const std::uint8_t ack[8] = {kFrameAck, 6, 0, 0, 1, 0, 0, 0};
            stream.insert(stream.end(), ack, ack + 8);
        }
    }
    return stream;
}

// Feeds the stream in chunks of range(0) bytes; a chunk size that is not a
// multiple of the frame length leaves a partial frame pending every time.
void BM_FrameDecoderCut(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream = sampleStream(8192);
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::size_t frames = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            // The last chunk is cut to what remains, keeping subspan within the stream.
            const std::size_t n = std::min(chunk, stream.size() - at);
            const auto cut = decoder.feed(std::span(stream).subspan(at, n));
            frames += cut.size();
            benchmark::DoNotOptimize(cut.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
// 64 bytes is less than one 140-byte frame; 1000 holds 7 frames and 20 bytes over.
BENCHMARK(BM_FrameDecoderCut)->Arg(64)->Arg(1000)->Arg(16384);

void BM_FrameDecoderCutAndDecodeSamples(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream = sampleStream(8192);
    std::size_t frames = 0;
    std::int64_t sum = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, stream.size() - at);
            for (const Frame& frame : decoder.feed(std::span(stream).subspan(at, n))) {
                // Acknowledgements are no sample frames, so they must not reach decodeSamples or
                // the item count.
                if (frame[0] != kFrameSamples && frame[0] != kFrameElectricalSamples)
                    continue;
                const SampleFrame samples = decodeSamples(frame);
                sum += samples.samples[0];
                ++frames;
            }
        }
    }
    // Using the sum keeps the compiler from discarding the decoding as unused work.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_FrameDecoderCutAndDecodeSamples);

} // namespace
