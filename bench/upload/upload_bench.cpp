// Uploads N page files of S bytes to a receiver on loopback, once with our
// client and once with `curl -F` posting the same files in one invocation, in
// alternating rounds, and prints the wall-time ratio and both peak memories.
// Our sender runs as a child process so its peak memory can be read on its own.
//
//   bench_upload [--pages N] [--megabytes S] [--rounds R]
#include "platform/posix/upload/curl_upload_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads each request whole and answers 200; keeps connections open for peers that reuse them.
class SinkReceiver
{
public:
    SinkReceiver()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::thread([fd] { serve(fd); }).detach();
            }
        });
    }
    ~SinkReceiver()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }

private:
    static void serve(int fd)
    {
        std::string pending;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return (void)::close(fd);
                pending.append(buffer.data(), static_cast<std::size_t>(n));
            }
            const std::string head = pending.substr(0, headEnd + 2);
            std::size_t length = 0;
            for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
                at += 2;
                if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
                    length = std::stoul(head.substr(at + 15));
                if (strncasecmp(head.c_str() + at, "Expect: 100-continue", 20) == 0)
                    ::send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
            }
            std::size_t have = pending.size() - headEnd - 4;
            pending.clear();
            while (have < length) {
                const ssize_t n =
                    ::recv(fd, buffer.data(), std::min(buffer.size(), length - have), 0);
                if (n <= 0)
                    return (void)::close(fd);
                have += static_cast<std::size_t>(n);
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

struct Outcome
{
    double seconds = 0;
    long peakKiB = 0;
};

Outcome runChild(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(args[0], args.data());
        std::perror(args[0]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + std::string(" failed"));
    return {seconds, usage.ru_maxrss};
}

// Child mode: post each file once, keeping the files for the next round.
int sendPages(const std::string& url, int argc, char** argv)
{
    platform::CurlUploadClient client;
    for (int i = 0; i < argc; ++i) {
        app::upload::MultipartBody body(app::upload::makeBoundary(std::chrono::system_clock::now()),
                                        "BENCH", argv[i]);
        client.post(url, body);
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::string(argv[1]) == "--send")
        return sendPages(argv[2], argc - 3, argv + 3);

    int pages = 20, rounds = 5;
    double megabytes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pages")
            pages = std::atoi(argv[i + 1]);
        else if (option == "--megabytes")
            megabytes = std::atof(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }

    const fs::path dir =
        fs::temp_directory_path() / ("veltor-upload-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 random(42);
    std::vector<std::string> files;
    const auto size = static_cast<std::size_t>(megabytes * 1024 * 1024);
    for (int n = 0; n < pages; ++n) {
        std::vector<char> bytes(size);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        char name[32];
        std::snprintf(name, sizeof name, "im%04d.jpg", n);
        files.push_back((dir / name).string());
        std::ofstream(files.back(), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    SinkReceiver sink;
    const std::string url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/upload";
    std::vector<std::string> ours = {fs::canonical("/proc/self/exe").string(), "--send", url};
    ours.insert(ours.end(), files.begin(), files.end());
    std::vector<std::string> peer = {"curl", "-s", "-S", "-o", "/dev/null"};
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (n > 0)
            peer.push_back("--next");
        for (const std::string& arg :
             {std::string("-o"), std::string("/dev/null"), std::string("-F"),
              std::string("id=BENCH"), std::string("-F"), "file=@" + files[n] + ";type=image/jpeg",
              url})
            peer.push_back(arg);
    }
    std::vector<std::string> oursFew(ours.begin(), ours.begin() + 3 + std::min(pages, 2));

    std::vector<double> oursTimes, peerTimes;
    long oursPeak = 0, peerPeak = 0, oursFewPeak = 0;
    runChild(ours); // warm the page cache for both
    for (int r = 0; r < rounds; ++r) {
        const Outcome a = runChild(ours);
        const Outcome b = runChild(peer);
        oursTimes.push_back(a.seconds);
        peerTimes.push_back(b.seconds);
        oursPeak = std::max(oursPeak, a.peakKiB);
        peerPeak = std::max(peerPeak, b.peakKiB);
    }
    oursFewPeak = runChild(oursFew).peakKiB;
    fs::remove_all(dir);

    const double ratio = median(oursTimes) / median(peerTimes);
    std::printf("upload of %d pages of %.1f MB, median of %d rounds\n", pages, megabytes, rounds);
    std::printf("  veltor   %8.3f s   peak memory %7ld KiB (%ld KiB with 2 pages)\n",
                median(oursTimes), oursPeak, oursFewPeak);
    std::printf("  curl -F  %8.3f s   peak memory %7ld KiB\n", median(peerTimes), peerPeak);
    std::printf("  wall-time ratio veltor/curl: %.2f (goal <= 1.10)\n", ratio);
    std::printf(
        "  peak memory ratio %d pages / 2 pages: %.2f (goal: about 1, files are streamed)\n", pages,
        static_cast<double>(oursPeak) / static_cast<double>(oursFewPeak));
    return 0;
}
