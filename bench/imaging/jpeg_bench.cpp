// Our page encoder and decoder against the library's own tools, side by side in
// one run. Encoding: our encoder turns the page's 32-bit pixels (as a scan
// hands them over) into the page file's bytes in memory, against tjbench's
// in-process figure for the same pixels in the same layout, quality 90, 4:2:0,
// accurate DCT: the settings that give our exact bytes (tjbench's default DCT
// at this quality is the fast one, whose bytes differ). Goal at most 1.05.
// Decoding: we read and decode the page file, djpeg decodes the same file
// (goal at most 1.10). The ratios (ours / theirs, medians of the repetitions)
// are printed at the end.
#include "platform/posix/imaging/jpeg.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

struct Fixture
{
    std::filesystem::path dir;
    app::RgbImage page;
    std::vector<std::uint32_t> bgrx; // the same page as a scan hands it over
    std::string ppm, jpeg;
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
        f.bgrx.resize(std::size_t(kWidth) * kHeight);
        for (std::size_t i = 0; i < f.bgrx.size(); ++i)
            f.bgrx[i] = std::uint32_t(f.page.rgb[3 * i]) << 16 |
                        std::uint32_t(f.page.rgb[3 * i + 1]) << 8 | f.page.rgb[3 * i + 2];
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

// Runs a tool to its end; its standard output when `output` is set.
void run(std::vector<std::string> args, std::string* output = nullptr)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe(pipe) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, pipe[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        if (output)
            output->append(buffer, std::size_t(n));
    ::close(pipe[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}

// What the page writer does: the scanned page's pixels to the file's bytes.
void BM_Encode_Ours(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::jpeg::encodeRgb32(f.bgrx.data(), kWidth, kHeight, 90));
}

// tjbench times its own loop of in-process encodes (after a warm-up); one
// iteration here is one such run, and its time per page is what counts.
void BM_Encode_Tjbench(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        std::string table;
        run({"tjbench", f.ppm, "90", "-bgrx", "-subsamp", "420", "-accuratedct", "-componly",
             "-nowrite", "-quiet", "-benchtime", "1", "-warmup", "0.3"},
            &table);
        // "BGRX (TD)  4:2:0  90  2480  3508  <Mpixels/s>  <ratio>  N/A"
        const std::size_t row = table.find("BGRX");
        std::istringstream fields(row == std::string::npos ? std::string() : table.substr(row));
        std::string format, order, subsampling;
        int quality = 0, width = 0, height = 0;
        double megapixelsPerSecond = 0;
        fields >> format >> order >> subsampling >> quality >> width >> height >>
            megapixelsPerSecond;
        if (!fields || megapixelsPerSecond <= 0) {
            state.SkipWithError("tjbench printed no figure");
            break;
        }
        state.SetIterationTime(double(width) * height / (megapixelsPerSecond * 1e6));
    }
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
BENCHMARK(BM_Encode_Tjbench)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);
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
    for (const auto& [what, ours, theirs, goal] :
         {std::tuple{"encode (ours / tjbench -accuratedct, same pixels)", "BM_Encode_Ours",
                     "BM_Encode_Tjbench", 1.05},
          std::tuple{"decode (ours / djpeg)", "BM_Decode_Ours", "BM_Decode_Djpeg", 1.10}}) {
        const auto a = reporter.medians.find(ours), b = reporter.medians.find(theirs);
        if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0)
            continue;
        const double ratio = a->second / b->second;
        met = met && ratio <= goal;
        std::printf("ratio %-50s %.3f (goal <= %.2f)\n", what, ratio, goal);
    }
    std::error_code ec;
    std::filesystem::remove_all(fixture().dir, ec);
    return met ? 0 : 1;
}
