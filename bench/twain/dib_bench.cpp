// A native transfer's DIB of an A4 page at 300 dpi (2480 x 3508, 24 bits)
// turned into the display bitmap, and the same page assembled from 64 KiB
// memory-transfer strips, each against a plain copy of the same bytes into a
// block of the same size; the conversion also against Qt's BMP reader, which
// turns the same DIB (behind a file header) into a 32-bit QImage. The ratios
// (medians of the repetitions, CPU time) are printed at the end.
#include "platform/system/global_memory.h"
#include "platform/system/windows_types.h"
#include "twain/core/dib.h"
#include "twain/core/strip_assembler.h"

#include <QByteArray>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr std::size_t kStrip = 64 * 1024;

struct Fixture
{
    std::vector<std::uint8_t> dib;    // header + bottom-up BGR rows
    std::vector<std::uint8_t> stream; // the same rows as a source sends them: RGB, top first
    QByteArray bmp;                   // file header + dib
    platform::BitmapInfoHeader header{};
    std::size_t stride = 0;
};

const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture f;
        f.stride = static_cast<std::size_t>(twain::dib::rowStride(24, kWidth));
        f.header.biSize = 40;
        f.header.biWidth = kWidth;
        f.header.biHeight = kHeight;
        f.header.biPlanes = 1;
        f.header.biBitCount = 24;
        f.header.biSizeImage = static_cast<std::uint32_t>(f.stride * kHeight);
        f.dib.resize(sizeof f.header + f.stride * kHeight);
        std::memcpy(f.dib.data(), &f.header, sizeof f.header);
        f.stream.resize(f.stride * kHeight);
        // A scanned page: paper tone with grain, text-like strokes.
        unsigned seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* top = f.stream.data() + std::size_t(y) * f.stride;
            std::uint8_t* row =
                f.dib.data() + sizeof f.header + std::size_t(kHeight - 1 - y) * f.stride;
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = int((seed >> 16) & 7);
                const bool ink = (y % 60 < 30) && ((x / 7 + y / 3) % 11 < 3);
                const std::uint8_t r = std::uint8_t((ink ? 30 : 240) - grain);
                const std::uint8_t g = std::uint8_t((ink ? 30 : 236) - grain);
                const std::uint8_t b = std::uint8_t((ink ? 40 : 228) - grain);
                top[3 * x] = r, top[3 * x + 1] = g, top[3 * x + 2] = b;
                row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
            }
        }
        platform::BitmapFileHeader file{};
        file.bfType = 0x4D42; // "BM"
        file.bfSize = static_cast<std::uint32_t>(sizeof file + f.dib.size());
        file.bfOffBits = sizeof file + sizeof f.header;
        f.bmp.append(reinterpret_cast<const char*>(&file), sizeof file);
        f.bmp.append(reinterpret_cast<const char*>(f.dib.data()), qsizetype(f.dib.size()));
        return f;
    }();
    return f;
}

using Block = std::unique_ptr<void, decltype(&platform::globalFree)>;

void BM_Convert_Ours(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        twain::DisplayBitmap bitmap;
        if (!twain::dib::toDisplayBitmap(f.dib.data(), f.dib.size(), bitmap))
            throw std::runtime_error("conversion refused the page");
        benchmark::DoNotOptimize(bitmap.pixels.data());
    }
}

void BM_Convert_QImage(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const QImage image = QImage::fromData(f.bmp, "BMP");
        if (image.width() != kWidth)
            throw std::runtime_error("Qt did not read the page");
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The same bytes into a display-bitmap-sized block, as a plain copy.
void BM_Convert_Copy(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::vector<std::uint32_t> out(std::size_t(kWidth) * kHeight);
        std::memcpy(out.data(), f.dib.data(), f.dib.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Strips_Ours(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        Block dib(twain::makeMemoryDib(f.header, {}), &platform::globalFree);
        auto* pixels = static_cast<std::uint8_t*>(dib.get()) + sizeof f.header;
        twain::StripAssembler assembler(pixels, f.stride * kHeight, f.stride, kWidth, kHeight,
                                        true);
        int rows = 0;
        const twain::StripAssembler::RowDone progress = [&rows](std::int32_t done) { rows = done; };
        for (std::size_t at = 0; at < f.stream.size(); at += kStrip)
            assembler.appendStrip(f.stream.data() + at, kStrip,
                                  std::uint32_t(std::min(kStrip, f.stream.size() - at)), progress);
        if (rows != kHeight)
            throw std::runtime_error("assembly incomplete");
        benchmark::DoNotOptimize(pixels);
    }
}

// The same strips copied one after another into a block of the same size.
void BM_Strips_Copy(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        Block block(platform::globalAlloc(sizeof f.header + f.stride * kHeight),
                    &platform::globalFree);
        auto* out = static_cast<std::uint8_t*>(block.get()) + sizeof f.header;
        for (std::size_t at = 0; at < f.stream.size(); at += kStrip)
            std::memcpy(out + at, f.stream.data() + at, std::min(kStrip, f.stream.size() - at));
        benchmark::DoNotOptimize(out);
    }
}

// Every side runs in this process on one thread, so process CPU time is what
// each costs, whatever else the machine runs; run.sh also interleaves the
// repetitions at random.
#define VELTOR_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(7)
VELTOR_BENCH(BM_Convert_Ours);
VELTOR_BENCH(BM_Convert_Copy);
VELTOR_BENCH(BM_Convert_QImage);
VELTOR_BENCH(BM_Strips_Ours);
VELTOR_BENCH(BM_Strips_Copy);

// Keeps the medians and prints the ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool met = true;
    for (const auto& [what, ours, theirs, goal] :
         {std::tuple{"DIB to display bitmap (ours / plain copy)", "BM_Convert_Ours",
                     "BM_Convert_Copy", 2.0},
          std::tuple{"DIB to display bitmap (ours / QImage BMP read)", "BM_Convert_Ours",
                     "BM_Convert_QImage", 1.0},
          std::tuple{"64 KiB strips to bitmap (ours / plain copy)", "BM_Strips_Ours",
                     "BM_Strips_Copy", 1.5}}) {
        const auto a = reporter.medians.find(ours), b = reporter.medians.find(theirs);
        if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0)
            continue;
        const double ratio = a->second / b->second;
        met = met && ratio <= goal;
        std::printf("ratio %-48s %.3f (goal <= %.2f)\n", what, ratio, goal);
    }
    return met ? 0 : 1;
}
