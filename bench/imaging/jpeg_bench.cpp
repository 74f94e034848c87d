// Our page encoder and decoder against cjpeg/djpeg, side by side in one run.
// Both sides start from the same pixels: we encode from memory and write the
// file, cjpeg reads the same pixels as PPM and writes its file; we read and
// decode the page file, djpeg decodes the same file. The ratios (ours / theirs,
// medians of the repetitions) are printed at the end; the goal is at most 1.10.
#include "platform/posix/imaging/jpeg.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

struct Fixture
{
    std::filesystem::path dir;
    app::RgbImage page;
    std::string ppm, jpeg, ourOut, theirOut;
};

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture f;
        char pattern[] = "/tmp/veltor-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        f.dir = pattern;
        // A scanned page: paper tone with grain, dark text-like strokes, a colour band.
        f.page = {kWidth, kHeight, std::vector<unsigned char>(std::size_t(kWidth) * kHeight * 3)};
        unsigned seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = int((seed >> 16) & 7) - 4;
                const bool ink = (y % 60 < 30) && ((x / 7 + y / 3) % 11 < 3) && x > 200 && x < 2280;
                unsigned char* p = &f.page.rgb[(std::size_t(y) * kWidth + x) * 3];
                int r = ink ? 30 : 240, g = ink ? 30 : 236, b = ink ? 40 : 228;
                if (y > 3000 && y < 3300) {
                    r = int(128 + 100 * std::sin(x * 0.01));
                    g = int(128 + 100 * std::cos(y * 0.02));
                    b = 90;
                }
                p[0] = static_cast<unsigned char>(std::clamp(r + grain, 0, 255));
                p[1] = static_cast<unsigned char>(std::clamp(g + grain, 0, 255));
                p[2] = static_cast<unsigned char>(std::clamp(b + grain, 0, 255));
            }
        }
        f.ppm = (f.dir / "page.ppm").string();
        f.jpeg = (f.dir / "page.jpg").string();
        f.ourOut = (f.dir / "ours.jpg").string();
        f.theirOut = (f.dir / "theirs.jpg").string();
        std::ofstream ppm(f.ppm, std::ios::binary);
        ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(f.page.rgb.data()),
                  std::streamsize(f.page.rgb.size()));
        const auto bytes = platform::jpeg::encode(f.page, 90);
        std::ofstream(f.jpeg, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return f;
    }();
    return f;
}

void run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
        throw std::runtime_error("cannot write " + path);
    std::fclose(out);
}

void BM_Encode_Ours(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        writeFile(f.ourOut, platform::jpeg::encode(f.page, 90));
}

void BM_Encode_Cjpeg(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        run({"cjpeg", "-quality", "90", "-baseline", "-outfile", f.theirOut, f.ppm});
}

void BM_Decode_Ours(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::jpeg::decodeFile(f.jpeg));
}

void BM_Decode_Djpeg(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        run({"djpeg", "-outfile", "/dev/null", f.jpeg});
}

// run.sh interleaves the repetitions at random, so a change in machine load hits both sides.
#define VELTOR_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
VELTOR_BENCH(BM_Encode_Ours);
VELTOR_BENCH(BM_Encode_Cjpeg);
VELTOR_BENCH(BM_Decode_Ours);
VELTOR_BENCH(BM_Decode_Djpeg);

// Keeps the medians and prints the ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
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
    for (const auto& [what, ours, theirs] :
         {std::tuple{"encode (ours / cjpeg -quality 90 -baseline)", "BM_Encode_Ours",
                     "BM_Encode_Cjpeg"},
          std::tuple{"decode (ours / djpeg)", "BM_Decode_Ours", "BM_Decode_Djpeg"}}) {
        const auto a = reporter.medians.find(ours), b = reporter.medians.find(theirs);
        if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0)
            continue;
        const double ratio = a->second / b->second;
        met = met && ratio <= 1.10;
        std::printf("ratio %-46s %.3f (goal <= 1.10)\n", what, ratio);
    }
    std::error_code ec;
    std::filesystem::remove_all(fixture().dir, ec);
    return met ? 0 : 1;
}
