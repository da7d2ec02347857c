// The picture converter: 4:2:0 to B,G,R at widths whose lines go in place (640, 360) and at one whose
// tight lines go through padded copies (644), into buffers with the rule's slack and into exact ones,
// top-down and bottom-up (a media sample's layout).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tarsel/picture.h"
#include "tarsel/picture_converter.h"

namespace {

void BM_PictureConverterI420ToBgr(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = 480;
    const bool exact = state.range(1) != 0, bottomUp = state.range(2) != 0;
    const tarsel::PictureFormat from{tarsel::PixelFormat::I420, width, height};
    const tarsel::PictureFormat to{tarsel::PixelFormat::Bgr24, width, height, bottomUp};
    std::vector<std::uint8_t> source(from.bufferBytes());
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> dest(exact ? to.imageBytes() : to.bufferBytes());
    tarsel::PictureConverter converter;
    for (auto _ : state) {
        converter.convert(from, source.data(), source.size(), to, dest.data(), dest.size());
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetLabel(std::string(exact ? "exact buffer" : "buffer with slack") +
                   (bottomUp ? ", bottom-up" : ""));
}
BENCHMARK(BM_PictureConverterI420ToBgr)
    ->ArgsProduct({{640, 360, 644}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
